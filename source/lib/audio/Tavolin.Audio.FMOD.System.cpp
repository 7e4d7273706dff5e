#include "lib/audio/Tavolin.Audio.FMOD.System.h"

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Streams.h"
#include "lib/audio/Tavolin.Audio.FMOD.DSP.h"
#include "lib/audio/Tavolin.Audio.FMOD.Lib.API.h"
#include "lib/audio/Tavolin.Audio.FMOD.Lib.Errors.h"

namespace Tavolin::Audio::FMOD {

using Lib::CheckFMODResult;

namespace {

FMOD_VECTOR V(const Fw::TPoint3D& p) { return {p.X, p.Y, p.Z}; }
Fw::TPoint3D P(const FMOD_VECTOR& v) { return {v.x, v.y, v.z}; }

}  // namespace

Fw::TIntf<ITavolinFMODSystem> TTavolinFMODSystem::Create() {
    FMOD_SYSTEM* s = nullptr;
    CheckFMODResult(FMOD_API(FMOD_System_Create)(&s));
    auto releaseAndRaise = [s](Fw::Exception e) {
        FMOD_API(FMOD_System_Release)(s);
        throw e;
    };
    unsigned version = 0;
    if (const int r = FMOD_API(FMOD_System_GetVersion)(s, &version); r != 0)
        releaseAndRaise(Fw::Exception(Lib::FMODResultText(r)));
    if (version < FMODRequiredVersion)
        releaseAndRaise(Fw::Exception::CreateFmt("FMOD: library version %d is older than the required version %d",
                                                 int(version), int(FMODRequiredVersion)));
    if (const int r = FMOD_API(FMOD_System_Init)(s, 32, FMOD_INIT_3D_RIGHTHANDED, nullptr); r != 0)
        releaseAndRaise(Fw::Exception(Lib::FMODResultText(r)));
    return Fw::TIntf<ITavolinFMODSystem>(new TTavolinFMODSystem(s));
}

TTavolinFMODSystem::~TTavolinFMODSystem() {
    // Results are not raised from a destructor; an emptied table skips the calls.
    if (FHandle && Lib::FMODEntryBound(Lib::TFMODEntry::FMOD_System_Release)) {
        FMOD_API(FMOD_System_Close)(H());
        FMOD_API(FMOD_System_Release)(H());
    }
}

std::uint32_t TTavolinFMODSystem::GetVersion() const {
    unsigned v = 0;
    CheckFMODResult(FMOD_API(FMOD_System_GetVersion)(H(), &v));
    return v;
}
Fw::TIntf<ITavolinFMODChannelGroup> TTavolinFMODSystem::GetMasterChannelGroup() const {
    FMOD_CHANNELGROUP* g = nullptr;
    CheckFMODResult(FMOD_API(FMOD_System_GetMasterChannelGroup)(H(), &g));
    return Fw::TIntf<ITavolinFMODChannelGroup>(new TTavolinFMODChannelGroup(g));
}
TTavolinFMODChannelsPlaying TTavolinFMODSystem::GetChannelsPlaying() const {
    TTavolinFMODChannelsPlaying r;
    CheckFMODResult(FMOD_API(FMOD_System_GetChannelsPlaying)(H(), &r.Channels, &r.RealChannels));
    return r;
}
int TTavolinFMODSystem::GetNumDrivers() const {
    int v = 0;
    CheckFMODResult(FMOD_API(FMOD_System_GetNumDrivers)(H(), &v));
    return v;
}
std::uint32_t TTavolinFMODSystem::GetOutput() const {
    FMOD_OUTPUTTYPE v = 0;
    CheckFMODResult(FMOD_API(FMOD_System_GetOutput)(H(), &v));
    return std::uint32_t(v);
}
void TTavolinFMODSystem::SetOutput(std::uint32_t AValue) {
    CheckFMODResult(FMOD_API(FMOD_System_SetOutput)(H(), FMOD_OUTPUTTYPE(AValue)));
}
TTavolinFMODSoftwareFormat TTavolinFMODSystem::GetSoftwareFormat() const {
    TTavolinFMODSoftwareFormat r;
    CheckFMODResult(FMOD_API(FMOD_System_GetSoftwareFormat)(H(), &r.SampleRate, &r.SpeakerMode, &r.NumRawSpeakers));
    return r;
}
TTavolinFMODDSPBufferSize TTavolinFMODSystem::GetDSPBufferSize() const {
    TTavolinFMODDSPBufferSize r;
    CheckFMODResult(FMOD_API(FMOD_System_GetDSPBufferSize)(H(), &r.BufferLength, &r.NumBuffers));
    return r;
}
void* TTavolinFMODSystem::GetUserData() const {
    void* v = nullptr;
    CheckFMODResult(FMOD_API(FMOD_System_GetUserData)(H(), &v));
    return v;
}
void TTavolinFMODSystem::SetUserData(void* AValue) { CheckFMODResult(FMOD_API(FMOD_System_SetUserData)(H(), AValue)); }
void TTavolinFMODSystem::Update() { CheckFMODResult(FMOD_API(FMOD_System_Update)(H())); }
TTavolinFMOD3DListenerAttr TTavolinFMODSystem::Get3DListenerAttributes(int AListener) const {
    FMOD_VECTOR p{}, v{}, f{}, u{};
    CheckFMODResult(FMOD_API(FMOD_System_Get3DListenerAttributes)(H(), AListener, &p, &v, &f, &u));
    return {P(p), P(v), P(f), P(u)};
}
void TTavolinFMODSystem::Set3DListenerAttributes(int AListener, const TTavolinFMOD3DListenerAttr& AValue) {
    const FMOD_VECTOR p = V(AValue.Pos), v = V(AValue.Vel), f = V(AValue._Forward), u = V(AValue.Up);
    CheckFMODResult(FMOD_API(FMOD_System_Set3DListenerAttributes)(H(), AListener, &p, &v, &f, &u));
}
void TTavolinFMODSystem::MixerSuspend() { CheckFMODResult(FMOD_API(FMOD_System_MixerSuspend)(H())); }
void TTavolinFMODSystem::MixerResume() { CheckFMODResult(FMOD_API(FMOD_System_MixerResume)(H())); }
Fw::TIntf<ITavolinFMODSound> TTavolinFMODSystem::CreateSoundFromFile(const std::string& AFileName,
                                                                    std::uint32_t AMode,
                                                                    FMOD_CREATESOUNDEXINFO* AExInfo) {
    return TTavolinFMODSound::CreateFromFile(FHandle, AFileName, AMode, AExInfo);
}
Fw::TIntf<ITavolinFMODSound> TTavolinFMODSystem::CreateSoundFromStream(Fw::TMemoryStream& AStream,
                                                                      std::uint32_t AMode,
                                                                      FMOD_CREATESOUNDEXINFO* AExInfo) {
    return TTavolinFMODSound::CreateFromStream(FHandle, AStream, AMode, AExInfo);
}
Fw::TIntf<ITavolinFMODChannelGroup> TTavolinFMODSystem::CreateChannelGroup(const std::string& AName) {
    return TTavolinFMODChannelGroup::Create(FHandle, AName);
}
Fw::TIntf<ITavolinFMODDSP> TTavolinFMODSystem::CreateDSPByType(int AType) {
    return TTavolinFMODDSP::CreateFromType(FHandle, AType);
}
void TTavolinFMODSystem::PlaySound(const Fw::TIntf<ITavolinFMODSound>& ASound,
                                   const Fw::TIntf<ITavolinFMODChannelGroup>& AChannelGroup, bool APaused) {
    if (ASound) ASound->Play(AChannelGroup, APaused);
}
Fw::TIntf<ITavolinFMODChannel> TTavolinFMODSystem::PlaySoundWithChannel(
    const Fw::TIntf<ITavolinFMODSound>& ASound, const Fw::TIntf<ITavolinFMODChannelGroup>& AChannelGroup,
    bool APaused) {
    if (!ASound) return nullptr;
    return ASound->PlayWithChannel(AChannelGroup, APaused);
}
Fw::TIntf<ITavolinFMODChannel> TTavolinFMODSystem::GetChannel(int AChannelId) const {
    FMOD_CHANNEL* c = nullptr;
    CheckFMODResult(FMOD_API(FMOD_System_GetChannel)(H(), AChannelId, &c));
    return Fw::TIntf<ITavolinFMODChannel>(new TTavolinFMODChannel(c));
}
void TTavolinFMODSystem::LockDSP() { CheckFMODResult(FMOD_API(FMOD_System_LockDSP)(H())); }
void TTavolinFMODSystem::UnlockDSP() { CheckFMODResult(FMOD_API(FMOD_System_UnlockDSP)(H())); }

}  // namespace Tavolin::Audio::FMOD

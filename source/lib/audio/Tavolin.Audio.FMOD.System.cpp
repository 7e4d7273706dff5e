/*
 * Drives the FMOD system object, the root from which sounds, channels, DSPs, groups, reverb zones
 * and geometry are made. Create yields a system that is already initialised, and the destructor
 * closes and releases it. Settings and queries are checked library calls, while most factory
 * methods pass the raw handle to the static creators of the other wrapper classes. Those creators
 * get no reference to this object, so a caller must keep the system interface for as long as it
 * uses anything made from it. Update has to be called regularly for FMOD to apply 3D changes and
 * run its callbacks.
 */
#include "lib/audio/Tavolin.Audio.FMOD.System.h"

#include <cstring>

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Streams.h"
#include "lib/audio/Tavolin.Audio.FMOD.DSP.h"
#include "lib/audio/Tavolin.Audio.FMOD.Geometry.h"
#include "lib/audio/Tavolin.Audio.FMOD.Reverb3D.h"
#include "lib/audio/Tavolin.Audio.FMOD.Sound.h"
#include "lib/audio/Tavolin.Audio.FMOD.Lib.API.h"
#include "lib/audio/Tavolin.Audio.FMOD.Lib.Errors.h"
#include "lib/audio/Tavolin.Audio.FMOD.Shared.h"

namespace Tavolin::Audio::FMOD {

using Lib::CheckFMODResult;

namespace {

using Shared::P;
using Shared::V;

}  // namespace

// Works in a fixed order: create, check the version, initialise, wrap. Until the wrapper exists
// nothing else would free the raw handle, so each failure after the first call has to release it
// by hand.
Fw::TIntf<ITavolinFMODSystem> TTavolinFMODSystem::Create() {
    FMOD_SYSTEM* s = nullptr;
    CheckFMODResult(FMOD_API(FMOD_System_Create)(&s));
    // Frees the half-made system and then throws, so control never comes back to the line after a
    // call of it. The first call above can use CheckFMODResult instead, since a failed creation
    // leaves no system to release.
    auto releaseAndRaise = [s](Fw::Exception e) {
        FMOD_API(FMOD_System_Release)(s);
        throw e;
    };
    unsigned version = 0;
    if (const int r = FMOD_API(FMOD_System_GetVersion)(s, &version); r != 0)
        releaseAndRaise(Fw::Exception(Lib::FMODResultText(r)));
    // A plain comparison is enough because FMOD packs the version with its most significant part
    // in the highest digits: 0x00020110 is below 0x00020200. The test stands before the
    // initialisation, so a library that is too old is never started.
    if (version < FMODRequiredVersion)
        releaseAndRaise(Fw::Exception::CreateFmt("FMOD: library version %d is older than the required version %d",
                                                 int(version), int(FMODRequiredVersion)));
    // Asks for 32 channels as the most that can play at once, and for right-handed 3D coordinates.
    // The positions and directions given to this system later are read in that handedness, so
    // changing the flag would mirror the sound field.
    if (const int r = FMOD_API(FMOD_System_Init)(s, 32, FMOD_INIT_3D_RIGHTHANDED, nullptr); r != 0)
        releaseAndRaise(Fw::Exception(Lib::FMODResultText(r)));
    return Fw::TIntf<ITavolinFMODSystem>(new TTavolinFMODSystem(s));
}

TTavolinFMODSystem::~TTavolinFMODSystem() {
    // Results are not raised from a destructor; an emptied table skips the calls.
    if (FHandle && Lib::FMODEntryBound(Lib::TFMODEntry::FMOD_System_Release)) {
        // Close stops the output and ends playback while the system object still exists; Release
        // then frees the object, after which the handle must not be used.
        FMOD_API(FMOD_System_Close)(H());
        FMOD_API(FMOD_System_Release)(H());
    }
}

std::uint32_t TTavolinFMODSystem::GetVersion() const {
    unsigned v = 0;
    CheckFMODResult(FMOD_API(FMOD_System_GetVersion)(H(), &v));
    return v;
}
// Each call builds a new wrapper around the same library group, so compare handles rather than
// interfaces to tell whether two groups are the same.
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
// Meant to be called once per frame or tick, from the thread that drives the audio; long gaps
// delay callbacks and 3D changes.
void TTavolinFMODSystem::Update() { CheckFMODResult(FMOD_API(FMOD_System_Update)(H())); }
TTavolinFMOD3DListenerAttr TTavolinFMODSystem::Get3DListenerAttributes(int AListener) const {
    FMOD_VECTOR p{}, v{}, f{}, u{};
    CheckFMODResult(FMOD_API(FMOD_System_Get3DListenerAttributes)(H(), AListener, &p, &v, &f, &u));
    return {P(p), P(v), P(f), P(u)};
}
// The vectors are passed on as given, with no normalising here. FMOD expects _Forward and Up to be
// of unit length and at right angles to each other, so the caller has to see to that.
void TTavolinFMODSystem::Set3DListenerAttributes(int AListener, const TTavolinFMOD3DListenerAttr& AValue) {
    const FMOD_VECTOR p = V(AValue.Pos), v = V(AValue.Vel), f = V(AValue._Forward), u = V(AValue.Up);
    CheckFMODResult(FMOD_API(FMOD_System_Set3DListenerAttributes)(H(), AListener, &p, &v, &f, &u));
}
// Suspending stops the mixer and gives up the audio hardware, for example while a mobile app is in
// the background. Each suspend needs a later MixerResume before sound is heard again.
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
// An empty sound is ignored without an error, so a caller need not test whether loading gave one.
// The channel group is passed on untested, and the playing itself is left to the sound wrapper.
void TTavolinFMODSystem::PlaySound(const Fw::TIntf<ITavolinFMODSound>& ASound,
                                   const Fw::TIntf<ITavolinFMODChannelGroup>& AChannelGroup, bool APaused) {
    if (ASound) ASound->Play(AChannelGroup, APaused);
}
Fw::TIntf<ITavolinFMODChannel> TTavolinFMODSystem::PlaySoundWithChannel(
    const Fw::TIntf<ITavolinFMODSound>& ASound, const Fw::TIntf<ITavolinFMODChannelGroup>& AChannelGroup,
    bool APaused) {
    // With no sound there is no channel either, so the result is an empty interface that the
    // caller must test before use.
    if (!ASound) return nullptr;
    return ASound->PlayWithChannel(AChannelGroup, APaused);
}
Fw::TIntf<ITavolinFMODChannel> TTavolinFMODSystem::GetChannel(int AChannelId) const {
    FMOD_CHANNEL* c = nullptr;
    CheckFMODResult(FMOD_API(FMOD_System_GetChannel)(H(), AChannelId, &c));
    return Fw::TIntf<ITavolinFMODChannel>(new TTavolinFMODChannel(c));
}
// Holds off the mixer's DSP work so that several changes to the DSP graph take effect together.
// Every LockDSP needs its UnlockDSP, also when a call in between raises, because nothing here
// unlocks by itself; keep the stretch short, since mixing waits for it.
void TTavolinFMODSystem::LockDSP() { CheckFMODResult(FMOD_API(FMOD_System_LockDSP)(H())); }
void TTavolinFMODSystem::UnlockDSP() { CheckFMODResult(FMOD_API(FMOD_System_UnlockDSP)(H())); }


// ---------------------------------------------------------------- the rest of the system's members

namespace {
using Shared::GroupOrNull;
// Cuts a fixed buffer at its first zero byte. The search is bounded by ASize, so a buffer filled
// to the last byte without a terminator gives all ASize characters instead of reading on past it.
std::string NameOf(const char* ABuffer, size_t ASize) { return std::string(ABuffer, strnlen(ABuffer, ASize)); }
}  // namespace

// Generates a getter for one value. The local has the library's own type, because the library
// writes through its address; the cast to the wrapper's type follows only after the result has
// been checked.
#define SYSTEM_GET(Type, LibType, Name, Fn)                      \
    Type TTavolinFMODSystem::Name() const {                      \
        LibType v{};                                             \
        CheckFMODResult(FMOD_API(Fn)(H(), &v));                  \
        return static_cast<Type>(v);                             \
    }
// The counterpart for setters: the value is cast to the library's type on the way in. The Fn
// argument names the library entry in full, so it has to be a real entry name and not just the
// suffix.
#define SYSTEM_SET(Type, LibType, Name, Fn)                      \
    void TTavolinFMODSystem::Name(Type AValue) {                 \
        CheckFMODResult(FMOD_API(Fn)(H(), static_cast<LibType>(AValue))); \
    }

SYSTEM_GET(void*, void*, GetOutputHandle, FMOD_System_GetOutputHandle)
SYSTEM_GET(int, int, GetDriver, FMOD_System_GetDriver)
SYSTEM_SET(int, int, SetDriver, FMOD_System_SetDriver)
SYSTEM_GET(int, int, GetSoftwareChannels, FMOD_System_GetSoftwareChannels)
SYSTEM_SET(int, int, SetSoftwareChannels, FMOD_System_SetSoftwareChannels)
SYSTEM_GET(std::uint32_t, unsigned, GetOutputByPlugin, FMOD_System_GetOutputByPlugin)
SYSTEM_SET(std::uint32_t, unsigned, SetOutputByPlugin, FMOD_System_SetOutputByPlugin)
SYSTEM_GET(int, int, Get3DNumListeners, FMOD_System_Get3DNumListeners)
SYSTEM_SET(int, int, Set3DNumListeners, FMOD_System_Set3DNumListeners)
SYSTEM_GET(float, float, GetGeometrySettings, FMOD_System_GetGeometrySettings)
SYSTEM_SET(float, float, SetGeometrySettings, FMOD_System_SetGeometrySettings)
SYSTEM_GET(int, int, GetNetworkTimeout, FMOD_System_GetNetworkTimeout)
SYSTEM_SET(int, int, SetNetworkTimeout, FMOD_System_SetNetworkTimeout)

#undef SYSTEM_GET
#undef SYSTEM_SET

Fw::TIntf<ITavolinFMODSoundGroup> TTavolinFMODSystem::GetMasterSoundGroup() const {
    return TTavolinFMODSoundGroup::GetMasterSoundGroup(FHandle);
}
TTavolinFMODCPUUsage TTavolinFMODSystem::GetCPUUsage() const {
    TTavolinFMODCPUUsage v;
    CheckFMODResult(FMOD_API(FMOD_System_GetCPUUsage)(H(), &v.DSP, &v.Stream, &v.Geometry, &v.Update, &v.Total));
    return v;
}
TTavolinFMODFileUsage TTavolinFMODSystem::GetFileUsgae() const {
    // The locals have the exact type the library writes to. They reach the result by position, so
    // the struct's fields must stay in the library's order: sample, stream, then other bytes.
    long long a = 0, b = 0, c = 0;
    CheckFMODResult(FMOD_API(FMOD_System_GetFileUsage)(H(), &a, &b, &c));
    return {a, b, c};
}
TTavolinFMODSoundRAM TTavolinFMODSystem::GetSoundRAM() const {
    TTavolinFMODSoundRAM v;
    CheckFMODResult(FMOD_API(FMOD_System_GetSoundRAM)(H(), &v.CurrentAlloced, &v.MaxAlloced, &v.Total));
    return v;
}
void TTavolinFMODSystem::SetSoftwareFormat(const TTavolinFMODSoftwareFormat& AValue) {
    CheckFMODResult(
        FMOD_API(FMOD_System_SetSoftwareFormat)(H(), AValue.SampleRate, AValue.SpeakerMode, AValue.NumRawSpeakers));
}
void TTavolinFMODSystem::SetDSPBufferSize(const TTavolinFMODDSPBufferSize& AValue) {
    CheckFMODResult(FMOD_API(FMOD_System_SetDSPBufferSize)(H(), AValue.BufferLength, AValue.NumBuffers));
}
FMOD_ADVANCEDSETTINGS TTavolinFMODSystem::GetAdvancedSettings() const {
    FMOD_ADVANCEDSETTINGS v{};
    // The library compares this size with its own idea of the struct and refuses the call when
    // they differ, so it has to be filled in before the call.
    v.cbSize = int(sizeof v);
    CheckFMODResult(FMOD_API(FMOD_System_GetAdvancedSettings)(H(), &v));
    return v;
}
void TTavolinFMODSystem::SetAdvancedSettings(const FMOD_ADVANCEDSETTINGS& AValue) {
    // The library takes a pointer it may write through, so it gets a copy and the caller's const
    // struct stays as it is. cbSize travels as the caller left it; starting from the result of
    // GetAdvancedSettings gives a struct that has it set.
    auto v = AValue;
    CheckFMODResult(FMOD_API(FMOD_System_SetAdvancedSettings)(H(), &v));
}
TTavolinFMODStreamBufferSize TTavolinFMODSystem::GetStreamBufferSize() const {
    TTavolinFMODStreamBufferSize v;
    CheckFMODResult(FMOD_API(FMOD_System_GetStreamBufferSize)(H(), &v.FileBufferSize, &v.FileBufferSizeType));
    return v;
}
void TTavolinFMODSystem::SetStreamBufferSize(const TTavolinFMODStreamBufferSize& AValue) {
    CheckFMODResult(FMOD_API(FMOD_System_SetStreamBufferSize)(H(), AValue.FileBufferSize, AValue.FileBufferSizeType));
}
TTavolinFMOD3DSettings TTavolinFMODSystem::Get3DSettings() const {
    TTavolinFMOD3DSettings v;
    CheckFMODResult(FMOD_API(FMOD_System_Get3DSettings)(H(), &v.DopplerScale, &v.DistanceFactor, &v.RolloffScale));
    return v;
}
void TTavolinFMODSystem::Set3DSettings(const TTavolinFMOD3DSettings& AValue) {
    CheckFMODResult(
        FMOD_API(FMOD_System_Set3DSettings)(H(), AValue.DopplerScale, AValue.DistanceFactor, AValue.RolloffScale));
}
TTavolinFMODRecordNumDrivers TTavolinFMODSystem::GetRecordNumDrivers() const {
    TTavolinFMODRecordNumDrivers v;
    CheckFMODResult(FMOD_API(FMOD_System_GetRecordNumDrivers)(H(), &v.NumDrivers, &v.NumConnected));
    return v;
}
std::string TTavolinFMODSystem::GetNetworkProxy() const {
    char buffer[512] = {};
    CheckFMODResult(FMOD_API(FMOD_System_GetNetworkProxy)(H(), buffer, sizeof buffer));
    return NameOf(buffer, sizeof buffer);
}
void TTavolinFMODSystem::SetNetworkProxy(const std::string& AValue) {
    CheckFMODResult(FMOD_API(FMOD_System_SetNetworkProxy)(H(), AValue.c_str()));
}
// The library writes part of AInfo directly, while the speaker mode goes through a local of the
// library's type. AName and SpeakerMode are assigned only after the check, so they keep their old
// values when the call fails.
void TTavolinFMODSystem::GetDriverInfo(int AIndex, std::string& AName, TTavolinFMODDriverInfo& AInfo) const {
    char buffer[512] = {};
    FMOD_SPEAKERMODE mode = 0;
    CheckFMODResult(FMOD_API(FMOD_System_GetDriverInfo)(H(), AIndex, buffer, sizeof buffer, &AInfo.GUID,
                                                        &AInfo.SystemRate, &mode, &AInfo.SpeakerModeChannels));
    AInfo.SpeakerMode = mode;
    AName = NameOf(buffer, sizeof buffer);
}
void TTavolinFMODSystem::SetPluginPath(const std::string& APath) {
    CheckFMODResult(FMOD_API(FMOD_System_SetPluginPath)(H(), APath.c_str()));
}
// AHandle changes only on success. The handle is what the other plugin methods take, such as
// GetPluginInfo, GetNestedPlugins and UnloadPlugin.
void TTavolinFMODSystem::LoadPlugin(const std::string& AFilename, std::uint32_t APriority, std::uint32_t& AHandle) {
    unsigned h = 0;
    CheckFMODResult(FMOD_API(FMOD_System_LoadPlugin)(H(), AFilename.c_str(), &h, APriority));
    AHandle = h;
}
void TTavolinFMODSystem::UnloadPlugin(std::uint32_t AHandle) {
    CheckFMODResult(FMOD_API(FMOD_System_UnloadPlugin)(H(), AHandle));
}
// Answers how many plugins the loaded library holds; GetNestedPlugin then takes an index from 0 to
// one less than this count.
int TTavolinFMODSystem::GetNestedPlugins(std::uint32_t AHandle) const {
    int v = 0;
    CheckFMODResult(FMOD_API(FMOD_System_GetNumNestedPlugins)(H(), AHandle, &v));
    return v;
}
std::uint32_t TTavolinFMODSystem::GetNestedPlugin(std::uint32_t AHandle, int AIndex) const {
    unsigned v = 0;
    CheckFMODResult(FMOD_API(FMOD_System_GetNestedPlugin)(H(), AHandle, AIndex, &v));
    return v;
}
// Counts the plugins of a single type. GetPluginHandle indexes within that same type, so the two
// must be called with the same APluginType.
int TTavolinFMODSystem::GetNumPlugins(int APluginType) const {
    int v = 0;
    CheckFMODResult(FMOD_API(FMOD_System_GetNumPlugins)(H(), APluginType, &v));
    return v;
}
std::uint32_t TTavolinFMODSystem::GetPluginHandle(int APluginType, int AIndex) const {
    unsigned v = 0;
    CheckFMODResult(FMOD_API(FMOD_System_GetPluginHandle)(H(), APluginType, AIndex, &v));
    return v;
}
void TTavolinFMODSystem::GetPluginInfo(std::uint32_t AHandle, std::string& AName, TTavolinFMODPluginInfo& AInfo) const {
    char buffer[512] = {};
    FMOD_PLUGINTYPE type = 0;
    CheckFMODResult(FMOD_API(FMOD_System_GetPluginInfo)(H(), AHandle, &type, buffer, sizeof buffer, &AInfo.Version));
    AInfo.PluginType = type;
    AName = NameOf(buffer, sizeof buffer);
}
void TTavolinFMODSystem::CreateDSPByPlugin(std::uint32_t AHandle, Fw::TIntf<ITavolinFMODDSP>& ADSP) {
    // Clears the caller's variable first, so after a failure it is empty and cannot be mistaken
    // for the new DSP while still holding an earlier one.
    ADSP = nullptr;
    FMOD_DSP* d = nullptr;
    CheckFMODResult(FMOD_API(FMOD_System_CreateDSPByPlugin)(H(), AHandle, &d));
    ADSP = Fw::TIntf<ITavolinFMODDSP>(new TTavolinFMODDSP(d));
}
// ADescr is set to point at a description the library holds; nothing is copied, so the caller must
// not free it, nor use it after the plugin is unloaded.
void TTavolinFMODSystem::GetDSPInfoByPlugin(std::uint32_t AHandle, const FMOD_DSP_DESCRIPTION*& ADescr) const {
    CheckFMODResult(FMOD_API(FMOD_System_GetDSPInfoByPlugin)(H(), AHandle, &ADescr));
}
std::uint32_t TTavolinFMODSystem::RegisterCodec(const FMOD_CODEC_DESCRIPTION& ADescr, std::uint32_t APriority) {
    // The library wants a pointer to a non-const struct, hence the copy. It is shallow: the
    // function pointers and strings inside are still the caller's. RegisterDSP and RegisterOutput
    // do the same.
    auto d = ADescr;
    unsigned h = 0;
    CheckFMODResult(FMOD_API(FMOD_System_RegisterCodec)(H(), &d, &h, APriority));
    return h;
}
std::uint32_t TTavolinFMODSystem::RegisterDSP(const FMOD_DSP_DESCRIPTION& ADescr) {
    auto d = ADescr;
    unsigned h = 0;
    CheckFMODResult(FMOD_API(FMOD_System_RegisterDSP)(H(), &d, &h));
    // This handle is what CreateDSPByPlugin expects in order to make instances of the registered
    // DSP.
    return h;
}
std::uint32_t TTavolinFMODSystem::RegisterOutput(const FMOD_OUTPUT_DESCRIPTION& ADescr) {
    auto d = ADescr;
    unsigned h = 0;
    CheckFMODResult(FMOD_API(FMOD_System_RegisterOutput)(H(), &d, &h));
    // Registering does not switch the output; that takes a call of SetOutputByPlugin with this
    // handle.
    return h;
}
TTavolinFMODSpeakerPosition TTavolinFMODSystem::GetSpeakerPosition(int ASpeaker) const {
    TTavolinFMODSpeakerPosition v;
    CheckFMODResult(FMOD_API(FMOD_System_GetSpeakerPosition)(H(), ASpeaker, &v.X, &v.Y, &v.Active));
    return v;
}
void TTavolinFMODSystem::SetSpeakerPosition(int ASpeaker, const TTavolinFMODSpeakerPosition& AValue) {
    CheckFMODResult(FMOD_API(FMOD_System_SetSpeakerPosition)(H(), ASpeaker, AValue.X, AValue.Y, AValue.Active));
}
// The library calls ACallback itself to work out distance volume, so the function must stay valid
// for as long as it is set. Passing null goes back to the built-in roll-off.
void TTavolinFMODSystem::Set3DRolloffCallback(FMOD_3D_ROLLOFF_CALLBACK ACallback) {
    CheckFMODResult(FMOD_API(FMOD_System_Set3DRolloffCallback)(H(), ACallback));
}
// The library takes the matrix before the hop, so the last two arguments change places in the
// call. Rows are target channels and columns source channels, AMatrixHop floats apart: stereo to
// 5.1 with a hop of 2 fills 6 rows of 2, so AMatrix needs room for 12 floats.
// GetSpeakerModeChannels gives the channel counts.
void TTavolinFMODSystem::GetDefaultMixMatrix(int ASourceSpeakerMode, int ATargetSpeakerMode, int AMatrixHop,
                                             float* AMatrix) const {
    CheckFMODResult(
        FMOD_API(FMOD_System_GetDefaultMixMatrix)(H(), ASourceSpeakerMode, ATargetSpeakerMode, AMatrix, AMatrixHop));
}
int TTavolinFMODSystem::GetSpeakerModeChannels(int AMode) const {
    int v = 0;
    CheckFMODResult(FMOD_API(FMOD_System_GetSpeakerModeChannels)(H(), AMode, &v));
    return v;
}
Fw::TIntf<ITavolinFMODDSP> TTavolinFMODSystem::CreateDSP(const FMOD_DSP_DESCRIPTION* ADescription) {
    return TTavolinFMODDSP::CreateFromDescription(FHandle, ADescription);
}
Fw::TIntf<ITavolinFMODSoundGroup> TTavolinFMODSystem::CreateSoundGroup(const std::string& AName) {
    return TTavolinFMODSoundGroup::Create(FHandle, AName);
}
Fw::TIntf<ITavolinFMODReverb3D> TTavolinFMODSystem::CreateReverb3D() { return TTavolinFMODReverb3D::Create(FHandle); }
// Follows the same rule as PlaySound: an empty DSP is ignored, and the DSP wrapper does the work
// otherwise.
void TTavolinFMODSystem::PlayDSP(const Fw::TIntf<ITavolinFMODDSP>& ADSP,
                                 const Fw::TIntf<ITavolinFMODChannelGroup>& AChannelGroup, bool APaused) {
    if (ADSP) ADSP->Play(AChannelGroup, APaused);
}
Fw::TIntf<ITavolinFMODChannel> TTavolinFMODSystem::PlayDSPWithChannel(
    const Fw::TIntf<ITavolinFMODDSP>& ADSP, const Fw::TIntf<ITavolinFMODChannelGroup>& AChannelGroup, bool APaused) {
    if (!ADSP) return nullptr;
    return ADSP->PlayWithChannel(AChannelGroup, APaused);
}
void TTavolinFMODSystem::AttachChannelGroupToPort(std::uint32_t APortType, std::uint64_t APortIndex,
                                                  const Fw::TIntf<ITavolinFMODChannelGroup>& AChannelGroup,
                                                  bool APassThru) {
    // An empty group makes this a silent no-op, whereas SetSoundGroup on a sound raises for an
    // empty argument. The detaching method follows the same rule.
    if (!AChannelGroup) return;
    CheckFMODResult(FMOD_API(FMOD_System_AttachChannelGroupToPort)(H(), APortType, APortIndex,
                                                                   GroupOrNull(AChannelGroup), APassThru));
}
void TTavolinFMODSystem::DetachChannelGroupFromPort(const Fw::TIntf<ITavolinFMODChannelGroup>& AChannelGroup) {
    if (!AChannelGroup) return;
    CheckFMODResult(FMOD_API(FMOD_System_DetachChannelGroupFromPort)(H(), GroupOrNull(AChannelGroup)));
}
// AInstance picks one of the system's global reverbs, which are separate from the positioned zones
// that CreateReverb3D makes.
void TTavolinFMODSystem::SetReverbProperties(int AInstance, const FMOD_REVERB_PROPERTIES& AProps) {
    CheckFMODResult(FMOD_API(FMOD_System_SetReverbProperties)(H(), AInstance, &AProps));
}
FMOD_REVERB_PROPERTIES TTavolinFMODSystem::GetReverbProperties(int AInstance) const {
    FMOD_REVERB_PROPERTIES v{};
    CheckFMODResult(FMOD_API(FMOD_System_GetReverbProperties)(H(), AInstance, &v));
    return v;
}
TTavolinFMODRecordDriverInfo TTavolinFMODSystem::GetRecordDriverInfo(int ADriverId, std::string& AName) const {
    TTavolinFMODRecordDriverInfo v;
    char buffer[512] = {};
    FMOD_SPEAKERMODE mode = 0;
    CheckFMODResult(FMOD_API(FMOD_System_GetRecordDriverInfo)(H(), ADriverId, buffer, sizeof buffer, &v.GUID,
                                                              &v.SystemRate, &mode, &v.SpeakerModeChannels, &v.State));
    v.SpeakerMode = mode;
    AName = NameOf(buffer, sizeof buffer);
    return v;
}
// The position is counted in PCM samples within the sound being recorded into, so it falls back to
// the start each time a looping recording wraps.
std::uint32_t TTavolinFMODSystem::GetRecordPosition(int ADriverId) const {
    unsigned v = 0;
    CheckFMODResult(FMOD_API(FMOD_System_GetRecordPosition)(H(), ADriverId, &v));
    return v;
}
// The sound is the buffer that receives the recording, so it must stay alive until the recording
// ends. Without a sound nothing starts and no error is raised; IsRecording tells whether recording
// is under way. With ALoop the recording goes on from the beginning of the sound once its end is
// reached.
void TTavolinFMODSystem::RecordStart(int ADriverId, const Fw::TIntf<ITavolinFMODSound>& ASound, bool ALoop) {
    if (!ASound) return;
    CheckFMODResult(FMOD_API(FMOD_System_RecordStart)(H(), ADriverId, static_cast<FMOD_SOUND*>(ASound->InternalHandle()),
                                                      ALoop));
}
void TTavolinFMODSystem::RecordStop(int ADriverId) { CheckFMODResult(FMOD_API(FMOD_System_RecordStop)(H(), ADriverId)); }
bool TTavolinFMODSystem::IsRecording(int ADriverId) const {
    FMOD_BOOL v = 0;
    CheckFMODResult(FMOD_API(FMOD_System_IsRecording)(H(), ADriverId, &v));
    return v != 0;
}
Fw::TIntf<ITavolinFMODGeometry> TTavolinFMODSystem::CreateGeometry(int AMaxPolygons, int AMaxVertices) {
    return TTavolinFMODGeometry::Create(FHandle, AMaxPolygons, AMaxVertices);
}
Fw::TIntf<ITavolinFMODGeometry> TTavolinFMODSystem::LoadGeometry(const void* AData, std::int32_t ADataSize) {
    return TTavolinFMODGeometry::CreateFromData(FHandle, AData, ADataSize);
}
// Asks how far the geometry blocks the line from listener to source. Both factors are written
// straight into the caller's struct, the direct one for the dry signal and the other for the
// reverb; 0 means unblocked and 1 fully blocked.
void TTavolinFMODSystem::GetGeometryOcclusion(const Fw::TPoint3D& AListener, const Fw::TPoint3D& ASource,
                                              TTavolinFMODGeometryOcclusion& AResult) const {
    const FMOD_VECTOR l = V(AListener), s = V(ASource);
    CheckFMODResult(FMOD_API(FMOD_System_GetGeometryOcclusion)(H(), &l, &s, &AResult.Direct, &AResult.Reverb));
}

}  // namespace Tavolin::Audio::FMOD

/*
 * Plays and controls FMOD sounds by forwarding calls to FMOD's C functions. A sound is made from a
 * file, a memory block or a stream, playing it yields a channel, and channels are gathered in
 * groups that can nest. Result codes go to CheckFMODResult before the fetched value is used; the
 * exceptions are the two releases, whose results are dropped, and a few queries and writes that
 * accept a finished channel. Wrappers built with the ownership flag release their handle when
 * destroyed, while those built around a handle that FMOD merely looked up do not carry that flag.
 */
#include "lib/audio/Tavolin.Audio.FMOD.Channel.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "framework/rtl/Streams.h"

#include "framework/rtl/Exceptions.h"
#include "lib/audio/Tavolin.Audio.FMOD.DSP.h"
#include "lib/audio/Tavolin.Audio.FMOD.Lib.API.h"
#include "lib/audio/Tavolin.Audio.FMOD.Lib.Errors.h"

namespace Tavolin::Audio::FMOD {

using Lib::CheckFMODResult;

namespace {

// Results a channel query reads as "stopped", and a write of its pause or
// position drops: the channel finished (30) or was taken for another sound (3).
bool Harmless(int AResult) { return AResult == FMOD_ERR_INVALID_HANDLE || AResult == FMOD_ERR_CHANNEL_STOLEN; }

// An empty interface becomes a null handle instead of a crash. When a sound is played, FMOD takes
// a null group to mean the master group, so callers may leave the group out.
FMOD_CHANNELGROUP* GroupHandle(const Fw::TIntf<ITavolinFMODChannelGroup>& AGroup) {
    return AGroup ? static_cast<FMOD_CHANNELGROUP*>(AGroup->InternalHandle()) : nullptr;
}

// Second half of a two-step query: the caller has already asked FMOD for the number of points, and
// this sizes both arrays and fetches them through AGet. With 3 points available and AMaxPoints 10,
// both arrays get 3 elements. The lambda lets channels and groups share the code although their
// FMOD functions differ.
TTavolinFMODFadePoints ReadFadePoints(unsigned AAvailable, std::uint32_t AMaxPoints,
                                      const auto& AGet) {
    TTavolinFMODFadePoints result;
    const unsigned count = std::min<unsigned>(AAvailable, AMaxPoints);
    result.Point_DSPClock.resize(count);
    result.Point_Volume.resize(count);
    unsigned n = count;
    // Skipped for zero points, because an empty vector may hand out a null pointer, and null
    // arrays are how the callers ask for the count alone.
    if (count > 0) CheckFMODResult(AGet(&n, result.Point_DSPClock.data(), result.Point_Volume.data()));
    // AGet may change n. Capping it at count means the resizes below can shrink the arrays but
    // never pad them with points that were not fetched, and NumPoints always equals both array
    // sizes.
    n = std::min(n, count);
    result.NumPoints = n;
    result.Point_DSPClock.resize(n);
    result.Point_Volume.resize(n);
    return result;
}

}  // namespace

// Turns a fixed-size character buffer into a string without blanks at either end; inner blanks
// stay. A buffer holding a tab, "Main Bus" and two spaces gives "Main Bus". One with nothing but
// blanks gives an empty string, since b then meets e.
std::string TrimmedName(const char* ABuffer, size_t ASize) {
    // strnlen stops at ASize, so a buffer that is filled to the last byte and has no terminator is
    // still read within its bounds.
    std::string s(ABuffer, strnlen(ABuffer, ASize));
    // Codes up to 32, which are the space and the control characters, count as blank. Without the
    // unsigned cast, bytes from 128 up could be negative where char is signed, and UTF-8 letters
    // at the ends would be cut off.
    const auto keep = [](char c) { return static_cast<unsigned char>(c) > ' '; };
    // The kept text is the half-open range from b to e; the b < e tests stop both loops on an
    // empty or all-blank string.
    size_t b = 0, e = s.size();
    while (b < e && !keep(s[b])) ++b;
    while (e > b && !keep(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// ---------------------------------------------------------------- channel

void* TTavolinFMODChannel::GetSystemObject() const {
    // The result is FMOD's raw system handle, not a wrapper, and no ownership passes to the
    // caller.
    FMOD_SYSTEM* s = nullptr;
    CheckFMODResult(FMOD_API(FMOD_Channel_GetSystemObject)(H(), &s));
    return s;
}

// A finished or stolen channel reads as not paused, so false does not prove that it is still
// playing; IsPlaying tells the two apart.
bool TTavolinFMODChannel::GetPaused() const {
    FMOD_BOOL v = 0;
    const int r = FMOD_API(FMOD_Channel_GetPaused)(H(), &v);
    // Has to come before CheckFMODResult, which would otherwise receive the code of a channel that
    // has merely ended.
    if (Harmless(r)) return false;
    CheckFMODResult(r);
    return v != 0;
}
void TTavolinFMODChannel::SetPaused(bool AValue) {
    // Pausing or resuming a channel that ended does nothing.
    const int r = FMOD_API(FMOD_Channel_SetPaused)(H(), AValue);
    if (!Harmless(r)) CheckFMODResult(r);
}
// Unlike GetPaused, this makes no allowance for a channel that has ended: results 3 and 30 go to
// CheckFMODResult like other failures. The same holds for the pitch, mute, mode and frequency
// accessors.
float TTavolinFMODChannel::GetVolume() const {
    float v = 0;
    CheckFMODResult(FMOD_API(FMOD_Channel_GetVolume)(H(), &v));
    return v;
}
void TTavolinFMODChannel::SetVolume(float AValue) { CheckFMODResult(FMOD_API(FMOD_Channel_SetVolume)(H(), AValue)); }
float TTavolinFMODChannel::GetPitch() const {
    float v = 0;
    CheckFMODResult(FMOD_API(FMOD_Channel_GetPitch)(H(), &v));
    return v;
}
void TTavolinFMODChannel::SetPitch(float AValue) { CheckFMODResult(FMOD_API(FMOD_Channel_SetPitch)(H(), AValue)); }
bool TTavolinFMODChannel::GetMute() const {
    FMOD_BOOL v = 0;
    CheckFMODResult(FMOD_API(FMOD_Channel_GetMute)(H(), &v));
    return v != 0;
}
void TTavolinFMODChannel::SetMute(bool AValue) { CheckFMODResult(FMOD_API(FMOD_Channel_SetMute)(H(), AValue)); }
std::uint32_t TTavolinFMODChannel::GetMode() const {
    FMOD_MODE v = 0;
    CheckFMODResult(FMOD_API(FMOD_Channel_GetMode)(H(), &v));
    return v;
}
void TTavolinFMODChannel::SetMode(std::uint32_t AValue) { CheckFMODResult(FMOD_API(FMOD_Channel_SetMode)(H(), AValue)); }
// Can be polled after the sound has ended: the stale handle then gives false instead of a failure.
bool TTavolinFMODChannel::IsPlaying() const {
    FMOD_BOOL v = 0;
    const int r = FMOD_API(FMOD_Channel_IsPlaying)(H(), &v);
    if (Harmless(r)) return false;
    CheckFMODResult(r);
    return v != 0;
}
void TTavolinFMODChannel::SetPan(float APan) { CheckFMODResult(FMOD_API(FMOD_Channel_SetPan)(H(), APan)); }
// Stopping a channel that has already ended is not excused here, in contrast to SetPaused and
// SetPosition.
void TTavolinFMODChannel::Stop() { CheckFMODResult(FMOD_API(FMOD_Channel_Stop)(H())); }
// The clocks are fetched into locals because std::uint64_t and unsigned long long can be different
// types of the same size, so their pointers do not convert. The caller's variables are assigned
// after the check.
void TTavolinFMODChannel::GetDSPClock(std::uint64_t& ADSPClock, std::uint64_t& AParentClock) const {
    unsigned long long a = 0, b = 0;
    CheckFMODResult(FMOD_API(FMOD_Channel_GetDSPClock)(H(), &a, &b));
    ADSPClock = a;
    AParentClock = b;
}
void TTavolinFMODChannel::AddFadePoint(std::uint64_t ADSPClock, float AVolume) {
    CheckFMODResult(FMOD_API(FMOD_Channel_AddFadePoint)(H(), ADSPClock, AVolume));
}
void TTavolinFMODChannel::RemoveFadePoints(std::uint64_t AStart, std::uint64_t AEnd) {
    CheckFMODResult(FMOD_API(FMOD_Channel_RemoveFadePoints)(H(), AStart, AEnd));
}
// Asks twice: null arrays make FMOD report just the number of points, then ReadFadePoints
// allocates for that number, limited by AMaxPoints, and fetches the values.
TTavolinFMODFadePoints TTavolinFMODChannel::GetFadePoints(std::uint32_t AMaxPoints) const {
    unsigned available = 0;
    CheckFMODResult(FMOD_API(FMOD_Channel_GetFadePoints)(H(), &available, nullptr, nullptr));
    return ReadFadePoints(available, AMaxPoints, [this](unsigned* n, std::uint64_t* c, float* v) {
        // The cast changes the pointer type only; both integer types are 64 bits wide, so FMOD
        // writes straight into the vector.
        return FMOD_API(FMOD_Channel_GetFadePoints)(H(), n, reinterpret_cast<unsigned long long*>(c), v);
    });
}
void* TTavolinFMODChannel::GetUserData() const {
    void* v = nullptr;
    CheckFMODResult(FMOD_API(FMOD_Channel_GetUserData)(H(), &v));
    return v;
}
void TTavolinFMODChannel::SetUserData(void* AValue) { CheckFMODResult(FMOD_API(FMOD_Channel_SetUserData)(H(), AValue)); }
float TTavolinFMODChannel::GetFrequency() const {
    float v = 0;
    CheckFMODResult(FMOD_API(FMOD_Channel_GetFrequency)(H(), &v));
    return v;
}
void TTavolinFMODChannel::SetFrequency(float AValue) {
    CheckFMODResult(FMOD_API(FMOD_Channel_SetFrequency)(H(), AValue));
}
int TTavolinFMODChannel::GetPriority() const {
    int v = 0;
    CheckFMODResult(FMOD_API(FMOD_Channel_GetPriority)(H(), &v));
    return v;
}
void TTavolinFMODChannel::SetPriority(int AValue) { CheckFMODResult(FMOD_API(FMOD_Channel_SetPriority)(H(), AValue)); }
// A channel that has ended reports 0, the same value as one at its very start. Callers that must
// tell these apart need IsPlaying as well.
std::uint32_t TTavolinFMODChannel::GetPosition(std::uint32_t ATimeUnit) const {
    unsigned v = 0;
    const int r = FMOD_API(FMOD_Channel_GetPosition)(H(), &v, ATimeUnit);
    if (Harmless(r)) return 0;
    CheckFMODResult(r);
    return v;
}
void TTavolinFMODChannel::SetPosition(std::uint32_t APosition, std::uint32_t ATimeUnit) {
    // Moving a channel that ended does nothing.
    const int r = FMOD_API(FMOD_Channel_SetPosition)(H(), APosition, ATimeUnit);
    if (!Harmless(r)) CheckFMODResult(r);
}
int TTavolinFMODChannel::GetLoopCount() const {
    int v = 0;
    CheckFMODResult(FMOD_API(FMOD_Channel_GetLoopCount)(H(), &v));
    return v;
}
void TTavolinFMODChannel::SetLoopCount(int AValue) {
    CheckFMODResult(FMOD_API(FMOD_Channel_SetLoopCount)(H(), AValue));
}
// Makes a new wrapper on every call, so two results for the same group are different objects
// around one handle. The ownership flag is not passed, as the group belongs to whoever created it.
Fw::TIntf<ITavolinFMODChannelGroup> TTavolinFMODChannel::GetChannelGroup() const {
    FMOD_CHANNELGROUP* g = nullptr;
    CheckFMODResult(FMOD_API(FMOD_Channel_GetChannelGroup)(H(), &g));
    return Fw::TIntf<ITavolinFMODChannelGroup>(new TTavolinFMODChannelGroup(g));
}
// An empty interface is passed on to FMOD as a null group rather than refused here.
void TTavolinFMODChannel::SetChannelGroup(const Fw::TIntf<ITavolinFMODChannelGroup>& AValue) {
    CheckFMODResult(FMOD_API(FMOD_Channel_SetChannelGroup)(H(), GroupHandle(AValue)));
}
bool TTavolinFMODChannel::IsVirtual() const {
    FMOD_BOOL v = 0;
    CheckFMODResult(FMOD_API(FMOD_Channel_IsVirtual)(H(), &v));
    return v != 0;
}
// The sound is wrapped without the ownership flag, so dropping the result must not be relied on to
// free it. The returned interface is non-empty even if FMOD reports a null sound.
Fw::TIntf<ITavolinFMODSound> TTavolinFMODChannel::GetCurrentSound() const {
    FMOD_SOUND* s = nullptr;
    CheckFMODResult(FMOD_API(FMOD_Channel_GetCurrentSound)(H(), &s));
    return Fw::TIntf<ITavolinFMODSound>(new TTavolinFMODSound(s));
}
int TTavolinFMODChannel::GetIndex() const {
    int v = 0;
    CheckFMODResult(FMOD_API(FMOD_Channel_GetIndex)(H(), &v));
    return v;
}

// The empty interface is refused first because its InternalHandle is called below. AIndex goes to
// FMOD unchanged, which decides whether the position is valid.
void TTavolinFMODChannel::AddDSP(int AIndex, const Fw::TIntf<ITavolinFMODDSP>& ADSP) {
    if (!ADSP) throw Fw::EArgumentNilException("ADSP");
    CheckFMODResult(FMOD_API(FMOD_Channel_AddDSP)(H(), AIndex, static_cast<FMOD_DSP*>(ADSP->InternalHandle())));
}
// Needs the effect itself, not its index; an empty interface is refused before its handle is read.
void TTavolinFMODChannel::RemoveDSP(const Fw::TIntf<ITavolinFMODDSP>& ADSP) {
    if (!ADSP) throw Fw::EArgumentNilException("ADSP");
    CheckFMODResult(FMOD_API(FMOD_Channel_RemoveDSP)(H(), static_cast<FMOD_DSP*>(ADSP->InternalHandle())));
}
int TTavolinFMODChannel::GetNumDSPs() const {
    int v = 0;
    CheckFMODResult(FMOD_API(FMOD_Channel_GetNumDSPs)(H(), &v));
    return v;
}
// Wraps the handle anew on each call, so compare handles rather than wrapper objects to find out
// whether two effects are the same.
Fw::TIntf<ITavolinFMODDSP> TTavolinFMODChannel::GetDSP(int AIndex) const {
    FMOD_DSP* d = nullptr;
    CheckFMODResult(FMOD_API(FMOD_Channel_GetDSP)(H(), AIndex, &d));
    return Fw::TIntf<ITavolinFMODDSP>(new TTavolinFMODDSP(d));
}
bool TTavolinFMODChannel::GetVolumeRamp() const {
    FMOD_BOOL v = 0;
    CheckFMODResult(FMOD_API(FMOD_Channel_GetVolumeRamp)(H(), &v));
    return v != 0;
}
void TTavolinFMODChannel::SetVolumeRamp(bool AValue) {
    CheckFMODResult(FMOD_API(FMOD_Channel_SetVolumeRamp)(H(), AValue));
}
float TTavolinFMODChannel::GetLowPassGain() const {
    float v = 0;
    CheckFMODResult(FMOD_API(FMOD_Channel_GetLowPassGain)(H(), &v));
    return v;
}
void TTavolinFMODChannel::SetLowPassGain(float AValue) {
    CheckFMODResult(FMOD_API(FMOD_Channel_SetLowPassGain)(H(), AValue));
}
// Start, end and stop flag come from a single FMOD call, so they belong together; the record is
// filled after the check.
TTavolinFMODDelay TTavolinFMODChannel::GetDelay() const {
    TTavolinFMODDelay r;
    unsigned long long start = 0, end = 0;
    FMOD_BOOL stop = 0;
    CheckFMODResult(FMOD_API(FMOD_Channel_GetDelay)(H(), &start, &end, &stop));
    r.DSPClock_Start = start;
    r.DSPClock_End = end;
    r.StopChannels = stop;
    return r;
}
// Sends the three values together. To change just one of them, read GetDelay, alter that field and
// write the whole record back, or the other two are overwritten.
void TTavolinFMODChannel::SetDelay(const TTavolinFMODDelay& AValue) {
    CheckFMODResult(
        FMOD_API(FMOD_Channel_SetDelay)(H(), AValue.DSPClock_Start, AValue.DSPClock_End, AValue.StopChannels));
}
// The vectors are copied component by component, so the record's own vector type need not share
// the memory layout of FMOD_VECTOR.
TTavolinFMOD3DAttributes TTavolinFMODChannel::Get3DAttributes() const {
    FMOD_VECTOR pos{}, vel{};
    CheckFMODResult(FMOD_API(FMOD_Channel_Get3DAttributes)(H(), &pos, &vel));
    TTavolinFMOD3DAttributes r;
    r.Pos = {pos.x, pos.y, pos.z};
    r.Velocity = {vel.x, vel.y, vel.z};
    return r;
}
// Position and velocity are both replaced. A caller that only moves the channel must still fill in
// the velocity, since FMOD derives the Doppler shift from it.
void TTavolinFMODChannel::Set3DAttributes(const TTavolinFMOD3DAttributes& AValue) {
    const FMOD_VECTOR pos{AValue.Pos.X, AValue.Pos.Y, AValue.Pos.Z};
    const FMOD_VECTOR vel{AValue.Velocity.X, AValue.Velocity.Y, AValue.Velocity.Z};
    CheckFMODResult(FMOD_API(FMOD_Channel_Set3DAttributes)(H(), &pos, &vel));
}

// ---------------------------------------------------------------- channel group

Fw::TIntf<ITavolinFMODChannelGroup> TTavolinFMODChannelGroup::Create(void* ASystem, const std::string& AName) {
    FMOD_CHANNELGROUP* g = nullptr;
    CheckFMODResult(FMOD_API(FMOD_System_CreateChannelGroup)(static_cast<FMOD_SYSTEM*>(ASystem), AName.c_str(), &g));
    // The flag true marks the group as created here, so the destructor releases it; wrappers for
    // looked-up groups leave it out.
    return Fw::TIntf<ITavolinFMODChannelGroup>(new TTavolinFMODChannelGroup(g, true));
}

// Releases nothing for a null handle or a group that this wrapper does not own. The result of the
// release is not checked, because an exception leaving a destructor would end the program.
TTavolinFMODChannelGroup::~TTavolinFMODChannelGroup() {
    // A release through an emptied table (the library already gone) is skipped.
    if (FHandle && FOwnsHandle && Lib::FMODEntryBound(Lib::TFMODEntry::FMOD_ChannelGroup_Release))
        FMOD_API(FMOD_ChannelGroup_Release)(H());
}

void* TTavolinFMODChannelGroup::GetSystemObject() const {
    FMOD_SYSTEM* s = nullptr;
    CheckFMODResult(FMOD_API(FMOD_ChannelGroup_GetSystemObject)(H(), &s));
    return s;
}
// Group queries have no allowance for stale handles: a failure that a channel would read as "not
// paused" goes to CheckFMODResult here.
bool TTavolinFMODChannelGroup::GetPaused() const {
    FMOD_BOOL v = 0;
    CheckFMODResult(FMOD_API(FMOD_ChannelGroup_GetPaused)(H(), &v));
    return v != 0;
}
void TTavolinFMODChannelGroup::SetPaused(bool AValue) {
    CheckFMODResult(FMOD_API(FMOD_ChannelGroup_SetPaused)(H(), AValue));
}
float TTavolinFMODChannelGroup::GetVolume() const {
    float v = 0;
    CheckFMODResult(FMOD_API(FMOD_ChannelGroup_GetVolume)(H(), &v));
    return v;
}
void TTavolinFMODChannelGroup::SetVolume(float AValue) {
    CheckFMODResult(FMOD_API(FMOD_ChannelGroup_SetVolume)(H(), AValue));
}
// Fetches the function by its table entry and casts it to the signature written in TGet. The
// compiler cannot verify such a cast, so the signature must match FMOD's exactly. SetPitch, the
// mode accessors, SetPan and the fade point methods of this class work the same way.
float TTavolinFMODChannelGroup::GetPitch() const {
    float v = 0;
    using TGet = int (*)(FMOD_CHANNELGROUP*, float*);
    CheckFMODResult(reinterpret_cast<TGet>(Lib::FMODRequireEntry(Lib::TFMODEntry::FMOD_ChannelGroup_GetPitch))(H(), &v));
    return v;
}
void TTavolinFMODChannelGroup::SetPitch(float AValue) {
    using TSet = int (*)(FMOD_CHANNELGROUP*, float);
    CheckFMODResult(reinterpret_cast<TSet>(Lib::FMODRequireEntry(Lib::TFMODEntry::FMOD_ChannelGroup_SetPitch))(H(), AValue));
}
bool TTavolinFMODChannelGroup::GetMute() const {
    FMOD_BOOL v = 0;
    CheckFMODResult(FMOD_API(FMOD_ChannelGroup_GetMute)(H(), &v));
    return v != 0;
}
void TTavolinFMODChannelGroup::SetMute(bool AValue) {
    CheckFMODResult(FMOD_API(FMOD_ChannelGroup_SetMute)(H(), AValue));
}
std::uint32_t TTavolinFMODChannelGroup::GetMode() const {
    FMOD_MODE v = 0;
    using TGet = int (*)(FMOD_CHANNELGROUP*, FMOD_MODE*);
    CheckFMODResult(reinterpret_cast<TGet>(Lib::FMODRequireEntry(Lib::TFMODEntry::FMOD_ChannelGroup_GetMode))(H(), &v));
    return v;
}
void TTavolinFMODChannelGroup::SetMode(std::uint32_t AValue) {
    using TSet = int (*)(FMOD_CHANNELGROUP*, FMOD_MODE);
    CheckFMODResult(reinterpret_cast<TSet>(Lib::FMODRequireEntry(Lib::TFMODEntry::FMOD_ChannelGroup_SetMode))(H(), AValue));
}
bool TTavolinFMODChannelGroup::IsPlaying() const {
    FMOD_BOOL v = 0;
    CheckFMODResult(FMOD_API(FMOD_ChannelGroup_IsPlaying)(H(), &v));
    return v != 0;
}
void TTavolinFMODChannelGroup::SetPan(float APan) {
    using TSet = int (*)(FMOD_CHANNELGROUP*, float);
    CheckFMODResult(reinterpret_cast<TSet>(Lib::FMODRequireEntry(Lib::TFMODEntry::FMOD_ChannelGroup_SetPan))(H(), APan));
}
void TTavolinFMODChannelGroup::Stop() { CheckFMODResult(FMOD_API(FMOD_ChannelGroup_Stop)(H())); }
// Uses locals for the same reason as the channel's version: the two 64-bit integer types may
// differ.
void TTavolinFMODChannelGroup::GetDSPClock(std::uint64_t& ADSPClock, std::uint64_t& AParentClock) const {
    unsigned long long a = 0, b = 0;
    CheckFMODResult(FMOD_API(FMOD_ChannelGroup_GetDSPClock)(H(), &a, &b));
    ADSPClock = a;
    AParentClock = b;
}
void TTavolinFMODChannelGroup::AddFadePoint(std::uint64_t ADSPClock, float AVolume) {
    using TAdd = int (*)(FMOD_CHANNELGROUP*, unsigned long long, float);
    CheckFMODResult(
        reinterpret_cast<TAdd>(Lib::FMODRequireEntry(Lib::TFMODEntry::FMOD_ChannelGroup_AddFadePoint))(H(), ADSPClock, AVolume));
}
void TTavolinFMODChannelGroup::RemoveFadePoints(std::uint64_t AStart, std::uint64_t AEnd) {
    using TRemove = int (*)(FMOD_CHANNELGROUP*, unsigned long long, unsigned long long);
    CheckFMODResult(reinterpret_cast<TRemove>(
        Lib::FMODRequireEntry(Lib::TFMODEntry::FMOD_ChannelGroup_RemoveFadePoints))(H(), AStart, AEnd));
}
TTavolinFMODFadePoints TTavolinFMODChannelGroup::GetFadePoints(std::uint32_t AMaxPoints) const {
    using TGet = int (*)(FMOD_CHANNELGROUP*, unsigned*, unsigned long long*, float*);
    // Looked up once and captured by the lambda below, so the counting call and the fetching call
    // go through the same function.
    auto get = reinterpret_cast<TGet>(Lib::FMODRequireEntry(Lib::TFMODEntry::FMOD_ChannelGroup_GetFadePoints));
    unsigned available = 0;
    // Null arrays ask for the number of points alone; ReadFadePoints needs it to size its arrays.
    CheckFMODResult(get(H(), &available, nullptr, nullptr));
    return ReadFadePoints(available, AMaxPoints, [this, get](unsigned* n, std::uint64_t* c, float* v) {
        return get(H(), n, reinterpret_cast<unsigned long long*>(c), v);
    });
}
void* TTavolinFMODChannelGroup::GetUserData() const {
    void* v = nullptr;
    CheckFMODResult(FMOD_API(FMOD_ChannelGroup_GetUserData)(H(), &v));
    return v;
}
void TTavolinFMODChannelGroup::SetUserData(void* AValue) {
    CheckFMODResult(FMOD_API(FMOD_ChannelGroup_SetUserData)(H(), AValue));
}
// Reads at most 512 bytes, so a longer name comes back shortened. Blanks at the ends are trimmed
// here but not in Create: a group created as " Music " reports "Music", which matters when names
// are compared.
std::string TTavolinFMODChannelGroup::GetName() const {
    char buffer[512] = {};
    CheckFMODResult(FMOD_API(FMOD_ChannelGroup_GetName)(H(), buffer, sizeof buffer));
    return TrimmedName(buffer, sizeof buffer);
}
// A group without a parent, such as the master group, still gives a non-empty interface, around a
// null handle. The destructor's handle test covers that case.
Fw::TIntf<ITavolinFMODChannelGroup> TTavolinFMODChannelGroup::GetParentGroup() const {
    FMOD_CHANNELGROUP* g = nullptr;
    CheckFMODResult(FMOD_API(FMOD_ChannelGroup_GetParentGroup)(H(), &g));
    return Fw::TIntf<ITavolinFMODChannelGroup>(new TTavolinFMODChannelGroup(g));
}
// Makes AGroup a child of this group. The explicit test is needed because GroupHandle would
// quietly turn an empty interface into a null handle.
Fw::TIntf<ITavolinFMODInterface> TTavolinFMODChannelGroup::AddGroup(const Fw::TIntf<ITavolinFMODChannelGroup>& AGroup,
                                                                  bool APropagateDSPClock) {
    if (!AGroup) throw Fw::EArgumentNilException("AGroup");
    // Starts as null so that the test after the call can tell whether FMOD supplied a connection;
    // the result may therefore be empty even on success.
    FMOD_DSPCONNECTION* c = nullptr;
    CheckFMODResult(FMOD_API(FMOD_ChannelGroup_AddGroup)(H(), GroupHandle(AGroup), APropagateDSPClock, &c));
    // This library joins groups without a connection object of their own.
    return c ? Fw::TIntf<ITavolinFMODInterface>(new TTavolinFMODDSPConnection(c)) : nullptr;
}
int TTavolinFMODChannelGroup::GetNumGroups() const {
    int v = 0;
    CheckFMODResult(FMOD_API(FMOD_ChannelGroup_GetNumGroups)(H(), &v));
    return v;
}
// Valid indexes run from 0 to GetNumGroups() - 1. The child is wrapped without ownership, so it
// survives this wrapper.
Fw::TIntf<ITavolinFMODChannelGroup> TTavolinFMODChannelGroup::GetGroup(int AIndex) const {
    FMOD_CHANNELGROUP* g = nullptr;
    CheckFMODResult(FMOD_API(FMOD_ChannelGroup_GetGroup)(H(), AIndex, &g));
    return Fw::TIntf<ITavolinFMODChannelGroup>(new TTavolinFMODChannelGroup(g));
}
int TTavolinFMODChannelGroup::GetNumChannels() const {
    int v = 0;
    CheckFMODResult(FMOD_API(FMOD_ChannelGroup_GetNumChannels)(H(), &v));
    return v;
}
// The channel can end at any time after this call; its wrapper then holds a stale handle, which
// IsPlaying reports as false.
Fw::TIntf<ITavolinFMODChannel> TTavolinFMODChannelGroup::GetChannel(int AIndex) const {
    FMOD_CHANNEL* c = nullptr;
    CheckFMODResult(FMOD_API(FMOD_ChannelGroup_GetChannel)(H(), AIndex, &c));
    return Fw::TIntf<ITavolinFMODChannel>(new TTavolinFMODChannel(c));
}

// ---------------------------------------------------------------- sound

Fw::TIntf<ITavolinFMODSound> TTavolinFMODSound::CreateFromFile(void* ASystem, const std::string& AFileName,
                                                              std::uint32_t AMode, FMOD_CREATESOUNDEXINFO* AExInfo) {
    // AExInfo is passed on as given and may be null, since FMOD needs no extra information to open
    // an ordinary file.
    FMOD_SOUND* s = nullptr;
    CheckFMODResult(
        FMOD_API(FMOD_System_CreateSound)(static_cast<FMOD_SYSTEM*>(ASystem), AFileName.c_str(), AMode, AExInfo, &s));
    return Fw::TIntf<ITavolinFMODSound>(new TTavolinFMODSound(s, true));
}

// Loads a sound from a block in memory. FMOD_OPENMEMORY is added to AMode here, which makes FMOD
// read the pointer as sound data instead of a file name.
Fw::TIntf<ITavolinFMODSound> TTavolinFMODSound::CreateFromMemory(void* ASystem, const void* AData,
                                                                std::uint64_t ALength, std::uint32_t AMode) {
    // The library's length field is 32 bits: a larger block is refused, never cut.
    if (ALength >= (std::uint64_t(1) << 32)) throw Fw::Exception(Lib::FMODResultText(FMOD_ERR_TOOLONG));
    // Zeroed first so that the fields not set here mean "default" to FMOD. cbsize tells it the
    // structure's size, and length is required because a bare pointer does not say where the data
    // ends.
    FMOD_CREATESOUNDEXINFO info{};
    info.cbsize = sizeof info;
    info.length = static_cast<unsigned>(ALength);
    FMOD_SOUND* s = nullptr;
    CheckFMODResult(FMOD_API(FMOD_System_CreateSound)(static_cast<FMOD_SYSTEM*>(ASystem),
                                                      static_cast<const char*>(AData), AMode | FMOD_OPENMEMORY, &info,
                                                      &s));
    return Fw::TIntf<ITavolinFMODSound>(new TTavolinFMODSound(s, true));
}

// Opens a block for streaming, where FMOD decodes piece by piece during playback. AMode is not
// extended here, so the caller must include the memory flag itself. ALength is used only when
// AExInfo is null; otherwise the caller's structure has to carry the length.
Fw::TIntf<ITavolinFMODSound> TTavolinFMODSound::CreateFromStream(void* ASystem, const void* AData,
                                                                std::uint32_t ALength, std::uint32_t AMode,
                                                                FMOD_CREATESOUNDEXINFO* AExInfo) {
    // Declared outside the if because AExInfo may point to it until FMOD has returned; inside the
    // block it would be gone before the call.
    FMOD_CREATESOUNDEXINFO local;
    if (AExInfo == nullptr) {
        std::memset(&local, 0, sizeof local);
        local.cbsize = sizeof local;
        local.length = ALength;
        AExInfo = &local;
    }
    FMOD_SOUND* s = nullptr;
    CheckFMODResult(FMOD_API(FMOD_System_CreateStream)(static_cast<FMOD_SYSTEM*>(ASystem),
                                                       static_cast<const char*>(AData), AMode, AExInfo, &s));
    return Fw::TIntf<ITavolinFMODSound>(new TTavolinFMODSound(s, true));
}

namespace {
// Narrows a stream size for FMOD. 4294967295 passes and 4294967296 is refused. Negative sizes are
// refused as well, since the cast would turn -1 into 4294967295.
std::uint32_t Length32(std::int64_t ASize) {
    // The library's length field is 32 bits: a larger block is refused, never cut.
    if (ASize < 0 || ASize >= (std::int64_t(1) << 32)) throw Fw::Exception(Lib::FMODResultText(FMOD_ERR_TOOLONG));
    return static_cast<std::uint32_t>(ASize);
}
}  // namespace

// Hands over the stream's own memory block without copying it and without regard to the current
// read position.
Fw::TIntf<ITavolinFMODSound> TTavolinFMODSound::CreateFromStream(void* ASystem, Fw::TMemoryStream& AStream,
                                                                std::uint32_t AMode,
                                                                FMOD_CREATESOUNDEXINFO* AExInfo) {
    return CreateFromStream(ASystem, AStream.Memory(), Length32(AStream.Size()), AMode, AExInfo);
}

// For streams whose data is not directly addressable: reads the content into a temporary block
// first, so the whole sound is briefly held in memory.
Fw::TIntf<ITavolinFMODSound> TTavolinFMODSound::CreateFromStream(void* ASystem, Fw::TStream& AStream,
                                                                std::uint32_t AMode,
                                                                FMOD_CREATESOUNDEXINFO* AExInfo) {
    const std::uint32_t length = Length32(AStream.Size());
    std::vector<std::uint8_t> block(length);
    AStream.ReadBuffer(block.data(), length);
    // The block is freed when this method returns, so AMode has to make FMOD take its own copy
    // (FMOD_OPENMEMORY) instead of keeping the pointer.
    return CreateFromStream(ASystem, block.data(), length, AMode, AExInfo);
}

// Follows the group's destructor: owned handles only, only while the release function is bound,
// and with its result ignored. FMOD stops channels that still play a released sound, so the owning
// wrapper must outlive the playback.
TTavolinFMODSound::~TTavolinFMODSound() {
    if (FHandle && FOwnsHandle && Lib::FMODEntryBound(Lib::TFMODEntry::FMOD_Sound_Release))
        FMOD_API(FMOD_Sound_Release)(H());
}

void* TTavolinFMODSound::GetSystemObject() const {
    FMOD_SYSTEM* s = nullptr;
    CheckFMODResult(FMOD_API(FMOD_Sound_GetSystemObject)(H(), &s));
    return s;
}
// An invalid handle yields length 0 instead of a failure, so code that divides by the length must
// allow for zero.
std::uint32_t TTavolinFMODSound::GetLength(std::uint32_t ATimeUnit) const {
    unsigned v = 0;
    const int r = FMOD_API(FMOD_Sound_GetLength)(H(), &v, ATimeUnit);
    if (Harmless(r)) return 0;
    CheckFMODResult(r);
    return v;
}
std::uint32_t TTavolinFMODSound::GetMode() const {
    FMOD_MODE v = 0;
    CheckFMODResult(FMOD_API(FMOD_Sound_GetMode)(H(), &v));
    return v;
}
void TTavolinFMODSound::SetMode(std::uint32_t AValue) { CheckFMODResult(FMOD_API(FMOD_Sound_SetMode)(H(), AValue)); }
int TTavolinFMODSound::GetLoopCount() const {
    int v = 0;
    CheckFMODResult(FMOD_API(FMOD_Sound_GetLoopCount)(H(), &v));
    return v;
}
void TTavolinFMODSound::SetLoopCount(int AValue) { CheckFMODResult(FMOD_API(FMOD_Sound_SetLoopCount)(H(), AValue)); }
// FMOD writes both distances straight into the record, so Min and Max must keep the type float.
TTavolinFMOD3DMinMaxDistance TTavolinFMODSound::Get3DMinMaxDistance() const {
    TTavolinFMOD3DMinMaxDistance r;
    CheckFMODResult(FMOD_API(FMOD_Sound_Get3DMinMaxDistance)(H(), &r.Min, &r.Max));
    return r;
}
// Both limits are replaced together; to change one, start from the record that Get3DMinMaxDistance
// returns.
void TTavolinFMODSound::Set3DMinMaxDistance(const TTavolinFMOD3DMinMaxDistance& AValue) {
    CheckFMODResult(FMOD_API(FMOD_Sound_Set3DMinMaxDistance)(H(), AValue.Min, AValue.Max));
}
TTavolinFMOD3DConeSettings TTavolinFMODSound::Get3DConeSettings() const {
    TTavolinFMOD3DConeSettings r;
    // The order is fixed by FMOD: inside angle, outside angle, outside volume. All three are
    // floats, so the compiler would not notice a swap.
    CheckFMODResult(
        FMOD_API(FMOD_Sound_Get3DConeSettings)(H(), &r.InsideConeAngle, &r.OutsideConeAngle, &r.OutsideVolume));
    return r;
}
void TTavolinFMODSound::Set3DConeSettings(const TTavolinFMOD3DConeSettings& AValue) {
    CheckFMODResult(
        FMOD_API(FMOD_Sound_Set3DConeSettings)(H(), AValue.InsideConeAngle, AValue.OutsideConeAngle, AValue.OutsideVolume));
}
// FMOD writes directly into the caller's variables, with no locals in between.
void TTavolinFMODSound::GetDefaults(float& AFrequency, int& APriority) const {
    CheckFMODResult(FMOD_API(FMOD_Sound_GetDefaults)(H(), &AFrequency, &APriority));
}
// Sets the frequency and priority that channels started later from this sound begin with; channels
// already playing keep theirs.
void TTavolinFMODSound::SetDefaults(float AFrequency, int APriority) {
    CheckFMODResult(FMOD_API(FMOD_Sound_SetDefaults)(H(), AFrequency, APriority));
}
// Starts the sound on the system it was created with, so the caller supplies none. The null last
// argument means that no channel comes back; if APaused is true, the channel has to be found
// through its group to be resumed. PlayWithChannel is the choice when it must be controlled.
void TTavolinFMODSound::Play(const Fw::TIntf<ITavolinFMODChannelGroup>& AChannelGroup, bool APaused) {
    CheckFMODResult(FMOD_API(FMOD_System_PlaySound)(static_cast<FMOD_SYSTEM*>(GetSystemObject()), H(),
                                                    GroupHandle(AChannelGroup), APaused, nullptr));
}
// Passing APaused as true allows volume, pitch or position to be set on the returned channel
// before SetPaused(false) makes it audible. The wrapper remains after the sound has ended, but its
// handle is then stale.
Fw::TIntf<ITavolinFMODChannel> TTavolinFMODSound::PlayWithChannel(
    const Fw::TIntf<ITavolinFMODChannelGroup>& AChannelGroup, bool APaused) {
    FMOD_CHANNEL* c = nullptr;
    CheckFMODResult(FMOD_API(FMOD_System_PlaySound)(static_cast<FMOD_SYSTEM*>(GetSystemObject()), H(),
                                                    GroupHandle(AChannelGroup), APaused, &c));
    return Fw::TIntf<ITavolinFMODChannel>(new TTavolinFMODChannel(c));
}

}  // namespace Tavolin::Audio::FMOD

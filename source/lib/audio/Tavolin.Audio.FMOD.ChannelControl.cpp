// The controls channels and channel groups share, written once for both
// through the library family of each; the group's own chain, delay and 3D
// members; the channel's loop points.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "framework/rtl/Exceptions.h"
#include "lib/audio/Tavolin.Audio.FMOD.Channel.h"
#include "lib/audio/Tavolin.Audio.FMOD.DSP.h"
#include "lib/audio/Tavolin.Audio.FMOD.Lib.API.h"
#include "lib/audio/Tavolin.Audio.FMOD.Lib.Errors.h"
#include "lib/audio/Tavolin.Audio.FMOD.Shared.h"

namespace Tavolin::Audio::FMOD {

using Lib::CheckFMODResult;

namespace {

using Shared::P;
using Shared::V;

// Turns a DSP interface into the typed handle the C functions take. The handle is only borrowed,
// so the interface must stay alive during the library call. It runs while the arguments of that
// call are being evaluated, so an exception here means the library was never entered.
FMOD_DSP* DSPHandle(const Fw::TIntf<ITavolinFMODDSP>& ADSP) {
    // Must come before the InternalHandle call below, which would go through a null interface. The
    // exception carries the parameter name the public methods use, so the message fits AddDSP,
    // RemoveDSP, SetDSPIndex and GetDSPIndex alike.
    if (!ADSP) throw Fw::EArgumentNilException("ADSP");
    // InternalHandle gives an untyped pointer, so this cast is trusted to match: only a wrapper
    // around a real DSP handle may come in.
    return static_cast<FMOD_DSP*>(ADSP->InternalHandle());
}

// A matrix read into the record's 16 levels: the library is asked for its
// size first, and one larger raises.
template <typename F>
TTavolinFMODMixMatrix ReadMatrix(F AGet) {
    // AGet is a callable taking the level buffer, the two count pointers and the hop, which lets
    // one body serve both the channel and the group functions.
    TTavolinFMODMixMatrix m;
    // A hop of 0 means rows packed without gaps, which matches the 0 passed to both calls below.
    // With 2 outputs and 6 inputs, the level from input 2 to output 1 therefore sits at 1 * 6 + 2
    // = 8.
    m.InChannel_Hop = 0;
    // Separate from the record's own counts, because these serve only the size check; the record
    // gets its counts from the second call.
    int out = 0, in = 0;
    // A null buffer asks for the counts alone, so nothing is written to the matrix before its size
    // is known.
    CheckFMODResult(AGet(nullptr, &out, &in, 0));
    // Has to stand before the second call, which writes out times in floats into a fixed array. 2
    // outputs by 6 inputs is 12 and fits, 4 by 4 is exactly 16 and still fits, 8 by 8 is 64 and
    // raises. One factor is widened to 64 bits so that the compared product cannot overflow.
    if (std::int64_t(out) * in > 16)
        throw Fw::Exception::CreateFmt("FMOD: a mix matrix of %d levels exceeds 16", out * in);
    // Fills the levels and both counts in one step, so the counts in the record are the ones
    // reported together with those levels.
    CheckFMODResult(AGet(m.Matrix, &m.OutChannels, &m.InChannels, 0));
    return m;
}

using Shared::CheckMatrix;

// Shared by both classes in the same way as ReadMatrix: AGet hides which library family is asked
// and needs only a place for the array pointer and one for the count.
template <typename F>
TTavolinFMOD3DCustomRolloff ReadRolloff(F AGet) {
    TTavolinFMOD3DCustomRolloff r;
    // The library hands back a pointer to an array rather than filling one, so no buffer is sized
    // beforehand. This function must not free it.
    FMOD_VECTOR* points = nullptr;
    int n = 0;
    CheckFMODResult(AGet(&points, &n));
    // Both tests are needed: a channel without a custom curve may report no points or no array,
    // and either case leaves the list empty instead of reading through a null pointer. The points
    // are converted one by one, so the result keeps no pointer from the call.
    if (n > 0 && points)
        for (int i = 0; i < n; ++i) r.Points.push_back(P(points[i]));
    // Taken from the list, not from n, so that count and list agree even when the array was null:
    // n = 3 with a null pointer gives 0. This also means a record read here passes the check in
    // RolloffPoints.
    r.NumPoints = int(r.Points.size());
    return r;
}

// The points handed on: a count above the array raises.
std::vector<FMOD_VECTOR> RolloffPoints(const TTavolinFMOD3DCustomRolloff& AValue) {
    // Guards the indexing in the loop below. NumPoints 4 with 3 points in the array raises, while
    // NumPoints 2 with 3 points is accepted and sends the first two.
    if (AValue.NumPoints > int(AValue.Points.size()))
        throw Fw::Exception::CreateFmt("FMOD: %d roll-off points given, %d in the array", AValue.NumPoints,
                                       int(AValue.Points.size()));
    // A new vector is needed because the record holds framework points and the library wants
    // FMOD_VECTOR elements next to each other in memory.
    std::vector<FMOD_VECTOR> v;
    // A count of zero or less skips the loop and yields an empty vector, which Set3DCustomRolloff
    // turns into a null pointer with count 0.
    for (int i = 0; i < AValue.NumPoints; ++i) v.push_back(V(AValue.Points[size_t(i)]));
    return v;
}

}  // namespace

// Class names the wrapper, and Kind is pasted into the function name, so Kind = Channel turns
// FMOD_##Kind##_Get3DLevel into FMOD_Channel_Get3DLevel. Setters with an array check it before the
// library is called: SetMixMatrix through CheckMatrix, SetMixLevelsInput by comparing ANumLevels
// with the vector, so 6 levels given with 4 in the array raise. Both then pass a local copy, since
// the parameter is const and the library takes a plain float pointer. Keep // comments out of the
// body: the backslash joins lines first, so one would swallow everything after it.
#define TAVOLIN_FMOD_CONTROL_DEFINITIONS(Class, Kind)                                                             \
    float Class::GetAudibility() const {                                                                          \
        float v = 0;                                                                                              \
        CheckFMODResult(FMOD_API(FMOD_##Kind##_GetAudibility)(H(), &v));                                          \
        return v;                                                                                                 \
    }                                                                                                             \
    TTavolinFMODMixMatrix Class::GetMixMatrix() const {                                                           \
        return ReadMatrix([this](float* m, int* o, int* i, int hop) {                                             \
            return FMOD_API(FMOD_##Kind##_GetMixMatrix)(H(), m, o, i, hop);                                       \
        });                                                                                                       \
    }                                                                                                             \
    void Class::SetMixMatrix(const TTavolinFMODMixMatrix& AValue) {                                               \
        CheckMatrix(AValue);                                                                                      \
        auto m = AValue;                                                                                          \
        CheckFMODResult(                                                                                          \
            FMOD_API(FMOD_##Kind##_SetMixMatrix)(H(), m.Matrix, m.OutChannels, m.InChannels, m.InChannel_Hop));   \
    }                                                                                                             \
    TTavolinFMOD3DMinMaxDistance Class::Get3DMinMaxDistance() const {                                             \
        TTavolinFMOD3DMinMaxDistance v;                                                                           \
        CheckFMODResult(FMOD_API(FMOD_##Kind##_Get3DMinMaxDistance)(H(), &v.Min, &v.Max));                        \
        return v;                                                                                                 \
    }                                                                                                             \
    void Class::Set3DMinMaxDistance(const TTavolinFMOD3DMinMaxDistance& AValue) {                                 \
        CheckFMODResult(FMOD_API(FMOD_##Kind##_Set3DMinMaxDistance)(H(), AValue.Min, AValue.Max));                \
    }                                                                                                             \
    TTavolinFMOD3DConeSettings Class::Get3DConeSettings() const {                                                 \
        TTavolinFMOD3DConeSettings v;                                                                             \
        CheckFMODResult(FMOD_API(FMOD_##Kind##_Get3DConeSettings)(H(), &v.InsideConeAngle, &v.OutsideConeAngle,   \
                                                                  &v.OutsideVolume));                             \
        return v;                                                                                                 \
    }                                                                                                             \
    void Class::Set3DConeSettings(const TTavolinFMOD3DConeSettings& AValue) {                                     \
        CheckFMODResult(FMOD_API(FMOD_##Kind##_Set3DConeSettings)(H(), AValue.InsideConeAngle,                    \
                                                                  AValue.OutsideConeAngle, AValue.OutsideVolume));\
    }                                                                                                             \
    Fw::TPoint3D Class::Get3DConeOrientation() const {                                                            \
        FMOD_VECTOR v{};                                                                                          \
        CheckFMODResult(FMOD_API(FMOD_##Kind##_Get3DConeOrientation)(H(), &v));                                   \
        return P(v);                                                                                              \
    }                                                                                                             \
    void Class::Set3DConeOrientation(const Fw::TPoint3D& AValue) {                                                \
        FMOD_VECTOR v = V(AValue);                                                                                \
        CheckFMODResult(FMOD_API(FMOD_##Kind##_Set3DConeOrientation)(H(), &v));                                   \
    }                                                                                                             \
    TTavolinFMOD3DCustomRolloff Class::Get3DCustomRolloff() const {                                               \
        return ReadRolloff([this](FMOD_VECTOR** p, int* n) { return FMOD_API(FMOD_##Kind##_Get3DCustomRolloff)(H(), p, n); }); \
    }                                                                                                             \
    void Class::Set3DCustomRolloff(const TTavolinFMOD3DCustomRolloff& AValue) {                                   \
        auto points = RolloffPoints(AValue);                                                                      \
        CheckFMODResult(FMOD_API(FMOD_##Kind##_Set3DCustomRolloff)(H(), points.empty() ? nullptr : points.data(), \
                                                                   int(points.size())));                          \
    }                                                                                                             \
    TTavolinFMOD3DOcclusion Class::Get3DOcclusion() const {                                                       \
        TTavolinFMOD3DOcclusion v;                                                                                \
        CheckFMODResult(FMOD_API(FMOD_##Kind##_Get3DOcclusion)(H(), &v.DirectOcclusion, &v.ReverbOcclusion));     \
        return v;                                                                                                 \
    }                                                                                                             \
    void Class::Set3DOcclusion(const TTavolinFMOD3DOcclusion& AValue) {                                           \
        CheckFMODResult(FMOD_API(FMOD_##Kind##_Set3DOcclusion)(H(), AValue.DirectOcclusion, AValue.ReverbOcclusion)); \
    }                                                                                                             \
    float Class::Get3DSpread() const {                                                                            \
        float v = 0;                                                                                              \
        CheckFMODResult(FMOD_API(FMOD_##Kind##_Get3DSpread)(H(), &v));                                            \
        return v;                                                                                                 \
    }                                                                                                             \
    void Class::Set3DSpread(float AValue) { CheckFMODResult(FMOD_API(FMOD_##Kind##_Set3DSpread)(H(), AValue)); }  \
    float Class::Get3DLevel() const {                                                                             \
        float v = 0;                                                                                              \
        CheckFMODResult(FMOD_API(FMOD_##Kind##_Get3DLevel)(H(), &v));                                             \
        return v;                                                                                                 \
    }                                                                                                             \
    void Class::Set3DLevel(float AValue) { CheckFMODResult(FMOD_API(FMOD_##Kind##_Set3DLevel)(H(), AValue)); }    \
    float Class::Get3DDopplerLevel() const {                                                                      \
        float v = 0;                                                                                              \
        CheckFMODResult(FMOD_API(FMOD_##Kind##_Get3DDopplerLevel)(H(), &v));                                      \
        return v;                                                                                                 \
    }                                                                                                             \
    void Class::Set3DDopplerLevel(float AValue) {                                                                 \
        CheckFMODResult(FMOD_API(FMOD_##Kind##_Set3DDopplerLevel)(H(), AValue));                                  \
    }                                                                                                             \
    TTavolinFMOD3DDistanceFilter Class::Get3DDistanceFilter() const {                                             \
        TTavolinFMOD3DDistanceFilter v;                                                                           \
        CheckFMODResult(FMOD_API(FMOD_##Kind##_Get3DDistanceFilter)(H(), &v.Custom, &v.CustomLevel, &v.CenterFreq)); \
        return v;                                                                                                 \
    }                                                                                                             \
    void Class::Set3DDistanceFilter(const TTavolinFMOD3DDistanceFilter& AValue) {                                 \
        CheckFMODResult(FMOD_API(FMOD_##Kind##_Set3DDistanceFilter)(H(), AValue.Custom, AValue.CustomLevel,       \
                                                                    AValue.CenterFreq));                          \
    }                                                                                                             \
    void Class::SetReverbProperties(int AInstance, float AWet) {                                                  \
        CheckFMODResult(FMOD_API(FMOD_##Kind##_SetReverbProperties)(H(), AInstance, AWet));                       \
    }                                                                                                             \
    float Class::GetReverbProperties(int AInstance) const {                                                       \
        float v = 0;                                                                                              \
        CheckFMODResult(FMOD_API(FMOD_##Kind##_GetReverbProperties)(H(), AInstance, &v));                         \
        return v;                                                                                                 \
    }                                                                                                             \
    void Class::SetCallback(FMOD_CHANNELCONTROL_CALLBACK ACallback) {                                             \
        CheckFMODResult(FMOD_API(FMOD_##Kind##_SetCallback)(H(), ACallback));                                     \
    }                                                                                                             \
    void Class::SetMixLevelsOutput(const TTavolinFMODMixLevelsOutput& AValue) {                                   \
        CheckFMODResult(FMOD_API(FMOD_##Kind##_SetMixLevelsOutput)(H(), AValue.FrontLeft, AValue.FrontRight,      \
                                                                   AValue.Center, AValue.LFE, AValue.SurroundLeft, \
                                                                   AValue.SurroundRight, AValue.BackLeft,         \
                                                                   AValue.BackRight));                            \
    }                                                                                                             \
    void Class::SetMixLevelsInput(const std::vector<float>& ALevels, int ANumLevels) {                            \
        if (ANumLevels > int(ALevels.size()))                                                                     \
            throw Fw::Exception::CreateFmt("FMOD: %d input levels given, %d in the array", ANumLevels,            \
                                           int(ALevels.size()));                                                  \
        auto levels = ALevels;                                                                                    \
        CheckFMODResult(FMOD_API(FMOD_##Kind##_SetMixLevelsInput)(H(), levels.data(), ANumLevels));               \
    }                                                                                                             \
    void Class::SetFadePointRamp(std::uint64_t ADSPClock, float AVolume) {                                        \
        CheckFMODResult(FMOD_API(FMOD_##Kind##_SetFadePointRamp)(H(), ADSPClock, AVolume));                       \
    }                                                                                                             \
    void Class::SetDSPIndex(const Fw::TIntf<ITavolinFMODDSP>& ADSP, int AIndex) {                                 \
        CheckFMODResult(FMOD_API(FMOD_##Kind##_SetDSPIndex)(H(), DSPHandle(ADSP), AIndex));                       \
    }                                                                                                             \
    int Class::GetDSPIndex(const Fw::TIntf<ITavolinFMODDSP>& ADSP) const {                                        \
        int v = 0;                                                                                                \
        CheckFMODResult(FMOD_API(FMOD_##Kind##_GetDSPIndex)(H(), DSPHandle(ADSP), &v));                           \
        return v;                                                                                                 \
    }

// The two expansions give both classes the same set of bodies, and H() supplies the handle type
// that fits the family. They must match TAVOLIN_FMOD_CONTROL_MEMBERS in the header: a body with no
// declaration there does not compile, and a declaration with no body here does not link. A control
// that only one of the families has cannot go into the macro and belongs in a section of its own,
// like the ones below.
TAVOLIN_FMOD_CONTROL_DEFINITIONS(TTavolinFMODChannel, Channel)
TAVOLIN_FMOD_CONTROL_DEFINITIONS(TTavolinFMODChannelGroup, ChannelGroup)

#undef TAVOLIN_FMOD_CONTROL_DEFINITIONS

// ---------------------------------------------------------------- channel group only

bool TTavolinFMODChannelGroup::GetVolumeRamp() const {
    // The library writes a FMOD_BOOL, which is an int, so the address of a C++ bool would have the
    // wrong type and size.
    FMOD_BOOL v = 0;
    CheckFMODResult(FMOD_API(FMOD_ChannelGroup_GetVolumeRamp)(H(), &v));
    // Compares with 0 instead of 1, so any non-zero answer counts as true.
    return v != 0;
}
// With ramping on, the library glides to a new volume over a short time; with it off, the volume
// jumps, which can be heard as a click.
void TTavolinFMODChannelGroup::SetVolumeRamp(bool AValue) {
    // The bool converts to 0 or 1 by itself, so no explicit mapping to FMOD_BOOL is needed in this
    // direction.
    CheckFMODResult(FMOD_API(FMOD_ChannelGroup_SetVolumeRamp)(H(), AValue));
}
float TTavolinFMODChannelGroup::GetLowPassGain() const {
    // Starts at 0 so that the variable has a defined value whatever the call does with it; the
    // other single-value getters here do the same.
    float v = 0;
    CheckFMODResult(FMOD_API(FMOD_ChannelGroup_GetLowPassGain)(H(), &v));
    return v;
}
void TTavolinFMODChannelGroup::SetLowPassGain(float AValue) {
    // A linear gain from 0 to 1, where 1 lets the high frequencies through untouched. The value is
    // passed on as given, with no clamping here.
    CheckFMODResult(FMOD_API(FMOD_ChannelGroup_SetLowPassGain)(H(), AValue));
}
TTavolinFMODDelay TTavolinFMODChannelGroup::GetDelay() const {
    TTavolinFMODDelay v;
    // The library takes pointers to unsigned long long. std::uint64_t is a different type on some
    // platforms, such as 64-bit Linux, where its address would not convert, so the clocks go
    // through locals of the exact type.
    unsigned long long start = 0, end = 0;
    // StopChannels is filled in place, so that field has to keep the library's own boolean type;
    // changing it to bool would break this call.
    CheckFMODResult(FMOD_API(FMOD_ChannelGroup_GetDelay)(H(), &start, &end, &v.StopChannels));
    // Copying by value is where the two 64-bit integer types meet; unlike their pointers, the
    // values convert without loss.
    v.DSPClock_Start = start;
    v.DSPClock_End = end;
    return v;
}
void TTavolinFMODChannelGroup::SetDelay(const TTavolinFMODDelay& AValue) {
    // The clocks are absolute positions on the parent group's clock, not lengths of time. At 48000
    // Hz with the parent clock at 96000, a start half a second from now is 96000 + 24000 = 120000.
    // StopChannels decides what happens at the end clock: non-zero stops the channels, zero leaves
    // them silent as if paused.
    CheckFMODResult(
        FMOD_API(FMOD_ChannelGroup_SetDelay)(H(), AValue.DSPClock_Start, AValue.DSPClock_End, AValue.StopChannels));
}
TTavolinFMOD3DAttributes TTavolinFMODChannelGroup::Get3DAttributes() const {
    // Zeroed first, so that both vectors are defined before the library fills them.
    FMOD_VECTOR pos{}, vel{};
    CheckFMODResult(FMOD_API(FMOD_ChannelGroup_Get3DAttributes)(H(), &pos, &vel));
    TTavolinFMOD3DAttributes v;
    // P turns a library vector into a framework point and V goes the other way. New 3D members
    // should use the same pair, so that reading and writing stay each other's counterpart.
    v.Pos = P(pos);
    v.Velocity = P(vel);
    return v;
}
void TTavolinFMODChannelGroup::Set3DAttributes(const TTavolinFMOD3DAttributes& AValue) {
    // Converted into named locals because the library wants addresses; they last until the call
    // has returned. Position and velocity are both sent every time, so to change only one, read
    // Get3DAttributes, alter that field and write the record back.
    const FMOD_VECTOR pos = V(AValue.Pos), vel = V(AValue.Velocity);
    CheckFMODResult(FMOD_API(FMOD_ChannelGroup_Set3DAttributes)(H(), &pos, &vel));
}
Fw::TIntf<ITavolinFMODDSP> TTavolinFMODChannelGroup::GetDSP(int AIndex) const {
    FMOD_DSP* d = nullptr;
    // AIndex goes through unchanged, so the library's special negative positions for the head,
    // fader and tail of the chain work here as well as plain indices from 0.
    CheckFMODResult(FMOD_API(FMOD_ChannelGroup_GetDSP)(H(), AIndex, &d));
    // Each call makes a new wrapper, so asking twice for the same index gives two interface
    // objects around one library handle. To find out whether two are the same DSP, compare
    // InternalHandle() and not the interfaces.
    return Fw::TIntf<ITavolinFMODDSP>(new TTavolinFMODDSP(d));
}
void TTavolinFMODChannelGroup::AddDSP(int AIndex, const Fw::TIntf<ITavolinFMODDSP>& ADSP) {
    // Inserting shifts the units from that position on: a unit added at 0 becomes the head of the
    // chain, and the one that was at 0 moves to 1. Indices remembered from before the call may
    // then be off by one.
    CheckFMODResult(FMOD_API(FMOD_ChannelGroup_AddDSP)(H(), AIndex, DSPHandle(ADSP)));
}
void TTavolinFMODChannelGroup::RemoveDSP(const Fw::TIntf<ITavolinFMODDSP>& ADSP) {
    // Only takes the unit out of this group's chain; the DSP itself is not released and can be
    // added elsewhere.
    CheckFMODResult(FMOD_API(FMOD_ChannelGroup_RemoveDSP)(H(), DSPHandle(ADSP)));
}
int TTavolinFMODChannelGroup::GetNumDSPs() const {
    int v = 0;
    // The upper bound for GetDSP: a count of 3 means the plain indices 0, 1 and 2.
    CheckFMODResult(FMOD_API(FMOD_ChannelGroup_GetNumDSPs)(H(), &v));
    return v;
}

// ---------------------------------------------------------------- channel only

void TTavolinFMODChannel::SetLoopPoints(std::uint32_t ALoopStartType, std::uint32_t ALoopEndType,
                                        const TTavolinFMODLoopPoints& AValue) {
    // The library takes value and unit in pairs, start first, which is not the order of this
    // method's parameters. The units come from the arguments, and the LoopStartType and
    // LoopEndType stored in AValue are not looked at: a LoopStart of 500 read in milliseconds but
    // written with a PCM unit means sample 500, not the 24000 it would be at 48000 Hz.
    CheckFMODResult(
        FMOD_API(FMOD_Channel_SetLoopPoints)(H(), AValue.LoopStart, ALoopStartType, AValue.LoopEnd, ALoopEndType));
}
TTavolinFMODLoopPoints TTavolinFMODChannel::GetLoopPoints(std::uint32_t ALoopStartType,
                                                          std::uint32_t ALoopEndType) const {
    TTavolinFMODLoopPoints v;
    // Start and end may be asked for in different units; the library converts each to the unit
    // passed beside it.
    CheckFMODResult(FMOD_API(FMOD_Channel_GetLoopPoints)(H(), &v.LoopStart, ALoopStartType, &v.LoopEnd, ALoopEndType));
    // The library does not return the units, so they are noted from the arguments. Passing
    // v.LoopStartType and v.LoopEndType back to SetLoopPoints along with the record keeps numbers
    // and units together.
    v.LoopStartType = ALoopStartType;
    v.LoopEndType = ALoopEndType;
    return v;
}

}  // namespace Tavolin::Audio::FMOD

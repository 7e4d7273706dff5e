/*
 * Defines the abstract controls over playing audio. What a single channel and a group of channels
 * have in common sits in one base, and each of the two adds its own part: playback position,
 * looping and the current sound for the channel, the tree of groups and member channels for the
 * group. The bases are inherited virtually, so a class that combines these interfaces shares a
 * single ITavolinFMODInterface among them. Settings that belong together travel as one record,
 * read and written whole.
 */
#pragma once
// The channel and channel-group interfaces.

#include <string>
#include <vector>

#include "lib/audio/Tavolin.Audio.FMOD.Intf.DSP.h"
#include "platform/audio/fmod.h"

namespace Tavolin::Audio::FMOD {

// Declared ahead because the channel names the group before its definition, and because the
// sound's header includes this one, so including it here would form a circle.
class ITavolinFMODChannelGroup;
class ITavolinFMODSound;

// The controls channels and channel groups share.
class ITavolinFMODChannelControl : public virtual ITavolinFMODInterface {
public:
    virtual bool GetPaused() const = 0;
    virtual void SetPaused(bool AValue) = 0;
    virtual float GetVolume() const = 0;
    virtual void SetVolume(float AValue) = 0;
    virtual float GetPitch() const = 0;
    // A factor on playback speed: 1 leaves it as it is, 2 sounds an octave higher, 0.5 an octave
    // lower.
    virtual void SetPitch(float AValue) = 0;
    virtual bool GetMute() const = 0;
    virtual void SetMute(bool AValue) = 0;
    virtual std::uint32_t GetMode() const = 0;
    virtual void SetMode(std::uint32_t AValue) = 0;
    virtual bool IsPlaying() const = 0;
    // Runs from -1 (left) to 1 (right). There is no matching getter: the library applies a pan by
    // setting the mix matrix, so a later SetMixMatrix replaces it.
    virtual void SetPan(float APan) = 0;
    virtual void Stop() = 0;
    virtual void GetDSPClock(std::uint64_t& ADSPClock, std::uint64_t& AParentClock) const = 0;
    // ADSPClock counts output samples on the parent's clock, the second value of GetDSPClock. At
    // 48000 Hz, a point of volume 1 at that clock and one of volume 0 at clock + 24000 fade out
    // over half a second.
    virtual void AddFadePoint(std::uint64_t ADSPClock, float AVolume) = 0;
    virtual void RemoveFadePoints(std::uint64_t ADSPClockStart, std::uint64_t ADSPClockEnd) = 0;
    // At most AMaxPoints points are copied.
    virtual TTavolinFMODFadePoints GetFadePoints(std::uint32_t AMaxPoints) const = 0;
    virtual void* GetUserData() const = 0;
    virtual void SetUserData(void* AValue) = 0;

    virtual bool GetVolumeRamp() const = 0;
    virtual void SetVolumeRamp(bool AValue) = 0;
    virtual float GetAudibility() const = 0;
    virtual float GetLowPassGain() const = 0;
    virtual void SetLowPassGain(float AValue) = 0;
    // At most 16 levels: a larger matrix raises.
    virtual TTavolinFMODMixMatrix GetMixMatrix() const = 0;
    virtual void SetMixMatrix(const TTavolinFMODMixMatrix& AValue) = 0;
    virtual TTavolinFMODDelay GetDelay() const = 0;
    virtual void SetDelay(const TTavolinFMODDelay& AValue) = 0;
    virtual TTavolinFMOD3DAttributes Get3DAttributes() const = 0;
    // Alt_Pan_Pos is not used by this library.
    virtual void Set3DAttributes(const TTavolinFMOD3DAttributes& AValue) = 0;
    virtual TTavolinFMOD3DMinMaxDistance Get3DMinMaxDistance() const = 0;
    virtual void Set3DMinMaxDistance(const TTavolinFMOD3DMinMaxDistance& AValue) = 0;
    virtual TTavolinFMOD3DConeSettings Get3DConeSettings() const = 0;
    virtual void Set3DConeSettings(const TTavolinFMOD3DConeSettings& AValue) = 0;
    virtual Fw::TPoint3D Get3DConeOrientation() const = 0;
    virtual void Set3DConeOrientation(const Fw::TPoint3D& AValue) = 0;
    virtual TTavolinFMOD3DCustomRolloff Get3DCustomRolloff() const = 0;
    // NumPoints above the array's length raises.
    virtual void Set3DCustomRolloff(const TTavolinFMOD3DCustomRolloff& AValue) = 0;
    virtual TTavolinFMOD3DOcclusion Get3DOcclusion() const = 0;
    virtual void Set3DOcclusion(const TTavolinFMOD3DOcclusion& AValue) = 0;
    virtual float Get3DSpread() const = 0;
    virtual void Set3DSpread(float AValue) = 0;
    virtual float Get3DLevel() const = 0;
    virtual void Set3DLevel(float AValue) = 0;
    virtual float Get3DDopplerLevel() const = 0;
    virtual void Set3DDopplerLevel(float AValue) = 0;
    virtual TTavolinFMOD3DDistanceFilter Get3DDistanceFilter() const = 0;
    virtual void Set3DDistanceFilter(const TTavolinFMOD3DDistanceFilter& AValue) = 0;
    virtual void SetReverbProperties(int AInstance, float AWet) = 0;
    virtual float GetReverbProperties(int AInstance) const = 0;
    // A plain C function pointer: the library calls it with its own channel-control handle, not
    // with this interface object.
    virtual void SetCallback(FMOD_CHANNELCONTROL_CALLBACK ACallback) = 0;
    virtual void SetMixLevelsOutput(const TTavolinFMODMixLevelsOutput& AValue) = 0;
    // ANumLevels above the array's length raises.
    virtual void SetMixLevelsInput(const std::vector<float>& ALevels, int ANumLevels) = 0;
    virtual void SetFadePointRamp(std::uint64_t ADSPClock, float AVolume) = 0;
    // The chain runs from index 0, then the fader.
    virtual Fw::TIntf<ITavolinFMODDSP> GetDSP(int AIndex) const = 0;
    virtual void AddDSP(int AIndex, const Fw::TIntf<ITavolinFMODDSP>& ADSP) = 0;
    virtual void RemoveDSP(const Fw::TIntf<ITavolinFMODDSP>& ADSP) = 0;
    virtual int GetNumDSPs() const = 0;
    // Moves a DSP that is already in the chain, which can shift the others; an index kept from
    // GetDSPIndex may then be out of date.
    virtual void SetDSPIndex(const Fw::TIntf<ITavolinFMODDSP>& ADSP, int AIndex) = 0;
    virtual int GetDSPIndex(const Fw::TIntf<ITavolinFMODDSP>& ADSP) const = 0;
};

class ITavolinFMODChannel : public virtual ITavolinFMODChannelControl {
public:
    virtual float GetFrequency() const = 0;
    // In Hz; a negative value plays backwards. A sound recorded at 44100 runs at double speed when
    // set to 88200.
    virtual void SetFrequency(float AValue) = 0;
    virtual int GetPriority() const = 0;
    // 0 is the most important and 256 the least; when real voices run short, the less important
    // channels give way first.
    virtual void SetPriority(int AValue) = 0;
    // ATimeUnit is an FMOD_TIMEUNIT value: at 48000 Hz, 1500 milliseconds and 72000 PCM samples
    // name the same place.
    virtual std::uint32_t GetPosition(std::uint32_t ATimeUnit) const = 0;
    virtual void SetPosition(std::uint32_t APosition, std::uint32_t ATimeUnit) = 0;
    virtual int GetLoopCount() const = 0;
    // Counts repeats, not plays: 0 plays once, 1 plays twice, -1 loops without end.
    virtual void SetLoopCount(int AValue) = 0;
    virtual Fw::TIntf<ITavolinFMODChannelGroup> GetChannelGroup() const = 0;
    virtual void SetChannelGroup(const Fw::TIntf<ITavolinFMODChannelGroup>& AValue) = 0;
    virtual bool IsVirtual() const = 0;
    virtual Fw::TIntf<ITavolinFMODSound> GetCurrentSound() const = 0;
    virtual int GetIndex() const = 0;
    // The record's own type fields are not read.
    virtual void SetLoopPoints(std::uint32_t ALoopStartType, std::uint32_t ALoopEndType,
                               const TTavolinFMODLoopPoints& AValue) = 0;
    // The type fields are the two arguments.
    virtual TTavolinFMODLoopPoints GetLoopPoints(std::uint32_t ALoopStartType, std::uint32_t ALoopEndType) const = 0;
};

class ITavolinFMODChannelGroup : public virtual ITavolinFMODChannelControl {
public:
    virtual std::string GetName() const = 0;
    virtual Fw::TIntf<ITavolinFMODChannelGroup> GetParentGroup() const = 0;
    // The connection between the groups, handed out as the base interface.
    virtual Fw::TIntf<ITavolinFMODInterface> AddGroup(const Fw::TIntf<ITavolinFMODChannelGroup>& AGroup,
                                                      bool APropagateDSPClock) = 0;
    virtual int GetNumGroups() const = 0;
    // AIndex runs from 0 to GetNumGroups() - 1; GetChannel pairs with GetNumChannels in the same
    // way.
    virtual Fw::TIntf<ITavolinFMODChannelGroup> GetGroup(int AIndex) const = 0;
    virtual int GetNumChannels() const = 0;
    virtual Fw::TIntf<ITavolinFMODChannel> GetChannel(int AIndex) const = 0;
};

}  // namespace Tavolin::Audio::FMOD

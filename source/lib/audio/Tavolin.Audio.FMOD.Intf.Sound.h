#pragma once
// The sound interface.

#include "lib/audio/Tavolin.Audio.FMOD.Intf.Channel.h"

namespace Tavolin::Audio::FMOD {

class ITavolinFMODSound : public virtual ITavolinFMODInterface {
public:
    // 0 for a sound whose handle is stale.
    virtual std::uint32_t GetLength(std::uint32_t ATimeUnit) const = 0;
    virtual std::uint32_t GetMode() const = 0;
    virtual void SetMode(std::uint32_t AValue) = 0;
    virtual int GetLoopCount() const = 0;
    virtual void SetLoopCount(int AValue) = 0;
    virtual TTavolinFMOD3DMinMaxDistance Get3DMinMaxDistance() const = 0;
    virtual void Set3DMinMaxDistance(const TTavolinFMOD3DMinMaxDistance& AValue) = 0;
    virtual TTavolinFMOD3DConeSettings Get3DConeSettings() const = 0;
    virtual void Set3DConeSettings(const TTavolinFMOD3DConeSettings& AValue) = 0;
    virtual void GetDefaults(float& AFrequency, int& APriority) const = 0;
    virtual void SetDefaults(float AFrequency, int APriority) = 0;
    virtual void Play(const Fw::TIntf<ITavolinFMODChannelGroup>& AChannelGroup, bool APaused) = 0;
    virtual Fw::TIntf<ITavolinFMODChannel> PlayWithChannel(const Fw::TIntf<ITavolinFMODChannelGroup>& AChannelGroup,
                                                           bool APaused) = 0;
};

}  // namespace Tavolin::Audio::FMOD

#pragma once
// The system interface and its records.

#include <string>

#include "lib/audio/Tavolin.Audio.FMOD.Intf.Sound.h"
#include "platform/audio/fmod.h"

namespace Fw {
class TMemoryStream;
}  // namespace Fw

namespace Tavolin::Audio::FMOD {

struct TTavolinFMOD3DListenerAttr {
    Fw::TPoint3D Pos{}, Vel{}, _Forward{}, Up{};

    static TTavolinFMOD3DListenerAttr Create() { return {}; }
    static TTavolinFMOD3DListenerAttr Create(const Fw::TPoint3D& APos, const Fw::TPoint3D& AVelocity,
                                             const Fw::TPoint3D& AForward, const Fw::TPoint3D& AUp) {
        return {APos, AVelocity, AForward, AUp};
    }
    static TTavolinFMOD3DListenerAttr Create(const Fw::TPoint3D& APos, const Fw::TPoint3D& AVelocity) {
        return {APos, AVelocity, {0, 0, -1}, {0, -1, 0}};
    }
    static TTavolinFMOD3DListenerAttr Create(const Fw::TPoint3D& APos) {
        return {APos, {0, 0, 0}, {0, 0, -1}, {0, -1, 0}};
    }
};

struct TTavolinFMODChannelsPlaying {
    std::int32_t Channels = 0, RealChannels = 0;
};

struct TTavolinFMODSoftwareFormat {
    std::int32_t SampleRate = 0, SpeakerMode = 0, NumRawSpeakers = 0;
};

struct TTavolinFMODDSPBufferSize {
    std::uint32_t BufferLength = 0;
    std::int32_t NumBuffers = 0;
};

class ITavolinFMODSystem : public virtual ITavolinFMODInterface {
public:
    virtual std::uint32_t GetVersion() const = 0;
    virtual Fw::TIntf<ITavolinFMODChannelGroup> GetMasterChannelGroup() const = 0;
    virtual TTavolinFMODChannelsPlaying GetChannelsPlaying() const = 0;
    virtual int GetNumDrivers() const = 0;
    virtual std::uint32_t GetOutput() const = 0;
    virtual void SetOutput(std::uint32_t AValue) = 0;
    virtual TTavolinFMODSoftwareFormat GetSoftwareFormat() const = 0;
    virtual TTavolinFMODDSPBufferSize GetDSPBufferSize() const = 0;
    virtual void* GetUserData() const = 0;
    virtual void SetUserData(void* AValue) = 0;
    virtual void Update() = 0;
    virtual TTavolinFMOD3DListenerAttr Get3DListenerAttributes(int AListener) const = 0;
    virtual void Set3DListenerAttributes(int AListener, const TTavolinFMOD3DListenerAttr& AValue) = 0;
    virtual void MixerSuspend() = 0;
    virtual void MixerResume() = 0;
    virtual Fw::TIntf<ITavolinFMODSound> CreateSoundFromFile(const std::string& AFileName, std::uint32_t AMode,
                                                            FMOD_CREATESOUNDEXINFO* AExInfo) = 0;
    // The whole block of a memory stream, as a sound of AMode (callers name
    // FMOD_OPENMEMORY).
    virtual Fw::TIntf<ITavolinFMODSound> CreateSoundFromStream(Fw::TMemoryStream& AStream, std::uint32_t AMode,
                                                              FMOD_CREATESOUNDEXINFO* AExInfo) = 0;
    virtual Fw::TIntf<ITavolinFMODChannelGroup> CreateChannelGroup(const std::string& AName) = 0;
    virtual Fw::TIntf<ITavolinFMODDSP> CreateDSPByType(int AType) = 0;
    virtual void PlaySound(const Fw::TIntf<ITavolinFMODSound>& ASound,
                           const Fw::TIntf<ITavolinFMODChannelGroup>& AChannelGroup, bool APaused) = 0;
    virtual Fw::TIntf<ITavolinFMODChannel> PlaySoundWithChannel(
        const Fw::TIntf<ITavolinFMODSound>& ASound, const Fw::TIntf<ITavolinFMODChannelGroup>& AChannelGroup,
        bool APaused) = 0;
    virtual Fw::TIntf<ITavolinFMODChannel> GetChannel(int AChannelId) const = 0;
    virtual void LockDSP() = 0;
    virtual void UnlockDSP() = 0;
};

}  // namespace Tavolin::Audio::FMOD

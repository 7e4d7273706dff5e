#pragma once
// Wrappers of channels, channel groups and sounds.

#include <string>

#include "lib/audio/Tavolin.Audio.FMOD.Intf.Sound.h"
#include "platform/audio/fmod.h"

namespace Fw {
class TStream;
class TMemoryStream;
}  // namespace Fw

namespace Tavolin::Audio::FMOD {

// A channel: made around a handle the library returned; releases nothing.
// Its play, pause and position queries read a finished (30) or reused (3)
// channel as stopped.
class TTavolinFMODChannel : public TTavolinFMODObject, public ITavolinFMODChannel {
public:
    explicit TTavolinFMODChannel(void* AHandle) : TTavolinFMODObject(AHandle) {}
    void* GetSystemObject() const override;

    bool GetPaused() const override;
    void SetPaused(bool AValue) override;
    float GetVolume() const override;
    void SetVolume(float AValue) override;
    float GetPitch() const override;
    void SetPitch(float AValue) override;
    bool GetMute() const override;
    void SetMute(bool AValue) override;
    std::uint32_t GetMode() const override;
    void SetMode(std::uint32_t AValue) override;
    bool IsPlaying() const override;
    void SetPan(float APan) override;
    void Stop() override;
    void GetDSPClock(std::uint64_t& ADSPClock, std::uint64_t& AParentClock) const override;
    void AddFadePoint(std::uint64_t ADSPClock, float AVolume) override;
    void RemoveFadePoints(std::uint64_t ADSPClockStart, std::uint64_t ADSPClockEnd) override;
    TTavolinFMODFadePoints GetFadePoints(std::uint32_t AMaxPoints) const override;
    void* GetUserData() const override;
    void SetUserData(void* AValue) override;

    float GetFrequency() const override;
    void SetFrequency(float AValue) override;
    int GetPriority() const override;
    void SetPriority(int AValue) override;
    std::uint32_t GetPosition(std::uint32_t ATimeUnit) const override;
    void SetPosition(std::uint32_t APosition, std::uint32_t ATimeUnit) override;
    int GetLoopCount() const override;
    void SetLoopCount(int AValue) override;
    Fw::TIntf<ITavolinFMODChannelGroup> GetChannelGroup() const override;
    void SetChannelGroup(const Fw::TIntf<ITavolinFMODChannelGroup>& AValue) override;
    bool IsVirtual() const override;
    Fw::TIntf<ITavolinFMODSound> GetCurrentSound() const override;
    int GetIndex() const override;
    void AddDSP(int AIndex, const Fw::TIntf<ITavolinFMODDSP>& ADSP) override;
    void RemoveDSP(const Fw::TIntf<ITavolinFMODDSP>& ADSP) override;
    int GetNumDSPs() const override;
    Fw::TIntf<ITavolinFMODDSP> GetDSP(int AIndex) const override;
    bool GetVolumeRamp() const override;
    void SetVolumeRamp(bool AValue) override;
    float GetLowPassGain() const override;
    void SetLowPassGain(float AValue) override;
    TTavolinFMODDelay GetDelay() const override;
    void SetDelay(const TTavolinFMODDelay& AValue) override;
    TTavolinFMOD3DAttributes Get3DAttributes() const override;
    void Set3DAttributes(const TTavolinFMOD3DAttributes& AValue) override;

private:
    FMOD_CHANNEL* H() const { return static_cast<FMOD_CHANNEL*>(FHandle); }
};

// A channel group. Creating one owns it and releases it at the end; one made
// around a handle a query returned (the master group, a parent) does not.
class TTavolinFMODChannelGroup : public TTavolinFMODObject, public ITavolinFMODChannelGroup {
public:
    explicit TTavolinFMODChannelGroup(void* AHandle) : TTavolinFMODObject(AHandle) {}
    // Creates a named group of the system (a system handle).
    static Fw::TIntf<ITavolinFMODChannelGroup> Create(void* ASystem, const std::string& AName);
    void* GetSystemObject() const override;

    bool GetPaused() const override;
    void SetPaused(bool AValue) override;
    float GetVolume() const override;
    void SetVolume(float AValue) override;
    float GetPitch() const override;
    void SetPitch(float AValue) override;
    bool GetMute() const override;
    void SetMute(bool AValue) override;
    std::uint32_t GetMode() const override;
    void SetMode(std::uint32_t AValue) override;
    bool IsPlaying() const override;
    void SetPan(float APan) override;
    void Stop() override;
    void GetDSPClock(std::uint64_t& ADSPClock, std::uint64_t& AParentClock) const override;
    void AddFadePoint(std::uint64_t ADSPClock, float AVolume) override;
    void RemoveFadePoints(std::uint64_t ADSPClockStart, std::uint64_t ADSPClockEnd) override;
    TTavolinFMODFadePoints GetFadePoints(std::uint32_t AMaxPoints) const override;
    void* GetUserData() const override;
    void SetUserData(void* AValue) override;

    std::string GetName() const override;
    Fw::TIntf<ITavolinFMODChannelGroup> GetParentGroup() const override;
    void AddGroup(const Fw::TIntf<ITavolinFMODChannelGroup>& AGroup, bool APropagateDSPClock) override;
    int GetNumGroups() const override;
    Fw::TIntf<ITavolinFMODChannelGroup> GetGroup(int AIndex) const override;
    int GetNumChannels() const override;
    Fw::TIntf<ITavolinFMODChannel> GetChannel(int AIndex) const override;

protected:
    ~TTavolinFMODChannelGroup() override;

private:
    TTavolinFMODChannelGroup(void* AHandle, bool AOwns) : TTavolinFMODObject(AHandle, AOwns) {}
    FMOD_CHANNELGROUP* H() const { return static_cast<FMOD_CHANNELGROUP*>(FHandle); }
};

// A sound. Made from a file it owns and releases its library sound.
class TTavolinFMODSound : public TTavolinFMODObject, public ITavolinFMODSound {
public:
    explicit TTavolinFMODSound(void* AHandle) : TTavolinFMODObject(AHandle) {}
    static Fw::TIntf<ITavolinFMODSound> CreateFromFile(void* ASystem, const std::string& AFileName,
                                                      std::uint32_t AMode, FMOD_CREATESOUNDEXINFO* AExInfo);
    // A sound from a block of file data in memory; the library copies it.
    static Fw::TIntf<ITavolinFMODSound> CreateFromMemory(void* ASystem, const void* AData, std::uint64_t ALength,
                                                        std::uint32_t AMode);
    // A sound from ALength bytes at AData, with AMode as given (callers name
    // FMOD_OPENMEMORY). A null AExInfo sends a zeroed record of 232 bytes
    // holding its size and the length.
    static Fw::TIntf<ITavolinFMODSound> CreateFromStream(void* ASystem, const void* AData, std::uint32_t ALength,
                                                        std::uint32_t AMode, FMOD_CREATESOUNDEXINFO* AExInfo);
    // The whole block of a memory stream.
    static Fw::TIntf<ITavolinFMODSound> CreateFromStream(void* ASystem, Fw::TMemoryStream& AStream,
                                                        std::uint32_t AMode, FMOD_CREATESOUNDEXINFO* AExInfo);
    // Size() bytes read from the stream's position (a stream holding fewer
    // raises the stream's read error before the library is called).
    static Fw::TIntf<ITavolinFMODSound> CreateFromStream(void* ASystem, Fw::TStream& AStream, std::uint32_t AMode,
                                                        FMOD_CREATESOUNDEXINFO* AExInfo);
    void* GetSystemObject() const override;

    std::uint32_t GetLength(std::uint32_t ATimeUnit) const override;
    std::uint32_t GetMode() const override;
    void SetMode(std::uint32_t AValue) override;
    int GetLoopCount() const override;
    void SetLoopCount(int AValue) override;
    TTavolinFMOD3DMinMaxDistance Get3DMinMaxDistance() const override;
    void Set3DMinMaxDistance(const TTavolinFMOD3DMinMaxDistance& AValue) override;
    TTavolinFMOD3DConeSettings Get3DConeSettings() const override;
    void Set3DConeSettings(const TTavolinFMOD3DConeSettings& AValue) override;
    void GetDefaults(float& AFrequency, int& APriority) const override;
    void SetDefaults(float AFrequency, int APriority) override;
    void Play(const Fw::TIntf<ITavolinFMODChannelGroup>& AChannelGroup, bool APaused) override;
    Fw::TIntf<ITavolinFMODChannel> PlayWithChannel(const Fw::TIntf<ITavolinFMODChannelGroup>& AChannelGroup,
                                                   bool APaused) override;

protected:
    ~TTavolinFMODSound() override;

private:
    TTavolinFMODSound(void* AHandle, bool AOwns) : TTavolinFMODObject(AHandle, AOwns) {}
    FMOD_SOUND* H() const { return static_cast<FMOD_SOUND*>(FHandle); }
};

}  // namespace Tavolin::Audio::FMOD

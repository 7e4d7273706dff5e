#pragma once
// The system wrapper: creates, checks, initialises and at the end closes and
// releases one library system.

#include "lib/audio/Tavolin.Audio.FMOD.Channel.h"
#include "lib/audio/Tavolin.Audio.FMOD.Intf.System.h"

namespace Tavolin::Audio::FMOD {

constexpr std::uint32_t FMODRequiredVersion = 0x00011008;

class TTavolinFMODSystem : public TTavolinFMODObject, public ITavolinFMODSystem {
public:
    // Creates the system, checks the library's version and initialises it
    // with 32 channels and a right-handed 3D system. A failed check or Init
    // releases the system before raising.
    static Fw::TIntf<ITavolinFMODSystem> Create();

    std::uint32_t GetVersion() const override;
    Fw::TIntf<ITavolinFMODChannelGroup> GetMasterChannelGroup() const override;
    TTavolinFMODChannelsPlaying GetChannelsPlaying() const override;
    int GetNumDrivers() const override;
    std::uint32_t GetOutput() const override;
    void SetOutput(std::uint32_t AValue) override;
    TTavolinFMODSoftwareFormat GetSoftwareFormat() const override;
    TTavolinFMODDSPBufferSize GetDSPBufferSize() const override;
    void* GetUserData() const override;
    void SetUserData(void* AValue) override;
    void Update() override;
    TTavolinFMOD3DListenerAttr Get3DListenerAttributes(int AListener) const override;
    void Set3DListenerAttributes(int AListener, const TTavolinFMOD3DListenerAttr& AValue) override;
    void MixerSuspend() override;
    void MixerResume() override;
    Fw::TIntf<ITavolinFMODSound> CreateSoundFromFile(const std::string& AFileName, std::uint32_t AMode,
                                                    FMOD_CREATESOUNDEXINFO* AExInfo) override;
    Fw::TIntf<ITavolinFMODSound> CreateSoundFromStream(Fw::TMemoryStream& AStream, std::uint32_t AMode,
                                                      FMOD_CREATESOUNDEXINFO* AExInfo) override;
    Fw::TIntf<ITavolinFMODChannelGroup> CreateChannelGroup(const std::string& AName) override;
    Fw::TIntf<ITavolinFMODDSP> CreateDSPByType(int AType) override;
    void PlaySound(const Fw::TIntf<ITavolinFMODSound>& ASound, const Fw::TIntf<ITavolinFMODChannelGroup>& AChannelGroup,
                   bool APaused) override;
    Fw::TIntf<ITavolinFMODChannel> PlaySoundWithChannel(const Fw::TIntf<ITavolinFMODSound>& ASound,
                                                       const Fw::TIntf<ITavolinFMODChannelGroup>& AChannelGroup,
                                                       bool APaused) override;
    Fw::TIntf<ITavolinFMODChannel> GetChannel(int AChannelId) const override;
    void LockDSP() override;
    void UnlockDSP() override;

protected:
    ~TTavolinFMODSystem() override;

private:
    explicit TTavolinFMODSystem(void* AHandle) : TTavolinFMODObject(AHandle, true) {}
    FMOD_SYSTEM* H() const { return static_cast<FMOD_SYSTEM*>(FHandle); }
};

}  // namespace Tavolin::Audio::FMOD

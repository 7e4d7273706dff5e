#pragma once
// The sound-group wrapper. One created by name owns its group and releases it
// at the end; one around a handle a query returned (the master group) does not.

#include <string>

#include "lib/audio/Tavolin.Audio.FMOD.Intf.SoundGroup.h"
#include "platform/audio/fmod.h"

namespace Tavolin::Audio::FMOD {

class TTavolinFMODSoundGroup : public TTavolinFMODObject, public ITavolinFMODSoundGroup {
public:
    explicit TTavolinFMODSoundGroup(void* AHandle) : TTavolinFMODObject(AHandle) {}
    // Creates a named group of the system (a system handle).
    static Fw::TIntf<ITavolinFMODSoundGroup> Create(void* ASystem, const std::string& AName);
    static Fw::TIntf<ITavolinFMODSoundGroup> GetMasterSoundGroup(void* ASystem);
    void* GetSystemObject() const override;

    std::string GetName() const override;
    int GetMaxAudible() const override;
    void SetMaxAudible(int AValue) override;
    int GetMaxAudibleBehavior() const override;
    void SetMaxAudibleBehavior(int AValue) override;
    float GetMuteFadeSpeed() const override;
    void SetMuteFadeSpeed(float AValue) override;
    float GetVolume() const override;
    void SetVolume(float AValue) override;
    int GetNumSounds() const override;
    int GetNumPlaying() const override;
    void* GetUserData() const override;
    void SetUserData(void* AValue) override;
    void Stop() override;
    Fw::TIntf<ITavolinFMODInterface> GetSound(int AIndex) const override;

protected:
    ~TTavolinFMODSoundGroup() override;

private:
    TTavolinFMODSoundGroup(void* AHandle, bool AOwns) : TTavolinFMODObject(AHandle, AOwns) {}
    FMOD_SOUNDGROUP* H() const { return static_cast<FMOD_SOUNDGROUP*>(FHandle); }
};

}  // namespace Tavolin::Audio::FMOD

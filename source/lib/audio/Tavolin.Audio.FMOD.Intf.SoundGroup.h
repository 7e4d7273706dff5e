/*
 * Defines control over sounds gathered in a group: a shared volume, a joint stop and a limit on
 * how many play at once.
 */
#pragma once
// The sound-group interface.

#include <string>

#include "lib/audio/Tavolin.Audio.FMOD.Intf.Sound.h"

namespace Tavolin::Audio::FMOD {

class ITavolinFMODSoundGroup : public virtual ITavolinFMODInterface {
public:
    virtual std::string GetName() const = 0;
    virtual int GetMaxAudible() const = 0;
    virtual void SetMaxAudible(int AValue) = 0;
    virtual int GetMaxAudibleBehavior() const = 0;
    // Chooses what happens to a sound above the MaxAudible limit: it fails to play, plays muted,
    // or takes the place of the quietest one. The mute fade speed matters just for the muting
    // choice.
    virtual void SetMaxAudibleBehavior(int AValue) = 0;
    virtual float GetMuteFadeSpeed() const = 0;
    virtual void SetMuteFadeSpeed(float AValue) = 0;
    virtual float GetVolume() const = 0;
    virtual void SetVolume(float AValue) = 0;
    virtual int GetNumSounds() const = 0;
    virtual int GetNumPlaying() const = 0;
    virtual void* GetUserData() const = 0;
    virtual void SetUserData(void* AValue) = 0;
    virtual void Stop() = 0;
    // A sound of the group, handed out as the base interface.
    virtual Fw::TIntf<ITavolinFMODInterface> GetSound(int AIndex) const = 0;
};

}  // namespace Tavolin::Audio::FMOD

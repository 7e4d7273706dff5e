/*
 * Defines a reverb zone in 3D space: its character comes from the library's own property record,
 * its reach from a position and two distances.
 */
#pragma once
// The 3D reverb interface and its record.

#include "lib/audio/Tavolin.Audio.FMOD.Custom.h"
#include "platform/audio/fmod.h"

namespace Tavolin::Audio::FMOD {

// Within MinDistance the reverb is at full strength; from there it fades out towards MaxDistance,
// which must not be the smaller one.
struct TTavolinFMOD3DReverbAttributes {
    Fw::TPoint3D Position{};
    float MinDistance = 0, MaxDistance = 0;
};

class ITavolinFMODReverb3D : public virtual ITavolinFMODInterface {
public:
    virtual void* GetUserData() const = 0;
    virtual void SetUserData(void* AValue) = 0;
    virtual bool GetActive() const = 0;
    virtual void SetActive(bool AValue) = 0;
    virtual FMOD_REVERB_PROPERTIES GetProperties() const = 0;
    virtual void SetProperties(const FMOD_REVERB_PROPERTIES& AValue) = 0;
    virtual TTavolinFMOD3DReverbAttributes Get3DAttributes() const = 0;
    virtual void Set3DAttributes(const TTavolinFMOD3DReverbAttributes& AValue) = 0;
};

}  // namespace Tavolin::Audio::FMOD

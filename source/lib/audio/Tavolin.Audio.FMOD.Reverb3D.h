#pragma once
// The 3D reverb wrapper: creates a reverb zone of a system, releases it at
// the end and answers no system object.

#include "lib/audio/Tavolin.Audio.FMOD.Intf.Reverb3D.h"

namespace Tavolin::Audio::FMOD {

class TTavolinFMODReverb3D : public TTavolinFMODObject, public ITavolinFMODReverb3D {
public:
    // Creates a reverb zone of the system (a system handle).
    static Fw::TIntf<ITavolinFMODReverb3D> Create(void* ASystem);

    void* GetUserData() const override;
    void SetUserData(void* AValue) override;
    bool GetActive() const override;
    void SetActive(bool AValue) override;
    FMOD_REVERB_PROPERTIES GetProperties() const override;
    void SetProperties(const FMOD_REVERB_PROPERTIES& AValue) override;
    TTavolinFMOD3DReverbAttributes Get3DAttributes() const override;
    void Set3DAttributes(const TTavolinFMOD3DReverbAttributes& AValue) override;

protected:
    ~TTavolinFMODReverb3D() override;

private:
    explicit TTavolinFMODReverb3D(void* AHandle) : TTavolinFMODObject(AHandle, true) {}
    FMOD_REVERB3D* H() const { return static_cast<FMOD_REVERB3D*>(FHandle); }
};

}  // namespace Tavolin::Audio::FMOD

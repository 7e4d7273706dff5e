/*
 * Wraps one FMOD reverb zone behind the ITavolinFMODReverb3D interface. Create makes the zone and
 * hands its handle to a wrapper that owns it until the destructor frees it. In between, the
 * getters and setters pass that handle straight to the library and put its result through
 * CheckFMODResult. No copy of the zone's state is kept, so a read asks the library afresh.
 */
#include "lib/audio/Tavolin.Audio.FMOD.Reverb3D.h"

#include "lib/audio/Tavolin.Audio.FMOD.Lib.API.h"
#include "lib/audio/Tavolin.Audio.FMOD.Lib.Errors.h"

namespace Tavolin::Audio::FMOD {

using Lib::CheckFMODResult;

Fw::TIntf<ITavolinFMODReverb3D> TTavolinFMODReverb3D::Create(void* ASystem) {
    FMOD_REVERB3D* r = nullptr;
    CheckFMODResult(FMOD_API(FMOD_System_CreateReverb3D)(static_cast<FMOD_SYSTEM*>(ASystem), &r));
    return Fw::TIntf<ITavolinFMODReverb3D>(new TTavolinFMODReverb3D(r));
}

TTavolinFMODReverb3D::~TTavolinFMODReverb3D() {
    // The private constructor marks the handle as owned, so no ownership test is needed here. The
    // bound test keeps the call from going through an entry that has been emptied. The release
    // result is dropped, because a destructor must not raise.
    if (FHandle && Lib::FMODEntryBound(Lib::TFMODEntry::FMOD_Reverb3D_Release)) FMOD_API(FMOD_Reverb3D_Release)(H());
}

void* TTavolinFMODReverb3D::GetUserData() const {
    void* v = nullptr;
    CheckFMODResult(FMOD_API(FMOD_Reverb3D_GetUserData)(H(), &v));
    return v;
}
void TTavolinFMODReverb3D::SetUserData(void* AValue) {
    CheckFMODResult(FMOD_API(FMOD_Reverb3D_SetUserData)(H(), AValue));
}
bool TTavolinFMODReverb3D::GetActive() const {
    FMOD_BOOL v = 0;
    CheckFMODResult(FMOD_API(FMOD_Reverb3D_GetActive)(H(), &v));
    return v != 0;
}
void TTavolinFMODReverb3D::SetActive(bool AValue) { CheckFMODResult(FMOD_API(FMOD_Reverb3D_SetActive)(H(), AValue)); }
FMOD_REVERB_PROPERTIES TTavolinFMODReverb3D::GetProperties() const {
    FMOD_REVERB_PROPERTIES v{};
    CheckFMODResult(FMOD_API(FMOD_Reverb3D_GetProperties)(H(), &v));
    return v;
}
void TTavolinFMODReverb3D::SetProperties(const FMOD_REVERB_PROPERTIES& AValue) {
    CheckFMODResult(FMOD_API(FMOD_Reverb3D_SetProperties)(H(), &AValue));
}
TTavolinFMOD3DReverbAttributes TTavolinFMODReverb3D::Get3DAttributes() const {
    TTavolinFMOD3DReverbAttributes v;
    FMOD_VECTOR p{};
    CheckFMODResult(FMOD_API(FMOD_Reverb3D_Get3DAttributes)(H(), &p, &v.MinDistance, &v.MaxDistance));
    v.Position = {p.x, p.y, p.z};
    return v;
}
void TTavolinFMODReverb3D::Set3DAttributes(const TTavolinFMOD3DReverbAttributes& AValue) {
    const FMOD_VECTOR p{AValue.Position.X, AValue.Position.Y, AValue.Position.Z};
    CheckFMODResult(FMOD_API(FMOD_Reverb3D_Set3DAttributes)(H(), &p, AValue.MinDistance, AValue.MaxDistance));
}

}  // namespace Tavolin::Audio::FMOD

/*
 * Wraps an FMOD sound group, which limits and controls a set of sounds together. A wrapper comes
 * into being either through Create, which owns the new group, or around a handle that a query
 * returned, which it merely borrows; the destructor tells the two apart by FOwnsHandle. The
 * remaining methods are checked calls on the handle, and the plain read-write properties are
 * generated by one macro.
 */
#include "lib/audio/Tavolin.Audio.FMOD.SoundGroup.h"

#include "lib/audio/Tavolin.Audio.FMOD.Channel.h"
#include "lib/audio/Tavolin.Audio.FMOD.Lib.API.h"
#include "lib/audio/Tavolin.Audio.FMOD.Lib.Errors.h"

namespace Tavolin::Audio::FMOD {

using Lib::CheckFMODResult;

Fw::TIntf<ITavolinFMODSoundGroup> TTavolinFMODSoundGroup::Create(void* ASystem, const std::string& AName) {
    FMOD_SOUNDGROUP* g = nullptr;
    CheckFMODResult(FMOD_API(FMOD_System_CreateSoundGroup)(static_cast<FMOD_SYSTEM*>(ASystem), AName.c_str(), &g));
    // The true flag makes this wrapper release the group at its end; it is built only after the
    // check, so a failed creation leaves nothing to free.
    return Fw::TIntf<ITavolinFMODSoundGroup>(new TTavolinFMODSoundGroup(g, true));
}

Fw::TIntf<ITavolinFMODSoundGroup> TTavolinFMODSoundGroup::GetMasterSoundGroup(void* ASystem) {
    FMOD_SOUNDGROUP* g = nullptr;
    CheckFMODResult(FMOD_API(FMOD_System_GetMasterSoundGroup)(static_cast<FMOD_SYSTEM*>(ASystem), &g));
    return Fw::TIntf<ITavolinFMODSoundGroup>(new TTavolinFMODSoundGroup(g));
}

TTavolinFMODSoundGroup::~TTavolinFMODSoundGroup() {
    // The master group belongs to the system, so a borrowed handle must be left alone here.
    if (FHandle && FOwnsHandle && Lib::FMODEntryBound(Lib::TFMODEntry::FMOD_SoundGroup_Release))
        FMOD_API(FMOD_SoundGroup_Release)(H());
}

void* TTavolinFMODSoundGroup::GetSystemObject() const {
    FMOD_SYSTEM* s = nullptr;
    CheckFMODResult(FMOD_API(FMOD_SoundGroup_GetSystemObject)(H(), &s));
    return s;
}

std::string TTavolinFMODSoundGroup::GetName() const {
    char buffer[512] = {};
    CheckFMODResult(FMOD_API(FMOD_SoundGroup_GetName)(H(), buffer, sizeof buffer));
    return TrimmedName(buffer, sizeof buffer);
}

// Makes a getter and setter pair whose names also form the library entry names: Volume gives
// GetVolume and SetVolume, calling FMOD_SoundGroup_GetVolume and FMOD_SoundGroup_SetVolume. A new
// property therefore has to carry the library's exact spelling.
#define SOUNDGROUP_PROPERTY(Type, LibType, Name)                                   \
    Type TTavolinFMODSoundGroup::Get##Name() const {                               \
        LibType v{};                                                               \
        CheckFMODResult(FMOD_API(FMOD_SoundGroup_Get##Name)(H(), &v));             \
        return static_cast<Type>(v);                                               \
    }                                                                              \
    void TTavolinFMODSoundGroup::Set##Name(Type AValue) {                          \
        CheckFMODResult(FMOD_API(FMOD_SoundGroup_Set##Name)(H(), static_cast<LibType>(AValue))); \
    }

SOUNDGROUP_PROPERTY(int, int, MaxAudible)
SOUNDGROUP_PROPERTY(int, int, MaxAudibleBehavior)
SOUNDGROUP_PROPERTY(float, float, MuteFadeSpeed)
SOUNDGROUP_PROPERTY(float, float, Volume)
SOUNDGROUP_PROPERTY(void*, void*, UserData)

#undef SOUNDGROUP_PROPERTY

int TTavolinFMODSoundGroup::GetNumSounds() const {
    int v = 0;
    CheckFMODResult(FMOD_API(FMOD_SoundGroup_GetNumSounds)(H(), &v));
    return v;
}

int TTavolinFMODSoundGroup::GetNumPlaying() const {
    int v = 0;
    CheckFMODResult(FMOD_API(FMOD_SoundGroup_GetNumPlaying)(H(), &v));
    return v;
}

void TTavolinFMODSoundGroup::Stop() { CheckFMODResult(FMOD_API(FMOD_SoundGroup_Stop)(H())); }

// AIndex runs from 0 to GetNumSounds() - 1. The object is a sound wrapper, though it is answered
// as the general interface.
Fw::TIntf<ITavolinFMODInterface> TTavolinFMODSoundGroup::GetSound(int AIndex) const {
    FMOD_SOUND* s = nullptr;
    CheckFMODResult(FMOD_API(FMOD_SoundGroup_GetSound)(H(), AIndex, &s));
    return Fw::TIntf<ITavolinFMODInterface>(new TTavolinFMODSound(s));
}

}  // namespace Tavolin::Audio::FMOD

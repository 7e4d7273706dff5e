/*
 * Implements the queries and edits of an FMOD sound: its format, tags, sync points, loop points,
 * sample data, music channels and sub-sounds. The methods hand the wrapped handle to the library,
 * check the result and convert between library types and the wrapper's own. Nothing is cached, so
 * the library stays the one holder of state. Related sounds and groups come back as new wrapper
 * objects, so two queries for the same sound give two different objects around one handle.
 */
#include "lib/audio/Tavolin.Audio.FMOD.Sound.h"

#include <cstring>

#include "framework/rtl/Exceptions.h"
#include "lib/audio/Tavolin.Audio.FMOD.Lib.API.h"
#include "lib/audio/Tavolin.Audio.FMOD.Lib.Errors.h"

namespace Tavolin::Audio::FMOD {

using Lib::CheckFMODResult;

Fw::TIntf<ITavolinFMODSound> TTavolinFMODSound::GetParent() const {
    FMOD_SOUND* s = nullptr;
    CheckFMODResult(FMOD_API(FMOD_Sound_GetSubSoundParent)(H(), &s));
    return Fw::TIntf<ITavolinFMODSound>(new TTavolinFMODSound(s));
}

std::string TTavolinFMODSound::GetName() const {
    char buffer[512] = {};
    CheckFMODResult(FMOD_API(FMOD_Sound_GetName)(H(), buffer, sizeof buffer));
    return TrimmedName(buffer, sizeof buffer);
}

TTavolinFMODSoundFormat TTavolinFMODSound::GetFormat() const {
    TTavolinFMODSoundFormat v;
    CheckFMODResult(FMOD_API(FMOD_Sound_GetFormat)(H(), &v._Type, &v.Format, &v.Channels, &v.Bits));
    return v;
}

int TTavolinFMODSound::GetNumSubSounds() const {
    int v = 0;
    CheckFMODResult(FMOD_API(FMOD_Sound_GetNumSubSounds)(H(), &v));
    return v;
}

TTavolinFMODSoundNumTags TTavolinFMODSound::GetNumTags() const {
    TTavolinFMODSoundNumTags v;
    CheckFMODResult(FMOD_API(FMOD_Sound_GetNumTags)(H(), &v.NumTags, &v.NumTagsUpdated));
    return v;
}

TTavolinFMODOpenState TTavolinFMODSound::GetOpenState() const {
    TTavolinFMODOpenState v;
    CheckFMODResult(FMOD_API(FMOD_Sound_GetOpenState)(H(), &v.OpenState, &v.PercentBuffered, &v.Starving, &v.DiskBusy));
    return v;
}

int TTavolinFMODSound::GetNumSyncPoints() const {
    int v = 0;
    CheckFMODResult(FMOD_API(FMOD_Sound_GetNumSyncPoints)(H(), &v));
    return v;
}

int TTavolinFMODSound::GetMusicNumChannels() const {
    int v = 0;
    CheckFMODResult(FMOD_API(FMOD_Sound_GetMusicNumChannels)(H(), &v));
    return v;
}

void TTavolinFMODSound::SetMusicSpeed(float AValue) { CheckFMODResult(FMOD_API(FMOD_Sound_SetMusicSpeed)(H(), AValue)); }
float TTavolinFMODSound::GetMusicSpeed() const {
    float v = 0;
    CheckFMODResult(FMOD_API(FMOD_Sound_GetMusicSpeed)(H(), &v));
    return v;
}

void TTavolinFMODSound::SetUserData(void* AValue) { CheckFMODResult(FMOD_API(FMOD_Sound_SetUserData)(H(), AValue)); }
void* TTavolinFMODSound::GetUserData() const {
    void* v = nullptr;
    CheckFMODResult(FMOD_API(FMOD_Sound_GetUserData)(H(), &v));
    return v;
}

TTavolinFMOD3DCustomRolloff TTavolinFMODSound::Get3DCustomRolloff() const {
    TTavolinFMOD3DCustomRolloff r;
    FMOD_VECTOR* points = nullptr;
    int n = 0;
    CheckFMODResult(FMOD_API(FMOD_Sound_Get3DCustomRolloff)(H(), &points, &n));
    // The array belongs to the library, so its points are copied out. NumPoints is then taken from
    // what was copied rather than from n, which keeps count and array in step even when the
    // pointer is null: the result is then 0 points.
    if (points)
        for (int i = 0; i < n; ++i) r.Points.push_back({points[i].x, points[i].y, points[i].z});
    r.NumPoints = int(r.Points.size());
    return r;
}

void TTavolinFMODSound::Set3DCustomRolloff(const TTavolinFMOD3DCustomRolloff& AValue) {
    // A count of zero or less removes the curve by passing null and 0; the Points array is not
    // looked at in that case.
    if (AValue.NumPoints <= 0) {
        CheckFMODResult(FMOD_API(FMOD_Sound_Set3DCustomRolloff)(H(), nullptr, 0));
        return;
    }
    // NumPoints decides how many points are used, not the array length: 2 with an array of 5 takes
    // the first two, while 5 with an array of 2 raises here, before the loop could read past the
    // end.
    if (AValue.NumPoints > int(AValue.Points.size()))
        throw Fw::Exception::CreateFmt("FMOD: %d roll-off points given, %d in the array", AValue.NumPoints,
                                       int(AValue.Points.size()));
    std::vector<FMOD_VECTOR> points;
    for (int i = 0; i < AValue.NumPoints; ++i)
        points.push_back({AValue.Points[size_t(i)].X, AValue.Points[size_t(i)].Y, AValue.Points[size_t(i)].Z});
    CheckFMODResult(FMOD_API(FMOD_Sound_Set3DCustomRolloff)(H(), points.data(), AValue.NumPoints));
}

Fw::TIntf<ITavolinFMODSound> TTavolinFMODSound::GetSubSound(int AIndex) const {
    FMOD_SOUND* s = nullptr;
    CheckFMODResult(FMOD_API(FMOD_Sound_GetSubSound)(H(), AIndex, &s));
    return Fw::TIntf<ITavolinFMODSound>(new TTavolinFMODSound(s));
}

// The locked range may wrap round the end of the sample buffer, which is why there are two
// pointers and two lengths. Locking 600 bytes at offset 800 of a 1000-byte buffer gives 200 bytes
// at the first pointer and 400 at the second. The lengths are written only after success, and all
// four values must go back to Unlock unchanged.
void TTavolinFMODSound::Lock(std::uint32_t AOffset, std::uint32_t ALength, void** APtr1, void** APtr2,
                             std::uint32_t& ALen1, std::uint32_t& ALen2) {
    unsigned l1 = 0, l2 = 0;
    CheckFMODResult(FMOD_API(FMOD_Sound_Lock)(H(), AOffset, ALength, APtr1, APtr2, &l1, &l2));
    ALen1 = l1;
    ALen2 = l2;
}

void TTavolinFMODSound::Unlock(void* APtr1, void* APtr2, std::uint32_t ALen1, std::uint32_t ALen2) {
    CheckFMODResult(FMOD_API(FMOD_Sound_Unlock)(H(), APtr1, APtr2, ALen1, ALen2));
}

void TTavolinFMODSound::GetTag(const std::string& AName, int AIndex, FMOD_TAG* ATag) const {
    // A null name makes the library count AIndex over all tags; a given name makes it count only
    // among tags of that name. An empty string stands for the first case.
    CheckFMODResult(FMOD_API(FMOD_Sound_GetTag)(H(), AName.empty() ? nullptr : AName.c_str(), AIndex, ATag));
}

// Walks the tags by overall index, using the empty name in GetTag. The copies are shallow: the
// name and data pointers inside an FMOD_TAG still point into the library's memory, so they must
// not be used once the sound is released.
std::unique_ptr<std::vector<FMOD_TAG>> TTavolinFMODSound::GetAllTagsAsList() const {
    auto list = std::make_unique<std::vector<FMOD_TAG>>();
    const int n = GetNumTags().NumTags;
    for (int i = 0; i < n; ++i) {
        FMOD_TAG tag{};
        GetTag(std::string(), i, &tag);
        list->push_back(tag);
    }
    return list;
}

// Reads on from the position SeekData sets. The units differ: this length and result are bytes,
// while SeekData takes PCM samples, so in 16-bit stereo 1000 samples are 4000 bytes.
std::uint32_t TTavolinFMODSound::ReadData(void* ABuffer, std::uint32_t ALength) {
    unsigned read = 0;
    CheckFMODResult(FMOD_API(FMOD_Sound_ReadData)(H(), ABuffer, ALength, &read));
    return read;
}

void TTavolinFMODSound::SeekData(std::uint32_t APCM) { CheckFMODResult(FMOD_API(FMOD_Sound_SeekData)(H(), APCM)); }

void TTavolinFMODSound::SetSoundGroup(const Fw::TIntf<ITavolinFMODSoundGroup>& ASoundGroup) {
    if (!ASoundGroup) throw Fw::EArgumentNilException("ASoundGroup");
    CheckFMODResult(
        FMOD_API(FMOD_Sound_SetSoundGroup)(H(), static_cast<FMOD_SOUNDGROUP*>(ASoundGroup->InternalHandle())));
}

Fw::TIntf<ITavolinFMODSoundGroup> TTavolinFMODSound::GetSoundGroup() const {
    FMOD_SOUNDGROUP* g = nullptr;
    CheckFMODResult(FMOD_API(FMOD_Sound_GetSoundGroup)(H(), &g));
    return Fw::TIntf<ITavolinFMODSoundGroup>(new TTavolinFMODSoundGroup(g));
}

FMOD_SYNCPOINT* TTavolinFMODSound::GetSyncPoint(int AIndex) const {
    FMOD_SYNCPOINT* p = nullptr;
    CheckFMODResult(FMOD_API(FMOD_Sound_GetSyncPoint)(H(), AIndex, &p));
    return p;
}

TTavolinFMODSyncPointInfo TTavolinFMODSound::GetSyncPointInfo(FMOD_SYNCPOINT* APoint, std::string& AName,
                                                              std::uint32_t AOffsetType) const {
    TTavolinFMODSyncPointInfo info;
    info.Point = APoint;
    info.OffsetType = AOffsetType;
    char name[512] = {};
    unsigned offset = 0;
    CheckFMODResult(FMOD_API(FMOD_Sound_GetSyncPointInfo)(H(), APoint, name, sizeof name, &offset, AOffsetType));
    info.Offset = offset;
    AName = TrimmedName(name, sizeof name);
    return info;
}

FMOD_SYNCPOINT* TTavolinFMODSound::AddSyncPoint(std::uint32_t AOffset, std::uint32_t AOffsetType,
                                                const std::string& AName) {
    FMOD_SYNCPOINT* p = nullptr;
    CheckFMODResult(FMOD_API(FMOD_Sound_AddSyncPoint)(H(), AOffset, AOffsetType, AName.c_str(), &p));
    return p;
}

void TTavolinFMODSound::DeleteSyncPoint(FMOD_SYNCPOINT* APoint) {
    CheckFMODResult(FMOD_API(FMOD_Sound_DeleteSyncPoint)(H(), APoint));
}

// The units come from the two type arguments; the LoopStartType and LoopEndType fields of AValue
// are not read. Values obtained from GetLoopPoints in milliseconds must therefore be set with the
// millisecond type again, or the same numbers would mean other positions.
void TTavolinFMODSound::SetLoopPoints(std::uint32_t ALoopStartType, std::uint32_t ALoopEndType,
                                      const TTavolinFMODLoopPoints& AValue) {
    CheckFMODResult(
        FMOD_API(FMOD_Sound_SetLoopPoints)(H(), AValue.LoopStart, ALoopStartType, AValue.LoopEnd, ALoopEndType));
}

TTavolinFMODLoopPoints TTavolinFMODSound::GetLoopPoints(std::uint32_t ALoopStartType, std::uint32_t ALoopEndType) const {
    TTavolinFMODLoopPoints v;
    CheckFMODResult(FMOD_API(FMOD_Sound_GetLoopPoints)(H(), &v.LoopStart, ALoopStartType, &v.LoopEnd, ALoopEndType));
    v.LoopStartType = ALoopStartType;
    v.LoopEndType = ALoopEndType;
    return v;
}

void TTavolinFMODSound::SetMusicChannelVolume(int AChannel, float AVolume) {
    CheckFMODResult(FMOD_API(FMOD_Sound_SetMusicChannelVolume)(H(), AChannel, AVolume));
}

float TTavolinFMODSound::GetMusicChannelVolume(int AChannel) const {
    float v = 0;
    CheckFMODResult(FMOD_API(FMOD_Sound_GetMusicChannelVolume)(H(), AChannel, &v));
    return v;
}

}  // namespace Tavolin::Audio::FMOD

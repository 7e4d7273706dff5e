/*
 * Defines loaded audio: its format and tags, its playback defaults and access to its sample data.
 * Playing a sound starts a channel, which PlayWithChannel hands back and Play does not; settings
 * such as mode and loop count are what new channels start from. Sync points are library handles,
 * obtained by index or from AddSyncPoint and passed back to the sound that gave them. Raw data is
 * reached through a Lock and Unlock pair, or read in sequence by ReadData and SeekData.
 */
#pragma once
// The sound interface.

#include <memory>
#include <string>
#include <vector>

#include "lib/audio/Tavolin.Audio.FMOD.Intf.Channel.h"

namespace Tavolin::Audio::FMOD {

// Its header includes this one, so a declaration stands in for it here.
class ITavolinFMODSoundGroup;

struct TTavolinFMODSoundDefaults {
    float Frequency = 0;
    std::int32_t Priority = 0;
};

struct TTavolinFMODSoundFormat {
    std::int32_t _Type = 0, Format = 0, Channels = 0, Bits = 0;
};

// NumTagsUpdated counts tags that are new or changed since they were last read, as when a net
// stream sends a new title.
struct TTavolinFMODSoundNumTags {
    std::int32_t NumTags = 0, NumTagsUpdated = 0;
};

// Describes a load or stream in progress. Starving and DiskBusy are integer flags, with 0 for no.
struct TTavolinFMODOpenState {
    std::int32_t OpenState = 0;
    std::uint32_t PercentBuffered = 0;
    std::int32_t Starving = 0, DiskBusy = 0;
};

struct TTavolinFMODSyncPointInfo {
    FMOD_SYNCPOINT* Point = nullptr;
    std::uint32_t Offset = 0, OffsetType = 0;
};

class ITavolinFMODSound : public virtual ITavolinFMODInterface {
public:
    // 0 for a sound whose handle is stale.
    virtual std::uint32_t GetLength(std::uint32_t ATimeUnit) const = 0;
    virtual std::uint32_t GetMode() const = 0;
    virtual void SetMode(std::uint32_t AValue) = 0;
    virtual int GetLoopCount() const = 0;
    virtual void SetLoopCount(int AValue) = 0;
    virtual TTavolinFMOD3DMinMaxDistance Get3DMinMaxDistance() const = 0;
    virtual void Set3DMinMaxDistance(const TTavolinFMOD3DMinMaxDistance& AValue) = 0;
    virtual TTavolinFMOD3DConeSettings Get3DConeSettings() const = 0;
    virtual void Set3DConeSettings(const TTavolinFMOD3DConeSettings& AValue) = 0;
    virtual void GetDefaults(float& AFrequency, int& APriority) const = 0;
    virtual void SetDefaults(float AFrequency, int APriority) = 0;
    virtual void Play(const Fw::TIntf<ITavolinFMODChannelGroup>& AChannelGroup, bool APaused) = 0;
    virtual Fw::TIntf<ITavolinFMODChannel> PlayWithChannel(const Fw::TIntf<ITavolinFMODChannelGroup>& AChannelGroup,
                                                           bool APaused) = 0;

    virtual Fw::TIntf<ITavolinFMODSound> GetParent() const = 0;
    virtual std::string GetName() const = 0;
    virtual TTavolinFMODSoundFormat GetFormat() const = 0;
    virtual int GetNumSubSounds() const = 0;
    virtual TTavolinFMODSoundNumTags GetNumTags() const = 0;
    virtual TTavolinFMODOpenState GetOpenState() const = 0;
    virtual int GetNumSyncPoints() const = 0;
    virtual int GetMusicNumChannels() const = 0;
    // Applies to tracker and MIDI music; 1 is the normal speed.
    virtual void SetMusicSpeed(float AValue) = 0;
    virtual float GetMusicSpeed() const = 0;
    virtual void SetUserData(void* AValue) = 0;
    virtual void* GetUserData() const = 0;
    virtual TTavolinFMOD3DCustomRolloff Get3DCustomRolloff() const = 0;
    // NumPoints 0 or less hands the library no points; above the array raises.
    virtual void Set3DCustomRolloff(const TTavolinFMOD3DCustomRolloff& AValue) = 0;
    virtual Fw::TIntf<ITavolinFMODSound> GetSubSound(int AIndex) const = 0;
    // The range may wrap round the end of the buffer and then comes back in two parts. In a buffer
    // of 1000 bytes, offset 900 with length 300 gives ALen1 = 100 and ALen2 = 200; without a wrap
    // the second part is null with length 0.
    virtual void Lock(std::uint32_t AOffset, std::uint32_t ALength, void** APtr1, void** APtr2, std::uint32_t& ALen1,
                      std::uint32_t& ALen2) = 0;
    // Takes back the pointers and lengths that Lock handed out, and must follow each Lock so that
    // the changes reach the sound.
    virtual void Unlock(void* APtr1, void* APtr2, std::uint32_t ALen1, std::uint32_t ALen2) = 0;
    // By index among the tags of that name (an empty name: among all).
    virtual void GetTag(const std::string& AName, int AIndex, FMOD_TAG* ATag) const = 0;
    // Copies of every tag, in index order; their texts belong to the sound.
    virtual std::unique_ptr<std::vector<FMOD_TAG>> GetAllTagsAsList() const = 0;
    // ALength is in bytes, while SeekData counts PCM samples. The number of bytes read is
    // returned, which near the end of the data can be smaller than ALength.
    virtual std::uint32_t ReadData(void* ABuffer, std::uint32_t ALength) = 0;
    virtual void SeekData(std::uint32_t APCM) = 0;
    virtual void SetSoundGroup(const Fw::TIntf<ITavolinFMODSoundGroup>& ASoundGroup) = 0;
    virtual Fw::TIntf<ITavolinFMODSoundGroup> GetSoundGroup() const = 0;
    virtual FMOD_SYNCPOINT* GetSyncPoint(int AIndex) const = 0;
    // The offset of a sync point in AOffsetType units, its name into AName.
    virtual TTavolinFMODSyncPointInfo GetSyncPointInfo(FMOD_SYNCPOINT* APoint, std::string& AName,
                                                       std::uint32_t AOffsetType) const = 0;
    virtual FMOD_SYNCPOINT* AddSyncPoint(std::uint32_t AOffset, std::uint32_t AOffsetType, const std::string& AName) = 0;
    // APoint is no longer valid afterwards, nor are copies of it kept in a
    // TTavolinFMODSyncPointInfo.
    virtual void DeleteSyncPoint(FMOD_SYNCPOINT* APoint) = 0;
    virtual void SetLoopPoints(std::uint32_t ALoopStartType, std::uint32_t ALoopEndType,
                               const TTavolinFMODLoopPoints& AValue) = 0;
    virtual TTavolinFMODLoopPoints GetLoopPoints(std::uint32_t ALoopStartType, std::uint32_t ALoopEndType) const = 0;
    virtual void SetMusicChannelVolume(int AChannel, float AVolume) = 0;
    virtual float GetMusicChannelVolume(int AChannel) const = 0;
};

}  // namespace Tavolin::Audio::FMOD

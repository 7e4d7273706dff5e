/*
 * Declares the wrappers through which a program steers the sound library's channels, channel
 * groups and sounds. An object passes one untyped handle to the shared base class, and H() turns
 * it back into the library type its calls need. A sound comes from a file, memory or a stream;
 * playing it, optionally into a group, gives a channel, and queries lead from there back to the
 * sound and the group. A constructor that takes only a handle makes a borrowing wrapper, while the
 * private ones add an ownership flag, so a borrowing wrapper is of use only as long as the library
 * object behind it lives.
 */
#pragma once
// Wrappers of channels, channel groups and sounds.

#include <string>

#include "lib/audio/Tavolin.Audio.FMOD.Intf.Sound.h"
#include "platform/audio/fmod.h"

namespace Fw {
// Forward declarations are enough because the streams appear here only as reference parameters;
// code that passes one needs the full class.
class TStream;
// The CreateFromStream overloads are chosen by the static type at the call, so a memory stream
// handed on as a TStream& is read from its position instead of being taken as a whole block.
class TMemoryStream;
}  // namespace Fw

namespace Tavolin::Audio::FMOD {

// A name buffer's text without the zero fill and the blanks around it.
std::string TrimmedName(const char* ABuffer, size_t ASize);

// The controls channels and channel groups share, declared once for both.
#define TAVOLIN_FMOD_CONTROL_MEMBERS                                                                    \
    float GetAudibility() const override;                                                               \
    TTavolinFMODMixMatrix GetMixMatrix() const override;                                                \
    void SetMixMatrix(const TTavolinFMODMixMatrix& AValue) override;                                    \
    TTavolinFMOD3DMinMaxDistance Get3DMinMaxDistance() const override;                                  \
    void Set3DMinMaxDistance(const TTavolinFMOD3DMinMaxDistance& AValue) override;                      \
    TTavolinFMOD3DConeSettings Get3DConeSettings() const override;                                      \
    void Set3DConeSettings(const TTavolinFMOD3DConeSettings& AValue) override;                          \
    Fw::TPoint3D Get3DConeOrientation() const override;                                                 \
    void Set3DConeOrientation(const Fw::TPoint3D& AValue) override;                                     \
    TTavolinFMOD3DCustomRolloff Get3DCustomRolloff() const override;                                    \
    void Set3DCustomRolloff(const TTavolinFMOD3DCustomRolloff& AValue) override;                        \
    TTavolinFMOD3DOcclusion Get3DOcclusion() const override;                                            \
    void Set3DOcclusion(const TTavolinFMOD3DOcclusion& AValue) override;                                \
    float Get3DSpread() const override;                                                                 \
    void Set3DSpread(float AValue) override;                                                            \
    float Get3DLevel() const override;                                                                  \
    void Set3DLevel(float AValue) override;                                                             \
    float Get3DDopplerLevel() const override;                                                           \
    void Set3DDopplerLevel(float AValue) override;                                                      \
    TTavolinFMOD3DDistanceFilter Get3DDistanceFilter() const override;                                  \
    void Set3DDistanceFilter(const TTavolinFMOD3DDistanceFilter& AValue) override;                      \
    void SetReverbProperties(int AInstance, float AWet) override;                                       \
    float GetReverbProperties(int AInstance) const override;                                            \
    void SetCallback(FMOD_CHANNELCONTROL_CALLBACK ACallback) override;                                  \
    void SetMixLevelsOutput(const TTavolinFMODMixLevelsOutput& AValue) override;                        \
    void SetMixLevelsInput(const std::vector<float>& ALevels, int ANumLevels) override;                 \
    void SetFadePointRamp(std::uint64_t ADSPClock, float AVolume) override;                             \
    void SetDSPIndex(const Fw::TIntf<ITavolinFMODDSP>& ADSP, int AIndex) override;                      \
    int GetDSPIndex(const Fw::TIntf<ITavolinFMODDSP>& ADSP) const override;

// A channel: made around a handle the library returned; releases nothing.
// Its play, pause and position queries read a finished (30) or reused (3)
// channel as stopped, and writes of its pause or position to such a channel
// do nothing.
class TTavolinFMODChannel : public TTavolinFMODObject, public ITavolinFMODChannel {
public:
    // Explicit, so that a bare void* never turns silently into a channel. The compiler cannot tell
    // a group or sound handle from a channel handle here, so the caller must pass the right kind.
    explicit TTavolinFMODChannel(void* AHandle) : TTavolinFMODObject(AHandle) {}
    void* GetSystemObject() const override;

    bool GetPaused() const override;
    void SetPaused(bool AValue) override;
    float GetVolume() const override;
    // A linear factor where 1 leaves the level alone. The library multiplies it with the volumes
    // of the groups above: 0.5 here inside a group at 0.5 is heard at 0.25.
    void SetVolume(float AValue) override;
    float GetPitch() const override;
    void SetPitch(float AValue) override;
    bool GetMute() const override;
    void SetMute(bool AValue) override;
    std::uint32_t GetMode() const override;
    void SetMode(std::uint32_t AValue) override;
    bool IsPlaying() const override;
    // There is no matching getter: the library folds the pan into the mix matrix, so SetPan,
    // SetMixMatrix and SetMixLevelsOutput replace one another's effect and the last call wins.
    void SetPan(float APan) override;
    void Stop() override;
    void GetDSPClock(std::uint64_t& ADSPClock, std::uint64_t& AParentClock) const override;
    // The clock counts output samples on the parent's clock, the second value of GetDSPClock. To
    // fade out over one second at 48000 Hz from parent clock 96000, add volume 1 at 96000 and
    // volume 0 at 144000.
    void AddFadePoint(std::uint64_t ADSPClock, float AVolume) override;
    void RemoveFadePoints(std::uint64_t ADSPClockStart, std::uint64_t ADSPClockEnd) override;
    TTavolinFMODFadePoints GetFadePoints(std::uint32_t AMaxPoints) const override;
    void* GetUserData() const override;
    void SetUserData(void* AValue) override;

    float GetFrequency() const override;
    // An absolute rate in Hz, unlike the pitch factor: a 44100 Hz sound set to 22050 plays at half
    // speed and an octave lower.
    void SetFrequency(float AValue) override;
    int GetPriority() const override;
    // Lower numbers matter more: 0 is the last to lose its voice when the library runs short of
    // them, 256 the first.
    void SetPriority(int AValue) override;
    std::uint32_t GetPosition(std::uint32_t ATimeUnit) const override;
    // The number means nothing without its unit: 1500 in milliseconds is the same place as 72000
    // in PCM samples at 48000 Hz. Read and write with the same unit.
    void SetPosition(std::uint32_t APosition, std::uint32_t ATimeUnit) override;
    int GetLoopCount() const override;
    // Counts repeats, not plays: 0 plays once, 1 plays twice, -1 repeats without end. It matters
    // only while the mode has looping on.
    void SetLoopCount(int AValue) override;
    Fw::TIntf<ITavolinFMODChannelGroup> GetChannelGroup() const override;
    void SetChannelGroup(const Fw::TIntf<ITavolinFMODChannelGroup>& AValue) override;
    // A virtual channel still advances in time but is not mixed, so it can be playing and silent
    // at once.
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
    void SetLoopPoints(std::uint32_t ALoopStartType, std::uint32_t ALoopEndType,
                       const TTavolinFMODLoopPoints& AValue) override;
    TTavolinFMODLoopPoints GetLoopPoints(std::uint32_t ALoopStartType, std::uint32_t ALoopEndType) const override;
    // Expands to overrides whose bodies come from a matching macro applied once per class. A
    // control added to the list needs a body there too, or neither class links.
    TAVOLIN_FMOD_CONTROL_MEMBERS

private:
    // A const method yet a non-const pointer, because the C functions take a plain handle even for
    // queries; this is what lets the const getters call them.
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
    // Acts on the channels inside the group and its nested groups; the group itself stays usable
    // and can take new sounds.
    void Stop() override;
    void GetDSPClock(std::uint64_t& ADSPClock, std::uint64_t& AParentClock) const override;
    void AddFadePoint(std::uint64_t ADSPClock, float AVolume) override;
    void RemoveFadePoints(std::uint64_t ADSPClockStart, std::uint64_t ADSPClockEnd) override;
    TTavolinFMODFadePoints GetFadePoints(std::uint32_t AMaxPoints) const override;
    void* GetUserData() const override;
    void SetUserData(void* AValue) override;

    std::string GetName() const override;
    Fw::TIntf<ITavolinFMODChannelGroup> GetParentGroup() const override;
    // Adding a group under a new parent takes it away from its old one, since a group has a single
    // parent in the library's tree. The result is typed only as the general interface.
    Fw::TIntf<ITavolinFMODInterface> AddGroup(const Fw::TIntf<ITavolinFMODChannelGroup>& AGroup,
                                              bool APropagateDSPClock) override;
    int GetNumGroups() const override;
    Fw::TIntf<ITavolinFMODChannelGroup> GetGroup(int AIndex) const override;
    int GetNumChannels() const override;
    // Indices run from 0 to GetNumChannels() - 1, but finished sounds drop out of the group, so a
    // count read earlier may be too high by the time the index is used.
    Fw::TIntf<ITavolinFMODChannel> GetChannel(int AIndex) const override;
    bool GetVolumeRamp() const override;
    void SetVolumeRamp(bool AValue) override;
    float GetLowPassGain() const override;
    void SetLowPassGain(float AValue) override;
    TTavolinFMODDelay GetDelay() const override;
    void SetDelay(const TTavolinFMODDelay& AValue) override;
    TTavolinFMOD3DAttributes Get3DAttributes() const override;
    void Set3DAttributes(const TTavolinFMOD3DAttributes& AValue) override;
    Fw::TIntf<ITavolinFMODDSP> GetDSP(int AIndex) const override;
    void AddDSP(int AIndex, const Fw::TIntf<ITavolinFMODDSP>& ADSP) override;
    void RemoveDSP(const Fw::TIntf<ITavolinFMODDSP>& ADSP) override;
    int GetNumDSPs() const override;
    TAVOLIN_FMOD_CONTROL_MEMBERS

protected:
    // Protected, so outside code can neither delete a group nor declare one as a local variable; a
    // group has to live on the heap behind its interface.
    ~TTavolinFMODChannelGroup() override;

private:
    // Private, so that the ownership flag can be set only from within the class; outside code
    // reaches an owning group through Create.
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
    // Sets what later plays of this sound start with; channels already playing it keep their own
    // frequency and priority.
    void SetDefaults(float AFrequency, int APriority) override;
    // Hands no channel back. Code that needs to resume a paused start or change this one playback
    // must use PlayWithChannel.
    void Play(const Fw::TIntf<ITavolinFMODChannelGroup>& AChannelGroup, bool APaused) override;
    // Starting paused lets the caller set volume, position or 3D place on the returned channel
    // before SetPaused(false), so the first audible samples already have them.
    Fw::TIntf<ITavolinFMODChannel> PlayWithChannel(const Fw::TIntf<ITavolinFMODChannelGroup>& AChannelGroup,
                                                   bool APaused) override;
    Fw::TIntf<ITavolinFMODSound> GetParent() const override;
    std::string GetName() const override;
    TTavolinFMODSoundFormat GetFormat() const override;
    int GetNumSubSounds() const override;
    TTavolinFMODSoundNumTags GetNumTags() const override;
    TTavolinFMODOpenState GetOpenState() const override;
    int GetNumSyncPoints() const override;
    int GetMusicNumChannels() const override;
    void SetMusicSpeed(float AValue) override;
    float GetMusicSpeed() const override;
    void SetUserData(void* AValue) override;
    void* GetUserData() const override;
    TTavolinFMOD3DCustomRolloff Get3DCustomRolloff() const override;
    void Set3DCustomRolloff(const TTavolinFMOD3DCustomRolloff& AValue) override;
    // A subsound lives inside its parent in the library and goes when the parent is released, so
    // keep the parent's wrapper for as long as the subsound is used.
    Fw::TIntf<ITavolinFMODSound> GetSubSound(int AIndex) const override;
    // Two pointers, because the range may wrap round the end of the buffer: offset 900 and length
    // 200 in a 1000-byte sound give 100 bytes at the first pointer and 100 at the second, which is
    // the buffer's start.
    void Lock(std::uint32_t AOffset, std::uint32_t ALength, void** APtr1, void** APtr2, std::uint32_t& ALen1,
              std::uint32_t& ALen2) override;
    // Takes back the same pointers and lengths that Lock gave; each successful Lock needs its
    // Unlock before the sound data is used normally again.
    void Unlock(void* APtr1, void* APtr2, std::uint32_t ALen1, std::uint32_t ALen2) override;
    void GetTag(const std::string& AName, int AIndex, FMOD_TAG* ATag) const override;
    // The caller owns the list, but an FMOD_TAG only points to its name and data, which stay with
    // the sound; copy them if they must outlive it.
    std::unique_ptr<std::vector<FMOD_TAG>> GetAllTagsAsList() const override;
    std::uint32_t ReadData(void* ABuffer, std::uint32_t ALength) override;
    // Counts PCM samples while ReadData counts bytes: in 16-bit stereo, sample 1000 lies 4000
    // bytes into the decoded data.
    void SeekData(std::uint32_t APCM) override;
    void SetSoundGroup(const Fw::TIntf<ITavolinFMODSoundGroup>& ASoundGroup) override;
    Fw::TIntf<ITavolinFMODSoundGroup> GetSoundGroup() const override;
    FMOD_SYNCPOINT* GetSyncPoint(int AIndex) const override;
    // The result comes back in two parts, the name through AName and the rest as the return value,
    // with the offset in the unit AOffsetType names.
    TTavolinFMODSyncPointInfo GetSyncPointInfo(FMOD_SYNCPOINT* APoint, std::string& AName,
                                               std::uint32_t AOffsetType) const override;
    FMOD_SYNCPOINT* AddSyncPoint(std::uint32_t AOffset, std::uint32_t AOffsetType, const std::string& AName) override;
    // APoint belongs to the sound and is dead after this call, so drop any stored copies of the
    // pointer.
    void DeleteSyncPoint(FMOD_SYNCPOINT* APoint) override;
    void SetLoopPoints(std::uint32_t ALoopStartType, std::uint32_t ALoopEndType,
                       const TTavolinFMODLoopPoints& AValue) override;
    TTavolinFMODLoopPoints GetLoopPoints(std::uint32_t ALoopStartType, std::uint32_t ALoopEndType) const override;
    void SetMusicChannelVolume(int AChannel, float AVolume) override;
    float GetMusicChannelVolume(int AChannel) const override;

protected:
    ~TTavolinFMODSound() override;

private:
    TTavolinFMODSound(void* AHandle, bool AOwns) : TTavolinFMODObject(AHandle, AOwns) {}
    FMOD_SOUND* H() const { return static_cast<FMOD_SOUND*>(FHandle); }
};

}  // namespace Tavolin::Audio::FMOD

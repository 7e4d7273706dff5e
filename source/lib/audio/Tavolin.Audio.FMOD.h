#pragma once
// The audio manager a form places to get sound: it loads the audio library,
// owns the one system of the form, keeps the sound and channel-group items a
// designer edits, and moves 3D listener 0 with a scene object. Sound items
// carry effect items, each naming one DSP type with a catalogue of that
// type's parameters, stored with the form as "SettingsBinary".

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "framework/controls3d/Controls3D.h"
#include "framework/core/ClassBuilder.h"
#include "framework/core/FmxObject.h"
#include "framework/rtl/DynLibs.h"
#include "lib/audio/Tavolin.Audio.FMOD.Intf.System.h"

namespace Fw {
class TControl3D;
class TPosition;
class TPosition3D;
class TStream;
class TMemoryStream;
class TTimer;
class TJSONObject;
}  // namespace Fw

namespace Tavolin::Audio::FMOD {

class TTavolinFMODAudioManager;
class TTavolinFMODSoundItem;
class TTavolinFMODEffectItem;

enum class TTavolinFMODSoundMode : std::uint8_t { Mode2D, Mode3D };

// The ordinal is the library's DSP type number.
enum class TTavolinFMODEffectType : std::uint8_t {
    DSPEffectUnknown, DSPEffectMixer, DSPEffectOscillator, DSPEffectLowPass, DSPEffectItLowPass, DSPEffectHighPass,
    DSPEffectEcho, DSPEffectFader, DSPEffectFlange, DSPEffectDistortion, DSPEffectNormalize, DSPEffectLimiter,
    DSPEffectParamEQ, DSPEffectPitchShift, DSPEffectChorus, DSPEffectVSTPlugin, DSPEffectWinAmpPlugin,
    DSPEffectItEcho, DSPEffectCompressor, DSPEffectSFXReverb, DSPEffectLowPassSimple, DSPEffectDelay,
    DSPEffectTremolo, DSPEffectLADSPAPlugin, DSPEffectSend, DSPEffectReturn, DSPEffectHighPassSimple, DSPEffectPan,
    DSPEffectThreeEQ, DSPEffectFFT, DSPEffectLoudnessMeter, DSPEffectEnvelopeFollower, DSPEffectConvolutionReverb,
    DSPEffectChannelMix, DSPEffectTransceiver, DSPEffectObjectPan, DSPEffectMultibandEQ
};

// The ordinal is the library's speaker-mode number.
enum class TTavolinFMODSpeakerMode : std::uint8_t {
    SpeakerModeDefault, SpeakerModeRaw, SpeakerModeMono, SpeakerModeStereo, SpeakerModeQuad, SpeakerModeSurround,
    SpeakerMode5Point1, SpeakerMode7Point1, SpeakerMode7Point1Point4
};

enum class TTavolinFMODEffectSettingDataType : std::uint8_t { FloatSetting, IntSetting, BoolSetting, DataSetting };

// ---------------------------------------------------------------------------
// The parameter catalogue: every DSP type's parameters in the library's
// index order.

struct TTavolinFMODEffectParameter {
    std::string Name;
    TTavolinFMODEffectSettingDataType DataType;
    double Default, Min, Max;
};

// Empty for the unknown type, the mixer and the three plug-in types.
const std::vector<TTavolinFMODEffectParameter>& EffectCatalogue(TTavolinFMODEffectType AType);

// Library type number <-> enumeration (numbers outside 1 .. 36 are unknown).
TTavolinFMODEffectType EffectTypeOf(int ADSPType);
int DSPTypeOf(TTavolinFMODEffectType AType);

// ---------------------------------------------------------------------------
// Effect settings

// A setting's value: a double, a 64-bit integer, a Boolean or a pointer; empty
// when a stored form gave none.
using TTavolinFMODSettingValue = std::variant<std::monostate, double, std::int64_t, bool, void*>;

// The text of a value: shortest doubles ("500", "0.1"), decimal
// integers, "True"/"False", pointers in unsigned decimal, "" when empty.
std::string SettingValueText(const TTavolinFMODSettingValue& AValue);

class TTavolinFMODEffectSetting : public Fw::TCollectionItem {
    FW_CLASS(TTavolinFMODEffectSetting, Fw::TCollectionItem)
public:
    explicit TTavolinFMODEffectSetting(Fw::TCollection* ACollection);

    std::string GetDisplayName() const override { return FName; }
    void SetDisplayName(const std::string& AValue) override;
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool AValue);
    TTavolinFMODEffectSettingDataType DataType() const { return FDataType; }
    // Text that does not parse stores the type's zero; a data setting keeps
    // its value. Range limits are not enforced.
    std::string Value() const { return SettingValueText(FValue); }
    void SetValue(const std::string& AValue);
    std::string MinValue() const;
    std::string MaxValue() const;

    const TTavolinFMODSettingValue& RawValue() const { return FValue; }
    const TTavolinFMODSettingValue& RawMinValue() const { return FMinValue; }
    const TTavolinFMODSettingValue& RawMaxValue() const { return FMaxValue; }
    TTavolinFMODEffectItem* Effect() const;

    static void RegisterClass();

private:
    friend class TTavolinFMODEffectSettings;
    std::string FName;
    bool FEnabled = false;
    TTavolinFMODEffectSettingDataType FDataType = TTavolinFMODEffectSettingDataType::FloatSetting;
    TTavolinFMODSettingValue FValue, FMinValue, FMaxValue;
};

class TTavolinFMODEffectSettings : public Fw::TOwnedCollection {
    FW_CLASS(TTavolinFMODEffectSettings, Fw::TOwnedCollection)
public:
    explicit TTavolinFMODEffectSettings(Fw::TPersistent* AOwner);

    TTavolinFMODEffectSetting* Items(int AIndex) const { return ItemAs<TTavolinFMODEffectSetting>(AIndex); }

    // A disabled setting with the given name, type and values.
    TTavolinFMODEffectSetting* AddRawSetting(const std::string& AName, TTavolinFMODEffectSettingDataType ADataType,
                                             const TTavolinFMODSettingValue& AValue,
                                             const TTavolinFMODSettingValue& AMin,
                                             const TTavolinFMODSettingValue& AMax);
    TTavolinFMODEffectSetting* AddSetting(const std::string& AName, double AValue, double AMin, double AMax);
    TTavolinFMODEffectSetting* AddSetting(const std::string& AName, std::int32_t AValue, std::int32_t AMin,
                                          std::int32_t AMax);
    TTavolinFMODEffectSetting* AddSetting(const std::string& AName, std::int64_t AValue, std::int64_t AMin,
                                          std::int64_t AMax);
    TTavolinFMODEffectSetting* AddSetting(const std::string& AName, bool AValue);
    TTavolinFMODEffectSetting* AddSetting(const std::string& AName, void* AValue);

    // {"Properties": [{"Name", "DataType", "Enabled", "Value", "MinValue", "MaxValue"}, ...]}
    std::unique_ptr<Fw::TJSONObject> ToJSON() const;
    // Clears, then adds the well-formed elements of AJSON (null: stays empty).
    void FromJSON(const Fw::TJSONObject* AJSON);

private:
    mutable std::recursive_mutex FLock;
};

// ---------------------------------------------------------------------------
// Effect items

class TTavolinFMODEffectItem : public Fw::TCollectionItem {
    FW_CLASS(TTavolinFMODEffectItem, Fw::TCollectionItem)
public:
    explicit TTavolinFMODEffectItem(Fw::TCollection* ACollection);
    ~TTavolinFMODEffectItem() override;

    std::string GetDisplayName() const override;
    void SetDisplayName(const std::string& AValue) override;
    // Setting the type drops a DSP of another type and resets the settings
    // to the catalogue's defaults (also when the type stays).
    TTavolinFMODEffectType DSPType() const { return EffectTypeOf(FDSPType); }
    void SetDSPType(TTavolinFMODEffectType AValue);
    bool Active() const { return FActive; }
    void SetActive(bool AValue);
    bool Bypass() const { return FBypass; }
    void SetBypass(bool AValue);
    float PreWet() const { return FWetDryMix.PreWet; }
    void SetPreWet(float AValue);
    float PostWet() const { return FWetDryMix.PostWet; }
    void SetPostWet(float AValue);
    float Dry() const { return FWetDryMix.Dry; }
    void SetDry(float AValue);
    std::uint32_t ChannelMask() const { return FChannelFormat.ChannelMask; }
    void SetChannelMask(std::uint32_t AValue);
    std::int32_t NumberOfChannels() const { return FChannelFormat.NumChannels; }
    void SetNumberOfChannels(std::int32_t AValue);
    TTavolinFMODSpeakerMode SourceSpeakermode() const;
    void SetSourceSpeakermode(TTavolinFMODSpeakerMode AValue);
    TTavolinFMODWetDryMix WetDryMix() const { return FWetDryMix; }
    void SetWetDryMix(const TTavolinFMODWetDryMix& AValue);
    TTavolinFMODChannelFormat ChannelFormat() const { return FChannelFormat; }
    void SetChannelFormat(const TTavolinFMODChannelFormat& AValue);
    TTavolinFMODEffectSettings* Settings() const { return FSettings.get(); }

    TTavolinFMODSoundItem* SoundItem() const;
    Fw::TIntf<ITavolinFMODDSP> Reference() const { return FReference; }

    // Creates the DSP when needed, sets it up and inserts it into the channel
    // after the nearest active effect before this one; only when Active.
    void Attach(const Fw::TIntf<ITavolinFMODChannel>& AChannel);
    // Clears Active and takes the DSP out of the channel; only when Active.
    void Detach(const Fw::TIntf<ITavolinFMODChannel>& AChannel);
    // The highest index below AIndex whose effect is active, else -1.
    int GetPreviousEffectIndex(int AIndex) const;
    void UpdateSettings();
    // The enabled settings to the DSP, the collection index as parameter index.
    void ApplySettings();

    void ReadJSONSettings(Fw::TStream& AStream);
    void WriteJSONSettings(Fw::TStream& AStream);
    void DefineProperties(Fw::TFiler& AFiler) override;
    void Assign(Fw::TPersistent* ASource) override;

    static void RegisterClass();

private:
    // Takes the DSP out of the sound item's channel when it is there, then
    // lets it go.
    void DropDSP();

    mutable std::recursive_mutex FLock;
    std::string FName;
    int FDSPType = 0;
    bool FActive = false;
    bool FBypass = false;
    TTavolinFMODWetDryMix FWetDryMix{0.75f, 0.75f, 0.25f};
    TTavolinFMODChannelFormat FChannelFormat;
    Fw::TIntf<ITavolinFMODDSP> FReference;
    Fw::TObjectPtr<TTavolinFMODEffectSettings> FSettings;
};

class TTavolinFMODEffectCollection : public Fw::TOwnedCollection {
    FW_CLASS(TTavolinFMODEffectCollection, Fw::TOwnedCollection)
public:
    explicit TTavolinFMODEffectCollection(Fw::TPersistent* AOwner);

    TTavolinFMODEffectItem* Items(int AIndex) const { return ItemAs<TTavolinFMODEffectItem>(AIndex); }
    TTavolinFMODEffectItem* FindEffect(TTavolinFMODEffectType AType) const;
    TTavolinFMODEffectItem* FindEffect(int ADSPType) const;
    TTavolinFMODEffectItem* FindEffectByName(const std::string& AName) const;

private:
    mutable std::recursive_mutex FLock;
};

// ---------------------------------------------------------------------------
// Sound and channel-group items

class TTavolinFMODSoundItem : public Fw::TCollectionItem {
    FW_CLASS(TTavolinFMODSoundItem, Fw::TCollectionItem)
public:
    explicit TTavolinFMODSoundItem(Fw::TCollection* ACollection);
    ~TTavolinFMODSoundItem() override;

    const std::string& FileName() const { return FFileName; }
    void SetFileName(const std::string& AValue) { FFileName = AValue; }
    TTavolinFMODSoundMode Mode() const { return FMode; }
    void SetMode(TTavolinFMODSoundMode AValue) { FMode = AValue; }
    const std::string& ChannelGroup() const { return FChannelGroup; }
    void SetChannelGroup(const std::string& AValue) { FChannelGroup = AValue; }
    bool Loop() const { return FLoop; }
    void SetLoop(bool AValue);
    std::int32_t LoopCount() const { return FLoopCount; }
    void SetLoopCount(std::int32_t AValue);
    float Volume() const { return FVolume; }
    void SetVolume(float AValue);
    bool AutoStart() const { return FAutoStart; }
    void SetAutoStart(bool AValue) { FAutoStart = AValue; }
    std::uint32_t PositionInMilliseconds() const { return FPosition; }
    void SetPositionInMilliseconds(std::uint32_t AValue);
    bool VolumeRamp() const { return FVolumeRamp; }
    void SetVolumeRamp(bool AValue);
    float Pitch() const { return FPitch; }
    void SetPitch(float AValue);  // clamped to 0 .. 20
    bool Mute() const { return FMute; }
    void SetMute(bool AValue);
    float LowPassGain() const { return FLowPassGain; }
    void SetLowPassGain(float AValue);  // clamped to 0 .. 1
    std::int32_t Priority() const { return FPriority; }
    void SetPriority(std::int32_t AValue);  // clamped to 0 .. 256
    float Frequency() const { return FFrequency; }
    void SetFrequency(float AValue);
    std::uint64_t DelayDSPClockStart() const { return FDelay.DSPClock_Start; }
    void SetDelayDSPClockStart(std::uint64_t AValue);
    std::uint64_t DelayDSPClockEnd() const { return FDelay.DSPClock_End; }
    void SetDelayDSPClockEnd(std::uint64_t AValue);
    bool DelayStopChannels() const { return FDelay.StopChannels != 0; }
    void SetDelayStopChannels(bool AValue);
    // Seconds; with a channel, setting adds the fade points.
    float FadeIn() const { return FFadeIn; }
    void SetFadeIn(float AValue);
    float FadeOut() const { return FFadeOut; }
    void SetFadeOut(float AValue);
    float FadeInMinVol() const { return FFadeInMinVol; }
    void SetFadeInMinVol(float AValue) { FFadeInMinVol = AValue; }
    float FadeInMaxVol() const { return FFadeInMaxVol; }
    void SetFadeInMaxVol(float AValue) { FFadeInMaxVol = AValue; }
    float FadeOutMinVol() const { return FFadeOutMinVol; }
    void SetFadeOutMinVol(float AValue) { FFadeOutMinVol = AValue; }
    float FadeOutMaxVol() const { return FFadeOutMaxVol; }
    void SetFadeOutMaxVol(float AValue) { FFadeOutMaxVol = AValue; }
    Fw::TPosition3D* Position3D() const { return FPosition3D.get(); }
    void SetPosition3D(Fw::TPosition3D* AValue);
    Fw::TPosition3D* Velocity3D() const { return FVelocity3D.get(); }
    void SetVelocity3D(Fw::TPosition3D* AValue);
    // X = minimum, Y = maximum distance.
    Fw::TPosition* MinMax3DDistance() const { return FMinMax3DDistance.get(); }
    void SetMinMax3DDistance(Fw::TPosition* AValue);
    // X = inside angle, Y = outside angle, Z = outside volume.
    Fw::TPosition3D* Cone3DSettings() const { return FCone3DSettings.get(); }
    void SetCone3DSettings(Fw::TPosition3D* AValue);
    TTavolinFMODEffectCollection* Effects() const { return FEffects.get(); }
    void SetEffects(TTavolinFMODEffectCollection* AValue);

    // The sound, created from FileName on first use (nil while designing).
    Fw::TIntf<ITavolinFMODSound> Reference();
    Fw::TIntf<ITavolinFMODChannelGroup> ChannelGroupRef() const;
    Fw::TIntf<ITavolinFMODChannel> Channel() const { return FChannel; }
    std::uint32_t PlaybackPosition();
    std::uint32_t PlaybackLength();
    TTavolinFMODDelay Delay() const { return FDelay; }
    void SetDelay(const TTavolinFMODDelay& AValue);
    // The owner of the item's collection (EInvalidCast for another owner).
    TTavolinFMODAudioManager* AudioManager() const;

    bool IsAvailable() const;
    bool IsPlaying() const;
    // Starts the item's one channel with every setting applied; later calls
    // only bring the loop and 3D settings to the sound again.
    void Play();
    void Pause();
    void Stop();
    void AttachEffects();
    void DetachEffects();
    void Assign(Fw::TPersistent* ASource) override;

    Fw::TNotifyEvent OnPlay;
    Fw::TNotifyEvent OnPause;
    Fw::TNotifyEvent OnStop;

    static void RegisterClass();

private:
    friend class TTavolinFMODAudioManager;
    bool Designing() const;
    // Play's work under the lock; false when nothing was started.
    bool Start();
    void CreateSound();
    void AddFadeInPoints();
    void AddFadeOutPoints();
    void Apply3DAttributes();
    void DoPosition3DChanged(Fw::TObject* ASender);
    void DoMinMax3DDistanceChanged(Fw::TObject* ASender);
    void DoCone3DSettingsChanged(Fw::TObject* ASender);

    mutable std::recursive_mutex FLock;
    std::string FFileName;
    TTavolinFMODSoundMode FMode = TTavolinFMODSoundMode::Mode2D;
    std::string FChannelGroup;
    bool FLoop = false;
    std::int32_t FLoopCount = 0;
    float FVolume = 1.0f;
    bool FAutoStart = false;
    std::uint32_t FPosition = 0;
    bool FVolumeRamp = false;
    float FPitch = 0.0f;
    bool FMute = false;
    float FLowPassGain = 0.0f;
    std::int32_t FPriority = 128;
    float FFrequency = 0.0f;
    TTavolinFMODDelay FDelay;
    float FFadeIn = 0.0f, FFadeOut = 0.0f;
    float FFadeInMinVol = 0.0f, FFadeInMaxVol = 1.0f, FFadeOutMinVol = 0.0f, FFadeOutMaxVol = 1.0f;
    Fw::TObjectPtr<Fw::TPosition3D> FPosition3D;
    Fw::TObjectPtr<Fw::TPosition3D> FVelocity3D;
    Fw::TObjectPtr<Fw::TPosition> FMinMax3DDistance;
    Fw::TObjectPtr<Fw::TPosition3D> FCone3DSettings;
    Fw::TIntf<ITavolinFMODSound> FReference;
    Fw::TIntf<ITavolinFMODChannel> FChannel;
    Fw::TObjectPtr<TTavolinFMODEffectCollection> FEffects;
};

class TTavolinFMODSoundCollection : public Fw::TOwnedCollection {
    FW_CLASS(TTavolinFMODSoundCollection, Fw::TOwnedCollection)
public:
    explicit TTavolinFMODSoundCollection(Fw::TPersistent* AOwner);
    TTavolinFMODSoundItem* Items(int AIndex) const { return ItemAs<TTavolinFMODSoundItem>(AIndex); }
};

class TTavolinFMODChannelGroupItem : public Fw::TCollectionItem {
    FW_CLASS(TTavolinFMODChannelGroupItem, Fw::TCollectionItem)
public:
    explicit TTavolinFMODChannelGroupItem(Fw::TCollection* ACollection);

    std::string GetDisplayName() const override;
    void SetDisplayName(const std::string& AValue) override;
    Fw::TIntf<ITavolinFMODChannelGroup> Reference() const { return FReference; }
    void Assign(Fw::TPersistent* ASource) override;

    static void RegisterClass();

private:
    friend class TTavolinFMODAudioManager;
    mutable std::recursive_mutex FLock;
    std::string FName;
    Fw::TIntf<ITavolinFMODChannelGroup> FReference;
};

class TTavolinFMODChannelGroupCollection : public Fw::TOwnedCollection {
    FW_CLASS(TTavolinFMODChannelGroupCollection, Fw::TOwnedCollection)
public:
    explicit TTavolinFMODChannelGroupCollection(Fw::TPersistent* AOwner);
    TTavolinFMODChannelGroupItem* Items(int AIndex) const { return ItemAs<TTavolinFMODChannelGroupItem>(AIndex); }
};

// ---------------------------------------------------------------------------
// The manager

class TTavolinFMODAudioManager : public Fw::TFmxObject {
    FW_CLASS(TTavolinFMODAudioManager, Fw::TFmxObject)
public:
    // Outside the designer (the owner is not being designed) this loads the
    // logging build of the library and creates the system; a failure leaves
    // nothing behind.
    explicit TTavolinFMODAudioManager(Fw::TComponent* AOwner);
    ~TTavolinFMODAudioManager() override;

    void Loaded() override;

    TTavolinFMODSoundCollection* Sounds() const { return FSounds.get(); }
    void SetSounds(TTavolinFMODSoundCollection* AValue);
    TTavolinFMODChannelGroupCollection* ChannelGroups() const { return FChannelGroups.get(); }
    void SetChannelGroups(TTavolinFMODChannelGroupCollection* AValue);
    Fw::TPosition3D* ListenerPosition() const { return FListenerPosition.get(); }
    void SetListenerPosition(Fw::TPosition3D* AValue);
    Fw::TPosition3D* ListenerVelocity() const { return FListenerVelocity.get(); }
    void SetListenerVelocity(Fw::TPosition3D* AValue);
    Fw::TPosition3D* ListenerForward() const { return FListenerForward.get(); }
    void SetListenerForward(Fw::TPosition3D* AValue);
    Fw::TPosition3D* ListenerUp() const { return FListenerUp.get(); }
    void SetListenerUp(Fw::TPosition3D* AValue);
    Fw::TControl3D* ListenerTarget() const { return FListenerTarget; }
    void SetListenerTarget(Fw::TControl3D* AValue);
    std::int32_t ListenerUpdateInterval() const { return FListenerUpdateInterval; }
    void SetListenerUpdateInterval(std::int32_t AValue);
    // The listener timer (for tests and tools that look at it).
    Fw::TTimer* ListenerUpdater() const { return FListenerUpdater.get(); }

    Fw::TIntf<ITavolinFMODSystem> SystemObject() const { return FSystem; }
    bool IsPlaying() const;
    bool Designing() const { return FDesigning; }

    void Update();
    void Set3DListener(const TTavolinFMOD3DListenerAttr& AAttr, int AIndex);
    virtual Fw::TIntf<ITavolinFMODSound> LoadSoundFromFile(const std::string& AFilename);
    virtual Fw::TIntf<ITavolinFMODSound> LoadSoundFromStream(Fw::TStream& AStream);
    virtual Fw::TIntf<ITavolinFMODSound> LoadSoundFromStream(Fw::TMemoryStream& AMemStream);
    Fw::TIntf<ITavolinFMODSound> GetSoundRef(int AIndex);
    TTavolinFMODSoundItem* GetSoundItem(const Fw::TIntf<ITavolinFMODSound>& AHandle);
    Fw::TIntf<ITavolinFMODChannel> PlaySound(int AIndex, const Fw::TIntf<ITavolinFMODChannelGroup>& AChannelGroup,
                                             bool APaused);
    Fw::TIntf<ITavolinFMODChannel> PlaySound(const Fw::TIntf<ITavolinFMODSound>& AHandle,
                                             const Fw::TIntf<ITavolinFMODChannelGroup>& AChannelGroup, bool APaused);
    void Stop(const Fw::TIntf<ITavolinFMODChannel>& AChannel);
    void Pause(const Fw::TIntf<ITavolinFMODChannel>& AChannel);
    void StopAllChannels();
    Fw::TIntf<ITavolinFMODChannelGroup> AddChannelGroup(const std::string& AName);
    void RemoveChannelGroup(const Fw::TIntf<ITavolinFMODChannelGroup>& AHandle);
    TTavolinFMODChannelGroupItem* GetChannelGroupItem(const Fw::TIntf<ITavolinFMODChannelGroup>& AHandle);
    Fw::TIntf<ITavolinFMODChannelGroup> GetChannelGroupRef(const std::string& AIndex);
    void ClearSounds();
    void ClearChannelGroups();

    std::recursive_mutex& Lock() const { return FLock; }

    static void RegisterClass();

private:
    void PlayAutoStartSounds();
    void DoListenerChanged(Fw::TObject* ASender);
    void DoListenerTimer();
    Fw::TIntf<ITavolinFMODSound> AddStreamSound(const auto& ACreate);

    mutable std::recursive_mutex FLock;
    bool FDesigning = false;
    Fw::HMODULE FFMOD = 0;
    Fw::TIntf<ITavolinFMODSystem> FSystem;
    Fw::TObjectPtr<TTavolinFMODSoundCollection> FSounds;
    Fw::TObjectPtr<TTavolinFMODChannelGroupCollection> FChannelGroups;
    Fw::TObjectPtr<Fw::TPosition3D> FListenerPosition;
    Fw::TObjectPtr<Fw::TPosition3D> FListenerVelocity;
    Fw::TObjectPtr<Fw::TPosition3D> FListenerForward;
    Fw::TObjectPtr<Fw::TPosition3D> FListenerUp;
    TTavolinFMOD3DListenerAttr F3DListener;
    // The listener follows it; the updates stop when it goes.
    void ListenerTargetWent(Fw::TComponent*);
    Fw::TComponentRef<Fw::TControl3D, "ListenerTarget", &TTavolinFMODAudioManager::ListenerTargetWent> FListenerTarget{
        this};
    std::int32_t FListenerUpdateInterval = 100;
    std::unique_ptr<Fw::TTimer> FListenerUpdater;
};

namespace AudioFMOD {
// Registers the classes and enumerations for form streaming.
void Initialize();
void Finalize();
}  // namespace AudioFMOD

}  // namespace Tavolin::Audio::FMOD

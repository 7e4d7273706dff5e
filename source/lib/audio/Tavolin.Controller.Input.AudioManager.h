#pragma once
// The audio controller: plays the sounds of an audio manager that are mapped
// to a character's movement hot keys and states. The character reaches it
// through ITavolinSoundDispatcher after every movement step.

#include <cstdint>
#include <map>
#include <string>

#include "framework/core/ClassBuilder.h"
#include "lib/audio/Tavolin.Audio.FMOD.Intf.Channel.h"
#include "lib/input/Tavolin.Controller.Input.Types.h"

namespace Tavolin::Audio::FMOD {
class TTavolinFMODAudioManager;
}

namespace Tavolin {

enum class TTavolinAudioMapKind : std::uint8_t { HotKeyMap, CoordinatesMap };

class TTavolinAudioMapItem : public Fw::TCollectionItem {
    FW_CLASS(TTavolinAudioMapItem, Fw::TCollectionItem)
public:
    explicit TTavolinAudioMapItem(Fw::TCollection* ACollection);

    std::string GetDisplayName() const override { return FName; }
    void SetDisplayName(const std::string& AValue) override { FName = AValue; }
    TTavolinAudioMapKind Kind() const { return FKind; }
    void SetKind(TTavolinAudioMapKind AValue) { FKind = AValue; }
    std::int32_t SoundID() const { return FSoundID; }
    void SetSoundID(std::int32_t AValue) { FSoundID = AValue; }
    TTavolinCharacterControllerHotKey HotKey() const { return FHotKey; }
    void SetHotKey(TTavolinCharacterControllerHotKey AValue) { FHotKey = AValue; }
    TTavolinCharacterControllerStates States() const { return FStates; }
    void SetStates(TTavolinCharacterControllerStates AValue) { FStates = AValue; }
    Fw::TPoint3D Coords() const { return FCoords; }
    void SetCoords(const Fw::TPoint3D& AValue) { FCoords = AValue; }
    float Radius() const { return FRadius; }
    void SetRadius(float AValue) { FRadius = AValue; }

    void Assign(Fw::TPersistent* ASource) override;
    void DefineProperties(Fw::TFiler& AFiler) override;

    static void RegisterClass();

private:
    std::string FName;
    TTavolinAudioMapKind FKind = TTavolinAudioMapKind::HotKeyMap;
    std::int32_t FSoundID = 0;
    TTavolinCharacterControllerHotKey FHotKey = TTavolinCharacterControllerHotKey::UnknownHotKey;
    TTavolinCharacterControllerStates FStates;
    Fw::TPoint3D FCoords{0, 0, 0};
    float FRadius = 0;
};

class TTavolinAudioMap : public Fw::TOwnedCollection {
    FW_CLASS(TTavolinAudioMap, Fw::TOwnedCollection)
public:
    explicit TTavolinAudioMap(Fw::TPersistent* AOwner);
    TTavolinAudioMapItem* Items(int AIndex) const { return ItemAs<TTavolinAudioMapItem>(AIndex); }
};

// Sender and the playing channel; true skips the entry whose sound still plays.
using TOnAudioManagerControllerChannelQuery =
    Fw::TFuncEvent<bool, Fw::TObject*, const Fw::TIntf<Audio::FMOD::ITavolinFMODChannel>&>;
// Sender, the map entry and the channel started for it.
using TOnAudioManagerControllerChannelNotify =
    Fw::TEvent<Fw::TObject*, TTavolinAudioMapItem*, const Fw::TIntf<Audio::FMOD::ITavolinFMODChannel>&>;

class TTavolinAudioManagerController : public Fw::TComponent, public ITavolinSoundDispatcher {
    FW_CLASS(TTavolinAudioManagerController, Fw::TComponent)
public:
    explicit TTavolinAudioManagerController(Fw::TComponent* AOwner);
    ~TTavolinAudioManagerController() override;
    void AfterConstruction() override;

    // The manager is not owned; when another owner frees it, it is cleared.
    Audio::FMOD::TTavolinFMODAudioManager* AudioManager() const;
    void SetAudioManager(Audio::FMOD::TTavolinFMODAudioManager* AValue);
    TTavolinAudioMap* Map() const { return FMap.get(); }
    virtual void SetMap(TTavolinAudioMap* AValue);

    virtual TTavolinAudioMapItem* AddHotKeyMapping(const std::string& AName, std::int32_t ASoundID,
                                                   TTavolinCharacterControllerHotKey AHotKey,
                                                   TTavolinCharacterControllerStates AStates);
    virtual TTavolinAudioMapItem* AddCoordinateMapping(const std::string& AName, std::int32_t ASoundID,
                                                       const Fw::TPoint3D& ACoord, float ARadius);
    // Starts the sound of the first hot-key entry for AHotKey whose states are
    // all in AStates, unless OnChannelQuery skips it while it still plays.
    void DispatchSound(TTavolinCharacterControllerHotKey AHotKey, TTavolinCharacterControllerStates AStates,
                       const Fw::TPoint3D& A3DPos) override;

    // The channel last started per sound index.
    const std::map<std::int32_t, Fw::TIntf<Audio::FMOD::ITavolinFMODChannel>>& ChannelMap() const {
        return FChannelMap;
    }

    TOnAudioManagerControllerChannelQuery OnChannelQuery;
    TOnAudioManagerControllerChannelNotify OnPlayback;
    TOnAudioManagerControllerChannelNotify OnAddToPlaylist;

    static void RegisterClass();

private:
    // Made in the constructor (the class is only declared here).
    Fw::TComponentRef<Audio::FMOD::TTavolinFMODAudioManager, "AudioManager"> FAudioManager;
    std::map<std::int32_t, Fw::TIntf<Audio::FMOD::ITavolinFMODChannel>> FChannelMap;
    Fw::TObjectPtr<TTavolinAudioMap> FMap;
};

namespace ControllerInputAudioManager {
void Initialize();
void Finalize();
}  // namespace ControllerInputAudioManager

}  // namespace Tavolin

/*
 * Maps a character controller's hot keys and states to sounds of an audio manager. The controller
 * component owns a streamable collection of map items, and DispatchSound walks it in order, starts
 * the sound of the first hot-key item that fits and keeps the channel under its sound ID. That
 * stored channel lets a later dispatch ask OnChannelQuery whether a sound still playing should be
 * passed over. Event handlers may change or free nearly everything involved, so the dispatch
 * checks again after each one. Initialize must run before forms holding these classes are
 * streamed.
 */
#include "lib/audio/Tavolin.Controller.Input.AudioManager.h"

#include "framework/core/FormStreaming.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/SysUtils.h"
#include "lib/audio/Tavolin.Audio.FMOD.h"

namespace Tavolin {

using Audio::FMOD::ITavolinFMODChannel;
using Audio::FMOD::TTavolinFMODAudioManager;

// ============================================================================
// TTavolinAudioMapItem

TTavolinAudioMapItem::TTavolinAudioMapItem(Fw::TCollection* ACollection) : Fw::TCollectionItem(ACollection) {}

// Copies field by field from another map item; a source of any other type, or null, goes to the
// inherited Assign.
void TTavolinAudioMapItem::Assign(Fw::TPersistent* ASource) {
    if (auto* src = dynamic_cast<TTavolinAudioMapItem*>(ASource)) {
        FName = src->FName;
        FKind = src->FKind;
        FSoundID = src->FSoundID;
        FHotKey = src->FHotKey;
        FStates = src->FStates;
        FCoords = src->FCoords;
        FRadius = src->FRadius;
        return;
    }
    Fw::TCollectionItem::Assign(ASource);
}

void TTavolinAudioMapItem::RegisterClass() {
    using T = TTavolinAudioMapItem;
    Fw::TClassBuilder<T>("Tavolin.Controller.Input.AudioManager")
        .Property("DisplayName", &T::GetDisplayName, &T::SetDisplayName)
        .Property("Kind", &T::Kind, &T::SetKind)
        .Property("SoundID", &T::SoundID, &T::SetSoundID)
        .Property("HotKey", &T::HotKey, &T::SetHotKey)
        .Property("States", &T::States, &T::SetStates)
        .Property("Coords", &T::Coords, &T::SetCoords)
        .Public()
        .Property("Radius", &T::Radius, &T::SetRadius);
}

// The point is stored as its text "(x,y,z)".
void TTavolinAudioMapItem::DefineProperties(Fw::TFiler& AFiler) {
    Fw::TCollectionItem::DefineProperties(AFiler);
    AFiler.DefineProperty(
        "Coords",
        [this](Fw::TReader& AReader) {
            // Reads "(1,2.5,-3)" by dropping the parentheses and cutting at each comma: 1, then
            // 2.5, then -3, where no comma is left and n is 3. "(1,2)" stops with n at 2 and
            // raises EReadError.
            const std::string text = AReader.ReadString();
            float v[3] = {};
            int n = 0;
            std::string_view rest(text);
            if (!rest.empty() && rest.front() == '(') rest.remove_prefix(1);
            if (!rest.empty() && rest.back() == ')') rest.remove_suffix(1);
            while (n < 3) {
                const size_t comma = rest.find(',');
                double d = 0;
                if (!Fw::TryStrToFloat(Fw::Trim(std::string(rest.substr(0, comma))), d))
                    throw Fw::EReadError(Fw::Format("Invalid point value: %s", text));
                v[n++] = static_cast<float>(d);
                // Must come before the cut below: npos + 1 wraps to 0, so nothing would be removed
                // and "(5)" would be read three times and accepted as 5,5,5.
                if (comma == std::string_view::npos) break;
                rest.remove_prefix(comma + 1);
            }
            if (n != 3) throw Fw::EReadError(Fw::Format("Invalid point value: %s", text));
            // Assigned only once all three numbers have parsed, so a failed read leaves the former
            // point untouched.
            FCoords = {v[0], v[1], v[2]};
        },
        [this](Fw::TWriter& AWriter) {
            // Runs only when some coordinate differs from 0, as the last argument tells the filer;
            // a point at the origin is not written.
            AWriter.WriteString("(" + Fw::SingleToStr(FCoords.X) + "," + Fw::SingleToStr(FCoords.Y) + "," +
                                Fw::SingleToStr(FCoords.Z) + ")");
        },
        FCoords.X != 0 || FCoords.Y != 0 || FCoords.Z != 0);
}

TTavolinAudioMap::TTavolinAudioMap(Fw::TPersistent* AOwner)
    : Fw::TOwnedCollection(AOwner, TTavolinAudioMapItem::ClassInfo()) {}

// ============================================================================
// TTavolinAudioManagerController

// The map exists from construction on, also for a controller made with a
// plain new (which skips AfterConstruction).
TTavolinAudioManagerController::TTavolinAudioManagerController(Fw::TComponent* AOwner)
    : Fw::TComponent(AOwner), FAudioManager(this), FMap(new TTavolinAudioMap(this)) {}

void TTavolinAudioManagerController::AfterConstruction() {
    Fw::TComponent::AfterConstruction();
    // Starts with no remembered channels, but keeps a map that the constructor has already made,
    // along with its items.
    FChannelMap.clear();
    if (!FMap) FMap.reset(new TTavolinAudioMap(this));
}

TTavolinAudioManagerController::~TTavolinAudioManagerController() {
    SetAudioManager(nullptr);
    FMap.reset();
    FChannelMap.clear();
}

TTavolinFMODAudioManager* TTavolinAudioManagerController::AudioManager() const { return FAudioManager; }

void TTavolinAudioManagerController::SetAudioManager(TTavolinFMODAudioManager* AValue) { FAudioManager = AValue; }

// Copies the items into the controller's own map; the FMap pointer stays the same and AValue is
// not taken over.
void TTavolinAudioManagerController::SetMap(TTavolinAudioMap* AValue) { FMap->Assign(AValue); }

// ASoundID is the index handed to the audio manager's PlaySound. AStates are the states that must
// be present at dispatch; further active states do not prevent a match.
TTavolinAudioMapItem* TTavolinAudioManagerController::AddHotKeyMapping(const std::string& AName,
                                                                       std::int32_t ASoundID,
                                                                       TTavolinCharacterControllerHotKey AHotKey,
                                                                       TTavolinCharacterControllerStates AStates) {
    auto* item = FMap->AddItem<TTavolinAudioMapItem>();
    item->SetDisplayName(AName);
    item->SetKind(TTavolinAudioMapKind::HotKeyMap);
    item->SetSoundID(ASoundID);
    item->SetHotKey(AHotKey);
    item->SetStates(AStates);
    return item;
}

// The item's kind keeps it out of DispatchSound's hot-key search.
TTavolinAudioMapItem* TTavolinAudioManagerController::AddCoordinateMapping(const std::string& AName,
                                                                           std::int32_t ASoundID,
                                                                           const Fw::TPoint3D& ACoord, float ARadius) {
    auto* item = FMap->AddItem<TTavolinAudioMapItem>();
    item->SetDisplayName(AName);
    item->SetKind(TTavolinAudioMapKind::CoordinatesMap);
    item->SetSoundID(ASoundID);
    item->SetCoords(ACoord);
    item->SetRadius(ARadius);
    return item;
}

void TTavolinAudioManagerController::DispatchSound(TTavolinCharacterControllerHotKey AHotKey,
                                                   TTavolinCharacterControllerStates AStates,
                                                   const Fw::TPoint3D&) {
    if (FAudioManager == nullptr) return;
    // The handlers may free the controller, what it lies under, or the map's
    // items: it is held, and stops once it went or the item left the map.
    const THold hold(this);
    // Compares addresses without dereferencing AItem, so it may be asked about an item already
    // freed. It reads FMap, so hold.Gone() has to be checked first.
    const auto listed = [this](const TTavolinAudioMapItem* AItem) {
        for (int j = 0; j < FMap->Count(); ++j)
            if (FMap->Items(j) == AItem) return true;
        return false;
    };
    // Count is read afresh on each turn because a query handler may have added or removed items.
    for (int i = 0; i < FMap->Count(); ++i) {
        TTavolinAudioMapItem* item = FMap->Items(i);
        if (item->Kind() != TTavolinAudioMapKind::HotKeyMap || item->HotKey() != AHotKey) continue;
        if (!(item->States() <= AStates)) continue;
        // Copied because the item may be gone by the time the channel is stored under this ID.
        const std::int32_t sound = item->SoundID();
        const auto found = FChannelMap.find(sound);
        // The query is raised only for a remembered channel that still plays. With no handler
        // assigned, the sound is simply started again.
        if (found != FChannelMap.end() && found->second && found->second->IsPlaying() && OnChannelQuery.Assigned()) {
            // A reference of its own keeps the channel alive even if the handler frees the
            // controller and its channel map.
            const Fw::TIntf<ITavolinFMODChannel> playing = found->second;
            const bool skip = OnChannelQuery(this, playing);
            if (hold.Gone()) return;
            // True from the handler passes over this item only; the search goes on with the next
            // one.
            if (skip) continue;
            // A handler that took the item out of the map, or freed the
            // audio manager, ends the search.
            if (!listed(item) || FAudioManager == nullptr) return;
        }
        Fw::TIntf<ITavolinFMODChannel> channel = FAudioManager->PlaySound(sound, nullptr, false);
        // A sound that yields no channel ends the dispatch; later matching items are not tried.
        if (!channel || hold.Gone()) return;
        if (!Fw::RaiseHeld(this, OnPlayback, this, item, channel)) return;
        // Replaces the channel remembered for this ID, so items sharing a sound ID share one entry
        // and the query sees the latest channel.
        FChannelMap[sound] = channel;
        // OnPlayback may have removed the item, which must not reach the next handler as a
        // dangling pointer.
        if (!listed(item)) return;
        Fw::RaiseHeld(this, OnAddToPlaylist, this, item, channel);
        return;
    }
}

void TTavolinAudioManagerController::RegisterClass() {
    using T = TTavolinAudioManagerController;
    Fw::TClassBuilder<T>("Tavolin.Controller.Input.AudioManager")
        .Property("AudioManager", &T::AudioManager, &T::SetAudioManager)
        .Property("Map", &T::Map, &T::SetMap)
        .Event("OnChannelQuery", &T::OnChannelQuery)
        .Event("OnPlayback", &T::OnPlayback)
        .Event("OnAddToPlaylist", &T::OnAddToPlaylist);
}

namespace ControllerInputAudioManager {

// The enumeration comes first because the item class publishes a property of that type.
void Initialize() {
    Fw::RegisterEnum<TTavolinAudioMapKind>({"HotKeyMap", "CoordinatesMap"});
    Fw::TClassBuilder<TTavolinAudioMap>("Tavolin.Controller.Input.AudioManager");
    TTavolinAudioMapItem::RegisterClass();
    TTavolinAudioManagerController::RegisterClass();
}

// Unregisters the classes in the reverse of the order in which Initialize registered them.
void Finalize() {
    Fw::UnregisterClass(TTavolinAudioManagerController::ClassInfo());
    Fw::UnregisterClass(TTavolinAudioMapItem::ClassInfo());
    Fw::UnregisterClass(TTavolinAudioMap::ClassInfo());
}

}  // namespace ControllerInputAudioManager

}  // namespace Tavolin

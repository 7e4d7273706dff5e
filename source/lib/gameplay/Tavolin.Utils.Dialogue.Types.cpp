/*
 * Builds the object tree behind a dialogue: a dialogue owns characters and items, and an item owns
 * child items and events. An object does not store its system or dialogue; it asks the collection
 * it sits in, which asks its owner, so the answer changes as soon as SetCollection moves the
 * object. Copying runs through AssignTo, which calls up the class chain and clones owned children
 * into the destination. The pointers to characters, to the current item and to paused items own
 * nothing, so moves and BeforeDestruction have to clear them. Initialize registers the enums and
 * classes with the framework, and Finalize unregisters the classes.
 */
#include "lib/gameplay/Tavolin.Utils.Dialogue.Types.h"

#include "framework/core/FormStreaming.h"
#include "framework/rtl/Json.h"
#include "framework/rtl/SysUtils.h"
#include "framework/rtl/Timers.h"
#include "lib/gameplay/Tavolin.Utils.Dialogue.System.h"

namespace Tavolin {

namespace {

constexpr const char* TypesUnit = "Tavolin.Utils.Dialogue.Types";
// Times a new object draws its random id while the id is taken in its system.
constexpr int MaxIdentDraws = 100;

// Returns its argument so that it can wrap the collection inside a constructor's initializer list
// and stop the construction before the base class receives a wrong one. The cast of a null pointer
// yields null, so a missing collection is rejected too and reported as "nil".
Fw::TCollection* CheckSystemCollection(Fw::TCollection* ACollection) {
    if (dynamic_cast<TTavolinDialogueSystemCollection*>(ACollection) == nullptr)
        throw Fw::Exception(Fw::Format("invalid collection type - TTavolinDialogueSystemCollection expected, but %s found",
                                       ACollection ? std::string(ACollection->ClassName()) : std::string("nil")));
    return ACollection;
}

// Stricter than the check above, which still runs afterwards in the parent class. A
// TTavolinDialogueCollection passes that one but fails here, so an item cannot be created directly
// among the dialogues of a system.
Fw::TCollection* CheckCustomCollection(Fw::TCollection* ACollection) {
    if (dynamic_cast<TTavolinDialogueCustomCollection*>(ACollection) == nullptr)
        throw Fw::Exception(Fw::Format("invalid collection type - TTavolinDialogueCustomCollection expected, but %s found",
                                       ACollection ? std::string(ACollection->ClassName()) : std::string("nil")));
    return ACollection;
}

// A map's JSON form as a stored property: written as text, read back after
// the map is cleared.
template <typename TMap>
void DefineMapProperty(Fw::TFiler& AFiler, const std::string& AName, TMap* AMap) {
    AFiler.DefineProperty(
        AName,
        [AMap](Fw::TReader& AReader) {
            // The text is read before the map is cleared, so a reader that throws leaves the old
            // entries in place.
            const std::string text = AReader.ReadString();
            AMap->Clear();
            std::unique_ptr<Fw::TJSONObject> object = Fw::TJSONObject::ParseJSONObject(text);
            AMap->FromJSON(object.get());
        },
        [AMap](Fw::TWriter& AWriter) { AWriter.WriteString(AMap->ToJSON()->ToJSON()); }, true);
}

// The dialogue of an item or a character; null out of every dialogue (also
// in an item collection whose owner is no dialogue object).
TTavolinDialogue* DialogueOf(const Fw::TCollectionItem* AItem) {
    // A dialogue sits in a TTavolinDialogueCollection, which is no custom collection, and a
    // detached object has no collection; both give null here.
    auto* collection = dynamic_cast<TTavolinDialogueCustomCollection*>(AItem->Collection());
    if (collection == nullptr) return nullptr;
    try {
        return collection->Dialogue();
    } catch (const Fw::Exception&) {
        return nullptr;
    }
}

// Null stands for "no system", including the case where an item collection throws because its
// owner is neither a dialogue nor an item. Moves use this form, since an object outside every
// system must still be movable.
TTavolinDialogueSystem* SystemOf(const TTavolinDialogueCustomItem* AItem) {
    try {
        return AItem->DialogueSystem();
    } catch (const Fw::Exception&) {
        return nullptr;
    }
}

// Every item below AParent, depth first.
template <typename F>
void ForEachItemBelow(const TTavolinDialogueParentItem* AParent, F& AVisit) {
    // AParent itself is not visited, so callers handle it separately. The loop goes by index and
    // uses the item again after the visit, so AVisit must not add, remove or free items.
    for (int i = 0; i < AParent->Items()->Count(); ++i) {
        TTavolinDialogueItem* item = AParent->Items()->Items(i);
        AVisit(item);
        ForEachItemBelow(item, AVisit);
    }
}

}  // namespace

// Picks the text for the system's language, then the "*" entry, then "en-us". With the language
// "de-de" and a map holding "*" and "en-us", the "*" text is returned. A key that is present wins
// even if its text is empty; with none of the three the result is an empty string.
std::string DialogueTextOf(const TTavolinLanguageMap& AMap, const TTavolinDialogueSystem* ASystem) {
    const std::string code = ASystem ? ASystem->LanguageName() : LanguageIdToCode(0);
    for (const std::string& key : {code, std::string("*"), std::string("en-us")})
        if (const std::string* text = AMap.Find(key)) return *text;
    return std::string();
}

// ---------------------------------------------------------------------------
// TTavolinDialogueVariables

void TTavolinDialogueVariables::Assign(const TTavolinDialogueVariables* ASource) {
    // Assigning a map to itself has to stop here, because Clear would empty the source before it
    // is copied. A null source leaves the map as it was.
    if (ASource == nullptr || ASource == this) return;
    Clear();
    for (const auto& pair : *ASource) Add(pair.Key, pair.Value);
}

// ---------------------------------------------------------------------------
// Collections

TTavolinDialogueSystem* TTavolinDialogueSystemCollection::DialogueSystem() const {
    return dynamic_cast<TTavolinDialogueSystem*>(GetOwner());
}

TTavolinDialogueCollection::TTavolinDialogueCollection(TTavolinDialogueSystem* AOwner)
    : TTavolinDialogueSystemCollection(AOwner, TTavolinDialogue::ClassInfo()) {}

TTavolinDialogue* TTavolinDialogueCollection::Items(int AIndex) const {
    return Fw::As<TTavolinDialogue>(TTavolinDialogueSystemCollection::Items(AIndex));
}

// The owner of a custom collection is a dialogue or an item rather than a system, so the system is
// reached through the dialogue. A dialogue that is in no system gives null.
TTavolinDialogueSystem* TTavolinDialogueCustomCollection::DialogueSystem() const {
    TTavolinDialogue* dialogue = Dialogue();
    return dialogue ? dialogue->DialogueSystem() : nullptr;
}

// This fits collections owned directly by a dialogue, such as the characters. Item and event
// collections can hang deeper in the tree and bring their own versions that go through the owning
// item.
TTavolinDialogue* TTavolinDialogueCustomCollection::Dialogue() const {
    return dynamic_cast<TTavolinDialogue*>(GetOwner());
}

TTavolinDialogueCharacterCollection::TTavolinDialogueCharacterCollection(TTavolinDialogue* AOwner)
    : TTavolinDialogueCustomCollection(AOwner, TTavolinDialogueCharacter::ClassInfo()) {}

TTavolinDialogueCharacter* TTavolinDialogueCharacterCollection::Items(int AIndex) const {
    return Fw::As<TTavolinDialogueCharacter>(TTavolinDialogueCustomCollection::Items(AIndex));
}

TTavolinDialogueItemCollection::TTavolinDialogueItemCollection(TTavolinDialogueParentItem* AOwner)
    : TTavolinDialogueCustomCollection(AOwner, TTavolinDialogueItem::ClassInfo()) {}

TTavolinDialogueItem* TTavolinDialogueItemCollection::Items(int AIndex) const {
    return Fw::As<TTavolinDialogueItem>(TTavolinDialogueCustomCollection::Items(AIndex));
}

// Climbs one level per call: an item asks its collection, the collection asks its owner, until the
// owner is a dialogue. For an item two levels down the path is collection, parent item, that
// item's collection, dialogue, system. A detached item on the way ends the climb with null,
// whereas an owner that is neither a dialogue nor an item, or no owner at all, throws.
TTavolinDialogueSystem* TTavolinDialogueItemCollection::DialogueSystem() const {
    if (auto* dialogue = dynamic_cast<TTavolinDialogue*>(GetOwner())) return dialogue->DialogueSystem();
    if (auto* item = dynamic_cast<TTavolinDialogueItem*>(GetOwner())) return item->DialogueSystem();
    throw Fw::Exception("invalid owner of TTavolinDialogueItem - GetDialogueSystem() failed");
}

// Same climb as DialogueSystem, ending at the dialogue. Code that must not fail, such as a move or
// a teardown, has to catch the exception or use DialogueOf.
TTavolinDialogue* TTavolinDialogueItemCollection::Dialogue() const {
    if (auto* dialogue = dynamic_cast<TTavolinDialogue*>(GetOwner())) return dialogue;
    if (auto* item = dynamic_cast<TTavolinDialogueItem*>(GetOwner())) return item->Dialogue();
    throw Fw::Exception("invalid owner of TTavolinDialogueItem - GetDialogue() failed");
}

// The parent may be an item or the dialogue itself; climbing loops tell the two apart by a cast to
// TTavolinDialogueItem.
TTavolinDialogueParentItem* TTavolinDialogueItemCollection::Parent() const {
    return dynamic_cast<TTavolinDialogueParentItem*>(GetOwner());
}

TTavolinDialogueItemEventCollection::TTavolinDialogueItemEventCollection(TTavolinDialogueItem* AOwner)
    : TTavolinDialogueCustomCollection(AOwner, TTavolinDialogueItemEvent::ClassInfo()) {}

TTavolinDialogueItemEvent* TTavolinDialogueItemEventCollection::Items(int AIndex) const {
    return Fw::As<TTavolinDialogueItemEvent>(TTavolinDialogueCustomCollection::Items(AIndex));
}

// An event has no direct link to the dialogue, so the way leads over the item that owns the event.
// This also serves the inherited DialogueSystem, which starts from Dialogue.
TTavolinDialogue* TTavolinDialogueItemEventCollection::Dialogue() const {
    TTavolinDialogueItem* item = DialogueItem();
    return item ? item->Dialogue() : nullptr;
}

TTavolinDialogueItem* TTavolinDialogueItemEventCollection::DialogueItem() const {
    return dynamic_cast<TTavolinDialogueItem*>(GetOwner());
}

// ---------------------------------------------------------------------------
// TTavolinDialogueCustomItem

TTavolinDialogueCustomItem::TTavolinDialogueCustomItem(Fw::TCollection* ACollection)
    : Fw::TCollectionItem(ACollection) {}

// Gives the object a provisional id made of its class name, an underscore and a random number.
// Loading or AssignTo may replace it later. Without a system there is nothing to compare with and
// the first draw stands; after MaxIdentDraws clashes the last draw is kept, so the loop always
// ends.
void TTavolinDialogueCustomItem::AfterConstruction() {
    Fw::TCollectionItem::AfterConstruction();
    const std::string prefix = std::string(ClassName()) + "_";
    TTavolinDialogueSystem* system = DialogueSystem();
    for (int draw = 0; draw < MaxIdentDraws; ++draw) {
        FIdent = prefix + std::to_string(Fw::Random(10000));
        // The object already carries the drawn id at this point, so it passes itself along with
        // the id to be checked.
        if (system == nullptr || !system->IdentInUse(FIdent, this)) break;
    }
}

// Forgets the item's interface element when that component is freed. The
// item's system hears of it too, but an item can be outside every system
// (taken out of its collection, alone or with the item above it) and still
// be put back later.
class TTavolinDialogueCustomItem::TElementWatch final : public Fw::TComponent {
    FW_CLASS(TElementWatch, Fw::TComponent)
public:
    explicit TElementWatch(TTavolinDialogueCustomItem* AItem) : Fw::TComponent(nullptr), FItem(AItem) {}
    // An element that is no component makes the cast null, which ends the watch on the previous
    // one.
    void Watch(Fw::TObject*, Fw::TObject* ANew) { FElement = dynamic_cast<Fw::TComponent*>(ANew); }

private:
    void ElementWent(Fw::TComponent* AElement) {
        // The pointer is cleared only while it still names the component that went; a different
        // element set in the meantime stays.
        if (FItem->FUIElement == AElement) FItem->FUIElement = nullptr;
    }

    TTavolinDialogueCustomItem* FItem;
    Fw::TComponentRef<Fw::TComponent, "UIElement", &TElementWatch::ElementWent> FElement{this};
};

// Defined here and not in the class because the unique_ptr to TElementWatch needs the complete
// type to delete it.
TTavolinDialogueCustomItem::~TTavolinDialogueCustomItem() = default;

// The watch is created with the first component and then kept for later elements, so items without
// an interface element do without it. Once it exists it has to see each new value, null and plain
// objects included, or it would go on following the old component.
void TTavolinDialogueCustomItem::SetUIElement(Fw::TObject* AValue) {
    if (FElementWatch == nullptr && dynamic_cast<Fw::TComponent*>(AValue) != nullptr)
        FElementWatch = std::make_unique<TElementWatch>(this);
    if (FElementWatch != nullptr) FElementWatch->Watch(FUIElement, AValue);
    FUIElement = AValue;
    if (TTavolinDialogueSystem* system = DialogueSystem()) system->WatchObject(AValue);
}

TTavolinDialogueSystem* TTavolinDialogueCustomItem::DialogueSystem() const {
    auto* collection = dynamic_cast<TTavolinDialogueSystemCollection*>(Collection());
    return collection ? collection->DialogueSystem() : nullptr;
}

void TTavolinDialogueCustomItem::SetCollection(Fw::TCollection* AValue) {
    if (AValue == Collection()) return;
    // Both systems are worked out from the current collection, so the old one must be taken before
    // the base class makes the move and the new one after it.
    TTavolinDialogueSystem* from = SystemOf(this);
    Fw::TCollectionItem::SetCollection(AValue);
    TTavolinDialogueSystem* to = SystemOf(this);
    // A system that did not hold the item before has not heard of its element yet. A move within
    // one system needs no second notice.
    if (to != nullptr && to != from) to->WatchObject(FUIElement);
}

// The id is copied along with the rest, so a copy answers to the same id as its source and
// replaces the one drawn in AfterConstruction.
void TTavolinDialogueCustomItem::AssignTo(Fw::TPersistent* ADest) {
    auto* dest = dynamic_cast<TTavolinDialogueCustomItem*>(ADest);
    if (dest == nullptr) {
        Fw::TCollectionItem::AssignTo(ADest);
        return;
    }
    dest->FIdent = FIdent;
    dest->FEnabled = FEnabled;
    // Goes through the setter so that the destination sets up its own watch and its own system
    // hears of the element; copying the bare pointer would leave it dangling once the component is
    // freed.
    dest->SetUIElement(FUIElement);
    dest->FPosition = FPosition;
}

void TTavolinDialogueCustomItem::DefineProperties(Fw::TFiler& AFiler) {
    Fw::TCollectionItem::DefineProperties(AFiler);
    AFiler.DefineProperty(
        "Position",
        [this](Fw::TReader& AReader) {
            const std::string text = AReader.ReadString();
            std::vector<std::string> parts;
            std::string part;
            // Splits at commas and brackets and skips empty parts. "(12.5,-3)" gives "12.5" at the
            // comma and "-3" at the closing bracket. The appended comma flushes the last part when
            // the text has no brackets, as in "12.5,-3".
            for (char c : text + ",") {
                if (c == ',' || c == '(' || c == ')') {
                    if (!part.empty()) parts.push_back(part);
                    part.clear();
                } else {
                    part += c;
                }
            }
            float x = 0, y = 0;
            // Anything but exactly two readable numbers leaves the position as it was; a half-read
            // pair is not applied.
            if (parts.size() == 2 && Fw::TryStrToFloat(Fw::Trim(parts[0]), x) && Fw::TryStrToFloat(Fw::Trim(parts[1]), y))
                FPosition = Fw::TPointF{x, y};
        },
        [this](Fw::TWriter& AWriter) {
            // The reader splits at commas, so the numbers themselves must be written without one.
            AWriter.WriteString("(" + Fw::FloatToGeneral(FPosition.X) + "," + Fw::FloatToGeneral(FPosition.Y) + ")");
        },
        true);
}

void TTavolinDialogueCustomItem::RegisterClass() {
    Fw::TClassBuilder<TTavolinDialogueCustomItem>(TypesUnit)
        .Property("Ident", &TTavolinDialogueCustomItem::FIdent)
        .Property("Enabled", &TTavolinDialogueCustomItem::FEnabled).Default(true)
        .Property("UIElement", &TTavolinDialogueCustomItem::UIElement, &TTavolinDialogueCustomItem::SetUIElement).Public()
        .Property("Position", &TTavolinDialogueCustomItem::Position, &TTavolinDialogueCustomItem::SetPosition).Public();
}

// ---------------------------------------------------------------------------
// TTavolinDialogueParameterizedItem

TTavolinDialogueParameterizedItem::TTavolinDialogueParameterizedItem(Fw::TCollection* ACollection)
    : TTavolinDialogueCustomItem(ACollection), FParameters(std::make_unique<TTavolinDialogueParameters>()) {}

TTavolinDialogueParameterizedItem::~TTavolinDialogueParameterizedItem() = default;

// An existing parameter of the same name is overwritten.
void TTavolinDialogueParameterizedItem::AddParameter(const std::string& AName, const Fw::TValue& AValue) {
    FParameters->AddOrSetValue(AName, AValue);
}

// An unknown name gives an empty value rather than an error, so a caller cannot tell a missing
// parameter from one stored empty.
Fw::TValue TTavolinDialogueParameterizedItem::GetParameter(const std::string& AName) const {
    const Fw::TValue* value = FParameters->Find(AName);
    return value ? *value : Fw::TValue();
}

void TTavolinDialogueParameterizedItem::RemoveParameter(const std::string& AName) { FParameters->Remove(AName); }

void TTavolinDialogueParameterizedItem::AssignTo(Fw::TPersistent* ADest) {
    TTavolinDialogueCustomItem::AssignTo(ADest);
    if (auto* dest = dynamic_cast<TTavolinDialogueParameterizedItem*>(ADest))
        for (const auto& pair : *FParameters) dest->FParameters->Add(pair.Key, pair.Value);
}

void TTavolinDialogueParameterizedItem::DefineProperties(Fw::TFiler& AFiler) {
    TTavolinDialogueCustomItem::DefineProperties(AFiler);
    DefineMapProperty(AFiler, "ParameterMap", FParameters.get());
}

void TTavolinDialogueParameterizedItem::RegisterClass() {
    Fw::TClassBuilder<TTavolinDialogueParameterizedItem> builder(TypesUnit);
}

// ---------------------------------------------------------------------------
// TTavolinDialogueParentItem

TTavolinDialogueParentItem::TTavolinDialogueParentItem(Fw::TCollection* ACollection)
    : TTavolinDialogueParameterizedItem(CheckSystemCollection(ACollection)),
      FItems(new TTavolinDialogueItemCollection(this)) {}

TTavolinDialogueParentItem::~TTavolinDialogueParentItem() = default;

// Meant to be called from BeforeDestruction of the derived classes, while the object still has its
// full type. In the destructor of this class a cast of the owner to TTavolinDialogue or
// TTavolinDialogueItem already fails, and children being freed could no longer find their
// dialogue.
void TTavolinDialogueParentItem::FreeItems() {
    if (FItems) FItems->Clear();
}

// Copies the items and leaves AValue with its owner. The check for the own collection is needed
// because Clear would empty the source first; for the same reason AValue must not belong to an
// item somewhere below this one. Null just empties the list.
void TTavolinDialogueParentItem::SetItems(TTavolinDialogueItemCollection* AValue) {
    if (AValue == FItems.get()) return;
    FItems->Clear();
    if (AValue == nullptr) return;
    for (int i = 0; i < AValue->Count(); ++i) AValue->Items(i)->Clone(FItems.get());
}

// Looks at direct children only and keeps their order. The result holds plain pointers that own
// nothing, so it must not outlive the items.
TTavolinDialogueItemList TTavolinDialogueParentItem::GetAvailableItems() const {
    TTavolinDialogueItemList result;
    for (int i = 0; i < FItems->Count(); ++i) {
        TTavolinDialogueItem* item = FItems->Items(i);
        if (item->Enabled()) result.push_back(item);
    }
    return result;
}

void TTavolinDialogueParentItem::ClearItems() { FItems->Clear(); }

// Searches depth first, an item before its children, and disabled items count as well. With items
// A and B, where A contains C, the order is A, C, B; if an id occurs twice, the first in this
// order wins. A dialogue's own id is not compared, as a dialogue is no item.
TTavolinDialogueItem* TTavolinDialogueParentItem::FindItem(const std::string& AId) {
    if (auto* self = dynamic_cast<TTavolinDialogueItem*>(this))
        if (self->Ident() == AId) return self;
    for (int i = 0; i < FItems->Count(); ++i)
        if (TTavolinDialogueItem* found = FItems->Items(i)->FindItem(AId)) return found;
    return nullptr;
}

// Unlike FindItem this covers direct children only, since the index is valid just for this
// collection; -1 means not found.
int TTavolinDialogueParentItem::FindItemIndex(const std::string& AId) const {
    for (int i = 0; i < FItems->Count(); ++i)
        if (FItems->Items(i)->Ident() == AId) return i;
    return -1;
}

void TTavolinDialogueParentItem::UnrefCharacter(TTavolinDialogueCharacter* ACharacter) {
    for (int i = 0; i < FItems->Count(); ++i) {
        TTavolinDialogueItem* child = FItems->Items(i);
        // Compares the resolved pointer, not the text. The null test matters when ACharacter is
        // null: without it, items that have not resolved their character yet would match and lose
        // their text.
        if (child->FCharacterRef != nullptr && child->FCharacterRef == ACharacter) {
            child->FCharacterRef = nullptr;
            // The text goes too, otherwise GetCharacterRef would search again and could pick
            // another character with a matching id or name.
            child->FCharacter.clear();
        }
        child->UnrefCharacter(ACharacter);
    }
}

// Climbs from the target collection to the root and throws when it meets this object. With A
// containing B and B containing C, moving A into the items of C visits C, B and then A. Such a
// move would close a ring, and the climbs for dialogue and system would not end. A null target or
// one that holds no items passes at once.
void TTavolinDialogueParentItem::CheckNotUnderItself(Fw::TCollection* AValue) const {
    auto* items = dynamic_cast<TTavolinDialogueItemCollection*>(AValue);
    TTavolinDialogueParentItem* walk = items ? items->Parent() : nullptr;
    while (walk != nullptr) {
        if (walk == this)
            throw Fw::Exception(Fw::Format(
                "invalid dialogue item - \"%s\" cannot be moved under itself or one of its own items", Ident()));
        auto* item = dynamic_cast<TTavolinDialogueItem*>(walk);
        walk = item ? item->Parent() : nullptr;
    }
}

void TTavolinDialogueParentItem::SetCollection(Fw::TCollection* AValue) {
    if (AValue == Collection()) return;
    // The checks come before the move, so a refused move leaves the tree unchanged.
    CheckNotUnderItself(AValue);
    // Null is let through because it takes the dialogue out of its collection.
    if (AValue != nullptr && dynamic_cast<TTavolinDialogue*>(this) != nullptr &&
        dynamic_cast<TTavolinDialogueCollection*>(AValue) == nullptr)
        throw Fw::Exception(Fw::Format("invalid collection type - TTavolinDialogueCollection expected, but %s found",
                                       std::string(AValue->ClassName())));
    TTavolinDialogueSystem* from = SystemOf(this);
    TTavolinDialogueParameterizedItem::SetCollection(AValue);
    TTavolinDialogueSystem* to = SystemOf(this);
    // Nothing to do when the tree ends up outside every system or stays in the same one, which
    // already knows the elements.
    if (to == nullptr || to == from) return;
    // The new system hears of the interface elements of the whole tree (its
    // own one it heard of above).
    const auto watch = [to](TTavolinDialogueCustomItem* AItem) { to->WatchObject(AItem->UIElement()); };
    const auto watchItem = [&](TTavolinDialogueItem* AItem) {
        watch(AItem);
        for (int e = 0; e < AItem->Events()->Count(); ++e) watch(AItem->Events()->Items(e));
    };
    // ForEachItemBelow starts below this object, so whatever hangs directly on it is handled
    // first: the events of an item or the characters of a dialogue.
    if (auto* self = dynamic_cast<TTavolinDialogueItem*>(this))
        for (int e = 0; e < self->Events()->Count(); ++e) watch(self->Events()->Items(e));
    if (auto* dialogue = dynamic_cast<TTavolinDialogue*>(this))
        for (int c = 0; c < dialogue->Characters()->Count(); ++c) watch(dialogue->Characters()->Items(c));
    ForEachItemBelow(this, watchItem);
}

// Appends deep copies behind the children the destination already has, unlike SetItems, which
// clears first. Each Clone copies its own subtree in turn.
void TTavolinDialogueParentItem::AssignTo(Fw::TPersistent* ADest) {
    TTavolinDialogueParameterizedItem::AssignTo(ADest);
    if (auto* dest = dynamic_cast<TTavolinDialogueParentItem*>(ADest))
        for (int i = 0; i < FItems->Count(); ++i) FItems->Items(i)->Clone(dest->FItems.get());
}

void TTavolinDialogueParentItem::RegisterClass() {
    Fw::TClassBuilder<TTavolinDialogueParentItem>(TypesUnit)
        .Property("Items", &TTavolinDialogueParentItem::Items, &TTavolinDialogueParentItem::SetItems);
}

// ---------------------------------------------------------------------------
// TTavolinDialogue

TTavolinDialogue::TTavolinDialogue(Fw::TCollection* ACollection)
    : TTavolinDialogueParentItem(ACollection), FCharacters(new TTavolinDialogueCharacterCollection(this)) {}

TTavolinDialogue::~TTavolinDialogue() = default;

// The order keeps pointers from outliving their targets: first the current and paused items are
// dropped, then the items, which may point to characters, then the characters. It happens before
// the destructors so that the children can still recognise their owner as a dialogue.
void TTavolinDialogue::BeforeDestruction() {
    FCurrentItem = nullptr;
    FPausedItems.clear();
    FreeItems();
    if (FCharacters) FCharacters->Clear();
    TTavolinDialogueParentItem::BeforeDestruction();
}

// Replaces the characters by copies under the same rules as SetItems: AValue keeps its own, null
// empties the list, and the own collection is ignored.
void TTavolinDialogue::SetCharacters(TTavolinDialogueCharacterCollection* AValue) {
    if (AValue == FCharacters.get()) return;
    FCharacters->Clear();
    if (AValue == nullptr) return;
    for (int i = 0; i < AValue->Count(); ++i) AValue->Items(i)->Clone(FCharacters.get());
}

// Called when an item is freed or leaves this dialogue. It removes each occurrence in the paused
// list and does nothing for an item that is in neither place.
void TTavolinDialogue::ForgetItem(TTavolinDialogueItem* AItem) {
    if (FCurrentItem == AItem) FCurrentItem = nullptr;
    std::erase(FPausedItems, AItem);
}

TTavolinDialogueCustomItem* TTavolinDialogue::Clone(Fw::TCollection* ACollection) {
    return CloneAs<TTavolinDialogue>(ACollection);
}

TTavolinDialogueCharacter* TTavolinDialogue::FindCharacterById(const std::string& AId) const {
    for (int i = 0; i < FCharacters->Count(); ++i)
        if (FCharacters->Items(i)->Ident() == AId) return FCharacters->Items(i);
    return nullptr;
}

// Names are not checked for duplicates, so the first character in collection order is returned.
TTavolinDialogueCharacter* TTavolinDialogue::FindCharacterByName(const std::string& AName) const {
    for (int i = 0; i < FCharacters->Count(); ++i)
        if (FCharacters->Items(i)->Name() == AName) return FCharacters->Items(i);
    return nullptr;
}

void TTavolinDialogue::AssignTo(Fw::TPersistent* ADest) {
    auto* dest = dynamic_cast<TTavolinDialogue*>(ADest);
    // The characters are cloned before the base class clones the items, so they are in place when
    // a copied item looks up its character in the new dialogue.
    if (dest != nullptr)
        for (int i = 0; i < FCharacters->Count(); ++i) FCharacters->Items(i)->Clone(dest->FCharacters.get());
    TTavolinDialogueParentItem::AssignTo(ADest);
    if (dest != nullptr) {
        // The running state is not copied: current and paused items of the source belong to the
        // source's tree, so the destination starts idle.
        dest->FStarted = false;
        dest->FPaused = false;
        dest->FCurrentItem = nullptr;
        dest->FPausedItems.clear();
    }
}

void TTavolinDialogue::RegisterClass() {
    Fw::TClassBuilder<TTavolinDialogue>(TypesUnit)
        .Property("Characters", &TTavolinDialogue::Characters, &TTavolinDialogue::SetCharacters)
        .Property("CurrentItem", &TTavolinDialogue::CurrentItem).Public()
        .Property("Started", &TTavolinDialogue::Started).Public()
        .Property("Paused", &TTavolinDialogue::Paused).Public();
}

// ---------------------------------------------------------------------------
// TTavolinDialogueItem

TTavolinDialogueItem::TTavolinDialogueItem(Fw::TCollection* ACollection)
    : TTavolinDialogueParentItem(CheckCustomCollection(ACollection)),
      FText(std::make_unique<TTavolinLanguageMap>()),
      FEvents(new TTavolinDialogueItemEventCollection(this)),
      FExecTimer(std::make_unique<Fw::TTimer>(3600000, nullptr, false)) {
    // The handler keeps a bare pointer to the item, so the timer must not outlive it;
    // BeforeDestruction frees the timer first.
    FExecTimer->OnTimer = [this](Fw::TTimer*) { DoTimeout(); };
}

TTavolinDialogueItem::~TTavolinDialogueItem() = default;

void TTavolinDialogueItem::BeforeDestruction() {
    // Stopped before anything else is taken apart, so that no timeout reaches a half-cleared item.
    FExecTimer->SetEnabled(false);
    FExecTimer.reset();
    // A freed item is neither current nor waiting to be resumed.
    TTavolinDialogue* dialogue = nullptr;
    // An item collection with an unfamiliar owner throws here. There is no dialogue to tell then,
    // and the teardown has to go on.
    try {
        dialogue = Dialogue();
    } catch (const Fw::Exception&) {
    }
    if (dialogue != nullptr) dialogue->ForgetItem(this);
    // Events and children go while this item is still in its collection and has its full type,
    // since they climb through it to reach the dialogue.
    FEvents->Clear();
    FText->Clear();
    FreeItems();
    TTavolinDialogueParentItem::BeforeDestruction();
}

void TTavolinDialogueItem::SetCollection(Fw::TCollection* AValue) {
    if (AValue == Collection()) return;
    if (AValue != nullptr && dynamic_cast<TTavolinDialogueItemCollection*>(AValue) == nullptr)
        throw Fw::Exception(Fw::Format("invalid collection type - TTavolinDialogueItemCollection expected, but %s found",
                                       std::string(AValue->ClassName())));
    // Taken before the move, because afterwards the old dialogue can no longer be reached from the
    // item.
    TTavolinDialogue* from = DialogueOf(this);
    TTavolinDialogueParentItem::SetCollection(AValue);
    // A move within the same dialogue keeps the current item, the paused items and the resolved
    // characters.
    if (DialogueOf(this) == from) return;
    // The tree left its dialogue: it is neither current nor paused there, and
    // its characters were those of that dialogue.
    const auto leave = [from](TTavolinDialogueItem* AItem) {
        if (from != nullptr) from->ForgetItem(AItem);
        // Only the pointer is dropped. The text in FCharacter stays, so GetCharacterRef can find a
        // matching character in the new dialogue.
        AItem->FCharacterRef = nullptr;
    };
    leave(this);
    ForEachItemBelow(this, leave);
}

// The item's own name comes first, then the name of its character, then the name from the base
// class. The const_cast is needed because looking up the character stores the result in the item.
std::string TTavolinDialogueItem::GetDisplayName() const {
    if (!FDisplayName.empty()) return FDisplayName;
    if (TTavolinDialogueCharacter* character = const_cast<TTavolinDialogueItem*>(this)->GetCharacterRef())
        return character->Name();
    return TTavolinDialogueParentItem::GetDisplayName();
}

// Replaces the events by copies under the same rules as SetItems.
void TTavolinDialogueItem::SetEvents(TTavolinDialogueItemEventCollection* AValue) {
    if (AValue == FEvents.get()) return;
    FEvents->Clear();
    if (AValue == nullptr) return;
    for (int i = 0; i < AValue->Count(); ++i) AValue->Items(i)->Clone(FEvents.get());
}

TTavolinDialogueParentItem* TTavolinDialogueItem::Parent() const {
    auto* collection = dynamic_cast<TTavolinDialogueItemCollection*>(Collection());
    return collection ? collection->Parent() : nullptr;
}

TTavolinDialogue* TTavolinDialogueItem::Dialogue() const {
    auto* collection = dynamic_cast<TTavolinDialogueCustomCollection*>(Collection());
    return collection ? collection->Dialogue() : nullptr;
}

// Resolves the text on first use and keeps the pointer. FCharacter may hold an id or a name, and
// an id match on any character beats a name match: "Guard" finds the character with that id, or
// failing that the first one named "Guard". A miss is not remembered, so the search is repeated
// next time and succeeds once the character has been added.
TTavolinDialogueCharacter* TTavolinDialogueItem::GetCharacterRef() {
    if (FCharacterRef == nullptr && !FCharacter.empty()) {
        if (TTavolinDialogue* dialogue = Dialogue()) {
            FCharacterRef = dialogue->FindCharacterById(FCharacter);
            if (FCharacterRef == nullptr) FCharacterRef = dialogue->FindCharacterByName(FCharacter);
        }
    }
    return FCharacterRef;
}

void TTavolinDialogueItem::SetCharacterRef(TTavolinDialogueCharacter* AValue) {
    FCharacterRef = AValue;
    // The id is stored next to the pointer because AssignTo copies the text alone, and a move to
    // another dialogue drops the pointer. Null clears both.
    FCharacter = AValue ? AValue->Ident() : std::string();
}

void TTavolinDialogueItem::SetCharacter(const std::string& AValue) {
    FCharacter = AValue;
    // The old pointer must go first, since GetCharacterRef searches only while it is null and
    // would otherwise return the previous character.
    FCharacterRef = nullptr;
    // Resolving at once also lets UnrefCharacter, which compares pointers, recognise this item. If
    // the character does not exist yet, the text waits for a later lookup.
    if (!FCharacter.empty()) GetCharacterRef();
}

TTavolinDialogueCustomItem* TTavolinDialogueItem::Clone(Fw::TCollection* ACollection) {
    return CloneAs<TTavolinDialogueItem>(ACollection);
}

// Filters by the enabled flag and the trigger and keeps the collection order; iteration counts
// play no part here.
std::vector<TTavolinDialogueItemEvent*> TTavolinDialogueItem::GetAvailableEvents(
    TTavolinDialogueEventTrigger ATrigger) const {
    std::vector<TTavolinDialogueItemEvent*> result;
    for (int i = 0; i < FEvents->Count(); ++i) {
        TTavolinDialogueItemEvent* event = FEvents->Items(i);
        if (event->Enabled() && event->Trigger() == ATrigger) result.push_back(event);
    }
    return result;
}

TTavolinDialogueItemEvent* TTavolinDialogueItem::FindEventById(const std::string& AId) const {
    for (int i = 0; i < FEvents->Count(); ++i)
        if (FEvents->Items(i)->Ident() == AId) return FEvents->Items(i);
    return nullptr;
}

std::string TTavolinDialogueItem::GetCurrentText() const { return DialogueTextOf(*FText, DialogueSystem()); }

void TTavolinDialogueItem::AssignTo(Fw::TPersistent* ADest) {
    TTavolinDialogueParentItem::AssignTo(ADest);
    auto* dest = dynamic_cast<TTavolinDialogueItem*>(ADest);
    if (dest == nullptr) return;
    dest->FKind = FKind;
    dest->FDisplayName = FDisplayName;
    dest->FReference = FReference;
    dest->FDisplayTime = FDisplayTime;
    dest->FCharacter = FCharacter;
    // The source's pointer leads to a character of the source's dialogue. The copy keeps the text
    // alone and resolves it where it now lives.
    dest->FCharacterRef = nullptr;
    for (int i = 0; i < FEvents->Count(); ++i) FEvents->Items(i)->Clone(dest->FEvents.get());
    for (const auto& pair : *FText) dest->FText->Add(pair.Key, pair.Value);
}

// Each level calls its base first, so an item defines Position, then ParameterMap, then TextMap.
void TTavolinDialogueItem::DefineProperties(Fw::TFiler& AFiler) {
    TTavolinDialogueParentItem::DefineProperties(AFiler);
    DefineMapProperty(AFiler, "TextMap", FText.get());
}

void TTavolinDialogueItem::RegisterClass() {
    // Character is registered with its accessors instead of its field, so setting the property
    // also renews the resolved pointer.
    Fw::TClassBuilder<TTavolinDialogueItem>(TypesUnit)
        .Property("Kind", &TTavolinDialogueItem::FKind).Default(TTavolinDialogueItemKind::Flow)
        .Property("DisplayName", &TTavolinDialogueItem::FDisplayName)
        .Property("Reference", &TTavolinDialogueItem::FReference)
        .Property("DisplayTime", &TTavolinDialogueItem::FDisplayTime).Default(0)
        .Property("Character", &TTavolinDialogueItem::GetCharacter, &TTavolinDialogueItem::SetCharacter)
        .Property("CharacterRef", &TTavolinDialogueItem::GetCharacterRef, &TTavolinDialogueItem::SetCharacterRef).Public()
        .Property("Events", &TTavolinDialogueItem::Events, &TTavolinDialogueItem::SetEvents);
}

// ---------------------------------------------------------------------------
// TTavolinDialogueItemEvent

TTavolinDialogueItemEvent::TTavolinDialogueItemEvent(Fw::TCollection* ACollection)
    : TTavolinDialogueParameterizedItem(ACollection), FData(std::make_unique<TTavolinLanguageMap>()) {}

TTavolinDialogueItemEvent::~TTavolinDialogueItemEvent() = default;

TTavolinDialogueItem* TTavolinDialogueItemEvent::DialogueItem() const {
    auto* collection = dynamic_cast<TTavolinDialogueItemEventCollection*>(Collection());
    return collection ? collection->DialogueItem() : nullptr;
}

TTavolinDialogueCustomItem* TTavolinDialogueItemEvent::Clone(Fw::TCollection* ACollection) {
    return CloneAs<TTavolinDialogueItemEvent>(ACollection);
}

std::string TTavolinDialogueItemEvent::GetCurrentData() const { return DialogueTextOf(*FData, DialogueSystem()); }

// The data texts are copied pair by pair, so source and copy own separate maps and can be edited
// apart.
void TTavolinDialogueItemEvent::AssignTo(Fw::TPersistent* ADest) {
    TTavolinDialogueParameterizedItem::AssignTo(ADest);
    auto* dest = dynamic_cast<TTavolinDialogueItemEvent*>(ADest);
    if (dest == nullptr) return;
    dest->FOwnerEvent = FOwnerEvent;
    dest->FKind = FKind;
    dest->FTrigger = FTrigger;
    dest->FScope = FScope;
    dest->FIterations = FIterations;
    dest->FIterationCount = FIterationCount;
    for (const auto& pair : *FData) dest->FData->Add(pair.Key, pair.Value);
}

void TTavolinDialogueItemEvent::DefineProperties(Fw::TFiler& AFiler) {
    TTavolinDialogueParameterizedItem::DefineProperties(AFiler);
    DefineMapProperty(AFiler, "DataMap", FData.get());
}

void TTavolinDialogueItemEvent::RegisterClass() {
    Fw::TClassBuilder<TTavolinDialogueItemEvent>(TypesUnit)
        .Property("OwnerEvent", &TTavolinDialogueItemEvent::FOwnerEvent)
        .Property("Kind", &TTavolinDialogueItemEvent::FKind).Default(TTavolinDialogueEventKind::Misc)
        .Property("Trigger", &TTavolinDialogueItemEvent::FTrigger).Default(TTavolinDialogueEventTrigger::OnBegin)
        .Property("Scope", &TTavolinDialogueItemEvent::FScope)
        .Property("Iterations", &TTavolinDialogueItemEvent::FIterations).Default(0)
        .Property("IterationCount", &TTavolinDialogueItemEvent::IterationCount).Public();
}

// ---------------------------------------------------------------------------
// TTavolinDialogueCharacter

TTavolinDialogueCharacter::TTavolinDialogueCharacter(Fw::TCollection* ACollection)
    : TTavolinDialogueParameterizedItem(ACollection) {}

// Items must lose their pointer to this character before it is gone. Within a system the system
// does this; a dialogue outside every system clears its own tree. It runs before the base call,
// while the collection that leads to the dialogue is still set.
void TTavolinDialogueCharacter::BeforeDestruction() {
    if (TTavolinDialogueSystem* system = DialogueSystem()) {
        system->UnrefCharacter(this);
    } else if (auto* collection = dynamic_cast<TTavolinDialogueCustomCollection*>(Collection())) {
        if (TTavolinDialogue* dialogue = collection->Dialogue()) dialogue->UnrefCharacter(this);
    }
    TTavolinDialogueParameterizedItem::BeforeDestruction();
}

void TTavolinDialogueCharacter::SetCollection(Fw::TCollection* AValue) {
    if (AValue == Collection()) return;
    TTavolinDialogue* from = DialogueOf(this);
    TTavolinDialogueParameterizedItem::SetCollection(AValue);
    // Coming from no dialogue, or staying in the same one, leaves no item with an outdated
    // pointer.
    if (from == nullptr || DialogueOf(this) == from) return;
    const auto forget = [this](TTavolinDialogueItem* AItem) {
        // Only the pointer is cleared, in contrast to UnrefCharacter on destruction. The item
        // keeps its text, so it finds this character again if it comes back, or another one with
        // the same id or name.
        if (AItem->FCharacterRef == this) AItem->FCharacterRef = nullptr;
    };
    ForEachItemBelow(from, forget);
}

TTavolinDialogueCustomItem* TTavolinDialogueCharacter::Clone(Fw::TCollection* ACollection) {
    return CloneAs<TTavolinDialogueCharacter>(ACollection);
}

void TTavolinDialogueCharacter::AssignTo(Fw::TPersistent* ADest) {
    TTavolinDialogueParameterizedItem::AssignTo(ADest);
    if (auto* dest = dynamic_cast<TTavolinDialogueCharacter*>(ADest)) dest->FName = FName;
}

void TTavolinDialogueCharacter::RegisterClass() {
    Fw::TClassBuilder<TTavolinDialogueCharacter>(TypesUnit).Property("Name", &TTavolinDialogueCharacter::FName);
}

// ---------------------------------------------------------------------------

namespace UtilsDialogueTypes {

void Initialize() {
    // The names are a plain list without values, so their order has to follow the enumerators; a
    // new enumerator needs its name at the same place.
    Fw::RegisterEnum<TTavolinDialogueItemKind>({"None", "Question", "Answer", "Flow", "Reference"});
    Fw::RegisterEnum<TTavolinDialogueEventKind>(
        {"Text", "Image", "Audio", "Video", "Animation", "Method", "ObjProperty", "Redirect", "Timer", "Misc"});
    Fw::RegisterEnum<TTavolinDialogueEventTrigger>({"Undefined", "OnBegin", "OnEnd", "OnTimeout"});
    // Base classes are registered before the classes derived from them; keep that order when
    // adding one.
    TTavolinDialogueCustomItem::RegisterClass();
    TTavolinDialogueParameterizedItem::RegisterClass();
    TTavolinDialogueParentItem::RegisterClass();
    TTavolinDialogue::RegisterClass();
    TTavolinDialogueItem::RegisterClass();
    TTavolinDialogueItemEvent::RegisterClass();
    TTavolinDialogueCharacter::RegisterClass();
}

// Runs in the reverse order of Initialize, so a derived class goes before its base. A class added
// there needs its line here as well.
void Finalize() {
    Fw::UnregisterClass(TTavolinDialogueCharacter::ClassInfo());
    Fw::UnregisterClass(TTavolinDialogueItemEvent::ClassInfo());
    Fw::UnregisterClass(TTavolinDialogueItem::ClassInfo());
    Fw::UnregisterClass(TTavolinDialogue::ClassInfo());
    Fw::UnregisterClass(TTavolinDialogueParentItem::ClassInfo());
    Fw::UnregisterClass(TTavolinDialogueParameterizedItem::ClassInfo());
    Fw::UnregisterClass(TTavolinDialogueCustomItem::ClassInfo());
}

}  // namespace UtilsDialogueTypes

}  // namespace Tavolin

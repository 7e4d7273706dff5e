/*
 * Keeps a game inventory: templates describe items, groups limit them, collectables are what is
 * held, and manufacturers turn some collectables into others. Collect checks a template's limits
 * and dependencies and adds to or creates a collectable; a manufacturer's Start makes a process
 * that consumes ingredients, counts down on a timer and collects the results. Events run
 * application code in the middle of these operations, so the code copies lifelines beforehand and
 * tests them after each event before touching an object again. Objects taken out of a collection
 * are kept by the inventory until it goes, so pointers to them stay usable. XML loading resolves
 * references by id through a cache, form loading through a list worked off in Loaded.
 */
#include "lib/gameplay/Tavolin.Utils.Inventory.h"

#include <algorithm>
#include <limits>
#include <cstdio>
#include <unordered_set>

#include "framework/core/ClassBuilder.h"
#include "framework/core/FormStreaming.h"
#include "framework/forms/ImgList.h"
#include "framework/graphics/Bitmap.h"
#include "framework/graphics/Canvas.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/IOUtils.h"
#include "framework/rtl/Json.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/SysUtils.h"
#include "framework/rtl/Time.h"
#include "framework/rtl/Timers.h"
#include "lib/assets/Tavolin.AssetsManager.h"
#include "lib/gameplay/Tavolin.Xml.Document.h"
#include "lib/gameplay/Tavolin.Xml.Node.h"

namespace Tavolin {

namespace {

const char* const kInventoryUnit = "Tavolin.Utils.Inventory";

// Manufacturing takes its monitors in one order: the inventory's, then the
// manufacturer's, then the process's. Its events fire while they are held and
// a completed run collects into the inventory, so an operation that can reach
// a monitor above its own takes that one first. The monitors are re-entrant:
// one the thread holds already is only counted again.
//
// A handler may free the process or the manufacturer while their monitors are
// held: the lock holds their lifelines, so it leaves monitors that still
// exist, and Holds says whether both objects do.
class TManufacturingLock {
public:
    // The manufacturer's lifeline must not be null, as it is read without a test. The inventory
    // and the process may be missing; each then adds no monitor, and the order of the remaining
    // ones is unchanged.
    TManufacturingLock(const TTavolinInventory* AInventory, const TTavolinInventoryLife& AManufacturer,
                       const TTavolinInventoryLife* AProcess = nullptr)
        : FInventoryLife(AInventory != nullptr ? AInventory->Life() : nullptr),
          FManufacturerLife(AManufacturer),
          FProcessLife(AProcess != nullptr ? *AProcess : nullptr),
          FInventory(Take(FInventoryLife != nullptr ? &FInventoryLife->Monitor : nullptr)),
          FManufacturer(FManufacturerLife->Monitor),
          FProcess(Take(FProcessLife != nullptr ? &FProcessLife->Monitor : nullptr)) {}

    // Neither the manufacturer nor the process went.
    bool Holds() const {
        // The inventory is left out on purpose of the answer: a true result says nothing about
        // whether the inventory still exists. A lock made without a process answers for the
        // manufacturer alone.
        return FManufacturerLife->Alive.load(std::memory_order_relaxed) &&
               (FProcessLife == nullptr || FProcessLife->Alive.load(std::memory_order_relaxed));
    }

private:
    // A null monitor gives an empty lock, which owns nothing and releases nothing, so the
    // constructor needs no separate path for a missing inventory or process.
    static std::unique_lock<Fw::TObjectMonitor> Take(Fw::TObjectMonitor* AMonitor) {
        return AMonitor != nullptr ? std::unique_lock(*AMonitor) : std::unique_lock<Fw::TObjectMonitor>();
    }

    // Declared first: they outlive the locks (the inventory's too: a handler
    // may move the manufacturer to another inventory and free this one).
    const TTavolinInventoryLife FInventoryLife;
    const TTavolinInventoryLife FManufacturerLife;
    const TTavolinInventoryLife FProcessLife;
    // Released in the reverse order.
    std::unique_lock<Fw::TObjectMonitor> FInventory;
    // Members are initialised in the order they are declared, whatever the constructor's list
    // says, so the order of these three fields is what fixes the order of locking. Swapping them
    // could make two threads wait for each other.
    std::unique_lock<Fw::TObjectMonitor> FManufacturer;
    std::unique_lock<Fw::TObjectMonitor> FProcess;
};

// A null lifeline counts as dead, so a null collectable in a caller's list is skipped by the same
// test as one that was freed.
bool LifeAlive(const TTavolinInventoryLife& ALife) {
    return ALife != nullptr && ALife->Alive.load(std::memory_order_relaxed);
}

// The lifelines of collectables an operation goes through while it fires
// events (null for a null collectable).
std::vector<TTavolinInventoryLife> CollectableLives(const std::vector<TTavolinInventoryCollectable*>& AItems) {
    // The result runs parallel to AItems: lives[i] belongs to AItems[i]. It has to be taken before
    // the first event fires, because asking a freed collectable for its lifeline afterwards would
    // already read freed memory.
    std::vector<TTavolinInventoryLife> lives;
    lives.reserve(AItems.size());
    for (TTavolinInventoryCollectable* item : AItems) lives.push_back(item != nullptr ? item->Life() : nullptr);
    return lives;
}

// Takes the document from the parent; without a parent the node belongs to no document. The node
// is deleted before the exception when it is not an element.
TKw_XmlElement* NewElement(TKw_XmlElement* AParent, const std::string& AName) {
    TKw_XmlNode* node = CreateNode(XmlNodeClass(), AParent ? AParent->document() : nullptr, AParent, "", AName);
    auto* element = dynamic_cast<TKw_XmlElement*>(node);
    if (element == nullptr) {
        delete node;
        throw Fw::EInvalidCast();
    }
    return element;
}

// The child elements of AElement (comments, CDATA and other nodes skipped).
std::vector<TKw_XmlElement*> ChildElements(const TKw_XmlElement* AElement) {
    // A null element, or one without nodes, gives an empty list. The collections' FromXml rely on
    // this: a section missing from the file arrives as null and simply leaves the collection
    // empty.
    std::vector<TKw_XmlElement*> result;
    if (AElement == nullptr || AElement->nodes() == nullptr) return result;
    for (TKw_XmlElement* child : *AElement->nodes())
        if (child->kind() == TKw_XmlNodeKind::kwDefault) result.push_back(child);
    return result;
}

// The first child element named ATag (case-sensitive), or null.
TKw_XmlElement* FindChild(const TKw_XmlElement* AElement, std::string_view ATag) {
    // Accepts null, so the result of one search can be handed to the next without a test.
    if (AElement == nullptr || AElement->nodes() == nullptr) return nullptr;
    for (TKw_XmlElement* child : *AElement->nodes())
        if (child->kind() == TKw_XmlNodeKind::kwDefault && child->name() == ATag) return child;
    return nullptr;
}

// Asks for presence only: an attribute with an empty text counts as there.
bool HasAttribute(const TKw_XmlElement* AElement, const std::string& AName) {
    return AElement->findAttribute(AName) != nullptr;
}

// Typed attribute reads with the reading default for a missing attribute; a
// text of another type raises invalid-cast.
template <typename T>
T ReadAttribute(const TKw_XmlElement* AElement, const std::string& AName, T ADefault) {
    // Only absence gives the default. For a quantity, no attribute reads as 1, while a text that
    // is no number raises and so ends the whole load.
    if (AElement->findAttribute(AName) == nullptr) return ADefault;
    T value{};
    if (!AElement->getAttribute(AName, value)) throw Fw::EInvalidCast();
    return value;
}

// Map JSON as form streaming stores it; a text that is no JSON at all
// leaves the map empty, JSON that is not an object raises invalid-cast.
std::unique_ptr<Fw::TJSONObject> ParseMapJson(const std::string& AText) {
    std::unique_ptr<Fw::TJSONValue> value = Fw::TJSONValue::ParseJSONValue(AText);
    if (value == nullptr) return nullptr;
    if (!value->Is<Fw::TJSONObject>()) throw Fw::EInvalidCast();
    // Ownership passes from the general pointer to the typed one only after the check above, so
    // the value is freed when that check raises.
    return std::unique_ptr<Fw::TJSONObject>(static_cast<Fw::TJSONObject*>(value.release()));
}

std::string JsonText(const Fw::TJSONObject& AObject) { return AObject.ToJSON(); }

// Null both for an item outside every collection and for one in a collection of another kind.
TTavolinInventoryCustomCollection* OwningCollection(const Fw::TCollectionItem* AItem) {
    return dynamic_cast<TTavolinInventoryCustomCollection*>(AItem->Collection());
}

}  // namespace

// ---------------------------------------------------------------------------
// Maps

void TTavolinInventoryLanguageMap::ToXml(TKw_XmlElement* AParent) {
    TTavolinLanguageMap::ToXml("", false, AParent);
}

void TTavolinInventoryParameters::ToXml(TKw_XmlElement* AParent) {
    // Held over the whole loop, so another thread that takes the monitor cannot change the map
    // while it is walked.
    Fw::TMonitorLock lock(Monitor());
    // The "params" element is made even for an empty map.
    TKw_XmlElement* params = NewElement(AParent, "params");
    for (const auto& pair : *this) {
        TKw_XmlElement* param = NewElement(params, "param");
        param->addAttribute("id", pair.Key);
        param->setValue(pair.Value);
    }
}

void TTavolinInventoryParameters::FromXml(TKw_XmlElement* AElement) {
    Fw::TMonitorLock lock(Monitor());
    // The map is replaced, not merged. Children with another tag or without an id are passed over,
    // and when an id occurs twice the later value wins, since AddOrSetValue overwrites.
    Clear();
    for (TKw_XmlElement* child : ChildElements(AElement)) {
        if (child->name() != "param" || !HasAttribute(child, "id")) continue;
        AddOrSetValue(child->getAttributeRaw("id"), child->getValue());
    }
}

// ---------------------------------------------------------------------------
// Collections

TTavolinInventoryCustomCollection::TTavolinInventoryCustomCollection(TTavolinInventory* AInventory,
                                                                     Fw::TClass AItemClass)
    : Fw::TOwnedCollection(AInventory, AItemClass), FInventory(AInventory) {}

// The tag of the list comes from the caller, the tag of each entry from the item's own ToXml. The
// cast relies on the item class given to the constructor.
TKw_XmlElement* TTavolinInventoryCustomCollection::ToXml(TKw_XmlElement* AParent, const std::string& ATagName) {
    TKw_XmlElement* list = NewElement(AParent, ATagName);
    for (Fw::TCollectionItem* item : ItemList()) static_cast<TTavolinInventoryCustomItem*>(item)->ToXml(list);
    return list;
}

void TTavolinInventoryCustomCollection::FromXml(TKw_XmlElement* AElement, TTavolinInventoryLoadingCache* ACache) {
    // Empties the collection even when AElement is null. Each child element then becomes one item
    // whatever its tag is called, and the item is in the collection before it is read, so it can
    // already find its inventory.
    Clear();
    for (TKw_XmlElement* child : ChildElements(AElement))
        static_cast<TTavolinInventoryCustomItem*>(Add())->FromXml(child, ACache);
}

// The class passed here is what Add creates, and the static casts on the results of Add and on
// ItemList depend on it. The other collections below follow the same pattern.
TTavolinInventoryItemCollection::TTavolinInventoryItemCollection(TTavolinInventory* AInventory)
    : TTavolinInventoryCustomCollection(AInventory, TTavolinInventoryItemTemplate::ClassInfo()) {}

TTavolinInventoryGroupCollection::TTavolinInventoryGroupCollection(TTavolinInventory* AInventory)
    : TTavolinInventoryCustomCollection(AInventory, TTavolinInventoryGroup::ClassInfo()) {}

TTavolinInventoryManufacturerCollection::TTavolinInventoryManufacturerCollection(TTavolinInventory* AInventory)
    : TTavolinInventoryCustomCollection(AInventory, TTavolinInventoryManufacturer::ClassInfo()) {}

TTavolinInventoryCollectablesCollection::TTavolinInventoryCollectablesCollection(TTavolinInventory* AInventory)
    : TTavolinInventoryCustomCollection(AInventory, TTavolinInventoryCollectable::ClassInfo()) {}

// A snapshot: the caller may change the collection while walking it. The pointers do not keep the
// collectables alive.
std::vector<TTavolinInventoryCollectable*> TTavolinInventoryCollectablesCollection::ToArray() const {
    std::vector<TTavolinInventoryCollectable*> result;
    result.reserve(ItemList().size());
    for (Fw::TCollectionItem* item : ItemList()) result.push_back(static_cast<TTavolinInventoryCollectable*>(item));
    return result;
}

// Null and an empty list mean different things. Null says that the index cannot be used, because
// the collection was reordered, and the caller must scan; the empty list says that nothing of this
// template is held. The returned list is the index itself, so it is good only until the next
// change and must be copied before events fire.
const std::vector<TTavolinInventoryCollectable*>* TTavolinInventoryCollectablesCollection::OfTemplate(
    const TTavolinInventoryItemTemplate* ATemplate) const {
    if (!FOrdered) return nullptr;
    if (ATemplate == nullptr) return &kNone;
    // Keyed by the lifeline's address and not by the template's own.
    auto it = FByTemplate.find(ATemplate->Life().get());
    return it != FByTemplate.end() ? &it->second : &kNone;
}

// Files a collectable under its template's lifeline. The lists ascend by ID, which equals the
// order of the collection as long as nobody moves an item; that is what lets the index stand in
// for a scan. A collectable without a template is not filed at all.
void TTavolinInventoryCollectablesCollection::Index(TTavolinInventoryCollectable* AItem,
                                                    const TTavolinInventoryLifeline* AKey) {
    if (AKey == nullptr) return;
    std::vector<TTavolinInventoryCollectable*>& list = FByTemplate[AKey];
    // Mostly the newest of the collection, else in its place by ID.
    if (list.empty() || list.back()->ID() < AItem->ID()) {
        list.push_back(AItem);
        return;
    }
    // Finds the first entry whose ID is not smaller. With IDs 3, 7 and 9 in the list, a
    // collectable with ID 5 goes in before 7, giving 3, 5, 7, 9.
    auto at = std::lower_bound(list.begin(), list.end(), AItem,
                               [](const auto* A, const auto* B) { return A->ID() < B->ID(); });
    list.insert(at, AItem);
}

// Undoes Index for the key under which the collectable was filed. The key serves as an address to
// look up and is not read through, so it may belong to a template the collectable no longer has. A
// key or collectable that is not found changes nothing.
void TTavolinInventoryCollectablesCollection::Unindex(TTavolinInventoryCollectable* AItem,
                                                      const TTavolinInventoryLifeline* AKey) {
    if (AKey == nullptr) return;
    auto it = FByTemplate.find(AKey);
    if (it == FByTemplate.end()) return;
    std::vector<TTavolinInventoryCollectable*>& list = it->second;
    // Mostly the last (a clear) or the first (a drop).
    auto at = std::find(list.rbegin(), list.rend(), AItem);
    // A reverse iterator refers to the element before its base, hence the step forward before
    // base() gives the forward iterator to the very element found.
    if (at != list.rend()) list.erase(std::next(at).base());
    // An emptied list is removed, so the map holds keys only for templates with something
    // collected.
    if (list.empty()) FByTemplate.erase(it);
}

void TTavolinInventoryCollectablesCollection::Notify(Fw::TCollectionItem* AItem, Fw::TCollectionNotification AAction) {
    // The base class is told first, whatever the action or the item.
    TTavolinInventoryCustomCollection::Notify(AItem, AAction);
    auto* item = dynamic_cast<TTavolinInventoryCollectable*>(AItem);
    if (item == nullptr) return;
    if (AAction == Fw::TCollectionNotification::cnAdded) {
        // A freshly made collectable has no template yet, so nothing is filed for it here;
        // SetTemplate files it later through TemplateChanged. One that moves in from another
        // collection brings its template and is filed at once.
        Index(item, item->TemplateLife());
    } else if (AAction == Fw::TCollectionNotification::cnExtracting) {
        Unindex(item, item->TemplateLife());
        // The item that is leaving is still counted at this moment, so 1 means that the collection
        // will be empty. An empty collection is in order by definition, and the index may be used
        // again.
        if (Count() <= 1) FOrdered = true;  // the last one leaving
    }
}

void TTavolinInventoryCollectablesCollection::TemplateChanged(TTavolinInventoryCollectable* AItem,
                                                              const TTavolinInventoryLifeline* ABefore) {
    // By now the collectable carries the new template, so the old key has to come from the caller.
    // Either side may be null, for a collectable that had no template or loses it.
    Unindex(AItem, ABefore);
    Index(AItem, AItem->TemplateLife());
}

// ---------------------------------------------------------------------------
// Custom item

TTavolinInventoryCustomItem::TTavolinInventoryCustomItem(Fw::TCollection* ACollection)
    : Fw::TCollectionItem(ACollection), FName(std::make_unique<TTavolinInventoryLanguageMap>()) {}

// Needed for a plain delete that never went through BeforeDestruction. On the usual path it is the
// second call for the same lifeline.
TTavolinInventoryCustomItem::~TTavolinInventoryCustomItem() { FLife->Went(FLife); }

// The lifeline ends first, so whoever checks it during the rest of the destruction already sees
// the object as gone. The keeper then strikes it off its list; otherwise the inventory would free
// it a second time when it goes itself.
void TTavolinInventoryCustomItem::BeforeDestruction() {
    FLife->Went(FLife);
    if (FKeeper != nullptr) FKeeper->ForgetDetached(this);
    Fw::TCollectionItem::BeforeDestruction();
}

void TTavolinInventoryCustomItem::SetCollection(Fw::TCollection* AValue) {
    // Entering a collection ends the inventory's custody, since the collection owns the item from
    // then on. Leaving one, with AValue null, does not touch the keeper.
    if (AValue != nullptr && FKeeper != nullptr) FKeeper->ForgetDetached(this);
    Fw::TCollectionItem::SetCollection(AValue);
}

// Null when the item stands outside an inventory's collections, which includes items that were
// taken out and are only kept by the inventory.
TTavolinInventory* TTavolinInventoryCustomItem::Inventory() const {
    TTavolinInventoryCustomCollection* collection = OwningCollection(this);
    return collection != nullptr ? collection->Inventory() : nullptr;
}

// The text in the inventory's language, with language 0 when there is no inventory. There is no
// fallback to another language: a missing text gives an empty string.
std::string TTavolinInventoryCustomItem::GetCurrentName() const {
    TTavolinInventory* inventory = Inventory();
    const std::string code = LanguageIdToCode(inventory != nullptr ? inventory->Language() : 0);
    // Find returns a pointer into the map, so the monitor has to be held until the text was copied
    // into the result.
    Fw::TMonitorLock lock(FName->Monitor());
    const std::string* text = FName->Find(code);
    return text != nullptr ? *text : std::string();
}

// The part common to the ToXml methods of the derived classes, which add their own attributes to
// the element returned. It takes no lock itself; its callers hold the item's.
TKw_XmlElement* TTavolinInventoryCustomItem::NewItemElement(TKw_XmlElement* AParent) {
    TKw_XmlElement* element = NewElement(AParent, GetIdentifier());
    element->addAttribute("id", FId);
    element->addAttribute("enabled", FEnabled);
    FName->ToXml(NewElement(element, "name"));
    return element;
}

TKw_XmlElement* TTavolinInventoryCustomItem::ToXml(TKw_XmlElement* AParent) {
    const TTavolinInventoryLock lock(FLife);
    return NewItemElement(AParent);
}

void TTavolinInventoryCustomItem::FromXml(TKw_XmlElement* AElement, TTavolinInventoryLoadingCache*) {
    const TTavolinInventoryLock lock(FLife);
    // Ids read as written: "007" stays "007".
    FId = AElement->getAttributeRaw("id");
    // A missing attribute reads as disabled here. NewItemElement writes the attribute for enabled
    // and disabled items alike.
    bool enabled = ReadAttribute<decltype(enabled)>(AElement, "enabled", false);
    FEnabled = enabled;
    // Without a "name" element the names stay as they are.
    if (TKw_XmlElement* name = FindChild(AElement, "name")) {
        FName->Clear();
        FName->FromXml(name);
    }
}

// The end of the chain of Assign methods: derived classes copy their own fields and then call this
// one for the id, names, state and data. A source that is not an inventory item goes on to the
// base class.
void TTavolinInventoryCustomItem::Assign(Fw::TPersistent* ASource) {
    if (auto* source = dynamic_cast<TTavolinInventoryCustomItem*>(ASource)) {
        if (source == this) return;
        FId = source->FId;
        FName->Assign(source->FName.get());
        FEnabled = source->FEnabled;
        FData = source->FData;
        return;
    }
    Fw::TCollectionItem::Assign(ASource);
}

void TTavolinInventoryCustomItem::DefineProperties(Fw::TFiler& AFiler) {
    Fw::TCollectionItem::DefineProperties(AFiler);
    // The names travel through form streaming as one JSON text. Reading clears the map first, so a
    // text that is no JSON leaves no names behind rather than the old ones.
    AFiler.DefineProperty(
        "NameMap",
        [this](Fw::TReader& AReader) {
            const std::string text = AReader.ReadString();
            FName->Clear();
            if (auto json = ParseMapJson(text)) FName->FromJSON(json.get());
        },
        [this](Fw::TWriter& AWriter) { AWriter.WriteString(JsonText(*FName->ToJSON())); }, true);
}

void TTavolinInventoryCustomItem::RegisterClass() {
    Fw::TClassBuilder<TTavolinInventoryCustomItem>(kInventoryUnit)
        .Property("Id", &TTavolinInventoryCustomItem::FId)
        .Property("Enabled", &TTavolinInventoryCustomItem::FEnabled)
        .Default(true);
}

// ---------------------------------------------------------------------------
// Item

TTavolinInventoryItem::TTavolinInventoryItem(Fw::TCollection* ACollection)
    : TTavolinInventoryCustomItem(ACollection), FParameters(std::make_unique<TTavolinInventoryParameters>()) {}

void TTavolinInventoryItem::SetParameters(const TTavolinParametersMap* AValue) { FParameters->Assign(AValue); }

TKw_XmlElement* TTavolinInventoryItem::ToXml(TKw_XmlElement* AParent) {
    const TTavolinInventoryLock lock(FLife);
    TKw_XmlElement* element = NewItemElement(AParent);
    FParameters->ToXml(element);
    return element;
}

// The lock is taken again inside the base class's FromXml, which works because the monitors are
// re-entrant.
void TTavolinInventoryItem::FromXml(TKw_XmlElement* AElement, TTavolinInventoryLoadingCache* ACache) {
    const TTavolinInventoryLock lock(FLife);
    TTavolinInventoryCustomItem::FromXml(AElement, ACache);
    // Cleared before the search, so an element without "params" empties the parameters, unlike the
    // names, which survive a missing element.
    FParameters->Clear();
    if (TKw_XmlElement* params = FindChild(AElement, "params")) FParameters->FromXml(params);
}

void TTavolinInventoryItem::Assign(Fw::TPersistent* ASource) {
    if (auto* source = dynamic_cast<TTavolinInventoryItem*>(ASource)) {
        if (source == this) return;
        // The own part is copied before the base class copies the rest; assigning an item to
        // itself stops above.
        FParameters->Assign(source->FParameters.get());
    }
    TTavolinInventoryCustomItem::Assign(ASource);
}

void TTavolinInventoryItem::DefineProperties(Fw::TFiler& AFiler) {
    TTavolinInventoryCustomItem::DefineProperties(AFiler);
    AFiler.DefineProperty(
        "ParameterMap",
        [this](Fw::TReader& AReader) {
            const std::string text = AReader.ReadString();
            // Same scheme as the names: clear, then fill from JSON when the text holds any.
            FParameters->Clear();
            if (auto json = ParseMapJson(text)) FParameters->FromJSON(json.get());
        },
        [this](Fw::TWriter& AWriter) { AWriter.WriteString(JsonText(*FParameters->ToJSON())); }, true);
}

// The builder alone registers the class. It lists no property, because the parameters are stored
// by DefineProperties.
void TTavolinInventoryItem::RegisterClass() { Fw::TClassBuilder<TTavolinInventoryItem> builder(kInventoryUnit); }

// ---------------------------------------------------------------------------
// Ingredients

TTavolinInventoryIngredient::TTavolinInventoryIngredient(TTavolinInventoryItemTemplate* ATemplate,
                                                         std::int32_t AQuantity)
    : Template(ATemplate), Quantity(AQuantity) {}

TKw_XmlElement* TTavolinInventoryIngredient::ToXml(TKw_XmlElement* AParent) {
    TKw_XmlElement* element = NewElement(AParent, "in");
    // The link is read once into a plain pointer, so the test and the use see the same value. An
    // ingredient without a template is written with its quantity only.
    if (TTavolinInventoryItemTemplate* itemTemplate = Template) element->addAttribute("template", itemTemplate->Id());
    element->addAttribute("quantity", Quantity);
    return element;
}

void TTavolinInventoryIngredient::FromXml(TKw_XmlElement* AElement, TTavolinInventoryLoadingCache* ACache) {
    if (HasAttribute(AElement, "template")) {
        const std::string id = AElement->getAttributeRaw("template");
        Template = ACache != nullptr ? ACache->FindTemplate(id) : nullptr;
        // A template may be named before it was read, for example by a dependency on one further
        // down the file. The cache notes the ingredient with the id and fills the link in Resolve,
        // so the ingredient has to stay at its address until then.
        if (Template == nullptr && ACache != nullptr) ACache->References.emplace_back(this, id);
    }
    Quantity = ReadAttribute<std::int32_t>(AElement, "quantity", 1);
}

TTavolinInventoryIngredient* TTavolinInventoryCustomIngredientList::Add(TTavolinInventoryItemTemplate* ATemplate,
                                                                       std::int32_t AQuantity) {
    // The list owns the ingredients through pointers of their own, so the address returned stays
    // valid while the vector grows. The loading cache depends on that.
    FItems.push_back(std::make_unique<TTavolinInventoryIngredient>(ATemplate, AQuantity));
    return FItems.back().get();
}

// Removes each entry of the template, not just the first. With null it removes the entries that
// have no template.
void TTavolinInventoryCustomIngredientList::RemoveTemplate(const TTavolinInventoryItemTemplate* ATemplate) {
    std::erase_if(FItems, [ATemplate](const auto& AItem) { return AItem->Template == ATemplate; });
}

void TTavolinInventoryCustomIngredientList::Assign(const TTavolinInventoryCustomIngredientList* ASource) {
    // Without this test the clearing below would wipe the source before it was copied. A null
    // source leaves the list empty.
    if (ASource == this) return;
    FItems.clear();
    if (ASource == nullptr) return;
    for (const auto& item : ASource->FItems) Add(item->Template, item->Quantity);
}

TKw_XmlElement* TTavolinInventoryCustomIngredientList::ToXml(TKw_XmlElement* AParent, const std::string& ATagName) {
    TKw_XmlElement* list = NewElement(AParent, ATagName);
    for (const auto& item : FItems) item->ToXml(list);
    return list;
}

void TTavolinInventoryCustomIngredientList::FromXml(TKw_XmlElement* AElement,
                                                    TTavolinInventoryLoadingCache* ACache) {
    // Appends without clearing first; the manufacturer reads an old "result" and a newer "results"
    // into the same list this way. Each entry is made with no template and quantity 1 and then
    // filled from its element.
    for (TKw_XmlElement* child : ChildElements(AElement)) Add(nullptr, 1)->FromXml(child, ACache);
}

// Adds the quantities up by template id, so a recipe that lists "wood" with 2 and again with 3
// needs 5 of it. Entries whose template is gone or was never found are left out.
Fw::TDictionary<std::string, std::int32_t> GetIngredientQuantities(
    const TTavolinInventoryCustomIngredientList& AList) {
    Fw::TDictionary<std::string, std::int32_t> result;
    for (const auto& item : AList) {
        if (item->Template == nullptr) continue;
        std::int32_t* sum = result.Find(item->Template->Id());
        if (sum != nullptr)
            *sum += item->Quantity;
        else
            result.Add(item->Template->Id(), item->Quantity);
    }
    return result;
}

// The counterpart for collectables, keyed by the template's id so that Verify can compare both
// results. Stacks of 2 and 4 of one template count as 6. Null entries are skipped, but the
// pointers that are not null must be alive.
Fw::TDictionary<std::string, std::int32_t> CountItemQuantities(
    const std::vector<TTavolinInventoryCollectable*>& AItems) {
    Fw::TDictionary<std::string, std::int32_t> result;
    for (TTavolinInventoryCollectable* item : AItems) {
        if (item == nullptr || item->Template() == nullptr) continue;
        std::int32_t* sum = result.Find(item->Template()->Id());
        if (sum != nullptr)
            *sum += item->Quantity();
        else
            result.Add(item->Template()->Id(), item->Quantity());
    }
    return result;
}

// ---------------------------------------------------------------------------
// Group

TTavolinInventoryGroup::TTavolinInventoryGroup(Fw::TCollection* ACollection)
    : TTavolinInventoryCustomItem(ACollection) {}

// Counts collectables and not units: one stack of 5 adds 1. A group outside an inventory counts 0.
std::int32_t TTavolinInventoryGroup::CountCollectables() const {
    TTavolinInventory* inventory = Inventory();
    if (inventory == nullptr) return 0;
    Fw::TMonitorLock lock(inventory->Monitor());
    std::int32_t count = 0;
    for (TTavolinInventoryCollectable* item : inventory->CollectedItems()->ToArray())
        if (item->Group() == this) ++count;
    return count;
}

TKw_XmlElement* TTavolinInventoryGroup::ToXml(TKw_XmlElement* AParent) {
    const TTavolinInventoryLock lock(FLife);
    TKw_XmlElement* element = NewItemElement(AParent);
    element->addAttribute("max-quantity", FMaxQuantity);
    // Stored as text with two decimals, so 1.5 is written as 1.50 and finer steps are rounded.
    element->addAttribute("max-weight", Fw::FormatFloat("0.00", FMaxWeight));
    return element;
}

void TTavolinInventoryGroup::FromXml(TKw_XmlElement* AElement, TTavolinInventoryLoadingCache* ACache) {
    const TTavolinInventoryLock lock(FLife);
    TTavolinInventoryCustomItem::FromXml(AElement, ACache);
    FMaxQuantity = ReadAttribute<decltype(FMaxQuantity)>(AElement, "max-quantity", 0);
    FMaxWeight = ReadAttribute<decltype(FMaxWeight)>(AElement, "max-weight", 0.0f);
    // Comes last, because the cache files the group under the id that was read above. Groups are
    // loaded before templates, which look them up here.
    if (ACache != nullptr) ACache->AddGroup(this);
}

void TTavolinInventoryGroup::Assign(Fw::TPersistent* ASource) {
    if (auto* source = dynamic_cast<TTavolinInventoryGroup*>(ASource)) {
        FMaxQuantity = source->FMaxQuantity;
        FMaxWeight = source->FMaxWeight;
    }
    TTavolinInventoryCustomItem::Assign(ASource);
}

void TTavolinInventoryGroup::RegisterClass() {
    Fw::TClassBuilder<TTavolinInventoryGroup>(kInventoryUnit)
        .Property("MaxQuantity", &TTavolinInventoryGroup::FMaxQuantity)
        .Default(0)
        .Property("MaxWeight", &TTavolinInventoryGroup::FMaxWeight);
}

// ---------------------------------------------------------------------------
// Template

TTavolinInventoryItemTemplate::TTavolinInventoryItemTemplate(Fw::TCollection* ACollection)
    : TTavolinInventoryItem(ACollection), FDependency(std::make_unique<TTavolinInventoryDependencyList>()) {}

void TTavolinInventoryItemTemplate::SetDependency(const TTavolinInventoryCustomIngredientList* AValue) {
    // The lock keeps the list steady while it is replaced; the template keeps its own list object
    // and only copies the entries.
    const TTavolinInventoryLock lock(FLife);
    FDependency->Assign(AValue);
}

// Collects one unit of the template. Null covers three cases: the template is in no inventory, the
// inventory refused, or a handler freed the new collectable while it was announced.
TTavolinInventoryCollectable* TTavolinInventoryItemTemplate::Build() {
    TTavolinInventory* inventory = Inventory();
    if (inventory == nullptr) return nullptr;
    TTavolinInventoryCollectState state = TTavolinInventoryCollectState::None;
    TTavolinInventoryCollectable* item = inventory->Collect(this, state);
    return state == TTavolinInventoryCollectState::Collected ? item : nullptr;
}

// Looks the template up in the inventory and adds nothing when the id is unknown or the owner
// stands outside an inventory.
TTavolinInventoryIngredient* TTavolinInventoryItemTemplate::AddDependency(const std::string& ATemplateId,
                                                                          std::int32_t AQuantity) {
    TTavolinInventory* inventory = Inventory();
    TTavolinInventoryItemTemplate* found = inventory != nullptr ? inventory->FindItemTemplate(ATemplateId) : nullptr;
    if (found == nullptr) return nullptr;
    return AddDependency(found, AQuantity);
}

TTavolinInventoryIngredient* TTavolinInventoryItemTemplate::AddDependency(TTavolinInventoryItemTemplate* ATemplate,
                                                                          std::int32_t AQuantity) {
    const TTavolinInventoryLock lock(FLife);
    // Neither the template nor the quantity is checked here, and adding the same template twice
    // makes two entries.
    return FDependency->Add(ATemplate, AQuantity);
}

void TTavolinInventoryItemTemplate::RemoveDependency(const std::string& ATemplateId) {
    TTavolinInventory* inventory = Inventory();
    TTavolinInventoryItemTemplate* found = inventory != nullptr ? inventory->FindItemTemplate(ATemplateId) : nullptr;
    if (found != nullptr) RemoveDependency(found);
}

void TTavolinInventoryItemTemplate::RemoveDependency(TTavolinInventoryItemTemplate* ATemplate) {
    const TTavolinInventoryLock lock(FLife);
    FDependency->RemoveTemplate(ATemplate);
}

void TTavolinInventoryItemTemplate::ClearDependencies() {
    const TTavolinInventoryLock lock(FLife);
    FDependency->Clear();
}

TKw_XmlElement* TTavolinInventoryItemTemplate::ToXml(TKw_XmlElement* AParent) {
    const TTavolinInventoryLock lock(FLife);
    TKw_XmlElement* element = TTavolinInventoryItem::ToXml(AParent);
    // Links to other objects are stored by id, and only when they are set; an absent attribute
    // therefore reads back as no link.
    if (TTavolinInventoryGroup* group = FGroup) element->addAttribute("group", group->Id());
    element->addAttribute("max-quantity", FMaxQuantity);
    element->addAttribute("weight", FWeight);
    element->addAttribute("max-weight", FMaxWeight);
    element->addAttribute("is-pooled", FIsPooled);
    if (TTavolinInventoryItemTemplate* upgrade = FUpgradeItem) element->addAttribute("upgrade-item", upgrade->Id());
    if (TTavolinInventoryItemTemplate* downgrade = FDowngradeItem)
        element->addAttribute("downgrade-item", downgrade->Id());
    element->addAttribute("image-index", FImageIndex);
    FDependency->ToXml(element, "dependencies");
    return element;
}

void TTavolinInventoryItemTemplate::FromXml(TKw_XmlElement* AElement, TTavolinInventoryLoadingCache* ACache) {
    const TTavolinInventoryLock lock(FLife);
    TTavolinInventoryItem::FromXml(AElement, ACache);
    FGroup = nullptr;
    if (HasAttribute(AElement, "group")) {
        const std::string id = AElement->getAttributeRaw("group");
        // Resolved at once and not noted for later, because the groups were all read before the
        // first template. An id that is unknown now leaves the template without a group.
        if (!id.empty() && ACache != nullptr) FGroup = ACache->FindGroup(id);
    }
    // These defaults belong to the XML reader and are not those registered for form streaming: a
    // missing "max-quantity" reads as 0, which IsCollectable takes as no limit, while the
    // registered default is 10.
    FImageIndex = ReadAttribute<decltype(FImageIndex)>(AElement, "image-index", -1);
    FMaxQuantity = ReadAttribute<decltype(FMaxQuantity)>(AElement, "max-quantity", 0);
    FIsPooled = ReadAttribute<decltype(FIsPooled)>(AElement, "is-pooled", true);
    FMaxWeight = ReadAttribute<decltype(FMaxWeight)>(AElement, "max-weight", 0.0f);
    FWeight = ReadAttribute<decltype(FWeight)>(AElement, "weight", 0.0f);
    if (TKw_XmlElement* dependencies = FindChild(AElement, "dependencies"))
        FDependency->FromXml(dependencies, ACache);
    FUpgradeItem = nullptr;
    FDowngradeItem = nullptr;
    if (ACache != nullptr) {
        if (HasAttribute(AElement, "upgrade-item")) {
            const std::string id = AElement->getAttributeRaw("upgrade-item");
            FUpgradeItem = ACache->FindTemplate(id);
            // The other template may stand further down the file, so the id waits in the cache
            // until Resolve. Downgrades are handled the same way below.
            if (FUpgradeItem == nullptr) ACache->Upgrade.emplace_back(this, id);
        }
        if (HasAttribute(AElement, "downgrade-item")) {
            const std::string id = AElement->getAttributeRaw("downgrade-item");
            FDowngradeItem = ACache->FindTemplate(id);
            if (FDowngradeItem == nullptr) ACache->Downgrade.emplace_back(this, id);
        }
        // Filed under its id only now, after its links were read. A template that names itself is
        // therefore not found above, and its link is set in Resolve.
        ACache->AddTemplate(this);
    }
}

void TTavolinInventoryItemTemplate::Assign(Fw::TPersistent* ASource) {
    if (auto* source = dynamic_cast<TTavolinInventoryItemTemplate*>(ASource)) {
        if (source != this) {
            // The links are copied as they are: the copy points to the same group, upgrade and
            // downgrade as the source. The dependencies are copied entry by entry into the
            // template's own list.
            FGroup = source->FGroup;
            FMaxQuantity = source->FMaxQuantity;
            FWeight = source->FWeight;
            FMaxWeight = source->FMaxWeight;
            FIsPooled = source->FIsPooled;
            FDependency->Assign(source->FDependency.get());
            FUpgradeItem = source->FUpgradeItem;
            FDowngradeItem = source->FDowngradeItem;
            FImageIndex = source->FImageIndex;
        }
    }
    TTavolinInventoryItem::Assign(ASource);
}

void TTavolinInventoryItemTemplate::DefineProperties(Fw::TFiler& AFiler) {
    TTavolinInventoryItem::DefineProperties(AFiler);
    // Builds a reader that only records the id. The object it names may come later in the form, so
    // the link is set in LateResolve, once everything has been read. An empty id, or a template
    // outside an inventory, records nothing.
    const auto link = [this](TTavolinInventory::TLateResolveField AField, Fw::TClass AClass) {
        return [this, AField, AClass](Fw::TReader& AReader) {
            const std::string id = AReader.ReadString();
            TTavolinInventory* inventory = Inventory();
            if (!id.empty() && inventory != nullptr) inventory->AddToLateResolve(AClass, id, this, AField);
        };
    };
    // The last argument says whether there is something to store. The writer reads through the
    // group without a test and depends on that condition; the two properties below do the same.
    AFiler.DefineProperty("GroupID",
                          link(TTavolinInventory::TLateResolveField::Group, TTavolinInventoryGroup::ClassInfo()),
                          [this](Fw::TWriter& AWriter) { AWriter.WriteString(FGroup->Id()); }, FGroup != nullptr);
    AFiler.DefineProperty(
        "UpgradeItemID",
        link(TTavolinInventory::TLateResolveField::UpgradeItem, TTavolinInventoryItemTemplate::ClassInfo()),
        [this](Fw::TWriter& AWriter) { AWriter.WriteString(FUpgradeItem->Id()); }, FUpgradeItem != nullptr);
    AFiler.DefineProperty(
        "DowngradeItemID",
        link(TTavolinInventory::TLateResolveField::DowngradeItem, TTavolinInventoryItemTemplate::ClassInfo()),
        [this](Fw::TWriter& AWriter) { AWriter.WriteString(FDowngradeItem->Id()); }, FDowngradeItem != nullptr);
}

void TTavolinInventoryItemTemplate::RegisterClass() {
    Fw::TClassBuilder<TTavolinInventoryItemTemplate>(kInventoryUnit)
        .Property("MaxQuantity", &TTavolinInventoryItemTemplate::FMaxQuantity)
        .Default(10)
        .Property("Weight", &TTavolinInventoryItemTemplate::FWeight)
        .Default(0.5f)
        .Property("MaxWeight", &TTavolinInventoryItemTemplate::FMaxWeight)
        .Default(5.0f)
        .Property("IsPooled", &TTavolinInventoryItemTemplate::FIsPooled)
        .Default(true)
        .Property("ImageIndex", &TTavolinInventoryItemTemplate::FImageIndex)
        .Default(-1);
}

// ---------------------------------------------------------------------------
// Collectable

TTavolinInventoryCollectable::TTavolinInventoryCollectable(Fw::TCollection* ACollection)
    : TTavolinInventoryItem(ACollection) {}

// Done in this destructor, because the object still counts as a collectable here: the cast in the
// collection's Notify succeeds and the index drops the entry. Further down in the base class it
// would fail and leave a dangling pointer in the index.
TTavolinInventoryCollectable::~TTavolinInventoryCollectable() {
    // Deleted without Free: its collection hears of it while its template
    // link still exists.
    if (Collection() != nullptr) Fw::TCollectionItem::SetCollection(nullptr);
}

// The index lists follow the IDs, so moving a collectable breaks their match with the collection's
// order. The collection is told, but only when the position really changed.
void TTavolinInventoryCollectable::SetIndex(int AValue) {
    const int before = Index();
    TTavolinInventoryItem::SetIndex(AValue);
    if (auto* collection = dynamic_cast<TTavolinInventoryCollectablesCollection*>(Collection());
        collection != nullptr && Index() != before)
        collection->Reordered();
}

void TTavolinInventoryCollectable::SetTemplate(TTavolinInventoryItemTemplate* AValue) {
    // Read before the assignment, since the collection needs the old key to find the entry that
    // has to go.
    const TTavolinInventoryLifeline* before = FTemplate.Life();
    FTemplate = AValue;
    if (auto* collection = dynamic_cast<TTavolinInventoryCollectablesCollection*>(Collection());
        collection != nullptr && before != FTemplate.Life())
        collection->TemplateChanged(this, before);
}

// The collectable's own name goes first; the template's name is used only when that is empty.
std::string TTavolinInventoryCollectable::GetCurrentName() const {
    std::string name = TTavolinInventoryItem::GetCurrentName();
    TTavolinInventoryItemTemplate* itemTemplate = FTemplate;
    if (name.empty() && itemTemplate != nullptr) {
        // The template may have been taken out of the inventory: read its
        // name in the language of the collectable's inventory.
        TTavolinInventory* inventory = Inventory();
        const std::string code = LanguageIdToCode(inventory != nullptr ? inventory->Language() : 0);
        Fw::TMonitorLock lock(itemTemplate->Name()->Monitor());
        if (const std::string* text = itemTemplate->Name()->Find(code)) name = *text;
    }
    return name;
}

// True only when the template names an upgrade and that upgrade is enabled. A collectable that
// lost its template is not upgradable.
bool TTavolinInventoryCollectable::IsUpgradable() const {
    const TTavolinInventoryLock lock(FLife);
    TTavolinInventoryItemTemplate* itemTemplate = FTemplate;
    TTavolinInventoryItemTemplate* upgrade = itemTemplate != nullptr ? itemTemplate->UpgradeItem() : nullptr;
    return upgrade != nullptr && upgrade->Enabled();
}

bool TTavolinInventoryCollectable::IsDowngradable() const {
    const TTavolinInventoryLock lock(FLife);
    TTavolinInventoryItemTemplate* itemTemplate = FTemplate;
    TTavolinInventoryItemTemplate* downgrade = itemTemplate != nullptr ? itemTemplate->DowngradeItem() : nullptr;
    return downgrade != nullptr && downgrade->Enabled();
}

TKw_XmlElement* TTavolinInventoryCollectable::ToXml(TKw_XmlElement* AParent) {
    const TTavolinInventoryLock lock(FLife);
    TKw_XmlElement* element = TTavolinInventoryItem::ToXml(AParent);
    if (TTavolinInventoryItemTemplate* itemTemplate = FTemplate) element->addAttribute("template", itemTemplate->Id());
    element->addAttribute("quantity", FQuantity);
    element->addAttribute("weight", FWeight);
    return element;
}

void TTavolinInventoryCollectable::FromXml(TKw_XmlElement* AElement, TTavolinInventoryLoadingCache* ACache) {
    const TTavolinInventoryLock lock(FLife);
    TTavolinInventoryItem::FromXml(AElement, ACache);
    // Goes through SetTemplate and not a plain assignment, so the index of the collection follows
    // each change.
    SetTemplate(nullptr);
    if (HasAttribute(AElement, "template") && ACache != nullptr) {
        const std::string id = AElement->getAttributeRaw("template");
        SetTemplate(ACache->FindTemplate(id));
        // The templates were read before the collected items, so an id missing here is one the
        // file does not define. Resolve passes over it and the collectable stays without a
        // template.
        if (FTemplate == nullptr) ACache->References.emplace_back(this, id);
    }
    FQuantity = ReadAttribute<decltype(FQuantity)>(AElement, "quantity", 1);
    FWeight = ReadAttribute<decltype(FWeight)>(AElement, "weight", 0.0f);
}

void TTavolinInventoryCollectable::Assign(Fw::TPersistent* ASource) {
    if (auto* source = dynamic_cast<TTavolinInventoryCollectable*>(ASource)) {
        // Both collectables then share the template. The quantity is copied and the source keeps
        // its own, so no units are moved.
        SetTemplate(source->FTemplate);
        FQuantity = source->FQuantity;
        FWeight = source->FWeight;
    }
    TTavolinInventoryItem::Assign(ASource);
}

void TTavolinInventoryCollectable::DefineProperties(Fw::TFiler& AFiler) {
    TTavolinInventoryItem::DefineProperties(AFiler);
    AFiler.DefineProperty(
        "TemplateID",
        [this](Fw::TReader& AReader) {
            // As with the template's links, the id is only noted and looked up after loading. The
            // collectable has to be in an inventory's collection already for this to work.
            const std::string id = AReader.ReadString();
            TTavolinInventory* inventory = Inventory();
            if (!id.empty() && inventory != nullptr)
                inventory->AddToLateResolve(TTavolinInventoryItemTemplate::ClassInfo(), id, this,
                                            TTavolinInventory::TLateResolveField::Template);
        },
        [this](Fw::TWriter& AWriter) { AWriter.WriteString(FTemplate->Id()); }, FTemplate != nullptr);
}

void TTavolinInventoryCollectable::RegisterClass() {
    Fw::TClassBuilder<TTavolinInventoryCollectable>(kInventoryUnit)
        .Property("Quantity", &TTavolinInventoryCollectable::FQuantity)
        .Default(1)
        .Property("Weight", &TTavolinInventoryCollectable::FWeight);
}

// ---------------------------------------------------------------------------
// Manufacturer

TTavolinInventoryManufacturer::TTavolinInventoryManufacturer(Fw::TCollection* ACollection)
    : TTavolinInventoryCustomItem(ACollection),
      FIngredients(std::make_unique<TTavolinInventoryIngredientList>()),
      FDependency(std::make_unique<TTavolinInventoryDependencyList>()),
      FResultItems(std::make_unique<TTavolinInventoryResultItemList>()) {}

// Covers a plain delete; after BeforeDestruction the list is empty and nothing happens.
TTavolinInventoryManufacturer::~TTavolinInventoryManufacturer() { DestroyProcesses(); }

void TTavolinInventoryManufacturer::BeforeDestruction() {
    FLife->Went(FLife);
    // Out of the manufacturers first: handlers of the processes' last
    // notifications no longer find it there to free it a second time.
    SetCollection(nullptr);
    // The processes go before the manufacturer's own parts, because each reports its end through
    // the manufacturer's OnNotify and a handler may still read the recipe.
    DestroyProcesses();
    TTavolinInventoryCustomItem::BeforeDestruction();
}

void TTavolinInventoryManufacturer::DestroyProcesses() {
    // One at a time: a process's last notification may reach code that
    // looks at the list.
    while (!FProcesses.empty()) {
        Fw::TObjectPtr<TTavolinInventoryManufacturingProcess> process = std::move(FProcesses.back());
        // Off the list before it is freed: a handler that calls RemoveProcess for it finds nothing
        // and cannot free it again.
        FProcesses.pop_back();
        process.reset();
    }
}

// Copies the entries into the manufacturer's own list; the list passed in stays with the caller.
// The two setters below work alike.
void TTavolinInventoryManufacturer::SetIngredients(const TTavolinInventoryCustomIngredientList* AValue) {
    const TTavolinInventoryLock lock(FLife);
    FIngredients->Assign(AValue);
}

void TTavolinInventoryManufacturer::SetDependency(const TTavolinInventoryCustomIngredientList* AValue) {
    const TTavolinInventoryLock lock(FLife);
    FDependency->Assign(AValue);
}

void TTavolinInventoryManufacturer::SetResultItems(const TTavolinInventoryCustomIngredientList* AValue) {
    const TTavolinInventoryLock lock(FLife);
    FResultItems->Assign(AValue);
}

void TTavolinInventoryManufacturer::SetCollection(Fw::TCollection* AValue) {
    TTavolinInventoryCustomItem::SetCollection(AValue);
    // A manufacturer put into another inventory takes its runs along.
    if (TTavolinInventory* inventory = Inventory()) {
        const TTavolinInventoryLock lock(FLife);
        for (const auto& process : FProcesses) process->MoveTo(inventory);
    }
}

// The inventory whose monitor comes first in the locking order. A manufacturer that was taken out
// has no collection, but its keeper still shares the collectables with its runs, so that one is
// locked instead. Null when there is neither.
TTavolinInventory* TTavolinInventoryManufacturer::LockInventory() const {
    TTavolinInventory* inventory = Inventory();
    return inventory != nullptr ? inventory : Keeper();
}

int TTavolinInventoryManufacturer::ProcessCount() const {
    const TTavolinInventoryLock lock(FLife);
    return static_cast<int>(FProcesses.size());
}

TTavolinInventoryManufacturingProcess* TTavolinInventoryManufacturer::Processes(int AIndex) const {
    const TTavolinInventoryLock lock(FLife);
    // The bounds are checked by at(), which throws for an index past the end. A negative index
    // turns into a huge unsigned one and throws as well.
    return FProcesses.at(static_cast<std::size_t>(AIndex)).get();
}

void TTavolinInventoryManufacturer::RemoveProcess(TTavolinInventoryManufacturingProcess* AProcess) {
    // Declared outside the block so that the process is freed after the manufacturer's monitor was
    // released. Its destruction takes the inventory's monitor first, which must not be waited for
    // while holding one below it.
    Fw::TObjectPtr<TTavolinInventoryManufacturingProcess> removed;
    {
        const TTavolinInventoryLock lock(FLife);
        auto it = std::find_if(FProcesses.begin(), FProcesses.end(),
                               [AProcess](const auto& AItem) { return AItem.get() == AProcess; });
        // Not in the list, perhaps because a handler removed it already: nothing to do.
        if (it == FProcesses.end()) return;
        removed = std::move(*it);
        FProcesses.erase(it);
    }
    removed.reset();
}

// Tests that the inventory holds enough of each dependency; nothing is used up. Stacks are added
// together, so 2 and 1 satisfy a dependency of 3. Without an inventory, or for an entry without a
// template, the sum stays 0 and a positive quantity fails.
bool TTavolinInventoryManufacturer::CheckDependency() const {
    TTavolinInventory* inventory = Inventory();
    TManufacturingLock lock(LockInventory(), FLife);
    for (const auto& dependency : *FDependency) {
        std::int32_t sum = 0;
        if (inventory != nullptr && dependency->Template != nullptr)
            for (TTavolinInventoryCollectable* item : inventory->FindCollectedItems(dependency->Template))
                sum += item->Quantity();
        if (sum < dependency->Quantity) return false;
    }
    return true;
}

// Says whether the offered collectables cover the recipe. Quantities are summed by template id on
// both sides: a need of 3 is met by two stacks of 2, and surplus or unrelated collectables do no
// harm. Dependencies are looked up in the inventory and not in AItems.
bool TTavolinInventoryManufacturer::Verify(const std::vector<TTavolinInventoryCollectable*>& AItems) const {
    TManufacturingLock lock(LockInventory(), FLife);
    if (!CheckDependency()) return false;
    const auto needed = GetIngredientQuantities(*FIngredients);
    // A manufacturer without usable ingredients suits nothing; otherwise it would match whatever
    // is offered.
    if (needed.IsEmpty()) return false;
    const auto held = CountItemQuantities(AItems);
    if (held.IsEmpty()) return false;
    for (const auto& pair : needed) {
        const std::int32_t* have = held.Find(pair.Key);
        if (have == nullptr || *have < pair.Value) return false;
    }
    return true;
}

// An unknown id is ignored without a message, as is a call on a manufacturer outside an inventory.
void TTavolinInventoryManufacturer::AddTo(TTavolinInventoryCustomIngredientList& AList,
                                          const std::string& ATemplateId, std::int32_t AQuantity) {
    TTavolinInventory* inventory = Inventory();
    TTavolinInventoryItemTemplate* found = inventory != nullptr ? inventory->FindItemTemplate(ATemplateId) : nullptr;
    if (found != nullptr) AddTo(AList, found, AQuantity);
}

void TTavolinInventoryManufacturer::AddTo(TTavolinInventoryCustomIngredientList& AList,
                                          TTavolinInventoryItemTemplate* ATemplate, std::int32_t AQuantity) {
    const TTavolinInventoryLock lock(FLife);
    // Null templates and quantities below 1 are ignored, so the public Add methods cannot put such
    // entries into a recipe.
    if (ATemplate != nullptr && AQuantity > 0) AList.Add(ATemplate, AQuantity);
}

void TTavolinInventoryManufacturer::RemoveFrom(TTavolinInventoryCustomIngredientList& AList,
                                               const std::string& ATemplateId) {
    TTavolinInventory* inventory = Inventory();
    TTavolinInventoryItemTemplate* found = inventory != nullptr ? inventory->FindItemTemplate(ATemplateId) : nullptr;
    if (found != nullptr) RemoveFrom(AList, found);
}

void TTavolinInventoryManufacturer::RemoveFrom(TTavolinInventoryCustomIngredientList& AList,
                                               TTavolinInventoryItemTemplate* ATemplate) {
    const TTavolinInventoryLock lock(FLife);
    // Takes out each entry of the template in this one list; the other two lists are untouched.
    AList.RemoveTemplate(ATemplate);
}

// The methods from here on only choose the list, ingredients, dependencies or results, and leave
// the checks and the locking to AddTo and RemoveFrom.
void TTavolinInventoryManufacturer::AddIngredient(const std::string& AId, std::int32_t AQuantity) {
    AddTo(*FIngredients, AId, AQuantity);
}
void TTavolinInventoryManufacturer::AddIngredient(TTavolinInventoryItemTemplate* ATemplate, std::int32_t AQuantity) {
    AddTo(*FIngredients, ATemplate, AQuantity);
}
void TTavolinInventoryManufacturer::RemoveIngredient(const std::string& AId) { RemoveFrom(*FIngredients, AId); }
void TTavolinInventoryManufacturer::RemoveIngredient(TTavolinInventoryItemTemplate* ATemplate) {
    RemoveFrom(*FIngredients, ATemplate);
}
void TTavolinInventoryManufacturer::AddDependency(const std::string& AId, std::int32_t AQuantity) {
    AddTo(*FDependency, AId, AQuantity);
}
void TTavolinInventoryManufacturer::AddDependency(TTavolinInventoryItemTemplate* ATemplate, std::int32_t AQuantity) {
    AddTo(*FDependency, ATemplate, AQuantity);
}
void TTavolinInventoryManufacturer::RemoveDependency(const std::string& AId) { RemoveFrom(*FDependency, AId); }
void TTavolinInventoryManufacturer::RemoveDependency(TTavolinInventoryItemTemplate* ATemplate) {
    RemoveFrom(*FDependency, ATemplate);
}
void TTavolinInventoryManufacturer::AddResultItem(const std::string& AId, std::int32_t AQuantity) {
    AddTo(*FResultItems, AId, AQuantity);
}
void TTavolinInventoryManufacturer::AddResultItem(TTavolinInventoryItemTemplate* ATemplate, std::int32_t AQuantity) {
    AddTo(*FResultItems, ATemplate, AQuantity);
}
void TTavolinInventoryManufacturer::RemoveResultItem(const std::string& AId) { RemoveFrom(*FResultItems, AId); }
void TTavolinInventoryManufacturer::RemoveResultItem(TTavolinInventoryItemTemplate* ATemplate) {
    RemoveFrom(*FResultItems, ATemplate);
}
void TTavolinInventoryManufacturer::ClearIngredients() {
    const TTavolinInventoryLock lock(FLife);
    FIngredients->Clear();
}
void TTavolinInventoryManufacturer::ClearDependencies() {
    const TTavolinInventoryLock lock(FLife);
    FDependency->Clear();
}
void TTavolinInventoryManufacturer::ClearResultItems() {
    const TTavolinInventoryLock lock(FLife);
    FResultItems->Clear();
}

std::vector<TTavolinInventoryCollectable*> TTavolinInventoryManufacturer::Produce() {
    // Collecting reaches the inventory's monitor, so that one is taken before the manufacturer's,
    // as the locking order asks.
    TManufacturingLock lock(LockInventory(), FLife);
    // A copy of the recipe: collect events may edit the list, and may free
    // its templates or what was collected before.
    struct TResult {
        TTavolinInventoryItemTemplate* Template;
        // Tells whether the plain pointer beside it may still be used once a handler has run.
        TTavolinInventoryLife TemplateLife;
        std::int32_t Quantity;
    };
    std::vector<TResult> results;
    for (const auto& item : *FResultItems)
        if (item->Template != nullptr) results.push_back({item->Template, item->Template->Life(), item->Quantity});
    std::vector<std::pair<TTavolinInventoryCollectable*, TTavolinInventoryLife>> collected;
    for (const TResult& item : results) {
        // Without a process in the lock this asks only whether the manufacturer still exists. What
        // was collected so far is still returned.
        if (!lock.Holds()) break;
        if (!LifeAlive(item.TemplateLife)) continue;
        TTavolinInventoryCollectable* built = item.Template->Build();
        if (built == nullptr) continue;  // refused, or freed by a handler
        // Build collects a single unit, and the rest is added here. For a quantity of 5 a new
        // collectable goes from 1 to 5, and a pooled stack of 7 goes to 8 and then to 12. Limits
        // are tested for the first unit only, and a handler of the collect event sees the quantity
        // before the rest was added.
        if (item.Quantity > 1) built->SetQuantity(built->Quantity() + (item.Quantity - 1));
        collected.emplace_back(built, built->Life());
    }
    std::vector<TTavolinInventoryCollectable*> result;
    // A handler that ran for a later result may have freed an earlier one, so the list is filtered
    // once more at the end.
    for (const auto& [item, life] : collected)
        if (LifeAlive(life)) result.push_back(item);
    return result;
}

TTavolinInventoryManufacturingProcess* TTavolinInventoryManufacturer::Start(
    const std::vector<TTavolinInventoryCollectable*>& AItems) {
    TManufacturingLock lock(LockInventory(), FLife);
    Fw::TObjectPtr<TTavolinInventoryManufacturingProcess> owned(
        Fw::Create<TTavolinInventoryManufacturingProcess>(this, FKind));
    TTavolinInventoryManufacturingProcess* process = owned.get();
    // Copied now, because the plain pointer is all that is left once the process went into the
    // list, and a handler may free it.
    const TTavolinInventoryLife life = process->Life();
    // Listed before the event fires, so a handler of OnAddManufacturing finds the process among
    // the manufacturer's.
    FProcesses.push_back(std::move(owned));
    // Taken before the event, which may free some of the listed collectables.
    const std::vector<TTavolinInventoryLife> lives = CollectableLives(AItems);
    if (TTavolinInventory* inventory = Inventory()) inventory->OnAddManufacturing(inventory, process);
    if (!LifeAlive(life)) return nullptr;
    // The run takes the listed collectables the handler left.
    std::vector<TTavolinInventoryCollectable*> items;
    items.reserve(AItems.size());
    for (std::size_t i = 0; i < AItems.size(); ++i)
        if (LifeAlive(lives[i])) items.push_back(AItems[i]);
    process->Start(items);
    // A run that needs no time has already completed at this point, and its events may have freed
    // the process. Null then means gone and not refused.
    return LifeAlive(life) ? process : nullptr;
}

std::string TTavolinInventoryManufacturer::GetDescriptionString() const {
    const TTavolinInventoryLock lock(FLife);
    // Joins a list as id and quantity. A whole description reads, for example, "Axe: wood(2) +
    // iron(1) => (axe(1))". An entry without a template shows its quantity with nothing in front.
    const auto join = [](const TTavolinInventoryCustomIngredientList& AList) {
        std::string text;
        bool first = true;
        for (const auto& item : AList) {
            if (!first) text += " + ";
            first = false;
            text += item->Template != nullptr ? item->Template->Id() : std::string();
            text += "(" + Fw::IntToStr(item->Quantity) + ")";
        }
        return text;
    };
    return Id() + ": " + join(*FIngredients) + " => (" + join(*FResultItems) + ")";
}

TKw_XmlElement* TTavolinInventoryManufacturer::ToXml(TKw_XmlElement* AParent) {
    const TTavolinInventoryLock lock(FLife);
    TKw_XmlElement* element = NewItemElement(AParent);
    element->addAttribute("time-needed", FTimeNeeded);
    FResultItems->ToXml(element, "results");
    FDependency->ToXml(element, "dependencies");
    FIngredients->ToXml(element, "ingredients");
    return element;
}

void TTavolinInventoryManufacturer::FromXml(TKw_XmlElement* AElement, TTavolinInventoryLoadingCache* ACache) {
    const TTavolinInventoryLock lock(FLife);
    TTavolinInventoryCustomItem::FromXml(AElement, ACache);
    // In milliseconds, the unit the timer's ticks are counted in.
    FTimeNeeded = ReadAttribute<decltype(FTimeNeeded)>(AElement, "time-needed", 3000);
    // Older files hold a single "result" with one "in".
    if (TKw_XmlElement* result = FindChild(AElement, "result"))
        if (TKw_XmlElement* in = FindChild(result, "in")) FResultItems->Add(nullptr, 1)->FromXml(in, ACache);
    // Adds to whatever the older form above has put into the list.
    if (TKw_XmlElement* list = FindChild(AElement, "results")) FResultItems->FromXml(list, ACache);
    if (TKw_XmlElement* list = FindChild(AElement, "dependencies")) FDependency->FromXml(list, ACache);
    if (TKw_XmlElement* list = FindChild(AElement, "ingredients")) FIngredients->FromXml(list, ACache);
}

void TTavolinInventoryManufacturer::Assign(Fw::TPersistent* ASource) {
    if (auto* source = dynamic_cast<TTavolinInventoryManufacturer*>(ASource)) {
        if (source != this) {
            FIngredients->Assign(source->FIngredients.get());
            FDependency->Assign(source->FDependency.get());
            FResultItems->Assign(source->FResultItems.get());
            FKind = source->FKind;
            FTimeNeeded = source->FTimeNeeded;
            // The event handlers are copied along with the recipe, so both manufacturers report to
            // the same code.
            OnNotify = source->OnNotify;
            OnProduced = source->OnProduced;
            // The runs under way belong to the recipe that was just replaced, so they are ended.
            // The runs of the source are not copied.
            DestroyProcesses();
        }
    }
    TTavolinInventoryCustomItem::Assign(ASource);
}

void TTavolinInventoryManufacturer::RegisterClass() {
    Fw::TClassBuilder<TTavolinInventoryManufacturer>(kInventoryUnit)
        .Property("Kind", &TTavolinInventoryManufacturer::FKind)
        .Default(TManufacturingProcessKind::NewItem)
        .Property("TimeNeeded", &TTavolinInventoryManufacturer::FTimeNeeded)
        .Default(3000)
        .Event("OnNotify", &TTavolinInventoryManufacturer::OnNotify)
        .Event("OnProduced", &TTavolinInventoryManufacturer::OnProduced);
}

// ---------------------------------------------------------------------------
// Manufacturing process

TTavolinInventoryManufacturingProcess::TTavolinInventoryManufacturingProcess(
    TTavolinInventoryManufacturer* AManufacturer, TManufacturingProcessKind AKind)
    : FManufacturer(AManufacturer),
      FInventory(AManufacturer->Inventory()),
      FKind(AKind),
      FCollectables(std::make_unique<TTavolinInventoryCollectablesCollection>(FInventory)) {}

TTavolinInventoryManufacturingProcess::~TTavolinInventoryManufacturingProcess() { FLife->Went(FLife); }

void TTavolinInventoryManufacturingProcess::BeforeDestruction() {
    // With the lifeline ended first, the lock in Abort no longer holds and Abort returns right
    // after its notification.
    FLife->Went(FLife);
    Abort(false);
    // Reset only after the abort was announced, so a handler can still look at what the run
    // consumed. Those collectables are freed here together with their collection.
    FCollectables.reset();
    Fw::TObject::BeforeDestruction();
}

// Changing the collection of the first entry shortens the old list by one, so the loop ends when
// the old one is empty and the order is kept.
void TTavolinInventoryManufacturingProcess::MoveTo(TTavolinInventory* AInventory) {
    const TTavolinInventoryLock lock(FLife);
    if (AInventory == FInventory) return;
    // What the run holds moves with it: it no longer refers to the
    // inventory it came from, which may go first.
    auto collectables = std::make_unique<TTavolinInventoryCollectablesCollection>(AInventory);
    while (FCollectables->Count() > 0) FCollectables->Items(0)->SetCollection(collectables.get());
    // Frees the old collection, which is empty by now and still had the former inventory as its
    // owner.
    FCollectables = std::move(collectables);
    FInventory = AInventory;
}

// The field counts down the time that is left, so the elapsed time is the difference: with 3000
// needed and 2200 left it returns 800. It returns 0 before a start and after the end.
std::int32_t TTavolinInventoryManufacturingProcess::Progress() const {
    const TTavolinInventoryLock lock(FLife);
    if (FManufacturingProgress <= 0) return 0;
    return FManufacturer->TimeNeeded() - FManufacturingProgress;
}

// False for a paused run as well, whose timer exists but is switched off.
bool TTavolinInventoryManufacturingProcess::IsRunning() const {
    const TTavolinInventoryLock lock(FLife);
    return FManufacturingTimer != nullptr && FManufacturingTimer->Enabled();
}

void TTavolinInventoryManufacturingProcess::Notify(TManufacturingNotificationType AType) {
    // Runs application code that may free this process or its manufacturer, so callers test their
    // lock's Holds before touching either again.
    FManufacturer->OnNotify(FManufacturer, this, AType);
}

void TTavolinInventoryManufacturingProcess::ReleaseTimer() {
    // A timer may go from inside its own tick: the tick runs a copy of the
    // handler.
    if (FManufacturingTimer == nullptr) return;
    FManufacturingTimer->SetEnabled(false);
    // The handler captures this process, so it is detached before the timer goes.
    FManufacturingTimer->OnTimer = nullptr;
    FManufacturingTimer.reset();
}

// With a time above 0 this takes the ingredients, starts the timer and returns; with 0 or less the
// run completes before the method returns.
void TTavolinInventoryManufacturingProcess::Start(const std::vector<TTavolinInventoryCollectable*>& AItems) {
    TManufacturingLock lock(FManufacturer->LockInventory(), FManufacturer->Life(), &FLife);
    if (FManufacturer->TimeNeeded() > 0) {
        // Starting a run that is already going changes nothing and consumes nothing. A paused one
        // passes this test and begins again with the full time, on the same timer.
        if (FManufacturingTimer != nullptr && FManufacturingTimer->Enabled()) return;
        FManufacturingProgress = FManufacturer->TimeNeeded();
        if (FManufacturingTimer == nullptr)
            FManufacturingTimer = std::make_unique<Fw::TTimer>(static_cast<std::uint32_t>(Period),
                                                               [this](Fw::TTimer*) { TimerTick(); }, false);
        // The timer was made switched off, so no tick can come while the ingredients are taken and
        // their handlers run.
        ConsumeIngredients(AItems);
        if (!lock.Holds()) return;
        // A handler may have ended the run (Abort releases the timer).
        if (FManufacturingTimer != nullptr) FManufacturingTimer->SetEnabled(true);
        // The clock starts after the ingredients were taken; the time their handlers needed does
        // not count against the run.
        FLastTickAt = Fw::GetTickCount64();
        Notify(TManufacturingNotificationType::mntStarted);
    } else {
        ConsumeIngredients(AItems);
        if (!lock.Holds()) return;
        Complete();
    }
}

// Takes from the offered collectables what the recipe needs. A stack with more than enough is only
// reduced; the others move into the run's own collection. With a need of 5 and pooled stacks of 3
// and 4, the first moves out whole and leaves a need of 2, and the second stays with 2 units.
void TTavolinInventoryManufacturingProcess::ConsumeIngredients(
    const std::vector<TTavolinInventoryCollectable*>& AItems) {
    TManufacturingLock lock(FManufacturer->LockInventory(), FManufacturer->Life(), &FLife);
    // The inventory of the run, also once its manufacturer was taken out.
    TTavolinInventory* inventory = FInventory;
    auto needed = GetIngredientQuantities(*FManufacturer->Ingredients());
    const std::vector<TTavolinInventoryLife> lives = CollectableLives(AItems);
    for (std::size_t i = 0; i < AItems.size(); ++i) {
        // Handlers of the notifications below may free the collectables,
        // the process or its manufacturer.
        if (!lock.Holds()) return;
        if (!LifeAlive(lives[i])) continue;
        TTavolinInventoryCollectable* item = AItems[i];
        if (item->Template() == nullptr) continue;
        std::int32_t* need = needed.Find(item->Template()->Id());
        // Collectables the recipe does not ask for, or whose need is already met, stay where they
        // are.
        if (need == nullptr || *need <= 0) continue;
        bool moveOut = true;
        if (item->IsPooled()) {
            if (item->Quantity() > *need) {
                // The stack stays in the inventory, so handlers hear cnExtracted and not
                // cnRemoved.
                item->SetQuantity(item->Quantity() - *need);
                *need = 0;
                moveOut = false;
                if (inventory != nullptr) inventory->DoItemNotify(item, Fw::TCollectionNotification::cnExtracted);
            } else if (item->Quantity() == *need) {
                *need = 0;
            } else {
                *need -= item->Quantity();
            }
        } else {
            *need -= 1;
        }
        if (moveOut) {
            // Remembered so that the check after the event can tell whether a handler moved the
            // collectable in the meantime.
            Fw::TCollection* from = item->Collection();
            if (inventory != nullptr) inventory->DoItemNotify(item, Fw::TCollectionNotification::cnRemoved);
            if (!lock.Holds()) return;
            // Not when a handler freed it or took it elsewhere (dropped it).
            // One the inventory kept since it was dropped is the run's from
            // now on, and no longer the inventory's.
            if (LifeAlive(lives[i]) && item->Collection() == from) item->SetCollection(FCollectables.get());
        }
    }
}

// Works as a switch: the first call pauses and the next one resumes. Both send mntPaused, so a
// handler has to ask IsRunning to tell them apart.
void TTavolinInventoryManufacturingProcess::Pause() {
    TManufacturingLock lock(FManufacturer->LockInventory(), FManufacturer->Life(), &FLife);
    if (FManufacturingTimer != nullptr) {
        FManufacturingTimer->SetEnabled(!FManufacturingTimer->Enabled());
        // A paused run's time stands still.
        FLastTickAt = Fw::GetTickCount64();
    }
    Notify(TManufacturingNotificationType::mntPaused);
}

// The inner block ends the lock before the process may be removed, so its monitors are released
// while it still exists.
void TTavolinInventoryManufacturingProcess::Abort(bool ADestroyOnFinish) {
    {
        TManufacturingLock lock(FManufacturer->LockInventory(), FManufacturer->Life(), &FLife);
        // The run is stopped before it is announced, so a handler already finds IsRunning false
        // and a progress of 0.
        ReleaseTimer();
        FManufacturingProgress = 0;
        Notify(TManufacturingNotificationType::mntAborted);
        if (!lock.Holds()) return;
    }
    // Frees this object, so nothing may follow it. It is skipped when a handler has already freed
    // the process or the manufacturer.
    if (ADestroyOnFinish) FManufacturer->RemoveProcess(this);
}

void TTavolinInventoryManufacturingProcess::Complete() {
    TManufacturingLock lock(FManufacturer->LockInventory(), FManufacturer->Life(), &FLife);
    // Ended before the results are collected: handlers of the collect events already see a run
    // that has stopped.
    ReleaseTimer();
    FManufacturingProgress = 0;
    const std::vector<TTavolinInventoryCollectable*> produced = FManufacturer->Produce();
    if (!lock.Holds()) return;
    // Produce returns only live collectables, but the completion event and each OnProduced call
    // may free some of them.
    const std::vector<TTavolinInventoryLife> lives = CollectableLives(produced);
    Notify(TManufacturingNotificationType::mntCompleted);
    // Without a handler there is nobody to hand the results to; they are in the inventory already.
    if (!lock.Holds() || !FManufacturer->OnProduced) return;
    for (std::size_t i = 0; i < produced.size(); ++i) {
        if (!LifeAlive(lives[i])) continue;
        FManufacturer->OnProduced(FManufacturer, this, produced[i]);
        if (!lock.Holds()) return;
    }
}

void TTavolinInventoryManufacturingProcess::TimerTick() {
    bool finished = false;
    {
        TManufacturingLock lock(FManufacturer->LockInventory(), FManufacturer->Life(), &FLife);
        // A handler that lets timers run could bring the next tick in while this one is at work;
        // that one is dropped. The time is not lost, as the next tick measures from the last one
        // that counted.
        if (FIsInTimer) return;
        FIsInTimer = true;
        // The run counts time, not ticks: a tick that comes late (the main
        // thread was busy: a slow frame) counts what it was late by too, so
        // the run ends on time however slowly the frames come. On time, the
        // ticks count 100 ms each.
        const std::uint64_t now = Fw::GetTickCount64();
        const std::uint64_t since = now - FLastTickAt, period = static_cast<std::uint64_t>(Period);
        // Only the part beyond one period is late, because the period itself is taken off at the
        // end. After a gap of 250 ms the remaining time drops by 150 here and by 100 below. A tick
        // that comes early, after 90 ms, is late by 0, and the cap keeps a very long gap within
        // the range of the arithmetic.
        const std::uint64_t late = std::min<std::uint64_t>(since > period ? since - period : 0, 1u << 30);
        FLastTickAt = now;
        // Computed in 64 bits and kept well above the smallest 32-bit value, so taking off the
        // period afterwards cannot overflow.
        FManufacturingProgress = static_cast<std::int32_t>(
            std::max<std::int64_t>(static_cast<std::int64_t>(FManufacturingProgress) - static_cast<std::int64_t>(late),
                                   std::numeric_limits<std::int32_t>::min() / 2));
        if (FManufacturingProgress <= 0) {
            Complete();
            // Only noted here: removing the process frees it together with the monitor that this
            // block still holds.
            finished = true;
        } else {
            Notify(TManufacturingNotificationType::mntProcessing);
        }
        // A handler freed the process (or its manufacturer): nothing of
        // either is touched any more.
        if (!lock.Holds()) return;
        FManufacturingProgress -= Period;
        FIsInTimer = false;
    }
    // Nothing of the process is touched after this.
    if (finished) FManufacturer->RemoveProcess(this);
}

// ---------------------------------------------------------------------------
// Visual items

TTavolinInventoryVisualItem::TTavolinInventoryVisualItem(Fw::TCollection* ACollection)
    : Fw::TCollectionItem(ACollection) {}

// Indexes 0 to 2 are the pictures for the three levels of detail and 3 is the model file, the
// order that AddVisualItem and the tag table use too.
std::string TTavolinInventoryVisualItem::GetResource(int AIndex) const {
    if (AIndex < 0 || AIndex > 3) throw Fw::EArgumentOutOfRangeException("invalid resource index");
    return FResources[AIndex];
}

void TTavolinInventoryVisualItem::SetResource(int AIndex, const std::string& AValue) {
    if (AIndex < 0 || AIndex > 3) throw Fw::EArgumentOutOfRangeException("invalid resource index");
    FResources[AIndex] = AValue;
}

void TTavolinInventoryVisualItem::Assign(Fw::TPersistent* ASource) {
    if (auto* source = dynamic_cast<TTavolinInventoryVisualItem*>(ASource)) {
        FDisplayName = source->FDisplayName;
        for (int i = 0; i < 4; ++i) FResources[i] = source->FResources[i];
        return;
    }
    Fw::TCollectionItem::Assign(ASource);
}

namespace {
// The position in this table is the resource index, so an entry must not change its place. Files
// already saved use these tags.
const char* const kResourceTags[4] = {"image_lod_0", "image_lod_1", "image_lod_2", "model_file"};
}

TKw_XmlElement* TTavolinInventoryVisualItem::ToXml(TKw_XmlElement* AParent) {
    TKw_XmlElement* element = NewElement(AParent, "view");
    element->addAttribute("id", FDisplayName);
    // All four resources are written, also the empty ones.
    for (int i = 0; i < 4; ++i) NewElement(element, kResourceTags[i])->setRawValue(FResources[i]);
    return element;
}

void TTavolinInventoryVisualItem::FromXml(TKw_XmlElement* AElement) {
    FDisplayName = AElement->getAttributeRaw("id");
    // A tag missing from the element leaves that resource as it is.
    for (int i = 0; i < 4; ++i)
        if (TKw_XmlElement* child = FindChild(AElement, kResourceTags[i])) FResources[i] = child->getRawValue();
}

void TTavolinInventoryVisualItem::RegisterClass() {
    Fw::TClassBuilder<TTavolinInventoryVisualItem>(kInventoryUnit)
        .Property("DisplayName", &TTavolinInventoryVisualItem::FDisplayName)
        .Property("ImageLOD0", &TTavolinInventoryVisualItem::ImageLOD0, &TTavolinInventoryVisualItem::SetImageLOD0)
        .Property("ImageLOD1", &TTavolinInventoryVisualItem::ImageLOD1, &TTavolinInventoryVisualItem::SetImageLOD1)
        .Property("ImageLOD2", &TTavolinInventoryVisualItem::ImageLOD2, &TTavolinInventoryVisualItem::SetImageLOD2)
        .Property("ModelFile", &TTavolinInventoryVisualItem::ModelFile, &TTavolinInventoryVisualItem::SetModelFile);
}

TTavolinInventoryVisualItemCollection::TTavolinInventoryVisualItemCollection(TTavolinInventory* AInventory)
    : Fw::TOwnedCollection(AInventory, TTavolinInventoryVisualItem::ClassInfo()), FInventory(AInventory) {}

void TTavolinInventoryVisualItemCollection::InitImageLODSizes() {
    FSizes[0] = {24, 24};
    FSizes[1] = {64, 64};
    FSizes[2] = {128, 128};
}

Fw::TPoint TTavolinInventoryVisualItemCollection::GetImageLODSize(int AIndex) {
    if (AIndex < 0 || AIndex > 2) throw Fw::EArgumentOutOfRangeException(Fw::Format("invalid level of detail: %d", AIndex));
    // A level 0 of 0 by 0 marks sizes that were never set; the standard ones are filled in on the
    // first request.
    if (FSizes[0].X == 0 && FSizes[0].Y == 0) InitImageLODSizes();
    return FSizes[AIndex];
}

void TTavolinInventoryVisualItemCollection::SetImageLODSize(int AIndex, const Fw::TPoint& AValue) {
    if (AIndex < 0 || AIndex > 2) throw Fw::EArgumentOutOfRangeException(Fw::Format("invalid level of detail: %d", AIndex));
    FSizes[AIndex] = AValue;
}

TKw_XmlElement* TTavolinInventoryVisualItemCollection::ToXml(TKw_XmlElement* AParent) {
    TKw_XmlElement* list = NewElement(AParent, "visual_items");
    for (Fw::TCollectionItem* item : ItemList()) static_cast<TTavolinInventoryVisualItem*>(item)->ToXml(list);
    return list;
}

void TTavolinInventoryVisualItemCollection::FromXml(TKw_XmlElement* AElement) {
    // A null element, from a file without this section, leaves the collection empty.
    Clear();
    for (TKw_XmlElement* child : ChildElements(AElement))
        static_cast<TTavolinInventoryVisualItem*>(Add())->FromXml(child);
}

// Swaps two items through SetIndex, which moves one item and shifts those between. For A, B, C, D
// with indexes 1 and 3, D goes to 1, giving A, D, B, C, and then B goes to 3, giving A, D, C, B.
void TTavolinInventoryVisualItemCollection::Exchange(int AIndex1, int AIndex2) {
    if (AIndex1 == AIndex2) return;
    Fw::TCollectionItem* a = Items(AIndex1);
    Fw::TCollectionItem* b = Items(AIndex2);
    const int low = std::min(AIndex1, AIndex2), high = std::max(AIndex1, AIndex2);
    Fw::TCollectionItem* first = low == AIndex1 ? a : b;
    Fw::TCollectionItem* second = low == AIndex1 ? b : a;
    second->SetIndex(low);
    first->SetIndex(high);
}

void TTavolinInventoryVisualItemCollection::Assign(Fw::TPersistent* ASource) {
    if (auto* source = dynamic_cast<TTavolinInventoryVisualItemCollection*>(ASource)) {
        if (source == this) return;
        // Only the sizes are copied here; the base class copies the items.
        for (int i = 0; i < 3; ++i) FSizes[i] = source->FSizes[i];
    }
    Fw::TOwnedCollection::Assign(ASource);
}

void TTavolinInventoryVisualItemCollection::DefineProperties(Fw::TFiler& AFiler) {
    Fw::TOwnedCollection::DefineProperties(AFiler);
}

// ---------------------------------------------------------------------------
// Loading cache

TTavolinInventoryItemTemplate* TTavolinInventoryLoadingCache::FindTemplate(const std::string& AId) const {
    auto it = FTemplates.find(AId);
    return it != FTemplates.end() ? it->second : nullptr;
}

TTavolinInventoryGroup* TTavolinInventoryLoadingCache::FindGroup(const std::string& AId) const {
    auto it = FGroups.find(AId);
    return it != FGroups.end() ? it->second : nullptr;
}

void TTavolinInventoryLoadingCache::AddTemplate(TTavolinInventoryItemTemplate* ATemplate) {
    FTemplates.emplace(ATemplate->Id(), ATemplate);  // the first of an id wins
}

// As with templates, the first group of an id stays, since emplace does not overwrite. FindGroup
// on the inventory also returns the first.
void TTavolinInventoryLoadingCache::AddGroup(TTavolinInventoryGroup* AGroup) { FGroups.emplace(AGroup->Id(), AGroup); }

// Runs once all sections were read, so references that pointed forward can be found now. An id
// that is still unknown is passed over and its link stays empty. The actual class of the noted
// object decides which link is set.
void TTavolinInventoryLoadingCache::Resolve() {
    for (auto& [object, id] : References) {
        TTavolinInventoryItemTemplate* found = FindTemplate(id);
        if (dynamic_cast<TTavolinInventoryManufacturer*>(object) != nullptr)
            throw Fw::Exception("not supported anymore to resolve template class in manufacturer");
        if (found == nullptr) continue;
        if (auto* collectable = dynamic_cast<TTavolinInventoryCollectable*>(object))
            collectable->SetTemplate(found);
        else if (auto* ingredient = dynamic_cast<TTavolinInventoryIngredient*>(object))
            ingredient->Template = found;
    }
    for (auto& [itemTemplate, id] : Upgrade)
        if (TTavolinInventoryItemTemplate* found = FindTemplate(id)) itemTemplate->SetUpgradeItem(found);
    for (auto& [itemTemplate, id] : Downgrade)
        if (TTavolinInventoryItemTemplate* found = FindTemplate(id)) itemTemplate->SetDowngradeItem(found);
    References.clear();
    Upgrade.clear();
    Downgrade.clear();
}

// ---------------------------------------------------------------------------
// Inventory

// Follows each image list the inventory makes: a list freed by whoever
// holds it leaves the inventory's slot (under the inventory's lock), so it is
// neither read nor freed again.
class TTavolinInventory::TImageListWatch final : public Fw::TComponent {
    FW_CLASS(TImageListWatch, Fw::TComponent)
public:
    explicit TImageListWatch(TTavolinInventory* AInventory) : Fw::TComponent(nullptr), FInventory(AInventory) {}
    void Follow(Fw::TImageList* AList) { FLists.Add(AList); }

private:
    // Called when a followed list is being destroyed. It only compares addresses and clears the
    // slot, so the next request for that level makes a new list.
    void ListWent(Fw::TComponent* AList) {
        Fw::TMonitorLock lock(FInventory->FMonitor);
        for (Fw::TImageList*& list : FInventory->FImageLists)
            if (list == AList) list = nullptr;
    }

    TTavolinInventory* FInventory;
    Fw::TComponentRefList<Fw::TImageList, "ImageLists", &TImageListWatch::ListWent> FLists{this};
};

TTavolinInventory::TTavolinInventory(Fw::TComponent* AOwner)
    : Fw::TComponent(AOwner),
      FGroups(std::make_unique<TTavolinInventoryGroupCollection>(this)),
      FItemTemplates(std::make_unique<TTavolinInventoryItemCollection>(this)),
      FManufacturers(std::make_unique<TTavolinInventoryManufacturerCollection>(this)),
      FCollectedItems(std::make_unique<TTavolinInventoryCollectablesCollection>(this)),
      FVisualItems(std::make_unique<TTavolinInventoryVisualItemCollection>(this)) {}

// FGroups doubles as the mark for this: BeforeDestruction resets it, so its being set means that
// the protocol has not run yet.
TTavolinInventory::~TTavolinInventory() {
    // A plain delete: the same order as the destruction protocol.
    if (FGroups != nullptr) BeforeDestruction();
}

void TTavolinInventory::BeforeDestruction() {
    FLife->Went(FLife);
    // The watch points to a variable outside that holds this inventory. It is set to null, so that
    // its owner does not keep a pointer to a freed object.
    if (FFreeWatch != nullptr) {
        *FFreeWatch = nullptr;
        FFreeWatch = nullptr;
    }
    if (FGroups != nullptr) {
        const TTavolinInventoryLock lock(FLife);
        // The noted entries hold plain pointers to items that are about to go.
        FLateResolve.clear();
        // Users before what they use: the runs (their last notifications may
        // still read their recipes and what they hold), then collectables,
        // then templates and groups. Emptied before they go: handlers of the
        // processes' last notifications may still look into (or clear) the
        // collections.
        FreeDetached(kkManufacturers);
        FManufacturers->Clear();
        // A second time, because handlers that ran during the Clear may have taken out more
        // manufacturers.
        FreeDetached(kkManufacturers);
        FManufacturers.reset();
        FreeDetached(kkCollectables);
        FCollectedItems->Clear();
        FCollectedItems.reset();
        // Only after the collectables and the runs, which refer to templates.
        FItemTemplates.reset();
        FGroups.reset();
        FVisualItems.reset();
        for (Fw::TImageList*& list : FImageLists) Fw::FreeAndNil(list);
        // After the lists: freeing them still reports to the watch, which clears their slots.
        FImageListWatch.reset();
        // What is left by now are the templates and groups that had been taken out.
        FreeDetached();
    }
    Fw::TComponent::BeforeDestruction();
}

void TTavolinInventory::FreeDetached(TKeptKind AUpTo) {
    // Freeing one may take more out (handlers of a run's last notification):
    // those of an earlier kind go first again.
    for (;;) {
        std::list<TTavolinInventoryCustomItem*>* list = nullptr;
        for (int kind = 0; kind <= AUpTo && list == nullptr; ++kind)
            if (!FDetached[kind].empty()) list = &FDetached[kind];
        if (list == nullptr) return;
        TTavolinInventoryCustomItem* item = list->back();
        // Off the list and without a keeper before it is freed, so its BeforeDestruction does not
        // ask the inventory to erase an entry that is already gone.
        list->pop_back();
        item->FKeeper = nullptr;
        item->Free();
    }
}

// The kind decides which list holds the object and in what order it is freed. KeepDetached and
// ForgetDetached must get the same answer for one object, so it may be asked only while the object
// is still whole. Anything that is not one of the first three kinds counts as a group.
TTavolinInventory::TKeptKind TTavolinInventory::KeptKind(const TTavolinInventoryCustomItem* AItem) {
    if (dynamic_cast<const TTavolinInventoryManufacturer*>(AItem) != nullptr) return kkManufacturers;
    if (dynamic_cast<const TTavolinInventoryCollectable*>(AItem) != nullptr) return kkCollectables;
    if (dynamic_cast<const TTavolinInventoryItemTemplate*>(AItem) != nullptr) return kkTemplates;
    return kkGroups;
}

void TTavolinInventory::KeepDetached(TTavolinInventoryCustomItem* AItem) {
    const TTavolinInventoryLock lock(FLife);
    // An object that already has a keeper stays with it and is not entered a second time.
    if (AItem == nullptr || AItem->FKeeper != nullptr) return;
    std::list<TTavolinInventoryCustomItem*>& list = FDetached[KeptKind(AItem)];
    // An iterator into a std::list stays valid while other entries come and go, so the object can
    // later be struck off without a search.
    AItem->FKeptAt = list.insert(list.end(), AItem);
    AItem->FKeeper = this;
}

void TTavolinInventory::ForgetDetached(TTavolinInventoryCustomItem* AItem) {
    const TTavolinInventoryLock lock(FLife);
    // Kept by another inventory or by none: its stored position does not belong to a list of this
    // one.
    if (AItem->FKeeper != this) return;
    FDetached[KeptKind(AItem)].erase(AItem->FKeptAt);
    AItem->FKeeper = nullptr;
}

// Removes the object from its collection without freeing it. The inventory then owns it and frees
// it at its own end, or hands it over when it enters a collection again. Pointers held by runs or
// by the application stay valid meanwhile.
void TTavolinInventory::TakeOut(TTavolinInventoryCustomItem* AItem) {
    AItem->SetCollection(nullptr);
    KeepDetached(AItem);
}

// Finds the templates and groups that kept objects still refer to, directly or through other
// templates, and takes them out so that the clearing that follows does not free them. It works as
// a search from the kept objects with a list of templates still to be followed.
void TTavolinInventory::KeepTemplatesInUse() {
    std::unordered_set<const Fw::TObject*> used;
    std::vector<TTavolinInventoryItemTemplate*> pending;
    const auto useTemplate = [&](TTavolinInventoryItemTemplate* ATemplate) {
        // Insert reports whether the template is new, so each is followed once. Without that, an
        // upgrade from A to B with a downgrade from B back to A would go round forever.
        if (ATemplate != nullptr && ATemplate->Collection() == FItemTemplates.get() && used.insert(ATemplate).second)
            pending.push_back(ATemplate);
    };
    const auto useList = [&](const TTavolinInventoryCustomIngredientList& AList) {
        for (const auto& ingredient : AList) useTemplate(ingredient->Template);
    };
    // What a template refers to: its group, its links and its dependencies.
    const auto useLinks = [&](TTavolinInventoryItemTemplate* ATemplate) {
        if (TTavolinInventoryGroup* group = ATemplate->Group(); group != nullptr && group->Collection() == FGroups.get())
            used.insert(group);
        useTemplate(ATemplate->UpgradeItem());
        useTemplate(ATemplate->DowngradeItem());
        useList(*ATemplate->Dependency());
    };
    // The starting points: recipes and running processes of kept manufacturers, the templates of
    // kept collectables, and the links of kept templates.
    for (const auto& kept : FDetached) {
        for (TTavolinInventoryCustomItem* item : kept) {
            if (auto* manufacturer = dynamic_cast<TTavolinInventoryManufacturer*>(item)) {
                useList(*manufacturer->Ingredients());
                useList(*manufacturer->Dependency());
                useList(*manufacturer->ResultItems());
                for (int i = 0; i < manufacturer->ProcessCount(); ++i)
                    for (Fw::TCollectionItem* held : manufacturer->Processes(i)->Collectables()->ItemList())
                        useTemplate(static_cast<TTavolinInventoryCollectable*>(held)->Template());
            } else if (auto* collectable = dynamic_cast<TTavolinInventoryCollectable*>(item)) {
                useTemplate(collectable->Template());
            } else if (auto* itemTemplate = dynamic_cast<TTavolinInventoryItemTemplate*>(item)) {
                useLinks(itemTemplate);
            }
        }
    }
    // Follows the links of each template found until no new one turns up.
    while (!pending.empty()) {
        TTavolinInventoryItemTemplate* itemTemplate = pending.back();
        pending.pop_back();
        useLinks(itemTemplate);
    }
    if (used.empty()) return;
    // Walks a copy, because TakeOut shortens the collection's own list.
    for (Fw::TCollectionItem* item : std::vector<Fw::TCollectionItem*>(FItemTemplates->ItemList()))
        if (used.contains(item)) TakeOut(static_cast<TTavolinInventoryCustomItem*>(item));
    for (Fw::TCollectionItem* item : std::vector<Fw::TCollectionItem*>(FGroups->ItemList()))
        if (used.contains(item)) TakeOut(static_cast<TTavolinInventoryCustomItem*>(item));
}

void TTavolinInventory::Loaded() {
    Fw::TComponent::Loaded();
    // The whole form has been read at this point, so the ids noted on the way can be looked up.
    LateResolve();
}

// The contents are copied into the inventory's own collection. The collection object itself is not
// exchanged, so pointers to it stay good; the setters below work the same way.
void TTavolinInventory::SetItemTemplates(TTavolinInventoryItemCollection* AValue) {
    const TTavolinInventoryLock lock(FLife);
    FItemTemplates->Assign(AValue);
}

void TTavolinInventory::SetGroups(TTavolinInventoryGroupCollection* AValue) {
    const TTavolinInventoryLock lock(FLife);
    FGroups->Assign(AValue);
}

void TTavolinInventory::SetManufacturers(TTavolinInventoryManufacturerCollection* AValue) {
    const TTavolinInventoryLock lock(FLife);
    FManufacturers->Assign(AValue);
}

void TTavolinInventory::SetCollectedItems(TTavolinInventoryCollectablesCollection* AValue) {
    const TTavolinInventoryLock lock(FLife);
    FCollectedItems->Assign(AValue);
}

void TTavolinInventory::SetVisualItems(TTavolinInventoryVisualItemCollection* AValue) {
    const TTavolinInventoryLock lock(FLife);
    SetImageListsModified();
    FVisualItems->Assign(AValue);
}

// --- image lists

namespace {
// The level is used as an index into the image lists and their flags, so it is checked before each
// access.
void CheckLevel(std::int32_t ALevel) {
    if (ALevel < 0 || ALevel > 2) throw Fw::EArgumentOutOfRangeException(Fw::Format("invalid level of detail: %d", ALevel));
}

// APicture scaled to AWidth x AHeight.
void ResizeBitmap(Fw::TBitmap& APicture, int AWidth, int AHeight) {
    if (APicture.Width() == AWidth && APicture.Height() == AHeight) return;
    Fw::TBitmap scaled(AWidth, AHeight);
    scaled.Clear(0);
    if (!APicture.IsEmpty() && AWidth > 0 && AHeight > 0) {
        Fw::TCanvas* canvas = scaled.Canvas();
        if (canvas->BeginScene()) {
            canvas->DrawBitmap(APicture,
                               {0.0f, 0.0f, static_cast<float>(APicture.Width()), static_cast<float>(APicture.Height())},
                               {0.0f, 0.0f, static_cast<float>(AWidth), static_cast<float>(AHeight)}, 1.0f, false);
            canvas->EndScene();
        }
    }
    APicture.Assign(scaled);
}
}  // namespace

// Only marks the lists as out of date. They are rebuilt by GetImageList, level by level, when
// somebody asks for them.
void TTavolinInventory::SetImageListsModified() {
    const TTavolinInventoryLock lock(FLife);
    for (bool& flag : FImageListModified) flag = true;
}

// Declares the lists as they stand to be current, so GetImageList returns them without building.
void TTavolinInventory::UnsetImageListsModified() {
    const TTavolinInventoryLock lock(FLife);
    for (bool& flag : FImageListModified) flag = false;
}

void TTavolinInventory::SetImageListModified(std::int32_t ALevel) {
    CheckLevel(ALevel);
    const TTavolinInventoryLock lock(FLife);
    FImageListModified[ALevel] = true;
}

void TTavolinInventory::UnsetImageListModified(std::int32_t ALevel) {
    CheckLevel(ALevel);
    const TTavolinInventoryLock lock(FLife);
    FImageListModified[ALevel] = false;
}

bool TTavolinInventory::ImageListModified(std::int32_t ALevel) const {
    CheckLevel(ALevel);
    const TTavolinInventoryLock lock(FLife);
    return FImageListModified[ALevel];
}

// Builds on demand: only a missing list or one marked as modified is rebuilt. The result can be
// null when a handler frees the inventory or the list during the build.
Fw::TImageList* TTavolinInventory::GetImageList(std::int32_t ALevel) {
    CheckLevel(ALevel);
    // OnLoadResource may free the inventory: there is no list then.
    const THold hold(this);
    const TTavolinInventoryLock lock(FLife);
    if (FImageLists[ALevel] == nullptr || FImageListModified[ALevel]) RebuildImageList(ALevel);
    if (hold.Gone()) return nullptr;
    return FImageLists[ALevel];
}

void TTavolinInventory::RebuildImageList(int ALevel) {
    // The list is rebuilt in place: controls showing it keep a valid list.
    if (FImageLists[ALevel] == nullptr) {
        if (FImageListWatch == nullptr) FImageListWatch = std::make_unique<TImageListWatch>(this);
        // Held by an owning pointer until the watch follows it, so a failure in between does not
        // leak the list.
        Fw::TObjectPtr<Fw::TImageList> made(Fw::Create<Fw::TImageList>(nullptr));
        FImageListWatch->Follow(made.get());
        FImageLists[ALevel] = made.release();
    }
    Fw::TImageList* list = FImageLists[ALevel];
    list->Source()->Clear();
    list->Destination()->Clear();
    list->ClearCache();
    const Fw::TPoint size = FVisualItems->GetImageLODSize(ALevel);
    // A negative size counts as 0.
    const int w = std::max(0, size.X), h = std::max(0, size.Y);
    // Current once built, unless the visual items change meanwhile (a handler
    // of OnLoadResource may clear them): the rest is then left for the next
    // request, which builds the list anew. A build that fails is not current.
    FImageListModified[ALevel] = false;
    try {
        for (int p = 0; p < FVisualItems->Count() && !FImageListModified[ALevel]; ++p) {
            auto* visual = static_cast<TTavolinInventoryVisualItem*>(FVisualItems->Items(p));
            // The display name ties the picture to its place in the list, as both the source and
            // the destination below are added under it.
            const std::string name = visual->GetDisplayName();
            Fw::TBitmap picture(w, h);
            picture.Clear(0);
            std::string file = visual->GetResource(ALevel);
            // Files may name pictures with backslashes; forward slashes work on each platform.
            // OnLoadResource gets the text unchanged.
            std::replace(file.begin(), file.end(), '\\', '/');
            // A picture that cannot be read is treated as a missing one: the
            // item keeps a blank picture and the log says why.
            const auto load = [&](const std::string& AFile) {
                try {
                    picture.LoadFromFile(AFile);
                    ResizeBitmap(picture, w, h);
                } catch (const Fw::Exception& e) {
                    picture.SetSize(w, h);
                    picture.Clear(0);
                    Fw::Log::d(Fw::Format("<WARNING> [LOD #%d] visual item #%d - image not readable: %s (%s)",
                                          ALevel, p, AFile, e.Message()));
                }
            };
            // With a handler assigned, the pictures come from it alone and no file is tried.
            if (OnLoadResource) {
                // GetImageList holds the inventory: one a handler freed is
                // read no further.
                if (!Fw::RaiseHeld(this, OnLoadResource, this, ALevel, visual->GetResource(ALevel), visual, &picture))
                    return;
                // The handler freed the list: the next request makes another.
                if (FImageLists[ALevel] != list) {
                    // Marked again as out of date, since the flag was cleared before the build and
                    // the work done so far went with the list.
                    FImageListModified[ALevel] = true;
                    return;
                }
            } else if (!file.empty() && Fw::FileExists(file)) {
                load(file);
            } else if (FFileName.empty()) {
                Fw::Log::d(Fw::Format("<WARNING> [LOD #%d] visual item #%d - image not found: %s", ALevel, p, file));
            } else {
                // Names that are not found as given are tried beside the inventory's own file:
                // with "data/game.xml", "img/a.png" becomes "data/img/a.png".
                std::string combined = Fw::IncludeTrailingPathDelimiter(Fw::ExtractFilePath(FFileName)) + file;
                if (Fw::FileExists(combined))
                    load(combined);
                else
                    Fw::Log::d(Fw::Format("<WARNING> [LOD #%d] visual item #%d - image not found: %s", ALevel, p,
                                          combined));
            }
            // Reached for missing and unreadable pictures too. They get a blank entry, so the list
            // keeps step with the visual items.
            list->AddSource(name, picture);
            list->AddDestination(name, {0.0f, 0.0f, static_cast<float>(w), static_cast<float>(h)});
        }
    } catch (...) {
        FImageListModified[ALevel] = true;
        throw;
    }
}

// --- editing and lookups

TTavolinInventory* TTavolinInventory::Clone() {
    const TTavolinInventoryLock lock(FLife);
    Fw::TObjectPtr<TTavolinInventory> copy(Fw::Create<TTavolinInventory>(Owner()));
    Fw::TMemoryStream stream;
    SaveToStream(&stream);
    copy->LoadFromStream(&stream);
    return copy.release();
}

// Empties users before what they use: manufacturers with their runs, then collectables, then
// templates and groups. Image lists are only marked, so controls that show them keep a valid list.
void TTavolinInventory::Clear() {
    const TTavolinInventoryLock lock(FLife);
    FManufacturers->Clear();
    FCollectedItems->Clear();
    // Templates and groups that what the inventory keeps out of its
    // collections still refers to go with it, not now.
    KeepTemplatesInUse();
    FItemTemplates->Clear();
    FGroups->Clear();
    SetImageListsModified();
    FVisualItems->Clear();
}

std::string TTavolinInventory::GetCurrentLanguageName() const { return LanguageIdToCode(FLanguage); }

TTavolinInventoryVisualItem* TTavolinInventory::AddVisualItem(std::int32_t AIndex, const std::string& AName,
                                                              const std::string& AImage0, const std::string& AImage1,
                                                              const std::string& AImage2,
                                                              const std::string& AModelFile) {
    const TTavolinInventoryLock lock(FLife);
    SetImageListsModified();
    auto* item = static_cast<TTavolinInventoryVisualItem*>(FVisualItems->Add());
    item->SetDisplayName(AName);
    item->SetResource(0, AImage0);
    item->SetResource(1, AImage1);
    item->SetResource(2, AImage2);
    item->SetResource(3, AModelFile);
    // A negative index leaves the new item at the end. One past the end is cut down to the last
    // place: with 4 items, an index of 10 becomes 3.
    if (AIndex >= 0) item->SetIndex(std::min(AIndex, FVisualItems->Count() - 1));
    return item;
}

void TTavolinInventory::RemoveVisualItem(const std::string& AName) {
    const TTavolinInventoryLock lock(FLife);
    SetImageListsModified();
    // Removes the first item of that name; others with the same name stay.
    if (TTavolinInventoryVisualItem* item = GetVisualItemByName(AName)) FVisualItems->Delete(item->Index());
}

void TTavolinInventory::ClearVisualItems() {
    const TTavolinInventoryLock lock(FLife);
    SetImageListsModified();
    FVisualItems->Clear();
}

// Compares names exactly, including case, and returns the first match.
TTavolinInventoryVisualItem* TTavolinInventory::GetVisualItemByName(const std::string& AName) const {
    const TTavolinInventoryLock lock(FLife);
    for (Fw::TCollectionItem* item : FVisualItems->ItemList())
        if (item->GetDisplayName() == AName) return static_cast<TTavolinInventoryVisualItem*>(item);
    return nullptr;
}

// The id is not compared with existing ones. When two templates share one, lookups by id find the
// first in the collection.
TTavolinInventoryItemTemplate* TTavolinInventory::AddItemTemplate(const std::string& AId) {
    const TTavolinInventoryLock lock(FLife);
    auto* item = static_cast<TTavolinInventoryItemTemplate*>(FItemTemplates->Add());
    item->SetId(AId);
    return item;
}

void TTavolinInventory::RemoveItemTemplate(const std::string& AId) {
    const TTavolinInventoryLock lock(FLife);
    if (TTavolinInventoryItemTemplate* found = FindItemTemplate(AId)) RemoveItemTemplate(found);
}

// Takes a template out together with everything that depends on it here: its collectables are
// dropped, and recipes and other templates' dependencies lose their entries. The template itself
// is kept and not freed, because a run or the application may still point to it.
void TTavolinInventory::RemoveItemTemplate(TTavolinInventoryItemTemplate* ATemplate) {
    const TTavolinInventoryLock lock(FLife);
    // Null, a template of another inventory, or one already taken out is ignored.
    if (ATemplate == nullptr || ATemplate->Collection() != FItemTemplates.get()) return;
    const TTavolinInventoryLife life = ATemplate->Life();
    // Comes first, while the template is still in place, so handlers of the drops can look it up.
    DropCollectedItem(ATemplate, true);
    // A handler of the drops may have freed the template or removed it.
    if (!LifeAlive(life) || ATemplate->Collection() != FItemTemplates.get()) return;
    for (Fw::TCollectionItem* item : FManufacturers->ItemList()) {
        auto* manufacturer = static_cast<TTavolinInventoryManufacturer*>(item);
        manufacturer->RemoveIngredient(ATemplate);
        manufacturer->RemoveResultItem(ATemplate);
        manufacturer->RemoveDependency(ATemplate);
    }
    for (Fw::TCollectionItem* item : FItemTemplates->ItemList())
        static_cast<TTavolinInventoryItemTemplate*>(item)->RemoveDependency(ATemplate);
    TakeOut(ATemplate);
}

TTavolinInventoryItemTemplate* TTavolinInventory::FindItemTemplate(const std::string& AId) const {
    const TTavolinInventoryLock lock(FLife);
    for (Fw::TCollectionItem* item : FItemTemplates->ItemList()) {
        auto* found = static_cast<TTavolinInventoryItemTemplate*>(item);
        if (found->Id() == AId) return found;
    }
    return nullptr;
}

// Compares the collectable's own id. Collect sets it to the template's id, but it can be changed
// later, so this may differ from the search by template below.
std::vector<TTavolinInventoryCollectable*> TTavolinInventory::FindCollectedItems(const std::string& AId) const {
    const TTavolinInventoryLock lock(FLife);
    std::vector<TTavolinInventoryCollectable*> result;
    for (Fw::TCollectionItem* item : FCollectedItems->ItemList()) {
        auto* found = static_cast<TTavolinInventoryCollectable*>(item);
        if (found->Id() == AId) result.push_back(found);
    }
    return result;
}

std::vector<TTavolinInventoryCollectable*> TTavolinInventory::FindCollectedItems(
    const TTavolinInventoryItemTemplate* ATemplate) const {
    const TTavolinInventoryLock lock(FLife);
    std::vector<TTavolinInventoryCollectable*> result;
    if (ATemplate == nullptr) return result;
    // Returns a copy of the index list, so callers may drop collectables while walking the result.
    // Without a usable index the scan below gives the same collectables in the order of the
    // collection.
    if (const auto* indexed = FCollectedItems->OfTemplate(ATemplate)) return *indexed;
    for (Fw::TCollectionItem* item : FCollectedItems->ItemList()) {
        auto* found = static_cast<TTavolinInventoryCollectable*>(item);
        if (found->Template() == ATemplate) result.push_back(found);
    }
    return result;
}

TTavolinInventoryCollectable* TTavolinInventory::FindFirstCollectedItem(const std::string& AId) const {
    const TTavolinInventoryLock lock(FLife);
    for (Fw::TCollectionItem* item : FCollectedItems->ItemList()) {
        auto* found = static_cast<TTavolinInventoryCollectable*>(item);
        if (found->Id() == AId) return found;
    }
    return nullptr;
}

// The index lists follow the order of the collection, so their front is the same collectable the
// scan would meet first.
TTavolinInventoryCollectable* TTavolinInventory::FindFirstCollectedItem(
    const TTavolinInventoryItemTemplate* ATemplate) const {
    const TTavolinInventoryLock lock(FLife);
    if (ATemplate == nullptr) return nullptr;
    if (const auto* indexed = FCollectedItems->OfTemplate(ATemplate))
        return indexed->empty() ? nullptr : indexed->front();
    for (Fw::TCollectionItem* item : FCollectedItems->ItemList()) {
        auto* found = static_cast<TTavolinInventoryCollectable*>(item);
        if (found->Template() == ATemplate) return found;
    }
    return nullptr;
}

TTavolinInventoryGroup* TTavolinInventory::AddGroup(const std::string& AId) {
    const TTavolinInventoryLock lock(FLife);
    auto* item = static_cast<TTavolinInventoryGroup*>(FGroups->Add());
    item->SetId(AId);
    return item;
}

TTavolinInventoryGroup* TTavolinInventory::FindGroup(const std::string& AId) const {
    const TTavolinInventoryLock lock(FLife);
    for (Fw::TCollectionItem* item : FGroups->ItemList()) {
        auto* found = static_cast<TTavolinInventoryGroup*>(item);
        if (found->Id() == AId) return found;
    }
    return nullptr;
}

void TTavolinInventory::RemoveGroup(const std::string& AId) {
    const TTavolinInventoryLock lock(FLife);
    if (TTavolinInventoryGroup* found = FindGroup(AId)) RemoveGroup(found);
}

void TTavolinInventory::RemoveGroup(TTavolinInventoryGroup* AGroup) {
    const TTavolinInventoryLock lock(FLife);
    if (AGroup == nullptr || AGroup->Collection() != FGroups.get()) return;
    // Templates would otherwise go on using the limits of a group that is no longer in the
    // inventory. The group is then kept and not freed.
    for (Fw::TCollectionItem* item : FItemTemplates->ItemList()) {
        auto* itemTemplate = static_cast<TTavolinInventoryItemTemplate*>(item);
        if (itemTemplate->Group() == AGroup) itemTemplate->SetGroup(nullptr);
    }
    TakeOut(AGroup);
}

TTavolinInventoryManufacturer* TTavolinInventory::AddManufacturer(const std::string& AId) {
    const TTavolinInventoryLock lock(FLife);
    auto* item = static_cast<TTavolinInventoryManufacturer*>(FManufacturers->Add());
    item->SetId(AId);
    return item;
}

TTavolinInventoryManufacturer* TTavolinInventory::FindManufacturer(const std::string& AId) const {
    const TTavolinInventoryLock lock(FLife);
    for (Fw::TCollectionItem* item : FManufacturers->ItemList()) {
        auto* found = static_cast<TTavolinInventoryManufacturer*>(item);
        if (found->Id() == AId) return found;
    }
    return nullptr;
}

void TTavolinInventory::RemoveManufacturer(const std::string& AId) {
    const TTavolinInventoryLock lock(FLife);
    if (TTavolinInventoryManufacturer* found = FindManufacturer(AId)) RemoveManufacturer(found);
}

// The manufacturer leaves the collection but stays alive in the inventory's keeping, so runs that
// are under way can finish.
void TTavolinInventory::RemoveManufacturer(TTavolinInventoryManufacturer* AManufacturer) {
    const TTavolinInventoryLock lock(FLife);
    if (AManufacturer == nullptr || AManufacturer->Collection() != FManufacturers.get()) return;
    TakeOut(AManufacturer);
}

// --- collecting

TTavolinInventoryCollectState TTavolinInventory::IsCollectable(const std::string& ATemplateId,
                                                               std::int32_t ACount) const {
    const TTavolinInventoryLock lock(FLife);
    return IsCollectable(FindItemTemplate(ATemplateId), ACount);
}

// The tests go from cheap to costly, and the first that fails decides: unknown, disabled by itself
// or by its group, limit reached, dependencies missing. Only what is already held is compared with
// the limit; the requested count takes no part.
TTavolinInventoryCollectState TTavolinInventory::IsCollectable(const TTavolinInventoryItemTemplate* ATemplate,
                                                               std::int32_t) const {
    const TTavolinInventoryLock lock(FLife);
    if (ATemplate == nullptr) return TTavolinInventoryCollectState::NotFound;
    if (!ATemplate->Enabled()) return TTavolinInventoryCollectState::Disabled;
    const TTavolinInventoryGroup* group = ATemplate->Group();
    if (group != nullptr && !group->Enabled()) return TTavolinInventoryCollectState::Disabled;
    std::int32_t limit = ATemplate->MaxQuantity();
    // A group limit of 0 means none. With 10 for the template and 6 for its group, the limit is 6.
    if (group != nullptr && group->MaxQuantity() != 0) limit = std::min(group->MaxQuantity(), limit);
    // The quantity held of a template.
    const auto held = [this](const TTavolinInventoryItemTemplate* AOf) {
        // Summed in 64 bits, because several stacks together can exceed the 32 bits of a single
        // quantity.
        std::int64_t sum = 0;
        const auto count = [&](const auto& AItems) {
            for (auto* item : AItems) {
                auto* collectable = static_cast<TTavolinInventoryCollectable*>(item);
                // Superfluous for the index list, but needed for the fallback, which passes all
                // collected items.
                if (collectable->Template() == AOf) sum += collectable->Quantity();
            }
        };
        if (AOf == nullptr) return sum;
        if (const auto* indexed = FCollectedItems->OfTemplate(AOf))
            count(*indexed);
        else
            count(FCollectedItems->ItemList());
        return sum;
    };
    // Without a limit, what is held does not matter.
    if (limit > 0) {
        std::int64_t current = 0;
        // Pooled units gather in one collectable, the first of the template and the same one
        // Collect adds to, so its quantity is what counts. Otherwise the quantities of all
        // collectables of the template are added up.
        if (ATemplate->IsPooled()) {
            if (TTavolinInventoryCollectable* first = FindFirstCollectedItem(ATemplate)) current = first->Quantity();
        } else {
            current = held(ATemplate);
        }
        if (current >= limit) return TTavolinInventoryCollectState::QuantityExceeded;
    }
    // Each dependency must be held in full, though collecting does not consume it. An entry
    // without a template counts as 0 held and fails for a positive quantity.
    for (const auto& dependency : *ATemplate->Dependency()) {
        if (held(dependency->Template) < dependency->Quantity)
            return TTavolinInventoryCollectState::Missing;
    }
    return TTavolinInventoryCollectState::Allowed;
}

// The reason for a refusal is lost here. Callers that need it use the overload with a state.
TTavolinInventoryCollectable* TTavolinInventory::Collect(const std::string& ATemplateId) {
    const TTavolinInventoryLock lock(FLife);
    TTavolinInventoryCollectState state = TTavolinInventoryCollectState::None;
    return Collect(FindItemTemplate(ATemplateId), state);
}

TTavolinInventoryCollectable* TTavolinInventory::Collect(TTavolinInventoryItemTemplate* ATemplate,
                                                         TTavolinInventoryCollectState& AState) {
    return Collect(ATemplate, 1, AState);
}

// Adds to the existing stack of a pooled template or else makes a new collectable. AState tells
// why null was returned; for a count below 1 it stays None.
TTavolinInventoryCollectable* TTavolinInventory::Collect(TTavolinInventoryItemTemplate* ATemplate,
                                                         std::int32_t ACount, TTavolinInventoryCollectState& AState) {
    const TTavolinInventoryLock lock(FLife);
    AState = TTavolinInventoryCollectState::None;
    if (ATemplate == nullptr) {
        AState = TTavolinInventoryCollectState::NotFound;
        return nullptr;
    }
    // No units, or a negative number of them, cannot be collected.
    if (ACount <= 0) return nullptr;
    AState = IsCollectable(ATemplate, ACount);
    if (AState != TTavolinInventoryCollectState::Allowed) return nullptr;
    TTavolinInventoryCollectable* item = nullptr;
    if (ATemplate->IsPooled()) item = FindFirstCollectedItem(ATemplate);
    // Written as a subtraction so that the test itself cannot overflow. With 2147483640 held and
    // 10 more wanted, the bound is 2147483637, so the request is refused.
    if (item != nullptr && item->Quantity() > std::numeric_limits<std::int32_t>::max() - ACount) {
        // More than a quantity can hold.
        AState = TTavolinInventoryCollectState::QuantityExceeded;
        return nullptr;
    }
    if (item != nullptr) {
        // Adding to a stack raises no item event; cnAdded is sent only for a new collectable.
        item->SetQuantity(item->Quantity() + ACount);
    } else {
        item = static_cast<TTavolinInventoryCollectable*>(FCollectedItems->Add());
        item->SetTemplate(ATemplate);
        item->SetId(ATemplate->Id());
        item->SetQuantity(ACount);
        item->SetWeight(ATemplate->Weight());
        // Set before the event: the collecting has succeeded even when a handler frees the
        // collectable. The caller then gets Collected together with null.
        AState = TTavolinInventoryCollectState::Collected;
        const TTavolinInventoryLife life = item->Life();
        DoItemNotify(item, Fw::TCollectionNotification::cnAdded);
        return LifeAlive(life) ? item : nullptr;
    }
    AState = TTavolinInventoryCollectState::Collected;
    return item;
}

void TTavolinInventory::DoItemNotify(TTavolinInventoryCollectable* AItem, Fw::TCollectionNotification AAction) {
    OnItemNotify(this, AItem, AAction);
}

void TTavolinInventory::DropCollectedItem(const std::string& AId, bool ADropAll) {
    const TTavolinInventoryLock lock(FLife);
    if (TTavolinInventoryItemTemplate* found = FindItemTemplate(AId)) DropCollectedItem(found, ADropAll);
}

// Takes ACount units off a pooled stack, or removes the whole collectable for -1 or when it is not
// pooled. From a stack of 5, dropping 2 leaves 3 and sends cnExtracted; dropping 5 leaves nothing,
// so it is announced as removed and taken out.
void TTavolinInventory::DropCollectedItem(TTavolinInventoryCollectable* AItem, std::int32_t ACount) {
    const TTavolinInventoryLock lock(FLife);
    // A collectable that is no longer held, for example one a run has consumed, is ignored.
    if (AItem == nullptr || AItem->Collection() != FCollectedItems.get()) return;
    if (AItem->IsPooled() && ACount != -1) {
        AItem->SetQuantity(AItem->Quantity() - ACount);
        if (AItem->Quantity() > 0) {
            DoItemNotify(AItem, Fw::TCollectionNotification::cnExtracted);
            return;
        }
    }
    // Taken out unless a handler of the notification freed it or took it
    // out itself.
    const TTavolinInventoryLife life = AItem->Life();
    DoItemNotify(AItem, Fw::TCollectionNotification::cnRemoved);
    if (LifeAlive(life) && AItem->Collection() == FCollectedItems.get()) TakeOut(AItem);
}

void TTavolinInventory::DropCollectedItem(TTavolinInventoryItemTemplate* ATemplate, bool ADropAll) {
    const TTavolinInventoryLock lock(FLife);
    std::vector<TTavolinInventoryCollectable*> items = FindCollectedItems(ATemplate);
    // Without ADropAll only the first collectable goes, but as a whole, whatever its quantity.
    if (!ADropAll && items.size() > 1) items.resize(1);
    // Taken before the first event, in step with the list.
    const std::vector<TTavolinInventoryLife> lives = CollectableLives(items);
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Handlers of earlier drops may have freed or dropped later ones.
        if (!LifeAlive(lives[i]) || items[i]->Collection() != FCollectedItems.get()) continue;
        DoItemNotify(items[i], Fw::TCollectionNotification::cnRemoved);
        if (LifeAlive(lives[i]) && items[i]->Collection() == FCollectedItems.get()) TakeOut(items[i]);
    }
}

// --- manufacturing

TTavolinInventoryManufacturer* TTavolinInventory::GetSuitableManufacturer(
    const std::vector<TTavolinInventoryCollectable*>& AItems) const {
    const TTavolinInventoryLock lock(FLife);
    for (Fw::TCollectionItem* item : FManufacturers->ItemList()) {
        auto* manufacturer = static_cast<TTavolinInventoryManufacturer*>(item);
        if (manufacturer->Enabled() && manufacturer->Verify(AItems)) return manufacturer;
    }
    return nullptr;
}

std::unique_ptr<std::vector<TTavolinInventoryManufacturer*>> TTavolinInventory::GetSuitableManufacturers(
    const std::vector<TTavolinInventoryCollectable*>& AItems) const {
    const TTavolinInventoryLock lock(FLife);
    auto result = std::make_unique<std::vector<TTavolinInventoryManufacturer*>>();
    for (Fw::TCollectionItem* item : FManufacturers->ItemList()) {
        auto* manufacturer = static_cast<TTavolinInventoryManufacturer*>(item);
        if (manufacturer->Enabled() && manufacturer->Verify(AItems)) result->push_back(manufacturer);
    }
    // No match is reported as null and not as an empty list.
    if (result->empty()) return nullptr;
    return result;
}

// Starts without asking whether the manufacturer is enabled or the collectables suffice; the
// Manufacture methods check that first.
TTavolinInventoryManufacturingProcess* TTavolinInventory::StartManufacturing(
    TTavolinInventoryManufacturer* AManufacturer, const std::vector<TTavolinInventoryCollectable*>& AItems) {
    const TTavolinInventoryLock lock(FLife);
    if (AManufacturer == nullptr || AItems.empty()) return nullptr;
    return AManufacturer->Start(AItems);
}

TTavolinInventoryManufacturingProcess* TTavolinInventory::Manufacture(
    const std::vector<TTavolinInventoryCollectable*>& AItems) {
    const TTavolinInventoryLock lock(FLife);
    // Finding no manufacturer needs no test of its own, because StartManufacturing returns null
    // for a null one.
    return StartManufacturing(GetSuitableManufacturer(AItems), AItems);
}

TTavolinInventoryManufacturingProcess* TTavolinInventory::Manufacture(
    TTavolinInventoryManufacturer* AManufacturer, const std::vector<TTavolinInventoryCollectable*>& AItems) {
    const TTavolinInventoryLock lock(FLife);
    if (AManufacturer == nullptr || AItems.empty() || !AManufacturer->Enabled() || !AManufacturer->Verify(AItems))
        return nullptr;
    return AManufacturer->Start(AItems);
}

// Upgrades and downgrades run as ordinary manufacturing: one unit of the collectable's template
// goes in and one of the linked template comes out.
TTavolinInventoryManufacturingProcess* TTavolinInventory::Regrade(TTavolinInventoryCollectable* AItem,
                                                                  bool AUpgrade) {
    const TTavolinInventoryLock lock(FLife);
    if (AItem == nullptr || !(AUpgrade ? AItem->IsUpgradable() : AItem->IsDowngradable())) return nullptr;
    TTavolinInventoryItemTemplate* source = AItem->Template();
    // A template "sword" gets a manufacturer called "sword-Upgrade". It is made on first use and
    // found again by this id later, so it also appears among the inventory's manufacturers and in
    // saved files.
    const std::string id = source->Id() + (AUpgrade ? "-Upgrade" : "-Downgrade");
    TTavolinInventoryManufacturer* manufacturer = FindManufacturer(id);
    if (manufacturer == nullptr) {
        manufacturer = AddManufacturer(id);
        manufacturer->SetKind(AUpgrade ? TManufacturingProcessKind::Upgrading : TManufacturingProcessKind::Downgrading);
        manufacturer->AddIngredient(source, 1);
        manufacturer->AddResultItem(AUpgrade ? source->UpgradeItem() : source->DowngradeItem(), 1);
    }
    return manufacturer->Start({AItem});
}

TTavolinInventoryManufacturingProcess* TTavolinInventory::Upgrade(TTavolinInventoryCollectable* AItem) {
    return Regrade(AItem, true);
}

TTavolinInventoryManufacturingProcess* TTavolinInventory::Downgrade(TTavolinInventoryCollectable* AItem) {
    return Regrade(AItem, false);
}

// --- files

void TTavolinInventory::SaveToStream(Fw::TStream* AStream) {
    const TTavolinInventoryLock lock(FLife);
    TKw_XmlDocument document;
    auto* header = static_cast<TKw_XmlElement*>(CreateNode(XmlNodeClass(), &document, nullptr, "", "xml"));
    header->setKind(TKw_XmlNodeKind::kwDocument);
    document.set_root(header);
    header->addAttribute("version", std::string("1.0"));
    header->addAttribute("encoding", std::string("UTF-8"));
    TKw_XmlElement* root = NewElement(header, "inventory");
    // Only the folder of the inventory's file is stored; pictures with relative names are looked
    // for there after loading.
    root->addAttribute("path", FFileName.empty() ? std::string() : Fw::ExtractFilePath(FFileName));
    FVisualItems->ToXml(root);
    FGroups->ToXml(root, "groups");
    FItemTemplates->ToXml(root, "templates");
    FManufacturers->ToXml(root, "manufacturers");
    FCollectedItems->ToXml(root, "items");
    const std::vector<std::uint8_t> bytes = document.saveToBytes(true);
    if (!bytes.empty()) AStream->WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

void TTavolinInventory::SaveToFile(const std::string& AFileName) {
    const TTavolinInventoryLock lock(FLife);
    std::string target = AFileName;
    std::replace(target.begin(), target.end(), '\\', '/');
    // A failed save leaves the file as it was.
    Fw::TAtomicFileStream stream(target);
    // Takes the same lock again, which the re-entrant monitor allows.
    SaveToStream(&stream);
    stream.Commit();
}

void TTavolinInventory::LoadFromFile(const std::string& AFileName) {
    const TTavolinInventoryLock lock(FLife);
    std::string name = AFileName;
    std::replace(name.begin(), name.end(), '\\', '/');
    // Set before reading, because a path stored in the file replaces it when that path is not
    // empty.
    FFileName = name;
    Fw::TFileStream stream(name, Fw::fmOpenRead | Fw::fmShareDenyNone);
    LoadFromStream(&stream);
}

void TTavolinInventory::LoadFromStream(Fw::TStream* AStream) {
    const TTavolinInventoryLock lock(FLife);
    // Loading replaces what the inventory holds. This happens before the stream is read, so a
    // failed load leaves an empty inventory and not the former one.
    Clear();
    try {
        TTavolinInventoryLoadingCache cache(this);
        TKw_XmlDocument document;
        document.loadFromStream(AStream);
        TKw_XmlElement* root = nullptr;
        if (auto* header = dynamic_cast<TKw_XmlElement*>(document.root()))
            if (header->kind() == TKw_XmlNodeKind::kwDocument) root = FindChild(header, "inventory");
        if (root == nullptr) throw Fw::Exception("missing \"inventory\" tag in xml");
        if (HasAttribute(root, "path")) {
            const std::string path = root->getAttributeRaw("path");
            if (!path.empty()) FFileName = path;
        }
        // A section that is missing from the file arrives as null and leaves its collection empty.
        FVisualItems->FromXml(FindChild(root, "visual_items"));
        SetImageListsModified();
        // The order matters: templates look up groups at once, and manufacturers and collected
        // items look up templates. Only references between templates can point forward, and
        // Resolve completes those.
        FGroups->FromXml(FindChild(root, "groups"), &cache);
        FItemTemplates->FromXml(FindChild(root, "templates"), &cache);
        FManufacturers->FromXml(FindChild(root, "manufacturers"), &cache);
        FCollectedItems->FromXml(FindChild(root, "items"), &cache);
        cache.Resolve();
    } catch (...) {
        // Nothing half-read stays behind.
        Clear();
        throw;
    }
}

// --- form reading

void TTavolinInventory::AddToLateResolve(Fw::TClass AClass, const std::string& AId, Fw::TObject* AItem,
                                         TLateResolveField AField) {
    const TTavolinInventoryLock lock(FLife);
    FLateResolve.push_back({AClass, AId, AItem, AField});
}

void TTavolinInventory::LateResolve() {
    const TTavolinInventoryLock lock(FLife);
    // The entries are moved to a local list, so each is handled once and the member is free for
    // new ones.
    std::vector<TLateResolve> entries = std::move(FLateResolve);
    FLateResolve.clear();
    // Looks for the address only, without reading through the pointer, so it can be asked about an
    // object that was freed since its id was noted. The casts below are made only after it says
    // yes.
    const auto contains = [](const Fw::TCollection* ACollection, const Fw::TObject* AItem) {
        const auto& items = ACollection->ItemList();
        return std::find(items.begin(), items.end(), AItem) != items.end();
    };
    for (const TLateResolve& entry : entries) {
        if (entry._Class == TTavolinInventoryGroup::ClassInfo()) {
            // An id without a match is dropped, and the link stays empty.
            TTavolinInventoryGroup* group = FindGroup(entry.ID);
            if (group == nullptr || entry.Field != TLateResolveField::Group) continue;
            if (contains(FItemTemplates.get(), entry.Item))
                static_cast<TTavolinInventoryItemTemplate*>(entry.Item)->SetGroup(group);
        } else if (entry._Class == TTavolinInventoryItemTemplate::ClassInfo()) {
            TTavolinInventoryItemTemplate* found = FindItemTemplate(entry.ID);
            if (found == nullptr) continue;
            switch (entry.Field) {
                case TLateResolveField::UpgradeItem:
                    if (contains(FItemTemplates.get(), entry.Item))
                        static_cast<TTavolinInventoryItemTemplate*>(entry.Item)->SetUpgradeItem(found);
                    break;
                case TLateResolveField::DowngradeItem:
                    if (contains(FItemTemplates.get(), entry.Item))
                        static_cast<TTavolinInventoryItemTemplate*>(entry.Item)->SetDowngradeItem(found);
                    break;
                case TLateResolveField::Template:
                    if (contains(FCollectedItems.get(), entry.Item))
                        static_cast<TTavolinInventoryCollectable*>(entry.Item)->SetTemplate(found);
                    break;
                case TLateResolveField::Group:
                    break;
            }
        }
    }
}

void TTavolinInventory::RegisterClass() {
    Fw::TClassBuilder<TTavolinInventory>(kInventoryUnit)
        .Property("ItemTemplates", &TTavolinInventory::ItemTemplates, &TTavolinInventory::SetItemTemplates)
        .Property("Groups", &TTavolinInventory::Groups, &TTavolinInventory::SetGroups)
        .Property("Manufacturers", &TTavolinInventory::Manufacturers, &TTavolinInventory::SetManufacturers)
        .Property("CollectedItems", &TTavolinInventory::CollectedItems, &TTavolinInventory::SetCollectedItems)
        .Property("VisualItems", &TTavolinInventory::VisualItems, &TTavolinInventory::SetVisualItems)
        .Property("Language", &TTavolinInventory::FLanguage)
        .Default(0)
        .Event("OnItemNotify", &TTavolinInventory::OnItemNotify)
        .Event("OnAddManufacturing", &TTavolinInventory::OnAddManufacturing)
        .Event("OnLoadResource", &TTavolinInventory::OnLoadResource);
}

namespace {
// The gameplay component of an asset, read from its payload.
TTavolinInventory* BuildInventoryAsset(Fw::TStream* APayload, TTavolinInventory** AField) {
    // The owning pointer frees the half-loaded component when the payload cannot be read.
    Fw::TObjectPtr<TTavolinInventory> component(Fw::Create<TTavolinInventory>(nullptr));
    component->LoadFromStream(APayload);
    // Set after loading succeeded. From then on the field at AField is cleared when somebody else
    // frees the component.
    component->SetFreeWatch(AField);
    return component.release();
}

void ReleaseInventoryAsset(TTavolinInventory* AComponent) {
    // Taken off first, so that Free does not write to the asset's field from inside the release.
    AComponent->SetFreeWatch(nullptr);
    AComponent->Free();
}
}  // namespace

namespace UtilsInventory {

void Initialize() {
    SetInventoryAssetHooks({&BuildInventoryAsset, &ReleaseInventoryAsset});
    // The names are listed in the order of the enumeration's values, so a new value needs its name
    // at the same place.
    Fw::RegisterEnum<TTavolinInventoryCollectState>(
        {"None", "Allowed", "Collected", "QuantityExceeded", "Disabled", "NotFound", "Missing"});
    Fw::RegisterEnum<TManufacturingProcessKind>({"NewItem", "Upgrading", "Downgrading"});
    Fw::RegisterEnum<TManufacturingNotificationType>(
        {"mntStarted", "mntPaused", "mntAborted", "mntCompleted", "mntProcessing"});
    // Base classes are registered before the classes derived from them, and Finalize goes the
    // opposite way.
    TTavolinInventoryCustomItem::RegisterClass();
    TTavolinInventoryItem::RegisterClass();
    TTavolinInventoryGroup::RegisterClass();
    TTavolinInventoryItemTemplate::RegisterClass();
    TTavolinInventoryCollectable::RegisterClass();
    TTavolinInventoryManufacturer::RegisterClass();
    TTavolinInventoryVisualItem::RegisterClass();
    TTavolinInventory::RegisterClass();
}

void Finalize() {
    // Cleared first, so no asset asks for an inventory while its classes are being unregistered.
    SetInventoryAssetHooks({});
    Fw::UnregisterClass(TTavolinInventory::ClassInfo());
    Fw::UnregisterClass(TTavolinInventoryVisualItem::ClassInfo());
    Fw::UnregisterClass(TTavolinInventoryManufacturer::ClassInfo());
    Fw::UnregisterClass(TTavolinInventoryCollectable::ClassInfo());
    Fw::UnregisterClass(TTavolinInventoryItemTemplate::ClassInfo());
    Fw::UnregisterClass(TTavolinInventoryGroup::ClassInfo());
    Fw::UnregisterClass(TTavolinInventoryItem::ClassInfo());
    Fw::UnregisterClass(TTavolinInventoryCustomItem::ClassInfo());
}

}  // namespace UtilsInventory

}  // namespace Tavolin

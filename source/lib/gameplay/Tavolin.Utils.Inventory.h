#pragma once
// The inventory component: item templates, groups, collected items,
// manufacturers (recipes run by main-thread timers) and visual items with
// their per-level image lists; stored with forms and as an XML document.
//
// Every public operation of the inventory holds its own re-entrant monitor;
// events fire on the calling thread while it is held. A handler may call
// back, and may free or clear what raised its event (a process, its
// manufacturer, the manufacturers, the collected items): the operation that
// fired the event then touches nothing freed and goes on with what is left.
// Items taken out of a
// collection (dropped collectables, removed templates, groups and
// manufacturers) are not destroyed: they stay valid for whoever holds them
// until the inventory itself is destroyed, which frees them. Holders never
// free such items themselves. An item has one owner at a time: one that joins
// a collection again (a dropped collectable consumed by a run) belongs to
// that collection from then on. Clear keeps the templates and groups that
// what the inventory keeps out of its collections still refers to (a
// taken-out manufacturer's recipe, the collectables its runs hold, dropped
// collectables, removed templates' links): they too stay valid, out of the
// inventory, until it is destroyed. A template or group freed any other way
// (its collection cleared, assigned or edited directly, its inventory freed
// while a manufacturer moved elsewhere still uses it) is gone for whatever
// referred to it: the link reads as null from then on.

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "framework/core/Classes.h"
#include "framework/core/Events.h"
#include "framework/math/Types.h"
#include "framework/rtl/Generics.h"
#include "framework/rtl/Streams.h"
#include "framework/rtl/SyncObjs.h"
#include "framework/rtl/Value.h"
#include "lib/gameplay/Tavolin.Utils.Language.h"
#include "lib/gameplay/Tavolin.Utils.Parameters.h"

namespace Fw {
class TBitmap;
class TImageList;
class TTimer;
}  // namespace Fw

namespace Tavolin {

class TKw_XmlElement;
class TTavolinInventory;
class TTavolinInventoryGroup;
class TTavolinInventoryItemTemplate;
class TTavolinInventoryCollectable;
class TTavolinInventoryManufacturer;
class TTavolinInventoryManufacturingProcess;
class TTavolinInventoryVisualItem;
class TTavolinInventoryLoadingCache;

enum class TTavolinInventoryCollectState : std::uint8_t {
    None, Allowed, Collected, QuantityExceeded, Disabled, NotFound, Missing
};
enum class TManufacturingProcessKind : std::uint8_t { NewItem, Upgrading, Downgrading };
enum class TManufacturingNotificationType : std::uint8_t {
    mntStarted, mntPaused, mntAborted, mntCompleted, mntProcessing
};

using TOnInventoryItemNotify =
    Fw::TEvent<TTavolinInventory*, TTavolinInventoryCollectable*, Fw::TCollectionNotification>;
using TOnInventoryAddManufacturing = Fw::TEvent<TTavolinInventory*, TTavolinInventoryManufacturingProcess*>;
// Inventory, level of detail, resource text, visual item, bitmap to fill.
using TOnInventoryLoadResource =
    Fw::TEvent<TTavolinInventory*, std::int32_t, const std::string&, TTavolinInventoryVisualItem*, Fw::TBitmap*>;
using TOnManufacturingNotify =
    Fw::TEvent<TTavolinInventoryManufacturer*, TTavolinInventoryManufacturingProcess*, TManufacturingNotificationType>;
using TOnManufacturingProduced =
    Fw::TEvent<TTavolinInventoryManufacturer*, TTavolinInventoryManufacturingProcess*, TTavolinInventoryCollectable*>;

// What an item or a manufacturing process shares with the operations
// running on it: its monitor, and whether the object still exists. An
// operation that fires events holds the lifeline, so a monitor it entered
// stays valid until it leaves it even when a handler frees the object, and it
// asks Alive after each event before it touches the object again.
struct TTavolinInventoryLifeline {
    Fw::TObjectMonitor Monitor;
    std::atomic<bool> Alive{true};
    // How deep the object's own operations hold the monitor (changed under
    // it only), and the lifeline kept for them when the object goes while
    // they hold it: the outermost lets it go once it has left the monitor.
    std::int32_t Held = 0;
    std::shared_ptr<TTavolinInventoryLifeline> Kept;

    // The object goes (ASelf: its own share of this lifeline).
    void Went(const std::shared_ptr<TTavolinInventoryLifeline>& ASelf) {
        Alive = false;
        if (Held > 0 && Kept == nullptr) Kept = ASelf;
    }
};
using TTavolinInventoryLife = std::shared_ptr<TTavolinInventoryLifeline>;

// An object's monitor as every operation of the object takes it: a handler
// that frees the object while the operation holds the monitor leaves the
// monitor whole until the operation lets go of it.
class TTavolinInventoryLock {
public:
    explicit TTavolinInventoryLock(const TTavolinInventoryLife& ALife) : FLife(ALife.get()) {
        FLife->Monitor.lock();
        ++FLife->Held;
    }
    ~TTavolinInventoryLock() {
        // Let go of after the unlock: it may be the last share.
        const std::shared_ptr<TTavolinInventoryLifeline> kept =
            --FLife->Held == 0 ? std::move(FLife->Kept) : std::shared_ptr<TTavolinInventoryLifeline>();
        FLife->Monitor.unlock();
    }
    TTavolinInventoryLock(const TTavolinInventoryLock&) = delete;
    TTavolinInventoryLock& operator=(const TTavolinInventoryLock&) = delete;

private:
    TTavolinInventoryLifeline* const FLife;
};

// A reference to an inventory item that does not own it (a collectable's
// template, a template's group and links, an ingredient's template): it
// shares the item's lifeline and reads as null once the item is freed,
// whichever way it went (a collection cleared or edited directly, its
// inventory freed while the referring object lives on elsewhere).
template <typename T>
class TTavolinInventoryLink {
public:
    TTavolinInventoryLink() = default;
    TTavolinInventoryLink(T* AItem) { Set(AItem); }  // NOLINT: used as the pointer it replaces
    TTavolinInventoryLink& operator=(T* AItem) {
        Set(AItem);
        return *this;
    }
    T* Get() const { return FLife != nullptr && FLife->Alive.load(std::memory_order_relaxed) ? FItem : nullptr; }
    operator T*() const { return Get(); }  // NOLINT
    T* operator->() const { return Get(); }
    // The item's lifeline (null when none was set): the same for as long as
    // any link holds it, so it names the item even after it went.
    const TTavolinInventoryLifeline* Life() const { return FLife.get(); }

private:
    void Set(T* AItem) {
        FItem = AItem;
        FLife = AItem != nullptr ? AItem->Life() : nullptr;
    }
    T* FItem = nullptr;
    TTavolinInventoryLife FLife;
};

// A language map with the inventory's XML form: "lang" children written
// straight into the item's "name" element.
class TTavolinInventoryLanguageMap : public TTavolinLanguageMap {
public:
    // The map's own form stays callable beside the inventory's.
    using TTavolinLanguageMap::ToXml;
    void ToXml(TKw_XmlElement* AParent);
};

// A parameters map with the inventory's XML form: a "params" element with
// one "param" (attribute "id", the typed value as the element's value) per
// pair.
class TTavolinInventoryParameters : public TTavolinParametersMap {
public:
    void ToXml(TKw_XmlElement* AParent);
    // Clears, then adds every child "param" that has an "id".
    void FromXml(TKw_XmlElement* AElement);
};

// ---------------------------------------------------------------------------
// Collections

class TTavolinInventoryCustomCollection : public Fw::TOwnedCollection {
    FW_CLASS(TTavolinInventoryCustomCollection, Fw::TOwnedCollection)
public:
    TTavolinInventoryCustomCollection(TTavolinInventory* AInventory, Fw::TClass AItemClass);
    TTavolinInventory* Inventory() const { return FInventory; }
    // A child element ATagName under AParent holding one element per item.
    virtual TKw_XmlElement* ToXml(TKw_XmlElement* AParent, const std::string& ATagName);
    // Clears, then reads one new item per child element of AElement.
    virtual void FromXml(TKw_XmlElement* AElement, TTavolinInventoryLoadingCache* ACache);

private:
    TTavolinInventory* FInventory;
};

class TTavolinInventoryItemCollection : public TTavolinInventoryCustomCollection {
    FW_CLASS(TTavolinInventoryItemCollection, TTavolinInventoryCustomCollection)
public:
    explicit TTavolinInventoryItemCollection(TTavolinInventory* AInventory);
};

class TTavolinInventoryGroupCollection : public TTavolinInventoryCustomCollection {
    FW_CLASS(TTavolinInventoryGroupCollection, TTavolinInventoryCustomCollection)
public:
    explicit TTavolinInventoryGroupCollection(TTavolinInventory* AInventory);
};

class TTavolinInventoryManufacturerCollection : public TTavolinInventoryCustomCollection {
    FW_CLASS(TTavolinInventoryManufacturerCollection, TTavolinInventoryCustomCollection)
public:
    explicit TTavolinInventoryManufacturerCollection(TTavolinInventory* AInventory);
};

class TTavolinInventoryCollectablesCollection : public TTavolinInventoryCustomCollection {
    FW_CLASS(TTavolinInventoryCollectablesCollection, TTavolinInventoryCustomCollection)
public:
    explicit TTavolinInventoryCollectablesCollection(TTavolinInventory* AInventory);
    // Every collectable in collection order.
    virtual std::vector<TTavolinInventoryCollectable*> ToArray() const;

    // The collectables of a template in collection order, found without
    // walking the others; null when none is known to be in order (the
    // collection was reordered): the caller then walks the collection.
    const std::vector<TTavolinInventoryCollectable*>* OfTemplate(const TTavolinInventoryItemTemplate* ATemplate) const;
    void Notify(Fw::TCollectionItem* AItem, Fw::TCollectionNotification AAction) override;
    // A collectable of the collection was given another template (ABefore:
    // the lifeline of the one it had).
    void TemplateChanged(TTavolinInventoryCollectable* AItem, const TTavolinInventoryLifeline* ABefore);
    // A collectable of the collection moved within it.
    void Reordered() { FOrdered = false; }

private:
    void Index(TTavolinInventoryCollectable* AItem, const TTavolinInventoryLifeline* AKey);
    void Unindex(TTavolinInventoryCollectable* AItem, const TTavolinInventoryLifeline* AKey);

    // Per template lifeline (alive while a collectable links to it, so never
    // another template's), its collectables by ascending ID: the order of
    // the collection while nothing was moved within it.
    std::unordered_map<const TTavolinInventoryLifeline*, std::vector<TTavolinInventoryCollectable*>> FByTemplate;
    bool FOrdered = true;
    inline static const std::vector<TTavolinInventoryCollectable*> kNone;
};

// ---------------------------------------------------------------------------
// Items

class TTavolinInventoryCustomItem : public Fw::TCollectionItem {
    FW_CLASS(TTavolinInventoryCustomItem, Fw::TCollectionItem)
public:
    explicit TTavolinInventoryCustomItem(Fw::TCollection* ACollection);
    ~TTavolinInventoryCustomItem() override;
    void BeforeDestruction() override;

    const std::string& Id() const { return FId; }
    void SetId(const std::string& AValue) { FId = AValue; }
    TTavolinInventoryLanguageMap* Name() const { return FName.get(); }
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool AValue) { FEnabled = AValue; }
    const Fw::TValue& Data() const { return FData; }
    void SetData(const Fw::TValue& AValue) { FData = AValue; }
    // The inventory owning the item's collection (null once taken out).
    TTavolinInventory* Inventory() const;
    // The inventory keeping the item since it was taken out of its
    // collection (null while it is in one).
    TTavolinInventory* Keeper() const { return FKeeper; }

    // The XML element name.
    virtual std::string GetIdentifier() const = 0;
    // The name for the inventory's language, empty when there is none.
    virtual std::string GetCurrentName() const;
    virtual TKw_XmlElement* ToXml(TKw_XmlElement* AParent);
    virtual void FromXml(TKw_XmlElement* AElement, TTavolinInventoryLoadingCache* ACache);

    void Assign(Fw::TPersistent* ASource) override;
    void DefineProperties(Fw::TFiler& AFiler) override;
    // An item the inventory keeps since it was taken out belongs to the
    // collection it joins from then on.
    void SetCollection(Fw::TCollection* AValue) override;
    Fw::TObjectMonitor& Monitor() const { return FMonitor; }
    const TTavolinInventoryLife& Life() const { return FLife; }

    static void RegisterClass();

protected:
    // The element named by GetIdentifier with "id", "enabled" and "name".
    TKw_XmlElement* NewItemElement(TKw_XmlElement* AParent);
    const TTavolinInventoryLife FLife = std::make_shared<TTavolinInventoryLifeline>();
    Fw::TObjectMonitor& FMonitor = FLife->Monitor;

private:
    friend class TTavolinInventory;
    // The inventory keeping the item since it was taken out of its
    // collection (null: none), and the item's place in its list.
    TTavolinInventory* FKeeper = nullptr;
    std::list<TTavolinInventoryCustomItem*>::iterator FKeptAt;
    std::string FId;
    std::unique_ptr<TTavolinInventoryLanguageMap> FName;
    bool FEnabled = true;
    Fw::TValue FData;
};

class TTavolinInventoryItem : public TTavolinInventoryCustomItem {
    FW_CLASS(TTavolinInventoryItem, TTavolinInventoryCustomItem)
public:
    explicit TTavolinInventoryItem(Fw::TCollection* ACollection);
    std::string GetIdentifier() const override { return "item"; }
    TTavolinInventoryParameters* Parameters() const { return FParameters.get(); }
    // Clears the map and copies every pair of AValue (null: stays empty).
    virtual void SetParameters(const TTavolinParametersMap* AValue);
    TKw_XmlElement* ToXml(TKw_XmlElement* AParent) override;
    void FromXml(TKw_XmlElement* AElement, TTavolinInventoryLoadingCache* ACache) override;
    void Assign(Fw::TPersistent* ASource) override;
    void DefineProperties(Fw::TFiler& AFiler) override;
    static void RegisterClass();

private:
    std::unique_ptr<TTavolinInventoryParameters> FParameters;
};

// ---------------------------------------------------------------------------
// Ingredients

class TTavolinInventoryIngredient : public Fw::TObject {
    FW_CLASS(TTavolinInventoryIngredient, Fw::TObject)
public:
    TTavolinInventoryIngredient(TTavolinInventoryItemTemplate* ATemplate, std::int32_t AQuantity);
    // An "in" element under AParent.
    virtual TKw_XmlElement* ToXml(TKw_XmlElement* AParent);
    virtual void FromXml(TKw_XmlElement* AElement, TTavolinInventoryLoadingCache* ACache);

    TTavolinInventoryLink<TTavolinInventoryItemTemplate> Template;
    std::int32_t Quantity;
};

// A list of ingredients that owns them.
class TTavolinInventoryCustomIngredientList {
public:
    TTavolinInventoryCustomIngredientList() = default;
    TTavolinInventoryCustomIngredientList(const TTavolinInventoryCustomIngredientList&) = delete;
    TTavolinInventoryCustomIngredientList& operator=(const TTavolinInventoryCustomIngredientList&) = delete;
    virtual ~TTavolinInventoryCustomIngredientList() = default;

    int Count() const { return static_cast<int>(FItems.size()); }
    TTavolinInventoryIngredient* Items(int AIndex) const { return FItems.at(static_cast<std::size_t>(AIndex)).get(); }
    TTavolinInventoryIngredient* Add(TTavolinInventoryItemTemplate* ATemplate, std::int32_t AQuantity);
    // Removes (frees) every ingredient of the template.
    void RemoveTemplate(const TTavolinInventoryItemTemplate* ATemplate);
    void Clear() { FItems.clear(); }
    // Clears, then adds a copy of every ingredient of ASource (null: empty).
    virtual void Assign(const TTavolinInventoryCustomIngredientList* ASource);
    // The element ATagName under AParent with one "in" per ingredient.
    virtual TKw_XmlElement* ToXml(TKw_XmlElement* AParent, const std::string& ATagName);
    // Appends one ingredient per child element of AElement.
    virtual void FromXml(TKw_XmlElement* AElement, TTavolinInventoryLoadingCache* ACache);

    auto begin() const { return FItems.begin(); }
    auto end() const { return FItems.end(); }

private:
    std::vector<std::unique_ptr<TTavolinInventoryIngredient>> FItems;
};

class TTavolinInventoryIngredientList : public TTavolinInventoryCustomIngredientList {};
class TTavolinInventoryDependencyList : public TTavolinInventoryCustomIngredientList {};
class TTavolinInventoryResultItemList : public TTavolinInventoryCustomIngredientList {};

// ---------------------------------------------------------------------------

class TTavolinInventoryGroup : public TTavolinInventoryCustomItem {
    FW_CLASS(TTavolinInventoryGroup, TTavolinInventoryCustomItem)
public:
    explicit TTavolinInventoryGroup(Fw::TCollection* ACollection);
    std::string GetIdentifier() const override { return "group"; }
    std::int32_t MaxQuantity() const { return FMaxQuantity; }
    void SetMaxQuantity(std::int32_t AValue) { FMaxQuantity = AValue; }
    float MaxWeight() const { return FMaxWeight; }
    void SetMaxWeight(float AValue) { FMaxWeight = AValue; }
    // The number of collected items whose template is in this group.
    virtual std::int32_t CountCollectables() const;
    TKw_XmlElement* ToXml(TKw_XmlElement* AParent) override;
    void FromXml(TKw_XmlElement* AElement, TTavolinInventoryLoadingCache* ACache) override;
    void Assign(Fw::TPersistent* ASource) override;
    static void RegisterClass();

private:
    std::int32_t FMaxQuantity = 0;
    float FMaxWeight = 0.0f;
};

class TTavolinInventoryItemTemplate : public TTavolinInventoryItem {
    FW_CLASS(TTavolinInventoryItemTemplate, TTavolinInventoryItem)
public:
    explicit TTavolinInventoryItemTemplate(Fw::TCollection* ACollection);
    std::string GetIdentifier() const override { return "template"; }

    virtual TTavolinInventoryGroup* GetGroup() const { return FGroup; }
    virtual void SetGroup(TTavolinInventoryGroup* AValue) { FGroup = AValue; }
    virtual TTavolinInventoryItemTemplate* GetUpgradeItem() const { return FUpgradeItem; }
    virtual void SetUpgradeItem(TTavolinInventoryItemTemplate* AValue) { FUpgradeItem = AValue; }
    virtual TTavolinInventoryItemTemplate* GetDowngradeItem() const { return FDowngradeItem; }
    virtual void SetDowngradeItem(TTavolinInventoryItemTemplate* AValue) { FDowngradeItem = AValue; }
    TTavolinInventoryGroup* Group() const { return GetGroup(); }
    TTavolinInventoryItemTemplate* UpgradeItem() const { return GetUpgradeItem(); }
    TTavolinInventoryItemTemplate* DowngradeItem() const { return GetDowngradeItem(); }

    std::int32_t MaxQuantity() const { return FMaxQuantity; }
    void SetMaxQuantity(std::int32_t AValue) { FMaxQuantity = AValue; }
    float Weight() const { return FWeight; }
    void SetWeight(float AValue) { FWeight = AValue; }
    float MaxWeight() const { return FMaxWeight; }
    void SetMaxWeight(float AValue) { FMaxWeight = AValue; }
    bool IsPooled() const { return FIsPooled; }
    void SetIsPooled(bool AValue) { FIsPooled = AValue; }
    std::int32_t ImageIndex() const { return FImageIndex; }
    void SetImageIndex(std::int32_t AValue) { FImageIndex = AValue; }
    TTavolinInventoryDependencyList* Dependency() const { return FDependency.get(); }
    virtual void SetDependency(const TTavolinInventoryCustomIngredientList* AValue);

    // Collects one unit; the collectable when collected, else null.
    virtual TTavolinInventoryCollectable* Build();
    virtual TTavolinInventoryIngredient* AddDependency(const std::string& ATemplateId, std::int32_t AQuantity);
    virtual TTavolinInventoryIngredient* AddDependency(TTavolinInventoryItemTemplate* ATemplate,
                                                       std::int32_t AQuantity);
    virtual void RemoveDependency(const std::string& ATemplateId);
    virtual void RemoveDependency(TTavolinInventoryItemTemplate* ATemplate);
    virtual void ClearDependencies();

    TKw_XmlElement* ToXml(TKw_XmlElement* AParent) override;
    void FromXml(TKw_XmlElement* AElement, TTavolinInventoryLoadingCache* ACache) override;
    void Assign(Fw::TPersistent* ASource) override;
    void DefineProperties(Fw::TFiler& AFiler) override;
    static void RegisterClass();

private:
    TTavolinInventoryLink<TTavolinInventoryGroup> FGroup;
    std::int32_t FMaxQuantity = 10;
    float FWeight = 0.5f;
    float FMaxWeight = 5.0f;
    bool FIsPooled = true;
    std::unique_ptr<TTavolinInventoryDependencyList> FDependency;
    TTavolinInventoryLink<TTavolinInventoryItemTemplate> FUpgradeItem;
    TTavolinInventoryLink<TTavolinInventoryItemTemplate> FDowngradeItem;
    std::int32_t FImageIndex = -1;
};

class TTavolinInventoryCollectable : public TTavolinInventoryItem {
    FW_CLASS(TTavolinInventoryCollectable, TTavolinInventoryItem)
public:
    explicit TTavolinInventoryCollectable(Fw::TCollection* ACollection);
    ~TTavolinInventoryCollectable() override;
    std::string GetIdentifier() const override { return "collectable"; }
    void SetIndex(int AValue) override;
    TTavolinInventoryItemTemplate* Template() const { return FTemplate; }
    void SetTemplate(TTavolinInventoryItemTemplate* AValue);
    // The lifeline of the template it was given (null: none), also once that
    // template went.
    const TTavolinInventoryLifeline* TemplateLife() const { return FTemplate.Life(); }
    std::int32_t Quantity() const { return FQuantity; }
    void SetQuantity(std::int32_t AValue) { FQuantity = AValue; }
    float Weight() const { return FWeight; }
    void SetWeight(float AValue) { FWeight = AValue; }
    // The own name, else the template's (empty without template).
    std::string GetCurrentName() const override;
    // The template has an enabled upgrade (downgrade) item.
    virtual bool IsUpgradable() const;
    virtual bool IsDowngradable() const;
    // What a collectable without template (a file naming an unknown one)
    // counts as: no group, not pooled.
    bool IsPooled() const {
        TTavolinInventoryItemTemplate* itemTemplate = FTemplate;
        return itemTemplate != nullptr && itemTemplate->IsPooled();
    }
    TTavolinInventoryGroup* Group() const {
        TTavolinInventoryItemTemplate* itemTemplate = FTemplate;
        return itemTemplate != nullptr ? itemTemplate->Group() : nullptr;
    }
    std::int32_t ImageIndex() const {
        TTavolinInventoryItemTemplate* itemTemplate = FTemplate;
        return itemTemplate != nullptr ? itemTemplate->ImageIndex() : -1;
    }

    TKw_XmlElement* ToXml(TKw_XmlElement* AParent) override;
    void FromXml(TKw_XmlElement* AElement, TTavolinInventoryLoadingCache* ACache) override;
    void Assign(Fw::TPersistent* ASource) override;
    void DefineProperties(Fw::TFiler& AFiler) override;
    static void RegisterClass();

private:
    TTavolinInventoryLink<TTavolinInventoryItemTemplate> FTemplate;
    std::int32_t FQuantity = 1;
    float FWeight = 0.0f;
};

// ---------------------------------------------------------------------------
// Manufacturing

class TTavolinInventoryManufacturer : public TTavolinInventoryCustomItem {
    FW_CLASS(TTavolinInventoryManufacturer, TTavolinInventoryCustomItem)
public:
    explicit TTavolinInventoryManufacturer(Fw::TCollection* ACollection);
    ~TTavolinInventoryManufacturer() override;
    // Leaves its collection, then destroys the processes (each sends one
    // more mntAborted).
    void BeforeDestruction() override;
    std::string GetIdentifier() const override { return "manufacturer"; }

    TTavolinInventoryIngredientList* Ingredients() const { return FIngredients.get(); }
    TTavolinInventoryDependencyList* Dependency() const { return FDependency.get(); }
    TTavolinInventoryResultItemList* ResultItems() const { return FResultItems.get(); }
    virtual void SetIngredients(const TTavolinInventoryCustomIngredientList* AValue);
    virtual void SetDependency(const TTavolinInventoryCustomIngredientList* AValue);
    virtual void SetResultItems(const TTavolinInventoryCustomIngredientList* AValue);
    TManufacturingProcessKind Kind() const { return FKind; }
    void SetKind(TManufacturingProcessKind AValue) { FKind = AValue; }
    std::int32_t TimeNeeded() const { return FTimeNeeded; }
    void SetTimeNeeded(std::int32_t AValue) { FTimeNeeded = AValue; }
    int ProcessCount() const;
    TTavolinInventoryManufacturingProcess* Processes(int AIndex) const;
    // The inventory whose monitor its runs take first: the one it is in,
    // else the one keeping it since it was taken out (whose templates its
    // runs still collect).
    TTavolinInventory* LockInventory() const;
    // Joining another inventory's manufacturers moves its runs there.
    void SetCollection(Fw::TCollection* AValue) override;

    // Removes and destroys the process.
    virtual void RemoveProcess(TTavolinInventoryManufacturingProcess* AProcess);
    virtual bool CheckDependency() const;
    virtual bool Verify(const std::vector<TTavolinInventoryCollectable*>& AItems) const;
    virtual void AddIngredient(const std::string& ATemplateId, std::int32_t AQuantity);
    virtual void AddIngredient(TTavolinInventoryItemTemplate* ATemplate, std::int32_t AQuantity);
    virtual void RemoveIngredient(const std::string& ATemplateId);
    virtual void RemoveIngredient(TTavolinInventoryItemTemplate* ATemplate);
    virtual void AddDependency(const std::string& ATemplateId, std::int32_t AQuantity);
    virtual void AddDependency(TTavolinInventoryItemTemplate* ATemplate, std::int32_t AQuantity);
    virtual void RemoveDependency(const std::string& ATemplateId);
    virtual void RemoveDependency(TTavolinInventoryItemTemplate* ATemplate);
    virtual void AddResultItem(const std::string& ATemplateId, std::int32_t AQuantity);
    virtual void AddResultItem(TTavolinInventoryItemTemplate* ATemplate, std::int32_t AQuantity);
    virtual void RemoveResultItem(const std::string& ATemplateId);
    virtual void RemoveResultItem(TTavolinInventoryItemTemplate* ATemplate);
    virtual void ClearIngredients();
    virtual void ClearDependencies();
    virtual void ClearResultItems();
    // Collects the result items; the collectables obtained, in order (those
    // a handler freed meanwhile left out).
    virtual std::vector<TTavolinInventoryCollectable*> Produce();
    // Starts a new process on the items (no Verify). Null when a handler
    // freed the process before the start was done.
    virtual TTavolinInventoryManufacturingProcess* Start(const std::vector<TTavolinInventoryCollectable*>& AItems);
    // "id: B(1) + C(2) => (D(1))".
    virtual std::string GetDescriptionString() const;

    TKw_XmlElement* ToXml(TKw_XmlElement* AParent) override;
    void FromXml(TKw_XmlElement* AElement, TTavolinInventoryLoadingCache* ACache) override;
    void Assign(Fw::TPersistent* ASource) override;
    static void RegisterClass();

    TOnManufacturingNotify OnNotify;
    TOnManufacturingProduced OnProduced;

private:
    void AddTo(TTavolinInventoryCustomIngredientList& AList, const std::string& ATemplateId, std::int32_t AQuantity);
    void AddTo(TTavolinInventoryCustomIngredientList& AList, TTavolinInventoryItemTemplate* ATemplate,
               std::int32_t AQuantity);
    void RemoveFrom(TTavolinInventoryCustomIngredientList& AList, const std::string& ATemplateId);
    void RemoveFrom(TTavolinInventoryCustomIngredientList& AList, TTavolinInventoryItemTemplate* ATemplate);
    void DestroyProcesses();

    std::unique_ptr<TTavolinInventoryIngredientList> FIngredients;
    std::unique_ptr<TTavolinInventoryDependencyList> FDependency;
    std::unique_ptr<TTavolinInventoryResultItemList> FResultItems;
    TManufacturingProcessKind FKind = TManufacturingProcessKind::NewItem;
    std::int32_t FTimeNeeded = 3000;
    std::vector<Fw::TObjectPtr<TTavolinInventoryManufacturingProcess>> FProcesses;
};

// Needed quantity per template id (over all ingredients with a template).
Fw::TDictionary<std::string, std::int32_t> GetIngredientQuantities(const TTavolinInventoryCustomIngredientList& AList);
// Summed quantity per template id of the collectables (with a template).
Fw::TDictionary<std::string, std::int32_t> CountItemQuantities(
    const std::vector<TTavolinInventoryCollectable*>& AItems);

class TTavolinInventoryManufacturingProcess : public Fw::TObject {
    FW_CLASS(TTavolinInventoryManufacturingProcess, Fw::TObject)
public:
    TTavolinInventoryManufacturingProcess(TTavolinInventoryManufacturer* AManufacturer,
                                          TManufacturingProcessKind AKind);
    ~TTavolinInventoryManufacturingProcess() override;
    // Aborts (without removal), then frees the consumed collectables.
    void BeforeDestruction() override;

    TTavolinInventoryManufacturer* Manufacturer() const { return FManufacturer; }
    TManufacturingProcessKind Kind() const { return FKind; }
    // Elapsed milliseconds (0 once the remaining time is 0 or less).
    std::int32_t Progress() const;
    std::int32_t RemainingTime() const { return FManufacturingProgress; }
    bool IsRunning() const;
    TTavolinInventoryCollectablesCollection* Collectables() const { return FCollectables.get(); }
    const TTavolinInventoryLife& Life() const { return FLife; }

    // Starts or resumes the timer; a stopped timer continues, a running one
    // goes on; sends mntPaused either way.
    virtual void Pause();
    // Stops the run (mntAborted); with ADestroyOnFinish the manufacturer
    // removes and destroys the process.
    virtual void Abort(bool ADestroyOnFinish);
    // Produces the results (mntCompleted, then OnProduced per collectable).
    virtual void Complete();
    void Start(const std::vector<TTavolinInventoryCollectable*>& AItems);
    void ConsumeIngredients(const std::vector<TTavolinInventoryCollectable*>& AItems);
    // The manufacturer was put into AInventory: the run and what it holds
    // belong to that one from now on.
    void MoveTo(TTavolinInventory* AInventory);

    Fw::TObjectMonitor& Monitor() const { return FMonitor; }

    // The timer's period, milliseconds.
    static constexpr std::int32_t Period = 100;

private:
    void Notify(TManufacturingNotificationType AType);
    void ReleaseTimer();
    void TimerTick();

    const TTavolinInventoryLife FLife = std::make_shared<TTavolinInventoryLifeline>();
    Fw::TObjectMonitor& FMonitor = FLife->Monitor;
    TTavolinInventoryManufacturer* FManufacturer;
    // The inventory the manufacturer was in when the process was made, or
    // the one it was put in since: the one told of what the run consumes.
    // The run locks its manufacturer's LockInventory of the moment.
    TTavolinInventory* FInventory;
    TManufacturingProcessKind FKind;
    bool FIsInTimer = false;
    std::int32_t FManufacturingProgress = 0;
    std::unique_ptr<Fw::TTimer> FManufacturingTimer;
    // When the timer last ticked, or was started or resumed (the clock's
    // milliseconds).
    std::uint64_t FLastTickAt = 0;
    std::unique_ptr<TTavolinInventoryCollectablesCollection> FCollectables;
};

// ---------------------------------------------------------------------------
// Visual items

class TTavolinInventoryVisualItem : public Fw::TCollectionItem {
    FW_CLASS(TTavolinInventoryVisualItem, Fw::TCollectionItem)
public:
    explicit TTavolinInventoryVisualItem(Fw::TCollection* ACollection);
    std::string GetDisplayName() const override { return FDisplayName; }
    void SetDisplayName(const std::string& AValue) override { FDisplayName = AValue; }
    // Resource 0..2: the image of that level of detail; 3: the model file.
    virtual std::string GetResource(int AIndex) const;
    virtual void SetResource(int AIndex, const std::string& AValue);
    std::string ImageLOD0() const { return GetResource(0); }
    std::string ImageLOD1() const { return GetResource(1); }
    std::string ImageLOD2() const { return GetResource(2); }
    std::string ModelFile() const { return GetResource(3); }
    void SetImageLOD0(const std::string& AValue) { SetResource(0, AValue); }
    void SetImageLOD1(const std::string& AValue) { SetResource(1, AValue); }
    void SetImageLOD2(const std::string& AValue) { SetResource(2, AValue); }
    void SetModelFile(const std::string& AValue) { SetResource(3, AValue); }
    void Assign(Fw::TPersistent* ASource) override;
    virtual TKw_XmlElement* ToXml(TKw_XmlElement* AParent);
    virtual void FromXml(TKw_XmlElement* AElement);
    static void RegisterClass();

private:
    std::string FDisplayName;
    std::string FResources[4];
};

class TTavolinInventoryVisualItemCollection : public Fw::TOwnedCollection {
    FW_CLASS(TTavolinInventoryVisualItemCollection, Fw::TOwnedCollection)
public:
    explicit TTavolinInventoryVisualItemCollection(TTavolinInventory* AInventory);
    TTavolinInventory* Inventory() const { return FInventory; }
    // The size of a level (defaults (24, 24), (64, 64), (128, 128) for all
    // three while level 0 is (0, 0)).
    virtual Fw::TPoint GetImageLODSize(int AIndex);
    virtual void SetImageLODSize(int AIndex, const Fw::TPoint& AValue);
    Fw::TPoint ImageLOD0Size() { return GetImageLODSize(0); }
    Fw::TPoint ImageLOD1Size() { return GetImageLODSize(1); }
    Fw::TPoint ImageLOD2Size() { return GetImageLODSize(2); }
    void SetImageLOD0Size(Fw::TPoint AValue) { SetImageLODSize(0, AValue); }
    void SetImageLOD1Size(Fw::TPoint AValue) { SetImageLODSize(1, AValue); }
    void SetImageLOD2Size(Fw::TPoint AValue) { SetImageLODSize(2, AValue); }
    void InitImageLODSizes();
    virtual TKw_XmlElement* ToXml(TKw_XmlElement* AParent);
    virtual void FromXml(TKw_XmlElement* AElement);
    void Exchange(int AIndex1, int AIndex2);
    void Assign(Fw::TPersistent* ASource) override;
    void DefineProperties(Fw::TFiler& AFiler) override;

private:
    TTavolinInventory* FInventory;
    Fw::TPoint FSizes[3]{};
};

// ---------------------------------------------------------------------------
// Loading

class TTavolinInventoryLoadingCache {
public:
    explicit TTavolinInventoryLoadingCache(TTavolinInventory* AInventory) : Inventory(AInventory) {}
    // The first template / group read so far with that id, or null.
    TTavolinInventoryItemTemplate* FindTemplate(const std::string& AId) const;
    TTavolinInventoryGroup* FindGroup(const std::string& AId) const;
    void AddTemplate(TTavolinInventoryItemTemplate* ATemplate);
    void AddGroup(TTavolinInventoryGroup* AGroup);
    // Links waiting for a template read later in the file, then resolved.
    void Resolve();

    TTavolinInventory* Inventory;
    std::vector<std::pair<Fw::TObject*, std::string>> References;
    std::vector<std::pair<TTavolinInventoryItemTemplate*, std::string>> Upgrade;
    std::vector<std::pair<TTavolinInventoryItemTemplate*, std::string>> Downgrade;

private:
    std::unordered_map<std::string, TTavolinInventoryItemTemplate*> FTemplates;
    std::unordered_map<std::string, TTavolinInventoryGroup*> FGroups;
};

// ---------------------------------------------------------------------------

class TTavolinInventory : public Fw::TComponent {
    FW_CLASS(TTavolinInventory, Fw::TComponent)
public:
    explicit TTavolinInventory(Fw::TComponent* AOwner);
    ~TTavolinInventory() override;
    void BeforeDestruction() override;
    void Loaded() override;

    TTavolinInventoryItemCollection* ItemTemplates() const { return FItemTemplates.get(); }
    void SetItemTemplates(TTavolinInventoryItemCollection* AValue);
    TTavolinInventoryGroupCollection* Groups() const { return FGroups.get(); }
    void SetGroups(TTavolinInventoryGroupCollection* AValue);
    TTavolinInventoryManufacturerCollection* Manufacturers() const { return FManufacturers.get(); }
    void SetManufacturers(TTavolinInventoryManufacturerCollection* AValue);
    TTavolinInventoryCollectablesCollection* CollectedItems() const { return FCollectedItems.get(); }
    void SetCollectedItems(TTavolinInventoryCollectablesCollection* AValue);
    TTavolinInventoryVisualItemCollection* VisualItems() const { return FVisualItems.get(); }
    void SetVisualItems(TTavolinInventoryVisualItemCollection* AValue);
    const std::string& FileName() const { return FFileName; }
    std::int32_t Language() const { return FLanguage; }
    void SetLanguage(std::int32_t AValue) { FLanguage = AValue; }
    Fw::TObjectMonitor& Monitor() const { return FMonitor; }
    // The lifeline of the inventory's monitor: an operation that fires events
    // while it holds the monitor holds the lifeline too, so it leaves the
    // monitor even when a handler frees the inventory.
    const TTavolinInventoryLife& Life() const { return FLife; }

    // --- image lists
    // The list of a level (0..2), rebuilt in place when missing or modified;
    // "invalid level of detail: %d" for another level. A list its user frees
    // is gone for the inventory: the next request makes a new one.
    virtual Fw::TImageList* GetImageList(std::int32_t ALevel);
    Fw::TImageList* ImageListLOD0() { return GetImageList(0); }
    Fw::TImageList* ImageListLOD1() { return GetImageList(1); }
    Fw::TImageList* ImageListLOD2() { return GetImageList(2); }
    void SetImageListsModified();
    void UnsetImageListsModified();
    void SetImageListModified(std::int32_t ALevel);
    void UnsetImageListModified(std::int32_t ALevel);
    bool ImageListModified(std::int32_t ALevel) const;

    // --- editing and lookups
    virtual TTavolinInventory* Clone();
    virtual void Clear();
    virtual std::string GetCurrentLanguageName() const;
    TTavolinInventoryVisualItem* AddVisualItem(std::int32_t AIndex, const std::string& AName,
                                               const std::string& AImage0, const std::string& AImage1,
                                               const std::string& AImage2, const std::string& AModelFile);
    virtual void RemoveVisualItem(const std::string& AName);
    virtual void ClearVisualItems();
    virtual TTavolinInventoryVisualItem* GetVisualItemByName(const std::string& AName) const;
    virtual TTavolinInventoryItemTemplate* AddItemTemplate(const std::string& AId);
    virtual void RemoveItemTemplate(const std::string& AId);
    virtual void RemoveItemTemplate(TTavolinInventoryItemTemplate* ATemplate);
    virtual TTavolinInventoryItemTemplate* FindItemTemplate(const std::string& AId) const;
    virtual std::vector<TTavolinInventoryCollectable*> FindCollectedItems(const std::string& AId) const;
    virtual std::vector<TTavolinInventoryCollectable*> FindCollectedItems(
        const TTavolinInventoryItemTemplate* ATemplate) const;
    virtual TTavolinInventoryCollectable* FindFirstCollectedItem(const std::string& AId) const;
    virtual TTavolinInventoryCollectable* FindFirstCollectedItem(const TTavolinInventoryItemTemplate* ATemplate) const;
    TTavolinInventoryGroup* AddGroup(const std::string& AId);
    TTavolinInventoryGroup* FindGroup(const std::string& AId) const;
    virtual void RemoveGroup(const std::string& AId);
    virtual void RemoveGroup(TTavolinInventoryGroup* AGroup);
    TTavolinInventoryManufacturer* AddManufacturer(const std::string& AId);
    TTavolinInventoryManufacturer* FindManufacturer(const std::string& AId) const;
    virtual void RemoveManufacturer(const std::string& AId);
    virtual void RemoveManufacturer(TTavolinInventoryManufacturer* AManufacturer);

    // --- collecting
    TTavolinInventoryCollectState IsCollectable(const std::string& ATemplateId, std::int32_t ACount) const;
    TTavolinInventoryCollectState IsCollectable(const TTavolinInventoryItemTemplate* ATemplate,
                                                std::int32_t ACount) const;
    virtual TTavolinInventoryCollectable* Collect(const std::string& ATemplateId);
    virtual TTavolinInventoryCollectable* Collect(TTavolinInventoryItemTemplate* ATemplate,
                                                  TTavolinInventoryCollectState& AState);
    // Null and the state None for a count below 1; QuantityExceeded when a
    // pooled quantity cannot hold that many more; null (state Collected)
    // when a handler of its cnAdded freed the new collectable.
    virtual TTavolinInventoryCollectable* Collect(TTavolinInventoryItemTemplate* ATemplate, std::int32_t ACount,
                                                  TTavolinInventoryCollectState& AState);
    virtual void DropCollectedItem(const std::string& AId, bool ADropAll);
    virtual void DropCollectedItem(TTavolinInventoryCollectable* AItem, std::int32_t ACount);
    virtual void DropCollectedItem(TTavolinInventoryItemTemplate* ATemplate, bool ADropAll);

    // --- manufacturing
    virtual TTavolinInventoryManufacturer* GetSuitableManufacturer(
        const std::vector<TTavolinInventoryCollectable*>& AItems) const;
    // A new list the caller owns, or null when no manufacturer fits.
    virtual std::unique_ptr<std::vector<TTavolinInventoryManufacturer*>> GetSuitableManufacturers(
        const std::vector<TTavolinInventoryCollectable*>& AItems) const;
    virtual TTavolinInventoryManufacturingProcess* Manufacture(
        const std::vector<TTavolinInventoryCollectable*>& AItems);
    virtual TTavolinInventoryManufacturingProcess* Manufacture(
        TTavolinInventoryManufacturer* AManufacturer, const std::vector<TTavolinInventoryCollectable*>& AItems);
    virtual TTavolinInventoryManufacturingProcess* Upgrade(TTavolinInventoryCollectable* AItem);
    virtual TTavolinInventoryManufacturingProcess* Downgrade(TTavolinInventoryCollectable* AItem);

    // --- files
    virtual void SaveToFile(const std::string& AFileName);
    virtual void SaveToStream(Fw::TStream* AStream);
    virtual void LoadFromFile(const std::string& AFileName);
    virtual void LoadFromStream(Fw::TStream* AStream);

    // --- form reading: links read by id, resolved once the form is read.
    enum class TLateResolveField : std::uint8_t { Group, UpgradeItem, DowngradeItem, Template };
    void AddToLateResolve(Fw::TClass AClass, const std::string& AId, Fw::TObject* AItem, TLateResolveField AField);
    void LateResolve();
    int LateResolveCount() const { return static_cast<int>(FLateResolve.size()); }

    // Fires OnItemNotify (used by the items and processes of the inventory).
    void DoItemNotify(TTavolinInventoryCollectable* AItem, Fw::TCollectionNotification AAction);
    // Keeps an item taken out of its collection alive until the inventory
    // is destroyed, or until it joins a collection again.
    void KeepDetached(TTavolinInventoryCustomItem* AItem);

    TOnInventoryItemNotify OnItemNotify;
    TOnInventoryAddManufacturing OnAddManufacturing;
    TOnInventoryLoadResource OnLoadResource;

    // A field emptied when the component is freed (an asset's); null: none.
    void SetFreeWatch(TTavolinInventory** AField) { FFreeWatch = AField; }

    static void RegisterClass();

protected:
    virtual TTavolinInventoryManufacturingProcess* StartManufacturing(
        TTavolinInventoryManufacturer* AManufacturer, const std::vector<TTavolinInventoryCollectable*>& AItems);

private:
    friend class TTavolinInventoryCustomItem;
    struct TLateResolve {
        Fw::TClass _Class;
        std::string ID;
        Fw::TObject* Item;
        TLateResolveField Field;
    };
    // What the inventory keeps out of its collections, freed in this order:
    // users before what they use.
    enum TKeptKind { kkManufacturers, kkCollectables, kkTemplates, kkGroups, kkKinds };
    static TKeptKind KeptKind(const TTavolinInventoryCustomItem* AItem);
    void TakeOut(TTavolinInventoryCustomItem* AItem);
    void ForgetDetached(TTavolinInventoryCustomItem* AItem);
    // Frees the kept items of AUpTo and the kinds before it.
    void FreeDetached(TKeptKind AUpTo = kkGroups);
    // Takes out, and so keeps, the templates and groups that kept items
    // still refer to.
    void KeepTemplatesInUse();
    void RebuildImageList(int ALevel);
    TTavolinInventoryManufacturingProcess* Regrade(TTavolinInventoryCollectable* AItem, bool AUpgrade);

    class TImageListWatch;
    const TTavolinInventoryLife FLife = std::make_shared<TTavolinInventoryLifeline>();
    Fw::TObjectMonitor& FMonitor = FLife->Monitor;
    std::unique_ptr<TTavolinInventoryGroupCollection> FGroups;
    std::unique_ptr<TTavolinInventoryItemCollection> FItemTemplates;
    std::unique_ptr<TTavolinInventoryManufacturerCollection> FManufacturers;
    std::unique_ptr<TTavolinInventoryCollectablesCollection> FCollectedItems;
    std::unique_ptr<TTavolinInventoryVisualItemCollection> FVisualItems;
    std::string FFileName;
    std::int32_t FLanguage = 0;
    Fw::TImageList* FImageLists[3] = {nullptr, nullptr, nullptr};
    bool FImageListModified[3] = {false, false, false};
    // Hears of the lists going, whoever frees them (made with the first).
    std::unique_ptr<TImageListWatch> FImageListWatch;
    std::vector<TLateResolve> FLateResolve;
    std::list<TTavolinInventoryCustomItem*> FDetached[kkKinds];
    TTavolinInventory** FFreeWatch = nullptr;
};

namespace UtilsInventory {
void Initialize();
void Finalize();
}  // namespace UtilsInventory

}  // namespace Tavolin

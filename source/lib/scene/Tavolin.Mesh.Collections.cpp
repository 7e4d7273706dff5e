/*
 * Keeps three lists for a mesh, of the material sources and behaviours found in its tree and of
 * the sub-meshes directly below it, and passes material settings to the tree's default sources
 * through replaceable function links. The lists are made on first use; UpdateCollections empties
 * and refills them, leaving out a component that is about to go. The mesh also follows what it
 * lists through TTavolinMeshListed, which nulls the items of a removed component and has the lists
 * rebuilt. Change a list first and call Resync afterwards, since Resync stops following whatever
 * no list names.
 */
#include "lib/scene/Tavolin.Mesh.Collections.h"

#include <algorithm>
#include <atomic>
#include <unordered_set>

#include "framework/core/ClassBuilder.h"
#include "lib/scene/Tavolin.Mesh.h"

namespace Tavolin {

namespace {

// Holds the functions through which this code reaches materials without knowing their classes. A
// link may be null, so each use tests the one it needs and does nothing, or returns an empty
// answer, without it.
TMeshMaterialLinks GLinks;
std::atomic<TMeshRenderPassTest> GRenderPassTest{nullptr};

bool IsDefaultSource(Fw::TMaterialSource* ASource) {
    const TMeshMaterialLinks& links = MeshMaterialLinks();
    return ASource != nullptr && links.IsDefaultSource != nullptr && links.IsDefaultSource(ASource);
}

// With no test installed no component counts as a render pass, and the environment mapping calls
// that ask for one then do nothing.
bool IsRenderPass(Fw::TComponent* AComponent) {
    TMeshRenderPassTest test = MeshRenderPassTest();
    return AComponent != nullptr && test != nullptr && test(AComponent);
}

// Every mesh of the tree whose material source is a default source, the
// mesh itself first.
template <typename F>
void ForEachDefaultSource(TTavolinMesh* AMesh, F&& AAction) {
    // Sources are not compared with those met before: one shared by three meshes is passed to the
    // action three times, so the action has to bear being repeated.
    if (IsDefaultSource(AMesh->MaterialSource())) AAction(AMesh->MaterialSource());
    for (TTavolinMesh* sub : AMesh->Meshes()) ForEachDefaultSource(sub, AAction);
}

// What a collection lists, to tell in constant time whether a component is
// listed already while the collection is filled from a tree of many meshes.
using TListed = std::unordered_set<const void*>;

// AGet picks the component out of an item, which lets one function serve all three collections. An
// item that was nulled adds a null entry, which does no harm as the callers never look up null.
template <typename TCollection, typename TGet>
TListed ListedOf(const TCollection& ACollection, TGet AGet) {
    TListed listed;
    listed.reserve(static_cast<std::size_t>(ACollection.Count()));
    for (int i = 0; i < ACollection.Count(); ++i) listed.insert(AGet(ACollection.Items(i)));
    return listed;
}

// The mesh that owns a collection hears when a listed component goes.
void FollowListed(Fw::TComponent* AListed, Fw::TPersistent* ACollectionOwner) {
    // A collection whose owner is not a mesh is still filled, but nothing follows its components.
    if (auto* owner = dynamic_cast<TTavolinMesh*>(ACollectionOwner)) owner->FollowListed(AListed);
}

void UpdateMaterials(TTavolinMeshMaterialCollection* ACollection, TTavolinMesh* AMesh, Fw::TComponent* AExcluded,
                     TListed& AListed) {
    Fw::TMaterialSource* source = AMesh->MaterialSource();
    // The insert stands last on purpose: it both tests and marks the source, so one that is
    // excluded or being destroyed is never marked as listed.
    if (source != nullptr && source != AExcluded && !source->IsDestroying() && AListed.insert(source).second) {
        ACollection->AddItem<TTavolinMeshMaterialCollectionItem>()->SetMaterial(source);
        FollowListed(source, ACollection->GetOwner());
    }
    // An excluded sub-mesh is skipped with its whole branch, so a source used only below it is not
    // listed either.
    for (TTavolinMesh* sub : AMesh->Meshes())
        if (sub != AExcluded) UpdateMaterials(ACollection, sub, AExcluded, AListed);
}

}  // namespace

// Returns the links that were in force, so that a caller can put them back later.
TMeshMaterialLinks SetMeshMaterialLinks(const TMeshMaterialLinks& ALinks) {
    TMeshMaterialLinks previous = GLinks;
    GLinks = ALinks;
    return previous;
}

const TMeshMaterialLinks& MeshMaterialLinks() { return GLinks; }

// The exchange sets the new test and fetches the old one in a single atomic step.
TMeshRenderPassTest SetMeshRenderPassTest(TMeshRenderPassTest ATest) { return GRenderPassTest.exchange(ATest); }
TMeshRenderPassTest MeshRenderPassTest() { return GRenderPassTest.load(); }

// ---------------------------------------------------------------------------
// TTavolinReadOnlyCollection

void TTavolinReadOnlyCollection::BeginUpdate() {
    // A counter rather than a flag, because updates can nest: after two begins and one end the
    // list still counts as being updated.
    ++FUpdating;
    Fw::TOwnedCollection::BeginUpdate();
}

void TTavolinReadOnlyCollection::EndUpdate() {
    // The guard keeps an end without a begin from taking the counter below zero, which would upset
    // the next pair. The base class is told in either case.
    if (FUpdating > 0) --FUpdating;
    Fw::TOwnedCollection::EndUpdate();
}

// ---------------------------------------------------------------------------
// Materials

std::string TTavolinMeshMaterialCollectionItem::GetDisplayName() const {
    return FMaterial != nullptr ? FMaterial->Name() : std::string();
}

// Copies the reference, not the material. The mesh that owns this item's collection has to follow
// the material as well, or the item would keep its pointer after the material is gone. Sources of
// another class go to the base class.
void TTavolinMeshMaterialCollectionItem::Assign(Fw::TPersistent* ASource) {
    if (auto* item = dynamic_cast<TTavolinMeshMaterialCollectionItem*>(ASource)) {
        FMaterial = item->FMaterial;
        if (auto* mesh = dynamic_cast<TTavolinMesh*>(Collection() != nullptr ? Collection()->GetOwner() : nullptr))
            mesh->FollowListed(FMaterial);
        return;
    }
    Fw::TCollectionItem::Assign(ASource);
}

void TTavolinMeshMaterialCollectionItem::RegisterClass() {
    using T = TTavolinMeshMaterialCollectionItem;
    Fw::TClassBuilder<T>("Tavolin.Mesh")
        .Property("DisplayName", &T::GetDisplayName, &T::SetDisplayName)
        .Property("Material", &T::Material);
}

TTavolinMeshMaterialCollection::TTavolinMeshMaterialCollection(Fw::TPersistent* AOwner)
    : TTavolinReadOnlyCollection(AOwner, TTavolinMeshMaterialCollectionItem::ClassInfo()) {}

void TTavolinMeshMaterialCollection::Update(TTavolinMeshMaterialCollection* ACollection, TTavolinMesh* AMesh,
                                            Fw::TComponent* AExcluded) {
    if (ACollection == nullptr || AMesh == nullptr) return;
    // Starting from what the collection holds already makes this an addition without duplicates; a
    // caller that wants a fresh list clears it first, as UpdateCollections does.
    TListed listed = ListedOf(*ACollection, [](auto* AItem) -> const void* { return AItem->Material(); });
    UpdateMaterials(ACollection, AMesh, AExcluded, listed);
}

// Asking for null gives true when some item has been nulled by Notification; the same goes for
// MeshExists and BehaviourExists.
bool TTavolinMeshMaterialCollection::MaterialExists(const Fw::TMaterialSource* AMaterial) const {
    for (int i = 0; i < Count(); ++i)
        if (Items(i)->Material() == AMaterial) return true;
    return false;
}

void TTavolinMeshMaterialCollection::Notification(Fw::TComponent* AComponent, Fw::TOperation AOperation) {
    if (AOperation != Fw::TOperation::opRemove) return;
    // The item stays in place with a null material, so the count and the indexes do not shift
    // during the loop.
    for (int i = 0; i < Count(); ++i)
        if (Items(i)->Material() == AComponent) Items(i)->SetMaterial(nullptr);
}

void TTavolinMeshMaterialCollection::RegisterClass() { Fw::TClassBuilder<TTavolinMeshMaterialCollection>("Tavolin.Mesh"); }

// ---------------------------------------------------------------------------
// Sub-meshes

std::string TTavolinMeshCollectionItem::GetDisplayName() const {
    if (FMesh == nullptr) return {};
    // Falls back to the qualified name, so that a mesh without a name can still be told apart in
    // the list.
    return FMesh->Name().empty() ? FMesh->QualifiedName() : FMesh->Name();
}

void TTavolinMeshCollectionItem::Assign(Fw::TPersistent* ASource) {
    if (auto* item = dynamic_cast<TTavolinMeshCollectionItem*>(ASource)) {
        FMesh = item->FMesh;
        if (auto* mesh = dynamic_cast<TTavolinMesh*>(Collection() != nullptr ? Collection()->GetOwner() : nullptr))
            mesh->FollowListed(FMesh);
        return;
    }
    Fw::TCollectionItem::Assign(ASource);
}

void TTavolinMeshCollectionItem::RegisterClass() {
    using T = TTavolinMeshCollectionItem;
    Fw::TClassBuilder<T>("Tavolin.Mesh")
        .Property("DisplayName", &T::GetDisplayName, &T::SetDisplayName)
        .Property("Mesh", &T::Mesh);
}

TTavolinMeshCollection::TTavolinMeshCollection(Fw::TPersistent* AOwner)
    : TTavolinReadOnlyCollection(AOwner, TTavolinMeshCollectionItem::ClassInfo()) {}

void TTavolinMeshCollection::Update(TTavolinMeshCollection* ACollection, TTavolinMesh* AMesh,
                                    Fw::TComponent* AExcluded) {
    if (ACollection == nullptr || AMesh == nullptr) return;
    TListed listed = ListedOf(*ACollection, [](auto* AItem) -> const void* { return AItem->Mesh(); });
    // Only the direct sub-meshes are listed; materials and behaviours, in contrast, are gathered
    // from the whole tree.
    for (TTavolinMesh* sub : AMesh->Meshes()) {
        if (sub == AExcluded || sub->IsDestroying() || !listed.insert(sub).second) continue;
        ACollection->AddItem<TTavolinMeshCollectionItem>()->SetMesh(sub);
        AMesh->FollowListed(sub);
    }
}

bool TTavolinMeshCollection::MeshExists(const TTavolinMesh* AMesh) const {
    for (int i = 0; i < Count(); ++i)
        if (Items(i)->Mesh() == AMesh) return true;
    return false;
}

void TTavolinMeshCollection::Notification(Fw::TComponent* AComponent, Fw::TOperation AOperation) {
    if (AOperation != Fw::TOperation::opRemove) return;
    for (int i = 0; i < Count(); ++i)
        if (Items(i)->Mesh() == AComponent) Items(i)->SetMesh(nullptr);
}

void TTavolinMeshCollection::RegisterClass() { Fw::TClassBuilder<TTavolinMeshCollection>("Tavolin.Mesh"); }

// ---------------------------------------------------------------------------
// Behaviours

std::string TTavolinMeshBehaviourCollectionItem::GetDisplayName() const {
    if (FBehaviour == nullptr) return {};
    if (!FBehaviour->Name().empty()) return FBehaviour->Name();
    const TMeshMaterialLinks& links = MeshMaterialLinks();
    // A behaviour without a name is shown by the ID the link gives, or by an empty text when there
    // is no link.
    return links.BehaviourID != nullptr ? links.BehaviourID(FBehaviour) : std::string();
}

TTavolinMesh* TTavolinMeshBehaviourCollectionItem::OwnerMesh() const {
    return Collection() != nullptr ? dynamic_cast<TTavolinMesh*>(Collection()->GetOwner()) : nullptr;
}

// Swaps the behaviour on the mesh's default sources: the old one is detached, the new one stored
// and followed, and then attached. Null just detaches, and setting the same behaviour again
// detaches and reattaches it. Without an owning mesh only the field changes.
void TTavolinMeshBehaviourCollectionItem::SetBehaviour(Fw::TComponent* AValue) {
    TTavolinMesh* mesh = OwnerMesh();
    if (mesh != nullptr && FBehaviour != nullptr) mesh->DetachMaterialBehaviour(FBehaviour);
    FBehaviour = AValue;
    if (mesh != nullptr) {
        mesh->FollowListed(AValue);
        // Has to come after FBehaviour is changed, since Resync reads the items: it then finds the
        // new behaviour listed, and lets go of the old one unless another item names it.
        mesh->ListsChanged();
    }
    if (mesh != nullptr && AValue != nullptr) mesh->AttachMaterialBehaviour(AValue);
}

void TTavolinMeshBehaviourCollectionItem::Assign(Fw::TPersistent* ASource) {
    if (auto* item = dynamic_cast<TTavolinMeshBehaviourCollectionItem*>(ASource)) {
        // Written straight to the field: going through SetBehaviour would detach and attach on the
        // materials, while a copied item only repeats what is listed.
        FBehaviour = item->FBehaviour;
        if (TTavolinMesh* mesh = OwnerMesh()) mesh->FollowListed(FBehaviour);
        return;
    }
    Fw::TCollectionItem::Assign(ASource);
}

void TTavolinMeshBehaviourCollectionItem::RegisterClass() {
    using T = TTavolinMeshBehaviourCollectionItem;
    Fw::TClassBuilder<T>("Tavolin.Mesh")
        .Property("DisplayName", &T::GetDisplayName, &T::SetDisplayName)
        .Property("Behaviour", &T::Behaviour, &T::SetBehaviour);
}

TTavolinMeshBehaviourCollection::TTavolinMeshBehaviourCollection(Fw::TPersistent* AOwner)
    : TTavolinReadOnlyCollection(AOwner, TTavolinMeshBehaviourCollectionItem::ClassInfo()) {}

void TTavolinMeshBehaviourCollection::Update(TTavolinMeshBehaviourCollection* ACollection, TTavolinMesh* AMesh,
                                             Fw::TComponent* AExcluded) {
    if (ACollection == nullptr || AMesh == nullptr) return;
    TListed listed = ListedOf(*ACollection, [](auto* AItem) -> const void* { return AItem->Behaviour(); });
    // The sources met already: a source shared by many meshes lists its
    // behaviours once.
    TListed sources;
    UpdateBehaviours(ACollection, AMesh, AExcluded, listed, sources);
}

// Walks the tree with two sets: ASources keeps a source from being asked twice, and AListed keeps
// a behaviour that hangs on several sources from being listed twice. With two meshes sharing a
// source that has three behaviours, the link is asked once and three items are added.
void TTavolinMeshBehaviourCollection::UpdateBehaviours(TTavolinMeshBehaviourCollection* ACollection,
                                                       TTavolinMesh* AMesh, Fw::TComponent* AExcluded,
                                                       std::unordered_set<const void*>& AListed,
                                                       std::unordered_set<const void*>& ASources) {
    Fw::TMaterialSource* source = AMesh->MaterialSource();
    const TMeshMaterialLinks& links = MeshMaterialLinks();
    // The source is marked before it is known to be a default one, so other sources are also
    // looked at just once.
    if (source != nullptr && source != AExcluded && !source->IsDestroying() && ASources.insert(source).second &&
        IsDefaultSource(source) && links.Behaviours != nullptr) {
        for (Fw::TComponent* behaviour : links.Behaviours(source)) {
            if (behaviour == nullptr || behaviour == AExcluded || behaviour->IsDestroying() ||
                !AListed.insert(behaviour).second)
                continue;
            // Listed as it is: the attach hooks are for a behaviour a user sets.
            ACollection->AddItem<TTavolinMeshBehaviourCollectionItem>()->FBehaviour = behaviour;
            FollowListed(behaviour, ACollection->GetOwner());
        }
    }
    // Runs whatever became of this mesh's own source: a mesh without one can still have sub-meshes
    // with behaviours.
    for (TTavolinMesh* sub : AMesh->Meshes())
        if (sub != AExcluded) UpdateBehaviours(ACollection, sub, AExcluded, AListed, ASources);
}

bool TTavolinMeshBehaviourCollection::BehaviourExists(const Fw::TComponent* ABehaviour) const {
    for (int i = 0; i < Count(); ++i)
        if (Items(i)->Behaviour() == ABehaviour) return true;
    return false;
}

void TTavolinMeshBehaviourCollection::Notification(Fw::TComponent* AComponent, Fw::TOperation AOperation) {
    if (AOperation != Fw::TOperation::opRemove) return;
    // Uses the field, not SetBehaviour, which would call the detach link with a component that is
    // being removed and resync in the middle of the loop.
    for (int i = 0; i < Count(); ++i)
        if (Items(i)->Behaviour() == AComponent) Items(i)->FBehaviour = nullptr;
}

void TTavolinMeshBehaviourCollection::RegisterClass() {
    Fw::TClassBuilder<TTavolinMeshBehaviourCollection>("Tavolin.Mesh");
}

// ---------------------------------------------------------------------------
// What the lists name

TTavolinMeshListed::TTavolinMeshListed(TTavolinMesh* AMesh) : Fw::TComponentRefBase(AMesh) {
    // The function static makes the registration run once, when the first object is built; the
    // comma expression only turns the call into a value to store.
    static const bool registered =
        (Register(TTavolinMesh::ClassInfo(), "Listed", Fw::TComponent::ClassInfo(), true), true);
    (void)registered;
}

TTavolinMeshListed::~TTavolinMeshListed() = default;

// The cast holds because the constructor accepts nothing but a mesh as the holder.
TTavolinMesh* TTavolinMeshListed::Mesh() const { return static_cast<TTavolinMesh*>(Holder()); }

// The widest class is needed, as material sources, meshes and behaviours are all followed here.
Fw::TClass TTavolinMeshListed::Accepts() const { return Fw::TComponent::ClassInfo(); }

// The set has two forms: while FMore is null the entries are the first FCount slots of FInPlace,
// and once FMore exists it alone holds them. Each method has to test FMore first.
bool TTavolinMeshListed::TSet::Contains(const Fw::TComponent* AComponent) const {
    if (FMore != nullptr) return FMore->count(AComponent) != 0;
    for (std::size_t i = 0; i < FCount; ++i)
        if (FInPlace[i] == AComponent) return true;
    return false;
}

bool TTavolinMeshListed::TSet::Insert(const Fw::TComponent* AComponent) {
    if (FMore != nullptr) return FMore->insert(AComponent).second;
    if (Contains(AComponent)) return false;
    if (FCount < InPlace) {
        FInPlace[FCount++] = AComponent;
        return true;
    }
    // The array is full and the component is new, so all entries move to a hash set. FCount drops
    // to 0 so that nothing is counted in both places; erasing entries later does not bring the
    // array form back.
    FMore = std::make_unique<std::unordered_set<const Fw::TComponent*>>(FInPlace, FInPlace + FCount);
    FCount = 0;
    FMore->insert(AComponent);
    return true;
}

void TTavolinMeshListed::TSet::Erase(const Fw::TComponent* AComponent) {
    if (FMore != nullptr) {
        FMore->erase(AComponent);
        return;
    }
    for (std::size_t i = 0; i < FCount; ++i)
        if (FInPlace[i] == AComponent) {
            // The last entry fills the gap, so the order is not kept: erasing a from a, b, c
            // leaves c, b and clears the third slot. When the last entry itself goes, it is copied
            // onto itself and then cleared.
            FInPlace[i] = FInPlace[--FCount];
            FInPlace[FCount] = nullptr;
            return;
        }
}

void TTavolinMeshListed::TSet::Swap(TSet& AOther) noexcept {
    std::swap(FInPlace, AOther.FInPlace);
    std::swap(FCount, AOther.FCount);
    std::swap(FMore, AOther.FMore);
}

// The quick test for an empty set comes before the search, which spares meshes that follow
// nothing.
bool TTavolinMeshListed::Refers(const Fw::TComponent* AComponent) const {
    return AComponent != nullptr && !FListed.Empty() && FListed.Contains(AComponent);
}

void TTavolinMeshListed::Targets(std::vector<Fw::TComponent*>& ATargets) const {
    // The set stores const pointers only for lookup; Follow took them as non-const, so casting the
    // const away is valid.
    FListed.ForEach([&](const Fw::TComponent* c) { ATargets.push_back(const_cast<Fw::TComponent*>(c)); });
}

void TTavolinMeshListed::Follow(Fw::TComponent* AComponent) {
    // The insert is also the test for a component followed already, so a component named by
    // several lists is linked at most once. The mesh never follows itself.
    if (AComponent == nullptr || AComponent == Holder() || !FListed.Insert(AComponent)) return;
    // A sub-mesh the mesh owns is followed through the ownership (the mesh
    // hears when it goes, unless the mesh itself is going): a link would
    // make every sub-mesh of a tree being freed a notice to all the
    // components of its owner, the square of the meshes.
    if (AComponent->Owner() != Holder()) Link(AComponent);
}

// Reads the list fields directly, because Materials() and its like would create a missing list
// just to search it.
bool TTavolinMeshListed::Lists(const Fw::TComponent* AComponent) const {
    TTavolinMesh* mesh = Mesh();
    if (mesh->FMaterials != nullptr)
        for (int i = 0; i < mesh->FMaterials->Count(); ++i)
            if (mesh->FMaterials->Items(i)->Material() == AComponent) return true;
    if (mesh->FBehaviours != nullptr)
        for (int i = 0; i < mesh->FBehaviours->Count(); ++i)
            if (mesh->FBehaviours->Items(i)->Behaviour() == AComponent) return true;
    if (mesh->FMeshCollection != nullptr)
        for (int i = 0; i < mesh->FMeshCollection->Count(); ++i)
            if (mesh->FMeshCollection->Items(i)->Mesh() == AComponent) return true;
    return false;
}

// Stops following each component that no list names any more. A component that moved from one item
// to another keeps its link, as only the final state of the lists counts.
void TTavolinMeshListed::Resync() {
    if (FListed.Empty()) return;
    // The components to drop are collected first, because erasing them inside ForEach would change
    // the set while it is being walked.
    std::vector<Fw::TComponent*> gone;
    // A few followed: each looked for in the lists; more: the lists hashed
    // once.
    if (FListed.Size() <= 2) {
        FListed.ForEach([&](const Fw::TComponent* c) {
            if (!Lists(c)) gone.push_back(const_cast<Fw::TComponent*>(c));
        });
    } else {
        TTavolinMesh* mesh = Mesh();
        // May take in a null from a nulled item; that is harmless, as Follow never stores null.
        std::unordered_set<const Fw::TComponent*> now;
        if (mesh->FMaterials != nullptr)
            for (int i = 0; i < mesh->FMaterials->Count(); ++i) now.insert(mesh->FMaterials->Items(i)->Material());
        if (mesh->FBehaviours != nullptr)
            for (int i = 0; i < mesh->FBehaviours->Count(); ++i) now.insert(mesh->FBehaviours->Items(i)->Behaviour());
        if (mesh->FMeshCollection != nullptr)
            for (int i = 0; i < mesh->FMeshCollection->Count(); ++i) now.insert(mesh->FMeshCollection->Items(i)->Mesh());
        FListed.ForEach([&](const Fw::TComponent* c) {
            if (now.count(c) == 0) gone.push_back(const_cast<Fw::TComponent*>(c));
        });
    }
    for (Fw::TComponent* c : gone) {
        // Erased before LetGo, so that Refers already answers false for the component during that
        // call.
        FListed.Erase(c);
        LetGo(c);
    }
}

void TTavolinMeshListed::LetGoOfAll() {
    TSet listed;
    // Swapping the set out first leaves FListed empty while the links are released one by one, so
    // the walk runs over a local set that nothing else can change.
    listed.Swap(FListed);
    listed.ForEach([this](const Fw::TComponent* c) { LetGo(const_cast<Fw::TComponent*>(c)); });
}

// Appends a component to the list that fits its class: a material source, then a mesh, and
// anything else counts as a behaviour. It does not look for an item that names the component
// already; null gives false and adds nothing.
bool TTavolinMeshListed::Put(Fw::TComponent* AComponent) {
    if (AComponent == nullptr) return false;
    TTavolinMesh* mesh = Mesh();
    if (auto* source = dynamic_cast<Fw::TMaterialSource*>(AComponent)) {
        mesh->Materials()->AddItem<TTavolinMeshMaterialCollectionItem>()->SetMaterial(source);
    } else if (auto* sub = dynamic_cast<TTavolinMesh*>(AComponent)) {
        mesh->MeshCollection()->AddItem<TTavolinMeshCollectionItem>()->SetMesh(sub);
    } else {
        // The field is set directly, so putting a behaviour in the list does not attach it to any
        // material.
        mesh->Behaviours()->AddItem<TTavolinMeshBehaviourCollectionItem>()->FBehaviour = AComponent;
    }
    Follow(AComponent);
    return true;
}

void TTavolinMeshListed::Take(const Fw::TComponent* AComponent) {
    TTavolinMesh* mesh = Mesh();
    const auto takeFrom = [AComponent](Fw::TCollection* AList, auto AGet) {
        if (AList == nullptr) return false;
        for (int i = 0; i < AList->Count(); ++i)
            if (AGet(AList->Items(i)) == AComponent) {
                AList->Delete(i);
                return true;
            }
        return false;
    };
    // The searches are chained, so the first list that names the component loses one item and the
    // others are not touched. The casts rely on each collection holding its own item class.
    if (!takeFrom(mesh->FMaterials, [](Fw::TCollectionItem* AItem) -> const Fw::TComponent* {
            return static_cast<TTavolinMeshMaterialCollectionItem*>(AItem)->Material();
        }) &&
        !takeFrom(mesh->FMeshCollection, [](Fw::TCollectionItem* AItem) -> const Fw::TComponent* {
            return static_cast<TTavolinMeshCollectionItem*>(AItem)->Mesh();
        }))
        takeFrom(mesh->FBehaviours, [](Fw::TCollectionItem* AItem) -> const Fw::TComponent* {
            return static_cast<TTavolinMeshBehaviourCollectionItem*>(AItem)->Behaviour();
        });
    // The component is let go only if no other item names it, which is why the lists are checked
    // again instead of erasing it outright.
    Resync();
}

bool TTavolinMeshListed::Drop(const Fw::TComponent* AComponent) {
    if (!Refers(AComponent)) return false;
    // Leaves the set before the items are nulled, so a second call for the same component returns
    // false at once.
    FListed.Erase(AComponent);
    // The items read null until the lists are rebuilt.
    TTavolinMesh* mesh = Mesh();
    if (mesh->FMaterials != nullptr) mesh->FMaterials->Notification(const_cast<Fw::TComponent*>(AComponent), Fw::TOperation::opRemove);
    if (mesh->FBehaviours != nullptr) mesh->FBehaviours->Notification(const_cast<Fw::TComponent*>(AComponent), Fw::TOperation::opRemove);
    if (mesh->FMeshCollection != nullptr)
        mesh->FMeshCollection->Notification(const_cast<Fw::TComponent*>(AComponent), Fw::TOperation::opRemove);
    return true;
}

// Rebuilds the lists with the component left out, which also clears away the null items that Drop
// leaves behind.
void TTavolinMeshListed::Went(Fw::TComponent* AComponent) { Mesh()->UpdateCollections(AComponent); }

// ---------------------------------------------------------------------------
// The mesh's side

void TTavolinMesh::FollowListed(Fw::TComponent* AComponent) { FListed.Follow(AComponent); }

void TTavolinMesh::ListsChanged() { FListed.Resync(); }

void TTavolinMesh::LetGoOfLists() {
    // The lists go first, so no item still names a component at the time the mesh stops following
    // it.
    DeleteLists();
    FListed.LetGoOfAll();
}

void TTavolinMesh::DeleteLists() {
    delete FMaterials;
    FMaterials = nullptr;
    delete FBehaviours;
    FBehaviours = nullptr;
    delete FMeshCollection;
    FMeshCollection = nullptr;
}

void TTavolinMesh::BeforeDestruction() {
    // Done ahead of the base class's part, and only if destruction has not started yet, so the
    // lists are given up once.
    if (!DestructionStarted()) LetGoOfLists();
    TTavolinTransform::BeforeDestruction();
}

TTavolinMeshMaterialCollection* TTavolinMesh::Materials() {
    // Made on first use and owned by the mesh, which deletes it in DeleteLists. A call after that
    // would make a new one, so code that only looks at the lists reads the fields instead.
    if (FMaterials == nullptr) FMaterials = new TTavolinMeshMaterialCollection(this);
    return FMaterials;
}

TTavolinMeshBehaviourCollection* TTavolinMesh::Behaviours() {
    if (FBehaviours == nullptr) FBehaviours = new TTavolinMeshBehaviourCollection(this);
    return FBehaviours;
}

TTavolinMeshCollection* TTavolinMesh::MeshCollection() {
    if (FMeshCollection == nullptr) FMeshCollection = new TTavolinMeshCollection(this);
    return FMeshCollection;
}

// Rebuilds the three lists from the tree, leaving out AExcluded. A list that is being updated is
// skipped, so a call that comes back in while a list is being filled does not clear it halfway.
// The catch blocks end the update before passing an exception on, or the list would count as
// updating for good and never be rebuilt.
void TTavolinMesh::UpdateCollections(Fw::TComponent* AExcluded) {
    if (IsDestroying()) return;
    TTavolinMeshMaterialCollection* materials = Materials();
    if (!materials->Updating()) {
        materials->Clear();
        materials->BeginUpdate();
        try {
            TTavolinMeshMaterialCollection::Update(materials, this, AExcluded);
        } catch (...) {
            materials->EndUpdate();
            throw;
        }
        materials->EndUpdate();
    }
    TTavolinMeshBehaviourCollection* behaviours = Behaviours();
    if (!behaviours->Updating()) {
        behaviours->Clear();
        behaviours->BeginUpdate();
        try {
            TTavolinMeshBehaviourCollection::Update(behaviours, this, AExcluded);
        } catch (...) {
            behaviours->EndUpdate();
            throw;
        }
        behaviours->EndUpdate();
    }
    TTavolinMeshCollection* meshes = MeshCollection();
    if (!meshes->Updating()) {
        meshes->Clear();
        meshes->BeginUpdate();
        try {
            TTavolinMeshCollection::Update(meshes, this, AExcluded);
        } catch (...) {
            meshes->EndUpdate();
            FListed.Resync();
            throw;
        }
        meshes->EndUpdate();
    }
    // Waits until all lists are filled: after the first one alone, a component named only by a
    // later list would be let go although it is still wanted.
    FListed.Resync();
}

void TTavolinMesh::SetEnvironmentMapping(Fw::TComponent* ARenderPass, float AReflections, float ARefractions) {
    if (!IsRenderPass(ARenderPass)) return;
    const TMeshMaterialLinks& links = MeshMaterialLinks();
    if (links.SetEnvironment == nullptr) return;
    ForEachDefaultSource(this, [&](Fw::TMaterialSource* ASource) {
        links.SetEnvironment(ASource, ARenderPass, true, AReflections, ARefractions);
    });
}

void TTavolinMesh::UnsetEnvironmentMapping(Fw::TComponent* ARenderPass) {
    if (!IsRenderPass(ARenderPass)) return;
    const TMeshMaterialLinks& links = MeshMaterialLinks();
    if (links.SetEnvironment == nullptr || links.EnvironmentPass == nullptr) return;
    ForEachDefaultSource(this, [&](Fw::TMaterialSource* ASource) {
        // Sources that use another pass keep it, so taking away one pass does not disturb the
        // mappings of the others.
        if (links.EnvironmentPass(ASource) == ARenderPass) links.SetEnvironment(ASource, nullptr, false, 0.0f, 0.0f);
    });
}

// Clears the mapping of every default source in the tree, whichever pass it uses, and so needs
// neither a pass nor the EnvironmentPass link.
void TTavolinMesh::UnsetAllEnvironmentMappings() {
    const TMeshMaterialLinks& links = MeshMaterialLinks();
    if (links.SetEnvironment == nullptr) return;
    ForEachDefaultSource(this,
                         [&](Fw::TMaterialSource* ASource) { links.SetEnvironment(ASource, nullptr, false, 0.0f, 0.0f); });
}

void TTavolinMesh::SetPBRProperties(float AReflections, float ARefractions, float AAOBias, float ARoughness,
                                    float AMetalness) {
    const TMeshMaterialLinks& links = MeshMaterialLinks();
    if (links.SetPBRProperties == nullptr) return;
    ForEachDefaultSource(this, [&](Fw::TMaterialSource* ASource) {
        links.SetPBRProperties(ASource, AReflections, ARefractions, AAOBias, ARoughness, AMetalness);
    });
}

// Reaches the default sources present at the time of the call; a source given to a mesh later does
// not get the behaviour from here.
void TTavolinMesh::AttachMaterialBehaviour(Fw::TComponent* ABehaviour) {
    const TMeshMaterialLinks& links = MeshMaterialLinks();
    if (links.AttachBehaviour == nullptr) return;
    ForEachDefaultSource(this, [&](Fw::TMaterialSource* ASource) { links.AttachBehaviour(ASource, ABehaviour); });
}

void TTavolinMesh::DetachMaterialBehaviour(Fw::TComponent* ABehaviour) {
    const TMeshMaterialLinks& links = MeshMaterialLinks();
    if (links.DetachBehaviour == nullptr) return;
    ForEachDefaultSource(this, [&](Fw::TMaterialSource* ASource) { links.DetachBehaviour(ASource, ABehaviour); });
}

bool TTavolinMesh::MaterialBehaviourAttached(Fw::TComponent* ABehaviour) {
    const TMeshMaterialLinks& links = MeshMaterialLinks();
    if (links.BehaviourAttached == nullptr) return false;
    if (IsDefaultSource(MaterialSource()) && links.BehaviourAttached(MaterialSource(), ABehaviour)) return true;
    return std::any_of(Meshes().begin(), Meshes().end(),
                       [&](TTavolinMesh* AMesh) { return AMesh->MaterialBehaviourAttached(ABehaviour); });
}

namespace MeshCollections {

// Each item class is registered before the collection that holds it, and UnregisterClasses goes
// through the same classes in exact reverse; keep the two in step when adding a list.
void RegisterClasses() {
    TTavolinMeshMaterialCollectionItem::RegisterClass();
    TTavolinMeshMaterialCollection::RegisterClass();
    TTavolinMeshCollectionItem::RegisterClass();
    TTavolinMeshCollection::RegisterClass();
    TTavolinMeshBehaviourCollectionItem::RegisterClass();
    TTavolinMeshBehaviourCollection::RegisterClass();
}

void UnregisterClasses() {
    Fw::UnregisterClass(TTavolinMeshBehaviourCollection::ClassInfo());
    Fw::UnregisterClass(TTavolinMeshBehaviourCollectionItem::ClassInfo());
    Fw::UnregisterClass(TTavolinMeshCollection::ClassInfo());
    Fw::UnregisterClass(TTavolinMeshCollectionItem::ClassInfo());
    Fw::UnregisterClass(TTavolinMeshMaterialCollection::ClassInfo());
    Fw::UnregisterClass(TTavolinMeshMaterialCollectionItem::ClassInfo());
}

}  // namespace MeshCollections

}  // namespace Tavolin

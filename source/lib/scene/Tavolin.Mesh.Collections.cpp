#include "lib/scene/Tavolin.Mesh.Collections.h"

#include <algorithm>
#include <atomic>
#include <unordered_set>

#include "framework/core/ClassBuilder.h"
#include "lib/scene/Tavolin.Mesh.h"

namespace Tavolin {

namespace {

TMeshMaterialLinks GLinks;
std::atomic<TMeshRenderPassTest> GRenderPassTest{nullptr};

bool IsDefaultSource(Fw::TMaterialSource* ASource) {
    const TMeshMaterialLinks& links = MeshMaterialLinks();
    return ASource != nullptr && links.IsDefaultSource != nullptr && links.IsDefaultSource(ASource);
}

bool IsRenderPass(Fw::TComponent* AComponent) {
    TMeshRenderPassTest test = MeshRenderPassTest();
    return AComponent != nullptr && test != nullptr && test(AComponent);
}

// Every mesh of the tree whose material source is a default source, the
// mesh itself first.
template <typename F>
void ForEachDefaultSource(TTavolinMesh* AMesh, F&& AAction) {
    if (IsDefaultSource(AMesh->MaterialSource())) AAction(AMesh->MaterialSource());
    for (TTavolinMesh* sub : AMesh->Meshes()) ForEachDefaultSource(sub, AAction);
}

// What a collection lists, to tell in constant time whether a component is
// listed already while the collection is filled from a tree of many meshes.
using TListed = std::unordered_set<const void*>;

template <typename TCollection, typename TGet>
TListed ListedOf(const TCollection& ACollection, TGet AGet) {
    TListed listed;
    listed.reserve(static_cast<std::size_t>(ACollection.Count()));
    for (int i = 0; i < ACollection.Count(); ++i) listed.insert(AGet(ACollection.Items(i)));
    return listed;
}

// The mesh that owns a collection hears when a listed component goes.
void FollowListed(Fw::TComponent* AListed, Fw::TPersistent* ACollectionOwner) {
    if (auto* owner = dynamic_cast<TTavolinMesh*>(ACollectionOwner)) owner->FollowListed(AListed);
}

void UpdateMaterials(TTavolinMeshMaterialCollection* ACollection, TTavolinMesh* AMesh, Fw::TComponent* AExcluded,
                     TListed& AListed) {
    Fw::TMaterialSource* source = AMesh->MaterialSource();
    if (source != nullptr && source != AExcluded && !source->IsDestroying() && AListed.insert(source).second) {
        ACollection->AddItem<TTavolinMeshMaterialCollectionItem>()->SetMaterial(source);
        FollowListed(source, ACollection->GetOwner());
    }
    for (TTavolinMesh* sub : AMesh->Meshes())
        if (sub != AExcluded) UpdateMaterials(ACollection, sub, AExcluded, AListed);
}

}  // namespace

TMeshMaterialLinks SetMeshMaterialLinks(const TMeshMaterialLinks& ALinks) {
    TMeshMaterialLinks previous = GLinks;
    GLinks = ALinks;
    return previous;
}

const TMeshMaterialLinks& MeshMaterialLinks() { return GLinks; }

TMeshRenderPassTest SetMeshRenderPassTest(TMeshRenderPassTest ATest) { return GRenderPassTest.exchange(ATest); }
TMeshRenderPassTest MeshRenderPassTest() { return GRenderPassTest.load(); }

// ---------------------------------------------------------------------------
// TTavolinReadOnlyCollection

void TTavolinReadOnlyCollection::BeginUpdate() {
    ++FUpdating;
    Fw::TOwnedCollection::BeginUpdate();
}

void TTavolinReadOnlyCollection::EndUpdate() {
    if (FUpdating > 0) --FUpdating;
    Fw::TOwnedCollection::EndUpdate();
}

// ---------------------------------------------------------------------------
// Materials

std::string TTavolinMeshMaterialCollectionItem::GetDisplayName() const {
    return FMaterial != nullptr ? FMaterial->Name() : std::string();
}

void TTavolinMeshMaterialCollectionItem::Assign(Fw::TPersistent* ASource) {
    if (auto* item = dynamic_cast<TTavolinMeshMaterialCollectionItem*>(ASource)) {
        FMaterial = item->FMaterial;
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
    TListed listed = ListedOf(*ACollection, [](auto* AItem) -> const void* { return AItem->Material(); });
    UpdateMaterials(ACollection, AMesh, AExcluded, listed);
}

bool TTavolinMeshMaterialCollection::MaterialExists(const Fw::TMaterialSource* AMaterial) const {
    for (int i = 0; i < Count(); ++i)
        if (Items(i)->Material() == AMaterial) return true;
    return false;
}

void TTavolinMeshMaterialCollection::Notification(Fw::TComponent* AComponent, Fw::TOperation AOperation) {
    if (AOperation != Fw::TOperation::opRemove) return;
    for (int i = 0; i < Count(); ++i)
        if (Items(i)->Material() == AComponent) Items(i)->SetMaterial(nullptr);
}

void TTavolinMeshMaterialCollection::RegisterClass() { Fw::TClassBuilder<TTavolinMeshMaterialCollection>("Tavolin.Mesh"); }

// ---------------------------------------------------------------------------
// Sub-meshes

std::string TTavolinMeshCollectionItem::GetDisplayName() const {
    if (FMesh == nullptr) return {};
    return FMesh->Name().empty() ? FMesh->QualifiedName() : FMesh->Name();
}

void TTavolinMeshCollectionItem::Assign(Fw::TPersistent* ASource) {
    if (auto* item = dynamic_cast<TTavolinMeshCollectionItem*>(ASource)) {
        FMesh = item->FMesh;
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
    for (TTavolinMesh* sub : AMesh->Meshes()) {
        if (sub == AExcluded || sub->IsDestroying() || !listed.insert(sub).second) continue;
        ACollection->AddItem<TTavolinMeshCollectionItem>()->SetMesh(sub);
        // A sub-mesh the mesh owns is followed through the ownership (the
        // mesh hears when it goes, unless the mesh itself is going): a link
        // would make every sub-mesh of a tree being freed a notice to all
        // the components of its owner, the square of the meshes.
        if (sub->Owner() != AMesh) AMesh->FollowListed(sub);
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
    return links.BehaviourID != nullptr ? links.BehaviourID(FBehaviour) : std::string();
}

TTavolinMesh* TTavolinMeshBehaviourCollectionItem::OwnerMesh() const {
    return Collection() != nullptr ? dynamic_cast<TTavolinMesh*>(Collection()->GetOwner()) : nullptr;
}

void TTavolinMeshBehaviourCollectionItem::SetBehaviour(Fw::TComponent* AValue) {
    TTavolinMesh* mesh = OwnerMesh();
    if (mesh != nullptr && FBehaviour != nullptr) mesh->DetachMaterialBehaviour(FBehaviour);
    FBehaviour = AValue;
    if (mesh != nullptr && AValue != nullptr) mesh->AttachMaterialBehaviour(AValue);
}

void TTavolinMeshBehaviourCollectionItem::Assign(Fw::TPersistent* ASource) {
    if (auto* item = dynamic_cast<TTavolinMeshBehaviourCollectionItem*>(ASource)) {
        FBehaviour = item->FBehaviour;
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

void TTavolinMeshBehaviourCollection::UpdateBehaviours(TTavolinMeshBehaviourCollection* ACollection,
                                                       TTavolinMesh* AMesh, Fw::TComponent* AExcluded,
                                                       std::unordered_set<const void*>& AListed,
                                                       std::unordered_set<const void*>& ASources) {
    Fw::TMaterialSource* source = AMesh->MaterialSource();
    const TMeshMaterialLinks& links = MeshMaterialLinks();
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
    for (int i = 0; i < Count(); ++i)
        if (Items(i)->Behaviour() == AComponent) Items(i)->FBehaviour = nullptr;
}

void TTavolinMeshBehaviourCollection::RegisterClass() {
    Fw::TClassBuilder<TTavolinMeshBehaviourCollection>("Tavolin.Mesh");
}

// ---------------------------------------------------------------------------
// The mesh's side

void TTavolinMesh::FollowListed(Fw::TComponent* AComponent) {
    if (AComponent == nullptr || AComponent == this || LinkedTo(AComponent)) return;
    AComponent->FreeNotification(this);
    FListLinks.insert(AComponent);
}

bool TTavolinMesh::FollowsBesidesLists(const Fw::TComponent* AComponent) const {
    return AComponent == FMaterialSource;
}

void TTavolinMesh::LetGoOfLists() {
    // A link goes when the lists made it, they still hold the component and
    // the mesh has no other reason to follow it.
    const auto letGo = [this](Fw::TComponent* AComponent) {
        if (AComponent != nullptr && FListLinks.count(AComponent) != 0 && LinkedTo(AComponent) &&
            !FollowsBesidesLists(AComponent))
            AComponent->RemoveFreeNotification(this);
    };
    if (!FListLinks.empty()) {
        if (FMaterials != nullptr)
            for (int i = 0; i < FMaterials->Count(); ++i) letGo(FMaterials->Items(i)->Material());
        if (FBehaviours != nullptr)
            for (int i = 0; i < FBehaviours->Count(); ++i) letGo(FBehaviours->Items(i)->Behaviour());
        if (FMeshCollection != nullptr)
            for (int i = 0; i < FMeshCollection->Count(); ++i) letGo(FMeshCollection->Items(i)->Mesh());
    }
    FListLinks = {};
    DeleteLists();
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
    if (!DestructionStarted()) LetGoOfLists();
    TTavolinTransform::BeforeDestruction();
}

TTavolinMeshMaterialCollection* TTavolinMesh::Materials() {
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
            throw;
        }
        meshes->EndUpdate();
    }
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
        if (links.EnvironmentPass(ASource) == ARenderPass) links.SetEnvironment(ASource, nullptr, false, 0.0f, 0.0f);
    });
}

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

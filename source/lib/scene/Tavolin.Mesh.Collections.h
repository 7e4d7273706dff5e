#pragma once
// Read-only views of a mesh tree that the designer shows and forms store:
// the material sources used anywhere in the tree, the material behaviours
// attached anywhere in it, and the mesh's direct sub-meshes. They are rebuilt
// from the tree (TTavolinMesh::UpdateCollections).
//
// The default material source, its behaviours and the render-pass
// controllers live in libraries built on this one: what the mesh needs of
// them comes through TMeshMaterialLinks, which those libraries install at
// start-up. Without them the tree holds no default sources and no passes.

#include <string>
#include <unordered_set>
#include <vector>

#include "framework/core/Classes.h"
#include "framework/graphics/Material.h"

namespace Tavolin {

class TTavolinMesh;
class TTavolinMeshListed;

// What the material links ask of the default material source; each entry
// may be null (the materials library not started).
struct TMeshMaterialLinks {
    // True for a TTavolinDefaultMaterialSource (or a descendant).
    bool (*IsDefaultSource)(Fw::TMaterialSource* ASource) = nullptr;
    // The behaviours the source's behaviour items hold, in item order.
    std::vector<Fw::TComponent*> (*Behaviours)(Fw::TMaterialSource* ASource) = nullptr;
    Fw::TComponent* (*EnvironmentPass)(Fw::TMaterialSource* ASource) = nullptr;
    // EnvironmentPass := APass, Environment := AEnvironment, ReflectionPower,
    // RefractionPower, with Reflections and Refractions off.
    void (*SetEnvironment)(Fw::TMaterialSource* ASource, Fw::TComponent* APass, bool AEnvironment,
                           float AReflections, float ARefractions) = nullptr;
    void (*SetPBRProperties)(Fw::TMaterialSource* ASource, float AReflections, float ARefractions, float AAOBias,
                             float ARoughness, float AMetalness) = nullptr;
    void (*AttachBehaviour)(Fw::TMaterialSource* ASource, Fw::TComponent* ABehaviour) = nullptr;
    void (*DetachBehaviour)(Fw::TMaterialSource* ASource, Fw::TComponent* ABehaviour) = nullptr;
    bool (*BehaviourAttached)(Fw::TMaterialSource* ASource, Fw::TComponent* ABehaviour) = nullptr;
    // The behaviour's UniqueID.
    std::string (*BehaviourID)(Fw::TComponent* ABehaviour) = nullptr;
};

// Installs the links (copied); answers the previous ones.
TMeshMaterialLinks SetMeshMaterialLinks(const TMeshMaterialLinks& ALinks);
const TMeshMaterialLinks& MeshMaterialLinks();

// True for a render-pass controller; installed by the rendering library.
using TMeshRenderPassTest = bool (*)(Fw::TComponent* AComponent);
TMeshRenderPassTest SetMeshRenderPassTest(TMeshRenderPassTest ATest);
TMeshRenderPassTest MeshRenderPassTest();

// An owned collection whose owner is the mesh; filled only by the mesh.
class TTavolinReadOnlyCollection : public Fw::TOwnedCollection {
    FW_CLASS(TTavolinReadOnlyCollection, Fw::TOwnedCollection)
public:
    using Fw::TOwnedCollection::TOwnedCollection;

    // A running update refuses a second one (a refresh from inside a refresh
    // is skipped).
    bool Updating() const { return FUpdating > 0; }
    void BeginUpdate() override;
    void EndUpdate() override;
    // Clears every item's reference to AComponent when it is being removed.
    virtual void Notification(Fw::TComponent* AComponent, Fw::TOperation AOperation) = 0;

protected:
    int FUpdating = 0;
};

class TTavolinMeshMaterialCollectionItem : public Fw::TCollectionItem {
    FW_CLASS(TTavolinMeshMaterialCollectionItem, Fw::TCollectionItem)
public:
    using Fw::TCollectionItem::TCollectionItem;
    std::string GetDisplayName() const override;
    void SetDisplayName(const std::string&) override {}
    Fw::TMaterialSource* Material() const { return FMaterial; }
    void SetMaterial(Fw::TMaterialSource* AValue) { FMaterial = AValue; }
    void Assign(Fw::TPersistent* ASource) override;
    static void RegisterClass();

private:
    Fw::TMaterialSource* FMaterial = nullptr;
};

class TTavolinMeshMaterialCollection : public TTavolinReadOnlyCollection {
    FW_CLASS(TTavolinMeshMaterialCollection, TTavolinReadOnlyCollection)
public:
    explicit TTavolinMeshMaterialCollection(Fw::TPersistent* AOwner);
    TTavolinMeshMaterialCollectionItem* Items(int AIndex) const {
        return ItemAs<TTavolinMeshMaterialCollectionItem>(AIndex);
    }
    // Lists AMesh's material source when set and new, then its sub-meshes'.
    // AExcluded (a component being freed) is never listed.
    static void Update(TTavolinMeshMaterialCollection* ACollection, TTavolinMesh* AMesh,
                       Fw::TComponent* AExcluded = nullptr);
    bool MaterialExists(const Fw::TMaterialSource* AMaterial) const;
    void Notification(Fw::TComponent* AComponent, Fw::TOperation AOperation) override;
    static void RegisterClass();
};

class TTavolinMeshCollectionItem : public Fw::TCollectionItem {
    FW_CLASS(TTavolinMeshCollectionItem, Fw::TCollectionItem)
public:
    using Fw::TCollectionItem::TCollectionItem;
    std::string GetDisplayName() const override;
    void SetDisplayName(const std::string&) override {}
    TTavolinMesh* Mesh() const { return FMesh; }
    void SetMesh(TTavolinMesh* AValue) { FMesh = AValue; }
    void Assign(Fw::TPersistent* ASource) override;
    static void RegisterClass();

private:
    TTavolinMesh* FMesh = nullptr;
};

class TTavolinMeshCollection : public TTavolinReadOnlyCollection {
    FW_CLASS(TTavolinMeshCollection, TTavolinReadOnlyCollection)
public:
    explicit TTavolinMeshCollection(Fw::TPersistent* AOwner);
    TTavolinMeshCollectionItem* Items(int AIndex) const { return ItemAs<TTavolinMeshCollectionItem>(AIndex); }
    // Lists AMesh's direct sub-meshes (no recursion).
    static void Update(TTavolinMeshCollection* ACollection, TTavolinMesh* AMesh, Fw::TComponent* AExcluded = nullptr);
    bool MeshExists(const TTavolinMesh* AMesh) const;
    void Notification(Fw::TComponent* AComponent, Fw::TOperation AOperation) override;
    static void RegisterClass();
};

class TTavolinMeshBehaviourCollectionItem : public Fw::TCollectionItem {
    FW_CLASS(TTavolinMeshBehaviourCollectionItem, Fw::TCollectionItem)
public:
    using Fw::TCollectionItem::TCollectionItem;
    std::string GetDisplayName() const override;
    void SetDisplayName(const std::string&) override {}
    Fw::TComponent* Behaviour() const { return FBehaviour; }
    // Detaches the previous behaviour from the owning mesh tree, then
    // attaches the new one.
    void SetBehaviour(Fw::TComponent* AValue);
    void Assign(Fw::TPersistent* ASource) override;
    static void RegisterClass();

private:
    friend class TTavolinMeshBehaviourCollection;
    friend class TTavolinMeshListed;
    TTavolinMesh* OwnerMesh() const;
    Fw::TComponent* FBehaviour = nullptr;
};

class TTavolinMeshBehaviourCollection : public TTavolinReadOnlyCollection {
    FW_CLASS(TTavolinMeshBehaviourCollection, TTavolinReadOnlyCollection)
public:
    explicit TTavolinMeshBehaviourCollection(Fw::TPersistent* AOwner);
    TTavolinMeshBehaviourCollectionItem* Items(int AIndex) const {
        return ItemAs<TTavolinMeshBehaviourCollectionItem>(AIndex);
    }
    // Lists every behaviour attached to a default material source of the
    // tree, each once.
    static void Update(TTavolinMeshBehaviourCollection* ACollection, TTavolinMesh* AMesh,
                       Fw::TComponent* AExcluded = nullptr);
    bool BehaviourExists(const Fw::TComponent* ABehaviour) const;
    void Notification(Fw::TComponent* AComponent, Fw::TOperation AOperation) override;
    static void RegisterClass();

private:
    // Update over the tree, with what is listed and the sources met so far.
    static void UpdateBehaviours(TTavolinMeshBehaviourCollection* ACollection, TTavolinMesh* AMesh,
                                 Fw::TComponent* AExcluded, std::unordered_set<const void*>& AListed,
                                 std::unordered_set<const void*>& ASources);
};

namespace MeshCollections {
void RegisterClasses();
void UnregisterClasses();
}  // namespace MeshCollections

}  // namespace Tavolin

#pragma once
// Mesh instances: the items a mesh is drawn once per in a single instanced
// draw, and their collection with its flat cache of matrices.
//
// Cache invariant after any item change: item count + 1 matrices; element 0
// stands for the mesh itself (the identity here, replaced by the mesh's model
// matrix before every draw), element i is the transform of item i - 1.
// Matrices can also be written into the cache without items; they last until
// the next rebuild from the items.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "framework/controls3d/Controls3D.h"
#include "framework/core/Classes.h"
#include "framework/core/ComponentRef.h"
#include "framework/math/Types3D.h"
#include "framework/graphics/Material.h"
#include "framework/graphics/MeshData.h"
#include "lib/scene/Tavolin.Transform.h"

namespace Tavolin {

class TTavolinMeshInstances;

// The owner of an instance collection that hands each rebuilt cache on (a
// mesh to its sub-meshes).
class IMeshInstanceCacheOwner {
public:
    virtual ~IMeshInstanceCacheOwner() = default;
    virtual void UpdateSubMeshInstanceCaches(const Fw::TMatrix3D& ABaseTransform,
                                             const std::vector<Fw::TMatrix3D>& AInstances) = 0;
};

class TTavolinMeshInstance : public Fw::TCollectionItem {
    FW_CLASS(TTavolinMeshInstance, Fw::TCollectionItem)
public:
    explicit TTavolinMeshInstance(Fw::TCollection* ACollection);
    ~TTavolinMeshInstance() override;
    // The collection hears of the new item once it is whole.
    void AfterConstruction() override;
    // The collection refreshes its cache once the item has left it.
    void BeforeDestruction() override;

    std::string GetDisplayName() const override { return FName; }
    void SetDisplayName(const std::string& AValue) override { FName = AValue; }

    const Fw::TMatrix3D& Transform() const { return FTransform; }
    // The transform and, decomposed from it without events, Position, Scale,
    // the rotation and its angles; RotationCenter becomes (0, 0, 0).
    void SetTransform(const Fw::TMatrix3D& ATransform);

    Fw::TPosition3D* Position() const { return FPosition.get(); }
    void SetPosition(Fw::TPosition3D* AValue) { FPosition->Assign(AValue); }
    Fw::TPosition3D* Scale() const { return FScale.get(); }
    void SetScale(Fw::TPosition3D* AValue) { FScale->Assign(AValue); }
    Fw::TPosition3D* RotationAngle() const { return FRotationAngle.get(); }
    void SetRotationAngle(Fw::TPosition3D* AValue) { FRotationAngle->Assign(AValue); }
    Fw::TPosition3D* RotationCenter() const { return FRotationCenter.get(); }
    void SetRotationCenter(Fw::TPosition3D* AValue) { FRotationCenter->Assign(AValue); }
    const Fw::TQuaternion3D& Quaternion() const { return FQuaternion; }

    virtual void ResetRotationAngle();
    // The transform from Scale, the rotation (about RotationCenter) and
    // Position; then the collection refreshes its cache.
    virtual void MatrixChanged(Fw::TObject* ASender);

    static void RegisterClass();

protected:
    // The copy onto another item: every value without events, then the
    // destination recomputes its transform.
    void AssignTo(Fw::TPersistent* ADest) override;

    virtual void RotationChanged(Fw::TObject* ASender);
    virtual void RotationXChanged(Fw::TObject*) { RotationAxisChanged(0); }
    virtual void RotationYChanged(Fw::TObject*) { RotationAxisChanged(1); }
    virtual void RotationZChanged(Fw::TObject*) { RotationAxisChanged(2); }

private:
    void RotationAxisChanged(int AAxis);
    void CollectionChanged();
    bool Updating() const { return FUpdating.load() > 0; }

    std::string FName;
    Fw::TMatrix3D FTransform = Fw::TMatrix3D::Identity();
    Fw::TObjectPtr<Fw::TPosition3D> FPosition;
    Fw::TQuaternion3D FQuaternion = Fw::TQuaternion3D::Identity();
    Fw::TObjectPtr<Fw::TPosition3D> FRotationAngle;
    Fw::TPoint3D FSavedRotationAngle{0.0f, 0.0f, 0.0f};
    Fw::TObjectPtr<Fw::TPosition3D> FScale;
    Fw::TObjectPtr<Fw::TPosition3D> FRotationCenter;
    std::atomic<int> FUpdating{0};
};

class TTavolinMeshInstances : public Fw::TOwnedCollection {
    FW_CLASS(TTavolinMeshInstances, Fw::TOwnedCollection)
public:
    explicit TTavolinMeshInstances(Fw::TPersistent* AOwner);
    void BeforeDestruction() override;

    TTavolinMeshInstance* Items(int AIndex) const { return ItemAs<TTavolinMeshInstance>(AIndex); }

    bool CacheUpdated() const { return FCacheUpdated; }
    void SetCacheUpdated(bool AValue) { FCacheUpdated = AValue; }
    // An empty cache first becomes [identity].
    const Fw::TMatrix3D* CachedInstancesPtr();
    int CachedInstancesCount();

    // Marks the cache stale and rebuilds it from the items.
    void Changed();
    // Rebuilds the cache from the items unless it is up to date; an owner
    // that hands caches on receives the new one.
    void UpdateInstanceCache();
    // The cache := AInstances[i] x ABaseTransform; the items are not touched.
    void UpdateInstanceCache(const Fw::TMatrix3D& ABaseTransform, const std::vector<Fw::TMatrix3D>& AInstances);
    std::vector<Fw::TMatrix3D> ToArray() const { return FCachedInstances; }
    // Raises "failed to get instance transformation - invalid instance index".
    Fw::TMatrix3D GetInstance(int AIndex) const;
    // Writes one cache element (an empty cache grows to one first); raises
    // "failed to set instance transformation - invalid instance index".
    void SetInstance(int AIndex, const Fw::TMatrix3D& AValue);
    // With ACreateItem: a new item placed at ATransform, its item index
    // returned. Without: ATransform appended to the cache ([identity,
    // ATransform] from empty), its cache index returned.
    int AddInstance(const Fw::TMatrix3D& ATransform, bool ACreateItem, const std::string& AName);
    // An item by item index, or (without items) a hand-written cache entry;
    // False for an index outside.
    bool DeleteInstance(int AIndex);
    // No items; cache [identity].
    void ClearInstances();

    static void RegisterClass();

private:
    std::vector<Fw::TMatrix3D> FCachedInstances;
    bool FCacheUpdated = false;
    bool FDestroying = false;
};

// ---------------------------------------------------------------------------
// The renderable scene object: framework mesh data filled from a mesh
// definition (or, for a static definition, the definition's GPU copy), a
// material source, instances drawn in one instanced draw, and sub-meshes.

class TMeshDef;
class TMaterialRefDef;
class TModelDef;
class TControllerDef;
class TVertexJointsList;
class TTavolinMesh;
class TTavolinMeshMaterialCollection;
class TTavolinMeshBehaviourCollection;
class TTavolinMeshCollection;

enum class TMeshWrapMode : std::uint8_t { Original, Fit, Stretch, Resize };

// The material source of a mesh definition's material reference, made on the
// main thread; installed by the material factory at its start-up. Without
// one (or when it answers null) the mesh keeps its material source.
using TMeshMaterialFactory = Fw::TMaterialSource* (*)(TTavolinMesh* AMesh, TModelDef* AModel,
                                                       TMaterialRefDef* AMaterial);
TMeshMaterialFactory SetMeshMaterialFactory(TMeshMaterialFactory AFactory);
TMeshMaterialFactory MeshMaterialFactory();

class TTavolinMesh;

// What the mesh's three lists (Materials, Behaviours, MeshCollection) name:
// the mesh follows each listed component while a list names it, and rebuilds
// the lists without one that goes. The lists' items keep plain pointers,
// covered by this reference.
class TTavolinMeshListed final : public Fw::TComponentRefBase {
public:
    explicit TTavolinMeshListed(TTavolinMesh* AMesh);
    ~TTavolinMeshListed() override;

    std::string_view Name() const override { return "Listed"; }
    Fw::TClass Accepts() const override;
    bool IsList() const override { return true; }
    bool Refers(const Fw::TComponent* AComponent) const override;
    void Targets(std::vector<Fw::TComponent*>& ATargets) const override;
    // Lists a material source in Materials, a mesh in MeshCollection, any
    // other component in Behaviours.
    bool Put(Fw::TComponent* AComponent) override;
    void Take(const Fw::TComponent* AComponent) override;

    // A list now names AComponent.
    void Follow(Fw::TComponent* AComponent);
    // The lists changed: what they no longer name is let go of.
    void Resync();
    // The lists are gone.
    void LetGoOfAll();

protected:
    bool Drop(const Fw::TComponent* AComponent) override;
    void Went(Fw::TComponent* AComponent) override;

private:
    // The components followed: most meshes list one or two (their own
    // material), kept in place; a longer list (a model's top mesh listing
    // its sub-meshes) is kept hashed.
    class TSet {
    public:
        bool Empty() const { return Size() == 0; }
        std::size_t Size() const { return FMore == nullptr ? FCount : FMore->size(); }
        bool Contains(const Fw::TComponent* AComponent) const;
        // False when it was there already.
        bool Insert(const Fw::TComponent* AComponent);
        void Erase(const Fw::TComponent* AComponent);
        template <typename F>
        void ForEach(F AVisit) const {
            if (FMore != nullptr) {
                for (const Fw::TComponent* c : *FMore) AVisit(c);
            } else {
                for (std::size_t i = 0; i < FCount; ++i) AVisit(FInPlace[i]);
            }
        }
        void Swap(TSet& AOther) noexcept;

    private:
        static constexpr std::size_t InPlace = 2;
        const Fw::TComponent* FInPlace[InPlace] = {};
        std::size_t FCount = 0;
        std::unique_ptr<std::unordered_set<const Fw::TComponent*>> FMore;
    };

    TTavolinMesh* Mesh() const;
    // Whether a list still names AComponent.
    bool Lists(const Fw::TComponent* AComponent) const;
    TSet FListed;
};

class TTavolinMesh : public TTavolinTransform, public IMeshInstanceCacheOwner {
    FW_CLASS(TTavolinMesh, TTavolinTransform)
public:
    explicit TTavolinMesh(Fw::TComponent* AOwner);
    ~TTavolinMesh() override;

    // The instance collection, made when first asked for: a mesh that is
    // never instanced holds none.
    TTavolinMeshInstances* Instances() const;
    void SetInstances(TTavolinMeshInstances* AValue);
    TMeshWrapMode WrapMode() const { return FWrapMode; }
    virtual void SetWrapMode(TMeshWrapMode AValue);
    virtual bool GetIsStatic() const;
    virtual void SetIsStatic(bool AValue);
    bool IsStatic() const { return GetIsStatic(); }
    // Positions of every vertex of the mesh data.
    virtual std::vector<Fw::TPoint3D> GetCoordinates() const;
    // Writes positions through the definition's vertex-index map; entries
    // past the vertex count are skipped.
    virtual void SetCoordinates(const std::vector<Fw::TPoint3D>& AValue);
    // Positions by vertex index; an index at or beyond the vertex count
    // raises "failed to set vertices in mesh - invalid index".
    virtual void SetVertices(const std::map<int, Fw::TPoint3D>& AValue);
    virtual Fw::TControl3D* GetModel();
    Fw::TControl3D* Model() { return GetModel(); }
    void SetModel(Fw::TControl3D* AValue) { FModel = AValue; }
    virtual Fw::TMeshData* GetMeshData() const { return FData.get(); }
    Fw::TMeshData* MeshData() const { return GetMeshData(); }
    virtual Fw::TMaterialSource* GetMaterialSource() const { return FMaterialSource.Get(); }
    virtual void SetMaterialSource(Fw::TMaterialSource* AValue);
    Fw::TMaterialSource* MaterialSource() const { return GetMaterialSource(); }
    const std::string& ReferencedName() const { return FReferencedName; }
    void SetReferencedName(const std::string& AValue) { FReferencedName = AValue; }
    bool IsReferencedAs(const std::string& AName) const override { return FReferencedName == AName; }
    const Fw::TSlidingVector<TTavolinMesh*>& Meshes() const { return FMeshes; }
    bool ShowNormals() const { return FShowNormals; }
    void SetShowNormals(bool AValue) { FShowNormals = AValue; }
    Fw::TAlphaColor NormalsColor() const { return FNormalsColor; }
    void SetNormalsColor(Fw::TAlphaColor AValue) { FNormalsColor = AValue; }
    bool FlatShading() const { return FFlatShading; }
    void SetFlatShading(bool AValue);

    void UpdateSubMeshInstanceCaches(const Fw::TMatrix3D& ABaseTransform,
                                     const std::vector<Fw::TMatrix3D>& AInstances) override;
    virtual std::unique_ptr<Fw::TVertexBuffer> CreateVertexBuffer();
    virtual void RenderNormalsAndWireframe(Fw::TObject* ASender, Fw::TContext3D* AContext);
    virtual void RegisterInParentMesh();
    virtual void UnregisterFromParentMesh();
    virtual void ApplyDefinitionToMeshData(TMeshDef* ADef, Fw::TMeshData* AData);
    // The matrix that fits the mesh data into Width, Height and Depth by
    // WrapMode; the identity on any failure.
    virtual Fw::TMatrix3D GetMeshMatrix();
    virtual Fw::TBoundingBox GetUnwrappedBoundingBox();
    // The ray in local coordinates; misses leave (0, 0, 0) and (0, -1, 0).
    virtual bool RayCastIntersect(const Fw::TPoint3D& ARayPos, const Fw::TPoint3D& ARayDir,
                                  Fw::TPoint3D& AIntersection, Fw::TPoint3D& ANormal);
    virtual void SetTwoSide(bool AValue);
    virtual void SetOpacityValue(float AValue);
    virtual void SetVisibility(bool AValue);
    virtual void SetHitTestValue(bool AValue);

    void SetFrustumCullingCheck(bool AValue) override;
    void SetWidth(float AValue) override;
    void SetHeight(float AValue) override;
    void SetDepth(float AValue) override;
    void DoDuplicate(Fw::TComponent* ASource, TTavolinDuplicator* ADuplicator) override;
    void DropReplacedDefinition(TCustomDef* ADef) override;
    void LoadFromDefinition(TCustomDef* ADef) override;
    void StoreToDefinition(TCustomDef* ADef) override;
    Fw::TBoundingBox GetBoundingBox() override;
    // With the boxes of the instances, each the box of the mesh's own data
    // placed by the instance's matrix.
    Fw::TBoundingBox GetAbsoluteBoundingBox() override;
    // The box of the mesh's own data placed by the mesh matrix and the
    // absolute matrix, and by each instance's matrix.
    void AddDrawnBoxes(std::vector<Fw::TPlacedBox>& ABoxes) override;
    void LoadChildrenFromDefinition(TTransformDef* ADef) override;
    void ApplyDefinitionProperties(TTransformDef* ADef) override;

    void ApplyMaterialSource(Fw::TMaterialSource* ASource);
    void ApplyMaterialToAll(Fw::TMaterialSource* AMaterial);
    int AddInstance(const Fw::TMatrix3D& ATransform);
    TTavolinMeshInstance* AddInstanceItem(const std::string& AName);
    TTavolinMeshInstance* AddInstanceItem(const std::string& AName, const Fw::TMatrix3D& ATransform);
    bool DeleteInstance(int AIndex);
    void ClearInstances();
    Fw::TMatrix3D GetInstance(int AIndex) const;
    void SetInstance(int AIndex, const Fw::TMatrix3D& AValue);
    void ComputeTangentsAndBinormals();
    void ComputeAllNormalsAndTangents();
    void SolveTangents(Fw::TMeshData* AData);
    void ComputeMeshDataTangents();

    // ---- collections of the tree (created on first use) and material links
    TTavolinMeshMaterialCollection* Materials();
    TTavolinMeshBehaviourCollection* Behaviours();
    TTavolinMeshCollection* MeshCollection();
    // Rebuilds the three collections from the tree; AExcluded, a component
    // being freed, is left out.
    void UpdateCollections(Fw::TComponent* AExcluded = nullptr);
    // A collection lists AComponent: the mesh hears when it goes.
    void FollowListed(Fw::TComponent* AComponent);
    // A collection no longer lists what it did (an item changed): the mesh
    // lets go of what none lists now.
    void ListsChanged();
    // Each applies to every mesh of the tree whose material source is a
    // default material source; the environment operations only with a
    // render-pass controller.
    void SetEnvironmentMapping(Fw::TComponent* ARenderPass, float AReflections, float ARefractions);
    void UnsetEnvironmentMapping(Fw::TComponent* ARenderPass);
    void UnsetAllEnvironmentMappings();
    void SetPBRProperties(float AReflections, float ARefractions, float AAOBias, float ARoughness, float AMetalness);
    void AttachMaterialBehaviour(Fw::TComponent* ABehaviour);
    void DetachMaterialBehaviour(Fw::TComponent* ABehaviour);
    // This mesh's source first, then the first sub-mesh that answers True.
    bool MaterialBehaviourAttached(Fw::TComponent* ABehaviour);

    static void RegisterClass();

protected:
    friend class TTavolinMeshListed;
    void BeforeDestruction() override;
    void Loaded() override;
    void Notification(Fw::TComponent* AComponent, Fw::TOperation AOperation) override;
    void DoAddObject(Fw::TFmxObject* AObject) override;
    void DoInsertObject(int AIndex, Fw::TFmxObject* AObject) override;
    void DoRemoveObject(Fw::TFmxObject* AObject) override;
    void ChildDeleting(Fw::TFmxObject* AChild) override;
    bool DoRayCastIntersect(const Fw::TPoint3D& ARayPos, const Fw::TPoint3D& ARayDir,
                            Fw::TPoint3D& AIntersection) override;
    void Render() override;
    void RenderChildren() override {}

    // The static copy of the geometry: the definition takes the mesh data's
    // vertices and indices and the mesh data is emptied.
    void BakeMeshDataToDefinition();
    // The definition, and the vertices and indices the copy's mesh data takes.
    void FetchPartsAhead() const override;
    TMeshDef* MeshDef() const;
    void ChildListChanged();
    // The sub-mesh list's changes, which keep its index.
    bool ListsMesh(const TTavolinMesh* AMesh) const;
    // Appends AMesh unless listed.
    void AppendMesh(TTavolinMesh* AMesh);
    // Appends a child that is a mesh.
    void AppendSubMesh(Fw::TFmxObject* AChild);
    void DropMesh(TTavolinMesh* AMesh);
    void ClearMeshes();

    Fw::TComponentRef<Fw::TControl3D, "Model"> FModel{this};
    // Held in the mesh itself (made and freed with it).
    Fw::TObjectInPlace<Fw::TMeshData> FData;
    // Made by Instances() on first use.
    mutable TTavolinMeshInstances* FInstances = nullptr;
    TMeshWrapMode FWrapMode = TMeshWrapMode::Original;
    bool FShowNormals = false;
    bool FFlatShading = false;
    Fw::TAlphaColor FNormalsColor = 0xFFFF0000;
    Fw::TComponentRef<Fw::TMaterialSource, "MaterialSource"> FMaterialSource{this};
    std::string FReferencedName;
    Fw::TSlidingVector<TTavolinMesh*> FMeshes;
    // FMeshes as a set, made when a long list is first searched and kept
    // along with it from then on (a model of many side-by-side meshes asks
    // for each new one whether it is listed).
    mutable std::unique_ptr<std::unordered_set<const TTavolinMesh*>> FMeshIndex;
    std::unique_ptr<TVertexJointsList> FVertexJoints;
    TTavolinMeshMaterialCollection* FMaterials = nullptr;
    TTavolinMeshBehaviourCollection* FBehaviours = nullptr;
    TTavolinMeshCollection* FMeshCollection = nullptr;
    TTavolinMeshListed FListed{this};

private:
    // The box of the mesh's own data (without the mesh matrix and the
    // sub-meshes): what an instance's matrix places. ADef is MeshDef().
    Fw::TBoundingBox DataBoundingBox(TMeshDef* ADef);
    // GetMeshMatrix with ADef as MeshDef().
    Fw::TMatrix3D MeshMatrixOf(TMeshDef* ADef);
    // A mesh being freed drops its lists and the links they made before
    // its tree goes: the components they listed (all the materials of a
    // model) would each tell it, and everything it owns, as they go.
    void LetGoOfLists();
    // The three collections go (made again on first use).
    void DeleteLists();

public:
    // ---- skinning: the joints and weights of every vertex (null until made)
    TVertexJointsList* VertexJoints() const { return FVertexJoints.get(); }
    // Nothing when the records exist; otherwise made by the controller's
    // skin from the mesh's definition.
    void GenerateVertexJoints(TControllerDef* AController, const Fw::TMatrix3D& ABindShapeMatrix);
    bool VertexJointsExist() const { return FVertexJoints != nullptr; }
    void ClearVertexJoints();
};

// A sub-mesh drawing its own index range over the parent mesh's vertices.
class TTavolinVertexGroup : public TTavolinMesh {
    FW_CLASS(TTavolinVertexGroup, TTavolinMesh)
public:
    explicit TTavolinVertexGroup(Fw::TComponent* AOwner);
    ~TTavolinVertexGroup() override;
    void ApplyDefinitionToMeshData(TMeshDef* ADef, Fw::TMeshData* AData) override;

    static void RegisterClass();

protected:
    // The vertices are the parent's, lent: only the group's own parts.
    void FetchPartsAhead() const override;

private:
    Fw::TVertexBuffer* FStoredVertexBuffer = nullptr;
};

namespace Mesh {
void Initialize();
void Finalize();
}  // namespace Mesh

}  // namespace Tavolin

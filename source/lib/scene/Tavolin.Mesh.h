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
#include <string>
#include <vector>

#include "framework/controls3d/Controls3D.h"
#include "framework/core/Classes.h"
#include "framework/math/Types3D.h"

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

namespace Mesh {
void Initialize();
void Finalize();
}  // namespace Mesh

}  // namespace Tavolin

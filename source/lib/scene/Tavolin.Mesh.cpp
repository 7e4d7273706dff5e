/*
 * Draws meshes in the 3D scene and keeps trees of them in step. Setters such as wrap mode or
 * visibility change one mesh and then walk its sub-mesh list, which is kept current as children
 * come, go or are freed. Geometry lives in the mesh's own data or, for a static mesh, in its
 * definition, so code that needs vertices first asks which one holds them. Instance items compose
 * a transform from position, scale and turns, and report changes to their collection, which
 * rebuilds a flat matrix cache and hands it to the sub-meshes. Rendering writes the mesh's own
 * matrix into slot 0 of that cache and draws the whole cache in one call.
 */
#include "lib/scene/Tavolin.Mesh.h"
#include "lib/scene/Tavolin.Mesh.Collections.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "framework/core/ClassBuilder.h"
#include "framework/math/Types.h"
#include "framework/rtl/SysUtils.h"
#include "lib/context/Tavolin.Context.h"
#include "lib/definitions/Tavolin.DefTypes.Group.h"
#include "lib/definitions/Tavolin.DefTypes.Material.h"
#include "lib/definitions/Tavolin.DefTypes.Mesh.h"
#include "lib/definitions/Tavolin.DefTypes.Skeleton.h"
#include "lib/definitions/Tavolin.DefTypes.Model.h"
#include "lib/definitions/Tavolin.DefTypes.Light.h"
#include "framework/rtl/Threads.h"
#include "lib/scene/Tavolin.Animation.h"
#include "lib/scene/Tavolin.Group.h"
#include "lib/scene/Tavolin.Model.h"
#include "lib/scene/Tavolin.Segment.h"
#include "lib/utils/Tavolin.Utils.Geometry.h"
#include "lib/utils/Tavolin.Utils.Matrices.h"

namespace Tavolin {

namespace {

// Whether the object is of the class registered as the model class. Meshes
// ask for every object of every frame, and the registry's lookup by name
// compares strings: it is made only for an object whose class tree holds a
// class of that name, which the registered one is.
bool IsRegisteredModel(const Fw::TObject* AObject) {
    // Walks from the object's class up through its ancestors and stops at the first class whose
    // name matches, ignoring case.
    bool named = false;
    for (Fw::TClass c = AObject->ClassType(); c != nullptr && !named; c = c->ClassParent())
        named = Fw::SameText(c->ClassName(), "TTavolinModel");
    // The cheap way out for ordinary objects: no class of that name in the tree means the registry
    // is not asked at all.
    if (!named) return false;
    // A matching name is not enough. The object must also descend from the class that is
    // registered now, so the answer is false while no model class is registered.
    const Fw::TClass registered = Fw::FindClass("Tavolin.Model.TTavolinModel");
    return registered != nullptr && AObject->InheritsFrom(registered);
}

constexpr double DegToRad = 3.14159265358979323846 / 180.0;

// Into [0, 360): whole turns off, 360 added to a negative rest.
float NormalizedDegrees(float AAngle) {
    // Works in double so that taking whole turns off a large angle loses little. 750 gives 750 - 2
    // * 360 = 30, while -30 keeps its sign through trunc and becomes 330 on the next line.
    const double a = AAngle;
    double r = a - std::trunc(a / 360.0) * 360.0;
    if (r < 0.0) r += 360.0;
    // A tiny negative rest such as -1e-20 becomes exactly 360 when 360 is added to it, and is
    // folded back to 0 here.
    if (r >= 360.0) r -= 360.0;
    return static_cast<float>(r);
}

// AAxis is 0 for X and 1 for Y; other values turn about Z. The angle comes in degrees and is
// handed to the quaternion in radians.
Fw::TQuaternion3D AxisRotation(int AAxis, float ADegrees) {
    const Fw::TPoint3D axis = AAxis == 0 ? Fw::TPoint3D{1.0f, 0.0f, 0.0f}
                              : AAxis == 1 ? Fw::TPoint3D{0.0f, 1.0f, 0.0f}
                                           : Fw::TPoint3D{0.0f, 0.0f, 1.0f};
    return Fw::TQuaternion3D::Create(axis, static_cast<float>(ADegrees * DegToRad));
}

bool AllNear(const Fw::TPoint3D& AValue, const Fw::TPoint3D& ATarget, float AEpsilon) {
    return Fw::SameValue(AValue.X, ATarget.X, AEpsilon) && Fw::SameValue(AValue.Y, ATarget.Y, AEpsilon) &&
           Fw::SameValue(AValue.Z, ATarget.Z, AEpsilon);
}

// Raises the update count for the lifetime of the guard.
class TUpdateGuard {
public:
    // The count goes down again in the destructor, so an exception thrown inside the guarded block
    // cannot leave the object stuck in its updating state. Guards may nest, since it is a count
    // and not a flag.
    explicit TUpdateGuard(std::atomic<int>& ACount) : FCount(ACount) { ++FCount; }
    ~TUpdateGuard() { --FCount; }
    // Copying is ruled out because a copy would lower the count a second time without having
    // raised it.
    TUpdateGuard(const TUpdateGuard&) = delete;
    TUpdateGuard& operator=(const TUpdateGuard&) = delete;

private:
    std::atomic<int>& FCount;
};

}  // namespace

// ---------------------------------------------------------------------------
// TTavolinMeshInstance

TTavolinMeshInstance::TTavolinMeshInstance(Fw::TCollection* ACollection)
    : Fw::TCollectionItem(ACollection),
      FPosition(new Fw::TPosition3D(Fw::TPoint3D{0.0f, 0.0f, 0.0f})),
      FRotationAngle(new Fw::TPosition3D(Fw::TPoint3D{0.0f, 0.0f, 0.0f})),
      FScale(new Fw::TPosition3D(Fw::TPoint3D{1.0f, 1.0f, 1.0f})),
      FRotationCenter(new Fw::TPosition3D(Fw::TPoint3D{0.0f, 0.0f, 0.0f})) {
    FScale->SetPointNoChange({1.0f, 1.0f, 1.0f});
    FPosition->OnChange = Fw::TNotifyEvent::Bind<&TTavolinMeshInstance::MatrixChanged>(this);
    FScale->OnChange = Fw::TNotifyEvent::Bind<&TTavolinMeshInstance::MatrixChanged>(this);
    FRotationCenter->OnChange = Fw::TNotifyEvent::Bind<&TTavolinMeshInstance::MatrixChanged>(this);
    // The whole-point handler and the three axis handlers compare against the same
    // FSavedRotationAngle. Whichever runs first records the new angle, so the other finds a
    // difference of zero and does not turn the instance twice.
    FRotationAngle->OnChange = Fw::TNotifyEvent::Bind<&TTavolinMeshInstance::RotationChanged>(this);
    FRotationAngle->OnChangeX = Fw::TNotifyEvent::Bind<&TTavolinMeshInstance::RotationXChanged>(this);
    FRotationAngle->OnChangeY = Fw::TNotifyEvent::Bind<&TTavolinMeshInstance::RotationYChanged>(this);
    FRotationAngle->OnChangeZ = Fw::TNotifyEvent::Bind<&TTavolinMeshInstance::RotationZChanged>(this);
}

TTavolinMeshInstance::~TTavolinMeshInstance() = default;

// Waits until construction is complete before telling the collection, because the rebuild reads
// the transform of each item, this one included.
void TTavolinMeshInstance::AfterConstruction() {
    Fw::TCollectionItem::AfterConstruction();
    CollectionChanged();
}

void TTavolinMeshInstance::BeforeDestruction() {
    // The collection is remembered before the base call, since the item may have left it
    // afterwards. Only when it did leave is the cache rebuilt, this time without the item.
    auto* collection = dynamic_cast<TTavolinMeshInstances*>(Collection());
    Fw::TCollectionItem::BeforeDestruction();
    if (collection != nullptr && collection != Collection()) collection->Changed();
}

void TTavolinMeshInstance::CollectionChanged() {
    if (auto* collection = dynamic_cast<TTavolinMeshInstances*>(Collection())) collection->Changed();
}

// Takes the matrix as it stands and derives the parts from it without raising their change
// handlers, which would recompose it. Changing a part later rebuilds FTransform from scale,
// rotation and translation, so anything those cannot express, such as shear, is lost at that
// point.
void TTavolinMeshInstance::SetTransform(const Fw::TMatrix3D& ATransform) {
    FTransform = ATransform;
    FPosition->SetPointNoChange(MatrixGetTranslation(ATransform));
    FScale->SetPointNoChange(MatrixGetScale(ATransform));
    FRotationCenter->SetPointNoChange({0.0f, 0.0f, 0.0f});
    FQuaternion = MatrixGetRotation(ATransform);
    FRotationAngle->SetPointNoChange(QuaternionToEuler(FQuaternion, 0));
    FSavedRotationAngle = {0.0f, 0.0f, 0.0f};
    CollectionChanged();
}

// MatrixChanged runs while the old angles are still shown, but it composes with the quaternion,
// which is already the identity, so the turn is gone from the matrix. The angles are then zeroed
// silently to match.
void TTavolinMeshInstance::ResetRotationAngle() {
    if (Updating()) return;
    FQuaternion = Fw::TQuaternion3D::Identity();
    MatrixChanged(this);
    FRotationAngle->SetPointNoChange({0.0f, 0.0f, 0.0f});
    FSavedRotationAngle = {0.0f, 0.0f, 0.0f};
}

// Recomposes FTransform from the parts in a fixed order: scale first, then the turn about the
// rotation centre, then the move to the position. Parts that are neutral within their tolerance
// are left out of the product. It does nothing while an update guard is held, so callers under one
// must call it again afterwards.
void TTavolinMeshInstance::MatrixChanged(Fw::TObject*) {
    if (Updating()) return;
    Fw::TMatrix3D t = Fw::TMatrix3D::Identity();
    if (!AllNear(FScale->Point(), {1.0f, 1.0f, 1.0f}, Fw::TEpsilon::Vector))
        t = t * Fw::TMatrix3D::CreateScaling(FScale->Point());
    // Turns do not commute, so going back to zero angles does not undo them: X to 90, Y to 90, X
    // to 0, Y to 0 leaves the quaternion turned. Angles that are all near zero therefore reset it
    // to the identity instead of trusting the accumulated product.
    if (AllNear(FRotationAngle->Point(), {0.0f, 0.0f, 0.0f}, Fw::TEpsilon::Vector)) {
        FSavedRotationAngle = {0.0f, 0.0f, 0.0f};
        FQuaternion = Fw::TQuaternion3D::Identity();
    } else {
        Fw::TMatrix3D r = FQuaternion.ToMatrix3D();
        const Fw::TPoint3D center = FRotationCenter->Point();
        // Turning about a centre means moving the centre to the origin, turning, and moving back.
        // A centre near the origin needs neither move.
        if (!AllNear(center, {0.0f, 0.0f, 0.0f}, Fw::TEpsilon::Position))
            r = Fw::TMatrix3D::CreateTranslation(-center) * r * Fw::TMatrix3D::CreateTranslation(center);
        t = t * r;
    }
    if (!AllNear(FPosition->Point(), {0.0f, 0.0f, 0.0f}, Fw::TEpsilon::Position))
        t = t * Fw::TMatrix3D::CreateTranslation(FPosition->Point());
    FTransform = t;
    CollectionChanged();
}

// Turns the quaternion by the difference between the new angles and the last applied ones, axis by
// axis in the order X, Y, Z. Because the turns accumulate, the same final angles reached by
// different steps can give different orientations.
void TTavolinMeshInstance::RotationChanged(Fw::TObject*) {
    if (Updating()) return;
    const Fw::TPoint3D angles = FRotationAngle->Point();
    Fw::TPoint3D shown = angles;
    bool changed = false;
    for (int axis = 0; axis < 3; ++axis) {
        const auto i = static_cast<std::size_t>(axis);
        // Differences are taken modulo 360, so the saved angle may stay as it was entered. Going
        // from 0 to 370 turns by 10, shows 10 and saves 370; entering 20 next gives 20 - 370 =
        // -350, which is again a turn by 10.
        const float delta = NormalizedDegrees(angles[i] - FSavedRotationAngle[i]);
        if (delta == 0.0f) continue;
        FQuaternion = FQuaternion * AxisRotation(axis, delta);
        shown[i] = NormalizedDegrees(angles[i]);
        changed = true;
    }
    if (!changed) return;
    FSavedRotationAngle = angles;
    // The folded angles are written back without raising the handlers, which would otherwise run
    // this method again. It happens before MatrixChanged, which reads the shown angles to decide
    // whether there is any rotation left.
    FRotationAngle->SetPointNoChange(shown);
    MatrixChanged(this);
}

// The single-axis form of RotationChanged: one component is compared, turned and recorded, and the
// other two keep their saved values.
void TTavolinMeshInstance::RotationAxisChanged(int AAxis) {
    if (Updating()) return;
    const auto i = static_cast<std::size_t>(AAxis);
    Fw::TPoint3D angles = FRotationAngle->Point();
    const float delta = NormalizedDegrees(angles[i] - FSavedRotationAngle[i]);
    if (delta == 0.0f) return;
    FQuaternion = FQuaternion * AxisRotation(AAxis, delta);
    MatrixChanged(this);
    FSavedRotationAngle[i] = angles[i];
    angles[i] = NormalizedDegrees(angles[i]);
    FRotationAngle->SetPointNoChange(angles);
}

void TTavolinMeshInstance::AssignTo(Fw::TPersistent* ADest) {
    auto* dest = dynamic_cast<TTavolinMeshInstance*>(ADest);
    // A destination of another class goes to the base, which decides what to do with a pair it
    // does not know.
    if (dest == nullptr) {
        Fw::TCollectionItem::AssignTo(ADest);
        return;
    }
    {
        // The guard keeps the destination's handlers quiet while its parts are a mix of old and
        // new values. Its scope ends before MatrixChanged below, which would otherwise return at
        // once and leave the cache without the new transform.
        TUpdateGuard guard(dest->FUpdating);
        dest->FTransform = FTransform;
        dest->FPosition->SetPointNoChange(FPosition->Point());
        dest->FQuaternion = FQuaternion;
        dest->FRotationAngle->SetPointNoChange(FRotationAngle->Point());
        dest->FSavedRotationAngle = FSavedRotationAngle;
        dest->FScale->SetPointNoChange(FScale->Point());
        dest->FRotationCenter->SetPointNoChange(FRotationCenter->Point());
    }
    dest->MatrixChanged(this);
}

void TTavolinMeshInstance::RegisterClass() {
    Fw::TClassBuilder<TTavolinMeshInstance>("Tavolin.Mesh")
        .Property("DisplayName", &TTavolinMeshInstance::GetDisplayName, &TTavolinMeshInstance::SetDisplayName)
            .Default(std::string())
        .Property("Position", &TTavolinMeshInstance::Position, &TTavolinMeshInstance::SetPosition)
        .Property("Scale", &TTavolinMeshInstance::Scale, &TTavolinMeshInstance::SetScale)
        .Property("RotationAngle", &TTavolinMeshInstance::RotationAngle, &TTavolinMeshInstance::SetRotationAngle)
        .Property("RotationCenter", &TTavolinMeshInstance::RotationCenter, &TTavolinMeshInstance::SetRotationCenter)
        .Property("Transform", &TTavolinMeshInstance::Transform).Public();
}

// ---------------------------------------------------------------------------
// TTavolinMeshInstances

TTavolinMeshInstances::TTavolinMeshInstances(Fw::TPersistent* AOwner)
    : Fw::TOwnedCollection(AOwner, TTavolinMeshInstance::ClassInfo()) {}

void TTavolinMeshInstances::BeforeDestruction() {
    // Items freed with the collection do not rebuild a cache nobody reads.
    FDestroying = true;
    Fw::TOwnedCollection::BeforeDestruction();
}

// The cache has at least one entry after this call, slot 0 for the mesh itself. The pointer goes
// into the vector's storage, so it holds only until an instance is added or the cache is rebuilt.
const Fw::TMatrix3D* TTavolinMeshInstances::CachedInstancesPtr() {
    if (FCachedInstances.empty()) FCachedInstances.push_back(Fw::TMatrix3D::Identity());
    return FCachedInstances.data();
}

int TTavolinMeshInstances::CachedInstancesCount() {
    if (FCachedInstances.empty()) FCachedInstances.push_back(Fw::TMatrix3D::Identity());
    return static_cast<int>(FCachedInstances.size());
}

// Clears the flag first because UpdateInstanceCache returns early on a cache marked current.
// Calling this is thus the way to force a rebuild.
void TTavolinMeshInstances::Changed() {
    if (FDestroying) return;
    FCacheUpdated = false;
    UpdateInstanceCache();
}

// Slot 0 is reserved for the mesh, so item i lands in slot i + 1: two items give three entries.
// Entries that were added without an item have no source to be rebuilt from and are dropped here.
void TTavolinMeshInstances::UpdateInstanceCache() {
    if (FCacheUpdated) return;
    FCachedInstances.assign(1, Fw::TMatrix3D::Identity());
    FCachedInstances.reserve(static_cast<std::size_t>(Count()) + 1);
    for (int i = 0; i < Count(); ++i) FCachedInstances.push_back(Items(i)->Transform());
    FCacheUpdated = true;
    // The owner is reached through an interface and passes the finished cache down to its
    // sub-meshes, so they repeat at the same instances.
    if (auto* owner = dynamic_cast<IMeshInstanceCacheOwner*>(GetOwner()))
        owner->UpdateSubMeshInstanceCaches(Fw::TMatrix3D::Identity(), FCachedInstances);
}

// Takes over a cache computed by a parent mesh in place of the one built from this collection's
// own items. Each matrix is applied before ABaseTransform, and slot 0 of the list is carried over
// like the others. The owner is not told, because the caller walks the tree itself.
void TTavolinMeshInstances::UpdateInstanceCache(const Fw::TMatrix3D& ABaseTransform,
                                                const std::vector<Fw::TMatrix3D>& AInstances) {
    std::vector<Fw::TMatrix3D> cache;
    cache.reserve(AInstances.size());
    for (const Fw::TMatrix3D& m : AInstances) cache.push_back(m * ABaseTransform);
    FCachedInstances = std::move(cache);
    FCacheUpdated = true;
}

// AIndex counts cache slots, with 0 for the mesh itself. An empty cache is not filled here, unlike
// in SetInstance, so even index 0 throws until something has created the first slot.
Fw::TMatrix3D TTavolinMeshInstances::GetInstance(int AIndex) const {
    if (AIndex < 0 || AIndex >= static_cast<int>(FCachedInstances.size()))
        throw Fw::Exception("failed to get instance transformation - invalid instance index");
    return FCachedInstances[static_cast<std::size_t>(AIndex)];
}

// Writes to the cache alone and leaves the items untouched, so the value lasts until the next
// rebuild. Rendering relies on this to put the current matrix into slot 0 for each draw.
void TTavolinMeshInstances::SetInstance(int AIndex, const Fw::TMatrix3D& AValue) {
    if (FCachedInstances.empty()) FCachedInstances.push_back(Fw::TMatrix3D::Identity());
    if (AIndex < 0 || AIndex >= static_cast<int>(FCachedInstances.size()))
        throw Fw::Exception("failed to set instance transformation - invalid instance index");
    FCachedInstances[static_cast<std::size_t>(AIndex)] = AValue;
}

// The result has two meanings. With an item it is the item's index, so the first one answers 0;
// without an item it is the cache slot, so the first one answers 1 because slot 0 belongs to the
// mesh.
int TTavolinMeshInstances::AddInstance(const Fw::TMatrix3D& ATransform, bool ACreateItem, const std::string& AName) {
    if (ACreateItem) {
        auto* item = Fw::Create<TTavolinMeshInstance>(this);
        // Setting the transform reports to the collection, which brings the new matrix into the
        // cache; nothing has to be pushed here.
        item->SetTransform(ATransform);
        item->SetDisplayName(AName);
        return item->Index();
    }
    // Marks the cache as current so that UpdateInstanceCache does not rebuild it from the items
    // and lose the entry added here.
    FCacheUpdated = true;
    if (FCachedInstances.empty()) {
        FCachedInstances = {Fw::TMatrix3D::Identity(), ATransform};
        return 1;
    }
    FCachedInstances.push_back(ATransform);
    return static_cast<int>(FCachedInstances.size()) - 1;
}

// While items exist AIndex is an item index, otherwise it is a cache slot. An index out of range
// answers false and throws nothing.
bool TTavolinMeshInstances::DeleteInstance(int AIndex) {
    if (Count() > 0) {
        if (AIndex < 0 || AIndex >= Count()) return false;
        Delete(AIndex);
        return true;
    }
    const int length = static_cast<int>(FCachedInstances.size());
    if (AIndex < 0 || AIndex >= length) return false;
    // Slot 0 must survive, so deleting it only resets it to the identity. With three slots,
    // deleting 2 pops the end, deleting 1 moves slot 2 down into its place, and deleting 0 keeps
    // the length. A cache holding slot 0 alone is left as it is and the answer is still true.
    if (length > 1) {
        if (AIndex == length - 1)
            FCachedInstances.pop_back();
        else if (AIndex == 0)
            FCachedInstances[0] = Fw::TMatrix3D::Identity();
        else
            FCachedInstances.erase(FCachedInstances.begin() + AIndex);
    }
    return true;
}

void TTavolinMeshInstances::ClearInstances() {
    // The items go first, as their removal may rebuild the cache. The assignment after it also
    // drops entries that never had an item.
    Clear();
    FCachedInstances.assign(1, Fw::TMatrix3D::Identity());
    FCacheUpdated = true;
}

void TTavolinMeshInstances::RegisterClass() { Fw::TClassBuilder<TTavolinMeshInstances>("Tavolin.Mesh"); }

// ---------------------------------------------------------------------------
// TTavolinMesh

namespace {

// Holds null until a library installs a factory; loading a definition then leaves the material
// source unset. It is atomic so that installing and reading may happen on different threads.
std::atomic<TMeshMaterialFactory> GMaterialFactory{nullptr};

// The vertex format of a mesh's data.
const Fw::TVertexFormats MeshVertexFormat{Fw::TVertexFormat::Vertex,    Fw::TVertexFormat::Normal,
                                          Fw::TVertexFormat::ColorF0,   Fw::TVertexFormat::TexCoord0,
                                          Fw::TVertexFormat::BiNormal, Fw::TVertexFormat::Tangent};

// Clears Def on AControl and on every engine control below it.
void ClearDefinitions(Fw::TFmxObject* AObject, TCustomDef* ADef) {
    // The walk covers children that are not engine controls too, since controls may sit below
    // them.
    if (AObject == nullptr) return;
    if (auto* control = dynamic_cast<TTavolinControl*>(AObject))
        if (control->Def() == ADef) control->SetDef(nullptr);
    for (int i = 0; i < AObject->ChildrenCount(); ++i) ClearDefinitions(AObject->Children(i), ADef);
}

// The definition the mesh owns: one no model, no owner definition and no
// standalone model holds (a sub-mesh's definition belongs to its parent's).
bool MeshOwnsDefinition(TCustomDef* ADef) {
    if (ADef == nullptr || dynamic_cast<TModelDef*>(ADef) != nullptr) return false;
    // A definition that is not a transform definition is never treated as owned, so the mesh does
    // not delete it.
    auto* transform = dynamic_cast<TTransformDef*>(ADef);
    if (transform == nullptr) return false;
    return transform->GetOwnerRef() == nullptr && transform->GetModel() == nullptr;
}

// A sub-mesh list this long is searched through its index.
constexpr std::size_t MeshIndexFrom = 32;

// Alpha and green stay in place while the lowest and the third byte trade positions: 0xFF102030
// becomes 0xFF302010.
Fw::TAlphaColor SwapRedBlue(Fw::TAlphaColor AColor) {
    const std::uint32_t c = AColor;
    return (c & 0xFF00FF00u) | ((c & 0x00FF0000u) >> 16) | ((c & 0x000000FFu) << 16);
}

// The name, or with "_1", "_2" ... appended when the owner holds it already.
void SetUniqueName(Fw::TComponent* AComponent, const std::string& AName) {
    // Without an owner there is nothing to clash with, and an empty name is set as it is.
    Fw::TComponent* owner = AComponent->Owner();
    std::string name = AName;
    for (int n = 1; owner != nullptr && !name.empty(); ++n) {
        Fw::TComponent* other = owner->FindComponent(name);
        // Finding the component itself under the name counts as free, so naming it again does not
        // add a suffix. If "Box" and "Box_1" belong to others, the loop settles on "Box_2".
        if (other == nullptr || other == AComponent) break;
        name = AName + "_" + std::to_string(n);
    }
    AComponent->SetName(name);
}

constexpr std::string_view SLoadFromDefinitionPrefix = "TTavolinMesh.LoadFromDefinition(): ";

std::string MessageOf(const std::exception& AError) {
    if (const auto* fw = dynamic_cast<const Fw::Exception*>(&AError)) return fw->Message();
    return AError.what();
}

}  // namespace

// Answers the factory that was installed before, so a caller can put it back later.
TMeshMaterialFactory SetMeshMaterialFactory(TMeshMaterialFactory AFactory) { return GMaterialFactory.exchange(AFactory); }
TMeshMaterialFactory MeshMaterialFactory() { return GMaterialFactory.load(); }

TTavolinMesh::TTavolinMesh(Fw::TComponent* AOwner) : TTavolinTransform(AOwner), FData(MeshVertexFormat) {
    try {
        // The lambda captures nothing and receives the mesh as its target, so the cast goes back
        // to the type bound on this line.
        OnRender = Fw::TRenderEvent(this, [](Fw::TObject* ATarget, Fw::TObject* ASender, Fw::TContext3D* AContext) {
            static_cast<TTavolinMesh*>(ATarget)->RenderNormalsAndWireframe(ASender, AContext);
        });
    } catch (const std::exception& e) {
        throw Fw::Exception("TTavolinMesh.Create(): " + MessageOf(e));
    }
}

// Joints are built once. As long as some exist, a call with another controller or bind matrix
// changes nothing; ClearVertexJoints has to come first.
void TTavolinMesh::GenerateVertexJoints(TControllerDef* AController, const Fw::TMatrix3D& ABindShapeMatrix) {
    if (FVertexJoints != nullptr || AController == nullptr || AController->Skin() == nullptr) return;
    FVertexJoints = AController->Skin()->GenerateVertexJoints(ABindShapeMatrix, MeshDef());
}

void TTavolinMesh::ClearVertexJoints() { FVertexJoints.reset(); }

TTavolinMesh::~TTavolinMesh() {
    FVertexJoints.reset();
    // Leaves the parent's list before anything is torn down, so that a walk over that list does
    // not reach a mesh that is half gone.
    UnregisterFromParentMesh();
    delete FInstances;
    FInstances = nullptr;
    DeleteLists();
    ClearMeshes();
    TCustomDef* def = Def();
    if (MeshOwnsDefinition(def)) {
        // A sub-mesh or other control below may still point at this definition, so each reference
        // is cleared before the delete. Copies made by DoDuplicate share the definition, and
        // UnshareDefinition tells whether this mesh was the last holder.
        ClearDefinitions(this, def);
        if (UnshareDefinition(def)) delete def;
    }
}

bool TTavolinMesh::ListsMesh(const TTavolinMesh* AMesh) const {
    // No index exists for a short list: up to 31 entries are scanned, and the first question asked
    // of a list of 32 or more builds the set. From then on the set has to follow each change of
    // the list, which is why additions and removals go through AppendMesh, DropMesh, ClearMeshes
    // and ChildDeleting.
    if (FMeshIndex == nullptr) {
        // A short list is searched from the end: a mesh asks again for its
        // place in its parent's list as it takes each child, mostly just
        // after it was appended there.
        if (FMeshes.size() < MeshIndexFrom) return std::find(FMeshes.rbegin(), FMeshes.rend(), AMesh) != FMeshes.rend();
        FMeshIndex = std::make_unique<std::unordered_set<const TTavolinMesh*>>(FMeshes.begin(), FMeshes.end());
    }
    return FMeshIndex->count(AMesh) != 0;
}

void TTavolinMesh::AppendMesh(TTavolinMesh* AMesh) {
    // Keeps each sub-mesh in the list once. The same child can be offered several times, when it
    // is parented, when it is loaded and when it is duplicated.
    if (ListsMesh(AMesh)) return;
    FMeshes.push_back(AMesh);
    if (FMeshIndex != nullptr) FMeshIndex->insert(AMesh);
}

// A mesh taken as a child is a sub-mesh from then on, however it came (given
// its parent in code, added, inserted, read): what this mesh passes on
// reaches it at once. (The mesh that takes a child is listed in its own
// parent already, from when it was taken.)
void TTavolinMesh::AppendSubMesh(Fw::TFmxObject* AChild) {
    if (auto* mesh = dynamic_cast<TTavolinMesh*>(AChild)) AppendMesh(mesh);
}

void TTavolinMesh::DropMesh(TTavolinMesh* AMesh) {
    // If the index exists and does not know the mesh, neither does the list, and the linear search
    // is saved.
    if (FMeshIndex != nullptr && FMeshIndex->erase(AMesh) == 0) return;
    FMeshes.erase_value(AMesh);
}

// Forgets the sub-meshes without freeing them.
void TTavolinMesh::ClearMeshes() {
    FMeshes.clear();
    FMeshIndex.reset();
}

void TTavolinMesh::DropReplacedDefinition(TCustomDef* ADef) {
    // Meant to be called once the new definition is in place: a definition that is still the
    // current one is kept, and so is one that others own or share.
    if (ADef != Def() && MeshOwnsDefinition(ADef) && UnshareDefinition(ADef)) delete ADef;
}

std::unique_ptr<Fw::TVertexBuffer> TTavolinMesh::CreateVertexBuffer() {
    return std::make_unique<Fw::TVertexBuffer>(MeshVertexFormat, 0);
}

TMeshDef* TTavolinMesh::MeshDef() const {
    TCustomDef* def = Def();
    return def != nullptr ? def->AsMeshDef() : nullptr;
}

// The collection is made on first use, even through a const mesh. Code that only wants to know
// whether there are instances tests FInstances directly, so that asking does not create an empty
// collection.
TTavolinMeshInstances* TTavolinMesh::Instances() const {
    if (FInstances == nullptr) FInstances = Fw::Create<TTavolinMeshInstances>(const_cast<TTavolinMesh*>(this));
    return FInstances;
}

// Copies the contents into the mesh's own collection, so the caller keeps AValue. Null is ignored
// and does not clear the instances.
void TTavolinMesh::SetInstances(TTavolinMeshInstances* AValue) {
    if (AValue != nullptr) Instances()->Assign(AValue);
}

void TTavolinMesh::Loaded() {
    TTavolinTransform::Loaded();
    // Registers with the parent first. Changed then forces a rebuild of the cache from the items
    // and passes it on to the sub-meshes known by now, and the collections are refreshed last.
    RegisterInParentMesh();
    Instances()->Changed();
    UpdateCollections();
}

void TTavolinMesh::Notification(Fw::TComponent* AComponent, Fw::TOperation AOperation) {
    // The material source, the model and what the lists name let go of
    // themselves (and the lists are rebuilt without what went).
    TTavolinTransform::Notification(AComponent, AOperation);
    // A sub-mesh the mesh lists as its own without being its parent (a copy
    // without parent) leaves the list as it leaves the mesh.
    if (AOperation == Fw::TOperation::opRemove && AComponent != nullptr && AComponent != this &&
        AComponent->Owner() == this)
        if (auto* mesh = dynamic_cast<TTavolinMesh*>(AComponent); mesh != nullptr && mesh->Parent() != this)
            DropMesh(mesh);
}

void TTavolinMesh::ChildListChanged() {
    // Outside a viewport there is nothing on screen to refresh, so the recalculation is saved
    // while a tree is still being put together.
    if (FindViewport(this) != nullptr) {
        RecalcAbsolute();
        Repaint();
    }
}

void TTavolinMesh::DoAddObject(Fw::TFmxObject* AObject) {
    try {
        // The base takes the child before it is listed, so a child it rejects with an exception
        // does not end up among the sub-meshes.
        TTavolinTransform::DoAddObject(AObject);
        ChildListChanged();
        AppendSubMesh(AObject);
    } catch (const std::exception& e) {
        throw Fw::Exception(Fw::Format("TTavolinMesh.DoAddObject(): %s", MessageOf(e)));
    }
}

void TTavolinMesh::DoInsertObject(int AIndex, Fw::TFmxObject* AObject) {
    try {
        TTavolinTransform::DoInsertObject(AIndex, AObject);
        ChildListChanged();
        AppendSubMesh(AObject);
    } catch (const std::exception& e) {
        throw Fw::Exception(Fw::Format("TTavolinMesh.DoInsertObject(): %s", MessageOf(e)));
    }
}

void TTavolinMesh::DoRemoveObject(Fw::TFmxObject* AObject) {
    try {
        TTavolinTransform::DoRemoveObject(AObject);
        // A sub-mesh leaving this mesh leaves its list too; this mesh keeps
        // its own place in its parent's list, whatever child it lost.
        if (auto* mesh = dynamic_cast<TTavolinMesh*>(AObject)) DropMesh(mesh);
        ChildListChanged();
    } catch (const std::exception& e) {
        throw Fw::Exception(Fw::Format("TTavolinMesh.DoRemoveObject(): %s", MessageOf(e)));
    }
}

// A sub-mesh freed with its siblings leaves the list before it goes, as it
// would on leaving: the others' notices walk the list meanwhile.
void TTavolinMesh::ChildDeleting(Fw::TFmxObject* AChild) {
    TTavolinTransform::ChildDeleting(AChild);
    // Children go first to last, mostly the order of the list: the search
    // stops at the first match.
    auto* mesh = dynamic_cast<TTavolinMesh*>(AChild);
    if (mesh == nullptr) return;
    // A mesh on its way out is not searched again: its index goes.
    if (FMeshIndex != nullptr && IsDestroying()) FMeshIndex.reset();
    if (FMeshIndex != nullptr && FMeshIndex->erase(mesh) == 0) return;
    // One match is enough, because AppendMesh keeps the list free of duplicates.
    auto it = std::find(FMeshes.begin(), FMeshes.end(), mesh);
    if (it != FMeshes.end()) FMeshes.erase(it);
}

void TTavolinMesh::SetWidth(float AValue) {
    TTavolinTransform::SetWidth(AValue);
    DoParentChanged(Parent());
}

void TTavolinMesh::SetHeight(float AValue) {
    TTavolinTransform::SetHeight(AValue);
    DoParentChanged(Parent());
}

void TTavolinMesh::SetDepth(float AValue) {
    TTavolinTransform::SetDepth(AValue);
    DoParentChanged(Parent());
}

bool TTavolinMesh::DoRayCastIntersect(const Fw::TPoint3D& ARayPos, const Fw::TPoint3D& ARayDir,
                                      Fw::TPoint3D& AIntersection) {
    Fw::TPoint3D normal{};
    return RayCastIntersect(ARayPos, ARayDir, AIntersection, normal);
}

void TTavolinMesh::RegisterInParentMesh() {
    auto* parent = dynamic_cast<TTavolinMesh*>(Parent());
    if (parent == nullptr) return;
    parent->AppendMesh(this);
}

void TTavolinMesh::UnregisterFromParentMesh() {
    // A parent on its way out has let go of its list already.
    if (Parent() == nullptr || Parent()->IsDestroying()) return;
    auto* parent = dynamic_cast<TTavolinMesh*>(Parent());
    if (parent == nullptr) return;
    parent->DropMesh(this);
}

// Like the other setters that walk FMeshes, this overwrites whatever the sub-meshes had set for
// themselves, down through the listed tree.
void TTavolinMesh::SetFrustumCullingCheck(bool AValue) {
    TTavolinTransform::SetFrustumCullingCheck(AValue);
    for (TTavolinMesh* m : FMeshes) m->SetFrustumCullingCheck(AValue);
}

void TTavolinMesh::SetWrapMode(TMeshWrapMode AValue) {
    FWrapMode = AValue;
    for (TTavolinMesh* m : FMeshes) m->SetWrapMode(AValue);
    Repaint();
}

bool TTavolinMesh::GetIsStatic() const {
    TMeshDef* def = MeshDef();
    return def != nullptr && def->IsStatic();
}

// Moves the geometry between the two places it can live in. A static mesh draws from its
// definition and its own buffers are emptied; going back refills them from the definition. Without
// a definition nothing happens, for the sub-meshes either.
void TTavolinMesh::SetIsStatic(bool AValue) {
    TMeshDef* def = MeshDef();
    if (def == nullptr) return;
    const bool wasStatic = def->IsStatic();
    def->SetIsStatic(AValue);
    if (AValue) {
        // The box is marked stale and asked for at once so that it is computed from the vertices
        // while they are still there. After the buffers are emptied below it could no longer be
        // derived from them.
        FData->BoundingBoxNeedsUpdate();
        FData->BoundingBox();
        DoParentChanged(Parent());
        FData->VertexBuffer().SetLength(0);
        FData->IndexBuffer().SetLength(0);
    } else if (wasStatic) {
        ApplyDefinitionToMeshData(def, FData.get());
    }
    for (TTavolinMesh* m : FMeshes) m->SetIsStatic(AValue);
}

// Reads the mesh's own vertex buffer, so a static mesh, whose buffer is emptied, answers an empty
// list.
std::vector<Fw::TPoint3D> TTavolinMesh::GetCoordinates() const {
    const Fw::TVertexBuffer& vb = FData->VertexBuffer();
    std::vector<Fw::TPoint3D> r(static_cast<std::size_t>(vb.Length()));
    for (int i = 0; i < vb.Length(); ++i) r[static_cast<std::size_t>(i)] = vb.Vertices(i);
    return r;
}

void TTavolinMesh::SetCoordinates(const std::vector<Fw::TPoint3D>& AValue) {
    if (AValue.empty()) return;
    TMeshDef* def = MeshDef();
    if (def == nullptr) return;
    Fw::TVertexBuffer& vb = FData->VertexBuffer();
    const auto count = static_cast<std::size_t>(vb.Length());
    // One position of the definition may have been split into several vertices, for instance at a
    // seam. With a map that sends position 0 to vertices 0, 3 and 6, AValue[0] is written to all
    // three; a position without an entry goes to the vertex of the same index.
    const TVertexIndexMap* map = def->VertexIndexMap();
    // Positions past the vertex buffer, and map entries pointing past it,
    // have no vertex to go to.
    for (std::size_t i = 0; i < AValue.size(); ++i) {
        std::vector<std::uint32_t> targets;
        if (map != nullptr && map->TryGetValue(static_cast<std::uint32_t>(i), targets)) {
            for (std::uint32_t t : targets)
                if (t < count) vb.SetVertices(static_cast<std::int32_t>(t), AValue[i]);
        } else if (i < count) {
            vb.SetVertices(static_cast<std::int32_t>(i), AValue[i]);
        }
    }
    Repaint();
}

void TTavolinMesh::SetVertices(const std::map<int, Fw::TPoint3D>& AValue) {
    if (AValue.empty()) return;
    Fw::TVertexBuffer& vb = FData->VertexBuffer();
    for (const auto& [index, position] : AValue) {
        // Unlike SetCoordinates, an index outside the buffer throws. The map runs in ascending
        // order, so a negative key throws before anything is written, while one that is too large
        // throws after the smaller ones were set.
        if (index < 0 || index >= vb.Length()) throw Fw::Exception("failed to set vertices in mesh - invalid index");
        vb.SetVertices(index, position);
    }
    Repaint();
}

Fw::TControl3D* TTavolinMesh::GetModel() {
    // The model is looked up through the parents once and then remembered. A failed search is not
    // remembered, so a mesh that is parented later still finds its model.
    if (FModel != nullptr) return FModel;
    Fw::TFmxObject* parent = Parent();
    if (parent == nullptr) return nullptr;
    // This test has to come before the mesh test below: a model is itself a mesh, and would
    // otherwise be asked for the model above it instead of being the answer.
    if (IsRegisteredModel(parent)) FModel = dynamic_cast<Fw::TControl3D*>(parent);
    else if (parent->InheritsFrom(TTavolinMesh::ClassInfo())) FModel = static_cast<TTavolinMesh*>(parent)->GetModel();
    return FModel;
}

// Sets this mesh alone. ApplyMaterialSource and ApplyMaterialToAll carry a source down to the
// sub-meshes.
void TTavolinMesh::SetMaterialSource(Fw::TMaterialSource* AValue) { FMaterialSource = AValue; }

void TTavolinMesh::ApplyMaterialSource(Fw::TMaterialSource* ASource) {
    SetMaterialSource(ASource);
    for (TTavolinMesh* m : FMeshes) m->ApplyMaterialSource(ASource);
}

void TTavolinMesh::ApplyMaterialToAll(Fw::TMaterialSource* AMaterial) {
    SetMaterialSource(AMaterial);
    for (TTavolinMesh* m : FMeshes) m->ApplyMaterialToAll(AMaterial);
}

// Recomputes the normals in the definition as well as in the mesh data, as either may be the one
// that is drawn. Tangents follow afterwards because they are worked out against the new normals.
void TTavolinMesh::SetFlatShading(bool AValue) {
    FFlatShading = AValue;
    if (TMeshDef* def = MeshDef()) {
        if (AValue) def->CalcFaceNormals(true, true);
        else def->CalcSmoothNormals(TMeshDefCalculateNormalMethod::cnmSlowest, 0.001f, true);
    }
    // The mesh data of a static mesh is empty and is left out.
    if (FData->VertexBuffer().Length() > 0) {
        if (AValue) FData->CalcFaceNormals(true);
        else FData->CalcSmoothNormals(Fw::TCalculateNormalMethod::Slowest, 0.001f);
    }
    ComputeTangentsAndBinormals();
    for (TTavolinMesh* m : FMeshes) m->SetFlatShading(AValue);
}

void TTavolinMesh::SetTwoSide(bool AValue) {
    FTwoSide = AValue;
    for (TTavolinMesh* m : FMeshes) m->SetTwoSide(AValue);
}

void TTavolinMesh::SetOpacityValue(float AValue) {
    // A value above 1 is the way to ask for an opaque mesh: 1.5 gives opaque with opacity 1, while
    // exactly 1 gives full opacity but still not opaque.
    if (AValue > 1.0f) {
        SetOpaque(true);
        SetOpacity(1.0f);
    } else {
        SetOpaque(false);
        SetOpacity(AValue);
    }
    for (TTavolinMesh* m : FMeshes) m->SetOpacityValue(AValue);
}

void TTavolinMesh::SetVisibility(bool AValue) {
    SetVisible(AValue);
    for (TTavolinMesh* m : FMeshes) m->SetVisibility(AValue);
}

void TTavolinMesh::SetHitTestValue(bool AValue) {
    SetHitTest(AValue);
    for (TTavolinMesh* m : FMeshes) m->SetHitTestValue(AValue);
}

void TTavolinMesh::UpdateSubMeshInstanceCaches(const Fw::TMatrix3D& ABaseTransform,
                                               const std::vector<Fw::TMatrix3D>& AInstances) {
    for (TTavolinMesh* m : FMeshes) {
        // This overload replaces the sub-mesh's cache without calling back to its owner, so the
        // next line has to carry the list further down. Sub-meshes without an instance collection
        // get one here.
        m->Instances()->UpdateInstanceCache(ABaseTransform, AInstances);
        m->UpdateSubMeshInstanceCaches(ABaseTransform, AInstances);
    }
}

// Adds a bare cache entry with no item behind it. The answer is a cache slot, 1 for the first
// instance, and fits GetInstance and SetInstance.
int TTavolinMesh::AddInstance(const Fw::TMatrix3D& ATransform) { return Instances()->AddInstance(ATransform, false, ""); }

TTavolinMeshInstance* TTavolinMesh::AddInstanceItem(const std::string& AName) {
    return AddInstanceItem(AName, Fw::TMatrix3D::Identity());
}

TTavolinMeshInstance* TTavolinMesh::AddInstanceItem(const std::string& AName, const Fw::TMatrix3D& ATransform) {
    TTavolinMeshInstances* instances = Instances();
    // AddInstance answers an item index when it creates an item, which is what Items expects here.
    return instances->Items(instances->AddInstance(ATransform, true, AName));
}

bool TTavolinMesh::DeleteInstance(int AIndex) { return Instances()->DeleteInstance(AIndex); }
void TTavolinMesh::ClearInstances() { Instances()->ClearInstances(); }
Fw::TMatrix3D TTavolinMesh::GetInstance(int AIndex) const { return Instances()->GetInstance(AIndex); }
void TTavolinMesh::SetInstance(int AIndex, const Fw::TMatrix3D& AValue) { Instances()->SetInstance(AIndex, AValue); }

void TTavolinMesh::ComputeTangentsAndBinormals() {
    if (TMeshDef* def = MeshDef()) def->CalcTangentBinormals(false);
    SolveTangents(FData.get());
    for (TTavolinMesh* m : FMeshes) m->ComputeTangentsAndBinormals();
}

// Uses face normals whatever the flat shading switch says, and leaves that switch as it is.
void TTavolinMesh::ComputeAllNormalsAndTangents() {
    if (TMeshDef* def = MeshDef()) {
        def->CalcFaceNormals(true, true);
        def->CalcTangentBinormals(false);
    }
    if (FData->VertexBuffer().Length() > 0) FData->CalcFaceNormals(true);
    ComputeTangentsAndBinormals();
    for (TTavolinMesh* m : FMeshes) m->ComputeAllNormalsAndTangents();
}

// A static or not yet filled mesh has no vertices and is skipped.
void TTavolinMesh::SolveTangents(Fw::TMeshData* AData) {
    if (AData == nullptr || AData->VertexBuffer().Length() == 0) return;
    TMeshDef::CalcTangentBinormals(&AData->VertexBuffer(), &AData->IndexBuffer());
}

void TTavolinMesh::ComputeMeshDataTangents() { SolveTangents(FData.get()); }

// Copies a definition's geometry into mesh data; nothing happens when either is null.
// TTavolinVertexGroup extends this step to borrow its parent's vertices.
void TTavolinMesh::ApplyDefinitionToMeshData(TMeshDef* ADef, Fw::TMeshData* AData) {
    if (ADef != nullptr && AData != nullptr) ADef->ApplyToMeshData(AData);
}

// Turns the live mesh data into the definition's geometry and makes the mesh static. Both ways
// out, success and failure, leave the definition marked static.
void TTavolinMesh::BakeMeshDataToDefinition() {
    TMeshDef* def = MeshDef();
    if (def == nullptr) return;
    try {
        def->SetIsStatic(false);
        FData->BoundingBoxNeedsUpdate();
        FData->BoundingBox();
        DoParentChanged(Parent());
        // The buffers are emptied only after the definition has taken the geometry, so an
        // exception during the copy leaves the mesh data intact.
        def->ApplyFromMeshData(FData.get());
        FData->VertexBuffer().SetLength(0);
        FData->IndexBuffer().SetLength(0);
    } catch (...) {
        def->SetIsStatic(true);
        throw;
    }
    def->SetIsStatic(true);
}

Fw::TMatrix3D TTavolinMesh::GetMeshMatrix() { return MeshMatrixOf(MeshDef()); }

// Builds the matrix that places the raw geometry within the control's size according to the wrap
// mode. The definition is passed in because callers have already looked it up. Resize uses the
// geometry as it is.
Fw::TMatrix3D TTavolinMesh::MeshMatrixOf(TMeshDef* ADef) {
    if (FWrapMode == TMeshWrapMode::Resize) return Fw::TMatrix3D::Identity();
    try {
        Fw::TBoundingBox box;
        if (ADef != nullptr && ADef->IsStatic()) {
            box = ADef->GetBoundingBox();
            box = box.Offset({0.0f, box.Height() / 2.0f, 0.0f});
        } else {
            box = FData->BoundingBox();
        }
        // An inverted box means there is no geometry to measure; scaling by it would give a
        // meaningless matrix.
        if (box.Left > box.Right || box.Top > box.Bottom || box.Near > box.Far) return Fw::TMatrix3D::Identity();
        Fw::TPoint3D scale{Width(), Height(), Depth()};
        Fw::TPoint3D t1{0.0f, 0.0f, 0.0f};
        Fw::TPoint3D t2{0.0f, 0.0f, 0.0f};
        switch (FWrapMode) {
            case TMeshWrapMode::Fit: {
                // Under a mesh parent the parent's whole box is fitted rather than this part's
                // own, so parts of equal size are moved and scaled alike and keep their places
                // relative to each other.
                if (auto* parent = dynamic_cast<TTavolinMesh*>(Parent())) box = parent->GetUnwrappedBoundingBox();
                const Fw::TBoundingBox target = Fw::TBoundingBox::Create(-Width() / 2, -Height() / 2, -Depth() / 2,
                                                                        Width() / 2, Height() / 2, Depth() / 2);
                float ratio = 1.0f;
                const Fw::TBoundingBox fitted = box.FitInto(target, ratio);
                // FitInto gives the factor by which the box had to shrink, so a ratio of 2 means a
                // scale of 0.5. The same factor serves the three axes, which preserves
                // proportions.
                scale = {1.0f / ratio, 1.0f / ratio, 1.0f / ratio};
                t1 = {-box.Left, -box.Top, -box.Near};
                t2 = {fitted.Left, fitted.Top, fitted.Near};
                break;
            }
            case TMeshWrapMode::Stretch:
                scale = {1.0f, 1.0f, 1.0f};
                // An axis thinner than 0.0001, as in a flat plane, keeps scale 1 so that nothing
                // is divided by a value near zero. For a box from -1 to 3 and a width of 2, the
                // scale is 2 / 4 = 0.5: shifting by 1 gives 0 to 4, scaling 0 to 2, and the last
                // shift -1 to 1.
                if (box.Width() > 1e-4f) scale.X = Width() / box.Width();
                if (box.Height() > 1e-4f) scale.Y = Height() / box.Height();
                if (box.Depth() > 1e-4f) scale.Z = Depth() / box.Depth();
                t1 = {-box.Left, -box.Top, -box.Near};
                t2 = {-Width() / 2, -Height() / 2, -Depth() / 2};
                break;
            default:
                // The size alone (the translations are none): the scaling
                // as it is, without the products.
                return Fw::TMatrix3D::CreateScaling(scale);
        }
        // The near corner of the box is brought to the origin before scaling, so the scale does
        // not displace it; the second translation then puts it where the mode wants it.
        return Fw::TMatrix3D::CreateTranslation(t1) * Fw::TMatrix3D::CreateScaling(scale) *
               Fw::TMatrix3D::CreateTranslation(t2);
    } catch (...) {
        // A failure while measuring is answered with an unscaled mesh, so neither rendering nor
        // the bounding boxes have to handle it.
        return Fw::TMatrix3D::Identity();
    }
}

Fw::TBoundingBox TTavolinMesh::DataBoundingBox(TMeshDef* ADef) {
    // The definition is asked first because a static mesh has no vertices of its own to measure.
    if (ADef != nullptr) return ADef->GetBoundingBox();
    return FData->BoundingBox().Normalize();
}

Fw::TBoundingBox TTavolinMesh::GetBoundingBox() {
    TMeshDef* def = MeshDef();
    Fw::TBoundingBox box = TransformBoundingBox(DataBoundingBox(def), MeshMatrixOf(def));
    for (TTavolinMesh* m : FMeshes) {
        const Fw::TBoundingBox sub = m->GetBoundingBox();
        // A sub-mesh's box replaces an empty one instead of being joined to it. Otherwise a mesh
        // that only groups others would stretch the result to its own empty box.
        box = box.IsEmpty(1e-4f) ? sub : Fw::TBoundingBox::Union(box, sub);
    }
    return box;
}

// Element 0 of the instance cache is the mesh itself, drawn at its own
// place; the others place its data where they say.
Fw::TBoundingBox TTavolinMesh::GetAbsoluteBoundingBox() {
    Fw::TBoundingBox box = TTavolinTransform::GetAbsoluteBoundingBox();
    // FInstances is read directly, so measuring does not create a collection. Fewer than two
    // entries means slot 0 alone, the mesh that the base has already covered.
    if (FInstances == nullptr || FInstances->CachedInstancesCount() < 2) return box;
    const Fw::TBoundingBox data = DataBoundingBox(MeshDef());
    const Fw::TMatrix3D* instances = FInstances->CachedInstancesPtr();
    for (int i = 1; i < FInstances->CachedInstancesCount(); ++i)
        box = Fw::TBoundingBox::Union(box, TransformBoundingBox(data, instances[i]));
    return box;
}

// What Render draws: the mesh's own data placed as Render places it, and at
// each instance. The sub-meshes are drawn (and add their boxes) on their own.
void TTavolinMesh::AddDrawnBoxes(std::vector<Fw::TPlacedBox>& ABoxes) {
    TMeshDef* def = MeshDef();
    const Fw::TBoundingBox data = DataBoundingBox(def);
    // The wrap matrix applies before the absolute one, in the same order as in Render. The
    // instance matrices added below are used as they are, without either of them.
    ABoxes.push_back({data, MeshMatrixOf(def) * AbsoluteMatrix()});
    if (FInstances == nullptr || FInstances->CachedInstancesCount() < 2) return;
    const Fw::TMatrix3D* instances = FInstances->CachedInstancesPtr();
    for (int i = 1; i < FInstances->CachedInstancesCount(); ++i) ABoxes.push_back({data, instances[i]});
}

// Joins the raw boxes of the tree with no wrap matrix applied. Using GetBoundingBox instead would
// not end: a parent's box asks each sub-mesh, and a sub-mesh in Fit mode asks its parent again for
// its matrix.
Fw::TBoundingBox TTavolinMesh::GetUnwrappedBoundingBox() {
    Fw::TBoundingBox box;
    if (TMeshDef* def = MeshDef()) box = def->GetBoundingBox();
    else box = FData->BoundingBox();
    for (TTavolinMesh* m : FMeshes) box = Fw::TBoundingBox::Union(box, m->GetUnwrappedBoundingBox());
    return box;
}

// Looks through the sub-meshes first and keeps the nearest hit, then tries the mesh's own
// geometry. The mesh's own HitTest is not looked at here; only that of its sub-meshes is.
bool TTavolinMesh::RayCastIntersect(const Fw::TPoint3D& ARayPos, const Fw::TPoint3D& ARayDir,
                                    Fw::TPoint3D& AIntersection, Fw::TPoint3D& ANormal) {
    AIntersection = {0.0f, 0.0f, 0.0f};
    ANormal = {0.0f, -1.0f, 0.0f};
    bool result = false;
    // Also the reach of the test: a sub-mesh hit, or one in the definition, at this distance or
    // beyond does not count.
    double best = 1000000.0;
    for (TTavolinMesh* m : FMeshes) {
        // Switching hit testing off for a sub-mesh takes everything below it out of the search as
        // well.
        if (!m->HitTest()) continue;
        Fw::TPoint3D hit{}, normal{};
        if (!m->RayCastIntersect(ARayPos, ARayDir, hit, normal)) continue;
        const double d = (hit - ARayPos).Length();
        if (d < best) {
            best = d;
            AIntersection = hit;
            ANormal = normal;
            result = true;
        }
    }
    if (TMeshDef* def = MeshDef()) {
        Fw::TPoint3D hit{}, normal{};
        // A hit in the definition wins only when it is nearer than the sub-meshes. With sub-mesh
        // hits at 5 and 3, best is 3, and an own hit at 4 is dropped.
        if (def->RayCastIntersect(ARayPos, ARayDir, GetMeshMatrix(), AbsoluteMatrix(), hit, normal) &&
            (hit - ARayPos).Length() < best) {
            AIntersection = hit;
            ANormal = normal;
            result = true;
        }
    } else {
        Fw::TPoint3D hit{};
        if (FData->RayCastIntersect(ARayPos, ARayDir, hit)) {
            AIntersection = hit;
            // The mesh data reports no normal, so the direction from the hit back to the ray's
            // start is given instead.
            ANormal = (ARayPos - hit).Normalize();
            result = true;
        }
    }
    return result;
}

void TTavolinMesh::Render() {
    Fw::TContext3D* base = Context();
    // Without a usable context there is nothing to draw on, which is no error; a valid context of
    // the wrong class is, and throws.
    if (base == nullptr || !base->Valid()) return;
    auto* context = dynamic_cast<TTavolinContext*>(base);
    if (context == nullptr) throw Fw::EInvalidCast("Invalid class typecast");
    const bool isModel = IsRegisteredModel(this);
    // In the designer the box is drawn for a model and for a mesh that has no model recorded.
    // Meshes with a model are left out, so a model shows one box instead of one for each part.
    if (IsDesigning() && (isModel || FModel == nullptr)) {
        const Fw::TBoundingBox box = GetBoundingBox();
        context->DrawCube(box.CenterPoint(), {box.Width(), box.Height(), box.Depth()}, 1.0f,
                          Fw::TAlphaColor(0xFF6495EDu));
    }
    TMeshDef* def = MeshDef();
    // When the definition is drawn by vertex groups, the groups below draw the geometry, and
    // drawing it here too would double it.
    if (def == nullptr || def->RenderByVertexGroups()) return;
    try {
        // A model with a current clip draws the clip's baked frame; without
        // one (no clip, or not baked) a static mesh draws its static copy,
        // whose vertex data the mesh itself does not hold.
        TMeshBufferObject* frame = nullptr;
        if (auto* model = dynamic_cast<TTavolinModel*>(FModel.Get()); model != nullptr && def->GetModel() != nullptr)
            if (TTavolinAnimationManager* clips = model->AnimationManager())
                if (TTavolinAnimation* clip = clips->GetCurrent()) frame = clip->GetCurrentCachedFrame(def);
        // The buffer is chosen before any drawing. A baked frame goes first, and the static copy
        // is taken only when there is none.
        if (frame != nullptr) context->SetCurrentCache(frame);
        if (def->IsStatic()) {
            if (frame == nullptr) context->SetCurrentCache(def->BufferObject());
            // The mesh data is empty: draw with the static copy's index width.
            if (const TIndexBuffer* indices = def->IndexSource())
                if (FData->IndexBuffer().Format() != indices->Format()) FData->IndexBuffer().SetFormat(indices->Format());
        }
        TTavolinTransform::Render();
        // A model has the base rendering done and stops here, without setting up any geometry of
        // its own.
        if (isModel) return;
        // The culling state comes from the definition, not from the mesh's two-sided switch.
        switch (def->FaceOrientation()) {
            case TFaceOrientation::FrontFace: context->SetContextState(Fw::TContextState::csFrontFace); break;
            case TFaceOrientation::BackFace: context->SetContextState(Fw::TContextState::csBackFace); break;
            case TFaceOrientation::TwoFace: context->SetContextState(Fw::TContextState::csAllFace); break;
        }
        if (FFlatShading) context->SetFlatShading();
        // The geometry is wrapped into the control's size first and then placed in the scene. This
        // must precede the SetInstance call below, which reads the matrix back from the context.
        context->SetMatrix(GetMeshMatrix() * AbsoluteMatrix());
        Fw::TMaterial* material = Fw::TMaterialSource::ValidMaterial(MaterialSource());
        try {
            TTavolinMeshInstances* instances = Instances();
            // Slot 0 is the mesh itself and is rewritten for each draw, because a cache rebuild
            // leaves the identity there and the mesh may have moved since.
            instances->SetInstance(0, context->CurrentMatrix());
            context->SetInstances(instances->CachedInstancesCount(), instances->CachedInstancesPtr());
            FData->Render(*context, material, AbsoluteOpacity());
        } catch (const std::exception& e) {
            // The context was given a pointer into this mesh's cache. It is withdrawn on failure
            // too, so the next mesh is not drawn with these instances.
            context->SetInstances(0, nullptr);
            throw Fw::Exception(Fw::Format("failed to render object \"%s\" : %s", Name(), MessageOf(e)));
        }
        context->SetInstances(0, nullptr);
        if (FFlatShading) context->SetSmoothShading();
    } catch (const std::exception& e) {
        // Drops the buffer chosen above, so that a failed draw does not leave it set for whatever
        // is drawn next.
        context->SetCurrentCache(nullptr);
        throw Fw::Exception(Fw::Format("TTavolinMesh.Render(): %s", MessageOf(e)));
    }
}

void TTavolinMesh::RenderNormalsAndWireframe(Fw::TObject*, Fw::TContext3D* AContext) {
    if (AContext == nullptr) return;
    TMeshDef* def = MeshDef();
    const Fw::TVertexBuffer* vb = nullptr;
    // A static mesh has emptied its own buffers, so the lines are drawn from the definition's
    // sources.
    if (def != nullptr && def->IsStatic()) vb = def->VertexSource();
    else vb = &FData->VertexBuffer();
    const TIndexBuffer* ib = (def != nullptr && def->IsStatic()) ? def->IndexSource() : &FData->IndexBuffer();
    if (vb == nullptr || ib == nullptr) return;
    // A mesh of a model follows the model's wireframe and normals switches.
    bool normals = FShowNormals;
    Fw::TAlphaColor normalsColor = FNormalsColor;
    if (auto* model = dynamic_cast<TTavolinModel*>(GetModel())) {
        if (model->Wireframe() && model->WireframeMaterial() != nullptr && vb->Length() > 0 && ib->Length() > 0)
            AContext->DrawLines(*vb, *ib, model->WireframeMaterial()->Material(), 1.0f);
        normals = model->ShowNormals();
        normalsColor = model->NormalsColor();
    }
    // The vertices carry normals only if their format includes them; without them there is nothing
    // to draw.
    if (!normals || !vb->HasFormat(Fw::TVertexFormat::Normal)) return;
    const Fw::TAlphaColor tangentColor = SwapRedBlue(FNormalsColor);
    const bool tangents = vb->HasFormat(Fw::TVertexFormat::Tangent);
    for (int i = 0; i < vb->Length(); ++i) {
        const Fw::TPoint3D v = vb->Vertices(i);
        AContext->DrawLine(v, v + vb->Normals(i) * 0.25f, 1.0f, normalsColor);
        if (tangents) AContext->DrawLine(v, v + vb->Tangents(i) * 0.25f, 1.0f, tangentColor);
    }
}

void TTavolinMesh::FetchPartsAhead() const {
    TTavolinTransform::FetchPartsAhead();
    const Fw::TMeshData& data = *FData;
    // The head of the data: a longer one streams in as it is read.
    FetchBlockAhead(data.VertexBuffer().Buffer(), std::min<std::size_t>(data.VertexBuffer().Size(), 256));
    FetchBlockAhead(data.IndexBuffer().Buffer(), std::min<std::size_t>(data.IndexBuffer().Size(), 64));
    FetchBlockAhead(FMeshes.data(), 8);
}

void TTavolinMesh::DoDuplicate(Fw::TComponent* ASource, TTavolinDuplicator* ADuplicator) {
    TTavolinTransform::DoDuplicate(ASource, ADuplicator);
    TTavolinMesh* owning = nullptr;
    // A copy without a parent is listed by the mesh that owns it. Notification takes it off that
    // list again when it is removed.
    if (Parent() != nullptr) owning = dynamic_cast<TTavolinMesh*>(Parent());
    else owning = dynamic_cast<TTavolinMesh*>(Owner());
    if (owning != nullptr) owning->AppendMesh(this);
    auto* source = dynamic_cast<TTavolinMesh*>(ASource);
    if (source == nullptr) throw Fw::EInvalidCast("Invalid class typecast");
    // The geometry is copied, so later changes to either mesh's data stay apart; the definition is
    // the part they may share.
    FData->Assign(*source->MeshData());
    // The copy shares the definition its source owns; the last one frees it.
    if (Def() != nullptr && Def() == source->Def() && MeshOwnsDefinition(Def())) ShareDefinition(Def());
}

// Sets the mesh up from a definition in an order that matters: definition, name, own geometry,
// placement, children, material, and at the end the collections, which then see the finished tree.
// A definition that is not a mesh definition raises an exception; null does nothing.
void TTavolinMesh::LoadFromDefinition(TCustomDef* ADef) {
    if (ADef == nullptr) return;
    try {
        TTavolinTransform::LoadFromDefinition(ADef);
        auto* def = dynamic_cast<TMeshDef*>(ADef);
        if (def == nullptr) throw Fw::EInvalidCast("Invalid class typecast");
        SetDef(def);
        if (QualifiedName().empty()) SetQualifiedName(def->Id());
        SetUniqueName(this, def->GetQualifiedComponentName());
        def->IncCopyCount();
        // A static definition keeps the geometry to itself, and Render draws from its buffers.
        if (!def->IsStatic()) ApplyDefinitionToMeshData(def, FData.get());
        AssignLocalMatrix(this, def->Transform(), true, true, true, false);
        LoadChildrenFromDefinition(def);
        if (TMaterialRefDef* ref = def->Material()) {
            TMeshMaterialFactory factory = MeshMaterialFactory();
            if (factory != nullptr) {
                Fw::TMaterialSource* source = nullptr;
                // Synchronize runs the factory on the main thread and waits for it, so a load
                // running in a worker thread can go on with source already set.
                Fw::TThread::Synchronize(nullptr, [&] { source = factory(this, def->GetModel(), ref); });
                if (source != nullptr) SetMaterialSource(source);
            }
            if (TMaterialDef* material = ref->Reference()) {
                // A material that says nothing about opacity also undoes a translucent state the
                // mesh was left in.
                if (material->UseOpacity) {
                    SetOpaque(false);
                    SetOpacity(material->Opacity);
                } else if (!Opaque()) {
                    SetOpaque(true);
                }
                if (material->DoubleSided) {
                    // Set on the definition as well because Render takes the culling state from
                    // there.
                    def->SetFaceOrientation(TFaceOrientation::TwoFace);
                    SetTwoSide(true);
                }
            }
        }
        UpdateCollections();
    } catch (const std::exception& e) {
        // A child mesh's failure comes through its parent's load already
        // prefixed: the prefix is said once.
        const std::string message = MessageOf(e);
        if (message.rfind(SLoadFromDefinitionPrefix, 0) == 0) throw Fw::Exception(message);
        throw Fw::Exception(std::string(SLoadFromDefinitionPrefix) + message);
    }
}

// Creates a control for each child definition and loads it, which repeats the process for the
// levels below. The kind is chosen by the definition's class, and one that is not known here ends
// the load with an exception.
void TTavolinMesh::LoadChildrenFromDefinition(TTransformDef* ADef) {
    TTransformDefList* children = ADef != nullptr ? ADef->Children() : nullptr;
    if (children == nullptr) return;
    for (int i = 0; i < children->Count(); ++i) {
        TTransformDef* child = children->Items(i);
        TTavolinTransform* control = nullptr;
        if (auto* meshDef = dynamic_cast<TMeshDef*>(child)) {
            TTavolinMesh* mesh = dynamic_cast<TVertexGroupDef*>(meshDef) != nullptr
                                     ? static_cast<TTavolinMesh*>(Fw::Create<TTavolinVertexGroup>(this))
                                     : Fw::Create<TTavolinMesh>(this);
            // Forms do not save these controls, since loading the definition makes them again.
            mesh->SetStored(false);
            // Parented, it is in this mesh's list.
            mesh->SetParent(this);
            control = mesh;
        } else if (dynamic_cast<TSegmentDef*>(child) != nullptr) {
            control = Fw::Create<TTavolinSegment>(this);
            control->SetStored(false);
            control->SetParent(this);
        } else if (dynamic_cast<TGroupDef*>(child) != nullptr) {
            control = Fw::Create<TTavolinGroup>(this);
            control->SetStored(false);
            control->SetParent(this);
        } else {
            throw Fw::Exception(Fw::Format("todo: %s type not supported yet in hierarchy", child->ClassName()));
        }
        // Loading comes after parenting because a vertex group looks for its parent's vertex
        // buffer while it loads. The parent has filled that buffer by then, as it applies its own
        // geometry before its children.
        control->LoadFromDefinition(child);
    }
}

void TTavolinMesh::ApplyDefinitionProperties(TTransformDef* ADef) {
    TTavolinTransform::ApplyDefinitionProperties(ADef);
    auto* def = dynamic_cast<TMeshDef*>(ADef);
    if (def == nullptr) throw Fw::EInvalidCast("Invalid class typecast");
    const TProperties& props = def->Properties();
    TValue value;
    if (props.TryGetValue("WrapMode", value)) {
        const int mode = value.AsInteger();
        // A stored number outside the modes, whose last one is Resize, is ignored and the current
        // mode stays.
        if (mode >= 0 && mode <= static_cast<int>(TMeshWrapMode::Resize)) SetWrapMode(static_cast<TMeshWrapMode>(mode));
    }
    if (props.TryGetValue("FlatShading", value)) SetFlatShading(value.AsBoolean());
    if (props.TryGetValue("ShowNormals", value)) FShowNormals = value.AsBoolean();
    if (props.TryGetValue("NormalsColor", value)) SetNormalsColor(value.AsType<Fw::TAlphaColorF>().ToAlphaColor());
    // A definition without instances leaves those the mesh has; one with instances replaces them.
    if (def->Instances().Count() > 0) {
        ClearInstances();
        for (int i = 0; i < def->Instances().Count(); ++i) {
            TMeshInstanceDef* instance = def->Instances().Items(i);
            TTavolinMeshInstance* item = AddInstanceItem(instance->Id());
            // SetPoint raises the change handlers, so each line recomposes the item's matrix. The
            // rotation in particular has to arrive this way, since the quaternion is built only
            // from changes of the angles.
            item->Position()->SetPoint(instance->Position);
            item->Scale()->SetPoint(instance->Scale);
            item->RotationCenter()->SetPoint(instance->RotationCenter);
            item->RotationAngle()->SetPoint(instance->RotationAngle);
        }
    }
}

// The counterpart of ApplyDefinitionProperties, with the same property names. Bare cache entries
// made by AddInstance have no item and are not stored.
void TTavolinMesh::StoreToDefinition(TCustomDef* ADef) {
    TTavolinTransform::StoreToDefinition(ADef);
    auto* def = dynamic_cast<TMeshDef*>(ADef);
    if (def == nullptr) throw Fw::EInvalidCast("Invalid class typecast");
    // The list is rebuilt from scratch, so storing twice does not double the instances.
    def->Instances().Clear();
    if (FInstances != nullptr) {
        for (int i = 0; i < FInstances->Count(); ++i) {
            TTavolinMeshInstance* item = FInstances->Items(i);
            auto* instance = new TMeshInstanceDef(def);
            instance->SetId(item->GetDisplayName());
            instance->Position = item->Position()->Point();
            instance->Scale = item->Scale()->Point();
            instance->RotationAngle = item->RotationAngle()->Point();
            instance->RotationCenter = item->RotationCenter()->Point();
            def->Instances().Add(instance);
        }
    }
    TProperties& props = def->Properties();
    props.AddOrSetValue("WrapMode", TValue::FromInteger(static_cast<int>(FWrapMode)));
    props.AddOrSetValue("FlatShading", TValue::FromBoolean(FFlatShading));
    props.AddOrSetValue("ShowNormals", TValue::FromBoolean(FShowNormals));
    props.AddOrSetValue("NormalsColor", TValue::From(Fw::TAlphaColorF::Create(FNormalsColor)));
}

void TTavolinMesh::RegisterClass() {
    // The names go by position, so they must stay in the order of the enumeration's values.
    Fw::RegisterEnum<TMeshWrapMode>({"Original", "Fit", "Stretch", "Resize"});
    Fw::TClassBuilder<TTavolinMesh>("Tavolin.Mesh")
        .Property("FrustumCullingCheck", &TTavolinMesh::FrustumCullingCheck, &TTavolinMesh::SetFrustumCullingCheck)
            .Default(true)
        .Property("Instances", &TTavolinMesh::Instances, &TTavolinMesh::SetInstances)
        .Property("WrapMode", &TTavolinMesh::WrapMode, &TTavolinMesh::SetWrapMode).Default(TMeshWrapMode::Original)
        .Property("MaterialSource", &TTavolinMesh::MaterialSource, &TTavolinMesh::SetMaterialSource)
        .Property("Materials", &TTavolinMesh::Materials)
        .Property("Behaviours", &TTavolinMesh::Behaviours)
        .Property("MeshCollection", &TTavolinMesh::MeshCollection)
        // Paths and animations reach the positions; forms do not carry them.
        .Property("Coordinates", &TTavolinMesh::GetCoordinates, &TTavolinMesh::SetCoordinates).Streamed()
            .Stored(false)
        .Property("Vertices", &TTavolinMesh::GetCoordinates).Public()
        .Property("Model", &TTavolinMesh::Model, &TTavolinMesh::SetModel).Public()
        .Property("IsStatic", &TTavolinMesh::GetIsStatic, &TTavolinMesh::SetIsStatic).Public()
        .Property("ReferencedName", &TTavolinMesh::ReferencedName, &TTavolinMesh::SetReferencedName).Public()
        .Property("ShowNormals", &TTavolinMesh::ShowNormals, &TTavolinMesh::SetShowNormals).Public()
        .Property("NormalsColor", &TTavolinMesh::NormalsColor, &TTavolinMesh::SetNormalsColor).Public()
        .Property("FlatShading", &TTavolinMesh::FlatShading, &TTavolinMesh::SetFlatShading).Public()
        .Field("FInstances", &TTavolinMesh::FInstances)
        .Field("FMeshes", &TTavolinMesh::FMeshes)
        .Field("FWrapMode", &TTavolinMesh::FWrapMode)
        .Field("FShowNormals", &TTavolinMesh::FShowNormals)
        .Field("FNormalsColor", &TTavolinMesh::FNormalsColor)
        .Field("FMaterialSource", &TTavolinMesh::FMaterialSource, Fw::TFieldFlag::ReferenceOnly)
        .Field("FReferencedName", &TTavolinMesh::FReferencedName)
        .Field("FFlatShading", &TTavolinMesh::FFlatShading);
    // The instance collection is made on first use: a copy makes its own
    // only when its source has one, and takes the source's items into it.
    Fw::TClassInfo* info = TTavolinMesh::ClassInfo();
    for (const Fw::TFieldInfo* field : info->GetFields()) {
        // The field list may hold inherited fields too; only the one declared by this class is to
        // be changed.
        if (field->Owner != info || field->Name != "FInstances") continue;
        // The listed field is const, so a copy gets the new copying rule and is handed back
        // through AddField.
        Fw::TFieldInfo instances = *field;
        instances.CopyValue = [](Fw::TObject* ADst, Fw::TObject* ASrc) {
            if (TTavolinMeshInstances* from = static_cast<TTavolinMesh*>(ASrc)->FInstances)
                static_cast<TTavolinMesh*>(ADst)->Instances()->Assign(from);
        };
        info->AddField(std::move(instances));
        // The walk ends here because AddField has just changed the fields it was going through.
        break;
    }
}

// ---------------------------------------------------------------------------
// TTavolinVertexGroup

TTavolinVertexGroup::TTavolinVertexGroup(Fw::TComponent* AOwner) : TTavolinMesh(AOwner) {
    // Keeps hold of the group's own vertex buffer, as loading may put the parent's in its place.
    FStoredVertexBuffer = FData->VertexBufferPtr();
}

TTavolinVertexGroup::~TTavolinVertexGroup() {
    // The parent's buffer is only lent: the group's own goes back in place.
    FData->SetVertexBuffer(FStoredVertexBuffer);
}

void TTavolinVertexGroup::ApplyDefinitionToMeshData(TMeshDef* ADef, Fw::TMeshData* AData) {
    // The group's geometry is applied first and only then is the vertex buffer swapped for the
    // parent's, so the group keeps its own indices but reads the shared vertices. Swapped earlier,
    // the parent's buffer would be the one written to. Without a mesh as parent the group keeps
    // its own vertices.
    TTavolinMesh::ApplyDefinitionToMeshData(ADef, AData);
    if (AData == nullptr) return;
    if (auto* parent = dynamic_cast<TTavolinMesh*>(Parent())) AData->SetVertexBuffer(parent->MeshData()->VertexBufferPtr());
}

// Goes straight to the transform's version and leaves out the mesh's buffers and sub-mesh list.
void TTavolinVertexGroup::FetchPartsAhead() const { TTavolinTransform::FetchPartsAhead(); }

void TTavolinVertexGroup::RegisterClass() { Fw::TClassBuilder<TTavolinVertexGroup>("Tavolin.Mesh"); }

namespace Mesh {

void Initialize() {
    // The collection classes come first because the mesh's published properties refer to them.
    MeshCollections::RegisterClasses();
    TTavolinMeshInstance::RegisterClass();
    TTavolinMeshInstances::RegisterClass();
    TTavolinMesh::RegisterClass();
    TTavolinVertexGroup::RegisterClass();
}

void Finalize() {
    // Undoes Initialize in reverse, so a class goes before the ones it was built on.
    Fw::UnregisterClass(TTavolinVertexGroup::ClassInfo());
    Fw::UnregisterClass(TTavolinMesh::ClassInfo());
    Fw::UnregisterClass(TTavolinMeshInstances::ClassInfo());
    Fw::UnregisterClass(TTavolinMeshInstance::ClassInfo());
    MeshCollections::UnregisterClasses();
}

}  // namespace Mesh

}  // namespace Tavolin

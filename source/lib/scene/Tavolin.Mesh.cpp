#include "lib/scene/Tavolin.Mesh.h"

#include <cmath>

#include "framework/core/ClassBuilder.h"
#include "framework/math/Types.h"
#include "lib/utils/Tavolin.Utils.Matrices.h"

namespace Tavolin {

namespace {

constexpr double DegToRad = 3.14159265358979323846 / 180.0;

// Into [0, 360): whole turns off, 360 added to a negative rest.
float NormalizedDegrees(float AAngle) {
    const double a = AAngle;
    double r = a - std::trunc(a / 360.0) * 360.0;
    if (r < 0.0) r += 360.0;
    if (r >= 360.0) r -= 360.0;
    return static_cast<float>(r);
}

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
    explicit TUpdateGuard(std::atomic<int>& ACount) : FCount(ACount) { ++FCount; }
    ~TUpdateGuard() { --FCount; }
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
    FRotationAngle->OnChange = Fw::TNotifyEvent::Bind<&TTavolinMeshInstance::RotationChanged>(this);
    FRotationAngle->OnChangeX = Fw::TNotifyEvent::Bind<&TTavolinMeshInstance::RotationXChanged>(this);
    FRotationAngle->OnChangeY = Fw::TNotifyEvent::Bind<&TTavolinMeshInstance::RotationYChanged>(this);
    FRotationAngle->OnChangeZ = Fw::TNotifyEvent::Bind<&TTavolinMeshInstance::RotationZChanged>(this);
}

TTavolinMeshInstance::~TTavolinMeshInstance() = default;

void TTavolinMeshInstance::AfterConstruction() {
    Fw::TCollectionItem::AfterConstruction();
    CollectionChanged();
}

void TTavolinMeshInstance::BeforeDestruction() {
    auto* collection = dynamic_cast<TTavolinMeshInstances*>(Collection());
    Fw::TCollectionItem::BeforeDestruction();
    if (collection != nullptr && collection != Collection()) collection->Changed();
}

void TTavolinMeshInstance::CollectionChanged() {
    if (auto* collection = dynamic_cast<TTavolinMeshInstances*>(Collection())) collection->Changed();
}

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

void TTavolinMeshInstance::ResetRotationAngle() {
    if (Updating()) return;
    FQuaternion = Fw::TQuaternion3D::Identity();
    MatrixChanged(this);
    FRotationAngle->SetPointNoChange({0.0f, 0.0f, 0.0f});
    FSavedRotationAngle = {0.0f, 0.0f, 0.0f};
}

void TTavolinMeshInstance::MatrixChanged(Fw::TObject*) {
    if (Updating()) return;
    Fw::TMatrix3D t = Fw::TMatrix3D::Identity();
    if (!AllNear(FScale->Point(), {1.0f, 1.0f, 1.0f}, Fw::TEpsilon::Vector))
        t = t * Fw::TMatrix3D::CreateScaling(FScale->Point());
    if (AllNear(FRotationAngle->Point(), {0.0f, 0.0f, 0.0f}, Fw::TEpsilon::Vector)) {
        FSavedRotationAngle = {0.0f, 0.0f, 0.0f};
        FQuaternion = Fw::TQuaternion3D::Identity();
    } else {
        Fw::TMatrix3D r = FQuaternion.ToMatrix3D();
        const Fw::TPoint3D center = FRotationCenter->Point();
        if (!AllNear(center, {0.0f, 0.0f, 0.0f}, Fw::TEpsilon::Position))
            r = Fw::TMatrix3D::CreateTranslation(-center) * r * Fw::TMatrix3D::CreateTranslation(center);
        t = t * r;
    }
    if (!AllNear(FPosition->Point(), {0.0f, 0.0f, 0.0f}, Fw::TEpsilon::Position))
        t = t * Fw::TMatrix3D::CreateTranslation(FPosition->Point());
    FTransform = t;
    CollectionChanged();
}

void TTavolinMeshInstance::RotationChanged(Fw::TObject*) {
    if (Updating()) return;
    const Fw::TPoint3D angles = FRotationAngle->Point();
    Fw::TPoint3D shown = angles;
    bool changed = false;
    for (int axis = 0; axis < 3; ++axis) {
        const auto i = static_cast<std::size_t>(axis);
        const float delta = NormalizedDegrees(angles[i] - FSavedRotationAngle[i]);
        if (delta == 0.0f) continue;
        FQuaternion = FQuaternion * AxisRotation(axis, delta);
        shown[i] = NormalizedDegrees(angles[i]);
        changed = true;
    }
    if (!changed) return;
    FSavedRotationAngle = angles;
    FRotationAngle->SetPointNoChange(shown);
    MatrixChanged(this);
}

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
    if (dest == nullptr) {
        Fw::TCollectionItem::AssignTo(ADest);
        return;
    }
    {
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

const Fw::TMatrix3D* TTavolinMeshInstances::CachedInstancesPtr() {
    if (FCachedInstances.empty()) FCachedInstances.push_back(Fw::TMatrix3D::Identity());
    return FCachedInstances.data();
}

int TTavolinMeshInstances::CachedInstancesCount() {
    if (FCachedInstances.empty()) FCachedInstances.push_back(Fw::TMatrix3D::Identity());
    return static_cast<int>(FCachedInstances.size());
}

void TTavolinMeshInstances::Changed() {
    if (FDestroying) return;
    FCacheUpdated = false;
    UpdateInstanceCache();
}

void TTavolinMeshInstances::UpdateInstanceCache() {
    if (FCacheUpdated) return;
    FCachedInstances.assign(1, Fw::TMatrix3D::Identity());
    FCachedInstances.reserve(static_cast<std::size_t>(Count()) + 1);
    for (int i = 0; i < Count(); ++i) FCachedInstances.push_back(Items(i)->Transform());
    FCacheUpdated = true;
    if (auto* owner = dynamic_cast<IMeshInstanceCacheOwner*>(GetOwner()))
        owner->UpdateSubMeshInstanceCaches(Fw::TMatrix3D::Identity(), FCachedInstances);
}

void TTavolinMeshInstances::UpdateInstanceCache(const Fw::TMatrix3D& ABaseTransform,
                                                const std::vector<Fw::TMatrix3D>& AInstances) {
    std::vector<Fw::TMatrix3D> cache;
    cache.reserve(AInstances.size());
    for (const Fw::TMatrix3D& m : AInstances) cache.push_back(m * ABaseTransform);
    FCachedInstances = std::move(cache);
    FCacheUpdated = true;
}

Fw::TMatrix3D TTavolinMeshInstances::GetInstance(int AIndex) const {
    if (AIndex < 0 || AIndex >= static_cast<int>(FCachedInstances.size()))
        throw Fw::Exception("failed to get instance transformation - invalid instance index");
    return FCachedInstances[static_cast<std::size_t>(AIndex)];
}

void TTavolinMeshInstances::SetInstance(int AIndex, const Fw::TMatrix3D& AValue) {
    if (FCachedInstances.empty()) FCachedInstances.push_back(Fw::TMatrix3D::Identity());
    if (AIndex < 0 || AIndex >= static_cast<int>(FCachedInstances.size()))
        throw Fw::Exception("failed to set instance transformation - invalid instance index");
    FCachedInstances[static_cast<std::size_t>(AIndex)] = AValue;
}

int TTavolinMeshInstances::AddInstance(const Fw::TMatrix3D& ATransform, bool ACreateItem, const std::string& AName) {
    if (ACreateItem) {
        auto* item = Fw::Create<TTavolinMeshInstance>(this);
        item->SetTransform(ATransform);
        item->SetDisplayName(AName);
        return item->Index();
    }
    FCacheUpdated = true;
    if (FCachedInstances.empty()) {
        FCachedInstances = {Fw::TMatrix3D::Identity(), ATransform};
        return 1;
    }
    FCachedInstances.push_back(ATransform);
    return static_cast<int>(FCachedInstances.size()) - 1;
}

bool TTavolinMeshInstances::DeleteInstance(int AIndex) {
    if (Count() > 0) {
        if (AIndex < 0 || AIndex >= Count()) return false;
        Delete(AIndex);
        return true;
    }
    const int length = static_cast<int>(FCachedInstances.size());
    if (AIndex < 0 || AIndex >= length) return false;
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
    Clear();
    FCachedInstances.assign(1, Fw::TMatrix3D::Identity());
    FCacheUpdated = true;
}

void TTavolinMeshInstances::RegisterClass() { Fw::TClassBuilder<TTavolinMeshInstances>("Tavolin.Mesh"); }

namespace Mesh {

void Initialize() {
    TTavolinMeshInstance::RegisterClass();
    TTavolinMeshInstances::RegisterClass();
}

void Finalize() {
    Fw::UnregisterClass(TTavolinMeshInstances::ClassInfo());
    Fw::UnregisterClass(TTavolinMeshInstance::ClassInfo());
}

}  // namespace Mesh

}  // namespace Tavolin

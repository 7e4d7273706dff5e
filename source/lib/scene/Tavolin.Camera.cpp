/*
 * Ties a framework camera to a camera definition and draws a marker for it at design time.
 * AfterConstruction gives a camera outside a mesh a definition of its own, while
 * LoadFromDefinition points FDef at the caller's definition and takes target, FOV and local matrix
 * from it. FSelfDef holds what the camera itself has to free, whatever FDef points to by then. A
 * matrix change, or a copy from another engine camera, raises FUpdateNeeded.
 */
#include "lib/scene/Tavolin.Camera.h"

#include "framework/core/ClassBuilder.h"
#include "framework/core/FormStreaming.h"
#include "lib/definitions/Tavolin.DefTypes.Light.h"
#include "lib/definitions/Tavolin.DefTypes.Utils.h"
#include "lib/scene/Tavolin.Mesh.h"

namespace Tavolin {

namespace {
constexpr Fw::TAlphaColor MarkerBodyColor = 0xFF60A799u;
constexpr Fw::TAlphaColor MarkerLensColor = 0xFF9C60A7u;

void DrawMarkerCubes(Fw::TContext3D* AContext) {
    AContext->FillCube({0.0f, 0.0f, 0.0f}, {0.8f, 0.8f, 0.8f}, 1.0f, MarkerBodyColor);
    // The lens box is 1.4 deep around z = 0.5, so it runs from -0.2 to 1.2 and sticks out 0.8 past
    // the body, which ends at 0.4.
    AContext->FillCube({0.0f, 0.0f, 0.5f}, {0.3f, 0.3f, 1.4f}, 1.0f, MarkerLensColor);
}
}  // namespace

TTavolinCamera::TTavolinCamera(Fw::TComponent* AOwner) : Fw::TCamera(AOwner) {}

TTavolinCamera::~TTavolinCamera() {
    FDef = nullptr;
    // Only the camera's own definition is freed. FDef may point to one a model still uses, so it
    // is merely cleared.
    if (FDefIsStandalone) delete FSelfDef;
    FSelfDef = nullptr;
}

void TTavolinCamera::AfterConstruction() {
    Fw::TCamera::AfterConstruction();
    if (FDef != nullptr) return;
    // A camera under a mesh belongs to a model, which hands it the definition
    // it was read from.
    if (dynamic_cast<TTavolinMesh*>(Owner()) != nullptr) {
        FDefIsStandalone = false;
        return;
    }
    FSelfDef = new TCameraDef(nullptr);
    FDefIsStandalone = true;
    FDef = FSelfDef;
}

Fw::TMatrix3D TTavolinCamera::PerspectiveMatrix() const { throw Fw::Exception(""); }

void TTavolinCamera::LoadFromDefinition(TCameraDef* ADef) {
    if (ADef == nullptr) return;
    // A definition the camera made for itself stays in FSelfDef and is still freed by the
    // destructor.
    FDef = ADef;
    // A name its owner holds already (a second build of the same model)
    // gets a number.
    if (Name().empty()) SetName(GetUniqueComponentName(this, ADef->GetQualifiedComponentName()));
    Fw::TControl3D* target = nullptr;
    if (!ADef->Target.empty()) target = dynamic_cast<Fw::TControl3D*>(Fw::FindGlobalComponent(ADef->Target));
    SetTarget(target);
    SetFOV(ADef->FOV);
    AssignLocalMatrix(this, ADef->Transform(), true, true, true, true);
}

void TTavolinCamera::AssignFrom(Fw::TPersistent* ASrc) {
    auto* src = dynamic_cast<Fw::TCamera*>(ASrc);
    if (src == nullptr) return;
    SetAbsolutePosition(src->AbsolutePosition());
    // The rotation starts from none, so the angles are not added to the
    // current ones.
    SetQuaternionValue(Fw::TQuaternion3D::Identity());
    SetSavedRotationAngle({0.0f, 0.0f, 0.0f});
    RotationAngle()->SetPointNoChange({0.0f, 0.0f, 0.0f});
    RotationAngle()->SetPoint(src->RotationAngle()->Point());
    SetTarget(src->Target());
    SetAngleOfView(src->AngleOfView());
    if (dynamic_cast<TTavolinCamera*>(ASrc) != nullptr) FUpdateNeeded = true;
}

void TTavolinCamera::DoDuplicate(Fw::TComponent* ASource, TTavolinDuplicator*) {
    auto* source = dynamic_cast<TTavolinCamera*>(ASource);
    // With a source on its own definition the copy goes back to its own too; sharing the pointer
    // would leave it dangling once the source is freed.
    if (source != nullptr && source->FDef == source->FSelfDef) FDef = FSelfDef;
}

void TTavolinCamera::MatrixChanged(Fw::TObject* ASender) {
    FUpdateNeeded = true;
    Fw::TCamera::MatrixChanged(ASender);
}

void TTavolinCamera::DefineProperties(Fw::TFiler& AFiler) {
    Fw::TCamera::DefineProperties(AFiler);
    // Older forms carry the planes; they are read and dropped.
    const auto drop = [](Fw::TReader& AReader) { (void)AReader.ReadFloat(); };
    // Without a writer and with the last argument false, the planes are read from a form but not
    // written back.
    AFiler.DefineProperty("NearPlane", drop, nullptr, false);
    AFiler.DefineProperty("FarPlane", drop, nullptr, false);
}

void TTavolinCamera::Render() {
    if (Tag() == DesignObjectTag) return;
    Fw::TContext3D* context = Context();
    if (context == nullptr || !context->Valid() || !IsDesigning()) return;
    if (Target() == nullptr) {
        DrawMarkerCubes(context);
        context->DrawLine({0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1000.0f}, 1.0f, MarkerLensColor);
        return;
    }
    // The context is shared with whatever is drawn next, so its matrix is put back on the normal
    // path and on an exception alike.
    const Fw::TMatrix3D saved = context->CurrentMatrix();
    try {
        const Fw::TPoint3D d = AbsolutePosition() - Target()->AbsolutePosition();
        const Fw::TMatrix3D look =
            Fw::TMatrix3D::CreateLookAtDirRH({0.0f, 0.0f, 0.0f}, -d, {0.0f, -1.0f, 0.0f}).Inverse();
        context->SetMatrix(look * saved);
        DrawMarkerCubes(context);
        context->SetMatrix(Fw::TMatrix3D::Identity());
        // Both ends are absolute points, hence the identity matrix. With the camera at (0, 0, -10)
        // and the target at the origin, -d is (0, 0, 10) and the line ends at z = 9990.
        context->DrawLine(AbsolutePosition(), AbsolutePosition() + (-d) * 1000.0f, 1.0f, MarkerLensColor);
    } catch (...) {
        context->SetMatrix(saved);
        throw;
    }
    context->SetMatrix(saved);
}

void TTavolinCamera::RegisterClass() {
    Fw::TClassBuilder<TTavolinCamera>("Tavolin.Camera")
        .Property("FOV", &TTavolinCamera::FOV, &TTavolinCamera::SetFOV).Default(45.0f)
        .Field("FDef", &TTavolinCamera::FDef)
        .Field("FUpdateNeeded", &TTavolinCamera::FUpdateNeeded);
}

namespace Camera {
void Initialize() { TTavolinCamera::RegisterClass(); }
void Finalize() { Fw::UnregisterClass(TTavolinCamera::ClassInfo()); }
}  // namespace Camera

}  // namespace Tavolin

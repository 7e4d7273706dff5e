/*
 * Renders a planar mirror by moving a private pass camera to the mirror image of the scene camera.
 * BeginSetup assigns the scene camera to the pass camera, installs that in the viewport, sets a
 * clip plane on the mirror and ends in SetupMatrices; EndSetup removes the plane and gives the
 * viewport its camera back. GetViewMatrix gets the view from ComputeMirrorView and also leaves the
 * angle and projection that later steps read, so it has to run first. An eye that is not in front
 * of the mirror gets a flipped copy of the frame's camera matrix instead.
 */
#include "lib/rendering/Tavolin.Controller.Passes.Reflection.h"

#include <cmath>
#include <numbers>

#include "framework/controls3d/Controls3D.h"
#include "framework/controls3d/Objects3D.h"
#include "framework/core/ClassBuilder.h"
#include "framework/core/FormStreaming.h"
#include "lib/context/Tavolin.Context.Types.h"
#include "lib/context/Tavolin.Context.h"
#include "lib/rendering/Tavolin.Viewport.h"
#include "lib/scene/Tavolin.Camera.h"
#include "lib/scene/Tavolin.Control.h"

namespace Tavolin {

using Fw::TContextState;

bool ComputeMirrorView(const Fw::TPoint3D& AE, const Fw::TPoint3D& AD, const Fw::TPoint3D& AP, const Fw::TPoint3D& AN,
                       float AMirrorSize, Fw::TPoint3D& AEye, Fw::TPoint3D& AIntersection, float& AAngleOfView) {
    const Fw::TPoint3D dir = AD.Normalize();
    Fw::TPoint3D hit = AP;
    // The reset to AP discards whatever a failed ray cast may have left in hit.
    if (!Fw::RayCastPlaneIntersect(AE, dir, AP, AN, hit)) hit = AP;
    const Fw::TPoint3D v = hit - AE;
    const float distance = v.Length();
    const Fw::TPoint3D vn = v.Normalize();
    const Fw::TPoint3D nn = AN.Normalize();
    // As hit lies in the plane, the sign of this product depends only on which side the eye
    // stands, not on where it looks. On false the three outputs are left unwritten.
    if ((-nn).DotProduct(vn) <= 0.0f) return false;
    // With normal (0, -1, 0), eye (0, -3, -4) and hit at the origin, distance is 5 and vn (0, 0.6,
    // 0.8); r becomes (0, -0.6, 0.8) and the eye lands at (0, 3, -4), the same height on the other
    // side.
    const Fw::TPoint3D r = vn.Reflect(-nn);
    AEye = hit - r * distance;
    AIntersection = hit;
    // A mirror of size 10 seen from distance 5 gives 2 atan(1), that is 90 degrees; from farther
    // away the angle narrows.
    AAngleOfView = static_cast<float>(2.0 * std::atan(static_cast<double>(AMirrorSize) / 2.0 / distance) * 180.0 /
                                      std::numbers::pi);
    return true;
}

TTavolinRenderPassReflection::TTavolinRenderPassReflection(Fw::TComponent* AOwner, std::string AId)
    : TTavolinRenderPassController(AOwner, std::move(AId)),
      FMirrorPosition(std::make_unique<Fw::TPosition3D>(Fw::TPoint3D{0.0f, 0.0f, 0.0f})),
      FMirrorNormal(std::make_unique<Fw::TPosition3D>(Fw::TPoint3D{0.0f, -1.0f, 0.0f})) {
    FMirrorNormal->SetPoint({0.0f, -1.0f, 0.0f});
}

TTavolinRenderPassReflection::~TTavolinRenderPassReflection() = default;

void TTavolinRenderPassReflection::BeforeDestruction() {
    // The viewport may still hold the pass camera, which is freed below, so the scene camera goes
    // back first. A viewport that is itself being destroyed is left alone.
    if (FViewport != nullptr && !FViewport->IsDestroying() && FPassCamera != nullptr &&
        FViewport->Camera() == static_cast<Fw::TCamera*>(FPassCamera))
        FViewport->SetCamera(FOrigCamera);
    TTavolinRenderPassController::BeforeDestruction();
    TTavolinCamera* camera = FPassCamera;
    // The reference is dropped before the camera is freed, so the pass no longer refers to it
    // while it goes away.
    FPassCamera.Reset();
    if (camera != nullptr) camera->Free();
}

void TTavolinRenderPassReflection::SetDefaults() {
    TTavolinRenderPassController::SetDefaults();
    // Created only when missing, so a repeated call keeps the existing camera. It has no owner,
    // which is why BeforeDestruction has to free it.
    if (FPassCamera == nullptr) {
        FPassCamera = Fw::Create<TTavolinCamera>(nullptr);
        FPassCamera->SetStored(false);
    }
    FType = TRenderPassType::Pre;
    FMethod = TRenderPassMethod::RenderListToFBO;
    FMirrorPosition->SetPoint({0.0f, 0.0f, 0.0f});
    FMirrorNormal->SetPoint({0.0f, -1.0f, 0.0f});
    FMirrorSize = 10.0f;
    FAngleOfView = 45.0f;
}

void TTavolinRenderPassReflection::SetCamera(Fw::TCamera* AValue) {
    FOrigCamera = AValue;
}

void TTavolinRenderPassReflection::SetTarget(Fw::TControl3D* AValue) {
    FTarget = AValue;
}

void TTavolinRenderPassReflection::SetMirrorPosition(Fw::TPosition3D* AValue) {
    if (AValue != nullptr) FMirrorPosition->SetPoint(AValue->Point());
    FRecalcViewMatrix = true;
}

void TTavolinRenderPassReflection::SetMirrorNormal(Fw::TPosition3D* AValue) {
    if (AValue == nullptr) return;
    const Fw::TPoint3D unit = AValue->Point().Normalize();
    AValue->SetPoint(unit);
    FMirrorNormal->SetPoint(unit);
    FRecalcViewMatrix = true;
}

// Returns what the last GetViewMatrix stored, so the view has to be asked for first.
Fw::TMatrix3D TTavolinRenderPassReflection::GetProjectionMatrix(Fw::TContext3D*) { return FProjMatrix; }

Fw::TMatrix3D TTavolinRenderPassReflection::GetViewMatrix(Fw::TContext3D* AContext) {
    // Until the view is marked, callers get the matrix of the last computation, and the angle and
    // projection stay as they were too.
    if (!FRecalcViewMatrix) return FViewMatrix;
    Fw::TContext3D* ctx = AContext;
    if (ctx == nullptr && FRenderer != nullptr) ctx = FRenderer->SharedContext();
    auto* engine = dynamic_cast<TTavolinContext*>(ctx);
    const Fw::TMatrix3D flip = Fw::TMatrix3D::CreateScaling({1.0f, -1.0f, 1.0f});
    // The camera matrix the viewport stored on its context at the start of
    // the frame.
    TTavolinContext* frame = nullptr;
    if (FViewport != nullptr && FViewport->MainPassRenderer() != nullptr)
        frame = dynamic_cast<TTavolinContext*>(FViewport->MainPassRenderer()->SharedContext());
    // Without a main pass renderer the pass's own context supplies the matrix, and without that
    // the identity does.
    if (frame == nullptr) frame = engine;
    const Fw::TMatrix3D frameCamera = frame != nullptr ? frame->FOriginalCameraMatrix : Fw::TMatrix3D::Identity();
    Fw::TCamera* current = FViewport != nullptr ? FViewport->CurrentCamera() : nullptr;
    // During setup the viewport's current camera is the pass camera itself, so its angle is passed
    // over in favour of the scene camera's, and the last known angle is the final resort.
    const auto fallbackAngle = [&] {
        if (current != nullptr && current != static_cast<Fw::TCamera*>(FPassCamera)) return current->AngleOfView();
        return FOrigCamera != nullptr ? FOrigCamera->AngleOfView() : FAngleOfView;
    };
    if (FPassCamera != nullptr) {
        const Fw::TPoint3D e = FPassCamera->AbsolutePosition();
        const Fw::TPoint3D d = FPassCamera->Target() != nullptr ? FPassCamera->Target()->AbsolutePosition() - e
                                                                 : FPassCamera->AbsoluteDirection().XYZ();
        Fw::TPoint3D eye, hit;
        float angle = FAngleOfView;
        if (ComputeMirrorView(e, d, FMirrorPosition->Point(), FMirrorNormal->Point(), FMirrorSize, eye, hit, angle)) {
            FAngleOfView = angle;
            // The projection the context draws with at this angle, so the
            // texture matrix maps onto what is drawn.
            if (ctx != nullptr) {
                ctx->SetCameraAngleOfView(FAngleOfView);
                FProjMatrix = ctx->CurrentProjectionMatrix();
            }
            FViewMatrix = Fw::TMatrix3D::CreateLookAtRH(eye, hit, {0.0f, 1.0f, 0.0f});
            // The mirrored eye lies behind the plane and would fail the front test if mirrored
            // again, so the pass camera has to be assigned from the scene camera before the next
            // computation.
            FPassCamera->SetAbsolutePosition(eye);
        } else {
            // Flipping after the camera matrix negates y in view space, which turns the picture
            // upside down; the branch without a pass camera flips world y before the camera
            // matrix.
            FViewMatrix = frameCamera * flip;
            FAngleOfView = fallbackAngle();
            if (ctx != nullptr) {
                ctx->SetCameraAngleOfView(FAngleOfView);
                FProjMatrix = ctx->CurrentProjectionMatrix();
            }
        }
    } else {
        FViewMatrix = flip * frameCamera;
        FAngleOfView = fallbackAngle();
    }
    return FViewMatrix;
}

void TTavolinRenderPassReflection::SetupMatrices(Fw::TContext3D* AContext) {
    if (AContext == nullptr || RendererContext() == nullptr) return;
    // The view comes first because computing it updates both the projection and FAngleOfView used
    // below.
    const Fw::TMatrix3D view = GetViewMatrix(AContext);
    const Fw::TMatrix3D projection = GetProjectionMatrix(AContext);
    AContext->SetCameraMatrix(view);
    AContext->SetCameraAngleOfView(FAngleOfView);
    FTextureMatrix = view * projection;
}

void TTavolinRenderPassReflection::BeginSetup(std::int32_t ACount, TRenderPass* APass) {
    TTavolinRenderPassController::BeginSetup(ACount, APass);
    TTavolinContext* rc = RendererContext();
    if (rc == nullptr) return;
    // A Target overrides MirrorPosition at every setup, so the mirror follows the control.
    if (FTarget != nullptr) FMirrorPosition->SetPoint(FTarget->Position()->Point());
    if (FViewport != nullptr) {
        // A camera adopted here stays as the Camera property; later setups do not ask the viewport
        // again.
        if (FOrigCamera == nullptr) SetCamera(FViewport->CurrentCamera());
        // The last test keeps the pass camera from being assigned to itself when it was adopted as
        // the scene camera.
        if (FOrigCamera != nullptr && FPassCamera != nullptr &&
            FOrigCamera != static_cast<Fw::TCamera*>(FPassCamera)) {
            FPassCamera->AssignFrom(FOrigCamera);
            FViewport->SetCamera(FPassCamera);
        }
    }
    if (FPassCamera != nullptr) {
        rc->SetCameraMatrix(FPassCamera->CameraMatrix());
        rc->SetCameraAngleOfView(FPassCamera->AngleOfView());
    }
    rc->SetContextStates({TContextState::csZTestOff, TContextState::csZWriteOff, TContextState::csBackFace});
    const Fw::TPoint3D n = FMirrorNormal->Point();
    const Fw::TPoint3D p = FMirrorPosition->Point();
    // The plane is n.x + d = 0 with d = -(p.n). For p (0, 2, 0) and n (0, -1, 0), d is 2: a point
    // at y = 1 gives +1, on the mirror's front, and one at y = 3 gives -1, behind it.
    const double distance = -(static_cast<double>(p.X) * n.X + static_cast<double>(p.Y) * n.Y +
                              static_cast<double>(p.Z) * n.Z);
    rc->ActivateClipPlane(0, TPlaneF::Create(n.X, n.Y, n.Z, distance));
    SetupMatrices(rc);
}

// Undoes BeginSetup under the same context condition, and before the base class ends its own
// setup.
void TTavolinRenderPassReflection::EndSetup(std::int32_t ACount, TRenderPass* APass) {
    if (TTavolinContext* rc = RendererContext()) {
        rc->DeactivateClipPlane(0);
        rc->SetContextStates({TContextState::csFrontFace});
        if (FViewport != nullptr && FOrigCamera != nullptr) FViewport->SetCamera(FOrigCamera);
    }
    TTavolinRenderPassController::EndSetup(ACount, APass);
}

// Both entries have a reader but no writer, so these names are accepted when loading and never
// written.
void TTavolinRenderPassReflection::DefineProperties(Fw::TFiler& AFiler) {
    TTavolinRenderPassController::DefineProperties(AFiler);
    AFiler.DefineProperty(
        "MirrorPositionPoint",
        [this](Fw::TReader& AReader) {
            Fw::TPoint3D p = FMirrorPosition->Point();
            ReadPoint3DField(AReader, p);
            FMirrorPosition->SetPoint(p);
            FRecalcViewMatrix = true;
        },
        nullptr, false);
    AFiler.DefineProperty(
        "MirrorNormalVector",
        [this](Fw::TReader& AReader) {
            Fw::TPoint3D p = FMirrorNormal->Point();
            ReadPoint3DField(AReader, p);
            Fw::TPosition3D given(p);
            given.SetPoint(p);
            // Going through the setter normalises the loaded vector and marks the view; the
            // temporary takes the unit vector the setter writes back.
            SetMirrorNormal(&given);
        },
        nullptr, false);
}

void TTavolinRenderPassReflection::RegisterClass() {
    // The default of 10 belongs to MirrorSize and has to match the value in SetDefaults, since
    // streaming may omit a property that equals its default.
    Fw::TClassBuilder<TTavolinRenderPassReflection>("Tavolin.Controller.Passes.Reflection")
        .Property("Camera", &TTavolinRenderPassReflection::Camera, &TTavolinRenderPassReflection::SetCamera)
        .Property("Target", &TTavolinRenderPassReflection::Target, &TTavolinRenderPassReflection::SetTarget)
        .Property("MirrorPosition", &TTavolinRenderPassReflection::MirrorPosition,
                  &TTavolinRenderPassReflection::SetMirrorPosition)
        .Property("MirrorNormal", &TTavolinRenderPassReflection::MirrorNormal,
                  &TTavolinRenderPassReflection::SetMirrorNormal)
        .Property("MirrorSize", &TTavolinRenderPassReflection::MirrorSize,
                  &TTavolinRenderPassReflection::SetMirrorSize)
        .Default(10.0f);
}

namespace ControllerPassesReflection {
void Initialize() { TTavolinRenderPassReflection::RegisterClass(); }
void Finalize() { Fw::UnregisterClass(TTavolinRenderPassReflection::ClassInfo()); }
}  // namespace ControllerPassesReflection

}  // namespace Tavolin

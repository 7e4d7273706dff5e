/*
 * Draws the render list into a target of its own while clip plane 0 cuts the scene at a surface.
 * The surface is held as a point, a normal and a cut-off; with clipping on, BeginSetup asks
 * ClipPlane for the plane they make and activates it, SetupMatrices then gives the context the
 * camera's view, and EndSetup switches the plane off so that later drawing is not cut. The setter
 * for the normal and the streaming reader both store a unit vector, because the cut-off is a true
 * distance only then.
 */
#include "lib/rendering/Tavolin.Controller.Passes.Refraction.h"

#include "framework/controls3d/Controls3D.h"
#include "framework/controls3d/Objects3D.h"
#include "framework/core/ClassBuilder.h"
#include "framework/core/FormStreaming.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Log.h"
#include "lib/context/Tavolin.Context.h"
#include "lib/rendering/Tavolin.Viewport.h"
#include "lib/scene/Tavolin.Control.h"

namespace Tavolin {

using Fw::TContextState;

TTavolinRenderPassRefraction::TTavolinRenderPassRefraction(Fw::TComponent* AOwner, std::string AId)
    : TTavolinRenderPassController(AOwner, std::move(AId)),
      FSurfacePosition(std::make_unique<Fw::TPosition3D>(Fw::TPoint3D{0.0f, 0.0f, 0.0f})),
      FSurfaceNormal(std::make_unique<Fw::TPosition3D>(Fw::TPoint3D{0.0f, 1.0f, 0.0f})) {
    FSurfaceNormal->SetPoint({0.0f, 1.0f, 0.0f});
}

// Defined here and not in the header, where TPosition3D is only declared: the unique_ptr members
// need the complete type to delete their points.
TTavolinRenderPassRefraction::~TTavolinRenderPassRefraction() = default;

void TTavolinRenderPassRefraction::SetDefaults() {
    TTavolinRenderPassController::SetDefaults();
    FType = TRenderPassType::Pre;
    FMethod = TRenderPassMethod::RenderListToFBO;
    FClippingEnabled = true;
    // Both points are written through their pointers, so this can run only once the constructor
    // has created them.
    FSurfacePosition->SetPoint({0.0f, 0.0f, 0.0f});
    FSurfaceNormal->SetPoint({0.0f, 1.0f, 0.0f});
    FSurfaceCutOff = 0.0f;
}

// Copies the coordinates into the pass's own point, so AValue stays the caller's; null leaves the
// surface where it was.
void TTavolinRenderPassRefraction::SetSurfacePosition(Fw::TPosition3D* AValue) {
    if (AValue != nullptr) FSurfacePosition->SetPoint(AValue->Point());
}

void TTavolinRenderPassRefraction::SetSurfaceNormal(Fw::TPosition3D* AValue) {
    if (AValue == nullptr) return;
    // For example (0, 3, 4) has length 5 and is stored as (0, 0.6, 0.8).
    const Fw::TPoint3D unit = AValue->Point().Normalize();
    AValue->SetPoint(unit);
    FSurfaceNormal->SetPoint(unit);
}

TPlaneF TTavolinRenderPassRefraction::ClipPlane() const {
    const Fw::TPoint3D n = FSurfaceNormal->Point();
    const Fw::TPoint3D p = FSurfacePosition->Point();
    // Summed in double and narrowed once at the end. With P = (0, 2, 0), N = (0, 1, 0) and a
    // cut-off of 0.5 the dot product is 2 and the offset -2 + 0.5 = -1.5, so the plane lies at y =
    // 1.5: a positive cut-off moves it against the normal.
    const double dot =
        static_cast<double>(p.X) * n.X + static_cast<double>(p.Y) * n.Y + static_cast<double>(p.Z) * n.Z;
    return TPlaneF::Create(n, static_cast<float>(-dot + static_cast<double>(FSurfaceCutOff)));
}

Fw::TTexture* TTavolinRenderPassRefraction::OutputDepthTexture() const {
    // Tested before the cast, since a dynamic_cast of null also gives null and a pass without a
    // renderer would then raise.
    if (FRenderer == nullptr) return nullptr;
    auto* composite = dynamic_cast<TCompositeRenderer*>(FRenderer);
    if (composite == nullptr) throw Fw::EInvalidCast("Invalid class typecast");
    return composite->PositionTexture();
}

Fw::TMatrix3D TTavolinRenderPassRefraction::GetTextureMatrix(TTavolinContext&, bool) { return FBiasMatrix; }

void TTavolinRenderPassRefraction::SetupMatrices(Fw::TContext3D* AContext) {
    if (AContext == nullptr || RendererContext() == nullptr) return;
    const Fw::TMatrix3D projection = GetProjectionMatrix(AContext);
    const Fw::TMatrix3D view = GetViewMatrix(AContext);
    AContext->SetCameraMatrix(view);
    if (FViewport != nullptr)
        if (Fw::TCamera* camera = FViewport->CurrentCamera()) AContext->SetCameraAngleOfView(camera->AngleOfView());
    // Rebuilt from the same two matrices the frame is drawn with. GetTextureMatrix of this pass
    // does not read it; it returns the bias matrix whatever its arguments are.
    FTextureMatrix = view * projection;
}

void TTavolinRenderPassRefraction::BeginSetup(std::int32_t ACount, TRenderPass* APass) {
    TTavolinRenderPassController::BeginSetup(ACount, APass);
    TTavolinContext* rc = RendererContext();
    if (rc == nullptr) return;
    try {
        rc->SetContextStates({TContextState::csZTestOn, TContextState::csZWriteOn, TContextState::csColorWriteOn,
                              TContextState::csScissorOff, TContextState::csFrontFace});
        // Plane 0 is set either way, so a plane left active by earlier drawing cannot cut this
        // pass when clipping is off.
        if (FClippingEnabled)
            rc->ActivateClipPlane(0, ClipPlane());
        else
            rc->DeactivateClipPlane(0);
        SetupMatrices(rc);
        // A setup that succeeds forgets the last failure, so the same message is logged again if
        // it comes back later.
        FLastError.clear();
    } catch (const Fw::Exception& e) {
        // Reported to the debug log, not in a window: the pass runs inside
        // the frame, every frame.
        if (e.Message() != FLastError) {
            FLastError = e.Message();
            Fw::Log::d("<ERROR> TTavolinRenderPassRefraction.DoOnRenderPass: " + FLastError);
        }
    }
}

void TTavolinRenderPassRefraction::EndSetup(std::int32_t ACount, TRenderPass* APass) {
    TTavolinRenderPassController::EndSetup(ACount, APass);
    if (TTavolinContext* rc = RendererContext()) {
        // Also reached after a setup that failed past the activation, as BeginSetup swallows the
        // framework's exceptions.
        if (FClippingEnabled) rc->DeactivateClipPlane(0);
        rc->SetContextStates({TContextState::csFrontFace});
    }
}

void TTavolinRenderPassRefraction::DefineProperties(Fw::TFiler& AFiler) {
    TTavolinRenderPassController::DefineProperties(AFiler);
    AFiler.DefineProperty(
        "SurfacePositionPoint",
        [this](Fw::TReader& AReader) {
            // Starts from the current point, so a coordinate the reader does not touch keeps its
            // value. No writer is given for either property.
            Fw::TPoint3D p = FSurfacePosition->Point();
            ReadPoint3DField(AReader, p);
            FSurfacePosition->SetPoint(p);
        },
        nullptr, false);
    AFiler.DefineProperty(
        "SurfaceNormalVector",
        [this](Fw::TReader& AReader) {
            Fw::TPoint3D p = FSurfaceNormal->Point();
            ReadPoint3DField(AReader, p);
            // A local point is needed because SetSurfaceNormal writes the unit vector back into
            // its argument. Going through the setter keeps a streamed normal at unit length like
            // one set from code.
            Fw::TPosition3D given(p);
            given.SetPoint(p);
            SetSurfaceNormal(&given);
        },
        nullptr, false);
}

void TTavolinRenderPassRefraction::RegisterClass() {
    // The two defaults repeat what SetDefaults assigns to the clipping flag and the cut-off;
    // change them together.
    Fw::TClassBuilder<TTavolinRenderPassRefraction>("Tavolin.Controller.Passes.Refraction")
        .Property("ClippingEnabled", &TTavolinRenderPassRefraction::ClippingEnabled,
                  &TTavolinRenderPassRefraction::SetClippingEnabled)
        .Default(true)
        .Property("SurfacePosition", &TTavolinRenderPassRefraction::SurfacePosition,
                  &TTavolinRenderPassRefraction::SetSurfacePosition)
        .Property("SurfaceNormal", &TTavolinRenderPassRefraction::SurfaceNormal,
                  &TTavolinRenderPassRefraction::SetSurfaceNormal)
        .Property("SurfaceCutOff", &TTavolinRenderPassRefraction::SurfaceCutOff,
                  &TTavolinRenderPassRefraction::SetSurfaceCutOff)
        .Default(0.0f);
}

namespace ControllerPassesRefraction {
void Initialize() { TTavolinRenderPassRefraction::RegisterClass(); }
void Finalize() { Fw::UnregisterClass(TTavolinRenderPassRefraction::ClassInfo()); }
}  // namespace ControllerPassesRefraction

}  // namespace Tavolin

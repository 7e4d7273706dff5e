/*
 * Draws the scene six times from one point into the faces of a cube map. BeginRenderPassRendering
 * saves the camera position and switches on the embedded light, BeginSetup turns the camera and
 * picks the cube face for each iteration, and EndRenderPassRendering puts both back and builds the
 * mip levels. The cube map is made by DoCreateCompositeTexture, and the pass keeps a plain pointer
 * to it. A static map sets a flag after its sixth face, which switches the pass off at the end;
 * InvalidateEnvironment switches it on again.
 */
#include "lib/rendering/Tavolin.Controller.Passes.Environment.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "framework/controls3d/Controls3D.h"
#include "framework/controls3d/Objects3D.h"
#include "framework/core/ClassBuilder.h"
#include "framework/core/FormStreaming.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/SysUtils.h"
#include "lib/context/Tavolin.Context.Texturing.h"
#include "lib/context/Tavolin.Context.h"
#include "lib/rendering/Tavolin.Viewport.h"
#include "lib/scene/Tavolin.Camera.h"
#include "lib/scene/Tavolin.Control.h"
#include "lib/scene/Tavolin.Light.h"
#include "lib/scene/Tavolin.Mesh.h"
#include "lib/utils/Tavolin.Utils.Matrices.h"

namespace Tavolin {

namespace {

// The largest cube-map edge of the GPU; 0 when no context answers.
std::int32_t GPUMaxCubeMapEdge() {
    // Starts from the context class's general texture limit and lowers it to the cube-map limit
    // when a context can be asked: 16384 and 8192 give 8192. An exception leaves whatever was
    // found up to then, so a caller must be ready for 0.
    std::int32_t edge = 0;
    try {
        if (const TTavolinContextClass* cls = TTavolinContext::PlatformClass()) edge = cls->MaxTextureSize();
        if (TTavolinContext::IsContextAvailable()) {
            GLint cube = 0;
            glGetIntegerv(GL_MAX_CUBE_MAP_TEXTURE_SIZE, &cube);
            if (cube > 0) edge = edge > 0 ? std::min<std::int32_t>(edge, cube) : cube;
        }
    } catch (...) {
    }
    return edge;
}

// AControl and what ignoring it takes with it (its sub-meshes and the
// controls it owns) are no longer the target's entries.
template <typename TList>
void ForgetTargetMade(TList& AMade, Fw::TControl3D* AControl) {
    // The membership test also ends the recursion: a control already taken out is not walked
    // again, even if it is reached both as a sub-mesh and as an owned component. A control that is
    // not in the list is not searched for children that are.
    if (AControl == nullptr || !AMade.Contains(AControl)) return;
    // Repeated until nothing is removed, so duplicate entries go as well.
    while (AMade.Remove(AControl)) {
    }
    if (auto* mesh = dynamic_cast<TTavolinMesh*>(AControl))
        for (TTavolinMesh* sub : mesh->Meshes()) ForgetTargetMade(AMade, sub);
    for (Fw::TComponent* owned : AControl->ComponentList())
        if (auto* control = dynamic_cast<Fw::TControl3D*>(owned)) ForgetTargetMade(AMade, control);
}

}  // namespace

// The result is at least 1 and at most the GPU limit, but not yet a power of two; SetMapSize and
// SetViewportSize round it up afterwards.
std::int32_t TTavolinRenderPassEnvironment::ClampMapEdge(std::int32_t AValue) {
    if (AValue < 1) {
        Fw::Log::d(Fw::Format("<WARNING> TTavolinRenderPassEnvironment - map size %d is below 1, set to 1", AValue));
        return 1;
    }
    std::int32_t max = GPUMaxCubeMapEdge();
    // Without a GPU to ask, the largest power of two a 32-bit edge holds.
    if (max <= 0) max = 1 << 30;
    if (AValue > max) {
        Fw::Log::d(Fw::Format(
            "<WARNING> TTavolinRenderPassEnvironment - map size %d exceeds the largest cube-map edge %d, clamped",
            AValue, max));
        return max;
    }
    return AValue;
}

// Counts the halvings that still leave at least one texel, with the full size as the first level.
// An edge of 1 gives 1 level, 128 gives 8 (128 down to 1), 256 gives 9, and 1024 also stops at 9,
// where the smallest level is 4 texels wide.
std::int32_t TTavolinRenderPassEnvironment::MipLevelsFor(std::int32_t AEdge) {
    std::int32_t levels = 1;
    while (levels < 9 && (AEdge >> levels) > 0) ++levels;
    return levels;
}

TTavolinRenderPassEnvironment::TTavolinRenderPassEnvironment(Fw::TComponent* AOwner, std::string AId)
    : TTavolinRenderPassController(AOwner, std::move(AId)), FCamera(this), FLight(this) {
    FMapSize = 128;
}

TTavolinRenderPassEnvironment::~TTavolinRenderPassEnvironment() = default;

void TTavolinRenderPassEnvironment::BeforeDestruction() {
    // The camera (with the light) is owned as a component and goes with the
    // pass; the cube map belongs to the renderer.
    FCubeMap = nullptr;
    TTavolinRenderPassController::BeforeDestruction();
    FLight.Reset();
    FCamera.Reset();
}

TTavolinCamera* TTavolinRenderPassEnvironment::Camera() const { return FCamera; }

TTavolinLight* TTavolinRenderPassEnvironment::EmbeddedLight() const { return FLight; }

void TTavolinRenderPassEnvironment::SetDefaults() {
    FMapSize = 128;
    TTavolinRenderPassController::SetDefaults();
    FType = TRenderPassType::Pre;
    FMethod = TRenderPassMethod::RenderListToFBO;
    FRenderProc = TRenderPassRenderingProc::DefaultRendering;
    FRendererFlags = TRendererFlags{TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum};
    // One iteration for each cube face; BeginSetup receives the numbers 0 to 5 and selects the
    // face from them.
    FIterations = 6;
    FRecalcViewMatrix = true;
    FRecalcProjMatrix = true;
    FShader = nullptr;
    // Made once: calling SetDefaults again keeps the existing camera, its position and its light.
    if (FCamera == nullptr) {
        FCamera = Fw::Create<TTavolinCamera>(this);
        FCamera->SetStored(false);
        // A quarter turn of view with a square aspect makes the six views meet at the cube's edges
        // without gaps or overlap.
        FCamera->SetAngleOfView(90.0f);
        FLight = Fw::Create<TTavolinLight>(FCamera);
        FLight->SetStored(false);
        FLight->SetParent(FCamera);
        FLight->SetLightType(Fw::TLightType::Point);
        // The light stays off outside the pass; BeginRenderPassRendering enables it and
        // EndRenderPassRendering disables it again.
        FLight->SetEnabled(false);
        FLight->Position()->SetPoint({0.0f, 0.0f, 0.0f});
    }
    FLightIndex = -1;
    FIsDynamic = true;
    FUseEmbeddedLight = true;
}

Fw::TPoint3D TTavolinRenderPassEnvironment::Position() const {
    return FCamera != nullptr ? FCamera->AbsolutePosition() : Fw::TPoint3D{0.0f, 0.0f, 0.0f};
}

// Asks for a new rendering even when the position is unchanged. When a target is set, this
// position acts as an offset from the target, as BeginRenderPassRendering adds the two.
void TTavolinRenderPassEnvironment::SetPosition(const Fw::TPoint3D& AValue) {
    if (FCamera != nullptr) FCamera->SetAbsolutePosition(AValue);
    InvalidateEnvironment();
}

// Clamps first and rounds second, so 300 becomes 512 on a GPU that allows it. SetViewportSize
// repeats both steps, which leave an edge that has already been through them as it is when the
// limit is a power of two.
void TTavolinRenderPassEnvironment::SetMapSize(std::int32_t AValue) {
    std::int32_t size = ClampMapEdge(AValue);
    size = CeilToPowerOf(size, 2);
    FMapSize = size;
    SetViewportSize(Fw::TPoint{size, size});
    FRecalcProjMatrix = true;
}

// The map size follows, so a renderer made later (a stored form binds the
// pass after its size is read) has the size given here.
void TTavolinRenderPassEnvironment::SetViewportSize(const Fw::TPoint& AValue) {
    // The larger edge decides, because cube faces must be square: 200 by 300 becomes 512 by 512.
    std::int32_t size = ClampMapEdge(std::max(AValue.X, AValue.Y));
    size = CeilToPowerOf(size, 2);
    FMapSize = size;
    TTavolinRenderPassController::SetViewportSize(Fw::TPoint{size, size});
}

// Width and height cannot differ here, so setting either one sets both.
void TTavolinRenderPassEnvironment::SetViewportWidth(std::int32_t AValue) { SetViewportSize(Fw::TPoint{AValue, AValue}); }

void TTavolinRenderPassEnvironment::SetViewportHeight(std::int32_t AValue) {
    SetViewportSize(Fw::TPoint{AValue, AValue});
}

// Swaps the ignored entries of the old target for those of the new one. Setting the same target
// again changes nothing, so controls it has gained since then are not picked up.
void TTavolinRenderPassEnvironment::SetTarget(Fw::TControl3D* AValue) {
    if (FTarget == AValue) return;
    FTarget = AValue;
    TTavolinManagedControls& ignored = *IgnoredControls();
    // The old target's entries go; one the user asked for stays.
    for (Fw::TControl3D* made : FTargetIgnored.Snapshot()) ignored.Remove(made);
    FTargetIgnored.Clear();
    if (AValue == nullptr) return;
    // Entries from the old count onwards are the ones this target added. With 2 entries before and
    // 5 after, items 2, 3 and 4 are recorded; a control the user had already ignored lies below
    // the count and therefore survives the next change of target.
    const std::int32_t before = ignored.Count();
    TTavolinRenderPassController::IgnoreControl(AValue);
    for (std::int32_t i = before; i < ignored.Count(); ++i) FTargetIgnored.Add(ignored.Item(i).Control());
}

// The control is struck from the target's record before it is ignored, so a later SetTarget does
// not remove what has now been asked for explicitly.
void TTavolinRenderPassEnvironment::IgnoreControl(Fw::TControl3D* ACtrl) {
    ForgetTargetMade(FTargetIgnored, ACtrl);
    TTavolinRenderPassController::IgnoreControl(ACtrl);
}

float TTavolinRenderPassEnvironment::CenterOffset(std::int32_t AIndex) const {
    // An index outside 0 to 5 reads as 0, and SetCenterOffset drops a write to such an index.
    return AIndex >= 0 && AIndex < 6 ? FCenterOffset[static_cast<std::size_t>(AIndex)] : 0.0f;
}

void TTavolinRenderPassEnvironment::SetCenterOffset(std::int32_t AIndex, float AValue) {
    if (AIndex >= 0 && AIndex < 6) FCenterOffset[static_cast<std::size_t>(AIndex)] = AValue;
}

void TTavolinRenderPassEnvironment::SetCenterOffsets(float AFront, float ABack, float ALeft, float ARight, float ATop,
                                                     float ABottom) {
    FCenterOffset = {AFront, ABack, ALeft, ARight, ATop, ABottom};
}

void TTavolinRenderPassEnvironment::SetCenterOffsets(float AValue) { FCenterOffset.fill(AValue); }

void TTavolinRenderPassEnvironment::InvalidateEnvironment() {
    // Does nothing before the pass has a renderer and a viewport; CreatePassRenderer asks again
    // for a static map. An enabled pass needs no change, as it is going to render anyway.
    if (FRenderer != nullptr && FViewport != nullptr && !GetEnabled()) SetEnabled(true);
}

Fw::TTexture* TTavolinRenderPassEnvironment::GetOutputTexture() {
    return FCubeMap != nullptr ? FCubeMap->Texture() : nullptr;
}

Fw::TMatrix3D TTavolinRenderPassEnvironment::GetViewMatrix(Fw::TContext3D*) {
    // Read from the camera on every call without looking at the flag, because the camera turns
    // between faces and a cached matrix would belong to the previous one.
    FViewMatrix = FCamera != nullptr ? FCamera->CameraMatrix() : Fw::TMatrix3D::Identity();
    FRecalcViewMatrix = false;
    return FViewMatrix;
}

Fw::TMatrix3D TTavolinRenderPassEnvironment::GetProjectionMatrix(Fw::TContext3D*) {
    // The projection is the same for all six faces, so it is kept until something sets the flag
    // again, as SetMapSize does.
    if (!FRecalcProjMatrix) return FProjMatrix;
    // With its own viewport size the pass builds a square perspective from the camera's angle,
    // where 90 degrees become pi/2, with depths from 0.1 to 1000. Otherwise it takes over the
    // projection of the renderer's context.
    if (FOverwriteViewportSize) {
        const float angle = FCamera != nullptr ? FCamera->AngleOfView() : 90.0f;
        FProjMatrix = Fw::TMatrix3D::CreatePerspectiveFovRH(
            static_cast<float>(static_cast<double>(angle) * std::numbers::pi / 180.0), 1.0f, 0.1f, 1000.0f);
    } else {
        Fw::TContext3D* rc = FRenderer != nullptr ? FRenderer->SharedContext() : nullptr;
        // Returns the old matrix and leaves the flag set, so the next call tries again once a
        // context exists.
        if (rc == nullptr) return FProjMatrix;
        FProjMatrix = rc->CurrentProjectionMatrix();
    }
    FRecalcProjMatrix = false;
    return FProjMatrix;
}

// Must run after the camera has its turn and position for the face, since the view matrix is read
// from it here. Without a suitable context or a renderer context nothing is changed, including the
// texture matrix.
void TTavolinRenderPassEnvironment::SetupMatrices(Fw::TContext3D* AContext) {
    auto* rc = dynamic_cast<TTavolinContext*>(AContext);
    if (rc == nullptr || RendererContext() == nullptr) return;
    const Fw::TMatrix3D view = GetViewMatrix(rc);
    const Fw::TMatrix3D projection = GetProjectionMatrix(rc);
    rc->SetCameraMatrix(view);
    rc->SetCameraAngleOfView(FCamera != nullptr ? FCamera->AngleOfView() : 90.0f);
    rc->SetProjectionMatrix(projection);
    FTextureMatrix = view * projection;
}

void TTavolinRenderPassEnvironment::CreatePassRenderer() {
    FRendererFlags = TRendererFlags{TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum};
    // Size and overwrite flag are set before the base call, so that the renderer is made with the
    // square size and GetProjectionMatrix takes its perspective branch.
    SetViewportSize(Fw::TPoint{FMapSize, FMapSize});
    FOverwriteViewportSize = true;
    TTavolinRenderPassController::CreatePassRenderer();
    // A new renderer brings a new cube map with nothing drawn in it, so a static pass that had
    // switched itself off has to run once more. This follows the base call because
    // InvalidateEnvironment needs the renderer.
    if (!FIsDynamic) InvalidateEnvironment();
}

void TTavolinRenderPassEnvironment::ResizeRenderer(const Fw::TPoint& ASize, float AScale) {
    TTavolinRenderPassController::ResizeRenderer(ASize, AScale);
    if (!FIsDynamic) InvalidateEnvironment();
}

void TTavolinRenderPassEnvironment::DoCreateCompositeTexture(TRenderer*, const Fw::TPoint& ASize, float AScale,
                                                             std::unique_ptr<TTavolinTextureBitmap>& ATexture) {
    // Cleared first, so a failure further down leaves no pointer to an earlier texture.
    FCubeMap = nullptr;
    const std::int32_t edge = std::max(1, std::max(ASize.X, ASize.Y));
    std::unique_ptr<TTavolinTextureBitmap> bitmap = TTavolinTextureBitmap::Create();
    bitmap->BeginSetup();
    try {
        bitmap->SetSize(edge, edge);
        bitmap->SetKind(TTavolinTextureKind::CubeMap);
        bitmap->SetMipMapLevels(MipLevelsFor(edge));
        bitmap->SetStyle({Fw::TTextureStyle::MipMaps, Fw::TTextureStyle::RenderTarget});
        bitmap->SetMinFilter(Fw::TTextureFilter::Linear);
        bitmap->SetMagFilter(Fw::TTextureFilter::Linear);
        bitmap->SetBitmapScale(AScale);
    } catch (...) {
        // The setup is closed on the failure path too, before the exception goes on and the unique
        // pointer frees the bitmap.
        bitmap->EndSetup();
        throw;
    }
    bitmap->EndSetup();
    bitmap->Texture()->SetTextureScale(AScale);
    // Ownership passes to the caller through ATexture; FCubeMap merely points at the same bitmap
    // and must be cleared when that bitmap goes.
    FCubeMap = bitmap.get();
    ATexture = std::move(bitmap);
}

void TTavolinRenderPassEnvironment::BeginRenderPassRendering(Fw::TContext3D* AContext, Fw::TAlphaColor AColor,
                                                             float ADepth, std::uint32_t AStencil) {
    TTavolinContext* rc = RendererContext();
    if (FRenderer != nullptr && rc != nullptr) {
        // Saved before any face moves the camera; EndRenderPassRendering restores it. The faces
        // are drawn from the sum of camera and target position: a camera at (0, 1, 0) and a target
        // at (5, 0, 0) give the viewpoint (5, 1, 0).
        FStoredCameraPos = Position();
        FStoredTargetPos =
            FTarget != nullptr ? FStoredCameraPos + FTarget->AbsolutePosition() : FStoredCameraPos;
    }
    TTavolinRenderPassController::BeginRenderPassRendering(AContext, AColor, ADepth, AStencil);
    if (rc != nullptr && FUseEmbeddedLight && FLight != nullptr) {
        FLight->SetEnabled(true);
        // The index is remembered so that the light can be found in the context's list again, by
        // BeginSetup to see if it is still there and by EndRenderPassRendering to remove it.
        FLightIndex = rc->AddLight(FLight->GetLightDescriptionEx());
    }
}

void TTavolinRenderPassEnvironment::BeginSetup(std::int32_t ACount, TRenderPass* APass) {
    // The embedded light stays in the list for every face: a renderer that
    // takes over the viewport's state between faces refills the list.
    if (TTavolinContext* rc = RendererContext(); rc != nullptr && FUseEmbeddedLight && FLight != nullptr &&
                                                 FLight->Enabled() &&
                                                 (FLightIndex < 0 ||
                                                  FLightIndex >= static_cast<std::int32_t>(rc->ShaderLights().size())))
        FLightIndex = rc->AddLight(FLight->GetLightDescriptionEx());
    TTavolinRenderPassController::BeginSetup(ACount, APass);
    if (FCamera == nullptr) return;
    static constexpr TTavolinCubeMapFace Faces[6] = {
        TTavolinCubeMapFace::NegativeZ, TTavolinCubeMapFace::PositiveZ, TTavolinCubeMapFace::NegativeX,
        TTavolinCubeMapFace::PositiveX, TTavolinCubeMapFace::NegativeY, TTavolinCubeMapFace::PositiveY};
    // The face numbers follow the order of the centre offsets: front, back, left, right, top,
    // bottom. A count beyond 5 draws into the last face and does not read past the table.
    const std::int32_t face = std::clamp(ACount, 0, 5);
    Fw::TPoint3D rotation{0.0f, 0.0f, 0.0f};
    Fw::TPoint3D offset{0.0f, 0.0f, 0.0f};
    // Each face gets its turn and a shift of the viewpoint along its own axis. For face 2 (left)
    // with an offset of 0.5 the camera turns by -90 degrees about Y and moves by (-0.5, 0, 0).
    switch (face) {
        case 0: rotation = {0.0f, 180.0f, 0.0f}; offset = {0.0f, 0.0f, -FCenterOffset[0]}; break;
        case 1: offset = {0.0f, 0.0f, FCenterOffset[1]}; break;
        case 2: rotation = {0.0f, -90.0f, 0.0f}; offset = {-FCenterOffset[2], 0.0f, 0.0f}; break;
        case 3: rotation = {0.0f, 90.0f, 0.0f}; offset = {FCenterOffset[3], 0.0f, 0.0f}; break;
        case 4: rotation = {90.0f, 0.0f, 0.0f}; offset = {0.0f, -FCenterOffset[4], 0.0f}; break;
        default: rotation = {-90.0f, 0.0f, 0.0f}; offset = {0.0f, FCenterOffset[5], 0.0f}; break;
    }
    // Turn, face and position are changed as one update, which is closed on the failure path as
    // well.
    FCamera->BeginUpdate();
    try {
        // Rebuilt without rotation first: a face without rotation after one
        // with must not keep the previous turn.
        FCamera->SetQuaternion(Fw::TQuaternion3D::Identity());
        FCamera->SetSavedRotationAngle({0.0f, 0.0f, 0.0f});
        FCamera->RotationAngle()->SetPointNoChange({0.0f, 0.0f, 0.0f});
        FCamera->RotationAngle()->SetPoint(rotation);
        if (FCubeMap != nullptr) {
            FCubeMap->SetAttachedCubeMapFace(Faces[face]);
            // Attached afresh with the new face at the next attachment.
            if (TTavolinContext* rc = RendererContext())
                if (TFrameBufferObject* fbo = rc->DefaultFrameBuffer()) fbo->DetachTexture(FCubeMap->Texture());
        }
        // Computed from the stored position and not from the camera's current one, so the offsets
        // of earlier faces do not add up.
        FCamera->SetAbsolutePosition(FStoredTargetPos + offset);
    } catch (...) {
        FCamera->EndUpdate();
        throw;
    }
    FCamera->EndUpdate();
    // Comes after the update has ended, so the matrices are taken from the finished camera.
    SetupMatrices(RendererContext());
}

void TTavolinRenderPassEnvironment::EndSetup(std::int32_t ACount, TRenderPass* APass) {
    TTavolinRenderPassController::EndSetup(ACount, APass);
    // A static map is done after its last face. The pass is switched off
    // once its rendering has ended: the render pass ends a scene only for
    // an enabled controller.
    if (!FIsDynamic && ACount > 4) FDisableAfterPass = true;
}

void TTavolinRenderPassEnvironment::EndRenderPassRendering(Fw::TContext3D* AContext) {
    TTavolinRenderPassController::EndRenderPassRendering(AContext);
    // Goes straight to the camera, because SetPosition would also ask for a new rendering.
    if (FCamera != nullptr) FCamera->SetAbsolutePosition(FStoredCameraPos);
    TTavolinContext* rc = RendererContext();
    if (FUseEmbeddedLight && FLight != nullptr) {
        // The list may have been refilled during the pass, so the index is checked against its
        // present size before the light is removed.
        if (rc != nullptr && FLightIndex >= 0 && FLightIndex < static_cast<std::int32_t>(rc->ShaderLights().size()))
            rc->RemoveLight(FLightIndex);
        FLightIndex = -1;
        FLight->SetEnabled(false);
    }
    if (rc != nullptr) rc->SetMemoryBarrierBits(TMemoryBarrierFlags::FromBits((1u << 13) - 1));
    // Done after the faces are drawn and the barrier bits are set, since the smaller levels are
    // computed from the faces' contents.
    if (FCubeMap != nullptr && rc != nullptr) FCubeMap->TavolinTexture()->GenerateMipMap();
    if (FDisableAfterPass) {
        // The flag is cleared before the pass is disabled, so a pass enabled again later does not
        // stop because of an old request.
        FDisableAfterPass = false;
        SetEnabled(false);
    }
}

// Stores the position under its own name, since the Position property is registered as not stored.
// Reading goes through SetPosition and so also asks for a rendering if the pass can already
// render.
void TTavolinRenderPassEnvironment::DefineProperties(Fw::TFiler& AFiler) {
    TTavolinRenderPassController::DefineProperties(AFiler);
    AFiler.DefineProperty(
        "PositionPoint",
        [this](Fw::TReader& AReader) {
            Fw::TPoint3D p = Position();
            ReadPoint3DField(AReader, p);
            SetPosition(p);
        },
        [this](Fw::TWriter& AWriter) { WritePoint3DField(Position(), AWriter); }, true);
}

void TTavolinRenderPassEnvironment::RegisterClass() {
    using T = TTavolinRenderPassEnvironment;
    // The declared defaults agree with SetDefaults and the field initialisers; change them
    // together, or a streamed object can come back with another value. The offsets go through
    // lambdas because their accessors take an index.
    Fw::TClassBuilder<T>("Tavolin.Controller.Passes.Environment")
        .Property("UseEmbeddedLight", &T::UseEmbeddedLight, &T::SetUseEmbeddedLight)
        .Default(true)
        .Property("IsDynamic", &T::IsDynamic, &T::SetIsDynamic)
        .Default(true)
        .Property("Position", &T::Position, &T::SetPosition)
        .Stored(false)
        .Property("Target", &T::Target, &T::SetTarget)
        .Property(
            "CenterOffsetFront", [](T* AObj) { return AObj->CenterOffset(0); },
            [](T* AObj, float AValue) { AObj->SetCenterOffset(0, AValue); })
        .Default(0.0f)
        .Property(
            "CenterOffsetBack", [](T* AObj) { return AObj->CenterOffset(1); },
            [](T* AObj, float AValue) { AObj->SetCenterOffset(1, AValue); })
        .Default(0.0f)
        .Property(
            "CenterOffsetLeft", [](T* AObj) { return AObj->CenterOffset(2); },
            [](T* AObj, float AValue) { AObj->SetCenterOffset(2, AValue); })
        .Default(0.0f)
        .Property(
            "CenterOffsetRight", [](T* AObj) { return AObj->CenterOffset(3); },
            [](T* AObj, float AValue) { AObj->SetCenterOffset(3, AValue); })
        .Default(0.0f)
        .Property(
            "CenterOffsetTop", [](T* AObj) { return AObj->CenterOffset(4); },
            [](T* AObj, float AValue) { AObj->SetCenterOffset(4, AValue); })
        .Default(0.0f)
        .Property(
            "CenterOffsetBottom", [](T* AObj) { return AObj->CenterOffset(5); },
            [](T* AObj, float AValue) { AObj->SetCenterOffset(5, AValue); })
        .Default(0.0f);
}

namespace ControllerPassesEnvironment {
void Initialize() { TTavolinRenderPassEnvironment::RegisterClass(); }
void Finalize() { Fw::UnregisterClass(TTavolinRenderPassEnvironment::ClassInfo()); }
}  // namespace ControllerPassesEnvironment

}  // namespace Tavolin

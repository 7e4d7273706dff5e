#include "lib/rendering/Tavolin.Controller.Passes.CustomDepth.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "framework/controls3d/Objects3D.h"
#include "framework/core/ClassBuilder.h"
#include "framework/graphics/Shaders.h"
#include "framework/rtl/Exceptions.h"
#include "lib/context/Tavolin.Context.Texturing.h"
#include "lib/context/Tavolin.Context.h"
#include "lib/rendering/Tavolin.Viewport.h"
#include "lib/scene/Tavolin.Control.h"
#include "lib/scene/Tavolin.SkyBox.h"

namespace Tavolin {

namespace {

using Kind = Fw::TContextShaderVariableKind;
constexpr const char* Header = "#version 430\r\n\r\n\r\n";

Fw::TContextShaderVariable MatrixVariable(const char* AName, std::int32_t AIndex) {
    return Fw::TContextShaderVariable::Create(AName, Kind::Matrix, AIndex, 1);
}

Fw::TContextShader* RegisterShared(const std::string& AName, Fw::TContextShaderKind AKind, const std::string& AText) {
    if (Fw::TContextShader* shader = Fw::TShaderManager::GetShader(AName)) return shader;
    std::vector<std::uint8_t> code(AText.begin(), AText.end());
    code.push_back(0);
    return Fw::TShaderManager::RegisterShaderFromData(
        AName, AKind, AText, {Fw::TContextShaderSource::Create(Fw::TContextShaderArch::GLSL, std::move(code), {})});
}

}  // namespace

// ===========================================================================
// TCustomDepthMaterial

TCustomDepthMaterial::TCustomDepthMaterial(TTavolinRenderPassMaterialSource* ASource)
    : TTavolinRenderPassMaterial(ASource) {}

std::string TCustomDepthMaterial::DefaultVertexText() {
    return std::string(Header) +
           "in vec3 a_Position;\r\n"
           "uniform mat4 _ModelViewProjMatrix;\r\n"
           "void main()\r\n"
           "{\r\n"
           "  gl_Position = _ModelViewProjMatrix * vec4(a_Position, 1.0);\r\n"
           "}\r\n";
}

std::string TCustomDepthMaterial::ModelViewZVertexText() {
    return std::string(Header) +
           "in vec3 a_Position;\r\n"
           "uniform mat4 _ModelViewProjMatrix;\r\n"
           "uniform mat4 _ModelMatrix;\r\n"
           "uniform mat4 _ViewMatrix;\r\n"
           "out vec4 v_Position;\r\n"
           "void main()\r\n"
           "{\r\n"
           "  v_Position = (_ViewMatrix * _ModelMatrix) * vec4(a_Position, 1.0);\r\n"
           "  gl_Position = _ModelViewProjMatrix * vec4(a_Position, 1.0);\r\n"
           "}\r\n";
}

std::string TCustomDepthMaterial::MVPZVertexText() {
    return std::string(Header) +
           "in vec3 a_Position;\r\n"
           "uniform mat4 _ModelViewProjMatrix;\r\n"
           "out vec4 v_Position;\r\n"
           "void main()\r\n"
           "{\r\n"
           "  v_Position = _ModelViewProjMatrix * vec4(a_Position, 1.0);\r\n"
           "  gl_Position = v_Position;\r\n"
           "}\r\n";
}

std::string TCustomDepthMaterial::DefaultPixelText() {
    return std::string(Header) +
           "layout(location = 0) out float o_FragColor;\r\n"
           "void main()\r\n"
           "{\r\n"
           "  o_FragColor = gl_FragCoord.z;\r\n"
           "}\r\n";
}

std::string TCustomDepthMaterial::ZPixelText() {
    return std::string(Header) +
           "in vec4 v_Position;\r\n"
           "layout(location = 0) out float o_FragColor;\r\n"
           "void main()\r\n"
           "{\r\n"
           "  o_FragColor = v_Position.z;\r\n"
           "}\r\n";
}

void TCustomDepthMaterial::DoInitialize() {
    FVertexShader = RegisterStage(StageName("CustomDepth", ".fvs"), Fw::TContextShaderKind::VertexShader,
                                  DefaultVertexText(), {MatrixVariable("ModelViewProjMatrix", 0)});
    FPixelShader = RegisterStage(StageName("CustomDepth", ".fps"), Fw::TContextShaderKind::PixelShader,
                                 DefaultPixelText(), {});
    FVertexShaderMVZ = RegisterStage(StageName("CustomDepthMVZ", ".fvs"), Fw::TContextShaderKind::VertexShader,
                                     ModelViewZVertexText(),
                                     {MatrixVariable("ModelViewProjMatrix", 0), MatrixVariable("ModelMatrix", 1),
                                      MatrixVariable("ViewMatrix", 2)});
    FVertexShaderMVPZ = RegisterStage(StageName("CustomDepthMVPZ", ".fvs"), Fw::TContextShaderKind::VertexShader,
                                      MVPZVertexText(), {MatrixVariable("ModelViewProjMatrix", 0)});
    // One registration for every depth material: it carries no number and
    // lives until the shader manager's shut-down.
    FPixelShaderZ = RegisterShared(SharedPixelStageName, Fw::TContextShaderKind::PixelShader, ZPixelText());
}

void TCustomDepthMaterial::DoApply(Fw::TContext3D& AContext) {
    switch (FDepthMethod) {
        case TDepthMethod::dmMVPPosZ: AContext.SetShaders(FVertexShaderMVPZ, FPixelShaderZ); break;
        case TDepthMethod::dmModelViewPosZ: AContext.SetShaders(FVertexShaderMVZ, FPixelShaderZ); break;
        default: AContext.SetShaders(FVertexShader, FPixelShader); break;
    }
    TTavolinContext* ctx = EngineContext(AContext);
    if (ctx == nullptr) return;
    ctx->SetContextStates(
        {Fw::TContextState::csZTestOn, Fw::TContextState::csZWriteOn, Fw::TContextState::csFrontFace});
    const Fw::TMatrix3D mvp = FSource != nullptr && FSource->OwnerPass() != nullptr
                                  ? FSource->OwnerPass()->GetCurrentModelViewProjectionMatrix()
                                  : ctx->CurrentModelViewProjectionMatrix();
    ctx->SetShaderVariable("ModelViewProjMatrix", mvp, true);
    if (FDepthMethod == TDepthMethod::dmModelViewPosZ) {
        ctx->SetShaderVariable("ModelMatrix", ctx->CurrentMatrix(), true);
        ctx->SetShaderVariable("ViewMatrix", ctx->CurrentCameraMatrix(), true);
    }
}

// ===========================================================================
// TCustomDepthMaterialSource

TCustomDepthMaterialSource::TCustomDepthMaterialSource(TTavolinRenderPassController* AOwnerPass)
    : TTavolinRenderPassMaterialSource(AOwnerPass) {}

Fw::TMaterial* TCustomDepthMaterialSource::CreateMaterial() {
    FHasMaterial = true;
    return new TCustomDepthMaterial(this);
}

TDepthMethod TCustomDepthMaterialSource::DepthMethod() const {
    auto* material = dynamic_cast<TCustomDepthMaterial*>(FMaterial);
    return material != nullptr ? material->DepthMethod() : TDepthMethod::dmDefault;
}

void TCustomDepthMaterialSource::SetDepthMethod(TDepthMethod AValue) {
    if (auto* material = dynamic_cast<TCustomDepthMaterial*>(FMaterial)) material->SetDepthMethod(AValue);
}

// ===========================================================================
// TTavolinRenderPassCustomDepth

TTavolinRenderPassCustomDepth::TTavolinRenderPassCustomDepth(Fw::TComponent* AOwner, std::string AId)
    : TTavolinRenderPassController(AOwner, std::move(AId)) {}

void TTavolinRenderPassCustomDepth::BeforeDestruction() {
    TTavolinRenderPassController::BeforeDestruction();
    TTavolinRenderPassMaterialSource* shader = FShader;
    FShader = nullptr;
    Fw::Free(shader);
}

void TTavolinRenderPassCustomDepth::SetDefaults() {
    TTavolinRenderPassController::SetDefaults();
    FType = TRenderPassType::Pre;
    FMethod = TRenderPassMethod::RenderListToFBO;
    FRenderProc = TRenderPassRenderingProc::ListRendering;
    FRendererFlags = TRendererFlags::FromBits(15);
    FRecalcViewMatrix = true;
    FRecalcProjMatrix = true;
    FDefaultColor = 0xFF000000;
    FDefaultDepth = 1.0f;
    if (FShader == nullptr) {
        FShader = CreateMaterialSource();
        FShader->SetStored(false);
    }
}

TTavolinRenderPassMaterialSource* TTavolinRenderPassCustomDepth::CreateMaterialSource() {
    auto* source = new TCustomDepthMaterialSource(this);
    source->AfterConstruction();
    return source;
}

TCustomDepthMaterialSource* TTavolinRenderPassCustomDepth::DepthSource() const {
    return dynamic_cast<TCustomDepthMaterialSource*>(FShader);
}

TDepthMethod TTavolinRenderPassCustomDepth::DepthMethod() const {
    TCustomDepthMaterialSource* source = DepthSource();
    return source != nullptr ? source->DepthMethod() : TDepthMethod::dmDefault;
}

void TTavolinRenderPassCustomDepth::SetDepthMethod(TDepthMethod AValue) {
    if (TCustomDepthMaterialSource* source = DepthSource()) source->SetDepthMethod(AValue);
}

void TTavolinRenderPassCustomDepth::SetMapSize(const Fw::TPoint& AValue) {
    SetViewportSize(AValue);
    FRecalcProjMatrix = true;
}

void TTavolinRenderPassCustomDepth::UpdateOnResize() {
    if (!FOverwriteViewportSize || FViewport == nullptr) {
        TTavolinRenderPassController::UpdateOnResize();
        return;
    }
    FRecalcViewMatrix = true;
    FRecalcProjMatrix = true;
    FViewportScale = FViewport->ViewportScale();
    RefreshRenderer();
}

void TTavolinRenderPassCustomDepth::SetViewport(TTavolinViewport* AValue) {
    const Fw::TPoint size = FViewportSize;
    const bool keep = FOverwriteViewportSize && size.X > 0 && size.Y > 0;
    TTavolinRenderPassController::SetViewport(AValue);
    if (keep && (FViewportSize.X != size.X || FViewportSize.Y != size.Y)) SetMapSize(size);
}

void TTavolinRenderPassCustomDepth::CreatePassRenderer() {
    TTavolinRenderPassController::CreatePassRenderer();
    if (FRenderer != nullptr) FRenderer->SetRenderTargets(TRenderTargets{TRenderTarget::Color_0});
}

std::unique_ptr<TTavolinTextureBitmap> TTavolinRenderPassCustomDepth::CreateDepthTarget(const Fw::TPoint& ASize,
                                                                                        float AScale,
                                                                                        TPixelFormatEx AComponents,
                                                                                        TPixelFormatEx AFormat) {
    std::unique_ptr<TTavolinTextureBitmap> bitmap = TTavolinTextureBitmap::Create();
    bitmap->BeginSetup();
    try {
        bitmap->SetSize(std::max(1, ASize.X), std::max(1, ASize.Y));
        bitmap->SetBitmapScale(AScale);
        bitmap->SetStyle({Fw::TTextureStyle::RenderTarget});
        bitmap->SetDataType(TTavolinTextureDataType::dtHalfFloat);
        bitmap->SetComponents(AComponents);
        bitmap->SetFormat(AFormat);
        bitmap->SetMinFilter(Fw::TTextureFilter::Linear);
        bitmap->SetMagFilter(Fw::TTextureFilter::Linear);
        bitmap->SetWrapS(TTavolinTextureWrap::ClampToBorder);
        bitmap->SetWrapT(TTavolinTextureWrap::ClampToBorder);
        bitmap->SetBorderColor(Fw::TAlphaColorF{1.0f, 1.0f, 1.0f, 1.0f});
    } catch (...) {
        bitmap->EndSetup();
        throw;
    }
    bitmap->EndSetup();
    bitmap->Texture()->SetTextureScale(AScale);
    return bitmap;
}

void TTavolinRenderPassCustomDepth::DoCreateCompositeTexture(TRenderer*, const Fw::TPoint& ASize, float AScale,
                                                             std::unique_ptr<TTavolinTextureBitmap>& ATexture) {
    ATexture = CreateDepthTarget(ASize, AScale, TPixelFormatEx::R16F, TPixelFormatEx::R);
}

void TTavolinRenderPassCustomDepth::BeginSetup(std::int32_t ACount, TRenderPass* APass) {
    TTavolinRenderPassController::BeginSetup(ACount, APass);
    TTavolinContext* rc = RendererContext();
    if (rc == nullptr) return;
    rc->SetContextStates(
        {Fw::TContextState::csZTestOn, Fw::TContextState::csZWriteOn, Fw::TContextState::csFrontFace});
    // The stencil, which no depth pass uses, is cleared with the depth: a
    // clear of the whole depth-stencil word is a plain fill, one of the depth
    // alone reads every word back to keep its stencil bits.
    rc->ClearEx({Fw::TClearTarget::Color, Fw::TClearTarget::Depth, Fw::TClearTarget::Stencil}, ClearColor(),
                FDefaultDepth, 0);
    if (TFrameBufferObject* fbo = rc->DefaultFrameBuffer()) fbo->Prepare(TRenderTargets{TRenderTarget::Color_0});
    SetupMatrices(rc);
}

Fw::TAlphaColor TTavolinRenderPassCustomDepth::ClearColor() const {
    // The target holds depths, not colours: an uncovered texel must read as
    // DefaultDepth (far away), as the reads outside the map do, so the colour
    // channels take the depth and DefaultColor gives the alpha.
    const float depth = std::clamp(FDefaultDepth, 0.0f, 1.0f);
    const auto c = static_cast<std::uint32_t>(std::lround(depth * 255.0f));
    return (FDefaultColor & 0xFF000000u) | c << 16 | c << 8 | c;
}

void TTavolinRenderPassCustomDepth::SetupMatrices(Fw::TContext3D* AContext) {
    FRecalcProjMatrix = true;
    const Fw::TMatrix3D view = GetViewMatrix(AContext);
    const Fw::TMatrix3D projection = GetProjectionMatrix(AContext);
    FTextureMatrix = view * projection;
    if (AContext == nullptr) return;
    AContext->SetCameraMatrix(view);
    ApplyViewportAngleOfView(AContext);
    if (auto* engine = dynamic_cast<TTavolinContext*>(AContext)) engine->SetProjectionMatrix(projection);
}

Fw::TMatrix3D TTavolinRenderPassCustomDepth::GetProjectionMatrix(Fw::TContext3D* AContext) {
    if (ViewLight() == nullptr) return TTavolinRenderPassController::GetProjectionMatrix(AContext);
    if (!FRecalcProjMatrix) return FProjMatrix;
    const float aspect = FViewportSize.Y > 0 && FViewportSize.X > 0
                             ? static_cast<float>(FViewportSize.X) / static_cast<float>(FViewportSize.Y)
                             : 1.0f;
    if (!FitLightProjection(DrawnBoxes(), GetViewMatrix(AContext), aspect, FProjMatrix))
        return TTavolinRenderPassController::GetProjectionMatrix(AContext);
    FRecalcProjMatrix = false;
    return FProjMatrix;
}

std::vector<Fw::TBoundingBox> TTavolinRenderPassCustomDepth::DrawnBoxes() {
    std::vector<Fw::TBoundingBox> boxes;
    if (FViewport == nullptr) return boxes;
    for (Fw::TControl3D* control : FViewport->RenderingList()) {
        if (control == nullptr || !control->Visible() || IsControlIgnored(control)) continue;
        if (dynamic_cast<Fw::TLight*>(control) || dynamic_cast<Fw::TDummy*>(control) ||
            dynamic_cast<Fw::TCamera*>(control) || dynamic_cast<TTavolinSkyBox*>(control))
            continue;
        if (auto* engine = dynamic_cast<TTavolinControl*>(control))
            boxes.push_back(engine->GetAbsoluteBoundingBox());
        else
            boxes.push_back(control->GlobalBounds());
    }
    return boxes;
}

void TTavolinRenderPassCustomDepth::RegisterClass() {
    Fw::RegisterEnum<TDepthMethod>({"dmDefault", "dmMVPPosZ", "dmModelViewPosZ"});
    Fw::TClassBuilder<TTavolinRenderPassCustomDepth>("Tavolin.Controller.Passes.CustomDepth")
        .Property("DepthMethod", &TTavolinRenderPassCustomDepth::DepthMethod,
                  &TTavolinRenderPassCustomDepth::SetDepthMethod)
        .Default(TDepthMethod::dmDefault);
}

// ===========================================================================
// The light view of the shadow-map passes

namespace {

Fw::TPoint3D LightViewUp(const Fw::TPoint3D& ADirection) {
    const Fw::TPoint3D up{0.0f, -1.0f, 0.0f};
    // Along (or nearly along) the usual up vector the view would have no
    // side axis: such a view takes +z as its up.
    const Fw::TPoint3D direction = ADirection.Normalize();
    if (direction.CrossProduct(up).Length() < 1e-3f) return Fw::TPoint3D{0.0f, 0.0f, 1.0f};
    return up;
}

}  // namespace

bool ComputeLightViewMatrix(Fw::TLight* ALight, const TTavolinFrustum* AFrustum, Fw::TMatrix3D& AView) {
    if (ALight == nullptr) return false;
    const Fw::TPoint3D position = ALight->AbsolutePosition();
    const Fw::TLightType type = ALight->LightType();
    const bool directed = type == Fw::TLightType::Directional || type == Fw::TLightType::Spot;
    Fw::TPoint3D direction;
    if (directed) {
        direction = ALight->LightDescription().Direction;
    } else {
        direction = (-position).Normalize();
    }
    const auto build = [&](const Fw::TPoint3D& AEye) {
        if (directed) return Fw::TMatrix3D::CreateLookAtDirRH(AEye, direction, LightViewUp(direction));
        const Fw::TPoint3D origin{0.0f, 0.0f, 0.0f};
        return Fw::TMatrix3D::CreateLookAtRH(AEye, origin, LightViewUp(origin - AEye));
    };
    AView = build(position);
    if (AFrustum == nullptr) return true;
    Fw::TVector3D plane;
    if (AFrustum->IsPointInFrustum(position, plane)) return true;
    const Fw::TPoint3D normal{plane.X, plane.Y, plane.Z};
    const Fw::TPoint3D planePoint = normal * (-plane.W);
    Fw::TPoint3D crossing;
    if (Fw::RayCastPlaneIntersect(position, direction, planePoint, normal, crossing)) AView = build(crossing);
    return true;
}

bool FitLightProjection(const std::vector<Fw::TBoundingBox>& ABoxes, const Fw::TMatrix3D& AView, float AAspect,
                        Fw::TMatrix3D& AProjection) {
    // Corners in the light's view space; the eye looks along -z.
    std::vector<Fw::TPoint3D> corners;
    corners.reserve(ABoxes.size() * 8);
    double maxDepth = 0.0;
    for (const Fw::TBoundingBox& box : ABoxes) {
        if (!std::isfinite(box.Left) || !std::isfinite(box.Right) || !std::isfinite(box.Top) ||
            !std::isfinite(box.Bottom) || !std::isfinite(box.Near) || !std::isfinite(box.Far))
            continue;
        for (int i = 0; i < 8; ++i) {
            const Fw::TVector3D c{(i & 1) ? box.Right : box.Left, (i & 2) ? box.Bottom : box.Top,
                                  (i & 4) ? box.Far : box.Near, 1.0f};
            const Fw::TVector3D v = c * AView;
            corners.push_back({v.X, v.Y, -v.Z});
            maxDepth = std::max(maxDepth, static_cast<double>(-v.Z));
        }
    }
    if (!(maxDepth > 0.0)) return false;
    // A little room beyond the farthest corner: a receiver there must not
    // fall behind the far plane (which reads as shadowed).
    const double farPlane = maxDepth * 1.02 + 0.01;
    // The near plane at the nearest corner in front of the eye, but not so
    // close that the depth range loses its resolution to an object at the
    // eye (a light inside the scene).
    double minDepth = maxDepth;
    for (const Fw::TPoint3D& c : corners)
        if (c.Z > 0.0f) minDepth = std::min(minDepth, static_cast<double>(c.Z));
    const double nearPlane = std::max(minDepth * 0.98, farPlane * 0.005);
    // The angle covering every corner at or beyond the near plane.
    const double aspect = AAspect > 0.0f ? AAspect : 1.0;
    const double maxHalfTan = std::tan(80.0 * std::numbers::pi / 180.0);
    double halfTan = std::tan(0.5 * std::numbers::pi / 180.0);
    for (const Fw::TPoint3D& c : corners) {
        const double depth = std::max(static_cast<double>(c.Z), nearPlane);
        halfTan = std::max(halfTan, std::max(std::abs(c.X) / aspect, static_cast<double>(std::abs(c.Y))) / depth);
    }
    halfTan = std::min(halfTan * 1.02, maxHalfTan);
    AProjection = Fw::TMatrix3D::CreatePerspectiveFovRH(static_cast<float>(2.0 * std::atan(halfTan)),
                                                        static_cast<float>(aspect), static_cast<float>(nearPlane),
                                                        static_cast<float>(farPlane));
    return true;
}

namespace ControllerPassesCustomDepth {

void Initialize() { TTavolinRenderPassCustomDepth::RegisterClass(); }

void Finalize() { Fw::UnregisterClass(TTavolinRenderPassCustomDepth::ClassInfo()); }

}  // namespace ControllerPassesCustomDepth

}  // namespace Tavolin

#include "lib/rendering/Tavolin.Controller.Passes.CustomDepth.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "framework/controls3d/Objects3D.h"
#include "framework/core/ClassBuilder.h"
#include "framework/graphics/Shaders.h"
#include "framework/rtl/Exceptions.h"
#include "lib/context/Tavolin.Context.Texturing.h"
#include "lib/context/Tavolin.Context.h"
#include "lib/rendering/Tavolin.Viewport.h"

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

// Every stage places a vertex by its instance's model matrix (a mesh's
// instances in one draw), then by "ViewProjMatrix" (see ApplyPlacement).
std::string TCustomDepthMaterial::DefaultVertexText() {
    return std::string(Header) +
           "in vec3 a_Position;\r\n"
           "in mat4 a_ModelMatrix;\r\n"
           "uniform mat4 _ViewProjMatrix;\r\n"
           "void main()\r\n"
           "{\r\n"
           "  gl_Position = _ViewProjMatrix * (a_ModelMatrix * vec4(a_Position, 1.0));\r\n"
           "}\r\n";
}

std::string TCustomDepthMaterial::ModelViewZVertexText() {
    return std::string(Header) +
           "in vec3 a_Position;\r\n"
           "in mat4 a_ModelMatrix;\r\n"
           "uniform mat4 _ViewProjMatrix;\r\n"
           "uniform mat4 _ViewMatrix;\r\n"
           "out vec4 v_Position;\r\n"
           "void main()\r\n"
           "{\r\n"
           "  vec4 l_Position = a_ModelMatrix * vec4(a_Position, 1.0);\r\n"
           "  v_Position = _ViewMatrix * l_Position;\r\n"
           "  gl_Position = _ViewProjMatrix * l_Position;\r\n"
           "}\r\n";
}

std::string TCustomDepthMaterial::MVPZVertexText() {
    return std::string(Header) +
           "in vec3 a_Position;\r\n"
           "in mat4 a_ModelMatrix;\r\n"
           "uniform mat4 _ViewProjMatrix;\r\n"
           "out vec4 v_Position;\r\n"
           "void main()\r\n"
           "{\r\n"
           "  v_Position = _ViewProjMatrix * (a_ModelMatrix * vec4(a_Position, 1.0));\r\n"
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
                                  DefaultVertexText(), {MatrixVariable("ViewProjMatrix", 0)});
    FPixelShader = RegisterStage(StageName("CustomDepth", ".fps"), Fw::TContextShaderKind::PixelShader,
                                 DefaultPixelText(), {});
    FVertexShaderMVZ = RegisterStage(StageName("CustomDepthMVZ", ".fvs"), Fw::TContextShaderKind::VertexShader,
                                     ModelViewZVertexText(),
                                     {MatrixVariable("ViewProjMatrix", 0), MatrixVariable("ViewMatrix", 1)});
    FVertexShaderMVPZ = RegisterStage(StageName("CustomDepthMVPZ", ".fvs"), Fw::TContextShaderKind::VertexShader,
                                      MVPZVertexText(), {MatrixVariable("ViewProjMatrix", 0)});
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
    // Depths are written, never blended: an object that is not opaque
    // (a proxy by default) would add its depth to what lies behind it.
    ctx->SetContextStates({Fw::TContextState::csZTestOn, Fw::TContextState::csZWriteOn,
                           Fw::TContextState::csFrontFace, Fw::TContextState::csAlphaBlendOff});
    ApplyPlacement(*ctx, FDepthMethod == TDepthMethod::dmModelViewPosZ);
}

void TCustomDepthMaterial::ApplyPlacement(TTavolinContext& AContext, bool AWithView) {
    if (AContext.InstanceCount() > 0) {
        // Instance 0 is the draw's own model matrix (a mesh writes it there
        // before every draw), the others its instances' places.
        AContext.SetShaderVariable("ViewProjMatrix",
                                   AContext.CurrentCameraMatrix() * AContext.CurrentProjectionMatrix(), true);
        if (AWithView) AContext.SetShaderVariable("ViewMatrix", AContext.CurrentCameraMatrix(), true);
        return;
    }
    static const Fw::TMatrix3D identity = Fw::TMatrix3D::Identity();
    AContext.SetInstances(1, &identity);
    const Fw::TMatrix3D mvp = FSource != nullptr && FSource->OwnerPass() != nullptr
                                  ? FSource->OwnerPass()->GetCurrentModelViewProjectionMatrix()
                                  : AContext.CurrentModelViewProjectionMatrix();
    AContext.SetShaderVariable("ViewProjMatrix", mvp, true);
    if (AWithView)
        AContext.SetShaderVariable("ViewMatrix", AContext.CurrentMatrix() * AContext.CurrentCameraMatrix(), true);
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
    if (ViewLight() == nullptr) {
        FCasterShare = 0.0;
        return TTavolinRenderPassController::GetProjectionMatrix(AContext);
    }
    if (!FRecalcProjMatrix) return FProjMatrix;
    const float aspect = FViewportSize.Y > 0 && FViewportSize.X > 0
                             ? static_cast<float>(FViewportSize.X) / static_cast<float>(FViewportSize.Y)
                             : 1.0f;
    if (!FitLightProjection(DrawnBoxes(), GetViewMatrix(AContext), aspect, FProjMatrix, &FCasterShare)) {
        FCasterShare = 0.0;
        return TTavolinRenderPassController::GetProjectionMatrix(AContext);
    }
    FRecalcProjMatrix = false;
    return FProjMatrix;
}

const std::vector<Fw::TPlacedBox>& TTavolinRenderPassCustomDepth::DrawnBoxes() {
    FDrawnBoxes.clear();
    if (FViewport == nullptr) return FDrawnBoxes;
    for (Fw::TControl3D* control : FViewport->RenderingList())
        if (control != nullptr && control->Visible() && !IsControlIgnored(control)) control->AddDrawnBoxes(FDrawnBoxes);
    return FDrawnBoxes;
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

bool ComputeLightViewMatrix(Fw::TLight* ALight, Fw::TMatrix3D& AView) {
    if (ALight == nullptr) return false;
    // The eye stays at the light's place wherever the camera looks: a map
    // seen from anywhere else would cast shadows from where no light is.
    // What the map covers is the projection's business (FitLightProjection).
    const Fw::TPoint3D position = ALight->AbsolutePosition();
    const Fw::TLightType type = ALight->LightType();
    if (type == Fw::TLightType::Directional || type == Fw::TLightType::Spot) {
        const Fw::TPoint3D direction = ALight->LightDescription().Direction;
        AView = Fw::TMatrix3D::CreateLookAtDirRH(position, direction, LightViewUp(direction));
    } else {
        const Fw::TPoint3D origin{0.0f, 0.0f, 0.0f};
        AView = Fw::TMatrix3D::CreateLookAtRH(position, origin, LightViewUp(origin - position));
    }
    return true;
}

namespace {

// A window on the plane one unit before a light's eye: x and y of a view
// direction divided by its depth.
struct TLightWindow {
    double Left = std::numeric_limits<double>::infinity();
    double Right = -std::numeric_limits<double>::infinity();
    double Bottom = std::numeric_limits<double>::infinity();
    double Top = -std::numeric_limits<double>::infinity();

    bool Empty() const { return !(Left <= Right && Bottom <= Top); }
    void Add(double AX, double AY) {
        Left = std::min(Left, AX);
        Right = std::max(Right, AX);
        Bottom = std::min(Bottom, AY);
        Top = std::max(Top, AY);
    }
    void Add(const TLightWindow& AOther) {
        if (AOther.Empty()) return;
        Add(AOther.Left, AOther.Bottom);
        Add(AOther.Right, AOther.Top);
    }
    static TLightWindow Overlap(const TLightWindow& A, const TLightWindow& B) {
        TLightWindow r;
        r.Left = std::max(A.Left, B.Left);
        r.Right = std::min(A.Right, B.Right);
        r.Bottom = std::max(A.Bottom, B.Bottom);
        r.Top = std::min(A.Top, B.Top);
        return r;
    }
    void Limit(double AHalf) {
        Left = std::clamp(Left, -AHalf, AHalf);
        Right = std::clamp(Right, -AHalf, AHalf);
        Bottom = std::clamp(Bottom, -AHalf, AHalf);
        Top = std::clamp(Top, -AHalf, AHalf);
    }
};

// A point in a light's view space: x, y and the depth before the eye.
struct TViewCorner {
    double X, Y, Depth;
};

struct TFitBuffers {
    std::vector<std::array<TViewCorner, 8>> Corners;
    std::vector<std::uint8_t> Flat, Exact;
    std::vector<TLightWindow> Windows, After;
    std::vector<TViewCorner> Polygon, Clipped;
    std::vector<double> Shares;
};

}  // namespace

bool FitLightProjection(const std::vector<Fw::TPlacedBox>& ABoxes, const Fw::TMatrix3D& AView, float AAspect,
                        Fw::TMatrix3D& AProjection, double* ACasterShare) {
    // Corners in the light's view space with the depth before the eye (the
    // eye looks along -z), and which boxes are flat (a thing without
    // thickness cannot shade itself). The buffers are kept from one fit to
    // the next: a frame fits each map once or twice, over every object.
    thread_local TFitBuffers buffers;
    std::vector<std::array<TViewCorner, 8>>& corners = buffers.Corners;
    std::vector<std::uint8_t>& flat = buffers.Flat;
    corners.clear();
    flat.clear();
    double maxDepth = 0.0;
    for (const Fw::TPlacedBox& placed : ABoxes) {
        const Fw::TBoundingBox& box = placed.Box;
        const double extents[3] = {std::abs(static_cast<double>(box.Right) - box.Left),
                                   std::abs(static_cast<double>(box.Bottom) - box.Top),
                                   std::abs(static_cast<double>(box.Far) - box.Near)};
        const double largest = std::max({extents[0], extents[1], extents[2]});
        if (!std::isfinite(largest) || !(largest > 0.0)) continue;
        const Fw::TMatrix3D toView = placed.Matrix * AView;
        std::array<TViewCorner, 8>& c = corners.emplace_back();
        bool finite = true;
        for (std::size_t i = 0; i < 8; ++i) {
            const Fw::TVector3D v = Fw::TVector3D{(i & 1) ? box.Right : box.Left, (i & 2) ? box.Bottom : box.Top,
                                                  (i & 4) ? box.Far : box.Near, 1.0f} *
                                    toView;
            c[i] = {v.X, v.Y, -static_cast<double>(v.Z)};
            finite = finite && std::isfinite(c[i].X) && std::isfinite(c[i].Y) && std::isfinite(c[i].Depth);
        }
        if (!finite) {
            corners.pop_back();
            continue;
        }
        for (const TViewCorner& v : c) maxDepth = std::max(maxDepth, v.Depth);
        flat.push_back(std::min({extents[0], extents[1], extents[2]}) <= largest * 1e-5 ? 1 : 0);
    }
    if (!(maxDepth > 0.0)) return false;
    // A little room beyond the farthest corner: a receiver there must not
    // fall behind the far plane (which leaves the map).
    const double farPlane = maxDepth * 1.02 + 0.01;
    // The near plane at the nearest corner in front of the eye, but not so
    // close that the depth range loses its resolution to an object at the
    // eye (a light inside the scene).
    double minDepth = maxDepth;
    for (const auto& c : corners)
        for (const TViewCorner& v : c)
            if (v.Depth > 0.0) minDepth = std::min(minDepth, v.Depth);
    const double nearPlane = std::max(minDepth * 0.98, farPlane * 0.005);

    // What each object covers of the light's view: its corners at or beyond
    // the near plane and the points where its edges cross that plane.
    const double maxHalfTan = std::tan(80.0 * std::numbers::pi / 180.0);
    // A box whose corners all lie beyond the near plane and within the
    // widest view has its corners' window exactly (Exact).
    std::vector<TLightWindow>& windows = buffers.Windows;
    std::vector<std::uint8_t>& exact = buffers.Exact;
    windows.assign(corners.size(), TLightWindow{});
    exact.assign(corners.size(), 0);
    for (std::size_t i = 0; i < corners.size(); ++i) {
        const auto& c = corners[i];
        TLightWindow& w = windows[i];
        bool front = true;
        for (std::size_t k = 0; k < 8; ++k) {
            if (c[k].Depth >= nearPlane) {
                w.Add(c[k].X / c[k].Depth, c[k].Y / c[k].Depth);
                continue;
            }
            front = false;
            for (std::size_t bit : {1u, 2u, 4u}) {
                const std::size_t j = k ^ bit;
                if (c[j].Depth < nearPlane) continue;
                const double t = (nearPlane - c[k].Depth) / (c[j].Depth - c[k].Depth);
                w.Add((c[k].X + t * (c[j].X - c[k].X)) / nearPlane, (c[k].Y + t * (c[j].Y - c[k].Y)) / nearPlane);
            }
        }
        if (w.Empty()) continue;
        exact[i] = front && w.Left >= -maxHalfTan && w.Right <= maxHalfTan && w.Bottom >= -maxHalfTan &&
                   w.Top <= maxHalfTan;
        w.Limit(maxHalfTan);
    }

    // Where shadows can fall: a thing with thickness may shade itself and
    // what lies behind it; a flat one only what it overlaps, and what
    // overlaps it. The others of each object are the union before and after
    // it.
    std::vector<TLightWindow>& after = buffers.After;
    after.assign(windows.size() + 1, TLightWindow{});
    for (std::size_t i = windows.size(); i-- > 0;) {
        after[i] = after[i + 1];
        after[i].Add(windows[i]);
    }
    TLightWindow before, needed, all = after[0];
    for (std::size_t i = 0; i < windows.size(); ++i) {
        if (!flat[i]) {
            needed.Add(windows[i]);
        } else {
            TLightWindow others = before;
            others.Add(after[i + 1]);
            needed.Add(TLightWindow::Overlap(windows[i], others));
        }
        before.Add(windows[i]);
    }
    if (needed.Empty()) needed = all;
    if (needed.Empty()) return false;

    // The map's aspect, a least angle, and room for a soft edge.
    const double aspect = AAspect > 0.0f ? AAspect : 1.0;
    const double least = std::tan(0.5 * std::numbers::pi / 180.0);
    double width = std::max(needed.Right - needed.Left, least);
    double height = std::max(needed.Top - needed.Bottom, least);
    if (width < height * aspect)
        width = height * aspect;
    else
        height = width / aspect;
    const double centreX = (needed.Left + needed.Right) / 2.0, centreY = (needed.Bottom + needed.Top) / 2.0;
    TLightWindow window;
    window.Add(centreX - width * 0.625, centreY - height * 0.625);
    window.Add(centreX + width * 0.625, centreY + height * 0.625);
    window.Limit(maxHalfTan);
    if (ACasterShare != nullptr) {
        // How much of the map a typical thing with thickness covers: the
        // smaller side of its box in the window, as a share of the window's
        // side; the median over them (the larger middle one of an even
        // count), 0 when there is none.
        std::vector<double>& shares = buffers.Shares;
        shares.clear();
        for (std::size_t i = 0; i < windows.size(); ++i)
            if (!flat[i] && !windows[i].Empty())
                shares.push_back(std::min((windows[i].Right - windows[i].Left) / (window.Right - window.Left),
                                          (windows[i].Top - windows[i].Bottom) / (window.Top - window.Bottom)));
        *ACasterShare = 0.0;
        if (!shares.empty()) {
            const auto middle = shares.begin() + static_cast<std::ptrdiff_t>(shares.size() / 2);
            std::nth_element(shares.begin(), middle, shares.end());
            *ACasterShare = std::min(*middle, 1.0);
        }
    }

    // The depth range of what the window holds: the faces of every box
    // clipped to the window's four sides and to the space before the eye
    // (inside where the distance is at least 0). A box wholly inside gives
    // its corners, one wholly beyond a side nothing.
    const auto distance = [&](int ASide, const TViewCorner& v) {
        switch (ASide) {
            case 0: return v.X - window.Left * v.Depth;
            case 1: return window.Right * v.Depth - v.X;
            case 2: return v.Y - window.Bottom * v.Depth;
            case 3: return window.Top * v.Depth - v.Y;
            default: return v.Depth - nearPlane * 1e-3;
        }
    };
    double nearest = std::numeric_limits<double>::infinity(), farthest = 0.0;
    const auto hold = [&](const TViewCorner& v) {
        nearest = std::min(nearest, v.Depth);
        farthest = std::max(farthest, v.Depth);
    };
    static constexpr std::size_t Faces[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                                {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}};
    std::vector<TViewCorner>& polygon = buffers.Polygon;
    std::vector<TViewCorner>& clipped = buffers.Clipped;
    for (std::size_t i = 0; i < corners.size(); ++i) {
        const auto& c = corners[i];
        if (exact[i]) {
            // Its window tells: within the map's, or wholly beside it.
            const TLightWindow& w = windows[i];
            if (w.Right < window.Left || w.Left > window.Right || w.Top < window.Bottom || w.Bottom > window.Top)
                continue;
            if (w.Left >= window.Left && w.Right <= window.Right && w.Bottom >= window.Bottom &&
                w.Top <= window.Top) {
                for (const TViewCorner& v : c) hold(v);
                continue;
            }
        }
        bool inside = true, beyond = false;
        for (int side = 0; side < 5 && !beyond; ++side) {
            int in = 0;
            for (const TViewCorner& v : c) in += distance(side, v) >= 0.0 ? 1 : 0;
            beyond = in == 0;
            inside = inside && in == 8;
        }
        if (beyond) continue;
        if (inside) {
            for (const TViewCorner& v : c) hold(v);
            continue;
        }
        for (const auto& face : Faces) {
            polygon.clear();
            for (std::size_t k : face) polygon.push_back(c[k]);
            for (int side = 0; side < 5 && !polygon.empty(); ++side) {
                clipped.clear();
                for (std::size_t k = 0; k < polygon.size(); ++k) {
                    const TViewCorner& a = polygon[k];
                    const TViewCorner& b = polygon[(k + 1) % polygon.size()];
                    const double da = distance(side, a), db = distance(side, b);
                    if (da >= 0.0) clipped.push_back(a);
                    if ((da >= 0.0) != (db >= 0.0)) {
                        const double t = da / (da - db);
                        clipped.push_back({a.X + t * (b.X - a.X), a.Y + t * (b.Y - a.Y),
                                           a.Depth + t * (b.Depth - a.Depth)});
                    }
                }
                polygon.swap(clipped);
            }
            for (const TViewCorner& v : polygon) hold(v);
        }
    }
    double n = nearPlane, f = farPlane;
    if (farthest > 0.0 && nearest <= farthest) {
        // The same room as above, from what the window holds alone: the
        // depths the map stores spread over that range only.
        f = std::min(farPlane, farthest * 1.02 + 0.01);
        n = std::max(nearest * 0.98, f * 0.005);
    }

    // An off-axis perspective: x / depth from Left to Right and y / depth
    // from Bottom to Top map to -1..1.
    Fw::TMatrix3D projection = Fw::TMatrix3D::CreatePerspectiveFovRH(static_cast<float>(std::numbers::pi / 2.0),
                                                                      1.0f, static_cast<float>(n),
                                                                      static_cast<float>(f));
    projection.m11 = static_cast<float>(2.0 / (window.Right - window.Left));
    projection.m22 = static_cast<float>(2.0 / (window.Top - window.Bottom));
    projection.m31 = static_cast<float>((window.Right + window.Left) / (window.Right - window.Left));
    projection.m32 = static_cast<float>((window.Top + window.Bottom) / (window.Top - window.Bottom));
    AProjection = projection;
    return true;
}

namespace ControllerPassesCustomDepth {

void Initialize() { TTavolinRenderPassCustomDepth::RegisterClass(); }

void Finalize() { Fw::UnregisterClass(TTavolinRenderPassCustomDepth::ClassInfo()); }

}  // namespace ControllerPassesCustomDepth

}  // namespace Tavolin

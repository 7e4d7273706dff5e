/*
 * Draws the depth seen from a light as two moments per pixel, and redraws the map only when
 * something it is made from has changed. OutputUpToDate first walks the render list under the same
 * states and matrices as a real frame, building a digest and holding the draws back. If the map
 * must be drawn, BeginSetup prepares the context, DrawHeldList plays the held draws and EndSetup
 * records that the map now matches its digest. The material supplies the shaders that write the
 * moments.
 */
#include "lib/rendering/Tavolin.Controller.Passes.VSMStoreDepth.h"

#include "framework/controls3d/Objects3D.h"
#include "framework/rtl/Exceptions.h"
#include "lib/context/Tavolin.Context.h"
#include "lib/rendering/Tavolin.Controller.Passes.SMStoreDepth.h"
#include "lib/rendering/Tavolin.Viewport.h"
#include "lib/scene/Tavolin.Control.h"

namespace Tavolin {

using Fw::TContextState;

Fw::TMaterial* TVSMStoreDepthMaterialSource::CreateMaterial() {
    FHasMaterial = true;
    return new TVSMStoreDepthMaterial(this);
}

// The clip position is also passed on as v_Position, because the pixel stage needs z and w before
// the division.
std::string TVSMStoreDepthMaterial::VertexText() {
    return "#version 430\r\n\r\n\r\n"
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

// The divided depth runs from -1 to 1 and is moved to 0 to 1: 0.5 becomes 0.75, whose square is
// 0.5625. A depth change of 0.04 per pixel in x alone adds 0.25 * 0.0016 = 0.0004 to the second
// moment, which allows for the slope inside one pixel. The output has two components to match the
// RG16F target made in DoCreateCompositeTexture.
std::string TVSMStoreDepthMaterial::PixelText() {
    return "#version 430\r\n\r\n\r\n"
           "in vec4 v_Position;\r\n"
           "layout(location = 0) out vec2 o_FragColor;\r\n"
           "void main()\r\n"
           "{\r\n"
           "  float l_Depth = v_Position.z / v_Position.w;\r\n"
           "  l_Depth = l_Depth * 0.5 + 0.5;\r\n"
           "  float l_Moment1 = l_Depth;\r\n"
           "  float l_Dx = dFdx(l_Depth);\r\n"
           "  float l_Dy = dFdy(l_Depth);\r\n"
           "  float l_Moment2 = l_Depth * l_Depth + 0.25 * (l_Dx * l_Dx + l_Dy * l_Dy);\r\n"
           "  o_FragColor = vec2(l_Moment1, l_Moment2);\r\n"
           "}\r\n";
}

void TVSMStoreDepthMaterial::DoInitialize() {
    // The variable is declared as ViewProjMatrix while the shader text calls it _ViewProjMatrix; a
    // new name has to be given in both places.
    FVertexShader = RegisterStage(StageName("VSMStoreDepth", ".fvs"), Fw::TContextShaderKind::VertexShader,
                                  VertexText(),
                                  {Fw::TContextShaderVariable::Create("ViewProjMatrix",
                                                                      Fw::TContextShaderVariableKind::Matrix, 0, 1)});
    FPixelShader =
        RegisterStage(StageName("VSMStoreDepth", ".fps"), Fw::TContextShaderKind::PixelShader, PixelText(), {});
}

void TVSMStoreDepthMaterial::DoApply(Fw::TContext3D& AContext) {
    AContext.SetShaders(FVertexShader, FPixelShader);
    TTavolinContext* ctx = EngineContext(AContext);
    if (ctx == nullptr) throw Fw::EInvalidCast("Invalid class typecast");
    // Moments are written, never blended (see the depth material).
    ctx->SetContextStates({TContextState::csZTestOn, TContextState::csZWriteOn, TContextState::csFrontFace,
                           TContextState::csAlphaBlendOff});
    ApplyPlacement(*ctx, false);
}

TTavolinRenderPassVSMStoreDepth::TTavolinRenderPassVSMStoreDepth(Fw::TComponent* AOwner, std::string AId)
    : TTavolinRenderPassCustomDepth(AOwner, std::move(AId)) {}

void TTavolinRenderPassVSMStoreDepth::SetDefaults() {
    TTavolinRenderPassCustomDepth::SetDefaults();
    FType = TRenderPassType::Pre;
    FMethod = TRenderPassMethod::RenderListToFBO;
    FRendererFlags = TRendererFlags::FromBits(15);
    FOverwriteViewportSize = true;
    SetMapSize(Fw::TPoint{1024, 1024});
}

TTavolinRenderPassMaterialSource* TTavolinRenderPassVSMStoreDepth::CreateMaterialSource() {
    auto* source = new TVSMStoreDepthMaterialSource(this);
    source->AfterConstruction();
    return source;
}

void TTavolinRenderPassVSMStoreDepth::DoCreateCompositeTexture(TRenderer*, const Fw::TPoint& ASize, float AScale,
                                                               std::unique_ptr<TTavolinTextureBitmap>& ATexture) {
    ATexture = CreateDepthTarget(ASize, AScale, TPixelFormatEx::RG16F, TPixelFormatEx::RG);
}

// Null both when no light is set and when FShader is missing or of another class; SetLight ignores
// its value in the latter case.
Fw::TLight* TTavolinRenderPassVSMStoreDepth::Light() const {
    auto* source = dynamic_cast<TVSMStoreDepthMaterialSource*>(FShader);
    return source != nullptr ? source->Light() : nullptr;
}

void TTavolinRenderPassVSMStoreDepth::SetLight(Fw::TLight* AValue) {
    auto* source = dynamic_cast<TVSMStoreDepthMaterialSource*>(FShader);
    if (source == nullptr) return;
    source->SetLight(AValue);
    FRecalcViewMatrix = true;
}

Fw::TMatrix3D TTavolinRenderPassVSMStoreDepth::GetViewMatrix(Fw::TContext3D* AContext) {
    Fw::TLight* light = Light();
    if (light == nullptr) return TTavolinRenderPassCustomDepth::GetViewMatrix(AContext);
    // Computed on every call and not only when flagged, so the digest sees a light that has moved.
    ComputeLightViewMatrix(light, FViewMatrix);
    FRecalcViewMatrix = false;
    return FViewMatrix;
}

bool TTavolinRenderPassVSMStoreDepth::OutputUpToDate(Fw::TContext3D*, const std::function<void()>& ADrawList) {
    // Draws held for an earlier frame are dropped first, so no early return below can leave them
    // to be drawn now.
    FDigests.BeginFrame();
    FHeldReady = false;
    FHeld.Clear();
    TTavolinContext* rc = RendererContext();
    if (rc == nullptr || FIterations > 1 || OnBeginRender.Assigned() || OnEndRender.Assigned() ||
        OnBeginSetup.Assigned() || OnEndSetup.Assigned()) {
        // Without a comparable digest the map must not be taken as current in a later frame
        // either.
        FDigests.Forget();
        return false;
    }
    TDrawDigest digest;
    AddTargetToDigest(digest, rc, FBOTexture());
    digest.AddValue(ClearColor());
    // Saved before SetupMatrices replaces it with the light's view, handed to the walk, and put
    // back afterwards, as this check may end without any drawing.
    digest.AddValue(FDefaultDepth);
    // The set-up of a frame as BeginSetup makes it, without the clear.
    const Fw::TMatrix3D camera = rc->CurrentCameraMatrix();
    rc->SetContextStates({TContextState::csZTestOn, TContextState::csZWriteOn, TContextState::csColorWriteOn,
                          TContextState::csFrontFace});
    // Set before the matrices so that the view is fresh for the digest, and again after the walk
    // so that the drawing does not rely on a view cached here.
    FRecalcViewMatrix = true;
    SetupMatrices(rc);
    // View times projection: a change of either one changes the digest.
    digest.AddValue(FTextureMatrix);
    WalkHeldDraws(rc, ADrawList, digest, FHeld, FDigests, camera);
    rc->SetCameraMatrix(camera);
    FRecalcViewMatrix = true;
    return KeepsOutput(digest, FDigests, FHeld, FHeldReady);
}

bool TTavolinRenderPassVSMStoreDepth::DrawHeldList(Fw::TContext3D*) {
    if (!FHeldReady) return false;
    // Cleared before drawing, so a second call in the same frame draws nothing and returns false,
    // even if the first one threw.
    FHeldReady = false;
    TTavolinContext* rc = RendererContext();
    if (rc == nullptr) {
        FHeld.Clear();
        return false;
    }
    // Drawn once: let go however the drawing ends.
    struct TLetGo {
        THeldDraws& Held;
        ~TLetGo() { Held.Clear(); }
    } letGo{FHeld};
    rc->DrawHeld(FHeld);
    return true;
}

void TTavolinRenderPassVSMStoreDepth::BeginSetup(std::int32_t ACount, TRenderPass* APass) {
    // The old map stops counting before it is overwritten. Only EndSetup marks the new one as
    // drawn, so a frame that breaks off is not kept.
    FDigests.Forget();
    TTavolinRenderPassCustomDepth::BeginSetup(ACount, APass);
    FRecalcViewMatrix = true;
    TTavolinContext* rc = RendererContext();
    if (rc == nullptr) return;
    // The same states and matrices as in OutputUpToDate, applied after the inherited setup. The
    // two places must stay in step, since the digest and the held draws were taken under these
    // settings.
    rc->SetContextStates({TContextState::csZTestOn, TContextState::csZWriteOn, TContextState::csColorWriteOn,
                          TContextState::csFrontFace});
    SetupMatrices(rc);
}

void TTavolinRenderPassVSMStoreDepth::EndSetup(std::int32_t ACount, TRenderPass* APass) {
    TTavolinContext* rc = RendererContext();
    // Without a context the digest is not marked as drawn, so the next frame cannot reuse this
    // map.
    if (rc == nullptr) return;
    rc->SetContextStates({TContextState::csZTestOff, TContextState::csZWriteOff, TContextState::csFrontFace});
    TTavolinRenderPassCustomDepth::EndSetup(ACount, APass);
    // Comes last, once the inherited end of the pass has gone through without raising.
    FDigests.Drawn();
}

// Called through the light reference of the material source. The unchecked cast needs APass to be
// a pass controller, which holds as the reference is built with FOwnerPass.
void VarianceLightWent(Fw::TComponent* APass, Fw::TComponent*) {
    static_cast<TTavolinRenderPassController*>(APass)->RecalcViewMatrix();
}

}  // namespace Tavolin

/*
 * Smooths jagged edges in a finished image with a single full-screen draw. The pass owns a
 * material source, which creates the material holding the shaders and finding the input texture.
 * BeginSetup tells the material whether to read its normal input or the target of the previous
 * iteration, DoApply binds that texture together with the owner pass's matrix, and EndSetup takes
 * the iteration input away again. The source also listens for context resets, after which it
 * fetches the input pass's texture anew.
 */
#include "lib/rendering/Tavolin.Controller.Passes.FXAA.h"

#include <algorithm>

#include "framework/controls3d/Controls3D.h"
#include "framework/controls3d/Objects3D.h"
#include "framework/core/Messaging.h"
#include "framework/rtl/Exceptions.h"
#include "lib/context/Tavolin.Context.h"
#include "lib/rendering/Tavolin.Viewport.h"

namespace Tavolin {

namespace {

// The shader compares the brightness of a pixel with its four diagonal neighbours, derives the
// direction of the edge from the differences and averages samples along it. The wide average of
// four samples is used unless its brightness leaves the range of those five texels, which means it
// reached across another edge; then the narrow average of two is returned.
std::string PixelStage() {
    std::string s =
        "#version 430\r\n"
        "in vec4 TEX0;\r\n"
        "in vec4 v_Position;\r\n"
        "layout(location = 0) out vec4 o_FragColor;\r\n"
        "uniform sampler2D _Input;\r\n";
    s += PassShaderText::LookupFunctions();
    // For a vertical edge with brightness 0 on the left and 1 on the right, the direction is (0,
    // -2) and the reduce term 0.0625. Scaling by 16 gives -32, which is clamped to -8 texels, so
    // the narrow samples lie about 1.33 texels and the wide ones 4 texels up and down the edge.
    s += "#define FXAA_REDUCE_MIN (1.0 / 128.0)\r\n"
         "#define FXAA_REDUCE_MUL (1.0 / 8.0)\r\n"
         "#define FXAA_SPAN_MAX 8.0\r\n"
         "vec4 fxaa(sampler2D p_Tex, vec2 p_UV)\r\n"
         "{\r\n"
         "  vec2 l_Inverse = 1.0 / vec2(textureSize(p_Tex, 0));\r\n"
         "  vec3 l_Luma = vec3(0.299, 0.587, 0.114);\r\n"
         "  float l_NW = dot(texture(p_Tex, p_UV + vec2(-1.0, -1.0) * l_Inverse).rgb, l_Luma);\r\n"
         "  float l_NE = dot(texture(p_Tex, p_UV + vec2(1.0, -1.0) * l_Inverse).rgb, l_Luma);\r\n"
         "  float l_SW = dot(texture(p_Tex, p_UV + vec2(-1.0, 1.0) * l_Inverse).rgb, l_Luma);\r\n"
         "  float l_SE = dot(texture(p_Tex, p_UV + vec2(1.0, 1.0) * l_Inverse).rgb, l_Luma);\r\n"
         "  float l_M = dot(texture(p_Tex, p_UV).rgb, l_Luma);\r\n"
         "  float l_Min = min(l_M, min(min(l_NW, l_NE), min(l_SW, l_SE)));\r\n"
         "  float l_Max = max(l_M, max(max(l_NW, l_NE), max(l_SW, l_SE)));\r\n"
         "  vec2 l_Dir;\r\n"
         "  l_Dir.x = -((l_NW + l_NE) - (l_SW + l_SE));\r\n"
         "  l_Dir.y = (l_NW + l_SW) - (l_NE + l_SE);\r\n"
         "  float l_Reduce = max((l_NW + l_NE + l_SW + l_SE) * (0.25 * FXAA_REDUCE_MUL), FXAA_REDUCE_MIN);\r\n"
         "  float l_RcpDirMin = 1.0 / (min(abs(l_Dir.x), abs(l_Dir.y)) + l_Reduce);\r\n"
         "  l_Dir = clamp(l_Dir * l_RcpDirMin, vec2(-FXAA_SPAN_MAX), vec2(FXAA_SPAN_MAX)) * l_Inverse;\r\n"
         "  vec4 l_A = 0.5 * (texture(p_Tex, p_UV + l_Dir * (1.0 / 3.0 - 0.5)) +\r\n"
         "    texture(p_Tex, p_UV + l_Dir * (2.0 / 3.0 - 0.5)));\r\n"
         "  vec4 l_B = l_A * 0.5 + 0.25 * (texture(p_Tex, p_UV + l_Dir * -0.5) + texture(p_Tex, p_UV + l_Dir * 0.5));\r\n"
         "  float l_LumaB = dot(l_B.rgb, l_Luma);\r\n"
         "  if ((l_LumaB < l_Min) || (l_LumaB > l_Max)) return l_A;\r\n"
         "  return l_B;\r\n"
         "}\r\n"
         "void main()\r\n"
         "{\r\n"
         "  o_FragColor = fxaa(_Input, TEX0.xy);\r\n"
         "}\r\n";
    return s;
}

}  // namespace

// ===========================================================================
// TFXAAMaterial

void TFXAAMaterial::SetInputTexture(Fw::TTexture* AValue) {
    if (AValue != FInputTexture) FInputTexture = AValue;
    // Reports a change even for the same texture, so InputPassChanged also takes effect when a
    // context reset leaves the texture object in place.
    DoChange();
}

Fw::TTexture* TFXAAMaterial::GetInputTexture(Fw::TContext3D& AContext) {
    // The first source that exists wins: iteration input, stored texture, output of the input
    // pass, then the previous render. A stored texture therefore hides the input pass until it is
    // set to null.
    if (FIterationInput != nullptr) return FIterationInput;
    if (FInputTexture != nullptr) return FInputTexture;
    if (FSource == nullptr) return nullptr;
    if (FSource->InputPass() != nullptr) return FSource->InputPass()->GetOutputTexture();
    return GetPreviousRenderTexture(AContext);
}

// The variable names given here must match those DoApply sets; the shader text itself declares the
// texture with a leading underscore.
void TFXAAMaterial::DoInitialize() {
    using Kind = Fw::TContextShaderVariableKind;
    FVertexShader = RegisterStage(StageName("FXAA", ".fvs"), Fw::TContextShaderKind::VertexShader,
                                  PassShaderText::VertexStage(),
                                  {Fw::TContextShaderVariable::Create("ModelViewProjMatrix", Kind::Matrix, 0, 4)});
    FPixelShader = RegisterStage(StageName("FXAA", ".fps"), Fw::TContextShaderKind::PixelShader, PixelStage(),
                                 {Fw::TContextShaderVariable::Create("Input", Kind::Texture, 0, 0)});
}

void TFXAAMaterial::DoApply(Fw::TContext3D& AContext) {
    AContext.SetShaders(FVertexShader, FPixelShader);
    // On a context that is not the engine's own, the shaders are set but no variables are.
    if (EngineContext(AContext) == nullptr) return;
    if (FSource != nullptr && FSource->OwnerPass() != nullptr)
        AContext.SetShaderVariable("ModelViewProjMatrix", FSource->OwnerPass()->GetCurrentModelViewProjectionMatrix());
    Fw::TTexture* input = GetInputTexture(AContext);
    if (input == nullptr) {
        // A missing input is an error at run time, while in the designer the pass may still be
        // incomplete and the draw goes on without one.
        if (!IsDesigning()) throw Fw::Exception("fxaa pass - input texture empty");
        return;
    }
    AContext.SetShaderVariable("Input", input);
}

// ===========================================================================
// TFXAAMaterialSource

TFXAAMaterialSource::TFXAAMaterialSource(TTavolinRenderPassController* AOwnerPass)
    : TTavolinRenderPassMaterialSource(AOwnerPass) {
    // The handler captures this source, so the destructor has to unsubscribe before the object is
    // gone.
    FContextResetOvrId = Fw::TMessageManager::DefaultManager().SubscribeToMessage<Fw::TContextResetMessage>(
        [this](Fw::TObject*, const Fw::TMessageBase&) { InputPassChanged(); });
}

TFXAAMaterialSource::~TFXAAMaterialSource() {
    if (FContextResetOvrId >= 0)
        Fw::TMessageManager::DefaultManager().Unsubscribe<Fw::TContextResetMessage>(FContextResetOvrId);
}

Fw::TMaterial* TFXAAMaterialSource::CreateMaterial() {
    FHasMaterial = true;
    return new TFXAAMaterial(this);
}

void TFXAAMaterialSource::InputPassChanged() {
    // Before the material exists there is nothing to update; GetInputTexture then asks the input
    // pass directly.
    if (FInputPass != nullptr && FMaterial != nullptr)
        dynamic_cast<TFXAAMaterial*>(FMaterial)->SetInputTexture(FInputPass->GetOutputTexture());
}

// ===========================================================================
// TTavolinRenderPassFXAA

TTavolinRenderPassFXAA::TTavolinRenderPassFXAA(Fw::TComponent* AOwner, std::string AId)
    : TTavolinRenderPassController(AOwner, std::move(AId)) {}

void TTavolinRenderPassFXAA::BeforeDestruction() {
    TTavolinRenderPassController::BeforeDestruction();
    TTavolinRenderPassMaterialSource* shader = FShader;
    // The field is emptied before the source is freed, so that Material() returns null and not a
    // dying object if it is called meanwhile.
    FShader = nullptr;
    Fw::Free(shader);
}

void TTavolinRenderPassFXAA::SetDefaults() {
    TTavolinRenderPassController::SetDefaults();
    FType = TRenderPassType::Post;
    FMethod = TRenderPassMethod::RectToFBO;
    FRendererFlags = TRendererFlags::FromBits(15);
    FBlendings = TBlendSettings{};
    FBlendings[0] = TBlendSetting::Create(false, TBlendEquationFunc::befAdd, TBlendFactor::bfOne, TBlendFactor::bfOne,
                                          TBlendFactor::bfOne, TBlendFactor::bfOne);
    FIterations = 1;
    // The old source is released first, so calling SetDefaults again does not leak it.
    TTavolinRenderPassMaterialSource* old = FShader;
    FShader = nullptr;
    Fw::Free(old);
    FShader = CreateMaterialSource();
}

void TTavolinRenderPassFXAA::CreatePassRenderer() {
    // Set again here, so that changes made to the flags since SetDefaults do not reach the new
    // renderer.
    FRendererFlags = TRendererFlags::FromBits(15);
    TTavolinRenderPassController::CreatePassRenderer();
}

TTavolinRenderPassMaterialSource* TTavolinRenderPassFXAA::CreateMaterialSource() {
    auto* source = new TFXAAMaterialSource(this);
    source->AfterConstruction();
    return source;
}

TFXAAMaterial* TTavolinRenderPassFXAA::Material() const {
    return FShader != nullptr ? dynamic_cast<TFXAAMaterial*>(FShader->Material()) : nullptr;
}

void TTavolinRenderPassFXAA::SetCompositeInputTexture(Fw::TTexture* ATexture) {
    if (FShader == nullptr) return;
    FBaseTexture = nullptr;
    if (Material()->InputTexture() != ATexture) Material()->SetInputTexture(ATexture);
}

Fw::TTexture* TTavolinRenderPassFXAA::GetFinalOutputTexture() {
    // Prefers the renderer's composite texture and falls back to the normal output while there is
    // none.
    if (FRenderer != nullptr && FRenderer->CompositeTexture() != nullptr)
        return FRenderer->CompositeTexture()->Texture();
    return GetOutputTexture();
}

void TTavolinRenderPassFXAA::BeginSetup(std::int32_t ACount, TRenderPass* APass) {
    TTavolinRenderPassController::BeginSetup(ACount, APass);
    TTavolinContext* rc = RendererContext();
    if (rc == nullptr) return;
    BeginFullTargetSetup(false);
    // Gives the target of the previous iteration, which becomes the input for every iteration
    // after the first. The count passed is at least 1, even if the iterations are set to 0.
    Fw::TTexture* previous = FTargets.Begin(FRenderer, ACount, std::max(1, FIterations));
    TFXAAMaterial* material = Material();
    if (material == nullptr) return;
    if (ACount > 0) {
        material->SetIterationInput(previous);
        return;
    }
    // The first iteration reads the material's normal input and clears its target to transparent
    // black with depth 1.
    material->SetIterationInput(nullptr);
    if (TFrameBufferObject* fbo = rc->DefaultFrameBuffer())
        fbo->Clear(TRenderTarget::Color_0, Fw::TAlphaColorF{0.0f, 0.0f, 0.0f, 0.0f}, 1.0f, 0, true);
}

void TTavolinRenderPassFXAA::EndSetup(std::int32_t ACount, TRenderPass* APass) {
    if (TTavolinContext* rc = RendererContext())
        rc->SetContextStates(
            {Fw::TContextState::csZTestOff, Fw::TContextState::csZWriteOff, Fw::TContextState::csFrontFace});
    // Removed after each iteration, so that the material does not go on reading an intermediate
    // target.
    if (TFXAAMaterial* material = Material()) material->SetIterationInput(nullptr);
    TTavolinRenderPassController::EndSetup(ACount, APass);
}

namespace FXAAModule {
void Initialize() {}
void Finalize() {}
}  // namespace FXAAModule

}  // namespace Tavolin

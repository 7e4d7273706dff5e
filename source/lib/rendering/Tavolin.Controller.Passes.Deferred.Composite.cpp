/*
 * Produces the finished colour of each pixel from screen-sized input textures, in one shader stage
 * assembled here from text pieces. The pass owns a material source, the source makes the material,
 * and the material holds the textures and the CPU copy of the uniform block. Setters only store
 * values; DoApply, run when the material is applied, selects the shaders, refills the lights and
 * the global-illumination flag, binds the textures and then pushes the block. The pass must have
 * run SetDefaults before its material can be reached, since that is where the source is made.
 */
#include "lib/rendering/Tavolin.Controller.Passes.Deferred.Composite.h"

#include <algorithm>
#include <cstring>

#include "framework/controls3d/Controls3D.h"
#include "framework/controls3d/Objects3D.h"
#include "lib/context/Tavolin.Context.Shader.h"
#include "lib/context/Tavolin.Context.h"
#include "lib/rendering/Tavolin.Controller.Passes.GlobalIllumBlur.h"
#include "lib/rendering/Tavolin.Controller.Passes.Voxelize.h"
#include "lib/rendering/Tavolin.Viewport.h"

namespace Tavolin {

namespace {

// Must match TCompositeShaderData byte for byte. Under std140 a vec3 is aligned to 16 bytes but
// fills only 12, so the int declared after each vec3 takes its last four bytes: _GlobalIllum lies
// at 12 and _EmissiveBlur at 28. Reordering members here without the host record would make the
// shader read the wrong fields.
constexpr std::string_view Block =
    "#define MAX_LIGHTS 8\r\n"
    "layout(std140, binding = 0) uniform CompositeShaderData {\r\n"
    "  vec3 _VoxelCenter;\r\n"
    "  int _GlobalIllum;\r\n"
    "  vec3 _Saturation;\r\n"
    "  int _EmissiveBlur;\r\n"
    "  int _VoxelSize;\r\n"
    "  float _ShadowLimit;\r\n"
    "  float _Reflection;\r\n"
    "  int _NumberOfLights;\r\n"
    "  Light _Lights[MAX_LIGHTS];\r\n"
    "};\r\n";

// The shader names carry a leading underscore that the names in DoInitialize and DoApply leave
// out; apart from that they have to agree.
constexpr std::string_view Samplers =
    "uniform sampler2D _AlbedoTexture;\r\n"
    "uniform sampler2D _TranslucentAlbedoTexture;\r\n"
    "uniform sampler2D _AlphaTexture;\r\n"
    "uniform sampler2D _PositionTexture;\r\n"
    "uniform sampler2D _NormalsTexture;\r\n"
    "uniform sampler2D _EmissiveTexture;\r\n"
    "uniform sampler2D _GlobalIllumination;\r\n";

// saturateColor blends between the grey of equal luminance and the colour: 0 gives grey, 1 leaves
// it unchanged, above 1 exaggerates it. Pure red at 0.5 becomes about (0.606, 0.106, 0.106).
// mergeTranslucent divides the accumulated colour by its accumulated weight, so the caller has to
// rule out a zero weight. With opaque 0.2, accumulation 0.6, weight 2 and alpha 0.5, the average
// is 0.3 and the result 0.1 + 0.15 = 0.25.
constexpr std::string_view Merge =
    "const vec3 c_Luminance = vec3(0.2125, 0.7154, 0.0721);\r\n"
    "vec3 saturateColor(vec3 p_Color, float p_Saturation)\r\n"
    "{\r\n"
    "  return mix(vec3(dot(p_Color, c_Luminance)), p_Color, p_Saturation);\r\n"
    "}\r\n"
    "vec3 mergeTranslucent(vec3 p_Opaque, vec4 p_Accum, float p_Alpha)\r\n"
    "{\r\n"
    "  vec3 l_Translucent = p_Accum.rgb / p_Accum.a;\r\n"
    "  if (_Saturation.y > 0.001) l_Translucent = saturateColor(l_Translucent, _Saturation.y);\r\n"
    "  return p_Opaque * (1.0 - p_Alpha) + l_Translucent * p_Alpha;\r\n"
    "}\r\n";

// A saturation component of 0.001 or less means no adjustment, not grey, so a zeroed block leaves
// colours alone. x acts on the opaque colour, y on the translucent one, and z on the merged one,
// but only where something translucent was accumulated. Emissive light is added before global
// illumination and is therefore darkened with the rest. For colour 0.5, indirect light 0.2, alpha
// 0.95, Reflection 1 and ShadowLimit 0.1, the sum 0.7 is scaled by 0.1, not 0.05, giving 0.07.
constexpr std::string_view Main =
    "void main()\r\n"
    "{\r\n"
    "  vec4 l_Accum = tex2D(_TranslucentAlbedoTexture, TEX0.xy);\r\n"
    "  vec3 l_Color = tex2D(_AlbedoTexture, TEX0.xy).rgb;\r\n"
    "  if (_Saturation.x > 0.001) l_Color = saturateColor(l_Color, _Saturation.x);\r\n"
    "  if (l_Accum.a > 0.00000001) {\r\n"
    "    float l_Alpha = tex2D(_AlphaTexture, TEX0.xy).r;\r\n"
    "    l_Color = mergeTranslucent(l_Color, l_Accum, l_Alpha);\r\n"
    "    if (_Saturation.z > 0.001) l_Color = saturateColor(l_Color, _Saturation.z);\r\n"
    "  }\r\n"
    "  if (_EmissiveBlur > 0) l_Color += tex2D(_EmissiveTexture, TEX0.xy).rgb;\r\n"
    "  if (_GlobalIllum > 0) {\r\n"
    "    vec4 l_GI = tex2D(_GlobalIllumination, TEX0.xy);\r\n"
    "    l_Color += l_GI.rgb * _Reflection;\r\n"
    "    l_Color *= clamp(1.0 - l_GI.a, _ShadowLimit, 1.0);\r\n"
    "  }\r\n"
    "  o_FragColor = vec4(l_Color, 1.0);\r\n";

// Ends the main function that the previous piece leaves open, so this text has to come last.
constexpr std::string_view Closing =
    "  return;\r\n"
    "}\r\n";

}  // namespace

// ===========================================================================
// TDeferredCompositeMaterial

TDeferredCompositeMaterial::TDeferredCompositeMaterial(TTavolinRenderPassMaterialSource* ASource)
    : TTavolinRenderPassMaterial(ASource) {
    // Zero saturation, blur and global-illumination values switch the matching shader steps off
    // until a setter or DoApply changes them.
    std::memset(&FShaderData, 0, sizeof FShaderData);
    // The lowest factor occlusion may scale a pixel by, so a fully occluded one keeps a tenth of
    // its colour.
    FShaderData.ShadowLimit = 0.1f;
    FShaderData.Reflection = 1.0f;
    FShaderData.NumberOfLights = 0;
}

std::string TDeferredCompositeMaterial::PixelStageText() {
    std::string s =
        "#version 430\r\n"
        "in vec4 TEX0;\r\n"
        "layout(location = 0) out vec4 o_FragColor;\r\n";
    // The order of the pieces matters: the uniform block uses the Light type, the merge functions
    // read _Saturation from the block, and main calls the merge functions.
    s += VoxelShaderText::LightStruct();
    s += Block;
    s += Samplers;
    s += PassShaderText::LookupFunctions();
    s += Merge;
    s += Main;
    s += Closing;
    return s;
}

void TDeferredCompositeMaterial::DoInitialize() {
    using Kind = Fw::TContextShaderVariableKind;
    FVertexShader = RegisterStage(StageName("deferred.composite", ".fvs"), Fw::TContextShaderKind::VertexShader,
                                  PassShaderText::VertexStage(),
                                  {Fw::TContextShaderVariable::Create("ModelViewProjMatrix", Kind::Matrix, 0, 4)});
    // The textures take the indices 0 to 6 in the order the samplers are declared. DoApply sets
    // them by these same names, so a renamed or added input has to change in the shader text, here
    // and there.
    FPixelShader = RegisterStage(StageName("deferred.composite", ".fps"), Fw::TContextShaderKind::PixelShader,
                                 PixelStageText(),
                                 {Fw::TContextShaderVariable::Create("AlbedoTexture", Kind::Texture, 0, 0),
                                  Fw::TContextShaderVariable::Create("TranslucentAlbedoTexture", Kind::Texture, 1, 0),
                                  Fw::TContextShaderVariable::Create("AlphaTexture", Kind::Texture, 2, 0),
                                  Fw::TContextShaderVariable::Create("PositionTexture", Kind::Texture, 3, 0),
                                  Fw::TContextShaderVariable::Create("NormalsTexture", Kind::Texture, 4, 0),
                                  Fw::TContextShaderVariable::Create("EmissiveTexture", Kind::Texture, 5, 0),
                                  Fw::TContextShaderVariable::Create("GlobalIllumination", Kind::Texture, 6, 0)});
}

// Only the pointer is kept, and it is handed to the shader at the next DoApply, so the texture has
// to stay alive for as long as it is set here.
#define TEXTURE_SETTER(NAME, FIELD)                                    \
    void TDeferredCompositeMaterial::NAME(Fw::TTexture* AValue) {      \
        if (AValue != FIELD) FIELD = AValue;                           \
        DoChange();                                                    \
    }
TEXTURE_SETTER(SetAlbedoTexture, FAlbedoTexture)
TEXTURE_SETTER(SetTranslucentAlbedoTexture, FTranslucentAlbedoTexture)
TEXTURE_SETTER(SetAlphaTexture, FAlphaTexture)
TEXTURE_SETTER(SetPositionTexture, FPositionTexture)
TEXTURE_SETTER(SetNormalsTexture, FNormalsTexture)
TEXTURE_SETTER(SetEmissiveTexture, FEmissiveTexture)
#undef TEXTURE_SETTER

void TDeferredCompositeMaterial::DoApply(Fw::TContext3D& AContext) {
    // The shaders have to be set first, because the program asked for next is the current one.
    AContext.SetShaders(FVertexShader, FPixelShader);
    TShaderProgram* program = TTavolinContext::GetCurrentProgram();
    // The flag alone is not enough: the current program may differ from the one registered
    // earlier, so the program itself is also asked whether it knows the block.
    if (program != nullptr && (!FShaderDataRegistered || program->IndexOfUniformBuffer("CompositeShaderData") < 0)) {
        program->RegisterUniformBuffer("CompositeShaderData", &FShaderData, sizeof FShaderData);
        FShaderDataRegistered = true;
    }
    // Without an owner pass there is no matrix to draw with. This leaves before the lights, the
    // textures and the push, with only the shaders selected and the block registered.
    if (FSource == nullptr || FSource->OwnerPass() == nullptr) return;
    auto* pass = dynamic_cast<TTavolinRenderPassDeferredComposite*>(FSource->OwnerPass());
    std::int32_t count = 0;
    if (TTavolinContext* context = EngineContext(AContext))
        for (const TTavolinShaderLight& light : context->ShaderLights()) {
            // Eight is the length of the Lights array and of MAX_LIGHTS. Disabled lights take no
            // slot: of ten lights with the second disabled, the first and the third to ninth fill
            // the array, and the loop stops at the tenth. Slots beyond the count keep their
            // earlier contents.
            if (count >= 8) break;
            if (!light.IsEnabled()) continue;
            FShaderData.Lights[count++] = light;
        }
    FShaderData.NumberOfLights = count;
    AContext.SetShaderVariable("ModelViewProjMatrix", FSource->OwnerPass()->GetCurrentModelViewProjectionMatrix());
    AContext.SetShaderVariable("AlbedoTexture", FAlbedoTexture);
    AContext.SetShaderVariable("TranslucentAlbedoTexture", FTranslucentAlbedoTexture);
    AContext.SetShaderVariable("AlphaTexture", FAlphaTexture);
    AContext.SetShaderVariable("PositionTexture", FPositionTexture);
    AContext.SetShaderVariable("NormalsTexture", FNormalsTexture);
    AContext.SetShaderVariable("EmissiveTexture", FEmissiveTexture);
    // An owner of another class has no such pass to offer and is treated like one with global
    // illumination turned off.
    TTavolinRenderPassController* gi = pass != nullptr ? pass->GlobalIllumPass() : nullptr;
    if (gi != nullptr) {
        FShaderData.GlobalIllum = 1;
        // A blur pass is asked for its final output texture; another kind of pass gives its
        // ordinary output.
        auto* blur = dynamic_cast<TTavolinRenderPassGlobalIllumBlur*>(gi);
        AContext.SetShaderVariable("GlobalIllumination",
                                   blur != nullptr ? blur->GetFinalOutputTexture() : gi->GetOutputTexture());
    } else {
        FShaderData.VoxelCenter = Fw::TPoint3D{0.0f, 0.0f, 0.0f};
        // With the flag at 0 the shader never samples the global-illumination texture, so none is
        // set in this branch.
        FShaderData.GlobalIllum = 0;
    }
    // Comes after the last write to the block, so that this draw uses the light count and flag
    // just set.
    if (program != nullptr) program->PushUniformBuffers();
}

// ===========================================================================

Fw::TMaterial* TDeferredCompositeMaterialSource::CreateMaterial() {
    FHasMaterial = true;
    // The material receives this source, through which DoApply finds the owner pass and its
    // matrix.
    return new TDeferredCompositeMaterial(this);
}

// ===========================================================================
// TTavolinRenderPassDeferredComposite

TTavolinRenderPassDeferredComposite::TTavolinRenderPassDeferredComposite(Fw::TComponent* AOwner, std::string AId)
    : TTavolinRenderPassController(AOwner, std::move(AId)) {}

void TTavolinRenderPassDeferredComposite::BeforeDestruction() {
    // The renderer belongs to the composite renderer's side, so the pointer and the ownership flag
    // are cleared before the base tears down and could free it.
    FRenderer = nullptr;
    FOwnsRenderer = false;
    TTavolinRenderPassController::BeforeDestruction();
    TTavolinRenderPassMaterialSource* shader = FShader;
    // Cleared before the source is freed, so that Material() answers null from here on instead of
    // reaching a dying object.
    FShader = nullptr;
    Fw::Free(shader);
}

void TTavolinRenderPassDeferredComposite::SetDefaults() {
    TTavolinRenderPassController::SetDefaults();
    FType = TRenderPassType::Post;
    FBlendings = TBlendSettings{};
    FMethod = TRenderPassMethod::RectToFBO;
    FBlendings[0] = TBlendSetting::Create(false, TBlendEquationFunc::befAdd, TBlendFactor::bfOne, TBlendFactor::bfOne,
                                          TBlendFactor::bfOne, TBlendFactor::bfOne);
    // Calling SetDefaults again keeps the existing source, and with it the textures, saturation
    // and blur already set on its material.
    if (FShader == nullptr) {
        auto* source = new TDeferredCompositeMaterialSource(this);
        source->AfterConstruction();
        FShader = source;
    }
}

TDeferredCompositeMaterial* TTavolinRenderPassDeferredComposite::Material() const {
    // Null before the source exists and after BeforeDestruction has cleared it.
    return FShader != nullptr ? dynamic_cast<TDeferredCompositeMaterial*>(FShader->Material()) : nullptr;
}

void TTavolinRenderPassDeferredComposite::SetEmissiveBlur(std::int32_t AValue) {
    // Out-of-range values are pulled to the nearest end: 20 becomes 15 and -3 becomes 0. The
    // shader here only tests whether the value is above 0; its size does not scale the emissive
    // term.
    Material()->SetEmissiveBlur(std::clamp(AValue, 0, 15));
}

void TTavolinRenderPassDeferredComposite::SetGlobalIllumPass(TTavolinRenderPassController* AValue) {
    // Null turns global illumination off. DoApply reads the reference each time, so a change takes
    // effect at the next draw without rebuilding the shader.
    FGlobalIllumPass = AValue;
}

void TTavolinRenderPassDeferredComposite::BeginSetup(std::int32_t ACount, TRenderPass* APass) {
    TTavolinRenderPassController::BeginSetup(ACount, APass);
    BeginFullTargetSetup(true);
}

namespace DeferredCompositeModule {
void Initialize() {}
void Finalize() {}
}  // namespace DeferredCompositeModule

}  // namespace Tavolin

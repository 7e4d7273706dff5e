/*
 * Turns the settings of a default material into shader defines, shader texts and one uniform
 * block, and stores those settings in forms and definitions. A setter that changes the text edits
 * the two node builders and runs DoChanged, which rebuilds both stages; the new texts are
 * registered at the next DoApply, while plain values go straight into FShaderData and are pushed
 * at its end. The source component keeps the bitmaps, the links to render passes and the
 * behaviours, and SyncTexturePool copies its bitmap entries into the material's texture pool.
 * Behaviour hooks run during rebuilds and applies and may free the source with its material, so a
 * hold is taken before such a walk and asked before members are read again.
 */
#include "lib/materials/Tavolin.Material.Default.h"
#include "lib/materials/Tavolin.Material.Factory.h"

#include <algorithm>
#include <utility>
#include <bit>
#include <cmath>
#include <cstdio>

#include "framework/core/ClassBuilder.h"
#include "framework/core/FormStreaming.h"
#include "framework/rtl/NetEncoding.h"
#include "framework/rtl/Streams.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/Log.h"
#include "lib/assets/Tavolin.Utils.Dialogs.h"
#include "lib/context/Tavolin.Context.Shader.h"
#include "lib/context/Tavolin.Context.h"
#include "lib/definitions/Tavolin.DefTypes.Assets.h"
#include "lib/definitions/Tavolin.DefTypes.Meta.h"
#include "lib/definitions/Tavolin.DefTypes.Texture.h"
#include "lib/scene/Tavolin.Control.h"
#include "lib/scene/Tavolin.Mesh.Collections.h"
#include "lib/utils/Tavolin.Utils.Matrices.h"

namespace Tavolin {

namespace {

using ShaderKind = Fw::TContextShaderKind;

// The order is that of the TTavolinTonemapping ordinals from 1 on: SetTonemapping takes the entry
// at ordinal - 1, so 1 gives TONEMAP_EXPOSURE and 10 gives TONEMAP_UNCHARTED2. Ordinal 0 has no
// define. Inserting a name in the middle would shift the operators after it.
constexpr const char* DefaultToneMapDefines[] = {"TONEMAP_EXPOSURE",
                                          "TONEMAP_ACES_NARKOWICZ",
                                          "TONEMAP_ACES_HILL",
                                          "TONEMAP_ACES_HILL_EXPOSURE_BOOST",
                                          "TONEMAP_REINHARD",
                                          "TONEMAP_LUMABASED_REINHARD",
                                          "TONEMAP_WP_LUMABASED_REINHARD",
                                          "TONEMAP_ROMBINDAHOUSE",
                                          "TONEMAP_FILMIC",
                                          "TONEMAP_UNCHARTED2"};

constexpr std::string_view ShadowMapPrefix = "ShadowMapTexture";

// Seconds on the steady clock, which does not jump when the system time is set. Its zero point is
// arbitrary, so a value means something only when subtracted from another one.
double NowSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// W is 1 because the result is a position, the form a matrix with a translation needs.
Fw::TVector3D Corner(float AX, float AY, float AZ) { return Fw::TVector3D{AX, AY, AZ, 1.0f}; }

// Compares ASCII ranges by hand, so the answer depends neither on the locale nor on the sign of
// char, as the standard character functions would.
bool IdentifierCharacter(char AChar) {
    return (AChar >= 'a' && AChar <= 'z') || (AChar >= 'A' && AChar <= 'Z') || (AChar >= '0' && AChar <= '9') ||
           AChar == '_';
}

// Whether the stage text names the identifier more than once: once is the
// declaration of a block member no code of the stage reads.
bool ReadsIdentifier(const std::vector<std::uint8_t>& ACode, std::string_view AName) {
    // A view over the bytes, not a copy; it is valid as long as ACode is not changed.
    const std::string_view text(reinterpret_cast<const char*>(ACode.data()), ACode.size());
    int found = 0;
    // The search goes on one character after the last hit, not after the whole name, so
    // overlapping hits are also looked at. The word test below sorts them out.
    for (std::size_t at = text.find(AName); at != std::string_view::npos; at = text.find(AName, at + 1)) {
        // Just past the hit. A hit counts only when neither neighbour is an identifier character:
        // in "old_Matrix2" the name "_Matrix" is refused on both sides, while in "(_Matrix)" it
        // counts. The start and the end of the text count as borders.
        const std::size_t end = at + AName.size();
        if ((at > 0 && IdentifierCharacter(text[at - 1])) || (end < text.size() && IdentifierCharacter(text[end])))
            continue;
        // The second whole-word hit settles the question, so the rest of a long text is not
        // scanned.
        if (++found > 1) return true;
    }
    return false;
}

// The index after "ShadowMapTexture", -1 when the rest is not an integer.
std::int32_t ShadowMapIndex(const std::string& AName) {
    // substr raises when the name is shorter than the prefix, so a caller has to have checked the
    // prefix first. ApplyShadowMaps does so with StartsWith, SamplesPass through TermOf.
    const std::string rest = AName.substr(ShadowMapPrefix.size());
    // Nine digits at the most, since 999999999 still fits into 32 bits and a ten-digit number may
    // not. With this limit the loop below cannot overflow.
    if (rest.empty() || rest.size() > 9) return -1;
    std::int32_t value = 0;
    for (char c : rest) {
        if (c < '0' || c > '9') return -1;
        // "ShadowMapTexture12" gives 1, then 1 * 10 + 2 = 12. Leading zeros are accepted, so
        // "ShadowMapTexture07" and "ShadowMapTexture7" both mean index 7.
        value = value * 10 + (c - '0');
    }
    return value;
}

// compare cuts the range to the length of the text, so a text shorter than the prefix is simply
// unequal and nothing is raised.
bool StartsWith(const std::string& AText, std::string_view APrefix) {
    return AText.compare(0, APrefix.size(), APrefix) == 0;
}

using TKind = TTavolinRenderPassKind;

// A null pass is of no kind, which lets the callers hand over GetInputPass() without testing it.
bool OfKind(const IMaterialRenderPass* APass, TKind AKind) {
    return APass != nullptr && APass->GetRenderPassKind() == AKind;
}

// The material term that reads a link, by the link's name.
enum class TTerm : std::uint8_t { Other, Reflection, Refraction, Environment, ShadowMap };

// Shadow maps are recognised by the prefix alone, the other terms by the whole name.
// "ShadowMapTextureX" is therefore a shadow-map link too, one whose index comes out as -1 and
// which is passed over later.
TTerm TermOf(const std::string& AName) {
    if (StartsWith(AName, ShadowMapPrefix)) return TTerm::ShadowMap;
    if (AName == "ReflectionTexture") return TTerm::Reflection;
    if (AName == "RefractionTexture") return TTerm::Refraction;
    if (AName == "EnvironmentTexture") return TTerm::Environment;
    return TTerm::Other;
}

// Whether a pass of APass's kind gives ATerm a picture it can place: the
// reflection reads a mirror or a pass over one (a blur of it), the
// refraction a refraction pass, the environment an environment pass; a
// shadow map, of either method, a shadow-map pass, a variance depth pass or
// a variance blur over one (a variance depth pass stores the depth a plain
// map holds as its first channel, so a plain method reading it shades as
// from a plain map). Another kind's target holds something else, seen from
// elsewhere: the term draws as without the link. Other links are bound
// whatever the pass.
bool OfTheTermsKind(TTerm ATerm, IMaterialRenderPass& APass) {
    const TKind kind = APass.GetRenderPassKind();
    // There is no default case: a term added to TTerm without a case here would fall through to
    // the true at the end and accept a pass of whatever kind.
    switch (ATerm) {
        case TTerm::ShadowMap:
            return kind == TKind::ShadowMapStoreDepth || kind == TKind::VarianceStoreDepth ||
                   (kind == TKind::VarianceBlur && OfKind(APass.GetInputPass(), TKind::VarianceStoreDepth));
        case TTerm::Reflection: return kind == TKind::Reflection || OfKind(APass.GetInputPass(), TKind::Reflection);
        case TTerm::Refraction: return kind == TKind::Refraction;
        case TTerm::Environment: return kind == TKind::Environment;
        case TTerm::Other: break;
    }
    return true;
}

}  // namespace

float ShininessFromSpecPow(double ASpecPow) {
    // clamp would hand NaN through, because both of its comparisons fail.
    if (std::isnan(ASpecPow)) return 0.0f;
    const double value = ASpecPow < 1.0 ? std::ceil(ASpecPow * 100.0) : std::ceil(ASpecPow);
    return static_cast<float>(std::clamp(value, 0.0, 100.0));
}

// ============================================================================
// TTavolinDefaultMaterial

TTavolinDefaultMaterial::TTavolinDefaultMaterial(TTavolinDefaultMaterialSource* ASource)
    : FSource(ASource), FShaderData(TTavolinShaderData::Create()) {
    // Sixteen hexadecimal digits and the closing zero. Instance number 255 becomes
    // "00000000000000FF".
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llX", static_cast<unsigned long long>(NextShaderInstanceNumber()));
    FNameId = digits;
}

TTavolinDefaultMaterial::~TTavolinDefaultMaterial() {
    // The items go first: their blocks may be registered with the program
    // that is dropped below.
    FBehaviours.reset();
    FTextures.reset();
    FVSNode.reset();
    FFSNode.reset();
    FRef.reset();
    // RemoveProgram finds the program by its two shader pointers, so it is dropped before the
    // shaders are unregistered by name.
    ReleaseShaderProgram();
    Fw::TShaderManager::UnregisterShader(VertexShaderName());
    Fw::TShaderManager::UnregisterShader(PixelShaderName());
}

// The instance number in FNameId keeps two materials apart in the shader manager. The name stays
// the same over rebuilds, so the destructor can unregister by name whatever text was registered
// last.
std::string TTavolinDefaultMaterial::VertexShaderName() const { return Fw::Format("default-%s.fvs", FNameId); }
std::string TTavolinDefaultMaterial::PixelShaderName() const { return Fw::Format("default-%s.fps", FNameId); }

// Sets up in the order the text builds need: the texture pool and the behaviours first, then a
// builder for each stage, then its text, which lists the pool's samplers and walks the behaviours.
// Nothing is registered here; the flag left set by the two updates makes the first DoApply do it.
void TTavolinDefaultMaterial::DoInitialize() {
    InitTexturePool();
    if (!FBehaviours) FBehaviours = std::make_unique<TTavolinMaterialBehaviourCollection>(this);
    FBehaviours->SetMaterial(this);
    // A deleted item's block may still be registered with the linked
    // program: drop the program and register everything again.
    FBehaviours->OnItemsRemoved = [this] {
        ReleaseShaderProgram();
        FUpdateShaderProgram = true;
    };
    CreateVertexShaderBuilder();
    UpdateVertexShader();
    CreateFragmentShaderBuilder();
    UpdateFragmentShader();

    FRef = std::make_unique<TTavolinDefaultMaterialRef>(this);
    FStopWatch = std::chrono::steady_clock::now();
    // One reading serves for the three times, so the step between LastTime and RenderTime starts
    // at exactly 0.
    const double now = NowSeconds();
    SetStartTime(now);
    SetRenderTime(now);
    SetLastTime(now);
    FShaderData.TimeInfo.W = 0;
    FNormalIntensity = 1.0f;
    FInverseNormalMapping = false;
    // A starting value only: ApplyMatrices writes this member again at each apply from
    // FNormalIntensity, with the sign of the inverse switch.
    FShaderData.PassData[0].NormalIntensity = 1.0f;
    FShaderData.PassData[0].ParallaxLevels = 16;
    FShaderData.PassData[0].PBRMetallic = 0.25f;
    FShaderData.PassData[0].PBRRoughness = 0.75f;
    FShaderData.PassData[0].PBRAO = 1.0f;
}

void TTavolinDefaultMaterial::SetBehaviours(const TTavolinMaterialBehaviourCollection* AValue) {
    // Null, or a material not yet initialized, leaves the present behaviours as they are.
    if (AValue != nullptr && FBehaviours) FBehaviours->Assign(*AValue);
}

void TTavolinDefaultMaterial::InitTexturePool() {
    // The pool object is kept when there is one and only emptied, so a pointer to the pool itself
    // stays good while pointers to its entries do not.
    if (!FTextures) FTextures = std::make_unique<TTavolinTexturePool>();
    FTextures->Clear();
}

void TTavolinDefaultMaterial::AssignTexturePool(TTavolinBitmapPool* APool) {
    if (APool == nullptr || !FTextures) return;
    FTextures->Clear();
    // Entries keep the order of the bitmap pool. This refills the pool and nothing more: the
    // samplers in the shader text follow at the next rebuild.
    for (std::int32_t i = 0; i < APool->Count(); ++i) FTextures->Add().Assign(APool->Item(i));
}

// The first entry of that name wins, and null means none. The pointer leads into the pool, which
// SyncTexturePool clears and fills again, so it must not be kept across a change of the bitmaps.
TTavolinTexturePoolEntry* TTavolinDefaultMaterial::FindTexturePoolEntryByName(const std::string& AName) const {
    if (!FTextures) return nullptr;
    for (std::int32_t i = 0; i < FTextures->Count(); ++i)
        if (FTextures->Item(i).DisplayName() == AName) return &FTextures->Item(i);
    return nullptr;
}

// ---- builders and texts ----

void TTavolinDefaultMaterial::CreateVertexShaderBuilder() {
    FUpdateShaderProgram = true;
    // The defines added to an earlier builder go with it. The switches that are stored as defines
    // have to be set again after such a call.
    FVSNode = TTavolinNodeBuilder::Create<TTavolinGLSLVertexShader>(this);
}

void TTavolinDefaultMaterial::CreateFragmentShaderBuilder() {
    FUpdateShaderProgram = true;
    FFSNode = TTavolinNodeBuilder::Create<TTavolinGLSLFragmentShader>(this);
}

void TTavolinDefaultMaterial::BuildStageSource(TTavolinNodeBuilder& ABuilder, ShaderKind AKind,
                                               Fw::TContextShaderSource& ASource, std::int32_t& AIndex) {
    // Defined at each build, whatever the context does, so that a clipping plane switched on later
    // needs no new text: ApplyMatrices passes the plane and a flag in the block.
    ABuilder.AddDefine("CLIPPINGPLANE");
    const char* models[] = {"PHONG", "BLINNPHONG", "PBR"};
    const std::int32_t model = FShaderData.ShadingModel;
    // Model 1 defines PHONG, 2 BLINNPHONG and 3 PBR, and the other two are removed, so at most one
    // stands. Model 0 removes all three. A number outside 0..3 leaves the defines as they were.
    if (model >= 0 && model <= 3) {
        for (int i = 0; i < 3; ++i) {
            if (model == i + 1)
                ABuilder.AddDefine(models[i]);
            else
                ABuilder.RemoveDefine(models[i]);
        }
    }
    AIndex = 0;
    Fw::TContextShaderVariables variables;
    // Has to come before ToString: besides listing the variables it fills the builder's sampler
    // nodes, and a text made earlier would lack these declarations or show those of the last
    // build.
    DoGetTextureShaderVariables(variables, AKind, AIndex);
    const std::string text = ABuilder.ToString();
    std::vector<std::uint8_t> code(text.begin(), text.end());
    for (std::uint8_t& c : code)
        if (c > 0x7F) c = '?';
    ASource = Fw::TContextShaderSource::Create(Fw::TContextShaderArch::GLSL, std::move(code));
    Fw::ShaderSourceAddVariables(ASource, variables);
}

void TTavolinDefaultMaterial::BuildVertexShaderSource() {
    // Each stage has its own source and its own counter, and BuildStageSource starts the counter
    // at 0, so the indices of the two stages overlap.
    if (FVSNode) BuildStageSource(*FVSNode, ShaderKind::VertexShader, FVSShaderSource, FVSVarIndex);
}

void TTavolinDefaultMaterial::BuildFragmentShaderSource() {
    if (FFSNode) BuildStageSource(*FFSNode, ShaderKind::PixelShader, FFSShaderSource, FFSVarIndex);
}

// The behaviours' hooks may free the material's source, and this material
// with it: every call of the material's that walks its behaviours holds the
// source (HeldSource) and reads nothing of the material once it went.

Fw::TComponent* TTavolinDefaultMaterial::HeldSource() const {
    // Null when there is no behaviour to walk: no hook runs then, and there is nothing to guard
    // against.
    return FBehaviours && FBehaviours->Count() > 0 ? FSource : nullptr;
}

// Builds the text first and then tells each behaviour. The flag is a member of this material, so
// it is written only when the hold says that the source, which owns the material, is still there.
void TTavolinDefaultMaterial::UpdateVertexShader() {
    BuildVertexShaderSource();
    const Fw::TComponent::THold held(HeldSource());
    WalkBehaviours(held, [this](TTavolinMaterialBehaviourItem& AItem) {
        AItem.OnUpdateShader(FVSNode.get(), ShaderKind::VertexShader);
    });
    if (held.Gone()) return;
    FUpdateShaderProgram = true;
}

void TTavolinDefaultMaterial::UpdateFragmentShader() {
    BuildFragmentShaderSource();
    const Fw::TComponent::THold held(HeldSource());
    WalkBehaviours(held, [this](TTavolinMaterialBehaviourItem& AItem) {
        AItem.OnUpdateShader(FFSNode.get(), ShaderKind::PixelShader);
    });
    if (held.Gone()) return;
    FUpdateShaderProgram = true;
}

void TTavolinDefaultMaterial::DoChanged() {
    // An own hold is needed here because the ones inside the two updates end with those calls. The
    // vertex stage's hooks may already have freed the source, and then the fragment stage must not
    // be touched.
    const Fw::TComponent::THold held(HeldSource());
    UpdateVertexShader();
    if (held.Gone()) return;
    UpdateFragmentShader();
    if (held.Gone()) return;
    DoChange();
}

void TTavolinDefaultMaterial::UpdateShaderProgram() {
    FUpdateShaderProgram = true;
    DoChanged();
}

// Makes one sampler declaration from a pool entry. The node comes back as a plain pointer, and the
// callers in DoGetTextureShaderVariables pass it straight to the samplers node.
TTavolinGLSLTextureUniformNode* TTavolinDefaultMaterial::CreateTextureUniformNode(
    TTavolinNodeBuilder* ABuilder, const TTavolinTexturePoolEntry& AEntry) {
    auto* node = new TTavolinGLSLTextureUniformNode(ABuilder);
    node->SetTextureKind(AEntry.TextureKind());
    node->SetId(AEntry.DisplayName());
    return node;
}

// Makes two lists in step for one stage: sampler declarations in the builder and texture variables
// with running indices in AResult. Without array mode, Texture0 and NormalMapTexture get indices 0
// and 1 and two declarations. In array mode two plain entries give the variables PoolTexture[0]
// and PoolTexture[1] but a single declaration, PoolTexture[2].
void TTavolinDefaultMaterial::DoGetTextureShaderVariables(Fw::TContextShaderVariables& AResult, ShaderKind AKind,
                                                          std::int32_t& AIndex) {
    TTavolinNodeBuilder* builder = nullptr;
    if (AKind == ShaderKind::VertexShader)
        builder = FVSNode.get();
    else if (AKind == ShaderKind::PixelShader)
        builder = FFSNode.get();
    else
        throw Fw::Exception("TTavolinDefaultMaterial.DoGetTextureShaderVariables - invalid shader kind");
    // A builder without the samplers node raises instead of giving an empty list, since the text
    // would then lack its samplers with no sign of why.
    if (builder == nullptr || builder->Globals() == nullptr || builder->Globals()->Uniforms() == nullptr ||
        builder->Globals()->Uniforms()->Textures() == nullptr)
        throw Fw::Exception("texture node not found in uniform globals");
    TTavolinCompositeNode* samplers = builder->Globals()->Uniforms()->Textures();
    // Emptied before the pool is looked at. Without this each rebuild would declare the samplers
    // once more, and the text would hold duplicates.
    samplers->Clear();
    AResult.clear();
    if (!FTextures) return;
    // Takes the next index for a name. AIndex belongs to the caller, so after the walk it holds
    // the number of variables made.
    auto variable = [&](const std::string& AName) {
        Fw::TContextShaderVariable v =
            Fw::TContextShaderVariable::Create(AName, Fw::TContextShaderVariableKind::Texture, AIndex, 0);
        v.ShaderKind = static_cast<std::uint8_t>(AKind);
        AResult.push_back(std::move(v));
        ++AIndex;
    };
    const bool asArray = FTextures->DeclareAsArray();
    std::int32_t arrayCount = 0;
    for (std::int32_t i = 0; i < FTextures->Count(); ++i) {
        const TTavolinTexturePoolEntry& entry = FTextures->Item(i);
        // An entry is declared only in the stage it is meant for, so a displacement map for the
        // vertex stage takes no index in the fragment stage.
        if (entry.ShaderKind() != AKind) continue;
        // Dynamic entries, whose pictures come from render passes, and those marked to be ignored
        // keep a sampler of their own name even in array mode. The rest become elements of
        // PoolTexture.
        if (!asArray || entry.IsDynamic() || entry.IgnoreInArray()) {
            // A sampler cannot be declared without a name, so a nameless entry takes neither a
            // declaration nor an index.
            if (entry.DisplayName().empty()) continue;
            samplers->Add(CreateTextureUniformNode(builder, entry));
            variable(entry.DisplayName());
        } else {
            variable(Fw::Format("PoolTexture[%d]", arrayCount));
            ++arrayCount;
        }
    }
    // The array is declared once its size is known, after the walk. The entry used for it is a
    // temporary that lends its name and its default texture kind to the node.
    if (asArray) {
        TTavolinTexturePoolEntry arrayEntry;
        if (arrayCount > 0) {
            arrayEntry.SetDisplayName(Fw::Format("PoolTexture[%d]", arrayCount));
            samplers->Add(CreateTextureUniformNode(builder, arrayEntry));
        } else if (AKind == ShaderKind::PixelShader) {
            // GLSL has no arrays of size 0, so the fragment stage declares one element when there
            // is none to fill, and code naming PoolTexture still compiles. The count in the block
            // stays 0.
            arrayEntry.SetDisplayName("PoolTexture[1]");
            samplers->Add(CreateTextureUniformNode(builder, arrayEntry));
        }
        // Both stages write this one count. DoChanged builds the fragment stage last, so its
        // number is the one that stands.
        FShaderData.Material[0].PoolTextures = arrayCount;
    } else {
        FShaderData.Material[0].PoolTextures = 0;
    }
}

// ---- registration and apply ----

void TTavolinDefaultMaterial::ReleaseShaderProgram() {
    // Setting the pointers to null below makes a second call harmless: the destructor, a rebuild
    // and the removal of behaviours may all come here one after the other.
    if (FVertexShader != nullptr || FPixelShader != nullptr) TTavolinContext::RemoveProgram(FVertexShader, FPixelShader);
    FVertexShader = nullptr;
    FPixelShader = nullptr;
}

// Turns the two prepared texts into registered shaders. The linked program is dropped first, since
// it belongs to the shaders that the same two names stood for until now.
void TTavolinDefaultMaterial::BuildAndRegisterShaders() {
    // New text deserves a new try. DoApply returns early while this flag is set, and this is where
    // it is cleared.
    FErrorOnBuildingShader = false;
    ReleaseShaderProgram();
    const std::string vsText(FVSShaderSource.Code.begin(), FVSShaderSource.Code.end());
    FVertexShader = Fw::TShaderManager::RegisterShaderFromData(VertexShaderName(), ShaderKind::VertexShader, vsText,
                                                               {FVSShaderSource});
    const std::string fsText(FFSShaderSource.Code.begin(), FFSShaderSource.Code.end());
    FPixelShader =
        Fw::TShaderManager::RegisterShaderFromData(PixelShaderName(), ShaderKind::PixelShader, fsText, {FFSShaderSource});
    // Notes which terms the registered text was built with. The defines can change again before
    // the next registration, so the apply steps ask these flags, which match the program in use,
    // and not the builder.
    FBuiltReflection = FFSNode && FFSNode->Defined("REFLECTION");
    FBuiltRefraction = FFSNode && FFSNode->Defined("REFRACTION");
    FBuiltDepth = FFSNode && FFSNode->Defined("DEPTH");
    FBuiltEnvironment = FFSNode && FFSNode->Defined("ENVIRONMENT");
    // Either stage may read the matrix, in the user's hook lines for instance, so both texts are
    // searched. ApplyMatrices leaves the member alone when neither does.
    FBuiltReadsModelViewProjection = ReadsIdentifier(FVSShaderSource.Code, "_ModelViewProjectionMatrix") ||
                                     ReadsIdentifier(FFSShaderSource.Code, "_ModelViewProjectionMatrix");
    FUpdateShaderProgram = false;
}

// Gives the program the address of FShaderData; PushUniformBuffers is later called without data
// and sends what the block holds at that moment. Registration belongs to one program, so DoApply
// comes here only after building a new one. The behaviours then register blocks of their own.
void TTavolinDefaultMaterial::RegisterUniformBuffers(Fw::TContext3D& AContext, TShaderProgram* AProgram) {
    if (AProgram == nullptr) return;
    AProgram->RegisterUniformBuffer("ShaderData", &FShaderData, static_cast<std::int64_t>(ShaderDataSize));
    const Fw::TComponent::THold held(HeldSource());
    WalkBehaviours(held, [this, &AContext, AProgram](TTavolinMaterialBehaviourItem& AItem) {
        AItem.OnRegisterUniformBuffer(this, &AContext, AProgram);
    });
}

void TTavolinDefaultMaterial::DoApply(Fw::TContext3D& AContext) {
    // Under a render pass that draws with its own material this one is
    // replaced for the draw as soon as it is applied: its program, textures
    // and block would be switched to and filled for nothing, for every
    // object the pass draws. The instance a draw without any gets is set up
    // all the same. Behaviours are the application's own code and run.
    if (auto* context = dynamic_cast<TTavolinContext*>(&AContext);
        context != nullptr && context->PassReplacesMaterial() && (!FBehaviours || FBehaviours->Count() == 0)) {
        if (context->InstanceCount() == 0) {
            // Copied into a local because SetInstances takes the address of the matrix.
            const Fw::TMatrix3D model = context->CurrentMatrix();
            context->SetInstances(1, &model);
        }
        return;
    }
    // The behaviours' hooks below may free the source, and this material
    // with it, or detach behaviours (which drops the program): it is read
    // no further once the source went, and the program is asked for anew.
    const bool behaviours = HeldSource() != nullptr;
    // The hold and the count of removals are taken before the first call that can run a hook. A
    // removal during the apply shows as a changed count, even when the number of behaviours ends
    // up the same.
    const Fw::TComponent::THold held(behaviours ? FSource : nullptr);
    const std::uint32_t removals = behaviours ? FBehaviours->Removals() : 0;
    // Kept in a local because BuildAndRegisterShaders clears the flag, and the question whether
    // the program is new comes up again after the base class has applied it.
    const bool pending = FUpdateShaderProgram;
    if (pending) BuildAndRegisterShaders();
    // After a failed build at design time nothing is drawn with this material, and no further
    // message appears, until a change asks for a new registration.
    if (FErrorOnBuildingShader) return;
    try {
        Fw::TCustomMaterial::DoApply(AContext);
    } catch (const std::exception& e) {
        // While designing, the error goes to the log window and the form stays usable; in a
        // running application it is passed on to the caller. Setting the flag keeps the window
        // from being filled again at each repaint.
        if (FSource != nullptr && FSource->IsDesigning()) {
            const std::string name = FSource->Name().empty() ? std::string("?") : FSource->Name();
            const std::string who = Fw::Format("%s (%s)", name, std::string(FSource->ClassName()));
            TLoggingForm::Open(Fw::Format("%s - failed to compile shader ...", who), e.what(), true);
            FErrorOnBuildingShader = true;
            return;
        }
        throw;
    }
    // Asked for after the base class has applied the material, as that is the step that makes its
    // program the current one.
    TShaderProgram* program = TTavolinContext::GetCurrentProgram();
    if (pending) RegisterUniformBuffers(AContext, program);
    if (held.Gone()) return;
    auto* context = dynamic_cast<TTavolinContext*>(&AContext);
    // A context of another class gets what the base class did and nothing more, because the steps
    // below need the matrices, lights and fog of a TTavolinContext.
    if (context == nullptr) return;
    if (behaviours) {
        // Behaviours run before the apply steps, so a member that those steps write, such as a
        // matrix, the lights or the fog, keeps the steps' value and not the behaviour's.
        ApplyBehaviours(*context);
        if (held.Gone()) return;
        // Items deleted meanwhile dropped the program.
        if (FBehaviours->Removals() != removals) program = nullptr;
    }
    if (FMeasureTime) ApplyTime();
    ApplyMatrices(*context);
    ApplyTexturePool(*context);
    // Has to come before ApplyReflection and the tests at the end, which read the FBoundPictures
    // bits it sets. ApplyReflection and ApplyEnvironment share one matrix member, but the two
    // switches exclude each other.
    ApplyInputTextures(*context);
    ApplyShadowMaps(*context);
    ApplyReflection(*context);
    ApplyRefraction(*context);
    ApplyDepthTexture(*context);
    ApplyEnvironment(*context);
    ApplyLights(*context);
    ApplyFog(*context);
    // The program was dropped meanwhile, so there is nothing to push to. The removal also asked
    // for a new registration, and the next apply sends the block in full.
    if (program == nullptr) return;
    // A term whose sampler got no picture at this apply (no pass linked, the
    // link gone with its pass, a pass with no picture, or a reflection with
    // no mirror to place it) is left out of the draw as if its power were 0:
    // its unit holds whatever was bound there last, a freed pass's picture or
    // another pass's map. The stored powers stay as they are.
    TTavolinShaderPassData& data = FShaderData.PassData[0];
    // The environment picture is drawn through both powers, so when it is missing both are taken
    // out. A missing reflection or refraction takes out only its own.
    const bool environment = FBuiltEnvironment && (FBoundPictures & BoundEnvironment) == 0;
    const bool noReflection = environment || (FBuiltReflection && (FBoundPictures & BoundReflection) == 0);
    const bool noRefraction = environment || (FBuiltRefraction && (FBoundPictures & BoundRefraction) == 0);
    if (!noReflection && !noRefraction) {
        program->PushUniformBuffers();
        return;
    }
    // exchange puts in the value for the draw and returns the stored one. With a reflection power
    // of 0.6 and no picture, the block is pushed with 0 and holds 0.6 again afterwards.
    const float reflection = std::exchange(data.ReflectionPower, noReflection ? 0.0f : data.ReflectionPower);
    const float refraction = std::exchange(data.RefractionPower, noRefraction ? 0.0f : data.RefractionPower);
    // Restores from a destructor, so the stored powers come back even if the push raises.
    struct TRestore {
        TTavolinShaderPassData& Data;
        float Reflection, Refraction;
        ~TRestore() {
            Data.ReflectionPower = Reflection;
            Data.RefractionPower = Refraction;
        }
    } restore{data, reflection, refraction};
    program->PushUniformBuffers();
}

void TTavolinDefaultMaterial::ApplyBehaviours(Fw::TContext3D& AContext) {
    // The caller keeps a hold of its own and asks it after this returns; this one ends with the
    // call.
    const Fw::TComponent::THold held(HeldSource());
    WalkBehaviours(held, [this, &AContext](TTavolinMaterialBehaviourItem& AItem) { AItem.Apply(this, &AContext); });
}

// Moves the last render time on before reading the clock: applies at 10.0 and 10.5 seconds leave
// LastTime 10.0 and RenderTime 10.5. The difference is the time between two applies of this
// material. TimeInfo.W is the running time since the stopwatch was started.
void TTavolinDefaultMaterial::ApplyTime() {
    SetLastTime(RenderTime());
    SetRenderTime(NowSeconds());
    // Subtracted as clock values and in double, and narrowed to float at the end, so only the
    // small difference loses digits and not two large numbers.
    FShaderData.TimeInfo.W = static_cast<float>(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - FStopWatch).count());
}

// Fills the part of the block that depends on the view: boundaries, clipping plane, options,
// matrices and eye. The camera matrix serves for the view matrix, the eye position and the view
// direction, so the three always agree.
void TTavolinDefaultMaterial::ApplyMatrices(TTavolinContext& AContext) {
    const Fw::TMatrix3D model = AContext.CurrentMatrix();
    const Fw::TMatrix3D view = AContext.CurrentCameraMatrix();
    const Fw::TMatrix3D projection = AContext.CurrentProjectionMatrix();
    // A draw without instances gets one with the current model matrix. An existing list is left
    // alone.
    if (AContext.InstanceCount() == 0) AContext.SetInstances(1, &model);
    const Fw::TBoundingBox scene = AContext.GetSceneBoundary();
    const Fw::TBoundingBox frustum = AContext.GetFrustumBoundary();
    // The part of the scene that lies within the frustum. It goes into the block beside the two
    // boxes it was made from.
    const Fw::TBoundingBox both = Fw::TBoundingBox::Intersect(frustum, scene);
    FShaderData.SceneMin = Corner(scene.Left, scene.Top, scene.Near);
    FShaderData.SceneMax = Corner(scene.Right, scene.Bottom, scene.Far);
    FShaderData.FrustumMin = Corner(frustum.Left, frustum.Top, frustum.Near);
    FShaderData.FrustumMax = Corner(frustum.Right, frustum.Bottom, frustum.Far);
    FShaderData.BoundaryMin = Corner(both.Left, both.Top, both.Near);
    FShaderData.BoundaryMax = Corner(both.Right, both.Bottom, both.Far);
    // The four components are width, height, near plane and far plane.
    FShaderData.ViewSize = Fw::TVector3D{static_cast<float>(AContext.Width()), static_cast<float>(AContext.Height()),
                                         AContext.FNearPlane, AContext.FFarPlane};
    // Built anew at each apply: 1 for an active clipping plane, 2 for translucent rendering, 4 for
    // translucency blended straight over. A clipped draw blended over gives 1 + 2 + 4 = 7. Without
    // the reset a bit of an earlier view would stay set.
    FShaderData.Options = 0;
    // Only the plane with index 0 reaches the stages. When it is off, the block gets a zero plane,
    // so no old plane is left in it.
    if (AContext.IsClippingPlaneActive(0)) {
        const TPlaneF& plane = AContext.GetClippingPlane(0).Plane;
        FShaderData.ClippingPlane = Fw::TVector3D{plane.NX, plane.NY, plane.NZ, plane.D};
        FShaderData.Options |= 1;
    } else {
        FShaderData.ClippingPlane = Fw::TVector3D{0, 0, 0, 0};
    }
    if (AContext.IsTranslucentRendering()) FShaderData.Options |= 2;
    // Straight over the picture (no weighted composite to divide the weight
    // out): the plain pre-multiplied colour.
    if (AContext.IsTranslucentRendering() && AContext.FTranslucentBlendsOver) FShaderData.Options |= 4;
    // The only member that changes with every object. The block is read by
    // both stages, and a block that changes between two draws is uploaded
    // again and copied for the fragment stage by drivers that keep the
    // constants of every draw in flight; the stages place the vertices with
    // the model matrix attribute, so unless they read this member it keeps
    // its value and a run of objects with this material leaves the block as
    // it is.
    if (FBuiltReadsModelViewProjection)
        FShaderData.ModelViewProjectionMatrix = AContext.CurrentModelViewProjectionMatrix();
    FShaderData.ViewMatrix = view;
    FShaderData.ProjectionMatrix = projection;
    const Fw::TPoint3D eye = view.EyePosition();
    FShaderData.EyePos = Fw::TVector3D{eye.X, eye.Y, eye.Z, 1.0f};
    FShaderData.ViewDir = MatrixGetViewDirection(view);
    // The inverse switch travels as the sign: an intensity of 2 is sent as -2 when inverted.
    // FNormalIntensity itself stays positive, so switching back restores it exactly.
    FShaderData.PassData[0].NormalIntensity = FInverseNormalMapping ? -FNormalIntensity : FNormalIntensity;
}

void TTavolinDefaultMaterial::ApplyTexturePool(TTavolinContext& AContext) {
    // The opacity is that of the context at this draw, which is why it is written here and not in
    // a setter.
    FShaderData.Material[0].Features.X = AContext.CurrentOpacity();
    FShaderData.PassData[0].TranslucentDistance = AContext.FTranslucentDistance;
    if (!FTextures) return;
    FShaderData.Material[0].Textures = FTextures->Count();
    std::int32_t counter = 0;
    for (std::int32_t i = 0; i < FTextures->Count(); ++i) {
        TTavolinTexturePoolEntry& entry = FTextures->Item(i);
        // The block is written for the first 16 entries only, which is also the limit
        // AddBitmapEntry keeps for the source's pool. Tiling is set for dynamic entries too, as it
        // applies whoever supplies the picture.
        if (i < 16) FShaderData.Material[0].Texture[static_cast<std::size_t>(i)].Tiling = entry.Tiling();
        // The picture of a dynamic entry comes from a linked render pass and is bound by
        // ApplyInputTextures.
        if (entry.IsDynamic()) continue;
        std::string name;
        // Array elements are numbered by their own counter, not by their place in the pool: with
        // an ignored entry at place 0, the entry at place 1 becomes PoolTexture[0].
        if (FTextures->DeclareAsArray() && !entry.IgnoreInArray())
            name = Fw::Format("PoolTexture[%d]", counter++);
        else
            name = entry.DisplayName();
        AContext.SetShaderVariable(name, entry.Texture());
    }
}

// Binds the pictures of the linked passes by link name and notes in FBoundPictures which of the
// reflection, refraction and environment terms got one they can use.
void TTavolinDefaultMaterial::ApplyInputTextures(TTavolinContext& AContext) {
    // Starts from nothing at each apply, so a link that lost its pass since the last one no longer
    // counts.
    FBoundPictures = 0;
    if (FSource == nullptr) return;
    for (const auto& [name, pass] : FSource->Inputs()) {
        if (pass == nullptr) continue;
        const TTerm term = TermOf(name);
        // Shadow maps are left to ApplyShadowMaps, because each needs a checked index and a matrix
        // along with its texture.
        if (term == TTerm::ShadowMap) continue;
        Fw::TTexture* picture = pass->GetOutputTexture();
        AContext.SetShaderVariable(name, picture);
        // A term has a picture from a pass of the kind it reads that drew
        // into its target; a target never drawn holds nothing.
        if (term == TTerm::Other || picture == nullptr || !pass->OutputDrawn() ||
            !OfTheTermsKind(term, *pass))
            continue;
        FBoundPictures |= term == TTerm::Reflection   ? BoundReflection
                          : term == TTerm::Refraction ? BoundRefraction
                                                      : BoundEnvironment;
    }
}

void TTavolinDefaultMaterial::ApplyShadowMaps(TTavolinContext& AContext) {
    if (FSource == nullptr || !FShadows) return;
    // Bit i stands for shadow map i. Say maps 0 and 2 were set at the last apply (5) and only 0 is
    // now (1): the loop at the end gets 5 & ~1 = 4, counts two trailing zeros, clears matrix 2 and
    // stops, since 4 & 3 is 0.
    std::uint8_t mapped = 0;
    for (const auto& [name, pass] : FSource->Inputs()) {
        if (pass == nullptr || !StartsWith(name, ShadowMapPrefix)) continue;
        const std::int32_t index = ShadowMapIndex(name);
        // The block has matrices for the indices 0 to 7. A link such as "ShadowMapTexture8" or one
        // without a number is passed over.
        if (index < 0 || index > 7) continue;
        // A map that its pass drew (a variance blur draws only from a depth
        // pass that drew); the matrix is the depth pass's, for a blur as it
        // was when the blur drew its map (switched off, the blur keeps its
        // map where it lay while the depth pass draws on).
        if (!OfTheTermsKind(TTerm::ShadowMap, *pass) || !pass->OutputDrawn()) continue;
        // The texture is tested before the matrix is asked for, so a pass without a target changes
        // neither the block nor the bits.
        Fw::TTexture* texture = pass->GetOutputTexture();
        if (texture == nullptr) continue;
        const Fw::TMatrix3D matrix = pass->GetTextureMatrix(AContext, true);
        FShaderData.PassData[0].ShadowMapMatrix[static_cast<std::size_t>(index)] = matrix;
        AContext.SetShaderVariable(name, texture);
        mapped |= static_cast<std::uint8_t>(1u << index);
    }
    // A map that got no picture at this apply (its pass freed, taken off its
    // viewport or never drawn, a variance blur whose depth pass is gone, a
    // pass that is no shadow map) gets back the
    // zero matrix of a material that never had one: every point misses the
    // map and is lit, as without the pass. Its unit holds whatever was bound
    // there last, the freed pass's map or another pass's picture, and is not
    // read.
    for (std::uint8_t stale = FMappedShadows & static_cast<std::uint8_t>(~mapped); stale != 0;
         stale = static_cast<std::uint8_t>(stale & (stale - 1)))
        FShaderData.PassData[0].ShadowMapMatrix[static_cast<std::size_t>(std::countr_zero(stale))] =
            Fw::TMatrix3D::Zero();
    // Kept for the next apply. A matrix is thus set to zero once, when its map is lost, and not at
    // each draw. With shadows off the method returns before this, and the bits wait until they are
    // on again.
    FMappedShadows = mapped;
}

void TTavolinDefaultMaterial::ApplyReflection(TTavolinContext& AContext) {
    if (!FBuiltReflection || FSource == nullptr || !FReflections) return;
    IMaterialRenderPass* pass = FSource->ReflectionPass();
    // A pass that neither is a mirror nor reads one (a blur whose reflection
    // pass was freed, a refraction pass) has no place to put its picture on
    // the surface: ApplyInputTextures left the term without a picture.
    if (pass == nullptr || (FBoundPictures & BoundReflection) == 0) return;
    // A pass switched off keeps its last picture and the matrix that placed
    // it: a material first applied after the switch places the picture as one
    // applied before does (a matrix never written maps the whole surface onto
    // one texel). A pass over the mirror answers the mirror's matrix as it
    // was when it drew its picture.
    if (ReflectionPower() <= 0) return;
    // Written only for a term with a picture and some power. Otherwise the old matrix stays, which
    // does no harm: DoApply pushes a power of 0 when the picture is missing.
    FShaderData.PassData[0].ReflectTextureMatrix = pass->GetTextureMatrix(AContext, true);
}

void TTavolinDefaultMaterial::ApplyRefraction(TTavolinContext& AContext) {
    if (!FBuiltRefraction || FSource == nullptr || !FRefractions) return;
    IMaterialRenderPass* pass = FSource->RefractionPass();
    // Switched off, the pass keeps its picture and matrix (as above).
    if (pass == nullptr || pass->GetRenderPassKind() != TTavolinRenderPassKind::Refraction || RefractionPower() <= 0)
        return;
    FShaderData.PassData[0].RefractTextureMatrix = pass->GetTextureMatrix(AContext, false);
}

void TTavolinDefaultMaterial::ApplyDepthTexture(TTavolinContext& AContext) {
    if (!FBuiltDepth || FSource == nullptr) return;
    IMaterialRenderPass* pass = FSource->DepthPass();
    if (pass == nullptr || !pass->GetEnabled() || pass->GetRenderPassKind() != TTavolinRenderPassKind::CustomDepth)
        return;
    if (Fw::TTexture* texture = pass->GetOutputTexture()) AContext.SetShaderVariable("DepthTexture", texture);
}

void TTavolinDefaultMaterial::ApplyEnvironment(TTavolinContext&) {
    if (!FBuiltEnvironment || FSource == nullptr || !FEnvironment) return;
    IMaterialRenderPass* pass = FSource->EnvironmentPass();
    if (pass == nullptr || !pass->GetEnabled() || pass->GetRenderPassKind() != TTavolinRenderPassKind::Environment)
        return;
    // Maps -1..1 onto 0..1 on each axis: halving and adding 0.5 turns -1 into 0, 0 into 0.5 and 1
    // into 1. The shift sits in the last row, as this matrix type multiplies row vectors.
    Fw::TMatrix3D bias = Fw::TMatrix3D::Identity();
    bias.M[0] = {0.5f, 0, 0, 0};
    bias.M[1] = {0, 0.5f, 0, 0};
    bias.M[2] = {0, 0, 0.5f, 0};
    bias.M[3] = {0.5f, 0.5f, 0.5f, 1};
    // The same member that ApplyReflection writes. The switches keep reflection and environment
    // from being on together, so only one of them places its picture here.
    FShaderData.PassData[0].ReflectTextureMatrix = bias;
}

// Packs the enabled lights to the front: with on, off, on the slots 0 and 1 are filled and the
// count is 2. At most 32 are taken, in the order of the context, and later ones are left out.
// Slots behind the count keep old data, so the count has to be respected by whoever reads them.
void TTavolinDefaultMaterial::ApplyLights(TTavolinContext& AContext) {
    std::int32_t count = 0;
    for (const TTavolinShaderLight& light : AContext.ShaderLights()) {
        if (count >= 32) break;
        if (!light.IsEnabled()) continue;
        FShaderData.Lights[static_cast<std::size_t>(count++)] = light;
    }
    FShaderData.LightsCount = count;
}

void TTavolinDefaultMaterial::ApplyFog(TTavolinContext& AContext) {
    const TTavolinFogSettings& fog = AContext.FFog;
    // Enabled adds the value 1 to the bits of Mode: with fog on, a Mode of 2 gives 3, and with fog
    // off it stays 2.
    FShaderData.FogMode = (fog.Enabled ? 1 : 0) | fog.Mode;
    FShaderData.FogDensity = fog.Density;
    // Both distances are kept within 0.1 and 1000: 0 becomes 0.1 and 5000 becomes 1000. Start and
    // end are limited one by one and not compared with each other.
    FShaderData.FogStart = std::max(std::min(fog.FogStart, 1000.0f), 0.1f);
    FShaderData.FogEnd = std::max(std::min(fog.FogEnd, 1000.0f), 0.1f);
    FShaderData.FogColor = fog.Color;
}

// ---- properties ----

bool TTavolinDefaultMaterial::DefinedBoth(const std::string& ADefine) const {
    // A define set in one stage alone does not count, and neither does one asked for while a
    // builder is missing.
    return FVSNode && FFSNode && FVSNode->Defined(ADefine) && FFSNode->Defined(ADefine);
}

bool TTavolinDefaultMaterial::DefinedFragment(const std::string& ADefine) const {
    return FFSNode && FFSNode->Defined(ADefine);
}

void TTavolinDefaultMaterial::AddBoth(const std::string& ADefine) {
    if (FVSNode) FVSNode->AddDefine(ADefine);
    if (FFSNode) FFSNode->AddDefine(ADefine);
}

void TTavolinDefaultMaterial::RemoveBoth(const std::string& ADefine) {
    if (FVSNode) FVSNode->RemoveDefine(ADefine);
    if (FFSNode) FFSNode->RemoveDefine(ADefine);
}

// Looks at one builder and answers yes at the first define of a term that samples a picture.
bool TTavolinDefaultMaterial::NeedsTexturing(const TTavolinNodeBuilder& ABuilder) {
    for (const char* define : {"SHADOW", "REFLECTION", "REFRACTION", "ENVIRONMENT", "DEPTH", "DISPLACEMENT", "NORMALMAP",
                               "BUMP", "SPECULARMAP", "EMISSIVEMAP"})
        if (ABuilder.Defined(define)) return true;
    return false;
}

void TTavolinDefaultMaterial::EnsureTexturing() {
    // Adds the define to both stages even when one already has it, so they cannot end up with
    // different answers.
    if (!DefinedBoth("USE_TEXTURE")) AddBoth("USE_TEXTURE");
}

// Changes a group of defines in both stages and rebuilds once at the end. Switching on may bring
// USE_TEXTURE along; switching off leaves it, since another map may still depend on it.
void TTavolinDefaultMaterial::SwitchBoth(std::initializer_list<const char*> ADefines, bool AValue,
                                         bool ANeedsTexturing) {
    if (AValue && ANeedsTexturing) EnsureTexturing();
    for (const char* define : ADefines) {
        if (AValue)
            AddBoth(define);
        else
            RemoveBoth(define);
    }
    DoChanged();
}

// For defines that only the fragment text uses. The vertex text is rebuilt all the same, because
// DoChanged takes both stages.
void TTavolinDefaultMaterial::SwitchFragment(const char* ADefine, bool AValue) {
    if (FFSNode) {
        if (AValue)
            FFSNode->AddDefine(ADefine);
        else
            FFSNode->RemoveDefine(ADefine);
    }
    DoChanged();
}

TTavolinShadingModel TTavolinDefaultMaterial::ShadingModel() const {
    // The block stores a plain integer, so it is brought into 0..3 before the cast; a stored 7
    // reads as model 3.
    return static_cast<TTavolinShadingModel>(std::clamp(FShaderData.ShadingModel, 0, 3));
}

void TTavolinDefaultMaterial::SetShadingModel(TTavolinShadingModel AValue) {
    // The number goes into the block, and the rebuild derives the define from it in
    // BuildStageSource. Writing the member without DoChanged would leave the two apart.
    FShaderData.ShadingModel = static_cast<std::int32_t>(AValue);
    DoChanged();
}

// Like the other plain values, this changes only the block: no text is rebuilt, and the value is
// sent with the next apply.
void TTavolinDefaultMaterial::SetShadingIntensity(float AValue) {
    FShaderData.ShadingIntensity = ClampFloat(AValue, 0, 10);
}
void TTavolinDefaultMaterial::SetBrightness(float AValue) { FShaderData.Brightness = ClampFloat(AValue, 0, 10); }

void TTavolinDefaultMaterial::SetMeasureTime(bool AValue) {
    // The clock restarts only when measuring goes from off to on. Setting true twice lets the time
    // run on, and after switching off the last value stays in the block.
    if (AValue && !FMeasureTime) {
        FStopWatch = std::chrono::steady_clock::now();
        const double now = NowSeconds();
        SetStartTime(now);
        SetRenderTime(now);
        SetLastTime(now);
        FShaderData.TimeInfo.W = 0;
    }
    FMeasureTime = AValue;
}

void TTavolinDefaultMaterial::SetShininess(float AValue) {
    FShaderData.Material[0].Shininess = ClampFloat(AValue, 0, 100);
}

void TTavolinDefaultMaterial::SetUseTexturing(bool AValue) {
    if (AValue) {
        AddBoth("USE_TEXTURE");
    } else {
        RemoveBoth("USE_TEXTURE");
        // The base texture's define goes too, as UseTexture0 needs both. Defines of other maps
        // stay, so they are in effect again once texturing comes back.
        if (FFSNode) FFSNode->RemoveDefine("USE_TEXTURE0");
    }
    DoChanged();
}

bool TTavolinDefaultMaterial::UseTexture0() const { return DefinedFragment("USE_TEXTURE0") && DefinedBoth("USE_TEXTURE"); }

// Switching on brings texturing along, switching off leaves it on for the other maps.
void TTavolinDefaultMaterial::SetUseTexture0(bool AValue) {
    if (AValue) {
        EnsureTexturing();
        if (FFSNode) FFSNode->AddDefine("USE_TEXTURE0");
    } else if (FFSNode) {
        FFSNode->RemoveDefine("USE_TEXTURE0");
    }
    DoChanged();
}

void TTavolinDefaultMaterial::SetUseAlphaCutoff(bool AValue) {
    // The switch is held twice, as a number in the block and as a define in the fragment text, and
    // both are set here so that they agree.
    FShaderData.Material[0].AlphaCutoff.X = AValue ? 1.0f : 0.0f;
    SwitchFragment("USE_ALPHACUTOFF", AValue);
}

void TTavolinDefaultMaterial::SetTonemapping(TTavolinTonemapping AValue) {
    FTonemapping = AValue;
    if (FFSNode) {
        // Removes all ten before adding one, so at most one operator is defined whatever stood
        // before.
        for (const char* define : DefaultToneMapDefines) FFSNode->RemoveDefine(define);
        const auto index = static_cast<std::size_t>(AValue);
        // Ordinal 3 takes the entry at 2, TONEMAP_ACES_HILL. For 0, or for a number past the
        // table, none is added and the picture is not tone mapped by a define.
        if (index >= 1 && index <= std::size(DefaultToneMapDefines)) FFSNode->AddDefine(DefaultToneMapDefines[index - 1]);
    }
    DoChanged();
}

void TTavolinDefaultMaterial::SetTonemappingExposure(float AValue) {
    FShaderData.Material[0].ToneMapExp = LimitFloat(AValue, 0, 10);
}
// Held outside the block, since ApplyMatrices has to add the sign of the inverse switch before the
// value is sent.
void TTavolinDefaultMaterial::SetNormalIntensity(float AValue) { FNormalIntensity = ClampFloat(AValue, 0, 10); }
void TTavolinDefaultMaterial::SetParallaxLevels(std::int32_t AValue) {
    FShaderData.PassData[0].ParallaxLevels = ClampInt(AValue, 4, 256);
}
void TTavolinDefaultMaterial::SetMetallicBias(float AValue) { FShaderData.PassData[0].PBRMetallic = ClampFloat(AValue, 0, 1); }
void TTavolinDefaultMaterial::SetRoughnessBias(float AValue) {
    FShaderData.PassData[0].PBRRoughness = ClampFloat(AValue, 0, 1);
}
void TTavolinDefaultMaterial::SetAOBias(float AValue) { FShaderData.PassData[0].PBRAO = ClampFloat(AValue, 0, 1); }

void TTavolinDefaultMaterial::SetShadows(bool AValue) {
    // A pool that cannot take the eight shadow-map entries would leave the
    // stage sampling maps it never declares: refuse before changing anything.
    if (AValue && FSource != nullptr) {
        // The names of the eight entries that UpdateBitmapPoolEntries will ask for. Entries
        // already in the pool are not counted twice by the check, so switching on again in a full
        // pool does not raise.
        std::vector<std::string> names;
        for (int i = 0; i < 8; ++i) names.push_back(Fw::Format("%s%d", std::string(ShadowMapPrefix), i));
        FSource->CheckBitmapPoolRoom(names);
    }
    FShadows = AValue;
    if (AValue) {
        AddBoth("SHADOW");
        if (!UseTexturing()) AddBoth("USE_TEXTURE");
        // Exactly one of the two method defines stands beside SHADOW. UpdateTextureAllowances asks
        // for SHADOW and one of them before it allows the shadow-map entries.
        if (FShadowMethod == TTavolinShadowMethod::ShadowMapping) {
            RemoveBoth("VARIANCESHADOWMAPPING");
            AddBoth("SHADOWMAPPING");
        } else {
            RemoveBoth("SHADOWMAPPING");
            AddBoth("VARIANCESHADOWMAPPING");
        }
    } else {
        RemoveBoth("SHADOW");
        RemoveBoth("SHADOWMAPPING");
        RemoveBoth("VARIANCESHADOWMAPPING");
    }
    DoChanged();
}

void TTavolinDefaultMaterial::SetShadowMethod(TTavolinShadowMethod AValue) {
    FShadowMethod = AValue;
    // Runs the whole switch again with its present value: with shadows on this swaps the method
    // defines, with shadows off it just rebuilds and the method waits in its field.
    SetShadows(FShadows);
}

void TTavolinDefaultMaterial::SetDepthMapping(bool AValue) {
    FDepthMapping = AValue;
    if (AValue) {
        // Depth mapping needs texturing and brings it along. Switching off leaves texturing on,
        // which SetDepthPass has to undo while a form loads.
        EnsureTexturing();
        AddBoth("DEPTH");
    } else {
        RemoveBoth("DEPTH");
    }
    DoChanged();
}

void TTavolinDefaultMaterial::SourceUpdateDefaultBitmaps() {
    if (FSource != nullptr) FSource->UpdateDefaultBitmaps();
}

// Reflection and refraction each turn the environment map off when they come on.
void TTavolinDefaultMaterial::SetMapSwitch(bool& AField, const char* ADefine, bool AValue) {
    if (AValue) {
        // Done only when switching on, so turning a reflection off leaves a running environment
        // map alone. The links set up for meshes rely on that.
        if (FEnvironment) {
            FEnvironment = false;
            RemoveBoth("ENVIRONMENT");
        }
        EnsureTexturing();
        AddBoth(ADefine);
    } else {
        RemoveBoth(ADefine);
    }
    // The field and the defines stand before the source brings its bitmap entries in line, because
    // which entries are allowed is read from the defines. The rebuild comes last and declares the
    // samplers of the entries then present.
    AField = AValue;
    SourceUpdateDefaultBitmaps();
    DoChanged();
}

void TTavolinDefaultMaterial::SetReflections(bool AValue) { SetMapSwitch(FReflections, "REFLECTION", AValue); }

void TTavolinDefaultMaterial::SetRefractions(bool AValue) { SetMapSwitch(FRefractions, "REFRACTION", AValue); }

void TTavolinDefaultMaterial::SetEnvironment(bool AValue) {
    // Switches reflection and refraction off but keeps their powers, since the environment picture
    // is drawn with them.
    if (AValue) {
        FReflections = false;
        FRefractions = false;
        RemoveBoth("REFLECTION");
        RemoveBoth("REFRACTION");
        EnsureTexturing();
        AddBoth("ENVIRONMENT");
    } else {
        RemoveBoth("ENVIRONMENT");
    }
    FEnvironment = AValue;
    SourceUpdateDefaultBitmaps();
    DoChanged();
}

// Reads the allowances from the defines and not from the switch fields, so they follow what the
// text will really sample. UpdateBitmapPoolEntries then adds or removes an entry for each. A
// missing builder leaves its allowances as they were.
void TTavolinDefaultMaterial::UpdateTextureAllowances() {
    if (FVSNode) FAllowDisplacementMapTexture = FVSNode->Defined("DISPLACEMENT");
    if (!FFSNode) return;
    const TTavolinGLSLFragmentShader& f = *FFSNode;
    FAllowTexture0 = f.Defined("USE_TEXTURE0");
    FAllowNormalMapTexture = f.Defined("NORMALMAP");
    FAllowDepthTexture = f.Defined("DEPTH");
    FAllowReflectionTexture = f.Defined("REFLECTION");
    FAllowRefractionTexture = f.Defined("REFRACTION");
    FAllowEnvironmentTexture = f.Defined("ENVIRONMENT");
    // SHADOW alone is not enough: without a method define the text has no way of reading the maps,
    // and eight pool entries would be taken for nothing.
    FAllowShadowMapTexture =
        f.Defined("SHADOW") && (f.Defined("SHADOWMAPPING") || f.Defined("VARIANCESHADOWMAPPING"));
}

// ============================================================================
// TTavolinDefaultMaterialSource


TTavolinDefaultMaterialSource::TTavolinDefaultMaterialSource(Fw::TComponent* AOwner) : Fw::TMaterialSource(AOwner) {}

// The first two steps repeat what BeforeDestruction did and find nothing left to do then; they
// count when destruction gets here without it.
TTavolinDefaultMaterialSource::~TTavolinDefaultMaterialSource() {
    SetTagDefinition(nullptr);
    ReleaseInputs();
    // Cut off before the bitmaps go, as a change reported while they are deleted would make
    // SyncTexturePool work on a source that is half gone.
    if (FBitmaps) FBitmaps->OnUpdate = nullptr;
    // The material goes first: its texture pool refers to the bitmaps'
    // textures, and its items to behaviours whose notifications end here.
    ResetMaterial();
    FBitmaps.reset();
}

void TTavolinDefaultMaterialSource::AfterConstruction() {
    Fw::TMaterialSource::AfterConstruction();
    InitBitmapPool();
    // While a form is being read its switches are not all set yet, so the entries wait for Loaded.
    if (!IsLoading()) DoUpdateDefaultBitmaps();
}

// The entries first, then the behaviours. Behaviours come this late because the components they
// name may stand further down in the form and exist only once it is read.
void TTavolinDefaultMaterialSource::Loaded() {
    Fw::TMaterialSource::Loaded();
    DoUpdateDefaultBitmaps();
    AttachReadBehaviours();
}

Fw::TMaterial* TTavolinDefaultMaterialSource::CreateMaterial() { return new TTavolinDefaultMaterial(this); }

TTavolinDefaultMaterial* TTavolinDefaultMaterialSource::DefaultMaterial() {
    // The static cast rests on CreateMaterial, which makes this very class.
    return static_cast<TTavolinDefaultMaterial*>(Material());
}

// The material changes its defines first, and the pool entries are brought in line with them after
// that. The other order would leave the entry missing.
void TTavolinDefaultMaterialSource::SetUseTexture0(bool AValue) {
    DefaultMaterial()->SetUseTexture0(AValue);
    UpdateDefaultBitmaps();
}

void TTavolinDefaultMaterialSource::SetShadows(bool AValue) {
    DefaultMaterial()->SetShadows(AValue);
    UpdateDefaultBitmaps();
}

void TTavolinDefaultMaterialSource::SetShadowMethod(TTavolinShadowMethod AValue) {
    DefaultMaterial()->SetShadowMethod(AValue);
    UpdateDefaultBitmaps();
}

// ---- links ----

// ---- the links' reference ----

namespace {

// The passes are the rendering library's, which builds on this one: their
// class is found by name.
Fw::TClass RenderPassClass() {
    // Until that class is registered, any component class is accepted; Put still refuses what is
    // no render pass. The lookup is made at each call, so a later registration is noticed by
    // Accepts.
    const Fw::TClass pass = Fw::FindClass("Tavolin.Controller.TTavolinRenderPassController");
    return pass != nullptr ? pass : Fw::TComponent::ClassInfo();
}

}  // namespace

TTavolinMaterialInputs::TTavolinMaterialInputs(TTavolinDefaultMaterialSource* ASource) : Fw::TComponentRefBase(ASource) {
    // The static makes the registration happen once, with the first object built; the comma
    // expression merely gives it a value to store.
    static const bool registered =
        (Register(TTavolinDefaultMaterialSource::ClassInfo(), "Inputs", RenderPassClass(), true), true);
    (void)registered;
}

TTavolinMaterialInputs::~TTavolinMaterialInputs() = default;

Fw::TClass TTavolinMaterialInputs::Accepts() const { return RenderPassClass(); }

// Null covers both a name never linked and one whose pass went away, as Drop keeps the name with
// no pass.
IMaterialRenderPass* TTavolinMaterialInputs::Get(const std::string& AName) const {
    auto it = FItems.find(AName);
    return it == FItems.end() ? nullptr : it->second;
}

// Keeps FItems and FLinked in step: FLinked holds a component once for each link naming it, so a
// pass used as reflection and refraction is in it twice. The new pass is linked before the old one
// is let go. Setting null on an unknown name leaves an entry without a pass.
void TTavolinMaterialInputs::Set(const std::string& AName, IMaterialRenderPass* AValue) {
    IMaterialRenderPass*& slot = FItems[AName];
    if (slot == AValue) return;
    IMaterialRenderPass* old = slot;
    slot = AValue;
    // A pass that is no component can be linked but is not watched, so whoever sets it has to take
    // the link away before the pass ends.
    if (auto* component = dynamic_cast<Fw::TComponent*>(AValue)) {
        FLinked.push_back(component);
        Link(component);
    }
    if (auto* component = dynamic_cast<Fw::TComponent*>(old)) {
        // Removes a single occurrence. With a second link to the same pass one stays in the list,
        // and Refers goes on answering yes when LetGo is called.
        FLinked.erase(std::find(FLinked.begin(), FLinked.end(), component));
        LetGo(component);
    }
}

void TTavolinMaterialInputs::Remove(const std::string& AName) {
    // Unlinks before erasing the name, as erasing alone would leave the component in FLinked.
    Set(AName, nullptr);
    FItems.erase(AName);
}

void TTavolinMaterialInputs::Clear() {
    std::vector<Fw::TComponent*> linked;
    // The list is emptied before anyone is let go: Refers then already answers no, and nothing
    // that happens inside LetGo can change the list being walked.
    linked.swap(FLinked);
    FItems.clear();
    for (Fw::TComponent* component : linked) LetGo(component);
}

bool TTavolinMaterialInputs::Refers(const Fw::TComponent* AComponent) const {
    return AComponent != nullptr && std::find(FLinked.begin(), FLinked.end(), AComponent) != FLinked.end();
}

void TTavolinMaterialInputs::Targets(std::vector<Fw::TComponent*>& ATargets) const {
    // A pass linked under several names is reported once, and so is one the caller's list already
    // held.
    for (Fw::TComponent* component : FLinked)
        if (std::find(ATargets.begin(), ATargets.end(), component) == ATargets.end()) ATargets.push_back(component);
}

bool TTavolinMaterialInputs::Put(Fw::TComponent* AComponent) {
    auto* pass = dynamic_cast<IMaterialRenderPass*>(AComponent);
    if (pass == nullptr) return false;
    // A link made without a name gets a fresh one, Link1, Link2 and so on. The counter does not go
    // back, so a removed link's name is not used twice. Such names belong to no term, and their
    // pictures are bound as they are.
    Set(Fw::Format("Link%d", ++FPuts), pass);
    return true;
}

// Takes away one link to the component, the first in the order of the map. Set writes to a name
// that is already there, so the map does not change shape under the loop, and the loop is left
// right after.
void TTavolinMaterialInputs::Take(const Fw::TComponent* AComponent) {
    for (auto& [name, pass] : FItems)
        if (pass != nullptr && dynamic_cast<Fw::TComponent*>(pass) == AComponent) {
            Set(name, nullptr);
            return;
        }
}

// Answers whether the component was linked at all. No LetGo is called here, unlike in Set and
// Clear.
bool TTavolinMaterialInputs::Drop(const Fw::TComponent* AComponent) {
    if (!Refers(AComponent)) return false;
    // Every link to the pass is cleared (the name stays with no pass), so no
    // later apply reaches a freed pass.
    for (auto& [name, pass] : FItems)
        if (pass != nullptr && dynamic_cast<Fw::TComponent*>(pass) == AComponent) {
            // Only noted here. Went acts on it, since switching depth mapping off rebuilds the
            // shaders and runs the behaviours' hooks, too much to do in the middle of this loop.
            if (name == "DepthTexture") FDepthWent = true;
            pass = nullptr;
        }
    std::erase(FLinked, AComponent);
    return true;
}

void TTavolinMaterialInputs::Went(Fw::TComponent*) {
    auto* source = static_cast<TTavolinDefaultMaterialSource*>(Holder());
    // exchange clears the note, so one lost depth pass switches depth mapping off once. FMaterial
    // is tested directly so that no material is asked for just to switch something off in it.
    if (std::exchange(FDepthWent, false) && source->FMaterial != nullptr) source->DefaultMaterial()->SetDepthMapping(false);
}

// ---- links ----

IMaterialRenderPass* TTavolinDefaultMaterialSource::Link(const std::string& AName) const { return FInputs.Get(AName); }

void TTavolinDefaultMaterialSource::SetLink(const std::string& AName, IMaterialRenderPass* AValue) {
    FInputs.Set(AName, AValue);
}

// Answers whether drawing with this source would read the picture of APass, directly or through
// passes that draw from it. It follows the same conditions as the apply steps; a change to what
// they bind or skip has to be made here as well.
bool TTavolinDefaultMaterialSource::SamplesPass(const IMaterialRenderPass* APass) const {
    if (APass == nullptr) return false;
    const auto* m = static_cast<const TTavolinDefaultMaterial*>(FMaterial);
    // A link reads APass's picture when it names APass or a pass drawn from
    // it (a blur of a mirror reads the mirror's picture), through any number
    // of inputs.
    const auto drawnFrom = [APass](IMaterialRenderPass* ALinked) {
        // Looks at no more than 17 passes, the linked one and 16 inputs behind it. The limit also
        // ends the walk when passes name each other in a ring.
        for (int hops = 0; ALinked != nullptr && hops <= 16; ++hops, ALinked = ALinked->GetInputPass())
            if (ALinked == APass) return true;
        return false;
    };
    for (const auto& [name, pass] : FInputs.Items()) {
        if (!drawnFrom(pass)) continue;
        // Without its material yet, what the source links is what it reads.
        if (m == nullptr) return true;
        // A term reads only a pass of its own kind, and draws its picture
        // only with some power (the stages skip a term of power 0); a shadow
        // map only with shadows on, at an index the material maps.
        const TTerm term = TermOf(name);
        if (!OfTheTermsKind(term, *pass)) continue;
        switch (term) {
            case TTerm::Reflection:
                if (m->Reflections() && m->ReflectionPower() > 0) return true;
                break;
            case TTerm::Refraction:
                if (m->Refractions() && m->RefractionPower() > 0) return true;
                break;
            case TTerm::Environment:
                // Either power is enough, as the environment picture is read for the reflected and
                // for the refracted part.
                if (m->Environment() && (m->ReflectionPower() > 0 || m->RefractionPower() > 0)) return true;
                break;
            case TTerm::ShadowMap: {
                const std::int32_t index = ShadowMapIndex(name);
                // The same range as in ApplyShadowMaps, which passes over an index that has no
                // matrix.
                if (m->Shadows() && index >= 0 && index <= 7) return true;
                break;
            }
            case TTerm::Other: return true;
        }
    }
    return false;
}

void TTavolinDefaultMaterialSource::SetDepthPass(IMaterialRenderPass* AValue) {
    SetLink("DepthTexture", AValue);
    // Taking the link away by hand leaves depth mapping as it is. It is switched off only when the
    // pass itself goes, in Went.
    if (AValue == nullptr) return;
    // A form links its passes after every other property is read: the
    // texturing switch it stored stands.
    const bool texturing = DefaultMaterial()->UseTexturing();
    DefaultMaterial()->SetDepthMapping(true);
    // SetDepthMapping has just turned texturing on, so a form that stored it as off gets that
    // back. Outside loading, linking a depth pass may turn texturing on.
    if (IsLoading() && !texturing) DefaultMaterial()->SetUseTexturing(false);
}

Fw::TComponent* TTavolinDefaultMaterialSource::LinkComponent(const std::string& AName) const {
    return dynamic_cast<Fw::TComponent*>(Link(AName));
}

// Null passes through and means no link. A component of the wrong kind raises, so a mistaken
// assignment is not taken for an unlink.
IMaterialRenderPass* TTavolinDefaultMaterialSource::AsRenderPass(Fw::TComponent* AComponent) {
    if (AComponent == nullptr) return nullptr;
    auto* pass = dynamic_cast<IMaterialRenderPass*>(AComponent);
    if (pass == nullptr) throw Fw::Exception(Fw::Format("%s is not a render pass", AComponent->Name()));
    return pass;
}

IMaterialRenderPass* TTavolinDefaultMaterialSource::GetShadowMapPass(std::int32_t AIndex) const {
    return Link(Fw::Format("ShadowMapTexture%d", AIndex));
}

void TTavolinDefaultMaterialSource::SetShadowMapPass(std::int32_t AIndex, IMaterialRenderPass* AValue) {
    // The index is not checked here: a link with index 8 or more is stored, but the apply passes
    // over it.
    SetLink(Fw::Format("ShadowMapTexture%d", AIndex), AValue);
}

// ---- user hooks ----

std::vector<std::string>* TTavolinDefaultMaterialSource::VertexShader() {
    TTavolinGLSLVertexShader* builder = DefaultMaterial()->VertexShaderNode();
    if (builder == nullptr) return nullptr;
    auto* hook = dynamic_cast<TTavolinVertexShaderFuncNode*>(
        builder->Globals()->Functions()->FindNode(NodeClass<TTavolinVertexShaderFuncNode>(), "", false));
    // Leads to the lines inside the node, not to a copy. A change reaches the shader only through
    // UpdateShaderProgram, and the pointer ends with the builder that owns the node.
    return hook == nullptr ? nullptr : &hook->SourceCode();
}

// The counterpart of VertexShader for the fragment stage: the lines of the surface hook, or null
// when the builder or the hook node is missing.
std::vector<std::string>* TTavolinDefaultMaterialSource::SurfaceShader() {
    TTavolinGLSLFragmentShader* builder = DefaultMaterial()->FragmentShaderNode();
    if (builder == nullptr) return nullptr;
    auto* hook = dynamic_cast<TTavolinSurfaceShaderFuncNode*>(
        builder->Globals()->Functions()->FindNode(NodeClass<TTavolinSurfaceShaderFuncNode>(), "", false));
    return hook == nullptr ? nullptr : &hook->SourceCode();
}

void TTavolinDefaultMaterialSource::SetVertexShader(const std::vector<std::string>& ALines) {
    if (std::vector<std::string>* lines = VertexShader()) {
        *lines = ALines;
        DefaultMaterial()->UpdateShaderProgram();
    }
}

void TTavolinDefaultMaterialSource::SetSurfaceShader(const std::vector<std::string>& ALines) {
    if (std::vector<std::string>* lines = SurfaceShader()) {
        *lines = ALines;
        DefaultMaterial()->UpdateShaderProgram();
    }
}

// ---- bitmaps ----

void TTavolinDefaultMaterialSource::InitBitmapPool() {
    if (!FBitmaps) FBitmaps = std::make_unique<TTavolinBitmapPool>();
    // Each change the pool reports fills the material's texture pool again and rebuilds both
    // shader texts. Several changes in a row therefore cost as many rebuilds.
    FBitmaps->OnUpdate = [this](TTavolinBitmapPoolEntry*) { SyncTexturePool(); };
}

void TTavolinDefaultMaterialSource::SetBitmaps(const TTavolinBitmapPool* AValue) {
    // Makes the pool when there is none, even for null, so that a later read finds one.
    InitBitmapPool();
    if (AValue != nullptr) FBitmaps->Assign(*AValue);
}

void TTavolinDefaultMaterialSource::DoUpdateDefaultBitmaps() {
    auto* material = dynamic_cast<TTavolinDefaultMaterial*>(Material());
    if (material == nullptr) return;
    // The entries are derived from the allowances, so these are read from the defines first.
    material->UpdateTextureAllowances();
    UpdateBitmapPoolEntries();
}

// Brings the fixed entries of the pool in line with what the shader text may sample, then refills
// the material's texture pool once for all of them. An entry no longer allowed is removed with the
// picture it held.
void TTavolinDefaultMaterialSource::UpdateBitmapPoolEntries() {
    using PF = TPixelFormatEx;
    using TK = TTavolinTextureKind;
    TTavolinDefaultMaterial* m = DefaultMaterial();
    // One row for each fixed entry. Dynamic marks a picture that a render pass supplies,
    // IgnoreInArray one that keeps its own sampler name in array mode, and Stage the shader that
    // declares it.
    struct TEntry {
        std::string Name;
        bool Allowed;
        PF Format;
        bool Dynamic, IgnoreInArray, Protect;
        ShaderKind Stage;
        TK TextureKind;
    };
    std::vector<TEntry> entries = {
        {"Texture0", m->AllowTexture0(), PF::BGRA, false, true, false, ShaderKind::PixelShader, TK::Texture2D},
        {"NormalMapTexture", m->AllowNormalMapTexture(), PF::RGBA, false, true, true, ShaderKind::PixelShader,
         TK::Texture2D},
        {"DisplacementMapTexture", m->AllowDisplacementMapTexture(), PF::RGBA, false, true, true,
         ShaderKind::VertexShader, TK::Texture2D},
        {"DepthTexture", m->AllowDepthTexture(), PF::BGRA, true, false, true, ShaderKind::PixelShader, TK::Texture2D},
        {"ReflectionTexture", m->AllowReflectionTexture(), PF::RGBA, true, false, true, ShaderKind::PixelShader,
         TK::Texture2D},
        {"RefractionTexture", m->AllowRefractionTexture(), PF::RGBA, true, false, true, ShaderKind::PixelShader,
         TK::Texture2D},
        {"EnvironmentTexture", m->AllowEnvironmentTexture(), PF::RGBA, true, false, true, ShaderKind::PixelShader,
         TK::CubeMap},
    };
    // With the seven above this makes 15 fixed entries, one less than the 16 the pool takes.
    // Little room is left for entries of the user when every map is on.
    for (int i = 0; i < 8; ++i)
        entries.push_back({Fw::Format("%s%d", std::string("ShadowMapTexture"), i), m->AllowShadowMapTexture(),
                           PF::RGBA, true, false, true, ShaderKind::PixelShader, TK::Texture2D});
    for (const TEntry& e : entries) {
        if (e.Allowed)
            AddBitmapEntry(e.Name, PF::RGBA8, e.Format, TTavolinTextureDataType::dtUnsignedByte, e.Dynamic,
                           e.IgnoreInArray, e.Protect, e.Stage, e.TextureKind);
        else
            RemoveBitmapEntry(e.Name);
    }
    SyncTexturePool();
}

// Finds or makes the entry of that name and gives it the settings. It returns an entry or raises,
// never null, so callers use the result at once.
TTavolinBitmapPoolEntry* TTavolinDefaultMaterialSource::AddBitmapEntry(
    const std::string& AName, TPixelFormatEx AComps, TPixelFormatEx AFormat, TTavolinTextureDataType ADataType,
    bool AIsDynamic, bool AIgnoreInArray, bool AProtectFormatSettings, ShaderKind AShaderKind,
    TTavolinTextureKind ATextureKind) {
    InitBitmapPool();
    if (AName.empty()) throw Fw::Exception("failed to add bitmap to pool - no entry name supplied!");
    TTavolinBitmapPoolEntry* entry = FindBitmapEntryByName(AName);
    // A texture of another kind cannot take over the entry, a cube map for a flat picture for
    // instance. The old entry goes with its picture, and a new one is made under the same name.
    if (entry != nullptr && entry->TextureKind() != ATextureKind) {
        RemoveBitmapEntry(AName);
        entry = nullptr;
    }
    if (entry == nullptr) {
        // Only a new entry counts against the limit: a full pool still
        // refreshes the entries it holds.
        if (FBitmaps->Count() > 15)
            throw Fw::Exception(
                Fw::Format("failed to add bitmap to pool - maximum number of textures in pool reached = %d", 16));
        entry = &FBitmaps->Add();
        entry->SetDisplayName(AName);
    }
    // Found and new entries both get the settings, so a repeated call refreshes an entry. Its
    // picture is not touched.
    entry->SetIsDynamic(AIsDynamic);
    entry->SetIgnoreInArray(AIgnoreInArray);
    entry->SetShaderKind(AShaderKind);
    entry->SetPixelFormat(ATextureKind, AComps, AFormat, ADataType, AProtectFormatSettings);
    return entry;
}

// Tells in advance whether AddBitmapEntry would run out of room for these names. With 10 entries
// and eight new names the count reaches 18 and it raises; with 8 entries it reaches 16, which
// still fits. A name given twice is counted twice.
void TTavolinDefaultMaterialSource::CheckBitmapPoolRoom(const std::vector<std::string>& ANames) const {
    std::int32_t count = FBitmaps ? FBitmaps->Count() : 0;
    for (const std::string& name : ANames)
        if (FindBitmapEntryByName(name) == nullptr) ++count;
    if (count > 16)
        throw Fw::Exception(
            Fw::Format("failed to add bitmap to pool - maximum number of textures in pool reached = %d", 16));
}

void TTavolinDefaultMaterialSource::RemoveBitmapEntry(const std::string& AName) {
    if (!FBitmaps) return;
    const std::int32_t index = FBitmaps->IndexOfName(AName);
    if (index < 0) return;
    TTavolinBitmapPoolEntry& entry = FBitmaps->Item(index);
    // The material's entry goes before the bitmap, because it refers to the bitmap's texture. It
    // is found by that texture and not by its index, so it does not matter whether the two pools
    // are in step.
    if (auto* material = dynamic_cast<TTavolinDefaultMaterial*>(FMaterial))
        if (TTavolinTexturePool* textures = material->Textures()) {
            Fw::TTexture* texture = entry.Bitmap() != nullptr ? entry.Bitmap()->Texture() : nullptr;
            const std::int32_t t = textures->IndexOfTexture(texture);
            if (t >= 0) textures->Delete(t);
        }
    FBitmaps->Delete(index);
}

void TTavolinDefaultMaterialSource::SyncTexturePool() {
    auto* material = dynamic_cast<TTavolinDefaultMaterial*>(FMaterial);
    if (material == nullptr) return;
    if (TTavolinTexturePool* textures = material->Textures()) {
        // Filled from scratch in the order of the bitmap pool, so both pools have the same entries
        // at the same places afterwards. Pointers to the earlier texture entries end here.
        textures->Clear();
        if (FBitmaps) {
            textures->SetDeclareAsArray(FBitmaps->DeclareAsArray());
            for (std::int32_t i = 0; i < FBitmaps->Count(); ++i) {
                TTavolinBitmapPoolEntry& entry = FBitmaps->Item(i);
                if (entry.Bitmap() != nullptr) entry.Bitmap()->UnsetTextureReference();
                textures->Add().Assign(entry);
            }
        }
    }
    // The samplers in the text follow the entries, so a changed pool needs new shaders. The
    // rebuild runs the behaviours' hooks, which may free this source: nothing of it is read after
    // this call.
    material->UpdateShaderProgram();
}

TTavolinBitmapPoolEntry* TTavolinDefaultMaterialSource::FindBitmapEntryByName(const std::string& AName) const {
    if (!FBitmaps) return nullptr;
    const std::int32_t index = FBitmaps->IndexOfName(AName);
    return index < 0 ? nullptr : &FBitmaps->Item(index);
}

Fw::TBitmap* TTavolinDefaultMaterialSource::FindBitmapByName(const std::string& AName) const {
    TTavolinBitmapPoolEntry* entry = FindBitmapEntryByName(AName);
    return entry == nullptr ? nullptr : entry->Bitmap();
}

// Tells a missing entry from a switched-off map: at design time it answers null, so an inspector
// can show an empty value, and in a running application it raises, naming the entry. An entry
// without a picture gives back whatever bitmap it has.
TTavolinTextureBitmap* TTavolinDefaultMaterialSource::EntryBitmap(const std::string& AName) {
    if (TTavolinBitmapPoolEntry* entry = FindBitmapEntryByName(AName)) return entry->Bitmap();
    if (IsDesigning()) return nullptr;
    throw Fw::Exception(Fw::Format("%s not activated in material", AName));
}

TTavolinTextureBitmap* TTavolinDefaultMaterialSource::NamedEntryBitmap(const std::string& AName,
                                                                       const std::string& AMessage) {
    if (TTavolinBitmapPoolEntry* entry = FindBitmapEntryByName(AName)) return entry->Bitmap();
    if (IsDesigning()) return nullptr;
    throw Fw::Exception(AMessage);
}

// The first call is there for its check: it raises, or at design time answers null, when the entry
// is missing. The picture then goes to the entry itself.
void TTavolinDefaultMaterialSource::SetNamedEntryBitmap(const std::string& AName, const std::string& AMessage,
                                                        const Fw::TBitmap* AValue) {
    if (NamedEntryBitmap(AName, AMessage) == nullptr) return;
    if (TTavolinBitmapPoolEntry* entry = FindBitmapEntryByName(AName)) entry->SetBitmap(AValue);
}

void TTavolinDefaultMaterialSource::AddVariantBitmapEntry(const std::string& AName, TPixelFormatEx AFormat,
                                                          bool AProtectFormatSettings) {
    AddBitmapEntry(AName, TPixelFormatEx::RGBA8, AFormat, TTavolinTextureDataType::dtUnsignedByte, false, true,
                   AProtectFormatSettings, ShaderKind::PixelShader, TTavolinTextureKind::Texture2D);
}

TTavolinTextureBitmap* TTavolinDefaultMaterialSource::Texture() { return EntryBitmap("Texture0"); }
TTavolinTextureBitmap* TTavolinDefaultMaterialSource::NormalMap() { return EntryBitmap("NormalMapTexture"); }
TTavolinTextureBitmap* TTavolinDefaultMaterialSource::DisplacementMap() {
    return EntryBitmap("DisplacementMapTexture");
}

void TTavolinDefaultMaterialSource::SetTexture(const Fw::TBitmap* AValue) {
    TTavolinBitmapPoolEntry* entry = FindBitmapEntryByName("Texture0");
    // At design time a picture may be assigned while the pool lags behind the defines. The
    // allowances are read again and the entries updated; when Texture0 is still not allowed, the
    // picture is dropped without a message.
    if (entry == nullptr && IsDesigning() && AValue != nullptr) {
        DefaultMaterial()->UpdateTextureAllowances();
        UpdateBitmapPoolEntries();
        entry = FindBitmapEntryByName("Texture0");
        if (entry == nullptr) return;
    }
    if (entry == nullptr) EntryBitmap("Texture0");
    entry->SetBitmap(AValue);
}

void TTavolinDefaultMaterialSource::SetNormalMap(const Fw::TBitmap* AValue) {
    // EntryBitmap raises for a missing entry outside the designer, so the second lookup finds one.
    // An entry whose bitmap is null is passed over.
    if (EntryBitmap("NormalMapTexture") != nullptr) FindBitmapEntryByName("NormalMapTexture")->SetBitmap(AValue);
}

void TTavolinDefaultMaterialSource::SetDisplacementMap(const Fw::TBitmap* AValue) {
    if (EntryBitmap("DisplacementMapTexture") != nullptr)
        FindBitmapEntryByName("DisplacementMapTexture")->SetBitmap(AValue);
}

Fw::TPointF TTavolinDefaultMaterialSource::GetTextureTiling(std::int32_t AIndex) const {
    // AIndex is a place in the bitmap pool, not the number in a texture's name. Without a pool the
    // answer is 0, 0.
    if (!FBitmaps) return Fw::TPointF::Create(0, 0);
    return FBitmaps->Item(AIndex).Tiling();
}

void TTavolinDefaultMaterialSource::SetTextureTiling(std::int32_t AIndex, Fw::TPointF AValue) {
    if (!FBitmaps) return;
    FBitmaps->Item(AIndex).SetTiling(AValue);
    // The apply reads the tiling from the material's own pool, so the change has to be copied
    // there, which also rebuilds the shaders.
    SyncTexturePool();
}

// ---- definitions ----

TTavolinDefaultMaterialSource* TTavolinDefaultMaterialSource::CreateFromDefinition(Fw::TComponent* AOwner,
                                                                                   TCustomDef* ADef) {
    // A definition of another class gives null and no component, so a caller can offer it
    // elsewhere.
    if (dynamic_cast<TMaterialDef*>(ADef) == nullptr) return nullptr;
    TTavolinDefaultMaterialSource* source = Fw::Create<TTavolinDefaultMaterialSource>(AOwner);
    // A source that failed halfway is freed before the error goes on; its owner would otherwise
    // keep a half-loaded component.
    try {
        source->LoadFromDefinition(ADef);
    } catch (...) {
        source->Free();
        throw;
    }
    return source;
}

namespace {

// AFound tells a missing or empty value from a stored 0. The loaders set a property only when it
// is true, so older settings survive a definition that does not mention them.
double ExtensionFloat(const TExtensionDef& AExt, const std::string& AName, bool& AFound) {
    Fw::TValue value;
    AFound = AExt.Properties().TryGetValue(AName, value) && !value.IsEmpty();
    return AFound ? value.AsExtended() : 0.0;
}

bool ExtensionBool(const TExtensionDef& AExt, const std::string& AName, bool& AFound) {
    Fw::TValue value;
    AFound = AExt.Properties().TryGetValue(AName, value) && !value.IsEmpty();
    return AFound && value.AsBoolean();
}

}  // namespace

void TTavolinDefaultMaterialSource::BeforeDestruction() {
    // The tag goes first, while this object is still complete, and the base class is called last.
    SetTagDefinition(nullptr);
    // The passes are let go of before anything the source owns goes: one of
    // them may be a linked pass, which the source is not told of once its
    // own links are dropped.
    ReleaseInputs();
    Fw::TMaterialSource::BeforeDestruction();
}

void TTavolinDefaultMaterialSource::ReleaseInputs() { FInputs.Clear(); }

void TTavolinDefaultMaterialSource::SetTagDefinition(TMaterialDef* AValue) {
    // Relink is handed the old and the new definition, so the field is overwritten only
    // afterwards.
    TTavolinMaterial::Relink(this, FTagDefinition, AValue);
    FTagDefinition = AValue;
}

void TTavolinDefaultMaterialSource::LoadFromDefinition(TCustomDef* ADef) {
    auto* def = dynamic_cast<TMaterialDef*>(ADef);
    if (def == nullptr) return;
    // Every setting below rebuilds the material, which runs the attached
    // behaviours' hooks: they may free this source (or the model owning it
    // and the definition). It is held to the end; once it went, no hook runs
    // any more and the load stops at the next step that could read what went.
    const Fw::TComponent::THold held(this);
    // Linked before the settings are read, so the source already knows its definition while the
    // hooks run.
    SetTagDefinition(def);
    TTavolinDefaultMaterial& m = *DefaultMaterial();
    m.SetShadingModel(def->ShadingModel);
    // Comes before SetUseTexture0, which turns texturing on when the base texture is used. In the
    // other order a stored false here would switch the base texture off again.
    m.SetUseTexturing(def->UseTexturing);
    SetUseTexture0(def->UseTexture0);
    m.SetUseLighting(def->UseLighting);
    m.SetUseVertexColor(def->UseVertexColor);
    m.SetUseSpecular(def->UseSpecular);
    m.SetUseColorClipping(def->UseClipping);
    m.SetClippingColor(def->Clipping);
    m.SetUseAlphaCutoff(def->UseAlphaCutoff);
    m.SetAlphaCutoff(def->AlphaCutoff);
    m.SetParallaxLevels(def->ParallaxLevels);
    m.SetNormalIntensity(def->NormalIntensity);
    m.SetTonemapping(def->Tonemapping);
    m.SetTonemappingExposure(def->TonemappingExposure);
    m.SetDiffuse(def->Diffuse);
    m.SetAmbient(def->Ambient);
    m.SetEmissive(def->Emissive);
    m.SetSpecular(def->Specular);
    // The definition may hold a fraction or a power; both end in the 0..100 of the material.
    m.SetShininess(ShininessFromSpecPow(def->SpecPow));
    m.SetBrightness(def->Brightness);
    m.SetReflectionPower(def->ReflectionPower);
    // The switches come before the textures, since turning a reflection on switches the
    // environment off, and an environment texture read later switches it on again.
    SetReflections(def->UseReflection);
    m.SetRefractionPower(def->RefractionPower);
    SetRefractions(def->UseRefraction);
    m.SetMetallicBias(def->Metallic);
    m.SetRoughnessBias(def->Roughness);
    m.SetAOBias(def->AO);
    if (Fw::TObjectList<TShaderDef>* shaders = def->Shaders())
        for (std::int32_t i = 0; i < shaders->Count(); ++i) {
            TShaderDef* shader = shaders->Items(i);
            if (shader == nullptr) continue;
            // Only the two stages this material has are taken. A shader of another kind in the
            // definition is passed over.
            if (shader->Kind == TContextShaderKindEx::VertexShader)
                SetVertexShader(shader->SourceCode());
            else if (shader->Kind == TContextShaderKindEx::PixelShader)
                SetSurfaceShader(shader->SourceCode());
        }
    if (held.Gone()) return;
    // Behaviours are attached after the textures, so their hooks find a material with its maps in
    // place.
    LoadTexturesFromDefinition(*def);
    if (held.Gone()) return;
    LoadBehavioursFromDefinition(*def);
    if (held.Gone()) return;
    bool found = false;
    // Each value of an extension is optional. One that is missing leaves what the material has, so
    // the extension may be partial.
    if (TExtensionDef* ext = def->GetExtension("Shading")) {
        const double intensity = ExtensionFloat(*ext, "ShadingIntensity", found);
        if (found) m.SetShadingIntensity(static_cast<float>(intensity));
        const bool shadows = ExtensionBool(*ext, "Shadows", found);
        if (found) SetShadows(shadows);
        // Stored as an integer and read through the floating-point helper; 1 is represented
        // exactly, so the comparison holds.
        const double method = ExtensionFloat(*ext, "ShadowMethod", found);
        // Anything but the two methods reads as plain shadow mapping.
        if (found)
            SetShadowMethod(method == 1.0 ? TTavolinShadowMethod::VarianceShadowMapping
                                          : TTavolinShadowMethod::ShadowMapping);
    }
    if (TExtensionDef* ext = def->GetExtension("Maps")) {
        using TSetter = void (TTavolinDefaultMaterial::*)(bool);
        // Pairs the names that StoreToDefinition writes with the setters of the material. A map
        // added to one table has to be added to the other, or it is lost on a round trip.
        const std::pair<const char*, TSetter> maps[] = {
            {"UseNormalMapping", &TTavolinDefaultMaterial::SetUseNormalMapping},
            {"UseSpecularMapping", &TTavolinDefaultMaterial::SetUseSpecularMapping},
            {"UseEmissiveTexture", &TTavolinDefaultMaterial::SetUseEmissiveTexture},
            {"UseDepthMap", &TTavolinDefaultMaterial::SetUseDepthMap},
            {"UseDisplacementMapping", &TTavolinDefaultMaterial::SetUseDisplacementMapping},
            {"UsePBRAlbedoTexture", &TTavolinDefaultMaterial::SetUsePBRAlbedoTexture},
            {"UsePBRMetallicTexture", &TTavolinDefaultMaterial::SetUsePBRMetallicTexture},
            {"UsePBRRoughnessTexture", &TTavolinDefaultMaterial::SetUsePBRRoughnessTexture},
            {"UsePBRAOTexture", &TTavolinDefaultMaterial::SetUsePBRAOTexture},
            {"UsePBREmissiveTexture", &TTavolinDefaultMaterial::SetUsePBREmissiveTexture},
            {"UsePBRSpecularTexture", &TTavolinDefaultMaterial::SetUsePBRSpecularTexture}};
        for (const auto& [name, setter] : maps) {
            const bool value = ExtensionBool(*ext, name, found);
            // These flags are set after the textures were read, so a stored flag has the last word
            // over what the texture channels suggested.
            if (found) (m.*setter)(value);
        }
    }
    if (TExtensionDef* ext = def->GetExtension("Displacement")) {
        const bool use = ExtensionBool(*ext, "UseDisplacementMapping", found);
        if (found) m.SetUseDisplacementMapping(use);
        Fw::TValue value;
        if (ext->Properties().TryGetValue("Displacement", value) && !value.IsEmpty())
            SetDisplacement(value.AsType<Fw::TVector3D>());
    }
    if (held.Gone()) return;
    UpdateDefaultBitmaps();
}

void TTavolinDefaultMaterialSource::LoadTexturesFromDefinition(TMaterialDef& ADef) {
    Fw::TObjectList<TTextureDef>* textures = ADef.Textures();
    // A definition without textures leaves the map switches as they are; the resets below are only
    // for one that lists its own.
    if (textures == nullptr || textures->Count() == 0) return;
    TTavolinDefaultMaterial& m = *DefaultMaterial();
    // Every map switch that a channel can turn on here, save the environment, is put off first.
    // What remains on afterwards is what the definition has a texture for, not what an earlier
    // load left.
    m.SetUseTexturing(true);
    m.SetUseDisplacementMapping(false);
    m.SetUseNormalMapping(false);
    m.SetUseSpecularMapping(false);
    m.SetUseEmissiveTexture(false);
    m.SetUseDepthMap(false);
    m.SetUseParallaxOcclusion(false);
    m.SetUsePBRAlbedoTexture(false);
    m.SetUsePBRMetallicTexture(false);
    m.SetUsePBRRoughnessTexture(false);
    m.SetUsePBRAOTexture(false);
    m.SetUsePBREmissiveTexture(false);
    m.SetUsePBRSpecularTexture(false);
    const bool pbr = ADef.ShadingModel == TTavolinShadingModel::smPBR;
    for (std::int32_t i = 0; i < textures->Count(); ++i) {
        TTextureDef* texture = textures->Items(i);
        if (texture == nullptr) continue;
        const auto channel = static_cast<std::size_t>(texture->Channel);
        // Channels from UserSpecific on have no fixed name, so the table of channel names is read
        // only below that value.
        const bool userSpecific = channel >= static_cast<std::size_t>(TColorChannelDef::UserSpecific);
        const std::string name = userSpecific ? Fw::Format("Texture%d", textures->Count())
                                              : std::string(TextureChannelNames[channel]);
        const TSamplerDef& sampler = texture->Sampler();
        // The settings are protected here, as they come from the definition and not from the
        // defaults of the pool.
        AddBitmapEntry(name, sampler.InternalFormat, sampler.Format, sampler.DataType, texture->IsDynamic,
                       texture->IgnoreInArray, true, texture->Destination, sampler.TextureKind);
        switch (texture->Channel) {
            case TColorChannelDef::Diffuse:
                // Outside PBR a diffuse texture needs no switch from here: the entry exists, and
                // UseTexture0 was set from the definition itself.
                if (pbr) m.SetUsePBRAlbedoTexture(true);
                break;
            case TColorChannelDef::Emissive:
                if (pbr)
                    m.SetUsePBREmissiveTexture(true);
                else
                    m.SetUseEmissiveTexture(true);
                break;
            case TColorChannelDef::Specular:
                // The specular map of the other models needs specular light as well, so both are
                // switched on; PBR has a switch of its own.
                if (pbr) {
                    m.SetUsePBRSpecularTexture(true);
                } else {
                    m.SetUseSpecular(true);
                    m.SetUseSpecularMapping(true);
                }
                break;
            case TColorChannelDef::Normal: m.SetUseNormalMapping(true); break;
            case TColorChannelDef::Environment: SetEnvironment(true); break;
            case TColorChannelDef::Displacement: m.SetUseDisplacementMapping(true); break;
            case TColorChannelDef::Metalness: m.SetUsePBRMetallicTexture(true); break;
            case TColorChannelDef::Roughness: m.SetUsePBRRoughnessTexture(true); break;
            case TColorChannelDef::AO: m.SetUsePBRAOTexture(true); break;
            case TColorChannelDef::POM: m.SetUseParallaxOcclusion(true); break;
            case TColorChannelDef::Depth: m.SetUseDepthMap(true); break;
            default: break;
        }
        // The entry takes nothing more from the texture: the picture comes
        // through the material factory.
    }
    // The switches changed after the entries were added, so the pool is brought in line once more
    // at the end.
    UpdateDefaultBitmaps();
}

Fw::TFmxObject* TTavolinDefaultMaterialSource::FindModel() {
    return FindComponentUpwards(this, std::string_view("Tavolin.Model.TTavolinModel"));
}

void TTavolinDefaultMaterialSource::LoadBehavioursFromDefinition(TMaterialDef& ADef) {
    Fw::TObjectList<TBehaviourRefDef>* refs = ADef.BehaviourRefs();
    if (refs == nullptr) return;
    Fw::TFmxObject* model = FindModel();
    if (model == nullptr) return;
    // An attach runs the behaviour's hooks, which may free this source or
    // the model (and the definition it owns): the walk stops then.
    const Fw::TComponent::THold held(this);
    for (std::int32_t i = 0; i < refs->Count() && !held.Gone(); ++i) {
        TBehaviourRefDef* ref = refs->Items(i);
        if (ref == nullptr) continue;
        // Only logged. The search below goes by the id, not by the resolved reference, and may
        // still find the behaviour.
        if (ref->Reference() == nullptr)
            Fw::Log::d(Fw::Format(
                "failed to find material behaviour reference \"%s\" (\"%s\") on loading material from definition",
                ref->Id(), ref->DisplayName));
        const std::string id = ref->Id();
        // A behaviour's identity in definitions is its UniqueID (the Id of
        // the definition it was loaded from).
        Fw::TComponent* found = FindComponentDeepSearchByFilter(model, [&id](Fw::TComponent* AComponent) {
            auto* behaviour = dynamic_cast<TTavolinMaterialBehaviour*>(AComponent);
            if (behaviour == nullptr) return false;
            // A behaviour with a definition is compared by that definition's Id, one without by
            // its own UniqueID.
            return behaviour->Def() != nullptr ? behaviour->Def()->Id() == id : behaviour->UniqueID() == id;
        });
        // The filter accepts nothing but behaviours, which makes the static cast right. A second
        // reference to the same behaviour changes nothing, as an attached one is not attached
        // again.
        if (found != nullptr) AttachMaterialBehaviour(static_cast<TTavolinMaterialBehaviour*>(found));
    }
}

void TTavolinDefaultMaterialSource::StoreTexturesToDefinition(TMaterialDef& ADef) {
    // The definition's textures are written anew as a whole, so those of an earlier store do not
    // pile up.
    ADef.ClearTextures();
    if (!FBitmaps) return;
    ITextureAssetServices& assets = TextureAssetServices();
    for (std::int32_t i = 0; i < FBitmaps->Count(); ++i) {
        const TTavolinBitmapPoolEntry& entry = FBitmaps->Item(i);
        // An entry whose name is in the channel table gets the channel of that place; any other
        // stays user-specific.
        TColorChannelDef channel = TColorChannelDef::UserSpecific;
        for (std::size_t c = 0; c < TextureChannelNames.size(); ++c)
            if (entry.DisplayName() == TextureChannelNames[c]) {
                channel = static_cast<TColorChannelDef>(c);
                break;
            }
        // The asset gets a copy of the picture: the entry keeps its own.
        TTavolinTextureAsset* asset = assets.CreateTextureAsset();
        std::unique_ptr<Fw::TBitmap> copy = std::make_unique<Fw::TBitmap>();
        if (entry.Bitmap() != nullptr) copy->Assign(*entry.Bitmap());
        // Named after the entry, with the extension of the picture format
        // the asset keeps it in: an asset without one cannot hand out its
        // picture. An empty name still raises the asset's message.
        const std::string filename = entry.DisplayName().empty() ? std::string() : entry.DisplayName() + ".png";
        // Until the import succeeds both objects belong to this function: on an error the asset is
        // freed here and the unique_ptr deletes the copy.
        try {
            assets.ImportFromCachedBitmap(asset, filename, copy.get());
        } catch (...) {
            assets.FreeAsset(asset);
            throw;
        }
        // The asset owns the copy from here on. Without the release it would be deleted twice.
        copy.release();
        assets.SetIsStandalone(asset, true);
        TTextureDef* texture = ADef.AddTexture(channel, asset, true);
        texture->Tiling = entry.Tiling();
        texture->IsDynamic = entry.IsDynamic();
        texture->IgnoreInArray = entry.IgnoreInArray();
        texture->Destination = entry.ShaderKind();
        // The sampler settings are written member by member from the entry, so a setting added to
        // TSamplerDef has to be added here as well.
        TSamplerDef& sampler = texture->Sampler();
        sampler.TextureKind = entry.TextureKind();
        sampler.InternalFormat = entry.InternalFormat();
        sampler.Format = entry.Format();
        sampler.DataType = entry.DataType();
        sampler.WrapS = entry.WrapS();
        sampler.WrapT = entry.WrapT();
        sampler.WrapR = entry.WrapR();
        sampler.MinFilter = entry.MinFilter();
        sampler.MagFilter = entry.MagFilter();
        sampler.BorderColor = entry.Settings().BorderColor;
    }
}

// The counterpart of LoadFromDefinition: values, hook lines, textures, behaviours and extensions
// go into the definition. A definition of another class is left untouched.
void TTavolinDefaultMaterialSource::StoreToDefinition(TCustomDef* ADef) {
    auto* def = dynamic_cast<TMaterialDef*>(ADef);
    if (def == nullptr) return;
    TTavolinDefaultMaterial& m = *DefaultMaterial();
    def->TypeName = DefinitionUnitName() + "." + std::string(ClassName());
    def->ShadingModel = m.ShadingModel();
    def->UseTexturing = m.UseTexturing();
    def->UseTexture0 = m.UseTexture0();
    def->UseLighting = m.UseLighting();
    def->UseVertexColor = m.UseVertexColor();
    def->UseSpecular = m.UseSpecular();
    def->UseClipping = m.UseColorClipping();
    def->Clipping = m.ClippingColor();
    def->UseAlphaCutoff = m.UseAlphaCutoff();
    def->AlphaCutoff = m.AlphaCutoff();
    def->ParallaxLevels = m.ParallaxLevels();
    def->NormalIntensity = m.NormalIntensity();
    def->Tonemapping = m.Tonemapping();
    def->TonemappingExposure = m.TonemappingExposure();
    def->Diffuse = m.Diffuse();
    def->Ambient = m.Ambient();
    def->Emissive = m.Emissive();
    def->Specular = m.Specular();
    def->SpecPow = m.Shininess();
    def->Brightness = m.Brightness();
    def->ReflectionPower = m.ReflectionPower();
    def->UseReflection = m.Reflections();
    def->RefractionPower = m.RefractionPower();
    def->UseRefraction = m.Refractions();
    def->Metallic = m.MetallicBias();
    def->Roughness = m.RoughnessBias();
    def->AO = m.AOBias();
    auto storeShader = [&](std::vector<std::string>* ALines, TContextShaderKindEx AKind, const char* AId) {
        // Empty hooks are not stored, and a shader the definition already has for that stage then
        // stays as it is.
        if (ALines == nullptr || ALines->empty()) return;
        if (TShaderDef* shader = def->GetShader(AKind)) {
            shader->SetSourceCode(*ALines);
            return;
        }
        std::string text;
        // Joins the lines with a CR LF between them and none after the last: the lines a and b
        // give a, CR LF, b.
        for (std::size_t i = 0; i < ALines->size(); ++i) text += (i > 0 ? "\r\n" : "") + (*ALines)[i];
        def->AddShader(AId, AKind, text, TShaderLanguage::GLSL);
    };
    storeShader(VertexShader(), TContextShaderKindEx::VertexShader, "VertexShader");
    storeShader(SurfaceShader(), TContextShaderKindEx::PixelShader, "PixelShader");
    StoreTexturesToDefinition(*def);
    if (TTavolinMaterialBehaviourCollection* behaviours = Behaviours())
        for (std::int32_t i = 0; i < behaviours->Count(); ++i) {
            TTavolinMaterialBehaviourItem& item = behaviours->Item(i);
            // Items without a behaviour have nothing to refer to and are left out.
            if (item.Behaviour() != nullptr)
                def->AddMaterialBehaviourRef(item.DisplayName(), item.Behaviour()->Def());
        }
    // Takes the extension when there is one, so storing twice overwrites the values and does not
    // add a second extension.
    auto extension = [&](const char* AId) {
        TExtensionDef* ext = def->GetExtension(AId);
        return ext != nullptr ? ext : def->AddExtension(AId);
    };
    TExtensionDef* shading = extension("Shading");
    shading->Properties().AddOrSetValue("ShadingIntensity", Fw::TValue::FromFloat(m.ShadingIntensity()));
    shading->Properties().AddOrSetValue("Shadows", Fw::TValue::FromBoolean(m.Shadows()));
    shading->Properties().AddOrSetValue("ShadowMethod",
                                        Fw::TValue::FromInteger(static_cast<std::int32_t>(m.ShadowMethod())));
    TExtensionDef* maps = extension("Maps");
    const std::pair<const char*, bool> flags[] = {{"UseNormalMapping", m.UseNormalMapping()},
                                                  {"UseSpecularMapping", m.UseSpecularMapping()},
                                                  {"UseEmissiveTexture", m.UseEmissiveTexture()},
                                                  {"UseDepthMap", m.UseDepthMap()},
                                                  {"UseDisplacementMapping", m.UseDisplacementMapping()},
                                                  {"UsePBRAlbedoTexture", m.UsePBRAlbedoTexture()},
                                                  {"UsePBRMetallicTexture", m.UsePBRMetallicTexture()},
                                                  {"UsePBRRoughnessTexture", m.UsePBRRoughnessTexture()},
                                                  {"UsePBRAOTexture", m.UsePBRAOTexture()},
                                                  {"UsePBREmissiveTexture", m.UsePBREmissiveTexture()},
                                                  {"UsePBRSpecularTexture", m.UsePBRSpecularTexture()}};
    for (const auto& [name, value] : flags) maps->Properties().AddOrSetValue(name, Fw::TValue::FromBoolean(value));
    TExtensionDef* displacement = extension("Displacement");
    displacement->Properties().AddOrSetValue("UseDisplacementMapping",
                                              Fw::TValue::FromBoolean(m.UseDisplacementMapping()));
    displacement->Properties().AddOrSetValue("Displacement", Fw::TValue::From(Displacement()));
    // Tells only whether there is a picture to displace with. The picture itself was stored with
    // the textures above.
    TTavolinBitmapPoolEntry* map = FindBitmapEntryByName("DisplacementMapTexture");
    displacement->Properties().AddOrSetValue(
        "DisplacementMap", Fw::TValue::FromBoolean(map != nullptr && map->Bitmap() != nullptr && !map->Bitmap()->IsEmpty()));
}

// ---- behaviours ----

TTavolinMaterialBehaviourCollection* TTavolinDefaultMaterialSource::Behaviours() {
    // Null during destruction and before there is a material. FMaterial is read directly, so
    // asking for the behaviours does not bring a material about. Callers have to test the result.
    if (IsDestroying() || FMaterial == nullptr) return nullptr;
    return DefaultMaterial()->Behaviours();
}

void TTavolinDefaultMaterialSource::SetBehaviours(const TTavolinMaterialBehaviourCollection* AValue) {
    if (IsDestroying()) return;
    DefaultMaterial()->SetBehaviours(AValue);
}

std::int32_t TTavolinDefaultMaterialSource::IndexOfMaterialBehaviour(const TTavolinMaterialBehaviour* ABehaviour) {
    TTavolinMaterialBehaviourCollection* behaviours = Behaviours();
    if (behaviours == nullptr) return -1;
    for (std::int32_t i = 0; i < behaviours->Count(); ++i)
        if (behaviours->Item(i).Behaviour() == ABehaviour) return i;
    return -1;
}

void TTavolinDefaultMaterialSource::AttachMaterialBehaviour(TTavolinMaterialBehaviour* ABehaviour) {
    TTavolinMaterialBehaviourCollection* behaviours = Behaviours();
    // Attaching twice is ignored, since a second item would run the hooks of the same behaviour
    // twice.
    if (behaviours == nullptr || ABehaviour == nullptr || MaterialBehaviourAttached(ABehaviour)) return;
    TTavolinMaterialBehaviourItem& item = behaviours->Add();
    item.SetDisplayName(Fw::Format("%s_%s", Name(), ABehaviour->Name()));
    // Set last: attaching runs the behaviour's hooks, which may free this source, so neither the
    // item nor the source is read after it.
    item.SetBehaviour(ABehaviour);
}

void TTavolinDefaultMaterialSource::DetachMaterialBehaviour(TTavolinMaterialBehaviour* ABehaviour) {
    const std::int32_t index = IndexOfMaterialBehaviour(ABehaviour);
    // The index shows that the collection exists, so it is used here without a test.
    if (index >= 0) Behaviours()->Delete(index);
}

void TTavolinDefaultMaterialSource::ClearMaterialsBehaviours() {
    if (TTavolinMaterialBehaviourCollection* behaviours = Behaviours()) behaviours->Clear();
}

// ---- forms ----

namespace {

// An enumeration value read from a form, refused outside 0..ALast.
template <typename E>
E ReadOrdinal(Fw::TReader& AReader, int ALast, const char* AWhat) {
    // Read in 64 bits and tested before the cast. A huge number in a damaged form is refused
    // instead of being cut to one that looks valid.
    const std::int64_t value = AReader.ReadInt64();
    if (value < 0 || value > ALast)
        throw Fw::EReadError(Fw::Format("invalid %s of a bitmap entry: %d", std::string(AWhat), value));
    return static_cast<E>(value);
}

}  // namespace

void TTavolinDefaultMaterialSource::DefineProperties(Fw::TFiler& AFiler) {
    Fw::TMaterialSource::DefineProperties(AFiler);
    // The last argument says whether there is anything to write, so a source without bitmaps
    // leaves the property out of the form.
    AFiler.DefineProperty(
        "Bitmaps", [this](Fw::TReader& AReader) { ReadBitmaps(AReader); },
        [this](Fw::TWriter& AWriter) { WriteBitmaps(AWriter); }, FBitmaps && FBitmaps->Count() > 0);
    // Also protects the writers below: they use the lines without a test, which is right only
    // because they run when this says there are some.
    auto hookLines = [](std::vector<std::string>* ALines) { return ALines != nullptr && !ALines->empty(); };
    AFiler.DefineProperty(
        "VertexShader",
        [this](Fw::TReader& AReader) {
            std::vector<std::string> lines;
            AReader.ReadListBegin();
            while (!AReader.EndOfList()) lines.push_back(AReader.ReadString());
            AReader.ReadListEnd();
            // The lines are set in one go, so reading the property costs one rebuild and not one
            // for each line.
            SetVertexShader(lines);
        },
        [this](Fw::TWriter& AWriter) {
            AWriter.WriteListBegin();
            for (const std::string& line : *VertexShader()) AWriter.WriteString(line);
            AWriter.WriteListEnd();
        },
        hookLines(VertexShader()));
    AFiler.DefineProperty(
        "SurfaceShader",
        [this](Fw::TReader& AReader) {
            std::vector<std::string> lines;
            AReader.ReadListBegin();
            while (!AReader.EndOfList()) lines.push_back(AReader.ReadString());
            AReader.ReadListEnd();
            SetSurfaceShader(lines);
        },
        [this](Fw::TWriter& AWriter) {
            AWriter.WriteListBegin();
            for (const std::string& line : *SurfaceShader()) AWriter.WriteString(line);
            AWriter.WriteListEnd();
        },
        hookLines(SurfaceShader()));
    TTavolinMaterialBehaviourCollection* behaviours = Behaviours();
    AFiler.DefineProperty(
        "Behaviours", [this](Fw::TReader& AReader) { ReadBehaviours(AReader); },
        [this](Fw::TWriter& AWriter) { WriteBehaviours(AWriter); }, behaviours != nullptr && behaviours->Count() > 0);
}

// Each item as a list of its name and its behaviour's component name ("" for
// an item without one); a behaviour owned by a component other than the
// form's root is named "Owner.Name".
void TTavolinDefaultMaterialSource::WriteBehaviours(Fw::TWriter& AWriter) {
    AWriter.WriteListBegin();
    TTavolinMaterialBehaviourCollection* behaviours = Behaviours();
    for (std::int32_t i = 0; behaviours != nullptr && i < behaviours->Count(); ++i) {
        const TTavolinMaterialBehaviourItem& item = behaviours->Item(i);
        std::string name;
        if (TTavolinMaterialBehaviour* behaviour = item.Behaviour()) {
            name = behaviour->Name();
            Fw::TComponent* owner = behaviour->Owner();
            // The qualified form is needed for a behaviour that lives elsewhere: one named Glow in
            // a component Data is written as Data.Glow, while one of the form itself is just Glow.
            // AttachReadBehaviours takes the name apart again.
            if (owner != nullptr && owner != AWriter.Root() && !owner->Name().empty())
                name = owner->Name() + "." + name;
        }
        AWriter.WriteListBegin();
        AWriter.WriteString(item.DisplayName());
        AWriter.WriteString(name);
        AWriter.WriteListEnd();
    }
    AWriter.WriteListEnd();
}

// Only notes the pairs of names. The behaviours may not be read yet, so looking them up is left to
// Loaded.
void TTavolinDefaultMaterialSource::ReadBehaviours(Fw::TReader& AReader) {
    FReadBehaviours.clear();
    // The root is kept for the lookup in Loaded, when the reader is no longer at hand.
    FReadRoot = AReader.Root();
    AReader.ReadListBegin();
    while (!AReader.EndOfList()) {
        AReader.ReadListBegin();
        std::string item = AReader.ReadString();
        std::string name = AReader.ReadString();
        AReader.ReadListEnd();
        FReadBehaviours.emplace_back(std::move(item), std::move(name));
    }
    AReader.ReadListEnd();
}

void TTavolinDefaultMaterialSource::AttachReadBehaviours() {
    std::vector<std::pair<std::string, std::string>> read;
    // Swapped out first, so the pairs are used once, even if an attach leads back here.
    read.swap(FReadBehaviours);
    Fw::TComponent* root = FReadRoot != nullptr ? FReadRoot.Get() : Owner();
    FReadRoot.Reset();
    // An attach runs the behaviour's hooks, which may free this source or
    // what it lies in (the root): the walk stops then.
    const Fw::TComponent::THold held(this);
    for (const auto& [itemName, name] : read) {
        if (held.Gone()) return;
        Fw::TComponent* found = nullptr;
        // "Glow" is looked for in the root. "Data.Glow" is looked for in the global component
        // Data, and when there is none of that name, in the root, provided the root itself is
        // called Data. The name is split at its first dot.
        const std::size_t dot = name.find('.');
        if (dot == std::string::npos) {
            if (root != nullptr) found = root->FindComponent(name);
        } else if (Fw::TComponent* owner = Fw::FindGlobalComponent(name.substr(0, dot))) {
            found = owner->FindComponent(name.substr(dot + 1));
        } else if (root != nullptr && root->Name() == name.substr(0, dot)) {
            found = root->FindComponent(name.substr(dot + 1));
        }
        // A component of that name which is no behaviour counts as not found.
        auto* behaviour = dynamic_cast<TTavolinMaterialBehaviour*>(found);
        if (behaviour == nullptr) {
            // An empty name stands for an item stored without a behaviour and is passed over
            // without a message.
            if (!name.empty())
                Fw::Log::d(Fw::Format("material behaviour \"%s\" of %s not found", name, Name()));
            continue;
        }
        AttachMaterialBehaviour(behaviour);
        if (held.Gone()) return;
        // Looked up anew after the attach. The generated name that AttachMaterialBehaviour gave
        // the item is then replaced by the stored one.
        const std::int32_t index = IndexOfMaterialBehaviour(behaviour);
        if (index >= 0) Behaviours()->Item(index).SetDisplayName(itemName);
    }
}

// Each entry as a list: name, texture kind, component format, format, data
// type, dynamic, left out of the array, stage, protected formats, tiling x
// and y, wrap s, t and r, min and mag filter, border colour, and the picture
// as Base64 of a PNG file ("" when empty).
void TTavolinDefaultMaterialSource::WriteBitmaps(Fw::TWriter& AWriter) {
    // ReadBitmaps reads the values by position alone, so both must change together; a value added
    // to one side only makes the other misread the rest of the entry.
    AWriter.WriteListBegin();
    for (std::int32_t i = 0; FBitmaps && i < FBitmaps->Count(); ++i) {
        const TTavolinBitmapPoolEntry& e = FBitmaps->Item(i);
        AWriter.WriteListBegin();
        AWriter.WriteString(e.DisplayName());
        // Enumerations go out as their numbers. Changing the order of the enumerators would give
        // stored forms another meaning.
        AWriter.WriteInteger(static_cast<int>(e.TextureKind()));
        AWriter.WriteInteger(static_cast<int>(e.InternalFormat()));
        AWriter.WriteInteger(static_cast<int>(e.Format()));
        AWriter.WriteInteger(static_cast<int>(e.DataType()));
        AWriter.WriteBoolean(e.IsDynamic());
        AWriter.WriteBoolean(e.IgnoreInArray());
        AWriter.WriteInteger(static_cast<int>(e.ShaderKind()));
        AWriter.WriteBoolean(e.ProtectFormatSettings());
        AWriter.WriteSingle(e.TilingX());
        AWriter.WriteSingle(e.TilingY());
        AWriter.WriteInteger(static_cast<int>(e.WrapS()));
        AWriter.WriteInteger(static_cast<int>(e.WrapT()));
        AWriter.WriteInteger(static_cast<int>(e.WrapR()));
        AWriter.WriteInteger(static_cast<int>(e.MinFilter()));
        AWriter.WriteInteger(static_cast<int>(e.MagFilter()));
        // Written unsigned, as a colour with its top bit set would come out negative otherwise.
        // The reader takes it as 64 bits and narrows it back.
        AWriter.WriteInteger(static_cast<std::uint32_t>(e.BorderColor()));
        std::string picture;
        // PNG keeps the picture without loss, and Base64 makes it fit into a string property.
        if (e.Bitmap() != nullptr && !e.Bitmap()->IsEmpty()) {
            Fw::TBytesStream stream;
            e.Bitmap()->SaveToStream(stream, Fw::TBitmapFileFormat::PNG);
            picture = Fw::TBase64Encoding::EncodeBytesToString(stream.Bytes());
        }
        AWriter.WriteString(picture);
        AWriter.WriteListEnd();
    }
    AWriter.WriteListEnd();
}

void TTavolinDefaultMaterialSource::ReadBitmaps(Fw::TReader& AReader) {
    InitBitmapPool();
    AReader.ReadListBegin();
    while (!AReader.EndOfList()) {
        AReader.ReadListBegin();
        const std::string name = AReader.ReadString();
        // The last valid number is given for each enumeration, 4 for the texture kinds and 1 for
        // the stage. The values of an entry are read and checked before it is added, so a bad
        // number raises without a half-filled entry in the pool.
        const auto kind = ReadOrdinal<TTavolinTextureKind>(AReader, 4, "texture kind");
        const auto comps = ReadOrdinal<TPixelFormatEx>(AReader, PixelFormatExCount - 1, "component format");
        const auto format = ReadOrdinal<TPixelFormatEx>(AReader, PixelFormatExCount - 1, "format");
        const auto dataType = ReadOrdinal<TTavolinTextureDataType>(AReader, 11, "data type");
        const bool dynamic = AReader.ReadBoolean();
        const bool ignore = AReader.ReadBoolean();
        const auto stage = ReadOrdinal<ShaderKind>(AReader, 1, "stage");
        const bool protect = AReader.ReadBoolean();
        const float tilingX = AReader.ReadSingle();
        const float tilingY = AReader.ReadSingle();
        const auto wrapS = ReadOrdinal<TTavolinTextureWrap>(AReader, 4, "wrap");
        const auto wrapT = ReadOrdinal<TTavolinTextureWrap>(AReader, 4, "wrap");
        const auto wrapR = ReadOrdinal<TTavolinTextureWrap>(AReader, 4, "wrap");
        const auto minFilter = ReadOrdinal<Fw::TTextureFilter>(AReader, 1, "filter");
        const auto magFilter = ReadOrdinal<Fw::TTextureFilter>(AReader, 1, "filter");
        const auto border = static_cast<std::uint32_t>(AReader.ReadInt64());
        const std::string picture = AReader.ReadString();
        AReader.ReadListEnd();
        // Raises for an empty name or for an entry beyond the sixteenth. An entry already there
        // under that name is refreshed.
        TTavolinBitmapPoolEntry* entry = AddBitmapEntry(name, comps, format, dataType, dynamic, ignore, protect, stage,
                                                        kind);
        entry->SetTiling(Fw::TPointF::Create(tilingX, tilingY));
        entry->SetTextureWrapping(wrapS, wrapT, wrapR);
        entry->SetTextureMinMagFilter(minFilter, magFilter);
        entry->SetBorderColor(border);
        if (!picture.empty()) {
            Fw::TBytesStream stream(Fw::TBase64Encoding::DecodeStringToBytes(picture));
            Fw::TBitmap bitmap;
            bitmap.LoadFromStream(stream);
            // The bitmap is local and ends with this block, so the entry has to take the picture
            // over and not the pointer.
            entry->SetBitmap(&bitmap);
        }
    }
    AReader.ReadListEnd();
}

void TTavolinDefaultMaterialSource::RegisterClass() {
    Fw::TClassBuilder<TTavolinDefaultMaterialSource> builder("Tavolin.Material.Default");
    PublishDefaultProperties(builder);
}

namespace {

// What a mesh tree's material links do to the default sources in it.
TMeshMaterialLinks DefaultSourceLinks() {
    using S = TTavolinDefaultMaterialSource;
    // A table of functions through which mesh code reaches default sources without knowing their
    // class. Each function casts what it is given and does nothing, or answers empty, for a source
    // of another class.
    TMeshMaterialLinks links;
    links.IsDefaultSource = [](Fw::TMaterialSource* ASource) { return dynamic_cast<S*>(ASource) != nullptr; };
    links.Behaviours = [](Fw::TMaterialSource* ASource) {
        std::vector<Fw::TComponent*> result;
        auto* source = dynamic_cast<S*>(ASource);
        TTavolinMaterialBehaviourCollection* behaviours = source != nullptr ? source->Behaviours() : nullptr;
        if (behaviours == nullptr) return result;
        // Items without a behaviour are skipped, so the list has no null in it.
        for (std::int32_t i = 0; i < behaviours->Count(); ++i)
            if (TTavolinMaterialBehaviour* b = behaviours->Item(i).Behaviour()) result.push_back(b);
        return result;
    };
    links.EnvironmentPass = [](Fw::TMaterialSource* ASource) -> Fw::TComponent* {
        auto* source = dynamic_cast<S*>(ASource);
        return source != nullptr ? dynamic_cast<Fw::TComponent*>(source->EnvironmentPass()) : nullptr;
    };
    links.SetEnvironment = [](Fw::TMaterialSource* ASource, Fw::TComponent* APass, bool AEnvironment,
                              float AReflections, float ARefractions) {
        auto* source = dynamic_cast<S*>(ASource);
        if (source == nullptr) return;
        // The pass is linked before the switch goes on, so the rebuild that the switch causes
        // already finds it.
        source->SetEnvironmentPass(dynamic_cast<IMaterialRenderPass*>(APass));
        source->SetEnvironment(AEnvironment);
        source->DefaultMaterial()->SetReflectionPower(AReflections);
        // Off, while the power above is kept: the environment map is drawn with that power.
        // Switching reflections off does not touch the environment, which only switching them on
        // would.
        source->SetReflections(false);
        source->DefaultMaterial()->SetRefractionPower(ARefractions);
        source->SetRefractions(false);
    };
    links.SetPBRProperties = [](Fw::TMaterialSource* ASource, float AReflections, float ARefractions,
                                float AAOBias, float ARoughness, float AMetalness) {
        auto* source = dynamic_cast<S*>(ASource);
        if (source == nullptr) return;
        // Sets the plain values and switches reflection and refraction off, as above; the
        // environment switch stays as it is.
        TTavolinDefaultMaterial* m = source->DefaultMaterial();
        m->SetReflectionPower(AReflections);
        source->SetReflections(false);
        m->SetRefractionPower(ARefractions);
        source->SetRefractions(false);
        m->SetAOBias(AAOBias);
        m->SetRoughnessBias(ARoughness);
        m->SetMetallicBias(AMetalness);
    };
    links.AttachBehaviour = [](Fw::TMaterialSource* ASource, Fw::TComponent* ABehaviour) {
        if (auto* source = dynamic_cast<S*>(ASource))
            source->AttachMaterialBehaviour(dynamic_cast<TTavolinMaterialBehaviour*>(ABehaviour));
    };
    links.DetachBehaviour = [](Fw::TMaterialSource* ASource, Fw::TComponent* ABehaviour) {
        auto* behaviour = dynamic_cast<TTavolinMaterialBehaviour*>(ABehaviour);
        // Both casts have to succeed. A null behaviour is not passed on, because a search for null
        // would match an item that has none.
        if (auto* source = dynamic_cast<S*>(ASource); source != nullptr && behaviour != nullptr)
            source->DetachMaterialBehaviour(behaviour);
    };
    links.BehaviourAttached = [](Fw::TMaterialSource* ASource, Fw::TComponent* ABehaviour) {
        auto* behaviour = dynamic_cast<TTavolinMaterialBehaviour*>(ABehaviour);
        auto* source = dynamic_cast<S*>(ASource);
        return source != nullptr && behaviour != nullptr && source->MaterialBehaviourAttached(behaviour);
    };
    links.BehaviourID = [](Fw::TComponent* ABehaviour) {
        auto* behaviour = dynamic_cast<TTavolinMaterialBehaviour*>(ABehaviour);
        return behaviour != nullptr ? behaviour->UniqueID() : std::string();
    };
    return links;
}

}  // namespace

namespace MaterialDefault {
void Initialize() {
    // The names stand in the order of the ordinals, smLambert 0 to smPBR 3, and stored properties
    // are matched by them. The enumerations are registered ahead of the class, whose properties
    // may use them.
    Fw::RegisterEnum<TTavolinShadingModel>({"smLambert", "smPhong", "smBlinnPhong", "smPBR"});
    Fw::RegisterEnum<TTavolinShadowMethod>({"ShadowMapping", "VarianceShadowMapping"});
    TTavolinDefaultMaterialSource::RegisterClass();
    SetMeshMaterialLinks(DefaultSourceLinks());
}
void Finalize() {
    // An empty table goes in first, so mesh code no longer reaches the functions above once the
    // class is unregistered.
    SetMeshMaterialLinks(TMeshMaterialLinks{});
    Fw::UnregisterClass(TTavolinDefaultMaterialSource::ClassInfo());
}
}  // namespace MaterialDefault

}  // namespace Tavolin

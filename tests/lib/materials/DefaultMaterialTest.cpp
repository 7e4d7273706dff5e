// The default material and its source without drawing: defaults and limits,
// the define switches, the bitmap pool upkeep with its limit, pass links and
// their removal, behaviour hooks, shader names.

#include <gtest/gtest.h>

#include "framework/graphics/Shaders.h"
#include "lib/materials/MaterialSupport.h"

using namespace Tavolin;
using namespace TavolinTest;

namespace {

// Gives every test a fresh source inside the set-up of the base fixture. Tests turn switches
// through FSource or Material() and read the outcome back from the shader builders, the bitmap
// pool or the pass links. The two routes differ: some setters on the source also bring the pool up
// to date, while a switch set on the material waits for the next update. Any further source a test
// makes is its own to free.
class DefaultMaterialTest : public ContextTest {
protected:
    void SetUp() override {
        ContextTest::SetUp();
        FSource = NewSource();
    }
    // The source goes before the base fixture is taken down, the reverse of SetUp. The null check
    // matters because googletest runs TearDown even after SetUp has thrown, when FSource may not
    // have been assigned yet.
    void TearDown() override {
        if (FSource != nullptr) FSource->Free();
        ContextTest::TearDown();
    }
    TTavolinDefaultMaterial& Material() { return *FSource->DefaultMaterial(); }
    // Lists the names in pool order, so comparing with an expected vector checks the number and
    // order of the entries as well as their names.
    std::vector<std::string> EntryNames() const {
        std::vector<std::string> names;
        for (std::int32_t i = 0; i < FSource->Bitmaps()->Count(); ++i)
            names.push_back(FSource->Bitmaps()->Item(i).DisplayName());
        return names;
    }
    TTavolinDefaultMaterialSource* FSource = nullptr;
};

TEST_F(DefaultMaterialTest, FreshMaterialHasTheBlockDefaultsAndItsTextsDefineClippingAndBlinnPhong) {
    TTavolinDefaultMaterial& m = Material();
    EXPECT_EQ(m.ShadingModel(), TTavolinShadingModel::smBlinnPhong);
    // The record holds the shading model as a plain integer, so the 2 below and smBlinnPhong above
    // are the same choice seen from both sides. Changing the enum's order would break this pair.
    const TTavolinShaderData& d = m.ShaderData();
    EXPECT_EQ(d.ShadingModel, 2);
    EXPECT_EQ(d.FogMode, 3);
    EXPECT_FLOAT_EQ(d.FogDensity, 0.001f);
    EXPECT_FLOAT_EQ(d.FogStart, 100.0f);
    EXPECT_FLOAT_EQ(d.FogEnd, 500.0f);
    EXPECT_EQ(d.FogColor.A, 1.0f);
    EXPECT_EQ(d.FogColor.R, 0.0f);
    EXPECT_EQ(d.ViewSize.X, 0.0f);
    EXPECT_EQ(d.ViewSize.Z, 1.0f);
    EXPECT_EQ(d.ViewSize.W, 1000.0f);
    EXPECT_EQ(m.ParallaxLevels(), 16);
    EXPECT_FLOAT_EQ(m.MetallicBias(), 0.25f);
    EXPECT_FLOAT_EQ(m.RoughnessBias(), 0.75f);
    EXPECT_FLOAT_EQ(m.AOBias(), 1.0f);
    EXPECT_FLOAT_EQ(m.NormalIntensity(), 1.0f);
    // Both builders are handled as base class pointers so that one loop can demand the same
    // defines of the two stages.
    for (auto* builder : std::initializer_list<TTavolinNodeBuilder*>{m.VertexShaderNode(), m.FragmentShaderNode()}) {
        EXPECT_TRUE(builder->Defined("CLIPPINGPLANE"));
        EXPECT_TRUE(builder->Defined("BLINNPHONG"));
        // "PHONG" is also the tail of "BLINNPHONG", so this holds only if Defined compares whole
        // names and not parts of them.
        EXPECT_FALSE(builder->Defined("PHONG"));
    }
    // Nothing has been drawn with the material yet, so building its program is still outstanding.
    EXPECT_TRUE(m.UpdateShaderProgramPending());
}

// Values out of range are pulled to the nearest limit without an exception: 15 becomes 10 for the
// shading intensity, -1 becomes 0 for the shininess. The parallax levels are tried at both ends,
// 1000 giving 256 and 1 giving 4. The limits are exact as floats, so plain equality is enough.
TEST_F(DefaultMaterialTest, LimitedPropertiesReadBackTheirLimits) {
    TTavolinDefaultMaterial& m = Material();
    m.SetShadingIntensity(15);
    EXPECT_EQ(m.ShadingIntensity(), 10.0f);
    m.SetShininess(-1);
    EXPECT_EQ(m.Shininess(), 0.0f);
    m.SetParallaxLevels(1000);
    EXPECT_EQ(m.ParallaxLevels(), 256);
    m.SetParallaxLevels(1);
    EXPECT_EQ(m.ParallaxLevels(), 4);
    m.SetTonemappingExposure(11);
    EXPECT_EQ(m.TonemappingExposure(), 10.0f);
    m.SetMetallicBias(2);
    EXPECT_EQ(m.MetallicBias(), 1.0f);
    m.SetNormalIntensity(-3);
    EXPECT_EQ(m.NormalIntensity(), 0.0f);
}

TEST_F(DefaultMaterialTest, ShadingModelsAndTexturingSwitchTheirDefines) {
    TTavolinDefaultMaterial& m = Material();
    struct TCase {
        TTavolinShadingModel Model;
        const char* Define;
    };
    // The order makes each step clear what the one before it set: Phong must remove the default
    // BLINNPHONG, PBR must remove PHONG, and Lambert, with no define of its own, must leave none
    // of the three.
    for (const TCase& c : {TCase{TTavolinShadingModel::smPhong, "PHONG"}, TCase{TTavolinShadingModel::smPBR, "PBR"},
                           TCase{TTavolinShadingModel::smLambert, nullptr}}) {
        m.SetShadingModel(c.Model);
        for (const char* d : {"PHONG", "BLINNPHONG", "PBR"}) {
            // The null test comes first because comparing a std::string with a null char pointer
            // is undefined. For smPBR only "PBR" is expected; for smLambert the result is false
            // for all three names.
            const bool expected = c.Define != nullptr && std::string(d) == c.Define;
            EXPECT_EQ(m.FragmentShaderNode()->Defined(d), expected) << d;
            EXPECT_EQ(m.VertexShaderNode()->Defined(d), expected) << d;
        }
    }
    // UseTexture0 brings "USE_TEXTURE" into both stages; switching texturing
    // off takes "USE_TEXTURE0" with it.
    m.SetUseTexture0(true);
    EXPECT_TRUE(m.VertexShaderNode()->Defined("USE_TEXTURE"));
    EXPECT_TRUE(m.UseTexture0());
    m.SetUseTexturing(false);
    EXPECT_FALSE(m.FragmentShaderNode()->Defined("USE_TEXTURE0"));
    EXPECT_FALSE(m.UseTexture0());
    // Environment excludes reflections and refractions, and the reverse.
    m.SetReflections(true);
    // Reflections and refractions may be on together, so the environment switch that follows has
    // two others to clear in one call.
    m.SetRefractions(true);
    m.SetEnvironment(true);
    EXPECT_FALSE(m.Reflections());
    EXPECT_FALSE(m.Refractions());
    EXPECT_FALSE(m.FragmentShaderNode()->Defined("REFLECTION"));
    m.SetReflections(true);
    EXPECT_FALSE(m.Environment());
    EXPECT_FALSE(m.FragmentShaderNode()->Defined("ENVIRONMENT"));
    m.SetTonemapping(TTavolinTonemapping::tmFilmic);
    EXPECT_TRUE(m.FragmentShaderNode()->Defined("TONEMAP_FILMIC"));
    m.SetTonemapping(TTavolinTonemapping::tmNone);
    EXPECT_FALSE(m.FragmentShaderNode()->Defined("TONEMAP_FILMIC"));
}

TEST_F(DefaultMaterialTest, BitmapPoolFollowsTheAllowances) {
    EXPECT_EQ(FSource->Bitmaps()->Count(), 0);
    FSource->SetUseTexture0(true);
    // Setting the switch through the source adds the entry at once, with no separate update. It is
    // an ASSERT because Item(0) is read right after it.
    ASSERT_EQ(EntryNames(), std::vector<std::string>{"Texture0"});
    const TTavolinBitmapPoolEntry& t0 = FSource->Bitmaps()->Item(0);
    EXPECT_EQ(t0.InternalFormat(), TPixelFormatEx::RGBA8);
    EXPECT_EQ(t0.Format(), TPixelFormatEx::BGRA);
    EXPECT_EQ(t0.TextureKind(), TTavolinTextureKind::Texture2D);
    // The material's texture list follows the pool, one texture for each entry under the same
    // name.
    ASSERT_EQ(Material().Textures()->Count(), 1);
    EXPECT_EQ(Material().Textures()->Item(0).DisplayName(), "Texture0");

    // A switch other than the few that update the bitmaps adds no entry by
    // itself: the run-time getter raises until the next update.
    FSource->SetUseNormalMapping(true);
    EXPECT_EQ(FSource->Bitmaps()->IndexOfName("NormalMapTexture"), -1);
    // EXPECT_THROW would not show the message, so the exception is caught by hand. ADD_FAILURE
    // marks the path on which nothing was raised.
    try {
        FSource->NormalMap();
        ADD_FAILURE() << "no exception";
    } catch (const Fw::Exception& e) {
        EXPECT_EQ(e.Message(), "NormalMapTexture not activated in material");
    }
    // Shadows are among the switches that update the bitmaps, so this call also adds the normal
    // map entry that has been waiting since its own switch was set.
    FSource->SetShadows(true);
    EXPECT_NE(FSource->NormalMap(), nullptr);
    // Every default entry except the environment map: 14 entries.
    FSource->SetUseDisplacementMapping(true);
    FSource->SetReflections(true);
    FSource->SetRefractions(true);
    // This switch is set on the material and not on the source, hence the explicit update before
    // the entries are counted.
    FSource->DefaultMaterial()->SetDepthMapping(true);
    FSource->UpdateDefaultBitmaps();
    EXPECT_EQ(FSource->Bitmaps()->Count(), 14);
    EXPECT_EQ(Material().Textures()->Count(), 14);
    // Samplers are declared per stage: the displacement map in the vertex stage.
    const auto& vsVars = Material().VertexShaderSource().Variables;
    // One sampler in the vertex stage and 13 in the fragment stage make up the 14 entries, so no
    // texture is declared twice. The size is asserted before vsVars[0] is read.
    ASSERT_EQ(vsVars.size(), 1u);
    EXPECT_EQ(vsVars[0].Name, "DisplacementMapTexture");
    EXPECT_EQ(Material().FragmentShaderSource().Variables.size(), 13u);
    FSource->SetShadows(false);
    EXPECT_EQ(FSource->Bitmaps()->IndexOfName("ShadowMapTexture0"), -1);
    // Turning shadows off takes 14 - 6 = 8 entries out of the pool. The six left belong to the
    // switches still on: texture 0, normal, displacement, reflection, refraction and depth.
    EXPECT_EQ(FSource->Bitmaps()->Count(), 6);
}

TEST_F(DefaultMaterialTest, PoolLimitRaisesOnlyForANewEntry) {
    using PF = TPixelFormatEx;
    // Only the name varies between calls. Format, kind and stage stay the same, so a refused call
    // can only be due to the name or to the number of entries.
    auto add = [&](const std::string& AName) {
        return FSource->AddBitmapEntry(AName, PF::RGBA8, PF::BGRA, TTavolinTextureDataType::dtUnsignedByte, false,
                                       true, false, Fw::TContextShaderKind::PixelShader,
                                       TTavolinTextureKind::Texture2D);
    };
    // The names UserTexture0 to UserTexture15 fill all 16 places, which makes UserTexture16 the
    // first one too many.
    for (int i = 0; i < 16; ++i) add("UserTexture" + std::to_string(i));
    try {
        add("UserTexture16");
        ADD_FAILURE() << "no exception";
    } catch (const Fw::Exception& e) {
        EXPECT_EQ(e.Message(), "failed to add bitmap to pool - maximum number of textures in pool reached = 16");
    }
    EXPECT_EQ(FSource->Bitmaps()->Count(), 16);
    // A full pool still refreshes what it holds (a stored form reloads).
    EXPECT_NO_THROW(add("UserTexture3"));
    // No default switch is on here, so the update needs no new place in the full pool, and it
    // leaves the user's entries alone, as the count of 16 shows.
    EXPECT_NO_THROW(FSource->UpdateDefaultBitmaps());
    EXPECT_EQ(FSource->Bitmaps()->Count(), 16);
    try {
        // The pool is still full at this point, yet the message is about the name: the name is
        // checked before the limit.
        add("");
        ADD_FAILURE() << "no exception";
    } catch (const Fw::Exception& e) {
        EXPECT_EQ(e.Message(), "failed to add bitmap to pool - no entry name supplied!");
    }
}

TEST_F(DefaultMaterialTest, AnEntryOfAnotherKindIsReplaced) {
    FSource->SetEnvironment(true);
    TTavolinBitmapPoolEntry* env = FSource->FindBitmapEntryByName("EnvironmentTexture");
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(env->TextureKind(), TTavolinTextureKind::CubeMap);
    // The name is already taken by a cube map, and an entry is not converted in place: the pool
    // puts a new one under the same name and keeps its count at 1. The old pointer env must not be
    // used after this call.
    TTavolinBitmapPoolEntry* flat = FSource->AddBitmapEntry(
        "EnvironmentTexture", TPixelFormatEx::RGBA8, TPixelFormatEx::RGBA, TTavolinTextureDataType::dtUnsignedByte,
        true, false, true, Fw::TContextShaderKind::PixelShader, TTavolinTextureKind::Texture2D);
    EXPECT_EQ(flat->TextureKind(), TTavolinTextureKind::Texture2D);
    EXPECT_EQ(FSource->Bitmaps()->Count(), 1);
}

TEST_F(DefaultMaterialTest, RemovingALinkedPassClearsEveryLinkToIt) {
    auto* shadow = new TPassDouble(nullptr);
    auto* depth = new TPassDouble(nullptr);
    depth->Kind = TTavolinRenderPassKind::CustomDepth;
    // One pass is linked in two places, 3 and 0, so that freeing it has to clear both links and
    // not just the first one found. The passes have no owner, and the test frees them itself.
    FSource->SetShadowMapPass(3, shadow);
    FSource->SetShadowMapPass(0, shadow);
    FSource->SetDepthPass(depth);
    EXPECT_TRUE(Material().FragmentShaderNode()->Defined("DEPTH"));
    shadow->Free();
    // The key stays in Inputs after the pass is gone; only the link behind it becomes null. Code
    // that walks Inputs must therefore expect null passes.
    ASSERT_EQ(FSource->Inputs().count("ShadowMapTexture3"), 1u);
    EXPECT_EQ(FSource->GetShadowMapPass(3), nullptr);
    EXPECT_EQ(FSource->MainShadowMapPass(), nullptr);
    depth->Free();
    EXPECT_EQ(FSource->DepthPass(), nullptr);
    // Losing the depth pass also takes back the define that linking it had set, so the shader text
    // no longer counts on a depth picture.
    EXPECT_FALSE(Material().FragmentShaderNode()->Defined("DEPTH"));
}

// A pass that draws the objects with their own materials leaves out those
// whose material samples its picture, directly or through a pass drawn from
// it; a link to a pass of another kind than its term reads, or a term that
// is off, samples nothing of it. A shadow map
// of either method reads any of the three shadow passes.
TEST_F(DefaultMaterialTest, ALinkSamplesOnlyAPassOfTheKindItsTermReads) {
    using K = TTavolinRenderPassKind;
    using SM = TTavolinShadowMethod;
    enum TTerm { Reflection, Refraction, Environment, Shadow };
    // Each row links one pass to one term and says whether the source samples it. The kind of the
    // input can decide: a VarianceBlur drawn from a VarianceStoreDepth pass counts as a shadow
    // picture, while the same blur without an input does not. A pass of kind Other counts for a
    // reflection once its input is a Reflection pass.
    const struct {
        TTerm Term;
        K Kind;
        K InputKind;  // Other: no input pass
        SM Method;
        bool Samples;
    } cases[] = {
        {Reflection, K::Reflection, K::Other, SM::ShadowMapping, true},
        {Reflection, K::Other, K::Reflection, SM::ShadowMapping, true},  // a blur of a mirror
        {Reflection, K::Refraction, K::Other, SM::ShadowMapping, false},
        {Reflection, K::Environment, K::Other, SM::ShadowMapping, false},
        {Refraction, K::Refraction, K::Other, SM::ShadowMapping, true},
        {Refraction, K::ShadowMapStoreDepth, K::Other, SM::ShadowMapping, false},
        {Refraction, K::VarianceBlur, K::VarianceStoreDepth, SM::ShadowMapping, false},
        {Refraction, K::Reflection, K::Other, SM::ShadowMapping, false},
        {Environment, K::Environment, K::Other, SM::ShadowMapping, true},
        {Environment, K::Reflection, K::Other, SM::ShadowMapping, false},
        {Shadow, K::ShadowMapStoreDepth, K::Other, SM::ShadowMapping, true},
        {Shadow, K::VarianceStoreDepth, K::Other, SM::ShadowMapping, true},
        {Shadow, K::VarianceBlur, K::VarianceStoreDepth, SM::ShadowMapping, true},
        {Shadow, K::Reflection, K::Other, SM::ShadowMapping, false},
        {Shadow, K::VarianceStoreDepth, K::Other, SM::VarianceShadowMapping, true},
        {Shadow, K::VarianceBlur, K::VarianceStoreDepth, SM::VarianceShadowMapping, true},
        {Shadow, K::VarianceBlur, K::Other, SM::VarianceShadowMapping, false},
        {Shadow, K::ShadowMapStoreDepth, K::Other, SM::VarianceShadowMapping, true},
        {Shadow, K::Reflection, K::Other, SM::VarianceShadowMapping, false},
    };
    for (const auto& c : cases) {
        // Every row gets its own source and passes, so no switch or link of an earlier row can
        // affect the answer.
        TTavolinDefaultMaterialSource* source = NewSource();
        auto* pass = new TPassDouble(nullptr);
        auto* input = new TPassDouble(nullptr);
        pass->Kind = c.Kind;
        input->Kind = c.InputKind;
        // Without an input kind the second pass stays unconnected, and the check below then proves
        // that an unrelated pass is not reported as sampled.
        if (c.InputKind != K::Other) pass->Input = input;
        TTavolinDefaultMaterial& m = *source->DefaultMaterial();
        // A fresh material stores both powers as 0, as the stored text further down shows. Setting
        // them to 1 keeps a zero power from being the reason for a false answer.
        m.SetReflectionPower(1);
        m.SetRefractionPower(1);
        switch (c.Term) {
            case Reflection: source->SetReflections(true); source->SetReflectionPass(pass); break;
            case Refraction: source->SetRefractions(true); source->SetRefractionPass(pass); break;
            case Environment: source->SetEnvironment(true); source->SetEnvironmentPass(pass); break;
            case Shadow:
                source->SetShadows(true);
                source->SetShadowMethod(c.Method);
                source->SetShadowMapPass(2, pass);
                break;
        }
        // The row number comes from the distance to the start of the array. This works only
        // because c is a reference to the element; with a copy the subtraction would be
        // meaningless.
        const std::string row = std::to_string(&c - cases);
        EXPECT_EQ(source->SamplesPass(pass), c.Samples) << row;
        // What the pass draws from its input is the input's picture: a link
        // that samples the pass samples its input too.
        EXPECT_EQ(source->SamplesPass(input), c.Samples && c.InputKind != K::Other) << row;
        // The term off: the link stays, and samples nothing.
        switch (c.Term) {
            case Reflection: source->SetReflections(false); break;
            case Refraction: source->SetRefractions(false); break;
            case Environment: source->SetEnvironment(false); break;
            case Shadow: source->SetShadows(false); break;
        }
        EXPECT_FALSE(source->SamplesPass(pass)) << row;
        // The source goes first, so the passes are freed with no link left to them. The opposite
        // order has its own test above.
        source->Free();
        pass->Free();
        input->Free();
    }
}

TEST_F(DefaultMaterialTest, TwoMaterialsRegisterTheirOwnNamesAndFreeingOneRemovesThem) {
    auto* other = NewSource();
    const std::string a = Material().VertexShaderName();
    const std::string b = other->DefaultMaterial()->VertexShaderName();
    EXPECT_NE(a, b);
    // The name is "default-", 16 further characters and ".fvs", 8 + 16 + 4 = 28 in all. The middle
    // part is what keeps the names of two materials apart.
    EXPECT_EQ(a.size(), std::string("default-.fvs").size() + 16);
    TContextPtr context = MakeContext(4, 4);
    ASSERT_TRUE(context->BeginSceneRendering());
    // Both materials are applied in a scene before the manager is asked for their shaders, because
    // applying is what gets them registered.
    context->ApplyMaterial(FSource->Material());
    context->ApplyMaterial(other->Material());
    context->EndSceneRendering();
    EXPECT_NE(Fw::TShaderManager::GetShader(b), nullptr);
    EXPECT_NE(Fw::TShaderManager::GetShader(other->DefaultMaterial()->PixelShaderName()), nullptr);
    other->Free();
    EXPECT_EQ(Fw::TShaderManager::GetShader(b), nullptr);
    // Freeing one source must remove only its own names. The first source is still alive, and its
    // shader has to stay registered.
    EXPECT_NE(Fw::TShaderManager::GetShader(a), nullptr);
}

TEST_F(DefaultMaterialTest, BehaviourHooksRunInOrder) {
    std::vector<std::string> log;
    auto* a = new TRecordingBehaviour(nullptr, &log, "A");
    auto* b = new TRecordingBehaviour(nullptr, &log, "B");
    // An item outside a collection stores nothing and calls no hook.
    TTavolinMaterialBehaviourItem loose;
    loose.SetBehaviour(a);
    EXPECT_EQ(loose.Behaviour(), nullptr);
    EXPECT_TRUE(log.empty());

    FSource->SetName("Src");
    a->SetName("Tint");
    FSource->AttachMaterialBehaviour(a);
    EXPECT_EQ(FSource->Behaviours()->Item(0).DisplayName(), "Src_Tint");
    // Attaching runs the hooks at once, before any drawing: both stages are created first, then
    // both are updated, the vertex stage ahead of the fragment stage each time.
    EXPECT_EQ(log, (std::vector<std::string>{"A create vertex", "A create fragment", "A update vertex",
                                             "A update fragment"}));
    log.clear();
    TContextPtr context = MakeContext(4, 4);
    ASSERT_TRUE(context->BeginSceneRendering());
    context->ApplyMaterial(FSource->Material());
    context->ApplyMaterial(FSource->Material());
    context->EndSceneRendering();
    // Applying twice registers and initializes the behaviour once; only the apply hook runs on
    // every call.
    EXPECT_EQ(log, (std::vector<std::string>{"A register", "A initialize", "A apply", "A apply"}));
    log.clear();
    FSource->Behaviours()->Item(0).SetBehaviour(b);
    // The old behaviour leaves both stages before the new one enters, so the two never share a
    // shader text. There is no register entry for B, as nothing is drawn after the exchange.
    EXPECT_EQ(log, (std::vector<std::string>{"A remove vertex", "A remove fragment", "B create vertex",
                                             "B create fragment", "B update vertex", "B update fragment"}));
    log.clear();
    // Freeing the behaviour clears the item; deleting the item runs no hook.
    b->Free();
    EXPECT_EQ(FSource->Behaviours()->Item(0).Behaviour(), nullptr);
    FSource->Behaviours()->Delete(0);
    EXPECT_TRUE(log.empty());
    a->Free();
}

TEST_F(DefaultMaterialTest, MissingTextureEntriesAnswerNilAtDesignTime) {
    // With the designing flag set, a getter whose entry is missing answers null, so an editor can
    // read the property. Once the flag is cleared, the same getter raises.
    FSource->SetComponentStateFlag(Fw::TComponentStateItem::csDesigning, true);
    EXPECT_EQ(FSource->Texture(), nullptr);
    EXPECT_EQ(FSource->DisplacementMap(), nullptr);
    FSource->SetComponentStateFlag(Fw::TComponentStateItem::csDesigning, false);
    EXPECT_THROW(FSource->Texture(), Fw::Exception);
}

}  // namespace

#include "lib/definitions/Tavolin.DefTypes.Material.h"
#include "lib/definitions/Tavolin.DefTypes.Meta.h"

namespace {

TEST_F(DefaultMaterialTest, DefinitionStoresAndReadsBack) {
    TTavolinDefaultMaterial& m = Material();
    m.SetShadingModel(TTavolinShadingModel::smPhong);
    m.SetDiffuse({0.5f, 0.25f, 0.125f, 1});
    m.SetShininess(42);
    m.SetShadingIntensity(3);
    FSource->SetShadows(true);
    FSource->SetShadowMethod(TTavolinShadowMethod::VarianceShadowMapping);
    m.SetUseNormalMapping(true);
    FSource->SetDisplacement({0.1f, 0.2f, 0.3f, 0});
    FSource->SetSurfaceShader({"void SurfaceShader(inout TLocals DATA){", "}"});
    // The loaded source keeps a pointer to this definition as its tag, so the definition has to
    // outlive it. The test frees the source before this local goes out of scope.
    TMaterialDef stored(nullptr, "Stored");
    FSource->StoreToDefinition(&stored);
    EXPECT_EQ(stored.TypeName, "Tavolin.Material.Default.TTavolinDefaultMaterialSource");
    EXPECT_EQ(stored.SpecPow, 42.0f);
    ASSERT_NE(stored.GetShader(TContextShaderKindEx::PixelShader), nullptr);
    ASSERT_NE(stored.GetExtension("Displacement"), nullptr);
    Fw::TValue hasMap;
    ASSERT_TRUE(stored.GetExtension("Displacement")->Properties().TryGetValue("DisplacementMap", hasMap));
    // Displacement was given values but its mapping was never switched on, so the extension is
    // stored with its map marked as absent.
    EXPECT_FALSE(hasMap.AsBoolean());

    auto* loaded = TTavolinDefaultMaterialSource::CreateFromDefinition(nullptr, &stored);
    ASSERT_NE(loaded, nullptr);
    TTavolinDefaultMaterial& l = *loaded->DefaultMaterial();
    EXPECT_EQ(loaded->TagDefinition(), &stored);
    EXPECT_EQ(l.ShadingModel(), TTavolinShadingModel::smPhong);
    EXPECT_EQ(l.Diffuse().G, 0.25f);
    EXPECT_EQ(l.Shininess(), 42.0f);
    EXPECT_EQ(l.ShadingIntensity(), 3.0f);
    EXPECT_TRUE(l.Shadows());
    EXPECT_EQ(l.ShadowMethod(), TTavolinShadowMethod::VarianceShadowMapping);
    EXPECT_TRUE(l.UseNormalMapping());
    EXPECT_EQ(loaded->Displacement().Z, 0.3f);
    ASSERT_NE(loaded->SurfaceShader(), nullptr);
    EXPECT_EQ(*loaded->SurfaceShader(), *FSource->SurfaceShader());
    TMaterialDef again(nullptr, "Stored");
    // Storing the loaded source again under the same id and comparing the JSON covers every stored
    // field, including those not checked one by one above. A field that is written but not read
    // back shows up here.
    loaded->StoreToDefinition(&again);
    // The textures (one per entry, the shadow maps as user textures that
    // load under one name) are checked on their own below.
    stored.ClearTextures();
    again.ClearTextures();
    EXPECT_EQ(again.ToJSON()->ToString(), stored.ToJSON()->ToString());
    loaded->Free();
}

TEST_F(DefaultMaterialTest, DefinitionBadValuesAreLimited) {
    struct TCase {
        float SpecPow;
        float Shininess;
    };
    // 0.5 comes out as 50, 2.3 goes up to the next whole number 3, and 1e30 and infinity stop at
    // 100. NaN needs its own row: every ordered comparison with it is false, so a plain range
    // check could let it through, and it has to end as 0.
    for (const TCase& c : {TCase{0.5f, 50.0f}, TCase{2.3f, 3.0f}, TCase{1e30f, 100.0f},
                           TCase{std::numeric_limits<float>::infinity(), 100.0f},
                           TCase{std::numeric_limits<float>::quiet_NaN(), 0.0f}}) {
        TMaterialDef def(nullptr, "Bad");
        def.SpecPow = c.SpecPow;
        FSource->LoadFromDefinition(&def);
        EXPECT_EQ(Material().Shininess(), c.Shininess) << c.SpecPow;
    }
    TMaterialDef def(nullptr, "Bad");
    def.AddExtension("Shading")->Properties().AddOrSetValue("ShadowMethod", Fw::TValue::FromInteger(7));
    // The method is set to the other value first. Reading ShadowMapping afterwards then proves
    // that loading the 7 wrote a valid value and did not just leave the old one standing.
    FSource->SetShadowMethod(TTavolinShadowMethod::VarianceShadowMapping);
    FSource->LoadFromDefinition(&def);
    EXPECT_EQ(Material().ShadowMethod(), TTavolinShadowMethod::ShadowMapping);
    // Another kind of definition changes nothing.
    EXPECT_EQ(TTavolinDefaultMaterialSource::CreateFromDefinition(nullptr, nullptr), nullptr);
}

}  // namespace

#include "framework/graphics/Bitmap.h"
#include "lib/definitions/Tavolin.DefTypes.Assets.h"
#include "lib/definitions/Tavolin.DefTypes.Texture.h"

namespace {

// The stored definition of a source with a 2 x 1 picture and a normal map,
// as reviewed (asset ids, which are new GUIDs on every store, as "{ID}").
const char* const StoredTexturedGolden =
    R"({"Type":"Tavolin.DefTypes.TMaterialDef","Id":"Textured","Type":"Tavolin.Material.Default.TTavolinDefaultMateri)"
    R"(alSource","Model":"","Kind":0,"UseOpacity":false,"Opacity":1,"DoubleSided":false,"Diffuse":"1.0000 1.0000 1.00)"
    R"(00 1.0000","Ambient":"0.5000 0.5000 0.5000 1.0000","Emissive":"0.0000 0.0000 0.0000 1.0000","Specular":"0.7500)"
    R"( 0.7500 0.7500 1.0000","SpecPow":32,"Brightness":1,"ReflectionColor":"1.0000 1.0000 1.0000 1.0000","Reflection)"
    R"(Power":0,"UseReflection":false,"RefractionColor":"1.0000 1.0000 1.0000 1.0000","RefractionPower":0,"UseRefract)"
    R"(ion":false,"Metallic":0.25,"Roughness":0.75,"AO":1,"UseClipping":false,"Clipping":"0.0000 0.0000 0.0000 0.0000)"
    R"(","UseAlphaCutoff":false,"AlphaCutoff":0,"ParallaxOcclusionMapping":false,"ParallaxLevels":16,"NormalIntensity)"
    R"(":1,"Tonemapping":0,"TonemappingExposure":1,"Textures":[{"Type":"Tavolin.DefTypes.TTextureDef","Id":"","Channe)"
    R"(l":0,"Flipping":"Vertical","Tiling":"4.0000000 2.0000000","IsDynamic":false,"IgnoreInArray":true,"Destination")"
    R"(:"PixelShader","Sampler":{"Type":"Tavolin.DefTypes.TSamplerDef","Id":"","Kind":"Texture2D","InternalFormat":59)"
    R"(,"Format":4,"DataType":1,"BorderColor":"0.0000 0.0000 0.0000 0.0000","MinFilter":"Linear","MagFilter":"Linear")"
    R"(,"WrapS":"Clamp","WrapT":"Clamp","WrapR":"Clamp"},"Asset":{"Type":"Tavolin.AssetsManager.TTavolinTextureAsset")"
    R"(,"Id":"{ID}","Version":"1.3","Filename":"Texture0.png","Extension":".png","OriginalFilename":"Texture0.png"}},)"
    R"({"Type":"Tavolin.DefTypes.TTextureDef","Id":"","Channel":4,"Flipping":"Vertical","Tiling":"1.0000000 1.0000000)"
    R"(","IsDynamic":false,"IgnoreInArray":true,"Destination":"PixelShader","Sampler":{"Type":"Tavolin.DefTypes.TSamp)"
    R"(lerDef","Id":"","Kind":"Texture2D","InternalFormat":59,"Format":2,"DataType":1,"BorderColor":"0.0000 0.0000 0.)"
    R"(0000 0.0000","MinFilter":"Linear","MagFilter":"Linear","WrapS":"Clamp","WrapT":"Clamp","WrapR":"Clamp"},"Asset)"
    R"(":{"Type":"Tavolin.AssetsManager.TTavolinTextureAsset","Id":"{ID}","Version":"1.3","Filename":"NormalMapTextur)"
    R"(e.png","Extension":".png","OriginalFilename":"NormalMapTexture.png"}}],"Shaders":[{"Type":"Tavolin.DefTypes.TS)"
    R"(haderDef","Id":"VertexShader","Kind":"VertexShader","Language":"GLSL","SourceCode":"void VertexShader(inout TL)"
    R"(ocals DATA){\r\n\r\n}"},{"Type":"Tavolin.DefTypes.TShaderDef","Id":"PixelShader","Kind":"PixelShader","Languag)"
    R"(e":"GLSL","SourceCode":"void SurfaceShader(inout TLocals DATA){\r\n\r\n}"}],"Extensions":[{"Type":"Tavolin.Def)"
    R"(Types.TExtensionDef","Id":"Shading","Properties":[{"Name":"ShadingIntensity","Value":1},{"Name":"Shadows","Val)"
    R"(ue":false},{"Name":"ShadowMethod","Value":0}]},{"Type":"Tavolin.DefTypes.TExtensionDef","Id":"Maps","Propertie)"
    R"(s":[{"Name":"UseNormalMapping","Value":true},{"Name":"UseSpecularMapping","Value":false},{"Name":"UseEmissiveT)"
    R"(exture","Value":false},{"Name":"UseDepthMap","Value":false},{"Name":"UseDisplacementMapping","Value":false},{")"
    R"(Name":"UsePBRAlbedoTexture","Value":false},{"Name":"UsePBRMetallicTexture","Value":false},{"Name":"UsePBRRough)"
    R"(nessTexture","Value":false},{"Name":"UsePBRAOTexture","Value":false},{"Name":"UsePBREmissiveTexture","Value":f)"
    R"(alse},{"Name":"UsePBRSpecularTexture","Value":false}]},{"Type":"Tavolin.DefTypes.TExtensionDef","Id":"Displace)"
    R"(ment","Properties":[{"Name":"UseDisplacementMapping","Value":false},{"Name":"Displacement","Value":{"RecordTyp)"
    R"(e":"TVector3D","Value":[0.10000000149011612,0.10000000149011612,0.10000000149011612,1]}},{"Name":"Displacement)"
    R"(Map","Value":false}]}]})";

// Replaces each GUID in braces with "{ID}" so that texts from different runs can be compared. It
// works on its own copy of the text, and the lambda holds a reference to that copy and so sees
// earlier replacements.
std::string MaskIds(std::string AText) {
    // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" of upper-case hexadecimal digits.
    auto isGuid = [&](std::size_t AAt) {
        // A GUID of 36 characters and two braces makes 38. The length is tested first, which keeps
        // the index AAt + 37 inside the text.
        if (AAt + 38 > AText.size() || AText[AAt] != '{' || AText[AAt + 37] != '}') return false;
        for (std::size_t i = 1; i < 37; ++i) {
            const char c = AText[AAt + i];
            // Counted from the brace at 0, the groups of 8, 4, 4, 4 and 12 digits put the dashes
            // at 9, 14, 19 and 24, and the last digit at 36.
            const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
            if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
        }
        return true;
    };
    // Most braces in the JSON open objects, and the check passes over them. After a replacement
    // the search goes on one character past the new brace, so "{ID}" itself is not looked at
    // again.
    for (std::size_t at = AText.find('{'); at != std::string::npos; at = AText.find('{', at + 1))
        if (isGuid(at)) AText.replace(at, 38, "{ID}");
    return AText;
}

TEST_F(DefaultMaterialTest, TexturesStoreThroughAssetsAndLoadAsEntries) {
    FSource->SetUseTexture0(true);
    // Set on the material, this switch adds no entry by itself; the update on the next line
    // creates the one for the normal map.
    Material().SetUseNormalMapping(true);
    FSource->UpdateDefaultBitmaps();
    Fw::TBitmap picture(2, 1);
    Fw::TBitmapData data;
    ASSERT_TRUE(picture.Map(Fw::TMapAccess::Write, data));
    data.SetPixel(0, 0, 0xFF102030u);
    data.SetPixel(1, 0, 0xFF405060u);
    picture.Unmap(data);
    FSource->SetTexture(&picture);
    FSource->SetTextureTiling(0, Fw::TPointF::Create(4, 2));

    TMaterialDef stored(nullptr, "Textured");
    FSource->StoreToDefinition(&stored);
    ASSERT_NE(stored.Textures(), nullptr);
    ASSERT_EQ(stored.Textures()->Count(), 2);
    TTextureDef* diffuse = stored.GetTexture(TColorChannelDef::Diffuse);
    ASSERT_NE(diffuse, nullptr);
    EXPECT_EQ(diffuse->Tiling.X, 4.0f);
    EXPECT_EQ(diffuse->Sampler().Format, TPixelFormatEx::BGRA);
    ASSERT_NE(stored.GetTexture(TColorChannelDef::Normal), nullptr);
    // The asset holds its own copy of the picture.
    ITextureAssetServices& assets = TextureAssetServices();
    // The bitmap is fetched through the asset reference and must be another object than the
    // source's own. The second pixel is then read back to show that the content was copied too.
    Fw::TBitmap* copy = assets.Bitmap(diffuse->AssetRef());
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, FSource->Texture());
    EXPECT_TRUE(assets.IsStandalone(diffuse->AssetRef()));
    ASSERT_TRUE(copy->Map(Fw::TMapAccess::Read, data));
    EXPECT_EQ(data.GetPixel(1, 0), 0xFF405060u);
    copy->Unmap(data);
    EXPECT_EQ(assets.OriginalFilename(diffuse->AssetRef()), "Texture0.png");

    const std::string json = MaskIds(stored.ToJSON()->ToString());
    EXPECT_EQ(json, StoredTexturedGolden);

    // Loading makes the entries (without pictures) and the switches.
    TTavolinDefaultMaterialSource* loaded = NewSource();
    loaded->LoadFromDefinition(&stored);
    EXPECT_TRUE(loaded->UseTexturing());
    EXPECT_TRUE(loaded->UseNormalMapping());
    ASSERT_NE(loaded->FindBitmapEntryByName("Texture0"), nullptr);
    // The definition holds a tiling of 4 by 2 for this texture, but the entry made by loading
    // starts at 1.
    EXPECT_EQ(loaded->FindBitmapEntryByName("Texture0")->TilingX(), 1.0f);
    ASSERT_NE(loaded->FindBitmapEntryByName("NormalMapTexture"), nullptr);
    TMaterialDef again(nullptr, "Textured");
    loaded->StoreToDefinition(&again);
    ASSERT_NE(again.Textures(), nullptr);
    // The loaded entries have no pictures, yet both are stored again as textures.
    EXPECT_EQ(again.Textures()->Count(), 2);
    loaded->Free();

    // A specular texture under Blinn-Phong turns specular mapping on.
    TMaterialDef specular(nullptr, "Specular");
    specular.ShadingModel = TTavolinShadingModel::smBlinnPhong;
    specular.AddTexture(TColorChannelDef::Specular, nullptr, false);
    TTavolinDefaultMaterialSource* shiny = NewSource();
    shiny->LoadFromDefinition(&specular);
    EXPECT_TRUE(shiny->DefaultMaterial()->UseSpecular());
    EXPECT_TRUE(shiny->DefaultMaterial()->UseSpecularMapping());
    EXPECT_NE(shiny->FindBitmapEntryByName("SpecularMapTexture"), nullptr);
    shiny->Free();

    // A 17th texture raises the pool limit; the first sixteen stay. (Every
    // channel but the environment map, which rebuilds the pool's defaults.)
    TMaterialDef many(nullptr, "Many");
    // The loop relies on UserSpecific being the highest channel value, with no gaps below it. A
    // channel added after it would not be covered.
    for (int i = 0; i <= static_cast<int>(TColorChannelDef::UserSpecific); ++i)
        if (i != static_cast<int>(TColorChannelDef::Environment))
            many.AddTexture(static_cast<TColorChannelDef>(i), nullptr, false);
    TTavolinDefaultMaterialSource* full = NewSource();
    EXPECT_THROW(full->LoadFromDefinition(&many), Fw::Exception);
    // Loading is not undone when it raises: the sixteen entries added before the exception stay,
    // and the source can still be read and freed.
    EXPECT_EQ(full->Bitmaps()->Count(), 16);
    full->Free();
}

}  // namespace

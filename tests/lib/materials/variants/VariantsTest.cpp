// The eight material variants without drawing: presets, the defines each
// puts on the builders, the bitmap pool entries of their sources, the
// messages of missing entries, the definition keys and stored type names.

#include <gtest/gtest.h>

#include <functional>

#include "lib/definitions/Tavolin.DefTypes.Material.h"
#include "lib/definitions/Tavolin.DefTypes.Meta.h"
#include "lib/materials/MaterialSupport.h"
#include "lib/materials/Tavolin.Material.Blinn.h"
#include "lib/materials/Tavolin.Material.BumpMap.h"
#include "lib/materials/Tavolin.Material.Lambert.h"
#include "lib/materials/Tavolin.Material.PBR.h"
#include "lib/materials/Tavolin.Material.Phong.h"
#include "lib/materials/Tavolin.Material.VertexColor.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace VariantsTestFile {

using namespace Tavolin;
using namespace TavolinTest;

namespace {

// Pairs a label for failure traces with a factory. Make hands out a new source on each call as a
// bare base pointer, so the caller must take ownership; the tests wrap it in TOwned at once.
struct TVariant {
    const char* Name;
    std::function<TTavolinDefaultMaterialSource*()> Make;
};

// The order is a contract: the tables in PresetsAndDefinesOfEachVariant and
// PoolEntriesOfEachSourceInOrder are matched to this list by index, not by name. A variant added
// or moved here needs its row added or moved in both. The static list holds only factories, so no
// source is created until Make is called.
const std::vector<TVariant>& Variants() {
    static const std::vector<TVariant> variants = {
        {"VertexColor", [] { return Fw::Create<TTavolinVertexColorMaterialSource>(nullptr); }},
        {"Lambert", [] { return Fw::Create<TTavolinLambertMaterialSource>(nullptr); }},
        {"Phong", [] { return Fw::Create<TTavolinPhongMaterialSource>(nullptr); }},
        {"Blinn", [] { return Fw::Create<TTavolinBlinnMaterialSource>(nullptr); }},
        {"NormalMap", [] { return Fw::Create<TTavolinNormalMapMaterialSource>(nullptr); }},
        {"BumpMap", [] { return Fw::Create<TTavolinBumpMapMaterialSource>(nullptr); }},
        {"POM", [] { return Fw::Create<TTavolinPOMMaterialSource>(nullptr); }},
        {"PBR", [] { return Fw::Create<TTavolinPBRMaterialSource>(nullptr); }},
    };
    return variants;
}

// Sources go back through Fw::Free instead of delete. Taking the TComponent base lets this one
// deleter serve every source type used below.
struct TSourceDeleter {
    void operator()(Fw::TComponent* AComponent) const { Fw::Free(AComponent); }
};
// Frees the source when the scope ends, also when a failing ASSERT leaves the test early or an
// exception passes through.
template <typename T>
using TOwned = std::unique_ptr<T, TSourceDeleter>;

// Returns the names in pool order, so comparing the result checks order and repeats as well as
// presence. The strings are copies, which lets a caller keep them as a snapshot and compare again
// after the pool may have changed.
std::vector<std::string> EntryNames(TTavolinDefaultMaterialSource& ASource) {
    std::vector<std::string> names;
    for (std::int32_t i = 0; i < ASource.Bitmaps()->Count(); ++i)
        names.push_back(ASource.Bitmaps()->Item(i).DisplayName());
    return names;
}

class VariantsTest : public ContextTest {};

TEST_F(VariantsTest, PresetsAndDefinesOfEachVariant) {
    // Name serves only the failure trace; a row finds its variant by position.
    struct TExpect {
        const char* Name;
        TTavolinShadingModel Model;
        float Shininess;  // the block default (32) unless preset
        std::vector<std::string> Both;        // defined on both builders
        // The vertex builder is not checked for these, so a define that must be missing there has
        // to be listed in another way than by this field.
        std::vector<std::string> Fragment;    // defined on the fragment builder
        std::vector<std::string> Absent;      // on neither builder
    };
    // The lists name the defines that tell the variants apart and are not complete: a define that
    // a row leaves out is simply not checked.
    const std::vector<TExpect> table = {
        {"VertexColor", TTavolinShadingModel::smBlinnPhong, 32, {"USE_VERTEXCOLOR", "LIGHTING", "USE_SPECULAR"}, {},
         {"USE_TEXTURE", "USE_TEXTURE0"}},
        {"Lambert", TTavolinShadingModel::smLambert, 32, {"LIGHTING", "USE_TEXTURE"}, {"USE_TEXTURE0"},
         {"USE_SPECULAR", "PHONG", "BLINNPHONG"}},
        {"Phong", TTavolinShadingModel::smPhong, 50, {"LIGHTING", "USE_SPECULAR", "USE_TEXTURE", "PHONG"},
         {"USE_TEXTURE0"}, {"BLINNPHONG"}},
        {"Blinn", TTavolinShadingModel::smBlinnPhong, 50, {"LIGHTING", "USE_SPECULAR", "BLINNPHONG"}, {"USE_TEXTURE0"},
         {"PHONG"}},
        {"NormalMap", TTavolinShadingModel::smBlinnPhong, 32,
         {"LIGHTING", "USE_TEXTURE", "USE_TEXTURE0", "DISPLACEMENT", "NORMALMAP", "BUMP"}, {}, {"SPECULARMAP", "POM"}},
        {"BumpMap", TTavolinShadingModel::smBlinnPhong, 32,
         {"LIGHTING", "USE_TEXTURE", "DISPLACEMENT", "NORMALMAP", "BUMP", "SPECULARMAP"}, {}, {"POM"}},
        {"POM", TTavolinShadingModel::smBlinnPhong, 32,
         {"LIGHTING", "USE_TEXTURE", "DISPLACEMENT", "NORMALMAP", "BUMP", "POM", "POM_DISCARD"}, {}, {"PBR"}},
        {"PBR", TTavolinShadingModel::smPBR, 32, {"POM", "POM_DISCARD", "PBR", "NORMALMAP"},
         {"PBR_TEX", "PBR_TEX_ALBEDO", "PBR_TEX_METALLIC", "PBR_TEX_ROUGHNESS", "PBR_TEX_AO"},
         {"PBR_TEX_EMISSIVE", "BLINNPHONG"}},
    };
    // Has to stop the test, not just record a failure, because the loop uses the table's index on
    // Variants(), and a longer table would read past its end.
    ASSERT_EQ(table.size(), Variants().size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        const TExpect& e = table[i];
        SCOPED_TRACE(e.Name);
        // A new source for each row keeps the defines of one variant from showing up in the next.
        TOwned<TTavolinDefaultMaterialSource> source(Variants()[i].Make());
        TTavolinDefaultMaterial& m = *source->DefaultMaterial();
        EXPECT_EQ(m.ShadingModel(), e.Model);
        // Exact comparison is fine here, as 32 and 50 have exact float values.
        EXPECT_EQ(m.Shininess(), e.Shininess);
        EXPECT_TRUE(m.UseLighting());
        for (const std::string& d : e.Both) {
            EXPECT_TRUE(m.VertexShaderNode()->Defined(d)) << d;
            EXPECT_TRUE(m.FragmentShaderNode()->Defined(d)) << d;
        }
        for (const std::string& d : e.Fragment) EXPECT_TRUE(m.FragmentShaderNode()->Defined(d)) << d;
        for (const std::string& d : e.Absent) {
            EXPECT_FALSE(m.VertexShaderNode()->Defined(d)) << d;
            EXPECT_FALSE(m.FragmentShaderNode()->Defined(d)) << d;
        }
    }
}

TEST_F(VariantsTest, PhysicallyBasedPresetsOnTheMaterialBlock) {
    TOwned<TTavolinPBRMaterialSource> source(Fw::Create<TTavolinPBRMaterialSource>(nullptr));
    TTavolinDefaultMaterial& m = *source->DefaultMaterial();
    EXPECT_EQ(m.Ambient().R, 0.03f);
    EXPECT_EQ(m.Ambient().A, 1.0f);
    // Compares with a tolerance of a few units in the last place, unlike the exact checks on the
    // ambient colour above.
    EXPECT_FLOAT_EQ(m.NormalIntensity(), 0.1f);
    EXPECT_TRUE(source->UsePBRAlbedoTexture());
    EXPECT_TRUE(source->UsePBRAOTexture());
    EXPECT_FALSE(source->UsePBREmissiveTexture());
    // The displacement of a new block, halved in all four components.
    const Fw::TVector3D fresh = TTavolinShaderData::Create().Material[0].Displacement;
    // The expected value is taken from a new block instead of being written out, so the test
    // follows a change of the block's default. Multiplying by 0.5 normally loses no bits, which is
    // why exact equality can be asked for.
    const Fw::TVector3D halved = source->Displacement();
    EXPECT_EQ(halved.X, fresh.X * 0.5f);
    EXPECT_EQ(halved.W, fresh.W * 0.5f);
}

TEST_F(VariantsTest, PoolEntriesOfEachSourceInOrder) {
    const std::vector<std::string> texture = {"Texture0"};
    const std::vector<std::string> maps = {"Texture0", "NormalMapTexture", "DisplacementMapTexture"};
    // Takes its first list by value and extends that copy, so maps stays at three names for the
    // next row. For example, with(maps, {"POMTexture"}) gives four names.
    auto with = [](std::vector<std::string> A, std::initializer_list<const char*> AMore) {
        for (const char* name : AMore) A.push_back(name);
        return A;
    };
    // One row for each variant, in the order of Variants(). Vertex colour has no entries. Bump
    // mapping has its specular map before Texture0, while the PBR source has it last, so the rows
    // cannot all be built by appending to maps. The PBR row comes to 3 + 6 = 9 names, a number the
    // shadow overflow test below depends on.
    const std::vector<std::vector<std::string>> expected = {
        {},
        texture,
        texture,
        texture,
        maps,
        with({"SpecularMapTexture"}, {"Texture0", "NormalMapTexture", "DisplacementMapTexture"}),
        with(maps, {"POMTexture"}),
        with(maps, {"POMTexture", "MetalnessTexture", "RoughnessTexture", "AmbientOcclusionTexture",
                    "EmissiveTexture", "SpecularMapTexture"}),
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(Variants()[i].Name);
        TOwned<TTavolinDefaultMaterialSource> source(Variants()[i].Make());
        EXPECT_EQ(EntryNames(*source), expected[i]);
    }
    TOwned<TTavolinPBRMaterialSource> pbr(Fw::Create<TTavolinPBRMaterialSource>(nullptr));
    const TTavolinBitmapPoolEntry* metal = pbr->FindBitmapEntryByName("MetalnessTexture");
    // Stops here on a missing entry, since the checks that follow dereference the pointer.
    ASSERT_NE(metal, nullptr);
    EXPECT_EQ(metal->ShaderKind(), Fw::TContextShaderKind::PixelShader);
    EXPECT_EQ(metal->TextureKind(), TTavolinTextureKind::Texture2D);
    EXPECT_FALSE(metal->IsDynamic());
    EXPECT_TRUE(metal->IgnoreInArray());
    TOwned<TTavolinBumpMapMaterialSource> bump(Fw::Create<TTavolinBumpMapMaterialSource>(nullptr));
    ASSERT_NE(bump->FindBitmapEntryByName("SpecularMapTexture"), nullptr);
    // The property and the entry found by name must give the same bitmap.
    EXPECT_EQ(bump->SpecularMap(), bump->FindBitmapEntryByName("SpecularMapTexture")->Bitmap());
}

TEST_F(VariantsTest, MissingEntriesRaiseTheirMessagesAtRunTime) {
    TOwned<TTavolinBumpMapMaterialSource> bump(Fw::Create<TTavolinBumpMapMaterialSource>(nullptr));
    TOwned<TTavolinPOMMaterialSource> pom(Fw::Create<TTavolinPOMMaterialSource>(nullptr));
    TOwned<TTavolinPBRMaterialSource> pbr(Fw::Create<TTavolinPBRMaterialSource>(nullptr));
    // Source is a plain pointer that owns nothing, and the callbacks capture the owning pointers
    // by reference, so the sources must outlive the cases.
    struct TCase {
        TTavolinDefaultMaterialSource* Source;
        const char* Entry;
        std::function<void()> Get;
        std::function<void()> Set;
        const char* Message;
    };
    Fw::TBitmap bitmap(2, 2);
    // One message covers both calls of a case. The setters are expected to raise the same text as
    // the getters, so even SetSpecularMap reports "GetSpecularMap".
    const std::vector<TCase> cases = {
        {bump.get(), "SpecularMapTexture", [&] { bump->SpecularMap(); }, [&] { bump->SetSpecularMap(&bitmap); },
         "TTavolinBumpMapMaterialSource.GetSpecularMap not activated in material"},
        {pom.get(), "POMTexture", [&] { pom->ParallaxOcclusionMap(); }, [&] { pom->SetParallaxOcclusionMap(&bitmap); },
         "TTavolinPOMMaterialSource.ParallaxOcclusionMap not activated in material"},
        {pbr.get(), "MetalnessTexture", [&] { pbr->MetalnessTexture(); }, [&] { pbr->SetMetalnessTexture(&bitmap); },
         "TTavolinPBRMaterialSource.MetalnessTexture not activated in material"},
        {pbr.get(), "RoughnessTexture", [&] { pbr->RoughnessTexture(); }, [&] { pbr->SetRoughnessTexture(&bitmap); },
         "TTavolinPBRMaterialSource.RoughnessTexture not activated in material"},
        {pbr.get(), "AmbientOcclusionTexture", [&] { pbr->AmbientOcclusionTexture(); },
         [&] { pbr->SetAmbientOcclusionTexture(&bitmap); },
         "TTavolinPBRMaterialSource.AmbientOcclusionTexture not activated in material"},
        {pbr.get(), "EmissiveTexture", [&] { pbr->EmissiveTexture(); }, [&] { pbr->SetEmissiveTexture(&bitmap); },
         "TTavolinPBRMaterialSource.EmissiveTexture not activated in material"},
        {pbr.get(), "SpecularMapTexture", [&] { pbr->SpecularMap(); }, [&] { pbr->SetSpecularMap(&bitmap); },
         "TTavolinPBRMaterialSource.GetSpecularMap not activated in material"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Message);
        // Removing the entry is what provokes the message. The cases share their sources, so the
        // PBR source loses one more entry with each of its five cases.
        c.Source->RemoveBitmapEntry(c.Entry);
        for (const auto& call : {c.Get, c.Set}) {
            try {
                call();
                // Records the failure and carries on, so the setter is still tried when the getter
                // did not raise.
                ADD_FAILURE() << "no exception";
            } catch (const std::exception& e) {
                EXPECT_STREQ(e.what(), c.Message);
            }
        }
        // At design time the getter answers nil and the setter does nothing.
        c.Source->SetDesigning(true);
        EXPECT_NO_THROW(c.Get());
        EXPECT_NO_THROW(c.Set());
        // The same source comes back in later cases, which expect exceptions again; left in design
        // mode it would raise none.
        c.Source->SetDesigning(false);
    }
}

TEST_F(VariantsTest, ParallaxSwitchAndDisplacementComponents) {
    TOwned<TTavolinPOMMaterialSource> pom(Fw::Create<TTavolinPOMMaterialSource>(nullptr));
    // The switch starts on, so the checks after SetParallaxDiscardEdges(false) show a real change:
    // the define has to leave both builders at once, without a call to rebuild the program.
    EXPECT_TRUE(pom->ParallaxDiscardEdges());
    pom->SetParallaxDiscardEdges(false);
    EXPECT_FALSE(pom->ParallaxDiscardEdges());
    EXPECT_FALSE(pom->DefaultMaterial()->VertexShaderNode()->Defined("POM_DISCARD"));
    EXPECT_FALSE(pom->DefaultMaterial()->FragmentShaderNode()->Defined("POM_DISCARD"));

    TOwned<TTavolinNormalMapMaterialSource> normal(Fw::Create<TTavolinNormalMapMaterialSource>(nullptr));
    // The list type is spelled out because the two pointers have different types and need their
    // common base. The static_cast in the else branch relies on the list holding nothing but these
    // two kinds; a third kind would need a branch of its own.
    for (TTavolinDefaultMaterialSource* source : std::initializer_list<TTavolinDefaultMaterialSource*>{pom.get(), normal.get()}) {
        source->SetDisplacement({0.25f, 0.5f, 0.75f, 1.5f});
        if (auto* p = dynamic_cast<TTavolinPOMMaterialSource*>(source)) {
            p->SetDisplacementY(2);
            EXPECT_EQ(p->DisplacementY(), 2.0f);
            p->SetDisplacementDir(-1);
        } else {
            auto* n = static_cast<TTavolinNormalMapMaterialSource*>(source);
            n->SetDisplacementY(2);
            EXPECT_EQ(n->DisplacementY(), 2.0f);
            n->SetDisplacementDir(-1);
        }
        // Starting from (0.25, 0.5, 0.75, 1.5), SetDisplacementY(2) replaces only Y and
        // SetDisplacementDir(-1) only W, giving (0.25, 2, 0.75, -1). X and Z are checked to show
        // that the single setters leave the rest alone.
        const Fw::TVector3D d = source->Displacement();
        EXPECT_EQ(d.X, 0.25f);
        EXPECT_EQ(d.Y, 2.0f);
        EXPECT_EQ(d.Z, 0.75f);
        EXPECT_EQ(d.W, -1.0f);
    }
}

TEST_F(VariantsTest, VertexColourKeepsTextureFunctionsWhileAMapNeedsThem) {
    TOwned<TTavolinVertexColorMaterialSource> source(Fw::Create<TTavolinVertexColorMaterialSource>(nullptr));
    TTavolinDefaultMaterial& m = *source->DefaultMaterial();
    // The plain vertex colour preset has neither USE_TEXTURE nor USE_TEXTURE0, as the first test
    // shows. Shadows are the map that brings USE_TEXTURE back, without USE_TEXTURE0.
    source->SetShadows(true);
    // Rebuild twice: the defines the first rebuild leaves show in the second.
    m.UpdateShaderProgram();
    m.UpdateShaderProgram();
    EXPECT_TRUE(m.FragmentShaderNode()->Defined("USE_TEXTURE"));
    EXPECT_FALSE(m.FragmentShaderNode()->Defined("USE_TEXTURE0"));
    // The code is copied into a string so it can be searched: the define alone would not prove
    // that the tex2D function reached the generated source.
    const std::string text(m.FragmentShaderSource().Code.begin(), m.FragmentShaderSource().Code.end());
    EXPECT_NE(text.find("vec4 tex2D("), std::string::npos);
    // Shadows off again: texturing goes with the next rebuild.
    source->SetShadows(false);
    m.UpdateShaderProgram();
    EXPECT_FALSE(m.FragmentShaderNode()->Defined("USE_TEXTURE"));
    EXPECT_TRUE(m.FragmentShaderNode()->Defined("USE_VERTEXCOLOR"));
}

TEST_F(VariantsTest, ShadowsThatOverflowThePoolAreRefusedBeforeAnyChange) {
    TOwned<TTavolinPBRMaterialSource> pbr(Fw::Create<TTavolinPBRMaterialSource>(nullptr));
    // Snapshot for the comparison after the refusal.
    const std::vector<std::string> before = EntryNames(*pbr);
    try {
        // Shadows bring 8 entries, as the Lambert source below shows by growing from 1 to 9. The
        // PBR source already has 9, and 9 + 8 = 17 is over the limit of 16.
        pbr->SetShadows(true);
        ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "failed to add bitmap to pool - maximum number of textures in pool reached = 16");
    }
    TTavolinDefaultMaterial& m = *pbr->DefaultMaterial();
    EXPECT_FALSE(pbr->Shadows());
    EXPECT_FALSE(m.FragmentShaderNode()->Defined("SHADOW"));
    EXPECT_FALSE(m.VertexShaderNode()->Defined("SHADOWMAPPING"));
    // Seven more entries would still fit (9 + 7 = 16), so a check made only while adding would
    // leave some behind. Equal names show that the refusal came before the first one.
    EXPECT_EQ(EntryNames(*pbr), before);
    // A Lambert source takes them.
    TOwned<TTavolinLambertMaterialSource> lambert(Fw::Create<TTavolinLambertMaterialSource>(nullptr));
    lambert->SetShadows(true);
    // Texture0 plus the 8 shadow entries.
    EXPECT_EQ(lambert->Bitmaps()->Count(), 9);
}

TEST_F(VariantsTest, DefinitionKeysAndTypeNames) {
    TOwned<TTavolinPOMMaterialSource> pom(Fw::Create<TTavolinPOMMaterialSource>(nullptr));
    // Both values are set before storing so that they can be recognised after loading; the switch
    // is on in a new source, as the check on again confirms.
    pom->SetUseParallaxOcclusion(false);
    pom->SetParallaxLevels(40);
    TMaterialDef def(nullptr, "Relief");
    pom->StoreToDefinition(&def);
    EXPECT_EQ(def.TypeName, "Tavolin.Material.POM.TTavolinPOMMaterialSource");
    ASSERT_NE(def.GetExtension("ParallaxOcclusionMapping"), nullptr);
    Fw::TValue value;
    // The switch is stored as a boolean under the key "ParallaxOcclusionMap", inside the extension
    // "ParallaxOcclusionMapping".
    ASSERT_TRUE(def.GetExtension("ParallaxOcclusionMapping")->Properties().TryGetValue("ParallaxOcclusionMap", value));
    EXPECT_FALSE(value.AsBoolean());
    TOwned<TTavolinPOMMaterialSource> again(Fw::Create<TTavolinPOMMaterialSource>(nullptr));
    // Makes sure the false seen after loading comes from the definition and not from a new
    // source's preset.
    EXPECT_TRUE(again->UseParallaxOcclusion());
    again->LoadFromDefinition(&def);
    EXPECT_FALSE(again->UseParallaxOcclusion());
    EXPECT_EQ(again->ParallaxLevels(), 40);

    // The "PBR" extension that exists already is updated, not repeated.
    TOwned<TTavolinPBRMaterialSource> pbr(Fw::Create<TTavolinPBRMaterialSource>(nullptr));
    TMaterialDef pbrDef(nullptr, "Metal");
    // Starts with the opposite of the source's preset, which is true, so storing has to overwrite
    // the value for the check on ao to pass.
    pbrDef.AddExtension("PBR")->Properties().AddOrSetValue("UsePBRAOTexture", Fw::TValue::FromBoolean(false));
    pbr->SetUsePBREmissiveTexture(true);
    pbr->StoreToDefinition(&pbrDef);
    EXPECT_EQ(pbrDef.TypeName, "Tavolin.Material.PBR.TTavolinPBRMaterialSource");
    int count = 0;
    // Each comparison adds 1 for a matching id and 0 otherwise; a second "PBR" extension would
    // make the count 2.
    for (int i = 0; i < pbrDef.Extensions()->Count(); ++i) count += pbrDef.Extensions()->Items(i)->Id() == "PBR";
    EXPECT_EQ(count, 1);
    Fw::TValue ao;
    ASSERT_TRUE(pbrDef.GetExtension("PBR")->Properties().TryGetValue("UsePBRAOTexture", ao));
    EXPECT_TRUE(ao.AsBoolean());
    // This key holds a boolean, not an image, and reads false for this source, on which no
    // metalness bitmap was set.
    ASSERT_TRUE(pbrDef.GetExtension("PBR")->Properties().TryGetValue("MetalnessTexture", value));
    EXPECT_FALSE(value.AsBoolean());
    TOwned<TTavolinPBRMaterialSource> pbrAgain(Fw::Create<TTavolinPBRMaterialSource>(nullptr));
    pbrAgain->LoadFromDefinition(&pbrDef);
    // The emissive switch is off in a new source, so finding it on proves the load. The ambient
    // occlusion switch is on by preset anyway and would read true without it.
    EXPECT_TRUE(pbrAgain->UsePBREmissiveTexture());
    EXPECT_TRUE(pbrAgain->UsePBRAOTexture());

    // These sources are held by plain pointers, and the loop below frees each one at the end of
    // its pass. Its checks are EXPECT and not ASSERT, so a failed check does not skip the Free.
    const std::vector<std::pair<TTavolinDefaultMaterialSource*, const char*>> names = {
        {Fw::Create<TTavolinVertexColorMaterialSource>(nullptr), "Tavolin.Material.VertexColor.TTavolinVertexColorMaterialSource"},
        {Fw::Create<TTavolinBumpMapMaterialSource>(nullptr), "Tavolin.Material.BumpMap.TTavolinBumpMapMaterialSource"},
        {Fw::Create<TTavolinDefaultMaterialSource>(nullptr), "Tavolin.Material.Default.TTavolinDefaultMaterialSource"},
    };
    for (const auto& [source, name] : names) {
        TMaterialDef stored(nullptr, "Named");
        source->StoreToDefinition(&stored);
        EXPECT_EQ(stored.TypeName, name);
        // The stored name must also resolve to a registered class, not merely match the text.
        EXPECT_EQ(Fw::FindClass(name) != nullptr, true) << name;
        source->Free();
    }
}

}  // namespace

}  // namespace VariantsTestFile

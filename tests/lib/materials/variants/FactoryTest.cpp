// The material factory: the source each definition kind gives with its
// switches, values and texture pixels, the shininess rule, layered
// definitions, ownership, and sharing between the meshes of one model.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "framework/core/ClassBuilder.h"
#include "framework/core/FormStreaming.h"
#include "framework/graphics/Bitmap.h"
#include "lib/definitions/Tavolin.DefTypes.Assets.h"
#include "lib/definitions/Tavolin.DefTypes.Material.h"
#include "lib/definitions/Tavolin.DefTypes.Mesh.h"
#include "lib/definitions/Tavolin.DefTypes.Model.h"
#include "lib/definitions/Tavolin.DefTypes.Texture.h"
#include "lib/materials/MaterialSupport.h"
#include "lib/materials/Tavolin.Material.BumpMap.h"
#include "lib/materials/Tavolin.Material.Factory.h"
#include "lib/materials/Tavolin.Material.Layered.h"
#include "lib/materials/Tavolin.Material.PBR.h"
#include "lib/scene/Tavolin.Mesh.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace FactoryTestFile {

using namespace Tavolin;
using namespace TavolinTest;

namespace TavolinTest {

// Stands in for the model control the meshes look for by its qualified name
// (the model module is not started here).
class TTavolinModel : public Tavolin::TTavolinTransform {
    FW_CLASS(TTavolinModel, Tavolin::TTavolinTransform)
public:
    using Tavolin::TTavolinTransform::TTavolinTransform;
};

}  // namespace TavolinTest

namespace {

// Framework objects are released through Fw::Free rather than delete, so this deleter lets a
// unique_ptr hold them. A unique_ptr calls its deleter for non-null pointers only, so an empty
// TOwned frees nothing.
struct TFree {
    void operator()(Fw::TObject* AObject) const { Fw::Free(AObject); }
};
template <typename T>
using TOwned = std::unique_ptr<T, TFree>;

// A 2 x 2 picture whose pixels derive from ASeed.
Fw::TAlphaColor PictureColor(int ASeed, int AX, int AY) {
    // Red depends on the column and green on the row, so a flipped or shifted picture doesn't
    // match. The masks wrap both into one byte: seed 3 at (1, 1) gives red 120 + 90 = 210, green
    // 210 + 100 = 310, which wraps to 54, and blue 39, so 0xFFD23627.
    return 0xFF000000u | static_cast<std::uint32_t>((ASeed * 40 + AX * 90) & 0xFF) << 16 |
           static_cast<std::uint32_t>((ASeed * 70 + AY * 100) & 0xFF) << 8 | static_cast<std::uint32_t>(ASeed * 13);
}

// Returns a raw pointer that is not freed here; AddTexture passes it straight on to the asset
// import. If mapping fails the picture comes back unfilled, and the mismatch shows up later in
// HasPicture.
Fw::TBitmap* NewPicture(int ASeed) {
    auto* bitmap = new Fw::TBitmap(2, 2);
    Fw::TBitmapData data;
    if (bitmap->Map(Fw::TMapAccess::Write, data)) {
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x) data.SetPixel(x, y, PictureColor(ASeed, x, y));
        bitmap->Unmap(data);
    }
    return bitmap;
}

// A standalone texture asset of the picture, owned by the texture.
void AddTexture(TMaterialDef& ADef, TColorChannelDef AChannel, int ASeed) {
    // The seed goes into both the file name and the pixels, so textures made with different seeds
    // differ in both, for example picture21.png and picture22.png.
    ITextureAssetServices& assets = TextureAssetServices();
    TTavolinTextureAsset* asset = assets.CreateTextureAsset();
    assets.ImportFromCachedBitmap(asset, "picture" + std::to_string(ASeed) + ".png", NewPicture(ASeed));
    ADef.AddTexture(AChannel, asset, true);
}

// Compares against the same formula that NewPicture wrote with, so a test needs to remember only
// the seed. A null bitmap, another size or a failed mapping counts as no match, which turns a
// missing texture into a failed expectation instead of a crash.
bool HasPicture(const Fw::TBitmap* ABitmap, int ASeed) {
    if (ABitmap == nullptr || ABitmap->Width() != 2 || ABitmap->Height() != 2) return false;
    Fw::TBitmapData data;
    // Map is not callable on a const bitmap, hence the cast; the access asked for is read only and
    // no pixel is written.
    if (!const_cast<Fw::TBitmap*>(ABitmap)->Map(Fw::TMapAccess::Read, data)) return false;
    // The result is gathered in a flag instead of returning at the first difference, so that Unmap
    // is reached after every successful Map.
    bool same = true;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) same = same && data.GetPixel(x, y) == PictureColor(ASeed, x, y);
    const_cast<Fw::TBitmap*>(ABitmap)->Unmap(data);
    return same;
}

// Gives each test a fresh transform to own the created sources and a fresh model definition to
// hold the material definitions. The context of the base fixture has to be up before either is
// made and stay up until both are gone.
class FactoryTest : public ContextTest {
protected:
    void SetUp() override {
        ContextTest::SetUp();
        FOwner.reset(Fw::Create<TTavolinTransform>(nullptr));
        FDefs = std::make_unique<TModelDef>(nullptr, nullptr);
    }
    void TearDown() override {
        // Reverse of the setup: the owner goes first and takes its sources with it while the
        // definitions in FDefs still exist, then the definitions, and the context last.
        FOwner.reset();
        FDefs.reset();
        ContextTest::TearDown();
    }
    // A material definition of the test's model (which frees it and the
    // texture assets of its textures).
    TMaterialDef& NewDef(const std::string& AId) { return *new TMaterialDef(FDefs.get(), AId); }

    // Passed to the factory as the owner; the sources made for it also get it as their parent.
    TOwned<TTavolinTransform> FOwner;
    std::unique_ptr<TModelDef> FDefs;
};

TEST_F(FactoryTest, EachKindGivesItsSourceWithSwitchesValuesAndPixels) {
    // One row per definition kind. Texturing, Texture0 and VertexColor are the expected material
    // switches; EmissiveCopied tells whether the definition's emissive color reaches the material.
    struct TCase {
        int Kind;
        const char* Class;
        bool Texturing, Texture0, VertexColor, EmissiveCopied;
    };
    // The kinds are written as numbers and cast to the enumeration in the loop, so reordering the
    // enumeration breaks this table. The switches in the row of kind 7 are not looked at, because
    // a layered source leaves the loop early.
    const TCase cases[] = {
        {0, "TTavolinLambertMaterialSource", true, true, false, false},
        {1, "TTavolinLambertMaterialSource", false, false, false, true},
        {2, "TTavolinLambertMaterialSource", true, true, false, true},
        {3, "TTavolinPhongMaterialSource", true, true, false, true},
        {4, "TTavolinBlinnMaterialSource", true, true, false, true},
        {5, "TTavolinNormalMapMaterialSource", true, true, false, false},
        {6, "TTavolinBumpMapMaterialSource", true, true, false, true},
        {7, "TTavolinLayeredMaterialSource", false, false, false, false},
        {8, "TTavolinVertexColorMaterialSource", false, false, true, true},
        {9, "TTavolinDefaultMaterialSource", true, true, false, true},
        {10, "TTavolinPBRMaterialSource", true, true, false, true},
        {11, "TTavolinLambertMaterialSource", true, true, false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.Kind));
        TMaterialDef& def = NewDef("Kind" + std::to_string(c.Kind));
        def.Kind = static_cast<TMaterialDefKind>(c.Kind);
        // Set for every kind but checked only for kind 9, where the shading model has to come
        // through from the definition.
        def.ShadingModel = TTavolinShadingModel::smPhong;
        def.Diffuse = {0.2f, 0.4f, 0.6f, 1.0f};
        def.Emissive = {0.5f, 0.25f, 0.0f, 1.0f};
        def.Metallic = 0.375f;
        def.SpecPow = 0.25f;
        // The kind doubles as the picture seed, so a source that received the texture of another
        // row fails the pixel check.
        AddTexture(def, TColorChannelDef::Diffuse, c.Kind);
        Fw::TMaterialSource* source = TTavolinMaterial::CreateMaterial(FOwner.get(), &def);
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(source->ClassName(), c.Class);
        EXPECT_EQ(TTavolinMaterial::DefinitionOf(source), &def);
        EXPECT_EQ(source->Owner(), FOwner.get());
        EXPECT_EQ(source->Parent(), FOwner.get());
        // This flag goes with the streaming test further down, which expects no trace of a created
        // source in the written form.
        EXPECT_FALSE(source->Stored());
        auto* s = dynamic_cast<TTavolinDefaultMaterialSource*>(source);
        // No layer was added to the definition, so the layered source must exist with an empty
        // list. The remaining checks read a default material, so this kind skips them.
        if (c.Kind == 7) {
            ASSERT_NE(dynamic_cast<TTavolinLayeredMaterialSource*>(source), nullptr);
            EXPECT_EQ(static_cast<TTavolinLayeredMaterialSource*>(source)->Materials()->Count(), 0);
            continue;
        }
        ASSERT_NE(s, nullptr);
        TTavolinDefaultMaterial& m = *s->DefaultMaterial();
        EXPECT_EQ(m.UseTexturing(), c.Texturing);
        EXPECT_EQ(m.UseTexture0(), c.Texture0);
        EXPECT_EQ(m.UseVertexColor(), c.VertexColor);
        EXPECT_TRUE(m.UseLighting());
        // Exact comparison is fine here, since the value is expected to be copied without
        // arithmetic.
        EXPECT_EQ(m.Diffuse().B, 0.6f);
        // Comparing the outcome with the flag checks both directions: rows with false require that
        // the red value 0.5 did not arrive, not merely that nothing is known about it.
        EXPECT_EQ(m.Emissive().R == 0.5f, c.EmissiveCopied);
        // SpecPow 0.25 lies below 1 and is read as a fraction, giving 25; the shininess test
        // covers the whole rule.
        EXPECT_EQ(m.Shininess(), 25.0f);
        if (c.Texture0) {
            EXPECT_TRUE(HasPicture(s->Texture(), c.Kind));
        } else {
            // The definitions of kinds 1 and 8 carry a diffuse texture as well, yet their sources
            // must not even have a bitmap entry for it.
            EXPECT_EQ(s->FindBitmapEntryByName("Texture0"), nullptr);
        }
        if (c.Kind == 9) {
            EXPECT_EQ(m.ShadingModel(), TTavolinShadingModel::smPhong);
        }
        // Only a diffuse texture was added, so the albedo switch is on and the metallic one off,
        // and the metallic value comes from the definition's number.
        if (c.Kind == 10) {
            EXPECT_FLOAT_EQ(m.MetallicBias(), 0.375f);
            EXPECT_TRUE(static_cast<TTavolinPBRMaterialSource*>(s)->UsePBRAlbedoTexture());
            EXPECT_FALSE(static_cast<TTavolinPBRMaterialSource*>(s)->UsePBRMetallicTexture());
            EXPECT_FALSE(m.UseParallaxOcclusion());
            EXPECT_FLOAT_EQ(m.NormalIntensity(), 1.0f);
        }
    }
}

TEST_F(FactoryTest, MapsOfTheMapKindsAndTheirSwitchesWithoutADiffuseTexture) {
    // Bump map without a diffuse texture: texturing off entirely; the other
    // maps still arrive.
    TMaterialDef& bump = NewDef("Bump");
    // Differs from the bump map row of the table only in lacking the diffuse texture, which is
    // what turns texturing off.
    bump.Kind = TMaterialDefKind::mkBumpMap;
    AddTexture(bump, TColorChannelDef::Normal, 21);
    AddTexture(bump, TColorChannelDef::Specular, 22);
    // The cast gives null both for a missing source and for one of another class, so the single
    // assertion after it covers both.
    auto* b = dynamic_cast<TTavolinBumpMapMaterialSource*>(TTavolinMaterial::CreateMaterial(FOwner.get(), &bump));
    ASSERT_NE(b, nullptr);
    EXPECT_FALSE(b->DefaultMaterial()->UseTexturing());
    EXPECT_TRUE(HasPicture(b->SpecularMap(), 22));
    // Normal map without one: texturing stays, only the first texture goes.
    TMaterialDef& normal = NewDef("Normal");
    normal.Kind = TMaterialDefKind::mkNormalMap;
    AddTexture(normal, TColorChannelDef::Normal, 23);
    auto* n = dynamic_cast<TTavolinDefaultMaterialSource*>(TTavolinMaterial::CreateMaterial(FOwner.get(), &normal));
    ASSERT_NE(n, nullptr);
    EXPECT_TRUE(n->DefaultMaterial()->UseTexturing());
    EXPECT_FALSE(n->DefaultMaterial()->UseTexture0());
    EXPECT_TRUE(HasPicture(n->NormalMap(), 23));
    // Physically based with every map: emissive becomes opaque white.
    TMaterialDef& pbr = NewDef("Metal");
    pbr.Kind = TMaterialDefKind::mkPBR;
    // None of these components is 1, so the white expected below cannot be a copy. In the table
    // the physically based kind, having no emissive map, does keep the definition's color.
    pbr.Emissive = {0.1f, 0.2f, 0.3f, 1.0f};
    const std::pair<TColorChannelDef, int> maps[] = {
        {TColorChannelDef::Metalness, 31}, {TColorChannelDef::Roughness, 32}, {TColorChannelDef::AO, 33},
        {TColorChannelDef::Emissive, 34},  {TColorChannelDef::Specular, 35},  {TColorChannelDef::Displacement, 36}};
    // Every channel gets its own seed, so two maps that end up exchanged fail the pixel checks
    // below.
    for (const auto& [channel, seed] : maps) AddTexture(pbr, channel, seed);
    auto* p = dynamic_cast<TTavolinPBRMaterialSource*>(TTavolinMaterial::CreateMaterial(FOwner.get(), &pbr));
    ASSERT_NE(p, nullptr);
    // The list has no diffuse map, so the albedo switch stays off while each map that was added
    // turns its own switch on.
    EXPECT_FALSE(p->UsePBRAlbedoTexture());
    EXPECT_TRUE(p->UsePBRMetallicTexture());
    EXPECT_TRUE(p->UsePBRRoughnessTexture());
    EXPECT_TRUE(p->UsePBRAOTexture());
    EXPECT_TRUE(p->UsePBREmissiveTexture());
    EXPECT_TRUE(p->UsePBRSpecularTexture());
    EXPECT_EQ(p->DefaultMaterial()->Emissive().R, 1.0f);
    EXPECT_EQ(p->DefaultMaterial()->Emissive().G, 1.0f);
    EXPECT_TRUE(HasPicture(p->MetalnessTexture(), 31));
    EXPECT_TRUE(HasPicture(p->RoughnessTexture(), 32));
    EXPECT_TRUE(HasPicture(p->AmbientOcclusionTexture(), 33));
    EXPECT_TRUE(HasPicture(p->EmissiveTexture(), 34));
    EXPECT_TRUE(HasPicture(p->SpecularMap(), 35));
    EXPECT_TRUE(HasPicture(p->DisplacementMap(), 36));
}

TEST_F(FactoryTest, ShininessIsOneRuleThroughTheFactoryAndTheDefinition) {
    // Values between 0 and 1 are scaled by 100: 0.25 gives 25 and 0.999 gives 99.9, which ends as
    // 100. From 1 on the value itself is rounded up, so 1 stays 1 and 20.0001 becomes 21, with 100
    // as the upper limit for 1e30. Zero, negative values and NaN give 0. The jump from 100 to 1 at
    // the boundary is part of the rule.
    const std::pair<double, float> cases[] = {{0.25, 25},  {0.5, 50},   {0.999, 100}, {1, 1},
                                              {20.0001, 21}, {32.2, 33}, {0, 0},       {-5, 0},
                                              {std::numeric_limits<double>::quiet_NaN(), 0}, {1e30, 100}};
    for (const auto& [specPow, shininess] : cases) {
        SCOPED_TRACE(specPow);
        TMaterialDef def(nullptr, "Shiny");
        def.Kind = TMaterialDefKind::mkPhong;
        def.SpecPow = static_cast<float>(specPow);
        auto* made = dynamic_cast<TTavolinDefaultMaterialSource*>(TTavolinMaterial::CreateMaterial(FOwner.get(), &def));
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->Shininess(), shininess);
        // The second way to the same number: a source made directly and loaded from the
        // definition, without the factory. Both ways must agree for each row.
        TOwned<TTavolinDefaultMaterialSource> loaded(Fw::Create<TTavolinDefaultMaterialSource>(nullptr));
        loaded->LoadFromDefinition(&def);
        EXPECT_EQ(loaded->Shininess(), shininess);
        // The source belongs to FOwner and would otherwise live on until TearDown, while its
        // definition is a local of this loop pass.
        made->Free();
    }
}

// Builds three layers, the middle one layered itself with one inner layer, and checks that the
// factory descends into it and keeps the order in which the layers were added.
TEST_F(FactoryTest, LayeredDefinitionsBuildOneSourcePerLayerNestedToo) {
    TMaterialDef def(nullptr, "Layers");
    def.Kind = TMaterialDefKind::mkLayered;
    auto* first = new TMaterialDef(nullptr, "First");
    first->Kind = TMaterialDefKind::mkColor;
    auto* nested = new TMaterialDef(nullptr, "Nested");
    nested->Kind = TMaterialDefKind::mkLayered;
    auto* inner = new TMaterialDef(nullptr, "Inner");
    inner->Kind = TMaterialDefKind::mkPhong;
    nested->AddLayeredMaterial(inner);
    auto* third = new TMaterialDef(nullptr, "Third");
    third->Kind = TMaterialDefKind::mkVertexColor;
    def.AddLayeredMaterial(first);
    def.AddLayeredMaterial(nested);
    def.AddLayeredMaterial(third);
    auto* layered =
        dynamic_cast<TTavolinLayeredMaterialSource*>(TTavolinMaterial::CreateMaterial(FOwner.get(), &def));
    ASSERT_NE(layered, nullptr);
    // An assertion rather than an expectation, because the loop below indexes three items.
    ASSERT_EQ(layered->Materials()->Count(), 3);
    const char* classes[] = {"TTavolinLambertMaterialSource", "TTavolinLayeredMaterialSource",
                             "TTavolinVertexColorMaterialSource"};
    TMaterialDef* defs[] = {first, nested, third};
    for (int i = 0; i < 3; ++i) {
        Fw::TMaterialSource* layer = layered->Materials()->Item(i)->Material();
        ASSERT_NE(layer, nullptr);
        EXPECT_EQ(layer->ClassName(), classes[i]);
        // Layer sources belong directly to the owner given to the factory, not to the layered
        // source that refers to them.
        EXPECT_EQ(layer->Owner(), FOwner.get());
        EXPECT_EQ(layer->Parent(), FOwner.get());
        EXPECT_EQ(TTavolinMaterial::DefinitionOf(layer), defs[i]);
        EXPECT_EQ(layered->Materials()->Item(i)->DisplayName(), "");
    }
    auto* sub = static_cast<TTavolinLayeredMaterialSource*>(layered->Materials()->Item(1)->Material());
    ASSERT_EQ(sub->Materials()->Count(), 1);
    EXPECT_EQ(sub->Materials()->Item(0)->Material()->ClassName(), std::string("TTavolinPhongMaterialSource"));
    // Freeing a layer's source clears that layer only.
    layered->Materials()->Item(0)->Material()->Free();
    EXPECT_EQ(layered->Materials()->Item(0)->Material(), nullptr);
    EXPECT_NE(layered->Materials()->Item(2)->Material(), nullptr);
    // Valid indices are 0 to 2; one past the end gives null instead of an error.
    EXPECT_EQ(layered->LayeredMaterial()->GetMaterialItem(nullptr, 3), nullptr);
}

TEST_F(FactoryTest, CreatedSourcesAreNotWrittenWithTheForm) {
    FOwner->SetName("Owner");
    TMaterialDef def(nullptr, "Plain");
    def.Kind = TMaterialDefKind::mkLambert;
    Fw::TMaterialSource* source = TTavolinMaterial::CreateMaterial(FOwner.get(), &def);
    ASSERT_NE(source, nullptr);
    // The name gives the text search something unique to look for; the class name is searched too,
    // so a source written without its name would also be noticed.
    source->SetName("Made");
    const std::string text = Fw::WriteComponentToText(FOwner.get());
    EXPECT_EQ(text.find("Made"), std::string::npos) << text;
    EXPECT_EQ(text.find("TTavolinLambertMaterialSource"), std::string::npos) << text;
}

TEST_F(FactoryTest, NilInputsAndUnknownIdsGiveNil) {
    TModelDef model(nullptr, nullptr);
    TMaterialRefDef ref;
    // The model is empty, so this id cannot be found in it.
    ref.SetId("missing");
    EXPECT_EQ(TTavolinMaterial::CreateMaterial(FOwner.get(), nullptr, &ref), nullptr);
    EXPECT_EQ(TTavolinMaterial::CreateMaterial(FOwner.get(), &model, nullptr), nullptr);
    EXPECT_EQ(TTavolinMaterial::CreateMaterial(FOwner.get(), &model, &ref), nullptr);
    // The cast selects the overload that takes a definition, as a bare nullptr has no type to
    // choose by.
    EXPECT_EQ(TTavolinMaterial::CreateMaterial(FOwner.get(), static_cast<TMaterialDef*>(nullptr)), nullptr);
    // The owner is fresh from SetUp, so a count of zero proves that none of the refused calls left
    // a component behind.
    EXPECT_EQ(FOwner->ComponentCount(), 0);
    // A known id without a resolved reference builds a new source each time.
    auto* known = new TMaterialDef(&model, "known");
    // Only the id is set, so the factory has to look the definition up in the model. Such a
    // reference does not search for an existing source, which is why the two calls below give
    // different objects.
    ref.SetId("known");
    Fw::TMaterialSource* a = TTavolinMaterial::CreateMaterial(FOwner.get(), &model, &ref);
    Fw::TMaterialSource* b = TTavolinMaterial::CreateMaterial(FOwner.get(), &model, &ref);
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(TTavolinMaterial::DefinitionOf(a), known);
}

// Adds a model class to the registry for the whole suite and gives each test a model definition in
// which two meshes name the same material, the situation in which sources can be shared.
class MeshSharingTest : public FactoryTest {
protected:
    static void SetUpTestSuite() {
        FactoryTest::SetUpTestSuite();
        // Registers the class only when no other is known under that name, and remembers having
        // done so. The tests create models through the class found in the registry, so they work
        // with either one.
        if (Fw::FindClass("Tavolin.Model.TTavolinModel") == nullptr) {
            Fw::TClassBuilder<TavolinTest::TTavolinModel>("Tavolin.Model");
            FRegistered = true;
        }
    }
    static void TearDownTestSuite() {
        // Removes only what this suite registered; a class that was there before stays for the
        // suites that follow.
        if (FRegistered) Fw::UnregisterClass(TavolinTest::TTavolinModel::ClassInfo());
        FRegistered = false;
        FactoryTest::TearDownTestSuite();
    }

    // A model definition of two meshes referring to one material.
    void BuildModel(TMaterialDefKind AKind) {
        FModelDef = std::make_unique<TModelDef>(nullptr, nullptr);
        FModelDef->SetId("model");
        FMaterial = new TMaterialDef(FModelDef.get(), "shared");
        FMaterial->Kind = AKind;
        for (const char* id : {"left", "right"}) {
            auto* mesh = new TMeshDef(FModelDef.get());
            mesh->SetId(id);
            mesh->SetMaterialReference(FMaterial);
            FModelDef->AddMesh(mesh);
            FMeshDefs.push_back(mesh);
        }
    }

    // Owner and parent are set before loading, so that the mesh already has its place in the model
    // when the load looks for a source to share.
    TTavolinMesh* LoadMesh(Fw::TComponent* AOwner, Fw::TFmxObject* AParent, TMeshDef* ADef) {
        auto* mesh = Fw::Create<TTavolinMesh>(AOwner);
        mesh->SetParent(AParent);
        mesh->LoadFromDefinition(ADef);
        return mesh;
    }

    static inline bool FRegistered = false;
    std::unique_ptr<TModelDef> FModelDef;
    TMaterialDef* FMaterial = nullptr;
    // Unowned pointers into FModelDef, valid as long as it lives: index 0 is the left mesh, index
    // 1 the right one.
    std::vector<TMeshDef*> FMeshDefs;
};

TEST_F(MeshSharingTest, TwoMeshesOfOneModelShareOneSource) {
    BuildModel(TMaterialDefKind::mkPhong);
    Fw::TClass modelClass = Fw::FindClass("Tavolin.Model.TTavolinModel");
    ASSERT_NE(modelClass, nullptr);
    TOwned<Fw::TComponent> model(static_cast<Fw::TComponent*>(modelClass->CreateInstance(nullptr)));
    auto* parent = dynamic_cast<Fw::TFmxObject*>(model.get());
    ASSERT_NE(parent, nullptr);
    TTavolinMesh* left = LoadMesh(model.get(), parent, FMeshDefs[0]);
    TTavolinMesh* right = LoadMesh(model.get(), parent, FMeshDefs[1]);
    ASSERT_EQ(left->Model(), model.get());
    ASSERT_NE(left->MaterialSource(), nullptr);
    EXPECT_EQ(left->MaterialSource(), right->MaterialSource());
    // The left mesh loaded first, so it built the source and owns it; the right mesh only refers
    // to it.
    EXPECT_EQ(left->MaterialSource()->Owner(), left);
    EXPECT_EQ(TTavolinMaterial::DefinitionOf(left->MaterialSource()), FMaterial);
    // Meshes are freed with the model; the source with the first mesh.
    model.reset();
}

TEST_F(MeshSharingTest, AMeshWithoutModelSearchesOnlyWhatItOwns) {
    BuildModel(TMaterialDefKind::mkLambert);
    TOwned<TTavolinTransform> holder(Fw::Create<TTavolinTransform>(nullptr));
    TTavolinMesh* left = LoadMesh(holder.get(), holder.get(), FMeshDefs[0]);
    TTavolinMesh* right = LoadMesh(holder.get(), holder.get(), FMeshDefs[1]);
    ASSERT_NE(left->MaterialSource(), nullptr);
    ASSERT_NE(right->MaterialSource(), nullptr);
    // Each source belongs to the mesh that built it. With no model to search, the right mesh sees
    // only its own components, misses the left one's source and builds a second.
    EXPECT_NE(left->MaterialSource(), right->MaterialSource());
    // Loading the same definition again finds the mesh's own source.
    Fw::TMaterialSource* own = left->MaterialSource();
    EXPECT_EQ(TTavolinMaterial::CreateMaterial(left, FModelDef.get(), FMeshDefs[0]->Material()), own);
}

// The source a reference finds is the first of its definition in the
// model's components, depth first; one in another model, one freed, or one
// loaded from another definition since is not found.
TEST_F(MeshSharingTest, AReferenceFindsTheFirstSourceOfItsDefinitionInTheModel) {
    BuildModel(TMaterialDefKind::mkLambert);
    Fw::TClass modelClass = Fw::FindClass("Tavolin.Model.TTavolinModel");
    ASSERT_NE(modelClass, nullptr);
    const auto newModel = [&] { return TOwned<Fw::TComponent>(static_cast<Fw::TComponent*>(modelClass->CreateInstance(nullptr))); };
    TMaterialRefDef* ref = FMeshDefs[0]->Material();
    ASSERT_NE(ref, nullptr);
    // A resolved reference is what makes the factory search for an existing source; the reference
    // with only an id, used further down, does not.
    ASSERT_EQ(ref->Reference(), FMaterial);

    // Two models of one definition: each builds its own source.
    TOwned<Fw::TComponent> first = newModel(), second = newModel();
    TTavolinMesh* a = LoadMesh(first.get(), dynamic_cast<Fw::TFmxObject*>(first.get()), FMeshDefs[0]);
    TTavolinMesh* b = LoadMesh(second.get(), dynamic_cast<Fw::TFmxObject*>(second.get()), FMeshDefs[1]);
    ASSERT_NE(a->MaterialSource(), nullptr);
    ASSERT_NE(b->MaterialSource(), nullptr);
    EXPECT_NE(a->MaterialSource(), b->MaterialSource());
    EXPECT_EQ(b->MaterialSource()->Owner(), b);

    // Two sources of the definition in one model (built from its id, which
    // does not share), the later mesh's made first: the earlier mesh's is found.
    TOwned<Fw::TComponent> model = newModel();
    auto* parent = dynamic_cast<Fw::TFmxObject*>(model.get());
    // The creation order of the meshes sets their order among the model's components, and that
    // decides which source is found first.
    auto* earlier = Fw::Create<TTavolinMesh>(model.get());
    auto* later = Fw::Create<TTavolinMesh>(model.get());
    earlier->SetParent(parent);
    later->SetParent(parent);
    TMaterialRefDef byId;
    byId.SetId("shared");
    Fw::TMaterialSource* laterSource = TTavolinMaterial::CreateMaterial(later, FModelDef.get(), &byId);
    Fw::TMaterialSource* earlierSource = TTavolinMaterial::CreateMaterial(earlier, FModelDef.get(), &byId);
    ASSERT_NE(laterSource, nullptr);
    ASSERT_NE(earlierSource, nullptr);
    ASSERT_NE(laterSource, earlierSource);
    // The later mesh asks and has a matching source of its own that was also made first, yet the
    // earlier mesh's source is returned. Position in the model counts, not age or the asking mesh.
    EXPECT_EQ(TTavolinMaterial::CreateMaterial(later, FModelDef.get(), ref), earlierSource);
    // The earlier one freed: the later one; both freed: a new one.
    Fw::Free(earlierSource);
    EXPECT_EQ(TTavolinMaterial::CreateMaterial(earlier, FModelDef.get(), ref), laterSource);
    Fw::Free(laterSource);
    // Counted after the mesh's previous source was freed, so the increase by one below stems from
    // the new source alone.
    const int owned = later->ComponentCount();
    Fw::TMaterialSource* made = TTavolinMaterial::CreateMaterial(later, FModelDef.get(), ref);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->Owner(), later);
    EXPECT_EQ(later->ComponentCount(), owned + 1);
    // Loaded from another definition, it is that one's.
    TMaterialDef other(nullptr, "other");
    other.Kind = TMaterialDefKind::mkLambert;
    auto* remade = dynamic_cast<TTavolinDefaultMaterialSource*>(made);
    ASSERT_NE(remade, nullptr);
    // Loading replaces the definition the source is linked to, so the search for the shared
    // material no longer matches it.
    remade->LoadFromDefinition(&other);
    EXPECT_EQ(TTavolinMaterial::DefinitionOf(made), &other);
    // With the only other source now linked elsewhere, nothing matches and the asking mesh gets a
    // new source of its own.
    Fw::TMaterialSource* again = TTavolinMaterial::CreateMaterial(earlier, FModelDef.get(), ref);
    EXPECT_NE(again, made);
    EXPECT_EQ(again->Owner(), earlier);
}

TEST_F(MeshSharingTest, AnAssetWithoutPixelsFailsTheLoadAndTheMeshKeepsItsSource) {
    BuildModel(TMaterialDefKind::mkLambert);
    ITextureAssetServices& assets = TextureAssetServices();
    TTavolinTextureAsset* empty = assets.CreateTextureAsset();
    // A bitmap of zero size gives the asset a name but no pixels, which makes the texture request
    // fail during the load.
    assets.ImportFromCachedBitmap(empty, "empty.png", new Fw::TBitmap(0, 0));
    FMaterial->AddTexture(TColorChannelDef::Diffuse, empty, true);
    TOwned<TTavolinTransform> holder(Fw::Create<TTavolinTransform>(nullptr));
    auto* mesh = Fw::Create<TTavolinMesh>(holder.get());
    // Owned by the holder and not by the mesh, so the count over the mesh's components at the end
    // does not include it.
    auto* before = Fw::Create<Fw::TColorMaterialSource>(holder.get());
    mesh->SetMaterialSource(before);
    try {
        mesh->LoadFromDefinition(FMeshDefs[0]);
        // Reached only when the load did not throw. It records the failure without leaving the
        // test, so the checks below still run.
        ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
        // Searches for the message as a part of the text, so anything put before or after it does
        // not matter.
        EXPECT_NE(std::string(e.what()).find(
                      "failed to request bitmap instance of texture asset - texture was not loaded physically yet"),
                  std::string::npos)
            << e.what();
    }
    // The mesh may switch to a new source only once that source is fully loaded; a failure halfway
    // must leave the earlier assignment untouched.
    EXPECT_EQ(mesh->MaterialSource(), before);
    // The half-built source stays with the mesh, without the link that would
    // let another mesh share it.
    int halfBuilt = 0;
    for (int i = 0; i < mesh->ComponentCount(); ++i)
        if (auto* source = dynamic_cast<Fw::TMaterialSource*>(mesh->Components(i))) {
            ++halfBuilt;
            // A reference finds sources by their linked definition, so a null link keeps this one
            // out of later searches.
            EXPECT_EQ(TTavolinMaterial::DefinitionOf(source), nullptr);
        }
    // Exactly one: the failed attempt leaves its source owned by the mesh, which frees it along
    // with its other components.
    EXPECT_EQ(halfBuilt, 1);
}

}  // namespace

}  // namespace FactoryTestFile

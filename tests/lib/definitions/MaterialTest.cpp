// Materials, shaders, behaviour references, textures and samplers, lights,
// cameras and segments: defaults, reader fallbacks and round trips.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>

#include <unistd.h>

#include "FakeTextureAssets.h"
#include "framework/graphics/Bitmap.h"
#include "lib/definitions/Tavolin.DefTypes.Interpolator.h"
#include "lib/definitions/Tavolin.DefTypes.Model.h"
#include "lib/definitions/Tavolin.DefTypes.Texture.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace MaterialTestFile {

using namespace Tavolin;
using TavolinTest::TFakeTextureAssets;

namespace {

// EXPECT_TRUE records a failed parse with its text but does not stop the test, and the callers
// dereference the result at once, so the text passed in has to be JSON that parses.
std::unique_ptr<TJSONObject> Parse(const char* AJson) {
    auto r = TJSONObject::ParseJSONObject(AJson);
    EXPECT_TRUE(r) << AJson;
    return r;
}

// A folder of this test's own with 1x2 pictures: blue over red.
struct TPictureFolder {
    // The colours are 0xAARRGGBB: 0xFF0000FF is opaque blue and 0xFFFF0000 opaque red. Because the
    // two rows differ, the first pixel alone tells whether the picture was flipped vertically.
    static constexpr Fw::TAlphaColor Top = 0xFF0000FFu;
    static constexpr Fw::TAlphaColor Bottom = 0xFFFF0000u;
    // The process id and the test's name keep parallel runs and other tests out of this folder.
    // current_test_info() is null outside a running test, so the struct has to be built inside a
    // test body.
    std::string Path = (std::filesystem::temp_directory_path() /
                        ("tavolin-defs-" + std::to_string(::getpid()) + "-" +
                         ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                           .string();
    TPictureFolder() { std::filesystem::create_directories(Path); }
    ~TPictureFolder() {
        // With an error_code, a folder that cannot be removed is ignored. The throwing overload
        // would end the whole program if it threw from this destructor.
        std::error_code ec;
        std::filesystem::remove_all(Path, ec);
    }
    // Returns the full path of the saved picture. AName is only appended to Path, so for a name
    // such as "tex/wood.png" the caller creates the "tex" folder first.
    std::string Picture(const std::string& AName) const {
        Fw::TBitmap picture(1, 2);
        Fw::TBitmapData data{};
        EXPECT_TRUE(picture.Map(Fw::TMapAccess::Write, data));
        data.SetPixel(0, 0, Top);
        data.SetPixel(0, 1, Bottom);
        // The mapping ends before the picture is saved, so that both written pixels belong to the
        // bitmap by then.
        picture.Unmap(data);
        const std::string name = Path + "/" + AName;
        picture.SaveToFile(name);
        return name;
    }
};

}  // namespace

TEST(MaterialDefTest, DefaultsRoundTripAndReaderFallbacks) {
    TMaterialDef fresh(nullptr, "");
    auto doc = fresh.ToJSON();
    // A colour is written as one text: four components with four decimals, the alpha last.
    EXPECT_EQ(doc->GetValue("Diffuse")->Value(), "0.7500 0.7500 0.7500 1.0000");
    // A new material holds 0 here, but a document without the key reads as 16 (checked below). The
    // key must therefore be written even for a new material, or the round trip would turn 0 into
    // 16.
    EXPECT_EQ(doc->GetValue("ParallaxLevels")->Value(), "0");
    // A list that was never used is left out of the document, unlike one that was used and then
    // cleared, which is written as an empty array (see the shaders below).
    for (const char* list : {"Textures", "Shaders", "BehaviourRefs", "Extensions", "Materials"})
        EXPECT_EQ(doc->GetValue(list), nullptr) << list;
    TMaterialDef back(nullptr, "");
    back.FromJSON(nullptr, *doc);
    // Comparing the two texts covers every written field at once, so a key that the writer gains
    // and the reader ignores shows up here as soon as its value is not the default.
    EXPECT_EQ(back.ToJSON()->ToJSON(), doc->ToJSON());

    // Absent keys: the reader's defaults, or the field as it was.
    TMaterialDef m(nullptr, "");
    // Each field gets a value other than its default, so a field that is reset can be told from
    // one that is kept: Opacity goes from 0.3 to 1, while Diffuse.G stays 0.2.
    m.Diffuse = {0.1f, 0.2f, 0.3f, 0.4f};
    m.Opacity = 0.3f;
    m.UseOpacity = true;
    m.Kind = TMaterialDefKind::mkPBR;
    m.FromJSON(nullptr, *Parse(R"({"Id":"m"})"));
    EXPECT_EQ(m.ParallaxLevels, 16);
    EXPECT_FLOAT_EQ(m.Opacity, 1.0f);
    EXPECT_FALSE(m.UseOpacity);
    EXPECT_EQ(m.Kind, TMaterialDefKind::mkDefault);
    EXPECT_FLOAT_EQ(m.Diffuse.G, 0.2f);
    EXPECT_EQ(m.TypeName, "");

    // The switches of custom materials are written and read for mkCustom only.
    TMaterialDef phong(nullptr, "");
    phong.Kind = TMaterialDefKind::mkPhong;
    // Set to false so that its loss is visible: the key is not written for mkPhong, and phongBack
    // keeps the true it was built with.
    phong.UseTexturing = false;
    auto phongDoc = phong.ToJSON();
    EXPECT_EQ(phongDoc->GetValue("ShadingModel"), nullptr);
    EXPECT_EQ(phongDoc->GetValue("UseTexturing"), nullptr);
    TMaterialDef phongBack(nullptr, "");
    phongBack.FromJSON(nullptr, *phongDoc);
    EXPECT_TRUE(phongBack.UseTexturing);
    EXPECT_EQ(phongBack.ShadingModel, TTavolinShadingModel::smLambert);
    TMaterialDef custom(nullptr, "");
    // Both enumerations are read from their numbers, here 9 for the custom kind and 3 for smPBR.
    // For a custom material an absent UseTexturing reads as false, while the phong material above
    // kept true.
    custom.FromJSON(nullptr, *Parse(R"({"Kind":9,"ShadingModel":3})"));
    EXPECT_FALSE(custom.UseTexturing);
    EXPECT_EQ(custom.ShadingModel, TTavolinShadingModel::smPBR);

    // UseClipping follows the clipping colour's alpha when it is absent.
    TMaterialDef clip(nullptr, "");
    // One object is read three times, so each read must work the flag out anew: alpha 0.5 gives
    // true, alpha 0 then gives false, and an explicit false wins over alpha 0.5.
    clip.FromJSON(nullptr, *Parse(R"({"Clipping":"0 0 0 0.5"})"));
    EXPECT_TRUE(clip.UseClipping);
    clip.FromJSON(nullptr, *Parse(R"({"Clipping":"0 0 0 0"})"));
    EXPECT_FALSE(clip.UseClipping);
    clip.FromJSON(nullptr, *Parse(R"({"Clipping":"0 0 0 0.5","UseClipping":false})"));
    EXPECT_FALSE(clip.UseClipping);

    // The material source's name is the last "Type"; the class name stays first.
    TMaterialDef typed(nullptr, "");
    typed.TypeName = "Tavolin.Material.TTavolinLambertMaterialSource";
    auto typedDoc = typed.ToJSON();
    // The document holds two "Type" pairs and GetValue returns the first. The order of the pairs
    // carries meaning: swapping them would exchange the class name and the material source's name.
    EXPECT_EQ(typedDoc->GetValue("Type")->Value(), "Tavolin.DefTypes.TMaterialDef");
    TMaterialDef typedBack(nullptr, "");
    typedBack.FromJSON(nullptr, *typedDoc);
    EXPECT_EQ(typedBack.TypeName, "Tavolin.Material.TTavolinLambertMaterialSource");

    // A used list written empty; a non-array list raises the cast error.
    TMaterialDef lists(nullptr, "");
    lists.AddShader("a", TContextShaderKindEx::PixelShader, "x", TShaderLanguage::GLSL);
    // Clearing empties the list but does not drop it, which is why the key is still written.
    lists.ClearShaders();
    EXPECT_EQ(lists.ToJSON()->GetValue("Shaders")->As<TJSONArray>().Count(), 0);
    // Both levels are checked: "Textures" is an object instead of an array, and "Shaders" is an
    // array whose element is a number instead of an object.
    EXPECT_THROW(lists.FromJSON(nullptr, *Parse(R"({"Textures":{}})")), Fw::EInvalidCast);
    EXPECT_THROW(lists.FromJSON(nullptr, *Parse(R"({"Shaders":[1]})")), Fw::EInvalidCast);
}

// The direction of a search matters once names or ids repeat. In a material, behaviour references
// and extensions are found from the last, shaders from the first.
TEST(MaterialDefTest, SearchesAndShaders) {
    TModelDef model(nullptr, nullptr);
    TMaterialBehaviourDef* b1 = model.AddNewMaterialBehaviour();
    TMaterialDef& m = *new TMaterialDef(&model, "m");  // the model owns it
    // A reference without a display name is refused with null, and the list is not even created
    // for it.
    EXPECT_EQ(m.AddMaterialBehaviourRef("", b1), nullptr);
    EXPECT_EQ(m.BehaviourRefs(), nullptr);
    TBehaviourRefDef* first = m.AddMaterialBehaviourRef("one", b1);
    TBehaviourRefDef* second = m.AddMaterialBehaviourRef("two", b1);
    EXPECT_EQ(first->Id(), b1->Id());
    EXPECT_EQ(m.GetMaterialBehaviourRef(b1->Id()), second);  // searched from the last
    EXPECT_EQ(m.GetMaterialBehaviourRefByDisplayName("one"), first);
    // Removal goes by the behaviour, so both references to b1 leave in one call. The emptied list
    // itself stays.
    m.RemoveMaterialBehaviourRef(b1);
    EXPECT_EQ(m.BehaviourRefs()->Count(), 0);

    TShaderDef* s1 = m.AddShader("s", TContextShaderKindEx::VertexShader, "a\r\nb", TShaderLanguage::GLSL);
    m.AddShader("s", TContextShaderKindEx::PixelShader, "c", TShaderLanguage::HLSL);
    EXPECT_EQ(m.GetShader(std::string_view("s")), s1);  // searched from the first
    // The source is kept as lines: "a\r\nb" is split at the line break into two.
    EXPECT_EQ(s1->SourceCode().size(), 2u);
    // Removal goes by kind, not by id: both shaders are called "s", and only the pixel shader
    // goes.
    m.RemoveShaders(TContextShaderKindEx::PixelShader);
    EXPECT_EQ(m.Shaders()->Count(), 1);

    // A tessellation shader writes no kind and comes back as a vertex shader.
    TShaderDef tess;
    tess.Kind = TContextShaderKindEx::TessCtrlShader;
    auto doc = tess.ToJSON();
    EXPECT_EQ(doc->GetValue("Kind"), nullptr);
    TShaderDef back;
    back.FromJSON(nullptr, *doc);
    EXPECT_EQ(back.Kind, TContextShaderKindEx::VertexShader);

    // The same extension name may be added twice. The search returns the later one (index 1), and
    // one removal takes out both.
    m.AddExtension("e");
    m.AddExtension("e");
    EXPECT_EQ(m.GetExtension("e"), m.Extensions()->Items(1));
    m.RemoveExtension("e");
    EXPECT_EQ(m.Extensions()->Count(), 0);

    EXPECT_THROW(m.GetLayeredMaterialByIndex(0), Fw::Exception);
    EXPECT_THROW(m.AddLayeredMaterial(nullptr), Fw::Exception);
    // Ids are unique within a model, and the constructor itself raises the error for a second "m".
    // The new expression then releases the storage, so there is no pointer to delete.
    EXPECT_THROW(new TMaterialDef(&model, "m"), Fw::EListError);
}

TEST(TextureDefTest, ReadersAndDefaults) {
    TTextureDef fresh(nullptr, TColorChannelDef::Normal, nullptr, false);
    // A new texture flips vertically, but a document without "Flipping" reads as no flip at all
    // (first case below). The writer must therefore always state it.
    EXPECT_EQ(fresh.ToJSON()->GetValue("Flipping")->Value(), "Vertical");
    // A texture without an asset writes an explicit null instead of leaving the key out, and the
    // last case below reads that null back as no asset.
    EXPECT_EQ(fresh.ToJSON()->GetValue("Asset")->Kind(), Fw::TJSONKind::Null);

    struct Case {
        const char* Json;
        TTextureFlippings Flipping;
        TTavolinTextureWrap WrapS;
        Fw::TContextShaderKind Destination;
    };
    using W = TTavolinTextureWrap;
    using D = Fw::TContextShaderKind;
    const TTextureFlippings none{}, vertical{TTextureFlipping::Vertical},
        both{TTextureFlipping::Vertical, TTextureFlipping::Horizontal};
    // Flipping names ignore letter case and are split at commas without trimming, so " Horizontal"
    // with its leading space is not recognised. The texture's own "WrapS" knows "repeat" but not
    // "Repeated", while the sampler's knows "Repeated", and the sampler wins when both are given.
    // Unknown names fall back to ClampToEdge and PixelShader.
    const Case cases[] = {
        {R"({})", none, W::ClampToEdge, D::PixelShader},
        {R"({"Flipping":"horizontal,VERTICAL"})", both, W::ClampToEdge, D::PixelShader},
        {R"({"Flipping":"Vertical, Horizontal"})", vertical, W::ClampToEdge, D::PixelShader},
        {R"({"WrapS":"repeat"})", none, W::Repeated, D::PixelShader},
        {R"({"WrapS":"Repeated"})", none, W::ClampToEdge, D::PixelShader},
        {R"({"WrapS":"repeat","Sampler":{"WrapS":"Repeated"}})", none, W::Repeated, D::PixelShader},
        {R"({"WrapS":"repeat","Sampler":{"WrapS":"mirroredrepeat"}})", none, W::MirroredRepeat, D::PixelShader},
        {R"({"Destination":"VERTEXSHADER"})", none, W::ClampToEdge, D::VertexShader},
        {R"({"Destination":"Vertex"})", none, W::ClampToEdge, D::PixelShader},
        {R"({"Asset":null})", none, W::ClampToEdge, D::PixelShader},
    };
    for (const Case& c : cases) {
        // A new texture for each case, so no value leaks from one to the next. It starts with the
        // vertical flip, so an expected empty set proves that the reader clears it.
        TTextureDef t(nullptr, TColorChannelDef::Diffuse, nullptr, false);
        t.FromJSON(nullptr, *Parse(c.Json));
        EXPECT_EQ(t.Flipping, c.Flipping) << c.Json;
        EXPECT_EQ(t.WrapS(), c.WrapS) << c.Json;
        EXPECT_EQ(t.Destination, c.Destination) << c.Json;
        EXPECT_EQ(t.AssetRef(), nullptr);
    }

    // Sampler: absent kind and formats reset, absent colour, filters and
    // wraps stay; formats outside their enumerations keep the defaults.
    TSamplerDef s;
    // The fields start away from their defaults, so that after the read a reset field differs from
    // one left alone.
    s.TextureKind = TTavolinTextureKind::CubeMap;
    s.InternalFormat = TPixelFormatEx::R8;
    s.BorderColor = {1, 0, 0, 1};
    s.MinFilter = Fw::TTextureFilter::Nearest;
    s.WrapS = TTavolinTextureWrap::Clamp;
    s.FromJSON(nullptr, *Parse(R"({"DataType":99})"));
    EXPECT_EQ(s.TextureKind, TTavolinTextureKind::Texture2D);
    EXPECT_EQ(s.InternalFormat, TPixelFormatEx::RGBA8);
    EXPECT_EQ(s.DataType, TTavolinTextureDataType::dtUnsignedByte);
    EXPECT_EQ(s.BorderColor.R, 1.0f);
    EXPECT_EQ(s.MinFilter, Fw::TTextureFilter::Nearest);
    EXPECT_EQ(s.WrapS, TTavolinTextureWrap::Clamp);
    // Kind names ignore letter case. A filter text that is not known reads as Linear, whereas the
    // absent filter above left Nearest in place.
    s.FromJSON(nullptr, *Parse(R"({"Kind":"ARRAY2D","MinFilter":"x"})"));
    EXPECT_EQ(s.TextureKind, TTavolinTextureKind::Array2D);
    EXPECT_EQ(s.MinFilter, Fw::TTextureFilter::Linear);

    TTextureDef ext(nullptr, TColorChannelDef::Diffuse, nullptr, false);
    TExtensionDef* e1 = ext.AddExtension("x");
    TExtensionDef* e2 = ext.AddExtension("x");
    // A texture searches its extensions from the first and removes only one per call, so e2 is
    // left. A material does the opposite: it finds the last and removes every match.
    EXPECT_EQ(ext.GetExtension("x"), e1);
    ext.RemoveExtension("x");
    ASSERT_EQ(ext.Extensions()->Count(), 1);
    EXPECT_EQ(ext.Extensions()->Items(0), e2);

    // Reading an asset needs a material of a model.
    TTextureDef orphan(nullptr, TColorChannelDef::Diffuse, nullptr, false);
    // Caught by hand because EXPECT_THROW checks the type only, not the message. ADD_FAILURE is
    // reached when nothing was thrown.
    try {
        orphan.FromJSON(nullptr, *Parse(R"({"Asset":{"Type":"TTavolinTextureAsset"}})"));
        ADD_FAILURE();
    } catch (const Fw::Exception& e) {
        EXPECT_EQ(e.Message(), "failed to get package - material of TTextureDef not assigned");
    }
    TModelDef model(nullptr, nullptr);
    TMaterialDef& mat = *new TMaterialDef(&model, "mat");
    TTextureDef t(&mat, TColorChannelDef::Diffuse, nullptr, false);
    // An asset without a type is refused even if it has an id, and a type of another class is
    // named in the message. std::pair turns the literals into const char*, which gives both
    // entries the one type that the initializer list needs.
    for (auto [json, message] : {std::pair{R"({"Asset":{"Id":"x"}})", "failed to load asset - type not set"},
                                 std::pair{R"({"Asset":{"Type":"TBitmapAsset"}})",
                                           "TextureDef contains a not compatible asset: TBitmapAsset"}}) {
        try {
            t.FromJSON(&model, *Parse(json));
            ADD_FAILURE() << json;
        } catch (const Fw::Exception& e) {
            EXPECT_EQ(e.Message(), message);
        }
    }
}

TEST(TextureDefTest, AssetsOfAModelWithoutPackage) {
    // Declared before the model and so destroyed after it: the fake is still in place while the
    // model lets go of its assets.
    TFakeTextureAssets assets;
    TPictureFolder folder;
    std::filesystem::create_directories(folder.Path + "/tex");
    folder.Picture("tex/wood.png");
    TModelDef model(nullptr, nullptr);
    // No chair.tvx is written to disk. The name only supplies the folder in which relative picture
    // names are looked up.
    model.SetFilename(folder.Path + "/chair.tvx");
    TMaterialDef& mat = *new TMaterialDef(&model, "mat");
    // A name with a relative folder is taken next to the model.
    const std::string json = R"({"Asset":{"Type":"Tavolin.AssetsManager.TTavolinTextureAsset",)"
                             R"("Id":"{11111111-2222-3333-4444-555555555555}","Filename":"tex%2Fwood.png"}})";
    TTextureDef* a = mat.AddTexture(TColorChannelDef::Diffuse, nullptr, false);
    // The asset type is accepted with its unit's prefix, as here, and without it, as for the
    // "gone.png" texture further down.
    a->FromJSON(&model, *Parse(json.c_str()));
    ASSERT_NE(a->AssetRef(), nullptr);
    EXPECT_TRUE(a->IsAssetOwner());
    EXPECT_TRUE(a->AssetRef()->IsStandalone());
    // "%2F" in the stored name is decoded to a slash before the name is joined to the model's
    // folder.
    EXPECT_EQ(a->AssetRef()->OriginalFilename(), folder.Path + "/tex/wood.png");
    // A second texture of the same picture shares the asset.
    TTextureDef* b = mat.AddTexture(TColorChannelDef::Specular, nullptr, false);
    b->FromJSON(&model, *Parse(json.c_str()));
    EXPECT_EQ(b->AssetRef(), a->AssetRef());
    // Only the texture that brought the asset in owns it. If b claimed it as well, the asset would
    // have two owners.
    EXPECT_FALSE(b->IsAssetOwner());
    EXPECT_EQ(model.TextureAssets().size(), 1u);
    EXPECT_EQ(assets.Live, 1);

    // Its picture is read on first request; a standalone asset, once
    // decoded, hands out copies in the engine's texture bitmap.
    std::unique_ptr<Fw::TBitmap> copy(a->GetAssetBitmapInstance(false));
    ASSERT_NE(copy, nullptr);
    // The copy is a bitmap of its own that the caller frees, so it must not be the asset's bitmap.
    EXPECT_NE(copy.get(), a->AssetRef()->Bitmap());
    EXPECT_NE(dynamic_cast<TTavolinTextureBitmap*>(copy.get()), nullptr);
    EXPECT_EQ(copy->Height(), 2);
    // The document had no "Flipping", so the copy is not flipped and blue is still on top.
    EXPECT_EQ(copy->Bits()[0], TPictureFolder::Top);

    // A picture that is nowhere cannot be handed out.
    TTextureDef* missing = mat.AddTexture(TColorChannelDef::Normal, nullptr, false);
    // Reading succeeds although the file does not exist. The error comes only when the bitmap is
    // requested.
    missing->FromJSON(&model, *Parse(R"({"Asset":{"Type":"TTavolinTextureAsset",)"
                                     R"("Id":"{21111111-2222-3333-4444-555555555555}","Filename":"gone.png"}})"));
    try {
        missing->GetAssetBitmapInstance(false);
        ADD_FAILURE();
    } catch (const Fw::Exception& e) {
        // The message names the file that is not there.
        EXPECT_EQ(e.Message(),
                  "failed to request bitmap instance of texture asset - texture was not loaded physically yet "
                  "(no file gone.png)");
    }
}

TEST(TextureDefTest, AssetsOfAPackage) {
    TFakeTextureAssets assets;
    TPictureFolder folder;
    folder.Picture("wood.png");
    int packageObject = 0;
    // No package is built: the address of a local integer stands for one. The test only compares
    // this pointer and never looks behind it.
    auto* package = reinterpret_cast<TTavolinAssetsPackage*>(&packageObject);
    TModelDef model(nullptr, package);
    model.SetFilename(folder.Path + "/chair.tvx");
    TMaterialDef& mat = *new TMaterialDef(&model, "mat");
    const char* json = R"({"Asset":{"Type":"TTavolinTextureAsset","Id":"{11111111-2222-3333-4444-555555555555}",)"
                       R"("Filename":"wood.png"}})";
    TTextureDef* a = mat.AddTexture(TColorChannelDef::Diffuse, nullptr, false);
    a->FromJSON(&model, *Parse(json));
    // Not in the package yet: an empty asset of that id is added to the
    // texture group and imports the picture next to the model.
    ASSERT_EQ(assets.PackageTextures.size(), 1u);
    EXPECT_EQ(assets.LastGroup, AssetGroupTextures);
    EXPECT_EQ(a->AssetRef(), assets.PackageTextures[0].get());
    EXPECT_EQ(a->AssetRef()->Id().ToString(), "{11111111-2222-3333-4444-555555555555}");
    EXPECT_EQ(a->AssetRef()->OriginalFilename(), folder.Path + "/wood.png");
    EXPECT_FALSE(a->AssetRef()->IsStandalone());  // the package's asset
    // Found by id the second time.
    TTextureDef* b = mat.AddTexture(TColorChannelDef::Normal, nullptr, false);
    b->FromJSON(&model, *Parse(json));
    EXPECT_EQ(b->AssetRef(), a->AssetRef());
    EXPECT_EQ(assets.PackageTextures.size(), 1u);
    EXPECT_EQ(model.TextureAssets().size(), 1u);
    // The package is reached through the material and its model, since the texture itself was
    // never given one.
    EXPECT_EQ(a->GetAssetsPackage(), package);

    // The package's picture is shared: flips are applied to it once, and
    // undone when no longer wanted.
    EXPECT_TRUE(a->Flipping.Empty());  // read from a document without "Flipping"
    a->Flipping = {TTextureFlipping::Vertical};
    // With a package the caller gets the asset's own bitmap and must not free it, unlike the copy
    // of a standalone asset.
    Fw::TBitmap* shared = a->GetAssetBitmapInstance(false);
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared, a->AssetRef()->Bitmap());
    // This second request must not flip again: two flips would cancel out and the first pixel
    // would be blue, not red.
    EXPECT_EQ(a->GetAssetBitmapInstance(false), shared);
    EXPECT_EQ(shared->Bits()[0], TPictureFolder::Bottom);  // flipped once
    a->Flipping = {};
    // Called for its effect only: the request compares the wanted flips with those already applied
    // and undoes the one no longer wanted.
    a->GetAssetBitmapInstance(false);
    EXPECT_EQ(shared->Bits()[0], TPictureFolder::Top);  // flipped back
    EXPECT_TRUE(a->FlipState().Empty());
}

TEST(LightCameraSegmentTest, DefaultsReadersAndLists) {
    TLightDef fresh(nullptr);
    auto doc = fresh.ToJSON();
    TLightDef back(nullptr);
    back.FromJSON(nullptr, *doc);
    EXPECT_EQ(back.ToJSON()->ToJSON(), doc->ToJSON());
    EXPECT_EQ(back.Intensity, 100.0f);
    TLightDef l(nullptr);
    // Light type names are matched with their letter case, so "spot" falls back to Point.
    l.FromJSON(nullptr, *Parse(R"({"LightType":"spot"})"));
    EXPECT_EQ(l.LightType, TLightType::Point);
    l.FromJSON(nullptr, *Parse(R"({"LightType":"Spot","Intensity":"5"})"));
    EXPECT_EQ(l.LightType, TLightType::Spot);
    // "5" is a text and not a number, so it is ignored and the intensity stays at 100.
    EXPECT_EQ(l.Intensity, 100.0f);

    // Lights and cameras join their model's lists when built for it, not as
    // plain nodes of the tree.
    TModelDef model(nullptr, nullptr);
    auto* holder = new TTransformDef(&model);
    model.AddChild(holder);
    auto* light = new TLightDef(holder);
    // The light joined the model's list through its parent when it was built. Adding it to the
    // tree as well must not list it twice, so the count stays 1.
    holder->AddChild(light);
    ASSERT_NE(model.Lights(), nullptr);
    EXPECT_EQ(model.Lights()->Items(0), light);
    EXPECT_EQ(model.Lights()->Count(), 1);
    // Leaves the light with a single owner before the model is destroyed.
    holder->ExtractChild(light);  // the list owns it

    // The camera has two "Type" pairs: the first names the class to create, the last the kind of
    // camera. The segment refers to a mesh that comes after it in the array.
    auto tree = Parse(R"({"Children":[{"Type":"Tavolin.DefTypes.TLightDef","Id":"l"},)"
                      R"({"Type":"Tavolin.DefTypes.TCameraDef","Id":"c","Type":"Orthographic"},)"
                      R"({"Type":"Tavolin.DefTypes.TSegmentDef","Id":"s","Reference":"later"},)"
                      R"({"Type":"Tavolin.DefTypes.TMeshDef","Id":"later"}]})");
    TModelDef read(nullptr, nullptr);
    read.FromJSON(*tree);
    // Nodes read as children stay in the tree only, so the lists are not created and the nodes are
    // found by id instead.
    EXPECT_EQ(read.Lights(), nullptr);
    EXPECT_EQ(read.Cameras(), nullptr);
    auto* cam = dynamic_cast<TCameraDef*>(read.FindChildById("c", false));
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(cam->_Type, TCameraType::OrthographicCamera);
    auto* seg = dynamic_cast<TSegmentDef*>(read.FindChildById("s", false));
    ASSERT_NE(seg, nullptr);
    EXPECT_EQ(seg->ReferenceId, "later");
    // Only the id is kept at this point, which is enough to find the mesh once it exists.
    EXPECT_EQ(seg->Reference, nullptr);  // read before its node

    TCameraDef named(nullptr);
    EXPECT_EQ(named.GetQualifiedComponentName().rfind("Camera_", 0), 0u);
    // The name is made into an identifier: the space becomes an underscore, and the leading digit
    // gets one in front.
    named.SetId("2nd cam");
    EXPECT_EQ(named.GetQualifiedComponentName(), "_2nd_cam");
}

// Numbers that are not finite (a camera whose far plane is at infinity, an
// undefined intensity) are written as the texts "INF", "-INF", "NAN" and
// "-NAN" (JSON has no number for them) and read back as they were, a NaN as a
// NaN of its sign; a document that holds null there (as written before)
// keeps the defaults.
TEST(LightCameraSegmentTest, NonFiniteNumbersReadBackAsWritten) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    // A NaN is unequal even to itself, so two NaNs count as the same when their signs agree. Other
    // values are compared directly.
    const auto same = [](float A, float B) {
        return std::isnan(A) ? std::isnan(B) && std::signbit(A) == std::signbit(B) : A == B;
    };
    TCameraDef camera(nullptr);
    camera.FarPlane = inf;
    camera.NearPlane = -inf;
    camera.FOV = -nan;
    TCameraDef cameraBack(nullptr);
    const std::string cameraText = camera.ToJSON()->ToJSON();
    EXPECT_NE(cameraText.find(R"("FOV":"-NAN")"), std::string::npos) << cameraText;
    EXPECT_NE(cameraText.find(R"("FarPlane":"INF")"), std::string::npos) << cameraText;
    // The document goes through text and the parser instead of being handed over as a tree, so the
    // written form has to be valid JSON too.
    cameraBack.FromJSON(nullptr, *Parse(cameraText.c_str()));
    EXPECT_TRUE(same(cameraBack.FarPlane, inf) && same(cameraBack.NearPlane, -inf) && same(cameraBack.FOV, -nan))
        << cameraText;

    TLightDef light(nullptr);
    light.Intensity = inf;
    light.SpotExponent = nan;
    TLightDef lightBack(nullptr);
    const std::string lightText = light.ToJSON()->ToJSON();
    lightBack.FromJSON(nullptr, *Parse(lightText.c_str()));
    EXPECT_TRUE(same(lightBack.Intensity, inf) && same(lightBack.SpotExponent, nan)) << lightText;

    TMaterialDef material(nullptr, "m");
    material.Opacity = nan;
    material.SpecPow = -inf;
    TMaterialDef materialBack(nullptr, "m");
    const std::string materialText = material.ToJSON()->ToJSON();
    materialBack.FromJSON(nullptr, *Parse(materialText.c_str()));
    EXPECT_TRUE(same(materialBack.Opacity, nan) && same(materialBack.SpecPow, -inf)) << materialText;

    TPoint3DInterpolatorDef track(nullptr);
    track.SetDuration(inf);
    // The key times are an infinity and a NaN, which no ordering can place. The keys must still
    // come back in the order in which they were added.
    track.AddKey(-inf, {1, 2, 3}, TInterpolationType::Linear);
    track.AddKey(nan, {4, 5, 6}, TInterpolationType::Linear);
    TPoint3DInterpolatorDef trackBack(nullptr);
    const std::string trackText = track.ToJSON()->ToJSON();
    ASSERT_NO_THROW(trackBack.FromJSON(nullptr, *Parse(trackText.c_str()))) << trackText;
    EXPECT_TRUE(same(trackBack.Duration(), inf)) << trackText;
    ASSERT_EQ(trackBack.Keys().Count(), 2) << trackText;
    EXPECT_TRUE(same(trackBack.Keys().Items(0)->Key(), -inf) && same(trackBack.Keys().Items(1)->Key(), nan))
        << trackText;

    TCameraDef older(nullptr);
    // Neither null nor the text "1.5" counts as a number for a camera's field. Both leave the
    // default, which is taken from a new camera so that no value is repeated here.
    older.FromJSON(nullptr, *Parse(R"({"FarPlane":null,"NearPlane":"1.5"})"));
    EXPECT_EQ(older.FarPlane, TCameraDef(nullptr).FarPlane);
    EXPECT_EQ(older.NearPlane, TCameraDef(nullptr).NearPlane);
}

}  // namespace MaterialTestFile

// A form holding a textured Lambert source (a floor's material) is written
// and read back with the same properties, pool entries and picture.

#include <gtest/gtest.h>

#include "framework/core/FormStreaming.h"
#include "framework/graphics/Bitmap.h"
#include "lib/materials/MaterialSupport.h"
#include "lib/materials/Tavolin.Material.Lambert.h"
#include "lib/scene/Tavolin.Transform.h"

using namespace Tavolin;
using namespace TavolinTest;

namespace {

struct TFree {
    void operator()(Fw::TObject* AObject) const { Fw::Free(AObject); }
};

Fw::TAlphaColor FloorTexel(int AX, int AY) {
    return 0xFF000000u | static_cast<std::uint32_t>(30 + AX * 50) << 16 | static_cast<std::uint32_t>(90 + AY * 40) << 8 |
           static_cast<std::uint32_t>(200 - AX * 10 - AY * 20);
}

class MaterialFormTest : public ContextTest {};

TEST_F(MaterialFormTest, TexturedLambertSourceReadsBackWhole) {
    std::unique_ptr<TTavolinTransform, TFree> root(Fw::Create<TTavolinTransform>(nullptr));
    root->SetName("Scene");
    auto* floor = Fw::Create<TTavolinLambertMaterialSource>(root.get());
    floor->SetName("FloorMaterial");
    Fw::TBitmap picture(4, 4);
    Fw::TBitmapData data;
    ASSERT_TRUE(picture.Map(Fw::TMapAccess::Write, data));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) data.SetPixel(x, y, FloorTexel(x, y));
    picture.Unmap(data);
    floor->SetTexture(&picture);
    floor->SetTextureTiling(0, Fw::TPointF::Create(8, 8));
    TTavolinBitmapPoolEntry* entry = floor->FindBitmapEntryByName("Texture0");
    ASSERT_NE(entry, nullptr);
    entry->SetTextureWrapping(TTavolinTextureWrap::Repeated);
    entry->SetTextureMinMagFilter(Fw::TTextureFilter::Nearest, Fw::TTextureFilter::Linear);
    floor->SetColor(0xFF8090A0u);
    floor->SetAmbient(0xFF101820u);
    floor->SetShininess(12);
    floor->SetShadingIntensity(2.5f);
    floor->DefaultMaterial()->SetUseSpecular(true);
    floor->SetShadows(true);
    floor->SetSurfaceShader({"void SurfaceShader(inout TLocals DATA){", "  DATA.BaseColor.r *= 0.5;", "}"});

    const std::string text = Fw::WriteComponentToText(root.get());
    std::unique_ptr<Fw::TComponent, TFree> read(Fw::CreateComponentFromText(text, nullptr));
    ASSERT_NE(read, nullptr);
    auto* again = dynamic_cast<TTavolinLambertMaterialSource*>(read->FindComponent("FloorMaterial"));
    ASSERT_NE(again, nullptr) << text;

    TTavolinDefaultMaterial& m = *again->DefaultMaterial();
    EXPECT_EQ(again->Color(), 0xFF8090A0u);
    EXPECT_EQ(again->Ambient(), 0xFF101820u);
    EXPECT_EQ(again->Shininess(), 12.0f);
    EXPECT_EQ(again->ShadingIntensity(), 2.5f);
    EXPECT_EQ(again->ShadingModel(), TTavolinShadingModel::smLambert);
    EXPECT_TRUE(m.UseSpecular());
    EXPECT_TRUE(again->Shadows());
    EXPECT_TRUE(again->UseTexture0());
    ASSERT_NE(again->SurfaceShader(), nullptr);
    EXPECT_EQ(*again->SurfaceShader(), *floor->SurfaceShader());
    // The same entries in the same order, with their settings.
    ASSERT_EQ(again->Bitmaps()->Count(), floor->Bitmaps()->Count());
    for (std::int32_t i = 0; i < floor->Bitmaps()->Count(); ++i) {
        const TTavolinBitmapPoolEntry& a = floor->Bitmaps()->Item(i);
        const TTavolinBitmapPoolEntry& b = again->Bitmaps()->Item(i);
        SCOPED_TRACE(a.DisplayName());
        EXPECT_EQ(b.DisplayName(), a.DisplayName());
        EXPECT_EQ(b.Format(), a.Format());
        EXPECT_EQ(b.IsDynamic(), a.IsDynamic());
        EXPECT_EQ(b.ShaderKind(), a.ShaderKind());
        EXPECT_EQ(b.TilingX(), a.TilingX());
        EXPECT_EQ(b.WrapS(), a.WrapS());
        EXPECT_EQ(b.MinFilter(), a.MinFilter());
        EXPECT_EQ(b.MagFilter(), a.MagFilter());
    }
    // The picture of "Texture0".
    TTavolinTextureBitmap* texture = again->Texture();
    ASSERT_NE(texture, nullptr);
    ASSERT_EQ(texture->Width(), 4);
    Fw::TBitmapData read4;
    ASSERT_TRUE(texture->Map(Fw::TMapAccess::Read, read4));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(read4.GetPixel(x, y), FloorTexel(x, y)) << x << "," << y;
    texture->Unmap(read4);
    // And once more: the written form is stable.
    EXPECT_EQ(Fw::WriteComponentToText(read.get()), text);
}

TEST_F(MaterialFormTest, BadBitmapEntriesAreRefusedWithAClearError) {
    std::unique_ptr<TTavolinTransform, TFree> root(Fw::Create<TTavolinTransform>(nullptr));
    root->SetName("Scene");
    Fw::Create<TTavolinLambertMaterialSource>(root.get())->SetName("FloorMaterial");
    std::string text = Fw::WriteComponentToText(root.get());
    // The Texture0 entry's texture kind (the second value) out of range.
    const std::size_t at = text.find("\"Texture0\"");
    ASSERT_NE(at, std::string::npos) << text;
    const std::size_t comma = text.find(',', at);
    const std::size_t next = text.find(',', comma + 1);
    text.replace(comma + 1, next - comma - 1, " 9");
    try {
        std::unique_ptr<Fw::TComponent, TFree> read(Fw::CreateComponentFromText(text, nullptr));
        ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("invalid texture kind of a bitmap entry: 9"), std::string::npos)
            << e.what();
    }
}

}  // namespace

namespace {

TEST_F(MaterialFormTest, ClearingTheStoredFlagClearsItOnTheChildren) {
    std::unique_ptr<Tavolin::TTavolinLambertMaterialSource, TFree> source(
        Fw::Create<Tavolin::TTavolinLambertMaterialSource>(nullptr));
    auto* child = Fw::Create<Fw::TColorMaterialSource>(source.get());
    child->SetParent(source.get());
    auto* grandchild = Fw::Create<Fw::TColorMaterialSource>(source.get());
    grandchild->SetParent(child);
    EXPECT_EQ(child->Parent(), source.get());
    source->SetStored(false);
    EXPECT_FALSE(child->Stored());
    EXPECT_FALSE(grandchild->Stored());
    // Setting it again touches only the object itself.
    source->SetStored(true);
    EXPECT_TRUE(source->Stored());
    EXPECT_FALSE(child->Stored());
}

}  // namespace

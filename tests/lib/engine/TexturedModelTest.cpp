/*
 * Builds a 3 by 2 picture and a one-material model in a temporary folder, saves both, then loads
 * the model back and compares the picture's pixels with the ones first written. The saving half
 * and the loading half share only the files on disk and the registered modules. Small guard
 * objects undo each global change when the test ends, early assertion returns included, and they
 * run in reverse order of declaration.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include "framework/graphics/Bitmap.h"
#include "framework/rtl/Log.h"
#include "lib/Tavolin.Modules.h"
#include "lib/definitions/Tavolin.DefTypes.Assets.h"
#include "lib/definitions/Tavolin.DefTypes.Material.h"
#include "lib/definitions/Tavolin.DefTypes.Model.h"
#include "lib/definitions/Tavolin.DefTypes.Texture.h"
#include "lib/definitions/Tavolin.Exporter.h"
#include "lib/definitions/Tavolin.Loader.h"

// A native model whose material names a picture file loads through the
// loader registry of the assembled engine, and its texture asset reads the
// picture. Without a package the document keeps the picture's bare file name,
// which opens against the current folder.
TEST(EngineTexturedModel, NativeModelWithATexturedMaterialLoadsItsPicture) {
    Fw::Log::TCapture log;
    Tavolin::StartModules();
    // Declared before the models and bitmaps, so the modules stop only after those are destroyed.
    struct TStop {
        ~TStop() { Tavolin::StopModules(); }
    } stop;
    // The process id keeps test processes running at the same time out of each other's folder.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("tavolin-engine-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    struct TRemove {
        std::filesystem::path Folder;
        ~TRemove() {
            // The error code overload reports a failed removal without throwing, which from a
            // destructor would end the process.
            std::error_code ec;
            std::filesystem::remove_all(Folder, ec);
        }
    } remove{folder};

    Fw::TBitmap picture(3, 2);
    Fw::TBitmapData data{};
    ASSERT_TRUE(picture.Map(Fw::TMapAccess::Write, data));
    // Six distinct opaque values, so a swapped row or column shows: 0, 80, 160, then 7, 87, 167,
    // all within the lowest byte.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) data.SetPixel(x, y, 0xFF000000u | static_cast<std::uint32_t>(x * 80 + y * 7));
    picture.Unmap(data);
    const std::string pictureFile = (folder / "wood.png").string();
    picture.SaveToFile(pictureFile);

    const std::string modelFile = (folder / "chair.tvx").string();
    {
        Tavolin::TModelDef model(nullptr, nullptr);
        model.SetId("chair");
        auto* wood = new Tavolin::TMaterialDef(&model, "wood");
        Tavolin::ITextureAssetServices& assets = Tavolin::TextureAssetServices();
        Tavolin::TTavolinTextureAsset* asset = assets.CreateTextureAsset();
        assets.ImportFromFile(asset, pictureFile, 0);
        wood->AddTexture(Tavolin::TColorChannelDef::Diffuse, asset, true);
        Tavolin::TTavolinExporter* exporter = Tavolin::TTavolinExporter::GetExporter(".tvx");
        ASSERT_NE(exporter, nullptr);
        exporter->SaveToFile(&model, modelFile);
    }

    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    // Declared after the removing guard, so the old current folder is restored before the
    // temporary one is deleted.
    struct TBack {
        std::filesystem::path Folder;
        ~TBack() { std::filesystem::current_path(Folder); }
    } back{previous};
    std::unique_ptr<Tavolin::TModelDef> loaded(
        Tavolin::TTavolinLoader::LoadUndefinedModelDefFromFile(nullptr, modelFile));
    ASSERT_NE(loaded, nullptr);
    Tavolin::TMaterialDef* wood = loaded->FindMaterialById("wood");
    ASSERT_NE(wood, nullptr);
    ASSERT_EQ(wood->Textures()->Count(), 1);
    Tavolin::TTextureDef* texture = wood->Textures()->Items(0);
    ASSERT_NE(texture->AssetRef(), nullptr);
    Fw::TBitmap* read = Tavolin::TextureAssetServices().Bitmap(texture->AssetRef());
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(read->Width(), 3);
    ASSERT_EQ(read->Height(), 2);
    // Index 4 is x 1, y 1, whose low byte is 87.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(read->Bits()[i], picture.Bits()[i]) << i;
}

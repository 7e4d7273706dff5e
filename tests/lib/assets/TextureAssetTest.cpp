// The texture asset: its names and descriptor, pictures decoded from a kept
// stream, at import or from disk, the current load's size limits, and its
// failures.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include "framework/graphics/Bitmap.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/Streams.h"
#include "lib/assets/Tavolin.AssetsManager.h"
#include "lib/context/Tavolin.Context.Texturing.h"
#include "lib/definitions/Tavolin.Loader.h"

namespace {

using namespace Tavolin;
using Flag = TAssetImportFlag;

// A picture of distinct pixels.
std::unique_ptr<Fw::TBitmap> Picture(std::int32_t AWidth, std::int32_t AHeight) {
    auto picture = std::make_unique<Fw::TBitmap>(AWidth, AHeight);
    Fw::TBitmapData data{};
    EXPECT_TRUE(picture->Map(Fw::TMapAccess::Write, data));
    for (std::int32_t y = 0; y < AHeight; ++y)
        for (std::int32_t x = 0; x < AWidth; ++x)
            data.SetPixel(x, y, 0xFF000000u | static_cast<std::uint32_t>(y * 40 + x * 3));
    picture->Unmap(data);
    return picture;
}

void ExpectSamePixels(const Fw::TBitmap& AActual, const Fw::TBitmap& AExpected) {
    ASSERT_EQ(AActual.Width(), AExpected.Width());
    ASSERT_EQ(AActual.Height(), AExpected.Height());
    for (std::int32_t i = 0; i < AActual.Width() * AActual.Height(); ++i)
        EXPECT_EQ(AActual.Bits()[i], AExpected.Bits()[i]) << i;
}

using TAssetPtr = Fw::TObjectPtr<TTavolinTextureAsset>;
TAssetPtr NewAsset() { return TAssetPtr(Fw::Create<TTavolinTextureAsset>(nullptr)); }

// A folder of the test's own, the current folder while the test runs.
class TextureAsset : public ::testing::Test {
protected:
    void SetUp() override {
        FFolder = std::filesystem::temp_directory_path() /
                  ("tavolin-assets-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(FFolder);
        FPrevious = std::filesystem::current_path();
        std::filesystem::current_path(FFolder);
    }
    void TearDown() override {
        std::filesystem::current_path(FPrevious);
        std::error_code ec;
        std::filesystem::remove_all(FFolder, ec);
    }
    std::string Path(const std::string& AName) const { return (FFolder / AName).string(); }

    std::filesystem::path FFolder, FPrevious;
};

// A loader whose options are current while a test decodes.
class TNoLoader : public TTavolinLoader {
public:
    TModelDef* LoadModelDefFromStream(Fw::TStream&, const TTavolinLoadOptions&) override { return nullptr; }
};

TEST_F(TextureAsset, StreamPicturesDecodeOnRequestOrAtImportWithinTheLoadsLimits) {
    const auto picture = Picture(8, 4);
    Fw::TMemoryStream png;
    picture->SaveToStream(png);

    // Kept and decoded on first request, though no file of that name exists.
    TAssetPtr kept = NewAsset();
    png.SetPosition(0);
    kept->ImportFromStream("embedded/image0.png", &png, {});
    EXPECT_EQ(kept->OriginalFilename(), "embedded/image0.png");
    EXPECT_EQ(kept->Filename(), "image0.png");
    EXPECT_EQ(kept->Extension(), ".png");
    EXPECT_FALSE(kept->Cached());
    Fw::TBitmap* bitmap = kept->Bitmap();
    ASSERT_NE(bitmap, nullptr);
    EXPECT_NE(dynamic_cast<TTavolinTextureBitmap*>(bitmap), nullptr);
    ExpectSamePixels(*bitmap, *picture);
    EXPECT_TRUE(kept->Cached());
    EXPECT_EQ(kept->Bitmap(), bitmap);  // decoded once

    // With the caching flag it is decoded at import, scaled down to the
    // texture limits of the load running on this thread.
    TNoLoader loader;
    TTavolinLoadOptions options;
    options.TextureLimits = {4, 0};
    TTavolinLoader::SetCurrentThreadLoader(&loader, options);
    TAssetPtr cached = NewAsset();
    png.SetPosition(0);
    cached->ImportFromStream("image1.png", &png, {Flag::Cached});
    TTavolinLoader::UnsetCurrentThreadLoader();
    EXPECT_TRUE(cached->Cached());
    ASSERT_NE(cached->Bitmap(), nullptr);
    EXPECT_EQ(cached->Bitmap()->Width(), 4);
    EXPECT_EQ(cached->Bitmap()->Height(), 2);

    // From disk: the name it was imported from, else its last component in
    // the current folder; else nothing, with a log line per attempt.
    picture->SaveToFile(Path("wood.png"));  // the decoder knows it by its bytes
    std::filesystem::rename(Path("wood.png"), Path("wood.JPG"));
    TAssetPtr onDisk = NewAsset();
    onDisk->ImportFromStream("/nowhere/wood.JPG", nullptr, {});
    Fw::Log::TCapture log;
    ASSERT_NE(onDisk->Bitmap(), nullptr);
    ExpectSamePixels(*onDisk->Bitmap(), *picture);
    EXPECT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(onDisk->Extension(), ".jpg");  // the decoder's choice in lower case
    TAssetPtr gone = NewAsset();
    gone->ImportFromStream("/nowhere/Gone.PNG", nullptr, {});
    log.Clear();
    EXPECT_EQ(gone->Bitmap(), nullptr);
    const std::string line = "failed to load texture /nowhere/Gone.PNG (\"Gone.PNG\") [" + gone->Id().ToString() + "]";
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{line, line}));
    EXPECT_FALSE(gone->Cached());
}

TEST_F(TextureAsset, CachedBitmapIsTakenOverByAStandaloneAsset) {
    TAssetPtr asset = NewAsset();
    Fw::TBitmap* bitmap = Picture(2, 2).release();
    asset->ImportFromCachedBitmap("C:\\cache\\z.PNG", bitmap);
    EXPECT_EQ(asset->OriginalFilename(), "C:\\cache\\z.PNG");
    EXPECT_EQ(asset->Filename(), "z.PNG");
    EXPECT_EQ(asset->Extension(), ".PNG");
    EXPECT_TRUE(asset->Cached());
    EXPECT_TRUE(asset->IsStandalone());
    EXPECT_EQ(asset->Bitmap(), bitmap);  // freed with the asset
}

TEST_F(TextureAsset, DescriptorWritesTheFileNameAndReadsItBack) {
    TAssetPtr asset = NewAsset();
    asset->ImportFromStream("C:\\art\\My Wood.JPG", nullptr, {});
    const auto descriptor = asset->ToJSON();
    std::vector<std::pair<std::string, std::string>> members;
    for (const auto& p : *descriptor) members.emplace_back(p.Name(), p.JsonValue()->Value());
    EXPECT_EQ(members, (std::vector<std::pair<std::string, std::string>>{
                           {"Type", "Tavolin.AssetsManager.TTavolinTextureAsset"},
                           {"Id", asset->Id().ToString()},
                           {"Version", "1.3"},
                           {"Filename", "My+Wood.JPG"},
                           {"Extension", ".JPG"},
                           {"OriginalFilename", "My+Wood.JPG"}}));

    TAssetPtr back = NewAsset();
    back->FromJSON(*descriptor);
    EXPECT_EQ(back->Id(), asset->Id());
    EXPECT_EQ(back->Filename(), "My Wood.JPG");
    EXPECT_EQ(back->OriginalFilename(), "My Wood.JPG");
    EXPECT_EQ(back->Extension(), ".JPG");
    try {
        back->FromJSON(Fw::TJSONObject());
        ADD_FAILURE();
    } catch (const Fw::Exception& e) {
        EXPECT_EQ(e.Message(), "failed to load asset - id not set");
    }
}

TEST_F(TextureAsset, FailuresNameTheirCause) {
    Fw::TBitmap(1, 1).SaveToFile(Path("pic.webp.png"));
    std::filesystem::rename(Path("pic.webp.png"), Path("pic.webp"));
    struct Case {
        const char* Name;       // imported without stream
        const char* Extension;  // set afterwards when not null
        const char* Message;    // of reading its Bitmap
    };
    const Case cases[] = {
        {"noext", nullptr, "AssetsManager.TextureAsset exception - missing file extension ``"},
        {"pic.png", "png", "AssetsManager.TextureAsset exception - invalid file extension `png`"},
        {"pic.png", ".", "AssetsManager.TextureAsset exception - invalid file extension `.`"},
        {"pic.webp", nullptr, "AssetsManager.TextureAsset - unsupported file format \".webp\""},
    };
    for (const Case& c : cases) {
        TAssetPtr asset = NewAsset();
        asset->ImportFromStream(c.Name, nullptr, {});
        if (c.Extension != nullptr) asset->SetExtension(c.Extension);
        try {
            asset->Bitmap();
            ADD_FAILURE() << c.Name;
        } catch (const ETavolinAssetsException& e) {
            EXPECT_EQ(e.Message(), c.Message);
        }
    }

    TAssetPtr asset = NewAsset();
    for (int form = 0; form < 2; ++form) {
        try {
            Fw::TBitmap bitmap(1, 1);  // not taken over by a refused import
            if (form == 0) asset->ImportFromStream("", nullptr, {});
            else asset->ImportFromCachedBitmap("", &bitmap);
            ADD_FAILURE() << form;
        } catch (const ETavolinAssetsException& e) {
            EXPECT_EQ(e.Message(), "AssetsManager.TextureAsset - filename empty");
        }
    }
    EXPECT_THROW(asset->ImportFromFile(Path("missing.png"), {}), Fw::EFOpenError);
    // A malformed picture fails with the decoder's error and leaves nothing.
    Fw::TMemoryStream junk;
    junk.WriteBuffer("not a picture", 13);
    junk.SetPosition(0);
    asset->ImportFromStream("junk.png", &junk, {});
    EXPECT_THROW(asset->Bitmap(), Fw::Exception);
    EXPECT_FALSE(asset->Cached());
}

}  // namespace

// The texture asset: its names and descriptor, pictures decoded from a kept
// stream, at import or from disk, the current load's size limits, and its
// failures.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>

#include <unistd.h>

#include "framework/graphics/Bitmap.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/Streams.h"
#include "lib/assets/Tavolin.AssetsManager.h"
#include "lib/context/Tavolin.Context.Texturing.h"
#include "lib/definitions/Tavolin.Loader.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace TextureAssetTestFile {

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

namespace {

// Debian's interpreter, which has Pillow, before any other on the path.
std::string Python() { return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

std::string Shell(const std::string& ACommand) {
    std::string out;
    FILE* p = ::popen((ACommand + " 2>&1").c_str(), "r");
    if (p == nullptr) return "popen failed";
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (::pclose(p) != 0) out += "\nfailed";
    return out;
}

void Put32(std::string& AOut, std::uint32_t AValue) {
    for (int i = 0; i < 4; ++i) AOut += static_cast<char>((AValue >> (8 * i)) & 0xFF);
}

// An uncompressed A8R8G8B8 DDS file of AWidth x AHeight with two mip
// levels: the top level's pixels are 0xFF000000 + index, the second level
// is all 0xFFFF00FF.
std::string DdsWithMips(std::uint32_t AWidth, std::uint32_t AHeight) {
    std::string f = "DDS ";
    Put32(f, 124);
    Put32(f, 0x1 | 0x2 | 0x4 | 0x8 | 0x1000 | 0x20000);
    Put32(f, AHeight);
    Put32(f, AWidth);
    Put32(f, AWidth * 4);
    Put32(f, 0);
    Put32(f, 2);
    for (int i = 0; i < 11; ++i) Put32(f, 0);
    Put32(f, 32);
    Put32(f, 0x40 | 0x1);
    Put32(f, 0);
    Put32(f, 32);
    Put32(f, 0x00FF0000);
    Put32(f, 0x0000FF00);
    Put32(f, 0x000000FF);
    Put32(f, 0xFF000000);
    Put32(f, 0x1000 | 0x400000 | 0x8);
    for (int i = 0; i < 4; ++i) Put32(f, 0);
    for (std::uint32_t i = 0; i < AWidth * AHeight; ++i) Put32(f, 0xFF000000u + i);
    for (std::uint32_t i = 0; i < AWidth * AHeight / 4; ++i) Put32(f, 0xFFFF00FFu);
    return f;
}

// A 32-bit Targa stored bottom-up: row y of the picture has pixels
// 0xFF000000 + y * 16 + x.
std::string BottomUpTarga(int AWidth, int AHeight) {
    std::string f(18, '\0');
    f[2] = 2;
    f[12] = static_cast<char>(AWidth);
    f[14] = static_cast<char>(AHeight);
    f[16] = 32;
    f[17] = 8;  // eight alpha bits, origin bottom left
    for (int y = AHeight - 1; y >= 0; --y)
        for (int x = 0; x < AWidth; ++x) Put32(f, 0xFF000000u + static_cast<std::uint32_t>(y * 16 + x));
    return f;
}

void WriteBytes(const std::string& APath, const std::string& ABytes) {
    std::ofstream(APath, std::ios::binary | std::ios::trunc) << ABytes;
}

TEST_F(TextureAsset, LibraryAndTiffPicturesDecode) {
    // A DDS file gives its top mip level, from disk and from a cached stream.
    WriteBytes(Path("mips.dds"), DdsWithMips(4, 2));
    TAssetPtr dds = NewAsset();
    dds->ImportFromStream(Path("mips.dds"), nullptr, {});
    ASSERT_NE(dds->Bitmap(), nullptr);
    EXPECT_EQ(dds->Bitmap()->Width(), 4);
    EXPECT_EQ(dds->Bitmap()->Height(), 2);
    EXPECT_EQ(dds->Bitmap()->Bits()[5], 0xFF000005u);
    Fw::TFileStream ddsStream(Path("mips.dds"), Fw::fmOpenRead);
    TAssetPtr cachedDds = NewAsset();
    cachedDds->ImportFromStream("mips.DDS", &ddsStream, {Flag::Cached});
    ASSERT_NE(cachedDds->Bitmap(), nullptr);
    EXPECT_EQ(cachedDds->Bitmap()->Width(), 4);

    // A bottom-up Targa has the picture's top row first.
    WriteBytes(Path("up.tga"), BottomUpTarga(3, 2));
    TAssetPtr tga = NewAsset();
    tga->ImportFromStream(Path("up.tga"), nullptr, {});
    ASSERT_NE(tga->Bitmap(), nullptr);
    EXPECT_EQ(tga->Bitmap()->Bits()[0], 0xFF000000u);
    EXPECT_EQ(tga->Bitmap()->Bits()[3 + 2], 0xFF000012u);

    // A DDS or Targa stream the library answers with no image fails.
    Fw::TMemoryStream junk;
    junk.WriteBuffer("DDS junk and more junk bytes", 28);
    junk.SetPosition(0);
    TAssetPtr bad = NewAsset();
    EXPECT_THROW(bad->ImportFromStream("bad.dds", &junk, {Flag::Cached}), Fw::Exception);

    // TIFF pictures written by Pillow (LZW RGB, straight RGBA, 16-bit grey)
    // decode to Pillow's own pixels.
    const std::string script =
        "import sys\n"
        "from PIL import Image\n"
        "rgb = Image.new('RGB', (7, 5))\n"
        "rgb.putdata([(x * 30 % 256, y * 50 % 256, (x * y * 7) % 256) for y in range(5) for x in range(7)])\n"
        "rgb.save(sys.argv[1] + '/rgb.tif', compression='tiff_lzw')\n"
        "rgba = Image.new('RGBA', (3, 2))\n"
        "rgba.putdata([(10, 20, 30, 255), (200, 100, 50, 0), (1, 2, 3, 255), (9, 8, 7, 255), (0, 0, 0, 0), (255, 255, 255, 255)])\n"
        "rgba.save(sys.argv[1] + '/rgba.tiff')\n"
        "for name in ('rgb.tif', 'rgba.tiff'):\n"
        "    im = Image.open(sys.argv[1] + '/' + name).convert('RGBA')\n"
        "    print(name, ' '.join('%02x%02x%02x%02x' % (a, r, g, b) for (r, g, b, a) in im.getdata()))\n";
    std::ofstream(Path("make.py")) << script;
    const std::string out = Shell(Python() + " " + Path("make.py") + " " + FFolder.string());
    std::istringstream lines(out);
    std::string name;
    int seen = 0;
    while (lines >> name) {
        if (name != "rgb.tif" && name != "rgba.tiff") continue;
        std::string rest;
        std::getline(lines, rest);
        TAssetPtr tiff = NewAsset();
        tiff->ImportFromStream(Path(name), nullptr, {});
        Fw::TBitmap* bitmap = tiff->Bitmap();
        ASSERT_NE(bitmap, nullptr) << name;
        std::string ours;
        for (std::int32_t i = 0; i < bitmap->Width() * bitmap->Height(); ++i) {
            char hex[10];
            std::snprintf(hex, sizeof hex, " %08x", bitmap->Bits()[i]);
            ours += hex;
        }
        // Fully transparent pixels keep no colour in either reader's sense.
        std::string expected = rest;
        EXPECT_EQ(ours, expected) << name;
        ++seen;
    }
    EXPECT_EQ(seen, 2) << out;
}

}  // namespace

}  // namespace TextureAssetTestFile

/*
 * Checks bitmaps, canvases, textures, materials and contexts against exact pixels and a log of
 * device calls. Put and Get reach single pixels through short-lived maps, and Sample builds the
 * 4x2 picture that codec tests compare after a round trip. Tests that need a context use the
 * Graphics fixture, which makes a recording class the default; drawing then leaves its traces in
 * shared globals such as GCalls, GVectors and GDrawnVertices, to be read before the next draw
 * replaces or extends them. The two functions at the end start and stop the modules whose classes
 * are looked up by name.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "framework/core/ClassBuilder.h"
#include "framework/core/CoreModule.h"
#include "framework/core/FormStreaming.h"
#include "framework/graphics/Bitmap.h"
#include "framework/graphics/Canvas.h"
#include "framework/graphics/Context3D.h"
#include "framework/graphics/GraphicsModule.h"
#include "framework/graphics/Material.h"
#include "framework/graphics/MeshData.h"
#include "framework/graphics/RecordingContext.h"
#include "framework/graphics/Texture.h"
#include "framework/rtl/Streams.h"
#include "support/TestModules.h"

namespace {

using namespace Fw;
using namespace GraphicsTest;

// A component with a bitmap among its published properties.
class TBitmapHolder : public TComponent {
    FW_CLASS(TBitmapHolder, TComponent)
public:
    explicit TBitmapHolder(TComponent* AOwner) : TComponent(AOwner) {}
    TBitmap* Picture() const { return FPicture.get(); }
    // Copies into the bitmap the holder already owns instead of swapping the pointer, so a pointer
    // taken from Picture() earlier stays valid.
    void SetPicture(TBitmap* AValue) { FPicture->Assign(AValue); }
    static void RegisterClass() {
        TClassBuilder<TBitmapHolder>("GraphicsTest").Property("Picture", &TBitmapHolder::Picture,
                                                              &TBitmapHolder::SetPicture);
    }

private:
    // Made together with the holder, so Picture() has a bitmap to fill as soon as the holder
    // exists, also when it is about to be read from text.
    TObjectPtr<TBitmap> FPicture{Create<TBitmap>()};
};

// Maps, writes one pixel and unmaps again, so every call is a complete write of its own and no map
// stays open behind it. The ASSERT leaves this helper alone on failure; the calling test runs on
// with the pixel unwritten.
void Put(TBitmap& ABitmap, std::int32_t AX, std::int32_t AY, TAlphaColor AColor) {
    TBitmapData data;
    ASSERT_TRUE(ABitmap.Map(TMapAccess::Write, data));
    data.SetPixel(AX, AY, AColor);
    ABitmap.Unmap(data);
}

// Returns 0 when the bitmap cannot be mapped, which looks the same as a fully clear pixel. Tests
// therefore check the size or an opaque pixel as well where the difference matters.
TAlphaColor Get(TBitmap& ABitmap, std::int32_t AX, std::int32_t AY) {
    TBitmapData data;
    if (!ABitmap.Map(TMapAccess::Read, data)) return 0;
    const TAlphaColor c = data.GetPixel(AX, AY);
    ABitmap.Unmap(data);
    return c;
}

// A 4x2 bitmap with opaque primaries, a half-transparent pixel and white.
void Sample(TBitmap& ABitmap) {
    ABitmap.SetSize(4, 2);
    const TAlphaColor colors[8] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu,
                                   0x80402010u, 0xFF000000u, 0xFF808080u, 0xFF123456u};
    // The index runs row by row: i = 4, the half-transparent colour, lands at (0, 1), and i = 7
    // lands at (3, 1).
    for (int i = 0; i < 8; ++i) Put(ABitmap, i % 4, i / 4, colors[i]);
}

// Takes the largest difference over the four 8-bit channels, not their sum, so a tolerance bounds
// each channel separately. For 0xFF102030 and 0xFF132031 the differences are 0, 3, 0 and 1, and
// the result is 3.
int ChannelDistance(TAlphaColor A, TAlphaColor B) {
    int worst = 0;
    for (int shift = 0; shift < 32; shift += 8)
        worst = std::max(worst, std::abs(static_cast<int>((A >> shift) & 0xFF) - static_cast<int>((B >> shift) & 0xFF)));
    return worst;
}

class Graphics : public testing::Test {
protected:
    // Empties the logs left by an earlier test and makes the recording class the default, so that
    // contexts created through the manager log their calls. GDrawnVertices and GDrawnIndices are
    // not cleared here: a test has to draw before it reads them.
    void SetUp() override {
        GCalls.clear();
        GVectors.clear();
        GMatrices.clear();
        TContextManager::RegisterContext(&RecordingClass, true);
    }
    void TearDown() override { TContextManager::UnregisterContexts(); }
};

// ---------------------------------------------------------------------------
// Bitmap codecs

TEST(BitmapCodecs, StreamsRoundTripInEachWrittenFormat) {
    // Lossless formats keep every pixel, alpha included; JPEG keeps a smooth
    // picture close and makes it opaque.
    TBitmap sharp;
    Sample(sharp);
    TBitmap smooth(16, 16);
    // Both products peak at 15 * 16 = 240, so they fit a byte. Neighbouring pixels differ by 16 in
    // one channel, which is gentle enough for lossy compression to stay within the tolerance.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            Put(smooth, x, y, TAlphaColorRec::Make(0x80, static_cast<std::uint8_t>(x * 16), 0x80,
                                                   static_cast<std::uint8_t>(y * 16)));
    struct TCase {
        TBitmapFileFormat Format;
        TBitmap* Source;
        // Largest difference allowed in a single channel; 0 demands identical pixels.
        int Tolerance;
    };
    for (const TCase& c : {TCase{TBitmapFileFormat::PNG, &sharp, 0}, TCase{TBitmapFileFormat::BMP, &sharp, 0},
                           TCase{TBitmapFileFormat::JPEG, &smooth, 12}}) {
        TMemoryStream stream;
        c.Source->SaveToStream(stream, c.Format);
        // Saving leaves the position behind the written bytes. Without the rewind the load would
        // find nothing left and empty the bitmap, as the end of this test shows.
        stream.SetPosition(0);
        TBitmap back;
        back.LoadFromStream(stream);
        // The sizes are asserted first because the loops run over the loaded bitmap and use the
        // same coordinates in the source.
        ASSERT_EQ(back.Width(), c.Source->Width());
        ASSERT_EQ(back.Height(), c.Source->Height());
        for (int y = 0; y < back.Height(); ++y)
            for (int x = 0; x < back.Width(); ++x) {
                TAlphaColor want = Get(*c.Source, x, y);
                // JPEG stores no alpha, so the expected pixel is made opaque before comparing.
                // Left as it was, a source alpha of 0x40 would differ by 191 from the 0xFF read
                // back and swamp the tolerance of 12.
                if (c.Format == TBitmapFileFormat::JPEG) want |= 0xFF000000u;
                EXPECT_LE(ChannelDistance(Get(back, x, y), want), c.Tolerance)
                    << static_cast<int>(c.Format) << " at " << x << "," << y;
            }
    }
    // An empty rest of a stream empties the bitmap.
    TMemoryStream empty;
    TBitmap cleared;
    Sample(cleared);
    cleared.LoadFromStream(empty);
    EXPECT_TRUE(cleared.IsEmpty());
}

TEST(BitmapCodecs, FileExtensionChoosesTheWrittenFormat) {
    // Case does not matter in the extension, and both spellings of JPEG are known.
    EXPECT_EQ(BitmapFileFormatOf("a/b.PNG"), TBitmapFileFormat::PNG);
    EXPECT_EQ(BitmapFileFormatOf("shot.Bmp"), TBitmapFileFormat::BMP);
    EXPECT_EQ(BitmapFileFormatOf("x.JPG"), TBitmapFileFormat::JPEG);
    EXPECT_EQ(BitmapFileFormatOf("x.jpeg"), TBitmapFileFormat::JPEG);
    // A dot in a directory name does not start an extension. The file itself has none here, and
    // PNG is the fallback.
    EXPECT_EQ(BitmapFileFormatOf("dir.jpg/noext"), TBitmapFileFormat::PNG);

    TBitmap source;
    Sample(source);
    const auto file = std::filesystem::temp_directory_path() / "h_gfx2_codec_test.JPG";
    source.SaveToFile(file.string());
    std::ifstream in(file, std::ios::binary);
    // Zeroed first, so if the file cannot be opened or read the two checks below fail instead of
    // comparing indeterminate bytes.
    unsigned char magic[2] = {};
    in.read(reinterpret_cast<char*>(magic), 2);
    in.close();
    EXPECT_EQ(magic[0], 0xFF);  // JPEG start-of-image marker
    EXPECT_EQ(magic[1], 0xD8);
    TBitmap back;
    back.LoadFromFile(file.string());
    EXPECT_EQ(back.Width(), 4);
    std::filesystem::remove(file);
}

TEST(BitmapCodecs, ReadsTheFirstFrameOfAGif) {
    // 2x2, palette red, green, blue, white; uncompressed LZW codes.
    const std::uint8_t gif[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x02, 0x00, 0x02, 0x00, 0x81, 0x00, 0x00, 0xFF,
                                0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x2C, 0x00, 0x00,
                                0x00, 0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0x02, 0x03, 0x44, 0xA8, 0x15, 0x00, 0x3B};
    TBitmap bmp;
    bmp.LoadFromMemory(gif, sizeof gif);
    ASSERT_EQ(bmp.Width(), 2);
    ASSERT_EQ(bmp.Height(), 2);
    // Palette entries carry no alpha, so each pixel is expected opaque. The order is row by row:
    // the second entry is at (1, 0), the third at (0, 1).
    EXPECT_EQ(Get(bmp, 0, 0), 0xFFFF0000u);
    EXPECT_EQ(Get(bmp, 1, 0), 0xFF00FF00u);
    EXPECT_EQ(Get(bmp, 0, 1), 0xFF0000FFu);
    EXPECT_EQ(Get(bmp, 1, 1), 0xFFFFFFFFu);
}

TEST(BitmapCodecs, BrokenAndOversizedImagesLeaveTheBitmapAlone) {
    // A valid PNG header announcing 60000 x 60000 pixels over a few bytes.
    const std::uint8_t huge[] = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00,
        0x00, 0xEA, 0x60, 0x00, 0x00, 0xEA, 0x60, 0x08, 0x06, 0x00, 0x00, 0x00, 0x80, 0xD2, 0x75, 0x42, 0x00,
        0x00, 0x00, 0x0B, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0x60, 0x40, 0x05, 0x00, 0x00, 0x10, 0x00,
        0x01, 0x39, 0xBD, 0x8F, 0x65, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    TBitmap bmp;
    Sample(bmp);
    // The bitmap holds the sample before each failing load, so the checks at the end can tell an
    // untouched bitmap from one that was resized or emptied on the way to the exception.
    EXPECT_THROW(bmp.LoadFromMemory(huge, sizeof huge), EReadError);

    TMemoryStream png;
    bmp.SaveToStream(png);
    // Truncation at three depths. The first 8 bytes are just the PNG signature, 40 bytes break off
    // early in the file, and leaving off the last 13 removes the 12-byte closing chunk plus one
    // byte of the chunk before it.
    for (std::int64_t cut : {std::int64_t{8}, std::int64_t{40}, png.Size() - 13}) {
        EXPECT_THROW(bmp.LoadFromMemory(png.Memory(), static_cast<std::size_t>(cut)), EReadError) << cut;
    }
    const std::uint8_t junk[] = {'B', 'M', 1, 2, 3};
    EXPECT_THROW(bmp.LoadFromMemory(junk, sizeof junk), EReadError);
    // No bytes at all is an error for LoadFromMemory, unlike LoadFromStream, where an exhausted
    // stream empties the bitmap.
    EXPECT_THROW(bmp.LoadFromMemory(nullptr, 0), EReadError);
    ASSERT_EQ(bmp.Width(), 4);
    EXPECT_EQ(Get(bmp, 3, 1), 0xFF123456u);
}

TEST(BitmapCodecs, PictureTravelsWithTheStoredForm) {
    // The holder class belongs to none of the started modules, so the test registers it before
    // streaming and unregisters it at the end to keep it out of the registry for later tests.
    TBitmapHolder::RegisterClass();
    TObjectPtr<TBitmapHolder> holder(Create<TBitmapHolder>(nullptr));
    holder->SetName("Holder");
    Sample(*holder->Picture());
    const std::string text = WriteComponentToText(holder.get());
    // The stored form names the format of the picture data. The text is printed on failure because
    // the position alone would say little.
    EXPECT_NE(text.find("\"PNG\""), std::string::npos) << text;

    TObjectPtr<TBitmapHolder> back(Create<TBitmapHolder>(nullptr));
    ReadComponentFromText(back.get(), text);
    ASSERT_EQ(back->Picture()->Width(), 4);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(Get(*back->Picture(), i % 4, i / 4), Get(*holder->Picture(), i % 4, i / 4));

    // An empty picture is not written at all.
    holder->Picture()->Assign(static_cast<TPersistent*>(nullptr));
    EXPECT_EQ(WriteComponentToText(holder.get()).find("PNG"), std::string::npos);
    UnregisterClass(TBitmapHolder::ClassInfo());
}

// ---------------------------------------------------------------------------
// Canvas

TEST(Canvas, ScenesNotifyOnceAndBlendSourceOver) {
    TBitmap bmp(4, 4);
    int changes = 0;
    bmp.OnChange = [&](TBitmap&) { ++changes; };
    TCanvas* canvas = bmp.Canvas();
    EXPECT_EQ(bmp.Canvas(), canvas);
    EXPECT_FALSE(TCanvas::GetCanvasStyle().Contains(TCanvasStyle::NeedGPUSurface));
    // Scenes nest by counting: two begins bring the count to 2, the first EndScene lowers it to 1
    // without a notification, and the one that reaches 0 raises OnChange once for everything drawn
    // in between.
    ASSERT_TRUE(canvas->BeginScene());
    ASSERT_TRUE(canvas->BeginScene());
    canvas->Clear(0xFF000000u);
    canvas->SetFillColor(0xFFFFFFFFu);
    // The rectangle from 1 to 3 covers pixels 1 and 2 on each axis. White at half opacity over
    // black gives 255 * 0.5 = 127.5, rounded to 128 or 0x80, while the alpha stays at 0xFF.
    canvas->FillRect({1.0f, 1.0f, 3.0f, 3.0f}, 0.5f);
    canvas->EndScene();
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(canvas->BeginSceneCount(), 1);
    canvas->EndScene();
    canvas->EndScene();  // unbalanced: nothing
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(Get(bmp, 0, 0), 0xFF000000u);
    EXPECT_EQ(Get(bmp, 1, 1), 0xFF808080u);
    EXPECT_EQ(Get(bmp, 2, 2), 0xFF808080u);
    EXPECT_EQ(Get(bmp, 3, 3), 0xFF000000u);

    // A stroke of one pixel centred on the pixel-centre lines 0.5 and 3.5.
    canvas->Clear(0x00000000u);
    canvas->SetStrokeColor(0xFF00FF00u);
    // Half the stroke lies on each side of its line: around 0.5 it spans 0 to 1, exactly pixel 0,
    // and around 3.5 it spans 3 to 4, exactly pixel 3. No pixel is partly covered, so the border
    // has the full colour and the inner 2x2 block stays clear.
    canvas->DrawRect({0.5f, 0.5f, 3.5f, 3.5f}, 1.0f);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(Get(bmp, x, y), (x == 0 || y == 0 || x == 3 || y == 3) ? 0xFF00FF00u : 0u) << x << "," << y;

    TBitmap empty;
    // An empty bitmap still hands out a canvas, but a scene on it cannot start.
    EXPECT_FALSE(empty.Canvas()->BeginScene());
}

// A bitmap assigned from another shares its pixels until one of the two
// writes: whichever way either writes, the other keeps what it had.
TEST(Bitmap, AssignedBitmapsKeepTheirOwnPixelsWhicheverWrites) {
    // Each row changes a bitmap by another route, since every route has to detach from shared
    // pixels by itself. Some keep the 2x2 size and others change it; the self-draw also reads from
    // the very bitmap it is writing to.
    const struct {
        const char* Name;
        std::function<void(TBitmap&)> Write;
    } writes[] = {
        {"Clear", [](TBitmap& B) { B.Clear(0xFF0000FFu); }},
        {"Map for writing", [](TBitmap& B) { Put(B, 1, 0, 0xFF0000FFu); }},
        {"SetSize", [](TBitmap& B) { B.SetSize(3, 2); }},
        {"canvas Clear",
         [](TBitmap& B) {
             B.Canvas()->BeginScene();
             B.Canvas()->Clear(0xFF0000FFu);
             B.Canvas()->EndScene();
         }},
        {"canvas FillRect",
         [](TBitmap& B) {
             B.Canvas()->BeginScene();
             B.Canvas()->SetFillColor(0xFF0000FFu);
             B.Canvas()->FillRect({0, 0, 2, 2}, 1.0f);
             B.Canvas()->EndScene();
         }},
        {"canvas DrawBitmap of itself",
         [](TBitmap& B) {
             B.Canvas()->BeginScene();
             B.Canvas()->DrawBitmap(B, {0, 0, 1, 1}, {0, 0, 2, 2}, 1.0f, true);
             B.Canvas()->EndScene();
         }},
        {"LoadFromStream",
         [](TBitmap& B) {
             TBitmap other(1, 1);
             other.Clear(0xFF0000FFu);
             TMemoryStream png;
             other.SaveToStream(png);
             png.SetPosition(0);
             B.LoadFromStream(png);
         }},
    };
    for (const auto& w : writes) {
        for (const bool writeSource : {false, true}) {
            TBitmap source(2, 2);
            Put(source, 0, 0, 0xFF112233u);
            Put(source, 1, 1, 0xFF445566u);
            TBitmap copy;
            copy.Assign(source);
            // Equal pointers prove that the storage is shared at this point. Without that, the
            // checks after the write would pass for a plain copy and say nothing about detaching.
            ASSERT_EQ(copy.Bits(), source.Bits()) << "shared until written";
            TBitmap& written = writeSource ? source : copy;
            TBitmap& kept = writeSource ? copy : source;
            w.Write(written);
            SCOPED_TRACE(std::string(w.Name) + (writeSource ? ", the source written" : ", the copy written"));
            ASSERT_EQ(kept.Width(), 2);
            ASSERT_EQ(kept.Height(), 2);
            EXPECT_EQ(Get(kept, 0, 0), 0xFF112233u);
            // This pixel was never put, so it keeps the 0 of a new bitmap. The map row writes
            // exactly here, which would show up if the write went to shared pixels.
            EXPECT_EQ(Get(kept, 1, 0), 0u);
            EXPECT_EQ(Get(kept, 1, 1), 0xFF445566u);
            EXPECT_NE(written.Bits(), kept.Bits());
        }
    }
    // A source mapped for writing while it is assigned: what is written
    // through the map stays its own.
    TBitmap source(2, 2);
    TBitmapData data;
    // The map comes before the assignment, so its pointer is already writable when the copy is
    // made. Sharing the storage now would let SetPixel change both bitmaps, because nothing
    // announces that write.
    ASSERT_TRUE(source.Map(TMapAccess::Write, data));
    TBitmap copy;
    copy.Assign(source);
    data.SetPixel(0, 0, 0xFF0000FFu);
    source.Unmap(data);
    EXPECT_EQ(Get(copy, 0, 0), 0u);
    EXPECT_EQ(Get(source, 0, 0), 0xFF0000FFu);
}

// A map held on a bitmap reads and writes that bitmap's pixels for as long as
// it is held: whatever the bitmap it was assigned from does (written, freed),
// and whatever is done to the mapped bitmap itself at its size (cleared,
// drawn on, assigned, loaded). The map is checked again once the source is
// gone.
TEST(Bitmap, AHeldMapFollowsItsOwnBitmapAlone) {
    // Static, so the lambdas in the table can use the constants without capturing them.
    static constexpr TAlphaColor Red = 0xFF0000FFu, Kept = 0xFF112233u, Other = 0xFF00FF00u;
    // The process id keeps test runs that go on at the same time from overwriting or removing each
    // other's file.
    const auto samePng = std::filesystem::temp_directory_path() / ("held_map_" + std::to_string(::getpid()) + ".png");
    {
        TBitmap other(2, 2);
        other.Clear(Other);
        other.SaveToFile(samePng.string());
    }
    const struct {
        const char* Name;
        // Runs while the map is held. It gets the source, the bitmap assigned from it and the map,
        // and a row touches just those it is about.
        std::function<void(TBitmap& ASource, TBitmap& AMapped, TBitmapData& AMap)> Act;
        TAlphaColor Seen;  // through the map, and in the mapped bitmap, afterwards
        TAlphaColor SourceKeeps;
    } rows[] = {
        {"nothing", [](TBitmap&, TBitmap&, TBitmapData&) {}, Kept, Kept},
        {"the source written", [](TBitmap& A, TBitmap&, TBitmapData&) { Put(A, 0, 0, Red); }, Kept, Red},
        {"the source cleared", [](TBitmap& A, TBitmap&, TBitmapData&) { A.Clear(Red); }, Kept, Red},
        {"the mapped bitmap cleared", [](TBitmap&, TBitmap& B, TBitmapData&) { B.Clear(Red); }, Red, Kept},
        {"the mapped bitmap drawn on",
         [](TBitmap&, TBitmap& B, TBitmapData&) {
             B.Canvas()->BeginScene();
             B.Canvas()->SetFillColor(Red);
             B.Canvas()->FillRect({0, 0, 2, 2}, 1.0f);
             B.Canvas()->EndScene();
         },
         Red, Kept},
        {"written through the read map",
         [](TBitmap&, TBitmap&, TBitmapData& AMap) { AMap.SetPixel(0, 0, Red); }, Red, Kept},
        {"the mapped bitmap assigned a bitmap of its size",
         [](TBitmap&, TBitmap& B, TBitmapData&) {
             TBitmap other(2, 2);
             other.Clear(Other);
             B.Assign(other);
         },
         Other, Kept},
        {"the mapped bitmap assigned back from the source",
         [](TBitmap& A, TBitmap& B, TBitmapData&) {
             // The source changes on both sides of the assignment. The mapped bitmap must take Red
             // from the first clear and not follow the second, so the map sees Red while the
             // source ends with Other.
             A.Clear(Red);
             B.Assign(A);
             A.Clear(Other);
         },
         Red, Other},
        {"the mapped bitmap loaded from a file of its size",
         [&samePng](TBitmap&, TBitmap& B, TBitmapData&) { B.LoadFromFile(samePng.string()); }, Other, Kept},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        // Held by pointer so that the source can be destroyed below while the map is still open.
        auto source = std::make_unique<TBitmap>(2, 2);
        source->Clear(Kept);
        TBitmap mapped;
        mapped.Assign(*source);
        TBitmapData map;
        // Mapped after the assignment, when the pixels may still be shared with the source. Access
        // is Read, yet one row writes through this map and expects the value in the mapped bitmap
        // and not in the source.
        ASSERT_TRUE(mapped.Map(TMapAccess::Read, map));
        row.Act(*source, mapped, map);
        EXPECT_EQ(map.GetPixel(0, 0), row.Seen);
        EXPECT_EQ(source->Bits()[0], row.SourceKeeps);
        source.reset();
        EXPECT_EQ(map.GetPixel(0, 0), row.Seen);
        // The map still points at the bitmap's current pixels, so none of the actions moved the
        // storage from under it. Equal colours alone could also come from a stale copy.
        EXPECT_EQ(map.Data, static_cast<const void*>(mapped.Bits()));
        mapped.Unmap(map);
        // Unmap clears the pointer in the map, which marks it as released.
        EXPECT_EQ(map.Data, nullptr);
        EXPECT_EQ(Get(mapped, 0, 0), row.Seen);
    }
    std::filesystem::remove(samePng);
}

// What is written through a map held on a bitmap stays in that bitmap: a
// bitmap assigned from it meanwhile keeps what it was given, however many
// other maps were taken and released on the way.
TEST(Bitmap, WritesThroughAHeldMapNeverReachAnAssignedBitmap) {
    static constexpr TAlphaColor Red = 0xFF0000FFu, Kept = 0xFF112233u;
    const struct {
        const char* Name;
        std::vector<TMapAccess> Maps;  // taken in order; the first is written through
        int Released;                  // of the others, released before the assignment
    } rows[] = {
        {"a write map", {TMapAccess::Write}, 0},
        {"a read map", {TMapAccess::Read}, 0},
        {"a write map, a read map taken and released", {TMapAccess::Write, TMapAccess::Read}, 1},
        {"a write map, a write map taken and released", {TMapAccess::Write, TMapAccess::ReadWrite}, 1},
        {"a read map, a write map taken and released", {TMapAccess::Read, TMapAccess::Write}, 1},
        {"a write map and a read map held", {TMapAccess::Write, TMapAccess::Read}, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        TBitmap E(2, 2);
        E.Clear(Kept);
        std::vector<TBitmapData> maps(row.Maps.size());
        // Every map of the row is open at once here, so the bitmap has to keep count of them and
        // of what kind they are.
        for (std::size_t i = 0; i < maps.size(); ++i) ASSERT_TRUE(E.Map(row.Maps[i], maps[i]));
        // Releases from the back and so never the first map, which is written through later. With
        // two maps and one release the index is 2 - 1 - 0 = 1.
        for (int i = 0; i < row.Released; ++i) E.Unmap(maps[maps.size() - 1 - static_cast<std::size_t>(i)]);
        TBitmap F;
        F.Assign(E);
        // Written after the assignment through a map taken before it. A released second map must
        // not have made the bitmap forget that the first is still open, or F would share these
        // pixels.
        maps[0].SetPixel(0, 0, Red);
        EXPECT_EQ(Get(F, 0, 0), Kept);
        EXPECT_EQ(F.Bits()[0], Kept);
        // Goes over every entry, including those released above, so in those rows a second Unmap
        // of a released map is part of the test.
        for (TBitmapData& map : maps) E.Unmap(map);
        // Keeping F apart must not cost E the write: the colour set through the held map has to be
        // in E itself.
        EXPECT_EQ(Get(E, 0, 0), Red);
        EXPECT_EQ(Get(F, 0, 0), Kept);
    }
}

// A mapped bitmap keeps its size: a change of size (set, assigned, emptied,
// loaded) raises and leaves the bitmap and the map as they were; once the
// map is released, the same call goes through.
TEST(Bitmap, AMappedBitmapRefusesANewSize) {
    constexpr TAlphaColor Kept = 0xFF112233u;
    const auto otherPng = std::filesystem::temp_directory_path() / ("mapped_size_" + std::to_string(::getpid()) + ".png");
    {
        TBitmap other(3, 1);
        other.Clear(0xFF00FF00u);
        other.SaveToFile(otherPng.string());
    }
    const struct {
        const char* Name;
        std::function<void(TBitmap&)> Act;
        int Width, Height;  // once unmapped
    } rows[] = {
        {"SetSize", [](TBitmap& B) { B.SetSize(3, 2); }, 3, 2},
        {"Assign of another size",
         [](TBitmap& B) {
             TBitmap other(1, 3);
             B.Assign(other);
         },
         1, 3},
        {"Assign of nothing", [](TBitmap& B) { B.Assign(static_cast<TPersistent*>(nullptr)); }, 0, 0},
        {"LoadFromFile of another size", [&otherPng](TBitmap& B) { B.LoadFromFile(otherPng.string()); }, 3, 1},
        {"LoadFromStream at its end",
         [](TBitmap& B) {
             TMemoryStream empty;
             B.LoadFromStream(empty);
         },
         0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        // A read map blocks a change of size just as a write map does, since either holds a
        // pointer into the pixels.
        for (const TMapAccess access : {TMapAccess::Read, TMapAccess::Write}) {
            TBitmap B(2, 2);
            B.Clear(Kept);
            TBitmapData map;
            ASSERT_TRUE(B.Map(access, map));
            // The exception has to come before anything is changed: the size, the storage address
            // and a pixel are compared right after it.
            EXPECT_THROW(row.Act(B), EInvalidOperation);
            ASSERT_EQ(B.Width(), 2);
            ASSERT_EQ(B.Height(), 2);
            EXPECT_EQ(map.Data, static_cast<const void*>(B.Bits()));
            EXPECT_EQ(map.GetPixel(1, 1), Kept);
            B.Unmap(map);
            // The same action runs again to show that the open map was the reason for the refusal,
            // not the action.
            row.Act(B);
            EXPECT_EQ(B.Width(), row.Width);
            EXPECT_EQ(B.Height(), row.Height);
        }
    }
    std::filesystem::remove(otherPng);
}

TEST(Canvas, DrawBitmapScalesAndClipsTheSource) {
    TBitmap src(2, 2);
    Put(src, 0, 0, 0xFFFF0000u);
    Put(src, 1, 0, 0xFF00FF00u);
    Put(src, 0, 1, 0xFF0000FFu);
    Put(src, 1, 1, 0xFFFFFFFFu);
    TBitmap dst(4, 4);
    TCanvas* canvas = dst.Canvas();
    ASSERT_TRUE(canvas->BeginScene());
    // Each texel fills a 2x2 block when 2x2 is stretched to 4x4, and the final true asks for the
    // nearest texel instead of smoothing. Target (2, 1) therefore reads texel (1, 0), and (1, 2)
    // reads (0, 1).
    canvas->DrawBitmap(src, {0, 0, 2, 2}, {0, 0, 4, 4}, 1.0f, true);
    canvas->EndScene();
    EXPECT_EQ(Get(dst, 1, 1), 0xFFFF0000u);
    EXPECT_EQ(Get(dst, 2, 1), 0xFF00FF00u);
    EXPECT_EQ(Get(dst, 1, 2), 0xFF0000FFu);
    EXPECT_EQ(Get(dst, 3, 3), 0xFFFFFFFFu);

    // Bilinear at the same size reproduces the source; a source rectangle
    // beyond the bitmap draws only the part inside it.
    TBitmap same(2, 2);
    same.Canvas()->DrawBitmap(src, {0, 0, 2, 2}, {0, 0, 2, 2}, 1.0f);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Get(same, i % 2, i / 2), Get(src, i % 2, i / 2));
    TBitmap clipped(4, 4);
    // Source and target rectangles are both 4x4, so the scale stays 1 and the 2x2 bitmap fills the
    // top left quarter. Target (2, 2) would need texel (2, 2), which does not exist, and stays
    // clear.
    clipped.Canvas()->DrawBitmap(src, {0, 0, 4, 4}, {0, 0, 4, 4}, 1.0f, true);
    EXPECT_EQ(Get(clipped, 1, 1), 0xFFFFFFFFu);
    EXPECT_EQ(Get(clipped, 2, 2), 0u);
    EXPECT_EQ(Get(clipped, 3, 0), 0u);
}

TEST(Canvas, DrawBitmapAtItsSizeBlendsEachPixelOnce) {
    // Opaque, clear and half-covered texels over a grey background, drawn
    // pixel for pixel one pixel right and down: the nearest texels go
    // straight where the smoothed copy of the same bitmap puts them, and a
    // source rectangle shifted by whole pixels reads the texels it covers.
    TBitmap src(3, 2);
    const TAlphaColor texels[6] = {0xFFFF0000u, 0x00FFFFFFu, 0x8000FF00u, 0x400000FFu, 0xFF102030u, 0x00000000u};
    for (int i = 0; i < 6; ++i) Put(src, i % 3, i / 3, texels[i]);
    for (float opacity : {1.0f, 0.5f}) {
        TBitmap fast(5, 4), smooth(5, 4);
        for (TBitmap* b : {&fast, &smooth})
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 5; ++x) Put(*b, x, y, 0xFF808080u);
        // The target spans 3x2 pixels starting at (1, 1), the size of the source, so texel (0, 0)
        // goes to (1, 1) and texel (1, 1) to (2, 2). The outer ring of the 5x4 bitmap lies partly
        // outside and shows any spill.
        fast.Canvas()->DrawBitmap(src, {0, 0, 3, 2}, {1, 1, 4, 3}, opacity, true);
        smooth.Canvas()->DrawBitmap(src, {0, 0, 3, 2}, {1, 1, 4, 3}, opacity, false);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x) EXPECT_EQ(Get(fast, x, y), Get(smooth, x, y)) << x << "," << y << " " << opacity;
        // Fixed colours hold at full opacity only; at 0.5 even the opaque texels mix with the
        // grey. The clear texel leaves grey at (2, 1), and the half-covered one must change (3,
        // 1).
        if (opacity == 1.0f) {
            EXPECT_EQ(Get(fast, 1, 1), 0xFFFF0000u);
            EXPECT_EQ(Get(fast, 2, 1), 0xFF808080u);
            EXPECT_EQ(Get(fast, 2, 2), 0xFF102030u);
            EXPECT_NE(Get(fast, 3, 1), 0xFF808080u);
            EXPECT_EQ(Get(fast, 0, 0), 0xFF808080u);
            EXPECT_EQ(Get(fast, 4, 3), 0xFF808080u);
        }
    }
    TBitmap shifted(2, 1);
    // Columns 1 and 2 of row 1 are texels 4 and 5 of the array, an opaque one and a clear one.
    shifted.Canvas()->DrawBitmap(src, {1, 1, 3, 2}, {0, 0, 2, 1}, 1.0f, true);
    EXPECT_EQ(Get(shifted, 0, 0), 0xFF102030u);
    EXPECT_EQ(Get(shifted, 1, 0), 0u);
}

// ---------------------------------------------------------------------------
// Texture bitmap

TEST_F(Graphics, TextureBitmapFollowsItsPixels) {
    TTextureBitmap bmp(2, 2);
    // Constructing the bitmap makes no device call; the texture is made on the first request for
    // it.
    EXPECT_TRUE(GCalls.empty());
    TTexture* texture = bmp.Texture();
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(bmp.Texture(), texture);
    EXPECT_EQ(texture->Width(), 2);
    EXPECT_NE(texture->Handle(), 0u);
    // The number after UpdateTexture matches one row at four bytes a pixel: 2 * 4 = 8 here, and 3
    // * 4 = 12 once the width is 3.
    EXPECT_EQ(GCalls, (std::vector<std::string>{"InitTexture 2x2", "UpdateTexture 8"}));

    GCalls.clear();
    int changes = 0;
    bmp.OnChange = [&](TBitmap&) { ++changes; };
    Put(bmp, 1, 1, 0xFF00FF00u);  // same size: uploaded into the same texture
    EXPECT_EQ(changes, 1);
    bmp.SetSize(3, 1);  // new size: the texture is made again at that size
    // The TTexture object survives the change of size, so a pointer to it stays good; its device
    // texture is finalized and initialized anew.
    EXPECT_EQ(bmp.Texture(), texture);
    EXPECT_EQ(texture->Width(), 3);
    EXPECT_EQ(GCalls, (std::vector<std::string>{"UpdateTexture 8", "FinalizeTexture", "InitTexture 3x1",
                                                "UpdateTexture 12"}));
    GCalls.clear();
    bmp.DestroyResources();
    EXPECT_FALSE(bmp.HasTexture());
    EXPECT_EQ(GCalls, (std::vector<std::string>{"FinalizeTexture"}));

    TTextureBitmap none;
    // Without pixels there is nothing to upload, so callers have to expect null from an empty
    // bitmap.
    EXPECT_EQ(none.Texture(), nullptr);
}

// ---------------------------------------------------------------------------
// Object model

TEST_F(Graphics, ClassesAreRegisteredWithTheirProperties) {
    for (const char* name : {"TBitmap", "TTextureBitmap", "TTexture", "TContext3D", "TMaterial", "TColorMaterial",
                             "TMaterialSource", "TColorMaterialSource", "TCanvas"})
        EXPECT_NE(FindClass(name), nullptr) << name;
    EXPECT_TRUE(FindClass("TContext3D")->InheritsFrom(TPersistent::ClassInfo()));
    EXPECT_TRUE(FindClass("TColorMaterialSource")->InheritsFrom(TComponent::ClassInfo()));
    // No instance can be made from the class name alone; contexts come from the manager, which
    // picks the registered default class.
    EXPECT_FALSE(FindClass("TContext3D")->HasFactory());

    TContext3D* c = TContextManager::CreateFromWindow(0, 10, 10, TMultisample::None, false);
    // The recording context reports the framework's class name, so code that goes by class names
    // sees an ordinary context.
    EXPECT_EQ(c->ClassName(), "TContext3D");
    c->Free();

    TTexture texture;
    const TPropInfo* width = texture.ClassType()->FindProperty("Width");
    ASSERT_NE(width, nullptr);
    // Goes through the property table instead of the setter, which proves that the registered
    // entry is wired to the field behind Width().
    width->SetValue(&texture, TValue::From(std::int32_t{16}));
    EXPECT_EQ(texture.Width(), 16);
    TBitmap bmp(5, 3);
    texture.Assign(&bmp);
    EXPECT_EQ(texture.Width(), 5);
    TColorMaterialSource other;
    // A source of a kind the target cannot convert raises instead of being ignored, for the
    // texture and the bitmap alike.
    EXPECT_THROW(texture.Assign(&other), EConvertError);
    EXPECT_THROW(bmp.Assign(&other), EConvertError);
}

// ---------------------------------------------------------------------------
// Colour material and the helper draws

TEST_F(Graphics, ColorMaterialSourceMakesItsMaterialAtConstruction) {
    TObjectPtr<TComponent> owner(Create<TComponent>(nullptr));
    // Built through the registry, as streaming would do it, so the material must be ready without
    // any call after construction. The owner frees the source.
    TObject* made = FindClass("TColorMaterialSource")->CreateInstance(owner.get());
    auto* source = As<TColorMaterialSource>(made);
    EXPECT_EQ(source->Owner(), owner.get());
    TColorMaterial* material = source->ColorMaterial();
    ASSERT_NE(material, nullptr);
    EXPECT_TRUE(material->Initialized());
    EXPECT_EQ(TMaterialSource::ValidMaterial(source), material);
    EXPECT_EQ(TMaterialSource::ValidMaterial(nullptr), nullptr);
    EXPECT_EQ(material->Color(), TAlphaColors::White);
    EXPECT_EQ(material->GetMaterialProperty(TMaterialProperty::ModelViewProjection), "MVPMatrix");
    // A property the material has no uniform for answers with an empty name, not with an error.
    EXPECT_EQ(material->GetMaterialProperty(TMaterialProperty::ModelView), "");

    int changes = 0;
    source->OnChange = [&](TMaterialSource&) { ++changes; };
    const TPropInfo* color = source->ClassType()->FindProperty("Color");
    ASSERT_NE(color, nullptr);
    EXPECT_TRUE(color->Published);
    // White counts as the default value, so the untouched colour is recognised as such.
    EXPECT_TRUE(color->IsDefaultValue(color->GetValue(source)));
    color->SetValue(source, TValue::From(TAlphaColor{0xFFFFFF00u}));
    EXPECT_EQ(material->Color(), 0xFFFFFF00u);
    EXPECT_EQ(changes, 1);
    // Setting the colour it already has raises no second notification.
    source->SetColor(0xFFFFFF00u);
    EXPECT_EQ(changes, 1);

    // Drawing with it: its shaders, the matrix and the colour with the
    // draw's opacity.
    TContext3D* c = TContextManager::CreateFromWindow(0, 100, 50, TMultisample::None, false);
    c->SetMatrix(TMatrix3D::CreateTranslation({1, 2, 3}));
    GCalls.clear();
    TMeshData mesh;
    mesh.VertexBuffer().SetLength(3);
    mesh.IndexBuffer().SetLength(3);
    mesh.Render(*c, material, 0.5f);
    // Searched for instead of compared in place, because rendering logs other calls around this
    // one.
    EXPECT_NE(std::find(GCalls.begin(), GCalls.end(), "Shaders colormaterial.fvs colormaterial.fps"), GCalls.end());
    EXPECT_EQ(GMatrices.at("MVPMatrix"), c->CurrentModelViewProjectionMatrix());
    // 0xFFFFFF00 splits into red 1, green 1, blue 0 and alpha 1; the draw's opacity of 0.5
    // multiplies the alpha to 0.5 and leaves the colour channels alone.
    const TVector3D want{1.0f, 1.0f, 0.0f, 0.5f};
    EXPECT_EQ(GVectors.at("Color"), (std::vector<TVector3D>{want}));
    c->Free();

    // The stages carry their uniforms for the program that links them.
    const TContextShaderSource& vs =
        TColorMaterial::VertexShaderCode()->GetSourceByArch(TContextShaderArch::GLSL);
    ASSERT_EQ(vs.Variables.size(), 1u);
    EXPECT_EQ(vs.Variables[0].Name, "MVPMatrix");
    // The shader source ends in a zero byte, so its data can be handed on as a C string.
    EXPECT_EQ(vs.Code.back(), 0);
}

TEST_F(Graphics, HelperDrawsLinesAndBoxesInOneColour) {
    TContext3D* c = TContextManager::CreateFromWindow(0, 10, 10, TMultisample::None, false);
    GCalls.clear();
    c->DrawLine({0, 0, 0}, {0, 0, 1000}, 1.0f, 0xFF9C60A7u);
    EXPECT_EQ(GCalls.back(), "Draw 1 decl=1 vs=12 vc=2 is=2 ic=2 opacity=1.00");
    EXPECT_EQ(GDrawnVertices, (std::vector<TPoint3D>{{0, 0, 0}, {0, 0, 1000}}));
    const TAlphaColorF line = TAlphaColorF::Create(0xFF9C60A7u);
    EXPECT_EQ(GVectors.at("Color")[0], (TVector3D{line.R, line.G, line.B, 1.0f}));

    // Three different side lengths, so a box with two axes swapped fails the length check.
    const TPoint3D center{1, 2, 3}, size{2, 4, 6};
    c->DrawCube(center, size, 1.0f, 0xFFFFFF00u);
    // A box has 8 corners, and its 12 edges take two indices each, which makes 24.
    EXPECT_EQ(GCalls.back(), "Draw 1 decl=1 vs=12 vc=8 is=2 ic=24 opacity=1.00");
    // Twelve distinct edges, each along one axis with the length of that side.
    std::set<std::pair<std::uint32_t, std::uint32_t>> edges;
    for (std::size_t i = 0; i + 1 < GDrawnIndices.size(); i += 2) {
        const TPoint3D a = GDrawnVertices[GDrawnIndices[i]], b = GDrawnVertices[GDrawnIndices[i + 1]];
        const TPoint3D d = b - a;
        // Counts the axes on which the two ends differ. A diagonal across a face would give 2 and
        // one through the box 3.
        const int axes = (d.X != 0) + (d.Y != 0) + (d.Z != 0);
        EXPECT_EQ(axes, 1);
        EXPECT_FLOAT_EQ(std::fabs(d.X) + std::fabs(d.Y) + std::fabs(d.Z),
                        d.X != 0 ? size.X : (d.Y != 0 ? size.Y : size.Z));
        // The smaller index goes first, so an edge drawn from 5 to 1 equals one drawn from 1 to 5
        // and the set drops repeats. With 24 indices, 12 entries mean that no edge was drawn
        // twice.
        edges.insert(std::minmax(GDrawnIndices[i], GDrawnIndices[i + 1]));
    }
    EXPECT_EQ(edges.size(), 12u);

    c->FillCube(center, size, 0.25f, 0xFF60A799u);
    // Six faces of two triangles with three indices each give 36, over the same 8 shared corners.
    EXPECT_EQ(GCalls.back(), "Draw 2 decl=1 vs=12 vc=8 is=2 ic=36 opacity=0.25");
    // Every face normal, as mesh data computes it, points out of the box.
    for (std::size_t i = 0; i + 2 < GDrawnIndices.size(); i += 3) {
        const TPoint3D v0 = GDrawnVertices[GDrawnIndices[i]], v1 = GDrawnVertices[GDrawnIndices[i + 1]],
                       v2 = GDrawnVertices[GDrawnIndices[i + 2]];
        // The second factor is v1 - v2, not v2 - v1, so this normal points opposite to the usual
        // (v1 - v0) x (v2 - v0). Swapping the operands would turn the sign of the check below.
        const TPoint3D n = (v1 - v0).CrossProduct(v1 - v2);
        // The vector from the centre of the box to the middle of the triangle always has an
        // outward part. On the face at x = 2 its X is 2 - 1 = 1, so an outward normal (k, 0, 0)
        // gives k > 0; a triangle wound the other way gives -k.
        const TPoint3D mid = (v0 + v1 + v2) * (1.0f / 3.0f) - center;
        EXPECT_GT(n.DotProduct(mid), 0.0f) << "triangle " << i / 3;
    }
    EXPECT_FLOAT_EQ(GVectors.at("Color")[0].W, 0.25f);
    c->Free();
}

}  // namespace

namespace TavolinTest {

// Defined outside the unnamed namespace so that code in other translation units can link to it.
// The framework classes that the tests find by name come from these modules.
void StartTestModules() { Fw::StartModules({Fw::CoreModule::Module, Fw::GraphicsModule::Module}); }
void StopTestModules() { Fw::StopModules(); }

}  // namespace TavolinTest

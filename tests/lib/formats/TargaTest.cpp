// Targa reading and writing, the load and save wrappers around it, and the
// hand-over to a framework bitmap.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ImagingTestSupport.h"
#include "framework/graphics/Bitmap.h"
#include "framework/rtl/Streams.h"
#include "lib/formats/Tavolin.Imaging.DDS.h"
#include "lib/formats/Tavolin.Imaging.TGA.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace TargaTestFile {

using namespace Tavolin;
using namespace ImagingTest;
using F = TImageDataFormat;
namespace fs = std::filesystem;

namespace {

Bytes Header(int type, int w, int h, int depth, int desc, int mapType = 0, int mapLength = 0, int entrySize = 0,
             int idLength = 0) {
    Bytes b(18, 0);
    b[0] = static_cast<std::uint8_t>(idLength);
    b[1] = static_cast<std::uint8_t>(mapType);
    b[2] = static_cast<std::uint8_t>(type);
    Put16(b, 5, static_cast<std::uint16_t>(mapLength));
    b[7] = static_cast<std::uint8_t>(entrySize);
    Put16(b, 12, static_cast<std::uint16_t>(w));
    Put16(b, 14, static_cast<std::uint16_t>(h));
    b[16] = static_cast<std::uint8_t>(depth);
    b[17] = static_cast<std::uint8_t>(desc);
    return b;
}

Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class TargaTest : public ::testing::Test {
protected:
    void SetUp() override {
        FDir = fs::temp_directory_path() / ("tavolin-tga-" + std::to_string(::getpid()));
        fs::create_directories(FDir);
    }
    void TearDown() override { fs::remove_all(FDir); }
    std::string PathOf(const std::string& name) const { return (FDir / name).string(); }

    bool Load(const Bytes& file, TImages& images) {
        return FTga.LoadFromMemory(file.data(), static_cast<std::int32_t>(file.size()), images.A);
    }
    Bytes Save(const TImageData& image, bool rle = false) {
        FTga.SetUseRLE(rle);
        Bytes out(1 << 20);
        std::int32_t size = static_cast<std::int32_t>(out.size());
        TDynImageDataArray one{image};
        EXPECT_TRUE(FTga.SaveToMemory(out.data(), size, one));
        out.resize(static_cast<std::size_t>(size));
        FTga.SetUseRLE(false);
        return out;
    }

    fs::path FDir;
    TTargaFileFormat FTga;
};

}  // namespace

TEST_F(TargaTest, ReadsTrueColourGrayAndMappedFiles) {
    // Bottom-up 24-bit: the last stored row comes first.
    TImages a;
    ASSERT_TRUE(Load(Cat(Header(2, 2, 2, 24, 0), {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4}), a));
    EXPECT_EQ(a.A[0].Format, F::R8G8B8);
    EXPECT_EQ(a.Pixels(0), Bytes({3, 3, 3, 4, 4, 4, 1, 1, 1, 2, 2, 2}));
    TImages b;
    ASSERT_TRUE(Load(Cat(Header(2, 2, 2, 24, 0x20), {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4}), b));
    EXPECT_EQ(b.Pixels(0), Bytes({1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4}));
    // 16 bits: all top bits clear gives X1R5G5B5, one set keeps A1R5G5B5.
    TImages c;
    ASSERT_TRUE(Load(Cat(Header(2, 2, 1, 16, 0x20), {0xFF, 0x7F, 0x00, 0x00}), c));
    EXPECT_EQ(c.A[0].Format, F::X1R5G5B5);
    TImages d;
    ASSERT_TRUE(Load(Cat(Header(2, 2, 1, 16, 0x20), {0xFF, 0x7F, 0x00, 0x80}), d));
    EXPECT_EQ(d.A[0].Format, F::A1R5G5B5);
    // Widened to eight bits a channel, full channels are 255 and the opaque
    // pixel stays opaque.
    ASSERT_TRUE(ConvertImageData(d.A[0], F::A8R8G8B8));
    EXPECT_EQ(d.Pixels(0), Bytes({255, 255, 255, 0, 0, 0, 0, 255}));
    // Gray at depth 16 carries alpha.
    TImages g;
    ASSERT_TRUE(Load(Cat(Header(3, 2, 1, 16, 0x20), {10, 20, 30, 40}), g));
    EXPECT_EQ(g.A[0].Format, F::A8Gray8);
    EXPECT_EQ(g.Pixels(0), Bytes({10, 20, 30, 40}));
    TImages g8;
    ASSERT_TRUE(Load(Cat(Header(11, 4, 1, 8, 0x20), {0x83, 77}), g8));
    EXPECT_EQ(g8.A[0].Format, F::Gray8);
    EXPECT_EQ(g8.Pixels(0), Bytes(4, 77));
    // Colour-mapped with 16-bit entries: alpha from bit 15, or 255 for all when none sets it.
    TImages m;
    // Five-bit channels widen to the full range (31 is 255, 16 is 132).
    ASSERT_TRUE(Load(Cat(Cat(Header(1, 2, 1, 8, 0x20, 1, 2, 16), {0x1F, 0x00, 0xE0, 0xFF}), {0, 1}), m));
    EXPECT_EQ(m.A[0].Format, F::Index8);
    EXPECT_EQ(m.A[0].Palette[0].Color, 0x000000FFu);
    EXPECT_EQ(m.A[0].Palette[1].Color, 0xFFFFFF00u);
    TImages m2;
    ASSERT_TRUE(Load(Cat(Cat(Header(1, 2, 1, 8, 0x20, 1, 2, 16), {0x1F, 0x00, 0x10, 0x02}), {0, 1}), m2));
    EXPECT_EQ(m2.A[0].Palette[0].Color, 0xFF0000FFu);
    EXPECT_EQ(m2.A[0].Palette[1].Color, 0xFF008484u);
    TImages m24;
    ASSERT_TRUE(Load(Cat(Cat(Header(9, 3, 1, 8, 0x20, 1, 1, 24, 2), {'i', 'd', 5, 6, 7}), {0x82, 0}), m24));
    EXPECT_EQ(m24.A[0].Palette[0].Color, 0xFF070605u);
    EXPECT_EQ(m24.Pixels(0), Bytes(3, 0));
    // A colour map in a true-colour file is skipped.
    TImages skip;
    ASSERT_TRUE(Load(Cat(Cat(Header(2, 1, 1, 24, 0x20, 1, 2, 24), {9, 9, 9, 8, 8, 8}), {1, 2, 3}), skip));
    EXPECT_EQ(skip.Pixels(0), Bytes({1, 2, 3}));
}

TEST_F(TargaTest, RunLengthPacketsAndTrailer) {
    // A repeat packet 0x83 gives four equal pixels, packets cross rows.
    TImages a;
    ASSERT_TRUE(Load(Cat(Header(10, 3, 2, 24, 0x20), {0x83, 1, 2, 3, 0x01, 4, 5, 6, 7, 8, 9}), a));
    EXPECT_EQ(a.Pixels(0), Bytes({1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // Bottom-up: the same packets, the rows in reverse order.
    TImages up;
    ASSERT_TRUE(Load(Cat(Header(10, 3, 2, 24, 0), {0x83, 1, 2, 3, 0x01, 4, 5, 6, 7, 8, 9}), up));
    EXPECT_EQ(up.Pixels(0), Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 2, 3, 1, 2, 3, 1, 2, 3}));
    // Extension area and footer are consumed; the stream ends after them.
    Bytes ext(495, 0);
    Put16(ext, 0, 495);
    Bytes footer(26, 0);
    std::memcpy(&footer[8], "TRUEVISION-XFILE", 16);
    footer[24] = '.';
    const Bytes file = Cat(Cat(Cat(Header(10, 3, 2, 24, 0x20), {0x85, 1, 2, 3}), ext), footer);
    Fw::TBytesStream stream(Cat(file, {}));
    TImages b;
    ASSERT_TRUE(FTga.LoadFromStream(stream, b.A));
    EXPECT_EQ(stream.Position(), static_cast<std::int64_t>(file.size()));
    // Data after the image that is no trailer is left in the stream.
    Fw::TBytesStream more(Cat(Cat(Header(2, 1, 1, 8, 0x20), {5}), Bytes(40, 1)));
    TImages c;
    ASSERT_TRUE(FTga.LoadFromStream(more, c.A));
    EXPECT_EQ(more.Position(), 19);
    // A packet running past the last pixel stops there.
    TImages d;
    ASSERT_TRUE(Load(Cat(Header(11, 2, 1, 8, 0x20), {0x8F, 9}), d));
    EXPECT_EQ(d.Pixels(0), Bytes({9, 9}));
}

TEST_F(TargaTest, WritesTheHeaderAndPacketsExactly) {
    TImage argb(2, 1, F::A8R8G8B8, {1, 2, 3, 4, 5, 6, 7, 8});
    const Bytes raw = Save(argb.D);
    EXPECT_EQ(raw, Cat(Header(2, 2, 1, 32, 0x28), {1, 2, 3, 4, 5, 6, 7, 8}));
    // A B C D: a raw packet of 3 and one of 1; A A B: a repeat of 2 then a raw 1.
    TImage distinct(4, 1, F::Gray8, {10, 20, 30, 40});
    EXPECT_EQ(Save(distinct.D, true), Cat(Header(11, 4, 1, 8, 0x20), {2, 10, 20, 30, 0, 40}));
    TImage pair(3, 1, F::Gray8, {10, 10, 20});
    EXPECT_EQ(Save(pair.D, true), Cat(Header(11, 3, 1, 8, 0x20), {0x81, 10, 0, 20}));
    TImage runs(300, 1, F::Gray8, Bytes(300, 6));
    EXPECT_EQ(Save(runs.D, true), Cat(Header(11, 300, 1, 8, 0x20), {0xFF, 6, 0xFF, 6, 0xAB, 6}));
    // Rows are encoded separately.
    TImage rows(2, 2, F::Gray8, {1, 1, 1, 1});
    EXPECT_EQ(Save(rows.D, true), Cat(Header(11, 2, 2, 8, 0x20), {0x81, 1, 0x81, 1}));
    // Index8: a 256-entry map of 24-bit entries before the pixels.
    TImage idx(1, 1, F::Index8, {3});
    idx.D.Palette[3].Color = 0x80102030u;
    const Bytes mapped = Save(idx.D);
    ASSERT_EQ(mapped.size(), 18u + 768 + 1);
    EXPECT_EQ(mapped[1], 1);
    EXPECT_EQ(mapped[2], 1);
    EXPECT_EQ(mapped[5] | (mapped[6] << 8), 256);
    EXPECT_EQ(mapped[7], 24);
    EXPECT_EQ(Bytes(mapped.begin() + 18 + 9, mapped.begin() + 18 + 12), Bytes({0x30, 0x20, 0x10}));
    // A1R5G5B5 keeps its bit; other formats go to their savable form.
    TImage a1(1, 1, F::A1R5G5B5, {0, 0x80});
    const Bytes a1file = Save(a1.D);
    EXPECT_EQ(a1file[17], 0x21);
    EXPECT_EQ(a1file[16], 16);
    TImage ga(1, 1, F::A8Gray8, {50, 60});
    const Bytes gafile = Save(ga.D);
    EXPECT_EQ(gafile, Cat(Header(2, 1, 1, 32, 0x28), {50, 50, 50, 60}));
    TImage rgb565(1, 1, F::R5G6B5, {0x00, 0xF8});
    EXPECT_EQ(Save(rgb565.D)[16], 16);
    TImage f(1, 1, F::R32F, {0, 0, 0x80, 0x3F});
    EXPECT_EQ(Save(f.D), Cat(Header(2, 1, 1, 24, 0x20), {0, 0, 255}));
    // Round trips of the five formats, raw and run-length, also one pixel
    // wide, where every pixel takes a packet of its own (twice its bytes
    // for gray).
    for (const auto& [w, h] : {std::pair{7, 5}, std::pair{1, 65}})
    for (F format : {F::Index8, F::Gray8, F::A1R5G5B5, F::R8G8B8, F::A8R8G8B8})
        for (bool rle : {false, true}) {
            TImage image(w, h, format, Noise(static_cast<std::size_t>(w * h * 4), static_cast<std::uint32_t>(format)));
            if (format == F::A1R5G5B5) image.Bits()[1] |= 0x80;
            if (image.D.Palette) std::memcpy(image.D.Palette, Noise(1024, 9).data(), 1024);
            TImages back;
            ASSERT_TRUE(Load(Save(image.D, rle), back)) << GetImageFormatName(format);
            EXPECT_EQ(back.A[0].Format, format);
            EXPECT_EQ(back.Pixels(0), image.Pixels()) << GetImageFormatName(format) << rle;
        }
}

TEST_F(TargaTest, LoadErrorsAreImagingErrors) {
    // A truncated file is an error, never zero pixels.
    const Bytes whole = Cat(Header(2, 4, 4, 32, 0x20), Noise(64, 1));
    for (std::size_t cut : {18u, 19u, 50u, 81u}) {
        TImages images;
        const Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_THROW(Load(part, images), EImagingError) << cut;
        EXPECT_TRUE(images.A.empty());
    }
    TImages rle;
    EXPECT_THROW(Load(Cat(Header(10, 4, 4, 24, 0x20), {0x8E, 1, 2, 3, 0x85}), rle), EImagingError);
    // A huge header is refused before anything is allocated for it.
    TImages huge;
    EXPECT_THROW(Load(Cat(Header(2, 65535, 65535, 32, 0x20), {1, 2, 3}), huge), EImagingError);
    TImages hugeRle;
    EXPECT_THROW(Load(Cat(Header(10, 65535, 65535, 8, 0x20), Bytes(100, 0xFF)), hugeRle), EImagingError);
    // Not a Targa header: the "not valid image" error, wrapped.
    const Bytes junk = {0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 8, 0};
    TImages none;
    try {
        Load(junk, none);
        FAIL();
    } catch (const EImagingError& e) {
        const std::string expected =
            Fw::Format("Error while loading images from memory %p (%d Bytes) (file format: tga). Exception Message: "
                       "Memory %p (%d Bytes) does not contain valid image in \"Truevision Targa Image\" format.",
                       static_cast<const void*>(junk.data()), 18, static_cast<const void*>(junk.data()), 18);
        EXPECT_EQ(e.what(), expected);
    }
    TImages zero;
    EXPECT_THROW(Load(Header(2, 0, 5, 24, 0x20), zero), EImagingError);
}

TEST_F(TargaTest, StreamErrorsRestoreThePosition) {
    // A PNG signature through the DDS format.
    Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    png.resize(200, 0);
    Fw::TBytesStream stream(png);
    stream.SetPosition(3);
    TDDSFileFormat dds;
    TImages images;
    try {
        dds.LoadFromStream(stream, images.A);
        FAIL();
    } catch (const EImagingError& e) {
        const std::string text = e.what();
        EXPECT_EQ(text.rfind("Error while loading images from stream ", 0), 0u);
        EXPECT_NE(text.find(Fw::Format(". Exception Message: Stream %p does not contain valid image in "
                                       "\"DirectDraw Surface\" format.",
                                       static_cast<const void*>(&stream))),
                  std::string::npos)
            << text;
    }
    EXPECT_EQ(stream.Position(), 3);
    // A missing file.
    EXPECT_THROW(FTga.LoadFromFile(PathOf("missing.tga"), images.A), EImagingError);
}

TEST_F(TargaTest, AFailedLastWriteFailsTheSave) {
    // The files fit in the buffered stream's block, so their only write to
    // the disk is the one made on closing. A child process whose file size
    // limit stops that write must see the save fail.
    struct Case {
        const char* Name;
        TImageFileFormat* Format;
    };
    TDDSFileFormat dds;
    const Case cases[] = {{"limited.tga", &FTga}, {"limited.dds", &dds}};
    for (const Case& c : cases) {
        const std::string file = PathOf(c.Name);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{100, 100};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            TImages images;
            images.A.resize(1);
            CreateImageData(8, 8, F::A8R8G8B8, images.A[0]);
            int code = 2;
            try {
                code = c.Format->SaveToFile(file, images.A) ? 1 : 3;
            } catch (const EImagingError& e) {
                code = std::string(e.what()).find("write failed") != std::string::npos ? 0 : 4;
            } catch (...) {
                code = 5;
            }
            ::_exit(code);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << c.Name;
        // 0: EImagingError naming the failed write; 1: reported success.
        EXPECT_EQ(WEXITSTATUS(status), 0) << c.Name;
    }
}

TEST_F(TargaTest, SavingSplitsSingleImageFormatsIntoNumberedFiles) {
    TImages three;
    three.A.resize(3);
    for (int i = 0; i < 3; ++i) CreateImageData(2, 2, F::Gray8, three.A[static_cast<std::size_t>(i)]);
    // A "%" in the name is taken as it is.
    const std::string name = PathOf("a%d%s.tga");
    ASSERT_TRUE(FTga.SaveToFile(name, three.A));
    for (const char* n : {"a%d%s000.tga", "a%d%s001.tga", "a%d%s002.tga"}) EXPECT_TRUE(fs::exists(PathOf(n))) << n;
    EXPECT_FALSE(fs::exists(name));
    ASSERT_TRUE(FTga.SaveToFile(PathOf("b.tga"), three.A, true));
    EXPECT_TRUE(fs::exists(PathOf("b.tga")));
    EXPECT_FALSE(fs::exists(PathOf("b000.tga")));
    TImages back;
    ASSERT_TRUE(FTga.LoadFromFile(PathOf("a%d%s001.tga"), back.A));
    EXPECT_EQ(back.A[0].Width, 2);
    // Streams take the images one after another.
    Fw::TBytesStream stream;
    ASSERT_TRUE(FTga.SaveToStream(stream, three.A));
    EXPECT_EQ(stream.Size(), 3 * (18 + 4));
    // A memory block too small for the file is an error, not a cut file.
    Bytes small(20);
    std::int32_t size = 20;
    EXPECT_THROW(FTga.SaveToMemory(small.data(), size, three.A), EImagingError);
    // The save override converts first.
    ASSERT_TRUE(ImagingOptionStack().Push());
    SetImagingOption(ImagingSaveOverrideFormat, static_cast<std::int32_t>(F::A8R8G8B8));
    Fw::TBytesStream over;
    ASSERT_TRUE(FTga.SaveToStream(over, three.A, true));
    EXPECT_EQ(over.Size(), 18 + 16);
    ASSERT_TRUE(ImagingOptionStack().Pop());
}

TEST_F(TargaTest, LoadOverrideConvertsEveryImage) {
    ASSERT_TRUE(ImagingOptionStack().Push());
    SetImagingOption(ImagingLoadOverrideFormat, static_cast<std::int32_t>(F::A8R8G8B8));
    TImages images;
    ASSERT_TRUE(Load(Cat(Header(3, 1, 1, 8, 0x20), {7}), images));
    EXPECT_EQ(images.A[0].Format, F::A8R8G8B8);
    EXPECT_EQ(images.Pixels(0), Bytes({7, 7, 7, 255}));
    ASSERT_TRUE(ImagingOptionStack().Pop());
}

TEST_F(TargaTest, BitmapHandOver) {
    // A 24-bit picture reaches the bitmap intact.
    TImages rgb;
    ASSERT_TRUE(Load(Cat(Header(2, 2, 1, 24, 0x20), {1, 2, 3, 4, 5, 6}), rgb));
    Fw::TBitmap bitmap;
    ImageDataToBitmap(rgb.A[0], bitmap);
    ASSERT_EQ(bitmap.Width(), 2);
    ASSERT_EQ(bitmap.Height(), 1);
    EXPECT_EQ(bitmap.Bits()[0], 0xFF030201u);
    EXPECT_EQ(bitmap.Bits()[1], 0xFF060504u);
    // Paletted, gray, 16-bit and float pictures are converted too.
    TImage idx(2, 1, F::Index8, {1, 0});
    idx.D.Palette[0].Color = 0x80112233u;
    idx.D.Palette[1].Color = 0xFF445566u;
    ImageDataToBitmap(idx.D, bitmap);
    EXPECT_EQ(bitmap.Bits()[0], 0xFF445566u);
    EXPECT_EQ(bitmap.Bits()[1], 0x80112233u);
    TImage r565(1, 2, F::R5G6B5, {0x00, 0xF8, 0x1F, 0x00});
    ImageDataToBitmap(r565.D, bitmap);
    EXPECT_EQ(bitmap.Width(), 1);
    // Full five-bit channels are full eight-bit channels.
    EXPECT_EQ(bitmap.Bits()[0], 0xFFFF0000u);
    EXPECT_EQ(bitmap.Bits()[1], 0xFF0000FFu);
    TImage argb(1, 1, F::A8R8G8B8, {1, 2, 3, 4});
    ImageDataToBitmap(argb.D, bitmap);
    EXPECT_EQ(bitmap.Bits()[0], 0x04030201u);
    TImage dxt(4, 4, F::DXT1, {0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0});
    ImageDataToBitmap(dxt.D, bitmap);
    EXPECT_EQ(bitmap.Width(), 4);
    EXPECT_EQ(bitmap.Bits()[15], 0xFFFF0000u);
}

TEST_F(TargaTest, TwoThreadsLoadAtOnce) {
    // Each thread has its own I/O set and its own colour reduction tables.
    TImage picture(64, 64, F::A8R8G8B8, Noise(64 * 64 * 4, 5));
    const Bytes file = Save(picture.D, true);
    const std::string onDisk = PathOf("threads.tga");
    WriteFileBytes(onDisk, file);
    bool ok[2] = {true, true};
    auto work = [&](int which) {
        TTargaFileFormat tga;
        for (int i = 0; i < 20; ++i) {
            TImages images;
            const bool loaded = which == 0 ? tga.LoadFromFile(onDisk, images.A)
                                           : tga.LoadFromMemory(file.data(), static_cast<std::int32_t>(file.size()), images.A);
            if (!loaded || images.Pixels(0) != picture.Pixels()) ok[which] = false;
            if (!ConvertImageData(images.A[0], F::Index8)) ok[which] = false;
        }
    };
    std::thread a(work, 0), b(work, 1);
    a.join();
    b.join();
    EXPECT_TRUE(ok[0]);
    EXPECT_TRUE(ok[1]);
}

}  // namespace TargaTestFile

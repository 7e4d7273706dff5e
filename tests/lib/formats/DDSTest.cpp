// DDS reading from hand-built headers, and writing.
#include <gtest/gtest.h>

#include "ImagingTestSupport.h"
#include "framework/rtl/Streams.h"
#include "lib/formats/Tavolin.Imaging.DDS.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace DDSTestFile {

using namespace Tavolin;
using namespace ImagingTest;
using F = TImageDataFormat;

namespace {

// Builds DDS files byte by byte in memory to check what the reader makes of them, then checks the
// headers and pixels the writer produces. The THeader defaults describe a 4 x 4 uncompressed
// 32-bit image; a test changes the fields it cares about, Build lays them out as 128 bytes and Cat
// appends the pixel data. Load and Save pass such bytes through the fixture's one TDDSFileFormat,
// whose Loaded values are read right after a load and whose save settings stay until changed.
// gtest creates a new fixture for each test, so no setting leaks from one to the next.
struct THeader {
    std::uint32_t Flags = 0x81007, Height = 4, Width = 4, Pitch = 0, Depth = 0, MipMaps = 0;
    std::uint32_t PFFlags = 0x40, FourCC = 0, Bits = 32, R = 0xFF0000, G = 0xFF00, B = 0xFF, A = 0;
    std::uint32_t Caps = 0x1000, Caps2 = 0;

    // The 4-byte magic is followed by a 124-byte header, 128 bytes in all. The pixel format is a
    // nested block with its own size, 32, at offset 76. Bytes that are not written stay zero.
    Bytes Build() const {
        Bytes b(128, 0);
        std::memcpy(b.data(), "DDS ", 4);
        Put32(b, 4, 124);
        Put32(b, 8, Flags);
        Put32(b, 12, Height);
        Put32(b, 16, Width);
        Put32(b, 20, Pitch);
        Put32(b, 24, Depth);
        Put32(b, 28, MipMaps);
        Put32(b, 76, 32);
        Put32(b, 80, PFFlags);
        Put32(b, 84, FourCC);
        Put32(b, 88, Bits);
        Put32(b, 92, R);
        Put32(b, 96, G);
        Put32(b, 100, B);
        Put32(b, 104, A);
        Put32(b, 108, Caps);
        Put32(b, 112, Caps2);
        return b;
    }
};

// Packs four characters with the first in the lowest byte, so "DXT1" gives 0x31545844. The string
// must hold at least four characters; the cast keeps the shift by 24 in unsigned arithmetic.
std::uint32_t Code(const char* s) { return s[0] | (s[1] << 8) | (s[2] << 16) | (static_cast<std::uint32_t>(s[3]) << 24); }

// The first argument is taken by value, so the caller's bytes stay as they were and only the copy
// grows.
Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class DDSTest : public ::testing::Test {
protected:
    // A refusal has two forms here: false for a pixel format that is not supported, and an
    // EImagingError, passed on to the test, for damaged data.
    bool Load(const Bytes& file, TImages& images) {
        return FDds.LoadFromMemory(file.data(), static_cast<std::int32_t>(file.size()), images.A);
    }
    // Uses EXPECT because gtest's ASSERT macros need a function returning void. After a failed
    // save the test therefore goes on with whatever bytes were written.
    Bytes Save(const TDynImageDataArray& images, bool onlyFirst = false) {
        Fw::TBytesStream stream;
        EXPECT_TRUE(FDds.SaveToStream(stream, images, onlyFirst));
        return stream.Bytes();
    }
    TDDSFileFormat FDds;
};

}  // namespace

TEST_F(DDSTest, MipMapsOfABlockFile) {
    THeader h;
    h.Width = h.Height = 256;
    h.MipMaps = 9;
    // The default 0x81007 plus 0x20000, the flag that marks the mipmap count as valid.
    h.Flags = 0xA1007;
    h.PFFlags = 0x4;
    h.FourCC = Code("DXT1");
    // DXT1 stores a 4 x 4 block in 8 bytes, half a byte per pixel, so the top level takes 32768
    // bytes.
    h.Pitch = 256 * 256 / 2;
    std::size_t total = 0;
    // Sums the nine levels from 256 down to 1. A level below 4 pixels still takes one whole block,
    // so the last three add 8 bytes each: 32768 + 8192 + 2048 + 512 + 128 + 32 + 24 = 43704.
    for (int s = 256; s >= 1; s /= 2) total += static_cast<std::size_t>(std::max(1, s / 4)) * std::max(1, s / 4) * 8;
    TImages images;
    ASSERT_TRUE(Load(Cat(h.Build(), Noise(total, 1)), images));
    ASSERT_EQ(images.A.size(), 9u);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(images.A[i].Format, F::DXT1);
        // Block images are stored with sides of at least one block: levels 7 and 8 would be 2 and
        // 1 pixels wide but report 4.
        EXPECT_EQ(images.A[i].Width, std::max(4, 256 >> i));
    }
    EXPECT_EQ(images.A[8].Size, 8);
    EXPECT_EQ(FDds.LoadedMipMapCount(), 9);
    EXPECT_EQ(GetImagingOption(ImagingDDSLoadedMipMapCount), 9);
    // More levels than the size allows are capped.
    h.MipMaps = 40;
    TImages capped;
    ASSERT_TRUE(Load(Cat(h.Build(), Noise(total, 1)), capped));
    EXPECT_EQ(capped.A.size(), 9u);
    // Both files carry the same noise, so an equal last level shows that the cap does not change
    // where the levels are read from.
    EXPECT_EQ(capped.Pixels(8), images.Pixels(8));
}

TEST_F(DDSTest, CubeMapsAndVolumes) {
    THeader h;
    h.Width = h.Height = 2;
    // The cube map bit together with the bits of all six faces.
    h.Caps2 = 0x200 | 0xFC00;
    h.Bits = 24;
    // A 2 x 2 face at 24 bits takes 12 bytes without padding, so face 5 starts at byte 60.
    const Bytes faces = Noise(6 * 12, 2);
    TImages cube;
    ASSERT_TRUE(Load(Cat(h.Build(), faces), cube));
    ASSERT_EQ(cube.A.size(), 6u);
    EXPECT_TRUE(FDds.LoadedCubeMap());
    // For a cube map the depth is the number of faces, although the header's Depth is 0.
    EXPECT_EQ(FDds.LoadedDepth(), 6);
    EXPECT_EQ(cube.Pixels(5), Bytes(faces.begin() + 60, faces.end()));
    // A volume of depth 4 with 3 levels: 4 + 2 + 1 slices.
    THeader v;
    v.Width = v.Height = 4;
    v.Depth = 4;
    v.MipMaps = 3;
    v.Flags = 0xA1007 | 0x800000;
    v.Caps2 = 0x200000;
    v.PFFlags = 0x20000;
    v.Bits = 8;
    TImages volume;
    // All slices of a level lie together before the next level begins: images 0 to 3 are 4 x 4, 4
    // and 5 are 2 x 2, and 6 is 1 x 1. That makes 64 + 8 + 1 = 73 bytes.
    ASSERT_TRUE(Load(Cat(v.Build(), Noise(4 * 16 + 2 * 4 + 1, 3)), volume));
    ASSERT_EQ(volume.A.size(), 7u);
    EXPECT_EQ(volume.A[3].Width, 4);
    EXPECT_EQ(volume.A[4].Width, 2);
    EXPECT_EQ(volume.A[6].Width, 1);
    EXPECT_TRUE(FDds.LoadedVolume());
    EXPECT_EQ(FDds.LoadedDepth(), 4);
}

TEST_F(DDSTest, PixelFormatsFromMasks) {
    struct Row {
        std::uint32_t PF, Bits, R, G, B, A;
        F Format;
        Bytes In, Out;
    };
    // Each row gives a header's pixel format, one pixel as stored in the file and the same pixel
    // as expected in memory. Where the red mask is 0xFF, red comes first in the file and the
    // loader swaps it with blue, so {1, 2, 3, 4} becomes {3, 2, 1, 4}; the fourth byte stays in
    // place.
    const Row rows[] = {
        {0x41, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, F::A8R8G8B8, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {0x41, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, F::A8R8G8B8, {1, 2, 3, 4}, {3, 2, 1, 4}},
        {0x40, 32, 0xFF, 0xFF00, 0xFF0000, 0, F::X8R8G8B8, {1, 2, 3, 4}, {3, 2, 1, 4}},
        {0x40, 16, 0xF800, 0x7E0, 0x1F, 0, F::R5G6B5, {5, 6}, {5, 6}},
        {0x40, 16, 0x7C00, 0x3E0, 0x1F, 0, F::X1R5G5B5, {5, 6}, {5, 6}},
        {0x41, 16, 0xF00, 0xF0, 0xF, 0xF000, F::A4R4G4B4, {5, 6}, {5, 6}},
        {0x41, 16, 0x7C00, 0x3E0, 0x1F, 0x8000, F::A1R5G5B5, {5, 6}, {5, 6}},
        {0x40, 8, 0xE0, 0x1C, 0x3, 0, F::R3G3B2, {5}, {5}},
        {0x20000, 16, 0xFFFF, 0, 0, 0, F::Gray16, {5, 6}, {5, 6}},
        {0x20001, 16, 0xFF, 0, 0, 0xFF00, F::A8Gray8, {5, 6}, {5, 6}},
        {0x40000, 32, 0xFF, 0xFF00, 0xFF0000, 0, F::X8R8G8B8, {1, 2, 3, 4}, {3, 2, 1, 4}},
        {0x80000, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, F::A8R8G8B8, {1, 2, 3, 4}, {3, 2, 1, 4}},
    };
    for (const Row& r : rows) {
        THeader h;
        h.Width = 1;
        h.Height = 1;
        h.PFFlags = r.PF;
        h.Bits = r.Bits;
        h.R = r.R;
        h.G = r.G;
        h.B = r.B;
        h.A = r.A;
        TImages images;
        ASSERT_TRUE(Load(Cat(h.Build(), r.In), images)) << GetImageFormatName(r.Format);
        EXPECT_EQ(images.A[0].Format, r.Format);
        EXPECT_EQ(images.Pixels(0), r.Out) << GetImageFormatName(r.Format);
    }
    // Unknown codes and masks give false without a message.
    for (const char* code : {"DXT2", "DXT4", "BC7X"}) {
        THeader h;
        h.PFFlags = 0x4;
        h.FourCC = Code(code);
        TImages images;
        // 64 bytes are more than a 4 x 4 image needs in these block formats, so the refusal comes
        // from the code and not from missing data.
        EXPECT_FALSE(Load(Cat(h.Build(), Bytes(64, 0)), images)) << code;
        EXPECT_TRUE(images.A.empty());
    }
    THeader odd;
    odd.Bits = 16;
    // Green and blue keep their 32-bit defaults, 0xFF00 and 0xFF, so the three masks overlap and
    // fit no 16-bit format.
    odd.R = 0x1F;
    TImages none;
    EXPECT_FALSE(Load(Cat(odd.Build(), Bytes(64, 0)), none));
}

TEST_F(DDSTest, PitchRowsAndSizeRules) {
    // 24-bit, width 3, pitch 12: rows of 9 bytes out of 12.
    THeader h;
    // Replaces the linear size flag 0x80000 of the defaults with the pitch flag 0x8, so that Pitch
    // now means bytes per row.
    h.Flags = 0x1007 | 0x8;
    h.Width = 3;
    h.Height = 2;
    h.Pitch = 12;
    h.Bits = 24;
    Bytes rows = Noise(24, 4);
    TImages images;
    ASSERT_TRUE(Load(Cat(h.Build(), rows), images));
    Bytes expected(rows.begin(), rows.begin() + 9);
    // The second row starts at byte 12 and ends before byte 21; bytes 9 to 11 and 21 to 23 are
    // padding.
    expected.insert(expected.end(), rows.begin() + 12, rows.begin() + 21);
    EXPECT_EQ(images.Pixels(0), expected);
    // A pitch below the row size is refused.
    h.Pitch = 8;
    TImages low;
    // Three pixels of 3 bytes need 9 bytes, one more than this pitch. Unlike an unknown format,
    // this is an exception and not false.
    EXPECT_THROW(Load(Cat(h.Build(), rows), low), EImagingError);
    // A first image's oversized linear size: the excess is skipped.
    THeader lin;
    lin.Width = 2;
    lin.Height = 1;
    lin.Bits = 24;
    // Here Pitch is the linear size of the first image. Its pixels take 2 x 1 x 3 = 6 bytes, so 4
    // bytes are skipped and the 1 x 1 level starts at byte 10.
    lin.Pitch = 10;
    lin.MipMaps = 2;
    lin.Flags = 0xA1007;
    TImages skipped;
    ASSERT_TRUE(Load(Cat(lin.Build(), {1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 7, 8, 9}), skipped));
    EXPECT_EQ(skipped.Pixels(0), Bytes({1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(skipped.Pixels(1), Bytes({7, 8, 9}));
    // Block data is read whole even when the header says pitch (its rows
    // have no byte width of their own).
    THeader blocks;
    blocks.Flags = 0x1007 | 0x8;
    blocks.Width = blocks.Height = 8;
    // One row of two DXT1 blocks is 16 bytes; the 8 x 8 image has two such rows, which are the 32
    // bytes of payload.
    blocks.Pitch = 16;
    blocks.PFFlags = 0x4;
    blocks.FourCC = Code("DXT1");
    const Bytes payload = Noise(32, 6);
    TImages pitched;
    ASSERT_TRUE(Load(Cat(blocks.Build(), payload), pitched));
    EXPECT_EQ(pitched.Pixels(0), payload);
    // A linear size below the image's size would leave pixels unread.
    lin.MipMaps = 0;
    lin.Flags = 0x81007;
    lin.Pitch = 4;
    TImages shortLinear;
    // All 6 bytes of pixels are present, so the claimed size of 4 alone causes the error.
    EXPECT_THROW(Load(Cat(lin.Build(), Bytes(6, 1)), shortLinear), EImagingError);
    // Truncated data, huge headers, zero sizes: imaging errors.
    THeader t;
    TImages e1, e2, e3, e4, e5;
    // A 4 x 4 image at 32 bits needs 64 bytes; this one is a single byte short.
    EXPECT_THROW(Load(Cat(t.Build(), Bytes(63, 1)), e1), EImagingError);
    // 2^30 x 2^30 x 4 is 2^62, which still fits 64 bits, so this size has to be refused for being
    // too large and not for overflowing.
    t.Width = t.Height = 0x40000000;
    EXPECT_THROW(Load(Cat(t.Build(), Bytes(64, 1)), e2), EImagingError);
    t.Width = t.Height = 30000;  // 3.6 GB of pixels claimed by a small file
    EXPECT_THROW(Load(Cat(t.Build(), Bytes(64, 1)), e3), EImagingError);
    t.Width = 0;
    EXPECT_THROW(Load(Cat(t.Build(), Bytes(64, 1)), e4), EImagingError);
    THeader deep;
    deep.Flags |= 0x800000;
    deep.Caps2 = 0x200000;
    deep.Depth = 0x7FFFFFFF;
    EXPECT_THROW(Load(Cat(deep.Build(), Bytes(64, 1)), e5), EImagingError);
    EXPECT_TRUE(e5.A.empty());
}

TEST_F(DDSTest, WritesHeadersAndLevels) {
    // A single 100 x 60 R8G8B8 image.
    TImages one;
    one.A.resize(1);
    CreateImageData(100, 60, F::R8G8B8, one.A[0]);
    const Bytes file = Save(one.A);
    ASSERT_EQ(file.size(), 128u + 18000);
    EXPECT_EQ(Get32(file, 8), 0x81007u);
    EXPECT_EQ(Get32(file, 12), 60u);
    EXPECT_EQ(Get32(file, 16), 100u);
    // The field holds the linear size of the whole image, 100 x 60 x 3, and not the bytes of one
    // row.
    EXPECT_EQ(Get32(file, 20), 18000u);
    EXPECT_EQ(Get32(file, 76), 32u);
    EXPECT_EQ(Get32(file, 80), 0x40u);
    EXPECT_EQ(Get32(file, 88), 24u);
    EXPECT_EQ(Get32(file, 92), 0xFF0000u);
    EXPECT_EQ(Get32(file, 96), 0xFF00u);
    EXPECT_EQ(Get32(file, 100), 0xFFu);
    EXPECT_EQ(Get32(file, 108), 0x1000u);
    // Index8 is written as A8R8G8B8.
    TImages idx;
    idx.A.resize(1);
    CreateImageData(2, 2, F::Index8, idx.A[0]);
    // The pixels are never set, so the check of the first pixel counts on a new image holding
    // index 0 everywhere.
    idx.A[0].Palette[0].Color = 0x80112233u;
    const Bytes ifile = Save(idx.A);
    EXPECT_EQ(Get32(ifile, 80), 0x41u);
    EXPECT_EQ(Get32(ifile, 104), 0xFF000000u);
    EXPECT_EQ(Get32(ifile, 128), 0x80112233u);
    // Mip levels: later images are converted and resized to their level.
    TImages mips;
    mips.A.resize(3);
    CreateImageData(8, 4, F::A8R8G8B8, mips.A[0]);
    // This level has the wrong format and the next one, 3 x 3, the wrong size; both must end up
    // matching the first image's chain of 8 x 4, 4 x 2 and 2 x 1.
    CreateImageData(4, 2, F::R8G8B8, mips.A[1]);
    CreateImageData(3, 3, F::A8R8G8B8, mips.A[2]);
    const Bytes mfile = Save(mips.A);
    EXPECT_EQ(Get32(mfile, 8), 0xA1007u);
    EXPECT_EQ(Get32(mfile, 108), 0x401008u);
    EXPECT_EQ(Get32(mfile, 28), 3u);
    EXPECT_EQ(mfile.size(), 128u + (32 + 8 + 2) * 4);
    TImages back;
    ASSERT_TRUE(Load(mfile, back));
    ASSERT_EQ(back.A.size(), 3u);
    EXPECT_EQ(back.A[2].Width, 2);
    EXPECT_EQ(back.A[2].Height, 1);
    // The R8G8B8 source has no alpha, so its black pixels come back opaque.
    EXPECT_EQ(back.Pixels(1), Bytes({0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255,
                                     0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255}));
    // A cube map of six faces.
    TImages faces;
    faces.A.resize(6);
    for (int i = 0; i < 6; ++i) {
        CreateImageData(4, 4, F::DXT5, faces.A[static_cast<std::size_t>(i)]);
        // A 4 x 4 DXT5 image is one 16-byte block. Filling it with the face's number lets the
        // reload show that the faces kept their order.
        std::memset(faces.A[static_cast<std::size_t>(i)].Bits, i, 16);
    }
    FDds.SetSaveCubeMap(true);
    FDds.SetSaveDepth(6);
    const Bytes cfile = Save(faces.A);
    // The settings live in FDds, so they must go back before the single images below are saved.
    FDds.SetSaveCubeMap(false);
    FDds.SetSaveDepth(1);
    EXPECT_EQ(Get32(cfile, 80), 0x4u);
    EXPECT_EQ(Get32(cfile, 84), Code("DXT5"));
    EXPECT_EQ(Get32(cfile, 112), 0xFE00u);
    EXPECT_EQ(cfile.size(), 128u + 6 * 16);
    TImages cubeBack;
    ASSERT_TRUE(Load(cfile, cubeBack));
    EXPECT_EQ(cubeBack.A.size(), 6u);
    EXPECT_EQ(cubeBack.Pixels(5), Bytes(16, 5));
    // Float and 16-bit channel formats go through their FourCC codes.
    struct Row {
        F Format, Written;
        std::uint32_t Code;
    };
    // Written differs from Format where DDS has no code for the layout: red and blue change
    // places, and R16G16B16 also gains an alpha channel. The numeric codes are stored as plain
    // numbers in the FourCC field.
    const Row codes[] = {{F::A16R16G16B16F, F::A16B16G16R16F, 113}, {F::R32F, F::R32F, 114},
                         {F::A32R32G32B32F, F::A32B32G32R32F, 116}, {F::R16F, F::R16F, 111},
                         {F::R16G16B16, F::A16B16G16R16, 36},       {F::ATI2N, F::ATI2N, Code("ATI2")}};
    for (const Row& r : codes) {
        TImages f;
        f.A.resize(1);
        CreateImageData(4, 4, r.Format, f.A[0]);
        const Bytes ffile = Save(f.A);
        EXPECT_EQ(Get32(ffile, 84), r.Code) << GetImageFormatName(r.Format);
        TImages fb;
        ASSERT_TRUE(Load(ffile, fb));
        EXPECT_EQ(fb.A[0].Format, r.Written);
    }
    // Gray formats carry the luminance flag.
    TImages gray;
    gray.A.resize(1);
    CreateImageData(1, 1, F::Gray8, gray.A[0]);
    const Bytes gfile = Save(gray.A);
    EXPECT_EQ(Get32(gfile, 80), 0x20000u);
    EXPECT_EQ(Get32(gfile, 92), 0xFFu);
}

TEST_F(DDSTest, SidesWhoseProductOverflowsAreRefused) {
    // Each side passes the 31-bit limit, but width x height x bytes per pixel
    // does not fit 64 bits: the load fails with a message and keeps nothing.
    struct Case {
        std::uint32_t PFFlags, FourCC, Bits, Width, Height;
    };
    // In signed 64-bit arithmetic the first two products would wrap to negative sizes, but the
    // third, 2^65 + 2^34 - 16, would wrap to the positive 2^34 - 16. A check for negative sizes
    // alone would miss it.
    const Case cases[] = {
        {0x40, 0, 32, 0x7FFFFFFF, 0x7FFFFFFF},            // X8R8G8B8
        {0x4, 36, 0, 0x7FFFFFFF, 0x7FFFFFFF},             // A16B16G16R16
        {0x4, 116, 0, 0x7FFFFFFF, 0x40000001},            // A32B32G32R32F
    };
    for (const Case& c : cases) {
        THeader h;
        h.PFFlags = c.PFFlags;
        h.FourCC = c.FourCC;
        h.Bits = c.Bits;
        h.Width = c.Width;
        h.Height = c.Height;
        TImages images;
        // Stays in place if Load does not throw, so the search for "too large" then fails and the
        // output says why.
        std::string message = "(no exception)";
        try {
            Load(Cat(h.Build(), Bytes(64, 1)), images);
        } catch (const EImagingError& e) {
            message = e.Message();
        }
        EXPECT_NE(message.find("too large"), std::string::npos) << c.FourCC << ": " << message;
        EXPECT_TRUE(images.A.empty());
    }
}

}  // namespace DDSTestFile

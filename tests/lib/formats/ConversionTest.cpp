// Image records, conversion between pixel formats, colour reduction and
// palettes, descriptions and error messages.
#include <gtest/gtest.h>

#include <cstring>

#include "ImagingTestSupport.h"
#include "lib/formats/Tavolin.Imaging.h"

using namespace Tavolin;
using namespace ImagingTest;
using F = TImageDataFormat;

TEST(ImagingRecords, CreateFreeAndClone) {
    TImage dxt(10, 10, F::DXT1);
    // DXT1 stores 4x4 blocks of 8 bytes, so each side is rounded up to a multiple of 4: 10 becomes
    // 12, and 3 x 3 blocks take 72 bytes.
    EXPECT_EQ(dxt.D.Width, 12);
    EXPECT_EQ(dxt.D.Height, 12);
    EXPECT_EQ(dxt.D.Size, 72);
    TImage def(3, 2, F::Default);
    // Default is resolved on creation, so the record holds the real format: 3 x 2 pixels of 4
    // bytes make 24.
    EXPECT_EQ(def.D.Format, F::A8R8G8B8);
    EXPECT_EQ(def.D.Size, 24);
    EXPECT_EQ(def.Pixels(), Bytes(24, 0));
    TImage indexed(2, 2, F::Index8);
    ASSERT_NE(indexed.D.Palette, nullptr);
    EXPECT_EQ(indexed.D.Palette[255].Color, 0u);

    TImageData bad;
    EXPECT_THROW(CreateImageData(0, 5, F::Gray8, bad), Fw::EAssertionFailed);
    // Bad arguments fail as assertions, unlike the size overflow below, which is reported as an
    // imaging error.
    EXPECT_THROW(CreateImageData(5, 5, F::None, bad), Fw::EAssertionFailed);
    EXPECT_THROW(CreateImageData(5, 5, static_cast<F>(300), bad), Fw::EAssertionFailed);
    // Beyond 2^31 - 1 bytes: an imaging error, nothing allocated.
    try {
        CreateImageData(65536, 65536, F::A8R8G8B8, bad);
        FAIL();
    } catch (const EImagingError& e) {
        // rfind with position 0 is a prefix test; the inner message that follows is left open.
        EXPECT_EQ(std::string(e.what()).rfind("Error while creating image data with params: Width=65536 Height=65536 "
                                              "Format=A8R8G8B8. Exception Message: ",
                                              0),
                  0u)
            << e.what();
    }
    EXPECT_EQ(bad.Bits, nullptr);

    TImage src(2, 1, F::Index8, {1, 2});
    src.D.Palette[1].Color = 0xFF010203u;
    TImage copy;
    ASSERT_TRUE(CloneImageData(src.D, copy.D));
    // Both pointers must differ: pixels and palette are separate allocations, and sharing either
    // would let one image change or free the other's data.
    EXPECT_NE(copy.D.Bits, src.D.Bits);
    EXPECT_NE(copy.D.Palette, src.D.Palette);
    EXPECT_EQ(copy.Pixels(), src.Pixels());
    EXPECT_EQ(copy.D.Palette[1].Color, 0xFF010203u);
    // A shallow copy as the clone target is never freed.
    TImageData shallow = src.D;
    ASSERT_TRUE(CloneImageData(src.D, shallow));
    // Before the call, shallow.Bits pointed at the pixels of src. Had the clone freed its target,
    // src would now dangle, so a caller whose target owns memory has to free it first.
    EXPECT_NE(shallow.Bits, src.D.Bits);
    EXPECT_EQ(src.Pixels(), Bytes({1, 2}));
    FreeImageData(shallow);
    TImageData invalid{};
    TImageData untouched{};
    untouched.Width = 7;
    // A failed clone reports false and leaves the target as it was.
    EXPECT_FALSE(CloneImageData(invalid, untouched));
    EXPECT_EQ(untouched.Width, 7);
    // Freeing a record that is not valid only zeroes it.
    TImageData broken = src.D;
    // A 2 x 1 Index8 image takes 2 bytes, so a Size of 99 makes the record invalid. Its pointers
    // still belong to src, whose pixels must survive the call.
    broken.Size = 99;
    FreeImageData(broken);
    EXPECT_EQ(broken.Bits, nullptr);
    EXPECT_EQ(src.Pixels(), Bytes({1, 2}));
    TDynImageDataArray none;
    EXPECT_FALSE(AreImagesValid(none));
}

TEST(ImagingConversion, KnownAnswers) {
    struct Row {
        F From;
        Bytes In;
        F To;
        Bytes Out;
    };
    // Bytes are in memory order: blue, green, red, alpha, with the low byte of wider values first.
    // Gray weighs the channels: 0.299 x 200 + 0.587 x 100 + 0.114 x 50 gives 124, and pure red
    // gives 76. Widening depends on the route: Gray8 to Gray16 multiplies by 256, while A8Gray8 to
    // 16-bit colour repeats the byte, so 20 becomes 0x1414. Floats outside 0 to 1 are clamped, as
    // with -1.0 and 2.0 in the A32R32G32B32F row. A missing alpha reads as opaque, but the spare
    // byte of X8R8G8B8 is written as 0.
    const Row rows[] = {
        {F::Gray8, {255}, F::Gray16, {0x00, 0xFF}},  // 65280, not 65535
        {F::Gray8, {255}, F::A8R8G8B8, {255, 255, 255, 255}},
        {F::Gray8, {9}, F::X8R8G8B8, {9, 9, 9, 0}},
        {F::Gray16, {0x34, 0x12}, F::Gray8, {0x12}},
        {F::Gray8, {255}, F::A16Gray16, {0xFF, 0xFF, 0xFF, 0xFF}},
        {F::R8G8B8, {1, 2, 3}, F::A8R8G8B8, {1, 2, 3, 255}},
        {F::R8G8B8, {1, 2, 3}, F::X8R8G8B8, {1, 2, 3, 0}},
        {F::A8R8G8B8, {1, 2, 3, 4}, F::R8G8B8, {1, 2, 3}},
        {F::A8R8G8B8, {50, 100, 200, 7}, F::Gray8, {124}},
        {F::A8R8G8B8, {0, 0, 255, 128}, F::R5G6B5, {0x00, 0xF8}},
        {F::A8R8G8B8, {255, 255, 255, 0}, F::A1R5G5B5, {0xFF, 0x7F}},
        {F::A8R8G8B8, {0, 0, 0, 255}, F::A16R16G16B16, {0, 0, 0, 0, 0, 0, 0xFF, 0xFF}},
        {F::R5G6B5, {0xFF, 0xFF}, F::A8R8G8B8, {255, 255, 255, 255}},
        {F::A1R5G5B5, {0xFF, 0xFF}, F::A8R8G8B8, {255, 255, 255, 255}},
        {F::A4R4G4B4, {0x88, 0x88}, F::A8R8G8B8, {0x88, 0x88, 0x88, 0x88}},
        {F::A1R5G5B5, {0xFF, 0xFF}, F::A16R16G16B16, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {F::A8R8G8B8, {0, 0, 255, 255}, F::A32R32G32B32F, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x3F, 0, 0, 0x80, 0x3F}},
        {F::R32F, {0, 0, 0x80, 0x3F}, F::A8R8G8B8, {0, 0, 255, 255}},
        {F::R32F, {0, 0, 0x00, 0x40}, F::R16F, {0x00, 0x40}},  // 2.0
        {F::R16F, {0x00, 0x3C}, F::Gray8, {76}},                   // gray of pure red
        {F::A16B16G16R16F, {0x00, 0x3C, 0, 0, 0, 0, 0x00, 0x3C}, F::A8R8G8B8, {0, 0, 255, 255}},
        {F::A32R32G32B32F, {0, 0, 0x80, 0xBF, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0, 0x80, 0x3F}, F::A8R8G8B8, {0, 255, 0, 255}},
        {F::A8Gray8, {10, 20}, F::A16R16G16B16, {0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x14, 0x14}},
    };
    for (const Row& r : rows) {
        TImage image(1, 1, r.From, r.In);
        ASSERT_TRUE(ConvertImageData(image.D, r.To)) << GetImageFormatName(r.From);
        EXPECT_EQ(image.D.Format, r.To);
        EXPECT_EQ(image.Pixels(), r.Out) << GetImageFormatName(r.From) << " -> " << GetImageFormatName(r.To);
        // A new format usually changes the byte count, so Size has to be updated along with Format
        // for the record to stay valid.
        EXPECT_TRUE(IsImageDataValid(image.D));
    }
}

TEST(ImagingConversion, SwapPairsExchangeRedAndBlueInPlace) {
    TImage image(2, 1, F::A16R16G16B16, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    void* bits = image.D.Bits;
    ASSERT_TRUE(ConvertImageData(image.D, F::A16B16G16R16));
    // The same pointer shows that the swap reuses the buffer instead of allocating a new one.
    EXPECT_EQ(image.D.Bits, bits);
    // Whole 16-bit channels trade places, so 1, 2 and 5, 6 move as pairs and keep their byte
    // order.
    EXPECT_EQ(image.Pixels(), Bytes({5, 6, 3, 4, 1, 2, 7, 8, 13, 14, 11, 12, 9, 10, 15, 16}));
    TImage f(1, 1, F::A32R32G32B32F, Noise(16, 3));
    // Raw bytes are compared rather than floats, because a NaN never equals itself; the swap must
    // move bits unchanged.
    const Bytes before = f.Pixels();
    ASSERT_TRUE(ConvertImageData(f.D, F::A32B32G32R32F));
    const Bytes after = f.Pixels();
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + 4, after.begin() + 8));
    EXPECT_TRUE(std::equal(before.begin() + 4, before.begin() + 8, after.begin() + 4));
    EXPECT_TRUE(std::equal(before.begin() + 12, before.end(), after.begin() + 12));
}

TEST(ImagingConversion, InvalidRecordsAndTargets) {
    TImageData zero{};
    // An invalid record is reported by the return value, whereas an unknown target format raises
    // an assertion.
    EXPECT_FALSE(ConvertImageData(zero, F::Gray8));
    EXPECT_EQ(zero.Format, F::None);
    TImage image(1, 1, F::Gray8);
    EXPECT_THROW(ConvertImageData(image.D, static_cast<F>(2)), Fw::EAssertionFailed);
    EXPECT_TRUE(ConvertImageData(image.D, F::Gray8));
    EXPECT_TRUE(ConvertImageData(image.D, F::Default));
    EXPECT_EQ(image.D.Format, F::A8R8G8B8);
}

TEST(ImagingConversion, IndexedRoutes) {
    // Three colours: the palette holds them, most frequent first, then opaque black.
    const Bytes px = {0, 0, 255, 255, 0, 255, 0, 255, 0, 255, 0, 255, 255, 0, 0, 255,
                      0, 255, 0, 255, 0, 255, 0, 255};  // red, green, green, blue, green, green
    TImage image(6, 1, F::A8R8G8B8, px);
    ASSERT_TRUE(ConvertImageData(image.D, F::Index8));
    ASSERT_NE(image.D.Palette, nullptr);
    EXPECT_EQ(image.D.Palette[0].Color, 0xFF00FF00u);  // green, four pixels
    // Red and blue occur once each, so their order in the palette is a tie and either one is
    // accepted.
    const std::uint32_t second = image.D.Palette[1].Color, third = image.D.Palette[2].Color;
    EXPECT_TRUE((second == 0xFFFF0000u && third == 0xFF0000FFu) || (second == 0xFF0000FFu && third == 0xFFFF0000u));
    for (int i = 3; i < 256; ++i) EXPECT_EQ(image.D.Palette[i].Color, 0xFF000000u) << i;
    const Bytes indexes = image.Pixels();
    // Pixels are checked through the palette, which keeps the test independent of how that tie
    // falls.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(image.D.Palette[indexes[i]].Color, Get32(px, i * 4)) << i;
    // Back to 32 bits: the same pixels.
    ASSERT_TRUE(ConvertImageData(image.D, F::A8R8G8B8));
    EXPECT_EQ(image.Pixels(), px);

    // A uniform image: one box.
    TImage uniform(4, 4, F::R8G8B8);
    for (int i = 0; i < 16; ++i) std::memcpy(uniform.Bits() + i * 3, "\x10\x20\x30", 3);
    ASSERT_TRUE(ConvertImageData(uniform.D, F::Index8));
    // The bytes 10 20 30 are blue, green and red; alpha is filled in as opaque because the source
    // has none.
    EXPECT_EQ(uniform.D.Palette[0].Color, 0xFF302010u);
    EXPECT_EQ(uniform.Pixels(), Bytes(16, 0));

    // Gray to indexed: the gray ramp.
    TImage gray(2, 1, F::Gray16, {0x00, 0x80, 0xFF, 0xFF});
    ASSERT_TRUE(ConvertImageData(gray.D, F::Index8));
    // The index is the high byte of the 16-bit gray: 0x8000 gives 0x80.
    EXPECT_EQ(gray.Pixels(), Bytes({0x80, 0xFF}));
    EXPECT_EQ(gray.D.Palette[0x80].Color, 0xFF808080u);
    // Indexed to gray and float.
    TImage idx(1, 1, F::Index8, {3});
    idx.D.Palette[3].Color = 0x80FF0000u;
    // Conversion replaces the image in its own record, so the second target needs its own copy of
    // the source, including the palette of 256 entries of 4 bytes.
    TImage idx2(1, 1, F::Index8, {3});
    std::memcpy(idx2.D.Palette, idx.D.Palette, 1024);
    ASSERT_TRUE(ConvertImageData(idx.D, F::Gray8));
    EXPECT_EQ(idx.Pixels(), Bytes({76}));
    ASSERT_TRUE(ConvertImageData(idx2.D, F::A16Gray16));
    EXPECT_EQ(idx2.Pixels(), Bytes({0x4C, 0x4C, 0x00, 0x80}));  // alpha 128 x 256
}

TEST(ImagingConversion, ChannelMaskJoinsNearColours) {
    // Options are global state; the push saves them so that the pop below brings the mask back to
    // 255 for later tests.
    ASSERT_TRUE(ImagingOptionStack().Push());
    ASSERT_TRUE(SetImagingOption(ImagingColorReductionMask, 0xF0));
    // Two colours differing only in their low four bits share a box.
    TImage image(2, 1, F::A8R8G8B8, {0x21, 0x41, 0x61, 0xFF, 0x2E, 0x4E, 0x6E, 0xFF});
    ASSERT_TRUE(ConvertImageData(image.D, F::Index8));
    EXPECT_EQ(image.Pixels(), Bytes({0, 0}));
    // Alpha is masked too, so 0xFF becomes 0xF0. Blue 0x21 and 0x2E both become 0x20, which makes
    // the two colours identical.
    EXPECT_EQ(image.D.Palette[0].Color, 0xF0604020u);  // the mean of the masked colours
    ASSERT_TRUE(ImagingOptionStack().Pop());
    EXPECT_EQ(GetImagingOption(ImagingColorReductionMask), 255);
}

TEST(ImagingPalettes, FindFillSwap) {
    TColor32Rec palette[3];
    palette[0].Color = 0xFF000000u;
    palette[1].Color = 0xFF0C141Eu;  // red 12, green 20, blue 30
    palette[2].Color = 0xFF0A141Eu;
    TColor32Rec wanted;
    wanted.Color = 0xFF0A141Eu;
    // Distance is the sum of absolute channel differences: 10 + 20 + 30 for entry 0, and 2 in red
    // for entry 1. The count of 2 hides the exact match at index 2.
    EXPECT_EQ(FindPaletteColor(palette, 2, wanted), 1);  // distances 60 and 2
    EXPECT_EQ(FindPaletteColor(palette, 3, wanted), 2);  // an exact match later wins
    TColor32Rec far;
    far.Color = 0x00FFFFFFu;
    TColor32Rec black[1];
    black[0].Color = 0xFF000000u;
    // Four channels that each differ by 255 reach the maximum of 1020, and a candidate must be
    // strictly below that, so callers have to be ready for -1.
    EXPECT_EQ(FindPaletteColor(black, 1, far), -1);  // 1020 is never closer
    EXPECT_THROW(FindPaletteColor(nullptr, 1, far), Fw::EAssertionFailed);

    TColor32Rec ramp[300];
    FillGrayPalette(ramp, 300);
    EXPECT_EQ(ramp[3].Color, 0xFF030303u);
    // Gray levels wrap after 255, so entry 256 is black again, still opaque.
    EXPECT_EQ(ramp[256].Color, 0xFF000000u);
    SwapPaletteChannels(palette, 3, ChannelRed, ChannelAlpha);
    // Red 0x0C and alpha 0xFF trade places while green and blue stay.
    EXPECT_EQ(palette[1].Color, 0x0CFF141Eu);
    EXPECT_THROW(SwapPaletteChannels(palette, 3, 0, 4), Fw::EAssertionFailed);
}

TEST(ImagingRecords, Descriptions) {
    TImage small(64, 32, F::A8R8G8B8);  // 8192 bytes
    const std::string a = DescribeImageData(small.D);
    // Only the part between the two addresses is matched, since those vary from run to run.
    EXPECT_NE(a.find("info: Width = 64px, Height = 32px, Format = A8R8G8B8, Size = 8,192 B, Bits @"), std::string::npos)
        << a;
    EXPECT_EQ(a.rfind("Image @", 0), 0u);
    TImage big(50, 50, F::A8R8G8B8);  // 10000 bytes
    // 10000 / 1024 is about 9.8, and the fraction is dropped.
    EXPECT_NE(DescribeImageData(big.D).find("Size = 9 KiB"), std::string::npos);
    TImageData zero{};
    // An empty record yields this text instead of an exception, and the address is that of the
    // record, not of its pixels.
    EXPECT_EQ(DescribeImageData(zero),
              Fw::Format("Access violation encountered when getting info on image at address %p.",
                         static_cast<const void*>(&zero)));
}

TEST(ImagingErrors, InnerMessageIsAppendedNotFormatted) {
    try {
        try {
            // The percent signs are the point: if this text were used as a format string, %s and
            // %d would ask for arguments that were never passed.
            throw Fw::Exception("inner 100% %s %d");
        } catch (...) {
            // The inner exception is not passed in, so it can only be taken from the one being
            // handled; the call has to be made inside the catch block.
            RaiseImagingError("Outer %s.", "text");
        }
        FAIL();
    } catch (const EImagingError& e) {
        EXPECT_STREQ(e.what(), "Outer text. Exception Message: inner 100% %s %d");
    }
    try {
        RaiseImagingError("Alone %d.", 5);
    } catch (const EImagingError& e) {
        // With no exception being handled, the suffix is left out entirely.
        EXPECT_STREQ(e.what(), "Alone 5.");
    }
}

// The pixel-format table, sizes and the per-format pixel routines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "lib/formats/Tavolin.Imaging.h"

using namespace Tavolin;
using F = TImageDataFormat;

// Checks the pixel-format table and the routines its entries point to. The first tests look
// entries up by id and compare their descriptions, bit-field layouts and size rules with
// hand-written values. The later ones get an entry through Info and call its read and write
// pointers on a few raw bytes, passing the same entry back in because the routines take it as an
// argument. The wide-color, gray and half-float helpers are checked against worked values in the
// same way. Multi-byte pixels are spelled out with the low byte first, and each test has its own
// buffers.
TEST(ImagingFormatTable, IdsWithAndWithoutEntries) {
    std::vector<int> valid = {1, 10, 40, 41, 42, 43, 44, 45};
    for (int i = 80; i <= 93; ++i) valid.push_back(i);
    for (int i = 170; i <= 175; ++i) valid.push_back(i);
    for (int i = 220; i <= 225; ++i) valid.push_back(i);
    // The range runs past both ends of the valid ids, so negative ids, the gaps between the groups
    // and ids above 225 are all tried.
    for (int id = -5; id < 300; ++id) {
        const bool expected = std::find(valid.begin(), valid.end(), id) != valid.end();
        TImageFormatInfo info;
        EXPECT_EQ(GetImageFormatInfo(static_cast<F>(id), info), expected) << id;
        EXPECT_EQ(IsValidImageFormat(static_cast<F>(id)), expected) << id;
        if (!expected) {
            // An unknown id still gets a printable name, so messages can use the result without
            // checking the id first.
            EXPECT_STREQ(GetImageFormatName(static_cast<F>(id)), "Unknown and unsupported format") << id;
            EXPECT_EQ(info.Format, F::None);
            // After a failed lookup the routine pointers are null, so callers must test the result
            // before calling through them.
            EXPECT_EQ(info.GetDataSize, nullptr);
        }
    }
    TImageFormatInfo info;
    ASSERT_TRUE(GetImageFormatInfo(F::Default, info));
    // Default is an alias: the entry returned names the real format and not Default itself.
    EXPECT_EQ(info.Format, F::A8R8G8B8);
    EXPECT_STREQ(GetImageFormatName(F::Default), "A8R8G8B8");
    EXPECT_STREQ(GetImageFormatName(F::A16B16G16R16F), "A16B16G16R16F");
}

TEST(ImagingFormatTable, EntriesDescribeTheirFormats) {
    struct Row {
        F Format;
        int Bpp, Channels, Palette;
        bool Gray, Alpha, Float, Fields, Swapped, Block;
        F Swap, Decompressed;
    };
    // Block formats give 0 bytes per pixel, since a single pixel has no whole size of its own.
    // X8R8G8B8 takes 4 bytes but counts 3 channels and no alpha. A swap format is named from
    // either side of a pair, while the swapped flag is set only on the entry whose red and blue
    // are exchanged.
    const Row rows[] = {
        {F::Index8, 1, 1, 256, false, true, false, false, false, false, F::None, F::None},
        {F::A8Gray8, 2, 2, 0, true, true, false, false, false, false, F::None, F::None},
        {F::Gray64, 8, 1, 0, true, false, false, false, false, false, F::None, F::None},
        {F::R5G6B5, 2, 3, 0, false, false, false, true, false, false, F::None, F::None},
        {F::A1R5G5B5, 2, 4, 0, false, true, false, true, false, false, F::None, F::None},
        {F::X8R8G8B8, 4, 3, 0, false, false, false, false, false, false, F::None, F::None},
        {F::B16G16R16, 6, 3, 0, false, false, false, false, true, false, F::R16G16B16, F::None},
        {F::A32R32G32B32F, 16, 4, 0, false, true, true, false, false, false, F::A32B32G32R32F, F::None},
        {F::A16B16G16R16F, 8, 4, 0, false, true, true, false, true, false, F::A16R16G16B16F, F::None},
        {F::DXT3, 0, 4, 0, false, true, false, false, false, true, F::None, F::A8R8G8B8},
        {F::ATI1N, 0, 1, 0, false, false, false, false, false, true, F::None, F::Gray8},
        {F::ATI2N, 0, 2, 0, false, false, false, false, false, true, F::None, F::A8R8G8B8},
    };
    for (const Row& r : rows) {
        TImageFormatInfo i;
        ASSERT_TRUE(GetImageFormatInfo(r.Format, i));
        // Adds the format's name to each failure below, which would otherwise not show the row it
        // came from.
        SCOPED_TRACE(i.Name);
        EXPECT_EQ(i.BytesPerPixel, r.Bpp);
        EXPECT_EQ(i.ChannelCount, r.Channels);
        EXPECT_EQ(i.PaletteEntries, r.Palette);
        EXPECT_EQ(i.HasGrayChannel, r.Gray);
        EXPECT_EQ(i.HasAlphaChannel, r.Alpha);
        EXPECT_EQ(i.IsFloatingPoint, r.Float);
        EXPECT_EQ(i.UsesBitFields, r.Fields);
        EXPECT_EQ(i.IsRedBlueSwapped, r.Swapped);
        EXPECT_EQ(i.IsBlockCompressed, r.Block);
        EXPECT_EQ(i.RedBlueSwapFormat, r.Swap);
        EXPECT_EQ(i.DecompressedFormat, r.Decompressed);
        // Block formats have no routines for single pixels; such an image has to be decompressed
        // before its pixels can be read or written this way.
        EXPECT_EQ(i.ReadPixel32 == nullptr, r.Block);
        EXPECT_EQ(i.WritePixelFloat == nullptr, r.Block);
    }
}

TEST(ImagingFormatTable, BitFieldLayouts) {
    const TBitFieldLayout& l565 = BitFieldLayoutOf(F::R5G6B5);
    EXPECT_EQ(l565.RMask, 0xF800u);
    EXPECT_EQ(l565.GMask, 0x07E0u);
    EXPECT_EQ(l565.BMask, 0x001Fu);
    EXPECT_EQ(l565.AMask, 0u);
    // The shift is the position of the channel's lowest bit: 0xF800 begins at bit 11.
    EXPECT_EQ(l565.RShift, 11);
    // The divisor is the channel's largest value, 2^6 - 1 for six bits of green.
    EXPECT_EQ(l565.GRecDiv, 63);
    // A channel without bits has the divisor 1 and not 0, so dividing by it stays defined.
    EXPECT_EQ(l565.ARecDiv, 1);
    const TBitFieldLayout& l1555 = BitFieldLayoutOf(F::A1R5G5B5);
    EXPECT_EQ(l1555.AMask, 0x8000u);
    EXPECT_EQ(l1555.RMask, 0x7C00u);
    const TBitFieldLayout& l332 = BitFieldLayoutOf(F::R3G3B2);
    EXPECT_EQ(l332.RMask, 0xE0u);
    EXPECT_EQ(l332.GMask, 0x1Cu);
    EXPECT_EQ(l332.BMask, 0x03u);
    // Blue, green and red take one bit each from the bottom, which puts red at bit 2.
    EXPECT_EQ(BitFieldLayoutOf(F::X5R1G1B1).RMask, 0x4u);
    EXPECT_EQ(BitFieldLayoutOf(F::A4R4G4B4).AMask, 0xF000u);
}

TEST(ImagingFormatTable, DataSizesAndDimensions) {
    struct Row {
        F Format;
        int W, H;
        std::int64_t Size;
    };
    // Block formats round both sides up to whole blocks: 5 x 3 in DXT1 becomes 8 x 4, two blocks
    // of 8 bytes, and even a 1 x 1 ATI1N image takes a full block. Other formats have no row
    // padding, so 5 x 3 in R8G8B8 is exactly 45 bytes.
    const Row rows[] = {
        {F::DXT1, 5, 3, 16}, {F::BTC, 4, 4, 4},        {F::R8G8B8, 5, 3, 45},     {F::DXT5, 5, 3, 32},
        {F::ATI1N, 1, 1, 8}, {F::ATI2N, 8, 8, 64},    {F::A32B32G32R32F, 2, 2, 64}, {F::Index8, 7, 1, 7},
        // Sizes beyond 32 bits are answered, not wrapped.
        {F::A32R32G32B32F, 65536, 65536, std::int64_t{1} << 36},
    };
    for (const Row& r : rows) {
        TImageFormatInfo i;
        ASSERT_TRUE(GetImageFormatInfo(r.Format, i));
        EXPECT_EQ(i.GetDataSize(r.Format, r.W, r.H), r.Size) << i.Name;
    }
    TImageFormatInfo dxt;
    GetImageFormatInfo(F::DXT1, dxt);
    std::int32_t w = 5, h = 3;
    // The sides are passed by reference and changed in place to the size that is really stored.
    dxt.FixDimensions(F::DXT1, w, h);
    EXPECT_EQ(w, 8);
    EXPECT_EQ(h, 4);
    TImageFormatInfo rgb;
    GetImageFormatInfo(F::R8G8B8, rgb);
    // Each assignment yields the variable itself, so this resets w and h and passes them by
    // reference in one step.
    rgb.FixDimensions(F::R8G8B8, w = 5, h = 3);
    EXPECT_EQ(w, 5);
}

namespace {

const TImageFormatInfo* Info(F f) { return FindImageFormatInfo(f); }

}  // namespace

TEST(ImagingPixels, NarrowChannelsWidenToTheFullRange) {
    // A full channel is 255 in eight bits; every other value is the rounded
    // expansion v x 255 / max, held in 16 bits as that byte replicated.
    const std::uint8_t white565[2] = {0xFF, 0xFF};
    const TWideColorRec w = ReadWideColor(white565, Info(F::R5G6B5));
    EXPECT_EQ(w.R, 65535);
    EXPECT_EQ(w.G, 65535);
    EXPECT_EQ(w.B, 65535);
    // R5G6B5 has no alpha bits, and a missing alpha reads as fully opaque.
    EXPECT_EQ(w.A, 65535);
    const TColor32Rec c = Info(F::R5G6B5)->ReadPixel32(white565, Info(F::R5G6B5), nullptr);
    EXPECT_EQ(c.Color, 0xFFFFFFFFu);
    // An opaque A1R5G5B5 pixel stays opaque.
    const std::uint8_t opaque[2] = {0x00, 0x80};
    EXPECT_EQ(Info(F::A1R5G5B5)->ReadPixel32(opaque, Info(F::A1R5G5B5), nullptr).A, 255);
    // Middle values: red 16 of 31 is 131.6, green 32 of 63 is 129.5.
    const std::uint16_t mid = (16 << 11) | (32 << 5) | 1;
    const std::uint8_t mid565[2] = {static_cast<std::uint8_t>(mid), static_cast<std::uint8_t>(mid >> 8)};
    const TColor32Rec m = Info(F::R5G6B5)->ReadPixel32(mid565, Info(F::R5G6B5), nullptr);
    EXPECT_EQ(m.R, 132);
    EXPECT_EQ(m.G, 130);
    EXPECT_EQ(m.B, 8);
    // Multiplying by 257 repeats the byte: 132 is 0x84 and becomes 0x8484.
    EXPECT_EQ(ReadWideColor(mid565, Info(F::R5G6B5)).R, 132 * 257);
    // Every bit-field pixel survives a trip through eight bits a channel.
    for (F f : {F::R3G3B2, F::R5G6B5, F::A1R5G5B5, F::A4R4G4B4, F::X1R5G5B5, F::X4R4G4B4}) {
        const TImageFormatInfo* info = Info(f);
        // Collects the bits that belong to a channel. The X bits are left out because a color
        // cannot carry them.
        const std::uint32_t used = info->BitFields->AMask | info->BitFields->RMask | info->BitFields->GMask |
                                   info->BitFields->BMask;
        for (std::uint32_t p = 0; p < (info->BytesPerPixel == 1 ? 256u : 65536u); ++p) {
            // A pixel with an unused bit set could not come back unchanged, so it is skipped.
            if ((p & ~used) != 0) continue;
            const std::uint8_t in[2] = {static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(p >> 8)};
            std::uint8_t out[2] = {};
            // The trip works because widening and cutting undo each other: red 16 of 31 becomes
            // 132, and the top five bits of 132 are 16 again.
            info->WritePixel32(out, info, nullptr, info->ReadPixel32(in, info, nullptr));
            ASSERT_EQ(out[0] | (info->BytesPerPixel == 1 ? 0 : out[1] << 8), static_cast<int>(p))
                << GetImageFormatName(f);
        }
    }
    // Writing keeps the top bits of each channel.
    std::uint8_t out[2] = {};
    TColor32Rec red;
    red.Color = 0xFFFF0000u;
    Info(F::R5G6B5)->WritePixel32(out, Info(F::R5G6B5), nullptr, red);
    EXPECT_EQ(out[0] | (out[1] << 8), 0xF800);
    TColor32Rec half;
    // Each channel is 128. Its top bit gives alpha 1, and its top five bits give 16 for each
    // color.
    half.Color = 0x80808080u;
    Info(F::A1R5G5B5)->WritePixel32(out, Info(F::A1R5G5B5), nullptr, half);
    EXPECT_EQ(out[0] | (out[1] << 8), 0x8000 | (16 << 10) | (16 << 5) | 16);
}

TEST(ImagingPixels, FourthByteOfX8R8G8B8) {
    // The 77 lies in the unused byte and must not appear as alpha; both reads report full opacity.
    const std::uint8_t px[4] = {1, 2, 3, 77};
    EXPECT_EQ(ReadWideColor(px, Info(F::X8R8G8B8)).A, 65535);
    EXPECT_EQ(Info(F::X8R8G8B8)->ReadPixel32(px, Info(F::X8R8G8B8), nullptr).A, 255);
    // The 42 is a marker that shows whether the write reaches the fourth byte, even though the
    // color carries alpha 0x11.
    std::uint8_t out[4] = {9, 9, 9, 42};
    TColor32Rec c;
    c.Color = 0x11223344u;
    Info(F::X8R8G8B8)->WritePixel32(out, Info(F::X8R8G8B8), nullptr, c);
    EXPECT_EQ(out[0], 0x44);
    EXPECT_EQ(out[2], 0x22);
    EXPECT_EQ(out[3], 42);  // untouched by the 8-bit family
}

TEST(ImagingPixels, EightBitAndGrayFamilies) {
    TColor32Rec c;
    c.R = 200;
    c.G = 100;
    c.B = 50;
    c.A = 128;
    std::uint8_t g[2] = {};
    Info(F::A8Gray8)->WritePixel32(g, Info(F::A8Gray8), nullptr, c);
    EXPECT_EQ(g[0], 124);  // 59.8 + 58.7 + 5.7 = 124.2
    EXPECT_EQ(g[1], 128);
    // Reading a gray pixel copies the one value into all three colors, while alpha comes from the
    // second byte.
    const TColor32Rec back = Info(F::A8Gray8)->ReadPixel32(g, Info(F::A8Gray8), nullptr);
    EXPECT_EQ(back.R, 124);
    EXPECT_EQ(back.B, 124);
    EXPECT_EQ(back.A, 128);
    std::uint8_t g16[2] = {};
    Info(F::Gray16)->WritePixel32(g16, Info(F::Gray16), nullptr, c);
    // Widening is the same byte repetition as for colors: 124 x 257 = 31868, or 0x7C7C.
    EXPECT_EQ(g16[0] | (g16[1] << 8), 124 * 65535 / 255);
    // Gray32 and Gray64 keep the gray in their top 16 bits.
    std::uint8_t g32[4] = {0xAA, 0xBB, 0x34, 0x12};
    std::uint16_t gray, alpha;
    ReadGray16(g32, Info(F::Gray32), gray, alpha);
    EXPECT_EQ(gray, 0x1234);
    EXPECT_EQ(alpha, 65535);
    std::uint8_t g64[8] = {1, 2, 3, 4, 5, 6, 0x78, 0x56};
    ReadGray16(g64, Info(F::Gray64), gray, alpha);
    EXPECT_EQ(gray, 0x5678);
    // The bytes are blue, green and red, so green is 51 / 255 = 0.2. The temporary vector lives
    // until the end of the whole expression, long enough for the call.
    const TColorFPRec f = Info(F::R8G8B8)->ReadPixelFloat(std::vector<std::uint8_t>{0, 51, 255}.data(),
                                                          Info(F::R8G8B8), nullptr);
    EXPECT_FLOAT_EQ(f.G, 0.2f);
    EXPECT_FLOAT_EQ(f.R, 1.0f);
    EXPECT_FLOAT_EQ(f.A, 1.0f);
    // Float writes round to nearest, ties to even, and clamp.
    TColorFPRec v;
    v.B = 0.5f / 255.0f * 1.0f;  // 0.5 -> 0
    v.G = 2.5f / 255.0f;         // 2.5 -> 2
    v.R = 7.0f;
    v.A = -1.0f;
    std::uint8_t argb[4] = {};
    // Plain half-up rounding would give 1 and 3 for the two ties instead of 0 and 2.
    Info(F::A8R8G8B8)->WritePixelFloat(argb, Info(F::A8R8G8B8), nullptr, v);
    EXPECT_EQ(argb[0], 0);
    EXPECT_EQ(argb[1], 2);
    EXPECT_EQ(argb[2], 255);
    EXPECT_EQ(argb[3], 0);
}

TEST(ImagingPixels, HalfFloats) {
    struct Row {
        std::uint16_t Half;
        float Value;
    };
    // These values are exact in both types, so plain equality is right. 0x7BFF is the largest
    // finite half, 0x0001 the smallest subnormal, and 0x0200 is a subnormal too: 512 x 2^-24 =
    // 2^-15.
    const Row exact[] = {{0x3C00, 1.0f}, {0xC000, -2.0f}, {0x0000, 0.0f}, {0x7BFF, 65504.0f},
                         {0x0001, std::ldexp(1.0f, -24)}, {0x0200, std::ldexp(1.0f, -15)}, {0x3555, 0.333251953125f}};
    for (const Row& r : exact) {
        EXPECT_EQ(HalfToFloat(r.Half), r.Value) << std::hex << r.Half;
        EXPECT_EQ(FloatToHalf(r.Value), r.Half) << r.Value;
    }
    EXPECT_EQ(FloatToHalf(70000.0f), 0x7C00);
    EXPECT_EQ(FloatToHalf(-1e10f), 0xFC00);
    EXPECT_EQ(FloatToHalf(std::numeric_limits<float>::infinity()), 0x7C00);
    // Tested with isnan because a NaN never compares equal, not even to itself.
    EXPECT_TRUE(std::isnan(HalfToFloat(FloatToHalf(std::numeric_limits<float>::quiet_NaN()))));
    EXPECT_TRUE(std::isinf(HalfToFloat(0x7C00)));
    EXPECT_EQ(FloatToHalf(std::ldexp(1.0f, -26)), 0);  // below 2^-25
    // The sign is lost as well: a negative value too small for a half gives plain 0 and not
    // 0x8000.
    EXPECT_EQ(FloatToHalf(-std::ldexp(1.0f, -26)), 0);
    EXPECT_EQ(FloatToHalf(-0.0f), 0);
    // Half-up on the dropped bits, with a carry into the exponent.
    EXPECT_EQ(FloatToHalf(1.0f + std::ldexp(1.0f, -11)), 0x3C01);
    // The dropped bits are three quarters of a step. Rounding up overflows the ten mantissa bits,
    // so the result is the next power of two, 2.0.
    EXPECT_EQ(FloatToHalf(2.0f - std::ldexp(1.0f, -12)), 0x4000);
    // 65520 lies halfway between 65504 and 65536, so rounding up leaves the finite range and gives
    // infinity.
    EXPECT_EQ(FloatToHalf(65520.0f), 0x7C00);
    // Every half reads back to itself.
    for (std::uint32_t h = 0; h < 0x10000; ++h) {
        if ((h & 0x7C00) == 0x7C00 && (h & 0x3FF)) continue;  // NaN payloads
        if (h == 0x8000) continue;                            // -0 becomes +0
        ASSERT_EQ(FloatToHalf(HalfToFloat(static_cast<std::uint16_t>(h))), h) << h;
    }
    const std::uint8_t px[8] = {0x00, 0x3C, 0x00, 0x38, 0x00, 0x00, 0x00, 0x3C};  // B 1, G 0.5, R 0, A 1
    const TColorFPRec c = Info(F::A16R16G16B16F)->ReadPixelFloat(px, Info(F::A16R16G16B16F), nullptr);
    EXPECT_EQ(c.B, 1.0f);
    EXPECT_EQ(c.G, 0.5f);
    EXPECT_EQ(c.R, 0.0f);
    // The same bytes read through the swapped format exchange red and blue.
    const TColorFPRec s = Info(F::A16B16G16R16F)->ReadPixelFloat(px, Info(F::A16B16G16R16F), nullptr);
    EXPECT_EQ(s.R, 1.0f);
    EXPECT_EQ(s.B, 0.0f);
    const std::uint8_t r16[2] = {0x00, 0x3C};
    // A format with red alone reads the missing colors as 0 and the missing alpha as 1.
    const TColorFPRec r = Info(F::R16F)->ReadPixelFloat(r16, Info(F::R16F), nullptr);
    EXPECT_EQ(r.R, 1.0f);
    EXPECT_EQ(r.G, 0.0f);
    EXPECT_EQ(r.A, 1.0f);
}

TEST(ImagingPixels, SixteenBitChannelsAndPalettes) {
    // Both bytes of each channel are equal, so this checks the order of the channels and not that
    // of the bytes.
    const std::uint8_t px[8] = {0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0x44, 0x44};
    const TWideColorRec w = ReadWideColor(px, Info(F::A16R16G16B16));
    EXPECT_EQ(w.B, 0x1111);
    EXPECT_EQ(w.R, 0x3333);
    EXPECT_EQ(w.A, 0x4444);
    const TWideColorRec s = ReadWideColor(px, Info(F::A16B16G16R16));
    EXPECT_EQ(s.R, 0x1111);
    EXPECT_EQ(s.B, 0x3333);
    std::uint8_t out[8] = {};
    WriteWideColor(out, Info(F::A16B16G16R16), s);
    EXPECT_EQ(std::memcmp(out, px, 8), 0);

    TColor32Rec palette[256] = {};
    palette[5].Color = 0xFF102030u;
    const std::uint8_t index = 5;
    // An index means nothing without its palette, so this format needs the last argument that the
    // other calls leave null.
    EXPECT_EQ(Info(F::Index8)->ReadPixel32(&index, Info(F::Index8), palette).Color, 0xFF102030u);
    std::uint8_t written = 0;
    TColor32Rec near;
    near.Color = 0xFF112030u;
    // No entry equals this color. Entry 5 differs by 1 in red and the others are all zero, so the
    // nearest match is 5.
    Info(F::Index8)->WritePixel32(&written, Info(F::Index8), palette, near);
    EXPECT_EQ(written, 5);
}

// Block codecs, flips, copies, stretches, resampling and channel exchange.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "ImagingTestSupport.h"
#include "lib/formats/Tavolin.Imaging.Utility.h"
#include "lib/formats/Tavolin.Imaging.h"

using namespace Tavolin;
using namespace ImagingTest;
using F = TImageDataFormat;

namespace {

// Decodes one 4 x 4 block of a format.
Bytes DecodeBlock(F format, const Bytes& block) {
    TImage image(4, 4, format, block);
    const TImageFormatInfo* info = FindImageFormatInfo(FindImageFormatInfo(format)->DecompressedFormat);
    Bytes out(16 * static_cast<std::size_t>(info->BytesPerPixel));
    DecompressBlockImage(image.D, out.data(), format);
    return out;
}

Bytes EncodeBlock(F format, const Bytes& pixels) {
    TImage image(4, 4, format);
    CompressBlockImage(pixels.data(), image.D, format);
    return image.Pixels();
}

Bytes Repeat(const Bytes& px, int n) {
    Bytes out;
    for (int i = 0; i < n; ++i) out.insert(out.end(), px.begin(), px.end());
    return out;
}

}  // namespace

TEST(ImagingBlocks, ColourBlockDecoding) {
    // Colour 0 red above colour 1 blue: the four-colour palette.
    EXPECT_EQ(DecodeBlock(F::DXT1, {0x00, 0xF8, 0x1F, 0x00, 0, 0, 0, 0}), Repeat({0, 0, 255, 255}, 16));
    EXPECT_EQ(DecodeBlock(F::DXT1, {0x00, 0xF8, 0x1F, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}), Repeat({170, 0, 85, 255}, 16));
    // Equal colours: the three-colour mode, index 3 transparent.
    const Bytes eq = DecodeBlock(F::DXT1, {0x1F, 0x00, 0x1F, 0x00, 0xFF, 0xFF, 0xFF, 0xFF});
    for (int p = 0; p < 16; ++p) EXPECT_EQ(eq[p * 4 + 3], 0);
    EXPECT_EQ(DecodeBlock(F::DXT1, {0x1F, 0x00, 0x00, 0xF8, 0xAA, 0xAA, 0xAA, 0xAA}), Repeat({127, 0, 127, 255}, 16));
    // DXT3 and DXT5 always use four colours.
    Bytes dxt3(16, 0);
    dxt3[0] = 0x5F;  // pixel 0 alpha 15, pixel 1 alpha 5
    dxt3[8] = 0x1F;
    dxt3[10] = 0x1F;
    std::memset(&dxt3[12], 0xFF, 4);
    const Bytes d3 = DecodeBlock(F::DXT3, dxt3);
    EXPECT_EQ(d3[3], 255);
    EXPECT_EQ(d3[7], 85);
    EXPECT_EQ(d3[11], 0);
    EXPECT_EQ(d3[0], 255);  // (c0 + 2 c1 + 1) / 3 of equal colours, opaque
}

TEST(ImagingBlocks, InterpolatedBlocks) {
    Bytes dxt5(16, 0);
    dxt5[0] = 255;
    dxt5[1] = 0;
    // All indices 1: alpha 0.
    const Bytes ones = {0x49, 0x92, 0x24, 0x49, 0x92, 0x24};
    std::copy(ones.begin(), ones.end(), dxt5.begin() + 2);
    Bytes d = DecodeBlock(F::DXT5, dxt5);
    for (int p = 0; p < 16; ++p) EXPECT_EQ(d[p * 4 + 3], 0);
    const Bytes twos = {0x92, 0x24, 0x49, 0x92, 0x24, 0x49};
    std::copy(twos.begin(), twos.end(), dxt5.begin() + 2);
    d = DecodeBlock(F::DXT5, dxt5);
    for (int p = 0; p < 16; ++p) EXPECT_EQ(d[p * 4 + 3], 219);
    // a <= b: the six-value palette with 0 and 255.
    const Bytes sixes = {0xB6, 0x6D, 0xDB, 0xB6, 0x6D, 0xDB};  // index 6 everywhere
    Bytes ati1 = {10, 20};
    ati1.insert(ati1.end(), sixes.begin(), sixes.end());
    EXPECT_EQ(DecodeBlock(F::ATI1N, ati1), Bytes(16, 0));
    ati1[2] = 0x02;  // pixel 0 index 2: (4·10 + 20 + 2) / 5 = 12
    EXPECT_EQ(DecodeBlock(F::ATI1N, ati1)[0], 12);
    // ATI2N: red then green, blue 0, alpha 255.
    Bytes ati2 = {200, 200, 0, 0, 0, 0, 0, 0, 50, 50, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(DecodeBlock(F::ATI2N, ati2), Repeat({0, 50, 200, 255}, 16));
}

TEST(ImagingBlocks, Encoders) {
    // A uniform opaque block comes back reduced to 5:6:5 and expanded again.
    const Bytes uniform = Repeat({0x37, 0x99, 0xC4, 255}, 16);
    const Bytes enc = EncodeBlock(F::DXT1, uniform);
    const Bytes dec = DecodeBlock(F::DXT1, enc);
    const Bytes expanded = {static_cast<std::uint8_t>((0x37 >> 3) * 255 / 31),
                            static_cast<std::uint8_t>((0x99 >> 2) * 255 / 63),
                            static_cast<std::uint8_t>((0xC4 >> 3) * 255 / 31), 255};
    EXPECT_EQ(dec, Repeat(expanded, 16));
    // One pixel of alpha 100: index 3, decoded transparent.
    Bytes oneClear = Repeat({0, 0, 255, 255}, 16);
    std::memcpy(&oneClear[4 * 5], "\xFF\x00\x00\x64", 4);
    const Bytes e1 = EncodeBlock(F::DXT1, oneClear);
    EXPECT_LE(e1[0] | (e1[1] << 8), e1[2] | (e1[3] << 8));
    EXPECT_EQ((Get32(e1, 4) >> 10) & 3, 3u);
    const Bytes d1 = DecodeBlock(F::DXT1, e1);
    EXPECT_EQ(d1[5 * 4 + 3], 0);
    EXPECT_EQ(d1[0 * 4 + 2], 255);
    // BTC: eight 10s and eight 30s.
    Bytes gray(16, 10);
    for (int p = 0; p < 16; p += 2) gray[p] = 30;
    const Bytes btc = EncodeBlock(F::BTC, gray);
    EXPECT_EQ(btc, Bytes({10, 30, 0x55, 0x55}));
    EXPECT_EQ(DecodeBlock(F::BTC, btc), gray);
    // Interpolated: the extremes are kept exactly.
    Bytes ramp(16);
    for (int p = 0; p < 16; ++p) ramp[p] = static_cast<std::uint8_t>(p * 17);
    const Bytes a1 = EncodeBlock(F::ATI1N, ramp);
    EXPECT_EQ(a1[0], 255);
    EXPECT_EQ(a1[1], 0);
    const Bytes back = DecodeBlock(F::ATI1N, a1);
    for (int p = 0; p < 16; ++p) EXPECT_LE(std::abs(back[p] - ramp[p]), 19) << p;
    EXPECT_EQ(back[0], 0);
    EXPECT_EQ(back[15], 255);
    // DXT3 alpha nibbles, first pixel in the low nibble.
    Bytes alphas = Repeat({0, 0, 0, 0x10}, 16);
    alphas[7] = 0xF0;
    EXPECT_EQ(EncodeBlock(F::DXT3, alphas)[0], 0xF1);
}

TEST(ImagingBlocks, ConversionRoundTrips) {
    const F formats[] = {F::DXT1, F::DXT3, F::DXT5, F::ATI2N, F::ATI1N, F::BTC};
    // A smooth picture survives every block format within a small error.
    TImage source(16, 8, F::A8R8G8B8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            std::uint8_t* p = source.Bits() + (y * 16 + x) * 4;
            p[0] = static_cast<std::uint8_t>(x * 8);
            p[1] = static_cast<std::uint8_t>(y * 16);
            p[2] = static_cast<std::uint8_t>(100 + x * 4);
            p[3] = 255;
        }
    for (F f : formats) {
        TImage copy;
        ASSERT_TRUE(CloneImageData(source.D, copy.D));
        ASSERT_TRUE(ConvertImageData(copy.D, f)) << GetImageFormatName(f);
        EXPECT_EQ(copy.D.Format, f);
        ASSERT_TRUE(ConvertImageData(copy.D, F::A8R8G8B8));
        EXPECT_EQ(copy.D.Width, 16);
        const bool gray = f == F::ATI1N || f == F::BTC;
        int worst = 0;
        for (int i = 0; i < 16 * 8; ++i) {
            const std::uint8_t* a = source.Bits() + i * 4;
            const std::uint8_t* b = copy.Bits() + i * 4;
            if (gray) {
                const int g = static_cast<int>(std::nearbyint(0.299f * a[2] + 0.587f * a[1] + 0.114f * a[0]));
                worst = std::max(worst, std::abs(g - b[0]));
            } else if (f == F::ATI2N) {
                worst = std::max({worst, std::abs(a[2] - b[2]), std::abs(a[1] - b[1])});
            } else {
                for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(a[c] - b[c]));
            }
        }
        EXPECT_LE(worst, 24) << GetImageFormatName(f);
    }
    // A 10 x 10 image becomes a 12 x 12 block image whose pixels come from a
    // nearest-neighbour enlargement.
    TImage small(10, 10, F::A8R8G8B8);
    for (int i = 0; i < 100; ++i) std::memcpy(small.Bits() + i * 4, (i % 10) < 5 ? "\0\0\xFF\xFF" : "\xFF\0\0\xFF", 4);
    ASSERT_TRUE(ConvertImageData(small.D, F::DXT5));
    EXPECT_EQ(small.D.Width, 12);
    EXPECT_EQ(small.D.Size, 144);
    ASSERT_TRUE(ConvertImageData(small.D, F::A8R8G8B8));
    for (int x = 0; x < 12; ++x) {
        const std::uint8_t* p = small.Bits() + x * 4;
        const int sourceX = (x * ((10 << 16) / 12)) >> 16;  // 16.16 steps of 10/12
        EXPECT_EQ(p[2], sourceX < 5 ? 255 : 0) << x;
    }
    // Block to block: DXT1 to ATI1N goes through the decoded pixels.
    TImage d1(4, 4, F::DXT1, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0});
    ASSERT_TRUE(ConvertImageData(d1.D, F::ATI1N));
    ASSERT_TRUE(ConvertImageData(d1.D, F::Gray8));
    EXPECT_EQ(d1.Pixels(), Bytes(16, 255));
}

TEST(ImagingGeometry, FlipAndSwap) {
    TImage image(2, 3, F::Gray8, {1, 2, 3, 4, 5, 6});
    ASSERT_TRUE(FlipImageData(image.D));
    EXPECT_EQ(image.Pixels(), Bytes({5, 6, 3, 4, 1, 2}));
    TImageData zero{};
    EXPECT_FALSE(FlipImageData(zero));

    TImage rgb(1, 1, F::R8G8B8, {1, 2, 3});
    ASSERT_TRUE(SwapImageChannels(rgb.D, ChannelRed, ChannelBlue));
    EXPECT_EQ(rgb.Pixels(), Bytes({3, 2, 1}));
    EXPECT_FALSE(SwapImageChannels(rgb.D, 1, 1));
    EXPECT_THROW(SwapImageChannels(rgb.D, 0, 4), Fw::EAssertionFailed);
    TImage argb(1, 1, F::A8R8G8B8, {1, 2, 3, 4});
    ASSERT_TRUE(SwapImageChannels(argb.D, ChannelAlpha, ChannelBlue));
    EXPECT_EQ(argb.Pixels(), Bytes({4, 2, 3, 1}));
    TImage ga(1, 1, F::A8Gray8, {10, 200});
    ASSERT_TRUE(SwapImageChannels(ga.D, ChannelAlpha, ChannelRed));
    EXPECT_EQ(ga.Pixels(), Bytes({200, 10}));
    // Gray formats exchange only gray and alpha.
    TImage g(1, 1, F::Gray8, {9});
    EXPECT_FALSE(SwapImageChannels(g.D, ChannelRed, ChannelBlue));
    EXPECT_FALSE(SwapImageChannels(ga.D, ChannelRed, ChannelBlue));
    EXPECT_EQ(g.Pixels(), Bytes({9}));
    TImage w(1, 1, F::R5G6B5, {0x00, 0xF8});
    ASSERT_TRUE(SwapImageChannels(w.D, ChannelRed, ChannelBlue));
    EXPECT_EQ(w.Pixels(), Bytes({0x1F, 0x00}));
    TImage idx(1, 1, F::Index8, {0});
    idx.D.Palette[0].Color = 0x11223344u;
    ASSERT_TRUE(SwapImageChannels(idx.D, ChannelRed, ChannelBlue));
    EXPECT_EQ(idx.D.Palette[0].Color, 0x11443322u);
    TImage fl(1, 1, F::R32F, {0, 0, 0x80, 0x3F});
    ASSERT_TRUE(SwapImageChannels(fl.D, ChannelRed, ChannelGreen));
    EXPECT_EQ(fl.Pixels(), Bytes(4, 0));  // R32F stores red alone
}

TEST(ImagingGeometry, ClippingRules) {
    std::int32_t sx = -5, sy = 0, w = 10, h = 1, dx = -2, dy = 0;
    ClipCopyRect(sx, sy, w, h, dx, dy, 20, 1, TImagingClipRect{0, 0, 20, 1});
    EXPECT_EQ(sx, 0);
    EXPECT_EQ(dx, 3);
    EXPECT_EQ(w, 5);
    std::int32_t a = 0, b = 0, sw = 10, sh = 10, c = -5, d = 0, dw = 20, dh = 20;
    ClipStretchRect(a, b, sw, sh, c, d, dw, dh, 10, 10, TImagingClipRect{0, 0, 12, 100});
    EXPECT_EQ(c, 0);
    EXPECT_EQ(a, 2);   // 5 / 2 = 2.5, to even
    EXPECT_EQ(dw, 12);  // cut to the clip after the left part
    EXPECT_EQ(sw, 6);   // 8 x 12 / 15 = 6.4
}

TEST(ImagingGeometry, CopyRect) {
    TImage src(20, 1, F::Gray8);
    for (int i = 0; i < 20; ++i) src.Bits()[i] = static_cast<std::uint8_t>(100 + i);
    TImage dst(10, 1, F::Gray8);
    ASSERT_TRUE(CopyImageRect(src.D, -5, 0, 10, 1, dst.D, -2, 0));
    EXPECT_EQ(dst.Pixels(), Bytes({0, 0, 0, 100, 101, 102, 103, 104, 0, 0}));
    EXPECT_FALSE(CopyImageRect(src.D, 0, 0, 5, 1, dst.D, 10, 0));
    // A source of another format is converted; a block destination is decoded for the copy.
    TImage rgb(4, 4, F::R8G8B8, Repeat({0, 0, 255}, 16));
    TImage blocks(4, 4, F::DXT1);
    ASSERT_TRUE(CopyImageRect(rgb.D, 0, 0, 4, 4, blocks.D, 0, 0));
    EXPECT_EQ(blocks.D.Format, F::DXT1);
    ASSERT_TRUE(ConvertImageData(blocks.D, F::A8R8G8B8));
    EXPECT_EQ(blocks.Pixels(), Repeat({0, 0, 255, 255}, 16));
}

TEST(ImagingGeometry, StretchAndResize) {
    // Linear enlargement: weights 0.75 and 0.25, the fraction dropped.
    TImage row(2, 1, F::Gray8, {0, 255});
    ASSERT_TRUE(ResizeImageData(row.D, 4, 1, TStretchFilter::Linear));
    EXPECT_EQ(row.Pixels(), Bytes({0, 63, 191, 255}));
    EXPECT_FALSE(ResizeImageData(row.D, 4, 1, TStretchFilter::Linear));
    EXPECT_THROW(ResizeImageData(row.D, 0, 1, TStretchFilter::Linear), Fw::EAssertionFailed);
    // A one-pixel-wide column stretched fills every column with it.
    TImage src(8, 2, F::A8R8G8B8);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 8; ++x) std::memset(src.Bits() + (y * 8 + x) * 4, x * 10 + y, 4);
    TImage dst(4, 2, F::A8R8G8B8);
    ASSERT_TRUE(StretchImageRect(src.D, 5, 0, 1, 2, dst.D, 0, 0, 4, 2, TStretchFilter::Linear));
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(dst.Bits()[x * 4], 50) << x;
        EXPECT_EQ(dst.Bits()[(4 + x) * 4], 51) << x;
    }
    // Equal sizes copy.
    TImage a(4, 2, F::A8R8G8B8), b(4, 2, F::A8R8G8B8);
    ASSERT_TRUE(StretchImageRect(src.D, 2, 0, 4, 2, a.D, 0, 0, 4, 2, TStretchFilter::Cubic));
    ASSERT_TRUE(CopyImageRect(src.D, 2, 0, 4, 2, b.D, 0, 0));
    EXPECT_EQ(a.Pixels(), b.Pixels());
    // An indexed image resizes by nearest neighbour and keeps its palette.
    TImage idx(4, 4, F::Index8);
    for (int i = 0; i < 16; ++i) idx.Bits()[i] = static_cast<std::uint8_t>(i);
    idx.D.Palette[7].Color = 0xFF123456u;
    ASSERT_TRUE(ResizeImageData(idx.D, 2, 2, TStretchFilter::Cubic));
    EXPECT_EQ(idx.Pixels(), Bytes({0, 2, 8, 10}));
    EXPECT_EQ(idx.D.Palette[7].Color, 0xFF123456u);
    // The float path: a 16-bit gray ramp halved with the triangle spread over
    // four source pixels (weights 1/8, 3/8, 3/8, 1/8, the edge repeated).
    TImage g16(4, 1, F::Gray16, {0, 0, 0, 0x40, 0, 0x80, 0, 0xC0});
    ASSERT_TRUE(ResizeImageData(g16.D, 2, 1, TStretchFilter::Linear));
    const Bytes half = g16.Pixels();
    EXPECT_NEAR(half[0] | (half[1] << 8), 0x2800, 1);
    EXPECT_NEAR(half[2] | (half[3] << 8), 0x9800, 1);
    // Nearest shrink steps in 64 bits: 40000 source columns.
    TImage wide(40000, 1, F::Gray8);
    for (int i = 0; i < 40000; ++i) wide.Bits()[i] = static_cast<std::uint8_t>(i / 10000);
    TImage four(4, 1, F::Gray8);
    ASSERT_TRUE(StretchImageRect(wide.D, 0, 0, 40000, 1, four.D, 0, 0, 4, 1, TStretchFilter::Nearest));
    EXPECT_EQ(four.Pixels(), Bytes({0, 1, 2, 3}));
}

TEST(ImagingGeometry, ResampleMappingAndFilters) {
    const TSamplingFilter& tri = SamplingFilter(1);
    const TMappingTable up = BuildResampleMapping(0, 2, 0, 4, tri.Filter, tri.Radius);
    ASSERT_EQ(up.size(), 4u);
    for (const TCluster& c : up) {
        float sum = 0;
        for (const TPointRec& p : c) sum += p.Weight;
        EXPECT_FLOAT_EQ(sum, 1.0f);
    }
    const TMappingTable down = BuildResampleMapping(0, 8, 0, 2, SamplingFilter(9).Filter, SamplingFilter(9).Radius);
    ASSERT_EQ(down.size(), 2u);
    for (const TCluster& c : down)
        for (const TPointRec& p : c) {
            EXPECT_GE(p.Pos, 0);
            EXPECT_LE(p.Pos, 7);
        }
    EXPECT_TRUE(BuildResampleMapping(3, 3, 0, 4, tri.Filter, tri.Radius).empty());
    struct Row {
        int Index;
        float X, Y;
    };
    const Row rows[] = {{0, 0.5f, 1.0f},     {0, -0.5f, 0.0f},   {1, 0.25f, 0.75f}, {2, 0.5f, 0.5f},
                        {3, 0.5f, 0.5f},     {4, 1.0f, 0.125f},  {6, 0.0f, 2.0f / 3.0f},
                        {7, 0.0f, 1.0f},     {7, 3.0f, 0.0f},    {8, 0.0f, 16.0f / 18.0f},
                        {9, 1.0f, 0.0f},     {9, 0.0f, 1.0f},    {9, 1.5f, -0.0625f}};
    for (const Row& r : rows) EXPECT_NEAR(SamplingFilter(r.Index).Filter(r.X), r.Y, 1e-6f) << r.Index << " " << r.X;
    EXPECT_NEAR(SamplingFilter(5).Filter(0.0f), std::sqrt(2.0f / 3.14159265f), 1e-6f);
}

namespace {

const F ByteFormats[] = {F::Gray8, F::A8Gray8, F::R8G8B8, F::A8R8G8B8, F::X8R8G8B8};

const TSamplingFilter& FilterOf(TStretchFilter AFilter) {
    return SamplingFilter(AFilter == TStretchFilter::Linear ? 1 : 9);
}

// The 8-bit weights of a mapping (nearest(weight x 256)) and whether each
// cluster's sum to 256.
std::vector<std::vector<std::int32_t>> ByteWeights(const TMappingTable& AMapping, std::vector<bool>& AExact) {
    std::vector<std::vector<std::int32_t>> weights;
    AExact.clear();
    for (const TCluster& cluster : AMapping) {
        std::vector<std::int32_t> w;
        std::int32_t sum = 0;
        for (const TPointRec& p : cluster) {
            w.push_back(static_cast<std::int32_t>(std::nearbyint(p.Weight * 256.0f)));
            sum += w.back();
        }
        weights.push_back(std::move(w));
        AExact.push_back(sum == 256);
    }
    return weights;
}

// The plain 8-bit resampling, one destination pixel at a time: each weight
// nearest(weight x 256), the sum limited to 0..0xFF0000 and shifted right by
// 16. AExact: whether the pixel's row and column weights each sum to 256.
Bytes PlainByteResample(const TImage& ASource, std::int32_t AWidth, std::int32_t AHeight, TStretchFilter AFilter,
                        std::vector<bool>& AExact) {
    const TSamplingFilter& filter = FilterOf(AFilter);
    const TMappingTable cols = BuildResampleMapping(0, ASource.D.Width, 0, AWidth, filter.Filter, filter.Radius);
    const TMappingTable rows = BuildResampleMapping(0, ASource.D.Height, 0, AHeight, filter.Filter, filter.Radius);
    std::vector<bool> exactCols, exactRows;
    const auto colWeights = ByteWeights(cols, exactCols);
    const auto rowWeights = ByteWeights(rows, exactRows);
    const std::int32_t bpp = FindImageFormatInfo(ASource.D.Format)->BytesPerPixel;
    Bytes out(static_cast<std::size_t>(AWidth) * AHeight * bpp);
    AExact.assign(static_cast<std::size_t>(AWidth) * AHeight, false);
    for (std::int32_t y = 0; y < AHeight; ++y)
        for (std::int32_t x = 0; x < AWidth; ++x) {
            AExact[static_cast<std::size_t>(y) * AWidth + x] = exactRows[y] && exactCols[x];
            for (std::int32_t ch = 0; ch < bpp; ++ch) {
                std::int64_t acc = 0;
                for (std::size_t c = 0; c < cols[x].size(); ++c) {
                    std::int64_t column = 0;
                    for (std::size_t r = 0; r < rows[y].size(); ++r)
                        column += ASource.Bits()[(static_cast<std::size_t>(rows[y][r].Pos) * ASource.D.Width +
                                                  cols[x][c].Pos) * bpp + ch] *
                                  static_cast<std::int64_t>(rowWeights[y][r]);
                    acc += column * colWeights[x][c];
                }
                out[(static_cast<std::size_t>(y) * AWidth + x) * bpp + ch] =
                    static_cast<std::uint8_t>(std::clamp<std::int64_t>(acc, 0, 0xFF0000) >> 16);
            }
        }
    return out;
}

// The float reference: the mapping's weights in double precision, unrounded.
std::vector<double> FloatResample(const TImage& ASource, std::int32_t AWidth, std::int32_t AHeight,
                                  TStretchFilter AFilter) {
    const TSamplingFilter& filter = FilterOf(AFilter);
    const TMappingTable cols = BuildResampleMapping(0, ASource.D.Width, 0, AWidth, filter.Filter, filter.Radius);
    const TMappingTable rows = BuildResampleMapping(0, ASource.D.Height, 0, AHeight, filter.Filter, filter.Radius);
    const std::int32_t bpp = FindImageFormatInfo(ASource.D.Format)->BytesPerPixel;
    std::vector<double> out(static_cast<std::size_t>(AWidth) * AHeight * bpp);
    for (std::int32_t y = 0; y < AHeight; ++y)
        for (std::int32_t x = 0; x < AWidth; ++x)
            for (std::int32_t ch = 0; ch < bpp; ++ch) {
                double acc = 0;
                for (const TPointRec& c : cols[x])
                    for (const TPointRec& r : rows[y])
                        acc += ASource.Bits()[(static_cast<std::size_t>(r.Pos) * ASource.D.Width + c.Pos) * bpp + ch] *
                               static_cast<double>(c.Weight) * r.Weight;
                out[(static_cast<std::size_t>(y) * AWidth + x) * bpp + ch] = std::clamp(acc, 0.0, 255.0);
            }
    return out;
}

}  // namespace

// Where the 8-bit weights of a pixel's row and column already sum to 256,
// the result is that of the plain 8-bit resampling, byte for byte: over
// every pair of widths from 1 to 24, each with a height of its own, both
// filters and the five 8-bit formats, enlarging and reducing.
TEST(ImagingGeometry, ResamplingWhereTheWeightsSumTo256IsUnchanged) {
    std::mt19937 rng(148);
    std::size_t compared = 0;
    for (const TStretchFilter filter : {TStretchFilter::Linear, TStretchFilter::Cubic})
        for (std::int32_t sw = 1; sw <= 24; ++sw)
            for (std::int32_t dw = 1; dw <= 24; ++dw) {
                const std::int32_t sh = 1 + (sw * 5 + dw) % 9, dh = 1 + (dw * 3 + sw) % 7;
                const F format = ByteFormats[static_cast<std::size_t>(sw + dw) % 5];
                TImage image(sw, sh, format);
                for (std::int32_t i = 0; i < image.D.Size; ++i) image.Bits()[i] = static_cast<std::uint8_t>(rng());
                std::vector<bool> exact;
                const Bytes plain = PlainByteResample(image, dw, dh, filter, exact);
                if (sw == dw && sh == dh) continue;  // nothing to resize
                ASSERT_TRUE(ResizeImageData(image.D, dw, dh, filter));
                const Bytes ours = image.Pixels();
                ASSERT_EQ(ours.size(), plain.size());
                const std::size_t bpp = plain.size() / exact.size();
                for (std::size_t i = 0; i < exact.size(); ++i) {
                    if (!exact[i]) continue;
                    ++compared;
                    for (std::size_t ch = 0; ch < bpp; ++ch)
                        ASSERT_EQ(ours[i * bpp + ch], plain[i * bpp + ch])
                            << static_cast<int>(filter) << " " << sw << "x" << sh << " -> " << dw << "x" << dh
                            << " pixel " << i << " channel " << ch;
                }
            }
    EXPECT_GT(compared, 10000u);
}

// A uniform picture stays uniform at any reduction, to one pixel and to a
// few, along one axis or both, in every 8-bit format; the bytes 0 and 255
// stay as they are.
TEST(ImagingGeometry, UniformPicturesStayUniformAtAnyReduction) {
    struct Row {
        std::int32_t SrcW, SrcH, DstW, DstH;
        F Format;
    };
    const Row rows[] = {
        {3, 1, 1, 1, F::Gray8},             // 3x: the weights round to 255 of 256
        {300, 2, 100, 1, F::R8G8B8},        // 3x, and 2x down
        {100, 1, 1, 1, F::Gray8},           // 100x
        {400, 1, 1, 1, F::Gray8},           // 400x
        {1000, 1, 1, 1, F::Gray8},          // 1,000x
        {5000, 1, 1, 1, F::Gray8},          // 5,000x
        {200, 100, 2, 1, F::A8R8G8B8},      // 100x both ways
        {2000, 400, 2, 1, F::A8R8G8B8},     // 1,000x and 400x
        {3, 1000, 3, 1, F::A8Gray8},        // 1,000x down alone
        {10000, 2, 2, 2, F::X8R8G8B8},      // 5,000x across alone
        {5000, 3, 1, 1, F::R8G8B8},         // 5,000x and 3x
    };
    const std::uint8_t pixel[4] = {200, 0, 255, 1};
    for (const TStretchFilter filter : {TStretchFilter::Linear, TStretchFilter::Cubic})
        for (const Row& r : rows) {
            const std::int32_t bpp = FindImageFormatInfo(r.Format)->BytesPerPixel;
            TImage image(r.SrcW, r.SrcH, r.Format);
            for (std::int32_t i = 0; i < image.D.Size; ++i) image.Bits()[i] = pixel[i % bpp];
            ASSERT_TRUE(ResizeImageData(image.D, r.DstW, r.DstH, filter));
            const Bytes out = image.Pixels();
            for (std::size_t i = 0; i < out.size(); ++i)
                ASSERT_EQ(out[i], pixel[i % static_cast<std::size_t>(bpp)])
                    << static_cast<int>(filter) << " " << r.SrcW << "x" << r.SrcH << " -> " << r.DstW << "x" << r.DstH
                    << " byte " << i;
        }
}

// Strong reductions of noise against the float reference of the mapping:
// the final shift drops the fraction, so the result lies within one below
// the reference.
TEST(ImagingGeometry, StrongReductionsFollowTheFloatReference) {
    struct Row {
        std::int32_t SrcW, SrcH, DstW, DstH;
        F Format;
    };
    const Row rows[] = {
        {1000, 1, 1, 1, F::Gray8},
        {2000, 3, 2, 1, F::A8R8G8B8},
        {5000, 2, 3, 1, F::R8G8B8},
        {7, 2000, 2, 5, F::Gray8},
        {1200, 800, 3, 2, F::A8Gray8},
    };
    std::mt19937 rng(7148);
    for (const TStretchFilter filter : {TStretchFilter::Linear, TStretchFilter::Cubic})
        for (const Row& r : rows) {
            TImage image(r.SrcW, r.SrcH, r.Format);
            for (std::int32_t i = 0; i < image.D.Size; ++i) image.Bits()[i] = static_cast<std::uint8_t>(rng());
            const std::vector<double> reference = FloatResample(image, r.DstW, r.DstH, filter);
            ASSERT_TRUE(ResizeImageData(image.D, r.DstW, r.DstH, filter));
            const Bytes out = image.Pixels();
            ASSERT_EQ(out.size(), reference.size());
            for (std::size_t i = 0; i < out.size(); ++i) {
                EXPECT_LE(out[i], reference[i] + 0.05) << static_cast<int>(filter) << " " << r.SrcW << "x" << r.SrcH
                                                       << " byte " << i;
                EXPECT_GE(out[i], reference[i] - 1.05) << static_cast<int>(filter) << " " << r.SrcW << "x" << r.SrcH
                                                       << " byte " << i;
            }
        }
}

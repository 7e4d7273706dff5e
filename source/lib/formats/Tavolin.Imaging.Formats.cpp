/*
 * Describes the pixel formats in one table and turns single pixels into 8-bit, 16-bit or float
 * colours and back. The table is built on first use and only read afterwards; a lookup yields a
 * TImageFormatInfo whose function pointers fit the format's family. The generic functions sort a
 * format by KindOf and then go through the gray, float or wide-colour helpers. Block-compressed
 * formats get no pixel functions here: whole images pass through the two block routines, which
 * work on 4 x 4 pixels at a time. ReduceColors stands apart, counting colours, splitting them into
 * boxes and mapping pixels to box numbers, in that order.
 */
#include "lib/formats/Tavolin.Imaging.Formats.h"

#include <algorithm>
#include <limits>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "framework/rtl/Exceptions.h"

namespace Tavolin {

namespace {

using F = TImageDataFormat;

// Puts the low byte first whatever the host's byte order, and reads byte by byte, so p needs no
// alignment.
inline std::uint16_t Load16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline void Store16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
// The copy through memcpy lets p sit at an odd address and avoids reading bytes through a pointer
// of another type, which a cast would do.
inline std::uint32_t Load32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void Store32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }
inline float LoadF(const std::uint8_t* p) {
    float v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void StoreF(std::uint8_t* p, float v) { std::memcpy(p, &v, 4); }

// Scales 0..1 to 0..65535 and clamps before the cast, since casting a float that is out of range
// is undefined. The negated test also sends NaN to 0. With the default rounding mode 0.5 gives
// 32767.5 and is stored as 32768.
inline std::uint16_t ClampWord(float v) {
    const float s = v * 65535.0f;
    if (!(s > 0.0f)) return 0;
    if (s >= 65535.0f) return 65535;
    return static_cast<std::uint16_t>(RoundNearest(s));
}

// Multiplying by the reciprocal replaces a division per channel when bytes and words are turned
// into floats.
constexpr float Inv255 = 1.0f / 255.0f;
constexpr float Inv65535 = 1.0f / 65535.0f;

// The four ways the generic functions can treat a pixel; every switch over it covers all four, so
// a new kind needs a case in each.
enum class TKind { Indexed, Gray, Float, RGB };

// No entry in the table carries two of the flags tested here, so the order matters only if a
// format is added that does. RGB is what remains, covering both the packed bit-field formats and
// those with whole bytes or words per channel.
TKind KindOf(const TImageFormatInfo* info) {
    if (info->IsIndexed) return TKind::Indexed;
    if (info->HasGrayChannel) return TKind::Gray;
    if (info->IsFloatingPoint) return TKind::Float;
    return TKind::RGB;
}

// --- sizes ------------------------------------------------------------------

// Sizes beyond 64 bits saturate at the largest value, which no image can
// hold (the product of two 32-bit sides fits, the bytes per pixel may not).
std::int64_t PlainDataSize(F format, std::int32_t width, std::int32_t height) {
    // An unknown format counts as 0 bytes per pixel, so its size is 0 rather than an error.
    const TImageFormatInfo* info = FindImageFormatInfo(format);
    const std::int64_t pixels = static_cast<std::int64_t>(width) * height;
    std::int64_t size;
    if (__builtin_mul_overflow(pixels, static_cast<std::int64_t>(info ? info->BytesPerPixel : 0), &size))
        return std::numeric_limits<std::int64_t>::max();
    return size;
}

// Does nothing, so that FixDimensions can be called through the table for a plain format as well
// as for a block format.
void PlainFixDimensions(F, std::int32_t&, std::int32_t&) {}

// Rounds both sides up to whole blocks in place: 5 becomes 8, while 8 and 0 stay as they are.
void BlockFixDimensions(F, std::int32_t& width, std::int32_t& height) {
    // Multiples of 4, computed without overflowing near the 32-bit limit.
    width = static_cast<std::int32_t>(std::min<std::int64_t>((static_cast<std::int64_t>(width) + 3) / 4 * 4, 0x7FFFFFFC));
    // 0x7FFFFFFC is the largest multiple of 4 in 32 bits. A side of 0x7FFFFFFD would round to
    // 0x80000000 and turn negative when cast, so it is cut to that limit.
    height = static_cast<std::int32_t>(std::min<std::int64_t>((static_cast<std::int64_t>(height) + 3) / 4 * 4, 0x7FFFFFFC));
}

// Works on its own copies of the sides, so the caller's values stay unrounded. A block holds 16
// pixels, so 8 bytes per block is pixels / 2, 16 bytes is pixels and 4 bytes is pixels / 4. A 5 x
// 5 DXT1 image counts as 8 x 8, or 32 bytes in four blocks. The ratios must agree with BlockBytes,
// because both block routines stop at the image's size.
std::int64_t BlockDataSize(F format, std::int32_t width, std::int32_t height) {
    BlockFixDimensions(format, width, height);
    const std::int64_t pixels = static_cast<std::int64_t>(width) * height;
    switch (format) {
        case F::DXT1:
        case F::ATI1N: return pixels / 2;
        case F::DXT3:
        case F::DXT5:
        case F::ATI2N: return pixels;
        case F::BTC: return pixels / 4;
        default: return 0;
    }
}

// --- direct 32-bit ----------------------------------------------------------

TColor32Rec Direct32Read32(const std::uint8_t* bits, const TImageFormatInfo*, const TColor32Rec*) {
    TColor32Rec c;
    c.Color = Load32(bits);
    return c;
}
void Direct32Write32(std::uint8_t* bits, const TImageFormatInfo*, const TColor32Rec*, const TColor32Rec& c) {
    Store32(bits, c.Color);
}
TColorFPRec Direct32ReadFP(const std::uint8_t* bits, const TImageFormatInfo*, const TColor32Rec*) {
    TColorFPRec c;
    for (int i = 0; i < 4; ++i) c.Channels[i] = bits[i] * Inv255;
    return c;
}
void Direct32WriteFP(std::uint8_t* bits, const TImageFormatInfo*, const TColor32Rec*, const TColorFPRec& c) {
    for (int i = 0; i < 4; ++i) bits[i] = FloatToByte(c.Channels[i]);
}

// --- 8-bit channels ---------------------------------------------------------

TColor32Rec Channel8Read32(const std::uint8_t* bits, const TImageFormatInfo* info, const TColor32Rec*) {
    TColor32Rec c;
    if (info->HasGrayChannel) {
        c.B = c.G = c.R = bits[0];
        c.A = info->HasAlphaChannel ? bits[1] : 255;
    } else {
        c.B = bits[0];
        c.G = bits[1];
        c.R = bits[2];
        c.A = 255;
    }
    return c;
}
// Gray is the weighted sum from GrayOf, so pure red, 255, is stored as 76 (76.245 rounded). For
// the colour formats only three bytes are written, which leaves the fourth byte of X8R8G8B8 as it
// was.
void Channel8Write32(std::uint8_t* bits, const TImageFormatInfo* info, const TColor32Rec*, const TColor32Rec& c) {
    if (info->HasGrayChannel) {
        bits[0] = static_cast<std::uint8_t>(std::clamp(RoundNearest(GrayOf(c.R, c.G, c.B)), 0, 255));
        if (info->HasAlphaChannel) bits[1] = c.A;
    } else {
        bits[0] = c.B;
        bits[1] = c.G;
        bits[2] = c.R;
    }
}
TColorFPRec Channel8ReadFP(const std::uint8_t* bits, const TImageFormatInfo* info, const TColor32Rec*) {
    TColorFPRec c;
    if (info->HasGrayChannel) {
        c.B = c.G = c.R = bits[0] * Inv255;
        c.A = info->HasAlphaChannel ? bits[1] * Inv255 : 1.0f;
    } else {
        c.B = bits[0] * Inv255;
        c.G = bits[1] * Inv255;
        c.R = bits[2] * Inv255;
        c.A = 1.0f;
    }
    return c;
}
// FloatToByte clamps, so channels outside 0..1 end at 0 or 255 instead of wrapping round.
void Channel8WriteFP(std::uint8_t* bits, const TImageFormatInfo* info, const TColor32Rec*, const TColorFPRec& c) {
    if (info->HasGrayChannel) {
        bits[0] = FloatToByte(GrayOf(c.R, c.G, c.B));
        if (info->HasAlphaChannel) bits[1] = FloatToByte(c.A);
    } else {
        bits[0] = FloatToByte(c.B);
        bits[1] = FloatToByte(c.G);
        bits[2] = FloatToByte(c.R);
    }
}

// --- 32-bit floats ----------------------------------------------------------

TColorFPRec Float32ReadFP(const std::uint8_t* bits, const TImageFormatInfo* info, const TColor32Rec*) {
    return ReadFloatColor(bits, info);
}
void Float32WriteFP(std::uint8_t* bits, const TImageFormatInfo* info, const TColor32Rec*, const TColorFPRec& c) {
    WriteFloatColor(bits, info, c);
}

// --- generic ----------------------------------------------------------------

void GenericWrite32(std::uint8_t* bits, const TImageFormatInfo* info, const TColor32Rec* palette,
                    const TColor32Rec& c) {
    // Each kind widens the 8-bit colour to what its writer expects: words for gray and RGB, floats
    // in 0..1 for float formats. Only the indexed kind uses the palette, so the others may be
    // called with a null one.
    switch (KindOf(info)) {
        case TKind::Indexed: {
            // The search returns -1 when it finds no entry, and index 0 is stored then. Indexes
            // fit the byte because the table gives its indexed format 256 entries.
            const std::int32_t index = FindPaletteColor(palette, info->PaletteEntries, c);
            bits[0] = static_cast<std::uint8_t>(index < 0 ? 0 : index);
            break;
        }
        case TKind::Gray: {
            const std::int32_t g8 = std::clamp(RoundNearest(GrayOf(c.R, c.G, c.B)), 0, 255);
            // 65535 / 255 is exactly 257, so widening loses nothing: 128 becomes 32896, and 32896
            // * 255 / 65535 gives 128 again.
            WriteGray16(bits, info, static_cast<std::uint16_t>(g8 * 65535 / 255),
                        static_cast<std::uint16_t>(c.A * 65535 / 255));
            break;
        }
        case TKind::Float: {
            TColorFPRec f;
            for (int i = 0; i < 4; ++i) f.Channels[i] = c.Channels[i] * Inv255;
            WriteFloatColor(bits, info, f);
            break;
        }
        case TKind::RGB: {
            TWideColorRec w;
            w.B = static_cast<std::uint16_t>(c.B * 65535 / 255);
            w.G = static_cast<std::uint16_t>(c.G * 65535 / 255);
            w.R = static_cast<std::uint16_t>(c.R * 65535 / 255);
            w.A = static_cast<std::uint16_t>(c.A * 65535 / 255);
            WriteWideColor(bits, info, w);
            break;
        }
    }
}

// Counterpart of GenericReadPixel32 that keeps the full 16 bits of wide formats and leaves float
// values outside 0..1 unclamped.
TColorFPRec GenericReadFP(const std::uint8_t* bits, const TImageFormatInfo* info, const TColor32Rec* palette) {
    TColorFPRec f;
    switch (KindOf(info)) {
        case TKind::Indexed: {
            // The pixel byte goes unchecked into the palette, which must therefore have an entry
            // for every index the image uses.
            const TColor32Rec& c = palette[bits[0]];
            for (int i = 0; i < 4; ++i) f.Channels[i] = c.Channels[i] * Inv255;
            break;
        }
        case TKind::Gray: {
            std::uint16_t g, a;
            ReadGray16(bits, info, g, a);
            f.B = f.G = f.R = g * Inv65535;
            f.A = a * Inv65535;
            break;
        }
        case TKind::Float: f = ReadFloatColor(bits, info); break;
        case TKind::RGB: {
            const TWideColorRec w = ReadWideColor(bits, info);
            f.B = w.B * Inv65535;
            f.G = w.G * Inv65535;
            f.R = w.R * Inv65535;
            f.A = w.A * Inv65535;
            break;
        }
    }
    return f;
}

// Gray and RGB values are clamped to words on the way; float formats store what they are given, so
// values above 1 survive there.
void GenericWriteFP(std::uint8_t* bits, const TImageFormatInfo* info, const TColor32Rec* palette,
                    const TColorFPRec& f) {
    switch (KindOf(info)) {
        case TKind::Indexed: {
            TColor32Rec c;
            // Palette entries have 8 bits per channel, so the colour is reduced to bytes first and
            // the search in GenericWrite32 then compares like with like.
            for (int i = 0; i < 4; ++i) c.Channels[i] = FloatToByte(f.Channels[i]);
            GenericWrite32(bits, info, palette, c);
            break;
        }
        case TKind::Gray: WriteGray16(bits, info, ClampWord(GrayOf(f.R, f.G, f.B)), ClampWord(f.A)); break;
        case TKind::Float: WriteFloatColor(bits, info, f); break;
        case TKind::RGB: {
            TWideColorRec w;
            w.B = ClampWord(f.B);
            w.G = ClampWord(f.G);
            w.R = ClampWord(f.R);
            w.A = ClampWord(f.A);
            WriteWideColor(bits, info, w);
            break;
        }
    }
}

// --- the table --------------------------------------------------------------

struct TFormatTable {
    TBitFieldLayout Layouts[7];  // R3G3B2, X5R1G1B1, R5G6B5, A1R5G5B5, A4R4G4B4, X1R5G5B5, X4R4G4B4
    std::vector<TImageFormatInfo> Infos;
    const TImageFormatInfo* Index[ImageFormatIdCount] = {};
    // All zero; BitFieldLayoutOf returns it for formats without bit fields, so its callers get a
    // valid reference in every case.
    TBitFieldLayout Empty{};

    // Packs the channels without gaps from bit 0 upwards: blue, green, red, alpha. For 0, 5, 6, 5
    // the shifts are 5 for green and 11 for red, and the masks are 0xF800, 0x07E0 and 0x001F. Bits
    // above the last channel belong to no mask, such as the top bit of X1R5G5B5.
    static TBitFieldLayout MakeLayout(int a, int r, int g, int b) {
        TBitFieldLayout l{};
        l.ABitCount = static_cast<std::uint8_t>(a);
        l.RBitCount = static_cast<std::uint8_t>(r);
        l.GBitCount = static_cast<std::uint8_t>(g);
        l.BBitCount = static_cast<std::uint8_t>(b);
        l.BShift = 0;
        l.GShift = static_cast<std::uint8_t>(b);
        l.RShift = static_cast<std::uint8_t>(g + b);
        l.AShift = static_cast<std::uint8_t>(r + g + b);
        // A width of 0 gives (1 << 0) - 1 = 0, so a missing channel has an empty mask.
        l.AMask = ((1u << a) - 1) << l.AShift;
        l.RMask = ((1u << r) - 1) << l.RShift;
        l.GMask = ((1u << g) - 1) << l.GShift;
        l.BMask = ((1u << b) - 1) << l.BShift;
        // The largest value the channel can hold, 31 for five bits. A missing channel gets 1
        // instead of 0, so the number can always serve as a divisor.
        l.ARecDiv = static_cast<std::uint8_t>(a ? (1 << a) - 1 : 1);
        l.RRecDiv = static_cast<std::uint8_t>(r ? (1 << r) - 1 : 1);
        l.GRecDiv = static_cast<std::uint8_t>(g ? (1 << g) - 1 : 1);
        l.BRecDiv = static_cast<std::uint8_t>(b ? (1 << b) - 1 : 1);
        return l;
    }

    // Selects the functions Add installs. Generic fits every unpacked format; Channel8 and
    // Direct32 are shorter paths for 8-bit channels, and Float32 replaces only the two float
    // functions.
    enum class TFamily { Generic, Channel8, Direct32, Float32, Block };

    // Fills one description and appends it. Each letter of flags switches on one property, and a
    // letter without a case is ignored. The name and the fields pointer are stored, not copied, so
    // both must live as long as the table; here they are literals and members of Layouts.
    void Add(F id, const char* name, int bpp, int channels, const char* flags, const TBitFieldLayout* fields,
             F swap, TFamily family, F decompressed = F::None) {
        TImageFormatInfo i;
        i.Format = id;
        i.Name = name;
        i.BytesPerPixel = bpp;
        i.ChannelCount = channels;
        for (const char* f = flags; *f; ++f) {
            switch (*f) {
                case 'G': i.HasGrayChannel = true; break;
                case 'A': i.HasAlphaChannel = true; break;
                case 'F': i.IsFloatingPoint = true; break;
                // An indexed format has 256 entries, one for each value of its one-byte pixel.
                case 'I': i.IsIndexed = true; i.PaletteEntries = 256; break;
                case 'S': i.IsRedBlueSwapped = true; break;
                case 'B': i.IsBlockCompressed = true; break;
            }
        }
        i.UsesBitFields = fields != nullptr;
        i.BitFields = fields;
        i.RedBlueSwapFormat = swap;
        i.DecompressedFormat = decompressed;
        // Block sizes depend on whole 4 x 4 blocks, so bytes per pixel (0 in the table for these
        // formats) cannot be used to compute them.
        if (family == TFamily::Block) {
            i.GetDataSize = BlockDataSize;
            i.FixDimensions = BlockFixDimensions;
        } else {
            i.GetDataSize = PlainDataSize;
            i.FixDimensions = PlainFixDimensions;
        }
        switch (family) {
            case TFamily::Generic:
                i.ReadPixel32 = GenericReadPixel32;
                i.WritePixel32 = GenericWrite32;
                i.ReadPixelFloat = GenericReadFP;
                i.WritePixelFloat = GenericWriteFP;
                break;
            case TFamily::Channel8:
                i.ReadPixel32 = Channel8Read32;
                i.WritePixel32 = Channel8Write32;
                i.ReadPixelFloat = Channel8ReadFP;
                i.WritePixelFloat = Channel8WriteFP;
                break;
            case TFamily::Direct32:
                i.ReadPixel32 = Direct32Read32;
                i.WritePixel32 = Direct32Write32;
                i.ReadPixelFloat = Direct32ReadFP;
                i.WritePixelFloat = Direct32WriteFP;
                break;
            case TFamily::Float32:
                i.ReadPixel32 = GenericReadPixel32;
                i.WritePixel32 = GenericWrite32;
                i.ReadPixelFloat = Float32ReadFP;
                i.WritePixelFloat = Float32WriteFP;
                break;
            // The pixel pointers stay as TImageFormatInfo sets them up: one pixel of a block
            // cannot be read or written without its neighbours.
            case TFamily::Block: break;
        }
        Infos.push_back(i);
    }

    // The layouts must be filled before the entries that refer to them are used, and the pointers
    // in Index are taken only after the last Add.
    TFormatTable() {
        // The slot numbers are repeated by hand in the Add calls below, so a change of order here
        // must be made there as well.
        Layouts[0] = MakeLayout(0, 3, 3, 2);
        Layouts[1] = MakeLayout(0, 1, 1, 1);
        Layouts[2] = MakeLayout(0, 5, 6, 5);
        Layouts[3] = MakeLayout(1, 5, 5, 5);
        Layouts[4] = MakeLayout(4, 4, 4, 4);
        Layouts[5] = MakeLayout(0, 5, 5, 5);
        Layouts[6] = MakeLayout(0, 4, 4, 4);
        Infos.reserve(40);
        using T = TFamily;
        Add(F::Index8, "Index8", 1, 1, "IA", nullptr, F::None, T::Generic);
        Add(F::Gray8, "Gray8", 1, 1, "G", nullptr, F::None, T::Channel8);
        Add(F::A8Gray8, "A8Gray8", 2, 2, "GA", nullptr, F::None, T::Channel8);
        Add(F::Gray16, "Gray16", 2, 1, "G", nullptr, F::None, T::Generic);
        Add(F::Gray32, "Gray32", 4, 1, "G", nullptr, F::None, T::Generic);
        Add(F::Gray64, "Gray64", 8, 1, "G", nullptr, F::None, T::Generic);
        Add(F::A16Gray16, "A16Gray16", 4, 2, "GA", nullptr, F::None, T::Generic);
        Add(F::X5R1G1B1, "X5R1G1B1", 1, 3, "", &Layouts[1], F::None, T::Generic);
        Add(F::R3G3B2, "R3G3B2", 1, 3, "", &Layouts[0], F::None, T::Generic);
        Add(F::R5G6B5, "R5G6B5", 2, 3, "", &Layouts[2], F::None, T::Generic);
        Add(F::A1R5G5B5, "A1R5G5B5", 2, 4, "A", &Layouts[3], F::None, T::Generic);
        Add(F::A4R4G4B4, "A4R4G4B4", 2, 4, "A", &Layouts[4], F::None, T::Generic);
        Add(F::X1R5G5B5, "X1R5G5B5", 2, 3, "", &Layouts[5], F::None, T::Generic);
        Add(F::X4R4G4B4, "X4R4G4B4", 2, 3, "", &Layouts[6], F::None, T::Generic);
        Add(F::R8G8B8, "R8G8B8", 3, 3, "", nullptr, F::None, T::Channel8);
        Add(F::A8R8G8B8, "A8R8G8B8", 4, 4, "A", nullptr, F::None, T::Direct32);
        Add(F::X8R8G8B8, "X8R8G8B8", 4, 3, "", nullptr, F::None, T::Channel8);
        // The swap format names the partner with red and blue exchanged. Such pairs name each
        // other, and only one of the two carries the S flag.
        Add(F::R16G16B16, "R16G16B16", 6, 3, "", nullptr, F::B16G16R16, T::Generic);
        Add(F::A16R16G16B16, "A16R16G16B16", 8, 4, "A", nullptr, F::A16B16G16R16, T::Generic);
        Add(F::B16G16R16, "B16G16R16", 6, 3, "S", nullptr, F::R16G16B16, T::Generic);
        Add(F::A16B16G16R16, "A16B16G16R16", 8, 4, "AS", nullptr, F::A16R16G16B16, T::Generic);
        // Neither of the single-channel float formats has the G flag, so KindOf treats them as
        // float and their value lands in red, not in all three colours.
        Add(F::R32F, "R32F", 4, 1, "F", nullptr, F::None, T::Float32);
        Add(F::A32R32G32B32F, "A32R32G32B32F", 16, 4, "AF", nullptr, F::A32B32G32R32F, T::Float32);
        Add(F::A32B32G32R32F, "A32B32G32R32F", 16, 4, "AFS", nullptr, F::A32R32G32B32F, T::Float32);
        Add(F::R16F, "R16F", 2, 1, "F", nullptr, F::None, T::Generic);
        Add(F::A16R16G16B16F, "A16R16G16B16F", 8, 4, "AF", nullptr, F::A16B16G16R16F, T::Generic);
        Add(F::A16B16G16R16F, "A16B16G16R16F", 8, 4, "AFS", nullptr, F::A16R16G16B16F, T::Generic);
        // The last argument is the plain format the block routines unpack to and pack from. It
        // also fixes their pixel size: one byte for Gray8, four for A8R8G8B8.
        Add(F::DXT1, "DXT1", 0, 4, "AB", nullptr, F::None, T::Block, F::A8R8G8B8);
        Add(F::DXT3, "DXT3", 0, 4, "AB", nullptr, F::None, T::Block, F::A8R8G8B8);
        Add(F::DXT5, "DXT5", 0, 4, "AB", nullptr, F::None, T::Block, F::A8R8G8B8);
        Add(F::BTC, "BTC", 0, 1, "B", nullptr, F::None, T::Block, F::Gray8);
        Add(F::ATI1N, "ATI1N", 0, 1, "B", nullptr, F::None, T::Block, F::Gray8);
        Add(F::ATI2N, "ATI2N", 0, 2, "B", nullptr, F::None, T::Block, F::A8R8G8B8);
        // Filled after the last Add, because a growing vector may move its elements and leave
        // earlier pointers dangling. Ids that were not added keep a null pointer, which marks them
        // as unknown.
        for (const TImageFormatInfo& i : Infos) Index[static_cast<int>(i.Format)] = &i;
        // Default is an alias for the A8R8G8B8 entry, so the description found under it reports
        // A8R8G8B8 as its format.
        Index[static_cast<int>(F::Default)] = Index[static_cast<int>(F::A8R8G8B8)];
    }
};

// A local static is built on the first call, and the language makes that safe between threads.
// Static initialisers in other source files can therefore look up formats too, in whatever order
// they run.
const TFormatTable& Table() {
    static const TFormatTable table;
    return table;
}

}  // namespace

// --- public -----------------------------------------------------------------

std::int32_t RoundNearest(float value) { return static_cast<std::int32_t>(std::nearbyint(value)); }

// The weights add up to 1, so the result has the scale of the input: it works for 0..255 as well
// as for 0..1. Float rounding can push it slightly past the end, which is why callers clamp.
float GrayOf(float r, float g, float b) { return 0.299f * r + 0.587f * g + 0.114f * b; }

std::uint8_t FloatToByte(float value) {
    const float s = value * 255.0f;
    if (!(s > 0.0f)) return 0;
    if (s >= 255.0f) return 255;
    return static_cast<std::uint8_t>(RoundNearest(s));
}

// The range check comes before the array access because format values may come from a cast
// integer. Null means the id is out of range or has no entry.
const TImageFormatInfo* FindImageFormatInfo(TImageDataFormat format) {
    const auto id = static_cast<std::int32_t>(format);
    if (id < 0 || id >= ImageFormatIdCount) return nullptr;
    return Table().Index[id];
}

// On failure info is reset to a fresh description, so nothing from an earlier call remains in it.
bool GetImageFormatInfo(TImageDataFormat format, TImageFormatInfo& info) {
    const TImageFormatInfo* found = FindImageFormatInfo(format);
    info = found ? *found : TImageFormatInfo{};
    return found != nullptr;
}

// Both results are string literals, so the pointer stays valid and must not be freed.
const char* GetImageFormatName(TImageDataFormat format) {
    const TImageFormatInfo* found = FindImageFormatInfo(format);
    return found ? found->Name : "Unknown and unsupported format";
}

bool IsValidImageFormat(TImageDataFormat format) { return FindImageFormatInfo(format) != nullptr; }

const TBitFieldLayout& BitFieldLayoutOf(TImageDataFormat format) {
    const TImageFormatInfo* info = FindImageFormatInfo(format);
    return info && info->BitFields ? *info->BitFields : Table().Empty;
}

// Rebuilds the 32-bit pattern: the sign moves up 16 bits, the 10-bit mantissa moves up 13, and the
// exponent bias changes from 15 to 127. For 0x3C00 the exponent 15 becomes 127, which is 1.0.
// Every half value has an exact float, so nothing is rounded.
float HalfToFloat(std::uint16_t half) {
    const std::uint32_t sign = static_cast<std::uint32_t>(half & 0x8000) << 16;
    std::uint32_t exponent = (half >> 10) & 0x1F;
    std::uint32_t mantissa = half & 0x3FF;
    std::uint32_t bits;
    if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else {
            // Subnormal: normalise.
            int e = -1;
            // Shifts until the leading one reaches bit 10, where a normal number has its implied
            // one, and counts the steps in e. For 0x0001 that takes ten shifts and leaves e at 9,
            // so the exponent is 127 - 15 - 9 = 103, or 2^-24, the smallest half.
            do {
                ++e;
                mantissa <<= 1;
            } while ((mantissa & 0x400) == 0);
            mantissa &= 0x3FF;
            bits = sign | (static_cast<std::uint32_t>(127 - 15 - e) << 23) | (mantissa << 13);
        }
    } else if (exponent == 31) {
        // Infinity has a zero mantissa and stays infinity; a NaN keeps its mantissa bits.
        bits = sign | 0x7F800000u | (mantissa << 13);
    } else {
        bits = sign | ((exponent + 127 - 15) << 23) | (mantissa << 13);
    }
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// Re-biases the exponent and drops 13 mantissa bits, with separate paths for infinity and NaN, for
// results too small for a normal half, and for normal ones. Values too large become infinity with
// their sign kept.
std::uint16_t FloatToHalf(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    const std::uint16_t sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000);
    const std::int32_t exponent = static_cast<std::int32_t>((bits >> 23) & 0xFF);
    std::uint32_t mantissa = bits & 0x7FFFFF;
    if (exponent == 255) {
        if (mantissa == 0) return static_cast<std::uint16_t>(sign | 0x7C00);
        // The 0x200 bit keeps the mantissa from becoming zero once the low 13 bits are gone, as
        // that pattern would mean infinity.
        return static_cast<std::uint16_t>(sign | 0x7C00 | 0x200 | (mantissa >> 13));  // NaN stays NaN
    }
    const std::int32_t e = exponent - 127 + 15;
    if (e <= 0) {
        // Below 2^-25 the value becomes +0; otherwise a subnormal half.
        if (e < -10) return 0;
        // A subnormal half has no implied leading one, so the float's one is made explicit and
        // shifted down with the rest.
        mantissa |= 0x800000;
        const int shift = 14 - e;
        std::uint32_t m = mantissa >> shift;
        if ((mantissa >> (shift - 1)) & 1) m += 1;  // half-up
        // If rounding carries m to 0x400, that bit falls into the exponent field and gives the
        // smallest normal half, which is the right result without a special case.
        return static_cast<std::uint16_t>(sign | m);
    }
    mantissa += 0x1000;  // half-up on the dropped bits
    std::int32_t ex = e;
    // The carry ran out of the mantissa, so the value is the next power of two: mantissa zero,
    // exponent one higher. For 65520 the mantissa 0x7FF000 becomes 0x800000, the exponent goes
    // from 30 to 31, and the test below returns infinity; 65504 is the largest half that stays
    // finite.
    if (mantissa & 0x800000) {
        mantissa = 0;
        ex += 1;
    }
    if (ex > 30) return static_cast<std::uint16_t>(sign | 0x7C00);
    return static_cast<std::uint16_t>(sign | (ex << 10) | (mantissa >> 13));
}

// Reads any RGB format of the table into 16 bits per channel. The cases are packed bit fields,
// 8-bit channels (three or four bytes) and 16-bit channels (six or eight bytes), told apart by the
// flag and the pixel size. Formats without alpha come back opaque.
TWideColorRec ReadWideColor(const std::uint8_t* bits, const TImageFormatInfo* info) {
    TWideColorRec w;
    if (info->UsesBitFields) {
        const TBitFieldLayout& l = *info->BitFields;
        // A one-byte pixel must not be loaded as a word, which would read past the last pixel of
        // the image.
        const std::uint32_t p = info->BytesPerPixel == 1 ? bits[0] : Load16(bits);
        // The channel widened to eight bits, that byte repeated in the low
        // byte: a full channel is 65535, and x 255 / 65535 gives the byte back.
        auto channel = [p](std::uint32_t mask, std::uint8_t shift, std::uint8_t max) {
            return static_cast<std::uint16_t>(WidenChannel((p & mask) >> shift, max) * 257);
        };
        w.B = channel(l.BMask, l.BShift, l.BRecDiv);
        w.G = channel(l.GMask, l.GShift, l.GRecDiv);
        w.R = channel(l.RMask, l.RShift, l.RRecDiv);
        w.A = info->HasAlphaChannel ? channel(l.AMask, l.AShift, l.ARecDiv) : 65535;
    } else if (info->BytesPerPixel <= 4) {
        w.B = static_cast<std::uint16_t>(bits[0] * 65535 / 255);
        w.G = static_cast<std::uint16_t>(bits[1] * 65535 / 255);
        w.R = static_cast<std::uint16_t>(bits[2] * 65535 / 255);
        w.A = info->BytesPerPixel == 4 && info->HasAlphaChannel ? static_cast<std::uint16_t>(bits[3] * 65535 / 255)
                                                                 : 65535;
    } else {
        w.B = Load16(bits);
        w.G = Load16(bits + 2);
        w.R = Load16(bits + 4);
        // A six-byte pixel has no fourth word; reading it would take the next pixel's first
        // channel as alpha.
        w.A = info->BytesPerPixel == 8 ? Load16(bits + 6) : 65535;
        if (info->IsRedBlueSwapped) std::swap(w.R, w.B);
    }
    return w;
}

// Mirrors the three cases of ReadWideColor, and drops alpha where the format has no place for it.
void WriteWideColor(std::uint8_t* bits, const TImageFormatInfo* info, const TWideColorRec& color) {
    if (info->UsesBitFields) {
        const TBitFieldLayout& l = *info->BitFields;
        auto field = [](std::uint16_t c, std::uint8_t count, std::uint8_t shift) {
            // Keeps the top count bits of the channel's high byte. For 65535 and five bits, 255 <<
            // 5 is 8160 and >> 8 gives 31. With a count of 0 the result is 255 >> 8 = 0, so a
            // missing alpha adds nothing to the pixel.
            return ((static_cast<std::uint32_t>(c >> 8) << count) >> 8) << shift;
        };
        std::uint32_t p = field(color.B, l.BBitCount, l.BShift) | field(color.G, l.GBitCount, l.GShift) |
                          field(color.R, l.RBitCount, l.RShift) | field(color.A, l.ABitCount, l.AShift);
        if (info->BytesPerPixel == 1)
            bits[0] = static_cast<std::uint8_t>(p);
        else
            Store16(bits, static_cast<std::uint16_t>(p));
    } else if (info->BytesPerPixel <= 4) {
        // Integer division truncates, but a word that came from widening a byte returns exactly
        // that byte.
        bits[0] = static_cast<std::uint8_t>(color.B * 255 / 65535);
        bits[1] = static_cast<std::uint8_t>(color.G * 255 / 65535);
        bits[2] = static_cast<std::uint8_t>(color.R * 255 / 65535);
        if (info->BytesPerPixel == 4 && info->HasAlphaChannel) bits[3] = static_cast<std::uint8_t>(color.A * 255 / 65535);
    } else {
        // Swaps on a copy because the caller's colour is const and must keep its order.
        TWideColorRec c = color;
        if (info->IsRedBlueSwapped) std::swap(c.R, c.B);
        Store16(bits, c.B);
        Store16(bits + 2, c.G);
        Store16(bits + 4, c.R);
        if (info->BytesPerPixel == 8) Store16(bits + 6, c.A);
    }
}

// Reduces any gray format to 16 bits. Alpha is set to opaque first, and only the two formats with
// an alpha channel replace it.
void ReadGray16(const std::uint8_t* bits, const TImageFormatInfo* info, std::uint16_t& gray, std::uint16_t& alpha) {
    alpha = 65535;
    switch (info->Format) {
        case F::Gray8: gray = static_cast<std::uint16_t>(bits[0] * 65535 / 255); break;
        case F::A8Gray8:
            gray = static_cast<std::uint16_t>(bits[0] * 65535 / 255);
            alpha = static_cast<std::uint16_t>(bits[1] * 65535 / 255);
            break;
        case F::Gray16: gray = Load16(bits); break;
        case F::A16Gray16:
            gray = Load16(bits);
            alpha = Load16(bits + 2);
            break;
        // The most significant word is last in these little-endian values, so Gray32 is read at
        // offset 2 and Gray64 at offset 6; the lower bits are dropped.
        case F::Gray32: gray = Load16(bits + 2); break;
        case F::Gray64: gray = Load16(bits + 6); break;
        default: gray = 0; break;
    }
}

void WriteGray16(std::uint8_t* bits, const TImageFormatInfo* info, std::uint16_t gray, std::uint16_t alpha) {
    switch (info->Format) {
        case F::Gray8: bits[0] = static_cast<std::uint8_t>(gray * 255 / 65535); break;
        case F::A8Gray8:
            bits[0] = static_cast<std::uint8_t>(gray * 255 / 65535);
            bits[1] = static_cast<std::uint8_t>(alpha * 255 / 65535);
            break;
        case F::Gray16: Store16(bits, gray); break;
        case F::A16Gray16:
            Store16(bits, gray);
            Store16(bits + 2, alpha);
            break;
        // The value goes into the top 16 bits with zeros below, so 65535 is stored as 0xFFFF0000
        // and ReadGray16 returns the same word.
        case F::Gray32: Store32(bits, static_cast<std::uint32_t>(gray) << 16); break;
        case F::Gray64:
            std::memset(bits, 0, 6);
            Store16(bits + 6, gray);
            break;
        default: break;
    }
}

// The pixel size alone picks the layout: 2 and 4 bytes hold one channel, 8 bytes four halves, 16
// bytes four floats. The swap comes last, when all channels are loaded; WriteFloatColor does it
// first.
TColorFPRec ReadFloatColor(const std::uint8_t* bits, const TImageFormatInfo* info) {
    TColorFPRec c;
    switch (info->BytesPerPixel) {
        case 2:  // R16F
            c.B = c.G = 0.0f;
            c.R = HalfToFloat(Load16(bits));
            c.A = 1.0f;
            break;
        case 4:  // R32F
            c.B = c.G = 0.0f;
            c.R = LoadF(bits);
            c.A = 1.0f;
            break;
        case 8:
            for (int i = 0; i < 4; ++i) c.Channels[i] = HalfToFloat(Load16(bits + 2 * i));
            break;
        default:
            for (int i = 0; i < 4; ++i) c.Channels[i] = LoadF(bits + 4 * i);
            break;
    }
    if (info->IsRedBlueSwapped) std::swap(c.R, c.B);
    return c;
}

// For the one-channel formats only red is stored, and green, blue and alpha are lost.
void WriteFloatColor(std::uint8_t* bits, const TImageFormatInfo* info, const TColorFPRec& color) {
    TColorFPRec c = color;
    if (info->IsRedBlueSwapped) std::swap(c.R, c.B);
    switch (info->BytesPerPixel) {
        case 2: Store16(bits, FloatToHalf(c.R)); break;
        case 4: StoreF(bits, c.R); break;
        case 8:
            for (int i = 0; i < 4; ++i) Store16(bits + 2 * i, FloatToHalf(c.Channels[i]));
            break;
        default:
            for (int i = 0; i < 4; ++i) StoreF(bits + 4 * i, c.Channels[i]);
            break;
    }
}

// Float values are clamped to 0..1 on the way to bytes, and 16-bit channels are cut down by
// truncation. The palette is touched only for indexed formats, which is why ReduceColors can pass
// null.
TColor32Rec GenericReadPixel32(const std::uint8_t* bits, const TImageFormatInfo* info, const TColor32Rec* palette) {
    TColor32Rec c;
    switch (KindOf(info)) {
        case TKind::Indexed: c = palette[bits[0]]; break;
        case TKind::Gray: {
            std::uint16_t g, a;
            ReadGray16(bits, info, g, a);
            c.B = c.G = c.R = static_cast<std::uint8_t>(g * 255 / 65535);
            c.A = static_cast<std::uint8_t>(a * 255 / 65535);
            break;
        }
        case TKind::Float: {
            const TColorFPRec f = ReadFloatColor(bits, info);
            for (int i = 0; i < 4; ++i) c.Channels[i] = FloatToByte(f.Channels[i]);
            break;
        }
        case TKind::RGB: {
            const TWideColorRec w = ReadWideColor(bits, info);
            c.B = static_cast<std::uint8_t>(w.B * 255 / 65535);
            c.G = static_cast<std::uint8_t>(w.G * 255 / 65535);
            c.R = static_cast<std::uint8_t>(w.R * 255 / 65535);
            c.A = static_cast<std::uint8_t>(w.A * 255 / 65535);
            break;
        }
    }
    return c;
}

// --- palettes ---------------------------------------------------------------

std::int32_t FindPaletteColor(const TColor32Rec* palette, std::int32_t entries, const TColor32Rec& color) {
    FW_ASSERT(palette != nullptr);
    for (std::int32_t i = 0; i < entries; ++i)
        if (palette[i].Color == color.Color) return i;
    std::int32_t best = -1;
    // 1020 is 4 * 255, the greatest possible distance, and the comparison is strict. The result is
    // therefore -1 for an empty palette, or when every entry lies at exactly that distance.
    std::int32_t bestDistance = 1020;
    for (std::int32_t i = 0; i < entries; ++i) {
        const TColor32Rec& p = palette[i];
        const std::int32_t d = std::abs(p.R - color.R) + std::abs(p.G - color.G) + std::abs(p.B - color.B) +
                               std::abs(p.A - color.A);
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

// Entry i becomes the opaque gray i. The cast keeps the low 8 bits, so past 256 entries the ramp
// starts again at black.
void FillGrayPalette(TColor32Rec* palette, std::int32_t entries) {
    FW_ASSERT(palette != nullptr);
    for (std::int32_t i = 0; i < entries; ++i) {
        palette[i].B = palette[i].G = palette[i].R = static_cast<std::uint8_t>(i);
        palette[i].A = 255;
    }
}

// Channel numbers follow the record: 0 blue, 1 green, 2 red, 3 alpha. Only the palette changes;
// pixels that index it need no update.
void SwapPaletteChannels(TColor32Rec* palette, std::int32_t entries, std::int32_t channelA, std::int32_t channelB) {
    FW_ASSERT(palette != nullptr);
    FW_ASSERT(channelA >= 0 && channelA <= 3 && channelB >= 0 && channelB <= 3);
    for (std::int32_t i = 0; i < entries; ++i) std::swap(palette[i].Channels[channelA], palette[i].Channels[channelB]);
}

// --- colour reduction -------------------------------------------------------

namespace {

constexpr int HashSize = 32768;
constexpr int MaxBoxes = 4096;

// One distinct colour with the number of pixels that had it. Links are indexes, not pointers,
// because the pool moves its nodes when it grows.
struct TColorNode {
    std::uint8_t B, G, R, A;
    std::uint32_t Count;
    std::int32_t Next;  // index into the node pool, -1 ends
};

// A group of colours that becomes one palette entry. The ranges span its nodes while boxes are
// being split, and are widened at the end of Build so that BoxOf can test unmasked pixels against
// them.
struct TColorBox {
    std::int32_t AMin, AMax, RMin, RMax, GMin, GMax, BMin, BMax;
    std::int64_t Total;
    TColor32Rec Color;
    std::vector<std::int32_t> Nodes;
};

// Holds the histogram and the boxes. The order is Add for each pixel, then Build, then BoxOf;
// Build empties the pool but leaves the buckets, so Clear must come before any further Add.
struct TReduction {
    std::vector<std::int32_t> Buckets = std::vector<std::int32_t>(HashSize, -1);
    std::vector<TColorNode> Pool;
    std::vector<TColorBox> Boxes;

    void Clear() {
        std::fill(Buckets.begin(), Buckets.end(), -1);
        Pool.clear();
        Boxes.clear();
    }

    void Add(const TColor32Rec& c) {
        // The sum can reach 255 * 190 = 48450, so it is wrapped into the table. Different colours
        // may share a bucket, so all four channels are compared along the chain.
        const int bucket = (c.B * 11 + c.A + c.R * 59 + c.G * 119) % HashSize;
        for (std::int32_t n = Buckets[bucket]; n >= 0; n = Pool[n].Next) {
            TColorNode& node = Pool[n];
            if (node.B == c.B && node.G == c.G && node.R == c.R && node.A == c.A) {
                ++node.Count;
                return;
            }
        }
        // The new node takes the old head of the chain as its next, and the bucket then points to
        // it, so nothing has to be walked to insert.
        Pool.push_back({c.B, c.G, c.R, c.A, 1, Buckets[bucket]});
        Buckets[bucket] = static_cast<std::int32_t>(Pool.size() - 1);
    }

    void Measure(TColorBox& box) const {
        // Starts outside the byte range, so the first node sets every limit.
        box.AMin = box.RMin = box.GMin = box.BMin = 256;
        box.AMax = box.RMax = box.GMax = box.BMax = -1;
        box.Total = 0;
        for (std::int32_t n : box.Nodes) {
            const TColorNode& c = Pool[n];
            box.AMin = std::min<std::int32_t>(box.AMin, c.A);
            box.AMax = std::max<std::int32_t>(box.AMax, c.A);
            box.RMin = std::min<std::int32_t>(box.RMin, c.R);
            box.RMax = std::max<std::int32_t>(box.RMax, c.R);
            box.GMin = std::min<std::int32_t>(box.GMin, c.G);
            box.GMax = std::max<std::int32_t>(box.GMax, c.G);
            box.BMin = std::min<std::int32_t>(box.BMin, c.B);
            box.BMax = std::max<std::int32_t>(box.BMax, c.B);
            box.Total += c.Count;
        }
        // An empty box, as arises when no pixel was added, gets zero ranges. It then scores 0 and
        // Build does not try to split it.
        if (box.Nodes.empty()) box.AMin = box.AMax = box.RMin = box.RMax = box.GMin = box.GMax = box.BMin = box.BMax = 0;
    }

    // Starts with one box holding every colour and keeps halving the box with the widest weighted
    // channel until there are paletteSize boxes or nothing is left to split. Each box then yields
    // the average of its colours, weighted by pixel count.
    void Build(std::int32_t paletteSize, std::uint8_t mask, TColor32Rec* palette) {
        Boxes.clear();
        TColorBox first{};
        first.Nodes.reserve(Pool.size());
        for (std::int32_t b = 0; b < HashSize; ++b)
            for (std::int32_t n = Buckets[b]; n >= 0; n = Pool[n].Next) first.Nodes.push_back(n);
        Measure(first);
        Boxes.push_back(std::move(first));
        while (static_cast<std::int32_t>(Boxes.size()) < paletteSize) {
            std::int64_t bestScore = 0;
            std::size_t bestBox = 0;
            for (std::size_t i = 0; i < Boxes.size(); ++i) {
                const TColorBox& b = Boxes[i];
                // The weights make channels comparable: a red range of 100 scores 61200 and a
                // green range of 51 scores 61302, so green is split. A box's score is that of its
                // widest channel.
                const std::int64_t score = std::max({static_cast<std::int64_t>(b.AMax - b.AMin) * 1024,
                                                     static_cast<std::int64_t>(b.RMax - b.RMin) * 612,
                                                     static_cast<std::int64_t>(b.GMax - b.GMin) * 1202,
                                                     static_cast<std::int64_t>(b.BMax - b.BMin) * 234});
                if (score > bestScore) {
                    bestScore = score;
                    bestBox = i;
                }
            }
            // A best score of 0 means every box holds a single colour, so there were fewer colours
            // than palette entries.
            if (bestScore == 0) break;
            TColorBox& box = Boxes[bestBox];
            int channel;  // 3 alpha, 2 red, 1 green, 0 blue
            std::int32_t split;
            // Finds the channel behind the winning score by computing the products again, so these
            // weights must stay the same as those above. On a tie alpha goes first, then red,
            // green and blue.
            if (static_cast<std::int64_t>(box.AMax - box.AMin) * 1024 == bestScore) {
                channel = 3;
                // The middle is rounded down and values equal to it stay. With a range of 10..11
                // the split is 10, so 10 stays and 11 moves: both halves get at least one node,
                // and the loop always makes progress.
                split = (box.AMin + box.AMax) >> 1;
            } else if (static_cast<std::int64_t>(box.RMax - box.RMin) * 612 == bestScore) {
                channel = 2;
                split = (box.RMin + box.RMax) >> 1;
            } else if (static_cast<std::int64_t>(box.GMax - box.GMin) * 1202 == bestScore) {
                channel = 1;
                split = (box.GMin + box.GMax) >> 1;
            } else {
                channel = 0;
                split = (box.BMin + box.BMax) >> 1;
            }
            TColorBox other{};
            std::vector<std::int32_t> stay;
            for (std::int32_t n : box.Nodes) {
                const TColorNode& c = Pool[n];
                const std::uint8_t v = channel == 3 ? c.A : channel == 2 ? c.R : channel == 1 ? c.G : c.B;
                (v <= split ? stay : other.Nodes).push_back(n);
            }
            box.Nodes = std::move(stay);
            Measure(box);
            Measure(other);
            // Growing the vector may move the boxes and make the reference box invalid, so box is
            // finished and measured before this and not used after it.
            Boxes.push_back(std::move(other));
        }
        for (TColorBox& box : Boxes) {
            std::uint64_t sums[4] = {};
            for (std::int32_t n : box.Nodes) {
                const TColorNode& c = Pool[n];
                sums[0] += static_cast<std::uint64_t>(c.B) * c.Count;
                sums[1] += static_cast<std::uint64_t>(c.G) * c.Count;
                sums[2] += static_cast<std::uint64_t>(c.R) * c.Count;
                sums[3] += static_cast<std::uint64_t>(c.A) * c.Count;
            }
            for (int i = 0; i < 4; ++i)
                box.Color.Channels[i] = static_cast<std::uint8_t>(box.Total ? sums[i] / static_cast<std::uint64_t>(box.Total) : 0);
            box.Nodes.clear();
            box.Nodes.shrink_to_fit();
            // Colours were counted with the low bits masked off, while BoxOf is asked about full
            // ones, so each range is extended over the cut bits. With mask 0xF0 keep is 15, and a
            // box ending at 0x40 now ends at 0x4F, so a pixel of 0x4A finds it.
            const std::int32_t keep = 255 & ~mask;
            box.AMin &= mask;
            box.RMin &= mask;
            box.GMin &= mask;
            box.BMin &= mask;
            box.AMax = (box.AMax & mask) + keep;
            box.RMax = (box.RMax & mask) + keep;
            box.GMax = (box.GMax & mask) + keep;
            box.BMax = (box.BMax & mask) + keep;
        }
        // Largest count first; equal counts keep their order.
        std::stable_sort(Boxes.begin(), Boxes.end(),
                         [](const TColorBox& a, const TColorBox& b) { return a.Total > b.Total; });
        Pool.clear();
        // Follows the sort, so that entry i and box i belong together and the number from BoxOf is
        // a palette index. Entries without a box become opaque black.
        for (std::int32_t i = 0; i < paletteSize; ++i) {
            if (i < static_cast<std::int32_t>(Boxes.size())) {
                palette[i] = Boxes[i].Color;
            } else {
                palette[i].Color = 0;
                palette[i].A = 255;
            }
        }
    }

    // Returns the first box that contains the colour. A pixel in no box gets 0, which after the
    // sort is the box with the most pixels.
    std::int32_t BoxOf(const TColor32Rec& c) const {
        for (std::size_t i = 0; i < Boxes.size(); ++i) {
            const TColorBox& b = Boxes[i];
            if (c.A >= b.AMin && c.A <= b.AMax && c.R >= b.RMin && c.R <= b.RMax && c.G >= b.GMin && c.G <= b.GMax &&
                c.B >= b.BMin && c.B <= b.BMax)
                return static_cast<std::int32_t>(i);
        }
        return 0;
    }
};

}  // namespace

// Runs the steps chosen by the bits of steps, in a fixed order: clear, count, build the palette,
// map. The histogram and boxes live only for this call, so steps that depend on each other must be
// asked for together.
void ReduceColors(std::int32_t count, const std::uint8_t* source, std::uint8_t* target,
                  const TImageFormatInfo* sourceInfo, const TImageFormatInfo* targetInfo, std::int32_t paletteSize,
                  std::uint8_t channelMask, TColor32Rec* palette, std::uint32_t steps) {
    paletteSize = std::clamp(paletteSize, 2, MaxBoxes);
    // Both steps read single pixels with a null palette, which rules out block-compressed and
    // indexed sources.
    if (steps & (raAddColors | raMapImage)) FW_ASSERT(!sourceInfo->IsBlockCompressed && !sourceInfo->IsIndexed);
    TReduction r;
    if (steps & raUpdateHistogram) r.Clear();
    const std::int32_t bpp = sourceInfo->BytesPerPixel;
    if (steps & raAddColors) {
        for (std::int32_t i = 0; i < count; ++i) {
            TColor32Rec c = GenericReadPixel32(source + static_cast<std::size_t>(i) * bpp, sourceInfo, nullptr);
            // The product repeats the mask in every byte, so 0xF0 becomes 0xF0F0F0F0. Near colours
            // then fall together, which keeps the histogram small.
            c.Color &= 0x01010101u * channelMask;
            r.Add(c);
        }
    }
    if (steps & raMakeColorMap) r.Build(paletteSize, channelMask, palette);
    if (steps & raMapImage) {
        // The index is stored in one, two or four bytes according to the target's pixel size, so a
        // one-byte target can tell apart at most 256 colours.
        const std::int32_t tbpp = targetInfo->BytesPerPixel;
        for (std::int32_t i = 0; i < count; ++i) {
            const TColor32Rec c = GenericReadPixel32(source + static_cast<std::size_t>(i) * bpp, sourceInfo, nullptr);
            const std::uint32_t index = static_cast<std::uint32_t>(r.BoxOf(c));
            std::uint8_t* t = target + static_cast<std::size_t>(i) * tbpp;
            if (tbpp == 1)
                t[0] = static_cast<std::uint8_t>(index);
            else if (tbpp == 2)
                Store16(t, static_cast<std::uint16_t>(index));
            else
                Store32(t, index);
        }
    }
}

// --- block codecs -----------------------------------------------------------

namespace {

// Channels as full integers, so that weighted sums and differences neither overflow nor wrap.
struct TRGBA {
    std::int32_t R, G, B, A;
};

// Stretches 5 and 6 bits to the full byte range: 31 and 63 both become 255, and 16 of 31 becomes
// 131.
TRGBA Expand565(std::uint16_t c) {
    return {((c >> 11) & 31) * 255 / 31, ((c >> 5) & 63) * 255 / 63, (c & 31) * 255 / 31, 255};
}

// Derives four colours from the two stored ones. In DXT1 the order of the end points picks the
// mode: the first greater than the second gives two steps between them, otherwise there is one
// midpoint and a transparent entry 3. With red at 255 and 0 the first mode gives 170 and 85.
void ColorPalette(std::uint16_t c0v, std::uint16_t c1v, bool dxt1, TRGBA pal[4]) {
    const TRGBA c0 = Expand565(c0v), c1 = Expand565(c1v);
    pal[0] = c0;
    pal[1] = c1;
    if (!dxt1 || c0v > c1v) {
        pal[2] = {(2 * c0.R + c1.R + 1) / 3, (2 * c0.G + c1.G + 1) / 3, (2 * c0.B + c1.B + 1) / 3, 255};
        pal[3] = {(c0.R + 2 * c1.R + 1) / 3, (c0.G + 2 * c1.G + 1) / 3, (c0.B + 2 * c1.B + 1) / 3, 255};
    } else {
        pal[2] = {(c0.R + c1.R) >> 1, (c0.G + c1.G) >> 1, (c0.B + c1.B) >> 1, 255};
        pal[3] = {(c0.R + 2 * c1.R + 1) / 3, (c0.G + 2 * c1.G + 1) / 3, (c0.B + 2 * c1.B + 1) / 3, 0};
    }
}

// When a is greater than b, six values are spaced between them; 70 and 0 give 60, 50, 40, 30, 20
// and 10. Otherwise there are four, and the last two entries are fixed at 0 and 255. The added 3
// and 2 round the division to the nearest value.
void InterpolatedPalette(std::int32_t a, std::int32_t b, std::int32_t pal[8]) {
    pal[0] = a;
    pal[1] = b;
    if (a > b) {
        for (int i = 1; i <= 6; ++i) pal[i + 1] = ((7 - i) * a + i * b + 3) / 7;
    } else {
        for (int i = 1; i <= 4; ++i) pal[i + 1] = ((5 - i) * a + i * b + 2) / 5;
        pal[6] = 0;
        pal[7] = 255;
    }
}

void DecodeInterpolated(const std::uint8_t* block, std::uint8_t out[16]) {
    std::int32_t pal[8];
    InterpolatedPalette(block[0], block[1], pal);
    // Sixteen 3-bit indexes fill exactly 48 bits. They cross byte borders, so the six bytes are
    // joined first, lowest byte first.
    std::uint64_t bits = 0;
    for (int i = 0; i < 6; ++i) bits |= static_cast<std::uint64_t>(block[2 + i]) << (8 * i);
    for (int p = 0; p < 16; ++p) out[p] = static_cast<std::uint8_t>(pal[(bits >> (3 * p)) & 7]);
}

// Storing the maximum before the minimum selects the palette with eight steps. If all values are
// equal the other form applies, but entry 0 is then the value itself, so a flat block is stored
// exactly.
void EncodeInterpolated(const std::uint8_t values[16], std::uint8_t* block) {
    std::int32_t a = 0, b = 255;
    for (int p = 0; p < 16; ++p) {
        a = std::max<std::int32_t>(a, values[p]);
        b = std::min<std::int32_t>(b, values[p]);
    }
    std::int32_t pal[8];
    InterpolatedPalette(a, b, pal);
    std::uint64_t bits = 0;
    for (int p = 0; p < 16; ++p) {
        int best = 0;
        std::int32_t bestDiff = 1 << 30;
        for (int i = 0; i < 8; ++i) {
            const std::int32_t d = std::abs(pal[i] - values[p]);
            if (d < bestDiff) {
                bestDiff = d;
                best = i;
            }
        }
        bits |= static_cast<std::uint64_t>(best) << (3 * p);
    }
    block[0] = static_cast<std::uint8_t>(a);
    block[1] = static_cast<std::uint8_t>(b);
    for (int i = 0; i < 6; ++i) block[2 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

// Two end points, then one 32-bit word of 2-bit indexes, with pixel 0 in the lowest bits. The
// alpha matters only for DXT1; the DXT3 and DXT5 cases overwrite it afterwards.
void DecodeColorBlock(const std::uint8_t* block, bool dxt1, TColor32Rec out[16]) {
    TRGBA pal[4];
    ColorPalette(Load16(block), Load16(block + 2), dxt1, pal);
    const std::uint32_t indices = Load32(block + 4);
    for (int p = 0; p < 16; ++p) {
        const TRGBA& c = pal[(indices >> (2 * p)) & 3];
        out[p].R = static_cast<std::uint8_t>(c.R);
        out[p].G = static_cast<std::uint8_t>(c.G);
        out[p].B = static_cast<std::uint8_t>(c.B);
        out[p].A = static_cast<std::uint8_t>(c.A);
    }
}

void EncodeColorBlock(const TColor32Rec px[16], bool dxt1, std::uint8_t* block) {
    // End points: the farthest pair of pixels.
    int bi = 0, bj = 1;
    // Below any real distance, so the first pair is taken even when all pixels are equal. Alpha
    // plays no part in the distance.
    std::int32_t bestD = -1;
    for (int i = 0; i < 16; ++i)
        for (int j = i + 1; j < 16; ++j) {
            const std::int32_t dr = px[i].R - px[j].R, dg = px[i].G - px[j].G, db = px[i].B - px[j].B;
            const std::int32_t d = dr * dr + dg * dg + db * db;
            if (d > bestD) {
                bestD = d;
                bi = i;
                bj = j;
            }
        }
    auto to565 = [](const TColor32Rec& c) {
        return static_cast<std::uint16_t>(((c.R >> 3) << 11) | ((c.G >> 2) << 5) | (c.B >> 3));
    };
    std::uint16_t c0 = to565(px[bi]), c1 = to565(px[bj]);
    bool transparent = false;
    if (dxt1)
        for (int p = 0; p < 16; ++p)
            if (px[p].A < 128) transparent = true;
    // The end points must be in the order that makes ColorPalette choose the wanted mode: not
    // descending for transparency, descending otherwise. This has to happen before the indexes are
    // computed, as they refer to the final order.
    if (transparent) {
        if (c0 > c1) std::swap(c0, c1);
    } else if (c0 < c1) {
        std::swap(c0, c1);
    }
    TRGBA pal[4];
    ColorPalette(c0, c1, dxt1, pal);
    // In the transparent mode entry 3 is the invisible one, so pixels with an alpha of 128 or more
    // choose among the first three only.
    const int entries = transparent ? 3 : 4;
    std::uint32_t indices = 0;
    for (int p = 0; p < 16; ++p) {
        int best = 0;
        if (transparent && px[p].A < 128) {
            best = 3;
        } else {
            std::int32_t bestDist = 1 << 30;
            for (int i = 0; i < entries; ++i) {
                const std::int32_t dr = pal[i].R - px[p].R, dg = pal[i].G - px[p].G, db = pal[i].B - px[p].B;
                const std::int32_t d = dr * dr + dg * dg + db * db;
                // Strictly less keeps the lowest index on a tie. That matters for DXT1 when both
                // end points are equal: the decoder then treats entry 3 as transparent, but all
                // four colours are the same and entry 0 wins.
                if (d < bestDist) {
                    bestDist = d;
                    best = i;
                }
            }
        }
        indices |= static_cast<std::uint32_t>(best) << (2 * p);
    }
    Store16(block, c0);
    Store16(block + 2, c1);
    Store32(block + 4, indices);
}

// Bytes per 4 x 4 block, used to step through the data; it has to agree with the ratios in
// BlockDataSize.
int BlockBytes(TImageDataFormat format) {
    switch (format) {
        case F::DXT1:
        case F::ATI1N: return 8;
        case F::BTC: return 4;
        default: return 16;
    }
}

}  // namespace

// Writes rows of exactly image.Width pixels without padding, one byte each for gray formats and
// four otherwise, so pixels must have room for the whole image. The format argument, not the one
// in image, selects the decoder.
void DecompressBlockImage(const TImageData& image, void* pixels, TImageDataFormat format) {
    const TImageFormatInfo* info = FindImageFormatInfo(format);
    FW_ASSERT(info != nullptr && info->IsBlockCompressed);
    const std::int32_t width = image.Width, height = image.Height;
    // Rounds up so that blocks only partly inside the image are decoded too: a width of 5 needs
    // two blocks per row.
    const std::int32_t bw = (width + 3) / 4, bh = (height + 3) / 4;
    const int blockBytes = BlockBytes(format);
    const bool gray = info->DecompressedFormat == F::Gray8;
    const std::uint8_t* src = static_cast<const std::uint8_t*>(image.Bits);
    const std::int64_t available = image.Size;
    auto* out = static_cast<std::uint8_t*>(pixels);
    for (std::int32_t by = 0; by < bh; ++by)
        for (std::int32_t bx = 0; bx < bw; ++bx) {
            const std::int64_t offset = (static_cast<std::int64_t>(by) * bw + bx) * blockBytes;
            // Stops at the first block that is not complete in the data. Pixels not yet written
            // keep what the caller had there.
            if (offset + blockBytes > available) return;
            const std::uint8_t* block = src + offset;
            TColor32Rec colors[16];
            std::uint8_t grays[16];
            switch (format) {
                case F::DXT1: DecodeColorBlock(block, true, colors); break;
                case F::DXT3:
                    // The first eight bytes hold alpha and the next eight the colours. Passing
                    // false keeps the four-colour mode whatever the order of the end points.
                    DecodeColorBlock(block + 8, false, colors);
                    for (int p = 0; p < 16; ++p) {
                        const std::uint16_t row = Load16(block + 2 * (p / 4));
                        // Each row has 4 bits of alpha per pixel. Multiplying by 17 stretches them
                        // over the byte range: 15 gives 255 and 8 gives 136.
                        colors[p].A = static_cast<std::uint8_t>(((row >> (4 * (p % 4))) & 15) * 17);
                    }
                    break;
                case F::DXT5: {
                    DecodeColorBlock(block + 8, false, colors);
                    std::uint8_t alpha[16];
                    DecodeInterpolated(block, alpha);
                    for (int p = 0; p < 16; ++p) colors[p].A = alpha[p];
                    break;
                }
                case F::ATI1N: DecodeInterpolated(block, grays); break;
                case F::ATI2N: {
                    std::uint8_t red[16], green[16];
                    // Two independent 8-byte halves, red before green; blue is set to 0 and alpha
                    // to opaque.
                    DecodeInterpolated(block, red);
                    DecodeInterpolated(block + 8, green);
                    for (int p = 0; p < 16; ++p) {
                        colors[p].R = red[p];
                        colors[p].G = green[p];
                        colors[p].B = 0;
                        colors[p].A = 255;
                    }
                    break;
                }
                case F::BTC: {
                    const std::uint16_t mask = Load16(block + 2);
                    // Each pixel has one bit that picks between the two grays stored in the first
                    // two bytes.
                    for (int p = 0; p < 16; ++p) grays[p] = (mask >> p) & 1 ? block[1] : block[0];
                    break;
                }
                default: return;
            }
            for (int p = 0; p < 16; ++p) {
                const std::int32_t x = bx * 4 + p % 4, y = by * 4 + p / 4;
                // Blocks on the right and bottom edge may reach past the image, and writing those
                // pixels would spill into the next row or beyond the buffer.
                if (x >= width || y >= height) continue;
                const std::size_t at = static_cast<std::size_t>(y) * width + x;
                if (gray)
                    out[at] = grays[p];
                else
                    Store32(out + at * 4, colors[p].Color);
            }
        }
}

// Inverse of DecompressBlockImage. The source must already be in the format's DecompressedFormat,
// with rows of image.Width pixels, and image.Bits must be allocated with its size in image.Size.
void CompressBlockImage(const void* pixels, TImageData& image, TImageDataFormat format) {
    const TImageFormatInfo* info = FindImageFormatInfo(format);
    FW_ASSERT(info != nullptr && info->IsBlockCompressed);
    // Counts whole blocks only, so both sides must already be multiples of 4, as
    // BlockFixDimensions makes them; this also lets every block read 16 pixels without an edge
    // test.
    const std::int32_t bw = image.Width / 4, bh = image.Height / 4;
    const int blockBytes = BlockBytes(format);
    const bool gray = info->DecompressedFormat == F::Gray8;
    const auto* src = static_cast<const std::uint8_t*>(pixels);
    auto* dst = static_cast<std::uint8_t*>(image.Bits);
    for (std::int32_t by = 0; by < bh; ++by)
        for (std::int32_t bx = 0; bx < bw; ++bx) {
            const std::int64_t offset = (static_cast<std::int64_t>(by) * bw + bx) * blockBytes;
            if (offset + blockBytes > image.Size) return;
            std::uint8_t* block = dst + offset;
            TColor32Rec colors[16];
            std::uint8_t grays[16];
            for (int p = 0; p < 16; ++p) {
                const std::size_t at = static_cast<std::size_t>(by * 4 + p / 4) * image.Width + bx * 4 + p % 4;
                if (gray)
                    grays[p] = src[at];
                else
                    colors[p].Color = Load32(src + at * 4);
            }
            switch (format) {
                case F::DXT1: EncodeColorBlock(colors, true, block); break;
                case F::DXT3:
                    // Packs two pixels per byte, the earlier one in the low half, which matches
                    // the shifts used in decoding. Cutting to 4 bits loses the low part, but 255
                    // becomes 15 and decodes to 255 again.
                    for (int p = 0; p < 16; p += 2)
                        block[p / 2] = static_cast<std::uint8_t>((colors[p].A >> 4) | ((colors[p + 1].A >> 4) << 4));
                    EncodeColorBlock(colors, false, block + 8);
                    break;
                case F::DXT5: {
                    std::uint8_t alpha[16];
                    for (int p = 0; p < 16; ++p) alpha[p] = colors[p].A;
                    EncodeInterpolated(alpha, block);
                    EncodeColorBlock(colors, false, block + 8);
                    break;
                }
                case F::ATI1N: EncodeInterpolated(grays, block); break;
                case F::ATI2N: {
                    std::uint8_t red[16], green[16];
                    for (int p = 0; p < 16; ++p) {
                        red[p] = colors[p].R;
                        green[p] = colors[p].G;
                    }
                    EncodeInterpolated(red, block);
                    EncodeInterpolated(green, block + 8);
                    break;
                }
                case F::BTC: {
                    std::int32_t sum = 0;
                    for (int p = 0; p < 16; ++p) sum += grays[p];
                    // Splits the block at its mean and stores the average of each side. Eight
                    // pixels of 10 and eight of 200 have a mean of 105 and give the two levels 10
                    // and 200.
                    const std::int32_t mean = sum / 16;
                    std::int32_t hiSum = 0, hiCount = 0, loSum = 0, loCount = 0;
                    std::uint16_t mask = 0;
                    for (int p = 0; p < 16; ++p) {
                        if (grays[p] > mean) {
                            mask = static_cast<std::uint16_t>(mask | (1u << p));
                            hiSum += grays[p];
                            ++hiCount;
                        } else {
                            loSum += grays[p];
                            ++loCount;
                        }
                    }
                    block[0] = static_cast<std::uint8_t>(std::clamp(loCount ? loSum / loCount : 0, 0, 255));
                    // In a flat block no pixel lies above the mean, so hiCount is 0 and must not
                    // be divided by. The level stays 0, and with an empty mask it is not used in
                    // decoding.
                    block[1] = static_cast<std::uint8_t>(std::clamp(hiCount ? hiSum / hiCount : 0, 0, 255));
                    Store16(block + 2, mask);
                    break;
                }
                default: return;
            }
        }
}

namespace ImagingFormats {

// Builds the table ahead of the first lookup. Lookups work without this call, as Table() builds on
// demand.
void Initialize() { (void)Table(); }
// Nothing to release here: the table is a static object that is destroyed when the program ends.
void Finalize() {}

}  // namespace ImagingFormats

}  // namespace Tavolin

#pragma once
// Image library records: colours, the image record, pixel-format ids, the
// per-format description, the bit-field layouts and the input/output
// routine set the file formats work through.

#include <cstdint>
#include <vector>

namespace Tavolin {

// Pixel-format ids. Default stands for A8R8G8B8 wherever an image is created
// or converted.
enum class TImageDataFormat : std::int32_t {
    None = 0,
    Default = 1,
    Index8 = 10,
    Gray8 = 40,
    A8Gray8 = 41,
    Gray16 = 42,
    Gray32 = 43,
    Gray64 = 44,
    A16Gray16 = 45,
    X5R1G1B1 = 80,
    R3G3B2 = 81,
    R5G6B5 = 82,
    A1R5G5B5 = 83,
    A4R4G4B4 = 84,
    X1R5G5B5 = 85,
    X4R4G4B4 = 86,
    R8G8B8 = 87,
    A8R8G8B8 = 88,
    X8R8G8B8 = 89,
    R16G16B16 = 90,
    A16R16G16B16 = 91,
    B16G16R16 = 92,
    A16B16G16R16 = 93,
    R32F = 170,
    A32R32G32B32F = 171,
    A32B32G32R32F = 172,
    R16F = 173,
    A16R16G16B16F = 174,
    A16B16G16R16F = 175,
    DXT1 = 220,
    DXT3 = 221,
    DXT5 = 222,
    BTC = 223,
    ATI1N = 224,
    ATI2N = 225,
};

inline constexpr TImageDataFormat DefaultImageFormat = TImageDataFormat::A8R8G8B8;
// Ids 0..225 have a place in the lookup array.
inline constexpr std::int32_t ImageFormatIdCount = 226;

// The colour records name their channels and the same bytes as an array (and
// a 32-bit word) through a struct without a name in a union without a name:
// an extension of gcc and clang, which `__extension__` keeps quiet under
// -pedantic in the programs that include this.
struct TColor24Rec {
    __extension__ union {
        struct {
            std::uint8_t B, G, R;
        };
        std::uint8_t Channels[3];
    };
};

struct TColor32Rec {
    __extension__ union {
        struct {
            std::uint8_t B, G, R, A;
        };
        std::uint32_t Color;  // A in the top byte
        std::uint8_t Channels[4];
    };
    const TColor24Rec& Color24Rec() const { return *reinterpret_cast<const TColor24Rec*>(Channels); }
};
static_assert(sizeof(TColor32Rec) == 4);

struct TColorFPRec {
    __extension__ union {
        struct {
            float B, G, R, A;
        };
        float Channels[4];
    };
};

struct TWideColorRec {
    std::uint16_t B = 0, G = 0, R = 0, A = 0;
};

using TColor32RecArray = TColor32Rec[];
using PPalette32 = TColor32Rec*;

// The image record. Bits holds the rows top to bottom without gaps; Bits and
// Palette are owned by the record (see the record operations).
struct TImageData {
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    TImageDataFormat Format = TImageDataFormat::None;
    std::int32_t Size = 0;
    void* Bits = nullptr;
    PPalette32 Palette = nullptr;
};

using TDynImageDataArray = std::vector<TImageData>;

// A set of format ids 0..231 (bit n of byte n / 8).
struct TImageFormats {
    std::uint8_t Bytes[29] = {};
    void Include(TImageDataFormat f) {
        const auto n = static_cast<std::uint32_t>(f);
        if (n < 232) Bytes[n / 8] |= static_cast<std::uint8_t>(1u << (n % 8));
    }
    bool Contains(TImageDataFormat f) const {
        const auto n = static_cast<std::uint32_t>(f);
        return n < 232 && (Bytes[n / 8] & (1u << (n % 8))) != 0;
    }
};

// Channel layout of a bit-field format: counts, masks, shifts and maxima in
// the order A, R, G, B.
struct TBitFieldLayout {
    std::uint8_t ABitCount, RBitCount, GBitCount, BBitCount;
    std::uint32_t AMask, RMask, GMask, BMask;
    std::uint8_t AShift, RShift, GShift, BShift;
    std::uint8_t ARecDiv, RRecDiv, GRecDiv, BRecDiv;  // maxima (1 for an empty channel)
};

struct TImageFormatInfo;

using TFormatGetDataSizeFunc = std::int64_t (*)(TImageDataFormat format, std::int32_t width, std::int32_t height);
using TFormatFixDimensionsFunc = void (*)(TImageDataFormat format, std::int32_t& width, std::int32_t& height);
using TFormatGetPixel32Func = TColor32Rec (*)(const std::uint8_t* bits, const TImageFormatInfo* info,
                                              const TColor32Rec* palette);
using TFormatGetPixelFPFunc = TColorFPRec (*)(const std::uint8_t* bits, const TImageFormatInfo* info,
                                              const TColor32Rec* palette);
using TFormatSetPixel32Func = void (*)(std::uint8_t* bits, const TImageFormatInfo* info, const TColor32Rec* palette,
                                       const TColor32Rec& color);
using TFormatSetPixelFPFunc = void (*)(std::uint8_t* bits, const TImageFormatInfo* info, const TColor32Rec* palette,
                                       const TColorFPRec& color);

struct TImageFormatInfo {
    TImageDataFormat Format = TImageDataFormat::None;
    const char* Name = "";
    std::int32_t BytesPerPixel = 0;
    std::int32_t ChannelCount = 0;
    std::int32_t PaletteEntries = 0;
    bool HasGrayChannel = false;
    bool HasAlphaChannel = false;
    bool IsFloatingPoint = false;
    bool UsesBitFields = false;
    bool IsRedBlueSwapped = false;
    TImageDataFormat RedBlueSwapFormat = TImageDataFormat::None;
    bool IsIndexed = false;
    bool IsBlockCompressed = false;
    const TBitFieldLayout* BitFields = nullptr;
    TFormatGetDataSizeFunc GetDataSize = nullptr;
    TFormatFixDimensionsFunc FixDimensions = nullptr;
    TFormatGetPixel32Func ReadPixel32 = nullptr;
    TFormatGetPixelFPFunc ReadPixelFloat = nullptr;
    TFormatSetPixel32Func WritePixel32 = nullptr;
    TFormatSetPixelFPFunc WritePixelFloat = nullptr;
    TImageDataFormat DecompressedFormat = TImageDataFormat::None;
};

// The opaque handle the file formats read and write through.
using TImageHandle = void*;

// Origins of TImageIOFunctions::Seek.
enum TSeekMode : std::int32_t { smFromBeginning = 0, smFromCurrent = 1, smFromEnd = 2 };

// Eight routines over one kind of source or target (files, streams, memory).
struct TImageIOFunctions {
    TImageHandle (*OpenRead)(const void* source) = nullptr;
    TImageHandle (*OpenWrite)(const void* target) = nullptr;
    void (*Close)(TImageHandle handle) = nullptr;
    bool (*Eof)(TImageHandle handle) = nullptr;
    std::int32_t (*Seek)(TImageHandle handle, std::int32_t offset, std::int32_t origin) = nullptr;
    std::int32_t (*Tell)(TImageHandle handle) = nullptr;
    std::int32_t (*Read)(TImageHandle handle, void* buffer, std::int32_t count) = nullptr;
    std::int32_t (*Write)(TImageHandle handle, const void* buffer, std::int32_t count) = nullptr;
};

// Handle of the memory set.
struct TMemoryIORec {
    void* Data = nullptr;
    std::int32_t Position = 0;
    std::int32_t Size = 0;
};

}  // namespace Tavolin

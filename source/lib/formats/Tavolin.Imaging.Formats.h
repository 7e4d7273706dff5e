#pragma once
// The pixel-format table of the image library with each format's size rules
// and pixel routines, half floats, colour reduction, palette helpers and the
// block-compressed codecs.

#include <cstdint>

#include "lib/formats/Tavolin.Imaging.Types.h"

namespace Tavolin {

// The entry of a format id (Default gives the A8R8G8B8 entry); nullptr when
// the id has none.
const TImageFormatInfo* FindImageFormatInfo(TImageDataFormat format);
// Copies the entry; a zeroed info and false when the id has none.
bool GetImageFormatInfo(TImageDataFormat format, TImageFormatInfo& info);
// The entry's name, or "Unknown and unsupported format".
const char* GetImageFormatName(TImageDataFormat format);
bool IsValidImageFormat(TImageDataFormat format);

// Bit-field layouts, built with the table.
const TBitFieldLayout& BitFieldLayoutOf(TImageDataFormat format);

// IEEE 754 half floats.
float HalfToFloat(std::uint16_t half);
std::uint16_t FloatToHalf(float value);

// Generic pixel access: the 16-bit RGB working colour, the 16-bit gray and
// alpha pair, and the float colour of a plain format.
// A channel of AMax + 1 levels widened to eight bits: rounded v x 255 / AMax,
// so that a full channel is 255.
constexpr std::uint8_t WidenChannel(std::uint32_t AValue, std::uint32_t AMax) {
    return static_cast<std::uint8_t>((AValue * 255 + AMax / 2) / AMax);
}
TWideColorRec ReadWideColor(const std::uint8_t* bits, const TImageFormatInfo* info);
void WriteWideColor(std::uint8_t* bits, const TImageFormatInfo* info, const TWideColorRec& color);
void ReadGray16(const std::uint8_t* bits, const TImageFormatInfo* info, std::uint16_t& gray, std::uint16_t& alpha);
void WriteGray16(std::uint8_t* bits, const TImageFormatInfo* info, std::uint16_t gray, std::uint16_t alpha);
TColorFPRec ReadFloatColor(const std::uint8_t* bits, const TImageFormatInfo* info);
void WriteFloatColor(std::uint8_t* bits, const TImageFormatInfo* info, const TColorFPRec& color);
// The generic 32-bit read every plain format has (colour reduction uses it).
TColor32Rec GenericReadPixel32(const std::uint8_t* bits, const TImageFormatInfo* info, const TColor32Rec* palette);

// Nearest integer, ties to even.
std::int32_t RoundNearest(float value);
// Gray of a colour with the library's weights (0.299, 0.587, 0.114).
float GrayOf(float r, float g, float b);
// value x 255, nearest, limited to 0..255.
std::uint8_t FloatToByte(float value);

// Colour reduction steps.
inline constexpr std::uint32_t raUpdateHistogram = 1;  // clear
inline constexpr std::uint32_t raAddColors = 2;
inline constexpr std::uint32_t raMakeColorMap = 4;
inline constexpr std::uint32_t raMapImage = 8;
inline constexpr std::uint32_t raAll = 15;

// Builds a palette of at most paletteSize entries for the source pixels and
// maps them to indexes. The working tables belong to the call, so any number
// of reductions may run at once; the steps of one reduction are one call.
void ReduceColors(std::int32_t count, const std::uint8_t* source, std::uint8_t* target,
                  const TImageFormatInfo* sourceInfo, const TImageFormatInfo* targetInfo, std::int32_t paletteSize,
                  std::uint8_t channelMask, TColor32Rec* palette, std::uint32_t steps = raAll);
// The first exact entry, else the nearest by summed channel differences
// below 1020, else -1.
std::int32_t FindPaletteColor(const TColor32Rec* palette, std::int32_t entries, const TColor32Rec& color);
// Entry i becomes the opaque gray i (as a byte).
void FillGrayPalette(TColor32Rec* palette, std::int32_t entries);
// Exchanges two channels (0 blue, 1 green, 2 red, 3 alpha) of every entry.
void SwapPaletteChannels(TColor32Rec* palette, std::int32_t entries, std::int32_t channelA, std::int32_t channelB);

// Decodes the blocks of image (a block format) into pixels of the format's
// decompressed format, image.Width x image.Height, rows without gaps.
void DecompressBlockImage(const TImageData& image, void* pixels, TImageDataFormat format);
// Encodes pixels of the decompressed format (image.Width x image.Height, both
// multiples of 4) into image's blocks.
void CompressBlockImage(const void* pixels, TImageData& image, TImageDataFormat format);

namespace ImagingFormats {
void Initialize();
void Finalize();
}  // namespace ImagingFormats

}  // namespace Tavolin

#pragma once
// The picture file codecs behind TBitmap: PNG through libpng, JPEG through
// libjpeg-turbo, GIF (first frame) through giflib, TIFF (first page, read
// only) through libtiff, BMP read with stb_image's BMP reader alone (its
// other formats are not compiled) and written here. Every decoder checks the size that
// a header announces against the bitmap's limits before it allocates pixels;
// every failure raises (EReadError when decoding, EWriteError when encoding).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/graphics/Bitmap.h"

namespace Fw::BitmapCodecs {

// Decoded pixels: Width x Height TAlphaColor values (memory order B, G, R,
// A), rows top to bottom.
struct TDecodedImage {
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::vector<std::uint32_t> Pixels;
};

// Decodes a PNG, JPEG, GIF, TIFF or BMP picture recognised by its signature.
// ASource names the data in messages.
TDecodedImage Decode(const std::uint8_t* AData, std::size_t ASize, const std::string& ASource);

// Encodes AWidth x AHeight pixels (as TDecodedImage) in the format; JPEG
// drops the alpha channel and uses BitmapJpegQuality.
std::vector<std::uint8_t> Encode(const std::uint32_t* APixels, std::int32_t AWidth, std::int32_t AHeight,
                                 TBitmapFileFormat AFormat);

}  // namespace Fw::BitmapCodecs

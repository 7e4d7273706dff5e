#pragma once
// Helpers of the image library: rectangle clipping for copies and stretches,
// file-name masks, and the CRC-32 table built at start.

#include <cstdint>
#include <string>

namespace Tavolin {

struct TImagingClipRect {
    std::int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;  // [Left, Right) x [Top, Bottom)
};

// Clips a copy of a width x height rectangle from (srcX, srcY) of a source of
// srcWidth x srcHeight to (dstX, dstY) inside dstClip.
void ClipCopyRect(std::int32_t& srcX, std::int32_t& srcY, std::int32_t& width, std::int32_t& height,
                  std::int32_t& dstX, std::int32_t& dstY, std::int32_t srcWidth, std::int32_t srcHeight,
                  const TImagingClipRect& dstClip);
// Clips a stretch of a srcWidth x srcHeight rectangle to a dstWidth x dstHeight
// one in the same way, scaling the cut parts.
void ClipStretchRect(std::int32_t& srcX, std::int32_t& srcY, std::int32_t& srcWidth, std::int32_t& srcHeight,
                     std::int32_t& dstX, std::int32_t& dstY, std::int32_t& dstWidth, std::int32_t& dstHeight,
                     std::int32_t srcImageWidth, std::int32_t srcImageHeight, const TImagingClipRect& dstClip);

// "*" matches any run, "?" any one character; an empty mask matches all.
bool MatchesFileMask(const std::string& name, const std::string& mask, bool caseSensitive);
// The extension of a file name without its dot ("" for none; a lone "." stays).
std::string ExtensionWithoutDot(const std::string& fileName);

// The CRC-32 table (reflected polynomial 0xEDB88320).
const std::uint32_t* ImagingCrc32Table();

namespace ImagingUtility {
void Initialize();
void Finalize();
}  // namespace ImagingUtility

}  // namespace Tavolin

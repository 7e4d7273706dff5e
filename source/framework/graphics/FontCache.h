#pragma once
// The glyphs canvases draw text with: one FreeType face of the canvas font
// file, each glyph rendered once per pixel size and kept (thread-safe).
// Internal to the graphics layer and its benchmark.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Fw::FontCache {

struct TGlyph {
    // The coverage bitmap's offset from the pen on the baseline (Top is up).
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    // Pen advance in pixels.
    std::int32_t Advance = 0;
    std::vector<std::uint8_t> Coverage;  // Width x Height, rows top down
};

struct TMetrics {
    std::int32_t Ascender = 0;   // pixels above the baseline
    std::int32_t LineHeight = 0;  // baseline to baseline
};

std::string FileName();
// A new file: the next glyph opens it.
void SetFileName(const std::string& AFileName);

// The glyph of the code point at the pixel size (at least 1), made bold
// (thicker, wider advance) or italic (slanted) from the one face. Raises
// Fw::Exception "font file not found: " plus the path when the file is
// missing, and a message naming the file when FreeType refuses it.
const TGlyph& Glyph(std::int32_t APixelSize, char32_t ACode, bool ABold = false, bool AItalic = false);
TMetrics Metrics(std::int32_t APixelSize);

// The code points of UTF-8 text; a broken sequence gives U+FFFD.
std::u32string DecodeUtf8(std::string_view AText);

}  // namespace Fw::FontCache

/*
 * Renders glyphs with FreeType and caches them per pixel size in one process-wide state behind a
 * mutex. Metrics and Glyph both reach the state through SizeEntry, which opens the face on demand
 * and fills in the size's metrics; Glyph then adds the rendered bitmap to that size's entry.
 * SetFileName drops the face and the cached sizes, which ends the life of references Glyph
 * returned earlier. DecodeUtf8 stands apart and uses none of this state.
 */
#include "framework/graphics/FontCache.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "framework/rtl/Exceptions.h"

namespace Fw::FontCache {

namespace {

struct TSizeEntry {
    TMetrics Metrics;
    // By code point, with the style in the bits above it.
    std::unordered_map<std::uint32_t, TGlyph> Glyphs;
};

// Code points end at 0x10FFFF, below bit 21, so the style bits cannot collide with them: a bold
// 'A' (0x41) has the key 0x1000041.
constexpr std::uint32_t BoldKey = 1u << 24;
constexpr std::uint32_t ItalicKey = 1u << 25;

struct TState {
    std::mutex Lock;
    std::string FileName = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    FT_Library Library = nullptr;
    FT_Face Face = nullptr;
    std::map<std::int32_t, TSizeEntry> Sizes;

    ~TState() { Close(); }

    // Takes no lock itself, because SetFileName already holds Lock and std::mutex is not
    // recursive. The face goes before the library, since FT_Done_FreeType also destroys the faces
    // still open in it. The null pointers make EnsureFace open everything anew.
    void Close() {
        if (Face != nullptr) FT_Done_Face(Face);
        if (Library != nullptr) FT_Done_FreeType(Library);
        Face = nullptr;
        Library = nullptr;
        Sizes.clear();
    }
};

TState& State() {
    static TState state;
    return state;
}

// Opens the library and the face when needed. After a failure Face is null again, so the next call
// retries; a library that did start is kept and reused.
void EnsureFace(TState& s) {
    if (s.Face != nullptr) return;
    std::error_code error;
    // The overload with an error code does not throw, so a path that cannot be examined is
    // reported as not found too.
    if (!std::filesystem::is_regular_file(s.FileName, error)) throw Exception("font file not found: " + s.FileName);
    if (s.Library == nullptr && FT_Init_FreeType(&s.Library) != 0) {
        s.Library = nullptr;
        throw Exception("FreeType could not be started");
    }
    if (FT_New_Face(s.Library, s.FileName.c_str(), 0, &s.Face) != 0) {
        s.Face = nullptr;
        throw Exception("font file not readable: " + s.FileName);
    }
}

// The caller holds Lock and passes a size of at least 1. The returned reference survives the
// insertion of other sizes, as std::map does not move its elements.
TSizeEntry& SizeEntry(TState& s, std::int32_t APixelSize) {
    EnsureFace(s);
    auto it = s.Sizes.find(APixelSize);
    if (it != s.Sizes.end()) return it->second;
    FT_Set_Pixel_Sizes(s.Face, 0, static_cast<FT_UInt>(APixelSize));
    TSizeEntry& entry = s.Sizes[APixelSize];
    const FT_Size_Metrics& m = s.Face->size->metrics;
    // FreeType gives these metrics in 1/64 pixel; adding 32 before the shift rounds to the nearest
    // pixel. An ascender of 950 gives 982 >> 6 = 15 and a descender of -242 gives 274 >> 6 = 4, so
    // a height of 1180, rounded to 18, is raised to 19.
    entry.Metrics.Ascender = static_cast<std::int32_t>((m.ascender + 32) >> 6);
    // A line holds the deepest descender: some faces' line gap is smaller
    // than their ascender and descender together.
    const std::int32_t descent = static_cast<std::int32_t>((-m.descender + 32) >> 6);
    entry.Metrics.LineHeight =
        std::max(static_cast<std::int32_t>((m.height + 32) >> 6), entry.Metrics.Ascender + descent);
    return entry;
}

}  // namespace

std::string FileName() {
    std::lock_guard<std::mutex> lock(State().Lock);
    return State().FileName;
}

void SetFileName(const std::string& AFileName) {
    TState& s = State();
    std::lock_guard<std::mutex> lock(s.Lock);
    s.Close();
    s.FileName = AFileName;
}

TMetrics Metrics(std::int32_t APixelSize) {
    TState& s = State();
    std::lock_guard<std::mutex> lock(s.Lock);
    return SizeEntry(s, APixelSize < 1 ? 1 : APixelSize).Metrics;
}

// The reference stays valid while further glyphs are added, since unordered_map keeps its elements
// in place when it rehashes, and ends with the next SetFileName.
const TGlyph& Glyph(std::int32_t APixelSize, char32_t ACode, bool ABold, bool AItalic) {
    TState& s = State();
    std::lock_guard<std::mutex> lock(s.Lock);
    if (APixelSize < 1) APixelSize = 1;
    TSizeEntry& entry = SizeEntry(s, APixelSize);
    if (ACode > 0x10FFFF) ACode = 0xFFFD;
    const std::uint32_t key =
        static_cast<std::uint32_t>(ACode) | (ABold ? BoldKey : 0u) | (AItalic ? ItalicKey : 0u);
    auto it = entry.Glyphs.find(key);
    if (it != entry.Glyphs.end()) return it->second;
    // The entry is stored before loading, so a glyph that fails to load stays cached as an empty
    // one with no advance and is not tried again.
    TGlyph& glyph = entry.Glyphs[key];
    // The face keeps the size set last, and SizeEntry sets none when it finds an existing entry,
    // so the size has to be set again before loading.
    FT_Set_Pixel_Sizes(s.Face, 0, static_cast<FT_UInt>(APixelSize));
    if (!ABold && !AItalic) {
        if (FT_Load_Char(s.Face, ACode, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL) != 0) return glyph;
    } else {
        // The outline is slanted and thickened before it is rendered.
        if (FT_Load_Char(s.Face, ACode, FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_NORMAL) != 0) return glyph;
        if (AItalic) FT_GlyphSlot_Oblique(s.Face->glyph);
        if (ABold) FT_GlyphSlot_Embolden(s.Face->glyph);
        if (FT_Render_Glyph(s.Face->glyph, FT_RENDER_MODE_NORMAL) != 0) return glyph;
    }
    const FT_GlyphSlot slot = s.Face->glyph;
    glyph.Left = slot->bitmap_left;
    glyph.Top = slot->bitmap_top;
    glyph.Advance = static_cast<std::int32_t>((slot->advance.x + 32) >> 6);
    const FT_Bitmap& bitmap = slot->bitmap;
    // Only 8-bit gray bitmaps are copied. A glyph without one, such as a space, keeps its advance
    // and has zero width and height.
    if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY && bitmap.buffer != nullptr) {
        glyph.Width = static_cast<std::int32_t>(bitmap.width);
        glyph.Height = static_cast<std::int32_t>(bitmap.rows);
        glyph.Coverage.resize(static_cast<std::size_t>(glyph.Width) * static_cast<std::size_t>(glyph.Height));
        for (std::int32_t y = 0; y < glyph.Height; ++y) {
            // Rows are stepped by pitch, which may exceed the width; Coverage is packed without
            // that padding.
            const unsigned char* row = bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch;
            for (std::int32_t x = 0; x < glyph.Width; ++x)
                glyph.Coverage[static_cast<std::size_t>(y * glyph.Width + x)] = row[x];
        }
    }
    return glyph;
}

std::u32string DecodeUtf8(std::string_view AText) {
    std::u32string out;
    out.reserve(AText.size());
    std::size_t i = 0;
    while (i < AText.size()) {
        const auto c = static_cast<unsigned char>(AText[i]);
        int extra = 0;
        char32_t code = 0;
        if (c < 0x80) {
            code = c;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            code = c & 0x07;
        } else {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        // A sequence cut off by the end of the text turns the whole rest into one U+FFFD and ends
        // the decoding.
        if (i + static_cast<std::size_t>(extra) >= AText.size()) {
            out.push_back(0xFFFD);
            break;
        }
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            const auto d = static_cast<unsigned char>(AText[i + static_cast<std::size_t>(k)]);
            if ((d & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            // Each continuation byte adds six bits: E2 82 AC starts as 0x02, becomes 0x82 and ends
            // as 0x20AC.
            code = (code << 6) | (d & 0x3F);
        }
        if (!ok) {
            out.push_back(0xFFFD);
            // Only the lead byte is skipped, so the byte that broke the sequence is decoded on its
            // own: C3 41 gives U+FFFD and then 'A'.
            ++i;
            continue;
        }
        // Four bytes can encode values past the Unicode range: F4 90 80 80 yields 0x110000 and is
        // replaced.
        out.push_back(code > 0x10FFFF ? char32_t{0xFFFD} : code);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

}  // namespace Fw::FontCache

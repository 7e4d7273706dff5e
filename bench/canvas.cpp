// Canvas text: the 26-line diagnostics overlay drawn with the canvas's
// FillText (layout, cached glyphs, blending into the bitmap) against the same
// glyphs rendered straight with FreeType on every draw and blended into a
// pixel buffer at the same pen positions. Printed at the end: the time of one
// overlay for both and the ratio FillText / FreeType.

#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "Rounds.h"
#include "framework/graphics/Bitmap.h"
#include "framework/graphics/Canvas.h"
#include "framework/graphics/FontCache.h"

namespace {

// Joins the entries with CR LF between them and none after the last, so both benchmarks draw the
// same string. A nullptr entry stands for a row of 39 dashes.
std::string OverlayText() {
    const std::string separator(39, '-');
    const char* lines[] = {"TotalFrames: 120", "TotalFrameTimeInMS: 2000", "TotalFrameTimeInTicks: 20000000",
                           nullptr, "MeasureFrameCount: 60", "AverageFrameTime: 16.67",
                           "AverageFrameTicks: 166,666.67", "AverageFramesPerSecond: 60.00", nullptr,
                           "MeasureDrawCycles: 60", "AverageDrawCycleTime: 3.25", "AverageDrawCycleTicks: 32,500.00",
                           nullptr, "DrawCalls: 42", "DrawInstances: 0", "TotalVertexCount: 1,024",
                           "TotalIndexCount: 3,072", nullptr, "RenderPasses: 2", "RenderListSize: 7",
                           "RenderedObjects: 5", nullptr, "PaintingTime: 0.05", "PaintingCycles: 3",
                           "PaintingFPS: 60.00", "DisplayRefreshRate: 0"};
    std::string text;
    for (const char* line : lines) {
        // The break goes in front of every entry but the first; this works because the first entry
        // is not empty, so text is non-empty from then on.
        if (!text.empty()) text += "\r\n";
        text += line != nullptr ? line : separator;
    }
    return text;
}

// String, bitmap and canvas are set up once outside the timed loop, so an iteration covers only
// BeginScene, FillText and EndScene.
void BM_Overlay_FillText(benchmark::State& AState) {
    const std::string text = OverlayText();
    Fw::TBitmap bitmap(256, 448);
    Fw::TCanvas* canvas = bitmap.Canvas();
    // Same value the FreeType loop writes for a fully covered pixel: alpha, red and green at 0xFF,
    // blue at 0.
    canvas->SetFillColor(0xFFFFFF00u);
    for (auto _ : AState) {
        canvas->BeginScene();
        canvas->FillText({16, 16, 240, 432}, text, true, 1.0f, {}, Fw::TTextAlign::Leading, Fw::TTextAlign::Leading);
        canvas->EndScene();
        benchmark::DoNotOptimize(bitmap.Bits());
    }
}

// Lays out and blends the text by hand. Library, face and pixel buffer are created before the
// timed loop, while each glyph is loaded and rendered again at every occurrence.
void BM_Overlay_FreeType(benchmark::State& AState) {
    const std::string text = OverlayText();
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    // The face is opened only if the library initialised. On failure the benchmark is reported as
    // an error and returns before its loop.
    if (FT_Init_FreeType(&library) != 0 ||
        FT_New_Face(library, Fw::TCanvas::FontFileName().c_str(), 0, &face) != 0) {
        AState.SkipWithError("FreeType could not open the font");
        return;
    }
    FT_Set_Pixel_Sizes(face, 0, 12);
    // FreeType metrics are in 1/64 pixel, so adding 32 before the shift rounds to the nearest
    // pixel: 736 (11.5 px) gives 768 >> 6 = 12.
    const int ascender = static_cast<int>((face->size->metrics.ascender + 32) >> 6);
    // The descender is negative below the baseline, hence the sign change. Taking the maximum
    // keeps a line at least as tall as its rounded ascender plus descender.
    const int line = std::max(static_cast<int>((face->size->metrics.height + 32) >> 6),
                              ascender + static_cast<int>((-face->size->metrics.descender + 32) >> 6));
    // Zeroed once, so later iterations blend over earlier output. The work per iteration stays the
    // same, since pixels are skipped by glyph coverage and position, not by what the buffer holds.
    std::vector<std::uint32_t> pixels(256 * 448, 0);
    for (auto _ : AState) {
        int pen = 16, baseline = 16 + ascender;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '\r') continue;
            if (c == '\n') {
                pen = 16;
                baseline += line;
                continue;
            }
            // The cast keeps a char above 127 from turning into a negative code. Each load
            // overwrites the face's single glyph slot; a failed load leaves the pen where it was.
            if (FT_Load_Char(face, static_cast<unsigned char>(c), FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL) != 0)
                continue;
            const FT_GlyphSlot slot = face->glyph;
            const FT_Bitmap& b = slot->bitmap;
            for (unsigned gy = 0; gy < b.rows; ++gy) {
                // bitmap_top counts upwards from the baseline while y grows downwards: with
                // baseline 28 and bitmap_top 9, row 0 lands on y = 19.
                const int y = baseline - slot->bitmap_top + static_cast<int>(gy);
                if (y < 0 || y >= 448) continue;
                for (unsigned gx = 0; gx < b.width; ++gx) {
                    const int x = pen + slot->bitmap_left + static_cast<int>(gx);
                    if (x < 0 || x >= 256) continue;
                    // Rows are pitch bytes apart, which may exceed the width.
                    const unsigned a = b.buffer[gy * static_cast<unsigned>(b.pitch) + gx];
                    if (a == 0) continue;
                    std::uint32_t& d = pixels[static_cast<std::size_t>(y * 256 + x)];
                    // Source-over with yellow: coverage 128 over 0 gives 128, and over that 128
                    // gives 48896 / 255 = 191. Blue has no source term, so it only fades.
                    const unsigned r = (0xFFu * a + ((d >> 16) & 0xFFu) * (255u - a)) / 255u;
                    const unsigned g = (0xFFu * a + ((d >> 8) & 0xFFu) * (255u - a)) / 255u;
                    const unsigned bl = ((d & 0xFFu) * (255u - a)) / 255u;
                    d = 0xFF000000u | r << 16 | g << 8 | bl;
                }
            }
            // The advance is rounded to whole pixels, so the pen never carries a fraction: 464
            // (7.25 px) moves it by 7.
            pen += static_cast<int>((slot->advance.x + 32) >> 6);
        }
        benchmark::DoNotOptimize(pixels.data());
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("Overlay/FillText", BM_Overlay_FillText)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Overlay/FreeType", BM_Overlay_FreeType)->Unit(benchmark::kMicrosecond);
    // Must precede Initialize, which parses the arguments and removes the flags it knows; whatever
    // remains ends the program with 1.
    Bench::AddRoundArguments(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Bench::TRoundsReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Both names must match the registered ones.
    const Bench::TRounds r = reporter.Pair("Overlay/FillText", "Overlay/FreeType");
    if (!r.Ratios.empty())
        std::printf("\n26-line overlay: FillText %.1f us, FreeType straight %.1f us, FillText / FreeType %s "
                    "(median of interleaved repetitions by wall clock)\n",
                    r.OursSeconds() * 1e6, r.PeerSeconds() * 1e6, Bench::RatioText(r).c_str());
    benchmark::Shutdown();
    return 0;
}

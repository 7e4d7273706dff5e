/*
 * Draws text and shapes into small in-memory bitmaps and judges the canvas by the pixels it
 * leaves. Most text tests go through DrawText, which clears the bitmap, draws one string inside a
 * scene and passes the result to InkOf for its bounding box, so they tolerate small differences in
 * glyph shape. The overlay is the exception and must equal a stored picture pixel for pixel. The
 * shape tests compute the expected colours by arithmetic and compare exactly. Pixels are read
 * after EndScene, and the font file name is static state, so a test that changes it has to put it
 * back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "framework/graphics/Bitmap.h"
#include "framework/graphics/Canvas.h"
#include "framework/rtl/Exceptions.h"

namespace {

using namespace Fw;

// The box of the pixels with any alpha, as (left, top, right, bottom)
// inclusive; left > right when there is no ink.
struct TInk {
    // The start values lie outside the test bitmaps, so the first inked pixel replaces all four
    // through min and max.
    int Left = 1 << 20, Top = 1 << 20, Right = -1, Bottom = -1;
    int Rows = 0;  // separate bands of inked rows
};

// Scans row by row and tests the top eight bits, the alpha. A band is counted where an inked row
// follows a blank one, so two text lines count as two only with a blank row between them, and a
// lone "i" would count twice, for its dot and its stem.
TInk InkOf(const TBitmap& ABitmap) {
    TInk ink;
    bool previousRow = false;
    for (int y = 0; y < ABitmap.Height(); ++y) {
        bool row = false;
        for (int x = 0; x < ABitmap.Width(); ++x) {
            if ((ABitmap.Bits()[y * ABitmap.Width() + x] >> 24) == 0) continue;
            row = true;
            ink.Left = std::min(ink.Left, x);
            ink.Right = std::max(ink.Right, x);
            ink.Top = std::min(ink.Top, y);
            ink.Bottom = std::max(ink.Bottom, y);
        }
        if (row && !previousRow) ++ink.Rows;
        previousRow = row;
    }
    return ink;
}

// Clears to transparent first, so whatever InkOf finds comes from this one call. The fill is
// opaque black, whose colour bits are zero, which is why ink is recognised by alpha. BeginScene is
// checked with EXPECT because the ASSERT macros return without a value and cannot be used in a
// function that returns TInk.
TInk DrawText(TBitmap& ABitmap, const TRectF& ARect, const std::string& AText, bool AWrap, TTextAlign AH,
              TTextAlign AV, float AOpacity = 1.0f) {
    ABitmap.Clear(0);
    TCanvas* canvas = ABitmap.Canvas();
    EXPECT_TRUE(canvas->BeginScene());
    canvas->SetFillColor(0xFF000000u);
    canvas->FillText(ARect, AText, AWrap, AOpacity, {}, AH, AV);
    canvas->EndScene();
    return InkOf(ABitmap);
}

TEST(CanvasText, AlignmentTableByInkBoxes) {
    TBitmap bitmap(200, 100);
    const float line = bitmap.Canvas()->TextHeight("Hg");
    ASSERT_GT(line, 10.0f);
    const TRectF rect{10, 10, 190, 90};
    const TTextAlign aligns[] = {TTextAlign::Leading, TTextAlign::Center, TTextAlign::Trailing};
    for (TTextAlign h : aligns) {
        for (TTextAlign v : aligns) {
            SCOPED_TRACE(testing::Message() << "h " << int(h) << " v " << int(v));
            const TInk ink = DrawText(bitmap, rect, "Hg", false, h, v);
            // The vertical checks below would all pass on the start values of an empty TInk (Top
            // 1048576, Bottom -1), so the presence of ink has to be established first.
            ASSERT_LE(ink.Left, ink.Right);
            if (h == TTextAlign::Leading) {
                // Up to two pixels are allowed for the blank margin a glyph may have on its left.
                EXPECT_GE(ink.Left, 10);
                EXPECT_LE(ink.Left, 12);
            } else if (h == TTextAlign::Trailing) {
                // The rectangle's right edge, 190, is exclusive, so the last column text may touch
                // is 189.
                EXPECT_LE(ink.Right, 189);
                EXPECT_GE(ink.Right, 186);
            } else {
                // Right is inclusive, hence the + 1: ink in columns 90 to 109 gives (90 + 109 + 1)
                // / 2 = 100, the middle of 10 and 190.
                EXPECT_NEAR((ink.Left + ink.Right + 1) / 2.0, 100.0, 2.0);
            }
            if (v == TTextAlign::Leading) {
                EXPECT_GE(ink.Top, 10);
                EXPECT_LE(ink.Bottom, 10 + line);
            } else if (v == TTextAlign::Trailing) {
                EXPECT_LE(ink.Bottom, 89);
                EXPECT_GE(ink.Top, 90 - line);
            } else {
                // The line box is centred on y = 50, the middle of 10 and 90, and one pixel is
                // left for rounding.
                EXPECT_GE(ink.Top, 50 - line / 2 - 1);
                EXPECT_LE(ink.Bottom, 50 + line / 2 + 1);
            }
        }
    }
}

TEST(CanvasText, WordWrapLinesAndCRLF) {
    TBitmap bitmap(200, 120);
    const float line = bitmap.Canvas()->TextHeight("x");
    const std::string text = "one two three four five six";
    // Wrapped in a narrow rectangle: several lines, none past the right edge.
    TInk wrapped = DrawText(bitmap, {10, 4, 70, 116}, text, true, TTextAlign::Leading, TTextAlign::Leading);
    EXPECT_GE(wrapped.Rows, 3);
    EXPECT_LE(wrapped.Right, 70);
    // Unwrapped: one line running past the rectangle.
    TInk single = DrawText(bitmap, {10, 4, 70, 116}, text, false, TTextAlign::Leading, TTextAlign::Leading);
    EXPECT_EQ(single.Rows, 1);
    // Without wrapping the rectangle only places the text and does not clip it; the bitmap is wide
    // enough to show the overrun.
    EXPECT_GT(single.Right, 70);
    // CR LF, a lone LF and a lone CR each end a line.
    TInk lines = DrawText(bitmap, {10, 4, 190, 116}, "A\r\nB\nC\rD", false, TTextAlign::Leading,
                          TTextAlign::Leading);
    EXPECT_EQ(lines.Rows, 4);
    // From the top of "A" to the bottom of "D" there are three line steps plus the height of a
    // letter, so three steps less two pixels is a loose lower bound.
    EXPECT_GT(lines.Bottom - lines.Top, 3 * line - 2);
    // A word wider than the rectangle breaks between characters.
    TInk broken = DrawText(bitmap, {10, 4, 40, 116}, "WWWWWWWW", true, TTextAlign::Leading, TTextAlign::Leading);
    EXPECT_GE(broken.Rows, 2);
    EXPECT_LE(broken.Right, 40);
}

TEST(CanvasText, OpacityScalesCoverageAndClipHoldsText) {
    TBitmap bitmap(100, 40);
    // Finds the strongest coverage in the bitmap; the loop bound repeats the 100 by 40 size given
    // above.
    auto maxAlpha = [&] {
        unsigned result = 0;
        for (int i = 0; i < 100 * 40; ++i) result = std::max(result, bitmap.Bits()[i] >> 24);
        return static_cast<int>(result);
    };
    DrawText(bitmap, {0, 0, 100, 40}, "I", false, TTextAlign::Center, TTextAlign::Center, 1.0f);
    const int full = maxAlpha();
    DrawText(bitmap, {0, 0, 100, 40}, "I", false, TTextAlign::Center, TTextAlign::Center, 0.5f);
    // Compared with the measured full value, since even the stem of "I" need not reach 255. If it
    // does, half is 127.5 and both 127 and 128 pass.
    EXPECT_NEAR(maxAlpha(), full / 2.0, 1.0);

    bitmap.Clear(0);
    TCanvas* canvas = bitmap.Canvas();
    ASSERT_TRUE(canvas->BeginScene());
    // The clip is half as wide as the text rectangle, and ten letters are meant to run well past
    // it.
    canvas->IntersectClipRect({0, 0, 50, 40});
    canvas->SetFillColor(0xFF000000u);
    canvas->FillText({0, 0, 100, 40}, "MMMMMMMMMM", false, 1.0f, {}, TTextAlign::Leading, TTextAlign::Center);
    canvas->ResetClipRect();
    canvas->EndScene();
    const TInk ink = InkOf(bitmap);
    EXPECT_LT(ink.Right, 50);
    // The lower bound shows that the text was cut at the clip edge and did not simply end early.
    EXPECT_GE(ink.Right, 45);
}

TEST(CanvasText, MissingFontFileIsNamedAtTheFirstText) {
    // Kept so that the static name can be restored; later tests draw with it too.
    const std::string original = TCanvas::FontFileName();
    TCanvas::SetFontFileName("/nonexistent/fonts/Missing.ttf");
    TBitmap bitmap(20, 20);
    TCanvas* canvas = bitmap.Canvas();
    // The scene opens even though the font is missing, because the file is looked for only when
    // text is drawn.
    ASSERT_TRUE(canvas->BeginScene());
    try {
        canvas->FillText({0, 0, 20, 20}, "A", false, 1.0f);
        // Records a failure without leaving the test, so the scene is still ended and the font
        // name restored below.
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "font file not found: /nonexistent/fonts/Missing.ttf");
    }
    canvas->EndScene();
    TCanvas::SetFontFileName(original);
    // The same bitmap draws text again once the name is valid, so the earlier failure must not be
    // remembered.
    DrawText(bitmap, {0, 0, 20, 20}, "A", false, TTextAlign::Center, TTextAlign::Center);
    EXPECT_LE(InkOf(bitmap).Left, InkOf(bitmap).Right);
}

// The overlay of the rendering diagnostics: 26 lines, yellow, leading both
// ways, word-wrapped in (16, 16, 240, 432). Compared with a reviewed picture.
TEST(CanvasText, OverlayMatchesTheReviewedPicture) {
    const std::string separator(39, '-');
    const char* values[] = {"TotalFrames: 120", "TotalFrameTimeInMS: 2000", "TotalFrameTimeInTicks: 20000000",
                            nullptr, "MeasureFrameCount: 60", "AverageFrameTime: 16.67",
                            "AverageFrameTicks: 166,666.67", "AverageFramesPerSecond: 60.00", nullptr,
                            "MeasureDrawCycles: 60", "AverageDrawCycleTime: 3.25", "AverageDrawCycleTicks: 32,500.00",
                            nullptr, "DrawCalls: 42", "DrawInstances: 0", "TotalVertexCount: 1,024",
                            "TotalIndexCount: 3,072", nullptr, "RenderPasses: 2", "RenderListSize: 7",
                            "RenderedObjects: 5", nullptr, "PaintingTime: 0.05", "PaintingCycles: 3",
                            "PaintingFPS: 60.00", "DisplayRefreshRate: 0"};
    std::string text;
    for (const char* v : values) {
        // The break goes before every entry but the first, giving 25 breaks for 26 lines; a null
        // entry stands for the row of dashes.
        if (!text.empty()) text += "\r\n";
        text += v != nullptr ? v : separator;
    }
    TBitmap bitmap(256, 448);
    // An opaque background makes the blended edges of the glyphs part of the comparison.
    bitmap.Clear(0xFF203040u);
    TCanvas* canvas = bitmap.Canvas();
    ASSERT_TRUE(canvas->BeginScene());
    canvas->SetFillColor(0xFFFFFF00u);
    canvas->FillText({16, 16, 240, 432}, text, true, 1.0f, {}, TTextAlign::Leading, TTextAlign::Leading);
    canvas->EndScene();

    const std::string golden = std::string(TAVOLIN_TEST_DATA) + "/overlay_golden.png";
    // With the variable set, the stored picture is overwritten before it is loaded, so that run
    // compares the drawing with itself and proves only that saving and loading agree.
    if (std::getenv("TAVOLIN_WRITE_GOLDEN") != nullptr) bitmap.SaveToFile(golden);
    TBitmap expected;
    expected.LoadFromFile(golden);
    // The loop below indexes both bitmaps with fixed sizes, so a picture of another size has to
    // stop the test here.
    ASSERT_EQ(expected.Width(), 256);
    ASSERT_EQ(expected.Height(), 448);
    // Counting gives one failure with a total instead of up to 114688 separate messages.
    int differing = 0;
    for (int i = 0; i < 256 * 448; ++i)
        if (expected.Bits()[i] != bitmap.Bits()[i]) ++differing;
    EXPECT_EQ(differing, 0);
}

TEST(CanvasShapes, DashedOutlineWalksClockwiseThreeOnOneOff) {
    TBitmap bitmap(12, 10);
    bitmap.Clear(0);
    TCanvas* canvas = bitmap.Canvas();
    ASSERT_TRUE(canvas->BeginScene());
    canvas->SetStrokeColor(0xFFFF0000u);
    // Translated by (1, 1): the outline pixels are columns 2..9, rows 2..6.
    canvas->SetMatrix(TMatrix::CreateTranslation(1.0f, 1.0f));
    canvas->DrawDashRect({1.5f, 1.5f, 8.5f, 5.5f}, 1.0f);
    canvas->EndScene();
    // The walk: top row left to right, right column down, bottom row right
    // to left, left column up.
    std::vector<std::pair<int, int>> walk;
    // Each corner belongs to one side only, giving 8 + 4 + 7 + 3 = 22 pixels without repeats,
    // since a repeated corner would shift the dash pattern after it.
    for (int x = 2; x <= 9; ++x) walk.emplace_back(x, 2);
    for (int y = 3; y <= 6; ++y) walk.emplace_back(9, y);
    for (int x = 8; x >= 2; --x) walk.emplace_back(x, 6);
    for (int y = 5; y >= 3; --y) walk.emplace_back(2, y);
    std::vector<std::uint32_t> expected(12 * 10, 0);
    // The pattern runs on around corners: index 3 leaves (5, 2) blank, and index 7 leaves the top
    // right corner (9, 2) blank.
    for (std::size_t i = 0; i < walk.size(); ++i)
        if (i % 4 < 3) expected[static_cast<std::size_t>(walk[i].second * 12 + walk[i].first)] = 0xFFFF0000u;
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 12; ++x) {
            EXPECT_EQ(bitmap.Bits()[y * 12 + x], expected[static_cast<std::size_t>(y * 12 + x)]) << x << "," << y;
        }
    }
}

TEST(CanvasShapes, HugeAndBrokenRectanglesDrawOnlyWhatShows) {
    TBitmap bitmap(16, 16);
    bitmap.Clear(0);
    TCanvas* canvas = bitmap.Canvas();
    ASSERT_TRUE(canvas->BeginScene());
    canvas->SetStrokeColor(0xFFFF0000u);
    // The top row of a rectangle reaching far to the left: its walk index at
    // each visible pixel is the distance from its left edge.
    canvas->DrawDashRect({-1e9f + 1.0f, 2.0f, 20.0f, 1e9f}, 1.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The calls from here to EndScene should leave no pixels; a coordinate that is not a number, a
    // far-off position and an empty string in a huge font must all be survived.
    canvas->DrawDashRect({nan, 0, 10, 10}, 1.0f);
    canvas->SetFillColor(0xFF000000u);
    canvas->FillText({nan, 0, 10, 10}, "A", false, 1.0f);
    canvas->FillText({1e30f, 1e30f, 2e30f, 2e30f}, "A", false, 1.0f);
    canvas->Font().Size = 1e30f;
    canvas->FillText({0, 0, 16, 16}, "", false, 1.0f);
    canvas->Font().Size = 12.0f;
    canvas->EndScene();
    // Floats near 1e9 are 64 apart, so adding 1.0f is lost, while subtracting 1.0 happens in
    // double and gives -1000000001. Pixel 0 is then at walk index 1000000001, remainder 1 by 4,
    // and the first gap falls at x = 2.
    const std::int64_t left = static_cast<std::int64_t>(std::ceil(-1e9f + 1.0f - 1.0));
    for (int x = 0; x < 16; ++x) {
        const bool on = (x - left) % 4 < 3;
        EXPECT_EQ(bitmap.Bits()[1 * 16 + x], on ? 0xFFFF0000u : 0u) << x;
        // Row 5 lies inside the outline, whose other sides are outside the bitmap, so any colour
        // here would come from the broken rectangles or text.
        EXPECT_EQ(bitmap.Bits()[5 * 16 + x], 0u) << x;
    }
}

TEST(CanvasShapes, MatrixAndClipPlaceFills) {
    TBitmap bitmap(20, 20);
    bitmap.Clear(0);
    TCanvas* canvas = bitmap.Canvas();
    ASSERT_TRUE(canvas->BeginScene());
    // Applies to the clip rectangle as well as to the fills, because it is set before both.
    canvas->SetMatrix(TMatrix::CreateTranslation(5.0f, 3.0f));
    canvas->IntersectClipRect({0, 0, 6, 100});  // pixels x 5..10
    canvas->SetFillColor(0xFF00FF00u);
    canvas->FillRect({2, 2, 10, 4}, 1.0f);      // pixels x 7..14, y 5..6
    // The state is restored after the clip has been dropped; if the clip did not come back, the
    // second fill would reach x = 14 instead of stopping at 10.
    const TCanvasSaveState saved = canvas->SaveState();
    canvas->ResetClipRect();
    canvas->RestoreState(saved);
    canvas->FillRect({2, 10, 10, 11}, 1.0f);    // y 13, clipped like the first
    canvas->EndScene();
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            const bool inside = x >= 7 && x <= 10 && (y == 5 || y == 6 || y == 13);
            EXPECT_EQ(bitmap.Bits()[y * 20 + x], inside ? 0xFF00FF00u : 0u) << x << "," << y;
        }
}

}  // namespace

/*
 * Compares what a form paints with a picture worked out independently of the canvas, pixel by
 * pixel. The first test lays a control inside a panel on a form, serves the messages that paint
 * it, and checks the surface, then the X window if there is a display, then the surface again
 * after a partial repaint. Its surface pointer is fetched once and reused, so the client size must
 * not change between those steps. The second test paints the same control into a separate bitmap
 * at twice its size and samples a few pixels.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "framework/forms/Forms.h"
#include "platform/gl/GLContext.h"
#include "support/XCapture.h"
#include "support/Deadline.h"

namespace {

using namespace Fw;

constexpr TAlphaColor kBack = 0xFF204060u, kRed = 0xFFE01010u, kBlue = 0xFF1030F0u, kYellow = 0xFFF0E020u;

// Draws a filled, a stroked and a dashed rectangle in its own coordinates.
class TBoxes : public TControl {
public:
    using TControl::TControl;

protected:
    void Paint() override {
        TCanvas* c = PaintingCanvas();
        c->SetFillColor(kRed);
        c->FillRect({10, 10, 60, 50}, 1.0f);
        c->SetStrokeColor(kBlue);
        c->SetStrokeThickness(1.0f);
        c->DrawRect({70, 10, 150, 50}, 1.0f);
        c->SetStrokeColor(kYellow);
        c->DrawDashRect({10, 60, 150, 110}, 1.0f);
    }
};

// The picture the form must show, computed pixel by pixel: the boxes are at
// (4, 6) in the form (a panel at (2, 3) holding them at (2, 3)).
std::vector<std::uint32_t> PredictedPicture() {
    constexpr int w = 160, h = 120;
    std::vector<std::uint32_t> p(w * h, kBack);
    auto set = [&](int x, int y, TAlphaColor c) { p[static_cast<std::size_t>(y * w + x)] = c; };
    // Fill: pixel centres inside (14, 16)-(64, 56).
    for (int y = 16; y < 56; ++y)
        for (int x = 14; x < 64; ++x) set(x, y, kRed);
    // Stroke of (74, 16)-(154, 56): one-pixel bands centred on the edges.
    for (int x = 73; x <= 153; ++x) {
        set(x, 15, kBlue);
        set(x, 55, kBlue);
    }
    // Rows 15 and 55 already hold the corners, so the two sides need only the rows between them.
    for (int y = 16; y <= 54; ++y) {
        set(73, y, kBlue);
        set(153, y, kBlue);
    }
    // Dashes of (14, 66)-(154, 116): the ring 13..153 x 65..115, clockwise
    // from the top left, 3 on, 1 off.
    std::vector<std::pair<int, int>> walk;
    // Each leg starts one pixel past the corner that ended the last, so no pixel is counted twice:
    // 141 + 50 + 140 + 49 = 380 steps. Counting a corner twice would shift the dashes after it.
    // The first gap is step 3, at (16, 65).
    for (int x = 13; x <= 153; ++x) walk.emplace_back(x, 65);
    for (int y = 66; y <= 115; ++y) walk.emplace_back(153, y);
    for (int x = 152; x >= 13; --x) walk.emplace_back(x, 115);
    for (int y = 114; y >= 66; --y) walk.emplace_back(13, y);
    for (std::size_t i = 0; i < walk.size(); ++i)
        if (i % 4 < 3) set(walk[i].first, walk[i].second, kYellow);
    return p;
}

TEST(FormPaint, ShownFormSurfaceAndWindowShowThePredictedPixels) {
    if (TavolinTest::DisplayRequired()) {
        ASSERT_TRUE(Platform::GL::HasDisplay());
    }
    TForm* form = Create<TForm>(nullptr);
    form->SetCaption("boxes");
    form->SetClientSize(160, 120);
    form->Fill()->SetColor(kBack);
    TControl* panel = Create<TControl>(form);
    panel->SetParent(form);
    panel->SetBounds(2, 3, 156, 116);
    TBoxes* boxes = Create<TBoxes>(form);
    boxes->SetParent(panel);
    boxes->SetBounds(2, 3, 150, 110);
    form->Show();
    Application().ProcessMessages();

    const std::vector<std::uint32_t> predicted = PredictedPicture();
    ASSERT_EQ(form->Surface()->Width(), 160);
    ASSERT_EQ(form->Surface()->Height(), 120);
    const std::uint32_t* surface = form->Surface()->Bits();
    // Row-major order: index 2574 is reported as 14,16, the first pixel of the red fill.
    for (int i = 0; i < 160 * 120; ++i) {
        ASSERT_EQ(surface[i], predicted[static_cast<std::size_t>(i)]) << i % 160 << "," << i / 160;
    }

    if (!Platform::GL::HasDisplay()) {
        EXPECT_FALSE(form->HasWindow());
        TForm* other = Create<TForm>(nullptr);
        EXPECT_NE(form->Handle(), 0u);
        EXPECT_NE(form->Handle(), other->Handle());
        other->Free();
    } else {
        ASSERT_TRUE(form->HasWindow());
        // The window shows what the surface holds once the server mapped it
        // (its expose repaints and presents).
        std::vector<std::uint32_t> captured;
        // The server may not have mapped or painted the window yet, so captures repeat until one
        // matches or the deadline passes. The mask drops the surface's alpha: 0xFF204060 is
        // compared as 0x204060.
        bool same = false;
        for (const auto until = TavolinTest::EventDeadline(); !same && std::chrono::steady_clock::now() < until;) {
            Application().ProcessMessages();
            captured = TavolinTest::CaptureWindow(form->Handle(), 160, 120);
            same = captured.size() == predicted.size();
            for (std::size_t i = 0; same && i < predicted.size(); ++i)
                same = captured[i] == (surface[i] & 0xFFFFFFu);
            if (!same) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The loop gives up silently; these assertions decide the result and name the first
        // differing pixel.
        ASSERT_EQ(captured.size(), predicted.size());
        for (std::size_t i = 0; i < predicted.size(); ++i) {
            ASSERT_EQ(captured[i], surface[i] & 0xFFFFFFu) << i % 160 << "," << i / 160;
        }
    }

    // A repaint of part of the form repaints only there, the same way.
    boxes->InvalidateRect({0, 0, 20, 20});
    // The boxes lie at (4, 6) in the form, so their (0, 0)-(20, 20) becomes (4, 6)-(24, 26).
    EXPECT_EQ(form->PendingRect(), (TRectF{4, 6, 24, 26}));
    EXPECT_TRUE(Application().ProcessMessages());
    for (int i = 0; i < 160 * 120; ++i) {
        ASSERT_EQ(surface[i], predicted[static_cast<std::size_t>(i)]);
    }
    form->Free();
}

TEST(FormPaint, PaintToDrawsAControlIntoAnotherCanvasScaled) {
    TForm* form = Create<TForm>(nullptr);
    form->SetClientSize(160, 120);
    TBoxes* boxes = Create<TBoxes>(form);
    boxes->SetParent(form);
    boxes->SetBounds(30, 20, 150, 110);
    TBitmap target(300, 220);
    target.Clear(0);
    ASSERT_TRUE(target.Canvas()->BeginScene());
    boxes->PaintTo(target.Canvas(), {0, 0, 300, 220});
    target.Canvas()->EndScene();
    // The fill (10, 10)-(60, 50) doubled.
    EXPECT_EQ(target.Bits()[25 * 300 + 25], kRed);
    // Doubled, the fill covers (20, 20)-(120, 100), so (119, 99) is its last pixel and (121, 101)
    // lies just outside. Pixels nothing painted keep the 0 of the Clear above.
    EXPECT_EQ(target.Bits()[99 * 300 + 119], kRed);
    EXPECT_EQ(target.Bits()[101 * 300 + 121], 0u);
    EXPECT_EQ(target.Bits()[5 * 300 + 5], 0u);
    form->Free();
}

}  // namespace

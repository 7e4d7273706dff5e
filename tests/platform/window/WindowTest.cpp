/*
 * Checks windows and event waiting against an X display, and what the same calls answer without
 * one. A GL context has to become current in both cases; with no display the window queries give
 * false or zero, opening a window throws, and the other two tests skip. With a display, pixels
 * handed to a window are read back through X and compared, and a wait for events is ended from a
 * second thread.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "framework/rtl/Exceptions.h"
#include "platform/gl/GL.h"
#include "platform/gl/GLContext.h"
#include "platform/window/Window.h"
#include "support/Deadline.h"
#include "support/XCapture.h"

namespace {

using namespace Platform;

TEST(WindowPlatform, TheDisplayCheckDecidesWindowsAndTheContextPlatform) {
    // Where a display is required, its lack fails the test here instead of quietly taking the
    // headless branch below.
    if (TavolinTest::DisplayRequired()) {
        ASSERT_TRUE(GL::HasDisplay());
    }
    GL::CreateContext();
    ASSERT_TRUE(GL::IsCurrent());
    if (!GL::HasDisplay()) {
        EXPECT_EQ(GL::XDisplay(), nullptr);
        EXPECT_FALSE(Window::Available());
        EXPECT_FALSE(Window::PumpEvents(0));
        EXPECT_EQ(Window::DisplayRefreshRate(), 0);
        EXPECT_FALSE(Window::LeftAltDown());
        EXPECT_THROW(Window::TWindow("x", 10, 10), Fw::Exception);
        return;
    }
    EXPECT_NE(GL::XDisplay(), nullptr);
    EXPECT_TRUE(Window::Available());
    EXPECT_EQ(GL::Drawable(), GL::TDrawable::Pbuffer);
    // Xvfb reports no refresh rate.
    EXPECT_EQ(Window::DisplayRefreshRate(), 0);
}

TEST(WindowPlatform, PresentedPixelsReachTheXWindowAndBindingsSurvive) {
    if (TavolinTest::DisplayRequired()) {
        ASSERT_TRUE(GL::HasDisplay());
    }
    if (!GL::HasDisplay()) GTEST_SKIP() << "headless run: no windows";
    GL::CreateContext();
    constexpr int w = 37, h = 23;
    std::vector<std::uint32_t> pixels(w * h);
    // Red grows by 6 per column and green by 10 per row, at most 216 and 220, so neither spills
    // into the next byte. Pixel (2,3) is 0xFF0C1E40. Blue is 0xFF only in the left column and top
    // row, which gives away a shifted picture.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            pixels[static_cast<std::size_t>(y * w + x)] =
                0xFF000000u | static_cast<std::uint32_t>(x * 6) << 16 | static_cast<std::uint32_t>(y * 10) << 8 |
                (x == 0 || y == 0 ? 0xFFu : 0x40u);
    Window::TWindow window("present", w, h);
    EXPECT_NE(window.XWindow(), 0u);
    // On a 24-bit display the pixels go as X images, not through GL.
    EXPECT_TRUE(window.PresentsImages());
    window.Show();

    // A frame buffer and texture of the caller stay bound across presenting.
    GLuint texture = 0, fbo = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 1, 1);

    std::vector<std::uint32_t> captured;
    // Presents again on each pass until a capture matches exactly or the deadline passes; the last
    // capture then goes to the checks below, which name the first wrong pixel. Comparing sizes
    // first keeps the index inside the capture.
    for (const auto until = TavolinTest::EventDeadline(); std::chrono::steady_clock::now() < until;) {
        Window::PumpEvents(0);
        window.Present(pixels.data(), w, h);
        captured = TavolinTest::CaptureWindow(window.XWindow(), w, h);
        bool same = captured.size() == pixels.size();
        for (std::size_t i = 0; same && i < pixels.size(); ++i) same = captured[i] == (pixels[i] & 0xFFFFFFu);
        if (same) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(captured.size(), pixels.size());
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        ASSERT_EQ(captured[i], pixels[i] & 0xFFFFFFu) << "pixel " << i % w << "," << i / w;
    }

    GLint boundFb = 0, boundTex = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &boundFb);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &boundTex);
    EXPECT_EQ(static_cast<GLuint>(boundFb), fbo);
    EXPECT_EQ(static_cast<GLuint>(boundTex), texture);
    EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
    EXPECT_TRUE(GL::IsCurrent());
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &texture);
}

TEST(WindowPlatform, WakeEndsAWaitFromAnotherThread) {
    if (!Window::Available()) GTEST_SKIP() << "headless run: no event queue";
    std::thread waker([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Window::Wake();
    });
    // Ended by the wake, not by its own time (the hang guard).
    const auto start = std::chrono::steady_clock::now();
    // EXPECT rather than ASSERT: an early return would destroy the thread before its join, and
    // that terminates the whole test program.
    EXPECT_TRUE(Window::PumpEvents(TavolinTest::EventWaitMs));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(TavolinTest::EventWaitMs));
    waker.join();
}

}  // namespace

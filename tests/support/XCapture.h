#pragma once
// Test helpers for the X display: whether the run must have one, and the
// pixels of a window read back with XGetImage over a connection of the test's
// own.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef None
#undef Status
#undef Bool

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace TavolinTest {

// The test driver sets TAVOLIN_REQUIRE_DISPLAY when it provides a display:
// then the window paths must run. Without DISPLAY the headless paths run.
inline bool DisplayRequired() {
    const char* display = std::getenv("DISPLAY");
    return std::getenv("TAVOLIN_REQUIRE_DISPLAY") != nullptr && display != nullptr && *display != '\0';
}

// The window's pixels as 0x00RRGGBB, rows top down; empty when the window
// cannot be read.
inline std::vector<std::uint32_t> CaptureWindow(std::uint64_t AWindow, int AWidth, int AHeight) {
    std::vector<std::uint32_t> pixels;
    ::Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return pixels;
    XImage* image = XGetImage(display, static_cast<Window>(AWindow), 0, 0, static_cast<unsigned>(AWidth),
                              static_cast<unsigned>(AHeight), AllPlanes, ZPixmap);
    if (image != nullptr) {
        pixels.reserve(static_cast<std::size_t>(AWidth) * static_cast<std::size_t>(AHeight));
        for (int y = 0; y < AHeight; ++y)
            for (int x = 0; x < AWidth; ++x)
                pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFFu);
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return pixels;
}

}  // namespace TavolinTest

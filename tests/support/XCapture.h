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

// A connection of the test's own to the display, for reading windows back
// many times (one thread at a time uses it).
class TXConnection {
public:
    TXConnection() : FDisplay(XOpenDisplay(nullptr)) {}
    ~TXConnection() {
        if (FDisplay != nullptr) XCloseDisplay(FDisplay);
    }
    TXConnection(const TXConnection&) = delete;
    TXConnection& operator=(const TXConnection&) = delete;

    bool Open() const { return FDisplay != nullptr; }

    // The window's pixels as 0x00RRGGBB, rows top down; empty when the
    // window cannot be read.
    std::vector<std::uint32_t> Capture(std::uint64_t AWindow, int AWidth, int AHeight) {
        std::vector<std::uint32_t> pixels;
        if (FDisplay == nullptr) return pixels;
        XImage* image = XGetImage(FDisplay, static_cast<Window>(AWindow), 0, 0, static_cast<unsigned>(AWidth),
                                  static_cast<unsigned>(AHeight), AllPlanes, ZPixmap);
        if (image == nullptr) return pixels;
        pixels.reserve(static_cast<std::size_t>(AWidth) * static_cast<std::size_t>(AHeight));
        for (int y = 0; y < AHeight; ++y)
            for (int x = 0; x < AWidth; ++x)
                pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFFu);
        XDestroyImage(image);
        return pixels;
    }

private:
    ::Display* FDisplay = nullptr;
};

// The window's pixels as 0x00RRGGBB, rows top down, over a connection made
// for this one read; empty when the window cannot be read.
inline std::vector<std::uint32_t> CaptureWindow(std::uint64_t AWindow, int AWidth, int AHeight) {
    TXConnection connection;
    return connection.Capture(AWindow, AWidth, AHeight);
}

}  // namespace TavolinTest

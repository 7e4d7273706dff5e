#pragma once
// Test helpers for the X display: whether the run must have one, the pixels
// of a window read back with XGetImage and a window manager's close request,
// over a connection of the test's own (XCapture.cpp).

#include <gtest/gtest.h>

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
    TXConnection();
    ~TXConnection();
    TXConnection(const TXConnection&) = delete;
    TXConnection& operator=(const TXConnection&) = delete;

    bool Open() const { return FDisplay != nullptr; }

    // The window's pixels as 0x00RRGGBB, rows top down; empty when the
    // window cannot be read.
    std::vector<std::uint32_t> Capture(std::uint64_t AWindow, int AWidth, int AHeight);
    // Asks the window's program to close it, as a window manager's close
    // button does (WM_DELETE_WINDOW); false when the request was not sent.
    bool RequestClose(std::uint64_t AWindow);

private:
    // The Xlib display (kept opaque: the Xlib headers' macros stay out of
    // the tests, which unity builds compile in batches).
    void* FDisplay = nullptr;
};

// The window's pixels as 0x00RRGGBB, rows top down, over a connection made
// for this one read; empty when the window cannot be read.
inline std::vector<std::uint32_t> CaptureWindow(std::uint64_t AWindow, int AWidth, int AHeight) {
    TXConnection connection;
    return connection.Capture(AWindow, AWidth, AHeight);
}

}  // namespace TavolinTest

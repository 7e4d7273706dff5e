/*
 * Talks to the X server over one Xlib connection that TXConnection opens when made and closes when
 * destroyed. Both calls first test FDisplay, so a failed open gives an empty result or false.
 * Capture copies a window's pixels out; RequestClose sends it a message and does not wait for an
 * answer.
 */
#include "support/XCapture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace TavolinTest {

TXConnection::TXConnection() : FDisplay(XOpenDisplay(nullptr)) {}

TXConnection::~TXConnection() {
    if (FDisplay != nullptr) XCloseDisplay(static_cast<::Display*>(FDisplay));
}

std::vector<std::uint32_t> TXConnection::Capture(std::uint64_t AWindow, int AWidth, int AHeight) {
    std::vector<std::uint32_t> pixels;
    if (FDisplay == nullptr) return pixels;
    XImage* image = XGetImage(static_cast<::Display*>(FDisplay), static_cast<Window>(AWindow), 0, 0,
                              static_cast<unsigned>(AWidth), static_cast<unsigned>(AHeight), AllPlanes, ZPixmap);
    if (image == nullptr) return pixels;
    pixels.reserve(static_cast<std::size_t>(AWidth) * static_cast<std::size_t>(AHeight));
    // The mask drops the bits above the low 24: 0xFF336699 is stored as 0x00336699.
    for (int y = 0; y < AHeight; ++y)
        for (int x = 0; x < AWidth; ++x)
            pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFFu);
    XDestroyImage(image);
    return pixels;
}

bool TXConnection::RequestClose(std::uint64_t AWindow) {
    if (FDisplay == nullptr) return false;
    auto* display = static_cast<::Display*>(FDisplay);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<Window>(AWindow);
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const Status sent = XSendEvent(display, static_cast<Window>(AWindow), False, NoEventMask, &event);
    // Xlib buffers requests, so without the flush the message could stay in this process until a
    // later call.
    XFlush(display);
    return sent != 0;
}

}  // namespace TavolinTest

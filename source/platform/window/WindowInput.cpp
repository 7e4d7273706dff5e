// A form's key and mouse events as the input hub's low-level records.

#include <SDL2/SDL_scancode.h>

#include <vector>

#include "platform/input/InputHub.h"
#include "platform/window/Window.h"

namespace Platform::Window {

using namespace Platform::Input;

// The subtractions rely on SDL numbering the keys of each run consecutively: C lies two after A,
// so it becomes 'A' + 2, which is 'C'. The result depends on where the key sits, not on the layout
// the user has chosen.
std::uint16_t VirtualKeyFromScanCode(std::uint32_t AScanCode) {
    const auto sc = static_cast<SDL_Scancode>(AScanCode);
    if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) return static_cast<std::uint16_t>('A' + (sc - SDL_SCANCODE_A));
    // SDL places 0 after 9, so the digit 0 is outside this run and has its own case in the switch.
    if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) return static_cast<std::uint16_t>('1' + (sc - SDL_SCANCODE_1));
    if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F12) return static_cast<std::uint16_t>(0x70 + (sc - SDL_SCANCODE_F1));
    // F13 to F24 do not follow F12 in SDL's numbering and need their own base. The virtual keys do
    // go on without a gap: F12 is 0x7B, F13 is 0x7C.
    if (sc >= SDL_SCANCODE_F13 && sc <= SDL_SCANCODE_F24)
        return static_cast<std::uint16_t>(0x7C + (sc - SDL_SCANCODE_F13));
    // Keypad 5 becomes 0x65 whatever the state of Num Lock. As with the top row, SDL puts keypad 0
    // after 9, hence its separate case below.
    if (sc >= SDL_SCANCODE_KP_1 && sc <= SDL_SCANCODE_KP_9)
        return static_cast<std::uint16_t>(0x61 + (sc - SDL_SCANCODE_KP_1));
    switch (sc) {
        case SDL_SCANCODE_0: return '0';
        case SDL_SCANCODE_RETURN:
        // Both Enter keys give the same virtual key; the scan code that PostInputEvent passes
        // along still differs.
        case SDL_SCANCODE_KP_ENTER: return 0x0D;
        case SDL_SCANCODE_ESCAPE: return 0x1B;
        case SDL_SCANCODE_BACKSPACE: return 0x08;
        case SDL_SCANCODE_TAB: return 0x09;
        case SDL_SCANCODE_SPACE: return 0x20;
        case SDL_SCANCODE_MINUS: return 0xBD;
        case SDL_SCANCODE_EQUALS: return 0xBB;
        case SDL_SCANCODE_LEFTBRACKET: return 0xDB;
        case SDL_SCANCODE_RIGHTBRACKET: return 0xDD;
        case SDL_SCANCODE_BACKSLASH: return 0xDC;
        case SDL_SCANCODE_NONUSBACKSLASH: return 0xE2;
        case SDL_SCANCODE_SEMICOLON: return 0xBA;
        case SDL_SCANCODE_APOSTROPHE: return 0xDE;
        case SDL_SCANCODE_GRAVE: return 0xC0;
        case SDL_SCANCODE_COMMA: return 0xBC;
        case SDL_SCANCODE_PERIOD: return 0xBE;
        case SDL_SCANCODE_SLASH: return 0xBF;
        case SDL_SCANCODE_CAPSLOCK: return 0x14;
        case SDL_SCANCODE_PRINTSCREEN: return 0x2C;
        case SDL_SCANCODE_SCROLLLOCK: return 0x91;
        case SDL_SCANCODE_PAUSE: return 0x13;
        case SDL_SCANCODE_INSERT: return 0x2D;
        case SDL_SCANCODE_HOME: return 0x24;
        case SDL_SCANCODE_PAGEUP: return 0x21;
        case SDL_SCANCODE_DELETE: return 0x2E;
        case SDL_SCANCODE_END: return 0x23;
        case SDL_SCANCODE_PAGEDOWN: return 0x22;
        case SDL_SCANCODE_RIGHT: return 0x27;
        case SDL_SCANCODE_LEFT: return 0x25;
        case SDL_SCANCODE_DOWN: return 0x28;
        case SDL_SCANCODE_UP: return 0x26;
        case SDL_SCANCODE_NUMLOCKCLEAR: return 0x90;
        case SDL_SCANCODE_KP_DIVIDE: return 0x6F;
        case SDL_SCANCODE_KP_MULTIPLY: return 0x6A;
        case SDL_SCANCODE_KP_MINUS: return 0x6D;
        case SDL_SCANCODE_KP_PLUS: return 0x6B;
        case SDL_SCANCODE_KP_0: return 0x60;
        case SDL_SCANCODE_KP_PERIOD: return 0x6E;
        case SDL_SCANCODE_APPLICATION: return 0x5D;
        case SDL_SCANCODE_LCTRL: return 0xA2;
        case SDL_SCANCODE_LSHIFT: return 0xA0;
        case SDL_SCANCODE_LALT: return 0xA4;
        case SDL_SCANCODE_LGUI: return 0x5B;
        case SDL_SCANCODE_RCTRL: return 0xA3;
        case SDL_SCANCODE_RSHIFT: return 0xA1;
        case SDL_SCANCODE_RALT: return 0xA5;
        case SDL_SCANCODE_RGUI: return 0x5C;
        // PostInputEvent takes 0 as "no key" and posts nothing.
        default: return 0;
    }
}

namespace {

// An injected event names its key only: the generic modifiers become the
// left-hand ones.
std::uint16_t HookKey(const TWindowEvent& AEvent) {
    // A known position decides alone: if it maps to 0 the key is dropped, even when Key holds a
    // value.
    if (AEvent.ScanCode != 0) return VirtualKeyFromScanCode(AEvent.ScanCode);
    switch (AEvent.Key) {
        case 16: return 0xA0;
        case 17: return 0xA2;
        case 18: return 0xA4;
        default: return AEvent.Key;
    }
}

// Each button's messages are numbered down, up, double click in a row, so AKind is simply added:
// WM_RBUTTONDOWN (0x204) + 2 is the right double click, 0x206. AKind must stay within 0..2, or the
// sum runs into another message. Both X buttons share their messages, and an unknown button counts
// as the left one.
std::uint32_t ButtonMessage(int AButton, int AKind) {
    // AKind: 0 down, 1 up, 2 double click.
    switch (AButton) {
        case ButtonRight: return WM_RBUTTONDOWN + static_cast<std::uint32_t>(AKind);
        case ButtonMiddle: return WM_MBUTTONDOWN + static_cast<std::uint32_t>(AKind);
        case ButtonX1:
        case ButtonX2: return WM_XBUTTONDOWN + static_cast<std::uint32_t>(AKind);
        default: return WM_LBUTTONDOWN + static_cast<std::uint32_t>(AKind);
    }
}

}  // namespace

void PostInputEvent(const TWindowEvent& AEvent, int AScreenX, int AScreenY) {
    switch (AEvent.Kind) {
        case TWindowEventKind::KeyDown:
        case TWindowEventKind::KeyUp: {
            // Just Repeat is tested here: a press with WasDown set but Repeat clear is still
            // posted.
            if (AEvent.Repeat) return;
            const std::uint16_t vk = HookKey(AEvent);
            if (vk == 0) return;
            const bool down = AEvent.Kind == TWindowEventKind::KeyDown;
            // Alt makes a system key message only without Ctrl. Shift = 2 (Alt) gives
            // WM_SYSKEYDOWN, while 6 (Alt and Ctrl) gives the plain WM_KEYDOWN.
            const bool alt = (AEvent.Shift & AltKey) != 0 && (AEvent.Shift & CtrlKey) == 0;
            const std::uint32_t message = down ? (alt ? WM_SYSKEYDOWN : WM_KEYDOWN) : (alt ? WM_SYSKEYUP : WM_KEYUP);
            Post(TInputRecord::Key(message, vk, AEvent.ScanCode));
            return;
        }
        case TWindowEventKind::MouseMove: Post(TInputRecord::MouseEvent(WM_MOUSEMOVE, AScreenX, AScreenY)); return;
        case TWindowEventKind::MouseDown:
        case TWindowEventKind::MouseUp: {
            // The high word tells the two X buttons apart, since their message is the same:
            // 0x10000 for X1, 0x20000 for X2.
            const std::uint32_t data =
                AEvent.Button == ButtonX1 ? (1u << 16) : (AEvent.Button == ButtonX2 ? (2u << 16) : 0u);
            if (AEvent.Kind == TWindowEventKind::MouseUp) {
                Post(TInputRecord::MouseEvent(ButtonMessage(AEvent.Button, 1), AScreenX, AScreenY, data));
                return;
            }
            // The press and its double click go out as one batch, in this order. Clicks must be
            // exactly 2, so a third quick click is a plain press again.
            std::vector<TInputRecord> records{
                TInputRecord::MouseEvent(ButtonMessage(AEvent.Button, 0), AScreenX, AScreenY, data)};
            if (AEvent.Clicks == 2)
                records.push_back(TInputRecord::MouseEvent(ButtonMessage(AEvent.Button, 2), AScreenX, AScreenY, data));
            PostBatch(records);
            return;
        }
        case TWindowEventKind::MouseWheel: {
            // Going through 16 signed bits and then 16 unsigned ones keeps the sign inside the
            // high word: -120 becomes 0xFF88 and is posted as 0xFF880000. A delta outside
            // -32768..32767 would not survive the narrowing.
            const auto delta = static_cast<std::uint16_t>(static_cast<std::int16_t>(AEvent.WheelDelta));
            Post(TInputRecord::MouseEvent(WM_MOUSEWHEEL, AScreenX, AScreenY, static_cast<std::uint32_t>(delta) << 16));
            return;
        }
        default: return;
    }
}

}  // namespace Platform::Window

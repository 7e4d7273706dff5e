#pragma once
// Windows of forms on the X display.
//
// When a display exists (Platform::GL::HasDisplay) a form that is shown gets
// an SDL2 window without any SDL renderer. Presenting puts the form's pixels
// into the window as an X image (through shared memory when the server
// offers it) when the window's pixels are 32-bit BGRX as the form's are;
// otherwise the window has an EGL window surface of the one GL context and
// presenting draws the pixels there. SDL's video is started at the first
// window or event pump and stopped by Shutdown.
// Headless nothing here makes windows: Available() answers false and the
// event pump has nothing to deliver. Main thread only, except Wake.
//
// A display that is lost (its server ends, or drops a connection) is in the
// debug log once (Platform::GL): from then on nothing here talks to it. A
// call that meets the loss on its way comes back at once (SDL, left to
// itself, would wait for ever there for the server's answers); making a
// window raises Platform::GL::EDisplayLost, a silent abort.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct SDL_Window;

namespace Platform::Window {

// True when windows can be made: a display answers and SDL's video started,
// and the display has not been lost since.
bool Available();
// True once the display has been lost (see above).
bool DisplayLost();
// Stops SDL's video (windows must be gone); the next use starts it again.
void Shutdown();

enum class TWindowEventKind {
    Exposed, Resized, CloseRequested, DisplayChanged,
    // Input: the pointer in window pixels, keys in virtual-key numbering.
    MouseMove, MouseDown, MouseUp, MouseWheel, MouseEnter, MouseLeave, KeyDown, KeyUp, TextInput
};

// Modifier and button bits of TWindowEvent::Shift.
enum : std::uint32_t {
    ShiftKey = 1, AltKey = 2, CtrlKey = 4, LeftButton = 8, RightButton = 16, MiddleButton = 32
};
// Mouse buttons of TWindowEvent::Button.
enum : int { ButtonLeft = 0, ButtonRight = 1, ButtonMiddle = 2, ButtonX1 = 3, ButtonX2 = 4 };

struct TWindowEvent {
    TWindowEventKind Kind = TWindowEventKind::Exposed;
    // The SDL id of the window; 0 for a display change that concerns all.
    std::uint32_t WindowId = 0;
    // The new client size of a resize.
    int Width = 0;
    int Height = 0;
    // The pointer position (mouse events), in window pixels.
    float X = 0.0f;
    float Y = 0.0f;
    // The button of a button event; Clicks is 2 for a double click.
    int Button = ButtonLeft;
    int Clicks = 1;
    // Modifier keys and buttons held (the bits above).
    std::uint32_t Shift = 0;
    // Wheel steps (positive: away from the user), 120 a notch.
    int WheelDelta = 0;
    // The virtual key code of a key event (the desktop numbering: 8 back
    // space, 9 tab, 13 return, 27 escape, 37..40 arrows, 46 delete, '0'..'9',
    // 'A'..'Z', 112.. F1..), 0 for keys without one.
    std::uint16_t Key = 0;
    // The key's position (SDL's scancode; 0 when unknown, as in injected
    // events) and whether the key event is an auto-repeat.
    std::uint32_t ScanCode = 0;
    bool Repeat = false;
    // A key event the window layer reports of itself, with no key event of
    // the window system behind it: a window that loses the keyboard lets go
    // of every key held, though they may still be down, and one that gets
    // it back reports the modifiers held as pressed.
    bool Synthetic = false;
    // A key press of the window system whose key was down already: its own
    // auto-repeat, also where Repeat is false because the window layer let
    // the key go meanwhile (the focus went and came back) and a repeat is
    // the first press it hears since.
    bool WasDown = false;
    // The UTF-8 text of a text input.
    std::string Text;
};

using TEventHandler = std::function<void(const TWindowEvent&)>;
// The one receiver of window events (the application); returns the old one.
TEventHandler SetEventHandler(TEventHandler AHandler);

// Delivers the pending window events to the handler. With nothing pending it
// waits up to ATimeoutMs (negative: until an event or Wake) for the first.
// Returns whether any event (a wake-up included) arrived. Headless it waits
// nothing and answers false.
bool PumpEvents(int ATimeoutMs = 0);
// Ends a PumpEvents that waits; callable from any thread.
void Wake();

// Hands a form's key or mouse event to the input hub as the low-level record
// the desktop would post: keys by their position (a US layout: left and right
// Shift, Ctrl and Alt are 160..165; keys without a virtual key and
// auto-repeats are dropped), the pointer at (AScreenX, AScreenY) in screen
// pixels, a second click as the button press followed by its double click,
// the wheel in its delta.
void PostInputEvent(const TWindowEvent& AEvent, int AScreenX, int AScreenY);
// The virtual key of an SDL scancode at its US-layout position, 0 for none.
std::uint16_t VirtualKeyFromScanCode(std::uint32_t AScanCode);

// How many errors the X display reported so far (each one is in the debug
// log); 0 headless.
std::uint64_t DisplayErrorCount();

// The refresh rate of the current display mode in Hz, 0 when it cannot be
// read (headless, or a display that reports none, as Xvfb).
int DisplayRefreshRate();
// Whether the left Alt key is down (false headless).
bool LeftAltDown();

class TWindow {
public:
    // A hidden window of the client size; the GL context must exist.
    // Raises Fw::Exception naming the step that failed, or
    // Platform::GL::EDisplayLost when the display is lost.
    TWindow(const std::string& ACaption, int AWidth, int AHeight);
    ~TWindow();
    TWindow(const TWindow&) = delete;
    TWindow& operator=(const TWindow&) = delete;

    // The X window id.
    std::uint64_t XWindow() const { return FXWindow; }
    // The SDL window id that events carry.
    std::uint32_t Id() const { return FId; }

    void Show();
    void Hide();
    bool Visible() const { return FVisible; }
    void SetCaption(const std::string& ACaption);
    void SetClientSize(int AWidth, int AHeight);
    // The border the window manager draws, and whether the user may resize.
    void SetBordered(bool AValue);
    void SetResizable(bool AValue);
    // Above the other windows, with the input focus.
    void Raise();
    // Raises the window and gives it the keyboard focus (a window that
    // comes back after a dialog closed).
    void Activate();
    // The system's hand cursor (AHand) or its arrow over the window.
    static void SetSystemCursor(bool AHand);
    // The client area's top left corner on the screen.
    void GetPosition(int& AX, int& AY) const;
    void SetPosition(int AX, int AY);

    // Shows the BGRA pixels (rows top to bottom) in the window. As an X
    // image: copied into the shared image (or sent as they are) and put; no
    // GL state is touched. Otherwise they go into a texture, which is blitted
    // upside down (scissor off) into the window surface, which is swapped
    // (interval 0); then the pbuffer is current again and the GL bindings
    // touched are restored. The X server has the picture when this returns.
    // Through GL the server is asked first whether it is still there (Mesa's
    // software driver does not survive its loss). Once the display is lost
    // nothing is shown.
    void Present(const std::uint32_t* APixels, int AWidth, int AHeight);
    // Whether presenting puts X images (false: through the GL window surface).
    bool PresentsImages() const { return FImages != nullptr; }

private:
    void PresentThroughGL(const std::uint32_t* APixels, int AWidth, int AHeight);

    SDL_Window* FWindow = nullptr;
    void* FSurface = nullptr;
    std::uint64_t FXWindow = 0;
    std::uint32_t FId = 0;
    bool FVisible = false;
    bool FIntervalSet = false;
    unsigned FTexture = 0;
    unsigned FFramebuffer = 0;
    int FTextureWidth = 0;
    int FTextureHeight = 0;
    // Presenting as X images (null: through the GL window surface).
    struct TImagePresenter;
    std::unique_ptr<TImagePresenter> FImages;
};

}  // namespace Platform::Window

#include "platform/window/Window.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>
#include <epoxy/egl.h>
#include <epoxy/gl.h>
#undef None
#undef Status
#undef Bool

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Log.h"
#include "platform/gl/GLContext.h"
#include "platform/input/InputHub.h"
#include "platform/input/XInput.h"

namespace Platform::Window {

namespace {

using Platform::GL::DisplayStep;
using Platform::GL::WhileDisplayAnswers;

// The window system's own key event that SDL's next key event comes of.
struct TSystemKey {
    bool Set = false;
    bool Press = false;
    bool WasDown = false;
};

struct TState {
    int Started = 0;  // 0 not tried, 1 running, -1 failed
    // SDL's own connection to the display (where its events arrive).
    ::Display* SdlX = nullptr;
    TEventHandler Handler;
    // The keys the X server had down, by key code, as its events delivered
    // so far (its key events, and the whole keyboard it sends as a window
    // gets the focus) leave them: SDL forgets the keys as its window loses
    // the focus, and tells of no key but the modifiers as it gets it back.
    std::array<bool, 256> SystemKeysDown{};
    TSystemKey PendingKey;
};

TState& State() {
    static TState state;
    return state;
}

// What Wake writes to and a waiting PumpEvents watches besides SDL's
// connection; made once, kept for the process (Wake may come from any
// thread at any time).
std::atomic<int> gWakeFd{-1};
// Whether a wake-up is pending (so that a pump without one reads nothing).
std::atomic<bool> gWakePending{false};

int WakeFd() {
    int fd = gWakeFd.load();
    if (fd >= 0) return fd;
    const int made = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (made < 0) return -1;
    if (gWakeFd.compare_exchange_strong(fd, made)) return made;
    ::close(made);
    return fd;
}

// Of the X events SDL hands on (as it queues them, on the thread that pumps
// its events), the keyboard's and the focus changes', where SDL reports keys
// of itself: the others (the pointer's moves) would only cost their way
// through the queue.
int KeepKeyboardSystemEvents(void*, SDL_Event* AEvent) {
    if (AEvent->type != SDL_SYSWMEVENT) return 1;
    const SDL_SysWMmsg* message = AEvent->syswm.msg;
    if (message == nullptr || message->subsystem != SDL_SYSWM_X11) return 0;
    switch (message->msg.x11.event.type) {
        case KeyPress:
        case KeyRelease:
        case KeymapNotify:
        case FocusIn:
        case FocusOut: return 1;
        default: return 0;
    }
}

bool EnsureVideo() {
    TState& s = State();
    if (s.Started != 0) return s.Started > 0 && !DisplayLost();
    if (!Platform::GL::HasDisplay()) {
        s.Started = -1;
        return false;
    }
    // The game-pad thread may start SDL's controllers meanwhile.
    std::lock_guard sdl(Platform::Input::SdlSubsystemLock());
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_PING, "0");
    // The display is an X server (its connection answered): SDL need not
    // try other window systems when it cannot reach it.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    s.Started = -1;
    bool started = false;
    // SDL opens its own connection here, which Xlib would end the process
    // for at a loss until it is watched: a loss inside ends the step instead.
    const bool answered = WhileDisplayAnswers([&] {
        DisplayStep("sdl video");
        started = SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0;
        if (!started) return;
        // SDL's own connection: a loss met inside SDL comes back to the
        // program as one of the context's does (Platform::GL). SDL hands its
        // Display out only through a window: a hidden one, made and
        // destroyed at once.
        DisplayStep("sdl probe window");
        if (SDL_Window* probe = SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_HIDDEN)) {
            SDL_SysWMinfo info;
            SDL_VERSION(&info.version);
            if (SDL_GetWindowWMInfo(probe, &info) && info.subsystem == SDL_SYSWM_X11) {
                s.SdlX = info.info.x11.display;
                Platform::GL::WatchConnectionLoss(s.SdlX);
            }
            SDL_DestroyWindow(probe);
        }
        // Typed characters arrive as text input events.
        SDL_StartTextInput();
        // The X events come too, each before what SDL makes of it: the key
        // events behind SDL's (those of the keyboard alone).
        SDL_SetEventFilter(KeepKeyboardSystemEvents, nullptr);
        SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    });
    // SDL that cannot reach a display which answered before: lost, unless
    // the server still answers the context's connection.
    if (!answered || (!started && !Platform::GL::DisplayAnswers())) return false;
    if (!started) {
        Fw::Log::d(Fw::Format("<WARNING> no windows: SDL video did not start (%s)", SDL_GetError()));
        return false;
    }
    WakeFd();
    s.Started = 1;
    // Cursor moves and visibility are applied here, on the main thread.
    Platform::Input::SetWarpHandler([] { Wake(); });
    return true;
}

std::uint32_t ModifierBits(std::uint16_t AMod) {
    std::uint32_t bits = 0;
    if ((AMod & KMOD_SHIFT) != 0) bits |= ShiftKey;
    if ((AMod & KMOD_ALT) != 0) bits |= AltKey;
    if ((AMod & KMOD_CTRL) != 0) bits |= CtrlKey;
    return bits;
}

std::uint32_t ButtonBits(std::uint32_t AButtons) {
    std::uint32_t bits = 0;
    if ((AButtons & SDL_BUTTON_LMASK) != 0) bits |= LeftButton;
    if ((AButtons & SDL_BUTTON_RMASK) != 0) bits |= RightButton;
    if ((AButtons & SDL_BUTTON_MMASK) != 0) bits |= MiddleButton;
    return bits;
}

std::uint32_t CurrentShift() {
    return ModifierBits(static_cast<std::uint16_t>(SDL_GetModState())) | ButtonBits(SDL_GetMouseState(nullptr, nullptr));
}

// SDL key codes in the desktop's virtual-key numbering.
std::uint16_t VirtualKey(SDL_Keycode AKey) {
    if (AKey >= SDLK_a && AKey <= SDLK_z) return static_cast<std::uint16_t>('A' + (AKey - SDLK_a));
    if (AKey >= SDLK_0 && AKey <= SDLK_9) return static_cast<std::uint16_t>(AKey);
    if (AKey >= SDLK_F1 && AKey <= SDLK_F12) return static_cast<std::uint16_t>(112 + (AKey - SDLK_F1));
    switch (AKey) {
        case SDLK_BACKSPACE: return 8;
        case SDLK_TAB: return 9;
        case SDLK_RETURN:
        case SDLK_KP_ENTER: return 13;
        case SDLK_LSHIFT:
        case SDLK_RSHIFT: return 16;
        case SDLK_LCTRL:
        case SDLK_RCTRL: return 17;
        case SDLK_LALT:
        case SDLK_RALT: return 18;
        case SDLK_ESCAPE: return 27;
        case SDLK_SPACE: return 32;
        case SDLK_PAGEUP: return 33;
        case SDLK_PAGEDOWN: return 34;
        case SDLK_END: return 35;
        case SDLK_HOME: return 36;
        case SDLK_LEFT: return 37;
        case SDLK_UP: return 38;
        case SDLK_RIGHT: return 39;
        case SDLK_DOWN: return 40;
        case SDLK_INSERT: return 45;
        case SDLK_DELETE: return 46;
        default: return 0;
    }
}

int ButtonNumber(std::uint8_t AButton) {
    if (AButton == SDL_BUTTON_RIGHT) return ButtonRight;
    if (AButton == SDL_BUTTON_MIDDLE) return ButtonMiddle;
    if (AButton == SDL_BUTTON_X1) return ButtonX1;
    if (AButton == SDL_BUTTON_X2) return ButtonX2;
    return ButtonLeft;
}

// The warps and the cursor's display count the input hub asked for.
void ApplyCursorRequests() {
    std::int32_t x = 0, y = 0;
    if (Platform::Input::TakePendingWarp(x, y)) SDL_WarpMouseGlobal(x, y);
    const int shown = Platform::Input::CursorShown() ? SDL_ENABLE : SDL_DISABLE;
    if (SDL_ShowCursor(SDL_QUERY) != shown) SDL_ShowCursor(shown);
}

// An X event of the keyboard or the focus, before what SDL makes of it: the
// keys the server has down follow it, and a key event is kept for SDL's that
// comes of it.
void NoteSystemEvent(const SDL_SysWMmsg* AMessage) {
    TState& s = State();
    if (AMessage == nullptr || AMessage->subsystem != SDL_SYSWM_X11) return;
    const XEvent& x = AMessage->msg.x11.event;
    switch (x.type) {
        case KeyPress:
        case KeyRelease: {
            bool& down = s.SystemKeysDown[x.xkey.keycode & 0xFFu];
            s.PendingKey = {true, x.type == KeyPress, down};
            down = x.type == KeyPress;
            break;
        }
        case KeymapNotify:
            // The whole keyboard, as a window gets the focus (key codes 8
            // to 255; the first byte is for none).
            for (std::size_t code = 8; code < s.SystemKeysDown.size(); ++code) {
                const auto bits = static_cast<unsigned char>(x.xkeymap.key_vector[code / 8]);
                s.SystemKeysDown[code] = ((bits >> (code % 8)) & 1u) != 0;
            }
            break;
        default: break;
    }
}

void Dispatch(const SDL_Event& AEvent) {
    TState& s = State();
    // SDL's key event (and its text) comes right after the X event it is
    // made of.
    if (AEvent.type != SDL_KEYDOWN && AEvent.type != SDL_KEYUP && AEvent.type != SDL_TEXTINPUT)
        s.PendingKey = {};
    TWindowEvent event;
    switch (AEvent.type) {
        case SDL_MOUSEMOTION:
            event.Kind = TWindowEventKind::MouseMove;
            event.WindowId = AEvent.motion.windowID;
            event.X = static_cast<float>(AEvent.motion.x);
            event.Y = static_cast<float>(AEvent.motion.y);
            event.Shift = ModifierBits(static_cast<std::uint16_t>(SDL_GetModState())) | ButtonBits(AEvent.motion.state);
            if (s.Handler) s.Handler(event);
            return;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            event.Kind = AEvent.type == SDL_MOUSEBUTTONDOWN ? TWindowEventKind::MouseDown : TWindowEventKind::MouseUp;
            event.WindowId = AEvent.button.windowID;
            event.X = static_cast<float>(AEvent.button.x);
            event.Y = static_cast<float>(AEvent.button.y);
            event.Button = ButtonNumber(AEvent.button.button);
            event.Clicks = AEvent.button.clicks;
            event.Shift = CurrentShift();
            if (s.Handler) s.Handler(event);
            return;
        case SDL_MOUSEWHEEL: {
            event.Kind = TWindowEventKind::MouseWheel;
            event.WindowId = AEvent.wheel.windowID;
            int x = 0, y = 0;
            SDL_GetMouseState(&x, &y);
            event.X = static_cast<float>(x);
            event.Y = static_cast<float>(y);
            const float steps =
                AEvent.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -AEvent.wheel.preciseY : AEvent.wheel.preciseY;
            event.WheelDelta = static_cast<int>(std::lround(120.0f * steps));
            event.Shift = CurrentShift();
            if (s.Handler) s.Handler(event);
            return;
        }
        case SDL_SYSWMEVENT:
            NoteSystemEvent(AEvent.syswm.msg);
            return;
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            event.Kind = AEvent.type == SDL_KEYDOWN ? TWindowEventKind::KeyDown : TWindowEventKind::KeyUp;
            event.WindowId = AEvent.key.windowID;
            event.Key = VirtualKey(AEvent.key.keysym.sym);
            event.ScanCode = static_cast<std::uint32_t>(AEvent.key.keysym.scancode);
            event.Repeat = AEvent.key.repeat != 0;
            // SDL's key event right after the X server's of the same kind is
            // made of it; any other SDL made of itself.
            const TSystemKey system = std::exchange(s.PendingKey, TSystemKey{});
            event.Synthetic = !system.Set || system.Press != (AEvent.type == SDL_KEYDOWN);
            event.WasDown = !event.Synthetic && system.Press && system.WasDown;
            event.Shift = ModifierBits(AEvent.key.keysym.mod) | ButtonBits(SDL_GetMouseState(nullptr, nullptr));
            if (s.Handler) s.Handler(event);
            return;
        }
        case SDL_TEXTINPUT:
            event.Kind = TWindowEventKind::TextInput;
            event.WindowId = AEvent.text.windowID;
            event.Text = AEvent.text.text;
            event.Shift = CurrentShift();
            if (s.Handler) s.Handler(event);
            return;
        default: break;
    }
    if (AEvent.type == SDL_WINDOWEVENT) {
        event.WindowId = AEvent.window.windowID;
        switch (AEvent.window.event) {
            case SDL_WINDOWEVENT_EXPOSED: event.Kind = TWindowEventKind::Exposed; break;
            case SDL_WINDOWEVENT_SIZE_CHANGED:
                event.Kind = TWindowEventKind::Resized;
                event.Width = AEvent.window.data1;
                event.Height = AEvent.window.data2;
                break;
            case SDL_WINDOWEVENT_CLOSE: event.Kind = TWindowEventKind::CloseRequested; break;
            case SDL_WINDOWEVENT_DISPLAY_CHANGED: event.Kind = TWindowEventKind::DisplayChanged; break;
            case SDL_WINDOWEVENT_ENTER: event.Kind = TWindowEventKind::MouseEnter; break;
            case SDL_WINDOWEVENT_LEAVE: event.Kind = TWindowEventKind::MouseLeave; break;
            default: return;
        }
    } else if (AEvent.type == SDL_DISPLAYEVENT) {
        event.Kind = TWindowEventKind::DisplayChanged;
    } else {
        return;
    }
    if (s.Handler) s.Handler(event);
}

// Set by the error handler that stands in while the server attaches a
// shared segment: a server that cannot reach our memory (another machine)
// refuses it, which is no failure of the display.
bool gAttachRefused = false;
int OnAttachError(::Display*, XErrorEvent*) {
    gAttachRefused = true;
    return 0;
}

}  // namespace

// The window's pixels are the form's: 32 bits a pixel, blue in the lowest
// byte, in the machine's byte order, and the top byte unused (depth 24).
// The form's pixels go into one X image, shared with the server when it
// offers that (one copy on our side, one on the server's); otherwise the
// image points at the form's pixels and the request carries them.
struct TWindow::TImagePresenter {
    ::Display* X = nullptr;
    ::Window Target = 0;
    Visual* VisualOf = nullptr;
    GC Gc = nullptr;
    XImage* Shared = nullptr;
    XShmSegmentInfo Segment{};
    bool SharingFailed = false;

    // Null when the window's pixels differ from the form's.
    static std::unique_ptr<TImagePresenter> Make(::Display* AX, ::Window AWindow) {
        if (AX == nullptr) return nullptr;
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(AX, AWindow, &attributes) == 0 || attributes.visual == nullptr) return nullptr;
        const Visual* v = attributes.visual;
        // SDL may choose a direct-colour visual (for gamma ramps); its pixels
        // are laid out as the true-colour ones.
        if (attributes.depth != 24 || (v->c_class != TrueColor && v->c_class != DirectColor) ||
            v->red_mask != 0xFF0000u || v->green_mask != 0xFF00u || v->blue_mask != 0xFFu)
            return nullptr;
        const int order = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
        if (ImageByteOrder(AX) != order) return nullptr;
        int formats = 0;
        XPixmapFormatValues* list = XListPixmapFormats(AX, &formats);
        bool thirtyTwo = false;
        for (int i = 0; i < formats; ++i)
            if (list[i].depth == 24) thirtyTwo = list[i].bits_per_pixel == 32;
        if (list != nullptr) XFree(list);
        if (!thirtyTwo) return nullptr;
        auto p = std::make_unique<TImagePresenter>();
        p->X = AX;
        p->Target = AWindow;
        p->VisualOf = attributes.visual;
        p->Gc = XCreateGC(AX, AWindow, 0, nullptr);
        if (p->Gc == nullptr) return nullptr;
        return p;
    }

    ~TImagePresenter() {
        // Whatever is still queued for the window reaches the server before
        // the image and the window go. With the display lost nothing more is
        // said to it; what the server held went with it.
        WhileDisplayAnswers([this] {
            XSync(X, 0);
            ReleaseShared();
        });
        if (Shared != nullptr) {
            shmdt(Segment.shmaddr);
            Shared->data = nullptr;
            XDestroyImage(Shared);
        }
        bool freed = Gc == nullptr;
        WhileDisplayAnswers([&] {
            XFreeGC(X, Gc);
            freed = true;
        });
        // Xlib is not called on a dead connection: a request there can find
        // the buffer that the loss left full, and crash. What it keeps of
        // the graphics context is kept until the process ends.
        static auto* kept = new std::vector<GC>;
        if (!freed) kept->push_back(Gc);
    }

    void ReleaseShared() {
        if (Shared == nullptr) return;
        XShmDetach(X, &Segment);
        XSync(X, 0);
        shmdt(Segment.shmaddr);
        Shared->data = nullptr;
        XDestroyImage(Shared);
        Shared = nullptr;
        Segment = XShmSegmentInfo{};
    }

    // The shared image of the size, made again when the size changed; false
    // when the server shares no memory with us.
    bool EnsureShared(int AWidth, int AHeight) {
        if (SharingFailed) return false;
        if (Shared != nullptr && Shared->width == AWidth && Shared->height == AHeight) return true;
        ReleaseShared();
        if (XShmQueryExtension(X) == 0) {
            SharingFailed = true;
            return false;
        }
        XImage* image = XShmCreateImage(X, VisualOf, 24, ZPixmap, nullptr, &Segment, static_cast<unsigned>(AWidth),
                                        static_cast<unsigned>(AHeight));
        if (image == nullptr || image->bits_per_pixel != 32) {
            if (image != nullptr) XDestroyImage(image);
            SharingFailed = true;
            return false;
        }
        const std::size_t bytes = static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(AHeight);
        Segment.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (Segment.shmid < 0) {
            XDestroyImage(image);
            SharingFailed = true;
            return false;
        }
        Segment.shmaddr = static_cast<char*>(shmat(Segment.shmid, nullptr, 0));
        if (Segment.shmaddr == reinterpret_cast<char*>(-1)) {
            shmctl(Segment.shmid, IPC_RMID, nullptr);
            XDestroyImage(image);
            Segment = XShmSegmentInfo{};
            SharingFailed = true;
            return false;
        }
        image->data = Segment.shmaddr;
        Segment.readOnly = 0;
        gAttachRefused = false;
        bool attached = false;
        try {
            XSync(X, 0);
            // The process's handler again however the attach ends.
            struct TErrorHandlerScope {
                XErrorHandler Previous = XSetErrorHandler(&OnAttachError);
                ~TErrorHandlerScope() { XSetErrorHandler(Previous); }
            } scope;
            attached = XShmAttach(X, &Segment) != 0;
            XSync(X, 0);
        } catch (const Platform::GL::TDisplayLossUnwind&) {
            // The display went during the attach: the segment must not
            // outlive the process.
            shmctl(Segment.shmid, IPC_RMID, nullptr);
            shmdt(Segment.shmaddr);
            image->data = nullptr;
            XDestroyImage(image);
            Segment = XShmSegmentInfo{};
            SharingFailed = true;
            throw;
        }
        // The segment goes away once both sides have let it go.
        shmctl(Segment.shmid, IPC_RMID, nullptr);
        if (!attached || gAttachRefused) {
            shmdt(Segment.shmaddr);
            image->data = nullptr;
            XDestroyImage(image);
            Segment = XShmSegmentInfo{};
            SharingFailed = true;
            return false;
        }
        Shared = image;
        return true;
    }

    void Present(const std::uint32_t* APixels, int AWidth, int AHeight) {
        const std::size_t row = static_cast<std::size_t>(AWidth) * 4u;
        if (EnsureShared(AWidth, AHeight)) {
            // The image was free: the last put ended with a round trip.
            const auto stride = static_cast<std::size_t>(Shared->bytes_per_line);
            if (stride == row) {
                std::memcpy(Shared->data, APixels, row * static_cast<std::size_t>(AHeight));
            } else {
                for (std::size_t y = 0; y < static_cast<std::size_t>(AHeight); ++y)
                    std::memcpy(Shared->data + y * stride, APixels + y * static_cast<std::size_t>(AWidth), row);
            }
            XShmPutImage(X, Target, Gc, Shared, 0, 0, 0, 0, static_cast<unsigned>(AWidth),
                         static_cast<unsigned>(AHeight), 0);
        } else {
            XImage* image = XCreateImage(X, VisualOf, 24, ZPixmap, 0,
                                         reinterpret_cast<char*>(const_cast<std::uint32_t*>(APixels)),
                                         static_cast<unsigned>(AWidth), static_cast<unsigned>(AHeight), 32,
                                         static_cast<int>(row));
            if (image == nullptr) return;
            XPutImage(X, Target, Gc, image, 0, 0, 0, 0, static_cast<unsigned>(AWidth),
                      static_cast<unsigned>(AHeight));
            // The pixels are the caller's.
            image->data = nullptr;
            XDestroyImage(image);
        }
        XSync(X, 0);
    }
};

bool Available() { return EnsureVideo(); }

bool DisplayLost() { return Platform::GL::DisplayLost(); }

std::uint64_t DisplayErrorCount() { return Platform::GL::XErrorCount(); }

void Shutdown() {
    TState& s = State();
    if (s.Started > 0) Platform::Input::SetWarpHandler({});
    std::lock_guard sdl(Platform::Input::SdlSubsystemLock());
    // SDL's video would take its windows down with the server gone (see
    // ~TWindow): with the display lost it stays as it is until the process
    // ends.
    if (s.Started > 0) WhileDisplayAnswers([] { SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS); });
    s.Started = 0;
    s.SdlX = nullptr;
}

TEventHandler SetEventHandler(TEventHandler AHandler) {
    TEventHandler old = std::move(State().Handler);
    State().Handler = std::move(AHandler);
    return old;
}

namespace {

// The next SDL event into AEvent; false when there is none, or when the
// display is lost.
bool NextEvent(SDL_Event& AEvent) {
    bool got = false;
    return WhileDisplayAnswers([&] { got = SDL_PollEvent(&AEvent) != 0; }) && got;
}

// Whether a wake-up was pending (it is taken).
bool TakeWake() {
    if (!gWakePending.exchange(false)) return false;
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(gWakeFd.load(), &count, sizeof count);
    return true;
}

// Waits up to ATimeoutMs (negative: without limit) for SDL's connection to
// have something to read, or for a wake-up. SDL's own wait is not used: it
// has other threads wake it by sending an event through a second connection
// of its own, which the program cannot watch, so a loss met there would end
// the process from inside Xlib on whatever thread woke it.
void WaitForEvents(int ATimeoutMs) {
    TState& s = State();
    pollfd fds[2] = {{WakeFd(), POLLIN, 0}, {-1, POLLIN, 0}};
    // What SDL queued for the server goes out before the wait.
    if (s.SdlX != nullptr) {
        if (!WhileDisplayAnswers([&] { XFlush(s.SdlX); })) return;
        fds[1].fd = ConnectionNumber(s.SdlX);
    }
    while (::poll(fds, 2, ATimeoutMs) < 0 && errno == EINTR) {
    }
}

}  // namespace

bool PumpEvents(int ATimeoutMs) {
    if (!EnsureVideo()) return false;
    DisplayStep("pump");
    if (!WhileDisplayAnswers(ApplyCursorRequests)) return false;
    bool any = TakeWake();
    SDL_Event event;
    if (ATimeoutMs != 0 && !any) {
        // Only what SDL has not taken from its connection yet wakes the
        // wait below.
        if (NextEvent(event)) {
            any = true;
            Dispatch(event);
        } else if (!DisplayLost()) {
            WaitForEvents(ATimeoutMs);
            any = TakeWake();
            if (!WhileDisplayAnswers(ApplyCursorRequests)) return any;
        }
    }
    while (NextEvent(event)) {
        any = true;
        Dispatch(event);
    }
    // What SDL reports between pumps (a window destroyed lets go of its
    // keys) comes of no X event.
    State().PendingKey = {};
    return any;
}

void Wake() {
    const int fd = gWakeFd.load();
    if (fd < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
    // After the write: a pump that sees the flag finds something to read.
    gWakePending.store(true);
}

int DisplayRefreshRate() {
    if (!EnsureVideo()) return 0;
    SDL_DisplayMode mode{};
    if (SDL_GetCurrentDisplayMode(0, &mode) != 0) return 0;
    return mode.refresh_rate > 0 ? mode.refresh_rate : 0;
}

bool LeftAltDown() {
    if (!EnsureVideo()) return false;
    return (SDL_GetModState() & KMOD_LALT) != 0;
}

TWindow::TWindow(const std::string& ACaption, int AWidth, int AHeight) {
    if (!EnsureVideo()) {
        if (DisplayLost()) throw Platform::GL::EDisplayLost();
        throw Fw::Exception("no display: windows cannot be made");
    }
    Platform::GL::CreateContext();
    // Each step below talks to the server, through SDL's connection or the
    // context's; a loss at any of them leaves the window unmade, and SDL's
    // part of it to the process's end (see ~TWindow).
    bool x11 = false;
    ::Window xwindow = 0;
    const bool made = WhileDisplayAnswers([&] {
        DisplayStep("window");
        FWindow = SDL_CreateWindow(ACaption.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                   AWidth > 0 ? AWidth : 1, AHeight > 0 ? AHeight : 1, SDL_WINDOW_HIDDEN);
        if (FWindow == nullptr) return;
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        x11 = SDL_GetWindowWMInfo(FWindow, &info) && info.subsystem == SDL_SYSWM_X11;
        if (!x11) return;
        xwindow = info.info.x11.window;
        // The window exists on the server before the context's own
        // connection refers to it.
        XSync(info.info.x11.display, 0);
        DisplayStep("window presenter");
        FImages = TImagePresenter::Make(static_cast<::Display*>(Platform::GL::XDisplay()), xwindow);
    });
    if (!made) {
        FImages.reset();
        throw Platform::GL::EDisplayLost();
    }
    if (FWindow == nullptr) throw Fw::Exception(Fw::Format("SDL_CreateWindow failed (%s)", SDL_GetError()));
    if (!x11) {
        SDL_DestroyWindow(FWindow);
        throw Fw::Exception("the window is not an X11 window");
    }
    FXWindow = static_cast<std::uint64_t>(xwindow);
    FId = SDL_GetWindowID(FWindow);
    if (FImages) return;
    auto display = static_cast<EGLDisplay>(Platform::GL::EGLDisplayHandle());
    auto config = static_cast<EGLConfig>(Platform::GL::EGLConfigHandle());
    // EGL talks to the server past Xlib, which would not tell it a loss,
    // and Mesa's software driver does not survive one (it crashes making the
    // surface, and spins putting a frame): the server is asked first.
    DisplayStep("window surface");
    if (!Platform::GL::DisplayAnswers()) throw Platform::GL::EDisplayLost();
    EGLSurface surface = eglCreateWindowSurface(display, config, static_cast<EGLNativeWindowType>(xwindow), nullptr);
    if (surface == EGL_NO_SURFACE) {
        const EGLint error = eglGetError();
        if (!Platform::GL::DisplayAnswers()) throw Platform::GL::EDisplayLost();
        SDL_DestroyWindow(FWindow);
        throw Fw::Exception(
            Fw::Format("eglCreateWindowSurface failed (EGL error 0x%x)", static_cast<unsigned>(error)));
    }
    FSurface = surface;
}

TWindow::~TWindow() {
    FImages.reset();
    if (Platform::GL::IsCurrent()) {
        if (FFramebuffer != 0) glDeleteFramebuffers(1, &FFramebuffer);
        if (FTexture != 0) glDeleteTextures(1, &FTexture);
    }
    // With the display gone, nothing more is said to it: SDL could not take
    // the window down (it would wait for ever for the server to unmap it),
    // and what it and EGL keep of the window goes with the process.
    if (DisplayLost()) return;
    if (FSurface != nullptr)
        eglDestroySurface(static_cast<EGLDisplay>(Platform::GL::EGLDisplayHandle()), static_cast<EGLSurface>(FSurface));
    // Whatever the context's connection still has queued for the window
    // reaches the server before the window goes.
    WhileDisplayAnswers([this] {
        if (auto* x = static_cast<::Display*>(Platform::GL::XDisplay())) XSync(x, 0);
        if (FWindow != nullptr) SDL_DestroyWindow(FWindow);
    });
}

// SDL waits for the server to map or unmap the window, and for its answers
// to what the calls below ask: a loss on the way ends the call (see
// Platform::GL::WhileDisplayAnswers), and after it nothing is asked.
void TWindow::Show() {
    WhileDisplayAnswers([this] {
        DisplayStep("window show");
        SDL_ShowWindow(FWindow);
    });
    FVisible = true;
}

void TWindow::Hide() {
    WhileDisplayAnswers([this] { SDL_HideWindow(FWindow); });
    FVisible = false;
}

void TWindow::SetCaption(const std::string& ACaption) {
    WhileDisplayAnswers([&] { SDL_SetWindowTitle(FWindow, ACaption.c_str()); });
}

void TWindow::SetClientSize(int AWidth, int AHeight) {
    WhileDisplayAnswers([&] { SDL_SetWindowSize(FWindow, AWidth > 0 ? AWidth : 1, AHeight > 0 ? AHeight : 1); });
}

void TWindow::SetBordered(bool AValue) {
    WhileDisplayAnswers([&] { SDL_SetWindowBordered(FWindow, AValue ? SDL_TRUE : SDL_FALSE); });
}

void TWindow::SetResizable(bool AValue) {
    WhileDisplayAnswers([&] { SDL_SetWindowResizable(FWindow, AValue ? SDL_TRUE : SDL_FALSE); });
}

void TWindow::Raise() {
    WhileDisplayAnswers([this] { SDL_RaiseWindow(FWindow); });
}

void TWindow::Activate() {
    WhileDisplayAnswers([this] {
        SDL_RaiseWindow(FWindow);
        SDL_SetWindowInputFocus(FWindow);
    });
}

void TWindow::GetPosition(int& AX, int& AY) const {
    int x = 0, y = 0;
    WhileDisplayAnswers([&] { SDL_GetWindowPosition(FWindow, &x, &y); });
    AX = x;
    AY = y;
}

void TWindow::SetPosition(int AX, int AY) {
    WhileDisplayAnswers([&] { SDL_SetWindowPosition(FWindow, AX, AY); });
}

void TWindow::Present(const std::uint32_t* APixels, int AWidth, int AHeight) {
    if (APixels == nullptr || AWidth <= 0 || AHeight <= 0 || DisplayLost()) return;
    DisplayStep("present");
    if (FImages) {
        WhileDisplayAnswers([&] { FImages->Present(APixels, AWidth, AHeight); });
        return;
    }
    PresentThroughGL(APixels, AWidth, AHeight);
}

void TWindow::PresentThroughGL(const std::uint32_t* APixels, int AWidth, int AHeight) {
    // The frame goes to the server past Xlib, through a driver that does not
    // survive a loss (see TWindow::TWindow): the server is asked first.
    if (!Platform::GL::IsCurrent() || !Platform::GL::DisplayAnswers()) return;
    GLint readFb = 0, drawFb = 0, texture = 0, unpackAlign = 4, unpackRow = 0, unpackBuffer = 0, activeTexture = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFb);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFb);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &activeTexture);
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpackAlign);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &unpackRow);
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpackBuffer);
    const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);

    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    if (FTexture == 0) glGenTextures(1, &FTexture);
    glBindTexture(GL_TEXTURE_2D, FTexture);
    if (FTextureWidth != AWidth || FTextureHeight != AHeight) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, AWidth, AHeight, 0, GL_BGRA, GL_UNSIGNED_BYTE, APixels);
        FTextureWidth = AWidth;
        FTextureHeight = AHeight;
    } else {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, AWidth, AHeight, GL_BGRA, GL_UNSIGNED_BYTE, APixels);
    }
    if (FFramebuffer == 0) {
        glGenFramebuffers(1, &FFramebuffer);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, FFramebuffer);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, FTexture, 0);
    }

    auto display = static_cast<EGLDisplay>(Platform::GL::EGLDisplayHandle());
    if (Platform::GL::MakeCurrentWith(FSurface)) {
        if (!FIntervalSet) {
            eglSwapInterval(display, 0);
            FIntervalSet = true;
        }
        glBindFramebuffer(GL_READ_FRAMEBUFFER, FFramebuffer);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        glDisable(GL_SCISSOR_TEST);
        // The pixels' first row is the top of the form; GL's first row is
        // the bottom of the window.
        glBlitFramebuffer(0, 0, AWidth, AHeight, 0, AHeight, AWidth, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        eglSwapBuffers(display, static_cast<EGLSurface>(FSurface));
        Platform::GL::MakeDefaultCurrent();
        // The frame went through the context's connection past Xlib: the
        // round trip is where a loss on the way comes to light (and after
        // it the window surface is left alone, see Present).
        Platform::GL::DisplayAnswers();
    } else {
        Platform::GL::MakeDefaultCurrent();
    }

    if (scissor) glEnable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFb));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawFb));
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
    glActiveTexture(static_cast<GLenum>(activeTexture));
    glPixelStorei(GL_UNPACK_ALIGNMENT, unpackAlign);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, unpackRow);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(unpackBuffer));
}

void TWindow::SetSystemCursor(bool AHand) {
    static SDL_Cursor* hand = nullptr;
    static SDL_Cursor* arrow = nullptr;
    SDL_Cursor*& cursor = AHand ? hand : arrow;
    WhileDisplayAnswers([&] {
        if (cursor == nullptr)
            cursor = SDL_CreateSystemCursor(AHand ? SDL_SYSTEM_CURSOR_HAND : SDL_SYSTEM_CURSOR_ARROW);
        if (cursor != nullptr) SDL_SetCursor(cursor);
    });
}

}  // namespace Platform::Window

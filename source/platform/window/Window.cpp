#include "platform/window/Window.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <bit>
#include <cmath>
#include <cstring>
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

struct TState {
    int Started = 0;  // 0 not tried, 1 running, -1 failed
    std::uint32_t WakeEvent = 0;
    TEventHandler Handler;
};

TState& State() {
    static TState state;
    return state;
}

bool EnsureVideo() {
    TState& s = State();
    if (s.Started != 0) return s.Started > 0;
    if (!Platform::GL::HasDisplay()) {
        s.Started = -1;
        return false;
    }
    // The game-pad thread may start SDL's controllers meanwhile.
    std::lock_guard sdl(Platform::Input::SdlSubsystemLock());
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_PING, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        Fw::Log::d(Fw::Format("<WARNING> no windows: SDL video did not start (%s)", SDL_GetError()));
        s.Started = -1;
        return false;
    }
    // SDL's own connection: a loss met inside SDL comes back to the program
    // as one of the context's does (Platform::GL). SDL hands its Display out
    // only through a window: a hidden one, made and destroyed at once.
    if (SDL_Window* probe = SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_HIDDEN)) {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (SDL_GetWindowWMInfo(probe, &info) && info.subsystem == SDL_SYSWM_X11)
            Platform::GL::WatchConnectionLoss(info.info.x11.display);
        SDL_DestroyWindow(probe);
    }
    s.WakeEvent = SDL_RegisterEvents(1);
    // Typed characters arrive as text input events.
    SDL_StartTextInput();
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

void Dispatch(const SDL_Event& AEvent) {
    TState& s = State();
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
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            event.Kind = AEvent.type == SDL_KEYDOWN ? TWindowEventKind::KeyDown : TWindowEventKind::KeyUp;
            event.WindowId = AEvent.key.windowID;
            event.Key = VirtualKey(AEvent.key.keysym.sym);
            event.ScanCode = static_cast<std::uint32_t>(AEvent.key.keysym.scancode);
            event.Repeat = AEvent.key.repeat != 0;
            event.Shift = ModifierBits(AEvent.key.keysym.mod) | ButtonBits(SDL_GetMouseState(nullptr, nullptr));
            if (s.Handler) s.Handler(event);
            return;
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
        // the image and the window go.
        XSync(X, 0);
        ReleaseShared();
        if (Gc != nullptr) XFreeGC(X, Gc);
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
        XSync(X, 0);
        auto* previous = XSetErrorHandler(&OnAttachError);
        const bool attached = XShmAttach(X, &Segment) != 0;
        XSync(X, 0);
        XSetErrorHandler(previous);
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

std::uint64_t DisplayErrorCount() { return Platform::GL::XErrorCount(); }

void Shutdown() {
    TState& s = State();
    if (s.Started > 0) Platform::Input::SetWarpHandler({});
    std::lock_guard sdl(Platform::Input::SdlSubsystemLock());
    // SDL's video would take its windows down with the server gone (see
    // ~TWindow): with the display lost it stays as it is until the process
    // ends.
    if (s.Started > 0 && !Platform::GL::DisplayLost()) SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    s.Started = 0;
}

TEventHandler SetEventHandler(TEventHandler AHandler) {
    TEventHandler old = std::move(State().Handler);
    State().Handler = std::move(AHandler);
    return old;
}

bool PumpEvents(int ATimeoutMs) {
    if (!EnsureVideo()) return false;
    ApplyCursorRequests();
    bool any = false;
    SDL_Event event;
    if (ATimeoutMs != 0) {
        const int got = ATimeoutMs < 0 ? SDL_WaitEvent(&event) : SDL_WaitEventTimeout(&event, ATimeoutMs);
        if (got == 0) return false;
        any = true;
        ApplyCursorRequests();
        Dispatch(event);
    }
    while (SDL_PollEvent(&event) != 0) {
        any = true;
        Dispatch(event);
    }
    return any;
}

void Wake() {
    TState& s = State();
    if (s.Started <= 0 || s.WakeEvent == static_cast<std::uint32_t>(-1)) return;
    SDL_Event event{};
    event.type = s.WakeEvent;
    SDL_PushEvent(&event);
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
    if (!EnsureVideo()) throw Fw::Exception("no display: windows cannot be made");
    Platform::GL::CreateContext();
    FWindow = SDL_CreateWindow(ACaption.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                               AWidth > 0 ? AWidth : 1, AHeight > 0 ? AHeight : 1, SDL_WINDOW_HIDDEN);
    if (FWindow == nullptr) throw Fw::Exception(Fw::Format("SDL_CreateWindow failed (%s)", SDL_GetError()));
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(FWindow, &info) || info.subsystem != SDL_SYSWM_X11) {
        SDL_DestroyWindow(FWindow);
        throw Fw::Exception("the window is not an X11 window");
    }
    FXWindow = static_cast<std::uint64_t>(info.info.x11.window);
    // The window exists on the server before the context's own connection
    // refers to it.
    XSync(info.info.x11.display, 0);
    FId = SDL_GetWindowID(FWindow);
    FImages = TImagePresenter::Make(static_cast<::Display*>(Platform::GL::XDisplay()), info.info.x11.window);
    if (FImages) return;
    auto display = static_cast<EGLDisplay>(Platform::GL::EGLDisplayHandle());
    auto config = static_cast<EGLConfig>(Platform::GL::EGLConfigHandle());
    EGLSurface surface =
        eglCreateWindowSurface(display, config, static_cast<EGLNativeWindowType>(info.info.x11.window), nullptr);
    if (surface == EGL_NO_SURFACE) {
        const EGLint error = eglGetError();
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
    if (FSurface != nullptr)
        eglDestroySurface(static_cast<EGLDisplay>(Platform::GL::EGLDisplayHandle()), static_cast<EGLSurface>(FSurface));
    // With the display gone, SDL cannot take the window down: it would wait
    // for ever for the server to unmap it. What it keeps of the window goes
    // with the process.
    if (Platform::GL::DisplayLost()) return;
    // Whatever the context's connection still has queued for the window
    // reaches the server before the window goes.
    if (auto* x = static_cast<::Display*>(Platform::GL::XDisplay())) XSync(x, 0);
    if (FWindow != nullptr) SDL_DestroyWindow(FWindow);
}

// SDL waits for the server to map or unmap the window: not once the
// display is lost (see ~TWindow).
void TWindow::Show() {
    if (!Platform::GL::DisplayLost()) SDL_ShowWindow(FWindow);
    FVisible = true;
}

void TWindow::Hide() {
    if (!Platform::GL::DisplayLost()) SDL_HideWindow(FWindow);
    FVisible = false;
}

void TWindow::SetCaption(const std::string& ACaption) { SDL_SetWindowTitle(FWindow, ACaption.c_str()); }

void TWindow::SetClientSize(int AWidth, int AHeight) {
    SDL_SetWindowSize(FWindow, AWidth > 0 ? AWidth : 1, AHeight > 0 ? AHeight : 1);
}

void TWindow::SetBordered(bool AValue) { SDL_SetWindowBordered(FWindow, AValue ? SDL_TRUE : SDL_FALSE); }
void TWindow::SetResizable(bool AValue) { SDL_SetWindowResizable(FWindow, AValue ? SDL_TRUE : SDL_FALSE); }
void TWindow::Raise() { SDL_RaiseWindow(FWindow); }

void TWindow::Activate() {
    SDL_RaiseWindow(FWindow);
    SDL_SetWindowInputFocus(FWindow);
}

void TWindow::GetPosition(int& AX, int& AY) const { SDL_GetWindowPosition(FWindow, &AX, &AY); }
void TWindow::SetPosition(int AX, int AY) { SDL_SetWindowPosition(FWindow, AX, AY); }

void TWindow::Present(const std::uint32_t* APixels, int AWidth, int AHeight) {
    if (APixels == nullptr || AWidth <= 0 || AHeight <= 0) return;
    if (FImages) {
        FImages->Present(APixels, AWidth, AHeight);
        return;
    }
    PresentThroughGL(APixels, AWidth, AHeight);
}

void TWindow::PresentThroughGL(const std::uint32_t* APixels, int AWidth, int AHeight) {
    if (!Platform::GL::IsCurrent()) return;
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
        if (auto* x = static_cast<::Display*>(Platform::GL::XDisplay())) XSync(x, 0);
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
    if (cursor == nullptr) cursor = SDL_CreateSystemCursor(AHand ? SDL_SYSTEM_CURSOR_HAND : SDL_SYSTEM_CURSOR_ARROW);
    if (cursor != nullptr) SDL_SetCursor(cursor);
}

}  // namespace Platform::Window

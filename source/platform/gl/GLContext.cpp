#include "platform/gl/GLContext.h"

#include <X11/Xlib.h>
#include <epoxy/egl.h>
#include <epoxy/gl.h>
#undef None
#undef Status
#undef Bool

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "framework/rtl/Log.h"

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Threads.h"

namespace Platform::GL {

namespace {

struct TState {
    std::uintptr_t WindowHandle = 0;
    EGLDisplay Display = EGL_NO_DISPLAY;
    bool DisplayInitialized = false;
    int Version = 0;
    EGLContext Context = EGL_NO_CONTEXT;
    EGLSurface Surface = EGL_NO_SURFACE;
    TDrawable Drawable = TDrawable::None;
    EGLConfig Config = nullptr;
    // The display check: 0 not made yet, 1 a display answers, -1 headless.
    int DisplayState = 0;
    ::Display* X = nullptr;
};

TState& State() {
    static TState state;
    return state;
}

std::atomic<std::uint64_t> gXErrors{0};

// Xlib's own handler ends the process at the first error (a window that
// another client destroyed is enough), from whatever call met it. This one
// logs the error and counts it; the application ends in order when it sees
// the count grow. It makes no request to the server, as Xlib demands.
int OnXError(::Display* ADisplay, XErrorEvent* AEvent) {
    char error[256] = {};
    XGetErrorText(ADisplay, AEvent->error_code, error, sizeof error);
    const std::string code = std::to_string(static_cast<int>(AEvent->request_code));
    char request[256] = {};
    XGetErrorDatabaseText(ADisplay, "XRequest", code.c_str(), code.c_str(), request, sizeof request);
    gXErrors.fetch_add(1);
    Fw::Log::d(Fw::Format("<ERROR> X error: %s; request %s, resource 0x%x", std::string(error),
                          std::string(request), static_cast<std::int64_t>(AEvent->resourceid)));
    return 0;
}

std::atomic<std::uint64_t> gLosses{0};

// How many WhileDisplayAnswers steps run on this thread.
thread_local int tDisplaySteps = 0;

std::atomic<TDisplayStepWatcher> gStepWatcher{nullptr};

// Xlib's own handler for a broken connection prints its report and calls
// exit() from inside the call that met the loss, with every thread still
// running (a thread object destroyed while its thread runs aborts the
// process). This one writes one line for the first loss of the process and
// counts it with the errors, so the application ends through its loop.
// Inside a step of WhileDisplayAnswers it does not return into the call that
// met the loss but ends the step; that is also the only way out for a
// connection whose loss Xlib would otherwise end the process for (SDL's,
// before it is watched).
int OnXIOError(::Display* ADisplay) {
    if (gLosses.fetch_add(1) == 0) {
        const char* name = ADisplay != nullptr ? DisplayString(ADisplay) : nullptr;
        Fw::Log::d(Fw::Format("<ERROR> X display \"%s\" lost: the connection broke (the server shut down or "
                              "dropped it); ending",
                              std::string(name != nullptr ? name : "")));
    }
    gXErrors.fetch_add(1);
    if (tDisplaySteps > 0) throw TDisplayLossUnwind{};
    return 0;
}

// After the handler above Xlib calls the connection's exit handler, exit()
// unless told otherwise; returning leaves the connection marked dead, every
// later request on it a no-op.
void KeepRunningAfterLoss(::Display*, void*) {}

// An EGL call that failed on the X11 platform may have met the display's
// loss past Xlib, on the context's connection: that is told by asking the
// server, and raised as the loss (which is then in the log) rather than as
// the EGL error it caused.
[[noreturn]] void RaiseEGL(const char* AStep, EGLint AError) {
    if (State().X != nullptr && !DisplayAnswers()) throw EDisplayLost();
    throw Fw::Exception(Fw::Format("%s failed (EGL error 0x%x)", AStep, static_cast<unsigned>(AError)));
}

[[noreturn]] void RaiseEGL(const char* AStep) { RaiseEGL(AStep, eglGetError()); }

EGLDisplay OpenDisplay() {
    // With a display the context lives on the X11 platform over its own X
    // connection, so window surfaces of forms can be made for it.
    if (HasDisplay()) {
        return eglGetPlatformDisplayEXT(EGL_PLATFORM_X11_KHR, State().X, nullptr);
    }
    // Mesa's surfaceless platform needs no window system; a software device is
    // the fallback for EGL implementations without it.
    if (epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless")) {
        EGLDisplay display =
            eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (display != EGL_NO_DISPLAY) return display;
    }
    if (epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_platform_device") &&
        epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_device_enumeration")) {
        EGLDeviceEXT devices[16];
        EGLint count = 0;
        if (eglQueryDevicesEXT(16, devices, &count) && count > 0) {
            EGLDisplay display = eglGetPlatformDisplayEXT(EGL_PLATFORM_DEVICE_EXT, devices[0], nullptr);
            if (display != EGL_NO_DISPLAY) return display;
        }
    }
    return eglGetDisplay(EGL_DEFAULT_DISPLAY);
}

void EnsureDisplay() {
    TState& s = State();
    if (s.DisplayInitialized) return;
    DisplayStep("egl display");
    s.Display = OpenDisplay();
    if (s.Display == EGL_NO_DISPLAY) RaiseEGL("eglGetPlatformDisplay");
    EGLint major = 0, minor = 0;
    DisplayStep("egl initialize");
    if (!eglInitialize(s.Display, &major, &minor)) RaiseEGL("eglInitialize");
    s.DisplayInitialized = true;
    s.Version = major * 10 + minor;
}

bool ChooseConfig(const TContextFormat& AFormat, bool APbuffer, EGLConfig& AConfig) {
    TState& s = State();
    std::vector<std::int32_t> attribs = EGLConfigAttribs(AFormat, APbuffer);
    if (s.X == nullptr) {
        EGLint count = 0;
        return eglChooseConfig(s.Display, attribs.data(), &AConfig, 1, &count) && count > 0;
    }
    // On X11 the config must serve both the pbuffer and the windows of forms,
    // whose X windows use the screen's default visual.
    if (APbuffer) {
        attribs[attribs.size() - 2] = EGL_PBUFFER_BIT | EGL_WINDOW_BIT;
    } else {
        attribs.insert(attribs.end() - 1, {EGL_SURFACE_TYPE, EGL_WINDOW_BIT});
    }
    EGLint count = 0;
    if (!eglChooseConfig(s.Display, attribs.data(), nullptr, 0, &count) || count <= 0) return false;
    std::vector<EGLConfig> configs(static_cast<std::size_t>(count));
    if (!eglChooseConfig(s.Display, attribs.data(), configs.data(), count, &count) || count <= 0) return false;
    const VisualID visual = XVisualIDFromVisual(DefaultVisual(s.X, DefaultScreen(s.X)));
    AConfig = configs[0];
    for (EGLint i = 0; i < count; ++i) {
        EGLint id = 0;
        if (eglGetConfigAttrib(s.Display, configs[static_cast<std::size_t>(i)], EGL_NATIVE_VISUAL_ID, &id) &&
            static_cast<VisualID>(id) == visual) {
            AConfig = configs[static_cast<std::size_t>(i)];
            break;
        }
    }
    return true;
}

}  // namespace

bool HasDisplay() {
    TState& s = State();
    if (s.DisplayState != 0) return s.DisplayState > 0;
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') {
        s.DisplayState = -1;
        return false;
    }
    s.X = XOpenDisplay(name);
    if (s.X == nullptr) {
        s.DisplayState = -1;
        Fw::Log::d(Fw::Format("<WARNING> the X display \"%s\" does not answer; running without windows", name));
        return false;
    }
    s.DisplayState = 1;
    // Process-wide, for every connection (SDL's too: its handler passes the
    // errors it does not expect on to the one it found installed).
    XSetErrorHandler(&OnXError);
    XSetIOErrorHandler(&OnXIOError);
    WatchConnectionLoss(s.X);
    return true;
}

std::uint64_t XErrorCount() { return gXErrors.load(); }

bool DisplayLost() { return gLosses.load() > 0; }

Detail::TDisplayStepScope::TDisplayStepScope() { ++tDisplaySteps; }
Detail::TDisplayStepScope::~TDisplayStepScope() { --tDisplaySteps; }

bool DisplayAnswers() {
    ::Display* x = State().X;
    return x != nullptr && WhileDisplayAnswers([x] { XSync(x, 0); });
}

void SetDisplayStepWatcher(TDisplayStepWatcher AWatcher) { gStepWatcher.store(AWatcher); }

void DisplayStep(const char* AStep) {
    if (TDisplayStepWatcher watcher = gStepWatcher.load(std::memory_order_relaxed)) watcher(AStep);
}

void WatchConnectionLoss(void* AXDisplay) {
    if (AXDisplay != nullptr) XSetIOErrorExitHandler(static_cast<::Display*>(AXDisplay), &KeepRunningAfterLoss, nullptr);
}

void* XDisplay() { return State().X; }
void* EGLDisplayHandle() { return State().Display; }
void* EGLConfigHandle() { return State().Config; }
void* EGLContextHandle() { return State().Context; }

bool MakeCurrentWith(void* ASurface) {
    TState& s = State();
    if (s.Context == EGL_NO_CONTEXT) return false;
    return eglMakeCurrent(s.Display, static_cast<EGLSurface>(ASurface), static_cast<EGLSurface>(ASurface),
                          s.Context) == EGL_TRUE;
}

void MakeDefaultCurrent() {
    TState& s = State();
    if (s.Context == EGL_NO_CONTEXT) return;
    eglMakeCurrent(s.Display, s.Surface, s.Surface, s.Context);
}

void SetWindowHandle(std::uintptr_t AHandle) { State().WindowHandle = AHandle; }
std::uintptr_t WindowHandle() { return State().WindowHandle; }

void CreateContext(const TContextFormat& AFormat) {
    TState& s = State();
    if (s.Context != EGL_NO_CONTEXT) return;
    // Made current once, on the thread that does all GL work: a context made
    // current on another thread could never be current on the main thread.
    if (!Fw::IsMainThread()) throw Fw::Exception("the OpenGL context can only be created on the main thread");
    // On the X11 platform every step below talks to the server.
    if (HasDisplay() && DisplayLost()) throw EDisplayLost();

    EnsureDisplay();
    if (!eglBindAPI(AFormat.ES ? EGL_OPENGL_ES_API : EGL_OPENGL_API)) RaiseEGL("eglBindAPI");

    EGLConfig config = nullptr;
    bool pbuffer = ChooseConfig(AFormat, true, config);
    if (!pbuffer && !ChooseConfig(AFormat, false, config)) RaiseEGL("eglChooseConfig");

    // Versioned and profile-selected contexts are core in EGL 1.5 and come
    // with EGL_KHR_create_context before.
    if (s.Version < 15 && !epoxy_has_egl_extension(s.Display, "EGL_KHR_create_context")) {
        throw Fw::Exception(
            "Could not get function pointer adress for wglCreateContextAttribsARB - OpenGL 3.x and above not supported!");
    }
    const std::vector<std::int32_t> attribs = EGLContextAttribs(AFormat);
    DisplayStep("egl context");
    EGLContext context = eglCreateContext(s.Display, config, EGL_NO_CONTEXT, attribs.data());
    if (context == EGL_NO_CONTEXT) {
        if (s.X != nullptr && !DisplayAnswers()) throw EDisplayLost();
        throw Fw::EAbort("Could not create the desired OpenGL rendering context!");
    }

    EGLSurface surface = EGL_NO_SURFACE;
    if (pbuffer) {
        const EGLint size[] = {EGL_WIDTH, 16, EGL_HEIGHT, 16, EGL_NONE};
        surface = eglCreatePbufferSurface(s.Display, config, size);
    }
    if (surface == EGL_NO_SURFACE && !epoxy_has_egl_extension(s.Display, "EGL_KHR_surfaceless_context")) {
        const EGLint error = eglGetError();
        eglDestroyContext(s.Display, context);
        RaiseEGL("eglCreatePbufferSurface", error);
    }
    if (!eglMakeCurrent(s.Display, surface, surface, context)) {
        const EGLint error = eglGetError();
        if (surface != EGL_NO_SURFACE) eglDestroySurface(s.Display, surface);
        eglDestroyContext(s.Display, context);
        RaiseEGL("eglMakeCurrent", error);
    }
    s.Context = context;
    s.Config = config;
    s.Surface = surface;
    s.Drawable = surface != EGL_NO_SURFACE ? TDrawable::Pbuffer : TDrawable::Surfaceless;
}

void DestroyContext() {
    TState& s = State();
    if (s.Context == EGL_NO_CONTEXT) return;
    eglMakeCurrent(s.Display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (s.Surface != EGL_NO_SURFACE) eglDestroySurface(s.Display, s.Surface);
    eglDestroyContext(s.Display, s.Context);
    s.Context = EGL_NO_CONTEXT;
    s.Surface = EGL_NO_SURFACE;
    s.Drawable = TDrawable::None;
}

bool ContextExists() { return State().Context != EGL_NO_CONTEXT; }

bool IsCurrent() {
    const TState& s = State();
    return s.Context != EGL_NO_CONTEXT && eglGetCurrentContext() == s.Context;
}

void RequireCurrent(std::string_view AOperation) {
    if (IsCurrent()) return;
    throw ENoCurrentContext(
        Fw::Format("%s needs an OpenGL context, and none is current on this thread", AOperation));
}

TDrawable Drawable() { return State().Drawable; }

std::string GetString(unsigned AName) {
    if (!IsCurrent()) return {};
    const GLubyte* text = glGetString(AName);
    return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

int EGLVersion() { return State().Version; }

}  // namespace Platform::GL

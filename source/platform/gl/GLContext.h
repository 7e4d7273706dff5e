#pragma once
// The one process-wide OpenGL context.
//
// Every engine context draws into frame buffers of this single GL context. It
// is created on first need on the main thread over EGL (Mesa's surfaceless
// platform, with a 16x16 pbuffer so that frame buffer 0 stays valid; without
// pbuffer support the context is made current without any surface), made
// current once and kept current on that thread until it is destroyed. GL entry
// points come from libepoxy (include "platform/gl/GL.h").
//
// The EGL display stays initialised until the process ends: terminating it
// unloads the driver while the process still holds its allocations.

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/rtl/Exceptions.h"
#include "platform/gl/ContextAttribs.h"

namespace Platform::GL {

enum class TDrawable { None, Pbuffer, Surfaceless };

// Whether the process has a display: DISPLAY is set and the X server
// answers. Decided at the first call for the whole process; a display that
// does not answer is logged once as "<WARNING> " and means headless. With a
// display the context is made on EGL's X11 platform over an X connection of
// its own, with a config that serves pbuffers and windows alike; headless it
// stays surfaceless.
bool HasDisplay();
// X errors of any connection of the process (a window that another client
// destroyed, ...) do not end the process: each is written to the debug log
// as "<ERROR> X error: ..." and counted here, so the application can end in
// order. The handler is installed when the display is found.
std::uint64_t XErrorCount();
// A connection to the display that breaks (the server shut down or dropped
// the connection) does not end the process from inside the Xlib call that met
// it either: the loss is written to the debug log once, as "<ERROR> X
// display ... lost: ...", and counted among the errors above, and the call
// comes back with the connection marked dead (Xlib makes no more requests on
// it), so the application ends in order. This holds for the context's own
// connection and for every connection given to WatchConnectionLoss (SDL's):
// Xlib reads what to do after a loss per connection, before it reports it.
void WatchConnectionLoss(void* AXDisplay);
// True once a connection to the display has broken: nothing more can be said
// to the server, and what waits for its answer (SDL hiding a window waits for
// the server to unmap it) would wait for ever.
bool DisplayLost();

// Raised where the display is found lost and what was asked needs it (a
// window, the context on the X11 platform): a silent abort, since the loss
// itself is in the debug log already.
class EDisplayLost : public Fw::EAbort {
public:
    EDisplayLost() : Fw::EAbort("the X display is lost") {}
};

// Thrown out of the Xlib call that meets a loss inside WhileDisplayAnswers,
// and caught there: nobody else sees it.
struct TDisplayLossUnwind {};

namespace Detail {
// The steps of WhileDisplayAnswers running on the calling thread.
class TDisplayStepScope {
public:
    TDisplayStepScope();
    ~TDisplayStepScope();
    TDisplayStepScope(const TDisplayStepScope&) = delete;
    TDisplayStepScope& operator=(const TDisplayStepScope&) = delete;
};
}  // namespace Detail

// Runs AStep, which talks to the display server (through Xlib, directly or
// inside SDL), and answers whether the display still answers after it: false
// when it was lost before (AStep does not run), while AStep ran, or on
// another thread meanwhile. A loss met inside AStep ends AStep at once, from
// inside the Xlib call that met it: that call would otherwise come back into
// code that goes on with the dead connection (SDL waits there for ever for
// the server's answers; code reading its replies can crash). So AStep holds
// nothing that needs undoing when it is cut short, and catches nothing it
// does not know (no catch (...)).
template <class F>
bool WhileDisplayAnswers(F&& AStep) {
    if (DisplayLost()) return false;
    try {
        Detail::TDisplayStepScope scope;
        AStep();
    } catch (const TDisplayLossUnwind&) {
        return false;
    }
    return !DisplayLost();
}

// Whether the display still answers: a round trip on the context's own
// connection, which is how a loss that only the context's EGL calls met
// (they talk to the server past Xlib, which does not see it) comes to light.
// False headless.
bool DisplayAnswers();

// The steps at which the process starts talking to the display server, named
// for a watcher (a test that takes the display away at one of them): the
// watcher is called on the thread of the step, just before it runs. Steps:
// "egl display", "egl initialize", "egl context" (the context on the X11
// platform), "sdl video", "sdl probe window" (SDL's start), "window",
// "window presenter", "window surface" (a form's window and how it is
// presented), "window show", "present" (each frame put into a window),
// "pump" (each round of window events). Nobody watches by default.
using TDisplayStepWatcher = void (*)(const char* AStep);
void SetDisplayStepWatcher(TDisplayStepWatcher AWatcher);
// Tells the watcher, if there is one, that the step is about to run.
void DisplayStep(const char* AStep);

// The context's own X connection (an Xlib Display*), null when headless.
void* XDisplay();
// EGL handles of the context (EGLDisplay, EGLConfig, EGLContext): window
// surfaces are made from the display and config.
void* EGLDisplayHandle();
void* EGLConfigHandle();
void* EGLContextHandle();
// Makes the context current with the surface (a window surface) for drawing
// and reading; false without a context or when EGL refuses.
bool MakeCurrentWith(void* ASurface);
// Makes the context current with its own pbuffer (or surfaceless) again.
void MakeDefaultCurrent();

// Opaque handle of the window the context belongs to. EGL needs none; it is
// stored for the callers that hand it over and otherwise ignored.
void SetWindowHandle(std::uintptr_t AHandle);
std::uintptr_t WindowHandle();

// Creates the context with the given format and makes it current on the
// calling thread, which must be the main thread; does nothing when it already
// exists. Failures raise:
//  - called on another thread: Fw::Exception "the OpenGL context can only be
//    created on the main thread" (nothing is created);
//  - no EGL display, no matching configuration, no drawable: Fw::Exception
//    naming the step and the EGL error code;
//  - EGL cannot create versioned contexts: Fw::Exception "Could not get
//    function pointer adress for wglCreateContextAttribsARB - OpenGL 3.x and
//    above not supported!";
//  - the context itself cannot be created: Fw::EAbort "Could not create the
//    desired OpenGL rendering context!".
void CreateContext(const TContextFormat& AFormat = DefaultContextFormat());

// Releases and destroys the context and its surface; the display stays
// initialised. Does nothing when there is no context.
void DestroyContext();

// True while the context exists.
bool ContextExists();

// True when the context exists and is current on the calling thread.
bool IsCurrent();

// Raised by GPU work asked for where no context is current on the calling
// thread (before the first one is made, after it was destroyed, on another
// thread): a GL entry point called there would end the process, or do
// nothing at all.
class ENoCurrentContext : public Fw::Exception {
public:
    using Fw::Exception::Exception;
};

// The guard of every GL entry point that cannot wait for the context:
// raises ENoCurrentContext, "<AOperation> needs an OpenGL context, and none
// is current on this thread", unless the context is current here.
void RequireCurrent(std::string_view AOperation);

// How frame buffer 0 is backed (None without a context).
TDrawable Drawable();

// The GL string of the name (GL_VENDOR, GL_RENDERER, GL_VERSION, ...), empty
// without a current context.
std::string GetString(unsigned AName);

// The EGL version of the display as major * 10 + minor, 0 before the first
// creation.
int EGLVersion();

}  // namespace Platform::GL

/*
 * Creates, keeps and destroys the GL context that the engine contexts share, and registers their
 * class with the framework. CreateSharedContext runs on demand, from Valid,
 * PlatformIsContextAvailable or AfterConstruction, and does nothing while a holder exists or the
 * closing flag is set. GShared points at the holder in use, while GContextList, guarded by
 * GListLock, lists holders so that Finalize can free what is left. Destroying a holder sets
 * GClosing, which blocks later creation. At shutdown the program cache must be cleared first,
 * while the GL context its programs belong to still exists.
 */
#include "lib/context/Tavolin.Context.GLES.Linux.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/graphics/Texture.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Log.h"
#include "lib/context/Tavolin.Context.Buffers.h"
#include "lib/context/Tavolin.Context.Extension.h"
#include "lib/context/Tavolin.Context.Shader.h"
#include "lib/context/Tavolin.Context.Texturing.OpenGL.h"
#include "lib/context/Tavolin.Context.Types.OpenGL.h"
#include "platform/gl/GL.h"
#include "platform/gl/GLContext.h"

namespace Tavolin {

namespace {

// The holder of the shared GL context.
struct TSharedHolder {
    // The window handle as it stood when the shared context was created; a later SetWindowHandle
    // does not change it.
    std::uintptr_t FHWND = 0;
    // True once the platform reported a context after creation. The destructor destroys the GL
    // context only then, so a holder whose creation failed is freed without touching the GL.
    bool FContext = false;
    ~TSharedHolder();
};

std::uintptr_t GWindowHandle = 0;
TSharedHolder* GShared = nullptr;
std::mutex GListLock;
std::unique_ptr<std::vector<TSharedHolder*>> GContextList;
// Set by the destructors of the holder and of the contexts; only ResetClosingFlagForTesting clears
// it.
bool GClosing = false;
std::int32_t GMaxVaryingComponents = 0;
std::int32_t GMaxVaryingVectors = 0;

const TContextOpenGLLinuxClass GLinuxClass;

TSharedHolder::~TSharedHolder() {
    GClosing = true;
    // A leftover holder freed by Finalize is not necessarily the current one, so the global is
    // cleared only when it points here.
    if (GShared == this) GShared = nullptr;
    if (FContext) Platform::GL::DestroyContext();
    FContext = false;
}

}  // namespace

// ---------------------------------------------------------------------------
// TCustomContextLinuxClass

bool TCustomContextLinuxClass::Valid() const { throw Fw::Exception("Missing method: TCustomContextWindows.Valid()"); }

void TCustomContextLinuxClass::SetWindowHandle(std::uintptr_t AHandle) {
    GWindowHandle = AHandle;
    Platform::GL::SetWindowHandle(AHandle);
}

std::uintptr_t TCustomContextLinuxClass::WindowHandle() { return GWindowHandle; }

void TCustomContextLinuxClass::CreateSharedContext() const {
    // An existing holder ends the call even when its FContext is false, so a creation that failed
    // is not repeated on each query.
    if (GClosing || GShared != nullptr) return;
    try {
        auto holder = std::make_unique<TSharedHolder>();
        {
            std::lock_guard lock(GListLock);
            if (!GContextList) GContextList = std::make_unique<std::vector<TSharedHolder*>>();
            GContextList->push_back(holder.get());
        }
        // From here the global and the list refer to the holder, before the GL context exists. If
        // a step below throws, the holder stays reachable for DestroySharedContext.
        GShared = holder.release();
        GShared->FHWND = GWindowHandle;
        Platform::GL::SetWindowHandle(GWindowHandle);
        Platform::GL::CreateContext(Platform::GL::DefaultContextFormat());
        GShared->FContext = Platform::GL::ContextExists();
        // A new GL context starts with no program bound and no attribute
        // array enabled, whatever the last had.
        ShaderProgramClass().ForgetBinding();
        ContextGLES::ForgetVertexArrays();
        Fw::Log::d(PlatformGetVendorName());
        Fw::Log::d(PlatformGetRendererName());
        Fw::Log::d(PlatformGetVersion());
        Fw::Log::d(PlatformGetExtensionString());
        // Entry points resolve through the platform's loader on first use.
        GLint value = 0;
        glGetIntegerv(GL_MAX_DRAW_BUFFERS, &value);
        TTavolinContext::SetDrawBufferCount(value);
        // glGetIntegerv leaves the variable alone when it rejects a name, so it is zeroed before
        // each query. A limit the driver does not know is then kept as 0 and not as the previous
        // answer.
        value = 0;
        glGetIntegerv(0x8B4B, &value);
        GMaxVaryingComponents = value;
        value = 0;
        glGetIntegerv(0x8DFC, &value);
        GMaxVaryingVectors = value;
    } catch (const Platform::GL::EDisplayLost&) {
        // The loss of the display is in the log already.
        throw;
    } catch (const std::exception& e) {
        const auto* fw = dynamic_cast<const Fw::Exception*>(&e);
        RaiseInitializationError(nullptr, "Failed to initialize context: %s", fw != nullptr ? fw->Message() : e.what());
    }
}

void TCustomContextLinuxClass::DestroySharedContext() const {
    if (GShared == nullptr) return;
    TSharedHolder* holder = GShared;
    {
        // The holder leaves the list before it is deleted; otherwise Finalize would delete it a
        // second time.
        std::lock_guard lock(GListLock);
        if (GContextList) {
            auto it = std::find(GContextList->begin(), GContextList->end(), holder);
            if (it != GContextList->end()) GContextList->erase(it);
        }
    }
    delete holder;
    GShared = nullptr;
    // The remembered program binding and attribute arrays describe the GL context that has just
    // gone.
    ShaderProgramClass().ForgetBinding();
    ContextGLES::ForgetVertexArrays();
}

void TCustomContextLinuxClass::PlatformSetPixelState(std::int32_t AWidth, std::int32_t AHeight, std::int32_t ADepth,
                                                     std::int32_t ABytesPerPixel, std::int32_t APitch) const {
    Platform::GL::RequireCurrent("TTavolinContext.SetPixelState");
    GLTextureSetup::SetPixelState(AWidth, AHeight, ADepth, ABytesPerPixel, APitch);
}

// Asks more than Valid does: beside a holder, its GL context must have been created and the
// platform must still have one.
bool TCustomContextLinuxClass::PlatformIsContextAvailable() const {
    CreateSharedContext();
    return GShared != nullptr && GShared->FContext && Platform::GL::ContextExists();
}

bool TCustomContextLinuxClass::PlatformTextureCompressionAllowed() const {
    return TTavolinContext::Extensions().GetExtension("GL_ARB_texture_compression");
}

// A snapshot that creates nothing. Only the list is read under the lock, and a list not yet made
// counts as 0 holders.
TSharedContextInfo SharedContextInfo() {
    TSharedContextInfo info;
    info.Exists = GShared != nullptr;
    info.HasContext = GShared != nullptr && GShared->FContext;
    info.Closing = GClosing;
    {
        std::lock_guard lock(GListLock);
        info.ListCount = GContextList ? GContextList->size() : 0;
    }
    info.MaxVaryingComponents = GMaxVaryingComponents;
    info.MaxVaryingVectors = GMaxVaryingVectors;
    return info;
}

// ---------------------------------------------------------------------------
// Contexts

TCustomContextLinux::~TCustomContextLinux() { GClosing = true; }

bool TContextOpenGLLinuxClass::Valid() const {
    CreateSharedContext();
    return GShared != nullptr;
}

TContextOpenGLLinux::TContextOpenGLLinux(std::uintptr_t AParent, std::int32_t AWidth, std::int32_t AHeight,
                                         Fw::TMultisample AMultisample, bool ADepthStencil)
    : TCustomContextLinux(AParent, AWidth, AHeight, AMultisample, ADepthStencil) {
    // While this is false, DoCreateBuffer takes its single-sample branch whatever AMultisample
    // asks for.
    FSupportMS = false;
    // Must happen before AfterConstruction, because CreateSharedContext takes the window from the
    // stored handle.
    TCustomContextLinuxClass::SetWindowHandle(AParent);
}

TContextOpenGLLinux::TContextOpenGLLinux(Fw::TTexture* ATexture, Fw::TMultisample AMultisample, bool ADepthStencil)
    : TCustomContextLinux(ATexture, AMultisample, ADepthStencil) {
    FSupportMS = false;
}

const Fw::TContext3DClass& TContextOpenGLLinux::ContextClass() const { return GLinuxClass; }
const TContextOpenGLLinuxClass& TContextOpenGLLinux::Class() { return GLinuxClass; }

void TContextOpenGLLinux::AfterConstruction() {
    TCustomContextLinux::AfterConstruction();
    // A context that draws into a texture does not create the shared context at this point; Valid
    // does so when first asked.
    if (!FFromTexture) GLinuxClass.CreateSharedContext();
}

// Does nothing without a shared context holder or a render texture. The multisampled branch needs
// two buffers: one that holds the texture and one with multisampled storage.
void TContextOpenGLLinux::DoCreateBuffer() {
    if (GShared == nullptr || FTexture == nullptr) return;
    const TFrameBufferObjectClass& fboClass = FrameBufferObjectClass();
    if (FMultisample != Fw::TMultisample::None && FSupportMS) {
        FDefaultFrameBuf = fboClass.Create(this, false, Fw::TMultisample::None, this);
        FDefaultFrameBuf->AttachTexture(this, FTexture, TRenderTarget::Color_0);
        if (FDepthStencil) FDefaultFrameBuf->CreateDepthBuffer(FWidth, FHeight);
        FDefaultMSFrameBuf = fboClass.Create(this, true, FMultisample, this);
        FDefaultMSFrameBuf->CreateRenderBuffer(FWidth, FHeight);
        if (FDepthStencil) FDefaultMSFrameBuf->CreateDepthBuffer(FWidth, FHeight);
    } else {
        FDefaultFrameBuf = fboClass.Create(this, false, Fw::TMultisample::None, this);
        FDefaultFrameBuf->AttachTexture(this, FTexture, TRenderTarget::Color_0);
        if (FDepthStencil) FDefaultFrameBuf->CreateDepthBuffer(FWidth, FHeight);
    }
    FTranslucentBuf = fboClass.Create(this, false, Fw::TMultisample::None, this);
    // One check at the end covers the GL calls of all the buffers above.
    if (HasAnyErrors())
        throw Fw::EContext3DException(Fw::Format("error: cannot create render buffers %s", GLinuxClass.ClassName()));
}

// ---------------------------------------------------------------------------
// Registration

void RegisterLinuxContext() {
    Fw::Log::d("Registering Tavolin3D TContextOpenGLWindows context ...");
    Fw::TContextManager::RegisterContext(&GLinuxClass, true);
    Fw::Log::d("Tavolin3D TContextOpenGLWindows context registered");
}

void UnregisterLinuxContext() {
    Fw::Log::d("Unregistering Tavolin3D TContextOpenGLWindows context...");
    GLinuxClass.DestroySharedContext();
    Fw::Log::d("Tavolin3D TContextOpenGLWindows context unregistered");
}

namespace ContextGLESLinux {

void Initialize() { RegisterLinuxContext(); }

void Finalize() {
    // The linked programs die with the GL context they belong to.
    TTavolinContext::ClearProgramCache();
    UnregisterLinuxContext();
    std::vector<TSharedHolder*> holders;
    {
        std::lock_guard lock(GListLock);
        // The list is emptied under the lock, but the holders are deleted after it is released, so
        // their destructors, which may destroy a GL context, do not run while it is held.
        if (GContextList) holders = std::move(*GContextList);
        GContextList.reset();
    }
    for (TSharedHolder* holder : holders) delete holder;
}

void ResetClosingFlagForTesting() { GClosing = false; }

}  // namespace ContextGLESLinux

}  // namespace Tavolin

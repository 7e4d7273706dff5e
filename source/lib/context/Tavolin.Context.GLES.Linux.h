#pragma once
// The OpenGL context bound to the platform: the one GL context of the process
// (created on demand over the platform layer, made current on the main thread
// and kept), the holder objects of it, and the registration of
// TContextOpenGLLinux as the framework's default 3D context class, so that
// every 3D context the framework creates is an engine context. Every engine
// context draws into frame buffers of the shared GL context.

#include <cstdint>
#include <string_view>

#include "lib/context/Tavolin.Context.GLES.h"

namespace Tavolin {

class TCustomContextLinuxClass : public TTavolinContextOpenGLESClass {
public:
    std::string_view ClassName() const override { return "TCustomContextLinux"; }
    // Raises: only the concrete class answers.
    bool Valid() const override;

    void CreateSharedContext() const override;
    void DestroySharedContext() const override;
    void PlatformSetPixelState(std::int32_t AWidth, std::int32_t AHeight, std::int32_t ADepth,
                               std::int32_t ABytesPerPixel, std::int32_t APitch) const override;
    bool PlatformIsContextAvailable() const override;
    Fw::TContextShaderArch PlatformGetShaderArch() const override { return Fw::TContextShaderArch::GLSL; }
    std::int32_t PlatformMaxLightCount() const override { return 32; }
    Fw::TContextStyles PlatformStyle() const override { return {Fw::TContextStyle::RenderTargetFlipped}; }
    bool PlatformTextureCompressionAllowed() const override;

    // The window the shared context belongs to (stored; the platform needs none).
    static void SetWindowHandle(std::uintptr_t AHandle);
    static std::uintptr_t WindowHandle();
};

class TCustomContextLinux : public TTavolinContextOpenGLES {
public:
    // Sets the closing flag: the shared context is never created again once
    // any context of this family has been destroyed.
    ~TCustomContextLinux() override;

protected:
    using TTavolinContextOpenGLES::TTavolinContextOpenGLES;
};

class TContextOpenGLLinux;

class TContextOpenGLLinuxClass : public Fw::TContext3DClassOf<TContextOpenGLLinux, TCustomContextLinuxClass> {
public:
    std::string_view ClassName() const override { return "TContextOpenGLLinux"; }
    // Creates the shared context on demand; whether a holder exists.
    bool Valid() const override;
};

class TContextOpenGLLinux : public TCustomContextLinux {
public:
    TContextOpenGLLinux(std::uintptr_t AParent, std::int32_t AWidth, std::int32_t AHeight,
                        Fw::TMultisample AMultisample, bool ADepthStencil);
    TContextOpenGLLinux(Fw::TTexture* ATexture, Fw::TMultisample AMultisample, bool ADepthStencil);

    const Fw::TContext3DClass& ContextClass() const override;
    static const TContextOpenGLLinuxClass& Class();

protected:
    friend class Fw::TContext3D;
    void AfterConstruction() override;
    // The default frame buffer with the render texture (and a depth buffer
    // with the depth-stencil flag) and the translucent frame buffer.
    void DoCreateBuffer() override;
};

// The shared context's state, for diagnostics and tests.
struct TSharedContextInfo {
    bool Exists = false;        // a holder exists
    bool HasContext = false;    // its GL context was created
    bool Closing = false;       // no creation any more
    std::size_t ListCount = 0;  // holders in the context list
    std::int32_t MaxVaryingComponents = 0;
    std::int32_t MaxVaryingVectors = 0;
};
TSharedContextInfo SharedContextInfo();

// Registration with the framework's context manager, with the debug-log
// lines before and after. Unregistration destroys the shared context and
// leaves the class registered.
void RegisterLinuxContext();
void UnregisterLinuxContext();

namespace ContextGLESLinux {
void Initialize();
// Unregisters, then frees every holder left in the context list.
void Finalize();
// Clears the closing flag so that a later test may create the shared context
// again (test support only).
void ResetClosingFlagForTesting();
}  // namespace ContextGLESLinux

}  // namespace Tavolin

#pragma once
// OpenGL buffer objects, frame buffers and their texture maps.

#include <cstdint>
#include <memory>
#include <vector>

#include "lib/context/Tavolin.Context.Buffers.h"

namespace Tavolin {

// A buffer made, bound and filled where no GL context is current yet (a
// scene built before its first frame) has no GL name: it keeps what was
// pushed and gets its name and its store at the first Bind with the context
// current. Mapping and linking it there raise ENoCurrentContext.
class TOpenGLBufferObject : public TBufferObject {
public:
    TOpenGLBufferObject(TBufferUsage AUsage, TBufferBindingTarget ATarget, void* AContext);
    ~TOpenGLBufferObject() override;

    std::intptr_t Bind() override;
    void Unbind() override;
    void Push(const void* AData, std::int64_t ASize) override;
    void* SynchronizedMap(TBufferAccessMode AMode) override;
    void SynchronizedUnmap() override;
    // Size 0, unlinked, and the GL store re-specified empty (no GL error).
    void Clear() override;
    void LinkWithBindingPoint(std::uint32_t ABindingPoint, bool AErrorCheck) override;
    using TBufferObject::LinkWithShaderProgram;
    void LinkWithShaderProgram(std::uint32_t AProgram, std::string_view ABlockName, const void* AData,
                               std::int64_t ASize, bool AErrorCheck) override;

private:
    // Gives the buffer its GL name when the context is current; false without one.
    bool MakeHandle();
    // The name of a buffer that cannot wait: raises ENoCurrentContext
    // naming AOperation without the context.
    void RequireHandle(const char* AOperation);

    // The contents pushed before the buffer had a name (null when none).
    std::unique_ptr<std::vector<std::uint8_t>> FWaiting;
};

class TOpenGLFBOTextureMap : public TFBOTextureMap {
public:
    explicit TOpenGLFBOTextureMap(TFrameBufferObject* AFBO) : TFBOTextureMap(AFBO) {}
    using TFBOTextureMap::RemoveTexture;
    void RemoveTexture(TRenderTarget ATarget) override;
};

class TOpenGLFrameBufferObject : public TFrameBufferObject {
public:
    TOpenGLFrameBufferObject(Fw::TContext3D* AContext, bool AIsMultisampleBuffer, Fw::TMultisample AMultisample,
                             void* AOwnerContext)
        : TFrameBufferObject(AContext, AIsMultisampleBuffer, AMultisample, AOwnerContext) {}
    // Deletes the owned render buffers and the GL frame buffer.
    ~TOpenGLFrameBufferObject() override;

    bool CheckStatus() override;
    void CreateHandle() override;
    void DestroyHandle() override;
    void Reset() override;
    void CheckMaxAttachments(TRenderTarget ATarget) override;
    void AttachTexture(Fw::TContext3D* AContext, Fw::TTexture* ATexture, TRenderTarget ATarget) override;
    void CreateRenderBuffer(std::int32_t AWidth, std::int32_t AHeight) override;
    void DestroyRenderBuffer() override;
    void CreateDepthBuffer(std::int32_t AWidth, std::int32_t AHeight) override;
    void DestroyDepthBuffer() override;
    void AttachDepthBuffer(std::uint32_t ABufId, const Fw::TPoint& ASize) override;
    void Bind(Fw::TContext3D* AContext) override;
    void Unbind(Fw::TContext3D* AContext) override;
    void Resize(std::int32_t AWidth, std::int32_t AHeight) override;
    void Prepare(TRenderTargets ATargets) override;
    using TFrameBufferObject::Clear;
    void Clear(TRenderTargets ATargets, const Fw::TAlphaColorF& AColor, float ADepth, std::uint32_t AStencil,
               bool AForceDraw) override;
};

// How a texture attaches: its bind target and binding query, and the target
// named when attaching (a cube map's face).
struct TFBOTextureTargets {
    std::uint32_t BindTarget;
    std::uint32_t BindingQuery;
    std::uint32_t AttachTarget;
    bool Layered;  // 3D and array textures attach all layers
};
TFBOTextureTargets FBOTextureTargets(const Fw::TTexture& ATexture);

namespace ContextBuffersOpenGL {
// Installs the OpenGL buffer, frame-buffer and texture-map classes; Finalize
// restores the base classes.
void Initialize();
void Finalize();
}  // namespace ContextBuffersOpenGL

}  // namespace Tavolin

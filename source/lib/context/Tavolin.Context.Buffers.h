#pragma once
// GPU buffer objects, frame buffers with their attached textures, mesh buffer
// objects (one GPU buffer per vertex component, with optional compressed
// copies) and the compression of vertex components.
//
// The platform-neutral classes here are abstract where the platform matters.
// The OpenGL module installs its classes in the three class references at
// start-up and stores the base classes back at shut-down; all creation goes
// through the references.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "framework/graphics/GraphicsTypes.h"
#include "framework/graphics/VertexBuffer.h"
#include "framework/math/Types.h"
#include "framework/rtl/Streams.h"
#include "lib/context/Tavolin.Context.Memory.h"
#include "lib/context/Tavolin.Context.Types.h"

namespace Fw {
class TContext3D;
class TTexture;
}  // namespace Fw

namespace Tavolin {

class TFrameBufferObject;
class TFBOTextureMap;

enum class TBufferUsage : std::uint8_t {
    StreamDraw,
    StreamRead,
    StreamCopy,
    StaticDraw,
    StaticRead,
    StaticCopy,
    DynamicDraw,
    DynamicRead,
    DynamicCopy
};

enum class TBufferBindingTarget : std::uint8_t {
    _Array,
    CopyRead,
    CopyWrite,
    DrawIndirect,
    ElementArray,
    PixelPack,
    PixelUnpack,
    Texture,
    TransformFeedback,
    Uniform
};

enum class TBufferAccessMode : std::uint8_t { ReadOnly, WriteOnly, ReadWrite };

// Attachment points; Color_1 .. Color_15 come after Depth and Stencil.
enum class TRenderTarget : std::uint8_t {
    Color_0,
    Depth,
    Stencil,
    Color_1,
    Color_2,
    Color_3,
    Color_4,
    Color_5,
    Color_6,
    Color_7,
    Color_8,
    Color_9,
    Color_10,
    Color_11,
    Color_12,
    Color_13,
    Color_14,
    Color_15
};
inline constexpr int RenderTargetCount = 18;
using TRenderTargets = Fw::TSet<TRenderTarget>;
// The colour number of a colour target (0 .. 15), -1 for Depth and Stencil.
int RenderTargetColorIndex(TRenderTarget ATarget);

// The GL values of usages, targets and access modes (0 outside the enumerations).
std::uint32_t BufferUsageToValue(TBufferUsage AUsage);
std::uint32_t BufferBindingTargetToValue(TBufferBindingTarget ATarget);
std::uint32_t BufferAccessModeToValue(TBufferAccessMode AMode);

// ---------------------------------------------------------------------------
// Buffer objects

// One GPU buffer with a usage and a binding target.
// A number no earlier call answered: marks a new content of a buffer, a
// new output of a pass.
std::uint64_t NewContentStamp();

class TDrawDigest;

class TBufferObject {
public:
    TBufferObject(const TBufferObject&) = delete;
    TBufferObject& operator=(const TBufferObject&) = delete;
    virtual ~TBufferObject() = default;

    void* Context() const { return FContext; }
    std::uint32_t Handle() const { return FHandle; }
    // Bytes last pushed.
    std::intptr_t Size() const { return FSize; }
    TBufferUsage Usage() const { return FUsage; }
    TBufferBindingTarget Target() const { return FTarget; }
    bool Binded() const { return FBinded; }
    std::uint32_t BindingPoint() const { return FBindingPoint; }
    std::uint32_t BlockIndex() const { return FBlockIndex; }
    bool Linked() const { return FLinked; }
    // Changes with every write of the contents (push, map, clear, a block's
    // upload).
    std::uint64_t Stamp() const { return FStamp; }

    // Binds the buffer to its target and answers Size; binding a bound
    // buffer raises.
    virtual std::intptr_t Bind();
    virtual void Unbind();
    // Replaces the contents with ASize bytes (the buffer must be bound).
    virtual void Push(const void* AData, std::int64_t ASize);
    virtual void* SynchronizedMap(TBufferAccessMode AMode);
    virtual void SynchronizedUnmap();
    // Empties the buffer: Size 0, unlinked.
    virtual void Clear();
    virtual void LinkWithBindingPoint(std::uint32_t ABindingPoint, bool AErrorCheck);
    // Links the uniform block ABlockName of the program (GL name) with the
    // buffer's binding point; when the buffer is bound it uploads the data.
    virtual void LinkWithShaderProgram(std::uint32_t AProgram, std::string_view ABlockName, const void* AData,
                                       std::int64_t ASize, bool AErrorCheck);
    // The same for a shader program object (anything with Prog()).
    template <typename TProgram>
    void LinkWithShaderProgram(TProgram* AProgram, std::string_view ABlockName, const void* AData,
                               std::int64_t ASize, bool AErrorCheck) {
        LinkWithShaderProgram(static_cast<std::uint32_t>(AProgram->Prog()), ABlockName, AData, ASize, AErrorCheck);
    }
    virtual void Unlink() { FLinked = false; }

protected:
    TBufferObject(TBufferUsage AUsage, TBufferBindingTarget ATarget, void* AContext)
        : FContext(AContext), FUsage(AUsage), FTarget(ATarget) {}
    // The contents change.
    void Touch() { FStamp = NewContentStamp(); }

    void* FContext = nullptr;
    std::uint32_t FHandle = 0;
    std::intptr_t FSize = 0;
    TBufferUsage FUsage;
    TBufferBindingTarget FTarget;
    bool FBinded = false;
    std::uint32_t FBindingPoint = 0;
    std::uint32_t FBlockIndex = 0;
    bool FLinked = false;
    std::uint64_t FStamp = NewContentStamp();
};

// The class of buffer objects: Create is abstract in the base (it raises
// EAbstractError).
class TBufferObjectClass {
public:
    virtual ~TBufferObjectClass() = default;
    virtual std::unique_ptr<TBufferObject> Create(TBufferUsage AUsage, TBufferBindingTarget ATarget,
                                                  void* AContext) const;
};

// ---------------------------------------------------------------------------
// Frame buffers

// Implemented by render contexts that keep a stack of bound frame buffers:
// Bind pushes the frame buffer, Unbind pops it and binds the one below.
class IFrameBufferStack {
public:
    virtual ~IFrameBufferStack() = default;
    virtual void PushFBO(TFrameBufferObject* AFBO) = 0;
    // The frame buffer that was on top (nullptr when the stack was empty).
    virtual TFrameBufferObject* PopFBO() = 0;
    // The frame buffer now on top (nullptr when the stack is empty).
    virtual TFrameBufferObject* TopFBO() const = 0;
};

// The textures attached to a frame buffer, one slot per render target (not owned).
class TFBOTextureMap {
public:
    TFBOTextureMap(const TFBOTextureMap&) = delete;
    TFBOTextureMap& operator=(const TFBOTextureMap&) = delete;
    virtual ~TFBOTextureMap() = default;

    TFrameBufferObject* FBO() const { return FFBO; }
    virtual void AddTexture(Fw::TTexture* ATexture, TRenderTarget ATarget);
    // Detaches the slot's texture (abstract here); the frame buffer must be bound.
    virtual void RemoveTexture(TRenderTarget ATarget);
    // Removes the first target, in enumeration order, that holds the texture.
    virtual void RemoveTexture(Fw::TTexture* ATexture);
    virtual bool TextureExists(TRenderTarget ATarget, const Fw::TTexture* ATexture) const;
    virtual Fw::TTexture* GetTextureByTarget(TRenderTarget ATarget) const;
    virtual void Clear() { RemoveAll(); }
    virtual int Count() const;
    virtual void RemoveAll();

protected:
    explicit TFBOTextureMap(TFrameBufferObject* AFBO) : FFBO(AFBO) {}

    TFrameBufferObject* FFBO;
    std::array<Fw::TTexture*, RenderTargetCount> FTargets{};
};

class TFBOTextureMapClass {
public:
    virtual ~TFBOTextureMapClass() = default;
    virtual std::unique_ptr<TFBOTextureMap> Create(TFrameBufferObject* AFBO) const;
};

// One frame buffer with up to sixteen colour targets plus depth and stencil,
// each a texture or a render buffer it owns; optionally multisampled.
class TFrameBufferObject {
public:
    TFrameBufferObject(const TFrameBufferObject&) = delete;
    TFrameBufferObject& operator=(const TFrameBufferObject&) = delete;
    virtual ~TFrameBufferObject();

    bool IsValid() const { return FHandle != 0; }
    std::uint32_t Handle() const { return FHandle; }
    Fw::TContext3D* Context() const { return FContext; }
    void SetContext(Fw::TContext3D* AValue) { FContext = AValue; }
    void* OwnerContext() const { return FOwnerContext; }
    const Fw::TPoint& Size() const { return FSize; }
    std::uint32_t DepthBuf() const { return FDepthBuf; }
    std::uint32_t RenderBuf() const { return FRenderBuf; }
    bool IsMultisampleBuffer() const { return FIsMultisampleBuffer; }
    std::int32_t MSValue() const { return FMSValue; }
    TFBOTextureMap& Textures() const { return *FTextures; }

    // Complete: true. Otherwise false, raising when textures are attached
    // (and for statuses that are no missing attachment).
    virtual bool CheckStatus();
    virtual void CreateHandle();
    virtual void DestroyHandle();
    virtual void Reset();
    // Raises when the GPU has no attachment point for the target.
    virtual void CheckMaxAttachments(TRenderTarget ATarget);
    virtual void AttachTexture(Fw::TContext3D* AContext, Fw::TTexture* ATexture, TRenderTarget ATarget);
    virtual void DetachTexture(Fw::TTexture* ATexture);
    virtual Fw::TTexture* GetTextureByRenderTarget(TRenderTarget ATarget) const;
    virtual void CreateRenderBuffer(std::int32_t AWidth, std::int32_t AHeight);
    virtual void DestroyRenderBuffer();
    virtual void CreateDepthBuffer(std::int32_t AWidth, std::int32_t AHeight);
    virtual void DestroyDepthBuffer();
    virtual void AttachDepthBuffer(std::uint32_t ABufId, const Fw::TPoint& ASize);
    virtual void DetachDepthBuffer() {}
    virtual void Bind(Fw::TContext3D* AContext);
    virtual void Unbind(Fw::TContext3D* AContext);
    static std::uint32_t RenderTargetToValue(TRenderTarget ATarget);
    virtual void Resize(std::int32_t AWidth, std::int32_t AHeight);
    // Draw buffers of the colour targets of the set.
    virtual void Prepare(TRenderTargets ATargets);
    void Clear(TRenderTarget ATarget, const Fw::TAlphaColorF& AColor, float ADepth, std::uint32_t AStencil,
               bool AForceDraw);
    virtual void Clear(TRenderTargets ATargets, const Fw::TAlphaColorF& AColor, float ADepth,
                       std::uint32_t AStencil, bool AForceDraw);

protected:
    TFrameBufferObject(Fw::TContext3D* AContext, bool AIsMultisampleBuffer, Fw::TMultisample AMultisample,
                       void* AOwnerContext);

    void* FOwnerContext = nullptr;
    std::uint32_t FHandle = 0;
    Fw::TContext3D* FContext = nullptr;
    Fw::TPoint FSize{0, 0};
    std::uint32_t FDepthBuf = 0;
    bool FOwnsDepthBuf = false;
    std::uint32_t FStencilBuf = 0;
    std::uint32_t FRenderBuf = 0;
    bool FOwnsRenderBuf = false;
    bool FIsMultisampleBuffer = false;
    std::int32_t FMSValue = 0;
    std::unique_ptr<TFBOTextureMap> FTextures;
};

class TFrameBufferObjectClass {
public:
    virtual ~TFrameBufferObjectClass() = default;
    // A new frame buffer with its GL name.
    std::unique_ptr<TFrameBufferObject> Create(Fw::TContext3D* AContext, bool AIsMultisampleBuffer,
                                               Fw::TMultisample AMultisample, void* AOwnerContext) const;

protected:
    virtual std::unique_ptr<TFrameBufferObject> NewInstance(Fw::TContext3D* AContext, bool AIsMultisampleBuffer,
                                                            Fw::TMultisample AMultisample,
                                                            void* AOwnerContext) const;
};

// The class references; nullptr restores the base class.
const TBufferObjectClass& BufferObjectClass();
const TFrameBufferObjectClass& FrameBufferObjectClass();
const TFBOTextureMapClass& FBOTextureMapClass();
// Whether a context has installed its buffer object class (no GPU buffers
// can be made before).
bool BufferObjectClassInstalled();
void SetBufferObjectClass(const TBufferObjectClass* AClass);
void SetFrameBufferObjectClass(const TFrameBufferObjectClass* AClass);
void SetFBOTextureMapClass(const TFBOTextureMapClass* AClass);

// ---------------------------------------------------------------------------
// Mesh buffer objects

enum class TMeshBufferComponent : std::uint8_t {
    Vertex,
    Normal,
    Color0,
    Color1,
    Color2,
    Color3,
    ColorF0,
    ColorF1,
    ColorF2,
    ColorF3,
    TexCoord0,
    TexCoord1,
    TexCoord2,
    TexCoord3,
    BiNormal,
    Tangent,
    All,
    Indices
};
inline constexpr int MeshBufferComponentCount = 18;

// The GPU copy of one mesh: a buffer per vertex component, the whole
// interleaved vertex buffer and the indices, with optional zlib-compressed
// copies of any component. Every operation that touches the component
// buffers runs under the object's monitor.
class TMeshBufferObject {
public:
    explicit TMeshBufferObject(TMeshBufferObject* AStaticBuffer = nullptr);
    TMeshBufferObject(const TMeshBufferObject&) = delete;
    TMeshBufferObject& operator=(const TMeshBufferObject&) = delete;
    virtual ~TMeshBufferObject();

    TTavolinPrimitivesKind Kind() const { return FKind; }
    void SetKind(TTavolinPrimitivesKind AValue) { FKind = AValue; }
    float LineWidth() const { return FLineWidth; }
    void SetLineWidth(float AValue) { FLineWidth = AValue; }
    TMeshBufferObject* StaticBuffer() const { return FStaticBuffer; }
    void SetStaticBuffer(TMeshBufferObject* AValue) { FStaticBuffer = AValue; }

    // The component's buffer, created (static draw, no context) when absent.
    TBufferObject* GetComponent(TMeshBufferComponent AIndex);
    TBufferObject* Components(TMeshBufferComponent AIndex) { return GetComponent(AIndex); }
    bool ComponentAvailable(TMeshBufferComponent AIndex) const;

    // Replaces the component's contents with ASize bytes.
    void PushData(TMeshBufferComponent AIndex, const void* AData, std::int64_t ASize);
    // Uploads the component taken from a vertex buffer (Vertex and All: the
    // whole block; Normal .. Tangent: that component of every vertex).
    void PushData(TMeshBufferComponent AIndex, const Fw::TVertexBuffer* ABuffer);

    bool GetIsCompressed(TMeshBufferComponent AIndex) const;
    bool IsCompressed(TMeshBufferComponent AIndex) const { return GetIsCompressed(AIndex); }
    Fw::TMemoryStream* GetCompressed(TMeshBufferComponent AIndex) const;
    Fw::TMemoryStream* Compressed(TMeshBufferComponent AIndex) const { return GetCompressed(AIndex); }
    // Takes the stream over, freeing the one there before.
    void SetCompressed(TMeshBufferComponent AIndex, std::unique_ptr<Fw::TMemoryStream> AValue);
    // The component's compressed copy inflated into a new stream at position 0.
    std::unique_ptr<Fw::TMemoryStream> Decompress(TMeshBufferComponent AIndex);

    // The static buffer's whole-vertex and index buffers.
    std::intptr_t BindStaticVertices();
    void UnbindStaticVertices();
    std::intptr_t BindStaticIndices();
    void UnbindStaticIndices();
    bool IsStaticBufferAvailable() const { return FStaticBuffer != nullptr; }

    // Frees every component buffer and compressed copy.
    void ClearAll();
    // Shares the other object's buffers, copies and settings; the shared
    // objects stay alive while either object holds them.
    void AssignBufferObject(const TMeshBufferObject& ABuffer);
    // Drops the shared references without freeing what the other object holds.
    void ClearAssignedBufferObject();

    std::recursive_mutex& Monitor() { return FMonitor; }

    // What a draw from this object reads: its settings, each buffer's name,
    // size and contents stamp, the compressed copies' bytes, and the same of
    // the static buffer.
    void AddToDigest(TDrawDigest& ADigest) const;

private:
    std::size_t Slot(TMeshBufferComponent AIndex) const;

    TTavolinPrimitivesKind FKind = TTavolinPrimitivesKind::Triangles;
    float FLineWidth = 1.0f;
    std::array<std::shared_ptr<TBufferObject>, MeshBufferComponentCount> FComponents;
    std::array<std::shared_ptr<Fw::TMemoryStream>, MeshBufferComponentCount> FCompressed;
    TMeshBufferObject* FStaticBuffer = nullptr;
    std::shared_ptr<Fw::TMemoryStream> FTempMemStream;
    mutable std::recursive_mutex FMonitor;
};

// Compression of vertex components, as baked animation frames store them.
class TAnimationFrameCompression {
public:
    // Writes component AFormat (0 .. 15) of every vertex into the stream:
    // points as three floats (12 bytes), colours as one packed colour (4
    // bytes), texture coordinates as two floats (8 bytes); the whole block
    // when the vertex is exactly that component; nothing for other numbers.
    // Leaves the stream at position 0.
    static void SetSourceStream(int AFormat, const Fw::TVertexBuffer& ABuffer, Fw::TMemoryStream& AStream);
    // Writes ASize bytes from AData into the stream; leaves it at position 0.
    static void SetSourceStream(const void* AData, std::int64_t ASize, Fw::TMemoryStream& AStream);
    // New streams filled as SetSourceStream fills them, positioned at 0.
    static std::unique_ptr<Fw::TMemoryStream> GetSourceStream(int AFormat, const Fw::TVertexBuffer& ABuffer);
    static std::unique_ptr<Fw::TMemoryStream> GetSourceStream(const void* AData, std::int64_t ASize);
    // A new stream with the zlib stream (maximum level) of the component.
    static std::unique_ptr<Fw::TMemoryStream> Compress(int AFormat, const Fw::TVertexBuffer& ABuffer);
    // A new stream with the zlib stream (maximum level) of the bytes.
    static std::unique_ptr<Fw::TMemoryStream> Compress(const void* AData, std::int64_t ASize);
    // A new stream, at position 0, with the whole zlib stream that starts at
    // AStream's position inflated; corrupt data raises the inflater's error.
    static std::unique_ptr<Fw::TMemoryStream> Decompress(Fw::TMemoryStream& AStream);
};

// Messages.
namespace BufferMessages {
inline constexpr std::string_view SAlreadyBound = "failed to bind - buffer object already bound";
inline constexpr std::string_view SNotBound = "failed to unbind - buffer object not bound";
inline constexpr std::string_view SPushNotBound = "failed to push - buffer object not bound";
inline constexpr std::string_view SLinkWithBindingPoint = "TBufferObject.LinkWithBindingPoint failed: %s";
inline constexpr std::string_view SLinkWithShaderProgram = "TBufferObject.LinkWithShaderProgram failed: %s";
inline constexpr std::string_view SInvalidBlockIndex =
    "TBufferObject.LinkWithShaderProgram failed: invalid uniform block index (program=%d, index=%d, name=%s)";
inline constexpr std::string_view SStatusPrefix = "error #%d: failed to use framebuffer-object #%d\r\n";
inline constexpr std::string_view SIncompleteAttachment =
    "Not all framebuffer attachment points are framebuffer attachment complete. This means that at least one "
    "attachment point with a renderbuffer or texture attached has its attached object no longer in existence or "
    "has an attached image with a width or height of zero, or the color attachment point has a non-color-renderable "
    "image attached, or the depth attachment point has a non-depth-renderable image attached, or the stencil "
    "attachment point has a non-stencil-renderable image attached.";
inline constexpr std::string_view SUnsupported =
    "The combination of internal formats of the attached images violates an implementation-dependent set of "
    "restrictions.";
inline constexpr std::string_view SMissingAttachment = "No image is attached to the framebuffer.";
inline constexpr std::string_view SUnexpected = "unexpected error";
inline constexpr std::string_view SNotEnoughAttachments =
    "failed to attach texture to FBO - not enough attachments available";
inline constexpr std::string_view SContextMethod = "Error in context method \"%s\".";
inline constexpr std::string_view SPushIndexData = "failed to push index data to mesh buffer object";
inline constexpr std::string_view SBindVertices = "failed to bind vertices - static buffer not assigned";
inline constexpr std::string_view SUnbindVertices = "failed to unbind vertices - static buffer not assigned";
inline constexpr std::string_view SBindIndices = "failed to bind indices - static buffer not assigned";
inline constexpr std::string_view SUnbindIndices = "failed to unbind indices - static buffer not assigned";
inline constexpr std::string_view SNotCompressed = "failed to decompress mesh buffer component %d - no compressed data";
}  // namespace BufferMessages

}  // namespace Tavolin

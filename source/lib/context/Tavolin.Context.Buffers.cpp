/*
 * Creates GPU buffers, frame buffers and texture maps through three replaceable class references,
 * manages the per-component buffers of a mesh, and flattens and compresses vertex components. With
 * the base classes in place creation ends in EAbstractError, so a platform's classes have to be
 * set before the first GetComponent or frame buffer. Mesh data flows from PushData through
 * SetSourceStream, which gathers one component of each vertex into a scratch stream, to a buffer
 * that is created on first use and bound only around the push. Mesh objects can share buffers and
 * compressed copies, which live until the last holder lets go.
 */
#include "lib/context/Tavolin.Context.Buffers.h"

#include <atomic>
#include <cstring>

#include "framework/graphics/Texture.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/ZLib.h"
#include "lib/context/Tavolin.Context.Digest.h"

namespace Tavolin {

// The counter starts at 0 and the old value plus one is answered, so the first stamp is 1 and 0
// can stand for no stamp. Relaxed order is enough because callers need distinct numbers only; a
// stamp does not publish the buffer contents to another thread.
std::uint64_t NewContentStamp() {
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

namespace {

// These objects also serve as markers: BufferObjectClassInstalled compares addresses with the base
// object, not types.
const TBufferObjectClass BaseBufferObjectClass;
const TFrameBufferObjectClass BaseFrameBufferObjectClass;
const TFBOTextureMapClass BaseFBOTextureMapClass;

// Never null, since the setters turn nullptr into the base object, so the accessors dereference
// without a check. They are plain pointers with no lock: switch them only while no other thread
// creates objects. An installed class object must outlive its stay here, as only its address is
// kept.
const TBufferObjectClass* GBufferObjectClass = &BaseBufferObjectClass;
const TFrameBufferObjectClass* GFrameBufferObjectClass = &BaseFrameBufferObjectClass;
const TFBOTextureMapClass* GFBOTextureMapClass = &BaseFBOTextureMapClass;

constexpr std::int64_t CopyStep = 1048576;  // inflation and deflation work in 1 MiB steps

}  // namespace

int RenderTargetColorIndex(TRenderTarget ATarget) {
    switch (ATarget) {
        case TRenderTarget::Color_0: return 0;
        case TRenderTarget::Depth:
        case TRenderTarget::Stencil: return -1;
        default: {
            // Depth and Stencil sit between Color_0 and Color_1, so later colours are shifted by
            // two: Color_1 has ordinal 3 and gives 1, Color_15 has ordinal 17 and gives 15. A
            // value cast from outside the enumeration gives -1.
            const int o = static_cast<int>(ATarget);
            return (o >= 3 && o < RenderTargetCount) ? o - 2 : -1;
        }
    }
}

const TBufferObjectClass& BufferObjectClass() { return *GBufferObjectClass; }
const TFrameBufferObjectClass& FrameBufferObjectClass() { return *GFrameBufferObjectClass; }
const TFBOTextureMapClass& FBOTextureMapClass() { return *GFBOTextureMapClass; }
// Looks at the buffer class alone; the frame buffer and texture map references are not consulted.
bool BufferObjectClassInstalled() { return GBufferObjectClass != &BaseBufferObjectClass; }
void SetBufferObjectClass(const TBufferObjectClass* AClass) {
    GBufferObjectClass = AClass ? AClass : &BaseBufferObjectClass;
}
void SetFrameBufferObjectClass(const TFrameBufferObjectClass* AClass) {
    GFrameBufferObjectClass = AClass ? AClass : &BaseFrameBufferObjectClass;
}
void SetFBOTextureMapClass(const TFBOTextureMapClass* AClass) {
    GFBOTextureMapClass = AClass ? AClass : &BaseFBOTextureMapClass;
}

// ---------------------------------------------------------------------------
// Abstract operations of the base classes

std::unique_ptr<TBufferObject> TBufferObjectClass::Create(TBufferUsage, TBufferBindingTarget, void*) const {
    throw EAbstractError();
}
// The base operations raise rather than being pure virtual, so a subclass that leaves one out
// still compiles and fails only when that operation is called.
std::intptr_t TBufferObject::Bind() { throw EAbstractError(); }
void TBufferObject::Unbind() { throw EAbstractError(); }
void TBufferObject::Push(const void*, std::int64_t) { throw EAbstractError(); }
void* TBufferObject::SynchronizedMap(TBufferAccessMode) { throw EAbstractError(); }
void TBufferObject::SynchronizedUnmap() { throw EAbstractError(); }
void TBufferObject::Clear() { throw EAbstractError(); }
void TBufferObject::LinkWithBindingPoint(std::uint32_t, bool) { throw EAbstractError(); }
void TBufferObject::LinkWithShaderProgram(std::uint32_t, std::string_view, const void*, std::int64_t, bool) {
    throw EAbstractError();
}

std::unique_ptr<TFBOTextureMap> TFBOTextureMapClass::Create(TFrameBufferObject*) const { throw EAbstractError(); }

std::unique_ptr<TFrameBufferObject> TFrameBufferObjectClass::Create(Fw::TContext3D* AContext,
                                                                    bool AIsMultisampleBuffer,
                                                                    Fw::TMultisample AMultisample,
                                                                    void* AOwnerContext) const {
    // Creation takes two steps because CreateHandle is virtual: called from the base constructor
    // it would reach the raising base version, not the subclass's. If CreateHandle raises, the
    // unique_ptr frees the half-made frame buffer.
    std::unique_ptr<TFrameBufferObject> fbo = NewInstance(AContext, AIsMultisampleBuffer, AMultisample, AOwnerContext);
    fbo->CreateHandle();
    return fbo;
}

std::unique_ptr<TFrameBufferObject> TFrameBufferObjectClass::NewInstance(Fw::TContext3D*, bool, Fw::TMultisample,
                                                                         void*) const {
    throw EAbstractError();
}

// ---------------------------------------------------------------------------
// TFBOTextureMap

void TFBOTextureMap::AddTexture(Fw::TTexture* ATexture, TRenderTarget ATarget) {
    // Records the pointer only. A texture already in the slot is overwritten, not detached, and
    // the caller keeps ownership, so a texture must leave the map before it is destroyed.
    FTargets[static_cast<std::size_t>(ATarget)] = ATexture;
}

void TFBOTextureMap::RemoveTexture(TRenderTarget) { throw EAbstractError(); }

void TFBOTextureMap::RemoveTexture(Fw::TTexture* ATexture) {
    for (int i = 0; i < RenderTargetCount; ++i)
        if (FTargets[static_cast<std::size_t>(i)] == ATexture) {
            // Goes through the virtual overload by target, where the platform class does the
            // detaching. The loop stops at the first match, so a texture held by both Color_0 and
            // Color_1 needs two calls.
            RemoveTexture(static_cast<TRenderTarget>(i));
            return;
        }
}

bool TFBOTextureMap::TextureExists(TRenderTarget ATarget, const Fw::TTexture* ATexture) const {
    const Fw::TTexture* t = FTargets[static_cast<std::size_t>(ATarget)];
    // The null test keeps an empty slot from matching a null ATexture.
    return t != nullptr && t == ATexture;
}

Fw::TTexture* TFBOTextureMap::GetTextureByTarget(TRenderTarget ATarget) const {
    return FTargets[static_cast<std::size_t>(ATarget)];
}

int TFBOTextureMap::Count() const {
    int count = 0;
    for (const Fw::TTexture* t : FTargets) count += t != nullptr ? 1 : 0;
    return count;
}

// Visits occupied slots only, so an empty map passes even with the base class, whose RemoveTexture
// raises. Emptying each slot is left to the RemoveTexture override; nothing is reset here.
void TFBOTextureMap::RemoveAll() {
    for (int i = 0; i < RenderTargetCount; ++i)
        if (FTargets[static_cast<std::size_t>(i)] != nullptr) RemoveTexture(static_cast<TRenderTarget>(i));
}

// ---------------------------------------------------------------------------
// TFrameBufferObject

TFrameBufferObject::TFrameBufferObject(Fw::TContext3D* AContext, bool AIsMultisampleBuffer,
                                       Fw::TMultisample AMultisample, void* AOwnerContext)
    : FOwnerContext(AContext), FContext(AContext), FIsMultisampleBuffer(AIsMultisampleBuffer),
      FMSValue(Fw::MultisampleToSamples(AMultisample)) {
    (void)AOwnerContext;
    // Uses the map class installed at this moment; with the base class still in place Create
    // raises and the construction fails. The subclass part of this object does not exist yet, so a
    // map's constructor may keep the pointer but must not rely on overridden methods.
    FTextures = FBOTextureMapClass().Create(this);
}

// Frees the texture map only. A subclass has to release its GL objects in its own destructor,
// because by now a virtual call such as DestroyHandle would reach the raising base version.
TFrameBufferObject::~TFrameBufferObject() = default;

bool TFrameBufferObject::CheckStatus() { throw EAbstractError(); }
void TFrameBufferObject::CreateHandle() { throw EAbstractError(); }
void TFrameBufferObject::DestroyHandle() { throw EAbstractError(); }
void TFrameBufferObject::Reset() { throw EAbstractError(); }
void TFrameBufferObject::CheckMaxAttachments(TRenderTarget) { throw EAbstractError(); }
void TFrameBufferObject::AttachTexture(Fw::TContext3D*, Fw::TTexture*, TRenderTarget) { throw EAbstractError(); }
void TFrameBufferObject::CreateRenderBuffer(std::int32_t, std::int32_t) { throw EAbstractError(); }
void TFrameBufferObject::DestroyRenderBuffer() { throw EAbstractError(); }
void TFrameBufferObject::CreateDepthBuffer(std::int32_t, std::int32_t) { throw EAbstractError(); }
void TFrameBufferObject::DestroyDepthBuffer() { throw EAbstractError(); }
void TFrameBufferObject::AttachDepthBuffer(std::uint32_t, const Fw::TPoint&) { throw EAbstractError(); }
void TFrameBufferObject::Bind(Fw::TContext3D*) { throw EAbstractError(); }
void TFrameBufferObject::Unbind(Fw::TContext3D*) { throw EAbstractError(); }
void TFrameBufferObject::Resize(std::int32_t, std::int32_t) { throw EAbstractError(); }
void TFrameBufferObject::Prepare(TRenderTargets) { throw EAbstractError(); }
void TFrameBufferObject::Clear(TRenderTargets, const Fw::TAlphaColorF&, float, std::uint32_t, bool) {
    throw EAbstractError();
}

// Removing a texture by target needs the frame buffer bound, so the removal is wrapped in Bind and
// Unbind. The error path unbinds too, which keeps the pair balanced for contexts that stack their
// frame buffers.
void TFrameBufferObject::DetachTexture(Fw::TTexture* ATexture) {
    Bind(FContext);
    try {
        // A null texture must be filtered out here: the map's search would take the first empty
        // slot for a match.
        if (FTextures && ATexture != nullptr) FTextures->RemoveTexture(ATexture);
    } catch (...) {
        Unbind(FContext);
        throw;
    }
    Unbind(FContext);
}

Fw::TTexture* TFrameBufferObject::GetTextureByRenderTarget(TRenderTarget ATarget) const {
    return FTextures ? FTextures->GetTextureByTarget(ATarget) : nullptr;
}

void TFrameBufferObject::Clear(TRenderTarget ATarget, const Fw::TAlphaColorF& AColor, float ADepth,
                               std::uint32_t AStencil, bool AForceDraw) {
    Clear(TRenderTargets{ATarget}, AColor, ADepth, AStencil, AForceDraw);
}

// ---------------------------------------------------------------------------
// TMeshBufferObject

TMeshBufferObject::TMeshBufferObject(TMeshBufferObject* AStaticBuffer) : FStaticBuffer(AStaticBuffer) {}

TMeshBufferObject::~TMeshBufferObject() {
    try {
        ClearAll();
    } catch (...) {
        // A destructor must not throw.
    }
    // Not owned, so it is only forgotten. Whoever set the static buffer must keep it alive for as
    // long as this object may use it.
    FStaticBuffer = nullptr;
    FTempMemStream.reset();
}

// Checks each lookup by component before it indexes the arrays: ordinals 0 to 17 pass, a value
// cast from 18 or above raises.
std::size_t TMeshBufferObject::Slot(TMeshBufferComponent AIndex) const {
    const auto i = static_cast<std::size_t>(AIndex);
    if (i >= static_cast<std::size_t>(MeshBufferComponentCount))
        throw Fw::EArgumentOutOfRangeException(Fw::Format("Argument out of range (%d)", static_cast<int>(i)));
    return i;
}

// Asking creates: use ComponentAvailable to test without making a buffer. The slot is held by
// reference so that the new buffer is stored in the array; if Create raises, the slot stays empty.
// The pointer answered belongs to the slot and may dangle after ClearAll, unless another mesh
// object shares the buffer.
TBufferObject* TMeshBufferObject::GetComponent(TMeshBufferComponent AIndex) {
    std::shared_ptr<TBufferObject>& slot = FComponents[Slot(AIndex)];
    if (!slot) {
        // Indices alone use the element array target; the interleaved block in All is bound as an
        // ordinary vertex array.
        const TBufferBindingTarget target = AIndex == TMeshBufferComponent::Indices
                                                ? TBufferBindingTarget::ElementArray
                                                : TBufferBindingTarget::_Array;
        slot = BufferObjectClass().Create(TBufferUsage::StaticDraw, target, nullptr);
    }
    return slot.get();
}

bool TMeshBufferObject::ComponentAvailable(TMeshBufferComponent AIndex) const {
    // True as soon as the buffer exists, even if nothing has been pushed into it yet.
    return FComponents[Slot(AIndex)] != nullptr;
}

// Binds the buffer itself, and binding a bound buffer raises, so the caller must not hold it
// bound. The monitor is recursive, which lets the vertex buffer overload call this one while
// already holding it.
void TMeshBufferObject::PushData(TMeshBufferComponent AIndex, const void* AData, std::int64_t ASize) {
    std::lock_guard lock(FMonitor);
    TBufferObject* buffer = GetComponent(AIndex);
    buffer->Bind();
    try {
        buffer->Push(AData, ASize);
    } catch (...) {
        // Without this a failed push would leave the buffer bound, and the next push to the
        // component would raise in Bind.
        buffer->Unbind();
        throw;
    }
    buffer->Unbind();
}

void TMeshBufferObject::PushData(TMeshBufferComponent AIndex, const Fw::TVertexBuffer* ABuffer) {
    std::lock_guard lock(FMonitor);
    if (ABuffer == nullptr) return;
    GetComponent(AIndex);
    switch (AIndex) {
        case TMeshBufferComponent::Vertex:
        case TMeshBufferComponent::All:
            PushData(AIndex, ABuffer->Buffer(), static_cast<std::int64_t>(ABuffer->Size()));
            break;
        case TMeshBufferComponent::Indices:
            // Index data is accepted by the overload that takes a pointer and a size.
            throw Fw::Exception(std::string(BufferMessages::SPushIndexData));
        default: {
            if (!FTempMemStream) FTempMemStream = std::make_shared<Fw::TMemoryStream>();
            // The scratch stream is kept between calls, and SetSourceStream writes at the current
            // position without truncating. For 100 vertices, normals leave 1200 bytes and texture
            // coordinates then need 800; without the reset to size 0 the upload would carry 400
            // stale bytes.
            FTempMemStream->SetSize(0);
            FTempMemStream->SetPosition(0);
            // The component's ordinal is passed as the vertex format number, so the members from
            // Vertex to Tangent must keep the same order as Fw::TVertexFormat. Reordering one
            // enumeration alone would upload the wrong component.
            TAnimationFrameCompression::SetSourceStream(static_cast<int>(AIndex), *ABuffer, *FTempMemStream);
            PushData(AIndex, FTempMemStream->Memory(), FTempMemStream->Size());
            break;
        }
    }
}

bool TMeshBufferObject::GetIsCompressed(TMeshBufferComponent AIndex) const {
    return FCompressed[Slot(AIndex)] != nullptr;
}

Fw::TMemoryStream* TMeshBufferObject::GetCompressed(TMeshBufferComponent AIndex) const {
    return FCompressed[Slot(AIndex)].get();
}

void TMeshBufferObject::SetCompressed(TMeshBufferComponent AIndex, std::unique_ptr<Fw::TMemoryStream> AValue) {
    // A null AValue removes the copy, after which GetIsCompressed answers false. The earlier
    // stream survives if another object shares it through AssignBufferObject.
    FCompressed[Slot(AIndex)] = std::move(AValue);
}

std::unique_ptr<Fw::TMemoryStream> TMeshBufferObject::Decompress(TMeshBufferComponent AIndex) {
    std::lock_guard lock(FMonitor);
    const std::shared_ptr<Fw::TMemoryStream>& source = FCompressed[Slot(AIndex)];
    if (!source)
        throw Fw::Exception(Fw::Format(BufferMessages::SNotCompressed, static_cast<int>(AIndex)));
    auto result = std::make_unique<Fw::TMemoryStream>();
    // The stored copy is read in place and its position moves, so without the rewind a second call
    // would start where the first one stopped.
    source->SetPosition(0);
    Fw::TZDecompressionStream inflater(*source);
    std::unique_ptr<std::uint8_t[]> step(new std::uint8_t[CopyStep]);
    for (;;) {
        // The inflated size is not known beforehand, so the result grows step by step until a read
        // delivers nothing.
        const std::int64_t got = inflater.Read(step.get(), CopyStep);
        if (got <= 0) break;
        result->WriteBuffer(step.get(), got);
    }
    result->SetPosition(0);
    return result;
}

std::intptr_t TMeshBufferObject::BindStaticVertices() {
    std::lock_guard lock(FMonitor);
    if (FStaticBuffer == nullptr) throw Fw::Exception(std::string(BufferMessages::SBindVertices));
    // GetComponent makes the buffer when it is absent, so a static buffer without vertices answers
    // 0 instead of raising. The buffer stays bound until UnbindStaticVertices.
    TBufferObject* buffer = FStaticBuffer->GetComponent(TMeshBufferComponent::All);
    buffer->Bind();
    return buffer->Size();
}

// Looks the static buffer up again, so SetStaticBuffer must not change it between bind and unbind;
// otherwise a different buffer is unbound.
void TMeshBufferObject::UnbindStaticVertices() {
    std::lock_guard lock(FMonitor);
    if (FStaticBuffer == nullptr) throw Fw::Exception(std::string(BufferMessages::SUnbindVertices));
    FStaticBuffer->GetComponent(TMeshBufferComponent::All)->Unbind();
}

std::intptr_t TMeshBufferObject::BindStaticIndices() {
    std::lock_guard lock(FMonitor);
    if (FStaticBuffer == nullptr) throw Fw::Exception(std::string(BufferMessages::SBindIndices));
    TBufferObject* buffer = FStaticBuffer->GetComponent(TMeshBufferComponent::Indices);
    buffer->Bind();
    // A size in bytes, not a number of indices: 300 indices of four bytes each answer 1200.
    return buffer->Size();
}

void TMeshBufferObject::UnbindStaticIndices() {
    std::lock_guard lock(FMonitor);
    if (FStaticBuffer == nullptr) throw Fw::Exception(std::string(BufferMessages::SUnbindIndices));
    FStaticBuffer->GetComponent(TMeshBufferComponent::Indices)->Unbind();
}

// Drops this object's references; buffers shared with another mesh object live on there. Kind,
// line width and static buffer are kept, so the object can be filled again.
void TMeshBufferObject::ClearAll() {
    std::lock_guard lock(FMonitor);
    for (auto& c : FComponents) c.reset();
    for (auto& c : FCompressed) c.reset();
}

void TMeshBufferObject::AssignBufferObject(const TMeshBufferObject& ABuffer) {
    if (&ABuffer == this) return;
    FKind = ABuffer.FKind;
    FLineWidth = ABuffer.FLineWidth;
    // Copies the shared pointers, not the contents: a later push into a shared buffer shows in
    // both objects. The arrays themselves are separate, so a component first created after the
    // assignment exists in one object only.
    FComponents = ABuffer.FComponents;
    FCompressed = ABuffer.FCompressed;
    FStaticBuffer = ABuffer.FStaticBuffer;
    FTempMemStream = ABuffer.FTempMemStream;
}

void TMeshBufferObject::AddToDigest(TDrawDigest& ADigest) const {
    std::lock_guard lock(FMonitor);
    // The object's own address takes part, so two mesh objects with equal contents still give
    // different digests.
    ADigest.AddValue(this);
    ADigest.AddValue(FKind);
    ADigest.AddValue(FLineWidth);
    for (const std::shared_ptr<TBufferObject>& c : FComponents) {
        // Added even when null, so an empty slot leaves its mark and the same buffer in a
        // different slot changes the digest.
        ADigest.AddValue(c.get());
        if (!c) continue;
        ADigest.AddValue(c->Handle());
        ADigest.AddValue(c->Size());
        // Catches new contents of the same length in the same buffer, which address, name and size
        // would miss.
        ADigest.AddValue(c->Stamp());
    }
    for (const std::shared_ptr<Fw::TMemoryStream>& c : FCompressed) {
        ADigest.AddValue(c.get());
        if (!c) continue;
        const std::int64_t size = c->Size();
        ADigest.AddValue(size);
        // Streams carry no stamp, so their bytes are digested in full; the cost grows with the
        // compressed size.
        if (size > 0 && c->Memory() != nullptr) ADigest.Add(c->Memory(), static_cast<std::size_t>(size));
    }
    ADigest.AddValue(FStaticBuffer);
    // The test stops endless recursion when an object is its own static buffer. Longer chains are
    // followed to their end, so they must not lead back to an earlier object.
    if (FStaticBuffer != nullptr && FStaticBuffer != this) FStaticBuffer->AddToDigest(ADigest);
}

// Unlike ClearAll this also lets go of the static buffer and the scratch stream, so nothing taken
// over by AssignBufferObject stays referenced except the copied kind and line width.
void TMeshBufferObject::ClearAssignedBufferObject() {
    for (auto& c : FComponents) c.reset();
    for (auto& c : FCompressed) c.reset();
    FStaticBuffer = nullptr;
    FTempMemStream.reset();
}

// ---------------------------------------------------------------------------
// TAnimationFrameCompression

void TAnimationFrameCompression::SetSourceStream(int AFormat, const Fw::TVertexBuffer& ABuffer,
                                                 Fw::TMemoryStream& AStream) {
    // An unknown format is not an error: nothing is written, and a stream that was empty stays
    // empty.
    if (AFormat < 0 || AFormat >= Fw::VertexFormatCount) {
        AStream.SetPosition(0);
        return;
    }
    const auto format = static_cast<Fw::TVertexFormat>(AFormat);
    int itemSize = 0;
    switch (format) {
        case Fw::TVertexFormat::Vertex:
        case Fw::TVertexFormat::Normal:
        case Fw::TVertexFormat::BiNormal:
        case Fw::TVertexFormat::Tangent: itemSize = 12; break;
        case Fw::TVertexFormat::TexCoord0:
        case Fw::TVertexFormat::TexCoord1:
        case Fw::TVertexFormat::TexCoord2:
        case Fw::TVertexFormat::TexCoord3: itemSize = 8; break;
        // Float colours count as 4 bytes too, because the loop below packs them before writing.
        default: itemSize = 4; break;  // colours, packed
    }
    // Compares sizes only, not which component the vertex holds, so the caller must ask for one
    // that is present. A vertex of position, normal and one texture coordinate has 12 + 12 + 8 =
    // 32 bytes; asked for normals, 32 differs from 12 and the loop picks them out one by one.
    if (ABuffer.VertexSize() == static_cast<std::uint32_t>(itemSize)) {
        if (ABuffer.Size() > 0) AStream.WriteBuffer(ABuffer.Buffer(), static_cast<std::int64_t>(ABuffer.Size()));
        AStream.SetPosition(0);
        return;
    }
    const std::int32_t count = ABuffer.Length();
    for (std::int32_t i = 0; i < count; ++i) {
        switch (format) {
            case Fw::TVertexFormat::Vertex:
            case Fw::TVertexFormat::Normal:
            case Fw::TVertexFormat::BiNormal:
            case Fw::TVertexFormat::Tangent:
            case Fw::TVertexFormat::TexCoord0:
            case Fw::TVertexFormat::TexCoord1:
            case Fw::TVertexFormat::TexCoord2:
            case Fw::TVertexFormat::TexCoord3:
            case Fw::TVertexFormat::Color0:
            case Fw::TVertexFormat::Color1:
            case Fw::TVertexFormat::Color2:
            case Fw::TVertexFormat::Color3:
                // Stored exactly as written: floats, or the packed colour.
                AStream.WriteBuffer(ABuffer.ItemPtr(format, i), itemSize);
                break;
            default: {
                // Float colours are written packed.
                const Fw::TAlphaColor c = ABuffer.ColorF(AFormat - static_cast<int>(Fw::TVertexFormat::ColorF0), i)
                                              .ToAlphaColor();
                AStream.WriteBuffer(&c, 4);
                break;
            }
        }
    }
    AStream.SetPosition(0);
}

void TAnimationFrameCompression::SetSourceStream(const void* AData, std::int64_t ASize, Fw::TMemoryStream& AStream) {
    // Null or empty input writes nothing. Existing stream contents are not truncated, so pass an
    // empty stream to get exactly these bytes.
    if (AData != nullptr && ASize > 0) AStream.WriteBuffer(AData, ASize);
    AStream.SetPosition(0);
}

std::unique_ptr<Fw::TMemoryStream> TAnimationFrameCompression::GetSourceStream(int AFormat,
                                                                               const Fw::TVertexBuffer& ABuffer) {
    auto result = std::make_unique<Fw::TMemoryStream>();
    SetSourceStream(AFormat, ABuffer, *result);
    return result;
}

std::unique_ptr<Fw::TMemoryStream> TAnimationFrameCompression::GetSourceStream(const void* AData, std::int64_t ASize) {
    auto result = std::make_unique<Fw::TMemoryStream>();
    SetSourceStream(AData, ASize, *result);
    return result;
}

// Does not rewind AStream first, unlike the mesh object's Decompress, so the caller has to
// position it at the start of the zlib data.
std::unique_ptr<Fw::TMemoryStream> TAnimationFrameCompression::Decompress(Fw::TMemoryStream& AStream) {
    auto result = std::make_unique<Fw::TMemoryStream>();
    {
        Fw::TZDecompressionStream inflater(AStream, 15);
        std::unique_ptr<std::uint8_t[]> step(new std::uint8_t[CopyStep]);
        for (;;) {
            const std::int64_t got = inflater.Read(step.get(), CopyStep);
            if (got <= 0) break;
            result->WriteBuffer(step.get(), got);
        }
    }
    result->SetPosition(0);
    return result;
}

std::unique_ptr<Fw::TMemoryStream> TAnimationFrameCompression::Compress(int AFormat, const Fw::TVertexBuffer& ABuffer) {
    Fw::TMemoryStream source;
    // For Vertex this gathers the positions alone, 12 bytes each, whereas the mesh object's
    // PushData uploads the whole interleaved block for that component. The two are therefore not
    // interchangeable when the vertex holds more than a position.
    SetSourceStream(AFormat, ABuffer, source);
    return Compress(source.Memory(), source.Size());
}

std::unique_ptr<Fw::TMemoryStream> TAnimationFrameCompression::Compress(const void* AData, std::int64_t ASize) {
    auto result = std::make_unique<Fw::TMemoryStream>();
    {
        Fw::TZCompressionStream deflater(*result, Fw::TZCompressionLevel::zcMax);
        const auto* bytes = static_cast<const std::uint8_t*>(AData);
        for (std::int64_t done = 0; done < ASize;) {
            // Full steps, then the remainder: 2500000 bytes go in as 1048576, 1048576 and 402848.
            // With a size of 0 the loop is skipped and AData is not read.
            const std::int64_t step = ASize - done < CopyStep ? ASize - done : CopyStep;
            deflater.WriteBuffer(bytes + done, step);
            done += step;
        }
        // Writes out what the deflater still holds back; without it the zlib stream could lack its
        // end.
        deflater.Finish();
    }
    // Rewound after the deflater's scope has closed, so nothing it writes can move the position
    // again.
    result->SetPosition(0);
    return result;
}

}  // namespace Tavolin

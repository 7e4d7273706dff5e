/*
 * Implements the GL side of buffer objects, frame buffers and their texture maps, and hands them
 * to the rest of the library through class objects that Initialize registers. A data buffer may be
 * made, bound and filled before a GL context is current: the bytes wait in memory and are uploaded
 * by the first Bind that has one. Frame buffer methods that change attachments bind the object,
 * work, check completeness and unbind, also when an exception passes through. Prepare, Clear and
 * CheckStatus do not bind and act on whatever frame buffer is bound, so Bind must come first.
 * Nested binds are undone through the context's frame buffer stack, where the context has one.
 */
#include "lib/context/Tavolin.Context.Buffers.OpenGL.h"

#include <vector>

#include "framework/graphics/Context3D.h"
#include "framework/graphics/Texture.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Format.h"
#include "lib/context/Tavolin.Context.Texturing.h"
#include "lib/context/Tavolin.Context.Types.OpenGL.h"
#include "platform/gl/GL.h"
#include "platform/gl/GLContext.h"

namespace Tavolin {

namespace {

// Exception texts print codes with %d, which needs a signed value: GL_INVALID_VALUE (0x0501)
// appears as 1281.
std::int32_t ErrorCode(std::uint32_t ACode) { return static_cast<std::int32_t>(ACode); }

// Gives the glGetIntegerv name that reads what is bound to a target. The cases must stay in step
// with BufferBindingTargetToValue, because Clear saves the binding with one and restores it with
// the other.
GLenum BindingQueryOf(TBufferBindingTarget ATarget) {
    switch (ATarget) {
        case TBufferBindingTarget::_Array: return GL_ARRAY_BUFFER_BINDING;
        case TBufferBindingTarget::CopyRead: return GL_COPY_READ_BUFFER_BINDING;
        case TBufferBindingTarget::CopyWrite: return GL_COPY_WRITE_BUFFER_BINDING;
        case TBufferBindingTarget::DrawIndirect: return GL_DRAW_INDIRECT_BUFFER_BINDING;
        case TBufferBindingTarget::ElementArray: return GL_ELEMENT_ARRAY_BUFFER_BINDING;
        case TBufferBindingTarget::PixelPack: return GL_PIXEL_PACK_BUFFER_BINDING;
        case TBufferBindingTarget::PixelUnpack: return GL_PIXEL_UNPACK_BUFFER_BINDING;
        case TBufferBindingTarget::Texture: return GL_TEXTURE_BUFFER_BINDING;
        case TBufferBindingTarget::TransformFeedback: return GL_TRANSFORM_FEEDBACK_BUFFER_BINDING;
        case TBufferBindingTarget::Uniform: return GL_UNIFORM_BUFFER_BINDING;
    }
    // Reached by a value outside the enumeration; 0 is no binding query.
    return 0;
}

// Binds the saved render buffer again when it leaves.
class TRenderbufferBindingScope {
public:
    // The scopes below are opened inside a try block, so the render buffer binding is restored
    // before the handler or the code after it unbinds the frame buffer.
    TRenderbufferBindingScope() { glGetIntegerv(GL_RENDERBUFFER_BINDING, &FSaved); }
    ~TRenderbufferBindingScope() { glBindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(FSaved)); }
    // A copy would restore the binding a second time, perhaps over a newer one.
    TRenderbufferBindingScope(const TRenderbufferBindingScope&) = delete;
    TRenderbufferBindingScope& operator=(const TRenderbufferBindingScope&) = delete;

private:
    GLint FSaved = 0;
};

// The class object is stateless and a function-local static, so the pointer given to
// SetBufferObjectClass stays valid for as long as the program may create buffers.
const TBufferObjectClass* OpenGLBufferObjectClass() {
    class TClass : public TBufferObjectClass {
    public:
        std::unique_ptr<TBufferObject> Create(TBufferUsage AUsage, TBufferBindingTarget ATarget,
                                              void* AContext) const override {
            return std::make_unique<TOpenGLBufferObject>(AUsage, ATarget, AContext);
        }
    };
    static const TClass instance;
    return &instance;
}

const TFrameBufferObjectClass* OpenGLFrameBufferObjectClass() {
    class TClass : public TFrameBufferObjectClass {
    protected:
        std::unique_ptr<TFrameBufferObject> NewInstance(Fw::TContext3D* AContext, bool AIsMultisampleBuffer,
                                                        Fw::TMultisample AMultisample,
                                                        void* AOwnerContext) const override {
            return std::make_unique<TOpenGLFrameBufferObject>(AContext, AIsMultisampleBuffer, AMultisample,
                                                              AOwnerContext);
        }
    };
    static const TClass instance;
    return &instance;
}

const TFBOTextureMapClass* OpenGLFBOTextureMapClass() {
    class TClass : public TFBOTextureMapClass {
    public:
        std::unique_ptr<TFBOTextureMap> Create(TFrameBufferObject* AFBO) const override {
            return std::make_unique<TOpenGLFBOTextureMap>(AFBO);
        }
    };
    static const TClass instance;
    return &instance;
}

}  // namespace

// Translates the usage hint for glBufferData. A value outside the enumeration gives 0, which GL
// rejects as a usage.
std::uint32_t BufferUsageToValue(TBufferUsage AUsage) {
    switch (AUsage) {
        case TBufferUsage::StreamDraw: return GL_STREAM_DRAW;
        case TBufferUsage::StreamRead: return GL_STREAM_READ;
        case TBufferUsage::StreamCopy: return GL_STREAM_COPY;
        case TBufferUsage::StaticDraw: return GL_STATIC_DRAW;
        case TBufferUsage::StaticRead: return GL_STATIC_READ;
        case TBufferUsage::StaticCopy: return GL_STATIC_COPY;
        case TBufferUsage::DynamicDraw: return GL_DYNAMIC_DRAW;
        case TBufferUsage::DynamicRead: return GL_DYNAMIC_READ;
        case TBufferUsage::DynamicCopy: return GL_DYNAMIC_COPY;
    }
    return 0;
}

std::uint32_t BufferBindingTargetToValue(TBufferBindingTarget ATarget) {
    switch (ATarget) {
        case TBufferBindingTarget::_Array: return GL_ARRAY_BUFFER;
        case TBufferBindingTarget::CopyRead: return GL_COPY_READ_BUFFER;
        case TBufferBindingTarget::CopyWrite: return GL_COPY_WRITE_BUFFER;
        case TBufferBindingTarget::DrawIndirect: return GL_DRAW_INDIRECT_BUFFER;
        case TBufferBindingTarget::ElementArray: return GL_ELEMENT_ARRAY_BUFFER;
        case TBufferBindingTarget::PixelPack: return GL_PIXEL_PACK_BUFFER;
        case TBufferBindingTarget::PixelUnpack: return GL_PIXEL_UNPACK_BUFFER;
        case TBufferBindingTarget::Texture: return GL_TEXTURE_BUFFER;
        case TBufferBindingTarget::TransformFeedback: return GL_TRANSFORM_FEEDBACK_BUFFER;
        case TBufferBindingTarget::Uniform: return GL_UNIFORM_BUFFER;
    }
    return 0;
}

std::uint32_t BufferAccessModeToValue(TBufferAccessMode AMode) {
    switch (AMode) {
        case TBufferAccessMode::ReadOnly: return GL_READ_ONLY;
        case TBufferAccessMode::WriteOnly: return GL_WRITE_ONLY;
        case TBufferAccessMode::ReadWrite: return GL_READ_WRITE;
    }
    return 0;
}

// Colour targets are numbered upwards from GL_COLOR_ATTACHMENT0, so colour index 3 gives
// GL_COLOR_ATTACHMENT3. A target with a negative colour index that is neither depth nor stencil
// gives 0.
std::uint32_t TFrameBufferObject::RenderTargetToValue(TRenderTarget ATarget) {
    switch (ATarget) {
        case TRenderTarget::Depth: return GL_DEPTH_ATTACHMENT;
        case TRenderTarget::Stencil: return GL_STENCIL_ATTACHMENT;
        default: {
            const int k = RenderTargetColorIndex(ATarget);
            return k >= 0 ? GL_COLOR_ATTACHMENT0 + static_cast<std::uint32_t>(k) : 0;
        }
    }
}

// ---------------------------------------------------------------------------
// TOpenGLBufferObject

TOpenGLBufferObject::TOpenGLBufferObject(TBufferUsage AUsage, TBufferBindingTarget ATarget, void* AContext)
    : TBufferObject(AUsage, ATarget, AContext) {
    // Zero means that no store has been specified. Push compares sizes above zero with it, so the
    // first push with data takes the glBufferData path.
    FSize = 0;
    // GL objects exist only where the shared context is current (the main
    // thread); made before it, the buffer gets its name at its first Bind.
    MakeHandle();
}

// Without a current context no GL call is possible, so the name is given up without being deleted.
TOpenGLBufferObject::~TOpenGLBufferObject() {
    if (FHandle != 0 && Platform::GL::IsCurrent()) {
        // A name that was never bound names no buffer yet: invalidating it
        // would leave GL_INVALID_VALUE for the next error check to report.
        if (glIsBuffer(FHandle)) glInvalidateBufferData(FHandle);
        glDeleteBuffers(1, &FHandle);
    }
}

// Returns whether the buffer has a name afterwards. It can be called repeatedly: an existing name
// is kept, and without a current context nothing changes and a later call can try again.
bool TOpenGLBufferObject::MakeHandle() {
    if (FHandle != 0) return true;
    if (!Platform::GL::IsCurrent()) return false;
    glGenBuffers(1, &FHandle);
    return true;
}

// For operations that cannot be put off as Push can. MakeHandle fails just when no context is
// current, so RequireCurrent is reached in that state alone, with the operation's name for its
// message.
void TOpenGLBufferObject::RequireHandle(const char* AOperation) {
    if (MakeHandle()) return;
    Platform::GL::RequireCurrent(Fw::Format("TOpenGLBufferObject.%s", std::string_view(AOperation)));
}

// Binds and returns the size of the store in bytes. Each Bind needs its own Unbind before the next
// one; a second Bind in a row throws.
std::intptr_t TOpenGLBufferObject::Bind() {
    if (FBinded) throw Fw::Exception(std::string(BufferMessages::SAlreadyBound));
    // Without a context the buffer is bound only to take pushes.
    if (FHandle == 0 && !MakeHandle()) {
        // FBinded is set although GL was not called, so that Push and Unbind accept the same
        // sequence of calls with or without a context.
        FBinded = true;
        return FSize;
    }
    const GLenum target = BufferBindingTargetToValue(FTarget);
    glBindBuffer(target, FHandle);
    FBinded = true;
    if (FWaiting) {
        // What was pushed before the context existed.
        const std::unique_ptr<std::vector<std::uint8_t>> waiting = std::move(FWaiting);
        // The local pointer took the bytes out of FWaiting, so they are uploaded once. An empty
        // vector stands for a store without data: Push(nullptr, 256) before the context leads here
        // to 256 bytes with undefined contents.
        glBufferData(target, static_cast<GLsizeiptr>(FSize), waiting->empty() ? nullptr : waiting->data(),
                     BufferUsageToValue(FUsage));
    }
    return FSize;
}

// Leaves the target with no buffer, not with the one it held before Bind. Without a name there was
// no GL binding to undo.
void TOpenGLBufferObject::Unbind() {
    if (!FBinded) throw Fw::Exception(std::string(BufferMessages::SNotBound));
    FBinded = false;
    if (FHandle != 0) glBindBuffer(BufferBindingTargetToValue(FTarget), 0);
}

void TOpenGLBufferObject::Push(const void* AData, std::int64_t ASize) {
    // Unbound, the data would land in whatever buffer the target holds.
    if (!FBinded) throw Fw::Exception(std::string(BufferMessages::SPushNotBound));
    Touch();
    // Tests the name and not the context: if a context becomes current between Bind and Push, the
    // bytes still wait, because GL has nothing bound for this object until the next Bind.
    if (FHandle == 0) {
        // Bound without a context: kept for the first Bind with one (a store
        // without data is specified there as one of its size).
        auto waiting = std::make_unique<std::vector<std::uint8_t>>();
        if (AData != nullptr && ASize > 0) {
            const auto* bytes = static_cast<const std::uint8_t*>(AData);
            waiting->assign(bytes, bytes + ASize);
        }
        // A later push replaces the waiting bytes, so just the last one is uploaded.
        FWaiting = std::move(waiting);
        FSize = static_cast<std::intptr_t>(ASize > 0 ? ASize : 0);
        return;
    }
    // A store of this size is only written over (uniform blocks are pushed
    // whole at every draw); a new size specifies the store anew.
    if (AData != nullptr && ASize > 0 && FSize == static_cast<std::intptr_t>(ASize)) {
        // A second push of 64 bytes after a first of 64 comes here and keeps the store; a push of
        // 80 bytes goes on to glBufferData, since glBufferSubData cannot enlarge a store.
        glBufferSubData(BufferBindingTargetToValue(FTarget), 0, static_cast<GLsizeiptr>(ASize), AData);
        return;
    }
    // Null data reserves ASize bytes with undefined contents, even when the size is unchanged.
    glBufferData(BufferBindingTargetToValue(FTarget), static_cast<GLsizeiptr>(ASize), AData,
                 BufferUsageToValue(FUsage));
    FSize = static_cast<std::intptr_t>(ASize);
}

// Maps the whole store and returns its address, or null when GL fails. glMapBuffer goes by the
// target, not by the name, so this buffer must be bound when it is called.
void* TOpenGLBufferObject::SynchronizedMap(TBufferAccessMode AMode) {
    if (FHandle == 0) RequireHandle("SynchronizedMap");
    Touch();
    return glMapBuffer(BufferBindingTargetToValue(FTarget), BufferAccessModeToValue(AMode));
}

// The address from SynchronizedMap is invalid after this call. As with mapping, the buffer has to
// be the one bound to its target.
void TOpenGLBufferObject::SynchronizedUnmap() {
    if (FHandle == 0) RequireHandle("SynchronizedUnmap");
    Touch();
    glUnmapBuffer(BufferBindingTargetToValue(FTarget));
}

void TOpenGLBufferObject::Clear() {
    Touch();
    FSize = 0;
    Unlink();
    if (FHandle == 0) {
        // Nothing waits any more for the context.
        FWaiting.reset();
        return;
    }
    // The store is specified again with no bytes: a valid call that leaves
    // the buffer empty (the previous binding of the target is kept).
    const GLenum target = BufferBindingTargetToValue(FTarget);
    // Needed just while the buffer is unbound. With FBinded set, the target already holds this
    // buffer and must still hold it afterwards, so nothing is saved or restored.
    GLint saved = 0;
    if (!FBinded) {
        glGetIntegerv(BindingQueryOf(FTarget), &saved);
        glBindBuffer(target, FHandle);
    }
    glBufferData(target, 0, nullptr, BufferUsageToValue(FUsage));
    if (!FBinded) glBindBuffer(target, static_cast<GLuint>(saved));
}

// Puts the buffer at an indexed uniform binding point. Call it before LinkWithShaderProgram, which
// connects the shader's block to the FBindingPoint stored here. glBindBufferBase also binds the
// buffer to the general GL_UNIFORM_BUFFER target.
void TOpenGLBufferObject::LinkWithBindingPoint(std::uint32_t ABindingPoint, bool AErrorCheck) {
    if (FHandle == 0) RequireHandle("LinkWithBindingPoint");
    FBindingPoint = ABindingPoint;
    glBindBufferBase(GL_UNIFORM_BUFFER, ABindingPoint, FHandle);
    if (AErrorCheck) {
        // glGetError reports a recorded error and clears it, so an error left by an earlier GL
        // call can surface here under this method's name.
        if (const GLenum code = glGetError())
            throw Fw::Exception(Fw::Format(BufferMessages::SLinkWithBindingPoint,
                                           Fw::Format("%s (Error = %d)", "TOpenGLBufferObject", ErrorCode(code))));
    }
}

// Connects a named uniform block to the binding point and, if the buffer is bound, uploads its
// data in the same call. The block and the buffer meet by number: with FBindingPoint 2, the block
// reads from whichever buffer is at binding point 2.
void TOpenGLBufferObject::LinkWithShaderProgram(std::uint32_t AProgram, std::string_view ABlockName,
                                                const void* AData, std::int64_t ASize, bool AErrorCheck) {
    if (FHandle == 0) RequireHandle("LinkWithShaderProgram");
    auto check = [AErrorCheck]() {
        if (!AErrorCheck) return;
        if (const GLenum code = glGetError())
            throw Fw::Exception(Fw::Format(BufferMessages::SLinkWithShaderProgram,
                                           Fw::Format("%s (Error = %d)", "TOpenGLBufferObject", ErrorCode(code))));
    };
    // The name lookup is done while FLinked is false; later calls reuse FBlockIndex.
    if (!FLinked) {
        // A string_view need not end in a zero byte, but GL expects a C string.
        const std::string name(ABlockName);
        FBlockIndex = glGetUniformBlockIndex(AProgram, name.c_str());
        // GL_INVALID_INDEX means that the program has no active block of this name; a block the
        // shader does not use may have been optimised away. The cast shows the index as -1. This
        // throws whatever AErrorCheck says, as there is no index to go on with.
        if (FBlockIndex == GL_INVALID_INDEX)
            throw Fw::Exception(Fw::Format(BufferMessages::SInvalidBlockIndex, AProgram,
                                           static_cast<std::int32_t>(FBlockIndex), name));
        check();
        FLinked = true;
    }
    glUniformBlockBinding(AProgram, FBlockIndex, FBindingPoint);
    check();
    // An unbound buffer gets just the block connection, and AData and ASize are ignored.
    if (FBinded) {
        Touch();
        // Specifies the store anew with GL_DYNAMIC_DRAW, whatever FUsage holds.
        glBufferData(GL_UNIFORM_BUFFER, static_cast<GLsizeiptr>(ASize), AData, GL_DYNAMIC_DRAW);
        FSize = static_cast<std::intptr_t>(ASize);
        check();
    }
}

// ---------------------------------------------------------------------------
// Frame buffers

TFBOTextureTargets FBOTextureTargets(const Fw::TTexture& ATexture) {
    // Works out which target a texture is bound to, which query reads that binding, which target
    // is attached, and whether the attachment is layered.
    if (const auto* engine = dynamic_cast<const TTavolinTexture*>(&ATexture)) {
        if (engine->Kind() == TTavolinTextureKind::CubeMap) {
            // A cube map is bound as a whole but attached one face at a time, so the two targets
            // differ. The face constants are consecutive: face 3 gives
            // GL_TEXTURE_CUBE_MAP_NEGATIVE_Y, and a number of 6 or more falls back to the positive
            // X face.
            const auto face = static_cast<std::uint32_t>(engine->AttachedCubeMapFace());
            return {GL_TEXTURE_CUBE_MAP, GL_TEXTURE_BINDING_CUBE_MAP,
                    GL_TEXTURE_CUBE_MAP_POSITIVE_X + (face < 6 ? face : 0), false};
        }
        std::uint32_t binding = 0, target = 0;
        engine->GetBindingAndKind(binding, target);
        // 3D textures and 2D arrays are attached with all their layers through
        // glFramebufferTexture, since glFramebufferTexture2D does not accept these targets.
        const bool layered = target == GL_TEXTURE_3D || target == GL_TEXTURE_2D_ARRAY;
        return {target, binding, target, layered};
    }
    // Any other texture class is taken to be a plain 2D texture.
    return {GL_TEXTURE_2D, GL_TEXTURE_BINDING_2D, GL_TEXTURE_2D, false};
}

// Detaches from the frame buffer bound at the moment, so the owner must be bound first, as Reset
// does. For targets without a colour index the slot is emptied without a GL call; Reset detaches
// depth and stencil itself.
void TOpenGLFBOTextureMap::RemoveTexture(TRenderTarget ATarget) {
    Fw::TTexture*& slot = FTargets[static_cast<std::size_t>(ATarget)];
    if (slot != nullptr && RenderTargetColorIndex(ATarget) >= 0) {
        const TFBOTextureTargets targets = FBOTextureTargets(*slot);
        const GLenum attachment = TFrameBufferObject::RenderTargetToValue(ATarget);
        if (targets.Layered)
            glFramebufferTexture(GL_FRAMEBUFFER, attachment, 0, 0);
        else
            glFramebufferTexture2D(GL_FRAMEBUFFER, attachment, targets.AttachTarget, 0, 0);
    }
    slot = nullptr;
}

TOpenGLFrameBufferObject::~TOpenGLFrameBufferObject() {
    try {
        DestroyRenderBuffer();
        DestroyDepthBuffer();
        DestroyHandle();
    } catch (...) {
        // A destructor must not throw.
    }
}

// Calling this again keeps the existing frame buffer and its attachments.
void TOpenGLFrameBufferObject::CreateHandle() {
    if (IsValid()) return;
    Platform::GL::RequireCurrent("TFrameBufferObject.CreateHandle");
    glGenFramebuffers(1, &FHandle);
}

// The name is set to 0 even when no context is current to delete it, so it cannot be used later in
// another context.
void TOpenGLFrameBufferObject::DestroyHandle() {
    if (IsValid()) {
        if (Platform::GL::IsCurrent()) glDeleteFramebuffers(1, &FHandle);
        FHandle = 0;
    }
}

// Returns true for a complete frame buffer, and false when it is incomplete merely because no
// texture has been attached yet. Other states throw, so callers treat false as "not ready" and not
// as an error.
bool TOpenGLFrameBufferObject::CheckStatus() {
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status == GL_FRAMEBUFFER_COMPLETE) return true;
    // Textures alone count here; an attached render buffer does not.
    const bool attached = FTextures && FTextures->Count() > 0;
    std::string_view text;
    switch (status) {
        case GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT:
            if (!attached) return false;
            text = BufferMessages::SIncompleteAttachment;
            break;
        case GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT:
            if (!attached) return false;
            text = BufferMessages::SMissingAttachment;
            break;
        case GL_FRAMEBUFFER_UNSUPPORTED: text = BufferMessages::SUnsupported; break;
        default: text = BufferMessages::SUnexpected; break;
    }
    throw Fw::Exception(Fw::Format(BufferMessages::SStatusPrefix, static_cast<std::int32_t>(status), FHandle) +
                        std::string(text));
}

// Colour index k needs k + 1 attachment points: index 4 requires at least 5. Depth, stencil and
// the first colour target pass without a query.
void TOpenGLFrameBufferObject::CheckMaxAttachments(TRenderTarget ATarget) {
    const int k = RenderTargetColorIndex(ATarget);
    if (k <= 0) return;
    GLint available = 0;
    glGetIntegerv(GL_MAX_COLOR_ATTACHMENTS, &available);
    if (available < k + 1) throw Fw::Exception(std::string(BufferMessages::SNotEnoughAttachments));
}

void TOpenGLFrameBufferObject::AttachTexture(Fw::TContext3D* AContext, Fw::TTexture* ATexture,
                                             TRenderTarget ATarget) {
    if (ATexture == nullptr) return;
    CheckMaxAttachments(ATarget);
    // Attaching needs a GL name, so a texture that has none yet is initialized first.
    if (ATexture->Handle() == 0) ATexture->Initialize();
    if (FTextures->TextureExists(ATarget, ATexture)) return;
    // The first context given is kept, and binding goes through it from then on, so that each push
    // and pop reaches the same stack.
    if (FContext == nullptr) FContext = AContext;
    const TFBOTextureTargets targets = FBOTextureTargets(*ATexture);
    // The caller's texture binding is put back on both the normal and the exception path.
    GLint savedTexture = 0;
    glGetIntegerv(targets.BindingQuery, &savedTexture);
    glBindTexture(targets.BindTarget, static_cast<GLuint>(ATexture->Handle()));
    Bind(FContext);
    try {
        const GLenum attachment = RenderTargetToValue(ATarget);
        if (targets.Layered)
            glFramebufferTexture(GL_FRAMEBUFFER, attachment, static_cast<GLuint>(ATexture->Handle()), 0);
        else
            glFramebufferTexture2D(GL_FRAMEBUFFER, attachment, targets.AttachTarget,
                                   static_cast<GLuint>(ATexture->Handle()), 0);
        // The texture is listed before the check on purpose: CheckStatus excuses an incomplete
        // attachment while the list is empty, and would return false here instead of throwing.
        FTextures->AddTexture(ATexture, ATarget);
        FSize = {ATexture->Width(), ATexture->Height()};
        CheckStatus();
    } catch (...) {
        Unbind(FContext);
        glBindTexture(targets.BindTarget, static_cast<GLuint>(savedTexture));
        throw;
    }
    Unbind(FContext);
    glBindTexture(targets.BindTarget, static_cast<GLuint>(savedTexture));
}

void TOpenGLFrameBufferObject::Reset() {
    if (!IsValid() || FTextures->Count() == 0) return;
    Bind(FContext);
    try {
        FTextures->RemoveAll();
        // RemoveTexture leaves depth and stencil attached in GL, so they are detached here.
        // Texture 0 means no attachment.
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
    } catch (...) {
        Unbind(FContext);
        throw;
    }
    Unbind(FContext);
}

void TOpenGLFrameBufferObject::CreateRenderBuffer(std::int32_t AWidth, std::int32_t AHeight) {
    Bind(FContext);
    try {
        TRenderbufferBindingScope renderbuffer;
        glGenRenderbuffers(1, &FRenderBuf);
        // glGenRenderbuffers reserves a name; this first bind creates the render buffer, so it has
        // to come before the storage and attachment calls.
        glBindRenderbuffer(GL_RENDERBUFFER, FRenderBuf);
        FOwnsRenderBuf = true;
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, FMSValue, GL_RGBA, AWidth, AHeight);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, FRenderBuf);
        CheckStatus();
        // Set after the check, so a frame buffer that makes CheckStatus throw keeps its former
        // size.
        FSize = {AWidth, AHeight};
    } catch (...) {
        Unbind(FContext);
        throw;
    }
    Unbind(FContext);
}

// Deletes just a render buffer that CreateRenderBuffer made, and just while a context is current.
void TOpenGLFrameBufferObject::DestroyRenderBuffer() {
    if (FOwnsRenderBuf && FRenderBuf != 0 && Platform::GL::IsCurrent()) glDeleteRenderbuffers(1, &FRenderBuf);
}

// Makes one render buffer with 24 bits of depth and 8 of stencil per sample and attaches it at
// both points, so the two share storage and size.
void TOpenGLFrameBufferObject::CreateDepthBuffer(std::int32_t AWidth, std::int32_t AHeight) {
    Bind(FContext);
    try {
        TRenderbufferBindingScope renderbuffer;
        glGenRenderbuffers(1, &FDepthBuf);
        glBindRenderbuffer(GL_RENDERBUFFER, FDepthBuf);
        FOwnsDepthBuf = true;
        // A frame buffer is complete only if its attachments agree in sample count, so a
        // multisampled one needs multisampled depth as well.
        if (FIsMultisampleBuffer)
            glRenderbufferStorageMultisample(GL_RENDERBUFFER, FMSValue, GL_DEPTH24_STENCIL8, AWidth, AHeight);
        else
            glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, AWidth, AHeight);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, FDepthBuf);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, FDepthBuf);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        CheckStatus();
        FSize = {AWidth, AHeight};
    } catch (...) {
        Unbind(FContext);
        throw;
    }
    Unbind(FContext);
}

void TOpenGLFrameBufferObject::DestroyDepthBuffer() {
    if (FOwnsDepthBuf && FDepthBuf != 0 && Platform::GL::IsCurrent()) glDeleteRenderbuffers(1, &FDepthBuf);
}

// Uses a render buffer that belongs to the caller: the id is not stored in FDepthBuf and the
// destructor does not delete it. FSize is left as it was.
void TOpenGLFrameBufferObject::AttachDepthBuffer(std::uint32_t ABufId, const Fw::TPoint& ASize) {
    Bind(FContext);
    try {
        TRenderbufferBindingScope renderbuffer;
        glBindRenderbuffer(GL_RENDERBUFFER, ABufId);
        // Specifying storage discards what the render buffer held, also where another frame buffer
        // shares it.
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, ASize.X, ASize.Y);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, ABufId);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, ABufId);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        CheckStatus();
    } catch (...) {
        Unbind(FContext);
        throw;
    }
    Unbind(FContext);
}

void TOpenGLFrameBufferObject::Bind(Fw::TContext3D* AContext) {
    if (!IsValid()) return;
    glBindFramebuffer(GL_FRAMEBUFFER, FHandle);
    // A context that does not implement IFrameBufferStack, or a null one, gives null here, and the
    // frame buffer is bound without being recorded.
    if (auto* stack = dynamic_cast<IFrameBufferStack*>(AContext)) stack->PushFBO(this);
}

void TOpenGLFrameBufferObject::Unbind(Fw::TContext3D* AContext) {
    // The binding goes back to the frame buffer below this one on the
    // context's stack (the window's, 0, when none is left).
    GLuint handle = 0;
    // Pop first, then look at the top. With A bound and then B, B's Unbind removes B, finds A and
    // binds A again.
    if (auto* stack = dynamic_cast<IFrameBufferStack*>(AContext)) {
        stack->PopFBO();
        if (TFrameBufferObject* below = stack->TopFBO()) handle = below->Handle();
    }
    glBindFramebuffer(GL_FRAMEBUFFER, handle);
}

// New storage is given to the existing render buffers under their old names, so they stay attached
// and need no further attach call; the old contents are lost.
void TOpenGLFrameBufferObject::Resize(std::int32_t AWidth, std::int32_t AHeight) {
    FSize = {AWidth, AHeight};
    Bind(FContext);
    try {
        TRenderbufferBindingScope renderbuffer;
        if (FIsMultisampleBuffer) {
            if (FRenderBuf != 0) {
                glBindRenderbuffer(GL_RENDERBUFFER, FRenderBuf);
                glRenderbufferStorageMultisample(GL_RENDERBUFFER, FMSValue, GL_RGBA, AWidth, AHeight);
            }
            if (FDepthBuf != 0) {
                glBindRenderbuffer(GL_RENDERBUFFER, FDepthBuf);
                glRenderbufferStorageMultisample(GL_RENDERBUFFER, FMSValue, GL_DEPTH24_STENCIL8, AWidth, AHeight);
            } else {
                // This nests a second Bind and Unbind of the same frame buffer. On a context with
                // a stack, the inner Unbind pops its own entry, finds this object below it and
                // leaves it bound for the check that follows.
                CreateDepthBuffer(AWidth, AHeight);
            }
        } else {
            if (FRenderBuf != 0) {
                glBindRenderbuffer(GL_RENDERBUFFER, FRenderBuf);
                glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA, AWidth, AHeight);
            } else {
                CreateRenderBuffer(AWidth, AHeight);
            }
            if (FDepthBuf != 0) {
                glBindRenderbuffer(GL_RENDERBUFFER, FDepthBuf);
                glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, AWidth, AHeight);
            } else {
                CreateDepthBuffer(AWidth, AHeight);
            }
        }
        CheckStatus();
    } catch (...) {
        Unbind(FContext);
        throw;
    }
    Unbind(FContext);
}

// Chooses the attachments that shader outputs write to. The list is packed in enumeration order:
// for colour indexes 0 and 2, output 0 goes to attachment 0 and output 1 to attachment 2. Depth
// and stencil take no draw buffer.
void TOpenGLFrameBufferObject::Prepare(TRenderTargets ATargets) {
    if (CheckStatus()) {
        std::vector<GLenum> buffers;
        for (int i = 0; i < RenderTargetCount && buffers.size() < 16; ++i) {
            const auto target = static_cast<TRenderTarget>(i);
            if (ATargets.Contains(target) && RenderTargetColorIndex(target) >= 0)
                buffers.push_back(RenderTargetToValue(target));
        }
        // With no colour target requested, the current draw buffers stay in force.
        if (!buffers.empty()) glDrawBuffers(static_cast<GLsizei>(buffers.size()), buffers.data());
    }
    if (HasPlatformErrors())
        RaiseContextError(FContext, BufferMessages::SContextMethod, "TFrameBufferObject.Prepare()");
}

// Clears each requested target on its own with glClearBuffer, which takes the values directly and
// leaves GL's stored clear values alone. The scissor box and write masks still apply. Errors are
// checked after each target so that the message can name the step.
void TOpenGLFrameBufferObject::Clear(TRenderTargets ATargets, const Fw::TAlphaColorF& AColor, float ADepth,
                                     std::uint32_t AStencil, bool AForceDraw) {
    if (!CheckStatus()) return;
    const GLfloat color[4] = {AColor.R, AColor.G, AColor.B, AColor.A};
    for (int i = 0; i < RenderTargetCount; ++i) {
        const auto target = static_cast<TRenderTarget>(i);
        if (!ATargets.Contains(target)) continue;
        if (target == TRenderTarget::Depth) {
            glClearBufferfv(GL_DEPTH, 0, &ADepth);
            if (HasPlatformErrors())
                RaiseContextError(FContext, BufferMessages::SContextMethod,
                                  "TFrameBufferObject.Clear() - clearing depth");
        } else if (target == TRenderTarget::Stencil) {
            // glClearBufferiv takes signed values, so the stencil value is converted first.
            const GLint stencil = static_cast<GLint>(AStencil);
            glClearBufferiv(GL_STENCIL, 0, &stencil);
            if (HasPlatformErrors())
                RaiseContextError(FContext, BufferMessages::SContextMethod,
                                  "TFrameBufferObject.Clear() - clearing stencil");
        } else {
            // The draw buffer that writes the target's attachment is cleared:
            // with AForceDraw the attachment becomes draw buffer 0; otherwise
            // the draw buffer set up for it, or, when none is, draw buffer 0
            // for the moment of the clear.
            const GLenum attachment = RenderTargetToValue(target);
            // The search must cover all the draw buffers the driver offers, since an attachment
            // can sit at any position.
            GLint drawBuffers = 0;
            glGetIntegerv(GL_MAX_DRAW_BUFFERS, &drawBuffers);
            GLint index = -1;
            std::vector<GLenum> saved;
            if (AForceDraw) {
                // This setting outlasts the clear: later drawing goes to this attachment until the
                // draw buffers are set again, for example by Prepare.
                glDrawBuffers(1, &attachment);
                index = 0;
            } else {
                for (GLint d = 0; d < drawBuffers; ++d) {
                    GLint value = GL_NONE;
                    glGetIntegerv(GL_DRAW_BUFFER0 + d, &value);
                    saved.push_back(static_cast<GLenum>(value));
                    // glClearBufferfv wants the draw buffer's position, not the attachment's
                    // number. With draw buffers {attachment 0, attachment 2}, clearing attachment
                    // 2 gives index 1.
                    if (index < 0 && static_cast<GLenum>(value) == attachment) index = d;
                }
                if (index < 0) glDrawBuffers(1, &attachment);
            }
            // A negative index means that the attachment was put into draw buffer 0 just above,
            // and index stays negative so that the next test knows to restore the list.
            glClearBufferfv(GL_COLOR, index < 0 ? 0 : index, color);
            if (!AForceDraw && index < 0) {
                // Put the caller's draw buffers back (trailing NONE entries are implied).
                while (saved.size() > 1 && saved.back() == GL_NONE) saved.pop_back();
                // At least one entry is kept, so a list made up of GL_NONE alone goes back as a
                // single GL_NONE.
                glDrawBuffers(static_cast<GLsizei>(saved.size()), saved.data());
            }
            if (HasPlatformErrors())
                RaiseContextError(FContext, BufferMessages::SContextMethod,
                                  "TFrameBufferObject.Clear() - activating render target");
        }
    }
}

namespace ContextBuffersOpenGL {

// Must run before buffers are created through the registered classes.
void Initialize() {
    SetBufferObjectClass(OpenGLBufferObjectClass());
    SetFrameBufferObjectClass(OpenGLFrameBufferObjectClass());
    SetFBOTextureMapClass(OpenGLFBOTextureMapClass());
}

// Withdraws the three class objects. They are static and not freed here, so Initialize can
// register the same ones again.
void Finalize() {
    SetBufferObjectClass(nullptr);
    SetFrameBufferObjectClass(nullptr);
    SetFBOTextureMapClass(nullptr);
}

}  // namespace ContextBuffersOpenGL

}  // namespace Tavolin

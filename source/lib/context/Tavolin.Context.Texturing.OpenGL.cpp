/*
 * Creates, fills, clears, reads back and deletes the GL textures behind the engine's texture
 * classes, and translates the engine's formats, wraps and data types into GL values.
 * InitializeTexture allocates storage without pixels and stores the GL name as the texture's
 * handle; the update methods fill that storage and FinalizeTexture deletes it. Transfers run
 * inside scope objects that put the caller's texture binding and pixel-store state back, also when
 * an exception leaves. GL reports errors through a queue, so the methods read it after their calls
 * and raise what they find. Initialize has to run before the engine creates textures of these
 * classes.
 */
#include "lib/context/Tavolin.Context.Texturing.OpenGL.h"

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "framework/graphics/Context3D.h"
#include "framework/rtl/Encoding.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/RecordFiles.h"
#include "framework/rtl/Streams.h"
#include "lib/context/Tavolin.Context.Types.OpenGL.h"
#include "lib/context/Tavolin.Context.Types.h"
#include "platform/gl/GL.h"
#include "platform/gl/GLContext.h"

namespace Tavolin {

namespace {

using PF = TPixelFormatEx;
using Kind = TTavolinTextureKind;

// Indexed by the ordinal of TPixelFormatEx, so the order must follow that enumeration exactly; a
// new format needs its value at the same index. Too few values would compile and leave zeros at
// the end. The table mixes sized internal formats and transfer formats, because one conversion
// serves both.
constexpr std::array<GLenum, PixelFormatExCount> GLFormatValues{
    0,                     // None
    GL_RGB, GL_RGBA, GL_BGR, GL_BGRA, GL_RGBA16F,
    GL_BGR, GL_BGRA, GL_BGR, GL_BGRA, GL_BGR,  // BGR_565, BGRA4, BGR4, BGR5_A1, BGR5
    GL_BGRA, GL_RGBA,                          // BGR10_A2, RGB10_A2
    GL_LUMINANCE, GL_LUMINANCE_ALPHA, GL_LUMINANCE_ALPHA, GL_LUMINANCE, GL_ALPHA,
    GL_R16F, GL_RG16F, GL_RGBA16F, GL_R32F, GL_RG32F, GL_RGBA32F,
    GL_RED, GL_R8, GL_R8_SNORM, GL_RED_INTEGER, GL_R8UI, GL_R8I, GL_R16UI, GL_R16I, GL_R32UI, GL_R32I,
    GL_RG, GL_RG8, GL_RG8_SNORM, GL_RG_INTEGER, GL_RG8UI, GL_RG8I, GL_RG16UI, GL_RG16I, GL_RG32UI, GL_RG32I,
    GL_RGB8, GL_SRGB8, GL_RGB565, GL_RGB8_SNORM, GL_R11F_G11F_B10F, GL_RGB9_E5, GL_RGB16F, GL_RGB32F,
    GL_RGB_INTEGER, GL_RGB8UI, GL_RGB8I, GL_RGB16UI, GL_RGB16I, GL_RGB32UI, GL_RGB32I,
    GL_RGBA8, GL_SRGB8_ALPHA8, GL_RGBA8_SNORM, GL_RGB5_A1, GL_RGBA4,
    GL_RGBA_INTEGER, GL_RGBA8UI, GL_RGBA8I, GL_RGB10_A2UI, GL_RGBA16UI, GL_RGBA16I, GL_RGBA32I, GL_RGBA32UI,
    GL_STENCIL_INDEX, GL_DEPTH_COMPONENT, GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT32,
    GL_DEPTH24_STENCIL8, GL_DEPTH32F_STENCIL8, GL_DEPTH_STENCIL,
};

const TOpenGLPixelFormatExHelper OpenGLPixelFormatHelper;
const TOpenGLTavolinTextureWrapHelper OpenGLWrapHelper;
const TOpenGLTavolinTextureDataTypeHelper OpenGLDataTypeHelper;

// False makes Clear take its upload path even where the driver offers glClearTexImage.
bool GClearTexImageAllowed = true;

std::int32_t TextureErrorCode(std::uint32_t ACode) { return static_cast<std::int32_t>(ACode); }

// Restores the active texture unit when it leaves.
class TActiveUnitScope {
public:
    // The query answers the enumerant itself, GL_TEXTURE0 + 3 for unit 3, so the destructor can
    // hand the value back unchanged.
    TActiveUnitScope() { glGetIntegerv(GL_ACTIVE_TEXTURE, &FSaved); }
    ~TActiveUnitScope() { glActiveTexture(static_cast<GLenum>(FSaved)); }
    TActiveUnitScope(const TActiveUnitScope&) = delete;
    TActiveUnitScope& operator=(const TActiveUnitScope&) = delete;

private:
    GLint FSaved = GL_TEXTURE0;
};

// Saves the texture bound to a target (of the active unit) and binds it back
// on Restore or when it leaves.
class TTextureBindingScope {
public:
    // ABinding and ATarget must name the same kind of texture, as GetBindingAndKind supplies them.
    // The binding belongs to the active unit, so construct this after glActiveTexture and after
    // any TActiveUnitScope: destruction in reverse order then restores the binding before the unit
    // changes back.
    TTextureBindingScope(GLenum ABinding, GLenum ATarget) : FTarget(ATarget) { glGetIntegerv(ABinding, &FSaved); }
    ~TTextureBindingScope() { Restore(); }
    TTextureBindingScope(const TTextureBindingScope&) = delete;
    TTextureBindingScope& operator=(const TTextureBindingScope&) = delete;
    void Restore() {
        // Callers restore early to have errors of the rebind counted in their check; the
        // destructor must not bind a second time after that.
        if (FDone) return;
        FDone = true;
        glBindTexture(FTarget, static_cast<GLuint>(FSaved));
    }

private:
    GLenum FTarget;
    GLint FSaved = 0;
    bool FDone = false;
};

// The pixel-store state of one transfer.
class TPixelStateScope {
public:
    TPixelStateScope(std::int32_t AWidth, std::int32_t AHeight, std::int32_t ADepth, std::int32_t ABytesPerPixel,
                     std::int32_t APitch) {
        // Pushes the client pixel-store state, so each scope owes exactly one pop. A pitch of 0
        // stands for tightly packed rows.
        GLTextureSetup::SetPixelState(AWidth, AHeight, ADepth, ABytesPerPixel, APitch);
    }
    ~TPixelStateScope() { Release(); }
    TPixelStateScope(const TPixelStateScope&) = delete;
    TPixelStateScope& operator=(const TPixelStateScope&) = delete;
    void Release() {
        // Keeps an early Release and the destructor from popping twice, which would take away the
        // state of an enclosing scope.
        if (FDone) return;
        FDone = true;
        GLTextureSetup::UnsetPixelState();
    }

private:
    bool FDone = false;
};

// What the set-up reads from a texture of either kind.
struct TTextureValues {
    // Null for a plain framework texture. The defaults of the fields below then describe an
    // ordinary 2D texture on unit 0.
    TTavolinTexture* Engine = nullptr;
    std::int32_t Unit = 0;
    Kind TextureKind = Kind::Texture2D;
    GLenum Binding = GL_TEXTURE_BINDING_2D;
    GLenum Target = GL_TEXTURE_2D;
    GLenum WrapS = GL_REPEAT, WrapT = GL_REPEAT, WrapR = GL_REPEAT;
    Fw::TTextureStyles Styles;
    std::uint32_t InternalFormat = 0, Format = 0, DataType = 0;
    std::int32_t Depth = 0;
    std::int32_t BytesPerPixel = 0;
    std::string ClassName;
};

// Gathers everything the GL calls need in one place, so the set-up code need not care which kind
// of texture it has. An engine texture answers for itself; a plain framework texture gets fixed
// values.
TTextureValues ReadValues(Fw::TTexture& ATexture) {
    TTextureValues v;
    v.Engine = dynamic_cast<TTavolinTexture*>(&ATexture);
    if (v.Engine != nullptr) {
        TTavolinTexture& t = *v.Engine;
        // A negative unit counts as unit 0.
        v.Unit = t.TextureUnit() < 0 ? 0 : t.TextureUnit();
        v.TextureKind = t.Kind();
        std::uint32_t binding = 0, target = 0;
        t.GetBindingAndKind(binding, target);
        v.Binding = binding;
        v.Target = target;
        v.WrapS = TTavolinTextureWrapHelper::ToValue(t.WrapS());
        v.WrapT = TTavolinTextureWrapHelper::ToValue(t.WrapT());
        v.WrapR = TTavolinTextureWrapHelper::ToValue(t.WrapR());
        v.Styles = t.AllStyles();
        t.GetFormatAndType(v.InternalFormat, v.Format, v.DataType);
        v.Depth = t.Depth();
        v.BytesPerPixel = PixelFormatExBytes(t.Components());
        v.ClassName = std::string(t.ClassName());
    } else {
        v.WrapS = v.WrapT = v.WrapR = TTavolinTextureWrapHelper::ToValue(TTavolinTextureWrap::Repeated);
        v.Styles = ATexture.Style();
        // A plain texture is stored as RGBA8 and transferred as BGRA bytes whatever its own pixel
        // format; that format only decides BytesPerPixel.
        v.InternalFormat = TPixelFormatExHelper::ToValue(PF::RGBA8);
        v.Format = TPixelFormatExHelper::ToValue(PF::BGRA);
        v.DataType = TTavolinTextureDataTypeHelper::ToValue(TTavolinTextureDataType::dtUnsignedByte);
        // The cast relies on the framework's pixel formats having the same ordinals as their
        // TPixelFormatEx counterparts.
        v.BytesPerPixel = PixelFormatExBytes(static_cast<PF>(static_cast<std::uint8_t>(ATexture.PixelFormat())));
        v.ClassName = "TTexture";
    }
    // A render target with mip-maps gets none, except a cube map.
    if (v.TextureKind != Kind::CubeMap && v.Styles.Contains(Fw::TTextureStyle::RenderTarget))
        v.Styles.Exclude(Fw::TTextureStyle::MipMaps);
    return v;
}

// The kinds that have a third extent: they are allocated with glTexImage3D and take a wrap mode
// for R as well.
bool IsVolumeKind(Kind AKind) {
    return AKind == Kind::Texture3D || AKind == Kind::ImageTexture3D || AKind == Kind::Array2D;
}

std::string ErrorDetail(const TTextureValues& AValues, std::uint32_t ACode) {
    // An engine texture can name its formats in words; for a plain one only the GL numbers are at
    // hand.
    if (AValues.Engine != nullptr) {
        return Fw::Format("%s (Error = %d) internal-format=%s, format=%s, type=%s", AValues.ClassName,
                          TextureErrorCode(ACode), TPixelFormatExHelper::ToString(AValues.Engine->Components()),
                          TPixelFormatExHelper::ToString(AValues.Engine->Format()),
                          TTavolinTextureDataTypeHelper::ToString(AValues.Engine->DataType()));
    }
    return Fw::Format("%s (Error = %d) internal-format=%d, format=%d", AValues.ClassName, TextureErrorCode(ACode),
                      AValues.InternalFormat, AValues.Format);
}

void ApplyWraps(const TTextureValues& AValues) {
    // Sets parameters of whatever is bound to the target on the active unit, so the caller binds
    // the texture first.
    glTexParameteri(AValues.Target, GL_TEXTURE_WRAP_S, static_cast<GLint>(AValues.WrapS));
    glTexParameteri(AValues.Target, GL_TEXTURE_WRAP_T, static_cast<GLint>(AValues.WrapT));
    if (IsVolumeKind(AValues.TextureKind))
        glTexParameteri(AValues.Target, GL_TEXTURE_WRAP_R, static_cast<GLint>(AValues.WrapR));
}

void SetUpCubeMapLevels(GLuint AName) {
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAX_LEVEL, 9);
    // Reads the whole error queue, so an error of the wrap or filter calls just before also
    // surfaces here, under the cube map message.
    if (const std::uint32_t code = GetGLErrors())
        throw Fw::Exception(Fw::Format(GLTextureSetup::SCubeMapStorage, AName, TextureErrorCode(code)));
}

// The extent of a mip level, halved per level and rounded down, but never below 1: 100 at level 3
// gives 12, and 5 at level 3 gives 1. Level 0 answers the size unchanged, so an extent of 0 stays
// 0 there.
std::int32_t LevelSize(std::int32_t ASize, std::int32_t ALevel) {
    if (ALevel <= 0) return ASize;
    // A 32-bit value must not be shifted by 32 or more, and from level 31 on the result is 1
    // anyway.
    if (ALevel >= 31) return 1;
    const std::int32_t s = ASize >> ALevel;
    return s < 1 ? 1 : s;
}

std::string ExceptionMessage(const std::exception& AError) {
    if (const auto* e = dynamic_cast<const Fw::Exception*>(&AError)) return e->Message();
    return AError.what();
}

void CheckCallerBuffer(std::string_view AWhere, std::int64_t AGiven, std::int64_t ANeeded) {
    // Callers with a null buffer pass 0 as the given size, so null is refused whenever at least
    // one byte is needed.
    if (AGiven < ANeeded) throw Fw::Exception(Fw::Format(TexturingMessages::SBufferTooSmall, AWhere, AGiven, ANeeded));
}

}  // namespace

// ---------------------------------------------------------------------------
// Helper classes

std::uint32_t TOpenGLPixelFormatExHelper::DoToValue(TPixelFormatEx AFormat) const {
    const auto i = static_cast<std::size_t>(AFormat);
    // A value outside the enumeration answers GL_BGRA instead of reading past the table.
    return i < GLFormatValues.size() ? GLFormatValues[i] : GL_BGRA;
}

bool TOpenGLPixelFormatExHelper::DoIsIntegerTexture(std::uint32_t AFormat) const {
    // Lists sized internal formats as well as transfer formats. SetTextureFiltering asks with the
    // internal format, so an integer format left out here would be given linear filters.
    switch (AFormat) {
        case GL_RED_INTEGER: case GL_RG_INTEGER: case GL_RGB_INTEGER: case GL_RGBA_INTEGER: case GL_RGB10_A2UI:
        case GL_R8UI: case GL_R8I: case GL_R16UI: case GL_R16I: case GL_R32UI: case GL_R32I:
        case GL_RG8UI: case GL_RG8I: case GL_RG16UI: case GL_RG16I: case GL_RG32UI: case GL_RG32I:
        case GL_RGB8UI: case GL_RGB8I: case GL_RGB16UI: case GL_RGB16I: case GL_RGB32UI: case GL_RGB32I:
        case GL_RGBA8UI: case GL_RGBA8I: case GL_RGBA16UI: case GL_RGBA16I: case GL_RGBA32UI: case GL_RGBA32I:
            return true;
        default:
            return false;
    }
}

std::uint32_t TOpenGLTavolinTextureWrapHelper::DoToValue(TTavolinTextureWrap AWrap) const {
    switch (AWrap) {
        case TTavolinTextureWrap::Clamp: return GL_CLAMP;
        case TTavolinTextureWrap::ClampToEdge: return GL_CLAMP_TO_EDGE;
        case TTavolinTextureWrap::ClampToBorder: return GL_CLAMP_TO_BORDER;
        case TTavolinTextureWrap::Repeated: return GL_REPEAT;
        case TTavolinTextureWrap::MirroredRepeat: return GL_MIRRORED_REPEAT;
    }
    // Reached only by a value cast from outside the enumeration.
    return GL_REPEAT;
}

std::uint32_t TOpenGLTavolinTextureDataTypeHelper::DoToValue(TTavolinTextureDataType AType) const {
    using DT = TTavolinTextureDataType;
    switch (AType) {
        case DT::dtByte: return GL_BYTE;
        case DT::dtUnsignedByte: return GL_UNSIGNED_BYTE;
        case DT::dtShort: return GL_SHORT;
        case DT::dtUnsignedShort: return GL_UNSIGNED_SHORT;
        case DT::dtInt: return GL_INT;
        case DT::dtUnsignedInt: return GL_UNSIGNED_INT;
        case DT::dtFloat: return GL_FLOAT;
        case DT::dtHalfFloat: return GL_HALF_FLOAT;
        case DT::dt2Bytes: return GL_2_BYTES;
        case DT::dt3Bytes: return GL_3_BYTES;
        case DT::dt4Bytes: return GL_4_BYTES;
        case DT::dtDouble: return GL_DOUBLE;
    }
    // As with the wraps, a value outside the enumeration gets a usable default.
    return GL_UNSIGNED_BYTE;
}

// ---------------------------------------------------------------------------
// Transfers

std::uint32_t GetTextureByTextureIndex(std::int32_t AIndex) {
    // Unit 5 gives GL_TEXTURE0 + 5. Zero, negative indexes and those above 31 all answer unit 0.
    return (AIndex >= 1 && AIndex <= 31) ? GL_TEXTURE0 + static_cast<std::uint32_t>(AIndex) : GL_TEXTURE0;
}

// Bytes of one texel in client memory: channels times the size of one component. GL_RGBA with
// GL_HALF_FLOAT gives 4 * 2 = 8. A pair the two tables do not cover raises, so callers learn of it
// before GL touches any memory.
std::int64_t TexelTransferSize(std::uint32_t AFormat, std::uint32_t ADataType) {
    int channels = 0;
    bool integer = false;
    switch (AFormat) {
        case GL_RED: case GL_GREEN: case GL_BLUE: case GL_ALPHA: case GL_LUMINANCE: case GL_STENCIL_INDEX:
        case GL_DEPTH_COMPONENT:
            channels = 1; break;
        case GL_RG: case GL_LUMINANCE_ALPHA: channels = 2; break;
        case GL_RGB: case GL_BGR: channels = 3; break;
        case GL_RGBA: case GL_BGRA: channels = 4; break;
        case GL_RED_INTEGER: case GL_GREEN_INTEGER: case GL_BLUE_INTEGER: case GL_ALPHA_INTEGER:
            channels = 1; integer = true; break;
        case GL_RG_INTEGER: channels = 2; integer = true; break;
        case GL_RGB_INTEGER: case GL_BGR_INTEGER: channels = 3; integer = true; break;
        case GL_RGBA_INTEGER: case GL_BGRA_INTEGER: channels = 4; integer = true; break;
        default: channels = 0; break;  // sized formats and depth-stencil need other types
    }
    int typeSize = 0;
    switch (ADataType) {
        case GL_BYTE: case GL_UNSIGNED_BYTE: typeSize = 1; break;
        case GL_SHORT: case GL_UNSIGNED_SHORT: typeSize = 2; break;
        case GL_INT: case GL_UNSIGNED_INT: typeSize = 4; break;
        // GL takes no floating-point data for integer formats, so such a pair ends with size 0 and
        // raises below.
        case GL_HALF_FLOAT: typeSize = integer ? 0 : 2; break;
        case GL_FLOAT: typeSize = integer ? 0 : 4; break;
        default: typeSize = 0; break;
    }
    if (channels == 0 || typeSize == 0) {
        // Name the pair as far as the engine's vocabulary knows it.
        std::string format = "?", type = "?";
        // Several engine formats share one GL value (GL_BGR appears more than once), and the first
        // match wins. The message therefore carries the raw numbers beside the names.
        for (int i = 0; i < PixelFormatExCount; ++i)
            if (GLFormatValues[static_cast<std::size_t>(i)] == AFormat) {
                format = TPixelFormatExHelper::ToString(static_cast<PF>(i));
                break;
            }
        // Walks the ordinals of the twelve data types that DoToValue translates; a new type needs
        // a higher bound here to be named in the message.
        for (int i = 0; i < 12; ++i) {
            const auto dt = static_cast<TTavolinTextureDataType>(i);
            if (OpenGLDataTypeHelper.DoToValue(dt) == ADataType) {
                type = TTavolinTextureDataTypeHelper::ToString(dt);
                break;
            }
        }
        throw Fw::Exception(Fw::Format(TexturingMessages::SInvalidTransfer, format, AFormat, type, ADataType));
    }
    return static_cast<std::int64_t>(channels) * typeSize;
}

std::int64_t TransferSize(std::uint32_t AFormat, std::uint32_t ADataType, std::int64_t AWidth, std::int64_t AHeight,
                          std::int64_t ADepth) {
    // Asked before the extents are looked at, so an impossible pair raises even for an empty
    // image.
    const std::int64_t texel = TexelTransferSize(AFormat, ADataType);
    if (AWidth <= 0 || AHeight <= 0 || ADepth <= 0) return 0;
    // Counts tightly packed rows, which fits the alignment of 1 that SetPixelState sets: 5 x 3
    // texels of GL_RGB bytes need 45 bytes, with no padding. In 64 bits, 16384 x 16384 texels of
    // 16 bytes make 4294967296 bytes, which 32 bits could not hold.
    return texel * AWidth * AHeight * ADepth;
}

// ---------------------------------------------------------------------------
// Texture set-up

namespace GLTextureSetup {

namespace {
// The client attribute stack depth read after the last push or pop.
GLint GPixelStateDepth = 0;
}  // namespace

// Saves the caller's pixel-store state on GL's client stack and sets a known one for a single
// transfer. UnsetPixelState is its counterpart, and TPixelStateScope pairs the two.
void SetPixelState(std::int32_t AWidth, std::int32_t, std::int32_t ADepth, std::int32_t ABytesPerPixel,
                   std::int32_t APitch) {
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glGetIntegerv(GL_CLIENT_ATTRIB_STACK_DEPTH, &GPixelStateDepth);
    // Start from the defaults, whatever the caller left set.
    glPixelStorei(GL_UNPACK_SWAP_BYTES, GL_FALSE);
    glPixelStorei(GL_UNPACK_LSB_FIRST, GL_FALSE);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_UNPACK_SKIP_IMAGES, 0);
    glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, 0);
    glPixelStorei(GL_PACK_SWAP_BYTES, GL_FALSE);
    glPixelStorei(GL_PACK_LSB_FIRST, GL_FALSE);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_PACK_SKIP_IMAGES, 0);
    glPixelStorei(GL_PACK_IMAGE_HEIGHT, 0);
    // Rows are tightly packed: alignment 1 both ways, so odd widths of 1-
    // and 3-byte texels are neither padded nor over-read. A pitch of 4-byte
    // texels that is not the row size gives the row length.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // Only a single image of 4-byte texels may have a pitch of its own; a depth above 0 or another
    // texel size is read as tightly packed.
    const bool pitched = ADepth <= 0 && ABytesPerPixel == 4 && APitch > 0 && APitch != AWidth * ABytesPerPixel;
    // GL wants the row length in texels, not bytes: with width 100 and pitch 512, the pitch
    // differs from 400 and the row length becomes 128. Zero tells GL to use the width of the
    // image.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, pitched ? APitch / 4 : 0);
}

// Pops only what a push left: an unmatched pop would leave a stack underflow
// in the error queue for the next, unrelated check.
void UnsetPixelState() {
    if (GPixelStateDepth <= 0) return;
    glPopClientAttrib();
    // Asked again instead of counted down, so the value follows GL's own stack when scopes are
    // nested.
    glGetIntegerv(GL_CLIENT_ATTRIB_STACK_DEPTH, &GPixelStateDepth);
}

std::int32_t PixelStateDepth() { return GPixelStateDepth; }

void SetTextureFiltering(const Fw::TTexture& ATexture, Fw::TTextureStyles AStyles, std::uint32_t ATarget,
                         std::uint32_t AInternalFormat) {
    // GL treats an integer texture with linear filters as incomplete and does not sample it
    // properly, so the texture's own filter choice is passed over here.
    if (TPixelFormatExHelper::IsIntegerTexture(AInternalFormat)) {
        glTexParameteri(ATarget, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(ATarget, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    } else {
        // Mip-maps matter to the minifying filter only, as GL has no magnifying filter that uses
        // them.
        const bool mipMaps = AStyles.Contains(Fw::TTextureStyle::MipMaps);
        switch (ATexture.MagFilter()) {
            case Fw::TTextureFilter::Nearest: glTexParameteri(ATarget, GL_TEXTURE_MAG_FILTER, GL_NEAREST); break;
            case Fw::TTextureFilter::Linear: glTexParameteri(ATarget, GL_TEXTURE_MAG_FILTER, GL_LINEAR); break;
        }
        switch (ATexture.MinFilter()) {
            case Fw::TTextureFilter::Nearest:
                glTexParameteri(ATarget, GL_TEXTURE_MIN_FILTER, mipMaps ? GL_NEAREST_MIPMAP_NEAREST : GL_NEAREST);
                break;
            case Fw::TTextureFilter::Linear:
                glTexParameteri(ATarget, GL_TEXTURE_MIN_FILTER, mipMaps ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
                break;
        }
    }
    // Outside the branches above, as the level range applies to integer textures too. For a cube
    // map the callers run SetUpCubeMapLevels after this, and its range then replaces this one.
    if (AStyles.Contains(Fw::TTextureStyle::MipMaps)) {
        glTexParameteri(ATarget, GL_TEXTURE_BASE_LEVEL, 0);
        glTexParameteri(ATarget, GL_TEXTURE_MAX_LEVEL, 16);
    }
}

std::string DiagnosticsFilePath() { return Fw::RecordFilePath(DiagnosticsFileName); }

std::string DiagnosticsText(const std::string& AError) {
    // Without a current context the limits are reported as 0 instead of being queried.
    const bool valid = Platform::GL::IsCurrent();
    auto query = [valid](GLenum AName) -> std::int32_t {
        if (!valid) return 0;
        GLint value = 0;
        glGetIntegerv(AName, &value);
        return value;
    };
    return Fw::Format(
        "Error: %s\r\nVendor-Name: %s\r\nRenderer-Name: %s\r\nVersion: %s\r\nExtensions: %s\r\nMaxTextureSize: "
        "%d\r\nMaxTexture3DSize: %d\r\nTextureUnitCount: %d\r\nMaxTextureImageUnits: "
        "%d\r\nMaxVertexShaderUniformBlocks: %d\r\nMaxFragmentShaderUniformBlocks: %d\r\nMaxUniformBlockSize: "
        "%d\r\nMaxDrawBuffers: %d\r\n",
        AError, Platform::GL::GetString(GL_VENDOR), Platform::GL::GetString(GL_RENDERER),
        Platform::GL::GetString(GL_VERSION), Platform::GL::GetString(GL_EXTENSIONS), query(GL_MAX_TEXTURE_SIZE),
        query(GL_MAX_3D_TEXTURE_SIZE), query(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS), query(GL_MAX_TEXTURE_IMAGE_UNITS),
        query(GL_MAX_VERTEX_UNIFORM_BLOCKS), query(GL_MAX_FRAGMENT_UNIFORM_BLOCKS), query(GL_MAX_UNIFORM_BLOCK_SIZE),
        query(GL_MAX_DRAW_BUFFERS));
}

void WriteDiagnosticsFile(const std::string& AError) {
    const std::string text = DiagnosticsText(AError);
    // The single-byte code page, without byte-order mark.
    std::vector<std::uint8_t> bytes;
    // Text that is not valid UTF-8, for example when it carries foreign bytes from an error
    // message, cannot be converted and is written byte for byte.
    if (Fw::IsValidUtf8(text))
        bytes = Fw::TEncoding::ANSI().GetBytes(text);
    else
        bytes.assign(text.begin(), text.end());
    // Replaced whole or, when that fails, kept as it was (and the failure
    // only logged).
    Fw::WriteRecordFile(DiagnosticsFilePath(), [&bytes](const std::string& APath) {
        Fw::TAtomicFileStream file(APath);
        // An empty vector may have a null data pointer, so nothing is written for it; the commit
        // still follows.
        if (!bytes.empty()) file.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
        file.Commit();
    });
}

void SetClearTexImageAllowed(bool AValue) { GClearTexImageAllowed = AValue; }

bool ClearTexImageAvailable() {
    // The order matters: the epoxy queries need a current context, so they come after IsCurrent.
    // epoxy_gl_version answers major * 10 + minor, so 44 is GL 4.4, where glClearTexImage became
    // part of the core.
    return GClearTexImageAllowed && Platform::GL::IsCurrent() &&
           (epoxy_gl_version() >= 44 || epoxy_has_gl_extension("GL_ARB_clear_texture"));
}

namespace {

// Allocates the storage for a texture and sets its parameters, without any pixels. With a handle
// already set, the storage is defined anew under the same GL name. If anything raises, the handle
// keeps its former value.
void DoInitializeTexture(Fw::TTexture& ATexture, bool AClassValid) {
    if (!AClassValid) throw Fw::Exception(std::string(SInvalidContext));
    // Not an error: the handle stays 0, and callers such as UpdateBuffer test for that before they
    // go on.
    if (!Platform::GL::IsCurrent()) return;
    auto* engine = dynamic_cast<TTavolinTexture*>(&ATexture);
    // A texture without a format has no storage to allocate, so it stays without a handle until it
    // gets one.
    const bool noFormat =
        engine != nullptr ? engine->Components() == PF::None : ATexture.PixelFormat() == Fw::TPixelFormat::None;
    if (noFormat) return;
    // An error left by earlier, unrelated work must not cost this texture
    // its creation: it is reported and cleared.
    if (const std::uint32_t pending = GetGLErrors())
        Fw::Log::d(Fw::Format(SPendingError, engine ? std::string(engine->ClassName()) : "TTexture",
                              TextureErrorCode(pending)));

    const TTextureValues v = ReadValues(ATexture);
    // The unit is saved, then switched, and only then is the binding saved, because the binding to
    // preserve is the one on the texture's own unit.
    TActiveUnitScope unit;
    glActiveTexture(GetTextureByTextureIndex(v.Unit));
    TTextureBindingScope binding(v.Binding, v.Target);

    GLuint name = static_cast<GLuint>(ATexture.Handle());
    // Remembered for the catch block, which may delete only a name generated here.
    const bool newName = name == 0;
    if (newName) glGenTextures(1, &name);
    try {
        glBindTexture(v.Target, name);
        ApplyWraps(v);
        if (engine != nullptr) {
            const Fw::TAlphaColorF& c = engine->BorderColor();
            const GLfloat border[4] = {c.R, c.G, c.B, c.A};
            glTexParameterfv(v.Target, GL_TEXTURE_BORDER_COLOR, border);
        }
        // Wraps, border and filters are stored in the texture object, so they can be set before
        // there is any storage.
        SetTextureFiltering(ATexture, v.Styles, v.Target, v.InternalFormat);
        if (v.TextureKind == Kind::CubeMap) SetUpCubeMapLevels(name);

        const std::int32_t w = ATexture.Width(), h = ATexture.Height(), d = v.Depth;
        TPixelStateScope pixelState(w, h, d, v.BytesPerPixel, 0);
        const auto internal = static_cast<GLint>(v.InternalFormat);
        switch (v.TextureKind) {
            case Kind::CubeMap:
                // The six faces have consecutive enumerants that start at the positive X face.
                for (GLenum face = 0; face < 6; ++face)
                    glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, internal, w, h, 0, v.Format, v.DataType,
                                 nullptr);
                break;
            case Kind::Texture3D:
            case Kind::ImageTexture3D:
            case Kind::Array2D: {
                glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
                const std::int32_t levels = engine != nullptr ? engine->MipMapLevels() : 0;
                // With 64 x 64 x 16 and 5 levels, this allocates edges of 64, 32, 16, 8 and 4 with
                // depths of 16, 8, 4, 2 and 1.
                if (v.TextureKind == Kind::ImageTexture3D && levels > 1) {
                    // Each level half the size of the one before, down to 1.
                    glTexParameteri(v.Target, GL_TEXTURE_BASE_LEVEL, 0);
                    // The last level is one less than their number. A higher limit would make GL
                    // expect levels that were not allocated and treat the texture as incomplete.
                    glTexParameteri(v.Target, GL_TEXTURE_MAX_LEVEL, levels - 1);
                    for (std::int32_t level = 0; level < levels; ++level)
                        glTexImage3D(v.Target, level, internal, LevelSize(w, level), LevelSize(h, level),
                                     LevelSize(d, level), 0, v.Format, v.DataType, nullptr);
                } else {
                    glTexImage3D(v.Target, 0, internal, w, h, d, 0, v.Format, v.DataType, nullptr);
                }
                break;
            }
            default:
                glTexImage2D(v.Target, 0, internal, w, h, 0, v.Format, v.DataType, nullptr);
                break;
        }
        // Checked before mip-maps are made, so a refused allocation is reported with its formats;
        // the second check below covers the mip-maps and the restored state.
        if (const std::uint32_t code = GetGLErrors())
            RaiseContextError(nullptr, SCannotCreateTexture, ErrorDetail(v, code));
        pixelState.Release();
        if (v.Styles.Contains(Fw::TTextureStyle::MipMaps)) glGenerateMipmap(v.Target);
        // Restored before the last check, so that an error of the rebind is not left in the queue
        // for unrelated code.
        binding.Restore();
        if (const std::uint32_t code = GetGLErrors())
            RaiseContextError(nullptr, SCannotCreateTexture,
                              Fw::Format("%s (Error = %d)", v.ClassName, TextureErrorCode(code)));
    } catch (...) {
        // The caller's texture goes back first, so the name is no longer bound on this unit when
        // it is deleted. The scope's destructor then does nothing more.
        binding.Restore();
        // A name the texture had before is kept, since its handle still refers to it.
        if (newName) glDeleteTextures(1, &name);
        throw;
    }
    // The last step, so the handle never holds a name that the catch block has deleted.
    ATexture.SetHandle(name);
}

}  // namespace

void InitializeTexture(Fw::TTexture& ATexture, bool AClassValid) {
    try {
        DoInitializeTexture(ATexture, AClassValid);
    } catch (const std::exception& e) {
        // The texture's error explains the failure: nothing of the
        // diagnostics file ever takes its place.
        try {
            WriteDiagnosticsFile(ExceptionMessage(e));
        } catch (const std::exception& fileError) {
            Fw::Log::d(Fw::Format("<WARNING> %s not written: %s", std::string(DiagnosticsFileName),
                                  ExceptionMessage(fileError)));
        }
        // Raises the texture's original exception again; by now the inner handler is finished, so
        // this cannot be the file's error.
        throw;
    }
}

// Brings an existing texture up to date: parameters first, then pixels, then mip-maps. Without a
// context or a handle it does nothing, so InitializeTexture has to come first.
void UpdateTexture(Fw::TTexture& ATexture, const void* ABits, std::int32_t APitch) {
    if (!Platform::GL::IsCurrent() || ATexture.Handle() == 0) return;
    const TTextureValues v = ReadValues(ATexture);
    TActiveUnitScope unit;
    glActiveTexture(GetTextureByTextureIndex(v.Unit));
    TTextureBindingScope binding(v.Binding, v.Target);
    const auto name = static_cast<GLuint>(ATexture.Handle());
    glBindTexture(v.Target, name);
    // Applied on each update, so that wraps and filters changed since the set-up take effect.
    ApplyWraps(v);
    SetTextureFiltering(ATexture, v.Styles, v.Target, v.InternalFormat);
    if (v.TextureKind == Kind::CubeMap) SetUpCubeMapLevels(name);

    // The content of a render target comes from drawing, so an upload is left out and only its
    // parameters and mip-maps are renewed.
    if (!v.Styles.Contains(Fw::TTextureStyle::RenderTarget)) {
        const std::int32_t w = ATexture.Width(), h = ATexture.Height(), d = v.Depth;
        // The texture's own buffer goes before ABits. Its rows are tightly packed, so the caller's
        // pitch is dropped along with ABits.
        const bool own = v.Engine != nullptr && v.Engine->Buffer() != nullptr;
        const void* data = own ? v.Engine->Buffer() : ABits;
        const std::int32_t pitch = own ? 0 : APitch;
        // Declared inside this block, so an exception on the way out also restores the pixel-store
        // state.
        TPixelStateScope pixelState(w, h, d, v.BytesPerPixel, pitch);
        const std::string where = v.ClassName + ".UpdateTexture";
        switch (v.TextureKind) {
            case Kind::CubeMap:
            case Kind::Texture2D: {
                if (data != nullptr) {
                    const std::int64_t image = TransferSize(v.Format, v.DataType, w, h);
                    if (own) {
                        CheckCallerBuffer(where, v.Engine->BufferSize(), image);
                    } else if (APitch > 0) {
                        // Amounts to asking that the pitch covers a row. For 100 x 50 texels of 4
                        // bytes and pitch 512, 25600 bytes are given and 400 + 512 * 49 = 25488
                        // needed, which passes; with pitch 300, 15000 are given and 15100 needed,
                        // which raises. The test of h avoids a division by zero.
                        CheckCallerBuffer(where, static_cast<std::int64_t>(APitch) * h,
                                          image / (h > 0 ? h : 1) + static_cast<std::int64_t>(APitch) * (h - 1));
                    }
                    // The framework's pictures hold BGRA bytes: a texture
                    // declared RGBA of bytes takes them as BGRA, so red and
                    // blue stay in place.
                    const GLenum upload =
                        !own && v.Format == GL_RGBA && v.DataType == GL_UNSIGNED_BYTE ? GL_BGRA : v.Format;
                    if (v.TextureKind == Kind::CubeMap) {
                        // One picture goes to all six faces; UpdateCubeMapFace is the way to give
                        // them different ones.
                        for (GLenum face = 0; face < 6; ++face)
                            glTexSubImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, 0, 0, w, h, upload,
                                            v.DataType, data);
                    } else {
                        glTexSubImage2D(v.Target, 0, 0, 0, w, h, upload, v.DataType, data);
                    }
                }
                break;
            }
            case Kind::Texture3D:
            case Kind::Array2D: {
                // Level 0 again; the texture's own buffer is uploaded when it
                // holds the whole volume (a 2D picture is never read as one).
                const std::int64_t volume = TransferSize(v.Format, v.DataType, w, h, d);
                // With null data glTexImage3D still defines the storage anew but leaves its
                // content undefined.
                const void* volumeData = own && v.Engine->BufferSize() >= volume ? data : nullptr;
                glTexImage3D(v.Target, 0, static_cast<GLint>(v.InternalFormat), w, h, d, 0, v.Format, v.DataType,
                             volumeData);
                break;
            }
            default:
                break;
        }
        // Popped before the queue is read, so the check covers the pop as well.
        pixelState.Release();
        if (const std::uint32_t code = GetGLErrors())
            RaiseContextError(nullptr, SCannotUploadPixels, ErrorDetail(v, code));
    }
    // After the upload, as the smaller levels are computed from the new level 0.
    if (v.Styles.Contains(Fw::TTextureStyle::MipMaps)) glGenerateMipmap(v.Target);
    binding.Restore();
    if (const std::uint32_t code = GetGLErrors())
        RaiseContextError(nullptr, SCannotUploadPixels, Fw::Format("%s (Error = %d)", v.ClassName, TextureErrorCode(code)));
}

void FinalizeTexture(Fw::TTexture& ATexture) {
    try {
        if (Platform::GL::IsCurrent()) {
            const auto name = static_cast<GLuint>(ATexture.Handle());
            // A texture that was never initialised has handle 0 and nothing to delete.
            if (name != 0) glDeleteTextures(1, &name);
            if (GetGLErrors() != 0) RaiseContextError(nullptr, SContextMethodFailed, "DoFinalizeTexture");
        }
    } catch (...) {
        // Cleared on failure as well: a name that may already be deleted must not be used by a
        // later update or deleted again, as GL could have given it to another texture.
        ATexture.SetHandle(0);
        throw;
    }
    ATexture.SetHandle(0);
}

}  // namespace GLTextureSetup

// ---------------------------------------------------------------------------
// TOpenGLTavolinTexture

void TOpenGLTavolinTexture::GetBindingAndKind(std::uint32_t& ABinding, std::uint32_t& AKind) const {
    // ABinding gets the enumerant that queries the current binding and AKind the matching bind
    // target. TTextureBindingScope needs both from the same case, or it would restore the wrong
    // texture.
    switch (FKind) {
        case Kind::Texture3D:
        case Kind::ImageTexture3D:
            ABinding = GL_TEXTURE_BINDING_3D;
            AKind = GL_TEXTURE_3D;
            break;
        case Kind::CubeMap:
            ABinding = GL_TEXTURE_BINDING_CUBE_MAP;
            AKind = GL_TEXTURE_CUBE_MAP;
            break;
        case Kind::Array2D:
            ABinding = GL_TEXTURE_BINDING_2D_ARRAY;
            AKind = GL_TEXTURE_2D_ARRAY;
            break;
        default:
            ABinding = GL_TEXTURE_BINDING_2D;
            AKind = GL_TEXTURE_2D;
            break;
    }
}

// Fills the texture with zeros, directly where glClearTexImage is available and otherwise by
// uploading a zeroed buffer. A texture without a handle has nothing to clear.
void TOpenGLTavolinTexture::Clear() {
    if (FHandle == 0) return;
    std::uint32_t comps = 0, format = 0, type = 0;
    GetFormatAndType(comps, format, type);
    const std::int64_t texel = TexelTransferSize(format, type);  // refuses a pair GL cannot transfer
    const auto name = static_cast<GLuint>(FHandle);
    if (GLTextureSetup::ClearTexImageAvailable()) {
        // Null data means zeros to glClearTexImage, and the texture need not be bound. Level 0 is
        // cleared in any case and the loop adds the others, so a level count of 0 or 1 is fine.
        glClearTexImage(name, 0, format, type, nullptr);
        for (std::int32_t level = 1; level < FMipMapLevels; ++level)
            glClearTexImage(name, level, format, type, nullptr);
    } else {
        std::uint32_t bindingQuery = 0, target = 0;
        GetBindingAndKind(bindingQuery, target);
        TTextureBindingScope binding(bindingQuery, target);
        glBindTexture(target, name);
        // This path writes a single level: the current one, or level 0 for a cube map.
        const std::int32_t level = FKind == Kind::CubeMap ? 0 : FCurrentMipMapLevel;
        const std::int32_t w = LevelSize(FWidth, level), h = LevelSize(FHeight, level);
        // The layers of an array are not halved from level to level: at level 2, 256 x 256 with 8
        // layers is 64 x 64 with 8 layers, while a 3D texture of depth 8 has 2 slices.
        const std::int32_t d = FKind == Kind::Array2D ? FDepth : LevelSize(FDepth, level);
        // The alignment of 1 set here lets the zero buffers be exactly texel * w * h bytes. With
        // GL's default of 4, odd widths of small texels would be read past the end.
        TPixelStateScope pixelState(w, h, 0, 0, 0);
        switch (FKind) {
            case Kind::Texture2D: {
                std::vector<std::uint8_t> zeros(static_cast<std::size_t>(texel * w * h), 0);
                glTexSubImage2D(target, level, 0, 0, w, h, format, type, zeros.data());
                break;
            }
            case Kind::CubeMap: {
                std::vector<std::uint8_t> zeros(static_cast<std::size_t>(texel * w * h), 0);
                // The same zeroed image serves all six faces, so one buffer for a single face is
                // enough.
                for (GLenum face = 0; face < 6; ++face)
                    glTexSubImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, 0, 0, w, h, format, type, zeros.data());
                break;
            }
            case Kind::Texture3D:
            case Kind::ImageTexture3D:
            case Kind::Array2D: {
                if (d > 0) {
                    std::vector<std::uint8_t> zeros(static_cast<std::size_t>(texel * w * h * d), 0);
                    glTexSubImage3D(target, level, 0, 0, 0, w, h, d, format, type, zeros.data());
                }
                break;
            }
        }
    }
    if (const std::uint32_t code = GetGLErrors())
        RaiseContextError(nullptr, GLTextureSetup::SContextMethodFailed,
                          Fw::Format("%s.Clear (Error = %d)", ClassName(), TextureErrorCode(code)));
}

void TOpenGLTavolinTexture::GenerateMipMap() {
    if (FHandle == 0) return;
    std::uint32_t bindingQuery = 0, target = 0;
    GetBindingAndKind(bindingQuery, target);
    {
        // The block ends before the queue is read, so the caller's texture is bound again even
        // when the check raises.
        TTextureBindingScope binding(bindingQuery, target);
        glBindTexture(target, static_cast<GLuint>(FHandle));
        glGenerateMipmap(target);
    }
    if (const std::uint32_t code = GetGLErrors())
        throw Fw::Exception(Fw::Format(TexturingMessages::SRequestTextureData, TextureErrorCode(code)));
}

// Reads one mip level back into ABytes, which is sized here to fit exactly; ASize gets the byte
// count. Without a handle both come back empty.
bool TOpenGLTavolinTexture::RequestTextureData(std::vector<std::uint8_t>& ABytes, std::int64_t& ASize,
                                               std::int32_t ALevel) {
    if (FHandle == 0) {
        ABytes.clear();
        ASize = 0;
        return false;
    }
    std::uint32_t comps = 0, format = 0, type = 0;
    GetFormatAndType(comps, format, type);
    std::uint32_t bindingQuery = 0, target = 0;
    GetBindingAndKind(bindingQuery, target);
    // For a cube map the two targets differ: the texture is bound as GL_TEXTURE_CUBE_MAP, but
    // glGetTexImage wants a single face.
    GLenum imageTarget = target;
    const std::int32_t w = LevelSize(FWidth, ALevel), h = LevelSize(FHeight, ALevel);
    std::int64_t depth = 1;
    switch (FKind) {
        case Kind::Texture2D: break;
        case Kind::Texture3D:
        // A 3D texture shrinks in depth with the level, while an array keeps all its layers.
        case Kind::ImageTexture3D: depth = LevelSize(FDepth, ALevel); break;
        case Kind::Array2D: depth = FDepth; break;
        case Kind::CubeMap: {
            // One face: the face the texture attaches with.
            const auto face = static_cast<std::uint32_t>(FAttachedCubeMapFace);
            // An ordinal outside the six faces falls back to the positive X face.
            imageTarget = GL_TEXTURE_CUBE_MAP_POSITIVE_X + (face < 6 ? face : 0);
            break;
        }
        default:
            throw Fw::Exception(std::string(TexturingMessages::SRequestUnsupportedKind));
    }
    // A 3D texture of 32 x 32 x 16 with GL_RGBA bytes has 16 x 16 x 8 texels at level 1, which
    // makes 8192 bytes.
    ASize = TransferSize(format, type, w, h, depth);
    // Sized before the call, because glGetTexImage writes as much as the level holds and is told
    // no buffer size.
    ABytes.assign(static_cast<std::size_t>(ASize), 0);
    if (ASize > 0) {
        TTextureBindingScope binding(bindingQuery, target);
        glBindTexture(target, static_cast<GLuint>(FHandle));
        // The pack alignment of 1 makes GL write rows without padding, as TransferSize counted
        // them.
        TPixelStateScope pixelState(w, h, 0, 0, 0);
        glGetTexImage(imageTarget, ALevel, format, type, ABytes.data());
    }
    if (const std::uint32_t code = GetGLErrors())
        throw Fw::Exception(Fw::Format(TexturingMessages::SRequestTextureData, TextureErrorCode(code)));
    return false;
}

// ---------------------------------------------------------------------------
// TOpenGLTavolinTextureBitmap

namespace {

[[noreturn]] void RaiseUploadError(const TTavolinTextureBitmap& ABitmap) {
    RaiseContextError(nullptr, TexturingMessages::SCannotUploadTexture, ABitmap.ClassName());
}

// Creates the GL texture on first use. Without a current context the handle is still 0 afterwards,
// which is why the callers test it again.
TTavolinTexture& InitializedTexture(TTavolinTextureBitmap& ABitmap) {
    TTavolinTexture& texture = *ABitmap.TavolinTexture();
    if (texture.Handle() == 0) GLTextureSetup::InitializeTexture(texture);
    return texture;
}

}  // namespace

// Uploads one picture to one face and creates the cube map in the picture's size if needed. Other
// kinds of bitmap are left alone.
void TOpenGLTavolinTextureBitmap::UpdateCubeMapFace(TTavolinCubeMapFace ASide, const Fw::TTexture& ATexture,
                                                    const void* ABits, std::int32_t) {
    if (FKind != Kind::CubeMap) return;
    const std::int32_t edge = ATexture.Width();
    // The edge must be a power of two, so its logarithm must be whole: 256 gives 8 and passes, 300
    // gives about 8.23 and raises. An edge of 0 gets 0.5, which is never whole and so raises too.
    const double exponent = edge > 0 ? std::log2(static_cast<double>(edge)) : 0.5;
    if (edge != ATexture.Height() || exponent != std::floor(exponent))
        throw Fw::Exception(std::string(TexturingMessages::SInvalidCubeMapFaceSize));
    // The bitmap takes the size of the incoming picture, since the faces of a cube map share one
    // size.
    if (Width() != ATexture.Width() || Height() != ATexture.Height()) SetSize(ATexture.Width(), ATexture.Height());
    Fw::TTexture& own = *Texture();
    if (own.Handle() == 0) {
        own.SetTextureScale(ATexture.TextureScale());
        SetSize(ATexture.Width(), ATexture.Height());
        // Texture() is asked again after each SetSize instead of keeping the old reference, so the
        // code works with the texture the bitmap has now.
        Fw::TTexture& again = *Texture();
        if (again.Handle() == 0) GLTextureSetup::InitializeTexture(again);
    }
    Fw::TTexture& target = *Texture();
    const auto side = static_cast<std::uint32_t>(ASide);
    const GLenum face = GL_TEXTURE_CUBE_MAP_POSITIVE_X + (side < 6 ? side : 0);
    std::uint32_t comps = 0, format = 0, type = 0;
    // Format and type describe the source's pixels, not this cube map's storage; GL converts
    // between them during the upload.
    GetFormatAndType(ATexture, comps, format, type);
    const std::int64_t needed = TransferSize(format, type, ATexture.Width(), ATexture.Height());
    const auto* source = dynamic_cast<const TTavolinTexture*>(&ATexture);
    const void* data = ABits;
    // The source's own buffer goes before ABits and must hold a whole face: 256 x 256 texels of
    // GL_BGRA bytes need 262144.
    if (source != nullptr && source->Buffer() != nullptr) {
        data = source->Buffer();
        CheckCallerBuffer(std::string(ClassName()) + ".UpdateCubeMapFace", source->BufferSize(), needed);
    }
    // Nothing to upload, but the cube map has been sized and created by now.
    if (data == nullptr) return;
    {
        TTextureBindingScope binding(GL_TEXTURE_BINDING_CUBE_MAP, GL_TEXTURE_CUBE_MAP);
        glBindTexture(GL_TEXTURE_CUBE_MAP, static_cast<GLuint>(target.Handle()));
        // A pitch of 0: the rows of the face are read as tightly packed.
        TPixelStateScope pixelState(ATexture.Width(), ATexture.Height(), 0, 0, 0);
        glTexSubImage2D(face, 0, 0, 0, ATexture.Width(), ATexture.Height(), format, type, data);
    }
    if (GetPlatformErrors() != 0) RaiseUploadError(*this);
}

// Uploads level 0 of a 2D texture or a whole volume from the caller's memory, then renews filters
// and mip-maps. Cube maps are filled face by face through UpdateCubeMapFace instead.
void TOpenGLTavolinTextureBitmap::UpdateBuffer(const void* ABuffer, std::int64_t ASize) {
    if (FKind == Kind::CubeMap) return;
    TTavolinTexture& texture = InitializedTexture(*this);
    if (texture.Handle() == 0) return;  // no GL context
    std::uint32_t bindingQuery = 0, target = 0;
    texture.GetBindingAndKind(bindingQuery, target);
    std::uint32_t comps = 0, format = 0, type = 0;
    texture.GetFormatAndType(comps, format, type);
    const bool volume = IsVolumeKind(texture.Kind());
    const std::int32_t w = texture.Width(), h = texture.Height();
    // Depth 0 marks a single image for SetPixelState. TransferSize below gets 1 in that case,
    // since a depth of 0 would make the needed size 0 and let any buffer pass.
    const std::int32_t d = volume ? texture.Depth() : 0;
    const std::int64_t needed = TransferSize(format, type, w, h, volume ? d : 1);
    // A volume may be allocated without data; a 2D upload always reads.
    if (ABuffer != nullptr || !volume)
        CheckCallerBuffer(std::string(ClassName()) + ".UpdateBuffer", ABuffer ? ASize : 0, needed);

    TActiveUnitScope unit;
    glActiveTexture(GetTextureByTextureIndex(texture.TextureUnit() < 0 ? 0 : texture.TextureUnit()));
    // Saved after the unit switch, so this is the binding of the texture's own unit.
    TTextureBindingScope binding(bindingQuery, target);
    glBindTexture(target, static_cast<GLuint>(texture.Handle()));
    {
        TPixelStateScope pixelState(w, h, d, PixelFormatExBytes(texture.Components()), 0);
        // A volume is defined anew with each call, which also allows null data; a 2D upload writes
        // into the storage InitializeTexture made.
        if (volume)
            glTexImage3D(target, 0, static_cast<GLint>(comps), w, h, d, 0, format, type, ABuffer);
        else
            glTexSubImage2D(target, 0, 0, 0, w, h, format, type, ABuffer);
        // Checked before filters and mip-maps, so a failed upload gets its own message and is not
        // taken for a mip-map error.
        if (GetPlatformErrors() != 0) RaiseUploadError(*this);
        const Fw::TTextureStyles styles = texture.AllStyles();
        GLTextureSetup::SetTextureFiltering(texture, styles, target, comps);
        if (styles.Contains(Fw::TTextureStyle::MipMaps)) {
            // Only after the upload, so the smaller levels come from the new pixels.
            glGenerateMipmap(target);
            if (const std::uint32_t code = GetGLErrors())
                throw Fw::Exception(Fw::Format(TexturingMessages::SMipMapsByUpdateBuffer, TextureErrorCode(code)));
        }
    }
}

// ASlice is used as a count, not as an index: the upload starts at the first slice and covers
// ASlice slices of level 0. The slices lie one after another in ABuffer.
void TOpenGLTavolinTextureBitmap::Update3DSlice(std::int32_t ASlice, const void* ABuffer, std::int64_t ASize) {
    if (!IsVolumeKind(FKind)) return;
    TTavolinTexture& texture = InitializedTexture(*this);
    if (texture.Handle() == 0) return;  // no GL context
    const bool array = FKind == Kind::Array2D;
    // FKind has passed IsVolumeKind, so what is not an array here is one of the two 3D kinds.
    const GLenum target = array ? GL_TEXTURE_2D_ARRAY : GL_TEXTURE_3D;
    const GLenum bindingQuery = array ? GL_TEXTURE_BINDING_2D_ARRAY : GL_TEXTURE_BINDING_3D;
    std::uint32_t comps = 0, format = 0, type = 0;
    texture.GetFormatAndType(comps, format, type);
    const std::int32_t w = texture.Width(), h = texture.Height();
    // Without slices there is nothing to upload. The texture has been created by then if it was
    // missing.
    if (ASlice <= 0) return;
    // For 64 x 64 texels of GL_RGBA bytes and ASlice 4, the caller has to supply 65536 bytes. A
    // null buffer counts as 0 bytes and is refused.
    const std::int64_t needed = TransferSize(format, type, w, h, ASlice);
    CheckCallerBuffer(std::string(ClassName()) + ".Update3DSlice", ABuffer ? ASize : 0, needed);
    {
        TTextureBindingScope binding(bindingQuery, target);
        glBindTexture(target, static_cast<GLuint>(texture.Handle()));
        TPixelStateScope pixelState(w, h, ASlice, 0, 0);
        glTexSubImage3D(target, 0, 0, 0, 0, w, h, ASlice, format, type, ABuffer);
        if (GetPlatformErrors() != 0) RaiseUploadError(*this);
        // Mip-maps are made again for the whole texture, since each smaller level draws on the
        // slices just written.
        if (texture.AllStyles().Contains(Fw::TTextureStyle::MipMaps)) {
            glGenerateMipmap(target);
            if (const std::uint32_t code = GetGLErrors())
                throw Fw::Exception(Fw::Format(TexturingMessages::SMipMapsByUpdate3DSlice, TextureErrorCode(code)));
        }
    }
}

// ---------------------------------------------------------------------------

namespace ContextTexturingOpenGL {

// Puts the GL helpers and the factories of both GL classes into the engine's five class slots. The
// helpers are objects of static storage passed by address, so nobody has to free them.
void Initialize() {
    SetPixelFormatExHelperClass(&OpenGLPixelFormatHelper);
    SetTextureWrapHelperClass(&OpenGLWrapHelper);
    SetTextureDataTypeHelperClass(&OpenGLDataTypeHelper);
    SetTextureClass(&CreateTextureOf<TOpenGLTavolinTexture>);
    SetTextureBitmapClass(&CreateTextureBitmapOf<TOpenGLTavolinTextureBitmap>);
}

// Empties the same five slots. Textures that still exist are not touched, so their GL names have
// to be released through FinalizeTexture.
void Finalize() {
    SetPixelFormatExHelperClass(nullptr);
    SetTextureWrapHelperClass(nullptr);
    SetTextureDataTypeHelperClass(nullptr);
    SetTextureClass(nullptr);
    SetTextureBitmapClass(nullptr);
}

}  // namespace ContextTexturingOpenGL

}  // namespace Tavolin

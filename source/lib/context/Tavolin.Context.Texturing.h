#pragma once
// Textures of the engine: the extended pixel formats, the texture vocabulary
// (kinds, wraps, data types, cube-map faces), the helper classes that turn
// them into platform values, the engine texture and the texture bitmap.
//
// The platform-neutral classes here are abstract where the platform matters.
// The OpenGL module installs its classes in the class references at start-up
// and stores the base classes back at shut-down; all creation goes through the
// references.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "framework/graphics/Bitmap.h"
#include "framework/graphics/GraphicsTypes.h"
#include "framework/graphics/Texture.h"
#include "framework/math/Types.h"
#include "lib/context/Tavolin.Context.Memory.h"

namespace Tavolin {

// ---------------------------------------------------------------------------
// Vocabulary

enum class TTavolinTextureKind : std::uint8_t { Texture2D, Texture3D, CubeMap, ImageTexture3D, Array2D };
enum class TTavolinTextureWrap : std::uint8_t { Clamp, ClampToEdge, ClampToBorder, Repeated, MirroredRepeat };
enum class TTavolinCubeMapFace : std::uint8_t { PositiveX, NegativeX, PositiveY, NegativeY, PositiveZ, NegativeZ };
enum class TTavolinTextureDataType : std::uint8_t {
    dtByte,
    dtUnsignedByte,
    dtShort,
    dtUnsignedShort,
    dtInt,
    dtUnsignedInt,
    dtFloat,
    dtHalfFloat,
    dt2Bytes,
    dt3Bytes,
    dt4Bytes,
    dtDouble
};

// 80 formats; 0..23 are the framework's TPixelFormat values in the same order.
enum class TPixelFormatEx : std::uint8_t {
    None, RGB, RGBA, BGR, BGRA, RGBA16, BGR_565, BGRA4, BGR4, BGR5_A1, BGR5, BGR10_A2, RGB10_A2, L, LA, LA4, L16,
    Alpha, R16F, RG16F, RGBA16F, R32F, RG32F, RGBA32F,
    R, R8, R8_SNORM, RedInteger, R8UI, R8I, R16UI, R16I, R32UI, R32I,
    RG, RG8, RG8_SNORM, RGInteger, RG8UI, RG8I, RG16UI, RG16I, RG32UI, RG32I,
    RGB8, SRGB8, RGB565, RGB8_SNORM, R11F_G11F_B10F, RGB9_E5, RGB16F, RGB32F,
    RGBInteger, RGB8UI, RGB8I, RGB16UI, RGB16I, RGB32UI, RGB32I,
    RGBA8, SRGB8_ALPHA8, RGBA8_SNORM, RGB5_A1, RGBA4,
    RGBAInteger, RGBA8UI, RGBA8I, RGB10_A2UI, RGBA16UI, RGBA16I, RGBA32I, RGBA32UI,
    StencilIndex, Depth, Depth16, Depth24, Depth32, Depth24Stencil8, Depth32Stencil8, DepthStencil
};
inline constexpr int PixelFormatExCount = 80;

// Bytes per texel of a format, the table that sizes CPU buffers (0 outside
// the enumeration).
int PixelFormatExBytes(TPixelFormatEx AFormat);

// ---------------------------------------------------------------------------
// Helper classes. The class-level operations dispatch to the installed class,
// whose virtual operations are abstract here (they raise EAbstractError).

class TPixelFormatExHelper {
public:
    virtual ~TPixelFormatExHelper() = default;

    // The platform value (the GL format) of the format; the framework
    // overload treats its ordinal as a TPixelFormatEx.
    static std::uint32_t ToValue(TPixelFormatEx AFormat);
    static std::uint32_t ToValue(Fw::TPixelFormat AFormat);
    // The framework format of the same ordinal; raises for values from 24 up.
    static Fw::TPixelFormat ToPixelFormat(TPixelFormatEx AFormat);
    static TPixelFormatEx GetCorrespondingFormat(TPixelFormatEx AComp);
    static TTavolinTextureDataType GetCorrespondingDataType(TPixelFormatEx AComp);
    // The enumeration name; "?" outside the enumeration.
    static std::string ToString(TPixelFormatEx AFormat);
    static bool IsIntegerTexture(TPixelFormatEx AFormat);
    // Whether the platform value is one of the integer formats.
    static bool IsIntegerTexture(std::uint32_t AFormat);
    // The layout to transfer data of the components in when AFormat is asked
    // for (see the implementation); a mismatch is logged, never raised.
    static TPixelFormatEx CompatibleFormat(TPixelFormatEx AComp, TPixelFormatEx AFormat);

    virtual std::uint32_t DoToValue(TPixelFormatEx AFormat) const;
    virtual bool DoIsIntegerTexture(std::uint32_t AFormat) const;
};

class TTavolinTextureWrapHelper {
public:
    virtual ~TTavolinTextureWrapHelper() = default;
    static std::uint32_t ToValue(TTavolinTextureWrap AWrap);
    virtual std::uint32_t DoToValue(TTavolinTextureWrap AWrap) const;
};

class TTavolinTextureDataTypeHelper {
public:
    virtual ~TTavolinTextureDataTypeHelper() = default;
    static std::uint32_t ToValue(TTavolinTextureDataType AType);
    // "Byte", "UnsignedByte", ...; "?" outside the enumeration.
    static std::string ToString(TTavolinTextureDataType AType);
    virtual std::uint32_t DoToValue(TTavolinTextureDataType AType) const;
};

// "clamp", "clamp_to_edge", "clamp_to_border", "repeat", "mirrored_repeat"
// (trimmed, any case); anything else gives ClampToEdge.
TTavolinTextureWrap TextureWrapFromString(std::string_view AText);

// ---------------------------------------------------------------------------
// Textures

class TTavolinTexture;
class TTavolinTextureBitmap;

using TTavolinTextureFactory = std::unique_ptr<TTavolinTexture> (*)();
using TTavolinTextureBitmapFactory = std::unique_ptr<TTavolinTextureBitmap> (*)();

// The class references. Each answers the base class (or a factory that
// raises EAbstractError) until a platform module installs its own; nullptr
// restores the base.
const TPixelFormatExHelper& PixelFormatExHelperClass();
const TTavolinTextureWrapHelper& TextureWrapHelperClass();
const TTavolinTextureDataTypeHelper& TextureDataTypeHelperClass();
TTavolinTextureFactory TextureClass();
TTavolinTextureBitmapFactory TextureBitmapClass();
void SetPixelFormatExHelperClass(const TPixelFormatExHelper* AClass);
void SetTextureWrapHelperClass(const TTavolinTextureWrapHelper* AClass);
void SetTextureDataTypeHelperClass(const TTavolinTextureDataTypeHelper* AClass);
void SetTextureClass(TTavolinTextureFactory AFactory);
void SetTextureBitmapClass(TTavolinTextureBitmapFactory AFactory);

// The engine's GPU texture: the framework texture plus kind, stored and
// transfer formats, data type, wrapping, border colour, depth, mip-map levels
// and cube-map face, and an optional CPU copy of its texels (not owned).
class TTavolinTexture : public Fw::TTexture {
public:
    ~TTavolinTexture() override = default;

    // A new texture of the installed class with the defaults.
    static std::unique_ptr<TTavolinTexture> Create();

    virtual std::string_view ClassName() const { return "TTavolinTexture"; }

    using Fw::TTexture::Assign;
    // Copies the engine fields of another engine texture (then the framework's
    // own assignment); from a framework texture only the framework's.
    void Assign(const Fw::TTexture& ASource) override;
    // Takes the settings, CPU buffer and size of a texture bitmap.
    virtual void Assign(const TTavolinTextureBitmap& ASource);

    // The platform triple every upload, clear and read-back uses: internal
    // format, transfer format and data type.
    void GetFormatAndType(std::uint32_t& AComps, std::uint32_t& AFormat, std::uint32_t& ADataType) const;

    // Platform operations; abstract here.
    virtual void GetBindingAndKind(std::uint32_t& ABinding, std::uint32_t& AKind) const;
    virtual void Clear();
    virtual void GenerateMipMap();
    // The texels of the level into ABytes (ASize bytes); empty without a GPU
    // texture. Answers false; failures raise.
    virtual bool RequestTextureData(std::vector<std::uint8_t>& ABytes, std::int64_t& ASize, std::int32_t ALevel);

    TTavolinTextureKind Kind() const { return FKind; }
    void SetKind(TTavolinTextureKind AValue) { FKind = AValue; }
    std::int32_t TextureUnit() const { return FTextureUnit; }
    void SetTextureUnit(std::int32_t AValue) { FTextureUnit = AValue; }
    TPixelFormatEx Components() const { return FComponents; }
    void SetComponents(TPixelFormatEx AValue) { FComponents = AValue; }
    TPixelFormatEx Format() const { return FFormat; }
    virtual void SetFormat(TPixelFormatEx AValue) { FFormat = AValue; }
    TTavolinTextureDataType DataType() const { return FDataType; }
    void SetDataType(TTavolinTextureDataType AValue) { FDataType = AValue; }
    TTavolinTextureWrap WrapS() const { return FWrapS; }
    TTavolinTextureWrap WrapT() const { return FWrapT; }
    TTavolinTextureWrap WrapR() const { return FWrapR; }
    void SetWrapS(TTavolinTextureWrap AValue) { FWrapS = AValue; }
    void SetWrapT(TTavolinTextureWrap AValue) { FWrapT = AValue; }
    void SetWrapR(TTavolinTextureWrap AValue) { FWrapR = AValue; }
    const Fw::TAlphaColorF& BorderColor() const { return FBorderColor; }
    void SetBorderColor(const Fw::TAlphaColorF& AValue) { FBorderColor = AValue; }
    std::int32_t Depth() const { return FDepth; }
    void SetDepth(std::int32_t AValue) { FDepth = AValue; }
    Fw::TTextureStyles StyleEx() const { return FStyleEx; }
    void SetStyleEx(Fw::TTextureStyles AValue) { FStyleEx = AValue; }
    bool ImageAccessable() const { return FImageAccessable; }
    void SetImageAccessable(bool AValue) { FImageAccessable = AValue; }
    std::int32_t MipMapLevels() const { return FMipMapLevels; }
    void SetMipMapLevels(std::int32_t AValue) { FMipMapLevels = AValue; }
    std::int32_t CurrentMipMapLevel() const { return FCurrentMipMapLevel; }
    void SetCurrentMipMapLevel(std::int32_t AValue) { FCurrentMipMapLevel = AValue; }
    TTavolinCubeMapFace AttachedCubeMapFace() const { return FAttachedCubeMapFace; }
    void SetAttachedCubeMapFace(TTavolinCubeMapFace AValue) { FAttachedCubeMapFace = AValue; }
    bool IsCompressed() const { return FIsCompressed; }
    void SetIsCompressed(bool AValue) { FIsCompressed = AValue; }
    // The CPU copy of the texels (not owned) and its size in bytes.
    const void* Buffer() const { return FBuffer; }
    std::int64_t BufferSize() const { return FBufferSize; }
    void SetBuffer(const void* ABuffer, std::int64_t ASize) {
        FBuffer = ABuffer;
        FBufferSize = ABuffer != nullptr ? ASize : 0;
    }
    // The framework styles with StyleEx.
    Fw::TTextureStyles AllStyles() const { return FStyle + FStyleEx; }

protected:
    TTavolinTexture() = default;

    TTavolinTextureKind FKind = TTavolinTextureKind::Texture2D;
    std::int32_t FTextureUnit = -1;
    TPixelFormatEx FComponents = TPixelFormatEx::RGBA8;
    TPixelFormatEx FFormat = TPixelFormatEx::BGRA;
    TTavolinTextureDataType FDataType = TTavolinTextureDataType::dtUnsignedByte;
    TTavolinTextureWrap FWrapS = TTavolinTextureWrap::Repeated;
    TTavolinTextureWrap FWrapT = TTavolinTextureWrap::Repeated;
    TTavolinTextureWrap FWrapR = TTavolinTextureWrap::Repeated;
    Fw::TAlphaColorF FBorderColor{0.0f, 0.0f, 0.0f, 0.0f};
    std::int32_t FDepth = 0;
    Fw::TTextureStyles FStyleEx;
    bool FImageAccessable = false;
    std::int32_t FMipMapLevels = 0;
    std::int32_t FCurrentMipMapLevel = 0;
    TTavolinCubeMapFace FAttachedCubeMapFace = TTavolinCubeMapFace::PositiveX;
    bool FIsCompressed = false;
    const void* FBuffer = nullptr;
    std::int64_t FBufferSize = 0;

    template <typename T>
    friend std::unique_ptr<TTavolinTexture> CreateTextureOf();
};

// The factory of a texture class T (for the class reference).
template <typename T>
std::unique_ptr<TTavolinTexture> CreateTextureOf() {
    return std::unique_ptr<TTavolinTexture>(new T());
}

// ---------------------------------------------------------------------------
// Texture bitmaps

enum class TTavolinTextureBitmapState : std::uint8_t { bsCreating, bsDestroying, bsUpdating };
using TTavolinTextureBitmapStates = Fw::TSet<TTavolinTextureBitmapState>;

// A bitmap that owns a GPU texture made from it. It carries the texture's
// description, so the texture made from it gets those settings, and a CPU
// texel buffer for formats the bitmap's own BGRA storage cannot hold. The
// buffer is sized when the outermost BeginSetup/EndSetup bracket ends and on
// every size change; the GPU receives data through the explicit uploads.
class TTavolinTextureBitmap : public Fw::TBitmap {
public:
    ~TTavolinTextureBitmap() override;

    // New bitmaps of the installed class.
    static std::unique_ptr<TTavolinTextureBitmap> Create();
    static std::unique_ptr<TTavolinTextureBitmap> Create(std::int32_t AWidth, std::int32_t AHeight);

    virtual std::string_view ClassName() const { return "TTavolinTextureBitmap"; }

    using Fw::TBitmap::Assign;
    void Assign(const Fw::TBitmap& ASource) override;
    // Takes the settings of an engine texture (or the style of a framework
    // texture); pixels stay.
    void AssignFromTexture(const Fw::TTexture& ASource);
    void SetSize(std::int32_t AWidth, std::int32_t AHeight) override;

    void BeginSetup();
    void EndSetup();
    bool IsSettingUp() const { return FSettingUp > 0; }
    TTavolinTextureBitmapStates BitmapStates() const { return FBitmapStates; }

    // Depth under the monitor, then the bitmap size.
    void Set3DSize(std::int32_t AWidth, std::int32_t AHeight, std::int32_t ADepth);
    // Rebuilds the bitmap's image with the pixel format (ordinal of a
    // TPixelFormatEx; the bitmap itself keeps BGRA storage).
    void SetPixelFormat(std::uint8_t AValue);

    // The triple of an engine texture, or RGBA8 / BGRA / unsigned byte.
    static void GetFormatAndType(const Fw::TTexture& ATexture, std::uint32_t& AComps, std::uint32_t& AFormat,
                                 std::uint32_t& ADataType);

    // One cube-map face from another texture bitmap (its CPU buffer when it
    // has one, else its mapped pixels).
    void UpdateCubeMapFace(TTavolinCubeMapFace ASide, Fw::TBitmap& ABitmap);
    // The platform uploads; abstract here. ASize is the caller's buffer size
    // in bytes; a buffer smaller than the transfer raises.
    virtual void UpdateCubeMapFace(TTavolinCubeMapFace ASide, const Fw::TTexture& ATexture, const void* ABits,
                                   std::int32_t APitch);
    virtual void UpdateBuffer(const void* ABuffer, std::int64_t ASize);
    virtual void Update3DSlice(std::int32_t ASlice, const void* ABuffer, std::int64_t ASize);

    void ValidateBuffer() { DoValidateBuffer(); }

    // The bitmap's texture, created on first use from the bitmap (settings,
    // CPU buffer or pixels). TavolinTexture raises EInvalidCast when the
    // texture is not an engine texture.
    Fw::TTexture* Texture();
    TTavolinTexture* TavolinTexture();
    // The texture when there is none or it has a GPU handle; nullptr for a
    // texture without handle.
    Fw::TTexture* TextureReference();
    // Releases the bitmap's own texture and uses the given one (not owned).
    void SetTextureReference(Fw::TTexture* ATexture);
    void UnsetTextureReference() { SetTextureReference(nullptr); }
    // Releases the texture (kept while a scene is open, unless destroying).
    virtual void DestroyResources();

    void ClearAfterCompression() {}
    void Recompress();
    void Decompress();

    TTavolinTextureKind Kind() const { return FKind; }
    virtual void SetKind(TTavolinTextureKind AValue) { FKind = AValue; }
    TPixelFormatEx Components() const { return FComponents; }
    virtual void SetComponents(TPixelFormatEx AValue);
    TPixelFormatEx Format() const { return FFormat; }
    // Only the unsized layouts; anything else raises "invalid texture format".
    virtual void SetFormat(TPixelFormatEx AValue);
    TTavolinTextureDataType DataType() const { return FDataType; }
    virtual void SetDataType(TTavolinTextureDataType AValue);
    Fw::TTextureFilter MinFilter() const { return FMinFilter; }
    Fw::TTextureFilter MagFilter() const { return FMagFilter; }
    void SetMinFilter(Fw::TTextureFilter AValue) { FMinFilter = AValue; }
    void SetMagFilter(Fw::TTextureFilter AValue) { FMagFilter = AValue; }
    TTavolinTextureWrap WrapS() const { return FWrapS; }
    TTavolinTextureWrap WrapT() const { return FWrapT; }
    TTavolinTextureWrap WrapR() const { return FWrapR; }
    void SetWrapS(TTavolinTextureWrap AValue) { FWrapS = AValue; }
    void SetWrapT(TTavolinTextureWrap AValue) { FWrapT = AValue; }
    void SetWrapR(TTavolinTextureWrap AValue) { FWrapR = AValue; }
    Fw::TTextureStyles Style() const { return FStyle; }
    void SetStyle(Fw::TTextureStyles AValue) { FStyle = AValue; }
    const Fw::TAlphaColorF& BorderColor() const { return FBorderColor; }
    void SetBorderColor(const Fw::TAlphaColorF& AValue) { FBorderColor = AValue; }
    std::int32_t Depth() const { return FDepth; }
    TTavolinCubeMapFace AttachedCubeMapFace() const { return FAttachedCubeMapFace; }
    virtual void SetAttachedCubeMapFace(TTavolinCubeMapFace AValue);
    bool ProtectFormatSettings() const { return FProtectFormatSettings; }
    void SetProtectFormatSettings(bool AValue) { FProtectFormatSettings = AValue; }
    bool IsCompressed() const { return FIsCompressed; }
    void SetIsCompressed(bool) {}
    std::int32_t MipMapLevels() const { return FMipMapLevels; }
    void SetMipMapLevels(std::int32_t AValue) { FMipMapLevels = AValue; }
    const std::uint8_t* Buffer() const { return FBuffer.get(); }
    std::uint8_t* Buffer() { return FBuffer.get(); }
    std::int64_t BufferSize() const { return FBufferSize; }

    std::recursive_mutex& Monitor() { return FMonitor; }

protected:
    TTavolinTextureBitmap();

    void BitmapChanged() override;
    // Sizes the CPU buffer to the format, data type and size.
    virtual void DoValidateBuffer();
    virtual void FreeBuffer();
    virtual void CreateBitmapHandle(std::uint8_t AValue);
    virtual void FreeBitmapHandle();

    // Points the texture's CPU buffer at this bitmap's buffer.
    void SyncTextureBuffer();

    TTavolinTextureBitmapStates FBitmapStates;
    TTavolinTextureKind FKind = TTavolinTextureKind::Texture2D;
    TPixelFormatEx FComponents = TPixelFormatEx::RGBA8;
    TPixelFormatEx FFormat = TPixelFormatEx::BGRA;
    Fw::TTextureFilter FMinFilter = Fw::TTextureFilter::Linear;
    Fw::TTextureFilter FMagFilter = Fw::TTextureFilter::Linear;
    TTavolinTextureWrap FWrapS = TTavolinTextureWrap::ClampToEdge;
    TTavolinTextureWrap FWrapT = TTavolinTextureWrap::ClampToEdge;
    TTavolinTextureWrap FWrapR = TTavolinTextureWrap::ClampToEdge;
    TTavolinTextureDataType FDataType = TTavolinTextureDataType::dtUnsignedByte;
    Fw::TTextureStyles FStyle;
    Fw::TAlphaColorF FBorderColor{0.0f, 0.0f, 0.0f, 0.0f};
    std::int32_t FDepth = 0;
    TTavolinCubeMapFace FAttachedCubeMapFace = TTavolinCubeMapFace::PositiveX;
    bool FProtectFormatSettings = false;
    std::int32_t FSettingUp = 0;
    bool FIsCompressed = false;
    std::int32_t FIsDecompressing = 0;
    std::int32_t FMipMapLevels = 0;
    std::unique_ptr<std::uint8_t[]> FBuffer;
    std::int64_t FBufferSize = 0;
    std::uint8_t FImagePixelFormat = static_cast<std::uint8_t>(TPixelFormatEx::BGRA);
    bool FHasBitmapHandle = true;

    // The texture: the bitmap's own, or a reference set from outside.
    std::unique_ptr<Fw::TTexture> FOwnTexture;
    Fw::TTexture* FTexture = nullptr;
    std::recursive_mutex FMonitor;

    template <typename T>
    friend std::unique_ptr<TTavolinTextureBitmap> CreateTextureBitmapOf();
};

// The factory of a texture-bitmap class T (for the class reference).
template <typename T>
std::unique_ptr<TTavolinTextureBitmap> CreateTextureBitmapOf() {
    std::unique_ptr<TTavolinTextureBitmap> bitmap(new T());
    bitmap->FBitmapStates.Exclude(TTavolinTextureBitmapState::bsCreating);
    return bitmap;
}

// Messages.
namespace TexturingMessages {
inline constexpr std::string_view SToPixelFormatFailed =
    "failed to convert to TPixelFormat: %s is only valid in TPixelFormatEx";
inline constexpr std::string_view SCompatibleFormatFailed =
    "TPixelFormatExHelper.CompatibleFormat failed, but ignored:\r\n%s (given) <> %s (expected) (expected basis "
    "formats is different)";
inline constexpr std::string_view SInvalidTextureFormat = "invalid texture format";
inline constexpr std::string_view SUnknownDataType = "failed to retrieve datatype size - unknown datatype";
inline constexpr std::string_view SRequestTextureData = "failed to request texture data [error = %d]";
inline constexpr std::string_view SRequestUnsupportedKind = "failed to request texture data - unsupported texture kind";
inline constexpr std::string_view SInvalidCubeMapFaceSize =
    "Invalid cube map face texture size! Cubemap texture needs to be even and dimension must be a power of 2 (2^x).";
inline constexpr std::string_view SCannotUploadTexture = "Cannot upload texture for %s";
inline constexpr std::string_view SMipMapsByUpdateBuffer = "failed to generate mipmaps by UpdateBuffer (Error = %d)";
inline constexpr std::string_view SMipMapsByUpdate3DSlice = "failed to generate mipmaps by Update3DSlice (Error = %d)";
inline constexpr std::string_view SBufferTooSmall =
    "%s: buffer too small - %d bytes given, %d bytes needed for the transfer";
inline constexpr std::string_view SInvalidTransfer =
    "invalid pixel transfer: format %s (0x%x) cannot be transferred as %s (0x%x)";
}  // namespace TexturingMessages

}  // namespace Tavolin

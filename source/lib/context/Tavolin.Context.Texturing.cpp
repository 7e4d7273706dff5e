/*
 * Maps the engine's extended pixel formats, wrap modes and data types to backend values, and keeps
 * a texture bitmap, its CPU buffer and its texture in step. The static conversions use a format
 * table or go through replaceable helper pointers, whose base versions throw EAbstractError until
 * a backend is installed. A bitmap makes its texture on first use: it copies its settings and
 * buffer pointer into a new texture, then uploads its picture. When the picture changes, that
 * texture is dropped unless a scene is open, and the CPU buffer is measured again from data type,
 * format and size. Kind, format and data type therefore have to be in place before the size or
 * picture changes.
 */
#include "lib/context/Tavolin.Context.Texturing.h"

#include <array>
#include <cmath>

#include "framework/graphics/Context3D.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/SysUtils.h"

namespace Tavolin {

namespace {

using DT = TTavolinTextureDataType;
using PF = TPixelFormatEx;

// One row per TPixelFormatEx value, found by using the enum value as the index, so the table's row
// order must match the enum's order exactly.
struct TPixelFormatRow {
    const char* Name;
    // The unsized layout that goes with a sized format. RGBA8 and RGB8 map to BGRA and BGR, while
    // SRGB8_ALPHA8 and SRGB8 map to RGBA and RGB.
    PF Corresponding;
    DT DataType;
    // For plain layouts such as RGBA, RG or RGBInteger this is one byte per component (4, 2, 3),
    // which DoValidateBuffer multiplies by the channel size. For sized formats it is already the
    // whole texel, for example 8 for RGBA16F.
    std::uint8_t Bytes;
};

// Name, unsized layout of the same components, data type, bytes per texel.
constexpr std::array<TPixelFormatRow, PixelFormatExCount> PixelFormatTable{{
    {"None", PF::None, DT::dtUnsignedByte, 0},
    {"RGB", PF::RGB, DT::dtUnsignedByte, 3},
    {"RGBA", PF::RGBA, DT::dtUnsignedByte, 4},
    {"BGR", PF::BGR, DT::dtUnsignedByte, 3},
    {"BGRA", PF::BGRA, DT::dtUnsignedByte, 4},
    {"RGBA16", PF::RGBA, DT::dtUnsignedShort, 8},
    {"BGR_565", PF::BGR, DT::dtUnsignedByte, 2},
    {"BGRA4", PF::BGRA, DT::dtUnsignedByte, 2},
    {"BGR4", PF::BGR, DT::dtUnsignedByte, 2},
    {"BGR5_A1", PF::BGRA, DT::dtUnsignedByte, 2},
    {"BGR5", PF::BGR, DT::dtUnsignedByte, 2},
    {"BGR10_A2", PF::BGRA, DT::dtUnsignedInt, 4},
    {"RGB10_A2", PF::RGBA, DT::dtUnsignedInt, 4},
    {"L", PF::L, DT::dtUnsignedByte, 1},
    {"LA", PF::LA, DT::dtUnsignedByte, 2},
    {"LA4", PF::LA4, DT::dtUnsignedByte, 1},
    {"L16", PF::L16, DT::dtUnsignedShort, 2},
    {"Alpha", PF::Alpha, DT::dtUnsignedByte, 1},
    {"R16F", PF::R, DT::dtHalfFloat, 2},
    {"RG16F", PF::RG, DT::dtHalfFloat, 4},
    {"RGBA16F", PF::RGBA, DT::dtHalfFloat, 8},
    {"R32F", PF::R, DT::dtFloat, 4},
    {"RG32F", PF::RG, DT::dtFloat, 8},
    {"RGBA32F", PF::RGBA, DT::dtFloat, 16},
    {"R", PF::R, DT::dtUnsignedByte, 1},
    {"R8", PF::R, DT::dtUnsignedByte, 1},
    {"R8_SNORM", PF::R, DT::dtByte, 1},
    {"RedInteger", PF::RedInteger, DT::dtInt, 1},
    {"R8UI", PF::RedInteger, DT::dtUnsignedByte, 1},
    {"R8I", PF::RedInteger, DT::dtByte, 1},
    {"R16UI", PF::RedInteger, DT::dtUnsignedShort, 2},
    {"R16I", PF::RedInteger, DT::dtShort, 2},
    {"R32UI", PF::RedInteger, DT::dtUnsignedInt, 4},
    {"R32I", PF::RedInteger, DT::dtInt, 4},
    {"RG", PF::RG, DT::dtUnsignedByte, 2},
    {"RG8", PF::RG, DT::dtUnsignedByte, 2},
    {"RG8_SNORM", PF::RG, DT::dtByte, 2},
    {"RGInteger", PF::RGInteger, DT::dtInt, 2},
    {"RG8UI", PF::RGInteger, DT::dtUnsignedByte, 2},
    {"RG8I", PF::RGInteger, DT::dtByte, 2},
    {"RG16UI", PF::RGInteger, DT::dtUnsignedShort, 4},
    {"RG16I", PF::RGInteger, DT::dtShort, 4},
    {"RG32UI", PF::RGInteger, DT::dtUnsignedInt, 8},
    {"RG32I", PF::RGInteger, DT::dtInt, 8},
    {"RGB8", PF::BGR, DT::dtUnsignedByte, 3},
    {"SRGB8", PF::RGB, DT::dtUnsignedByte, 3},
    {"RGB565", PF::RGB, DT::dtUnsignedByte, 2},
    {"RGB8_SNORM", PF::RGB, DT::dtByte, 3},
    {"R11F_G11F_B10F", PF::RGB, DT::dtHalfFloat, 4},
    {"RGB9_E5", PF::RGB, DT::dtFloat, 4},
    {"RGB16F", PF::RGB, DT::dtHalfFloat, 6},
    {"RGB32F", PF::RGB, DT::dtFloat, 12},
    {"RGBInteger", PF::RGBInteger, DT::dtInt, 3},
    {"RGB8UI", PF::RGBInteger, DT::dtUnsignedByte, 3},
    {"RGB8I", PF::RGBInteger, DT::dtByte, 3},
    {"RGB16UI", PF::RGBInteger, DT::dtUnsignedShort, 6},
    {"RGB16I", PF::RGBInteger, DT::dtShort, 6},
    {"RGB32UI", PF::RGBInteger, DT::dtUnsignedInt, 12},
    {"RGB32I", PF::RGBInteger, DT::dtInt, 12},
    {"RGBA8", PF::BGRA, DT::dtUnsignedByte, 4},
    {"SRGB8_ALPHA8", PF::RGBA, DT::dtUnsignedByte, 4},
    {"RGBA8_SNORM", PF::RGBA, DT::dtByte, 4},
    {"RGB5_A1", PF::RGBA, DT::dtUnsignedByte, 2},
    {"RGBA4", PF::RGBA, DT::dtUnsignedByte, 2},
    {"RGBAInteger", PF::RGBAInteger, DT::dtInt, 4},
    {"RGBA8UI", PF::RGBAInteger, DT::dtUnsignedByte, 4},
    {"RGBA8I", PF::RGBAInteger, DT::dtByte, 4},
    {"RGB10_A2UI", PF::RGBAInteger, DT::dtUnsignedInt, 4},
    {"RGBA16UI", PF::RGBAInteger, DT::dtUnsignedShort, 8},
    {"RGBA16I", PF::RGBAInteger, DT::dtShort, 8},
    {"RGBA32I", PF::RGBAInteger, DT::dtInt, 16},
    {"RGBA32UI", PF::RGBAInteger, DT::dtUnsignedInt, 16},
    {"StencilIndex", PF::StencilIndex, DT::dtUnsignedByte, 4},
    {"Depth", PF::Depth, DT::dtUnsignedByte, 1},
    {"Depth16", PF::Depth, DT::dtUnsignedShort, 2},
    {"Depth24", PF::Depth, DT::dtUnsignedInt, 3},
    {"Depth32", PF::Depth, DT::dtFloat, 4},
    {"Depth24Stencil8", PF::DepthStencil, DT::dtUnsignedInt, 4},
    {"Depth32Stencil8", PF::DepthStencil, DT::dtFloat, 5},
    {"DepthStencil", PF::DepthStencil, DT::dtUnsignedInt, 1},
}};

// Bounds-checked lookup: a value outside the table gives null, and each caller then supplies its
// own fallback.
const TPixelFormatRow* Row(PF AFormat) {
    const auto i = static_cast<std::size_t>(AFormat);
    return i < PixelFormatTable.size() ? &PixelFormatTable[i] : nullptr;
}

// Fallback helpers that the pointers below start with and return to. Their conversions throw, so a
// missing backend shows up as an exception and not as a null pointer.
const TPixelFormatExHelper BasePixelFormatHelper;
const TTavolinTextureWrapHelper BaseWrapHelper;
const TTavolinTextureDataTypeHelper BaseDataTypeHelper;

// Stand in until a backend installs its factories, so creating a texture or bitmap too early
// throws here.
std::unique_ptr<TTavolinTexture> AbstractTextureFactory() { throw EAbstractError(); }
std::unique_ptr<TTavolinTextureBitmap> AbstractTextureBitmapFactory() { throw EAbstractError(); }

// Process-wide current helpers and factories. They are never null, because the setters replace
// null with the base version, so the accessors can dereference them unchecked. Nothing here locks
// them.
const TPixelFormatExHelper* GPixelFormatHelper = &BasePixelFormatHelper;
const TTavolinTextureWrapHelper* GWrapHelper = &BaseWrapHelper;
const TTavolinTextureDataTypeHelper* GDataTypeHelper = &BaseDataTypeHelper;
TTavolinTextureFactory GTextureFactory = &AbstractTextureFactory;
TTavolinTextureBitmapFactory GTextureBitmapFactory = &AbstractTextureBitmapFactory;

}  // namespace

// An unknown format gives 0, the same as None. DoValidateBuffer then computes a required size of 0
// and keeps no separate buffer.
int PixelFormatExBytes(TPixelFormatEx AFormat) {
    const TPixelFormatRow* row = Row(AFormat);
    return row ? row->Bytes : 0;
}

// ---------------------------------------------------------------------------
// Class references

const TPixelFormatExHelper& PixelFormatExHelperClass() { return *GPixelFormatHelper; }
const TTavolinTextureWrapHelper& TextureWrapHelperClass() { return *GWrapHelper; }
const TTavolinTextureDataTypeHelper& TextureDataTypeHelperClass() { return *GDataTypeHelper; }
TTavolinTextureFactory TextureClass() { return GTextureFactory; }
TTavolinTextureBitmapFactory TextureBitmapClass() { return GTextureBitmapFactory; }

// Only the address is stored, so the helper object must live as long as it is installed. Passing
// null restores the base helper; the other class setters below treat null the same way.
void SetPixelFormatExHelperClass(const TPixelFormatExHelper* AClass) {
    GPixelFormatHelper = AClass ? AClass : &BasePixelFormatHelper;
}
void SetTextureWrapHelperClass(const TTavolinTextureWrapHelper* AClass) {
    GWrapHelper = AClass ? AClass : &BaseWrapHelper;
}
void SetTextureDataTypeHelperClass(const TTavolinTextureDataTypeHelper* AClass) {
    GDataTypeHelper = AClass ? AClass : &BaseDataTypeHelper;
}
void SetTextureClass(TTavolinTextureFactory AFactory) {
    GTextureFactory = AFactory ? AFactory : &AbstractTextureFactory;
}
void SetTextureBitmapClass(TTavolinTextureBitmapFactory AFactory) {
    GTextureBitmapFactory = AFactory ? AFactory : &AbstractTextureBitmapFactory;
}

// ---------------------------------------------------------------------------
// TPixelFormatExHelper

std::uint32_t TPixelFormatExHelper::ToValue(TPixelFormatEx AFormat) {
    return PixelFormatExHelperClass().DoToValue(AFormat);
}

// Relies on the framework's pixel formats having the same numeric values as the first entries of
// TPixelFormatEx. ToPixelFormat makes the reverse cast under the same condition.
std::uint32_t TPixelFormatExHelper::ToValue(Fw::TPixelFormat AFormat) {
    return ToValue(static_cast<TPixelFormatEx>(static_cast<std::uint8_t>(AFormat)));
}

Fw::TPixelFormat TPixelFormatExHelper::ToPixelFormat(TPixelFormatEx AFormat) {
    // Values from Fw::PixelFormatCount upwards exist only in the extended enum and have no
    // framework counterpart, so they raise an exception and are not cast to an invalid value.
    if (static_cast<int>(AFormat) >= Fw::PixelFormatCount)
        throw Fw::Exception(Fw::Format(TexturingMessages::SToPixelFormatFailed, ToString(AFormat)));
    return static_cast<Fw::TPixelFormat>(static_cast<std::uint8_t>(AFormat));
}

TPixelFormatEx TPixelFormatExHelper::GetCorrespondingFormat(TPixelFormatEx AComp) {
    const TPixelFormatRow* row = Row(AComp);
    return row ? row->Corresponding : PF::BGRA;
}

TTavolinTextureDataType TPixelFormatExHelper::GetCorrespondingDataType(TPixelFormatEx AComp) {
    const TPixelFormatRow* row = Row(AComp);
    return row ? row->DataType : DT::dtUnsignedByte;
}

std::string TPixelFormatExHelper::ToString(TPixelFormatEx AFormat) {
    const TPixelFormatRow* row = Row(AFormat);
    return row ? row->Name : "?";
}

// Works on enum positions: 27 to 33 are RedInteger to R32I, 37 to 43 RGInteger to RG32I, 52 to 58
// RGBInteger to RGB32I, and 64 to 71 RGBAInteger to RGBA32UI. Inserting or moving a format means
// changing these ranges, and the one in CompatibleFormat.
bool TPixelFormatExHelper::IsIntegerTexture(TPixelFormatEx AFormat) {
    const int i = static_cast<int>(AFormat);
    return (i >= 27 && i <= 33) || (i >= 37 && i <= 43) || (i >= 52 && i <= 58) || (i >= 64 && i <= 71);
}

// Takes a backend value and not an enum position, so the installed helper has to answer; without a
// backend this overload throws, while the one above still works.
bool TPixelFormatExHelper::IsIntegerTexture(std::uint32_t AFormat) {
    return PixelFormatExHelperClass().DoIsIntegerTexture(AFormat);
}

// Picks the transfer format for a texture with components AComp. Only BGR and BGRA are ever
// replaced: RGBA16F with BGRA becomes RGBA, RGBA8UI with BGRA becomes RGBAInteger, and RGBA8 with
// BGRA stays BGRA.
TPixelFormatEx TPixelFormatExHelper::CompatibleFormat(TPixelFormatEx AComp, TPixelFormatEx AFormat) {
    if (AFormat != PF::BGR && AFormat != PF::BGRA) return AFormat;
    const int c = static_cast<int>(AComp);
    // The range 44 to 71 runs from RGB8 to RGBA32UI, that is the sized three- and four-component
    // formats and their integer layouts.
    const bool rgbFamily = AComp == PF::RGB || AComp == PF::RGBA || AComp == PF::RGBA16 || AComp == PF::RGB10_A2 ||
                           AComp == PF::RGBA16F || AComp == PF::RGBA32F || (c >= 44 && c <= 71);
    const TPixelFormatEx expected = GetCorrespondingFormat(AComp);
    if (rgbFamily) return expected;
    // Outside the RGB family a mismatch is only logged and the caller's format is kept. R32F with
    // BGRA, for instance, logs that R was expected and still returns BGRA.
    if (expected != AFormat)
        Fw::Log::d(Fw::Format(TexturingMessages::SCompatibleFormatFailed, ToString(AFormat), ToString(expected)));
    return AFormat;
}

std::uint32_t TPixelFormatExHelper::DoToValue(TPixelFormatEx) const { throw EAbstractError(); }
bool TPixelFormatExHelper::DoIsIntegerTexture(std::uint32_t) const { throw EAbstractError(); }

std::uint32_t TTavolinTextureWrapHelper::ToValue(TTavolinTextureWrap AWrap) {
    return TextureWrapHelperClass().DoToValue(AWrap);
}
std::uint32_t TTavolinTextureWrapHelper::DoToValue(TTavolinTextureWrap) const { throw EAbstractError(); }

std::uint32_t TTavolinTextureDataTypeHelper::ToValue(TTavolinTextureDataType AType) {
    return TextureDataTypeHelperClass().DoToValue(AType);
}
std::uint32_t TTavolinTextureDataTypeHelper::DoToValue(TTavolinTextureDataType) const { throw EAbstractError(); }

std::string TTavolinTextureDataTypeHelper::ToString(TTavolinTextureDataType AType) {
    // Indexed by the enum value, so the names must stay in the order of TTavolinTextureDataType; a
    // value past the end gives "?".
    static constexpr std::array<const char*, 12> Names{"Byte",  "UnsignedByte", "Short",     "UnsignedShort",
                                                       "Int",   "UnsignedInt",  "Float",     "HalfFloat",
                                                       "2Bytes", "3Bytes",      "4Bytes",    "Double"};
    const auto i = static_cast<std::size_t>(AType);
    return i < Names.size() ? Names[i] : "?";
}

// Case and surrounding blanks are ignored, so " Repeat " gives Repeated. Unknown or empty text
// falls back to ClampToEdge and is not reported.
TTavolinTextureWrap TextureWrapFromString(std::string_view AText) {
    const std::string text = Fw::LowerCase(Fw::Trim(AText));
    if (text == "clamp") return TTavolinTextureWrap::Clamp;
    if (text == "clamp_to_edge") return TTavolinTextureWrap::ClampToEdge;
    if (text == "clamp_to_border") return TTavolinTextureWrap::ClampToBorder;
    if (text == "repeat") return TTavolinTextureWrap::Repeated;
    if (text == "mirrored_repeat") return TTavolinTextureWrap::MirroredRepeat;
    return TTavolinTextureWrap::ClampToEdge;
}

// ---------------------------------------------------------------------------
// TTavolinTexture

std::unique_ptr<TTavolinTexture> TTavolinTexture::Create() { return TextureClass()(); }

// Copies the engine settings when the source is an engine texture; from any other framework
// texture only the base assignment takes place.
void TTavolinTexture::Assign(const Fw::TTexture& ASource) {
    if (&ASource == this) return;
    if (const auto* source = dynamic_cast<const TTavolinTexture*>(&ASource)) {
        FKind = source->FKind;
        FTextureUnit = source->FTextureUnit;
        FComponents = source->FComponents;
        FFormat = source->FFormat;
        FWrapS = source->FWrapS;
        FWrapT = source->FWrapT;
        FWrapR = source->FWrapR;
        FDataType = source->FDataType;
        FBorderColor = source->FBorderColor;
        FDepth = source->FDepth;
        FAttachedCubeMapFace = source->FAttachedCubeMapFace;
        FMipMapLevels = source->FMipMapLevels;
        SetStyle(source->Style());
        FStyleEx = source->Style();
        SetMinFilter(source->MinFilter());
        SetMagFilter(source->MagFilter());
        FBuffer = source->FBuffer;
        FBufferSize = source->FBufferSize;
    }
    // Runs last, so the base assignment already finds this texture with the source's kind,
    // formats, filters and buffer.
    Fw::TTexture::Assign(ASource);
}

// Called by Texture() on a fresh texture before the bitmap has recorded it, so it must work from
// the bitmap's settings alone and not ask for the bitmap's texture.
void TTavolinTexture::Assign(const TTavolinTextureBitmap& ASource) {
    FKind = ASource.Kind();
    FComponents = ASource.Components();
    FFormat = ASource.Format();
    FWrapS = ASource.WrapS();
    FWrapT = ASource.WrapT();
    FWrapR = ASource.WrapR();
    FDataType = ASource.DataType();
    FBorderColor = ASource.BorderColor();
    FDepth = ASource.Depth();
    FAttachedCubeMapFace = ASource.AttachedCubeMapFace();
    FMipMapLevels = ASource.MipMapLevels();
    SetStyle(ASource.Style());
    FStyleEx = ASource.Style();
    SetMinFilter(ASource.MinFilter());
    SetMagFilter(ASource.MagFilter());
    // Hands over the bitmap's own buffer pointer. The bitmap stays the owner and corrects the
    // pointer through SyncTextureBuffer whenever the block is replaced or freed.
    SetBuffer(ASource.Buffer(), ASource.BufferSize());
    // The framework's assignment from a bitmap: size and scale.
    SetSize(ASource.Width(), ASource.Height());
    FTextureScale = ASource.BitmapScale();
}

// AComps is the storage format, AFormat and ADataType describe the transferred pixels. The format
// passes through CompatibleFormat, so it can differ from Format(): RGBA32F components with BGRA
// report RGBA.
void TTavolinTexture::GetFormatAndType(std::uint32_t& AComps, std::uint32_t& AFormat,
                                       std::uint32_t& ADataType) const {
    AComps = TPixelFormatExHelper::ToValue(FComponents);
    AFormat = TPixelFormatExHelper::ToValue(TPixelFormatExHelper::CompatibleFormat(FComponents, FFormat));
    ADataType = TTavolinTextureDataTypeHelper::ToValue(FDataType);
}

void TTavolinTexture::GetBindingAndKind(std::uint32_t&, std::uint32_t&) const { throw EAbstractError(); }
void TTavolinTexture::Clear() { throw EAbstractError(); }
void TTavolinTexture::GenerateMipMap() { throw EAbstractError(); }
bool TTavolinTexture::RequestTextureData(std::vector<std::uint8_t>&, std::int64_t&, std::int32_t) {
    throw EAbstractError();
}

// ---------------------------------------------------------------------------
// TTavolinTextureBitmap

TTavolinTextureBitmap::TTavolinTextureBitmap() { FBitmapStates.Include(TTavolinTextureBitmapState::bsCreating); }

// The bsDestroying flag must be set first, because DestroyResources otherwise returns early while
// a scene is open. The texture goes before the buffer, since it may still point at that block.
TTavolinTextureBitmap::~TTavolinTextureBitmap() {
    FBitmapStates.Include(TTavolinTextureBitmapState::bsDestroying);
    FIsCompressed = false;
    try {
        DestroyResources();
    } catch (...) {
        // A destructor must not throw; the texture is dropped.
    }
    FreeBuffer();
}

// Makes whatever class the installed factory supplies, so it throws EAbstractError before a
// backend has been set up.
std::unique_ptr<TTavolinTextureBitmap> TTavolinTextureBitmap::Create() { return TextureBitmapClass()(); }

std::unique_ptr<TTavolinTextureBitmap> TTavolinTextureBitmap::Create(std::int32_t AWidth, std::int32_t AHeight) {
    auto bitmap = Create();
    bitmap->SetSize(AWidth, AHeight);
    return bitmap;
}

// Takes the settings of another texture bitmap and then the framework's picture. With
// FProtectFormatSettings set, this bitmap keeps its own components, format and data type, but
// still takes kind, filters, wraps, depth and the rest.
void TTavolinTextureBitmap::Assign(const Fw::TBitmap& ASource) {
    if (&ASource == this) return;
    FBitmapStates.Include(TTavolinTextureBitmapState::bsUpdating);
    try {
        if (const auto* source = dynamic_cast<const TTavolinTextureBitmap*>(&ASource)) {
            FKind = source->FKind;
            if (!FProtectFormatSettings) {
                FComponents = source->FComponents;
                FFormat = source->FFormat;
                FDataType = source->FDataType;
            }
            FMinFilter = source->FMinFilter;
            FMagFilter = source->FMagFilter;
            FWrapS = source->FWrapS;
            FWrapT = source->FWrapT;
            FWrapR = source->FWrapR;
            FBorderColor = source->FBorderColor;
            FDepth = source->FDepth;
            FAttachedCubeMapFace = source->FAttachedCubeMapFace;
            FStyle = source->FStyle;
            FMipMapLevels = source->FMipMapLevels;
        }
        // Has to follow the settings: the picture change leads to BitmapChanged, which measures
        // the CPU buffer from the kind, format and data type in force at that moment.
        Fw::TBitmap::Assign(ASource);
    } catch (...) {
        // Cleared on the failure path too, so a failed assignment does not leave the bitmap marked
        // as updating.
        FBitmapStates.Exclude(TTavolinTextureBitmapState::bsUpdating);
        throw;
    }
    FBitmapStates.Exclude(TTavolinTextureBitmapState::bsUpdating);
}

// Adopts settings only; size and pixels are left as they are. A plain framework texture provides
// nothing but its style. Fields are written directly, so the format check in SetFormat is not
// applied.
void TTavolinTextureBitmap::AssignFromTexture(const Fw::TTexture& ASource) {
    FBitmapStates.Include(TTavolinTextureBitmapState::bsUpdating);
    if (const auto* source = dynamic_cast<const TTavolinTexture*>(&ASource)) {
        FKind = source->Kind();
        if (!FProtectFormatSettings) {
            FComponents = source->Components();
            FFormat = source->Format();
            FDataType = source->DataType();
        }
        FMinFilter = source->MinFilter();
        FMagFilter = source->MagFilter();
        FWrapS = source->WrapS();
        FWrapT = source->WrapT();
        FWrapR = source->WrapR();
        FBorderColor = source->BorderColor();
        FDepth = source->Depth();
        FAttachedCubeMapFace = source->AttachedCubeMapFace();
        FStyle = source->Style();
        FMipMapLevels = source->MipMapLevels();
    } else {
        FStyle = ASource.Style();
    }
    FBitmapStates.Exclude(TTavolinTextureBitmapState::bsUpdating);
}

void TTavolinTextureBitmap::SetSize(std::int32_t AWidth, std::int32_t AHeight) {
    Fw::TBitmap::SetSize(AWidth, AHeight);
    // A new size never leaves a buffer of the old one behind.
    DoValidateBuffer();
}

// Calls can be nested; FSettingUp counts them. SetComponents, SetDataType and SetFormat do not
// resize the CPU buffer themselves, so changing them between BeginSetup and EndSetup gets the
// buffer measured once, with the final combination.
void TTavolinTextureBitmap::BeginSetup() {
    ++FSettingUp;
    FBitmapStates.Include(TTavolinTextureBitmapState::bsUpdating);
}

void TTavolinTextureBitmap::EndSetup() {
    // A surplus EndSetup leaves the count at 0 and does not make it negative. Only the call that
    // brings it down to 0 measures the buffer.
    if (FSettingUp > 0) {
        --FSettingUp;
        if (FSettingUp == 0) {
            try {
                DoValidateBuffer();
            } catch (...) {
                FBitmapStates.Exclude(TTavolinTextureBitmapState::bsUpdating);
                throw;
            }
        }
    }
    FBitmapStates.Exclude(TTavolinTextureBitmapState::bsUpdating);
}

// Depth is stored first, so a texture created in response to the size change already gets the new
// depth. The lock covers only that store and is released before SetSize runs.
void TTavolinTextureBitmap::Set3DSize(std::int32_t AWidth, std::int32_t AHeight, std::int32_t ADepth) {
    {
        std::lock_guard lock(FMonitor);
        FDepth = ADepth;
    }
    SetSize(AWidth, AHeight);
}

// Only the recorded pixel format and the handle flag change here; no pixels are converted and the
// CPU buffer is not measured again.
void TTavolinTextureBitmap::SetPixelFormat(std::uint8_t AValue) {
    FreeBitmapHandle();
    CreateBitmapHandle(AValue);
}

void TTavolinTextureBitmap::CreateBitmapHandle(std::uint8_t AValue) {
    // The bitmap keeps its BGRA storage for every format: it stays a valid
    // upload source, and formats it cannot hold live in the CPU buffer.
    FImagePixelFormat = AValue;
    FHasBitmapHandle = true;
}

void TTavolinTextureBitmap::FreeBitmapHandle() { FHasBitmapHandle = false; }

// A framework texture that is not an engine texture is described as RGBA8 storage with BGRA
// unsigned bytes, which fits the bitmap's own 4-byte texels.
void TTavolinTextureBitmap::GetFormatAndType(const Fw::TTexture& ATexture, std::uint32_t& AComps,
                                             std::uint32_t& AFormat, std::uint32_t& ADataType) {
    if (const auto* texture = dynamic_cast<const TTavolinTexture*>(&ATexture)) {
        texture->GetFormatAndType(AComps, AFormat, ADataType);
        return;
    }
    AComps = TPixelFormatExHelper::ToValue(TPixelFormatEx::RGBA8);
    AFormat = TPixelFormatExHelper::ToValue(TPixelFormatEx::BGRA);
    ADataType = TTavolinTextureDataTypeHelper::ToValue(TTavolinTextureDataType::dtUnsignedByte);
}

// Copies a bitmap's picture into one face. It returns without an error when this bitmap is not a
// cube map, the source is no kind of texture bitmap, or the source cannot be mapped.
void TTavolinTextureBitmap::UpdateCubeMapFace(TTavolinCubeMapFace ASide, Fw::TBitmap& ABitmap) {
    if (FKind != TTavolinTextureKind::CubeMap) return;
    if (auto* source = dynamic_cast<TTavolinTextureBitmap*>(&ABitmap)) {
        if (source->Buffer() != nullptr) {
            // Null bits and pitch 0 are passed because the source's texture carries the CPU
            // buffer, whose texels may not be the 4-byte ones that Map would give.
            UpdateCubeMapFace(ASide, *source->TavolinTexture(), nullptr, 0);
            return;
        }
        Fw::TBitmapData data;
        if (!ABitmap.Map(Fw::TMapAccess::Read, data)) return;
        try {
            UpdateCubeMapFace(ASide, *source->Texture(), data.Data, data.Pitch);
        } catch (...) {
            // Without this an exception during the upload would leave the source bitmap mapped.
            ABitmap.Unmap(data);
            throw;
        }
        ABitmap.Unmap(data);
    } else if (auto* framework = dynamic_cast<Fw::TTextureBitmap*>(&ABitmap)) {
        Fw::TTexture* texture = framework->Texture();
        if (texture == nullptr) return;
        Fw::TBitmapData data;
        if (!ABitmap.Map(Fw::TMapAccess::Read, data)) return;
        try {
            UpdateCubeMapFace(ASide, *texture, data.Data, data.Pitch);
        } catch (...) {
            ABitmap.Unmap(data);
            throw;
        }
        ABitmap.Unmap(data);
    }
}

void TTavolinTextureBitmap::UpdateCubeMapFace(TTavolinCubeMapFace, const Fw::TTexture&, const void*, std::int32_t) {
    throw EAbstractError();
}
void TTavolinTextureBitmap::UpdateBuffer(const void*, std::int64_t) { throw EAbstractError(); }
void TTavolinTextureBitmap::Update3DSlice(std::int32_t, const void*, std::int64_t) { throw EAbstractError(); }

// Creates the texture on first use and returns the same one until DestroyResources or
// SetTextureReference drops it. The caller must not delete it or keep the pointer across a picture
// change.
Fw::TTexture* TTavolinTextureBitmap::Texture() {
    if (FTexture == nullptr) {
        std::unique_ptr<TTavolinTexture> texture = TTavolinTexture::Create();
        texture->Assign(*this);
        // The upload is skipped for an empty texture, for a render target, whose content comes
        // from drawing, for a texture that already has a handle, and when there is no context
        // class to create one.
        if (!texture->IsEmpty() && !texture->Style().Contains(Fw::TTextureStyle::RenderTarget) &&
            texture->Handle() == 0 && Fw::TContextManager::DefaultContextClass() != nullptr) {
            // A new texture takes the bitmap's picture (its CPU buffer when it
            // has one), as a texture made from a bitmap does.
            texture->UpdateTexture(Bits(), BytesPerLine());
        }
        // The texture is recorded only after the upload succeeded. If that throws, the local
        // pointer frees it, FTexture stays null and the next call tries again.
        FOwnTexture = std::move(texture);
        FTexture = FOwnTexture.get();
    }
    return FTexture;
}

// Throws EInvalidCast when SetTextureReference has installed a texture that is not an engine
// texture.
TTavolinTexture* TTavolinTextureBitmap::TavolinTexture() {
    auto* texture = dynamic_cast<TTavolinTexture*>(Texture());
    if (texture == nullptr) throw Fw::EInvalidCast();
    return texture;
}

// Never creates a texture, unlike Texture(). One that exists but has no handle yet is reported as
// null.
Fw::TTexture* TTavolinTextureBitmap::TextureReference() {
    if (FTexture == nullptr || FTexture->Handle() != 0) return FTexture;
    return nullptr;
}

// Makes the bitmap use a texture owned by someone else. FOwnTexture stays empty, so the bitmap
// later only forgets the pointer, and the caller must keep the texture alive while it is
// referenced.
void TTavolinTextureBitmap::SetTextureReference(Fw::TTexture* ATexture) {
    std::lock_guard lock(FMonitor);
    DestroyResources();
    // Still needed after DestroyResources, which does nothing while a scene is open; the previous
    // own texture would otherwise stay allocated beside the new reference.
    FOwnTexture.reset();
    FTexture = ATexture;
}

void TTavolinTextureBitmap::DestroyResources() {
    const bool destroying = FBitmapStates.Contains(TTavolinTextureBitmapState::bsDestroying);
    // An open scene may still be drawing with the texture, so it is kept, except when the bitmap
    // itself is being destroyed.
    if (!destroying && Fw::TContext3D::OpenSceneCount() > 0) return;
    if (FOwnTexture) {
        FOwnTexture.reset();
        FTexture = nullptr;
    } else {
        // A referenced texture belongs to its owner and is only forgotten, not deleted.
        FTexture = nullptr;
    }
}

void TTavolinTextureBitmap::Recompress() { std::lock_guard lock(FMonitor); }
void TTavolinTextureBitmap::Decompress() { std::lock_guard lock(FMonitor); }

void TTavolinTextureBitmap::SetComponents(TPixelFormatEx AValue) {
    std::lock_guard lock(FMonitor);
    FComponents = AValue;
}

void TTavolinTextureBitmap::SetDataType(TTavolinTextureDataType AValue) {
    std::lock_guard lock(FMonitor);
    FDataType = AValue;
}

// The field is set before the texture is asked for, so a texture created here copies the new face;
// the explicit call covers one that already existed. Calling this can therefore create and upload
// a texture.
void TTavolinTextureBitmap::SetAttachedCubeMapFace(TTavolinCubeMapFace AValue) {
    std::lock_guard lock(FMonitor);
    FAttachedCubeMapFace = AValue;
    TavolinTexture()->SetAttachedCubeMapFace(AValue);
}

// Accepts unsized transfer layouts only and throws before changing anything. Sized formats belong
// in SetComponents: a half-float picture uses components RGBA16F, format RGBA and data type
// dtHalfFloat. A sized format here would also count the channel size twice in DoValidateBuffer.
void TTavolinTextureBitmap::SetFormat(TPixelFormatEx AValue) {
    switch (AValue) {
        case PF::RGB: case PF::RGBA: case PF::BGR: case PF::BGRA: case PF::L: case PF::LA: case PF::Alpha:
        case PF::R: case PF::RedInteger: case PF::RG: case PF::RGInteger: case PF::RGBInteger:
        case PF::RGBAInteger: case PF::StencilIndex: case PF::Depth: case PF::DepthStencil:
            break;
        default:
            throw Fw::Exception(std::string(TexturingMessages::SInvalidTextureFormat));
    }
    FFormat = AValue;
    SetPixelFormat(static_cast<std::uint8_t>(AValue));
}

void TTavolinTextureBitmap::BitmapChanged() {
    // A texture made from the old picture is released; the next use makes a
    // new one. However the size changed (assigned, loaded, resized), the CPU
    // buffer follows it. The change handlers run last, so a texture they ask
    // for is the new picture's and stays.
    DestroyResources();
    // While bsCreating is set, the buffer is not measured from here.
    if (!FBitmapStates.Contains(TTavolinTextureBitmapState::bsCreating)) DoValidateBuffer();
    Fw::TBitmap::BitmapChanged();
}

// Decides whether the picture needs a CPU buffer beside the bitmap's 4-byte texels. At 64x64, BGRA
// unsigned bytes need 1*4*4096 = 16384 bytes, the same as the bitmap, so there is none; RGBA half
// floats need 2*4*4096 = 32768 and get one.
void TTavolinTextureBitmap::DoValidateBuffer() {
    std::int64_t channelBytes = 0;
    switch (FDataType) {
        case DT::dtByte: case DT::dtUnsignedByte: channelBytes = 1; break;
        case DT::dtShort: case DT::dtUnsignedShort: case DT::dtHalfFloat: case DT::dt2Bytes: channelBytes = 2; break;
        case DT::dt3Bytes: channelBytes = 3; break;
        case DT::dtInt: case DT::dtUnsignedInt: case DT::dtFloat: case DT::dt4Bytes: channelBytes = 4; break;
        case DT::dtDouble: channelBytes = 8; break;
        default: throw Fw::Exception(std::string(TexturingMessages::SUnknownDataType));
    }
    // Widened before multiplying, because 65536 x 65536 texels would not fit in 32 bits.
    const std::int64_t texels = static_cast<std::int64_t>(FWidth) * FHeight;
    const std::int64_t required = channelBytes * PixelFormatExBytes(FFormat) * texels;
    if (FKind == TTavolinTextureKind::Texture3D || FKind == TTavolinTextureKind::Array2D || required == texels * 4 ||
        required == 0) {
        // The bitmap's own storage holds the picture (or there is none):
        // no separate buffer that could go stale.
        FreeBuffer();
        return;
    }
    // Only the byte count is compared, so going from 64x32 to 32x64 keeps the block with its
    // contents.
    if (required == FBufferSize && FBuffer) return;
    // The old pixels are not carried over, and the new block is not zeroed, so it must be filled
    // before it is read. Freeing first means a failed allocation leaves a consistent state: no
    // buffer and size 0.
    FreeBuffer();
    FBuffer.reset(new std::uint8_t[static_cast<std::size_t>(required)]);
    FBufferSize = required;
    SyncTextureBuffer();
}

void TTavolinTextureBitmap::FreeBuffer() {
    FBuffer.reset();
    FBufferSize = 0;
    SyncTextureBuffer();
}

// Matters most when a texture outlives a picture change because a scene is open: it would
// otherwise keep the address of the freed block. FreeBuffer calls this with null and 0,
// DoValidateBuffer with the new block.
void TTavolinTextureBitmap::SyncTextureBuffer() {
    // The texture made from this bitmap points at the buffer; it must never
    // keep a released block.
    if (auto* texture = dynamic_cast<TTavolinTexture*>(FTexture)) {
        // A texture set through SetTextureReference is left alone, since its buffer is not this
        // bitmap's.
        if (FOwnTexture.get() == FTexture) texture->SetBuffer(FBuffer.get(), FBufferSize);
    }
}

}  // namespace Tavolin

#pragma once
// Enumerations and small records of the framework's 3D layer: context states,
// clear targets, stencil operations, primitive kinds, texture styles and pixel
// formats, vertex formats, lights, shader kinds, and the 3D context exception.

#include <cstdint>

#include "framework/rtl/Value.h"
#include "framework/math/Types.h"
#include "framework/math/Types3D.h"
#include "framework/rtl/Exceptions.h"

namespace Fw {

// Raised by the 3D contexts.
FW_DECLARE_EXCEPTION(EContext3DException, Exception)

// Render states of a 3D context, applied one by one (SetContextState) or as a
// set. The set is carried as a 32-bit mask, bit = ordinal.
enum class TContextState : std::uint8_t {
    cs2DScene,
    cs3DScene,
    csZTestOn,
    csZTestOff,
    csZWriteOn,
    csZWriteOff,
    csAlphaBlendOn,
    csAlphaBlendOff,
    csStencilOn,
    csStencilOff,
    csColorWriteOn,
    csColorWriteOff,
    csScissorOn,
    csScissorOff,
    csFrontFace,
    csBackFace,
    csAllFace
};
inline constexpr int ContextStateCount = 17;
using TContextStates = TSet<TContextState>;

enum class TClearTarget : std::uint8_t { Color, Depth, Stencil };
using TClearTargets = TSet<TClearTarget>;

enum class TStencilOp : std::uint8_t { Keep, Zero, Replace, Increase, Decrease, Invert };
enum class TStencilFunc : std::uint8_t { Never, Less, Lequal, Greater, Gequal, Equal, NotEqual, Always };

enum class TPrimitivesKind : std::uint8_t { Points, Lines, Triangles };

enum class TMultisample : std::uint8_t { None, TwoSamples, FourSamples };
// 0, 2 or 4.
int MultisampleToSamples(TMultisample AValue);

enum class TContextStyle : std::uint8_t { RenderTargetFlipped };
using TContextStyles = TSet<TContextStyle>;

// Index widths a context draws.
enum class TIndexBufferSupport : std::uint8_t { Unknown, Int16, Int32 };

// Shader source languages; the GL contexts compile GLSL.
enum class TContextShaderArch : std::uint8_t { Undefined = 0, GLSL = 6 };

// Stage of a context shader. The byte may carry further stage numbers (2
// geometry, 3 tessellation evaluation, 4 tessellation control) that the engine
// context understands.
enum class TContextShaderKind : std::uint8_t { VertexShader, PixelShader };

// Kind of a shader variable. The byte may carry further kinds of the engine
// context (6 integer, 7 integer array, 9 3D image).
enum class TContextShaderVariableKind : std::uint8_t { Float, Float2, Float3, Vector, Matrix, Texture };

// The matrices a material names uniforms for.
enum class TMaterialProperty : std::uint8_t { ModelViewProjection, ModelView, ModelViewInverseTranspose };

// Textures.
enum class TTextureStyle : std::uint8_t { MipMaps, Dynamic, RenderTarget, Volatile };
using TTextureStyles = TSet<TTextureStyle>;

enum class TTextureFilter : std::uint8_t { Nearest, Linear };

enum class TPixelFormat : std::uint8_t {
    None,
    RGB,
    RGBA,
    BGR,
    BGRA,
    RGBA16,
    BGR_565,
    BGRA4,
    BGR4,
    BGR5_A1,
    BGR5,
    BGR10_A2,
    RGB10_A2,
    L,
    LA,
    LA4,
    L16,
    Alpha,
    R16F,
    RG16F,
    RGBA16F,
    R32F,
    RG32F,
    RGBA32F
};
inline constexpr int PixelFormatCount = 24;
// Bytes of one texel of the format (0 for None).
int PixelFormatBytes(TPixelFormat AFormat);
const char* PixelFormatToString(TPixelFormat AFormat);

// Vertex components, in the order of the interleaved vertex layout.
enum class TVertexFormat : std::uint8_t {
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
    Tangent
};
inline constexpr int VertexFormatCount = 16;
using TVertexFormats = TSet<TVertexFormat>;
// Bytes of one component: 12 for points, 4 for packed colours, 16 for float
// colours, 8 for texture coordinates.
int VertexFormatSize(TVertexFormat AFormat);
const char* VertexFormatToString(TVertexFormat AFormat);

enum class TIndexFormat : std::uint8_t { UInt16, UInt32 };
// 2 or 4.
int IndexFormatSize(TIndexFormat AFormat);

// Lights as the context receives them.
enum class TLightType : std::uint8_t { Directional, Point, Spot };

struct TLightDescription {
    bool Enabled = false;
    TAlphaColor Color = TAlphaColors::White;
    TLightType LightType = TLightType::Directional;
    float SpotCutOff = 180.0f;
    float SpotExponent = 0.0f;
    TPoint3D Position{0.0f, 0.0f, 0.0f};
    TPoint3D Direction{0.0f, 0.0f, 1.0f};

    static TLightDescription Create(bool AEnabled, TAlphaColor AColor, TLightType ALightType, float ASpotCutOff,
                                    float ASpotExponent, const TPoint3D& APosition, const TPoint3D& ADirection) {
        return {AEnabled, AColor, ALightType, ASpotCutOff, ASpotExponent, APosition, ADirection};
    }
};

// Access modes of a mapped bitmap.
enum class TMapAccess : std::uint8_t { Read, Write, ReadWrite };

}  // namespace Fw

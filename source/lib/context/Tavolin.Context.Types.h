#pragma once
// Value types that cross the render context's interfaces, the default material
// block of the shader data, the context's message texts, and the three raisers
// through which the GPU context reports its failures.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/rtl/Value.h"
#include "framework/graphics/GraphicsTypes.h"
#include "framework/math/Types.h"
#include "framework/math/Types3D.h"
#include "framework/rtl/Format.h"

namespace Fw {
class TObject;
}

namespace Tavolin {

// Stages of a shader program; the first two match the framework's shader kinds.
enum class TContextShaderKindEx : std::uint8_t { VertexShader, PixelShader, GeometryShader, TessEvalShader, TessCtrlShader };

enum class TTavolinPrimitivesKind : std::uint8_t {
    Points,
    Lines,
    Triangles,
    LineLoop,
    LineStrip,
    TriangleStrip,
    TriangleFan
};

enum class TBlendFactor : std::uint8_t {
    bfZero,
    bfOne,
    bfSrcColor,
    bfOneMinusSrcColor,
    bfSrcAlpha,
    bfOneMinusSrcAlpha,
    bfDstAlpha,
    bfOneMinusDstAlpha,
    bfDstColor,
    bfOneMinusDstColor,
    bfSrcAlphaSaturate
};

enum class TBlendEquationFunc : std::uint8_t { befAdd, befSubtract, befReverseSubtract, befMin, befMax };

enum class TSmoothTarget : std::uint8_t { stPoints, stLines, stPolygons };
using TSmoothTargets = Fw::TSet<TSmoothTarget>;

enum class TStencilOpEx : std::uint8_t { Keep, Zero, Replace, Increase, Decrease, Invert, IncreaseWrap, DecreaseWrap };

enum class TPolygonOffsetFill : std::uint8_t { pofOffsetFillOn, pofOffsetFillOff };

enum class TMemoryBarrierFlag : std::uint8_t {
    VertexAttribArrayBarrierBit,
    ElementArrayBarrierBit,
    UniformBarrierBit,
    TextureFetchBarrierBit,
    ShaderImageAccessBarrierBit,
    CommandBarrierBit,
    PixelBufferBarrierBit,
    TextureUpdateBarrierBit,
    BufferUpdateBarrierBit,
    FrameBufferBarrierBit,
    TransformFeedbackBarrierBit,
    AtomicCounterBarrierBit,
    ShaderStorageBarrierBit
};
using TMemoryBarrierFlags = Fw::TSet<TMemoryBarrierFlag>;

enum class TContextErrorKind : std::uint8_t { ContextError, ShaderCompileError, InitializationError };

// A viewport rectangle: x, y, width, height.
using TTavolinContextSize = std::array<std::int32_t, 4>;

// One light as the shaders see it: the std140 image of the GLSL structure
// "Light" (members with a leading underscore), 144 bytes.
struct TTavolinShaderLight {
    std::int32_t LightType;
    std::uint8_t Reserved1[12];
    Fw::TVector3D Position;
    Fw::TVector3D Direction;
    Fw::TAlphaColorF Ambient;
    Fw::TAlphaColorF Diffuse;
    Fw::TAlphaColorF Specular;
    Fw::TVector3D Scattering;
    float SpotCutoff;     // degrees
    float SpotCosCutoff;  // cosine of SpotCutoff
    float SpotExponent;
    float ConstantAttenuation;
    float LinearAttenuation;
    float QuadraticAttenuation;
    float Intensity;
    std::int32_t Enabled;  // 1 on, 0 off

    static TTavolinShaderLight Create(const Fw::TLightDescription& ALight);
    bool IsEnabled() const { return Enabled > 0; }
    Fw::TLightDescription ToLightDescription() const;
};
static_assert(sizeof(TTavolinShaderLight) == 144);
static_assert(offsetof(TTavolinShaderLight, Position) == 16);
static_assert(offsetof(TTavolinShaderLight, Ambient) == 48);
static_assert(offsetof(TTavolinShaderLight, Scattering) == 96);
static_assert(offsetof(TTavolinShaderLight, SpotCutoff) == 112);
static_assert(offsetof(TTavolinShaderLight, Enabled) == 140);

// Blending of one draw buffer, one byte per field.
struct TBlendSetting {
    bool Enabled;
    TBlendEquationFunc Func;
    TBlendEquationFunc AlphaFunc;
    TBlendFactor ColorSource;
    TBlendFactor ColorDest;
    TBlendFactor AlphaSource;
    TBlendFactor AlphaDest;

    // Enabled, add, add, one, one minus source colour, one, one minus source alpha.
    static TBlendSetting Create();
    static TBlendSetting Create(bool AEnabled);
    static TBlendSetting Create(bool AEnabled, TBlendEquationFunc AFunc, TBlendFactor AColorSource,
                                TBlendFactor AColorDest, TBlendFactor AAlphaSource, TBlendFactor AAlphaDest);
    static TBlendSetting Create(bool AEnabled, TBlendEquationFunc AFunc, TBlendFactor AColorSource,
                                TBlendFactor AColorDest);
    // The framework's own blending: one / one minus source alpha for both.
    static TBlendSetting CreateForFMX();

    friend bool operator==(const TBlendSetting&, const TBlendSetting&) = default;
};
static_assert(sizeof(TBlendSetting) == 7);

using TBlendSettings = std::array<TBlendSetting, 32>;

struct TSmoothSetting {
    TSmoothTargets Targets;
    // All three targets.
    static TSmoothSetting Create();
};

struct TOrthographicData {
    float Left;
    float Top;
    float Right;
    float Bottom;
    float _Near;
    float _Far;

    static TOrthographicData Create(float ALeft, float ATop, float ARight, float ABottom, float ANear, float AFar) {
        return {ALeft, ATop, ARight, ABottom, ANear, AFar};
    }
};
static_assert(sizeof(TOrthographicData) == 24);

// The plane NX*x + NY*y + NZ*z + D = 0.
struct TPlaneF {
    float NX;
    float NY;
    float NZ;
    float D;

    static TPlaneF Create(const Fw::TPoint3D& ANormal, float ADistance) {
        return {ANormal.X, ANormal.Y, ANormal.Z, ADistance};
    }
    static TPlaneF Create(double ANX, double ANY, double ANZ, double ADistance) {
        return {static_cast<float>(ANX), static_cast<float>(ANY), static_cast<float>(ANZ),
                static_cast<float>(ADistance)};
    }

    Fw::TPoint3D Normal() const { return {NX, NY, NZ}; }
    float Distance() const { return D; }
    std::array<float, 4> Values() const { return {NX, NY, NZ, D}; }
    Fw::TVector3D AsVector3D() const { return {NX, NY, NZ, D}; }
    // The four values as one contiguous array.
    const float* GetPointer() const { return &NX; }
    float* GetPointer() { return &NX; }

    friend bool operator==(const TPlaneF&, const TPlaneF&) = default;
};
static_assert(sizeof(TPlaneF) == 16);

struct TClipPlaneF {
    bool Enabled;
    TPlaneF Plane;
};
using PClipPlaneF = TClipPlaneF*;
static_assert(offsetof(TClipPlaneF, Plane) == 4);

// The default material block of the shader data, 656 bytes.
inline constexpr std::size_t ShaderMaterialSize = 656;
using TShaderMaterialBlock = std::array<std::byte, ShaderMaterialSize>;
TShaderMaterialBlock ShaderMaterialDefaults();

// Messages of the context.
namespace ContextMessages {
inline constexpr std::string_view SCannotCreateShaderProgram = "cannot create shader program: %s - %s";
inline constexpr std::string_view SCannotActivateShaderProgram = "cannot activated created shader program";
inline constexpr std::string_view SCannotUseShaderProgram = "cannot use shader program";
inline constexpr std::string_view SCannotBeginRenderingScene = "cannot begin rendering scene for %s: %d";
inline constexpr std::string_view SCannotEndRenderingScene = "cannot end rendering scene for %s: %d";
inline constexpr std::string_view SCannotCreateVertexShader = "Cannot create Vertex-Shader for '%s':\r\n%s";
inline constexpr std::string_view SCannotCreateGeometryShader = "Cannot create Geometry-Shader for '%s':\r\n%s";
inline constexpr std::string_view SCannotCreateTessEvalShader =
    "Cannot create Tessellation-Evaluation-Shader for '%s':\r\n%s";
inline constexpr std::string_view SCannotCreateTessCtrlShader =
    "Cannot create Tessellation-Control-Shader for '%s':\r\n%s";
inline constexpr std::string_view SCannotCreateFragmentShader = "Cannot create Fragment-Shader for '%s':\r\n%s";
inline constexpr std::string_view SContextMethodError = "error in context method \"%s\" (error = %d)";
}  // namespace ContextMessages

// The process-wide hook that sees every error message of the GPU context with
// its kind, before the context raises. Nil by default.
using TContextErrorCallback = void (*)(Fw::TObject* Sender, TContextErrorKind Kind, const std::string& Msg);
extern TContextErrorCallback ContextErrorCallback;

// Whether failed shader compilations raise inside the form designer; set at
// the context module's start-up.
extern bool RaiseShaderCompileErrors;

inline constexpr std::string_view InitializationErrorPrefix = "[Initialization Exception]: ";
inline constexpr std::string_view ContextErrorPrefix = "[Context Exception]: ";
inline constexpr std::string_view ShaderCompileErrorPrefix = "[Shader Compile Exception]: ";

// Reports an already formatted text: logs it with its prefix, hands it to the
// callback, then raises Fw::Exception (initialization) or
// Fw::EContext3DException (context) with the text.
[[noreturn]] void ReportInitializationError(Fw::TObject* Sender, const std::string& AText);
[[noreturn]] void ReportContextError(Fw::TObject* Sender, const std::string& AText);

// The message formatted with the arguments, reported as above.
template <typename... Args>
[[noreturn]] void RaiseInitializationError(Fw::TObject* Sender, std::string_view AResString, const Args&... AArgs) {
    ReportInitializationError(Sender, Fw::Format(AResString, AArgs...));
}
template <typename... Args>
[[noreturn]] void RaiseContextError(Fw::TObject* Sender, std::string_view AResString, const Args&... AArgs) {
    ReportContextError(Sender, Fw::Format(AResString, AArgs...));
}

// The compiler's info log with every line that names a source line ("ERROR:
// 0:12: ...") followed by a tab and that source line.
std::string AnnotateShaderLog(std::string_view ALog, std::string_view ASource);

// Reports a failed shader stage: the message formatted with the name and the
// annotated log goes to the debug log and the callback; it raises
// Fw::EContext3DException only inside the form designer while
// RaiseShaderCompileErrors is set, and returns otherwise.
void RaiseShaderCompileError(Fw::TObject* Sender, bool AIsInDesignTime, std::string_view AResString,
                             std::string_view AName, std::string_view ALog, std::string_view ASource);

// GL error state of the shared context, answered by the OpenGL module once it
// has started (0 / false before).
std::uint32_t GetPlatformErrors();
bool HasPlatformErrors();

using TPlatformErrorsFunc = std::uint32_t (*)();
// Installed by the OpenGL module at start-up; nullptr restores the default.
void SetPlatformErrorsFunc(TPlatformErrorsFunc AFunc);

}  // namespace Tavolin

#pragma once
// Image filters: a filter turns an input bitmap into an output bitmap by
// running one or more pixel-shader passes on the GPU, each pass drawing a
// quad over its whole render target with the framework's filter vertex
// shader; a pass's result is the next pass's "Input". Filters are found by
// name in the filter manager's registry, which lists them by category.
//
// Texture coordinates in the passes run from 0 to 1 with y upwards (the
// bottom row of a picture at y = 0), as every texture of a pass is laid out.
// The default per-pass setup hands each parameter value to the shader
// variable of the same name: a number as (v, 0, 0, 0), a point divided by
// the input size as (x, y, 0, 0), a colour as its channels / 255 (r, g, b,
// a), a bitmap as a texture.
//
// The filter manager also keeps the list of contexts filter passes draw
// through (the current one and how many are in use) and the one filter
// context, sized to the picture effects work on. Main thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/Classes.h"
#include "framework/math/Types.h"

namespace Fw {

class TBitmap;
class TContext3D;
class TContextShader;
class TTexture;

enum class TFilterValueType : std::uint8_t { Float, Point, Color, Bitmap };

// One parameter: its value with range and default (by type; colours and
// bitmaps have no range).
struct TFilterValueRec {
    std::string Name;
    std::string Desc;
    TFilterValueType ValueType = TFilterValueType::Float;
    float FloatValue = 0.0f, FloatMin = 0.0f, FloatMax = 0.0f, FloatDefault = 0.0f;
    TPointF PointValue{0.0f, 0.0f}, PointMin{0.0f, 0.0f}, PointMax{0.0f, 0.0f}, PointDefault{0.0f, 0.0f};
    TAlphaColor ColorValue = 0u, ColorDefault = 0u;
    TBitmap* BitmapValue = nullptr;  // not owned

    static TFilterValueRec Float(std::string AName, std::string ADesc, float ADefault, float AMin, float AMax);
    static TFilterValueRec Point(std::string AName, std::string ADesc, TPointF ADefault, TPointF AMin, TPointF AMax);
    static TFilterValueRec Color(std::string AName, std::string ADesc, TAlphaColor ADefault);
    static TFilterValueRec Bitmap(std::string AName, std::string ADesc);
};

struct TFilterRec {
    std::string Name;
    std::string Desc;
    std::vector<TFilterValueRec> Values;
};

class TFilter : public TObject {
    FW_CLASS(TFilter, TObject)
public:
    TFilter();
    ~TFilter() override;

    const std::vector<TFilterValueRec>& Values() const { return FValues; }
    // The value of a parameter; EArgumentException for an unknown name or a
    // parameter of another type. Writes clamp numbers and points to the
    // parameter's range (a NaN becomes the minimum).
    float ValueAsFloat(std::string_view AName) const;
    void SetValueAsFloat(std::string_view AName, float AValue);
    TPointF ValueAsPoint(std::string_view AName) const;
    void SetValueAsPoint(std::string_view AName, TPointF AValue);
    TAlphaColor ValueAsColor(std::string_view AName) const;
    void SetValueAsColor(std::string_view AName, TAlphaColor AValue);
    TBitmap* ValueAsBitmap(std::string_view AName) const;
    void SetValueAsBitmap(std::string_view AName, TBitmap* AValue);

    // The picture the filter works on (not owned).
    TBitmap* Input() const { return FInput; }
    void SetInput(TBitmap* AValue) { FInput = AValue; }
    // The result of the last Apply (empty before, and for an empty size).
    TBitmap* Output() const { return FOutput.get(); }

    // The output size for an input of AWidth x AHeight, each side limited
    // to 0 .. MaxOutputSide.
    TPoint OutputSize(std::int32_t AWidth, std::int32_t AHeight);
    // Runs every pass over Input on the default context class; raises when
    // there is no input or no GPU context can be made.
    void Apply();

    std::int32_t PassCount() const { return FPassCount; }
    std::int32_t Pass() const { return FPass; }
    bool AntiAlise() const { return FAntiAlise; }
    bool NeedInternalSecondTex() const { return FNeedInternalSecondTex; }
    const std::vector<TContextShader*>& Shaders() const { return FShaders; }

    // The framework's filter vertex shader: the quad's corners (0..1) over
    // the whole target, texture coordinates passed through.
    static TContextShader* FilterVertexShader();

    // Registers a GLSL pixel shader with its variables (name and
    // TContextShaderVariableKind) and answers it.
    static TContextShader* RegisterPixelShader(std::string_view AName, std::string_view ACode,
                                               std::vector<std::pair<std::string, std::uint8_t>> AVariables);

    static constexpr std::int32_t MaxOutputSide = 16384;

protected:
    // The size of the result for an input of AWidth x AHeight (default: the
    // same size).
    virtual TPoint CalcSize(std::int32_t AWidth, std::int32_t AHeight);
    // Makes the current pass's pixel shader current with the filter vertex
    // shader, then hands each parameter to the shader variable of its name.
    virtual void LoadShaders();
    void AddValue(TFilterValueRec AValue) { FValues.push_back(std::move(AValue)); }
    TFilterValueRec* FindValue(std::string_view AName);
    const TFilterValueRec* FindValue(std::string_view AName) const;
    // Variable uploads for LoadShaders.
    void SetFloat(std::string_view AName, float AX, float AY = 0.0f, float AZ = 0.0f, float AW = 0.0f);
    void SetTexture(std::string_view AName, TTexture* ATexture);
    // The texture of a bitmap parameter or an extra picture, laid out as the
    // passes expect (made on first use while a pass runs).
    TTexture* TextureOf(const TBitmap* ABitmap);

    std::vector<TFilterValueRec> FValues;
    TBitmap* FInput = nullptr;
    std::unique_ptr<TBitmap> FOutput;
    TTexture* FInputTexture = nullptr;   // the current pass's "Input"
    TTexture* FTargetTexture = nullptr;  // the current pass's render target
    TContext3D* FContext = nullptr;      // while a pass runs
    std::vector<TContextShader*> FShaders;
    std::int32_t FPass = 0;
    std::int32_t FPassCount = 1;
    bool FAntiAlise = false;
    bool FNeedInternalSecondTex = true;
    TPoint FInputSize{0, 0};

private:
    struct TPassTextures;
    std::unique_ptr<TPassTextures> FTextures;
};

// A registered filter class: its record and how to make one.
struct TFilterClass {
    TFilterRec (*FilterAttr)() = nullptr;
    std::unique_ptr<TFilter> (*Create)() = nullptr;
};

template <typename T>
TFilterClass FilterClassOf() {
    return {&T::FilterAttr, []() -> std::unique_ptr<TFilter> { return std::make_unique<T>(); }};
}

class TFilterManager {
public:
    // The registry.
    static void RegisterFilter(std::string_view ACategory, const TFilterClass& AClass);
    // Empties the registry.
    static void UnInitialize();
    // Categories in registration order, and the filter names of one.
    static std::vector<std::string> Categories();
    static std::vector<std::string> FiltersOf(std::string_view ACategory);
    // A new filter of that name, nullptr when none is registered.
    static std::unique_ptr<TFilter> FilterByName(std::string_view AName);
    static const TFilterClass* FilterClassByName(std::string_view AName);

    static std::int32_t CurrentContext();
    static std::int32_t ContextCount();
    // Current context 0, no context in use.
    static void ResetContextList();
    // Sets the size of the filter context; a context of another size is
    // freed (the next FilterContext makes one of the new size). Negative
    // sizes are taken as 0.
    static void ResizeContext(std::int32_t AWidth, std::int32_t AHeight);
    static TPoint ContextSize();
    // The filter context of the current size, made on demand; null while the
    // size is empty.
    static TContext3D* FilterContext();
    // Frees the context and its texture (before the GPU context goes).
    static void FreeContext();
};

}  // namespace Fw

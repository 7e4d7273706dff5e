/*
 * Runs image filters on the GPU and keeps the registry that makes them by name. A filter holds
 * named, typed parameters; Apply fixes the output size, then draws one full-target quad per pass,
 * and each draw calls back into LoadShaders through a small material to bind that pass's shader,
 * its input texture and the parameters. The texture a pass drew into becomes the input of the
 * next, and the last one is copied to the output bitmap. Registry and filter context live in
 * function-local statics without locking. Textures made for a run last only as long as that Apply
 * call.
 */
#include "framework/graphics/Filters.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

#include "framework/graphics/Bitmap.h"
#include "framework/graphics/Context3D.h"
#include "framework/graphics/Material.h"
#include "framework/graphics/Shaders.h"
#include "framework/graphics/Texture.h"
#include "framework/graphics/VertexBuffer.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Format.h"

namespace Fw {

namespace {

// ---------------------------------------------------------------------------
// Context list and filter context

struct TFilterState {
    std::int32_t CurrentContext = 0;
    std::int32_t ContextCount = 0;
    TPoint Size{0, 0};
    // Draws into Texture below, so the two are made and dropped together; null until FilterContext
    // first needs it.
    TContext3D* Context = nullptr;
    std::unique_ptr<TTexture> Texture;
};

// The static is built on first call, so it is ready even when another file's static initialiser
// gets here first.
TFilterState& State() {
    static TFilterState state;
    return state;
}

// ---------------------------------------------------------------------------
// Registry

struct TRegistry {
    std::vector<std::string> Categories;
    // Filter name -> category and class, in registration order per category.
    std::vector<std::pair<std::string, std::pair<std::string, TFilterClass>>> Filters;
};

// Built on first use like State, which lets filters be registered during static initialisation
// whatever the order of the files.
TRegistry& Registry() {
    static TRegistry registry;
    return registry;
}

constexpr const char* FilterVertexCode = R"(#version 430
in vec3 a_Position;
in vec2 a_TexCoord0;
out vec2 v_TexCoord0;
void main() {
    v_TexCoord0 = a_TexCoord0;
    gl_Position = vec4(a_Position.xy * 2.0 - 1.0, 0.0, 1.0);
}
)";

// NaN has to be caught first: every comparison with it is false, so std::max and std::min would
// hand it straight through. With a range of 0 to 1, 3 gives 1, -2 gives 0 and NaN gives 0.
float ClampFloat(float AValue, float AMin, float AMax) {
    if (std::isnan(AValue)) return AMin;
    return std::min(std::max(AValue, AMin), AMax);
}

// The material of one pass: applying it runs the filter's pass setup.
class TPassMaterial : public TMaterial {
public:
    explicit TPassMaterial(std::function<void()> ASetup) : FSetup(std::move(ASetup)) {}

protected:
    // Reached from inside DrawTriangles, so the shaders and variables are set while the pass's
    // scene is open.
    void DoApply(TContext3D&) override { FSetup(); }

private:
    std::function<void()> FSetup;
};

}  // namespace

// The textures a run makes: the input and the bitmap parameters, laid out
// bottom row first.
struct TFilter::TPassTextures {
    // Keyed by address, not by content: a bitmap used both as input and as a parameter is uploaded
    // once, and changes to its pixels during a run are not picked up.
    std::map<const TBitmap*, std::unique_ptr<TTexture>> ByBitmap;
};

// ---------------------------------------------------------------------------
// Records

TFilterValueRec TFilterValueRec::Float(std::string AName, std::string ADesc, float ADefault, float AMin, float AMax) {
    TFilterValueRec r;
    r.Name = std::move(AName);
    r.Desc = std::move(ADesc);
    r.ValueType = TFilterValueType::Float;
    // The value starts at the default as given; only the later setters clamp, so the default
    // should lie within the range.
    r.FloatValue = r.FloatDefault = ADefault;
    r.FloatMin = AMin;
    r.FloatMax = AMax;
    return r;
}

TFilterValueRec TFilterValueRec::Point(std::string AName, std::string ADesc, TPointF ADefault, TPointF AMin,
                                       TPointF AMax) {
    TFilterValueRec r;
    r.Name = std::move(AName);
    r.Desc = std::move(ADesc);
    r.ValueType = TFilterValueType::Point;
    r.PointValue = r.PointDefault = ADefault;
    r.PointMin = AMin;
    r.PointMax = AMax;
    return r;
}

TFilterValueRec TFilterValueRec::Color(std::string AName, std::string ADesc, TAlphaColor ADefault) {
    TFilterValueRec r;
    r.Name = std::move(AName);
    r.Desc = std::move(ADesc);
    r.ValueType = TFilterValueType::Color;
    r.ColorValue = r.ColorDefault = ADefault;
    return r;
}

// BitmapValue stays null until a caller sets it, and LoadShaders then leaves the shader variable
// of that name unset.
TFilterValueRec TFilterValueRec::Bitmap(std::string AName, std::string ADesc) {
    TFilterValueRec r;
    r.Name = std::move(AName);
    r.Desc = std::move(ADesc);
    r.ValueType = TFilterValueType::Bitmap;
    return r;
}

// ---------------------------------------------------------------------------
// TFilter

TFilter::TFilter() = default;
// Defined here rather than in the header because destroying the members needs the full types of
// TBitmap and TPassTextures, which the header only declares.
TFilter::~TFilter() = default;

// A linear search in the order the values were added, so with duplicate names the first one hides
// the others. The pointer is into FValues and goes stale when AddValue makes the vector grow.
TFilterValueRec* TFilter::FindValue(std::string_view AName) {
    for (TFilterValueRec& v : FValues)
        if (v.Name == AName) return &v;
    return nullptr;
}

const TFilterValueRec* TFilter::FindValue(std::string_view AName) const {
    for (const TFilterValueRec& v : FValues)
        if (v.Name == AName) return &v;
    return nullptr;
}

namespace {

// Turns the result of FindValue into a reference, or throws. R is deduced as const or non-const
// from the pointer, so getters and setters share this one check. A known name of the wrong type
// fails just like an unknown name.
template <typename R>
R& Checked(R* AValue, std::string_view AName, TFilterValueType AType) {
    if (AValue == nullptr || AValue->ValueType != AType)
        throw EArgumentException(Format("filter has no %s parameter \"%s\"",
                                        AType == TFilterValueType::Float   ? "number"
                                        : AType == TFilterValueType::Point ? "point"
                                        : AType == TFilterValueType::Color ? "colour"
                                                                           : "bitmap",
                                        std::string(AName)));
    return *AValue;
}

}  // namespace

float TFilter::ValueAsFloat(std::string_view AName) const {
    return Checked(FindValue(AName), AName, TFilterValueType::Float).FloatValue;
}

void TFilter::SetValueAsFloat(std::string_view AName, float AValue) {
    TFilterValueRec& v = Checked(FindValue(AName), AName, TFilterValueType::Float);
    v.FloatValue = ClampFloat(AValue, v.FloatMin, v.FloatMax);
}

TPointF TFilter::ValueAsPoint(std::string_view AName) const {
    return Checked(FindValue(AName), AName, TFilterValueType::Point).PointValue;
}

void TFilter::SetValueAsPoint(std::string_view AName, TPointF AValue) {
    TFilterValueRec& v = Checked(FindValue(AName), AName, TFilterValueType::Point);
    // Each axis is clamped on its own, so a point outside the range moves to the nearest place on
    // the edge of the rectangle.
    v.PointValue = {ClampFloat(AValue.X, v.PointMin.X, v.PointMax.X), ClampFloat(AValue.Y, v.PointMin.Y, v.PointMax.Y)};
}

TAlphaColor TFilter::ValueAsColor(std::string_view AName) const {
    return Checked(FindValue(AName), AName, TFilterValueType::Color).ColorValue;
}

void TFilter::SetValueAsColor(std::string_view AName, TAlphaColor AValue) {
    Checked(FindValue(AName), AName, TFilterValueType::Color).ColorValue = AValue;
}

TBitmap* TFilter::ValueAsBitmap(std::string_view AName) const {
    return Checked(FindValue(AName), AName, TFilterValueType::Bitmap).BitmapValue;
}

// Stores the bare pointer, so the bitmap must stay alive until it is replaced here or the filter
// is no longer applied.
void TFilter::SetValueAsBitmap(std::string_view AName, TBitmap* AValue) {
    Checked(FindValue(AName), AName, TFilterValueType::Bitmap).BitmapValue = AValue;
}

TPoint TFilter::CalcSize(std::int32_t AWidth, std::int32_t AHeight) { return {AWidth, AHeight}; }

// Besides answering the size, this records the input size that LoadShaders divides points by, and
// does so before CalcSize so an override can read it. The sides are clamped separately, without
// keeping proportions: 20000 x 100 becomes 16384 x 100.
TPoint TFilter::OutputSize(std::int32_t AWidth, std::int32_t AHeight) {
    FInputSize = {std::max(AWidth, 0), std::max(AHeight, 0)};
    const TPoint size = CalcSize(FInputSize.X, FInputSize.Y);
    return {std::clamp(size.X, 0, MaxOutputSide), std::clamp(size.Y, 0, MaxOutputSide)};
}

// Asks the shader manager by name on each call instead of keeping a pointer, and registers the
// shader only when the manager has none.
TContextShader* TFilter::FilterVertexShader() {
    if (TContextShader* shader = TShaderManager::GetShader("filter.fvs")) return shader;
    const std::string_view code(FilterVertexCode);
    return TShaderManager::RegisterShaderFromData(
        "filter.fvs", TContextShaderKind::VertexShader, code,
        {TContextShaderSource::Create(TContextShaderArch::GLSL, std::vector<std::uint8_t>(code.begin(), code.end()))});
}

TContextShader* TFilter::RegisterPixelShader(std::string_view AName, std::string_view ACode,
                                             std::vector<std::pair<std::string, std::uint8_t>> AVariables) {
    TContextShaderVariables variables;
    // The kind arrives as a plain byte and is cast unchecked, so callers must pass a valid
    // TContextShaderVariableKind value.
    for (auto& [name, kind] : AVariables)
        variables.push_back(TContextShaderVariable::Create(name, static_cast<TContextShaderVariableKind>(kind), 0, 1));
    return TShaderManager::RegisterShaderFromData(
        AName, TContextShaderKind::PixelShader, ACode,
        {TContextShaderSource::Create(TContextShaderArch::GLSL, std::vector<std::uint8_t>(ACode.begin(), ACode.end()),
                                      std::move(variables))});
}

// Does nothing outside a pass, when there is no context to set variables on.
void TFilter::SetFloat(std::string_view AName, float AX, float AY, float AZ, float AW) {
    if (FContext == nullptr) return;
    const TVector3D v{AX, AY, AZ, AW};
    FContext->SetShaderVariable(AName, std::span<const TVector3D>(&v, 1));
}

void TFilter::SetTexture(std::string_view AName, TTexture* ATexture) {
    if (FContext != nullptr && ATexture != nullptr) FContext->SetShaderVariable(AName, ATexture);
}

// Gives null for a missing or empty bitmap and outside Apply, since FTextures exists only during a
// run. The texture belongs to FTextures, so callers must not keep the pointer after the run.
TTexture* TFilter::TextureOf(const TBitmap* ABitmap) {
    if (ABitmap == nullptr || ABitmap->IsEmpty() || !FTextures) return nullptr;
    // The lookup adds a null slot for a new bitmap. The slot is filled only once the upload is
    // done, so if an exception comes in between, a later call simply tries again.
    std::unique_ptr<TTexture>& slot = FTextures->ByBitmap[ABitmap];
    if (slot) return slot.get();
    auto texture = std::make_unique<TTexture>();
    texture->SetStyle({});
    texture->SetSize(ABitmap->Width(), ABitmap->Height());
    // Bottom row first, as the passes address pictures.
    const auto w = static_cast<std::size_t>(ABitmap->Width());
    const auto h = static_cast<std::size_t>(ABitmap->Height());
    std::vector<std::uint32_t> flipped(w * h);
    const std::uint32_t* bits = ABitmap->Bits();
    // Copies whole rows in reverse order: with h = 3, target row 0 takes source row 2, row 1 takes
    // row 1 and row 2 takes row 0.
    for (std::size_t y = 0; y < h; ++y) std::memcpy(&flipped[y * w], bits + (h - 1 - y) * w, w * sizeof(std::uint32_t));
    // The second argument is the length of a row in bytes, four per pixel, with no padding between
    // rows.
    texture->UpdateTexture(flipped.data(), static_cast<std::int32_t>(w * sizeof(std::uint32_t)));
    slot = std::move(texture);
    return slot.get();
}

// Runs once per pass, called by the pass material during the draw; FPass picks the shader. A pass
// without an entry in FShaders returns early and binds nothing. An override can call this first
// and then set extra variables.
void TFilter::LoadShaders() {
    if (FContext == nullptr || FPass < 0 || FPass >= static_cast<std::int32_t>(FShaders.size())) return;
    FContext->SetShaders(FilterVertexShader(), FShaders[static_cast<std::size_t>(FPass)]);
    SetTexture("Input", FInputTexture);
    // Falls back to 1 so that an empty size cannot cause a division by zero.
    const float w = FInputSize.X > 0 ? static_cast<float>(FInputSize.X) : 1.0f;
    const float h = FInputSize.Y > 0 ? static_cast<float>(FInputSize.Y) : 1.0f;
    for (const TFilterValueRec& v : FValues) {
        switch (v.ValueType) {
            case TFilterValueType::Float: SetFloat(v.Name, v.FloatValue); break;
            // Points are given in input pixels and reach the shader as fractions: with a 200 x 100
            // input, (50, 25) becomes (0.25, 0.25). The size is that of the original input in
            // every pass, even when the output size differs.
            case TFilterValueType::Point: SetFloat(v.Name, v.PointValue.X / w, v.PointValue.Y / h); break;
            case TFilterValueType::Color: {
                const TAlphaColorF c = TAlphaColorF::Create(v.ColorValue);
                SetFloat(v.Name, c.R, c.G, c.B, c.A);
                break;
            }
            case TFilterValueType::Bitmap: SetTexture(v.Name, TextureOf(v.BitmapValue)); break;
        }
    }
}

// Works in a fixed order: size, empty output, textures, quad, then the passes. FInput and any
// bitmap parameters must stay alive throughout.
void TFilter::Apply() {
    if (FInput == nullptr) throw EInvalidOperation("filter has no input");
    const TPoint size = OutputSize(FInput->Width(), FInput->Height());
    // Replaces the former result, so pointers taken from Output earlier become invalid. An empty
    // size leaves an empty bitmap here, not null.
    FOutput = std::make_unique<TBitmap>();
    if (size.X <= 0 || size.Y <= 0 || FInput->IsEmpty()) return;
    FOutput->SetSize(size.X, size.Y);

    FTextures = std::make_unique<TPassTextures>();
    // Clears the per-run pointers on every way out, exceptions included, so SetFloat, SetTexture
    // and TextureOf fall back to doing nothing afterwards. Being declared before the quad and the
    // pass textures, it is destroyed after them.
    struct TCleanup {
        TFilter* Self;
        ~TCleanup() {
            Self->FContext = nullptr;
            Self->FInputTexture = nullptr;
            Self->FTargetTexture = nullptr;
            Self->FTextures.reset();
        }
    } cleanup{this};

    // One quad over the whole target.
    TVertexBuffer vertices({TVertexFormat::Vertex, TVertexFormat::TexCoord0}, 4);
    const TPointF corners[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 4; ++i) {
        vertices.SetVertices(i, TPoint3D{corners[i].X, corners[i].Y, 0.0f});
        vertices.SetTexCoord0(i, corners[i]);
    }
    TIndexBuffer indices(6);
    // Two triangles that share the diagonal from corner 0 (0, 0) to corner 2 (1, 1).
    const std::uint32_t order[6] = {0, 1, 2, 0, 2, 3};
    for (int i = 0; i < 6; ++i) indices.SetIndices(i, order[i]);
    TPassMaterial material([this] { LoadShaders(); });

    TTexture* input = TextureOf(FInput);
    // Keeps the last pass's target alive while the current pass reads from it.
    std::unique_ptr<TTexture> previous;
    for (FPass = 0; FPass < FPassCount; ++FPass) {
        auto target = std::make_unique<TTexture>();
        target->SetSize(size.X, size.Y);
        target->SetStyle({TTextureStyle::RenderTarget});
        TContext3D* context = TContextManager::CreateFromTexture(target.get(), TMultisample::None, false);
        if (context == nullptr) throw EInvalidOperation("filter: no GPU context");
        // Frees the context at the end of each pass and on a throw. It is declared after target,
        // so on a throw the context goes before the texture it draws into; on the normal path the
        // texture has by then moved to previous and is still alive.
        struct TFree {
            TContext3D* Context;
            ~TFree() { Context->Free(); }
        } freeContext{context};
        FContext = context;
        FTargetTexture = target.get();
        // The first pass reads the uploaded input; later ones read the texture the pass before
        // drew.
        FInputTexture = FPass == 0 ? input : previous.get();
        if (!context->BeginScene()) throw EInvalidOperation("filter: cannot draw");
        // Setting up the shaders happens inside the draw and may throw, so the scene is ended on
        // that path too before the exception goes on.
        try {
            context->Clear({TClearTarget::Color}, 0u, 1.0f, 0);
            context->SetContextState(TContextState::csZTestOff);
            context->SetContextState(TContextState::csZWriteOff);
            // With blending off, the pixel shader's output, alpha included, replaces the cleared
            // target instead of being mixed with it.
            context->SetContextState(TContextState::csAlphaBlendOff);
            context->SetContextState(TContextState::csAllFace);
            context->DrawTriangles(vertices, indices, &material, 1.0f);
        } catch (...) {
            context->EndScene();
            throw;
        }
        context->EndScene();
        // Read back only after the scene has ended and while this pass's context still exists.
        // Results of earlier passes stay on the GPU.
        if (FPass == FPassCount - 1) context->CopyToBitmap(*FOutput, TRect{0, 0, size.X, size.Y});
        FContext = nullptr;
        // Drops the texture this pass read from, which is no longer needed, and keeps the new one;
        // at most two targets are held at a time.
        previous = std::move(target);
    }
    FPass = 0;
}

// ---------------------------------------------------------------------------
// TFilterManager

void TFilterManager::RegisterFilter(std::string_view ACategory, const TFilterClass& AClass) {
    TRegistry& r = Registry();
    const std::string name = AClass.FilterAttr().Name;
    std::erase_if(r.Filters, [&](const auto& AEntry) { return AEntry.first == name; });
    if (std::find(r.Categories.begin(), r.Categories.end(), ACategory) == r.Categories.end())
        r.Categories.emplace_back(ACategory);
    r.Filters.push_back({name, {std::string(ACategory), AClass}});
}

void TFilterManager::UnInitialize() {
    Registry().Categories.clear();
    Registry().Filters.clear();
}

// A category can lose its last filter when that filter is registered again elsewhere; it keeps its
// place in the list but is left out here while empty.
std::vector<std::string> TFilterManager::Categories() {
    std::vector<std::string> result;
    for (const std::string& c : Registry().Categories)
        if (!FiltersOf(c).empty()) result.push_back(c);
    return result;
}

std::vector<std::string> TFilterManager::FiltersOf(std::string_view ACategory) {
    std::vector<std::string> result;
    for (const auto& [name, entry] : Registry().Filters)
        if (entry.first == ACategory) result.push_back(name);
    return result;
}

// The pointer is into the registry's vector, so it holds only until the next RegisterFilter or
// UnInitialize.
const TFilterClass* TFilterManager::FilterClassByName(std::string_view AName) {
    for (const auto& [name, entry] : Registry().Filters)
        if (name == AName) return &entry.second;
    return nullptr;
}

// Also gives null when the class is registered without a Create function. The caller owns the new
// filter.
std::unique_ptr<TFilter> TFilterManager::FilterByName(std::string_view AName) {
    const TFilterClass* c = FilterClassByName(AName);
    return c != nullptr && c->Create != nullptr ? c->Create() : nullptr;
}

std::int32_t TFilterManager::CurrentContext() { return State().CurrentContext; }

std::int32_t TFilterManager::ContextCount() { return State().ContextCount; }

// Resets the two counters only; the filter context, its texture and its size stay as they are.
void TFilterManager::ResetContextList() {
    State().CurrentContext = 0;
    State().ContextCount = 0;
}

void TFilterManager::ResizeContext(std::int32_t AWidth, std::int32_t AHeight) {
    const TPoint size{AWidth < 0 ? 0 : AWidth, AHeight < 0 ? 0 : AHeight};
    // An unchanged size keeps the existing context, so calling this repeatedly with the same size
    // costs no rebuild. -5 x 10 counts as 0 x 10.
    if (size.X == State().Size.X && size.Y == State().Size.Y) return;
    FreeContext();
    State().Size = size;
}

TPoint TFilterManager::ContextSize() { return State().Size; }

// Makes the context on the first call after a resize or FreeContext and answers the same one from
// then on. The manager keeps ownership, so callers must not free it.
TContext3D* TFilterManager::FilterContext() {
    TFilterState& s = State();
    if (s.Context != nullptr || s.Size.X == 0 || s.Size.Y == 0) return s.Context;
    auto texture = std::make_unique<TTexture>();
    texture->SetSize(s.Size.X, s.Size.Y);
    texture->SetStyle({TTextureStyle::RenderTarget});
    s.Context = TContextManager::CreateFromTexture(texture.get(), TMultisample::None, false);
    // The texture is kept alongside the context because the context goes on drawing into it.
    s.Texture = std::move(texture);
    return s.Context;
}

// The context goes before the texture it draws into. Size is kept, so the next FilterContext
// builds a new pair of the same size; calling this with nothing made is harmless.
void TFilterManager::FreeContext() {
    TFilterState& s = State();
    if (s.Context != nullptr) s.Context->Free();
    s.Context = nullptr;
    s.Texture.reset();
}

}  // namespace Fw

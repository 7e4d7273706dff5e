/*
 * Implements materials, which hand shaders and their variables to a 3D context, and the sources
 * that create and own them. A source makes its material on demand, initialises it and hooks its
 * OnChange, so a colour set on the source travels through the material's DoChange back to the
 * source's own OnChange. The colour material registers its two GLSL stages with the shader manager
 * and checks at each apply that they are still the registered ones.
 */
#include "framework/graphics/Material.h"

#include <span>
#include <string_view>
#include <vector>

#include "framework/core/ClassBuilder.h"
#include "framework/graphics/Context3D.h"
#include "framework/graphics/Shaders.h"

namespace Fw {

// ---------------------------------------------------------------------------
// TMaterial

void TMaterial::AfterConstruction() {
    TObject::AfterConstruction();
    Initialize();
}

void TMaterial::Initialize() {
    // Both AfterConstruction and the creating code may call this, so the second call has to do
    // nothing. The flag is set before DoInitialize runs, which also stops a nested call from
    // starting it again.
    if (FInitialized) return;
    FInitialized = true;
    DoInitialize();
}

std::string TMaterial::GetMaterialProperty(TMaterialProperty) const { return {}; }

void TMaterial::DoApply(TContext3D&) {}
void TMaterial::DoReset(TContext3D&) {}

void TMaterial::DoChange() {
    if (OnChange) OnChange(*this);
}

// ---------------------------------------------------------------------------
// TCustomMaterial

std::string TCustomMaterial::GetMaterialProperty(TMaterialProperty AProperty) const {
    // A matrix without an entry and one named with an empty string look the same to the caller:
    // neither has a uniform.
    auto it = FProperties.find(AProperty);
    return it == FProperties.end() ? std::string() : it->second;
}

void TCustomMaterial::SetMaterialProperty(TMaterialProperty AProperty, std::string AUniformName) {
    FProperties[AProperty] = std::move(AUniformName);
}

void TCustomMaterial::DoApply(TContext3D& AContext) { AContext.SetShaders(FVertexShader, FPixelShader); }

// ---------------------------------------------------------------------------
// TColorMaterial

namespace {

// The stages are registered under these names and looked up by them in TColorMaterial::DoApply, so
// both places must use the same constants.
constexpr std::string_view ColorVertexShaderName = "colormaterial.fvs";
constexpr std::string_view ColorPixelShaderName = "colormaterial.fps";

// Rows of the transposed model-view-projection matrix, so a row-vector
// position times the matrix is four dot products.
constexpr std::string_view ColorVertexGLSL =
    "#version 430\r\n"
    "in vec3 a_Position;\r\n"
    "uniform vec4 _MVPMatrix[4];\r\n"
    "out vec4 v_Position;\r\n"
    "out vec3 v_ModelPosition;\r\n"
    "void main()\r\n"
    "{\r\n"
    "  vec4 l_Position = vec4(a_Position, 1.0);\r\n"
    "  gl_Position = vec4(dot(l_Position, _MVPMatrix[0]), dot(l_Position, _MVPMatrix[1]),\r\n"
    "    dot(l_Position, _MVPMatrix[2]), dot(l_Position, _MVPMatrix[3]));\r\n"
    "  v_Position = gl_Position;\r\n"
    "  v_ModelPosition = a_Position;\r\n"
    "}\r\n";

// Five outputs, so the targets of a multi-target renderer are all defined:
// 0 the colour ((rgb * a, a) while a translucent phase draws), 1 the
// coverage a, 2 the position, 3 the normals (none), 4 no emission. What lies
// below the context's clip plane (given in the model's space) is discarded.
constexpr std::string_view ColorPixelGLSL =
    "#version 430\r\n"
    "uniform vec4 _Color;\r\n"
    "uniform float _Translucent;\r\n"
    "uniform vec4 _ClipPlane;\r\n"
    "in vec4 v_Position;\r\n"
    "in vec3 v_ModelPosition;\r\n"
    "layout(location = 0) out vec4 o_FragColor;\r\n"
    "layout(location = 1) out float o_Alpha;\r\n"
    "layout(location = 2) out vec4 o_Position;\r\n"
    "layout(location = 3) out vec3 o_Normals;\r\n"
    "layout(location = 4) out vec3 o_Emissive;\r\n"
    "void main()\r\n"
    "{\r\n"
    "  if (dot(vec4(v_ModelPosition, 1.0), _ClipPlane) < 0.0) {\r\n"
    "    discard;\r\n"
    "  }\r\n"
    "  if (_Translucent > 0.5) {\r\n"
    "    o_FragColor = vec4(_Color.rgb * _Color.a, _Color.a);\r\n"
    "  } else {\r\n"
    "    o_FragColor = _Color;\r\n"
    "  }\r\n"
    "  o_Alpha = _Color.a;\r\n"
    "  o_Position = vec4(v_Position.xyz, v_Position.z);\r\n"
    "  o_Normals = vec3(0.0);\r\n"
    "  o_Emissive = vec3(0.0);\r\n"
    "}\r\n";

// Wraps the text and its variable list in a single GLSL source and registers it under AName. The
// returned pointer is what a material stores and later compares with the manager's entry.
TContextShader* RegisterStage(std::string_view AName, TContextShaderKind AKind, std::string_view AText,
                              TContextShaderVariables AVariables) {
    // The code is handed over with its terminating zero, as the stages are
    // compiled from it.
    std::vector<std::uint8_t> code(AText.begin(), AText.end());
    code.push_back(0);
    return TShaderManager::RegisterShaderFromData(
        AName, AKind, AText,
        {TContextShaderSource::Create(TContextShaderArch::GLSL, std::move(code), std::move(AVariables))});
}

}  // namespace

// Only the combined matrix gets a uniform; for the other two matrices GetMaterialProperty returns
// an empty string.
TColorMaterial::TColorMaterial() { SetMaterialProperty(TMaterialProperty::ModelViewProjection, "MVPMatrix"); }

TContextShader* TColorMaterial::VertexShaderCode() {
    // The variable names here must match those DoApply passes to SetShaderVariable. The GLSL text
    // declares the same names with a leading underscore, and its array of four vec4 holds the
    // matrix.
    return RegisterStage(ColorVertexShaderName, TContextShaderKind::VertexShader, ColorVertexGLSL,
                         {TContextShaderVariable::Create("MVPMatrix", TContextShaderVariableKind::Matrix, 0, 4)});
}

TContextShader* TColorMaterial::PixelShaderCode() {
    return RegisterStage(ColorPixelShaderName, TContextShaderKind::PixelShader, ColorPixelGLSL,
                         {TContextShaderVariable::Create("Color", TContextShaderVariableKind::Vector, 0, 1),
                          TContextShaderVariable::Create("Translucent", TContextShaderVariableKind::Float, 1, 1),
                          TContextShaderVariable::Create("ClipPlane", TContextShaderVariableKind::Vector, 2, 1)});
}

void TColorMaterial::SetColor(TAlphaColor AValue) {
    // Setting the same colour again is not a change and does not reach OnChange.
    if (AValue == FColor) return;
    FColor = AValue;
    DoChange();
}

// Runs once through Initialize and again from DoApply when a stage has been replaced or dropped,
// so it must stay repeatable.
void TColorMaterial::DoInitialize() {
    FVertexShader = VertexShaderCode();
    FPixelShader = PixelShaderCode();
}

void TColorMaterial::DoApply(TContext3D& AContext) {
    // The stored pointers are raw and the shader manager can drop its shaders in the meantime.
    // They are only compared here, not followed; if either differs from the registered one, both
    // stages are registered again before use.
    if (TShaderManager::GetShader(ColorVertexShaderName) != FVertexShader ||
        TShaderManager::GetShader(ColorPixelShaderName) != FPixelShader)
        DoInitialize();
    TCustomMaterial::DoApply(AContext);
    AContext.SetShaderVariable("MVPMatrix", AContext.CurrentModelViewProjectionMatrix());
    const TAlphaColorF c = TAlphaColorF::Create(FColor);
    // The draw's opacity is folded into alpha: a colour alpha of 0.5 at opacity 0.5 reaches the
    // shader as 0.25. In a translucent phase the shader also multiplies the colour by it, so a red
    // of 1.0 is written as 0.25.
    const TVector3D color{c.R, c.G, c.B, c.A * AContext.CurrentOpacity()};
    AContext.SetShaderVariable("Color", std::span<const TVector3D>(&color, 1));
    // The shader's uniform is a single float tested against 0.5; the other three components only
    // fill up the vector.
    const TVector3D translucent{AContext.IsTranslucentPhase() ? 1.0f : 0.0f, 0.0f, 0.0f, 0.0f};
    AContext.SetShaderVariable("Translucent", std::span<const TVector3D>(&translucent, 1));
    // The plane is kept in a local because the span points at it. The shader discards only
    // negative distances, so points exactly on the plane are drawn.
    const TVector3D plane = AContext.ModelClipPlane();
    AContext.SetShaderVariable("ClipPlane", std::span<const TVector3D>(&plane, 1));
}

// ---------------------------------------------------------------------------
// TMaterialSource

TMaterialSource::TMaterialSource(TComponent* AOwner) : TFmxObject(AOwner) {}

TMaterialSource::~TMaterialSource() { ResetMaterial(); }

void TMaterialSource::AfterConstruction() {
    TFmxObject::AfterConstruction();
    // Creation waits until here because a virtual call in the base constructor would reach
    // TMaterialSource::CreateMaterial, which returns null, and not the descendant's.
    Material();
}

// A source whose CreateMaterial returns null asks it again at every request.
TMaterial* TMaterialSource::Material() {
    if (FMaterial == nullptr) {
        FMaterial = CreateMaterial();
        if (FMaterial != nullptr) {
            // The order matters: FMaterial is already set, so a nested request finds this material
            // and makes no second one, and the holder is known while DoInitialize runs. Initialize
            // is called here because a plain new does not run AfterConstruction. OnChange comes
            // last, so changes made during creation are not reported. The callback captures this,
            // which holds as the source frees the material in its destructor.
            FMaterial->SetHolder(this);
            FMaterial->Initialize();
            FMaterial->OnChange = [this](TMaterial&) { DoMaterialChanged(); };
        }
    }
    return FMaterial;
}

void TMaterialSource::ResetMaterial() {
    TMaterial* material = FMaterial;
    // The field is cleared before the free, so code that runs during it does not find a
    // half-destroyed material here.
    FMaterial = nullptr;
    Fw::Free(material);
}

// Last step of the notification that starts in the material's DoChange; descendants can override
// it to react before or instead of OnChange.
void TMaterialSource::DoMaterialChanged() {
    if (OnChange) OnChange(*this);
}

void TMaterialSource::RegisterClass() { TClassBuilder<TMaterialSource>("Fw.MaterialSources"); }

// ---------------------------------------------------------------------------
// TColorMaterialSource

TColorMaterialSource::TColorMaterialSource(TComponent* AOwner) : TMaterialSource(AOwner) {}

void TColorMaterialSource::SetColor(TAlphaColor AValue) {
    if (AValue == FColor) return;
    FColor = AValue;
    // The material reports the change, so OnChange fires only through it. If there is no material
    // yet, or a descendant made another kind, the colour is just kept in FColor.
    if (auto* material = dynamic_cast<TColorMaterial*>(FMaterial)) material->SetColor(AValue);
}

// Passes on a colour set before the material existed. The material's OnChange is still empty at
// this point, so this SetColor notifies nobody. Material() stores the result, and the source owns
// it from then on.
TMaterial* TColorMaterialSource::CreateMaterial() {
    TColorMaterial* material = new TColorMaterial();
    material->SetColor(FColor);
    return material;
}

void TColorMaterialSource::RegisterClass() {
    // The default given here equals the initial value of FColor; the two have to be changed
    // together.
    TClassBuilder<TColorMaterialSource>("Fw.MaterialSources")
        .Property("Color", &TColorMaterialSource::Color, &TColorMaterialSource::SetColor)
        .Default(TAlphaColors::White);
}

}  // namespace Fw

/*
 * Draws a sky as a large box around a 3D scene, from six cube map faces, from values computed in
 * shaders, or blank. The look is held in one TSkyBoxShaderData record inside the material; the sky
 * box forwards its sky properties there, and the material's setters store them and announce a
 * change. Before a draw, Render moves changed faces into the source's cube map, and DoApply then
 * selects a shader pair, refills the per-draw fields and pushes the record to the GPU program.
 * JSON loading and saving work on that same record, so the mode, the switches and the face images
 * stay outside it.
 */
#include "lib/scene/Tavolin.SkyBox.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <vector>

#include "framework/core/ClassBuilder.h"
#include "framework/core/RTTI.h"
#include "framework/core/Messaging.h"
#include "framework/graphics/Bitmap.h"
#include "framework/graphics/Shaders.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/Json.h"
#include "framework/rtl/Streams.h"
#include "lib/context/Tavolin.Context.Shader.h"
#include "lib/context/Tavolin.Context.Texturing.h"
#include "lib/context/Tavolin.Context.h"
#include "lib/utils/Tavolin.Utils.Matrices.h"

namespace Tavolin {

namespace {

using Kind = Fw::TContextShaderKind;

// The record is handed to the GPU as one raw block, so the byte offset of a field has to agree
// with the block declared in the shaders. Four-float fields start on multiples of 16 and smaller
// ones fill the gaps: Primaries takes bytes 400 to 411 and NumMolecules the slot left at 412. A
// field that is inserted or moved stops the build here instead of shifting the values behind it
// unnoticed.
static_assert(offsetof(TSkyBoxShaderData, ModelMatrix) == 64);
static_assert(offsetof(TSkyBoxShaderData, ViewMatrix) == 128);
static_assert(offsetof(TSkyBoxShaderData, ProjMatrix) == 192);
static_assert(offsetof(TSkyBoxShaderData, TimeInfo) == 256);
static_assert(offsetof(TSkyBoxShaderData, EyePos) == 272);
static_assert(offsetof(TSkyBoxShaderData, Diffuse) == 288);
static_assert(offsetof(TSkyBoxShaderData, Emissive) == 304);
static_assert(offsetof(TSkyBoxShaderData, Resolution) == 320);
static_assert(offsetof(TSkyBoxShaderData, CrescentOfs) == 336);
static_assert(offsetof(TSkyBoxShaderData, CrescentMoon) == 344);
static_assert(offsetof(TSkyBoxShaderData, MoonSurface) == 348);
static_assert(offsetof(TSkyBoxShaderData, DepolarizationFactor) == 352);
static_assert(offsetof(TSkyBoxShaderData, Luminance) == 356);
static_assert(offsetof(TSkyBoxShaderData, MieCoefficient) == 360);
static_assert(offsetof(TSkyBoxShaderData, MieDirectionalG) == 364);
static_assert(offsetof(TSkyBoxShaderData, MieV) == 368);
static_assert(offsetof(TSkyBoxShaderData, MieZenithLength) == 372);
// The reserve fields are padding: this one covers bytes 376 to 383 so that MieKCoefficient begins
// at 384. Reserve2 at 476 and Reserve3 at 540 do the same for StarColor at 480 and FogColor at
// 544.
static_assert(offsetof(TSkyBoxShaderData, Reserve1) == 376);
static_assert(offsetof(TSkyBoxShaderData, MieKCoefficient) == 384);
static_assert(offsetof(TSkyBoxShaderData, Primaries) == 400);
static_assert(offsetof(TSkyBoxShaderData, NumMolecules) == 412);
static_assert(offsetof(TSkyBoxShaderData, Rayleigh) == 416);
static_assert(offsetof(TSkyBoxShaderData, RayleighZenithLength) == 420);
static_assert(offsetof(TSkyBoxShaderData, RefractiveIndex) == 424);
static_assert(offsetof(TSkyBoxShaderData, SunAngularDiameterDegrees) == 428);
static_assert(offsetof(TSkyBoxShaderData, SunIntensityFactor) == 432);
static_assert(offsetof(TSkyBoxShaderData, SunIntensityFalloffSteepness) == 436);
static_assert(offsetof(TSkyBoxShaderData, TonemapWeighting) == 440);
static_assert(offsetof(TSkyBoxShaderData, Turbidity) == 444);
static_assert(offsetof(TSkyBoxShaderData, Inclination) == 448);
static_assert(offsetof(TSkyBoxShaderData, Azimuth) == 452);
static_assert(offsetof(TSkyBoxShaderData, StarDensity) == 456);
static_assert(offsetof(TSkyBoxShaderData, StarProbe) == 460);
static_assert(offsetof(TSkyBoxShaderData, StarSize) == 464);
static_assert(offsetof(TSkyBoxShaderData, StarSpark) == 468);
static_assert(offsetof(TSkyBoxShaderData, StarBrightness) == 472);
static_assert(offsetof(TSkyBoxShaderData, Reserve2) == 476);
static_assert(offsetof(TSkyBoxShaderData, StarColor) == 480);
static_assert(offsetof(TSkyBoxShaderData, CloudColor) == 496);
static_assert(offsetof(TSkyBoxShaderData, CloudIterations) == 512);
static_assert(offsetof(TSkyBoxShaderData, CloudFrequency) == 516);
static_assert(offsetof(TSkyBoxShaderData, CloudAmplitude) == 520);
static_assert(offsetof(TSkyBoxShaderData, FogMode) == 524);
static_assert(offsetof(TSkyBoxShaderData, FogDensity) == 528);
static_assert(offsetof(TSkyBoxShaderData, FogStart) == 532);
static_assert(offsetof(TSkyBoxShaderData, FogEnd) == 536);
static_assert(offsetof(TSkyBoxShaderData, Reserve3) == 540);
static_assert(offsetof(TSkyBoxShaderData, FogColor) == 544);
static_assert(offsetof(TSkyBoxShaderData, Settings) == 560);

constexpr const char* InvalidFaceSize =
    "Invalid skybox texture size! Skybox texture needs to be even and dimension must be a power of 2 (2^x).";
// The arguments go in pairs, the reference face before the differing one: width, width, height,
// height. UpdateCubeMap passes them in this order.
constexpr const char* UnequalFaces = "All cubemap textures must have equal dimensions! (width %d <> %d or height %d <> %d)";
constexpr const char* NotAnObject = "invalid sky box configuration - the text is not a JSON object";

// A value from a JSON number limited to [AMin, AMax] in double, so that
// huge values never overflow the field's type.
float Limited(double AValue, float AMin, float AMax) {
    return static_cast<float>(std::clamp(AValue, static_cast<double>(AMin), static_cast<double>(AMax)));
}

// The finite number of a JSON value; false for any other kind.
bool NumberOf(const Fw::TJSONValue* AValue, double& AResult) {
    const auto* number = AValue != nullptr ? AValue->TryAs<Fw::TJSONNumber>() : nullptr;
    if (number == nullptr || !number->IsFinite()) return false;
    double value = 0;
    // Digits that parse to infinity are refused as well. AResult is written after the last test,
    // so a false return leaves the caller's variable as it was.
    if (!Fw::TryJSONTextToDouble(number->Text(), value) || !std::isfinite(value)) return false;
    AResult = value;
    return true;
}

// Elements of a JSON array into AFields (up to ACount), each limited.
void ReadArray(const Fw::TJSONObject& AJSON, const char* AName, float* AFields, int ACount, float AMin, float AMax) {
    const auto* array = AJSON.GetValue(AName) != nullptr ? AJSON.GetValue(AName)->TryAs<Fw::TJSONArray>() : nullptr;
    // A missing key, or a value that is not an array, keeps what the fields already hold.
    if (array == nullptr) return;
    for (int i = 0; i < std::min(ACount, array->Count()); ++i) {
        double value = 0;
        // An element that is no finite number is skipped, and a short array leaves the tail alone.
        // With the limits 0 to 1 and the defaults 0.686, 0.678, 0.666, 1.0, the array [0.5, "x",
        // 2] gives 0.5, 0.678, 1.0, 1.0.
        if (NumberOf(&array->Items(i), value)) AFields[i] = Limited(value, AMin, AMax);
    }
}

// Changes AField only when the key holds a finite number, so the caller has to put the fallback
// there first.
void ReadNumber(const Fw::TJSONObject& AJSON, const char* AName, float& AField, float AMin, float AMax) {
    double value = 0;
    if (NumberOf(AJSON.GetValue(AName), value)) AField = Limited(value, AMin, AMax);
}

// Takes the address of the first component and walks on from it, so the components of the colour,
// vector or point passed in have to lie next to each other in memory. ReadArray counts on the same
// layout.
Fw::TJSONArray& AddFloats(Fw::TJSONObject& AJSON, const char* AName, const float* AValues, int ACount) {
    Fw::TJSONArray& array = AJSON.AddArray(AName);
    for (int i = 0; i < ACount; ++i) array.Add(static_cast<double>(AValues[i]));
    return array;
}

// As a bound for ReadArray, infinity switches the clamp off in that direction.
constexpr float NoLimit = std::numeric_limits<float>::infinity();

// The record stores colours as float channels, while the published properties use TAlphaColor; the
// getters and the registered defaults both convert here, so they compare alike.
Fw::TAlphaColor ToColor(const Fw::TAlphaColorF& AValue) { return AValue.ToAlphaColor(); }

}  // namespace

// ============================================================================
// TSkyBoxShaderData

void TSkyBoxShaderData::Reset(std::int32_t AStyle) {
    // Clears the matrices, the fog fields and the padding too, which get no value below. It has to
    // come first, since it would wipe the defaults otherwise.
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    Diffuse = {1.0f, 1.0f, 1.0f, 1.0f};
    Emissive = {0.2f, 0.2f, 1.0f, 0.0f};
    // The sign carries a second meaning: SetCrescent stores its switch there, so this positive
    // start value stands for a crescent that is on.
    CrescentMoon = 0.03f;
    CrescentOfs = {-0.5f, 0.0f};
    MoonSurface = 0.5f;
    StarDensity = 100.0f;
    StarProbe = 32.0f;
    StarSize = 120.0f;
    StarSpark = 0.2f;
    StarBrightness = 3.0f;
    StarColor = {1.0f, 1.0f, 1.0f, 1.0f};
    CloudColor = {1.0f, 1.0f, 1.0f, 1.0f};
    CloudIterations = 4;
    CloudFrequency = 0.02f;
    CloudAmplitude = 4.0f;
    DepolarizationFactor = 0.01f;
    Luminance = 1.1735f;
    MieCoefficient = 0.0191f;
    MieDirectionalG = 0.793f;
    MieKCoefficient = Fw::TVector3D{0.686f, 0.678f, 0.666f, 1.0f};
    MieV = 4.042f;
    MieZenithLength = 1600.0f;
    NumMolecules = 2.542e25f;
    Primaries = Fw::TPoint3D{4.5e-7f, 5.5e-7f, 6.8e-7f};
    Rayleigh = 6.77f;
    RayleighZenithLength = 1425.0f;
    RefractiveIndex = 1.000633f;
    // The style affects nothing but this diameter: 0 gives 0.1, any other number gives 0.05.
    SunAngularDiameterDegrees = AStyle == 0 ? 0.1f : 0.05f;
    SunIntensityFactor = 2069.0f;
    SunIntensityFalloffSteepness = 2.26f;
    TonemapWeighting = 10.0f;
    Turbidity = 4.75f;
    Inclination = 0.4f;
    Azimuth = 0.22f;
}

// Writes the values that describe the look and leaves out the matrices, time, eye position,
// resolution, fog and Settings, which DoApply fills in again. The fields are listed by hand, so a
// new entry in TAVOLIN_SKY_FLOAT_VALUES needs its own line here, although FromJSON picks it up
// through the macro.
std::unique_ptr<Fw::TJSONObject> TSkyBoxShaderData::ToJSON() const {
    auto json = std::make_unique<Fw::TJSONObject>();
    auto number = [&](const char* AName, float AValue) { json->AddPair(AName, static_cast<double>(AValue)); };
    AddFloats(*json, "Diffuse", &Diffuse.R, 4);
    AddFloats(*json, "Emissive", &Emissive.R, 4);
    number("CrescentMoon", CrescentMoon);
    number("MoonSurface", MoonSurface);
    AddFloats(*json, "CrescentOfs", &CrescentOfs.X, 2);
    number("DepolarizationFactor", DepolarizationFactor);
    number("Luminance", Luminance);
    number("MieCoefficient", MieCoefficient);
    number("MieDirectionalG", MieDirectionalG);
    number("MieV", MieV);
    number("MieZenithLength", MieZenithLength);
    AddFloats(*json, "MieKCoefficient", &MieKCoefficient.X, 4);
    AddFloats(*json, "Primaries", &Primaries.X, 3);
    number("NumMolecules", NumMolecules);
    number("Rayleigh", Rayleigh);
    number("RayleighZenithLength", RayleighZenithLength);
    number("RefractiveIndex", RefractiveIndex);
    number("SunAngularDiameterDegrees", SunAngularDiameterDegrees);
    number("SunIntensityFactor", SunIntensityFactor);
    number("SunIntensityFalloffSteepness", SunIntensityFalloffSteepness);
    number("TonemapWeighting", TonemapWeighting);
    number("Turbidity", Turbidity);
    number("Inclination", Inclination);
    number("Azimuth", Azimuth);
    number("StarDensity", StarDensity);
    number("StarProbe", StarProbe);
    number("StarSize", StarSize);
    number("StarSpark", StarSpark);
    number("StarBrightness", StarBrightness);
    AddFloats(*json, "StarColor", &StarColor.R, 4);
    AddFloats(*json, "CloudColor", &CloudColor.R, 4);
    // Goes out as an integer, while FromJSON also accepts a fraction and cuts it off.
    json->AddPair("CloudIterations", static_cast<std::int64_t>(CloudIterations));
    number("CloudFrequency", CloudFrequency);
    number("CloudAmplitude", CloudAmplitude);
    return json;
}

void TSkyBoxShaderData::FromJSON(const Fw::TJSONObject& AJSON) {
    // Starting from the defaults means that a key missing from the JSON ends at its default and
    // not at the value the record had before.
    Reset(0);
    // Colours and the moon offset take any finite value, as their setters.
    ReadArray(AJSON, "Diffuse", &Diffuse.R, 4, -NoLimit, NoLimit);
    ReadArray(AJSON, "Emissive", &Emissive.R, 4, -NoLimit, NoLimit);
    ReadArray(AJSON, "CrescentOfs", &CrescentOfs.X, 2, -NoLimit, NoLimit);
    ReadArray(AJSON, "StarColor", &StarColor.R, 4, -NoLimit, NoLimit);
    ReadArray(AJSON, "CloudColor", &CloudColor.R, 4, -NoLimit, NoLimit);
    // These limits repeat those of SetMieKCoefficient, and the next ones those of SetPrimaries.
    // Change them together, or a loaded sky could hold values that the setters would not accept.
    ReadArray(AJSON, "MieKCoefficient", &MieKCoefficient.X, 4, 0.0f, 1.0f);
    ReadArray(AJSON, "Primaries", &Primaries.X, 3, 1e-9f, 1.0f);
// TAVOLIN_SKY_FLOAT_VALUES lists the name, minimum and maximum of the plain float fields and
// applies the macro it is given to each entry. #N turns the field name into the JSON key, so
// renaming a field also changes the saved format.
#define TAVOLIN_SKY_READ(N, MIN, MAX) ReadNumber(AJSON, #N, N, MIN, MAX);
    TAVOLIN_SKY_FLOAT_VALUES(TAVOLIN_SKY_READ)
#undef TAVOLIN_SKY_READ
    // A moon whose shadow lies on the other side keeps its sign.
    ReadNumber(AJSON, "CrescentMoon", CrescentMoon, -1.0f, 1.0f);
    // Passes through a float because ReadNumber works on floats; preloading the current value
    // keeps the default of 4 when the key is missing. The cast back drops the fraction: 4.7
    // becomes 4, and 40 is first limited to 16.
    float iterations = static_cast<float>(CloudIterations);
    ReadNumber(AJSON, "CloudIterations", iterations, 0.0f, 16.0f);
    CloudIterations = static_cast<std::int32_t>(iterations);
}

// ============================================================================
// TTavolinSkyBoxMaterial

TTavolinSkyBoxMaterial::TTavolinSkyBoxMaterial(TTavolinSkyBoxMaterialSource* ASource)
    : FSource(ASource),
      FStopWatch(std::chrono::steady_clock::now()),
      FShaderData(TSkyBoxShaderData::Create(0)),
      FNumber(NextShaderInstanceNumber()) {}

TTavolinSkyBoxMaterial::~TTavolinSkyBoxMaterial() {
    // No later material may find a program or a stage of this one.
    const std::pair<Fw::TContextShader*, Fw::TContextShader*> pairs[] = {
        {FVertexShader, FPixelShader}, {FVertexShader2, FPixelShader2}, {FVertexShader2, FPixelShader3}};
    // The list above mirrors the pairs that ShaderPair can hand out, so a mode with a new pair
    // needs an entry there too. The null test covers a material whose shaders were not registered.
    // Programs are removed before the shaders, while both pointers of a pair can still be used to
    // find them.
    for (const auto& [vs, ps] : pairs)
        if (vs != nullptr && ps != nullptr) TTavolinContext::RemoveProgram(vs, ps);
    for (Fw::TContextShader* shader : {FVertexShader, FPixelShader, FVertexShader2, FPixelShader2, FPixelShader3})
        if (shader != nullptr) Fw::TShaderManager::UnregisterShader(shader->Name());
}

// Registers two vertex and three pixel shaders under names that contain this material's number, so
// that several sky materials do not collide in the shader manager. With the number 7, the first
// pattern gives SkyBox-7.fvs. The destructor unregisters them by those names.
void TTavolinSkyBoxMaterial::DoInitialize() {
    auto reg = [this](const char* AName, Kind AKind, const std::string& AText, Fw::TContextShaderVariables AVars) {
        // The text is passed twice: as a string and as the bytes of the GLSL source.
        std::vector<std::uint8_t> code(AText.begin(), AText.end());
        return Fw::TShaderManager::RegisterShaderFromData(
            Fw::Format(AName, static_cast<std::int64_t>(FNumber)), AKind, AText,
            {Fw::TContextShaderSource::Create(Fw::TContextShaderArch::GLSL, std::move(code), std::move(AVars))});
    };
    FVertexShader = reg("SkyBox-%d.fvs", Kind::VertexShader, CubeMapVertexText(), {});
    FVertexShader2 = reg("SkyBoxProc-%d.fvs", Kind::VertexShader, ProceduralVertexText(), {});
    // The one shader here that declares a variable. The name CubeMap has to match the one DoApply
    // sets.
    FPixelShader = reg("SkyBox-%d.fps", Kind::PixelShader, CubeMapPixelText(),
                       {Fw::TContextShaderVariable::Create("CubeMap", Fw::TContextShaderVariableKind::Texture, 0, 0)});
    FPixelShader2 = reg("SkyBoxProc-%d.fps", Kind::PixelShader, ProceduralPixelText(), {});
    FPixelShader3 = reg("SkyBoxBlank-%d.fps", Kind::PixelShader, BlankPixelText(), {});
}

// Maps the mode to its shaders. The procedural and blank modes share a vertex shader and differ in
// the pixel shader; the cube map mode leaves the switch and takes the first pair.
void TTavolinSkyBoxMaterial::ShaderPair(Fw::TContextShader*& AVS, Fw::TContextShader*& APS) const {
    switch (FMode) {
        case TTavolinSkyBoxMode::ProceduralSkyBox:
            AVS = FVertexShader2;
            APS = FPixelShader2;
            return;
        case TTavolinSkyBoxMode::Blank:
            AVS = FVertexShader2;
            APS = FPixelShader3;
            return;
        case TTavolinSkyBoxMode::CubeMapSkyBox:
            break;
    }
    AVS = FVertexShader;
    APS = FPixelShader;
}

void TTavolinSkyBoxMaterial::DoApply(Fw::TContext3D& AContext) {
    Fw::TContextShader* vs = nullptr;
    Fw::TContextShader* ps = nullptr;
    ShaderPair(vs, ps);
    // Null for a context of another kind. Then the shaders are still set, but the method returns
    // before it touches the record or a program.
    auto* context = dynamic_cast<TTavolinContext*>(&AContext);
    // A different pair means a different GPU program, which does not know the uniform block yet.
    // Clearing the flag makes the registration further down run again.
    const bool newPair = vs != FPrevVS || ps != FPrevFS;
    if (newPair) {
        FShaderDataRegistered = false;
        FPrevVS = vs;
        FPrevFS = ps;
    }
    // Has to come before GetCurrentProgram below, which otherwise would still return the program
    // of whatever was drawn before.
    AContext.SetShaders(vs, ps);
    // The blocks of the new pair's own program are dropped; the program that
    // was current before belongs to another material and keeps its blocks.
    TShaderProgram* program = context != nullptr ? TTavolinContext::GetCurrentProgram() : nullptr;
    if (newPair && program != nullptr) program->ClearUniformBuffers();
    if (context == nullptr) return;

    // These fields belong to the draw, not to the saved look. They are refilled on each apply, so
    // whatever a loaded configuration left in them does not matter.
    FShaderData.ModelViewProjMatrix = context->CurrentModelViewProjectionMatrix();
    FShaderData.ModelMatrix = context->CurrentMatrix();
    FShaderData.ViewMatrix = context->CurrentCameraMatrix();
    FShaderData.ProjMatrix = context->CurrentProjectionMatrix();
    FShaderData.Resolution =
        Fw::TVector3D{static_cast<float>(context->Width()), static_cast<float>(context->Height()), 0.0f, 0.0f};
    // Seconds since this material was created, taken from a steady clock so that a change of the
    // system time cannot make the animation jump. A newly created material starts again at zero.
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - FStopWatch).count();
    FShaderData.TimeInfo = Fw::TVector3D{static_cast<float>(elapsed), 0.0f, 0.0f, 0.0f};
    // Limited to this mode because the other pixel shaders declare no such variable.
    if (FMode == TTavolinSkyBoxMode::CubeMapSkyBox) context->SetShaderVariable("CubeMap", FCubeMap);
    // Derived from the view matrix stored above, so it must stay after that assignment.
    const Fw::TPoint3D eye = FShaderData.ViewMatrix.EyePosition();
    FShaderData.EyePos = Fw::TVector3D{eye.X, eye.Y, eye.Z, 1.0f};
    const TTavolinFogSettings& fog = context->FFog;
    // When the sky does not allow fog, the mode is sent as 0 whatever the context's fog settings
    // say.
    FShaderData.FogMode = FAllowFog ? ((fog.Enabled ? 1 : 0) | fog.Mode) : 0;
    FShaderData.FogDensity = fog.Density;
    // The limits apply to the copy sent to the shader; the context's own fog settings stay
    // unchanged.
    FShaderData.FogStart = LimitFloat(fog.FogStart, 0.01f, 1000.0f);
    FShaderData.FogEnd = LimitFloat(fog.FogEnd, 1.0f, 100000.0f);
    FShaderData.FogColor = fog.Color;
    // X carries the star switch and Y the cloud switch, as 1 or 0. Toggling them changes a uniform
    // value and needs no other shader pair.
    FShaderData.Settings = Fw::TVector3D{FStarsEnabled ? 1.0f : 0.0f, FCloudsEnabled ? 1.0f : 0.0f, 0.0f, 0.0f};

    if (program == nullptr) return;
    // Registration happens once for a shader pair, while the push below runs on each apply because
    // the matrices and the time have just changed. The block name and the size have to agree with
    // the shader's declaration.
    if (!FShaderDataRegistered) {
        program->RegisterUniformBuffer("SkyBoxShaderData", &FShaderData, SkyBoxShaderDataSize);
        FShaderDataRegistered = true;
    }
    program->PushUniformBuffers();
}

// Only announces the change; DoApply picks the other shaders when the material is next applied.
// Setting the same mode again does nothing.
void TTavolinSkyBoxMaterial::SetMode(TTavolinSkyBoxMode AValue) {
    if (FMode == AValue) return;
    FMode = AValue;
    DoChange();
}

// Has no test for an equal value on purpose of use: CubeMapChanged can pass the same texture
// object again after its content changed, and the change still has to be announced.
void TTavolinSkyBoxMaterial::SetCubeMap(Fw::TTexture* AValue) {
    FCubeMap = AValue;
    DoChange();
}

void TTavolinSkyBoxMaterial::SetAllowFog(bool AValue) {
    if (FAllowFog == AValue) return;
    FAllowFog = AValue;
    DoChange();
}

void TTavolinSkyBoxMaterial::SetStarsEnabled(bool AValue) {
    if (FStarsEnabled == AValue) return;
    FStarsEnabled = AValue;
    DoChange();
}

void TTavolinSkyBoxMaterial::SetCloudsEnabled(bool AValue) {
    if (FCloudsEnabled == AValue) return;
    FCloudsEnabled = AValue;
    DoChange();
}

// Generates one setter for each entry of the float list. A value out of range is moved to the
// nearest limit, with the same limits that FromJSON uses.
#define TAVOLIN_SKY_DEFINE(N, MIN, MAX)                      \
    void TTavolinSkyBoxMaterial::Set##N(float AValue) {      \
        FShaderData.N = LimitFloat(AValue, MIN, MAX);        \
        DoChange();                                          \
    }
TAVOLIN_SKY_FLOAT_VALUES(TAVOLIN_SKY_DEFINE)
#undef TAVOLIN_SKY_DEFINE

void TTavolinSkyBoxMaterial::SetCloudIterations(std::int32_t AValue) {
    // The range 0 to 16 is the one FromJSON applies to this key.
    FShaderData.CloudIterations = LimitInt(AValue, 0, 16);
    DoChange();
}

// Keeps the switch in the sign of CrescentMoon and its size in the magnitude: from 0.03, false
// gives -0.03 and a later true gives 0.03 again. Taking the absolute value first makes repeated
// calls harmless.
void TTavolinSkyBoxMaterial::SetCrescent(bool AValue) {
    const float size = std::fabs(FShaderData.CrescentMoon);
    FShaderData.CrescentMoon = AValue ? size : -size;
    DoChange();
}

void TTavolinSkyBoxMaterial::SetDiffuse(const Fw::TAlphaColorF& AValue) {
    FShaderData.Diffuse = AValue;
    DoChange();
}

void TTavolinSkyBoxMaterial::SetEmissive(const Fw::TAlphaColorF& AValue) {
    FShaderData.Emissive = AValue;
    DoChange();
}

void TTavolinSkyBoxMaterial::SetStarColor(const Fw::TAlphaColorF& AValue) {
    FShaderData.StarColor = AValue;
    DoChange();
}

void TTavolinSkyBoxMaterial::SetCloudColor(const Fw::TAlphaColorF& AValue) {
    FShaderData.CloudColor = AValue;
    DoChange();
}

void TTavolinSkyBoxMaterial::SetCrescentOfs(const Fw::TPointF& AValue) {
    FShaderData.CrescentOfs = AValue;
    DoChange();
}

void TTavolinSkyBoxMaterial::SetMieKCoefficient(const Fw::TVector3D& AValue) {
    FShaderData.MieKCoefficient = Fw::TVector3D{LimitFloat(AValue.X, 0.0f, 1.0f), LimitFloat(AValue.Y, 0.0f, 1.0f),
                                                LimitFloat(AValue.Z, 0.0f, 1.0f), LimitFloat(AValue.W, 0.0f, 1.0f)};
    DoChange();
}

void TTavolinSkyBoxMaterial::SetPrimaries(const Fw::TPoint3D& AValue) {
    FShaderData.Primaries = Fw::TPoint3D{LimitFloat(AValue.X, 1e-9f, 1.0f), LimitFloat(AValue.Y, 1e-9f, 1.0f),
                                         LimitFloat(AValue.Z, 1e-9f, 1.0f)};
    DoChange();
}

// Replaces the whole record as given, without the limits of the single setters, so the caller has
// to supply values in range. The copy goes into the existing member, whose address was registered
// with the program and stays the same.
void TTavolinSkyBoxMaterial::SetShaderData(const TSkyBoxShaderData& AValue) {
    FShaderData = AValue;
    DoChange();
}

// ============================================================================
// TTavolinSkyBoxMaterialSource

TTavolinSkyBoxMaterialSource::TTavolinSkyBoxMaterialSource(Fw::TComponent* AOwner)
    : Fw::TMaterialSource(AOwner), FCubeMap(TTavolinTextureBitmap::Create()) {
    FCubeMap->BeginSetup();
    FCubeMap->SetKind(TTavolinTextureKind::CubeMap);
    // Both this handler and the reset subscription below capture this, so neither may outlive the
    // source; the destructor ends the subscription before anything else.
    FCubeMap->OnChange = [this](Fw::TBitmap&) { CubeMapChanged(); };
    FCubeMap->EndSetup();
    // After a context reset the texture is passed to the material again.
    FContextResetOvrId = Fw::TMessageManager::DefaultManager().SubscribeToMessage<Fw::TContextResetMessage>(
        [this](Fw::TObject*, const Fw::TMessageBase&) { CubeMapChanged(); });
}

TTavolinSkyBoxMaterialSource::~TTavolinSkyBoxMaterialSource() {
    Fw::TMessageManager::DefaultManager().Unsubscribe<Fw::TContextResetMessage>(FContextResetOvrId);
    // The material goes first: it holds a reference to the cube map's texture.
    ResetMaterial();
    FCubeMap.reset();
}

Fw::TMaterial* TTavolinSkyBoxMaterialSource::CreateMaterial() { return new TTavolinSkyBoxMaterial(this); }

// Hands the current texture to the material, or null while the bitmap is empty. It runs on bitmap
// changes, on context resets and at the end of UpdateCubeMap, and does nothing as long as there is
// no material.
void TTavolinSkyBoxMaterialSource::CubeMapChanged() {
    if (FMaterial == nullptr || !FCubeMap) return;
    // The cast holds because CreateMaterial makes no other type.
    auto* material = static_cast<TTavolinSkyBoxMaterial*>(FMaterial);
    material->SetCubeMap(FCubeMap->IsEmpty() ? nullptr : FCubeMap->Texture());
}

void TTavolinSkyBoxMaterialSource::SetCubeMap(Fw::TBitmap* AValue) {
    // Null is ignored; it does not clear the cube map.
    if (AValue == nullptr) return;
    FCubeMap->Assign(*AValue);
}

void TTavolinSkyBoxMaterialSource::RegisterClass() {
    Fw::TClassBuilder<TTavolinSkyBoxMaterialSource>("Tavolin.SkyBox")
        .Property("Mode", &TTavolinSkyBoxMaterialSource::Mode, &TTavolinSkyBoxMaterialSource::SetMode)
            .Default(TTavolinSkyBoxMode::ProceduralSkyBox)
        .Property("AllowFog", &TTavolinSkyBoxMaterialSource::AllowFog, &TTavolinSkyBoxMaterialSource::SetAllowFog)
            .Default(true);
}

// ============================================================================
// TTavolinSkyBox

TTavolinSkyBox::TTavolinSkyBox(Fw::TComponent* AOwner) : TTavolinCube(AOwner) {
    SetLocked(true);
    SetSubdivisionsWidth(1);
    SetSubdivisionsHeight(1);
    SetSubdivisionsDepth(1);
    FSubdivisionsAxes = 128;
    FSkySubdivisionsHeight = 128;
    SetHitTest(false);
    SetOpaque(true);
    SetTwoSide(false);
    SetWidth(500.0f);
    SetHeight(500.0f);
    SetDepth(500.0f);
    // The negative Y scale mirrors the box top to bottom.
    Scale()->SetPoint(Fw::TPoint3D{1.0f, -1.0f, 1.0f});
    SetFrustumCullingCheck(false);
    // Comes early because UpdateCubeMap and SetTexture count on the six face bitmaps being there.
    CreateTextures();
    // Created with the sky box as owner. Most property accessors below go straight through
    // FMaterial, so it has to exist before any of them is called.
    FMaterial = Fw::Create<TTavolinSkyBoxMaterialSource>(this);
    FMaterial->SetParent(this);
    // The sky values are stored as the sky box's own properties.
    FMaterial->SetStored(false);
    SetMaterialSource(FMaterial);
}

TTavolinSkyBox::~TTavolinSkyBox() {
    FreeTextures();
    // The owned source normally went with the owned components already.
    TTavolinSkyBoxMaterialSource* source = FMaterial;
    FMaterial.Reset();
    if (source != nullptr) {
        SetMaterialSource(nullptr);
        source->Free();
    }
}

TTavolinSkyBoxMaterial* TTavolinSkyBox::SkyMaterial() const { return FMaterial->SkyMaterial(); }

void TTavolinSkyBox::CreateTextures() {
    for (auto& face : FTextures) {
        // An existing face is kept, so calling this again fills in just the missing ones.
        if (face) continue;
        face = TTavolinTextureBitmap::Create();
        // Merely marks the cube map as outdated. Several faces changed between two draws therefore
        // cost a single update, done at the next Render.
        face->OnChange = [this](Fw::TBitmap&) { FDoUpdateCubeMap = true; };
    }
}

void TTavolinSkyBox::FreeTextures() {
    for (auto& face : FTextures) face.reset();
}

Fw::TBitmap* TTavolinSkyBox::GetTexture(TTavolinCubeMapFace AIndex) const {
    const auto i = static_cast<std::size_t>(AIndex);
    // Null for an index beyond the six faces; a negative one becomes a huge unsigned number and
    // ends here too.
    return i < 6 ? FTextures[i].get() : nullptr;
}

void TTavolinSkyBox::SetTexture(TTavolinCubeMapFace AIndex, Fw::TBitmap* AValue) {
    const auto i = static_cast<std::size_t>(AIndex);
    if (i >= 6 || !FTextures[i]) throw Fw::EArgumentOutOfRangeException("invalid cube map face");
    const std::int32_t width = AValue != nullptr ? AValue->Width() : 0;
    const double exponent = width > 0 ? std::log2(static_cast<double>(width)) : 0.5;
    // Checks one face by itself: present, square and a power of two. Whether the faces agree with
    // each other is left to UpdateCubeMap, since they arrive one at a time and may differ for a
    // while.
    if (AValue == nullptr || AValue->IsEmpty() || width != AValue->Height() || exponent != std::floor(exponent))
        throw Fw::Exception(InvalidFaceSize);
    FTextures[i]->Assign(*AValue);
    FDoUpdateCubeMap = true;
}

// Joins the three parts as they are, so the path needs its trailing separator and the extension
// its dot: "sky/" and ".png" give sky/negz.png. If a file cannot be loaded or has a wrong size,
// the exception ends the loop and the faces set before it stay replaced.
void TTavolinSkyBox::LoadCubeMapFacesFromPath(const std::string& APath, const std::string& AFileExt) {
    using F = TTavolinCubeMapFace;
    static constexpr std::pair<const char*, F> Order[] = {{"negz", F::NegativeZ}, {"posz", F::PositiveZ},
                                                          {"posy", F::PositiveY}, {"negy", F::NegativeY},
                                                          {"negx", F::NegativeX}, {"posx", F::PositiveX}};
    Fw::TBitmap image;
    for (const auto& [part, face] : Order) {
        image.LoadFromFile(APath + part + AFileExt);
        SetTexture(face, &image);
    }
}

void TTavolinSkyBox::UpdateCubeMap() {
    if (!FDoUpdateCubeMap || FMaterial == nullptr) return;
    // Cleared before the work, so that faces of unequal size raise the exception once and not on
    // each frame. The next change of a face sets it again.
    FDoUpdateCubeMap = false;
    TTavolinTextureBitmap* cube = FMaterial->CubeMap();
    const TTavolinTextureBitmap* reference = nullptr;
    try {
        for (std::size_t i = 0; i < 6; ++i) {
            TTavolinTextureBitmap& face = *FTextures[i];
            if (!face.IsEmpty()) {
                // The first face with content sets the size for the others. If it is 512 x 512, a
                // later 256 x 256 face throws, while empty faces are not compared.
                if (reference == nullptr) {
                    reference = &face;
                } else if (face.Width() != reference->Width() || face.Height() != reference->Height()) {
                    throw Fw::Exception(Fw::Format(UnequalFaces, reference->Width(), face.Width(), reference->Height(),
                                                   face.Height()));
                }
            }
            // Empty faces are passed on as well, at their own index. The cast relies on the
            // enumerators running from 0 to 5.
            cube->UpdateCubeMapFace(static_cast<TTavolinCubeMapFace>(i), face);
        }
    } catch (...) {
        // Faces before the failing one may already be in the cube map, so the material has to hear
        // of the change in this case too.
        FMaterial->CubeMapChanged();
        throw;
    }
    FMaterial->CubeMapChanged();
}

void TTavolinSkyBox::Render() {
    // Must precede the inherited drawing, or the frame would show the old faces. An exception
    // about unequal faces therefore comes out of Render and not out of SetTexture.
    UpdateCubeMap();
    TTavolinCube::Render();
}

void TTavolinSkyBox::RebuildMesh(bool AIsStatic) { TTavolinCube::RebuildMesh(AIsStatic); }

TTavolinSkyBoxMode TTavolinSkyBox::Mode() const { return FMaterial->Mode(); }
void TTavolinSkyBox::SetMode(TTavolinSkyBoxMode AValue) {
    FMaterial->SetMode(AValue);
    RebuildMesh(true);
}
bool TTavolinSkyBox::AllowFog() const { return FMaterial->AllowFog(); }
void TTavolinSkyBox::SetAllowFog(bool AValue) { FMaterial->SetAllowFog(AValue); }
bool TTavolinSkyBox::StarsEnabled() const { return SkyMaterial()->StarsEnabled(); }
void TTavolinSkyBox::SetStarsEnabled(bool AValue) { SkyMaterial()->SetStarsEnabled(AValue); }
bool TTavolinSkyBox::CloudsEnabled() const { return SkyMaterial()->CloudsEnabled(); }
void TTavolinSkyBox::SetCloudsEnabled(bool AValue) { SkyMaterial()->SetCloudsEnabled(AValue); }
bool TTavolinSkyBox::Crescent() const { return SkyMaterial()->Crescent(); }
void TTavolinSkyBox::SetCrescent(bool AValue) { SkyMaterial()->SetCrescent(AValue); }
std::int32_t TTavolinSkyBox::CloudIterations() const { return SkyMaterial()->CloudIterations(); }
void TTavolinSkyBox::SetCloudIterations(std::int32_t AValue) { SkyMaterial()->SetCloudIterations(AValue); }

Fw::TAlphaColor TTavolinSkyBox::Diffuse() const { return ToColor(FMaterial->Diffuse()); }
void TTavolinSkyBox::SetDiffuse(Fw::TAlphaColor AValue) { FMaterial->SetDiffuse(Fw::TAlphaColorF::Create(AValue)); }
Fw::TAlphaColor TTavolinSkyBox::Emissive() const { return ToColor(FMaterial->Emissive()); }
void TTavolinSkyBox::SetEmissive(Fw::TAlphaColor AValue) { FMaterial->SetEmissive(Fw::TAlphaColorF::Create(AValue)); }
Fw::TAlphaColor TTavolinSkyBox::StarColor() const { return ToColor(SkyMaterial()->StarColor()); }
void TTavolinSkyBox::SetStarColor(Fw::TAlphaColor AValue) {
    SkyMaterial()->SetStarColor(Fw::TAlphaColorF::Create(AValue));
}
Fw::TAlphaColor TTavolinSkyBox::CloudColor() const { return ToColor(SkyMaterial()->CloudColor()); }
void TTavolinSkyBox::SetCloudColor(Fw::TAlphaColor AValue) {
    SkyMaterial()->SetCloudColor(Fw::TAlphaColorF::Create(AValue));
}

// Generates a getter and a setter that forward to the material for each float value. The limits go
// unused here because the material's setter applies them.
#define TAVOLIN_SKY_DEFINE(N, MIN, MAX)                                                \
    float TTavolinSkyBox::N() const { return SkyMaterial()->N(); }                    \
    void TTavolinSkyBox::Set##N(float AValue) { SkyMaterial()->Set##N(AValue); }
TAVOLIN_SKY_FLOAT_VALUES(TAVOLIN_SKY_DEFINE)
#undef TAVOLIN_SKY_DEFINE

float TTavolinSkyBox::MieKCoefficientComponent(int AIndex) const {
    const Fw::TVector3D v = MieKCoefficient();
    const float values[4] = {v.X, v.Y, v.Z, v.W};
    // An index out of range is moved to the nearest component: -1 reads X and 9 reads W.
    return values[std::clamp(AIndex, 0, 3)];
}

void TTavolinSkyBox::SetMieKCoefficientComponent(int AIndex, float AValue) {
    Fw::TVector3D v = MieKCoefficient();
    float* values[4] = {&v.X, &v.Y, &v.Z, &v.W};
    *values[std::clamp(AIndex, 0, 3)] = AValue;
    // Writes the whole vector back, so that one changed component still goes through the
    // material's limits and change notice.
    SetMieKCoefficient(v);
}

// Works like the accessors above with three components, so an index of 5 reads Z.
float TTavolinSkyBox::PrimariesComponent(int AIndex) const {
    const Fw::TPoint3D p = Primaries();
    const float values[3] = {p.X, p.Y, p.Z};
    return values[std::clamp(AIndex, 0, 2)];
}

void TTavolinSkyBox::SetPrimariesComponent(int AIndex, float AValue) {
    Fw::TPoint3D p = Primaries();
    float* values[3] = {&p.X, &p.Y, &p.Z};
    *values[std::clamp(AIndex, 0, 2)] = AValue;
    SetPrimaries(p);
}

Fw::TPoint3D TTavolinSkyBox::Size() const { return Fw::TPoint3D{Width(), Height(), Depth()}; }

void TTavolinSkyBox::SetSize(const Fw::TPoint3D& AValue) {
    SetWidth(AValue.X);
    SetHeight(AValue.Y);
    SetDepth(AValue.Z);
    DoParentChanged(Parent());
}

Fw::TPointF TTavolinSkyBox::CrescentOfs() const { return SkyMaterial()->CrescentOfs(); }
void TTavolinSkyBox::SetCrescentOfs(const Fw::TPointF& AValue) { SkyMaterial()->SetCrescentOfs(AValue); }
Fw::TVector3D TTavolinSkyBox::MieKCoefficient() const { return SkyMaterial()->MieKCoefficient(); }
void TTavolinSkyBox::SetMieKCoefficient(const Fw::TVector3D& AValue) { SkyMaterial()->SetMieKCoefficient(AValue); }
Fw::TPoint3D TTavolinSkyBox::Primaries() const { return SkyMaterial()->Primaries(); }
void TTavolinSkyBox::SetPrimaries(const Fw::TPoint3D& AValue) { SkyMaterial()->SetPrimaries(AValue); }

TSkyBoxShaderData TTavolinSkyBox::GetConfiguration() const { return SkyMaterial()->ShaderData(); }
// Leaves the mode, the star, cloud and fog switches and the face images alone, since those are
// kept outside the record. The Settings field inside it is rebuilt from the switches at the next
// apply.
void TTavolinSkyBox::SetConfiguration(const TSkyBoxShaderData& AProps) { SkyMaterial()->SetShaderData(AProps); }

std::unique_ptr<Fw::TJSONObject> TTavolinSkyBox::ToJSON() const { return GetConfiguration().ToJSON(); }

// Fills a fresh default record and then installs it in one step, so that listeners see one change.
// Keys missing from the JSON return to their defaults instead of keeping the sky's present values.
void TTavolinSkyBox::FromJSON(const Fw::TJSONObject& AJSON) {
    TSkyBoxShaderData record = TSkyBoxShaderData::Create(0);
    record.FromJSON(AJSON);
    SetConfiguration(record);
}

// Writes the bare text without a length or an end mark. LoadFromStream reads up to the end of the
// stream, so nothing else may follow the text there.
void TTavolinSkyBox::SaveToStream(Fw::TStream& AStream) const {
    const std::string text = ToJSON()->ToJSON();
    AStream.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
}

void TTavolinSkyBox::SaveToFile(const std::string& AFileName) const {
    // A failed save leaves the file as it was.
    Fw::TAtomicFileStream stream(AFileName);
    SaveToStream(stream);
    // Reached only when writing succeeded; an exception in SaveToStream skips it.
    stream.Commit();
}

void TTavolinSkyBox::LoadFromStream(Fw::TStream& AStream) {
    // The text runs from the stream's position to its end.
    const std::int64_t size = std::max<std::int64_t>(AStream.Size() - AStream.Position(), 0);
    std::string text(static_cast<std::size_t>(size), '\0');
    if (size > 0) AStream.ReadBuffer(text.data(), size);
    std::unique_ptr<Fw::TJSONValue> value = Fw::TJSONValue::ParseJSONValue(text);
    const auto* object = value ? value->TryAs<Fw::TJSONObject>() : nullptr;
    // Covers text that yields no value as well as valid JSON of another kind, such as [1, 2]. It
    // throws before FromJSON runs, so the sky keeps its present look.
    if (object == nullptr) throw Fw::Exception(NotAnObject);
    FromJSON(*object);
}

void TTavolinSkyBox::LoadFromFile(const std::string& AFileName) {
    // Opened for reading without locking out other users of the file.
    Fw::TFileStream stream(AFileName, Fw::fmOpenRead | Fw::fmShareDenyNone);
    LoadFromStream(stream);
}

void TTavolinSkyBox::RegisterClass() {
    using S = TTavolinSkyBox;
    using F = TTavolinCubeMapFace;
    Fw::TClassBuilder<S> b("Tavolin.SkyBox");
    // The accessors capture the face by value because they are called long after this function has
    // returned; b is captured by reference and used only while registering.
    auto face = [&b](const char* AName, F AFace) {
        b.Property(
             AName, [AFace](S* ASelf) { return ASelf->GetTexture(AFace); },
             [AFace](S* ASelf, Fw::TBitmap* AValue) { ASelf->SetTexture(AFace, AValue); })
            .Stored([AFace](S* ASelf) {
                // A face without an image is left out when the component is stored.
                const Fw::TBitmap* bitmap = ASelf->GetTexture(AFace);
                return bitmap != nullptr && !bitmap->IsEmpty();
            });
    };
    face("RightSide", F::PositiveX);
    face("LeftSide", F::NegativeX);
    face("TopSide", F::PositiveY);
    face("BottomSide", F::NegativeY);
    face("BackSide", F::PositiveZ);
    face("FrontSide", F::NegativeZ);
    // The same starting record that the material's constructor uses, so the registered defaults
    // follow Reset when a value there changes.
    const TSkyBoxShaderData defaults = TSkyBoxShaderData::Create(0);
    b.Property("Mode", &S::Mode, &S::SetMode).Default(TTavolinSkyBoxMode::ProceduralSkyBox);
    b.Property("AllowFog", &S::AllowFog, &S::SetAllowFog).Default(true);
    b.Property("Diffuse", &S::Diffuse, &S::SetDiffuse).Default(ToColor(defaults.Diffuse));
    b.Property("Emissive", &S::Emissive, &S::SetEmissive).Default(ToColor(defaults.Emissive));
    b.Property("StarColor", &S::StarColor, &S::SetStarColor).Default(ToColor(defaults.StarColor));
    b.Property("CloudColor", &S::CloudColor, &S::SetCloudColor).Default(ToColor(defaults.CloudColor));
    // These defaults are written as literals, so they have to match the values a new material
    // starts with. For Crescent, true corresponds to the positive CrescentMoon of 0.03 set by
    // Reset.
    b.Property("StarsEnabled", &S::StarsEnabled, &S::SetStarsEnabled).Default(true);
    b.Property("CloudsEnabled", &S::CloudsEnabled, &S::SetCloudsEnabled).Default(true);
    b.Property("Crescent", &S::Crescent, &S::SetCrescent).Default(true);
    b.Property("CloudIterations", &S::CloudIterations, &S::SetCloudIterations).Default(defaults.CloudIterations);
    // Publishes the point as two numbers. Each setter reads the other coordinate back first, so
    // changing X keeps Y and the reverse.
    b.Property("CrescentOfsX", [](S* ASelf) { return ASelf->CrescentOfs().X; },
               [](S* ASelf, float AValue) { ASelf->SetCrescentOfs(Fw::TPointF{AValue, ASelf->CrescentOfs().Y}); })
        .Default(defaults.CrescentOfs.X);
    b.Property("CrescentOfsY", [](S* ASelf) { return ASelf->CrescentOfs().Y; },
               [](S* ASelf, float AValue) { ASelf->SetCrescentOfs(Fw::TPointF{ASelf->CrescentOfs().X, AValue}); })
        .Default(defaults.CrescentOfs.Y);
// Registers the float list with the field name as property name and the value from Reset as
// default. A new entry in the list appears here without further code.
#define TAVOLIN_SKY_REGISTER(N, MIN, MAX) b.Property(#N, &S::N, &S::Set##N).Default(defaults.N);
    TAVOLIN_SKY_FLOAT_VALUES(TAVOLIN_SKY_REGISTER)
#undef TAVOLIN_SKY_REGISTER
    static constexpr const char* MieNames[] = {"MieKCoefficientX", "MieKCoefficientY", "MieKCoefficientZ",
                                               "MieKCoefficientW"};
    const float mie[4] = {defaults.MieKCoefficient.X, defaults.MieKCoefficient.Y, defaults.MieKCoefficient.Z,
                          defaults.MieKCoefficient.W};
    // The index is captured by value, so each accessor keeps its own component after the loop
    // ends.
    for (int i = 0; i < 4; ++i)
        b.Property(MieNames[i], [i](S* ASelf) { return ASelf->MieKCoefficientComponent(i); },
                   [i](S* ASelf, float AValue) { ASelf->SetMieKCoefficientComponent(i, AValue); })
            .Default(mie[i]);
    // The suffixes A, B and C stand for the X, Y and Z of the stored point.
    static constexpr const char* PrimaryNames[] = {"PrimariesA", "PrimariesB", "PrimariesC"};
    const float primaries[3] = {defaults.Primaries.X, defaults.Primaries.Y, defaults.Primaries.Z};
    for (int i = 0; i < 3; ++i)
        b.Property(PrimaryNames[i], [i](S* ASelf) { return ASelf->PrimariesComponent(i); },
                   [i](S* ASelf, float AValue) { ASelf->SetPrimariesComponent(i, AValue); })
            .Default(primaries[i]);
    b.Field("FSubdivisionsAxes", &S::FSubdivisionsAxes);
    // The published name differs from the member's name; stored data depends on the published one.
    b.Field("FSubdivisionsHeight", &S::FSkySubdivisionsHeight);
}

namespace SkyBox {

void Initialize() {
    // The names are given without numbers, so their order has to follow the order of the
    // enumerators. This comes first because both classes publish a Mode property of this type.
    Fw::RegisterEnum<TTavolinSkyBoxMode>({"CubeMapSkyBox", "ProceduralSkyBox", "Blank"});
    TTavolinSkyBoxMaterialSource::RegisterClass();
    TTavolinSkyBox::RegisterClass();
}

// Undoes the two class registrations in reverse order, the sky box before the source it uses.
void Finalize() {
    Fw::UnregisterClass(TTavolinSkyBox::ClassInfo());
    Fw::UnregisterClass(TTavolinSkyBoxMaterialSource::ClassInfo());
}

}  // namespace SkyBox

}  // namespace Tavolin

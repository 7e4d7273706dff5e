/*
 * Extends the framework light with ambient and specular colours, attenuation, intensity and
 * scattering, and hands them on as one shader record. The values live in the light's own fields:
 * LoadFromDefinition copies them out of a definition through the setters, so a later change to
 * that definition does not reach the light until it is loaded again. FDef points at the definition
 * in use, while FSelfDef holds the one the light made itself, which the destructor frees. The
 * setters store a value first and then ask for a repaint.
 */
#include "lib/scene/Tavolin.Light.h"

#include <algorithm>

#include "framework/core/ClassBuilder.h"
#include "lib/definitions/Tavolin.DefTypes.Light.h"
#include "lib/definitions/Tavolin.DefTypes.Utils.h"
#include "lib/scene/Tavolin.Mesh.h"
#include "lib/utils/Tavolin.Utils.Matrices.h"

namespace Tavolin {

namespace {
// The upper bound of each scattering value: intensity, exposure, decay,
// density.
constexpr float ScatteringMax[4] = {10.0f, 1.0f, 2.0f, 10.0f};

// With 0 as the first argument of std::max a NaN comes out as 0 too; 12.5 gives 10 and -1 gives 0.
float ClampIntensity(float AValue) { return std::min(10.0f, std::max(0.0f, AValue)); }
}  // namespace

TTavolinLight::TTavolinLight(Fw::TComponent* AOwner) : Fw::TLight(AOwner) {}

TTavolinLight::~TTavolinLight() {
    FDef = nullptr;
    // FDef may point at a model's definition, so it is only dropped; the delete goes through
    // FSelfDef, which is null when AfterConstruction made none.
    if (FDefIsStandalone) delete FSelfDef;
    FSelfDef = nullptr;
}

void TTavolinLight::AfterConstruction() {
    Fw::TLight::AfterConstruction();
    // A definition that is already set is kept, and no own one is made beside it.
    if (FDef != nullptr) return;
    // A light under a mesh belongs to a model, which hands it the definition
    // it was read from; a definition of its own would only be lost there.
    if (dynamic_cast<TTavolinMesh*>(Owner()) != nullptr) {
        // FDef stays null from here until LoadFromDefinition sets it, so Def() can return null for
        // a light under a mesh.
        FDefIsStandalone = false;
        return;
    }
    FSelfDef = new TLightDef(nullptr);
    FDefIsStandalone = true;
    FDef = FSelfDef;
}

TTavolinShaderLight TTavolinLight::GetLightDescriptionEx() const {
    // The added values are read from the fields, not through the virtual getters, so an overridden
    // GetAmbient does not change this record.
    TTavolinShaderLight r = TTavolinShaderLight::Create(LightDescription());
    r.Ambient = FAmbient;
    r.Specular = FSpecular;
    r.ConstantAttenuation = FConstantAttenuation;
    r.LinearAttenuation = FLinearAttenuation;
    r.QuadraticAttenuation = FQuadraticAttenuation;
    r.Intensity = FIntensity;
    r.Scattering = FScattering;
    return r;
}

void TTavolinLight::SetAmbient(const Fw::TAlphaColorF& AValue) {
    FAmbient = AValue;
    Repaint();
}

void TTavolinLight::SetSpecular(const Fw::TAlphaColorF& AValue) {
    FSpecular = AValue;
    Repaint();
}

void TTavolinLight::SetIntensity(float AValue) {
    FIntensity = ClampIntensity(AValue);
    Repaint();
}

// Stored as given: unlike the intensity, the three attenuation factors are not limited here.
void TTavolinLight::SetConstantAttenuation(float AValue) {
    FConstantAttenuation = AValue;
    Repaint();
}

void TTavolinLight::SetLinearAttenuation(float AValue) {
    FLinearAttenuation = AValue;
    Repaint();
}

void TTavolinLight::SetQuadraticAttenuation(float AValue) {
    FQuadraticAttenuation = AValue;
    Repaint();
}

float TTavolinLight::GetScattering(int AIndex) const {
    switch (AIndex) {
        case 0: return FScattering.X;
        case 1: return FScattering.Y;
        case 2: return FScattering.Z;
        case 3: return FScattering.W;
        default: return 0.0f;
    }
}

void TTavolinLight::SetScattering(int AIndex, float AValue) {
    // This check also guards the read of the four-entry ScatteringMax below and lets the default
    // case stand for index 3. A bad index changes nothing and asks for no repaint.
    if (AIndex < 0 || AIndex > 3) return;
    // The bound depends on the index: a 3 is kept at index 0, where the limit is 10, but becomes 1
    // at index 1.
    const float v = LimitFloat(AValue, 0.0f, ScatteringMax[AIndex]);
    switch (AIndex) {
        case 0: FScattering.X = v; break;
        case 1: FScattering.Y = v; break;
        case 2: FScattering.Z = v; break;
        default: FScattering.W = v; break;
    }
    Repaint();
}

void TTavolinLight::LoadFromDefinition(TLightDef* ADef) {
    if (ADef == nullptr) return;
    // FSelfDef is left alone, so a light that made its own definition still frees it at the end.
    // ADef stays the caller's and has to live as long as Def() is used.
    FDef = ADef;
    // A name its owner holds already (a second build of the same model)
    // gets a number.
    if (Name().empty()) SetName(GetUniqueComponentName(this, ADef->GetQualifiedComponentName()));
    // The setters apply their limits to the definition's values as well: an intensity of 15 ends
    // up as 10.
    SetLightType(ADef->LightType);
    SetColor(ADef->Diffuse.ToAlphaColor());
    SetAmbient(ADef->Ambient);
    SetSpecular(ADef->Specular);
    SetIntensity(ADef->Intensity);
    SetConstantAttenuation(ADef->ConstantAttenuation);
    SetLinearAttenuation(ADef->LinearAttenuation);
    SetQuadraticAttenuation(ADef->QuadraticAttenuation);
    SetScattering(0, ADef->ScatteringIntensity);
    SetScattering(1, ADef->ScatteringExposure);
    SetScattering(2, ADef->ScatteringDecay);
    SetScattering(3, ADef->ScatteringDensity);
    // Only the translation of the definition's transform is taken; a scale in it is ignored.
    Position()->SetPoint(MatrixGetTranslation(ADef->Transform()));
    RotationAngle()->SetPoint(ADef->Direction);
}

void TTavolinLight::DoDuplicate(Fw::TComponent* ASource, TTavolinDuplicator*) {
    auto* source = dynamic_cast<TTavolinLight*>(ASource);
    // If the source used its own definition, the copy turns to its own one, as the source's
    // destructor frees the other. The test also holds when both of the source's pointers are null.
    // Otherwise FDef is left as it is.
    if (source != nullptr && source->FDef == source->FSelfDef) FDef = FSelfDef;
}

void TTavolinLight::Render() {
    Fw::TContext3D* context = Context();
    if (context == nullptr || !context->Valid()) return;
    Fw::TLight::Render();
}

void TTavolinLight::RegisterClass() {
    // The defaults repeat the initial field values in the header, so change both together.
    // FSelfDef and FDefIsStandalone are not registered as fields: they tell what this one light
    // has to free.
    Fw::TClassBuilder<TTavolinLight>("Tavolin.Light")
        .Property("Ambient", &TTavolinLight::Ambient, &TTavolinLight::SetAmbient).Stored(false)
        .Property("Specular", &TTavolinLight::Specular, &TTavolinLight::SetSpecular).Stored(false)
        .Property("Intensity", &TTavolinLight::Intensity, &TTavolinLight::SetIntensity).Default(1.0f)
        .Property("ConstantAttenuation", &TTavolinLight::ConstantAttenuation,
                  &TTavolinLight::SetConstantAttenuation).Default(1.0f)
        .Property("LinearAttenuation", &TTavolinLight::LinearAttenuation, &TTavolinLight::SetLinearAttenuation)
        .Default(0.0f)
        .Property("QuadraticAttenuation", &TTavolinLight::QuadraticAttenuation,
                  &TTavolinLight::SetQuadraticAttenuation).Default(0.0f)
        .Property("ScatteringIntensity", &TTavolinLight::ScatteringIntensity, &TTavolinLight::SetScatteringIntensity)
        .Default(0.1f)
        .Property("ScatteringExposure", &TTavolinLight::ScatteringExposure, &TTavolinLight::SetScatteringExposure)
        .Default(0.0034f)
        .Property("ScatteringDecay", &TTavolinLight::ScatteringDecay, &TTavolinLight::SetScatteringDecay)
        .Default(1.0f)
        .Property("ScatteringDensity", &TTavolinLight::ScatteringDensity, &TTavolinLight::SetScatteringDensity)
        .Default(0.84f)
        .Field("FDef", &TTavolinLight::FDef)
        .Field("FAmbient", &TTavolinLight::FAmbient)
        .Field("FSpecular", &TTavolinLight::FSpecular)
        .Field("FIntensity", &TTavolinLight::FIntensity)
        .Field("FConstantAttenuation", &TTavolinLight::FConstantAttenuation)
        .Field("FLinearAttenuation", &TTavolinLight::FLinearAttenuation)
        .Field("FQuadraticAttenuation", &TTavolinLight::FQuadraticAttenuation)
        .Field("FScattering", &TTavolinLight::FScattering);
}

namespace Light {
void Initialize() { TTavolinLight::RegisterClass(); }
void Finalize() { Fw::UnregisterClass(TTavolinLight::ClassInfo()); }
}  // namespace Light

}  // namespace Tavolin

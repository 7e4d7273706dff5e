#pragma once
// The engine's light: the framework light plus ambient and specular colours,
// an intensity of 0 to 10, three attenuation factors and four
// light-scattering values, handed to the render context as one shader light
// record. A light built from a model's light definition uses that definition;
// a light placed anywhere else makes a definition of its own and frees it.

#include "framework/controls3d/Objects3D.h"
#include "lib/context/Tavolin.Context.Types.h"
#include "lib/scene/Tavolin.Control.h"

namespace Tavolin {

class TLightDef;

class TTavolinLight : public Fw::TLight, public IDuplicatable {
    FW_CLASS(TTavolinLight, Fw::TLight)
public:
    explicit TTavolinLight(Fw::TComponent* AOwner);
    ~TTavolinLight() override;
    // Makes the light's own definition: not for a light whose owner is a
    // mesh (a model builds those from its definitions).
    void AfterConstruction() override;

    TLightDef* Def() const { return FDef; }
    TTavolinShaderLight LightDescriptionEx() const { return GetLightDescriptionEx(); }

    virtual TTavolinShaderLight GetLightDescriptionEx() const;
    virtual Fw::TAlphaColorF GetAmbient() const { return FAmbient; }
    virtual void SetAmbient(const Fw::TAlphaColorF& AValue);
    virtual Fw::TAlphaColorF GetSpecular() const { return FSpecular; }
    virtual void SetSpecular(const Fw::TAlphaColorF& AValue);
    virtual void SetConstantAttenuation(float AValue);
    virtual void SetLinearAttenuation(float AValue);
    virtual void SetQuadraticAttenuation(float AValue);
    // 0 intensity (up to 10), 1 exposure (up to 1), 2 decay (up to 2),
    // 3 density (up to 10); values are clamped, other indexes ignored (0).
    virtual float GetScattering(int AIndex) const;
    virtual void SetScattering(int AIndex, float AValue);
    // The light takes ADef's values and keeps ADef (never frees it).
    virtual void LoadFromDefinition(TLightDef* ADef);
    // A copy shares its source's definition, except the source's own one.
    void DoDuplicate(Fw::TComponent* ASource, TTavolinDuplicator* ADuplicator) override;

    Fw::TAlphaColorF Ambient() const { return GetAmbient(); }
    Fw::TAlphaColorF Specular() const { return GetSpecular(); }
    float Intensity() const { return FIntensity; }
    // Clamped to [0, 10].
    void SetIntensity(float AValue);
    float ConstantAttenuation() const { return FConstantAttenuation; }
    float LinearAttenuation() const { return FLinearAttenuation; }
    float QuadraticAttenuation() const { return FQuadraticAttenuation; }
    float ScatteringIntensity() const { return GetScattering(0); }
    void SetScatteringIntensity(float AValue) { SetScattering(0, AValue); }
    float ScatteringExposure() const { return GetScattering(1); }
    void SetScatteringExposure(float AValue) { SetScattering(1, AValue); }
    float ScatteringDecay() const { return GetScattering(2); }
    void SetScatteringDecay(float AValue) { SetScattering(2, AValue); }
    float ScatteringDensity() const { return GetScattering(3); }
    void SetScatteringDensity(float AValue) { SetScattering(3, AValue); }

    static void RegisterClass();

protected:
    void Render() override;

    TLightDef* FDef = nullptr;
    TLightDef* FSelfDef = nullptr;
    bool FDefIsStandalone = true;
    Fw::TAlphaColorF FAmbient{0.0f, 0.0f, 0.0f, 1.0f};
    Fw::TAlphaColorF FSpecular{1.0f, 1.0f, 1.0f, 1.0f};
    float FIntensity = 1.0f;
    float FConstantAttenuation = 1.0f;
    float FLinearAttenuation = 0.0f;
    float FQuadraticAttenuation = 0.0f;
    Fw::TVector3D FScattering{0.1f, 0.0034f, 1.0f, 0.84f};
};

namespace Light {
void Initialize();
void Finalize();
}  // namespace Light

}  // namespace Tavolin

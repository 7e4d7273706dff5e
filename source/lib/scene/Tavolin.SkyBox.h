#pragma once
// The scene's sky: an inside-out cube drawn before everything else with a
// material of its own. The material holds three fixed programs, one per
// mode: a cube map of six face images, a procedural atmosphere (sun or moon,
// stars, clouds) and a single colour. Every value the sky shaders read
// travels in the uniform block "SkyBoxShaderData", whose host record is also
// the sky's configuration and has a JSON form.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "framework/graphics/Material.h"
#include "framework/math/Types3D.h"
#include "lib/scene/Tavolin.Cube.h"

namespace Fw {
class TBitmap;
class TContextShader;
class TJSONObject;
class TStream;
class TTexture;
}  // namespace Fw

namespace Tavolin {

class TTavolinTextureBitmap;
enum class TTavolinCubeMapFace : std::uint8_t;

enum class TTavolinSkyBoxMode : std::uint8_t { CubeMapSkyBox, ProceduralSkyBox, Blank };

// The Single values of the sky with the ranges their setters clamp to, in
// the order of the block. X(name, min, max).
#define TAVOLIN_SKY_FLOAT_VALUES(X)                 \
    X(CrescentMoon, 0.0f, 1.0f)                     \
    X(MoonSurface, 0.0f, 1.0f)                      \
    X(DepolarizationFactor, 0.0f, 1.0f)             \
    X(Luminance, 0.0f, 10.0f)                       \
    X(MieCoefficient, 0.0f, 1.0f)                   \
    X(MieDirectionalG, 0.0f, 2.0f)                  \
    X(MieV, 0.0f, 10.0f)                            \
    X(MieZenithLength, 0.0f, 10000.0f)              \
    X(NumMolecules, 100000.0f, 3.40282347e38f)      \
    X(Rayleigh, 0.0f, 100.0f)                       \
    X(RayleighZenithLength, 0.0f, 10000.0f)         \
    X(RefractiveIndex, 0.0f, 2.0f)                  \
    X(SunAngularDiameterDegrees, 0.0f, 1.0f)        \
    X(SunIntensityFactor, 0.0f, 10000.0f)           \
    X(SunIntensityFalloffSteepness, 0.0f, 10.0f)    \
    X(TonemapWeighting, 0.0f, 100.0f)               \
    X(Turbidity, 0.0f, 100.0f)                      \
    X(Inclination, -1.0f, 1.0f)                     \
    X(Azimuth, -1.0f, 1.0f)                         \
    X(StarDensity, 0.0f, 1000.0f)                   \
    X(StarProbe, 0.0f, 100.0f)                      \
    X(StarSize, 0.0f, 1000.0f)                      \
    X(StarSpark, 0.0f, 1.0f)                        \
    X(StarBrightness, 0.0f, 10.0f)                  \
    X(CloudFrequency, 0.0f, 1.0f)                   \
    X(CloudAmplitude, -10.0f, 10.0f)

// The host record of the block "SkyBoxShaderData" (std140).
struct TSkyBoxShaderData {
    Fw::TMatrix3D ModelViewProjMatrix;
    Fw::TMatrix3D ModelMatrix;
    Fw::TMatrix3D ViewMatrix;
    Fw::TMatrix3D ProjMatrix;
    Fw::TVector3D TimeInfo;
    Fw::TVector3D EyePos;
    Fw::TAlphaColorF Diffuse;
    Fw::TAlphaColorF Emissive;
    Fw::TVector3D Resolution;
    Fw::TPointF CrescentOfs;
    float CrescentMoon;
    float MoonSurface;
    float DepolarizationFactor;
    float Luminance;
    float MieCoefficient;
    float MieDirectionalG;
    float MieV;
    float MieZenithLength;
    std::uint8_t Reserve1[8];
    Fw::TVector3D MieKCoefficient;
    Fw::TPoint3D Primaries;
    float NumMolecules;
    float Rayleigh;
    float RayleighZenithLength;
    float RefractiveIndex;
    float SunAngularDiameterDegrees;
    float SunIntensityFactor;
    float SunIntensityFalloffSteepness;
    float TonemapWeighting;
    float Turbidity;
    float Inclination;
    float Azimuth;
    float StarDensity;
    float StarProbe;
    float StarSize;
    float StarSpark;
    float StarBrightness;
    float Reserve2;
    Fw::TAlphaColorF StarColor;
    Fw::TAlphaColorF CloudColor;
    std::int32_t CloudIterations;
    float CloudFrequency;
    float CloudAmplitude;
    std::int32_t FogMode;
    float FogDensity;
    float FogStart;
    float FogEnd;
    float Reserve3;
    Fw::TAlphaColorF FogColor;
    Fw::TVector3D Settings;

    static TSkyBoxShaderData Create(std::int32_t AStyle) {
        TSkyBoxShaderData result;
        result.Reset(AStyle);
        return result;
    }
    // Zeroes the record, then the defaults; style 0 has a sun of 0.1, any
    // other style one of 0.05.
    void Reset(std::int32_t AStyle);

    // The configuration (no matrices, time, eye, resolution, fog or
    // settings) as a new JSON object.
    std::unique_ptr<Fw::TJSONObject> ToJSON() const;
    // Reset (0), then every key present with the right kind, each value
    // limited to the range of its setter. A number that is not finite counts
    // as the wrong kind.
    void FromJSON(const Fw::TJSONObject& AJSON);
};
inline constexpr std::int64_t SkyBoxShaderDataSize = 576;
static_assert(sizeof(TSkyBoxShaderData) == SkyBoxShaderDataSize);

class TTavolinSkyBoxMaterialSource;

class TTavolinSkyBoxMaterial : public Fw::TMaterial {
    FW_CLASS(TTavolinSkyBoxMaterial, Fw::TMaterial)
public:
    explicit TTavolinSkyBoxMaterial(TTavolinSkyBoxMaterialSource* ASource);
    ~TTavolinSkyBoxMaterial() override;

    TTavolinSkyBoxMode Mode() const { return FMode; }
    void SetMode(TTavolinSkyBoxMode AValue);
    Fw::TTexture* CubeMap() const { return FCubeMap; }
    void SetCubeMap(Fw::TTexture* AValue);
    bool AllowFog() const { return FAllowFog; }
    void SetAllowFog(bool AValue);
    bool StarsEnabled() const { return FStarsEnabled; }
    void SetStarsEnabled(bool AValue);
    bool CloudsEnabled() const { return FCloudsEnabled; }
    void SetCloudsEnabled(bool AValue);

#define TAVOLIN_SKY_DECLARE(N, MIN, MAX)          \
    float N() const { return FShaderData.N; }   \
    void Set##N(float AValue);
    TAVOLIN_SKY_FLOAT_VALUES(TAVOLIN_SKY_DECLARE)
#undef TAVOLIN_SKY_DECLARE

    // 0 .. 16.
    std::int32_t CloudIterations() const { return FShaderData.CloudIterations; }
    void SetCloudIterations(std::int32_t AValue);
    // True when CrescentMoon is above 0; writing gives |CrescentMoon| the
    // sign of the value.
    bool Crescent() const { return FShaderData.CrescentMoon > 0.0f; }
    void SetCrescent(bool AValue);
    Fw::TAlphaColorF Diffuse() const { return FShaderData.Diffuse; }
    void SetDiffuse(const Fw::TAlphaColorF& AValue);
    Fw::TAlphaColorF Emissive() const { return FShaderData.Emissive; }
    void SetEmissive(const Fw::TAlphaColorF& AValue);
    Fw::TAlphaColorF StarColor() const { return FShaderData.StarColor; }
    void SetStarColor(const Fw::TAlphaColorF& AValue);
    Fw::TAlphaColorF CloudColor() const { return FShaderData.CloudColor; }
    void SetCloudColor(const Fw::TAlphaColorF& AValue);
    Fw::TPointF CrescentOfs() const { return FShaderData.CrescentOfs; }
    void SetCrescentOfs(const Fw::TPointF& AValue);
    // Each component 0 .. 1.
    Fw::TVector3D MieKCoefficient() const { return FShaderData.MieKCoefficient; }
    void SetMieKCoefficient(const Fw::TVector3D& AValue);
    // Each component 1e-9 .. 1 (metres).
    Fw::TPoint3D Primaries() const { return FShaderData.Primaries; }
    void SetPrimaries(const Fw::TPoint3D& AValue);

    const TSkyBoxShaderData& ShaderData() const { return FShaderData; }
    // Replaces the whole record.
    void SetShaderData(const TSkyBoxShaderData& AValue);

    // The five stages, registered by the initialisation step.
    Fw::TContextShader* VertexShader() const { return FVertexShader; }
    Fw::TContextShader* VertexShader2() const { return FVertexShader2; }
    Fw::TContextShader* PixelShader() const { return FPixelShader; }
    Fw::TContextShader* PixelShader2() const { return FPixelShader2; }
    Fw::TContextShader* PixelShader3() const { return FPixelShader3; }

    // The GLSL texts of the five stages.
    static std::string CubeMapVertexText();
    static std::string ProceduralVertexText();
    static std::string CubeMapPixelText();
    static std::string ProceduralPixelText();
    static std::string BlankPixelText();

protected:
    void DoInitialize() override;
    void DoApply(Fw::TContext3D& AContext) override;

private:
    void ShaderPair(Fw::TContextShader*& AVS, Fw::TContextShader*& APS) const;

    TTavolinSkyBoxMaterialSource* FSource;
    TTavolinSkyBoxMode FMode = TTavolinSkyBoxMode::ProceduralSkyBox;
    Fw::TTexture* FCubeMap = nullptr;
    bool FAllowFog = true;
    bool FStarsEnabled = true;
    bool FCloudsEnabled = true;
    std::chrono::steady_clock::time_point FStopWatch;
    TSkyBoxShaderData FShaderData;
    bool FShaderDataRegistered = false;
    Fw::TContextShader* FPrevVS = nullptr;
    Fw::TContextShader* FPrevFS = nullptr;
    Fw::TContextShader* FVertexShader = nullptr;
    Fw::TContextShader* FPixelShader = nullptr;
    Fw::TContextShader* FVertexShader2 = nullptr;
    Fw::TContextShader* FPixelShader2 = nullptr;
    Fw::TContextShader* FPixelShader3 = nullptr;
    std::uint64_t FNumber = 0;
};

class TTavolinSkyBoxMaterialSource : public Fw::TMaterialSource {
    FW_CLASS(TTavolinSkyBoxMaterialSource, Fw::TMaterialSource)
public:
    explicit TTavolinSkyBoxMaterialSource(Fw::TComponent* AOwner);
    ~TTavolinSkyBoxMaterialSource() override;

    TTavolinSkyBoxMaterial* SkyMaterial() { return static_cast<TTavolinSkyBoxMaterial*>(Material()); }

    TTavolinSkyBoxMode Mode() { return SkyMaterial()->Mode(); }
    void SetMode(TTavolinSkyBoxMode AValue) { SkyMaterial()->SetMode(AValue); }
    bool AllowFog() { return SkyMaterial()->AllowFog(); }
    void SetAllowFog(bool AValue) { SkyMaterial()->SetAllowFog(AValue); }
    Fw::TAlphaColorF Diffuse() { return SkyMaterial()->Diffuse(); }
    void SetDiffuse(const Fw::TAlphaColorF& AValue) { SkyMaterial()->SetDiffuse(AValue); }
    Fw::TAlphaColorF Emissive() { return SkyMaterial()->Emissive(); }
    void SetEmissive(const Fw::TAlphaColorF& AValue) { SkyMaterial()->SetEmissive(AValue); }
    // The owned cube-map bitmap; the setter copies the given bitmap into it.
    TTavolinTextureBitmap* CubeMap() const { return FCubeMap.get(); }
    void SetCubeMap(Fw::TBitmap* AValue);

    // Points the material at the cube map's live texture (nil while the
    // bitmap is empty); runs on every change of the bitmap and after every
    // context reset.
    void CubeMapChanged();

    static void RegisterClass();

protected:
    Fw::TMaterial* CreateMaterial() override;

private:
    std::unique_ptr<TTavolinTextureBitmap> FCubeMap;
    int FContextResetOvrId = 0;
};

class TTavolinSkyBox : public TTavolinCube {
    FW_CLASS(TTavolinSkyBox, TTavolinCube)
public:
    explicit TTavolinSkyBox(Fw::TComponent* AOwner);
    ~TTavolinSkyBox() override;

    // Drawn around the camera, behind everything: it shades nothing.
    void AddDrawnBoxes(std::vector<Fw::TPlacedBox>&) override {}

    // Faces must be square with a power-of-two side: "Invalid skybox texture
    // size! ..." otherwise, the face unchanged.
    Fw::TBitmap* GetTexture(TTavolinCubeMapFace AIndex) const;
    void SetTexture(TTavolinCubeMapFace AIndex, Fw::TBitmap* AValue);
    // Six files APath + "negz", "posz", "posy", "negy", "negx", "posx" +
    // AFileExt in that order; stops at the first failure, keeping the faces
    // loaded before it.
    void LoadCubeMapFacesFromPath(const std::string& APath, const std::string& AFileExt);

    TTavolinSkyBoxMode Mode() const;
    void SetMode(TTavolinSkyBoxMode AValue);
    bool AllowFog() const;
    void SetAllowFog(bool AValue);
    bool StarsEnabled() const;
    void SetStarsEnabled(bool AValue);
    bool CloudsEnabled() const;
    void SetCloudsEnabled(bool AValue);
    bool Crescent() const;
    void SetCrescent(bool AValue);
    std::int32_t CloudIterations() const;
    void SetCloudIterations(std::int32_t AValue);
    Fw::TAlphaColor Diffuse() const;
    void SetDiffuse(Fw::TAlphaColor AValue);
    Fw::TAlphaColor Emissive() const;
    void SetEmissive(Fw::TAlphaColor AValue);
    Fw::TAlphaColor StarColor() const;
    void SetStarColor(Fw::TAlphaColor AValue);
    Fw::TAlphaColor CloudColor() const;
    void SetCloudColor(Fw::TAlphaColor AValue);

#define TAVOLIN_SKY_DECLARE(N, MIN, MAX) \
    float N() const;                     \
    void Set##N(float AValue);
    TAVOLIN_SKY_FLOAT_VALUES(TAVOLIN_SKY_DECLARE)
#undef TAVOLIN_SKY_DECLARE

    float MieKCoefficientComponent(int AIndex) const;
    void SetMieKCoefficientComponent(int AIndex, float AValue);
    float PrimariesComponent(int AIndex) const;
    void SetPrimariesComponent(int AIndex, float AValue);
    float MieKCoefficientX() const { return MieKCoefficientComponent(0); }
    void SetMieKCoefficientX(float AValue) { SetMieKCoefficientComponent(0, AValue); }
    float MieKCoefficientY() const { return MieKCoefficientComponent(1); }
    void SetMieKCoefficientY(float AValue) { SetMieKCoefficientComponent(1, AValue); }
    float MieKCoefficientZ() const { return MieKCoefficientComponent(2); }
    void SetMieKCoefficientZ(float AValue) { SetMieKCoefficientComponent(2, AValue); }
    float MieKCoefficientW() const { return MieKCoefficientComponent(3); }
    void SetMieKCoefficientW(float AValue) { SetMieKCoefficientComponent(3, AValue); }
    float PrimariesA() const { return PrimariesComponent(0); }
    void SetPrimariesA(float AValue) { SetPrimariesComponent(0, AValue); }
    float PrimariesB() const { return PrimariesComponent(1); }
    void SetPrimariesB(float AValue) { SetPrimariesComponent(1, AValue); }
    float PrimariesC() const { return PrimariesComponent(2); }
    void SetPrimariesC(float AValue) { SetPrimariesComponent(2, AValue); }

    Fw::TPoint3D Size() const;
    void SetSize(const Fw::TPoint3D& AValue);
    Fw::TPointF CrescentOfs() const;
    void SetCrescentOfs(const Fw::TPointF& AValue);
    Fw::TVector3D MieKCoefficient() const;
    void SetMieKCoefficient(const Fw::TVector3D& AValue);
    Fw::TPoint3D Primaries() const;
    void SetPrimaries(const Fw::TPoint3D& AValue);

    TSkyBoxShaderData GetConfiguration() const;
    void SetConfiguration(const TSkyBoxShaderData& AProps);
    std::unique_ptr<Fw::TJSONObject> ToJSON() const;
    void FromJSON(const Fw::TJSONObject& AJSON);
    // Compact JSON text, UTF-8 without byte-order mark.
    void SaveToStream(Fw::TStream& AStream) const;
    void SaveToFile(const std::string& AFileName) const;
    // The text from the stream's position to its end; anything but a JSON
    // object raises and leaves the configuration as it was.
    void LoadFromStream(Fw::TStream& AStream);
    void LoadFromFile(const std::string& AFileName);

    TTavolinSkyBoxMaterialSource* SkyMaterialSource() const { return FMaterial; }
    bool CubeMapUpdatePending() const { return FDoUpdateCubeMap; }

    void RebuildMesh(bool AIsStatic) override;
    virtual void CreateTextures();
    virtual void FreeTextures();
    // Uploads the faces into the material's cube map when one changed.
    virtual void UpdateCubeMap();

    static void RegisterClass();

protected:
    void Render() override;

private:
    TTavolinSkyBoxMaterial* SkyMaterial() const;

    std::int32_t FSubdivisionsAxes = 0;
    std::int32_t FSkySubdivisionsHeight = 0;
    bool FDoUpdateCubeMap = false;
    std::unique_ptr<TTavolinTextureBitmap> FTextures[6];
    // Owned (and drawn with as the material source), but freed by others too.
    Fw::TComponentRef<TTavolinSkyBoxMaterialSource, "SkyMaterial"> FMaterial{this};
};

namespace SkyBox {
void Initialize();
void Finalize();
}  // namespace SkyBox

}  // namespace Tavolin

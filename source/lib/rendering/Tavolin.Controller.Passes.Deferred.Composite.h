/*
 * Declares the three cooperating layers of the composite step and the record they share with the
 * shader. The caller talks to the pass, whose accessors forward to the material; the material
 * keeps the textures and the uniform record until it is applied. The source between them creates
 * the material and links it back to the pass. The forwarding accessors use the material unchecked,
 * so they may be called only while the pass has its source, which is from SetDefaults until
 * BeforeDestruction.
 */
#pragma once
// The deferred composite pass: the composite renderer's last full-target
// pass, which merges the opaque albedo, the weighted translucent
// accumulation with its alpha, the (blurred) emissive target and, when given,
// a global-illumination result into the renderer's composite texture. Its
// renderer is the composite renderer that made it (not owned).

#include <cstddef>
#include <cstdint>

#include "lib/context/Tavolin.Context.Types.h"
#include "lib/rendering/Tavolin.Controller.h"

namespace Tavolin {

class TCompositeRenderer;

// Host record of the std140 block "CompositeShaderData".
struct TCompositeShaderData {
    // Three floats fill 12 bytes, and the integer after them completes the 16-byte slot, so no
    // padding member is needed. Saturation and EmissiveBlur pair up in the same way.
    Fw::TPoint3D VoxelCenter;
    // Used as a switch: DoApply writes 1 when a global-illumination pass is set and 0 otherwise.
    std::int32_t GlobalIllum;
    // Separate strengths for the opaque (x), translucent (y) and merged (z) colour; 0 skips the
    // step and 1 changes nothing.
    Fw::TPoint3D Saturation;
    std::int32_t EmissiveBlur;
    std::int32_t VoxelSize;
    // Lower bound, up to 1, of the factor by which occlusion darkens a pixel; a higher value gives
    // lighter shadows.
    float ShadowLimit;
    // Multiplies the indirect light before it is added; 0 removes that light but leaves the
    // occlusion in force.
    float Reflection;
    // How many leading entries of Lights are current, from 0 to 8.
    std::int32_t NumberOfLights;
    // The length has to equal MAX_LIGHTS in the shader text and the limit in DoApply's loop.
    TTavolinShaderLight Lights[8];
};
// 48 bytes of header plus eight lights of 144 bytes each: 48 + 8 * 144 = 1200. A change to
// TTavolinShaderLight that alters its size stops the build here instead of shifting the lights in
// the shader.
static_assert(sizeof(TCompositeShaderData) == 1200);
// The offsets are checked one by one because two swapped members of equal size would leave the
// total unchanged.
static_assert(offsetof(TCompositeShaderData, GlobalIllum) == 12);
static_assert(offsetof(TCompositeShaderData, Saturation) == 16);
static_assert(offsetof(TCompositeShaderData, EmissiveBlur) == 28);
static_assert(offsetof(TCompositeShaderData, VoxelSize) == 32);
static_assert(offsetof(TCompositeShaderData, ShadowLimit) == 36);
static_assert(offsetof(TCompositeShaderData, Reflection) == 40);
static_assert(offsetof(TCompositeShaderData, NumberOfLights) == 44);
static_assert(offsetof(TCompositeShaderData, Lights) == 48);

// Holds the inputs of the merge and passes them to the shader when applied. Saturation and blur go
// straight into the uniform record, while the textures are kept as pointers and bound by name.
class TDeferredCompositeMaterial : public TTavolinRenderPassMaterial {
    FW_CLASS(TDeferredCompositeMaterial, TTavolinRenderPassMaterial)
public:
    explicit TDeferredCompositeMaterial(TTavolinRenderPassMaterialSource* ASource);

    Fw::TTexture* AlbedoTexture() const { return FAlbedoTexture; }
    Fw::TTexture* TranslucentAlbedoTexture() const { return FTranslucentAlbedoTexture; }
    Fw::TTexture* AlphaTexture() const { return FAlphaTexture; }
    Fw::TTexture* PositionTexture() const { return FPositionTexture; }
    Fw::TTexture* NormalsTexture() const { return FNormalsTexture; }
    Fw::TTexture* EmissiveTexture() const { return FEmissiveTexture; }
    // Each setter signals a change in every case.
    virtual void SetAlbedoTexture(Fw::TTexture* AValue);
    virtual void SetTranslucentAlbedoTexture(Fw::TTexture* AValue);
    virtual void SetAlphaTexture(Fw::TTexture* AValue);
    virtual void SetPositionTexture(Fw::TTexture* AValue);
    virtual void SetNormalsTexture(Fw::TTexture* AValue);
    virtual void SetEmissiveTexture(Fw::TTexture* AValue);
    const Fw::TPoint3D& Saturation() const { return FShaderData.Saturation; }
    // Writes the record without signalling a change, unlike the texture setters; the value reaches
    // the shader with the next push in DoApply.
    void SetSaturation(const Fw::TPoint3D& AValue) { FShaderData.Saturation = AValue; }
    std::int32_t EmissiveBlur() const { return FShaderData.EmissiveBlur; }
    // Stores the value as given; the limit of 0 to 15 is applied by the pass's setter, so a direct
    // caller has to keep to it.
    void SetEmissiveBlur(std::int32_t AValue) { FShaderData.EmissiveBlur = AValue; }
    const TCompositeShaderData& ShaderData() const { return FShaderData; }

    // The GLSL text of the pixel stage (also for tools that check it).
    static std::string PixelStageText();

protected:
    void DoInitialize() override;
    // Needs the stages that DoInitialize registers, since it selects them before anything else.
    void DoApply(Fw::TContext3D& AContext) override;

    // The six textures are borrowed: nothing in this class frees them, and each stays null until
    // its setter is called.
    Fw::TTexture* FAlbedoTexture = nullptr;
    Fw::TTexture* FTranslucentAlbedoTexture = nullptr;
    Fw::TTexture* FAlphaTexture = nullptr;
    Fw::TTexture* FPositionTexture = nullptr;
    Fw::TTexture* FNormalsTexture = nullptr;
    Fw::TTexture* FEmissiveTexture = nullptr;
    // Registered with the shader program by address and size, so its layout is part of the
    // contract with the shader text.
    TCompositeShaderData FShaderData{};
    // Set at the first registration and never reset here; DoApply also asks the current program,
    // so another program still gets its own registration.
    bool FShaderDataRegistered = false;
};

class TDeferredCompositeMaterialSource : public TTavolinRenderPassMaterialSource {
    FW_CLASS(TDeferredCompositeMaterialSource, TTavolinRenderPassMaterialSource)
public:
    using TTavolinRenderPassMaterialSource::TTavolinRenderPassMaterialSource;

protected:
    // Makes a TDeferredCompositeMaterial, the type that the pass's Material() casts to; with
    // another type that cast would give null.
    Fw::TMaterial* CreateMaterial() override;
    void InputPassChanged() override {}
};

// Ties the merge to a renderer it does not own and gives callers one place to set the inputs. The
// composite renderer has to be handed over with SetCompositeRenderer, because the pass creates
// none itself.
class TTavolinRenderPassDeferredComposite : public TTavolinRenderPassController {
    FW_CLASS(TTavolinRenderPassDeferredComposite, TTavolinRenderPassController)
public:
    TTavolinRenderPassDeferredComposite(Fw::TComponent* AOwner, std::string AId = {});
    // Drops the borrowed renderer before the base's teardown and frees the material source after
    // it.
    void BeforeDestruction() override;

    bool IsInternalRenderPass() const override { return true; }
    // Looks the material up through the source on each call and answers null when there is no
    // source.
    TDeferredCompositeMaterial* Material() const;
    // The composite renderer the pass draws with (not owned).
    void SetCompositeRenderer(TRenderer* AValue) { FRenderer = AValue; }

    Fw::TTexture* Albedo() const { return Material()->AlbedoTexture(); }
    // This and the other texture setters below go through the material's setters and therefore
    // signal a change even when the same texture is set again.
    void SetAlbedo(Fw::TTexture* AValue) { Material()->SetAlbedoTexture(AValue); }
    Fw::TTexture* TranslucentAlbedo() const { return Material()->TranslucentAlbedoTexture(); }
    void SetTranslucentAlbedo(Fw::TTexture* AValue) { Material()->SetTranslucentAlbedoTexture(AValue); }
    Fw::TTexture* Alpha() const { return Material()->AlphaTexture(); }
    void SetAlpha(Fw::TTexture* AValue) { Material()->SetAlphaTexture(AValue); }
    Fw::TTexture* Position() const { return Material()->PositionTexture(); }
    void SetPosition(Fw::TTexture* AValue) { Material()->SetPositionTexture(AValue); }
    Fw::TTexture* Normals() const { return Material()->NormalsTexture(); }
    void SetNormals(Fw::TTexture* AValue) { Material()->SetNormalsTexture(AValue); }
    Fw::TTexture* Emissive() const { return Material()->EmissiveTexture(); }
    void SetEmissive(Fw::TTexture* AValue) { Material()->SetEmissiveTexture(AValue); }
    Fw::TPoint3D Saturation() const { return Material()->Saturation(); }
    void SetSaturation(const Fw::TPoint3D& AValue) { Material()->SetSaturation(AValue); }
    std::int32_t EmissiveBlur() const { return Material()->EmissiveBlur(); }
    // Kept in 0 .. 15; above 0 adds the emissive term.
    void SetEmissiveBlur(std::int32_t AValue);
    TTavolinRenderPassController* GlobalIllumPass() const { return FGlobalIllumPass; }
    void SetGlobalIllumPass(TTavolinRenderPassController* AValue);

protected:
    void SetDefaults() override;
    // The pass never makes a renderer: the composite renderer is its renderer.
    void CreatePassRenderer() override { FOwnsRenderer = false; }
    // Hands back the source that SetDefaults made, null before that, so there is never a second
    // one with its own textures and settings.
    TTavolinRenderPassMaterialSource* CreateMaterialSource() override { return FShader; }
    void BeginSetup(std::int32_t ACount, TRenderPass* APass) override;

    // Optional; while it is empty the composite leaves out both indirect light and occlusion.
    Fw::TComponentRef<TTavolinRenderPassController, "GlobalIllumPass"> FGlobalIllumPass{this};
};

namespace DeferredCompositeModule {
void Initialize();
void Finalize();
}  // namespace DeferredCompositeModule

}  // namespace Tavolin

#pragma once
// The variance blur pass: blurs a variance depth pass's two moments with
// the blur pass family (two ping-pong iterations, one direction each), so
// that variance shadows come out soft.

#include <functional>

#include "lib/context/Tavolin.Context.Digest.h"
#include "lib/rendering/Tavolin.Controller.Passes.CustomBlur.h"

namespace Tavolin {

class TVSMBlurMaterial : public TBlurMaterial {
    FW_CLASS(TVSMBlurMaterial, TBlurMaterial)
public:
    // Blur amount 5.
    explicit TVSMBlurMaterial(TTavolinRenderPassMaterialSource* ASource);

    // The amount the blur spreads its taps by: BlurAmount while a typical
    // caster covers at least FullShare of the map's side (see the variance
    // depth pass's CasterShare), less in step with it where the map spreads
    // over a wider scene, so that the soft edge keeps its size beside the
    // casters instead of washing their shadows out.
    float SpreadAmount() const override;
    static constexpr double FullShare = 0.25;
};

class TVSMBlurMaterialSource : public TBlurMaterialSource {
    FW_CLASS(TVSMBlurMaterialSource, TBlurMaterialSource)
public:
    using TBlurMaterialSource::TBlurMaterialSource;

protected:
    Fw::TMaterial* CreateMaterial() override;
};

class TTavolinRenderPassVSMBlur : public TTavolinRenderPassBlur {
    FW_CLASS(TTavolinRenderPassVSMBlur, TTavolinRenderPassBlur)
public:
    TTavolinRenderPassVSMBlur(Fw::TComponent* AOwner, std::string AId = {});

    TTavolinRenderPassKind GetRenderPassKind() const override { return TTavolinRenderPassKind::VarianceBlur; }
    // The blur's input pass.
    TTavolinRenderPassController* VSMStoreDepth() const { return InputPassController(); }
    void SetVSMStoreDepth(TTavolinRenderPassController* AValue) { SetInputPass(AValue); }
    // The blur keeps the size of the map it blurs (OverwriteViewportSize)
    // when it is bound to a viewport and when the viewport resizes.
    void SetViewport(TTavolinViewport* AValue) override;
    void UpdateOnResize() override;
    // The blurred map is kept, and nothing drawn, while the input pass has
    // drawn nothing since and neither the blur's settings nor its target or
    // input texture changed. A pass with setup or render events blurs every
    // frame.
    bool OutputUpToDate(Fw::TContext3D* AContext, const std::function<void()>& ADrawList) override;

protected:
    TTavolinRenderPassMaterialSource* CreateMaterialSource() override;
    void SetDefaults() override;
    // Two half-float channels, like the moments it blurs.
    void DoCreateCompositeTexture(TRenderer* ASender, const Fw::TPoint& ASize, float AScale,
                                  std::unique_ptr<TTavolinTextureBitmap>& ATexture) override;
    // The last iteration's end keeps the frame's digest as the one the
    // target holds.
    void BeginSetup(std::int32_t ACount, TRenderPass* APass) override;
    void EndSetup(std::int32_t ACount, TRenderPass* APass) override;

    TDrawDigest FDrawn;
    bool FHasDrawn = false;
    TDrawDigest FPending;
    bool FHasPending = false;
};

}  // namespace Tavolin

/*
 * Blurs a two-channel moment map in two ping-pong iterations and skips the work while nothing it
 * depends on has changed. OutputUpToDate gathers the inputs into a digest and compares it with the
 * one kept from the last finished blur; on a difference the new digest waits as pending, and
 * EndSetup of the last iteration makes it the kept one. The spread follows the size of the casters
 * in the input map, and the map keeps its own size when the viewport changes.
 */
#include "lib/rendering/Tavolin.Controller.Passes.VSMBlur.h"

#include <algorithm>

#include "lib/context/Tavolin.Context.Texturing.h"
#include "lib/context/Tavolin.Context.h"
#include "lib/rendering/Tavolin.Controller.Passes.CustomDepth.h"
#include "lib/rendering/Tavolin.Viewport.h"

namespace Tavolin {

TVSMBlurMaterial::TVSMBlurMaterial(TTavolinRenderPassMaterialSource* ASource) : TBlurMaterial(ASource) {
    FBlurAmount = 5.0f;
    // The moments are blurred one direction per iteration: the radial kind
    // would tone-map them.
    FBlurType = TPassBlurType::FastBlur;
}

float TVSMBlurMaterial::SpreadAmount() const {
    TTavolinRenderPassController* input = FSource != nullptr ? FSource->InputPass() : nullptr;
    auto* depth = dynamic_cast<TTavolinRenderPassCustomDepth*>(input);
    const double share = depth != nullptr ? depth->CasterShare() : 0.0;
    // Written as a negated test so that NaN, like zero or an input that is no depth pass, falls
    // back to the full amount. With the amount at 5, a share of 0.1 gives 5 * 0.1 / 0.25 = 2,
    // while 0.25 and above give 5.
    if (!(share > 0.0) || share >= FullShare) return FBlurAmount;
    return static_cast<float>(FBlurAmount * share / FullShare);
}

Fw::TMaterial* TVSMBlurMaterialSource::CreateMaterial() {
    FHasMaterial = true;
    return new TVSMBlurMaterial(this);
}

TTavolinRenderPassVSMBlur::TTavolinRenderPassVSMBlur(Fw::TComponent* AOwner, std::string AId)
    : TTavolinRenderPassBlur(AOwner, std::move(AId)) {}

TTavolinRenderPassMaterialSource* TTavolinRenderPassVSMBlur::CreateMaterialSource() {
    auto* source = new TVSMBlurMaterialSource(this);
    source->AfterConstruction();
    return source;
}

void TTavolinRenderPassVSMBlur::SetDefaults() {
    TTavolinRenderPassBlur::SetDefaults();
    FType = TRenderPassType::Pre;
    FMethod = TRenderPassMethod::RectToFBO;
    FOverwriteViewportSize = true;
    SetViewportSize(Fw::TPoint{1024, 1024});
    // One iteration per blur direction; EndSetup counts up to this number to know when the map is
    // finished.
    FIterations = 2;
    FPingPongMode = true;
}

void TTavolinRenderPassVSMBlur::DoCreateCompositeTexture(TRenderer*, const Fw::TPoint& ASize, float AScale,
                                                         std::unique_ptr<TTavolinTextureBitmap>& ATexture) {
    std::unique_ptr<TTavolinTextureBitmap> bitmap = TTavolinTextureBitmap::Create();
    bitmap->BeginSetup();
    try {
        // An empty size still makes a texture of one pixel.
        bitmap->SetSize(std::max(1, ASize.X), std::max(1, ASize.Y));
        bitmap->SetBitmapScale(AScale);
        bitmap->SetStyle({Fw::TTextureStyle::RenderTarget});
        bitmap->SetDataType(TTavolinTextureDataType::dtHalfFloat);
        bitmap->SetComponents(TPixelFormatEx::RG16F);
        bitmap->SetFormat(TPixelFormatEx::RG);
        bitmap->SetWrapS(TTavolinTextureWrap::ClampToBorder);
        bitmap->SetWrapT(TTavolinTextureWrap::ClampToBorder);
        // Samples beyond the edge read 1 in both channels: the far end of the depth range and its
        // square, so nothing outside the map counts as a caster.
        bitmap->SetBorderColor(Fw::TAlphaColorF{1.0f, 1.0f, 1.0f, 1.0f});
    } catch (...) {
        // Closes the setup on the failing path too. ATexture is assigned only at the very end, so
        // a failure leaves the caller's texture as it was.
        bitmap->EndSetup();
        throw;
    }
    bitmap->EndSetup();
    bitmap->Texture()->SetTextureScale(AScale);
    ATexture = std::move(bitmap);
}

void TTavolinRenderPassVSMBlur::SetViewport(TTavolinViewport* AValue) {
    // Read before the inherited call, which may replace the size with the viewport's; an empty
    // size is not worth restoring.
    const Fw::TPoint size = FViewportSize;
    const bool keep = FOverwriteViewportSize && size.X > 0 && size.Y > 0;
    TTavolinRenderPassBlur::SetViewport(AValue);
    if (keep && (FViewportSize.X != size.X || FViewportSize.Y != size.Y)) SetViewportSize(size);
}

void TTavolinRenderPassVSMBlur::UpdateOnResize() {
    if (!FOverwriteViewportSize || FViewport == nullptr) {
        TTavolinRenderPassBlur::UpdateOnResize();
        return;
    }
    // The size is left alone here; only the matrices, the scale and the renderer follow the
    // viewport.
    FRecalcViewMatrix = true;
    FRecalcProjMatrix = true;
    FViewportScale = FViewport->ViewportScale();
    RefreshRenderer();
}

bool TTavolinRenderPassVSMBlur::OutputUpToDate(Fw::TContext3D*, const std::function<void()>&) {
    FHasPending = false;
    TTavolinContext* rc = RendererContext();
    TTavolinRenderPassController* input = InputPassController();
    TBlurMaterial* material = Material();
    // A stamp of 0 gives no drawing of the input to compare with, and event handlers may have
    // effects a digest cannot see, so these cases always blur.
    if (rc == nullptr || input == nullptr || material == nullptr || input->OutputStamp() == 0 ||
        OnBeginRender.Assigned() || OnEndRender.Assigned() || OnBeginSetup.Assigned() || OnEndSetup.Assigned()) {
        FHasDrawn = false;
        return false;
    }
    TDrawDigest digest;
    AddTargetToDigest(digest, rc, FBOTexture());
    digest.AddValue(input);
    // The stamp tells a redrawn input from an unchanged one even though its texture object is the
    // same.
    digest.AddValue(input->OutputStamp());
    AddTargetToDigest(digest, nullptr, input->GetOutputTexture());
    digest.AddValue(material->InputTexture());
    digest.AddValue(material->BlurType());
    digest.AddValue(material->BlurMode());
    digest.AddValue(material->BlurAmount());
    digest.AddValue(material->SpreadAmount());
    digest.AddValue(material->Exposure());
    digest.AddValue(FIterations);
    digest.AddValue(FPingPongMode);
    if (FHasDrawn && digest.Same(FDrawn)) return true;
    // The target no longer matches its inputs. The digest is only pending until the blur has
    // really been drawn.
    FHasDrawn = false;
    FPending = digest;
    FHasPending = true;
    return false;
}

void TTavolinRenderPassVSMBlur::BeginSetup(std::int32_t ACount, TRenderPass* APass) {
    // The target is about to be overwritten, so a blur that breaks off halfway is not taken for a
    // finished one.
    FHasDrawn = false;
    TTavolinRenderPassBlur::BeginSetup(ACount, APass);
}

void TTavolinRenderPassVSMBlur::EndSetup(std::int32_t ACount, TRenderPass* APass) {
    TTavolinRenderPassBlur::EndSetup(ACount, APass);
    // With two iterations, ACount 0 leaves the digest pending and ACount 1 keeps it. An iteration
    // count of 0 or less is treated as one.
    if (FHasPending && ACount >= std::max(1, FIterations) - 1) {
        FDrawn = FPending;
        FHasDrawn = true;
        FHasPending = false;
    }
}

}  // namespace Tavolin

#pragma once
// The depth pass: renders the render list into a one-channel half-float
// target that holds one depth value per pixel, seen through the pass's own
// view and projection. What it stores depends on the depth method: the
// window depth (0 near .. 1 far), the clip-space z before the perspective
// division, or the view-space z. The target is cleared to the far value and
// reads outside it answer 1.0, so uncovered texels read as far away. It is
// the base of the shadow-map passes.

#include <cstdint>
#include <vector>

#include "framework/controls3d/Controls3D.h"
#include "lib/rendering/Tavolin.Controller.h"

namespace Fw {
class TLight;
}

namespace Tavolin {

enum class TDepthMethod : std::uint8_t { dmDefault, dmMVPPosZ, dmModelViewPosZ };

class TCustomDepthMaterialSource;

class TCustomDepthMaterial : public TTavolinRenderPassMaterial {
    FW_CLASS(TCustomDepthMaterial, TTavolinRenderPassMaterial)
public:
    explicit TCustomDepthMaterial(TTavolinRenderPassMaterialSource* ASource);

    TDepthMethod DepthMethod() const { return FDepthMethod; }
    void SetDepthMethod(TDepthMethod AValue) { FDepthMethod = AValue; }

    Fw::TContextShader* VertexShaderMVZ() const { return FVertexShaderMVZ; }
    Fw::TContextShader* VertexShaderMVPZ() const { return FVertexShaderMVPZ; }
    Fw::TContextShader* PixelShaderZ() const { return FPixelShaderZ; }

    // The GLSL texts of the five stages.
    static std::string DefaultVertexText();
    static std::string ModelViewZVertexText();
    static std::string MVPZVertexText();
    static std::string DefaultPixelText();
    static std::string ZPixelText();
    // The name of the pixel stage every depth material shares.
    static constexpr const char* SharedPixelStageName = "CustomDepthZ.fps";

protected:
    void DoInitialize() override;
    void DoApply(Fw::TContext3D& AContext) override;
    // Uploads "ViewProjMatrix" (and with AWithView "ViewMatrix"), which
    // after each instance's model matrix place the draw's vertices: the
    // pass's view and projection for a draw of instances (a mesh's, its own
    // place among them); any other draw gets the identity as its one
    // instance and its whole model-view-projection (and model-view).
    void ApplyPlacement(TTavolinContext& AContext, bool AWithView);

    TDepthMethod FDepthMethod = TDepthMethod::dmDefault;
    Fw::TContextShader* FVertexShaderMVZ = nullptr;
    Fw::TContextShader* FVertexShaderMVPZ = nullptr;
    Fw::TContextShader* FPixelShaderZ = nullptr;
};

class TCustomDepthMaterialSource : public TTavolinRenderPassMaterialSource {
    FW_CLASS(TCustomDepthMaterialSource, TTavolinRenderPassMaterialSource)
public:
    explicit TCustomDepthMaterialSource(TTavolinRenderPassController* AOwnerPass);

    // Reads and writes the material's field (every stage exists from the
    // material's initialisation, so nothing is rebuilt).
    TDepthMethod DepthMethod() const;
    void SetDepthMethod(TDepthMethod AValue);

protected:
    Fw::TMaterial* CreateMaterial() override;
    void InputPassChanged() override {}
};

class TTavolinRenderPassCustomDepth : public TTavolinRenderPassController {
    FW_CLASS(TTavolinRenderPassCustomDepth, TTavolinRenderPassController)
public:
    TTavolinRenderPassCustomDepth(Fw::TComponent* AOwner, std::string AId = {});
    void BeforeDestruction() override;

    TTavolinRenderPassKind GetRenderPassKind() const override { return TTavolinRenderPassKind::CustomDepth; }

    // dmDefault without a material source; writing without one does nothing.
    TDepthMethod DepthMethod() const;
    void SetDepthMethod(TDepthMethod AValue);
    Fw::TPoint MapSize() const { return FViewportSize; }
    // The viewport size (clamped like it), and a new projection.
    virtual void SetMapSize(const Fw::TPoint& AValue);
    const Fw::TMatrix3D& BiasMatrix() const { return FBiasMatrix; }
    Fw::TAlphaColor DefaultColor() const { return FDefaultColor; }
    void SetDefaultColor(Fw::TAlphaColor AValue) { FDefaultColor = AValue; }
    float DefaultDepth() const { return FDefaultDepth; }
    void SetDefaultDepth(float AValue) { FDefaultDepth = AValue; }
    TCustomDepthMaterialSource* DepthSource() const;
    // What the target is cleared to: every colour channel DefaultDepth, the
    // alpha DefaultColor's.
    Fw::TAlphaColor ClearColor() const;

    // The light whose view the pass draws (the shadow-map passes); none here.
    virtual Fw::TLight* ViewLight() const { return nullptr; }
    using TTavolinRenderPassController::GetProjectionMatrix;
    // With a light: a perspective fitted to what the light sees (see
    // FitLightProjection), so the depths stored span the scene and not the
    // viewport's clip planes; otherwise the base's.
    Fw::TMatrix3D GetProjectionMatrix(Fw::TContext3D* AContext) override;
    // The boxes of what the pass draws, as the light's projection is fitted
    // to them: those of the visible controls of the viewport's render list
    // that the pass does not ignore (AddDrawnBoxes: none of lights, cameras,
    // dummies and sky boxes; a mesh's instances, a proxy's source at its
    // place). Valid until the next call.
    const std::vector<Fw::TPlacedBox>& DrawnBoxes();
    // How much of the map a typical caster covers, as the last fit of the
    // light's projection found it (see FitLightProjection); 0 without a
    // light or a caster with thickness.
    double CasterShare() const { return FCasterShare; }

    // The frame's view and projection: the texture matrix becomes
    // view x projection, the context's camera the view and its projection
    // the same projection (drawing and reading agree whatever the planes).
    virtual void SetupMatrices(Fw::TContext3D* AContext);
    // A map of its own size (OverwriteViewportSize) keeps it when the
    // viewport resizes; otherwise the map follows the viewport.
    void UpdateOnResize() override;
    // Binding to a viewport keeps a map size set before.
    void SetViewport(TTavolinViewport* AValue) override;

    static void RegisterClass();

protected:
    void CreatePassRenderer() override;
    void DoCreateCompositeTexture(TRenderer* ASender, const Fw::TPoint& ASize, float AScale,
                                  std::unique_ptr<TTavolinTextureBitmap>& ATexture) override;
    void BeginSetup(std::int32_t ACount, TRenderPass* APass) override;
    TTavolinRenderPassMaterialSource* CreateMaterialSource() override;
    void SetDefaults() override;

    // The target's two half-float layouts: one channel here, two for the
    // variance passes.
    std::unique_ptr<TTavolinTextureBitmap> CreateDepthTarget(const Fw::TPoint& ASize, float AScale,
                                                             TPixelFormatEx AComponents, TPixelFormatEx AFormat);

    Fw::TAlphaColor FDefaultColor = 0xFF000000;
    float FDefaultDepth = 1.0f;
    // DrawnBoxes' list, kept from frame to frame.
    std::vector<Fw::TPlacedBox> FDrawnBoxes;
    double FCasterShare = 0.0;
};

// The light view the shadow-map passes share: from the light's own place,
// along the direction it shines in (directional and spot lights) or towards
// the origin (other kinds), up (0, -1, 0), or (0, 0, 1) for a view along the
// y axis. The camera plays no part: where the viewport looks changes neither
// the eye nor (FitLightProjection) what the map covers.
// Answers False without a light (the caller then keeps its own view).
bool ComputeLightViewMatrix(Fw::TLight* ALight, Fw::TMatrix3D& AView);

// A perspective projection of a light's view (AView) fitted to where the
// objects it draws (ABoxes, boxes without extent left out) can shade one
// another: its window covers, as the light sees them, the boxes with
// thickness and, of each flat one (a thing without thickness cannot shade
// itself), what overlaps the others (every box when that leaves nothing). The window
// may lie off the view's axis, has the map's aspect (AAspect), room for a
// blurred map's soft edge (an eighth of its size on each side) and at most
// 80 degrees on either side of the axis; what lies outside it is outside
// the map and lit. Its depth range runs from just before the nearest point
// of a box within the window to just beyond the farthest, so the depth a
// shadow map stores is resolved over what it holds and a window-depth bias
// stays a small distance. With ACasterShare, also how much of the window a
// typical box with thickness covers: the median of their smaller sides, each
// as a share of the window's side (0 when there is none). False
// (AProjection and ACasterShare untouched) when no corner lies in front of
// the eye.
bool FitLightProjection(const std::vector<Fw::TPlacedBox>& ABoxes, const Fw::TMatrix3D& AView, float AAspect,
                        Fw::TMatrix3D& AProjection, double* ACasterShare = nullptr);

namespace ControllerPassesCustomDepth {
void Initialize();
void Finalize();
}  // namespace ControllerPassesCustomDepth

}  // namespace Tavolin

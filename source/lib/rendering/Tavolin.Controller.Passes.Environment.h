#pragma once
// The environment pass: renders the scene into the six faces of a cube map
// seen from one point, one iteration per face, for materials with
// environment mapping. A dynamic map renders every frame; a static one
// renders once and then disables the pass until something asks for a new
// rendering (InvalidateEnvironment). An embedded point light at the camera
// can light the scene while the map is drawn.

#include <array>
#include <cstdint>

#include "framework/controls3d/Controls3D.h"
#include "lib/rendering/Tavolin.Controller.h"

namespace Fw {
class TFiler;
}

namespace Tavolin {

class TTavolinCamera;
class TTavolinLight;

class TTavolinRenderPassEnvironment : public TTavolinRenderPassController {
    FW_CLASS(TTavolinRenderPassEnvironment, TTavolinRenderPassController)
public:
    TTavolinRenderPassEnvironment(Fw::TComponent* AOwner, std::string AId = {});
    ~TTavolinRenderPassEnvironment() override;
    void BeforeDestruction() override;

    TTavolinRenderPassKind GetRenderPassKind() const override { return TTavolinRenderPassKind::Environment; }

    TTavolinCamera* Camera() const;
    TTavolinLight* EmbeddedLight() const;
    TTavolinTextureBitmap* CubeMap() const { return FCubeMap; }
    std::int32_t LightIndex() const { return FLightIndex; }
    bool UseEmbeddedLight() const { return FUseEmbeddedLight; }
    void SetUseEmbeddedLight(bool AValue) { FUseEmbeddedLight = AValue; }
    bool IsDynamic() const { return FIsDynamic; }
    void SetIsDynamic(bool AValue) { FIsDynamic = AValue; }
    // The camera's absolute position ((0, 0, 0) without camera); writing it
    // renders a static map again.
    Fw::TPoint3D Position() const;
    void SetPosition(const Fw::TPoint3D& AValue);
    // The edge of the square cube faces: clamped to the GPU's largest
    // cube-map edge, then raised to a power of two.
    std::int32_t MapSize() const { return FViewportSize.X; }
    void SetMapSize(std::int32_t AValue);
    Fw::TControl3D* Target() const { return FTarget; }
    // The target is not drawn into the map (it would hide the view): it is
    // ignored, with what it owns, until it is let go of; the controls the
    // pass was told to ignore stay ignored.
    void SetTarget(Fw::TControl3D* AValue);
    // Ignored whatever the target: it stays when the target is let go of.
    void IgnoreControl(Fw::TControl3D* ACtrl) override;
    // Front, back, left, right, top, bottom.
    float CenterOffset(std::int32_t AIndex) const;
    void SetCenterOffset(std::int32_t AIndex, float AValue);
    void SetCenterOffsets(float AFront, float ABack, float ALeft, float ARight, float ATop, float ABottom);
    void SetCenterOffsets(float AValue);

    // With a renderer and a viewport: enables the pass when it is disabled.
    void InvalidateEnvironment();

    // Square and a power of two (the larger of the two edges).
    void SetViewportSize(const Fw::TPoint& AValue) override;
    void SetViewportWidth(std::int32_t AValue) override;
    void SetViewportHeight(std::int32_t AValue) override;

    Fw::TTexture* GetOutputTexture() override;
    using TTavolinRenderPassController::GetProjectionMatrix;
    using TTavolinRenderPassController::GetViewMatrix;
    Fw::TMatrix3D GetViewMatrix(Fw::TContext3D* AContext) override;
    Fw::TMatrix3D GetProjectionMatrix(Fw::TContext3D* AContext) override;
    virtual void SetupMatrices(Fw::TContext3D* AContext);

    void BeginRenderPassRendering(Fw::TContext3D* AContext, Fw::TAlphaColor AColor, float ADepth,
                                  std::uint32_t AStencil) override;
    void EndRenderPassRendering(Fw::TContext3D* AContext) override;

    // The edge clamp of MapSize and the viewport size, with a warning.
    static std::int32_t ClampMapEdge(std::int32_t AValue);
    // The mip levels a cube map of that edge gets: at most 9, and no more
    // than the edge allows.
    static std::int32_t MipLevelsFor(std::int32_t AEdge);

    void DefineProperties(Fw::TFiler& AFiler) override;
    static void RegisterClass();

protected:
    void CreatePassRenderer() override;
    void ResizeRenderer(const Fw::TPoint& ASize, float AScale) override;
    void DoCreateCompositeTexture(TRenderer* ASender, const Fw::TPoint& ASize, float AScale,
                                  std::unique_ptr<TTavolinTextureBitmap>& ATexture) override;
    void BeginSetup(std::int32_t ACount, TRenderPass* APass) override;
    void EndSetup(std::int32_t ACount, TRenderPass* APass) override;
    TTavolinRenderPassMaterialSource* CreateMaterialSource() override { return nullptr; }
    void SetDefaults() override;
    // The camera goes with its light (or leaves with it).
    void CameraWent(Fw::TComponent*) { FLight.Reset(); }
    // Owned by the pass (the light by the camera), made in SetDefaults. The
    // references are made in the constructor (the classes are only declared
    // here).
    Fw::TComponentRef<TTavolinCamera, "Camera", &TTavolinRenderPassEnvironment::CameraWent> FCamera;
    Fw::TComponentRef<TTavolinLight, "EmbeddedLight"> FLight;
    std::int32_t FLightIndex = -1;
    bool FUseEmbeddedLight = true;
    std::int32_t FMapSize = 128;
    TTavolinTextureBitmap* FCubeMap = nullptr;
    bool FIsDynamic = true;
    Fw::TPoint3D FStoredCameraPos{0.0f, 0.0f, 0.0f};
    Fw::TPoint3D FStoredTargetPos{0.0f, 0.0f, 0.0f};
    std::array<float, 6> FCenterOffset{};
    Fw::TComponentRef<Fw::TControl3D, "Target"> FTarget{this};
    // The entries of the ignored controls that the target made (the others
    // are the user's).
    Fw::TComponentRefList<Fw::TControl3D, "TargetIgnored"> FTargetIgnored{this};
    bool FDisableAfterPass = false;
};

namespace ControllerPassesEnvironment {
void Initialize();
void Finalize();
}  // namespace ControllerPassesEnvironment

}  // namespace Tavolin

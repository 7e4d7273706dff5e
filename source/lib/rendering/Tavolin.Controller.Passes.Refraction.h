#pragma once
// The refraction pass: renders the scene from the scene camera under a clip
// plane at a surface (a point, a normal and an offset), keeping the side the
// normal points to, into a target of its own; materials sample its picture
// and its renderer's position target as depth. The objects draw with their
// own materials.

#include <memory>
#include <string>

#include "lib/context/Tavolin.Context.Types.h"
#include "lib/rendering/Tavolin.Controller.h"

namespace Fw {
class TPosition3D;
class TFiler;
}  // namespace Fw

namespace Tavolin {

class TTavolinRenderPassRefraction : public TTavolinRenderPassController {
    FW_CLASS(TTavolinRenderPassRefraction, TTavolinRenderPassController)
public:
    TTavolinRenderPassRefraction(Fw::TComponent* AOwner, std::string AId = {});
    ~TTavolinRenderPassRefraction() override;

    TTavolinRenderPassKind GetRenderPassKind() const override { return TTavolinRenderPassKind::Refraction; }

    bool ClippingEnabled() const { return FClippingEnabled; }
    void SetClippingEnabled(bool AValue) { FClippingEnabled = AValue; }
    Fw::TPosition3D* SurfacePosition() const { return FSurfacePosition.get(); }
    void SetSurfacePosition(Fw::TPosition3D* AValue);
    Fw::TPosition3D* SurfaceNormal() const { return FSurfaceNormal.get(); }
    // Normalised; the unit vector is written back into AValue.
    void SetSurfaceNormal(Fw::TPosition3D* AValue);
    float SurfaceCutOff() const { return FSurfaceCutOff; }
    void SetSurfaceCutOff(float AValue) { FSurfaceCutOff = AValue; }
    // The clip plane the pass draws under: (N, -(P . N) + cut-off).
    TPlaneF ClipPlane() const;

    // The renderer's position target; nullptr without a renderer; raises
    // EInvalidCast when the renderer is not a composite renderer.
    virtual Fw::TTexture* OutputDepthTexture() const;
    // The bias matrix alone.
    Fw::TMatrix3D GetTextureMatrix(TTavolinContext& AContext, bool ABias) override;
    virtual void SetupMatrices(Fw::TContext3D* AContext);

    void DefineProperties(Fw::TFiler& AFiler) override;
    static void RegisterClass();

protected:
    void BeginSetup(std::int32_t ACount, TRenderPass* APass) override;
    void EndSetup(std::int32_t ACount, TRenderPass* APass) override;
    TTavolinRenderPassMaterialSource* CreateMaterialSource() override { return nullptr; }
    void SetDefaults() override;

    bool FClippingEnabled = true;
    std::unique_ptr<Fw::TPosition3D> FSurfacePosition;
    std::unique_ptr<Fw::TPosition3D> FSurfaceNormal;
    float FSurfaceCutOff = 0.0f;
    // The last failure written to the debug log: a failure repeating every
    // frame is written once.
    std::string FLastError;
};

namespace ControllerPassesRefraction {
void Initialize();
void Finalize();
}  // namespace ControllerPassesRefraction

}  // namespace Tavolin

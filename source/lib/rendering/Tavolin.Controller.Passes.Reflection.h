#pragma once
// The planar mirror pass: renders the scene from the mirror image of the
// scene camera through a plane given by a point and a normal, cutting away
// what lies behind the mirror, into a target of its own; materials sample
// it through the pass's texture matrix. The objects draw with their own
// materials.

#include <memory>

#include "framework/controls3d/Objects3D.h"
#include "lib/rendering/Tavolin.Controller.h"
#include "lib/scene/Tavolin.Camera.h"

namespace Fw {
class TCamera;
class TPosition3D;
class TFiler;
}  // namespace Fw

namespace Tavolin {

class TTavolinCamera;

// The mirror image of an eye E looking along D in the plane through P with
// normal N. On success: AEye the mirrored eye, AIntersection the point the
// eye looks at on the mirror (P when the ray misses the plane), ADistance
// the eye's distance to it, AAngleOfView 2 atan(size / 2 / distance) in
// degrees. False when the eye does not face the mirror's front (the side
// the normal points to).
bool ComputeMirrorView(const Fw::TPoint3D& AE, const Fw::TPoint3D& AD, const Fw::TPoint3D& AP, const Fw::TPoint3D& AN,
                       float AMirrorSize, Fw::TPoint3D& AEye, Fw::TPoint3D& AIntersection, float& AAngleOfView);

class TTavolinRenderPassReflection : public TTavolinRenderPassController {
    FW_CLASS(TTavolinRenderPassReflection, TTavolinRenderPassController)
public:
    TTavolinRenderPassReflection(Fw::TComponent* AOwner, std::string AId = {});
    ~TTavolinRenderPassReflection() override;
    void BeforeDestruction() override;

    TTavolinRenderPassKind GetRenderPassKind() const override { return TTavolinRenderPassKind::Reflection; }

    Fw::TCamera* Camera() const { return FOrigCamera; }
    void SetCamera(Fw::TCamera* AValue);
    Fw::TControl3D* Target() const { return FTarget; }
    void SetTarget(Fw::TControl3D* AValue);
    // The coordinates are copied into the pass's own objects; the normal is
    // normalised and the unit vector written back into AValue.
    Fw::TPosition3D* MirrorPosition() const { return FMirrorPosition.get(); }
    void SetMirrorPosition(Fw::TPosition3D* AValue);
    Fw::TPosition3D* MirrorNormal() const { return FMirrorNormal.get(); }
    void SetMirrorNormal(Fw::TPosition3D* AValue);
    float MirrorSize() const { return FMirrorSize; }
    void SetMirrorSize(float AValue) { FMirrorSize = AValue; }
    float AngleOfView() const { return FAngleOfView; }
    TTavolinCamera* PassCamera() const { return FPassCamera; }

    using TTavolinRenderPassController::GetProjectionMatrix;
    using TTavolinRenderPassController::GetViewMatrix;
    Fw::TMatrix3D GetProjectionMatrix(Fw::TContext3D* AContext) override;
    // The mirror computation, whenever the view is marked.
    Fw::TMatrix3D GetViewMatrix(Fw::TContext3D* AContext) override;
    virtual void SetupMatrices(Fw::TContext3D* AContext);

    void DefineProperties(Fw::TFiler& AFiler) override;
    static void RegisterClass();

protected:
    void BeginSetup(std::int32_t ACount, TRenderPass* APass) override;
    void EndSetup(std::int32_t ACount, TRenderPass* APass) override;
    TTavolinRenderPassMaterialSource* CreateMaterialSource() override { return nullptr; }
    void SetDefaults() override;

    // Made and freed by the pass (without owner); it hears should another
    // free it.
    Fw::TComponentRef<TTavolinCamera, "PassCamera"> FPassCamera{this};
    Fw::TComponentRef<Fw::TCamera, "Camera"> FOrigCamera{this};
    Fw::TComponentRef<Fw::TControl3D, "Target"> FTarget{this};
    float FAngleOfView = 45.0f;
    std::unique_ptr<Fw::TPosition3D> FMirrorPosition;
    std::unique_ptr<Fw::TPosition3D> FMirrorNormal;
    float FMirrorSize = 10.0f;
};

namespace ControllerPassesReflection {
void Initialize();
void Finalize();
}  // namespace ControllerPassesReflection

}  // namespace Tavolin

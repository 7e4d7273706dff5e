#include "lib/rendering/Tavolin.Controller.Passes.SMStoreDepth.h"

#include <cmath>
#include <numbers>

#include "framework/controls3d/Objects3D.h"
#include "lib/context/Tavolin.Context.h"
#include "lib/rendering/Tavolin.Viewport.h"

namespace Tavolin {

Fw::TMaterial* TSMStoreDepthMaterialSource::CreateMaterial() {
    FHasMaterial = true;
    return new TSMStoreDepthMaterial(this);
}

bool ViewportCameraFrustum(TTavolinViewport* AViewport, TTavolinFrustum& AFrustum) {
    if (AViewport == nullptr) return false;
    Fw::TCamera* camera = AViewport->CurrentCamera();
    TRenderer* main = AViewport->MainPassRenderer();
    if (camera == nullptr || main == nullptr || main->SharedContext() == nullptr) return false;
    Fw::TContext3D* context = main->SharedContext();
    const float aspect =
        context->Height() > 0 ? static_cast<float>(context->Width()) / static_cast<float>(context->Height()) : 1.0f;
    auto* engine = dynamic_cast<TTavolinContext*>(context);
    const float nearPlane = engine != nullptr ? engine->FNearPlane : AViewport->NearPlane();
    const float farPlane = engine != nullptr ? engine->FFarPlane : AViewport->FarPlane();
    const Fw::TMatrix3D projection = Fw::TMatrix3D::CreatePerspectiveFovRH(
        static_cast<float>(static_cast<double>(camera->AngleOfView()) * std::numbers::pi / 180.0), aspect, nearPlane,
        farPlane);
    AFrustum = TTavolinFrustum::Create(projection, camera->CameraMatrix(), camera->AbsolutePosition());
    return true;
}

TTavolinRenderPassSMStoreDepth::TTavolinRenderPassSMStoreDepth(Fw::TComponent* AOwner, std::string AId)
    : TTavolinRenderPassCustomDepth(AOwner, std::move(AId)) {}

void TTavolinRenderPassSMStoreDepth::SetDefaults() {
    TTavolinRenderPassCustomDepth::SetDefaults();
    FType = TRenderPassType::Pre;
    FOverwriteViewportSize = true;
    SetMapSize(Fw::TPoint{1024, 1024});
}

TTavolinRenderPassMaterialSource* TTavolinRenderPassSMStoreDepth::CreateMaterialSource() {
    auto* source = new TSMStoreDepthMaterialSource(this);
    source->AfterConstruction();
    return source;
}

Fw::TLight* TTavolinRenderPassSMStoreDepth::Light() const {
    auto* source = dynamic_cast<TSMStoreDepthMaterialSource*>(FShader);
    return source != nullptr ? source->Light() : nullptr;
}

void TTavolinRenderPassSMStoreDepth::SetLight(Fw::TLight* AValue) {
    auto* source = dynamic_cast<TSMStoreDepthMaterialSource*>(FShader);
    if (source == nullptr) return;
    if (source->Light() != nullptr && source->Light() != AValue) source->Light()->RemoveFreeNotification(this);
    source->SetLight(AValue);
    if (AValue != nullptr) AValue->FreeNotification(this);
    FRecalcViewMatrix = true;
}

Fw::TMatrix3D TTavolinRenderPassSMStoreDepth::GetViewMatrix(Fw::TContext3D* AContext) {
    Fw::TLight* light = Light();
    if (light == nullptr) return TTavolinRenderPassCustomDepth::GetViewMatrix(AContext);
    TTavolinFrustum frustum;
    const bool hasFrustum = ViewportCameraFrustum(FViewport, frustum);
    ComputeLightViewMatrix(light, hasFrustum ? &frustum : nullptr, FViewMatrix);
    FRecalcViewMatrix = false;
    return FViewMatrix;
}

void TTavolinRenderPassSMStoreDepth::Notification(Fw::TComponent* AComponent, Fw::TOperation AOperation) {
    TTavolinRenderPassCustomDepth::Notification(AComponent, AOperation);
    if (AOperation != Fw::TOperation::opRemove || AComponent == nullptr) return;
    auto* source = dynamic_cast<TSMStoreDepthMaterialSource*>(FShader);
    if (source != nullptr && static_cast<Fw::TComponent*>(source->Light()) == AComponent) {
        source->SetLight(nullptr);
        FRecalcViewMatrix = true;
    }
}


}  // namespace Tavolin

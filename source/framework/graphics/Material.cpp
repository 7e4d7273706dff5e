#include "framework/graphics/Material.h"

#include "framework/graphics/Context3D.h"

namespace Fw {

void TMaterial::Initialize() {
    if (FInitialized) return;
    FInitialized = true;
    DoInitialize();
}

std::string TMaterial::GetMaterialProperty(TMaterialProperty) const { return {}; }

void TMaterial::DoApply(TContext3D&) {}
void TMaterial::DoReset(TContext3D&) {}

void TMaterial::DoChange() {
    if (OnChange) OnChange(*this);
}

std::string TCustomMaterial::GetMaterialProperty(TMaterialProperty AProperty) const {
    auto it = FProperties.find(AProperty);
    return it == FProperties.end() ? std::string() : it->second;
}

void TCustomMaterial::SetMaterialProperty(TMaterialProperty AProperty, std::string AUniformName) {
    FProperties[AProperty] = std::move(AUniformName);
}

void TCustomMaterial::DoApply(TContext3D& AContext) { AContext.SetShaders(FVertexShader, FPixelShader); }

TMaterialSource::~TMaterialSource() { ResetMaterial(); }

TMaterial* TMaterialSource::Material() {
    if (FMaterial == nullptr) {
        FMaterial = CreateMaterial();
        if (FMaterial != nullptr) FMaterial->Initialize();
    }
    return FMaterial;
}

void TMaterialSource::ResetMaterial() {
    delete FMaterial;
    FMaterial = nullptr;
}

}  // namespace Fw

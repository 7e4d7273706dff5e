/*
 * Presets a Blinn-Phong material whose shader builders start out with normal-map and displacement
 * defines, and exposes its displacement vector one component at a time. The material lets the
 * default class make each stage's node builder and then adds the defines to it. The source reads
 * and writes the vector through two free helpers, which the parallax source uses as well.
 */
#include "lib/materials/Tavolin.Material.NormalMap.h"

#include "framework/core/ClassBuilder.h"

namespace Tavolin {

float DisplacementComponent(const Fw::TVector3D& AVector, std::int32_t AIndex) {
    switch (AIndex) {
        case 0: return AVector.X;
        case 1: return AVector.Y;
        case 2: return AVector.Z;
        default: return AVector.W;
    }
}

// The vector comes in by value, so the caller's own stays as it was: (1, 2, 3, 4) with index 1 and
// value 9 returns (1, 9, 3, 4).
Fw::TVector3D WithDisplacementComponent(Fw::TVector3D AVector, std::int32_t AIndex, float AValue) {
    switch (AIndex) {
        case 0: AVector.X = AValue; break;
        case 1: AVector.Y = AValue; break;
        case 2: AVector.Z = AValue; break;
        default: AVector.W = AValue; break;
    }
    return AVector;
}

void TTavolinNormalMapMaterial::DoInitialize() {
    // Runs first so that the presets below win over whatever it assigned.
    TTavolinDefaultMaterial::DoInitialize();
    SetShadingModel(TTavolinShadingModel::smBlinnPhong);
    SetUseLighting(true);
    SetUseSpecular(true);
    SetUseTexturing(true);
    SetUseTexture0(true);
}

void TTavolinNormalMapMaterial::AddCreationDefines(TTavolinNodeBuilder& ABuilder) {
    for (const char* define : {"LIGHTING", "USE_TEXTURE", "USE_TEXTURE0", "DISPLACEMENT", "NORMALMAP", "BUMP"})
        ABuilder.AddDefine(define);
}

void TTavolinNormalMapMaterial::CreateVertexShaderBuilder() {
    TTavolinDefaultMaterial::CreateVertexShaderBuilder();
    // The builder is looked at only after the inherited call that makes it; a null one is skipped.
    if (FVSNode) AddCreationDefines(*FVSNode);
}

void TTavolinNormalMapMaterial::CreateFragmentShaderBuilder() {
    TTavolinDefaultMaterial::CreateFragmentShaderBuilder();
    if (FFSNode) AddCreationDefines(*FFSNode);
}

float TTavolinNormalMapMaterialSource::GetDisplacementValue(std::int32_t AIndex) {
    return DisplacementComponent(Displacement(), AIndex);
}

// Reads the whole vector, swaps one component and writes it all back, so the other three keep
// their values.
void TTavolinNormalMapMaterialSource::SetDisplacementValue(std::int32_t AIndex, float AValue) {
    SetDisplacement(WithDisplacementComponent(Displacement(), AIndex, AValue));
}

void TTavolinNormalMapMaterialSource::RegisterClass() {
    using C = TTavolinNormalMapMaterialSource;
    Fw::TClassBuilder<C> builder("Tavolin.Material.NormalMap");
    PublishSwitches(builder, true);
    builder
        .Property("DisplacementX", [](C* A) { return A->DisplacementX(); }, [](C* A, float V) { A->SetDisplacementX(V); })
        .Property("DisplacementY", [](C* A) { return A->DisplacementY(); }, [](C* A, float V) { A->SetDisplacementY(V); })
        .Property("DisplacementZ", [](C* A) { return A->DisplacementZ(); }, [](C* A, float V) { A->SetDisplacementZ(V); })
        .Property("DisplacementDir", [](C* A) { return A->DisplacementDir(); },
                  [](C* A, float V) { A->SetDisplacementDir(V); });
}

namespace MaterialNormalMap {
void Initialize() { TTavolinNormalMapMaterialSource::RegisterClass(); }
void Finalize() { Fw::UnregisterClass(TTavolinNormalMapMaterialSource::ClassInfo()); }
}  // namespace MaterialNormalMap

}  // namespace Tavolin

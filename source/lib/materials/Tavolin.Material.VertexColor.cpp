#include "lib/materials/Tavolin.Material.VertexColor.h"

#include "framework/core/ClassBuilder.h"

namespace Tavolin {

void TTavolinVertexColorMaterial::DoInitialize() {
    TTavolinDefaultMaterial::DoInitialize();
    SetUseLighting(true);
    SetUseSpecular(true);
    SetUseTexturing(false);
    SetUseTexture0(false);
    SetUseVertexColor(true);
}

void TTavolinVertexColorMaterial::RestoreDefines(TTavolinNodeBuilder* ABuilder) {
    if (ABuilder == nullptr) return;
    ABuilder->AddDefine("USE_VERTEXCOLOR");
    ABuilder->AddDefine("LIGHTING");
    // Texturing stays while a switch that turned it on is on: the maps those
    // switches bring are read through the texture coordinates and functions
    // that "USE_TEXTURE" makes.
    if (!NeedsTexturing(*ABuilder)) ABuilder->RemoveDefine("USE_TEXTURE");
    ABuilder->RemoveDefine("USE_TEXTURE0");
}

void TTavolinVertexColorMaterial::BuildVertexShaderSource() {
    TTavolinDefaultMaterial::BuildVertexShaderSource();
    RestoreDefines(FVSNode.get());
}

void TTavolinVertexColorMaterial::BuildFragmentShaderSource() {
    TTavolinDefaultMaterial::BuildFragmentShaderSource();
    RestoreDefines(FFSNode.get());
}

void TTavolinVertexColorMaterialSource::RegisterClass() {
    Fw::TClassBuilder<TTavolinVertexColorMaterialSource> builder("Tavolin.Material.VertexColor");
    PublishSwitches(builder, false);
}

namespace MaterialVertexColor {
void Initialize() { TTavolinVertexColorMaterialSource::RegisterClass(); }
void Finalize() { Fw::UnregisterClass(TTavolinVertexColorMaterialSource::ClassInfo()); }
}  // namespace MaterialVertexColor

}  // namespace Tavolin

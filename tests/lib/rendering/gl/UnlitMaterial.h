#pragma once
// A default material that shows its diffuse colour unlit (and what its
// passes give it), for the pass tests that read pictures back.

#include "framework/core/Classes.h"
#include "framework/core/RTTI.h"
#include "lib/materials/Tavolin.Material.Default.h"

namespace TavolinTest {

inline Tavolin::TTavolinDefaultMaterialSource* UnlitSource(Fw::TComponent* AOwner, Fw::TAlphaColorF AColor) {
    auto* source = Fw::Create<Tavolin::TTavolinDefaultMaterialSource>(AOwner);
    Tavolin::TTavolinDefaultMaterial& m = *source->DefaultMaterial();
    m.SetUseLighting(false);
    m.SetEmissive({0, 0, 0, 0});
    m.SetAmbient({0, 0, 0, 1});
    m.SetSpecular({0, 0, 0, 1});
    m.SetDiffuse(AColor);
    return source;
}

}  // namespace TavolinTest

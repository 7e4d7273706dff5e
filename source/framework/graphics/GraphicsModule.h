#pragma once
// Start-up of the framework's graphics layer: registers the classes of
// bitmaps, textures, 3D contexts, materials and material sources with their
// properties; shut-down unregisters them and frees every registered shader.

#include "framework/rtl/Modules.h"

namespace Fw::GraphicsModule {

void Initialize();
void Finalize();

inline constexpr TModule Module{"Fw.Graphics", &Initialize, &Finalize};

}  // namespace Fw::GraphicsModule

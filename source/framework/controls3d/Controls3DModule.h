#pragma once
// Start-up of the framework's 3D controls: registers TPosition3D, TControl3D,
// TDummy, TCamera, TLight and TProxyObject with their published properties,
// and the names of the enumerations they store, for form streaming and
// property paths. Needs the core module started first.

#include "framework/rtl/Modules.h"

namespace Fw::Controls3DModule {

void Initialize();
void Finalize();

inline constexpr TModule Module{"Fw.Controls3D", &Initialize, &Finalize};

}  // namespace Fw::Controls3DModule

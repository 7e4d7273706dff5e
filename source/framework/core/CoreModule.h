#pragma once
// Start-up of the framework's object model: registers the core classes and
// enumerations for streaming and property paths.

#include "framework/rtl/Modules.h"

namespace Fw::CoreModule {

void Initialize();
void Finalize();

inline constexpr TModule Module{"Fw.Core", &Initialize, &Finalize};

}  // namespace Fw::CoreModule

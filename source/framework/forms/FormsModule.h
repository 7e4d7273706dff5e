#pragma once
// Start-up of the forms layer: registers the classes of forms and controls
// and the platform's timer service ("IFMXTimerService"); shut-down frees the
// application with its forms, removes the service and stops the window
// system.

#include "framework/rtl/Modules.h"

namespace Fw::FormsModule {

void Initialize();
void Finalize();

inline constexpr TModule Module{"Fw.Forms", &Initialize, &Finalize};

}  // namespace Fw::FormsModule

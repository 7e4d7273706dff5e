#include "lib/rendering/Tavolin.Controller.h"

#include "framework/core/ClassBuilder.h"

namespace Tavolin {

TTavolinController::TTavolinController(Fw::TComponent* AOwner) : Fw::TFmxObject(AOwner) {
    FEnabled.store(true);
}

TTavolinController::~TTavolinController() = default;

void TTavolinController::SetEnabled(bool AValue) { FEnabled.store(AValue); }

bool TTavolinController::GetEnabled() const { return FEnabled.load(); }

void TTavolinController::RegisterClass() {
    Fw::TClassBuilder<TTavolinController>("Tavolin.Controller")
        .Property("Enabled", &TTavolinController::GetEnabled, &TTavolinController::SetEnabled)
        .Default(true);
}

namespace ControllerModule {

void Initialize() { TTavolinController::RegisterClass(); }

void Finalize() { Fw::UnregisterClass(TTavolinController::ClassInfo()); }

}  // namespace ControllerModule

}  // namespace Tavolin

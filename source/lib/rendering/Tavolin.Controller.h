#pragma once
// TTavolinController: the engine's non-visual controller component with a
// published Enabled flag, the base of the render passes and of the input
// controller. Descendants override SetEnabled/GetEnabled to start and stop
// what they run.

#include <atomic>

#include "framework/core/FmxObject.h"

namespace Tavolin {

class TTavolinController : public Fw::TFmxObject {
    FW_CLASS(TTavolinController, Fw::TFmxObject)
public:
    explicit TTavolinController(Fw::TComponent* AOwner);
    ~TTavolinController() override;

    // The flag is read by worker threads of descendants, so it is atomic.
    virtual void SetEnabled(bool AValue);
    virtual bool GetEnabled() const;
    bool Enabled() const { return GetEnabled(); }

    static void RegisterClass();

private:
    std::atomic<bool> FEnabled{false};
};

namespace ControllerModule {
void Initialize();
void Finalize();
}  // namespace ControllerModule

}  // namespace Tavolin

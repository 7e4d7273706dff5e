#pragma once
// The keyboard handler: a low-level keyboard hook on the input hub, installed
// on the handler's own thread. The hook procedure keeps the latest state of
// every key it hears in a key cache; each poll sends every held key again
// (OnKeyDown and an Activated message) and each released key once
// (an Deactivated message and OnKeyUp), then forgets it.

#include <map>
#include <memory>

#include "lib/input/Tavolin.Controller.Input.h"
#include "platform/input/InputHub.h"

namespace Tavolin {

// The hook call as a message record.
struct TTavolinHookMessage {
    std::uint32_t Msg = 0;
    std::int64_t WParam = 0;
    std::int64_t LParam = 0;
    std::int64_t Result = 0;
};

// A low-level hook of the input hub with its procedure. Install raises
// "<class name> CREATION FAILED!" when the hub refuses it.
class TTavolinLowLevelHook {
public:
    TTavolinLowLevelHook(const char* AClassName, Platform::Input::THookKind AKind,
                         Platform::Input::THook::TProc AProc, std::function<bool()> AAccepting,
                         std::function<void()> AWake);
    virtual ~TTavolinLowLevelHook() = default;
    const char* ClassName() const { return FClassName; }
    void Install();
    void Uninstall() { FHook.Uninstall(); }
    bool Installed() const { return FHook.Installed(); }
    // Runs the procedure for the queued records in [AFirst, ALast] (all with
    // 0, 0) while AContinue answers true.
    int Pump(std::uint32_t AFirst, std::uint32_t ALast, const std::function<bool()>& AContinue) {
        return FHook.Pump(AFirst, ALast, AContinue);
    }

private:
    const char* FClassName;
    Platform::Input::THook FHook;
};

class TTavolinKeyboardHook : public TTavolinLowLevelHook {
public:
    TTavolinKeyboardHook(Platform::Input::THook::TProc AProc, std::function<bool()> AAccepting,
                         std::function<void()> AWake)
        : TTavolinLowLevelHook("TTavolinKeyboardHook", Platform::Input::THookKind::Keyboard, std::move(AProc),
                               std::move(AAccepting), std::move(AWake)) {}
};

// One key as the hook last heard it.
struct TCachedKey {
    bool IsKeyDown = false;
    TTavolinHookMessage HookMessage;
    Platform::Input::TKeyboardRecord HookStruct;
};

class TTavolinLinuxKeyboardHandler : public TTavolinCustomKeyboardHandler {
public:
    explicit TTavolinLinuxKeyboardHandler(TTavolinInputController* ACtrl);
    ~TTavolinLinuxKeyboardHandler() override;

    void SetEnabled(bool AValue) override;

protected:
    void SetupThread() override;
    void TeardownThread() override;
    void Poll() override;

private:
    void HookProc(const Platform::Input::THookCall& ACall);

    std::unique_ptr<TTavolinKeyboardHook> FKeyboardHook;
    std::map<std::uint32_t, TCachedKey> FKeyCache;  // handler thread only
};

// Hands an exception raised while pumping to the application's exception
// handler on the main thread.
void HandleHookException(const void* AOwner, std::exception_ptr AError);

namespace ControllerInputKeyboardLinux {
// Registers the handler class with the input controller; Finalize removes it.
void Initialize();
void Finalize();
TTavolinInputHandlerClass HandlerClass();
}  // namespace ControllerInputKeyboardLinux

}  // namespace Tavolin

#pragma once
// The mouse handler: a low-level mouse hook on the input hub, installed on the
// handler's own thread. The hook procedure turns each record at once into a
// controller event and a buffered message; a poll first applies a pending
// cursor move (which empties the buffer), then pumps the hook's records.

#include <memory>

#include "lib/input/Tavolin.Controller.Input.Keyboard.Linux.h"

namespace Tavolin {

class TTavolinMouseHook : public TTavolinLowLevelHook {
public:
    TTavolinMouseHook(Platform::Input::THook::TProc AProc, std::function<bool()> AAccepting,
                      std::function<void()> AWake)
        : TTavolinLowLevelHook("TTavolinMouseHook", Platform::Input::THookKind::Mouse, std::move(AProc),
                               std::move(AAccepting), std::move(AWake)) {}
};

class TTavolinLinuxMouseHandler : public TTavolinCustomMouseHandler {
public:
    explicit TTavolinLinuxMouseHandler(TTavolinInputController* ACtrl);
    ~TTavolinLinuxMouseHandler() override;

    void SetEnabled(bool AValue) override;
    // Keeps APoint (screen pixels) as the pending cursor position (one for
    // the process; the latest request wins); the cursor moves at the next
    // poll.
    void SetCursorPos(Fw::TPoint APoint) override;

    // The buttons held now (from the key state).
    static TTavolinMouseStates CurrentButtonStates();

protected:
    void SetupThread() override;
    void TeardownThread() override;
    void Poll() override;

private:
    void HookProc(const Platform::Input::THookCall& ACall);

    std::unique_ptr<TTavolinMouseHook> FMouseHook;
};

namespace ControllerInputMouseLinux {
void Initialize();
void Finalize();
TTavolinInputHandlerClass HandlerClass();
}  // namespace ControllerInputMouseLinux

}  // namespace Tavolin

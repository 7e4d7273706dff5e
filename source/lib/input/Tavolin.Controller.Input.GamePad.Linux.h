#pragma once
// The game-pad handler: owns an XInput manager on its own thread, polls it,
// and turns the manager's events into buffered messages and controller
// events.

#include <memory>

#include "lib/input/Tavolin.Controller.Input.XInput.h"
#include "lib/input/Tavolin.Controller.Input.h"

namespace Tavolin {

class TTavolinLinuxGamePadHandler : public TTavolinCustomGamePadHandler {
public:
    explicit TTavolinLinuxGamePadHandler(TTavolinInputController* ACtrl);
    ~TTavolinLinuxGamePadHandler() override;

    // The manager, from SetupThread to TeardownThread (handler thread only).
    TXInputManager* Manager() const { return FManager.get(); }

    // The manager's events (handler thread).
    void DoConnect(Fw::TObject* ASender, int AUserIndex);
    void DoDisconnect(Fw::TObject* ASender, int AUserIndex);
    void DoButtonsDown(Fw::TObject* ASender, int AUserIndex, std::uint16_t AButtons);
    void DoButtonsUp(Fw::TObject* ASender, int AUserIndex, std::uint16_t AButtons);
    void DoTrigger(Fw::TObject* ASender, int AUserIndex, TXInputTrigger ATrigger, std::uint8_t AValue);
    void DoThumbStick(Fw::TObject* ASender, int AUserIndex, TXInputThumb AStick, double AX, double AY);
    void DoBatteryWarning(Fw::TObject* ASender, int AUserIndex, std::uint8_t ALevel);

    // The game-pad button of an XInput button bit (None for others).
    static TTavolinGamePadButton ButtonFromBit(std::uint16_t ABit);

protected:
    void SetupThread() override;
    void TeardownThread() override;
    void Poll() override;

private:
    class TEvents;
    void AddButtons(std::uint16_t AButtons, TTavolinInputMode AMode);
    bool Ready() const;

    std::unique_ptr<TXInputManager> FManager;
    std::unique_ptr<TEvents> FEvents;
    bool FWarned = false;
};

namespace ControllerInputGamePadLinux {
void Initialize();
void Finalize();
TTavolinInputHandlerClass HandlerClass();
}  // namespace ControllerInputGamePadLinux

}  // namespace Tavolin

/*
 * Turns game-pad events into input messages for the input controller. The pad manager is created,
 * wired up and initialized in SetupThread, refreshed by Poll and destroyed in TeardownThread.
 * During a refresh it raises events, which a small relay object passes back to the handler. The
 * connect, disconnect, button, trigger and stick handlers then follow one order: add to the
 * buffer, call Changed, dispatch to the controller. Battery warnings are only logged.
 */
#include "lib/input/Tavolin.Controller.Input.GamePad.Linux.h"

#include "framework/rtl/Log.h"
#include "framework/rtl/Time.h"

namespace Tavolin {

namespace {

// Pairs one bit of the pad's 16-bit button word with the button it reports.
struct TBit {
    std::uint16_t Bit;
    TTavolinGamePadButton Button;
};
// The order matters to AddButtons, which dispatches the code of the last entry that matched. Bits
// 0x0400 and 0x0800 have no entry, so the loops over this table pass them by.
constexpr TBit Bits[] = {
    {0x0001, TTavolinGamePadButton::DPadUp},         {0x0002, TTavolinGamePadButton::DPadDown},
    {0x0004, TTavolinGamePadButton::DPadLeft},       {0x0008, TTavolinGamePadButton::DPadRight},
    {0x0010, TTavolinGamePadButton::StartButton},    {0x0020, TTavolinGamePadButton::BackButton},
    {0x0040, TTavolinGamePadButton::LeftThumbStick}, {0x0080, TTavolinGamePadButton::RightThumbStick},
    {0x0100, TTavolinGamePadButton::LeftShoulder},   {0x0200, TTavolinGamePadButton::RightShoulder},
    {0x1000, TTavolinGamePadButton::ButtonA},        {0x2000, TTavolinGamePadButton::ButtonB},
    {0x4000, TTavolinGamePadButton::ButtonX},        {0x8000, TTavolinGamePadButton::ButtonY},
};

// Stamps the message with the current tick count; the trigger and stick handlers reuse that stamp
// as the last dispatch argument, so buffer and dispatch agree on the time.
TTavolinInputMessage PadMessage(TTavolinInputMode AMode, std::int64_t ACode) {
    TTavolinInputMessage m = TTavolinInputMessage::Create(TTavolinInputDeviceType::GamePad, AMode);
    m.Time = Fw::GetTickCount64();
    m.Code = ACode;
    return m;
}

}  // namespace

// Binds the manager's events to the handler (events need an object target).
class TTavolinLinuxGamePadHandler::TEvents : public Fw::TObject {
public:
    explicit TEvents(TTavolinLinuxGamePadHandler* AHandler) : FHandler(AHandler) {}
    void Connect(Fw::TObject* S, int I) { FHandler->DoConnect(S, I); }
    void Disconnect(Fw::TObject* S, int I) { FHandler->DoDisconnect(S, I); }
    void ButtonsDown(Fw::TObject* S, int I, std::uint16_t B) { FHandler->DoButtonsDown(S, I, B); }
    void ButtonsUp(Fw::TObject* S, int I, std::uint16_t B) { FHandler->DoButtonsUp(S, I, B); }
    void Trigger(Fw::TObject* S, int I, TXInputTrigger T, std::uint8_t V) { FHandler->DoTrigger(S, I, T, V); }
    void Stick(Fw::TObject* S, int I, TXInputThumb T, double X, double Y) { FHandler->DoThumbStick(S, I, T, X, Y); }
    void Battery(Fw::TObject* S, int I, std::uint8_t L) { FHandler->DoBatteryWarning(S, I, L); }

private:
    // Not owned: the handler owns this object through FEvents, so the pointer stays valid for the
    // relay's whole life.
    TTavolinLinuxGamePadHandler* FHandler;
};

TTavolinLinuxGamePadHandler::TTavolinLinuxGamePadHandler(TTavolinInputController* ACtrl)
    : TTavolinCustomGamePadHandler(ACtrl), FEvents(std::make_unique<TEvents>(this)) {}

TTavolinLinuxGamePadHandler::~TTavolinLinuxGamePadHandler() {
    // The thread must have ended before the members it uses are destroyed. The wait is skipped
    // when the destructor runs on that very thread, which would otherwise wait for itself.
    if (Started() && ThreadID() != std::this_thread::get_id()) {
        Terminate();
        try {
            WaitFor();
        } catch (const std::exception& e) {
            // Logged rather than passed on, because an exception leaving a destructor ends the
            // program.
            Fw::Log::d(std::string("<ERROR> ") + e.what());
        }
    }
    // A handler never started still tears its manager down here.
    if (FManager) TeardownThread();
}

// Expects exactly one bit: 0x1000 gives ButtonA, while a combination such as 0x0003 matches no
// entry and gives None.
TTavolinGamePadButton TTavolinLinuxGamePadHandler::ButtonFromBit(std::uint16_t ABit) {
    for (const TBit& b : Bits)
        if (b.Bit == ABit) return b.Button;
    return TTavolinGamePadButton::None;
}

void TTavolinLinuxGamePadHandler::SetupThread() {
    FManager = std::make_unique<TXInputManager>();
    FManager->OnConnect = TXInputConnectEvent::Bind<&TEvents::Connect>(FEvents.get());
    FManager->OnDisconnect = TXInputConnectEvent::Bind<&TEvents::Disconnect>(FEvents.get());
    FManager->OnButtonsDown = TXInputButtonEvent::Bind<&TEvents::ButtonsDown>(FEvents.get());
    FManager->OnButtonsUp = TXInputButtonEvent::Bind<&TEvents::ButtonsUp>(FEvents.get());
    FManager->OnTrigger = TXInputTriggerEvent::Bind<&TEvents::Trigger>(FEvents.get());
    FManager->OnThumbStick = TXInputThumbStickEvent::Bind<&TEvents::Stick>(FEvents.get());
    FManager->OnBatteryWarning = TXInputBatteryWarningEvent::Bind<&TEvents::Battery>(FEvents.get());
    // Lets each new setup log the unavailable warning once more.
    FWarned = false;
    // Comes after the bindings, so an event raised while initializing already finds its handler.
    FManager->Initialize();
}

// Can be called again without effect, since the reset leaves FManager null; the destructor relies
// on the same test.
void TTavolinLinuxGamePadHandler::TeardownThread() {
    if (!FManager) return;
    FManager->Uninitialize();
    FManager.reset();
}

void TTavolinLinuxGamePadHandler::Poll() {
    if (!Enabled() || Terminated() || !FManager) return;
    if (!FManager->Initialized()) {
        // Refresh would only log its complaint on every poll.
        if (!FWarned) Fw::Log::d("<WARNING> game pads unavailable");
        FWarned = true;
        return;
    }
    FManager->Refresh();
}

// The event handlers check this first because they use the buffer and the controller unguarded,
// and some also read from the manager.
bool TTavolinLinuxGamePadHandler::Ready() const { return Buffer() != nullptr && Controller() != nullptr && FManager; }

void TTavolinLinuxGamePadHandler::DoConnect(Fw::TObject*, int AUserIndex) {
    if (!Ready()) return;
    Buffer()->Add(PadMessage(TTavolinInputMode::Activated, InputCode::GamePadConnect));
    Changed(TTavolinInputMode::Activated);
    Controller()->DispatchGamePadMessage(InputCode::GamePadConnect, {}, TTavolinInputMode::Activated, {0, 0},
                                         static_cast<std::uint64_t>(AUserIndex));
}

void TTavolinLinuxGamePadHandler::DoDisconnect(Fw::TObject*, int AUserIndex) {
    if (!Ready()) return;
    // What the pad held goes with it: its buttons are released unless
    // another pad holds them, and its triggers and sticks leave the buffer
    // (the pads still here bring theirs back at the next poll).
    std::uint16_t held = 0, others = 0;
    // Collects the buttons of the departing pad in held and those of the other connected pads in
    // others.
    try {
        for (int i = 0; i < TXInputManager::MaxControllers; ++i) {
            const std::uint16_t buttons = FManager->GetState(i).Gamepad.Buttons & XInputButtonMask;
            if (i == AUserIndex)
                held = buttons;
            else if (FManager->GetConnected(i))
                others |= buttons;
        }
    } catch (const std::exception&) {
        held = 0;  // still setting up: nothing was reported yet
    }
    // With held 0x1001 and others 0x1000 the result is 0x0001: the up button is released, while
    // ButtonA stays down for the other pad.
    const auto released = static_cast<std::uint16_t>(held & ~others);
    for (const TBit& b : Bits) {
        if ((released & b.Bit) == 0) continue;
        const std::int64_t code = KeyCodeFromGamePadButton(b.Button);
        // A release is added only for a button the buffer still holds. These releases are not
        // dispatched one by one; the controller gets the single disconnect message below.
        if (Buffer()->Contains(code)) Buffer()->Add(PadMessage(TTavolinInputMode::Deactivated, code));
    }
    for (std::int64_t code : {InputCode::GamePadLeftTrigger, InputCode::GamePadRightTrigger,
                              InputCode::GamePadLeftThumbStick, InputCode::GamePadRightThumbStick})
        Buffer()->Remove(code);

    TTavolinInputMessage m = PadMessage(TTavolinInputMode::Deactivated, InputCode::GamePadDisconnect);
    m.Flags = static_cast<std::uint64_t>(AUserIndex);
    Buffer()->Add(m);
    Changed(TTavolinInputMode::Deactivated);
    Controller()->DispatchGamePadMessage(InputCode::GamePadDisconnect, {}, TTavolinInputMode::Deactivated, {0, 0},
                                         static_cast<std::uint64_t>(AUserIndex));
}

// Adds one message per button but notifies and dispatches once for the whole mask. For 0x1001 the
// buffer gets the up button and ButtonA, and the dispatch carries ButtonA's code, the later table
// entry. If no bit is in the table, the code stays -1.
void TTavolinLinuxGamePadHandler::AddButtons(std::uint16_t AButtons, TTavolinInputMode AMode) {
    if (!Ready()) return;
    std::int64_t last = -1;
    for (const TBit& b : Bits) {
        if ((AButtons & b.Bit) == 0) continue;
        last = KeyCodeFromGamePadButton(b.Button);
        Buffer()->Add(PadMessage(AMode, last));
    }
    Changed(AMode);
    Controller()->DispatchGamePadMessage(last, {}, AMode, {0, 0}, FManager->LatestCheck());
}

void TTavolinLinuxGamePadHandler::DoButtonsDown(Fw::TObject*, int, std::uint16_t AButtons) {
    AddButtons(AButtons, TTavolinInputMode::Activated);
}

void TTavolinLinuxGamePadHandler::DoButtonsUp(Fw::TObject*, int, std::uint16_t AButtons) {
    AddButtons(AButtons, TTavolinInputMode::Deactivated);
}

void TTavolinLinuxGamePadHandler::DoTrigger(Fw::TObject*, int, TXInputTrigger ATrigger, std::uint8_t AValue) {
    if (!Ready()) return;
    const std::int64_t code =
        ATrigger == TXInputTrigger::xitLeft ? InputCode::GamePadLeftTrigger : InputCode::GamePadRightTrigger;
    TTavolinInputMessage m = PadMessage(TTavolinInputMode::Activated, code);
    // The buffer keeps the raw byte, 0 to 255. The dispatch passes it unscaled as both
    // coordinates, so 128 arrives as {128, 128}.
    m.WParam = AValue;
    Buffer()->Add(m);
    Changed(TTavolinInputMode::Activated);
    const auto value = static_cast<float>(AValue);
    Controller()->DispatchGamePadMessage(code, {}, TTavolinInputMode::Activated, {value, value}, m.Time);
}

void TTavolinLinuxGamePadHandler::DoThumbStick(Fw::TObject*, int, TXInputThumb AStick, double AX, double AY) {
    if (!Ready()) return;
    const std::int64_t code =
        AStick == TXInputThumb::xithumbLeft ? InputCode::GamePadLeftThumbStick : InputCode::GamePadRightThumbStick;
    // Narrowed to float once, so that the buffered point and the dispatched one are identical.
    const Fw::TPointF pos{static_cast<float>(AX), static_cast<float>(AY)};
    TTavolinInputMessage m = PadMessage(TTavolinInputMode::Activated, code);
    m.Data = Fw::TValue::From(pos);
    Buffer()->Add(m);
    Changed(TTavolinInputMode::Activated);
    Controller()->DispatchGamePadMessage(code, {}, TTavolinInputMode::Activated, pos, m.Time);
}

void TTavolinLinuxGamePadHandler::DoBatteryWarning(Fw::TObject*, int, std::uint8_t) {
    Fw::Log::d("gamepad controller battery warning");
}

// ============================================================================
// Module

namespace ControllerInputGamePadLinux {

// Shared by Initialize and Finalize, so both name the same class and the registration made by one
// is the one the other withdraws.
TTavolinInputHandlerClass HandlerClass() {
    return HandlerClassOf<TTavolinLinuxGamePadHandler>("TTavolinLinuxGamePadHandler");
}

void Initialize() { TTavolinInputController::RegisterHandlerClass(HandlerClass()); }
void Finalize() { TTavolinInputController::UnregisterHandlerClass(HandlerClass()); }

}  // namespace ControllerInputGamePadLinux

}  // namespace Tavolin

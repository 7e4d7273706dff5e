/*
 * Turns mouse hook records into controller events and buffered messages, and moves the cursor on
 * request. Poll drives it on the handler's thread: it matches the hook to the enabled flag,
 * applies a waiting cursor move, then pumps records into HookProc, which handles each one
 * immediately instead of caching it. SetCursorPos just leaves its target in a locked, process-wide
 * slot and wakes the thread. Press, release and wheel records differ in which buffered codes they
 * add or remove.
 */
#include "lib/input/Tavolin.Controller.Input.Mouse.Linux.h"

#include <mutex>

#include "framework/rtl/Log.h"

namespace Tavolin {

using namespace Platform::Input;

namespace {

// The pending cursor move of the process.
struct TPendingCursor {
    std::mutex Lock;
    // Pos has a meaning only while this is true; both are read and written under Lock.
    bool Pending = false;
    Fw::TPoint Pos{0, 0};
};

// Made at the first call, which C++ guarantees to be thread-safe for a local static. As all mouse
// handlers share the slot, the first one to poll takes the request.
TPendingCursor& PendingCursor() {
    static TPendingCursor pending;
    return pending;
}

}  // namespace

TTavolinLinuxMouseHandler::TTavolinLinuxMouseHandler(TTavolinInputController* ACtrl)
    : TTavolinCustomMouseHandler(ACtrl) {}

TTavolinLinuxMouseHandler::~TTavolinLinuxMouseHandler() {
    // The thread uses the hook, so it is stopped before the members go. A destructor running on
    // that very thread skips the wait, which could not end.
    if (Started() && ThreadID() != std::this_thread::get_id()) {
        Terminate();
        try {
            WaitFor();
        } catch (const std::exception& e) {
            Fw::Log::d(std::string("<ERROR> ") + e.what());
        }
    }
    Fw::TThread::RemoveQueuedEvents(this);
}

void TTavolinLinuxMouseHandler::SetEnabled(bool AValue) { TTavolinCustomMouseHandler::SetEnabled(AValue); }

// The inner block releases the lock before Wake, so the woken thread does not run straight into a
// lock still held here.
void TTavolinLinuxMouseHandler::SetCursorPos(Fw::TPoint APoint) {
    {
        TPendingCursor& pending = PendingCursor();
        std::lock_guard lock(pending.Lock);
        pending.Pos = APoint;
        pending.Pending = true;
    }
    Wake();
}

TTavolinMouseStates TTavolinLinuxMouseHandler::CurrentButtonStates() {
    TTavolinMouseStates states;
    if (KeyDown(VK_LBUTTON)) states.Include(TTavolinMouseState::LButtonDown);
    if (KeyDown(VK_RBUTTON)) states.Include(TTavolinMouseState::RButtonDown);
    if (KeyDown(VK_MBUTTON)) states.Include(TTavolinMouseState::MButtonDown);
    if (KeyDown(VK_XBUTTON1)) states.Include(TTavolinMouseState::X1ButtonDown);
    if (KeyDown(VK_XBUTTON2)) states.Include(TTavolinMouseState::X2ButtonDown);
    return states;
}

void TTavolinLinuxMouseHandler::SetupThread() {
    FMouseHook = std::make_unique<TTavolinMouseHook>([this](const THookCall& ACall) { HookProc(ACall); },
                                                     [this] { return Enabled() && !Terminated(); },
                                                     [this] { Wake(); });
    // When disabled, the hook stays uninstalled until a poll sees the flag turned on.
    if (Enabled()) FMouseHook->Install();
}

void TTavolinLinuxMouseHandler::TeardownThread() { FMouseHook.reset(); }

void TTavolinLinuxMouseHandler::HookProc(const THookCall& ACall) {
    if (!Enabled() || Terminated()) return;
    TTavolinInputMessageBuffer* buffer = Buffer();
    TTavolinInputController* controller = Controller();
    const TMouseRecord& r = ACall.Mouse;
    const Fw::TPoint point{r.X, r.Y};
    const Fw::TPointF pointF{static_cast<float>(r.X), static_cast<float>(r.Y)};
    const auto flags = static_cast<std::int64_t>(r.Flags);
    // Read once while the record is handled, so every event sent for this record carries the same
    // set of buttons.
    const TTavolinMouseStates states = CurrentButtonStates();
    // The signed cast keeps the wheel's direction: a high word of 0xFF88 becomes -120, and 0x0078
    // becomes 120. For the X buttons the same word tells which button it is.
    const auto highWord = static_cast<std::int16_t>(static_cast<std::uint16_t>(r.MouseData >> 16));

    // Builds the buffered form of this record. Data holds the screen point, which the wheel case
    // replaces with its delta.
    auto message = [&](std::int64_t ACode, TTavolinInputMode AMode) {
        TTavolinInputMessage m = TTavolinInputMessage::Create(TTavolinInputDeviceType::Mouse, AMode);
        m.Time = r.Time;
        m.Code = ACode;
        m.Flags = r.Flags;
        m.WParam = ACall.Message;
        m.LParam = 0;
        m.Data = Fw::TValue::From(point);
        return m;
    };
    auto event = [&](TTavolinMouseState AEvent) {
        if (controller != nullptr) controller->DispatchMouseMessage(AEvent, states, pointF, flags);
    };
    // The controller event goes out first, then the message is buffered and the change announced.
    // A double-click is handled as a press with its own code.
    auto press = [&](TTavolinMouseState AEvent, std::int64_t ACode) {
        event(AEvent);
        buffer->Add(message(ACode, TTavolinInputMode::Activated));
        NotifyChanged(TTavolinInputMode::Activated);
    };
    // Only codes now in the buffer get a Deactivated message, so a release whose press was never
    // buffered, or was cleared since, adds nothing. After a double-click both the plain and the
    // double-click code can be there, hence the list. The controller event is sent in either case,
    // and last, the reverse of press.
    auto release = [&](std::initializer_list<std::int64_t> ACodes, TTavolinMouseState AEvent) {
        for (std::int64_t code : ACodes)
            if (buffer->Contains(code)) buffer->Add(message(code, TTavolinInputMode::Deactivated));
        buffer->Remove(InputCode::MouseWheel);
        NotifyChanged(TTavolinInputMode::Deactivated);
        event(AEvent);
    };

    using S = TTavolinMouseState;
    switch (ACall.Message) {
        case WM_MOUSEMOVE: {
            event(S::MouseMove);
            TTavolinInputMessage m = message(InputCode::MouseMove, TTavolinInputMode::Activated);
            m.Persistent = true;
            buffer->Add(m);
            // A wheel message lasts until the pointer moves, a button is released or an unhandled
            // message arrives; each of these removes it.
            buffer->Remove(InputCode::MouseWheel);
            NotifyChanged(TTavolinInputMode::Activated);
            break;
        }
        case WM_LBUTTONDOWN: press(S::LButtonDown, InputCode::MouseLButton); break;
        case WM_LBUTTONUP:
            release({InputCode::MouseLButton, InputCode::MouseLButtonDblClick}, S::LButtonUp);
            break;
        case WM_LBUTTONDBLCLK: press(S::LButtonDblClick, InputCode::MouseLButtonDblClick); break;
        case WM_RBUTTONDOWN: press(S::RButtonDown, InputCode::MouseRButton); break;
        case WM_RBUTTONUP:
            release({InputCode::MouseRButton, InputCode::MouseRButtonDblClick}, S::RButtonUp);
            break;
        case WM_RBUTTONDBLCLK: press(S::RButtonDblClick, InputCode::MouseRButtonDblClick); break;
        case WM_MBUTTONDOWN: press(S::MButtonDown, InputCode::MouseMButton); break;
        case WM_MBUTTONUP:
            release({InputCode::MouseMButton, InputCode::MouseMButtonDblClick}, S::MButtonUp);
            break;
        case WM_MBUTTONDBLCLK: press(S::MButtonDblClick, InputCode::MouseMButtonDblClick); break;
        case WM_MOUSEWHEEL: {
            const int delta = highWord;
            // For the wheel, the last argument carries the signed delta where other mouse events
            // pass the record's flags.
            if (controller != nullptr) controller->DispatchMouseMessage(S::MouseWheel, states, pointF, delta);
            TTavolinInputMessage m = message(InputCode::MouseWheel, TTavolinInputMode::Activated);
            m.Data = Fw::TValue::FromInteger(delta);
            buffer->Add(m);
            NotifyChanged(TTavolinInputMode::Activated);
            break;
        }
        case WM_XBUTTONDOWN:
            // A high word of 1 means the first X button; any other value is taken as the second.
            if (highWord == 1)
                press(S::X1ButtonDown, InputCode::MouseX1Button);
            else
                press(S::X2ButtonDown, InputCode::MouseX2Button);
            break;
        case WM_XBUTTONUP:
            release({InputCode::MouseX1Button, InputCode::MouseX1ButtonDblClick, InputCode::MouseX2Button,
                     InputCode::MouseX2ButtonDblClick},
                    highWord == 1 ? S::X1ButtonUp : S::X2ButtonUp);
            break;
        case WM_XBUTTONDBLCLK:
            if (highWord == 1)
                press(S::X1ButtonDblClick, InputCode::MouseX1ButtonDblClick);
            else
                press(S::X2ButtonDblClick, InputCode::MouseX2ButtonDblClick);
            break;
        default: buffer->Remove(InputCode::MouseWheel); break;
    }
}

// Does nothing outside the span from SetupThread to TeardownThread, when there is no hook.
void TTavolinLinuxMouseHandler::Poll() {
    if (!FMouseHook) return;
    const bool enabled = Enabled();
    if (enabled != FMouseHook->Installed()) {
        if (enabled)
            FMouseHook->Install();
        else
            FMouseHook->Uninstall();
    }
    bool move = false;
    Fw::TPoint target{0, 0};
    {
        TPendingCursor& pending = PendingCursor();
        std::lock_guard lock(pending.Lock);
        // The request is taken and cleared under the lock but carried out after it, so callers of
        // SetCursorPos do not wait for the move. A request made meanwhile is kept for the next
        // poll.
        if (pending.Pending) {
            pending.Pending = false;
            move = true;
            target = pending.Pos;
        }
    }
    if (move) {
        // The qualification matters: a plain SetCursorPos would find the member function, which
        // would only queue the request again. The move is made even when the handler is disabled.
        Platform::Input::SetCursorPos(target.X, target.Y);
        Buffer()->Clear();
    }
    if (Enabled()) {
        try {
            // Events and messages are sent from inside this call through HookProc, so an exception
            // from them also lands in the catch below.
            FMouseHook->Pump(0, 0, [this] { return Enabled() && !Terminated(); });
        } catch (...) {
            HandleHookException(this, std::current_exception());
        }
    }
}

// ============================================================================
// Module

namespace ControllerInputMouseLinux {

TTavolinInputHandlerClass HandlerClass() {
    return HandlerClassOf<TTavolinLinuxMouseHandler>("TTavolinLinuxMouseHandler");
}

// Registering and unregistering both go through HandlerClass, so they name the same class.
void Initialize() { TTavolinInputController::RegisterHandlerClass(HandlerClass()); }
void Finalize() { TTavolinInputController::UnregisterHandlerClass(HandlerClass()); }

}  // namespace ControllerInputMouseLinux

}  // namespace Tavolin

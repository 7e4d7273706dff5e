/*
 * Feeds keyboard input to the controller in two steps that share one key cache. While Poll pumps
 * the hook, HookProc stores the latest call for each virtual key. Poll then walks the cache and
 * turns its entries into buffered messages, change notices and controller key events. SetupThread
 * must have made the hook before a poll does anything, and the hook is put in or taken out by Poll
 * as the enabled flag changes. Errors raised while pumping go to the main thread through
 * HandleHookException.
 */
#include "lib/input/Tavolin.Controller.Input.Keyboard.Linux.h"

#include "framework/forms/Forms.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Log.h"

namespace Tavolin {

using namespace Platform::Input;

// ============================================================================
// TTavolinLowLevelHook

TTavolinLowLevelHook::TTavolinLowLevelHook(const char* AClassName, THookKind AKind, THook::TProc AProc,
                                           std::function<bool()> AAccepting, std::function<void()> AWake)
    : FClassName(AClassName), FHook(AKind, std::move(AProc), std::move(AAccepting), std::move(AWake)) {}

void TTavolinLowLevelHook::Install() {
    if (FHook.Install()) return;
    std::string message = std::string(FClassName) + " CREATION FAILED!";
    // The handler thread ends with this exception, which nobody reads.
    Fw::Log::d("<ERROR> " + message);
    throw Fw::Exception(message);
}

// The exception pointer is captured by value, so the exception outlives the catch block that
// called this. AOwner tags the queued call, which lets the owner's destructor withdraw it with
// RemoveQueuedEvents.
void HandleHookException(const void* AOwner, std::exception_ptr AError) {
    Fw::TThread::Queue(AOwner, [AError] {
        try {
            // Rethrowing makes the error the current exception again while HandleException runs.
            std::rethrow_exception(AError);
        } catch (...) {
            Fw::Application().HandleException(nullptr);
        }
    });
}

// ============================================================================
// TTavolinLinuxKeyboardHandler

TTavolinLinuxKeyboardHandler::TTavolinLinuxKeyboardHandler(TTavolinInputController* ACtrl)
    : TTavolinCustomKeyboardHandler(ACtrl) {}

TTavolinLinuxKeyboardHandler::~TTavolinLinuxKeyboardHandler() {
    // The thread uses the cache and the hook: stop it before they go.
    if (Started() && ThreadID() != std::this_thread::get_id()) {
        // The thread-id test above keeps the handler thread from waiting for itself. Terminate has
        // to come before WaitFor, or the wait would have no reason to end.
        Terminate();
        try {
            WaitFor();
        } catch (const std::exception& e) {
            // Logged and swallowed, because an exception leaving a destructor ends the program.
            Fw::Log::d(std::string("<ERROR> ") + e.what());
        }
    }
    // Done after the wait, when the stopped thread can no longer queue another error under this
    // owner.
    Fw::TThread::RemoveQueuedEvents(this);
}

void TTavolinLinuxKeyboardHandler::SetEnabled(bool AValue) {
    // The hook follows the flag at the next poll.
    TTavolinCustomKeyboardHandler::SetEnabled(AValue);
}

void TTavolinLinuxKeyboardHandler::SetupThread() {
    // The hook object is made even while the handler is disabled, so a later poll has something to
    // install. All three callbacks capture this, so the hook must not outlive the handler.
    FKeyboardHook = std::make_unique<TTavolinKeyboardHook>(
        [this](const THookCall& ACall) { HookProc(ACall); }, [this] { return Enabled() && !Terminated(); },
        [this] { Wake(); });
    if (Enabled()) FKeyboardHook->Install();
}

void TTavolinLinuxKeyboardHandler::TeardownThread() { FKeyboardHook.reset(); }

void TTavolinLinuxKeyboardHandler::HookProc(const THookCall& ACall) {
    if (!Enabled() || Terminated()) return;
    TCachedKey key;
    // WM_SYSKEYDOWN is a key pressed while Alt is held. Any message other than these two is stored
    // as a release.
    key.IsKeyDown = ACall.Message == WM_KEYDOWN || ACall.Message == WM_SYSKEYDOWN;
    key.HookMessage.Msg = ACall.Message;
    key.HookMessage.WParam = ACall.Message;
    key.HookMessage.LParam = ACall.Keyboard.ScanCode;
    key.HookStruct = ACall.Keyboard;
    // One entry per virtual key, the newest call winning: a press and release pumped in the same
    // poll leave just the release to be sent.
    FKeyCache[ACall.Keyboard.VkCode] = key;
}

void TTavolinLinuxKeyboardHandler::Poll() {
    if (!FKeyboardHook) return;
    const bool enabled = Enabled();
    if (enabled != FKeyboardHook->Installed()) {
        if (enabled)
            FKeyboardHook->Install();
        else
            FKeyboardHook->Uninstall();
    }
    if (enabled) {
        try {
            // The range spans the key-down and key-up messages, including their WM_SYS forms. The
            // pump stops early once the handler is disabled or terminated.
            FKeyboardHook->Pump(WM_KEYDOWN, WM_UNICHAR, [this] { return Enabled() && !Terminated(); });
        } catch (...) {
            HandleHookException(this, std::current_exception());
        }
    }
    // Asked again because the flag may have changed during the pump; cached keys are then left
    // unsent.
    if (!Enabled()) return;
    for (auto it = FKeyCache.begin(); it != FKeyCache.end();) {
        const auto code = static_cast<int>(it->first);
        const TCachedKey& key = it->second;
        TTavolinInputMessage message = TTavolinInputMessage::Create(
            TTavolinInputDeviceType::Keyboard,
            key.IsKeyDown ? TTavolinInputMode::Activated : TTavolinInputMode::Deactivated);
        message.Time = key.HookStruct.Time;
        message.Code = code;
        message.WParam = key.HookMessage.WParam;
        message.LParam = key.HookMessage.LParam;
        // A held key keeps its entry and is sent again at the next poll. The controller hears of a
        // press before it is buffered, but of a release after.
        if (key.IsKeyDown) {
            if (Controller() != nullptr) Controller()->DispatchKeyMessage(TTavolinInputMode::Activated, code);
            Buffer()->Add(message);
            NotifyChanged(TTavolinInputMode::Activated);
            ++it;
        } else {
            // The erase destroys the entry that key refers to, so code and message were filled
            // beforehand and key must not be read below this line.
            it = FKeyCache.erase(it);
            Buffer()->Add(message);
            NotifyChanged(TTavolinInputMode::Deactivated);
            if (Controller() != nullptr) Controller()->DispatchKeyMessage(TTavolinInputMode::Deactivated, code);
        }
    }
}

// ============================================================================
// Module

namespace ControllerInputKeyboardLinux {

TTavolinInputHandlerClass HandlerClass() {
    return HandlerClassOf<TTavolinLinuxKeyboardHandler>("TTavolinLinuxKeyboardHandler");
}

void Initialize() { TTavolinInputController::RegisterHandlerClass(HandlerClass()); }
void Finalize() { TTavolinInputController::UnregisterHandlerClass(HandlerClass()); }

}  // namespace ControllerInputKeyboardLinux

}  // namespace Tavolin

/*
 * Feeds made-up device events into an input controller and records, as lines of text, what the
 * controller raises in answer. A test injects an event; the handler queues it, wakes, and in its
 * next poll dispatches it to the controller, adds a message to the buffer and signals the change.
 * The log binds its methods to the controller's, a hot key's or a sequence's events and keeps its
 * lines under a lock, so a test can read them from another thread. The end of the code measures
 * the processor time of threads started after a chosen moment.
 */
#include "TestHandlers.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "framework/rtl/Format.h"

using namespace Tavolin;

namespace InputTest {

namespace {

// Any mode other than Activated reads "Deactivated", so a log line always ends up with one of two
// words.
std::string ModeName(TTavolinInputMode AMode) {
    return AMode == TTavolinInputMode::Activated ? "Activated" : "Deactivated";
}

}  // namespace

// --- Handlers ------------------------------------------------------------------------

TTestKeyboardHandler::TTestKeyboardHandler(TTavolinInputController* ACtrl) : TTavolinCustomKeyboardHandler(ACtrl) {}

// The event is queued before the wake-up, so the poll that Wake brings about finds it. Keys have
// no position, hence the zero point.
void TTestKeyboardHandler::Inject(std::int64_t ACode, TTavolinInputMode AMode) {
    FInjector.Push(TInjected{ACode, AMode, {0, 0}});
    Wake();
}

void TTestKeyboardHandler::Poll() {
    // Take copies and empties the queue under its own lock, then lets go of it. The dispatches
    // below therefore run without that lock, and an event injected meanwhile waits for the next
    // poll.
    for (const TInjected& e : FInjector.Take()) {
        TTavolinInputMessage message = TTavolinInputMessage::Create(TTavolinInputDeviceType::Keyboard, e.Mode);
        message.Code = e.Code;
        message.Time = Fw::GetTickCount64();
        // A press is dispatched before its message is buffered, a release after the notification.
        // Injecting a press and a release of one key gives: dispatch down, add, notify, add,
        // notify, dispatch up.
        if (e.Mode == TTavolinInputMode::Activated) Controller()->DispatchKeyMessage(e.Mode, static_cast<int>(e.Code));
        Buffer()->Add(message);
        NotifyChanged(e.Mode);
        if (e.Mode == TTavolinInputMode::Deactivated)
            Controller()->DispatchKeyMessage(e.Mode, static_cast<int>(e.Code));
    }
}

TTestMouseHandler::TTestMouseHandler(TTavolinInputController* ACtrl) : TTavolinCustomMouseHandler(ACtrl) {}

void TTestMouseHandler::Inject(std::int64_t ACode, TTavolinInputMode AMode, Fw::TPointF APos) {
    FInjector.Push(TInjected{ACode, AMode, APos});
    Wake();
}

void TTestMouseHandler::SetCursorPos(Fw::TPoint APoint) {
    // The move is only recorded, the real cursor stays put. The list is public, so a test reading
    // it while the handler runs must hold CursorLock too.
    std::lock_guard lock(CursorLock);
    CursorMoves.push_back(APoint);
}

void TTestMouseHandler::Poll() {
    for (const TInjected& e : FInjector.Take()) {
        TTavolinInputMessage message = TTavolinInputMessage::Create(TTavolinInputDeviceType::Mouse, e.Mode);
        message.Code = e.Code;
        // The message carries whole pixels, cut towards zero: 10.7 becomes 10. The dispatches
        // below pass on the uncut e.Pos.
        message.Data = Fw::TValue::From(Fw::TPoint{static_cast<int>(e.Pos.X), static_cast<int>(e.Pos.Y)});
        if (e.Code == InputCode::MouseMove) {
            // Of the events made here only moves are marked persistent, and they are dispatched
            // whatever their mode is.
            message.Persistent = true;
            Controller()->DispatchMouseMessage(TTavolinMouseState::MouseMove, {}, e.Pos, 0);
        } else if (e.Code == InputCode::MouseLButton && e.Mode == TTavolinInputMode::Activated) {
            // Only the press of the left button is dispatched as a button event. Its release and
            // the other codes reach the controller through the buffer and the notification below
            // alone.
            Controller()->DispatchMouseMessage(TTavolinMouseState::LButtonDown,
                                               TTavolinMouseStates{TTavolinMouseState::LButtonDown}, e.Pos, 0);
        }
        Buffer()->Add(message);
        NotifyChanged(e.Mode);
    }
}

TTestGamePadHandler::TTestGamePadHandler(TTavolinInputController* ACtrl) : TTavolinCustomGamePadHandler(ACtrl) {}

void TTestGamePadHandler::Inject(std::int64_t ACode, TTavolinInputMode AMode, Fw::TPointF APos) {
    FInjector.Push(TInjected{ACode, AMode, APos});
    Wake();
}

void TTestGamePadHandler::Poll() {
    for (const TInjected& e : FInjector.Take()) {
        TTavolinInputMessage message = TTavolinInputMessage::Create(TTavolinInputDeviceType::GamePad, e.Mode);
        message.Code = e.Code;
        bool stick = e.Code == InputCode::GamePadLeftThumbStick || e.Code == InputCode::GamePadRightThumbStick;
        if (stick) {
            // A stick's position travels as floating point, not cut to whole numbers as for the
            // mouse. For other codes Data stays as Create left it.
            message.Data = Fw::TValue::From(e.Pos);
            InThumbStickDispatch.store(true);
            Controller()->DispatchGamePadMessage(e.Code, {}, e.Mode, e.Pos, 0);
            InThumbStickDispatch.store(false);
            // Counted after the flag is cleared, so a test that sees the count rise knows that
            // this hand-over has returned.
            ++ThumbStickDispatches;
        } else {
            Controller()->DispatchGamePadMessage(e.Code, {}, e.Mode, e.Pos, 0);
        }
        Buffer()->Add(message);
        NotifyChanged(e.Mode);
    }
}

TTavolinInputHandlerClass KeyboardHandlerClass() { return HandlerClassOf<TTestKeyboardHandler>("TTestKeyboardHandler"); }
TTavolinInputHandlerClass MouseHandlerClass() { return HandlerClassOf<TTestMouseHandler>("TTestMouseHandler"); }
TTavolinInputHandlerClass GamePadHandlerClass() { return HandlerClassOf<TTestGamePadHandler>("TTestGamePadHandler"); }

// Registration goes through static calls, so it needs no controller object.
THandlerClassesScope::THandlerClassesScope() {
    TTavolinInputController::RegisterHandlerClass(KeyboardHandlerClass());
    TTavolinInputController::RegisterHandlerClass(MouseHandlerClass());
    TTavolinInputController::RegisterHandlerClass(GamePadHandlerClass());
}

// Undoes the registrations in reverse order.
THandlerClassesScope::~THandlerClassesScope() {
    TTavolinInputController::UnregisterHandlerClass(GamePadHandlerClass());
    TTavolinInputController::UnregisterHandlerClass(MouseHandlerClass());
    TTavolinInputController::UnregisterHandlerClass(KeyboardHandlerClass());
}

// --- Event log ------------------------------------------------------------------------

void TEventLog::Add(std::string ALine) {
    // The mark is never taken back, not even by Clear, so AllOnMainThread speaks for the log's
    // whole life. It is atomic and needs no lock.
    if (!Fw::IsMainThread()) FOffMain.store(true);
    std::lock_guard lock(FLock);
    FLines.push_back(std::move(ALine));
}

// Gives the item's name, the mode and the input, parted by spaces. Tests compare whole lines, so a
// change of any format here changes what they must expect.
void TEventLog::HotKey(TTavolinHotKeyItem* AItem, const TTavolinHotKeyRaw& AInput, TTavolinInputMode AMode) {
    Add(Fw::Format("%s %s %s", AItem->Name(), ModeName(AMode), AInput.ToString()));
}

void TEventLog::Sequence(TTavolinInputSequenceItem* ASequence) { Add("sequence " + ASequence->DisplayName()); }

void TEventLog::KeyDown(Fw::TObject*, int AKey) { Add(Fw::Format("down %d", AKey)); }

void TEventLog::KeyUp(Fw::TObject*, int AKey) { Add(Fw::Format("up %d", AKey)); }

// Positions are cut to whole numbers: 12.9 and 3.2 give "mouse down 12,3". The button states are
// left out here, while MouseUp writes them.
void TEventLog::MouseDown(Fw::TObject*, TTavolinMouseStates, Fw::TPointF APos) {
    Add(Fw::Format("mouse down %d,%d", static_cast<int>(APos.X), static_cast<int>(APos.Y)));
}

// The state is written in hexadecimal, so 32 reads "stick 20".
void TEventLog::PadFeedback(Fw::TObject*, std::int64_t AState, TTavolinGamePadButtons, Fw::TPointF, std::uint64_t) {
    Add(Fw::Format("stick %x", AState));
}

// ASender must be a TComponent, as the name comes from there. None of the Watch overloads binds
// this method; a test binds it itself.
void TEventLog::ActionRun(Fw::TObject* ASender) {
    Add("action " + dynamic_cast<Fw::TComponent*>(ASender)->Name());
}

// The set of states is written as its bits in one decimal number.
void TEventLog::MouseUp(Fw::TObject*, TTavolinMouseStates AStates, Fw::TPointF APos) {
    Add(Fw::Format("mouse up %d,%d states %d", static_cast<int>(APos.X), static_cast<int>(APos.Y),
                   static_cast<int>(AStates.Bits())));
}

void TEventLog::MouseDblClick(Fw::TObject*, TTavolinMouseStates, Fw::TPointF) { Add("mouse double click"); }

void TEventLog::MouseMove(Fw::TObject*, TTavolinMouseStates, Fw::TPointF APos) {
    Add(Fw::Format("mouse move %d,%d", static_cast<int>(APos.X), static_cast<int>(APos.Y)));
}

void TEventLog::MouseWheel(Fw::TObject*, Fw::TPointF, int ADelta) { Add(Fw::Format("wheel %d", ADelta)); }

void TEventLog::PadConnect(Fw::TObject*, std::int64_t AState, int AUser) {
    Add(Fw::Format("connect %x user %d", AState, AUser));
}

void TEventLog::PadDisconnect(Fw::TObject*, std::int64_t AState, int AUser) {
    Add(Fw::Format("disconnect %x user %d", AState, AUser));
}

void TEventLog::PadButtonDown(Fw::TObject*, std::int64_t AState, TTavolinGamePadButtons AButtons) {
    Add(Fw::Format("button down %x buttons %d", AState, static_cast<int>(AButtons.Bits())));
}

void TEventLog::PadButtonUp(Fw::TObject*, std::int64_t AState, TTavolinGamePadButtons) {
    Add(Fw::Format("button up %x", AState));
}

// The value is widened to int so that it is written as a number from 0 to 255.
void TEventLog::PadTrigger(Fw::TObject*, std::int64_t AState, TTavolinGamePadButtons, std::uint8_t AValue,
                           std::uint64_t AFlags) {
    Add(Fw::Format("trigger %x value %d flags %d", AState, static_cast<int>(AValue), static_cast<int>(AFlags)));
}

// OnTriggered is assigned, not added to, so a handler set before is replaced. The binding refers
// to this log, which must live as long as the item can fire.
void TEventLog::Watch(TTavolinHotKeyItem* AItem) {
    AItem->OnTriggered = TTavolinOnHotKeyTriggered::Bind<&TEventLog::HotKey>(this);
}

void TEventLog::Watch(TTavolinInputSequenceItem* ASequence) {
    ASequence->OnTriggered = TOnTavolinInputSequenceTriggered::Bind<&TEventLog::Sequence>(this);
}

// Takes over every device event this log has a method for, so an event a test did not expect shows
// up as an extra line.
void TEventLog::Watch(TTavolinInputController* AController) {
    AController->OnKeyDown = TTavolinInputKeyEvent::Bind<&TEventLog::KeyDown>(this);
    AController->OnKeyUp = TTavolinInputKeyEvent::Bind<&TEventLog::KeyUp>(this);
    AController->OnMouseDown = TTavolinInputMouseEvent::Bind<&TEventLog::MouseDown>(this);
    AController->OnGamePadFeedback = TTavolinInputGamePadFeedbackEvent::Bind<&TEventLog::PadFeedback>(this);
    AController->OnMouseUp = TTavolinInputMouseEvent::Bind<&TEventLog::MouseUp>(this);
    AController->OnMouseDblClick = TTavolinInputMouseEvent::Bind<&TEventLog::MouseDblClick>(this);
    AController->OnMouseMove = TTavolinInputMouseMoveEvent::Bind<&TEventLog::MouseMove>(this);
    AController->OnMouseWheel = TTavolinInputMouseWheelEvent::Bind<&TEventLog::MouseWheel>(this);
    AController->OnGamePadConnect = TTavolinInputGamePadEvent::Bind<&TEventLog::PadConnect>(this);
    AController->OnGamePadDisconnect = TTavolinInputGamePadEvent::Bind<&TEventLog::PadDisconnect>(this);
    AController->OnGamePadButtonDown = TTavolinInputGamePadButtonEvent::Bind<&TEventLog::PadButtonDown>(this);
    AController->OnGamePadButtonUp = TTavolinInputGamePadButtonEvent::Bind<&TEventLog::PadButtonUp>(this);
    AController->OnGamePadTrigger = TTavolinInputGamePadTriggerEvent::Bind<&TEventLog::PadTrigger>(this);
}

// Returns a copy, so the caller can walk through it while other threads go on adding lines.
std::vector<std::string> TEventLog::Lines() const {
    std::lock_guard lock(FLock);
    return FLines;
}

// Only a whole line matches: "down 6" is not found in "down 65".
bool TEventLog::Has(const std::string& ALine) const {
    std::lock_guard lock(FLock);
    return std::find(FLines.begin(), FLines.end(), ALine) != FLines.end();
}

void TEventLog::Clear() {
    std::lock_guard lock(FLock);
    FLines.clear();
}

// --- Processor time of new threads --------------------------------------------------

namespace {

// Linux lists each thread of the process as a directory named by its id. If the listing cannot be
// opened, the error code keeps it from throwing and the result is empty.
std::vector<int> ThreadIds() {
    std::vector<int> ids;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
        const std::string name = entry.path().filename().string();
        if (!name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            ids.push_back(std::stoi(name));
    }
    // The directory has no promised order, and Seconds searches the earlier list with a binary
    // search.
    std::sort(ids.begin(), ids.end());
    return ids;
}

}  // namespace

TNewThreadsCpu::TNewThreadsCpu() {
    // A sanitizer may start its own thread with the process's first one:
    // one started and ended here brings that about before the list is taken.
    std::thread([] {}).join();
    // Threads in this list are left out of the figure for good, so the object must be made before
    // the threads to be measured.
    FEarlier = ThreadIds();
}

// Lists the threads afresh on each call. A thread that has ended drops out along with its time, so
// a later call can return less than an earlier one.
double TNewThreadsCpu::Seconds() const {
    double seconds = 0.0;
    for (int id : ThreadIds()) {
        if (std::binary_search(FEarlier.begin(), FEarlier.end(), id)) continue;
        // The first figure is the time the thread ran, in nanoseconds; a
        // thread that ended meanwhile has no file any more.
        std::ifstream file("/proc/self/task/" + std::to_string(id) + "/schedstat");
        long long ns = 0;
        // A failed read adds nothing. 2500000000 nanoseconds add 2.5 seconds.
        if (file >> ns) seconds += static_cast<double>(ns) * 1e-9;
    }
    return seconds;
}

}  // namespace InputTest

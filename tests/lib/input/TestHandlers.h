#pragma once
// Device handlers for the tests: events are injected from the test and turned
// into messages, dispatches and notifications by Poll on the handler thread,
// as a real device handler would.

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "framework/core/Actions.h"
#include "lib/input/Tavolin.Controller.Input.h"
#include "support/Deadline.h"

namespace InputTest {

struct TInjected {
    std::int64_t Code = 0;
    Tavolin::TTavolinInputMode Mode = Tavolin::TTavolinInputMode::Activated;
    Fw::TPointF Pos{0, 0};
};

// The injection queue and the poll behaviour the three device handlers share.
class TInjector {
public:
    void Push(const TInjected& AEvent) {
        std::lock_guard lock(FLock);
        FEvents.push_back(AEvent);
    }
    std::vector<TInjected> Take() {
        std::lock_guard lock(FLock);
        std::vector<TInjected> events(FEvents.begin(), FEvents.end());
        FEvents.clear();
        return events;
    }

private:
    std::mutex FLock;
    std::deque<TInjected> FEvents;
};

class TTestKeyboardHandler : public Tavolin::TTavolinCustomKeyboardHandler {
public:
    explicit TTestKeyboardHandler(Tavolin::TTavolinInputController* ACtrl);
    void Inject(std::int64_t ACode, Tavolin::TTavolinInputMode AMode);
    std::atomic<int> Setups{0};
    std::atomic<int> Teardowns{0};

protected:
    void SetupThread() override { ++Setups; }
    void TeardownThread() override { ++Teardowns; }
    void Poll() override;

private:
    TInjector FInjector;
};

class TTestMouseHandler : public Tavolin::TTavolinCustomMouseHandler {
public:
    explicit TTestMouseHandler(Tavolin::TTavolinInputController* ACtrl);
    void Inject(std::int64_t ACode, Tavolin::TTavolinInputMode AMode, Fw::TPointF APos);
    void SetCursorPos(Fw::TPoint APoint) override;
    std::mutex CursorLock;
    std::vector<Fw::TPoint> CursorMoves;

protected:
    void SetupThread() override {}
    void TeardownThread() override {}
    void Poll() override;

private:
    TInjector FInjector;
};

class TTestGamePadHandler : public Tavolin::TTavolinCustomGamePadHandler {
public:
    explicit TTestGamePadHandler(Tavolin::TTavolinInputController* ACtrl);
    void Inject(std::int64_t ACode, Tavolin::TTavolinInputMode AMode, Fw::TPointF APos = {0, 0});
    // Set just before a thumb-stick event is handed to the main thread, and
    // cleared once the hand-over returned.
    std::atomic<bool> InThumbStickDispatch{false};
    std::atomic<int> ThumbStickDispatches{0};

protected:
    void SetupThread() override {}
    void TeardownThread() override {}
    void Poll() override;

private:
    TInjector FInjector;
};

Tavolin::TTavolinInputHandlerClass KeyboardHandlerClass();
Tavolin::TTavolinInputHandlerClass MouseHandlerClass();
Tavolin::TTavolinInputHandlerClass GamePadHandlerClass();

// Registers the three test handler classes for the life of the scope.
class THandlerClassesScope {
public:
    THandlerClassesScope();
    ~THandlerClassesScope();
};

// What the events and firings did, in order, with the thread they ran on.
class TEventLog : public Fw::TObject {
public:
    void HotKey(Tavolin::TTavolinHotKeyItem* AItem, const Tavolin::TTavolinHotKeyRaw& AInput,
                Tavolin::TTavolinInputMode AMode);
    void Sequence(Tavolin::TTavolinInputSequenceItem* ASequence);
    void KeyDown(Fw::TObject* ASender, int AKey);
    void KeyUp(Fw::TObject* ASender, int AKey);
    void MouseDown(Fw::TObject* ASender, Tavolin::TTavolinMouseStates AStates, Fw::TPointF APos);
    void PadFeedback(Fw::TObject* ASender, std::int64_t AState, Tavolin::TTavolinGamePadButtons AButtons,
                     Fw::TPointF APos, std::uint64_t AFlags);
    void ActionRun(Fw::TObject* ASender);
    void MouseUp(Fw::TObject* ASender, Tavolin::TTavolinMouseStates AStates, Fw::TPointF APos);
    void MouseDblClick(Fw::TObject* ASender, Tavolin::TTavolinMouseStates AStates, Fw::TPointF APos);
    void MouseMove(Fw::TObject* ASender, Tavolin::TTavolinMouseStates AStates, Fw::TPointF APos);
    void MouseWheel(Fw::TObject* ASender, Fw::TPointF APos, int ADelta);
    void PadConnect(Fw::TObject* ASender, std::int64_t AState, int AUser);
    void PadDisconnect(Fw::TObject* ASender, std::int64_t AState, int AUser);
    void PadButtonDown(Fw::TObject* ASender, std::int64_t AState, Tavolin::TTavolinGamePadButtons AButtons);
    void PadButtonUp(Fw::TObject* ASender, std::int64_t AState, Tavolin::TTavolinGamePadButtons AButtons);
    void PadTrigger(Fw::TObject* ASender, std::int64_t AState, Tavolin::TTavolinGamePadButtons AButtons,
                    std::uint8_t AValue, std::uint64_t AFlags);

    // Binds the hot key's, sequence's or controller's events to this log.
    void Watch(Tavolin::TTavolinHotKeyItem* AItem);
    void Watch(Tavolin::TTavolinInputSequenceItem* ASequence);
    void Watch(Tavolin::TTavolinInputController* AController);

    std::vector<std::string> Lines() const;
    bool Has(const std::string& ALine) const;
    void Clear();
    // Whether every entry ran on the main thread.
    bool AllOnMainThread() const { return !FOffMain.load(); }

private:
    void Add(std::string ALine);
    mutable std::mutex FLock;
    std::vector<std::string> FLines;
    std::atomic<bool> FOffMain{false};
};

// The processor time, in seconds, of the threads started after this was made
// (a controller's handler and input threads, when made before the
// controller). The process's own figure would also count the threads a
// sanitizer runs beside the test.
class TNewThreadsCpu {
public:
    TNewThreadsCpu();
    double Seconds() const;

private:
    std::vector<int> FEarlier;
};

// Runs handed-over calls until APred holds or ATimeoutMs passed.
template <typename P>
bool PumpUntil(P APred, int ATimeoutMs = TavolinTest::EventWaitMs);

}  // namespace InputTest

#include "TestHandlers.inl"

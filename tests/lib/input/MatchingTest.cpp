// Hot-key and sequence matching, run check by check on the main thread with a
// stepped clock: the input thread is never started, its checks are called
// directly and the firings run at CheckSynchronize.

#include <gtest/gtest.h>

#include <thread>

#include "TestHandlers.h"
#include "framework/core/Actions.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/Time.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace MatchingTestFile {

using namespace Tavolin;
using InputTest::TEventLog;

namespace {

constexpr auto Keyboard = TTavolinInputDeviceType::Keyboard;
constexpr auto Mouse = TTavolinInputDeviceType::Mouse;
constexpr auto Activated = TTavolinInputMode::Activated;
constexpr auto Deactivated = TTavolinInputMode::Deactivated;
constexpr std::int64_t VK_SHIFT = 16, VK_A = 65, VK_B = 66, VK_C = 67, VK_W = 87;

// A controller whose threads never run: it is kept in the loading state, so
// enabling it stores the flag without starting the input thread, and its
// handlers are made here and never enabled.
class InputMatching : public testing::Test {
protected:
    void SetUp() override {
        Ctrl = Fw::Create<TTavolinInputController>(nullptr);
        ASSERT_EQ(Ctrl->Handlers().Count(), 0);  // no handler classes registered here
        Ctrl->SetComponentStateFlag(Fw::TComponentStateItem::csLoading, true);
        Ctrl->SetEnabled(true);
        Keys = Fw::CreateThread<InputTest::TTestKeyboardHandler>(Ctrl);
        Pointer = Fw::CreateThread<InputTest::TTestMouseHandler>(Ctrl);
        Log.Watch(Ctrl);
    }
    void TearDown() override {
        Fw::FreeAndNil(Ctrl);
        Fw::CheckSynchronize();
    }

    TTavolinHotKeyItem* HotKey(const std::string& AName, std::initializer_list<std::int64_t> AKeys,
                               std::uint32_t ALockTime = 0) {
        TTavolinHotKeyItem* key = Ctrl->AddHotKey(AName);
        for (std::int64_t code : AKeys) key->AddInput(Keyboard, code);
        key->SetLockTime(ALockTime);
        Log.Watch(key);
        return key;
    }
    void Set(std::int64_t ACode, TTavolinInputMode AMode, TTavolinInputHandler* AHandler = nullptr) {
        TTavolinInputMessage m = TTavolinInputMessage::Create(Keyboard, AMode);
        m.Code = ACode;
        (AHandler != nullptr ? AHandler : Keys)->Buffer()->Add(m);
    }
    void Check(TTavolinInputMode AMode) {
        Ctrl->InputThread()->CheckForHotKeys(AMode);
        Fw::CheckSynchronize();
    }
    // One pass of the input thread: released inputs first.
    void Pass() {
        Check(Deactivated);
        Check(Activated);
    }
    // Press (or release) one key and run a pass.
    void Tap(std::int64_t ACode, TTavolinInputMode AMode = Activated) {
        Set(ACode, AMode);
        Pass();
    }
    std::vector<std::string> Buffered() const {
        std::vector<std::string> names;
        for (const auto& entry : Ctrl->SequenceBuffer()) names.push_back(entry.HotKey->Name());
        return names;
    }

    Fw::TSteppedClock Clock{10'000'000'000};  // 10 s
    Fw::TClockOverride ClockScope{Clock};
    TTavolinInputController* Ctrl = nullptr;
    InputTest::TTestKeyboardHandler* Keys = nullptr;
    InputTest::TTestMouseHandler* Pointer = nullptr;
    TEventLog Log;
};

using Lines = std::vector<std::string>;

}  // namespace

TEST_F(InputMatching, EveryMatchFiresAndTheHeaviestIsRecorded) {
    HotKey("W", {VK_W});
    HotKey("ShiftW", {VK_SHIFT, VK_W});
    Set(VK_SHIFT, Activated);
    Set(VK_W, Activated);
    Check(Activated);
    // The heaviest first, then the others; only it enters the sequence buffer.
    EXPECT_EQ(Log.Lines(), (Lines{"ShiftW Activated (2:[16;87;0;0])(0:[0;0;0;0])(0:[0;0;0;0])",
                                  "W Activated (2:[16;87;0;0])(0:[0;0;0;0])(0:[0;0;0;0])"}));
    EXPECT_EQ(Buffered(), (Lines{"ShiftW"}));
    // Persistent messages and other devices' inputs do not disturb the match.
    Log.Clear();
    TTavolinInputMessage move = TTavolinInputMessage::Create(Mouse, Activated);
    move.Code = InputCode::MouseMove;
    move.Persistent = true;
    Pointer->Buffer()->Add(move);
    Set(VK_SHIFT, Deactivated);
    Pass();
    EXPECT_EQ(Log.Lines(), (Lines{"W Activated (1:[87;0;0;0])(0:[0;0;0;0])(0:[0;0;0;0])"}));
}

TEST_F(InputMatching, DuplicatesDisabledKeysAndKeysWithoutInputs) {
    HotKey("First", {VK_A});
    TTavolinHotKeyItem* second = HotKey("Second", {VK_A});
    Set(VK_A, Activated);
    Check(Activated);
    EXPECT_EQ(Log.Lines(), (Lines{"Second Activated (1:[65;0;0;0])(0:[0;0;0;0])(0:[0;0;0;0])"}));

    // Disabled, the later one leaves its raw key to the earlier one; enabled
    // again, it takes it back.
    Log.Clear();
    second->SetEnabled(false);
    Check(Activated);
    second->SetEnabled(true);
    Check(Activated);
    EXPECT_EQ(Log.Lines(), (Lines{"First Activated (1:[65;0;0;0])(0:[0;0;0;0])(0:[0;0;0;0])",
                                  "Second Activated (1:[65;0;0;0])(0:[0;0;0;0])(0:[0;0;0;0])"}));

    // A key without inputs matches every check of its mode, even with nothing held.
    Log.Clear();
    Ctrl->RemoveHotKey("First");
    Ctrl->RemoveHotKey(second);
    HotKey("Any", {});
    Keys->Buffer()->Clear();
    Check(Activated);
    Check(Deactivated);  // no key fires on release: that map is empty
    Check(Activated);
    EXPECT_EQ(Log.Lines(), (Lines{"Any Activated (0:[0;0;0;0])(0:[0;0;0;0])(0:[0;0;0;0])",
                                  "Any Activated (0:[0;0;0;0])(0:[0;0;0;0])(0:[0;0;0;0])"}));
}

TEST_F(InputMatching, LockTimeGatesPressAndRelease) {
    for (int releaseAfter : {60, 150}) {
        SCOPED_TRACE(releaseAfter);
        Log.Clear();
        Ctrl->HotKeys()->Clear();
        TTavolinHotKeyItem* key = HotKey("Jump", {VK_A}, 100);
        key->SetTriggerOnDeactivate(true);
        Clock.Advance(1000);
        // Held at 0, 50, 100 and 200 ms: fires at 0, 100 and 200.
        Set(VK_A, Activated);
        for (int step : {0, 50, 50, 100}) {
            Clock.Advance(step);
            Pass();
            Log.Lines();
        }
        ASSERT_EQ(Log.Lines().size(), 3u);
        // Released: fires only when the lock time has passed since the last firing.
        Clock.Advance(releaseAfter);
        Tap(VK_A, Deactivated);
        Lines expected(3, "Jump Activated (1:[65;0;0;0])(0:[0;0;0;0])(0:[0;0;0;0])");
        if (releaseAfter >= 100) expected.push_back("Jump Deactivated (1:[65;0;0;0])(0:[0;0;0;0])(0:[0;0;0;0])");
        EXPECT_EQ(Log.Lines(), expected);
        // The released key took part in one check and is gone.
        EXPECT_FALSE(Keys->Buffer()->Contains(VK_A));
        Clock.Advance(1000);
        Pass();
        EXPECT_EQ(Log.Lines(), expected);
    }
}

TEST_F(InputMatching, SequencesMatchTheLatestEntriesWithinTheirWindow) {
    TTavolinHotKeyItem* a = HotKey("A", {VK_A});
    TTavolinHotKeyItem* b = HotKey("B", {VK_B});
    HotKey("C", {VK_C});
    TTavolinInputSequenceItem* sequence = Ctrl->AddSequence("AB", {a, b});
    ASSERT_NE(sequence, nullptr);
    Log.Watch(sequence);
    ASSERT_EQ(sequence->Sensitivity(), 500);

    struct TCase {
        std::string Name;
        std::vector<std::pair<int, std::int64_t>> Presses;  // wait, then key
        bool Fires;
    };
    const std::vector<TCase> cases = {
        {"within 400 ms", {{0, VK_A}, {400, VK_B}}, true},
        {"600 ms apart", {{0, VK_A}, {600, VK_B}}, false},
        {"another key between", {{0, VK_A}, {100, VK_C}, {100, VK_B}}, false},
        {"first step repeated", {{0, VK_B}, {100, VK_A}, {100, VK_B}}, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Log.Clear();
        Ctrl->ClearSequenceBuffer();
        Keys->Buffer()->Clear();
        for (auto [wait, code] : c.Presses) {
            Clock.Advance(wait);
            Tap(code);
            Tap(code, Deactivated);
        }
        EXPECT_EQ(Log.Has("sequence AB"), c.Fires);
        if (c.Fires) {
            EXPECT_EQ(Log.Lines().back(), "sequence AB");
            EXPECT_TRUE(Ctrl->SequenceBuffer().empty());
        } else {
            EXPECT_EQ(Ctrl->SequenceBuffer().size(), c.Presses.size());
        }
    }
    // After a firing the presses must be repeated in full.
    Log.Clear();
    Ctrl->ClearSequenceBuffer();
    Tap(VK_A);
    Tap(VK_A, Deactivated);
    Tap(VK_B);
    Tap(VK_B, Deactivated);
    Tap(VK_B);
    EXPECT_EQ(Log.Lines(), (Lines{"A Activated (1:[65;0;0;0])(0:[0;0;0;0])(0:[0;0;0;0])",
                                  "B Activated (1:[66;0;0;0])(0:[0;0;0;0])(0:[0;0;0;0])", "sequence AB",
                                  "B Activated (1:[66;0;0;0])(0:[0;0;0;0])(0:[0;0;0;0])"}));
    EXPECT_EQ(Buffered(), (Lines{"B"}));

    // The buffer keeps the 16 latest entries.
    for (int i = 0; i < 20; ++i) {
        Tap(VK_C);
        Tap(VK_C, Deactivated);
    }
    EXPECT_EQ(Ctrl->SequenceBuffer().size(), TTavolinInputThread::SequenceBufferLimit);
}

// A release that arrives between the release check and the check of the
// active inputs still takes part in the next release check.
TEST_F(InputMatching, AReleaseWaitsForTheNextReleaseCheck) {
    TTavolinHotKeyItem* held = HotKey("held", {VK_W});
    TTavolinHotKeyItem* released = HotKey("released", {VK_W});
    released->SetTriggerOnActivate(false);
    released->SetTriggerOnDeactivate(true);
    Set(VK_W, Activated);
    Check(Deactivated);
    Set(VK_W, Deactivated);  // the release comes in now
    Check(Activated);
    EXPECT_TRUE(Keys->Buffer()->Contains(VK_W));
    Check(Deactivated);
    EXPECT_EQ(Log.Lines(), (Lines{"released Deactivated (1:[87;0;0;0])(0:[0;0;0;0])(0:[0;0;0;0])"}));
    EXPECT_FALSE(Keys->Buffer()->Contains(VK_W));
    // With no hot key for releases, the release check still discards them.
    Ctrl->RemoveHotKey(released);
    Set(VK_W, Deactivated);
    Check(Deactivated);
    EXPECT_FALSE(Keys->Buffer()->Contains(VK_W));
    (void)held;
}

TEST_F(InputMatching, AddSequenceLimits) {
    std::vector<TTavolinHotKeyItem*> keys;
    for (int i = 0; i < 20; ++i) keys.push_back(HotKey("K" + std::to_string(i), {VK_A + i}));
    EXPECT_EQ(Ctrl->AddSequence("S", {}), nullptr);
    EXPECT_EQ(Ctrl->Sequences()->Count(), 0);
    TTavolinInputSequenceItem* sequence = Ctrl->AddSequence("S", keys);
    ASSERT_NE(sequence, nullptr);
    ASSERT_EQ(sequence->HotKeys()->Count(), 16);
    EXPECT_EQ(sequence->HotKeys()->Step(15)->HotKey(), keys[15]);
    EXPECT_EQ(sequence->DisplayName(), "S");
}

TEST_F(InputMatching, ADisabledControllerChangesNothing) {
    HotKey("W", {VK_W});
    Set(VK_W, Activated);
    Set(VK_A, Deactivated);
    Ctrl->SetEnabled(false);
    Pass();
    EXPECT_TRUE(Log.Lines().empty());
    EXPECT_TRUE(Ctrl->SequenceBuffer().empty());
    EXPECT_TRUE(Keys->Buffer()->Contains(VK_A));
    // Device events are dropped as well.
    Ctrl->DispatchKeyMessage(Activated, VK_W);
    Fw::CheckSynchronize();
    EXPECT_TRUE(Log.Lines().empty());
    Ctrl->SetEnabled(true);
    Pass();
    EXPECT_EQ(Log.Lines().size(), 1u);
    EXPECT_FALSE(Keys->Buffer()->Contains(VK_A));
}

TEST_F(InputMatching, FreedHotKeysAndActionsLeaveNoTrace) {
    TTavolinHotKeyItem* a = HotKey("A", {VK_A});
    TTavolinHotKeyItem* b = HotKey("B", {VK_B});
    TTavolinInputSequenceItem* sequence = Ctrl->AddSequence("AB", {a, b});
    Log.Watch(sequence);
    auto* action = Fw::Create<Fw::TBasicAction>(nullptr);
    action->SetName("Act");
    action->OnExecute = Fw::TNotifyEvent::Bind<&TEventLog::ActionRun>(&Log);
    a->SetAction(action);
    sequence->SetAction(action);

    // The action runs after the hot key's event.
    Tap(VK_A);
    EXPECT_EQ(Log.Lines(), (Lines{"A Activated (1:[65;0;0;0])(0:[0;0;0;0])(0:[0;0;0;0])", "action Act"}));

    // A pending firing of a removed hot key never runs; the key leaves the
    // sequence buffer and the sequence's steps.
    Log.Clear();
    Set(VK_A, Deactivated);
    Clock.Advance(100);
    Ctrl->InputThread()->CheckForHotKeys(Activated);  // nothing fires: A is released
    Set(VK_A, Activated);
    Ctrl->InputThread()->CheckForHotKeys(Activated);  // A fires, queued
    ASSERT_EQ(Buffered(), (Lines{"A", "A"}));
    Ctrl->RemoveHotKey("A");
    Fw::CheckSynchronize();
    EXPECT_TRUE(Log.Lines().empty());
    EXPECT_TRUE(Ctrl->SequenceBuffer().empty());
    EXPECT_EQ(sequence->HotKeys()->Step(0)->HotKey(), nullptr);
    EXPECT_EQ(sequence->HotKeys()->Step(1)->HotKey(), b);
    // A step without hot key never matches.
    Tap(VK_B);
    EXPECT_FALSE(Log.Has("sequence AB"));

    // A freed action is cleared from the sequence that used it.
    EXPECT_EQ(sequence->Action(), action);
    action->Free();
    EXPECT_EQ(sequence->Action(), nullptr);
}

TEST_F(InputMatching, FreeingTheControllerWithdrawsPendingCalls) {
    HotKey("W", {VK_W});
    Set(VK_W, Activated);
    Ctrl->InputThread()->CheckForHotKeys(Activated);
    Fw::FreeAndNil(Ctrl);
    Fw::CheckSynchronize();
    EXPECT_TRUE(Log.Lines().empty());
}

TEST_F(InputMatching, AnInvalidModeEndsTheCheckWithAnError) {
    HotKey("W", {VK_W});
    try {
        Ctrl->InputThread()->CheckForHotKeys(static_cast<TTavolinInputMode>(7));
        FAIL() << "no exception";
    } catch (const Fw::Exception& e) {
        EXPECT_EQ(e.Message(), "TTavolinInputThread.CheckForHotKeys: invalid input mode");
    }
}

TEST_F(InputMatching, PersistentMessageQueries) {
    Fw::TPoint pos{7, 7};
    EXPECT_FALSE(Ctrl->GetLastMousePosition(pos));
    EXPECT_EQ(pos, (Fw::TPoint{0, 0}));
    TTavolinInputMessage move = TTavolinInputMessage::Create(Mouse, Activated);
    move.Code = InputCode::MouseMove;
    move.Persistent = true;
    move.Data = Fw::TValue::From(Fw::TPoint{640, 384});
    Pointer->Buffer()->Add(move);
    EXPECT_TRUE(Ctrl->GetLastMousePosition(pos));
    EXPECT_EQ(pos, (Fw::TPoint{640, 384}));
    // No game-pad handler: nothing to report.
    Fw::TPoint triggers{1, 1};
    EXPECT_FALSE(Ctrl->GetLastGamePadTriggers(triggers));
    EXPECT_EQ(triggers, (Fw::TPoint{0, 0}));
    // The cursor request goes to the mouse handler.
    Ctrl->SetCursorPos(Fw::TPoint{10, 20});
    ASSERT_EQ(Pointer->CursorMoves.size(), 1u);
    EXPECT_EQ(Pointer->CursorMoves[0], (Fw::TPoint{10, 20}));
}

TEST_F(InputMatching, DeviceEventsRaiseTheirComponentEvents) {
    using S = TTavolinMouseState;
    using B = TTavolinGamePadButton;
    const Fw::TPointF at{12, 34};
    const TTavolinMouseStates left{S::LButtonDown};
    Ctrl->DispatchMouseMessage(S::RButtonUp, left, at, 0);
    Ctrl->DispatchMouseMessage(S::X2ButtonDblClick, {}, at, 0);
    Ctrl->DispatchMouseMessage(S::MouseMove, {}, at, 0);
    Ctrl->DispatchMouseMessage(S::MouseWheel, {}, at, -120);
    Ctrl->DispatchMouseMessage(S::MButtonDown, {}, at, 0);
    Ctrl->DispatchGamePadMessage(InputCode::GamePadConnect, {}, Activated, {}, 2);
    Ctrl->DispatchGamePadMessage(InputCode::GamePadDisconnect, {}, Activated, {}, 3);
    Ctrl->DispatchGamePadMessage(KeyCodeFromGamePadButton(B::ButtonY), TTavolinGamePadButtons{B::ButtonY}, Activated,
                                 {}, 0);
    Ctrl->DispatchGamePadMessage(KeyCodeFromGamePadButton(B::DPadUp), {}, Deactivated, {}, 0);
    Ctrl->DispatchGamePadMessage(InputCode::GamePadLeftTrigger, {}, Activated, Fw::TPointF{199.6f, 0}, 5);
    Ctrl->DispatchGamePadMessage(InputCode::GamePadLeftThumbStick, {}, Activated, Fw::TPointF{0.5f, 0}, 0);
    Fw::CheckSynchronize();
    EXPECT_EQ(Log.Lines(), (Lines{"mouse up 12,34 states 1", "mouse double click", "mouse move 12,34", "wheel -120",
                                  "mouse down 12,34", "connect 200001 user 2", "disconnect 200002 user 3",
                                  "button down 200012 buttons 32768", "button up 200003",
                                  "trigger 200020 value 200 flags 5", "stick 200030"}));

    // Mouse and game-pad handlers that fail are logged; key handlers are not guarded.
    struct TThrower : Fw::TObject {
        void Mouse(Fw::TObject*, TTavolinMouseStates, Fw::TPointF) { throw Fw::Exception("boom"); }
        void Key(Fw::TObject*, int) { throw Fw::Exception("key boom"); }
    } thrower;
    Ctrl->OnMouseDown = TTavolinInputMouseEvent::Bind<&TThrower::Mouse>(&thrower);
    Ctrl->OnKeyDown = TTavolinInputKeyEvent::Bind<&TThrower::Key>(&thrower);
    Fw::Log::TCapture capture;
    EXPECT_NO_THROW(Ctrl->DispatchMouseMessage(S::LButtonDown, {}, at, 0));
    EXPECT_EQ(capture.Lines(), std::vector<std::string>{"unexpected mouse event error: boom"});
    EXPECT_THROW(Ctrl->DispatchKeyMessage(Activated, VK_W), Fw::Exception);
}

// A hot key or sequence removed while its firing runs on the main thread,
// from its own event or on another thread meanwhile: it leaves the
// controller at once, its action is skipped, and it is freed once the
// firing returns (its event still reads it after the removal).
TEST_F(InputMatching, AHotKeyRemovedWhileItFiresSkipsItsActionAndGoesAfterIt) {
    enum class TWay {
        OwnEvent,         // RemoveHotKey from the hot key's own event
        OtherThread,      // RemoveHotKey on another thread during the event
        ByNameElsewhere,  // RemoveHotKey by name on another thread
        ClearedElsewhere, // the hot keys replaced by none on another thread
        SequenceElsewhere // a sequence's firing; the sequences replaced by none elsewhere
    };
    struct TRemover : Fw::TObject {
        TTavolinInputController* Ctrl = nullptr;
        TWay Way = TWay::OwnEvent;
        int Calls = 0;
        std::string ReadBack;
        void Remove(Fw::TCollectionItem* AItem) {
            const auto remove = [this, AItem] {
                switch (Way) {
                    case TWay::OwnEvent:
                    case TWay::OtherThread: Ctrl->RemoveHotKey(static_cast<TTavolinHotKeyItem*>(AItem)); break;
                    case TWay::ByNameElsewhere: Ctrl->RemoveHotKey("W"); break;
                    case TWay::ClearedElsewhere: {
                        TTavolinHotKeyCollection none(nullptr);
                        Ctrl->SetHotKeys(&none);
                        break;
                    }
                    case TWay::SequenceElsewhere: {
                        TTavolinInputSequenceCollection none(nullptr);
                        Ctrl->SetSequences(&none);
                        break;
                    }
                }
            };
            if (Way == TWay::OwnEvent)
                remove();
            else
                std::thread(remove).join();
        }
        void Fired(TTavolinHotKeyItem* AItem, const TTavolinHotKeyRaw&, TTavolinInputMode) {
            ++Calls;
            Remove(AItem);
            EXPECT_EQ(Ctrl->HotKeys()->Count(), 0);
            ReadBack = AItem->Name();  // still there until the firing returns
        }
        void SequenceFired(TTavolinInputSequenceItem* ASequence) {
            ++Calls;
            Remove(ASequence);
            EXPECT_EQ(Ctrl->Sequences()->Count(), 0);
            ReadBack = ASequence->GetDisplayName();
        }
    };
    struct TRow {
        const char* Name;
        TWay Way;
        const char* ReadBack;
    } rows[] = {
        {"its own event", TWay::OwnEvent, "W"},
        {"another thread", TWay::OtherThread, "W"},
        {"by name on another thread", TWay::ByNameElsewhere, "W"},
        {"replaced on another thread", TWay::ClearedElsewhere, "W"},
        {"a sequence replaced on another thread", TWay::SequenceElsewhere, "WW"},
    };
    auto* action = Fw::Create<Fw::TBasicAction>(nullptr);
    action->SetName("Act");
    action->OnExecute = Fw::TNotifyEvent::Bind<&TEventLog::ActionRun>(&Log);
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        Log.Clear();
        Ctrl->ClearSequenceBuffer();
        TRemover remover;
        remover.Ctrl = Ctrl;
        remover.Way = row.Way;
        TTavolinHotKeyItem* key = HotKey("W", {VK_W});
        if (row.Way == TWay::SequenceElsewhere) {
            TTavolinInputSequenceItem* sequence = Ctrl->AddSequence("WW", {key, key});
            sequence->SetAction(action);
            sequence->OnTriggered = TOnTavolinInputSequenceTriggered::Bind<&TRemover::SequenceFired>(&remover);
            Tap(VK_W, Deactivated);
            Tap(VK_W);
            Tap(VK_W, Deactivated);
            Tap(VK_W);
            Ctrl->HotKeys()->Clear();
        } else {
            key->SetAction(action);
            key->OnTriggered = TTavolinOnHotKeyTriggered::Bind<&TRemover::Fired>(&remover);
            Tap(VK_W);
        }
        EXPECT_EQ(remover.Calls, 1);
        EXPECT_EQ(remover.ReadBack, row.ReadBack);
        EXPECT_EQ(Ctrl->HotKeys()->Count(), 0);
        EXPECT_EQ(Ctrl->Sequences()->Count(), 0);
        EXPECT_FALSE(Log.Has("action Act"));
        Tap(VK_W, Deactivated);
    }
    action->Free();
}

}  // namespace MatchingTestFile

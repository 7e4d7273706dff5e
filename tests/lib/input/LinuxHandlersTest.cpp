// The keyboard and mouse handlers over the input hub, headless: records are
// posted to the hub as a window would, and come back as controller events,
// buffered messages and hot keys.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <thread>

#include "TestHandlers.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/Time.h"
#include "lib/input/Tavolin.Controller.Input.GamePad.Linux.h"
#include "lib/input/Tavolin.Controller.Input.Keyboard.Linux.h"
#include "lib/input/Tavolin.Controller.Input.Mouse.Linux.h"
#include "platform/input/InputHub.h"
#include "platform/input/XInput.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace LinuxHandlersTestFile {

using namespace Tavolin;
using namespace Platform::Input;
using InputTest::PumpUntil;
using InputTest::TEventLog;

namespace {

constexpr auto Keyboard = TTavolinInputDeviceType::Keyboard;
constexpr auto Mouse = TTavolinInputDeviceType::Mouse;
constexpr auto Activated = TTavolinInputMode::Activated;
constexpr auto Deactivated = TTavolinInputMode::Deactivated;
constexpr std::uint32_t VK_W = 87;

// Registers the keyboard and mouse handler classes for a scope.
class TLinuxClassesScope {
public:
    TLinuxClassesScope() {
        ResetState();
        TTavolinInputController::RegisterHandlerClass(ControllerInputKeyboardLinux::HandlerClass());
        TTavolinInputController::RegisterHandlerClass(ControllerInputMouseLinux::HandlerClass());
    }
    ~TLinuxClassesScope() {
        TTavolinInputController::UnregisterHandlerClass(ControllerInputMouseLinux::HandlerClass());
        TTavolinInputController::UnregisterHandlerClass(ControllerInputKeyboardLinux::HandlerClass());
        ResetState();
    }
};

// Waits until the handler has started a whole poll after this call.
bool WaitForPoll(TTavolinInputHandler* AHandler) {
    const std::int64_t start = AHandler->PollCount();
    return PumpUntil([&] { return AHandler->PollCount() >= start + 2; });
}

class LinuxHandlers : public testing::Test {
protected:
    void SetUp() override {
        Ctrl = Fw::Create<TTavolinInputController>(nullptr);
        Log.Watch(Ctrl);
    }
    void TearDown() override {
        Fw::FreeAndNil(Ctrl);
        Fw::CheckSynchronize();
    }
    void Start(TTavolinInputDeviceTypes ADevices) {
        Ctrl->SetSupported(ADevices);
        Ctrl->SetEnabled(true);
        int hooks = 0;
        for (TTavolinInputHandler* h : Ctrl->Handlers()) hooks += h->Kind() == Keyboard || h->Kind() == Mouse;
        ASSERT_TRUE(PumpUntil([&] {
            return InstalledHooks(THookKind::Keyboard) + InstalledHooks(THookKind::Mouse) == hooks;
        }));
    }
    int Count(const std::string& ALine) const {
        int n = 0;
        for (const std::string& line : Log.Lines()) n += line == ALine;
        return n;
    }

    TLinuxClassesScope Classes;
    TTavolinInputController* Ctrl = nullptr;
    TEventLog Log;
};

}  // namespace

TEST_F(LinuxHandlers, HeldKeyRepeatsEveryPollOnTheSteppedClock) {
    Fw::TSteppedClock clock(1'000'000'000);
    Fw::TClockOverride over(clock);
    Start(TTavolinInputDeviceTypes{Keyboard});
    TTavolinInputHandler* keyboard = Ctrl->GetHandler(Keyboard);
    ASSERT_NE(keyboard, nullptr);

    // Nothing is due before the clock moves, so each step gives one poll.
    auto step = [&] {
        const std::int64_t polls = keyboard->PollCount();
        clock.Advance(10);
        keyboard->Wake();
        ASSERT_TRUE(PumpUntil([&] { return keyboard->PollCount() == polls + 1; }));
    };
    Post(TInputRecord::Key(WM_KEYDOWN, VK_W, 26));
    EXPECT_TRUE(KeyDown(VK_W));
    for (int i = 0; i < 100; ++i) step();
    Post(TInputRecord::Key(WM_KEYUP, VK_W, 26));
    step();
    ASSERT_TRUE(PumpUntil([&] { return Count("up 87") == 1; }));
    Fw::CheckSynchronize();
    EXPECT_EQ(Count("down 87"), 100);
    EXPECT_EQ(Count("up 87"), 1);
    EXPECT_FALSE(KeyDown(VK_W));
    EXPECT_TRUE(Log.AllOnMainThread());

    // The last message is the release, with the record's time, the message
    // number and the scan code.
    TTavolinInputMessage message;
    if (keyboard->Buffer()->Get(VK_W, message)) {  // the input thread may have taken it
        EXPECT_EQ(message.Mode, Deactivated);
        EXPECT_EQ(message.WParam, WM_KEYUP);
        EXPECT_EQ(message.LParam, 26);
        EXPECT_EQ(message.Time, static_cast<std::uint32_t>(Fw::GetTickCount64()) - 10);
    }
}

TEST_F(LinuxHandlers, TapWithinOnePollOnlyReleases) {
    Start(TTavolinInputDeviceTypes{Keyboard});
    TTavolinHotKeyItem* pressed = Ctrl->AddHotKey("pressed");
    pressed->AddInput(Keyboard, VK_W);
    TTavolinHotKeyItem* released = Ctrl->AddHotKey("released");
    released->AddInput(Keyboard, VK_W);
    released->SetTriggerOnActivate(false);
    released->SetTriggerOnDeactivate(true);
    Log.Watch(pressed);
    Log.Watch(released);

    PostBatch({TInputRecord::Key(WM_KEYDOWN, VK_W), TInputRecord::Key(WM_KEYUP, VK_W)});
    ASSERT_TRUE(PumpUntil([&] { return Count("up 87") == 1; }));
    ASSERT_TRUE(PumpUntil([&] { return Log.Has("released Deactivated (1:[87;0;0;0])(0:[0;0;0;0])(0:[0;0;0;0])"); }));
    ASSERT_TRUE(WaitForPoll(Ctrl->GetHandler(Keyboard)));
    Fw::CheckSynchronize(50);
    EXPECT_EQ(Count("down 87"), 0);
    EXPECT_EQ(Count("up 87"), 1);
    for (const std::string& line : Log.Lines()) EXPECT_EQ(line.rfind("pressed", 0), std::string::npos) << line;
}

TEST_F(LinuxHandlers, NothingIsRecordedWhileDisabled) {
    Start(TTavolinInputDeviceTypes{Keyboard, Mouse});
    TTavolinInputHandler* keyboard = Ctrl->GetHandler(Keyboard);
    TTavolinInputHandler* mouse = Ctrl->GetHandler(Mouse);
    keyboard->SetEnabled(false);
    mouse->SetEnabled(false);
    Post(TInputRecord::Key(WM_KEYDOWN, VK_W));
    Post(TInputRecord::MouseEvent(WM_LBUTTONDOWN, 5, 5));
    keyboard->SetEnabled(true);
    mouse->SetEnabled(true);
    ASSERT_TRUE(WaitForPoll(keyboard));
    ASSERT_TRUE(WaitForPoll(mouse));
    Fw::CheckSynchronize(20);
    EXPECT_TRUE(Log.Lines().empty());
    EXPECT_EQ(keyboard->Buffer()->Count(), 0);
    EXPECT_EQ(mouse->Buffer()->Count(), 0);
    // Enabled again, it hears what comes now.
    Post(TInputRecord::Key(WM_KEYUP, VK_W));
    ASSERT_TRUE(PumpUntil([&] { return Count("up 87") == 1; }));
}

// Key sequences from real key presses: a key held at least 70 ms stays in
// the buffer over several polls, and every check it takes part in may fire
// its hot key and record it in the sequence buffer. With a lock time longer
// than a press (1 s) each press is recorded once, so a sequence of three
// keys typed within its window fires; typed too slowly, or with another hot
// key between, it does not; typed twice, it fires twice. Each press is held
// until the input thread has matched it (on a busy machine the handler may
// poll, or the input thread check, only after a 70 ms press has ended, and
// the press would be lost), then let go of at once; the lock time and the
// window leave a busy machine room for late polls and checks, the gaps keep
// two presses of one key a lock time apart.
TEST_F(LinuxHandlers, SequencesFireFromKeysHeldLikeTypedOnes) {
    Start(TTavolinInputDeviceTypes{Keyboard});
    std::map<char, TTavolinHotKeyItem*> keys;
    for (char k : {'A', 'B', 'C', 'D'}) {
        TTavolinHotKeyItem* key = Ctrl->AddHotKey(std::string(1, k));
        key->AddInput(Keyboard, static_cast<std::int64_t>(k));
        key->SetLockTime(1000);
        Log.Watch(key);
        keys[k] = key;
    }
    TTavolinInputSequenceItem* sequence = Ctrl->AddSequence("ABC", {keys['A'], keys['B'], keys['C']});
    ASSERT_NE(sequence, nullptr);
    // Wide enough for a loaded machine; the slow row leaves far more.
    sequence->SetSensitivity(3000);
    Log.Watch(sequence);

    struct TRow {
        const char* Name;
        const char* Keys;
        int GapMs;  // between a release and the next press
        int Fired;
    };
    const TRow rows[] = {
        {"typed within the window", "ABC", 300, 1},
        {"typed too slowly", "ABC", 1600, 0},
        {"another hot key between", "ABDC", 300, 0},
        {"typed twice", "ABCABC", 300, 2},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        Fw::CheckSynchronize(200);
        Ctrl->ClearSequenceBuffer();
        Log.Clear();
        std::map<char, int> presses;
        for (const char* k = row.Keys; *k != '\0'; ++k) {
            const auto code = static_cast<std::uint32_t>(*k);
            TTavolinHotKeyItem* key = keys[*k];
            const std::int64_t matched = key->LastTriggerTime();
            Post(TInputRecord::Key(WM_KEYDOWN, code));
            std::this_thread::sleep_for(std::chrono::milliseconds(70));
            ASSERT_TRUE(PumpUntil([&] { return key->LastTriggerTime() != matched; }));
            Post(TInputRecord::Key(WM_KEYUP, code));
            ++presses[*k];
            if (k[1] != '\0') std::this_thread::sleep_for(std::chrono::milliseconds(row.GapMs));
        }
        // Every press fired its hot key once: no more, however many checks
        // it lasted.
        auto fired = [&](char AKey) {
            int n = 0;
            for (const std::string& line : Log.Lines()) n += line.rfind(std::string(1, AKey) + " Activated ", 0) == 0;
            return n;
        };
        const char last = row.Keys[std::strlen(row.Keys) - 1];
        ASSERT_TRUE(PumpUntil([&] { return fired(last) == presses[last]; }));
        // A sequence fired by the last press is queued right after its hot key.
        Fw::CheckSynchronize(200);
        for (const auto& [key, count] : presses) EXPECT_EQ(fired(key), count) << key;
        EXPECT_EQ(Count("sequence ABC"), row.Fired);
    }
}

namespace {

struct TMouseRow {
    const char* Name;
    std::vector<TInputRecord> Records;
    // The buffer afterwards: code and mode of each message, ascending.
    std::vector<std::pair<std::int64_t, TTavolinInputMode>> Buffer;
};

std::uint32_t HighWord(int AValue) { return static_cast<std::uint32_t>(static_cast<std::uint16_t>(AValue)) << 16; }

}  // namespace

// The mouse hook's table, on a handler without a controller (no input thread
// takes the released messages away).
TEST(LinuxMouseHandler, HookTable) {
    TLinuxClassesScope classes;
    using R = TInputRecord;
    const std::vector<TMouseRow> rows = {
        {"move", {R::MouseEvent(WM_MOUSEMOVE, 10, 20)}, {{0x100001, Activated}}},
        {"left down", {R::MouseEvent(WM_LBUTTONDOWN, 1, 1)}, {{0x100002, Activated}}},
        {"left click", {R::MouseEvent(WM_LBUTTONDOWN, 1, 1), R::MouseEvent(WM_LBUTTONUP, 1, 1)},
         {{0x100002, Deactivated}}},
        {"double click released",
         {R::MouseEvent(WM_LBUTTONDOWN, 1, 1), R::MouseEvent(WM_LBUTTONDBLCLK, 1, 1),
          R::MouseEvent(WM_LBUTTONUP, 1, 1)},
         {{0x100002, Deactivated}, {0x100003, Deactivated}}},
        {"right double click",
         {R::MouseEvent(WM_RBUTTONDOWN, 1, 1), R::MouseEvent(WM_RBUTTONDBLCLK, 1, 1)},
         {{0x100004, Activated}, {0x100005, Activated}}},
        {"middle click", {R::MouseEvent(WM_MBUTTONDOWN, 1, 1), R::MouseEvent(WM_MBUTTONUP, 1, 1)},
         {{0x100006, Deactivated}}},
        {"up without down", {R::MouseEvent(WM_RBUTTONUP, 1, 1)}, {}},
        {"wheel stays", {R::MouseEvent(WM_MOUSEWHEEL, 1, 1, HighWord(-120))}, {{0x10000C, Activated}}},
        {"wheel until move",
         {R::MouseEvent(WM_MOUSEWHEEL, 1, 1, HighWord(120)), R::MouseEvent(WM_MOUSEMOVE, 2, 2)},
         {{0x100001, Activated}}},
        {"wheel until button up",
         {R::MouseEvent(WM_LBUTTONDOWN, 1, 1), R::MouseEvent(WM_MOUSEWHEEL, 1, 1, HighWord(120)),
          R::MouseEvent(WM_LBUTTONUP, 1, 1)},
         {{0x100002, Deactivated}}},
        {"wheel until anything else",
         {R::MouseEvent(WM_MOUSEWHEEL, 1, 1, HighWord(120)), R::MouseEvent(0x2A3, 1, 1)}, {}},
        {"x1 down", {R::MouseEvent(WM_XBUTTONDOWN, 1, 1, HighWord(1))}, {{0x100008, Activated}}},
        {"x2 down", {R::MouseEvent(WM_XBUTTONDOWN, 1, 1, HighWord(2))}, {{0x10000A, Activated}}},
        {"x2 double click",
         {R::MouseEvent(WM_XBUTTONDOWN, 1, 1, HighWord(2)), R::MouseEvent(WM_XBUTTONDBLCLK, 1, 1, HighWord(2))},
         {{0x10000A, Activated}, {0x10000B, Activated}}},
        {"x button up releases both",
         {R::MouseEvent(WM_XBUTTONDOWN, 1, 1, HighWord(1)), R::MouseEvent(WM_XBUTTONDOWN, 1, 1, HighWord(2)),
          R::MouseEvent(WM_XBUTTONUP, 1, 1, HighWord(1))},
         {{0x100008, Deactivated}, {0x10000A, Deactivated}}},
    };
    for (const TMouseRow& row : rows) {
        SCOPED_TRACE(row.Name);
        std::unique_ptr<TTavolinLinuxMouseHandler> handler(Fw::CreateThread<TTavolinLinuxMouseHandler>(nullptr));
        handler->SetEnabled(true);
        ASSERT_TRUE(PumpUntil([&] { return InstalledHooks(THookKind::Mouse) == 1; }));
        PostBatch(row.Records);
        ASSERT_TRUE(WaitForPoll(handler.get()));
        std::vector<std::pair<std::int64_t, TTavolinInputMode>> buffer;
        for (std::int64_t code = 0x100001; code <= 0x10000C; ++code) {
            TTavolinInputMessage m;
            if (handler->Buffer()->Get(code, m)) buffer.emplace_back(code, m.Mode);
        }
        EXPECT_EQ(buffer, row.Buffer);
        handler.reset();
        EXPECT_EQ(InstalledHooks(THookKind::Mouse), 0);
    }
}

TEST_F(LinuxHandlers, MouseEventsAndMessages) {
    Start(TTavolinInputDeviceTypes{Mouse});
    TTavolinInputHandler* mouse = Ctrl->GetHandler(Mouse);
    PostBatch({TInputRecord::MouseEvent(WM_MOUSEMOVE, 30, 40),
               TInputRecord::MouseEvent(WM_LBUTTONDOWN, 30, 40),
               TInputRecord::MouseEvent(WM_LBUTTONDBLCLK, 30, 40),
               TInputRecord::MouseEvent(WM_LBUTTONUP, 31, 40),
               TInputRecord::MouseEvent(WM_MOUSEWHEEL, 31, 40, HighWord(-240))});
    ASSERT_TRUE(PumpUntil([&] { return Log.Lines().size() >= 5; }));
    Fw::CheckSynchronize(20);
    EXPECT_EQ(Log.Lines(), (std::vector<std::string>{"mouse move 30,40", "mouse down 30,40", "mouse double click",
                                                     "mouse up 31,40 states 0", "wheel -240"}));
    // The wheel message carries the delta; the move message the point.
    TTavolinInputMessage wheel;
    ASSERT_TRUE(mouse->Buffer()->Get(0x10000C, wheel));
    EXPECT_EQ(wheel.Data.AsType<int>(), -240);
    EXPECT_EQ(wheel.WParam, WM_MOUSEWHEEL);
    Fw::TPoint last;
    ASSERT_TRUE(Ctrl->GetLastMousePosition(last));
    EXPECT_EQ(last, (Fw::TPoint{30, 40}));
}

TEST_F(LinuxHandlers, ButtonStatesFollowTheKeyState) {
    Start(TTavolinInputDeviceTypes{Mouse});
    PostBatch({TInputRecord::MouseEvent(WM_RBUTTONDOWN, 0, 0), TInputRecord::MouseEvent(WM_XBUTTONDOWN, 0, 0, HighWord(2))});
    EXPECT_TRUE(KeyDown(VK_RBUTTON));
    EXPECT_TRUE(KeyDown(VK_XBUTTON2));
    EXPECT_EQ(GetAsyncKeyState(VK_RBUTTON) & 0x8000, 0x8000);
    EXPECT_EQ(TTavolinLinuxMouseHandler::CurrentButtonStates(),
              (TTavolinMouseStates{TTavolinMouseState::RButtonDown, TTavolinMouseState::X2ButtonDown}));
    Post(TInputRecord::MouseEvent(WM_LBUTTONUP, 0, 0));  // the left one was not down
    ASSERT_TRUE(PumpUntil([&] { return Log.Lines().size() >= 3; }));
    // RButtonDown (2) and X2ButtonDown (8) in the states of the release.
    EXPECT_EQ(Log.Lines().back(), "mouse up 0,0 states 260");
    Post(TInputRecord::MouseEvent(WM_RBUTTONUP, 0, 0));
    EXPECT_FALSE(KeyDown(VK_RBUTTON));
}

TEST_F(LinuxHandlers, SetCursorPosMovesAtTheNextPollAndEmptiesTheBuffer) {
    Start(TTavolinInputDeviceTypes{Mouse});
    TTavolinInputHandler* mouse = Ctrl->GetHandler(Mouse);
    mouse->SetSensitivity(50);
    PostBatch({TInputRecord::MouseEvent(WM_MOUSEMOVE, 3, 4), TInputRecord::MouseEvent(WM_MBUTTONDOWN, 3, 4)});
    ASSERT_TRUE(PumpUntil([&] { return mouse->Buffer()->Contains(0x100006); }));
    Ctrl->SetCursorPos(Fw::TPoint{200, 100});
    ASSERT_TRUE(WaitForPoll(mouse));
    std::int32_t x = 0, y = 0;
    GetCursorPos(x, y);
    EXPECT_EQ(x, 200);
    EXPECT_EQ(y, 100);
    // Only the move the cursor made is left.
    EXPECT_FALSE(mouse->Buffer()->Contains(0x100006));
    Fw::TPoint last;
    ASSERT_TRUE(Ctrl->GetLastMousePosition(last));
    EXPECT_EQ(last, (Fw::TPoint{200, 100}));
    EXPECT_EQ(mouse->Buffer()->Count(), 1);
}

TEST_F(LinuxHandlers, HookInstallFailureEndsTheThreadWithItsMessage) {
    Fw::Log::TCapture capture;
    Start(TTavolinInputDeviceTypes{});  // the handlers made so far are gone
    FailNextInstall();
    Ctrl->SetSupported(TTavolinInputDeviceTypes{Keyboard});
    TTavolinInputHandler* keyboard = Ctrl->GetHandler(Keyboard);
    ASSERT_NE(keyboard, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return keyboard->Finished(); }));
    EXPECT_TRUE(capture.Contains("<ERROR> TTavolinKeyboardHook CREATION FAILED!"));
    ASSERT_TRUE(keyboard->FatalException());
    try {
        std::rethrow_exception(keyboard->FatalException());
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "TTavolinKeyboardHook CREATION FAILED!");
    }
    EXPECT_EQ(InstalledHooks(THookKind::Keyboard), 0);
    // The controller still goes away cleanly.
}

TEST(InputHub, HookQueueKeepsTheLatestRecords) {
    ResetState();
    int calls = 0;
    std::uint32_t first = 0;
    THook hook(
        THookKind::Keyboard,
        [&](const THookCall& ACall) {
            if (calls++ == 0) first = ACall.Keyboard.VkCode;
        },
        [] { return true; }, [] {});
    ASSERT_TRUE(hook.Install());
    std::vector<TInputRecord> records;
    for (std::uint32_t i = 0; i < THook::QueueLimit + 10; ++i) records.push_back(TInputRecord::Key(WM_KEYUP, i % 256));
    PostBatch(records);
    EXPECT_EQ(hook.Pending(), static_cast<int>(THook::QueueLimit));
    EXPECT_EQ(hook.Pump(), static_cast<int>(THook::QueueLimit));
    EXPECT_EQ(first, 10u);
    // Mouse records never reach a keyboard hook; a filter leaves others queued.
    Post(TInputRecord::MouseEvent(WM_MOUSEMOVE, 1, 1));
    PostBatch({TInputRecord::Key(WM_KEYDOWN, 1), TInputRecord::Key(0x2A0, 2)});
    EXPECT_EQ(hook.Pump(WM_KEYDOWN, WM_UNICHAR), 1);
    EXPECT_EQ(hook.Pending(), 1);
    // The display count.
    EXPECT_TRUE(CursorShown());
    EXPECT_EQ(ShowCursor(false), -1);
    EXPECT_FALSE(CursorShown());
    EXPECT_EQ(ShowCursor(true), 0);
    EXPECT_TRUE(CursorShown());
    ResetState();
}

// The three device handlers wait for their next poll or their device; an
// idle enabled controller leaves the processor alone.
TEST(LinuxHandlersIdle, AnIdleControllerWithTheThreeHandlersStaysCool) {
    const InputTest::TNewThreadsCpu newThreads;
    TLinuxClassesScope classes;
    Platform::Input::RegisterXInputModule();
    TTavolinInputController::RegisterHandlerClass(ControllerInputGamePadLinux::HandlerClass());
    auto* ctrl = Fw::Create<TTavolinInputController>(nullptr);
    ctrl->SetEnabled(true);
    ASSERT_EQ(ctrl->Handlers().Count(), 3);
    ASSERT_TRUE(PumpUntil([&] {
        return InstalledHooks(THookKind::Keyboard) == 1 && InstalledHooks(THookKind::Mouse) == 1 &&
               ctrl->GetHandler(TTavolinInputDeviceType::GamePad)->PollCount() > 5;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double before = newThreads.Seconds();
    const std::int64_t polls = ctrl->GetHandler(TTavolinInputDeviceType::GamePad)->PollCount();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double used = newThreads.Seconds() - before;
    // Over the time that really passed (a loaded machine oversleeps). A
    // thread that spins takes a whole core; polling under a sanitizer on a
    // busy machine takes about a tenth of one.
    EXPECT_LT(used, 0.5 * std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    // Polling goes on (however seldom a busy machine lets it).
    TTavolinInputHandler* pad = ctrl->GetHandler(TTavolinInputDeviceType::GamePad);
    EXPECT_TRUE(PumpUntil([&] { return pad->PollCount() - polls > 30; }));
    ctrl->Free();
    Fw::CheckSynchronize();
    TTavolinInputController::UnregisterHandlerClass(ControllerInputGamePadLinux::HandlerClass());
}

}  // namespace LinuxHandlersTestFile

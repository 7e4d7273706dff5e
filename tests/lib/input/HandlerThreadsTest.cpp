// The controller with running handler threads and its input thread, through
// the test handlers: injected device events come back as events and firings
// on the main thread.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "TestHandlers.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace HandlerThreadsTestFile {

using namespace Tavolin;
using InputTest::PumpUntil;
using InputTest::TEventLog;

namespace {

constexpr auto Keyboard = TTavolinInputDeviceType::Keyboard;
constexpr auto Mouse = TTavolinInputDeviceType::Mouse;
constexpr auto GamePad = TTavolinInputDeviceType::GamePad;
constexpr auto Activated = TTavolinInputMode::Activated;
constexpr std::int64_t VK_W = 87;

class InputThreads : public testing::Test {
protected:
    void SetUp() override {
        Ctrl = Fw::Create<TTavolinInputController>(nullptr);
        Log.Watch(Ctrl);
    }
    void TearDown() override {
        Fw::FreeAndNil(Ctrl);
        Fw::CheckSynchronize();
    }
    template <typename T>
    T* Handler(TTavolinInputDeviceType AKind) {
        return dynamic_cast<T*>(Ctrl->GetHandler(AKind));
    }
    TTavolinHotKeyItem* HotKeyW() {
        TTavolinHotKeyItem* key = Ctrl->AddHotKey("W");
        key->AddInput(Keyboard, VK_W);
        Log.Watch(key);
        return key;
    }

    InputTest::TNewThreadsCpu NewThreads;     // before the controller's threads
    InputTest::THandlerClassesScope Classes;  // before the controller
    TTavolinInputController* Ctrl = nullptr;
    TEventLog Log;
};

// A matching thread whose first wait times out and then sees a handler's
// signal land at once, before the loop goes on.
class TLateSignalThread : public TTavolinInputThread {
public:
    using TTavolinInputThread::TTavolinInputThread;
    ~TLateSignalThread() override {
        Terminate();
        WaitFor();
    }
    std::atomic<bool> Injected{false};
    std::atomic<bool> SeenAfterInjection{false};

protected:
    bool WaitForSignal(std::uint32_t ATimeoutMs) override {
        const bool signalled = TTavolinInputThread::WaitForSignal(ATimeoutMs);
        if (signalled && Injected && !Terminated()) SeenAfterInjection = true;
        if (!signalled && !Injected) {
            Injected = true;
            Signal();
        }
        return signalled;
    }
};

}  // namespace

TEST_F(InputThreads, HandlersFollowSupportedDevices) {
    ASSERT_EQ(Ctrl->Handlers().Count(), 3);
    EXPECT_FALSE(Ctrl->GetEnabled());
    for (TTavolinInputHandler* h : Ctrl->Handlers()) {
        EXPECT_TRUE(h->Enabled());
        EXPECT_TRUE(h->Started());
        EXPECT_EQ(h->Controller(), Ctrl);
        EXPECT_EQ(h->Sensitivity(), 10);
    }
    EXPECT_NE(Handler<InputTest::TTestMouseHandler>(Mouse), nullptr);

    Ctrl->SetEnabled(true);
    auto* keyboard = Handler<InputTest::TTestKeyboardHandler>(Keyboard);
    Ctrl->SetSupported(TTavolinInputDeviceTypes{Keyboard});
    ASSERT_EQ(Ctrl->Handlers().Count(), 1);
    EXPECT_EQ(Ctrl->Handlers()[0]->Kind(), Keyboard);
    EXPECT_NE(Ctrl->Handlers()[0], keyboard);  // a new one
    EXPECT_EQ(Ctrl->GetHandler(Mouse), nullptr);
    EXPECT_FALSE(Ctrl->GetEnabled());
    // Each handler thread set its device up and tore it down on its own thread.
    auto* fresh = Handler<InputTest::TTestKeyboardHandler>(Keyboard);
    ASSERT_TRUE(PumpUntil([&] { return fresh->Setups.load() == 1; }));
}

TEST_F(InputThreads, APressReachesTheMainThreadAsEventAndFiring) {
    HotKeyW();
    Ctrl->SetEnabled(true);
    auto* keyboard = Handler<InputTest::TTestKeyboardHandler>(Keyboard);
    keyboard->Inject(VK_W, Activated);
    EXPECT_TRUE(PumpUntil([&] { return Log.Has("down 87") && Log.Has("W Activated (1:[87;0;0;0])(0:[0;0;0;0])(0:[0;0;0;0])"); }));
    EXPECT_TRUE(Log.AllOnMainThread());

    keyboard->Inject(VK_W, TTavolinInputMode::Deactivated);
    EXPECT_TRUE(PumpUntil([&] { return Log.Has("up 87"); }));
    auto* mouse = Handler<InputTest::TTestMouseHandler>(Mouse);
    mouse->Inject(InputCode::MouseLButton, Activated, Fw::TPointF{3, 4});
    EXPECT_TRUE(PumpUntil([&] { return Log.Has("mouse down 3,4"); }));
    auto* pad = Handler<InputTest::TTestGamePadHandler>(GamePad);
    pad->Inject(InputCode::GamePadLeftThumbStick, Activated, Fw::TPointF{0.5f, -0.25f});
    EXPECT_TRUE(PumpUntil([&] { return Log.Has("stick 200030"); }));
    Fw::TPointF stick{};
    EXPECT_TRUE(PumpUntil([&] { return Ctrl->GetLastGamePadThumbstickPosLeft(stick); }));
    EXPECT_EQ(stick.X, 0.5f);
    EXPECT_EQ(stick.Y, -0.25f);
    EXPECT_TRUE(Log.AllOnMainThread());
}

TEST_F(InputThreads, NothingFiresWhileDisabled) {
    HotKeyW();
    auto* keyboard = Handler<InputTest::TTestKeyboardHandler>(Keyboard);
    keyboard->Inject(VK_W, Activated);
    // The handler polls and buffers, but no event and no firing is raised.
    ASSERT_TRUE(PumpUntil([&] { return keyboard->Buffer()->Contains(VK_W); }));
    PumpUntil([] { return false; }, 300);
    EXPECT_TRUE(Log.Lines().empty());
    EXPECT_TRUE(Ctrl->SequenceBuffer().empty());

    // Enabled, the next poll's event and the next check go through; disabled
    // again, they stop.
    Ctrl->SetEnabled(true);
    keyboard->Inject(VK_W, Activated);
    ASSERT_TRUE(PumpUntil([&] { return Log.Has("down 87") && Log.Lines().size() >= 2; }));
    Ctrl->SetEnabled(false);
    PumpUntil([] { return false; }, 50);
    Log.Clear();
    keyboard->Inject(VK_W, Activated);
    PumpUntil([] { return false; }, 300);
    EXPECT_TRUE(Log.Lines().empty());
}

TEST_F(InputThreads, AThumbStickHandOverDuringDestructionCompletes) {
    Ctrl->SetEnabled(true);
    auto* pad = Handler<InputTest::TTestGamePadHandler>(GamePad);
    pad->Inject(InputCode::GamePadRightThumbStick, Activated, Fw::TPointF{1, 0});
    // The pad thread now waits for the main thread, which frees the controller
    // instead of pumping.
    auto deadline = TavolinTest::EventDeadline();
    while (!pad->InThumbStickDispatch.load() && pad->ThumbStickDispatches.load() == 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Fw::FreeAndNil(Ctrl);
    Fw::CheckSynchronize();
    EXPECT_FALSE(Log.Has("stick 200031"));
}

TEST_F(InputThreads, FreeingWithFiringsPendingRunsNone) {
    for (bool freeController : {false, true}) {
        SCOPED_TRACE(freeController ? "controller freed" : "hot key freed");
        if (Ctrl == nullptr) {
            Ctrl = Fw::Create<TTavolinInputController>(nullptr);
            Log.Watch(Ctrl);
        }
        TTavolinHotKeyItem* key = HotKeyW();
        key->SetLockTime(0);
        Ctrl->SetEnabled(true);
        Log.Clear();
        // Fires without the main thread pumping: the firings stay queued.
        Handler<InputTest::TTestKeyboardHandler>(Keyboard)->Inject(VK_W, Activated);
        auto deadline = TavolinTest::EventDeadline();
        while (key->LastTriggerTime() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_NE(key->LastTriggerTime(), 0);
        if (freeController)
            Fw::FreeAndNil(Ctrl);
        else
            Ctrl->RemoveHotKey(key);
        PumpUntil([] { return false; }, 100);
        for (const std::string& line : Log.Lines()) EXPECT_EQ(line.rfind("W ", 0), std::string::npos) << line;
    }
}

TEST_F(InputThreads, AnIdleControllerDoesNotSpin) {
    Ctrl->SetEnabled(true);
    ASSERT_EQ(Ctrl->Handlers().Count(), 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The figures are taken over the time that really passed (a loaded
    // machine oversleeps).
    using Clock = std::chrono::steady_clock;
    const auto seconds = [](Clock::duration ADuration) { return std::chrono::duration<double>(ADuration).count(); };
    double before = NewThreads.Seconds();
    Clock::time_point t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    double used = NewThreads.Seconds() - before;
    // A thread that spins takes a whole core; polling under a sanitizer on
    // a busy machine takes about a tenth of one.
    EXPECT_LT(used, 0.5 * seconds(Clock::now() - t0));
    // The handlers went on polling meanwhile, and a handler at 50 ms polls
    // no more often than that (however seldom a busy machine lets it).
    TTavolinInputHandler* keyboard = Ctrl->GetHandler(Keyboard);
    EXPECT_TRUE(PumpUntil([&] { return keyboard->PollCount() > 30; }));
    keyboard->SetSensitivity(50);
    std::int64_t start = keyboard->PollCount();
    t0 = Clock::now();
    EXPECT_TRUE(PumpUntil([&] { return keyboard->PollCount() - start >= 8; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::int64_t polls = keyboard->PollCount() - start;
    const double periods = seconds(Clock::now() - t0) / 0.05;
    EXPECT_LE(static_cast<double>(polls), periods + 2.0);
}

// A signal that arrives right after a wait timed out still wakes the thread
// for a check pass instead of waiting for the next input.
TEST_F(InputThreads, ASignalRightAfterATimeOutIsNotLost) {
    TLateSignalThread thread(Ctrl);
    thread.Start();
    EXPECT_TRUE(PumpUntil([&] { return thread.SeenAfterInjection.load(); }));
    EXPECT_TRUE(thread.Injected);
}

}  // namespace HandlerThreadsTestFile

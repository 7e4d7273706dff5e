#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "framework/forms/Forms.h"
#include "framework/forms/Platform.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/Threads.h"
#include "framework/rtl/Time.h"
#include "framework/rtl/Timers.h"

namespace {

using namespace Fw;

// Records its paints.
class TProbe : public TControl {
public:
    using TControl::TControl;
    std::vector<std::string>* Events = nullptr;

protected:
    void Paint() override {
        if (Events != nullptr) Events->push_back("paint");
    }
};

// Blocks until a worker handed AExpected calls over (counted through the
// wake handler, which the hand-over calls).
class TWakeCounter {
public:
    TWakeCounter() {
        FPrevious = SetWakeMainThreadHandler([this] {
            ++FCount;
            if (FPrevious) FPrevious();
        });
    }
    ~TWakeCounter() { SetWakeMainThreadHandler(FPrevious); }
    void WaitFor(int AExpected) {
        while (FCount.load() < AExpected) std::this_thread::yield();
    }

private:
    std::function<void()> FPrevious;
    std::atomic<int> FCount{0};
};

TEST(ApplicationLoop, OneRoundRunsHandOversTimersAndRepaintsAndSurvivesAnException) {
    TSteppedClock clock(1000000000);
    TClockOverride useClock(clock);
    std::vector<std::string> events;
    TForm* form = Create<TForm>(nullptr);
    form->SetClientSize(40, 30);
    TProbe* probe = Create<TProbe>(form);
    probe->Events = &events;
    probe->SetParent(form);
    Application().ProcessMessages();
    events.clear();

    TTimer timer(100, [&](TTimer*) { events.push_back("timer"); });
    std::vector<std::string> errors;
    Application().OnException = [&](TObject*, const std::exception& e) { errors.push_back(e.what()); };

    std::thread worker;
    {
        TWakeCounter wakes;
        worker = std::thread([&] {
            TThread::Queue(nullptr, [&] {
                events.push_back("queued");
                throw Exception("queued call failed");
            });
            TThread::Synchronize(nullptr, [&] { events.push_back("synchronized"); });
        });
        wakes.WaitFor(2);
        clock.Advance(100);
        probe->Repaint();
        EXPECT_TRUE(Application().ProcessMessages());
    }
    worker.join();
    EXPECT_EQ(events, (std::vector<std::string>{"queued", "synchronized", "timer", "paint"}));
    EXPECT_EQ(errors, (std::vector<std::string>{"queued call failed"}));

    // Without a handler the message goes to the debug log; a throwing timer
    // leaves the repaint running.
    Application().OnException = nullptr;
    timer.OnTimer = [](TTimer*) { throw Exception("tick failed"); };
    events.clear();
    Log::TCapture log;
    clock.Advance(100);
    probe->Repaint();
    Application().ProcessMessages();
    EXPECT_TRUE(log.Contains("<ERROR> tick failed"));
    EXPECT_EQ(events, (std::vector<std::string>{"paint"}));
    // Nothing pending: nothing happens.
    EXPECT_FALSE(Application().ProcessMessages());
    form->Free();
}

// Refuses the first close.
class TStubbornForm : public TForm {
public:
    using TForm::TForm;
    int Queries = 0;

protected:
    bool CloseQuery() override { return ++Queries > 1; }
};

TEST(ApplicationLoop, ShowModalEndsAtItsModalResultAndHonoursTheCloseQuery) {
    TStubbornForm* form = Create<TStubbornForm>(nullptr);
    form->SetClientSize(50, 40);
    // A worker sets the result twice: the first close is refused.
    std::thread worker([form] {
        TThread::Synchronize(nullptr, [form] { form->SetModalResult(mrOk); });
        TThread::Synchronize(nullptr, [form] {
            EXPECT_EQ(form->ModalResult(), mrNone);
            form->SetModalResult(mrOk);
        });
    });
    EXPECT_EQ(form->ShowModal(), mrOk);
    worker.join();
    EXPECT_FALSE(form->Visible());
    EXPECT_FALSE(form->IsModal());
    EXPECT_EQ(form->Queries, 2);

    // caFree from OnClose: the form is freed by the next round.
    form->OnClose = TCloseEvent(form, [](TObject*, TObject*, TCloseAction& AAction) {
        AAction = TCloseAction::caFree;
    });
    form->Show();
    form->Close();
    EXPECT_FALSE(form->Visible());
    Application().ProcessMessages();
    for (TForm* f : Application().Forms()) {
        EXPECT_NE(f, form);
    }
}

TEST(ApplicationLoop, RunServesUntilTerminate) {
    TForm* form = Create<TForm>(nullptr);
    Application().SetMainForm(form);
    std::thread worker([] {
        TThread::Synchronize(nullptr, [] { Application().Terminate(); });
    });
    Application().Run();
    worker.join();
    EXPECT_TRUE(Application().Terminated());
    EXPECT_TRUE(form->Visible());
    Application().ResetTerminated();
    // Closing the main form ends the application too.
    form->Close();
    EXPECT_TRUE(Application().Terminated());
    Application().ResetTerminated();
    form->Free();
    EXPECT_EQ(Application().MainForm(), nullptr);
}

// A library that gives up ends the process through exit() while the signal
// watcher still runs: the process ends with the status it was given, not
// with an abort on the way out.
TEST(TerminationSignals, ExitWhileWatchedEndsWithItsStatus) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            InstallTerminationSignals();
            std::exit(3);
        },
        ::testing::ExitedWithCode(3), "");
}

TEST(FormEvents, ScaleResizeCloseAndDisplayChange) {
    TForm* form = Create<TForm>(nullptr);
    form->SetClientSize(100, 50);
    TObject* scaled = nullptr;
    const int scaleId = TMessageManager::DefaultManager().SubscribeToMessage<TScaleChangedMessage>(
        [&](TObject*, const TMessageBase& M) { scaled = static_cast<const TScaleChangedMessage&>(M).Form; });
    int displayChanges = 0;
    const int displayId = TMessageManager::DefaultManager().SubscribeToMessage<TDisplayChangedMessage>(
        [&](TObject*, const TMessageBase&) { ++displayChanges; });

    using Platform::Window::TWindowEventKind;
    const auto windowEvent = [](TWindowEventKind AKind, int AWidth = 0, int AHeight = 0) {
        Platform::Window::TWindowEvent event;
        event.Kind = AKind;
        event.Width = AWidth;
        event.Height = AHeight;
        return event;
    };

    form->SetSceneScale(2.0f);
    EXPECT_EQ(scaled, form);
    EXPECT_EQ(form->Surface()->Width(), 200);
    EXPECT_EQ(form->Surface()->Height(), 100);
    EXPECT_FLOAT_EQ(form->Surface()->BitmapScale(), 2.0f);
    form->SetSceneScale(1.0f);
    // A surface beyond 16384 pixels a side is refused; the form keeps its size.
    EXPECT_THROW(form->SetClientSize(20000, 10), EArgumentOutOfRangeException);
    EXPECT_THROW(form->SetSceneScale(1000.0f), EArgumentOutOfRangeException);
    EXPECT_EQ(form->ClientWidth(), 100);
    EXPECT_FLOAT_EQ(form->SceneScale(), 1.0f);

    TControl* client = Create<TControl>(form);
    client->SetParent(form);
    client->SetAlign(TAlignLayout::Client);
    form->HandleWindowEvent(windowEvent(TWindowEventKind::Resized, 80, 60));
    EXPECT_EQ(form->ClientWidth(), 80);
    EXPECT_EQ(client->BoundsRect(), (TRectF{0, 0, 80, 60}));

    form->HandleWindowEvent(windowEvent(TWindowEventKind::DisplayChanged));
    EXPECT_EQ(displayChanges, 1);

    form->Show();
    bool closed = false;
    form->OnClose = TCloseEvent(form, [](TObject*, TObject*, TCloseAction&) {});
    form->OnHide = TNotifyEvent(form, [](TObject*, TObject*) {});
    form->HandleWindowEvent(windowEvent(TWindowEventKind::CloseRequested));
    closed = !form->Visible();
    EXPECT_TRUE(closed);

    TMessageManager::DefaultManager().Unsubscribe<TScaleChangedMessage>(scaleId);
    TMessageManager::DefaultManager().Unsubscribe<TDisplayChangedMessage>(displayId);
    form->Free();
}

TEST(PlatformServices, LookupProvidersAndMessageBox) {
    try {
        TPlatformServices::Current().GetPlatformService("IFMXNoSuchService");
        ADD_FAILURE() << "no exception";
    } catch (const EUnsupportedPlatformService& e) {
        EXPECT_NE(e.Message().find("IFMXNoSuchService"), std::string::npos);
    }
    TSteppedClock clock(5000000000);
    TClockOverride useClock(clock);
    auto timer = TPlatformServices::Current().GetPlatformService<IFMXTimerService>("IFMXTimerService");
    EXPECT_DOUBLE_EQ(timer->GetTick(), 5.0);
    clock.Advance(250);
    EXPECT_DOUBLE_EQ(timer->GetTick(), 5.25);

    auto oldRate = SetDisplayRefreshRateProvider([] { return 75; });
    EXPECT_EQ(GetDisplayRefreshRate(), 75);
    SetDisplayRefreshRateProvider(oldRate);
    // Headless and under Xvfb the display reports no rate.
    EXPECT_EQ(GetDisplayRefreshRate(), 0);
    auto oldAlt = SetLeftAltProvider([] { return true; });
    EXPECT_TRUE(IsLeftAltDown());
    SetLeftAltProvider(oldAlt);
    EXPECT_FALSE(IsLeftAltDown());

    {
        Log::TCapture log;
        // With a display the text also comes in a modal form captioned with
        // the application's title; it is closed here once it is up.
        const bool display = Platform::Window::Available();
        std::string caption;
        bool closed = false;
        if (display) {
            Application().SetTitle("Test title");
            TThread::ForceQueue(nullptr, [&] {
                for (TForm* f : Application().Forms())
                    if (f->IsModal()) {
                        caption = f->Caption();
                        f->SetModalResult(mrOk);
                        closed = true;
                    }
            });
        }
        ShowMessage("Failed to load model data: broken");
        EXPECT_EQ(log.Lines(), (std::vector<std::string>{"Failed to load model data: broken"}));
        EXPECT_EQ(closed, display);
        if (display) {
            EXPECT_EQ(caption, "Test title");
        }
    }
    std::vector<std::string> shown;
    auto old = SetShowMessageProvider([&](const std::string& AText) { shown.push_back(AText); });
    ShowMessage("hello");
    SetShowMessageProvider(old);
    EXPECT_EQ(shown, (std::vector<std::string>{"hello"}));
}

}  // namespace

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "framework/forms/Buttons.h"
#include "framework/forms/Edit.h"
#include "framework/forms/ListBox.h"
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

// Frees its form from whichever handler it is bound to, and counts how often
// it was called.
class TFormFreer : public TObject {
public:
    TForm* Form = nullptr;
    int Calls = 0;
    void Notified(TObject*) { Go(); }
    void Mouse(TObject*, TMouseButton, TShiftState, float, float) { Go(); }
    void Painted(TObject*, TCanvas*, const TRectF&) { Go(); }
    void Closing(TObject*, TCloseAction&) { Go(); }

private:
    void Go() {
        ++Calls;
        Form->Free();
        // Still readable until the call that ran the handler returns.
        EXPECT_EQ(Form->ClientWidth(), 100);
    }
};

// A form freed from one of its own handlers, however the handler was
// reached: the form stays until the outermost call of the form that ran
// the handler returns, then goes (once).
TEST(FormEvents, AFormFreedFromItsOwnHandlerGoesWhenTheCallReturns) {
    using Platform::Window::TWindowEvent;
    using Platform::Window::TWindowEventKind;
    enum class TWay {
        ClickedButton,       // a button's OnClick, the button clicked with the mouse
        ClickedModalButton,  // the same with a modal result to set after OnClick
        ClickedByWindow,     // the button clicked through the window's events
        EnterOnDefault,      // the default button's OnClick, Enter pressed
        SpaceOnFocused,      // the focused button's OnClick, a space typed
        ClickCalled,         // the button's Click called directly
        MouseDown,           // a control's OnMouseDown
        ExitOnTab,           // the focused control's OnExit, Tab pressed
        PaintedByLoop,       // the form's OnPaint, the application's repaint
        PaintRectsCalled,    // the form's OnPaint, PaintRects called directly
        Closed,              // the form's OnClose, Close called
        ClosedByWindow,      // the form's OnClose, the window's close request
        ClickedInModalLoop,  // a button's OnClick while the form is shown modally
    };
    struct TRow {
        const char* Name;
        TWay Way;
    } rows[] = {
        {"clicked button", TWay::ClickedButton},
        {"clicked modal button", TWay::ClickedModalButton},
        {"clicked by window events", TWay::ClickedByWindow},
        {"enter on the default button", TWay::EnterOnDefault},
        {"space on the focused button", TWay::SpaceOnFocused},
        {"click called", TWay::ClickCalled},
        {"mouse down", TWay::MouseDown},
        {"exit on tab", TWay::ExitOnTab},
        {"painted by the loop", TWay::PaintedByLoop},
        {"paint rects called", TWay::PaintRectsCalled},
        {"closed", TWay::Closed},
        {"closed by the window", TWay::ClosedByWindow},
        {"clicked in a modal loop", TWay::ClickedInModalLoop},
    };
    Application().ProcessMessages();
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        TFormFreer freer;
        TForm* form = Create<TForm>(nullptr);
        freer.Form = form;
        form->SetClientSize(100, 80);
        auto* button = Create<TButton>(form);
        button->SetParent(form);
        button->SetBounds(10, 10, 40, 20);
        auto* other = Create<TButton>(form);
        other->SetParent(form);
        other->SetBounds(10, 40, 40, 20);
        const auto notify = TNotifyEvent::Bind<&TFormFreer::Notified>(&freer);
        const auto event = [](TWindowEventKind AKind, float AX, float AY, std::uint32_t AShift) {
            TWindowEvent e;
            e.Kind = AKind;
            e.X = AX;
            e.Y = AY;
            e.Shift = AShift;
            return e;
        };
        std::uint16_t key = 0;
        char16_t keyChar = 0;
        switch (row.Way) {
            case TWay::ClickedButton:
            case TWay::ClickedModalButton:
                button->OnClick = notify;
                if (row.Way == TWay::ClickedModalButton) button->SetModalResult(mrOk);
                form->MouseDown(TMouseButton::mbLeft, {TShiftStateItem::ssLeft}, 20, 20);
                form->MouseUp(TMouseButton::mbLeft, {}, 20, 20);
                break;
            case TWay::ClickedByWindow:
                button->OnClick = notify;
                form->HandleWindowEvent(
                    event(TWindowEventKind::MouseDown, 20, 20, Platform::Window::LeftButton));
                form->HandleWindowEvent(event(TWindowEventKind::MouseUp, 20, 20, 0));
                break;
            case TWay::EnterOnDefault:
                button->OnClick = notify;
                button->SetDefault(true);
                key = 13;
                form->KeyDown(key, keyChar, {});
                break;
            case TWay::SpaceOnFocused:
                button->OnClick = notify;
                form->SetFocused(button);
                form->TextInput(" ");
                break;
            case TWay::ClickCalled:
                button->OnClick = notify;
                button->Click();
                break;
            case TWay::MouseDown:
                button->OnMouseDown = TMouseEvent::Bind<&TFormFreer::Mouse>(&freer);
                form->MouseDown(TMouseButton::mbLeft, {TShiftStateItem::ssLeft}, 20, 20);
                break;
            case TWay::ExitOnTab:
                button->OnExit = notify;
                form->SetFocused(button);
                key = 9;
                form->KeyDown(key, keyChar, {});
                break;
            case TWay::PaintedByLoop:
            case TWay::PaintRectsCalled:
                form->OnPaint = TOnPaintEvent::Bind<&TFormFreer::Painted>(&freer);
                form->Invalidate();
                if (row.Way == TWay::PaintedByLoop)
                    Application().ProcessMessages();
                else
                    form->PaintRects();
                break;
            case TWay::Closed:
            case TWay::ClosedByWindow:
                form->OnClose = TCloseEvent::Bind<&TFormFreer::Closing>(&freer);
                form->Show();
                if (row.Way == TWay::Closed)
                    form->Close();
                else
                    form->HandleWindowEvent(event(TWindowEventKind::CloseRequested, 0, 0, 0));
                break;
            case TWay::ClickedInModalLoop:
                // The loop ends (cancelled) once the handler returns.
                button->OnClick = notify;
                TThread::ForceQueue(nullptr, [form] {
                    form->MouseDown(TMouseButton::mbLeft, {TShiftStateItem::ssLeft}, 20, 20);
                    form->MouseUp(TMouseButton::mbLeft, {}, 20, 20);
                });
                EXPECT_EQ(form->ShowModal(), mrCancel);
                break;
        }
        EXPECT_EQ(freer.Calls, 1);
        // Gone by now, not left for a later round.
        const auto& forms = Application().Forms();
        EXPECT_EQ(std::find(forms.begin(), forms.end(), form), forms.end());
        Application().ProcessMessages();
    }
}

// A button that counts its own end.
class TCountedButton : public TButton {
public:
    TCountedButton(TComponent* AOwner, int& AGone) : TButton(AOwner), FGone(AGone) {}
    ~TCountedButton() override { ++FGone; }

private:
    int& FGone;
};

// Frees a control (the one whose handler runs, or a panel holding it) from
// whichever handler it is bound to; may put another in its place, named as
// it was, at once.
class TControlFreer : public TObject {
public:
    TControl* Victim = nullptr;
    TForm* Form = nullptr;
    bool Replace = false;
    int Calls = 0;
    void Notified(TObject*) { Go(); }
    void Mouse(TObject*, TMouseButton, TShiftState, float, float) { Go(); }
    void Key(TObject*, std::uint16_t&, char16_t&, TShiftState) { Go(); }
    void Wheel(TObject*, TShiftState, int, bool&) { Go(); }

private:
    void Go() {
        ++Calls;
        const std::string name = Victim->Name();
        Victim->Free();
        EXPECT_EQ(Form->FindComponent(name), nullptr);
        if (Replace) {
            auto* next = Create<TButton>(Form);
            next->SetName(name);
            next->SetParent(Form);
        }
    }
};

// A control freed from one of its own handlers (or with the panel that
// holds it): gone at once, and the calls that ran the handler (the
// control's, the form's) read nothing more of it; the form goes on.
TEST(FormEvents, AControlFreedFromItsOwnHandlerIsReadNoMore) {
    enum class TWay {
        Click, ModalClick, MouseDown, MouseUp, KeyDown, SpaceKey, SpaceClick, Exit, PanelFromClick, Replaced,
        EditKey, EditMouse, ListKey, ListMouse, Wheel,
    };
    const struct {
        const char* Name;
        TWay Way;
    } rows[] = {
        {"its OnClick, clicked with the mouse", TWay::Click},
        {"its OnClick with a modal result", TWay::ModalClick},
        {"its OnMouseDown", TWay::MouseDown},
        {"its OnMouseUp", TWay::MouseUp},
        {"its OnKeyDown", TWay::KeyDown},
        {"its OnKeyDown, a space typed", TWay::SpaceKey},
        {"its OnClick, a space typed", TWay::SpaceClick},
        {"its OnExit, Tab pressed", TWay::Exit},
        {"the panel holding it, from its OnClick", TWay::PanelFromClick},
        {"its OnClick, a button of its name made at once", TWay::Replaced},
        {"an edit's OnKeyDown", TWay::EditKey},
        {"an edit's OnMouseDown", TWay::EditMouse},
        {"a list box's OnKeyDown", TWay::ListKey},
        {"a list box's OnMouseDown", TWay::ListMouse},
        {"its OnMouseWheel, the wheel turned over it", TWay::Wheel},
    };
    Application().ProcessMessages();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        int gone = 0;
        TForm* form = Create<TForm>(nullptr);
        form->SetClientSize(100, 80);
        TControl* panel = Create<TControl>(form);
        panel->SetName("Panel");
        panel->SetParent(form);
        panel->SetBounds(0, 0, 100, 40);
        auto* button = new TCountedButton(form, gone);
        button->SetParent(panel);
        button->SetBounds(10, 10, 40, 20);
        // The control freed: the button, or an edit or a list box in its
        // place (the button then stays, under it).
        TControl* victim = button;
        const bool edit = row.Way == TWay::EditKey || row.Way == TWay::EditMouse;
        const bool list = row.Way == TWay::ListKey || row.Way == TWay::ListMouse;
        if (edit) victim = Create<TEdit>(form);
        if (list) {
            auto* box = Create<TListBox>(form);
            box->AddItem("one");
            victim = box;
        }
        if (victim != button) {
            victim->SetParent(panel);
            victim->SetBounds(10, 10, 40, 20);
        }
        victim->SetName("Go");
        if (row.Way == TWay::ModalClick) button->SetModalResult(mrOk);
        auto* other = Create<TButton>(form);  // where Tab goes
        other->SetParent(form);
        other->SetBounds(10, 50, 40, 20);
        TControlFreer freer;
        freer.Form = form;
        freer.Victim = row.Way == TWay::PanelFromClick ? panel : victim;
        freer.Replace = row.Way == TWay::Replaced;
        const auto notify = TNotifyEvent::Bind<&TControlFreer::Notified>(&freer);
        const auto mouse = TMouseEvent::Bind<&TControlFreer::Mouse>(&freer);
        std::uint16_t key = 0;
        char16_t keyChar = 0;
        switch (row.Way) {
            case TWay::Click:
            case TWay::ModalClick:
            case TWay::PanelFromClick:
            case TWay::Replaced:
                button->OnClick = notify;
                break;
            case TWay::MouseDown: button->OnMouseDown = mouse; break;
            case TWay::MouseUp: button->OnMouseUp = mouse; break;
            case TWay::KeyDown:
            case TWay::SpaceKey:
            case TWay::EditKey:
            case TWay::ListKey:
                victim->OnKeyDown = TKeyEvent::Bind<&TControlFreer::Key>(&freer);
                break;
            case TWay::SpaceClick: button->OnClick = notify; break;
            case TWay::Exit: button->OnExit = notify; break;
            case TWay::EditMouse:
            case TWay::ListMouse:
                victim->OnMouseDown = mouse;
                break;
            case TWay::Wheel: button->OnMouseWheel = TMouseWheelEvent::Bind<&TControlFreer::Wheel>(&freer); break;
        }
        if (row.Way == TWay::KeyDown || row.Way == TWay::SpaceKey || row.Way == TWay::SpaceClick ||
            row.Way == TWay::Exit || row.Way == TWay::EditKey || row.Way == TWay::ListKey) {
            form->SetFocused(victim);
            if (row.Way == TWay::SpaceClick || row.Way == TWay::SpaceKey) {
                form->TextInput(" ");
            } else {
                key = row.Way == TWay::Exit ? 9 : row.Way == TWay::EditKey ? 37 : 40;  // Tab, left, down
                form->KeyDown(key, keyChar, {});
            }
        } else if (row.Way == TWay::Wheel) {
            form->MouseMove({}, 20, 20);
            form->MouseWheel({}, -120);
        } else {
            form->MouseDown(TMouseButton::mbLeft, {TShiftStateItem::ssLeft}, 20, 20);
            form->MouseUp(TMouseButton::mbLeft, {}, 20, 20);
        }
        EXPECT_EQ(freer.Calls, 1);
        EXPECT_EQ(gone, edit || list ? 0 : 1);
        // The form goes on: another round of input and painting.
        form->MouseMove({}, 30, 30);
        form->MouseDown(TMouseButton::mbLeft, {TShiftStateItem::ssLeft}, 20, 20);
        form->MouseUp(TMouseButton::mbLeft, {}, 20, 20);
        form->Invalidate();
        form->PaintRects();
        if (row.Way == TWay::ModalClick) {
            EXPECT_EQ(form->ModalResult(), mrOk);
        }
        EXPECT_EQ(form->FindComponent("Go") != nullptr, row.Way == TWay::Replaced);
        EXPECT_EQ(freer.Calls, 1);
        form->Free();
        EXPECT_EQ(gone, 1);
    }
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

/*
 * Drives the progress, load-options and log windows from code, with no real mouse or keyboard, and
 * checks their results, layout and lifetime. A modal call blocks the main thread, so whatever must
 * happen meanwhile is arranged beforehand: a queued call, a timer, or a second thread that moves a
 * stepped clock. File choices and message boxes go through providers that a test replaces and
 * later puts back. The tests share one application object and its form list, so they process
 * pending messages to let closed windows go, and several then check that none is left.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "framework/forms/Dialogs.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/Threads.h"
#include "framework/rtl/Time.h"
#include "framework/rtl/Timers.h"
#include "lib/assets/Tavolin.Utils.Dialogs.h"
#include "support/Deadline.h"

namespace {

using namespace Tavolin;

// The application is freed once, after the last test of the suite, so forms left behind by one
// test would still be listed in the next.
class Dialogs : public ::testing::Test {
protected:
    static void TearDownTestSuite() { Fw::FreeApplication(); }
};

// Holds the progress window's text at the moment it hides. It is global because the OnHide
// handlers are lambdas without captures and have no local to write to.
std::string gTextWhenHidden;

// Time stands still except where the mover thread advances it. The mover first waits until
// something is waiting on the clock, so that the steps fall while the window is already open.
TEST_F(Dialogs, ProgressRunsTheProcedureOnTheMainThreadOnceTheClockPassesOneSecond) {
    Fw::TSteppedClock clock(0);
    Fw::TClockOverride useClock(clock);
    std::atomic<bool> ran{false};
    bool onMain = false;
    std::string caption, labelDuring;
    // The clock moves on another thread while the main thread is in the
    // modal loop: 999 ms (the procedure must not have run), then 1 ms more.
    std::atomic<bool> ranEarly{false};
    std::thread mover([&] {
        while (Fw::ClockWaiterCount() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        clock.Advance(999);
        // Real time, not clock time: it gives the modal loop a chance to start the procedure too
        // soon, which ranEarly would then show.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        ranEarly = ran.load();
        // Brings the total to exactly 1000 ms, the point at which the procedure may run.
        clock.Advance(1);
    });
    {
        TProgressForm::Open("Loading model ...", [&](TProgressForm* AForm) {
            onMain = Fw::IsMainThread();
            caption = AForm->Caption();
            labelDuring = AForm->Text();
            EXPECT_EQ(AForm->ClientWidth(), 400);
            EXPECT_EQ(AForm->ClientHeight(), 168);
            EXPECT_TRUE(AForm->Visible());
            // The handler is attached while the procedure runs, so it catches the hiding that
            // follows. By then the text has changed from the loading message to "Done".
            AForm->OnHide = Fw::TNotifyEvent(AForm, [](Fw::TObject* ATarget, Fw::TObject*) {
                gTextWhenHidden = static_cast<TProgressForm*>(ATarget)->Text();
            });
            ran = true;
        });
    }
    // ranEarly is written by the mover, so it is read only after the join.
    mover.join();
    EXPECT_FALSE(ranEarly.load());
    EXPECT_TRUE(ran.load());
    EXPECT_TRUE(onMain);
    EXPECT_EQ(caption, "Loading model ...");
    EXPECT_EQ(labelDuring, "Loading model ...");
    EXPECT_EQ(gTextWhenHidden, "Done");
    // No messages are processed in between: the window must be out of the list as soon as Open
    // returns.
    for (Fw::TForm* f : Fw::Application().Forms()) {
        EXPECT_EQ(dynamic_cast<TProgressForm*>(f), nullptr);
    }
}

// Whatever the procedure throws must stay inside Open and be reported once in the log and once in
// a message box, and the window must still close. Exceptions with a message are reported with it;
// other thrown values, such as an int or a string, become "unknown exception".
TEST_F(Dialogs, ProgressReportsAFailingProcedureAndStillCloses) {
    struct Case {
        const char* Name;
        std::function<void()> Raise;
        std::string Reported;
    };
    const std::vector<Case> cases = {
        {"the engine's exception", [] { throw Fw::Exception("Failed to load model data: broken file"); },
         "<ERROR> Failed to load model data: broken file"},
        {"a standard exception", [] { throw std::runtime_error("bad header"); }, "<ERROR> bad header"},
        {"an int", [] { throw 42; }, "<ERROR> unknown exception"},
        {"a string", [] { throw std::string("text"); }, "<ERROR> unknown exception"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Fw::TSteppedClock clock(0);
        Fw::TClockOverride useClock(clock);
        std::vector<std::string> boxes;
        // Collects the messages in place of showing boxes. The provider refers to the local
        // vector, so the previous one is put back before this case ends.
        auto previous = Fw::SetShowMessageProvider([&](const std::string& AText) { boxes.push_back(AText); });
        Fw::Log::TCapture log;
        std::atomic<bool> ran{false}, closed{false}, forced{false};
        // Without this, "Done" from an earlier case could satisfy the check below.
        gTextWhenHidden.clear();
        std::thread mover([&] {
            while (Fw::ClockWaiterCount() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // A single step of 1000 ms is enough here, since the early side of the limit is
            // covered by the test above.
            clock.Advance(1000);
            // Hang guard: a window left open is closed from outside, and the
            // case fails.
            for (const auto until = TavolinTest::EventDeadline(); !closed && std::chrono::steady_clock::now() < until;)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // The usual way out: Open has returned and there is nothing to force.
            if (closed) return;
            forced = true;
            // The form list is walked on the main thread, whose modal loop picks up the queued
            // call.
            Fw::TThread::Queue(nullptr, [] {
                for (Fw::TForm* f : Fw::Application().Forms())
                    if (auto* p = dynamic_cast<TProgressForm*>(f)) p->SetModalResult(Fw::mrCancel);
            });
        });
        TProgressForm::Open("Loading model ...", [&](TProgressForm* AForm) {
            AForm->OnHide = Fw::TNotifyEvent(AForm, [](Fw::TObject* ATarget, Fw::TObject*) {
                gTextWhenHidden = static_cast<TProgressForm*>(ATarget)->Text();
            });
            // Set before the throw, as nothing after it would run.
            ran = true;
            c.Raise();
        });
        // Must come before the join, or the mover would wait out its whole deadline and report a
        // forced close.
        closed = true;
        mover.join();
        Fw::SetShowMessageProvider(previous);
        EXPECT_FALSE(forced.load()) << "the window stayed open";
        EXPECT_TRUE(ran.load());
        EXPECT_TRUE(log.Contains(c.Reported));
        // Comparing the whole list also catches a second box for the same failure.
        EXPECT_EQ(boxes, (std::vector<std::string>{c.Reported}));
        EXPECT_EQ(gTextWhenHidden, "Done");
        for (Fw::TForm* f : Fw::Application().Forms()) EXPECT_EQ(dynamic_cast<TProgressForm*>(f), nullptr);
    }
}

// Runs Execute while AAction works the shown dialog and presses OK.
TTavolinLoadOptions ExecuteWith(const TTavolinLoadOptions& AOpts, std::function<void(TLoadOptionsForm*)> AAction) {
    // ForceQueue defers the call, so it runs inside the modal loop that Execute starts below. The
    // action is captured by value because the lambda is held in the queue. Clicking OK afterwards
    // ends the loop and lets Execute return the edited options.
    Fw::TThread::ForceQueue(nullptr, [AAction] {
        TLoadOptionsForm* form = nullptr;
        for (Fw::TForm* f : Fw::Application().Forms())
            if (auto* d = dynamic_cast<TLoadOptionsForm*>(f)) form = d;
        ASSERT_NE(form, nullptr);
        EXPECT_TRUE(form->Visible());
        if (AAction) AAction(form);
        form->FOKButton->Click();
    });
    return TLoadOptionsForm::Execute(AOpts);
}

// Each case starts from a copy of the same options, may change them first, works the dialog, and
// then checks what Execute returns.
TEST_F(Dialogs, LoadOptionsEditedInTheDialog) {
    using F = TAnimationCachingFlag;
    TTavolinLoadOptions opts("model.dae");
    opts.TextureLimits = {512, 512};
    opts.ImportLights = true;
    opts.ImportCameras = false;
    opts.ImportAnimations = true;
    opts.AdditionalAnimations = {"walk.dae", "run.dae"};
    // AllAttributes and VertexPosition are both set on purpose, though the caching list can show
    // one item. The first case checks which of them wins.
    opts.Caching = {F::AllAttributes, F::VertexPosition, F::Compressed};
    // Answers the Add button's file dialog with two fixed files; returning true counts as the user
    // accepting.
    auto previous = Fw::SetOpenDialogProvider([](Fw::TOpenDialog& ADialog) {
        EXPECT_EQ(ADialog.Title(), "Select an animation file ...");
        EXPECT_TRUE(ADialog.Options().Contains(Fw::TOpenOption::ofAllowMultiSelect));
        ADialog.SetFiles({"/anims/jump.dae", "/anims/duck.dae"});
        return true;
    });
    // Given and Action may be null. Given edits the options before the dialog opens, Action works
    // the open dialog, and Check looks at the result.
    struct Case {
        const char* Name;
        std::function<void(TTavolinLoadOptions&)> Given;
        std::function<void(TLoadOptionsForm*)> Action;
        std::function<void(const TTavolinLoadOptions&)> Check;
    };
    const std::vector<Case> cases = {
        {"OK on the given values keeps them",
         nullptr,
         [](TLoadOptionsForm* D) {
             EXPECT_EQ(D->Caption(), "Load Options ...");
             EXPECT_EQ(D->FFilename->Text(), "model.dae");
             EXPECT_EQ(D->FTextureLimits->Text(), "512 x 512 px");
             // Item 1 stands for AllAttributes, which takes precedence over VertexPosition.
             EXPECT_EQ(D->FCaching->ItemIndex(), 1);
             EXPECT_EQ(D->FAnimationList->Count(), 2);
         },
         [](const TTavolinLoadOptions& R) {
             EXPECT_EQ(R.TextureLimits, (Fw::TPoint{512, 512}));
             EXPECT_TRUE(R.ImportLights);
             EXPECT_FALSE(R.ImportCameras);
             EXPECT_EQ(R.AdditionalAnimations, (std::vector<std::string>{"walk.dae", "run.dae"}));
             // VertexPosition is gone even though nothing was edited: the flags are rebuilt from
             // the selected item and the compression check box.
             EXPECT_EQ(R.Caching, (TAnimationCachingFlags{F::AllAttributes, F::Compressed}));
             EXPECT_EQ(R.FileInfo.PathOrUID, "model.dae");
         }},
        {"items become limits and caching",
         nullptr,
         [](TLoadOptionsForm* D) {
             // Index 2 of the size list gives 256 x 256, and index 2 of the caching list gives
             // VertexPosition alone once compression is unticked.
             D->FTextureLimits->SetItemIndex(2);
             D->FCaching->SetItemIndex(2);
             D->FCompressedCache->SetIsChecked(false);
             D->FImportCameras->SetIsChecked(true);
         },
         [](const TTavolinLoadOptions& R) {
             EXPECT_EQ(R.TextureLimits, (Fw::TPoint{256, 256}));
             EXPECT_EQ(R.Caching, (TAnimationCachingFlags{F::VertexPosition}));
             EXPECT_TRUE(R.ImportCameras);
         }},
        {"an unlisted size is kept; no caching",
         [](TTavolinLoadOptions& O) { O.TextureLimits = {300, 200}; },
         [](TLoadOptionsForm* D) {
             // 300 x 200 is not among the list's own sizes, yet it must be shown and come back
             // unchanged when the user leaves it alone.
             EXPECT_EQ(D->FTextureLimits->Text(), "300 x 200 px");
             D->FCaching->SetItemIndex(0);
         },
         [](const TTavolinLoadOptions& R) {
             EXPECT_EQ(R.TextureLimits, (Fw::TPoint{300, 200}));
             // Item 0 drops the attribute flags only. Compressed has its own check box and stays
             // set.
             EXPECT_EQ(R.Caching, (TAnimationCachingFlags{F::Compressed}));
         }},
        {"Unlimited",
         nullptr,
         [](TLoadOptionsForm* D) { D->FTextureLimits->SetItemIndex(0); },
         [](const TTavolinLoadOptions& R) { EXPECT_EQ(R.TextureLimits, (Fw::TPoint{0, 0})); }},
        {"added and removed animations when ticked",
         nullptr,
         [](TLoadOptionsForm* D) {
             // The list grows from walk, run to walk, run, jump, duck. Removing index 0 takes walk
             // out, which leaves run, jump, duck in that order.
             D->FAddAnimBtn->Click();
             D->FAnimationList->SetItemIndex(0);
             D->FRemAnimBtn->Click();
         },
         [](const TTavolinLoadOptions& R) {
             EXPECT_EQ(R.AdditionalAnimations,
                       (std::vector<std::string>{"run.dae", "/anims/jump.dae", "/anims/duck.dae"}));
         }},
        {"the list is not taken when unticked",
         nullptr,
         [](TLoadOptionsForm* D) {
             D->FAddAnimBtn->Click();
             // The list holds four entries by now, but with the box unticked the result keeps the
             // two that were given.
             D->FImportAnims->SetIsChecked(false);
         },
         [](const TTavolinLoadOptions& R) {
             EXPECT_FALSE(R.ImportAnimations);
             EXPECT_EQ(R.AdditionalAnimations, (std::vector<std::string>{"walk.dae", "run.dae"}));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // A fresh copy, so that one case's changes don't reach the next.
        TTavolinLoadOptions given = opts;
        if (c.Given) c.Given(given);
        c.Check(ExecuteWith(given, c.Action));
        Fw::Application().ProcessMessages();  // the dialog frees itself
        for (Fw::TForm* f : Fw::Application().Forms()) EXPECT_EQ(dynamic_cast<TLoadOptionsForm*>(f), nullptr);
    }
    // The replacement would otherwise stay in force for later tests.
    Fw::SetOpenDialogProvider(previous);
}

// The visible controls directly inside AParent.
std::vector<Fw::TControl*> ChildControls(Fw::TFmxObject* AParent) {
    // Children that aren't controls are passed over, and so are hidden controls, which take up no
    // visible room.
    std::vector<Fw::TControl*> result;
    for (Fw::TFmxObject* child : AParent->ChildList())
        if (auto* c = dynamic_cast<Fw::TControl*>(child); c != nullptr && c->Visible()) result.push_back(c);
    return result;
}

// The comparisons are strict, so controls that merely touch don't overlap: with one ending at 10
// and the next starting at 10, 10 < 10 is false.
bool Overlap(const Fw::TRectF& A, const Fw::TRectF& B) {
    return std::max(A.Left, B.Left) < std::min(A.Right, B.Right) &&
           std::max(A.Top, B.Top) < std::min(A.Bottom, B.Bottom);
}

// Edges may coincide here, so a control that fills its container exactly still counts as inside.
bool Inside(const Fw::TRectF& AInner, const Fw::TRectF& AOuter) {
    return AInner.Left >= AOuter.Left && AInner.Top >= AOuter.Top && AInner.Right <= AOuter.Right &&
           AInner.Bottom <= AOuter.Bottom;
}

// Makes failure messages readable: the class, a group box's caption, and the bounds cut to whole
// numbers.
std::string Describe(Fw::TControl* AControl) {
    const Fw::TRectF r = AControl->BoundsRect();
    std::string text = std::string(AControl->ClassName());
    if (auto* g = dynamic_cast<Fw::TGroupBox*>(AControl)) text += " \"" + g->Text() + "\"";
    return text + Fw::Format(" (%d, %d, %d, %d)", int(r.Left), int(r.Top), int(r.Right), int(r.Bottom));
}

// Every pair of siblings is apart and every control lies in its container's
// room: the form's client area, or a group box's inside below its caption.
void ExpectNothingCrosses(Fw::TFmxObject* AContainer, const Fw::TRectF& ARoom, const std::string& AName) {
    const std::vector<Fw::TControl*> children = ChildControls(AContainer);
    for (size_t i = 0; i < children.size(); ++i) {
        EXPECT_TRUE(Inside(children[i]->BoundsRect(), ARoom))
            << Describe(children[i]) << " leaves the room of " << AName
            << Fw::Format(" (%d, %d, %d, %d)", int(ARoom.Left), int(ARoom.Top), int(ARoom.Right), int(ARoom.Bottom));
        // Starting at i + 1 compares each pair once and never a control with itself.
        for (size_t j = i + 1; j < children.size(); ++j)
            EXPECT_FALSE(Overlap(children[i]->BoundsRect(), children[j]->BoundsRect()))
                << Describe(children[i]) << " crosses " << Describe(children[j]) << " in " << AName;
        // Bounds are relative to the parent, so the nested call gets the box's own content area as
        // its room, not the outer one.
        if (auto* box = dynamic_cast<Fw::TGroupBox*>(children[i]))
            ExpectNothingCrosses(box, box->ContentRect(), Describe(box));
    }
}

TEST_F(Dialogs, LoadOptionsControlsNeitherCrossEachOtherNorTheirBoxes) {
    // The checks run while the dialog is shown, when its layout is in place; ExecuteWith then
    // presses OK.
    ExecuteWith(TTavolinLoadOptions("model.dae"), [](TLoadOptionsForm* D) {
        ExpectNothingCrosses(D, {0, 0, float(D->ClientWidth()), float(D->ClientHeight())}, "the window");
        // The margins the dialog gives: 8 to the sides, the first control of
        // each box 32 below its top, the nested box and the OK button 8 above
        // their bottoms.
        const float inner = 640 - 2 * 8;
        // These are the controls that come first in their group boxes. Each is measured against
        // its parent's width, so the nested, narrower box is held to the same margins.
        for (Fw::TControl* first : std::initializer_list<Fw::TControl*>{
                 D->FFilename, D->FTextureLimits, D->FImportLights, D->FImportAnims, D->FAnimationList}) {
            SCOPED_TRACE(Describe(first));
            const float boxWidth = dynamic_cast<Fw::TControl*>(first->Parent())->Width();
            EXPECT_EQ(first->BoundsRect().Left, 8.0f);
            EXPECT_EQ(first->BoundsRect().Top, 32.0f);
            EXPECT_EQ(first->BoundsRect().Right, boxWidth - 8.0f);
        }
        // 640 less 8 on both sides is 624, which is also the width of the OK button below: 632 -
        // 8.
        EXPECT_EQ(D->FAnimGroup->Width(), inner);
        EXPECT_EQ(D->FAnimSubGroup->BoundsRect().Bottom, D->FAnimGroup->Height() - 8);
        EXPECT_EQ(D->FRemAnimBtn->BoundsRect().Bottom, D->FAnimSubGroup->Height() - 8);
        EXPECT_EQ(D->FOKButton->BoundsRect(), (Fw::TRectF{8, 820, 632, 852}));
    });
    // Lets the closed dialog free itself, so it doesn't linger in the form list.
    Fw::Application().ProcessMessages();
}

TEST_F(Dialogs, LogWindowsAreReusedOrMadeAnewAndShowTheirText) {
    // The comparison adds 1 for each log window and 0 for any other form.
    auto countLogForms = [] {
        int n = 0;
        for (Fw::TForm* f : Fw::Application().Forms()) n += dynamic_cast<TLoggingForm*>(f) != nullptr;
        return n;
    };
    TLoggingForm* first = TLoggingForm::Open("Shader error", "first message", true);
    TLoggingForm* second = TLoggingForm::Open("Another error", "0(12) : error C1008: undefined variable", true);
    // Opening with reuse again returns the same window, with its caption and text replaced and not
    // added to.
    EXPECT_EQ(first, second);
    EXPECT_EQ(countLogForms(), 1);
    EXPECT_EQ(second->Caption(), "Another error");
    EXPECT_EQ(second->Memo()->Text(), "0(12) : error C1008: undefined variable");
    EXPECT_EQ(second->ClientWidth(), 640);
    // A margin of 4 around the memo: its right edge is at 640 - 4 = 636.
    EXPECT_EQ(second->Memo()->BoundsRect(), (Fw::TRectF{4, 4, 636, 276}));
    EXPECT_TRUE(second->Visible());

    // The text is painted near the top left of the surface.
    Fw::Application().ProcessMessages();
    const Fw::TBitmap* surface = second->Surface();
    int ink = 0;
    // Counts pixels that aren't opaque white in 26 rows of 296, 7696 in all, starting at the
    // memo's corner. More than 50 shows that something was drawn without tying the check to a
    // font.
    for (int y = 4; y < 30; ++y)
        for (int x = 4; x < 300; ++x) ink += surface->Bits()[y * surface->Width() + x] != 0xFFFFFFFFu;
    EXPECT_GT(ink, 50);

    // Closing the reusable window hides it; it is used again.
    second->Close();
    EXPECT_FALSE(second->Visible());
    Fw::Application().ProcessMessages();
    // The same pointer comes back, so Close has hidden the window and not freed it.
    EXPECT_EQ(TLoggingForm::Open("t", "m", true), first);

    // Without reuse: a new window each time, freed when closed.
    TLoggingForm* a = TLoggingForm::Open("a", "text a", false);
    TLoggingForm* b = TLoggingForm::Open("b", "text b", false);
    EXPECT_NE(a, b);
    EXPECT_NE(a, first);
    // The reusable window plus a and b, none of which replaced another.
    EXPECT_EQ(countLogForms(), 3);
    a->Close();
    b->Close();
    // Closing alone isn't relied on to free a and b; they must be gone once pending messages are
    // handled.
    Fw::Application().ProcessMessages();
    EXPECT_EQ(countLogForms(), 1);
    // Freeing the reusable window must also clear the stored pointer, or the next Open with reuse
    // would work on a freed form.
    first->Free();
    EXPECT_EQ(TLoggingForm::ReusableForm(), nullptr);
}

// The loading windows freed by a handler or a timer while they run: the
// call that shows them reads and frees nothing that is gone, and every
// window goes once.
TEST_F(Dialogs, LoadingWindowsFreedWhileTheyRunGoOnce) {
    const auto countForms = [] { return Fw::Application().Forms().size(); };
    // Frees the modal form from a timer once it is shown.
    const auto freeModalSoon = [] {
        // Ticks every 10 ms and does nothing until a modal form exists. It turns itself off before
        // freeing the form so that it strikes once, and returns at once because the free changes
        // the list being walked. The caller must keep the returned timer alive during the modal
        // call.
        return std::make_unique<Fw::TTimer>(10, [](Fw::TTimer* ATimer) {
            for (Fw::TForm* f : Fw::Application().Forms())
                if (f->IsModal()) {
                    ATimer->SetEnabled(false);
                    f->Free();
                    return;
                }
        });
    };
    enum class TWay { ProgressProcedure, OpenDialogTimer, LoadOptionsTimer, LogMemoChange };
    const struct {
        const char* Name;
        TWay Way;
    } rows[] = {
        {"the progress procedure frees its window", TWay::ProgressProcedure},
        {"a timer frees the open dialog's folder form", TWay::OpenDialogTimer},
        {"a timer frees the load options dialog", TWay::LoadOptionsTimer},
        {"the log window's memo frees it as Open sets the text", TWay::LogMemoChange},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        // Windows still waiting to be freed from earlier go first; otherwise the count taken next
        // would be too high.
        Fw::Application().ProcessMessages();
        const std::size_t before = countForms();
        switch (row.Way) {
            case TWay::ProgressProcedure: {
                Fw::TSteppedClock clock(0);
                Fw::TClockOverride useClock(clock);
                // As in the progress tests, the clock moves only once Open is waiting on it.
                std::thread mover([&] {
                    while (Fw::ClockWaiterCount() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    clock.Advance(1000);
                });
                bool ran = false;
                TProgressForm::Open("Loading model ...", [&](TProgressForm* AForm) {
                    ran = true;
                    // The window goes while Open is still running its procedure, so Open must not
                    // touch the form after the procedure returns.
                    AForm->Free();
                });
                mover.join();
                EXPECT_TRUE(ran);
                break;
            }
            case TWay::OpenDialogTimer: {
                Fw::TObjectPtr<Fw::TOpenDialog> dialog(Fw::Create<Fw::TOpenDialog>(nullptr));
                // Held in a local so that the timer lives until the dialog call has returned.
                const auto timer = freeModalSoon();
                // The timer frees the form that shows the dialog, not the dialog object, which is
                // still read below. Losing the form counts as cancelling: false, and no files.
                EXPECT_FALSE(Fw::ShowOpenDialogForm(*dialog));
                EXPECT_TRUE(dialog->Files().empty());
                break;
            }
            case TWay::LoadOptionsTimer: {
                TTavolinLoadOptions options;
                options.ImportLights = true;
                const auto timer = freeModalSoon();
                // With the form gone there are no controls to read, so the value set above has to
                // come back.
                EXPECT_TRUE(TLoadOptionsForm::Execute(options).ImportLights);
                break;
            }
            case TWay::LogMemoChange: {
                TLoggingForm* form = TLoggingForm::Open("Shader error", "first", true);
                ASSERT_NE(form, nullptr);
                // Attached after the first text is in place, so it fires when the second Open sets
                // new text on the same reused window. That Open finds its form freed and returns
                // null, and the stored reusable pointer is cleared too.
                form->Memo()->OnChange = Fw::TNotifyEvent(form, [](Fw::TObject* ATarget, Fw::TObject*) {
                    static_cast<Fw::TForm*>(ATarget)->Free();
                });
                EXPECT_EQ(TLoggingForm::Open("Another error", "second", true), nullptr);
                EXPECT_EQ(TLoggingForm::ReusableForm(), nullptr);
                break;
            }
        }
        Fw::Application().ProcessMessages();
        // A window that was never freed would leave the count above its starting value.
        EXPECT_EQ(countForms(), before);
    }
}

}  // namespace

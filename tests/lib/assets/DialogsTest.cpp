#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/Threads.h"
#include "framework/rtl/Time.h"
#include "lib/assets/Tavolin.Utils.Dialogs.h"

namespace {

using namespace Tavolin;

class Dialogs : public ::testing::Test {
protected:
    static void TearDownTestSuite() { Fw::FreeApplication(); }
};

std::string gTextWhenHidden;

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
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        ranEarly = ran.load();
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
            AForm->OnHide = Fw::TNotifyEvent(AForm, [](Fw::TObject* ATarget, Fw::TObject*) {
                gTextWhenHidden = static_cast<TProgressForm*>(ATarget)->Text();
            });
            ran = true;
        });
    }
    mover.join();
    EXPECT_FALSE(ranEarly.load());
    EXPECT_TRUE(ran.load());
    EXPECT_TRUE(onMain);
    EXPECT_EQ(caption, "Loading model ...");
    EXPECT_EQ(labelDuring, "Loading model ...");
    EXPECT_EQ(gTextWhenHidden, "Done");
    for (Fw::TForm* f : Fw::Application().Forms()) {
        EXPECT_EQ(dynamic_cast<TProgressForm*>(f), nullptr);
    }
}

TEST_F(Dialogs, ProgressReportsAFailingProcedureAndStillCloses) {
    Fw::TSteppedClock clock(0);
    Fw::TClockOverride useClock(clock);
    std::vector<std::string> boxes;
    auto previous = Fw::SetShowMessageProvider([&](const std::string& AText) { boxes.push_back(AText); });
    Fw::Log::TCapture log;
    std::atomic<bool> ran{false};
    gTextWhenHidden.clear();
    std::thread mover([&clock] {
        while (Fw::ClockWaiterCount() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        clock.Advance(1000);
    });
    TProgressForm::Open("Loading", [&](TProgressForm* AForm) {
        AForm->OnHide = Fw::TNotifyEvent(AForm, [](Fw::TObject* ATarget, Fw::TObject*) {
            gTextWhenHidden = static_cast<TProgressForm*>(ATarget)->Text();
        });
        ran = true;
        throw Fw::Exception("Failed to load model data: broken file");
    });
    mover.join();
    Fw::SetShowMessageProvider(previous);
    EXPECT_TRUE(ran.load());
    EXPECT_TRUE(log.Contains("<ERROR> Failed to load model data: broken file"));
    EXPECT_EQ(boxes, (std::vector<std::string>{"<ERROR> Failed to load model data: broken file"}));
    EXPECT_EQ(gTextWhenHidden, "Done");
}

TEST_F(Dialogs, LoadOptionsAsIfOkWerePressedOnTheInitialValues) {
    using F = TAnimationCachingFlag;
    TTavolinLoadOptions opts("model.dae");
    opts.TextureLimits = {512, 512};
    opts.ImportLights = true;
    opts.ImportCameras = false;
    opts.ImportAnimations = true;
    opts.AdditionalAnimations = {"walk.dae", "run.dae"};
    opts.Caching = {F::AllAttributes, F::VertexPosition, F::Compressed};
    TTavolinLoadOptions result = TLoadOptionsForm::Execute(opts);
    EXPECT_EQ(result.TextureLimits, (Fw::TPoint{0, 0}));
    EXPECT_TRUE(result.ImportLights);
    EXPECT_FALSE(result.ImportCameras);
    EXPECT_TRUE(result.AdditionalAnimations.empty());
    EXPECT_EQ(result.Caching, (TAnimationCachingFlags{F::AllAttributes, F::Compressed}));
    EXPECT_EQ(result.FileInfo.PathOrUID, "model.dae");

    // Animations not imported: the list is returned unchanged; vertex
    // positions only; no caching at all.
    opts.ImportAnimations = false;
    opts.Caching = {F::VertexPosition};
    result = TLoadOptionsForm::Execute(opts);
    EXPECT_EQ(result.AdditionalAnimations, (std::vector<std::string>{"walk.dae", "run.dae"}));
    EXPECT_EQ(result.Caching, (TAnimationCachingFlags{F::VertexPosition}));
    opts.Caching = {F::Compressed};
    EXPECT_EQ(TLoadOptionsForm::Execute(opts).Caching, (TAnimationCachingFlags{F::Compressed}));
    opts.Caching = {};
    EXPECT_EQ(TLoadOptionsForm::Execute(opts).Caching, TAnimationCachingFlags{});
}

TEST_F(Dialogs, LogWindowsAreReusedOrMadeAnewAndShowTheirText) {
    auto countLogForms = [] {
        int n = 0;
        for (Fw::TForm* f : Fw::Application().Forms()) n += dynamic_cast<TLoggingForm*>(f) != nullptr;
        return n;
    };
    TLoggingForm* first = TLoggingForm::Open("Shader error", "first message", true);
    TLoggingForm* second = TLoggingForm::Open("Another error", "0(12) : error C1008: undefined variable", true);
    EXPECT_EQ(first, second);
    EXPECT_EQ(countLogForms(), 1);
    EXPECT_EQ(second->Caption(), "Another error");
    EXPECT_EQ(second->Memo()->Text(), "0(12) : error C1008: undefined variable");
    EXPECT_EQ(second->ClientWidth(), 640);
    EXPECT_EQ(second->Memo()->BoundsRect(), (Fw::TRectF{4, 4, 636, 276}));
    EXPECT_TRUE(second->Visible());

    // The text is painted near the top left of the surface.
    Fw::Application().ProcessMessages();
    const Fw::TBitmap* surface = second->Surface();
    int ink = 0;
    for (int y = 4; y < 30; ++y)
        for (int x = 4; x < 300; ++x) ink += surface->Bits()[y * surface->Width() + x] != 0xFFFFFFFFu;
    EXPECT_GT(ink, 50);

    // Closing the reusable window hides it; it is used again.
    second->Close();
    EXPECT_FALSE(second->Visible());
    Fw::Application().ProcessMessages();
    EXPECT_EQ(TLoggingForm::Open("t", "m", true), first);

    // Without reuse: a new window each time, freed when closed.
    TLoggingForm* a = TLoggingForm::Open("a", "text a", false);
    TLoggingForm* b = TLoggingForm::Open("b", "text b", false);
    EXPECT_NE(a, b);
    EXPECT_NE(a, first);
    EXPECT_EQ(countLogForms(), 3);
    a->Close();
    b->Close();
    Fw::Application().ProcessMessages();
    EXPECT_EQ(countLogForms(), 1);
    first->Free();
    EXPECT_EQ(TLoggingForm::ReusableForm(), nullptr);
}

}  // namespace

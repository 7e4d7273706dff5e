// The dialogue runtime on a stepped clock: whole event logs for starting,
// timing out, answering, skipping, pausing, and the item events that call
// methods, set properties and redirect.

#include <gtest/gtest.h>

#include "DialogueTestSupport.h"
#include "framework/core/ClassBuilder.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/Timers.h"

using namespace DialogueTest;
using TLog = std::vector<std::string>;
using Kind = TTavolinDialogueItemKind;
using EKind = TTavolinDialogueEventKind;
using Trigger = TTavolinDialogueEventTrigger;

namespace {

// An application object the item events act on.
class TDialogueTarget : public Fw::TComponent {
    FW_CLASS(TDialogueTarget, Fw::TComponent)
public:
    explicit TDialogueTarget(Fw::TComponent* AOwner) : Fw::TComponent(AOwner) {}

    void Wave(std::int32_t ACount, bool ALoud, const std::string& AHand) {
        Calls.push_back("Wave " + std::to_string(ACount) + (ALoud ? " loud " : " quiet ") + AHand);
    }
    void Explode(const std::string&, std::int32_t) { throw Fw::Exception("boom"); }
    float Level() const { return FLevel; }
    void SetLevel(float AValue) { FLevel = AValue; }
    TDialogueTarget* Child() const { return FChild; }

    static void RegisterClass() {
        Fw::TClassBuilder<TDialogueTarget>("DialogueRuntimeTest")
            .Property("Level", &TDialogueTarget::Level, &TDialogueTarget::SetLevel)
            .Property("Child", &TDialogueTarget::Child)
            .Method<&TDialogueTarget::Wave>("Wave")
            .Method<&TDialogueTarget::Explode>("Explode");
    }

    std::vector<std::string> Calls;
    TDialogueTarget* FChild = nullptr;

private:
    float FLevel = 0;
};

class DialogueRuntime : public ::testing::Test {
protected:
    void SetUp() override {
        TDialogueTarget::RegisterClass();
        FSystem = NewSystem();
        FDialogue = AddDialogue(FSystem.get(), "d");
        FRecorder = std::make_unique<TRecorder>(FSystem.get());
        FRecorder->WithTime = true;
    }
    void TearDown() override {
        FRecorder.reset();
        FSystem.reset();
        Fw::UnregisterClass(TDialogueTarget::ClassInfo());
    }
    // Moves the clock in steps of AStep milliseconds, serving due timers.
    void Advance(std::int64_t AMilliseconds, std::int64_t AStep = 100) {
        for (std::int64_t done = 0; done < AMilliseconds; done += AStep) {
            FClock.Advance(std::min(AStep, AMilliseconds - done));
            Fw::ProcessTimers();
        }
    }
    TLog Take() { return FRecorder->Take(); }

    Fw::TSteppedClock FClock;
    Fw::TClockOverride FClockOverride{FClock};
    TSystemPtr FSystem;
    TTavolinDialogue* FDialogue = nullptr;
    std::unique_ptr<TRecorder> FRecorder;
};

}  // namespace

TEST_F(DialogueRuntime, FlowTimeoutEndsTheFlowBeforeItsFirstChildBegins) {
    auto* flow = AddItem(FDialogue, "f", Kind::Flow, 2000);
    AddEvent(flow, "f-end", EKind::Misc, Trigger::OnEnd);
    auto* first = AddItem(flow, "c1", Kind::Question);
    AddEvent(first, "c1-begin", EKind::Text, Trigger::OnBegin);
    AddItem(flow, "c2", Kind::Question);
    FDialogue->Start();
    FDialogue->StartItem(flow);
    EXPECT_EQ(Take(), (TLog{"0: start d [f]", "0: begin-item f [c1,c2]", "0: begin-timeout f 2000",
                            "0: current f skippable"}));
    Advance(1999, 1999);
    EXPECT_EQ(Take(), TLog{});
    Advance(1);
    EXPECT_EQ(Take(), (TLog{"2000: end-timeout f", "2000: begin-event f-end scope=f-end", "2000: end-event f-end scope=nil",
                            "2000: end-item f", "2000: begin-item c1 []", "2000: begin-event c1-begin scope=c1-begin",
                            "2000: current c1"}));
    EXPECT_EQ(FDialogue->CurrentItem(), first);
    EXPECT_FALSE(flow->IsStarted());
    Advance(10000, 1000);
    EXPECT_EQ(Take(), TLog{});
}

TEST_F(DialogueRuntime, AChildlessFlowStopsTheDialogueOnce) {
    auto* timed = AddItem(FDialogue, "f1", Kind::Flow, 500);
    auto* plain = AddItem(FDialogue, "f2", Kind::Flow);
    FDialogue->Start();
    FDialogue->StartItem(timed);
    Take();
    Advance(500);
    EXPECT_EQ(Take(), (TLog{"500: end-timeout f1", "500: end-item f1", "500: stop d"}));
    EXPECT_FALSE(FDialogue->Started());
    EXPECT_EQ(FDialogue->CurrentItem(), nullptr);

    FDialogue->Start();
    FDialogue->StartItem(plain);
    Take();
    plain->Stop();
    EXPECT_EQ(Take(), (TLog{"500: end-item f2", "500: stop d"}));
    FDialogue->Stop();
    EXPECT_EQ(Take(), TLog{});

    // A dialogue without items does not start.
    TTavolinDialogue* empty = AddDialogue(FSystem.get(), "empty");
    empty->Start();
    EXPECT_FALSE(empty->Started());
    EXPECT_EQ(Take(), TLog{});
}

TEST_F(DialogueRuntime, StartItemChecksAndFollowsReferences) {
    auto* question = AddItem(FDialogue, "q", Kind::Question);
    auto* reference = AddItem(FDialogue, "r", Kind::Reference);
    reference->SetReference("q");
    auto* dangling = AddItem(FDialogue, "x", Kind::Reference);
    dangling->SetReference("nowhere");
    TTavolinDialogue* other = AddDialogue(FSystem.get(), "other");
    auto* foreign = AddItem(other, "o");
    auto message = [&](TTavolinDialogueItem* AItem) -> std::string {
        try {
            FDialogue->StartItem(AItem);
        } catch (const Fw::Exception& e) {
            return e.Message();
        }
        return "(no exception)";
    };
    EXPECT_EQ(message(nullptr), "invalid dialogue item - empty");
    EXPECT_EQ(message(foreign), "invalid dialogue item - not belonging to this dialogue");
    EXPECT_EQ(message(dangling), "invalid dialogue item - reference not found");
    FDialogue->Start();
    Take();
    FDialogue->StartItem(reference);
    EXPECT_EQ(FDialogue->CurrentItem(), question);
    EXPECT_EQ(Take(), (TLog{"0: begin-item q []", "0: current q"}));
    FDialogue->StartItem(question);  // already current
    EXPECT_EQ(Take(), TLog{});
}

TEST_F(DialogueRuntime, SelectingAnAnswerStopsItsSiblingsAndStartsItsFirstChild) {
    auto* question = AddItem(FDialogue, "q", Kind::Question);
    auto* a1 = AddItem(question, "a1", Kind::Answer);
    auto* a2 = AddItem(question, "a2", Kind::Answer);
    auto* a3 = AddItem(question, "a3", Kind::Answer);
    auto* hidden = AddItem(a2, "hidden", Kind::Flow);
    hidden->SetEnabled(false);
    AddItem(a2, "next", Kind::Flow);
    FDialogue->Start();
    FDialogue->StartItem(question);
    a1->Start();
    a2->Start();
    Take();
    FDialogue->SelectItem(a2);
    EXPECT_EQ(Take(), (TLog{"0: end-item a1", "0: end-item a2", "0: end-item q", "0: begin-item next []",
                            "0: current next skippable"}));
    // An answer without children stops the dialogue; other kinds are not selected.
    FDialogue->SelectItem(question);
    EXPECT_EQ(Take(), TLog{});
    FDialogue->SelectItem(a3);
    EXPECT_EQ(Take(), (TLog{"0: end-item next", "0: stop d"}));
}

TEST_F(DialogueRuntime, PauseAndResumeRestartTheQuestionAndAnswerTimersInFull) {
    auto* question = AddItem(FDialogue, "q", Kind::Question, 1000);
    auto* a1 = AddItem(question, "a1", Kind::Answer, 3000);
    auto* a2 = AddItem(question, "a2", Kind::Answer, 3000);
    FDialogue->Start();
    FDialogue->StartItem(question);
    a1->Start();
    a2->Start();
    Take();
    Advance(600);
    FDialogue->Pause();
    EXPECT_TRUE(FDialogue->Paused());
    EXPECT_EQ(FDialogue->PausedItems().size(), 3u);
    Advance(5000);
    EXPECT_EQ(Take(), TLog{"600: pause d"});
    FDialogue->Pause();
    EXPECT_FALSE(FDialogue->Paused());
    Advance(3000);
    EXPECT_EQ(Take(), (TLog{"6600: end-timeout q", "6600: end-item q", "8600: end-timeout a1", "8600: end-timeout a2"}));
}

TEST_F(DialogueRuntime, SkipWalksOverNestedFlowsUnlessSingle) {
    auto* f1 = AddItem(FDialogue, "f1", Kind::Flow);
    auto* f2 = AddItem(f1, "f2", Kind::Flow);
    auto* f3 = AddItem(f2, "f3", Kind::Flow);
    AddItem(f3, "q", Kind::Question);
    FDialogue->Start();
    FDialogue->StartItem(f1);
    Take();
    FDialogue->Skip(false);
    EXPECT_EQ(Take(), (TLog{"0: end-item f1", "0: begin-item q []", "0: current q", "0: skipped d f1 -> q"}));
    FDialogue->Skip(true);  // the current item is no Flow item
    EXPECT_EQ(Take(), TLog{});

    FDialogue->StartItem(f1);
    Take();
    FDialogue->Skip(true);
    EXPECT_EQ(Take(), (TLog{"0: end-item f1", "0: begin-item f2 [f3]", "0: current f2 skippable",
                            "0: skipped d f1 -> f2"}));
    auto* last = AddItem(FDialogue, "last", Kind::Flow);
    FDialogue->StartItem(last);
    Take();
    FDialogue->Skip();
    EXPECT_EQ(Take(), (TLog{"0: end-item last", "0: stop d", "0: skipped d last -> nil"}));
}

TEST_F(DialogueRuntime, IterationsAndTheHandledFlag) {
    Fw::TObjectPtr<TDialogueTarget> target(new TDialogueTarget(nullptr));
    target->SetName("hero");
    FSystem->AddVariable("hero", target.get());
    auto* item = AddItem(FDialogue, "i", Kind::Question);
    auto* counted = AddEvent(item, "counted", EKind::Method, Trigger::OnBegin, "Wave");
    counted->SetScope("hero");
    counted->SetIterations(2);
    counted->AddParameter("property", Fw::TValue::From(1));
    counted->AddParameter("value", Fw::TValue::From(true));
    counted->AddParameter("hand", Fw::TValue::From(std::string("left")));
    int runs = 0;
    FRecorder->WithTime = false;
    FRecorder->EventHook = [&](TTavolinDialogueItemEvent*, bool& AHandled) {
        ++runs;
        AHandled = runs == 3;  // the handler takes over the third run only
    };
    for (int i = 0; i < 4; ++i) {
        item->Start();
        item->Stop(false);
    }
    EXPECT_EQ(runs, 4);
    EXPECT_EQ(counted->IterationCount(), 4);
    EXPECT_EQ(target->Calls, (std::vector<std::string>{"Wave 1 loud left", "Wave 1 loud left"}));
    const TLog log = Take();
    EXPECT_EQ(std::count(log.begin(), log.end(), "begin-event counted scope=hero"), 4);
}

TEST_F(DialogueRuntime, MethodEventsCallWithTheParametersInOrderAndLogFailures) {
    Fw::TObjectPtr<TDialogueTarget> target(new TDialogueTarget(nullptr));
    FSystem->AddVariable("hero", target.get());
    auto* item = AddItem(FDialogue, "i", Kind::Question);
    item->SetUIElement(target.get());
    auto* wave = AddEvent(item, "wave", EKind::Method, Trigger::OnBegin, "wave");
    wave->SetScope("UI");
    wave->AddParameter("value", Fw::TValue::From(5));
    wave->AddParameter("extra", Fw::TValue::From(false));
    wave->AddParameter("property", Fw::TValue::From(std::string("right")));
    auto* explode = AddEvent(item, "explode", EKind::Method, Trigger::OnBegin, "Explode");
    explode->SetScope("hero");
    explode->AddParameter("property", Fw::TValue::From(std::string("x")));
    explode->AddParameter("value", Fw::TValue::From(1));
    auto* short_ = AddEvent(item, "short", EKind::Method, Trigger::OnBegin, "Wave");
    short_->SetScope("hero");
    short_->AddParameter("property", Fw::TValue::From(1));
    short_->AddParameter("value", Fw::TValue::From(true));
    auto* unknown = AddEvent(item, "unknown", EKind::Method, Trigger::OnBegin, "Dance");
    unknown->SetScope("hero");
    unknown->AddParameter("property", Fw::TValue::From(1));
    unknown->AddParameter("value", Fw::TValue::From(1));
    auto* noValue = AddEvent(item, "no-value", EKind::Method, Trigger::OnBegin, "Wave");
    noValue->SetScope("hero");
    noValue->AddParameter("property", Fw::TValue::From(1));
    auto* last = AddEvent(item, "last", EKind::Method, Trigger::OnBegin, "Wave");
    last->SetScope("nobody");  // no such item or variable: no scope, nothing happens
    last->AddParameter("property", Fw::TValue::From(1));
    last->AddParameter("value", Fw::TValue::From(true));

    Fw::Log::TCapture capture;
    FDialogue->Start();
    FDialogue->StartItem(item);
    EXPECT_EQ(target->Calls, (std::vector<std::string>{"Wave 5 quiet right"}));
    EXPECT_EQ(capture.Lines(),
              (std::vector<std::string>{
                  "failure in event.execute(method) on calling method: \"Explode\" - boom",
                  "failure in event.execute(method) on calling method: \"Wave\" - wrong number of arguments: 3 "
                  "expected, 2 given"}));
    const TLog log = Take();
    EXPECT_NE(std::find(log.begin(), log.end(), "0: begin-event last scope=nil"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "0: begin-event wave scope=" + target->Name()), log.end());
}

TEST_F(DialogueRuntime, PropertyEventsSetPathsAndLogFailures) {
    Fw::TObjectPtr<TDialogueTarget> target(new TDialogueTarget(nullptr));
    auto* child = new TDialogueTarget(target.get());
    target->FChild = child;
    FSystem->AddVariable("hero", target.get());
    auto* item = AddItem(FDialogue, "i", Kind::Question);
    auto* path = AddEvent(item, "path", EKind::ObjProperty, Trigger::OnBegin);
    path->SetScope("hero");
    path->AddParameter("Child.Level", Fw::TValue::From(2.5));
    path->AddParameter("Level", Fw::TValue::From(9));  // only the first parameter counts
    auto* bad = AddEvent(item, "bad", EKind::ObjProperty, Trigger::OnBegin);
    bad->SetScope("hero");
    bad->AddParameter("Level", Fw::TValue::From(std::string("high")));
    auto* missing = AddEvent(item, "missing", EKind::ObjProperty, Trigger::OnBegin);
    missing->SetScope("hero");
    missing->AddParameter("Height", Fw::TValue::From(1));
    auto* self = AddEvent(item, "self", EKind::ObjProperty, Trigger::OnBegin);
    self->AddParameter("Scope", Fw::TValue::From(std::string("changed")));

    Fw::Log::TCapture capture;
    item->Start();
    EXPECT_EQ(child->Level(), 2.5f);
    EXPECT_EQ(target->Level(), 0.0f);
    EXPECT_EQ(self->Scope(), "changed");
    ASSERT_EQ(capture.Lines().size(), 1u);
    EXPECT_EQ(capture.Lines()[0].rfind("failure in event.execute(method) on setting property: \"Level\" - Invalid class "
                                       "typecast",
                                       0),
              0u)
        << capture.Lines()[0];
}

TEST_F(DialogueRuntime, RedirectStartsTheItemNamedByTheData) {
    auto* a = AddItem(FDialogue, "a", Kind::Question);
    auto* b = AddItem(FDialogue, "b", Kind::Question);
    AddEvent(a, "go", EKind::Redirect, Trigger::OnBegin, "b");
    AddEvent(b, "nowhere", EKind::Redirect, Trigger::OnBegin, "zzz");
    FDialogue->Start();
    Take();
    FDialogue->StartItem(a);
    EXPECT_EQ(Take(), (TLog{"0: begin-item a []", "0: begin-event go scope=go", "0: end-event go scope=nil", "0: end-item a",
                            "0: begin-item b []", "0: begin-event nowhere scope=nowhere", "0: current b",
                            "0: current b"}));
    EXPECT_EQ(FDialogue->CurrentItem(), b);
}

TEST_F(DialogueRuntime, RedirectCyclesStopAtTheDepthLimit) {
    auto* x = AddItem(FDialogue, "x", Kind::Question);
    auto* y = AddItem(FDialogue, "y", Kind::Question);
    AddEvent(x, "to-y", EKind::Redirect, Trigger::OnBegin, "y");
    AddEvent(y, "to-x", EKind::Redirect, Trigger::OnBegin, "x");
    FDialogue->Start();
    FRecorder->Log.clear();
    try {
        FDialogue->StartItem(x);
        FAIL() << "no exception";
    } catch (const Fw::Exception& e) {
        EXPECT_EQ(e.Message(), "invalid dialogue item - redirection deeper than 64 levels");
    }
    FDialogue->Stop();
    EXPECT_FALSE(FDialogue->Started());
    EXPECT_FALSE(x->IsStarted());
    EXPECT_FALSE(y->IsStarted());
}

TEST_F(DialogueRuntime, FreedItemsAreNeitherCurrentNorResumed) {
    auto* question = AddItem(FDialogue, "q", Kind::Question, 1000);
    auto* a1 = AddItem(question, "a1", Kind::Answer, 3000);
    FDialogue->Start();
    FDialogue->StartItem(question);
    a1->Start();
    FDialogue->Pause();
    ASSERT_EQ(FDialogue->PausedItems().size(), 2u);
    a1->Free();
    EXPECT_EQ(FDialogue->PausedItems().size(), 1u);
    question->Free();
    EXPECT_EQ(FDialogue->CurrentItem(), nullptr);
    EXPECT_TRUE(FDialogue->PausedItems().empty());
    FDialogue->Pause();
    Advance(5000, 500);
    Take();
}

// However an item leaves its dialogue (moved to another dialogue or system,
// taken out of its collection, carried along with its parent; freed then or
// later), the dialogue forgets it as current and paused item: resuming,
// starting another item and stopping touch nothing that left. An item moved
// inside its own dialogue stays current and paused.
TEST_F(DialogueRuntime, ItemsThatLeaveTheirDialogueAreNeitherCurrentNorResumed) {
    enum class TLeave { Free, ToDialogue, ToDialogueThenFree, ToSystemThenFree, TakeOutThenFree, WithinDialogue };
    struct Case {
        const char* Name;
        const char* Mover;  // the question "q" is current and paused, its answer "a1" paused, "h" holds "q"
        TLeave Leave;
        const char* Current;
        const char* Paused;
    };
    const Case cases[] = {
        {"current freed", "q", TLeave::Free, "nil", "[]"},
        {"current to another dialogue", "q", TLeave::ToDialogue, "nil", "[]"},
        {"current to another dialogue, then freed", "q", TLeave::ToDialogueThenFree, "nil", "[]"},
        {"current to another system, then freed", "q", TLeave::ToSystemThenFree, "nil", "[]"},
        {"current taken out, then freed", "q", TLeave::TakeOutThenFree, "nil", "[]"},
        {"paused answer to another dialogue, then freed", "a1", TLeave::ToDialogueThenFree, "q", "[q]"},
        {"paused answer taken out, then freed", "a1", TLeave::TakeOutThenFree, "q", "[q]"},
        {"parent of the current to another dialogue, then freed", "h", TLeave::ToDialogueThenFree, "nil", "[]"},
        {"parent of the current taken out, then freed", "h", TLeave::TakeOutThenFree, "nil", "[]"},
        {"current moved within its dialogue", "q", TLeave::WithinDialogue, "q", "[a1,q]"},
    };
    TTavolinDialogue* other = AddDialogue(FSystem.get(), "other");
    TSystemPtr far = NewSystem();
    TTavolinDialogue* farDialogue = AddDialogue(far.get(), "far");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        FDialogue->Stop();
        FDialogue->ClearItems();
        other->ClearItems();
        farDialogue->ClearItems();
        auto* holder = AddItem(FDialogue, "h");
        auto* question = AddItem(holder, "q", Kind::Question, 1000);
        auto* a1 = AddItem(question, "a1", Kind::Answer, 3000);
        AddItem(question, "a2", Kind::Answer, 3000);
        auto* next = AddItem(FDialogue, "next", Kind::Question, 1000);
        auto* elsewhere = AddItem(FDialogue, "elsewhere");
        FDialogue->Start();
        FDialogue->StartItem(question);
        a1->Start();
        FDialogue->Pause();
        ASSERT_EQ(NamesOf(FDialogue->PausedItems()), "[a1,q]");

        TTavolinDialogueItem* mover = FDialogue->FindItem(c.Mover);
        switch (c.Leave) {
            case TLeave::Free: mover->Free(); break;
            case TLeave::ToDialogue:
            case TLeave::ToDialogueThenFree: mover->SetCollection(other->Items()); break;
            case TLeave::ToSystemThenFree: mover->SetCollection(farDialogue->Items()); break;
            case TLeave::TakeOutThenFree: mover->SetCollection(nullptr); break;
            case TLeave::WithinDialogue: mover->SetCollection(elsewhere->Items()); break;
        }
        EXPECT_EQ(NameOf(FDialogue->CurrentItem()), c.Current);
        EXPECT_EQ(NamesOf(FDialogue->PausedItems()), c.Paused);
        EXPECT_EQ(other->CurrentItem(), nullptr);
        if (c.Leave == TLeave::ToDialogueThenFree || c.Leave == TLeave::ToSystemThenFree ||
            c.Leave == TLeave::TakeOutThenFree)
            mover->Free();

        FDialogue->Pause();
        Advance(5000, 500);
        FDialogue->StartItem(next);
        EXPECT_EQ(FDialogue->CurrentItem(), next);
        Advance(2000, 500);
        FDialogue->Stop();
        Take();
    }
}

TEST_F(DialogueRuntime, AFailingTimeoutLeavesTheTimerProcessing) {
    auto* flow = AddItem(FDialogue, "f", Kind::Flow, 100);
    AddEvent(flow, "broken", EKind::Redirect, Trigger::OnTimeout, "r");
    AddItem(flow, "r", Kind::Reference)->SetReference("nowhere");
    FDialogue->Start();
    FDialogue->StartItem(flow);
    FClock.Advance(100);
    try {
        Fw::ProcessTimers();
        FAIL() << "no exception";
    } catch (const Fw::Exception& e) {
        EXPECT_EQ(e.Message(), "invalid dialogue item - reference not found");
    }
}

/*
 * Runs animations against a stepped clock, so that no test waits for real time. Each Tick moves
 * the clock and steps the shared animation timer once; the running animation then writes a node
 * property found by its path, and the test reads that property back. Finishes are counted in the
 * animation's Tag. The cases go from plain runs through loops, delays and easings to objects freed
 * in the middle of a step, and the last test checks key lookup without any clock.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "TestClasses.h"
#include "framework/core/Animations.h"
#include "framework/core/FormStreaming.h"
#include "framework/rtl/Time.h"
#include "framework/rtl/Timers.h"

using namespace CoreTest;
using Fw::TAnimation;
using Fw::TFloatAnimation;

namespace {

// A stepped clock in place and a fresh animation timer for each test.
class AnimationFixture : public testing::Test {
protected:
    // The timer is shared by all animations, so one left by an earlier test is dropped here.
    // FClock is declared before FOverride because members are built in that order and the override
    // needs the clock.
    AnimationFixture() : FOverride(FClock) { TAnimation::DestroyAnimationTimer(); }
    // The body runs before the members are destroyed, so the timer goes away while the stepped
    // clock is still in place.
    ~AnimationFixture() override { TAnimation::DestroyAnimationTimer(); }

    // Advances the clock and steps the timer once.
    void Tick(double seconds) {
        FClock.AdvanceSeconds(seconds);
        // A failed ASSERT returns from Tick only; the calling test goes on with its next line.
        ASSERT_NE(TAnimation::AnimationTimer(), nullptr);
        TAnimation::AnimationTimer()->Step();
    }

    TFloatAnimation* MakeAnimation(TTestNode* parent, const char* path, float from, float to, float duration) {
        // The parent is also the owner, so tests leave the animation to be freed with its node.
        auto* a = new TFloatAnimation(parent);
        a->SetParent(parent);
        a->SetPropertyName(path);
        a->SetStartValue(from);
        a->SetStopValue(to);
        a->SetDuration(duration);
        // Adds one to Tag per finish, which lets a test tell one finish from none or two. The
        // lambda captures nothing and reaches the animation through the sender.
        a->OnFinish = Fw::TNotifyEvent(nullptr, [](Fw::TObject*, Fw::TObject* sender) {
            auto* a = static_cast<TFloatAnimation*>(sender);
            a->SetTag(a->Tag() + 1);
        });
        return a;
    }

    Fw::TSteppedClock FClock{1000000000};
    Fw::TClockOverride FOverride;
};

}  // namespace

TEST_F(AnimationFixture, FloatAnimationDrivesPositionYToItsStopValue) {
    Fw::TObjectPtr<TTestNode> node(new TTestNode(nullptr));
    TFloatAnimation* a = MakeAnimation(node.get(), "Position.Y", 0, 10, 1);
    a->Start();
    EXPECT_TRUE(a->Running());
    EXPECT_EQ(node->Position()->Y(), 0.0f);  // the first frame is written at once
    Tick(0.25);
    EXPECT_NEAR(node->Position()->Y(), 2.5f, 1e-4);
    Tick(0.5);
    EXPECT_NEAR(node->Position()->Y(), 7.5f, 1e-4);
    EXPECT_EQ(a->Tag(), 0);
    // The ticks add up to 1.25 s against a duration of 1 s.
    Tick(0.5);  // past the end: clamped to the stop value
    EXPECT_EQ(node->Position()->Y(), 10.0f);
    EXPECT_FALSE(a->Running());
    EXPECT_EQ(a->Tag(), 1);
    EXPECT_TRUE(TAnimation::AnimationTimer()->Animations().empty());
    // A finished animation has left the timer's list, so a further step must not report a second
    // finish.
    Tick(0.5);
    EXPECT_EQ(a->Tag(), 1);
}

TEST_F(AnimationFixture, LoopAndAutoReverse) {
    Fw::TObjectPtr<TTestNode> node(new TTestNode(nullptr));
    TFloatAnimation* a = MakeAnimation(node.get(), "Position.Y", 6, 6.5f, 1);
    a->SetLoop(true);
    a->SetAutoReverse(true);
    a->Start();
    // Each tick covers half a run: up through 6.25 to 6.5, down through 6.25 to 6.0, then up
    // again.
    const float expected[] = {6.25f, 6.5f, 6.25f, 6.0f, 6.25f, 6.5f};
    for (float e : expected) {
        Tick(0.5);
        EXPECT_NEAR(node->Position()->Y(), e, 1e-4);
        EXPECT_TRUE(a->Running());
    }
    // Six ticks make three full runs. The third ended at 6.5, so the direction has just been
    // turned for the way down.
    EXPECT_TRUE(a->Inverse());
    a->Stop();  // ends at the stop value with the saved direction
    EXPECT_EQ(node->Position()->Y(), 6.5f);
    EXPECT_FALSE(a->Inverse());
    // The loop itself reported no finish in three runs; the one counted here comes from Stop.
    EXPECT_EQ(a->Tag(), 1);

    // Without loop, auto-reverse runs there and back once, then stops at the start.
    TFloatAnimation* b = MakeAnimation(node.get(), "Position.X", 0, 4, 1);
    b->SetAutoReverse(true);
    b->Start();
    Tick(1.0);
    EXPECT_EQ(node->Position()->X(), 4.0f);
    EXPECT_TRUE(b->Running());
    Tick(0.5);
    EXPECT_NEAR(node->Position()->X(), 2.0f, 1e-4);
    // The way back had 0.5 s left, so this tick overshoots and the value is held at the start
    // value.
    Tick(0.75);
    EXPECT_EQ(node->Position()->X(), 0.0f);
    EXPECT_FALSE(b->Running());
    EXPECT_EQ(b->Tag(), 1);

    // Loop alone starts over.
    TFloatAnimation* c = MakeAnimation(node.get(), "Opacity", 0, 1, 1);
    c->SetLoop(true);
    c->Start();
    Tick(1.0);
    // Reaching the end of a run already shows the start of the next: 0, not 1.
    EXPECT_EQ(node->Opacity, 0.0f);
    Tick(0.25);
    EXPECT_NEAR(node->Opacity, 0.25f, 1e-4);
}

TEST_F(AnimationFixture, DelayInverseStopAtCurrentAndPause) {
    Fw::TObjectPtr<TTestNode> node(new TTestNode(nullptr));
    // A value outside the animated range of 0 to 10, so that any write during the delay would
    // show.
    node->Position()->SetY(-1);
    TFloatAnimation* a = MakeAnimation(node.get(), "Position.Y", 0, 10, 1);
    a->SetDelay(0.5);
    a->Start();
    EXPECT_EQ(node->Position()->Y(), -1.0f);  // nothing while the delay runs
    EXPECT_EQ(a->NormalizedTime(), 0.0f);
    Tick(0.25);
    EXPECT_EQ(node->Position()->Y(), -1.0f);
    // Two ticks of 0.25 use up the delay of 0.5 exactly. This step writes the start value, and the
    // run is counted from here, so another 0.5 s gives 5.
    Tick(0.25);
    EXPECT_EQ(node->Position()->Y(), 0.0f);  // delay over: first frame
    Tick(0.5);
    EXPECT_NEAR(node->Position()->Y(), 5.0f, 1e-4);
    a->SetPause(true);
    Tick(0.25);
    EXPECT_NEAR(node->Position()->Y(), 5.0f, 1e-4);
    a->SetPause(false);
    // Unlike Stop, this leaves the value at 5 instead of moving it to the end, but it still counts
    // as a finish.
    a->StopAtCurrent();
    EXPECT_NEAR(node->Position()->Y(), 5.0f, 1e-4);
    EXPECT_EQ(a->Tag(), 1);

    TFloatAnimation* b = MakeAnimation(node.get(), "Position.Z", 0, 10, 1);
    // Inverse runs from the stop value to the start value: after a quarter of the time, 10 - 2.5 =
    // 7.5.
    b->SetInverse(true);
    b->Start();
    EXPECT_EQ(node->Position()->Z(), 10.0f);
    Tick(0.25);
    EXPECT_NEAR(node->Position()->Z(), 7.5f, 1e-4);
    // Set in the middle of a run, this must not turn the current 7.5 into the start value: Stop
    // still ends the inverse run at 0.
    b->SetStartFromCurrent(true);
    b->Stop();
    EXPECT_EQ(node->Position()->Z(), 0.0f);
}

TEST_F(AnimationFixture, EasingsStartAtZeroAndEndAtOne) {
    using I = Fw::TInterpolationType;
    using T = Fw::TAnimationType;
    // Bounce is taken as the last interpolation type and 2 as the last animation type; values
    // added after them would not be covered.
    for (int k = 0; k <= static_cast<int>(I::Bounce); ++k)
        for (int t = 0; t <= 2; ++t) {
            auto ki = static_cast<I>(k);
            auto ti = static_cast<T>(t);
            // The tolerance is wide because an exponential curve need not touch zero: 2^(10(t-1))
            // gives 1/1024 at t = 0, just below 1e-3.
            EXPECT_NEAR(Fw::InterpolateNormalized(ki, ti, 0, 2), 0.0, 1e-3) << k << "/" << t;
            EXPECT_NEAR(Fw::InterpolateNormalized(ki, ti, 2, 2), 1.0, 1e-3) << k << "/" << t;
        }
    struct Case {
        I Kind;
        T Type;
        double Half;
    };
    // Values at half time, t = 0.5: quadratic in is 0.5 squared, its out form is 1 - 0.25, and
    // sinusoidal out is the sine of 45 degrees. The InOut forms meet at 0.5.
    const Case cases[] = {
        {I::Linear, T::In, 0.5},          {I::Quadratic, T::In, 0.25},  {I::Quadratic, T::Out, 0.75},
        {I::Cubic, T::In, 0.125},         {I::Sinusoidal, T::InOut, 0.5}, {I::Sinusoidal, T::Out, std::sqrt(0.5)},
        {I::Exponential, T::In, 1.0 / 32}, {I::Bounce, T::InOut, 0.5},   {I::Quintic, T::InOut, 0.5},
    };
    for (const Case& c : cases) EXPECT_NEAR(Fw::InterpolateNormalized(c.Kind, c.Type, 1, 2), c.Half, 1e-9);
    EXPECT_LT(Fw::InterpolateNormalized(I::Back, T::In, 0.3, 2), 0.0);  // overshoots backwards
}

TEST_F(AnimationFixture, DestructionWhileRunningCrashesNothing) {
    Fw::TObjectPtr<TTestNode> node(new TTestNode(nullptr));
    auto* wheel = new TTestNode(node.get());
    // The path "Wheel.Opacity" below finds its target by this name, so it has to be set before the
    // animation starts.
    wheel->SetName("Wheel");
    wheel->SetParent(node.get());
    TFloatAnimation* onChild = MakeAnimation(node.get(), "Wheel.Opacity", 0, 1, 1);
    TFloatAnimation* freed = MakeAnimation(node.get(), "Position.X", 0, 1, 1);
    TFloatAnimation* killer = MakeAnimation(node.get(), "Position.Y", 0, 1, 1);
    onChild->Start();
    freed->Start();
    killer->Start();
    EXPECT_EQ(onChild->Instance(), wheel);
    // While stepping, one animation frees another that is still to be stepped.
    static TFloatAnimation* victim;
    // The callback cannot capture, so its target is handed over in a static. FreeAndNil clears it,
    // which keeps a second call from freeing the same object again.
    victim = freed;
    killer->OnProcess = Fw::TNotifyEvent(nullptr, [](Fw::TObject*, Fw::TObject*) { Fw::FreeAndNil(victim); });
    Tick(0.25);
    killer->OnProcess = Fw::TNotifyEvent();
    // onChild and killer remain; the freed animation took itself off the list during the step.
    EXPECT_EQ(TAnimation::AnimationTimer()->Animations().size(), 2u);
    // A component reached through a reference property goes away likewise.
    auto* linked = new TTestNode(nullptr);
    node->SetLink(linked);
    TFloatAnimation* onLink = MakeAnimation(node.get(), "Link.Opacity", 0, 1, 1);
    onLink->Start();
    ASSERT_EQ(onLink->Instance(), linked);
    linked->Free();
    // Only the target has gone. The animation still belongs to node, so it must stop and clear its
    // pointer before the next tick would write through it.
    EXPECT_FALSE(onLink->Running());
    EXPECT_EQ(onLink->Instance(), nullptr);
    Tick(0.25);
    // The animated child goes away: the animation lets go of it.
    wheel->Free();
    EXPECT_FALSE(onChild->Running());
    EXPECT_EQ(onChild->Instance(), nullptr);
    Tick(0.25);
    // The timer steps from the main loop's timers, when enabled, every Interval.
    Fw::TAnimationTimer* timer = TAnimation::AnimationTimer();
    EXPECT_EQ(timer->Interval(), 16);
    // Lets a timer that is already due fire now, so that LastTime is a steady base for the
    // comparisons below.
    Fw::ProcessTimers();
    double last = timer->LastTime;
    // 20 is more than the interval of 16, so only the disabled state keeps the timer from
    // stepping.
    FClock.Advance(20);
    timer->SetEnabled(false);
    Fw::ProcessTimers();
    EXPECT_EQ(timer->LastTime, last);
    timer->SetEnabled(true);
    FClock.Advance(20);
    EXPECT_TRUE(Fw::ProcessTimers());
    EXPECT_GT(timer->LastTime, last);
    // An animation that frees itself from its own OnProcess, at start and on a tick.
    auto selfFree = Fw::TNotifyEvent(nullptr, [](Fw::TObject*, Fw::TObject* sender) {
        static_cast<TFloatAnimation*>(sender)->Free();
    });
    auto listed = [](Fw::TAnimation* a) {  // compares addresses only
        const auto& list = TAnimation::AnimationTimer()->Animations();
        return std::find(list.begin(), list.end(), a) != list.end();
    };
    TFloatAnimation* atStart = MakeAnimation(node.get(), "Position.X", 0, 1, 1);
    atStart->OnProcess = selfFree;
    atStart->Start();
    // Checked before anything else is allocated: a new animation may take the
    // freed one's address.
    EXPECT_FALSE(listed(atStart));
    TFloatAnimation* onTick = MakeAnimation(node.get(), "Position.X", 0, 1, 1);
    onTick->SetLoop(true);
    onTick->Start();
    // Assigned after Start, because the first frame written there would already fire it, as
    // atStart shows.
    onTick->OnProcess = selfFree;
    EXPECT_TRUE(listed(onTick));
    Tick(0.25);
    EXPECT_FALSE(listed(onTick));
    TFloatAnimation* onStop = MakeAnimation(node.get(), "Position.X", 0, 1, 1);
    onStop->Start();
    onStop->OnProcess = selfFree;
    // Stop writes a last frame and so calls OnProcess, which frees the animation while Stop is
    // still running.
    onStop->Stop();
    EXPECT_FALSE(listed(onStop));
    EXPECT_EQ(node->ChildrenCount(), 3);  // onChild, onLink and killer: the three freed themselves
    // The parent goes away with its running animations.
    node.reset();
    EXPECT_TRUE(TAnimation::AnimationTimer()->Animations().empty());
    Tick(0.25);
}

TEST_F(AnimationFixture, EnabledHiddenParentAndStoredAnimations) {
    Fw::TObjectPtr<TTestNode> node(new TTestNode(nullptr));
    TFloatAnimation* a = MakeAnimation(node.get(), "Position.Y", 0, 1, 1);
    a->SetEnabled(true);
    EXPECT_TRUE(a->Running());
    a->SetEnabled(false);
    EXPECT_FALSE(a->Running());
    node->Visible = false;  // a hidden parent refuses and stops animations
    a->Start();
    EXPECT_FALSE(a->Running());
    node->Visible = true;
    a->Start();
    node->Visible = false;
    // Only 0.1 of the 1 s has passed, so it is the hidden parent and not the end of the run that
    // stops it.
    Tick(0.1);
    EXPECT_FALSE(a->Running());
    node->Visible = true;
    TFloatAnimation* bad = MakeAnimation(node.get(), "Position.Nope", 0, 1, 1);
    bad->Start();  // the property cannot be found: no start
    EXPECT_FALSE(bad->Running());

    // A stored float animation starts after the form is loaded.
    Fw::TObjectPtr<TTestForm> form(new TTestForm(nullptr));
    // Enabled comes before the duration and the values in this text, so starting as soon as it is
    // read would run with incomplete settings.
    Fw::ReadComponentFromText(form.get(), R"({"Class":"TTestForm","Name":"F","Children":[
        {"Class":"TTestNode","Name":"Weapons","Properties":{"Position":{"Y":6}},"Children":[
          {"Class":"TFloatAnimation","Name":"WobbleAnimation","Properties":{
            "AutoReverse":true,"Enabled":true,"Duration":1,"Interpolation":"Sinusoidal","Loop":true,
            "PropertyName":"Position.Y","StartValue":6,"StopValue":6.5,"Trigger":"IsVisible=true"}}]}]})");
    auto* wobble = dynamic_cast<TFloatAnimation*>(form->FindComponent("WobbleAnimation"));
    ASSERT_NE(wobble, nullptr);
    EXPECT_TRUE(wobble->Running());
    auto* weapons = dynamic_cast<TTestNode*>(form->FindComponent("Weapons"));
    Tick(0.5);
    // Sinusoidal easing in, at half time.
    EXPECT_NEAR(weapons->Position()->Y(), 6 + 0.5 * (1 - std::cos(3.14159265358979 / 4)), 1e-4);
    std::string text = Fw::WriteComponentToText(form.get());
    EXPECT_NE(text.find("\"Interpolation\": \"Sinusoidal\""), std::string::npos) << text;
    // Delay was never set, and a property at its default is left out of the text.
    EXPECT_EQ(text.find("\"Delay\""), std::string::npos) << text;
}

TEST(AnimationKeys, ClampedKeysFoundInCollectionOrder) {
    Fw::TKeys keys(Fw::TKey::ClassInfo());
    Fw::TKey* k1 = nullptr;
    Fw::TKey* k2 = nullptr;
    keys.AddItem<Fw::TKey>()->SetKey(0.5f);
    EXPECT_FALSE(keys.FindKeys(0.5f, k1, k2));  // one key is no pair
    keys.Clear();
    const float at[] = {0.0f, 0.6f, 0.3f, 1.5f};  // not sorted; the last clamps to 1
    for (float k : at) keys.AddItem<Fw::TKey>()->SetKey(k);
    EXPECT_EQ(keys.KeyItems(3)->Key(), 1.0f);
    keys.KeyItems(0)->SetKey(-2);
    EXPECT_EQ(keys.KeyItems(0)->Key(), 0.0f);
    struct Case {
        float Time;
        int First;  // index of the first key of the pair, -1: none
    };
    // After clamping, the keys are 0, 0.6, 0.3 and 1, and neighbours are tried in that order with
    // both ends included. Time 0.4 and 0.6 fit the first pair, 0 to 0.6. Time 0.8 fits neither
    // that nor 0.6 to 0.3, so 0.3 to 1 is taken. Times outside 0 to 1 have no pair.
    const Case cases[] = {{0.0f, 0}, {0.4f, 0}, {0.6f, 0}, {0.8f, 2}, {1.0f, 2}, {1.01f, -1}, {-0.1f, -1}};
    for (const Case& c : cases) {
        bool found = keys.FindKeys(c.Time, k1, k2);
        EXPECT_EQ(found, c.First >= 0) << c.Time;
        if (found) {
            EXPECT_EQ(k1, keys.KeyItems(c.First)) << c.Time;
            EXPECT_EQ(k2, keys.KeyItems(c.First + 1)) << c.Time;
        } else {
            // The case before the failing ones left k1 set, so null here shows that a failed
            // search clears it.
            EXPECT_EQ(k1, nullptr);
        }
    }
}

/*
 * Turns elapsed time into eased property values and keeps the list of animations that one shared
 * timer advances. Start resolves the property, writes the first frame and joins the timer's list;
 * each Step then calls ProcessTick, which moves FTime, settles turns and ends, and writes through
 * ProcessAnimation and NormalizedTime. Stop, StopAtCurrent and the last tick leave the list and
 * send OnFinish. Handlers and property setters run inside these steps and may free the animation,
 * so the code holds a copy of FAlive and returns once it reads false.
 */
#include "framework/core/Animations.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "framework/core/ClassBuilder.h"
#include "framework/rtl/SysUtils.h"
#include "framework/rtl/Time.h"
#include "framework/rtl/Timers.h"

namespace Fw {
namespace {

constexpr double Pi = std::numbers::pi;

// Four parabolas with the factor 7.5625 (2.75 squared), each shifted so that it reaches 1 where it
// meets its neighbour. At t/d = 1/2.75 the first gives 1, and the second also gives 0.25 + 0.75 =
// 1 there.
double BounceOut(double t, double d) {
    t /= d;
    if (t < 1 / 2.75) return 7.5625 * t * t;
    if (t < 2 / 2.75) {
        t -= 1.5 / 2.75;
        return 7.5625 * t * t + 0.75;
    }
    if (t < 2.5 / 2.75) {
        t -= 2.25 / 2.75;
        return 7.5625 * t * t + 0.9375;
    }
    t -= 2.625 / 2.75;
    return 7.5625 * t * t + 0.984375;
}

// Expects d above zero and t within 0..d; InterpolateNormalized keeps out the zero duration, and
// ProcessTick clamps the time before it gets here.
double Ease(TInterpolationType k, TAnimationType a, double t, double d) {
    using I = TInterpolationType;
    using A = TAnimationType;
    switch (k) {
        case I::Linear: return t / d;
        case I::Sinusoidal:
            if (a == A::In) return -std::cos(t / d * (Pi / 2)) + 1;
            if (a == A::Out) return std::sin(t / d * (Pi / 2));
            return -0.5 * (std::cos(Pi * t / d) - 1);
        case I::Quadratic:
        case I::Cubic:
        case I::Quartic:
        case I::Quintic: {
            int n = k == I::Quadratic ? 2 : k == I::Cubic ? 3 : k == I::Quartic ? 4 : 5;
            if (a == A::In) return std::pow(t / d, n);
            if (a == A::Out) return 1 - std::pow(1 - t / d, n);
            // InOut runs the In curve over the first half and its mirror over the second, each
            // scaled to half height. For Quadratic, t = d/4 gives u = 0.5 and 0.125, while t =
            // 3d/4 gives u = 1.5 and 0.875.
            double u = t / (d / 2);
            if (u < 1) return 0.5 * std::pow(u, n);
            return 1 - 0.5 * std::pow(2 - u, n);
        }
        case I::Exponential:
            // The power alone never reaches the ends: at t = 0 it would give 2^-10, about 0.001.
            // The exact tests for 0 and d make the curve start at 0 and finish at 1.
            if (a == A::In) return t == 0 ? 0 : std::pow(2, 10 * (t / d - 1));
            if (a == A::Out) return t == d ? 1 : 1 - std::pow(2, -10 * t / d);
            if (t == 0) return 0;
            if (t == d) return 1;
            t /= d / 2;
            if (t < 1) return 0.5 * std::pow(2, 10 * (t - 1));
            return 0.5 * (2 - std::pow(2, -10 * (t - 1)));
        case I::Circular:
            // The max with 0 keeps rounding from handing sqrt a slightly negative number, which
            // would yield NaN.
            if (a == A::In) return 1 - std::sqrt(std::max(0.0, 1 - (t / d) * (t / d)));
            if (a == A::Out) {
                double u = t / d - 1;
                return std::sqrt(std::max(0.0, 1 - u * u));
            }
            t /= d / 2;
            if (t < 1) return -0.5 * (std::sqrt(std::max(0.0, 1 - t * t)) - 1);
            t -= 2;
            return 0.5 * (std::sqrt(std::max(0.0, 1 - t * t)) + 1);
        case I::Elastic: {
            if (t == 0) return 0;
            if (a == A::InOut) {
                double u = t / (d / 2);
                if (u >= 2) return 1;
                // The period is p, and s, a quarter of it, shifts the sine so that it stands at -1
                // when u is 0. Both halves therefore meet at 0.5 in the middle.
                double p = d * (0.3 * 1.5), s = p / 4;
                u -= 1;
                if (u < 0) return -0.5 * std::pow(2, 10 * u) * std::sin((u * d - s) * (2 * Pi) / p);
                return std::pow(2, -10 * u) * std::sin((u * d - s) * (2 * Pi) / p) * 0.5 + 1;
            }
            double u = t / d;
            if (u >= 1) return 1;
            double p = d * 0.3, s = p / 4;
            if (a == A::In) {
                u -= 1;
                return -(std::pow(2, 10 * u) * std::sin((u * d - s) * (2 * Pi) / p));
            }
            return std::pow(2, -10 * u) * std::sin((u * d - s) * (2 * Pi) / p) + 1;
        }
        case I::Back: {
            // The constant sets how far the curve swings out. With In, the result is negative
            // until u passes s / (s + 1), about 0.63, and dips to roughly -0.1.
            double s = 1.70158;
            if (a == A::In) {
                double u = t / d;
                return u * u * ((s + 1) * u - s);
            }
            if (a == A::Out) {
                double u = t / d - 1;
                return u * u * ((s + 1) * u + s) + 1;
            }
            s *= 1.525;
            double u = t / (d / 2);
            if (u < 1) return 0.5 * (u * u * ((s + 1) * u - s));
            u -= 2;
            return 0.5 * (u * u * ((s + 1) * u + s) + 2);
        }
        case I::Bounce:
            if (a == A::Out) return BounceOut(t, d);
            // In is Out played backwards and upside down; InOut squeezes one of each into half the
            // time and half the height.
            if (a == A::In) return 1 - BounceOut(d - t, d);
            if (t < d / 2) return (1 - BounceOut(d - t * 2, d)) * 0.5;
            return BounceOut(t * 2 - d, d) * 0.5 + 0.5;
    }
    // Reached only for a value that is none of the enumerators, which is then treated as linear.
    return t / d;
}

// Holds the one timer pointer. It starts out null and asking for it creates nothing, so callers
// must test it.
std::unique_ptr<TAnimationTimer>& TimerInstance() {
    static std::unique_ptr<TAnimationTimer> timer;
    return timer;
}

}  // namespace

double InterpolateNormalized(TInterpolationType AInterpolation, TAnimationType AType, double t, double d) {
    // Without a duration the animation counts as finished, which also avoids a division by zero in
    // the easings.
    if (d <= 0) return 1;
    return Ease(AInterpolation, AType, t, d);
}

float InterpolateSingle(float AStart, float AStop, float t) { return AStart + (AStop - AStart) * t; }

// ---------------------------------------------------------------------------
// TAnimationTimer

TAnimationTimer::TAnimationTimer()
    : LastTime(TimerService::GetTick()), FTimer(std::make_unique<TTimer>(16, [this](TTimer*) { Step(); })) {}

// Animations still listed are marked as not running, since nothing would step them any more. They
// get no final frame and no OnFinish.
TAnimationTimer::~TAnimationTimer() {
    for (TAnimation* a : FAnimations) a->FRunning = false;
}

void TAnimationTimer::AddAnimation(TAnimation* AAnimation) {
    // Start may be called on an animation that is already listed; a second entry would advance it
    // twice per step.
    if (!FAnimations.Contains(AAnimation)) FAnimations.push_back(AAnimation);
}

void TAnimationTimer::RemoveAnimation(TAnimation* AAnimation) { FAnimations.Remove(AAnimation); }

void TAnimationTimer::Step() {
    double now = TimerService::GetTick();
    double delta = now - LastTime;
    // Stored before the test below, so after a clock that stood still or went back the next delta
    // counts from the new reading.
    LastTime = now;
    if (delta <= 0) return;
    int i = static_cast<int>(FAnimations.size()) - 1;
    while (i >= 0) {
        TAnimation* ani = FAnimations[static_cast<std::size_t>(i)];
        if (ani->Running()) {
            if (!ani->StyleName().empty() && SameText(ani->StyleName(), "caret")) {
                // Tag is the step counter here, so a caret animation cannot use it for anything
                // else. The delta passed on is that of one step, not of twelve, so its time runs
                // at about a twelfth of the normal pace.
                ani->SetTag(ani->Tag() + 1);
                if (ani->Tag() % 12 == 0) ani->ProcessTick(static_cast<float>(now), static_cast<float>(delta));
            } else {
                ani->ProcessTick(static_cast<float>(now), static_cast<float>(delta));
            }
        }
        --i;
        // A tick can take several animations off the list, and ani itself may be freed by now.
        // With five entries and i = 4, a tick that removes three leaves two; i drops to 3 and is
        // then pulled back to 1.
        if (i >= static_cast<int>(FAnimations.size())) i = static_cast<int>(FAnimations.size()) - 1;
    }
}

bool TAnimationTimer::Enabled() const { return FTimer->Enabled(); }
void TAnimationTimer::SetEnabled(bool AValue) { FTimer->SetEnabled(AValue); }
int TAnimationTimer::Interval() const { return static_cast<int>(FTimer->Interval()); }
// Values below 1 become 1; a negative number cast to unsigned would turn into an interval of
// weeks.
void TAnimationTimer::SetInterval(int AValue) { FTimer->SetInterval(static_cast<std::uint32_t>(AValue < 1 ? 1 : AValue)); }

// ---------------------------------------------------------------------------
// TAnimation

TAnimation::TAnimation(TComponent* AOwner) : TFmxObject(AOwner) {}

TAnimation::~TAnimation() {
    *FAlive = false;
    // The list holds plain pointers, so an entry left behind would be stepped after the object is
    // gone. The timer may be null here if nothing was started or it was already destroyed.
    if (TAnimationTimer* t = AnimationTimer()) t->RemoveAnimation(this);
}

void TAnimation::BeforeDestruction() {
    *FAlive = false;
    if (TAnimationTimer* t = AnimationTimer()) t->RemoveAnimation(this);
    // Cleared before the inherited teardown, so a Stop or StopAtCurrent called from there returns
    // at once and sends no OnFinish.
    FRunning = false;
    TFmxObject::BeforeDestruction();
}

TAnimationTimer* TAnimation::AnimationTimer() { return TimerInstance().get(); }

// Animations still running lose their running state through the timer's destructor; a later Start
// creates a new timer.
void TAnimation::DestroyAnimationTimer() { TimerInstance().reset(); }

void TAnimation::Loaded() {
    TFmxObject::Loaded();
    // SetEnabled only stores the flag during loading, so the start it held back happens here.
    if (FEnabled && !IsDesigning()) Start();
}

void TAnimation::SetEnabled(bool AValue) {
    // Running out does not clear FEnabled, so setting true again on a finished animation does
    // nothing; call Start, or set false first.
    if (FEnabled == AValue) return;
    FEnabled = AValue;
    if (IsDesigning() || IsLoading() || IsReading()) return;
    if (FEnabled) Start();
    else Stop();
}

// Looks Visible up by name, so the parent may be of any class. Only the direct parent is asked,
// and one without a readable boolean Visible counts as shown.
bool TAnimation::ParentHidden() const {
    TFmxObject* p = Parent();
    if (p == nullptr) return false;
    const TPropInfo* visible = p->ClassType()->FindProperty("Visible");
    if (visible == nullptr || visible->Kind != TTypeKind::Boolean || !visible->IsReadable()) return false;
    return !visible->GetValue(p).AsBoolean();
}

float TAnimation::NormalizedTime() const {
    if (FDuration > 0 && FDelayTime <= 0)
        return static_cast<float>(InterpolateNormalized(FInterpolation, FAnimationType, FTime, FDuration));
    return 0;
}

void TAnimation::Start() {
    if (IsDestroying()) return;
    if (ParentHidden()) return;
    // A copy of the shared pointer, not of the flag: it stays readable after this object has been
    // freed and shows what the destructor wrote.
    const std::shared_ptr<bool> alive = FAlive;
    if (!FLoop) FTickCount = 0;
    // With auto-reverse, ticks flip FInverse on the way. A restart in mid-run takes back the
    // direction saved at the first start; otherwise the present direction is saved for later.
    if (FAutoReverse) {
        if (FRunning) FInverse = FSavedInverse;
        else FSavedInverse = FInverse;
    }
    if (std::fabs(FDuration) < 0.001f || IsDesigning()) {
        // No time to run: jump to the end.
        FDelayTime = 0;
        // A duration of 1 is lent for one frame, because NormalizedTime answers 0 without a
        // duration. FTime of 1, or 0 when inverse, then yields the end value, and the real
        // duration is put back before OnFinish.
        float savedDuration = FDuration;
        FTime = FInverse ? 0.0f : 1.0f;
        FDuration = 1;
        FRunning = true;
        ProcessAnimation();
        if (!*alive) return;
        DoProcess();
        if (!*alive) return;
        FRunning = false;
        FTime = 0;
        FDuration = savedDuration;
        DoFinish();
        return;
    }
    FDelayTime = FDelay;
    FRunning = true;
    FTime = FInverse ? FDuration : 0.0f;
    // With a delay set, the first frame waits until ProcessTick has used the delay up.
    if (FDelay == 0) {
        FirstFrame();
        if (!*alive) return;
        ProcessAnimation();
        if (!*alive) return;
        DoProcess();
        if (!*alive) return;
    }
    if (!TimerInstance()) TimerInstance() = std::make_unique<TAnimationTimer>();
    TimerInstance()->AddAnimation(this);
    // Written directly, because SetEnabled would call Start again.
    FEnabled = true;
}

void TAnimation::Stop() {
    if (!FRunning) return;
    const std::shared_ptr<bool> alive = FAlive;
    if (TAnimationTimer* t = AnimationTimer()) t->RemoveAnimation(this);
    // The original direction decides where to end: a forward auto-reverse animation stopped on its
    // way back jumps to the stop value, not to the start value.
    if (FAutoReverse) FInverse = FSavedInverse;
    FTime = FInverse ? 0.0f : FDuration;
    // NormalizedTime answers 0 while delay remains, so stopping during the delay would otherwise
    // write the start value.
    FDelayTime = 0;
    ProcessAnimation();
    if (!*alive) return;
    DoProcess();
    if (!*alive) return;
    FRunning = false;
    // Must stay the last statement, as the handler may free the animation.
    DoFinish();
}

// Writes no frame, so it also suits the cases where the animated object is going away or has
// changed.
void TAnimation::StopAtCurrent() {
    if (!FRunning) return;
    if (FAutoReverse) FInverse = FSavedInverse;
    if (TAnimationTimer* t = AnimationTimer()) t->RemoveAnimation(this);
    FRunning = false;
    DoFinish();
}

void TAnimation::ProcessTick(float, float ADeltaTime) {
    if (IsDesigning() || IsDestroying()) return;
    const std::shared_ptr<bool> alive = FAlive;
    if (ParentHidden()) {
        // A hidden parent ends the animation at its end value, even while paused. Stop clears
        // FRunning, so the next test leaves the method.
        Stop();
        if (!*alive) return;
    }
    if (!FRunning || FPause) return;
    if (FDelay > 0 && FDelayTime != 0) {
        if (FDelayTime > 0) {
            // Time beyond the delay is dropped. With a delay of 0.1 and ticks of 0.016, the
            // seventh tick crosses zero and the animation begins at time 0, not at 0.012.
            FDelayTime -= ADeltaTime;
            if (FDelayTime <= 0) {
                FDelayTime = 0;
                FTime = FInverse ? FDuration : 0.0f;
                FirstFrame();
                if (!*alive) return;
                ProcessAnimation();
                if (!*alive) return;
                DoProcess();
            }
        }
        return;
    }
    FTime = FInverse ? FTime - ADeltaTime : FTime + ADeltaTime;
    if (FTime >= FDuration) {
        FTime = FDuration;
        if (FLoop) {
            // A loop either turns round or jumps back to 0. In the second case the frame written
            // below is already the start value, and the time past the end is dropped.
            if (FAutoReverse) FInverse = true;
            else FTime = 0;
        } else if (FAutoReverse && FTickCount == 0) {
            // FTickCount allows one turn. A forward run of 0.2 seconds reaches 0.2, sets the count
            // to 1 and goes back; at 0 the count is no longer 0, so it finishes after about 0.4
            // seconds.
            ++FTickCount;
            FInverse = true;
        } else {
            FRunning = false;
        }
    } else if (FTime <= 0) {
        FTime = 0;
        if (FLoop) {
            if (FAutoReverse) FInverse = false;
            else FTime = FDuration;
        } else if (FAutoReverse && FTickCount == 0) {
            ++FTickCount;
            FInverse = false;
        } else {
            FRunning = false;
        }
    }
    ProcessAnimation();
    if (!*alive) return;
    DoProcess();
    if (!*alive) return;
    // The last frame and OnProcess come first, so OnFinish finds the property at its final value.
    // The saved direction is restored for the next Start.
    if (!FRunning) {
        if (FAutoReverse) FInverse = FSavedInverse;
        if (TAnimationTimer* t = AnimationTimer()) t->RemoveAnimation(this);
        DoFinish();
    }
}

bool TAnimation::TriggerHolds(TFmxObject* AInstance, const std::string& ACondition) const {
    // "Name=Value;Name=Value": every named boolean property has that value.
    std::string_view rest = ACondition;
    // Stays false for a condition without items, such as ";", so that an empty condition never
    // counts as met.
    bool any = false;
    while (!rest.empty()) {
        std::size_t semi = rest.find(';');
        std::string_view part = rest.substr(0, semi);
        rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
        std::string item = Trim(part);
        if (item.empty()) continue;
        std::size_t eq = item.find('=');
        if (eq == std::string::npos) return false;
        std::string name = Trim(item.substr(0, eq));
        std::string value = Trim(item.substr(eq + 1));
        TPropertyPath path;
        // An unknown or non-boolean property fails the whole condition, as do a missing equals
        // sign and a value other than true or false.
        if (!FindPropertyPath(AInstance, name, path) || path.Prop->Kind != TTypeKind::Boolean) return false;
        bool want = SameText(value, "true");
        if (!want && !SameText(value, "false")) return false;
        if (path.GetValue().AsBoolean() != want) return false;
        any = true;
    }
    return any;
}

void TAnimation::StartTrigger(TFmxObject* AInstance, const std::string& ATrigger) {
    if (AInstance == nullptr || ATrigger.empty()) return;
    std::string trigger = LowerCase(ATrigger);
    // A cheap text search first: the name may stand anywhere in the condition, in any case, and
    // only then are the properties read. TriggerInverse is tried before Trigger, and only one of
    // them starts the animation.
    if (!FTriggerInverse.empty() && LowerCase(FTriggerInverse).find(trigger) != std::string::npos &&
        TriggerHolds(AInstance, FTriggerInverse)) {
        FInverse = true;
        Start();
        return;
    }
    if (!FTrigger.empty() && LowerCase(FTrigger).find(trigger) != std::string::npos &&
        TriggerHolds(AInstance, FTrigger)) {
        // Undoes the direction an earlier inverse trigger left behind. Without a TriggerInverse,
        // the Inverse set by the user stays as it is.
        if (!FTriggerInverse.empty()) FInverse = false;
        Start();
    }
}

// Only the name has to occur in one of the conditions; whether the condition holds is not checked.
// The animation jumps to its end value.
void TAnimation::StopTrigger(TFmxObject* AInstance, const std::string& ATrigger) {
    if (AInstance == nullptr || ATrigger.empty()) return;
    std::string trigger = LowerCase(ATrigger);
    if ((!FTrigger.empty() && LowerCase(FTrigger).find(trigger) != std::string::npos) ||
        (!FTriggerInverse.empty() && LowerCase(FTriggerInverse).find(trigger) != std::string::npos))
        Stop();
}

void StartTriggerAnimation(TFmxObject* AObject, TFmxObject* AInstance, const std::string& ATrigger) {
    if (AObject == nullptr) return;
    // Works on a copy, because handlers run by a starting animation may change the child list.
    // Only direct children are looked at.
    std::vector<TFmxObject*> children = AObject->ChildList().ToVector();
    for (TFmxObject* child : children)
        if (auto* ani = dynamic_cast<TAnimation*>(child)) ani->StartTrigger(AInstance, ATrigger);
}

void TAnimation::RegisterClass() {
    // The defaults given here match the field initialisers in the class, such as 0.2 for Duration;
    // change both together.
    TClassBuilder<TAnimation>("Fw.Ani")
        .Property("AnimationType", &TAnimation::AnimationType, &TAnimation::SetAnimationType)
            .Default(TAnimationType::In)
        .Property("AutoReverse", &TAnimation::AutoReverse, &TAnimation::SetAutoReverse).Default(false)
        .Property("Enabled", &TAnimation::Enabled, &TAnimation::SetEnabled).Default(false)
        .Property("Delay", &TAnimation::Delay, &TAnimation::SetDelay)
        .Property("Duration", &TAnimation::Duration, &TAnimation::SetDuration).Default(0.2f)
        .Property("Interpolation", &TAnimation::Interpolation, &TAnimation::SetInterpolation)
            .Default(TInterpolationType::Linear)
        .Property("Inverse", &TAnimation::Inverse, &TAnimation::SetInverse).Default(false)
        .Property("Loop", &TAnimation::Loop, &TAnimation::SetLoop).Default(false)
        .Property("Pause", &TAnimation::Pause, &TAnimation::SetPause).Public()
        .Property("Running", &TAnimation::Running).Public()
        .Property("CurrentTime", &TAnimation::CurrentTime).Public()
        .Property("NormalizedTime", &TAnimation::NormalizedTime).Public()
        .Property("Trigger", &TAnimation::Trigger, &TAnimation::SetTrigger)
        .Property("TriggerInverse", &TAnimation::TriggerInverse, &TAnimation::SetTriggerInverse)
        .Event("OnProcess", &TAnimation::OnProcess)
        .Event("OnFinish", &TAnimation::OnFinish)
        .Field("FDuration", &TAnimation::FDuration)
        .Field("FDelay", &TAnimation::FDelay)
        .Field("FInverse", &TAnimation::FInverse)
        .Field("FLoop", &TAnimation::FLoop)
        .Field("FAutoReverse", &TAnimation::FAutoReverse)
        .Field("FEnabled", &TAnimation::FEnabled)
        .Field("FInterpolation", &TAnimation::FInterpolation)
        .Field("FAnimationType", &TAnimation::FAnimationType)
        .Field("FTrigger", &TAnimation::FTrigger)
        .Field("FTriggerInverse", &TAnimation::FTriggerInverse)
        .Field("FOnProcess", &TAnimation::OnProcess)
        .Field("FOnFinish", &TAnimation::OnFinish);
}

// ---------------------------------------------------------------------------
// TCustomPropertyAnimation

void TCustomPropertyAnimation::ClearResolution() {
    // Watches and pointers are dropped together, so no pointer to the property's object is kept
    // without its watch.
    FWatched.Clear();
    FInstance = nullptr;
    FRttiProperty = nullptr;
    FPath.clear();
}

// Changing the name in mid-run leaves nothing resolved, so a float animation writes nothing more
// until the next Start.
void TCustomPropertyAnimation::SetPropertyName(const std::string& AValue) {
    if (AValue == FPropertyName) return;
    ClearResolution();
    FPropertyName = AValue;
}

void TCustomPropertyAnimation::ParentChanged() {
    TAnimation::ParentChanged();
    // The name is relative to the parent, so the old target no longer applies. StopAtCurrent is
    // used because Stop would still write an end value to it.
    if (FRunning) StopAtCurrent();
    ClearResolution();
}

bool TCustomPropertyAnimation::FindProperty() {
    ClearResolution();
    TFmxObject* parent = Parent();
    if (parent == nullptr || FPropertyName.empty()) return false;
    TPropertyPath path;
    if (!FindPropertyPath(parent, FPropertyName, path)) return false;
    FInstance = path.Instance;
    FRttiProperty = path.Prop;
    FPath = path.LastSegment;
    // Each component along the path is watched, not just the last, since losing any of them can
    // invalidate the target.
    for (TComponent* c : path.Components)
        if (c != this) FWatched.Add(c);
    return true;
}

void TCustomPropertyAnimation::WatchedWent(TComponent*) {
    // Stop would write to the object that is just going away.
    if (FRunning) StopAtCurrent();
    ClearResolution();
}

void TCustomPropertyAnimation::Start() {
    // Resolved anew at each start, so the pointers fit the present parent.
    if (!FindProperty()) return;
    TAnimation::Start();
}

// ---------------------------------------------------------------------------
// TKey, TKeys

void TKey::SetKey(float AValue) {
    // NaN stays out: it compares false with every key.
    FKey = std::isnan(AValue) ? 0.0f : std::clamp(AValue, 0.0f, 1.0f);
    Changed(false);
}

void TKey::Assign(TPersistent* ASource) {
    if (auto* src = dynamic_cast<TKey*>(ASource)) {
        // Goes through SetKey, so the copy also reports the change.
        SetKey(src->FKey);
        return;
    }
    TCollectionItem::Assign(ASource);
}

void TKey::RegisterClass() {
    TClassBuilder<TKey>("Fw.Ani").Property("Key", &TKey::Key, &TKey::SetKey);
    TClassBuilder<TKeys>("Fw.Ani");
}

bool TKeys::FindKeys(float ATime, TKey*& AKey1, TKey*& AKey2) const {
    AKey1 = nullptr;
    AKey2 = nullptr;
    if (Count() < 2) return false;
    for (int i = 0; i + 1 < Count(); ++i) {
        auto* k1 = dynamic_cast<TKey*>(Items(i));
        auto* k2 = dynamic_cast<TKey*>(Items(i + 1));
        if (k1 == nullptr || k2 == nullptr) continue;
        // Both bounds are inclusive and the first match wins: with keys 0, 0.5 and 1, a time of
        // 0.5 gives the pair 0 and 0.5. Two equal keys can form a pair too, so a caller dividing
        // by their distance must allow for zero.
        if (ATime >= k1->Key() && ATime <= k2->Key()) {
            AKey1 = k1;
            AKey2 = k2;
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// TFloatAnimation

void TFloatAnimation::FirstFrame() {
    // Runs after any delay, so it picks up the value the property has at that moment. It
    // overwrites StartValue.
    if (FStartFromCurrent && FInstance != nullptr && FRttiProperty != nullptr &&
        FRttiProperty->Kind == TTypeKind::Float && FRttiProperty->IsReadable())
        FStartFloat = static_cast<float>(FRttiProperty->GetValue(FInstance).AsExtended());
}

void TFloatAnimation::ProcessAnimation() {
    if (FInstance == nullptr || FRttiProperty == nullptr || FRttiProperty->Kind != TTypeKind::Float) return;
    // The setter may run code that frees this animation, so nothing may follow it here. From 10 to
    // 20 at a normalized time of 0.25 it writes 12.5.
    FRttiProperty->SetValue(FInstance, TValue::FromFloat(InterpolateSingle(FStartFloat, FStopFloat, NormalizedTime())));
}

void TFloatAnimation::RegisterClass() {
    // TCustomPropertyAnimation declares no RegisterClass of its own, so its PropertyName is
    // published here.
    TClassBuilder<TCustomPropertyAnimation>("Fw.Ani")
        .Property("PropertyName", &TCustomPropertyAnimation::PropertyName, &TCustomPropertyAnimation::SetPropertyName);
    TClassBuilder<TFloatAnimation>("Fw.Ani")
        .Property("StartValue", &TFloatAnimation::StartValue, &TFloatAnimation::SetStartValue)
        .Property("StopValue", &TFloatAnimation::StopValue, &TFloatAnimation::SetStopValue)
        .Property("StartFromCurrent", &TFloatAnimation::StartFromCurrent, &TFloatAnimation::SetStartFromCurrent)
            .Default(false)
        .Field("FStartFloat", &TFloatAnimation::FStartFloat)
        .Field("FStopFloat", &TFloatAnimation::FStopFloat)
        .Field("FStartFromCurrent", &TFloatAnimation::FStartFromCurrent);
}

}  // namespace Fw

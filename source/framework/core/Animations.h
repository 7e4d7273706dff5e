#pragma once
// Property animations and the animation timer.
//
// An animation is a framework object placed under the object it animates.
// Start() puts it on the animation timer's list; every timer step hands each
// running animation the timer service's tick and the time since the previous
// step (ProcessTick), which advances CurrentTime by the delta, handles delay,
// loop, auto-reverse and inverse, and calls ProcessAnimation() with the eased
// NormalizedTime(). A property animation writes the property its
// PropertyName names, resolved relative to its parent ("Position.Y").
//
// The timer is one process-wide main-thread timer (TAnimation::AnimationTimer(),
// created by the first Start()) that steps every Interval milliseconds from
// the message loop's ProcessTimers; Step() is one tick. It reads
// TimerService::GetTick(), so tests drive it with a stepped clock and
// ProcessTimers or explicit Step() calls.

#include <memory>
#include <string>
#include <vector>

#include "framework/core/ComponentRef.h"
#include "framework/core/FmxObject.h"
#include "framework/core/PropertyPath.h"

namespace Fw {

class TTimer;

enum class TInterpolationType {
    Linear, Quadratic, Cubic, Quartic, Quintic, Sinusoidal, Exponential, Circular, Elastic, Back, Bounce
};
enum class TAnimationType { In, Out, InOut };

// Eased progress from 0 to 1 (t: elapsed, d: duration); the overshooting
// easings (elastic, back) leave [0, 1] on the way.
double InterpolateNormalized(TInterpolationType AInterpolation, TAnimationType AType, double t, double d);
float InterpolateSingle(float AStart, float AStop, float t);

class TAnimation;

class TAnimation;

// The framework's animation timer.
class TAnimationTimer {
    // Where an animation is in the timer's list.
    struct TPlace {
        static std::size_t& Of(TAnimation* AAnimation);
    };

public:
    // The running animations; one leaves from anywhere in constant time
    // (animations freed or stopped one by one in any order).
    using TAnimationList = TIndexedList<TAnimation*, TPlace>;

    TAnimationTimer();
    ~TAnimationTimer();
    TAnimationTimer(const TAnimationTimer&) = delete;
    TAnimationTimer& operator=(const TAnimationTimer&) = delete;

    // While false the timer does not fire by itself; Step() still steps.
    bool Enabled() const;
    void SetEnabled(bool AValue);
    // Milliseconds between steps (16: about 60 steps a second).
    int Interval() const;
    void SetInterval(int AValue);
    // The timer service tick of the last step.
    double LastTime = 0;

    const TAnimationList& Animations() const { return FAnimations; }
    void AddAnimation(TAnimation* AAnimation);
    void RemoveAnimation(TAnimation* AAnimation);

    // One step: delta := tick - LastTime, LastTime := tick; nothing when
    // delta <= 0; otherwise every running animation, last to first, gets
    // ProcessTick(tick, delta) (an animation styled "caret" only every 12th
    // step, counted in its Tag).
    void Step();

private:
    TAnimationList FAnimations;
    std::unique_ptr<TTimer> FTimer;
};

class TAnimation : public TFmxObject {
    FW_CLASS(TAnimation, TFmxObject)
public:
    explicit TAnimation(TComponent* AOwner);
    ~TAnimation() override;
    void BeforeDestruction() override;
    void Loaded() override;

    // The process-wide timer; null until the first animation starts.
    static TAnimationTimer* AnimationTimer();
    // Frees the timer (module shut-down).
    static void DestroyAnimationTimer();

    virtual void Start();
    // Ends at the end value: the last frame is processed, then OnFinish.
    virtual void Stop();
    // Ends where it is, then OnFinish.
    virtual void StopAtCurrent();
    // One timer tick of ADeltaTime seconds.
    virtual void ProcessTick(float ATime, float ADeltaTime);
    // Starts when the trigger condition ("IsVisible=true;IsMouseOver=false")
    // of Trigger (or, inverted, of TriggerInverse) names ATrigger and holds
    // for the properties of AInstance.
    void StartTrigger(TFmxObject* AInstance, const std::string& ATrigger);
    void StopTrigger(TFmxObject* AInstance, const std::string& ATrigger);

    // Progress 0..1 through the easing; 0 while a delay runs.
    float NormalizedTime() const;

    float Duration() const { return FDuration; }
    void SetDuration(float AValue) { FDuration = AValue; }
    float Delay() const { return FDelay; }
    void SetDelay(float AValue) { FDelay = AValue; }
    float CurrentTime() const { return FTime; }
    bool Inverse() const { return FInverse; }
    void SetInverse(bool AValue) { FInverse = AValue; }
    bool Loop() const { return FLoop; }
    void SetLoop(bool AValue) { FLoop = AValue; }
    bool AutoReverse() const { return FAutoReverse; }
    void SetAutoReverse(bool AValue) { FAutoReverse = AValue; }
    bool Enabled() const { return FEnabled; }
    // Starts or stops, unless designing or loading.
    virtual void SetEnabled(bool AValue);
    bool Running() const { return FRunning; }
    bool Pause() const { return FPause; }
    void SetPause(bool AValue) { FPause = AValue; }
    TInterpolationType Interpolation() const { return FInterpolation; }
    void SetInterpolation(TInterpolationType AValue) { FInterpolation = AValue; }
    TAnimationType AnimationType() const { return FAnimationType; }
    void SetAnimationType(TAnimationType AValue) { FAnimationType = AValue; }
    const std::string& Trigger() const { return FTrigger; }
    void SetTrigger(const std::string& AValue) { FTrigger = AValue; }
    const std::string& TriggerInverse() const { return FTriggerInverse; }
    void SetTriggerInverse(const std::string& AValue) { FTriggerInverse = AValue; }

    TNotifyEvent OnProcess;
    TNotifyEvent OnFinish;

    static void RegisterClass();

protected:
    // Called when the animation starts (and after a delay ends).
    virtual void FirstFrame() {}
    // Writes the animated value for NormalizedTime().
    virtual void ProcessAnimation() {}
    void DoProcess() { OnProcess(this); }
    void DoFinish() { OnFinish(this); }
    // The parent is a framework control that is hidden.
    bool ParentHidden() const;

public:
    // Framework state the engine's animations step themselves.
    float FDuration = 0.2f;
    float FDelay = 0;
    float FDelayTime = 0;  // remaining delay
    float FTime = 0;       // CurrentTime
    bool FInverse = false;
    bool FSavedInverse = false;
    bool FLoop = false;
    bool FAutoReverse = false;
    bool FEnabled = false;
    bool FRunning = false;
    bool FPause = false;
    int FTickCount = 0;
    TInterpolationType FInterpolation = TInterpolationType::Linear;
    TAnimationType FAnimationType = TAnimationType::In;
    std::string FTrigger;
    std::string FTriggerInverse;

private:
    bool TriggerHolds(TFmxObject* AInstance, const std::string& ACondition) const;

    // False once the animation is being freed: a handler or a property
    // setter called from a step may free it, and the step then ends there.
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
    // Its place in the timer's list.
    friend class TAnimationTimer;
    std::size_t FTimerPlace = 0;
};

inline std::size_t& TAnimationTimer::TPlace::Of(TAnimation* AAnimation) { return AAnimation->FTimerPlace; }

// An animation of the property PropertyName names, relative to its parent.
class TCustomPropertyAnimation : public TAnimation {
    FW_CLASS(TCustomPropertyAnimation, TAnimation)
public:
    explicit TCustomPropertyAnimation(TComponent* AOwner) : TAnimation(AOwner) {}

    const std::string& PropertyName() const { return FPropertyName; }
    void SetPropertyName(const std::string& AValue);
    // Resolves PropertyName relative to the parent; false when it cannot.
    bool FindProperty();
    // Resolution is needed first: an animation whose property cannot be
    // found does not start.
    void Start() override;

    // The resolved object, property and last path segment.
    TObject* Instance() const { return FInstance; }
    const TPropInfo* RttiProperty() const { return FRttiProperty; }
    const std::string& Path() const { return FPath; }

protected:
    void ParentChanged() override;
    void ClearResolution();

    std::string FPropertyName;
    TObject* FInstance = nullptr;
    const TPropInfo* FRttiProperty = nullptr;
    std::string FPath;

private:
    // A component on the way to the property went: the animation stops
    // where it is and resolves the property anew at its next start.
    void WatchedWent(TComponent* AComponent);
    // The components on the way to the property, so a freed one is never
    // written to.
    TComponentRefList<TComponent, "Watched", &TCustomPropertyAnimation::WatchedWent> FWatched{this};
};

class TFloatAnimation : public TCustomPropertyAnimation {
    FW_CLASS(TFloatAnimation, TCustomPropertyAnimation)
public:
    explicit TFloatAnimation(TComponent* AOwner) : TCustomPropertyAnimation(AOwner) {}

    float StartValue() const { return FStartFloat; }
    void SetStartValue(float AValue) { FStartFloat = AValue; }
    float StopValue() const { return FStopFloat; }
    void SetStopValue(float AValue) { FStopFloat = AValue; }
    bool StartFromCurrent() const { return FStartFromCurrent; }
    void SetStartFromCurrent(bool AValue) { FStartFromCurrent = AValue; }

    static void RegisterClass();

protected:
    void FirstFrame() override;
    void ProcessAnimation() override;

private:
    float FStartFloat = 0;
    float FStopFloat = 0;
    bool FStartFromCurrent = false;
};

// A key of a key-frame animation: a point in normalised time (0..1).
class TKey : public TCollectionItem {
    FW_CLASS(TKey, TCollectionItem)
public:
    explicit TKey(TCollection* ACollection) : TCollectionItem(ACollection) {}
    float Key() const { return FKey; }
    // Clamped to 0..1.
    void SetKey(float AValue);
    void Assign(TPersistent* ASource) override;

    static void RegisterClass();

private:
    float FKey = 0;
};

// The keys of a key-frame animation, in the order they were added (not sorted).
class TKeys : public TCollection {
    FW_CLASS(TKeys, TCollection)
public:
    explicit TKeys(TClass AItemClass) : TCollection(AItemClass) {}
    TKey* KeyItems(int AIndex) const { return ItemAs<TKey>(AIndex); }
    // The first neighbouring pair (item i, item i+1) with Key(i) <= ATime <=
    // Key(i+1); false (and both null) with fewer than two keys or no such pair.
    bool FindKeys(float ATime, TKey*& AKey1, TKey*& AKey2) const;
};

// Starts the trigger animations among AObject's children.
void StartTriggerAnimation(TFmxObject* AObject, TFmxObject* AInstance, const std::string& ATrigger);

}  // namespace Fw

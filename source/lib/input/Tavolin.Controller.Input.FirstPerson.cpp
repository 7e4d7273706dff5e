/*
 * Turns hot keys, mouse moves and thumb-stick reports into walking, looking, jumping and
 * crouching. Most actions change the state set, raise OnHotKey and then the action's own event,
 * and last apply the built-in behaviour if UseDefaultBehaviour allows it. Movement goes to the
 * parent control when that is a 3D control, while looking goes through FViewRotation and
 * ApplyRotation. Jump, crouch and crawl run on three float animations that are made here and
 * reused. Handlers may free the controller at any event, so the code tests for that before it
 * touches its fields again.
 */
#include "lib/input/Tavolin.Controller.Input.FirstPerson.h"

#include <cmath>

#include "framework/core/ClassBuilder.h"
#include "framework/forms/Forms.h"
#include "lib/rendering/Tavolin.Viewport.h"

namespace Tavolin {

namespace {

using S = TTavolinCharacterControllerState;
using K = TTavolinCharacterControllerHotKey;
using FP = TTavolinFirstPersonController;
constexpr auto Activated = TTavolinInputMode::Activated;
constexpr auto Deactivated = TTavolinInputMode::Deactivated;
constexpr std::int64_t LeftStick = 0x200030;
constexpr std::int64_t RightStick = 0x200031;
// At or below this size a stick deflection or a drag direction counts as no input, and the
// controller goes idle instead of stepping.
constexpr float Tiny = 0.00001f;

// Runs AProc, then AAfter, also when AProc raised.
template <typename P, typename A>
void Finally(P AProc, A AAfter) {
    try {
        // A return inside AProc leaves only the lambda, so AAfter still runs. The callers rely on
        // this for their early exits.
        AProc();
    } catch (...) {
        AAfter();
        throw;
    }
    AAfter();
}

}  // namespace

TTavolinFirstPersonController::TTavolinFirstPersonController(Fw::TComponent* AOwner)
    : TTavolinCharacterController(AOwner) {
    // The height comes before the three updates because their stop values are computed from it.
    SetHeight(2.0f);
    // Keeps walking level: MoveTarget drops the vertical part, so looking up or down while moving
    // does not lift or sink the character.
    LockYAxis = true;
    FViewRotation = {-90.0f, 0.0f};
    // Two negative coordinates mean that no pointer position is known yet. MouseRotate then only
    // stores the first position, so the view does not jump on the first mouse move.
    FLastPointerPos = {-1.0f, -1.0f};
    UpdateJumpAnimation();
    UpdateCrouchAnimation();
    UpdateCrawlAnimation();
}

TTavolinFirstPersonController::~TTavolinFirstPersonController() = default;

void TTavolinFirstPersonController::BeforeDestruction() {
    // The animations may sit under another object (the jump moves with the
    // target); free them here so none steps into a freed controller.
    Fw::TFloatAnimation* animations[] = {FJumpAnim, FCrouchAnim, FCrawlAnim};
    // The fields are emptied before anything is freed, so code that runs during Free finds null
    // here and not a dying animation. The local array keeps the pointers for the loop.
    FJumpAnim.Reset();
    FCrouchAnim.Reset();
    FCrawlAnim.Reset();
    for (Fw::TFloatAnimation* animation : animations)
        if (animation != nullptr) animation->Free();
    inherited::BeforeDestruction();
}

// Without its animation a jump can never reach DoJumpFinish. The state is cleared here, or DoJump
// would refuse every later jump.
void TTavolinFirstPersonController::JumpAnimationWent(Fw::TComponent*) { RemoveState(S::fpJumping); }

// --- properties ---------------------------------------------------------------

void TTavolinFirstPersonController::SetMovementDragMode(bool AValue) {
    FMovementDragMode = AValue;
    // The two ways of moving exclude each other: in drag mode MouseDragMove moves the target and
    // the movement keys only raise events. UseDefaultMovement can still be set on its own
    // afterwards, which overrides this.
    UseDefaultMovement = !AValue;
}

void TTavolinFirstPersonController::SetRotateAroundCenter(bool AValue) {
    FRotateAroundCenter = AValue;
    // The camera may be set before or after this property, since SetCamera does the same for a
    // camera that arrives later.
    if (AValue && FCamera != nullptr) FCamera->SetTarget(this);
}

bool TTavolinFirstPersonController::GetShowCursor() const { return FShowCursor; }

void TTavolinFirstPersonController::SetShowCursor(bool AValue) {
    FShowCursor = AValue;
    ApplyCursorWish(AValue);
}

void TTavolinFirstPersonController::SetInputController(TTavolinInputController* AValue) {
    inherited::SetInputController(AValue);
    // The wish is stored even while no input controller is set, so it is applied again once the
    // controller has changed.
    ApplyCursorWish(FShowCursor);
}

void TTavolinFirstPersonController::SetCamera(Fw::TCamera* AValue) {
    inherited::SetCamera(AValue);
    if (FRotateAroundCenter && AValue != nullptr) AValue->SetTarget(this);
}

// --- animations -----------------------------------------------------------------

namespace {

// The animations drive one number, so only Y is filled, and a missing animation gives the zero
// point. For crouching and crawling that number belongs to Scale.Y and is not a position.
Fw::TPoint3D StartOf(const Fw::TFloatAnimation* A) {
    return A != nullptr ? Fw::TPoint3D{0.0f, A->StartValue(), 0.0f} : Fw::TPoint3D::Zero();
}
Fw::TPoint3D StopOf(const Fw::TFloatAnimation* A) {
    return A != nullptr ? Fw::TPoint3D{0.0f, A->StopValue(), 0.0f} : Fw::TPoint3D::Zero();
}
// Gives the elapsed share of the duration, not seconds: 0.1 s into an animation of 0.25 s gives
// 0.4. The duration test avoids a division by zero.
float TimeOf(const Fw::TFloatAnimation* A) {
    return A != nullptr && A->Duration() > 0.0f ? A->CurrentTime() / A->Duration() : 0.0f;
}

}  // namespace

Fw::TPoint3D FP::GetJumpingStartPos() const { return StartOf(FJumpAnim); }
Fw::TPoint3D FP::GetCrouchingStartPos() const { return StartOf(FCrouchAnim); }
Fw::TPoint3D FP::GetCrawlingStartPos() const { return StartOf(FCrawlAnim); }
Fw::TPoint3D FP::GetJumpingEndPos() const { return StopOf(FJumpAnim); }
Fw::TPoint3D FP::GetCrouchingEndPos() const { return StopOf(FCrouchAnim); }
Fw::TPoint3D FP::GetCrawlingEndPos() const { return StopOf(FCrawlAnim); }
float FP::GetCurrentJumpingTime() const { return TimeOf(FJumpAnim); }
float FP::GetCurrentCrouchingTime() const { return TimeOf(FCrouchAnim); }
float FP::GetCurrentCrawlingTime() const { return TimeOf(FCrawlAnim); }

// Reuses the animation when there is one, so repeated updates do not pile up children. An existing
// one keeps its current parent, which after a jump may be the movement target.
Fw::TFloatAnimation* FP::MakeAnimation(Fw::TFloatAnimation* AExisting) {
    Fw::TFloatAnimation* ASlot = AExisting;
    if (ASlot == nullptr) {
        ASlot = Fw::Create<Fw::TFloatAnimation>(this);
        // The animation is made again by the constructor, so it must not be saved with the form.
        ASlot->SetStored(false);
        ASlot->SetParent(this);
    }
    // Stopped before its values change, so a running animation does not go on with half-updated
    // settings.
    ASlot->SetEnabled(false);
    ASlot->SetAnimationType(Fw::TAnimationType::InOut);
    ASlot->SetInterpolation(Fw::TInterpolationType::Quadratic);
    return ASlot;
}

void FP::UpdateJumpAnimation() {
    FJumpAnim = MakeAnimation(FJumpAnim);
    Fw::TFloatAnimation* a = FJumpAnim;
    a->SetPropertyName("Position.Y");
    a->SetStartValue(0.0f);
    // Up is towards smaller Y, hence the minus: height 2 and jumping height 2 give -4. DoJump
    // replaces start and stop with values taken from the place where the jump begins.
    a->SetStopValue(-Height() * FJumpingHeight);
    a->SetDuration(FJumpingAnimationTime);
    // The reverse run brings the character down again, so one animation covers the whole jump and
    // DoJumpFinish runs after the landing.
    a->SetAutoReverse(true);
    a->OnProcess = Fw::TNotifyEvent::Bind<&FP::DoJumpProcess>(this);
    a->OnFinish = Fw::TNotifyEvent::Bind<&FP::DoJumpFinish>(this);
}

void FP::UpdateCrouchAnimation() {
    FCrouchAnim = MakeAnimation(FCrouchAnim);
    Fw::TFloatAnimation* a = FCrouchAnim;
    a->SetPropertyName("Scale.Y");
    a->SetStartValue(0.0f);
    // Height 2 and crouching height 0.5 give 1 here. DoSizeToggle sets its own start and stop,
    // based on the current scale, each time the character goes down.
    a->SetStopValue(Height() * FCrouchingHeight);
    a->SetDuration(FCrouchingAnimationTime);
    a->SetAutoReverse(false);
    a->OnProcess = Fw::TNotifyEvent::Bind<&FP::DoCrouchProcess>(this);
    a->OnFinish = Fw::TNotifyEvent::Bind<&FP::DoCrouchFinish>(this);
}

void FP::UpdateCrawlAnimation() {
    FCrawlAnim = MakeAnimation(FCrawlAnim);
    Fw::TFloatAnimation* a = FCrawlAnim;
    a->SetPropertyName("Scale.Y");
    a->SetStartValue(0.0f);
    a->SetStopValue(Height() * FCrawlingHeight);
    a->SetDuration(FCrawlingAnimationTime);
    // Crawling lasts until the key is used again, so the way back is a separate run that
    // DoSizeToggle starts with Inverse set.
    a->SetAutoReverse(false);
    a->OnProcess = Fw::TNotifyEvent::Bind<&FP::DoCrawlProcess>(this);
    a->OnFinish = Fw::TNotifyEvent::Bind<&FP::DoCrawlFinish>(this);
}

void FP::DoJumpProcess(Fw::TObject*) {
    // Reports the jump's progress through OnMove, once per animation step. The null test matters
    // because a handler of an earlier step may have freed the animation.
    if (!AdjustJumpingPosition || !UseDefaultBehaviour || FJumpAnim == nullptr) return;
    const Fw::TPoint3D dir = FJumpAnim->Inverse() ? Fw::TPoint3D{0.0f, -1.0f, 0.0f} : Fw::TPoint3D{0.0f, 1.0f, 0.0f};
    const TOnCharacterControllerMoveEvent event = OnMove;
    Fw::RaiseHeld(this, event, this, K::KeyboardJump, dir, GetCurrentSpeed());
}

void FP::DoJumpFinish(Fw::TObject*) {
    // AbortJumping does its own clean-up. Without this test a finish raised by its Stop call would
    // also report the character as idle.
    if (FAborting) return;
    if (FJumpAnim != nullptr) {
        FJumpAnim->StopAtCurrent();
        FJumpAnim->SetEnabled(false);
    }
    RemoveState(S::fpJumping);
    RaiseIdle();
}

// Ends a jump at once and, unlike DoJumpFinish, raises no idle event. The flag is reset even when
// stopping raises an exception, or later jumps would never finish.
void FP::AbortJumping() {
    FAborting = true;
    Finally(
        [&] {
            if (FJumpAnim != nullptr) {
                FJumpAnim->Stop();
                FJumpAnim->SetEnabled(false);
            }
        },
        [&] { FAborting = false; });
    RemoveState(S::fpJumping);
}

namespace {

void AdjustSize(FP* ASelf, Fw::TFloatAnimation* A, bool AAdjust) {
    // The start value is the divisor below, so an animation still at its initial start of 0 is
    // skipped.
    if (!AAdjust || A == nullptr || A->StartValue() == 0.0f) return;
    // Relates the height change to the current scale: start 1, stop 0.5 and scale 0.8 give 0.5 x
    // 0.8 = 0.4. The sign follows the direction in which the animation runs.
    const float s = (A->StartValue() - A->StopValue()) * (ASelf->Scale()->Y() / A->StartValue());
    Fw::TControl3D* target = ASelf->MovementTarget();
    Fw::TPosition3D* p = target->Position();
    p->SetY(p->Y() + (A->Inverse() ? -s : s));
}

}  // namespace

void FP::DoCrouchProcess(Fw::TObject*) { AdjustSize(this, FCrouchAnim, AdjustCrouchingPosition); }
void FP::DoCrawlProcess(Fw::TObject*) { AdjustSize(this, FCrawlAnim, AdjustCrawlingPosition); }

// The crouching state was already switched in DoSizeToggle, so the end of the animation only
// reports the new size.
void FP::DoCrouchFinish(Fw::TObject*) { Fw::RaiseHeld(this, OnChangeSize, this); }
void FP::DoCrawlFinish(Fw::TObject*) { Fw::RaiseHeld(this, OnChangeSize, this); }

// --- movement ---------------------------------------------------------------------

Fw::TControl3D* FP::MovementTarget() {
    // Moving the parent takes along everything that hangs under it, not just this control. Without
    // a 3D parent the controller moves itself.
    if (auto* parent = dynamic_cast<Fw::TControl3D*>(Parent())) return parent;
    return this;
}

void FP::MoveTarget(Fw::TControl3D* ATarget, Fw::TPoint3D AValue) {
    if (LockXAxis) AValue.X = 0.0f;
    if (LockYAxis) AValue.Y = 0.0f;
    if (LockZAxis) AValue.Z = 0.0f;
    ATarget->Position()->SetPoint(ATarget->Position()->Point() + AValue);
}

void FP::TurnTarget(Fw::TControl3D* ATarget, const Fw::TPoint3D& AValue) {
    ATarget->RotationAngle()->SetY(ATarget->RotationAngle()->Y() + AValue.Y);
}

// The factors multiply, and the reductions are the share that is kept: 0.25 becomes 0.4375 with
// boost, 0.1875 crouching and 0.225 crawling.
float FP::GetCurrentSpeed() {
    float speed = Speed;
    for (int i = 0; i <= static_cast<int>(S::fpNavigation); ++i) {
        const auto s = static_cast<S>(i);
        if (!FStates.Contains(s)) continue;
        if (s == S::fpBoost) speed *= FRunningSpeedBoost;
        if (s == S::fpCrouching) speed *= FCrouchingSpeedReduction;
        if (s == S::fpCrawling) speed *= FCrawlingSpeedReduction;
        // The loop follows the order of the enumeration, so this drops the factors of the states
        // that come before fpJumping.
        if (s == S::fpJumping) speed = Speed;
    }
    return speed;
}

// The events run with the controller held (Fw::RaiseHeld): a handler may free
// it, what it lies under (its parent, the form) or the handler's own
// component. The calls stop once it went, and a call that reads it after
// one of its own calls that may run handlers holds it throughout.
bool FP::RaiseIdle() {
    // The event is copied first, so a handler that replaces OnIdle or frees the controller does
    // not destroy the event while it runs. The result is false once the controller went; callers
    // must then stop.
    const TOnCharacterControllerEvent event = OnIdle;
    return Fw::RaiseHeld(this, event, this, S::fpIdle, Activated);
}

bool FP::RaiseHotKey(TTavolinCharacterControllerHotKey AKind, TTavolinHotKeyItem* AItem,
                     TTavolinCharacterControllerStates AStates, TTavolinInputMode AMode) {
    const TOnCharacterControllerHotKeyTriggered event = OnHotKey;
    return Fw::RaiseHeld(this, event, this, AKind, AItem, AStates, AMode);
}

void FP::CameraAxes(Fw::TPoint3D& ADir, Fw::TPoint3D& ALeft) const {
    if (FCamera != nullptr) {
        ADir = FCamera->AbsoluteDirection().XYZ();
        ALeft = FCamera->AbsoluteLeft().XYZ();
    } else {
        // Without a camera the world axes stand in, so movement still works.
        ADir = {0.0f, 0.0f, 1.0f};
        ALeft = {1.0f, 0.0f, 0.0f};
    }
}

// One step for one key report. OnHotKey and OnMove come before the move, so handlers see the
// position before the step, and trigger points and sound come after it.
void FP::DoMovement(TMoveKind AMove, TTavolinHotKeyItem* AItem, TTavolinInputMode AMode) {
    // Declared outside Finally so that it outlives it: the closing RemoveState still has an object
    // to work on when a handler freed the controller.
    const THold hold(this);
    // A released key moves nothing; it only marks the character idle.
    if (AMode == Deactivated) {
        AddState(S::fpIdle);
        RaiseIdle();
        return;
    }
    const K kind = GetHotKeyType(AItem);
    AddState(S::fpMoving);
    Finally(
        [&] {
            if (!RaiseHotKey(kind, AItem, FStates, AMode)) return;
            // Read after OnHotKey, so a handler that changes the states or Speed already affects
            // this step.
            const float speed = GetCurrentSpeed();
            Fw::TPoint3D dir, left;
            CameraAxes(dir, left);
            const bool hasCamera = FCamera != nullptr;
            switch (AMove) {
                case TMoveKind::Forward: dir = hasCamera ? dir : Fw::TPoint3D{0.0f, 0.0f, 1.0f}; break;
                case TMoveKind::Backward: dir = hasCamera ? -dir : Fw::TPoint3D{0.0f, 0.0f, -1.0f}; break;
                case TMoveKind::Left: dir = hasCamera ? -left : Fw::TPoint3D{1.0f, 0.0f, 0.0f}; break;
                case TMoveKind::Right: dir = hasCamera ? left : Fw::TPoint3D{-1.0f, 0.0f, 0.0f}; break;
            }
            const TOnCharacterControllerMoveEvent moved = OnMove;
            // OnMove is raised even with the default behaviour off, which lets a descendant or
            // handler do the whole movement itself.
            if (!Fw::RaiseHeld(this, moved, this, kind, dir, speed) || !UseDefaultBehaviour) return;
            if (UseDefaultMovement) {
                Fw::TControl3D* target = MovementTarget();
                if (AMove == TMoveKind::Forward || AMove == TMoveKind::Backward) {
                    MoveTarget(target, dir * speed);
                } else if (RotateOnSideways) {
                    const float sign = AMove == TMoveKind::Left ? -1.0f : 1.0f;
                    // Turning wins over side-stepping when both options are on. With sideway speed
                    // 1 and speed 0.25 each step turns the view by 0.25 degrees.
                    FViewRotation = ComputeRotation({sign * SidewayRotationSpeed, 0.0f}, speed);
                    AddState(S::fpRotateMoving);
                    Finally([&] { ApplyRotation(FViewRotation); }, [&] { RemoveState(S::fpRotateMoving); });
                    if (hold.Gone()) return;
                } else if (MoveSideways) {
                    MoveTarget(target, dir * speed);
                } else {
                    TurnTarget(target, dir * speed);
                }
            }
            // Runs even when UseDefaultMovement is off, because an OnMove handler may have moved
            // the character. Its own handlers may free the controller, hence the test that
            // follows.
            CheckTriggerPoints();
            if (hold.Gone()) return;
            PlayHotKeySound(kind, FStates);
        },
        [&] { RemoveState(S::fpMoving); });
}

void FP::DoMoveForward(TTavolinHotKeyItem* AItem, const TTavolinHotKeyRaw&, TTavolinInputMode AMode) {
    DoMovement(TMoveKind::Forward, AItem, AMode);
}
void FP::DoMoveBackward(TTavolinHotKeyItem* AItem, const TTavolinHotKeyRaw&, TTavolinInputMode AMode) {
    DoMovement(TMoveKind::Backward, AItem, AMode);
}
void FP::DoMoveLeft(TTavolinHotKeyItem* AItem, const TTavolinHotKeyRaw&, TTavolinInputMode AMode) {
    DoMovement(TMoveKind::Left, AItem, AMode);
}
void FP::DoMoveRight(TTavolinHotKeyItem* AItem, const TTavolinHotKeyRaw&, TTavolinInputMode AMode) {
    DoMovement(TMoveKind::Right, AItem, AMode);
}

void FP::DoJump(TTavolinHotKeyItem* AItem, const TTavolinHotKeyRaw&, TTavolinInputMode AMode) {
    // A jump cannot start from another jump or from a lowered posture, as the animations would
    // work against each other.
    if (FStates.Contains(S::fpJumping) || FStates.Contains(S::fpCrouching) || FStates.Contains(S::fpCrawling))
        return;
    const K kind = GetHotKeyType(AItem);
    // The handlers are shown the jumping state before it is stored. If the jump then does not take
    // place, there is nothing to undo.
    if (!RaiseHotKey(kind, AItem, FStates + S::fpJumping, AMode)) return;
    const TOnCharacterControllerEvent jumped = OnJump;
    if (!Fw::RaiseHeld(this, jumped, this, S::fpJumping, AMode)) return;
    // The state is tested again because one of the two handlers may have started a jump itself.
    if (!UseDefaultBehaviour || FCamera == nullptr || FStates.Contains(S::fpJumping)) return;
    AddState(S::fpJumping);
    if (FJumpAnim == nullptr) UpdateJumpAnimation();
    Fw::TFloatAnimation* a = FJumpAnim;
    a->SetEnabled(false);
    const float rise = Height() * FJumpingHeight;
    if (UseDefaultMovement) {
        Fw::TControl3D* target = MovementTarget();
        // An animation changes a property of its parent, so it has to hang under the control that
        // is to move.
        if (a->Parent() != target) a->SetParent(target);
        a->SetPropertyName("Position.Y");
        a->SetStartValue(target->Position()->Y());
        // With height 2 and jumping height 2 a jump from Y = 0 goes to -4 and back to 0.
        a->SetStopValue(target->Position()->Y() - rise);
    } else {
        if (a->Parent() != this) a->SetParent(this);
        // Here the position is left to OnMove handlers. The animation runs on TagFloat only to
        // keep the time, so the process and finish events still come.
        a->SetPropertyName("TagFloat");
        const float y = AbsolutePosition().Y;
        a->SetStartValue(y);
        a->SetStopValue(y - rise);
        a->SetDuration(FJumpingAnimationTime);
        const TOnCharacterControllerMoveEvent moved = OnMove;
        if (!Fw::RaiseHeld(this, moved, this, K::KeyboardJump, Fw::TPoint3D{0.0f, -1.0f, 0.0f}, GetCurrentSpeed()))
            return;
        // The handler may have freed the animation.
        a = FJumpAnim;
        // JumpAnimationWent has cleared the jumping state in this case.
        if (a == nullptr) return;
    }
    a->SetEnabled(true);
    // Enabling may already have started the animation; a second start would begin it again.
    if (!a->Running()) a->Start();
}

void FP::DoSizeToggle(bool ACrawl, TTavolinHotKeyItem* AItem, TTavolinInputMode AMode) {
    const S state = ACrawl ? S::fpCrawling : S::fpCrouching;
    const S other = ACrawl ? S::fpCrouching : S::fpCrawling;
    // Crouching and crawling share Scale.Y, so the one must be left before the other can begin.
    if (FStates.Contains(S::fpBoost) || FStates.Contains(S::fpJumping) || FStates.Contains(other)) return;
    bool goingDown = false;
    // The posture switches when the key is released; a press only raises the events. One key thus
    // lowers the character and, used again, raises it.
    if (AMode == Deactivated) {
        if (FStates.Contains(state)) {
            RemoveState(state);
        } else {
            AddState(state);
            goingDown = true;
        }
    }
    if (!RaiseHotKey(GetHotKeyType(AItem), AItem, FStates, AMode)) return;
    const TOnCharacterControllerEvent event = ACrawl ? OnCrawl : OnCrouch;
    if (!Fw::RaiseHeld(this, event, this, state, AMode)) return;
    if (AMode == Activated || !UseDefaultBehaviour) return;
    if ((ACrawl ? FCrawlAnim.Get() : FCrouchAnim.Get()) == nullptr)
        ACrawl ? UpdateCrawlAnimation() : UpdateCrouchAnimation();
    Fw::TFloatAnimation* a = ACrawl ? FCrawlAnim.Get() : FCrouchAnim.Get();
    a->SetEnabled(false);
    if (goingDown) {
        // Starts from the present scale, so scale 1 and crouching height 0.5 run from 1 to 0.5.
        a->SetStartValue(Scale()->Y());
        a->SetStopValue(ACrawl ? FCrawlingHeight : FCrouchingHeight);
        a->SetInverse(false);
    } else {
        // Standing up plays the last range backwards, so start and stop must still be those set on
        // the way down.
        a->SetInverse(true);
    }
    a->SetEnabled(true);
    if (!a->Running()) a->Start();
}

void FP::DoCrouch(TTavolinHotKeyItem* AItem, const TTavolinHotKeyRaw&, TTavolinInputMode AMode) {
    DoSizeToggle(false, AItem, AMode);
}
void FP::DoCrawl(TTavolinHotKeyItem* AItem, const TTavolinHotKeyRaw&, TTavolinInputMode AMode) {
    DoSizeToggle(true, AItem, AMode);
}

// For actions that last as long as the key is held. The state is switched first, so handlers
// already see the new set.
void FP::DoStateAction(TTavolinCharacterControllerState AState, TOnCharacterControllerEvent& AEvent,
                       TTavolinHotKeyItem* AItem, TTavolinInputMode AMode) {
    if (AMode == Activated)
        AddState(AState);
    else
        RemoveState(AState);
    if (!RaiseHotKey(GetHotKeyType(AItem), AItem, FStates, AMode)) return;
    // AEvent refers to a field of this controller, so it is read only after RaiseHotKey has
    // reported that the controller is still there.
    const TOnCharacterControllerEvent event = AEvent;
    if (!Fw::RaiseHeld(this, event, this, AState, AMode)) return;
    if (AMode == Deactivated) RaiseIdle();
}

void FP::DoBoost(TTavolinHotKeyItem* AItem, const TTavolinHotKeyRaw&, TTavolinInputMode AMode) {
    if (FStates.Contains(S::fpJumping) || FStates.Contains(S::fpCrouching) || FStates.Contains(S::fpCrawling))
        return;
    DoStateAction(S::fpBoost, OnBoost, AItem, AMode);
}
void FP::DoAim(TTavolinHotKeyItem* AItem, const TTavolinHotKeyRaw&, TTavolinInputMode AMode) {
    DoStateAction(S::fpAiming, OnAim, AItem, AMode);
}
void FP::DoPush(TTavolinHotKeyItem* AItem, const TTavolinHotKeyRaw&, TTavolinInputMode AMode) {
    DoStateAction(S::fpPushing, OnPush, AItem, AMode);
}
void FP::DoPull(TTavolinHotKeyItem* AItem, const TTavolinHotKeyRaw&, TTavolinInputMode AMode) {
    DoStateAction(S::fpPulling, OnPull, AItem, AMode);
}

// For actions without a lasting state: the handlers get the state as part of a copy and FStates
// stays unchanged.
void FP::DoForwarding(TTavolinCharacterControllerState AState, TTavolinHotKeyItem* AItem, TTavolinInputMode AMode) {
    const K kind = GetHotKeyType(AItem);
    // Clicks and custom actions are told apart by their kind, so one from an item in no slot is
    // dropped. The other actions go on with UnknownHotKey.
    if ((AState == S::fpClick || AState == S::fpCustomAction) && kind == K::UnknownHotKey) return;
    const TTavolinCharacterControllerStates states = FStates + AState;
    if (!RaiseHotKey(kind, AItem, states, AMode)) return;
    switch (AState) {
        case S::fpStart: {
            const TOnCharacterControllerEvent e = OnStart;
            // The default behaviour is read after OnStart, so a handler can switch it off to keep
            // the application running.
            if (Fw::RaiseHeld(this, e, this, S::fpStart, AMode) && UseDefaultBehaviour) Fw::Application().Terminate();
            break;
        }
        case S::fpMode: {
            const TOnCharacterControllerEvent e = OnMode;
            Fw::RaiseHeld(this, e, this, S::fpMode, AMode);
            break;
        }
        case S::fpBack: {
            const TOnCharacterControllerEvent e = OnBack;
            Fw::RaiseHeld(this, e, this, S::fpBack, AMode);
            break;
        }
        case S::fpNavigation: {
            const TOnCharacterControllerHotKeyTriggered e = OnNavigate;
            Fw::RaiseHeld(this, e, this, kind, AItem, states, AMode);
            break;
        }
        case S::fpClick: {
            const TOnCharacterControllerHotKeyTriggered e = OnClick;
            Fw::RaiseHeld(this, e, this, kind, AItem, states, AMode);
            break;
        }
        default: {
            const TOnCharacterControllerHotKeyTriggered e = OnCustomAction;
            Fw::RaiseHeld(this, e, this, kind, AItem, states, AMode);
            break;
        }
    }
}

void FP::DoStart(TTavolinHotKeyItem* AItem, const TTavolinHotKeyRaw&, TTavolinInputMode AMode) {
    DoForwarding(S::fpStart, AItem, AMode);
}
void FP::DoMode(TTavolinHotKeyItem* AItem, const TTavolinHotKeyRaw&, TTavolinInputMode AMode) {
    DoForwarding(S::fpMode, AItem, AMode);
}
void FP::DoBack(TTavolinHotKeyItem* AItem, const TTavolinHotKeyRaw&, TTavolinInputMode AMode) {
    DoForwarding(S::fpBack, AItem, AMode);
}
void FP::DoMenuUp(TTavolinHotKeyItem* AItem, const TTavolinHotKeyRaw&, TTavolinInputMode AMode) {
    DoForwarding(S::fpNavigation, AItem, AMode);
}
void FP::DoMenuDown(TTavolinHotKeyItem* AItem, const TTavolinHotKeyRaw&, TTavolinInputMode AMode) {
    DoForwarding(S::fpNavigation, AItem, AMode);
}
void FP::DoMenuLeft(TTavolinHotKeyItem* AItem, const TTavolinHotKeyRaw&, TTavolinInputMode AMode) {
    DoForwarding(S::fpNavigation, AItem, AMode);
}
void FP::DoMenuRight(TTavolinHotKeyItem* AItem, const TTavolinHotKeyRaw&, TTavolinInputMode AMode) {
    DoForwarding(S::fpNavigation, AItem, AMode);
}
void FP::DoClick(TTavolinHotKeyItem* AItem, const TTavolinHotKeyRaw&, TTavolinInputMode AMode) {
    DoForwarding(S::fpClick, AItem, AMode);
}
void FP::DoCustomAction(TTavolinHotKeyItem* AItem, const TTavolinHotKeyRaw&, TTavolinInputMode AMode) {
    DoForwarding(S::fpCustomAction, AItem, AMode);
}

// --- mouse look, drag movement and thumb sticks ------------------------------------

TTavolinViewport* FP::FindViewport() const { return dynamic_cast<TTavolinViewport*>(Viewport()); }

// Gives screen coordinates, as needed for placing the cursor. A viewport of 800 x 600 at (100, 50)
// in a form whose client area starts at (200, 100) has its centre at (700, 450).
Fw::TPointF FP::ViewportCenter(TTavolinViewport* AViewport) const {
    const Fw::TRectF r = AViewport->AbsoluteRect();
    Fw::TPointF topLeft{r.Left, r.Top};
    if (Fw::TForm* form = Fw::Application().MainForm(); form != nullptr) topLeft = form->ClientToScreen(topLeft);
    return {topLeft.X + AViewport->Width() / 2.0f, topLeft.Y + AViewport->Height() / 2.0f};
}

// The pointer may move 45% of the way from the centre to an edge: 180 and 135 pixels for 800 x
// 600. ACenter is filled whatever the result.
bool FP::Strayed(TTavolinViewport* AViewport, const Fw::TPointF& APos, Fw::TPointF& ACenter) const {
    ACenter = ViewportCenter(AViewport);
    return std::fabs(APos.X - ACenter.X) > 0.45f * (AViewport->Width() / 2.0f) ||
           std::fabs(APos.Y - ACenter.Y) > 0.45f * (AViewport->Height() / 2.0f);
}

void FP::Recentre(const Fw::TPointF& ACenter) {
    if (FInputController == nullptr) return;
    FInputController->SetCursorPos(
        {static_cast<std::int32_t>(std::lround(ACenter.X)), static_cast<std::int32_t>(std::lround(ACenter.Y))});
}

void FP::DoMouseDown(Fw::TObject*, TTavolinMouseStates, Fw::TPointF APos) {
    FLastPointerPos = APos;
    // Zero means that the drag has no earlier position, so MouseDragMove measures its first step
    // from the viewport's centre.
    FLastDragPos = {0.0f, 0.0f};
    FMouseDown = true;
}

void FP::DoMouseUp(Fw::TObject*, TTavolinMouseStates, Fw::TPointF APos) {
    FLastPointerPos = APos;
    FLastDragPos = {0.0f, 0.0f};
    FMouseDown = false;
}

void FP::DoMouseMove(Fw::TObject*, TTavolinMouseStates AStates, Fw::TPointF APos) {
    const THold hold(this);
    MouseRotate(AStates, APos);
    if (!hold.Gone()) MouseDragMove(AStates, APos);
}

void FP::MouseRotate(TTavolinMouseStates AStates, Fw::TPointF APos) {
    if (RotationDragMode && !(FMouseDown && AStates.Contains(RotationDragModeButton))) {
        // The position is followed even while no turning takes place, so pressing the button later
        // does not turn the view by the whole way travelled.
        FLastPointerPos = APos;
        return;
    }
    if ((FLastPointerPos.X < 0.0f && FLastPointerPos.Y < 0.0f) || !UseDefaultBehaviour) {
        FLastPointerPos = APos;
        return;
    }
    TTavolinViewport* vp = FindViewport();
    if (vp == nullptr) return;
    Fw::TPointF center;
    if (Strayed(vp, APos, center)) {
        // The centre is stored before the cursor goes there, so the mouse move this causes gives a
        // difference of about zero and does not swing the view back.
        FLastPointerPos = center;
        Recentre(center);
        return;
    }
    Fw::TPointF delta{APos.X - FLastPointerPos.X, APos.Y - FLastPointerPos.Y};
    if (!MoveSideways) delta.X = 0.0f;
    FLastPointerPos = APos;
    if (FRotateAroundCenter) {
        // Turns the control itself, one degree per pixel and without MouseControllerSpeed; the
        // camera aims at it and needs no view rotation.
        RotationAngle()->SetY(RotationAngle()->Y() + delta.X);
        FViewRotation = {0.0f, 0.0f};
    } else {
        const THold hold(this);
        // At a mouse speed of 0.075, 20 pixels turn the view by 1.5 degrees, within the angle
        // limits.
        FViewRotation = ComputeRotation(delta, MouseControllerSpeed);
        AddState(S::fpRotating);
        Finally([&] { ApplyRotation(FViewRotation); }, [&] { RemoveState(S::fpRotating); });
        if (hold.Gone()) return;
    }
    CheckTriggerPoints();
}

// One step for analogue input, seen from the camera: Z of AVector goes along its direction and X
// along its left axis. With AApply false the move is left to OnMove handlers, but trigger points
// and sound still follow.
void FP::StepAlong(TTavolinCharacterControllerHotKey AKind, const Fw::TPoint3D& AVector, float ASpeed, bool AApply) {
    const THold hold(this);
    TTavolinHotKeyItem* item = GetHotKey(AKind);
    AddState(S::fpMoving);
    Finally(
        [&] {
            if (!RaiseHotKey(AKind, item, FStates, Activated)) return;
            Fw::TPoint3D dir, left;
            CameraAxes(dir, left);
            // Only the direction of AVector counts; the length of the step comes from ASpeed
            // alone. Callers must sort out a zero vector first.
            const Fw::TPoint3D m = (dir * AVector.Z + left * AVector.X).Normalize();
            const TOnCharacterControllerMoveEvent moved = OnMove;
            if (!Fw::RaiseHeld(this, moved, this, AKind, m, ASpeed)) return;
            if (AApply) MoveTarget(MovementTarget(), m * ASpeed);
            CheckTriggerPoints();
            if (hold.Gone()) return;
            PlayHotKeySound(AKind, FStates);
        },
        [&] { RemoveState(S::fpMoving); });
}

void FP::MouseDragMove(TTavolinMouseStates AStates, Fw::TPointF APos) {
    if (!FMovementDragMode || !FMouseDown || !AStates.Contains(MovementDragModeButton)) return;
    TTavolinViewport* vp = FindViewport();
    if (vp == nullptr) return;
    Fw::TPointF center;
    if (Strayed(vp, APos, center)) {
        Recentre(center);
        return;
    }
    Fw::TPointF delta;
    if (FLastDragPos.X != 0.0f || FLastDragPos.Y != 0.0f)
        delta = {APos.X - FLastDragPos.X, FLastDragPos.Y - APos.Y};
    else
        delta = {APos.X - center.X, APos.Y - center.Y};
    FLastDragPos = APos;
    Fw::TPoint3D v{delta.X, 0.0f, delta.Y};
    if (InvertMovementDragModeXAxis) v.X = -v.X;
    if (InvertMovementDragModeYAxis) v.Z = -v.Z;
    v = v.Normalize();
    // After normalizing, only a drag without any movement ends up this small.
    if (std::fabs(v.X) <= Tiny && std::fabs(v.Z) <= Tiny) {
        AddState(S::fpIdle);
        RaiseIdle();
        return;
    }
    // The target is moved here only if the movement keys do not already do so; SetMovementDragMode
    // sets up that case.
    StepAlong(K::MouseDragMove, v, GetCurrentSpeed(), !UseDefaultMovement);
}

void FP::DoGamePadFeedback(Fw::TObject*, std::int64_t AState, TTavolinGamePadButtons, Fw::TPointF APos,
                           std::uint64_t AFlags) {
    if (!UseDefaultBehaviour) return;
    if (AState == LeftStick) {
        // AFlags serves as a time stamp for each stick. A report older than the last one is
        // dropped, while one with the same stamp still counts.
        if (AFlags < FLeftStickTime) return;
        FLeftStickTime = AFlags;
        if (std::fabs(APos.X) <= Tiny && std::fabs(APos.Y) <= Tiny) {
            AddState(S::fpIdle);
            RaiseIdle();
            return;
        }
        // With speed 0.25 and thumb-stick speed 0.5 a step is 0.1875 long, however far the stick
        // is pushed.
        StepAlong(K::GamePadMove, {APos.X, 0.0f, APos.Y}, GetCurrentSpeed() * GamePadThumbstickSpeed * 1.5f,
                  UseDefaultMovement);
    } else if (AState == RightStick) {
        if (AFlags < FRightStickTime) return;
        FRightStickTime = AFlags;
        const THold hold(this);
        // Unlike the left stick, the deflection counts here: with thumb-stick speed 0.5 a
        // deflection of 1 turns the view by 5 degrees per report.
        FViewRotation = ComputeRotation({APos.X, -APos.Y}, GamePadThumbstickSpeed * 10.0f);
        AddState(S::fpRotating);
        Finally([&] { ApplyRotation(FViewRotation); }, [&] { RemoveState(S::fpRotating); });
        if (!hold.Gone()) CheckTriggerPoints();
    }
}

void FP::RegisterClass() {
    // Setting MovementDragMode also writes UseDefaultMovement, so the order in which the two are
    // set decides the outcome. UseDefaultMovement is listed after it.
    Fw::TClassBuilder<FP>("Tavolin.Controller.Input.FirstPerson")
        .Property("MouseControllerSpeed", &FP::MouseControllerSpeed)
        .Default(0.075f)
        .Property("GamePadThumbstickSpeed", &FP::GamePadThumbstickSpeed)
        .Default(0.5f)
        .Property("ShowCursor", &FP::GetShowCursor, &FP::SetShowCursor)
        .Default(true)
        .Property("RotationDragMode", &FP::RotationDragMode)
        .Default(false)
        .Property("RotationDragModeButton", &FP::RotationDragModeButton)
        .Default(TTavolinMouseState::RButtonDown)
        .Property("MovementDragMode", &FP::MovementDragMode, &FP::SetMovementDragMode)
        .Default(false)
        .Property("MovementDragModeButton", &FP::MovementDragModeButton)
        .Default(TTavolinMouseState::LButtonDown)
        .Property("InvertMovementDragModeXAxis", &FP::InvertMovementDragModeXAxis)
        .Default(false)
        .Property("InvertMovementDragModeYAxis", &FP::InvertMovementDragModeYAxis)
        .Default(false)
        .Property("RotateAroundCenter", &FP::RotateAroundCenter, &FP::SetRotateAroundCenter)
        .Default(false)
        .Property("UseDefaultBehaviour", &FP::UseDefaultBehaviour)
        .Default(true)
        .Property("UseDefaultMovement", &FP::UseDefaultMovement)
        .Default(true);
}

namespace ControllerInputFirstPerson {

void Initialize() { TTavolinFirstPersonController::RegisterClass(); }
// Undoes Initialize, so it belongs after the last use of the class by name.
void Finalize() { Fw::UnregisterClass(TTavolinFirstPersonController::ClassInfo()); }

}  // namespace ControllerInputFirstPerson

}  // namespace Tavolin

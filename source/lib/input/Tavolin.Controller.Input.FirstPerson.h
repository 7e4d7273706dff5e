#pragma once
// The first-person controller: a walker that carries the camera.
//
// Its hot-key actions step forward, backward and sideways in the camera's
// frame, jump along an animated arc, crouch and crawl by animating the
// vertical scale, and forward the remaining keys as events. The mouse turns
// the view (keeping the system cursor near the viewport's centre) or, in drag
// mode, walks; the left thumb stick walks and the right one turns. Every
// movement step asks the trigger points and goes to the sound dispatcher.
//
// The jump, crouch and crawl animations are owned here, not stored with the
// form, and stepped by the framework's animation timer. The movement target is
// the parent when that is a 3D control, else the controller itself.

#include <cstdint>

#include "framework/core/Animations.h"
#include "lib/input/Tavolin.Controller.Input.Character.h"

namespace Tavolin {

class TTavolinViewport;

class TTavolinFirstPersonController : public TTavolinCharacterController {
    FW_CLASS(TTavolinFirstPersonController, TTavolinCharacterController)
public:
    explicit TTavolinFirstPersonController(Fw::TComponent* AOwner);
    ~TTavolinFirstPersonController() override;
    void BeforeDestruction() override;

    float MouseControllerSpeed = 0.075f;
    float GamePadThumbstickSpeed = 0.5f;
    bool RotationDragMode = false;
    TTavolinMouseState RotationDragModeButton = TTavolinMouseState::RButtonDown;
    bool MovementDragMode() const { return FMovementDragMode; }
    // Also sets UseDefaultMovement to the negation.
    virtual void SetMovementDragMode(bool AValue);
    TTavolinMouseState MovementDragModeButton = TTavolinMouseState::LButtonDown;
    bool InvertMovementDragModeXAxis = false;
    bool InvertMovementDragModeYAxis = false;
    bool RotateAroundCenter() const { return FRotateAroundCenter; }
    // True with a camera: the camera looks at the controller.
    virtual void SetRotateAroundCenter(bool AValue);
    virtual bool GetShowCursor() const;
    // Outside design mode hides or shows the system cursor; the controller
    // moves the system's display count by at most one step of its own.
    virtual void SetShowCursor(bool AValue);
    bool ShowCursor() const { return GetShowCursor(); }
    bool UseDefaultBehaviour = true;
    bool UseDefaultMovement = true;

    void SetInputController(TTavolinInputController* AValue) override;
    void SetCamera(Fw::TCamera* AValue) override;

    Fw::TPoint3D GetJumpingStartPos() const override;
    Fw::TPoint3D GetCrouchingStartPos() const override;
    Fw::TPoint3D GetCrawlingStartPos() const override;
    Fw::TPoint3D GetJumpingEndPos() const override;
    Fw::TPoint3D GetCrouchingEndPos() const override;
    Fw::TPoint3D GetCrawlingEndPos() const override;
    float GetCurrentJumpingTime() const override;
    float GetCurrentCrouchingTime() const override;
    float GetCurrentCrawlingTime() const override;

    void UpdateJumpAnimation() override;
    void UpdateCrouchAnimation() override;
    void UpdateCrawlAnimation() override;

    void DoMoveForward(TTavolinHotKeyItem* AItem, const TTavolinHotKeyRaw& ACurrentInput,
                       TTavolinInputMode AMode) override;
    void DoMoveBackward(TTavolinHotKeyItem* AItem, const TTavolinHotKeyRaw& ACurrentInput,
                        TTavolinInputMode AMode) override;
    void DoMoveLeft(TTavolinHotKeyItem* AItem, const TTavolinHotKeyRaw& ACurrentInput,
                    TTavolinInputMode AMode) override;
    void DoMoveRight(TTavolinHotKeyItem* AItem, const TTavolinHotKeyRaw& ACurrentInput,
                     TTavolinInputMode AMode) override;
    void DoJump(TTavolinHotKeyItem* AItem, const TTavolinHotKeyRaw& ACurrentInput, TTavolinInputMode AMode) override;
    void DoCrouch(TTavolinHotKeyItem* AItem, const TTavolinHotKeyRaw& ACurrentInput,
                  TTavolinInputMode AMode) override;
    void DoCrawl(TTavolinHotKeyItem* AItem, const TTavolinHotKeyRaw& ACurrentInput,
                 TTavolinInputMode AMode) override;
    void DoBoost(TTavolinHotKeyItem* AItem, const TTavolinHotKeyRaw& ACurrentInput,
                 TTavolinInputMode AMode) override;
    void DoAim(TTavolinHotKeyItem* AItem, const TTavolinHotKeyRaw& ACurrentInput, TTavolinInputMode AMode) override;
    void DoPush(TTavolinHotKeyItem* AItem, const TTavolinHotKeyRaw& ACurrentInput, TTavolinInputMode AMode) override;
    void DoPull(TTavolinHotKeyItem* AItem, const TTavolinHotKeyRaw& ACurrentInput, TTavolinInputMode AMode) override;
    // With UseDefaultBehaviour the application terminates.
    void DoStart(TTavolinHotKeyItem* AItem, const TTavolinHotKeyRaw& ACurrentInput,
                 TTavolinInputMode AMode) override;
    void DoMode(TTavolinHotKeyItem* AItem, const TTavolinHotKeyRaw& ACurrentInput, TTavolinInputMode AMode) override;
    void DoBack(TTavolinHotKeyItem* AItem, const TTavolinHotKeyRaw& ACurrentInput, TTavolinInputMode AMode) override;
    void DoMenuUp(TTavolinHotKeyItem* AItem, const TTavolinHotKeyRaw& ACurrentInput,
                  TTavolinInputMode AMode) override;
    void DoMenuDown(TTavolinHotKeyItem* AItem, const TTavolinHotKeyRaw& ACurrentInput,
                    TTavolinInputMode AMode) override;
    void DoMenuLeft(TTavolinHotKeyItem* AItem, const TTavolinHotKeyRaw& ACurrentInput,
                    TTavolinInputMode AMode) override;
    void DoMenuRight(TTavolinHotKeyItem* AItem, const TTavolinHotKeyRaw& ACurrentInput,
                     TTavolinInputMode AMode) override;
    void DoClick(TTavolinHotKeyItem* AItem, const TTavolinHotKeyRaw& ACurrentInput,
                 TTavolinInputMode AMode) override;
    void DoCustomAction(TTavolinHotKeyItem* AItem, const TTavolinHotKeyRaw& ACurrentInput,
                        TTavolinInputMode AMode) override;
    void DoMouseDown(Fw::TObject* ASender, TTavolinMouseStates AStates, Fw::TPointF APos) override;
    void DoMouseUp(Fw::TObject* ASender, TTavolinMouseStates AStates, Fw::TPointF APos) override;
    void DoMouseMove(Fw::TObject* ASender, TTavolinMouseStates AStates, Fw::TPointF APos) override;
    void DoGamePadFeedback(Fw::TObject* ASender, std::int64_t AState, TTavolinGamePadButtons AButtons,
                           Fw::TPointF APos, std::uint64_t AFlags) override;
    // Speed, times the boost, crouching or crawling factor; jumping walks at Speed.
    float GetCurrentSpeed() override;
    void AbortJumping() override;

    virtual void DoJumpProcess(Fw::TObject* ASender);
    virtual void DoJumpFinish(Fw::TObject* ASender);
    virtual void DoCrouchProcess(Fw::TObject* ASender);
    virtual void DoCrouchFinish(Fw::TObject* ASender);
    virtual void DoCrawlProcess(Fw::TObject* ASender);
    virtual void DoCrawlFinish(Fw::TObject* ASender);

    // The control moved by the actions: the parent when it is a 3D control,
    // else this controller.
    Fw::TControl3D* MovementTarget();
    // Adds AValue (locked axes zeroed) to the target's position.
    void MoveTarget(Fw::TControl3D* ATarget, Fw::TPoint3D AValue);
    // Adds AValue.Y to the target's rotation angle about Y.
    void TurnTarget(Fw::TControl3D* ATarget, const Fw::TPoint3D& AValue);

    // The animations (null when freed elsewhere until the next update).
    Fw::TFloatAnimation* JumpAnimation() const { return FJumpAnim; }
    Fw::TFloatAnimation* CrouchAnimation() const { return FCrouchAnim; }
    Fw::TFloatAnimation* CrawlAnimation() const { return FCrawlAnim; }
    bool MouseIsDown() const { return FMouseDown; }

    static void RegisterClass();

protected:
    // The viewport showing the controller, or null.
    TTavolinViewport* FindViewport() const;
    // The viewport's centre in screen pixels.
    Fw::TPointF ViewportCenter(TTavolinViewport* AViewport) const;
    // Whether APos strayed too far from the centre; AViewport set.
    bool Strayed(TTavolinViewport* AViewport, const Fw::TPointF& APos, Fw::TPointF& ACenter) const;
    void Recentre(const Fw::TPointF& ACenter);
    virtual void MouseRotate(TTavolinMouseStates AStates, Fw::TPointF APos);
    virtual void MouseDragMove(TTavolinMouseStates AStates, Fw::TPointF APos);

private:
    enum class TMoveKind { Forward, Backward, Left, Right };
    void DoMovement(TMoveKind AMove, TTavolinHotKeyItem* AItem, TTavolinInputMode AMode);
    // One step of drag or stick movement (the steps after the idle test).
    void StepAlong(TTavolinCharacterControllerHotKey AKind, const Fw::TPoint3D& AForward, float ASpeed,
                   bool AApply);
    void DoStateAction(TTavolinCharacterControllerState AState, TOnCharacterControllerEvent& AEvent,
                       TTavolinHotKeyItem* AItem, TTavolinInputMode AMode);
    void DoForwarding(TTavolinCharacterControllerState AState, TTavolinHotKeyItem* AItem, TTavolinInputMode AMode);
    void DoSizeToggle(bool ACrawl, TTavolinHotKeyItem* AItem, TTavolinInputMode AMode);
    // AExisting, or a new animation of the controller when it is null.
    Fw::TFloatAnimation* MakeAnimation(Fw::TFloatAnimation* AExisting);
    // Gone mid-jump (with the target it moved under): the jump is over.
    void JumpAnimationWent(Fw::TComponent*);
    // Whether the controller still stands after the event's handlers.
    bool RaiseIdle();
    bool RaiseHotKey(TTavolinCharacterControllerHotKey AKind, TTavolinHotKeyItem* AItem,
                     TTavolinCharacterControllerStates AStates, TTavolinInputMode AMode);
    void CameraAxes(Fw::TPoint3D& ADir, Fw::TPoint3D& ALeft) const;

    bool FMovementDragMode = false;
    bool FRotateAroundCenter = false;
    bool FShowCursor = true;
    bool FMouseDown = false;
    bool FAborting = false;
    // Made by the controller; an animation freed elsewhere (with the object
    // it was moved under) is made again at the next update.
    Fw::TComponentRef<Fw::TFloatAnimation, "JumpAnimation", &TTavolinFirstPersonController::JumpAnimationWent>
        FJumpAnim{this};
    Fw::TComponentRef<Fw::TFloatAnimation, "CrouchAnimation"> FCrouchAnim{this};
    Fw::TComponentRef<Fw::TFloatAnimation, "CrawlAnimation"> FCrawlAnim{this};
    std::uint64_t FLeftStickTime = 0;
    std::uint64_t FRightStickTime = 0;
};

namespace ControllerInputFirstPerson {
// Registers the class for form streaming and with the class list.
void Initialize();
void Finalize();
}  // namespace ControllerInputFirstPerson

}  // namespace Tavolin

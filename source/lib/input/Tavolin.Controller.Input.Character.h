#pragma once
// The character controller: the abstract base of characters the user steers.
//
// An invisible 3D control that carries the camera as a child, binds its 46
// default hot keys in an input controller to its action operations, keeps
// the character states, limits the view angles, asks a trigger-point manager
// after movements and rotations and hands every movement step to a sound
// dispatcher (the audio controller). What the actions do belongs to the
// descendants (the first-person controller).
//
// Binding: setting InputController first unbinds from the previous one (its
// 46 hot keys go and its mouse and game-pad events are cleared where they
// point here), then binds to the new one. Camera, input controller, trigger
// points and sound dispatcher are followed by free notification. Main thread
// only: the hot keys and input events it binds are raised there.

#include <array>
#include <cstdint>
#include <string>

#include "framework/controls3d/Objects3D.h"
#include "framework/core/Events.h"
#include "framework/math/Types.h"
#include "lib/input/Tavolin.Controller.Input.Types.h"
#include "lib/input/Tavolin.Controller.Input.h"

namespace Tavolin {

class TTavolinTriggerPointManager;
class TTavolinTriggerPoint;

using TOnCharacterControllerEvent = Fw::TEvent<Fw::TObject*, TTavolinCharacterControllerState, TTavolinInputMode>;
// (ASender, AKind, ADir, ACurrentSpeed).
using TOnCharacterControllerMoveEvent =
    Fw::TEvent<Fw::TObject*, TTavolinCharacterControllerHotKey, Fw::TPoint3D, float>;
// (ASender, ACurrentRotation, ANewRotation, ADelta).
using TOnCharacterControllerRotateEvent =
    Fw::TEvent<Fw::TObject*, Fw::TQuaternion3D, Fw::TQuaternion3D, Fw::TPointF>;
// (ASender, AKind, AHotKey, AStates, AMode).
using TOnCharacterControllerHotKeyTriggered =
    Fw::TEvent<Fw::TObject*, TTavolinCharacterControllerHotKey, TTavolinHotKeyItem*,
               TTavolinCharacterControllerStates, TTavolinInputMode>;
// (ASender, AManager, APoint, ADistance).
using TOnCharacterControllerTriggerPoint =
    Fw::TEvent<Fw::TObject*, TTavolinTriggerPointManager*, TTavolinTriggerPoint*, float>;

// One row of the default hot-key table.
struct TTavolinCharacterHotKeyRow {
    TTavolinCharacterControllerHotKey Kind;
    const char* Name;
    TTavolinInputDeviceType Device;
    std::int64_t Code;
    // 1: True, 0: False, -1: left as it is.
    int TriggerOnActivate;
    int TriggerOnDeactivate;
    bool Enabled;
    std::uint32_t LockTime;
    // The action bound as OnTriggered, or null.
    TTavolinOnHotKeyTriggered (*Handler)(class TTavolinCharacterController* AController);
};

inline constexpr int CharacterHotKeyCount = 46;

class TTavolinCharacterController : public Fw::TDummy {
    FW_CLASS(TTavolinCharacterController, Fw::TDummy)
public:
    explicit TTavolinCharacterController(Fw::TComponent* AOwner);
    ~TTavolinCharacterController() override;
    void BeforeDestruction() override;
    void DefineProperties(Fw::TFiler& AFiler) override;

    // The default hot keys in binding order (row = kind ordinal).
    static const std::array<TTavolinCharacterHotKeyRow, CharacterHotKeyCount>& HotKeyTable();

    // --- properties
    virtual bool GetEnabled() const;
    virtual void SetEnabled(bool AValue);
    virtual Fw::TCamera* GetCamera() const;
    virtual void SetCamera(Fw::TCamera* AValue);
    float CrouchingSpeedReduction() const { return FCrouchingSpeedReduction; }
    virtual void SetCrouchingSpeedReduction(float AValue);
    float CrawlingSpeedReduction() const { return FCrawlingSpeedReduction; }
    virtual void SetCrawlingSpeedReduction(float AValue);
    float RunningSpeedBoost() const { return FRunningSpeedBoost; }
    virtual void SetRunningSpeedBoost(float AValue);
    virtual float GetCharacterHeight() const;
    // Limited to [0, 1000]; sets Height and updates the three animations.
    virtual void SetCharacterHeight(float AValue);
    virtual Fw::TPoint3D GetJumpingStartPos() const = 0;
    virtual Fw::TPoint3D GetCrouchingStartPos() const = 0;
    virtual Fw::TPoint3D GetCrawlingStartPos() const = 0;
    virtual Fw::TPoint3D GetJumpingEndPos() const = 0;
    virtual Fw::TPoint3D GetCrouchingEndPos() const = 0;
    virtual Fw::TPoint3D GetCrawlingEndPos() const = 0;
    virtual float GetCurrentJumpingTime() const = 0;
    virtual float GetCurrentCrouchingTime() const = 0;
    virtual float GetCurrentCrawlingTime() const = 0;
    float JumpingHeight() const { return FJumpingHeight; }
    virtual void SetJumpingHeight(float AValue);
    float CrouchingHeight() const { return FCrouchingHeight; }
    virtual void SetCrouchingHeight(float AValue);
    float CrawlingHeight() const { return FCrawlingHeight; }
    virtual void SetCrawlingHeight(float AValue);
    float JumpingAnimationTime() const { return FJumpingAnimationTime; }
    virtual void SetJumpingAnimationTime(float AValue);
    float CrouchingAnimationTime() const { return FCrouchingAnimationTime; }
    virtual void SetCrouchingAnimationTime(float AValue);
    float CrawlingAnimationTime() const { return FCrawlingAnimationTime; }
    virtual void SetCrawlingAnimationTime(float AValue);
    virtual TTavolinInputController* GetInputController() const;
    virtual void SetInputController(TTavolinInputController* AValue);
    virtual TTavolinTriggerPointManager* GetTriggerPoints() const;
    virtual void SetTriggerPoints(TTavolinTriggerPointManager* AValue);
    // A component offering ITavolinSoundDispatcher; any other raises EInvalidCast.
    virtual Fw::TComponent* GetAudioManagerController() const;
    virtual void SetAudioManagerController(Fw::TComponent* AValue);
    TTavolinCharacterControllerStates States() const { return FStates; }
    // Stores without events.
    virtual void SetStates(TTavolinCharacterControllerStates AValue);

    bool Enabled() const { return GetEnabled(); }
    Fw::TCamera* Camera() const { return GetCamera(); }
    TTavolinInputController* InputController() const { return GetInputController(); }
    TTavolinTriggerPointManager* TriggerPoints() const { return GetTriggerPoints(); }
    Fw::TComponent* AudioManagerController() const { return GetAudioManagerController(); }
    float CharacterHeight() const { return GetCharacterHeight(); }
    Fw::TPoint3D JumpingStartPos() const { return GetJumpingStartPos(); }
    Fw::TPoint3D CrouchingStartPos() const { return GetCrouchingStartPos(); }
    Fw::TPoint3D CrawlingStartPos() const { return GetCrawlingStartPos(); }
    Fw::TPoint3D JumpingEndPos() const { return GetJumpingEndPos(); }
    Fw::TPoint3D CrouchingEndPos() const { return GetCrouchingEndPos(); }
    Fw::TPoint3D CrawlingEndPos() const { return GetCrawlingEndPos(); }
    float CurrentJumpingTime() const { return GetCurrentJumpingTime(); }
    float CurrentCrouchingTime() const { return GetCurrentCrouchingTime(); }
    float CurrentCrawlingTime() const { return GetCurrentCrawlingTime(); }

    bool LockXAxis = false;
    bool LockYAxis = false;
    bool LockZAxis = false;
    bool MoveSideways = true;
    bool RotateOnSideways = false;
    Fw::TPointF CameraYAngleLimit() const { return FCameraYAngleLimit; }
    // Each component clamped to [-180, 180].
    void SetCameraYAngleLimit(const Fw::TPointF& AValue);
    Fw::TPointF CameraXAngleLimit() const { return FCameraXAngleLimit; }
    // Each component clamped to [-45, 45].
    void SetCameraXAngleLimit(const Fw::TPointF& AValue);
    float Speed = 0.25f;
    float SidewayRotationSpeed = 1.0f;
    bool AdjustJumpingPosition = true;
    bool AdjustCrouchingPosition = true;
    bool AdjustCrawlingPosition = true;

    // The view rotation: X = yaw, Y = pitch, in degrees; (-90, 0) after
    // construction, and where the camera looks once one is set.
    Fw::TPointF ViewRotation() const { return FViewRotation; }
    void SetViewRotation(const Fw::TPointF& AValue) { FViewRotation = AValue; }
    Fw::TPointF LastPointerPosition() const { return FLastPointerPos; }
    Fw::TPointF LastDragPosition() const { return FLastDragPos; }

    TOnCharacterControllerEvent OnIdle;
    TOnCharacterControllerEvent OnBoost;
    TOnCharacterControllerEvent OnCrouch;
    TOnCharacterControllerEvent OnCrawl;
    TOnCharacterControllerEvent OnJump;
    TOnCharacterControllerEvent OnAim;
    TOnCharacterControllerEvent OnPush;
    TOnCharacterControllerEvent OnPull;
    TOnCharacterControllerEvent OnStart;
    TOnCharacterControllerEvent OnMode;
    TOnCharacterControllerEvent OnBack;
    TOnCharacterControllerMoveEvent OnMove;
    TOnCharacterControllerRotateEvent OnRotate;
    TOnCharacterControllerHotKeyTriggered OnCustomAction;
    TOnCharacterControllerHotKeyTriggered OnClick;
    TOnCharacterControllerHotKeyTriggered OnNavigate;
    TOnCharacterControllerHotKeyTriggered OnHotKey;
    Fw::TNotifyEvent OnChangeSize;
    TOnCharacterControllerTriggerPoint OnTriggerPoint;

    // --- operations
    // The hot key kept for AIndex (null before binding).
    virtual TTavolinHotKeyItem* GetHotKey(TTavolinCharacterControllerHotKey AIndex) const;
    virtual void UnbindHotKeys();
    virtual void UpdateHandlerSensitivity();
    virtual void BindHotKeys();
    virtual void BindMouseEvents();
    virtual void BindGamePadEvents();
    // Turns the camera to the yaw ARotation.X and the pitch -ARotation.Y (degrees).
    virtual void ApplyRotation(const Fw::TPointF& ARotation);
    // The view rotation turned by ADelta x AFactor: the yaw wraps within
    // CameraYAngleLimit, the pitch stops at CameraXAngleLimit.
    virtual Fw::TPointF ComputeRotation(const Fw::TPointF& ADelta, float AFactor);
    virtual void CheckTriggerPoints();
    virtual void PlayHotKeySound(TTavolinCharacterControllerHotKey AKind, TTavolinCharacterControllerStates AStates);

    virtual void UpdateJumpAnimation() = 0;
    virtual void UpdateCrouchAnimation() = 0;
    virtual void UpdateCrawlAnimation() = 0;
    virtual void DoMoveForward(TTavolinHotKeyItem* AItem, const TTavolinHotKeyRaw& ACurrentInput,
                               TTavolinInputMode AMode) = 0;
    virtual void DoMoveBackward(TTavolinHotKeyItem* AItem, const TTavolinHotKeyRaw& ACurrentInput,
                                TTavolinInputMode AMode) = 0;
    virtual void DoMoveLeft(TTavolinHotKeyItem* AItem, const TTavolinHotKeyRaw& ACurrentInput,
                            TTavolinInputMode AMode) = 0;
    virtual void DoMoveRight(TTavolinHotKeyItem* AItem, const TTavolinHotKeyRaw& ACurrentInput,
                             TTavolinInputMode AMode) = 0;
    virtual void DoJump(TTavolinHotKeyItem* AItem, const TTavolinHotKeyRaw& ACurrentInput,
                        TTavolinInputMode AMode) = 0;
    virtual void DoCrouch(TTavolinHotKeyItem* AItem, const TTavolinHotKeyRaw& ACurrentInput,
                          TTavolinInputMode AMode) = 0;
    virtual void DoCrawl(TTavolinHotKeyItem* AItem, const TTavolinHotKeyRaw& ACurrentInput,
                         TTavolinInputMode AMode) = 0;
    virtual void DoBoost(TTavolinHotKeyItem* AItem, const TTavolinHotKeyRaw& ACurrentInput,
                         TTavolinInputMode AMode) = 0;
    virtual void DoAim(TTavolinHotKeyItem* AItem, const TTavolinHotKeyRaw& ACurrentInput,
                       TTavolinInputMode AMode) = 0;
    virtual void DoPush(TTavolinHotKeyItem* AItem, const TTavolinHotKeyRaw& ACurrentInput,
                        TTavolinInputMode AMode) = 0;
    virtual void DoPull(TTavolinHotKeyItem* AItem, const TTavolinHotKeyRaw& ACurrentInput,
                        TTavolinInputMode AMode) = 0;
    virtual void DoStart(TTavolinHotKeyItem* AItem, const TTavolinHotKeyRaw& ACurrentInput,
                         TTavolinInputMode AMode) = 0;
    virtual void DoMode(TTavolinHotKeyItem* AItem, const TTavolinHotKeyRaw& ACurrentInput,
                        TTavolinInputMode AMode) = 0;
    virtual void DoBack(TTavolinHotKeyItem* AItem, const TTavolinHotKeyRaw& ACurrentInput,
                        TTavolinInputMode AMode) = 0;
    virtual void DoMenuUp(TTavolinHotKeyItem* AItem, const TTavolinHotKeyRaw& ACurrentInput,
                          TTavolinInputMode AMode) = 0;
    virtual void DoMenuDown(TTavolinHotKeyItem* AItem, const TTavolinHotKeyRaw& ACurrentInput,
                            TTavolinInputMode AMode) = 0;
    virtual void DoMenuLeft(TTavolinHotKeyItem* AItem, const TTavolinHotKeyRaw& ACurrentInput,
                            TTavolinInputMode AMode) = 0;
    virtual void DoMenuRight(TTavolinHotKeyItem* AItem, const TTavolinHotKeyRaw& ACurrentInput,
                             TTavolinInputMode AMode) = 0;
    virtual void DoClick(TTavolinHotKeyItem* AItem, const TTavolinHotKeyRaw& ACurrentInput,
                         TTavolinInputMode AMode) = 0;
    virtual void DoCustomAction(TTavolinHotKeyItem* AItem, const TTavolinHotKeyRaw& ACurrentInput,
                                TTavolinInputMode AMode) = 0;
    virtual void DoMouseDown(Fw::TObject* ASender, TTavolinMouseStates AStates, Fw::TPointF APos) = 0;
    virtual void DoMouseUp(Fw::TObject* ASender, TTavolinMouseStates AStates, Fw::TPointF APos) = 0;
    virtual void DoMouseMove(Fw::TObject* ASender, TTavolinMouseStates AStates, Fw::TPointF APos) = 0;
    virtual void DoGamePadFeedback(Fw::TObject* ASender, std::int64_t AState, TTavolinGamePadButtons AButtons,
                                   Fw::TPointF APos, std::uint64_t AFlags) = 0;
    virtual float GetCurrentSpeed() = 0;

    // The first kind whose slot holds AItem, else UnknownHotKey.
    virtual TTavolinCharacterControllerHotKey GetHotKeyType(TTavolinHotKeyItem* AItem) const;
    virtual void AddState(TTavolinCharacterControllerState AState);
    virtual void RemoveState(TTavolinCharacterControllerState AState);
    virtual void Push(bool AEnabled);
    virtual void Pull(bool AEnabled);
    virtual void AbortJumping() = 0;

    // "[fpIdle,fpMoving]".
    static std::string GetStatesString(TTavolinCharacterControllerStates AStates);
    // The states named between "[" and "]"; names that are no state are
    // ignored, and text without the brackets gives the empty set.
    static TTavolinCharacterControllerStates GetStatesValue(const std::string& AValue);

    static void RegisterClass();

protected:
    // The system's display-count wish, applied outside design mode.
    void ApplyCursorWish(bool AShow);

    // The input controller went (its hot keys go with it) or is out of the
    // controller's sight (left whole).
    void InputControllerWent(Fw::TComponent* AController);
    void AudioManagerControllerWent(Fw::TComponent*) { FSoundDispatcher = nullptr; }

    bool FEnabled = true;
    Fw::TComponentRef<Fw::TCamera, "Camera"> FCamera{this};
    Fw::TComponentRef<TTavolinInputController, "InputController", &TTavolinCharacterController::InputControllerWent>
        FInputController{this};
    // Made in the constructor (the class is only declared here).
    Fw::TComponentRef<TTavolinTriggerPointManager, "TriggerPoints"> FTriggerPoints;
    Fw::TComponentRef<Fw::TComponent, "AudioManagerController", &TTavolinCharacterController::AudioManagerControllerWent>
        FAudioManagerController{this};
    // FAudioManagerController as a sound dispatcher (null with it).
    ITavolinSoundDispatcher* FSoundDispatcher = nullptr;
    TTavolinCharacterControllerStates FStates;
    Fw::TPointF FCameraYAngleLimit{-180.0f, 180.0f};
    Fw::TPointF FCameraXAngleLimit{-90.0f, 90.0f};
    float FCrouchingSpeedReduction = 0.75f;
    float FCrawlingSpeedReduction = 0.9f;
    float FRunningSpeedBoost = 1.75f;
    float FJumpingHeight = 2.0f;
    float FCrouchingHeight = 0.5f;
    float FCrawlingHeight = 0.25f;
    float FJumpingAnimationTime = 0.25f;
    float FCrouchingAnimationTime = 0.25f;
    float FCrawlingAnimationTime = 0.25f;
    std::array<TTavolinHotKeyItem*, CharacterHotKeyCount> FHotKeys{};
    Fw::TPointF FLastPointerPos{0.0f, 0.0f};
    Fw::TPointF FLastDragPos{0.0f, 0.0f};
    Fw::TPointF FViewRotation{0.0f, 0.0f};
    // -1 while this controller holds the cursor hidden, else 0.
    int FCursorStep = 0;

private:
    // Forgets the hot keys and clears the events of the current input
    // controller; AGoing: the controller is being freed, leave its hot keys.
    void ReleaseInputController(bool AGoing);
    // The same for ACtrl (the controller's input controller, or the one it
    // had).
    void ReleaseInputControllerOf(TTavolinInputController* ACtrl, bool AGoing);
};

namespace ControllerInputCharacter {
// Registers the class for form streaming and with the class list.
void Initialize();
void Finalize();
}  // namespace ControllerInputCharacter

}  // namespace Tavolin

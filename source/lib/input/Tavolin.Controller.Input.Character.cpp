/*
 * Connects a character controller to an input controller, a camera, trigger points and a sound
 * dispatcher, and keeps the set of states the character is in. SetInputController binds one hot
 * key per table row plus the mouse and gamepad events, and the release methods undo this before
 * another controller is taken or this one is destroyed. View changes go from FViewRotation through
 * ComputeRotation to ApplyRotation, which asks OnRotate before it turns the camera. Property
 * setters limit their values and refresh the animations that depend on them. Initialize registers
 * the class with its properties and events, and Finalize removes it.
 */
#include "lib/input/Tavolin.Controller.Input.Character.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

#include "framework/core/ClassBuilder.h"
#include "framework/core/FormStreaming.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/SysUtils.h"
#include "lib/input/Tavolin.Controller.Input.TriggerPoints.h"
#include "lib/utils/Tavolin.Utils.Matrices.h"
#include "platform/input/InputHub.h"

namespace Tavolin {

namespace {

using K = TTavolinCharacterControllerHotKey;
using C = TTavolinCharacterController;
constexpr auto Kb = TTavolinInputDeviceType::Keyboard;
constexpr auto Ms = TTavolinInputDeviceType::Mouse;
constexpr auto Gp = TTavolinInputDeviceType::GamePad;

// Turns a member function into a plain function that takes the controller, so the table can be
// constexpr and shared by all controllers. The object is tied in only when BindHotKeys calls
// row.Handler(this).
template <auto M>
TTavolinOnHotKeyTriggered Handler(C* AController) {
    return TTavolinOnHotKeyTriggered::Bind<M>(AController);
}

// BindHotKeys walks these rows and uses each Kind as the index into FHotKeys, so a kind may appear
// in one row only. A -1 in a trigger column leaves that setting of the hot key item alone, while 0
// and 1 set it to false and true. A null handler gives the item an empty OnTriggered. When a row
// is added, CharacterHotKeyCount must grow with it: too many rows do not compile, and too few
// leave rows built from empty braces at the end that would still be bound.
constexpr std::array<TTavolinCharacterHotKeyRow, CharacterHotKeyCount> GHotKeyTable{{
    {K::UnknownHotKey, "UNKNOWN", Kb, 0, 0, 0, true, 0, nullptr},
    {K::KeyboardMoveForward, "KEY_FORWARD", Kb, 87, 1, 1, true, 0, &Handler<&C::DoMoveForward>},
    {K::KeyboardMoveBackward, "KEY_BACKWARD", Kb, 83, 1, 1, true, 0, &Handler<&C::DoMoveBackward>},
    {K::KeyboardMoveLeft, "KEY_LEFT", Kb, 65, 1, 1, true, 0, &Handler<&C::DoMoveLeft>},
    {K::KeyboardMoveRight, "KEY_RIGHT", Kb, 68, 1, 1, true, 0, &Handler<&C::DoMoveRight>},
    {K::KeyboardJump, "KEY_JUMP", Kb, 32, 1, 0, true, 0, &Handler<&C::DoJump>},
    {K::KeyboardCrouch, "KEY_CROUCH", Kb, 162, -1, 1, true, 0, &Handler<&C::DoCrouch>},
    {K::KeyboardCrawl, "KEY_CRAWL", Kb, 165, -1, 1, true, 0, &Handler<&C::DoCrawl>},
    {K::KeyboardBoost, "KEY_BOOST", Kb, 160, 1, 1, true, 0, &Handler<&C::DoBoost>},
    {K::KeyboardAim, "KEY_AIM", Kb, 164, 1, 1, true, 0, &Handler<&C::DoAim>},
    {K::KeyboardCustomAction1, "KEY_CUSTOM1", Kb, 81, 0, 1, true, 100, &Handler<&C::DoCustomAction>},
    {K::KeyboardCustomAction2, "KEY_CUSTOM2", Kb, 69, 0, 1, true, 100, &Handler<&C::DoCustomAction>},
    {K::KeyboardCustomAction3, "KEY_CUSTOM3", Kb, 70, 0, 1, true, 100, &Handler<&C::DoCustomAction>},
    {K::KeyboardCustomAction4, "KEY_CUSTOM4", Kb, 67, 0, 1, true, 100, &Handler<&C::DoCustomAction>},
    {K::KeyboardStart, "KEY_START", Kb, 27, 0, 1, true, 100, &Handler<&C::DoStart>},
    {K::KeyboardMode, "KEY_MODE", Kb, 19, 0, 1, true, 100, &Handler<&C::DoMode>},
    {K::KeyboardBack, "KEY_BACK", Kb, 8, 0, 1, true, 100, &Handler<&C::DoBack>},
    {K::KeyboardMenuUp, "KEY_MENU_UP", Kb, 38, 0, 1, true, 100, &Handler<&C::DoMenuUp>},
    {K::KeyboardMenuDown, "KEY_MENU_DOWN", Kb, 40, 0, 1, true, 100, &Handler<&C::DoMenuDown>},
    {K::KeyboardMenuLeft, "KEY_MENU_LEFT", Kb, 37, 0, 1, true, 100, &Handler<&C::DoMenuLeft>},
    {K::KeyboardMenuRight, "KEY_MENU_RIGHT", Kb, 39, 0, 1, true, 100, &Handler<&C::DoMenuRight>},
    {K::MouseDragMove, "MOUSE_DRAG_MOVE", Ms, 0, 0, 0, false, 0, nullptr},
    {K::MouseLeftButton, "MOUSE_LEFTBUTTON", Ms, 0x100002, 0, 1, true, 10, &Handler<&C::DoClick>},
    {K::MouseMiddleButton, "MOUSE_MIDDLEBUTTON", Ms, 0x100006, 0, 1, true, 10, &Handler<&C::DoClick>},
    {K::MouseRightButton, "MOUSE_RIGHTBUTTON", Ms, 0x100004, 0, 1, true, 10, &Handler<&C::DoClick>},
    {K::GamePadMove, "GAMEPAD_MOVE", Gp, 0, 0, 0, false, 0, nullptr},
    {K::GamePadMoveForward, "GAMEPAD_MOVE_FORWARD", Gp, 0x200003, 1, 1, true, 0, &Handler<&C::DoMoveForward>},
    {K::GamePadMoveBackward, "GAMEPAD_MOVE_BACKWARD", Gp, 0x200004, 1, 1, true, 0, &Handler<&C::DoMoveBackward>},
    {K::GamePadMoveLeft, "GAMEPAD_MOVE_LEFT", Gp, 0x200005, 1, 1, true, 0, &Handler<&C::DoMoveLeft>},
    {K::GamePadMoveRight, "GAMEPAD_MOVE_RIGHT", Gp, 0x200006, 1, 1, true, 0, &Handler<&C::DoMoveRight>},
    {K::GamePadJump, "GAMEPAD_JUMP", Gp, 0x20000D, 1, 0, true, 0, &Handler<&C::DoJump>},
    {K::GamePadCrouch, "GAMEPAD_CROUCH", Gp, 0x20000B, -1, 1, true, 0, &Handler<&C::DoCrouch>},
    {K::GamePadCrawl, "GAMEPAD_CRAWL", Gp, 0x20000A, -1, 1, true, 0, &Handler<&C::DoCrawl>},
    {K::GamePadBoost, "GAMEPAD_BOOST", Gp, 0x20000C, 1, 1, true, 0, &Handler<&C::DoBoost>},
    {K::GamePadAim, "GAMEPAD_AIM", Gp, 0x20000A, 1, 1, true, 0, &Handler<&C::DoAim>},
    {K::GamePadButtonA, "GAMEPAD_BUTTONA", Gp, 0x20000E, 0, 1, true, 100, &Handler<&C::DoCustomAction>},
    {K::GamePadButtonB, "GAMEPAD_BUTTONB", Gp, 0x20000F, 0, 1, true, 100, &Handler<&C::DoCustomAction>},
    {K::GamePadButtonX, "GAMEPAD_BUTTONX", Gp, 0x200011, 0, 1, true, 100, &Handler<&C::DoCustomAction>},
    {K::GamePadButtonY, "GAMEPAD_BUTTONY", Gp, 0x200012, 0, 1, true, 100, &Handler<&C::DoCustomAction>},
    {K::GamePadStart, "GAMEPAD_START", Gp, 0x200007, 0, 1, true, 100, &Handler<&C::DoStart>},
    {K::GamePadMode, "GAMEPAD_MODE", Gp, 0x200008, 0, 1, true, 100, &Handler<&C::DoMode>},
    {K::GamePadBack, "GAMEPAD_BACK", Gp, 0x200009, 0, 1, true, 100, &Handler<&C::DoBack>},
    {K::GamePadMenuUp, "GAMEPAD_MENU_UP", Gp, 0x200003, 0, 1, true, 100, &Handler<&C::DoMenuUp>},
    {K::GamePadMenuDown, "GAMEPAD_MENU_DOWN", Gp, 0x200004, 0, 1, true, 100, &Handler<&C::DoMenuDown>},
    {K::GamePadMenuLeft, "GAMEPAD_MENU_LEFT", Gp, 0x200005, 0, 1, true, 100, &Handler<&C::DoMenuLeft>},
    {K::GamePadMenuRight, "GAMEPAD_MENU_RIGHT", Gp, 0x200006, 0, 1, true, 100, &Handler<&C::DoMenuRight>},
}};

// The position in this list is the numeric value of the state, because GetStatesString and
// GetStatesValue cast the index to the enumeration. A new state needs its name at the matching
// place and a higher GStateCount. The spellings are also what GetStatesValue accepts, so changing
// one makes strings with the old name lose that state.
constexpr const char* GStateNames[] = {
    "fpIdle",   "fpMoving",  "fpRotating", "fpRotateMoving", "fpBoost",        "fpCrouching",
    "fpCrawling", "fpJumping", "fpAiming", "fpPushing",      "fpPulling",      "fpCustomAction",
    "fpClick",  "fpStart",   "fpMode",     "fpBack",         "fpNavigation"};
constexpr int GStateCount = 17;

using S = TTavolinCharacterControllerState;
// At most one of these is left in the set after AddState has added one of them. Adding fpCrouching
// to a set of fpMoving and fpBoost gives fpMoving and fpCrouching.
constexpr S GExclusiveStates[] = {S::fpBoost, S::fpCrouching, S::fpCrawling, S::fpAiming, S::fpPushing,
                                  S::fpPulling};

// The yaw and pitch (degrees) that ApplyRotation turns a camera to for it to
// look as a camera of rotation AQuaternion does (its roll is lost): the
// view direction is (cos p sin y, sin p, cos p cos y).
Fw::TPointF ViewRotationOf(const Fw::TQuaternion3D& AQuaternion) {
    // The third row of the rotation matrix is where the local Z axis ends up, which is the view
    // direction. A direction of (1, 0, 0) gives atan2(1, 0), a yaw of 90, and asin(0), a pitch of
    // 0.
    const Fw::TPoint3D dir = AQuaternion.ToMatrix3D().M[2].XYZ();
    constexpr double RadToDeg = 180.0 / std::numbers::pi;
    const double yaw = std::atan2(static_cast<double>(dir.X), static_cast<double>(dir.Z)) * RadToDeg;
    // Rounding can leave Y slightly outside -1 to 1, where asin answers NaN; the clamp keeps such
    // a value from reaching FViewRotation.
    const double pitch = std::asin(std::clamp(static_cast<double>(dir.Y), -1.0, 1.0)) * RadToDeg;
    return {static_cast<float>(yaw), static_cast<float>(pitch)};
}

// Writes the pair as a list of two singles, X first. ReadPoint must read the same shape in the
// same order, or streamed forms no longer load.
void WritePoint(Fw::TWriter& AWriter, const Fw::TPointF& APoint) {
    AWriter.WriteListBegin();
    AWriter.WriteSingle(APoint.X);
    AWriter.WriteSingle(APoint.Y);
    AWriter.WriteListEnd();
}

Fw::TPointF ReadPoint(Fw::TReader& AReader) {
    Fw::TPointF p{0.0f, 0.0f};
    AReader.ReadListBegin();
    p.X = AReader.ReadSingle();
    p.Y = AReader.ReadSingle();
    AReader.ReadListEnd();
    return p;
}

}  // namespace

const std::array<TTavolinCharacterHotKeyRow, CharacterHotKeyCount>& TTavolinCharacterController::HotKeyTable() {
    return GHotKeyTable;
}

TTavolinCharacterController::TTavolinCharacterController(Fw::TComponent* AOwner)
    : Fw::TDummy(AOwner), FTriggerPoints(this) {
    // A new controller is idle and nothing else; AddState later swaps fpIdle for fpMoving.
    FStates = TTavolinCharacterControllerStates{TTavolinCharacterControllerState::fpIdle};
    // Under the designer the controller starts disabled, so that it does not react to input while
    // a form is edited.
    FEnabled = !IsDesigning();
}

TTavolinCharacterController::~TTavolinCharacterController() = default;

// The links to other objects are undone here, while the object is still whole, and not in the
// destructor, which is defaulted. The input controller is released first because
// ReleaseInputController works on FInputController, which the Reset after it clears. The inherited
// step comes last.
void TTavolinCharacterController::BeforeDestruction() {
    ReleaseInputController(false);
    FInputController.Reset();
    // Takes back a hide that is still in effect, so the cursor does not stay hidden after the
    // controller is gone. It does nothing if the cursor was not hidden from here.
    ApplyCursorWish(true);
    FCamera.Reset();
    FTriggerPoints.Reset();
    FAudioManagerController.Reset();
    FSoundDispatcher = nullptr;
    inherited::BeforeDestruction();
}

// The two angle limits are points, which are streamed by hand as lists. Reading goes through the
// setters, so loaded values are held to the same ranges as values set from code. The last argument
// compares with the default pair: a Y limit of (-180, 180) counts as unchanged, one of (-90, 90)
// does not.
void TTavolinCharacterController::DefineProperties(Fw::TFiler& AFiler) {
    inherited::DefineProperties(AFiler);
    AFiler.DefineProperty(
        "CameraYAngleLimit", [this](Fw::TReader& AReader) { SetCameraYAngleLimit(ReadPoint(AReader)); },
        [this](Fw::TWriter& AWriter) { WritePoint(AWriter, FCameraYAngleLimit); },
        FCameraYAngleLimit.X != -180.0f || FCameraYAngleLimit.Y != 180.0f);
    AFiler.DefineProperty(
        "CameraXAngleLimit", [this](Fw::TReader& AReader) { SetCameraXAngleLimit(ReadPoint(AReader)); },
        [this](Fw::TWriter& AWriter) { WritePoint(AWriter, FCameraXAngleLimit); },
        FCameraXAngleLimit.X != -90.0f || FCameraXAngleLimit.Y != 90.0f);
}

// --- properties ---------------------------------------------------------------

bool TTavolinCharacterController::GetEnabled() const { return FEnabled; }

// FEnabled is set before the input controller is told, and the controller is only called when its
// own value differs, which avoids a needless second switch.
void TTavolinCharacterController::SetEnabled(bool AValue) {
    FEnabled = AValue;
    if (FInputController != nullptr && FInputController->GetEnabled() != AValue) FInputController->SetEnabled(AValue);
}

Fw::TCamera* TTavolinCharacterController::GetCamera() const { return FCamera; }

// The camera becomes a child of the character and loses its target, so its rotation is governed by
// ApplyRotation. It is placed at minus twice the height: a height of 1.8 puts it at Y = -3.6.
// Assigning the same camera again repeats this placement. With null, the method stops early and
// FViewRotation keeps its last value.
void TTavolinCharacterController::SetCamera(Fw::TCamera* AValue) {
    FCamera = AValue;
    if (FCamera == nullptr) return;
    if (FCamera->Parent() != this) FCamera->SetParent(this);
    FCamera->SetTarget(nullptr);
    FCamera->Position()->SetPoint({0.0f, -2.0f * Height(), 0.0f});
    // The view rotation is where the camera looks, so the first turn (the
    // mouse, a stick, a sideways step) starts from the view on screen
    // instead of jumping to the rotation kept before the camera came.
    FViewRotation = ViewRotationOf(FCamera->Quaternion());
}

void TTavolinCharacterController::SetCrouchingSpeedReduction(float AValue) {
    FCrouchingSpeedReduction = LimitFloat(AValue, 0.0f, 1.0f);
}

void TTavolinCharacterController::SetCrawlingSpeedReduction(float AValue) {
    FCrawlingSpeedReduction = LimitFloat(AValue, 0.0f, 1.0f);
}

void TTavolinCharacterController::SetRunningSpeedBoost(float AValue) {
    FRunningSpeedBoost = LimitFloat(AValue, 1.0f, 1000.0f);
}

float TTavolinCharacterController::GetCharacterHeight() const { return Height(); }

// The height is set first, then the jump, crouch and crawl animations are updated so that they
// work from the new height. The setters for a single height or time update just their own
// animation.
void TTavolinCharacterController::SetCharacterHeight(float AValue) {
    SetHeight(LimitFloat(AValue, 0.0f, 1000.0f));
    UpdateJumpAnimation();
    UpdateCrouchAnimation();
    UpdateCrawlAnimation();
}

void TTavolinCharacterController::SetJumpingHeight(float AValue) {
    FJumpingHeight = LimitFloat(AValue, -100.0f, 100.0f);
    UpdateJumpAnimation();
}

void TTavolinCharacterController::SetCrouchingHeight(float AValue) {
    FCrouchingHeight = LimitFloat(AValue, -100.0f, 100.0f);
    UpdateCrouchAnimation();
}

void TTavolinCharacterController::SetCrawlingHeight(float AValue) {
    FCrawlingHeight = LimitFloat(AValue, -100.0f, 100.0f);
    UpdateCrawlAnimation();
}

void TTavolinCharacterController::SetJumpingAnimationTime(float AValue) {
    FJumpingAnimationTime = LimitFloat(AValue, 0.0f, 10.0f);
    UpdateJumpAnimation();
}

void TTavolinCharacterController::SetCrouchingAnimationTime(float AValue) {
    FCrouchingAnimationTime = LimitFloat(AValue, 0.0f, 10.0f);
    UpdateCrouchAnimation();
}

void TTavolinCharacterController::SetCrawlingAnimationTime(float AValue) {
    FCrawlingAnimationTime = LimitFloat(AValue, 0.0f, 10.0f);
    UpdateCrawlAnimation();
}

TTavolinInputController* TTavolinCharacterController::GetInputController() const { return FInputController; }

// The old controller is released while FInputController still points to it, because
// ReleaseInputControllerOf compares against that field to choose how to remove the keys. Assigning
// the controller already held skips the release but binds everything anew. With null, the update
// and bind calls return at once.
void TTavolinCharacterController::SetInputController(TTavolinInputController* AValue) {
    if (AValue != FInputController) {
        ReleaseInputController(false);
        FInputController = AValue;
    }
    UpdateHandlerSensitivity();
    BindHotKeys();
    BindMouseEvents();
    BindGamePadEvents();
}

void TTavolinCharacterController::ReleaseInputController(bool AGoing) { ReleaseInputControllerOf(FInputController, AGoing); }

// The controller that went is passed on explicitly instead of being read from FInputController,
// which may no longer hold it. The argument must really be a TTavolinInputController, as the cast
// is not checked at run time.
void TTavolinCharacterController::InputControllerWent(Fw::TComponent* AController) {
    ReleaseInputControllerOf(static_cast<TTavolinInputController*>(AController), AController->IsDestroying());
}

// Takes this character off one input controller. If that one is being destroyed, its hot key items
// are merely forgotten and not removed one by one; otherwise they are removed from its collection.
// In each case the slots in FHotKeys end up null. Events are cleared only where their target is
// this object, so a handler that somebody else has put there since stays in place.
void TTavolinCharacterController::ReleaseInputControllerOf(TTavolinInputController* ACtrl, bool AGoing) {
    TTavolinInputController* ctrl = ACtrl;
    if (ctrl == nullptr) {
        FHotKeys.fill(nullptr);
        return;
    }
    if (AGoing) {
        FHotKeys.fill(nullptr);
    } else if (ctrl == FInputController) {
        UnbindHotKeys();
    } else {
        // One it no longer holds (out of its sight) keeps none of its keys.
        for (TTavolinHotKeyItem* item : FHotKeys)
            if (item != nullptr && ctrl->IndexOfHotKey(item) >= 0) ctrl->RemoveHotKey(item);
        FHotKeys.fill(nullptr);
    }
    // Clear the events that still point here; queued events read them when
    // they run, so nothing reaches this controller afterwards.
    if (ctrl->OnMouseDown.Target() == this) ctrl->OnMouseDown = {};
    if (ctrl->OnMouseUp.Target() == this) ctrl->OnMouseUp = {};
    if (ctrl->OnMouseMove.Target() == this) ctrl->OnMouseMove = {};
    if (ctrl->OnGamePadFeedback.Target() == this) ctrl->OnGamePadFeedback = {};
}

TTavolinTriggerPointManager* TTavolinCharacterController::GetTriggerPoints() const { return FTriggerPoints; }

void TTavolinCharacterController::SetTriggerPoints(TTavolinTriggerPointManager* AValue) {
    FTriggerPoints = AValue;
}

Fw::TComponent* TTavolinCharacterController::GetAudioManagerController() const { return FAudioManagerController; }

// The cast is tested before either field changes, so a component that is no sound dispatcher
// raises EInvalidCast and leaves the earlier one in use. FSoundDispatcher is a second view of the
// component in FAudioManagerController, and the two must be set together. Null clears both.
void TTavolinCharacterController::SetAudioManagerController(Fw::TComponent* AValue) {
    ITavolinSoundDispatcher* dispatcher = nullptr;
    if (AValue != nullptr) {
        dispatcher = dynamic_cast<ITavolinSoundDispatcher*>(AValue);
        if (dispatcher == nullptr) throw Fw::EInvalidCast();
    }
    FAudioManagerController = AValue;
    FSoundDispatcher = dispatcher;
}

void TTavolinCharacterController::SetStates(TTavolinCharacterControllerStates AValue) { FStates = AValue; }

// X is the lower and Y the upper end of the yaw range that ComputeRotation uses. Each end is
// limited by itself, and the two are not compared, so callers must pass them in order.
void TTavolinCharacterController::SetCameraYAngleLimit(const Fw::TPointF& AValue) {
    FCameraYAngleLimit = {ClampFloat(AValue.X, -180.0f, 180.0f), ClampFloat(AValue.Y, -180.0f, 180.0f)};
}

void TTavolinCharacterController::SetCameraXAngleLimit(const Fw::TPointF& AValue) {
    FCameraXAngleLimit = {ClampFloat(AValue.X, -45.0f, 45.0f), ClampFloat(AValue.Y, -45.0f, 45.0f)};
}

// --- binding --------------------------------------------------------------------

TTavolinHotKeyItem* TTavolinCharacterController::GetHotKey(TTavolinCharacterControllerHotKey AIndex) const {
    const auto i = static_cast<std::size_t>(AIndex);
    return i < FHotKeys.size() ? FHotKeys[i] : nullptr;
}

// Finds the kind by searching the slots for the item. The null test comes first because unbound
// slots are null too, and a null item would otherwise match the first of them.
TTavolinCharacterControllerHotKey TTavolinCharacterController::GetHotKeyType(TTavolinHotKeyItem* AItem) const {
    if (AItem == nullptr) return TTavolinCharacterControllerHotKey::UnknownHotKey;
    for (std::size_t i = 0; i < FHotKeys.size(); ++i)
        if (FHotKeys[i] == AItem) return static_cast<TTavolinCharacterControllerHotKey>(i);
    return TTavolinCharacterControllerHotKey::UnknownHotKey;
}

// Works on the controller currently held, so it has to run before FInputController is changed.
// Without a controller it still empties the slots, leaving no pointer to an old item behind.
void TTavolinCharacterController::UnbindHotKeys() {
    TTavolinInputController* ctrl = FInputController;
    if (ctrl != nullptr) {
        for (TTavolinHotKeyItem* item : FHotKeys) {
            // A hot key deleted from the collection elsewhere is no longer there.
            if (item != nullptr && ctrl->IndexOfHotKey(item) >= 0) ctrl->RemoveHotKey(item);
        }
    }
    FHotKeys.fill(nullptr);
}

// The controller's lock is held for the whole loop, so the handler list is not walked while
// another holder of the lock changes it. Mouse handlers get 0, the other kinds 10.
void TTavolinCharacterController::UpdateHandlerSensitivity() {
    if (FInputController == nullptr) return;
    std::lock_guard lock(FInputController->Lock());
    const auto& handlers = FInputController->Handlers();
    for (int i = 0; i < handlers.Count(); ++i) {
        TTavolinInputHandler* h = handlers[i];
        h->SetSensitivity(h->Kind() == TTavolinInputDeviceType::Mouse ? 0 : 10);
    }
}

// Rebuilds the bindings from the table. Items from an earlier binding are removed first, so
// changes made to them since are not carried over. The item is looked up by the row's name, which
// is why names must differ between rows. The lock time is 0 while the other settings are made and
// gets the row's value afterwards.
void TTavolinCharacterController::BindHotKeys() {
    if (FInputController == nullptr) return;
    UnbindHotKeys();
    for (const TTavolinCharacterHotKeyRow& row : GHotKeyTable) {
        TTavolinHotKeyItem* item = FInputController->GetOrAddHotKey(row.Name);
        FHotKeys[static_cast<std::size_t>(row.Kind)] = item;
        item->SetLockTime(0);
        if (row.TriggerOnActivate >= 0) item->SetTriggerOnActivate(row.TriggerOnActivate != 0);
        if (row.TriggerOnDeactivate >= 0) item->SetTriggerOnDeactivate(row.TriggerOnDeactivate != 0);
        item->SetEnabled(row.Enabled);
        item->SetLockTime(row.LockTime);
        item->OnTriggered = row.Handler != nullptr ? row.Handler(this) : TTavolinOnHotKeyTriggered{};
        item->GetOrAddInput(row.Device, row.Code);
    }
}

// Each assignment replaces the handler that was there, as an event holds one target.
// ReleaseInputControllerOf later recognises these by that target.
void TTavolinCharacterController::BindMouseEvents() {
    if (FInputController == nullptr) return;
    FInputController->OnMouseDown = TTavolinInputMouseEvent::Bind<&C::DoMouseDown>(this);
    FInputController->OnMouseUp = TTavolinInputMouseEvent::Bind<&C::DoMouseUp>(this);
    FInputController->OnMouseMove = TTavolinInputMouseMoveEvent::Bind<&C::DoMouseMove>(this);
}

void TTavolinCharacterController::BindGamePadEvents() {
    if (FInputController == nullptr) return;
    FInputController->OnGamePadFeedback = TTavolinInputGamePadFeedbackEvent::Bind<&C::DoGamePadFeedback>(this);
}

// --- view -------------------------------------------------------------------------

Fw::TPointF TTavolinCharacterController::ComputeRotation(const Fw::TPointF& ADelta, float AFactor) {
    // Only computes: FViewRotation is read but not changed, so the caller has to store the result.
    // Yaw goes through WrapFloat because it may turn past an end of its range, pitch through
    // LimitFloat because it stops there. From a yaw of 170, a delta of 10 with a factor of 0.5
    // gives 175.
    const Fw::TPointF r = FViewRotation;
    return {WrapFloat(r.X + ADelta.X * AFactor, FCameraYAngleLimit.X, FCameraYAngleLimit.Y),
            LimitFloat(r.Y + ADelta.Y * AFactor, FCameraXAngleLimit.X, FCameraXAngleLimit.Y)};
}

// Converts degrees to radians and negates the pitch, so that a positive pitch looks toward
// positive Y, as ViewRotationOf assumes. A rotation of (90, 30) becomes a yaw of about 1.571 and a
// pitch of about -0.524. FViewRotation is not written here.
void TTavolinCharacterController::ApplyRotation(const Fw::TPointF& ARotation) {
    constexpr float DegToRad = static_cast<float>(std::numbers::pi / 180.0);
    const Fw::TQuaternion3D q =
        Fw::TQuaternion3D::CreateYawPitchRoll(ARotation.X * DegToRad, -ARotation.Y * DegToRad, 0.0f);
    const Fw::TQuaternion3D current = FCamera != nullptr ? FCamera->Quaternion() : Fw::TQuaternion3D::Identity();
    // The event is copied so that a handler which reassigns OnRotate does not replace the one
    // being run. If RaiseHeld answers false, no member is touched any more. The camera is tested
    // again afterwards because the handler may have taken it away.
    const TOnCharacterControllerRotateEvent event = OnRotate;
    if (!Fw::RaiseHeld(this, event, this, current, q, ARotation)) return;
    if (FCamera != nullptr) FCamera->SetQuaternion(q);
}

void TTavolinCharacterController::CheckTriggerPoints() {
    TTavolinTriggerPointManager* manager = FTriggerPoints;
    if (manager == nullptr || !manager->Enabled()) return;
    // The points' handlers may free the controller, or what it lies under.
    const THold hold(this);
    // The manager's related control is the viewer if there is one. If that is itself a character
    // with a camera, the camera is used, since it carries the view; a character without one stands
    // for itself. With no related control, this controller's own camera is taken, and without that
    // there is nothing to measure from.
    Fw::TControl3D* viewer = manager->RelatedControl();
    if (viewer != nullptr) {
        if (auto* character = dynamic_cast<TTavolinCharacterController*>(viewer);
            character != nullptr && character->Camera() != nullptr)
            viewer = character->Camera();
    } else {
        viewer = FCamera;
    }
    if (viewer == nullptr) return;
    const Fw::TPoint3D pos = viewer->AbsolutePosition();
    // A scaled parent (crouching) shortens the axis: the manager wants a unit vector.
    const Fw::TPoint3D dir = viewer->AbsoluteDirection().XYZ().Normalize();
    TTavolinTriggerPoint* point = nullptr;
    float distance = 0.0f;
    // The order of the two tests matters: the search may run handlers that free this controller,
    // so Gone is asked after it and before OnTriggerPoint is read.
    if (manager->ClosestTriggerPoint(pos, dir, point, distance) && !hold.Gone()) {
        const TOnCharacterControllerTriggerPoint event = OnTriggerPoint;
        Fw::RaiseHeld(this, event, this, manager, point, distance);
    }
}

void TTavolinCharacterController::PlayHotKeySound(TTavolinCharacterControllerHotKey AKind,
                                                  TTavolinCharacterControllerStates AStates) {
    if (FSoundDispatcher == nullptr) return;
    FSoundDispatcher->DispatchSound(AKind, AStates, AbsolutePosition());
}

// --- states -----------------------------------------------------------------------

void TTavolinCharacterController::AddState(TTavolinCharacterControllerState AState) {
    TTavolinCharacterControllerStates s = FStates;
    s.Include(AState);
    if (AState == S::fpMoving) s.Exclude(S::fpIdle);
    if (AState == S::fpIdle) s.Exclude(S::fpMoving);
    bool exclusive = false;
    for (S e : GExclusiveStates) exclusive = exclusive || e == AState;
    if (exclusive)
        for (S e : GExclusiveStates)
            if (e != AState) s.Exclude(e);
    SetStates(s);
}

// Takes out just the one state. Removing fpMoving does not bring fpIdle back; that has to be added
// separately.
void TTavolinCharacterController::RemoveState(TTavolinCharacterControllerState AState) {
    TTavolinCharacterControllerStates s = FStates;
    s.Exclude(AState);
    SetStates(s);
}

// Lets code start or end pushing without a key: DoPush gets no hot key item, a newly created raw
// value, and the mode that AEnabled selects.
void TTavolinCharacterController::Push(bool AEnabled) {
    DoPush(nullptr, TTavolinHotKeyRaw::Create(),
           AEnabled ? TTavolinInputMode::Activated : TTavolinInputMode::Deactivated);
}

void TTavolinCharacterController::Pull(bool AEnabled) {
    DoPull(nullptr, TTavolinHotKeyRaw::Create(),
           AEnabled ? TTavolinInputMode::Activated : TTavolinInputMode::Deactivated);
}

// Lists names in the order of the state values, not in the order they were added. A set of fpBoost
// and fpMoving gives "[fpMoving,fpBoost]", and an empty set gives "[]".
std::string TTavolinCharacterController::GetStatesString(TTavolinCharacterControllerStates AStates) {
    std::string r = "[";
    bool first = true;
    for (int i = 0; i < GStateCount; ++i) {
        if (!AStates.Contains(static_cast<S>(i))) continue;
        if (!first) r += ",";
        r += GStateNames[i];
        first = false;
    }
    return r + "]";
}

// Reads what GetStatesString writes. Text without the brackets gives an empty set, and names not
// in the list are skipped; case matters, blanks around a name do not. For "[fpIdle, fpBoost]" the
// inner text has 15 characters: the first pass ends at the comma at 6, the second at 15, and a
// start of 16 ends the loop. For "[]" one pass runs with an empty part that matches no name.
TTavolinCharacterControllerStates TTavolinCharacterController::GetStatesValue(const std::string& AValue) {
    TTavolinCharacterControllerStates r;
    if (AValue.size() < 2 || AValue.front() != '[' || AValue.back() != ']') return r;
    const std::string inner = AValue.substr(1, AValue.size() - 2);
    std::size_t start = 0;
    while (start <= inner.size()) {
        std::size_t end = inner.find(',', start);
        if (end == std::string::npos) end = inner.size();
        const std::string part = Fw::Trim(inner.substr(start, end - start));
        for (int i = 0; i < GStateCount; ++i)
            if (part == GStateNames[i]) r.Include(static_cast<S>(i));
        start = end + 1;
    }
    return r;
}

// FCursorStep remembers what this controller last asked for, 0 for shown and -1 for hidden.
// ShowCursor is called only when the wish changes, so repeated hides count once and a single show
// undoes them. At design time the cursor is left alone.
void TTavolinCharacterController::ApplyCursorWish(bool AShow) {
    if (IsDesigning()) return;
    const int wish = AShow ? 0 : -1;
    if (wish == FCursorStep) return;
    Platform::Input::ShowCursor(AShow);
    FCursorStep = wish;
}

// Properties listed with a setter pass through its limits and updates when they are set by name.
// The camera angle limits are absent here because DefineProperties streams them.
void TTavolinCharacterController::RegisterClass() {
    Fw::TClassBuilder<TTavolinCharacterController>("Tavolin.Controller.Input.Character")
        .Property("Enabled", &C::GetEnabled, &C::SetEnabled)
        .Default(true)
        .Property("Camera", &C::GetCamera, &C::SetCamera)
        .Property("InputController", &C::GetInputController, &C::SetInputController)
        .Property("TriggerPoints", &C::GetTriggerPoints, &C::SetTriggerPoints)
        .Property("AudioManagerController", &C::GetAudioManagerController, &C::SetAudioManagerController)
        .Property("LockXAxis", &C::LockXAxis)
        .Default(false)
        .Property("LockYAxis", &C::LockYAxis)
        .Default(false)
        .Property("LockZAxis", &C::LockZAxis)
        .Default(false)
        .Property("MoveSideways", &C::MoveSideways)
        .Default(true)
        .Property("RotateOnSideways", &C::RotateOnSideways)
        .Default(false)
        .Property("Speed", &C::Speed)
        .Default(0.25f)
        .Property("SidewayRotationSpeed", &C::SidewayRotationSpeed)
        .Default(1.0f)
        .Property("CrouchingSpeedReduction", &C::CrouchingSpeedReduction, &C::SetCrouchingSpeedReduction)
        .Default(0.75f)
        .Property("CrawlingSpeedReduction", &C::CrawlingSpeedReduction, &C::SetCrawlingSpeedReduction)
        .Default(0.9f)
        .Property("RunningSpeedBoost", &C::RunningSpeedBoost, &C::SetRunningSpeedBoost)
        .Default(1.75f)
        .Property("JumpingHeight", &C::JumpingHeight, &C::SetJumpingHeight)
        .Default(2.0f)
        .Property("CrouchingHeight", &C::CrouchingHeight, &C::SetCrouchingHeight)
        .Default(0.5f)
        .Property("CrawlingHeight", &C::CrawlingHeight, &C::SetCrawlingHeight)
        .Default(0.25f)
        .Property("JumpingAnimationTime", &C::JumpingAnimationTime, &C::SetJumpingAnimationTime)
        .Default(0.25f)
        .Property("CrouchingAnimationTime", &C::CrouchingAnimationTime, &C::SetCrouchingAnimationTime)
        .Default(0.25f)
        .Property("CrawlingAnimationTime", &C::CrawlingAnimationTime, &C::SetCrawlingAnimationTime)
        .Default(0.25f)
        .Event("OnIdle", &C::OnIdle)
        .Event("OnBoost", &C::OnBoost)
        .Event("OnCrouch", &C::OnCrouch)
        .Event("OnCrawl", &C::OnCrawl)
        .Event("OnJump", &C::OnJump)
        .Event("OnAim", &C::OnAim)
        .Event("OnPush", &C::OnPush)
        .Event("OnPull", &C::OnPull)
        .Event("OnStart", &C::OnStart)
        .Event("OnMode", &C::OnMode)
        .Event("OnBack", &C::OnBack)
        .Event("OnMove", &C::OnMove)
        .Event("OnRotate", &C::OnRotate)
        .Event("OnCustomAction", &C::OnCustomAction)
        .Event("OnClick", &C::OnClick)
        .Event("OnNavigate", &C::OnNavigate)
        .Event("OnHotKey", &C::OnHotKey)
        .Event("OnChangeSize", &C::OnChangeSize)
        .Event("OnTriggerPoint", &C::OnTriggerPoint);
}

namespace ControllerInputCharacter {

// Must have run before the class can be found by its registration; Finalize is its counterpart.
void Initialize() { TTavolinCharacterController::RegisterClass(); }
void Finalize() { Fw::UnregisterClass(TTavolinCharacterController::ClassInfo()); }

}  // namespace ControllerInputCharacter

}  // namespace Tavolin

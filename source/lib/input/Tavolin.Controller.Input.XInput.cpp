/*
 * Loads the XInput library at run time, polls the game pads through it and turns changes into
 * events. Initialize resolves the functions, scans for pads and reads their first states; after
 * that Refresh drives everything: a rescan now and then, a state read, then the trigger and stick
 * events. The records in FControllers are the shared state: the scan and the reads fill them, and
 * the getters answer from them without asking the device. Most public calls throw until Initialize
 * has succeeded. The free functions at the top turn a stick position into one of eight directions,
 * and the module part at the end owns the shared manager.
 */
#include "lib/input/Tavolin.Controller.Input.XInput.h"

#include <cmath>

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/Time.h"

namespace Tavolin {

using namespace Platform::Input;

namespace {

constexpr const char* ClassNameText = "TXInputManager";

bool IsLow(std::uint8_t ALevel) { return ALevel == BATTERY_LEVEL_EMPTY || ALevel == BATTERY_LEVEL_LOW; }

}  // namespace

// ============================================================================
// Directions

double FullCircleAngle(double AX, double AY) {
    constexpr double degrees = 180.0 / 3.14159265358979323846;
    // A vertical direction has no slope to divide by, so it is answered here; the centre gives 0.
    if (AX == 0.0) return AY > 0.0 ? 90.0 : (AY < 0.0 ? 270.0 : 0.0);
    // atan sees only the slope and returns -90 to 90, so the next two lines move the result into
    // the right quadrant: (1,-1) gives -45 and becomes 315, (-1,1) gives -45 and becomes 135,
    // (-1,-1) gives 45 and becomes 225.
    double angle = std::atan(AY / AX) * degrees;
    if (AX > 0.0 && AY < 0.0) angle += 360.0;
    if (AX < 0.0) angle += 180.0;
    return angle;
}

TXInputDirection DirectionFromAngle(double ADegrees) {
    // The right sector spans the jump from 360 to 0, so it cannot be one low-to-high range like
    // the others.
    if (ADegrees < 22.5 || ADegrees > 337.5) return TXInputDirection::xidRight;
    static constexpr TXInputDirection sectors[] = {TXInputDirection::xidUpRight,  TXInputDirection::xidUp,
                                                   TXInputDirection::xidUpLeft,   TXInputDirection::xidLeft,
                                                   TXInputDirection::xidDownLeft, TXInputDirection::xidDown,
                                                   TXInputDirection::xidDownRight};
    // Each sector is 45 degrees wide with both ends left out: index 0 covers 22.5 to 67.5, index 6
    // covers 292.5 to 337.5. An angle of 100 falls in index 1, from 67.5 to 112.5, and gives
    // xidUp.
    for (int i = 0; i < 7; ++i) {
        const double low = 22.5 + 45.0 * i, high = low + 45.0;
        if (ADegrees > low && ADegrees < high) return sectors[i];
    }
    return TXInputDirection::xidNone;  // on a boundary
}

TXInputDirection DirectionFromPosition(double AX, double AY) {
    // Without this test the centre would count as angle 0 and be reported as xidRight.
    if (AX == 0.0 && AY == 0.0) return TXInputDirection::xidNone;
    return DirectionFromAngle(FullCircleAngle(AX, AY));
}

// ============================================================================
// TXInputManager

TXInputManager::TXInputManager() = default;

TXInputManager::~TXInputManager() {
    if (FInitialized) {
        // An exception must not leave a destructor. FreeLib below still runs if Uninitialize was
        // cut short, and does no harm a second time because the handle is zeroed.
        try {
            Uninitialize();
        } catch (...) {
        }
    }
    FreeLib();
}

void TXInputManager::FreeLib() {
    if (FLibrary != 0) Fw::FreeLibrary(FLibrary);
    FLibrary = 0;
    // The pointers lead into the unloaded library, so none of them may outlive it.
    FGetState = nullptr;
    FSetState = nullptr;
    FEnable = nullptr;
    FGetCapabilities = nullptr;
    FGetBatteryInformation = nullptr;
    FGetKeystroke = nullptr;
}

void TXInputManager::Require(const char* AOperation) const {
    if (!FInitialized)
        throw Fw::Exception(Fw::Format("XInput manager not initialized in %s.%s", ClassNameText, AOperation));
}

void TXInputManager::Require(const char* AOperation, int AIndex) const {
    Require(AOperation);
    if (AIndex < 0 || AIndex >= MaxControllers)
        throw Fw::Exception(Fw::Format("XInput Manager: controller index out of bounds in %s.%s (%d)", ClassNameText,
                                       AOperation, AIndex));
}

void TXInputManager::ResetControllers() {
    for (TController& c : FControllers) c = TController();
}

// False means either that loading failed or that the manager was already initialized; the second
// case changes nothing.
bool TXInputManager::Initialize() {
    if (FInitialized) return false;
    try {
        FLibrary = Fw::LoadLibrary("XInput1_4.dll");
        // The older library is the fallback. With neither present the result is false without a
        // log entry, as nothing has been set up yet.
        if (FLibrary == 0) FLibrary = Fw::LoadLibrary("XInput1_3.dll");
        if (FLibrary == 0) return false;
        // Throws instead of returning null, so one absent function ends the whole setup in the
        // handler below and no pointer is left half resolved.
        auto resolve = [this](const char* AName) {
            void* proc = Fw::GetProcAddress(FLibrary, AName);
            if (proc == nullptr) throw Fw::Exception(Fw::Format("\"%s\" procedure not found", std::string(AName)));
            return proc;
        };
        FGetState = reinterpret_cast<TXInputGetStateProc>(resolve("XInputGetState"));
        FSetState = reinterpret_cast<TXInputSetStateProc>(resolve("XInputSetState"));
        FGetCapabilities = reinterpret_cast<TXInputGetCapabilitiesProc>(resolve("XInputGetCapabilities"));
        FGetBatteryInformation =
            reinterpret_cast<TXInputGetBatteryInformationProc>(resolve("XInputGetBatteryInformation"));
        FGetKeystroke = reinterpret_cast<TXInputGetKeystrokeProc>(resolve("XInputGetKeystroke"));
        FEnable = reinterpret_cast<TXInputEnableProc>(resolve("XInputEnable"));
        FEnable(1);
        ResetControllers();
        // The scan has to come first, because ReadStates skips slots that are not marked
        // connected. Both raise events while FInitialized is still false, so a handler that calls
        // a method guarded by Require gets an exception here.
        ScanForDevices();
        ReadStates();
        FInitialized = true;
        return true;
    } catch (const std::exception& e) {
        Fw::Log::d(Fw::Format("failed to initialize XInput gamepad controller: %s", std::string(e.what())));
        // Nothing half set up stays behind.
        FreeLib();
        ResetControllers();
        return false;
    }
}

void TXInputManager::Uninitialize() {
    if (!FInitialized) return;
    // Cleared first, so guarded calls are refused from here on even if a later step throws.
    // FEnable has to be called before FreeLib, which unloads its code.
    FInitialized = false;
    if (FEnable != nullptr) FEnable(0);
    FreeLib();
}

std::uint32_t TXInputManager::LowLevelGetState(std::uint32_t AUserIndex, TXInputState* AState) {
    // The LowLevel methods check only that the manager is initialized. The index goes to XInput as
    // it is, the result code comes back unchanged, and the controller records are not updated.
    Require("LowLevelGetState");
    return FGetState(AUserIndex, AState);
}

std::uint32_t TXInputManager::LowLevelSetState(std::uint32_t AUserIndex, TXInputVibration* AVibration) {
    Require("LowLevelSetState");
    return FSetState(AUserIndex, AVibration);
}

std::uint32_t TXInputManager::LowLevelGetCapabilities(std::uint32_t AUserIndex, std::uint32_t AFlags,
                                                      TXInputCapabilities* ACapabilities) {
    Require("LowLevelGetCapabilities");
    return FGetCapabilities(AUserIndex, AFlags, ACapabilities);
}

void TXInputManager::LowLevelEnable(bool AEnable) {
    Require("LowLevelEnable");
    FEnable(AEnable ? 1 : 0);
}

std::uint32_t TXInputManager::LowLevelGetBatteryInformation(std::uint32_t AUserIndex, std::uint8_t ADevType,
                                                            TXInputBatteryInformation* AInformation) {
    Require("LowLevelGetBatteryInformation");
    return FGetBatteryInformation(AUserIndex, ADevType, AInformation);
}

std::uint32_t TXInputManager::LowLevelGetKeystroke(std::uint32_t AUserIndex, std::uint32_t AReserved,
                                                   TXInputKeystroke* AKeystroke) {
    Require("LowLevelGetKeystroke");
    return FGetKeystroke(AUserIndex, AReserved, AKeystroke);
}

bool TXInputManager::CheckDisconnected(int AIndex, std::uint32_t AResult) {
    if (AResult != ERROR_DEVICE_NOT_CONNECTED) return false;
    // Connected is cleared before the event, so a handler already sees the pad as gone. Other
    // error codes return false and leave the record alone.
    FControllers[AIndex].Connected = false;
    OnDisconnect(this, AIndex);
    return true;
}

void TXInputManager::ScanForDevices() {
    // Refresh counts this down before testing it, so the hundredth Refresh after a scan scans
    // again.
    FScanCountdown = 100;
    for (int i = 0; i < MaxControllers; ++i) {
        TController& c = FControllers[i];
        if (!c.Connected) {
            TXInputCapabilities caps{};
            if (FGetCapabilities(static_cast<std::uint32_t>(i), XINPUT_FLAG_GAMEPAD, &caps) != ERROR_SUCCESS) continue;
            c.Capabilities = caps;
            // The handler runs with the capabilities stored but Connected still false.
            OnConnect(this, i);
            c.Connected = true;
            // A zero here makes the next ReadStates see a change as soon as the pad reports
            // another packet number, even if buttons and triggers match the old record.
            c.State.PacketNumber = 0;
            TXInputBatteryInformation battery{};
            if (FGetBatteryInformation(static_cast<std::uint32_t>(i), BATTERY_DEVTYPE_GAMEPAD, &battery) !=
                ERROR_SUCCESS) {
                // The pad stays connected without battery data. The branch for known pads asks
                // only when BatteryPresent is set, so the battery is not queried again until the
                // pad reconnects.
                c.BatteryPresent = false;
                continue;
            }
            c.BatteryPresent =
                battery.BatteryType == BATTERY_TYPE_ALKALINE || battery.BatteryType == BATTERY_TYPE_NIMH;
            if (!c.BatteryPresent) continue;
            c.BatteryLevel = battery.BatteryLevel;
            if (IsLow(battery.BatteryLevel)) OnBatteryWarning(this, i, battery.BatteryLevel);
        } else if (c.BatteryPresent) {
            TXInputBatteryInformation battery{};
            const std::uint32_t result =
                FGetBatteryInformation(static_cast<std::uint32_t>(i), BATTERY_DEVTYPE_GAMEPAD, &battery);
            if (CheckDisconnected(i, result) || result != ERROR_SUCCESS) continue;
            // Warns only when the level has dropped since the last scan: medium to low warns,
            // staying at low does not, low to empty warns again. The stored level must therefore
            // be updated after this test.
            if (IsLow(battery.BatteryLevel) && battery.BatteryLevel < c.BatteryLevel)
                OnBatteryWarning(this, i, battery.BatteryLevel);
            c.BatteryLevel = battery.BatteryLevel;
        }
    }
}

void TXInputManager::ReadStates() {
    FLatestCheck = Fw::GetTickCount64();
    for (int i = 0; i < MaxControllers; ++i) {
        TController& c = FControllers[i];
        if (!c.Connected) continue;
        TXInputState state{};
        const std::uint32_t result = FGetState(static_cast<std::uint32_t>(i), &state);
        if (CheckDisconnected(i, result) || result != ERROR_SUCCESS) continue;
        const TXInputGamepad& old = c.State.Gamepad;
        // The sticks are not compared here; a movement of theirs shows in the packet number, which
        // XInput changes with the state.
        if (state.PacketNumber == c.State.PacketNumber && state.Gamepad.Buttons == old.Buttons &&
            state.Gamepad.LeftTrigger == old.LeftTrigger && state.Gamepad.RightTrigger == old.RightTrigger)
            continue;
        // old refers into c.State, so this must be worked out before the new state is stored. With
        // both bits in the mask, old buttons 0x3000 and new 0x1000 give 0x2000 released and 0x1000
        // held.
        const auto released = static_cast<std::uint16_t>(old.Buttons & ~state.Gamepad.Buttons & XInputButtonMask);
        const auto held = static_cast<std::uint16_t>(state.Gamepad.Buttons & XInputButtonMask);
        // The flag decides what handlers read through the getters: the previous state when it is
        // set, the new one otherwise. OnStateChange is handed the new state either way.
        if (!FireEventsBeforeStoringState) c.State = state;
        OnStateChange(this, i, state);
        // Reports every masked button that is down, not just new ones, so a button held while a
        // stick moves is reported again with each change.
        if (held != 0) OnButtonsDown(this, i, held);
        if (released != 0) {
            OnButtonsUp(this, i, released);
            // A press counts as complete on release, hence this event follows OnButtonsUp with the
            // same buttons.
            OnButtonsPressed(this, i, released);
        }
        if (FireEventsBeforeStoringState) c.State = state;
    }
}

void TXInputManager::DoCheckTriggerPressed(int AIndex, TXInputTrigger AWhichTrigger) {
    const TController& c = FControllers[AIndex];
    // Checked again for each trigger, since a handler of an earlier event may have found the pad
    // disconnected, for instance through Vibrate.
    if (!c.Connected) return;
    const std::uint8_t value =
        AWhichTrigger == TXInputTrigger::xitLeft ? c.State.Gamepad.LeftTrigger : c.State.Gamepad.RightTrigger;
    // Runs on each Refresh, so a trigger held above the threshold keeps raising the event. A value
    // equal to the threshold does not count.
    if (value > c.TriggerThreshold) OnTrigger(this, AIndex, AWhichTrigger, value);
}

void TXInputManager::DoCheckThumbSticks(int AIndex) {
    double x = 0, y = 0;
    ThumbFromState(AIndex, TXInputThumb::xithumbLeft, FControllers[AIndex].State, x, y, true);
    // Raised on each Refresh, also at rest, where the dead zone makes both values 0.
    OnThumbStick(this, AIndex, TXInputThumb::xithumbLeft, x, y);
    if (!FControllers[AIndex].Connected) return;  // the event's handler may have left
    ThumbFromState(AIndex, TXInputThumb::xithumbRight, FControllers[AIndex].State, x, y, true);
    OnThumbStick(this, AIndex, TXInputThumb::xithumbRight, x, y);
}

void TXInputManager::Refresh() {
    // Exceptions, including the one for a manager not yet initialized, are logged and end this
    // pass only; the next call starts afresh.
    try {
        Require("Refresh");
        if (--FScanCountdown < 1) ScanForDevices();
        ReadStates();
        for (int i = 0; i < MaxControllers; ++i) {
            if (!FControllers[i].Connected) continue;
            DoCheckTriggerPressed(i, TXInputTrigger::xitLeft);
            DoCheckTriggerPressed(i, TXInputTrigger::xitRight);
            if (FControllers[i].Connected) DoCheckThumbSticks(i);
        }
    } catch (const std::exception& e) {
        Fw::Log::d(std::string("TXInputManager.Refresh: ") + e.what());
    }
}

void TXInputManager::ThumbFromState(int AIndex, TXInputThumb AWhichThumb, const TXInputState& AState, double& AX,
                                    double& AY, bool AUseDeadZones) {
    // The modulo keeps a stray index inside the array. Only the dead zones come from this record;
    // the position comes from AState.
    const TController& c = FControllers[static_cast<std::size_t>(AIndex) % MaxControllers];
    const bool left = AWhichThumb == TXInputThumb::xithumbLeft;
    const int x = left ? AState.Gamepad.ThumbLX : AState.Gamepad.ThumbRX;
    const int y = left ? AState.Gamepad.ThumbLY : AState.Gamepad.ThumbRY;
    const int d = left ? c.LeftThumbDeadzone : c.RightThumbDeadzone;
    // Once one axis leaves the dead zone, neither is cut.
    const bool apply = AUseDeadZones && !(std::abs(x) >= d || std::abs(y) >= d);
    // Dividing by 32768 maps the raw range to -1.0 up to just under 1.0. With a dead zone of 8000,
    // raw (5000, 500) gives (0, 0), while (10000, 500) gives about (0.305, 0.015), the small value
    // kept. A dead zone of 0 cuts nothing.
    AX = apply && std::abs(x) < d ? 0.0 : x / 32768.0;
    AY = apply && std::abs(y) < d ? 0.0 : y / 32768.0;
}

bool TXInputManager::GetConnected(int AIndex) {
    Require("GetConnected", AIndex);
    return FControllers[AIndex].Connected;
}

TXInputCapabilities TXInputManager::GetCapabilities(int AIndex) {
    Require("GetCapabilities", AIndex);
    return FControllers[AIndex].Capabilities;
}

TXInputState TXInputManager::GetState(int AIndex) {
    Require("GetState", AIndex);
    // A copy of the state stored by the last read, so it is only as recent as the last Refresh.
    return FControllers[AIndex].State;
}

bool TXInputManager::GetBattery(int AIndex) {
    Require("GetBattery", AIndex);
    return FControllers[AIndex].BatteryPresent;
}

std::uint8_t TXInputManager::GetBatteryState(int AIndex) {
    Require("GetBatteryState", AIndex);
    // Meaningful only while GetBattery is true; without a battery the scan does not update the
    // level.
    return FControllers[AIndex].BatteryLevel;
}

std::uint16_t TXInputManager::GetGamepadLeftThumbDeadzone(int AIndex) {
    Require("GetGamepadLeftThumbDeadzone", AIndex);
    return FControllers[AIndex].LeftThumbDeadzone;
}

std::uint16_t TXInputManager::GetGamepadRightThumbDeadzone(int AIndex) {
    Require("GetGamepadRightThumbDeadzone", AIndex);
    return FControllers[AIndex].RightThumbDeadzone;
}

std::uint8_t TXInputManager::GetGamepadTriggerThreshold(int AIndex) {
    Require("GetGamepadTriggerThreshold", AIndex);
    return FControllers[AIndex].TriggerThreshold;
}

void TXInputManager::SetGamepadLeftThumbDeadzone(int AIndex, std::uint16_t AValue) {
    Require("SetGamepadLeftThumbDeadzone", AIndex);
    // Lasts until the next successful load in Initialize, which rebuilds the records with their
    // defaults; the same goes for the other two settings.
    FControllers[AIndex].LeftThumbDeadzone = AValue;
}

void TXInputManager::SetGamepadRightThumbDeadzone(int AIndex, std::uint16_t AValue) {
    Require("SetGamepadRightThumbDeadzone", AIndex);
    FControllers[AIndex].RightThumbDeadzone = AValue;
}

void TXInputManager::SetGamepadTriggerThreshold(int AIndex, std::uint8_t AValue) {
    Require("SetGamepadTriggerThreshold", AIndex);
    // At 255 the trigger can never count as pressed, because the value has to exceed the
    // threshold.
    FControllers[AIndex].TriggerThreshold = AValue;
}

std::uint8_t TXInputManager::GetTriggerValue(int AIndex, TXInputTrigger AWhichTrigger) {
    Require("GetTriggerValue", AIndex);
    const TController& c = FControllers[AIndex];
    if (!c.Connected) return 0;
    return AWhichTrigger == TXInputTrigger::xitLeft ? c.State.Gamepad.LeftTrigger : c.State.Gamepad.RightTrigger;
}

bool TXInputManager::IsTriggerPressed(int AIndex, TXInputTrigger AWhichTrigger) {
    Require("IsTriggerPressed", AIndex);
    return FControllers[AIndex].Connected &&
           GetTriggerValue(AIndex, AWhichTrigger) > FControllers[AIndex].TriggerThreshold;
}

bool TXInputManager::IsButtonPressed(int AIndex, std::uint16_t AButton) {
    Require("IsButtonPressed", AIndex);
    const TController& c = FControllers[AIndex];
    // AButton may combine several bits, and then all of them must be down. A mask of 0 is true for
    // any connected pad.
    return c.Connected && (c.State.Gamepad.Buttons & AButton) == AButton;
}

void TXInputManager::LeftThumb(int AIndex, double& AX, double& AY, bool AUseDeadZones) {
    Require("LeftThumb", AIndex);
    // A disconnected pad reads as centred, which the joystick methods turn into xidNone.
    AX = AY = 0;
    if (FControllers[AIndex].Connected)
        ThumbFromState(AIndex, TXInputThumb::xithumbLeft, FControllers[AIndex].State, AX, AY, AUseDeadZones);
}

void TXInputManager::RightThumb(int AIndex, double& AX, double& AY, bool AUseDeadZones) {
    Require("RightThumb", AIndex);
    AX = AY = 0;
    if (FControllers[AIndex].Connected)
        ThumbFromState(AIndex, TXInputThumb::xithumbRight, FControllers[AIndex].State, AX, AY, AUseDeadZones);
}

TXInputDirection TXInputManager::LeftJoystick(int AIndex) {
    Require("LeftJoystick", AIndex);
    double x = 0, y = 0;
    // With the dead zone applied, a stick near rest gives (0, 0) and no direction; (0.5, 0.5)
    // gives 45 degrees and xidUpRight.
    LeftThumb(AIndex, x, y, true);
    return DirectionFromPosition(x, y);
}

TXInputDirection TXInputManager::RightJoystick(int AIndex) {
    Require("RightJoystick", AIndex);
    double x = 0, y = 0;
    RightThumb(AIndex, x, y, true);
    return DirectionFromPosition(x, y);
}

void TXInputManager::Vibrate(int AIndex, std::uint16_t ALowSpeed, std::uint16_t AHighSpeed) {
    Require("Vibrate", AIndex);
    if (!FControllers[AIndex].Connected) return;
    TXInputVibration vibration{ALowSpeed, AHighSpeed};
    // A pad found missing here raises OnDisconnect at once; other errors are ignored. XInput keeps
    // the motors at these speeds until another call changes them, so stopping takes a call with 0
    // and 0.
    CheckDisconnected(AIndex, FSetState(static_cast<std::uint32_t>(AIndex), &vibration));
}

// ============================================================================
// Module

namespace ControllerInputXInput {

// Returns a reference so that callers can store or clear the pointer. A manager stored here
// belongs to the module, as Finalize deletes it.
TXInputManager*& Manager() {
    static TXInputManager* manager = nullptr;
    return manager;
}

void Initialize() { Platform::Input::RegisterXInputModule(); }

void Finalize() {
    if (TXInputManager* manager = Manager()) {
        // Cleared first, so code reached during the shutdown finds null and not a manager about to
        // be deleted.
        Manager() = nullptr;
        try {
            manager->Uninitialize();
        } catch (...) {
        }
        delete manager;
    }
    Platform::Input::UnregisterXInputModule();
}

}  // namespace ControllerInputXInput

}  // namespace Tavolin

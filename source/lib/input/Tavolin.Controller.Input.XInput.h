#pragma once
// The XInput manager: up to four game pads through the XInput library, loaded
// at run time ("XInput1_4.dll", else "XInput1_3.dll"). It finds connected
// pads, reads their states, reports button, trigger, thumb-stick, connection
// and battery changes as events, and offers direct queries and vibration.
// Use it on one thread.

#include <array>
#include <cstdint>
#include <string>

#include "framework/core/Events.h"
#include "framework/rtl/DynLibs.h"
#include "platform/input/XInput.h"

namespace Tavolin {

// XInput's records.
using TXInputGamepad = Platform::Input::XINPUT_GAMEPAD;
using TXInputState = Platform::Input::XINPUT_STATE;
using TXInputVibration = Platform::Input::XINPUT_VIBRATION;
using TXInputCapabilities = Platform::Input::XINPUT_CAPABILITIES;
using TXInputBatteryInformation = Platform::Input::XINPUT_BATTERY_INFORMATION;
using TXInputKeystroke = Platform::Input::XINPUT_KEYSTROKE;

enum class TXInputTrigger : std::uint8_t { xitLeft, xitRight };
enum class TXInputThumb : std::uint8_t { xithumbLeft, xithumbRight };
enum class TXInputDirection : std::uint8_t {
    xidNone, xidRight, xidUpRight, xidUp, xidUpLeft, xidLeft, xidDownLeft, xidDown, xidDownRight
};

using TXInputConnectEvent = Fw::TEvent<Fw::TObject*, int>;
using TXInputBatteryWarningEvent = Fw::TEvent<Fw::TObject*, int, std::uint8_t>;
using TXInputStateChangeEvent = Fw::TEvent<Fw::TObject*, int, const TXInputState&>;
using TXInputButtonEvent = Fw::TEvent<Fw::TObject*, int, std::uint16_t>;
using TXInputTriggerEvent = Fw::TEvent<Fw::TObject*, int, TXInputTrigger, std::uint8_t>;
using TXInputThumbStickEvent = Fw::TEvent<Fw::TObject*, int, TXInputThumb, double, double>;

// The 14 button bits the pads report.
inline constexpr std::uint16_t XInputButtonMask = 0xF3FF;

// The direction of a stick position (dead zones already applied): the
// full-circle angle in eight 45° sectors, xidNone at rest or exactly on a
// sector boundary. Positive Y is up.
TXInputDirection DirectionFromPosition(double AX, double AY);
// The full-circle angle of (AX, AY) in degrees, [0, 360).
double FullCircleAngle(double AX, double AY);
TXInputDirection DirectionFromAngle(double ADegrees);

class TXInputManager : public Fw::TObject {
    FW_CLASS(TXInputManager, Fw::TObject)
public:
    static constexpr int MaxControllers = 4;

    TXInputManager();
    ~TXInputManager() override;

    // Loads the library and looks the pads up; false when already
    // initialised, when no library loads, or when setting up failed (logged).
    bool Initialize();
    void Uninitialize();
    bool Initialized() const { return FInitialized; }

    // The library's functions as they are.
    std::uint32_t LowLevelGetState(std::uint32_t AUserIndex, TXInputState* AState);
    std::uint32_t LowLevelSetState(std::uint32_t AUserIndex, TXInputVibration* AVibration);
    std::uint32_t LowLevelGetCapabilities(std::uint32_t AUserIndex, std::uint32_t AFlags,
                                          TXInputCapabilities* ACapabilities);
    void LowLevelEnable(bool AEnable);
    std::uint32_t LowLevelGetBatteryInformation(std::uint32_t AUserIndex, std::uint8_t ADevType,
                                                TXInputBatteryInformation* AInformation);
    std::uint32_t LowLevelGetKeystroke(std::uint32_t AUserIndex, std::uint32_t AReserved,
                                       TXInputKeystroke* AKeystroke);

    // One poll: a device scan every 100 polls, the states, then per connected
    // pad the triggers and the sticks. Errors are logged, not raised.
    void Refresh();

    bool FireEventsBeforeStoringState = false;
    // The tick count of the last state read.
    std::uint64_t LatestCheck() const { return FLatestCheck; }

    // Per pad (index 0..3; raise for a larger index or an uninitialised
    // manager).
    bool GetConnected(int AIndex);
    TXInputCapabilities GetCapabilities(int AIndex);
    TXInputState GetState(int AIndex);
    bool GetBattery(int AIndex);
    std::uint8_t GetBatteryState(int AIndex);
    std::uint16_t GetGamepadLeftThumbDeadzone(int AIndex);
    std::uint16_t GetGamepadRightThumbDeadzone(int AIndex);
    std::uint8_t GetGamepadTriggerThreshold(int AIndex);
    void SetGamepadLeftThumbDeadzone(int AIndex, std::uint16_t AValue);
    void SetGamepadRightThumbDeadzone(int AIndex, std::uint16_t AValue);
    void SetGamepadTriggerThreshold(int AIndex, std::uint8_t AValue);
    std::uint8_t GetTriggerValue(int AIndex, TXInputTrigger AWhichTrigger);
    bool IsTriggerPressed(int AIndex, TXInputTrigger AWhichTrigger);
    // Every bit of AButton held.
    bool IsButtonPressed(int AIndex, std::uint16_t AButton);
    void LeftThumb(int AIndex, double& AX, double& AY, bool AUseDeadZones = true);
    void RightThumb(int AIndex, double& AX, double& AY, bool AUseDeadZones = true);
    TXInputDirection LeftJoystick(int AIndex);
    TXInputDirection RightJoystick(int AIndex);
    void Vibrate(int AIndex, std::uint16_t ALowSpeed, std::uint16_t AHighSpeed);

    // The stick of AState with the pad's dead zones: an axis is 0 while both
    // axes are inside the dead zone, else raw / 32768.
    void ThumbFromState(int AIndex, TXInputThumb AWhichThumb, const TXInputState& AState, double& AX, double& AY,
                        bool AUseDeadZones);

    TXInputConnectEvent OnConnect;
    TXInputConnectEvent OnDisconnect;
    TXInputBatteryWarningEvent OnBatteryWarning;
    TXInputStateChangeEvent OnStateChange;
    TXInputButtonEvent OnButtonsDown;
    TXInputButtonEvent OnButtonsUp;
    TXInputButtonEvent OnButtonsPressed;
    TXInputTriggerEvent OnTrigger;
    TXInputThumbStickEvent OnThumbStick;

protected:
    virtual void DoCheckTriggerPressed(int AIndex, TXInputTrigger AWhichTrigger);
    virtual void DoCheckThumbSticks(int AIndex);

private:
    struct TController {
        std::uint16_t LeftThumbDeadzone = 7849;
        std::uint16_t RightThumbDeadzone = 8689;
        std::uint8_t TriggerThreshold = 30;
        bool Connected = false;
        TXInputCapabilities Capabilities{};
        TXInputState State{};
        bool BatteryPresent = false;
        std::uint8_t BatteryLevel = 0;
    };

    void Require(const char* AOperation) const;
    void Require(const char* AOperation, int AIndex) const;
    void ResetControllers();
    void ScanForDevices();
    void ReadStates();
    // After a call on a connected pad: 1167 marks it disconnected and raises
    // OnDisconnect; true when that happened.
    bool CheckDisconnected(int AIndex, std::uint32_t AResult);
    void FreeLib();

    Fw::HMODULE FLibrary = 0;
    bool FInitialized = false;
    int FScanCountdown = 100;
    std::uint64_t FLatestCheck = 0;
    Platform::Input::TXInputGetStateProc FGetState = nullptr;
    Platform::Input::TXInputSetStateProc FSetState = nullptr;
    Platform::Input::TXInputEnableProc FEnable = nullptr;
    Platform::Input::TXInputGetCapabilitiesProc FGetCapabilities = nullptr;
    Platform::Input::TXInputGetBatteryInformationProc FGetBatteryInformation = nullptr;
    Platform::Input::TXInputGetKeystrokeProc FGetKeystroke = nullptr;
    std::array<TController, MaxControllers> FControllers;
};

namespace ControllerInputXInput {
// The manager an application may keep for the module (null at start-up); the
// module's shut-down uninitialises and frees it.
TXInputManager*& Manager();
// Publishes the game-pad library; Finalize frees the module's manager and
// takes the library away.
void Initialize();
void Finalize();
}  // namespace ControllerInputXInput

}  // namespace Tavolin

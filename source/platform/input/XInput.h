#pragma once
// The game-pad library: the six XInput functions over SDL2's game-controller
// API, published as the in-process module "XInput1_4.dll" (Fw::LoadLibrary
// finds it by name). Up to four pads: each pad SDL opens as a game
// controller takes the lowest free slot 0..3 and keeps it until it is
// detached. Records and results are XInput's.
//
// The module's first load starts SDL's game-controller subsystem (under the
// lock SDL's other starts take) with background events on and the pad events
// kept out of the event queue; its last unload stops it. Every call holds
// SDL's joystick lock; call from one thread (the pad handler's).

#include <cstdint>
#include <mutex>

namespace Platform::Input {

// Results.
enum : std::uint32_t {
    ERROR_SUCCESS = 0, ERROR_BAD_ARGUMENTS = 160, ERROR_DEVICE_NOT_CONNECTED = 1167, ERROR_EMPTY = 4306
};
enum : std::uint32_t { XINPUT_FLAG_GAMEPAD = 1, XUSER_MAX_COUNT = 4, XUSER_INDEX_ANY = 0xFF };
enum : std::uint8_t { XINPUT_DEVTYPE_GAMEPAD = 1, XINPUT_DEVSUBTYPE_GAMEPAD = 1 };
enum : std::uint16_t { XINPUT_CAPS_FFB_SUPPORTED = 0x0001 };
enum : std::uint8_t { BATTERY_DEVTYPE_GAMEPAD = 0, BATTERY_DEVTYPE_HEADSET = 1 };
enum : std::uint8_t {
    BATTERY_TYPE_DISCONNECTED = 0, BATTERY_TYPE_WIRED = 1, BATTERY_TYPE_ALKALINE = 2, BATTERY_TYPE_NIMH = 3,
    BATTERY_TYPE_UNKNOWN = 0xFF
};
enum : std::uint8_t { BATTERY_LEVEL_EMPTY = 0, BATTERY_LEVEL_LOW = 1, BATTERY_LEVEL_MEDIUM = 2, BATTERY_LEVEL_FULL = 3 };
enum : std::uint16_t {
    XINPUT_GAMEPAD_DPAD_UP = 0x0001, XINPUT_GAMEPAD_DPAD_DOWN = 0x0002, XINPUT_GAMEPAD_DPAD_LEFT = 0x0004,
    XINPUT_GAMEPAD_DPAD_RIGHT = 0x0008, XINPUT_GAMEPAD_START = 0x0010, XINPUT_GAMEPAD_BACK = 0x0020,
    XINPUT_GAMEPAD_LEFT_THUMB = 0x0040, XINPUT_GAMEPAD_RIGHT_THUMB = 0x0080, XINPUT_GAMEPAD_LEFT_SHOULDER = 0x0100,
    XINPUT_GAMEPAD_RIGHT_SHOULDER = 0x0200, XINPUT_GAMEPAD_A = 0x1000, XINPUT_GAMEPAD_B = 0x2000,
    XINPUT_GAMEPAD_X = 0x4000, XINPUT_GAMEPAD_Y = 0x8000
};
// Keystroke flags and the pads' virtual keys.
enum : std::uint16_t { XINPUT_KEYSTROKE_KEYDOWN = 0x0001, XINPUT_KEYSTROKE_KEYUP = 0x0002 };
enum : std::uint16_t {
    VK_PAD_A = 0x5800, VK_PAD_B = 0x5801, VK_PAD_X = 0x5802, VK_PAD_Y = 0x5803, VK_PAD_RSHOULDER = 0x5804,
    VK_PAD_LSHOULDER = 0x5805, VK_PAD_DPAD_UP = 0x5810, VK_PAD_DPAD_DOWN = 0x5811, VK_PAD_DPAD_LEFT = 0x5812,
    VK_PAD_DPAD_RIGHT = 0x5813, VK_PAD_START = 0x5814, VK_PAD_BACK = 0x5815, VK_PAD_LTHUMB_PRESS = 0x5816,
    VK_PAD_RTHUMB_PRESS = 0x5817
};

struct XINPUT_GAMEPAD {
    std::uint16_t Buttons;
    std::uint8_t LeftTrigger;
    std::uint8_t RightTrigger;
    std::int16_t ThumbLX;
    std::int16_t ThumbLY;
    std::int16_t ThumbRX;
    std::int16_t ThumbRY;
};
struct XINPUT_STATE {
    std::uint32_t PacketNumber;
    XINPUT_GAMEPAD Gamepad;
};
struct XINPUT_VIBRATION {
    std::uint16_t LeftMotorSpeed;
    std::uint16_t RightMotorSpeed;
};
struct XINPUT_CAPABILITIES {
    std::uint8_t _Type;
    std::uint8_t SubType;
    std::uint16_t Flags;
    XINPUT_GAMEPAD GamePad;
    XINPUT_VIBRATION Vibration;
};
struct XINPUT_BATTERY_INFORMATION {
    std::uint8_t BatteryType;
    std::uint8_t BatteryLevel;
};
struct XINPUT_KEYSTROKE {
    std::uint16_t VirtualKey;
    std::uint16_t Unicode;
    std::uint16_t Flags;
    std::uint8_t UserIndex;
    std::uint8_t HidCode;
};
static_assert(sizeof(XINPUT_GAMEPAD) == 12 && sizeof(XINPUT_STATE) == 16 && sizeof(XINPUT_VIBRATION) == 4);
static_assert(sizeof(XINPUT_CAPABILITIES) == 20 && sizeof(XINPUT_BATTERY_INFORMATION) == 2);
static_assert(sizeof(XINPUT_KEYSTROKE) == 8);

// The entry points' shapes.
using TXInputGetStateProc = std::uint32_t (*)(std::uint32_t AUserIndex, XINPUT_STATE* AState);
using TXInputSetStateProc = std::uint32_t (*)(std::uint32_t AUserIndex, XINPUT_VIBRATION* AVibration);
using TXInputEnableProc = void (*)(std::int32_t AEnable);
using TXInputGetCapabilitiesProc = std::uint32_t (*)(std::uint32_t AUserIndex, std::uint32_t AFlags,
                                                     XINPUT_CAPABILITIES* ACapabilities);
using TXInputGetBatteryInformationProc = std::uint32_t (*)(std::uint32_t AUserIndex, std::uint8_t ADevType,
                                                           XINPUT_BATTERY_INFORMATION* AInformation);
using TXInputGetKeystrokeProc = std::uint32_t (*)(std::uint32_t AUserIndex, std::uint32_t AReserved,
                                                  XINPUT_KEYSTROKE* AKeystroke);

// The lock every start and stop of an SDL subsystem takes (SDL's own
// bookkeeping of its subsystems is not thread-safe).
std::recursive_mutex& SdlSubsystemLock();

// Registers "XInput1_4.dll" with Fw::LoadLibrary (again after a test took
// it away); Unregister takes it away.
void RegisterXInputModule();
void UnregisterXInputModule();
// The module's name.
inline constexpr const char* XInputModuleName = "XInput1_4.dll";

}  // namespace Platform::Input

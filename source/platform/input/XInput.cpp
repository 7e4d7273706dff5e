/*
 * Offers XInput-style gamepad functions on top of SDL's game controllers, published as an
 * in-process module. Start and Stop bring SDL's controller subsystem up and down; between them the
 * calls share one table of pad slots. Apart from Enable, each call checks its arguments, locks the
 * table, refuses if not started, takes SDL's joystick lock, runs Update and answers from the slot.
 * There is no polling thread here: new pads, packet numbers, keystrokes and rumble renewal advance
 * only when such a call is made. Locks are taken in the order subsystem, table, joysticks.
 */
#include "platform/input/XInput.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <deque>

#include "framework/rtl/DynLibs.h"
#include "framework/rtl/Time.h"

namespace Platform::Input {

// Start and Stop hold this around SDL's subsystem init and quit. It sits outside the unnamed
// namespace so that other code can take the same lock, and it is recursive so that a thread
// already holding it can enter again.
std::recursive_mutex& SdlSubsystemLock() {
    static std::recursive_mutex lock;
    return lock;
}

namespace {

// SDL's longest rumble; a held vibration is renewed before it runs out.
constexpr std::uint32_t RumbleMs = 0xFFFF;
// A rumble lasts 65535 ms and is renewed from 60000 ms on, which leaves about 5.5 seconds for the
// next Update to come round.
constexpr std::uint64_t RumbleRenewMs = 60000;

// A null Controller marks the slot as free. The slot owns the open controller, so it is emptied
// through CloseSlot; plain assignment would lose the handle without closing it.
struct TSlot {
    SDL_GameController* Controller = nullptr;
    // SDL's id for this connection. Device indexes shift as pads come and go, so a pad is
    // recognised by this instead.
    SDL_JoystickID Instance = -1;
    XINPUT_STATE State{};
    // What the caller last asked for, kept even while output is disabled so that Enable can bring
    // it back.
    XINPUT_VIBRATION Vibration{};
    std::uint64_t RumbleAt = 0;  // tick of the last rumble request
    std::deque<XINPUT_KEYSTROKE> Keystrokes;
};

// Lock guards all the other fields, the slots included.
struct TPads {
    std::mutex Lock;
    bool Started = false;
    bool Enabled = true;
    std::array<TSlot, XUSER_MAX_COUNT> Slots;
};

TPads& Pads() {
    static TPads pads;
    return pads;
}

// Holds SDL's joystick lock for a scope.
struct TJoystickLock {
    TJoystickLock() { SDL_LockJoysticks(); }
    ~TJoystickLock() { SDL_UnlockJoysticks(); }
    TJoystickLock(const TJoystickLock&) = delete;
    TJoystickLock& operator=(const TJoystickLock&) = delete;
};

struct TButtonMap {
    SDL_GameControllerButton Button;
    std::uint16_t Bit;
    std::uint16_t PadKey;
};
// One row ties an SDL button to its state bit and its keystroke code. Row order is also the order
// in which keystrokes are queued when several buttons change between two polls. Triggers and
// sticks have no row and so produce no keystrokes.
constexpr TButtonMap ButtonMap[] = {
    {SDL_CONTROLLER_BUTTON_DPAD_UP, XINPUT_GAMEPAD_DPAD_UP, VK_PAD_DPAD_UP},
    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, XINPUT_GAMEPAD_DPAD_DOWN, VK_PAD_DPAD_DOWN},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, XINPUT_GAMEPAD_DPAD_LEFT, VK_PAD_DPAD_LEFT},
    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, XINPUT_GAMEPAD_DPAD_RIGHT, VK_PAD_DPAD_RIGHT},
    {SDL_CONTROLLER_BUTTON_START, XINPUT_GAMEPAD_START, VK_PAD_START},
    {SDL_CONTROLLER_BUTTON_BACK, XINPUT_GAMEPAD_BACK, VK_PAD_BACK},
    {SDL_CONTROLLER_BUTTON_LEFTSTICK, XINPUT_GAMEPAD_LEFT_THUMB, VK_PAD_LTHUMB_PRESS},
    {SDL_CONTROLLER_BUTTON_RIGHTSTICK, XINPUT_GAMEPAD_RIGHT_THUMB, VK_PAD_RTHUMB_PRESS},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, XINPUT_GAMEPAD_LEFT_SHOULDER, VK_PAD_LSHOULDER},
    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, XINPUT_GAMEPAD_RIGHT_SHOULDER, VK_PAD_RSHOULDER},
    {SDL_CONTROLLER_BUTTON_A, XINPUT_GAMEPAD_A, VK_PAD_A},
    {SDL_CONTROLLER_BUTTON_B, XINPUT_GAMEPAD_B, VK_PAD_B},
    {SDL_CONTROLLER_BUTTON_X, XINPUT_GAMEPAD_X, VK_PAD_X},
    {SDL_CONTROLLER_BUTTON_Y, XINPUT_GAMEPAD_Y, VK_PAD_Y},
};

// Scales 0..32767 to 0..255, rounding to nearest by adding half the divisor: 16383 gives 127,
// 16384 gives 128 and 32767 gives 255. Negative readings count as released.
std::uint8_t TriggerValue(Sint16 AAxis) {
    const int v = std::max<int>(AAxis, 0);
    return static_cast<std::uint8_t>(std::min(255, (v * 255 + 16383) / 32767));
}

// Up is positive for the pad, down for SDL.
std::int16_t Negated(Sint16 AAxis) { return static_cast<std::int16_t>(std::min(32767, -static_cast<int>(AAxis))); }

XINPUT_GAMEPAD ReadPad(SDL_GameController* AController) {
    // Zeroed first, because the button bits are ORed in and Update compares the result byte by
    // byte with the previous one.
    XINPUT_GAMEPAD pad{};
    for (const TButtonMap& b : ButtonMap)
        if (SDL_GameControllerGetButton(AController, b.Button) != 0) pad.Buttons |= b.Bit;
    pad.LeftTrigger = TriggerValue(SDL_GameControllerGetAxis(AController, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
    pad.RightTrigger = TriggerValue(SDL_GameControllerGetAxis(AController, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
    pad.ThumbLX = SDL_GameControllerGetAxis(AController, SDL_CONTROLLER_AXIS_LEFTX);
    // Fully up is -32768 in SDL; its negation, 32768, does not fit 16 bits, so Negated caps it at
    // 32767.
    pad.ThumbLY = Negated(SDL_GameControllerGetAxis(AController, SDL_CONTROLLER_AXIS_LEFTY));
    pad.ThumbRX = SDL_GameControllerGetAxis(AController, SDL_CONTROLLER_AXIS_RIGHTX);
    pad.ThumbRY = Negated(SDL_GameControllerGetAxis(AController, SDL_CONTROLLER_AXIS_RIGHTY));
    return pad;
}

// Needs an open controller in the slot. While disabled it sends zeros and leaves the stored
// request alone, so the same call serves to stop, restore and renew.
void Rumble(TPads& APads, TSlot& ASlot) {
    const XINPUT_VIBRATION v = APads.Enabled ? ASlot.Vibration : XINPUT_VIBRATION{0, 0};
    SDL_GameControllerRumble(ASlot.Controller, v.LeftMotorSpeed, v.RightMotorSpeed,
                             v.LeftMotorSpeed == 0 && v.RightMotorSpeed == 0 ? 0 : RumbleMs);
    // Renewal in Update is counted from here.
    ASlot.RumbleAt = Fw::GetTickCount64();
}

void CloseSlot(TSlot& ASlot) {
    if (ASlot.Controller != nullptr) SDL_GameControllerClose(ASlot.Controller);
    // The reset also clears the vibration and waiting keystrokes, so the next pad in this slot
    // inherits nothing.
    ASlot = TSlot();
}

// Brings SDL's devices up to date: detached pads leave their slots, new
// game controllers take the lowest free ones; the states are read, the
// packet numbers bumped and keystrokes queued where something changed.
void Update(TPads& APads) {
    // Joystick events are switched off in Start, so the devices are refreshed by this explicit
    // call. The caller holds the table lock and SDL's joystick lock; the latter keeps the device
    // indexes below steady.
    SDL_GameControllerUpdate();
    for (TSlot& slot : APads.Slots)
        if (slot.Controller != nullptr && !SDL_GameControllerGetAttached(slot.Controller)) CloseSlot(slot);
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) {
        if (!SDL_IsGameController(i)) continue;
        const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
        const bool known = std::any_of(APads.Slots.begin(), APads.Slots.end(),
                                       [&](const TSlot& s) { return s.Controller != nullptr && s.Instance == id; });
        if (known) continue;
        auto free = std::find_if(APads.Slots.begin(), APads.Slots.end(),
                                 [](const TSlot& s) { return s.Controller == nullptr; });
        // With all slots taken, further pads are left unopened; a later Update picks one up once a
        // slot is free.
        if (free == APads.Slots.end()) break;
        SDL_GameController* controller = SDL_GameControllerOpen(i);
        // A pad that fails to open takes no slot and is tried again on the next Update.
        if (controller == nullptr) continue;
        free->Controller = controller;
        free->Instance = id;
        free->State = XINPUT_STATE{};
        // The first reading becomes the baseline, so buttons already held when the pad is
        // connected queue no key-down.
        free->State.Gamepad = ReadPad(controller);
        free->State.PacketNumber = 1;
    }
    const std::uint64_t now = Fw::GetTickCount64();
    for (std::size_t user = 0; user < APads.Slots.size(); ++user) {
        TSlot& slot = APads.Slots[user];
        if (slot.Controller == nullptr) continue;
        const XINPUT_GAMEPAD pad = ReadPad(slot.Controller);
        // The packet number moves only on a difference, so a caller that sees the same number
        // twice knows the pad has not changed.
        if (std::memcmp(&pad, &slot.State.Gamepad, sizeof(pad)) != 0) {
            // XOR leaves the bits that differ: from 0x1 to 0x2 gives 0x3, so the first button
            // queues a key-up and the second a key-down.
            const std::uint16_t changed = pad.Buttons ^ slot.State.Gamepad.Buttons;
            for (const TButtonMap& b : ButtonMap) {
                if ((changed & b.Bit) == 0) continue;
                XINPUT_KEYSTROKE ks{};
                ks.VirtualKey = b.PadKey;
                ks.Flags = (pad.Buttons & b.Bit) != 0 ? XINPUT_KEYSTROKE_KEYDOWN : XINPUT_KEYSTROKE_KEYUP;
                ks.UserIndex = static_cast<std::uint8_t>(user);
                slot.Keystrokes.push_back(ks);
                // Keeps the newest 64 when nobody reads them; the 65th pushes out the oldest.
                if (slot.Keystrokes.size() > 64) slot.Keystrokes.pop_front();
            }
            slot.State.Gamepad = pad;
            ++slot.State.PacketNumber;
        }
        const bool vibrating = slot.Vibration.LeftMotorSpeed != 0 || slot.Vibration.RightMotorSpeed != 0;
        if (vibrating && APads.Enabled && now - slot.RumbleAt >= RumbleRenewMs) Rumble(APads, slot);
    }
}

// The slot of a connected pad after an update, or null.
TSlot* Connected(TPads& APads, std::uint32_t AUser) {
    if (AUser >= XUSER_MAX_COUNT) return nullptr;
    // The pointer is good only while the caller holds the table lock, since a later Update may
    // empty the slot.
    TSlot& slot = APads.Slots[AUser];
    return slot.Controller != nullptr ? &slot : nullptr;
}

bool Start() {
    std::lock_guard sdl(SdlSubsystemLock());
    // Set before the init, while SDL can still take it into account; otherwise SDL may catch
    // SIGINT and SIGTERM itself.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Without this SDL ignores pad input while none of its windows has the focus.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    // On failure the table is not marked as started, and false goes back to the module loader.
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) return false;
    // The pad thread reads the pads itself; their events would only fill the
    // queue the windows drain.
    SDL_GameControllerEventState(SDL_IGNORE);
    SDL_JoystickEventState(SDL_IGNORE);
    TPads& pads = Pads();
    std::lock_guard lock(pads.Lock);
    pads.Started = true;
    // Set again on each start, so a Disable from an earlier load does not carry over.
    pads.Enabled = true;
    return true;
}

void Stop() {
    std::lock_guard sdl(SdlSubsystemLock());
    TPads& pads = Pads();
    {
        // Pads are closed while the subsystem still exists. The scope ends before the quit, so
        // neither lock is held during it, and with Started false later calls return before they
        // touch SDL.
        std::lock_guard lock(pads.Lock);
        TJoystickLock joysticks;
        for (TSlot& slot : pads.Slots) CloseSlot(slot);
        pads.Started = false;
    }
    // SDL counts subsystem references, so this gives back only the one taken in Start.
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    // SDL keeps per-thread data (its error text) for the threads that called
    // it; the leak check would report it for this thread, which SDL did not make.
    SDL_TLSCleanup();
}

// --- the six functions ---

std::uint32_t GetState(std::uint32_t AUser, XINPUT_STATE* AState) {
    if (AState == nullptr || AUser >= XUSER_MAX_COUNT) return ERROR_BAD_ARGUMENTS;
    TPads& pads = Pads();
    std::lock_guard lock(pads.Lock);
    if (!pads.Started) return ERROR_DEVICE_NOT_CONNECTED;
    TJoystickLock joysticks;
    Update(pads);
    TSlot* slot = Connected(pads, AUser);
    if (slot == nullptr) return ERROR_DEVICE_NOT_CONNECTED;
    *AState = slot->State;
    // Disabled pads read as neutral, but the packet number is still the real one and the slot
    // keeps the true state.
    if (!pads.Enabled) AState->Gamepad = XINPUT_GAMEPAD{};
    return ERROR_SUCCESS;
}

std::uint32_t SetState(std::uint32_t AUser, XINPUT_VIBRATION* AVibration) {
    if (AVibration == nullptr || AUser >= XUSER_MAX_COUNT) return ERROR_BAD_ARGUMENTS;
    TPads& pads = Pads();
    std::lock_guard lock(pads.Lock);
    if (!pads.Started) return ERROR_DEVICE_NOT_CONNECTED;
    TJoystickLock joysticks;
    Update(pads);
    TSlot* slot = Connected(pads, AUser);
    if (slot == nullptr) return ERROR_DEVICE_NOT_CONNECTED;
    // Stored even while disabled: Rumble then sends zeros, the call still succeeds, and Enable
    // starts the motors later.
    slot->Vibration = *AVibration;
    Rumble(pads, *slot);
    return ERROR_SUCCESS;
}

void Enable(std::int32_t AEnable) {
    TPads& pads = Pads();
    std::lock_guard lock(pads.Lock);
    // A call that changes nothing returns here, so running rumbles are not restarted.
    if (!pads.Started || pads.Enabled == (AEnable != 0)) return;
    // Changed before the loop, because Rumble reads it to choose between the stored speeds and
    // zeros.
    pads.Enabled = AEnable != 0;
    TJoystickLock joysticks;
    // Off stops the motors; on brings back what was asked for.
    for (TSlot& slot : pads.Slots)
        if (slot.Controller != nullptr) Rumble(pads, slot);
}

std::uint32_t GetCapabilities(std::uint32_t AUser, std::uint32_t AFlags, XINPUT_CAPABILITIES* ACapabilities) {
    // The only flags accepted are 0 and XINPUT_FLAG_GAMEPAD.
    if (ACapabilities == nullptr || AUser >= XUSER_MAX_COUNT || (AFlags & ~XINPUT_FLAG_GAMEPAD) != 0)
        return ERROR_BAD_ARGUMENTS;
    TPads& pads = Pads();
    std::lock_guard lock(pads.Lock);
    if (!pads.Started) return ERROR_DEVICE_NOT_CONNECTED;
    TJoystickLock joysticks;
    Update(pads);
    TSlot* slot = Connected(pads, AUser);
    if (slot == nullptr) return ERROR_DEVICE_NOT_CONNECTED;
    XINPUT_CAPABILITIES caps{};
    caps._Type = XINPUT_DEVTYPE_GAMEPAD;
    caps.SubType = XINPUT_DEVSUBTYPE_GAMEPAD;
    for (const TButtonMap& b : ButtonMap)
        if (SDL_GameControllerHasButton(slot->Controller, b.Button)) caps.GamePad.Buttons |= b.Bit;
    // Capabilities hold masks of the usable bits rather than readings. For the sticks, 0xFFC0 -
    // 0x10000 is -64, the signed form of 0xFFC0.
    caps.GamePad.LeftTrigger = caps.GamePad.RightTrigger = 0xFF;
    caps.GamePad.ThumbLX = caps.GamePad.ThumbLY = caps.GamePad.ThumbRX = caps.GamePad.ThumbRY =
        static_cast<std::int16_t>(0xFFC0 - 0x10000);
    if (SDL_GameControllerHasRumble(slot->Controller)) {
        caps.Flags |= XINPUT_CAPS_FFB_SUPPORTED;
        caps.Vibration = {0xFFFF, 0xFFFF};
    }
    *ACapabilities = caps;
    return ERROR_SUCCESS;
}

std::uint32_t GetBatteryInformation(std::uint32_t AUser, std::uint8_t ADevType,
                                    XINPUT_BATTERY_INFORMATION* AInformation) {
    if (AInformation == nullptr || AUser >= XUSER_MAX_COUNT) return ERROR_BAD_ARGUMENTS;
    TPads& pads = Pads();
    std::lock_guard lock(pads.Lock);
    if (!pads.Started) return ERROR_DEVICE_NOT_CONNECTED;
    TJoystickLock joysticks;
    Update(pads);
    TSlot* slot = Connected(pads, AUser);
    if (slot == nullptr) return ERROR_DEVICE_NOT_CONNECTED;
    // Any other device type is a valid question with the answer "disconnected", hence the success
    // code.
    if (ADevType != BATTERY_DEVTYPE_GAMEPAD) {
        *AInformation = {BATTERY_TYPE_DISCONNECTED, BATTERY_LEVEL_EMPTY};
        return ERROR_SUCCESS;
    }
    // SDL reports a level but not the kind of battery, so whatever runs on one is given as
    // alkaline.
    switch (SDL_JoystickCurrentPowerLevel(SDL_GameControllerGetJoystick(slot->Controller))) {
        case SDL_JOYSTICK_POWER_WIRED: *AInformation = {BATTERY_TYPE_WIRED, BATTERY_LEVEL_FULL}; break;
        case SDL_JOYSTICK_POWER_EMPTY: *AInformation = {BATTERY_TYPE_ALKALINE, BATTERY_LEVEL_EMPTY}; break;
        case SDL_JOYSTICK_POWER_LOW: *AInformation = {BATTERY_TYPE_ALKALINE, BATTERY_LEVEL_LOW}; break;
        case SDL_JOYSTICK_POWER_MEDIUM: *AInformation = {BATTERY_TYPE_ALKALINE, BATTERY_LEVEL_MEDIUM}; break;
        case SDL_JOYSTICK_POWER_FULL:
        case SDL_JOYSTICK_POWER_MAX: *AInformation = {BATTERY_TYPE_ALKALINE, BATTERY_LEVEL_FULL}; break;
        // Takes in SDL's unknown level; the type tells the caller not to rely on the level beside
        // it.
        default: *AInformation = {BATTERY_TYPE_UNKNOWN, BATTERY_LEVEL_FULL}; break;
    }
    return ERROR_SUCCESS;
}

// The unnamed second parameter is accepted and ignored.
std::uint32_t GetKeystroke(std::uint32_t AUser, std::uint32_t, XINPUT_KEYSTROKE* AKeystroke) {
    if (AKeystroke == nullptr || (AUser >= XUSER_MAX_COUNT && AUser != XUSER_INDEX_ANY)) return ERROR_BAD_ARGUMENTS;
    TPads& pads = Pads();
    std::lock_guard lock(pads.Lock);
    if (!pads.Started) return ERROR_DEVICE_NOT_CONNECTED;
    TJoystickLock joysticks;
    Update(pads);
    if (AUser != XUSER_INDEX_ANY) {
        TSlot* slot = Connected(pads, AUser);
        if (slot == nullptr) return ERROR_DEVICE_NOT_CONNECTED;
        if (slot->Keystrokes.empty()) return ERROR_EMPTY;
        *AKeystroke = slot->Keystrokes.front();
        slot->Keystrokes.pop_front();
        return ERROR_SUCCESS;
    }
    // Tells "pads but no keystrokes" (ERROR_EMPTY) from "no pads at all"
    // (ERROR_DEVICE_NOT_CONNECTED).
    bool any = false;
    // Takes one keystroke from the lowest slot that has any, so slot 0 is emptied before slot 1 is
    // looked at. UserIndex in the result tells whose it was.
    for (TSlot& slot : pads.Slots) {
        if (slot.Controller == nullptr) continue;
        any = true;
        if (slot.Keystrokes.empty()) continue;
        *AKeystroke = slot.Keystrokes.front();
        slot.Keystrokes.pop_front();
        return ERROR_SUCCESS;
    }
    return any ? ERROR_EMPTY : ERROR_DEVICE_NOT_CONNECTED;
}

}  // namespace

void RegisterXInputModule() {
    Fw::TInProcessModule module;
    module.Name = XInputModuleName;
    // The pointers lose their types here, so whoever looks a name up must cast it back to the
    // exact signature above.
    module.Symbols = {
        {"XInputGetState", reinterpret_cast<void*>(&GetState)},
        {"XInputSetState", reinterpret_cast<void*>(&SetState)},
        {"XInputEnable", reinterpret_cast<void*>(&Enable)},
        {"XInputGetCapabilities", reinterpret_cast<void*>(&GetCapabilities)},
        {"XInputGetBatteryInformation", reinterpret_cast<void*>(&GetBatteryInformation)},
        {"XInputGetKeystroke", reinterpret_cast<void*>(&GetKeystroke)},
    };
    // Registering only hands over Start and Stop; SDL is not touched until the module is loaded.
    module.OnLoad = &Start;
    module.OnUnload = &Stop;
    Fw::RegisterInProcessModule(std::move(module));
}

void UnregisterXInputModule() { Fw::UnregisterInProcessModule(XInputModuleName); }

}  // namespace Platform::Input

// Game pads: the game-pad library over SDL's virtual pads, the XInput manager
// and the game-pad handler; the manager's tables; libraries the test
// provides itself.

#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "TestHandlers.h"
#include "framework/rtl/DynLibs.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/Time.h"
#include "lib/input/Tavolin.Controller.Input.GamePad.Linux.h"
#include "lib/input/Tavolin.Controller.Input.XInput.h"
#include "platform/input/XInput.h"

using namespace Tavolin;
using namespace Platform::Input;
using InputTest::PumpUntil;
using InputTest::TEventLog;

namespace {

// --- SDL's virtual pads ------------------------------------------------------

struct TRumble {
    // Held by the rumble callback while it appends and by the test while it reads Calls, so a
    // callback arriving on another thread cannot change the vector in the middle of a comparison.
    std::mutex Lock;
    // One (low, high) motor strength pair for each rumble request, in the order SDL delivered
    // them.
    std::vector<std::pair<int, int>> Calls;
};

// A virtual game controller; its buttons and axes are SDL's controller ones.
class TVirtualPad {
public:
    // Attaches a pad and opens it. Nothing is thrown on failure: FJoystick stays null, Valid()
    // turns false and Detach() does nothing, so a test has to assert Valid() before it uses Button
    // or Axis.
    explicit TVirtualPad(TRumble* ARumble = nullptr) {
        SDL_VirtualJoystickDesc desc;
        // SDL calls the descriptor's callbacks whenever they are not null, so the ones left unset
        // must be zero rather than stack garbage.
        SDL_zero(desc);
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.name = "virtual pad";
        // Only the raw pointer is kept, so the recorder must outlive the pad; tests declare the
        // TRumble first for that reason.
        desc.userdata = ARumble;
        desc.Rumble = [](void* AData, Uint16 ALow, Uint16 AHigh) -> int {
            // Pads made without a recorder carry a null pointer here. They still answer 0, SDL's
            // success, so a rumble request is accepted either way.
            if (auto* rumble = static_cast<TRumble*>(AData)) {
                std::lock_guard lock(rumble->Lock);
                rumble->Calls.emplace_back(ALow, AHigh);
            }
            return 0;
        };
        const int index = SDL_JoystickAttachVirtualEx(&desc);
        // The device index is good only for this moment, since it shifts as other devices come and
        // go. The open handle and the instance id stay with the pad, and Detach() searches by that
        // id.
        FJoystick = index >= 0 ? SDL_JoystickOpen(index) : nullptr;
        if (FJoystick != nullptr) FInstance = SDL_JoystickInstanceID(FJoystick);
    }
    ~TVirtualPad() { Detach(); }
    bool Valid() const { return FJoystick != nullptr; }
    // The value is only stored here; SDL applies it at its next joystick update, so the state
    // changes for a reader once something polls SDL.
    void Button(SDL_GameControllerButton AButton, bool ADown) {
        SDL_JoystickSetVirtualButton(FJoystick, AButton, ADown ? 1 : 0);
    }
    void Axis(SDL_GameControllerAxis AAxis, int AValue) {
        // The axis range is -32768..32767; a value outside it would not survive the narrowing to
        // 16 bits.
        SDL_JoystickSetVirtualAxis(FJoystick, AAxis, static_cast<Sint16>(AValue));
    }
    // Unplugs the pad. It can be called twice: tests call it in the middle of a run and the
    // destructor calls it again, when the null handle ends it at once.
    void Detach() {
        if (FJoystick == nullptr) return;
        SDL_JoystickClose(FJoystick);
        FJoystick = nullptr;
        // The lock covers both the search and the detach, so no other thread can shift the device
        // indexes between finding the pad and removing it.
        SDL_LockJoysticks();
        // Instance ids are unique, so at most one device matches, even though the loop runs on
        // after a detach has moved the later indexes down.
        for (int i = 0; i < SDL_NumJoysticks(); ++i)
            if (SDL_JoystickGetDeviceInstanceID(i) == FInstance) SDL_JoystickDetachVirtual(i);
        SDL_UnlockJoysticks();
    }

private:
    SDL_Joystick* FJoystick = nullptr;
    SDL_JoystickID FInstance = -1;
};

// SDL's joysticks for the test itself (the pads are made before the library
// is loaded).
class TSdlJoysticks {
public:
    TSdlJoysticks() {
        // SDL counts the users of a subsystem. The shared lock keeps this start, and the matching
        // quit, from running at the same moment as another user's that takes the same lock.
        std::lock_guard lock(SdlSubsystemLock());
        // Has to come before the init: starting joysticks also starts SDL's events, which would
        // otherwise install handlers for SIGINT and SIGTERM and take Ctrl+C away from the test
        // run.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        FStarted = SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0;
    }
    ~TSdlJoysticks() {
        std::lock_guard lock(SdlSubsystemLock());
        // Balances only a start that succeeded; quitting after a failed one would take away a
        // count that belongs to another user.
        if (FStarted) SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    }
    bool Started() const { return FStarted; }

private:
    bool FStarted = false;
};

// The library's functions, loaded by name as the manager loads them.
struct TLibrary {
    // Looks up each function without checking the result. The test asserts the handle and GetState
    // before its first call.
    TLibrary() {
        Handle = Fw::LoadLibrary("XInput1_4.dll");
        GetState = reinterpret_cast<TXInputGetStateProc>(Fw::GetProcAddress(Handle, "XInputGetState"));
        SetState = reinterpret_cast<TXInputSetStateProc>(Fw::GetProcAddress(Handle, "XInputSetState"));
        GetCaps = reinterpret_cast<TXInputGetCapabilitiesProc>(Fw::GetProcAddress(Handle, "XInputGetCapabilities"));
        GetBattery = reinterpret_cast<TXInputGetBatteryInformationProc>(
            Fw::GetProcAddress(Handle, "XInputGetBatteryInformation"));
        GetKeystroke = reinterpret_cast<TXInputGetKeystrokeProc>(Fw::GetProcAddress(Handle, "XInputGetKeystroke"));
        Enable = reinterpret_cast<TXInputEnableProc>(Fw::GetProcAddress(Handle, "XInputEnable"));
    }
    ~TLibrary() {
        if (Handle != 0) Fw::FreeLibrary(Handle);
    }
    Fw::HMODULE Handle = 0;
    TXInputGetStateProc GetState = nullptr;
    TXInputSetStateProc SetState = nullptr;
    TXInputGetCapabilitiesProc GetCaps = nullptr;
    TXInputGetBatteryInformationProc GetBattery = nullptr;
    TXInputGetKeystrokeProc GetKeystroke = nullptr;
    TXInputEnableProc Enable = nullptr;
};

class XInputPads : public testing::Test {
protected:
    void SetUp() override {
        // Makes the SDL-backed library answer to the name that TLibrary and the manager load.
        RegisterXInputModule();
        ASSERT_TRUE(Sdl.Started()) << SDL_GetError();
    }
    // As a fixture member it is up before SetUp and goes down after the test body, so pads that
    // are locals of a test detach while the joystick subsystem still runs.
    TSdlJoysticks Sdl;
};

// --- the manager's events ----------------------------------------------------

class TManagerLog : public Fw::TObject {
public:
    void Connect(Fw::TObject*, int I) { Add(Fw::Format("connect %d", I)); }
    void Disconnect(Fw::TObject*, int I) { Add(Fw::Format("disconnect %d", I)); }
    void Battery(Fw::TObject*, int I, std::uint8_t L) { Add(Fw::Format("battery %d %d", I, static_cast<int>(L))); }
    // Buttons are written as a hexadecimal mask without a prefix: A (0x1000) with B (0x2000) reads
    // "down 0 3000".
    void Down(Fw::TObject*, int I, std::uint16_t B) { Add(Fw::Format("down %d %x", I, static_cast<int>(B))); }
    void Up(Fw::TObject*, int I, std::uint16_t B) { Add(Fw::Format("up %d %x", I, static_cast<int>(B))); }
    void Pressed(Fw::TObject*, int I, std::uint16_t B) { Add(Fw::Format("pressed %d %x", I, static_cast<int>(B))); }
    void Trigger(Fw::TObject*, int I, TXInputTrigger T, std::uint8_t V) {
        Add(Fw::Format("trigger %d %d %d", I, static_cast<int>(T), static_cast<int>(V)));
    }
    // Kept apart from Lines because the manager raises it for both sticks on every poll, which
    // would swamp the exact line lists the tests compare.
    void Stick(Fw::TObject*, int I, TXInputThumb T, double X, double Y) {
        Sticks.push_back({I, static_cast<int>(T), X, Y});
    }
    // Call this before Initialize(), which already raises connect and battery events for the pads
    // it finds.
    void Watch(TXInputManager& M) {
        M.OnConnect = TXInputConnectEvent::Bind<&TManagerLog::Connect>(this);
        M.OnDisconnect = TXInputConnectEvent::Bind<&TManagerLog::Disconnect>(this);
        M.OnBatteryWarning = TXInputBatteryWarningEvent::Bind<&TManagerLog::Battery>(this);
        M.OnButtonsDown = TXInputButtonEvent::Bind<&TManagerLog::Down>(this);
        M.OnButtonsUp = TXInputButtonEvent::Bind<&TManagerLog::Up>(this);
        M.OnButtonsPressed = TXInputButtonEvent::Bind<&TManagerLog::Pressed>(this);
        M.OnTrigger = TXInputTriggerEvent::Bind<&TManagerLog::Trigger>(this);
        M.OnThumbStick = TXInputThumbStickEvent::Bind<&TManagerLog::Stick>(this);
    }
    // Hands over the lines and leaves the list empty, so each check sees only what happened since
    // the one before. Sticks is not touched and has to be cleared separately.
    std::vector<std::string> Take() { return std::exchange(Lines, {}); }

    struct TStick {
        int User, Which;
        double X, Y;
    };
    std::vector<std::string> Lines;
    std::vector<TStick> Sticks;

private:
    void Add(std::string ALine) { Lines.push_back(std::move(ALine)); }
};

// --- a library the test provides -------------------------------------------------

struct TFakePad {
    bool Connected = true;
    std::uint8_t BatteryType = BATTERY_TYPE_ALKALINE;
    std::uint8_t BatteryLevel = BATTERY_LEVEL_FULL;
    XINPUT_STATE State{};
};
// The library functions are plain function pointers without a context argument, so the pad they
// describe is one shared object. It outlives a test, and TLibraryScope resets it.
TFakePad& Fake() {
    static TFakePad pad;
    return pad;
}

// Only user 0 exists; the other slots answer like an unplugged pad. The packet number is whatever
// State holds, and it stays 0 as no test sets it.
std::uint32_t FakeGetState(std::uint32_t AUser, XINPUT_STATE* AState) {
    if (AUser != 0 || !Fake().Connected) return ERROR_DEVICE_NOT_CONNECTED;
    *AState = Fake().State;
    return ERROR_SUCCESS;
}
// Accepts the vibration for a connected pad and drops the values.
std::uint32_t FakeSetState(std::uint32_t AUser, XINPUT_VIBRATION*) {
    return AUser == 0 && Fake().Connected ? ERROR_SUCCESS : ERROR_DEVICE_NOT_CONNECTED;
}
void FakeEnable(std::int32_t) {}
std::uint32_t FakeGetCaps(std::uint32_t AUser, std::uint32_t, XINPUT_CAPABILITIES* ACaps) {
    if (AUser != 0 || !Fake().Connected) return ERROR_DEVICE_NOT_CONNECTED;
    *ACaps = XINPUT_CAPABILITIES{};
    ACaps->_Type = XINPUT_DEVTYPE_GAMEPAD;
    return ERROR_SUCCESS;
}
// The device type argument is ignored: the pad has one battery, whose type and level the test sets
// in Fake().
std::uint32_t FakeGetBattery(std::uint32_t AUser, std::uint8_t, XINPUT_BATTERY_INFORMATION* AInfo) {
    if (AUser != 0 || !Fake().Connected) return ERROR_DEVICE_NOT_CONNECTED;
    *AInfo = {Fake().BatteryType, Fake().BatteryLevel};
    return ERROR_SUCCESS;
}
std::uint32_t FakeGetKeystroke(std::uint32_t, std::uint32_t, XINPUT_KEYSTROKE*) { return ERROR_EMPTY; }

// Describes a library to be registered under AName. AWithout names one function to leave out,
// which makes the loader's search for that procedure fail.
Fw::TInProcessModule FakeModule(const std::string& AName, const char* AWithout = nullptr) {
    Fw::TInProcessModule module;
    module.Name = AName;
    module.Symbols = {{"XInputGetState", reinterpret_cast<void*>(&FakeGetState)},
                      {"XInputSetState", reinterpret_cast<void*>(&FakeSetState)},
                      {"XInputEnable", reinterpret_cast<void*>(&FakeEnable)},
                      {"XInputGetCapabilities", reinterpret_cast<void*>(&FakeGetCaps)},
                      {"XInputGetBatteryInformation", reinterpret_cast<void*>(&FakeGetBattery)},
                      {"XInputGetKeystroke", reinterpret_cast<void*>(&FakeGetKeystroke)}};
    if (AWithout != nullptr) module.Symbols.erase(AWithout);
    return module;
}

// Replaces the libraries for a scope; the real one comes back after.
class TLibraryScope {
public:
    TLibraryScope() {
        // The real library has to go first; otherwise the manager would find it and never reach
        // the case without a library or the older name.
        UnregisterXInputModule();
        Fake() = TFakePad();
    }
    ~TLibraryScope() {
        // Both names are dropped whether or not the test used them, so no fake is left beside the
        // real library when that is registered again.
        Fw::UnregisterInProcessModule("XInput1_4.dll");
        Fw::UnregisterInProcessModule("XInput1_3.dll");
        RegisterXInputModule();
    }
};

}  // namespace

// ============================================================================
// The library over SDL

TEST_F(XInputPads, StateTableSlotsAndVibration) {
    TRumble rumble;
    TVirtualPad first(&rumble);
    TVirtualPad second;
    ASSERT_TRUE(first.Valid() && second.Valid()) << SDL_GetError();
    // Loaded once both pads are attached, so first takes slot 0 and second takes slot 1.
    TLibrary lib;
    ASSERT_NE(lib.Handle, 0u);
    ASSERT_NE(lib.GetState, nullptr);

    XINPUT_STATE state{};
    ASSERT_EQ(lib.GetState(0, &state), ERROR_SUCCESS);
    EXPECT_EQ(state.Gamepad.Buttons, 0);
    ASSERT_EQ(lib.GetState(1, &state), ERROR_SUCCESS);
    // Slot 2 is a valid index with no pad in it, while 4 is past the last slot, 3, and so is a bad
    // argument rather than a missing device.
    EXPECT_EQ(lib.GetState(2, &state), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(lib.GetState(4, &state), ERROR_BAD_ARGUMENTS);
    XINPUT_CAPABILITIES caps{};
    ASSERT_EQ(lib.GetCaps(0, XINPUT_FLAG_GAMEPAD, &caps), ERROR_SUCCESS);
    EXPECT_EQ(caps._Type, XINPUT_DEVTYPE_GAMEPAD);
    EXPECT_EQ(caps.GamePad.Buttons, XInputButtonMask);

    // Each SDL button gives its bit.
    struct {
        // Guide closes the table with bit 0: the state has no bit for it, so pressing it must
        // change neither the buttons nor the packet number.
        SDL_GameControllerButton Button;
        std::uint16_t Bit;
    } buttons[] = {{SDL_CONTROLLER_BUTTON_DPAD_UP, 0x0001},      {SDL_CONTROLLER_BUTTON_DPAD_DOWN, 0x0002},
                   {SDL_CONTROLLER_BUTTON_DPAD_LEFT, 0x0004},    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 0x0008},
                   {SDL_CONTROLLER_BUTTON_START, 0x0010},        {SDL_CONTROLLER_BUTTON_BACK, 0x0020},
                   {SDL_CONTROLLER_BUTTON_LEFTSTICK, 0x0040},    {SDL_CONTROLLER_BUTTON_RIGHTSTICK, 0x0080},
                   {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 0x0100}, {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 0x0200},
                   {SDL_CONTROLLER_BUTTON_A, 0x1000},            {SDL_CONTROLLER_BUTTON_B, 0x2000},
                   {SDL_CONTROLLER_BUTTON_X, 0x4000},            {SDL_CONTROLLER_BUTTON_Y, 0x8000},
                   {SDL_CONTROLLER_BUTTON_GUIDE, 0x0000}};
    std::uint32_t packet = 0;
    ASSERT_EQ(lib.GetState(0, &state), ERROR_SUCCESS);
    packet = state.PacketNumber;
    for (const auto& b : buttons) {
        SCOPED_TRACE(static_cast<int>(b.Button));
        first.Button(b.Button, true);
        ASSERT_EQ(lib.GetState(0, &state), ERROR_SUCCESS);
        EXPECT_EQ(state.Gamepad.Buttons, b.Bit);
        // The packet number moves by one only when the state differs from the previous one. Guide
        // maps to no bit, so its press leaves the number alone.
        EXPECT_EQ(state.PacketNumber, b.Bit != 0 ? packet + 1 : packet);
        packet = state.PacketNumber;
        first.Button(b.Button, false);
        ASSERT_EQ(lib.GetState(0, &state), ERROR_SUCCESS);
        // The release is a state change of its own, so the number is read again to give the next
        // button a fresh baseline.
        packet = state.PacketNumber;
    }
    // Unchanged: the same packet.
    ASSERT_EQ(lib.GetState(0, &state), ERROR_SUCCESS);
    EXPECT_EQ(state.PacketNumber, packet);

    // Axes: triggers to 0..255 (SDL maps a virtual pad's trigger axis from
    // its whole range to 0..32767), Y up.
    struct {
        // The expected columns list all six analogue values, which also proves that moving one
        // axis leaves the others at rest. A trigger at 0 is half way and reads 127; -32512 is 256
        // steps above the bottom and reads 1. The vertical axes change sign: -32768 becomes 32767,
        // because 32768 does not fit into 16 bits, and 32767 becomes -32767.
        SDL_GameControllerAxis Axis;
        int Value;
        int TL, TR, LX, LY, RX, RY;
    } axes[] = {{SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767, 255, 0, 0, 0, 0, 0},
                {SDL_CONTROLLER_AXIS_TRIGGERLEFT, 0, 127, 0, 0, 0, 0, 0},
                {SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32512, 0, 1, 0, 0, 0, 0},
                {SDL_CONTROLLER_AXIS_LEFTX, -32768, 0, 0, -32768, 0, 0, 0},
                {SDL_CONTROLLER_AXIS_LEFTY, -32768, 0, 0, 0, 32767, 0, 0},
                {SDL_CONTROLLER_AXIS_LEFTY, 1000, 0, 0, 0, -1000, 0, 0},
                {SDL_CONTROLLER_AXIS_RIGHTX, 500, 0, 0, 0, 0, 500, 0},
                {SDL_CONTROLLER_AXIS_RIGHTY, 32767, 0, 0, 0, 0, 0, -32767}};
    for (const auto& a : axes) {
        SCOPED_TRACE(Fw::Format("axis %d value %d", static_cast<int>(a.Axis), a.Value));
        first.Axis(a.Axis, a.Value);
        ASSERT_EQ(lib.GetState(0, &state), ERROR_SUCCESS);
        const XINPUT_GAMEPAD& g = state.Gamepad;
        EXPECT_EQ((std::vector<int>{g.LeftTrigger, g.RightTrigger, g.ThumbLX, g.ThumbLY, g.ThumbRX, g.ThumbRY}),
                  (std::vector<int>{a.TL, a.TR, a.LX, a.LY, a.RX, a.RY}));
        // Puts the axis back to rest for the next row. Rest is the bottom of the range for a
        // trigger and the middle for a stick; SDL numbers the two triggers after the four stick
        // axes, so one comparison tells them apart.
        first.Axis(a.Axis, a.Axis >= SDL_CONTROLLER_AXIS_TRIGGERLEFT ? -32768 : 0);
    }

    // Keystrokes follow the button changes.
    XINPUT_KEYSTROKE ks{};
    // The button presses above have left keystrokes waiting. They are drained first, or the next
    // read would return one of them instead of the A key.
    while (lib.GetKeystroke(0, 0, &ks) == ERROR_SUCCESS) {
    }
    first.Button(SDL_CONTROLLER_BUTTON_A, true);
    ASSERT_EQ(lib.GetKeystroke(0, 0, &ks), ERROR_SUCCESS);
    EXPECT_EQ(ks.VirtualKey, VK_PAD_A);
    EXPECT_EQ(ks.Flags, XINPUT_KEYSTROKE_KEYDOWN);
    // One button change gives exactly one keystroke, and the queue is empty again.
    EXPECT_EQ(lib.GetKeystroke(0, 0, &ks), ERROR_EMPTY);
    first.Button(SDL_CONTROLLER_BUTTON_A, false);
    // Asking for any user must also find the release waiting for slot 0.
    ASSERT_EQ(lib.GetKeystroke(XUSER_INDEX_ANY, 0, &ks), ERROR_SUCCESS);
    EXPECT_EQ(ks.Flags, XINPUT_KEYSTROKE_KEYUP);

    // Vibration reaches the pad and stops when disabled.
    XINPUT_VIBRATION vibration{1000, 2000};
    ASSERT_EQ(lib.SetState(0, &vibration), ERROR_SUCCESS);
    lib.Enable(0);
    {
        std::lock_guard lock(rumble.Lock);
        // The first pair is the request passed on unchanged; the second is the stop that disabling
        // sends to the motors.
        EXPECT_EQ(rumble.Calls, (std::vector<std::pair<int, int>>{{1000, 2000}, {0, 0}}));
    }
    lib.Enable(1);
    XINPUT_BATTERY_INFORMATION battery{};
    ASSERT_EQ(lib.GetBattery(0, BATTERY_DEVTYPE_GAMEPAD, &battery), ERROR_SUCCESS);
    // The virtual pad reports no battery, yet the call succeeds and says the type is unknown.
    EXPECT_EQ(battery.BatteryType, BATTERY_TYPE_UNKNOWN);

    // A pad keeps its slot; a freed slot answers 1167 and goes to the next pad.
    first.Detach();
    EXPECT_EQ(lib.GetState(0, &state), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(lib.SetState(0, &vibration), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(lib.GetState(1, &state), ERROR_SUCCESS);
    // The third pad takes the lowest free slot, 0, and not a new one after second, so slot 2 stays
    // empty.
    TVirtualPad third;
    EXPECT_EQ(lib.GetState(0, &state), ERROR_SUCCESS);
    EXPECT_EQ(lib.GetState(2, &state), ERROR_DEVICE_NOT_CONNECTED);
}

// ============================================================================
// The manager

TEST(XInputTables, ThumbFromStateAndDirections) {
    TXInputManager manager;
    struct {
        const char* Name;
        // X and Y are raw stick values, EX and EY the expected positions. Only when both axes lie
        // inside the dead zone are they cut to 0; one axis outside keeps both, as 8000 keeps the
        // 100 beside it. The zone's own value, 7849, already counts as outside. Dividing by 32768
        // gives exactly -1 at the negative end and just under 1 at the positive one.
        int X, Y;
        bool DeadZones;
        double EX, EY;
    } thumbs[] = {
        {"rest", 0, 0, true, 0, 0},
        {"inside the dead zone", 7000, -7848, true, 0, 0},
        {"one axis out: the other stays", 8000, 100, true, 8000 / 32768.0, 100 / 32768.0},
        {"on the dead zone", 7849, 0, true, 7849 / 32768.0, 0},
        {"no dead zones", 7000, -100, false, 7000 / 32768.0, -100 / 32768.0},
        {"full", -32768, 32767, true, -1.0, 32767 / 32768.0},
    };
    for (const auto& t : thumbs) {
        SCOPED_TRACE(t.Name);
        TXInputState state{};
        state.Gamepad.ThumbLX = static_cast<std::int16_t>(t.X);
        state.Gamepad.ThumbLY = static_cast<std::int16_t>(t.Y);
        // Start values that no conversion can give, so a result of 0 proves the outputs were
        // really written.
        double x = -9, y = -9;
        // The conversion works on the state passed in and needs no initialised manager.
        manager.ThumbFromState(0, TXInputThumb::xithumbLeft, state, x, y, t.DeadZones);
        EXPECT_DOUBLE_EQ(x, t.EX);
        EXPECT_DOUBLE_EQ(y, t.EY);
    }
    // The right stick has its own dead zone (8689).
    TXInputState state{};
    // 8000 would count on the left stick, whose zone ends at 7849, but still lies inside the right
    // stick's.
    state.Gamepad.ThumbRX = 8000;
    double x = -9, y = -9;
    manager.ThumbFromState(0, TXInputThumb::xithumbRight, state, x, y, true);
    EXPECT_EQ(x, 0.0);

    struct {
        // Y grows upwards here. The last row leans only slightly: (1, -0.1) lies at about 354
        // degrees, still within the sector around the right.
        double X, Y;
        TXInputDirection Direction;
    } positions[] = {
        {0, 0, TXInputDirection::xidNone},       {1, 0, TXInputDirection::xidRight},
        {0, 1, TXInputDirection::xidUp},         {0, -1, TXInputDirection::xidDown},
        {-1, 0, TXInputDirection::xidLeft},      {1, 1, TXInputDirection::xidUpRight},
        {-1, 1, TXInputDirection::xidUpLeft},    {-1, -1, TXInputDirection::xidDownLeft},
        {1, -1, TXInputDirection::xidDownRight}, {1, -0.1, TXInputDirection::xidRight},
    };
    for (const auto& p : positions)
        EXPECT_EQ(DirectionFromPosition(p.X, p.Y), p.Direction) << p.X << "," << p.Y;
    struct {
        // Eight sectors of 45 degrees, each centred on its direction. An angle exactly on a
        // border, such as 22.5 or 337.5, belongs to neither neighbour and gives none; just past
        // 337.5 the sector of the right begins again.
        double Angle;
        TXInputDirection Direction;
    } angles[] = {{0, TXInputDirection::xidRight},      {22.4, TXInputDirection::xidRight},
                  {22.5, TXInputDirection::xidNone},    {22.6, TXInputDirection::xidUpRight},
                  {67.5, TXInputDirection::xidNone},    {90, TXInputDirection::xidUp},
                  {292.5, TXInputDirection::xidNone},   {300, TXInputDirection::xidDownRight},
                  {337.5, TXInputDirection::xidNone},   {337.6, TXInputDirection::xidRight}};
    for (const auto& a : angles) EXPECT_EQ(DirectionFromAngle(a.Angle), a.Direction) << a.Angle;
    // Angles run anticlockwise from the right over the full circle, and the length of the vector
    // does not matter: (0, 2) is 90 and (0, -2) is 270.
    EXPECT_DOUBLE_EQ(FullCircleAngle(0, 2), 90);
    EXPECT_DOUBLE_EQ(FullCircleAngle(0, -2), 270);
    EXPECT_DOUBLE_EQ(FullCircleAngle(-1, 0), 180);
    EXPECT_NEAR(FullCircleAngle(1, -1), 315, 1e-9);
}

TEST(XInputTables, BadIndexesAndUninitialisedManagers) {
    // Initialize() is left out on purpose: direct queries must throw and name the method that was
    // called.
    TXInputManager manager;
    struct {
        std::function<void()> Call;
        const char* Message;
    } rows[] = {
        {[&] { manager.GetConnected(0); }, "XInput manager not initialized in TXInputManager.GetConnected"},
        {[&] { manager.Vibrate(0, 1, 1); }, "XInput manager not initialized in TXInputManager.Vibrate"},
    };
    for (const auto& r : rows) {
        try {
            r.Call();
            // Records the failure without throwing, so the handler below does not take it for the
            // expected exception.
            ADD_FAILURE() << "no exception for " << r.Message;
        } catch (const Fw::Exception& e) {
            EXPECT_EQ(e.Message(), r.Message);
        }
    }
    Fw::Log::TCapture capture;
    // Refresh is the exception to the rule: it lets nothing out, and logs the same message behind
    // its own name.
    manager.Refresh();
    EXPECT_EQ(capture.Lines(), (std::vector<std::string>{
                                   "TXInputManager.Refresh: XInput manager not initialized in TXInputManager.Refresh"}));
}

TEST(XInputLibraries, FallbackMissingProcedureAndBattery) {
    TLibraryScope scope;
    {
        // No library at all: false, silently.
        Fw::Log::TCapture capture;
        TXInputManager manager;
        EXPECT_FALSE(manager.Initialize());
        EXPECT_TRUE(capture.Lines().empty());
    }
    {
        // A library without one of the functions.
        Fw::RegisterInProcessModule(FakeModule("XInput1_4.dll", "XInputGetState"));
        Fw::Log::TCapture capture;
        TXInputManager manager;
        EXPECT_FALSE(manager.Initialize());
        EXPECT_EQ(capture.Lines(), (std::vector<std::string>{"failed to initialize XInput gamepad controller: "
                                                             "\"XInputGetState\" procedure not found"}));
        // Removed so the next part finds only the older name; a half-complete newer library would
        // otherwise be found first.
        Fw::UnregisterInProcessModule("XInput1_4.dll");
    }
    // Only the older library: it serves; a low battery warns once until it
    // gets lower.
    Fw::RegisterInProcessModule(FakeModule("XInput1_3.dll"));
    // Set before Initialize(), which reads the battery as part of its first scan and raises the
    // warning right behind the connect.
    Fake().BatteryLevel = BATTERY_LEVEL_LOW;
    TXInputManager manager;
    TManagerLog log;
    log.Watch(manager);
    ASSERT_TRUE(manager.Initialize());
    // A second call answers false, yet the manager goes on working, as the following lines show.
    EXPECT_FALSE(manager.Initialize());  // once only
    EXPECT_TRUE(manager.GetConnected(0));
    EXPECT_TRUE(manager.GetBattery(0));
    EXPECT_EQ(manager.GetBatteryState(0), BATTERY_LEVEL_LOW);
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"connect 0", "battery 0 1"}));
    // Scans come once in a hundred refreshes, so 250 calls hold two of them. The level is still
    // low in both, and an unchanged level must not warn again.
    for (int i = 0; i < 250; ++i) manager.Refresh();  // two scans
    EXPECT_TRUE(log.Take().empty());
    Fake().BatteryLevel = BATTERY_LEVEL_EMPTY;
    // Any hundred calls in a row hold one scan. Empty is lower than low, so the warning comes once
    // more with level 0.
    for (int i = 0; i < 100; ++i) manager.Refresh();
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"battery 0 0"}));
    // A wired pad has no battery to watch.
    try {
        // Indexes run from 0 to 3, so 4 is the first one refused. A valid index with no pad
        // returns false instead of throwing.
        manager.GetConnected(4);
        ADD_FAILURE();
    } catch (const Fw::Exception& e) {
        EXPECT_EQ(e.Message(), "XInput Manager: controller index out of bounds in TXInputManager.GetConnected (4)");
    }
    // Unplugged: the battery read notices it at the next scan.
    Fake().Connected = false;
    for (int i = 0; i < 100; ++i) manager.Refresh();
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"disconnect 0"}));
    EXPECT_FALSE(manager.GetConnected(0));
}

TEST_F(XInputPads, ManagerEventsOnVirtualPads) {
    TVirtualPad pad;
    ASSERT_TRUE(pad.Valid()) << SDL_GetError();
    // A trigger axis at 0 reads as half pulled, which would raise trigger events on each poll; the
    // bottom of the range is its rest.
    pad.Axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
    pad.Axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
    TXInputManager manager;
    TManagerLog log;
    log.Watch(manager);
    ASSERT_TRUE(manager.Initialize());
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"connect 0"}));
    EXPECT_TRUE(manager.GetConnected(0));
    EXPECT_FALSE(manager.GetConnected(1));

    // At rest inside the dead zone: (0, 0), raised on every poll.
    pad.Axis(SDL_CONTROLLER_AXIS_LEFTX, 3000);
    manager.Refresh();
    manager.Refresh();
    // Two polls with two sticks each. 3000 lies inside the left dead zone, so all four positions
    // are (0, 0).
    ASSERT_EQ(log.Sticks.size(), 4u);
    for (const auto& s : log.Sticks) EXPECT_EQ(std::make_pair(s.X, s.Y), std::make_pair(0.0, 0.0));
    log.Sticks.clear();
    // One axis out of the dead zone: the other is not cut.
    pad.Axis(SDL_CONTROLLER_AXIS_LEFTX, 8000);
    pad.Axis(SDL_CONTROLLER_AXIS_LEFTY, -100);
    manager.Refresh();
    // One poll reports the left stick first and the right one second. The left Y comes out
    // positive because SDL counts downwards and the manager upwards.
    ASSERT_EQ(log.Sticks.size(), 2u);
    EXPECT_DOUBLE_EQ(log.Sticks[0].X, 8000 / 32768.0);
    EXPECT_DOUBLE_EQ(log.Sticks[0].Y, 100 / 32768.0);
    pad.Axis(SDL_CONTROLLER_AXIS_RIGHTY, -20000);
    manager.Refresh();
    EXPECT_EQ(manager.RightJoystick(0), TXInputDirection::xidUp);
    EXPECT_EQ(manager.LeftJoystick(0), TXInputDirection::xidRight);
    // Drops what the stick moves have raised, so the button list below is exact.
    log.Take();

    // A held, then A and B; A released.
    pad.Button(SDL_CONTROLLER_BUTTON_A, true);
    manager.Refresh();
    pad.Button(SDL_CONTROLLER_BUTTON_B, true);
    manager.Refresh();
    pad.Button(SDL_CONTROLLER_BUTTON_A, false);
    manager.Refresh();
    // Down carries the whole set of held buttons after each change: A, then A with B, then B
    // alone. Up and pressed carry only the button that was let go.
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"down 0 1000", "down 0 3000", "down 0 2000", "up 0 1000",
                                                    "pressed 0 1000"}));
    EXPECT_TRUE(manager.IsButtonPressed(0, 0x2000));
    // The mask asks for all its buttons at once, so with A released it fails although B is still
    // held.
    EXPECT_FALSE(manager.IsButtonPressed(0, 0x3000));

    // A trigger beyond its threshold fires on every poll; its change is a
    // state change, which reports the buttons held again.
    pad.Axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
    manager.Refresh();
    manager.Refresh();
    // Moving the trigger changes the state, so the first poll repeats the held B. The second poll
    // sees the same state and raises only the trigger event.
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"down 0 2000", "trigger 0 1 255", "trigger 0 1 255"}));
    EXPECT_TRUE(manager.IsTriggerPressed(0, TXInputTrigger::xitRight));
    EXPECT_EQ(manager.GetTriggerValue(0, TXInputTrigger::xitLeft), 0);

    // Unplugged: one disconnect; then nothing more from it.
    pad.Detach();
    manager.Refresh();
    manager.Refresh();
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"disconnect 0"}));
    EXPECT_FALSE(manager.GetConnected(0));
    // The last reading, 255, must not survive the unplugging.
    EXPECT_EQ(manager.GetTriggerValue(0, TXInputTrigger::xitRight), 0);
    manager.Uninitialize();
}

// ============================================================================
// The handler

namespace {

class PadHandler : public XInputPads {
protected:
    // The base class brings up SDL and the library first. The handler class is registered before
    // Start() creates the controller, which takes its handlers from the registered classes.
    void SetUp() override {
        XInputPads::SetUp();
        TTavolinInputController::RegisterHandlerClass(ControllerInputGamePadLinux::HandlerClass());
    }
    void TearDown() override {
        // The controller goes first, then the calls its threads left for the main thread are run,
        // and only then is the handler class withdrawn. A test that has freed the controller
        // itself leaves null here.
        Fw::FreeAndNil(Ctrl);
        Fw::CheckSynchronize();
        TTavolinInputController::UnregisterHandlerClass(ControllerInputGamePadLinux::HandlerClass());
    }
    // The pad thread starts with the controller, which drops what it hears
    // until it is enabled: a pad plugged in beforehand would be reported to
    // nobody if the thread looked before SetEnabled. SDL's joystick lock,
    // held until then, keeps the pads out of its sight.
    void Start() {
        SDL_LockJoysticks();
        Ctrl = Fw::Create<TTavolinInputController>(nullptr);
        Log.Watch(Ctrl);
        if (SlowStart) std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Ctrl->SetEnabled(true);
        SDL_UnlockJoysticks();
    }
    // Counts exact lines; a line with further text after ALine does not match.
    int Count(const std::string& ALine) const {
        int n = 0;
        for (const std::string& line : Log.Lines()) n += line == ALine;
        return n;
    }
    TTavolinInputController* Ctrl = nullptr;
    TEventLog Log;
    bool SlowStart = false;  // the pad thread gets ahead of SetEnabled
};

}  // namespace

TEST_F(PadHandler, DisconnectReleasesWhatThePadHeld) {
    TVirtualPad pad;
    ASSERT_TRUE(pad.Valid()) << SDL_GetError();
    pad.Axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
    pad.Axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
    Start();
    TTavolinHotKeyItem* walk = Ctrl->AddHotKey("walk");
    walk->AddInput(TTavolinInputDeviceType::GamePad, KeyCodeFromGamePadButton(TTavolinGamePadButton::DPadUp));
    // Without a lock time the hot key fires over and over while the button is held, which lets the
    // test see whether walking stops.
    walk->SetLockTime(0);
    TTavolinHotKeyItem* stop = Ctrl->AddHotKey("stop");
    stop->AddInput(TTavolinInputDeviceType::GamePad, KeyCodeFromGamePadButton(TTavolinGamePadButton::DPadUp));
    // This hot key fires on release only, so one "stop" line stands for one release of the button.
    stop->SetTriggerOnActivate(false);
    stop->SetTriggerOnDeactivate(true);
    Log.Watch(walk);
    Log.Watch(stop);
    ASSERT_TRUE(PumpUntil([&] { return Log.Has("connect 200001 user 0"); }));
    TTavolinInputHandler* handler = Ctrl->GetHandler(TTavolinInputDeviceType::GamePad);
    ASSERT_TRUE(PumpUntil([&] { return Count("stick 200030") > 0; }));

    pad.Button(SDL_CONTROLLER_BUTTON_DPAD_UP, true);
    pad.Axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
    ASSERT_TRUE(PumpUntil([&] { return Log.Has("button down 200003 buttons 0"); }));
    // The pulled trigger has to be in the buffer before the pad goes, or its removal below would
    // prove nothing.
    ASSERT_TRUE(PumpUntil([&] { return handler->Buffer()->Contains(0x200020); }));
    auto walking = [&] {
        int n = 0;
        // Matches the start of the line, whatever the hot key's event adds after the name.
        for (const std::string& line : Log.Lines()) n += line.rfind("walk ", 0) == 0;
        return n;
    };
    ASSERT_TRUE(PumpUntil([&] { return walking() > 0; }));

    pad.Detach();
    ASSERT_TRUE(PumpUntil([&] { return Log.Has("disconnect 200002 user 0"); }));
    auto stopped = [&] {
        int n = 0;
        for (const std::string& line : Log.Lines()) n += line.rfind("stop Deactivated", 0) == 0;
        return n;
    };
    ASSERT_TRUE(PumpUntil([&] { return stopped() == 1; }));
    // The pad's messages are gone: the triggers and sticks, the held button
    // released (and taken by the input thread).
    ASSERT_TRUE(PumpUntil([&] {
        // The codes are D-pad up, the left trigger and the two sticks. Nobody releases them by
        // hand, so the disconnect itself must clear them.
        return !handler->Buffer()->Contains(0x200003) && !handler->Buffer()->Contains(0x200020) &&
               !handler->Buffer()->Contains(0x200030) && !handler->Buffer()->Contains(0x200031);
    }));
    // The walk stops.
    Fw::CheckSynchronize(50);
    const int after = walking();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    Fw::CheckSynchronize(20);
    EXPECT_EQ(walking(), after);
    EXPECT_EQ(Count("disconnect 200002 user 0"), 1);
    EXPECT_EQ(stopped(), 1);
}

TEST_F(PadHandler, AButtonsAndAStickReachTheController) {
    TVirtualPad pad;
    ASSERT_TRUE(pad.Valid()) << SDL_GetError();
    pad.Axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
    pad.Axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
    SlowStart = true;  // the pad is still reported once the controller listens
    Start();
    ASSERT_TRUE(PumpUntil([&] { return Log.Has("connect 200001 user 0"); }));
    pad.Button(SDL_CONTROLLER_BUTTON_X, true);
    ASSERT_TRUE(PumpUntil([&] { return Log.Has("button down 200011 buttons 0"); }));
    pad.Button(SDL_CONTROLLER_BUTTON_X, false);
    ASSERT_TRUE(PumpUntil([&] { return Log.Has("button up 200011"); }));
    pad.Axis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
    Fw::TPointF stick{0, 0};
    // Full deflection gives 32767 / 32768, just under 1, so the test asks for more than 0.99 and
    // not for 1.
    ASSERT_TRUE(PumpUntil([&] { return Ctrl->GetLastGamePadThumbstickPosLeft(stick) && stick.X > 0.99f; }));
    EXPECT_TRUE(Log.AllOnMainThread());
}

TEST_F(PadHandler, WithoutALibraryItWarnsOnce) {
    // Taken before Start(), so the handler's thread finds no library from its first attempt on.
    TLibraryScope scope;
    Fw::Log::TCapture capture;
    Start();
    TTavolinInputHandler* handler = Ctrl->GetHandler(TTavolinInputDeviceType::GamePad);
    ASSERT_NE(handler, nullptr);
    // Waits for several polls, so a warning repeated on each poll would show up in the log.
    ASSERT_TRUE(PumpUntil([&] { return handler->PollCount() > 5; }));
    // Freed here rather than in TearDown, so the handler is gone before the log is read and before
    // the scope brings the real library back.
    Fw::FreeAndNil(Ctrl);
    EXPECT_EQ(capture.Lines(), (std::vector<std::string>{"<WARNING> game pads unavailable"}));
}


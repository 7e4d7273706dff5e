#pragma once
// Input codes, the buffered input message and the raw hot-key records.
//
// Every input event is reduced to one signed 64-bit input code: keyboard codes
// are the virtual-key codes 0..255, mouse codes start at 0x100000 and game-pad
// codes at 0x200000 (the device ordinal shifted left by 20). Hot keys are
// matched by comparing raw records: the raw input that is active now against
// the raw key of each hot key.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "framework/math/Types3D.h"
#include "framework/rtl/Value.h"

namespace Tavolin {

class TTavolinHotKeyItem;

enum class TTavolinInputDeviceType : std::uint8_t { Keyboard, Mouse, GamePad };
using TTavolinInputDeviceTypes = Fw::TSet<TTavolinInputDeviceType>;

enum class TTavolinInputMode : std::uint8_t { Activated, Deactivated };

enum class TTavolinMouseState : std::uint8_t {
    LButtonDown, LButtonUp, RButtonDown, RButtonUp, MButtonDown, MButtonUp, X1ButtonDown, X1ButtonUp,
    X2ButtonDown, X2ButtonUp, LButtonDblClick, RButtonDblClick, MButtonDblClick, X1ButtonDblClick,
    X2ButtonDblClick, MouseMove, MouseWheel
};
using TTavolinMouseStates = Fw::TSet<TTavolinMouseState>;

enum class TTavolinGamePadButton : std::uint8_t {
    None, DPadUp, DPadDown, DPadLeft, DPadRight, StartButton, ModeButton, BackButton, LeftThumbStick,
    RightThumbStick, LeftShoulder, RightShoulder, ButtonA, ButtonB, ButtonX, ButtonY
};
using TTavolinGamePadButtons = Fw::TSet<TTavolinGamePadButton>;

// Input codes.
namespace InputCode {
inline constexpr std::int64_t MouseMove = 0x100001;
inline constexpr std::int64_t MouseLButton = 0x100002;
inline constexpr std::int64_t MouseLButtonDblClick = 0x100003;
inline constexpr std::int64_t MouseRButton = 0x100004;
inline constexpr std::int64_t MouseRButtonDblClick = 0x100005;
inline constexpr std::int64_t MouseMButton = 0x100006;
inline constexpr std::int64_t MouseMButtonDblClick = 0x100007;
inline constexpr std::int64_t MouseX1Button = 0x100008;
inline constexpr std::int64_t MouseX1ButtonDblClick = 0x100009;
inline constexpr std::int64_t MouseX2Button = 0x10000A;
inline constexpr std::int64_t MouseX2ButtonDblClick = 0x10000B;
inline constexpr std::int64_t MouseWheel = 0x10000C;
inline constexpr std::int64_t GamePadConnect = 0x200001;
inline constexpr std::int64_t GamePadDisconnect = 0x200002;
inline constexpr std::int64_t GamePadLeftTrigger = 0x200020;
inline constexpr std::int64_t GamePadRightTrigger = 0x200021;
inline constexpr std::int64_t GamePadLeftThumbStick = 0x200030;
inline constexpr std::int64_t GamePadRightThumbStick = 0x200031;
}  // namespace InputCode

// The input code of a game-pad button; -1 for None or an unknown value.
std::int64_t KeyCodeFromGamePadButton(TTavolinGamePadButton AButton);

// One buffered input message. Data holds the cursor position (Fw::TPoint) of
// mouse messages, the wheel delta (integer) of the wheel message and the stick
// position (Fw::TPointF) of thumb-stick messages; it is empty otherwise.
struct TTavolinInputMessage {
    TTavolinInputDeviceType Device = TTavolinInputDeviceType::Keyboard;
    TTavolinInputMode Mode = TTavolinInputMode::Activated;
    bool Persistent = false;
    std::uint64_t Time = 0;
    std::int64_t Code = 0;
    std::uint64_t Flags = 0;
    std::int64_t WParam = 0;
    std::int64_t LParam = 0;
    std::int64_t Result = 0;
    Fw::TValue Data;

    static TTavolinInputMessage Create(TTavolinInputDeviceType ADevice, TTavolinInputMode AMode);
};

// The raw input of one device: up to four codes, ascending once sorted; the
// free slots are zero. Compared and hashed as a whole value.
struct TTavolinHotKeyInputRaw {
    std::uint8_t Count = 0;
    std::array<std::int64_t, 4> Codes{0, 0, 0, 0};

    // Orders the valid codes ascending (selection sort; free slots stay zero).
    void Sort();
    // Every valid code of AOther is among the valid codes of this part. An
    // empty AOther is always contained; an empty part contains nothing else.
    bool Contains(const TTavolinHotKeyInputRaw& AOther) const;
    // "(count:[c0;c1;c2;c3])".
    std::string ToString() const;

    friend bool operator==(const TTavolinHotKeyInputRaw& A, const TTavolinHotKeyInputRaw& B) {
        return A.Count == B.Count && A.Codes == B.Codes;
    }
    std::size_t Hash() const;
};

// The raw input of all devices, one part per device type.
struct TTavolinHotKeyRaw {
    std::array<TTavolinHotKeyInputRaw, 3> Inputs{};

    static TTavolinHotKeyRaw Create() { return TTavolinHotKeyRaw(); }
    TTavolinHotKeyInputRaw& Input(TTavolinInputDeviceType AKind) { return Inputs[static_cast<std::size_t>(AKind)]; }
    const TTavolinHotKeyInputRaw& Input(TTavolinInputDeviceType AKind) const {
        return Inputs[static_cast<std::size_t>(AKind)];
    }

    // Appends ACode to the part of AKind while it holds fewer than four codes;
    // further codes are ignored. Does not sort.
    void AddInput(TTavolinInputDeviceType AKind, std::int64_t ACode);
    void Sort();
    // The number of codes of all parts (0 to 12).
    int GetWeight() const;
    // Each part contains the corresponding part of AOther.
    bool Contains(const TTavolinHotKeyRaw& AOther) const;
    std::string ToString() const;

    friend bool operator==(const TTavolinHotKeyRaw& A, const TTavolinHotKeyRaw& B) { return A.Inputs == B.Inputs; }
    std::size_t Hash() const;
};

struct TTavolinHotKeyRawHash {
    std::size_t operator()(const TTavolinHotKeyRaw& ARaw) const { return ARaw.Hash(); }
};

// One entry of the sequence buffer: when the hot key fired (tick count in
// milliseconds) and which one (not owned).
struct TTavolinInputSequenceBufferItem {
    std::int64_t Time = 0;
    TTavolinHotKeyItem* HotKey = nullptr;
};

// The states of a character the user steers.
enum class TTavolinCharacterControllerState : std::uint8_t {
    fpIdle, fpMoving, fpRotating, fpRotateMoving, fpBoost, fpCrouching, fpCrawling, fpJumping, fpAiming,
    fpPushing, fpPulling, fpCustomAction, fpClick, fpStart, fpMode, fpBack, fpNavigation
};
using TTavolinCharacterControllerStates = Fw::TSet<TTavolinCharacterControllerState>;

// The character's default hot keys, in binding order.
enum class TTavolinCharacterControllerHotKey : std::uint8_t {
    UnknownHotKey, KeyboardMoveForward, KeyboardMoveBackward, KeyboardMoveLeft, KeyboardMoveRight, KeyboardJump,
    KeyboardCrouch, KeyboardCrawl, KeyboardBoost, KeyboardAim, KeyboardCustomAction1, KeyboardCustomAction2,
    KeyboardCustomAction3, KeyboardCustomAction4, KeyboardStart, KeyboardMode, KeyboardBack, KeyboardMenuUp,
    KeyboardMenuDown, KeyboardMenuLeft, KeyboardMenuRight, MouseDragMove, MouseLeftButton, MouseMiddleButton,
    MouseRightButton, GamePadMove, GamePadMoveForward, GamePadMoveBackward, GamePadMoveLeft, GamePadMoveRight,
    GamePadJump, GamePadCrouch, GamePadCrawl, GamePadBoost, GamePadAim, GamePadButtonA, GamePadButtonB,
    GamePadButtonX, GamePadButtonY, GamePadStart, GamePadMode, GamePadBack, GamePadMenuUp, GamePadMenuDown,
    GamePadMenuLeft, GamePadMenuRight
};

// What a character hands each movement step to: the audio controller
// implements it, so the input area never links the audio area.
class ITavolinSoundDispatcher {
public:
    virtual ~ITavolinSoundDispatcher() = default;
    virtual void DispatchSound(TTavolinCharacterControllerHotKey AHotKey, TTavolinCharacterControllerStates AStates,
                               const Fw::TPoint3D& A3DPos) = 0;
};

namespace ControllerInputTypes {
// Registers the enumeration names for streaming.
void Initialize();
void Finalize();
}  // namespace ControllerInputTypes

}  // namespace Tavolin

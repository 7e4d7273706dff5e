/*
 * Turns game-pad buttons into input codes and implements the raw hot-key records. AddInput
 * collects codes in the part of their device, Sort brings each part into ascending order, and
 * Contains or equality then matches two records. The whole-record methods loop over the device
 * parts and leave the work to the methods of a part. Equality and Hash depend on the order of the
 * codes, so both records must be sorted before they are compared that way; Contains and GetWeight
 * do not need it. Initialize stands apart and registers the enumeration names.
 */
#include "lib/input/Tavolin.Controller.Input.Types.h"

#include "framework/core/RTTI.h"
#include "framework/rtl/Format.h"

namespace Tavolin {

std::int64_t KeyCodeFromGamePadButton(TTavolinGamePadButton AButton) {
    auto ordinal = static_cast<int>(AButton);
    // The run from DPadUp to ButtonB is mapped by position, so its enumerators must stay
    // consecutive: DPadUp gives 0x200003 and ButtonB, twelve places on, gives 0x20000F. ButtonX
    // and ButtonY go on at 0x200011, past a gap at 0x200010, so they need their own tests.
    if (ordinal >= static_cast<int>(TTavolinGamePadButton::DPadUp) &&
        ordinal <= static_cast<int>(TTavolinGamePadButton::ButtonB))
        return 0x200003 + (ordinal - static_cast<int>(TTavolinGamePadButton::DPadUp));
    if (AButton == TTavolinGamePadButton::ButtonX) return 0x200011;
    if (AButton == TTavolinGamePadButton::ButtonY) return 0x200012;
    return -1;
}

TTavolinInputMessage TTavolinInputMessage::Create(TTavolinInputDeviceType ADevice, TTavolinInputMode AMode) {
    TTavolinInputMessage message;
    message.Device = ADevice;
    message.Mode = AMode;
    return message;
}

// --- TTavolinHotKeyInputRaw ----------------------------------------------------

void TTavolinHotKeyInputRaw::Sort() {
    // Count is a public byte that can hold more than four; unclamped it would lead the loops past
    // the end of Codes.
    int n = Count > 4 ? 4 : Count;
    for (int i = 0; i < n; ++i) {
        int smallest = i;
        for (int j = i + 1; j < n; ++j)
            if (Codes[static_cast<std::size_t>(j)] < Codes[static_cast<std::size_t>(smallest)]) smallest = j;
        if (smallest != i) std::swap(Codes[static_cast<std::size_t>(i)], Codes[static_cast<std::size_t>(smallest)]);
    }
}

bool TTavolinHotKeyInputRaw::Contains(const TTavolinHotKeyInputRaw& AOther) const {
    if (AOther.Count == 0) return true;
    if (Count == 0) return false;
    int mine = Count > 4 ? 4 : Count;
    int theirs = AOther.Count > 4 ? 4 : AOther.Count;
    for (int i = 0; i < theirs; ++i) {
        bool found = false;
        // Duplicates are not counted: 7 twice in AOther is satisfied by a single 7 here. The
        // search does not rely on order, so neither side has to be sorted.
        for (int j = 0; j < mine && !found; ++j)
            found = Codes[static_cast<std::size_t>(j)] == AOther.Codes[static_cast<std::size_t>(i)];
        if (!found) return false;
    }
    return true;
}

std::string TTavolinHotKeyInputRaw::ToString() const {
    return Fw::Format("(%d:[%d;%d;%d;%d])", static_cast<int>(Count), Codes[0], Codes[1], Codes[2], Codes[3]);
}

std::size_t TTavolinHotKeyInputRaw::Hash() const {
    // Over the fields, never the padding after the count.
    std::size_t h = std::hash<std::uint8_t>{}(Count);
    // Free slots are hashed too, in step with operator==, which also compares all four. The
    // multiplication makes the position of a code matter.
    for (std::int64_t code : Codes) h = h * 1000003u ^ std::hash<std::int64_t>{}(code);
    return h;
}

// --- TTavolinHotKeyRaw -----------------------------------------------------------

void TTavolinHotKeyRaw::AddInput(TTavolinInputDeviceType AKind, std::int64_t ACode) {
    auto index = static_cast<std::size_t>(AKind);
    // A device value outside the enumeration is dropped without notice, since it would index past
    // the parts.
    if (index >= Inputs.size()) return;
    TTavolinHotKeyInputRaw& part = Inputs[index];
    if (part.Count >= 4) return;
    part.Codes[part.Count] = ACode;
    ++part.Count;
}

void TTavolinHotKeyRaw::Sort() {
    for (TTavolinHotKeyInputRaw& part : Inputs) part.Sort();
}

int TTavolinHotKeyRaw::GetWeight() const {
    int weight = 0;
    for (const TTavolinHotKeyInputRaw& part : Inputs) weight += part.Count;
    return weight;
}

bool TTavolinHotKeyRaw::Contains(const TTavolinHotKeyRaw& AOther) const {
    // A device without codes in AOther asks for nothing, and extra codes here do no harm: held
    // codes 17 and 65 contain a hot key of 65 alone, but not the reverse.
    for (std::size_t i = 0; i < Inputs.size(); ++i)
        if (!Inputs[i].Contains(AOther.Inputs[i])) return false;
    return true;
}

std::string TTavolinHotKeyRaw::ToString() const {
    std::string text;
    for (const TTavolinHotKeyInputRaw& part : Inputs) text += part.ToString();
    return text;
}

std::size_t TTavolinHotKeyRaw::Hash() const {
    std::size_t h = 0;
    for (const TTavolinHotKeyInputRaw& part : Inputs) h = h * 31u ^ part.Hash();
    return h;
}

namespace ControllerInputTypes {

void Initialize() {
    // No values are passed with the names, so each list must keep the order and length of its
    // enumeration in the header.
    Fw::RegisterEnum<TTavolinCharacterControllerState>(
        {"fpIdle", "fpMoving", "fpRotating", "fpRotateMoving", "fpBoost", "fpCrouching", "fpCrawling", "fpJumping",
         "fpAiming", "fpPushing", "fpPulling", "fpCustomAction", "fpClick", "fpStart", "fpMode", "fpBack",
         "fpNavigation"});
    Fw::RegisterEnum<TTavolinCharacterControllerHotKey>(
        {"UnknownHotKey", "KeyboardMoveForward", "KeyboardMoveBackward", "KeyboardMoveLeft", "KeyboardMoveRight",
         "KeyboardJump", "KeyboardCrouch", "KeyboardCrawl", "KeyboardBoost", "KeyboardAim", "KeyboardCustomAction1",
         "KeyboardCustomAction2", "KeyboardCustomAction3", "KeyboardCustomAction4", "KeyboardStart", "KeyboardMode",
         "KeyboardBack", "KeyboardMenuUp", "KeyboardMenuDown", "KeyboardMenuLeft", "KeyboardMenuRight",
         "MouseDragMove", "MouseLeftButton", "MouseMiddleButton", "MouseRightButton", "GamePadMove",
         "GamePadMoveForward", "GamePadMoveBackward", "GamePadMoveLeft", "GamePadMoveRight", "GamePadJump",
         "GamePadCrouch", "GamePadCrawl", "GamePadBoost", "GamePadAim", "GamePadButtonA", "GamePadButtonB",
         "GamePadButtonX", "GamePadButtonY", "GamePadStart", "GamePadMode", "GamePadBack", "GamePadMenuUp",
         "GamePadMenuDown", "GamePadMenuLeft", "GamePadMenuRight"});
    Fw::RegisterEnum<TTavolinInputDeviceType>({"Keyboard", "Mouse", "GamePad"});
    Fw::RegisterEnum<TTavolinInputMode>({"Activated", "Deactivated"});
    Fw::RegisterEnum<TTavolinMouseState>({"LButtonDown", "LButtonUp", "RButtonDown", "RButtonUp", "MButtonDown",
                                          "MButtonUp", "X1ButtonDown", "X1ButtonUp", "X2ButtonDown", "X2ButtonUp",
                                          "LButtonDblClick", "RButtonDblClick", "MButtonDblClick",
                                          "X1ButtonDblClick", "X2ButtonDblClick", "MouseMove", "MouseWheel"});
    Fw::RegisterEnum<TTavolinGamePadButton>({"None", "DPadUp", "DPadDown", "DPadLeft", "DPadRight", "StartButton",
                                             "ModeButton", "BackButton", "LeftThumbStick", "RightThumbStick",
                                             "LeftShoulder", "RightShoulder", "ButtonA", "ButtonB", "ButtonX",
                                             "ButtonY"});
}

void Finalize() {}

}  // namespace ControllerInputTypes

}  // namespace Tavolin

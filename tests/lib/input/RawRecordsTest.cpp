// Input codes, the raw hot-key records and the message buffer.

#include <gtest/gtest.h>

#include <functional>

#include "lib/input/Tavolin.Controller.Input.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace RawRecordsTestFile {

using namespace Tavolin;

namespace {

// Checks the plain value types below the controller, with no controller, thread or clock involved.
// RawOf and Message build the inputs: a raw key holds a count and four code slots for each device,
// and the buffer condenses its messages into one such part. The tests go from codes to records,
// then to equality and hashing, which rest on sorted codes and zeroed free slots, and on to the
// buffer that produces those parts. The last test works on the class-wide handler registry, which
// outlives it, so it has to leave that registry empty.
constexpr auto Keyboard = TTavolinInputDeviceType::Keyboard;
constexpr auto Mouse = TTavolinInputDeviceType::Mouse;
constexpr auto GamePad = TTavolinInputDeviceType::GamePad;
constexpr auto Activated = TTavolinInputMode::Activated;
constexpr auto Deactivated = TTavolinInputMode::Deactivated;

// Codes go in as listed and are sorted afterwards, since AddInput keeps the order of arrival. Pass
// false for ASort to see that order; an unsorted record can differ from a sorted one with the same
// keys.
TTavolinHotKeyRaw RawOf(std::initializer_list<std::pair<TTavolinInputDeviceType, std::int64_t>> AInputs,
                        bool ASort = true) {
    TTavolinHotKeyRaw raw = TTavolinHotKeyRaw::Create();
    for (auto [kind, code] : AInputs) raw.AddInput(kind, code);
    if (ASort) raw.Sort();
    return raw;
}

// The device is Keyboard even when a test passes a mouse code, so the buffer tests depend on code,
// mode and the persistent flag alone.
TTavolinInputMessage Message(std::int64_t ACode, TTavolinInputMode AMode, bool APersistent = false) {
    TTavolinInputMessage m = TTavolinInputMessage::Create(Keyboard, AMode);
    m.Code = ACode;
    m.Persistent = APersistent;
    return m;
}

}  // namespace

TEST(InputCodes, GamePadButtonsMapToTheirCodes) {
    // The codes are not contiguous: ButtonB is 0x20000F and ButtonX 0x200011, so adding an offset
    // to the button's number would be wrong from ButtonX on. None and numbers beyond ButtonY, such
    // as 16, give -1.
    const std::vector<std::pair<TTavolinGamePadButton, std::int64_t>> table = {
        {TTavolinGamePadButton::None, -1},          {TTavolinGamePadButton::DPadUp, 0x200003},
        {TTavolinGamePadButton::DPadDown, 0x200004}, {TTavolinGamePadButton::DPadLeft, 0x200005},
        {TTavolinGamePadButton::DPadRight, 0x200006}, {TTavolinGamePadButton::StartButton, 0x200007},
        {TTavolinGamePadButton::ModeButton, 0x200008}, {TTavolinGamePadButton::BackButton, 0x200009},
        {TTavolinGamePadButton::LeftThumbStick, 0x20000A}, {TTavolinGamePadButton::RightThumbStick, 0x20000B},
        {TTavolinGamePadButton::LeftShoulder, 0x20000C}, {TTavolinGamePadButton::RightShoulder, 0x20000D},
        {TTavolinGamePadButton::ButtonA, 0x20000E},  {TTavolinGamePadButton::ButtonB, 0x20000F},
        {TTavolinGamePadButton::ButtonX, 0x200011},  {TTavolinGamePadButton::ButtonY, 0x200012},
        {static_cast<TTavolinGamePadButton>(16), -1}, {static_cast<TTavolinGamePadButton>(200), -1},
    };
    for (auto [button, code] : table)
        EXPECT_EQ(KeyCodeFromGamePadButton(button), code) << static_cast<int>(button);
}

TEST(InputCodes, MessageCreateZeroesEverythingButDeviceAndMode) {
    TTavolinInputMessage m = TTavolinInputMessage::Create(GamePad, Deactivated);
    EXPECT_EQ(m.Device, GamePad);
    EXPECT_EQ(m.Mode, Deactivated);
    EXPECT_FALSE(m.Persistent);
    EXPECT_EQ(m.Time + m.Flags, 0u);
    // The bitwise or is zero only if each of the four fields is zero.
    EXPECT_EQ(m.Code | m.WParam | m.LParam | m.Result, 0);
    EXPECT_TRUE(m.Data.IsEmpty());
}

TEST(InputRaw, OperationsOfTheRecords) {
    // Sorting makes the order of the inputs irrelevant.
    EXPECT_EQ(RawOf({{Keyboard, 87}, {Keyboard, 16}}), RawOf({{Keyboard, 16}, {Keyboard, 87}}));
    EXPECT_EQ(RawOf({{Keyboard, 87}, {Keyboard, 16}}).Input(Keyboard).Codes,
              (std::array<std::int64_t, 4>{16, 87, 0, 0}));
    // Sorting is signed and leaves the free slots alone.
    TTavolinHotKeyInputRaw part;
    // Only the first three slots are in use. Sorting all four would move the free zero forward and
    // give -7, 0, 5, 5.
    part.Count = 3;
    part.Codes = {5, -7, 5, 0};
    part.Sort();
    EXPECT_EQ(part.Codes, (std::array<std::int64_t, 4>{-7, 5, 5, 0}));

    // A fifth code of one device is ignored; AddInput does not sort.
    TTavolinHotKeyRaw five = RawOf({{Keyboard, 9}, {Keyboard, 8}, {Keyboard, 7}, {Keyboard, 6}, {Keyboard, 5}}, false);
    // The first four codes to arrive stay, not the lowest four: 5 is dropped although it is
    // smaller than the others.
    EXPECT_EQ(five.Input(Keyboard).Count, 4);
    EXPECT_EQ(five.Input(Keyboard).Codes, (std::array<std::int64_t, 4>{9, 8, 7, 6}));

    // Containment: an empty key is in everything; a device the key names must be active.
    const TTavolinHotKeyRaw empty = TTavolinHotKeyRaw::Create();
    const TTavolinHotKeyRaw shiftW = RawOf({{Keyboard, 16}, {Keyboard, 87}});
    const TTavolinHotKeyRaw click = RawOf({{Mouse, 0x100002}});
    struct TCase {
        TTavolinHotKeyRaw Current, Key;
        bool Contained;
    };
    // Each row asks whether Current holds all the codes of Key, device by device. Extra active
    // inputs do no harm, as in the row with Shift, W and a click. Equal counts are not enough: 16
    // and 65 do not contain 16 and 87.
    const std::vector<TCase> cases = {
        {empty, empty, true},
        {shiftW, empty, true},
        {shiftW, RawOf({{Keyboard, 87}}), true},
        {RawOf({{Keyboard, 87}}), shiftW, false},
        {shiftW, click, false},
        {RawOf({{Keyboard, 16}, {Keyboard, 87}, {Mouse, 0x100002}}), shiftW, true},
        {RawOf({{Keyboard, 16}, {Keyboard, 65}}), shiftW, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(cases[i].Current.Contains(cases[i].Key), cases[i].Contained) << "case " << i;

    // The weight is the number of codes over all devices, here 2 + 0 + 1 = 3.
    EXPECT_EQ(RawOf({{Keyboard, 16}, {Keyboard, 87}, {GamePad, 0x20000E}}).GetWeight(), 3);
    EXPECT_EQ(empty.GetWeight(), 0);

    EXPECT_EQ(TTavolinHotKeyInputRaw().ToString(), "(0:[0;0;0;0])");
    // The parts print in the order keyboard, mouse, game pad, with codes in decimal: 0x100002
    // becomes 1048578.
    EXPECT_EQ(RawOf({{Keyboard, 87}, {Keyboard, 16}, {Mouse, 0x100002}}).ToString(),
              "(2:[16;87;0;0])(1:[1048578;0;0;0])(0:[0;0;0;0])");
}

TEST(InputRaw, EqualityAndHashSeeEverySlot) {
    const TTavolinHotKeyRaw base = RawOf({{Keyboard, 16}, {Keyboard, 87}, {GamePad, 0x20000E}});
    TTavolinHotKeyRawHash hash;
    for (std::size_t part = 0; part < 3; ++part) {
        TTavolinHotKeyRaw changed = base;
        // Only the count changes and the codes stay, so a comparison of the codes alone would miss
        // it.
        ++changed.Inputs[part].Count;
        EXPECT_FALSE(changed == base) << "count of part " << part;
        EXPECT_NE(hash(changed), hash(base)) << "count of part " << part;
        for (std::size_t slot = 0; slot < 4; ++slot) {
            TTavolinHotKeyRaw other = base;
            // This reaches the free slots too: slot 3 of the keyboard part goes from 0 to 1
            // although the count is 2. Code that fills a record must therefore keep unused slots
            // at zero, or equal keys stop matching.
            other.Inputs[part].Codes[slot] += 1;
            EXPECT_FALSE(other == base) << "part " << part << " slot " << slot;
            EXPECT_NE(hash(other), hash(base)) << "part " << part << " slot " << slot;
        }
    }
    // Equal values hash alike whatever happened to them before.
    TTavolinHotKeyRaw rebuilt = RawOf({{GamePad, 0x20000E}, {Keyboard, 87}, {Keyboard, 16}});
    EXPECT_EQ(rebuilt, base);
    EXPECT_EQ(hash(rebuilt), hash(base));
}

TEST(InputMessageBuffer, OneMessagePerCodeAndRawKeys) {
    TTavolinInputMessageBuffer buffer;
    // Six held keys, added out of order, and the persistent mouse-move message.
    for (std::int64_t code : {90, 65, 87, 16, 17, 32}) buffer.Add(Message(code, Activated));
    buffer.Add(Message(InputCode::MouseMove, Activated, true));
    // Six keys are held but a part has four slots. The lowest codes win whatever the order of
    // arrival, so 87 and 90 are left out; the persistent message is not counted.
    TTavolinHotKeyInputRaw raw = buffer.GetRawKey(Activated);
    EXPECT_EQ(raw.Count, 4);
    EXPECT_EQ(raw.Codes, (std::array<std::int64_t, 4>{16, 17, 32, 65}));
    EXPECT_EQ(buffer.GetRawKey(Deactivated), TTavolinHotKeyInputRaw());

    // The persistent message alone never gives a code.
    TTavolinInputMessageBuffer mouse;
    mouse.Add(Message(InputCode::MouseMove, Activated, true));
    mouse.Add(Message(InputCode::MouseLButton, Activated));
    EXPECT_EQ(mouse.GetRawKey(Activated).ToString(), "(1:[1048578;0;0;0])");

    // A release replaces the press; clearing the released inputs removes it.
    buffer.Add(Message(16, Deactivated));
    // Still six keys and the mouse move: the release of 16 overwrote its press instead of adding a
    // message.
    EXPECT_EQ(buffer.Count(), 7);
    // With 16 no longer active, 87 moves up into the fourth slot.
    EXPECT_EQ(buffer.GetRawKey(Activated).Codes, (std::array<std::int64_t, 4>{17, 32, 65, 87}));
    EXPECT_EQ(buffer.GetRawKey(Deactivated).ToString(), "(1:[16;0;0;0])");
    buffer.ClearSelectedMessages(Deactivated);
    EXPECT_FALSE(buffer.Contains(16));
    EXPECT_EQ(buffer.GetRawKey(Deactivated).Count, 0);
    // Only the released 16 went, 7 - 1 = 6. The persistent message is active and stays.
    EXPECT_EQ(buffer.Count(), 6);

    // Absent codes.
    TTavolinInputMessage got = Message(5, Deactivated);
    got.Data = Fw::TValue::From(3);
    EXPECT_FALSE(buffer.Get(16, got));
    EXPECT_EQ(got.Code, 0);
    EXPECT_EQ(got.Mode, Activated);
    EXPECT_TRUE(got.Data.IsEmpty());
    // Removing a code that is not there changes nothing.
    buffer.Remove(16);
    EXPECT_EQ(buffer.Count(), 6);
    // 90 never fitted into the raw key, yet its message is still in the buffer.
    ASSERT_TRUE(buffer.Get(90, got));
    EXPECT_EQ(got.Code, 90);
    buffer.Clear();
    EXPECT_EQ(buffer.Count(), 0);
}

TEST(InputHandlerRegistry, ToleratesAnyOrderOfStartAndStop) {
    // Static because the registry keeps the pointer itself, as the comparison with &info below
    // shows.
    static const TTavolinInputHandlerClassInfo info{"TSomeHandler", Keyboard, nullptr};
    // Finalize comes first so that the unregistering meets a registry that has already been taken
    // down.
    TTavolinInputController::Finalize();
    EXPECT_NO_THROW(TTavolinInputController::UnregisterHandlerClass(&info));
    // Registering before Initialize creates the registry.
    TTavolinInputController::RegisterHandlerClass(&info);
    // Initialize after a registration must keep the entry already made, neither dropping nor
    // doubling it.
    TTavolinInputController::Initialize();
    EXPECT_EQ(TTavolinInputController::RegisteredHandlerClasses(), std::vector<TTavolinInputHandlerClass>{&info});
    // Other tests expect new controllers to have no handlers, so the class must not stay
    // registered.
    TTavolinInputController::UnregisterHandlerClass(&info);
    EXPECT_TRUE(TTavolinInputController::RegisteredHandlerClasses().empty());
}

}  // namespace RawRecordsTestFile

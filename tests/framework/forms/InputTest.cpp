/*
 * Feeds mouse, key, wheel and text input straight into a form and checks what the form and its
 * controls make of it: hover, capture, focus, selection, text, modal result, cursor and hint. Each
 * test gets a fresh form from the fixture, places controls on it with Add and, where events
 * matter, binds them to the fixture's recorder, which logs them in order. Controls are owned by
 * their parent, so freeing the form after the test frees them as well. The hint test replaces the
 * clock, so it never waits in real time.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/forms/Buttons.h"
#include "framework/forms/Edit.h"
#include "framework/forms/Forms.h"
#include "framework/forms/Layouts.h"
#include "framework/forms/ListBox.h"
#include "framework/forms/StdCtrls.h"
#include "framework/rtl/Time.h"
#include "framework/rtl/Timers.h"
#include "framework/rtl/Threads.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace InputTestFile {

namespace {

using namespace Fw;

// Counts the events bound to it.
class TRecorder : public TObject {
public:
    // Entries do not name the sender, so two controls bound to the same handler can be told apart
    // only by their coordinates.
    std::vector<std::string> Log;
    void Clicked(TObject*) { Log.push_back("click"); }
    void Changed(TObject*) { Log.push_back("change"); }
    void Entered(TObject*) { Log.push_back("enter"); }
    void Exited(TObject*) { Log.push_back("exit"); }
    void Down(TObject*, TMouseButton, TShiftState, float AX, float AY) {
        // The cast cuts the fraction off, so 5.9 is logged as 5.
        Log.push_back("down " + std::to_string(static_cast<int>(AX)) + "," + std::to_string(static_cast<int>(AY)));
    }
    void Move(TObject*, TShiftState, float AX, float AY) {
        Log.push_back("move " + std::to_string(static_cast<int>(AX)) + "," + std::to_string(static_cast<int>(AY)));
    }
    void Up(TObject*, TMouseButton, TShiftState, float AX, float AY) {
        Log.push_back("up " + std::to_string(static_cast<int>(AX)) + "," + std::to_string(static_cast<int>(AY)));
    }
};

template <typename T>
T* Add(TFmxObject* AParent, float AX, float AY, float AW, float AH) {
    T* c = Create<T>(AParent);
    c->SetParent(AParent);
    c->SetBounds(AX, AY, AW, AH);
    return c;
}

// The press reports the left button as held and the release no longer does. Both go through the
// form, so hit testing, capture and focus take part as they would for a real click.
void Click(TForm* AForm, float AX, float AY, TShiftState AShift = {}) {
    AForm->MouseDown(TMouseButton::mbLeft, AShift + TShiftStateItem::ssLeft, AX, AY);
    AForm->MouseUp(TMouseButton::mbLeft, AShift, AX, AY);
}

// Sends the key with no character, which suits keys that type nothing; the tests enter text
// through TextInput instead.
void Key(TForm* AForm, std::uint16_t AKey, TShiftState AShift = {}) {
    char16_t ch = 0;
    AForm->KeyDown(AKey, ch, AShift);
}

// Rec is a member, so it still exists while TearDown frees the form and the controls whose events
// point at it.
struct TFormFixture : ::testing::Test {
    TForm* Form = nullptr;
    TRecorder Rec;
    void SetUp() override {
        Form = Create<TForm>(nullptr);
        Form->SetClientSize(300, 200);
    }
    void TearDown() override { Form->Free(); }
};

using FormInput = TFormFixture;

TEST_F(FormInput, HitTestingFindsTheTopmostEnabledControlAndLocalCoordinates) {
    TPanel* panel = Add<TPanel>(Form, 10, 10, 200, 150);
    TControl* a = Add<TControl>(panel, 10, 10, 50, 50);
    TControl* b = Add<TControl>(panel, 40, 40, 50, 50);  // over a where they meet
    TControl* off = Add<TControl>(panel, 100, 10, 50, 50);
    off->SetEnabled(false);
    TLayout* layout = Add<TLayout>(panel, 150, 100, 40, 40);  // no hit test: the panel answers
    for (TControl* c : {a, b}) {
        c->OnMouseDown = TMouseEvent::Bind<&TRecorder::Down>(&Rec);
        c->OnMouseUp = TMouseEvent::Bind<&TRecorder::Up>(&Rec);
    }
    // In form coordinates a covers 20 to 70 and b 50 to 100 both ways, so 55,55 lies in both and
    // goes to b, which was added later. At 120,30 the disabled control gives no hit, yet still
    // keeps the panel beneath it from answering.
    struct TCase {
        float X, Y;
        TControl* Expected;
    } cases[] = {{25, 25, a}, {55, 55, b}, {95, 95, b}, {5, 5, nullptr}, {200, 150, panel}, {120, 30, nullptr},
                 {170, 120, panel}};
    for (const TCase& c : cases) {
        Form->MouseMove({}, c.X, c.Y);
        EXPECT_EQ(Form->Hovered(), c.Expected) << c.X << "," << c.Y;
    }
    (void)layout;
    Click(Form, 55, 55);
    // The handler gets local coordinates: b starts at 50,50 of the form, so 55,55 arrives as 5,5.
    EXPECT_EQ(Rec.Log, (std::vector<std::string>{"down 5,5", "up 5,5"}));
}

TEST_F(FormInput, CaptureKeepsTheDragOnThePressedControl) {
    TControl* a = Add<TControl>(Form, 0, 0, 50, 50);
    TControl* b = Add<TControl>(Form, 100, 0, 50, 50);
    a->OnMouseMove = TMouseMoveEvent::Bind<&TRecorder::Move>(&Rec);
    a->OnMouseUp = TMouseEvent::Bind<&TRecorder::Up>(&Rec);
    a->OnClick = TNotifyEvent::Bind<&TRecorder::Clicked>(&Rec);
    b->OnMouseMove = TMouseMoveEvent::Bind<&TRecorder::Move>(&Rec);
    b->OnClick = TNotifyEvent::Bind<&TRecorder::Clicked>(&Rec);
    Form->MouseDown(TMouseButton::mbLeft, {TShiftStateItem::ssLeft}, 10, 10);
    EXPECT_EQ(Form->Captured(), a);
    Form->MouseMove({TShiftStateItem::ssLeft}, 120, 20);
    // Capture sends a the move, but does not make it count as under the mouse.
    EXPECT_FALSE(a->IsMouseOver());
    // Released away from the pressed control: no click on either.
    Form->MouseUp(TMouseButton::mbLeft, {}, 120, 20);
    EXPECT_EQ(Form->Captured(), nullptr);
    // The release ends the capture, and hover then follows the real position, which is over b.
    EXPECT_EQ(Form->Hovered(), b);
    // The numbers show who got the move: a sits at 0,0 and sees 120,20, while b would have logged
    // 20,20.
    EXPECT_EQ(Rec.Log, (std::vector<std::string>{"move 120,20", "up 120,20"}));
    // A control freed while it holds the mouse is forgotten.
    Form->MouseDown(TMouseButton::mbLeft, {TShiftStateItem::ssLeft}, 110, 10);
    b->Free();
    EXPECT_EQ(Form->Captured(), nullptr);
    EXPECT_EQ(Form->Hovered(), nullptr);
    // The button comes up with nothing captured, so this release must not reach the freed control.
    Form->MouseUp(TMouseButton::mbLeft, {}, 110, 10);
}

TEST_F(FormInput, TabOrderFocusAndDialogKeys) {
    TEdit* e1 = Add<TEdit>(Form, 0, 0, 100, 22);
    TGroupBox* group = Add<TGroupBox>(Form, 0, 30, 200, 100);
    TCheckBox* check = Add<TCheckBox>(group, 10, 20, 100, 20);
    TButton* inner = Add<TButton>(group, 10, 50, 80, 22);
    TButton* ok = Add<TButton>(Form, 10, 150, 80, 22);
    TButton* cancel = Add<TButton>(Form, 100, 150, 80, 22);
    TEdit* skipped = Add<TEdit>(Form, 200, 0, 80, 22);
    skipped->SetTabStop(false);
    TEdit* disabled = Add<TEdit>(Form, 200, 30, 80, 22);
    disabled->SetEnabled(false);
    ok->SetTabOrder(0);
    e1->SetTabOrder(1);
    inner->SetTabOrder(0);  // before the check box inside the group
    // Tab orders count among the children of one parent, so the 0 of ok and the 0 of inner do not
    // clash. The group is not a stop itself; its children stand at its place in the list, between
    // e1 and cancel.
    EXPECT_EQ(Form->TabList(), (std::vector<TControl*>{ok, e1, inner, check, cancel}));

    e1->OnEnter = TNotifyEvent::Bind<&TRecorder::Entered>(&Rec);
    e1->OnExit = TNotifyEvent::Bind<&TRecorder::Exited>(&Rec);
    // Nothing has the focus yet, so Tab starts at the first of the list.
    Key(Form, vkTab);
    EXPECT_EQ(Form->Focused(), ok);
    Key(Form, vkTab);
    EXPECT_EQ(Form->Focused(), e1);
    Key(Form, vkTab, {TShiftStateItem::ssShift});
    EXPECT_EQ(Form->Focused(), ok);
    // Only e1 is bound: it was entered by the second Tab and left by Shift+Tab.
    EXPECT_EQ(Rec.Log, (std::vector<std::string>{"enter", "exit"}));
    Form->SetFocused(cancel);
    Key(Form, vkTab);  // wraps
    EXPECT_EQ(Form->Focused(), ok);

    // A click focuses what it hits; one on a control without focus leaves it.
    Click(Form, 20, 60);
    EXPECT_EQ(Form->Focused(), check);
    EXPECT_TRUE(check->IsChecked());
    Click(Form, 150, 100);  // the group box itself
    EXPECT_EQ(Form->Focused(), check);
    Click(Form, 210, 40);  // disabled
    EXPECT_EQ(Form->Focused(), check);

    // Enter and Escape press the default and cancel buttons.
    ok->SetDefault(true);
    ok->SetModalResult(mrOk);
    cancel->SetCancel(true);
    cancel->SetModalResult(mrCancel);
    // The focus is on an edit, so the two keys below have to find their buttons by the default and
    // cancel marks.
    Form->SetFocused(e1);
    Key(Form, vkReturn);
    EXPECT_EQ(Form->ModalResult(), mrOk);
    Key(Form, vkEscape);
    EXPECT_EQ(Form->ModalResult(), mrCancel);
    // Space on a focused check box toggles it.
    Form->SetFocused(check);
    // Space arrives as typed text rather than as a key. The click above had checked the box, so
    // this clears it.
    Form->TextInput(" ");
    EXPECT_FALSE(check->IsChecked());
}

TEST_F(FormInput, AClickOnAButtonFiresOnClickOnceAndSetsTheModalResult) {
    TButton* button = Add<TButton>(Form, 10, 10, 80, 22);
    button->OnClick = TNotifyEvent::Bind<&TRecorder::Clicked>(&Rec);
    button->SetModalResult(mrOk);
    Click(Form, 20, 20);
    EXPECT_EQ(Rec.Log, (std::vector<std::string>{"click"}));
    EXPECT_EQ(Form->ModalResult(), mrOk);
    EXPECT_EQ(Form->Focused(), button);
    // Right button, or disabled: no click.
    Form->MouseDown(TMouseButton::mbRight, {TShiftStateItem::ssRight}, 20, 20);
    Form->MouseUp(TMouseButton::mbRight, {}, 20, 20);
    button->SetEnabled(false);
    Click(Form, 20, 20);
    EXPECT_EQ(Rec.Log.size(), 1u);
}

TEST_F(FormInput, ModalLoopEndsOnTheButtonsResult) {
    TButton* button = Add<TButton>(Form, 10, 10, 80, 22);
    button->SetModalResult(mrOk);
    // The click arrives from the loop, as a window event would.
    TThread::ForceQueue(nullptr, [this] { Click(Form, 20, 20); });
    // ShowModal does not return until a result is set, so the click has to be queued beforehand
    // for the loop to run it.
    EXPECT_EQ(Form->ShowModal(), mrOk);
    EXPECT_FALSE(Form->Visible());
}

TEST_F(FormInput, TypingIntoAnEdit) {
    TEdit* edit = Add<TEdit>(Form, 10, 10, 150, 22);
    edit->OnChange = TNotifyEvent::Bind<&TRecorder::Changed>(&Rec);
    Click(Form, 20, 20);
    ASSERT_EQ(Form->Focused(), edit);
    Form->TextInput("Grüße 😀");
    EXPECT_EQ(edit->Text(), "Grüße 😀");
    // The caret counts whole characters: the text is 7 of them, though 8 UTF-16 units and 12 bytes
    // of UTF-8.
    EXPECT_EQ(edit->CaretPosition(), 7);
    Key(Form, vkBack);  // the whole emoji (two UTF-16 units typed) goes
    EXPECT_EQ(edit->Text(), "Grüße ");
    Key(Form, vkHome);
    Key(Form, vkRight, {TShiftStateItem::ssShift});
    Key(Form, vkRight, {TShiftStateItem::ssShift});
    EXPECT_EQ(edit->SelText(), "Gr");
    Form->TextInput("Ä");  // replaces the selection
    EXPECT_EQ(edit->Text(), "Äüße ");
    EXPECT_EQ(edit->CaretPosition(), 1);
    // Delete takes the character after the caret, here the ü, while Backspace takes the one
    // before.
    Key(Form, vkDelete);
    EXPECT_EQ(edit->Text(), "Äße ");
    // Deleting the whole selection is one change, which brings the total to 7 typed + 1 Backspace
    // + 1 replacement + 1 Delete + 1 = 11.
    Key(Form, vkA, {TShiftStateItem::ssCtrl});
    Key(Form, vkBack);
    EXPECT_EQ(edit->Text(), "");
    // One change per character typed (the emoji's two halves make one),
    // per replacement and per deletion.
    EXPECT_EQ(Rec.Log.size(), 11u);

    // Max length cuts typing; read-only takes none; broken UTF-8 turns into
    // the replacement character.
    edit->SetMaxLength(3);
    Form->TextInput("abcdef");
    EXPECT_EQ(edit->Text(), "abc");
    edit->SetText("");
    // C3 opens a two-byte sequence that the bracket cannot complete, so that byte alone is
    // replaced and the bracket kept. The replacement counts as one character, so the limit of 3
    // cuts off the b.
    Form->TextInput("a\xC3(b");
    EXPECT_EQ(edit->Text(), "a\xEF\xBF\xBD(");
    edit->SetReadOnly(true);
    Form->TextInput("z");
    Key(Form, vkBack);
    EXPECT_EQ(edit->Text(), "a\xEF\xBF\xBD(");
}

TEST_F(FormInput, ListAndComboSelection) {
    TListBox* list = Add<TListBox>(Form, 0, 0, 100, 80);  // 4 rows of 19 visible
    list->SetItemsText("one\ntwo\nthree\nfour\nfive\nsix");
    list->OnChange = TNotifyEvent::Bind<&TRecorder::Changed>(&Rec);
    // A row's y is the border of 1 plus 19 for each row above it, and 5 more lands inside the row:
    // 25 is in row 1.
    Click(Form, 10, 1 + 19 + 5);
    EXPECT_EQ(list->ItemIndex(), 1);
    Click(Form, 10, 1 + 19 + 5);  // the same item: no change
    Key(Form, vkDown);
    Key(Form, vkEnd);
    EXPECT_EQ(list->ItemIndex(), 5);
    // Inside the borders 78 pixels hold 4 whole rows, so showing item 5 at the bottom puts item 2
    // on top.
    EXPECT_EQ(list->TopIndex(), 2);  // scrolled into view
    // The wheel call carries no position and goes to the control under the mouse, so the mouse is
    // moved over the list first.
    Form->MouseMove({}, 10, 10);
    Form->MouseWheel({}, 120);
    EXPECT_EQ(list->TopIndex(), 0);
    // The first click, Down and End each changed the selection; the repeated click and the
    // scrolling did not.
    EXPECT_EQ(Rec.Log, (std::vector<std::string>{"change", "change", "change"}));
    list->SetItemIndex(9);  // out of range: ignored
    EXPECT_EQ(list->ItemIndex(), 5);

    Rec.Log.clear();
    TComboBox* combo = Add<TComboBox>(Form, 150, 10, 100, 22);
    combo->SetItemsText("red\ngreen\nblue");
    combo->OnChange = TNotifyEvent::Bind<&TRecorder::Changed>(&Rec);
    Click(Form, 160, 20);
    ASSERT_TRUE(combo->DroppedDown());
    // The list opens right under the combo box, at 10 + 22 = 32, with three rows of 19 and a
    // border of 1 above and below.
    EXPECT_EQ(combo->ListBox()->BoundsRect(), (TRectF{150, 32, 250, 32 + 3 * 19 + 2}));
    Click(Form, 160, 32 + 1 + 2 * 19 + 5);  // "blue"
    EXPECT_FALSE(combo->DroppedDown());
    EXPECT_EQ(combo->ItemIndex(), 2);
    EXPECT_EQ(combo->Text(), "blue");
    // The combo box still has the focus after the choice, so Up moves from item 2 to item 1 with
    // the list closed.
    Key(Form, vkUp);
    EXPECT_EQ(combo->Text(), "green");
    EXPECT_EQ(Rec.Log, (std::vector<std::string>{"change", "change"}));
}

}  // namespace

TEST_F(FormInput, CursorFollowsTheHoveredControlOrItsParent) {
    auto* panel = Add<TPanel>(Form, 0, 0, 200, 200);
    auto* inner = Add<TButton>(panel, 10, 10, 50, 50);
    auto* plain = Add<TButton>(Form, 220, 10, 50, 50);
    panel->SetCursor(crHandPoint);
    Form->MouseMove({}, 20, 20);
    EXPECT_EQ(Form->Hovered(), inner);
    EXPECT_EQ(Form->CurrentCursor(), crHandPoint);  // inherited from the panel
    inner->SetCursor(crArrow);
    // The mouse has not moved since the cursor was set, so CurrentCursor must not depend on a new
    // move.
    EXPECT_EQ(Form->CurrentCursor(), crArrow);
    Form->MouseMove({}, 230, 20);
    EXPECT_EQ(Form->Hovered(), plain);
    EXPECT_EQ(Form->CurrentCursor(), crDefault);
}

TEST_F(FormInput, HintShowsAfterTheRestingTime) {
    TSteppedClock clock(1000000000);
    // Declared after the clock, so it is destroyed first and never refers to a clock that is gone.
    // It has to be in place before the first move, which starts the resting time.
    TClockOverride over(clock);
    auto* a = Add<TButton>(Form, 10, 10, 50, 50);
    auto* b = Add<TButton>(Form, 100, 10, 50, 50);
    a->SetHint("Sword of the north");
    a->SetShowHint(true);
    b->SetHint("no hint shown");
    Form->MouseMove({}, 20, 20);
    // 499 and then 1 more pin the limit to exactly 500.
    clock.Advance(499);
    ProcessTimers();
    EXPECT_FALSE(Form->HintShowing());
    clock.Advance(1);
    ProcessTimers();
    ASSERT_TRUE(Form->HintShowing());
    TControl* box = Form->HintLabel();
    EXPECT_EQ(static_cast<TLabel*>(box->Components(0))->Text(), "Sword of the north");
    EXPECT_FLOAT_EQ(box->Position()->X(), 20.0f);
    // The hint appears 20 below the mouse, which rests at 20,20, so it does not lie under the
    // pointer.
    EXPECT_FLOAT_EQ(box->Position()->Y(), 40.0f);
    // The point 25,45 lies inside both the hint and a, so the answer shows that the hint is passed
    // over.
    EXPECT_EQ(Form->ObjectAtPoint({25.0f, 45.0f})->GetObject(), a);  // the hint takes no hits
    Form->MouseMove({}, 110, 20);  // another control without ShowHint
    EXPECT_FALSE(Form->HintShowing());
    clock.Advance(1000);
    ProcessTimers();
    EXPECT_FALSE(Form->HintShowing());
    Form->MouseMove({}, 20, 20);
    // The move before it has started a new wait, and the press must cancel that as well: even 1000
    // later no hint appears.
    Click(Form, 20, 20);  // a press puts the hint away
    clock.Advance(1000);
    ProcessTimers();
    EXPECT_FALSE(Form->HintShowing());
    a->Free();
    EXPECT_EQ(Form->Hovered(), nullptr);
}

}  // namespace InputTestFile

// Multi-select list boxes, the memo's caret and selection, and the scroll
// bars of the memo, the list box and the scroll box, driven through the
// form's input entry points.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "framework/forms/Edit.h"
#include "framework/forms/Forms.h"
#include "framework/forms/Layouts.h"
#include "framework/forms/ListBox.h"
#include "framework/forms/ScrollBar.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace TextListScrollTestFile {

namespace {

using namespace Fw;

const TShiftState Shift{TShiftStateItem::ssShift};
const TShiftState Ctrl{TShiftStateItem::ssCtrl};

class TCounter : public TObject {
public:
    int Count = 0;
    void Changed(TObject*) { ++Count; }
};

// AParent goes both to Create and to SetParent. The tests do not delete what they get back; only
// the form is freed, in TearDown.
template <typename T>
T* Add(TFmxObject* AParent, float AX, float AY, float AW, float AH) {
    T* c = Create<T>(AParent);
    c->SetParent(AParent);
    c->SetBounds(AX, AY, AW, AH);
    return c;
}

struct TControlsFixture : ::testing::Test {
    TForm* Form = nullptr;
    // A member of the fixture, so it still exists while TearDown frees the form whose controls may
    // have an event bound to it.
    TCounter Changes;
    void SetUp() override {
        Form = Create<TForm>(nullptr);
        Form->SetClientSize(400, 300);
    }
    void TearDown() override { Form->Free(); }

    // The left button counts as held in the press but no longer in the release, while AShift
    // applies to both. The coordinates are the form's, not the control's.
    void Click(float AX, float AY, TShiftState AShift = {}) {
        Form->MouseDown(TMouseButton::mbLeft, AShift + TShiftStateItem::ssLeft, AX, AY);
        Form->MouseUp(TMouseButton::mbLeft, AShift, AX, AY);
    }
    void Drag(float AX0, float AY0, float AX1, float AY1) {
        Form->MouseDown(TMouseButton::mbLeft, {TShiftStateItem::ssLeft}, AX0, AY0);
        Form->MouseMove({TShiftStateItem::ssLeft}, (AX0 + AX1) / 2, (AY0 + AY1) / 2);
        Form->MouseMove({TShiftStateItem::ssLeft}, AX1, AY1);
        Form->MouseUp(TMouseButton::mbLeft, {}, AX1, AY1);
    }
    // Sends a key press without a character; typed text goes through the form's TextInput instead.
    // No control is named, so a test must first move the focus by a click or SetFocus.
    void Key(std::uint16_t AKey, TShiftState AShift = {}) {
        char16_t ch = 0;
        Form->KeyDown(AKey, ch, AShift);
    }
};

// ------------------------------------------------------------ list box

using ListBoxSelection = TControlsFixture;

// The steps form one session: each starts from the selection, current item and run start that the
// one before left. The ctrl-click on b, for example, deselects it yet makes it the start of the
// next run, which is why shift-down then gives {1, 2}.
TEST_F(ListBoxSelection, ClicksAndKeysWithShiftAndCtrlSelectSeveralItems) {
    // Rows of 19 from y 1: item i is clicked at its middle.
    TListBox* list = Add<TListBox>(Form, 0, 0, 120, 200);
    list->SetItemsText("a\nb\nc\nd\ne\nf\ng");
    list->SetMultiSelect(true);
    list->OnChange = TNotifyEvent::Bind<&TCounter::Changed>(&Changes);
    // Row i covers 1 + 19i to 20 + 19i, so row(2) is 1 + 38 + 9 = 48, in the middle of 39 to 58.
    auto row = [](int AIndex) { return 1.0f + 19.0f * static_cast<float>(AIndex) + 9.0f; };
    const struct {
        const char* Step;
        std::function<void()> Do;
        std::vector<int> Selected;
        // Need not be a selected item, as after the ctrl-click on b. It is -1 when there is no
        // current item, as when the list shrinks to five items while item 6 is current.
        int Current;
    } steps[] = {
        {"click c", [&] { Click(10, row(2)); }, {2}, 2},
        {"shift-click f", [&] { Click(10, row(5), Shift); }, {2, 3, 4, 5}, 5},
        {"shift-click a: the run turns round its start", [&] { Click(10, row(0), Shift); }, {0, 1, 2}, 0},
        {"ctrl-click e adds it", [&] { Click(10, row(4), Ctrl); }, {0, 1, 2, 4}, 4},
        {"ctrl-click b drops it", [&] { Click(10, row(1), Ctrl); }, {0, 2, 4}, 1},
        {"shift-down runs from b", [&] { Key(vkDown, Shift); }, {1, 2}, 2},
        {"down selects the next alone", [&] { Key(vkDown); }, {3}, 3},
        {"ctrl-space toggles the current", [&] { Key(vkSpace, Ctrl); }, {}, 3},
        {"ctrl-a selects all", [&] { Key(vkA, Ctrl); }, {0, 1, 2, 3, 4, 5, 6}, 3},
        {"shift-end", [&] { Key(vkEnd, Shift); }, {3, 4, 5, 6}, 6},
        {"items removed take their selection", [&] { list->SetItemsText("a\nb\nc\nd\ne"); }, {3, 4}, -1},
        {"one selected after multi-select is off",
         [&] {
             // Items 1 and 3 are both selected here, so turning multi-select off has to choose:
             // the current item, 1, stays.
             list->SetItemIndex(1);
             list->SetSelected(3, true);
             list->SetMultiSelect(false);
         },
         {1},
         1},
        {"without it a ctrl-click selects just that item", [&] { Click(10, row(4), Ctrl); }, {4}, 4},
    };
    int changes = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.Step);
        s.Do();
        EXPECT_EQ(list->SelectedIndexes(), s.Selected);
        EXPECT_EQ(list->SelectedCount(), static_cast<int>(s.Selected.size()));
        EXPECT_EQ(list->ItemIndex(), s.Current);
        // Asks for at least one more call, not exactly one, since a step with several setter calls
        // may notify more than once.
        EXPECT_GT(Changes.Count, changes) << "OnChange fired";
        changes = Changes.Count;
    }
    // A click that changes nothing fires nothing.
    Click(10, row(4));
    EXPECT_EQ(Changes.Count, changes);
}

TEST_F(ListBoxSelection, TheScrollBarPagesAndDragsWithoutSelecting) {
    TListBox* list = Add<TListBox>(Form, 0, 0, 120, 97);  // 5 rows of 19 visible
    list->SetItemsText("0\n1\n2\n3\n4");
    EXPECT_FALSE(list->ScrollBar().Shown()) << "the items fit";
    list->SetItemsText("0\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n13\n14\n15\n16\n17\n18\n19");
    ASSERT_TRUE(list->ScrollBar().Shown());
    const TRectF track = list->ScrollBar().Track();
    EXPECT_EQ(track, (TRectF{109, 1, 119, 96}));
    // Five of 20 items make the thumb a quarter of the track, 23.75 of 95. At the top it ends at
    // 24.75, so the click at 90 is well below it.
    EXPECT_NEAR(list->ScrollBar().Thumb().Height(), 95.0f * 5 / 20, 0.01f);

    Click(114, 90);  // below the thumb: a page on
    EXPECT_EQ(list->TopIndex(), 5);
    Click(114, 2);  // above it: a page back
    EXPECT_EQ(list->TopIndex(), 0);
    EXPECT_EQ(list->ItemIndex(), -1) << "clicks on the bar select nothing";
    // The thumb dragged down to the end shows the last page.
    const float grab = list->ScrollBar().Thumb().Top + 3;
    // The drag of 200 is longer than the thumb's room of 71.25, so the list stops at its last top
    // index, 20 - 5 = 15.
    Drag(114, grab, 114, grab + 200);
    EXPECT_EQ(list->TopIndex(), 15);
    // Up by a third of the thumb's room: a third of the way back.
    const float room = track.Height() - list->ScrollBar().Thumb().Height();
    // A third of 71.25 is 23.75, which takes the top index from 15 to 10. The 3 below the thumb's
    // top keeps the press on the thumb, as a press beside it would page.
    Drag(114, list->ScrollBar().Thumb().Top + 3, 114, list->ScrollBar().Thumb().Top + 3 - room / 3);
    EXPECT_EQ(list->TopIndex(), 10);
    EXPECT_FALSE(list->ScrollBar().Dragging());
}

// ------------------------------------------------------------ memo

using MemoEditing = TControlsFixture;

// The steps are one editing session, so each expected text and caret builds on the one before.
// Positions count characters, not bytes: with its Ü, two bytes in UTF-8, the first line still ends
// at 11.
TEST_F(MemoEditing, TypingAndKeysWorkAtTheCaretAcrossLines) {
    TMemo* memo = Add<TMemo>(Form, 0, 0, 300, 200);
    memo->OnChange = TNotifyEvent::Bind<&TCounter::Changed>(&Changes);
    memo->SetText("first line\nsecond\nthird");
    memo->SetFocus();
    const struct {
        const char* Step;
        std::function<void()> Do;
        std::string Text;
        TCaretPosition Caret;
        std::string Selected;
    } steps[] = {
        {"set text puts the caret at the start", [] {}, "first line\nsecond\nthird", {0, 0}, ""},
        {"type at the caret", [&] { Form->TextInput("Ü"); }, "Üfirst line\nsecond\nthird", {0, 1}, ""},
        {"end, right crosses into the next line",
         [&] {
             // End goes to {0, 11}; one step right from there passes the line break and lands on
             // {1, 0}.
             Key(vkEnd);
             Key(vkRight);
         },
         "Üfirst line\nsecond\nthird", {1, 0}, ""},
        {"back space joins the lines", [&] { Key(vkBack); }, "Üfirst linesecond\nthird", {0, 11}, ""},
        {"enter breaks it again", [&] { Key(vkReturn); }, "Üfirst line\nsecond\nthird", {1, 0}, ""},
        {"shift-down and shift-right select across the break",
         [&] {
             Key(vkDown, Shift);
             Key(vkRight, Shift);
         },
         "Üfirst line\nsecond\nthird", {2, 1}, "second\nt"},
        {"typing replaces the selection", [&] { Form->TextInput("X"); }, "Üfirst line\nXhird", {1, 1}, ""},
        {"up keeps the column as far as the line goes",
         [&] {
             // End puts the caret at {1, 5}, and up keeps column 5, so the selection starts after
             // the first five characters of the line above.
             Key(vkEnd);
             Key(vkUp, Shift);
         },
         "Üfirst line\nXhird", {0, 5}, "t line\nXhird"},
        {"delete removes the selection", [&] { Key(vkDelete); }, "Üfirs", {0, 5}, ""},
        {"delete at the end does nothing", [&] { Key(vkDelete); }, "Üfirs", {0, 5}, ""},
        {"inserted text with breaks", [&] { memo->InsertText("a\r\nb\nc"); }, "Üfirsa\nb\nc", {2, 1}, ""},
        {"ctrl-home, shift-ctrl-end selects all",
         [&] {
             Key(vkHome, Ctrl);
             Key(vkEnd, Shift + TShiftStateItem::ssCtrl);
         },
         "Üfirsa\nb\nc", {2, 1}, "Üfirsa\nb\nc"},
        {"the selection counts characters and line breaks",
         [&] {
             // This step presses nothing and looks at the selection the step before left: 6
             // characters, a break, b, a break and c make 10.
             EXPECT_EQ(memo->SelStart(), 0);
             EXPECT_EQ(memo->SelLength(), 10);
         },
         "Üfirsa\nb\nc", {2, 1}, "Üfirsa\nb\nc"},
        {"left ends the selection at its start", [&] { Key(vkLeft); }, "Üfirsa\nb\nc", {0, 0}, ""},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.Step);
        s.Do();
        EXPECT_EQ(memo->Text(), s.Text);
        EXPECT_EQ(memo->CaretPosition(), s.Caret);
        EXPECT_EQ(memo->SelText(), s.Selected);
    }
    // A read-only memo selects but takes no change.
    const int changes = Changes.Count;
    // Ctrl-A still works and leaves the whole text selected. Typing, back space or enter would
    // replace or remove it if they got through, so text and selection must both come out
    // unchanged.
    memo->SetReadOnly(true);
    Key(vkA, Ctrl);
    Form->TextInput("z");
    Key(vkBack);
    Key(vkReturn);
    EXPECT_EQ(memo->Text(), "Üfirsa\nb\nc");
    EXPECT_EQ(memo->SelText(), "Üfirsa\nb\nc");
    EXPECT_EQ(Changes.Count, changes);
}

// The text ends in a break, so it has a third, empty line. The clicks aim at a line's start or far
// behind its end, so the expected carets do not depend on letter widths.
TEST_F(MemoEditing, ClicksPutTheCaretAndDragsSelect) {
    TMemo* memo = Add<TMemo>(Form, 10, 10, 300, 200);
    memo->SetText("iiii\nwwww\n");
    // Lines of 15 from y 2, text from x 3.
    Click(10 + 3 + 0.5f, 10 + 2 + 15 + 7);
    EXPECT_EQ(Form->Focused(), memo);
    EXPECT_EQ(memo->CaretPosition(), (TCaretPosition{1, 0}));
    Click(10 + 290, 10 + 2 + 7);  // right of the first line's end
    EXPECT_EQ(memo->CaretPosition(), (TCaretPosition{0, 4}));
    // This is 148 below the first line's top, past three lines of 15, so the caret goes to the
    // last line, index 2.
    Click(10 + 100, 10 + 150);  // below the last line: the last line
    EXPECT_EQ(memo->CaretPosition(), (TCaretPosition{2, 0}));
    // The click before left the caret at {2, 0}, and the shift-click extends the selection from
    // there back to the start.
    Click(10 + 3 + 0.5f, 10 + 2 + 7, Shift);
    EXPECT_EQ(memo->SelText(), "iiii\nwwww\n");
    Drag(10 + 290, 10 + 2 + 7, 10 + 3 + 0.5f, 10 + 2 + 15 + 7);
    EXPECT_EQ(memo->SelText(), "\n");
    EXPECT_EQ(memo->SelStart(), 4);
}

// Less 2 above and below the text, 94 leaves 90, room for six lines of 15. Twelve lines therefore
// give top lines from 0 to 6.
TEST_F(MemoEditing, ScrollBarsShowForLongTextAndFollowTheCaret) {
    TMemo* memo = Add<TMemo>(Form, 0, 0, 200, 94);  // 6 lines of 15 visible
    memo->SetText("1\n2\n3\n4\n5\n6");
    EXPECT_FALSE(memo->VertScrollBar().Shown());
    EXPECT_FALSE(memo->HorzScrollBar().Shown());
    memo->SetText("1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12");
    ASSERT_TRUE(memo->VertScrollBar().Shown());
    EXPECT_FALSE(memo->HorzScrollBar().Shown());
    EXPECT_EQ(memo->VisibleLineCount(), 6);
    memo->SetFocus();
    Key(vkEnd, Ctrl);
    EXPECT_EQ(memo->TopLine(), 6) << "the caret's line is in view";
    Click(195, 5);  // above the thumb: a page back
    EXPECT_EQ(memo->TopLine(), 0);
    EXPECT_EQ(memo->CaretPosition(), (TCaretPosition{11, 2})) << "the bar does not move the caret";
    const TRectF thumb = memo->VertScrollBar().Thumb();
    // Half of the thumb's room is half of the six possible top line steps, hence 3.
    Drag(195, thumb.Top + 2, 195, thumb.Top + 2 + (memo->VertScrollBar().Track().Height() - thumb.Height()) / 2);
    EXPECT_EQ(memo->TopLine(), 3);

    // A line wider than the memo: a horizontal bar, one line fewer shown.
    memo->SetText(std::string(80, 'w') + "\n2\n3\n4\n5\n6");
    ASSERT_TRUE(memo->HorzScrollBar().Shown());
    // The horizontal bar takes 10 of the 90, which leaves five whole lines. Six lines then need
    // the vertical bar as well, though they would fit without the horizontal one.
    EXPECT_EQ(memo->VisibleLineCount(), 5);
    EXPECT_TRUE(memo->VertScrollBar().Shown());
    EXPECT_EQ(memo->HorzScrollBar().Track().Bottom, 93.0f);
    EXPECT_EQ(memo->VertScrollBar().Track().Bottom, 93.0f - ScrollBarSize);
}

// ------------------------------------------------------------ scroll box

using ScrollBoxBars = TControlsFixture;

TEST_F(ScrollBoxBars, BarsTakeTheMouseOverTheContentAndScrollIt) {
    TScrollBox* box = Add<TScrollBox>(Form, 0, 0, 200, 100);
    TControl* child = Add<TControl>(box, 0, 0, 150, 80);
    EXPECT_FALSE(box->VertScrollBar().Shown());
    EXPECT_FALSE(box->HorzScrollBar().Shown());
    // Wider than the box: the horizontal bar takes room, so the height no
    // longer fits either.
    child->SetSize(300, 95);
    ASSERT_TRUE(box->HorzScrollBar().Shown());
    ASSERT_TRUE(box->VertScrollBar().Shown());
    // Each bar takes 10 from the 200 x 100, so content of 300 x 95 can scroll by 300 - 190 = 110
    // across and 95 - 90 = 5 down.
    EXPECT_EQ(box->ViewSize(), (TSizeF{190, 90}));
    EXPECT_EQ(box->HorzScrollBar().Track(), (TRectF{0, 90, 190, 100}));

    // The bar lies over the child and takes the click.
    EXPECT_EQ(Form->ObjectAtPoint({100, 92}), static_cast<IControl*>(box));
    EXPECT_EQ(Form->ObjectAtPoint({100, 50}), static_cast<IControl*>(child));
    Click(185, 92);  // right of the thumb: a page on, as far as the content goes
    EXPECT_EQ(box->ViewportPosition().X, 110.0f);
    EXPECT_EQ(child->Position()->X(), -110.0f);
    Click(195, 88);  // below the vertical thumb
    EXPECT_EQ(box->ViewportPosition().Y, 5.0f);
    const TRectF thumb = box->HorzScrollBar().Thumb();
    // The drag goes far beyond the track's left end, and the position stops at 0.
    Drag(thumb.Left + 2, 95, thumb.Left + 2 - 500, 95);
    EXPECT_EQ(box->ViewportPosition().X, 0.0f);
    EXPECT_EQ(child->Position()->X(), 0.0f);
}

}  // namespace

}  // namespace TextListScrollTestFile

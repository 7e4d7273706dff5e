/*
 * Builds small control trees under a form and compares the rectangles, opacity and hit results
 * they yield with values worked out by hand. Layout tests set bounds, margins, alignment or
 * anchors and then read BoundsRect, which is relative to the parent; the state tests use absolute
 * rectangles, which add up the parents' offsets. Every control is created with the form as its
 * owner, so each test ends by freeing just the form.
 */
#include <gtest/gtest.h>

#include "framework/forms/Forms.h"
#include "framework/forms/Layouts.h"

namespace {

using namespace Fw;

// Width and Height are the size before alignment. A 1 marks a dimension the layout is expected to
// replace, such as the width of a Top child. Margins holds four distances, not a rectangle.
struct TAlignCase {
    TAlignLayout Align;
    float Width, Height;
    TRectF Margins;
    TRectF Expected;
};

// With padding 5 the room starts as (5, 5, 195, 95). MostTop uses 2 + 10 + 4 = 16 of its height,
// so Top begins at 21 and ends at 41. Bottom, Left and Right then leave (35, 41, 175, 85) for
// Client, and Center sits around that area's middle, (105, 63). Contents ignores the padding and
// the other children, and keeps only its own margins.
TEST(ControlLayout, AlignWithMarginsAndPadding) {
    TForm* form = Create<TForm>(nullptr);
    TControl* parent = Create<TControl>(form);
    parent->SetParent(form);
    parent->SetBounds(0, 0, 200, 100);
    parent->Padding()->SetRect({5, 5, 5, 5});
    // Processed most-first, then the edges, then the client and centred
    // kinds; each edge child takes its margins out of the remaining room.
    const TAlignCase cases[] = {
        {TAlignLayout::Client, 1, 1, {0, 0, 0, 0}, {35, 41, 175, 85}},
        {TAlignLayout::Top, 1, 20, {0, 0, 0, 0}, {5, 21, 195, 41}},
        {TAlignLayout::MostTop, 1, 10, {1, 2, 3, 4}, {6, 7, 192, 17}},
        {TAlignLayout::Bottom, 1, 10, {0, 0, 0, 0}, {5, 85, 195, 95}},
        {TAlignLayout::Left, 30, 1, {0, 0, 0, 0}, {5, 41, 35, 85}},
        {TAlignLayout::Right, 20, 1, {0, 0, 0, 0}, {175, 41, 195, 85}},
        {TAlignLayout::Center, 10, 10, {0, 0, 0, 0}, {100, 58, 110, 68}},
        {TAlignLayout::Contents, 1, 1, {1, 1, 1, 1}, {1, 1, 199, 99}},
    };
    // Filled in the order of cases, because the checks below pair the two by index.
    std::vector<TControl*> children;
    // Holds the layout until all children are in place, so the result comes from the finished set
    // and not from a half-built one.
    parent->BeginUpdate();
    for (const TAlignCase& c : cases) {
        TControl* child = Create<TControl>(form);
        child->SetParent(parent);
        child->SetSize(c.Width, c.Height);
        child->Margins()->SetRect(c.Margins);
        child->SetAlign(c.Align);
        children.push_back(child);
    }
    // An invisible aligned child takes no room.
    TControl* hidden = Create<TControl>(form);
    hidden->SetParent(parent);
    hidden->SetVisible(false);
    hidden->SetAlign(TAlignLayout::MostTop);
    parent->EndUpdate();
    for (std::size_t i = 0; i < children.size(); ++i) {
        EXPECT_EQ(children[i]->BoundsRect(), cases[i].Expected) << "case " << i;
    }

    // Growing the parent moves and stretches them again.
    parent->SetSize(300, 100);
    // The client's right edge is now 300 - 5 padding - 20 for the Right child = 275. The height is
    // unchanged, so the vertical edges stay.
    EXPECT_EQ(children[0]->BoundsRect(), (TRectF{35, 41, 275, 85}));
    form->Free();
}

TEST(ControlLayout, AnchorsKeepDistancesToTheParentsEdges) {
    TForm* form = Create<TForm>(nullptr);
    TControl* parent = Create<TControl>(form);
    parent->SetParent(form);
    parent->SetBounds(0, 0, 200, 100);
    TControl* stretched = Create<TControl>(form);
    stretched->SetParent(parent);
    stretched->SetBounds(10, 10, 20, 20);
    // Without akTop the height is kept and the control follows the bottom edge.
    stretched->SetAnchors({TAnchorKind::akLeft, TAnchorKind::akRight, TAnchorKind::akBottom});
    TControl* fixed = Create<TControl>(form);
    fixed->SetParent(parent);
    fixed->SetBounds(10, 10, 20, 20);
    parent->SetSize(300, 150);
    // The right edge was 170 from the parent's and the bottom 70. After the resize they lie at 300
    // - 170 = 130 and 150 - 70 = 80, and the kept height of 20 puts the top at 60.
    EXPECT_EQ(stretched->BoundsRect(), (TRectF{10, 60, 130, 80}));
    EXPECT_EQ(fixed->BoundsRect(), (TRectF{10, 10, 30, 30}));
    form->Free();
}

TEST(ControlLayout, GroupBoxChildrenSitAtTheirOwnMargins) {
    // The margins alone keep aligned children off the frame and the caption.
    TForm* form = Create<TForm>(nullptr);
    TGroupBox* box = Create<TGroupBox>(form);
    box->SetParent(form);
    box->SetBounds(0, 0, 200, 80);
    box->SetText("File");
    TControl* edit = Create<TControl>(form);
    edit->SetParent(box);
    edit->SetHeight(32);
    edit->Margins()->SetRect({8, 32, 8, 0});
    edit->SetAlign(TAlignLayout::MostTop);
    TControl* last = Create<TControl>(form);
    last->SetParent(box);
    last->SetHeight(20);
    last->Margins()->SetRect({8, 8, 8, 8});
    last->SetAlign(TAlignLayout::Bottom);
    EXPECT_EQ(box->Padding()->Rect(), (TRectF{0, 0, 0, 0}));
    EXPECT_EQ(edit->BoundsRect(), (TRectF{8, 32, 192, 64}));
    // The bottom edge is 80 - 8 = 72 and the height stays 20, although the first child already
    // reaches down to 64. Children may overlap when the room runs out; they are not shrunk to fit.
    EXPECT_EQ(last->BoundsRect(), (TRectF{8, 52, 192, 72}));
    // The content rectangle leaves room for the frame and caption, yet the children above were
    // placed from the box's full bounds.
    EXPECT_EQ(box->ContentRect(), (TRectF{1, 16, 199, 79}));
    form->Free();
}

TEST(ControlState, VisibilityOpacityAndHitTests) {
    TForm* form = Create<TForm>(nullptr);
    form->SetClientSize(200, 100);
    TControl* outer = Create<TControl>(form);
    outer->SetParent(form);
    outer->SetBounds(10, 10, 100, 80);
    outer->SetOpacity(0.5f);
    TControl* inner = Create<TControl>(form);
    inner->SetParent(outer);
    inner->SetBounds(20, 20, 30, 30);
    inner->SetOpacity(0.5f);
    TControl* glass = Create<TControl>(form);
    glass->SetParent(outer);
    glass->SetBounds(60, 20, 30, 30);
    glass->SetHitTest(false);

    // Opacities multiply down the tree: 0.5 * 0.5.
    EXPECT_FLOAT_EQ(inner->AbsoluteOpacity(), 0.25f);
    EXPECT_EQ(inner->AbsoluteRect(), (TRectF{30, 30, 60, 60}));
    EXPECT_FALSE(inner->IsVisible());  // the form is hidden
    form->Show();
    EXPECT_TRUE(inner->IsVisible());
    outer->SetVisible(false);
    EXPECT_FALSE(inner->IsVisible());
    EXPECT_EQ(form->ObjectAtPoint({35, 35}), nullptr);
    outer->SetVisible(true);

    EXPECT_EQ(form->ObjectAtPoint({35, 35}), static_cast<IControl*>(inner));
    // A control without hit test lets the point through to its parent.
    EXPECT_EQ(form->ObjectAtPoint({75, 35}), static_cast<IControl*>(outer));
    // The point is right of outer, which ends at x = 110, and the form itself is not reported as a
    // hit.
    EXPECT_EQ(form->ObjectAtPoint({150, 35}), nullptr);
    // Drops go only to controls that take them.
    TDragObject drag;
    EXPECT_EQ(outer->FindTarget({35, 35}, drag), nullptr);
    // The handler does nothing; having one assigned is enough to make the control a drop target.
    inner->OnDragDrop = TDragDropEvent(inner, [](TObject*, TObject*, const TDragObject&, const TPointF&) {});
    EXPECT_EQ(outer->FindTarget({35, 35}, drag), static_cast<IControl*>(inner));

    // Updates hold layout and repaint until the outermost end.
    form->Hide();
    form->Show();
    // Clears the repaint that showing the form requested, so the pending rectangle starts empty
    // for the checks below.
    Application().ProcessMessages();
    outer->BeginUpdate();
    outer->BeginUpdate();
    inner->Repaint();
    EXPECT_EQ(form->PendingRect().Width(), 0.0f);
    outer->EndUpdate();
    EXPECT_TRUE(outer->IsUpdating());
    outer->EndUpdate();
    EXPECT_FALSE(outer->IsUpdating());
    // The pending area is the whole of outer, the control whose update ended, not just inner's
    // (30, 30, 60, 60).
    EXPECT_EQ(form->PendingRect(), (TRectF{10, 10, 110, 90}));
    form->Free();
}

TEST(ControlState, UpdateRectIsCutByClippingAncestors) {
    TForm* form = Create<TForm>(nullptr);
    TControl* outer = Create<TControl>(form);
    outer->SetParent(form);
    outer->SetBounds(10, 10, 50, 50);
    TControl* inner = Create<TControl>(form);
    inner->SetParent(outer);
    inner->SetBounds(30, 30, 50, 50);
    EXPECT_EQ(inner->UpdateRect(), (TRectF{40, 40, 90, 90}));
    outer->SetClipChildren(true);
    // With clipping on, inner's rectangle is intersected with outer's (10, 10, 60, 60), so its
    // right and bottom edges drop from 90 to 60.
    EXPECT_EQ(inner->UpdateRect(), (TRectF{40, 40, 60, 60}));
    form->Free();
}

}  // namespace

/*
 * Implements the base of the visual controls: geometry, layout, painting, hit testing, focus and
 * events. Changes of place or size meet in SetBounds, which repaints the old and new areas, lays
 * out the children and tells the parent. AlignChildren places children through PlaceFromLayout,
 * whose FInLayout flag keeps them from starting the parent's layout again. Painting descends from
 * PaintInternal through PaintChildrenOf, limited by an update rectangle that is cached until
 * RecalcUpdateRect marks it stale. Handlers may free or move controls midway, so the longer walks
 * take a THold and check again after each call.
 */
#include "framework/forms/Controls.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "framework/core/ClassBuilder.h"
#include "framework/forms/Forms.h"

namespace Fw {

namespace {

// A cast by the class record. Layout walks every control's parents and
// children many times over; a failing dynamic_cast compares the names of a
// whole class tree each time, where the record is a short walk of pointers.
template <typename T, typename U>
T* ObjectAs(U* AObject) {
    // Null gives null. ClassInfo belongs to the plain class, so const is stripped from T first;
    // once the record matches, the static_cast needs no further check.
    if (AObject == nullptr || !AObject->InheritsFrom(std::remove_const_t<T>::ClassInfo())) return nullptr;
    return static_cast<T*>(AObject);
}

}  // namespace

// ---------------------------------------------------------------------------
// TBounds

void TBounds::SetRect(const TRectF& AValue) {
    // An equal rectangle stays silent. For margins and padding OnChange starts a layout, so this
    // also spares needless ones.
    if (FRect == AValue) return;
    FRect = AValue;
    OnChange(this);
}

void TBounds::Assign(TPersistent* ASource) {
    if (auto* source = dynamic_cast<TBounds*>(ASource)) {
        // Copies the rectangle only, never the source's OnChange, and goes through SetRect so that
        // the owner hears of a real change.
        SetRect(source->FRect);
        return;
    }
    TPersistent::Assign(ASource);
}

void TBounds::RegisterClass() {
    TClassBuilder<TBounds>("Fw.Controls")
        .Property("Left", &TBounds::Left, &TBounds::SetLeft).Default(0.0f)
        .Property("Top", &TBounds::Top, &TBounds::SetTop).Default(0.0f)
        .Property("Right", &TBounds::Right, &TBounds::SetRight).Default(0.0f)
        .Property("Bottom", &TBounds::Bottom, &TBounds::SetBottom).Default(0.0f);
}

// ---------------------------------------------------------------------------
// TPosition

void TPosition::SetPoint(const TPointF& AValue) {
    // Setting the same point again fires nothing, which keeps PositionChanged from running for no
    // move.
    if (FPoint.X == AValue.X && FPoint.Y == AValue.Y) return;
    FPoint = AValue;
    OnChange(this);
}

void TPosition::Assign(TPersistent* ASource) {
    if (auto* source = dynamic_cast<TPosition*>(ASource)) {
        SetPoint(source->FPoint);
        return;
    }
    TPersistent::Assign(ASource);
}

void TPosition::RegisterClass() {
    TClassBuilder<TPosition>("Fw.Types")
        .Property("X", &TPosition::X, &TPosition::SetX).Default(0.0f)
        .Property("Y", &TPosition::Y, &TPosition::SetY).Default(0.0f);
}

// ---------------------------------------------------------------------------
// TControl

TControl::TControl(TComponent* AOwner)
    : TFmxObject(AOwner), FPositionObject(new TPosition()), FMargins(new TBounds()), FPadding(new TBounds()) {
    // These objects can be edited on their own, as with Position.X, so their OnChange is what
    // carries such an edit back into the control's layout.
    FPositionObject->OnChange = TNotifyEvent::Bind<&TControl::PositionChanged>(this);
    FMargins->OnChange = TNotifyEvent::Bind<&TControl::MarginsChanged>(this);
    FPadding->OnChange = TNotifyEvent::Bind<&TControl::PaddingChanged>(this);
}

TControl::~TControl() = default;

void TControl::BeforeDestruction() {
    // The place the control leaves is painted again; the form forgets it
    // as focus, capture or hover.
    if (TForm* form = Form()) form->ControlGone(this);
    // A form that is itself being destroyed is not asked to paint the gap.
    if (FVisible && Form() != nullptr && !Form()->IsDestroying()) Repaint();
    TFmxObject::BeforeDestruction();
}

// Null when the parent is a form or another object that is no control. Loops that climb by this
// method end at the first such parent.
TControl* TControl::ParentControl() const { return ObjectAs<TControl>(Parent()); }

// Climbs through parents of whatever class, so an object between control and form that is no
// control does not hide the form, as it would with ParentControl.
TForm* TControl::Form() const {
    for (TFmxObject* p = Parent(); p != nullptr; p = p->Parent())
        if (auto* form = ObjectAs<TForm>(p)) return form;
    return nullptr;
}

TCanvas* TControl::Canvas() const {
    TForm* form = Form();
    return form != nullptr ? form->Canvas() : nullptr;
}

TSizeF TControl::ParentClientSize(const TFmxObject* AParent) {
    if (auto* control = ObjectAs<const TControl>(AParent)) return {control->Width(), control->Height()};
    if (auto* form = ObjectAs<const TForm>(AParent))
        return {static_cast<float>(form->ClientWidth()), static_cast<float>(form->ClientHeight())};
    // With no control or form as parent the size counts as zero, and anchor distances are then
    // measured from zero.
    return {0.0f, 0.0f};
}

// Sums the positions up the chain of parent controls: a control at (10, 5) in a panel at (100, 50)
// gets a translation by (110, 55). Absolute coordinates are thus those of the form's client area,
// with no scale or rotation.
TMatrix TControl::AbsoluteMatrix() const {
    float x = 0.0f, y = 0.0f;
    for (const TControl* c = this; c != nullptr; c = c->ParentControl()) {
        x += c->FPosition.X;
        y += c->FPosition.Y;
    }
    return TMatrix::CreateTranslation(x, y);
}

TPointF TControl::LocalToAbsolute(const TPointF& APoint) const {
    const TMatrix m = AbsoluteMatrix();
    // Only the translation cells are added, which is enough as long as AbsoluteMatrix builds
    // nothing but translations.
    return {APoint.X + m.m31, APoint.Y + m.m32};
}

TPointF TControl::AbsoluteToLocal(const TPointF& APoint) const {
    const TMatrix m = AbsoluteMatrix();
    return {APoint.X - m.m31, APoint.Y - m.m32};
}

TRectF TControl::AbsoluteRect() const {
    const TPointF p = LocalToAbsolute({0.0f, 0.0f});
    return {p.X, p.Y, p.X + FWidth, p.Y + FHeight};
}

void TControl::InvalidateParentLayout() {
    // The parent is placing this control right now; asking it to realign would start its layout
    // again from inside itself.
    if (FInLayout) return;
    if (TControl* parent = ParentControl()) {
        parent->Realign();
    } else if (auto* form = ObjectAs<TForm>(Parent())) {
        form->Realign();
    }
}

// An edit of the Position object arrives here and becomes a normal move with the size unchanged.
void TControl::PositionChanged(TObject*) {
    const TPointF p = FPositionObject->Point();
    SetBounds(p.X, p.Y, FWidth, FHeight);
}

void TControl::SetSize(float AWidth, float AHeight) { SetBounds(FPosition.X, FPosition.Y, AWidth, AHeight); }

void TControl::SetBounds(float AX, float AY, float AWidth, float AHeight) {
    // Negative sizes become 0 before the comparison, so asking an empty control for a width of -5
    // counts as no change.
    AWidth = std::max(AWidth, 0.0f);
    AHeight = std::max(AHeight, 0.0f);
    const bool moved = AX != FPosition.X || AY != FPosition.Y;
    const bool resized = AWidth != FWidth || AHeight != FHeight;
    if (!moved && !resized) return;
    // OnResize may free the control, its parent, its form: the rest of the
    // steps then find it off its parent and do nothing.
    const THold hold(this);
    // Invalidates the area being left, so it has to come before the fields change; the Repaint at
    // the end covers the new area.
    if (FVisible) Repaint();
    FPosition = {AX, AY};
    // SetPoint would fire OnChange and enter SetBounds again with the new size not yet stored.
    FPositionObject->SetPointNoChange(FPosition);
    FWidth = AWidth;
    FHeight = AHeight;
    // The cached rectangles of this control and of the controls below it were computed from the
    // old place.
    RecalcUpdateRect();
    // Only a place given from outside the layout sets the anchor distances. If the layout set them
    // too, a control squeezed to nothing in a small parent would not get its old width back when
    // the parent grows.
    if (!FInLayout) UpdateAnchorRules();
    if (resized) {
        // Children are laid out before OnResize, so its handler sees them in their new places.
        Realign();
        Resize();
    }
    // The room left for aligned siblings depends on this control's size, so a resize lays the
    // parent out again; a move alone does not.
    if (FAlign != TAlignLayout::None && resized) InvalidateParentLayout();
    // The parent is told of changes from outside only; those of its own layout it makes itself.
    if (!FInLayout)
        if (TControl* parent = ParentControl()) parent->ChildBoundsChanged(this);
    if (FVisible) Repaint();
}

// Gives the control a place on behalf of its parent's layout. The flag is cleared on an exception
// too, since a flag left set would keep later changes from reaching the parent.
void TControl::PlaceFromLayout(const TRectF& ARect) {
    FInLayout = true;
    try {
        SetBounds(ARect.Left, ARect.Top, ARect.Width(), ARect.Height());
    } catch (...) {
        FInLayout = false;
        throw;
    }
    FInLayout = false;
}

// Remembers how far the right and bottom edges are from the parent's: in a parent 200 wide, a
// control at 10 with width 50 has a right distance of 140. ApplyAnchors works from these when the
// parent's size changes.
void TControl::UpdateAnchorRules() {
    const TSizeF parent = ParentClientSize(Parent());
    FAnchorRight = parent.Width - (FPosition.X + FWidth);
    FAnchorBottom = parent.Height - (FPosition.Y + FHeight);
}

// A far edge anchored together with the near one stretches the control; anchored alone it moves
// it. With x 10, width 50, right distance 140 and a parent grown from 200 to 300, both anchors
// give width 150 and the right one alone gives x 110. Without the right or bottom anchor that axis
// stays as it is.
void TControl::ApplyAnchors(const TSizeF& AParentSize) {
    float x = FPosition.X, y = FPosition.Y, w = FWidth, h = FHeight;
    if (FAnchors.Contains(TAnchorKind::akRight)) {
        if (FAnchors.Contains(TAnchorKind::akLeft))
            w = AParentSize.Width - FAnchorRight - x;
        else
            x = AParentSize.Width - FAnchorRight - w;
    }
    if (FAnchors.Contains(TAnchorKind::akBottom)) {
        if (FAnchors.Contains(TAnchorKind::akTop))
            h = AParentSize.Height - FAnchorBottom - y;
        else
            y = AParentSize.Height - FAnchorBottom - h;
    }
    // A parent too small gives a negative size, cut to 0 here. The distances stay: width 150 at x
    // 10 with distance 40 becomes 0 in a parent of 30 and 150 again at 200.
    PlaceFromLayout({x, y, x + std::max(w, 0.0f), y + std::max(h, 0.0f)});
}

void TControl::SetAlign(TAlignLayout AValue) {
    if (FAlign == AValue) return;
    FAlign = AValue;
    InvalidateParentLayout();
}

void TControl::SetAnchors(TAnchors AValue) {
    FAnchors = AValue;
    // Measured from the present place, so a change of anchors does not move the control; it only
    // decides how later parent sizes act on it.
    UpdateAnchorRules();
}

// Margins lie outside the control and concern its parent's layout, while padding, below, concerns
// the layout of its own children.
void TControl::MarginsChanged(TObject*) { InvalidateParentLayout(); }
void TControl::PaddingChanged(TObject*) { Realign(); }

void TControl::Realign() {
    // Nothing is lost by leaving here: EndUpdate realigns when the count is back at zero.
    if (FUpdating > 0) return;
    AlignChildren(this, LocalRect(), FPadding->PaddingRect(LocalRect()));
}

// Places the visible children in two rounds: anchored ones against AWhole, then aligned ones kind
// by kind inside AContent, where each edge kind cuts its strip off what remains. In 200 by 100
// without margins, a Top child of height 20 takes the first 20 rows, a Left child of width 50 then
// runs from 20 to 100, and a Client child gets (50, 20, 200, 100).
void TControl::AlignChildren(TFmxObject* AParent, const TRectF& AWhole, const TRectF& AContent) {
    // The handlers the placing runs (OnResize) may free or move any of the
    // children, or the parent: one that left the parent is passed over.
    const THold walk(AParent, true);
    const auto placed = [AParent](const TControl* AChild) { return AChild->Parent() == AParent; };
    // A copy, because handlers run during the placing may change the parent's own child list.
    std::vector<TControl*> children;
    for (TFmxObject* child : AParent->ChildList())
        if (auto* c = ObjectAs<TControl>(child); c != nullptr && c->FVisible) children.push_back(c);
    const TSizeF parentSize{AWhole.Width(), AWhole.Height()};
    // Anchored children go by the whole parent; padding does not shift them.
    for (TControl* c : children)
        if (c->FAlign == TAlignLayout::None && placed(c)) c->ApplyAnchors(parentSize);

    TRectF r = AContent;
    // The order decides who gets the room: the Most kinds lie outside the plain edge kinds, and
    // Client comes after all eight edge kinds have cut their strips. From Horizontal on, the
    // remaining area is no longer reduced.
    static const TAlignLayout order[] = {
        TAlignLayout::MostTop, TAlignLayout::MostBottom, TAlignLayout::MostLeft, TAlignLayout::MostRight,
        TAlignLayout::Top, TAlignLayout::Bottom, TAlignLayout::Left, TAlignLayout::Right,
        TAlignLayout::Horizontal, TAlignLayout::Vertical, TAlignLayout::Client, TAlignLayout::Contents,
        TAlignLayout::Center, TAlignLayout::VertCenter, TAlignLayout::HorzCenter};
    for (TAlignLayout kind : order) {
        // Siblings of one alignment take their places in the order of their
        // positions (the nearest to the edge they go to first), then in child
        // order.
        std::vector<TControl*> same;
        // Gathered anew for each kind, so a child that a handler took away or realigned during an
        // earlier kind is seen as it is now.
        for (TControl* c : children)
            if (c->FAlign == kind && placed(c)) same.push_back(c);
        if (same.empty()) continue;
        switch (kind) {
            case TAlignLayout::MostTop:
            case TAlignLayout::Top:
                std::stable_sort(same.begin(), same.end(),
                                 [](TControl* a, TControl* b) { return a->FPosition.Y < b->FPosition.Y; });
                break;
            case TAlignLayout::MostBottom:
            case TAlignLayout::Bottom:
                std::stable_sort(same.begin(), same.end(), [](TControl* a, TControl* b) {
                    // Compares far edges, not positions: of two children ending at 100 and 80, the
                    // one ending at 100 goes to the bottom first, whatever their heights.
                    return a->FPosition.Y + a->FHeight > b->FPosition.Y + b->FHeight;
                });
                break;
            case TAlignLayout::MostLeft:
            case TAlignLayout::Left:
                std::stable_sort(same.begin(), same.end(),
                                 [](TControl* a, TControl* b) { return a->FPosition.X < b->FPosition.X; });
                break;
            case TAlignLayout::MostRight:
            case TAlignLayout::Right:
                std::stable_sort(same.begin(), same.end(), [](TControl* a, TControl* b) {
                    return a->FPosition.X + a->FWidth > b->FPosition.X + b->FWidth;
                });
                break;
            default: break;
        }
        for (TControl* c : same) {
            // Checked again just before placing, since a sibling's OnResize may have taken this
            // one out after the list was made.
            if (!placed(c)) continue;
            const TRectF& m = c->FMargins->Rect();
            // Edge kinds keep the size across their edge and are stretched along it, so only one
            // of the two is used for them.
            const float w = c->FWidth, h = c->FHeight;
            TRectF place{};
            switch (kind) {
                case TAlignLayout::MostTop:
                case TAlignLayout::Top:
                    place = {r.Left + m.Left, r.Top + m.Top, r.Right - m.Right, r.Top + m.Top + h};
                    // The strip includes both margins: from top 0, a height of 20 with margins of
                    // 5 is placed at 5 to 25 and the remaining area starts at 30.
                    r.Top += m.Top + h + m.Bottom;
                    break;
                case TAlignLayout::MostBottom:
                case TAlignLayout::Bottom:
                    place = {r.Left + m.Left, r.Bottom - m.Bottom - h, r.Right - m.Right, r.Bottom - m.Bottom};
                    // Mirrors the top case: the same strip comes off the lower end, so the next
                    // Bottom child lands above this one.
                    r.Bottom -= m.Top + h + m.Bottom;
                    break;
                case TAlignLayout::MostLeft:
                case TAlignLayout::Left:
                    place = {r.Left + m.Left, r.Top + m.Top, r.Left + m.Left + w, r.Bottom - m.Bottom};
                    r.Left += m.Left + w + m.Right;
                    break;
                case TAlignLayout::MostRight:
                case TAlignLayout::Right:
                    place = {r.Right - m.Right - w, r.Top + m.Top, r.Right - m.Right, r.Bottom - m.Bottom};
                    r.Right -= m.Left + w + m.Right;
                    break;
                case TAlignLayout::Horizontal:
                    // Keeps its own Y and height and stretches only in width; Vertical does the
                    // same with the axes exchanged.
                    place = {r.Left + m.Left, c->FPosition.Y, r.Right - m.Right, c->FPosition.Y + h};
                    break;
                case TAlignLayout::Vertical:
                    place = {c->FPosition.X, r.Top + m.Top, c->FPosition.X + w, r.Bottom - m.Bottom};
                    break;
                case TAlignLayout::Client:
                    // The area is not reduced afterwards, so several Client children are given the
                    // same area and lie over one another.
                    place = {r.Left + m.Left, r.Top + m.Top, r.Right - m.Right, r.Bottom - m.Bottom};
                    break;
                case TAlignLayout::Contents:
                    // Uses the whole parent, so neither padding nor the strips of edge children
                    // push it in.
                    place = {AWhole.Left + m.Left, AWhole.Top + m.Top, AWhole.Right - m.Right,
                             AWhole.Bottom - m.Bottom};
                    break;
                case TAlignLayout::Center: {
                    // Keeps its size and ignores its margins: width 50 in a remaining area of 200
                    // starts 75 in.
                    const float x = r.Left + (r.Width() - w) / 2.0f, y = r.Top + (r.Height() - h) / 2.0f;
                    place = {x, y, x + w, y + h};
                    break;
                }
                case TAlignLayout::VertCenter: {
                    // Centred in height only; in width it fills the remaining area less its
                    // margins. HorzCenter is the same with the axes exchanged.
                    const float y = r.Top + (r.Height() - h) / 2.0f;
                    place = {r.Left + m.Left, y, r.Right - m.Right, y + h};
                    break;
                }
                case TAlignLayout::HorzCenter: {
                    const float x = r.Left + (r.Width() - w) / 2.0f;
                    place = {x, r.Top + m.Top, x + w, r.Bottom - m.Bottom};
                    break;
                }
                // Not in the order list, so it does not come up here; such children were placed by
                // their anchors.
                case TAlignLayout::None: break;
            }
            // When strips or margins use up more than there is, the rectangle turns inside out; it
            // is folded to zero size at its left or top edge.
            if (place.Right < place.Left) place.Right = place.Left;
            if (place.Bottom < place.Top) place.Bottom = place.Top;
            c->PlaceFromLayout(place);
        }
    }
}

void TControl::SetVisible(bool AValue) {
    if (FVisible == AValue) return;
    // InvalidateRect ignores a hidden control, so the area is invalidated while the flag is still
    // true: here before hiding, below after showing.
    if (FVisible) Repaint();
    FVisible = AValue;
    // Layout skips hidden controls, so aligned siblings take over or give back the room.
    if (FAlign != TAlignLayout::None) InvalidateParentLayout();
    if (FVisible) Repaint();
}

bool TControl::IsVisible() const {
    for (const TFmxObject* p = this; p != nullptr; p = p->Parent()) {
        if (auto* c = ObjectAs<const TControl>(p)) {
            if (!c->FVisible) return false;
        } else if (auto* form = ObjectAs<const TForm>(p)) {
            // A form settles the answer by its own flag. A chain that ends without a form counts
            // as visible if none of its controls is hidden.
            return form->Visible();
        }
    }
    return true;
}

void TControl::SetOpacity(float AValue) {
    AValue = std::clamp(AValue, 0.0f, 1.0f);
    if (FOpacity == AValue) return;
    FOpacity = AValue;
    Repaint();
}

float TControl::AbsoluteOpacity() const {
    float opacity = FOpacity;
    // Opacities multiply: 0.5 inside a parent of 0.5 is painted at 0.25.
    for (const TControl* p = ParentControl(); p != nullptr; p = p->ParentControl()) opacity *= p->FOpacity;
    return opacity;
}

void TControl::SetClipChildren(bool AValue) {
    if (FClipChildren == AValue) return;
    FClipChildren = AValue;
    // Controls below this one are cut by its rectangle or not depending on this flag, so their
    // cached rectangles go stale as well.
    RecalcUpdateRect();
    Repaint();
}

void TControl::Repaint() { InvalidateRect(LocalRect()); }

void TControl::InvalidateRect(const TRectF& ARect) {
    // Requests made during an update are dropped, not queued; EndUpdate repaints the whole control
    // instead.
    if (FUpdating > 0 || !FVisible) return;
    TForm* form = Form();
    if (form == nullptr) return;
    const TPointF p = LocalToAbsolute({0.0f, 0.0f});
    TRectF r = ARect;
    r.Offset(p.X, p.Y);
    // Children outside a control that does not clip them are painted too.
    if (FClipChildren) r = TRectF::Intersect(r, UpdateRect());
    form->InvalidateRect(r);
}

// Cuts the control's rectangle by those ancestors that clip: one spanning 50 to 150 in a clipping
// parent of 0 to 120 keeps 50 to 120. Parents that do not clip leave it whole, even where it
// sticks out of them.
TRectF TControl::DoGetUpdateRect() {
    TRectF r = AbsoluteRect();
    for (TControl* p = ParentControl(); p != nullptr; p = p->ParentControl())
        if (p->FClipChildren) r = TRectF::Intersect(r, p->AbsoluteRect());
    return r;
}

TRectF TControl::UpdateRect() {
    // Computed on first use after being marked stale. A change to position, size, parent or an
    // ancestor's clipping has to mark it through RecalcUpdateRect, or painting goes on with the
    // old area.
    if (FRecalcUpdateRect) {
        FUpdateRect = DoGetUpdateRect();
        FRecalcUpdateRect = false;
    }
    return FUpdateRect;
}

void TControl::RecalcUpdateRect() {
    FRecalcUpdateRect = true;
    // The rectangles of descendants contain this control's position, so the mark is passed down.
    for (TFmxObject* child : ChildList())
        if (auto* c = ObjectAs<TControl>(child)) c->RecalcUpdateRect();
}

void TControl::PaintChildren(TCanvas* ACanvas, const TRectF& AUpdate) { PaintChildrenOf(this, ACanvas, AUpdate); }

void TControl::PaintChildrenOf(TFmxObject* AParent, TCanvas* ACanvas, const TRectF& AUpdate) {
    const THold walk(AParent, true);
    // By the class record: a 3D viewport's children are thousands of objects
    // that are no controls, and a failing dynamic_cast walks their whole
    // class tree.
    const TClass control = TControl::ClassInfo();
    const TChildList& children = AParent->ChildList();
    // The size is read anew on each turn because handlers may change the list. When the painted
    // child is gone, the index steps back so that its successor is not skipped; from 0 the
    // unsigned value wraps round and the ++i brings it to 0 again.
    for (std::size_t i = 0; i < children.size() && !walk.Gone(); ++i) {
        TFmxObject* child = children[i];
        if (!child->InheritsFrom(control)) continue;
        auto* c = static_cast<TControl*>(child);
        if (!c->FVisible) continue;
        c->PaintInternal(ACanvas, AUpdate);
        // The handlers may have taken children out or put others in: the
        // walk goes on after this one where it still is, else from its place.
        if (c->Parent() == AParent)
            i = static_cast<std::size_t>(c->Index());
        else
            --i;
    }
}

// Paints this control, then its children, then AfterPaint on top of them. AUpdate and the clip
// rectangles are in form coordinates, while Paint and OnPaint draw in the control's own, so the
// matrix is switched between the two.
void TControl::PaintInternal(TCanvas* ACanvas, const TRectF& AUpdate) {
    if (!FVisible || ACanvas == nullptr) return;
    // Paint and OnPaint may free the control, a sibling or a parent.
    const THold hold(this);
    const TCanvasSaveState saved = ACanvas->SaveState();
    // Kept because painting can nest, as when a handler calls PaintTo; the outer canvas is then
    // put back.
    TCanvas* const previousCanvas = FPaintCanvas;
    FPaintCanvas = ACanvas;
    try {
        const TMatrix base = saved.Matrix;
        const TMatrix local = AbsoluteMatrix();
        // Relative to the painting root: the canvas matrix already maps form
        // coordinates to pixels.
        ACanvas->SetMatrix(local * base);
        const TRectF own = TRectF::Intersect(UpdateRect(), AUpdate);
        if (!own.IsEmpty(0.0f)) {
            // The clip rectangle is in form coordinates, so it is set under the base matrix before
            // the local one returns for drawing.
            ACanvas->SetMatrix(base);
            ACanvas->IntersectClipRect(own);
            ACanvas->SetMatrix(local * base);
            Paint();
            OnPaint(this, ACanvas, LocalRect());
        }
        // Drops this control's clip, since children may reach outside a parent that does not clip
        // them.
        ACanvas->RestoreState(saved);
        // Children clip to this control only when it clips them.
        const TRectF childUpdate = FClipChildren ? TRectF::Intersect(AbsoluteRect(), AUpdate) : AUpdate;
        // Tested apart from the control's own area: children can be due for painting even when
        // nothing of the parent is.
        if (!childUpdate.IsEmpty(0.0f) && !hold.Gone()) PaintChildren(ACanvas, childUpdate);
        // The clip went with the restore above, so it is set once more for what is drawn over the
        // children.
        if (!own.IsEmpty(0.0f) && !hold.Gone()) {
            ACanvas->SetMatrix(base);
            ACanvas->IntersectClipRect(own);
            ACanvas->SetMatrix(local * base);
            AfterPaint();
        }
    } catch (...) {
        FPaintCanvas = previousCanvas;
        ACanvas->RestoreState(saved);
        throw;
    }
    FPaintCanvas = previousCanvas;
    ACanvas->RestoreState(saved);
}

void TControl::PaintTo(TCanvas* ACanvas, const TRectF& ARect) {
    // An empty control has nothing to draw, and its width and height are divisors below.
    if (ACanvas == nullptr || FWidth <= 0.0f || FHeight <= 0.0f) return;
    const TCanvasSaveState saved = ACanvas->SaveState();
    try {
        // Form coordinates of this control land on ARect.
        const TRectF abs = AbsoluteRect();
        // For a control of 80 by 22 at (110, 55) and a target of (0, 0, 160, 44) the scale is 2:
        // the corner (110, 55) moves to (0, 0) and then (190, 77) lands on (160, 44).
        const float sx = ARect.Width() / FWidth, sy = ARect.Height() / FHeight;
        const TMatrix toTarget = TMatrix::CreateTranslation(-abs.Left, -abs.Top) * TMatrix::CreateScaling(sx, sy) *
                                 TMatrix::CreateTranslation(ARect.Left, ARect.Top);
        ACanvas->SetMatrix(toTarget * saved.Matrix);
        const bool visible = FVisible;
        // PaintInternal returns at once for a hidden control, so the flag is raised for the time
        // of the painting and put back on both ways out. It is set directly, as SetVisible would
        // repaint and realign.
        FVisible = true;
        try {
            // This rectangle is already cut by clipping ancestors, so parts they hide stay out of
            // the picture.
            PaintInternal(ACanvas, UpdateRect());
        } catch (...) {
            FVisible = visible;
            throw;
        }
        FVisible = visible;
    } catch (...) {
        ACanvas->RestoreState(saved);
        throw;
    }
    ACanvas->RestoreState(saved);
}

// Locks the controls below as well, so their own layout and repaint requests wait too. Calls nest:
// two calls need two EndUpdate calls before work resumes.
void TControl::BeginUpdate() {
    ++FUpdating;
    for (TFmxObject* child : ChildList())
        if (auto* c = ObjectAs<TControl>(child)) c->BeginUpdate();
}

void TControl::EndUpdate() {
    // A call without a matching BeginUpdate changes nothing.
    if (FUpdating <= 0) return;
    // Children are released first; if they were still locked, the Realign below would resize them
    // without laying out their own children.
    for (TFmxObject* child : ChildList())
        if (auto* c = ObjectAs<TControl>(child)) c->EndUpdate();
    if (--FUpdating == 0) {
        Realign();
        Repaint();
    }
}

// At design time a control can be hit even with HitTest off, so that it can be picked.
bool TControl::CheckHitTest(bool AHitTest) const { return AHitTest || IsDesigning(); }

bool TControl::PointInObject(float AX, float AY) const {
    const TPointF p = AbsoluteToLocal({AX, AY});
    return LocalRect().Contains(p);
}

// Finds the topmost control under a point given in form coordinates, as AbsoluteToLocal expects.
// Children are tried from last to first, the reverse of the painting order, so the one painted on
// top wins.
IControl* TControl::ObjectAtPoint(const TPointF& AScreenPoint) {
    if (!FVisible) return nullptr;
    // A clipping control hides its children's outer parts, so a point outside it cannot hit them;
    // without clipping they are still asked.
    if (FClipChildren && !PointInObject(AScreenPoint.X, AScreenPoint.Y)) return nullptr;
    for (int i = ChildrenCount() - 1; i >= 0; --i) {
        auto* c = dynamic_cast<IControl*>(Children(i));
        if (c == nullptr || !c->GetVisible()) continue;
        if (IControl* r = c->ObjectAtPoint(AScreenPoint)) return r;
    }
    // Comes after the children, so a control with HitTest off is passed over while its children
    // can still be hit.
    if (PointInObject(AScreenPoint.X, AScreenPoint.Y) && CheckHitTest(FHitTest)) return this;
    return nullptr;
}

IControl* TControl::FindTarget(const TPointF& AScreenPoint, const TDragObject& AData) {
    if (!FVisible) return nullptr;
    for (int i = ChildrenCount() - 1; i >= 0; --i) {
        auto* c = dynamic_cast<IControl*>(Children(i));
        if (c == nullptr || !c->GetVisible()) continue;
        if (IControl* r = c->FindTarget(AScreenPoint, AData)) return r;
    }
    if (!FEnabled || !PointInObject(AScreenPoint.X, AScreenPoint.Y)) return nullptr;
    // A control without drag handlers is passed over, which lets the search go on to its siblings
    // and parents.
    if (!OnDragOver.Assigned() && !OnDragDrop.Assigned()) return nullptr;
    TDragOperation operation = TDragOperation::None;
    // OnDragOver runs during the search and names the operation it accepts. A control with an
    // OnDragDrop handler is a target even if the operation stays None.
    DragOver(AData, AbsoluteToLocal(AScreenPoint), operation);
    return operation != TDragOperation::None || OnDragDrop.Assigned() ? this : nullptr;
}

void TControl::Resize() { OnResize(this); }

void TControl::MouseDown(TMouseButton AButton, TShiftState AShift, float AX, float AY) {
    OnMouseDown(this, AButton, AShift, AX, AY);
}
void TControl::MouseMove(TShiftState AShift, float AX, float AY) { OnMouseMove(this, AShift, AX, AY); }
void TControl::MouseUp(TMouseButton AButton, TShiftState AShift, float AX, float AY) {
    OnMouseUp(this, AButton, AShift, AX, AY);
}
void TControl::MouseWheel(TShiftState AShift, int AWheelDelta, bool& AHandled) {
    OnMouseWheel(this, AShift, AWheelDelta, AHandled);
}
void TControl::Click() { OnClick(this); }
void TControl::DblClick() { OnDblClick(this); }
void TControl::DoMouseEnter() {
    // Set before the event, so that the handler and overrides that repaint after this call see the
    // new state.
    FIsMouseOver = true;
    OnMouseEnter(this);
}
void TControl::DoMouseLeave() {
    FIsMouseOver = false;
    OnMouseLeave(this);
}
void TControl::KeyDown(std::uint16_t& AKey, char16_t& AKeyChar, TShiftState AShift) {
    OnKeyDown(this, AKey, AKeyChar, AShift);
}
void TControl::KeyUp(std::uint16_t& AKey, char16_t& AKeyChar, TShiftState AShift) {
    OnKeyUp(this, AKey, AKeyChar, AShift);
}
void TControl::DoEnter() {
    // Repainted before the event because the handler may free the control.
    Repaint();
    OnEnter(this);
}
void TControl::DoExit() {
    Repaint();
    OnExit(this);
}

// One disabled parent disables the whole chain below it, whatever the control's own flag says.
bool TControl::AbsoluteEnabled() const {
    for (const TControl* c = this; c != nullptr; c = c->ParentControl())
        if (!c->FEnabled) return false;
    return true;
}

bool TControl::CanFocusNow() const {
    // Requiring a form here is what lets SetFocus use Form() without testing it again.
    if (!FCanFocus || Form() == nullptr || !AbsoluteEnabled()) return false;
    // The form itself may still be hidden (focus set before it is shown).
    for (const TControl* c = this; c != nullptr; c = c->ParentControl())
        if (!c->FVisible) return false;
    return true;
}

bool TControl::IsFocused() const {
    TForm* form = Form();
    return form != nullptr && form->Focused() == this;
}

void TControl::SetFocus() {
    if (!CanFocusNow()) return;
    Form()->SetFocused(this);
}
void TControl::DragOver(const TDragObject& AData, const TPointF& APoint, TDragOperation& AOperation) {
    OnDragOver(this, AData, APoint, AOperation);
}
void TControl::DragDrop(const TDragObject& AData, const TPointF& APoint) { OnDragDrop(this, AData, APoint); }

// Refreshes what was derived from the old parent: the cached rectangles and the anchor distances,
// which are measured from the present place, so the control keeps its position in the new parent.
void TControl::ParentChanged() {
    TFmxObject::ParentChanged();
    RecalcUpdateRect();
    UpdateAnchorRules();
    if (FAlign != TAlignLayout::None) InvalidateParentLayout();
    Repaint();
}

void TControl::DoAddObject(TFmxObject* AObject) {
    TFmxObject::DoAddObject(AObject);
    // Only an aligned child takes room from its siblings; others keep the place they have.
    if (auto* c = ObjectAs<TControl>(AObject); c != nullptr && c->FAlign != TAlignLayout::None) Realign();
}

void TControl::DoRemoveObject(TFmxObject* AObject) {
    auto* c = ObjectAs<TControl>(AObject);
    if (c != nullptr)
        if (TForm* form = Form()) form->ControlGone(c);
    // Has to happen while the child is still linked, since it finds the form and its absolute
    // place through its parents.
    if (c != nullptr && c->FVisible) c->Repaint();
    TFmxObject::DoRemoveObject(AObject);
    // Follows the removal, so the remaining children close the gap. A parent that is going away
    // itself skips the layout.
    if (c != nullptr && c->FAlign != TAlignLayout::None && !IsDestroying()) Realign();
}

void TControl::RegisterClass() {
    TClassBuilder<TControl>("Fw.Controls")
        .Property("Align", &TControl::Align, &TControl::SetAlign).Default(TAlignLayout::None)
        .Property("Anchors", &TControl::Anchors, &TControl::SetAnchors).Default(AnchorAlign)
        .Property("Visible", &TControl::Visible, &TControl::SetVisible).Default(true)
        .Property("Opacity", &TControl::Opacity, &TControl::SetOpacity).Default(1.0f)
        .Property("Enabled", &TControl::Enabled, &TControl::SetEnabled).Default(true)
        .Property("TabStop", &TControl::TabStop, &TControl::SetTabStop).Default(true)
        .Property("TabOrder", &TControl::TabOrder, &TControl::SetTabOrder).Default(-1)
        .Property("HitTest", &TControl::HitTest, &TControl::SetHitTest).Default(true)
        .Property("ClipChildren", &TControl::ClipChildren, &TControl::SetClipChildren).Default(false)
        .Property("Position", &TControl::Position, &TControl::SetPosition)
        .Property("Width", &TControl::Width, &TControl::SetWidth)
        .Property("Height", &TControl::Height, &TControl::SetHeight)
        .Property("Margins", &TControl::Margins, &TControl::SetMargins)
        .Property("Padding", &TControl::Padding, &TControl::SetPadding)
        .Property("Cursor", &TControl::Cursor, &TControl::SetCursor).Default(crDefault)
        .Property("Hint", &TControl::Hint, &TControl::SetHint)
        .Property("ShowHint", &TControl::ShowHint, &TControl::SetShowHint).Default(false)
        .Event("OnPaint", &TControl::OnPaint)
        .Event("OnResize", &TControl::OnResize)
        .Event("OnClick", &TControl::OnClick)
        .Event("OnDblClick", &TControl::OnDblClick)
        .Event("OnMouseDown", &TControl::OnMouseDown)
        .Event("OnMouseMove", &TControl::OnMouseMove)
        .Event("OnMouseUp", &TControl::OnMouseUp)
        .Event("OnMouseWheel", &TControl::OnMouseWheel)
        .Event("OnMouseEnter", &TControl::OnMouseEnter)
        .Event("OnMouseLeave", &TControl::OnMouseLeave)
        .Event("OnKeyDown", &TControl::OnKeyDown)
        .Event("OnKeyUp", &TControl::OnKeyUp)
        .Event("OnEnter", &TControl::OnEnter)
        .Event("OnExit", &TControl::OnExit)
        .Event("OnDragOver", &TControl::OnDragOver)
        .Event("OnDragDrop", &TControl::OnDragDrop);
}

void TControl::SetCursor(TCursor AValue) {
    FCursor = AValue;
    // The pointer may be over this control at the moment, so the form is told at once; without a
    // form the value is only stored.
    if (TForm* form = Form()) form->UpdateCursor();
}

}  // namespace Fw

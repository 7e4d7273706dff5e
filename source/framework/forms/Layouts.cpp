/*
 * Provides plain containers, painted shapes, a wrapping flow layout, a scrolling box and a
 * progress bar, all built on TControl. The shapes are filled row by row from spans that
 * RoundedSpan computes, and TCircle reuses the rectangle's painter with its own bounds and radii.
 * TFlowLayout places its children again after each change that reaches it, with a flag against
 * re-entry. TScrollBox scrolls by moving its children, so its content size is worked out from
 * their shifted positions plus the viewport, and its bars are laid out from that anew before they
 * are read, hit or painted. Setters reject unusable numbers, which keeps the painting arithmetic
 * valid.
 */
#include "framework/forms/Layouts.h"

#include <algorithm>
#include <cmath>

#include "framework/core/ClassBuilder.h"
#include "framework/forms/ControlPaint.h"
#include "framework/forms/ScrollBar.h"

namespace Fw {

namespace {

// The horizontal span of row APixelY (its centre) inside a rounded
// rectangle; false when the row misses it.
bool RoundedSpan(const TRectF& ARect, float ARx, float ARy, float APixelY, float& ALeft, float& ARight) {
    // Rows are judged at their centre. In a 10x10 rectangle at the origin with both radii 5, row 0
    // has y = 0.5, so dy = 4.5 and t = 0.9; the inset is 5 - 5 * sqrt(0.19), about 2.82, and the
    // span runs from 2.82 to 7.18.
    const float y = APixelY + 0.5f;
    // Returning here leaves ALeft and ARight untouched, so callers may read them only after a true
    // result.
    if (y < ARect.Top || y > ARect.Bottom || ARect.Width() <= 0.0f) return false;
    float inset = 0.0f;
    // Radii are capped at half a side, so that the curves of opposite corners cannot overlap.
    const float rx = std::min(ARx, ARect.Width() / 2.0f), ry = std::min(ARy, ARect.Height() / 2.0f);
    if (rx > 0.0f && ry > 0.0f) {
        float dy = 0.0f;
        if (y < ARect.Top + ry)
            dy = ARect.Top + ry - y;
        else if (y > ARect.Bottom - ry)
            dy = y - (ARect.Bottom - ry);
        if (dy > 0.0f) {
            // The cap at 1 keeps the value under the root from turning negative through rounding.
            const float t = std::min(dy / ry, 1.0f);
            inset = rx - rx * std::sqrt(1.0f - t * t);
        }
    }
    ALeft = ARect.Left + inset;
    ARight = ARect.Right - inset;
    return ARight > ALeft;
}

}  // namespace

// ---------------------------------------------------------------------------

TLayout::TLayout(TComponent* AOwner) : TControl(AOwner) { SetHitTest(false); }

void TLayout::RegisterClass() { TClassBuilder<TLayout>("Fw.Layouts"); }

TPanel::TPanel(TComponent* AOwner) : TControl(AOwner) { SetSize(120.0f, 100.0f); }

void TPanel::Paint() {
    TCanvas* canvas = PaintingCanvas();
    // The fill covers the whole area, so the frame has to be drawn after it.
    ControlPaint::Fill(canvas, LocalRect(), 0xFFF0F0F0u, AbsoluteOpacity());
    ControlPaint::Frame(canvas, LocalRect(), ControlPaint::BorderColor, AbsoluteOpacity());
}

void TPanel::RegisterClass() { TClassBuilder<TPanel>("Fw.Controls"); }

namespace {

// The caption's band and the frame's top line inside it.
constexpr float kGroupCaptionHeight = 16.0f;
// Half the caption's height, so the line meets the caption at its middle.
constexpr float kGroupFrameTop = 8.0f;

}  // namespace

TGroupBox::TGroupBox(TComponent* AOwner) : TControl(AOwner) { SetSize(120.0f, 100.0f); }

TRectF TGroupBox::ContentRect() const {
    const float w = Width(), h = Height();
    // A box of 120x100 gives {1, 16, 119, 99}. In a box smaller than its border the left and top
    // stay within its size, and the right and bottom do not go below zero.
    return {std::min(1.0f, w), std::min(kGroupCaptionHeight, h), std::max(w - 1.0f, 0.0f), std::max(h - 1.0f, 0.0f)};
}

void TGroupBox::SetText(const std::string& AValue) {
    if (FText == AValue) return;
    FText = AValue;
    Repaint();
}

void TGroupBox::Paint() {
    TCanvas* canvas = PaintingCanvas();
    const float opacity = AbsoluteOpacity();
    const TAlphaColor line = ControlPaint::BorderColor;
    const float top = kGroupFrameTop, w = Width(), h = Height();
    // The caption interrupts the top line.
    const float gapRight = FText.empty() ? 6.0f : std::min(12.0f + ControlPaint::TextWidth(canvas, FText, 12.0f), w);
    // With a caption 40 wide in a box 120 wide, gapRight is 52: the line runs from 0 to 6 and
    // resumes at 52, while the text starts at 9, which leaves 3 on either side of it. Without a
    // caption gapRight is 6 and the two pieces join. A caption too long for the box ends the gap
    // at w, so the right piece has no width.
    ControlPaint::Fill(canvas, {0.0f, top, std::min(6.0f, w), top + 1.0f}, line, opacity);
    ControlPaint::Fill(canvas, {gapRight, top, w, top + 1.0f}, line, opacity);
    ControlPaint::Fill(canvas, {0.0f, top, 1.0f, h}, line, opacity);
    ControlPaint::Fill(canvas, {w - 1.0f, top, w, h}, line, opacity);
    ControlPaint::Fill(canvas, {0.0f, h - 1.0f, w, h}, line, opacity);
    ControlPaint::Text(canvas, {9.0f, 0.0f, gapRight, kGroupCaptionHeight}, FText, ControlPaint::TextColor, 12.0f,
                       opacity);
}

void TGroupBox::RegisterClass() {
    TClassBuilder<TGroupBox>("Fw.StdCtrls").Property("Text", &TGroupBox::Text, &TGroupBox::SetText);
}

// ---------------------------------------------------------------------------
// TRectangle

TRectangle::TRectangle(TComponent* AOwner) : TControl(AOwner) { SetSize(50.0f, 50.0f); }

void TRectangle::SetFillColor(TAlphaColor AValue) {
    FFillColor = AValue;
    Repaint();
}
void TRectangle::SetStrokeColor(TAlphaColor AValue) {
    FStrokeColor = AValue;
    Repaint();
}
void TRectangle::SetStrokeThickness(float AValue) {
    // Written as a negated comparison so that NaN is refused along with negative numbers; the old
    // thickness then stays.
    if (!(AValue >= 0.0f) || AValue > 1000.0f) return;
    FStrokeThickness = AValue;
    Repaint();
}
void TRectangle::SetXRadius(float AValue) {
    if (!(AValue >= 0.0f)) return;
    FXRadius = AValue;
    Repaint();
}
void TRectangle::SetYRadius(float AValue) {
    if (!(AValue >= 0.0f)) return;
    FYRadius = AValue;
    Repaint();
}

void TRectangle::Paint() { PaintShape(LocalRect(), FXRadius, FYRadius); }

// Each pixel row is cut into stroke, fill and stroke by comparing the span of the outer shape with
// that of the shape inset by the stroke.
void TRectangle::PaintShape(const TRectF& outer, float AXRadius, float AYRadius) {
    TCanvas* canvas = PaintingCanvas();
    const float opacity = AbsoluteOpacity();
    // The stroke cannot be thicker than half the shape: a thickness of 60 on a 50x50 shape becomes
    // 25, the inner rectangle has no width left and every row is all stroke.
    const float t = std::min({FStrokeThickness, outer.Width() / 2.0f, outer.Height() / 2.0f});
    const TRectF inner{outer.Left + t, outer.Top + t, outer.Right - t, outer.Bottom - t};
    // The inner radii shrink by the stroke thickness, so the outline follows the curve; a radius
    // no larger than the stroke gives square inner corners.
    const float irx = std::max(AXRadius - t, 0.0f), iry = std::max(AYRadius - t, 0.0f);
    // Rounding outwards includes partly covered rows, and RoundedSpan then drops those whose
    // centre lies outside. With a top of 2.7 the loop starts at row 2, whose centre 2.5 is
    // skipped.
    const int first = static_cast<int>(std::floor(outer.Top)), rows = static_cast<int>(std::ceil(outer.Bottom));
    for (int row = first; row < rows; ++row) {
        const float y = static_cast<float>(row);
        float ol = 0, orr = 0, il = 0, ir = 0;
        if (!RoundedSpan(outer, AXRadius, AYRadius, y, ol, orr)) continue;
        // Without a stroke the inner span is simply the outer one, so the fill takes the whole
        // row.
        const bool hasInner = t > 0.0f ? RoundedSpan(inner, irx, iry, y, il, ir) : RoundedSpan(outer, AXRadius, AYRadius, y, il, ir);
        if (hasInner) {
            ControlPaint::Fill(canvas, {il, y, ir, y + 1.0f}, FFillColor, opacity);
            if (t > 0.0f) {
                ControlPaint::Fill(canvas, {ol, y, il, y + 1.0f}, FStrokeColor, opacity);
                ControlPaint::Fill(canvas, {ir, y, orr, y + 1.0f}, FStrokeColor, opacity);
            }
        } else if (t > 0.0f) {
            // Here the row lies in the shape but misses the inner one. For a 50x50 rectangle with
            // stroke 1 that is row 0, whose centre 0.5 is above the inner top of 1, and likewise
            // row 49.
            ControlPaint::Fill(canvas, {ol, y, orr, y + 1.0f}, FStrokeColor, opacity);
        }
    }
}

void TRectangle::RegisterClass() {
    TClassBuilder<TRectangle>("Fw.Objects")
        .Property("FillColor", &TRectangle::FillColor, &TRectangle::SetFillColor).Default(TAlphaColor{0xFFE0E0E0u})
        .Property("StrokeColor", &TRectangle::StrokeColor, &TRectangle::SetStrokeColor)
            .Default(TAlphaColor{0xFF000000u})
        .Property("StrokeThickness", &TRectangle::StrokeThickness, &TRectangle::SetStrokeThickness).Default(1.0f)
        .Property("XRadius", &TRectangle::XRadius, &TRectangle::SetXRadius).Default(0.0f)
        .Property("YRadius", &TRectangle::YRadius, &TRectangle::SetYRadius).Default(0.0f);
}

// ---------------------------------------------------------------------------
// TCircle

TCircle::TCircle(TComponent* AOwner) : TRectangle(AOwner) {}

void TCircle::Paint() {
    // The largest centred square: a control of 100x60 gives side 60 and the square {20, 0, 80, 60}
    // with radius 30. The inherited XRadius and YRadius play no part.
    const float side = std::min(Width(), Height());
    const float left = (Width() - side) / 2.0f, top = (Height() - side) / 2.0f;
    PaintShape({left, top, left + side, top + side}, side / 2.0f, side / 2.0f);
}

void TCircle::RegisterClass() { TClassBuilder<TCircle> builder("Fw.Objects"); }

// ---------------------------------------------------------------------------
// TFlowLayout

TFlowLayout::TFlowLayout(TComponent* AOwner) : TControl(AOwner) { SetHitTest(false); }

void TFlowLayout::SetHorizontalGap(float AValue) {
    if (!(AValue >= 0.0f)) return;
    FHorizontalGap = AValue;
    Flow();
}

void TFlowLayout::SetVerticalGap(float AValue) {
    if (!(AValue >= 0.0f)) return;
    FVerticalGap = AValue;
    Flow();
}

void TFlowLayout::Flow() {
    // Moving a child can come back here through ChildBoundsChanged, and the flag ends that
    // recursion. During an update the work is left to EndUpdate.
    if (FFlowing || IsUpdating()) return;
    FFlowing = true;
    try {
        const TRectF content = Padding()->PaddingRect(LocalRect());
        float x = content.Left, y = content.Top, rowHeight = 0.0f;
        bool rowEmpty = true;
        for (TFmxObject* child : ChildList()) {
            auto* c = dynamic_cast<TControl*>(child);
            // Hidden children take up no space, and aligned ones are left where they are.
            if (c == nullptr || !c->Visible() || c->Align() != TAlignLayout::None) continue;
            const TRectF& m = c->Margins()->Rect();
            const float w = m.Left + c->Width() + m.Right, h = m.Top + c->Height() + m.Bottom;
            // With a content width of 100, a gap of 10 and children 40 wide, the first two go to x
            // = 0 and 50; the third would end at 140 and wraps. The rowEmpty test lets a first
            // child wider than the content stay in the first row instead of leaving a blank one
            // above it.
            if (!rowEmpty && x + w > content.Right) {
                x = content.Left;
                y += rowHeight + FVerticalGap;
                rowHeight = 0.0f;
            }
            c->Position()->SetPoint({x + m.Left, y + m.Top});
            x += w + FHorizontalGap;
            rowHeight = std::max(rowHeight, h);
            rowEmpty = false;
        }
    } catch (...) {
        // Without this reset an exception would leave the flag set and block all later flows.
        FFlowing = false;
        throw;
    }
    FFlowing = false;
}

void TFlowLayout::EndUpdate() {
    // Updates can nest, so the children are placed only when this call ends the outermost one, not
    // on an inner or unmatched call.
    const bool updating = IsUpdating();
    TControl::EndUpdate();
    if (updating && !IsUpdating()) Flow();
}

void TFlowLayout::Resize() {
    TControl::Resize();
    Flow();
}

void TFlowLayout::ChildBoundsChanged(TControl* AChild) {
    TControl::ChildBoundsChanged(AChild);
    Flow();
}

void TFlowLayout::DoAddObject(TFmxObject* AObject) {
    // The inherited call comes first, so that Flow sees the new child in ChildList.
    TControl::DoAddObject(AObject);
    Flow();
}

void TFlowLayout::DoRemoveObject(TFmxObject* AObject) {
    TControl::DoRemoveObject(AObject);
    // While the layout is being destroyed, its remaining children are not worth placing.
    if (!IsDestroying()) Flow();
}

void TFlowLayout::RegisterClass() {
    TClassBuilder<TFlowLayout>("Fw.Layouts")
        .Property("HorizontalGap", &TFlowLayout::HorizontalGap, &TFlowLayout::SetHorizontalGap).Default(0.0f)
        .Property("VerticalGap", &TFlowLayout::VerticalGap, &TFlowLayout::SetVerticalGap).Default(0.0f);
}

// ---------------------------------------------------------------------------
// TScrollBox

TScrollBox::TScrollBox(TComponent* AOwner)
    : TControl(AOwner),
      FVertBar(std::make_unique<TScrollBarPart>(TOrientation::Vertical)),
      FHorzBar(std::make_unique<TScrollBarPart>(TOrientation::Horizontal)) {
    SetSize(200.0f, 200.0f);
    SetClipChildren(true);
}

TScrollBox::~TScrollBox() = default;

TSizeF TScrollBox::ContentSize() const {
    float w = 0.0f, h = 0.0f;
    for (TFmxObject* child : ChildList()) {
        auto* c = dynamic_cast<TControl*>(child);
        if (c == nullptr || !c->Visible()) continue;
        // Scrolling has moved the children by the viewport, so adding it back gives the unscrolled
        // extent: an edge at 300 stands at 200 after scrolling by 100, and 200 + 100 is 300 again.
        w = std::max(w, c->BoundsRect().Right + FViewport.X);
        h = std::max(h, c->BoundsRect().Bottom + FViewport.Y);
    }
    return {w, h};
}

TSizeF TScrollBox::ViewSize() const {
    // A bar along one edge narrows the other direction, which may then need
    // its bar too.
    const TSizeF content = ContentSize();
    bool vert = content.Height > Height(), horz = content.Width > Width();
    // A 200x200 box with content of 195x300 needs the vertical bar; if that leaves less than 195
    // across, the horizontal bar follows. One pass is enough, because a bar added here means both
    // are shown.
    if (vert && !horz) horz = content.Width > Width() - ScrollBarSize;
    if (horz && !vert) vert = content.Height > Height() - ScrollBarSize;
    return {std::max(Width() - (vert ? ScrollBarSize : 0.0f), 0.0f),
            std::max(Height() - (horz ? ScrollBarSize : 0.0f), 0.0f)};
}

// Nothing tells the bars when children or sizes change, so call this before reading Shown or
// Track, or passing them the mouse.
void TScrollBox::LayoutScrollBars() const {
    const TSizeF content = ContentSize();
    const TSizeF view = ViewSize();
    FVertBar->Update({view.Width, 0.0f, Width(), view.Height}, content.Height, view.Height, FViewport.Y);
    FHorzBar->Update({0.0f, view.Height, view.Width, Height()}, content.Width, view.Width, FViewport.X);
}

const TScrollBarPart& TScrollBox::VertScrollBar() const {
    LayoutScrollBars();
    return *FVertBar;
}

const TScrollBarPart& TScrollBox::HorzScrollBar() const {
    LayoutScrollBars();
    return *FHorzBar;
}

void TScrollBox::SetViewportPosition(const TPointF& AValue) {
    const TSizeF content = ContentSize();
    const TSizeF view = ViewSize();
    // The inner max keeps the upper bound from falling below zero, since std::clamp needs ordered
    // bounds. Content of 500 in a view of 200 allows 0 to 300.
    const TPointF p{std::clamp(AValue.X, 0.0f, std::max(content.Width - view.Width, 0.0f)),
                    std::clamp(AValue.Y, 0.0f, std::max(content.Height - view.Height, 0.0f))};
    const float dx = p.X - FViewport.X, dy = p.Y - FViewport.Y;
    // An unchanged position moves nothing, and MouseWheel reads that as not scrolled.
    if (dx == 0.0f && dy == 0.0f) return;
    FViewport = p;
    // The content moves the other way.
    for (TFmxObject* child : ChildList())
        if (auto* c = dynamic_cast<TControl*>(child); c != nullptr && c->Align() == TAlignLayout::None)
            c->Position()->SetPoint({c->Position()->X() - dx, c->Position()->Y() - dy});
    Repaint();
}

IControl* TScrollBox::ObjectAtPoint(const TPointF& AScreenPoint) {
    // The bars are painted over the children, so they are tested first; otherwise a child lying
    // beneath a bar would take the click.
    if (Visible() && CheckHitTest(HitTest()) && PointInObject(AScreenPoint.X, AScreenPoint.Y)) {
        LayoutScrollBars();
        const TPointF local = AbsoluteToLocal(AScreenPoint);
        if ((FVertBar->Shown() && FVertBar->Track().Contains(local)) ||
            (FHorzBar->Shown() && FHorzBar->Track().Contains(local)))
            return this;
    }
    return TControl::ObjectAtPoint(AScreenPoint);
}

void TScrollBox::MouseDown(TMouseButton AButton, TShiftState AShift, float AX, float AY) {
    // The inherited call can run handlers that free this box, so the hold is asked before any
    // member is touched.
    const THold hold(this);
    TControl::MouseDown(AButton, AShift, AX, AY);
    if (hold.Gone()) return;
    if (AButton != TMouseButton::mbLeft) return;
    LayoutScrollBars();
    float value = 0.0f;
    // The value counts only when the bar returns true, and the horizontal bar is asked only if the
    // vertical one declined.
    if (FVertBar->MouseDown({AX, AY}, value))
        SetViewportPosition({FViewport.X, value});
    else if (FHorzBar->MouseDown({AX, AY}, value))
        SetViewportPosition({value, FViewport.Y});
    Repaint();
}

void TScrollBox::MouseMove(TShiftState AShift, float AX, float AY) {
    TControl::MouseMove(AShift, AX, AY);
    float value = 0.0f;
    if (FVertBar->MouseMove({AX, AY}, value))
        SetViewportPosition({FViewport.X, value});
    else if (FHorzBar->MouseMove({AX, AY}, value))
        SetViewportPosition({value, FViewport.Y});
}

void TScrollBox::MouseUp(TMouseButton AButton, TShiftState AShift, float AX, float AY) {
    // The drag is ended before the inherited call, after which no member is used.
    if (FVertBar->Dragging() || FHorzBar->Dragging()) {
        FVertBar->MouseUp();
        FHorzBar->MouseUp();
        Repaint();
    }
    TControl::MouseUp(AButton, AShift, AX, AY);
}

void TScrollBox::MouseWheel(TShiftState AShift, int AWheelDelta, bool& AHandled) {
    TControl::MouseWheel(AShift, AWheelDelta, AHandled);
    if (AHandled) return;
    const TPointF before = FViewport;
    // A delta of 120 gives a step of 40 and -60 gives -20. A positive delta lowers the viewport
    // position, which scrolls towards the start.
    const float step = static_cast<float>(AWheelDelta) / 120.0f * 40.0f;
    if (AShift.Contains(TShiftStateItem::ssShift))
        SetViewportPosition({FViewport.X - step, FViewport.Y});
    else
        SetViewportPosition({FViewport.X, FViewport.Y - step});
    // At either end of the content the clamp leaves the viewport unchanged, so the event stays
    // unhandled.
    AHandled = FViewport.X != before.X || FViewport.Y != before.Y;
}

void TScrollBox::AfterPaint() {
    // Painting after the children puts the bars on top of them.
    LayoutScrollBars();
    const float opacity = AbsoluteOpacity();
    FVertBar->Paint(PaintingCanvas(), opacity);
    FHorzBar->Paint(PaintingCanvas(), opacity);
    // The corner between two bars.
    if (FVertBar->Shown() && FHorzBar->Shown())
        ControlPaint::Fill(PaintingCanvas(), {FVertBar->Track().Left, FHorzBar->Track().Top, Width(), Height()},
                           0xFFF0F0F0u, opacity);
}

void TScrollBox::RegisterClass() { TClassBuilder<TScrollBox>("Fw.Layouts"); }

// ---------------------------------------------------------------------------
// TProgressBar

TProgressBar::TProgressBar(TComponent* AOwner) : TControl(AOwner) {
    SetSize(100.0f, 20.0f);
    SetHitTest(false);
}

void TProgressBar::SetMin(float AValue) {
    if (!std::isfinite(AValue)) return;
    FMin = AValue;
    // Keeps FMin <= FValue <= FMax by pushing the other limit along: with a range of 0 to 100, a
    // new minimum of 150 makes maximum and value 150 too. SetMax does the same downwards.
    if (FMax < FMin) FMax = FMin;
    FValue = std::clamp(FValue, FMin, FMax);
    Repaint();
}

void TProgressBar::SetMax(float AValue) {
    if (!std::isfinite(AValue)) return;
    FMax = AValue;
    if (FMin > FMax) FMin = FMax;
    FValue = std::clamp(FValue, FMin, FMax);
    Repaint();
}

void TProgressBar::SetValue(float AValue) {
    // Only NaN is refused; an infinite value is clamped to the nearer limit.
    if (std::isnan(AValue)) return;
    AValue = std::clamp(AValue, FMin, FMax);
    // Compared after clamping, so setting 150 on a bar already at its maximum of 100 causes no
    // repaint.
    if (AValue == FValue) return;
    FValue = AValue;
    Repaint();
}

void TProgressBar::SetOrientation(TOrientation AValue) {
    FOrientation = AValue;
    Repaint();
}

TRectF TProgressBar::FilledRect() const {
    const TRectF inner{1.0f, 1.0f, std::max(Width() - 1.0f, 1.0f), std::max(Height() - 1.0f, 1.0f)};
    const float range = FMax - FMin;
    // An empty range counts as no progress and avoids dividing by zero. A horizontal bar of 100x20
    // at 25 of 0 to 100 has an inner width of 98, so the fill runs from 1 to 25.5.
    const float part = range > 0.0f ? (FValue - FMin) / range : 0.0f;
    if (FOrientation == TOrientation::Horizontal)
        return {inner.Left, inner.Top, inner.Left + inner.Width() * part, inner.Bottom};
    // Vertical bars grow from the bottom: 20x100 at a quarter is filled from 74.5 down to 99.
    return {inner.Left, inner.Bottom - inner.Height() * part, inner.Right, inner.Bottom};
}

void TProgressBar::Paint() {
    TCanvas* canvas = PaintingCanvas();
    const float opacity = AbsoluteOpacity();
    ControlPaint::Fill(canvas, LocalRect(), 0xFFE6E6E6u, opacity);
    ControlPaint::Frame(canvas, LocalRect(), 0xFFBCBCBCu, opacity);
    ControlPaint::Fill(canvas, FilledRect(), 0xFF06B025u, opacity);
}

// SetValue clamps to the range in force, so Min and Max must be set before Value: with Max still
// 100, a Value of 500 would be stored as 100.
void TProgressBar::RegisterClass() {
    TClassBuilder<TProgressBar>("Fw.StdCtrls")
        .Property("Orientation", &TProgressBar::Orientation, &TProgressBar::SetOrientation)
            .Default(TOrientation::Horizontal)
        .Property("Min", &TProgressBar::Min, &TProgressBar::SetMin).Default(0.0f)
        .Property("Max", &TProgressBar::Max, &TProgressBar::SetMax).Default(100.0f)
        .Property("Value", &TProgressBar::Value, &TProgressBar::SetValue).Default(0.0f);
}

}  // namespace Fw

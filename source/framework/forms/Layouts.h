#pragma once
// Containers and shapes: TLayout, TPanel, TGroupBox, TRectangle,
// TFlowLayout, TScrollBox, and TProgressBar.

#include <memory>
#include <string>

#include "framework/forms/Controls.h"

namespace Fw {

// An invisible container that lays out its children.
class TLayout : public TControl {
    FW_CLASS(TLayout, TControl)
public:
    explicit TLayout(TComponent* AOwner);
    static void RegisterClass();
};

// A flat grey panel with a thin border.
class TPanel : public TControl {
    FW_CLASS(TPanel, TControl)
public:
    explicit TPanel(TComponent* AOwner);
    static void RegisterClass();

protected:
    void Paint() override;
};

// A framed box with a caption on its top edge. It has no padding: aligned
// children keep clear of the frame and the caption by their own margins (a
// top margin of 16 or more clears the caption).
class TGroupBox : public TControl {
    FW_CLASS(TGroupBox, TControl)
public:
    explicit TGroupBox(TComponent* AOwner);
    const std::string& Text() const { return FText; }
    void SetText(const std::string& AValue);
    // The room inside the frame and below the caption (local coordinates):
    // a child within it crosses neither a line of the frame nor the caption.
    TRectF ContentRect() const;
    static void RegisterClass();

protected:
    void Paint() override;

private:
    std::string FText;
};

// A rectangle filled and stroked, its corners rounded by XRadius/YRadius.
class TRectangle : public TControl {
    FW_CLASS(TRectangle, TControl)
public:
    explicit TRectangle(TComponent* AOwner);

    TAlphaColor FillColor() const { return FFillColor; }
    void SetFillColor(TAlphaColor AValue);
    TAlphaColor StrokeColor() const { return FStrokeColor; }
    void SetStrokeColor(TAlphaColor AValue);
    float StrokeThickness() const { return FStrokeThickness; }
    void SetStrokeThickness(float AValue);
    float XRadius() const { return FXRadius; }
    void SetXRadius(float AValue);
    float YRadius() const { return FYRadius; }
    void SetYRadius(float AValue);

    static void RegisterClass();

protected:
    void Paint() override;
    // Fills and strokes AOuter (local coordinates) with rounded corners.
    void PaintShape(const TRectF& AOuter, float AXRadius, float AYRadius);

private:
    TAlphaColor FFillColor = 0xFFE0E0E0u;
    TAlphaColor FStrokeColor = 0xFF000000u;
    float FStrokeThickness = 1.0f;
    float FXRadius = 0.0f;
    float FYRadius = 0.0f;
};

// The largest circle centred in the control, filled and stroked as a
// rectangle is.
class TCircle : public TRectangle {
    FW_CLASS(TCircle, TRectangle)
public:
    explicit TCircle(TComponent* AOwner);
    static void RegisterClass();

protected:
    void Paint() override;
};

// Lays its children (not aligned ones) out left to right in rows, starting
// a new row where the next child would pass the right edge (less padding);
// HorizontalGap and VerticalGap separate them.
class TFlowLayout : public TControl {
    FW_CLASS(TFlowLayout, TControl)
public:
    explicit TFlowLayout(TComponent* AOwner);

    float HorizontalGap() const { return FHorizontalGap; }
    void SetHorizontalGap(float AValue);
    float VerticalGap() const { return FVerticalGap; }
    void SetVerticalGap(float AValue);
    // Places the children again.
    void Flow();
    // Children added or changed during an update are placed once, when it
    // ends.
    void EndUpdate() override;

    static void RegisterClass();

protected:
    void Resize() override;
    void ChildBoundsChanged(TControl* AChild) override;
    void DoAddObject(TFmxObject* AObject) override;
    void DoRemoveObject(TFmxObject* AObject) override;

private:
    float FHorizontalGap = 0.0f;
    float FVerticalGap = 0.0f;
    bool FFlowing = false;
};

class TScrollBarPart;

// A clipping box whose content (its children) scrolls vertically and
// horizontally by ViewportPosition; scroll bars show along the right and
// bottom edges while the content does not fit, over the children, and take
// the mouse there; the wheel scrolls (with Shift sideways).
class TScrollBox : public TControl {
    FW_CLASS(TScrollBox, TControl)
public:
    explicit TScrollBox(TComponent* AOwner);
    ~TScrollBox() override;

    // The size of the content: the children's extent.
    TSizeF ContentSize() const;
    TPointF ViewportPosition() const { return FViewport; }
    // Scrolls (kept within the content).
    void SetViewportPosition(const TPointF& AValue);
    // The part of the box the content shows in: the box less the bars.
    TSizeF ViewSize() const;
    // The bars as laid out for the current content.
    const TScrollBarPart& VertScrollBar() const;
    const TScrollBarPart& HorzScrollBar() const;

    IControl* ObjectAtPoint(const TPointF& AScreenPoint) override;
    void MouseDown(TMouseButton AButton, TShiftState AShift, float AX, float AY) override;
    void MouseMove(TShiftState AShift, float AX, float AY) override;
    void MouseUp(TMouseButton AButton, TShiftState AShift, float AX, float AY) override;
    void MouseWheel(TShiftState AShift, int AWheelDelta, bool& AHandled) override;

    static void RegisterClass();

protected:
    void AfterPaint() override;

private:
    void LayoutScrollBars() const;

    TPointF FViewport{0.0f, 0.0f};
    std::unique_ptr<TScrollBarPart> FVertBar, FHorzBar;
};

enum class TOrientation : std::uint8_t { Horizontal, Vertical };

// A bar filled in proportion of Value between Min and Max.
class TProgressBar : public TControl {
    FW_CLASS(TProgressBar, TControl)
public:
    explicit TProgressBar(TComponent* AOwner);

    float Min() const { return FMin; }
    void SetMin(float AValue);
    float Max() const { return FMax; }
    void SetMax(float AValue);
    float Value() const { return FValue; }
    // Kept between Min and Max.
    void SetValue(float AValue);
    TOrientation Orientation() const { return FOrientation; }
    void SetOrientation(TOrientation AValue);
    // The filled part in local coordinates (from the left, or the bottom
    // when vertical), inside a 1-pixel border.
    TRectF FilledRect() const;

    static void RegisterClass();

protected:
    void Paint() override;

private:
    float FMin = 0.0f;
    float FMax = 100.0f;
    float FValue = 0.0f;
    TOrientation FOrientation = TOrientation::Horizontal;
};

}  // namespace Fw

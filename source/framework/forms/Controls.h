#pragma once
// TControl: the 2D visual control of forms.
//
// A control sits at Position (in its parent's coordinates) with Width and
// Height; its parent is a form or another control. Children are laid out by
// Align (with the child's Margins and the parent's Padding) and, when not
// aligned, follow the parent's size by their Anchors. A control is visible
// when it and all its parents are; its absolute opacity multiplies the
// opacities of its 2D ancestors.
//
// Painting: Repaint/InvalidateRect mark the form's surface; the form paints
// the marked region at its next repaint (Application.ProcessMessages), each
// control with the canvas matrix set to its absolute position and the clip to
// its update rectangle: Paint, OnPaint, then the children.

#include <cstdint>
#include <functional>

#include "framework/controls3d/Controls3D.h"
#include "framework/core/Classes.h"
#include "framework/core/Events.h"
#include "framework/core/FmxObject.h"
#include "framework/graphics/Canvas.h"
#include "framework/math/Types.h"

namespace Fw {

class TForm;

// Cursor shapes besides crDefault (which is the parent's).
inline constexpr TCursor crArrow = -2;
inline constexpr TCursor crHandPoint = -21;

enum class TAlignLayout : std::uint8_t {
    None, Top, Left, Right, Bottom, MostTop, MostBottom, MostLeft, MostRight, Client, Contents, Center,
    VertCenter, HorzCenter, Horizontal, Vertical
};

enum class TAnchorKind : std::uint8_t { akLeft, akTop, akRight, akBottom };
using TAnchors = TSet<TAnchorKind>;
inline const TAnchors AnchorAlign{TAnchorKind::akLeft, TAnchorKind::akTop};

// Four distances (margins, padding); OnChange fires when one changes.
class TBounds : public TPersistent {
    FW_CLASS(TBounds, TPersistent)
public:
    TBounds() = default;
    explicit TBounds(const TRectF& ADefault) : FRect(ADefault), FDefault(ADefault) {}

    float Left() const { return FRect.Left; }
    float Top() const { return FRect.Top; }
    float Right() const { return FRect.Right; }
    float Bottom() const { return FRect.Bottom; }
    void SetLeft(float AValue) { SetRect({AValue, FRect.Top, FRect.Right, FRect.Bottom}); }
    void SetTop(float AValue) { SetRect({FRect.Left, AValue, FRect.Right, FRect.Bottom}); }
    void SetRight(float AValue) { SetRect({FRect.Left, FRect.Top, AValue, FRect.Bottom}); }
    void SetBottom(float AValue) { SetRect({FRect.Left, FRect.Top, FRect.Right, AValue}); }
    const TRectF& Rect() const { return FRect; }
    void SetRect(const TRectF& AValue);
    bool Empty() const { return FRect == TRectF{0, 0, 0, 0}; }
    // ARect less these distances on each side.
    TRectF PaddingRect(const TRectF& ARect) const {
        return {ARect.Left + FRect.Left, ARect.Top + FRect.Top, ARect.Right - FRect.Right, ARect.Bottom - FRect.Bottom};
    }
    void Assign(TPersistent* ASource) override;

    TNotifyEvent OnChange;

    static void RegisterClass();

private:
    TRectF FRect{0, 0, 0, 0};
    TRectF FDefault{0, 0, 0, 0};
};

// A 2D position with a change event (a control's Position).
class TPosition : public TPersistent {
    FW_CLASS(TPosition, TPersistent)
public:
    TPosition() = default;

    float X() const { return FPoint.X; }
    float Y() const { return FPoint.Y; }
    void SetX(float AValue) { SetPoint({AValue, FPoint.Y}); }
    void SetY(float AValue) { SetPoint({FPoint.X, AValue}); }
    TPointF Point() const { return FPoint; }
    // Fires OnChange when the point changed.
    void SetPoint(const TPointF& AValue);
    // Stores the point without any event.
    void SetPointNoChange(const TPointF& AValue) { FPoint = AValue; }
    void Assign(TPersistent* ASource) override;

    TNotifyEvent OnChange;

    static void RegisterClass();

private:
    TPointF FPoint{0.0f, 0.0f};
};

// 2D input events: sender, button, shift, x, y (the control's coordinates).
using TMouseEvent = TEvent<TObject*, TMouseButton, TShiftState, float, float>;
using TMouseMoveEvent = TEvent<TObject*, TShiftState, float, float>;
// Sender, canvas, the rectangle painted (the control's coordinates).
using TOnPaintEvent = TEvent<TObject*, TCanvas*, const TRectF&>;

class TControl : public TFmxObject, public IControl {
    FW_CLASS(TControl, TFmxObject)
public:
    explicit TControl(TComponent* AOwner);
    ~TControl() override;
    void BeforeDestruction() override;

    // IControl
    TFmxObject* GetObject() override { return this; }
    bool GetVisible() override { return FVisible; }
    // The child under the point (the topmost, last child first), else this
    // control when the point is inside it and it passes the hit test.
    IControl* ObjectAtPoint(const TPointF& AScreenPoint) override;
    // As ObjectAtPoint, among visible controls that handle drops.
    IControl* FindTarget(const TPointF& AScreenPoint, const TDragObject& AData) override;

    // --- geometry
    // The top left corner in the parent's coordinates; setting its point
    // moves the control.
    TPosition* Position() const { return FPositionObject.get(); }
    void SetPosition(TPosition* AValue) { FPositionObject->Assign(AValue); }
    float Width() const { return FWidth; }
    float Height() const { return FHeight; }
    void SetWidth(float AValue) { SetSize(AValue, FHeight); }
    void SetHeight(float AValue) { SetSize(FWidth, AValue); }
    void SetSize(float AWidth, float AHeight);
    void SetBounds(float AX, float AY, float AWidth, float AHeight);
    TRectF BoundsRect() const { return {FPosition.X, FPosition.Y, FPosition.X + FWidth, FPosition.Y + FHeight}; }
    // (0, 0, Width, Height).
    TRectF LocalRect() const { return {0.0f, 0.0f, FWidth, FHeight}; }
    // The local rectangle in the form's client coordinates.
    TRectF AbsoluteRect() const;
    // The translation from local to form coordinates.
    TMatrix AbsoluteMatrix() const;
    TPointF LocalToAbsolute(const TPointF& APoint) const;
    TPointF AbsoluteToLocal(const TPointF& APoint) const;
    // The part of the control that drawing may touch (local coordinates).
    virtual TRectF ClipRect() const { return LocalRect(); }

    // --- layout
    TAlignLayout Align() const { return FAlign; }
    void SetAlign(TAlignLayout AValue);
    TBounds* Margins() const { return FMargins.get(); }
    void SetMargins(TBounds* AValue) { FMargins->Assign(AValue); }
    TBounds* Padding() const { return FPadding.get(); }
    void SetPadding(TBounds* AValue) { FPadding->Assign(AValue); }
    TAnchors Anchors() const { return FAnchors; }
    void SetAnchors(TAnchors AValue);
    // Lays the children out again (nothing while updating).
    void Realign();

    // --- appearance
    bool Visible() const { return FVisible; }
    void SetVisible(bool AValue);
    // Visible and every parent control visible (and on a form, its form).
    bool IsVisible() const;
    float Opacity() const { return FOpacity; }
    void SetOpacity(float AValue);
    float AbsoluteOpacity() const;
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool AValue) { FEnabled = AValue; }
    bool HitTest() const { return FHitTest; }
    void SetHitTest(bool AValue) { FHitTest = AValue; }
    bool ClipChildren() const { return FClipChildren; }
    void SetClipChildren(bool AValue);
    bool AutoCapture() const { return FAutoCapture; }
    void SetAutoCapture(bool AValue) { FAutoCapture = AValue; }
    bool ShowHint() const { return FShowHint; }
    void SetShowHint(bool AValue) { FShowHint = AValue; }
    // Shown by the pointer after it rests 500 ms on the control (ShowHint).
    const std::string& Hint() const { return FHint; }
    void SetHint(const std::string& AValue) { FHint = AValue; }
    // The pointer's shape over the control (crDefault: the parent's).
    TCursor Cursor() const { return FCursor; }
    void SetCursor(TCursor AValue);

    // --- owner form and painting
    // The form this control is on (through the parent chain), or null.
    TForm* Form() const;
    // The canvas of the form's surface, or null off a form.
    TCanvas* Canvas() const;
    // Marks the whole control for painting (EndUpdate and Resize ask through
    // it too); a control that paints on a schedule of its own may defer it.
    virtual void Repaint();
    // Marks ARect (local coordinates) for painting.
    void InvalidateRect(const TRectF& ARect);
    // The region (form coordinates) the control paints into: by default its
    // absolute rectangle cut by the ancestors that clip their children.
    // Cached; RecalcUpdateRect marks it and the children's for recalculation.
    TRectF UpdateRect();
    void RecalcUpdateRect();
    // Paints the control and its children into ACanvas so that its local
    // rectangle lands on ARect (synchronous; the canvas need not be the
    // form's). The canvas scene must be open.
    void PaintTo(TCanvas* ACanvas, const TRectF& ARect);
    // The form's paint step: the control and its children where they meet
    // AUpdate (form coordinates).
    void PaintInternal(TCanvas* ACanvas, const TRectF& AUpdate);

    // Nested updates: layout and repaint wait for the outermost EndUpdate.
    virtual void BeginUpdate();
    virtual void EndUpdate();
    bool IsUpdating() const { return FUpdating > 0; }

    // --- hit testing
    // AHitTest, or true while the control is designed.
    virtual bool CheckHitTest(bool AHitTest) const;
    // Whether the form point lies inside the control.
    virtual bool PointInObject(float AX, float AY) const;

    // --- input, each fires its event
    virtual void MouseDown(TMouseButton AButton, TShiftState AShift, float AX, float AY);
    virtual void MouseMove(TShiftState AShift, float AX, float AY);
    virtual void MouseUp(TMouseButton AButton, TShiftState AShift, float AX, float AY);
    virtual void MouseWheel(TShiftState AShift, int AWheelDelta, bool& AHandled);
    virtual void Click();
    // A second click in quick succession (after its MouseDown with ssDouble).
    virtual void DblClick();
    // The pointer came over / left the control.
    virtual void DoMouseEnter();
    virtual void DoMouseLeave();
    // A key of the focused control: AKey a virtual key code (0 for a typed
    // character), AKeyChar a typed character (0 for a plain key). Handlers
    // set AKey and AKeyChar to 0 to consume the key.
    virtual void KeyDown(std::uint16_t& AKey, char16_t& AKeyChar, TShiftState AShift);
    virtual void KeyUp(std::uint16_t& AKey, char16_t& AKeyChar, TShiftState AShift);
    // The control got / lost the keyboard focus.
    virtual void DoEnter();
    virtual void DoExit();
    virtual void DragOver(const TDragObject& AData, const TPointF& APoint, TDragOperation& AOperation);
    virtual void DragDrop(const TDragObject& AData, const TPointF& APoint);

    // Events: plain values, replaceable at run time.
    TOnPaintEvent OnPaint;
    TNotifyEvent OnResize;
    TNotifyEvent OnClick;
    TMouseEvent OnMouseDown;
    TMouseMoveEvent OnMouseMove;
    TMouseEvent OnMouseUp;
    TMouseWheelEvent OnMouseWheel;
    TDragOverEvent OnDragOver;
    TDragDropEvent OnDragDrop;
    TNotifyEvent OnDblClick;
    TNotifyEvent OnMouseEnter;
    TNotifyEvent OnMouseLeave;
    TKeyEvent OnKeyDown;
    TKeyEvent OnKeyUp;
    TNotifyEvent OnEnter;
    TNotifyEvent OnExit;

    // --- focus
    // Whether the control takes the keyboard focus at all (off by default;
    // controls that take typing turn it on), and whether Tab stops on it.
    bool CanFocus() const { return FCanFocus; }
    void SetCanFocus(bool AValue) { FCanFocus = AValue; }
    bool TabStop() const { return FTabStop; }
    void SetTabStop(bool AValue) { FTabStop = AValue; }
    // The place among its siblings in the Tab order (-1: after the others,
    // in child order).
    int TabOrder() const { return FTabOrder; }
    void SetTabOrder(int AValue) { FTabOrder = AValue < -1 ? -1 : AValue; }
    // Whether the control can get the focus now: it can focus, is enabled
    // and visible with its parent controls, and is on a form.
    bool CanFocusNow() const;
    bool IsFocused() const;
    // Moves the form's focus here (nothing when it cannot focus now).
    void SetFocus();
    // Whether the pointer is over the control / a button was pressed on it
    // and is still held.
    bool IsMouseOver() const { return FIsMouseOver; }
    bool Pressed() const { return FPressed; }
    // Enabled and every parent control enabled.
    bool AbsoluteEnabled() const;

    // The parent as a control, or null (a form or nothing).
    TControl* ParentControl() const;

    // The parent's client size: a control's size or a form's client size.
    static TSizeF ParentClientSize(const TFmxObject* AParent);
    // Lays out the controls among AParent's children in AContent (the
    // parent's rectangle less its padding; AWhole without padding).
    static void AlignChildren(TFmxObject* AParent, const TRectF& AWhole, const TRectF& AContent);
    // Paints AParent's visible controls, first to last, where they meet
    // AUpdate (form coordinates). A handler may free or move any of them,
    // or AParent.
    static void PaintChildrenOf(TFmxObject* AParent, TCanvas* ACanvas, const TRectF& AUpdate);

    static void RegisterClass();

protected:
    // Draws the control in its local coordinates into PaintingCanvas(); the
    // canvas matrix and clip are set.
    virtual void Paint() {}
    // The canvas being painted (the form's, or the one PaintTo was given);
    // null outside painting.
    TCanvas* PaintingCanvas() const { return FPaintCanvas; }
    // After the children were painted.
    virtual void AfterPaint() {}
    // After Width or Height changed.
    virtual void Resize();
    // The update rectangle's computation (see UpdateRect).
    virtual TRectF DoGetUpdateRect();
    // A child control was moved or resized other than by this control's
    // alignment (containers that place their children themselves answer).
    virtual void ChildBoundsChanged(TControl* AChild) { (void)AChild; }

    void ParentChanged() override;
    void DoAddObject(TFmxObject* AObject) override;
    void DoRemoveObject(TFmxObject* AObject) override;

private:
    friend class TForm;
    void MarginsChanged(TObject*);
    void PositionChanged(TObject*);
    void PaddingChanged(TObject*);
    // Where the layout puts the control (no anchor rules updated).
    void PlaceFromLayout(const TRectF& ARect);
    // The distances to the parent's right and bottom that anchors keep.
    void UpdateAnchorRules();
    void ApplyAnchors(const TSizeF& AParentSize);
    void PaintChildren(TCanvas* ACanvas, const TRectF& AUpdate);
    void InvalidateParentLayout();

    TPointF FPosition{0.0f, 0.0f};
    TObjectPtr<TPosition> FPositionObject;
    float FWidth = 100.0f;
    float FHeight = 100.0f;
    TAlignLayout FAlign = TAlignLayout::None;
    TObjectPtr<TBounds> FMargins;
    TObjectPtr<TBounds> FPadding;
    TAnchors FAnchors = AnchorAlign;
    float FAnchorRight = 0.0f;
    float FAnchorBottom = 0.0f;
    bool FVisible = true;
    float FOpacity = 1.0f;
    bool FEnabled = true;
    bool FHitTest = true;
    bool FClipChildren = false;
    bool FAutoCapture = false;
    bool FShowHint = false;
    std::string FHint;
    TCursor FCursor = crDefault;
    bool FCanFocus = false;
    bool FTabStop = true;
    int FTabOrder = -1;
    bool FIsMouseOver = false;
    bool FPressed = false;
    int FUpdating = 0;
    bool FInLayout = false;
    bool FRecalcUpdateRect = true;
    TRectF FUpdateRect{0, 0, 0, 0};
    TCanvas* FPaintCanvas = nullptr;
};

}  // namespace Fw

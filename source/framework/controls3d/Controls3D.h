#pragma once
// The framework's 3D controls: TPosition3D (a point with change events) and
// TControl3D, the base of every object of a 3D scene.
//
// Transforms follow the row-vector convention of framework/math/Types3D.h:
//   local    = scaling(Scale) x rotation x translation(Position)
//   rotation = R(q), or T(-RotationCenter) x R(q) x T(RotationCenter)
//   absolute = local x absolute of the parent (when the parent is a 3D control)
// Scaling is left out while Scale is (1, 1, 1) within 1e-4, the translation
// while Position is (0, 0, 0) within 1e-3, the rotation while every
// RotationAngle is 0 within 1e-4 (which also resets the quaternion).
//
// The rotation is kept in a quaternion that the angle setters turn
// incrementally: changing an angle by d degrees multiplies the quaternion by
// the rotation of d about that axis, and the angles shown are brought into
// [0, 360). The absolute matrix and the absolute opacity are recalculated
// lazily after a change of the control or of any ancestor.
//
// Drawing: the viewport (or a parent's child rendering) calls RenderInternal,
// which sets the context's matrix and states, calls Render, then OnRender, then
// RenderChildren.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/core/Events.h"
#include "framework/core/FmxObject.h"
#include "framework/graphics/Context3D.h"
#include "framework/math/Types.h"
#include "framework/math/Types3D.h"
#include "framework/rtl/IndexedList.h"

namespace Fw {

class TControl3D;
class TCamera;
class TLight;
class TProxyObject;

// ---------------------------------------------------------------------------
// Input vocabulary of the controls' events.

enum class TMouseButton : std::uint8_t { mbLeft, mbRight, mbMiddle };
enum class TShiftStateItem : std::uint8_t {
    ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle, ssDouble, ssTouch, ssPen, ssCommand, ssHorizontal
};
using TShiftState = TSet<TShiftStateItem>;
enum class TDragMode : std::uint8_t { dmManual, dmAutomatic };
enum class TDragOperation : std::uint8_t { None, Move, Copy, Link };
using TCursor = std::int16_t;
inline constexpr TCursor crDefault = 0;

// What is being dragged: the source object or file names.
struct TDragObject {
    TObject* Source = nullptr;
    std::vector<std::string> Files;
};

using TRenderEvent = TEvent<TObject*, TContext3D*>;
// Sender, button, shift, x, y (viewport pixels), ray origin and direction.
using TMouseEvent3D = TEvent<TObject*, TMouseButton, TShiftState, float, float, const TVector3D&, const TVector3D&>;
using TMouseMoveEvent3D = TEvent<TObject*, TShiftState, float, float, const TVector3D&, const TVector3D&>;
// Sender, shift, wheel delta, handled.
using TMouseWheelEvent = TEvent<TObject*, TShiftState, int, bool&>;
// Sender, key code, key character (UTF-16 unit), shift.
using TKeyEvent = TEvent<TObject*, std::uint16_t&, char16_t&, TShiftState>;
using TDragEnterEvent = TEvent<TObject*, const TDragObject&, const TPointF&>;
using TDragOverEvent = TEvent<TObject*, const TDragObject&, const TPointF&, TDragOperation&>;
using TDragDropEvent = TEvent<TObject*, const TDragObject&, const TPointF&>;

// ---------------------------------------------------------------------------
// What every visual control (2D or 3D) offers the form: hit tests by screen
// point (the form's client pixels) and the search for a drop target.

class IControl {
public:
    virtual ~IControl() = default;
    virtual TFmxObject* GetObject() = 0;
    virtual bool GetVisible() = 0;
    // The control (this or a descendant) under the point, or null.
    virtual IControl* ObjectAtPoint(const TPointF& AScreenPoint) = 0;
    // The control under the point that accepts a drop of AData, or null.
    virtual IControl* FindTarget(const TPointF& AScreenPoint, const TDragObject& AData) = 0;
};

// ---------------------------------------------------------------------------
// The host of a 3D scene (the viewport). A 3D control finds it through its
// parent chain: the nearest ancestor that implements this interface.

class IViewport3D {
public:
    virtual ~IViewport3D() = default;

    // The viewport as a framework object.
    virtual TFmxObject* GetObject() = 0;
    // The context the scene is drawn with (null before one exists).
    virtual TContext3D* GetContext() = 0;
    // The camera the user set (may be null) and the camera in use.
    virtual TCamera* GetCamera() = 0;
    virtual void SetCamera(TCamera* ACamera) = 0;
    virtual TCamera* GetCurrentCamera() = 0;
    virtual bool GetUsingDesignCamera() = 0;
    virtual float GetViewportScale() = 0;
    // The lights of the scene, in the order they were added.
    virtual int GetLightCount() = 0;
    virtual TLight* GetLight(int AIndex) = 0;
    virtual void AddLight(TLight* ALight) = 0;
    virtual void RemoveLight(TLight* ALight) = 0;
    // Something changed: the scene needs drawing again.
    virtual void NeedRender() = 0;
    // A screen point in the viewport's own pixels.
    virtual TPointF ScreenToLocal(const TPointF& APoint) { return APoint; }
    // A 3D control of the scene, at any depth, left it (taken out, or on its
    // way to being freed) or joined it. A viewport that keeps pointers to
    // the scene's controls between frames lets go of one that left.
    virtual void ControlLeft(TControl3D* /*AControl*/) {}
    virtual void ControlJoined(TControl3D* /*AControl*/) {}
    // True when the viewport draws every 3D control of its scene itself,
    // from a list of its own: a control then never draws its children.
    virtual bool DrawsEveryControl() { return false; }
};

// ---------------------------------------------------------------------------

class TPosition3D : public TPersistent {
    FW_CLASS(TPosition3D, TPersistent)
public:
    TPosition3D() = default;
    explicit TPosition3D(const TPoint3D& ADefaultValue);

    float X() const { return FX; }
    float Y() const { return FY; }
    float Z() const { return FZ; }
    // A changed component fires its own event when assigned, else OnChange.
    void SetX(float AValue);
    void SetY(float AValue);
    void SetZ(float AValue);
    TPoint3D Point() const { return {FX, FY, FZ}; }
    // Fires OnChange when any component changed.
    void SetPoint(const TPoint3D& AValue);
    // Stores the point without any event.
    void SetPointNoChange(const TPoint3D& AValue);
    // (X, Y, Z, 1).
    TVector3D Vector() const { return {FX, FY, FZ, 1.0f}; }
    void SetVector(const TVector3D& AValue) { SetPoint(AValue.XYZ()); }

    // The value the control starts with; components equal to it are not stored.
    TPoint3D DefaultValue() const { return FDefaultValue; }
    void SetDefaultValue(const TPoint3D& AValue) { FDefaultValue = AValue; }
    bool Empty() const { return FX == 0.0f && FY == 0.0f && FZ == 0.0f; }

    // Takes the point of another TPosition3D (with OnChange).
    void Assign(TPersistent* ASource) override;
    void DefineProperties(TFiler& AFiler) override;

    TNotifyEvent OnChange;
    TNotifyEvent OnChangeX;
    TNotifyEvent OnChangeY;
    TNotifyEvent OnChangeZ;

    static void RegisterClass();

private:
    void Changed(const TNotifyEvent& AAxisEvent);

    float FX = 0.0f;
    float FY = 0.0f;
    float FZ = 0.0f;
    TPoint3D FDefaultValue{0.0f, 0.0f, 0.0f};
};

// ---------------------------------------------------------------------------
// The input and drag events of a 3D control live in one block, made when the
// first of them is set: a control without handlers (most objects of a scene)
// holds a null pointer in their place. Each of them (OnClick, ...) is used as
// the event itself: set, cleared with `= {}`, read, compared, tested and
// called the same way.

struct TControl3DEventBlock {
    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;
    TMouseEvent3D OnMouseDown;
    TMouseMoveEvent3D OnMouseMove;
    TMouseEvent3D OnMouseUp;
    TMouseWheelEvent OnMouseWheel;
    TNotifyEvent OnMouseEnter;
    TNotifyEvent OnMouseLeave;
    TKeyEvent OnKeyDown;
    TKeyEvent OnKeyUp;
    TDragEnterEvent OnDragEnter;
    TNotifyEvent OnDragLeave;
    TDragOverEvent OnDragOver;
    TDragDropEvent OnDragDrop;
    TNotifyEvent OnDragEnd;
};

class TControl3DEvents;

// One event of the block: member AIndex of TControl3DEvents (each takes one
// byte), the event kept in the block's member M.
template <typename E, E TControl3DEventBlock::*M, std::size_t AIndex>
class TControl3DEventSlot {
public:
    using TEventType = E;

    // Made only as a member of its control (so that `= {}` clears the event).
    explicit TControl3DEventSlot() = default;
    TControl3DEventSlot(const TControl3DEventSlot&) = delete;
    // Takes another control's handler.
    TControl3DEventSlot& operator=(TControl3DEventSlot& AOther) {
        Set(AOther.Get());
        return *this;
    }
    TControl3DEventSlot& operator=(const E& AValue) {
        Set(AValue);
        return *this;
    }

    E Get() const;
    operator E() const { return Get(); }
    bool Assigned() const { return Get().Assigned(); }
    explicit operator bool() const { return Assigned(); }
    TObject* Target() const { return Get().Target(); }
    typename E::TCode Code() const { return Get().Code(); }
    E Rebound(TObject* ANewTarget) const { return Get().Rebound(ANewTarget); }
    // Calls the handler; an unset event does nothing.
    template <typename... A>
    void operator()(A&&... AArgs) const {
        Get()(std::forward<A>(AArgs)...);
    }
    friend bool operator==(const TControl3DEventSlot& A, const E& B) { return A.Get() == B; }

private:
    void Set(const E& AValue);
};

class TControl3DEvents {
public:
    TControl3DEventSlot<TNotifyEvent, &TControl3DEventBlock::OnClick, 0> OnClick;
    TControl3DEventSlot<TNotifyEvent, &TControl3DEventBlock::OnDblClick, 1> OnDblClick;
    TControl3DEventSlot<TMouseEvent3D, &TControl3DEventBlock::OnMouseDown, 2> OnMouseDown;
    TControl3DEventSlot<TMouseMoveEvent3D, &TControl3DEventBlock::OnMouseMove, 3> OnMouseMove;
    TControl3DEventSlot<TMouseEvent3D, &TControl3DEventBlock::OnMouseUp, 4> OnMouseUp;
    TControl3DEventSlot<TMouseWheelEvent, &TControl3DEventBlock::OnMouseWheel, 5> OnMouseWheel;
    TControl3DEventSlot<TNotifyEvent, &TControl3DEventBlock::OnMouseEnter, 6> OnMouseEnter;
    TControl3DEventSlot<TNotifyEvent, &TControl3DEventBlock::OnMouseLeave, 7> OnMouseLeave;
    TControl3DEventSlot<TKeyEvent, &TControl3DEventBlock::OnKeyDown, 8> OnKeyDown;
    TControl3DEventSlot<TKeyEvent, &TControl3DEventBlock::OnKeyUp, 9> OnKeyUp;
    TControl3DEventSlot<TDragEnterEvent, &TControl3DEventBlock::OnDragEnter, 10> OnDragEnter;
    TControl3DEventSlot<TNotifyEvent, &TControl3DEventBlock::OnDragLeave, 11> OnDragLeave;
    TControl3DEventSlot<TDragOverEvent, &TControl3DEventBlock::OnDragOver, 12> OnDragOver;
    TControl3DEventSlot<TDragDropEvent, &TControl3DEventBlock::OnDragDrop, 13> OnDragDrop;
    TControl3DEventSlot<TNotifyEvent, &TControl3DEventBlock::OnDragEnd, 14> OnDragEnd;

protected:
    TControl3DEvents() = default;
    ~TControl3DEvents() = default;

private:
    template <typename E, E TControl3DEventBlock::*M, std::size_t AIndex>
    friend class TControl3DEventSlot;
    // Null until an event is set.
    std::unique_ptr<TControl3DEventBlock> FEventBlock;
};

template <typename E, E TControl3DEventBlock::*M, std::size_t AIndex>
E TControl3DEventSlot<E, M, AIndex>::Get() const {
    const auto* events = reinterpret_cast<const TControl3DEvents*>(reinterpret_cast<const char*>(this) - AIndex);
    return events->FEventBlock != nullptr ? (*events->FEventBlock).*M : E{};
}

template <typename E, E TControl3DEventBlock::*M, std::size_t AIndex>
void TControl3DEventSlot<E, M, AIndex>::Set(const E& AValue) {
    auto* events = reinterpret_cast<TControl3DEvents*>(reinterpret_cast<char*>(this) - AIndex);
    if (events->FEventBlock == nullptr) {
        if (AValue == E{}) return;
        events->FEventBlock = std::make_unique<TControl3DEventBlock>();
    }
    (*events->FEventBlock).*M = AValue;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// Each event finds the block from its own place among the members.
static_assert(offsetof(TControl3DEvents, OnClick) == 0 && offsetof(TControl3DEvents, OnDblClick) == 1 &&
              offsetof(TControl3DEvents, OnMouseDown) == 2 && offsetof(TControl3DEvents, OnMouseMove) == 3 &&
              offsetof(TControl3DEvents, OnMouseUp) == 4 && offsetof(TControl3DEvents, OnMouseWheel) == 5 &&
              offsetof(TControl3DEvents, OnMouseEnter) == 6 && offsetof(TControl3DEvents, OnMouseLeave) == 7 &&
              offsetof(TControl3DEvents, OnKeyDown) == 8 && offsetof(TControl3DEvents, OnKeyUp) == 9 &&
              offsetof(TControl3DEvents, OnDragEnter) == 10 && offsetof(TControl3DEvents, OnDragLeave) == 11 &&
              offsetof(TControl3DEvents, OnDragOver) == 12 && offsetof(TControl3DEvents, OnDragDrop) == 13 &&
              offsetof(TControl3DEvents, OnDragEnd) == 14);
#pragma GCC diagnostic pop

// ---------------------------------------------------------------------------

// A box in a space of a control's and the matrix that places that space in
// the scene.
struct TPlacedBox {
    TBoundingBox Box;
    TMatrix3D Matrix;
};

class TControl3D : public TFmxObject, public IControl, public TControl3DEvents {
    FW_CLASS(TControl3D, TFmxObject)
public:
    // IControl
    TFmxObject* GetObject() override { return this; }
    bool GetVisible() override { return FVisible; }
    // A 3D control accepts drops where it is hit and has a drop handler;
    // the children first, like ObjectAtPoint.
    IControl* FindTarget(const TPointF& AScreenPoint, const TDragObject& AData) override;

    explicit TControl3D(TComponent* AOwner);
    ~TControl3D() override;
    void BeforeDestruction() override;
    // A number no other 3D control made in this process has: it tells a
    // control from one made later at its address.
    std::uint64_t Serial() const { return FSerial; }

    // --- transform
    TPosition3D* Position() const { return FPosition.get(); }
    void SetPosition(TPosition3D* AValue) { FPosition->Assign(AValue); }
    TPosition3D* Scale() const { return FScale.get(); }
    void SetScale(TPosition3D* AValue) { FScale->Assign(AValue); }
    TPosition3D* RotationAngle() const { return FRotationAngle.get(); }
    void SetRotationAngle(TPosition3D* AValue) { FRotationAngle->Assign(AValue); }
    TPosition3D* RotationCenter() const { return FRotationCenter.get(); }
    void SetRotationCenter(TPosition3D* AValue) { FRotationCenter->Assign(AValue); }
    // The rotation. Setting it (normalised; a zero quaternion is no rotation)
    // derives RotationAngle (applied X, then Y, then Z as the angle setters
    // do) and rebuilds the local matrix. A component that is not a finite
    // number raises EArgumentException.
    TQuaternion3D Quaternion() const { return FQuaternion; }
    void SetQuaternion(const TQuaternion3D& AValue);
    // The angles last folded into the quaternion.
    TPoint3D SavedRotationAngle() const { return FSavedRotationAngle; }

    // Low-level state for code that keeps the transform itself (the engine's
    // scene objects): each stores the value without rebuilding anything.
    void SetQuaternionValue(const TQuaternion3D& AValue) { FQuaternion = AValue; }
    void SetSavedRotationAngle(const TPoint3D& AValue) { FSavedRotationAngle = AValue; }
    void SetLocalMatrixValue(const TMatrix3D& AValue) { FLocalMatrix = AValue; }

    // The local matrix from Position, Scale, RotationAngle and RotationCenter
    // (see the top of this file); then the absolute matrices are marked, the
    // child render order rebuilt and the control repainted.
    virtual void MatrixChanged(TObject* ASender);
    // Marks the absolute matrix (and opacity) of this control and of every 3D
    // control below it for recalculation.
    void RecalcAbsolute();
    void RecalcOpacity();

    const TMatrix3D& LocalMatrix() const { return FLocalMatrix; }
    const TMatrix3D& AbsoluteMatrix() const;
    const TMatrix3D& InvertAbsoluteMatrix() const;
    // Row 4 of the absolute matrix. Setting moves Position so that the control
    // lands there.
    TPoint3D AbsolutePosition() const;
    void SetAbsolutePosition(const TPoint3D& AValue);
    // Rows 1, 2 and 3 of the absolute matrix (the control's x, y, z axes).
    TVector3D AbsoluteLeft() const { return AbsoluteMatrix().M[0]; }
    TVector3D AbsoluteUp() const { return AbsoluteMatrix().M[1]; }
    TVector3D AbsoluteDirection() const { return AbsoluteMatrix().M[2]; }

    // Points (with translation) and vectors (without; W ignored and 0 in the
    // result) between the control's space and the scene's.
    TPoint3D LocalToAbsolute3D(const TPoint3D& APoint) const { return APoint * AbsoluteMatrix(); }
    TPoint3D AbsoluteToLocal3D(const TPoint3D& APoint) const { return APoint * InvertAbsoluteMatrix(); }
    TVector3D LocalToAbsoluteVector(const TVector3D& AVector) const;
    TVector3D AbsoluteToLocalVector(const TVector3D& AVector) const;

    // The box (+-Width/2, +-Height/2, +-Depth/2) in the control's space, and
    // the box enclosing its eight corners in the scene's space.
    TBoundingBox LocalBounds() const;
    TBoundingBox GlobalBounds() const;
    // Appends the boxes of what the control draws itself at run time, for a
    // view fitted to a scene (a light's shadow map): by default LocalBounds
    // placed by the absolute matrix. Dummies, cameras and lights, which draw
    // nothing then, append none.
    virtual void AddDrawnBoxes(std::vector<TPlacedBox>& ABoxes);

    // --- size and appearance
    float Width() const { return FWidth; }
    float Height() const { return FHeight; }
    float Depth() const { return FDepth; }
    virtual void SetWidth(float AValue);
    virtual void SetHeight(float AValue);
    virtual void SetDepth(float AValue);
    void SetSize(float AWidth, float AHeight, float ADepth);
    // Opacity in [0, 1] (clamped); the absolute opacity multiplies the
    // opacities of the 3D ancestors.
    float Opacity() const { return FOpacity; }
    virtual void SetOpacity(float AValue);
    float AbsoluteOpacity() const;
    bool Visible() const { return FVisible; }
    virtual void SetVisible(bool AValue);
    bool HitTest() const { return FHitTest; }
    virtual void SetHitTest(bool AValue) { FHitTest = AValue; }
    bool Locked() const { return FLocked; }
    void SetLocked(bool AValue) { FLocked = AValue; }
    // Drawn without blending (opaque objects are drawn before translucent ones).
    bool Opaque() const { return FOpaque; }
    virtual void SetOpaque(bool AValue);
    // Depth test and depth writes.
    bool ZWrite() const { return FZWrite; }
    void SetZWrite(bool AValue);
    // Both faces drawn.
    bool TwoSide() const { return FTwoSide; }
    void SetTwoSide(bool AValue);
    TProjection Projection() const { return FProjection; }
    virtual void SetProjection(TProjection AValue);
    TCursor Cursor() const { return FCursor; }
    void SetCursor(TCursor AValue) { FCursor = AValue; }
    TDragMode DragMode() const { return FDragMode; }
    void SetDragMode(TDragMode AValue) { FDragMode = AValue; }
    bool VisibleContextMenu() const { return FVisibleContextMenu; }
    void SetVisibleContextMenu(bool AValue) { FVisibleContextMenu = AValue; }

    // --- scene
    IViewport3D* Viewport() const { return FViewport; }
    // Gives this control and its 3D descendants their viewport.
    virtual void SetNewViewport(IViewport3D* AViewport);
    // The context drawn into: a temporary one while set, else the viewport's.
    TContext3D* Context() const;
    void SetTempContext(TContext3D* AContext) { FTempContext = AContext; }
    // Asks the viewport to draw again (nothing while updating or without one).
    void Repaint();

    // Nested updates: the child render order is rebuilt and the control
    // repainted when the outermost update ends. Applies to the 3D children too.
    virtual void BeginUpdate();
    virtual void EndUpdate();
    bool IsUpdating() const { return FUpdating > 0; }

    // --- drawing
    // Sets the context's matrix and render states, then Render, OnRender and
    // RenderChildren. Nothing without a context.
    void RenderInternal();
    // The 3D children in drawing order (opaque ones first), kept up to date
    // as children are added or removed (not while updating: then it is
    // rebuilt when the outermost update ends). A child that leaves, or is
    // freed by DeleteChildren, leaves the list at once, also while updating.
    // A child leaves it from anywhere in constant time.
    struct TRenderingPlace {
        static std::size_t& Of(TControl3D* AControl) { return AControl->FRenderingPlace; }
    };
    using TRenderingList = TIndexedList<TControl3D*, TRenderingPlace>;
    const TRenderingList& RenderingList() const { return FRenderingList; }
    // Builds the list anew from the children (nothing while updating).
    virtual void RebuildRenderingList();
    void ClearRenderingList() {
        FRenderingList.clear();
        FRenderingListWhole = false;
        ++FRenderingListChanges;
    }

    // --- hit testing
    // The ray in the control's space; the hit point (the nearest, t >= 0) is
    // reported in the scene's space.
    bool RayCastIntersect(const TPoint3D& ARayPos, const TPoint3D& ARayDir, TPoint3D& AIntersection);
    // The control under the screen point: the children first (the one with
    // the lowest index wins), then the control itself when it is visible,
    // drawn with the current pick projection and hit-testable, and nearer than
    // the current pick distance (which it then lowers).
    TControl3D* ObjectAtPoint(const TPointF& AScreenPoint) override;
    // The same with the pick ray and the hit point handed back.
    TControl3D* ObjectAtPointWithRay(const TPointF& AScreenPoint, TVector3D& ARayPos, TVector3D& ARayDir,
                                     TPoint3D& AIntersection);
    // AHitTest, or true while the control is designed and not locked (a
    // locked object is not picked in the designer).
    virtual bool CheckHitTest(bool AHitTest) const;

    // The process-wide pick state of one hit test (main thread).
    static float GlobalDistance() { return GGlobalDistance; }
    static void SetGlobalDistance(float AValue) { GGlobalDistance = AValue; }
    static TProjection GlobalProjection() { return GGlobalProjection; }
    static void SetGlobalProjection(TProjection AValue) { GGlobalProjection = AValue; }

    // --- input, called by the viewport; each fires its event.
    virtual void MouseDown3D(TMouseButton AButton, TShiftState AShift, float AX, float AY, const TVector3D& ARayPos,
                             const TVector3D& ARayDir);
    virtual void MouseMove3D(TShiftState AShift, float AX, float AY, const TVector3D& ARayPos,
                             const TVector3D& ARayDir);
    virtual void MouseUp3D(TMouseButton AButton, TShiftState AShift, float AX, float AY, const TVector3D& ARayPos,
                           const TVector3D& ARayDir);
    virtual void MouseWheel(TShiftState AShift, int AWheelDelta, bool& AHandled);
    virtual void KeyDown(std::uint16_t& AKey, char16_t& AKeyChar, TShiftState AShift);
    virtual void KeyUp(std::uint16_t& AKey, char16_t& AKeyChar, TShiftState AShift);
    virtual void Click();
    virtual void DblClick();
    virtual void DoMouseEnter();
    virtual void DoMouseLeave();
    virtual void DragEnter(const TDragObject& AData, const TPointF& APoint);
    virtual void DragOver(const TDragObject& AData, const TPointF& APoint, TDragOperation& AOperation);
    virtual void DragDrop(const TDragObject& AData, const TPointF& APoint);
    virtual void DragLeave();
    virtual void DragEnd();

    void DefineProperties(TFiler& AFiler) override;

    // Events (bound by stored forms by method name). OnRender is held here
    // (scene objects set it as they are made); the input and drag events
    // (OnClick ... OnDragEnd) come from TControl3DEvents.
    TRenderEvent OnRender;

    static void RegisterClass();

protected:
    // Draws the control itself; the context's matrix and states are set.
    virtual void Render() {}
    // Draws the visible 3D children from the render list (nothing under a
    // viewport that draws every control itself).
    virtual void RenderChildren();
    // Called after Width, Height or Depth changed.
    virtual void Resize3D() {}
    // The ray-cast hook behind RayCastIntersect; the base intersects the box of
    // LocalBounds.
    virtual bool DoRayCastIntersect(const TPoint3D& ARayPos, const TPoint3D& ARayDir, TPoint3D& AIntersection);

    void ParentChanged() override;
    void DoAddObject(TFmxObject* AObject) override;
    void DoInsertObject(int AIndex, TFmxObject* AObject) override;
    void DoRemoveObject(TFmxObject* AObject) override;
    void ChildDeleting(TFmxObject* AChild) override;

    // Rotation handlers of RotationAngle.
    void RotationChanged(TObject* ASender);
    void RotationXChanged(TObject*) { RotationAxisChanged(0); }
    void RotationYChanged(TObject*) { RotationAxisChanged(1); }
    void RotationZChanged(TObject*) { RotationAxisChanged(2); }
    void RotationAxisChanged(int AAxis);

    TObjectInPlace<TPosition3D> FPosition;
    TObjectInPlace<TPosition3D> FScale;
    TObjectInPlace<TPosition3D> FRotationAngle;
    TObjectInPlace<TPosition3D> FRotationCenter;
    TQuaternion3D FQuaternion = TQuaternion3D::Identity();
    TPoint3D FSavedRotationAngle{0.0f, 0.0f, 0.0f};
    TMatrix3D FLocalMatrix = TMatrix3D::Identity();

    float FWidth = 1.0f;
    float FHeight = 1.0f;
    float FDepth = 1.0f;
    float FOpacity = 1.0f;
    bool FVisible = true;
    bool FHitTest = true;
    bool FLocked = false;
    bool FOpaque = false;
    bool FZWrite = true;
    bool FTwoSide = false;
    TProjection FProjection = TProjection::Camera;
    TCursor FCursor = crDefault;
    TDragMode FDragMode = TDragMode::dmManual;
    bool FVisibleContextMenu = true;

    IViewport3D* FViewport = nullptr;
    TContext3D* FTempContext = nullptr;
    TRenderingList FRenderingList;
    int FUpdating = 0;

private:
    friend class TProxyObject;
    void ReadQuaternion(TReader& AReader);
    void WriteQuaternion(TWriter& AWriter);
    // Puts a child that just joined at AIndex of the children into the render
    // list where a rebuild would put it.
    void AddToRenderingList(TControl3D* AChild, int AIndex);

    static inline std::atomic<std::uint64_t> GSerials{1};
    std::uint64_t FSerial = GSerials.fetch_add(1, std::memory_order_relaxed);
    mutable TMatrix3D FAbsoluteMatrix = TMatrix3D::Identity();
    mutable TMatrix3D FInvAbsoluteMatrix = TMatrix3D::Identity();
    mutable bool FRecalcAbsolute = true;
    // While a proxy lends this control its place, a child whose absolute
    // matrix or opacity is worked out from it sets FReadWhileLent, so that
    // the proxy marks the children again when it gives the control's own
    // place back.
    bool FLent = false;
    mutable bool FReadWhileLent = false;
    mutable float FAbsoluteOpacity = 1.0f;
    mutable bool FRecalcOpacity = true;
    // Set by RecalcAbsolute once this control and every 3D control below it
    // are marked; whatever clears a mark below clears it too (reading an
    // absolute matrix or opacity clears the reader's and its parents'), so
    // marking a tree again stops where a marked part begins.
    mutable bool FBelowMarked = false;
    void UnmarkUpwards() const;
    // The render list is what RebuildRenderingList would make of the
    // children now (false after a rebuild was skipped or the list cleared).
    bool FRenderingListWhole = true;
    // Where this control is in its parent's render list.
    std::size_t FRenderingPlace = 0;
    // Counts the changes of the render list: drawing the children notices
    // one made by a child's drawing.
    std::uint32_t FRenderingListChanges = 0;
    // The children's drawings under way (innermost first), each with the
    // children that left the list since it began: a new child may take the
    // memory, and so the address, of one that was freed.
    struct TRenderWalk {
        TRenderWalk* Outer = nullptr;
        std::vector<const TControl3D*> Left;
    };
    TRenderWalk* FRenderWalk = nullptr;
    void NoteLeftDuringWalk(const TControl3D* AChild) {
        for (TRenderWalk* w = FRenderWalk; w != nullptr; w = w->Outer) w->Left.push_back(AChild);
    }

    static inline float GGlobalDistance = 65535.0f;
    static inline TProjection GGlobalProjection = TProjection::Camera;
};

// ---------------------------------------------------------------------------
// Helpers shared with the engine's text-form properties.

// "(" values "," ")" with the invariant format: each float widened to double
// and written with 15 significant digits ("0.70710676908493").
std::string FloatToText15(double AValue);
// Splits "(a,b,c)" into its values; false when the brackets are missing or a
// value is not a finite number.
bool ParseFloatTuple(std::string_view AText, std::vector<double>& AValues);

}  // namespace Fw

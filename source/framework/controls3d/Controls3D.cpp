/*
 * Implements the base control of the 3D scene tree: transform, opacity, drawing order, hit
 * testing, input events and streaming. Its position, scale and angle objects report changes
 * through events; the control then rebuilds its local matrix and marks the absolute matrices below
 * it as stale, to be worked out on the next read. Rotation is accumulated in a quaternion, and the
 * angles are kept beside it as the values shown and compared against. Child controls are drawn
 * from a list with the opaque ones first, patched or rebuilt as children change and walked from a
 * copy. The viewport is told when controls join, leave or need drawing.
 */
#include "framework/controls3d/Controls3D.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>
#include <string_view>
#include <type_traits>

#include "framework/controls3d/Objects3D.h"
#include "framework/core/ClassBuilder.h"
#include "framework/core/FormStreaming.h"
#include "framework/rtl/SysUtils.h"

namespace Fw {

namespace {

constexpr double DegToRad = std::numbers::pi / 180.0;
constexpr double RadToDeg = 180.0 / std::numbers::pi;

// Brought into [0, 360): whole turns subtracted, 360 added to a negative rest.
float NormalizeAngle(float AAngle) {
    // Worked in double to keep the rest accurate for large angles: 725 gives 5 and -90 gives 270.
    const double a = AAngle;
    double r = a - std::trunc(a / 360.0) * 360.0;
    if (r < 0.0) r += 360.0;
    // A negative rest so tiny that adding 360 rounds to 360 itself becomes 0.
    if (r >= 360.0) r -= 360.0;
    return static_cast<float>(r);
}

TPoint3D AxisOf(int AAxis) {
    switch (AAxis) {
        case 0: return {1.0f, 0.0f, 0.0f};
        case 1: return {0.0f, 1.0f, 0.0f};
        default: return {0.0f, 0.0f, 1.0f};
    }
}

// The angles (degrees) that the angle setters turn into AValue when X, Y and Z
// are applied in this order from no rotation: q = qx * qy * qz, whose
// row-vector matrix is Rz Ry Rx.
TPoint3D AnglesOfQuaternion(const TQuaternion3D& AValue) {
    // Rows of Rz Ry Rx:
    //   (cz cy,  sz cx + cz sy sx,  sz sx - cz sy cx)
    //   (-sz cy, cz cx - sz sy sx,  cz sx + sz sy cx)
    //   (sy,     -cy sx,            cy cx)
    // taken from the quaternion in double precision.
    const double x = AValue.ImagPart.X, y = AValue.ImagPart.Y, z = AValue.ImagPart.Z, w = AValue.RealPart;
    // These formulas hold for a unit quaternion, so the caller normalises first. Just the entries
    // that the angles need are computed.
    const double m11 = 1.0 - 2.0 * (y * y + z * z);
    const double m21 = 2.0 * (x * y - z * w);
    const double m22 = 1.0 - 2.0 * (x * x + z * z);
    const double m23 = 2.0 * (y * z + x * w);
    const double m31 = 2.0 * (x * z + y * w);
    const double m32 = 2.0 * (y * z - x * w);
    const double m33 = 1.0 - 2.0 * (x * x + y * y);
    // The first two rows of the first column are cz cy and -sz cy, so their length is the size of
    // cos y. It is not negative, which keeps y between -90 and 90 degrees.
    const double cy = std::hypot(m11, m21);
    double ax;
    double ay;
    double az;
    // Near a pole the four entries used for x and z shrink towards zero, and their atan2 would
    // return rounding noise.
    if (cy > 1e-5) {
        ay = std::atan2(m31, cy);
        // The common factor cos y is positive here and cancels inside atan2, leaving the sine and
        // cosine of x; the z line works the same way.
        ax = std::atan2(-m32, m33);
        az = std::atan2(-m21, m11);
    } else {
        // At a pole the z turn folds into x: with cz = 1 the second row is (0, cx, sx).
        ay = m31 > 0.0 ? std::numbers::pi / 2 : -std::numbers::pi / 2;
        az = 0.0;
        // A quarter turn about Y has m31 = 1, m23 = 0 and m22 = 1, which gives the angles (0, 90,
        // 0).
        ax = std::atan2(m23, m22);
    }
    // A negative angle comes out as its positive equal, so -30 is returned as 330.
    return {NormalizeAngle(static_cast<float>(ax * RadToDeg)), NormalizeAngle(static_cast<float>(ay * RadToDeg)),
            NormalizeAngle(static_cast<float>(az * RadToDeg))};
}

TQuaternion3D AxisRotation(int AAxis, float ADegrees) {
    return TQuaternion3D::Create(AxisOf(AAxis), static_cast<float>(ADegrees * DegToRad));
}

}  // namespace

// ---------------------------------------------------------------------------
// Text of value tuples.

std::string FloatToText15(double AValue) {
    if (std::isnan(AValue)) return "NAN";
    if (std::isinf(AValue)) return AValue < 0 ? "-INF" : "INF";
    char buf[64];
    // Fifteen significant digits show a float's own rounding: 0.1f is written as
    // 0.100000001490116.
    auto r = std::to_chars(buf, buf + sizeof buf, AValue, std::chars_format::general, 15);
    std::string s(buf, r.ptr);
    // Exponent as the run-time library writes it: "1E-5", "1.5E20".
    std::size_t e = s.find('e');
    if (e != std::string::npos) {
        std::string mant = s.substr(0, e);
        std::string exp = s.substr(e + 1);
        bool neg = !exp.empty() && exp[0] == '-';
        // to_chars writes a sign and at least two exponent digits, so the plus and the leading
        // zeros are taken off: "1e-05" ends as "1E-5" and "1e+20" as "1E20".
        if (!exp.empty() && (exp[0] == '-' || exp[0] == '+')) exp.erase(0, 1);
        while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
        s = mant + "E" + (neg ? "-" : "") + exp;
    }
    // Negative zero, and nothing else, gives "-0" here; its sign is dropped.
    if (s == "-0") s = "0";
    return s;
}

// Reads text such as "(1,2,3)" with however many numbers it holds; callers check the count. On
// false, AValues may still hold the numbers read before the bad one.
bool ParseFloatTuple(std::string_view AText, std::vector<double>& AValues) {
    AValues.clear();
    std::string t = Trim(AText);
    if (t.size() < 2 || t.front() != '(' || t.back() != ')') return false;
    // A view into t, so t has to live until the loop is done.
    std::string_view body(t);
    body = body.substr(1, body.size() - 2);
    while (true) {
        std::size_t comma = body.find(',');
        // Without a further comma the position is npos, and substr then takes the whole rest as
        // the last number.
        std::string_view token = body.substr(0, comma);
        double v;
        // Infinities and NAN are refused even where the conversion accepts them, so they cannot
        // get into a transform from text.
        if (!TryStrToFloat(token, v) || !std::isfinite(v)) return false;
        AValues.push_back(v);
        if (comma == std::string_view::npos) break;
        body = body.substr(comma + 1);
    }
    return true;
}

// ---------------------------------------------------------------------------
// TPosition3D

TPosition3D::TPosition3D(const TPoint3D& ADefaultValue)
    : FX(ADefaultValue.X), FY(ADefaultValue.Y), FZ(ADefaultValue.Z), FDefaultValue(ADefaultValue) {}

// An axis handler replaces the general one, so a change is reported once. TControl3D binds axis
// handlers on its rotation angles alone; its position, scale and rotation centre report through
// OnChange.
void TPosition3D::Changed(const TNotifyEvent& AAxisEvent) {
    if (AAxisEvent.Assigned())
        AAxisEvent(this);
    else
        OnChange(this);
}

void TPosition3D::SetX(float AValue) {
    if (FX == AValue) return;
    FX = AValue;
    Changed(OnChangeX);
}

void TPosition3D::SetY(float AValue) {
    if (FY == AValue) return;
    FY = AValue;
    Changed(OnChangeY);
}

void TPosition3D::SetZ(float AValue) {
    if (FZ == AValue) return;
    FZ = AValue;
    Changed(OnChangeZ);
}

// Sends one OnChange for the three components and leaves the axis events out, so a control
// rebuilds its matrix once instead of three times.
void TPosition3D::SetPoint(const TPoint3D& AValue) {
    if (FX == AValue.X && FY == AValue.Y && FZ == AValue.Z) return;
    FX = AValue.X;
    FY = AValue.Y;
    FZ = AValue.Z;
    OnChange(this);
}

// Silent on purpose: the rotation code writes normalised angles back through it, and an event
// there would enter the rotation handlers again.
void TPosition3D::SetPointNoChange(const TPoint3D& AValue) {
    FX = AValue.X;
    FY = AValue.Y;
    FZ = AValue.Z;
}

// Copies the point and nothing more; the default value and the handlers of this object stay. It
// goes through SetPoint, so the owner is notified of a real change.
void TPosition3D::Assign(TPersistent* ASource) {
    if (auto* src = dynamic_cast<TPosition3D*>(ASource)) {
        SetPoint(src->Point());
        return;
    }
    TPersistent::Assign(ASource);
}

// A component is written when it differs from the position's own default
// (see RegisterClass). Point text "(x,y,z)" is still read, as stored
// descriptions may hold it.
void TPosition3D::DefineProperties(TFiler& AFiler) {
    TPersistent::DefineProperties(AFiler);
    // With a null writer and a false flag this property is read but not written. Reading needs
    // exactly three numbers and raises EReadError otherwise.
    AFiler.DefineProperty(
        "Point",
        [this](TReader& AReader) {
            std::vector<double> v;
            const std::string text = AReader.ReadString();
            if (!ParseFloatTuple(text, v) || v.size() != 3)
                throw EReadError(Format("Invalid point value: %s", text));
            SetPoint({static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])});
        },
        nullptr, false);
}

// The defaults are asked of the instance because one class serves different uses: a control's
// scale starts at 1 and its position at 0, so no fixed default would fit both.
void TPosition3D::RegisterClass() {
    TClassBuilder<TPosition3D>("Fw.Types3D")
        .Property("X", &TPosition3D::X, &TPosition3D::SetX)
            .InstanceDefault([](TPosition3D* P) { return P->DefaultValue().X; })
        .Property("Y", &TPosition3D::Y, &TPosition3D::SetY)
            .InstanceDefault([](TPosition3D* P) { return P->DefaultValue().Y; })
        .Property("Z", &TPosition3D::Z, &TPosition3D::SetZ)
            .InstanceDefault([](TPosition3D* P) { return P->DefaultValue().Z; })
        .Property("Point", &TPosition3D::Point, &TPosition3D::SetPoint).Public()
        .Property("Vector", &TPosition3D::Vector, &TPosition3D::SetVector).Public();
}

// ---------------------------------------------------------------------------
// TControl3D

TControl3D::TControl3D(TComponent* AOwner)
    : TFmxObject(AOwner),
      FPosition(TPoint3D{0.0f, 0.0f, 0.0f}),
      FScale(TPoint3D{1.0f, 1.0f, 1.0f}),
      FRotationAngle(TPoint3D{0.0f, 0.0f, 0.0f}),
      FRotationCenter(TPoint3D{0.0f, 0.0f, 0.0f}) {
    // Position, scale and centre simply feed the matrix. The angles need handlers of their own,
    // because a changed angle must first be turned into a step on the quaternion; SetPoint on them
    // reaches RotationChanged, and a single-axis setter reaches the handler of that axis.
    FPosition->OnChange = TNotifyEvent::Bind<&TControl3D::MatrixChanged>(this);
    FScale->OnChange = TNotifyEvent::Bind<&TControl3D::MatrixChanged>(this);
    FRotationCenter->OnChange = TNotifyEvent::Bind<&TControl3D::MatrixChanged>(this);
    FRotationAngle->OnChange = TNotifyEvent::Bind<&TControl3D::RotationChanged>(this);
    FRotationAngle->OnChangeX = TNotifyEvent::Bind<&TControl3D::RotationXChanged>(this);
    FRotationAngle->OnChangeY = TNotifyEvent::Bind<&TControl3D::RotationYChanged>(this);
    FRotationAngle->OnChangeZ = TNotifyEvent::Bind<&TControl3D::RotationZChanged>(this);
}

TControl3D::~TControl3D() = default;

void TControl3D::BeforeDestruction() {
    // A control freed by its parent's destruction no longer has a parent to
    // tell it that it left the scene.
    if (FViewport != nullptr) SetNewViewport(nullptr);
    TFmxObject::BeforeDestruction();
}

// --- transform

void TControl3D::MatrixChanged(TObject*) {
    // The factors are multiplied in row-vector order: scale first, then rotation, then position.
    // With scale 2 and position (5, 0, 0), the local point (1, 0, 0) lands on (7, 0, 0). Factors
    // that are close to neutral are skipped, which saves a product and its rounding.
    if (IsDestroying()) return;
    TMatrix3D m = TMatrix3D::Identity();
    const TPoint3D scale = FScale->Point();
    if (!(SameValue(scale.X, 1.0f, TEpsilon::Vector) && SameValue(scale.Y, 1.0f, TEpsilon::Vector) &&
          SameValue(scale.Z, 1.0f, TEpsilon::Vector)))
        m = m * TMatrix3D::CreateScaling(scale);
    const TPoint3D angles = FRotationAngle->Point();
    // Angles back at zero reset the quaternion to identity, which throws away the rounding error
    // gathered over many small turns. It also means that the angles must be up to date before this
    // method is called.
    if (IsZero(angles.X, TEpsilon::Vector) && IsZero(angles.Y, TEpsilon::Vector) &&
        IsZero(angles.Z, TEpsilon::Vector)) {
        FSavedRotationAngle = {0.0f, 0.0f, 0.0f};
        FQuaternion = TQuaternion3D::Identity();
    } else {
        TMatrix3D r = FQuaternion.ToMatrix3D();
        const TPoint3D center = FRotationCenter->Point();
        // Moves the centre to the origin, turns, and moves it back. Scaling has been applied
        // before, so the centre is measured in scaled units.
        if (!(IsZero(center.X, TEpsilon::Position) && IsZero(center.Y, TEpsilon::Position) &&
              IsZero(center.Z, TEpsilon::Position)))
            r = TMatrix3D::CreateTranslation(-center) * r * TMatrix3D::CreateTranslation(center);
        m = m * r;
    }
    const TPoint3D pos = FPosition->Point();
    if (!(IsZero(pos.X, TEpsilon::Position) && IsZero(pos.Y, TEpsilon::Position) &&
          IsZero(pos.Z, TEpsilon::Position)))
        m = m * TMatrix3D::CreateTranslation(pos);
    FLocalMatrix = m;
    // Descendants build on this matrix, so their cached absolute values become stale with it.
    RecalcAbsolute();
    RebuildRenderingList();
    Repaint();
}

// Applies the change of each axis since the saved angles as a further turn, X before Y before Z.
// From (0, 0, 0) to (30, 0, -90) this turns X by 30 and Z by 270, and the angles shown become (30,
// 0, 270).
void TControl3D::RotationChanged(TObject*) {
    if (IsDestroying()) return;
    const TPoint3D angles = FRotationAngle->Point();
    TPoint3D shown = angles;
    bool changed = false;
    for (int axis = 0; axis < 3; ++axis) {
        const float delta = NormalizeAngle(angles[static_cast<std::size_t>(axis)] -
                                           FSavedRotationAngle[static_cast<std::size_t>(axis)]);
        if (delta != 0.0f) {
            // Multiplying on the right turns about the control's own, already turned axis, so the
            // result depends on the order in which angles are changed.
            FQuaternion = FQuaternion * AxisRotation(axis, delta);
            shown[static_cast<std::size_t>(axis)] = NormalizeAngle(angles[static_cast<std::size_t>(axis)]);
            changed = true;
        }
    }
    if (!changed) return;
    // Both angle sets are stored before MatrixChanged, which reads the shown angles and may zero
    // the saved ones.
    FSavedRotationAngle = angles;
    FRotationAngle->SetPointNoChange(shown);
    MatrixChanged(this);
}

void TControl3D::RotationAxisChanged(int AAxis) {
    if (IsDestroying()) return;
    const auto i = static_cast<std::size_t>(AAxis);
    TPoint3D angles = FRotationAngle->Point();
    // The step is taken modulo a whole turn: from 350 to 10 it is 20, not -340. A step of zero
    // leaves the quaternion untouched.
    const float delta = NormalizeAngle(angles[i] - FSavedRotationAngle[i]);
    if (delta == 0.0f) return;
    FQuaternion = FQuaternion * AxisRotation(AAxis, delta);
    MatrixChanged(this);
    // Stored after MatrixChanged, because that call clears the three saved angles when the
    // rotation is near zero and would overwrite this one.
    FSavedRotationAngle[i] = angles[i];
    angles[i] = NormalizeAngle(angles[i]);
    FRotationAngle->SetPointNoChange(angles);
}

// Replaces the accumulated rotation. The shown and the saved angles are set to the same derived
// values, so a later angle change turns by its difference alone, and no handler runs that would
// apply the rotation a second time.
void TControl3D::SetQuaternion(const TQuaternion3D& AValue) {
    if (IsDestroying()) return;
    // Checked before anything is stored, so a refused value leaves the control as it was.
    if (!std::isfinite(AValue.ImagPart.X) || !std::isfinite(AValue.ImagPart.Y) || !std::isfinite(AValue.ImagPart.Z) ||
        !std::isfinite(AValue.RealPart))
        throw EArgumentException("invalid rotation quaternion");
    const TQuaternion3D q = AValue.Normalize();
    const TPoint3D angles = AnglesOfQuaternion(q);
    FQuaternion = q;
    FRotationAngle->SetPointNoChange(angles);
    FSavedRotationAngle = angles;
    MatrixChanged(this);
}

// Marks without computing, so a series of moves costs one matrix product per control at the next
// read. FBelowMarked states that this control and the 3D controls reached below it are already
// stale.
void TControl3D::RecalcAbsolute() {
    // A part marked whole already needs nothing: copying or moving a deep
    // tree marks each level once instead of once per level above it.
    if (FBelowMarked) return;
    FRecalcAbsolute = true;
    // Opacity is marked as well because ParentChanged relies on this method, and a new parent
    // changes the inherited opacity too.
    FRecalcOpacity = true;
    for (TFmxObject* child : ChildList())
        if (auto* c = dynamic_cast<TControl3D*>(child)) c->RecalcAbsolute();
    FBelowMarked = true;
}

// Clears the flag up to the first parent that is not a 3D control. If an ancestor kept it, a later
// RecalcAbsolute would stop there and not reach the part below that holds fresh values.
void TControl3D::UnmarkUpwards() const {
    for (const TControl3D* c = this; c != nullptr; c = dynamic_cast<const TControl3D*>(c->Parent()))
        c->FBelowMarked = false;
}

// Has no shortcut through FBelowMarked, since that flag also speaks for the matrices. Those stay
// valid when just the opacity changes.
void TControl3D::RecalcOpacity() {
    FRecalcOpacity = true;
    for (TFmxObject* child : ChildList())
        if (auto* c = dynamic_cast<TControl3D*>(child)) c->RecalcOpacity();
}

const TMatrix3D& TControl3D::AbsoluteMatrix() const {
    if (FRecalcAbsolute) {
        // A fresh value is about to be stored, so the tree from here down is no longer wholly
        // stale. Reading a stale parent below clears its flag in the same way, up to the root.
        FBelowMarked = false;
        if (auto* p = dynamic_cast<const TControl3D*>(Parent())) {
            // Local matrix first, then the parent's: with row vectors the left factor is applied
            // first.
            FAbsoluteMatrix = FLocalMatrix * p->AbsoluteMatrix();
            if (p->FLent) p->FReadWhileLent = true;
        } else
            FAbsoluteMatrix = FLocalMatrix;
        // The inverse is computed together with the matrix, so one stale flag covers both.
        FInvAbsoluteMatrix = FAbsoluteMatrix.Inverse();
        FRecalcAbsolute = false;
    }
    return FAbsoluteMatrix;
}

const TMatrix3D& TControl3D::InvertAbsoluteMatrix() const {
    // Called for its effect: it refreshes both cached matrices if they are stale.
    AbsoluteMatrix();
    return FInvAbsoluteMatrix;
}

TPoint3D TControl3D::AbsolutePosition() const {
    const TMatrix3D& m = AbsoluteMatrix();
    // With row vectors the translation stands in the fourth row.
    return {m.m41, m.m42, m.m43};
}

// The value is brought into the parent's space first. Under a plain parent at (10, 0, 0), an
// absolute (12, 0, 0) is stored as position (2, 0, 0).
void TControl3D::SetAbsolutePosition(const TPoint3D& AValue) {
    if (auto* p = dynamic_cast<const TControl3D*>(Parent()))
        FPosition->SetPoint(p->AbsoluteToLocal3D(AValue));
    else
        FPosition->SetPoint(AValue);
}

TVector3D TControl3D::LocalToAbsoluteVector(const TVector3D& AVector) const {
    // W = 0 keeps the translation out of the product, so a direction is turned and scaled but not
    // moved, whatever W the argument had.
    TVector3D v = TVector3D::Create(AVector.XYZ(), 0.0f) * AbsoluteMatrix();
    v.W = 0.0f;
    return v;
}

TVector3D TControl3D::AbsoluteToLocalVector(const TVector3D& AVector) const {
    TVector3D v = TVector3D::Create(AVector.XYZ(), 0.0f) * InvertAbsoluteMatrix();
    v.W = 0.0f;
    return v;
}

TBoundingBox TControl3D::LocalBounds() const {
    return TBoundingBox::Create(TPoint3D{-FWidth / 2, -FHeight / 2, -FDepth / 2},
                                TPoint3D{FWidth / 2, FHeight / 2, FDepth / 2});
}

TBoundingBox TControl3D::GlobalBounds() const {
    const TBoundingBox b = LocalBounds();
    TPoint3D corners[8];
    int n = 0;
    for (float x : {b.Left, b.Right})
        for (float y : {b.Top, b.Bottom})
            for (float z : {b.Near, b.Far}) corners[n++] = TPoint3D{x, y, z} * AbsoluteMatrix();
    return TBoundingBox::Create(std::span<const TPoint3D>(corners, 8));
}

// Hands over the local box together with its matrix, which describes a turned box more tightly
// than GlobalBounds does.
void TControl3D::AddDrawnBoxes(std::vector<TPlacedBox>& ABoxes) { ABoxes.push_back({LocalBounds(), AbsoluteMatrix()}); }

// --- size and appearance

void TControl3D::SetWidth(float AValue) {
    if (FWidth == AValue) return;
    FWidth = AValue;
    Resize3D();
    Repaint();
}

void TControl3D::SetHeight(float AValue) {
    if (FHeight == AValue) return;
    FHeight = AValue;
    Resize3D();
    Repaint();
}

void TControl3D::SetDepth(float AValue) {
    if (FDepth == AValue) return;
    FDepth = AValue;
    Resize3D();
    Repaint();
}

// Stores the three sizes before Resize3D, which therefore runs once and sees the final box;
// calling the three setters would run it up to three times.
void TControl3D::SetSize(float AWidth, float AHeight, float ADepth) {
    if (FWidth == AWidth && FHeight == AHeight && FDepth == ADepth) return;
    FWidth = AWidth;
    FHeight = AHeight;
    FDepth = ADepth;
    Resize3D();
    Repaint();
}

void TControl3D::SetOpacity(float AValue) {
    float v = AValue;
    if (!(v >= 0.0f)) v = 0.0f;  // NaN too
    if (v > 1.0f) v = 1.0f;
    if (FOpacity == v) return;
    FOpacity = v;
    // Descendants multiply this value into their own, so their cached products have to be marked
    // too.
    RecalcOpacity();
    Repaint();
}

float TControl3D::AbsoluteOpacity() const {
    if (FRecalcOpacity) {
        FBelowMarked = false;
        if (auto* p = dynamic_cast<const TControl3D*>(Parent())) {
            // Opacities multiply down the tree: 0.5 inside a parent of 0.5 is drawn at 0.25.
            FAbsoluteOpacity = FOpacity * p->AbsoluteOpacity();
            if (p->FLent) p->FReadWhileLent = true;
        } else
            FAbsoluteOpacity = FOpacity;
        FRecalcOpacity = false;
    }
    return FAbsoluteOpacity;
}

void TControl3D::SetVisible(bool AValue) {
    if (FVisible == AValue) return;
    FVisible = AValue;
    // Asks the viewport directly, because Repaint does nothing for an invisible control and a
    // control just hidden would stay on the screen.
    if (FViewport != nullptr && !IsDestroying()) FViewport->NeedRender();
}

void TControl3D::SetOpaque(bool AValue) {
    if (FOpaque == AValue) return;
    FOpaque = AValue;
    // The parent sorts its drawing list by this flag, so that list has to be rebuilt.
    if (auto* p = dynamic_cast<TControl3D*>(Parent())) p->RebuildRenderingList();
    Repaint();
}

void TControl3D::SetZWrite(bool AValue) {
    if (FZWrite == AValue) return;
    FZWrite = AValue;
    Repaint();
}

void TControl3D::SetTwoSide(bool AValue) {
    if (FTwoSide == AValue) return;
    FTwoSide = AValue;
    Repaint();
}

void TControl3D::SetProjection(TProjection AValue) {
    if (FProjection == AValue) return;
    FProjection = AValue;
    Repaint();
}

// --- scene

void TControl3D::SetNewViewport(IViewport3D* AViewport) {
    IViewport3D* previous = FViewport;
    // The field is set before the notifications, so a viewport that asks the control sees the new
    // one. The old viewport hears of the leaving before the new one hears of the joining.
    FViewport = AViewport;
    if (previous != AViewport) {
        if (previous != nullptr) previous->ControlLeft(this);
        if (AViewport != nullptr) AViewport->ControlJoined(this);
        // A viewport that drew every control may have emptied the list; this
        // one leaves the children to their parent.
        if (AViewport != nullptr && !AViewport->DrawsEveryControl() && !FRenderingListWhole) RebuildRenderingList();
    }
    // Passed down the whole subtree, where each 3D control reports its own leaving and joining.
    for (TFmxObject* child : ChildList())
        if (auto* c = dynamic_cast<TControl3D*>(child)) c->SetNewViewport(AViewport);
}

TContext3D* TControl3D::Context() const {
    // A temporary context takes precedence over the viewport's, which allows drawing without a
    // viewport.
    if (FTempContext != nullptr) return FTempContext;
    return FViewport != nullptr ? FViewport->GetContext() : nullptr;
}

void TControl3D::Repaint() {
    // Changes made during an update are not lost, as EndUpdate repaints when the count is back at
    // zero.
    if (FViewport == nullptr || FUpdating > 0 || IsDestroying() || !FVisible) return;
    FViewport->NeedRender();
}

// Updates nest by counting, and the count is passed on to the children so that their lists and
// repaints wait as well.
void TControl3D::BeginUpdate() {
    ++FUpdating;
    for (TFmxObject* child : ChildList())
        if (auto* c = dynamic_cast<TControl3D*>(child)) c->BeginUpdate();
}

void TControl3D::EndUpdate() {
    // A surplus call is ignored, so the count cannot become negative.
    if (FUpdating == 0) return;
    --FUpdating;
    // The children end first and rebuild their own lists; this control then follows with one
    // rebuild and one repaint in place of those skipped.
    for (TFmxObject* child : ChildList())
        if (auto* c = dynamic_cast<TControl3D*>(child)) c->EndUpdate();
    if (FUpdating == 0) {
        RebuildRenderingList();
        Repaint();
    }
}

// The viewport comes from a 3D parent or is the parent itself when that is a viewport. Without a
// parent it becomes null, which takes the whole subtree out of the scene.
void TControl3D::ParentChanged() {
    TFmxObject::ParentChanged();
    RecalcAbsolute();
    IViewport3D* viewport = nullptr;
    if (auto* p = dynamic_cast<TControl3D*>(Parent()))
        viewport = p->Viewport();
    else if (Parent() != nullptr)
        viewport = dynamic_cast<IViewport3D*>(Parent());
    if (viewport != FViewport) SetNewViewport(viewport);
}

// A child joins the updates its new parent is in, and leaves them with it.
void TControl3D::DoAddObject(TFmxObject* AObject) {
    TFmxObject::DoAddObject(AObject);
    if (auto* c = dynamic_cast<TControl3D*>(AObject)) {
        // A child that came unmarked leaves this tree unmarked too.
        if (!c->FBelowMarked) UnmarkUpwards();
        for (int i = 0; i < FUpdating; ++i) c->BeginUpdate();
        // An added child is the last one, so its index is the child count less one.
        AddToRenderingList(c, ChildrenCount() - 1);
        Repaint();
    }
}

void TControl3D::DoInsertObject(int AIndex, TFmxObject* AObject) {
    TFmxObject::DoInsertObject(AIndex, AObject);
    if (auto* c = dynamic_cast<TControl3D*>(AObject)) {
        // A child that came unmarked leaves this tree unmarked too.
        if (!c->FBelowMarked) UnmarkUpwards();
        for (int i = 0; i < FUpdating; ++i) c->BeginUpdate();
        // The given index may be out of range, or the base may have placed the child elsewhere.
        // The clamped index is therefore checked against the child list, and the child's own index
        // is used when they disagree.
        int index = std::clamp(AIndex, 0, ChildrenCount() - 1);
        if (Children(index) != c) index = c->Index();
        AddToRenderingList(c, index);
        Repaint();
    }
}

void TControl3D::DoRemoveObject(TFmxObject* AObject) {
    TFmxObject::DoRemoveObject(AObject);
    // Also while updating: the list must never keep a control that left.
    auto* c = dynamic_cast<TControl3D*>(AObject);
    if (c != nullptr) {
        // Gives back the updates the child took over on joining; otherwise its count would stay
        // above zero and it would no longer repaint.
        for (int i = 0; i < FUpdating; ++i) c->EndUpdate();
        FRenderingList.Remove(c);
        // The counter tells a running RenderChildren that its copy is out of date. The note covers
        // what the list alone cannot show: a new child at the address of one that left.
        ++FRenderingListChanges;
        NoteLeftDuringWalk(c);
        if (!FRenderingListWhole) RebuildRenderingList();
        Repaint();
    }
}

void TControl3D::ChildDeleting(TFmxObject* AChild) {
    TFmxObject::ChildDeleting(AChild);
    auto* child = dynamic_cast<TControl3D*>(AChild);
    // Takes a dying child out without a rebuild, so the list keeps no pointer to freed memory. The
    // counter changes only if the child was in the list.
    if (child != nullptr && FRenderingList.Remove(child)) {
        ++FRenderingListChanges;
        NoteLeftDuringWalk(static_cast<const TControl3D*>(AChild));
    }
}

// --- drawing

void TControl3D::RebuildRenderingList() {
    // A skipped rebuild is remembered in the flag, and EndUpdate makes up for it.
    if (FUpdating > 0 || IsDestroying()) {
        FRenderingListWhole = false;
        return;
    }
    FRenderingList.clear();
    ++FRenderingListChanges;
    // The class records tell the 3D controls, cheaper than a run-time type
    // search per child.
    const TClass control = TControl3D::ClassInfo();
    // Two passes keep the child order within each group. Opaque controls go first so that blended
    // ones find them in the picture already.
    for (TFmxObject* child : ChildList())
        if (child->InheritsFrom(control) && static_cast<TControl3D*>(child)->Opaque())
            FRenderingList.push_back(static_cast<TControl3D*>(child));
    for (TFmxObject* child : ChildList())
        if (child->InheritsFrom(control) && !static_cast<TControl3D*>(child)->Opaque())
            FRenderingList.push_back(static_cast<TControl3D*>(child));
    FRenderingListWhole = true;
}

// The list holds the opaque children, then the others, each group in child
// order. A whole list takes the new child in place: before the next 3D
// sibling of the same kind, or at the end of its group. A list that is not
// whole is rebuilt, as a skipped rebuild would have been.
void TControl3D::AddToRenderingList(TControl3D* AChild, int AIndex) {
    if (FUpdating > 0 || IsDestroying()) {
        FRenderingListWhole = false;
        return;
    }
    if (!FRenderingListWhole) {
        RebuildRenderingList();
        return;
    }
    // Raised before the insertion, so a walk under way looks the list up again.
    ++FRenderingListChanges;
    const bool opaque = AChild->Opaque();
    const TClass control = TControl3D::ClassInfo();
    const auto& children = ChildList();
    // Takes the first later sibling of the same kind as the mark. With children O1, T1, new O2,
    // O3, T2 (O opaque, T not) the list is O1, O3, T1, T2; O3 stands at 1, so O2 goes in there and
    // the list reads O1, O2, O3, T1, T2.
    for (std::size_t i = static_cast<std::size_t>(AIndex) + 1; i < children.size(); ++i) {
        TFmxObject* next = children[i];
        if (!next->InheritsFrom(control) || static_cast<TControl3D*>(next)->Opaque() != opaque) continue;
        const auto at = FRenderingList.IndexOf(static_cast<TControl3D*>(next));
        if (at >= 0) {
            FRenderingList.insert(static_cast<std::size_t>(at), AChild);
            return;
        }
        // The sibling is missing from the list, so list and children disagree and a full rebuild
        // settles it.
        RebuildRenderingList();
        return;
    }
    // No later sibling of its kind: a blended child belongs at the very end.
    if (!opaque) {
        FRenderingList.push_back(AChild);
        return;
    }
    // The last opaque child goes where the blended ones begin. The binary search relies on the
    // list being split by Opaque, which SetOpaque keeps up by rebuilding the parent's list.
    const auto end = std::partition_point(FRenderingList.begin(), FRenderingList.end(),
                                          [](const TControl3D* c) { return c->Opaque(); });
    FRenderingList.insert(static_cast<std::size_t>(end - FRenderingList.begin()), AChild);
}

void TControl3D::RenderInternal() {
    TContext3D* context = Context();
    if (context == nullptr) return;
    using S = TContextState;
    // The matrix and the states are set afresh for each control, so nothing is inherited from the
    // one drawn before. Own drawing comes first, then the handler, then the children.
    context->SetMatrix(AbsoluteMatrix());
    context->SetContextState(FProjection == TProjection::Camera ? S::cs3DScene : S::cs2DScene);
    if (FZWrite) {
        context->SetContextState(S::csZTestOn);
        context->SetContextState(S::csZWriteOn);
    } else {
        context->SetContextState(S::csZTestOff);
        context->SetContextState(S::csZWriteOff);
    }
    context->SetContextState(FTwoSide ? S::csAllFace : S::csFrontFace);
    context->SetContextState(FOpaque ? S::csAlphaBlendOff : S::csAlphaBlendOn);
    // Render and OnRender may free the control or what it lies in: it is
    // held, and draws no more once it went.
    const THold hold(this);
    Render();
    if (hold.Gone()) return;
    OnRender(this, context);
    if (hold.Gone()) return;
    RenderChildren();
}

void TControl3D::RenderChildren() {
    // That viewport draws the children from its own list, once each, also
    // when they change while it draws.
    if (FViewport != nullptr && FViewport->DrawsEveryControl()) return;
    // A copy: drawing may change the children. A child that left the list
    // meanwhile (freed perhaps) is skipped, also when a child added since has
    // its address; the list is looked up only once it changed, sorted anew
    // after each change.
    const std::vector<TControl3D*> list(FRenderingList.begin(), FRenderingList.end());
    // Compared with the counter before each child, so the sorted lookup costs nothing while the
    // list stays unchanged.
    std::uint32_t seen = FRenderingListChanges;
    bool changed = false;
    std::vector<TControl3D*> present;
    // Linked to a walk already running on this control, as drawing may enter here again.
    TRenderWalk walk{FRenderWalk, {}};
    FRenderWalk = &walk;
    // The destructor restores the outer walk on each way out of the function, exceptions included,
    // so FRenderWalk does not keep pointing at a dead local.
    struct TWalkEnd {
        TControl3D* Parent;
        ~TWalkEnd() { Parent->FRenderWalk = Parent->FRenderWalk->Outer; }
    } walkEnd{this};
    for (TControl3D* c : list) {
        if (FRenderingListChanges != seen) {
            seen = FRenderingListChanges;
            changed = true;
            present.assign(FRenderingList.begin(), FRenderingList.end());
            std::sort(present.begin(), present.end());
        }
        // The pointer is only compared here, not followed, as its control may be gone. A child
        // that left and came back during the walk is skipped as well, until the next drawing.
        if (changed && (!std::binary_search(present.begin(), present.end(), c) ||
                        std::find(walk.Left.begin(), walk.Left.end(), c) != walk.Left.end()))
            continue;
        // Hidden children are still drawn while designing, unless they are locked.
        if (c->Visible() || (IsDesigning() && !c->Locked())) c->RenderInternal();
    }
}

// --- hit testing

bool TControl3D::RayCastIntersect(const TPoint3D& ARayPos, const TPoint3D& ARayDir, TPoint3D& AIntersection) {
    // The ray is given in local space, while the hit comes back in absolute space.
    return DoRayCastIntersect(ARayPos, ARayDir, AIntersection);
}

bool TControl3D::DoRayCastIntersect(const TPoint3D& ARayPos, const TPoint3D& ARayDir, TPoint3D& AIntersection) {
    // Slabs of the box; the nearest hit at t >= 0 (the far one when the ray
    // starts inside).
    const TBoundingBox b = LocalBounds();
    const double lo[3] = {b.Left, b.Top, b.Near};
    const double hi[3] = {b.Right, b.Bottom, b.Far};
    const double o[3] = {ARayPos.X, ARayPos.Y, ARayPos.Z};
    const double d[3] = {ARayDir.X, ARayDir.Y, ARayDir.Z};
    if (d[0] == 0.0 && d[1] == 0.0 && d[2] == 0.0) return false;
    // The interval starts as the whole line, and each axis cuts it down to the part between its
    // two planes.
    double tmin = -std::numeric_limits<double>::infinity();
    double tmax = std::numeric_limits<double>::infinity();
    for (int i = 0; i < 3; ++i) {
        if (d[i] == 0.0) {
            // A ray parallel to these planes hits only if it starts between them; the test also
            // avoids dividing by zero.
            if (o[i] < lo[i] || o[i] > hi[i]) return false;
            continue;
        }
        double t1 = (lo[i] - o[i]) / d[i];
        double t2 = (hi[i] - o[i]) / d[i];
        // For a negative direction the far plane comes first, so the two are put in order.
        if (t1 > t2) std::swap(t1, t2);
        tmin = std::max(tmin, t1);
        tmax = std::min(tmax, t2);
        // The intervals of the axes no longer overlap: the ray passes by the box.
        if (tmin > tmax) return false;
    }
    // The whole box lies behind the start of the ray.
    if (tmax < 0.0) return false;
    // For a box from -0.5 to 0.5, a ray from (0, 0, -2) along +Z has tmin 1.5 and tmax 2.5 and
    // hits at z = -0.5. Started at the centre, tmin is -0.5, so the exit at 0.5 is taken.
    const double t = tmin >= 0.0 ? tmin : tmax;
    if (!std::isfinite(t)) return false;
    const TPoint3D local{static_cast<float>(o[0] + d[0] * t), static_cast<float>(o[1] + d[1] * t),
                         static_cast<float>(o[2] + d[2] * t)};
    AIntersection = LocalToAbsolute3D(local);
    return true;
}

// While designing, an unlocked control can be picked even with hit testing off; a locked one then
// depends on the flag alone.
bool TControl3D::CheckHitTest(bool AHitTest) const { return AHitTest || (IsDesigning() && !FLocked); }

// For callers that need just the control; the ray and the hit point are dropped.
TControl3D* TControl3D::ObjectAtPoint(const TPointF& AScreenPoint) {
    TVector3D pos;
    TVector3D dir;
    TPoint3D hit;
    return ObjectAtPointWithRay(AScreenPoint, pos, dir, hit);
}

IControl* TControl3D::FindTarget(const TPointF& AScreenPoint, const TDragObject& AData) {
    IControl* result = nullptr;
    for (int i = ChildrenCount() - 1; i >= 0; --i) {
        auto* c = dynamic_cast<TControl3D*>(Children(i));
        if (c == nullptr || !c->Visible()) continue;
        // A later find may replace an earlier one, because a control is hit only when it is nearer
        // than the distance held in GGlobalDistance.
        if (IControl* r = c->FindTarget(AScreenPoint, AData)) result = r;
    }
    if (result != nullptr) return result;
    // Without a drop handler the control cannot be a target itself, though its children could.
    if (!OnDragOver.Assigned() && !OnDragDrop.Assigned()) return nullptr;
    // Hit where nothing nearer (a child without drop handling) covers it.
    return ObjectAtPoint(AScreenPoint) == this ? this : nullptr;
}

// GGlobalDistance carries the nearest distance found so far from control to control; it is lowered
// here but not reset. AIntersection is set only when this control is the result: a child is found
// through ObjectAtPoint, which drops its ray and hit point.
TControl3D* TControl3D::ObjectAtPointWithRay(const TPointF& AScreenPoint, TVector3D& ARayPos, TVector3D& ARayDir,
                                             TPoint3D& AIntersection) {
    TControl3D* result = nullptr;
    for (int i = ChildrenCount() - 1; i >= 0; --i) {
        auto* c = dynamic_cast<TControl3D*>(Children(i));
        if (c == nullptr || !c->Visible()) continue;
        if (TControl3D* r = c->ObjectAtPoint(AScreenPoint)) result = r;
    }
    // A child that was hit wins over its parent, whose own box is then not tested.
    if (result != nullptr) return result;

    // Controls of the other projection are passed over, so one search covers one projection.
    TContext3D* context = Context();
    if (context == nullptr || !FVisible || FProjection != GGlobalProjection || !CheckHitTest(FHitTest))
        return nullptr;
    const TPointF p = FViewport != nullptr ? FViewport->ScreenToLocal(AScreenPoint) : AScreenPoint;
    TPoint3D rayPos;
    TPoint3D rayDir;
    context->Pick(p.X, p.Y, FProjection, rayPos, rayDir);
    ARayPos = TVector3D::Create(rayPos, 1.0f);
    ARayDir = TVector3D::Create(rayDir, 0.0f);
    // The box test works in local space, so the ray start goes through the inverse matrix as a
    // point and the direction as a vector, without the translation.
    const TPoint3D localPos = AbsoluteToLocal3D(rayPos);
    const TPoint3D localDir = AbsoluteToLocalVector(ARayDir).XYZ().Normalize();
    TPoint3D hit;
    if (!RayCastIntersect(localPos, localDir, hit)) return nullptr;
    float distance;
    // Screen controls are measured from the start of the ray, the others from the camera; without
    // a camera the latter cannot be hit.
    if (FProjection == TProjection::Screen) {
        distance = (hit - rayPos).Length();
    } else {
        TCamera* camera = FViewport != nullptr ? FViewport->GetCurrentCamera() : nullptr;
        if (camera == nullptr) return nullptr;
        distance = (hit - camera->AbsolutePosition()).Length();
    }
    // Written as a negation so that a NaN distance is refused too. On a tie the control found
    // earlier keeps its place.
    if (!(distance < GGlobalDistance)) return nullptr;
    GGlobalDistance = distance;
    AIntersection = hit;
    return this;
}

// --- input

void TControl3D::MouseDown3D(TMouseButton AButton, TShiftState AShift, float AX, float AY, const TVector3D& ARayPos,
                             const TVector3D& ARayDir) {
    // The input methods here pass their arguments on to the event slot, with the control as
    // sender.
    OnMouseDown(this, AButton, AShift, AX, AY, ARayPos, ARayDir);
}

void TControl3D::MouseMove3D(TShiftState AShift, float AX, float AY, const TVector3D& ARayPos,
                             const TVector3D& ARayDir) {
    OnMouseMove(this, AShift, AX, AY, ARayPos, ARayDir);
}

void TControl3D::MouseUp3D(TMouseButton AButton, TShiftState AShift, float AX, float AY, const TVector3D& ARayPos,
                           const TVector3D& ARayDir) {
    OnMouseUp(this, AButton, AShift, AX, AY, ARayPos, ARayDir);
}

void TControl3D::MouseWheel(TShiftState AShift, int AWheelDelta, bool& AHandled) {
    // AHandled is a reference, so the handler's answer reaches the caller.
    OnMouseWheel(this, AShift, AWheelDelta, AHandled);
}

void TControl3D::KeyDown(std::uint16_t& AKey, char16_t& AKeyChar, TShiftState AShift) {
    // Key and character are references too: a handler can change them, and the caller sees it.
    OnKeyDown(this, AKey, AKeyChar, AShift);
}

void TControl3D::KeyUp(std::uint16_t& AKey, char16_t& AKeyChar, TShiftState AShift) {
    OnKeyUp(this, AKey, AKeyChar, AShift);
}

void TControl3D::Click() { OnClick(this); }
void TControl3D::DblClick() { OnDblClick(this); }
void TControl3D::DoMouseEnter() { OnMouseEnter(this); }
void TControl3D::DoMouseLeave() { OnMouseLeave(this); }
void TControl3D::DragEnter(const TDragObject& AData, const TPointF& APoint) { OnDragEnter(this, AData, APoint); }
void TControl3D::DragOver(const TDragObject& AData, const TPointF& APoint, TDragOperation& AOperation) {
    // The handler answers through AOperation.
    OnDragOver(this, AData, APoint, AOperation);
}
void TControl3D::DragDrop(const TDragObject& AData, const TPointF& APoint) { OnDragDrop(this, AData, APoint); }
void TControl3D::DragLeave() { OnDragLeave(this); }
void TControl3D::DragEnd() { OnDragEnd(this); }

// --- streaming

void TControl3D::ReadQuaternion(TReader& AReader) {
    // The rotation as it was accumulated; text that is not four numbers
    // leaves the rotation the angles gave.
    std::vector<double> v;
    if (!ParseFloatTuple(AReader.ReadString(), v) || v.size() != 4) return;
    // The order is x, y, z and then the real part, the same as in WriteQuaternion.
    TQuaternion3D q = TQuaternion3D::Create(static_cast<float>(v[0]), static_cast<float>(v[1]),
                                            static_cast<float>(v[2]), static_cast<float>(v[3]));
    const float length = q.Length();
    // A length near zero gives no direction to normalise; the negated test catches NaN as well.
    if (!(length > 1e-6f) || !std::isfinite(length)) return;
    // Small deviations are left alone, so a value written by WriteQuaternion is not altered by
    // reading it back.
    if (std::fabs(length - 1.0f) > 1e-3f) q = q.Normalize();
    FQuaternion = q;
    // The saved angles are matched to the shown ones, so the next angle change is measured from
    // there and not added to the rotation just read.
    FSavedRotationAngle = FRotationAngle->Point();
    MatrixChanged(this);
}

void TControl3D::WriteQuaternion(TWriter& AWriter) {
    // Fifteen digits are more than the nine a float needs, so reading returns the same four
    // floats.
    AWriter.WriteString("(" + FloatToText15(FQuaternion.ImagPart.X) + "," + FloatToText15(FQuaternion.ImagPart.Y) +
                        "," + FloatToText15(FQuaternion.ImagPart.Z) + "," + FloatToText15(FQuaternion.RealPart) +
                        ")");
}

void TControl3D::DefineProperties(TFiler& AFiler) {
    TFmxObject::DefineProperties(AFiler);
    // Written only for a rotation other than identity, which keeps unturned controls short.
    AFiler.DefineProperty(
        "Quaternion", [this](TReader& AReader) { ReadQuaternion(AReader); },
        [this](TWriter& AWriter) { WriteQuaternion(AWriter); }, !(FQuaternion == TQuaternion3D::Identity()));
}

namespace {

// An event of the block as a published property over its slot.
template <auto S>
void AddBlockEvent(TClassBuilder<TControl3D>& ABuilder, std::string_view AName) {
    using E = typename std::remove_reference_t<decltype(std::declval<TControl3D&>().*S)>::TEventType;
    // The slot is a template argument, so the accessors capture nothing and each event gets a pair
    // of its own.
    ABuilder.Property(
        AName, [](TControl3D* AControl) -> E { return (AControl->*S).Get(); },
        [](TControl3D* AControl, const E& AValue) { AControl->*S = AValue; });
}

// The same event as a field of deep duplication: copied by value, its target
// re-bound by the duplicator.
template <auto S>
void AddBlockEventField(TClassBuilder<TControl3D>& ABuilder, std::string_view AName) {
    using E = typename std::remove_reference_t<decltype(std::declval<TControl3D&>().*S)>::TEventType;
    TFieldInfo f;
    f.Name = std::string(AName);
    f.Kind = TFieldKind::Event;
    f.Type = TypeInfoOf<E>();
    // The type counts as generic when its name contains an angle bracket.
    f.GenericContainer = f.Type->Name.find('<') != std::string_view::npos;
    // The copy still points at the source's target at first; the two target functions below let
    // the duplicator read it and bind the event to another object.
    f.CopyValue = [](TObject* ADst, TObject* ASrc) {
        static_cast<TControl3D*>(ADst)->*S = static_cast<TControl3D*>(ASrc)->*S;
    };
    f.GetEventTarget = [](TObject* AObj) -> TObject* { return (static_cast<TControl3D*>(AObj)->*S).Target(); };
    f.SetEventTarget = [](TObject* AObj, TObject* ATarget) {
        auto& event = static_cast<TControl3D*>(AObj)->*S;
        event = event.Rebound(ATarget);
    };
    ABuilder.Info()->AddField(std::move(f));
}

}  // namespace

void TControl3D::RegisterClass() {
    // A default given here has to equal the value a new control starts with, since a property at
    // its default is left out when written.
    TClassBuilder<TControl3D> builder("Fw.Controls3D");
    builder
        .Property("Position", &TControl3D::Position, &TControl3D::SetPosition)
        .Property("Scale", &TControl3D::Scale, &TControl3D::SetScale)
        .Property("RotationAngle", &TControl3D::RotationAngle, &TControl3D::SetRotationAngle)
        .Property("RotationCenter", &TControl3D::RotationCenter, &TControl3D::SetRotationCenter)
        .Property("Width", &TControl3D::Width, &TControl3D::SetWidth).Default(1.0f)
        .Property("Height", &TControl3D::Height, &TControl3D::SetHeight).Default(1.0f)
        .Property("Depth", &TControl3D::Depth, &TControl3D::SetDepth).Default(1.0f)
        .Property("Opacity", &TControl3D::Opacity, &TControl3D::SetOpacity).Default(1.0f)
        .Property("Visible", &TControl3D::Visible, &TControl3D::SetVisible).Default(true)
        .Property("HitTest", &TControl3D::HitTest, &TControl3D::SetHitTest).Default(true)
        .Property("Locked", &TControl3D::Locked, &TControl3D::SetLocked).Default(false)
        .Property("Opaque", &TControl3D::Opaque, &TControl3D::SetOpaque).Default(false)
        .Property("ZWrite", &TControl3D::ZWrite, &TControl3D::SetZWrite).Default(true)
        .Property("TwoSide", &TControl3D::TwoSide, &TControl3D::SetTwoSide).Default(false)
        .Property("Projection", &TControl3D::Projection, &TControl3D::SetProjection).Default(TProjection::Camera)
        .Property("Cursor", &TControl3D::Cursor, &TControl3D::SetCursor).Default(crDefault)
        .Property("DragMode", &TControl3D::DragMode, &TControl3D::SetDragMode).Default(TDragMode::dmManual)
        .Property("VisibleContextMenu", &TControl3D::VisibleContextMenu, &TControl3D::SetVisibleContextMenu)
            .Default(true)
        .Property("Quaternion", &TControl3D::Quaternion, &TControl3D::SetQuaternion).Public()
        .Property("AbsolutePosition", &TControl3D::AbsolutePosition, &TControl3D::SetAbsolutePosition).Public()
        .Property("LocalMatrix", &TControl3D::LocalMatrix).Public()
        .Property("AbsoluteMatrix", &TControl3D::AbsoluteMatrix).Public()
        .Event("OnRender", &TControl3D::OnRender);
    // The events of the block: a property each, in the order above.
    AddBlockEvent<&TControl3D::OnClick>(builder, "OnClick");
    AddBlockEvent<&TControl3D::OnDblClick>(builder, "OnDblClick");
    AddBlockEvent<&TControl3D::OnMouseDown>(builder, "OnMouseDown");
    AddBlockEvent<&TControl3D::OnMouseMove>(builder, "OnMouseMove");
    AddBlockEvent<&TControl3D::OnMouseUp>(builder, "OnMouseUp");
    AddBlockEvent<&TControl3D::OnMouseWheel>(builder, "OnMouseWheel");
    AddBlockEvent<&TControl3D::OnMouseEnter>(builder, "OnMouseEnter");
    AddBlockEvent<&TControl3D::OnMouseLeave>(builder, "OnMouseLeave");
    AddBlockEvent<&TControl3D::OnKeyDown>(builder, "OnKeyDown");
    AddBlockEvent<&TControl3D::OnKeyUp>(builder, "OnKeyUp");
    AddBlockEvent<&TControl3D::OnDragEnter>(builder, "OnDragEnter");
    AddBlockEvent<&TControl3D::OnDragLeave>(builder, "OnDragLeave");
    AddBlockEvent<&TControl3D::OnDragOver>(builder, "OnDragOver");
    AddBlockEvent<&TControl3D::OnDragDrop>(builder, "OnDragDrop");
    AddBlockEvent<&TControl3D::OnDragEnd>(builder, "OnDragEnd");
    // This list decides what a deep copy takes over, so a new data member that belongs in copies
    // needs an entry. The absolute matrix, the viewport and the drawing list are left out, as they
    // depend on where the copy is placed.
    builder
        .Field("FPosition", &TControl3D::FPosition)
        .Field("FScale", &TControl3D::FScale)
        .Field("FRotationAngle", &TControl3D::FRotationAngle)
        .Field("FRotationCenter", &TControl3D::FRotationCenter)
        .Field("FQuaternion", &TControl3D::FQuaternion)
        .Field("FSavedRotationAngle", &TControl3D::FSavedRotationAngle)
        .Field("FLocalMatrix", &TControl3D::FLocalMatrix)
        .Field("FWidth", &TControl3D::FWidth)
        .Field("FHeight", &TControl3D::FHeight)
        .Field("FDepth", &TControl3D::FDepth)
        .Field("FOpacity", &TControl3D::FOpacity)
        .Field("FVisible", &TControl3D::FVisible)
        .Field("FHitTest", &TControl3D::FHitTest)
        .Field("FLocked", &TControl3D::FLocked)
        .Field("FOpaque", &TControl3D::FOpaque)
        .Field("FZWrite", &TControl3D::FZWrite)
        .Field("FTwoSide", &TControl3D::FTwoSide)
        .Field("FProjection", &TControl3D::FProjection)
        .Field("FCursor", &TControl3D::FCursor)
        .Field("FDragMode", &TControl3D::FDragMode)
        .Field("FVisibleContextMenu", &TControl3D::FVisibleContextMenu)
        .Field("FOnRender", &TControl3D::OnRender);
    // Their fields, which deep copies copy and re-bind.
    AddBlockEventField<&TControl3D::OnClick>(builder, "FOnClick");
    AddBlockEventField<&TControl3D::OnDblClick>(builder, "FOnDblClick");
    AddBlockEventField<&TControl3D::OnMouseDown>(builder, "FOnMouseDown");
    AddBlockEventField<&TControl3D::OnMouseMove>(builder, "FOnMouseMove");
    AddBlockEventField<&TControl3D::OnMouseUp>(builder, "FOnMouseUp");
    AddBlockEventField<&TControl3D::OnMouseWheel>(builder, "FOnMouseWheel");
    AddBlockEventField<&TControl3D::OnMouseEnter>(builder, "FOnMouseEnter");
    AddBlockEventField<&TControl3D::OnMouseLeave>(builder, "FOnMouseLeave");
    AddBlockEventField<&TControl3D::OnKeyDown>(builder, "FOnKeyDown");
    AddBlockEventField<&TControl3D::OnKeyUp>(builder, "FOnKeyUp");
    AddBlockEventField<&TControl3D::OnDragEnter>(builder, "FOnDragEnter");
    AddBlockEventField<&TControl3D::OnDragLeave>(builder, "FOnDragLeave");
    AddBlockEventField<&TControl3D::OnDragOver>(builder, "FOnDragOver");
    AddBlockEventField<&TControl3D::OnDragDrop>(builder, "FOnDragDrop");
    AddBlockEventField<&TControl3D::OnDragEnd>(builder, "FOnDragEnd");
}

}  // namespace Fw

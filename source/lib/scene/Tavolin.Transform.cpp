/*
 * Gives a scene control a transform that can be set as a matrix, as a quaternion or as separate
 * position, scale and angles, and moves it to and from a definition object. Loading takes the
 * definition's matrix first and splits it into the parts, then lays the named properties over the
 * result, so a stored property wins over what the matrix gave. Storing writes the matrix and the
 * same property names back, which keeps the two directions symmetrical. The keys and value kinds
 * in the load and store methods must therefore be changed together.
 */
#include "lib/scene/Tavolin.Transform.h"

#include <limits>

#include "framework/core/ClassBuilder.h"
#include "framework/rtl/Format.h"
#include "lib/definitions/Tavolin.DefTypes.Transform.h"

namespace Tavolin {

namespace {

// The value of AKey when present, converted by AConvert; a value of another
// type raises naming the key.
template <typename F>
bool ReadProperty(const TProperties& AProps, const std::string& AKey, const char* AType, F AConvert) {
    const TValue* v = AProps.Find(AKey);
    // An absent key is not an error: the converter does not run, so the control keeps the value it
    // had.
    if (v == nullptr) return false;
    try {
        AConvert(*v);
    } catch (const Fw::EInvalidCast&) {
        // Only a failed cast is reworded here. The range error of OrdinalOf is a plain
        // Fw::Exception, so it passes through with its own text.
        throw Fw::Exception(Fw::Format("definition property \"%s\" is not a %s value (%s)", AKey, AType,
                                       v->ToString()));
    }
    return true;
}

// An integer within [AMin, AMax]; anything else raises naming the key.
std::int32_t OrdinalOf(const TValue& AValue, const std::string& AKey, std::int32_t AMin, std::int32_t AMax) {
    const std::int32_t v = AValue.AsInteger();
    // Checked before the caller casts to an enum or to the cursor type, so no out-of-range number
    // reaches a setter. For Projection, with limits 0 and 1, a stored 2 raises "... is out of
    // range (2)".
    if (v < AMin || v > AMax)
        throw Fw::Exception(Fw::Format("definition property \"%s\" is out of range (%d)", AKey, v));
    return v;
}

}  // namespace

// HitTest starts false to agree with the default that RegisterClass declares for it; change both
// together.
TTavolinTransform::TTavolinTransform(Fw::TComponent* AOwner) : TTavolinControl(AOwner) { SetHitTest(false); }

Fw::TVector3D TTavolinTransform::Rotation() const {
    // Derived from the angles at each call, not read from the stored quaternion, so whatever sets
    // a rotation must also update RotationAngle. Angles of (0, 0, 0) give (0, 0, 0, 1), with the
    // real part last.
    const Fw::TQuaternion3D q = EulerToQuaternion(RotationAngle()->Point(), 0);
    return {q.ImagPart.X, q.ImagPart.Y, q.ImagPart.Z, q.RealPart};
}

void TTavolinTransform::SetRotation(const Fw::TVector3D& AValue) {
    const Fw::TQuaternion3D q = QuaternionToQuaternion3D(AValue);
    // The angles are worked out from the new quaternion so that Rotation, which reads only the
    // angles, reports the rotation just set.
    const Fw::TPoint3D angles = QuaternionToEulerAngles(q, 0);
    SetQuaternionValue(q);
    RotationAngle()->SetPointNoChange(angles);
    SetSavedRotationAngle({0.0f, 0.0f, 0.0f});
    RebuildLocalMatrix(this);
}

// Raises for every argument, null included. LoadFromDefinition does not call it, so loading a
// definition here leaves its children alone.
void TTavolinTransform::LoadChildrenFromDefinition(TTransformDef*) { throw EAbstractError(); }

void TTavolinTransform::SetLocalTransformMatrix(const Fw::TMatrix3D& AMatrix) {
    // The matrix is kept exactly as given. Position, scale and rotation below are extracted from
    // it and are not used to build it again.
    SetLocalMatrixValue(AMatrix);
    Position()->SetPointNoChange(MatrixGetTranslation(AMatrix));
    Scale()->SetPointNoChange(MatrixGetScale(AMatrix));
    const Fw::TQuaternion3D q = MatrixGetRotation(AMatrix);
    SetQuaternionValue(q);
    RotationAngle()->SetPointNoChange(QuaternionToEuler(q, 0));
    SetSavedRotationAngle({0.0f, 0.0f, 0.0f});
    RecalcAbsolute();
    RebuildRenderingList();
    Repaint();
}

// Properties are applied one after another, so when one raises, those before it stay applied.
// Position, Scale and RotationAngle replace the parts that LoadFromDefinition took from the
// matrix.
void TTavolinTransform::ApplyDefinitionProperties(TTransformDef* ADef) {
    if (ADef == nullptr) return;
    const TProperties& p = ADef->Properties();
    ReadProperty(p, "FrustumCullingCheck", "Boolean", [&](const TValue& v) { SetFrustumCullingCheck(v.AsBoolean()); });
    ReadProperty(p, "HitTest", "Boolean", [&](const TValue& v) { SetHitTest(v.AsBoolean()); });
    ReadProperty(p, "Locked", "Boolean", [&](const TValue& v) { SetLocked(v.AsBoolean()); });
    ReadProperty(p, "Opaque", "Boolean", [&](const TValue& v) { SetOpaque(v.AsBoolean()); });
    ReadProperty(p, "Opacity", "floating-point",
                 [&](const TValue& v) { SetOpacity(static_cast<float>(v.AsExtended())); });
    ReadProperty(p, "VisibleContextMenu", "Boolean", [&](const TValue& v) { FVisibleContextMenu = v.AsBoolean(); });
    ReadProperty(p, "TwoSide", "Boolean", [&](const TValue& v) { FTwoSide = v.AsBoolean(); });
    ReadProperty(p, "Visible", "Boolean", [&](const TValue& v) { SetVisible(v.AsBoolean()); });
    ReadProperty(p, "ZWrite", "Boolean", [&](const TValue& v) { SetZWrite(v.AsBoolean()); });
    ReadProperty(p, "Projection", "integer", [&](const TValue& v) {
        SetProjection(static_cast<Fw::TProjection>(OrdinalOf(v, "Projection", 0, 1)));
    });
    ReadProperty(p, "Cursor", "integer", [&](const TValue& v) {
        SetCursor(static_cast<Fw::TCursor>(OrdinalOf(v, "Cursor", std::numeric_limits<Fw::TCursor>::min(),
                                                     std::numeric_limits<Fw::TCursor>::max())));
    });
    ReadProperty(p, "DragMode", "integer", [&](const TValue& v) {
        SetDragMode(static_cast<Fw::TDragMode>(OrdinalOf(v, "DragMode", 0, 1)));
    });
    ReadProperty(p, "Position", "TPoint3D",
                 [&](const TValue& v) { Position()->SetPoint(v.AsType<Fw::TPoint3D>()); });
    ReadProperty(p, "Scale", "TPoint3D", [&](const TValue& v) { Scale()->SetPoint(v.AsType<Fw::TPoint3D>()); });
    ReadProperty(p, "RotationAngle", "TPoint3D", [&](const TValue& v) {
        const Fw::TPoint3D angles = v.AsType<Fw::TPoint3D>();
        // The stored angles replace the matrix's rotation: they are applied
        // to no rotation, so they are not added to the one already taken
        // from the matrix.
        SetQuaternionValue(Fw::TQuaternion3D::Identity());
        SetSavedRotationAngle({0.0f, 0.0f, 0.0f});
        // Suppose the matrix already turned the control 30 degrees about Y and the stored angles
        // are (0, 30, 0). With quaternion, saved angle and current angles all cleared first,
        // SetPoint goes from 0 to 30 and the result is 30, not 60.
        RotationAngle()->SetPointNoChange({0.0f, 0.0f, 0.0f});
        RotationAngle()->SetPoint(angles);
        // Called explicitly because stored angles of (0, 0, 0) equal the point just written, so
        // the update does not depend on SetPoint seeing a difference.
        MatrixChanged(this);
    });
    ReadProperty(p, "Width", "floating-point", [&](const TValue& v) { SetWidth(static_cast<float>(v.AsExtended())); });
    ReadProperty(p, "Height", "floating-point",
                 [&](const TValue& v) { SetHeight(static_cast<float>(v.AsExtended())); });
    ReadProperty(p, "Depth", "floating-point", [&](const TValue& v) { SetDepth(static_cast<float>(v.AsExtended())); });
}

void TTavolinTransform::LoadFromDefinition(TCustomDef* ADef) {
    auto* def = dynamic_cast<TTransformDef*>(ADef);
    // A null definition fails the cast too and raises here, before anything on the control has
    // changed.
    if (def == nullptr) throw Fw::Exception("unexpected definition - no transformdef submitted");
    SetDef(def);
    // Must come before the properties: run afterwards, it would overwrite the stored position,
    // scale and angles with those of the matrix.
    SetLocalTransformMatrix(def->Transform());
    ApplyDefinitionProperties(def);
}

void TTavolinTransform::StoreToDefinition(TCustomDef* ADef) {
    auto* def = dynamic_cast<TTransformDef*>(ADef);
    // Unlike loading, a null or foreign definition is ignored without an error.
    if (def == nullptr) return;
    def->SetTransform(LocalMatrix());
    TProperties& p = def->Properties();
    // Written for other readers of the definition; ApplyDefinitionProperties does not look at this
    // key.
    p.AddOrSetValue("ExtendedClassName", TValue::FromString(QualifiedClassName()));
    p.AddOrSetValue("FrustumCullingCheck", TValue::FromBoolean(FrustumCullingCheck()));
    p.AddOrSetValue("HitTest", TValue::FromBoolean(HitTest()));
    p.AddOrSetValue("Locked", TValue::FromBoolean(Locked()));
    p.AddOrSetValue("Opaque", TValue::FromBoolean(Opaque()));
    p.AddOrSetValue("Opacity", TValue::From(Opacity()));
    p.AddOrSetValue("VisibleContextMenu", TValue::FromBoolean(VisibleContextMenu()));
    p.AddOrSetValue("TwoSide", TValue::FromBoolean(TwoSide()));
    p.AddOrSetValue("Visible", TValue::FromBoolean(Visible()));
    p.AddOrSetValue("ZWrite", TValue::FromBoolean(ZWrite()));
    // Enums go in as integers because loading reads them back through OrdinalOf, which expects an
    // integer within the enum's range.
    p.AddOrSetValue("Projection", TValue::FromInteger(static_cast<std::int32_t>(Projection())));
    p.AddOrSetValue("Cursor", TValue::FromInteger(Cursor()));
    p.AddOrSetValue("DragMode", TValue::FromInteger(static_cast<std::int32_t>(DragMode())));
    p.AddOrSetValue("Position", TValue::From(Position()->Point()));
    p.AddOrSetValue("Scale", TValue::From(Scale()->Point()));
    p.AddOrSetValue("RotationAngle", TValue::From(RotationAngle()->Point()));
    p.AddOrSetValue("Width", TValue::From(Width()));
    p.AddOrSetValue("Height", TValue::From(Height()));
    p.AddOrSetValue("Depth", TValue::From(Depth()));
}

void TTavolinTransform::RegisterClass() {
    // TransformMatrix is written through SetLocalTransformMatrix, so assigning the property also
    // refreshes position, scale and angles.
    Fw::TClassBuilder<TTavolinTransform>("Tavolin.Transform")
        .Property("HitTest", &TTavolinTransform::HitTest, &TTavolinTransform::SetHitTest).Default(false)
        .Property("Rotation", &TTavolinTransform::Rotation, &TTavolinTransform::SetRotation)
        .Property("Angles", &TTavolinTransform::Angles, &TTavolinTransform::SetAngles)
        .Property("TransformMatrix", &TTavolinTransform::TransformMatrix, &TTavolinTransform::SetLocalTransformMatrix);
}

namespace Transform {

void Initialize() { TTavolinTransform::RegisterClass(); }

// Undoes Initialize, so it belongs after it.
void Finalize() { Fw::UnregisterClass(TTavolinTransform::ClassInfo()); }

}  // namespace Transform

}  // namespace Tavolin

#pragma once
// The transform node: an engine scene object built from a transform
// definition and written back into one, the definition's custom properties
// mapped onto the 3D control's settings. The base of every object with a
// place in a model hierarchy.

#include "lib/scene/Tavolin.Control.h"

namespace Tavolin {

class TTransformDef;

class TTavolinTransform : public TTavolinControl {
    FW_CLASS(TTavolinTransform, TTavolinControl)
public:
    explicit TTavolinTransform(Fw::TComponent* AOwner);

    // The rotation quaternion of RotationAngle (X, Y, Z imaginary, W real).
    Fw::TVector3D Rotation() const;
    // Angles from the quaternion (without events); the local matrix is
    // rebuilt from Scale, the rotation and Position.
    void SetRotation(const Fw::TVector3D& AValue);
    Fw::TPoint3D Angles() const { return RotationAngle()->Point(); }
    void SetAngles(const Fw::TPoint3D& AValue) { RotationAngle()->SetPoint(AValue); }
    const Fw::TMatrix3D& TransformMatrix() const { return LocalMatrix(); }

    // Creates the child objects of a definition's children; the base raises
    // EAbstractError.
    virtual void LoadChildrenFromDefinition(TTransformDef* ADef);
    // Maps the definition's custom properties onto the control.
    virtual void ApplyDefinitionProperties(TTransformDef* ADef);
    // The local matrix becomes AMatrix; Position, Scale, the rotation and the
    // angles are taken from it without events.
    virtual void SetLocalTransformMatrix(const Fw::TMatrix3D& AMatrix);

    // Definition, matrix, then properties (stored Position, Scale and
    // RotationAngle win over the matrix). Anything but a transform definition
    // raises "unexpected definition - no transformdef submitted".
    void LoadFromDefinition(TCustomDef* ADef) override;
    // The matrix and "ExtendedClassName" followed by the property keys; a
    // definition that is no transform definition is left alone.
    void StoreToDefinition(TCustomDef* ADef) override;

    static void RegisterClass();
};

namespace Transform {
void Initialize();
void Finalize();
}  // namespace Transform

}  // namespace Tavolin

#pragma once
// A joint of a model's skeleton: a transform node that keeps, per skin
// controller (at most 16, by the controller's index), its local bind matrix,
// the inverse of its world bind matrix and its current skinning matrix. The
// clips move joints through their interpolators; the armature turns the
// joint poses into vertex positions. Joints can draw themselves as small
// cubes linked by lines.

#include <array>
#include <string>
#include <vector>

#include "framework/core/ComponentRef.h"
#include "lib/scene/Tavolin.Transform.h"

namespace Fw {
class TContext3D;
}

namespace Tavolin {

class TControllerDef;
class TJointDef;
class TTavolinArmature;
class TVertexJointsList;

using TTavolinJointLocalTransform = std::array<Fw::TMatrix3D, 16>;

class TTavolinJoint : public TTavolinTransform {
    FW_CLASS(TTavolinJoint, TTavolinTransform)
public:
    explicit TTavolinJoint(Fw::TComponent* AOwner);
    ~TTavolinJoint() override;

    // The parent when it is an armature, else the parent joint's armature.
    TTavolinArmature* GetArmature() const;
    TTavolinArmature* Armature() const { return GetArmature(); }
    // Child joints (not owned); null until the first AddJoint.
    // The child joints.
    std::vector<TTavolinJoint*> Joints() const { return FJoints.Snapshot(); }
    bool Skinned() const { return FSkinned; }
    bool IsSkeletonRoot() const;
    bool ShowJoint() const { return FShowJoint; }
    // Also sets every child joint, recursively.
    void SetShowJoint(bool AValue);
    Fw::TAlphaColor JointRenderColor() const { return FJointRenderColor; }
    void SetJointRenderColor(Fw::TAlphaColor AValue);
    Fw::TPoint3D JointRenderSize() const { return FJointRenderSize; }
    void SetJointRenderSize(const Fw::TPoint3D& AValue) { FJointRenderSize = AValue; }

    // The matrices at the controller's index; the identity outside 0..15.
    Fw::TMatrix3D GetLocalBindTransform(const TControllerDef* ACtrl) const;
    Fw::TMatrix3D GetInverseBindTransform(const TControllerDef* ACtrl) const;
    Fw::TMatrix3D GetCurrentOffsetMatrix(const TControllerDef* ACtrl) const;
    // Same, by index (skinning reads them per vertex).
    const Fw::TMatrix3D& CurrentOffsetMatrix(int AIndex) const { return FCurrentOffsetMatrix[AIndex]; }

    virtual void RenderJoint(Fw::TContext3D* AContext);
    // Raises for an index outside 0..15.
    virtual void SetLocalBindTransformMatrix(const TControllerDef* ACtrl, const Fw::TMatrix3D& AMatrix);
    // Builds the joint and its child joints from the definition.
    virtual void LoadFromDefinition(TJointDef* ADef);
    void LoadFromDefinition(TCustomDef* ADef) override;
    void LoadChildrenFromDefinition(TTransformDef*) override {}
    void Render() override;
    void DoDuplicate(Fw::TComponent* ASource, TTavolinDuplicator* ADuplicator) override;

    void AddJoint(TTavolinJoint* AJoint);
    // Depth first through the child joints.
    TTavolinJoint* FindJoint(const TJointDef* ADef) const;
    void ClearJoints();
    // The joint's pose in the armature's space.
    Fw::TMatrix3D GetSkeletonTransformMatrix() const;
    void CalculateInverseBindTransformMatrix(const TControllerDef* ACtrl, const Fw::TMatrix3D& AParentBindTransform);
    void PrepareSkinAnimation();
    void PrepareSkinAnimationStep(const TControllerDef* ACtrl);
    // Adds this joint (and its child joints) with its weights to the vertex
    // records of the controller's target.
    void ApplyJointInfoToArmature(const TControllerDef* ACtrl, TVertexJointsList* AVertices,
                                  TTransformDef* ATransform);
    void DebugOut(const std::string& ATab);

    static void RegisterClass();

private:
    TTavolinJointLocalTransform FLocalBindTransform;
    TTavolinJointLocalTransform FInverseBindTransform;
    TTavolinJointLocalTransform FCurrentOffsetMatrix;
    bool FSkinned = false;
    bool FShowJoint = false;
    Fw::TAlphaColor FJointRenderColor = 0xFFFF0000u;
    Fw::TPoint3D FJointRenderSize{0.25f, 0.25f, 0.25f};
    Fw::TComponentRefList<TTavolinJoint, "Joints"> FJoints{this};
};

namespace Joint {
void Initialize();
void Finalize();
}  // namespace Joint

}  // namespace Tavolin

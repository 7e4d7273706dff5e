#pragma once
// The skeleton of a loaded model: builds the joint tree from an armature
// definition, binds the skinned meshes through the skin controllers,
// computes the bind matrices once and deforms the skinned meshes' vertex
// positions on the processor (linear blend skinning) when it is drawn, or on
// demand while animation frames are baked.

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "framework/core/ComponentRef.h"
#include "lib/scene/Tavolin.Transform.h"

namespace Fw {
class TVertexBuffer;
}

namespace Tavolin {

class TControllerDef;
class TJointDef;
class TMeshDef;
class TTavolinJoint;
class TTavolinMesh;

// Output buffers by mesh definition (baking); skinning writes into the
// meshes' own vertex buffers for a mesh without an entry.
using TSkinOutputBuffers = std::unordered_map<const TMeshDef*, Fw::TVertexBuffer*>;

// The joint of each joint definition the armature skins with: a reference
// of the armature. A joint that goes keeps its definition's place with no
// joint, and the offset matrices (by controller index) it had when it went
// are kept for the vertices weighted to it. A joint deleted outright is told
// of only after its own parts went: its vertices take the bind pose.
class TTavolinArmatureJoints final : public Fw::TComponentRefBase {
public:
    using TMap = std::unordered_map<const TJointDef*, TTavolinJoint*>;
    using TPoses = std::unordered_map<const TJointDef*, std::array<Fw::TMatrix3D, 16>>;

    explicit TTavolinArmatureJoints(Fw::TComponent* AArmature);
    ~TTavolinArmatureJoints() override;

    const TMap& Map() const { return FMap; }
    const TPoses& GonePoses() const { return FGonePoses; }
    // Links a joint to its definition; a definition whose joint went takes
    // a new one, any other keeps its joint.
    void Link(const TJointDef* AJointDef, TTavolinJoint* AJoint);

    std::string_view Name() const override { return "Joints"; }
    Fw::TClass Accepts() const override;
    bool IsList() const override { return true; }
    bool Refers(const Fw::TComponent* AComponent) const override;
    void Targets(std::vector<Fw::TComponent*>& ATargets) const override;
    // Links the joint to its own definition.
    bool Put(Fw::TComponent* AComponent) override;
    void Take(const Fw::TComponent* AComponent) override;

protected:
    bool Drop(const Fw::TComponent* AComponent) override;

private:
    TMap FMap;
    TPoses FGonePoses;
};

class TTavolinArmature : public TTavolinTransform {
    FW_CLASS(TTavolinArmature, TTavolinTransform)
public:
    explicit TTavolinArmature(Fw::TComponent* AOwner);
    ~TTavolinArmature() override;

    // Root joints, in creation order (not owned by the list).
    std::vector<TTavolinTransform*> Skeletons() const { return FSkeletons.Snapshot(); }
    // Skinned meshes, in binding order (not owned).
    std::vector<TTavolinMesh*> Meshes() const;
    std::int32_t ArmatureIndex() const { return FArmatureIndex; }
    bool ShowJoints() const;
    void SetShowJoints(bool AValue);
    // The first root joint's colour; opaque white without root joints.
    Fw::TAlphaColor JointsRenderColor() const;
    void SetJointsRenderColor(Fw::TAlphaColor AValue);

    // Links a joint to its definition; a definition whose joint went takes
    // a new one.
    void LinkJoint(const TJointDef* AJointDef, TTavolinJoint* AJoint);
    // The joint of a definition; null when none was linked or it went.
    TTavolinJoint* FindJoint(const TJointDef* ADef) const;
    void CalculateInverseBindTransformMatrix(const TControllerDef* ACtrl);
    virtual void PrepareSkinAnimation();
    virtual void PrepareSkinAnimationStep(const TControllerDef* ACtrl);
    void LoadFromDefinition(TCustomDef* ADef) override;
    void LoadChildrenFromDefinition(TTransformDef*) override {}
    // Skins every bound mesh for the joints' current poses, into the given
    // buffers (by mesh definition) or the meshes' own vertex buffers.
    void AnimateSkin(const TSkinOutputBuffers* AMeshBuffers);
    void Render() override;
    void DebugOut();

    static void RegisterClass();

private:
    TTavolinJoint* CreateRootJoint(TJointDef* ADef);

    // Made in the constructor (the classes are only declared here).
    Fw::TComponentRefList<TTavolinTransform, "Skeletons"> FSkeletons{this};
    Fw::TComponentRefList<TTavolinMesh, "Meshes"> FMeshes;
    TTavolinArmatureJoints FJointMap{this};
    std::int32_t FArmatureIndex = 0;
};

namespace Armature {
void Initialize();
void Finalize();
}  // namespace Armature

}  // namespace Tavolin

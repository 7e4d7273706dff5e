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

class TTavolinArmature : public TTavolinTransform {
    FW_CLASS(TTavolinArmature, TTavolinTransform)
public:
    explicit TTavolinArmature(Fw::TComponent* AOwner);
    ~TTavolinArmature() override;

    // Root joints, in creation order (not owned by the list).
    const std::vector<TTavolinTransform*>& Skeletons() const { return FSkeletons; }
    // Skinned meshes, in binding order (not owned).
    const std::vector<TTavolinMesh*>& Meshes() const { return FMeshes; }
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

protected:
    void Notification(Fw::TComponent* AComponent, Fw::TOperation AOperation) override;

private:
    TTavolinJoint* CreateRootJoint(TJointDef* ADef);

    std::vector<TTavolinTransform*> FSkeletons;
    std::vector<TTavolinMesh*> FMeshes;
    std::unordered_map<const TJointDef*, TTavolinJoint*> FJointMap;
    // The offset matrices (by controller index) a joint had when it went,
    // by its definition, whose entry in FJointMap stays with no joint: the
    // vertices weighted to it keep that pose.
    std::unordered_map<const TJointDef*, std::array<Fw::TMatrix3D, 16>> FGonePoses;
    std::int32_t FArmatureIndex = 0;
};

namespace Armature {
void Initialize();
void Finalize();
}  // namespace Armature

}  // namespace Tavolin

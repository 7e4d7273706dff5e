#pragma once
// Skeletons and skins: an armature is a tree of joints under one root joint;
// a controller binds one target node (usually a mesh) to a skin; the skin
// lists the joints that deform the target, each through a joint reference
// carrying the vertex indices and weights, limits and inverse bind matrix.
// Plus the per-vertex joint records that processor skinning uses and the
// weight tools of the skin.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/definitions/Tavolin.DefTypes.Transform.h"
#include "lib/definitions/Tavolin.VertexCache.h"

namespace Fw {
class TBitmap;
}

namespace Tavolin {

class TArmatureDef;
class TControllerDef;
class TJointDef;
class TJointRefDef;
class TMeshDef;
class TSkinDef;

// ---------------------------------------------------------------------------

class TArmatureDef : public TTransformDef {
    TAVOLIN_DEF_CLASS(TArmatureDef)
public:
    // Owned by the model (which adds it to its list itself); id "default".
    explicit TArmatureDef(TModelDef* AModel);
    ~TArmatureDef() override;

    // As a plain child of the node tree: a transform node only.
    static TTransformDef* CreateNode(TCustomDef* AOwner);

    TModelDef* Model() const { return GetModel(); }
    TModelDef* GetModel() const override;
    TJointDef* Root() const { return FRoot.get(); }
    // Takes ownership; the previous root is freed.
    void SetRoot(TJointDef* AValue);
    // Not owned (the model owns the controllers).
    const std::vector<TControllerDef*>& Controllers() const { return FControllers; }
    std::int32_t JointCounter() const { return FJointCounter; }

    // The root when its id matches, else a search below it; exact ids.
    TJointDef* FindJointById(std::string_view AId) const;
    void AddController(TControllerDef* ACtrl);
    TControllerDef* FindControllerByTransform(const TTransformDef* ATransform) const;

    std::unique_ptr<TJSONObject> ToJSON() const override;
    void FromJSON(TModelDef* AModel, const TJSONObject& AValue) override;
    // "Controllers": each id must name a controller of the model.
    bool LateResolveFromJSON(TModelDef* AModel, const TJSONObject& AValue) override;

private:
    friend class TJointDef;
    struct TNodeTag {};
    TArmatureDef(TCustomDef* AOwner, TNodeTag);

    std::unique_ptr<TJointDef> FRoot;
    std::vector<TControllerDef*> FControllers;
    std::int32_t FJointCounter = 0;
};
using THumanoidDef = TArmatureDef;

class TJointDef : public TTransformDef {
    TAVOLIN_DEF_CLASS(TJointDef)
public:
    using TJointDictionary = Fw::TObjectDictionary<std::string, TJointDef>;

    // Takes the armature's next index (the first joint of an armature gets 1).
    explicit TJointDef(TArmatureDef* AArmature);
    ~TJointDef() override;

    static TTransformDef* CreateNode(TCustomDef* AOwner);

    TJointDef* Parent() const { return FParent; }
    void SetParent(TJointDef* AValue) { FParent = AValue; }
    // Child joints by id; null until the first child is added.
    TJointDictionary* Joints() const { return FJoints.get(); }
    std::int32_t ArmatureIndex() const { return FArmatureIndex; }
    std::int32_t HumanoidIndex() const { return FArmatureIndex; }
    TArmatureDef* Armature() const;
    TArmatureDef* Humanoid() const { return Armature(); }

    // Takes ownership and answers true, unless a child of that id exists:
    // then nothing is added, the caller keeps the joint and false is answered.
    bool AddJoint(TJointDef* AJoint);
    // Depth first below this joint (the joint itself is not compared).
    TJointDef* FindJointById(std::string_view AId) const;
    // Joints below this one, recursively.
    int JointsCount() const;
    // Local transform times the parent's global one, up to the root.
    TMatrix3D EvaluateGlobalTransformation() const override;
    TModelDef* GetModel() const override;

    std::int64_t GetSize() const override;
    std::unique_ptr<TJSONObject> ToJSON() const override;
    // The node members and the child joints of "Joints", recursively.
    void ReadJointTree(TModelDef* AModel, const TJSONObject& AValue);

private:
    struct TNodeTag {};
    TJointDef(TCustomDef* AOwner, TNodeTag);

    TJointDef* FParent = nullptr;
    std::unique_ptr<TJointDictionary> FJoints;
    std::int32_t FArmatureIndex = 0;
};

class TJointRefDef : public TCustomDef {
    TAVOLIN_DEF_CLASS(TJointRefDef)
public:
    TJointRefDef(TJointDef* AJoint, TControllerDef* AController, bool AIsStandalone);

    std::int32_t LinkIndex() const { return FLinkIndex; }
    void SetLinkIndex(std::int32_t AValue) { FLinkIndex = AValue; }
    bool IsStandalone() const { return FIsStandalone; }
    TJointDef* Joint() const { return FJoint; }
    TControllerDef* Controller() const { return FController; }
    TTransformDef* Target() const;
    std::vector<float> Weights;
    std::vector<std::int32_t> Indices;
    std::vector<float> LowerLimit;
    std::vector<float> UpperLimit;
    const TMatrix3D& InvBindMatrix() const { return FInvBindMatrix; }
    void SetInvBindMatrix(const TMatrix3D& AValue) {
        FInvBindMatrix = AValue;
        FInvBindMatrixAvailable = true;
    }
    bool IsInvBindMatrixAvailable() const { return FInvBindMatrixAvailable; }

    // Raises "armature parameter expected - parameter is empty" without skin.
    bool IsSkeletonRoot(const TSkinDef* ASkin) const;
    TMatrix3D EvaluateGlobalTransformation() const;
    void ClearWeightsAndIndices(std::int32_t ALength);
    void AdjustLengthOfWeightsAndIndices(std::int32_t ALength);
    // The skin's bind pose of this reference becomes its inverse bind matrix.
    virtual void ApplyBindPose(const TSkinDef* ASkin);

    std::int64_t GetSize() const override;
    std::unique_ptr<TJSONObject> ToJSON() const override;
    void FromJSON(TModelDef* AModel, const TJSONObject& AValue) override;

private:
    std::int32_t FLinkIndex = -1;
    bool FIsStandalone;
    TJointDef* FJoint;
    TControllerDef* FController;
    TMatrix3D FInvBindMatrix;
    bool FInvBindMatrixAvailable = false;
};

// Creates joint references for LinkJoint (importers bring their own class).
using TJointRefDefFactory = TJointRefDef* (*)(TJointDef* AJoint, TControllerDef* AController, bool AIsStandalone);

class TControllerDef : public TCustomDef {
    TAVOLIN_DEF_CLASS(TControllerDef)
public:
    explicit TControllerDef(TTransformDef* ATarget);
    ~TControllerDef() override;

    std::int32_t Index() const { return FIndex; }
    void SetIndex(std::int32_t AValue) { FIndex = AValue; }
    TTransformDef* Target() const { return FTarget; }
    void SetTarget(TTransformDef* AValue) { FTarget = AValue; }
    TSkinDef* Skin() const { return FSkin.get(); }
    // Takes ownership; the previous skin is freed.
    void SetSkin(TSkinDef* AValue);

    // Through the skin; null without skin.
    TJointRefDef* GetJointRef(std::string_view AId) const;
    TJointRefDef* GetJointRef(const TJointDef* AJoint) const;

    std::int64_t GetSize() const override;
    std::unique_ptr<TJSONObject> ToJSON() const override;
    // "Skin"; then the controller joins the armature of every skeleton joint.
    void FromJSON(TModelDef* AModel, const TJSONObject& AValue) override;

private:
    std::int32_t FIndex = -1;
    TTransformDef* FTarget;
    std::unique_ptr<TSkinDef> FSkin;
};

// ---------------------------------------------------------------------------
// Per-vertex joint records.

// The joints (at most 16) that move one vertex, with their weights.
struct TVertexJoints {
    static constexpr int MaxJoints = 16;

    TPoint3D Position;
    std::uint8_t JointsCount;
    TJointDef* JointsArray[MaxJoints];
    float WeightsArray[MaxJoints];

    // Both clear the whole record (the index is not used).
    void Create(std::int32_t AIndex);
    void Free();
    // Looks at all 16 slots, used or not (so a free slot "holds" null).
    bool JointExists(const TJointDef* AJoint) const;
    // A joint already present keeps its first weight; a 17th raises.
    void Add(TJointDef* AJoint, float AWeight);
};

class TVertexJointsList {
public:
    TVertexJointsList(TControllerDef* AController, std::int32_t ACapacity);
    ~TVertexJointsList();
    TVertexJointsList(const TVertexJointsList&) = delete;
    TVertexJointsList& operator=(const TVertexJointsList&) = delete;

    TControllerDef* Controller() const { return FController; }
    std::int32_t Count() const { return static_cast<std::int32_t>(FItems.size()); }
    // Indices outside 0 .. Count-1 raise EArgumentOutOfRangeException.
    TVertexJoints GetItem(std::int32_t AIndex) const;
    TVertexJoints* GetItemPtr(std::int32_t AIndex);
    void SetItem(std::int32_t AIndex, const TVertexJoints& AValue);
    void Clear();

private:
    void CheckIndex(std::int32_t AIndex) const;

    TControllerDef* FController;
    std::vector<TVertexJoints> FItems;
};

// ---------------------------------------------------------------------------

class TSkinDef : public TTransformDef {
    TAVOLIN_DEF_CLASS(TSkinDef)
public:
    explicit TSkinDef(TControllerDef* AController);
    ~TSkinDef() override;

    static TTransformDef* CreateNode(TCustomDef* AOwner);

    // The owner seen as a controller (null for any other owner).
    TControllerDef* Controller() const;
    TTransformDef* Target() const;
    void SetTarget(TTransformDef* AValue);
    Fw::TObjectList<TJointRefDef>& LinkedJoints() { return *FLinkedJoints; }
    const Fw::TObjectList<TJointRefDef>& LinkedJoints() const { return *FLinkedJoints; }
    // Skeleton root references; the standalone ones belong to the skin.
    Fw::TObjectList<TJointRefDef>& Skeletons() { return *FSkeletons; }
    const Fw::TObjectList<TJointRefDef>& Skeletons() const { return *FSkeletons; }
    TMatrix3D BindShapeMatrix = TMatrix3D::Identity();
    std::vector<TMatrix3D> BindPoses;

    // Appends (no duplicate test) and sets the reference's LinkIndex; takes
    // ownership. Null is ignored.
    TJointRefDef* LinkJoint(TJointRefDef* AJointRef);
    // The joint's reference, created (with ARefClass, or TJointRefDef) and
    // linked when there is none yet.
    TJointRefDef* LinkJoint(TJointDef* AJoint, TJointRefDefFactory ARefClass);
    // By the joint's id / by the joint.
    TJointRefDef* GetJointRef(std::string_view AId) const;
    TJointRefDef* GetJointRef(const TJointDef* AJoint) const;
    // By the reference's own id / by the joint; -1 when none.
    int GetJointIndex(std::string_view AId) const;
    int GetJointIndex(const TJointDef* AJoint) const;
    std::string LinkedJointsToString() const;
    void SetBindPosesArrayLength(std::int32_t ACount);
    void AdjustBindPosesArrayLength(std::int32_t AIndex);
    bool BindShapeMatrixIsIdentity() const;
    void ApplyBindPoses();
    // Element i: ATransform x (joint transform x inverse bind pose i); the
    // array must hold one element per linked joint.
    void GetSkeletonJointTransformations(std::vector<TMatrix3D>& AJointTransfArr, const TMatrix3D& ATransform) const;

    // ---- weights
    // One record per vertex of the mesh (AMeshDef, else the target), holding
    // the vertex position and no joints yet; null without vertex or index
    // source or for a target that is not a mesh.
    std::unique_ptr<TVertexJointsList> GenerateVertexJoints(const TMatrix3D& ABindShapeMatrix, TMeshDef* AMeshDef);
    void ApplyVertexJointsRelation(TVertexJointsList* AVertices);
    void NormalizeJointVertexWeights(float AWeightTolerance);
    // 0 ok (or no target), 2 bad weight sum, 4 no mesh or no vertices, 5 no
    // skeleton, 6 no linked joint, -1 unexpected failure.
    std::int32_t CheckMeshVerticesToBeAttachedCorrectly(float AWeightTolerance);
    void DrawJointWeights(const TJointRefDef* AJointRef, Fw::TBitmap* ABitmap);
    // One ".jpg" per linked joint in APath, named by the joint reference's id
    // (made safe for a file name).
    void SaveJointWeightMaps(const std::string& APath, std::int32_t ASize);

    std::int64_t GetSize() const override;
    std::unique_ptr<TJSONObject> ToJSON() const override;
    // Failures become "failed to load skin definition %s - %s".
    void FromJSON(TModelDef* AModel, const TJSONObject& AValue) override;

private:
    struct TNodeTag {};
    TSkinDef(TCustomDef* AOwner, TNodeTag);
    void ReadSkin(TModelDef* AModel, const TJSONObject& AValue);
    void AddSkeletonJoint(TModelDef* AModel, const std::string& AId);
    TMeshDef* TargetMesh() const;
    std::vector<std::int32_t> VerticesToTreat(TMeshDef* AMesh) const;

    std::unique_ptr<Fw::TObjectList<TJointRefDef>> FLinkedJoints;
    std::unique_ptr<Fw::TObjectList<TJointRefDef>> FSkeletons;
};

// Hash of a vertex identity: its indices as text, folded 5 bits at a time.
std::uint64_t VertexIDGetHash(const TVertexID& AValue);

// A joint id as a file name: every character outside [A-Za-z0-9_.-] becomes
// "_", and names made only of points become underscores, so the name can
// never leave its folder.
std::string JointWeightMapFileName(std::string_view AId);

namespace DefTypesSkeleton {
// Registers the node classes of armatures, joints and skins.
void Initialize();
void Finalize();
}  // namespace DefTypesSkeleton

}  // namespace Tavolin

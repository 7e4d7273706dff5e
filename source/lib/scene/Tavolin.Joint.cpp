/*
 * Implements the joints of a skeleton: building the joint tree from definitions, computing the
 * matrices that deform a skin, and drawing joints as cubes and lines. Loading creates the child
 * joints, links them to the armature and stores the local bind matrices.
 * CalculateInverseBindTransformMatrix must then run before PrepareSkinAnimationStep, which
 * combines its result with the current pose into the offset matrix. Matrices are kept per
 * controller, with the controller's index as the slot, and most operations pass themselves down
 * the tree through FJoints.
 */
#include "lib/scene/Tavolin.Joint.h"

#include <algorithm>

#include "framework/core/ClassBuilder.h"
#include "framework/graphics/Context3D.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/Log.h"
#include "lib/definitions/Tavolin.DefTypes.Mesh.h"
#include "lib/definitions/Tavolin.DefTypes.Skeleton.h"
#include "lib/definitions/Tavolin.DefTypes.Utils.h"
#include "lib/definitions/Tavolin.DefTypes.Vertex.h"
#include "lib/scene/Tavolin.Armature.h"
#include "lib/scene/Tavolin.Model.h"
#include "lib/scene/Tavolin.Utils.Duplication.h"
#include "lib/utils/Tavolin.Utils.Matrices.h"

namespace Tavolin {

using Fw::TMatrix3D;

namespace {

// A joint has 16 controller slots, so 0 to 15 are valid; the getters turn a missing controller
// into -1, which fails here.
bool ValidIndex(int k) { return k >= 0 && k < 16; }

[[noreturn]] void RaiseIndex(const char* AWhat) {
    throw Fw::Exception(Fw::Format(
        "invalid controller index to set %s in HAnim joint - max. 16 controllers allowed", AWhat));
}

}  // namespace

TTavolinJoint::TTavolinJoint(Fw::TComponent* AOwner) : TTavolinTransform(AOwner) {
    // Identity is the neutral start: a slot that has not been computed yet leaves positions
    // unchanged.
    FLocalBindTransform.fill(TMatrix3D::Identity());
    FInverseBindTransform.fill(TMatrix3D::Identity());
    FCurrentOffsetMatrix.fill(TMatrix3D::Identity());
    SetFrustumCullingCheck(false);
}

TTavolinJoint::~TTavolinJoint() { ClearJoints(); }

// Climbs through parent joints until it meets an armature. A joint without a parent, or with some
// other object in between, gets null, so the result depends on the parent being set first.
TTavolinArmature* TTavolinJoint::GetArmature() const {
    if (auto* armature = dynamic_cast<TTavolinArmature*>(Parent())) return armature;
    if (auto* joint = dynamic_cast<TTavolinJoint*>(Parent())) return joint->GetArmature();
    return nullptr;
}

bool TTavolinJoint::IsSkeletonRoot() const {
    TTavolinArmature* armature = GetArmature();
    if (armature == nullptr) return false;
    const auto& roots = armature->Skeletons();
    return std::find(roots.begin(), roots.end(), this) != roots.end();
}

// Pushes the value through the whole subtree. A joint added later keeps its own setting, because
// AddJoint copies nothing.
void TTavolinJoint::SetShowJoint(bool AValue) {
    FShowJoint = AValue;
    for (TTavolinJoint* j : FJoints)
            if (j != nullptr) j->SetShowJoint(AValue);
}

void TTavolinJoint::SetJointRenderColor(Fw::TAlphaColor AValue) {
    FJointRenderColor = AValue;
    for (TTavolinJoint* j : FJoints)
            if (j != nullptr) j->SetJointRenderColor(AValue);
}

// Reading is lenient: a null controller or an index out of range gives identity, while the setter
// raises for the same input.
TMatrix3D TTavolinJoint::GetLocalBindTransform(const TControllerDef* ACtrl) const {
    const int k = ACtrl != nullptr ? ACtrl->Index() : -1;
    return ValidIndex(k) ? FLocalBindTransform[k] : TMatrix3D::Identity();
}

TMatrix3D TTavolinJoint::GetInverseBindTransform(const TControllerDef* ACtrl) const {
    const int k = ACtrl != nullptr ? ACtrl->Index() : -1;
    return ValidIndex(k) ? FInverseBindTransform[k] : TMatrix3D::Identity();
}

TMatrix3D TTavolinJoint::GetCurrentOffsetMatrix(const TControllerDef* ACtrl) const {
    const int k = ACtrl != nullptr ? ACtrl->Index() : -1;
    return ValidIndex(k) ? FCurrentOffsetMatrix[k] : TMatrix3D::Identity();
}

void TTavolinJoint::SetLocalBindTransformMatrix(const TControllerDef* ACtrl, const TMatrix3D& AMatrix) {
    const int k = ACtrl != nullptr ? ACtrl->Index() : -1;
    if (!ValidIndex(k)) RaiseIndex("LocalBindTransform");
    FLocalBindTransform[k] = AMatrix;
}

void TTavolinJoint::AddJoint(TTavolinJoint* AJoint) {
    // Ignoring a joint already listed keeps the recursive walks from handling it twice.
    if (FJoints.IndexOf(AJoint) >= 0) return;
    FJoints.Add(AJoint);
}

// Searches depth first below this joint. The joint itself is not compared, so a caller that may be
// looking for it has to test it separately.
TTavolinJoint* TTavolinJoint::FindJoint(const TJointDef* ADef) const {
    for (TTavolinJoint* j : FJoints) {
        if (j == nullptr) continue;
        if (j->Def() == ADef) return j;
        if (TTavolinJoint* found = j->FindJoint(ADef)) return found;
    }
    return nullptr;
}

void TTavolinJoint::ClearJoints() {
    FJoints.Clear();
}

TMatrix3D TTavolinJoint::GetSkeletonTransformMatrix() const {
    TTavolinArmature* armature = GetArmature();
    if (armature == nullptr) return AbsoluteMatrix();
    // Takes the armature's own placement out of the joint's: a joint at x = 12 under an armature
    // at x = 10, neither rotated nor scaled, gives a shift of 2.
    return AbsoluteMatrix() * armature->InvertAbsoluteMatrix();
}

void TTavolinJoint::CalculateInverseBindTransformMatrix(const TControllerDef* ACtrl,
                                                        const TMatrix3D& AParentBindTransform) {
    if (ACtrl == nullptr) return;
    const int k = ACtrl->Index();
    if (!ValidIndex(k)) RaiseIndex("InverseBindTransform");
    const TJointRefDef* ref = ACtrl->GetJointRef(dynamic_cast<const TJointDef*>(Def()));
    // A stored inverse bind matrix is used only when the skin adds no bind shape of its own;
    // without an armature or a skin this counts as fulfilled.
    const bool identityShape =
        GetArmature() == nullptr || ACtrl->Skin() == nullptr || ACtrl->Skin()->BindShapeMatrixIsIdentity();
    TMatrix3D world;
    if (ref != nullptr && identityShape && ref->IsInvBindMatrixAvailable()) {
        FInverseBindTransform[k] = ref->InvBindMatrix();
        // Inverted back to the bind pose, because the children need this joint's world matrix as
        // their parent transform.
        world = ref->InvBindMatrix().Inverse();
    } else {
        // With plain shifts, a local bind of 2 under a parent bind of 3 gives a world shift of 5
        // and an inverse of -5.
        world = FLocalBindTransform[k] * AParentBindTransform;
        FInverseBindTransform[k] = world.Inverse();
    }
    // Walks the owned components instead of FJoints, so child joints are reached even when they
    // are not in that list.
    for (int i = 0; i < ComponentCount(); ++i)
        if (auto* child = dynamic_cast<TTavolinJoint*>(Components(i)))
            child->CalculateInverseBindTransformMatrix(ACtrl, world);
}

void TTavolinJoint::PrepareSkinAnimation() {
    for (TTavolinJoint* j : FJoints)
            if (j != nullptr) j->PrepareSkinAnimation();
}

void TTavolinJoint::PrepareSkinAnimationStep(const TControllerDef* ACtrl) {
    if (ACtrl == nullptr) return;
    const int k = ACtrl->Index();
    const TMatrix3D skeleton = GetSkeletonTransformMatrix();
    const TMatrix3D inverseBind = ValidIndex(k) ? FInverseBindTransform[k] : TMatrix3D::Identity();
    TMatrix3D target = TMatrix3D::Identity();
    if (ACtrl->Skin() != nullptr)
        if (TTransformDef* t = ACtrl->Skin()->Target()) target = t->Transform().Inverse();
    if (!ValidIndex(k)) RaiseIndex("CurrentOffsetMatrix");
    // The inverse bind takes a vertex from the bind pose into joint space, and the skeleton matrix
    // puts it into the current pose. With shifts of -5 and 7 and an identity target the vertex
    // moves by 2; in the bind pose the two cancel out.
    FCurrentOffsetMatrix[k] = inverseBind * skeleton * target;
    // A joint without a joint definition updates its own slot but does not pass the step on.
    if (dynamic_cast<const TJointDef*>(Def()) != nullptr)
        for (TTavolinJoint* j : FJoints)
            if (j != nullptr) j->PrepareSkinAnimationStep(ACtrl);
}

// Adds this joint's weights to the vertices they influence, then does the same for its children. A
// joint the controller does not reference adds nothing, but its children are still visited.
void TTavolinJoint::ApplyJointInfoToArmature(const TControllerDef* ACtrl, TVertexJointsList* AVertices,
                                             TTransformDef* ATransform) {
    if (ACtrl == nullptr || AVertices == nullptr) return;
    auto* jointDef = dynamic_cast<const TJointDef*>(Def());
    if (TJointRefDef* ref = ACtrl->GetJointRef(jointDef)) {
        // A transform given by the caller takes precedence over the target named in the reference.
        TTransformDef* target = ATransform != nullptr ? ATransform : ref->Target();
        if (target == nullptr) {
            Fw::Log::d(Fw::Format("TTavolinJoint.ApplyJointInfoToArmature - target not set for reference-joint %s",
                                  jointDef != nullptr ? jointDef->Id() : std::string()));
            return;
        }
        if (auto* mesh = dynamic_cast<TMeshDef*>(target)) {
            const TVertexIndexMap* map = mesh->VertexIndexMap();
            const int count = AVertices->Count();
            // Indices without a weight have nothing to add.
            const std::size_t n = std::min(ref->Indices.size(), ref->Weights.size());
            for (std::size_t i = 0; i < n; ++i) {
                const std::int32_t index = ref->Indices[i];
                const float weight = ref->Weights[i];
                // Without a map the index addresses the vertex directly, and one out of range
                // raises.
                if (map == nullptr || map->IsEmpty()) {
                    if (index < 0 || index >= count)
                        throw Fw::Exception(Fw::Format("invalid index on TVertexJointsList (%d / %d",
                                                       static_cast<std::int64_t>(i), count));
                    AVertices->GetItemPtr(index)->Add(ref->Joint(), weight);
                } else {
                    // One source index can stand for several vertices. If 4 maps to 4 and 9, a
                    // weight of 0.5 goes to both; with a count of 8, vertex 9 is passed over.
                    // Negative or unmapped indices add nothing.
                    std::vector<std::uint32_t> targets;
                    if (index < 0 || !map->TryGetValue(static_cast<std::uint32_t>(index), targets)) continue;
                    for (std::uint32_t c : targets)
                        if (c < static_cast<std::uint32_t>(count))
                            AVertices->GetItemPtr(static_cast<std::int32_t>(c))->Add(ref->Joint(), weight);
                }
            }
        }
    }
    if (!FJoints.empty()) {
        const std::vector<TTavolinJoint*> children = FJoints.Snapshot();
        for (TTavolinJoint* j : children) {
            if (j == nullptr) throw Fw::Exception("failed to ApplyJointInfoToArmature - joint is empty");
            j->ApplyJointInfoToArmature(ACtrl, AVertices, ATransform);
        }
    }
}

// Sorts definitions by type: null goes to the joint overload, which raises, and a definition that
// is no joint loads just the transform part.
void TTavolinJoint::LoadFromDefinition(TCustomDef* ADef) {
    if (ADef == nullptr) {
        LoadFromDefinition(static_cast<TJointDef*>(nullptr));
        return;
    }
    auto* joint = dynamic_cast<TJointDef*>(ADef);
    if (joint == nullptr) {
        TTavolinTransform::LoadFromDefinition(ADef);
        return;
    }
    LoadFromDefinition(joint);
}

void TTavolinJoint::LoadFromDefinition(TJointDef* ADef) {
    if (ADef == nullptr) throw Fw::Exception("failed to load joint instance - definition missing");
    TTavolinTransform::LoadFromDefinition(static_cast<TCustomDef*>(ADef));
    // A qualified name set earlier is kept, while the name is replaced on each load.
    if (QualifiedName().empty()) SetQualifiedName(ADef->Id());
    SetName(SanitizeIdentifier(ADef->Id()));
    FSkinned = true;
    TTavolinArmature* armature = GetArmature();
    if (TJointDef::TJointDictionary* children = ADef->Joints()) {
        for (const auto& pair : *children) {
            TJointDef* childDef = pair.Value;
            auto* child = Fw::Create<TTavolinJoint>(this);
            child->SetStored(false);
            // The parent must be set before the child loads, because the child finds its armature
            // through the parent chain.
            child->SetParent(this);
            child->LoadFromDefinition(childDef);
            AddJoint(child);
            if (armature != nullptr) {
                armature->LinkJoint(childDef, child);
                if (auto* model = dynamic_cast<TTavolinModel*>(armature->Parent()))
                    model->ResolvingSegment(childDef->Id(), child);
            }
        }
    }
    // The same local matrix goes into the slot of each controller; a controller with an index
    // above 15 makes the load raise.
    if (TArmatureDef* armatureDef = ADef->Armature())
        for (TControllerDef* ctrl : armatureDef->Controllers()) SetLocalBindTransformMatrix(ctrl, ADef->Transform());
    if (armature != nullptr) armature->PrepareSkinAnimation();
}

void TTavolinJoint::RenderJoint(Fw::TContext3D* AContext) {
    if (!FShowJoint || AContext == nullptr || !AContext->Valid()) return;
    const TMatrix3D saved = AContext->CurrentMatrix();
    // The cube and the line use absolute positions, so the current matrix must not be applied on
    // top. It is put back on the normal and the failing way out.
    AContext->SetMatrix(TMatrix3D::Identity());
    try {
        AContext->DrawCube(AbsolutePosition(), FJointRenderSize, 1.0f, FJointRenderColor);
        auto* jointDef = dynamic_cast<const TJointDef*>(Def());
        // The line to the parent needs a definition at least two levels deep, so a joint whose
        // parent definition has no parent of its own gets just the cube.
        if (jointDef != nullptr && jointDef->Parent() != nullptr && jointDef->Parent()->Parent() != nullptr)
            if (TTavolinArmature* armature = GetArmature())
                if (TTavolinJoint* parent = armature->FindJoint(jointDef->Parent()))
                    AContext->DrawLine(AbsolutePosition(), parent->AbsolutePosition(), 1.0f, 0xFFFFFFFFu);
    } catch (...) {
        AContext->SetMatrix(saved);
        throw;
    }
    AContext->SetMatrix(saved);
}

void TTavolinJoint::Render() {
    RenderJoint(Context());
    TTavolinTransform::Render();
}

void TTavolinJoint::DoDuplicate(Fw::TComponent* ASource, TTavolinDuplicator* ADuplicator) {
    TTavolinTransform::DoDuplicate(ASource, ADuplicator);
    // A copy does not pass through the child loop of LoadFromDefinition, so it has to be entered
    // in its parent's list and in the armature here.
    if (auto* parent = dynamic_cast<TTavolinJoint*>(Parent())) parent->AddJoint(this);
    if (TTavolinArmature* armature = GetArmature())
        armature->LinkJoint(dynamic_cast<const TJointDef*>(Def()), this);
}

void TTavolinJoint::DebugOut(const std::string& ATab) {
    auto* jointDef = dynamic_cast<const TJointDef*>(Def());
    if (jointDef != nullptr) {
        const TArmatureDef* armatureDef = jointDef->Armature();
        const int controllers = armatureDef != nullptr ? static_cast<int>(armatureDef->Controllers().size()) : 0;
        Fw::Log::d(ATab + QualifiedName() + "\n\r" +
                   Fw::Format("Current=[%s][controllers=%d]", MatrixToString(jointDef->Transform()), controllers));
    }
    // Child joints are printed four spaces further in, even when this joint has no definition and
    // printed nothing itself.
    for (int i = 0; i < ComponentCount(); ++i)
        if (auto* child = dynamic_cast<TTavolinJoint*>(Components(i))) child->DebugOut(ATab + "    ");
}

void TTavolinJoint::RegisterClass() {
    Fw::TClassBuilder<TTavolinJoint>("Tavolin.Joint")
        .Property("Skinned", &TTavolinJoint::Skinned).Public()
        .Property("ShowJoint", &TTavolinJoint::ShowJoint, &TTavolinJoint::SetShowJoint).Public()
        .Property("JointRenderColor", &TTavolinJoint::JointRenderColor, &TTavolinJoint::SetJointRenderColor).Public()
        .Property("JointRenderSize", &TTavolinJoint::JointRenderSize, &TTavolinJoint::SetJointRenderSize).Public();
}

namespace Joint {
void Initialize() { TTavolinJoint::RegisterClass(); }
void Finalize() { Fw::UnregisterClass(TTavolinJoint::ClassInfo()); }
}  // namespace Joint

}  // namespace Tavolin

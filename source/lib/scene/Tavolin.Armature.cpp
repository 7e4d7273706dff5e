/*
 * Builds the joint trees of a model's armature from its definition, binds meshes to them and moves
 * the mesh vertices with the joints on each render. Loading creates the root joints, has every
 * bound mesh generate its per-vertex joint records, and then lets the joints compute their inverse
 * bind matrices. Skinning reads those records, finds each joint through the joint map and writes
 * blended positions into the mesh's own buffer or one passed in. Loading has to come first, since
 * a mesh without records is skipped. The joint map also keeps the last matrices of joints that
 * went, so their vertices hold their pose.
 */
#include "lib/scene/Tavolin.Armature.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "framework/core/ClassBuilder.h"
#include "framework/graphics/VertexBuffer.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/Log.h"
#include "lib/definitions/Tavolin.DefTypes.Animation.h"
#include "lib/definitions/Tavolin.DefTypes.Mesh.h"
#include "lib/definitions/Tavolin.DefTypes.Skeleton.h"
#include "lib/definitions/Tavolin.DefTypes.Utils.h"
#include "lib/scene/Tavolin.Animation.h"
#include "lib/scene/Tavolin.Joint.h"
#include "lib/scene/Tavolin.Mesh.h"
#include "lib/scene/Tavolin.Model.h"

namespace Tavolin {

using Fw::TMatrix3D;
using Fw::TPoint3D;
using Fw::TVector3D;

namespace {
// Counts up with every armature constructed and is never lowered, so an index is not handed out
// again when its armature goes.
std::int32_t& ArmatureCounter() {
    static std::int32_t counter = 0;
    return counter;
}
}  // namespace

// ---------------------------------------------------------------------------
// TTavolinArmatureJoints

TTavolinArmatureJoints::TTavolinArmatureJoints(Fw::TComponent* AArmature) : Fw::TComponentRefBase(AArmature) {
    // The static makes the registration run once, at the first construction; the comma expression
    // only turns the call into a value that can initialise it.
    static const bool registered =
        (Register(TTavolinArmature::ClassInfo(), "Joints", TTavolinJoint::ClassInfo(), true), true);
    (void)registered;
}

TTavolinArmatureJoints::~TTavolinArmatureJoints() = default;

Fw::TClass TTavolinArmatureJoints::Accepts() const { return TTavolinJoint::ClassInfo(); }

// The first joint linked to a definition wins. A later one is taken only when the entry is empty
// and a kept pose shows that its joint went; the live joint then replaces that pose.
void TTavolinArmatureJoints::Link(const TJointDef* AJointDef, TTavolinJoint* AJoint) {
    auto it = FMap.find(AJointDef);
    if (it != FMap.end() && (it->second != nullptr || FGonePoses.count(AJointDef) == 0)) return;
    FMap[AJointDef] = AJoint;
    FGonePoses.erase(AJointDef);
    Fw::TComponentRefBase::Link(AJoint);
}

bool TTavolinArmatureJoints::Refers(const Fw::TComponent* AComponent) const {
    // Entries of joints that went hold null, so a null argument would otherwise match them.
    if (AComponent == nullptr) return false;
    for (const auto& [def, joint] : FMap)
        if (static_cast<const Fw::TComponent*>(joint) == AComponent) return true;
    return false;
}

// A joint mapped under several definitions is reported once.
void TTavolinArmatureJoints::Targets(std::vector<Fw::TComponent*>& ATargets) const {
    for (const auto& [def, joint] : FMap)
        if (joint != nullptr && std::find(ATargets.begin(), ATargets.end(), joint) == ATargets.end())
            ATargets.push_back(joint);
}

// Unlike Link, this replaces a joint already in the place. Anything but a joint is refused with
// false and changes nothing.
bool TTavolinArmatureJoints::Put(Fw::TComponent* AComponent) {
    auto* joint = dynamic_cast<TTavolinJoint*>(AComponent);
    if (joint == nullptr) return false;
    // For a joint without definition its own address becomes the key; it is used here for lookup
    // only, never read as a definition.
    const auto* def = dynamic_cast<const TJointDef*>(joint->Def());
    // A joint without a definition has a place of its own.
    const auto* key = def != nullptr ? def : reinterpret_cast<const TJointDef*>(joint);
    FGonePoses.erase(key);
    TTavolinJoint*& slot = FMap[key];
    // The old joint is let go only after the slot holds the new one, and putting the same joint
    // again lets nothing go.
    TTavolinJoint* old = slot;
    slot = joint;
    Fw::TComponentRefBase::Link(joint);
    if (old != joint) LetGo(old);
    return true;
}

void TTavolinArmatureJoints::Take(const Fw::TComponent* AComponent) {
    for (auto& [def, joint] : FMap)
        if (static_cast<const Fw::TComponent*>(joint) == AComponent) {
            // The loop variables refer into the entry, so the pointer is copied before the erase,
            // and the loop must end right after it.
            TTavolinJoint* old = joint;
            FMap.erase(def);
            LetGo(old);
            return;
        }
}

// Answers a component that is going away. In contrast to Take, the entry stays with a null joint,
// and its 16 matrices are saved so that skinning can go on with the last pose. No pose is saved
// while the armature itself is being destroyed.
bool TTavolinArmatureJoints::Drop(const Fw::TComponent* AComponent) {
    if (!Refers(AComponent)) return false;
    const bool keepPose = !Holder()->IsDestroying();
    // The cast gives null when the component is no longer a joint by its dynamic type, as can
    // happen late in destruction; identity matrices are then saved.
    const auto* gone = keepPose ? dynamic_cast<const TTavolinJoint*>(AComponent) : nullptr;
    for (auto& [def, joint] : FMap) {
        if (static_cast<const Fw::TComponent*>(joint) != AComponent) continue;
        if (keepPose) {
            std::array<TMatrix3D, 16>& pose = FGonePoses[def];
            for (int k = 0; k < 16; ++k)
                pose[static_cast<std::size_t>(k)] = gone != nullptr ? gone->CurrentOffsetMatrix(k) : TMatrix3D::Identity();
        }
        joint = nullptr;
    }
    return true;
}

// ---------------------------------------------------------------------------
// TTavolinArmature

TTavolinArmature::TTavolinArmature(Fw::TComponent* AOwner) : TTavolinTransform(AOwner), FMeshes(this) {
    SetFrustumCullingCheck(false);
    FArmatureIndex = ArmatureCounter()++;
}

TTavolinArmature::~TTavolinArmature() = default;

std::vector<TTavolinMesh*> TTavolinArmature::Meshes() const { return FMeshes.Snapshot(); }

bool TTavolinArmature::ShowJoints() const {
    for (TTavolinTransform* root : FSkeletons)
        if (auto* joint = dynamic_cast<TTavolinJoint*>(root); joint != nullptr && joint->ShowJoint()) return true;
    return false;
}

// The value is held by the root joints, not by the armature, so setting it before a root joint
// exists has no effect.
void TTavolinArmature::SetShowJoints(bool AValue) {
    for (TTavolinTransform* root : FSkeletons)
        if (auto* joint = dynamic_cast<TTavolinJoint*>(root)) joint->SetShowJoint(AValue);
}

// The first root joint answers for all of them; without one the colour is opaque white.
Fw::TAlphaColor TTavolinArmature::JointsRenderColor() const {
    for (TTavolinTransform* root : FSkeletons)
        if (auto* joint = dynamic_cast<TTavolinJoint*>(root)) return joint->JointRenderColor();
    return 0xFFFFFFFFu;
}

void TTavolinArmature::SetJointsRenderColor(Fw::TAlphaColor AValue) {
    for (TTavolinTransform* root : FSkeletons)
        if (auto* joint = dynamic_cast<TTavolinJoint*>(root)) joint->SetJointRenderColor(AValue);
}

void TTavolinArmature::LinkJoint(const TJointDef* AJointDef, TTavolinJoint* AJoint) {
    FJointMap.Link(AJointDef, AJoint);
}

// Null means either that the definition was never linked or that its joint went.
TTavolinJoint* TTavolinArmature::FindJoint(const TJointDef* ADef) const {
    auto it = FJointMap.Map().find(ADef);
    return it != FJointMap.Map().end() ? it->second : nullptr;
}

void TTavolinArmature::CalculateInverseBindTransformMatrix(const TControllerDef* ACtrl) {
    for (TTavolinTransform* root : FSkeletons)
        if (auto* joint = dynamic_cast<TTavolinJoint*>(root))
            joint->CalculateInverseBindTransformMatrix(ACtrl, TMatrix3D::Identity());
}

void TTavolinArmature::PrepareSkinAnimation() {
    for (TTavolinTransform* root : FSkeletons)
        if (auto* joint = dynamic_cast<TTavolinJoint*>(root)) joint->PrepareSkinAnimation();
}

void TTavolinArmature::PrepareSkinAnimationStep(const TControllerDef* ACtrl) {
    for (TTavolinTransform* root : FSkeletons)
        if (auto* joint = dynamic_cast<TTavolinJoint*>(root)) joint->PrepareSkinAnimationStep(ACtrl);
}

// The joint is parented, listed and linked before it loads its definition, so loading already
// finds it in the tree and the map. If the definition was linked before, the map keeps the earlier
// joint.
TTavolinJoint* TTavolinArmature::CreateRootJoint(TJointDef* ADef) {
    auto* joint = Fw::Create<TTavolinJoint>(this);
    joint->SetStored(false);
    joint->SetParent(this);
    FSkeletons.Add(joint);
    LinkJoint(ADef, joint);
    joint->LoadFromDefinition(ADef);
    return joint;
}

// A null definition does nothing. An armature may load without a parent, but a parent that is not
// a model raises the invalid-cast error, as does a definition of another class; the inherited
// settings and the name are already applied by then.
void TTavolinArmature::LoadFromDefinition(TCustomDef* ADef) {
    if (ADef == nullptr) return;
    TTavolinTransform::LoadFromDefinition(ADef);
    if (QualifiedName().empty()) SetQualifiedName(ADef->Id());
    SetName(SanitizeIdentifier(ADef->Id()));
    TTavolinModel* model = nullptr;
    if (Parent() != nullptr) {
        model = dynamic_cast<TTavolinModel*>(Parent());
        if (model == nullptr) throw Fw::EInvalidCast("Invalid class typecast");
        model->ResolvingSegment(ADef->Id(), this);
    }
    auto* def = dynamic_cast<TArmatureDef*>(ADef);
    if (def == nullptr) throw Fw::EInvalidCast("Invalid class typecast");

    // Without controllers there is nothing to skin, so only the joint tree is built.
    if (def->Controllers().empty()) {
        if (TJointDef* root = def->Root()) {
            TTavolinJoint* joint = CreateRootJoint(root);
            if (model != nullptr) model->ResolvingSegment(root->Id(), joint);
        } else {
            Fw::Log::d(Fw::Format("armature definition `%s` without controller or root joint", def->Id()));
        }
        return;
    }

    for (TControllerDef* ctrl : def->Controllers()) {
        if (ctrl == nullptr) continue;
        // One slot per skeleton entry of the skin; a slot stays null when no root joint could be
        // found or made.
        std::vector<TTavolinJoint*> slots;
        if (TSkinDef* skin = ctrl->Skin()) {
            for (int i = 0; i < skin->Skeletons().Count(); ++i) {
                TJointDef* rootDef = skin->Skeletons().Items(i)->Joint();
                TTavolinJoint* slot = nullptr;
                // Root joints are shared between controllers: two skins naming the same root
                // definition get one joint, not two.
                for (TTavolinTransform* root : FSkeletons)
                    if (root->Def() == rootDef) slot = dynamic_cast<TTavolinJoint*>(root);
                if (slot == nullptr && rootDef != nullptr) slot = CreateRootJoint(rootDef);
                slots.push_back(slot);
            }
        }
        const std::string targetId = ctrl->Target() != nullptr ? ctrl->Target()->Id() : std::string();
        TTavolinTransform* target = nullptr;
        if (model != nullptr) target = dynamic_cast<TTavolinTransform*>(model->FindControlByDeepSearch(targetId));
        // The model itself stands in when its name equals the target id. Any other missing target
        // raises an exception, and without a model this always happens.
        if (target == nullptr) {
            if (model == nullptr || model->Name() != targetId) {
                if (model != nullptr) model->DebugOut(true);
                throw Fw::Exception(Fw::Format("failed to link target to armature - control `%s` not found", targetId));
            }
            Fw::Log::d(Fw::Format("<WARNING> Armature controller using model instance \"%s\" as target!", targetId));
            target = model;
        }
        auto* mesh = dynamic_cast<TTavolinMesh*>(target);
        // A target that is not a mesh ends this controller here, with its root joints made but
        // nothing bound.
        if (mesh == nullptr) continue;
        // Lists the mesh for skinning even when it is bound already, but the first controller to
        // bind it keeps it: false means its records were left alone. New records must exist before
        // the joints can add their weights to them.
        const auto bind = [&](TTavolinMesh* AMesh, TTransformDef* ATransform) {
            FMeshes.Add(AMesh);
            if (AMesh->VertexJointsExist()) return false;
            AMesh->GenerateVertexJoints(ctrl, TMatrix3D::Identity());
            for (TTavolinJoint* slot : slots)
                if (slot != nullptr) slot->ApplyJointInfoToArmature(ctrl, AMesh->VertexJoints(), ATransform);
            return true;
        };
        // A mesh with vertices of its own, or without submeshes, is bound directly. Otherwise it
        // serves as a container: each submesh is bound with its own definition as the transform,
        // and the inverse bind matrices are computed once after the last.
        if (mesh->Meshes().empty() || mesh->MeshData()->VertexBuffer().Length() > 0) {
            if (bind(mesh, nullptr)) CalculateInverseBindTransformMatrix(ctrl);
        } else {
            const std::vector<TTavolinMesh*> subs = mesh->Meshes().ToVector();
            for (TTavolinMesh* sub : subs) bind(sub, dynamic_cast<TMeshDef*>(sub->Def()));
            CalculateInverseBindTransformMatrix(ctrl);
        }
    }
}

// Without a current clip the skin is always computed. A cacheable clip is skipped once its
// buffering is Ready but is computed until then even when stopped; any other clip is computed only
// while running.
void TTavolinArmature::AnimateSkin(const TSkinOutputBuffers* AMeshBuffers) {
    auto* model = dynamic_cast<TTavolinModel*>(Parent());
    TTavolinAnimation* clip = nullptr;
    if (model != nullptr)
        if (TTavolinAnimationManager* manager = model->AnimationManager()) clip = manager->GetCurrent();
    TAnimationDef* anim = clip != nullptr ? clip->Def() : nullptr;
    if (clip != nullptr) {
        const bool cacheable = anim != nullptr && anim->IsCacheable();
        if (cacheable && anim->BufferingState() == TAnimationBufferingState::Ready) return;
        if (!cacheable && !clip->IsRunning()) return;
    }
    auto* def = dynamic_cast<TArmatureDef*>(Def());
    // Every controller takes its step before the first mesh is skinned, as the meshes below may
    // belong to different controllers.
    if (def != nullptr)
        for (TControllerDef* ctrl : def->Controllers()) PrepareSkinAnimationStep(ctrl);
    const bool positionOnly =
        anim != nullptr && anim->CachingFlags().Contains(TAnimationCachingFlag::VertexPosition);
    // Without a clip the transform is applied as identity, which leaves the points as they are.
    const bool useTransform = clip != nullptr ? clip->UseTransform() : true;
    const TMatrix3D transform = clip != nullptr ? clip->TransformMatrix() : TMatrix3D::Identity();

    for (TTavolinMesh* mesh : FMeshes) {
        if (mesh == nullptr) continue;
        TVertexJointsList* records = mesh->VertexJoints();
        if (records == nullptr) continue;
        Fw::TVertexBuffer* out = nullptr;
        // A mesh with no buffer in the given map, or a null one, is written to its own vertex
        // buffer.
        if (AMeshBuffers != nullptr) {
            auto it = AMeshBuffers->find(dynamic_cast<const TMeshDef*>(mesh->Def()));
            if (it != AMeshBuffers->end()) out = it->second;
        }
        if (out == nullptr) out = &mesh->MeshData()->VertexBuffer();
        const TControllerDef* ctrl = records->Controller();
        const int k = ctrl != nullptr ? ctrl->Index() : -1;
        // Joints hold matrices for controller indexes 0 to 15. For any other index the identity is
        // used, which keeps the vertices at their bind position.
        const bool validIndex = k >= 0 && k < 16;
        const TMatrix3D identity = TMatrix3D::Identity();

        const TTavolinArmatureJoints::TMap& joints = FJointMap.Map();
        const TTavolinArmatureJoints::TPoses& gonePoses = FJointMap.GonePoses();
        // Blends one vertex from its bind position, never from the buffer, so repeated steps do
        // not accumulate. With X = 2, one joint of weight 0.5 shifting by 4 and one of weight 0.25
        // at identity, the joints give 6 * 0.5 + 2 * 0.25 = 3.5; the remaining weight 0.25 adds
        // 0.5, so X becomes 4.
        const auto skin = [&](const TVertexJoints& r) {
            const TVector3D v{r.Position.X, r.Position.Y, r.Position.Z, 1.0f};
            TVector3D acc{0, 0, 0, 0};
            float sum = 0;
            const int n = std::min<int>(r.JointsCount, TVertexJoints::MaxJoints);
            for (int j = 0; j < n; ++j) {
                const float w = r.WeightsArray[j];
                sum += w;
                auto found = joints.find(r.JointsArray[j]);
                // A record naming a definition that was never linked is an error, unlike one whose
                // joint merely went.
                if (found == joints.end()) throw Fw::EListError("Item not found");
                const TMatrix3D* o = &identity;
                if (found->second != nullptr) {
                    if (validIndex) o = &found->second->CurrentOffsetMatrix(k);
                } else if (auto gone = gonePoses.find(found->first); gone != gonePoses.end()) {
                    if (validIndex) o = &gone->second[static_cast<std::size_t>(k)];
                } else {
                    continue;
                }
                acc = acc + (v * *o) * w;
            }
            // The weighted sum of the joints' positions stands for the weight
            // it carries; the rest of the weight keeps the bind position.
            TPoint3D p = r.Position * (1.0f - sum) + TPoint3D{acc.X, acc.Y, acc.Z};
            if (useTransform) p = p * transform;
            return p;
        };

        const int count = records->Count();
        // For position-only caching the buffer is treated as tightly packed points and written as
        // raw bytes. Only whole points count: if a point takes 12 bytes, a buffer of 100 bytes
        // takes 8.
        if (positionOnly && out->Buffer() != nullptr) {
            const int slots = static_cast<int>(out->Size() / sizeof(TPoint3D));
            auto* dst = static_cast<unsigned char*>(out->Buffer());
            for (int i = 0; i < std::min(count, slots); ++i) {
                const TPoint3D p = skin(*records->GetItemPtr(i));
                std::memcpy(dst + static_cast<std::size_t>(i) * sizeof(TPoint3D), &p, sizeof(TPoint3D));
            }
        } else if (out->Length() > 0) {
            // Records and buffer may differ in length; the shorter one limits the writing.
            const int n = std::min(count, out->Length());
            for (int i = 0; i < n; ++i) out->SetVertices(i, skin(*records->GetItemPtr(i)));
        }
    }
}

// The null argument sends the result to the meshes' own vertex buffers.
void TTavolinArmature::Render() {
    TTavolinTransform::Render();
    AnimateSkin(nullptr);
}

void TTavolinArmature::DebugOut() {
    Fw::Log::d(Fw::Format("Armature::%s", QualifiedName()));
    for (TTavolinTransform* root : FSkeletons)
        if (auto* joint = dynamic_cast<TTavolinJoint*>(root)) joint->DebugOut("    ");
}

void TTavolinArmature::RegisterClass() {
    // Both properties pass through to the root joints, so without any they read as false and
    // opaque white.
    Fw::TClassBuilder<TTavolinArmature>("Tavolin.Armature")
        .Property("ShowJoints", &TTavolinArmature::ShowJoints, &TTavolinArmature::SetShowJoints).Public()
        .Property("JointsRenderColor", &TTavolinArmature::JointsRenderColor,
                  &TTavolinArmature::SetJointsRenderColor).Public();
}

namespace Armature {
void Initialize() { TTavolinArmature::RegisterClass(); }
void Finalize() { Fw::UnregisterClass(TTavolinArmature::ClassInfo()); }
}  // namespace Armature

}  // namespace Tavolin

// Skins of a glTF document: armatures, controllers, skins, the joints of the
// node tree and what each joint moves.

#include <algorithm>

#include "framework/rtl/Log.h"
#include "lib/formats/gltf/Tavolin.GLTF.Internal.h"
#include "lib/formats/gltf/Tavolin.GLTF.Model.h"

namespace Tavolin {

using namespace GLTFDetail;

// Turns the skins of a glTF document into armatures with joints and works out which mesh vertices
// each joint moves. ReadSkins makes an armature, controller and skin per entry and checks indices
// against FAccessors and FNodes, so both must be filled before it runs. ReadJoints then walks the
// node tree once per armature and builds the joints. PostLinking comes last: it ties skins to
// their meshes, then gives each joint reference its inverse bind matrix, vertices and weights. The
// cache carries the current joint, armature and skin down the tree walks.
void TGLTFModel::ReadSkins() {
    const TJSONValue* section = Member(*FJSON, "skins");
    if (section == nullptr) return;
    int index = 0;
    for (const auto& entry : section->As<TJSONArray>()) {
        const TJSONObject& obj = entry->As<TJSONObject>();
        const int i = index++;
        std::string skinId;
        if (const TJSONValue* name = Member(obj, "name"))
            skinId = name->As<Fw::TJSONString>().Text();
        else
            skinId = Fw::Format("%s_Skin%d", Id(), i);

        // Each entry gets its own armature with a single controller and skin, made in document
        // order. TGLTFSkinMeshNode later uses its skin index as an armature index, so an entry
        // must not be skipped here. For a model with id "M", entry 0 gives "M_Armature0" and
        // "M_Armature0_Controller0".
        auto* armature = new TArmatureDef(this);
        armature->SetId(Fw::Format("%s_Armature%d", Id(), i));
        AddArmature(armature);
        auto* controller = new TControllerDef(this);
        controller->SetId(Fw::Format("%s_Controller%d", armature->Id(), i));
        AddController(controller);
        armature->AddController(controller);
        auto* skin = new TGLTFSkin(controller);
        skin->SetId(skinId);
        controller->SetSkin(skin);

        if (const TJSONValue* ibm = Member(obj, "inverseBindMatrices"); IsNumber(ibm)) {
            // The index stays 64 bits wide until it has passed the range check, so a huge number
            // in the document cannot wrap round to a valid accessor.
            const std::int64_t ai = WholeNumber(*ibm);
            if (ai < 0 || ai >= static_cast<std::int64_t>(FAccessors.size()))
                throw Fw::ERangeError(Fw::Format("\"inverseBindMatrices\" accessor %d not found", ai));
            skin->BindPoses = FAccessors[static_cast<std::size_t>(ai)]->AsMatrix3DArray();
        }
        if (const TJSONValue* joints = Member(obj, "joints"); IsArray(joints)) {
            for (const auto& j : joints->As<TJSONArray>()) {
                const std::int64_t node = WholeNumber(*j);
                if (node < 0 || node >= static_cast<std::int64_t>(FNodes.size()))
                    throw Fw::ERangeError(Fw::Format("skin #%d: joint %d names node #%d, but the document has %d nodes", i,
                                                     static_cast<std::int64_t>(skin->FJointIds.size()), node,
                                                     static_cast<std::int64_t>(FNodes.size())));
                // Order and duplicates are kept, because the joint values stored per vertex are
                // positions in this list, not node numbers.
                skin->FJointIds.push_back(static_cast<std::int32_t>(node));
            }
        }
        // The clamp keeps the cast to 32 bits in range: -5 becomes -1, and 3000000000 becomes
        // INT32_MAX.
        if (const TJSONValue* skeleton = Member(obj, "skeleton"); IsNumber(skeleton))
            skin->FSkeletonId = static_cast<std::int32_t>(std::clamp<std::int64_t>(WholeNumber(*skeleton), -1, INT32_MAX));
        else
            skin->FSkeletonId = 1;
    }
}

namespace {

// Gives null for a missing armature, one without controllers, or a first controller whose skin is
// absent or of another type. ToJoint then makes no joints.
TGLTFSkin* FirstSkin(TArmatureDef* AArmature) {
    if (AArmature == nullptr || AArmature->Controllers().empty()) return nullptr;
    return dynamic_cast<TGLTFSkin*>(AArmature->Controllers().front()->Skin());
}

}  // namespace

// Visits this node and its subtree for one armature, making a joint where the skin names the node.
// ATransform is the product of the ancestors' matrices and does not include this node's own.
void TGLTFJointNode::ToJoint(TGLTFModel* AModel, TGLTFCache* ACache, TArmatureDef* AArmature,
                             const TMatrix3D& ATransform) {
    TGLTFSkin* skin = FirstSkin(AArmature);
    TGLTFJoint* made = nullptr;
    const auto makeJoint = [&]() {
        auto* joint = new TGLTFJoint(AArmature);
        // The parent is the joint of the node directly above, or null when that node made none.
        joint->SetParent(ACache->FCurrentJoint);
        joint->SetId(FName);
        joint->FNodeIndex = FIndex;
        joint->FLocalTransform = GetTransformationMatrix();
        joint->FGlobalTransform = GetGlobalTransformation();
        return joint;
    };
    const auto makeRoot = [&](TGLTFJoint* AJoint) {
        // A second root goes below the first, without a parent, so that the
        // armature keeps every joint it made.
        if (AArmature->Root() == nullptr)
            AArmature->SetRoot(AJoint);
        else if (!AArmature->Root()->AddJoint(AJoint))
            AModel->KeepJoint(AJoint);
        // Uses the skin without a null check, so makeRoot may be called only from the branches
        // that have tested it.
        skin->Skeletons().Add(new TJointRefDef(AJoint, skin->Controller(), true));
        skin->LinkJoint(AJoint, &TGLTFJointRef::CreateRef);
    };
    // The skeleton test comes before the joint list, so a node that is both is made a root even
    // below another joint.
    if (skin != nullptr && FIndex == skin->FSkeletonId) {
        made = makeJoint();
        skin->SetTransform(ATransform);
        makeRoot(made);
    } else if (skin != nullptr &&
               std::find(skin->FJointIds.begin(), skin->FJointIds.end(), FIndex) != skin->FJointIds.end()) {
        made = makeJoint();
        // A listed joint hangs below the current joint if there is one. Otherwise it starts a root
        // of its own, as happens when the skeleton node is not above it.
        if (ACache->FCurrentJoint != nullptr) {
            skin->LinkJoint(made, &TGLTFJointRef::CreateRef);
            if (!ACache->FCurrentJoint->AddJoint(made)) AModel->KeepJoint(made);
        } else {
            makeRoot(made);
        }
    } else {
        Fw::Log::d(Fw::Format("node %s in hierarchy, but not attached to skin", FName));
    }
    // A node used by several skins ends up with the joint of the last armature that made one. An
    // armature that does not use the node leaves the earlier joint in place.
    if (made != nullptr) FJointDef = made;

    TGLTFJoint* previous = ACache->FCurrentJoint;
    // This is null when the node made no joint, which breaks the chain: with joint A, plain node B
    // and joint C nested in that order, C becomes a root and not a child of A.
    ACache->FCurrentJoint = made;
    // The node's own matrix stands on the left, so it applies before those of its ancestors.
    const TMatrix3D next = GetTransformationMatrix() * ATransform;
    for (auto& n : FNodes) n->ToJoint(AModel, ACache, AArmature, next);
    ACache->FCurrentJoint = previous;
}

// Makes this node's joint the current one while the base class links the subtree, then restores
// the outer joint for the siblings. It needs FJointDef, so ToJoint must have run.
void TGLTFJointNode::DoPostLinking(TGLTFModel* AModel, TGLTFCache* ACache, TMeshDef* AParent) {
    TGLTFJoint* previous = ACache->FCurrentJoint;
    ACache->FCurrentJoint = FJointDef;
    TGLTFNode::DoPostLinking(AModel, ACache, AParent);
    ACache->FCurrentJoint = previous;
}

// Binds the skin to the mesh this node names, then links the children with that mesh as their
// parent. The model is the parent itself or the one the parent belongs to, and a link that cannot
// be resolved throws.
void TGLTFSkinMeshNode::DoPostLinking(TGLTFModel* AModel, TGLTFCache* ACache, TMeshDef* AParent) {
    TModelDef* model = dynamic_cast<TModelDef*>(AParent);
    if (model == nullptr && AParent != nullptr) model = AParent->GetModel();
    if (model == nullptr) throw Fw::Exception("model reference not set in parent node");
    Fw::TObjectList<TArmatureDef>* armatures = model->Armatures();
    if (armatures == nullptr || FSkinIndex < 0 || FSkinIndex >= armatures->Count())
        throw Fw::ERangeError(Fw::Format("armature reference not found at index %d", FSkinIndex));
    TArmatureDef* armature = (*armatures)[FSkinIndex];
    if (armature->Controllers().empty())
        throw Fw::Exception(Fw::Format("armature-controller reference not found at index %d", FSkinIndex));
    TSkinDef* skin = armature->Controllers().front()->Skin();
    if (skin == nullptr) throw Fw::Exception(Fw::Format("controller-skin reference not found at index %d", FSkinIndex));
    std::vector<TMeshDef*>& meshes = AModel->OrderedMeshes();
    if (FMeshIndex < 0 || FMeshIndex >= static_cast<std::int32_t>(meshes.size()))
        throw Fw::ERangeError("failed to post-link mesh-skin-node - invalid mesh index");
    TMeshDef* mesh = meshes[static_cast<std::size_t>(FMeshIndex)];
    if (mesh == nullptr) throw Fw::Exception("mesh not found - possibly invalid mesh index");
    // GetAffectedJointVerticesAndWeights reads this target later, which is why the scene is linked
    // before the skins' joints.
    skin->SetTarget(mesh);
    ACache->FCurrentArmature = armature;
    ACache->FCurrentSkin = skin;
    for (auto& n : FNodes) n->DoPostLinking(AModel, ACache, mesh);
    ACache->FCurrentArmature = nullptr;
    ACache->FCurrentSkin = nullptr;
}

void TGLTFModel::ReadJoints() {
    // Both factors are widened before multiplying so the product cannot overflow 32 bits. 1000
    // skins with 50000 nodes just pass, while 1001 skins are refused.
    if (Armatures() == nullptr) return;
    // Every armature walks the whole tree: a document with very many skins
    // and nodes would take hours.
    if (static_cast<std::int64_t>(Armatures()->Count()) * static_cast<std::int64_t>(FNodes.size()) > 50'000'000)
        throw Fw::Exception(Fw::Format("too many skins (%d) for %d nodes", Armatures()->Count(),
                                       static_cast<std::int64_t>(FNodes.size())));
    for (TArmatureDef* armature : *Armatures()) {
        FCache->FCurrentArmature = armature;
        // Each armature starts at the scene without a parent joint, so its first joint becomes a
        // root.
        FCache->FCurrentJoint = nullptr;
        FScene->ToJoint(this, FCache.get(), armature, TMatrix3D::Identity());
    }
    FCache->FCurrentArmature = nullptr;
}

void TGLTFModel::PostLinking() {
    FScene->DoPostLinking(this, FCache.get(), this);
    if (Controllers() == nullptr) return;
    for (TControllerDef* controller : *Controllers()) {
        auto* skin = dynamic_cast<TGLTFSkin*>(controller->Skin());
        if (skin == nullptr) throw Fw::Exception("failed to post link joints to skin - controller skin not set");
        skin->LinkJoints(this);
    }
}

// Takes the joints that ToJoint left on the nodes, in the order of the skin's list, and fills a
// reference for each. A listed node that made no joint stops the load.
void TGLTFSkin::LinkJoints(TGLTFModel* AModel) {
    try {
        for (std::int32_t nodeIndex : FJointIds) {
            auto* node = dynamic_cast<TGLTFJointNode*>(AModel->GetNode(nodeIndex));
            if (node == nullptr) throw Fw::Exception("node is not a joint-node");
            if (node->FJointDef == nullptr) throw Fw::Exception("joint node do not built a joint def already");
            auto* ref = dynamic_cast<TGLTFJointRef*>(LinkJoint(node->FJointDef, &TGLTFJointRef::CreateRef));
            if (ref != nullptr) ref->LinkSubJoints(Controller());
        }
    } catch (const Fw::Exception& e) {
        // Messages are nested on the way up, as in "failed to link joints to skin - failed to get
        // affected vertices and weights - joint and weight sets differ in length".
        throw Fw::Exception("failed to link joints to skin - " + e.Message());
    }
}

// Indices and Weights run in parallel: entry n of one belongs to entry n of the other. Without a
// skin both stay empty.
void TGLTFJointRef::LinkSubJoints(TControllerDef* ACtrl) {
    auto* skin = ACtrl != nullptr ? dynamic_cast<TGLTFSkin*>(ACtrl->Skin()) : nullptr;
    ApplyBindPose(skin);
    Indices.clear();
    Weights.clear();
    if (skin != nullptr) skin->GetAffectedJointVerticesAndWeights(this, Indices, Weights);
}

void TGLTFJointRef::ApplyBindPose(const TSkinDef* ASkin) {
    if (ASkin == nullptr) {
        // A fresh reference holds the identity and is marked not available.
        return;
    }
    if (ASkin->GetJointIndex(Id()) == -1) {
        Fw::Log::d(Fw::Format("failed to apply bind pose - joint %s in linked list not found", Id()));
        return;
    }
    // The matrix is computed from the global transform recorded when the joint was made, so that
    // transform must be final by now.
    if (auto* joint = dynamic_cast<TGLTFJoint*>(Joint())) SetInvBindMatrix(joint->FGlobalTransform.Inverse());
}

void TGLTFSkin::GetAffectedJointVerticesAndWeights(TGLTFJointRef* AJoint, std::vector<std::int32_t>& AVertices,
                                                   std::vector<float>& AWeights) const {
    // Clearing comes before the checks, so an early return hands back empty lists rather than old
    // contents.
    AVertices.clear();
    AWeights.clear();
    try {
        if (AJoint == nullptr) throw Fw::EAbort("joint reference not assigned");
        if (AJoint->Joint() == nullptr) throw Fw::EAbort("joint not assigned");
        if (GetJointIndex(AJoint->Id()) == -1) throw Fw::EAbort("joint reference not found in skin");
        TTransformDef* target = Target();
        if (target == nullptr) throw Fw::EAbort("linked skin mesh not found");
        auto* mesh = dynamic_cast<TGLTFMesh*>(target);
        if (mesh == nullptr) {
            // A skin whose target is a whole model has no vertex data to read here, so the joint
            // gets empty lists and no error.
            if (dynamic_cast<TModelDef*>(target) != nullptr) return;
            throw Fw::Exception(
                Fw::Format("linked skin mesh is not a valid gltf mesh, but a %s instead", target->ClassName()));
        }
        if (mesh->FJoints.empty() || mesh->FWeights.empty()) throw Fw::ERangeError();
        // Just the first set of joints and weights is read, which limits a vertex to four
        // influences.
        const std::vector<TVector4US>& joints = mesh->FJoints[0];
        const std::vector<TVector3D>& weights = mesh->FWeights[0];
        if (joints.size() != weights.size()) throw Fw::Exception("joint and weight sets differ in length");
        // The joint values that name this joint: its positions in "joints".
        const auto* joint = dynamic_cast<const TGLTFJoint*>(AJoint->Joint());
        std::vector<std::uint16_t> mine;
        // Joints are matched by node index, not by pointer. Positions stop at 0xFFFF because the
        // vertex values are 16 bits wide and cannot name a higher one.
        for (std::size_t p = 0; p < FJointIds.size() && p <= 0xFFFF; ++p)
            if (joint != nullptr && FJointIds[p] == joint->FNodeIndex) mine.push_back(static_cast<std::uint16_t>(p));
        if (mine.empty()) return;
        if (mine.size() == 1) {
            // The table stays in the skin and is rebuilt when the target mesh changes. It does not
            // notice later edits to the same mesh's joints or weights, or to FJointIds.
            if (FTableMesh != mesh) {
                // One pass for every joint: a vertex counts for a value at the
                // first of its components that names it with a positive weight.
                FTable.assign(FJointIds.size(), {});
                for (std::size_t v = 0; v < weights.size(); ++v) {
                    const std::uint16_t j[4] = {joints[v].X, joints[v].Y, joints[v].Z, joints[v].W};
                    const float w[4] = {weights[v].X, weights[v].Y, weights[v].Z, weights[v].W};
                    for (int k = 0; k < 4; ++k) {
                        // Written as a negated test so that a NaN weight is skipped too. Values
                        // beyond the joint list are ignored, which also keeps the table access in
                        // bounds.
                        if (!(w[k] > 0.0f) || j[k] >= FTable.size()) continue;
                        bool earlier = false;
                        // With joints (5, 5, 2, 0) and weights (0, 0.7, 0.3, 0), joint 5 gets 0.7,
                        // since its first mention has no weight. With 0.2 in place of the first 0,
                        // it gets 0.2 and the 0.7 is dropped.
                        for (int e = 0; e < k; ++e) earlier = earlier || (j[e] == j[k] && w[e] > 0.0f);
                        if (!earlier) FTable[j[k]].push_back({static_cast<std::int32_t>(v), w[k]});
                    }
                }
                FTableMesh = mesh;
            }
            for (const TJointVertex& jv : FTable[mine[0]]) {
                AVertices.push_back(jv.Vertex);
                AWeights.push_back(jv.Weight);
            }
            return;
        }
        // A node listed at several positions is scanned directly, because joining its table rows
        // could report a vertex twice. For positions 0 and 3, a vertex with joints (3, 0, 1, 1)
        // and weights (0.6, 0.4, 0, 0) is added once, with 0.6.
        for (std::size_t v = 0; v < weights.size(); ++v) {
            const std::uint16_t j[4] = {joints[v].X, joints[v].Y, joints[v].Z, joints[v].W};
            const float w[4] = {weights[v].X, weights[v].Y, weights[v].Z, weights[v].W};
            for (int k = 0; k < 4; ++k) {
                if (w[k] > 0.0f && std::find(mine.begin(), mine.end(), j[k]) != mine.end()) {
                    AVertices.push_back(static_cast<std::int32_t>(v));
                    AWeights.push_back(w[k]);
                    break;
                }
            }
        }
    } catch (const Fw::Exception& e) {
        throw Fw::Exception("failed to get affected vertices and weights - " + e.Message());
    }
}

}  // namespace Tavolin

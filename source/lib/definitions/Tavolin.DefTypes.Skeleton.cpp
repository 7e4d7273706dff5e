/*
 * Holds the skeletal side of a model: a tree of joints, the skin that binds a mesh to some of
 * them, and the reading and writing of both as JSON. An armature owns the root joint and each
 * joint owns its children, while the armature lists its controllers without owning them. A
 * controller owns one skin, and the skin owns references that point at joints and carry weights,
 * indices and an inverse bind matrix. Position in the skin's list of linked joints is the index
 * into its bind poses, so the two must stay in step. A skin finds its joints by id through the
 * model, so the joints have to be there before the skin is read; reading a controller then enters
 * it with the armatures of its skeleton joints.
 */
#include "lib/definitions/Tavolin.DefTypes.Skeleton.h"

#include <algorithm>
#include <cmath>

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Log.h"
#include "lib/definitions/Tavolin.DefTypes.Model.h"

namespace Tavolin {

// ------------------------------------------------------------ armature

TArmatureDef::TArmatureDef(TModelDef* AModel) : TTransformDef(nullptr) {
    AssignOwner(AModel);
    // An armature made for a model starts out with this id; the node constructor below sets none.
    SetId("default");
}

// For CreateNode: the owner may be any definition, so GetModel can answer nullptr for an armature
// made this way.
TArmatureDef::TArmatureDef(TCustomDef* AOwner, TNodeTag) : TTransformDef(AOwner) {}

// Frees the joint tree; the controllers are plain pointers, and clearing the list frees none of
// them.
TArmatureDef::~TArmatureDef() {
    FRoot.reset();
    FControllers.clear();
}

TTransformDef* TArmatureDef::CreateNode(TCustomDef* AOwner) { return new TArmatureDef(AOwner, TNodeTag{}); }

TModelDef* TArmatureDef::GetModel() const { return dynamic_cast<TModelDef*>(GetOwnerRef()); }

// Takes ownership of AValue and frees the former root with its tree; nullptr just frees.
void TArmatureDef::SetRoot(TJointDef* AValue) {
    // Resetting a unique_ptr to the pointer it already holds would delete the object and keep a
    // dangling pointer.
    if (AValue == FRoot.get()) return;
    FRoot.reset(AValue);
}

// The root is tested here because TJointDef::FindJointById looks at a joint's descendants and not
// at the joint itself.
TJointDef* TArmatureDef::FindJointById(std::string_view AId) const {
    if (!FRoot) return nullptr;
    if (FRoot->Id() == AId) return FRoot.get();
    return FRoot->FindJointById(AId);
}

// A controller can arrive twice, from its own FromJSON and from LateResolveFromJSON; comparing
// pointers keeps it in the list once.
void TArmatureDef::AddController(TControllerDef* ACtrl) {
    if (std::find(FControllers.begin(), FControllers.end(), ACtrl) == FControllers.end())
        FControllers.push_back(ACtrl);
}

// The first match in the order of adding wins; nullptr if no controller has this target.
TControllerDef* TArmatureDef::FindControllerByTransform(const TTransformDef* ATransform) const {
    for (TControllerDef* c : FControllers)
        if (c->Target() == ATransform) return c;
    return nullptr;
}

// The joint tree is written in full, the controllers by id alone; LateResolveFromJSON turns those
// ids back into pointers. "Root" is written even without a tree, as null.
std::unique_ptr<TJSONObject> TArmatureDef::ToJSON() const {
    auto r = TTransformDef::ToJSON();
    if (FRoot) r->AddPair("Root", FRoot->ToJSON());
    else r->AddPair("Root", std::make_unique<Fw::TJSONNull>());
    TJSONArray& a = r->AddArray("Controllers");
    for (TControllerDef* c : FControllers) a.Add(c->Id());
    return r;
}

void TArmatureDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue) {
    TTransformDef::FromJSON(AModel, AValue);
    // A missing or null "Root" leaves the present root as it is.
    if (const TJSONValue* root = AValue.GetValue("Root"); root != nullptr && root->Is<TJSONObject>()) {
        auto joint = std::make_unique<TJointDef>(this);
        TJointDef* j = joint.get();
        // The armature takes the joint over before its tree is read, so an exception on the way
        // leaves a partly read tree that is still owned and gets freed with the armature.
        SetRoot(joint.release());
        j->ReadJointTree(AModel, root->As<TJSONObject>());
    }
}

// Second step of loading, for when the model can already find its controllers by id. Elements that
// are not strings are skipped, and the answer is true even when there is nothing to resolve.
bool TArmatureDef::LateResolveFromJSON(TModelDef* AModel, const TJSONObject& AValue) {
    const TJSONValue* list = AValue.GetValue("Controllers");
    if (list == nullptr || !list->Is<TJSONArray>() || AModel == nullptr) return true;
    for (const auto& element : list->As<TJSONArray>())
        if (element->Kind() == Fw::TJSONKind::String)
            AddController(AModel->FindControllerById(element->As<Fw::TJSONString>().Text(), true));
    return true;
}

// ------------------------------------------------------------ joints

TJointDef::TJointDef(TArmatureDef* AArmature) : TTransformDef(AArmature) {
    // Numbers follow the order of construction. A joint that AddJoint later refuses has used up
    // its number, so the numbers in the tree can have gaps.
    if (AArmature != nullptr) FArmatureIndex = ++AArmature->FJointCounter;
}

// Takes no number from an armature's counter, even if AOwner is an armature.
TJointDef::TJointDef(TCustomDef* AOwner, TNodeTag) : TTransformDef(AOwner) {}

TJointDef::~TJointDef() {
    FParent = nullptr;
    FJoints.reset();
    AssignOwner(nullptr);
}

TTransformDef* TJointDef::CreateNode(TCustomDef* AOwner) { return new TJointDef(AOwner, TNodeTag{}); }

// The owner of a joint read by ReadJointTree is the armature at every depth; the joint above it is
// kept apart, in FParent. Answers nullptr for a joint whose owner is something else.
TArmatureDef* TJointDef::Armature() const { return dynamic_cast<TArmatureDef*>(GetOwnerRef()); }

// On true the joint belongs to this one; on false (nullptr, or an id already taken among the
// direct children) it stays with the caller. The id must be set before the call, as it becomes the
// key, and FParent is left for the caller to set.
bool TJointDef::AddJoint(TJointDef* AJoint) {
    if (AJoint == nullptr) return false;
    if (!FJoints) FJoints = std::make_unique<TJointDictionary>(true);
    if (FJoints->ContainsKey(AJoint->Id())) return false;
    FJoints->Add(AJoint->Id(), AJoint);
    return true;
}

// Depth first: a child is tested, then everything below it, before the next child. The ids are
// unique among siblings only, so the first match is answered. It compares the child's present id,
// not the dictionary's key.
TJointDef* TJointDef::FindJointById(std::string_view AId) const {
    if (!FJoints) return nullptr;
    for (auto& pair : *FJoints) {
        if (pair.Value->Id() == AId) return pair.Value;
        if (TJointDef* r = pair.Value->FindJointById(AId)) return r;
    }
    return nullptr;
}

// Counts all descendants without the joint itself: with two children, one of which has a child of
// its own, (1 + 1) + (1 + 0) = 3.
int TJointDef::JointsCount() const {
    if (!FJoints) return 0;
    int r = 0;
    for (auto& pair : *FJoints) r += 1 + pair.Value->JointsCount();
    return r;
}

// The joint's own matrix stands on the left and its ancestors follow to the right: for c under b
// under a the result is c * (b * a). The walk ends at the joint without a parent, so the
// armature's own transform is not part of it.
TMatrix3D TJointDef::EvaluateGlobalTransformation() const {
    if (FParent == nullptr) return Transform();
    return Transform() * FParent->EvaluateGlobalTransformation();
}

TModelDef* TJointDef::GetModel() const {
    TArmatureDef* armature = Armature();
    return armature != nullptr ? armature->GetModel() : nullptr;
}

// Counts the entries for the direct children, not the sizes of the child joints themselves.
std::int64_t TJointDef::GetSize() const {
    std::int64_t r = TTransformDef::GetSize();
    if (FJoints) r += static_cast<std::int64_t>(sizeof(TJointDictionary)) + 8 * FJoints->Count();
    return r;
}

std::unique_ptr<TJSONObject> TJointDef::ToJSON() const {
    auto r = TTransformDef::ToJSON();
    if (FParent != nullptr) r->AddPair("Parent", FParent->Id());
    else r->AddPair("Parent", std::make_unique<Fw::TJSONNull>());
    // A joint that never got a child has no "Joints" at all, which ReadJointTree takes as a leaf.
    if (FJoints) {
        TJSONArray& a = r->AddArray("Joints");
        for (auto& pair : *FJoints) a.Add(pair.Value->ToJSON());
    }
    return r;
}

// Reads this joint, then its children recursively; the parent of each child follows from the
// nesting of the JSON.
void TJointDef::ReadJointTree(TModelDef* AModel, const TJSONObject& AValue) {
    TTransformDef::FromJSON(AModel, AValue);
    const TJSONValue* list = AValue.GetValue("Joints");
    if (list == nullptr) return;
    for (const auto& element : list->As<TJSONArray>()) {
        const TJSONObject& item = element->As<TJSONObject>();
        // Owned by the armature, not by this joint, so that Armature() and GetModel() work at
        // every depth.
        auto joint = std::make_unique<TJointDef>(Armature());
        joint->SetParent(this);
        // The child is read with its whole subtree before AddJoint, which needs its id as the key.
        // If it is refused, that subtree goes with it.
        joint->ReadJointTree(AModel, item);
        // A second child of the same id is refused and freed.
        if (AddJoint(joint.get())) joint.release();
    }
}

// ------------------------------------------------------------ joint references

TJointRefDef::TJointRefDef(TJointDef* AJoint, TControllerDef* AController, bool AIsStandalone)
    : FIsStandalone(AIsStandalone), FJoint(AJoint), FController(AController), FInvBindMatrix(TMatrix3D::Identity()) {
    // The reference starts with the joint's id as its own. TSkinDef::GetJointIndex searches by
    // this id, whereas TSkinDef::GetJointRef asks the joint for its id.
    if (AJoint != nullptr) SetId(AJoint->Id());
}

TTransformDef* TJointRefDef::Target() const { return FController != nullptr ? FController->Target() : nullptr; }

// Compares the joints, not the references: a skeleton entry made by AddSkeletonJoint is a separate
// object from the linked reference to the same joint. Throws if ASkin is nullptr.
bool TJointRefDef::IsSkeletonRoot(const TSkinDef* ASkin) const {
    if (ASkin == nullptr) throw Fw::Exception("armature parameter expected - parameter is empty");
    for (const TJointRefDef* r : ASkin->Skeletons())
        if (r->Joint() == FJoint) return true;
    return false;
}

TMatrix3D TJointRefDef::EvaluateGlobalTransformation() const {
    return FJoint != nullptr ? FJoint->EvaluateGlobalTransformation() : TMatrix3D::Identity();
}

// Leaves ALength zeros in both arrays rather than empty ones, and empties the limits. A negative
// length counts as 0.
void TJointRefDef::ClearWeightsAndIndices(std::int32_t ALength) {
    const auto n = static_cast<std::size_t>(std::max(ALength, 0));
    Weights.assign(n, 0.0f);
    Indices.assign(n, 0);
    LowerLimit.clear();
    UpperLimit.clear();
}

// Keeps what is there: weights 0.5, 0.25 become 0.5, 0.25, 0 at length 3 and just 0.5 at length 1.
// Weights and indices get the same length; the limits stay untouched.
void TJointRefDef::AdjustLengthOfWeightsAndIndices(std::int32_t ALength) {
    const auto n = static_cast<std::size_t>(std::max(ALength, 0));
    Weights.resize(n, 0.0f);
    Indices.resize(n, 0);
}

// Copies this reference's pose from the skin's BindPoses, found by the reference's position among
// the linked joints. Without a skin the matrix goes back to identity and counts as not available.
void TJointRefDef::ApplyBindPose(const TSkinDef* ASkin) {
    if (ASkin == nullptr) {
        FInvBindMatrix = TMatrix3D::Identity();
        FInvBindMatrixAvailable = false;
        return;
    }
    const int index = ASkin->GetJointIndex(std::string_view(Id()));
    // Also catches a linked joint that has no pose, such as index 5 with 4 bind poses. The matrix
    // and its flag then keep their former values.
    if (index < 0 || static_cast<std::size_t>(index) >= ASkin->BindPoses.size()) {
        Fw::Log::d(Fw::Format("failed to apply bind pose - joint %s in linked list not found", Id()));
        return;
    }
    SetInvBindMatrix(ASkin->BindPoses[static_cast<std::size_t>(index)]);
}

std::int64_t TJointRefDef::GetSize() const {
    return TCustomDef::GetSize() +
           4 * static_cast<std::int64_t>(Weights.size() + Indices.size() + LowerLimit.size() + UpperLimit.size());
}

// The joint and the controller are written by id. FromJSON below does not set them: the skin looks
// up "Joint" and passes both to the constructor.
std::unique_ptr<TJSONObject> TJointRefDef::ToJSON() const {
    auto r = TCustomDef::ToJSON();
    r->AddPair("Joint", FJoint != nullptr ? FJoint->Id() : std::string());
    r->AddPair("Controller", FController != nullptr ? FController->Id() : std::string());
    r->AddPair("Weights", SingleArrayToString(Weights));
    r->AddPair("Indices", IntegerArrayToString(Indices));
    r->AddPair("LowerLimit", SingleArrayToString(LowerLimit));
    r->AddPair("UpperLimit", SingleArrayToString(UpperLimit));
    r->AddPair("InvBindMatrix", MatrixToString(FInvBindMatrix));
    r->AddPair("InvBindMatAvail", FInvBindMatrixAvailable);
    return r;
}

void TJointRefDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue) {
    TCustomDef::FromJSON(AModel, AValue);
    // An array that is absent keeps its present content.
    if (HasValue(AValue, "Weights")) Weights = SingleArrayFromString(ReadValueText(AValue, "Weights", ""));
    if (HasValue(AValue, "Indices")) Indices = StringToIntegerArray(ReadValueText(AValue, "Indices", ""));
    if (HasValue(AValue, "LowerLimit")) LowerLimit = SingleArrayFromString(ReadValueText(AValue, "LowerLimit", ""));
    if (HasValue(AValue, "UpperLimit")) UpperLimit = SingleArrayFromString(ReadValueText(AValue, "UpperLimit", ""));
    FInvBindMatrix = ReadMatrix3D(AValue, "InvBindMatrix", FInvBindMatrix);
    // Unlike the matrix, which falls back to its present value, the flag becomes false when
    // absent.
    FInvBindMatrixAvailable = ReadBoolean(AValue, "InvBindMatAvail", false);
}

// ------------------------------------------------------------ controllers

TControllerDef::TControllerDef(TTransformDef* ATarget) : FTarget(ATarget) {}

// The target is not owned and is only let go; the skin is freed here.
TControllerDef::~TControllerDef() {
    FTarget = nullptr;
    FSkin.reset();
}

// Takes ownership and frees the former skin; the same pointer again must do nothing, as in
// TArmatureDef::SetRoot.
void TControllerDef::SetSkin(TSkinDef* AValue) {
    if (AValue == FSkin.get()) return;
    FSkin.reset(AValue);
}

TJointRefDef* TControllerDef::GetJointRef(std::string_view AId) const {
    return FSkin ? FSkin->GetJointRef(AId) : nullptr;
}

TJointRefDef* TControllerDef::GetJointRef(const TJointDef* AJoint) const {
    return FSkin ? FSkin->GetJointRef(AJoint) : nullptr;
}

std::int64_t TControllerDef::GetSize() const { return TCustomDef::GetSize() + (FSkin ? FSkin->GetSize() : 0); }

std::unique_ptr<TJSONObject> TControllerDef::ToJSON() const {
    auto r = TCustomDef::ToJSON();
    r->AddPair("Target", FTarget != nullptr ? FTarget->Id() : std::string());
    if (FSkin) r->AddPair("Skin", FSkin->ToJSON());
    else r->AddPair("Skin", std::make_unique<Fw::TJSONNull>());
    return r;
}

void TControllerDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue) {
    TCustomDef::FromJSON(AModel, AValue);
    if (const TJSONValue* skin = AValue.GetValue("Skin"); skin != nullptr && skin->Is<TJSONObject>()) {
        auto s = std::make_unique<TSkinDef>(this);
        TSkinDef* sp = s.get();
        // The controller owns the skin before it is read, so a skin that fails to load stays here,
        // partly filled, while the exception goes on.
        SetSkin(s.release());
        sp->FromJSON(AModel, skin->As<TJSONObject>());
        // The way to the armature leads through the skeleton joints, known only once the skin is
        // read. Several skeleton joints of one armature still add this controller once.
        for (TJointRefDef* ref : sp->Skeletons())
            if (ref->Joint() != nullptr)
                if (TArmatureDef* armature = ref->Joint()->Armature()) armature->AddController(this);
    }
}

// ------------------------------------------------------------ skins

TSkinDef::TSkinDef(TControllerDef* AController)
    : TTransformDef(AController),
      FLinkedJoints(std::make_unique<Fw::TObjectList<TJointRefDef>>(true)),
      FSkeletons(std::make_unique<Fw::TObjectList<TJointRefDef>>(false)) {}

// As in the constructor above, the linked list owns its references and the skeleton list does not,
// since the latter may hold references that belong to the former.
TSkinDef::TSkinDef(TCustomDef* AOwner, TNodeTag)
    : TTransformDef(AOwner),
      FLinkedJoints(std::make_unique<Fw::TObjectList<TJointRefDef>>(true)),
      FSkeletons(std::make_unique<Fw::TObjectList<TJointRefDef>>(false)) {}

TSkinDef::~TSkinDef() {
    if (FSkeletons) {
        // Standalone references belong to no list and are deleted by hand. This must come before
        // the linked joints are freed: the flag is read from every entry, including one that the
        // linked list owns.
        for (TJointRefDef* r : *FSkeletons)
            if (r->IsStandalone()) delete r;
        FSkeletons->Clear();
    }
    FSkeletons.reset();
    FLinkedJoints.reset();
    AssignOwner(nullptr);
}

TTransformDef* TSkinDef::CreateNode(TCustomDef* AOwner) { return new TSkinDef(AOwner, TNodeTag{}); }

TControllerDef* TSkinDef::Controller() const { return dynamic_cast<TControllerDef*>(GetOwnerRef()); }

TTransformDef* TSkinDef::Target() const {
    TControllerDef* c = Controller();
    return c != nullptr ? c->Target() : nullptr;
}

// A skin has no target of its own; without a controller the call does nothing.
void TSkinDef::SetTarget(TTransformDef* AValue) {
    if (TControllerDef* c = Controller()) c->SetTarget(AValue);
}

// Takes ownership and appends without looking for a duplicate; the index Add answers becomes the
// reference's link index.
TJointRefDef* TSkinDef::LinkJoint(TJointRefDef* AJointRef) {
    if (AJointRef == nullptr) return nullptr;
    AJointRef->SetLinkIndex(FLinkedJoints->Add(AJointRef));
    return AJointRef;
}

// Links a joint at most once: an existing reference is answered as it is, and ARefClass is not
// called. Without a factory a plain TJointRefDef is made.
TJointRefDef* TSkinDef::LinkJoint(TJointDef* AJoint, TJointRefDefFactory ARefClass) {
    if (TJointRefDef* existing = GetJointRef(AJoint)) return existing;
    std::unique_ptr<TJointRefDef> ref(ARefClass != nullptr ? ARefClass(AJoint, Controller(), false)
                                                           : new TJointRefDef(AJoint, Controller(), false));
    TJointRefDef* r = ref.get();
    LinkJoint(ref.release());
    return r;
}

// Matches the id of the joint; references without a joint are passed over.
TJointRefDef* TSkinDef::GetJointRef(std::string_view AId) const {
    for (TJointRefDef* r : *FLinkedJoints)
        if (r->Joint() != nullptr && r->Joint()->Id() == AId) return r;
    return nullptr;
}

TJointRefDef* TSkinDef::GetJointRef(const TJointDef* AJoint) const {
    for (TJointRefDef* r : *FLinkedJoints)
        if (r->Joint() == AJoint) return r;
    return nullptr;
}

// Matches the reference's own id. The answer also serves as the index into BindPoses; -1 if there
// is none.
int TSkinDef::GetJointIndex(std::string_view AId) const {
    for (int i = 0; i < FLinkedJoints->Count(); ++i)
        if (FLinkedJoints->Items(i)->Id() == AId) return i;
    return -1;
}

int TSkinDef::GetJointIndex(const TJointDef* AJoint) const {
    for (int i = 0; i < FLinkedJoints->Count(); ++i)
        if (FLinkedJoints->Items(i)->Joint() == AJoint) return i;
    return -1;
}

std::string TSkinDef::LinkedJointsToString() const {
    std::string r;
    for (int i = 0; i < FLinkedJoints->Count(); ++i) {
        if (i > 0) r += ", ";
        r += FLinkedJoints->Items(i)->Id();
    }
    return r;
}

// Sets the exact length, cutting or adding zero matrices at the end; poses that remain keep their
// values.
void TSkinDef::SetBindPosesArrayLength(std::int32_t ACount) {
    BindPoses.resize(static_cast<std::size_t>(std::max(ACount, 0)), TMatrix3D::Zero());
}

// Makes AIndex a valid index and never shortens: with 2 poses, index 4 gives 5, the new ones zero,
// and index 1 changes nothing.
void TSkinDef::AdjustBindPosesArrayLength(std::int32_t AIndex) {
    if (AIndex < 0) return;
    // The size is made signed first: for an empty array it gives -1, where an unsigned size would
    // wrap round to a huge number and nothing would grow.
    if (static_cast<std::int64_t>(BindPoses.size()) - 1 < AIndex)
        BindPoses.resize(static_cast<std::size_t>(AIndex) + 1, TMatrix3D::Zero());
}

bool TSkinDef::BindShapeMatrixIsIdentity() const {
    const TMatrix3D identity = TMatrix3D::Identity();
    // The tolerance is far below the gap between 1 and its neighbouring floating-point values, so
    // the diagonal has to be exactly 1.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (std::fabs(static_cast<double>(BindShapeMatrix.m[r][c]) - identity.m[r][c]) > 1e-40) return false;
    return true;
}

// Needs the linked joints and BindPoses in place. ReadSkin does not call it; there each reference
// reads its matrix from its own JSON.
void TSkinDef::ApplyBindPoses() {
    for (TJointRefDef* r : *FLinkedJoints) r->ApplyBindPose(this);
}

void TSkinDef::GetSkeletonJointTransformations(std::vector<TMatrix3D>& AJointTransfArr,
                                               const TMatrix3D& ATransform) const {
    const auto count = static_cast<std::size_t>(FLinkedJoints->Count());
    // The caller sizes the result beforehand. The check comes before the first write, so on a
    // throw the result is unchanged; elements beyond the linked joints are left alone.
    if (AJointTransfArr.size() < count || BindPoses.size() < count)
        throw Fw::EArgumentOutOfRangeException(
            "TSkinDef.GetSkeletonJointTransformations(): fewer bind poses or result elements than linked joints");
    for (std::size_t i = 0; i < count; ++i) {
        const TJointRefDef* ref = FLinkedJoints->Items(static_cast<int>(i));
        // The joint's own transform, without those of its parents; identity for a reference
        // without a joint.
        const TMatrix3D joint = ref->Joint() != nullptr ? ref->Joint()->Transform() : TMatrix3D::Identity();
        AJointTransfArr[i] = ATransform * (joint * BindPoses[i].Inverse());
    }
}

std::int64_t TSkinDef::GetSize() const {
    return TTransformDef::GetSize() + static_cast<std::int64_t>(sizeof(Fw::TObjectList<TJointRefDef>)) +
           8 * FLinkedJoints->Count() + 64 * static_cast<std::int64_t>(BindPoses.size());
}

// Linked references are written in full and in list order, which keeps them in step with
// "BindPoses"; skeletons are written as ids, from which AddSkeletonJoint makes new references.
std::unique_ptr<TJSONObject> TSkinDef::ToJSON() const {
    auto r = TTransformDef::ToJSON();
    TControllerDef* c = Controller();
    r->AddPair("Controller", c != nullptr ? c->Id() : std::string());
    TJSONArray& linked = r->AddArray("LinkedJoints");
    for (TJointRefDef* ref : *FLinkedJoints) linked.Add(ref->ToJSON());
    TJSONArray& skeletons = r->AddArray("Skeletons");
    for (TJointRefDef* ref : *FSkeletons) skeletons.Add(ref->Id());
    r->AddPair("BindShapeMatrix", MatrixToString(BindShapeMatrix));
    TJSONArray& poses = r->AddArray("BindPoses");
    for (const TMatrix3D& m : BindPoses) poses.Add(MatrixToString(m));
    return r;
}

void TSkinDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue) {
    // Read outside the try, ahead of the skin's own data; the message below names the skin by its
    // id.
    TTransformDef::FromJSON(AModel, AValue);
    try {
        ReadSkin(AModel, AValue);
    } catch (const Fw::Exception& e) {
        throw Fw::Exception(Fw::Format("failed to load skin definition %s - %s", Id(), e.Message()));
    }
}

// Makes a reference of its own, marked standalone so that the destructor deletes it, even if the
// joint is linked already. Throws if there is no model or the model does not know the joint.
void TSkinDef::AddSkeletonJoint(TModelDef* AModel, const std::string& AId) {
    TJointDef* joint = AModel != nullptr ? AModel->FindJointById(AId) : nullptr;
    if (joint == nullptr) throw Fw::EAbort(Fw::Format("skeleton joint %s not found in model", AId));
    FSkeletons->Add(new TJointRefDef(joint, Controller(), true));
}

void TSkinDef::ReadSkin(TModelDef* AModel, const TJSONObject& AValue) {
    if (const TJSONValue* list = AValue.GetValue("LinkedJoints")) {
        for (const auto& element : list->As<TJSONArray>()) {
            const auto* item = element->TryAs<TJSONObject>();
            if (item == nullptr) throw Fw::EAbort("invalid json value");
            if (AModel == nullptr) throw Fw::EAbort("model not assigned in controller-mesh");
            const TJSONValue* jointId = item->GetValue("Joint");
            if (jointId == nullptr || jointId->Kind() != Fw::TJSONKind::String)
                throw Fw::EAbort("invalid json value for \"Joint\"");
            const std::string id(jointId->As<Fw::TJSONString>().Text());
            TJointDef* joint = AModel->FindJointById(id);
            if (joint == nullptr) throw Fw::EAbort(Fw::Format("joint %s not found in model", id));
            // This overload accepts repeats, so a joint listed twice gets two entries and the
            // later ones keep their places relative to the bind poses.
            TJointRefDef* ref = LinkJoint(new TJointRefDef(joint, Controller(), false));
            ref->FromJSON(AModel, *item);
        }
    }
    // A single "Skeleton" is accepted beside the "Skeletons" list that ToJSON writes; if both are
    // present, both are added.
    if (const TJSONValue* single = AValue.GetValue("Skeleton"); single != nullptr && single->Kind() == Fw::TJSONKind::String)
        AddSkeletonJoint(AModel, std::string(single->As<Fw::TJSONString>().Text()));
    if (const TJSONValue* list = AValue.GetValue("Skeletons"); list != nullptr && list->Is<TJSONArray>())
        for (const auto& element : list->As<TJSONArray>())
            if (element->Kind() == Fw::TJSONKind::String) AddSkeletonJoint(AModel, std::string(element->As<Fw::TJSONString>().Text()));
    BindShapeMatrix = ReadMatrix3D(AValue, "BindShapeMatrix", BindShapeMatrix);
    if (const TJSONValue* list = AValue.GetValue("BindPoses"); list != nullptr && list->Is<TJSONArray>()) {
        const TJSONArray& poses = list->As<TJSONArray>();
        // Replaces all former poses. Their number is not compared with the linked joints here;
        // ApplyBindPose and GetSkeletonJointTransformations check it when they use them.
        BindPoses.assign(static_cast<std::size_t>(poses.Count()), TMatrix3D::Identity());
        for (int i = 0; i < poses.Count(); ++i) BindPoses[static_cast<std::size_t>(i)] = StringToMatrix(poses.Items(i).Value());
    }
}

// ------------------------------------------------------------ node classes

namespace DefTypesSkeleton {

// Makes the node classes known by name. The functions use the tagged constructors, so such an
// object starts with no more than its owner. Controllers and joint references are not registered;
// they are constructed directly.
void Initialize() {
    RegisterTransformDefClass("Tavolin.DefTypes.TArmatureDef", &TArmatureDef::CreateNode);
    RegisterTransformDefClass("Tavolin.DefTypes.TJointDef", &TJointDef::CreateNode);
    RegisterTransformDefClass("Tavolin.DefTypes.TSkinDef", &TSkinDef::CreateNode);
}

// The names must stay the same as in Initialize, or an entry would remain registered.
void Finalize() {
    UnregisterTransformDefClass("Tavolin.DefTypes.TArmatureDef");
    UnregisterTransformDefClass("Tavolin.DefTypes.TJointDef");
    UnregisterTransformDefClass("Tavolin.DefTypes.TSkinDef");
}

}  // namespace DefTypesSkeleton

}  // namespace Tavolin

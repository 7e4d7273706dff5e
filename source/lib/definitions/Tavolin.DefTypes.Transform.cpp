/*
 * Implements the tree node that holds a local matrix, optional properties and child nodes, and
 * reads and writes whole subtrees as JSON. Each node owns its children but only points to its
 * owner, which may be another node or a different kind of definition. Absolute transformations and
 * the model are found by walking up the owners, searches by walking down the children. The child
 * list and the properties are created on demand, so both can be null. Adding a child does not
 * change its owner; ReadChildNodes passes the owner to the new node instead.
 */
#include "lib/definitions/Tavolin.DefTypes.Transform.h"

#include "framework/rtl/SysUtils.h"
#include "lib/definitions/Tavolin.DefTypes.Model.h"

namespace Tavolin {

TTransformDef::TTransformDef(TCustomDef* AOwner)
    : FTransform(TMatrix3D::Identity()) {
    // Set directly, since a virtual AssignOwner called during construction would not reach a
    // derived override.
    FOwner = AOwner;
    FOwnerId = AOwner ? AOwner->Id() : std::string();
}

TTransformDef::~TTransformDef() {
    FChildren.reset();
    FProperties.reset();
}

TProperties& TTransformDef::Properties() {
    if (!FProperties) FProperties = std::make_unique<TProperties>();
    return *FProperties;
}

// Shares one empty instance among nodes without properties, so reading or writing out a const node
// creates nothing.
const TProperties& TTransformDef::Properties() const {
    static const TProperties None;
    return FProperties ? *FProperties : None;
}

void TTransformDef::AssignOwner(TCustomDef* AOwner) {
    FOwner = AOwner;
    FOwnerId = AOwner ? AOwner->Id() : std::string();
}

TTransformDef* TTransformDef::GetOwner() const {
    if (FOwner == nullptr) return nullptr;
    auto* r = dynamic_cast<TTransformDef*>(FOwner);
    // An owner of another kind is an error here, not a null result. GetOwnerRef returns it without
    // this check.
    if (r == nullptr) throw Fw::EInvalidCast();
    return r;
}

std::string TTransformDef::GetQualifiedComponentName() {
    std::string r = GetUniqueComponentName(nullptr, Id());
    // With copy count 2, the Id "a b" gives "a_b_Copy2", provided "a_b" was free.
    if (FCopyCount > 0) r += "_Copy" + Fw::IntToStr(FCopyCount);
    return r;
}

TModelDef* TTransformDef::GetModel() const {
    if (FOwner == nullptr) return nullptr;
    if (auto* m = dynamic_cast<TModelDef*>(FOwner)) return m;
    // Climbs through the owner's virtual GetModel until a model is met; a chain that ends
    // elsewhere gives null.
    if (auto* t = dynamic_cast<TTransformDef*>(FOwner)) return t->GetModel();
    return nullptr;
}

int TTransformDef::AddChild(TTransformDef* ATransform) {
    if (!FChildren) FChildren = std::make_unique<TTransformDefList>(true);
    // The list frees its entries, so a node held twice would be freed twice.
    if (FChildren->Contains(ATransform)) return -1;
    return FChildren->Add(ATransform);
}

int TTransformDef::AppendNewChild(TTransformDef* ATransform) {
    if (!FChildren) FChildren = std::make_unique<TTransformDefList>(true);
    return FChildren->Add(ATransform);
}

void TTransformDef::RemoveChild(TTransformDef* ATransform) {
    if (FChildren) FChildren->Remove(ATransform);
}

TTransformDef* TTransformDef::ExtractChild(TTransformDef* ATransform) {
    if (!FChildren || !FChildren->Contains(ATransform)) return nullptr;
    return FChildren->Extract(ATransform);
}

void TTransformDef::ClearChildren() {
    if (FChildren) FChildren->Clear();
}

void TTransformDef::Traverse(bool ADeepTraverse, const TTransformTraverseProc& AProc) {
    if (!FChildren || !AProc) return;
    const int count = FChildren->Count();
    // The count is taken up front, so children appended by the callback are not visited; the
    // second test ends the loop early if it removes some.
    for (int i = 0; i < count && i < FChildren->Count(); ++i) {
        TTransformDef* child = FChildren->Items(i);
        if (!AProc(this, i, child)) break;
        // A false answer inside this call stops only the deeper level. The child is used after the
        // callback, so a deep traversal must not free it there.
        if (ADeepTraverse) child->Traverse(true, AProc);
    }
}

TTransformDef* TTransformDef::FindChildById(std::string_view AId, bool AThrowException) {
    TTransformDef* found = nullptr;
    Traverse(true, [&](TTransformDef*, int, TTransformDef* AChild) {
        // Once a match is found, each outer level goes on to its next child, and this test stops
        // it there.
        if (found != nullptr) return false;
        if (Fw::SameText(AChild->Id(), AId) || Fw::SameText("#" + AChild->Id(), AId)) {
            found = AChild;
            return false;
        }
        return true;
    });
    if (found == nullptr && AThrowException)
        throw Fw::Exception(Fw::Format("transform with id \"%s\" not found", AId));
    return found;
}

void TTransformDef::AddMesh(TMeshDef* AMesh) { AddChild(AMesh); }

TMatrix3D TTransformDef::GetAbsoluteTransformation() const {
    TTransformDef* owner = GetOwner();
    if (owner == nullptr) return FTransform;
    // For a node under P, itself under G, this yields G * P * FTransform.
    return owner->GetAbsoluteTransformation() * FTransform;
}

std::unique_ptr<TJSONObject> TTransformDef::ToJSON() const {
    auto r = TCustomDef::ToJSON();
    if (FOwner != nullptr) r->AddPair("Owner", FOwner->Id());
    else r->AddPair("Owner", std::make_unique<Fw::TJSONNull>());
    Properties().ToJSON(*r);
    r->AddPair("Transform", MatrixToString(FTransform, nullptr, ' '));
    if (FChildren) {
        TJSONArray& a = r->AddArray("Children");
        for (TTransformDef* child : *FChildren) a.Add(child->ToJSON());
    }
    return r;
}

void TTransformDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue) {
    TCustomDef::FromJSON(AModel, AValue);
    // An owner given at construction wins over the stored one. Otherwise the id is looked up in
    // the model, and FOwnerId keeps it even when nothing is found.
    if (FOwner == nullptr) {
        FOwnerId = ReadString(AValue, "Owner", "");
        if (!FOwnerId.empty() && AModel != nullptr) FOwner = AModel->FindDefById(FOwnerId);
    } else if (FOwnerId.empty()) {
        FOwnerId = FOwner->Id();
    }
    // Avoids creating a property object for nodes whose JSON has none.
    if (FProperties || AValue.GetValue("Properties") != nullptr) Properties().FromJSON(AValue);
    FTransform = ReadMatrix3D(AValue, "Transform", FTransform);
    ReadChildNodes(AModel, AValue, "Children");
}

void TTransformDef::ReadChildNodes(TModelDef* AModel, const TJSONObject& AValue, std::string_view AMember) {
    const TJSONValue* list = AValue.GetValue(AMember);
    if (list == nullptr || !list->Is<TJSONArray>()) return;
    for (const auto& element : list->As<TJSONArray>()) {
        const TJSONObject& item = element->As<TJSONObject>();
        std::unique_ptr<TTransformDef> child(CreateTransformDefByType(ReadString(item, "Type", ""), this));
        // The child reads its own "Children" in turn, so this recurses through the subtree. If it
        // throws, the unique_ptr frees the unfinished child.
        child->FromJSON(AModel, item);
        AddChild(child.release());
    }
}

}  // namespace Tavolin

#include "framework/core/FmxObject.h"

#include <algorithm>
#include <iterator>

#include "framework/core/ClassBuilder.h"
#include "framework/rtl/Prefetch.h"

namespace Fw {

TFmxObject::TFmxObject(TComponent* AOwner) : TComponent(AOwner) {}

TFmxObject::~TFmxObject() {
    if (!FFmxDestructionDone) RunFmxDestruction();
}

void TFmxObject::BeforeDestruction() {
    if (!FFmxDestructionDone) RunFmxDestruction();
    TComponent::BeforeDestruction();
}

namespace {

// The next child to be freed is asked for while the current one is freed: in
// a tree larger than the processor's cache it is rarely still there (a hint
// that changes nothing). The span covers a scene object (about 1.5 KB).
void FetchObject(const void* AObject) { FetchLines(AObject, 1536); }

}  // namespace

void TFmxObject::RunFmxDestruction() {
    FFmxDestructionDone = true;
    if (!FChildren.empty()) FetchObject(FChildren.front());
    Destroying();
    if (FParent != nullptr) FParent->RemoveObject(this);
    DeleteChildren();
}

void TFmxObject::Withdraw() {
    if (FParent != nullptr) FParent->RemoveObject(this);
    TComponent::Withdraw();
}

TFmxObject* TFmxObject::Children(int AIndex) const {
    if (AIndex < 0 || AIndex >= ChildrenCount()) throw EListError(Format("List index out of bounds (%d)", AIndex));
    return FChildren[static_cast<std::size_t>(AIndex)];
}

int TFmxObject::Index() const {
    if (FParent == nullptr) return -1;
    return static_cast<int>(FParent->FChildren.IndexOf(const_cast<TFmxObject*>(this)));
}

void TFmxObject::SetParent(TFmxObject* AValue) {
    if (AValue == FParent) return;
    if (AValue != nullptr) {
        AValue->AddObject(this);
    } else if (FParent != nullptr) {
        FParent->RemoveObject(this);
    }
}

void TFmxObject::SetParentComponent(TComponent* AValue) {
    if (AValue == nullptr) {
        SetParent(nullptr);
        return;
    }
    auto* p = dynamic_cast<TFmxObject*>(AValue);
    if (p == nullptr) throw EInvalidCast();
    SetParent(p);
}

void TFmxObject::CheckNotAncestor(TFmxObject* AObject) const {
    for (const TFmxObject* p = this; p != nullptr; p = p->FParent)
        if (p == AObject) throw EInvalidOperation("an object cannot become a child of itself or of its children");
}

// Leaving its parent and joining another run the classes' handlers (a
// layout, a control gone from its form) before the lists are read again:
// both are held across the call. It leaves its parent first; a handler
// reached meanwhile may free it or give it another parent (it then stays
// where it is), or place this object under it (refused).
bool TFmxObject::LeaveParentFor(TFmxObject* AObject) {
    if (AObject->FParent == nullptr) return true;
    AObject->FParent->RemoveObject(AObject);
    if (AObject->Freed() || AObject->FParent != nullptr) return false;
    CheckNotAncestor(AObject);
    return true;
}

void TFmxObject::AddObject(TFmxObject* AObject) {
    if (AObject == nullptr || AObject->FParent == this) return;
    CheckNotAncestor(AObject);
    const THold held = HoldBoth(this, AObject);
    if (AObject->FParent == nullptr || LeaveParentFor(AObject)) DoAddObject(AObject);
}

void TFmxObject::InsertObject(int AIndex, TFmxObject* AObject) {
    if (AObject == nullptr) return;
    CheckNotAncestor(AObject);
    const THold held = HoldBoth(this, AObject);
    // Moved within its parent: it leaves and joins it again.
    if (LeaveParentFor(AObject)) DoInsertObject(AIndex, AObject);
}

void TFmxObject::RemoveObject(TFmxObject* AObject) {
    if (AObject == nullptr || AObject->FParent != this) return;
    const THold held = HoldBoth(this, AObject);
    DoRemoveObject(AObject);
}

void TFmxObject::RemoveObject(int AIndex) { RemoveObject(Children(AIndex)); }

void TFmxObject::DoAddObject(TFmxObject* AObject) {
    if (AObject->FParent != nullptr) AObject->FParent->RemoveObject(AObject);
    FChildren.push_back(AObject);
    AObject->FParent = this;
    AObject->ParentChanged();
}

void TFmxObject::DoInsertObject(int AIndex, TFmxObject* AObject) {
    if (AObject->FParent != nullptr) AObject->FParent->RemoveObject(AObject);
    const int index = std::clamp(AIndex, 0, ChildrenCount());
    FChildren.insert(static_cast<std::size_t>(index), AObject);
    AObject->FParent = this;
    AObject->ParentChanged();
}

void TFmxObject::DoRemoveObject(TFmxObject* AObject) {
    if (!FChildren.Remove(AObject)) return;
    AObject->FParent = nullptr;
    AObject->ParentChanged();
}

void TFmxObject::SetStored(bool AValue) {
    FStored = AValue;
    if (!AValue)
        for (TFmxObject* child : FChildren) child->SetStored(false);
}

void TFmxObject::DeleteChildren() {
    if (FChildren.empty()) return;
    // Called from outside its own destruction, the object is held: a
    // handler reached as a child goes may free it (it goes once its
    // children are freed).
    if (Standing()) {
        const THold self(this);
        FreeChildren();
    } else {
        FreeChildren();
    }
}

void TFmxObject::FreeChildren() {
    while (!FChildren.empty()) {
        TFmxObject* child = FChildren.front();
        FChildren.Remove(child);
        if (!FChildren.empty()) FetchObject(FChildren.front());
        // Its own lists are read first as it goes: asked for while it is
        // announced.
        __builtin_prefetch(child->FChildren.data());
        __builtin_prefetch(child->ComponentList().data());
        child->FParent = nullptr;
        ChildDeleting(child);
        child->Free();
    }
}

void TFmxObject::GetChildren(const std::function<void(TComponent*)>& AProc, TComponent* ARoot) {
    for (TFmxObject* child : FChildren)
        if (child->Stored() && child->Owner() == ARoot) AProc(child);
}

void TFmxObject::RegisterClass() {
    TClassBuilder<TFmxObject>("Fw.Types")
        .Property("StyleName", &TFmxObject::StyleName, &TFmxObject::SetStyleName)
        .Property("TagFloat", &TFmxObject::TagFloat, &TFmxObject::SetTagFloat)
        .Default(0.0f);
}

}  // namespace Fw

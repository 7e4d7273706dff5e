#pragma once
// TFmxObject: a component with a parent and ordered children. Freeing a
// framework object frees its children, whoever owns them.

#include <string>
#include <vector>

#include "framework/core/Classes.h"

namespace Fw {

class TFmxObject : public TComponent {
    FW_CLASS(TFmxObject, TComponent)
    // Where an object is among its parent's children.
    struct TParentPlace {
        static std::size_t& Of(TFmxObject* AObject) { return AObject->FParentPlace; }
    };

public:
    // A parent's children in order; one leaves from anywhere in constant time.
    using TChildList = TIndexedList<TFmxObject*, TParentPlace>;

    explicit TFmxObject(TComponent* AOwner);
    ~TFmxObject() override;
    void BeforeDestruction() override;

    TFmxObject* Parent() const { return FParent; }
    // Leaves the current parent (RemoveObject) and joins AValue (AddObject).
    virtual void SetParent(TFmxObject* AValue);

    int ChildrenCount() const { return static_cast<int>(FChildren.size()); }
    TFmxObject* Children(int AIndex) const;
    const TChildList& ChildList() const { return FChildren; }
    // The index among the parent's children; -1 without parent.
    int Index() const;

    // Appends AObject (taken from its previous parent) through DoAddObject.
    void AddObject(TFmxObject* AObject);
    // Inserts AObject at AIndex through DoInsertObject.
    void InsertObject(int AIndex, TFmxObject* AObject);
    // Takes AObject out of the children through DoRemoveObject.
    void RemoveObject(TFmxObject* AObject);
    void RemoveObject(int AIndex);
    // Frees every child, first to last; each is announced to ChildDeleting
    // once it has left the children and before it is freed.
    void DeleteChildren();

    const std::string& StyleName() const { return FStyleName; }
    void SetStyleName(const std::string& AValue) { FStyleName = AValue; }
    // Written by the form writer (run-time children are marked not stored).
    // Clearing the flag clears it on every child too.
    bool Stored() const { return FStored; }
    void SetStored(bool AValue);
    // A free number for the application; published, so animations can move it.
    float TagFloat() const { return FTagFloat; }
    void SetTagFloat(float AValue) { FTagFloat = AValue; }

    bool HasParent() const override { return FParent != nullptr; }
    TComponent* GetParentComponent() const override { return FParent; }
    void SetParentComponent(TComponent* AValue) override;
    void GetChildren(const std::function<void(TComponent*)>& AProc, TComponent* ARoot) override;

    static void RegisterClass();

protected:
    // Freed while held: it leaves its parent too (its children stay with it
    // until it is freed).
    void Withdraw() override;
    virtual void DoAddObject(TFmxObject* AObject);
    virtual void DoInsertObject(int AIndex, TFmxObject* AObject);
    virtual void DoRemoveObject(TFmxObject* AObject);
    // Called on a child after its parent changed.
    virtual void ParentChanged() {}
    // Called by DeleteChildren for each child it takes out (no longer among
    // the children, not yet freed): drop whatever refers to it.
    virtual void ChildDeleting(TFmxObject* /*AChild*/) {}

private:
    void CheckNotAncestor(TFmxObject* AObject) const;
    // DeleteChildren's walk.
    void FreeChildren();
    // Takes AObject from its parent before it joins this one; false when a
    // handler reached meanwhile freed it or gave it another parent.
    bool LeaveParentFor(TFmxObject* AObject);
    void RunFmxDestruction();

    TFmxObject* FParent = nullptr;
    // Its place among the parent's children.
    std::size_t FParentPlace = 0;
    TChildList FChildren;
    std::string FStyleName;
    bool FStored = true;
    float FTagFloat = 0.0f;
    bool FFmxDestructionDone = false;
};

}  // namespace Fw

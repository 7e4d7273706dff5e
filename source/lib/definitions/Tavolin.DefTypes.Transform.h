#pragma once
// The transform node: the node of a model's definition tree with its owner,
// local transformation, custom properties and owned child nodes.

#include <functional>
#include <memory>

#include "lib/definitions/Tavolin.DefTypes.h"

namespace Tavolin {

class TMeshDef;
class TTransformDef;

using TTransformDefList = Fw::TObjectList<TTransformDef>;
// Answer false to stop going through the children of the current level.
using TTransformTraverseProc = std::function<bool(TTransformDef* AParent, int AIndex, TTransformDef* AChild)>;

class TTransformDef : public TCustomDef {
    TAVOLIN_DEF_CLASS(TTransformDef)
public:
    explicit TTransformDef(TCustomDef* AOwner);
    ~TTransformDef() override;

    // The node constructor of this class, as the node readers call it.
    static TTransformDef* CreateNode(TCustomDef* AOwner) { return new TTransformDef(AOwner); }

    // Made on first use: most nodes have none.
    TProperties& Properties();
    const TProperties& Properties() const;
    const TMatrix3D& Transform() const { return FTransform; }
    void SetTransform(const TMatrix3D& AValue) { FTransform = AValue; }
    // The owner as a transform node (EInvalidCast when it is another kind).
    virtual TTransformDef* GetOwner() const;
    virtual void SetOwner(TTransformDef* AValue) { AssignOwner(AValue); }
    TTransformDef* Owner() const { return GetOwner(); }
    // The owner as it is, whatever its class.
    virtual TCustomDef* GetOwnerRef() const { return FOwner; }
    virtual void SetOwnerRef(TCustomDef* AValue) { AssignOwner(AValue); }
    const std::string& OwnerId() const { return FOwnerId; }
    // Null until the first AddChild.
    TTransformDefList* Children() const { return FChildren.get(); }
    int ChildCount() const { return FChildren ? FChildren->Count() : 0; }
    std::int32_t CopyCount() const { return FCopyCount; }
    void IncCopyCount() { ++FCopyCount; }

    virtual std::string GetQualifiedComponentName();
    virtual TModelDef* GetModel() const;

    // Index of the new child, or -1 when it is a child already.
    virtual int AddChild(TTransformDef* ATransform);
    // Appends a definition just made for this one, which cannot be a child
    // yet: no search of the children (readers that make many use it).
    int AppendNewChild(TTransformDef* ATransform);
    // Removes and frees the child.
    virtual void RemoveChild(TTransformDef* ATransform);
    // Removes the child without freeing it; null when it is none.
    virtual TTransformDef* ExtractChild(TTransformDef* ATransform);
    virtual void ClearChildren();
    // Deep search: a child matches when its Id, or "#" + its Id, equals AId
    // ignoring case. Raises "transform with id \"%s\" not found" when asked.
    virtual TTransformDef* FindChildById(std::string_view AId, bool AThrowException);
    virtual void AddMesh(TMeshDef* AMesh);
    // Owner's absolute transformation times the local one.
    virtual TMatrix3D GetAbsoluteTransformation() const;
    virtual TMatrix3D EvaluateGlobalTransformation() const { return FTransform; }

    // Visits the children (and with ADeepTraverse their descendants, each
    // node before its own children); not this node itself.
    void Traverse(bool ADeepTraverse, const TTransformTraverseProc& AProc);

    std::unique_ptr<TJSONObject> ToJSON() const override;
    void FromJSON(TModelDef* AModel, const TJSONObject& AValue) override;

protected:
    virtual void AssignOwner(TCustomDef* AOwner);
    // Reads "Children" (and the mesh readers "Meshes") into new child nodes.
    void ReadChildNodes(TModelDef* AModel, const TJSONObject& AValue, std::string_view AMember);

private:
    std::string FOwnerId;
    TCustomDef* FOwner = nullptr;
    TMatrix3D FTransform;
    std::unique_ptr<TProperties> FProperties;
    std::unique_ptr<TTransformDefList> FChildren;
    std::int32_t FCopyCount = 0;
};

}  // namespace Tavolin

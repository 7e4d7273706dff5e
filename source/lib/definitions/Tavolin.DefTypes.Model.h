#pragma once
// The model definition and the material definition, as far as the node and
// mesh definitions use them: the model's lookups by identifier, its material
// dictionary and the late-resolution list of a document read.

#include <utility>
#include <vector>

#include "lib/definitions/Tavolin.DefTypes.Mesh.h"

namespace Tavolin {

// A surface material of a model, referred to by meshes through its id.
class TMaterialDef : public TCustomDef {
    TAVOLIN_DEF_CLASS(TMaterialDef)
public:
    // Registers itself in AModel under AId when both are given.
    TMaterialDef(TModelDef* AModel, std::string AId);
    TModelDef* GetModel() const { return FModel; }

private:
    TModelDef* FModel;
};

class TModelDef : public TMeshDef {
    TAVOLIN_DEF_CLASS(TModelDef)
public:
    TModelDef(TMeshDef* AOwner, TTavolinAssetsPackage* APackage);
    ~TModelDef() override;

    TTavolinAssetsPackage* Package() const { return FPackage; }
    void SetPackage(TTavolinAssetsPackage* AValue) { FPackage = AValue; }
    Fw::TObjectDictionary<std::string, TMaterialDef>& Materials() { return FMaterials; }

    // Under AId; an id already present raises the duplicate-key error.
    void AddMaterial(const std::string& AId, TMaterialDef* AMaterial);
    TMaterialDef* GetMaterial(const std::string& AId) const { return FindMaterialById(AId); }
    TMaterialDef* FindMaterialById(const std::string& AId) const;
    // The model itself (exact id), then the node tree (any letter case, "#"
    // allowed); null when none.
    virtual TCustomDef* FindDefById(std::string_view AId);

    // Records a definition whose references are resolved once the whole
    // document has been read.
    void AddLateResolve(TCustomDef* ADef, const TJSONObject& AValue);
    // Calls LateResolveFromJSON once for every recorded definition and empties
    // the list.
    void LateResolve();
    // Forgets the recorded definitions of a read that failed.
    void DiscardLateResolve() { FLateResolveList.clear(); }

private:
    TTavolinAssetsPackage* FPackage;
    Fw::TObjectDictionary<std::string, TMaterialDef> FMaterials{true};
    std::vector<std::pair<TCustomDef*, const TJSONObject*>> FLateResolveList;
};

}  // namespace Tavolin

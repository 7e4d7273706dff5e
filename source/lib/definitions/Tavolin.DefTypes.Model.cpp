#include "lib/definitions/Tavolin.DefTypes.Model.h"

namespace Tavolin {

TMaterialDef::TMaterialDef(TModelDef* AModel, std::string AId) : FModel(AModel) {
    SetId(std::move(AId));
    if (AModel != nullptr && !Id().empty()) AModel->AddMaterial(Id(), this);
}

TModelDef::TModelDef(TMeshDef* AOwner, TTavolinAssetsPackage* APackage) : TMeshDef(AOwner), FPackage(APackage) {
    SetId(Fw::Format("Model_%d", static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(this))));
}

TModelDef::~TModelDef() { FMaterials.Clear(); }

void TModelDef::AddMaterial(const std::string& AId, TMaterialDef* AMaterial) { FMaterials.Add(AId, AMaterial); }

TMaterialDef* TModelDef::FindMaterialById(const std::string& AId) const {
    TMaterialDef* r = nullptr;
    return FMaterials.TryGetValue(AId, r) ? r : nullptr;
}

TCustomDef* TModelDef::FindDefById(std::string_view AId) {
    if (Id() == AId) return this;
    return FindChildById(AId, false);
}

void TModelDef::AddLateResolve(TCustomDef* ADef, const TJSONObject& AValue) {
    FLateResolveList.emplace_back(ADef, &AValue);
}

void TModelDef::LateResolve() {
    std::vector<std::pair<TCustomDef*, const TJSONObject*>> list;
    list.swap(FLateResolveList);
    for (auto& [def, json] : list) def->LateResolveFromJSON(this, *json);
}

}  // namespace Tavolin

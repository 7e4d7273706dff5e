#include "lib/materials/Tavolin.Material.Behaviours.h"

#include "framework/core/ClassBuilder.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/Guid.h"
#include "lib/context/Tavolin.Context.Memory.h"
#include "lib/context/Tavolin.Context.Shader.h"
#include "lib/definitions/Tavolin.DefTypes.Meta.h"
#include "lib/materials/Tavolin.Material.Default.h"

namespace Tavolin {

// ------------------------------------------------------------------ behaviour

TTavolinMaterialBehaviour::TTavolinMaterialBehaviour(Fw::TComponent* AOwner)
    : Fw::TFmxObject(AOwner), FUniqueID(Fw::GUIDToString(Fw::TGUID::NewGuid())) {}

TTavolinMaterialBehaviour::~TTavolinMaterialBehaviour() { FDef = nullptr; }

bool TTavolinMaterialBehaviour::DoOnRegisterUniformBuffer(std::string&, std::unique_ptr<std::byte[]>&,
                                                          std::int32_t&) {
    throw EAbstractError();
}

void TTavolinMaterialBehaviour::DoOnInitializeUniformBuffer(Fw::TMaterial*, bool& AInitialized) {
    AInitialized = true;
}

void TTavolinMaterialBehaviour::DoOnCreateShader(TTavolinNodeBuilder*, Fw::TContextShaderKind) {
    throw EAbstractError();
}
void TTavolinMaterialBehaviour::DoOnUpdateShader(TTavolinNodeBuilder*, Fw::TContextShaderKind) {
    throw EAbstractError();
}
void TTavolinMaterialBehaviour::DoOnRemoveShader(TTavolinNodeBuilder*, Fw::TContextShaderKind) {
    throw EAbstractError();
}
void TTavolinMaterialBehaviour::Apply(Fw::TMaterial*, Fw::TContext3D*, TTavolinMaterialBehaviourItem*) {
    throw EAbstractError();
}

namespace {
TMaterialBehaviourDef& BehaviourDef(TCustomDef* ADef) {
    auto* def = dynamic_cast<TMaterialBehaviourDef*>(ADef);
    if (def == nullptr) throw Fw::EInvalidCast();
    return *def;
}
}  // namespace

void TTavolinMaterialBehaviour::LoadFromDefinition(TCustomDef* ADef) { FUniqueID = BehaviourDef(ADef).Id(); }

void TTavolinMaterialBehaviour::StoreToDefinition(TCustomDef* ADef) { BehaviourDef(ADef).SetId(FUniqueID); }

void TTavolinMaterialBehaviour::RegisterClass() {
    Fw::TClassBuilder<TTavolinMaterialBehaviour>("Tavolin.Material.Behaviours");
}

// ----------------------------------------------------------------------- item

namespace {

// The component told when an item's behaviour goes: the source of the
// collection's material, or null.
Fw::TComponent* BehaviourHolderOf(TTavolinMaterialBehaviourCollection* ACollection) {
    auto* material = ACollection != nullptr ? dynamic_cast<TTavolinDefaultMaterial*>(ACollection->Material()) : nullptr;
    return material != nullptr ? material->Source() : nullptr;
}

}  // namespace

TTavolinMaterialBehaviourItem::TTavolinMaterialBehaviourItem(TTavolinMaterialBehaviourCollection* ACollection)
    : FCollection(ACollection), FBehaviour(this, BehaviourHolderOf(ACollection)) {}

TTavolinMaterialBehaviourItem::~TTavolinMaterialBehaviourItem() { SetUBO(nullptr, 0); }

void TTavolinMaterialBehaviourItem::SetUBO(std::unique_ptr<std::byte[]> AUBO, std::int32_t AUBOSize) {
    FUBO = std::move(AUBO);
    FUBOSize = FUBO ? AUBOSize : 0;
}

void TTavolinMaterialBehaviourItem::SetBehaviour(TTavolinMaterialBehaviour* AValue) {
    if (FCollection == nullptr || FCollection->Material() == nullptr) return;
    auto* material = dynamic_cast<TTavolinDefaultMaterial*>(FCollection->Material());
    if (material == nullptr) throw Fw::EInvalidCast();
    // The behaviours' hooks and events may free the material's source (and
    // with it the material and this item), what it lies under, or the
    // behaviours: the source and the behaviour told are held, and the
    // change stops once the source went.
    Fw::TComponent* source = material->Source();
    const Fw::TComponent::THold held(source);
    if (FBehaviour != nullptr && FBehaviour != AValue) {
        TTavolinMaterialBehaviour* old = FBehaviour;
        const Fw::TComponent::THold leaving(old);
        old->DoOnRemoveShader(material->VertexShaderNode(), Fw::TContextShaderKind::VertexShader);
        old->DoOnRemoveShader(material->FragmentShaderNode(), Fw::TContextShaderKind::PixelShader);
        if (held.Gone() || !Fw::RaiseHeld(source, old->OnDetached, material)) return;
    }
    // A behaviour a handler freed meanwhile is not taken.
    if (AValue != nullptr && (AValue->Freed() || AValue->IsDestroying())) AValue = nullptr;
    FBehaviour = AValue;
    if (AValue != nullptr) {
        const Fw::TComponent::THold joining(AValue);
        AValue->DoOnCreateShader(material->VertexShaderNode(), Fw::TContextShaderKind::VertexShader);
        AValue->DoOnCreateShader(material->FragmentShaderNode(), Fw::TContextShaderKind::PixelShader);
        if (held.Gone() || !Fw::RaiseHeld(source, AValue->OnAttached, material)) return;
    }
    material->UpdateShaderProgram();
}

void TTavolinMaterialBehaviourItem::OnRegisterUniformBuffer(Fw::TMaterial*, Fw::TContext3D*,
                                                            TShaderProgram* AProgram) {
    if (FBehaviour == nullptr) return;
    std::string name;
    std::unique_ptr<std::byte[]> block;
    std::int32_t size = 0;
    if (!FBehaviour->DoOnRegisterUniformBuffer(name, block, size)) return;
    SetUBO(std::move(block), size);
    if (AProgram != nullptr && FUBO) AProgram->RegisterUniformBuffer(name, FUBO.get(), FUBOSize);
}

void TTavolinMaterialBehaviourItem::OnUpdateShader(TTavolinNodeBuilder* ABuilder, Fw::TContextShaderKind AKind) {
    if (FBehaviour != nullptr) FBehaviour->DoOnUpdateShader(ABuilder, AKind);
}

void TTavolinMaterialBehaviourItem::Apply(Fw::TMaterial* AMaterial, Fw::TContext3D* AContext) {
    if (FBehaviour == nullptr) return;
    if (!FBehaviour->FInitialized) FBehaviour->DoOnInitializeUniformBuffer(AMaterial, FBehaviour->FInitialized);
    FBehaviour->Apply(AMaterial, AContext, this);
}

void TTavolinMaterialBehaviourItem::Notification(Fw::TComponent* AComponent, Fw::TOperation AOperation) {
    if (AOperation == Fw::TOperation::opRemove && FBehaviour.Refers(AComponent)) FBehaviour.Reset();
}

void TTavolinMaterialBehaviourItem::Assign(const TTavolinMaterialBehaviourItem& ASource) {
    FDisplayName = ASource.FDisplayName;
    FBehaviour = ASource.FBehaviour.Get();
}

// ----------------------------------------------------------------- collection

TTavolinMaterialBehaviourItem& TTavolinMaterialBehaviourCollection::Item(std::int32_t AIndex) const {
    if (AIndex < 0 || AIndex >= Count()) throw Fw::EListError(Fw::Format("List index out of bounds (%d)", AIndex));
    return *FItems[static_cast<std::size_t>(AIndex)];
}

TTavolinMaterialBehaviourItem& TTavolinMaterialBehaviourCollection::Add() {
    FItems.push_back(std::make_unique<TTavolinMaterialBehaviourItem>(this));
    return *FItems.back();
}

void TTavolinMaterialBehaviourCollection::Delete(std::int32_t AIndex) {
    if (AIndex < 0 || AIndex >= Count()) throw Fw::EListError(Fw::Format("List index out of bounds (%d)", AIndex));
    // The item leaves the list before it is freed, so whatever the removal
    // handler does sees the list without it.
    std::unique_ptr<TTavolinMaterialBehaviourItem> item = std::move(FItems[static_cast<std::size_t>(AIndex)]);
    FItems.erase(FItems.begin() + AIndex);
    if (OnItemsRemoved) OnItemsRemoved();
    item.reset();
}

void TTavolinMaterialBehaviourCollection::Clear() {
    if (FItems.empty()) return;
    std::vector<std::unique_ptr<TTavolinMaterialBehaviourItem>> items = std::move(FItems);
    FItems.clear();
    if (OnItemsRemoved) OnItemsRemoved();
}

void TTavolinMaterialBehaviourCollection::Assign(const TTavolinMaterialBehaviourCollection& ASource) {
    if (&ASource == this) return;
    Clear();
    for (const auto& item : ASource.FItems) Add().Assign(*item);
}

void TTavolinMaterialBehaviourCollection::Notification(Fw::TComponent* AComponent, Fw::TOperation AOperation) {
    for (const auto& item : FItems) item->Notification(AComponent, AOperation);
}

namespace MaterialBehaviours {
void Initialize() { TTavolinMaterialBehaviour::RegisterClass(); }
void Finalize() { Fw::UnregisterClass(TTavolinMaterialBehaviour::ClassInfo()); }
}  // namespace MaterialBehaviours

}  // namespace Tavolin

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

// One call of the item's that runs its behaviours' hooks. The material's
// source is held across it (the material, the collection and the item lie
// in it), items deleted meanwhile are kept until it ends, and each hook
// runs through Run, the behaviour held: the one way the hooks are called.
class TTavolinMaterialBehaviourItem::TCall {
public:
    explicit TCall(TTavolinMaterialBehaviourItem& AItem) noexcept
        : FItem(AItem), FSource(AItem.FHolder), FKeep(AItem.FCollection) {}
    TCall(const TCall&) = delete;
    TCall& operator=(const TCall&) = delete;

    // Runs AHook with ABehaviour (nothing for null, or once the call may not
    // go on) and answers whether the behaviour still stands and the call may
    // go on (Stands).
    template <typename F>
    bool Run(TTavolinMaterialBehaviour* ABehaviour, F&& AHook) {
        if (ABehaviour == nullptr || !Stands()) return false;
        const Fw::TComponent::THold held(ABehaviour);
        AHook(ABehaviour);
        return !held.Gone() && Stands();
    }
    // The material's source stands and the item is still in its collection.
    bool Stands() const { return !FSource.Gone() && !FItem.FRemoved; }

private:
    TTavolinMaterialBehaviourItem& FItem;
    const Fw::TComponent::THold FSource;
    const TTavolinMaterialBehaviourCollection::TKeep FKeep;
};

TTavolinMaterialBehaviourItem::TTavolinMaterialBehaviourItem(TTavolinMaterialBehaviourCollection* ACollection)
    : FCollection(ACollection),
      FHolder(BehaviourHolderOf(ACollection)),
      FBehaviour(this, FHolder) {}

TTavolinMaterialBehaviourItem::~TTavolinMaterialBehaviourItem() { SetUBO(nullptr, 0); }

void TTavolinMaterialBehaviourItem::SetUBO(std::unique_ptr<std::byte[]> AUBO, std::int32_t AUBOSize) {
    FUBO = std::move(AUBO);
    FUBOSize = FUBO ? AUBOSize : 0;
}

void TTavolinMaterialBehaviourItem::SetBehaviour(TTavolinMaterialBehaviour* AValue) {
    if (FCollection == nullptr || FCollection->Material() == nullptr) return;
    auto* material = dynamic_cast<TTavolinDefaultMaterial*>(FCollection->Material());
    if (material == nullptr) throw Fw::EInvalidCast();
    // The hooks and events may free the material's source (and with it the
    // material and this item), what it lies under, the behaviours, or take
    // this item out: the change stops once the source or the item went; a
    // behaviour that went runs no more of its hooks. The new behaviour is
    // held from the start: the old one's hooks may free it.
    TCall call(*this);
    const Fw::TComponent::THold joining(AValue);
    if (FBehaviour != nullptr && FBehaviour != AValue) {
        TTavolinMaterialBehaviour* old = FBehaviour;
        const auto remove = [material](Fw::TContextShaderKind AKind) {
            return [material, AKind](TTavolinMaterialBehaviour* ABehaviour) {
                ABehaviour->DoOnRemoveShader(AKind == Fw::TContextShaderKind::VertexShader
                                                 ? static_cast<TTavolinNodeBuilder*>(material->VertexShaderNode())
                                                 : material->FragmentShaderNode(),
                                             AKind);
            };
        };
        if (call.Run(old, remove(Fw::TContextShaderKind::VertexShader)) &&
            call.Run(old, remove(Fw::TContextShaderKind::PixelShader)))
            call.Run(old, [material](TTavolinMaterialBehaviour* ABehaviour) {
                if (ABehaviour->OnDetached) ABehaviour->OnDetached(material);
            });
        if (!call.Stands()) return;
    }
    // A behaviour a handler freed meanwhile is not taken.
    if (AValue != nullptr && (AValue->Freed() || AValue->IsDestroying())) AValue = nullptr;
    FBehaviour = AValue;
    if (AValue != nullptr) {
        const auto create = [material](Fw::TContextShaderKind AKind) {
            return [material, AKind](TTavolinMaterialBehaviour* ABehaviour) {
                ABehaviour->DoOnCreateShader(AKind == Fw::TContextShaderKind::VertexShader
                                                 ? static_cast<TTavolinNodeBuilder*>(material->VertexShaderNode())
                                                 : material->FragmentShaderNode(),
                                             AKind);
            };
        };
        if (call.Run(AValue, create(Fw::TContextShaderKind::VertexShader)) &&
            call.Run(AValue, create(Fw::TContextShaderKind::PixelShader)))
            call.Run(AValue, [material](TTavolinMaterialBehaviour* ABehaviour) {
                if (ABehaviour->OnAttached) ABehaviour->OnAttached(material);
            });
        if (!call.Stands()) return;
    }
    material->UpdateShaderProgram();
}

void TTavolinMaterialBehaviourItem::OnRegisterUniformBuffer(Fw::TMaterial*, Fw::TContext3D*,
                                                            TShaderProgram* AProgram) {
    if (FBehaviour == nullptr) return;
    std::string name;
    std::unique_ptr<std::byte[]> block;
    std::int32_t size = 0;
    bool wanted = false;
    TCall call(*this);
    const std::uint32_t removals = FCollection != nullptr ? FCollection->Removals() : 0;
    if (!call.Run(FBehaviour, [&](TTavolinMaterialBehaviour* ABehaviour) {
            wanted = ABehaviour->DoOnRegisterUniformBuffer(name, block, size);
        }) ||
        !wanted)
        return;
    SetUBO(std::move(block), size);
    // Items deleted meanwhile dropped the program: nothing is registered
    // with it (the material registers everything anew at its next apply).
    if (FCollection != nullptr && FCollection->Removals() != removals) return;
    if (AProgram != nullptr && FUBO) AProgram->RegisterUniformBuffer(name, FUBO.get(), FUBOSize);
}

void TTavolinMaterialBehaviourItem::OnUpdateShader(TTavolinNodeBuilder* ABuilder, Fw::TContextShaderKind AKind) {
    if (FBehaviour == nullptr) return;
    TCall call(*this);
    call.Run(FBehaviour,
             [ABuilder, AKind](TTavolinMaterialBehaviour* ABehaviour) { ABehaviour->DoOnUpdateShader(ABuilder, AKind); });
}

void TTavolinMaterialBehaviourItem::Apply(Fw::TMaterial* AMaterial, Fw::TContext3D* AContext) {
    if (FBehaviour == nullptr) return;
    TCall call(*this);
    if (!FBehaviour->FInitialized &&
        !call.Run(FBehaviour, [AMaterial](TTavolinMaterialBehaviour* ABehaviour) {
            ABehaviour->DoOnInitializeUniformBuffer(AMaterial, ABehaviour->FInitialized);
        }))
        return;
    call.Run(FBehaviour, [AMaterial, AContext, this](TTavolinMaterialBehaviour* ABehaviour) {
        ABehaviour->Apply(AMaterial, AContext, this);
    });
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
    const auto index = static_cast<std::size_t>(AIndex);
    std::vector<std::unique_ptr<TTavolinMaterialBehaviourItem>> items;
    items.push_back(std::move(FItems[index]));
    FItems.erase(FItems.begin() + AIndex);
    for (TWalk* walk = FWalks; walk != nullptr; walk = walk->Outer)
        if (walk->Next > index) --walk->Next;
    Drop(std::move(items));
}

void TTavolinMaterialBehaviourCollection::Clear() {
    if (FItems.empty()) return;
    std::vector<std::unique_ptr<TTavolinMaterialBehaviourItem>> items = std::move(FItems);
    FItems.clear();
    for (TWalk* walk = FWalks; walk != nullptr; walk = walk->Outer) walk->Next = 0;
    Drop(std::move(items));
}

void TTavolinMaterialBehaviourCollection::Drop(std::vector<std::unique_ptr<TTavolinMaterialBehaviourItem>>&& AItems) {
    ++FRemovals;
    for (const auto& item : AItems) item->FRemoved = true;
    if (FKeeping > 0)
        for (auto& item : AItems) FLeft.push_back(std::move(item));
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

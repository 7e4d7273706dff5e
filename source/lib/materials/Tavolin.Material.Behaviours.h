#pragma once
// Material behaviours: components that plug extra shader nodes and a uniform
// block of their own into every default material they are attached to. A
// material holds one item per attached behaviour; the items call the
// behaviour's hooks in the material's order (create when attached, update
// after every text rebuild, register after the material's "ShaderData",
// apply on every draw before the material's own values, remove when detached).
//
// The hooks and the attach events are the program's own code: they may
// free the behaviour, the material's source (and with it the material, its
// items and this collection), what it lies in, or detach behaviours. Every
// call of them goes through the item's one holding path: the source and the
// behaviour are held across the hook, items deleted meanwhile are kept
// until the call (or the material's walk over its items) has ended, and a
// call reads nothing more of a behaviour, an item or a material that went.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/core/ComponentRef.h"
#include "framework/core/FmxObject.h"
#include "framework/graphics/GraphicsTypes.h"

namespace Fw {
class TMaterial;
class TContext3D;
}  // namespace Fw

namespace Tavolin {

class TTavolinNodeBuilder;
class TShaderProgram;
class TTavolinMaterialBehaviourItem;
class TTavolinMaterialBehaviourCollection;
class TMaterialBehaviourDef;
class TCustomDef;

class TTavolinMaterialBehaviour : public Fw::TFmxObject {
    FW_CLASS(TTavolinMaterialBehaviour, Fw::TFmxObject)
public:
    explicit TTavolinMaterialBehaviour(Fw::TComponent* AOwner);
    ~TTavolinMaterialBehaviour() override;

    const std::string& UniqueID() const { return FUniqueID; }
    TMaterialBehaviourDef* Def() const { return FDef; }
    bool Initialized() const { return FInitialized; }

    // Called with the material as sender.
    std::function<void(Fw::TObject*)> OnAttached;
    std::function<void(Fw::TObject*)> OnDetached;

    virtual std::uintptr_t GetReferenceID() const { return reinterpret_cast<std::uintptr_t>(this); }
    // True with a block name, the block and its size when the behaviour
    // wants a uniform block; the block passes to the caller.
    virtual bool DoOnRegisterUniformBuffer(std::string& AName, std::unique_ptr<std::byte[]>& AUBO,
                                           std::int32_t& AUBOSize);
    virtual void DoOnInitializeUniformBuffer(Fw::TMaterial* AMaterial, bool& AInitialized);
    virtual void DoOnCreateShader(TTavolinNodeBuilder* ABuilder, Fw::TContextShaderKind AKind);
    virtual void DoOnUpdateShader(TTavolinNodeBuilder* ABuilder, Fw::TContextShaderKind AKind);
    virtual void DoOnRemoveShader(TTavolinNodeBuilder* ABuilder, Fw::TContextShaderKind AKind);
    virtual void Apply(Fw::TMaterial* AMaterial, Fw::TContext3D* AContext, TTavolinMaterialBehaviourItem* AItem);
    // The identity in definitions is UniqueID (EInvalidCast for any other
    // kind of definition).
    virtual void LoadFromDefinition(TCustomDef* ADef);
    virtual void StoreToDefinition(TCustomDef* ADef);

    static void RegisterClass();

private:
    friend class TTavolinMaterialBehaviourItem;
    std::string FUniqueID;
    TMaterialBehaviourDef* FDef = nullptr;
    bool FInitialized = false;
};

class TTavolinMaterialBehaviourItem {
public:
    explicit TTavolinMaterialBehaviourItem(TTavolinMaterialBehaviourCollection* ACollection = nullptr);
    ~TTavolinMaterialBehaviourItem();
    TTavolinMaterialBehaviourItem(const TTavolinMaterialBehaviourItem&) = delete;
    TTavolinMaterialBehaviourItem& operator=(const TTavolinMaterialBehaviourItem&) = delete;

    const std::string& DisplayName() const { return FDisplayName; }
    void SetDisplayName(std::string AValue) { FDisplayName = std::move(AValue); }
    TTavolinMaterialBehaviour* Behaviour() const { return FBehaviour; }
    // Detaches the old behaviour, attaches the new one and has the material
    // rebuild its program; nothing without a collection with a material.
    void SetBehaviour(TTavolinMaterialBehaviour* AValue);
    const std::byte* UBO() const { return FUBO.get(); }
    std::byte* UBO() { return FUBO.get(); }
    std::int32_t UBOSize() const { return FUBOSize; }
    TTavolinMaterialBehaviourCollection* Collection() const { return FCollection; }

    void SetUBO(std::unique_ptr<std::byte[]> AUBO, std::int32_t AUBOSize);
    void OnRegisterUniformBuffer(Fw::TMaterial* AMaterial, Fw::TContext3D* AContext, TShaderProgram* AProgram);
    void OnUpdateShader(TTavolinNodeBuilder* ABuilder, Fw::TContextShaderKind AKind);
    void Apply(Fw::TMaterial* AMaterial, Fw::TContext3D* AContext);
    void Notification(Fw::TComponent* AComponent, Fw::TOperation AOperation);
    // Display name and behaviour reference, no hooks.
    void Assign(const TTavolinMaterialBehaviourItem& ASource);

private:
    friend class TTavolinMaterialBehaviourCollection;
    class TCall;
    TTavolinMaterialBehaviourCollection* FCollection;
    // The material's source, told when the behaviour goes.
    Fw::TComponent* FHolder;
    bool FRemoved = false;
    std::string FDisplayName;
    // A reference of the material's source (made with the item).
    Fw::TComponentRef<TTavolinMaterialBehaviour, "Behaviour"> FBehaviour;
    std::unique_ptr<std::byte[]> FUBO;
    std::int32_t FUBOSize = 0;
};

class TTavolinMaterialBehaviourCollection {
public:
    explicit TTavolinMaterialBehaviourCollection(Fw::TMaterial* AMaterial = nullptr) : FMaterial(AMaterial) {}
    TTavolinMaterialBehaviourCollection(const TTavolinMaterialBehaviourCollection&) = delete;
    TTavolinMaterialBehaviourCollection& operator=(const TTavolinMaterialBehaviourCollection&) = delete;

    Fw::TMaterial* Material() const { return FMaterial; }
    void SetMaterial(Fw::TMaterial* AValue) { FMaterial = AValue; }

    std::int32_t Count() const { return static_cast<std::int32_t>(FItems.size()); }
    TTavolinMaterialBehaviourItem& Item(std::int32_t AIndex) const;
    TTavolinMaterialBehaviourItem& Add();
    // Frees the item and its block; no detach hooks. The material re-registers
    // its program at its next apply, so no program keeps the freed block.
    void Delete(std::int32_t AIndex);
    void Clear();
    // Items of another collection (display names and behaviour references).
    void Assign(const TTavolinMaterialBehaviourCollection& ASource);
    void Notification(Fw::TComponent* AComponent, Fw::TOperation AOperation);

    // Told whenever items go, so the owner can drop what refers to them.
    std::function<void()> OnItemsRemoved;

    // While one lives, items deleted (Delete, Clear, Assign) leave the list
    // at once but are freed only once the last keep ends: a call that runs
    // a behaviour's hooks reads its item after them.
    class TKeep {
    public:
        explicit TKeep(TTavolinMaterialBehaviourCollection* ACollection) noexcept : FCollection(ACollection) {
            if (FCollection != nullptr) ++FCollection->FKeeping;
        }
        ~TKeep() {
            if (FCollection != nullptr && --FCollection->FKeeping == 0 && !FCollection->FLeft.empty())
                FCollection->FLeft.clear();
        }
        TKeep(const TKeep&) = delete;
        TKeep& operator=(const TKeep&) = delete;

    private:
        TTavolinMaterialBehaviourCollection* FCollection;
    };
    // Counts the deletions of items; it changes whenever items go.
    std::uint32_t Removals() const { return FRemovals; }

    // Calls AStep (answering whether to go on) for every item in order,
    // also for items added meanwhile; an item deleted meanwhile is not
    // reached (and kept until the walk ends). Answers false when AStep
    // stopped it.
    template <typename F>
    bool Walk(F&& AStep) {
        if (FItems.empty()) return true;
        const TKeep keep(this);
        TWalk walk{0, FWalks};
        FWalks = &walk;
        struct TEnd {
            TTavolinMaterialBehaviourCollection* Collection;
            TWalk* Outer;
            ~TEnd() { Collection->FWalks = Outer; }
        } end{this, walk.Outer};
        while (walk.Next < FItems.size()) {
            TTavolinMaterialBehaviourItem& item = *FItems[walk.Next++];
            if (!AStep(item)) return false;
        }
        return true;
    }

private:
    // Where a walk is: the next index; a deletion before it moves it back.
    struct TWalk {
        std::size_t Next;
        TWalk* Outer;
    };
    // Takes the items out of the list; they are freed now or, while a
    // keep lives, once it ends.
    void Drop(std::vector<std::unique_ptr<TTavolinMaterialBehaviourItem>>&& AItems);

    Fw::TMaterial* FMaterial;
    std::vector<std::unique_ptr<TTavolinMaterialBehaviourItem>> FItems;
    std::int32_t FKeeping = 0;
    std::vector<std::unique_ptr<TTavolinMaterialBehaviourItem>> FLeft;
    TWalk* FWalks = nullptr;
    std::uint32_t FRemovals = 0;
};

namespace MaterialBehaviours {
void Initialize();
void Finalize();
}  // namespace MaterialBehaviours

}  // namespace Tavolin

#pragma once
// The layered material draws an object several times: a base pass of its
// own that writes position and depth and clears the other targets (cut at
// the context's clip plane, as the layers' materials are), then one pass per
// layer with the layer source's material, each blended over what the
// earlier passes left. The context runs the passes when it draws.

#include <cstdint>
#include <string>

#include "framework/core/Classes.h"
#include "framework/core/ComponentRef.h"
#include "framework/graphics/Material.h"
#include "lib/context/Tavolin.Context.h"

namespace Tavolin {

class TMaterialDef;
class TTavolinLayeredMaterialSource;

// One layer: a name and a material source it does not own.
class TTavolinLayeredMaterialItem : public Fw::TCollectionItem, public ILayeredMaterialItem {
    FW_CLASS(TTavolinLayeredMaterialItem, Fw::TCollectionItem)
public:
    explicit TTavolinLayeredMaterialItem(Fw::TCollection* ACollection);
    ~TTavolinLayeredMaterialItem() override;
    void BeforeDestruction() override;

    std::string GetDisplayName() const override { return FDisplayName; }
    void SetDisplayName(const std::string& AValue) override;
    Fw::TMaterialSource* Material() const { return FMaterial; }
    // The layered source hears of the freeing of the layer's source.
    void SetMaterial(Fw::TMaterialSource* AValue);
    Fw::TMaterialSource* MaterialSource() const override { return FMaterial; }

    // From another layer: its name and the same material source.
    void Assign(Fw::TPersistent* ASource) override;
    // A removed material source stops being the layer's.
    void Notification(Fw::TComponent* AComponent, Fw::TOperation AOperation);

    static void RegisterClass();

private:
    std::string FDisplayName;
    // A reference of the layered source whose collection the layer is made
    // in.
    Fw::TComponentRef<Fw::TMaterialSource, "Material"> FMaterial;
};

class TTavolinLayeredMaterialCollection : public Fw::TOwnedCollection {
    FW_CLASS(TTavolinLayeredMaterialCollection, Fw::TOwnedCollection)
public:
    explicit TTavolinLayeredMaterialCollection(Fw::TPersistent* AOwner);

    TTavolinLayeredMaterialItem* Item(int AIndex) const { return ItemAs<TTavolinLayeredMaterialItem>(AIndex); }
    // Passes the notification to every item in order.
    void Notification(Fw::TComponent* AComponent, Fw::TOperation AOperation);
};

class TTavolinLayeredMaterial : public Fw::TCustomMaterial, public ILayeredMaterial {
    FW_CLASS(TTavolinLayeredMaterial, Fw::TCustomMaterial)
public:
    explicit TTavolinLayeredMaterial(TTavolinLayeredMaterialSource* ASource);
    // Unregisters both shader names.
    ~TTavolinLayeredMaterial() override;

    TTavolinLayeredMaterialSource* Source() const { return FSource; }
    std::string VertexShaderName() const;
    std::string PixelShaderName() const;

    std::int32_t GetMaterialsCount() const override;
    // nullptr without items or when AIndex is not below the count.
    TTavolinLayeredMaterialItem* GetMaterialItem(Fw::TContext3D* AContext, std::int32_t AIndex) const;
    ILayeredMaterialItem* GetMaterialItem(std::int32_t AIndex) const override {
        return GetMaterialItem(nullptr, AIndex);
    }

    // The fixed texts of the base pass.
    static std::string VertexShaderText();
    static std::string PixelShaderText();

protected:
    // Registers the base pass's two stages.
    void DoInitialize() override;
    // Makes the stages current and hands the material to the engine's
    // context for its next draw (EInvalidCast for another context).
    void DoApply(Fw::TContext3D& AContext) override;

private:
    TTavolinLayeredMaterialSource* FSource;
    std::uint64_t FNumber;
};

class TTavolinLayeredMaterialSource : public Fw::TMaterialSource {
    FW_CLASS(TTavolinLayeredMaterialSource, Fw::TMaterialSource)
public:
    explicit TTavolinLayeredMaterialSource(Fw::TComponent* AOwner = nullptr);
    ~TTavolinLayeredMaterialSource() override;
    // Leaves the factory's reach before it leaves its owner.
    void BeforeDestruction() override;

    TTavolinLayeredMaterialCollection* Materials() const { return FMaterials; }
    // Copies the items of AValue.
    void SetMaterials(const TTavolinLayeredMaterialCollection* AValue);
    // Appends a layer with that name and source.
    TTavolinLayeredMaterialItem* AddLayer(const std::string& AName, Fw::TMaterialSource* AMaterial);
    TTavolinLayeredMaterial* LayeredMaterial() { return static_cast<TTavolinLayeredMaterial*>(Material()); }
    // The definition the factory built the source from (identity only).
    TMaterialDef* TagDefinition() const { return FTagDefinition; }
    void SetTagDefinition(TMaterialDef* AValue);

protected:
    Fw::TMaterial* CreateMaterial() override { return new TTavolinLayeredMaterial(this); }

private:
    TTavolinLayeredMaterialCollection* FMaterials;
    TMaterialDef* FTagDefinition = nullptr;
};

namespace MaterialLayered {
void Initialize();
void Finalize();
}  // namespace MaterialLayered

}  // namespace Tavolin

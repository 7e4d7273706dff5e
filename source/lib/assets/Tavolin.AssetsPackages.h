#pragma once
// The assets manager as the model control sees it: a component of a form
// that holds asset packages, each known by its description. The full
// package machinery (archives, groups, assets) builds on these classes; the
// model only resolves a package by description.

#include <string>

#include "framework/core/Classes.h"

namespace Tavolin {

class TTavolinAssetsPackage : public Fw::TCollectionItem {
    FW_CLASS(TTavolinAssetsPackage, Fw::TCollectionItem)
public:
    explicit TTavolinAssetsPackage(Fw::TCollection* ACollection);

    const std::string& Description() const { return FDescription; }
    void SetDescription(const std::string& AValue) { FDescription = AValue; }
    std::string GetDisplayName() const override { return FDescription; }
    void SetDisplayName(const std::string& AValue) override { FDescription = AValue; }

    static void RegisterClass();

private:
    std::string FDescription;
};

class TTavolinAssetsPackageCollection : public Fw::TOwnedCollection {
    FW_CLASS(TTavolinAssetsPackageCollection, Fw::TOwnedCollection)
public:
    explicit TTavolinAssetsPackageCollection(Fw::TPersistent* AOwner);
    TTavolinAssetsPackage* Items(int AIndex) const { return ItemAs<TTavolinAssetsPackage>(AIndex); }

    static void RegisterClass();
};

class TTavolinAssetsManager : public Fw::TComponent {
    FW_CLASS(TTavolinAssetsManager, Fw::TComponent)
public:
    explicit TTavolinAssetsManager(Fw::TComponent* AOwner);
    ~TTavolinAssetsManager() override;

    TTavolinAssetsPackageCollection* Packages() const { return FPackages; }
    void SetPackages(TTavolinAssetsPackageCollection* AValue) { FPackages->Assign(AValue); }
    // A new package with that description.
    TTavolinAssetsPackage* AddEmptyPackage(const std::string& ADescr);
    // The first package with that description (exact), or null.
    TTavolinAssetsPackage* GetPackage(const std::string& ADescr) const;

    static void RegisterClass();

private:
    TTavolinAssetsPackageCollection* FPackages;
};

namespace AssetsPackages {
void Initialize();
void Finalize();
}  // namespace AssetsPackages

}  // namespace Tavolin

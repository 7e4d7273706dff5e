/*
 * Builds the store of asset packages and registers its classes with the framework. A manager
 * creates its package collection in its constructor and deletes it in its destructor. Packages are
 * added through the manager and later looked up by comparing descriptions, and what callers
 * receive is a pointer to the stored item, not a copy.
 */
#include "lib/assets/Tavolin.AssetsPackages.h"

#include "framework/core/ClassBuilder.h"

namespace Tavolin {

TTavolinAssetsPackage::TTavolinAssetsPackage(Fw::TCollection* ACollection) : Fw::TCollectionItem(ACollection) {}

void TTavolinAssetsPackage::RegisterClass() {
    Fw::TClassBuilder<TTavolinAssetsPackage>("Tavolin.AssetsManager")
        .Property("Description", &TTavolinAssetsPackage::Description, &TTavolinAssetsPackage::SetDescription);
}

TTavolinAssetsPackageCollection::TTavolinAssetsPackageCollection(Fw::TPersistent* AOwner)
    : Fw::TOwnedCollection(AOwner, TTavolinAssetsPackage::ClassInfo()) {}

void TTavolinAssetsPackageCollection::RegisterClass() { Fw::TClassBuilder<TTavolinAssetsPackageCollection>("Tavolin.AssetsManager"); }

TTavolinAssetsManager::TTavolinAssetsManager(Fw::TComponent* AOwner)
    : Fw::TComponent(AOwner), FPackages(Fw::Create<TTavolinAssetsPackageCollection>(this)) {}

TTavolinAssetsManager::~TTavolinAssetsManager() { delete FPackages; }

// Descriptions are not checked for duplicates: adding "A" twice makes two items, and
// GetPackage("A") keeps answering the earlier one.
TTavolinAssetsPackage* TTavolinAssetsManager::AddEmptyPackage(const std::string& ADescr) {
    auto* package = FPackages->AddItem<TTavolinAssetsPackage>();
    package->SetDescription(ADescr);
    return package;
}

// A linear scan in collection order; an empty collection falls straight through to null.
TTavolinAssetsPackage* TTavolinAssetsManager::GetPackage(const std::string& ADescr) const {
    for (int i = 0; i < FPackages->Count(); ++i)
        if (FPackages->Items(i)->Description() == ADescr) return FPackages->Items(i);
    return nullptr;
}

void TTavolinAssetsManager::RegisterClass() {
    Fw::TClassBuilder<TTavolinAssetsManager>("Tavolin.AssetsManager")
        .Property("Packages", &TTavolinAssetsManager::Packages, &TTavolinAssetsManager::SetPackages);
}

namespace AssetsPackages {
void Initialize() {
    TTavolinAssetsPackage::RegisterClass();
    TTavolinAssetsPackageCollection::RegisterClass();
    TTavolinAssetsManager::RegisterClass();
}
// Takes the classes back in the reverse of the order Initialize registers them.
void Finalize() {
    Fw::UnregisterClass(TTavolinAssetsManager::ClassInfo());
    Fw::UnregisterClass(TTavolinAssetsPackageCollection::ClassInfo());
    Fw::UnregisterClass(TTavolinAssetsPackage::ClassInfo());
}
}  // namespace AssetsPackages

}  // namespace Tavolin

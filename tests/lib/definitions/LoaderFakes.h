/*
 * Provides in-memory doubles for the two service interfaces through which the loaders reach model
 * controls and asset packages. The loaders only ever pass opaque handles around, so the fakes cast
 * pointers to their own plain structs into those handle types and back. Tests read the structs
 * directly to see which definition was set and how often a build, a set or a refresh took place.
 * The model side and the package side agree on who frees a definition through the definition's own
 * package pointer. A scope object puts both doubles in place and brings the former services back
 * when it ends.
 */
#pragma once
// Stand-ins for the model control and the asset packages, installed as the
// loaders' services by the loader and native-format tests.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/rtl/IOUtils.h"
#include "lib/definitions/Tavolin.DefTypes.Model.h"
#include "lib/definitions/Tavolin.Loader.h"

namespace TavolinTest {

struct TFakeModel {
    Tavolin::TModelDef* Def = nullptr;
    // Decided anew at each build. When false, the definition is left for its package to delete.
    bool OwnsDef = false;
    int Builds = 0;
};

// A model control frees its definition unless a package held it when the
// control was built from it.
class TFakeModelServices : public Tavolin::ILoaderModelServices {
public:
    // Holds pointers rather than values, so that a handle given out earlier stays valid when the
    // vector grows.
    std::vector<std::unique_ptr<TFakeModel>> Models;
    // While set, a build throws before the model is touched, which lets a test follow the failure
    // path.
    bool FailBuild = false;

    static TFakeModel* Of(Tavolin::TTavolinModel* AModel) { return reinterpret_cast<TFakeModel*>(AModel); }
    static Tavolin::TTavolinModel* Handle(TFakeModel* AModel) { return reinterpret_cast<Tavolin::TTavolinModel*>(AModel); }

    ~TFakeModelServices() override {
        for (auto& m : Models) Release(*m);
    }
    Tavolin::TTavolinModel* CreateModel(Fw::TComponent*) override {
        Models.push_back(std::make_unique<TFakeModel>());
        return Handle(Models.back().get());
    }
    void FreeModel(Tavolin::TTavolinModel* AModel) override {
        // The definition is released before the entry is erased, because TFakeModel has no
        // destructor that would do it. Erasing invalidates the iterator, hence the immediate
        // return. A handle that is not in the list changes nothing.
        for (auto it = Models.begin(); it != Models.end(); ++it)
            if (it->get() == Of(AModel)) {
                Release(**it);
                Models.erase(it);
                return;
            }
    }
    void LoadFromDefinition(Tavolin::TTavolinModel* AModel, Tavolin::TModelDef* ADef) override {
        if (FailBuild) throw Fw::Exception("building failed");
        // Building again from the same definition must not release it first, or the model would be
        // left with a deleted pointer.
        if (Of(AModel)->Def != ADef) Release(*Of(AModel));
        Of(AModel)->Def = ADef;
        // Ownership is read from the package pointer at this moment. A package attached to the
        // definition later does not change it until the next build, so a test has to call
        // SetPackage before loading.
        Of(AModel)->OwnsDef = ADef != nullptr && ADef->Package() == nullptr;
        ++Of(AModel)->Builds;
    }
    Tavolin::TModelDef* GetDefinition(const Tavolin::TTavolinModel* AModel) override {
        // Casts by itself because Of takes a non-const handle.
        return reinterpret_cast<const TFakeModel*>(AModel)->Def;
    }
    Fw::TComponent* AsComponent(Tavolin::TTavolinModel*) override { return nullptr; }

private:
    // Clearing both fields makes a second release harmless: the flag is false by then, so nothing
    // is deleted twice.
    static void Release(TFakeModel& AModel) {
        if (AModel.OwnsDef) delete AModel.Def;
        AModel.Def = nullptr;
        AModel.OwnsDef = false;
    }
};

struct TFakeAsset {
    std::string Filename;
    bool IsModel = true;
    Tavolin::TModelDef* Model = nullptr;
    // Counts SetModel calls, including those that pass the definition already held.
    int Sets = 0;
};

struct TFakePackage {
    bool Archive = true;
    int Refreshes = 0;
    std::vector<std::unique_ptr<TFakeAsset>> Assets;
    // The definitions the package's model assets hold.
    ~TFakePackage() {
        // Model may be null here, which delete accepts.
        for (auto& a : Assets) delete a->Model;
    }
    // Does not look for an asset of the same name, so duplicates are possible and a lookup then
    // answers the one added first.
    TFakeAsset* Add(const std::string& AFilename, Tavolin::TModelDef* AModel = nullptr, bool AIsModel = true) {
        Assets.push_back(std::make_unique<TFakeAsset>(TFakeAsset{AFilename, AIsModel, AModel, 0}));
        return Assets.back().get();
    }
};

class TFakeAssetServices : public Tavolin::ILoaderAssetServices {
public:
    static TFakeAsset* Of(const Tavolin::TTavolinAsset* A) {
        // The interface passes const handles to its queries, while the tests and SetModel need a
        // writable asset, so constness is dropped in this one place.
        return reinterpret_cast<TFakeAsset*>(const_cast<Tavolin::TTavolinAsset*>(A));
    }
    static TFakePackage* Of(Tavolin::TTavolinAssetsPackage* P) { return reinterpret_cast<TFakePackage*>(P); }
    static Tavolin::TTavolinAsset* Handle(TFakeAsset* A) { return reinterpret_cast<Tavolin::TTavolinAsset*>(A); }
    static Tavolin::TTavolinAssetsPackage* Handle(TFakePackage* P) {
        return reinterpret_cast<Tavolin::TTavolinAssetsPackage*>(P);
    }

    bool IsModelAsset(const Tavolin::TTavolinAsset* AAsset) override { return Of(AAsset)->IsModel; }
    Tavolin::TModelDef* GetModel(const Tavolin::TTavolinAsset* AAsset) override { return Of(AAsset)->Model; }
    void SetModel(Tavolin::TTavolinAsset* AAsset, Tavolin::TModelDef* AModel) override {
        // The asset owns its definition: a different one replaces and deletes the old, and setting
        // the same one again keeps it alive.
        if (Of(AAsset)->Model != AModel) delete Of(AAsset)->Model;
        Of(AAsset)->Model = AModel;
        ++Of(AAsset)->Sets;
    }
    bool HasArchive(Tavolin::TTavolinAssetsPackage* APackage) override { return Of(APackage)->Archive; }
    void Refresh(Tavolin::TTavolinAssetsPackage* APackage) override { ++Of(APackage)->Refreshes; }
    Tavolin::TTavolinAsset* FindAsset(Tavolin::TTavolinAssetsPackage* APackage, const std::string& AFilename,
                                      bool AStrict) override {
        // The number passed as 0 has no effect, since the lookup below ignores that parameter.
        return FindAssetByFilename(APackage, 0, AFilename, AStrict);
    }
    Tavolin::TTavolinAsset* FindAssetByFilename(Tavolin::TTavolinAssetsPackage* APackage, std::int32_t,
                                                const std::string& AFilename, bool AStrict) override {
        // A lookup that is not strict compares bare file names on both sides: "missing/Item.obj"
        // becomes "Item.obj" and finds an asset stored as "Item.obj" or "x/Item.obj". A strict one
        // needs the stored name to equal the whole string, so "missing/Item.obj" does not find
        // "Item.obj". Letter case counts in both.
        const std::string key = AStrict ? AFilename : Fw::ExtractFileName(AFilename);
        for (auto& a : Of(APackage)->Assets)
            if (a->Filename == key || (!AStrict && Fw::ExtractFileName(a->Filename) == key)) return Handle(a.get());
        return nullptr;
    }
    Tavolin::TTavolinAsset* AddEmptyAsset(Tavolin::TTavolinAssetsPackage* APackage, std::int32_t,
                                          const std::string& AFilename, bool AStrict) override {
        // Stores the name in the form the matching lookup will compare: whole when strict,
        // otherwise without its directories. The new asset counts as a model asset and has no
        // definition yet.
        return Handle(Of(APackage)->Add(AStrict ? AFilename : Fw::ExtractFileName(AFilename)));
    }
};

// Installs both services for the lifetime of a test.
class TFakeServicesScope {
public:
    // The fakes are declared ahead of the saved pointers because members are built in this order,
    // and the initialisers below install the addresses of finished objects.
    TFakeModelServices Models;
    TFakeAssetServices Assets;
    TFakeServicesScope()
        : FOldModels(Tavolin::SetLoaderModelServices(&Models)), FOldAssets(Tavolin::SetLoaderAssetServices(&Assets)) {}
    ~TFakeServicesScope() {
        // Runs before the members are destroyed, so the loaders have stopped pointing at the fakes
        // by the time those go away.
        Tavolin::SetLoaderModelServices(FOldModels);
        Tavolin::SetLoaderAssetServices(FOldAssets);
    }

private:
    Tavolin::ILoaderModelServices* FOldModels;
    Tavolin::ILoaderAssetServices* FOldAssets;
};

}  // namespace TavolinTest

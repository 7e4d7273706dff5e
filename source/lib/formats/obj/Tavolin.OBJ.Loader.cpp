/*
 * Turns an OBJ stream into a model definition and manages the one loader object registered for
 * ".obj". A load first settles which package asset stands for the file and returns that asset's
 * model if it has one, leaving the stream unread. Otherwise a new model is read and handed to the
 * asset only after the read succeeds. Initialize must run before Loader gives a non-null result.
 */
#include "lib/formats/obj/Tavolin.OBJ.Loader.h"

#include <atomic>
#include <memory>

#include "framework/core/ClassBuilder.h"
#include "framework/rtl/Format.h"
#include "lib/assets/Tavolin.AssetsManager.h"
#include "lib/formats/obj/Tavolin.OBJ.Model.h"

namespace Tavolin {

namespace {
std::atomic<int> GModelCounter{0};
TTavolinLoaderOBJ* GLoader = nullptr;
constexpr int ModelGroup = 0;
}  // namespace

TModelDef* TTavolinLoaderOBJ::LoadModelDefFromStream(Fw::TStream& AStream, const TTavolinLoadOptions& AOptions) {
    TLoaderThreadScope current(this, AOptions);

    TTavolinAssetsPackage* package = AOptions.Package;
    TTavolinAsset* asset = nullptr;
    if (package != nullptr) {
        if (dynamic_cast<TTavolinModelAsset*>(AOptions.Asset) != nullptr) {
            asset = AOptions.Asset;
        } else if (TTavolinAssetsGroup* group = package->GetGroup(ModelGroup)) {
            asset = group->FindAssetByFilename(AOptions.FileInfo.PathOrUID, AOptions.FileInfo.StrictFilename);
            // An asset of another type under this name counts as not found, so a new one is added
            // below.
            if (dynamic_cast<TTavolinModelAsset*>(asset) == nullptr) asset = nullptr;
        }
        if (auto* model = dynamic_cast<TTavolinModelAsset*>(asset); model != nullptr && model->Model() != nullptr)
            return model->Model();
    }

    auto def = std::make_unique<TOBJModel>(nullptr, package);
    def->ApplyBitmapCache(AOptions.BitmapCache);
    TTavolinAsset* added = nullptr;
    if (package != nullptr && asset == nullptr) {
        if (TTavolinAssetsGroup* group = package->GetGroup(ModelGroup))
            asset = added = group->AddEmptyAsset(AOptions.FileInfo.PathOrUID, AOptions.FileInfo.StrictFilename);
    }
    try {
        // Set before the read, because texture statements look up their assets through the model's
        // asset.
        def->SetAsset(asset);
        def->SetFilename(AOptions.FileInfo.PathOrUID);
        // The number is taken before reading, so a failed load uses one up: after a failed first
        // load the next model is "OBJModel2".
        def->SetId(Fw::Format("OBJModel%d", ++GModelCounter));
        def->LoadFromStream(AStream, AOptions.FileInfo.PathOrUID);
        if (package != nullptr) {
            def->SetPackage(package);
            if (auto* model = dynamic_cast<TTavolinModelAsset*>(asset)) model->SetModel(def.get());
        }
    } catch (...) {
        if (auto* model = dynamic_cast<TTavolinModelAsset*>(asset); model != nullptr && model->Model() == def.get())
            def.release();  // the asset frees it with itself
        def.reset();
        // Null when the asset was passed in or found, so those stay in the package.
        if (added != nullptr) {
            if (TTavolinAssetsGroup* group = added->Group()) group->RemoveAsset(added);
        }
        throw;
    }
    return def.release();
}

namespace OBJLoader {

void Initialize() {
    GModelCounter = 0;
    auto loader = std::unique_ptr<TTavolinLoaderOBJ>(Fw::Create<TTavolinLoaderOBJ>());
    // The unique_ptr still owns the loader here; if Add throws, it is freed and GLoader stays
    // unchanged.
    GetLoaderRegistry().Add(".obj", loader.get());
    GLoader = loader.release();
}

void Finalize() {
    if (GLoader == nullptr) return;
    // An entry since replaced by another loader is left alone.
    if (GetLoaderRegistry().Find(".obj") == GLoader) GetLoaderRegistry().Remove(".obj");
    Fw::FreeAndNil(GLoader);
}

TTavolinLoaderOBJ* Loader() { return GLoader; }

int ModelCounter() { return GModelCounter.load(); }

}  // namespace OBJLoader

}  // namespace Tavolin

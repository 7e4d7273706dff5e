/*
 * Turns a glTF stream into a model definition and ties it to an asset package when the options
 * name one. A load first looks for a definition the package already holds; otherwise it builds a
 * new one, which reaches its asset only after the read has succeeded. Initialize makes the loader
 * available through the registry, and Finalize withdraws it.
 */
#include "lib/formats/gltf/Tavolin.GLTF.Loader.h"

#include <atomic>
#include <memory>

#include "framework/rtl/Format.h"
#include "lib/assets/Tavolin.AssetsManager.h"
#include "lib/formats/gltf/Tavolin.GLTF.Model.h"

namespace Tavolin {

namespace {

// Atomic, so that loads on different threads get different model numbers.
std::atomic<std::int32_t> GModelCounter{0};
TTavolinLoaderGLTF* GLoader = nullptr;

}  // namespace

TModelDef* TTavolinLoaderGLTF::LoadModelDefFromStream(Fw::TStream& AStream, const TTavolinLoadOptions& AOptions) {
    TLoaderThreadScope current(this, AOptions);

    TTavolinAssetsPackage* package = AOptions.Package;
    TTavolinAsset* asset = nullptr;
    if (package != nullptr) {
        auto& assets = LoaderAssetServices();
        if (AOptions.Asset != nullptr && assets.IsModelAsset(AOptions.Asset))
            asset = AOptions.Asset;
        else
            asset = assets.FindAssetByFilename(package, AssetGroupModels, AOptions.FileInfo.PathOrUID,
                                               AOptions.FileInfo.StrictFilename);
        // An asset of another kind is ignored, and a new one is added below.
        if (asset != nullptr && !assets.IsModelAsset(asset)) asset = nullptr;
        if (asset != nullptr && assets.GetModel(asset) != nullptr) return assets.GetModel(asset);
    }

    auto model = std::make_unique<TGLTFModel>(nullptr, package);
    model->ApplyBitmapCache(AOptions.BitmapCache);
    // Set only for an asset made by this load, so the cleanup never removes one that existed
    // before.
    TTavolinAsset* added = nullptr;
    if (package != nullptr && asset == nullptr) {
        asset = added = LoaderAssetServices().AddEmptyAsset(package, AssetGroupModels, AOptions.FileInfo.PathOrUID,
                                                            AOptions.FileInfo.StrictFilename);
    }
    // Must precede the read, which passes Asset() on as the owner of the textures.
    model->SetAsset(asset);
    model->SetFilename(AOptions.FileInfo.PathOrUID);
    model->SetId(Fw::Format("GLTFModel%d", ++GModelCounter));
    try {
        model->LoadFromStream(AStream, AOptions.FileInfo.PathOrUID, AOptions);
    } catch (...) {
        // The definition goes first: its textures may belong to the asset.
        model.reset();
        if (added != nullptr && added->Group() != nullptr) added->Group()->RemoveAsset(added);
        throw;
    }
    if (package != nullptr) {
        model->SetPackage(package);
        if (asset != nullptr) LoaderAssetServices().SetModel(asset, model.get());
    }
    return model.release();
}

namespace GLTFLoader {

void Initialize() {
    GModelCounter = 0;
    auto loader = std::unique_ptr<TTavolinLoaderGLTF>(Fw::Create<TTavolinLoaderGLTF>());
    GetLoaderRegistry().Add(".gltf", loader.get());
    GLoader = loader.release();
}

void Finalize() {
    if (GLoader == nullptr) return;
    // Leaves the entry alone if another loader has since taken the extension.
    if (GetLoaderRegistry().Find(".gltf") == GLoader) GetLoaderRegistry().Remove(".gltf");
    Fw::FreeAndNil(GLoader);
}

}  // namespace GLTFLoader

}  // namespace Tavolin

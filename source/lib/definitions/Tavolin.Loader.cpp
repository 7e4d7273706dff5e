/*
 * Turns model files and streams into definitions and model controls, with the loader chosen by
 * extension. The LoadUndefined entry points first look for a package asset that already has a
 * definition and reuse it; otherwise a registered loader reads the source and the result is stored
 * in the asset. The instance methods open the source, read a definition from the stream and build
 * a control from it through the installed model services. Those services must be set before a
 * control is built, the asset services before options that name an asset or package are used.
 * Registry and services are shared by the whole process, while the record of the current load is
 * kept per thread.
 */
#include "lib/definitions/Tavolin.Loader.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <utility>

#include "framework/rtl/Format.h"
#include "framework/rtl/IOUtils.h"
#include "framework/rtl/SysUtils.h"
#include "lib/definitions/Tavolin.DefTypes.Model.h"
#include "lib/definitions/Tavolin.VertexCache.h"

namespace Tavolin {

namespace {

// Created by the first GetLoaderRegistry call and dropped by Finalize.
std::unique_ptr<TTavolinLoaderRegistry> GLoaderRegistry;
// Null until installed. The setters hand back the previous pointer and delete nothing, so whoever
// installs a service keeps it alive while loads may use it.
ILoaderModelServices* GModelServices = nullptr;
ILoaderAssetServices* GLoaderAssetServices = nullptr;

// The load current on this thread, and the loads it interrupted.
thread_local TTavolinLoaderThreadInfo GThreadInfo;
// Used as a stack: the load interrupted last is at the back and is the first to be resumed.
thread_local std::vector<TTavolinLoaderThreadInfo> GOuterLoads;

// Selects the error text of ChooseLoader: the bare message, or the one that also hints at a loader
// unit that was not included.
enum class TNotSupported { Plain, WithUnit };

// Marked noreturn because callers use their loader pointer straight after the null check that
// leads here.
[[noreturn]] void RaiseNotSupported(const std::string& AName) {
    throw ETavolinLoaderException(Fw::Format("model format not supported: %s", AName));
}

// The loader for the options' extension; the options' Ext becomes that
// extension.
TTavolinLoader* ChooseLoader(TTavolinLoadOptions& AOptions, TNotSupported AText) {
    // Held as a copy, since FileInfo.Ext is overwritten below. For "Hero.FBX" with no explicit Ext
    // this is ".FBX"; the registry lookup lower-cases it, but the options passed on keep ".FBX".
    const std::string ext = AOptions.GetExtension();
    TTavolinLoader* loader = TTavolinLoader::GetLoaderByExtension(ext);
    if (loader == nullptr) {
        if (AText == TNotSupported::Plain) RaiseNotSupported(AOptions.FileInfo.PathOrUID);
        throw ETavolinLoaderException(Fw::Format("model format not supported: %s - check if unit is included \"Tavolin%s.Loader",
                                                 AOptions.FileInfo.PathOrUID, ext));
    }
    AOptions.FileInfo.Ext = ext;
    return loader;
}

// The source of a load: a local file opened for reading (names from stored
// data may use "\"), or an empty stream for a remote source.
std::unique_ptr<Fw::TStream> OpenSource(const TTavolinLoadOptions& AOptions, const char* AOperation) {
    switch (AOptions.FileInfo.OpenFormat) {
        case TTavolinFileOpenFormat::fofLocal:
            // Other programs may read the file during the load but not write to it, so the content
            // cannot change halfway through.
            return std::make_unique<Fw::TFileStream>(Fw::TPath::ToNativePath(AOptions.FileInfo.PathOrUID),
                                                     Fw::fmOpenRead | Fw::fmShareDenyWrite);
        case TTavolinFileOpenFormat::fofDownload:
            // Nothing is fetched here: the loader receives a stream without data, together with
            // the options that describe the remote source.
            return std::make_unique<Fw::TMemoryStream>();
    }
    // Reached only when OpenFormat holds a value outside its two enumerators, for instance one
    // cast from a stored number.
    throw Fw::Exception(Fw::Format("%s : open format not supported", std::string(AOperation)));
}

TTavolinModel* NewModel(Fw::TComponent* AOwner) {
    TTavolinModel* model = LoaderModelServices().CreateModel(AOwner);
    // A null from the services becomes an exception here, so callers can use the result without a
    // check of their own.
    if (model == nullptr) throw Fw::Exception("failed to create a model control");
    return model;
}

// Bakes the definition's animations after a load.
void CacheAnimations(TModelDef* ADef, TAnimationCachingFlags ACaching, TTavolinModel* AModel) {
    // Empty flags are the default of the options, so a plain load bakes nothing.
    if (ACaching.Empty()) return;
    ADef->CacheAnimations({}, ACaching, LoaderModelServices().AsComponent(AModel));
}

// Builds AModel from ADef, baking animations when asked to.
void BuildModel(TTavolinModel* AModel, TModelDef* ADef, const TTavolinLoadOptions& AOptions) {
    // The model is given the definition before the bake, because the bake is handed that model too
    // and its callbacks may act on it.
    LoaderModelServices().LoadFromDefinition(AModel, ADef);
    CacheAnimations(ADef, AOptions.Caching, AModel);
}

// A new model control from ADef. When building fails the new control is freed
// again, and with it a definition it did not take when AOwnsDef says the
// definition was read for it.
TTavolinModel* BuildNewModel(Fw::TComponent* AOwner, TModelDef* ADef, const TTavolinLoadOptions& AOptions,
                                   bool AOwnsDef) {
    TTavolinModel* model;
    try {
        model = NewModel(AOwner);
    } catch (...) {
        // No control exists yet that could have taken the definition, so AOwnsDef alone decides
        // whether it is deleted.
        if (AOwnsDef) delete ADef;
        throw;
    }
    // A bake's callbacks may free the new model (to cancel the load): null
    // then.
    const Fw::TComponent::THold held(LoaderModelServices().AsComponent(model));
    // The hold above has to exist before the build starts; only then can Gone tell afterwards that
    // a callback freed the model, which by then must not be touched.
    try {
        BuildModel(model, ADef, AOptions);
        // The model took the definition: it goes with it.
        if (held.Gone()) return nullptr;
    } catch (...) {
        auto& services = LoaderModelServices();
        // Asked before FreeModel, because a freed model can no longer answer. A definition the
        // model took is left to it; deleting that one here as well would free it twice.
        const bool taken = services.GetDefinition(model) == ADef;
        services.FreeModel(model);
        if (AOwnsDef && !taken) delete ADef;
        throw;
    }
    return model;
}

// A definition read by a loader belongs to the caller unless a package holds
// it.
bool IsFreshDef(const TModelDef* ADef) { return ADef != nullptr && ADef->Package() == nullptr; }

TModelDef* AssetModel(const TTavolinAsset* AAsset) {
    // A null asset is answered without asking for the services, so a load that names neither asset
    // nor package works when no asset services are installed.
    return AAsset != nullptr ? LoaderAssetServices().GetModel(AAsset) : nullptr;
}

void StoreInAsset(TTavolinAsset* AAsset, TModelDef* ADef) {
    // A null definition never replaces what the asset holds, and one that the asset already has is
    // not set a second time.
    if (AAsset != nullptr && ADef != nullptr && AssetModel(AAsset) != ADef) LoaderAssetServices().SetModel(AAsset, ADef);
}

TModelDef* ModelDefinition(const TTavolinModel* AModel) {
    // Null in, null out: after a cancelled load the model is null, and StoreInAsset then has
    // nothing to store.
    return AModel != nullptr ? LoaderModelServices().GetDefinition(AModel) : nullptr;
}

// Area-average reduction of a bitmap to AWidth x AHeight.
void ScaleBitmapDown(Fw::TBitmap& ABitmap, std::int32_t AWidth, std::int32_t AHeight) {
    // Each target pixel averages a box of source pixels, and each box starts where the previous
    // one ends. Going from 5 columns to 2, the first box covers columns 0 and 1, the second
    // columns 2 to 4, so no source column is skipped or counted twice.
    const std::int32_t sw = ABitmap.Width(), sh = ABitmap.Height();
    std::vector<std::uint32_t> out(static_cast<std::size_t>(AWidth) * static_cast<std::size_t>(AHeight));
    const std::uint32_t* src = ABitmap.Bits();
    for (std::int32_t dy = 0; dy < AHeight; ++dy) {
        const std::int64_t y0 = static_cast<std::int64_t>(dy) * sh / AHeight;
        // The lower bound y0 + 1 keeps a box at least one row high even if the target were taller
        // than the source; without it the pixel count could be 0 and the division below would
        // fail. Columns are treated the same way.
        const std::int64_t y1 = std::max<std::int64_t>(y0 + 1, static_cast<std::int64_t>(dy + 1) * sh / AHeight);
        for (std::int32_t dx = 0; dx < AWidth; ++dx) {
            const std::int64_t x0 = static_cast<std::int64_t>(dx) * sw / AWidth;
            const std::int64_t x1 = std::max<std::int64_t>(x0 + 1, static_cast<std::int64_t>(dx + 1) * sw / AWidth);
            // One sum for each of the four bytes of a pixel. Adding whole 32-bit pixels would let
            // one channel carry into the next.
            std::uint64_t sum[4] = {0, 0, 0, 0};
            for (std::int64_t y = y0; y < y1; ++y)
                for (std::int64_t x = x0; x < x1; ++x) {
                    const std::uint32_t p = src[y * sw + x];
                    for (int c = 0; c < 4; ++c) sum[c] += (p >> (8 * c)) & 0xFFu;
                }
            const std::uint64_t n = static_cast<std::uint64_t>((y1 - y0) * (x1 - x0));
            std::uint32_t p = 0;
            // Adding n / 2 rounds to the nearest value instead of down: a sum of 10 over 4 pixels
            // gives (10 + 2) / 4 = 3, a sum of 9 gives 11 / 4 = 2. The result stays within 255, so
            // it cannot spill into the neighbouring byte.
            for (int c = 0; c < 4; ++c) p |= static_cast<std::uint32_t>((sum[c] + n / 2) / n) << (8 * c);
            out[static_cast<std::size_t>(dy) * AWidth + dx] = p;
        }
    }
    // Resizing comes only after all averages are in the separate buffer, because the source pixels
    // are read from this same bitmap. The src pointer must not be used from here on.
    ABitmap.SetSize(AWidth, AHeight);
    Fw::TBitmapData data;
    if (!ABitmap.Map(Fw::TMapAccess::Write, data)) return;
    // Copied row by row through GetScanline, since a mapped bitmap may keep its rows further apart
    // than AWidth pixels, while the buffer is packed tightly.
    for (std::int32_t y = 0; y < AHeight; ++y)
        std::copy_n(out.data() + static_cast<std::size_t>(y) * AWidth, AWidth,
                    static_cast<std::uint32_t*>(data.GetScanline(y)));
    ABitmap.Unmap(data);
}

// Floor(ALimit x (ANum / ADen) taken in single precision), at least 1.
std::int32_t ScaledSide(std::int32_t ALimit, std::int32_t ANum, std::int32_t ADen) {
    // The single-precision step can change the result. A 1000 x 290 bitmap limited to a width of
    // 100 has the ratio 0.29, which as a float lies slightly below that, so the product is
    // 28.99... and the height becomes 28, not 29.
    const float ratio = static_cast<float>(static_cast<double>(ANum) / static_cast<double>(ADen));
    const double v = std::floor(static_cast<double>(ALimit) * static_cast<double>(ratio));
    // The lower bound keeps very narrow bitmaps from losing a side: 2000 x 1 limited to a width of
    // 100 would give 0.05, floored to 0, and becomes 1. The upper bound keeps the conversion to a
    // 32-bit integer defined.
    return static_cast<std::int32_t>(std::clamp(v, 1.0, static_cast<double>(std::numeric_limits<std::int32_t>::max())));
}

bool MatchesTextureMask(const std::string& AName) {
    // Lower-cased first, so "Wall.PNG" counts as well. Files with other extensions are never
    // opened by LimitTextureSizes.
    const std::string ext = Fw::LowerCase(Fw::ExtractFileExt(AName));
    return ext == ".jpg" || ext == ".jpeg" || ext == ".png";
}

}  // namespace

// ---------------------------------------------------------------------------
// Registry

void TTavolinLoaderRegistry::Add(const std::string& AExt, TTavolinLoader* ALoader) {
    // The comparison is exact, so ".png" and ".PNG" would be two separate entries. An extension
    // has to be removed before another loader can be added for it.
    if (Find(AExt) != nullptr) throw Fw::EListError("Duplicates not allowed");
    FEntries.emplace_back(AExt, ALoader);
}

void TTavolinLoaderRegistry::Remove(std::string_view AExt) {
    // An extension that is not registered leaves the list as it is, without an error.
    std::erase_if(FEntries, [&](const auto& e) { return e.first == AExt; });
}

TTavolinLoader* TTavolinLoaderRegistry::Find(std::string_view AExt) const {
    for (const auto& e : FEntries)
        if (e.first == AExt) return e.second;
    return nullptr;
}

TTavolinLoaderRegistry& GetLoaderRegistry() {
    // Created on demand, so loaders can register before Initialize has run. A call after Finalize
    // starts again with an empty registry.
    if (!GLoaderRegistry) GLoaderRegistry = std::make_unique<TTavolinLoaderRegistry>();
    return *GLoaderRegistry;
}

TTavolinLoader* TTavolinLoader::GetLoaderByExtension(std::string_view AExt) {
    // Only the requested extension is lower-cased, not the stored keys, so loaders must be
    // registered in lower case: an entry added as ".ABC" would never be found here.
    return GetLoaderRegistry().Find(Fw::LowerCase(AExt));
}

ILoaderModelServices* SetLoaderModelServices(ILoaderModelServices* AServices) {
    // Returning the previous services lets a caller install its own for a while and then put the
    // old ones back. Passing null uninstalls them, after which LoaderModelServices throws.
    return std::exchange(GModelServices, AServices);
}

ILoaderAssetServices* SetLoaderAssetServices(ILoaderAssetServices* AServices) {
    return std::exchange(GLoaderAssetServices, AServices);
}

ILoaderModelServices& LoaderModelServices() {
    if (GModelServices == nullptr) throw Fw::Exception("no model control services installed for the loaders");
    return *GModelServices;
}

ILoaderAssetServices& LoaderAssetServices() {
    if (GLoaderAssetServices == nullptr) throw Fw::Exception("no asset package services installed for the loaders");
    return *GLoaderAssetServices;
}

// ---------------------------------------------------------------------------
// Thread record

void TTavolinLoader::SetCurrentThreadLoader(TTavolinLoader* ALoader, const TTavolinLoadOptions& AOptions) {
    // Loads can nest. If loader A is current and starts a load by B, A's record is pushed here and
    // B becomes current; B's Unset brings A back, and A's Unset leaves no loader. Each call
    // therefore needs exactly one matching Unset, also when the load fails.
    if (GThreadInfo.Loader != nullptr) GOuterLoads.push_back(GThreadInfo);
    GThreadInfo.Loader = ALoader;
    GThreadInfo.Options = AOptions;
}

void TTavolinLoader::UnsetCurrentThreadLoader() {
    if (!GOuterLoads.empty()) {
        GThreadInfo = std::move(GOuterLoads.back());
        GOuterLoads.pop_back();
    } else {
        // Only Loader is cleared, and it alone tells whether a load is running. Options still
        // holds the values of the last load, so test Loader before reading them.
        GThreadInfo.Loader = nullptr;
    }
}

// The caller gets a copy, options included; it does not follow later Set or Unset calls.
TTavolinLoaderThreadInfo TTavolinLoader::GetCurrentLoaderThreadInfo() { return GThreadInfo; }

// ---------------------------------------------------------------------------
// Instance operations

TModelDef* TTavolinLoader::LoadModelDefFromFile(const TTavolinLoadOptions& AOptions) {
    // The stream is closed when this method returns, so whatever the definition needs from it must
    // have been read by then.
    auto stream = OpenSource(AOptions, "TTavolinLoader.LoadModelDefFromFile");
    return LoadModelDefFromStream(*stream, AOptions);
}

TTavolinModel* TTavolinLoader::LoadModelFromFile(Fw::TComponent* AOwner, const TTavolinLoadOptions& AOptions) {
    auto stream = OpenSource(AOptions, "TTavolinLoader.LoadModelFromFile");
    return LoadModelFromStream(AOwner, *stream, AOptions);
}

void TTavolinLoader::LoadExistingModelFromFile(TTavolinModel* AModel, const TTavolinLoadOptions& AOptions) {
    auto stream = OpenSource(AOptions, "TTavolinLoader.LoadExistingModelFromFile");
    LoadExistingModelFromStream(AModel, *stream, AOptions);
}

void TTavolinLoader::LoadExistingModelFromFile(TTavolinModel* AModel, TTavolinAssetsPackage* APackage,
                                               const std::string& AFilename, TAnimationCachingFlags ACaching) {
    LoadExistingModelFromFile(AModel, TTavolinLoadOptions(AFilename, ACaching, APackage, nullptr));
}

TTavolinModel* TTavolinLoader::LoadModelFromStream(Fw::TComponent* AOwner, Fw::TStream& AStream,
                                                         const TTavolinLoadOptions& AOptions) {
    TModelDef* def = LoadModelDefFromStream(AStream, AOptions);
    if (def == nullptr) return nullptr;
    // Ownership is judged before the build starts: a definition without a package was read just
    // for this model and is deleted if building fails, while one held by a package stays with it.
    return BuildNewModel(AOwner, def, AOptions, IsFreshDef(def));
}

void TTavolinLoader::LoadExistingModelFromStream(TTavolinModel* AModel, Fw::TStream& AStream,
                                                 const TTavolinLoadOptions& AOptions) {
    TModelDef* def = LoadModelDefFromStream(AStream, AOptions);
    if (def == nullptr || AModel == nullptr) {
        // Without a model nobody would take the freshly read definition, so it is deleted here;
        // one that a package holds is left alone. A null definition leaves the model unchanged.
        if (AModel == nullptr && IsFreshDef(def)) delete def;
        return;
    }
    BuildModel(AModel, def, AOptions);
}

TAnimationDef* TTavolinLoader::LoadAnimationDefFromFile(TModelDef* AModel, const std::string& AFilename) {
    // Unlike OpenSource this takes only local files, and it lets other programs write to the file
    // while it is open.
    Fw::TFileStream stream(Fw::TPath::ToNativePath(AFilename), Fw::fmOpenRead | Fw::fmShareDenyNone);
    return LoadAnimationDefFromStream(AModel, stream, AFilename);
}

TAnimationDef* TTavolinLoader::LoadAnimationDefFromStream(TModelDef*, Fw::TStream&, const std::string&) {
    // The base loader reads no animations and says so with null rather than an exception, so
    // callers must expect a null result.
    return nullptr;
}

TModelDef* TTavolinLoader::LoadModelDefFromStream(Fw::TStream& AStream, TTavolinAssetsPackage* APackage,
                                                  const std::string& APath) {
    return LoadModelDefFromStream(AStream, TTavolinLoadOptions(APath, APackage));
}

TModelDef* TTavolinLoader::LoadModelDefFromFile(TTavolinAssetsPackage* APackage, const std::string& AFilename) {
    return LoadModelDefFromFile(TTavolinLoadOptions(AFilename, APackage));
}

TTavolinModel* TTavolinLoader::LoadModelFromFile(Fw::TComponent* AOwner, TTavolinAssetsPackage* APackage,
                                                       const std::string& AFilename,
                                                       TAnimationCachingFlags ACaching) {
    return LoadModelFromFile(AOwner, TTavolinLoadOptions(AFilename, ACaching, APackage));
}

TTavolinModel* TTavolinLoader::LoadModelFromStream(Fw::TComponent* AOwner, TTavolinAssetsPackage* APackage,
                                                         Fw::TStream& AStream, const std::string& APath,
                                                         TAnimationCachingFlags ACaching) {
    return LoadModelFromStream(AOwner, AStream, TTavolinLoadOptions(APath, ACaching, APackage));
}

void TTavolinLoader::LoadExistingModelFromStream(TTavolinModel* AModel, TTavolinAssetsPackage* APackage,
                                                 Fw::TStream& AStream, const std::string& APath,
                                                 TAnimationCachingFlags ACaching) {
    LoadExistingModelFromStream(AModel, AStream, TTavolinLoadOptions(APath, ACaching, APackage));
}

// ---------------------------------------------------------------------------
// Class-level entry points

TTavolinAsset* TTavolinLoader::FindExistingAssetInPackage(const TTavolinLoadOptions& AOptions) {
    // Leaves before the asset services are requested, which would throw if none were installed.
    if (AOptions.Asset == nullptr && AOptions.Package == nullptr) return nullptr;
    auto& assets = LoaderAssetServices();
    // An asset given by the caller wins over a search by name. If it is not a model asset, the
    // search in the package still gets its turn.
    if (AOptions.Asset != nullptr && assets.IsModelAsset(AOptions.Asset)) return AOptions.Asset;
    if (AOptions.Package == nullptr) return nullptr;
    // A package without an archive is refreshed before the search; one with an archive is searched
    // as it stands.
    if (!assets.HasArchive(AOptions.Package)) assets.Refresh(AOptions.Package);
    TTavolinAsset* asset =
        assets.FindAsset(AOptions.Package, AOptions.FileInfo.PathOrUID, AOptions.FileInfo.StrictFilename);
    // An asset of another kind under that name counts as not found, so the load goes ahead but is
    // not stored. A model asset that has no definition yet is returned, which is how callers know
    // where to put the new one.
    return asset != nullptr && assets.IsModelAsset(asset) ? asset : nullptr;
}

TModelDef* TTavolinLoader::LoadUndefinedModelDefFromFile(TTavolinAssetsPackage* APackage, const std::string& AFilename) {
    return LoadUndefinedModelDefFromFile(TTavolinLoadOptions(AFilename, APackage));
}

TModelDef* TTavolinLoader::LoadUndefinedModelDefFromFile(const TTavolinLoadOptions& AOptions) {
    // The source is opened before the package is searched, so the file is opened even when the
    // definition turns out to be there already.
    auto stream = OpenSource(AOptions, "TTavolinLoader.LoadUndefinedModelDefFromFile");
    return LoadUndefinedModelDefFromStream(*stream, AOptions);
}

TModelDef* TTavolinLoader::LoadUndefinedModelDefFromStream(Fw::TStream& AStream, TTavolinAssetsPackage* APackage,
                                                           const std::string& APath, const std::string& AExt) {
    return LoadUndefinedModelDefFromStream(AStream, TTavolinLoadOptions(APath, AExt, APackage));
}

TModelDef* TTavolinLoader::LoadUndefinedModelDefFromStream(Fw::TStream& AStream, const TTavolinLoadOptions& AOptions) {
    TTavolinAsset* asset = FindExistingAssetInPackage(AOptions);
    // AStream is not read in this case. The definition remains the one held by the asset and is
    // shared with its other users, so the caller must not delete it.
    if (AssetModel(asset) != nullptr) return AssetModel(asset);
    // Copied because ChooseLoader writes the chosen extension into the options, and the caller's
    // record has to stay unchanged.
    TTavolinLoadOptions options = AOptions;
    TTavolinLoader* loader = ChooseLoader(options, TNotSupported::WithUnit);
    TModelDef* def = loader->LoadModelDefFromStream(AStream, options);
    // Reached only when the loader did not throw, so a failed load leaves the asset as it was.
    StoreInAsset(asset, def);
    return def;
}

TTavolinModel* TTavolinLoader::LoadUndefinedModelFromFile(Fw::TComponent* AOwner, TTavolinAssetsPackage* APackage,
                                                                const std::string& AFilename,
                                                                TAnimationCachingFlags ACaching) {
    return LoadUndefinedModelFromFile(AOwner, TTavolinLoadOptions(AFilename, ACaching, APackage));
}

TTavolinModel* TTavolinLoader::LoadUndefinedModelFromFile(Fw::TComponent* AOwner,
                                                                const TTavolinLoadOptions& AOptions) {
    TTavolinAsset* asset = FindExistingAssetInPackage(AOptions);
    // The file is not opened when the asset already has a definition; a new control is built from
    // it, and the caching flags in AOptions still apply.
    if (AssetModel(asset) != nullptr) return LoadModelFromDef(AOwner, AssetModel(asset), AOptions);
    TTavolinLoadOptions options = AOptions;
    TTavolinLoader* loader = ChooseLoader(options, TNotSupported::Plain);
    TTavolinModel* model = loader->LoadModelFromFile(AOwner, options);
    // The loader returned a control, so the definition to store is taken from that. A null model
    // stores nothing.
    StoreInAsset(asset, ModelDefinition(model));
    return model;
}

void TTavolinLoader::LoadUndefinedExistingModelFromFile(TTavolinModel* AModel, TTavolinAssetsPackage* APackage,
                                                        const std::string& AFilename,
                                                        TAnimationCachingFlags ACaching) {
    LoadUndefinedExistingModelFromFile(AModel, TTavolinLoadOptions(AFilename, ACaching, APackage));
}

void TTavolinLoader::LoadUndefinedExistingModelFromFile(TTavolinModel* AModel,
                                                        const TTavolinLoadOptions& AOptions) {
    TTavolinLoadOptions options = AOptions;
    // The file's own extension decides: an explicit native extension is
    // dropped.
    if (options.FileInfo.Ext == ".tvx") options.FileInfo.Ext.clear();
    TTavolinAsset* asset = FindExistingAssetInPackage(options);
    if (AssetModel(asset) != nullptr) {
        LoadExistingModelFromDef(AModel, AssetModel(asset), options);
        return;
    }
    TTavolinLoader* loader = ChooseLoader(options, TNotSupported::Plain);
    loader->LoadExistingModelFromFile(AModel, options);
    StoreInAsset(asset, ModelDefinition(AModel));
}

TTavolinModel* TTavolinLoader::LoadUndefinedModelFromStream(Fw::TComponent* AOwner, TTavolinAssetsPackage* APackage,
                                                                  Fw::TStream& AStream, const std::string& APath,
                                                                  TAnimationCachingFlags ACaching) {
    return LoadUndefinedModelFromStream(AOwner, AStream, TTavolinLoadOptions(APath, ACaching, APackage));
}

TTavolinModel* TTavolinLoader::LoadUndefinedModelFromStream(Fw::TComponent* AOwner, Fw::TStream& AStream,
                                                                  const TTavolinLoadOptions& AOptions) {
    TTavolinAsset* asset = FindExistingAssetInPackage(AOptions);
    // The search comes before the loader is chosen, so a stored definition is used even if no
    // loader is registered for the extension.
    if (AssetModel(asset) != nullptr) return LoadModelFromDef(AOwner, AssetModel(asset), AOptions);
    TTavolinLoadOptions options = AOptions;
    TTavolinLoader* loader = ChooseLoader(options, TNotSupported::Plain);
    TTavolinModel* model = loader->LoadModelFromStream(AOwner, AStream, options);
    StoreInAsset(asset, ModelDefinition(model));
    return model;
}

void TTavolinLoader::LoadUndefinedExistingModelFromStream(TTavolinModel* AModel, TTavolinAssetsPackage* APackage,
                                                          Fw::TStream& AStream, const std::string& APath,
                                                          TAnimationCachingFlags ACaching) {
    LoadUndefinedExistingModelFromStream(AModel, AStream, TTavolinLoadOptions(APath, ACaching, APackage));
}

void TTavolinLoader::LoadUndefinedExistingModelFromStream(TTavolinModel* AModel, Fw::TStream& AStream,
                                                          const TTavolinLoadOptions& AOptions) {
    TTavolinAsset* asset = FindExistingAssetInPackage(AOptions);
    if (AssetModel(asset) != nullptr) {
        LoadExistingModelFromDef(AModel, AssetModel(asset), AOptions);
        return;
    }
    // An explicit ".tvx" is kept here, unlike in the file variant, so it still decides which
    // loader reads the stream.
    TTavolinLoadOptions options = AOptions;
    TTavolinLoader* loader = ChooseLoader(options, TNotSupported::Plain);
    loader->LoadExistingModelFromStream(AModel, AStream, options);
    StoreInAsset(asset, ModelDefinition(AModel));
}

TTavolinModel* TTavolinLoader::LoadModelFromDef(Fw::TComponent* AOwner, TModelDef* ADef,
                                                      TAnimationCachingFlags ACaching) {
    // The options serve only to carry the flags: BuildModel looks at no field other than Caching.
    return LoadModelFromDef(AOwner, ADef, TTavolinLoadOptions("", ACaching));
}

TTavolinModel* TTavolinLoader::LoadModelFromDef(Fw::TComponent* AOwner, TModelDef* ADef,
                                                      const TTavolinLoadOptions& AOptions) {
    if (ADef == nullptr) return nullptr;
    // False because the definition belongs to the caller: if building fails, the new control is
    // freed but ADef is not deleted here.
    return BuildNewModel(AOwner, ADef, AOptions, false);
}

void TTavolinLoader::LoadExistingModelFromDef(TTavolinModel* AModel, TModelDef* ADef,
                                              TAnimationCachingFlags ACaching) {
    LoadExistingModelFromDef(AModel, ADef, TTavolinLoadOptions("", ACaching));
}

void TTavolinLoader::LoadExistingModelFromDef(TTavolinModel* AModel, TModelDef* ADef,
                                              const TTavolinLoadOptions& AOptions) {
    if (ADef == nullptr || AModel == nullptr) return;
    BuildModel(AModel, ADef, AOptions);
}

TAnimationDef* TTavolinLoader::LoadUndefinedAnimationDefFromFile(TModelDef* AModel, const std::string& AFilename) {
    // The animation file's own extension picks the loader; the stream variant below goes by the
    // model's file instead.
    TTavolinLoader* loader = GetLoaderByExtension(Fw::ExtractFileExt(AFilename));
    if (loader == nullptr) RaiseNotSupported(AFilename);
    return loader->LoadAnimationDefFromFile(AModel, AFilename);
}

TAnimationDef* TTavolinLoader::LoadUndefinedAnimationDefFromStream(TModelDef* AModel, Fw::TStream& AStream,
                                                                   const std::string& AFileName) {
    // For a model read from "a.fbx", the ".fbx" loader gets the stream whatever AFileName ends in;
    // AFileName is merely passed on. A null model gives an empty name, which ends in the exception
    // below unless a loader is registered for an empty extension.
    const std::string modelFile = AModel != nullptr ? AModel->Filename() : std::string();
    TTavolinLoader* loader = GetLoaderByExtension(Fw::ExtractFileExt(modelFile));
    if (loader == nullptr) RaiseNotSupported(modelFile);
    return loader->LoadAnimationDefFromStream(AModel, AStream, AFileName);
}

// ---------------------------------------------------------------------------
// Importer helpers

void TTavolinLoader::LoadDefFromData(TMeshDef* ADef, TVertexCache* ACache) {
    if (ADef == nullptr || ACache == nullptr) return;
    // IndexKind selects which of the cache's two index lists is used. The type of that list then
    // picks the overload, and both overloads end in LoadDefFromLists.
    if (ACache->IndexKind == TCacheIndexKind::ikPointIndex)
        LoadDefFromData(ADef, ACache, ACache->Vertices(), ACache->PointIndices());
    else
        LoadDefFromData(ADef, ACache, ACache->Vertices(), ACache->Indices());
}

namespace {
// A template so that triangle records and plain 32-bit indices go through the same steps.
template <class TIndex>
void LoadDefFromLists(TMeshDef* ADef, TVertexCache* ACache, const std::vector<TVertexData>& AVertices,
                      const std::vector<TIndex>& AIndices) {
    if (ADef == nullptr || AVertices.empty()) return;
    ADef->AddVertices(AVertices, 0, static_cast<int>(AVertices.size()));
    ADef->AddIndices(AIndices, 0, static_cast<int>(AIndices.size()), 0);
    // The cache is optional: without it the mesh receives its vertices and indices, but no
    // material and no calculated data.
    if (ACache == nullptr) return;
    // The order matters: the reference is made to the material created here, and the calculation
    // at the end works on the vertices added above.
    TMaterialDef* material = ACache->DoOnCreateDefaultMaterial(ADef);
    ACache->DoOnCreateMaterialRef(ADef, material);
    TTavolinLoader::AutoCalculateVertexData(ADef, ACache);
}
}  // namespace

void TTavolinLoader::LoadDefFromData(TMeshDef* ADef, TVertexCache* ACache, const std::vector<TVertexData>& AVertices,
                                     const std::vector<TTriangleIndex>& AIndices) {
    LoadDefFromLists(ADef, ACache, AVertices, AIndices);
}

void TTavolinLoader::LoadDefFromData(TMeshDef* ADef, TVertexCache* ACache, const std::vector<TVertexData>& AVertices,
                                     const std::vector<std::uint32_t>& AIndices) {
    LoadDefFromLists(ADef, ACache, AVertices, AIndices);
}

void TTavolinLoader::AutoCalculateVertexData(TMeshDef* ADef, TVertexCache* ACache) {
    if (ADef == nullptr || ACache == nullptr) return;
    const Fw::TVertexBuffer* vertices = ADef->VertexSource();
    if (vertices == nullptr || vertices->Length() < 1) return;
    // Each flag tells whether the cache came with that kind of data. What is present is kept as
    // read; only what is absent gets calculated.
    if (!ACache->NormalsAvailable) ADef->CalcSmoothNormals(TMeshDefCalculateNormalMethod::cnmFastest, 0.001f, true);
    if (!ACache->TangentsAvailable) ADef->CalcTangentBinormals(false);
    if (!ACache->TexCoordsAvailable) ADef->CalcTextureCoordinates();
}

bool TTavolinLoader::LimitTextureSize(Fw::TBitmap* ABitmap, Fw::TPoint ALimits) {
    // An empty bitmap has to be turned away here, since its sides serve as divisors in ScaledSide.
    if (ABitmap == nullptr || ABitmap->IsEmpty()) return false;
    std::int32_t w = ABitmap->Width(), h = ABitmap->Height();
    bool changed = false;
    // A limit of 0 leaves that side unlimited; both sides are brought within
    // their limits.
    if (ALimits.X > 0 && w > ALimits.X) {
        // The second test sees the height already reduced here. With limits (1000, 500), a 4000 x
        // 3000 bitmap first becomes 1000 x 750; as 750 is still above 500, the width turns into
        // 666 and the height into 500. The second step only shrinks, so the width limit still
        // holds.
        h = ScaledSide(ALimits.X, h, w);
        w = ALimits.X;
        changed = true;
    }
    if (ALimits.Y > 0 && h > ALimits.Y) {
        w = ScaledSide(ALimits.Y, w, h);
        h = ALimits.Y;
        changed = true;
    }
    // The pixels are scaled once, straight to the final size, so a bitmap over both limits is not
    // averaged twice.
    if (changed) ScaleBitmapDown(*ABitmap, w, h);
    return changed;
}

bool TTavolinLoader::LimitTextureSize(const std::string& AFileName, Fw::TPoint ALimits) {
    Fw::TBitmap bitmap;
    bitmap.LoadFromFile(AFileName);
    // A file within the limits is not written back, so it is not encoded again and keeps its exact
    // content.
    if (!LimitTextureSize(&bitmap, ALimits)) return false;
    bitmap.SaveToFile(AFileName);
    return true;
}

void TTavolinLoader::LimitTextureSizes(const std::string& ADir, Fw::TPoint ALimits) {
    namespace fs = std::filesystem;
    // With an error code the directory walk does not throw: a missing directory gives an empty
    // list and nothing happens. If an error ends the walk early, the files found so far are still
    // processed.
    std::error_code ec;
    std::vector<std::string> files;
    for (fs::recursive_directory_iterator it(ADir, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec) && MatchesTextureMask(it->path().filename().string()))
            files.push_back(it->path().string());
    // All names are collected before the first file is changed, so saving cannot disturb the
    // running directory walk. Sorting gives a fixed order, as the iterator promises none.
    std::sort(files.begin(), files.end());
    for (const auto& f : files) LimitTextureSize(f, ALimits);
}

namespace Loader {

// The call is made for its side effect of creating the registry; the model and asset services have
// to be installed separately.
void Initialize() { GetLoaderRegistry(); }

void Finalize() {
    // Registered extensions are gone after this, while the installed services stay set.
    GLoaderRegistry.reset();
}

}  // namespace Loader

}  // namespace Tavolin

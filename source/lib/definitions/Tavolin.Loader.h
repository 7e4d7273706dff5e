#pragma once
// Model loaders: the base class of every model file format the engine reads,
// the process-wide registry from lower-case file extension to one shared
// loader, the class-level entry points through which models are loaded into
// model controls (choosing the loader by extension and reusing definitions an
// asset package already holds), the record of the load current on a thread,
// and the routines the importers share (mesh definitions from vertex caches,
// missing vertex attributes, texture size limits).
//
// The registry is written only at module start-up and shut-down and has no
// lock. Loaders keep no per-load state: one instance serves loads on any
// number of threads.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/Classes.h"
#include "framework/graphics/Bitmap.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Streams.h"
#include "lib/definitions/Tavolin.Loader.Options.h"

namespace Tavolin {

class TModelDef;
class TMeshDef;
class TAnimationDef;
class TVertexCache;
class TTavolinAssetsPackage;
struct TVertexData;
struct TTriangleIndex;

// The "model format not supported" failures of the load entry points.
class ETavolinLoaderException : public Fw::Exception {
public:
    using Fw::Exception::Exception;
};

// ---------------------------------------------------------------------------
// What the loaders use of their neighbours: the scene's model control and the
// asset packages. Those modules own the classes and install these services
// at start-up; until then a load that needs them raises.

class TTavolinModel;  // a model control (scene)
class TTavolinAsset;  // a package asset (assets)

class ILoaderModelServices {
public:
    virtual ~ILoaderModelServices() = default;
    // A new model control owned by AOwner (may be null).
    virtual TTavolinModel* CreateModel(Fw::TComponent* AOwner) = 0;
    virtual void FreeModel(TTavolinModel* AModel) = 0;
    // The control keeps ADef as its definition (no copy) and builds its
    // children from it.
    virtual void LoadFromDefinition(TTavolinModel* AModel, TModelDef* ADef) = 0;
    // The definition the control was built from.
    virtual TModelDef* GetDefinition(const TTavolinModel* AModel) = 0;
    // The control as the component animation baking poses.
    virtual Fw::TComponent* AsComponent(TTavolinModel* AModel) = 0;
};

class ILoaderAssetServices {
public:
    virtual ~ILoaderAssetServices() = default;
    virtual bool IsModelAsset(const TTavolinAsset* AAsset) = 0;
    // The model definition a model asset holds (null until loaded).
    virtual TModelDef* GetModel(const TTavolinAsset* AAsset) = 0;
    // Also makes the definition's asset this asset.
    virtual void SetModel(TTavolinAsset* AAsset, TModelDef* AModel) = 0;
    virtual bool HasArchive(TTavolinAssetsPackage* APackage) = 0;
    // Reopens the package file when the package has one.
    virtual void Refresh(TTavolinAssetsPackage* APackage) = 0;
    // The asset of the group the file's extension selects, or null.
    virtual TTavolinAsset* FindAsset(TTavolinAssetsPackage* APackage, const std::string& AFilename,
                                     bool AStrictFilename) = 0;
    // A group's FindAssetByFilename and AddEmptyAsset (null when the package
    // has no such group, or the group no asset class).
    virtual TTavolinAsset* FindAssetByFilename(TTavolinAssetsPackage* APackage, std::int32_t AGroup,
                                               const std::string& AFilename, bool AStrictFilename) = 0;
    virtual TTavolinAsset* AddEmptyAsset(TTavolinAssetsPackage* APackage, std::int32_t AGroup,
                                         const std::string& AFilename, bool AStrictFilename) = 0;
};

// Install the services (null uninstalls); each returns the previous ones.
ILoaderModelServices* SetLoaderModelServices(ILoaderModelServices* AServices);
ILoaderAssetServices* SetLoaderAssetServices(ILoaderAssetServices* AServices);
// The installed services; raise when none are installed.
ILoaderModelServices& LoaderModelServices();
ILoaderAssetServices& LoaderAssetServices();

// ---------------------------------------------------------------------------

class TTavolinLoader;

// The load current on a thread.
struct TTavolinLoaderThreadInfo {
    // The loader running on this thread; null when no load is running.
    TTavolinLoader* Loader = nullptr;
    // A copy of that load's options.
    TTavolinLoadOptions Options;
};

// The class reference of a loader: its virtual constructor.
using TTavolinLoaderClass = TTavolinLoader* (*)();

class TTavolinLoader : public Fw::TObject {
    FW_CLASS(TTavolinLoader, Fw::TObject)
public:
    TTavolinLoader() = default;
    ~TTavolinLoader() override = default;

    // ---- what a format implements (and may override)
    // A new model definition (or one a package already holds). Every
    // implementation sets the thread's current loader before it reads and
    // unsets it when it leaves (TLoaderThreadScope).
    virtual TModelDef* LoadModelDefFromStream(Fw::TStream& AStream, const TTavolinLoadOptions& AOptions) = 0;
    // Open the source and hand it on.
    virtual TModelDef* LoadModelDefFromFile(const TTavolinLoadOptions& AOptions);
    virtual TTavolinModel* LoadModelFromFile(Fw::TComponent* AOwner, const TTavolinLoadOptions& AOptions);
    virtual void LoadExistingModelFromFile(TTavolinModel* AModel, const TTavolinLoadOptions& AOptions);
    void LoadExistingModelFromFile(TTavolinModel* AModel, TTavolinAssetsPackage* APackage, const std::string& AFilename,
                                   TAnimationCachingFlags ACaching);
    // Build a new model control, or fill an existing one, from the stream.
    virtual TTavolinModel* LoadModelFromStream(Fw::TComponent* AOwner, Fw::TStream& AStream,
                                                     const TTavolinLoadOptions& AOptions);
    virtual void LoadExistingModelFromStream(TTavolinModel* AModel, Fw::TStream& AStream,
                                             const TTavolinLoadOptions& AOptions);
    // Animations from their own files; no format of this engine has them, so
    // the base answers null.
    virtual TAnimationDef* LoadAnimationDefFromFile(TModelDef* AModel, const std::string& AFilename);
    virtual TAnimationDef* LoadAnimationDefFromStream(TModelDef* AModel, Fw::TStream& AStream,
                                                      const std::string& AFileName);

    // ---- convenience forms: build the options and call the virtual forms
    TModelDef* LoadModelDefFromStream(Fw::TStream& AStream, TTavolinAssetsPackage* APackage, const std::string& APath);
    TModelDef* LoadModelDefFromFile(TTavolinAssetsPackage* APackage, const std::string& AFilename);
    TTavolinModel* LoadModelFromFile(Fw::TComponent* AOwner, TTavolinAssetsPackage* APackage,
                                           const std::string& AFilename, TAnimationCachingFlags ACaching);
    TTavolinModel* LoadModelFromStream(Fw::TComponent* AOwner, TTavolinAssetsPackage* APackage, Fw::TStream& AStream,
                                             const std::string& APath, TAnimationCachingFlags ACaching);
    void LoadExistingModelFromStream(TTavolinModel* AModel, TTavolinAssetsPackage* APackage, Fw::TStream& AStream,
                                     const std::string& APath, TAnimationCachingFlags ACaching);

    // ---- class-level entry points: the loader is chosen by extension
    static TModelDef* LoadUndefinedModelDefFromFile(TTavolinAssetsPackage* APackage, const std::string& AFilename);
    static TModelDef* LoadUndefinedModelDefFromFile(const TTavolinLoadOptions& AOptions);
    static TModelDef* LoadUndefinedModelDefFromStream(Fw::TStream& AStream, TTavolinAssetsPackage* APackage,
                                                      const std::string& APath, const std::string& AExt);
    static TModelDef* LoadUndefinedModelDefFromStream(Fw::TStream& AStream, const TTavolinLoadOptions& AOptions);
    static TTavolinModel* LoadUndefinedModelFromFile(Fw::TComponent* AOwner, TTavolinAssetsPackage* APackage,
                                                           const std::string& AFilename,
                                                           TAnimationCachingFlags ACaching);
    static TTavolinModel* LoadUndefinedModelFromFile(Fw::TComponent* AOwner, const TTavolinLoadOptions& AOptions);
    static void LoadUndefinedExistingModelFromFile(TTavolinModel* AModel, TTavolinAssetsPackage* APackage,
                                                   const std::string& AFilename, TAnimationCachingFlags ACaching);
    static void LoadUndefinedExistingModelFromFile(TTavolinModel* AModel, const TTavolinLoadOptions& AOptions);
    static TTavolinModel* LoadUndefinedModelFromStream(Fw::TComponent* AOwner, TTavolinAssetsPackage* APackage,
                                                             Fw::TStream& AStream, const std::string& APath,
                                                             TAnimationCachingFlags ACaching);
    static TTavolinModel* LoadUndefinedModelFromStream(Fw::TComponent* AOwner, Fw::TStream& AStream,
                                                             const TTavolinLoadOptions& AOptions);
    static void LoadUndefinedExistingModelFromStream(TTavolinModel* AModel, TTavolinAssetsPackage* APackage,
                                                     Fw::TStream& AStream, const std::string& APath,
                                                     TAnimationCachingFlags ACaching);
    static void LoadUndefinedExistingModelFromStream(TTavolinModel* AModel, Fw::TStream& AStream,
                                                     const TTavolinLoadOptions& AOptions);
    // Build a model control from a definition without reading anything; null
    // (nothing) for no definition. The control keeps the definition.
    static TTavolinModel* LoadModelFromDef(Fw::TComponent* AOwner, TModelDef* ADef,
                                                 TAnimationCachingFlags ACaching);
    static TTavolinModel* LoadModelFromDef(Fw::TComponent* AOwner, TModelDef* ADef,
                                                 const TTavolinLoadOptions& AOptions);
    static void LoadExistingModelFromDef(TTavolinModel* AModel, TModelDef* ADef,
                                         TAnimationCachingFlags ACaching);
    static void LoadExistingModelFromDef(TTavolinModel* AModel, TModelDef* ADef,
                                         const TTavolinLoadOptions& AOptions);
    static TAnimationDef* LoadUndefinedAnimationDefFromFile(TModelDef* AModel, const std::string& AFilename);
    static TAnimationDef* LoadUndefinedAnimationDefFromStream(TModelDef* AModel, Fw::TStream& AStream,
                                                              const std::string& AFileName);

    // The loader registered under the lower-cased extension (with its dot),
    // or null.
    static TTavolinLoader* GetLoaderByExtension(std::string_view AExt);
    // The model asset of the options (given, or found in their package by
    // file name, whether or not it holds a definition yet), or null.
    static TTavolinAsset* FindExistingAssetInPackage(const TTavolinLoadOptions& AOptions);

    // ---- the load current on the calling thread. Loads nest: unsetting
    // restores the record of the load that was current when it was set.
    static void SetCurrentThreadLoader(TTavolinLoader* ALoader, const TTavolinLoadOptions& AOptions);
    static void UnsetCurrentThreadLoader();
    static TTavolinLoaderThreadInfo GetCurrentLoaderThreadInfo();

    // ---- shared by the importers
    // Vertices, indices, material and missing attributes of a mesh
    // definition from a vertex cache; nothing for an empty cache.
    static void LoadDefFromData(TMeshDef* ADef, TVertexCache* ACache);
    static void LoadDefFromData(TMeshDef* ADef, TVertexCache* ACache, const std::vector<TVertexData>& AVertices,
                                const std::vector<TTriangleIndex>& AIndices);
    static void LoadDefFromData(TMeshDef* ADef, TVertexCache* ACache, const std::vector<TVertexData>& AVertices,
                                const std::vector<std::uint32_t>& AIndices);
    // Normals, tangents and texture coordinates the cache reports absent.
    static void AutoCalculateVertexData(TMeshDef* ADef, TVertexCache* ACache);
    // Scales a bitmap down so that it fits the limits (X width, Y height,
    // 0 = no limit on that axis), keeping its aspect; true when it changed.
    static bool LimitTextureSize(Fw::TBitmap* ABitmap, Fw::TPoint ALimits);
    // The same for an image file, saved back under its name when it changed.
    static bool LimitTextureSize(const std::string& AFileName, Fw::TPoint ALimits);
    // Every "*.jpg", "*.jpeg" and "*.png" file under ADir and its subfolders.
    static void LimitTextureSizes(const std::string& ADir, Fw::TPoint ALimits);

};

// Sets the calling thread's current loader for its lifetime.
class TLoaderThreadScope {
public:
    TLoaderThreadScope(TTavolinLoader* ALoader, const TTavolinLoadOptions& AOptions) {
        TTavolinLoader::SetCurrentThreadLoader(ALoader, AOptions);
    }
    ~TLoaderThreadScope() { TTavolinLoader::UnsetCurrentThreadLoader(); }
    TLoaderThreadScope(const TLoaderThreadScope&) = delete;
    TLoaderThreadScope& operator=(const TLoaderThreadScope&) = delete;
};

// The registry of loaders by lower-case extension with its dot. It does not
// own its loaders: each format module creates, adds and frees its own.
// Adding a key that is present raises the dictionary's duplicate error.
class TTavolinLoaderRegistry {
public:
    void Add(const std::string& AExt, TTavolinLoader* ALoader);
    void Remove(std::string_view AExt);
    // Exact key.
    TTavolinLoader* Find(std::string_view AExt) const;
    int Count() const { return static_cast<int>(FEntries.size()); }

private:
    std::vector<std::pair<std::string, TTavolinLoader*>> FEntries;
};

// Created on first use.
TTavolinLoaderRegistry& GetLoaderRegistry();

namespace Loader {
// Shut-down frees the registry (not the loaders).
void Initialize();
void Finalize();
}  // namespace Loader

}  // namespace Tavolin

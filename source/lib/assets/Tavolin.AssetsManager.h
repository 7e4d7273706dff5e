#pragma once
// Asset packages: models, pictures, sounds and other media kept in one zip
// archive with small JSON descriptors, owned by a form's assets manager.
//
//   TTavolinAssetsManager            a component; owns its packages and the
//                                    table of open archives they share
//   TTavolinAssetsPackage            a named, GUID-identified list of groups,
//                                    bound to an archive file or to memory
//   TTavolinAssetsGroup              the assets of one asset class by GUID (a
//                                    package's group, or an asset's sub-group)
//   TTavolinAsset                    one piece of media; its kinds: the
//                                    texture and model assets and the eight
//                                    stream assets that keep a file's bytes
//   TTavolinArchiveReference         the counted, locked handle on one archive
//
// An asset class is a value (TTavolinAssetClass): its virtual constructor and
// its class-level operations (group id and name, extensions, imports).
// Descriptors name asset classes by their qualified names.
//
// Everything here runs on the main thread; the archive references lock
// themselves all the same.
//
// At start-up the module registers its classes and installs the services
// through which the loaders and the model definitions reach packages and
// texture assets.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "framework/core/Classes.h"
#include "framework/core/Events.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Guid.h"
#include "framework/rtl/Json.h"
#include "framework/rtl/Streams.h"
#include "framework/rtl/Value.h"
#include "framework/rtl/Zip.h"
#include "lib/definitions/Tavolin.DefTypes.Assets.h"
#include "lib/definitions/Tavolin.Loader.Options.h"

namespace Fw {
class TBitmap;
}  // namespace Fw

namespace Tavolin {

class TTavolinAsset;
class TTavolinAssetMeta;
class TTavolinAssetsGroup;
class TTavolinAssetsGroupCollection;
class TTavolinAssetsPackage;
class TTavolinAssetsManager;
class TTavolinAssetsHold;
class TTavolinArchiveReference;
class TTavolinArchiveReferences;
class TModelDef;

// The failures of asset packages: a silent abort when nothing catches them.
class ETavolinAssetsException : public Fw::EAbort {
public:
    using Fw::EAbort::EAbort;
};

enum class TAssetImportFlag : std::uint8_t {
    StrictFileName,  // look assets up, and name empty assets, by the full path
    Cached,          // texture assets decode their picture at import
};
using TAssetImportFlags = Fw::TSet<TAssetImportFlag>;

enum class TAssetState : std::uint8_t { asUndef, asLoading, asLoaded, asStoring, asStored };

enum class TTavolinPackageEvent : std::uint8_t {
    PackageModified,
    PackageInitialize,
    PackageClear,
    PackageName,
    PackageLoad,
    PackageAssign,
    GroupsModified,
    GroupAssign,
    GroupAdd,
    GroupRemove,
    GroupClear,
    AssetsModified,
    AssetAdd,
    AssetRemove,
    AssetClear,
};

// (ASender, AEvent, AItem)
using TOnPackageEvent = Fw::TEvent<Fw::TObject*, TTavolinPackageEvent, Fw::TObject*>;

enum class TTavolinLevelOfDetail : std::uint8_t { LowQuality, MediumQuality, HighQuality, ExcellentQuality };

// The standard groups: ids 0 .. 9, their names and the older names still read.
inline constexpr int StandardGroupCount = 10;
const char* StandardGroupName(int AId);
const char* OlderGroupName(int AId);

// Hooks between the module's own files.
struct AssetsInternal {
    // Ends a store whose package a handler freed (the archive's update is
    // dropped: the file stays as it was); caught by the package's store.
    struct TStoreEnded {};
    // Into the group's table without the package's events.
    static void InsertQuietly(TTavolinAssetsGroup* AGroup, TTavolinAsset* AAsset);
    // LoadPayload with the asset's reading counter raised.
    static void LoadPayloadReading(TTavolinAsset* AAsset, TTavolinArchiveReference* AArchive,
                                   const std::string& AFolder);
    static void SetFilename(TTavolinAsset* AAsset, const std::string& AValue);
    // The names of a path's parts, split at slashes and backslashes, empty
    // ones left out.
    static std::vector<std::string> SplitPath(const std::string& AName);
    // A group's folder read from an archive, whose names ignore the case of
    // ASCII letters: the first group of AGroups named so (case ignored too).
    static TTavolinAssetsGroup* FolderGroup(const TTavolinAssetsGroupCollection* AGroups, const std::string& AFolder);
    // A group read from AFolder's descriptor is named by that folder, in the
    // descriptor's spelling when it differs only in case; a name that is a
    // standard group's but for case takes the standard spelling. Its save
    // then writes it where it was read.
    static void NameByFolder(TTavolinAssetsGroup* AGroup, const std::string& AFolder);
    // The asset of AFilename from AGroup, the group of the file's media type
    // (AExt, lower case), or, when there is none, from the group AAddGroup
    // adds for it; AKind ("group", "subgroup") names it in the errors.
    static TTavolinAsset* AddAssetFromFile(
        TTavolinAssetsGroup* AGroup, const std::string& AFilename, const std::string& AExt, const char* AKind,
        const std::function<TTavolinAssetsGroup*(const TTavolinAssetMeta*)>& AAddGroup,
        const TTavolinAssetsHold* AHold = nullptr);
    static void InstallServices();
    static void UninstallServices();
};

// ---------------------------------------------------------------------------
// Asset classes

// The class-level side of an asset class: what the original keeps in class
// methods. One instance per class, made at module start-up.
class TTavolinAssetMeta {
public:
    TTavolinAssetMeta(Fw::TClass AInfo, int AGroupId, std::string AGroupDescr, std::vector<std::string> AExtensions);
    virtual ~TTavolinAssetMeta() = default;

    Fw::TClass Info() const { return FInfo; }
    // "Tavolin.AssetsManager.TTavolinTextureAsset"
    std::string QualifiedName() const;
    std::string ShortName() const;
    // The standard group id (-1 for the base class), its name and the
    // supported extensions (lower case, with the dot, in a fixed order).
    int GetGroupId() const { return FGroupId; }
    const std::string& GetGroupDescr() const { return FGroupDescr; }
    const std::vector<std::string>& GetSupportedExtensions() const { return FExtensions; }
    // AExt equals one of the extensions exactly (case matters).
    bool IsExtensionSupported(const std::string& AExt) const;
    // This class is AClass or derives from it.
    bool InheritsFrom(const TTavolinAssetMeta* AClass) const;

    // The virtual constructor: a new asset of this class in AGroup.
    virtual TTavolinAsset* Create(TTavolinAssetsGroup* AGroup) const = 0;
    // A new asset of this class imported into AGroup (which then holds it).
    virtual TTavolinAsset* ImportFromFile(TTavolinAssetsGroup* AGroup, const std::string& AFilename,
                                          TAssetImportFlags AFlags) const;
    virtual TTavolinAsset* ImportFromStream(TTavolinAssetsGroup* AGroup, const std::string& AFilename,
                                            Fw::TStream* AStream, TAssetImportFlags AFlags) const;

private:
    Fw::TClass FInfo;
    int FGroupId;
    std::string FGroupDescr;
    std::vector<std::string> FExtensions;
};
using TTavolinAssetClass = const TTavolinAssetMeta*;

// The asset class of that exact qualified name, or null.
TTavolinAssetClass FindAssetClass(const std::string& AQualifiedName);
// The asset class of a registered framework class, or null.
TTavolinAssetClass AssetClassOf(Fw::TClass AClass);
// The standard asset class of group id 0 .. 9, or null.
TTavolinAssetClass StandardAssetClass(int AId);

// ---------------------------------------------------------------------------
// Assets

class TTavolinAsset : public Fw::TPersistent {
    FW_CLASS(TTavolinAsset, Fw::TPersistent)
public:
    // AGroup: the group that holds the asset, null for a standalone asset.
    explicit TTavolinAsset(TTavolinAssetsGroup* AGroup = nullptr);
    ~TTavolinAsset() override;
    void BeforeDestruction() override;

    // The class reference of this asset's class.
    virtual TTavolinAssetClass AssetClass() const;
    static TTavolinAssetClass ClassRef();

    TTavolinAssetsGroup* Group() const { return FGroup; }
    TTavolinAssetsGroupCollection* SubGroups() const { return FSubGroups.get(); }
    const Fw::TGUID& Id() const { return FId; }
    // Its group's look-ups by id follow.
    void SetId(const Fw::TGUID& AValue);
    // The file name, normally its last component.
    const std::string& Filename() const { return FFilename; }
    // With its leading ".", or empty.
    const std::string& Extension() const { return FExtension; }
    void SetExtension(std::string AValue) { FExtension = std::move(AValue); }
    // The payload is held in memory.
    bool Cached() const { return FCached; }
    bool IsStandalone() const { return FIsStandalone; }
    void SetIsStandalone(bool AValue) { FIsStandalone = AValue; }
    TAssetState State() const { return FState; }
    void SetState(TAssetState AValue) { FState = AValue; }
    // The package of the asset's group, or null.
    TTavolinAssetsPackage* Package() const;

    // The asset's folder in the archive: the group's folder, "/", the GUID text.
    virtual std::string GetArchivePath() const;
    static std::string GetDescriptorPath(const std::string& AFolder) { return AFolder + "/asset.json"; }
    // The payload entry: the asset's folder, "/", the last component of Filename.
    std::string GetPayloadPath() const;

    // Writes the asset (group descriptor when missing, descriptor, sub-groups;
    // the kinds add their payload).
    virtual void SaveToArchive(TTavolinArchiveReference* AArchive, const std::string& AFolder);
    // Reads the payload from the asset's folder; the base reads nothing.
    virtual void LoadPayload(TTavolinArchiveReference* AArchive, const std::string& AFolder);
    // The asset whose descriptor is AFolder/asset.json, with its payload and
    // sub-assets, held by AGroup afterwards; null when the descriptor names
    // no asset class.
    static TTavolinAsset* LoadFromArchive(TTavolinArchiveReference* AArchive, TTavolinAssetsGroup* AGroup,
                                          const std::string& AFolder);

    // The first standard class (ids 0 .. 9) that supports AExt exactly.
    static TTavolinAssetClass GetSupportedAssetClass(const std::string& AExt);

    // Opens the file read-only and hands it to ImportFromStream.
    virtual void ImportFromFile(const std::string& AFilename, TAssetImportFlags AFlags);
    // Fills the asset from a stream (which may be null).
    virtual void ImportFromStream(const std::string& AFilename, Fw::TStream* AStream, TAssetImportFlags AFlags) = 0;
    // Writes the asset into its package's archive.
    virtual void UpdateInArchive();

    // Estimate of the memory the asset occupies.
    virtual std::int64_t GetSize() const;
    // The asset's descriptor: "Type", "Id", "Version", "Filename" (URL-encoded)
    // and "Extension"; the caller owns it.
    virtual std::unique_ptr<Fw::TJSONObject> ToJSON() const;
    // Reads a descriptor back; without "Id" it raises.
    virtual void FromJSON(const Fw::TJSONObject& AValue);
    // "<indent><Filename> (<Extension>)\r\n" and the sub-groups' logs.
    std::string Log(const std::string& AIndent) const;

    // ---- sub-groups
    TTavolinAssetsGroup* AddSubGroup(TTavolinAssetClass AClass);
    void RemoveSubGroup(int AIdx);
    void RemoveSubGroup(const std::string& ADescr);
    TTavolinAssetsGroup* GetSubGroup(int AIdx) const;
    TTavolinAssetsGroup* GetSubGroup(const std::string& ADescr) const;
    int GetSubGroupIndex(const std::string& ADescr) const;
    int GetSubGroupIndex(const TTavolinAssetsGroup* ASubGroup) const;
    void ClearSubGroup(int AIdx);
    TTavolinAssetsGroup* GetSubGroupByExtension(const std::string& AExt) const;
    TTavolinAsset* FindSubAsset(const std::string& AFilename, bool AStrictFilename) const;
    bool SubAssetExists(const std::string& AFilename, bool AStrictFilename) const {
        return FindSubAsset(AFilename, AStrictFilename) != nullptr;
    }
    TTavolinAsset* AddSubAssetFromFile(const std::string& AFilename);
    TTavolinAsset* GetSubAssetFromId(int ASubGroup, const Fw::TGUID& AId);
    TTavolinAsset* GetSubAssetFromFile(int ASubGroup, const std::string& AFilename);
    TTavolinAsset* GetSubAssetFromStream(int ASubGroup, const std::string& AFilename, Fw::TStream* AStream);

    static void RegisterClass();

protected:
    // Writes the entry in place of an older one of that name (which leaves
    // when the store is complete; TTavolinArchiveReference::WriteEntry).
    static void WriteEntry(TTavolinArchiveReference* AArchive, const std::string& AName, Fw::TStream& AData);
    static void WriteEntry(TTavolinArchiveReference* AArchive, const std::string& AName, const void* AData,
                           std::size_t ASize);
    static void WriteJSONEntry(TTavolinArchiveReference* AArchive, const std::string& AName,
                               const Fw::TJSONObject& AValue);
    bool IsReading() const { return FReading > 0; }
    void BeginReading() { ++FReading; }
    void EndReading() { --FReading; }

    std::string FFilename;
    bool FCached = false;

private:
    friend struct AssetsInternal;
    TTavolinAssetsGroup* FGroup;
    std::unique_ptr<TTavolinAssetsGroupCollection, Fw::TObjectDeleter> FSubGroups;
    Fw::TGUID FId;
    std::string FExtension;
    bool FIsStandalone = false;
    int FReading = 0;
    TAssetState FState = TAssetState::asUndef;
};

// An asset that keeps its file's bytes.
class TTavolinStreamAsset : public TTavolinAsset {
    FW_CLASS(TTavolinStreamAsset, TTavolinAsset)
public:
    explicit TTavolinStreamAsset(TTavolinAssetsGroup* AGroup = nullptr);
    ~TTavolinStreamAsset() override;

    // The payload.
    Fw::TMemoryStream* Stream() const { return FStream.get(); }

    void ImportFromStream(const std::string& AFilename, Fw::TStream* AStream, TAssetImportFlags AFlags) override;
    void SaveToArchive(TTavolinArchiveReference* AArchive, const std::string& AFolder) override;
    void LoadPayload(TTavolinArchiveReference* AArchive, const std::string& AFolder) override;
    std::int64_t GetSize() const override;

    static void RegisterClass();

private:
    std::unique_ptr<Fw::TMemoryStream> FStream;
};

#define TAVOLIN_STREAM_ASSET(Name)                                   \
    class Name : public TTavolinStreamAsset {                        \
        FW_CLASS(Name, TTavolinStreamAsset)                          \
    public:                                                          \
        using TTavolinStreamAsset::TTavolinStreamAsset;              \
        TTavolinAssetClass AssetClass() const override;              \
        static TTavolinAssetClass ClassRef();                        \
        static void RegisterClass();                                 \
    };

TAVOLIN_STREAM_ASSET(TTavolinAudioAsset)
TAVOLIN_STREAM_ASSET(TTavolinVideoAsset)
TAVOLIN_STREAM_ASSET(TTavolinMiscAsset)
TAVOLIN_STREAM_ASSET(TTavolinScriptAsset)
TAVOLIN_STREAM_ASSET(TTavolinPrefabAsset)
#undef TAVOLIN_STREAM_ASSET

class TTavolinDialogueSystem;

// A dialogue file (".dlg", ".dia") and the dialogue system built from it on
// first request. The assets library does not link the gameplay library: the
// dialogue module installs at its start-up how a system is built from a
// payload and how it is seen as a component (to free it and to hear of it).
class TTavolinDialogueAsset : public TTavolinStreamAsset {
    FW_CLASS(TTavolinDialogueAsset, TTavolinStreamAsset)
public:
    struct TComponentProcs {
        // A new system without owner read from the payload (at position 0);
        // raises the reader's exceptions and then leaves nothing behind.
        TTavolinDialogueSystem* (*Build)(Fw::TStream* APayload) = nullptr;
        // The same object as a component.
        Fw::TComponent* (*AsComponent)(TTavolinDialogueSystem* ASystem) = nullptr;
    };
    static void SetComponentProcs(const TComponentProcs& AProcs);

    explicit TTavolinDialogueAsset(TTavolinAssetsGroup* AGroup = nullptr);
    ~TTavolinDialogueAsset() override;
    // Frees the dialogue system.
    void BeforeDestruction() override;

    TTavolinAssetClass AssetClass() const override;
    static TTavolinAssetClass ClassRef();
    static void RegisterClass();

    // The system built from the payload: null for an empty payload (nothing
    // is created); built once and kept until the asset is freed. A payload
    // that does not load raises on every read and leaves nothing behind. A
    // caller that frees the system empties the field.
    TTavolinDialogueSystem* DialogueSystem();

private:
    class TWatch;
    void FreeDialogueSystem();
    TTavolinDialogueSystem* FDialogueSystem = nullptr;
    std::unique_ptr<TWatch> FWatch;
};

class TTavolinInventory;
class TTavolinSkillSystem;

// How gameplay components are made from an asset's payload, installed by the
// gameplay start-up. Build reads the payload (from position 0) into a new
// component without owner and registers AField, which is emptied when
// someone else frees the component; a failed load frees what it made and
// raises. Release frees a component Build made.
template <typename T>
struct TGameplayAssetHooks {
    T* (*Build)(Fw::TStream* APayload, T** AField) = nullptr;
    void (*Release)(T* AComponent) = nullptr;
};
void SetInventoryAssetHooks(const TGameplayAssetHooks<TTavolinInventory>& AHooks);
void SetSkillsAssetHooks(const TGameplayAssetHooks<TTavolinSkillSystem>& AHooks);

// An inventory file (".iff") and the inventory built from it.
class TTavolinInventoryAsset : public TTavolinStreamAsset {
    FW_CLASS(TTavolinInventoryAsset, TTavolinStreamAsset)
public:
    using TTavolinStreamAsset::TTavolinStreamAsset;
    // Frees the inventory.
    ~TTavolinInventoryAsset() override;
    TTavolinAssetClass AssetClass() const override;
    static TTavolinAssetClass ClassRef();
    static void RegisterClass();
    // Built from the payload on first read and kept (the asset frees it);
    // null for an empty payload. A payload that does not load raises its
    // error on every read.
    TTavolinInventory* Inventory();

private:
    TTavolinInventory* FInventory = nullptr;
};

// A skill-system file (".ssf") and the skill system built from it.
class TTavolinSkillsAsset : public TTavolinStreamAsset {
    FW_CLASS(TTavolinSkillsAsset, TTavolinStreamAsset)
public:
    using TTavolinStreamAsset::TTavolinStreamAsset;
    ~TTavolinSkillsAsset() override;
    TTavolinAssetClass AssetClass() const override;
    static TTavolinAssetClass ClassRef();
    static void RegisterClass();
    // As TTavolinInventoryAsset::Inventory.
    TTavolinSkillSystem* SkillSystem();

private:
    TTavolinSkillSystem* FSkillSystem = nullptr;
};

class TTavolinTextureAsset : public TTavolinAsset {
    FW_CLASS(TTavolinTextureAsset, TTavolinAsset)
public:
    explicit TTavolinTextureAsset(TTavolinAssetsGroup* AGroup = nullptr);
    ~TTavolinTextureAsset() override;

    TTavolinAssetClass AssetClass() const override;
    static TTavolinAssetClass ClassRef();

    // The file name the asset was imported from, exactly as given.
    const std::string& OriginalFilename() const { return FOriginalFilename; }

    // The decoded picture, decoded on first request (the asset keeps it; the
    // caller does not free it): from the payload in the package's archive,
    // else from the file it was imported from (or its last component in the
    // current folder). Null, with two debug-log lines, when nothing is found.
    // A missing, malformed or unsupported extension raises.
    virtual Fw::TBitmap* Bitmap();
    // A new bitmap decoded from the payload in AArchive, or null.
    virtual std::unique_ptr<Fw::TBitmap> LoadBitmapFromArchive(TTavolinArchiveReference* AArchive);
    // Fills a standalone asset from a picture in memory: the asset takes
    // ABitmap over and frees it.
    virtual void ImportFromCachedBitmap(const std::string& AFilename, Fw::TBitmap* ABitmap);

    // Records the names. With the Cached flag the stream's picture is decoded
    // at once (within the current load's texture size limits); otherwise a
    // given stream's bytes are kept and decoded on first request, and
    // without a stream the picture is read from the file on first request.
    // An asset of a package's group is written into the package's archive.
    void ImportFromStream(const std::string& AFilename, Fw::TStream* AStream, TAssetImportFlags AFlags) override;
    // Nothing when the payload is in the archive already; else the base
    // steps and the picture encoded as PNG.
    void SaveToArchive(TTavolinArchiveReference* AArchive, const std::string& AFolder) override;

    std::int64_t GetSize() const override;
    // Adds "OriginalFilename" (the URL-encoded file name).
    std::unique_ptr<Fw::TJSONObject> ToJSON() const override;
    void FromJSON(const Fw::TJSONObject& AValue) override;

    static void RegisterClass();

private:
    // Scales a new picture down to the current load's texture size limits.
    static void LimitToCurrentLoad(Fw::TBitmap& ABitmap);
    // The picture kept or found on disk, decoded; null when there is none.
    std::unique_ptr<Fw::TBitmap> DecodePicture();

    std::string FOriginalFilename;
    std::unique_ptr<Fw::TBitmap> FBitmap;
    // The bytes of a stream imported without decoding, until decoded.
    std::vector<std::uint8_t> FPicture;
};

class TTavolinModelAsset : public TTavolinAsset {
    FW_CLASS(TTavolinModelAsset, TTavolinAsset)
public:
    // Also makes the ten standard sub-groups.
    explicit TTavolinModelAsset(TTavolinAssetsGroup* AGroup = nullptr);
    ~TTavolinModelAsset() override;
    // The definition goes before the sub-groups whose textures it uses.
    void BeforeDestruction() override;

    TTavolinAssetClass AssetClass() const override;
    static TTavolinAssetClass ClassRef();

    TModelDef* Model() const { return FModel; }
    // Keeps AValue (freeing a different definition held before), makes this
    // asset the definition's asset and, unless the asset is being read from
    // an archive, writes the asset into its package's archive.
    virtual void SetModel(TModelDef* AValue);
    // Gives the definition up without freeing it: the caller owns it again,
    // and the asset holds none.
    TModelDef* ReleaseModel() { return std::exchange(FModel, nullptr); }

    void ImportFromStream(const std::string& AFilename, Fw::TStream* AStream, TAssetImportFlags AFlags) override;
    // The definition through the loader the extension of APath selects (or
    // the one a model asset of APackage already holds).
    static TModelDef* LoadModelDefinition(Fw::TStream& AStream, TTavolinAssetsPackage* APackage,
                                          const std::string& APath);
    // The options for reading the payload.
    TTavolinLoadOptions GetLoadOptions() const;

    // The descriptor with "Extension" ".tvx" and the definition in the native
    // format (JSON, neither zipped nor beautified). Without a definition
    // nothing is written.
    void SaveToArchive(TTavolinArchiveReference* AArchive, const std::string& AFolder) override;
    void LoadPayload(TTavolinArchiveReference* AArchive, const std::string& AFolder) override;
    std::int64_t GetSize() const override;

    static void RegisterClass();

private:
    TModelDef* FModel = nullptr;
};

// ---------------------------------------------------------------------------
// Groups

class TTavolinAssetsGroup : public Fw::TCollectionItem {
    FW_CLASS(TTavolinAssetsGroup, Fw::TCollectionItem)
public:
    explicit TTavolinAssetsGroup(Fw::TCollection* ACollection);
    // The collection item with Initialize (AAssetClass).
    static TTavolinAssetsGroup* CreateForAsset(Fw::TCollection* ACollection, TTavolinAssetClass AAssetClass);
    ~TTavolinAssetsGroup() override;
    void BeforeDestruction() override;

    std::string GetDisplayName() const override { return FDisplayName; }
    void SetDisplayName(const std::string& AValue) override { FDisplayName = AValue; }
    void Initialize(TTavolinAssetClass AAssetClass);

    TTavolinAsset* OwnerAsset() const { return FOwnerAsset; }
    void SetOwnerAsset(TTavolinAsset* AValue) { FOwnerAsset = AValue; }
    TTavolinAssetClass AssetClass() const { return FAssetClass; }
    void SetAssetClass(TTavolinAssetClass AValue) { FAssetClass = AValue; }
    // The short name of the asset class (a standard group without class takes
    // its standard class here).
    std::string GetAssetClassName();
    void SetAssetClassName(const std::string& AValue);

    // The package, through the group list's owner; raises for an owner that
    // is neither a package nor an asset held by a group.
    TTavolinAssetsPackage* Package() const;
    // The package, or null where Package would raise.
    TTavolinAssetsPackage* PackageOrNull() const;
    int GroupIndex() const;

    // The assets in table order.
    const std::vector<TTavolinAsset*>& Assets() const { return FAssets; }
    int AssetCount() const { return static_cast<int>(FAssets.size()); }
    bool ListsAsset(const TTavolinAsset* AAsset) const;

    std::string GetArchivePath() const;
    static std::string GetDescriptorPath(const std::string& AFolder) { return AFolder + "/group.json"; }
    void SaveToArchive(TTavolinArchiveReference* AArchive);
    // A group read from AName/group.json, of the class its "AssetClass" names;
    // null when there is no such entry or class.
    static TTavolinAssetsGroup* LoadFromArchive(TTavolinAssetsGroupCollection* ACollection,
                                                TTavolinArchiveReference* AArchive, const std::string& AName);

    TTavolinAsset* GetAssetFromId(const Fw::TGUID& AId) const;
    TTavolinAsset* FindAssetByFilename(const std::string& AFilename, bool AStrictFilename) const;
    TTavolinAsset* GetAssetFromFile(const std::string& AFilename, bool AStrictFilename);
    TTavolinAsset* GetAssetFromStream(const std::string& AFilename, Fw::TStream* AStream, bool AStrictFilename);
    // False for null and for an id the table holds already (one log line);
    // a class other than AssetClass raises. A handler of the events that
    // frees the group (or its package) before the asset joins: false, the
    // asset stays the caller's; after: true, the asset went with the group.
    bool AddAsset(TTavolinAsset* AAsset);
    TTavolinAsset* AddEmptyAsset(const std::string& AFileName, bool AStrictFileName);
    TTavolinAsset* AddEmptyAsset(const Fw::TGUID& AId);
    // Takes the asset out of the table and frees it.
    void RemoveAsset(TTavolinAsset* AAsset);
    void Clear(bool ADeleteInArchive);
    void Assign(Fw::TPersistent* ASource) override;

    std::int64_t GetSize() const;
    std::unique_ptr<Fw::TJSONObject> ToJSON() const;
    void FromJSON(const Fw::TJSONObject& AValue);
    std::string Log(const std::string& AIndent) const;

    static void RegisterClass();

protected:
    // Held (TTavolinAssetsHold): the group leaves its list now and goes as
    // the last hold closes.
    bool FreeLater() override;

private:
    friend struct AssetsInternal;
    friend class TTavolinAsset;
    friend class TTavolinAssetsHold;
    // Adds to the table, with the package's events raised through AHold
    // (none without); false when a handler freed what AHold holds before
    // the asset joined.
    bool InsertAsset(TTavolinAsset* AAsset, const TTavolinAssetsHold* AHold);
    // False when a handler freed what AHold holds.
    bool EmptyTable(const TTavolinAssetsHold& AHold);
    // An asset of the group is about to take another id.
    void IdChanging(const TTavolinAsset* AAsset) noexcept;
    void Unindex() const noexcept;

    std::string FDisplayName;
    TTavolinAsset* FOwnerAsset = nullptr;
    TTavolinAssetClass FAssetClass = nullptr;
    std::vector<TTavolinAsset*> FAssets;
    // The table's assets by id, the first of each id in table order: made at
    // the first look-up by id, so that a load adding many assets (each
    // checked against those there) makes no pass over the table per asset;
    // assets joining and leaving keep it, an id changed in the table drops it.
    mutable std::unordered_map<Fw::TGUID, TTavolinAsset*> FById;
    mutable bool FIndexed = false;
    // Some id is held by more than one asset of the table.
    mutable bool FIdShared = false;
    // The holds open on the group, whether it was freed meanwhile, and
    // whether its destruction runs.
    int FHolds = 0;
    bool FFreeWaiting = false;
    bool FDestroying = false;
};

// The groups of a package, or the sub-groups of an asset (the owner).
class TTavolinAssetsGroupCollection : public Fw::TOwnedCollection {
    FW_CLASS(TTavolinAssetsGroupCollection, Fw::TOwnedCollection)
public:
    explicit TTavolinAssetsGroupCollection(Fw::TPersistent* AOwner);
    TTavolinAssetsGroup* Items(int AIndex) const { return ItemAs<TTavolinAssetsGroup>(AIndex); }
    // The owner's package (see TTavolinAssetsGroup::Package).
    TTavolinAssetsPackage* Package() const;
    static void RegisterClass();
};

// ---------------------------------------------------------------------------
// Packages

class TTavolinAssetsPackage : public Fw::TCollectionItem {
    FW_CLASS(TTavolinAssetsPackage, Fw::TCollectionItem)
public:
    explicit TTavolinAssetsPackage(Fw::TCollection* ACollection);
    ~TTavolinAssetsPackage() override;
    void AfterConstruction() override;
    void BeforeDestruction() override;

    std::string GetDisplayName() const override { return FDisplayName; }
    void SetDisplayName(const std::string& AValue) override;
    const Fw::TGUID& GUID() const { return FGUID; }
    TTavolinAssetsGroupCollection* Groups() const { return FGroups.get(); }
    void SetGroups(TTavolinAssetsGroupCollection* AValue);
    TTavolinAssetsManager* Manager() const;

    // The archive handle, made on first use (in memory without Filename).
    TTavolinArchiveReference* Archive();
    bool HasArchive() const { return FArchive != nullptr; }
    // Releases the archive handle.
    void Close();

    const std::string& Filename() const { return FFilename; }
    // Expands, probes the folder for write access and loads the file.
    void SetFilename(const std::string& AValue);

    static std::string ResolvePlaceholder(const std::string& AText);
    static std::string ExpandFilename(const std::string& AName);
    static std::string UseBackslashes(const std::string& APath);
    // Creates and removes "chk.tmp" in AFolder.
    static bool CanWriteToFolder(const std::string& AFolder);

    void Initialize();
    TTavolinAssetsGroup* AddGroup(TTavolinAssetClass AClass);
    void RemoveGroup(int AIdx);
    void RemoveGroup(const std::string& ADescr);
    void ClearGroup(int AIdx, bool ADeleteInArchive);
    TTavolinAssetsGroup* GetGroup(int AIdx) const;
    TTavolinAssetsGroup* GetGroup(const std::string& ADescr) const;
    int GetGroupIndex(const std::string& ADescr) const;
    int GetGroupIndex(const TTavolinAssetsGroup* AGroup) const;
    TTavolinAssetsGroup* GetGroupByExtension(const std::string& AExt) const;
    virtual void Clear(bool ADeleteInArchive);
    virtual void Delete() { Clear(true); }
    void Assign(Fw::TPersistent* ASource) override;

    TTavolinAsset* FindAsset(const std::string& AFilename, bool AStrictFilename) const;
    bool AssetExists(const std::string& AFilename) const { return FindAsset(AFilename, false) != nullptr; }
    TTavolinAsset* AddAssetFromFile(const std::string& AFilename);
    TTavolinAsset* GetAssetFromId(int AGroup, const Fw::TGUID& AId);
    TTavolinAsset* GetOwnerAssetFromId(TTavolinAsset* AOwner, int AGroup, const Fw::TGUID& AId);
    TTavolinAsset* GetAssetFromFile(int AGroup, const std::string& AFilename);
    TTavolinAsset* GetAssetFromFile(const std::string& AGroupName, const std::string& AFilename);
    TTavolinAsset* GetOwnerAssetFromFile(TTavolinAsset* AOwner, int AGroup, const std::string& AFilename);
    TTavolinAsset* GetAssetFromStream(int AGroup, const std::string& AFilename, Fw::TStream* AStream);
    TTavolinAsset* GetOwnerAssetFromStream(TTavolinAsset* AOwner, int AGroup, const std::string& AFilename,
                                           Fw::TStream* AStream);
    TTavolinAsset* FindAssetByArchivePath(const std::string& APath) const;

    void SetUserLoadOptions(const TTavolinLoadOptions& AOpts);
    void UnsetUserLoadOptions();
    bool UserLoadOptionsActive() const { return FUserLoadOptionsSet; }
    const TTavolinLoadOptions& UserLoadOptions() const { return FUserLoadOptions; }

    virtual void LoadFromFile(const std::string& AFilename);
    virtual void LoadFromStream(Fw::TStream& AStream);
    void LoadArchiveContents();
    virtual void SaveToFile(const std::string& AFilename);
    virtual void SaveToStream(Fw::TStream& AStream);
    void Refresh();

    std::int64_t GetSize() const;
    std::string Log() const;

    // Raised only through TTavolinAssetsHold::Raise.
    TOnPackageEvent OnModifyBefore;
    TOnPackageEvent OnModifyAfter;

    static void RegisterClass();

protected:
    // Held (TTavolinAssetsHold): the package leaves its manager now and
    // goes as the last hold closes.
    bool FreeLater() override;

private:
    friend class TTavolinAssetsHold;
    void TakeGroups(TTavolinAssetsGroupCollection* AValue);

    TTavolinArchiveReference* FArchive = nullptr;
    std::string FFilename;
    Fw::TGUID FGUID;
    std::string FDisplayName;
    std::unique_ptr<TTavolinAssetsGroupCollection, Fw::TObjectDeleter> FGroups;
    bool FUserLoadOptionsSet = false;
    TTavolinLoadOptions FUserLoadOptions;
    // The holds open on the package, and whether it was freed meanwhile.
    int FHolds = 0;
    bool FFreeWaiting = false;
};

// A call of a package or a group that raises the package's modify events
// (OnModifyBefore, OnModifyAfter) holds, for its whole run, what it reads
// after them: the group, the package and the package's manager. A handler
// may free any of them (or a component the manager lies under, or the asset
// a sub-group belongs to): the package or group leaves its list at once and
// goes as the last hold covering it closes, the manager waits as under a
// component hold. Gone tells the call to stop: it raises no more events and
// reads none of them further (a store ends without changing the file). The
// events are raised only through Raise. A package without handlers holds
// nothing: no code of the program runs. Holds nest on their thread.
class TTavolinAssetsHold {
public:
    explicit TTavolinAssetsHold(TTavolinAssetsPackage* APackage) : TTavolinAssetsHold(nullptr, APackage, false) {}
    explicit TTavolinAssetsHold(TTavolinAssetsGroup* AGroup)
        : TTavolinAssetsHold(AGroup, AGroup != nullptr ? AGroup->PackageOrNull() : nullptr, false) {}
    // AAlways: held also without handlers (a package read after the
    // handlers of another one).
    TTavolinAssetsHold(TTavolinAssetsPackage* APackage, bool AAlways) : TTavolinAssetsHold(nullptr, APackage, AAlways) {}
    ~TTavolinAssetsHold();
    TTavolinAssetsHold(const TTavolinAssetsHold&) = delete;
    TTavolinAssetsHold& operator=(const TTavolinAssetsHold&) = delete;

    // A handler freed the group, the package or the manager.
    bool Gone() const {
        return FPackage != nullptr &&
               (FPackage->FFreeWaiting || (FGroup != nullptr && FGroup->FFreeWaiting) || FManager.Gone());
    }
    // OnModifyBefore (AAfter false) or OnModifyAfter of the package, with the
    // package as sender; false when what the hold holds went (before or in
    // the handler): the caller stops.
    bool Raise(bool AAfter, TTavolinPackageEvent AEvent, Fw::TObject* AItem) const;

private:
    TTavolinAssetsHold(TTavolinAssetsGroup* AGroup, TTavolinAssetsPackage* APackage, bool AAlways);
    static TTavolinAssetsPackage* Handled(TTavolinAssetsPackage* APackage, bool AAlways);

    // Null: nothing held (no package, or one without handlers).
    TTavolinAssetsGroup* FGroup;
    TTavolinAssetsPackage* FPackage;
    Fw::TComponent::THold FManager;
};

class TTavolinAssetsPackageCollection : public Fw::TOwnedCollection {
    FW_CLASS(TTavolinAssetsPackageCollection, Fw::TOwnedCollection)
public:
    explicit TTavolinAssetsPackageCollection(Fw::TPersistent* AOwner);
    TTavolinAssetsPackage* Items(int AIndex) const { return ItemAs<TTavolinAssetsPackage>(AIndex); }
    static void RegisterClass();
};

// ---------------------------------------------------------------------------
// Archive references

// A store never overwrites a byte of the archive that readers read. At every
// moment, across a kill, a crash or a power cut, a package file reads as the
// package before the store or the package after it; reading never writes.
// An update of a file takes one of two ways:
// - Most append: their entries and the new directory go after the file's
//   last byte and are flushed to the disk; then one write of the new end
//   record, within one disk sector and flushed in turn, makes them the
//   archive. The entries they replace and the old directory stay in the
//   file, unread, until an update writes the archive anew. An update cut off
//   before its end record leaves bytes after the old one, which the archive
//   reader passes over (other zip readers take the last end record in the
//   last 64 KiB: they read such a file when all the cut-off update wrote
//   fits there and holds no end record of its own, or once the next update
//   has written it anew).
// - An archive whose unread bytes pass a quarter of it (and 64 KiB), or that
//   holds bytes after its end record, a whole package's save and an archive
//   in memory are written anew: a new archive beside the file (the update's
//   own entries first, then a copy of every entry it keeps, as it was, not
//   inflated again) is flushed to the disk, renamed over the file, and the
//   folder is flushed. That needs room for the whole new archive meanwhile.
class TTavolinArchiveReference {
public:
    TTavolinArchiveReference(TTavolinAssetsManager* AMngr, std::string AId);
    TTavolinArchiveReference(const TTavolinArchiveReference&) = delete;
    TTavolinArchiveReference& operator=(const TTavolinArchiveReference&) = delete;
    virtual ~TTavolinArchiveReference();

    TTavolinAssetsManager* Manager() const { return FManager; }
    const std::string& Id() const { return FId; }
    int RefCount() const { return FRefCount.load(); }
    // The archive as stored (open for reading between Open and Close).
    Fw::TZipFile* ZipArchive() const { return FArchive.get(); }
    virtual Fw::TStream* Stream() const = 0;
    virtual bool IsOpened() const;

    void IncRef();
    // At count 0 the manager's table removes and frees this reference.
    void DecRef();

    // Opens nest: the archive is read once, at the outermost Open, and
    // closed at the matching Close.
    virtual void Open();
    virtual void Close();
    void CloseArchive();
    // An entry of that name (ASCII case ignored).
    virtual bool FileExists(const std::string& AFile);
    // AStream's bytes from its position on become a new entry at the end.
    virtual void AddFromStream(Fw::TStream& AStream, const std::string& APath);
    // ASize bytes at AData become a new entry at the end.
    virtual void AddFromMemory(const void* AData, std::size_t ASize, const std::string& APath);
    // Decompresses the entry into AStream (at its position), then sets
    // AStream's position to 0; nothing for a null stream.
    virtual void ReadToStream(const std::string& APath, Fw::TStream* AStream, Fw::TZipHeader& AHeader);
    // Removes the first entry of that name, when there is one.
    virtual void DeleteFile(const std::string& AFile);
    // The entry names in directory order (within an update, as the update
    // leaves them).
    std::vector<std::string> FileNames();
    // Those of them that start with APrefix (bytes compared as they are).
    std::vector<std::string> FileNames(const std::string& APrefix);

    // An update (see TTavolinArchiveUpdate, which calls these): from
    // BeginUpdate to the matching EndUpdate or CancelUpdate, which may nest,
    // the writes make one new archive, which the outermost EndUpdate puts in
    // the old one's place; CancelUpdate drops it and leaves the archive as it
    // was. Meanwhile every read sees the archive as the update leaves it.
    void BeginUpdate();
    void EndUpdate();
    void CancelUpdate() noexcept;
    // Writes the entry APath in place of every one of that name (ASCII case
    // ignored), within the running update (its own when none runs).
    void WriteEntry(const std::string& APath, Fw::TStream& AStream);
    void WriteEntry(const std::string& APath, const void* AData, std::size_t ASize);
    // Whether the running update has written an entry of that name.
    bool WrittenInUpdate(const std::string& AName) const;
    // The running update writes the archive anew, without any byte of the
    // old one, rather than behind its end (when it has written nothing
    // yet).
    void WriteAnew();
    // Every group of APckg writes itself into the archive, in one update
    // that writes the archive anew.
    virtual void SaveToFile(TTavolinAssetsPackage* APckg, const std::string& AFilename);
    virtual void SaveToStream(TTavolinAssetsPackage* APckg, Fw::TStream& AStream);

    std::recursive_mutex& Lock() { return FLock; }

protected:
    // The kind's backing stream for reading, made when missing (a missing
    // file is created as an archive without entries).
    virtual Fw::TStream& BackingStream() = 0;
    virtual void AfterClose() = 0;
    // Opens ANew for writing the archive that will take the old one's place.
    virtual void OpenNew(Fw::TZipFile& ANew) = 0;
    // Closes ANew, whole, and puts it in the old archive's place; the old
    // one is closed by then.
    virtual void CommitNew(Fw::TZipFile& ANew) = 0;
    // Opens ANew for an update that appends to the archive file (zmAppend);
    // false when the kind does not append.
    virtual bool OpenAppend(Fw::TZipFile&) { return false; }
    // Drops what OpenNew or OpenAppend made (ANew is rolled back by then).
    virtual void DropNew() noexcept {}
    // Whether the kind, rather than write its archive anew, appends and
    // then moves what it keeps down over what no longer reads (Compact,
    // after the appending update is closed).
    virtual bool CompactsInPlace() const { return false; }
    virtual void Compact() noexcept {}
    // Drops a running update whole (for the destructors of the kinds).
    void ReleaseUpdate() noexcept;

private:
    // Where the entry that reads under a name lies: in the update's new
    // archive or in the stored one.
    struct TEntryAt {
        bool New = false;
        int Index = -1;
    };
    TEntryAt Lookup(const std::string& AName) const;
    // Makes the update's new archive at its first change.
    void StartNew();
    // Whether the update can append to the stored archive.
    bool CanAppend() const;
    // Takes out of the new archive the entries at these positions.
    void RemoveNew(std::vector<int> AIndices);
    // The update is about to drop the stored entry at AStored: when that
    // entry starts the archive, an update that appends goes in anew.
    void Dropping(int AStored);
    // An update that appended goes in anew: its entries are copied into a
    // new archive, and the stream is cut back to what it held.
    void RewriteAppended();
    // The entry just added last to the new archive under the name APath
    // (AKey in lower case) is written: it replaces every other entry of the
    // name.
    void Written(const std::string& APath, const std::string& AKey);
    void ForgetUpdate() noexcept;
    // The first entry of the stored archive from AFrom on under the name
    // that the running update keeps; -1 when none.
    int StoredKept(std::string_view AName, int AFrom = 0) const;

    TTavolinAssetsManager* FManager;
    std::string FId;
    std::atomic<int> FRefCount{0};
    std::atomic<int> FOpenCount{0};
    std::unique_ptr<Fw::TZipFile> FArchive;
    // An archive without entries, which an empty stream reads as.
    std::unique_ptr<Fw::TMemoryStream> FEmpty;
    std::recursive_mutex FLock;
    int FUpdateDepth = 0;
    // The running update: the new archive (from its first change), the
    // stored entries it leaves out, the entries of each name (ASCII letters
    // in lower case) in the new archive, and the names it wrote (read from
    // the new archive, the last written first).
    std::unique_ptr<Fw::TZipFile> FNew;
    // Whether FNew appends to the stored archive.
    bool FAppending = false;
    // The update writes the archive anew (a whole package's save).
    bool FAnew = false;
    // The appending update compacts the archive once it is closed.
    bool FCompact = false;
    // Of an update that appends: the stored entry that starts the archive.
    int FStart = -1;
    std::vector<bool> FDropped;
    std::unordered_map<std::string, std::vector<int>> FNewNames;
    std::unordered_set<std::string> FWritten;
};

// One update of an archive for the scope's life: the writes made meanwhile
// form one change, which Commit makes whole; a scope left without Commit (a
// failure) leaves the archive as it was when the scope began, byte for byte
// where the update was the outermost. Updates nest; the outermost decides.
// Holds the archive's lock. A null archive makes nothing.
class TTavolinArchiveUpdate {
public:
    explicit TTavolinArchiveUpdate(TTavolinArchiveReference* AArchive);
    ~TTavolinArchiveUpdate();
    TTavolinArchiveUpdate(const TTavolinArchiveUpdate&) = delete;
    TTavolinArchiveUpdate& operator=(const TTavolinArchiveUpdate&) = delete;
    void Commit();

private:
    TTavolinArchiveReference* FArchive;
    std::unique_lock<std::recursive_mutex> FLock;
};

class TTavolinFileArchiveReference : public TTavolinArchiveReference {
public:
    using TTavolinArchiveReference::TTavolinArchiveReference;
    ~TTavolinFileArchiveReference() override;
    Fw::TStream* Stream() const override { return FFileStream.get(); }
    // Opens the archive file for reading; a missing one is created first, as
    // an archive without entries.
    void OpenFileStream();
    // The groups are written; then, unless AFilename is the archive's own
    // file, the archive is copied there (under a temporary name first).
    void SaveToFile(TTavolinAssetsPackage* APckg, const std::string& AFilename) override;
    void SaveToStream(TTavolinAssetsPackage* APckg, Fw::TStream& AStream) override;

protected:
    Fw::TStream& BackingStream() override;
    void AfterClose() override;
    void OpenNew(Fw::TZipFile& ANew) override;
    void CommitNew(Fw::TZipFile& ANew) override;
    bool OpenAppend(Fw::TZipFile& ANew) override;
    void DropNew() noexcept override;

private:
    std::unique_ptr<Fw::TFileStream> FFileStream;
    // The file opened for writing by an appending update.
    std::unique_ptr<Fw::TFileStream> FAppendStream;
    // Whether the temporaries abandoned beside the file were swept.
    bool FSwept = false;
};

class TTavolinInMemoryArchiveReference : public TTavolinArchiveReference {
public:
    TTavolinInMemoryArchiveReference(TTavolinAssetsManager* AMngr, std::string AId);
    ~TTavolinInMemoryArchiveReference() override;
    Fw::TStream* Stream() const override { return FMemStream.get(); }
    // The archive becomes a copy of AStream (from its position on).
    void ApplyStream(Fw::TStream* AStream);
    void SaveToFile(TTavolinAssetsPackage* APckg, const std::string& AFilename) override;
    void SaveToStream(TTavolinAssetsPackage* APckg, Fw::TStream& AStream) override;

protected:
    Fw::TStream& BackingStream() override;
    void AfterClose() override;
    void OpenNew(Fw::TZipFile& ANew) override;
    void CommitNew(Fw::TZipFile& ANew) override;
    bool OpenAppend(Fw::TZipFile& ANew) override;
    void DropNew() noexcept override;
    bool CompactsInPlace() const override { return true; }
    void Compact() noexcept override;

private:
    std::unique_ptr<Fw::TMemoryStream> FMemStream;
    // The new archive of a running update.
    std::unique_ptr<Fw::TMemoryStream> FNewStream;
};

// The open archives of a manager by key; owns its references.
class TTavolinArchiveReferences {
public:
    explicit TTavolinArchiveReferences(TTavolinAssetsManager* AMngr) : FManager(AMngr) {}
    ~TTavolinArchiveReferences();
    TTavolinArchiveReferences(const TTavolinArchiveReferences&) = delete;
    TTavolinArchiveReferences& operator=(const TTavolinArchiveReferences&) = delete;

    TTavolinAssetsManager* Manager() const { return FManager; }
    int Count() const;
    bool ArchiveExists(const std::string& AId) const;
    TTavolinArchiveReference* GetArchive(const std::string& AId) const;
    TTavolinArchiveReference* CreateArchiveByFilename(const std::string& AFileName);
    TTavolinArchiveReference* CreateArchiveInMemory(const std::string& AId);
    TTavolinArchiveReference* CreateArchiveByStream(const std::string& AId, Fw::TStream* AStream);
    void CloseArchive(const std::string& AId);
    void ClearArchives();

    // Lookups and the release at count 0 under this lock.
    std::recursive_mutex& Lock() const { return FLock; }

private:
    TTavolinAssetsManager* FManager;
    std::vector<std::pair<std::string, std::unique_ptr<TTavolinArchiveReference>>> FItems;
    mutable std::recursive_mutex FLock;
};

// ---------------------------------------------------------------------------
// The manager

class TTavolinAssetsManager : public Fw::TComponent {
    FW_CLASS(TTavolinAssetsManager, Fw::TComponent)
public:
    explicit TTavolinAssetsManager(Fw::TComponent* AOwner);
    ~TTavolinAssetsManager() override;
    void BeforeDestruction() override;

    TTavolinArchiveReferences* Archives() const { return FArchives.get(); }
    TTavolinLevelOfDetail LOD() const { return FLOD; }
    void SetLOD(TTavolinLevelOfDetail AValue) { FLOD = AValue; }
    TTavolinAssetsPackageCollection* Packages() const { return FPackages.get(); }
    void SetPackages(TTavolinAssetsPackageCollection* AValue);

    void Refresh();
    virtual std::int64_t GetSize() const;
    virtual TTavolinAssetsPackage* AddEmptyPackage(const std::string& ADescr);
    virtual int GetPackageIndex(const Fw::TGUID& AGUID) const;
    virtual int GetPackageIndex(const std::string& ADescr) const;
    virtual TTavolinAssetsPackage* GetPackage(const Fw::TGUID& AGUID) const;
    virtual TTavolinAssetsPackage* GetPackage(const std::string& ADescr) const;
    virtual void RemovePackage(const Fw::TGUID& AGUID);
    virtual void RemovePackage(const std::string& ADescr);
    void ClearPackages();
    virtual TTavolinAssetsPackage* LoadPackageFromFile(const std::string& AFilename);

    static void RegisterClass();

private:
    std::unique_ptr<TTavolinArchiveReferences> FArchives;
    TTavolinLevelOfDetail FLOD = TTavolinLevelOfDetail::LowQuality;
    std::unique_ptr<TTavolinAssetsPackageCollection, Fw::TObjectDeleter> FPackages;
};

// ---------------------------------------------------------------------------
// Services for the definitions and the loaders

class TTavolinTextureAssetServices : public ITextureAssetServices {
public:
    std::string OriginalFilename(const TTavolinTextureAsset* AAsset) override;
    std::string Filename(const TTavolinTextureAsset* AAsset) override;
    bool IsStandalone(const TTavolinTextureAsset* AAsset) override;
    void SetIsStandalone(TTavolinTextureAsset* AAsset, bool AValue) override;
    bool Cached(const TTavolinTextureAsset* AAsset) override;
    Fw::TBitmap* Bitmap(TTavolinTextureAsset* AAsset) override;
    TTavolinTextureAsset* CreateTextureAsset() override;
    void FreeAsset(TTavolinTextureAsset* AAsset) override;
    void ImportFromCachedBitmap(TTavolinTextureAsset* AAsset, const std::string& AFilename,
                                Fw::TBitmap* ABitmap) override;
    void ImportFromFile(TTavolinTextureAsset* AAsset, const std::string& AFilename, std::uint32_t AFlags) override;
    void ImportFromStream(TTavolinTextureAsset* AAsset, const std::string& AFilename, Fw::TStream* AStream,
                          std::uint32_t AFlags) override;
    std::unique_ptr<TJSONObject> ToJSON(const TTavolinTextureAsset* AAsset) override;
    void FromJSON(TTavolinTextureAsset* AAsset, const TJSONObject& AValue) override;
    TTavolinTextureAsset* GetOwnerAssetFromId(TTavolinAssetsPackage* APackage, TTavolinAsset* AOwner,
                                              std::int32_t AGroup, const std::string& AId) override;
    TTavolinTextureAsset* AddEmptyAsset(TTavolinAssetsPackage* APackage, TTavolinAsset* AOwner, std::int32_t AGroup,
                                        const std::string& AId) override;
};

namespace AssetsManager {
// Registers the asset classes and installs the texture asset and loader
// services.
void Initialize();
void Finalize();
}  // namespace AssetsManager

}  // namespace Tavolin


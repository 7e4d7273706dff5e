// The model asset, and the services through which the loaders and the model
// definitions reach packages and texture assets.

#include "framework/core/ClassBuilder.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/IOUtils.h"
#include "framework/rtl/SysUtils.h"
#include "lib/assets/Tavolin.AssetsManager.h"
#include "lib/definitions/Tavolin.DefTypes.Model.h"
#include "lib/definitions/Tavolin.Loader.h"
#include "lib/formats/tvx/Tavolin.JSON.h"
#include "lib/formats/tvx/Tavolin.TVX.Blocks.h"

namespace Tavolin {

// ---------------------------------------------------------------------------
// TTavolinModelAsset

TTavolinModelAsset::TTavolinModelAsset(TTavolinAssetsGroup* AGroup) : TTavolinAsset(AGroup) {
    // Ids run from 0 to StandardGroupCount - 1 in ascending order, one subgroup each; GroupOf
    // below later asks an owner asset for these by number.
    for (int id = 0; id < StandardGroupCount; ++id) AddSubGroup(StandardAssetClass(id));
}

// Covers an asset destroyed without BeforeDestruction; after that call FModel is null and this
// delete does nothing.
TTavolinModelAsset::~TTavolinModelAsset() { delete FModel; }

// Frees the definition while the asset is still a complete object and before the base class starts
// its own teardown. The pointer must be cleared here, or the destructor would delete the same
// definition again.
void TTavolinModelAsset::BeforeDestruction() {
    delete FModel;
    FModel = nullptr;
    TTavolinAsset::BeforeDestruction();
}

TTavolinAssetClass TTavolinModelAsset::AssetClass() const { return ClassRef(); }
TTavolinAssetClass TTavolinModelAsset::ClassRef() { return AssetClassOf(ClassInfo()); }

// Takes ownership of AValue and deletes the definition held before, unless it is the same pointer,
// which would otherwise be destroyed and then kept. Null just empties the asset. FModel is already
// set when UpdateInArchive runs, so if that throws the asset still holds AValue; the loader
// services below depend on knowing this.
void TTavolinModelAsset::SetModel(TModelDef* AValue) {
    if (FModel != AValue) delete FModel;
    FModel = AValue;
    if (AValue == nullptr) return;
    AValue->SetAsset(this);
    // During a read the archive is left alone, because the reading method decides itself when to
    // store.
    if (!IsReading()) UpdateInArchive();
}

// Uses the loader's overload without load options, so no asset is named and FModel stays
// untouched; the definition goes to the caller alone.
TModelDef* TTavolinModelAsset::LoadModelDefinition(Fw::TStream& AStream, TTavolinAssetsPackage* APackage,
                                                   const std::string& APath) {
    return TTavolinLoader::LoadUndefinedModelDefFromStream(AStream, APackage, APath, std::string());
}

// Replaces the definition with one read from AStream and stores it when the asset is in a package.
// With a null stream only the file name and the extension are taken over, and the current
// definition stays.
void TTavolinModelAsset::ImportFromStream(const std::string& AFilename, Fw::TStream* AStream, TAssetImportFlags) {
    if (AFilename.empty()) throw ETavolinAssetsException("AssetsManager.TextureAsset - filename empty");
    FFilename = Fw::ExtractFileName(AFilename);
    const std::string ext = Fw::LowerCase(Fw::ExtractFileExt(AFilename));
    SetExtension(ext);
    // The extension has to be a dot and at least one character: ".obj" passes, while an empty one
    // or a lone "." is refused.
    if (ext.size() < 2 || ext.front() != '.')
        throw ETavolinAssetsException("AssetsManager.TextureAsset exception - invalid file extension");
    if (AStream == nullptr) return;
    TTavolinAssetsPackage* package = Package();
    // The load hands its definition to this asset; the archive is written
    // once, below, with whatever the load stores beside it (its textures)
    // as one change.
    TTavolinArchiveUpdate update(package != nullptr ? package->Archive() : nullptr);
    TTavolinLoadOptions options(AFilename, std::string(), package, this);
    // The options name this asset, so the loader may call SetModel on it during the load. The
    // reading mark keeps that call from writing to the archive halfway; it has to be lifted on the
    // failure path too, or later changes would no longer be stored.
    BeginReading();
    TModelDef* model = nullptr;
    try {
        model = TTavolinLoader::LoadUndefinedModelDefFromStream(*AStream, options);
    } catch (...) {
        EndReading();
        throw;
    }
    EndReading();
    // If the loader has already handed its definition over, both pointers are equal and a delete
    // would destroy the new definition. Only a different result replaces, and frees, what the
    // asset holds.
    if (model != FModel) {
        delete FModel;
        FModel = model;
    }
    if (FModel != nullptr) FModel->SetAsset(this);
    if (package != nullptr) SaveToArchive(package->Archive(), Group()->GetArchivePath());
    // Reached only when load and store both succeeded; an exception above leaves the update
    // uncommitted.
    update.Commit();
}

// Options set by the user on the package replace the asset's own as a whole; just an empty path or
// extension is filled in from the asset. With user options whose Ext is empty and an asset
// extension of ".tvx", the result has ".tvx" and keeps every other user setting.
TTavolinLoadOptions TTavolinModelAsset::GetLoadOptions() const {
    TTavolinAssetsPackage* package = Package();
    TTavolinLoadOptions options(Filename(), Extension(), package, const_cast<TTavolinModelAsset*>(this));
    if (package != nullptr && package->UserLoadOptionsActive()) {
        options = package->UserLoadOptions();
        if (options.FileInfo.PathOrUID.empty()) options.FileInfo.PathOrUID = Filename();
        if (options.FileInfo.Ext.empty()) options.FileInfo.Ext = Extension();
    }
    return options;
}

// The state doubles as a guard against re-entry: a call that arrives while this asset is being
// stored returns at once instead of starting a second store.
void TTavolinModelAsset::SaveToArchive(TTavolinArchiveReference* AArchive, const std::string& AFolder) {
    // A model asset without a definition has nothing to write.
    if (FModel == nullptr || State() == TAssetState::asStoring) return;
    const TAssetState before = State();
    SetState(TAssetState::asStoring);
    // The payload is written in the native format whatever was imported, so an asset that came in
    // as ".obj" is ".tvx" from here on. This must precede the base class's write and the call to
    // GetPayloadPath.
    SetExtension(".tvx");
    try {
        // Descriptors and payload go in together or not at all: a store
        // that fails leaves the archive as it was.
        TTavolinArchiveUpdate update(AArchive);
        TTavolinAsset::SaveToArchive(AArchive, AFolder);
        if (AArchive == nullptr) return;
        // The native file is made in one block, then deflated from there.
        TVX::TBlockStream data;
        {
            // The inner scope ends the exporter's life before the finished block is read for the
            // archive entry.
            Fw::TObjectPtr<TTavolinTVXExporter> exporter(Fw::Create<TTavolinTVXExporter>());
            exporter->SetFormat(TTavolinTVXFormat::JSONFormat);
            exporter->SetOptions({});
            exporter->SaveToStream(FModel, data);
        }
        WriteEntry(AArchive, GetPayloadPath(), data.Memory(), static_cast<std::size_t>(data.Size()));
        update.Commit();
    } catch (...) {
        // A store that failed is not under way: the next one writes again.
        SetState(before);
        throw;
    }
    SetState(TAssetState::asStored);
}

// Reads the entry named by AFolder, a slash and the bare file name, so folder "a/b" and file
// "c.tvx" give "a/b/c.tvx". The old definition is dropped only after the read, so a read that
// throws leaves it in place.
void TTavolinModelAsset::LoadPayload(TTavolinArchiveReference* AArchive, const std::string& AFolder) {
    if (AArchive == nullptr) return;
    Fw::TMemoryStream data;
    Fw::TZipHeader header;
    AArchive->ReadToStream(AFolder + "/" + Fw::ExtractFileName(Filename()), &data, header);
    delete FModel;
    // Cleared before the load, which may throw or call SetModel on this asset; either way a stale
    // pointer would be deleted a second time.
    FModel = nullptr;
    TModelDef* model = TTavolinLoader::LoadUndefinedModelDefFromStream(data, GetLoadOptions());
    // As in the import, the loader may already have put this same definition into the asset.
    if (model != FModel) {
        delete FModel;
        FModel = model;
    }
    if (FModel != nullptr) {
        FModel->SetAsset(this);
        FModel->SetPackage(Package());
    }
}

// Adds the definition's size to the base class's figure; without a definition it adds 0.
std::int64_t TTavolinModelAsset::GetSize() const {
    return TTavolinAsset::GetSize() + (FModel != nullptr ? FModel->GetSize() : 0);
}

// The builder is a temporary, so the whole registration happens within this one statement.
void TTavolinModelAsset::RegisterClass() { Fw::TClassBuilder<TTavolinModelAsset>("Tavolin.AssetsManager"); }

// ---------------------------------------------------------------------------
// Texture asset services

namespace {

// The service interface carries import flags as plain bits; this turns them back into the typed
// set.
TAssetImportFlags FlagsOf(std::uint32_t AFlags) { return TAssetImportFlags::FromBits(AFlags); }

// An owner takes precedence over the package. With an owner and group 2 the answer is the owner's
// subgroup 2, even if that is null; the package's group 2 is consulted only when there is no
// owner.
TTavolinAssetsGroup* GroupOf(TTavolinAssetsPackage* APackage, TTavolinAsset* AOwner, std::int32_t AGroup) {
    if (AOwner != nullptr) return AOwner->GetSubGroup(AGroup);
    return APackage != nullptr ? APackage->GetGroup(AGroup) : nullptr;
}

}  // namespace

// This and the following forwarders dereference AAsset unchecked, so callers must pass a real
// asset. FreeAsset is the exception and accepts null.
std::string TTavolinTextureAssetServices::OriginalFilename(const TTavolinTextureAsset* AAsset) {
    return AAsset->OriginalFilename();
}
std::string TTavolinTextureAssetServices::Filename(const TTavolinTextureAsset* AAsset) { return AAsset->Filename(); }
bool TTavolinTextureAssetServices::IsStandalone(const TTavolinTextureAsset* AAsset) { return AAsset->IsStandalone(); }
void TTavolinTextureAssetServices::SetIsStandalone(TTavolinTextureAsset* AAsset, bool AValue) {
    AAsset->SetIsStandalone(AValue);
}
bool TTavolinTextureAssetServices::Cached(const TTavolinTextureAsset* AAsset) { return AAsset->Cached(); }
Fw::TBitmap* TTavolinTextureAssetServices::Bitmap(TTavolinTextureAsset* AAsset) { return AAsset->Bitmap(); }

// Created with a null group, so it is in no group's table and FreeAsset releases it directly.
TTavolinTextureAsset* TTavolinTextureAssetServices::CreateTextureAsset() {
    return Fw::Create<TTavolinTextureAsset>(nullptr);
}

// Callers need not know who owns the asset: one in a group is taken out through that group, since
// freeing it directly would leave the table with a dangling entry. The pointer must not be used
// afterwards.
void TTavolinTextureAssetServices::FreeAsset(TTavolinTextureAsset* AAsset) {
    if (AAsset == nullptr) return;
    // An asset of a package belongs to its group's table.
    if (AAsset->Group() != nullptr)
        AAsset->Group()->RemoveAsset(AAsset);
    else
        Fw::Free(AAsset);
}

void TTavolinTextureAssetServices::ImportFromCachedBitmap(TTavolinTextureAsset* AAsset, const std::string& AFilename,
                                                          Fw::TBitmap* ABitmap) {
    AAsset->ImportFromCachedBitmap(AFilename, ABitmap);
}

void TTavolinTextureAssetServices::ImportFromFile(TTavolinTextureAsset* AAsset, const std::string& AFilename,
                                                  std::uint32_t AFlags) {
    AAsset->ImportFromFile(AFilename, FlagsOf(AFlags));
}

void TTavolinTextureAssetServices::ImportFromStream(TTavolinTextureAsset* AAsset, const std::string& AFilename,
                                                    Fw::TStream* AStream, std::uint32_t AFlags) {
    AAsset->ImportFromStream(AFilename, AStream, FlagsOf(AFlags));
}

std::unique_ptr<TJSONObject> TTavolinTextureAssetServices::ToJSON(const TTavolinTextureAsset* AAsset) {
    return AAsset->ToJSON();
}

void TTavolinTextureAssetServices::FromJSON(TTavolinTextureAsset* AAsset, const TJSONObject& AValue) {
    AAsset->FromJSON(AValue);
}

// Returns null without a package, when nothing is found, and also when the asset found is not a
// texture.
TTavolinTextureAsset* TTavolinTextureAssetServices::GetOwnerAssetFromId(TTavolinAssetsPackage* APackage,
                                                                        TTavolinAsset* AOwner, std::int32_t AGroup,
                                                                        const std::string& AId) {
    if (APackage == nullptr) return nullptr;
    return dynamic_cast<TTavolinTextureAsset*>(APackage->GetOwnerAssetFromId(AOwner, AGroup, Fw::TGUID::Create(AId)));
}

// A missing group is an error here, not a null result: group 7 and id "x" give the message:
// invalid group name "7" for asset "x".
TTavolinTextureAsset* TTavolinTextureAssetServices::AddEmptyAsset(TTavolinAssetsPackage* APackage,
                                                                  TTavolinAsset* AOwner, std::int32_t AGroup,
                                                                  const std::string& AId) {
    TTavolinAssetsGroup* group = GroupOf(APackage, AOwner, AGroup);
    if (group == nullptr)
        throw ETavolinAssetsException(Fw::Format("invalid group name \"%d\" for asset \"%s\"", AGroup, AId));
    TTavolinAsset* asset = group->AddEmptyAsset(Fw::TGUID::Create(AId));
    auto* texture = dynamic_cast<TTavolinTextureAsset*>(asset);
    // The group may create an asset of another class. It is removed again so that no empty entry
    // stays behind, and the caller gets null.
    if (texture == nullptr && asset != nullptr) group->RemoveAsset(asset);
    return texture;
}

// ---------------------------------------------------------------------------
// Loader services

namespace {

class TLoaderAssetServices : public ILoaderAssetServices {
public:
    bool IsModelAsset(const TTavolinAsset* AAsset) override {
        return dynamic_cast<const TTavolinModelAsset*>(AAsset) != nullptr;
    }
    TModelDef* GetModel(const TTavolinAsset* AAsset) override {
        auto* model = dynamic_cast<const TTavolinModelAsset*>(AAsset);
        return model != nullptr ? model->Model() : nullptr;
    }
    // An asset that is not a model asset is ignored, and AModel then stays with the caller.
    void SetModel(TTavolinAsset* AAsset, TModelDef* AModel) override {
        auto* model = dynamic_cast<TTavolinModelAsset*>(AAsset);
        if (model == nullptr) return;
        try {
            // The asset takes AModel before it stores, so a failing store throws with the pointer
            // already held on both sides. Releasing it in the handler prevents a double free when
            // the loader cleans up.
            model->SetModel(AModel);
        } catch (...) {
            // The store failed: the definition stays the loader's, which
            // frees it with its failed load, and the asset is left without.
            if (model->Model() == AModel) model->ReleaseModel();
            throw;
        }
    }
    bool HasArchive(TTavolinAssetsPackage* APackage) override { return APackage->HasArchive(); }
    void Refresh(TTavolinAssetsPackage* APackage) override { APackage->Refresh(); }
    TTavolinAsset* FindAsset(TTavolinAssetsPackage* APackage, const std::string& AFilename,
                             bool AStrictFilename) override {
        return APackage->FindAsset(AFilename, AStrictFilename);
    }
    // Searches one group only, while FindAsset above asks the whole package; an unknown group
    // number gives null.
    TTavolinAsset* FindAssetByFilename(TTavolinAssetsPackage* APackage, std::int32_t AGroup,
                                       const std::string& AFilename, bool AStrictFilename) override {
        TTavolinAssetsGroup* group = APackage->GetGroup(AGroup);
        return group != nullptr ? group->FindAssetByFilename(AFilename, AStrictFilename) : nullptr;
    }
    // Unlike the texture service of the same name, this reports a missing group with null and does
    // not throw.
    TTavolinAsset* AddEmptyAsset(TTavolinAssetsPackage* APackage, std::int32_t AGroup, const std::string& AFilename,
                                 bool AStrictFilename) override {
        TTavolinAssetsGroup* group = APackage->GetGroup(AGroup);
        return group != nullptr ? group->AddEmptyAsset(AFilename, AStrictFilename) : nullptr;
    }
};

// The installed pointers refer to these two objects, and their addresses are how UninstallServices
// recognises its own.
TTavolinTextureAssetServices GTextureServices;
TLoaderAssetServices GLoaderServices;

}  // namespace

void AssetsInternal::InstallServices() {
    SetTextureAssetServices(&GTextureServices);
    SetLoaderAssetServices(&GLoaderServices);
}

// The setters return the previously installed service, so each is swapped with null to see what
// was there. If that was ours, null stays; if it was another object, the next line puts it back.
void AssetsInternal::UninstallServices() {
    // Only our own services are taken back (a test may have put others in).
    ITextureAssetServices* texture = SetTextureAssetServices(nullptr);
    if (texture != &GTextureServices) SetTextureAssetServices(texture);
    ILoaderAssetServices* loader = SetLoaderAssetServices(nullptr);
    if (loader != &GLoaderServices) SetLoaderAssetServices(loader);
}

}  // namespace Tavolin

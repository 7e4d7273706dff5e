// Asset groups, packages (their files, archives and loading) and the assets
// manager component.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <exception>

#include "framework/core/ClassBuilder.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/IOUtils.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/SysUtils.h"
#include "lib/assets/Tavolin.AssetsManager.h"
#include "lib/assets/Tavolin.Utils.Dialogs.h"

namespace Tavolin {

namespace {

// Unit name under which the RegisterClass methods of this file register their classes.
constexpr const char* SUnit = "Tavolin.AssetsManager";
// The first argument is the number of the group, not its name. The second tells what was looked
// for: a file name, or the text of an id when GetAssetFromId throws.
constexpr const char* SInvalidGroupId = "invalid group name \"%d\" for asset \"%s\"";

// A standard group may carry its current or its older name, and both count as right for the id.
// The comparison is exact, so a spelling that differs only in case fails; NameByFolder brings
// loaded groups to the exact spelling.
bool IsStandardName(int AId, const std::string& AName) {
    return AName == StandardGroupName(AId) || AName == OlderGroupName(AId);
}

}  // namespace

// The null hold is what keeps it quiet: InsertAsset raises the AssetAdd events only through a
// hold.
void AssetsInternal::InsertQuietly(TTavolinAssetsGroup* AGroup, TTavolinAsset* AAsset) {
    AGroup->InsertAsset(AAsset, nullptr);
}

// Both separators split, and empty parts are dropped, so "/a//b\c/" gives "a", "b", "c". Callers
// can therefore count the parts without caring about leading, doubled or trailing separators.
std::vector<std::string> AssetsInternal::SplitPath(const std::string& AName) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : AName) {
        if (c == '/' || c == '\\') {
            if (!part.empty()) parts.push_back(std::move(part));
            // A moved-from string has an unspecified value, so it is emptied before the next part
            // is gathered in it.
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(std::move(part));
    return parts;
}

// Compares with SameText, unlike GetGroupIndex, which wants the exact name. The first match in
// collection order wins, and a missing collection counts as one without the folder.
TTavolinAssetsGroup* AssetsInternal::FolderGroup(const TTavolinAssetsGroupCollection* AGroups,
                                                 const std::string& AFolder) {
    if (AGroups == nullptr) return nullptr;
    for (int i = 0; i < AGroups->Count(); ++i)
        if (Fw::SameText(AGroups->Items(i)->DisplayName(), AFolder)) return AGroups->Items(i);
    return nullptr;
}

// Brings a group loaded from a folder to the name under which it will be looked up. A display name
// that matches the folder keeps its own spelling, any other gives way to the folder's name. A name
// matching a standard or older group name then takes exactly that spelling, because GetGroupIndex
// and IsStandardName compare exactly.
void AssetsInternal::NameByFolder(TTavolinAssetsGroup* AGroup, const std::string& AFolder) {
    if (AGroup == nullptr) return;
    std::string name = Fw::SameText(AGroup->DisplayName(), AFolder) ? AGroup->DisplayName() : AFolder;
    for (int id = 0; id < StandardGroupCount; ++id) {
        if (Fw::SameText(name, StandardGroupName(id))) name = StandardGroupName(id);
        else if (Fw::SameText(name, OlderGroupName(id))) name = OlderGroupName(id);
    }
    if (name != AGroup->DisplayName()) AGroup->SetDisplayName(name);
}

// Imports a file into the given group, or first finds a class for the extension and lets AAddGroup
// make the group. AKind only words the error messages. A missing class and a group that could not
// be added both throw.
TTavolinAsset* AssetsInternal::AddAssetFromFile(
    TTavolinAssetsGroup* AGroup, const std::string& AFilename, const std::string& AExt, const char* AKind,
    const std::function<TTavolinAssetsGroup*(TTavolinAssetClass)>& AAddGroup, const TTavolinAssetsHold* AHold) {
    if (AGroup == nullptr) {
        TTavolinAssetClass cls = TTavolinAsset::GetSupportedAssetClass(AExt);
        if (cls == nullptr)
            throw ETavolinAssetsException(
                Fw::Format("no valid asset %s for this media type found: %s [\"%s\"]", AKind, AFilename, AExt));
        AGroup = AAddGroup(cls);
        // This test must come before the null test below: AddGroup also answers null when a
        // handler freed the package, and that ends quietly instead of throwing.
        if (AHold != nullptr && AHold->Gone()) return nullptr;
        if (AGroup == nullptr)
            throw ETavolinAssetsException(
                Fw::Format("no valid asset %s for this media type added: %s [\"%s\"]", AKind, AFilename, AExt));
    }
    // The loose name comparison means that a file whose name is already in the group gives the
    // asset that is there, without a second import.
    return AGroup->GetAssetFromFile(AFilename, false);
}

// ---------------------------------------------------------------------------
// TTavolinAssetsHold

TTavolinAssetsPackage* TTavolinAssetsHold::Handled(TTavolinAssetsPackage* APackage, bool AAlways) {
    // Decides whether a hold is needed. Without handlers no event can free the package in the
    // middle of an operation, so null is given and the hold does nothing. A package that is
    // already held is held again even without handlers, since FreeLater takes the handlers away
    // while the outer operation still runs. AAlways is for callers that fear the handlers of
    // another package.
    if (APackage == nullptr) return nullptr;
    if (AAlways || APackage->FHolds > 0 || APackage->OnModifyBefore.Assigned() || APackage->OnModifyAfter.Assigned())
        return APackage;
    return nullptr;
}

// Counts the package and, if given, the group as in use, which makes their FreeLater put off a
// free. The group is noted only when the package is held, so a hold without a package touches no
// counter, here or in the destructor.
TTavolinAssetsHold::TTavolinAssetsHold(TTavolinAssetsGroup* AGroup, TTavolinAssetsPackage* APackage, bool AAlways)
    : FGroup(nullptr), FPackage(Handled(APackage, AAlways)), FManager(FPackage != nullptr ? FPackage->Manager() : nullptr) {
    if (FPackage == nullptr) return;
    ++FPackage->FHolds;
    FGroup = AGroup;
    if (FGroup != nullptr) ++FGroup->FHolds;
}

// The last hold to close carries out a free that was put off. With two nested holds the inner one
// takes the count from 2 to 1 and does nothing; the outer one reaches 0 and frees. FreeLater no
// longer puts off the package at that point, because its count is 0.
TTavolinAssetsHold::~TTavolinAssetsHold() {
    if (FPackage == nullptr) return;
    // The group first: it lies in the package. The manager's hold closes
    // after both went (their archive handles are its).
    if (FGroup != nullptr && --FGroup->FHolds == 0 && FGroup->FFreeWaiting) FGroup->Free();
    if (--FPackage->FHolds == 0 && FPackage->FFreeWaiting) FPackage->Free();
}

// Raises one event and tells whether the caller may go on. False means that the package or group
// went, before or during the handler, and the caller must return without further changes. A hold
// without a package answers true, so operations without handlers run straight through.
bool TTavolinAssetsHold::Raise(bool AAfter, TTavolinPackageEvent AEvent, Fw::TObject* AItem) const {
    if (FPackage == nullptr) return true;
    if (Gone()) return false;
    const TOnPackageEvent& handler = AAfter ? FPackage->OnModifyAfter : FPackage->OnModifyBefore;
    if (handler.Assigned()) handler(FPackage, AEvent, AItem);
    return !Gone();
}

// ---------------------------------------------------------------------------
// TTavolinAssetsGroup

TTavolinAssetsGroup::TTavolinAssetsGroup(Fw::TCollection* ACollection) : Fw::TCollectionItem(ACollection) {}

// The group joins the collection on creation, before it has its class or a display name; AddGroup
// and LoadFromArchive give it the name afterwards.
TTavolinAssetsGroup* TTavolinAssetsGroup::CreateForAsset(Fw::TCollection* ACollection,
                                                         TTavolinAssetClass AAssetClass) {
    auto* group = Fw::Create<TTavolinAssetsGroup>(ACollection);
    group->Initialize(AAssetClass);
    return group;
}

// BeforeDestruction has already cleared the table. This frees what is left when that clear ended
// early because a handler intervened.
TTavolinAssetsGroup::~TTavolinAssetsGroup() {
    for (TTavolinAsset* asset : FAssets) asset->Free();
}

// The flag comes first: the clear raises events, and a handler that frees the group again must get
// true from FreeLater instead of starting a second destruction. The clear passes false, so the
// entries in the archive stay.
void TTavolinAssetsGroup::BeforeDestruction() {
    FDestroying = true;
    Clear(false);
    Fw::TCollectionItem::BeforeDestruction();
}

// True tells that the free must not go on now, false that it may. A held group is only marked, and
// the last TTavolinAssetsHold to close frees it.
bool TTavolinAssetsGroup::FreeLater() {
    // A handler of its last clear frees it again: it goes already.
    if (FDestroying) return true;
    if (FHolds == 0) return false;
    if (!FFreeWaiting) {
        FFreeWaiting = true;
        // Leaves the collection at once, so lookups through the package no longer find a group
        // that only waits for its end. The flag makes sure this is done a single time.
        SetCollection(nullptr);
    }
    return true;
}

// Compares pointers and never reads the asset. The walks over a copied table depend on that: they
// ask about assets that a handler may have freed since the copy was made.
bool TTavolinAssetsGroup::ListsAsset(const TTavolinAsset* AAsset) const {
    return std::find(FAssets.begin(), FAssets.end(), AAsset) != FAssets.end();
}

void TTavolinAssetsGroup::Initialize(TTavolinAssetClass AAssetClass) { FAssetClass = AAssetClass; }

// A getter that may also set the class: a group without one takes the class of the standard group
// whose index it has, and keeps it. Without such an index the name of the base asset class is
// given and FAssetClass stays null.
std::string TTavolinAssetsGroup::GetAssetClassName() {
    if (FAssetClass == nullptr) {
        const int index = GroupIndex();
        if (index >= 0 && index < StandardGroupCount) FAssetClass = StandardAssetClass(index);
    }
    return FAssetClass != nullptr ? FAssetClass->ShortName() : std::string(TTavolinAsset::ClassInfo()->ClassName());
}

// A name that is not registered falls back to the base asset class. A registered class that is not
// an asset class is ignored, and the group keeps the class it had.
void TTavolinAssetsGroup::SetAssetClassName(const std::string& AValue) {
    Fw::TClass cls = Fw::FindClass(AValue);
    if (cls == nullptr) {
        FAssetClass = TTavolinAsset::ClassRef();
        return;
    }
    if (TTavolinAssetClass asset = AssetClassOf(cls)) FAssetClass = asset;
}

// For callers that cannot work without a package: it throws when the group is in no collection.
// Use PackageOrNull where a detached group is possible, such as one whose free was put off.
TTavolinAssetsPackage* TTavolinAssetsGroup::Package() const {
    auto* list = dynamic_cast<TTavolinAssetsGroupCollection*>(Collection());
    if (list == nullptr)
        throw Fw::Exception("Unexpected group collection owner. Only package or asset allowed, but not assigned");
    return list->Package();
}

// Climbs from a sub-group to the asset that owns its collection, then to that asset's group, and
// so on until a collection belongs to a package. A break in the chain gives null, not an
// exception.
TTavolinAssetsPackage* TTavolinAssetsGroup::PackageOrNull() const {
    auto* list = dynamic_cast<TTavolinAssetsGroupCollection*>(Collection());
    if (list == nullptr) return nullptr;
    Fw::TPersistent* owner = list->GetOwner();
    if (auto* package = dynamic_cast<TTavolinAssetsPackage*>(owner)) return package;
    if (auto* asset = dynamic_cast<TTavolinAsset*>(owner))
        return asset->Group() != nullptr ? asset->Group()->PackageOrNull() : nullptr;
    return nullptr;
}

// The index is looked up by display name among the package's own groups. A sub-group therefore
// gets the index of the package's group with the same name, or -1 if there is none; it is not the
// position in its own collection.
int TTavolinAssetsGroup::GroupIndex() const {
    TTavolinAssetsPackage* package = PackageOrNull();
    return package != nullptr ? package->GetGroupIndex(FDisplayName) : -1;
}

// A sub-group lies below its owner asset: a group "S" of an asset at "G/id" has the path "G/id/S".
// A group without an owner asset lies at the root, under its display name.
std::string TTavolinAssetsGroup::GetArchivePath() const {
    return FOwnerAsset != nullptr ? FOwnerAsset->GetArchivePath() + "/" + FDisplayName : FDisplayName;
}

// Writes the group's descriptor first and then each asset below the group's folder.
// LoadArchiveContents reads the descriptor back to learn the class of the group.
void TTavolinAssetsGroup::SaveToArchive(TTavolinArchiveReference* AArchive) {
    if (AArchive == nullptr) return;
    // A save of an asset may raise the package's events (a model's loader
    // adding textures); a handler that frees the package ends the store.
    const TTavolinAssetsHold hold(this);
    // The group goes in whole or not at all.
    TTavolinArchiveUpdate update(AArchive);
    const std::string path = GetDescriptorPath(GetArchivePath());
    std::unique_ptr<Fw::TJSONObject> descriptor = ToJSON();
    descriptor->AddPair("path", path);
    std::string text;
    descriptor->WriteCompact(text, true);
    AArchive->WriteEntry(path, text.data(), text.size());
    // A save of an asset may change the table (a model's loader adding
    // textures): walk a copy.
    const std::vector<TTavolinAsset*> assets = FAssets;
    const std::string folder = GetArchivePath();
    for (TTavolinAsset* asset : assets) {
        // An asset that the save of an earlier one removed from the table is passed over, as its
        // pointer may no longer be valid.
        if (ListsAsset(asset)) asset->SaveToArchive(AArchive, folder);
        if (hold.Gone()) return;
    }
    // The return in the loop skips this call, so a group that went in the middle of the save does
    // not have its entries committed.
    update.Commit();
}

// Makes a group from the descriptor in its folder. A missing descriptor, text that is no JSON
// object and an unknown asset class give null, so the caller can try something else; a descriptor
// without "Id" throws from FromJSON.
TTavolinAssetsGroup* TTavolinAssetsGroup::LoadFromArchive(TTavolinAssetsGroupCollection* ACollection,
                                                          TTavolinArchiveReference* AArchive,
                                                          const std::string& AName) {
    if (AArchive == nullptr || ACollection == nullptr) return nullptr;
    const std::string path = GetDescriptorPath(AName);
    if (!AArchive->FileExists(path)) return nullptr;
    Fw::TMemoryStream data;
    Fw::TZipHeader header;
    AArchive->ReadToStream(path, &data, header);
    std::string text(reinterpret_cast<const char*>(data.Memory()), static_cast<std::size_t>(data.Size()));
    for (char& c : text)
        if (static_cast<unsigned char>(c) >= 0x80) c = '?';  // class names are ASCII
    std::unique_ptr<Fw::TJSONValue> value = Fw::TJSONValue::ParseJSONValue(text);
    const Fw::TJSONObject* object = value != nullptr ? value->TryAs<Fw::TJSONObject>() : nullptr;
    if (object == nullptr) return nullptr;
    const Fw::TJSONValue* cls = object->GetValue("AssetClass");
    TTavolinAssetClass assetClass = cls != nullptr ? FindAssetClass(cls->Value()) : nullptr;
    if (assetClass == nullptr) return nullptr;
    TTavolinAssetsGroup* group = CreateForAsset(ACollection, assetClass);
    try {
        group->FromJSON(*object);
    } catch (...) {
        // The group is already in the collection, so a failed read must free it or a half-read
        // group would stay in the package.
        group->Free();
        throw;
    }
    return group;
}

// Looks up by id through an index that is built on the first call and kept by InsertAsset and
// RemoveAsset. The index is only a cache of FAssets: Unindex may drop it at any time, and the next
// lookup builds it again.
TTavolinAsset* TTavolinAssetsGroup::GetAssetFromId(const Fw::TGUID& AId) const {
    if (!FIndexed) {
        FById.clear();
        FIdShared = false;
        try {
            FById.reserve(FAssets.size());
            // The first asset of an id wins, because emplace leaves an existing entry alone. With
            // the ids a, b, a the index holds the first and second asset, and FIdShared becomes
            // true for the sake of RemoveAsset.
            for (TTavolinAsset* asset : FAssets) FIdShared |= !FById.emplace(asset->Id(), asset).second;
        } catch (...) {
            // A half-filled index would deny assets that are in the table, so it is dropped before
            // the failure goes on.
            Unindex();
            throw;
        }
        FIndexed = true;
    }
    const auto found = FById.find(AId);
    return found != FById.end() ? found->second : nullptr;
}

void TTavolinAssetsGroup::Unindex() const noexcept {
    FIndexed = false;
    FIdShared = false;
    FById.clear();
}

// Must run while the asset still has its old id, since that is the key looked up here. Dropping
// the whole index is enough; the next lookup reads the new id.
void TTavolinAssetsGroup::IdChanging(const TTavolinAsset* AAsset) noexcept {
    // An asset of the table holds an id the table knows; one that only
    // names the group (not added yet) does not, apart from a copy's.
    if (FIndexed && FById.count(AAsset->Id()) != 0) Unindex();
}

// The loose search drops the folder of the wanted name and matches a stored name in full or by its
// file name part: "a/wood.png" finds "wood.png" as well as "x/wood.png". The strict search
// compares the names as they are, so "a/wood.png" does not find "wood.png". The first match in
// table order wins.
TTavolinAsset* TTavolinAssetsGroup::FindAssetByFilename(const std::string& AFilename, bool AStrictFilename) const {
    const std::string key = AStrictFilename ? AFilename : Fw::ExtractFileName(AFilename);
    for (TTavolinAsset* asset : FAssets) {
        if (asset->Filename() == key) return asset;
        if (!AStrictFilename && Fw::ExtractFileName(asset->Filename()) == key) return asset;
    }
    return nullptr;
}

// Gives the asset of that name or imports it. Null means that the group has no class to import
// with, or that a handler freed the group or package. The event before the import carries null, as
// there is no asset yet.
TTavolinAsset* TTavolinAssetsGroup::GetAssetFromFile(const std::string& AFilename, bool AStrictFilename) {
    TTavolinAsset* found = FindAssetByFilename(AFilename, AStrictFilename);
    if (found != nullptr || FAssetClass == nullptr) return found;
    const TTavolinAssetsHold hold(this);
    if (!hold.Raise(false, TTavolinPackageEvent::AssetAdd, nullptr)) return nullptr;
    TAssetImportFlags flags;
    if (AStrictFilename) flags.Include(TAssetImportFlag::StrictFileName);
    TTavolinAsset* asset = FAssetClass->ImportFromFile(this, AFilename, flags);
    // The asset goes with the group.
    if (hold.Gone() || !hold.Raise(true, TTavolinPackageEvent::AssetAdd, asset)) return nullptr;
    return asset;
}

// Like GetAssetFromFile, but the asset is created and filled here and joins the table only after
// the import succeeded. When the name is already in the group, the stream is not read.
TTavolinAsset* TTavolinAssetsGroup::GetAssetFromStream(const std::string& AFilename, Fw::TStream* AStream,
                                                       bool AStrictFilename) {
    TTavolinAsset* found = FindAssetByFilename(AFilename, AStrictFilename);
    if (found != nullptr || FAssetClass == nullptr) return found;
    const TTavolinAssetsHold hold(this);
    if (!hold.Raise(false, TTavolinPackageEvent::AssetAdd, nullptr)) return nullptr;
    TAssetImportFlags flags;
    // Only texture classes, derived ones included, are imported with the Cached flag.
    if (FAssetClass->InheritsFrom(TTavolinTextureAsset::ClassRef())) flags.Include(TAssetImportFlag::Cached);
    if (AStrictFilename) flags.Include(TAssetImportFlag::StrictFileName);
    TTavolinAsset* asset = FAssetClass->Create(this);
    try {
        asset->ImportFromStream(AFilename, AStream, flags);
    } catch (...) {
        // The asset is not in the table yet, so nobody else would free it.
        asset->Free();
        throw;
    }
    // Null instead of the hold: this method raises AssetAdd itself, and passing the hold would
    // raise it twice.
    InsertAsset(asset, nullptr);
    if (!hold.Raise(true, TTavolinPackageEvent::AssetAdd, asset)) return nullptr;
    return asset;
}

// The one place where an asset enters the table. False means it did not join and still belongs to
// the caller. True means the group owns it, even if the handler of the second event has freed the
// group since; the caller must ask the hold before using either.
bool TTavolinAssetsGroup::InsertAsset(TTavolinAsset* AAsset, const TTavolinAssetsHold* AHold) {
    if (AHold != nullptr && !AHold->Raise(false, TTavolinPackageEvent::AssetAdd, AAsset)) return false;
    FAssets.push_back(AAsset);
    if (FIndexed) {
        try {
            // Keeps a built index in step with the table. A second asset of the same id does not
            // replace the first, it only sets FIdShared.
            FIdShared |= !FById.emplace(AAsset->Id(), AAsset).second;
        } catch (...) {
            // The asset is already in the table, so a failure to index it is no failure to add it.
            // The index is dropped and built again on the next lookup.
            Unindex();
        }
    }
    if (AHold != nullptr) AHold->Raise(true, TTavolinPackageEvent::AssetAdd, AAsset);
    return true;
}

// Takes over an existing asset. Its class must be the group's class itself, a derived one is
// refused with an exception. An id that is already in the group gives false, and the asset stays
// with the caller.
bool TTavolinAssetsGroup::AddAsset(TTavolinAsset* AAsset) {
    if (AAsset == nullptr) return false;
    if (AAsset->AssetClass() != FAssetClass)
        throw ETavolinAssetsException(Fw::Format("failed to add existing asset - invalid group class %s <> %s",
                                                 FAssetClass != nullptr ? FAssetClass->QualifiedName() : "",
                                                 AAsset->AssetClass() != nullptr ? AAsset->AssetClass()->QualifiedName()
                                                                                 : AAsset->QualifiedClassName()));
    if (GetAssetFromId(AAsset->Id()) != nullptr) {
        Fw::Log::d(Fw::Format("asset \"%s\" already exists in group \"%s\" - could be an asset loaded implicitly by "
                              "another asset (maybe a texture autoloaded by a model)",
                              AAsset->Filename(), FDisplayName));
        return false;
    }
    // A handler that frees the group before the asset joins it leaves the
    // asset to the caller (false); once it joined (true), the asset goes with
    // the group.
    const TTavolinAssetsHold hold(this);
    return InsertAsset(AAsset, &hold);
}

// Adds an asset that has a name but no content. No search for the name is made, so several assets
// of one name can arise, of which FindAssetByFilename gives the first.
TTavolinAsset* TTavolinAssetsGroup::AddEmptyAsset(const std::string& AFileName, bool AStrictFileName) {
    if (FAssetClass == nullptr) return nullptr;
    const TTavolinAssetsHold hold(this);
    if (!hold.Raise(false, TTavolinPackageEvent::AssetAdd, nullptr)) return nullptr;
    TTavolinAsset* asset = FAssetClass->Create(this);
    AssetsInternal::SetFilename(asset, AStrictFileName ? AFileName : Fw::ExtractFileName(AFileName));
    InsertAsset(asset, nullptr);
    if (!hold.Raise(true, TTavolinPackageEvent::AssetAdd, asset)) return nullptr;
    return asset;
}

// Adds an asset under a given id, which must be new to the group. Unlike AddAsset, a duplicate
// throws here.
TTavolinAsset* TTavolinAssetsGroup::AddEmptyAsset(const Fw::TGUID& AId) {
    if (FAssetClass == nullptr) return nullptr;
    if (GetAssetFromId(AId) != nullptr) throw Fw::EListError("Duplicates not allowed");
    const TTavolinAssetsHold hold(this);
    if (!hold.Raise(false, TTavolinPackageEvent::AssetAdd, nullptr)) return nullptr;
    // A handler may have added an asset of the id meanwhile.
    if (GetAssetFromId(AId) != nullptr) throw Fw::EListError("Duplicates not allowed");
    TTavolinAsset* asset = FAssetClass->Create(this);
    // The id is set before the insert, so the index takes the asset under its final id.
    asset->SetId(AId);
    InsertAsset(asset, nullptr);
    if (!hold.Raise(true, TTavolinPackageEvent::AssetAdd, asset)) return nullptr;
    return asset;
}

// Takes the asset out of the table and frees it. An asset the group does not list is ignored,
// which also covers one removed earlier.
void TTavolinAssetsGroup::RemoveAsset(TTavolinAsset* AAsset) {
    if (!ListsAsset(AAsset)) return;
    const TTavolinAssetsHold hold(this);
    if (!hold.Raise(false, TTavolinPackageEvent::AssetRemove, AAsset)) return;
    // A handler may have removed it meanwhile.
    auto it = std::find(FAssets.begin(), FAssets.end(), AAsset);
    if (it == FAssets.end()) return;
    FAssets.erase(it);
    if (FIndexed) {
        // Another asset of the id, later in the table, may take its place.
        if (FIdShared)
            Unindex();
        else
            FById.erase(AAsset->Id());
    }
    // Freed only after the table and the index let go of it, since erasing the index entry reads
    // its id. The event that follows carries null, because the asset no longer exists.
    AAsset->Free();
    hold.Raise(true, TTavolinPackageEvent::AssetRemove, nullptr);
}

// Removes from the back, so no remaining asset has to move, and reads the table anew in each
// round, as the handlers may change it. RemoveAsset leaves the asset in place when a handler ended
// the operation; the test for Gone then stops the loop. False tells the caller to stop too.
bool TTavolinAssetsGroup::EmptyTable(const TTavolinAssetsHold& AHold) {
    while (!FAssets.empty()) {
        RemoveAsset(FAssets.back());
        if (AHold.Gone()) return false;
    }
    return true;
}

// Empties the table and, if asked, deletes the group's archive entries first, while the assets
// that give the paths still exist. The events nest: GroupClear, then AssetClear, then a pair of
// AssetRemove for each asset, then the closing AssetClear and GroupClear.
void TTavolinAssetsGroup::Clear(bool ADeleteInArchive) {
    const TTavolinAssetsHold hold(this);
    if (!hold.Raise(false, TTavolinPackageEvent::GroupClear, this)) return;
    TTavolinAssetsPackage* package = PackageOrNull();
    // HasArchive is asked first because Archive() would make an archive when there is none.
    if (ADeleteInArchive && package != nullptr && package->HasArchive()) {
        TTavolinArchiveReference* archive = package->Archive();
        // Every entry of the group leaves in one change of the archive: none
        // when a handler of a sub-group's clear frees the group meanwhile.
        TTavolinArchiveUpdate update(archive);
        // The sub-groups' handlers may change the table: walk a copy.
        const std::vector<TTavolinAsset*> assets = FAssets;
        for (TTavolinAsset* asset : assets) {
            if (!ListsAsset(asset)) continue;
            // A model's definition uses the textures of its sub-groups: it
            // goes first.
            if (auto* model = dynamic_cast<TTavolinModelAsset*>(asset)) model->SetModel(nullptr);
            if (TTavolinAssetsGroupCollection* subs = asset->SubGroups()) {
                for (int i = 0; i < subs->Count(); ++i) {
                    // Clears the sub-group together with its entries in the archive, before the
                    // entries of the asset that owns it are deleted below.
                    subs->Items(i)->Clear(true);
                    if (hold.Gone()) return;
                    // The sub-groups belong to the asset. Once it has left the table, neither the
                    // collection nor its count may be read again.
                    if (!ListsAsset(asset)) break;
                }
                if (!ListsAsset(asset)) continue;
                subs->Clear();
            }
            archive->DeleteFile(TTavolinAsset::GetDescriptorPath(asset->GetArchivePath()));
            archive->DeleteFile(asset->GetPayloadPath());
        }
        archive->DeleteFile(GetDescriptorPath(GetArchivePath()));
        update.Commit();
    }
    // The order of the conditions is the order of the steps: the opening event, the emptying, the
    // closing event. The first one that answers false skips the rest, including the closing
    // GroupClear.
    if (!hold.Raise(false, TTavolinPackageEvent::AssetClear, this) || !EmptyTable(hold) ||
        !hold.Raise(true, TTavolinPackageEvent::AssetClear, this))
        return;
    hold.Raise(true, TTavolinPackageEvent::GroupClear, this);
}

// Takes over the name, owner asset and class of the source and empties the own table. The assets
// of the source are not copied.
void TTavolinAssetsGroup::Assign(Fw::TPersistent* ASource) {
    auto* source = dynamic_cast<TTavolinAssetsGroup*>(ASource);
    if (source == nullptr) {
        Fw::TCollectionItem::Assign(ASource);
        return;
    }
    // Read before the handlers run, which may free the source.
    std::string name = source->FDisplayName;
    TTavolinAsset* ownerAsset = source->FOwnerAsset;
    TTavolinAssetClass assetClass = source->FAssetClass;
    const TTavolinAssetsHold hold(this);
    if (!hold.Raise(false, TTavolinPackageEvent::GroupAssign, this)) return;
    FDisplayName = std::move(name);
    FOwnerAsset = ownerAsset;
    FAssetClass = assetClass;
    if (!hold.Raise(false, TTavolinPackageEvent::AssetClear, this) || !EmptyTable(hold) ||
        !hold.Raise(true, TTavolinPackageEvent::AssetClear, this))
        return;
    hold.Raise(true, TTavolinPackageEvent::GroupAssign, this);
}

// An estimate in bytes. The table counts by its capacity, so reserved slots are included: with
// 8-byte pointers, a capacity of 4 and 3 assets, it adds 32 for the table and 3 times 16 besides
// the assets' own sizes.
std::int64_t TTavolinAssetsGroup::GetSize() const {
    std::int64_t size = static_cast<std::int64_t>(sizeof(*this)) +
                        static_cast<std::int64_t>(FAssets.capacity() * sizeof(TTavolinAsset*));
    for (const TTavolinAsset* asset : FAssets) size += 16 + asset->GetSize();
    return size;
}

// A group without a class leaves "AssetClass" out, and LoadFromArchive gives null for such a
// descriptor.
std::unique_ptr<Fw::TJSONObject> TTavolinAssetsGroup::ToJSON() const {
    auto r = std::make_unique<Fw::TJSONObject>();
    r->AddPair("Id", static_cast<std::int32_t>(ID()));
    r->AddPair("Descr", FDisplayName);
    r->AddPair("Version", "1.3");
    if (FAssetClass != nullptr) r->AddPair("AssetClass", FAssetClass->QualifiedName());
    return r;
}

// "Id" must be present but its value is not taken over. "Descr" is optional and leaves the name as
// it is when missing. The class is not read here: LoadFromArchive needs it earlier, to create the
// group.
void TTavolinAssetsGroup::FromJSON(const Fw::TJSONObject& AValue) {
    if (AValue.GetValue("Id") == nullptr)
        throw ETavolinAssetsException("failed to read group from json - missing \"Id\" field");
    if (const Fw::TJSONValue* descr = AValue.GetValue("Descr")) FDisplayName = descr->Value();
}

std::string TTavolinAssetsGroup::Log(const std::string& AIndent) const {
    std::string r = Fw::Format("%s%s (%s)\r\n", AIndent, FDisplayName,
                               FAssetClass != nullptr ? FAssetClass->ShortName() : std::string("TTavolinAsset"));
    // Doubling the indent sets the assets one step further in: the package passes 4 spaces, so its
    // groups stand at 4 and their assets at 8.
    for (const TTavolinAsset* asset : FAssets) r += asset->Log(AIndent + AIndent);
    return r;
}

void TTavolinAssetsGroup::RegisterClass() {
    Fw::TClassBuilder<TTavolinAssetsGroup>(SUnit)
        .Property("DisplayName", &TTavolinAssetsGroup::GetDisplayName, &TTavolinAssetsGroup::SetDisplayName)
        .Default(std::string())
        .Property("AssetClassName", &TTavolinAssetsGroup::GetAssetClassName, &TTavolinAssetsGroup::SetAssetClassName)
        .Default(std::string());
}

// ---------------------------------------------------------------------------
// TTavolinAssetsGroupCollection

TTavolinAssetsGroupCollection::TTavolinAssetsGroupCollection(Fw::TPersistent* AOwner)
    : Fw::TOwnedCollection(AOwner, TTavolinAssetsGroup::ClassInfo()) {}

// The collection belongs to a package or, for sub-groups, to an asset; in the second case the
// search goes on through the asset's group. Each broken link throws with its own message, where
// PackageOrNull would give null.
TTavolinAssetsPackage* TTavolinAssetsGroupCollection::Package() const {
    Fw::TPersistent* owner = GetOwner();
    if (auto* package = dynamic_cast<TTavolinAssetsPackage*>(owner)) return package;
    if (auto* asset = dynamic_cast<TTavolinAsset*>(owner)) {
        if (asset->Group() == nullptr)
            throw Fw::Exception("Unexpected group collection owner. Asset owner set, but group not assigned");
        return asset->Group()->Package();
    }
    if (owner == nullptr)
        throw Fw::Exception("Unexpected group collection owner. Only package or asset allowed, but not assigned");
    throw Fw::Exception(Fw::Format("Unexpected group collection owner. Only package or asset allowed, but %s found",
                                   owner->ClassName()));
}

void TTavolinAssetsGroupCollection::RegisterClass() { Fw::TClassBuilder<TTavolinAssetsGroupCollection>{SUnit}; }

// ---------------------------------------------------------------------------
// TTavolinAssetsPackage

TTavolinAssetsPackage::TTavolinAssetsPackage(Fw::TCollection* ACollection) : Fw::TCollectionItem(ACollection) {}

TTavolinAssetsPackage::~TTavolinAssetsPackage() = default;

// Every package gets its id and its standard groups here, right after construction. Later calls of
// Initialize only fill in what is missing.
void TTavolinAssetsPackage::AfterConstruction() {
    Fw::TCollectionItem::AfterConstruction();
    Initialize();
}

// The handlers go first, so closing the archive and freeing the groups raise no events on a
// package that is ending. The groups are freed before the base class takes its turn, while they
// can still reach the package.
void TTavolinAssetsPackage::BeforeDestruction() {
    OnModifyBefore = nullptr;
    OnModifyAfter = nullptr;
    Close();
    FGroups.reset();
    Fw::TCollectionItem::BeforeDestruction();
}

// Works as in the group: true puts off the free until the last hold closes. The handlers are
// dropped, so the rest of the running operation calls none, and leaving the collection makes
// Manager() answer null from then on.
bool TTavolinAssetsPackage::FreeLater() {
    if (FHolds == 0) return false;
    if (!FFreeWaiting) {
        FFreeWaiting = true;
        OnModifyBefore = nullptr;
        OnModifyAfter = nullptr;
        SetCollection(nullptr);
    }
    return true;
}

void TTavolinAssetsPackage::SetDisplayName(const std::string& AValue) {
    // Copied because the reference may point into something that a handler changes or frees before
    // the name is taken.
    std::string name = AValue;
    const TTavolinAssetsHold hold(this);
    if (!hold.Raise(false, TTavolinPackageEvent::PackageName, this)) return;
    FDisplayName = std::move(name);
    hold.Raise(true, TTavolinPackageEvent::PackageName, this);
}

// Null for a package that is in no collection, or in one that a manager does not own. Opening an
// archive needs a manager, so Archive and the load methods throw in that case.
TTavolinAssetsManager* TTavolinAssetsPackage::Manager() const {
    auto* list = dynamic_cast<Fw::TOwnedCollection*>(Collection());
    return list != nullptr ? dynamic_cast<TTavolinAssetsManager*>(list->GetOwner()) : nullptr;
}

// May be called again at any time: the id and the collection are made only once, and AddGroup
// gives back the groups that exist. In a new package the standard groups come first in the order
// of their ids, which lets GetGroup find them by position.
void TTavolinAssetsPackage::Initialize() {
    const TTavolinAssetsHold hold(this);
    if (!hold.Raise(false, TTavolinPackageEvent::PackageInitialize, this)) return;
    if (FGroups == nullptr) {
        FGUID = Fw::TGUID::NewGuid();
        FGroups.reset(Fw::Create<TTavolinAssetsGroupCollection>(this));
    }
    for (int id = 0; id < StandardGroupCount; ++id) {
        AddGroup(StandardAssetClass(id));
        if (hold.Gone()) return;
    }
    hold.Raise(true, TTavolinPackageEvent::PackageInitialize, this);
}

// Gives the group for a class and makes it only if no group has the class's name. The opening
// event is raised before that is known, so a handler must not expect a closing event for each
// opening one.
TTavolinAssetsGroup* TTavolinAssetsPackage::AddGroup(TTavolinAssetClass AClass) {
    const TTavolinAssetsHold hold(this);
    if (!hold.Raise(false, TTavolinPackageEvent::GroupAdd, nullptr)) return nullptr;
    if (FGroups == nullptr || AClass == nullptr) return nullptr;
    if (TTavolinAssetsGroup* existing = GetGroup(AClass->GetGroupDescr())) return existing;
    TTavolinAssetsGroup* group = TTavolinAssetsGroup::CreateForAsset(FGroups.get(), AClass);
    group->SetDisplayName(AClass->GetGroupDescr());
    if (!hold.Raise(true, TTavolinPackageEvent::GroupAdd, group)) return nullptr;
    return group;
}

// The index is resolved after the handler ran, against the groups as they are then. A group that
// is held only leaves the collection now and is freed when its last hold closes.
void TTavolinAssetsPackage::RemoveGroup(int AIdx) {
    const TTavolinAssetsHold hold(this);
    if (!hold.Raise(false, TTavolinPackageEvent::GroupRemove, nullptr)) return;
    Fw::Free(GetGroup(AIdx));
    if (hold.Gone()) return;
    hold.Raise(true, TTavolinPackageEvent::GroupRemove, nullptr);
}

void TTavolinAssetsPackage::RemoveGroup(const std::string& ADescr) {
    // The argument may be the display name of the very group that goes, so a copy is used
    // throughout.
    const std::string descr = ADescr;
    const TTavolinAssetsHold hold(this);
    if (!hold.Raise(false, TTavolinPackageEvent::GroupRemove, nullptr)) return;
    Fw::Free(GetGroup(descr));
    if (hold.Gone()) return;
    hold.Raise(true, TTavolinPackageEvent::GroupRemove, nullptr);
}

void TTavolinAssetsPackage::ClearGroup(int AIdx, bool ADeleteInArchive) {
    if (TTavolinAssetsGroup* group = GetGroup(AIdx)) group->Clear(ADeleteInArchive);
}

// The position counts only if the group there has the name that belongs to a standard id.
// Otherwise the group is sought by name: if position 0 holds another group and position 3 the one
// named for id 0, id 0 gives the group at position 3. The current name goes before the older one.
// Positions outside the collection give null, standard ids included.
TTavolinAssetsGroup* TTavolinAssetsPackage::GetGroup(int AIdx) const {
    if (FGroups == nullptr || AIdx < 0 || AIdx >= FGroups->Count()) return nullptr;
    TTavolinAssetsGroup* group = FGroups->Items(AIdx);
    if (AIdx < StandardGroupCount && !IsStandardName(AIdx, group->DisplayName())) {
        Fw::Log::d(Fw::Format("invalid group id <> name correlation found for \"%s\"", StandardGroupName(AIdx)));
        if (TTavolinAssetsGroup* current = GetGroup(std::string(StandardGroupName(AIdx)))) return current;
        return GetGroup(std::string(OlderGroupName(AIdx)));
    }
    return group;
}

TTavolinAssetsGroup* TTavolinAssetsPackage::GetGroup(const std::string& ADescr) const {
    const int index = GetGroupIndex(ADescr);
    return index >= 0 ? FGroups->Items(index) : nullptr;
}

// Exact comparison, first match in collection order, -1 when there is none.
int TTavolinAssetsPackage::GetGroupIndex(const std::string& ADescr) const {
    if (FGroups == nullptr) return -1;
    for (int i = 0; i < FGroups->Count(); ++i)
        if (FGroups->Items(i)->DisplayName() == ADescr) return i;
    return -1;
}

int TTavolinAssetsPackage::GetGroupIndex(const TTavolinAssetsGroup* AGroup) const {
    if (FGroups == nullptr) return -1;
    for (int i = 0; i < FGroups->Count(); ++i)
        if (FGroups->Items(i) == AGroup) return i;
    return -1;
}

// The first group in collection order whose class supports the extension. The extension is lowered
// here, so callers may pass it in any case.
TTavolinAssetsGroup* TTavolinAssetsPackage::GetGroupByExtension(const std::string& AExt) const {
    if (FGroups == nullptr) return nullptr;
    const std::string ext = Fw::LowerCase(AExt);
    for (int i = 0; i < FGroups->Count(); ++i) {
        TTavolinAssetsGroup* group = FGroups->Items(i);
        if (group->AssetClass() != nullptr && group->AssetClass()->IsExtensionSupported(ext)) return group;
    }
    return nullptr;
}

// Raises no event of the package itself; SetGroups and Assign wrap it in theirs. Null empties the
// collection but keeps it, and the standard groups do not come back by themselves.
void TTavolinAssetsPackage::TakeGroups(TTavolinAssetsGroupCollection* AValue) {
    if (FGroups == nullptr) return;
    if (AValue == nullptr) {
        FGroups->Clear();
        return;
    }
    FGroups->Assign(AValue);
}

void TTavolinAssetsPackage::SetGroups(TTavolinAssetsGroupCollection* AValue) {
    const TTavolinAssetsHold hold(this);
    if (!hold.Raise(false, TTavolinPackageEvent::GroupAssign, FGroups.get())) return;
    if (FGroups == nullptr) {
        Initialize();
        if (hold.Gone()) return;
    }
    // Setting the package's own collection must not assign it to itself, yet it still raises both
    // events.
    if (AValue != FGroups.get()) {
        TakeGroups(AValue);
        if (hold.Gone()) return;
    }
    hold.Raise(true, TTavolinPackageEvent::GroupAssign, FGroups.get());
}

// Deletes the archive's entries if asked, then frees the groups, whose own clear leaves the
// archive alone. The collection stays but is empty, without the standard groups, until Initialize
// runs again; the load methods rely on that order.
void TTavolinAssetsPackage::Clear(bool ADeleteInArchive) {
    const TTavolinAssetsHold hold(this);
    if (!hold.Raise(false, TTavolinPackageEvent::PackageClear, this)) return;
    if (ADeleteInArchive && FArchive != nullptr) {
        // Written anew: an archive without entries, which every reader
        // reads as empty, and none of the old bytes.
        TTavolinArchiveUpdate update(FArchive);
        FArchive->WriteAnew();
        for (const std::string& name : FArchive->FileNames()) FArchive->DeleteFile(name);
        update.Commit();
    }
    if (FGroups != nullptr) {
        // The groups going raise their own events.
        FGroups->Clear();
        if (hold.Gone()) return;
    }
    hold.Raise(true, TTavolinPackageEvent::PackageClear, this);
}

// Takes over the id, the name and the groups. The file name and the archive of this package stay
// as they are. Because the id is copied too, a search by id in the manager finds whichever of the
// two packages comes first.
void TTavolinAssetsPackage::Assign(Fw::TPersistent* ASource) {
    auto* source = dynamic_cast<TTavolinAssetsPackage*>(ASource);
    if (source == nullptr) {
        const TTavolinAssetsHold hold(this);
        if (!hold.Raise(false, TTavolinPackageEvent::PackageAssign, ASource)) return;
        Fw::TCollectionItem::Assign(ASource);
        return;
    }
    // The source is read after the handlers, which may free it too.
    const TTavolinAssetsHold held(source, true);
    const TTavolinAssetsHold hold(this);
    // Either package may go in a handler, and the steps below need both, so each step asks for the
    // two together.
    const auto gone = [&] { return hold.Gone() || held.Gone(); };
    if (!hold.Raise(false, TTavolinPackageEvent::PackageAssign, source) || gone()) return;
    FGUID = source->FGUID;
    FDisplayName = source->FDisplayName;
    if (FGroups == nullptr) {
        Initialize();
        if (gone()) return;
    }
    TakeGroups(source->FGroups.get());
    if (gone()) return;
    hold.Raise(true, TTavolinPackageEvent::PackageAssign, source);
}

// ---- asset access

TTavolinAsset* TTavolinAssetsPackage::FindAsset(const std::string& AFilename, bool AStrictFilename) const {
    // Only the first group that supports the extension is searched, and nothing is imported. A
    // missing group gives null.
    TTavolinAssetsGroup* group = GetGroupByExtension(Fw::ExtractFileExt(AFilename));
    return group != nullptr ? group->FindAssetByFilename(AFilename, AStrictFilename) : nullptr;
}

// Puts the file into the group for its extension and adds that group if the package lacks it. The
// hold spans both steps, so a package freed while the group is added ends in null.
TTavolinAsset* TTavolinAssetsPackage::AddAssetFromFile(const std::string& AFilename) {
    const std::string ext = Fw::LowerCase(Fw::ExtractFileExt(AFilename));
    const TTavolinAssetsHold hold(this);
    return AssetsInternal::AddAssetFromFile(
        GetGroupByExtension(ext), AFilename, ext, "group", [this](TTavolinAssetClass AClass) { return AddGroup(AClass); },
        &hold);
}

// A group number without a group throws, while an id that the group does not have gives null.
TTavolinAsset* TTavolinAssetsPackage::GetAssetFromId(int AGroup, const Fw::TGUID& AId) {
    TTavolinAssetsGroup* group = GetGroup(AGroup);
    if (group == nullptr) throw ETavolinAssetsException(Fw::Format(SInvalidGroupId, AGroup, AId.ToString()));
    return group->GetAssetFromId(AId);
}

// Without an owner the number means a group of the package, with one it means a sub-group of that
// asset. The two methods below for files and streams split the same way.
TTavolinAsset* TTavolinAssetsPackage::GetOwnerAssetFromId(TTavolinAsset* AOwner, int AGroup, const Fw::TGUID& AId) {
    if (AOwner == nullptr) return GetAssetFromId(AGroup, AId);
    return AOwner->GetSubAssetFromId(AGroup, AId);
}

// Finds the file's asset in the group or imports it there. A number without a group throws, unlike
// the method for group names, which gives null for an unknown name.
TTavolinAsset* TTavolinAssetsPackage::GetAssetFromFile(int AGroup, const std::string& AFilename) {
    TTavolinAssetsGroup* group = GetGroup(AGroup);
    if (group == nullptr) throw ETavolinAssetsException(Fw::Format(SInvalidGroupId, AGroup, AFilename));
    if (AGroup < StandardGroupCount && !IsStandardName(AGroup, group->DisplayName())) {
        Fw::Log::d(Fw::Format(
            "invalid group-name correlation detected due to deprecated package - trying to find group \"%s\"",
            StandardGroupName(AGroup)));
        if (GetGroupIndex(std::string(StandardGroupName(AGroup))) >= 0)
            return GetAssetFromFile(std::string(StandardGroupName(AGroup)), AFilename);
        return GetAssetFromFile(std::string(OlderGroupName(AGroup)), AFilename);
    }
    return group->GetAssetFromFile(AFilename, false);
}

TTavolinAsset* TTavolinAssetsPackage::GetAssetFromFile(const std::string& AGroupName, const std::string& AFilename) {
    const int index = GetGroupIndex(AGroupName);
    if (index < 0) return nullptr;
    TTavolinAssetsGroup* group = FGroups->Items(index);
    if (group == nullptr)
        throw ETavolinAssetsException(
            Fw::Format("invalid group name \"%s\" for asset \"%s\" (1)", AGroupName, AFilename));
    if (group->DisplayName() != AGroupName)
        throw ETavolinAssetsException(
            Fw::Format("invalid group name \"%s\" for asset \"%s\" (2)", AGroupName, AFilename));
    return group->GetAssetFromFile(AFilename, false);
}

TTavolinAsset* TTavolinAssetsPackage::GetOwnerAssetFromFile(TTavolinAsset* AOwner, int AGroup,
                                                            const std::string& AFilename) {
    if (AOwner == nullptr) return GetAssetFromFile(AGroup, AFilename);
    TTavolinAssetsGroup* group = AOwner->GetSubGroup(AGroup);
    if (group == nullptr) throw ETavolinAssetsException(Fw::Format(SInvalidGroupId, AGroup, AFilename));
    return group->GetAssetFromFile(AFilename, false);
}

TTavolinAsset* TTavolinAssetsPackage::GetAssetFromStream(int AGroup, const std::string& AFilename,
                                                         Fw::TStream* AStream) {
    TTavolinAssetsGroup* group = GetGroup(AGroup);
    if (group == nullptr) throw ETavolinAssetsException(Fw::Format(SInvalidGroupId, AGroup, AFilename));
    if (AGroup < StandardGroupCount && !IsStandardName(AGroup, group->DisplayName())) {
        Fw::Log::d(Fw::Format(
            "invalid group-name correlation detected due to deprecated package - trying to find group \"%s\"",
            StandardGroupName(AGroup)));
        group = GetGroup(std::string(StandardGroupName(AGroup)));
        if (group == nullptr) group = GetGroup(std::string(OlderGroupName(AGroup)));
        if (group == nullptr) return nullptr;
    }
    return group->GetAssetFromStream(AFilename, AStream, false);
}

TTavolinAsset* TTavolinAssetsPackage::GetOwnerAssetFromStream(TTavolinAsset* AOwner, int AGroup,
                                                              const std::string& AFilename, Fw::TStream* AStream) {
    if (AOwner == nullptr) return GetAssetFromStream(AGroup, AFilename, AStream);
    TTavolinAssetsGroup* group = AOwner->GetSubGroup(AGroup);
    if (group == nullptr) throw ETavolinAssetsException(Fw::Format(SInvalidGroupId, AGroup, AFilename));
    return group->GetAssetFromStream(AFilename, AStream, false);
}

// Walks a path of the form group/id/file, where group/id pairs may repeat for sub-groups.
// "G/id/asset.json" ends at the first asset. "G/id/S/id2/asset.json" has 5 parts: the first round
// moves on by 2, and the second finds id2 with exactly 3 parts left. Parts that do not work out
// this way give null.
TTavolinAsset* TTavolinAssetsPackage::FindAssetByArchivePath(const std::string& APath) const {
    const std::vector<std::string> parts = AssetsInternal::SplitPath(APath);
    if (parts.size() < 3) return nullptr;
    TTavolinAssetsGroup* group = GetGroup(parts[0]);
    std::size_t at = 0;
    while (group != nullptr) {
        Fw::TGUID id;
        try {
            id = Fw::TGUID::Create(parts[at + 1]);
        } catch (const Fw::Exception&) {
            // A part that is no id makes the path one without an asset, not an error.
            return nullptr;
        }
        TTavolinAsset* asset = group->GetAssetFromId(id);
        if (asset == nullptr || parts.size() - at <= 3) return asset;
        at += 2;
        // A further round reads a group, an id and a file name. With 4 parts in all only 2 are
        // left here, so the path names no asset.
        if (parts.size() - at < 3) return nullptr;
        group = asset->GetSubGroup(parts[at]);
    }
    return nullptr;
}

void TTavolinAssetsPackage::SetUserLoadOptions(const TTavolinLoadOptions& AOpts) {
    FUserLoadOptions = AOpts;
    // Kept apart from the options, because options equal to the defaults must still count as set
    // by the user.
    FUserLoadOptionsSet = true;
}

void TTavolinAssetsPackage::UnsetUserLoadOptions() {
    FUserLoadOptionsSet = false;
    FUserLoadOptions = TTavolinLoadOptions();
}

std::int64_t TTavolinAssetsPackage::GetSize() const {
    std::int64_t size = static_cast<std::int64_t>(sizeof(*this));
    if (FGroups != nullptr) {
        size += static_cast<std::int64_t>(sizeof(TTavolinAssetsGroupCollection));
        for (int i = 0; i < FGroups->Count(); ++i) size += FGroups->Items(i)->GetSize();
    }
    return size;
}

std::string TTavolinAssetsPackage::Log() const {
    std::string r = Fw::Format("%s (%s)\r\n", FDisplayName, FFilename);
    if (FGroups != nullptr)
        for (int i = 0; i < FGroups->Count(); ++i) r += FGroups->Items(i)->Log("    ");
    return r;
}

// ---- files and archives

std::string TTavolinAssetsPackage::ResolvePlaceholder(const std::string& AText) {
    // The names are matched in any case. Each folder is given with a trailing delimiter, so a file
    // name can follow the closing brace directly.
    const std::string key = Fw::UpperCase(AText);
    auto folder = [](const std::string& APath) { return Fw::IncludeTrailingPathDelimiter(APath); };
    if (key == "{HOME}") return folder(Fw::TPath::GetHomePath());
    if (key == "{ASSETS}") return folder(Fw::TPath::Combine(Fw::TPath::GetHomePath(), "assets"));
    if (key == "{DOCS}") return folder(Fw::TPath::GetDocumentsPath());
    if (key == "{LIB}") return folder(Fw::TPath::GetLibraryPath());
    if (key == "{PUBLIC}") return folder(Fw::TPath::GetPublicPath());
    if (key == "{DOWNLOADS}") return folder(Fw::TPath::GetDownloadsPath());
    if (key == "{SHARED_DOCS}") return folder(Fw::TPath::GetSharedDocumentsPath());
    if (key == "{SHARED_DOWNLOADS}") return folder(Fw::TPath::GetSharedDownloadsPath());
    // Unknown text comes back unchanged, which is how ExpandFilename tells that there is nothing
    // to replace.
    return AText;
}

// Scans for "{" and replaces each known placeholder by its folder; unknown ones stay in the text.
// In "x{HOME}y" the brace is found at 1 and its end at 6, so 6 characters are looked up.
std::string TTavolinAssetsPackage::ExpandFilename(const std::string& AName) {
    std::string s = AName;
    std::size_t i = 0;
    while (i < s.size()) {
        if (s[i] != '{') {
            ++i;
            continue;
        }
        std::size_t j = s.find('}', i + 1);
        // Without a closing brace the rest of the text is taken as the placeholder. It resolves to
        // nothing known, and the scan ends behind it.
        if (j == std::string::npos) j = s.size() - 1;
        const std::string placeholder = s.substr(i, j - i + 1);
        const std::string folder = ResolvePlaceholder(placeholder);
        if (folder == placeholder) {
            i = j + 1;
            continue;
        }
        // Every occurrence; the scan goes on at the folder's first character.
        std::string replaced;
        std::size_t from = 0;
        for (;;) {
            const std::size_t at = s.find(placeholder, from);
            if (at == std::string::npos) break;
            replaced += s.substr(from, at - from);
            replaced += folder;
            from = at + placeholder.size();
        }
        replaced += s.substr(from);
        s = std::move(replaced);
        // A folder made of braces would be scanned forever: go past it.
        if (folder.find('{') != std::string::npos) i += folder.size();
    }
    return UseBackslashes(s);
}

// The result follows TPath::ToNativePath, so the separators are those of the platform, whatever
// the method's name suggests.
std::string TTavolinAssetsPackage::UseBackslashes(const std::string& APath) { return Fw::TPath::ToNativePath(APath); }

// Tests by really creating a file and removing it again. O_EXCL makes the open fail instead of
// taking over a file of that name, so an existing "chk.tmp" gives false and is left untouched.
bool TTavolinAssetsPackage::CanWriteToFolder(const std::string& AFolder) {
    const std::string probe = Fw::IncludeTrailingPathDelimiter(AFolder) + "chk.tmp";
    const int fd = ::open(probe.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

// Stores the name as given, with its placeholders, and works on an expanded copy. Then it loads
// the package from there, so setting the property replaces the contents. An empty name is only
// stored, and without a manager nothing is loaded.
void TTavolinAssetsPackage::SetFilename(const std::string& AValue) {
    FFilename = AValue;
    if (AValue.empty()) return;
    std::string name = ExpandFilename(AValue);
    std::string folder = Fw::ExtractFilePath(name);
    // A relative name is taken from the library folder: "packs/a.pak" becomes that folder followed
    // by "packs/a.pak".
    if (folder.empty() || !Fw::TPath::IsPathRooted(folder)) {
        folder = Fw::IncludeTrailingPathDelimiter(Fw::TPath::Combine(Fw::TPath::GetLibraryPath(), folder));
        name = folder + Fw::ExtractFileName(name);
    }
    if (!CanWriteToFolder(folder)) {
        FFilename.clear();
        throw Fw::Exception("Failed to read/write package - missing write-access in folder: " + folder);
    }
    TTavolinAssetsManager* manager = Manager();
    if (manager == nullptr) return;
    if (Fw::FileExists(name)) {
        if (manager->IsDesigning()) {
            // At design time the load runs inside a progress form. The name is captured by value,
            // so the callback has its own copy.
            TProgressForm::Open("Please wait, loading package ...",
                                [this, name](TProgressForm*) { LoadFromFile(name); });
        } else {
            LoadFromFile(name);
        }
    } else if (Fw::DirectoryExists(Fw::ExtractFileDir(name))) {
        // The file does not exist but its folder does: the package is still bound to an archive of
        // that name and gets its standard groups.
        LoadFromFile(name);
    }
}

// Makes the archive on first use and keeps it until Close. A package without a file name gets one
// in memory under its display name.
TTavolinArchiveReference* TTavolinAssetsPackage::Archive() {
    if (FArchive != nullptr) return FArchive;
    TTavolinAssetsManager* manager = Manager();
    if (manager == nullptr) throw Fw::Exception("missing assets manager reference in package");
    if (manager->Archives() == nullptr) throw Fw::Exception("missing archive references in assets manager");
    if (FFilename.empty())
        FArchive = manager->Archives()->CreateArchiveInMemory(FDisplayName);
    else
        FArchive = manager->Archives()->CreateArchiveByFilename(FFilename);
    return FArchive;
}

void TTavolinAssetsPackage::Close() {
    if (FArchive == nullptr) return;
    TTavolinArchiveReference* archive = FArchive;
    // The member is cleared before the reference is given up, so nothing reached from DecRef finds
    // the old archive in the package.
    FArchive = nullptr;
    archive->DecRef();
}

// Replaces the contents of the package by those of the file. The order matters: the old archive is
// let go and the groups cleared, then the new archive is read, and last Initialize adds the
// standard groups it lacked. After each step that can raise events the hold is asked again.
void TTavolinAssetsPackage::LoadFromFile(const std::string& AFilename) {
    const std::string filename = AFilename;
    const TTavolinAssetsHold hold(this);
    if (!hold.Raise(false, TTavolinPackageEvent::PackageLoad, this)) return;
    Close();
    Clear(false);
    if (hold.Gone()) return;
    // A stored name that expands to the file keeps its placeholders. One that does not is
    // replaced: "packs/a.pak", loaded from the library folder, becomes the full path.
    if (ExpandFilename(FFilename) != filename) FFilename = filename;
    TTavolinAssetsManager* manager = Manager();
    if (manager == nullptr) throw Fw::Exception("missing assets manager reference in package on loading from file");
    if (manager->Archives() == nullptr)
        throw Fw::Exception("missing archive references in assets manager on loading from file");
    FArchive = manager->Archives()->CreateArchiveByFilename(filename);
    LoadArchiveContents();
    if (hold.Gone()) return;
    Initialize();
    if (hold.Gone()) return;
    hold.Raise(true, TTavolinPackageEvent::PackageLoad, this);
}

// Takes the same steps as LoadFromFile, with an archive named after the display name. The file
// name of the package is not changed.
void TTavolinAssetsPackage::LoadFromStream(Fw::TStream& AStream) {
    const TTavolinAssetsHold hold(this);
    if (!hold.Raise(false, TTavolinPackageEvent::PackageLoad, this)) return;
    Close();
    Clear(false);
    if (hold.Gone()) return;
    TTavolinAssetsManager* manager = Manager();
    if (manager == nullptr)
        throw Fw::Exception("missing assets manager reference in package on loading from stream");
    if (manager->Archives() == nullptr)
        throw Fw::Exception("missing archive references in assets manager on loading from stream");
    FArchive = manager->Archives()->CreateArchiveByStream(FDisplayName, &AStream);
    LoadArchiveContents();
    if (hold.Gone()) return;
    Initialize();
    if (hold.Gone()) return;
    hold.Raise(true, TTavolinPackageEvent::PackageLoad, this);
}

// Goes through the entries of the archive, finds or makes the group for the first folder of each,
// and loads an asset for each asset descriptor. Needs an archive and a group collection, and
// returns without doing anything if one is missing.
void TTavolinAssetsPackage::LoadArchiveContents() {
    if (FArchive == nullptr || FGroups == nullptr) return;
    // Adding groups and assets raises the events: the archive stays until
    // the hold closes, after it.
    const TTavolinAssetsHold hold(this);
    // Open for the whole load: each lookup and read below would otherwise
    // open the archive and read its directory again.
    FArchive->Open();
    struct TClose {
        TTavolinArchiveReference* Archive;
        // A destructor must be allowed to throw here: when the load went well, a failing close has
        // to reach the caller. During another exception it must not throw, as that would end the
        // program, so that branch swallows the failure.
        ~TClose() noexcept(false) {
            if (std::uncaught_exceptions() == 0) {
                Archive->Close();
                return;
            }
            try {
                Archive->Close();
            } catch (...) {
                // The load's own failure is the one reported.
            }
        }
    } close{FArchive};
    // A handler may close the package's archive in the middle of the walk and so clear the member;
    // the loop keeps its own pointer.
    TTavolinArchiveReference* archive = FArchive;
    for (const std::string& entry : archive->FileNames()) {
        const std::vector<std::string> parts = AssetsInternal::SplitPath(entry);
        if (parts.empty()) continue;
        // The folder's group, its name compared as the archive compares
        // names: the package's save writes each group's descriptor, which
        // then answers for every spelling of its folder.
        TTavolinAssetsGroup* group = AssetsInternal::FolderGroup(FGroups.get(), parts[0]);
        // Tried in this order: a group already made, the descriptor in the folder, then a standard
        // group's name. A descriptor that cannot be used gives null, so the last attempt still
        // follows.
        if (group == nullptr && archive->FileExists(TTavolinAssetsGroup::GetDescriptorPath(parts[0]))) {
            group = TTavolinAssetsGroup::LoadFromArchive(FGroups.get(), archive, parts[0]);
            AssetsInternal::NameByFolder(group, parts[0]);
        }
        // A standard group's folder that lost its descriptor is still that
        // group: the package makes the group anyway and saves its descriptor
        // there, so what the folder holds is read now, as it would be from
        // the saved package.
        if (group == nullptr)
            for (int id = 0; id < StandardGroupCount && group == nullptr; ++id)
                if (TTavolinAssetClass cls = StandardAssetClass(id);
                    cls != nullptr && Fw::SameText(cls->GetGroupDescr(), parts[0]))
                    group = AddGroup(cls);
        // Asked before the null test, as AddGroup also gives null when the package went; then the
        // whole walk must end, not just this entry.
        if (hold.Gone()) return;
        if (group == nullptr) continue;
        // Only "group/id/asset.json" starts an asset here. Payload entries and the deeper paths of
        // sub-groups, such as "G/id/S/id2/asset.json" with its 5 parts, are passed over in this
        // walk.
        if (parts.size() == 3 && parts[2] == "asset.json")
            TTavolinAsset::LoadFromArchive(archive, group, parts[0] + "/" + parts[1]);
        if (hold.Gone()) return;
    }
}

// Writes nothing when the package has no archive, so a package filled in memory must have called
// Archive() before it can be saved.
void TTavolinAssetsPackage::SaveToFile(const std::string& AFilename) {
    if (FArchive == nullptr) return;
    // A handler that frees the package (or its manager) during the store
    // ends it: the file stays as it was.
    const TTavolinAssetsHold hold(this);
    FArchive->SaveToFile(this, AFilename);
}

void TTavolinAssetsPackage::SaveToStream(Fw::TStream& AStream) {
    if (FArchive == nullptr) return;
    const TTavolinAssetsHold hold(this);
    FArchive->SaveToStream(this, AStream);
}

// Runs the whole of SetFilename again, which reloads the contents from the file. A package without
// a file name stays as it is.
void TTavolinAssetsPackage::Refresh() {
    if (!FFilename.empty()) SetFilename(FFilename);
}

void TTavolinAssetsPackage::RegisterClass() {
    Fw::TClassBuilder<TTavolinAssetsPackage>(SUnit)
        .Property("DisplayName", &TTavolinAssetsPackage::GetDisplayName, &TTavolinAssetsPackage::SetDisplayName)
        .Default(std::string())
        .Property("Groups", &TTavolinAssetsPackage::Groups, &TTavolinAssetsPackage::SetGroups)
        .Property("Filename", &TTavolinAssetsPackage::Filename, &TTavolinAssetsPackage::SetFilename)
        .Default(std::string())
        .Event("OnModifyBefore", &TTavolinAssetsPackage::OnModifyBefore)
        .Event("OnModifyAfter", &TTavolinAssetsPackage::OnModifyAfter);
}

// ---------------------------------------------------------------------------
// TTavolinAssetsPackageCollection

TTavolinAssetsPackageCollection::TTavolinAssetsPackageCollection(Fw::TPersistent* AOwner)
    : Fw::TOwnedCollection(AOwner, TTavolinAssetsPackage::ClassInfo()) {}

void TTavolinAssetsPackageCollection::RegisterClass() { Fw::TClassBuilder<TTavolinAssetsPackageCollection>{SUnit}; }

// ---------------------------------------------------------------------------
// TTavolinAssetsManager

TTavolinAssetsManager::TTavolinAssetsManager(Fw::TComponent* AOwner)
    : Fw::TComponent(AOwner),
      FArchives(std::make_unique<TTavolinArchiveReferences>(this)),
      FPackages(Fw::Create<TTavolinAssetsPackageCollection>(this)) {}

TTavolinAssetsManager::~TTavolinAssetsManager() = default;

// The packages go first, since each gives its archive reference back on closing, and the
// references must still exist then. Once the pointers are reset, the methods that test FPackages
// for null do nothing.
void TTavolinAssetsManager::BeforeDestruction() {
    if (FPackages != nullptr) FPackages->Clear();
    FPackages.reset();
    FArchives.reset();
    Fw::TComponent::BeforeDestruction();
}

// Null empties the collection. Setting the manager's own collection is ignored, as it would be
// assigned to itself.
void TTavolinAssetsManager::SetPackages(TTavolinAssetsPackageCollection* AValue) {
    if (FPackages == nullptr || AValue == FPackages.get()) return;
    if (AValue == nullptr)
        FPackages->Clear();
    else
        FPackages->Assign(AValue);
}

void TTavolinAssetsManager::Refresh() {
    if (FPackages == nullptr) return;
    // The packages' handlers may free any package, or the manager: every
    // package is held through the walk, and one that went is passed over.
    const THold manager(this);
    // Closed in the reverse order of their opening.
    struct THeld {
        std::vector<std::unique_ptr<TTavolinAssetsHold>> Holds;
        // A vector does not promise the order in which it destroys its elements, so they are taken
        // off from the back: holds 0, 1, 2 close as 2, 1, 0.
        ~THeld() {
            while (!Holds.empty()) Holds.pop_back();
        }
    } held;
    std::vector<TTavolinAssetsPackage*> packages;
    packages.reserve(static_cast<std::size_t>(FPackages->Count()));
    held.Holds.reserve(packages.capacity());
    for (int i = 0; i < FPackages->Count(); ++i) {
        packages.push_back(FPackages->Items(i));
        // True holds the package even if it has no handlers itself, because a handler of another
        // package may free it.
        held.Holds.push_back(std::make_unique<TTavolinAssetsHold>(packages.back(), true));
    }
    // Walks the copied list, not the collection, which shrinks when a handler frees a package. The
    // holds have the same positions as the packages, so index i asks about the right one.
    for (std::size_t i = 0; i < packages.size() && !manager.Gone(); ++i)
        if (!held.Holds[i]->Gone()) packages[i]->Refresh();
}

std::int64_t TTavolinAssetsManager::GetSize() const {
    if (FPackages == nullptr) return 0;
    std::int64_t size = static_cast<std::int64_t>(sizeof(*this) + sizeof(TTavolinAssetsPackageCollection));
    for (int i = 0; i < FPackages->Count(); ++i) size += FPackages->Items(i)->GetSize();
    return size;
}

// Names are not checked for duplicates; the searches by name give the first package that matches.
// The call of Initialize finds the groups already made on construction and only adds missing ones.
TTavolinAssetsPackage* TTavolinAssetsManager::AddEmptyPackage(const std::string& ADescr) {
    if (FPackages == nullptr) return nullptr;
    auto* package = FPackages->AddItem<TTavolinAssetsPackage>();
    package->SetDisplayName(ADescr);
    package->Initialize();
    return package;
}

// Gives the first match or -1. Packages that were assigned from one another share an id, so the
// order in the collection decides between them.
int TTavolinAssetsManager::GetPackageIndex(const Fw::TGUID& AGUID) const {
    if (FPackages == nullptr) return -1;
    for (int i = 0; i < FPackages->Count(); ++i)
        if (FPackages->Items(i)->GUID() == AGUID) return i;
    return -1;
}

int TTavolinAssetsManager::GetPackageIndex(const std::string& ADescr) const {
    if (FPackages == nullptr) return -1;
    for (int i = 0; i < FPackages->Count(); ++i)
        if (FPackages->Items(i)->DisplayName() == ADescr) return i;
    return -1;
}

TTavolinAssetsPackage* TTavolinAssetsManager::GetPackage(const Fw::TGUID& AGUID) const {
    const int index = GetPackageIndex(AGUID);
    return index >= 0 ? FPackages->Items(index) : nullptr;
}

TTavolinAssetsPackage* TTavolinAssetsManager::GetPackage(const std::string& ADescr) const {
    const int index = GetPackageIndex(ADescr);
    return index >= 0 ? FPackages->Items(index) : nullptr;
}

// Removes just the first package that matches. One that is held leaves the collection now and is
// freed when its last hold closes.
void TTavolinAssetsManager::RemovePackage(const Fw::TGUID& AGUID) { Fw::Free(GetPackage(AGUID)); }

void TTavolinAssetsManager::RemovePackage(const std::string& ADescr) { Fw::Free(GetPackage(ADescr)); }

void TTavolinAssetsManager::ClearPackages() {
    if (FPackages != nullptr) FPackages->Clear();
}

// Adds a package named after the file, without its folder, and loads it. The name goes straight to
// LoadFromFile, without the expansion of placeholders and the test for write access that
// SetFilename makes.
TTavolinAssetsPackage* TTavolinAssetsManager::LoadPackageFromFile(const std::string& AFilename) {
    if (FPackages == nullptr) return nullptr;
    TTavolinAssetsPackage* package = AddEmptyPackage(Fw::ExtractFileName(AFilename));
    package->LoadFromFile(AFilename);
    return package;
}

void TTavolinAssetsManager::RegisterClass() {
    Fw::TClassBuilder<TTavolinAssetsManager>(SUnit)
        .Property("LOD", &TTavolinAssetsManager::LOD, &TTavolinAssetsManager::SetLOD)
        .Property("Packages", &TTavolinAssetsManager::Packages, &TTavolinAssetsManager::SetPackages);
}

}  // namespace Tavolin

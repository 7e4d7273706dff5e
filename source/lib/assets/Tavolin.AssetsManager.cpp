/*
 * Turns files and streams into assets and keeps them as entries of a package's archive. A
 * registry, filled by Initialize and emptied by Finalize, ties each asset class to a group id and
 * file extensions, so both imports and loads depend on Initialize having run. An import creates
 * the asset through its class, lets it read the data and store itself, and then puts it into the
 * group. A load goes the other way: the descriptor names the class, the new asset joins its group,
 * reads its payload, and the walk goes on into its sub-assets. Textures may put off decoding until
 * their bitmap is asked for, and inventories, skill systems and dialogue systems are built on
 * first use.
 */
#include "lib/assets/Tavolin.AssetsManager.h"

#include <algorithm>

#include "framework/core/ClassBuilder.h"
#include "framework/graphics/Bitmap.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/IOUtils.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/NetEncoding.h"
#include "framework/rtl/Streams.h"
#include "framework/rtl/SysUtils.h"
#include "lib/context/Tavolin.Context.Texturing.h"
#include "lib/definitions/Tavolin.DefTypes.h"
#include "lib/definitions/Tavolin.Loader.h"
#include "lib/formats/Tavolin.Imaging.DDS.h"
#include "lib/formats/Tavolin.Imaging.TGA.h"
#include "lib/formats/Tavolin.Imaging.h"

namespace Tavolin {

namespace {

constexpr const char* SFilenameEmpty = "AssetsManager.TextureAsset - filename empty";
constexpr const char* SMissingExtension = "AssetsManager.TextureAsset exception - missing file extension `%s`";
constexpr const char* SInvalidExtension = "AssetsManager.TextureAsset exception - invalid file extension `%s`";
constexpr const char* SUnsupportedFormat = "AssetsManager.TextureAsset - unsupported file format \"%s\"";
constexpr const char* SFailedToLoad = "failed to load texture %s (\"%s\") [%s]";
constexpr const char* SStreamFilenameEmpty = "AssetsManager.AudioAsset - filename empty";
constexpr const char* SStreamInvalidExtension = "AssetsManager.AudioAsset exception - invalid file extension";
constexpr const char* SStreamUnsupported = "AssetsManager.AudioAsset - unsupported file format \"%s\"";
constexpr const char* SManagerInvalidGroupId = "invalid group name \"%d\" for asset \"%s\"";
// This is also the prefix of the class names that ToJSON writes as "Type" and FindAssetClass
// compares on loading. With another value here, descriptors already stored would no longer find
// their class.
constexpr const char* SManagerUnit = "Tavolin.AssetsManager";

// This bounds the temporary buffer of a stream import. A source of 2621440 bytes is copied as
// 1048576, 1048576 and 524288 bytes.
constexpr std::int64_t CopyBlockSize = 1048576;
// Sub-assets nest no deeper than this below a package's asset.
constexpr int MaxAssetNesting = 32;

// The pictures the framework's own decoders read.
bool IsFrameworkPicture(const std::string& AExtension) {
    // The comparison is exact, so the extension must come with its dot and in lower case.
    // DecodePicture lowers it before asking.
    static const char* const known[] = {".bmp", ".gif", ".jpg", ".jpeg", ".png", ".tif", ".tiff"};
    return std::any_of(std::begin(known), std::end(known), [&](const char* e) { return AExtension == e; });
}

// Callers ask this first to choose between DecodeLibraryPicture and the bitmap's own loading. It
// expects lower case as well.
bool IsLibraryPicture(const std::string& AExtension) { return AExtension == ".dds" || AExtension == ".tga"; }

// Decodes a DDS or Targa picture through the image library into ABitmap:
// the first image of the file (a DDS file's top mip level).
void DecodeLibraryPicture(const std::string& AExtension, Fw::TStream& AStream, Fw::TBitmap& ABitmap,
                          const std::string& ASource) {
    // Whatever is not ".dds" is read as Targa, so callers must have checked the extension with
    // IsLibraryPicture before they come here.
    std::unique_ptr<TImageFileFormat> format;
    if (AExtension == ".dds")
        format = std::make_unique<TDDSFileFormat>();
    else
        format = std::make_unique<TTargaFileFormat>();
    TDynImageDataArray images;
    bool loaded = false;
    try {
        loaded = format->LoadFromStream(AStream, images, false);
        // A first image without bytes is not converted. It is reported as an error further down,
        // once the array has been freed.
        if (loaded && !images.empty() && images.front().Size > 0) ImageDataToBitmap(images.front(), ABitmap);
    } catch (...) {
        // The image data is released by an explicit call, so the failing path needs its own call
        // before the exception travels on.
        FreeImageDataArray(images);
        throw;
    }
    // The verdict has to be reached before the array is freed, because it reads the size of the
    // first image.
    const bool empty = !loaded || images.empty() || images.front().Size <= 0;
    FreeImageDataArray(images);
    if (empty) throw EImagingError(Fw::Format("no image data in \"%s\"", ASource));
}

// The extension of a name: from its last "." after the last separator.
std::string ExtensionOf(const std::string& AFilename) { return Fw::ExtractFileExt(AFilename); }

}  // namespace

// ---------------------------------------------------------------------------
// Standard groups

const char* StandardGroupName(int AId) {
    // The position in the table is the group id, in the same order as BuildRegistry enters the
    // classes: id 2 gives "AUDIO". An id out of range gives an empty string, so the result can be
    // used without a null check.
    static const char* const names[] = {"MODEL",    "TEXTURE",   "AUDIO",  "VIDEO",  "MISC",
                                        "DIALOGUE", "INVENTORY", "SCRIPT", "PREFAB", "SKILLS"};
    return AId >= 0 && AId < StandardGroupCount ? names[AId] : "";
}

const char* OlderGroupName(int AId) {
    // The table runs by the same ids as StandardGroupName, so both must change together. Some
    // names differ, such as "TEXTURES" against "TEXTURE" for id 1, while others, such as "AUDIO"
    // for id 2, are alike.
    static const char* const names[] = {"MODELS",    "TEXTURES",  "AUDIO",   "VIDEO",   "MISC",
                                        "DIALOGUES", "INVENTORY", "SCRIPTS", "PREFABS", "SKILLS"};
    return AId >= 0 && AId < StandardGroupCount ? names[AId] : "";
}

// ---------------------------------------------------------------------------
// Asset classes

TTavolinAssetMeta::TTavolinAssetMeta(Fw::TClass AInfo, int AGroupId, std::string AGroupDescr,
                                     std::vector<std::string> AExtensions)
    : FInfo(AInfo), FGroupId(AGroupId), FGroupDescr(std::move(AGroupDescr)), FExtensions(std::move(AExtensions)) {}

std::string TTavolinAssetMeta::QualifiedName() const { return std::string(SManagerUnit) + "." + ShortName(); }

std::string TTavolinAssetMeta::ShortName() const { return std::string(FInfo->ClassName()); }

// The lists hold lower-case extensions with their dot, and the comparison is exact: ".png" is
// found, "png" and ".PNG" are not. Lowering the case is the caller's part.
bool TTavolinAssetMeta::IsExtensionSupported(const std::string& AExt) const {
    return std::find(FExtensions.begin(), FExtensions.end(), AExt) != FExtensions.end();
}

bool TTavolinAssetMeta::InheritsFrom(const TTavolinAssetMeta* AClass) const {
    return AClass != nullptr && FInfo->InheritsFrom(AClass->Info());
}

TTavolinAsset* TTavolinAssetMeta::ImportFromFile(TTavolinAssetsGroup* AGroup, const std::string& AFilename,
                                                 TAssetImportFlags AFlags) const {
    // The stream lives only as long as this call, so an asset must have copied whatever it needs
    // from it by the time its import returns.
    Fw::TFileStream file(Fw::TPath::ToNativePath(AFilename), Fw::fmOpenRead | Fw::fmShareDenyNone);
    return ImportFromStream(AGroup, AFilename, &file, AFlags);
}

TTavolinAsset* TTavolinAssetMeta::ImportFromStream(TTavolinAssetsGroup* AGroup, const std::string& AFilename,
                                                   Fw::TStream* AStream, TAssetImportFlags AFlags) const {
    if (AGroup == nullptr || AStream == nullptr) return nullptr;
    // The asset knows its group from its creation, though it is not in the group's table yet. That
    // lets it work out its archive path and store itself during the import.
    TTavolinAsset* asset = Create(AGroup);
    try {
        asset->ImportFromStream(AFilename, AStream, AFlags);
    } catch (...) {
        // An import that fails frees the asset before it was ever put into the group, so the group
        // never lists a half-filled one.
        asset->Free();
        throw;
    }
    AssetsInternal::InsertQuietly(AGroup, asset);
    return asset;
}

namespace {

// The base class: no group, no extensions, no instances.
class TBaseAssetMeta : public TTavolinAssetMeta {
public:
    // The group id of -1 marks the class as one without instances: LoadAssetAt turns away a
    // descriptor whose class has a negative id, so Create is not reached from there.
    TBaseAssetMeta() : TTavolinAssetMeta(TTavolinAsset::ClassInfo(), -1, "", {}) {}
    TTavolinAsset* Create(TTavolinAssetsGroup*) const override {
        throw ETavolinAssetsException("cannot create an asset of the abstract class TTavolinAsset");
    }
};

// Serves the asset classes whose import needs no special steps. It adds only the creation of the
// concrete type and leaves the import methods as the base has them.
template <typename T>
class TAssetMetaOf : public TTavolinAssetMeta {
public:
    using TTavolinAssetMeta::TTavolinAssetMeta;
    TTavolinAsset* Create(TTavolinAssetsGroup* AGroup) const override { return Fw::Create<T>(AGroup); }
};

// Texture assets import without a stream as well.
class TTextureAssetMeta : public TAssetMetaOf<TTavolinTextureAsset> {
public:
    using TAssetMetaOf::TAssetMetaOf;
    TTavolinAsset* ImportFromFile(TTavolinAssetsGroup* AGroup, const std::string& AFilename,
                                  TAssetImportFlags AFlags) const override {
        // The file is not opened here. The asset gets its name and a null stream, and
        // DecodePicture opens the file once the bitmap is needed, which may be during this very
        // import if the asset is stored in an archive.
        return ImportFromStream(AGroup, AFilename, nullptr, AFlags);
    }
    TTavolinAsset* ImportFromStream(TTavolinAssetsGroup* AGroup, const std::string& AFilename, Fw::TStream* AStream,
                                    TAssetImportFlags AFlags) const override {
        // Unlike the general import, only a missing group ends the call. A null stream is a valid
        // input for a texture.
        if (AGroup == nullptr) return nullptr;
        TTavolinAsset* asset = Create(AGroup);
        try {
            asset->ImportFromStream(AFilename, AStream, AFlags);
        } catch (...) {
            asset->Free();
            throw;
        }
        AssetsInternal::InsertQuietly(AGroup, asset);
        return asset;
    }
};

// Model assets: the loader puts the definition into a model asset of the
// package itself; the import finds it there.
class TModelAssetMeta : public TAssetMetaOf<TTavolinModelAsset> {
public:
    using TAssetMetaOf::TAssetMetaOf;
    TTavolinAsset* ImportFromStream(TTavolinAssetsGroup* AGroup, const std::string& AFilename, Fw::TStream* AStream,
                                    TAssetImportFlags AFlags) const override {
        // The package may be null, in which case there is no archive to store into, but a group
        // and a stream are required.
        if (AGroup == nullptr || AStream == nullptr) return nullptr;
        TTavolinAssetsPackage* package = AGroup->PackageOrNull();
        // The loader stores the asset it fills, and the import stores it
        // again: one change of the archive, which writes the asset once.
        TTavolinArchiveReference* archive = package != nullptr ? package->Archive() : nullptr;
        TTavolinArchiveUpdate update(archive);
        TTavolinModelAsset::LoadModelDefinition(*AStream, package, AFilename);
        // The result is an asset that the group already holds, so there is no creation and no
        // insertion here as in the other imports. Only the last component of the name is searched
        // for.
        TTavolinAsset* found = AGroup->FindAssetByFilename(Fw::ExtractFileName(AFilename),
                                                           AFlags.Contains(TAssetImportFlag::StrictFileName));
        if (found == nullptr) throw Fw::Exception(Fw::Format("autocreated asset not found for %s", AFilename));
        // If the loader's own store already wrote this payload within the open update, a second
        // save would only repeat the work. It is made only when that did not happen.
        if (archive != nullptr && !archive->WrittenInUpdate(found->GetPayloadPath()))
            found->SaveToArchive(archive, AGroup->GetArchivePath());
        // The exception for a missing asset is thrown before this line, so an import that finds
        // nothing leaves the update uncommitted.
        update.Commit();
        return found;
    }
};

// Owns the class objects. A TTavolinAssetClass handed out elsewhere is a plain pointer into this
// list, so it is valid only until the registry is built again or cleared.
struct TRegistry {
    std::vector<std::unique_ptr<TTavolinAssetMeta>> Classes;  // base first, then ids 0 .. 9
};

TRegistry& Registry() {
    // As a local static it is constructed on first use, so it does not depend on the order in
    // which the globals of different source files are set up.
    static TRegistry registry;
    return registry;
}

// Looks for exactly this class and does not climb to its ancestors. A class derived from a
// registered one, but not registered itself, gives null, as does every class while the registry is
// empty.
TTavolinAssetClass Find(Fw::TClass AInfo) {
    for (const auto& meta : Registry().Classes)
        if (meta->Info() == AInfo) return meta.get();
    return nullptr;
}

void BuildRegistry() {
    // The order of the entries is a contract: the base class takes position 0 and the class with
    // group id n takes position n + 1, which is how StandardAssetClass finds it. Extensions must
    // be entered in lower case with their dot. One that stood in two lists would go to the class
    // with the lower id.
    auto& classes = Registry().Classes;
    classes.clear();
    classes.push_back(std::make_unique<TBaseAssetMeta>());
    classes.push_back(std::make_unique<TModelAssetMeta>(
        TTavolinModelAsset::ClassInfo(), 0, "MODEL",
        std::vector<std::string>{".obj", ".tvx", ".dae", ".stl", ".x3d", ".x3dvz", ".x3dz", ".fbx", ".gltf", ".glb",
                                 ".babylon", ".ply", ".skp"}));
    classes.push_back(std::make_unique<TTextureAssetMeta>(
        TTavolinTextureAsset::ClassInfo(), 1, "TEXTURE",
        std::vector<std::string>{".bmp", ".jpg", ".jpeg", ".dds", ".gif", ".png", ".tif", ".tiff", ".tga"}));
    classes.push_back(std::make_unique<TAssetMetaOf<TTavolinAudioAsset>>(
        TTavolinAudioAsset::ClassInfo(), 2, "AUDIO",
        std::vector<std::string>{".aiff", ".asf", ".asx", ".dls", ".flac", ".fsb", ".it", ".m3u", ".midi", ".mod",
                                 ".mp2", ".mp3", ".ogg", ".pls", ".s3m", ".vag", ".wav", ".wax", ".wma", ".xm",
                                 ".xma"}));
    classes.push_back(std::make_unique<TAssetMetaOf<TTavolinVideoAsset>>(
        TTavolinVideoAsset::ClassInfo(), 3, "VIDEO", std::vector<std::string>{".mp4", ".mpg", ".mpeg"}));
    classes.push_back(std::make_unique<TAssetMetaOf<TTavolinMiscAsset>>(
        TTavolinMiscAsset::ClassInfo(), 4, "MISC", std::vector<std::string>{".txt", ".json", ".xml", ".pdf"}));
    classes.push_back(std::make_unique<TAssetMetaOf<TTavolinDialogueAsset>>(
        TTavolinDialogueAsset::ClassInfo(), 5, "DIALOGUE", std::vector<std::string>{".dlg", ".dia"}));
    classes.push_back(std::make_unique<TAssetMetaOf<TTavolinInventoryAsset>>(
        TTavolinInventoryAsset::ClassInfo(), 6, "INVENTORY", std::vector<std::string>{".iff"}));
    classes.push_back(std::make_unique<TAssetMetaOf<TTavolinScriptAsset>>(
        TTavolinScriptAsset::ClassInfo(), 7, "SCRIPT", std::vector<std::string>{".pas"}));
    classes.push_back(std::make_unique<TAssetMetaOf<TTavolinPrefabAsset>>(
        TTavolinPrefabAsset::ClassInfo(), 8, "PREFAB", std::vector<std::string>{".prefab", ".prefabz"}));
    classes.push_back(std::make_unique<TAssetMetaOf<TTavolinSkillsAsset>>(
        TTavolinSkillsAsset::ClassInfo(), 9, "SKILLS", std::vector<std::string>{".ssf"}));
}

}  // namespace

// Takes a name as QualifiedName builds it. An unknown name gives null, which makes LoadAssetAt
// leave the asset out instead of failing.
TTavolinAssetClass FindAssetClass(const std::string& AQualifiedName) {
    for (const auto& meta : Registry().Classes)
        if (meta->QualifiedName() == AQualifiedName) return meta.get();
    return nullptr;
}

TTavolinAssetClass AssetClassOf(Fw::TClass AClass) { return Find(AClass); }

TTavolinAssetClass StandardAssetClass(int AId) {
    const auto& classes = Registry().Classes;
    // The size check covers calls made before Initialize or after Finalize, when the list is
    // empty. Otherwise id 2 leads to position 3, the audio class, because the base class comes
    // first.
    if (AId < 0 || AId >= StandardGroupCount || classes.size() < StandardGroupCount + 1) return nullptr;
    return classes[static_cast<std::size_t>(AId) + 1].get();
}

// ---------------------------------------------------------------------------
// TTavolinAsset

TTavolinAsset::TTavolinAsset(TTavolinAssetsGroup* AGroup)
    : FGroup(AGroup), FSubGroups(Fw::Create<TTavolinAssetsGroupCollection>(this)), FId(Fw::TGUID::NewGuid()) {}

TTavolinAsset::~TTavolinAsset() = default;

void TTavolinAsset::BeforeDestruction() {
    // The sub-groups point back to this asset as their owner, so they go while it is still whole,
    // before any destructor has run. From here on FSubGroups is null, which the sub-group methods
    // check for.
    FSubGroups.reset();
    Fw::TPersistent::BeforeDestruction();
}

TTavolinAssetClass TTavolinAsset::AssetClass() const { return ClassRef(); }

void TTavolinAsset::SetId(const Fw::TGUID& AValue) {
    // Setting the same id again is not a change, and the group hears nothing of it.
    if (AValue == FId) return;
    // The group must be told before the field changes, while the asset can still be identified by
    // its old id.
    if (FGroup != nullptr) FGroup->IdChanging(this);
    FId = AValue;
}
TTavolinAssetClass TTavolinAsset::ClassRef() { return Find(ClassInfo()); }

TTavolinAssetsPackage* TTavolinAsset::Package() const { return FGroup != nullptr ? FGroup->PackageOrNull() : nullptr; }

// Builds the asset's folder as the group's path, a slash and the id, or the id alone without a
// group. The path is worked out on each call, so a change of the id also changes where the asset
// looks for its entries.
std::string TTavolinAsset::GetArchivePath() const {
    const std::string id = FId.ToString();
    return FGroup != nullptr ? FGroup->GetArchivePath() + "/" + id : id;
}

// Only the last component of the file name goes in: with the name "wood/oak.png" the payload lies
// in the asset's folder as "oak.png".
std::string TTavolinAsset::GetPayloadPath() const { return GetArchivePath() + "/" + Fw::ExtractFileName(FFilename); }

void TTavolinAsset::WriteEntry(TTavolinArchiveReference* AArchive, const std::string& AName, Fw::TStream& AData) {
    AArchive->WriteEntry(AName, AData);
}

void TTavolinAsset::WriteEntry(TTavolinArchiveReference* AArchive, const std::string& AName, const void* AData,
                               std::size_t ASize) {
    AArchive->WriteEntry(AName, AData, ASize);
}

void TTavolinAsset::WriteJSONEntry(TTavolinArchiveReference* AArchive, const std::string& AName,
                                   const Fw::TJSONObject& AValue) {
    std::string text;
    AValue.WriteCompact(text, true);
    WriteEntry(AArchive, AName, text.data(), text.size());
}

// Writes the group's descriptor if the folder has none, then the asset's own descriptor, then its
// sub-groups. Classes with a payload call this from their own version and add the payload
// afterwards, inside an update of their own on the same archive.
void TTavolinAsset::SaveToArchive(TTavolinArchiveReference* AArchive, const std::string& AFolder) {
    if (AArchive == nullptr) return;
    TTavolinArchiveUpdate update(AArchive);
    if (FGroup != nullptr && !AArchive->FileExists(TTavolinAssetsGroup::GetDescriptorPath(AFolder)))
        FGroup->SaveToArchive(AArchive);
    const std::string path = GetDescriptorPath(GetArchivePath());
    std::unique_ptr<Fw::TJSONObject> descriptor = ToJSON();
    // The path belongs to the stored descriptor only. ToJSON does not supply it, and FromJSON does
    // not read it.
    descriptor->AddPair("path", path);
    WriteJSONEntry(AArchive, path, *descriptor);
    for (int i = 0; i < FSubGroups->Count(); ++i) FSubGroups->Items(i)->SaveToArchive(AArchive);
    update.Commit();
}

// The base class has no payload. LoadAssetAt calls this for each asset it adds, and the classes
// that read their data at load time override it.
void TTavolinAsset::LoadPayload(TTavolinArchiveReference*, const std::string&) {}

namespace {

// Joins the first ACount parts with slashes: "P", "S" and "asset.json" with a count of 2 give
// "P/S". A count beyond the end stops at the last part.
std::string JoinName(const std::vector<std::string>& AParts, std::size_t ACount) {
    std::string r;
    for (std::size_t i = 0; i < ACount && i < AParts.size(); ++i) {
        if (i > 0) r += '/';
        r += AParts[i];
    }
    return r;
}

// The descriptor entry as a JSON object; "failed to load asset - invalid
// descriptor" when it is not one.
std::unique_ptr<Fw::TJSONObject> ReadDescriptor(TTavolinArchiveReference* AArchive, const std::string& AName,
                                                bool ARaise) {
    Fw::TMemoryStream data;
    Fw::TZipHeader header;
    AArchive->ReadToStream(AName, &data, header);
    // Descriptors are single-byte text: a byte above 127 stands for the
    // character of that code.
    std::string text;
    text.reserve(static_cast<std::size_t>(data.Size()));
    const auto* bytes = static_cast<const std::uint8_t*>(data.Memory());
    for (std::int64_t i = 0; i < data.Size(); ++i) {
        const std::uint8_t b = bytes[i];
        // Bytes below 0x80 are the same in UTF-8 and pass unchanged.
        if (b < 0x80) {
            text += static_cast<char>(b);
        } else {
            // The other bytes become two UTF-8 bytes, which is enough for codes up to 0xFF. For
            // 0xE9 the top two bits give 0xC0 + 3 = 0xC3 and the low six bits give 0x80 + 0x29 =
            // 0xA9.
            text += static_cast<char>(0xC0 | (b >> 6));
            text += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    std::unique_ptr<Fw::TJSONValue> value = Fw::TJSONValue::ParseJSONValue(text);
    // Text that does not parse and valid JSON that is not an object, such as an array, are treated
    // alike: an exception with ARaise, null without it.
    if (value == nullptr || !value->Is<Fw::TJSONObject>()) {
        if (ARaise) throw ETavolinAssetsException(Fw::Format("failed to load asset - invalid descriptor \"%s\"", AName));
        return nullptr;
    }
    // The cast is covered by the type check above. Ownership moves over with release(), so the
    // object has one owner throughout.
    return std::unique_ptr<Fw::TJSONObject>(static_cast<Fw::TJSONObject*>(value.release()));
}

// Declared ahead because loading an asset and loading its sub-assets call each other.
TTavolinAsset* LoadAssetAt(TTavolinArchiveReference* AArchive, TTavolinAssetsGroup* AGroup,
                           const std::string& AFolder, int ADepth);

// The sub-assets below the asset in AFolder.
void LoadSubAssets(TTavolinAsset* AAsset, TTavolinArchiveReference* AArchive, const std::string& AFolder,
                   int ADepth) {
    // The walk goes by the number of path parts. For the folder "P/A", n is 2: "P/A/S/asset.json"
    // has n + 2 parts and "P/A/S/{Y}/asset.json" has n + 3, and in both of them parts[n] is the
    // sub-group's folder "S".
    const std::vector<std::string> folder = AssetsInternal::SplitPath(AFolder);
    const std::size_t n = folder.size();
    for (const std::string& name : AArchive->FileNames(AFolder)) {
        const std::vector<std::string> parts = AssetsInternal::SplitPath(name);
        // P/S/asset.json or P/S/{Y}/asset.json; deeper descriptors belong to
        // the sub-asset's own walk.
        if ((parts.size() != n + 2 && parts.size() != n + 3) || parts.back() != "asset.json") continue;
        // Compares whole parts, so "P/AB/S/asset.json" does not count as lying below "P/A". The
        // length check before it guarantees that parts is longer than folder, which this
        // comparison and parts[n] rely on.
        if (!std::equal(folder.begin(), folder.end(), parts.begin())) continue;
        const std::string& subName = parts[n];
        // A group that is already there is used first. Only without one is a group read from its
        // descriptor, and a folder with neither is passed over.
        TTavolinAssetsGroup* sub = AssetsInternal::FolderGroup(AAsset->SubGroups(), subName);
        if (sub == nullptr && AArchive->FileExists(TTavolinAssetsGroup::GetDescriptorPath(subName))) {
            sub = TTavolinAssetsGroup::LoadFromArchive(AAsset->SubGroups(), AArchive, subName);
            AssetsInternal::NameByFolder(sub, subName);
            if (sub != nullptr) sub->SetOwnerAsset(AAsset);
        }
        if (sub == nullptr) continue;
        // Dropping the last part leaves the folder of the sub-asset. A null result is ignored, so
        // one asset that cannot be matched to a class does not keep its siblings from loading,
        // whereas an exception ends the whole walk.
        LoadAssetAt(AArchive, sub, JoinName(parts, parts.size() - 1), ADepth + 1);
    }
}

TTavolinAsset* LoadAssetAt(TTavolinArchiveReference* AArchive, TTavolinAssetsGroup* AGroup,
                           const std::string& AFolder, int ADepth) {
    if (AArchive == nullptr || AGroup == nullptr) return nullptr;
    // Stops the mutual recursion with LoadSubAssets. A top-level asset has depth 0, depth 32 still
    // loads, and depth 33 raises the exception.
    if (ADepth > MaxAssetNesting)
        throw ETavolinAssetsException(Fw::Format("failed to load asset - nested too deeply \"%s\"", AFolder));
    const std::string path = TTavolinAsset::GetDescriptorPath(AFolder);
    if (!AArchive->FileExists(path)) return nullptr;
    std::unique_ptr<Fw::TJSONObject> descriptor = ReadDescriptor(AArchive, path, true);
    // A missing type, an unknown class and the abstract base class all end quietly with null. Only
    // a descriptor that cannot be read as an object is an error.
    const Fw::TJSONValue* type = descriptor->GetValue("Type");
    TTavolinAssetClass cls = type != nullptr ? FindAssetClass(type->Value()) : nullptr;
    if (cls == nullptr || cls->GetGroupId() < 0) return nullptr;
    // A handler of the asset's joining may free the group (or its package):
    // the load of the asset ends there.
    const TTavolinAssetsHold hold(AGroup);
    TTavolinAsset* asset = cls->Create(AGroup);
    bool added = false;
    try {
        asset->SetState(TAssetState::asLoading);
        // The id has to be in place before the asset joins the group, because assets are looked up
        // by it.
        asset->FromJSON(*descriptor);
        // The result decides who owns the asset from here on: once added, it belongs to the
        // group's table, otherwise this function still has to free it.
        added = AGroup->AddAsset(asset);
    } catch (...) {
        asset->Free();
        throw;
    }
    if (hold.Gone()) {
        // Once in the table, it goes with the group.
        if (!added) asset->Free();
        return nullptr;
    }
    if (added) {
        AssetsInternal::LoadPayloadReading(asset, AArchive, AFolder);
    } else {
        // The asset was not taken in, so the one the group holds under the same id is used
        // instead. The id is copied first, because the new asset is gone after Free. The payload
        // of the asset found is not read again, but its sub-assets are still walked.
        const Fw::TGUID id = asset->Id();
        asset->Free();
        asset = AGroup->GetAssetFromId(id);
        if (asset == nullptr) return nullptr;
    }
    asset->SetState(TAssetState::asLoaded);
    LoadSubAssets(asset, AArchive, AFolder, ADepth);
    return asset;
}

}  // namespace

void AssetsInternal::LoadPayloadReading(TTavolinAsset* AAsset, TTavolinArchiveReference* AArchive,
                                        const std::string& AFolder) {
    // FReading is a count, not a flag, so readings of the same asset may nest. It is lowered on
    // the normal and on the failing way out, so an exception does not leave the asset marked as
    // being read.
    ++AAsset->FReading;
    try {
        AAsset->LoadPayload(AArchive, AFolder);
    } catch (...) {
        --AAsset->FReading;
        throw;
    }
    --AAsset->FReading;
}

void AssetsInternal::SetFilename(TTavolinAsset* AAsset, const std::string& AValue) { AAsset->FFilename = AValue; }

TTavolinAsset* TTavolinAsset::LoadFromArchive(TTavolinArchiveReference* AArchive, TTavolinAssetsGroup* AGroup,
                                              const std::string& AFolder) {
    // Counts the owning assets above the group, so that a load that starts inside a sub-group is
    // held to the same nesting limit. A group owned by a top-level asset gives 1, a group without
    // an owner gives 0.
    int depth = 0;
    for (const TTavolinAsset* owner = AGroup != nullptr ? AGroup->OwnerAsset() : nullptr; owner != nullptr;
         owner = owner->Group() != nullptr ? owner->Group()->OwnerAsset() : nullptr)
        ++depth;
    return LoadAssetAt(AArchive, AGroup, AFolder, depth);
}

TTavolinAssetClass TTavolinAsset::GetSupportedAssetClass(const std::string& AExt) {
    // The search starts at id 0, which leaves out the base class, and the first match wins. The
    // extension must already be in lower case.
    for (int id = 0; id < StandardGroupCount; ++id) {
        TTavolinAssetClass cls = StandardAssetClass(id);
        if (cls != nullptr && cls->IsExtensionSupported(AExt)) return cls;
    }
    return nullptr;
}

// Fills this existing asset through its class's own ImportFromStream. Unlike the import through
// the asset class, it neither creates an asset nor puts one into a group.
void TTavolinAsset::ImportFromFile(const std::string& AFilename, TAssetImportFlags AFlags) {
    Fw::TFileStream file(Fw::TPath::ToNativePath(AFilename), Fw::fmOpenRead);
    ImportFromStream(AFilename, &file, AFlags);
}

void TTavolinAsset::UpdateInArchive() {
    TTavolinAssetsPackage* package = Package();
    // An asset without a package, or whose package has no archive, has nowhere to be stored, and
    // the call ends without an error.
    if (package == nullptr) return;
    TTavolinArchiveReference* archive = package->Archive();
    if (archive == nullptr) return;
    // One update: the archive stays open throughout, and a store that fails
    // leaves it as it was.
    TTavolinArchiveUpdate update(archive);
    SaveToArchive(archive, GetArchivePath());
    update.Commit();
}

std::int64_t TTavolinAsset::GetSize() const {
    // An estimate: the size of the base object plus two bytes for each byte of the file name, so
    // "wood.png" adds 16. Since sizeof goes by the static type, the fields of derived classes are
    // not counted.
    return static_cast<std::int64_t>(sizeof(*this)) + static_cast<std::int64_t>(FFilename.size()) * 2;
}

std::unique_ptr<Fw::TJSONObject> TTavolinAsset::ToJSON() const {
    auto r = std::make_unique<Fw::TJSONObject>();
    const TTavolinAssetClass cls = AssetClass();
    // An asset whose class is not in the registry is still written under its own qualified name,
    // though FindAssetClass would not find it on loading.
    r->AddPair("Type", cls != nullptr ? cls->QualifiedName() : QualifiedClassName());
    r->AddPair("Id", FId.ToString());
    r->AddPair("Version", "1.3");
    // The name is URL-encoded here and decoded in FromJSON, so the two must change together.
    r->AddPair("Filename", Fw::TURLEncoding::Encode(FFilename));
    r->AddPair("Extension", FExtension);
    return r;
}

void TTavolinAsset::FromJSON(const Fw::TJSONObject& AValue) {
    const Fw::TJSONValue* id = AValue.GetValue("Id");
    // The id is the one value a descriptor must have. Without a file name or extension, the asset
    // keeps what it already had in those fields.
    if (id == nullptr) throw Fw::Exception("failed to load asset - id not set");
    SetId(Fw::TGUID::Create(id->Value()));
    if (const Fw::TJSONValue* name = AValue.GetValue("Filename")) FFilename = Fw::TURLEncoding::Decode(name->Value());
    if (const Fw::TJSONValue* ext = AValue.GetValue("Extension")) FExtension = ext->Value();
}

std::string TTavolinAsset::Log(const std::string& AIndent) const {
    std::string r = Fw::Format("%s%s (%s)\r\n", AIndent, FFilename, FExtension);
    // The indent doubles on the way to the sub-groups: two spaces become four. An empty indent
    // stays empty.
    for (int i = 0; i < FSubGroups->Count(); ++i) r += FSubGroups->Items(i)->Log(AIndent + AIndent);
    return r;
}

// ---- sub-groups

TTavolinAssetsGroup* TTavolinAsset::AddSubGroup(TTavolinAssetClass AClass) {
    if (FSubGroups == nullptr || AClass == nullptr) return nullptr;
    // There is one sub-group for each group description. Asking again for the same class returns
    // the group that exists.
    if (TTavolinAssetsGroup* existing = GetSubGroup(AClass->GetGroupDescr())) return existing;
    TTavolinAssetsGroup* group = TTavolinAssetsGroup::CreateForAsset(FSubGroups.get(), AClass);
    group->SetOwnerAsset(this);
    // The display name is what GetSubGroupIndex compares. Without it, the next call for the same
    // class would not find this group and would add another.
    group->SetDisplayName(AClass->GetGroupDescr());
    return group;
}

void TTavolinAsset::RemoveSubGroup(int AIdx) { Fw::Free(GetSubGroup(AIdx)); }

void TTavolinAsset::RemoveSubGroup(const std::string& ADescr) { Fw::Free(GetSubGroup(ADescr)); }

TTavolinAssetsGroup* TTavolinAsset::GetSubGroup(int AIdx) const {
    // Accepts any index. This is what lets the search by description pass on its -1 unchecked and
    // still end in null.
    if (FSubGroups == nullptr || AIdx < 0 || AIdx >= FSubGroups->Count()) return nullptr;
    return FSubGroups->Items(AIdx);
}

TTavolinAssetsGroup* TTavolinAsset::GetSubGroup(const std::string& ADescr) const {
    return GetSubGroup(GetSubGroupIndex(ADescr));
}

int TTavolinAsset::GetSubGroupIndex(const std::string& ADescr) const {
    if (FSubGroups == nullptr) return -1;
    for (int i = 0; i < FSubGroups->Count(); ++i)
        if (FSubGroups->Items(i)->DisplayName() == ADescr) return i;
    return -1;
}

int TTavolinAsset::GetSubGroupIndex(const TTavolinAssetsGroup* ASubGroup) const {
    if (FSubGroups == nullptr) return -1;
    for (int i = 0; i < FSubGroups->Count(); ++i)
        if (FSubGroups->Items(i) == ASubGroup) return i;
    return -1;
}

void TTavolinAsset::ClearSubGroup(int AIdx) {
    if (TTavolinAssetsGroup* group = GetSubGroup(AIdx)) group->Clear(false);
}

TTavolinAssetsGroup* TTavolinAsset::GetSubGroupByExtension(const std::string& AExt) const {
    if (FSubGroups == nullptr) return nullptr;
    // Lowers the case itself, so callers may hand over an extension just as it stands in a file
    // name. The first group whose class supports it is taken.
    const std::string ext = Fw::LowerCase(AExt);
    for (int i = 0; i < FSubGroups->Count(); ++i) {
        TTavolinAssetsGroup* group = FSubGroups->Items(i);
        if (group->AssetClass() != nullptr && group->AssetClass()->IsExtensionSupported(ext)) return group;
    }
    return nullptr;
}

TTavolinAsset* TTavolinAsset::FindSubAsset(const std::string& AFilename, bool AStrictFilename) const {
    // The extension alone picks the group, and only that group is searched. A name whose extension
    // no sub-group supports gives null.
    TTavolinAssetsGroup* group = GetSubGroupByExtension(ExtensionOf(AFilename));
    return group != nullptr ? group->FindAssetByFilename(AFilename, AStrictFilename) : nullptr;
}

TTavolinAsset* TTavolinAsset::AddSubAssetFromFile(const std::string& AFilename) {
    if (FSubGroups == nullptr) return nullptr;
    const std::string ext = Fw::LowerCase(ExtensionOf(AFilename));
    // The group found may be null. The callback goes along so that a sub-group for the right class
    // can be added.
    return AssetsInternal::AddAssetFromFile(GetSubGroupByExtension(ext), AFilename, ext, "subgroup",
                                            [this](TTavolinAssetClass AClass) { return AddSubGroup(AClass); });
}

TTavolinAsset* TTavolinAsset::GetSubAssetFromId(int ASubGroup, const Fw::TGUID& AId) {
    TTavolinAssetsGroup* group = GetSubGroup(ASubGroup);
    // A wrong index raises an exception here and in the two methods below, unlike GetSubGroup,
    // which returns null. A null from these methods therefore does not mean that the group is
    // missing.
    if (group == nullptr) throw ETavolinAssetsException(Fw::Format(SManagerInvalidGroupId, ASubGroup, AId.ToString()));
    return group->GetAssetFromId(AId);
}

TTavolinAsset* TTavolinAsset::GetSubAssetFromFile(int ASubGroup, const std::string& AFilename) {
    TTavolinAssetsGroup* group = GetSubGroup(ASubGroup);
    if (group == nullptr) throw ETavolinAssetsException(Fw::Format(SManagerInvalidGroupId, ASubGroup, AFilename));
    return group->GetAssetFromFile(AFilename, false);
}

TTavolinAsset* TTavolinAsset::GetSubAssetFromStream(int ASubGroup, const std::string& AFilename,
                                                    Fw::TStream* AStream) {
    TTavolinAssetsGroup* group = GetSubGroup(ASubGroup);
    if (group == nullptr) throw ETavolinAssetsException(Fw::Format(SManagerInvalidGroupId, ASubGroup, AFilename));
    return group->GetAssetFromStream(AFilename, AStream, false);
}

void TTavolinAsset::RegisterClass() {
    Fw::TClassBuilder<TTavolinAsset>(SManagerUnit)
        .Property("SubGroups", [](TTavolinAsset* A) { return A->SubGroups(); }).Public();
}

// ---------------------------------------------------------------------------
// TTavolinStreamAsset

TTavolinStreamAsset::TTavolinStreamAsset(TTavolinAssetsGroup* AGroup)
    : TTavolinAsset(AGroup), FStream(std::make_unique<Fw::TMemoryStream>()) {}

TTavolinStreamAsset::~TTavolinStreamAsset() = default;

void TTavolinStreamAsset::ImportFromStream(const std::string& AFilename, Fw::TStream* AStream, TAssetImportFlags) {
    // The name is checked completely before FStream is cleared, so a refused name or extension
    // leaves the bytes of an earlier import in the stream.
    if (AFilename.empty()) throw ETavolinAssetsException(SStreamFilenameEmpty);
    FFilename = Fw::ExtractFileName(AFilename);
    std::string ext = ExtensionOf(AFilename);
    // Refuses both a name without an extension and one that ends in a bare dot.
    if (ext.size() < 2 || ext.front() != '.') throw ETavolinAssetsException(SStreamInvalidExtension);
    ext = Fw::LowerCase(ext);
    SetExtension(ext);
    const TTavolinAssetClass cls = AssetClass();
    if (cls == nullptr || !cls->IsExtensionSupported(ext))
        throw ETavolinAssetsException(Fw::Format(SStreamUnsupported, ext));
    // The new content replaces the old. With a null stream the asset ends up empty but still
    // counts as cached.
    FStream->Clear();
    if (AStream != nullptr) {
        std::vector<std::uint8_t> block;
        for (;;) {
            // Copies from the stream's current position, not from its start, so a caller that
            // wants the whole of it must rewind first. The rest is worked out anew in each round
            // from the position that the last read reached.
            const std::int64_t rest = AStream->Size() - AStream->Position();
            if (rest <= 0) break;
            const std::int64_t n = rest < CopyBlockSize ? rest : CopyBlockSize;
            block.resize(static_cast<std::size_t>(n));
            AStream->ReadBuffer(block.data(), n);
            FStream->WriteBuffer(block.data(), n);
        }
    }
    FCached = true;
    // An asset in a package is stored as part of its import, before the caller puts it into the
    // group's table.
    if (Group() != nullptr)
        if (TTavolinAssetsPackage* package = Group()->PackageOrNull())
            SaveToArchive(package->Archive(), Group()->GetArchivePath());
}

void TTavolinStreamAsset::SaveToArchive(TTavolinArchiveReference* AArchive, const std::string& AFolder) {
    // A store already under way is not entered again, should saving the group's descriptor lead
    // back to this asset.
    if (State() == TAssetState::asStoring) return;
    const TAssetState before = State();
    SetState(TAssetState::asStoring);
    try {
        // Descriptors and payload go in together or not at all.
        TTavolinArchiveUpdate update(AArchive);
        TTavolinAsset::SaveToArchive(AArchive, AFolder);
        if (AArchive == nullptr) return;
        // The payload is taken straight from memory with its full size, so it does not matter
        // where the stream's position stands after an import.
        WriteEntry(AArchive, Fw::Format("%s/%s/%s", AFolder, Id().ToString(), Fw::ExtractFileName(FFilename)),
                   FStream->Memory(), static_cast<std::size_t>(FStream->Size()));
        update.Commit();
    } catch (...) {
        // A store that failed is not under way: the next one writes again.
        SetState(before);
        throw;
    }
    SetState(TAssetState::asStored);
}

void TTavolinStreamAsset::LoadPayload(TTavolinArchiveReference* AArchive, const std::string& AFolder) {
    if (AArchive == nullptr) return;
    Fw::TMemoryStream data;
    Fw::TZipHeader header;
    // The entry is read into a stream of its own first. If reading fails, FStream still holds what
    // it had.
    AArchive->ReadToStream(AFolder + "/" + Fw::ExtractFileName(FFilename), &data, header);
    FStream->Clear();
    if (data.Size() > 0) FStream->WriteBuffer(data.Memory(), data.Size());
    // Writing left the position at the end. It goes back to the start so that the next reader gets
    // the whole payload.
    FStream->SetPosition(0);
    FCached = true;
}

// Adds the payload in bytes to the base estimate.
std::int64_t TTavolinStreamAsset::GetSize() const { return TTavolinAsset::GetSize() + FStream->Size(); }

void TTavolinStreamAsset::RegisterClass() { Fw::TClassBuilder<TTavolinStreamAsset>{SManagerUnit}; }

// Each class needs its own ClassRef, because ClassInfo() is resolved in the class whose method
// names it. An inherited one would look up the ancestor, and ToJSON, which goes through
// AssetClass(), would write the wrong type.
#define TAVOLIN_STREAM_ASSET_IMPL(Name)                                           \
    TTavolinAssetClass Name::AssetClass() const { return ClassRef(); }            \
    TTavolinAssetClass Name::ClassRef() { return Find(ClassInfo()); }             \
    void Name::RegisterClass() { Fw::TClassBuilder<Name>{SManagerUnit}; }

TAVOLIN_STREAM_ASSET_IMPL(TTavolinAudioAsset)
TAVOLIN_STREAM_ASSET_IMPL(TTavolinVideoAsset)
TAVOLIN_STREAM_ASSET_IMPL(TTavolinMiscAsset)
TAVOLIN_STREAM_ASSET_IMPL(TTavolinScriptAsset)
TAVOLIN_STREAM_ASSET_IMPL(TTavolinPrefabAsset)
TAVOLIN_STREAM_ASSET_IMPL(TTavolinInventoryAsset)
TAVOLIN_STREAM_ASSET_IMPL(TTavolinSkillsAsset)
#undef TAVOLIN_STREAM_ASSET_IMPL

// Gameplay components of assets.

namespace {
// Shared by all inventory assets and read at the moment of use, both for building and for
// releasing. They must therefore stay set as long as there are components left to release.
TGameplayAssetHooks<TTavolinInventory> GInventoryHooks;
TGameplayAssetHooks<TTavolinSkillSystem> GSkillsHooks;

// Builds the component from the payload on first use and returns the same one afterwards. An empty
// payload gives null before the hook is looked at, so an asset without data raises no error even
// when no support was started.
template <typename T>
T* BuildComponent(T*& AField, const TGameplayAssetHooks<T>& AHooks, Fw::TMemoryStream* APayload,
                  const char* AKind) {
    if (AField != nullptr) return AField;
    if (APayload == nullptr || APayload->Size() == 0) return nullptr;
    if (AHooks.Build == nullptr)
        throw ETavolinAssetsException(Fw::Format("AssetsManager - no %s support started", AKind));
    APayload->SetPosition(0);
    // The hook also receives the address of the field. That field lies inside the asset, so the
    // address is valid only while the asset lives.
    AField = AHooks.Build(APayload, &AField);
    return AField;
}

template <typename T>
void ReleaseComponent(T*& AField, const TGameplayAssetHooks<T>& AHooks) {
    T* component = AField;
    // The field is cleared before the release, so that nothing reaches a component through it that
    // is already being taken down.
    AField = nullptr;
    if (component != nullptr && AHooks.Release != nullptr) AHooks.Release(component);
}
}  // namespace

void SetInventoryAssetHooks(const TGameplayAssetHooks<TTavolinInventory>& AHooks) { GInventoryHooks = AHooks; }
void SetSkillsAssetHooks(const TGameplayAssetHooks<TTavolinSkillSystem>& AHooks) { GSkillsHooks = AHooks; }

// Runs before the base destructor, so the stream the component was built from still exists during
// the release.
TTavolinInventoryAsset::~TTavolinInventoryAsset() { ReleaseComponent(FInventory, GInventoryHooks); }

TTavolinInventory* TTavolinInventoryAsset::Inventory() {
    return BuildComponent(FInventory, GInventoryHooks, Stream(), "inventory");
}

TTavolinSkillsAsset::~TTavolinSkillsAsset() { ReleaseComponent(FSkillSystem, GSkillsHooks); }

TTavolinSkillSystem* TTavolinSkillsAsset::SkillSystem() {
    return BuildComponent(FSkillSystem, GSkillsHooks, Stream(), "skill system");
}

// ---------------------------------------------------------------------------
// TTavolinDialogueAsset

namespace {
TTavolinDialogueAsset::TComponentProcs GDialogueProcs;
}  // namespace

// Hears of the system's destruction, so that a system freed by someone else
// is not freed again.
class TTavolinDialogueAsset::TWatch : public Fw::TComponent {
    FW_CLASS(TWatch, Fw::TComponent)
public:
    explicit TWatch(TTavolinDialogueAsset* AAsset) : Fw::TComponent(nullptr), FAsset(AAsset) {}
    void Watch(Fw::TComponent* AComponent) { FComponent = AComponent; }
    Fw::TComponent* Component() const { return FComponent; }

private:
    // With the field null again, the next call of DialogueSystem() builds a new system from the
    // stream. FAsset needs no check, because the asset owns the watch and outlives it.
    void SystemWent(Fw::TComponent*) { FAsset->FDialogueSystem = nullptr; }

    TTavolinDialogueAsset* FAsset;
    Fw::TComponentRef<Fw::TComponent, "DialogueSystem", &TWatch::SystemWent> FComponent{this};
};

void TTavolinDialogueAsset::SetComponentProcs(const TComponentProcs& AProcs) { GDialogueProcs = AProcs; }

TTavolinDialogueAsset::TTavolinDialogueAsset(TTavolinAssetsGroup* AGroup)
    : TTavolinStreamAsset(AGroup), FWatch(std::make_unique<TWatch>(this)) {}

TTavolinDialogueAsset::~TTavolinDialogueAsset() { FreeDialogueSystem(); }

// The system is freed here, while the asset is still whole. The destructor's own call then finds
// no watch and does nothing.
void TTavolinDialogueAsset::BeforeDestruction() {
    FreeDialogueSystem();
    TTavolinStreamAsset::BeforeDestruction();
}

void TTavolinDialogueAsset::FreeDialogueSystem() {
    // A missing watch means that the cleanup has already run.
    if (!FWatch) return;
    // The watch must still exist at this point, because destroying the component calls back into
    // it. That is why it is reset last.
    if (Fw::TComponent* component = FWatch->Component()) component->Free();
    FDialogueSystem = nullptr;
    FWatch.reset();
}

TTavolinDialogueSystem* TTavolinDialogueAsset::DialogueSystem() {
    if (FDialogueSystem != nullptr) return FDialogueSystem;
    // An asset without data has no system, and it says so with null before the procedures are
    // checked.
    if (Stream()->Size() == 0) return nullptr;
    // Both procedures are required before anything is built: one makes the system, the other gives
    // the component through which its destruction is noticed.
    if (GDialogueProcs.Build == nullptr || GDialogueProcs.AsComponent == nullptr)
        throw Fw::Exception("TTavolinDialogueAsset.DialogueSystem(): dialogue systems are not available");
    Stream()->SetPosition(0);
    TTavolinDialogueSystem* system = GDialogueProcs.Build(Stream());
    FDialogueSystem = system;
    // From here on the asset learns when someone else frees the system, and FDialogueSystem does
    // not keep pointing at it.
    FWatch->Watch(GDialogueProcs.AsComponent(system));
    return FDialogueSystem;
}

TTavolinAssetClass TTavolinDialogueAsset::AssetClass() const { return ClassRef(); }
TTavolinAssetClass TTavolinDialogueAsset::ClassRef() { return Find(ClassInfo()); }
void TTavolinDialogueAsset::RegisterClass() { Fw::TClassBuilder<TTavolinDialogueAsset>{SManagerUnit}; }

// ---------------------------------------------------------------------------
// TTavolinTextureAsset

TTavolinTextureAsset::TTavolinTextureAsset(TTavolinAssetsGroup* AGroup) : TTavolinAsset(AGroup) {}

TTavolinTextureAsset::~TTavolinTextureAsset() = default;

TTavolinAssetClass TTavolinTextureAsset::AssetClass() const { return ClassRef(); }
TTavolinAssetClass TTavolinTextureAsset::ClassRef() { return Find(ClassInfo()); }

void TTavolinTextureAsset::LimitToCurrentLoad(Fw::TBitmap& ABitmap) {
    const TTavolinLoaderThreadInfo load = TTavolinLoader::GetCurrentLoaderThreadInfo();
    // Outside a load on the current thread there are no limits to apply, and the bitmap stays as
    // it is.
    if (load.Loader == nullptr) return;
    const Fw::TPoint limits = load.Options.TextureLimits;
    // Only two zeros together mean no limit. Limits such as 1024 and 0 are still passed on.
    if (limits.X == 0 && limits.Y == 0) return;
    TTavolinLoader::LimitTextureSize(&ABitmap, limits);
}

void TTavolinTextureAsset::ImportFromStream(const std::string& AFilename, Fw::TStream* AStream,
                                            TAssetImportFlags AFlags) {
    if (AFilename.empty()) throw ETavolinAssetsException(SFilenameEmpty);
    // The full name is kept for finding the file later, while FFilename, the last component, names
    // the payload in the archive.
    FOriginalFilename = AFilename;
    FFilename = Fw::ExtractFileName(AFilename);
    // Bytes kept from an earlier import would otherwise be decoded in place of the new picture, as
    // they take precedence over the archive and the file.
    FPicture.clear();
    if (AFlags.Contains(TAssetImportFlag::Cached)) {
        FBitmap.reset();
        FCached = false;
        if (AStream != nullptr) {
            // Decodes into a local bitmap, so a picture that fails to decode or to be limited
            // leaves the asset without a bitmap instead of with a half-filled one.
            auto bitmap = std::make_unique<Fw::TBitmap>();
            const std::string ext = Fw::LowerCase(ExtensionOf(AFilename));
            if (IsLibraryPicture(ext))
                DecodeLibraryPicture(ext, *AStream, *bitmap, AFilename);
            else
                bitmap->LoadFromStream(*AStream);
            LimitToCurrentLoad(*bitmap);
            FBitmap = std::move(bitmap);
            FCached = true;
        }
    } else if (AStream != nullptr) {
        // A stream need not come from a file that can be read again later:
        // its picture is kept until it is decoded.
        const std::int64_t size = AStream->Size() - AStream->Position();
        // With nothing left to read, FPicture stays empty, and DecodePicture turns to the file
        // instead.
        if (size > 0) {
            FPicture.resize(static_cast<std::size_t>(size));
            AStream->ReadBuffer(FPicture.data(), size);
        }
    }
    // Only a texture without a group gets its extension here. For the others, Bitmap() takes it
    // from the file name when it is first needed.
    if (Group() != nullptr) {
        if (TTavolinAssetsPackage* package = Group()->PackageOrNull()) {
            TTavolinArchiveReference* archive = package->Archive();
            // The texture is stored only if the archive has no descriptor for it yet. Storing asks
            // for the bitmap, so in that case the picture is decoded during the import, even
            // without the Cached flag.
            if (archive != nullptr && !archive->FileExists(GetDescriptorPath(GetArchivePath())))
                SaveToArchive(archive, GetArchivePath());
        }
    } else if (Extension().empty()) {
        SetExtension(ExtensionOf(AFilename));
    }
}

void TTavolinTextureAsset::ImportFromCachedBitmap(const std::string& AFilename, Fw::TBitmap* ABitmap) {
    // This check comes before the bitmap is taken over, so after this exception the caller still
    // owns it.
    if (AFilename.empty()) throw ETavolinAssetsException(SFilenameEmpty);
    FOriginalFilename = AFilename;
    FFilename = Fw::ExtractFileName(AFilename);
    SetExtension(ExtensionOf(AFilename));
    FPicture.clear();
    FCached = true;
    SetIsStandalone(true);
    // The asset owns the bitmap from here on and deletes it later, so the caller must not free it.
    FBitmap.reset(ABitmap);
}

// Gives null when there is no archive, no payload entry or no picture in it. Bitmap() takes each
// of these as the sign to decode the source picture.
std::unique_ptr<Fw::TBitmap> TTavolinTextureAsset::LoadBitmapFromArchive(TTavolinArchiveReference* AArchive) {
    if (AArchive == nullptr) return nullptr;
    const std::string payload = GetPayloadPath();
    if (!AArchive->FileExists(payload)) return nullptr;
    Fw::TMemoryStream data;
    Fw::TZipHeader header;
    AArchive->ReadToStream(payload, &data, header);
    std::unique_ptr<Fw::TBitmap> bitmap = TTavolinTextureBitmap::Create();
    // The payload is what SaveToArchive wrote with the bitmap's own SaveToStream, whatever
    // extension its name carries. A texture imported as ".dds" is therefore read here without the
    // DDS decoder.
    bitmap->LoadFromStream(data);
    // An empty payload holds no picture.
    if (bitmap->IsEmpty()) return nullptr;
    return bitmap;
}

std::unique_ptr<Fw::TBitmap> TTavolinTextureAsset::DecodePicture() {
    // The picture kept from an imported stream, else the file: the name it
    // was imported from, else its last component in the current folder.
    std::string path;
    // Bytes kept from a stream need no file at all, so path stays empty for them.
    if (FPicture.empty()) {
        path = Fw::TPath::ToNativePath(FOriginalFilename);
        if (!Fw::FileExists(path)) {
            const std::string line = Fw::Format(SFailedToLoad, FOriginalFilename, FFilename, Id().ToString());
            Fw::Log::d(line);
            path = Fw::ExtractFileName(FOriginalFilename);
            if (!Fw::FileExists(path)) {
                Fw::Log::d(line);
                // A file found in neither place is logged and gives null, whereas an unsupported
                // format or a picture that cannot be decoded raises an exception.
                return nullptr;
            }
        }
    }
    // Found: the extension, in lower case from now on, picks the decoder.
    SetExtension(Fw::LowerCase(Extension()));
    const bool library = IsLibraryPicture(Extension());
    if (!library && !IsFrameworkPicture(Extension()))
        throw ETavolinAssetsException(Fw::Format(SUnsupportedFormat, Extension()));
    std::unique_ptr<TTavolinTextureBitmap> bitmap = TTavolinTextureBitmap::Create();
    if (library) {
        if (!FPicture.empty()) {
            Fw::TMemoryStream data;
            data.WriteBuffer(FPicture.data(), static_cast<std::int64_t>(FPicture.size()));
            // Writing left the position at the end, and the decoder reads from the current
            // position on.
            data.SetPosition(0);
            DecodeLibraryPicture(Extension(), data, *bitmap, FOriginalFilename);
        } else {
            Fw::TFileStream file(path, Fw::fmOpenRead | Fw::fmShareDenyNone);
            DecodeLibraryPicture(Extension(), file, *bitmap, path);
        }
    } else if (!FPicture.empty()) {
        bitmap->LoadFromMemory(FPicture.data(), FPicture.size(), FOriginalFilename);
    } else {
        bitmap->LoadFromFile(path);
    }
    LimitToCurrentLoad(*bitmap);
    return bitmap;
}

Fw::TBitmap* TTavolinTextureAsset::Bitmap() {
    // The extension may still be empty after an import into a group or a load, so it is made up
    // for here, before the checks that depend on it.
    if (Extension().empty()) SetExtension(ExtensionOf(FFilename));
    if (Extension().empty()) throw ETavolinAssetsException(Fw::Format(SMissingExtension, Extension()));
    if (Extension().size() < 2 || Extension().front() != '.')
        throw ETavolinAssetsException(Fw::Format(SInvalidExtension, Extension()));
    // A cached bitmap counts only if it holds a picture. An empty one is passed over and the
    // sources are tried again. The pointer returned stays with the asset and is valid until its
    // bitmap is replaced.
    if (FCached && FBitmap && !FBitmap->IsEmpty()) return FBitmap.get();
    std::unique_ptr<Fw::TBitmap> bitmap;
    // The payload in the package's archive, unless a picture was kept.
    if (FPicture.empty() && Group() != nullptr)
        if (TTavolinAssetsPackage* package = Group()->PackageOrNull()) bitmap = LoadBitmapFromArchive(package->Archive());
    // Reached for a kept picture, for a texture without a package and for one whose archive has no
    // usable payload.
    if (!bitmap) bitmap = DecodePicture();
    if (!bitmap) return nullptr;
    FBitmap = std::move(bitmap);
    // Once decoded, the encoded bytes are no longer needed. Clearing alone would keep their
    // memory, so the vector is also asked to give it back.
    FPicture.clear();
    FPicture.shrink_to_fit();
    FCached = true;
    return FBitmap.get();
}

void TTavolinTextureAsset::SaveToArchive(TTavolinArchiveReference* AArchive, const std::string& AFolder) {
    if (State() == TAssetState::asStoring) return;
    const TAssetState before = State();
    SetState(TAssetState::asStoring);
    if (AArchive == nullptr) return;
    try {
        // Descriptors and payload go in together or not at all.
        TTavolinArchiveUpdate update(AArchive);
        const std::string payload = GetPayloadPath();
        // A payload already in the archive stays as it is, and then the descriptor is not written
        // again either.
        if (AArchive->FileExists(payload)) {
            update.Commit();
            return;
        }
        TTavolinAsset::SaveToArchive(AArchive, AFolder);
        // If the picture cannot be found, the descriptor goes in without a payload.
        if (Fw::TBitmap* bitmap = Bitmap()) {
            Fw::TMemoryStream data;
            bitmap->SaveToStream(data);
            // Saving left the position at the end, so the stream is rewound before it is written
            // as an entry.
            data.SetPosition(0);
            WriteEntry(AArchive, payload, data);
        }
        update.Commit();
    } catch (...) {
        // A store that failed is not under way: the next one writes again.
        SetState(before);
        throw;
    }
    SetState(TAssetState::asStored);
}

// The decoded bitmap and any kept picture bytes are not part of this figure.
std::int64_t TTavolinTextureAsset::GetSize() const { return TTavolinAsset::GetSize(); }

std::unique_ptr<Fw::TJSONObject> TTavolinTextureAsset::ToJSON() const {
    auto r = TTavolinAsset::ToJSON();
    // Stores the short name, so the folder the texture was imported from does not get into the
    // archive. FromJSON reads this value into FOriginalFilename, which holds no folder after a
    // load.
    r->AddPair("OriginalFilename", Fw::TURLEncoding::Encode(FFilename));
    return r;
}

void TTavolinTextureAsset::FromJSON(const Fw::TJSONObject& AValue) {
    TTavolinAsset::FromJSON(AValue);
    if (const Fw::TJSONValue* name = AValue.GetValue("OriginalFilename"))
        FOriginalFilename = Fw::TURLEncoding::Decode(name->Value());
}

void TTavolinTextureAsset::RegisterClass() { Fw::TClassBuilder<TTavolinTextureAsset>{SManagerUnit}; }

// ---------------------------------------------------------------------------

namespace AssetsManager {

void Initialize() {
    // The registry comes first, because every class lookup gives null until it is filled. Calling
    // this again replaces the class objects, so pointers obtained before are no longer valid.
    BuildRegistry();
    TTavolinAsset::RegisterClass();
    TTavolinStreamAsset::RegisterClass();
    TTavolinModelAsset::RegisterClass();
    TTavolinTextureAsset::RegisterClass();
    TTavolinAudioAsset::RegisterClass();
    TTavolinVideoAsset::RegisterClass();
    TTavolinMiscAsset::RegisterClass();
    TTavolinDialogueAsset::RegisterClass();
    TTavolinInventoryAsset::RegisterClass();
    TTavolinScriptAsset::RegisterClass();
    TTavolinPrefabAsset::RegisterClass();
    TTavolinSkillsAsset::RegisterClass();
    // The names carry no values, so only their order ties them to the enum. A new event must take
    // the same place in both.
    Fw::RegisterEnum<TTavolinPackageEvent>({"PackageModified", "PackageInitialize", "PackageClear", "PackageName",
                                            "PackageLoad", "PackageAssign", "GroupsModified", "GroupAssign",
                                            "GroupAdd", "GroupRemove", "GroupClear", "AssetsModified", "AssetAdd",
                                            "AssetRemove", "AssetClear"});
    Fw::RegisterEnum<TTavolinLevelOfDetail>({"LowQuality", "MediumQuality", "HighQuality", "ExcellentQuality"});
    TTavolinAssetsGroup::RegisterClass();
    TTavolinAssetsGroupCollection::RegisterClass();
    TTavolinAssetsPackage::RegisterClass();
    TTavolinAssetsPackageCollection::RegisterClass();
    TTavolinAssetsManager::RegisterClass();
    // Comes last, when all classes are registered.
    AssetsInternal::InstallServices();
}

void Finalize() {
    // Everything is undone in the reverse order of Initialize: services first, derived classes
    // before their ancestors.
    AssetsInternal::UninstallServices();
    Fw::UnregisterClass(TTavolinAssetsManager::ClassInfo());
    Fw::UnregisterClass(TTavolinAssetsPackageCollection::ClassInfo());
    Fw::UnregisterClass(TTavolinAssetsPackage::ClassInfo());
    Fw::UnregisterClass(TTavolinAssetsGroupCollection::ClassInfo());
    Fw::UnregisterClass(TTavolinAssetsGroup::ClassInfo());
    Fw::UnregisterClass(TTavolinSkillsAsset::ClassInfo());
    Fw::UnregisterClass(TTavolinPrefabAsset::ClassInfo());
    Fw::UnregisterClass(TTavolinScriptAsset::ClassInfo());
    Fw::UnregisterClass(TTavolinInventoryAsset::ClassInfo());
    Fw::UnregisterClass(TTavolinDialogueAsset::ClassInfo());
    Fw::UnregisterClass(TTavolinMiscAsset::ClassInfo());
    Fw::UnregisterClass(TTavolinVideoAsset::ClassInfo());
    Fw::UnregisterClass(TTavolinAudioAsset::ClassInfo());
    Fw::UnregisterClass(TTavolinTextureAsset::ClassInfo());
    Fw::UnregisterClass(TTavolinModelAsset::ClassInfo());
    Fw::UnregisterClass(TTavolinStreamAsset::ClassInfo());
    Fw::UnregisterClass(TTavolinAsset::ClassInfo());
    // This destroys the class objects, so no TTavolinAssetClass may be used afterwards. Lookups
    // from here on give null.
    Registry().Classes.clear();
}

}  // namespace AssetsManager

}  // namespace Tavolin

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

namespace Tavolin {

namespace {

constexpr const char* SFilenameEmpty = "AssetsManager.TextureAsset - filename empty";
constexpr const char* SMissingExtension = "AssetsManager.TextureAsset exception - missing file extension `%s`";
constexpr const char* SInvalidExtension = "AssetsManager.TextureAsset exception - invalid file extension `%s`";
constexpr const char* SUnsupportedFormat = "AssetsManager.TextureAsset - unsupported file format \"%s\"";
constexpr const char* SFailedToLoad = "failed to load texture %s (\"%s\") [%s]";
constexpr const char* SDescriptorVersion = "1.3";

// Two bytes per character, as the engine counts the memory of its texts.
std::int64_t TextSize(const std::string& AText) { return static_cast<std::int64_t>(AText.size()) * 2; }

// The pictures the framework's own decoders read.
bool IsFrameworkPicture(const std::string& AExtension) {
    static const char* const known[] = {".bmp", ".gif", ".jpg", ".jpeg", ".png", ".tif", ".tiff"};
    return std::any_of(std::begin(known), std::end(known), [&](const char* e) { return AExtension == e; });
}

}  // namespace

// ---------------------------------------------------------------------------
// TTavolinAsset

TTavolinAsset::TTavolinAsset(TTavolinAssetsGroup* AGroup) : FGroup(AGroup), FId(Fw::TGUID::NewGuid()) {}

TTavolinAsset::~TTavolinAsset() = default;

void TTavolinAsset::ImportFromFile(const std::string& AFilename, TAssetImportFlags AFlags) {
    Fw::TFileStream file(Fw::TPath::ToNativePath(AFilename), Fw::fmOpenRead);
    ImportFromStream(AFilename, &file, AFlags);
}

std::int64_t TTavolinAsset::GetSize() const {
    return static_cast<std::int64_t>(sizeof(TTavolinAsset)) + TextSize(FFilename);
}

std::unique_ptr<Fw::TJSONObject> TTavolinAsset::ToJSON() const {
    auto r = std::make_unique<Fw::TJSONObject>();
    r->AddPair("Type", QualifiedClassName());
    r->AddPair("Id", FId.ToString());
    r->AddPair("Version", SDescriptorVersion);
    r->AddPair("Filename", Fw::TURLEncoding::Encode(FFilename));
    r->AddPair("Extension", FExtension);
    return r;
}

void TTavolinAsset::FromJSON(const Fw::TJSONObject& AValue) {
    const Fw::TJSONValue* id = AValue.GetValue("Id");
    if (id == nullptr) throw Fw::Exception("failed to load asset - id not set");
    FId = Fw::TGUID::Create(id->Value());
    if (const Fw::TJSONValue* name = AValue.GetValue("Filename")) FFilename = Fw::TURLEncoding::Decode(name->Value());
    if (const Fw::TJSONValue* ext = AValue.GetValue("Extension")) FExtension = ext->Value();
}

void TTavolinAsset::RegisterClass() { Fw::TClassBuilder<TTavolinAsset>("Tavolin.AssetsManager"); }

// ---------------------------------------------------------------------------
// TTavolinTextureAsset

TTavolinTextureAsset::TTavolinTextureAsset(TTavolinAssetsGroup* AGroup) : TTavolinAsset(AGroup) {}

TTavolinTextureAsset::~TTavolinTextureAsset() = default;

void TTavolinTextureAsset::LimitToCurrentLoad(Fw::TBitmap& ABitmap) {
    const TTavolinLoaderThreadInfo load = TTavolinLoader::GetCurrentLoaderThreadInfo();
    if (load.Loader == nullptr) return;
    const Fw::TPoint limits = load.Options.TextureLimits;
    if (limits.X == 0 && limits.Y == 0) return;
    TTavolinLoader::LimitTextureSize(&ABitmap, limits);
}

void TTavolinTextureAsset::ImportFromStream(const std::string& AFilename, Fw::TStream* AStream,
                                            TAssetImportFlags AFlags) {
    if (AFilename.empty()) throw ETavolinAssetsException(SFilenameEmpty);
    FOriginalFilename = AFilename;
    FFilename = Fw::ExtractFileName(AFilename);
    FPicture.clear();
    if (AFlags.Contains(TAssetImportFlag::Cached)) {
        FBitmap.reset();
        FCached = false;
        if (AStream != nullptr) {
            auto bitmap = std::make_unique<Fw::TBitmap>();
            bitmap->LoadFromStream(*AStream);
            LimitToCurrentLoad(*bitmap);
            FBitmap = std::move(bitmap);
            FCached = true;
        }
    } else if (AStream != nullptr) {
        // A stream need not come from a file that can be read again later:
        // its picture is kept until it is decoded.
        const std::int64_t size = AStream->Size() - AStream->Position();
        if (size > 0) {
            FPicture.resize(static_cast<std::size_t>(size));
            AStream->ReadBuffer(FPicture.data(), size);
        }
    }
    if (Group() == nullptr && Extension().empty()) SetExtension(Fw::ExtractFileExt(AFilename));
}

void TTavolinTextureAsset::ImportFromCachedBitmap(const std::string& AFilename, Fw::TBitmap* ABitmap) {
    if (AFilename.empty()) throw ETavolinAssetsException(SFilenameEmpty);
    FOriginalFilename = AFilename;
    FFilename = Fw::ExtractFileName(AFilename);
    SetExtension(Fw::ExtractFileExt(AFilename));
    FPicture.clear();
    FCached = true;
    SetIsStandalone(true);
    FBitmap.reset(ABitmap);
}

std::unique_ptr<Fw::TBitmap> TTavolinTextureAsset::DecodePicture() {
    // The picture kept from an imported stream, else the file: the name it
    // was imported from, else its last component in the current folder.
    std::string path;
    if (FPicture.empty()) {
        path = Fw::TPath::ToNativePath(FOriginalFilename);
        if (!Fw::FileExists(path)) {
            const std::string line = Fw::Format(SFailedToLoad, FOriginalFilename, FFilename, Id().ToString());
            Fw::Log::d(line);
            path = Fw::ExtractFileName(FOriginalFilename);
            if (!Fw::FileExists(path)) {
                Fw::Log::d(line);
                return nullptr;
            }
        }
    }
    // Found: the extension, in lower case from now on, picks the decoder.
    SetExtension(Fw::LowerCase(Extension()));
    if (!IsFrameworkPicture(Extension()))
        throw ETavolinAssetsException(Fw::Format(SUnsupportedFormat, Extension()));
    std::unique_ptr<TTavolinTextureBitmap> bitmap = TTavolinTextureBitmap::Create();
    if (!FPicture.empty())
        bitmap->LoadFromMemory(FPicture.data(), FPicture.size(), FOriginalFilename);
    else
        bitmap->LoadFromFile(path);
    LimitToCurrentLoad(*bitmap);
    return bitmap;
}

Fw::TBitmap* TTavolinTextureAsset::Bitmap() {
    if (Extension().empty()) SetExtension(Fw::ExtractFileExt(FFilename));
    if (Extension().empty()) throw ETavolinAssetsException(Fw::Format(SMissingExtension, Extension()));
    if (Extension().size() < 2 || Extension().front() != '.')
        throw ETavolinAssetsException(Fw::Format(SInvalidExtension, Extension()));
    if (FCached && FBitmap && !FBitmap->IsEmpty()) return FBitmap.get();
    std::unique_ptr<Fw::TBitmap> bitmap = DecodePicture();
    if (!bitmap) return nullptr;
    FBitmap = std::move(bitmap);
    FPicture.clear();
    FPicture.shrink_to_fit();
    FCached = true;
    return FBitmap.get();
}

std::int64_t TTavolinTextureAsset::GetSize() const { return TTavolinAsset::GetSize(); }

std::unique_ptr<Fw::TJSONObject> TTavolinTextureAsset::ToJSON() const {
    auto r = TTavolinAsset::ToJSON();
    r->AddPair("OriginalFilename", Fw::TURLEncoding::Encode(FFilename));
    return r;
}

void TTavolinTextureAsset::FromJSON(const Fw::TJSONObject& AValue) {
    TTavolinAsset::FromJSON(AValue);
    if (const Fw::TJSONValue* name = AValue.GetValue("OriginalFilename"))
        FOriginalFilename = Fw::TURLEncoding::Decode(name->Value());
}

void TTavolinTextureAsset::RegisterClass() { Fw::TClassBuilder<TTavolinTextureAsset>("Tavolin.AssetsManager"); }

// ---------------------------------------------------------------------------
// TTavolinTextureAssetServices

namespace {

TAssetImportFlags FlagsOf(std::uint32_t AFlags) { return TAssetImportFlags::FromBits(AFlags); }

}  // namespace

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

TTavolinTextureAsset* TTavolinTextureAssetServices::CreateTextureAsset() {
    return Fw::Create<TTavolinTextureAsset>(nullptr);
}

void TTavolinTextureAssetServices::FreeAsset(TTavolinTextureAsset* AAsset) { Fw::Free(AAsset); }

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

TTavolinTextureAsset* TTavolinTextureAssetServices::GetOwnerAssetFromId(TTavolinAssetsPackage*, TTavolinAsset*,
                                                                        std::int32_t, const std::string&) {
    throw ETavolinAssetsException("asset packages are not available");
}

TTavolinTextureAsset* TTavolinTextureAssetServices::AddEmptyAsset(TTavolinAssetsPackage*, TTavolinAsset*,
                                                                  std::int32_t, const std::string&) {
    throw ETavolinAssetsException("asset packages are not available");
}

// ---------------------------------------------------------------------------

namespace AssetsManager {

namespace {
TTavolinTextureAssetServices GServices;
}  // namespace

void Initialize() {
    TTavolinAsset::RegisterClass();
    TTavolinTextureAsset::RegisterClass();
    SetTextureAssetServices(&GServices);
}

void Finalize() {
    // Only our own services are taken back (a test may have put others in).
    ITextureAssetServices* current = SetTextureAssetServices(nullptr);
    if (current != &GServices) SetTextureAssetServices(current);
    Fw::UnregisterClass(TTavolinTextureAsset::ClassInfo());
    Fw::UnregisterClass(TTavolinAsset::ClassInfo());
}

}  // namespace AssetsManager

}  // namespace Tavolin

#pragma once
// Assets: the base of every piece of media an asset package holds, and the
// texture asset, the picture a material uses as a texture. A texture asset
// records the file it comes from and decodes its picture on first request
// into a texture bitmap, which it keeps; it may also be filled from a stream
// or from a bitmap already in memory. Assets outside any package (group
// null) are standalone: whoever holds them frees them.
//
// At start-up the module registers its classes and installs the texture
// asset services through which the model definitions reach texture assets.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/core/Classes.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Guid.h"
#include "framework/rtl/Json.h"
#include "framework/rtl/Value.h"
#include "lib/definitions/Tavolin.DefTypes.Assets.h"

namespace Fw {
class TBitmap;
class TStream;
}  // namespace Fw

namespace Tavolin {

class TTavolinAssetsGroup;  // a package's group of assets

// The module's failures; a silent abort when nothing catches it.
class ETavolinAssetsException : public Fw::EAbort {
public:
    using Fw::EAbort::EAbort;
};

enum class TAssetImportFlag : std::uint8_t {
    StrictFileName,  // look assets up, and name them, by the full path
    Cached,          // texture assets decode their picture at import
};
using TAssetImportFlags = Fw::TSet<TAssetImportFlag>;

class TTavolinAsset : public Fw::TPersistent {
    FW_CLASS(TTavolinAsset, Fw::TPersistent)
public:
    // AGroup: the group that holds the asset, null for a standalone asset.
    explicit TTavolinAsset(TTavolinAssetsGroup* AGroup = nullptr);
    ~TTavolinAsset() override;

    TTavolinAssetsGroup* Group() const { return FGroup; }
    const Fw::TGUID& Id() const { return FId; }
    void SetId(const Fw::TGUID& AValue) { FId = AValue; }
    // The file name, normally its last component.
    const std::string& Filename() const { return FFilename; }
    // With its leading ".", or empty.
    const std::string& Extension() const { return FExtension; }
    void SetExtension(std::string AValue) { FExtension = std::move(AValue); }
    // The payload is held in memory.
    bool Cached() const { return FCached; }
    bool IsStandalone() const { return FIsStandalone; }
    void SetIsStandalone(bool AValue) { FIsStandalone = AValue; }

    // Opens the file for reading and hands it to ImportFromStream; a missing
    // file raises the run-time library's file-open error.
    virtual void ImportFromFile(const std::string& AFilename, TAssetImportFlags AFlags);
    // Fills the asset from a stream (which may be null).
    virtual void ImportFromStream(const std::string& AFilename, Fw::TStream* AStream, TAssetImportFlags AFlags) = 0;

    // Estimate of the memory the asset occupies.
    virtual std::int64_t GetSize() const;
    // The asset's descriptor: "Type", "Id", "Version", "Filename" (URL-encoded)
    // and "Extension"; the caller owns it.
    virtual std::unique_ptr<Fw::TJSONObject> ToJSON() const;
    // Reads a descriptor back; without "Id" it raises.
    virtual void FromJSON(const Fw::TJSONObject& AValue);

    static void RegisterClass();

protected:
    std::string FFilename;
    bool FCached = false;

private:
    TTavolinAssetsGroup* FGroup;
    Fw::TGUID FId;
    std::string FExtension;
    bool FIsStandalone = false;
};

class TTavolinTextureAsset : public TTavolinAsset {
    FW_CLASS(TTavolinTextureAsset, TTavolinAsset)
public:
    explicit TTavolinTextureAsset(TTavolinAssetsGroup* AGroup = nullptr);
    ~TTavolinTextureAsset() override;

    // The file name the asset was imported from, exactly as given.
    const std::string& OriginalFilename() const { return FOriginalFilename; }

    // The decoded picture, decoded on first request (the asset keeps it; the
    // caller does not free it); null, with a debug-log line, when its file
    // is not found. A missing, malformed or unsupported extension raises.
    virtual Fw::TBitmap* Bitmap();
    // Fills a standalone asset from a picture in memory: the asset takes
    // ABitmap over and frees it.
    virtual void ImportFromCachedBitmap(const std::string& AFilename, Fw::TBitmap* ABitmap);

    // Records the names. With the Cached flag the stream's picture is decoded
    // at once (within the current load's texture size limits); otherwise a
    // given stream's bytes are kept and decoded on first request, and
    // without a stream the picture is read from the file on first request.
    void ImportFromStream(const std::string& AFilename, Fw::TStream* AStream, TAssetImportFlags AFlags) override;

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

// The texture asset services the definitions use, over TTavolinTextureAsset.
// Asset packages are not part of this module yet: the package lookups raise.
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
// Registers the asset classes and installs the texture asset services.
void Initialize();
void Finalize();
}  // namespace AssetsManager

}  // namespace Tavolin

// The assets manager and its packages, as the model control links to them.
#include "lib/assets/Tavolin.AssetsPackages.h"

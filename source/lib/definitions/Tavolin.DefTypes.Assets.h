#pragma once
// What the definitions use of asset packages and texture assets. The assets
// module owns those classes and installs its services at start-up; until
// then (and in tests without packages) a call that needs them raises.

#include <cstdint>
#include <memory>
#include <string>

#include "lib/definitions/Tavolin.DefTypes.h"

namespace Fw {
class TBitmap;
class TStream;
}  // namespace Fw

namespace Tavolin {

class TTavolinAsset;         // a package asset
class TTavolinTextureAsset;  // a package asset of texture kind

// Group indices of a package and of an owner asset's sub-groups.
inline constexpr std::int32_t AssetGroupModels = 0;
inline constexpr std::int32_t AssetGroupTextures = 1;
// Import flag: decode the stream into the asset's cached bitmap.
inline constexpr std::uint32_t AssetImportCaching = 2;

class ITextureAssetServices {
public:
    virtual ~ITextureAssetServices() = default;

    virtual std::string OriginalFilename(const TTavolinTextureAsset* AAsset) = 0;
    virtual std::string Filename(const TTavolinTextureAsset* AAsset) = 0;
    virtual bool IsStandalone(const TTavolinTextureAsset* AAsset) = 0;
    virtual void SetIsStandalone(TTavolinTextureAsset* AAsset, bool AValue) = 0;
    // A decoded bitmap is held.
    virtual bool Cached(const TTavolinTextureAsset* AAsset) = 0;
    // The asset's picture, loaded on first request; null when not found.
    virtual Fw::TBitmap* Bitmap(TTavolinTextureAsset* AAsset) = 0;
    // A new empty texture asset that belongs to no package.
    virtual TTavolinTextureAsset* CreateTextureAsset() = 0;
    virtual void FreeAsset(TTavolinTextureAsset* AAsset) = 0;
    // Takes ABitmap over; the asset becomes cached and standalone.
    virtual void ImportFromCachedBitmap(TTavolinTextureAsset* AAsset, const std::string& AFilename,
                                        Fw::TBitmap* ABitmap) = 0;
    virtual void ImportFromFile(TTavolinTextureAsset* AAsset, const std::string& AFilename, std::uint32_t AFlags) = 0;
    // AStream may be null: then only the names are recorded.
    virtual void ImportFromStream(TTavolinTextureAsset* AAsset, const std::string& AFilename, Fw::TStream* AStream,
                                  std::uint32_t AFlags) = 0;
    // The asset's own JSON description, and reading it back.
    virtual std::unique_ptr<TJSONObject> ToJSON(const TTavolinTextureAsset* AAsset) = 0;
    virtual void FromJSON(TTavolinTextureAsset* AAsset, const TJSONObject& AValue) = 0;
    // Package lookups by id in a group (the owner asset's sub-group when an
    // owner is given); null when none.
    virtual TTavolinTextureAsset* GetOwnerAssetFromId(TTavolinAssetsPackage* APackage, TTavolinAsset* AOwner,
                                                      std::int32_t AGroup, const std::string& AId) = 0;
    virtual TTavolinTextureAsset* AddEmptyAsset(TTavolinAssetsPackage* APackage, TTavolinAsset* AOwner,
                                                std::int32_t AGroup, const std::string& AId) = 0;
};

// Installs the services (null uninstalls); returns the previous ones.
ITextureAssetServices* SetTextureAssetServices(ITextureAssetServices* AServices);
// The installed services; raises when none are installed.
ITextureAssetServices& TextureAssetServices();

}  // namespace Tavolin

#pragma once
// The record that describes one model load: where the model comes from, the
// asset package and asset it belongs to, what to import, how to bake the
// animations afterwards, texture size limits and extra named streams. A plain
// value: copying it copies its texts and lists; it owns none of the objects
// it refers to.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/RTTI.h"
#include "framework/math/Types.h"
#include "framework/rtl/Streams.h"
#include "framework/rtl/Value.h"
#include "framework/graphics/VertexBuffer.h"
#include "lib/definitions/Tavolin.DefTypes.Animation.h"

namespace Tavolin {

class TTavolinBitmapCache;
class TTavolinAssetsPackage;  // an asset package (assets)
class TTavolinAsset;          // a package asset (assets)

enum class TTavolinFileOpenFormat : std::uint8_t { fofLocal, fofDownload };
enum class TTavolinOAuthMode : std::uint8_t { Default, AuthCode };

// The source of a load.
struct TTavolinFileInfo {
    // File name (a relative name resolves against the current folder) or
    // identifier of the source.
    std::string PathOrUID;
    // False: package lookups compare only the file-name part.
    bool StrictFilename = false;
    // The extension that chooses the loader, with its dot; empty means the
    // extension of PathOrUID.
    std::string Ext;
    TTavolinFileOpenFormat OpenFormat = TTavolinFileOpenFormat::fofLocal;
    // The remote-source fields travel with the record; nothing here reads them.
    TTavolinOAuthMode OAuthMode = TTavolinOAuthMode::Default;
    std::string URL;
    std::string Username;
    std::string Password;
    std::string ClientId;
    std::string ClientSecret;
    std::string AuthorizationEndpoint;
    std::string AccessTokenEndpoint;
    std::string RedirectionEndpoint;
};

// A named extra stream an importer may need (not owned).
struct TTavolinLoadStorage {
    std::string Name;
    Fw::TStream* Stream = nullptr;
};

// Progress report of a load; the argument is the loader.
using TTavolinLoadingStatus = std::function<void(Fw::TObject* ALoader)>;

struct TTavolinLoadOptions {
    TTavolinFileInfo FileInfo;
    // The asset package the model belongs to, and the model asset to load
    // into or reuse (assets subsystem); not owned.
    TTavolinAssetsPackage* Package = nullptr;
    TTavolinAsset* Asset = nullptr;
    bool ImportLights = false;
    bool ImportCameras = false;
    bool ImportAnimations = false;
    // Further animation files to import.
    std::vector<std::string> AdditionalAnimations;
    // Animations are baked after the load with these flags (none when empty).
    TAnimationCachingFlags Caching;
    TTavolinLoadingStatus OnStatus;
    std::string ExtractDirectory;
    // Bitmaps shared between loads, applied to the read model (not owned).
    TTavolinBitmapCache* BitmapCache = nullptr;
    // Largest texture width (X) and height (Y); (0, 0) means no limit.
    Fw::TPoint TextureLimits{0, 0};
    std::vector<TTavolinLoadStorage> Storage;

    // Every field at its zero value.
    TTavolinLoadOptions() = default;
    // The constructors set the source and the given fields and switch the
    // import of lights, cameras and animations on.
    explicit TTavolinLoadOptions(std::string_view APathOrUID, TTavolinAssetsPackage* APackage = nullptr,
                                 TTavolinAsset* AAsset = nullptr);
    TTavolinLoadOptions(std::string_view APathOrUID, std::string_view AExt, TTavolinAssetsPackage* APackage = nullptr,
                        TTavolinAsset* AAsset = nullptr);
    TTavolinLoadOptions(std::string_view APathOrUID, TAnimationCachingFlags ACaching, TTavolinAssetsPackage* APackage = nullptr,
                        TTavolinAsset* AAsset = nullptr);
    TTavolinLoadOptions(std::string_view APathOrUID, TAnimationCachingFlags ACaching, TTavolinLoadingStatus AOnStatus,
                        TTavolinAssetsPackage* APackage = nullptr, TTavolinAsset* AAsset = nullptr);

    // FileInfo.Ext when set, else the extension of PathOrUID's file-name part
    // (from its last ".", dot included; empty when there is none).
    std::string GetExtension() const;
    // Appends an existing animation file and switches ImportAnimations on;
    // the new index, or -1 without change when no such file exists.
    int AddAnimation(const std::string& AFilename);
    // Appends a named stream; its index, or -1 without change for no stream.
    int AddStorage(const std::string& AName, Fw::TStream* AStream);
    // The stream of the first entry of exactly that name, or null.
    Fw::TStream* GetStorage(std::string_view AName) const;
};

}  // namespace Tavolin

#pragma once
// Texture assets as the definitions see them, without asset packages: a
// plain record per asset behind the asset services.

#include <memory>
#include <string>
#include <vector>

#include "framework/graphics/Bitmap.h"
#include "framework/rtl/IOUtils.h"
#include "lib/definitions/Tavolin.DefTypes.Assets.h"

namespace Tavolin {

class TTavolinTextureAsset {
public:
    std::string Id = "{00000000-0000-0000-0000-000000000000}";
    std::string Filename;
    std::string OriginalFilename;
    bool Standalone = false;
    bool Cached = false;
    std::unique_ptr<Fw::TBitmap> Bitmap;
};

}  // namespace Tavolin

namespace TavolinTest {

class TFakeTextureAssets : public Tavolin::ITextureAssetServices {
public:
    using TAsset = Tavolin::TTavolinTextureAsset;

    TFakeTextureAssets() : FPrevious(Tavolin::SetTextureAssetServices(this)) {}
    ~TFakeTextureAssets() override { Tavolin::SetTextureAssetServices(FPrevious); }

    int Live = 0;

    std::string OriginalFilename(const TAsset* A) override { return A->OriginalFilename; }
    std::string Filename(const TAsset* A) override { return A->Filename; }
    bool IsStandalone(const TAsset* A) override { return A->Standalone; }
    void SetIsStandalone(TAsset* A, bool V) override { A->Standalone = V; }
    bool Cached(const TAsset* A) override { return A->Cached; }
    Fw::TBitmap* Bitmap(TAsset* A) override { return A->Bitmap.get(); }
    TAsset* CreateTextureAsset() override {
        ++Live;
        return new TAsset();
    }
    void FreeAsset(TAsset* A) override {
        --Live;
        delete A;
    }
    void ImportFromCachedBitmap(TAsset* A, const std::string& AName, Fw::TBitmap* ABitmap) override {
        A->OriginalFilename = AName;
        A->Filename = Fw::ExtractFileName(AName);
        A->Cached = true;
        A->Standalone = true;
        A->Bitmap.reset(ABitmap);
    }
    void ImportFromFile(TAsset* A, const std::string& AName, std::uint32_t) override {
        A->OriginalFilename = AName;
        A->Filename = Fw::ExtractFileName(AName);
    }
    void ImportFromStream(TAsset* A, const std::string& AName, Fw::TStream*, std::uint32_t) override {
        A->OriginalFilename = AName;
        A->Filename = Fw::ExtractFileName(AName);
    }
    std::unique_ptr<Tavolin::TJSONObject> ToJSON(const TAsset* A) override {
        auto r = std::make_unique<Tavolin::TJSONObject>();
        r->AddPair("Type", "Tavolin.AssetsManager.TTavolinTextureAsset");
        r->AddPair("Id", A->Id);
        r->AddPair("Version", "1.3");
        r->AddPair("Filename", A->Filename);
        r->AddPair("Extension", Fw::ExtractFileExt(A->Filename));
        r->AddPair("OriginalFilename", A->OriginalFilename);
        return r;
    }
    void FromJSON(TAsset* A, const Tavolin::TJSONObject& AValue) override {
        A->Id = Tavolin::TCustomDef::ReadString(AValue, "Id", A->Id);
        A->Filename = Tavolin::TCustomDef::ReadString(AValue, "Filename", A->Filename);
        A->OriginalFilename = Tavolin::TCustomDef::ReadString(AValue, "OriginalFilename", A->OriginalFilename);
    }
    // One package's texture group: assets by id, owned here.
    std::vector<std::unique_ptr<TAsset>> PackageTextures;
    std::int32_t LastGroup = -1;
    TAsset* GetOwnerAssetFromId(Tavolin::TTavolinAssetsPackage*, Tavolin::TTavolinAsset*, std::int32_t AGroup,
                                const std::string& AId) override {
        LastGroup = AGroup;
        for (auto& a : PackageTextures)
            if (a->Id == AId) return a.get();
        return nullptr;
    }
    TAsset* AddEmptyAsset(Tavolin::TTavolinAssetsPackage*, Tavolin::TTavolinAsset*, std::int32_t AGroup,
                          const std::string& AId) override {
        LastGroup = AGroup;
        auto a = std::make_unique<TAsset>();
        a->Id = AId;
        PackageTextures.push_back(std::move(a));
        return PackageTextures.back().get();
    }

private:
    Tavolin::ITextureAssetServices* FPrevious;
};

}  // namespace TavolinTest

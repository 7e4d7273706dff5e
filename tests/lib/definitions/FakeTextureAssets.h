#pragma once
// The engine's texture asset services, installed for the lifetime of a test,
// counting the assets they create and free, with one package's texture group
// standing in for asset packages.

#include <memory>
#include <string>
#include <vector>

#include "framework/rtl/Guid.h"
#include "lib/assets/Tavolin.AssetsManager.h"
#include "lib/context/Tavolin.Context.Texturing.h"

namespace TavolinTest {

class TFakeTextureAssets : public Tavolin::TTavolinTextureAssetServices {
public:
    using TAsset = Tavolin::TTavolinTextureAsset;

    // Texture assets decode into the engine's texture bitmaps (without GPU).
    TFakeTextureAssets()
        : FPrevious(Tavolin::SetTextureAssetServices(this)), FBitmapClass(Tavolin::TextureBitmapClass()) {
        Tavolin::SetTextureBitmapClass(&Tavolin::CreateTextureBitmapOf<Tavolin::TTavolinTextureBitmap>);
    }
    ~TFakeTextureAssets() override {
        Tavolin::SetTextureAssetServices(FPrevious);
        Tavolin::SetTextureBitmapClass(FBitmapClass);
    }

    int Live = 0;

    TAsset* CreateTextureAsset() override {
        ++Live;
        return Tavolin::TTavolinTextureAssetServices::CreateTextureAsset();
    }
    void FreeAsset(TAsset* A) override {
        --Live;
        Tavolin::TTavolinTextureAssetServices::FreeAsset(A);
    }

    // One package's texture group: assets by id, owned here.
    std::vector<Fw::TObjectPtr<TAsset>> PackageTextures;
    std::int32_t LastGroup = -1;
    TAsset* GetOwnerAssetFromId(Tavolin::TTavolinAssetsPackage*, Tavolin::TTavolinAsset*, std::int32_t AGroup,
                                const std::string& AId) override {
        LastGroup = AGroup;
        for (auto& a : PackageTextures)
            if (a->Id() == Fw::TGUID::Create(AId)) return a.get();
        return nullptr;
    }
    TAsset* AddEmptyAsset(Tavolin::TTavolinAssetsPackage*, Tavolin::TTavolinAsset*, std::int32_t AGroup,
                          const std::string& AId) override {
        LastGroup = AGroup;
        Fw::TObjectPtr<TAsset> a(Fw::Create<TAsset>(nullptr));
        a->SetId(Fw::TGUID::Create(AId));
        PackageTextures.push_back(std::move(a));
        return PackageTextures.back().get();
    }

private:
    Tavolin::ITextureAssetServices* FPrevious;
    Tavolin::TTavolinTextureBitmapFactory FBitmapClass;
};

}  // namespace TavolinTest

#pragma once
// Texture and sampler definitions: one texture of a material, the colour
// channel it feeds, how its picture is flipped and tiled, which shader stage
// samples it, its sampler settings and the texture asset holding the picture.

#include <memory>
#include <string>

#include "framework/graphics/GraphicsTypes.h"
#include "lib/context/Tavolin.Context.Texturing.h"
#include "lib/definitions/Tavolin.DefTypes.Assets.h"
#include "lib/definitions/Tavolin.DefTypes.Meta.h"

namespace Fw {
class TBitmap;
}

namespace Tavolin {

class TMaterialDef;

enum class TColorChannelDef : std::uint8_t {
    Diffuse, Ambient, Emissive, Specular, Normal, Opacity, Reflection, Refraction, Environment, Lightmap,
    Displacement, Metalness, Roughness, AO, HeightMap, POM, Depth, UserSpecific
};

class TSamplerDef : public TCustomDef {
    TAVOLIN_DEF_CLASS(TSamplerDef)
public:
    TSamplerDef() = default;

    TTavolinTextureKind TextureKind = TTavolinTextureKind::Texture2D;
    TPixelFormatEx InternalFormat = static_cast<TPixelFormatEx>(59);  // RGBA8
    TPixelFormatEx Format = TPixelFormatEx::BGRA;
    TTavolinTextureDataType DataType = TTavolinTextureDataType::dtUnsignedByte;
    TAlphaColorF BorderColor{0.0f, 0.0f, 0.0f, 0.0f};
    Fw::TTextureFilter MinFilter = Fw::TTextureFilter::Linear;
    Fw::TTextureFilter MagFilter = Fw::TTextureFilter::Linear;
    TTavolinTextureWrap WrapS = TTavolinTextureWrap::ClampToEdge;
    TTavolinTextureWrap WrapT = TTavolinTextureWrap::ClampToEdge;
    TTavolinTextureWrap WrapR = TTavolinTextureWrap::ClampToEdge;

    std::int64_t GetSize() const override { return TCustomDef::GetSize(); }
    std::unique_ptr<TJSONObject> ToJSON() const override;
    // Formats outside their enumerations are refused with the default kept.
    void FromJSON(TModelDef* AModel, const TJSONObject& AValue) override;
};

class TTextureDef : public TCustomDef {
    TAVOLIN_DEF_CLASS(TTextureDef)
public:
    // AAsset (may be null) is assigned through SetAssetRef.
    TTextureDef(TMaterialDef* AMaterial, TColorChannelDef AChannel, TTavolinTextureAsset* AAsset, bool AIsAssetOwner);
    ~TTextureDef() override;

    TTextureFlippings FlipState() const { return FFlipState; }
    TMaterialDef* Material() const { return FMaterial; }
    TColorChannelDef Channel = TColorChannelDef::Diffuse;
    TSamplerDef& Sampler() { return *FSampler; }
    const TSamplerDef& Sampler() const { return *FSampler; }
    bool IsAssetOwner() const { return FIsAssetOwner; }
    TTavolinTextureAsset* AssetRef() const { return FAssetRef; }
    // With a material of a model: an owned asset is marked standalone, then
    // the asset is registered with the model. Null only clears the field.
    void SetAssetRef(TTavolinTextureAsset* AValue);
    TTextureFlippings Flipping{TTextureFlipping::Vertical};
    TPointF Tiling{1.0f, 1.0f};
    bool IsDynamic = false;
    bool IgnoreInArray = false;
    Fw::TContextShaderKind Destination = Fw::TContextShaderKind::PixelShader;
    TExtensionDefList* Extensions() const { return FExtensions.get(); }

    TTavolinTextureWrap WrapS() const { return FSampler->WrapS; }
    void SetWrapS(TTavolinTextureWrap AValue) { FSampler->WrapS = AValue; }
    TTavolinTextureWrap WrapT() const { return FSampler->WrapT; }
    void SetWrapT(TTavolinTextureWrap AValue) { FSampler->WrapT = AValue; }
    TTavolinTextureWrap WrapR() const { return FSampler->WrapR; }
    void SetWrapR(TTavolinTextureWrap AValue) { FSampler->WrapR = AValue; }

    // The asset's picture prepared for a material: a copy (owned by the
    // caller) when asked or when the asset is cached and standalone; else the
    // asset's shared bitmap with the wanted flips applied once.
    Fw::TBitmap* GetAssetBitmapInstance(bool ADoClone);

    // First match in list order; RemoveExtension removes only that one.
    TExtensionDef* AddExtension(const std::string& AId);
    TExtensionDef* GetExtension(std::string_view AId) const;
    void RemoveExtension(std::string_view AId);
    void ClearExtensions();

    TTavolinAssetsPackage* GetAssetsPackage() const override;
    std::int64_t GetSize() const override;
    std::unique_ptr<TJSONObject> ToJSON() const override;
    void FromJSON(TModelDef* AModel, const TJSONObject& AValue) override;

private:
    void ReadAsset(TModelDef* AModel, const TJSONObject& AAsset);

    TTextureFlippings FFlipState;
    TMaterialDef* FMaterial;
    std::unique_ptr<TSamplerDef> FSampler;
    bool FIsAssetOwner;
    TTavolinTextureAsset* FAssetRef = nullptr;
    std::unique_ptr<TExtensionDefList> FExtensions;
};

}  // namespace Tavolin

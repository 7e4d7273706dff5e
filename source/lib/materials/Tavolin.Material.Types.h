#pragma once
// Small types the default material and its source share: the shadow method,
// the texture names per colour channel, what a render pass offers the
// materials that sample it, and the two pools of named textures. The bitmap
// pool belongs to the source and owns the pictures; the texture pool belongs
// to the material and only refers to their GPU textures.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/graphics/GraphicsTypes.h"
#include "framework/graphics/Texture.h"
#include "framework/math/Types.h"
#include "framework/math/Types3D.h"
#include "lib/context/Tavolin.Context.Texturing.h"

namespace Tavolin {

class TTavolinContext;

enum class TTavolinShadowMethod : std::uint8_t { ShadowMapping, VarianceShadowMapping };

// Slot names by colour channel, in the order of the definitions' channels.
inline constexpr std::array<const char*, 18> TextureChannelNames = {
    "Texture0",         "AmbientTexture",     "EmissiveTexture",         "SpecularMapTexture",
    "NormalMapTexture", "OpacityTexture",     "ReflectionTexture",       "RefractionTexture",
    "EnvironmentTexture", "LightMap",         "DisplacementMapTexture",  "MetalnessTexture",
    "RoughnessTexture", "AmbientOcclusionTexture", "HeightMap",          "POMTexture",
    "DepthTexture",     "UserTexture"};

// The kinds of render pass a material tells apart when it binds results.
enum class TTavolinRenderPassKind : std::uint8_t {
    Other,
    ShadowMapStoreDepth,
    VarianceStoreDepth,
    VarianceBlur,
    CustomDepth,
    Reflection,
    Refraction,
    Environment
};

// What a render pass offers the materials that sample its result. The passes
// implement it; a material source links them by sampler name.
class IMaterialRenderPass {
public:
    virtual ~IMaterialRenderPass() = default;
    virtual bool GetEnabled() const = 0;
    virtual Fw::TTexture* GetOutputTexture() = 0;
    virtual Fw::TMatrix3D GetTextureMatrix(TTavolinContext& AContext, bool ABias) = 0;
    virtual IMaterialRenderPass* GetInputPass() = 0;
    virtual TTavolinRenderPassKind GetRenderPassKind() const = 0;
    // Whether the output texture holds a picture the pass drew; a pass that
    // never drew offers a target of nothing, which the materials leave out
    // as if it were not linked.
    virtual bool OutputDrawn() const { return true; }
};

// The settings both kinds of pool entry carry.
struct TTavolinTextureSettings {
    bool IsDynamic = false;
    bool IgnoreInArray = false;
    Fw::TContextShaderKind ShaderKind = Fw::TContextShaderKind::PixelShader;
    TTavolinTextureKind TextureKind = TTavolinTextureKind::Texture2D;
    TPixelFormatEx InternalFormat = TPixelFormatEx::None;
    TPixelFormatEx Format = TPixelFormatEx::None;
    TTavolinTextureDataType DataType = TTavolinTextureDataType::dtByte;
    std::array<TTavolinTextureWrap, 3> Wrapping{TTavolinTextureWrap::Clamp, TTavolinTextureWrap::Clamp,
                                                TTavolinTextureWrap::Clamp};
    std::array<Fw::TTextureFilter, 2> MinMagFilter{Fw::TTextureFilter::Linear, Fw::TTextureFilter::Linear};
    Fw::TAlphaColorF BorderColor{0, 0, 0, 0};
};

class TTavolinBitmapPoolEntry;

class TTavolinTexturePoolEntry {
public:
    TTavolinTexturePoolEntry() = default;

    const std::string& DisplayName() const { return FName; }
    void SetDisplayName(std::string AValue) { FName = std::move(AValue); }
    Fw::TPointF Tiling() const { return FTiling; }
    void SetTiling(Fw::TPointF AValue) { FTiling = AValue; }
    Fw::TTexture* Texture() const { return FTexture; }
    void SetTexture(Fw::TTexture* AValue) { FTexture = AValue; }
    bool IsDynamic() const { return FSettings.IsDynamic; }
    void SetIsDynamic(bool AValue) { FSettings.IsDynamic = AValue; }
    bool IgnoreInArray() const { return FSettings.IgnoreInArray; }
    void SetIgnoreInArray(bool AValue) { FSettings.IgnoreInArray = AValue; }
    Fw::TContextShaderKind ShaderKind() const { return FSettings.ShaderKind; }
    void SetShaderKind(Fw::TContextShaderKind AValue) { FSettings.ShaderKind = AValue; }
    TTavolinTextureKind TextureKind() const { return FSettings.TextureKind; }
    const TTavolinTextureSettings& Settings() const { return FSettings; }
    Fw::TAlphaColor BorderColor() const { return FSettings.BorderColor.ToAlphaColor(); }
    void SetBorderColor(Fw::TAlphaColor AValue) { FSettings.BorderColor = Fw::TAlphaColorF::Create(AValue); }

    void SetPixelFormat(TTavolinTextureKind ATextureKind, TPixelFormatEx AComps, TPixelFormatEx AFormat,
                        TTavolinTextureDataType ADataType);
    void Assign(const TTavolinTexturePoolEntry& ASource);
    // Name, tiling, the bitmap's GPU texture and the settings of a bitmap entry.
    void Assign(TTavolinBitmapPoolEntry& ASource);

private:
    std::string FName;
    Fw::TPointF FTiling{1, 1};
    Fw::TTexture* FTexture = nullptr;
    TTavolinTextureSettings FSettings;
};

class TTavolinTexturePool {
public:
    bool DeclareAsArray() const { return FDeclareAsArray; }
    void SetDeclareAsArray(bool AValue) { FDeclareAsArray = AValue; }
    std::int32_t Count() const { return static_cast<std::int32_t>(FItems.size()); }
    // EListError for an index outside the pool.
    TTavolinTexturePoolEntry& Item(std::int32_t AIndex) const;
    TTavolinTexturePoolEntry& Add();
    void Delete(std::int32_t AIndex);
    void Clear() { FItems.clear(); }
    // -1 when no entry holds the texture.
    std::int32_t IndexOfTexture(const Fw::TTexture* ATexture) const;

private:
    bool FDeclareAsArray = false;
    std::vector<std::unique_ptr<TTavolinTexturePoolEntry>> FItems;
};

class TTavolinBitmapPool;

// A named picture of a material source: the bitmap with its pixel format,
// wrapping, filtering and border colour. Every change notifies the pool's
// OnUpdate.
class TTavolinBitmapPoolEntry {
public:
    explicit TTavolinBitmapPoolEntry(TTavolinBitmapPool* APool = nullptr);
    ~TTavolinBitmapPoolEntry();
    TTavolinBitmapPoolEntry(const TTavolinBitmapPoolEntry&) = delete;
    TTavolinBitmapPoolEntry& operator=(const TTavolinBitmapPoolEntry&) = delete;

    const std::string& DisplayName() const { return FName; }
    void SetDisplayName(std::string AValue);
    Fw::TPointF Tiling() const { return FTiling; }
    void SetTiling(Fw::TPointF AValue);
    float TilingX() const { return FTiling.X; }
    float TilingY() const { return FTiling.Y; }
    void SetTilingX(float AValue) { SetTiling(Fw::TPointF::Create(AValue, FTiling.Y)); }
    void SetTilingY(float AValue) { SetTiling(Fw::TPointF::Create(FTiling.X, AValue)); }
    TTavolinTextureBitmap* Bitmap() const { return FBitmap.get(); }
    // Assigns the picture's contents to the owned bitmap (nullptr empties it).
    void SetBitmap(const Fw::TBitmap* AValue);
    bool IsDynamic() const { return FSettings.IsDynamic; }
    void SetIsDynamic(bool AValue) { FSettings.IsDynamic = AValue; }
    bool IgnoreInArray() const { return FSettings.IgnoreInArray; }
    void SetIgnoreInArray(bool AValue) { FSettings.IgnoreInArray = AValue; }
    Fw::TContextShaderKind ShaderKind() const { return FSettings.ShaderKind; }
    void SetShaderKind(Fw::TContextShaderKind AValue) { FSettings.ShaderKind = AValue; }
    TTavolinTextureKind TextureKind() const { return FSettings.TextureKind; }
    void SetTextureKind(TTavolinTextureKind AValue);
    TPixelFormatEx InternalFormat() const { return FSettings.InternalFormat; }
    void SetInternalFormat(TPixelFormatEx AValue);
    TPixelFormatEx Format() const { return FSettings.Format; }
    void SetFormat(TPixelFormatEx AValue);
    TTavolinTextureDataType DataType() const { return FSettings.DataType; }
    void SetDataType(TTavolinTextureDataType AValue);
    TTavolinTextureWrap WrapS() const { return FSettings.Wrapping[0]; }
    TTavolinTextureWrap WrapT() const { return FSettings.Wrapping[1]; }
    TTavolinTextureWrap WrapR() const { return FSettings.Wrapping[2]; }
    void SetWrapS(TTavolinTextureWrap AValue);
    void SetWrapT(TTavolinTextureWrap AValue);
    void SetWrapR(TTavolinTextureWrap AValue);
    Fw::TTextureFilter MinFilter() const { return FSettings.MinMagFilter[0]; }
    Fw::TTextureFilter MagFilter() const { return FSettings.MinMagFilter[1]; }
    void SetMinFilter(Fw::TTextureFilter AValue);
    void SetMagFilter(Fw::TTextureFilter AValue);
    Fw::TAlphaColor BorderColor() const { return FSettings.BorderColor.ToAlphaColor(); }
    void SetBorderColor(Fw::TAlphaColor AValue);
    bool ProtectFormatSettings() const { return FProtectFormatSettings; }
    void SetProtectFormatSettings(bool AValue) { FProtectFormatSettings = AValue; }
    const TTavolinTextureSettings& Settings() const { return FSettings; }

    void GetPixelFormat(TPixelFormatEx& AComps, TPixelFormatEx& AFormat, TTavolinTextureDataType& ADataType) const;
    // Nothing when the bitmap holds a picture and the three formats are the
    // current ones (the kind is not compared).
    void SetPixelFormat(TTavolinTextureKind ATextureKind, TPixelFormatEx AComps, TPixelFormatEx AFormat,
                        TTavolinTextureDataType ADataType, bool AProtectFormatSettings);
    void SetPixelFormatNoUpdate(TTavolinTextureKind ATextureKind, TPixelFormatEx AComps, TPixelFormatEx AFormat,
                                TTavolinTextureDataType ADataType, bool AProtectFormatSettings);
    void SetTextureWrapping(TTavolinTextureWrap AWrap);
    void SetTextureWrapping(TTavolinTextureWrap AWrapS, TTavolinTextureWrap AWrapT, TTavolinTextureWrap AWrapR);
    void SetTextureMinMagFilter(Fw::TTextureFilter AMin, Fw::TTextureFilter AMag);
    // Another bitmap entry: name, tiling, picture, settings, protection.
    void Assign(const TTavolinBitmapPoolEntry& ASource);

    TTavolinBitmapPool* Pool() const { return FPool; }

private:
    friend class TTavolinBitmapPool;
    bool PixelFormatUnchanged(TPixelFormatEx AComps, TPixelFormatEx AFormat, TTavolinTextureDataType ADataType) const;
    void SetUpBitmap();
    void Changed();
    void BitmapChanged();

    TTavolinBitmapPool* FPool = nullptr;
    std::string FName;
    Fw::TPointF FTiling{1, 1};
    std::unique_ptr<TTavolinTextureBitmap> FBitmap;
    TTavolinTextureSettings FSettings;
    bool FProtectFormatSettings = false;
    bool FNotifying = true;
};

class TTavolinBitmapPool {
public:
    TTavolinBitmapPool() = default;
    TTavolinBitmapPool(const TTavolinBitmapPool&) = delete;
    TTavolinBitmapPool& operator=(const TTavolinBitmapPool&) = delete;

    bool DeclareAsArray() const { return FDeclareAsArray; }
    void SetDeclareAsArray(bool AValue) { FDeclareAsArray = AValue; }
    // Called with the entry that changed (nullptr when entries went).
    std::function<void(TTavolinBitmapPoolEntry*)> OnUpdate;

    std::int32_t Count() const { return static_cast<std::int32_t>(FItems.size()); }
    // EListError for an index outside the pool.
    TTavolinBitmapPoolEntry& Item(std::int32_t AIndex) const;
    // A new entry notifies once made (and again when it is named).
    TTavolinBitmapPoolEntry& Add();
    void Delete(std::int32_t AIndex);
    void Clear();
    std::int32_t IndexOfName(const std::string& AName) const;
    // The entries of another pool, copied in order.
    void Assign(const TTavolinBitmapPool& ASource);

private:
    friend class TTavolinBitmapPoolEntry;
    void Notify(TTavolinBitmapPoolEntry* AEntry) {
        if (OnUpdate) OnUpdate(AEntry);
    }
    bool FDeclareAsArray = false;
    std::vector<std::unique_ptr<TTavolinBitmapPoolEntry>> FItems;
};

}  // namespace Tavolin

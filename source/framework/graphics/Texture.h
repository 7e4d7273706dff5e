#pragma once
// The framework's GPU texture: size, pixel format, styles, filters, texture
// scale and the GPU handle. The default 3D context class creates, fills and
// releases the GPU side (Initialize, UpdateTexture, Finalize).

#include <cstdint>

#include "framework/core/Classes.h"
#include "framework/graphics/GraphicsTypes.h"

namespace Fw {

class TBitmap;

using TTextureHandle = std::uintptr_t;

class TTexture : public TPersistent {
    FW_CLASS(TTexture, TPersistent)
public:
    TTexture();
    // Releases the GPU texture.
    ~TTexture() override;

    // Copies size, pixel format, styles, filters and scale (not the GPU texture).
    virtual void Assign(const TTexture& ASource);
    // From another texture as above; from a bitmap its size and pixels
    // (LoadFromBitmap); anything else raises EConvertError.
    void Assign(TPersistent* ASource) override;

    std::int32_t Width() const { return FWidth; }
    std::int32_t Height() const { return FHeight; }
    // A new size releases the GPU texture.
    void SetSize(std::int32_t AWidth, std::int32_t AHeight);
    void SetWidth(std::int32_t AValue) { SetSize(AValue, FHeight); }
    void SetHeight(std::int32_t AValue) { SetSize(FWidth, AValue); }
    bool IsEmpty() const { return FWidth <= 0 || FHeight <= 0; }

    TPixelFormat PixelFormat() const { return FPixelFormat; }
    void SetPixelFormat(TPixelFormat AValue) { FPixelFormat = AValue; }
    std::int32_t BytesPerPixel() const { return PixelFormatBytes(FPixelFormat); }

    TTextureStyles Style() const { return FStyle; }
    virtual void SetStyle(TTextureStyles AValue) { FStyle = AValue; }
    TTextureFilter MinFilter() const { return FMinFilter; }
    virtual void SetMinFilter(TTextureFilter AValue) { FMinFilter = AValue; }
    TTextureFilter MagFilter() const { return FMagFilter; }
    virtual void SetMagFilter(TTextureFilter AValue) { FMagFilter = AValue; }
    float TextureScale() const { return FTextureScale; }

    TTextureHandle Handle() const { return FHandle; }

    // Creates the GPU texture through the default context class when it has
    // none yet.
    void Initialize();
    // Releases the GPU texture through the default context class.
    void Finalize();
    // Uploads the pixels (rows APitch bytes apart) through the default context
    // class, creating the GPU texture first when needed.
    void UpdateTexture(const void* ABits, std::int32_t APitch);
    // Takes the bitmap's size and pixels.
    void LoadFromBitmap(const TBitmap& ABitmap);

    // Texture access for the contexts: the GPU handle and the texture scale.
    void SetHandle(TTextureHandle AValue) { FHandle = AValue; }
    void SetTextureScale(float AValue) { FTextureScale = AValue; }

    // Class record with the texture's reflective properties (graphics module start-up).
    static void RegisterClass();

protected:
    std::int32_t FWidth = 0;
    std::int32_t FHeight = 0;
    TPixelFormat FPixelFormat = TPixelFormat::BGRA;
    TTextureStyles FStyle{TTextureStyle::MipMaps, TTextureStyle::Dynamic};
    TTextureFilter FMinFilter = TTextureFilter::Linear;
    TTextureFilter FMagFilter = TTextureFilter::Linear;
    float FTextureScale = 1.0f;
    TTextureHandle FHandle = 0;
};

}  // namespace Fw

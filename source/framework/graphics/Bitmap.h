#pragma once
// The framework's CPU bitmap: BGRA pixels (TAlphaColor in memory order B, G,
// R, A), mapped for reading or writing, read from BMP, GIF, JPEG and PNG and
// written as PNG, BMP or JPEG; stored with forms as PNG data. A texture bitmap
// keeps a GPU texture made from its pixels.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/core/Classes.h"
#include "framework/graphics/GraphicsTypes.h"
#include "framework/math/Types.h"

namespace Fw {

class TBitmap;
class TCanvas;
class TStream;
class TTexture;

// The file formats the bitmap writes.
enum class TBitmapFileFormat : std::uint8_t { PNG, BMP, JPEG };
// The format of a file name's extension: ".bmp" BMP, ".jpg"/".jpeg" JPEG,
// anything else PNG (any letter case).
TBitmapFileFormat BitmapFileFormatOf(const std::string& AFileName);
// Quality of written JPEG files (1..100).
inline constexpr int BitmapJpegQuality = 90;
// Decoded images larger than this many pixels are refused.
inline constexpr std::int64_t BitmapMaxPixels = std::int64_t{1} << 28;

// The pixels of a bitmap, shared between the bitmaps assigned from one
// another until one of them writes: a write first takes a copy of its own
// when another bitmap still shares them.
class TBitmapPixels {
public:
    const std::vector<std::uint32_t>& Read() const { return FData ? *FData : Empty(); }
    std::vector<std::uint32_t>& Write();
    void Reset(std::vector<std::uint32_t>&& APixels);
    void Clear() { FData.reset(); }
    // Whether another bitmap holds the same pixels.
    bool Shared() const { return FData.use_count() > 1; }

private:
    static const std::vector<std::uint32_t>& Empty();
    std::shared_ptr<std::vector<std::uint32_t>> FData;
};

// A mapped bitmap: Data points at the first row, rows Pitch bytes apart.
// Access is the access it was mapped with.
struct TBitmapData {
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::int32_t Pitch = 0;
    TPixelFormat PixelFormat = TPixelFormat::BGRA;
    TMapAccess Access = TMapAccess::Read;
    void* Data = nullptr;

    void* GetScanline(std::int32_t ARow) const;
    // Raise EArgumentOutOfRangeException outside the bitmap.
    TAlphaColor GetPixel(std::int32_t AX, std::int32_t AY) const;
    void SetPixel(std::int32_t AX, std::int32_t AY, TAlphaColor AColor);
};

class TBitmap : public TPersistent {
    FW_CLASS(TBitmap, TPersistent)
public:
    TBitmap();
    TBitmap(std::int32_t AWidth, std::int32_t AHeight);
    ~TBitmap() override;

    // Size, scale and pixels of the source (the pixels are shared until
    // either bitmap writes; copied when either is mapped).
    virtual void Assign(const TBitmap& ASource);
    // From another bitmap as above; nullptr empties the bitmap; anything
    // else raises EConvertError.
    void Assign(TPersistent* ASource) override;
    // Stored with forms as the property "PNG" (the PNG file bytes).
    void DefineProperties(TFiler& AFiler) override;

    std::int32_t Width() const { return FWidth; }
    std::int32_t Height() const { return FHeight; }
    // New pixels are transparent black; a negative size raises. Pixels are
    // kept where both sizes overlap. A mapped bitmap keeps its size: a new
    // one (set, assigned, emptied or loaded) raises EInvalidOperation and
    // leaves the bitmap as it was.
    virtual void SetSize(std::int32_t AWidth, std::int32_t AHeight);
    bool IsEmpty() const { return FWidth <= 0 || FHeight <= 0; }
    float BitmapScale() const { return FBitmapScale; }
    void SetBitmapScale(float AValue) { FBitmapScale = AValue; }
    TPixelFormat PixelFormat() const { return FPixelFormat; }
    std::int32_t BytesPerLine() const { return FWidth * 4; }

    // Every pixel to the colour.
    void Clear(TAlphaColor AColor);

    // Maps the pixels; Unmap after a write access notifies OnChange. Mapping
    // an empty bitmap answers false. Any number of maps may be held; while
    // one is, the bitmap has its pixels to itself (taken out of sharing when
    // mapped, copied rather than shared when assigned from) and keeps them
    // where they are, so every map reads and writes this bitmap's pixels
    // alone until it is unmapped. Unmap of data that is not a map held on
    // this bitmap only clears it.
    bool Map(TMapAccess AAccess, TBitmapData& AData);
    void Unmap(TBitmapData& AData);
    bool IsMapped() const { return FMaps > 0; }

    // Raw pixels, rows top to bottom.
    const std::uint32_t* Bits() const { return FPixels.Read().data(); }

    // Writes the bitmap in the format of the extension (BitmapFileFormatOf);
    // raises EFCreateError when the file cannot be written, EInvalidOperation
    // for an empty bitmap. JPEG drops the alpha channel.
    void SaveToFile(const std::string& AFileName) const;
    // Writes the encoded image at the stream's position.
    void SaveToStream(TStream& AStream, TBitmapFileFormat AFormat = TBitmapFileFormat::PNG) const;
    // Reads a BMP, PNG, JPEG or GIF (first frame) file; raises EFOpenError
    // when it cannot be opened and EReadError when it is not an image, is
    // damaged or cut short, or announces more pixels than BitmapMaxPixels
    // (or than its data can hold). The bitmap is unchanged when reading fails.
    void LoadFromFile(const std::string& AFileName);
    // Reads an image from the stream's position to its end (as LoadFromFile);
    // an empty rest empties the bitmap.
    void LoadFromStream(TStream& AStream);
    // Decodes an image held in memory (as LoadFromFile; ASource names the
    // data in messages).
    void LoadFromMemory(const void* AData, std::size_t ASize, const std::string& ASource = "stream");

    // The CPU canvas that draws into this bitmap, created on first use.
    TCanvas* Canvas();
    bool HasCanvas() const { return FCanvas != nullptr; }

    std::function<void(TBitmap&)> OnChange;

    static void RegisterClass();

protected:
    virtual void BitmapChanged();

    std::int32_t FWidth = 0;
    std::int32_t FHeight = 0;
    float FBitmapScale = 1.0f;
    TPixelFormat FPixelFormat = TPixelFormat::BGRA;
    TBitmapPixels FPixels;

private:
    friend class TCanvas;
    // Raises while a map is held and AWidth x AHeight is another size.
    void CheckSizeWhileMapped(std::int32_t AWidth, std::int32_t AHeight) const;
    // Takes APixels (AWidth x AHeight): into the mapped pixels while a map is
    // held, else in their place.
    void TakePixels(std::int32_t AWidth, std::int32_t AHeight, std::vector<std::uint32_t>&& APixels);

    // The maps held.
    std::int32_t FMaps = 0;
    TObjectPtr<TCanvas> FCanvas;
};

// A bitmap that keeps a GPU texture made from its pixels: created through the
// default 3D context class on first request, refreshed whenever the pixels
// change, released by DestroyResources (and with the bitmap).
class TTextureBitmap : public TBitmap {
    FW_CLASS(TTextureBitmap, TBitmap)
public:
    TTextureBitmap();
    TTextureBitmap(std::int32_t AWidth, std::int32_t AHeight);
    ~TTextureBitmap() override;

    // The texture of the pixels (nullptr for an empty bitmap).
    TTexture* Texture();
    bool HasTexture() const { return FTexture != nullptr; }
    // Frees the texture; the next Texture() makes a new one.
    virtual void DestroyResources();

    static void RegisterClass();

protected:
    // Uploads the new pixels into an existing texture, then notifies OnChange.
    void BitmapChanged() override;

private:
    std::unique_ptr<TTexture> FTexture;
};

}  // namespace Fw

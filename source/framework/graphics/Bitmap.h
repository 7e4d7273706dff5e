#pragma once
// The framework's CPU bitmap: BGRA pixels (TAlphaColor in memory order B, G,
// R, A), mapped for reading or writing, saved as BMP or PNG.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "framework/graphics/GraphicsTypes.h"
#include "framework/math/Types.h"

namespace Fw {

class TBitmap;

// A mapped bitmap: Data points at the first row, rows Pitch bytes apart.
struct TBitmapData {
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::int32_t Pitch = 0;
    TPixelFormat PixelFormat = TPixelFormat::BGRA;
    void* Data = nullptr;

    void* GetScanline(std::int32_t ARow) const;
    // Raise EArgumentOutOfRangeException outside the bitmap.
    TAlphaColor GetPixel(std::int32_t AX, std::int32_t AY) const;
    void SetPixel(std::int32_t AX, std::int32_t AY, TAlphaColor AColor);
};

class TBitmap {
public:
    TBitmap();
    TBitmap(std::int32_t AWidth, std::int32_t AHeight);
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;
    virtual ~TBitmap();

    // Size, scale and pixels of the source.
    virtual void Assign(const TBitmap& ASource);

    std::int32_t Width() const { return FWidth; }
    std::int32_t Height() const { return FHeight; }
    // New pixels are transparent black; a negative size raises. Pixels are
    // kept where both sizes overlap.
    virtual void SetSize(std::int32_t AWidth, std::int32_t AHeight);
    bool IsEmpty() const { return FWidth <= 0 || FHeight <= 0; }
    float BitmapScale() const { return FBitmapScale; }
    void SetBitmapScale(float AValue) { FBitmapScale = AValue; }
    TPixelFormat PixelFormat() const { return FPixelFormat; }
    std::int32_t BytesPerLine() const { return FWidth * 4; }

    // Every pixel to the colour.
    void Clear(TAlphaColor AColor);

    // Maps the pixels; Unmap after a write access notifies OnChange. Mapping
    // an empty bitmap answers false.
    bool Map(TMapAccess AAccess, TBitmapData& AData);
    void Unmap(TBitmapData& AData);

    // Raw pixels, rows top to bottom.
    const std::uint32_t* Bits() const { return FPixels.data(); }

    // Writes the bitmap as BMP (".bmp") or PNG (any other extension);
    // raises EFCreateError when the file cannot be written, EInvalidOperation
    // for an empty bitmap.
    void SaveToFile(const std::string& AFileName) const;
    // Reads a BMP, PNG, JPEG or GIF (first frame) file; raises EFOpenError
    // when it cannot be opened and EReadError when it is not an image.
    void LoadFromFile(const std::string& AFileName);

    std::function<void(TBitmap&)> OnChange;

protected:
    virtual void BitmapChanged();

    std::int32_t FWidth = 0;
    std::int32_t FHeight = 0;
    float FBitmapScale = 1.0f;
    TPixelFormat FPixelFormat = TPixelFormat::BGRA;
    std::vector<std::uint32_t> FPixels;
    TMapAccess FMapAccess = TMapAccess::Read;
    bool FMapped = false;
};

}  // namespace Fw

#include "framework/graphics/Bitmap.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <iterator>

#include "framework/rtl/Exceptions.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace Fw {

// ---------------------------------------------------------------------------
// TBitmapData

void* TBitmapData::GetScanline(std::int32_t ARow) const {
    if (ARow < 0 || ARow >= Height)
        throw EArgumentOutOfRangeException(Format("Argument out of range (%d)", ARow));
    return static_cast<std::uint8_t*>(Data) + static_cast<std::ptrdiff_t>(ARow) * Pitch;
}

TAlphaColor TBitmapData::GetPixel(std::int32_t AX, std::int32_t AY) const {
    if (AX < 0 || AX >= Width) throw EArgumentOutOfRangeException(Format("Argument out of range (%d)", AX));
    TAlphaColor c;
    std::memcpy(&c, static_cast<std::uint8_t*>(GetScanline(AY)) + static_cast<std::ptrdiff_t>(AX) * 4, 4);
    return c;
}

void TBitmapData::SetPixel(std::int32_t AX, std::int32_t AY, TAlphaColor AColor) {
    if (AX < 0 || AX >= Width) throw EArgumentOutOfRangeException(Format("Argument out of range (%d)", AX));
    std::memcpy(static_cast<std::uint8_t*>(GetScanline(AY)) + static_cast<std::ptrdiff_t>(AX) * 4, &AColor, 4);
}

// ---------------------------------------------------------------------------
// TBitmap

TBitmap::TBitmap() = default;

TBitmap::TBitmap(std::int32_t AWidth, std::int32_t AHeight) { SetSize(AWidth, AHeight); }

TBitmap::~TBitmap() = default;

void TBitmap::Assign(const TBitmap& ASource) {
    if (&ASource == this) return;
    FWidth = ASource.FWidth;
    FHeight = ASource.FHeight;
    FBitmapScale = ASource.FBitmapScale;
    FPixels = ASource.FPixels;
    BitmapChanged();
}

void TBitmap::SetSize(std::int32_t AWidth, std::int32_t AHeight) {
    if (AWidth < 0 || AHeight < 0)
        throw EArgumentOutOfRangeException(Format("invalid bitmap size %dx%d", AWidth, AHeight));
    if (AWidth == FWidth && AHeight == FHeight) return;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(AWidth) * static_cast<std::size_t>(AHeight), 0);
    const std::int32_t w = std::min(AWidth, FWidth), h = std::min(AHeight, FHeight);
    for (std::int32_t y = 0; y < h; ++y)
        std::copy_n(FPixels.begin() + static_cast<std::ptrdiff_t>(y) * FWidth, w,
                    pixels.begin() + static_cast<std::ptrdiff_t>(y) * AWidth);
    FPixels = std::move(pixels);
    FWidth = AWidth;
    FHeight = AHeight;
    BitmapChanged();
}

void TBitmap::Clear(TAlphaColor AColor) {
    std::fill(FPixels.begin(), FPixels.end(), AColor);
    BitmapChanged();
}

bool TBitmap::Map(TMapAccess AAccess, TBitmapData& AData) {
    if (IsEmpty()) return false;
    AData.Width = FWidth;
    AData.Height = FHeight;
    AData.Pitch = BytesPerLine();
    AData.PixelFormat = FPixelFormat;
    AData.Data = FPixels.data();
    FMapAccess = AAccess;
    FMapped = true;
    return true;
}

void TBitmap::Unmap(TBitmapData& AData) {
    AData.Data = nullptr;
    if (!FMapped) return;
    FMapped = false;
    if (FMapAccess != TMapAccess::Read) BitmapChanged();
}

void TBitmap::BitmapChanged() {
    if (OnChange) OnChange(*this);
}

namespace {

bool EndsWithNoCase(const std::string& AText, const char* ASuffix) {
    const std::size_t n = std::strlen(ASuffix);
    if (AText.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        char c = AText[AText.size() - n + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != ASuffix[i]) return false;
    }
    return true;
}

void WriteToVector(void* AContext, void* AData, int ASize) {
    auto* out = static_cast<std::vector<unsigned char>*>(AContext);
    const auto* p = static_cast<const unsigned char*>(AData);
    out->insert(out->end(), p, p + ASize);
}

}  // namespace

void TBitmap::SaveToFile(const std::string& AFileName) const {
    if (IsEmpty()) throw EInvalidOperation("cannot save an empty bitmap");
    std::vector<unsigned char> rgba(FPixels.size() * 4);
    for (std::size_t i = 0; i < FPixels.size(); ++i) {
        const TAlphaColor c = FPixels[i];
        rgba[i * 4 + 0] = TAlphaColorRec::R(c);
        rgba[i * 4 + 1] = TAlphaColorRec::G(c);
        rgba[i * 4 + 2] = TAlphaColorRec::B(c);
        rgba[i * 4 + 3] = TAlphaColorRec::A(c);
    }
    std::vector<unsigned char> encoded;
    const int ok = EndsWithNoCase(AFileName, ".bmp")
                       ? stbi_write_bmp_to_func(&WriteToVector, &encoded, FWidth, FHeight, 4, rgba.data())
                       : stbi_write_png_to_func(&WriteToVector, &encoded, FWidth, FHeight, 4, rgba.data(),
                                                FWidth * 4);
    if (!ok) throw EWriteError(Format("cannot encode bitmap for %s", AFileName));
    std::ofstream file(AFileName, std::ios::binary | std::ios::trunc);
    if (!file) throw EFCreateError(Format("Cannot create file \"%s\"", AFileName));
    file.write(reinterpret_cast<const char*>(encoded.data()), static_cast<std::streamsize>(encoded.size()));
    if (!file) throw EFCreateError(Format("Cannot write file \"%s\"", AFileName));
}

void TBitmap::LoadFromFile(const std::string& AFileName) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(AFileName, ec))
        throw EFOpenError(Format("Cannot open file \"%s\"", AFileName));
    std::ifstream file(AFileName, std::ios::binary);
    if (!file) throw EFOpenError(Format("Cannot open file \"%s\"", AFileName));
    const std::vector<unsigned char> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (data.empty() || data.size() > static_cast<std::size_t>(INT32_MAX))
        throw EReadError(Format("not a supported image: %s", AFileName));
    int w = 0, h = 0, comp = 0;
    unsigned char* rgba =
        stbi_load_from_memory(data.data(), static_cast<int>(data.size()), &w, &h, &comp, 4);
    if (rgba == nullptr) throw EReadError(Format("not a supported image: %s", AFileName));
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = TAlphaColorRec::Make(rgba[i * 4 + 3], rgba[i * 4 + 0], rgba[i * 4 + 1], rgba[i * 4 + 2]);
    stbi_image_free(rgba);
    FWidth = w;
    FHeight = h;
    FPixels = std::move(pixels);
    BitmapChanged();
}

}  // namespace Fw

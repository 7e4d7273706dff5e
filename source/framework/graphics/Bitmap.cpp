/*
 * Holds a bitmap's pixels as 32-bit values, shares them between assigned bitmaps until one writes,
 * and moves them to and from encoded images. Loading decodes into a separate image and hands it to
 * TakePixels, which also serves assignments that must copy. Changes of size or content made by the
 * bitmap's own methods end in BitmapChanged, which calls OnChange and, in the texture bitmap,
 * refreshes an existing texture first. FMaps counts the held maps, and a new size is checked
 * against it before the bitmap is altered.
 */
#include "framework/graphics/Bitmap.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <iterator>

#include "framework/core/ClassBuilder.h"
#include "framework/graphics/BitmapCodecs.h"
#include "framework/graphics/Canvas.h"
#include "framework/graphics/Context3D.h"
#include "framework/graphics/Texture.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/Streams.h"

namespace Fw {

// ---------------------------------------------------------------------------
// TBitmapData

void* TBitmapData::GetScanline(std::int32_t ARow) const {
    if (ARow < 0 || ARow >= Height)
        throw EArgumentOutOfRangeException(Format("Argument out of range (%d)", ARow));
    // The row is widened before the multiplication, so a large byte offset does not overflow 32
    // bits. With a pitch of 400, row 3 starts at byte 1200.
    return static_cast<std::uint8_t*>(Data) + static_cast<std::ptrdiff_t>(ARow) * Pitch;
}

TAlphaColor TBitmapData::GetPixel(std::int32_t AX, std::int32_t AY) const {
    if (AX < 0 || AX >= Width) throw EArgumentOutOfRangeException(Format("Argument out of range (%d)", AX));
    TAlphaColor c;
    // GetScanline checks AY, so both coordinates are checked before the bytes are copied.
    std::memcpy(&c, static_cast<std::uint8_t*>(GetScanline(AY)) + static_cast<std::ptrdiff_t>(AX) * 4, 4);
    return c;
}

void TBitmapData::SetPixel(std::int32_t AX, std::int32_t AY, TAlphaColor AColor) {
    if (AX < 0 || AX >= Width) throw EArgumentOutOfRangeException(Format("Argument out of range (%d)", AX));
    std::memcpy(static_cast<std::uint8_t*>(GetScanline(AY)) + static_cast<std::ptrdiff_t>(AX) * 4, &AColor, 4);
}

// ---------------------------------------------------------------------------
// TBitmapPixels

std::vector<std::uint32_t>& TBitmapPixels::Write() {
    // Gives the caller storage that no other bitmap holds. A sole holder keeps its vector, so
    // pointers into it stay valid across calls; maps rely on this.
    if (!FData)
        FData = std::make_shared<std::vector<std::uint32_t>>();
    else if (FData.use_count() > 1)
        FData = std::make_shared<std::vector<std::uint32_t>>(*FData);
    return *FData;
}

void TBitmapPixels::Reset(std::vector<std::uint32_t>&& APixels) {
    // Replaces the storage instead of writing into it, so bitmaps sharing the old pixels keep
    // them. Pointers into the old storage are lost to this bitmap, hence callers rule out held
    // maps first.
    FData = std::make_shared<std::vector<std::uint32_t>>(std::move(APixels));
}

const std::vector<std::uint32_t>& TBitmapPixels::Empty() {
    // One static empty vector lets Read return a reference even when there is no storage.
    static const std::vector<std::uint32_t> empty;
    return empty;
}

// ---------------------------------------------------------------------------
// TBitmap

TBitmap::TBitmap() = default;

// While this constructor runs, SetSize and BitmapChanged resolve to the versions of TBitmap, even
// for a derived object.
TBitmap::TBitmap(std::int32_t AWidth, std::int32_t AHeight) { SetSize(AWidth, AHeight); }

TBitmap::~TBitmap() = default;

void TBitmap::Assign(const TBitmap& ASource) {
    if (&ASource == this) return;
    // Checked before the scale is taken, so a refused assignment changes nothing.
    CheckSizeWhileMapped(ASource.FWidth, ASource.FHeight);
    FBitmapScale = ASource.FBitmapScale;
    // A mapped bitmap on either side is written through a pointer into its
    // own pixels: they are copied rather than shared.
    if (FMaps > 0 || ASource.FMaps > 0) {
        TakePixels(ASource.FWidth, ASource.FHeight, std::vector<std::uint32_t>(ASource.FPixels.Read()));
        return;
    }
    FWidth = ASource.FWidth;
    FHeight = ASource.FHeight;
    FPixels = ASource.FPixels;
    BitmapChanged();
}

void TBitmap::Assign(TPersistent* ASource) {
    if (ASource == nullptr) {
        // Emptying an empty bitmap sends no notification.
        if (IsEmpty()) return;
        CheckSizeWhileMapped(0, 0);
        FWidth = 0;
        FHeight = 0;
        FPixels.Clear();
        BitmapChanged();
    } else if (auto* bitmap = dynamic_cast<TBitmap*>(ASource)) {
        Assign(*bitmap);
    } else {
        TPersistent::Assign(ASource);
    }
}

void TBitmap::CheckSizeWhileMapped(std::int32_t AWidth, std::int32_t AHeight) const {
    // New pixels of the same size pass, because they can be written into the mapped storage
    // without moving it.
    if (FMaps > 0 && (AWidth != FWidth || AHeight != FHeight))
        throw EInvalidOperation(Format("Cannot resize a mapped bitmap from %dx%d to %dx%d", FWidth, FHeight, AWidth,
                                       AHeight));
}

void TBitmap::TakePixels(std::int32_t AWidth, std::int32_t AHeight, std::vector<std::uint32_t>&& APixels) {
    CheckSizeWhileMapped(AWidth, AHeight);
    if (FMaps > 0) {
        // Written where the maps point (the pixels are this bitmap's alone).
        std::vector<std::uint32_t>& pixels = FPixels.Write();
        std::copy(APixels.begin(), APixels.end(), pixels.begin());
    } else {
        FWidth = AWidth;
        FHeight = AHeight;
        FPixels.Reset(std::move(APixels));
    }
    BitmapChanged();
}

void TBitmap::DefineProperties(TFiler& AFiler) {
    TPersistent::DefineProperties(AFiler);
    // The last argument is false for an empty bitmap, for which SaveToStream would raise.
    AFiler.DefineBinaryProperty(
        "PNG", [this](TStream& AStream) { LoadFromStream(AStream); },
        [this](TStream& AStream) { SaveToStream(AStream, TBitmapFileFormat::PNG); }, !IsEmpty());
}

TCanvas* TBitmap::Canvas() {
    if (!FCanvas) FCanvas.reset(Create<TCanvas>(this));
    return FCanvas.get();
}

void TBitmap::SetSize(std::int32_t AWidth, std::int32_t AHeight) {
    if (AWidth < 0 || AHeight < 0)
        throw EArgumentOutOfRangeException(Format("invalid bitmap size %dx%d", AWidth, AHeight));
    // An unchanged size keeps the pixels and notifies nobody.
    if (AWidth == FWidth && AHeight == FHeight) return;
    CheckSizeWhileMapped(AWidth, AHeight);
    // The factors are widened first: 50000 x 50000 gives 2500000000, which a 32-bit signed product
    // cannot hold.
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(AWidth) * static_cast<std::size_t>(AHeight), 0);
    // Rows are copied one by one because their lengths differ. From 4x3 to 2x5, two pixels of each
    // of three rows move; row 1 is read from index 4 and written at index 2.
    const std::int32_t w = std::min(AWidth, FWidth), h = std::min(AHeight, FHeight);
    const std::vector<std::uint32_t>& old = FPixels.Read();
    for (std::int32_t y = 0; y < h; ++y)
        std::copy_n(old.begin() + static_cast<std::ptrdiff_t>(y) * FWidth, w,
                    pixels.begin() + static_cast<std::ptrdiff_t>(y) * AWidth);
    // The reference old points into the storage released here, so copying has to be finished, and
    // FWidth must keep the old row length until then.
    FPixels.Reset(std::move(pixels));
    FWidth = AWidth;
    FHeight = AHeight;
    BitmapChanged();
}

void TBitmap::Clear(TAlphaColor AColor) {
    // Shared pixels are copied before the fill, so the other bitmaps keep their picture.
    std::vector<std::uint32_t>& pixels = FPixels.Write();
    std::fill(pixels.begin(), pixels.end(), AColor);
    BitmapChanged();
}

bool TBitmap::Map(TMapAccess AAccess, TBitmapData& AData) {
    if (IsEmpty()) return false;
    AData.Width = FWidth;
    AData.Height = FHeight;
    AData.Pitch = BytesPerLine();
    AData.PixelFormat = FPixelFormat;
    AData.Access = AAccess;
    // Whatever the access, the map gets pixels of this bitmap alone (what is
    // written through a read map must not reach a bitmap sharing them), and
    // nothing moves them until the last map is released.
    AData.Data = FPixels.Write().data();
    // Counted only after Write has succeeded, so a failed allocation leaves no map behind.
    ++FMaps;
    return true;
}

void TBitmap::Unmap(TBitmapData& AData) {
    void* const data = AData.Data;
    AData.Data = nullptr;
    // Only the start address of the current storage counts as a map. A second Unmap of the same
    // data arrives with null and does not lower the count again.
    if (data == nullptr || FMaps == 0 || data != FPixels.Read().data()) return;
    --FMaps;
    // Notified after the count has dropped, so an OnChange handler can resize the bitmap once no
    // other map is held.
    if (AData.Access != TMapAccess::Read) BitmapChanged();
}

void TBitmap::BitmapChanged() {
    if (OnChange) OnChange(*this);
}

namespace {

std::string LowerExtension(const std::string& AFileName) {
    const std::size_t slash = AFileName.find_last_of("/\\");
    const std::size_t dot = AFileName.rfind('.');
    // A dot before the last slash belongs to a folder: "a.b/c" has no extension, while "x.JPG"
    // gives ".jpg".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = AFileName.substr(dot);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

}  // namespace

TBitmapFileFormat BitmapFileFormatOf(const std::string& AFileName) {
    const std::string ext = LowerExtension(AFileName);
    if (ext == ".bmp") return TBitmapFileFormat::BMP;
    if (ext == ".jpg" || ext == ".jpeg") return TBitmapFileFormat::JPEG;
    return TBitmapFileFormat::PNG;
}

void TBitmap::SaveToStream(TStream& AStream, TBitmapFileFormat AFormat) const {
    if (IsEmpty()) throw EInvalidOperation("cannot save an empty bitmap");
    const std::vector<std::uint8_t> encoded = BitmapCodecs::Encode(FPixels.Read().data(), FWidth, FHeight, AFormat);
    AStream.WriteBuffer(encoded.data(), static_cast<std::int64_t>(encoded.size()));
}

void TBitmap::SaveToFile(const std::string& AFileName) const {
    if (IsEmpty()) throw EInvalidOperation("cannot save an empty bitmap");
    TMemoryStream encoded;
    // Encoding into memory comes first, so an encoding error is raised before the file stream is
    // created.
    SaveToStream(encoded, BitmapFileFormatOf(AFileName));
    // Written beside the file and put in its place whole: a failed save
    // leaves an existing picture as it was.
    TAtomicFileStream file(AFileName);
    encoded.SaveToStream(file);
    file.Commit();
}

void TBitmap::LoadFromMemory(const void* AData, std::size_t ASize, const std::string& ASource) {
    // An exception from decoding leaves before TakePixels runs, which keeps the old pixels and
    // size.
    BitmapCodecs::TDecodedImage image =
        BitmapCodecs::Decode(static_cast<const std::uint8_t*>(AData), ASize, ASource);
    TakePixels(image.Width, image.Height, std::move(image.Pixels));
}

void TBitmap::LoadFromStream(TStream& AStream) {
    const std::int64_t rest = AStream.Size() - AStream.Position();
    if (rest <= 0) {
        Assign(static_cast<TPersistent*>(nullptr));
        return;
    }
    // Refused before a buffer of that size is allocated.
    if (rest > INT32_MAX) throw EReadError("not a supported image: stream");
    std::vector<unsigned char> data(static_cast<std::size_t>(rest));
    AStream.ReadBuffer(data.data(), rest);
    LoadFromMemory(data.data(), data.size());
}

void TBitmap::LoadFromFile(const std::string& AFileName) {
    std::error_code ec;
    // With the error code, a missing file, a folder or a failed query answers false instead of
    // raising a filesystem exception, so all end as EFOpenError.
    if (!std::filesystem::is_regular_file(AFileName, ec))
        throw EFOpenError(Format("Cannot open file \"%s\"", AFileName));
    std::ifstream file(AFileName, std::ios::binary);
    if (!file) throw EFOpenError(Format("Cannot open file \"%s\"", AFileName));
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::vector<unsigned char> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    LoadFromMemory(data.data(), data.size(), AFileName);
}

void TBitmap::RegisterClass() {
    TClassBuilder<TBitmap>("Fw.Graphics")
        .Property("Width", &TBitmap::Width, [](TBitmap* ABitmap, std::int32_t AValue) {
            // The other dimension is passed along unchanged: on an empty bitmap Width 10 gives
            // 10x0, still empty, and Height 5 then makes it 10x5.
            ABitmap->SetSize(AValue, ABitmap->Height());
        }).Public()
        .Property("Height", &TBitmap::Height, [](TBitmap* ABitmap, std::int32_t AValue) {
            ABitmap->SetSize(ABitmap->Width(), AValue);
        }).Public()
        .Property("BitmapScale", &TBitmap::BitmapScale, &TBitmap::SetBitmapScale).Public();
}

// ---------------------------------------------------------------------------
// TTextureBitmap

TTextureBitmap::TTextureBitmap() = default;

TTextureBitmap::TTextureBitmap(std::int32_t AWidth, std::int32_t AHeight) : TBitmap(AWidth, AHeight) {}

TTextureBitmap::~TTextureBitmap() = default;

TTexture* TTextureBitmap::Texture() {
    if (!FTexture && !IsEmpty()) {
        const TContext3DClass* cls = TContextManager::DefaultContextClass();
        // The default context class is asked first; without one, or when it answers null, a plain
        // TTexture is filled from the pixels.
        FTexture.reset(cls != nullptr ? cls->DoBitmapToTexture(this) : nullptr);
        if (!FTexture) {
            FTexture = std::make_unique<TTexture>();
            FTexture->LoadFromBitmap(*this);
        }
    }
    return FTexture.get();
}

// A pointer handed out earlier by Texture is no longer valid after this.
void TTextureBitmap::DestroyResources() { FTexture.reset(); }

void TTextureBitmap::BitmapChanged() {
    // Without a texture there is nothing to refresh, and the upload waits for the next Texture
    // call. An emptied bitmap drops its texture, matching the null that Texture answers for it.
    if (FTexture) {
        if (IsEmpty())
            DestroyResources();
        else
            FTexture->LoadFromBitmap(*this);
    }
    // Called last, so an OnChange handler finds the texture already refreshed.
    TBitmap::BitmapChanged();
}

void TTextureBitmap::RegisterClass() { TClassBuilder<TTextureBitmap>("Fw.Types3D"); }

}  // namespace Fw

/*
 * Manages a texture's description and the lifetime of its GPU side, which the default context
 * class creates, fills and releases. A handle of 0 means there is no GPU texture. Changing the
 * size drops it, and UpdateTexture creates it again on demand.
 */
#include "framework/graphics/Texture.h"

#include "framework/graphics/Bitmap.h"
#include "framework/core/ClassBuilder.h"
#include "framework/graphics/Context3D.h"

namespace Fw {

TTexture::TTexture() = default;

TTexture::~TTexture() {
    try {
        Finalize();
    } catch (...) {
        // A destructor must not throw; the handle is dropped.
    }
}

void TTexture::Assign(const TTexture& ASource) {
    if (&ASource == this) return;
    // Releases this texture's GPU side only if the size differs. Style and filters go through
    // virtual setters, so derived classes can react.
    SetSize(ASource.FWidth, ASource.FHeight);
    FPixelFormat = ASource.FPixelFormat;
    SetStyle(ASource.FStyle);
    SetMinFilter(ASource.FMinFilter);
    SetMagFilter(ASource.FMagFilter);
    FTextureScale = ASource.FTextureScale;
}

void TTexture::Assign(TPersistent* ASource) {
    if (auto* texture = dynamic_cast<TTexture*>(ASource)) {
        Assign(*texture);
    } else if (auto* bitmap = dynamic_cast<TBitmap*>(ASource)) {
        LoadFromBitmap(*bitmap);
    } else {
        // Also reached for a null source, since dynamic_cast of null yields null.
        TPersistent::Assign(ASource);
    }
}

void TTexture::SetSize(std::int32_t AWidth, std::int32_t AHeight) {
    if (AWidth == FWidth && AHeight == FHeight) return;
    // Must come before the new size is stored, so the context class releases the texture under its
    // old dimensions.
    Finalize();
    FWidth = AWidth;
    FHeight = AHeight;
}

void TTexture::Initialize() {
    if (FHandle != 0) return;
    if (const TContext3DClass* cls = TContextManager::DefaultContextClass()) cls->DoInitializeTexture(*this);
}

void TTexture::Finalize() {
    if (FHandle == 0) return;
    if (const TContext3DClass* cls = TContextManager::DefaultContextClass()) cls->DoFinalizeTexture(*this);
    // Cleared even without a context class, so the texture counts as uncreated afterwards.
    FHandle = 0;
}

void TTexture::UpdateTexture(const void* ABits, std::int32_t APitch) {
    const TContext3DClass* cls = TContextManager::DefaultContextClass();
    if (cls == nullptr) return;
    if (FHandle == 0) cls->DoInitializeTexture(*this);
    cls->DoUpdateTexture(*this, ABits, APitch);
}

void TTexture::LoadFromBitmap(const TBitmap& ABitmap) {
    SetSize(ABitmap.Width(), ABitmap.Height());
    FPixelFormat = TPixelFormat::BGRA;
    // Size and format are set first because creation inside UpdateTexture works from this object.
    // An empty bitmap uploads nothing.
    if (!ABitmap.IsEmpty()) UpdateTexture(ABitmap.Bits(), ABitmap.BytesPerLine());
}

void TTexture::RegisterClass() {
    // Width and Height are written through SetSize, so setting them by reflection also releases
    // the GPU texture when the value changes.
    TClassBuilder<TTexture>("Fw.Types3D")
        .Property("Width", &TTexture::Width, &TTexture::SetWidth).Public()
        .Property("Height", &TTexture::Height, &TTexture::SetHeight).Public()
        .Property("PixelFormat", &TTexture::PixelFormat, &TTexture::SetPixelFormat).Public()
        .Property("Style", &TTexture::Style, &TTexture::SetStyle).Public()
        .Property("MinFilter", &TTexture::MinFilter, &TTexture::SetMinFilter).Public()
        .Property("MagFilter", &TTexture::MagFilter, &TTexture::SetMagFilter).Public()
        .Property("TextureScale", &TTexture::TextureScale, &TTexture::SetTextureScale).Public();
}

}  // namespace Fw

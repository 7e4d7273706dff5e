/*
 * Keeps named textures in two pools: bitmap entries own a picture with its format and sampling
 * settings, while texture entries hold a copy of such settings and a plain pointer to a texture.
 * The format and sampling setters of a bitmap entry record the value in FSettings, then pass it to
 * the owned bitmap between BeginSetup and EndSetup. Changes reach the outside through Changed and
 * the pool's OnUpdate, and the bitmap's own OnChange joins the same path. FNotifying mutes that
 * path during bulk copies, so that listeners hear of the finished result.
 */
#include "lib/materials/Tavolin.Material.Types.h"

#include "framework/graphics/Bitmap.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Format.h"

namespace Tavolin {

namespace {
// Never returns, so the callers can index right after their range check.
[[noreturn]] void RaiseIndex(std::int32_t AIndex) {
    throw Fw::EListError(Fw::Format("List index out of bounds (%d)", AIndex));
}
}  // namespace

// ---------------------------------------------------------------- texture pool

void TTavolinTexturePoolEntry::SetPixelFormat(TTavolinTextureKind ATextureKind, TPixelFormatEx AComps,
                                              TPixelFormatEx AFormat, TTavolinTextureDataType ADataType) {
    // Only the record changes: FTexture stays as it was, and nobody is told, since a texture entry
    // has no link to its pool.
    FSettings.TextureKind = ATextureKind;
    FSettings.InternalFormat = AComps;
    FSettings.Format = AFormat;
    FSettings.DataType = ADataType;
}

void TTavolinTexturePoolEntry::Assign(const TTavolinTexturePoolEntry& ASource) {
    FName = ASource.FName;
    FTiling = ASource.FTiling;
    // Both entries now point at the same texture; neither owns or frees it.
    FTexture = ASource.FTexture;
    FSettings = ASource.FSettings;
}

void TTavolinTexturePoolEntry::Assign(TTavolinBitmapPoolEntry& ASource) {
    FName = ASource.DisplayName();
    FTiling = ASource.Tiling();
    // The pointer is read once. Should the bitmap get another GPU texture later, this entry has to
    // be assigned again.
    FTexture = ASource.Bitmap() != nullptr ? ASource.Bitmap()->Texture() : nullptr;
    FSettings = ASource.Settings();
}

TTavolinTexturePoolEntry& TTavolinTexturePool::Item(std::int32_t AIndex) const {
    // Checked while the index is still signed, because -1 cast to size_t would become a huge
    // position. With 3 entries, 0 to 2 pass and 3 raises.
    if (AIndex < 0 || AIndex >= Count()) RaiseIndex(AIndex);
    return *FItems[static_cast<std::size_t>(AIndex)];
}

TTavolinTexturePoolEntry& TTavolinTexturePool::Add() {
    // Each entry has its own allocation, so the returned reference survives growth of the vector
    // and ends only when the entry is removed.
    FItems.push_back(std::make_unique<TTavolinTexturePoolEntry>());
    return *FItems.back();
}

void TTavolinTexturePool::Delete(std::int32_t AIndex) {
    if (AIndex < 0 || AIndex >= Count()) RaiseIndex(AIndex);
    // Later entries move down by one: deleting index 1 of 4 turns 2 and 3 into 1 and 2, so stored
    // indices go stale.
    FItems.erase(FItems.begin() + AIndex);
}

// Compares addresses and returns the first match; nullptr finds the first entry that has no
// texture.
std::int32_t TTavolinTexturePool::IndexOfTexture(const Fw::TTexture* ATexture) const {
    for (std::size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i]->Texture() == ATexture) return static_cast<std::int32_t>(i);
    return -1;
}

// ----------------------------------------------------------------- bitmap pool

TTavolinBitmapPoolEntry::TTavolinBitmapPoolEntry(TTavolinBitmapPool* APool) : FPool(APool) {
    // These replace the None formats and dtByte of a default settings record before SetUpBitmap
    // passes them on.
    FSettings.InternalFormat = TPixelFormatEx::RGBA8;
    FSettings.Format = TPixelFormatEx::BGRA;
    FSettings.DataType = TTavolinTextureDataType::dtUnsignedByte;
    FBitmap = TTavolinTextureBitmap::Create();
    SetUpBitmap();
    // Attached after the first SetUpBitmap, so the pool hears nothing of an entry still being
    // built. The captured this stays valid because entries can be neither copied nor moved.
    FBitmap->OnChange = [this](Fw::TBitmap&) { BitmapChanged(); };
}

// Detaches the handler while the members are still alive, so the bitmap's own destruction cannot
// call back into a dying entry.
TTavolinBitmapPoolEntry::~TTavolinBitmapPoolEntry() {
    if (FBitmap) FBitmap->OnChange = nullptr;
}

// A muted notice is dropped, not queued, so code that clears FNotifying has to see to a notice of
// its own afterwards.
void TTavolinBitmapPoolEntry::Changed() {
    if (FNotifying && FPool != nullptr) FPool->Notify(this);
}

void TTavolinBitmapPoolEntry::BitmapChanged() { Changed(); }

// Sends the kind, the protection flag and the three formats as one setup; wrapping, filters and
// border colour go through their own setters.
void TTavolinBitmapPoolEntry::SetUpBitmap() {
    FBitmap->BeginSetup();
    FBitmap->SetKind(FSettings.TextureKind);
    FBitmap->SetProtectFormatSettings(FProtectFormatSettings);
    FBitmap->SetComponents(FSettings.InternalFormat);
    FBitmap->SetFormat(FSettings.Format);
    FBitmap->SetDataType(FSettings.DataType);
    FBitmap->EndSetup();
}

void TTavolinBitmapPoolEntry::SetDisplayName(std::string AValue) {
    FName = std::move(AValue);
    Changed();
}

void TTavolinBitmapPoolEntry::SetTiling(Fw::TPointF AValue) {
    FTiling = AValue;
    Changed();
}

void TTavolinBitmapPoolEntry::SetBitmap(const Fw::TBitmap* AValue) {
    if (AValue == nullptr) {
        // The bitmap object is kept and only emptied, so pointers obtained from Bitmap() stay
        // valid.
        FBitmap->SetSize(0, 0);
        Changed();
        return;
    }
    // The notice for this branch is left to the bitmap's OnChange handler.
    FBitmap->Assign(*AValue);
}

void TTavolinBitmapPoolEntry::SetTextureKind(TTavolinTextureKind AValue) {
    FSettings.TextureKind = AValue;
    SetUpBitmap();
    Changed();
}

void TTavolinBitmapPoolEntry::SetInternalFormat(TPixelFormatEx AValue) {
    FSettings.InternalFormat = AValue;
    // Format is worked out again from the new components, so a value set earlier through SetFormat
    // may be replaced here.
    FSettings.Format = TPixelFormatExHelper::CompatibleFormat(AValue, FSettings.Format);
    SetUpBitmap();
    Changed();
}

void TTavolinBitmapPoolEntry::SetFormat(TPixelFormatEx AValue) {
    FSettings.Format = TPixelFormatExHelper::CompatibleFormat(AValue, AValue);
    SetUpBitmap();
    Changed();
}

void TTavolinBitmapPoolEntry::SetDataType(TTavolinTextureDataType AValue) {
    FSettings.DataType = AValue;
    SetUpBitmap();
    Changed();
}

void TTavolinBitmapPoolEntry::SetWrapS(TTavolinTextureWrap AValue) {
    // Wrapping holds S, T and R at 0, 1 and 2, the order the getters rely on.
    FSettings.Wrapping[0] = AValue;
    FBitmap->BeginSetup();
    FBitmap->SetWrapS(AValue);
    FBitmap->EndSetup();
    Changed();
}

void TTavolinBitmapPoolEntry::SetWrapT(TTavolinTextureWrap AValue) {
    FSettings.Wrapping[1] = AValue;
    FBitmap->BeginSetup();
    FBitmap->SetWrapT(AValue);
    FBitmap->EndSetup();
    Changed();
}

void TTavolinBitmapPoolEntry::SetWrapR(TTavolinTextureWrap AValue) {
    FSettings.Wrapping[2] = AValue;
    FBitmap->BeginSetup();
    FBitmap->SetWrapR(AValue);
    FBitmap->EndSetup();
    Changed();
}

void TTavolinBitmapPoolEntry::SetMinFilter(Fw::TTextureFilter AValue) {
    // Index 0 is the minifying filter and 1 the magnifying one.
    FSettings.MinMagFilter[0] = AValue;
    FBitmap->BeginSetup();
    FBitmap->SetMinFilter(AValue);
    FBitmap->EndSetup();
    Changed();
}

void TTavolinBitmapPoolEntry::SetMagFilter(Fw::TTextureFilter AValue) {
    FSettings.MinMagFilter[1] = AValue;
    FBitmap->BeginSetup();
    FBitmap->SetMagFilter(AValue);
    FBitmap->EndSetup();
    Changed();
}

void TTavolinBitmapPoolEntry::SetBorderColor(Fw::TAlphaColor AValue) {
    FSettings.BorderColor = Fw::TAlphaColorF::Create(AValue);
    FBitmap->BeginSetup();
    FBitmap->SetBorderColor(FSettings.BorderColor);
    FBitmap->EndSetup();
    Changed();
}

void TTavolinBitmapPoolEntry::GetPixelFormat(TPixelFormatEx& AComps, TPixelFormatEx& AFormat,
                                             TTavolinTextureDataType& ADataType) const {
    AComps = FSettings.InternalFormat;
    AFormat = FSettings.Format;
    ADataType = FSettings.DataType;
}

bool TTavolinBitmapPoolEntry::PixelFormatUnchanged(TPixelFormatEx AComps, TPixelFormatEx AFormat,
                                                   TTavolinTextureDataType ADataType) const {
    // An empty bitmap counts as changed even when all three formats match, so a format can still
    // be applied before the first picture arrives.
    return FBitmap && !FBitmap->IsEmpty() && AComps == FSettings.InternalFormat && AFormat == FSettings.Format &&
           ADataType == FSettings.DataType;
}

void TTavolinBitmapPoolEntry::SetPixelFormat(TTavolinTextureKind ATextureKind, TPixelFormatEx AComps,
                                             TPixelFormatEx AFormat, TTavolinTextureDataType ADataType,
                                             bool AProtectFormatSettings) {
    // Has to come before the settings are written: afterwards the request would equal the stored
    // formats, and a bitmap with a picture would skip its setup.
    if (PixelFormatUnchanged(AComps, AFormat, ADataType)) return;
    SetPixelFormatNoUpdate(ATextureKind, AComps, AFormat, ADataType, AProtectFormatSettings);
    SetUpBitmap();
    Changed();
}

void TTavolinBitmapPoolEntry::SetPixelFormatNoUpdate(TTavolinTextureKind ATextureKind, TPixelFormatEx AComps,
                                                     TPixelFormatEx AFormat, TTavolinTextureDataType ADataType,
                                                     bool AProtectFormatSettings) {
    if (PixelFormatUnchanged(AComps, AFormat, ADataType)) return;
    // Only recorded here; the bitmap keeps its previous setup until something calls SetUpBitmap.
    FSettings.TextureKind = ATextureKind;
    FSettings.InternalFormat = AComps;
    FSettings.Format = AFormat;
    FSettings.DataType = ADataType;
    FProtectFormatSettings = AProtectFormatSettings;
}

void TTavolinBitmapPoolEntry::SetTextureWrapping(TTavolinTextureWrap AWrap) {
    // R is recorded for every kind, but handed to the bitmap only for the kinds tested below.
    FSettings.Wrapping = {AWrap, AWrap, AWrap};
    const TTavolinTextureKind k = FSettings.TextureKind;
    FBitmap->BeginSetup();
    FBitmap->SetWrapS(AWrap);
    FBitmap->SetWrapT(AWrap);
    if (k == TTavolinTextureKind::Texture3D || k == TTavolinTextureKind::ImageTexture3D ||
        k == TTavolinTextureKind::Array2D)
        FBitmap->SetWrapR(AWrap);
    FBitmap->EndSetup();
}

void TTavolinBitmapPoolEntry::SetTextureWrapping(TTavolinTextureWrap AWrapS, TTavolinTextureWrap AWrapT,
                                                 TTavolinTextureWrap AWrapR) {
    FSettings.Wrapping = {AWrapS, AWrapT, AWrapR};
    const TTavolinTextureKind k = FSettings.TextureKind;
    FBitmap->BeginSetup();
    FBitmap->SetWrapS(AWrapS);
    FBitmap->SetWrapT(AWrapT);
    if (k == TTavolinTextureKind::Texture3D || k == TTavolinTextureKind::ImageTexture3D) FBitmap->SetWrapR(AWrapR);
    FBitmap->EndSetup();
}

void TTavolinBitmapPoolEntry::SetTextureMinMagFilter(Fw::TTextureFilter AMin, Fw::TTextureFilter AMag) {
    FSettings.MinMagFilter = {AMin, AMag};
    FBitmap->SetMinFilter(AMin);
    FBitmap->SetMagFilter(AMag);
}

void TTavolinBitmapPoolEntry::Assign(const TTavolinBitmapPoolEntry& ASource) {
    // Saved rather than assumed true: TTavolinBitmapPool::Assign calls this on an entry it has
    // already muted, which must stay muted on return.
    const bool notifying = FNotifying;
    FNotifying = false;
    try {
        FName = ASource.FName;
        FTiling = ASource.FTiling;
        FSettings = ASource.FSettings;
        FProtectFormatSettings = ASource.FProtectFormatSettings;
        // The format goes in first, so that the picture is copied into a bitmap already set up for
        // it.
        SetUpBitmap();
        if (!ASource.FBitmap->IsEmpty()) FBitmap->Assign(*ASource.FBitmap);
    } catch (...) {
        // Fields copied before the failure stay; only the flag is put back, so the entry does not
        // remain silent.
        FNotifying = notifying;
        throw;
    }
    // Restored before Changed, which would otherwise drop the single notice for the whole copy.
    FNotifying = notifying;
    Changed();
}

TTavolinBitmapPoolEntry& TTavolinBitmapPool::Item(std::int32_t AIndex) const {
    if (AIndex < 0 || AIndex >= Count()) RaiseIndex(AIndex);
    return *FItems[static_cast<std::size_t>(AIndex)];
}

TTavolinBitmapPoolEntry& TTavolinBitmapPool::Add() {
    FItems.push_back(std::make_unique<TTavolinBitmapPoolEntry>(this));
    TTavolinBitmapPoolEntry& entry = *FItems.back();
    // Sent once the entry is in the list, so a listener walking the pool finds it, though its name
    // is still empty.
    Notify(&entry);
    return entry;
}

void TTavolinBitmapPool::Delete(std::int32_t AIndex) {
    if (AIndex < 0 || AIndex >= Count()) RaiseIndex(AIndex);
    FItems.erase(FItems.begin() + AIndex);
    // The entry is already destroyed here, hence nullptr instead of its address.
    Notify(nullptr);
}

void TTavolinBitmapPool::Clear() {
    // Clearing an empty pool sends no notice.
    if (FItems.empty()) return;
    FItems.clear();
    Notify(nullptr);
}

// The match is exact, case included. Names need not be unique, and the first entry with the name
// wins.
std::int32_t TTavolinBitmapPool::IndexOfName(const std::string& AName) const {
    for (std::size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i]->DisplayName() == AName) return static_cast<std::int32_t>(i);
    return -1;
}

void TTavolinBitmapPool::Assign(const TTavolinBitmapPool& ASource) {
    // Without this test, assigning a pool to itself would clear the entries it is about to copy.
    if (&ASource == this) return;
    FItems.clear();
    FDeclareAsArray = ASource.FDeclareAsArray;
    for (const auto& item : ASource.FItems) {
        auto entry = std::make_unique<TTavolinBitmapPoolEntry>(this);
        // The entry is not in FItems yet, so its own Changed must not reach OnUpdate.
        entry->FNotifying = false;
        entry->Assign(*item);
        entry->FNotifying = true;
        FItems.push_back(std::move(entry));
    }
    // One notice covers the removal and all the copies: replacing 2 entries with 5 calls OnUpdate
    // once.
    Notify(nullptr);
}

}  // namespace Tavolin

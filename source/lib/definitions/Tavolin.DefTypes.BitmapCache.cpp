/*
 * Keeps named bitmaps in a streamable collection and finds them by file name. An entry starts with
 * an empty bitmap of its own and may be switched to refer to a bitmap owned elsewhere; FIsOnlyRef
 * records which, and copying in and freeing both depend on it. Initialize registers both classes
 * and the entry's properties with the class system, and Finalize takes them out again.
 */
#include "lib/definitions/Tavolin.DefTypes.BitmapCache.h"

#include "framework/core/ClassBuilder.h"

namespace Tavolin {

// ------------------------------------------------------------ bitmap cache

TTavolinBitmapCacheEntry::TTavolinBitmapCacheEntry(Fw::TCollection* ACollection)
    : Fw::TCollectionItem(ACollection), FBitmap(new Fw::TBitmap()) {}

TTavolinBitmapCacheEntry::~TTavolinBitmapCacheEntry() {
    if (!FIsOnlyRef) delete FBitmap;
}

void TTavolinBitmapCacheEntry::SetBitmap(const Fw::TBitmap* AValue) {
    // Null leaves the present picture alone, and an entry's own bitmap is not assigned to itself.
    if (FIsOnlyRef || AValue == nullptr || AValue == FBitmap) return;
    FBitmap->Assign(*AValue);
}

void TTavolinBitmapCacheEntry::SetBitmapReference(const std::string& AFilename, Fw::TBitmap* AReference) {
    // Must look at the flag before it is set below: an owned bitmap is freed, an earlier reference
    // is merely dropped. AReference has to outlive its use here.
    if (!FIsOnlyRef) delete FBitmap;
    FIsOnlyRef = true;
    FBitmap = AReference;
    FFilename = AFilename;
}

void TTavolinBitmapCacheEntry::AssignTo(Fw::TPersistent* ADest) {
    auto* other = dynamic_cast<TTavolinBitmapCacheEntry*>(ADest);
    if (other == nullptr) {
        inherited::AssignTo(ADest);
        return;
    }
    // Only the picture is copied; the target keeps its file name and its reference flag.
    if (other->FBitmap != nullptr && FBitmap != nullptr && other->FBitmap != FBitmap) other->FBitmap->Assign(*FBitmap);
}

TTavolinBitmapCache::TTavolinBitmapCache(Fw::TPersistent* AOwner)
    : Fw::TOwnedCollection(AOwner, TTavolinBitmapCacheEntry::ClassInfo()) {}

namespace {

// "C:\maps\wood.png" gives "wood.png". A "/" does not separate, so "maps/wood.png" stays whole.
std::string_view FileNamePart(std::string_view AName) {
    const std::size_t p = AName.find_last_of("\\:");
    return p == std::string_view::npos ? AName : AName.substr(p + 1);
}

}  // namespace

// Two passes, so that an exact name late in the list beats a partial match before it. With
// "a\x.png" and "b\x.png" stored, "b\x.png" finds the second entry, while "c\x.png" falls back to
// the first.
TTavolinBitmapCacheEntry* TTavolinBitmapCache::FindBitmap(std::string_view AFilename) const {
    for (int i = 0; i < Count(); ++i)
        if (Entries(i)->Filename() == AFilename) return Entries(i);
    const std::string_view part = FileNamePart(AFilename);
    for (int i = 0; i < Count(); ++i)
        if (FileNamePart(Entries(i)->Filename()) == part) return Entries(i);
    return nullptr;
}

namespace DefTypesBitmapCache {

void Initialize() {
    Fw::TClassBuilder<TTavolinBitmapCacheEntry>("Tavolin.DefTypes")
        .Property("Filename", &TTavolinBitmapCacheEntry::Filename, &TTavolinBitmapCacheEntry::SetFilename)
        .Property("Bitmap", &TTavolinBitmapCacheEntry::Bitmap, &TTavolinBitmapCacheEntry::SetBitmap);
    Fw::TClassBuilder<TTavolinBitmapCache>("Tavolin.DefTypes");
}

void Finalize() {
    // Unregisters in the reverse order of Initialize.
    Fw::UnregisterClass(TTavolinBitmapCache::ClassInfo());
    Fw::UnregisterClass(TTavolinBitmapCacheEntry::ClassInfo());
}

}  // namespace DefTypesBitmapCache

}  // namespace Tavolin

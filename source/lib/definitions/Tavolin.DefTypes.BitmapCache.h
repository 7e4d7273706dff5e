#pragma once
// The bitmap cache: named pictures a model control keeps and stores with its
// form ("TextureCache"), so that the textures of a stored model travel with it.

#include <string>
#include <string_view>

#include "framework/core/Classes.h"
#include "framework/graphics/Bitmap.h"

namespace Tavolin {

// ("TextureCache"), so that the textures of a stored model travel with it.

class TTavolinBitmapCacheEntry : public Fw::TCollectionItem {
    FW_CLASS(TTavolinBitmapCacheEntry, Fw::TCollectionItem)
public:
    explicit TTavolinBitmapCacheEntry(Fw::TCollection* ACollection);
    ~TTavolinBitmapCacheEntry() override;

    const std::string& Filename() const { return FFilename; }
    void SetFilename(const std::string& AValue) { FFilename = AValue; }
    bool IsOnlyRef() const { return FIsOnlyRef; }
    void SetIsOnlyRef(bool AValue) { FIsOnlyRef = AValue; }
    Fw::TBitmap* Bitmap() const { return FBitmap; }
    // Ignored for a reference entry; otherwise the owned bitmap takes a copy.
    void SetBitmap(const Fw::TBitmap* AValue);
    // Frees the owned bitmap and refers to AReference (not owned) instead.
    void SetBitmapReference(const std::string& AFilename, Fw::TBitmap* AReference);

protected:
    // Into another entry: its bitmap takes a copy of the picture.
    void AssignTo(Fw::TPersistent* ADest) override;

private:
    std::string FFilename;
    bool FIsOnlyRef = false;
    Fw::TBitmap* FBitmap;
};

class TTavolinBitmapCache : public Fw::TOwnedCollection {
    FW_CLASS(TTavolinBitmapCache, Fw::TOwnedCollection)
public:
    explicit TTavolinBitmapCache(Fw::TPersistent* AOwner);

    TTavolinBitmapCacheEntry* AddEntry() { return AddItem<TTavolinBitmapCacheEntry>(); }
    TTavolinBitmapCacheEntry* Entries(int AIndex) const { return ItemAs<TTavolinBitmapCacheEntry>(AIndex); }
    // Exact file name first, then the same file-name part (after the last
    // "\" or ":"); null when none.
    TTavolinBitmapCacheEntry* FindBitmap(std::string_view AFilename) const;
};

namespace DefTypesBitmapCache {
void Initialize();
void Finalize();
}  // namespace DefTypesBitmapCache

}  // namespace Tavolin

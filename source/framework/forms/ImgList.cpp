/*
 * Draws a single bitmap in a control, and composes the images of an image list from named sources
 * and layered destinations. Every setter or child callback that alters an item calls NotifyList,
 * which climbs the owner chain to the list's own collection; that collection's Update calls
 * TImageList::Changed, which empties the cache and then fires OnChange. Bitmap works the other
 * way, on demand: it looks up the cache, and on a miss draws the destination's layers, each
 * finding its source by name and the best picture for the size. Handlers may free objects while
 * all this runs, so the adding helpers hold what they still need.
 */
#include "framework/forms/ImgList.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "framework/core/ClassBuilder.h"
#include "framework/rtl/Format.h"

namespace Fw {

// A collection of the image list that drops the list's cache on changes.
class TImageListCollection : public TOwnedCollection {
    FW_CLASS(TImageListCollection, TOwnedCollection)
public:
    TImageListCollection(TImageList* AList, TClass AItemClass) : TOwnedCollection(AList, AItemClass), FList(AList) {}
    // The inherited step runs first and Changed last, because Changed fires OnChange and a handler
    // may free the list together with this collection. Nothing of the object is used after that
    // call.
    void Update(TCollectionItem* AItem) override {
        TOwnedCollection::Update(AItem);
        FList->Changed();
    }

private:
    // Not owned: the list owns this collection through FSource or FDestination.
    TImageList* FList;
};

namespace {

// Tells the image list owning AItem's collection (through the item chain)
// that something changed: its OnChange may free the list.
void NotifyList(TPersistent* AItem) {
    // From a layer the walk passes its collection, the destination and then the list's collection,
    // where the cast succeeds. The inner Pictures and Layers collections are plain
    // TOwnedCollection objects, so the walk goes past them. An item outside an image list reaches
    // the end of the chain and nothing happens.
    for (TPersistent* p = AItem; p != nullptr; p = p->GetOwner()) {
        if (auto* list = dynamic_cast<TImageListCollection*>(p)) {
            // Update ends in the list's OnChange, so the collection is held until that call has
            // returned.
            const TCollection::THold changed(list);
            list->Update(nullptr);
            return;
        }
    }
}

// Adds an item of T to ACollection and fills it, holding the item and
// what it lies in (up to the image list) across both: the list's OnChange
// runs at each step and may free it. Raises EListError once a handler
// freed the item, or what it lies in, meanwhile.
template <typename T, typename F>
T* AddFilled(TCollection* ACollection, const F& AFill) {
    auto* item = ACollection->AddItem<T>();
    std::string message;
    {
        const TCollection::THold filling(ACollection, item);
        AFill(item);
        if (filling.ItemStanding()) return item;
        // The class name is read while the hold still covers the item; the throw waits until the
        // hold's scope has ended.
        message = Format("%s was freed while it was added", item->ClassName());
    }
    throw EListError(message);
}

}  // namespace

// ---------------------------------------------------------------------------
// TImage

TImage::TImage(TComponent* AOwner) : TControl(AOwner), FBitmap(new TBitmap()) {
    // SetBitmap assigns into this same TBitmap and never replaces it, so the callback needs
    // setting only once.
    FBitmap->OnChange = [this](TBitmap&) { Repaint(); };
}

void TImage::SetWrapMode(TImageWrapMode AValue) {
    FWrapMode = AValue;
    Repaint();
}

void TImage::BitmapChanged(TObject*) { Repaint(); }

void TImage::Paint() {
    TCanvas* canvas = PaintingCanvas();
    // Leaving here keeps zero sizes out of the code below, where Fit divides by bw and bh and Tile
    // uses them as loop steps that would never advance.
    if (FBitmap->IsEmpty()) return;
    const float bw = static_cast<float>(FBitmap->Width()), bh = static_cast<float>(FBitmap->Height());
    const TRectF src{0.0f, 0.0f, bw, bh};
    const float opacity = AbsoluteOpacity();
    switch (FWrapMode) {
        case TImageWrapMode::Original: canvas->DrawBitmap(*FBitmap, src, {0.0f, 0.0f, bw, bh}, opacity, true); break;
        case TImageWrapMode::Stretch: canvas->DrawBitmap(*FBitmap, src, LocalRect(), opacity); break;
        case TImageWrapMode::Fit: {
            // The smaller ratio lets both sides fit. A 200x100 bitmap in a 100x100 control gets
            // min(0.5, 1) = 0.5, so it is drawn 100x50 at x = 0, y = 25.
            const float scale = std::min(Width() / bw, Height() / bh);
            const float w = bw * scale, h = bh * scale;
            const float x = (Width() - w) / 2.0f, y = (Height() - h) / 2.0f;
            canvas->DrawBitmap(*FBitmap, src, {x, y, x + w, y + h}, opacity, scale == 1.0f);
            break;
        }
        case TImageWrapMode::Tile:
            // Tiles keep their full size, so the last ones may reach past the edge: a 40 pixel
            // wide bitmap in a control 100 wide is drawn at 0, 40 and 80, ending at 120.
            for (float y = 0.0f; y < Height(); y += bh)
                for (float x = 0.0f; x < Width(); x += bw)
                    canvas->DrawBitmap(*FBitmap, src, {x, y, x + bw, y + bh}, opacity, true);
            break;
    }
}

void TImage::RegisterClass() {
    TClassBuilder<TImage>("Fw.Objects")
        .Property("Bitmap", &TImage::Bitmap, &TImage::SetBitmap)
        .Property("WrapMode", &TImage::WrapMode, &TImage::SetWrapMode).Default(TImageWrapMode::Fit);
}

// ---------------------------------------------------------------------------
// Items

TImageListPicture::TImageListPicture(TCollection* ACollection) : TCollectionItem(ACollection), FBitmap(new TBitmap()) {
    FBitmap->OnChange = [this](TBitmap&) { NotifyList(this); };
}

void TImageListPicture::Assign(TPersistent* ASource) {
    if (auto* source = dynamic_cast<TImageListPicture*>(ASource)) {
        FBitmap->Assign(*source->FBitmap);
        return;
    }
    TCollectionItem::Assign(ASource);
}

void TImageListPicture::RegisterClass() {
    TClassBuilder<TImageListPicture>("Fw.ImgList")
        .Property("Bitmap", &TImageListPicture::Bitmap, &TImageListPicture::SetBitmap);
}

// The picture collection gets this source as its owner, which is the link NotifyList follows from
// a picture up to the list.
TImageListSource::TImageListSource(TCollection* ACollection)
    : TCollectionItem(ACollection), FPictures(new TOwnedCollection(this, TImageListPicture::ClassInfo())) {}

void TImageListSource::SetName(const std::string& AValue) {
    FName = AValue;
    // Layers find their source by name, so a rename can change composed images and has to drop the
    // cache. It stays the last step because a handler may free this item.
    NotifyList(this);
}

TImageListPicture* TImageListSource::AddPicture(const TBitmap& ABitmap) {
    return AddFilled<TImageListPicture>(FPictures.get(),
                                        [&](TImageListPicture* APicture) { APicture->Bitmap()->Assign(ABitmap); });
}

// With pictures of 16x16, 32x32 and 48x48, a request for 24x24 gives the 32x32 one and a request
// for 64x64 falls back to 48x48. Size is compared by area, and the strict comparisons let the
// earlier of two equal pictures win. Empty pictures are never returned.
const TBitmap* TImageListSource::PictureFor(int AWidth, int AHeight) const {
    const TBitmap* best = nullptr;
    const TBitmap* largest = nullptr;
    for (TCollectionItem* item : FPictures->ItemList()) {
        const TBitmap* b = static_cast<TImageListPicture*>(item)->Bitmap();
        if (b->IsEmpty()) continue;
        if (largest == nullptr || b->Width() * b->Height() > largest->Width() * largest->Height()) largest = b;
        if (b->Width() >= AWidth && b->Height() >= AHeight &&
            (best == nullptr || b->Width() * b->Height() < best->Width() * best->Height()))
            best = b;
    }
    return best != nullptr ? best : largest;
}

void TImageListSource::Assign(TPersistent* ASource) {
    if (auto* source = dynamic_cast<TImageListSource*>(ASource)) {
        FName = source->FName;
        FPictures->Assign(source->FPictures.get());
        return;
    }
    TCollectionItem::Assign(ASource);
}

void TImageListSource::RegisterClass() {
    TClassBuilder<TImageListSource>("Fw.ImgList")
        .Property("Name", &TImageListSource::Name, &TImageListSource::SetName)
        .Property("Pictures", &TImageListSource::Pictures, &TImageListSource::SetPictures);
}

TImageListLayer::TImageListLayer(TCollection* ACollection) : TCollectionItem(ACollection), FSourceRect(new TBounds()) {
    // The layer is passed as the event's first argument and comes back as ASelf, which is why the
    // cast needs no check.
    FSourceRect->OnChange = TNotifyEvent(this, [](TObject* ASelf, TObject*) {
        NotifyList(static_cast<TImageListLayer*>(ASelf));
    });
}

void TImageListLayer::SetName(const std::string& AValue) {
    FName = AValue;
    NotifyList(this);
}

void TImageListLayer::Assign(TPersistent* ASource) {
    if (auto* source = dynamic_cast<TImageListLayer*>(ASource)) {
        FName = source->FName;
        FSourceRect->SetRect(source->FSourceRect->Rect());
        return;
    }
    TCollectionItem::Assign(ASource);
}

void TImageListLayer::RegisterClass() {
    TClassBuilder<TImageListLayer>("Fw.ImgList")
        .Property("Name", &TImageListLayer::Name, &TImageListLayer::SetName)
        .Property("SourceRect", &TImageListLayer::SourceRect, &TImageListLayer::SetSourceRect);
}

TImageListDestination::TImageListDestination(TCollection* ACollection)
    : TCollectionItem(ACollection), FLayers(new TOwnedCollection(this, TImageListLayer::ClassInfo())) {}

TImageListLayer* TImageListDestination::AddLayer(const std::string& AName, const TRectF& ASourceRect) {
    return AddFilled<TImageListLayer>(FLayers.get(), [&](TImageListLayer* ALayer) {
        // Both steps reach the list's OnChange; the hold in AddFilled keeps ALayer usable for the
        // second even if a handler removed it during the first.
        ALayer->SetName(AName);
        ALayer->SourceRect()->SetRect(ASourceRect);
    });
}

void TImageListDestination::Assign(TPersistent* ASource) {
    if (auto* source = dynamic_cast<TImageListDestination*>(ASource)) {
        FLayers->Assign(source->FLayers.get());
        return;
    }
    TCollectionItem::Assign(ASource);
}

void TImageListDestination::RegisterClass() {
    TClassBuilder<TImageListDestination>("Fw.ImgList")
        .Property("Layers", &TImageListDestination::Layers, &TImageListDestination::SetLayers);
}

// ---------------------------------------------------------------------------
// TImageList

TImageList::TImageList(TComponent* AOwner)
    : TComponent(AOwner), FSource(new TImageListCollection(this, TImageListSource::ClassInfo())),
      FDestination(new TImageListCollection(this, TImageListDestination::ClassInfo())) {}

TImageList::~TImageList() = default;

void TImageList::Changed() {
    // The cache is emptied before the event, so a handler that calls Bitmap gets a newly composed
    // image and not an outdated one.
    ClearCache();
    OnChange(this);
}

// Frees the cached bitmaps, so pointers handed out by Bitmap must not be used afterwards.
void TImageList::ClearCache() { FCache.clear(); }

TImageListSource* TImageList::AddSource(const std::string& AName, const TBitmap& ABitmap) {
    return AddFilled<TImageListSource>(FSource.get(), [&](TImageListSource* ASource) {
        ASource->SetName(AName);
        ASource->AddPicture(ABitmap);
    });
}

TImageListDestination* TImageList::AddDestination(const std::string& ALayerName, const TRectF& ASourceRect) {
    return AddFilled<TImageListDestination>(FDestination.get(), [&](TImageListDestination* ADestination) {
        ADestination->AddLayer(ALayerName, ASourceRect);
    });
}

// Names are compared exactly, including case; among sources of the same name the first in the
// collection wins.
TImageListSource* TImageList::FindSource(const std::string& AName) const {
    for (TCollectionItem* item : FSource->ItemList())
        if (auto* s = static_cast<TImageListSource*>(item); s->Name() == AName) return s;
    return nullptr;
}

// The result belongs to FCache: callers must not free it, nor keep it across a change to the list.
TBitmap* TImageList::Bitmap(const TSizeF& ASize, int AIndex) {
    if (AIndex < 0 || AIndex >= Count()) return nullptr;
    // The negated test also turns away NaN, which fails every comparison. From 0.5 upwards
    // rounding gives at least one pixel, and the upper limit is checked before the conversion to
    // int.
    if (!(ASize.Width >= 0.5f && ASize.Height >= 0.5f) || ASize.Width > 16384.0f || ASize.Height > 16384.0f)
        return nullptr;
    const int w = static_cast<int>(std::lround(ASize.Width)), h = static_cast<int>(std::lround(ASize.Height));
    // The key holds the rounded size, so requests for 15.6 and 16.2 share the entry for 16.
    auto key = std::make_pair(AIndex, std::make_pair(w, h));
    if (auto it = FCache.find(key); it != FCache.end()) return it->second.get();
    TObjectPtr<TBitmap> bitmap(new TBitmap(w, h));
    bitmap->Clear(0);
    auto* destination = static_cast<TImageListDestination*>(FDestination->Items(AIndex));
    TCanvas* canvas = bitmap->Canvas();
    if (canvas->BeginScene()) {
        for (TCollectionItem* item : destination->Layers()->ItemList()) {
            auto* layer = static_cast<TImageListLayer*>(item);
            const TImageListSource* source = FindSource(layer->Name());
            // A layer whose name matches no source, or whose source has no filled picture, is
            // skipped and the others are still drawn.
            if (source == nullptr) continue;
            const TBitmap* picture = source->PictureFor(w, h);
            if (picture == nullptr) continue;
            // The source rectangle is in the pixels of the first picture; a
            // larger picture scales it.
            const TBitmap* first = source->PictureFor(0, 0);
            // Takes the first filled picture in collection order, whatever its size. One exists,
            // since PictureFor has just found a picture.
            for (TCollectionItem* p : source->Pictures()->ItemList()) {
                const TBitmap* b = static_cast<TImageListPicture*>(p)->Bitmap();
                if (!b->IsEmpty()) {
                    first = b;
                    break;
                }
            }
            TRectF src = layer->SourceRect()->Rect();
            // A rectangle without positive width and height selects the whole first picture.
            if (src.Width() <= 0.0f || src.Height() <= 0.0f)
                src = {0.0f, 0.0f, static_cast<float>(first->Width()), static_cast<float>(first->Height())};
            // If the first picture is 16x16 and the chosen one 32x32, both factors are 2 and a
            // source rectangle of {0, 0, 8, 8} becomes {0, 0, 16, 16}.
            const float sx = static_cast<float>(picture->Width()) / static_cast<float>(first->Width());
            const float sy = static_cast<float>(picture->Height()) / static_cast<float>(first->Height());
            const TRectF scaled{src.Left * sx, src.Top * sy, src.Right * sx, src.Bottom * sy};
            const bool exact = scaled.Width() == static_cast<float>(w) && scaled.Height() == static_cast<float>(h);
            canvas->DrawBitmap(*picture, scaled, {0.0f, 0.0f, static_cast<float>(w), static_cast<float>(h)}, 1.0f,
                               exact);
        }
        canvas->EndScene();
    }
    // The raw pointer is taken before the move, which leaves bitmap empty.
    TBitmap* result = bitmap.get();
    FCache.emplace(key, std::move(bitmap));
    return result;
}

void TImageList::RegisterClass() {
    TClassBuilder<TImageList>("Fw.ImgList")
        .Property("Source", &TImageList::Source, &TImageList::SetSource)
        .Property("Destination", &TImageList::Destination, &TImageList::SetDestination)
        .Event("OnChange", &TImageList::OnChange);
}

}  // namespace Fw

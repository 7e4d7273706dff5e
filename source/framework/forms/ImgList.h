#pragma once
// TImage (a control showing a bitmap) and TImageList (named pictures at one
// or more sizes, composed into images of any size by destinations).

#include <map>
#include <string>
#include <utility>

#include "framework/core/Classes.h"
#include "framework/forms/Controls.h"
#include "framework/graphics/Bitmap.h"

namespace Fw {

enum class TImageWrapMode : std::uint8_t { Original, Fit, Stretch, Tile };

// Shows Bitmap: Original at its size from the top left corner, Fit scaled
// to fit with its proportions and centred, Stretch over the whole control,
// Tile repeated from the top left corner.
class TImage : public TControl {
    FW_CLASS(TImage, TControl)
public:
    explicit TImage(TComponent* AOwner);

    TBitmap* Bitmap() const { return FBitmap.get(); }
    void SetBitmap(TBitmap* AValue) { FBitmap->Assign(AValue); }
    TImageWrapMode WrapMode() const { return FWrapMode; }
    void SetWrapMode(TImageWrapMode AValue);

    static void RegisterClass();

protected:
    void Paint() override;

private:
    void BitmapChanged(TObject*);

    TObjectPtr<TBitmap> FBitmap;
    TImageWrapMode FWrapMode = TImageWrapMode::Fit;
};

// One picture of a source at its own size.
class TImageListPicture : public TCollectionItem {
    FW_CLASS(TImageListPicture, TCollectionItem)
public:
    explicit TImageListPicture(TCollection* ACollection);
    TBitmap* Bitmap() const { return FBitmap.get(); }
    void SetBitmap(TBitmap* AValue) { FBitmap->Assign(AValue); }
    void Assign(TPersistent* ASource) override;
    static void RegisterClass();

private:
    TObjectPtr<TBitmap> FBitmap;
};

// A named source: the same picture at one or more sizes.
class TImageListSource : public TCollectionItem {
    FW_CLASS(TImageListSource, TCollectionItem)
public:
    explicit TImageListSource(TCollection* ACollection);
    const std::string& Name() const { return FName; }
    void SetName(const std::string& AValue);
    TCollection* Pictures() const { return FPictures.get(); }
    void SetPictures(TCollection* AValue) { FPictures->Assign(AValue); }
    // Adds a picture (a copy of ABitmap).
    TImageListPicture* AddPicture(const TBitmap& ABitmap);
    // The picture to draw at a size: the smallest at least that large,
    // else the largest; null when there is none.
    const TBitmap* PictureFor(int AWidth, int AHeight) const;
    void Assign(TPersistent* ASource) override;
    static void RegisterClass();

private:
    std::string FName;
    TObjectPtr<TOwnedCollection> FPictures;
};

// One layer of a destination: the part SourceRect of the named source (in
// the pixels of its first picture) drawn over the whole image.
class TImageListLayer : public TCollectionItem {
    FW_CLASS(TImageListLayer, TCollectionItem)
public:
    explicit TImageListLayer(TCollection* ACollection);
    const std::string& Name() const { return FName; }
    void SetName(const std::string& AValue);
    TBounds* SourceRect() const { return FSourceRect.get(); }
    void SetSourceRect(TBounds* AValue) { FSourceRect->Assign(AValue); }
    void Assign(TPersistent* ASource) override;
    static void RegisterClass();

private:
    std::string FName;
    TObjectPtr<TBounds> FSourceRect;
};

// An image of the list: layers drawn in order.
class TImageListDestination : public TCollectionItem {
    FW_CLASS(TImageListDestination, TCollectionItem)
public:
    explicit TImageListDestination(TCollection* ACollection);
    TCollection* Layers() const { return FLayers.get(); }
    void SetLayers(TCollection* AValue) { FLayers->Assign(AValue); }
    TImageListLayer* AddLayer(const std::string& AName, const TRectF& ASourceRect);
    void Assign(TPersistent* ASource) override;
    static void RegisterClass();

private:
    TObjectPtr<TOwnedCollection> FLayers;
};

class TImageList : public TComponent {
    FW_CLASS(TImageList, TComponent)
public:
    explicit TImageList(TComponent* AOwner);
    ~TImageList() override;

    TCollection* Source() const { return FSource.get(); }
    void SetSource(TCollection* AValue) { FSource->Assign(AValue); }
    TCollection* Destination() const { return FDestination.get(); }
    void SetDestination(TCollection* AValue) { FDestination->Assign(AValue); }
    // The number of images (destinations).
    int Count() const { return FDestination->Count(); }
    // Adds a source named AName with one picture.
    TImageListSource* AddSource(const std::string& AName, const TBitmap& ABitmap);
    // Adds a destination with one layer of the named source.
    TImageListDestination* AddDestination(const std::string& ALayerName, const TRectF& ASourceRect);
    TImageListSource* FindSource(const std::string& AName) const;

    // Image AIndex composed at ASize (whole pixels, rounded); cached until a
    // source or destination is added, removed or changed, or ClearCache (a
    // picture's pixels edited in place need ClearCache). Null for an index
    // out of range or an empty size.
    TBitmap* Bitmap(const TSizeF& ASize, int AIndex);
    void ClearCache();

    TNotifyEvent OnChange;

    static void RegisterClass();

private:
    friend class TImageListCollection;
    void Changed();

    TObjectPtr<TOwnedCollection> FSource;
    TObjectPtr<TOwnedCollection> FDestination;
    std::map<std::pair<int, std::pair<int, int>>, TObjectPtr<TBitmap>> FCache;
};

}  // namespace Fw

/*
 * Checks the image lists an inventory builds for its visual items, one list per level of detail.
 * Helpers write small PNG files and read single pixels back, TLogCapture gathers the log lines,
 * and TResourceCounter acts as the handler that fills pictures in place of files. The tests follow
 * a picture from its file name through scaling into the list, with missing and damaged files, and
 * check when a list is reused or rebuilt.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "framework/forms/ImgList.h"
#include "framework/graphics/Bitmap.h"
#include "framework/rtl/Log.h"
#include "lib/gameplay/Tavolin.Utils.Inventory.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace InventoryImagesTestFile {

using namespace Tavolin;

namespace {

using TInventoryPtr = Fw::TObjectPtr<TTavolinInventory>;

TInventoryPtr NewInventory() { return TInventoryPtr(Fw::Create<TTavolinInventory>(nullptr)); }

// The result ends with a slash, so callers append file names directly.
std::string TempFolder(const std::string& AName) {
    const std::string dir = testing::TempDir() + AName + "/";
    EXPECT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
    return dir;
}

// Mapping needs a non-const bitmap, so the const is cast away, though access is read only. The
// colour is copied before Unmap ends access to the data.
Fw::TAlphaColor Pixel(const Fw::TBitmap* ABitmap, int AX, int AY) {
    Fw::TBitmapData data;
    auto* bitmap = const_cast<Fw::TBitmap*>(ABitmap);
    EXPECT_TRUE(bitmap->Map(Fw::TMapAccess::Read, data));
    const Fw::TAlphaColor color = data.GetPixel(AX, AY);
    bitmap->Unmap(data);
    return color;
}

// A picture whose left half is red and right half blue.
void WriteTwoColourPng(const std::string& APath, int AWidth, int AHeight) {
    Fw::TBitmap bitmap(AWidth, AHeight);
    Fw::TBitmapData data;
    // This assertion leaves only this helper on failure, not the calling test, which goes on
    // without the file.
    ASSERT_TRUE(bitmap.Map(Fw::TMapAccess::Write, data));
    for (int y = 0; y < AHeight; ++y)
        for (int x = 0; x < AWidth; ++x) data.SetPixel(x, y, x < AWidth / 2 ? 0xFFFF0000u : 0xFF0000FFu);
    bitmap.Unmap(data);
    bitmap.SaveToFile(APath);
}

// Redirects the log for as long as the object lives and then puts the former sink back. The sink
// holds a pointer to this object, so it must not be copied or moved while active.
struct TLogCapture {
    std::vector<std::string> Lines;
    Fw::Log::TSink Previous;
    TLogCapture() {
        Previous = Fw::Log::SetSink([this](std::string_view ALine) { Lines.emplace_back(ALine); });
    }
    ~TLogCapture() { Fw::Log::SetSink(Previous); }
};

// Notes each call as level, resource and bitmap width, as in "0:b.png:24".
class TResourceCounter : public Fw::TObject {
public:
    std::vector<std::string> Calls;
    void Load(TTavolinInventory*, std::int32_t ALevel, const std::string& AResource, TTavolinInventoryVisualItem*,
              Fw::TBitmap* ABitmap) {
        Calls.push_back(std::to_string(ALevel) + ":" + AResource + ":" + std::to_string(ABitmap->Width()));
        // Green occurs in none of the test files, so a green pixel proves that the handler made
        // the picture.
        ABitmap->Clear(0xFF00FF00u);
    }
};

}  // namespace

TEST(InventoryImages, LevelSizes) {
    TInventoryPtr inventory = NewInventory();
    TTavolinInventoryVisualItemCollection* items = inventory->VisualItems();
    EXPECT_EQ(items->GetImageLODSize(0), (Fw::TPoint{24, 24}));
    EXPECT_EQ(items->GetImageLODSize(1), (Fw::TPoint{64, 64}));
    EXPECT_EQ(items->GetImageLODSize(2), (Fw::TPoint{128, 128}));
    TInventoryPtr other = NewInventory();
    // A size set before the defaults are in place is replaced by them, so level 1 reads 64. The
    // same call repeated afterwards holds.
    other->VisualItems()->SetImageLODSize(1, {32, 32});
    EXPECT_EQ(other->VisualItems()->GetImageLODSize(1), (Fw::TPoint{64, 64}));  // level 0 was still (0, 0)
    other->VisualItems()->SetImageLODSize(1, {32, 32});
    EXPECT_EQ(other->VisualItems()->GetImageLODSize(1), (Fw::TPoint{32, 32}));
    try {
        // Valid levels are 0 to 2.
        inventory->GetImageList(3);
        ADD_FAILURE();
    } catch (const Fw::Exception& e) {
        EXPECT_EQ(e.Message(), "invalid level of detail: 3");
    }
}

TEST(InventoryImages, PicturesFromDiskAndFromTheInventoryFolder) {
    const std::string dir = TempFolder("inventory_images");
    WriteTwoColourPng(dir + "two.png", 64, 32);
    TInventoryPtr inventory = NewInventory();
    inventory->AddVisualItem(-1, "Direct", dir + "two.png", "", "", "");
    inventory->AddVisualItem(-1, "Missing", "nowhere/none.png", "", "", "");
    TLogCapture log;
    Fw::TImageList* list = inventory->GetImageList(0);
    ASSERT_EQ(list->Count(), 2);  // one image per visual item, also without picture
    EXPECT_EQ(log.Lines, (std::vector<std::string>{"<WARNING> [LOD #0] visual item #1 - image not found: "
                                                   "nowhere/none.png"}));
    const Fw::TBitmap* picture = static_cast<Fw::TImageListSource*>(list->Source()->Items(0))->PictureFor(24, 24);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->Width(), 24);
    EXPECT_EQ(picture->Height(), 24);
    // Columns 2 and 21 lie well away from the colour border at 12, where scaling may blend red and
    // blue.
    EXPECT_EQ(Pixel(picture, 2, 12), 0xFFFF0000u);
    EXPECT_EQ(Pixel(picture, 21, 12), 0xFF0000FFu);
    Fw::TBitmap* image = list->Bitmap({24.0f, 24.0f}, 0);
    ASSERT_NE(image, nullptr);
    // The source is 64 by 32. Scaled in proportion it would fill only 12 of the 24 rows, so a red
    // pixel in row 3 shows that it is stretched to the full square.
    EXPECT_EQ(Pixel(image, 3, 3), 0xFFFF0000u);
    EXPECT_EQ(Pixel(image, 20, 20), 0xFF0000FFu);

    // A relative name is tried in the folder of the inventory's file, with
    // "\" taken as a folder separator.
    const std::string sub = TempFolder("inventory_images/pics");
    WriteTwoColourPng(sub + "rel.png", 8, 8);
    // The temporary stream is destroyed at the end of this statement, which closes the file before
    // the load below.
    std::ofstream(dir + "inv.iff") << "<?xml version=\"1.0\"?><inventory><visual_items><view id=\"R\">"
                                      "<image_lod_1>pics\\rel.png</image_lod_1><image_lod_2>pics/none.png</image_lod_2>"
                                      "</view></visual_items></inventory>";
    TInventoryPtr fromFile = NewInventory();
    fromFile->LoadFromFile(dir + "inv.iff");
    log.Lines.clear();
    Fw::TImageList* lod1 = fromFile->GetImageList(1);
    EXPECT_TRUE(log.Lines.empty());
    const Fw::TBitmap* rel = static_cast<Fw::TImageListSource*>(lod1->Source()->Items(0))->PictureFor(64, 64);
    EXPECT_EQ(rel->Width(), 64);
    // An 8 pixel wide picture is enlarged eight times, so column 60 comes from source column 7, in
    // the blue half.
    EXPECT_EQ(Pixel(rel, 60, 30), 0xFF0000FFu);
    fromFile->GetImageList(2);
    // The warning names the path tried last, with the inventory's folder in front. The inventory
    // built in code above has no folder and reports the bare name.
    EXPECT_EQ(log.Lines, (std::vector<std::string>{"<WARNING> [LOD #2] visual item #0 - image not found: " + dir +
                                                   "pics/none.png"}));
}

TEST(InventoryImages, ADamagedPictureIsTreatedAsAMissingOne) {
    const std::string dir = TempFolder("inventory_images_damaged");
    std::ofstream(dir + "broken.jpg", std::ios::binary) << "\xFF\xD8\xFF\xE0 not a picture after all";
    WriteTwoColourPng(dir + "good.png", 4, 4);
    TInventoryPtr inventory = NewInventory();
    inventory->AddVisualItem(-1, "Broken", dir + "broken.jpg", "", "", "");
    inventory->AddVisualItem(-1, "Good", dir + "good.png", "", "", "");
    TLogCapture log;
    Fw::TImageList* list = nullptr;
    ASSERT_NO_THROW(list = inventory->GetImageList(0));
    ASSERT_EQ(list->Count(), 2);
    ASSERT_EQ(log.Lines.size(), 1u);
    // Only the start is compared; the text in brackets gives the reason for the failure and is
    // left open.
    EXPECT_EQ(log.Lines[0].rfind("<WARNING> [LOD #0] visual item #0 - image not readable: " + dir + "broken.jpg (", 0),
              0u)
        << log.Lines[0];
    const Fw::TBitmap* blank = static_cast<Fw::TImageListSource*>(list->Source()->Items(0))->PictureFor(24, 24);
    ASSERT_NE(blank, nullptr);
    EXPECT_EQ(blank->Width(), 24);
    // The entry is still there, but fully transparent.
    EXPECT_EQ(Pixel(blank, 12, 12), 0u);
}

TEST(InventoryImages, CachedListIsTheSameObjectAndRebuiltInPlace) {
    TInventoryPtr inventory = NewInventory();
    TResourceCounter counter;
    inventory->OnLoadResource = TOnInventoryLoadResource::Bind<&TResourceCounter::Load>(&counter);
    const std::string dir = TempFolder("inventory_images_cached");
    WriteTwoColourPng(dir + "exists.png", 4, 4);
    inventory->AddVisualItem(-1, "A", dir + "exists.png", "", "x.png", "");
    Fw::TImageList* first = inventory->GetImageList(0);
    EXPECT_EQ(inventory->GetImageList(0), first);
    // Two requests gave one call, so the second came from the cache. The width of 24 shows that
    // the handler gets a bitmap already sized for the level.
    EXPECT_EQ(counter.Calls, (std::vector<std::string>{"0:" + dir + "exists.png:24"}));
    // The handler alone fills the picture: the existing file is not read.
    const Fw::TBitmap* picture = static_cast<Fw::TImageListSource*>(first->Source()->Items(0))->PictureFor(24, 24);
    EXPECT_EQ(Pixel(picture, 1, 1), 0xFF00FF00u);
    inventory->GetImageList(2);
    inventory->AddVisualItem(0, "B", "b.png", "", "", "");
    EXPECT_TRUE(inventory->ImageListModified(0));
    Fw::TImageList* again = inventory->GetImageList(0);
    EXPECT_EQ(again, first);  // rebuilt in place: holders keep a valid list
    EXPECT_EQ(again->Count(), 2);
    // One call for level 0 at first, one for level 2, then two for the rebuilt level 0, where "B"
    // stands in front and is therefore the third call.
    EXPECT_EQ(counter.Calls.size(), 4u);
    EXPECT_EQ(counter.Calls[2], "0:b.png:24");
    // Renaming an existing item does not mark the lists.
    inventory->GetVisualItemByName("B")->SetResource(0, "c.png");
    inventory->GetImageList(0);
    EXPECT_EQ(counter.Calls.size(), 4u);
}

}  // namespace InventoryImagesTestFile

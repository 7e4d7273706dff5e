/*
 * Drives an inventory frame from collected items to the tiles, group rows and badges on screen,
 * and judges the result by control properties, painted pixels and mouse input sent through the
 * form. The usual path is to collect items, hand the inventory to the frame, and read its control
 * lists. A rebuild, whether asked for or caused by a resize, frees the old tiles, so tile pointers
 * taken earlier must not be followed afterwards. The later tests are about that lifetime: who is
 * told when a tile or image list goes, and what happens when an event handler frees a control
 * whose call is still running.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "framework/core/ClassBuilder.h"
#include "framework/core/FormStreaming.h"
#include "framework/forms/Forms.h"
#include "framework/forms/ImgList.h"
#include "framework/graphics/Bitmap.h"
#include "framework/graphics/Canvas.h"
#include "lib/gameplay/Tavolin.UI.Inventory.Simple.h"
#include "lib/gameplay/Tavolin.Utils.Inventory.h"

using namespace Tavolin;

namespace {

// A picture of one colour, as a visual item's loader gives it.
class TPictures : public Fw::TObject {
public:
    void Load(TTavolinInventory*, std::int32_t, const std::string& AResource, TTavolinInventoryVisualItem*,
              Fw::TBitmap* ABitmap) {
        // A resource name other than "red" gives green, so a wrong picture shows up as a wrong
        // colour.
        ABitmap->Clear(AResource == "red" ? 0xFFFF0000u : 0xFF00FF00u);
    }
};

class TClicks : public Fw::TObject {
public:
    std::vector<TCustomInventoryControl*> Controls;
    // Keeps the controls in click order, so a doubled or missing click shows in the comparison as
    // well as a wrong tile.
    void Clicked(TCustomInventoryControl* AControl) { Controls.push_back(AControl); }
};

// A custom tile class: remembers that its frame made it.
class TMarkedTile : public TInventoryCollectedItem {
    FW_CLASS(TMarkedTile, TInventoryCollectedItem)
public:
    using TInventoryCollectedItem::TInventoryCollectedItem;
    // The base runs first so that the 40 by 30 size set here is the one that stays; the test
    // recognises the class by that width.
    void InitControl(TInventoryFrame* AFrame) override {
        TInventoryCollectedItem::InitControl(AFrame);
        SetSize(40.0f, 30.0f);
        Marked = true;
    }
    bool Marked = false;
};

Fw::TAlphaColor Pixel(Fw::TBitmap& ABitmap, int AX, int AY) {
    Fw::TBitmapData data;
    EXPECT_TRUE(ABitmap.Map(Fw::TMapAccess::Read, data));
    // The colour is copied while the bitmap is mapped, since data is not to be read after Unmap.
    const Fw::TAlphaColor color = data.GetPixel(AX, AY);
    ABitmap.Unmap(data);
    return color;
}

// The control painted alone into a bitmap of its size.
std::unique_ptr<Fw::TBitmap> Paint(Fw::TControl* AControl) {
    // The cast drops fractions, so the pixel positions used by the tests fit controls of whole
    // size, such as the 88 by 88 tile.
    auto bitmap = std::make_unique<Fw::TBitmap>(static_cast<int>(AControl->Width()),
                                                static_cast<int>(AControl->Height()));
    // Opaque black, so that a spot the control leaves unpainted cannot pass for a red or green
    // picture.
    bitmap->Clear(0xFF000000u);
    Fw::TCanvas* canvas = bitmap->Canvas();
    // Painting has to lie between BeginScene and EndScene, and the pixels are read by the callers
    // after the scene has ended.
    EXPECT_TRUE(canvas->BeginScene());
    AControl->PaintTo(canvas, AControl->LocalRect());
    canvas->EndScene();
    return bitmap;
}

// Form owns the inventory and the frame, so freeing it in TearDown releases both. The groups and
// templates belong to the inventory and are plain pointers here.
struct TInventoryControls : ::testing::Test {
    Fw::TForm* Form = nullptr;
    TTavolinInventory* Inventory = nullptr;
    TInventoryFrame* Frame = nullptr;
    // The inventory calls this object through a bound method. As a member it outlives TearDown,
    // and so the form and the inventory too.
    TPictures Pictures;
    TTavolinInventoryGroup* Weapons = nullptr;
    TTavolinInventoryItemTemplate* Sword = nullptr;
    TTavolinInventoryItemTemplate* Coin = nullptr;
    TTavolinInventoryItemTemplate* Stone = nullptr;

    void SetUp() override {
        Form = Fw::Create<Fw::TForm>(nullptr);
        Form->SetClientSize(640, 480);
        Inventory = Fw::Create<TTavolinInventory>(Form);
        // Bound before an image list is requested, because the lists get their pictures through
        // this handler.
        Inventory->OnLoadResource = TOnInventoryLoadResource::Bind<&TPictures::Load>(&Pictures);
        // Visual items are numbered in the order they are added: red is 0 and green is 1, the
        // indexes given to the sword and the coin below.
        Inventory->AddVisualItem(-1, "red", "red", "red", "red", "");
        Inventory->AddVisualItem(-1, "green", "green", "green", "green", "");
        Weapons = Inventory->AddGroup("weapons");
        Sword = Inventory->AddItemTemplate("sword");
        Sword->SetGroup(Weapons);
        // Not pooled, so two swords collected are two items with a tile each, not one item with a
        // quantity of 2.
        Sword->SetIsPooled(false);
        Sword->SetImageIndex(0);
        Sword->Name()->Add("en-us", "Sword");
        Coin = Inventory->AddItemTemplate("coin");
        // A maximum of 0 sets no limit here: 14 coins collected at once end up in one item with
        // one tile.
        Coin->SetMaxQuantity(0);
        Coin->SetImageIndex(1);
        Stone = Inventory->AddItemTemplate("stone");
        Stone->SetGroup(Inventory->AddGroup("no-row"));
        Frame = Fw::Create<TInventoryFrame>(Form);
        Frame->SetParent(Form);
    }
    void TearDown() override { Form->Free(); }
};

}  // namespace

TEST_F(TInventoryControls, TilesGoIntoTheirGroupRowOrTheFrame) {
    EXPECT_EQ(Frame->Width(), 640.0f);
    EXPECT_EQ(Frame->Align(), Fw::TAlignLayout::Client);
    Inventory->Collect("sword");
    Inventory->Collect("sword");
    TTavolinInventoryCollectState state;
    Inventory->Collect(Coin, 14, state);
    Inventory->Collect("stone");
    Frame->SetInventory(Inventory);
    EXPECT_EQ(Frame->Images(), Inventory->GetImageList(2));
    ASSERT_EQ(Frame->GroupControls().size(), 2u);
    // Two swords, one pooled coin item and one stone make four tiles, though 17 units were
    // collected.
    ASSERT_EQ(Frame->ItemControls().size(), 4u);
    auto* row = Fw::As<TSimpleInventoryGroup>(Frame->FindGroupPattern(Weapons));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->Height(), 144.0f);
    EXPECT_EQ(row->Align(), Fw::TAlignLayout::Top);
    // Tiles are listed in collection order, so index 0 is the first sword and index 1 the second.
    TInventoryCollectedItem* swordTile = Frame->ItemControls()[0];
    EXPECT_EQ(swordTile->Owner(), row->Layout());
    EXPECT_EQ(swordTile->Parent(), row->Layout());
    EXPECT_EQ(swordTile->Width(), 88.0f);
    EXPECT_EQ(swordTile->Height(), 88.0f);
    EXPECT_EQ(swordTile->Cursor(), Fw::crHandPoint);
    // The hint comes from the template's "en-us" name, not from its id "sword".
    EXPECT_EQ(swordTile->Hint(), "Sword");
    // The second tile starts at 88 + 32 = 120: one tile width plus the gap of the flow layout.
    EXPECT_EQ(Frame->ItemControls()[1]->Position()->X(), 88.0f + 32.0f);  // flowed with the gap
    // No group, or a group without a row control: straight in the frame.
    TInventoryCollectedItem* coinTile = Frame->FindItemPattern(Inventory->FindFirstCollectedItem("coin"));
    EXPECT_EQ(coinTile->Owner(), Frame);
    TInventoryCollectedItem* stoneTile = Frame->FindItemPattern(Inventory->FindFirstCollectedItem("stone"));
    // The stone's group does have a row, the second one, and its tile is owned by that row's
    // layout.
    EXPECT_EQ(stoneTile->Owner(), Fw::As<TSimpleInventoryGroup>(Frame->GroupControls()[1])->Layout());

    // Badges: pooled only, the units; coral.
    EXPECT_EQ(swordTile->NotifyControl(TInventoryItemNotifyControlType::Quantity), nullptr);
    auto* badge = Fw::As<TSimpleInventoryNotify>(coinTile->NotifyControl(TInventoryItemNotifyControlType::Quantity));
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->Text()->Text(), "14");
    EXPECT_EQ(badge->Width(), 16.0f);
    auto picture = Paint(coinTile);
    // Take the badge as 16 by 16 in the top right corner of the 88 wide tile: its circle has
    // centre (80, 8) and radius 8. Point (80, 1) is 7 from the centre and so inside; point (73, 1)
    // is about 9.9 away and so outside, though still within the badge's square.
    EXPECT_EQ(Pixel(*picture, 80, 1), InventoryBadgeColor);  // the badge's circle above its text
    EXPECT_EQ(Pixel(*picture, 73, 1), 0xFF00FF00u);          // outside the circle: the picture
    EXPECT_EQ(Pixel(*picture, 40, 60), 0xFF00FF00u);         // the tile shows its picture
    auto swordPicture = Paint(swordTile);
    EXPECT_EQ(Pixel(*swordPicture, 44, 44), 0xFFFF0000u);

    // A group's quantity badge counts collected items, not units.
    TInventoryItemNotifyControl* groupBadge = row->ActivateNotifyControl(TInventoryItemNotifyControlType::Quantity);
    // The text is worked out in UpdateInstance, so it is called before the text is read. The two
    // separate swords give "2".
    groupBadge->UpdateInstance();
    EXPECT_EQ(Fw::As<TSimpleInventoryNotify>(groupBadge)->Text()->Text(), "2");
    // Changing the type shows nothing by itself; the text turns from "2" into "!" at the next
    // UpdateInstance.
    groupBadge->_Type = TInventoryItemNotifyControlType::Warning;
    groupBadge->UpdateInstance();
    EXPECT_EQ(Fw::As<TSimpleInventoryNotify>(groupBadge)->Text()->Text(), "!");
    // The row hands back the badge it already has instead of adding a second one. Deactivating
    // hides that badge and does not free it, which is why Visible can still be read below.
    EXPECT_EQ(row->ActivateNotifyControl(TInventoryItemNotifyControlType::Quantity), groupBadge);
    row->DeactivateNotifyControl(TInventoryItemNotifyControlType::Quantity);
    EXPECT_FALSE(groupBadge->Visible());

    // Rebuilding replaces the controls.
    Inventory->DropCollectedItem("stone", true);
    // From here on the tile and row pointers taken above are stale; three tiles remain once the
    // stone is dropped.
    Frame->UpdateInventory();
    EXPECT_EQ(Frame->ItemControls().size(), 3u);
    // Without inventory nothing is shown and Images stays.
    Fw::TImageList* images = Frame->Images();
    Frame->SetInventory(nullptr);
    EXPECT_TRUE(Frame->ItemControls().empty());
    EXPECT_TRUE(Frame->GroupControls().empty());
    EXPECT_EQ(Frame->Images(), images);
}

TEST_F(TInventoryControls, RowsStackInTheOrderOfTheirGroups) {
    // Four groups more (six in all), each with a tile; rows of 144 from the top.
    for (int g = 0; g < 4; ++g) {
        // Each template gets a group of its own, so each of the four tiles lands in a different
        // row.
        TTavolinInventoryItemTemplate* t = Inventory->AddItemTemplate("t" + std::to_string(g));
        t->SetGroup(Inventory->AddGroup("extra" + std::to_string(g)));
        Inventory->Collect(t->Id());
    }
    Frame->SetInventory(Inventory);
    // The first pass sees the layout at 640 by 480, the second the one rebuilt at 700 by 500. Rows
    // are fetched anew in each pass because the rebuild replaces them.
    for (int pass = 0; pass < 2; ++pass) {
        // The two groups from SetUp have nothing collected in this test and still get a row, hence
        // six.
        ASSERT_EQ(Frame->GroupControls().size(), 6u);
        for (std::size_t i = 0; i < Frame->GroupControls().size(); ++i) {
            TInventoryGroup* row = Frame->GroupControls()[i];
            EXPECT_EQ(row->Group(), Inventory->Groups()->Items(static_cast<int>(i)));
            // The sixth row starts at 5 * 144 = 720, below the edge of the form: rows keep their
            // height and order even where they do not fit.
            EXPECT_EQ(row->Position()->Y(), 144.0f * static_cast<float>(i)) << "row " << i << ", pass " << pass;
            EXPECT_EQ(row->Width(), Frame->Width());
        }
        // The same after a resize of the window (a rebuild).
        Form->SetClientSize(700, 500);
    }
}

namespace {

// A component that hears of the components it is linked with going.
class TGoneWatcher : public Fw::TComponent {
public:
    using Fw::TComponent::TComponent;
    void Notification(Fw::TComponent* AComponent, Fw::TOperation AOperation) override {
        Fw::TComponent::Notification(AComponent, AOperation);
        // The address alone is stored. The component is on its way out, so the list is for
        // comparing and not for following.
        if (AOperation == Fw::TOperation::opRemove) Gone.push_back(AComponent);
    }
    std::vector<Fw::TComponent*> Gone;
};

}  // namespace

TEST_F(TInventoryControls, ARebuildTellsThoseLinkedWithATile) {
    Inventory->Collect("sword");
    Inventory->Collect("coin");
    Frame->SetInventory(Inventory);
    // Owned by the frame, linked with a tile in a row and a tile straight in
    // the frame.
    auto* watcher = Fw::Create<TGoneWatcher>(Frame);
    // The sword was collected first and has a group, so its tile sits in a row; the coin has none
    // and its tile is owned by the frame itself.
    TInventoryCollectedItem* rowTile = Frame->ItemControls().at(0);
    TInventoryCollectedItem* frameTile = Frame->ItemControls().at(1);
    ASSERT_EQ(frameTile->Owner(), Frame);
    // The row tile is owned by the row's layout, so the watcher asks to be told explicitly instead
    // of relying on having the same owner.
    rowTile->FreeNotification(watcher);
    frameTile->FreeNotification(watcher);
    Frame->UpdateInventory();
    // Both tiles are freed by now; their old addresses are looked up and not dereferenced.
    EXPECT_NE(std::find(watcher->Gone.begin(), watcher->Gone.end(), rowTile), watcher->Gone.end());
    EXPECT_NE(std::find(watcher->Gone.begin(), watcher->Gone.end(), frameTile), watcher->Gone.end());
    // The watcher stays; the lists hold the new tiles, in collection order.
    EXPECT_EQ(watcher->Owner(), Frame);
    ASSERT_EQ(Frame->ItemControls().size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(Frame->ItemControls()[i]->Frame(), Frame);
        EXPECT_EQ(Frame->ItemControls()[i]->Item(), Inventory->CollectedItems()->Items(static_cast<int>(i)));
    }
    // Clear empties both lists without the inventory being taken away from the frame.
    Frame->Clear();
    EXPECT_TRUE(Frame->ItemControls().empty());
    EXPECT_TRUE(Frame->GroupControls().empty());
}

namespace {

// A component of the frame that keeps a tile without being linked with it:
// it learns of the tile's going as an owned component does, from the
// frame's ownership notification.
class TTileHolder : public Fw::TComponent {
public:
    using Fw::TComponent::TComponent;
    void Notification(Fw::TComponent* AComponent, Fw::TOperation AOperation) override {
        Fw::TComponent::Notification(AComponent, AOperation);
        // Other components of the frame go during a rebuild as well, so the pointer is dropped
        // only when the one going is the tile held.
        if (AOperation == Fw::TOperation::opRemove && AComponent == Held) Held = nullptr;
    }
    // Keeps the clicked tile, then rebuilds the frame.
    void Clicked(TCustomInventoryControl* AControl) {
        // Held is set before the rebuild so that the notification has something to reset. The
        // rebuild frees AControl while its click is still being handled, so AControl is not used
        // after that call.
        Held = AControl;
        AControl->Frame()->UpdateInventory();
    }
    TCustomInventoryControl* Held = nullptr;
};

}  // namespace

// Takes four ways of losing the tiles, and none of them has the holder linked with a tile: it
// shares the frame as owner, and that alone must bring the news.
TEST_F(TInventoryControls, AComponentHoldingATileHearsOfItsGoing) {
    enum class TWay { Rebuild, NoInventory, Resize, ClickThatRebuilds };
    for (TWay way : {TWay::Rebuild, TWay::NoInventory, TWay::Resize, TWay::ClickThatRebuilds}) {
        SCOPED_TRACE(static_cast<int>(way));
        // Without this the items of earlier rounds would add up, and the count of two tiles below
        // would fail from the second round on.
        Inventory->CollectedItems()->Clear();
        Inventory->Collect("sword");
        Inventory->Collect("coin");
        Frame->SetInventory(Inventory);
        auto* holder = Fw::Create<TTileHolder>(Frame);
        // The loose tile (straight in the frame), and one in a row.
        ASSERT_EQ(Frame->ItemControls().size(), 2u);
        TInventoryCollectedItem* loose = Frame->ItemControls().at(1);
        ASSERT_EQ(loose->Owner(), Frame);
        holder->Held = loose;
        switch (way) {
            case TWay::Rebuild: Frame->UpdateInventory(); break;
            case TWay::NoInventory: Frame->SetInventory(nullptr); break;
            case TWay::Resize: Form->SetClientSize(700, 500); break;
            case TWay::ClickThatRebuilds: {
                Frame->OnClickItem = TOnInventoryNotify::Bind<&TTileHolder::Clicked>(holder);
                // A point 10 units in from the tile's top left corner, turned into the coordinates
                // the form's mouse methods take.
                const Fw::TPointF centre = loose->LocalToAbsolute({10.0f, 10.0f});
                // A click needs the whole sequence: the move puts the pointer over the tile, then
                // press and release at the same spot.
                Form->MouseMove({}, centre.X, centre.Y);
                Form->MouseDown(Fw::TMouseButton::mbLeft, {Fw::TShiftStateItem::ssLeft}, centre.X, centre.Y);
                Form->MouseUp(Fw::TMouseButton::mbLeft, {}, centre.X, centre.Y);
                // The handler is bound to the holder, which is freed at the end of the round, so
                // the frame must not keep it.
                Frame->OnClickItem = nullptr;
                break;
            }
        }
        // Told: it no longer holds the tile (touching what it held would
        // read freed memory).
        EXPECT_EQ(holder->Held, nullptr);
        // Reached only when the expectation above has already failed; it then follows the pointer
        // that was left behind.
        if (holder->Held != nullptr) {
            EXPECT_EQ(holder->Held->Frame(), Frame);
        }
        EXPECT_EQ(holder->Owner(), Frame);
        // The frame would keep the holder until its own end; freeing it here gives each round a
        // single new one. The size is put back so that the next Resize round really changes it.
        holder->Free();
        Form->SetClientSize(640, 480);
    }
}

// An image list of the inventory freed by its user: the inventory makes a
// new one at the next request and does not free the old one again when it
// goes; the frame and its tiles, which showed the list, drop it.
TEST_F(TInventoryControls, AnImageListFreedByItsUserIsGoneForItsHolders) {
    // One row for each moment at which a list can be freed: levels 0 and 1, and level 2 with and
    // without the frame showing it. The frame draws from level 2, so only there can it be a
    // holder.
    struct TRow {
        const char* Name;
        int Level;
        bool Shown;  // the frame showed the inventory before the list went
    } rows[] = {
        {"level 0", 0, false},
        {"level 1", 1, false},
        {"level 2 before the frame takes it", 2, false},
        {"level 2 shown by the frame", 2, true},
    };
    Inventory->Collect("sword");
    Inventory->Collect("coin");
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        // The previous round ends with the inventory shown, so rows that are not shown have to
        // take it away again.
        Frame->SetInventory(row.Shown ? Inventory : nullptr);
        Fw::TImageList* list = Inventory->GetImageList(row.Level);
        // One picture for each visual item added in SetUp: red and green.
        ASSERT_EQ(list->Count(), 2);
        if (row.Shown) {
            EXPECT_EQ(Frame->Images(), list);
            for (TInventoryCollectedItem* tile : Frame->ItemControls()) EXPECT_EQ(tile->Images(), list);
        }
        list->Free();
        if (row.Shown) {
            EXPECT_EQ(Frame->Images(), nullptr);
            for (TInventoryCollectedItem* tile : Frame->ItemControls()) {
                EXPECT_EQ(tile->Images(), nullptr);
                // A tile given its item again has no list to read.
                tile->SetItem(tile->Item());
            }
        }
        // The new list is not compared with the old pointer, since it may be given the same
        // address. What counts is that it holds both pictures again and is not marked as modified.
        Fw::TImageList* again = Inventory->GetImageList(row.Level);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(again->Count(), 2);
        EXPECT_FALSE(Inventory->ImageListModified(row.Level));
        // The frame takes the new list and its tiles show it.
        Frame->SetInventory(Inventory);
        EXPECT_EQ(Frame->Images(), Inventory->ImageListLOD2());
        ASSERT_EQ(Frame->ItemControls().size(), 2u);
        // Red in the middle of the sword's tile shows that the pictures were really loaded into
        // the new list and not just counted.
        auto swordPicture = Paint(Frame->FindItemPattern(Inventory->FindFirstCollectedItem("sword")));
        EXPECT_EQ(Pixel(*swordPicture, 44, 44), 0xFFFF0000u);
    }
    // The inventory goes with the form (TearDown) and frees only the lists
    // it still holds.
}

TEST_F(TInventoryControls, AlignedTilesAreSquare) {
    Inventory->Collect("coin");
    // Set before the inventory is shown, so the tile is built with this alignment. The coin has no
    // group and so lies straight in the frame, where the alignment applies.
    Frame->SetItemAlign(Fw::TAlignLayout::Center);
    Frame->SetInventory(Inventory);
    TInventoryCollectedItem* tile = Frame->ItemControls().at(0);
    // An aligned tile takes its size from the frame instead of the usual 88, but width and height
    // must still agree.
    EXPECT_NE(tile->Width(), 88.0f);
    EXPECT_EQ(tile->Width(), tile->Height());
    EXPECT_EQ(tile->Align(), Fw::TAlignLayout::Center);
}

TEST_F(TInventoryControls, ClicksCustomClassesAndMissingBadgeClass) {
    TClicks clicks;
    Frame->OnClickItem = TOnInventoryNotify::Bind<&TClicks::Clicked>(&clicks);
    Inventory->Collect("coin");
    Frame->SetInventory(Inventory);
    TInventoryCollectedItem* tile = Frame->ItemControls().at(0);
    // Halfway across the 88 wide tile and low enough to miss the badge in the top corner, so the
    // tile itself is hit.
    const Fw::TPointF centre = tile->LocalToAbsolute({44.0f, 60.0f});
    Form->MouseMove({}, centre.X, centre.Y);
    EXPECT_EQ(Form->CurrentCursor(), Fw::crHandPoint);
    Form->MouseDown(Fw::TMouseButton::mbLeft, {Fw::TShiftStateItem::ssLeft}, centre.X, centre.Y);
    Form->MouseUp(Fw::TMouseButton::mbLeft, {}, centre.X, centre.Y);
    // Equality with a one-element list checks the tile and also that one press and release count
    // as one click.
    EXPECT_EQ(clicks.Controls, (std::vector<TCustomInventoryControl*>{tile}));

    Fw::TClassBuilder<TMarkedTile> builder("InventoryControlsTest");
    // The class is used when tiles are built, so the existing tile stays as it is until
    // UpdateInventory replaces it.
    Frame->CollectedClass = TMarkedTile::ClassInfo();
    Frame->UpdateInventory();
    auto* marked = Fw::As<TMarkedTile>(Frame->ItemControls().at(0));
    EXPECT_TRUE(marked->Marked);
    EXPECT_EQ(marked->Width(), 40.0f);
    EXPECT_EQ(marked->Item(), Inventory->FindFirstCollectedItem("coin"));

    // The defaults are static and so shared by all frames. This leaves out the badge class and
    // gives the other two again, since the call sets all three.
    TInventoryFrame::SetDefaultClasses(TSimpleInventoryGroup::ClassInfo(), TSimpleInventoryCollectedItem::ClassInfo(),
                                       nullptr);
    try {
        // The frame has no badge class of its own yet and the default is now null, so there is
        // nothing to create a badge from and the call must throw.
        marked->ActivateNotifyControl(TInventoryItemNotifyControlType::Help);
        ADD_FAILURE();
    } catch (const Fw::Exception& e) {
        EXPECT_EQ(e.Message(), "TInventoryFrame.DefaultNotifyClass not set!");
    }
    // The frame's own class is enough while the default is still null.
    Frame->NotifyClass = TSimpleInventoryNotify::ClassInfo();
    EXPECT_NE(marked->ActivateNotifyControl(TInventoryItemNotifyControlType::Help), nullptr);
    // Put back because the static defaults would otherwise stay without a badge class for the
    // tests that run later in this process.
    TInventoryFrame::SetDefaultClasses(TSimpleInventoryGroup::ClassInfo(), TSimpleInventoryCollectedItem::ClassInfo(),
                                       TSimpleInventoryNotify::ClassInfo());
    // Order matters: the frame first lets go of the class and then of its tiles, so that no
    // TMarkedTile is left when the class is unregistered.
    Frame->CollectedClass = nullptr;
    Frame->SetInventory(nullptr);
    Fw::UnregisterClass(TMarkedTile::ClassInfo());
}

TEST_F(TInventoryControls, StoredRowsSurviveAndReadBackEmpty) {
    // Rows placed under the frame by a form (owned by the form) stay.
    auto* stored = Fw::Create<TSimpleInventoryGroup>(Form);
    // The names are needed for the second half of the test: components are found by name in the
    // copy, and the frame's link to its inventory is stored by name.
    stored->SetName("Row1");
    stored->SetParent(Frame);
    Frame->SetName("InventoryFrame1");
    Inventory->SetName("Inventory1");
    Inventory->Collect("sword");
    Frame->SetInventory(Inventory);
    EXPECT_EQ(stored->Parent(), Frame);
    Frame->UpdateInventory();
    EXPECT_EQ(stored->Parent(), Frame);
    // The two rows are those the frame made for its groups; the stored row is a child of the frame
    // but is not in this list.
    EXPECT_EQ(Frame->GroupControls().size(), 2u);

    const std::string text = Fw::WriteComponentToText(Form);
    EXPECT_NE(text.find("\"Row1\""), std::string::npos);
    EXPECT_EQ(text.find("TFlowLayout"), std::string::npos);  // the row's layout is not stored
    EXPECT_EQ(text.find("TSimpleInventoryCollectedItem"), std::string::npos);

    // Read without an owner, so the test has to free the copy itself.
    Fw::TForm* copy = Fw::As<Fw::TForm>(Fw::CreateComponentFromText(text, nullptr));
    auto* row = Fw::As<TSimpleInventoryGroup>(copy->FindComponent("Row1"));
    ASSERT_NE(row, nullptr);
    // The row comes back bare: the frame, group and tiles it had to do with are not part of its
    // stored state.
    EXPECT_EQ(row->Frame(), nullptr);
    EXPECT_EQ(row->Group(), nullptr);
    EXPECT_EQ(row->Layout()->ChildrenCount(), 0);
    auto* frame = Fw::As<TInventoryFrame>(copy->FindComponent("InventoryFrame1"));
    ASSERT_NE(frame, nullptr);
    // The link must lead to the inventory inside the copy, not to the original of the same name
    // that is still alive.
    EXPECT_EQ(frame->Inventory(), copy->FindComponent("Inventory1"));
    frame->UpdateInventory();
    // The collected sword was stored with the inventory, so one tile is built here from data
    // alone.
    EXPECT_EQ(frame->ItemControls().size(), 1u);
    EXPECT_EQ(row->Parent(), frame);
    copy->Free();
}

namespace {

// Hears of the end of the components it watches.
class TEndWatcher : public Fw::TComponent {
public:
    // Has no owner and lives on the stack of the test, so it survives the form and can report on
    // it.
    TEndWatcher() : Fw::TComponent(nullptr) {}
    void Watch(Fw::TComponent* AComponent) {
        // An address recorded as gone may belong to a new component by now, so the old record is
        // removed before watching starts.
        std::erase(FGone, AComponent);
        AComponent->FreeNotification(this);
    }
    // Compares addresses without following them, which makes it usable on freed components. An
    // address that was not watched also counts as alive.
    bool Alive(const Fw::TComponent* AComponent) const {
        return std::find(FGone.begin(), FGone.end(), AComponent) == FGone.end();
    }
    void Notification(Fw::TComponent* AComponent, Fw::TOperation AOperation) override {
        Fw::TComponent::Notification(AComponent, AOperation);
        if (AOperation == Fw::TOperation::opRemove) FGone.push_back(AComponent);
    }

private:
    std::vector<const Fw::TComponent*> FGone;
};

// Frees its victim the first time one of its handlers runs.
class TTileFreer : public Fw::TObject {
public:
    Fw::TComponent* Victim = nullptr;
    // Nothing is freed that went already (a rebuild of the frame frees
    // its tiles and rows).
    const TEndWatcher* Watcher = nullptr;
    // Counts the runs of the handler, including those after the first, which free nothing.
    int Calls = 0;
    // The methods from here to Painted only fit the different event signatures; they ignore their
    // arguments and lead to Go.
    void Notified(Fw::TObject*) { Go(); }
    void Item(TCustomInventoryControl*) { Go(); }
    void Mouse(Fw::TObject*, Fw::TMouseButton, Fw::TShiftState, float, float) { Go(); }
    void Moved(Fw::TObject*, Fw::TShiftState, float, float) { Go(); }
    void Wheel(Fw::TObject*, Fw::TShiftState, int, bool&) { Go(); }
    void Painted(Fw::TObject*, Fw::TCanvas*, const Fw::TRectF&) { Go(); }

private:
    void Go() {
        // The count goes up first, so an event raised by the freeing itself finds Calls at 1 and
        // does not free again.
        if (Calls++ == 0 && Watcher->Alive(Victim)) Victim->Free();
    }
};

}  // namespace

// Every event of an item tile and of the frame with a handler that frees
// the tile, a sibling tile, the row holding it, the frame, the form or the
// tile's inventory (whose going clears the frame while the tile's call
// runs), driven through the form's input and painting: nothing freed is
// read, the victim is gone, and the form goes on.
TEST(InventoryControlsFreeing, EveryEventOfATileOrTheFrameFreeingEveryVictim) {
    // The enumerators index the name arrays below and, for TVictim, the victims array, so their
    // orders have to be changed together. Twelve events and six victims make 72 rounds.
    enum class TOn { Click, MouseDown, MouseMove, MouseUp, MouseWheel, MouseEnter, MouseLeave, Paint, Resize,
                     FramePaint, FrameResize, FrameMouseDown };
    enum class TVictim { Tile, Sibling, Row, Frame, Form, Inventory };
    const char* onNames[] = {"OnClickItem", "OnMouseDown", "OnMouseMove", "OnMouseUp", "OnMouseWheel",
                             "OnMouseEnter", "OnMouseLeave", "OnPaint", "OnResize", "the frame's OnPaint",
                             "the frame's OnResize", "the frame's OnMouseDown"};
    const char* victimNames[] = {"the tile", "a sibling tile", "its row", "the frame", "the form", "the inventory"};
    TPictures pictures;
    for (int on = 0; on <= static_cast<int>(TOn::FrameMouseDown); ++on)
        for (int victim = 0; victim <= static_cast<int>(TVictim::Inventory); ++victim) {
            SCOPED_TRACE(std::string(onNames[on]) + " freeing " + victimNames[victim]);
            // Each round starts with its own watcher, declared before the form is created, so no
            // address of an earlier round counts as gone.
            TEndWatcher watcher;
            auto* form = Fw::Create<Fw::TForm>(nullptr);
            form->SetClientSize(400, 300);
            auto* inventory = Fw::Create<TTavolinInventory>(form);
            inventory->OnLoadResource = TOnInventoryLoadResource::Bind<&TPictures::Load>(&pictures);
            inventory->AddVisualItem(-1, "red", "red", "red", "red", "");
            TTavolinInventoryItemTemplate* sword = inventory->AddItemTemplate("sword");
            sword->SetGroup(inventory->AddGroup("weapons"));
            // Not pooled, so the two swords give two tiles: the one with the handler and its
            // sibling.
            sword->SetIsPooled(false);
            sword->SetImageIndex(0);
            inventory->Collect("sword");
            inventory->Collect("sword");
            auto* frame = Fw::Create<TInventoryFrame>(form);
            frame->SetParent(form);
            frame->SetInventory(inventory);
            TInventoryCollectedItem* tile = frame->ItemControls()[0];
            TInventoryCollectedItem* sibling = frame->ItemControls()[1];
            // The owner of a tile in a row is the row's layout, so this is the component freed as
            // the row.
            Fw::TComponent* row = tile->Owner();
            Fw::TComponent* victims[] = {tile, sibling, row, frame, form, inventory};
            for (Fw::TComponent* c : victims) watcher.Watch(c);
            TTileFreer freer;
            freer.Victim = victims[victim];
            freer.Watcher = &watcher;
            switch (static_cast<TOn>(on)) {
                case TOn::Click: frame->OnClickItem = TOnInventoryNotify::Bind<&TTileFreer::Item>(&freer); break;
                case TOn::MouseDown: tile->OnMouseDown = Fw::TMouseEvent::Bind<&TTileFreer::Mouse>(&freer); break;
                case TOn::MouseMove: tile->OnMouseMove = Fw::TMouseMoveEvent::Bind<&TTileFreer::Moved>(&freer); break;
                case TOn::MouseUp: tile->OnMouseUp = Fw::TMouseEvent::Bind<&TTileFreer::Mouse>(&freer); break;
                case TOn::MouseWheel: tile->OnMouseWheel = Fw::TMouseWheelEvent::Bind<&TTileFreer::Wheel>(&freer); break;
                case TOn::MouseEnter: tile->OnMouseEnter = Fw::TNotifyEvent::Bind<&TTileFreer::Notified>(&freer); break;
                case TOn::MouseLeave: tile->OnMouseLeave = Fw::TNotifyEvent::Bind<&TTileFreer::Notified>(&freer); break;
                case TOn::Paint: tile->OnPaint = Fw::TOnPaintEvent::Bind<&TTileFreer::Painted>(&freer); break;
                case TOn::Resize: tile->OnResize = Fw::TNotifyEvent::Bind<&TTileFreer::Notified>(&freer); break;
                case TOn::FramePaint: frame->OnPaint = Fw::TOnPaintEvent::Bind<&TTileFreer::Painted>(&freer); break;
                case TOn::FrameResize: frame->OnResize = Fw::TNotifyEvent::Bind<&TTileFreer::Notified>(&freer); break;
                case TOn::FrameMouseDown:
                    frame->OnMouseDown = Fw::TMouseEvent::Bind<&TTileFreer::Mouse>(&freer);
                    break;
            }
            // Once the form is gone the remaining steps are skipped. A step that uses another
            // component has to ask for that one itself.
            const auto step = [&](const std::function<void()>& AStep) {
                if (watcher.Alive(form)) AStep();
            };
            // Both points are worked out before the first step, because either tile may be freed
            // by the time they are needed.
            const Fw::TPointF at = tile->LocalToAbsolute({40, 40});
            const Fw::TPointF onto = sibling->LocalToAbsolute({40, 40});
            step([&] { form->MouseMove({}, at.X, at.Y); });
            // One unit further on, so that a move also arrives while the pointer is already over
            // the tile.
            step([&] { form->MouseMove({}, at.X + 1, at.Y + 1); });
            step([&] { form->MouseDown(Fw::TMouseButton::mbLeft, {Fw::TShiftStateItem::ssLeft}, at.X, at.Y); });
            step([&] { form->MouseUp(Fw::TMouseButton::mbLeft, {}, at.X, at.Y); });
            // The wheel is turned while the pointer still rests on the tile, which is what directs
            // it there.
            step([&] { form->MouseWheel({}, -120); });
            // Going over to the sibling makes the pointer leave the first tile.
            step([&] { form->MouseMove({}, onto.X, onto.Y); });
            // Near the bottom right corner of the 400 by 300 form, below the row of 144, so the
            // press reaches the frame and not a tile.
            step([&] { form->MouseDown(Fw::TMouseButton::mbLeft, {Fw::TShiftStateItem::ssLeft}, 390, 290); });
            step([&] { form->MouseUp(Fw::TMouseButton::mbLeft, {}, 390, 290); });
            step([&] {
                form->Invalidate();
                form->PaintRects();
            });
            step([&] {
                // 90 differs from the tile's 88, so this is a real resize. It comes before the
                // form's resize, which rebuilds the frame and would free the tile first.
                if (watcher.Alive(tile)) tile->SetSize(90, 90);
            });
            // From 400 to 420 wide: the frame fills the form's client area and is resized with it.
            step([&] { form->SetClientSize(420, 300); });
            // Without this, a round whose event did not arrive would look like one that survived
            // the freeing.
            EXPECT_GE(freer.Calls, 1);
            EXPECT_FALSE(watcher.Alive(victims[victim]));
            if (watcher.Alive(form)) {
                // The handler is still bound and may run again here, but it only counts by now.
                form->MouseMove({}, 10, 290);
                form->Invalidate();
                form->PaintRects();
                if (watcher.Alive(frame)) {
                    // Each listed tile is one of the frame's (a tile made
                    // since may stand where a freed one stood, so the
                    // watcher cannot tell by address).
                    std::vector<const Fw::TComponent*> tree{frame};
                    // Walks the frame's components level by level while the list grows. The index
                    // is needed because push_back may move the elements, which would break
                    // iterators.
                    for (std::size_t i = 0; i < tree.size(); ++i)
                        for (const Fw::TComponent* c : tree[i]->ComponentList()) tree.push_back(c);
                    for (TInventoryCollectedItem* c : frame->ItemControls())
                        EXPECT_NE(std::find(tree.begin(), tree.end(), c), tree.end()) << "a listed tile is not the frame's";
                }
                // Frees whatever is left of the round while the freer and the watcher still exist,
                // since events and notifications may reach them until then.
                form->Free();
            }
        }
}

#include <gtest/gtest.h>

#include <vector>

#include "framework/forms/Forms.h"
#include "framework/forms/Layouts.h"

namespace {

using namespace Fw;

TEST(FlowLayout, WrapsIntoRowsAtTheWidth) {
    TForm* form = Create<TForm>(nullptr);
    TFlowLayout* flow = Create<TFlowLayout>(form);
    flow->SetParent(form);
    flow->SetBounds(0, 0, 100, 200);
    flow->Padding()->SetRect({5, 5, 5, 5});
    flow->SetHorizontalGap(4);
    flow->SetVerticalGap(2);
    struct TItem {
        float W, H;
        TRectF Margins;
        TPointF Expected;
    } items[] = {
        {40, 20, {0, 0, 0, 0}, {5, 5}},
        {40, 30, {0, 0, 0, 0}, {49, 5}},  // 5+40+4 = 49, ends at 89 <= 95
        {10, 10, {0, 0, 0, 0}, {5, 37}},  // 93+10 > 95: a new row under the tallest (30) plus the gap
        {20, 10, {2, 3, 0, 0}, {21, 40}},  // margins move it and count in the row
        {200, 10, {0, 0, 0, 0}, {5, 52}},  // under the row of 13 (with margins); too wide: alone
        {10, 10, {0, 0, 0, 0}, {5, 64}},
    };
    flow->BeginUpdate();
    std::vector<TControl*> children;
    for (const TItem& item : items) {
        TControl* c = Create<TControl>(form);
        c->SetParent(flow);
        c->SetSize(item.W, item.H);
        c->Margins()->SetRect(item.Margins);
        children.push_back(c);
    }
    // Placed once, when the update ends.
    flow->EndUpdate();
    for (std::size_t i = 0; i < children.size(); ++i)
        EXPECT_EQ(children[i]->Position()->Point(), items[i].Expected) << "item " << i;
    // Wider: the first three share a row.
    flow->SetWidth(200);
    EXPECT_EQ(children[2]->Position()->Point(), (TPointF{93, 5}));
    form->Free();
}

TEST(ProgressBar, FilledWidthFollowsTheValue) {
    TProgressBar* bar = Create<TProgressBar>(nullptr);
    bar->SetBounds(0, 0, 102, 10);  // 100 pixels inside the border
    bar->SetMin(-50);
    bar->SetMax(150);
    struct TCase {
        float Value, Width;
    } cases[] = {{-50, 0}, {50, 50}, {150, 100}, {500, 100}, {-80, 0}};
    for (const TCase& c : cases) {
        bar->SetValue(c.Value);
        EXPECT_FLOAT_EQ(bar->FilledRect().Width(), c.Width) << c.Value;
        EXPECT_FLOAT_EQ(bar->FilledRect().Left, 1.0f);
    }
    // Vertical bars fill from the bottom; an empty range fills nothing.
    bar->SetOrientation(TOrientation::Vertical);
    bar->SetBounds(0, 0, 10, 102);
    bar->SetValue(50);
    EXPECT_EQ(bar->FilledRect(), (TRectF{1, 51, 9, 101}));
    bar->SetMax(-50);
    EXPECT_FLOAT_EQ(bar->Value(), -50.0f);
    EXPECT_FLOAT_EQ(bar->FilledRect().Height(), 0.0f);
    bar->Free();
}

}  // namespace

#include "framework/forms/ImgList.h"

namespace {

using namespace Fw;

// A picture of ASize pixels whose left half is ALeft and right half ARight.
const TBitmap& Halves(int ASize, TAlphaColor ALeft, TAlphaColor ARight) {
    static TBitmap b;
    b.SetSize(ASize, ASize);
    TBitmapData data;
    if (b.Map(TMapAccess::Write, data)) {
        for (int y = 0; y < ASize; ++y)
            for (int x = 0; x < ASize; ++x) data.SetPixel(x, y, x < ASize / 2 ? ALeft : ARight);
        b.Unmap(data);
    }
    return b;
}

TEST(ImageList, AnswersTheSizeAskedForFromTheBestPicture) {
    TImageList* list = Create<TImageList>(nullptr);
    // Two sizes of one source: red/green at 16, blue/yellow at 64 (told
    // apart by colour).
    TImageListSource* source = list->AddSource("weapon1-prev", Halves(16, 0xFFFF0000u, 0xFF00FF00u));
    source->AddPicture(Halves(64, 0xFF0000FFu, 0xFFFFFF00u));
    list->AddDestination("weapon1-prev", {0, 0, 16, 16});
    // A layer of the right half only.
    list->AddDestination("weapon1-prev", {8, 0, 16, 16});
    list->AddDestination("missing", {0, 0, 16, 16});
    ASSERT_EQ(list->Count(), 3);

    struct TCase {
        float W, H;
        int Index;
        TAlphaColor Left, Right;
    } cases[] = {
        {16, 16, 0, 0xFFFF0000u, 0xFF00FF00u},  // the small picture as it is
        {8, 8, 0, 0xFFFF0000u, 0xFF00FF00u},    // smaller: still the small one
        {32, 32, 0, 0xFF0000FFu, 0xFFFFFF00u},  // larger than 16: the 64 picture
        {128, 128, 0, 0xFF0000FFu, 0xFFFFFF00u},
        {16, 16, 1, 0xFF00FF00u, 0xFF00FF00u},  // the right half stretched
    };
    for (const TCase& c : cases) {
        TBitmap* b = list->Bitmap({c.W, c.H}, c.Index);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(b->Width(), static_cast<int>(c.W));
        ASSERT_EQ(b->Height(), static_cast<int>(c.H));
        const int w = b->Width();
        EXPECT_EQ(b->Bits()[w / 2 * w + 1], c.Left) << c.W << " #" << c.Index;
        EXPECT_EQ(b->Bits()[w / 2 * w + w - 2], c.Right) << c.W << " #" << c.Index;
    }
    // Cached until the list changes.
    TBitmap* first = list->Bitmap({16, 16}, 0);
    EXPECT_EQ(list->Bitmap({16, 16}, 0), first);
    // A layer of a missing source leaves the image clear; bad requests get null.
    EXPECT_EQ(list->Bitmap({16, 16}, 2)->Bits()[0], TAlphaColor(0u));
    EXPECT_EQ(list->Bitmap({16, 16}, 3), nullptr);
    EXPECT_EQ(list->Bitmap({16, 16}, -1), nullptr);
    EXPECT_EQ(list->Bitmap({0, 16}, 0), nullptr);
    list->AddSource("missing", Halves(16, 0xFF101010u, 0xFF101010u));
    EXPECT_EQ(list->Bitmap({16, 16}, 2)->Bits()[0], TAlphaColor(0xFF101010u));
    list->Free();
}

// An image shows a picture the list composed (and shares its pixels): a map
// held on the image's bitmap while the list is rebuilt, and the image given
// the new picture, reads the image's own pixels throughout.
TEST(ImageList, AMapHeldOnAnImageOutlivesTheListsRebuild) {
    TObjectPtr<TImageList> list(Create<TImageList>(nullptr));
    list->AddSource("a", Halves(16, 0xFFFF0000u, 0xFFFF0000u));
    list->AddDestination("a", {0, 0, 16, 16});
    TObjectPtr<TImage> image(Create<TImage>(nullptr));
    image->SetBitmap(list->Bitmap({16, 16}, 0));
    ASSERT_EQ(image->Bitmap()->Width(), 16);
    TBitmapData map;
    ASSERT_TRUE(image->Bitmap()->Map(TMapAccess::Read, map));
    EXPECT_EQ(map.GetPixel(3, 3), 0xFFFF0000u);
    // Rebuilt: the composed picture is dropped and made anew.
    static_cast<TImageListSource*>(list->Source()->Items(0))->SetName("old");
    list->AddSource("a", Halves(16, 0xFF0000FFu, 0xFF0000FFu));
    EXPECT_EQ(map.GetPixel(3, 3), 0xFFFF0000u);
    image->SetBitmap(list->Bitmap({16, 16}, 0));
    list->ClearCache();
    EXPECT_EQ(map.GetPixel(3, 3), 0xFF0000FFu);
    EXPECT_EQ(map.Data, static_cast<const void*>(image->Bitmap()->Bits()));
    image->Bitmap()->Unmap(map);
}

}  // namespace

#include <filesystem>
#include <fstream>

#include "framework/forms/Dialogs.h"
#include "framework/forms/ListBox.h"
#include "framework/forms/Edit.h"
#include "framework/forms/Forms.h"
#include "framework/rtl/Threads.h"

namespace {

using namespace Fw;

TEST(OpenDialog, TheProviderAnswersAndTheDefaultFormListsAFolder) {
    TOpenDialog* dialog = Create<TOpenDialog>(nullptr);
    dialog->SetTitle("Select an animation file ...");
    dialog->SetDefaultExt(".dae");
    dialog->SetFilter("Collada|*.dae;*.DAE|All|*");
    dialog->SetOptions({TOpenOption::ofAllowMultiSelect, TOpenOption::ofPathMustExist, TOpenOption::ofFileMustExist});
    EXPECT_TRUE(dialog->MatchesFilter("walk.dae"));
    EXPECT_TRUE(dialog->MatchesFilter("RUN.Dae"));
    EXPECT_FALSE(dialog->MatchesFilter("walk.obj"));
    EXPECT_EQ(dialog->WithDefaultExt("walk"), "walk.dae");

    // An injected provider decides.
    TOpenDialogProvider old = SetOpenDialogProvider([](TOpenDialog& ADialog) {
        ADialog.SetFiles({"/a/walk.dae", "/a/run.dae"});
        return true;
    });
    ASSERT_TRUE(dialog->Execute());
    EXPECT_EQ(dialog->Files().size(), 2u);
    EXPECT_EQ(dialog->FileName(), "/a/walk.dae");
    SetOpenDialogProvider(old);

    // The default form: typing a name without extension and Enter chooses
    // the existing file with the default extension; the folder listing holds
    // the sub-folder and only the files of the filter.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "tavolin_open_dialog_test";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "sub");
    std::ofstream(folder / "walk.dae") << "x";
    std::ofstream(folder / "notes.txt") << "x";
    // The last file's folder is gone: the initial folder is listed.
    dialog->SetInitialDir(folder.string());
    static std::vector<std::string> listed;
    listed.clear();
    TThread::ForceQueue(nullptr, [] {
        for (TForm* form : Application().Forms()) {
            if (!form->IsModal()) continue;
            for (TFmxObject* child : form->ChildList())
                if (auto* list = dynamic_cast<TListBox*>(child)) listed = list->Items();
            form->TextInput("walk");
            std::uint16_t key = vkReturn;
            char16_t ch = 0;
            form->KeyDown(key, ch, {});
        }
    });
    ASSERT_TRUE(dialog->Execute());
    EXPECT_EQ(dialog->FileName(), (folder / "walk.dae").string());
    EXPECT_EQ(listed, (std::vector<std::string>{"../", "sub/", "walk.dae"}));

    // With several selectable, files picked in the list are chosen together.
    std::ofstream(folder / "run.dae") << "x";
    dialog->SetInitialDir(folder.string());
    dialog->SetFileName("");
    TThread::ForceQueue(nullptr, [] {
        for (TForm* form : Application().Forms()) {
            if (!form->IsModal()) continue;
            for (TFmxObject* child : form->ChildList())
                if (auto* list = dynamic_cast<TListBox*>(child)) {
                    ASSERT_TRUE(list->MultiSelect());
                    list->SetItemIndex(2);  // "run.dae"
                    list->SetSelected(3, true);  // "walk.dae"
                }
            std::uint16_t key = vkReturn;
            char16_t ch = 0;
            form->KeyDown(key, ch, {});
        }
    });
    ASSERT_TRUE(dialog->Execute());
    EXPECT_EQ(dialog->Files(),
              (std::vector<std::string>{(folder / "run.dae").string(), (folder / "walk.dae").string()}));

    // Escape cancels.
    TThread::ForceQueue(nullptr, [] {
        for (TForm* form : Application().Forms()) {
            if (!form->IsModal()) continue;
            std::uint16_t key = vkEscape;
            char16_t ch = 0;
            form->KeyDown(key, ch, {});
        }
    });
    EXPECT_FALSE(dialog->Execute());
    std::filesystem::remove_all(folder);
    dialog->Free();
}

}  // namespace

#include <algorithm>
#include <cmath>
#include <string>

#include "framework/core/FormStreaming.h"
#include "framework/forms/StdCtrls.h"
#include "framework/graphics/Bitmap.h"

namespace {

TEST(Label, AutoSizeFollowsTheText) {
    using namespace Fw;
    TLabel* label = Create<TLabel>(nullptr);
    label->SetWordWrap(false);
    label->SetAutoSize(true);
    label->SetText("Hi");
    const float shortWidth = label->Width(), oneLine = label->Height();
    EXPECT_GT(shortWidth, 5.0f);
    label->SetText("Hi there, a longer text");
    EXPECT_GT(label->Width(), shortWidth * 3);
    label->SetText("Hi\nthere");
    EXPECT_GT(label->Height(), oneLine * 1.5f);
    // Word wrap keeps the width and grows the height for the lines it makes.
    label->SetText("one two three four five six");
    label->SetWordWrap(true);
    label->SetWidth(60);
    EXPECT_FLOAT_EQ(label->Width(), 60.0f);
    EXPECT_GT(label->Height(), oneLine * 2.5f);
    label->SetFontSize(24);
    EXPECT_GT(label->Height(), oneLine * 5.0f);
    label->Free();
}

// A label's pixels (black text on white) for a style.
struct TInk {
    std::vector<std::vector<bool>> Rows;  // [y][x]
    int Width = 0, Height = 0;
    bool At(int AX, int AY) const { return Rows[static_cast<std::size_t>(AY)][static_cast<std::size_t>(AX)]; }
    int Count() const {
        int n = 0;
        for (const auto& row : Rows) n += static_cast<int>(std::count(row.begin(), row.end(), true));
        return n;
    }
    // Rows inked over at least AShare of the columns from AFrom to ATo.
    std::vector<int> FullRows(int AFrom, int ATo, double AShare) const {
        std::vector<int> rows;
        for (int y = 0; y < Height; ++y) {
            int n = 0;
            for (int x = AFrom; x < ATo; ++x) n += At(x, y);
            if (n >= AShare * (ATo - AFrom)) rows.push_back(y);
        }
        return rows;
    }
    // The mean inked column of a band of rows.
    double MeanX(int AFromRow, int AToRow) const {
        double sum = 0;
        int n = 0;
        for (int y = AFromRow; y < AToRow; ++y)
            for (int x = 0; x < Width; ++x)
                if (At(x, y)) sum += x, ++n;
        return n > 0 ? sum / n : -1;
    }
};

TInk PaintLabel(Fw::TFontStyles AStyle, const std::string& AText) {
    using namespace Fw;
    TLabel* label = Create<TLabel>(nullptr);
    label->SetFontSize(24);
    label->SetWordWrap(false);
    label->SetTextAlign(TTextAlign::Leading);
    label->SetFontStyle(AStyle);
    label->SetText(AText);
    label->SetSize(200, 40);
    TBitmap picture(200, 40);
    picture.Clear(0xFFFFFFFFu);
    picture.Canvas()->BeginScene();
    label->PaintTo(picture.Canvas(), {0, 0, 200, 40});
    picture.Canvas()->EndScene();
    label->Free();
    TInk ink;
    ink.Width = 200;
    ink.Height = 40;
    for (int y = 0; y < 40; ++y) {
        ink.Rows.emplace_back();
        for (int x = 0; x < 200; ++x) ink.Rows.back().push_back((picture.Bits()[y * 200 + x] & 0xFF) < 128);
    }
    return ink;
}

TEST(Label, FontStylesThickenSlantUnderlineAndStrikeOut) {
    using namespace Fw;
    using S = TFontStyle;
    const TInk plain = PaintLabel({}, "lll");
    ASSERT_GT(plain.Count(), 40);
    EXPECT_TRUE(plain.FullRows(5, 30, 0.9).empty());

    const TInk bold = PaintLabel({S::fsBold}, "lll");
    EXPECT_GT(bold.Count(), plain.Count() * 5 / 4);

    // Slanted: the strokes' tops lie to the right of their feet.
    const TInk italic = PaintLabel({S::fsItalic}, "lll");
    EXPECT_GT(italic.MeanX(0, 20) - italic.MeanX(20, 40), 1.0);
    EXPECT_NEAR(plain.MeanX(0, 20) - plain.MeanX(20, 40), 0.0, 0.5);

    // One line under the text and one through its middle, across the text.
    const TInk under = PaintLabel({S::fsUnderline}, "lll");
    const std::vector<int> underRows = under.FullRows(2, 20, 0.95);
    ASSERT_FALSE(underRows.empty());
    const TInk struck = PaintLabel({S::fsStrikeOut}, "lll");
    const std::vector<int> strikeRows = struck.FullRows(2, 20, 0.95);
    ASSERT_FALSE(strikeRows.empty());
    EXPECT_GT(underRows.front(), strikeRows.back() + 4) << "the underline lies below the strike-out";
    const TInk both = PaintLabel({S::fsBold, S::fsItalic, S::fsUnderline, S::fsStrikeOut}, "lll");
    EXPECT_EQ(both.FullRows(2, 20, 0.95).size(), underRows.size() + strikeRows.size());

    // Bold text is wider, so the auto size grows; the style is stored.
    TLabel* label = Create<TLabel>(nullptr);
    label->SetWordWrap(false);
    label->SetAutoSize(true);
    label->SetText("Weapons");
    const float width = label->Width();
    label->SetFontStyle({S::fsBold, S::fsUnderline});
    EXPECT_GT(label->Width(), width);
    label->SetName("Styled");
    const std::string text = WriteComponentToText(label);
    label->Free();
    EXPECT_NE(text.find("fsBold"), std::string::npos) << text;
    TObjectPtr<TComponent> read(CreateComponentFromText(text, nullptr));
    auto* copy = dynamic_cast<TLabel*>(read.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->FontStyle(), (TFontStyles{S::fsBold, S::fsUnderline}));
}

// A list's items and a memo's lines break the same way at CR, LF and CR LF;
// a closing break gives the memo an empty last line but the list no item.
TEST(ListBox, ItemsTextAndMemoTextBreakAtEveryLineEnd) {
    using TLines = std::vector<std::string>;
    const struct {
        const char* Text;
        TLines Items, Lines;
    } cases[] = {
        {"", {}, {}},
        {"a", {"a"}, {"a"}},
        {"a\r\nb\rc\nd", {"a", "b", "c", "d"}, {"a", "b", "c", "d"}},
        {"a\n\nb", {"a", "", "b"}, {"a", "", "b"}},
        {"a\r\n", {"a"}, {"a", ""}},
        {"a\n\n", {"a", ""}, {"a", "", ""}},
        {"\n", {""}, {"", ""}},
        {"\r\r\n", {"", ""}, {"", "", ""}},
    };
    TListBox* list = Create<TListBox>(nullptr);
    TMemo* memo = Create<TMemo>(nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.Text)));
        list->SetItemsText(c.Text);
        EXPECT_EQ(list->Items(), c.Items);
        memo->SetText(c.Text);
        EXPECT_EQ(memo->Lines(), c.Lines);
    }
    list->Free();
    memo->Free();
}

}  // namespace

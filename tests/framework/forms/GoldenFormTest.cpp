// A form with one of each standard control (and a frame holding two) is
// stored, read back the same, and painted like the reviewed picture.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "framework/core/ClassBuilder.h"
#include "framework/core/FormStreaming.h"
#include "framework/forms/Buttons.h"
#include "framework/forms/Edit.h"
#include "framework/forms/Forms.h"
#include "framework/forms/Frames.h"
#include "framework/forms/ImgList.h"
#include "framework/forms/Layouts.h"
#include "framework/forms/ListBox.h"
#include "framework/forms/StdCtrls.h"

namespace {

using namespace Fw;

// A frame class with a stored content of its own: a label and a button.
class TPairFrame : public TFrame {
    FW_CLASS(TPairFrame, TFrame)
public:
    using TFrame::TFrame;
};

// FrameButton and FrameLabel occur in this text alone, so the test can tell the frame's own
// content from the form's: it looks for FrameButton inside the frame and requires that the form's
// stored text lacks it.
constexpr const char* kPairFrameDescription = R"({
  "Class": "TPairFrame", "Name": "PairFrame",
  "Properties": { "Width": 150, "Height": 60 },
  "Children": [
    { "Class": "TLabel", "Name": "FrameLabel",
      "Properties": { "Position": { "X": 4, "Y": 4 }, "Width": 140, "Height": 18, "Text": "In a frame" } },
    { "Class": "TButton", "Name": "FrameButton",
      "Properties": { "Position": { "X": 4, "Y": 30 }, "Width": 90, "Height": 24, "Text": "Frame" } }
  ]
})";

// Owner and parent are passed apart because every control is owned by the form however deep it is
// placed. That is how the form's FindComponent finds PairFrame1, which sits in a layout.
template <typename T>
T* Add(TComponent* AOwner, TFmxObject* AParent, const char* AName, float AX, float AY, float AW, float AH) {
    T* c = Create<T>(AOwner);
    c->SetName(AName);
    c->SetParent(AParent);
    c->SetBounds(AX, AY, AW, AH);
    return c;
}

// The form has no owner, so the caller must free it, and that frees the controls it owns. A change
// to a position, colour or text that shows here also changes the picture, so the stored one must
// then be written anew.
TForm* BuildForm() {
    TForm* form = Create<TForm>(nullptr);
    form->SetName("GoldenForm");
    form->SetCaption("Every control");
    form->SetClientSize(400, 300);
    form->Fill()->SetColor(0xFFF5F5F5u);
    auto* label = Add<TLabel>(form, form, "Label1", 8, 8, 180, 18);
    label->SetText("Load options");
    label->SetFontColor(0xFF202080u);
    auto* button = Add<TButton>(form, form, "Button1", 8, 32, 80, 24);
    button->SetText("OK");
    button->SetModalResult(mrOk);
    button->SetDefault(true);
    auto* check = Add<TCheckBox>(form, form, "CheckBox1", 96, 34, 120, 20);
    check->SetText("Smooth");
    check->SetIsChecked(true);
    auto* edit = Add<TEdit>(form, form, "Edit1", 8, 62, 180, 22);
    edit->SetText("model.obj");
    auto* memo = Add<TMemo>(form, form, "Memo1", 8, 90, 180, 60);
    memo->SetText("line one\nline two\nline three\nline four");
    auto* list = Add<TListBox>(form, form, "ListBox1", 8, 156, 90, 62);
    list->SetItemsText("alpha\nbeta\ngamma");
    list->SetItemIndex(1);
    auto* combo = Add<TComboBox>(form, form, "ComboBox1", 104, 156, 84, 22);
    combo->SetItemsText("low\nhigh");
    combo->SetItemIndex(1);
    auto* progress = Add<TProgressBar>(form, form, "ProgressBar1", 104, 186, 84, 14);
    progress->SetValue(40);
    auto* group = Add<TGroupBox>(form, form, "GroupBox1", 200, 8, 190, 70);
    group->SetText("Group");
    // Positions count from the parent, so in a group box at 200,8 this rectangle starts at 210,32
    // of the form.
    auto* rect = Add<TRectangle>(form, group, "Rectangle1", 10, 24, 60, 36);
    rect->SetFillColor(0xFF80C0FFu);
    rect->SetStrokeColor(0xFF204060u);
    rect->SetStrokeThickness(2);
    rect->SetXRadius(8);
    rect->SetYRadius(8);
    auto* panel = Add<TPanel>(form, form, "Panel1", 200, 84, 190, 60);
    auto* flow = Add<TFlowLayout>(form, panel, "FlowLayout1", 0, 0, 190, 60);
    flow->SetAlign(TAlignLayout::Client);
    flow->Padding()->SetRect({4, 4, 4, 4});
    flow->SetHorizontalGap(4);
    flow->SetVerticalGap(4);
    // Four items fill the first row: inside the padding they start at 4, 48, 92 and 136. A fifth
    // at 180 would end at 220, beyond the right edge of 186, so it wraps to a second row at y 28.
    for (int i = 0; i < 5; ++i) {
        auto* r = Add<TRectangle>(form, flow, ("FlowItem" + std::to_string(i)).c_str(), 0, 0, 40, 20);
        // Each step adds 0x20 to red and 0x10 to green. The last item gets 0xFFE0E060, so no byte
        // overflows into its neighbour.
        r->SetFillColor(0xFF60A060u + static_cast<std::uint32_t>(i) * 0x00201000u);
        r->SetStrokeThickness(0);
    }
    auto* layout = Add<TLayout>(form, form, "Layout1", 200, 150, 190, 60);
    auto* frame = Add<TPairFrame>(form, layout, "PairFrame1", 0, 0, 150, 60);
    (void)frame;
    auto* scroll = Add<TScrollBox>(form, form, "ScrollBox1", 8, 226, 180, 66);
    auto* image = Add<TImage>(form, scroll, "Image1", 0, 0, 64, 64);
    // With the Stretch mode set below, these 8 by 8 pixels cover the whole 64 by 64 control.
    image->Bitmap()->SetSize(8, 8);
    image->Bitmap()->Clear(0xFFC04040u);
    image->SetWrapMode(TImageWrapMode::Stretch);
    auto* images = Create<TImageList>(form);
    images->SetName("ImageList1");
    TBitmap picture(4, 4);
    picture.Clear(0xFF4040C0u);
    images->AddSource("preview", picture);
    // A destination's layer finds its source by name, so this name has to match the one given to
    // AddSource; a layer without a source leaves the image clear.
    images->AddDestination("preview", {0, 0, 4, 4});
    return form;
}

TEST(GoldenForm, StoredReadBackAndPaintedLikeTheReviewedPicture) {
    // The class and its description must be registered before BuildForm, since the frame is filled
    // from the description and the reader finds the class by its stored name.
    TClassBuilder<TPairFrame>("GoldenFormTest");
    TFrame::RegisterDescription(TPairFrame::ClassInfo(), kPairFrameDescription);

    TForm* form = BuildForm();
    // The frame's content comes from its own description.
    ASSERT_NE(form->FindComponent("PairFrame1"), nullptr);
    auto* frame = static_cast<TFrame*>(form->FindComponent("PairFrame1"));
    ASSERT_EQ(frame->ChildrenCount(), 2);
    EXPECT_NE(frame->FindComponent("FrameButton"), nullptr);
    const std::string text = WriteComponentToText(form);
    EXPECT_EQ(text.find("FrameButton"), std::string::npos);  // not in the form's description
    // The first form goes before the copy is read, so the copy can take nothing from it but the
    // text.
    form->Free();

    auto* copy = dynamic_cast<TForm*>(CreateComponentFromText(text, nullptr));
    ASSERT_NE(copy, nullptr);
    // Writing the copy again and comparing the texts covers each stored property without naming it
    // here.
    EXPECT_EQ(WriteComponentToText(copy), text);
    auto* copyFrame = static_cast<TFrame*>(copy->FindComponent("PairFrame1"));
    ASSERT_NE(copyFrame, nullptr);
    EXPECT_EQ(copyFrame->ChildrenCount(), 2);
    EXPECT_EQ(static_cast<TImageList*>(copy->FindComponent("ImageList1"))->Count(), 1);

    copy->Invalidate();
    copy->PaintRects();
    const TBitmap& surface = *copy->Surface();
    const std::string golden = std::string(TAVOLIN_TEST_DATA) + "/every_control_golden.png";
    // Any value of the variable counts, even an empty one. The picture is then written before it
    // is loaded below, so such a run compares the painting with itself.
    if (std::getenv("TAVOLIN_WRITE_GOLDEN") != nullptr) surface.SaveToFile(golden);
    TBitmap expected;
    expected.LoadFromFile(golden);
    // The loop below indexes both bitmaps by the surface's size, so a difference in size has to
    // end the test here.
    ASSERT_EQ(expected.Width(), surface.Width());
    ASSERT_EQ(expected.Height(), surface.Height());
    int worst = 0, where = -1;
    for (int i = 0; i < surface.Width() * surface.Height(); ++i) {
        const std::uint32_t a = surface.Bits()[i], b = expected.Bits()[i];
        // Channels are compared one by one: 0xFF800000 and 0xFF7FFFFF differ by 1 as whole
        // numbers, but by 255 in green and blue.
        for (int shift = 0; shift < 32; shift += 8) {
            const int d = std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF));
            // The strict comparison keeps the first pixel that has the largest difference; its
            // index gives x and y in the message, so 12005 on a surface 400 wide is 5,30.
            if (d > worst) {
                worst = d;
                where = i;
            }
        }
    }
    EXPECT_LE(worst, 1) << "at " << where % surface.Width() << "," << where / surface.Width();
    copy->Free();
    // Both registrations would outlast the test, so they are undone once the last frame is freed.
    TFrame::RegisterDescription(TPairFrame::ClassInfo(), "");
    UnregisterClass(TPairFrame::ClassInfo());
}

}  // namespace

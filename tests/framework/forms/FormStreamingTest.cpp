/*
 * Writes forms to text, frees them, and reads new ones back from the text alone. The first test
 * checks that properties, ownership, parenting and the layout computed from them survive the round
 * trip. The second checks that handlers are stored by method name and bound to the methods of the
 * form that is read, which it proves by driving that form and comparing its log. The form class
 * must be registered with its methods before anything is written or read, and unregistered only
 * once its last form is gone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/core/ClassBuilder.h"
#include "framework/core/FormStreaming.h"
#include "framework/forms/Buttons.h"
#include "framework/forms/Edit.h"
#include "framework/forms/Forms.h"
#include "framework/forms/Layouts.h"
#include "framework/forms/ListBox.h"
#include "framework/forms/StdCtrls.h"

namespace {

using namespace Fw;

TEST(FormStreaming, AFormWithALabelIsWrittenAndReadBack) {
    TForm* form = Create<TForm>(nullptr);
    form->SetName("Form1");
    form->SetCaption("Stored");
    form->SetClientSize(320, 200);
    form->Fill()->SetColor(0xFF102030u);
    TLabel* label = Create<TLabel>(form);
    label->SetName("Label1");
    label->SetParent(form);
    label->SetAlign(TAlignLayout::Top);
    label->Margins()->SetRect({4, 4, 4, 0});
    label->SetText("Hello");
    label->SetTextAlign(TTextAlign::Center);
    // The form owns the box while the label is its parent, so the text has to carry both
    // relations: below, the copy is found through the form and yet sits on the label.
    TControl* box = Create<TControl>(form);
    box->SetName("Box1");
    box->SetParent(label);
    box->Position()->SetPoint({7, 3});
    box->SetSize(20, 10);
    const std::string text = WriteComponentToText(form);
    form->Free();

    // Read without an owner, so the test frees the copy itself.
    TComponent* read = CreateComponentFromText(text, nullptr);
    auto* copy = dynamic_cast<TForm*>(read);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->Caption(), "Stored");
    EXPECT_EQ(copy->ClientWidth(), 320);
    EXPECT_EQ(copy->Fill()->Color(), 0xFF102030u);
    auto* copyLabel = dynamic_cast<TLabel*>(copy->FindComponent("Label1"));
    ASSERT_NE(copyLabel, nullptr);
    EXPECT_EQ(copyLabel->Parent(), copy);
    EXPECT_EQ(copyLabel->Text(), "Hello");
    EXPECT_EQ(copyLabel->TextAlign(), TTextAlign::Center);
    // Top alignment gives the label the client width less its margins: 4 to 320 - 4 = 316. The
    // height of 17 was not set here; it is the label's own.
    EXPECT_EQ(copyLabel->BoundsRect(), (TRectF{4, 4, 316, 21}));
    auto* copyBox = dynamic_cast<TControl*>(copy->FindComponent("Box1"));
    ASSERT_NE(copyBox, nullptr);
    EXPECT_EQ(copyBox->Parent(), copyLabel);
    EXPECT_EQ(copyBox->BoundsRect(), (TRectF{7, 3, 27, 13}));
    // The label's origin (4, 4) plus the box's (7, 3) gives (11, 7), and the size 20 by 10 gives
    // (31, 17).
    EXPECT_EQ(copyBox->AbsoluteRect(), (TRectF{11, 7, 31, 17}));
    copy->Free();
}

// A form whose stored controls name its methods as their handlers.
class TEventsForm : public TForm {
    FW_CLASS(TEventsForm, TForm)
public:
    explicit TEventsForm(TComponent* AOwner) : TForm(AOwner) {}
    std::vector<std::string> Log;
    // The cast holds because the senders in this test are controls, which are components.
    void ButtonClick(TObject* ASender) { Log.push_back("click " + static_cast<TComponent*>(ASender)->Name()); }
    void SomethingChanged(TObject* ASender) {
        Log.push_back("change " + static_cast<TComponent*>(ASender)->Name());
    }
    void PanelDown(TObject*, TMouseButton, TShiftState, float AX, float AY) {
        Log.push_back("down " + std::to_string(static_cast<int>(AX)) + "," + std::to_string(static_cast<int>(AY)));
    }
    static void RegisterClass() {
        // The names given here are what the writer stores for a bound handler and what the reader
        // looks up, so they must agree with the strings the test searches for.
        TClassBuilder<TEventsForm>("FormStreamingTest")
            .Method<&TEventsForm::ButtonClick>("ButtonClick")
            .Method<&TEventsForm::SomethingChanged>("SomethingChanged")
            .Method<&TEventsForm::PanelDown>("PanelDown");
    }
};

TEST(FormStreaming, StoredHandlersOfTheStandardControlsAreBoundToTheFormsMethodsWhenRead) {
    TEventsForm::RegisterClass();
    std::string text;
    {
        // The block ends the written form before the text is read, so the handlers that run later
        // can only belong to the new one.
        TObjectPtr<TEventsForm> form(Create<TEventsForm>(nullptr));
        form->SetName("Events");
        form->SetClientSize(300, 200);
        auto add = [&](TControl* AControl, const char* AName, float AY) {
            AControl->SetName(AName);
            AControl->SetParent(form.get());
            AControl->SetBounds(10, AY, 120, 20);
        };
        auto* button = Create<TButton>(form.get());
        add(button, "Button1", 10);
        button->OnClick = TNotifyEvent::Bind<&TEventsForm::ButtonClick>(form.get());
        auto* check = Create<TCheckBox>(form.get());
        add(check, "Check1", 35);
        check->OnChange = TNotifyEvent::Bind<&TEventsForm::SomethingChanged>(form.get());
        auto* edit = Create<TEdit>(form.get());
        add(edit, "Edit1", 60);
        edit->OnChange = TNotifyEvent::Bind<&TEventsForm::SomethingChanged>(form.get());
        auto* memo = Create<TMemo>(form.get());
        add(memo, "Memo1", 85);
        memo->OnChange = TNotifyEvent::Bind<&TEventsForm::SomethingChanged>(form.get());
        auto* list = Create<TListBox>(form.get());
        add(list, "List1", 110);
        list->SetItemsText("a\nb");
        list->OnChange = TNotifyEvent::Bind<&TEventsForm::SomethingChanged>(form.get());
        auto* combo = Create<TComboBox>(form.get());
        add(combo, "Combo1", 135);
        combo->SetItemsText("x\ny");
        combo->OnChange = TNotifyEvent::Bind<&TEventsForm::SomethingChanged>(form.get());
        auto* panel = Create<TPanel>(form.get());
        add(panel, "Panel1", 160);
        panel->OnMouseDown = TMouseEvent::Bind<&TEventsForm::PanelDown>(form.get());
        text = WriteComponentToText(form.get());
    }
    for (const char* stored : {"\"OnClick\": \"ButtonClick\"", "\"OnChange\": \"SomethingChanged\"",
                               "\"OnMouseDown\": \"PanelDown\""})
        EXPECT_NE(text.find(stored), std::string::npos) << stored << " in " << text;

    TObjectPtr<TComponent> read(CreateComponentFromText(text, nullptr));
    auto* form = dynamic_cast<TEventsForm*>(read.get());
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->Log.empty()) << "reading fires no handler";
    auto click = [&](float AX, float AY) {
        form->MouseDown(TMouseButton::mbLeft, TShiftState{TShiftStateItem::ssLeft}, AX, AY);
        form->MouseUp(TMouseButton::mbLeft, {}, AX, AY);
    };
    // Points in form coordinates: (20, 20) falls on Button1, rows 10 to 30, and (20, 45) on
    // Check1, rows 35 to 55.
    click(20, 20);
    click(20, 45);
    dynamic_cast<TEdit*>(form->FindComponent("Edit1"))->SetText("typed");
    // The form passes keys to its focused control, so the memo takes the focus before the
    // character is sent.
    dynamic_cast<TMemo*>(form->FindComponent("Memo1"))->SetFocus();
    std::uint16_t key = 0;
    char16_t ch = u'z';
    form->KeyDown(key, ch, {});
    dynamic_cast<TListBox*>(form->FindComponent("List1"))->SetItemIndex(1);
    dynamic_cast<TComboBox*>(form->FindComponent("Combo1"))->SetItemIndex(0);
    // Panel1 starts at (10, 160), so its handler is told (5, 5).
    click(15, 165);
    EXPECT_EQ(form->Log, (std::vector<std::string>{"click Button1", "change Check1", "change Edit1", "change Memo1",
                                                   "change List1", "change Combo1", "down 5,5"}));
    // The form goes before its class is unregistered, as it is still an instance of that class.
    read = nullptr;
    UnregisterClass(TEventsForm::ClassInfo());
}

}  // namespace

#include <gtest/gtest.h>

#include "framework/core/FormStreaming.h"
#include "framework/forms/Forms.h"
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
    TControl* box = Create<TControl>(form);
    box->SetName("Box1");
    box->SetParent(label);
    box->Position()->SetPoint({7, 3});
    box->SetSize(20, 10);
    const std::string text = WriteComponentToText(form);
    form->Free();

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
    EXPECT_EQ(copyLabel->BoundsRect(), (TRectF{4, 4, 316, 21}));
    auto* copyBox = dynamic_cast<TControl*>(copy->FindComponent("Box1"));
    ASSERT_NE(copyBox, nullptr);
    EXPECT_EQ(copyBox->Parent(), copyLabel);
    EXPECT_EQ(copyBox->BoundsRect(), (TRectF{7, 3, 27, 13}));
    EXPECT_EQ(copyBox->AbsoluteRect(), (TRectF{11, 7, 31, 17}));
    copy->Free();
}

}  // namespace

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
    flow->EndUpdate();
    flow->Flow();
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

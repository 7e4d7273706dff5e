// Brackenfel's main form in a real window: xdotool types through the X
// server, SDL and the input threads, and the window's pixels come back with
// XGetImage.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cmath>
#include <string>
#include <vector>

#include "BrackenfelTestSupport.h"
#include "WindowSupport.h"
#include "framework/core/Animations.h"
#include "framework/forms/Layouts.h"
#include "framework/forms/StdCtrls.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/Threads.h"
#include "lib/input/Tavolin.Controller.Input.FirstPerson.h"
#include "lib/input/Tavolin.Controller.Input.TriggerPoints.h"
#include "lib/rendering/Tavolin.Viewport.h"
#include "lib/scene/Tavolin.Group.h"
#include "lib/scene/Tavolin.Model.h"
#include "platform/gl/GLContext.h"
#include "platform/input/InputHub.h"
#include "support/XCapture.h"
#include "support/Deadline.h"

using namespace Tavolin;
using namespace BrackenfelTest;
using Brackenfel::TForm2;
using Ids = std::vector<std::string>;

namespace {

constexpr int W = 1280;
constexpr int H = 768;
int gFrames = 0;

std::string Artefact(const std::string& AName) { return std::string(BRACKENFEL_ARTEFACTS) + "/" + AName; }

// A key held for 50 ms, then time for its lock to pass.
std::string Key(const std::string& AKey) {
    return "xdotool keydown " + AKey + " && sleep 0.05 && xdotool keyup " + AKey + " && sleep 0.2";
}

// Waits until the message form ("Brackenfel", the application's title) is
// up and has the keyboard (each within the hang guard), then presses Enter.
std::string CloseMessageForm() {
    const std::string guard = std::to_string(TavolinTest::EventWaitMs / 1000);
    const std::string polls = std::to_string(TavolinTest::EventWaitMs / 50);
    return "w=$(timeout " + guard + " xdotool search --sync --onlyvisible --name '^Brackenfel$' | head -n 1) && "
           "for i in $(seq " + polls + "); do [ \"$(xdotool getwindowfocus)\" = \"$w\" ] && break; sleep 0.05; done && "
           "xdotool key Return";
}

std::vector<TTavolinModel*> VisibleModels(TForm2* AForm) {
    std::vector<TTavolinModel*> visible;
    for (TTavolinModel* m : {AForm->Weapon1, AForm->Weapon2, AForm->Weapon3, AForm->Weapon4, AForm->Weapon5})
        if (m->Visible()) visible.push_back(m);
    return visible;
}

std::string ActiveId(TForm2* AForm) {
    return AForm->Active() != nullptr && AForm->Active()->Template() != nullptr ? AForm->Active()->Template()->Id()
                                                                               : std::string();
}

// The mean colour of a rectangle of a W-wide picture.
std::array<double, 3> Mean(const std::uint32_t* APixels, int AStride, int AX0, int AY0, int AX1, int AY1) {
    std::array<double, 3> sum{0, 0, 0};
    int n = 0;
    for (int y = AY0; y < AY1; ++y)
        for (int x = AX0; x < AX1; ++x) {
            const std::uint32_t c = APixels[static_cast<std::size_t>(y) * AStride + x];
            sum[0] += Red(c);
            sum[1] += Green(c);
            sum[2] += Blue(c);
            ++n;
        }
    for (double& s : sum) s /= std::max(n, 1);
    return sum;
}

// The item-coloured pixels of AFrame (the viewport's frame) inside the
// screen box of AModel: the box around its absolute bounding box's corners
// as the viewport projects them, cut to the frame. ABox gets that box.
int ItemPixelsInProjectedBox(TForm2* AForm, TTavolinModel* AModel, const std::uint32_t* AFrame, Fw::TRectF& ABox) {
    const Fw::TBoundingBox b = AModel->GetAbsoluteBoundingBox();
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
    for (int i = 0; i < 8; ++i) {
        const Fw::TPoint3D corner{(i & 1) != 0 ? b.Right : b.Left, (i & 2) != 0 ? b.Bottom : b.Top,
                                  (i & 4) != 0 ? b.Far : b.Near};
        const Fw::TPointF p = AForm->TavolinViewport1->WorldToScreen(corner);
        x0 = std::min(x0, p.X);
        y0 = std::min(y0, p.Y);
        x1 = std::max(x1, p.X);
        y1 = std::max(y1, p.Y);
    }
    const float fw = static_cast<float>(W), fh = static_cast<float>(H);
    ABox = {std::clamp(x0, 0.0f, fw), std::clamp(y0, 0.0f, fh), std::clamp(x1, 0.0f, fw),
            std::clamp(y1, 0.0f, fh)};
    return CountIn(AFrame, W, static_cast<int>(std::floor(ABox.Left)), static_cast<int>(std::floor(ABox.Top)),
                   static_cast<int>(std::ceil(ABox.Right)), static_cast<int>(std::ceil(ABox.Bottom)), ItemColour);
}

// The trigger point's entry event for a walk the test ends itself: the
// form's own handler, then the walker's speed set to nought, so the moves
// that come before the key-up keep the player where the point fired.
struct TWalkStop {
    TForm2* Form;
    TTavolinOnTriggeredPointEvent FormEntered;
};
TWalkStop gWalkStop{};

TTavolinOnTriggeredPointEvent StopWalkAtTrigger(TForm2* AForm, const TTavolinOnTriggeredPointEvent& AFormEntered) {
    gWalkStop = {AForm, AFormEntered};
    return TTavolinOnTriggeredPointEvent(
        AForm, [](Fw::TObject*, TTavolinTriggerPointManager* AManager, const Fw::TPoint3D& APos,
                  const Fw::TPoint3D& ADir, TTavolinTriggerPoint* APoint, float ADistance) {
            gWalkStop.FormEntered(AManager, APos, ADir, APoint, ADistance);
            gWalkStop.Form->TavolinFirstPersonController1->Speed = 0.0f;
        });
}

class BrackenfelWindow : public testing::Test {
protected:
    void SetUp() override {
        if (!Platform::GL::HasDisplay()) {
            ASSERT_FALSE(TavolinTest::DisplayRequired());
            GTEST_SKIP() << "no display";
        }
        ASSERT_TRUE(Shell("command -v xdotool >/dev/null")) << "xdotool is missing";
        Platform::Input::ResetState();
        // The pointer rests where the middle of the viewport will be (the
        // window comes up in the middle of the screen), so mouse look keeps
        // the view level.
        ASSERT_TRUE(Shell("xdotool mousemove --sync 640 512"));
        Fw::Application().SetTitle("Brackenfel");
        Fw::Application().CreateForm<TForm2>(&Form);
        ASSERT_NE(Form, nullptr);
        Form->TavolinViewport1->OnPaint =
            Fw::TOnPaintEvent(nullptr, [](Fw::TObject*, Fw::TObject*, Fw::TCanvas*, const Fw::TRectF&) { ++gFrames; });
        Form->Show();
    }
    void TearDown() override {
        if (Form != nullptr) {
            Form->TavolinInputController1->SetEnabled(false);
            Fw::Application().SetMainForm(nullptr);
            Form->Free();
        }
        Fw::CheckSynchronize();
        Fw::Application().ResetTerminated();
        Platform::Input::ResetState();
    }
    // Lets the viewport draw ACount more frames.
    bool Frames(int ACount) {
        const int until = gFrames + ACount;
        return Serve([&] { return gFrames >= until; }, TavolinTest::EventWaitMs);
    }
    // A present of the whole surface, then the window's pixels (main thread).
    std::vector<std::uint32_t> Capture() {
        Form->Invalidate();
        Form->PaintRects();
        return TavolinTest::CaptureWindow(Form->Handle(), W, H);
    }

    BrackenfelTest::TFolderScope Folder{BrackenfelTest::DataFolder()};
    Fw::Log::TCapture Log;
    TForm2* Form = nullptr;
};

}  // namespace

TEST_F(BrackenfelWindow, MessageWalkCollectSwitchSwingUpgrade) {
    ASSERT_TRUE(Frames(3));

    // The start state.
    EXPECT_EQ(Form->Label1->Text(), "<>");
    EXPECT_EQ(CollectedIds(Form), (Ids{"Weapon1", "Weapon2", "Weapon3"}));
    EXPECT_EQ(PanelIds(Form), (Ids{"Weapon1", "Weapon2", "Weapon3"}));
    EXPECT_EQ(VisibleModels(Form), (std::vector<TTavolinModel*>{Form->Weapon1, Form->Weapon4}));
    EXPECT_EQ(ActiveId(Form), "Weapon1");
    EXPECT_EQ(Form->Weapon4->Parent(), Form->TavolinViewport1);
    EXPECT_FALSE(Form->ProgressBar1->Visible());
    EXPECT_FALSE(Form->DoCollect());
    EXPECT_TRUE(Form->TavolinInputController1->GetEnabled());

    // The window shows the surface; outside the 2D controls the surface is
    // the viewport's frame.
    const std::vector<std::uint32_t> start = Capture();
    ASSERT_EQ(start.size(), static_cast<std::size_t>(W) * H);
    SavePixels(start.data(), W, H, Artefact("brackenfel-start.png"));
    const std::uint32_t* surface = Form->Surface()->Bits();
    int differ = 0;
    for (std::size_t i = 0; i < start.size(); ++i)
        if (start[i] != (surface[i] & 0xFFFFFFu)) ++differ;
    EXPECT_EQ(differ, 0);
    const std::uint32_t* frame = Form->TavolinViewport1->FrameBitmap()->Bits();
    int frameDiffer = 0;
    for (int y = 0; y < 690; ++y)
        for (int x = 150; x < W; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * W + x;
            if ((frame[i] & 0xFFFFFFu) != (surface[i] & 0xFFFFFFu)) ++frameDiffer;
        }
    EXPECT_EQ(frameDiffer, 0);

    // The frame: the floor fills the lower third; the world hammer and the
    // held sword show in the boxes they project to.
    const int lower = (W / 4) * (H / 3 / 4);
    int floorPixels = 0;
    for (int y = H - H / 3; y < H; y += 4)
        for (int x = 0; x < W; x += 4)
            if (FloorColour(frame[static_cast<std::size_t>(y) * W + x])) ++floorPixels;
    EXPECT_GT(floorPixels, lower * 6 / 10);
    for (TTavolinModel* model : {Form->Weapon4, Form->Weapon1}) {
        Fw::TRectF box;
        const int pixels = ItemPixelsInProjectedBox(Form, model, frame, box);
        EXPECT_GE(pixels, 200) << model->Name() << " in " << box.Left << "," << box.Top << " - " << box.Right << ","
                               << box.Bottom;
        // A box that filled the frame would prove nothing.
        EXPECT_LT(box.Width() * box.Height(), W * H / 4.0f) << model->Name();
    }

    // The surface: white text in Label2's row, and the three tiles showing
    // their previews.
    EXPECT_GT(CountIn(surface, W, 0, 736, W, 768, White), 100);
    std::vector<TInventoryCollectedItem*> tiles;
    std::function<void(Fw::TFmxObject*)> find = [&](Fw::TFmxObject* ANode) {
        for (Fw::TFmxObject* child : ANode->ChildList()) {
            if (auto* tile = dynamic_cast<TInventoryCollectedItem*>(child))
                tiles.push_back(tile);
            else
                find(child);
        }
    };
    find(Form->InventoryFrame1);
    ASSERT_EQ(tiles.size(), 3u);
    for (TInventoryCollectedItem* tile : tiles) {
        const Fw::TRectF r = tile->AbsoluteRect();
        const int x0 = static_cast<int>(std::ceil(r.Left)), y0 = static_cast<int>(std::ceil(r.Top));
        const int x1 = static_cast<int>(r.Right), y1 = static_cast<int>(r.Bottom);
        ASSERT_TRUE(x0 >= 0 && y0 >= 0 && x1 <= W && y1 <= H && x1 > x0 && y1 > y0) << tile->Item()->Template()->Id();
        const std::string id = tile->Item()->Template()->Id();
        Fw::TBitmap preview;
        preview.LoadFromFile("assets/weapon" + id.substr(6) + "-prev.png");
        const auto want = Mean(preview.Bits(), preview.Width(), 0, 0, preview.Width(), preview.Height());
        const auto got = Mean(surface, W, x0, y0, x1, y1);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 12.0) << id << " channel " << c;
    }

    // F before the world item is collected: the message form, closed with
    // Enter by an xdotool that waits until it is up and has the keyboard.
    ASSERT_TRUE(Drive(Key("f") + " && " + CloseMessageForm()));
    EXPECT_TRUE(Serve([&] { return Fw::Application().Forms().size() == 1; }, TavolinTest::EventWaitMs));
    EXPECT_TRUE(Log.Contains("no weapon found to be upgraded"));
    EXPECT_EQ(CollectedIds(Form), (Ids{"Weapon1", "Weapon2", "Weapon3"}));
    EXPECT_EQ(ActiveId(Form), "Weapon1");
    EXPECT_FALSE(Form->ProgressBar1->Visible());

    // W held until the trigger point fires. Key events reach the game
    // between frames, so on a busy machine the key-up can come a long walk
    // after the trigger: the walk ends where the point fires instead (the
    // form's handler runs, then the speed drops to nought until W is seen
    // up and the moves queued while it was down have run).
    TTavolinFirstPersonController* walker = Form->TavolinFirstPersonController1;
    auto* point = Fw::As<TTavolinTriggerPoint>(Form->TavolinTriggerPointManager1->Items()->Items(0));
    const TTavolinOnTriggeredPointEvent formEntered = point->OnTriggered;
    const float speed = walker->Speed;
    point->OnTriggered = StopWalkAtTrigger(Form, formEntered);
    ASSERT_TRUE(Shell("xdotool keydown w"));
    const bool reached =
        Serve([&] { return Form->Label1->Text() == "Press [C] to collect"; }, TavolinTest::EventWaitMs);
    ASSERT_TRUE(Drive("xdotool keyup w"));
    ASSERT_TRUE(Serve([] { return !Platform::Input::KeyDown('W'); }, TavolinTest::EventWaitMs)) << "W stays down";
    ASSERT_TRUE(Frames(3));
    point->OnTriggered = formEntered;
    walker->Speed = speed;
    ASSERT_TRUE(reached) << "the player stopped at z " << walker->Position()->Z();
    EXPECT_EQ(Form->Label1->Text(), "Press [C] to collect") << "the player walked on to z " << walker->Position()->Z();
    EXPECT_TRUE(Form->DoCollect());

    // C: the world item goes into the hand group and the panel.
    ASSERT_TRUE(Drive(Key("c")));
    ASSERT_TRUE(Serve([&] { return CollectedIds(Form).size() == 4; }, TavolinTest::EventWaitMs))
        << "label \"" << Form->Label1->Text() << "\", collect " << Form->DoCollect() << ", forms "
        << Fw::Application().Forms().size() << ", log:\n" << [&] {
               std::string all;
               for (const auto& line : Log.Lines()) all += line + "\n";
               return all;
           }();
    EXPECT_EQ(CollectedIds(Form), (Ids{"Weapon1", "Weapon2", "Weapon3", "Weapon4"}));
    EXPECT_EQ(PanelIds(Form), (Ids{"Weapon1", "Weapon2", "Weapon3", "Weapon4"}));
    EXPECT_EQ(Form->Weapon4->Parent(), Form->Weapons);
    EXPECT_EQ(VisibleModels(Form), (std::vector<TTavolinModel*>{Form->Weapon1}));
    EXPECT_EQ(ActiveId(Form), "Weapon1");

    // Q three times: the selection goes round to the collected "Weapon4",
    // one held model shown at a time.
    const std::pair<const char*, TTavolinModel*> expected[] = {
        {"Weapon2", Form->Weapon2}, {"Weapon3", Form->Weapon3}, {"Weapon4", Form->Weapon4}};
    for (const auto& [id, model] : expected) {
        ASSERT_TRUE(Drive(Key("q")));
        EXPECT_TRUE(Serve([&] { return ActiveId(Form) == id; }, TavolinTest::EventWaitMs)) << id;
        EXPECT_EQ(VisibleModels(Form), (std::vector<TTavolinModel*>{model})) << id;
    }
    EXPECT_EQ(CollectedIds(Form), (Ids{"Weapon1", "Weapon2", "Weapon3", "Weapon4"}));

    // E: the swing (0.3 s, there and back, so watched while the key is
    // driven).
    bool swung = false;
    const auto watchSwing = [&] { swung = swung || Form->AttackAnimation->Running(); };
    ASSERT_TRUE(Drive(Key("e"), TavolinTest::EventWaitMs, watchSwing));
    EXPECT_TRUE(Serve([&] { return swung; }, TavolinTest::EventWaitMs, watchSwing));

    // F: "Weapon4" is consumed, the selection moves on, the bar runs, and
    // "Weapon5" arrives (the upgrade's 3.1 s in steps of its timer are
    // checked on a stepped clock by the form's tests). The state is taken
    // when the bar first shows, however late the driving thread comes back.
    struct {
        bool Seen = false;
        std::string Active;
        Ids Collected, Panel;
        std::vector<TTavolinModel*> Visible;
    } shown;
    const auto watchBar = [&] {
        if (shown.Seen || !Form->ProgressBar1->Visible()) return;
        shown = {true, ActiveId(Form), CollectedIds(Form), PanelIds(Form), VisibleModels(Form)};
    };
    ASSERT_TRUE(Drive(Key("f"), TavolinTest::EventWaitMs, watchBar));
    ASSERT_TRUE(Serve([&] { return shown.Seen; }, TavolinTest::EventWaitMs, watchBar));
    EXPECT_EQ(shown.Active, "Weapon1");
    EXPECT_EQ(shown.Visible, (std::vector<TTavolinModel*>{Form->Weapon1}));
    EXPECT_EQ(shown.Collected, (Ids{"Weapon1", "Weapon2", "Weapon3"}));
    EXPECT_EQ(shown.Panel, (Ids{"Weapon1", "Weapon2", "Weapon3"}));
    ASSERT_TRUE(Serve([&] { return CollectedIds(Form).size() == 4; }, TavolinTest::EventWaitMs, watchBar));
    EXPECT_EQ(CollectedIds(Form), (Ids{"Weapon1", "Weapon2", "Weapon3", "Weapon5"}));
    EXPECT_EQ(PanelIds(Form), (Ids{"Weapon1", "Weapon2", "Weapon3", "Weapon5"}));
    EXPECT_FALSE(Form->ProgressBar1->Visible());
    EXPECT_EQ(Form->Weapon4->Parent(), Form->Weapons);
    EXPECT_EQ(VisibleModels(Form), (std::vector<TTavolinModel*>{Form->Weapon1}));

    ASSERT_TRUE(Frames(2));
    const std::vector<std::uint32_t> last = Capture();
    SavePixels(last.data(), W, H, Artefact("brackenfel-final.png"));
    EXPECT_FALSE(Log.Contains("<ERROR>"));
}

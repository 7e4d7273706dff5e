// Brackenfel's main form in a real window: xdotool types through the X
// server, SDL and the input threads, and the window's pixels come back with
// XGetImage.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "BrackenfelTestSupport.h"
#include "WindowSupport.h"
#include "framework/core/Animations.h"
#include "framework/forms/Layouts.h"
#include "framework/forms/StdCtrls.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/Threads.h"
#include "lib/input/Tavolin.Controller.Input.FirstPerson.h"
#include "lib/input/Tavolin.Controller.Input.h"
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

// Waits until the window whose X id the shell variable w holds has the
// keyboard (within the hang guard; fails when it never does).
std::string WaitForFocusOnW() {
    const std::string polls = std::to_string(TavolinTest::EventWaitMs / 50);
    return "for i in $(seq " + polls + "); do [ \"$(xdotool getwindowfocus)\" = \"$w\" ] && break; sleep 0.05; done && "
           "[ \"$(xdotool getwindowfocus)\" = \"$w\" ]";
}

// Waits until the message form ("Brackenfel", the application's title) is
// up and has the keyboard (each within the hang guard).
std::string MessageFormFocused() {
    const std::string guard = std::to_string(TavolinTest::EventWaitMs / 1000);
    return "w=$(timeout " + guard + " xdotool search --sync --onlyvisible --name '^Brackenfel$' | head -n 1) && " +
           WaitForFocusOnW();
}

// Waits until the message form is up and has the keyboard, then presses
// Enter.
std::string CloseMessageForm() { return MessageFormFocused() + " && xdotool key Return"; }

// Waits until the window AWindow has the keyboard.
std::string Focused(std::uint64_t AWindow) { return "w=" + std::to_string(AWindow) + " && " + WaitForFocusOnW(); }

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

namespace {

// Key-downs the message form's focused control received (its OK button).
std::atomic<int> gBoxKeyDowns{0};

// Runs ASteps on a thread of their own while the main thread serves (and so
// runs the calls they hand over with OnMain, also inside a modal loop).
// Every wait of the steps ends at the hang guard, so the serving ends.
void WhileServing(const std::function<void()>& ASteps) {
    std::atomic<bool> done{false};
    std::thread driver([&] {
        ASteps();
        done = true;
    });
    while (!done) {
        Fw::Application().ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    driver.join();
}

// Runs AProc on the main thread and waits for it (a step's thread only).
void OnMain(const std::function<void()>& AProc) { Fw::TThread::Synchronize(nullptr, AProc); }

// Waits on a step's thread until APred holds or the hang guard is up.
template <typename P>
bool Until(P APred) {
    for (const auto until = TavolinTest::EventDeadline(); !APred();) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The frame's floor between the panel and the hammer, where a step of the
// player shows (and no held item reaches).
std::vector<std::uint32_t> FloorOfFrame(TForm2* AForm) {
    const std::uint32_t* frame = AForm->TavolinViewport1->FrameBitmap()->Bits();
    std::vector<std::uint32_t> floor;
    for (int y = 460; y < 690; ++y)
        for (int x = 150; x < 600; ++x) floor.push_back(frame[static_cast<std::size_t>(y) * W + x] & 0xFFFFFFu);
    return floor;
}

// Pixels of two pictures that differ by more than a few levels in a channel.
int Differing(const std::vector<std::uint32_t>& A, const std::vector<std::uint32_t>& B) {
    int n = 0;
    for (std::size_t i = 0; i < std::min(A.size(), B.size()); ++i)
        if (std::abs(Red(A[i]) - Red(B[i])) > 8 || std::abs(Green(A[i]) - Green(B[i])) > 8 ||
            std::abs(Blue(A[i]) - Blue(B[i])) > 8)
            ++n;
    return n;
}

bool SamePoint(const Fw::TPoint3D& A, const Fw::TPoint3D& B) { return A.X == B.X && A.Y == B.Y && A.Z == B.Z; }

std::string Text(const Fw::TPoint3D& A) {
    return std::to_string(A.X) + ", " + std::to_string(A.Y) + ", " + std::to_string(A.Z);
}

}  // namespace

// The message box F shows keeps the keys pressed into it from the game, and
// Escape or Enter closes it while the game goes on; a key held in the game
// before the box came up still ends in it; Escape in the game ends the
// game. Each row opens the box with F before the hammer is collected; Q
// afterwards shows the game takes keys again, and since keys reach the game
// in the order they were pressed, anything the box's keys set off has
// happened by then.
TEST_F(BrackenfelWindow, MessageBoxKeepsItsKeysFromTheGame) {
    ASSERT_TRUE(Frames(3));
    TTavolinFirstPersonController* walker = Form->TavolinFirstPersonController1;
    TTavolinInputHandler* keyboard = Form->TavolinInputController1->GetHandler(TTavolinInputDeviceType::Keyboard);
    ASSERT_NE(keyboard, nullptr);
    const std::uint64_t mainWindow = Form->Handle();

    struct TRow {
        const char* Name;
        // W pressed in the box (and held there for 50 polls of the keyboard
        // handler), or held from the game into the box and let go there.
        bool WInBox;
        const char* CloseKey;
    };
    const TRow rows[] = {{"W held in the box, closed with Escape", true, "Escape"},
                         {"W held in the box, closed with Enter", true, "Return"},
                         {"W held from the game, let go in the box", false, "Return"}};
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        const std::string active = ActiveId(Form);
        const Fw::TPoint3D start = walker->AbsolutePosition();
        const std::vector<std::uint32_t> startFloor = FloorOfFrame(Form);
        Fw::TPoint3D beforeClose{};
        bool boxShown = false, boxHadW = true, boxClosed = false, walked = true, focusBack = false;
        gBoxKeyDowns = 0;
        WhileServing([&] {
            if (!row.WInBox) {
                // W walks the player until the box comes up and takes the
                // keyboard; it is let go there.
                Shell("xdotool keydown w");
                walked = Until([&] {
                    bool moved = false;
                    OnMain([&] { moved = !SamePoint(walker->AbsolutePosition(), start); });
                    return moved;
                });
            }
            Shell(Key("f"));
            boxShown = Shell(MessageFormFocused());
            OnMain([&] {
                Fw::TForm* box = Fw::Application().Forms().back();
                boxShown = boxShown && box != Form && box->IsModal() && box->Focused() != nullptr;
                if (boxShown)
                    box->Focused()->OnKeyDown =
                        Fw::TKeyEvent(nullptr, [](Fw::TObject*, Fw::TObject*, std::uint16_t& AKey, char16_t&,
                                                  Fw::TShiftState) {
                            if (AKey == 'W') ++gBoxKeyDowns;
                        });
            });
            if (row.WInBox) {
                // Held until the box has it and the keyboard handler has
                // looked 50 times since (a step each time, were the game
                // to hear it).
                Shell("xdotool keydown w");
                boxHadW = Until([] { return gBoxKeyDowns > 0; });
                const std::int64_t polls = keyboard->PollCount();
                Until([&] { return keyboard->PollCount() >= polls + 50; });
            }
            Shell("xdotool keyup w");
            OnMain([&] { beforeClose = walker->AbsolutePosition(); });
            Shell(Key(row.CloseKey));
            boxClosed = Until([&] {
                std::size_t forms = 0;
                OnMain([&] { forms = Fw::Application().Forms().size(); });
                return forms == 1;
            });
            focusBack = Shell(Focused(mainWindow));
            Shell(Key("q"));
        });
        ASSERT_TRUE(boxShown);
        EXPECT_TRUE(boxHadW);
        EXPECT_TRUE(walked);
        ASSERT_TRUE(boxClosed);
        EXPECT_TRUE(focusBack);
        // The game goes on and takes keys again.
        EXPECT_TRUE(Serve([&] { return ActiveId(Form) != active; }, TavolinTest::EventWaitMs)) << active;
        EXPECT_FALSE(Fw::Application().Terminated());
        EXPECT_FALSE(Platform::Input::KeyDown('W'));
        ASSERT_TRUE(Frames(3));
        const Fw::TPoint3D end = walker->AbsolutePosition();
        if (row.WInBox) {
            // Not a step, and the view is the one before.
            EXPECT_TRUE(SamePoint(end, start)) << "from " << Text(start) << " to " << Text(end);
            EXPECT_TRUE(SamePoint(beforeClose, start)) << "from " << Text(start) << " to " << Text(beforeClose);
            EXPECT_EQ(Differing(FloorOfFrame(Form), startFloor), 0);
        } else {
            // The walk ended where W was let go: another Q later the player
            // is still there.
            const std::string next = ActiveId(Form);
            ASSERT_TRUE(Drive(Key("q")));
            EXPECT_TRUE(Serve([&] { return ActiveId(Form) != next; }, TavolinTest::EventWaitMs)) << next;
            EXPECT_TRUE(SamePoint(walker->AbsolutePosition(), end))
                << "from " << Text(end) << " on to " << Text(walker->AbsolutePosition());
        }
        Fw::Application().ResetTerminated();
    }
    const std::vector<std::string> lines = Log.Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "no weapon found to be upgraded"), 3);

    // Escape in the game ends it: the first-person controller's Start key.
    ASSERT_TRUE(Drive(Key("Escape")));
    EXPECT_TRUE(Serve([] { return Fw::Application().Terminated(); }, TavolinTest::EventWaitMs));
    EXPECT_FALSE(Log.Contains("<ERROR>"));
}

namespace {

// A key held for 50 ms (the next press of it comes long after its lock).
std::string Tap(const std::string& AKey) {
    return "xdotool keydown " + AKey + " && sleep 0.05 && xdotool keyup " + AKey;
}

// What of the key under test reached the game: the records the low-level
// input posted, the input controller's key events and the first-person
// controller's hot keys (a step, a jump, the Start key that ends the game;
// Q's custom action, the test's own, aside).
std::atomic<int> gGameHotKeys{0};
std::atomic<int> gGameKeyEvents{0};
std::atomic<int> gKeyUnderTest{0};

void CountHotKey(Fw::TObject*, Fw::TObject*, TTavolinCharacterControllerHotKey AKind, TTavolinHotKeyItem*,
                 TTavolinCharacterControllerStates, TTavolinInputMode) {
    if (AKind != TTavolinCharacterControllerHotKey::KeyboardCustomAction1) ++gGameHotKeys;
}

void CountKeyEvent(Fw::TObject*, Fw::TObject*, int AKey) {
    if (AKey == gKeyUnderTest) ++gGameKeyEvents;
}

}  // namespace

// A key pressed over the message box is the forms' until it is let go,
// however long it is held and whatever the keyboard focus does meanwhile:
// its repeats, its release and the press the window system reports again
// when the game's window gets the keyboard back reach neither the low-level
// input nor the game. Escape, Space and Enter close the box as they go
// down; W is held in it, and the box is then closed with Enter. With the
// focus moved, a window manager's doing is played: the keyboard goes to the
// desktop and back to the game's window while the key is held (W: from the
// box to the game's window, and back to the box once W is let go). A row
// frees the box while W is held in it. Q afterwards shows the game takes
// keys again; keys reach the game in the order they were pressed, so what
// the held key set off has happened by then.
TEST_F(BrackenfelWindow, HeldKeysOverTheBoxStayWithTheForms) {
    ASSERT_TRUE(Frames(3));
    // The scene stands still and need not be drawn meanwhile (the form's
    // picture would be painted anew at every step of the held items'
    // bobbing).
    Form->WobbleAnimation->SetEnabled(false);
    Form->TavolinViewport1->SetUseFixedFrameRate(false);
    Form->TavolinViewport1->SetManualRendering(true);
    TTavolinFirstPersonController* walker = Form->TavolinFirstPersonController1;
    walker->OnHotKey = TOnCharacterControllerHotKeyTriggered(nullptr, CountHotKey);
    Form->TavolinInputController1->OnKeyDown = TTavolinInputKeyEvent(nullptr, CountKeyEvent);
    Form->TavolinInputController1->OnKeyUp = TTavolinInputKeyEvent(nullptr, CountKeyEvent);
    // Every keyboard record the low-level input posts.
    std::vector<Platform::Input::TKeyboardRecord> records;
    Platform::Input::THook hub(
        Platform::Input::THookKind::Keyboard,
        [&](const Platform::Input::THookCall& ACall) { records.push_back(ACall.Keyboard); }, {}, {});
    ASSERT_TRUE(hub.Install());
    const std::uint64_t mainWindow = Form->Handle();
    const std::string main = std::to_string(mainWindow);
    const std::string desktop = "$(xwininfo -root | awk '/Window id:/{print $4}')";

    enum class TEnd { Closes, ClosedAfter, Freed };
    struct TRow {
        const char* Key;  // xdotool's name
        int Vk;
        TEnd End;
        int HoldMs;
        bool FocusMoved;
    };
    // Waits on a step's thread until the box has gone.
    const auto closed = [] {
        return Until([] {
            std::size_t forms = 0;
            OnMain([&] { forms = Fw::Application().Forms().size(); });
            return forms == 1;
        });
    };
    std::vector<TRow> rows;
    const std::pair<const char*, int> keys[] = {{"Escape", 27}, {"space", 32}, {"Return", 13}, {"w", 'W'}};
    for (const auto& [name, vk] : keys)
        for (int hold : {1000, 2000})
            for (bool moved : {false, true})
                rows.push_back({name, vk, vk == 'W' ? TEnd::ClosedAfter : TEnd::Closes, hold, moved});
    rows.push_back({"w", 'W', TEnd::Freed, 1000, false});

    for (const TRow& row : rows) {
        SCOPED_TRACE(std::string(row.Key) + " held " + std::to_string(row.HoldMs) + " ms" +
                     (row.FocusMoved ? ", the focus moved" : "") + (row.End == TEnd::Freed ? ", the box freed" : ""));
        const std::string active = ActiveId(Form);
        const Fw::TPoint3D start = walker->AbsolutePosition();
        gKeyUnderTest = row.Vk;
        bool boxShown = false, boxHadIt = true, boxClosed = false, focusBack = false;
        std::uint64_t boxWindow = 0;
        WhileServing([&] {
            Shell(Tap("f"));
            boxShown = Shell(MessageFormFocused());
            OnMain([&] {
                Fw::TForm* box = Fw::Application().Forms().back();
                boxShown = boxShown && box != Form && box->IsModal() && box->Focused() != nullptr;
                if (!boxShown) return;
                boxWindow = box->Handle();
                // F, which opened the box, was the game's.
                hub.Pump();
                records.clear();
                gGameHotKeys = 0;
                gGameKeyEvents = 0;
                gBoxKeyDowns = 0;
                box->Focused()->OnKeyDown = Fw::TKeyEvent(
                    nullptr, [](Fw::TObject*, Fw::TObject*, std::uint16_t& AKey, char16_t&, Fw::TShiftState) {
                        if (AKey == gKeyUnderTest) ++gBoxKeyDowns;
                    });
            });
            if (!boxShown) return;
            const auto pressed = std::chrono::steady_clock::now();
            Shell(std::string("xdotool keydown ") + row.Key);
            if (row.End == TEnd::Closes) {
                boxClosed = closed();
                if (row.FocusMoved)
                    Shell("xdotool windowfocus --sync " + desktop + " && xdotool windowfocus --sync " + main);
            } else {
                boxHadIt = Until([] { return gBoxKeyDowns > 0; });
                if (row.End == TEnd::Freed) {
                    OnMain([] { Fw::Application().Forms().back()->Free(); });
                    boxClosed = closed();
                } else if (row.FocusMoved) {
                    Shell("xdotool windowfocus --sync " + main);
                }
            }
            std::this_thread::sleep_until(pressed + std::chrono::milliseconds(row.HoldMs));
            Shell(std::string("xdotool keyup ") + row.Key);
            if (row.End == TEnd::ClosedAfter) {
                if (row.FocusMoved) Shell("xdotool windowfocus --sync " + std::to_string(boxWindow));
                Shell("xdotool key Return");
                boxClosed = closed();
            }
            focusBack = Shell(Focused(mainWindow));
            Shell(Tap("q"));
        });
        ASSERT_TRUE(boxShown);
        EXPECT_TRUE(boxHadIt);
        ASSERT_TRUE(boxClosed);
        EXPECT_TRUE(focusBack);
        // The game goes on and takes keys again.
        EXPECT_TRUE(Serve([&] { return ActiveId(Form) != active; }, TavolinTest::EventWaitMs)) << active;
        EXPECT_FALSE(Fw::Application().Terminated());
        hub.Pump();
        const auto heard = std::count_if(records.begin(), records.end(), [&](const auto& ARecord) {
            return ARecord.VkCode == static_cast<std::uint32_t>(row.Vk);
        });
        EXPECT_EQ(heard, 0) << "records of the key at the low-level input";
        EXPECT_EQ(gGameKeyEvents.load(), 0) << "key events of the input controller";
        EXPECT_EQ(gGameHotKeys.load(), 0) << "hot keys of the player";
        EXPECT_TRUE(SamePoint(walker->AbsolutePosition(), start))
            << "from " << Text(start) << " to " << Text(walker->AbsolutePosition());
        EXPECT_FALSE(Platform::Input::KeyDown(static_cast<std::uint32_t>(row.Vk)));
        Fw::Application().ResetTerminated();
    }
    walker->OnHotKey = {};
    Form->TavolinInputController1->OnKeyDown = {};
    Form->TavolinInputController1->OnKeyUp = {};

    // Escape tapped on the box (let go after the box went) and the keyboard
    // gone to the desktop and back: the next Escape is the game's, and ends
    // it.
    bool tapClosed = false, tapFocusBack = false;
    WhileServing([&] {
        Shell(Tap("f"));
        if (!Shell(MessageFormFocused())) return;
        Shell(Key("Escape"));
        tapClosed = closed();
        Shell("xdotool windowfocus --sync " + desktop + " && xdotool windowfocus --sync " + main);
        tapFocusBack = Shell(Focused(mainWindow));
    });
    ASSERT_TRUE(tapClosed);
    EXPECT_TRUE(tapFocusBack);
    EXPECT_FALSE(Fw::Application().Terminated());
    ASSERT_TRUE(Drive(Key("Escape")));
    EXPECT_TRUE(Serve([] { return Fw::Application().Terminated(); }, TavolinTest::EventWaitMs));
    EXPECT_FALSE(Log.Contains("<ERROR>"));
}

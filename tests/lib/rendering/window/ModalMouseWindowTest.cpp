// A modal form over the game's form in a real window: xdotool presses,
// clicks, double clicks and turns the wheel over the game's form while a
// dialog (ShowModal) or the message box is up, and the game's controls (a
// button, an edit, a check box, the 3D viewport with a camera rig on its
// mouse) hear none of it, as they hear no key: no click runs, nothing is
// pressed, captured or focused, the camera does not move.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "framework/controls3d/Objects3D.h"
#include "framework/forms/Buttons.h"
#include "framework/forms/Edit.h"
#include "framework/forms/Forms.h"
#include "framework/forms/StdCtrls.h"
#include "framework/rtl/Threads.h"
#include "lib/rendering/Tavolin.Viewport.h"
#include "lib/scene/Tavolin.Camera.Controller.h"
#include "platform/gl/GLContext.h"
#include "support/Deadline.h"
#include "support/XCapture.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace ModalMouseWindowTestFile {

namespace {

using namespace Tavolin;

bool Shell(const std::string& ACommand) { return std::system(ACommand.c_str()) == 0; }

std::string Output(const std::string& ACommand) {
    std::string text;
    if (FILE* pipe = popen(ACommand.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
        pclose(pipe);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// Runs AProc on the main thread and waits for it (the driver's thread only).
void OnMain(const std::function<void()>& AProc) { Fw::TThread::Synchronize(nullptr, AProc); }

// Waits on the driver's thread until APred holds or the hang guard is up.
template <typename P>
bool Until(P APred) {
    for (const auto until = TavolinTest::EventDeadline(); !APred();) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Runs ASteps on a thread of their own while the main thread serves (and so
// runs the calls they hand over, also inside a modal loop).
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

// What the game's controls heard (main thread): the sender and the event.
std::vector<std::pair<const Fw::TObject*, std::string>> gHeard;

void Note(Fw::TObject* ASender, const char* AWhat) { gHeard.emplace_back(ASender, AWhat); }

int Heard(const Fw::TObject* ASender, const std::string& AWhat) {
    int n = 0;
    for (const auto& [sender, what] : gHeard) n += sender == ASender && what == AWhat;
    return n;
}

void Listen(Fw::TControl* AControl) {
    AControl->OnClick = Fw::TNotifyEvent(nullptr, [](Fw::TObject*, Fw::TObject* S) { Note(S, "click"); });
    AControl->OnDblClick = Fw::TNotifyEvent(nullptr, [](Fw::TObject*, Fw::TObject* S) { Note(S, "double click"); });
    AControl->OnMouseDown = Fw::TMouseEvent(
        nullptr, [](Fw::TObject*, Fw::TObject* S, Fw::TMouseButton, Fw::TShiftState, float, float) { Note(S, "down"); });
    AControl->OnMouseUp = Fw::TMouseEvent(
        nullptr, [](Fw::TObject*, Fw::TObject* S, Fw::TMouseButton, Fw::TShiftState, float, float) { Note(S, "up"); });
    AControl->OnMouseWheel = Fw::TMouseWheelEvent(
        nullptr, [](Fw::TObject*, Fw::TObject* S, Fw::TShiftState, int, bool&) { Note(S, "wheel"); });
}

enum class TModal { Dialog, MessageBox };
// Opened (and left) modal loops, and whether the button opens one as it is
// clicked (an "Open..." button).
std::atomic<int> gEntered{0};
std::atomic<int> gLeft{0};
bool gButtonOpens = false;
TModal gModal = TModal::Dialog;

// The row's modal form, up until it is closed (main thread).
void OpenModal() {
    ++gEntered;
    if (gModal == TModal::Dialog) {
        Fw::TForm* dialog = Fw::Create<Fw::TForm>(nullptr);
        dialog->SetCaption("Open file");
        dialog->SetClientSize(240, 120);
        dialog->SetLeft(700);
        dialog->SetTop(100);
        auto* ok = Fw::Create<Fw::TButton>(dialog);
        ok->SetParent(dialog);
        ok->SetBounds(150, 85, 80, 24);
        ok->SetText("OK");
        ok->SetModalResult(Fw::mrOk);
        dialog->ShowModal();
        dialog->Free();
    } else {
        Fw::ShowMessage("Opened");
    }
    ++gLeft;
}

}  // namespace

// Each row opens the modal form, plays a gesture of the mouse over one of
// the game's controls, then closes the modal form with a click on its OK
// button (the events come in the order they were made, so the gesture has
// been served by then), moves the pointer over the viewport and clicks
// another edit, which hears it: the game's form has its mouse again. Two rows go one step further: a press on the control made before
// the modal form came up and let go while it is up (its release reaches the
// control, which clicks nothing and keeps no capture); and a double click
// on an "Open..." button whose first click opened the modal form (the
// second click neither opens it again nor double-clicks).
TEST(ModalMouseWindow, TheGamesFormHearsNoPressClickOrWheelWhileAModalFormIsUp) {
    if (!Platform::GL::HasDisplay()) {
        ASSERT_FALSE(TavolinTest::DisplayRequired());
        GTEST_SKIP() << "no display";
    }
    ASSERT_TRUE(Shell("command -v xdotool >/dev/null")) << "xdotool is missing";
    Fw::TApplication& app = Fw::Application();
    const std::string title = app.Title();
    app.SetTitle("Modal mouse");

    Fw::TForm* form = Fw::Create<Fw::TForm>(nullptr);
    form->SetCaption("game");
    form->SetClientSize(420, 340);
    form->SetLeft(0);
    form->SetTop(0);
    app.SetMainForm(form);
    const auto add = [&](auto* AControl, float AX, float AY, float AW, float AH) {
        AControl->SetParent(form);
        AControl->SetBounds(AX, AY, AW, AH);
        Listen(AControl);
        return AControl;
    };
    auto* button = add(Fw::Create<Fw::TButton>(form), 10, 10, 120, 28);
    button->SetText("Open...");
    auto* edit = add(Fw::Create<Fw::TEdit>(form), 10, 50, 200, 22);
    edit->SetText("some text");
    auto* check = add(Fw::Create<Fw::TCheckBox>(form), 10, 82, 150, 19);
    check->SetText("Fast mode");
    auto* other = add(Fw::Create<Fw::TEdit>(form), 220, 50, 190, 22);
    auto* viewport = Fw::Create<TTavolinViewport>(form);
    // Beside the other controls, not over the whole form.
    viewport->SetAlign(Fw::TAlignLayout::None);
    add(viewport, 10, 110, 300, 200);
    // Nothing need be drawn: frames are drawn only when asked for.
    viewport->SetUseFixedFrameRate(false);
    viewport->SetManualRendering(true);
    // The button opens the modal form when the row asks for it.
    button->OnClick = Fw::TNotifyEvent(nullptr, [](Fw::TObject*, Fw::TObject* S) {
        Note(S, "click");
        if (gButtonOpens) OpenModal();
    });
    // The camera rig hears the viewport's mouse first and hands it on.
    auto* camera = Fw::Create<Fw::TCamera>(form);
    auto* rig = Fw::Create<TTavolinSmoothCameraController>(form);
    rig->SetCamera(camera);
    rig->SetEnabled(false);
    rig->SetViewport(viewport);
    ASSERT_EQ(rig->Viewport(), viewport);
    form->Show();
    const std::string main = std::to_string(form->Handle());

    enum class TGesture { Press, Click, DoubleClick, Wheel, PressHeldAcross, DoubleClickThatOpens };
    struct TRow {
        TModal Modal;
        Fw::TControl* Control;
        TGesture Gesture;
    };
    const std::pair<Fw::TControl*, const char*> controls[] = {
        {button, "button"}, {edit, "edit"}, {check, "check box"}, {viewport, "viewport"}};
    const std::pair<TGesture, const char*> gestures[] = {{TGesture::Press, "a press dragged off"},
                                                         {TGesture::Click, "a click"},
                                                         {TGesture::DoubleClick, "a double click"},
                                                         {TGesture::Wheel, "the wheel"},
                                                         {TGesture::PressHeldAcross, "a press from before"}};
    std::vector<std::pair<TRow, std::string>> rows;
    for (TModal modal : {TModal::Dialog, TModal::MessageBox}) {
        const std::string by = modal == TModal::Dialog ? "ShowModal, " : "the message box, ";
        for (const auto& [gesture, gestureName] : gestures)
            for (const auto& [control, controlName] : controls)
                rows.push_back({{modal, control, gesture}, by + gestureName + " on the " + controlName});
        rows.push_back({{modal, button, TGesture::DoubleClickThatOpens}, by + "a double click that opens it"});
    }

    for (const auto& [row, name] : rows) {
        SCOPED_TRACE(name);
        gHeard.clear();
        gEntered = 0;
        gLeft = 0;
        gModal = row.Modal;
        gButtonOpens = row.Gesture == TGesture::DoubleClickThatOpens;
        check->SetIsChecked(false);
        form->SetFocused(other);
        rig->SetImpulse({0, 0, 0});
        const Fw::TPointF centre = row.Control->LocalToAbsolute(
            Fw::TPointF{row.Control->Width() / 2.0f, row.Control->Height() / 2.0f});
        // The gesture lands on the control itself.
        Fw::IControl* hit = form->ObjectAtPoint(centre);
        ASSERT_TRUE(hit != nullptr && hit->GetObject() == row.Control);
        const std::string at = "xdotool mousemove --sync --window " + main + " ";
        const std::string onControl =
            at + std::to_string(static_cast<int>(centre.X)) + " " + std::to_string(static_cast<int>(centre.Y)) + " ";
        const std::string boxName = row.Modal == TModal::Dialog ? "Open file" : "Modal mouse";
        const std::string ok = row.Modal == TModal::Dialog ? " 190 97" : " 200 110";
        int otherClicks = 0;
        bool boxUp = false, closed = false, served = false;

        WhileServing([&] {
            if (row.Gesture == TGesture::PressHeldAcross) {
                Shell(onControl + "mousedown 1");
                bool pressed = false;
                Until([&] {
                    OnMain([&] { pressed = form->Captured() == row.Control; });
                    return pressed;
                });
            }
            if (row.Gesture == TGesture::DoubleClickThatOpens)
                Shell(onControl + "click --repeat 2 --delay 80 1");
            else
                Fw::TThread::Queue(nullptr, [] { OpenModal(); });
            const std::string guard = std::to_string(TavolinTest::EventWaitMs / 1000);
            const std::string box = Output("timeout " + guard + " xdotool search --sync --onlyvisible --name '^" +
                                           boxName + "$' | head -n 1");
            boxUp = !box.empty();
            switch (row.Gesture) {
                case TGesture::Press: Shell(onControl + "mousedown 1 " + at.substr(8) + "380 320 mouseup 1"); break;
                case TGesture::Click: Shell(onControl + "click 1"); break;
                case TGesture::DoubleClick: Shell(onControl + "click --repeat 2 --delay 80 1"); break;
                case TGesture::Wheel: Shell(onControl + "click 4 click 4"); break;
                case TGesture::PressHeldAcross: Shell("xdotool mouseup 1"); break;
                case TGesture::DoubleClickThatOpens: break;
            }
            if (boxUp) Shell("xdotool mousemove --sync --window " + box + ok + " click 1");
            closed = Until([] { return gLeft > 0; });
            // A loop opened again (the fault) is closed here.
            while (gLeft != gEntered) {
                OnMain([] {
                    for (Fw::TForm* f : Fw::Application().Forms())
                        if (f->IsModal()) f->SetModalResult(Fw::mrCancel);
                });
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            // Over the viewport and onto the other edit: the game's mouse.
            Shell(at + "100 200");
            Shell(at + "200 250");
            Shell(at + "300 60 click 1");
            served = Until([&] {
                OnMain([&] { otherClicks = Heard(other, "click"); });
                return otherClicks > 0;
            });
        });
        ASSERT_TRUE(boxUp);
        EXPECT_TRUE(closed);
        EXPECT_TRUE(served);
        EXPECT_EQ(gEntered.load(), 1) << "modal loops opened";
        const bool pressedBefore =
            row.Gesture == TGesture::PressHeldAcross || row.Gesture == TGesture::DoubleClickThatOpens;
        EXPECT_EQ(Heard(row.Control, "click"), row.Gesture == TGesture::DoubleClickThatOpens ? 1 : 0);
        EXPECT_EQ(Heard(row.Control, "double click"), 0);
        EXPECT_EQ(Heard(row.Control, "down"), pressedBefore ? 1 : 0);
        EXPECT_EQ(Heard(row.Control, "up"), pressedBefore ? 1 : 0);
        EXPECT_EQ(Heard(row.Control, "wheel"), 0);
        for (const auto& [control, controlName] : controls) {
            if (control != row.Control) {
                EXPECT_EQ(Heard(control, "down") + Heard(control, "click"), 0) << controlName;
            }
        }
        EXPECT_EQ(form->Captured(), nullptr);
        for (const auto& [control, controlName] : controls) EXPECT_FALSE(control->Pressed()) << controlName;
        if (!pressedBefore) {
            EXPECT_EQ(form->Focused(), other);
        }
        EXPECT_FALSE(check->IsChecked());
        const Fw::TPoint3D impulse = rig->Impulse();
        EXPECT_TRUE(impulse.X == 0.0f && impulse.Y == 0.0f && impulse.Z == 0.0f)
            << impulse.X << " " << impulse.Y << " " << impulse.Z;
    }

    rig->SetViewport(nullptr);
    app.SetMainForm(nullptr);
    app.SetTitle(title);
    form->Free();
    Fw::CheckSynchronize();
}

// The window manager's close button (WM_DELETE_WINDOW) of the game's form
// closes nothing while a modal form is up over it; the modal form's own
// closes the modal form.
TEST(ModalMouseWindow, OnlyTheNewestModalFormsCloseButtonClosesWhileItIsUp) {
    if (!Platform::GL::HasDisplay()) {
        ASSERT_FALSE(TavolinTest::DisplayRequired());
        GTEST_SKIP() << "no display";
    }
    ASSERT_TRUE(Shell("command -v xdotool >/dev/null")) << "xdotool is missing";
    TavolinTest::TXConnection x;
    ASSERT_TRUE(x.Open());
    Fw::TApplication& app = Fw::Application();
    const std::string title = app.Title();
    app.SetTitle("Modal mouse");
    Fw::TForm* form = Fw::Create<Fw::TForm>(nullptr);
    form->SetCaption("game");
    form->SetClientSize(420, 340);
    app.SetMainForm(form);
    form->Show();
    const std::uint64_t main = form->Handle();
    const std::string guard = std::to_string(TavolinTest::EventWaitMs / 1000);
    const auto find = [&](const std::string& AName) {
        const std::string id =
            Output("timeout " + guard + " xdotool search --sync --onlyvisible --name '^" + AName + "$' | head -n 1");
        return id.empty() ? std::uint64_t{0} : static_cast<std::uint64_t>(std::stoull(id));
    };

    enum class TTarget { GamesForm, ModalForm };
    const struct {
        const char* Name;
        TModal Modal;
        TTarget Target;
    } rows[] = {{"ShowModal, the game's close button", TModal::Dialog, TTarget::GamesForm},
                {"the message box, the game's close button", TModal::MessageBox, TTarget::GamesForm},
                {"ShowModal, the dialog's own close button", TModal::Dialog, TTarget::ModalForm},
                {"the message box over the game, its own close button", TModal::MessageBox, TTarget::ModalForm}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        gEntered = 0;
        gLeft = 0;
        gModal = row.Modal;
        const std::string boxName = row.Modal == TModal::Dialog ? "Open file" : "Modal mouse";
        const std::string ok = row.Modal == TModal::Dialog ? " 190 97" : " 200 110";
        bool boxUp = false, closed = false, closedByItself = false;
        WhileServing([&] {
            Fw::TThread::Queue(nullptr, [] { OpenModal(); });
            const std::uint64_t box = find(boxName);
            boxUp = box != 0;
            if (!boxUp) return;
            x.RequestClose(row.Target == TTarget::GamesForm ? main : box);
            if (row.Target == TTarget::ModalForm) {
                closedByItself = Until([] { return gLeft > 0; });
            } else {
                // The events come in the order they were made: the request
                // has been served when the click on OK is.
                Shell("xdotool mousemove --sync --window " + std::to_string(box) + ok + " click 1");
            }
            closed = Until([] { return gLeft > 0; });
        });
        ASSERT_TRUE(boxUp);
        EXPECT_TRUE(closed);
        if (row.Target == TTarget::ModalForm) {
            EXPECT_TRUE(closedByItself);
        }
        EXPECT_TRUE(form->Visible()) << "the game's form closed under the modal form";
        EXPECT_FALSE(app.Terminated()) << "the program was ended under the modal form";
        if (app.Terminated()) app.ResetTerminated();
        if (!form->Visible()) form->Show();
    }
    // With no modal form up, the game's close button closes it.
    x.RequestClose(main);
    WhileServing([&] { Until([&] { bool shown = true; OnMain([&] { shown = form->Visible(); }); return !shown; }); });
    EXPECT_FALSE(form->Visible());
    EXPECT_TRUE(app.Terminated());
    app.ResetTerminated();

    app.SetMainForm(nullptr);
    app.SetTitle(title);
    form->Free();
    Fw::CheckSynchronize();
}

}  // namespace ModalMouseWindowTestFile

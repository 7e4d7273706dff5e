// Mouse look through the X server: xdotool moves the pointer over a shown
// viewport, the mouse handler hears it through the input hub, and the
// first-person controller turns and sends the pointer back to the centre.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "framework/controls3d/Objects3D.h"
#include "framework/forms/Forms.h"
#include "lib/input/Tavolin.Controller.Input.FirstPerson.h"
#include "lib/rendering/Tavolin.Viewport.h"
#include "platform/gl/GLContext.h"
#include "platform/input/InputHub.h"
#include "support/XCapture.h"
#include "support/Deadline.h"

using namespace Tavolin;

namespace {

// True only when the command exits with status 0; the call blocks until the command has ended.
bool Shell(const std::string& ACommand) { return std::system(ACommand.c_str()) == 0; }

// Collects what the command writes to its standard output; a pipe that can't be opened gives an
// empty string.
std::string Output(const std::string& ACommand) {
    std::string text;
    if (FILE* pipe = popen(ACommand.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
        pclose(pipe);
    }
    return text;
}

// Polls the predicate every 2 ms and pumps the application's messages in between, on the calling
// thread. A predicate that already holds returns true without pumping; passing the deadline
// returns false.
template <typename P>
bool Serve(P APred, int ATimeoutMs = TavolinTest::EventWaitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
    while (!APred()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        Fw::Application().ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace

TEST(MouseLookWindow, XdotoolTurnsTheViewAndThePointerComesBack) {
    if (!Platform::GL::HasDisplay()) {
        // Without a display the test skips, unless the run requires one, in which case it fails.
        ASSERT_FALSE(TavolinTest::DisplayRequired());
        GTEST_SKIP() << "no display";
    }
    ASSERT_TRUE(Shell("command -v xdotool >/dev/null")) << "xdotool is missing";
    Platform::Input::ResetState();
    Fw::TForm* form = Fw::Create<Fw::TForm>(nullptr);
    form->SetCaption("mouse look");
    form->SetClientSize(800, 600);
    // The position and client size feed the screen centre below, (100 + 400, 80 + 300) = (500,
    // 380), so change them together.
    form->SetLeft(100);
    form->SetTop(80);
    Fw::Application().SetMainForm(form);
    auto* viewport = Fw::Create<TTavolinViewport>(form);
    viewport->SetParent(form);
    viewport->SetBounds(0, 0, 800, 600);
    auto* input = Fw::Create<TTavolinInputController>(form);
    input->SetSupported(TTavolinInputDeviceTypes{TTavolinInputDeviceType::Mouse});
    auto* player = Fw::Create<TTavolinFirstPersonController>(form);
    auto* camera = Fw::Create<Fw::TCamera>(form);
    viewport->AddObject(player);
    player->SetCamera(camera);
    player->SetInputController(input);
    input->SetEnabled(true);
    form->Show();

    // The centre of the viewport on the screen.
    const int cx = 100 + 400, cy = 80 + 300;
    // The trailing space ends the number, so a prefix match on "y:380 " can't accept y:3801.
    auto at = [](int AX, int AY) { return "x:" + std::to_string(AX) + " y:" + std::to_string(AY) + " "; };
    Shell("xdotool mousemove --sync " + std::to_string(cx) + " " + std::to_string(cy));
    // Where the pointer came from may already have turned the view.
    EXPECT_TRUE(Serve([&] { return player->LastPointerPosition().X == cx; }));
    // The predicate never holds, so this just pumps for 200 ms and its false result is ignored.
    // Late moves settle before the yaw is taken as the baseline.
    Serve([] { return false; }, 200);
    const float yaw = player->ViewRotation().X;
    Shell("xdotool mousemove_relative --sync 20 0");
    // 20 pixels turn the view by 1.5, or 0.075 per pixel.
    EXPECT_TRUE(Serve([&] { return std::abs(player->ViewRotation().X - (yaw + 1.5f)) < 1e-3f; }));
    EXPECT_NEAR(player->ViewRotation().X, yaw + 1.5f, 1e-3f);

    // Past 0.45 x 400 pixels from the centre the pointer goes back there.
    Shell("xdotool mousemove_relative --sync 200 0");
    std::string location;
    // The pointer is now 20 + 200 = 220 pixels out, past the limit of 180. The last answer stays
    // in location for the comparison after the wait.
    EXPECT_TRUE(Serve([&] {
        location = Output("xdotool getmouselocation");
        return location.rfind(at(cx, cy), 0) == 0;
    }));
    EXPECT_EQ(location.substr(0, at(cx, cy).size()), at(cx, cy));
    // At 0.075 per pixel the 200-pixel move would have added 15; the yaw must show neither that
    // nor the jump back.
    EXPECT_NEAR(player->ViewRotation().X, yaw + 1.5f, 1e-3f);

    input->SetEnabled(false);
    // Cleared before the form is freed, so the application isn't left with it as main form.
    Fw::Application().SetMainForm(nullptr);
    form->Free();
    Fw::CheckSynchronize();
    Platform::Input::ResetState();
}

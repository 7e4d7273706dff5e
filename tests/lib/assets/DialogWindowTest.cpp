// The load-options dialog shown in a real window and driven through the X
// server with xdotool: clicks on a check box and on OK change the result.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "framework/rtl/Threads.h"
#include "lib/assets/Tavolin.Utils.Dialogs.h"
#include "platform/gl/GLContext.h"
#include "support/XCapture.h"
#include "support/Deadline.h"

namespace {

using namespace Tavolin;

// The call blocks until the command ends, and only a zero status counts as success.
bool Shell(const std::string& ACommand) { return std::system(ACommand.c_str()) == 0; }

TEST(DialogWindow, ClicksOnACheckBoxAndOkChangeTheLoadOptions) {
    if (!Platform::GL::HasDisplay()) {
        ASSERT_FALSE(TavolinTest::DisplayRequired());
        GTEST_SKIP() << "no display";
    }
    ASSERT_TRUE(Shell("command -v xdotool >/dev/null")) << "xdotool is missing";
    // Where to click, found on the main thread once the dialog is shown.
    std::mutex lock;
    std::string window, checkAt, okAt;
    std::atomic<bool> found{false};
    std::atomic<bool> done{false};
    // Queued before Execute, which holds the main thread until the dialog closes. The callback
    // therefore runs from the modal loop, when the form is already in the application's list.
    Fw::TThread::ForceQueue(nullptr, [&] {
        for (Fw::TForm* f : Fw::Application().Forms())
            if (auto* d = dynamic_cast<TLoadOptionsForm*>(f)) {
                auto centre = [](Fw::TControl* AControl) {
                    const Fw::TRectF r = AControl->AbsoluteRect();
                    // The check box's box sits at its left end.
                    return std::to_string(int(r.Left + 8)) + " " + std::to_string(int((r.Top + r.Bottom) / 2));
                };
                std::lock_guard<std::mutex> guard(lock);
                window = std::to_string(d->Handle());
                checkAt = centre(d->FImportLights);
                const Fw::TRectF ok = d->FOKButton->AbsoluteRect();
                okAt = std::to_string(int((ok.Left + ok.Right) / 2)) + " " + std::to_string(int((ok.Top + ok.Bottom) / 2));
                // Set last, still under the lock, so a driver that sees it true reads all three
                // strings complete.
                found = true;
            }
    });
    std::thread driver([&] {
        for (const auto until = TavolinTest::EventDeadline(); !found && std::chrono::steady_clock::now() < until;) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::string at, check, ok;
        {
            std::lock_guard<std::mutex> guard(lock);
            // With --window the coordinates count from the window's corner, as the control
            // rectangles do, and --sync holds the click back until the pointer has moved. A box
            // with its left edge at 12 is clicked at x = 20.
            at = "xdotool mousemove --sync --window " + window + " ";
            check = checkAt;
            ok = okAt;
        }
        Shell(at + check + " click 1");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        Shell(at + ok + " click 1");
        // Should a click be lost, the dialog still closes.
        for (const auto until = TavolinTest::EventDeadline(); !done && std::chrono::steady_clock::now() < until;) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Forms belong to the main thread, so the cancel is queued there. After a normal close it
        // finds no modal dialog and does nothing.
        Fw::TThread::Queue(nullptr, [] {
            for (Fw::TForm* f : Fw::Application().Forms())
                if (auto* d = dynamic_cast<TLoadOptionsForm*>(f); d != nullptr && d->IsModal())
                    d->SetModalResult(Fw::mrCancel);
        });
    });
    TTavolinLoadOptions opts("chair.obj");
    // Starts unticked, so a true result needs both the click on the box and the one on OK.
    // ImportCameras keeps its default, to show that the click changed nothing else.
    opts.ImportLights = false;
    const TTavolinLoadOptions result = TLoadOptionsForm::Execute(opts);
    // Releases the driver from its wait. The join must follow before the locals it captured by
    // reference go away.
    done = true;
    driver.join();
    // Runs the driver's cancel if it is still queued.
    Fw::CheckSynchronize(0);
    EXPECT_TRUE(found.load());
    EXPECT_TRUE(result.ImportLights);
    EXPECT_TRUE(result.ImportCameras);
    Fw::Application().ProcessMessages();
}

}  // namespace

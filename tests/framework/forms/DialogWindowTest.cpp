// A shown modal dialog driven through the X server with xdotool: real
// pointer moves, clicks and typing reach its controls.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "framework/forms/Buttons.h"
#include "framework/forms/Edit.h"
#include "framework/forms/Forms.h"
#include "framework/rtl/Threads.h"
#include "platform/gl/GLContext.h"
#include "support/XCapture.h"
#include "support/Deadline.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace DialogWindowTestFile {

namespace {

using namespace Fw;

std::atomic<bool> gShown{false};
std::atomic<bool> gHidden{false};

template <typename T>
T* Add(TFmxObject* AParent, float AX, float AY, float AW, float AH) {
    T* c = Create<T>(AParent);
    c->SetParent(AParent);
    c->SetBounds(AX, AY, AW, AH);
    return c;
}

bool Shell(const std::string& ACommand) { return std::system(ACommand.c_str()) == 0; }

TEST(DialogWindow, XdotoolClicksAndTypesIntoAShownModalForm) {
    if (!Platform::GL::HasDisplay()) {
        ASSERT_FALSE(TavolinTest::DisplayRequired());
        GTEST_SKIP() << "no display";
    }
    ASSERT_TRUE(Shell("command -v xdotool >/dev/null")) << "xdotool is missing";
    TForm* form = Create<TForm>(nullptr);
    form->SetCaption("dialog");
    form->SetClientSize(240, 120);
    form->Fill()->SetColor(0xFFF0F0F0u);
    TCheckBox* check = Add<TCheckBox>(form, 10, 10, 150, 19);
    check->SetText("Fast mode");
    TEdit* edit = Add<TEdit>(form, 10, 40, 200, 22);
    TButton* ok = Add<TButton>(form, 150, 85, 80, 24);
    ok->SetText("OK");
    ok->SetModalResult(mrOk);
    ok->SetDefault(true);
    form->OnShow = TNotifyEvent(nullptr, [](TObject*, TObject*) { gShown = true; });
    form->OnHide = TNotifyEvent(nullptr, [](TObject*, TObject*) { gHidden = true; });
    const std::string window = std::to_string(form->Handle());

    // The form's pixels shown in its window once the typing arrived (checked
    // on the main thread, between rounds of the modal loop).
    std::atomic<bool> typed{false};
    std::atomic<bool> captureMatched{false};
    std::function<void()> check_state;
    check_state = [&] {
        if (typed && check->IsChecked() && edit->Text() == "Hello 42" && form->PendingRect().Width() <= 0.0f) {
            const std::vector<std::uint32_t> captured = TavolinTest::CaptureWindow(form->Handle(), 240, 120);
            const std::uint32_t* surface = form->Surface()->Bits();
            bool same = captured.size() == 240u * 120u;
            for (std::size_t i = 0; same && i < captured.size(); ++i) same = captured[i] == (surface[i] & 0xFFFFFFu);
            captureMatched = same;
            typed = false;
        }
    };
    std::atomic<bool> stateSeen{false};
    std::thread driver([&] {
        for (const auto until = TavolinTest::EventDeadline(); !gShown && std::chrono::steady_clock::now() < until;) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::string at = "xdotool mousemove --sync --window " + window + " ";
        Shell(at + "20 19 click 1");
        Shell(at + "50 51 click 1");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Shell("xdotool type --delay 20 'Hello 42'");
        typed = true;
        // Asks the main thread to compare the window with the surface until
        // it has seen the typing (or gives up at the deadline).
        for (const auto until = TavolinTest::EventDeadline(); typed && std::chrono::steady_clock::now() < until;) {
            TThread::Queue(nullptr, [&] { check_state(); });
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        stateSeen = !typed;
        Shell(at + "190 97 click 1");
        // Should the click be lost, the loop still ends.
        for (const auto until = TavolinTest::EventDeadline(); !gHidden && std::chrono::steady_clock::now() < until;) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        TThread::Queue(nullptr, [form] {
            if (form->IsModal()) form->SetModalResult(mrCancel);
        });
    });
    const TModalResult result = form->ShowModal();
    driver.join();
    CheckSynchronize(0);
    EXPECT_EQ(result, mrOk);
    EXPECT_TRUE(check->IsChecked());
    EXPECT_EQ(edit->Text(), "Hello 42");
    EXPECT_TRUE(stateSeen);
    EXPECT_TRUE(captureMatched);
    form->Free();
}

}  // namespace

}  // namespace DialogWindowTestFile

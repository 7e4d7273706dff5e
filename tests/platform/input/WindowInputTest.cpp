// Real input through the X server: xdotool drives a shown form, whose window
// hands its events to the input hub, where the keyboard and mouse handlers
// hear them; cursor moves go back to the X pointer. Headless, injected window
// events take the same way.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <SDL2/SDL.h>

#include "framework/forms/Edit.h"
#include "framework/forms/Forms.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/Threads.h"
#include "lib/input/Tavolin.Controller.Input.h"
#include "platform/gl/GLContext.h"
#include "platform/input/InputHub.h"
#include "platform/window/Window.h"
#include "support/XCapture.h"
#include "support/Deadline.h"

using namespace Tavolin;

namespace {

constexpr auto Keyboard = TTavolinInputDeviceType::Keyboard;
constexpr auto Mouse = TTavolinInputDeviceType::Mouse;

bool Shell(const std::string& ACommand) { return std::system(ACommand.c_str()) == 0; }

std::string Output(const std::string& ACommand) {
    std::string text;
    if (FILE* pipe = popen(ACommand.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
        pclose(pipe);
    }
    return text;
}

// What the controller raised, on the main thread.
class TLog : public Fw::TObject {
public:
    void KeyDown(Fw::TObject*, int AKey) { Add(Fw::Format("down %d", AKey)); }
    void KeyUp(Fw::TObject*, int AKey) { Add(Fw::Format("up %d", AKey)); }
    void Wheel(Fw::TObject*, Fw::TPointF, int ADelta) { Add(Fw::Format("wheel %d", ADelta)); }
    void DblClick(Fw::TObject*, TTavolinMouseStates, Fw::TPointF) { Add("double click"); }
    void HotKey(TTavolinHotKeyItem* AItem, const TTavolinHotKeyRaw&, TTavolinInputMode) { Add("hot key " + AItem->Name()); }
    int Count(const std::string& ALine) const {
        std::lock_guard lock(FLock);
        int n = 0;
        for (const std::string& l : FLines) n += l == ALine;
        return n;
    }
    std::vector<std::string> Lines() const {
        std::lock_guard lock(FLock);
        return FLines;
    }

private:
    void Add(std::string ALine) {
        std::lock_guard lock(FLock);
        FLines.push_back(std::move(ALine));
    }
    mutable std::mutex FLock;
    std::vector<std::string> FLines;
};

class InputWindow : public testing::Test {
protected:
    void SetUp() override {
        Platform::Input::ResetState();
        Form = Fw::Create<Fw::TForm>(nullptr);
        Form->SetCaption("input");
        Form->SetClientSize(300, 200);
        Edit = Fw::Create<Fw::TEdit>(Form);
        Edit->SetParent(Form);
        Edit->SetBounds(10, 10, 200, 22);
        Ctrl = Fw::Create<TTavolinInputController>(Form);
        Ctrl->SetSupported(TTavolinInputDeviceTypes{Keyboard, Mouse});
        Ctrl->OnKeyDown = TTavolinInputKeyEvent::Bind<&TLog::KeyDown>(&Log);
        Ctrl->OnKeyUp = TTavolinInputKeyEvent::Bind<&TLog::KeyUp>(&Log);
        Ctrl->OnMouseWheel = TTavolinInputMouseWheelEvent::Bind<&TLog::Wheel>(&Log);
        Ctrl->OnMouseDblClick = TTavolinInputMouseEvent::Bind<&TLog::DblClick>(&Log);
        TTavolinHotKeyItem* key = Ctrl->AddHotKey("double");
        key->AddInput(Mouse, InputCode::MouseLButtonDblClick);
        key->SetTriggerOnActivate(false);
        key->SetTriggerOnDeactivate(true);
        key->OnTriggered = TTavolinOnHotKeyTriggered::Bind<&TLog::HotKey>(&Log);
        Ctrl->SetEnabled(true);
    }
    void TearDown() override {
        Form->Free();
        Fw::CheckSynchronize();
        Platform::Input::ResetState();
    }
    // Serves the application's messages until APred holds or ATimeoutMs passed.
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

    Fw::TForm* Form = nullptr;
    Fw::TEdit* Edit = nullptr;
    TTavolinInputController* Ctrl = nullptr;
    TLog Log;
};

}  // namespace

TEST_F(InputWindow, XdotoolReachesTheHandlersAndTheCursorMoves) {
    if (!Platform::GL::HasDisplay()) {
        ASSERT_FALSE(TavolinTest::DisplayRequired());
        GTEST_SKIP() << "no display";
    }
    ASSERT_TRUE(Shell("command -v xdotool >/dev/null")) << "xdotool is missing";
    Form->SetLeft(100);
    Form->SetTop(80);
    Form->Show();
    const std::string window = std::to_string(Form->Handle());
    std::atomic<int> step{0};
    TTavolinInputHandler* keyboard = Ctrl->GetHandler(Keyboard);
    ASSERT_NE(keyboard, nullptr);
    std::thread driver([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::string at = "xdotool mousemove --sync --window " + window + " ";
        Shell(at + "50 20 click 1");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Shell("xdotool type --delay 60 abc");
        // Shift held until the keyboard handler has polled it (the window
        // hands its events over only when the main thread serves them).
        Shell("xdotool keydown Shift_L");
        for (const auto until = TavolinTest::EventDeadline();
             !Platform::Input::KeyDown(0xA0) && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const std::int64_t polls = keyboard->PollCount();
        for (const auto until = TavolinTest::EventDeadline();
             keyboard->PollCount() < polls + 3 && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        Shell("xdotool keyup Shift_L");
        step = 1;
        Shell(at + "150 120 click --repeat 2 --delay 60 1");
        Shell("xdotool click 4");
        step = 2;
    });
    const bool served = Serve([&] {
        return step == 2 && Edit->Text() == "abc" && Log.Count("up 160") == 1 && Log.Count("wheel 120") == 1 &&
               Log.Count("hot key double") == 1;
    });
    driver.join();
    Serve([] { return false; }, 200);  // anything late arrives now
    EXPECT_TRUE(served);
    EXPECT_EQ(Edit->Text(), "abc");
    for (int key : {65, 66, 67}) EXPECT_EQ(Log.Count(Fw::Format("up %d", key)), 1) << key;
    EXPECT_GE(Log.Count("down 160"), 1);
    EXPECT_EQ(Log.Count("up 160"), 1);
    EXPECT_EQ(Log.Count("double click"), 1);
    EXPECT_EQ(Log.Count("hot key double"), 1);
    EXPECT_EQ(Log.Count("wheel 120"), 1);
    // The mouse position the handler saw is on the screen.
    Fw::TPoint last{0, 0};
    ASSERT_TRUE(Ctrl->GetLastMousePosition(last));
    EXPECT_EQ(last, (Fw::TPoint{100 + 150, 80 + 120}));

    // A cursor move reaches the X pointer.
    Ctrl->SetCursorPos(Fw::TPoint{123, 77});
    std::string location;
    EXPECT_TRUE(Serve([&] {
        location = Output("xdotool getmouselocation");
        return location.rfind("x:123 y:77 ", 0) == 0;
    }));
    EXPECT_EQ(location.substr(0, 11), "x:123 y:77 ");

    // The display count hides and shows the X pointer over the window.
    EXPECT_TRUE(Platform::Input::CursorShown());
    EXPECT_EQ(Platform::Input::ShowCursor(false), -1);
    EXPECT_TRUE(Serve([] { return SDL_ShowCursor(SDL_QUERY) == SDL_DISABLE; }));
    EXPECT_EQ(Platform::Input::ShowCursor(true), 0);
    EXPECT_TRUE(Serve([] { return SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE; }));
}

// Without a display the form's injected events take the same way.
TEST_F(InputWindow, InjectedEventsReachTheHubFirst) {
    using Platform::Window::TWindowEvent;
    using Platform::Window::TWindowEventKind;
    if (Form->HasWindow()) GTEST_SKIP() << "a display is there";
    Form->SetLeft(10);
    Form->SetTop(20);
    EXPECT_EQ(Form->ClientToScreen(Fw::TPointF{5, 6}), (Fw::TPointF{15, 26}));
    ASSERT_TRUE(Serve([] {
        return Platform::Input::InstalledHooks(Platform::Input::THookKind::Keyboard) == 1 &&
               Platform::Input::InstalledHooks(Platform::Input::THookKind::Mouse) == 1;
    }));
    TWindowEvent key;
    key.Kind = TWindowEventKind::KeyDown;
    key.Key = 16;  // Shift, as forms number it
    Form->HandleWindowEvent(key);
    EXPECT_TRUE(Platform::Input::KeyDown(160));
    key.Kind = TWindowEventKind::KeyUp;
    Form->HandleWindowEvent(key);
    TWindowEvent click;
    click.Kind = TWindowEventKind::MouseDown;
    click.X = 30;
    click.Y = 40;
    click.Clicks = 2;
    Form->HandleWindowEvent(click);
    click.Kind = TWindowEventKind::MouseUp;
    Form->HandleWindowEvent(click);
    TWindowEvent wheel;
    wheel.Kind = TWindowEventKind::MouseWheel;
    wheel.WheelDelta = -120;
    Form->HandleWindowEvent(wheel);
    EXPECT_TRUE(Serve([&] {
        return Log.Count("up 160") == 1 && Log.Count("hot key double") == 1 && Log.Count("wheel -120") == 1;
    }));
    std::int32_t x = 0, y = 0;
    Platform::Input::GetCursorPos(x, y);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 20);
    EXPECT_EQ(Log.Count("double click"), 1);
}

// While a modal form of the application is up, a key or button pressed into
// any of its windows is for the forms alone: the low-level input (and so
// every handler) hears neither the press nor its release. A key held from
// before is still let go there, and once the modal form is closed presses
// reach the handlers again. Injected events, with or without a display.
TEST_F(InputWindow, WhatIsPressedWhileAModalFormIsUpStaysWithTheForms) {
    using Platform::Window::TWindowEvent;
    using Platform::Window::TWindowEventKind;
    ASSERT_TRUE(Serve([] {
        return Platform::Input::InstalledHooks(Platform::Input::THookKind::Keyboard) == 1 &&
               Platform::Input::InstalledHooks(Platform::Input::THookKind::Mouse) == 1;
    }));
    const auto key = [](TWindowEventKind AKind, std::uint16_t AKey) {
        TWindowEvent event;
        event.Kind = AKind;
        event.Key = AKey;
        return event;
    };
    const auto mouse = [](TWindowEventKind AKind, int AClicks = 1, int AWheel = 0) {
        TWindowEvent event;
        event.Kind = AKind;
        event.X = 30;
        event.Y = 40;
        event.Clicks = AClicks;
        event.WheelDelta = AWheel;
        return event;
    };
    // A held in the game before the box comes up.
    Form->HandleWindowEvent(key(TWindowEventKind::KeyDown, 'A'));
    ASSERT_TRUE(Platform::Input::KeyDown('A'));

    Fw::TForm* box = Fw::Create<Fw::TForm>(nullptr);
    struct TRow {
        const char* Name;
        Fw::TForm* Into;
        TWindowEvent Event;
        // The virtual key whose state shows whether the low-level input
        // heard it (0: none), and that state afterwards.
        std::uint32_t Vk;
        bool Down;
    };
    const TRow rows[] = {
        {"W pressed in the box", box, key(TWindowEventKind::KeyDown, 'W'), 'W', false},
        {"W let go in the box", box, key(TWindowEventKind::KeyUp, 'W'), 'W', false},
        {"S pressed in the game's form meanwhile", Form, key(TWindowEventKind::KeyDown, 'S'), 'S', false},
        {"S let go there", Form, key(TWindowEventKind::KeyUp, 'S'), 'S', false},
        {"Shift pressed in the box", box, key(TWindowEventKind::KeyDown, 16), 0xA0, false},
        {"Shift let go in the box", box, key(TWindowEventKind::KeyUp, 16), 0xA0, false},
        {"a double click in the box", box, mouse(TWindowEventKind::MouseDown, 2), Platform::Input::VK_LBUTTON, false},
        {"its button let go", box, mouse(TWindowEventKind::MouseUp), Platform::Input::VK_LBUTTON, false},
        {"the wheel in the box", box, mouse(TWindowEventKind::MouseWheel, 1, 120), 0, false},
        {"A, held from before, let go in the box", box, key(TWindowEventKind::KeyUp, 'A'), 'A', false},
    };
    Fw::TThread::ForceQueue(nullptr, [&] {
        for (const TRow& row : rows) {
            SCOPED_TRACE(row.Name);
            row.Into->HandleWindowEvent(row.Event);
            if (row.Vk != 0) {
                EXPECT_EQ(Platform::Input::KeyDown(row.Vk), row.Down);
            }
        }
        box->SetModalResult(Fw::mrOk);
    });
    EXPECT_EQ(box->ShowModal(), Fw::mrOk);
    box->Free();

    // Closed: the game hears its keys and buttons again. Each handler hears
    // its records in order, so what the box kept would be in by the time
    // these arrive.
    Form->HandleWindowEvent(key(TWindowEventKind::KeyDown, 'W'));
    EXPECT_TRUE(Platform::Input::KeyDown('W'));
    Form->HandleWindowEvent(key(TWindowEventKind::KeyUp, 'W'));
    Form->HandleWindowEvent(mouse(TWindowEventKind::MouseWheel, 1, -120));
    EXPECT_TRUE(Serve([&] { return Log.Count("up 87") >= 1 && Log.Count("up 65") >= 1 && Log.Count("wheel -120") >= 1; }));
    EXPECT_EQ(Log.Count("up 65"), 1);
    EXPECT_EQ(Log.Count("up 87"), 1);
    for (const char* line : {"down 83", "up 83", "down 160", "up 160", "wheel 120", "double click", "hot key double"})
        EXPECT_EQ(Log.Count(line), 0) << line;
}

// A key pressed while a modal form is up stays the forms' until it is let
// go, whatever the window layer reports of it meanwhile, in whichever
// window, and whether or not the modal form is still up: its repeats, the
// text they type, the release the window layer reports of itself as a
// window loses the keyboard, the presses that come after that (the window
// system's repeats, the first not a repeat to the window layer; a modifier
// the layer reports pressed again) and its release reach neither the
// low-level input nor the game's form. Once let go, seen or not, the key's
// next press is the game's again. Each row presses J into a box, plays what
// the window layer reports on the box (while it is up) and after it closed,
// in the game's form or in a window that is gone, then presses J in the
// game. Injected events, with or without a display.
TEST_F(InputWindow, AKeyPressedIntoAModalFormStaysWithTheFormsUntilItIsLetGo) {
    using Platform::Window::TWindowEvent;
    using Platform::Window::TWindowEventKind;
    ASSERT_TRUE(Serve([] { return Platform::Input::InstalledHooks(Platform::Input::THookKind::Keyboard) == 1; }));
    ASSERT_TRUE(Edit->CanFocusNow());
    Form->SetFocused(Edit);
    // The game's form: what its focused control hears of J.
    static int gameKeys = 0;
    Edit->OnKeyDown = Fw::TKeyEvent(nullptr, [](Fw::TObject*, Fw::TObject*, std::uint16_t& AKey, char16_t&,
                                                Fw::TShiftState) { gameKeys += AKey == 'J'; });
    Edit->OnKeyUp = Edit->OnKeyDown;
    // The records of J the low-level input posts.
    std::vector<std::uint32_t> records;
    Platform::Input::THook hub(
        Platform::Input::THookKind::Keyboard,
        [&](const Platform::Input::THookCall& ACall) {
            if (ACall.Keyboard.VkCode == 'J') records.push_back(ACall.Message);
        },
        {}, {});
    ASSERT_TRUE(hub.Install());
    // The application's receiver of window events (for a window that is gone).
    const Platform::Window::TEventHandler dispatch = Platform::Window::SetEventHandler({});
    Platform::Window::SetEventHandler(dispatch);

    enum TTo { Box, Game, Gone };
    // What the window layer says of a key event.
    enum : int { Repeat = 1, Synthetic = 2, WasDown = 4 };
    struct TStep {
        TTo To;
        TWindowEventKind Kind;
        int Flags = 0;
    };
    const auto D = TWindowEventKind::KeyDown, U = TWindowEventKind::KeyUp, T = TWindowEventKind::TextInput;
    struct TRow {
        const char* Name;
        std::vector<TStep> OnTheBox;  // after J's press there
        std::vector<TStep> After;
    };
    const TRow rows[] = {
        {"repeats and their text in the game's form, then the release", {},
         {{Game, D, Repeat}, {Game, T}, {Game, D, Repeat}, {Game, T}, {Game, U}}},
        {"the release in the game's form", {}, {{Game, U}}},
        {"the release where the box was", {}, {{Gone, U}}},
        {"let go by the layer where the box was, then repeats in the game's form and the release", {},
         {{Gone, U, Synthetic}, {Game, D, WasDown}, {Game, T}, {Game, D, Repeat | WasDown}, {Game, U}}},
        {"the same while the box is up, the focus gone to the game's form",
         {{Box, U, Synthetic}, {Game, D, WasDown}, {Game, T}, {Game, D, Repeat | WasDown}, {Game, U}}, {}},
        {"repeats and the release while no window has the keyboard", {},
         {{Gone, U, Synthetic}, {Gone, D, WasDown}, {Gone, D, Repeat | WasDown}, {Gone, U}}},
        {"let go by the layer, reported pressed again by it (a modifier), then the release", {},
         {{Gone, U, Synthetic}, {Game, D, Synthetic}, {Game, U}}},
        {"let go by the layer and then unseen", {}, {{Gone, U, Synthetic}}},
        {"let go and pressed again on the box", {{Box, U}, {Box, D}, {Box, U}}, {}},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        gameKeys = 0;
        records.clear();
        Edit->SetText("");
        Fw::TForm* box = Fw::Create<Fw::TForm>(nullptr);
        const auto event = [&](const TStep& AStep) {
            TWindowEvent e;
            e.Kind = AStep.Kind;
            e.Key = 'J';
            e.Repeat = (AStep.Flags & Repeat) != 0;
            e.Synthetic = (AStep.Flags & Synthetic) != 0;
            e.WasDown = (AStep.Flags & WasDown) != 0;
            if (AStep.Kind == TWindowEventKind::TextInput) e.Text = "j";
            if (AStep.To == Gone) {
                e.WindowId = 0xDEAD;
                dispatch(e);
            } else {
                (AStep.To == Box ? box : Form)->HandleWindowEvent(e);
            }
            EXPECT_FALSE(Platform::Input::KeyDown('J'));
        };
        Fw::TThread::ForceQueue(nullptr, [&] {
            event({Box, D});
            for (const TStep& step : row.OnTheBox) event(step);
            box->SetModalResult(Fw::mrOk);
        });
        EXPECT_EQ(box->ShowModal(), Fw::mrOk);
        box->Free();
        for (const TStep& step : row.After) event(step);
        EXPECT_EQ(gameKeys, 0);
        EXPECT_EQ(Edit->Text(), "");

        // Pressed in the game now: the game's.
        TWindowEvent press;
        press.Kind = TWindowEventKind::KeyDown;
        press.Key = 'J';
        Form->HandleWindowEvent(press);
        EXPECT_TRUE(Platform::Input::KeyDown('J'));
        press.Kind = TWindowEventKind::KeyUp;
        Form->HandleWindowEvent(press);
        EXPECT_FALSE(Platform::Input::KeyDown('J'));
        EXPECT_EQ(gameKeys, 2);
        hub.Pump();
        EXPECT_EQ(records, (std::vector<std::uint32_t>{Platform::Input::WM_KEYDOWN, Platform::Input::WM_KEYUP}));
    }
    // The game's keyboard handler heard the game's presses.
    EXPECT_TRUE(Serve([&] { return Log.Count("up 74") >= 1; }));
    Edit->OnKeyDown = {};
    Edit->OnKeyUp = {};
}

TEST(InputWindowKeys, ScanCodesAtTheirUsPositions) {
    struct {
        SDL_Scancode Code;
        int Key;
    } rows[] = {{SDL_SCANCODE_A, 'A'},         {SDL_SCANCODE_Z, 'Z'},         {SDL_SCANCODE_1, '1'},
                {SDL_SCANCODE_0, '0'},         {SDL_SCANCODE_LSHIFT, 160},    {SDL_SCANCODE_RSHIFT, 161},
                {SDL_SCANCODE_LCTRL, 162},     {SDL_SCANCODE_RCTRL, 163},     {SDL_SCANCODE_LALT, 164},
                {SDL_SCANCODE_RALT, 165},      {SDL_SCANCODE_SPACE, 32},      {SDL_SCANCODE_ESCAPE, 27},
                {SDL_SCANCODE_F1, 112},        {SDL_SCANCODE_F12, 123},       {SDL_SCANCODE_UP, 38},
                {SDL_SCANCODE_KP_1, 97},       {SDL_SCANCODE_SEMICOLON, 0xBA}, {SDL_SCANCODE_PAUSE, 19},
                {SDL_SCANCODE_AUDIOPLAY, 0}};
    for (const auto& r : rows)
        EXPECT_EQ(Platform::Window::VirtualKeyFromScanCode(r.Code), r.Key) << static_cast<int>(r.Code);
}

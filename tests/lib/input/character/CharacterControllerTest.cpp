// The character and first-person controllers, driven on the main thread: the
// input controller's threads never run, hot keys are fired through their
// handlers or through the matching checks, and animations step on a stepped
// clock.

#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "framework/controls3d/Objects3D.h"
#include "framework/core/Animations.h"
#include "framework/core/FormStreaming.h"
#include "framework/forms/Forms.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/Threads.h"
#include "framework/rtl/Time.h"
#include "lib/input/Tavolin.Controller.Input.FirstPerson.h"
#include "lib/input/Tavolin.Controller.Input.TriggerPoints.h"
#include "lib/rendering/Tavolin.Viewport.h"
#include "platform/input/InputHub.h"
#include "platform/input/XInput.h"
#include "support/Deadline.h"

using namespace Tavolin;
using Fw::Create;
using K = TTavolinCharacterControllerHotKey;
using S = TTavolinCharacterControllerState;
using States = TTavolinCharacterControllerStates;

namespace {

constexpr auto Keyboard = TTavolinInputDeviceType::Keyboard;
constexpr auto Mouse = TTavolinInputDeviceType::Mouse;
constexpr auto GamePad = TTavolinInputDeviceType::GamePad;
constexpr auto Activated = TTavolinInputMode::Activated;
constexpr auto Deactivated = TTavolinInputMode::Deactivated;
constexpr double Pi = 3.14159265358979323846;

// Handlers that never poll: the tests fill their buffers.
class TQuietKeyboard : public TTavolinCustomKeyboardHandler {
public:
    using TTavolinCustomKeyboardHandler::TTavolinCustomKeyboardHandler;

protected:
    // With empty setup and teardown the handler attaches to no input source, and its buffer holds
    // only what Press() puts there.
    void SetupThread() override {}
    void TeardownThread() override {}
    void Poll() override {}
};

class TQuietMouse : public TTavolinCustomMouseHandler {
public:
    using TTavolinCustomMouseHandler::TTavolinCustomMouseHandler;
    // Records the request and leaves the real cursor where it is; the mouse tests read from Moves
    // where the view wanted the pointer.
    void SetCursorPos(Fw::TPoint APoint) override { Moves.push_back(APoint); }
    std::vector<Fw::TPoint> Moves;

protected:
    void SetupThread() override {}
    void TeardownThread() override {}
    void Poll() override {}
};

class TQuietGamePad : public TTavolinCustomGamePadHandler {
public:
    using TTavolinCustomGamePadHandler::TTavolinCustomGamePadHandler;

protected:
    void SetupThread() override {}
    void TeardownThread() override {}
    void Poll() override {}
};

// A sound sink that records every dispatched step.
class TSoundSink : public Fw::TComponent, public ITavolinSoundDispatcher {
public:
    // It is both a component and a sound dispatcher, since the character takes a component and
    // refuses one that cannot dispatch sounds.
    explicit TSoundSink(Fw::TComponent* AOwner) : Fw::TComponent(AOwner) {}
    struct TEntry {
        K Kind;
        TTavolinCharacterControllerStates States;
        Fw::TPoint3D Pos;
    };
    // The states are copied, so an entry shows them as they were at that step even if the
    // character changes afterwards.
    void DispatchSound(K AKind, States AStates, const Fw::TPoint3D& APos) override {
        Entries.push_back({AKind, AStates, APos});
    }
    std::vector<TEntry> Entries;
};

// Records the character events as text.
class TRecorder : public Fw::TObject {
public:
    std::vector<std::string> Lines;
    // Writes lines such as "hotkey 14 [fpIdle,fpStart] up". The number is the position of the kind
    // in the enumeration, which is also its row in the binding table below.
    void HotKey(Fw::TObject*, K AKind, TTavolinHotKeyItem*, States AStates, TTavolinInputMode AMode) {
        Lines.push_back("hotkey " + std::to_string(static_cast<int>(AKind)) + " " +
                        TTavolinCharacterController::GetStatesString(AStates) +
                        (AMode == Activated ? " down" : " up"));
    }
    void Custom(Fw::TObject*, K AKind, TTavolinHotKeyItem*, States AStates, TTavolinInputMode) {
        Lines.push_back("custom " + std::to_string(static_cast<int>(AKind)) + " " +
                        TTavolinCharacterController::GetStatesString(AStates));
    }
    void Navigate(Fw::TObject*, K AKind, TTavolinHotKeyItem*, States, TTavolinInputMode) {
        Lines.push_back("navigate " + std::to_string(static_cast<int>(AKind)));
    }
    void State(Fw::TObject*, S AState, TTavolinInputMode AMode) {
        Lines.push_back("state " + std::to_string(static_cast<int>(AState)) + (AMode == Activated ? " down" : " up"));
    }
    void Idle(Fw::TObject*, S, TTavolinInputMode) { Lines.push_back("idle"); }
    void Point(Fw::TObject*, TTavolinTriggerPointManager*, TTavolinTriggerPoint* APoint, float) {
        Lines.push_back("point " + APoint->GetDisplayName());
    }
    // Compares whole lines, while Count() matches the beginning and so takes "down" and "up" lines
    // together.
    bool Has(const std::string& ALine) const {
        for (const auto& l : Lines)
            if (l == ALine) return true;
        return false;
    }
    int Count(const std::string& APrefix) const {
        int n = 0;
        for (const auto& l : Lines) n += l.rfind(APrefix, 0) == 0 ? 1 : 0;
        return n;
    }
};

class CharacterFixture : public testing::Test {
protected:
    // Builds the character the way a form would: camera first, then the input controller, whose
    // hot keys are created by the binding. The recorder is attached last, so nothing raised while
    // building reaches a test.
    void SetUp() override {
        Input = MakeInput();
        Character = Create<TTavolinFirstPersonController>(nullptr);
        Camera = Create<Fw::TCamera>(nullptr);
        Character->SetCamera(Camera);
        Character->SetInputController(Input);
        Rec.reset(new TRecorder);
        Character->OnHotKey = TOnCharacterControllerHotKeyTriggered::Bind<&TRecorder::HotKey>(Rec.get());
        Character->OnCustomAction = TOnCharacterControllerHotKeyTriggered::Bind<&TRecorder::Custom>(Rec.get());
        Character->OnNavigate = TOnCharacterControllerHotKeyTriggered::Bind<&TRecorder::Navigate>(Rec.get());
        for (auto* e : {&Character->OnJump, &Character->OnCrouch, &Character->OnCrawl, &Character->OnBoost,
                        &Character->OnAim, &Character->OnStart})
            *e = TOnCharacterControllerEvent::Bind<&TRecorder::State>(Rec.get());
        Character->OnIdle = TOnCharacterControllerEvent::Bind<&TRecorder::Idle>(Rec.get());
        Character->OnTriggerPoint = TOnCharacterControllerTriggerPoint::Bind<&TRecorder::Point>(Rec.get());
        // The timer is shared by the whole process and may remember a time from the real clock or
        // from an earlier test. Starting it at the stepped clock's present keeps the first step
        // from seeing a huge or negative interval. It may also not exist yet.
        if (Fw::TAnimationTimer* t = Fw::TAnimation::AnimationTimer()) t->LastTime = Fw::TimerService::GetTick();
    }
    void TearDown() override {
        // The camera is a child of the character and would be freed with it, so it goes first. The
        // last call runs whatever was still queued for the main thread.
        Fw::FreeAndNil(Camera);
        Fw::FreeAndNil(Character);
        Fw::FreeAndNil(Input);
        Fw::CheckSynchronize();
    }

    // An input controller whose threads never run, with quiet handlers.
    TTavolinInputController* MakeInput() {
        auto* ctrl = Create<TTavolinInputController>(nullptr);
        // Marked as loading before it is enabled, and never unmarked by the fixture, so the
        // controller is switched on without coming to life.
        ctrl->SetComponentStateFlag(Fw::TComponentStateItem::csLoading, true);
        // Clears the standard handlers before the quiet ones are made for the same controller, so
        // GetHandler() finds the quiet ones.
        ctrl->ClearHandlers();
        ctrl->SetEnabled(true);
        Fw::CreateThread<TQuietKeyboard>(ctrl);
        Fw::CreateThread<TQuietMouse>(ctrl);
        Fw::CreateThread<TQuietGamePad>(ctrl);
        return ctrl;
    }
    // Fires the hot key of AKind as the input thread would.
    void Fire(K AKind, TTavolinInputMode AMode) {
        TTavolinHotKeyItem* item = Character->GetHotKey(AKind);
        ASSERT_NE(item, nullptr);
        // Goes straight to the hot key with its own raw key and past the matching, so two hot keys
        // that share an input do not compete here. Press() is the way to test that competition.
        item->Trigger(item->GetRawKey(), AMode);
    }
    // Presses or releases AKind's input and runs one pass of the input thread.
    void Press(TTavolinInputDeviceType ADevice, std::int64_t ACode, TTavolinInputMode AMode) {
        TTavolinInputMessage m = TTavolinInputMessage::Create(ADevice, AMode);
        m.Code = ACode;
        Input->GetHandler(ADevice)->Buffer()->Add(m);
        // Releases are checked before presses, and the hot keys found are run by the synchronising
        // call at the end, on the main thread. When Press() returns, their effects can be tested.
        Input->InputThread()->CheckForHotKeys(Deactivated);
        Input->InputThread()->CheckForHotKeys(Activated);
        Fw::CheckSynchronize();
    }
    // Moves the stepped clock on and lets the timer see it, so animations run without waiting: 40
    // steps of 10 ms are 0.4 seconds. The timer is fetched on each turn because it may not exist.
    void StepAnimations(int ACount, int AMs = 10) {
        for (int i = 0; i < ACount; ++i) {
            Clock.Advance(AMs);
            if (Fw::TAnimationTimer* t = Fw::TAnimation::AnimationTimer()) t->Step();
        }
    }

    Fw::TSteppedClock Clock{10'000'000'000};
    // Declared after Clock, which it refers to, so it is destroyed first and the override never
    // points to a dead clock.
    Fw::TClockOverride ClockScope{Clock};
    // The fixture owns these three by raw pointer and TearDown frees them. A test that frees one
    // early must leave null in it.
    TTavolinInputController* Input = nullptr;
    TTavolinFirstPersonController* Character = nullptr;
    Fw::TCamera* Camera = nullptr;
    std::unique_ptr<TRecorder> Rec;
};

void ExpectPoint(const Fw::TPoint3D& AActual, const Fw::TPoint3D& AExpected, float AEps = 1e-5f) {
    EXPECT_NEAR(AActual.X, AExpected.X, AEps);
    EXPECT_NEAR(AActual.Y, AExpected.Y, AEps);
    EXPECT_NEAR(AActual.Z, AExpected.Z, AEps);
}

}  // namespace

// --- binding -------------------------------------------------------------------------

TEST_F(CharacterFixture, BindingCreatesTheFortySixHotKeysInTableOrder) {
    // Code is the key or button code, Act and Deact say whether pressing and releasing fire, and
    // Lock is the lock time.
    struct TRow {
        const char* Name;
        TTavolinInputDeviceType Device;
        std::int64_t Code;
        bool Act, Deact, Enabled;
        std::uint32_t Lock;
    };
    // The row number is the numeric value of the hot key kind, so the order counts. Several inputs
    // occur twice, as 0x20000A for crawl and aim, or the D-pad for moves and menus; which one then
    // runs is tested further down.
    const TRow rows[] = {
        {"UNKNOWN", Keyboard, 0, false, false, true, 0},
        {"KEY_FORWARD", Keyboard, 87, true, true, true, 0},
        {"KEY_BACKWARD", Keyboard, 83, true, true, true, 0},
        {"KEY_LEFT", Keyboard, 65, true, true, true, 0},
        {"KEY_RIGHT", Keyboard, 68, true, true, true, 0},
        {"KEY_JUMP", Keyboard, 32, true, false, true, 0},
        {"KEY_CROUCH", Keyboard, 162, true, true, true, 0},
        {"KEY_CRAWL", Keyboard, 165, true, true, true, 0},
        {"KEY_BOOST", Keyboard, 160, true, true, true, 0},
        {"KEY_AIM", Keyboard, 164, true, true, true, 0},
        {"KEY_CUSTOM1", Keyboard, 81, false, true, true, 100},
        {"KEY_CUSTOM2", Keyboard, 69, false, true, true, 100},
        {"KEY_CUSTOM3", Keyboard, 70, false, true, true, 100},
        {"KEY_CUSTOM4", Keyboard, 67, false, true, true, 100},
        {"KEY_START", Keyboard, 27, false, true, true, 100},
        {"KEY_MODE", Keyboard, 19, false, true, true, 100},
        {"KEY_BACK", Keyboard, 8, false, true, true, 100},
        {"KEY_MENU_UP", Keyboard, 38, false, true, true, 100},
        {"KEY_MENU_DOWN", Keyboard, 40, false, true, true, 100},
        {"KEY_MENU_LEFT", Keyboard, 37, false, true, true, 100},
        {"KEY_MENU_RIGHT", Keyboard, 39, false, true, true, 100},
        {"MOUSE_DRAG_MOVE", Mouse, 0, false, false, false, 0},
        {"MOUSE_LEFTBUTTON", Mouse, 0x100002, false, true, true, 10},
        {"MOUSE_MIDDLEBUTTON", Mouse, 0x100006, false, true, true, 10},
        {"MOUSE_RIGHTBUTTON", Mouse, 0x100004, false, true, true, 10},
        {"GAMEPAD_MOVE", GamePad, 0, false, false, false, 0},
        {"GAMEPAD_MOVE_FORWARD", GamePad, 0x200003, true, true, true, 0},
        {"GAMEPAD_MOVE_BACKWARD", GamePad, 0x200004, true, true, true, 0},
        {"GAMEPAD_MOVE_LEFT", GamePad, 0x200005, true, true, true, 0},
        {"GAMEPAD_MOVE_RIGHT", GamePad, 0x200006, true, true, true, 0},
        {"GAMEPAD_JUMP", GamePad, 0x20000D, true, false, true, 0},
        {"GAMEPAD_CROUCH", GamePad, 0x20000B, true, true, true, 0},
        {"GAMEPAD_CRAWL", GamePad, 0x20000A, true, true, true, 0},
        {"GAMEPAD_BOOST", GamePad, 0x20000C, true, true, true, 0},
        {"GAMEPAD_AIM", GamePad, 0x20000A, true, true, true, 0},
        {"GAMEPAD_BUTTONA", GamePad, 0x20000E, false, true, true, 100},
        {"GAMEPAD_BUTTONB", GamePad, 0x20000F, false, true, true, 100},
        {"GAMEPAD_BUTTONX", GamePad, 0x200011, false, true, true, 100},
        {"GAMEPAD_BUTTONY", GamePad, 0x200012, false, true, true, 100},
        {"GAMEPAD_START", GamePad, 0x200007, false, true, true, 100},
        {"GAMEPAD_MODE", GamePad, 0x200008, false, true, true, 100},
        {"GAMEPAD_BACK", GamePad, 0x200009, false, true, true, 100},
        {"GAMEPAD_MENU_UP", GamePad, 0x200003, false, true, true, 100},
        {"GAMEPAD_MENU_DOWN", GamePad, 0x200004, false, true, true, 100},
        {"GAMEPAD_MENU_LEFT", GamePad, 0x200005, false, true, true, 100},
        {"GAMEPAD_MENU_RIGHT", GamePad, 0x200006, false, true, true, 100},
    };
    // Ties the length of the table to the number used in the loop, so a row added or lost stops
    // the build.
    static_assert(std::size(rows) == 46);
    ASSERT_EQ(Input->HotKeys()->Count(), 46);
    for (int i = 0; i < 46; ++i) {
        SCOPED_TRACE(rows[i].Name);
        TTavolinHotKeyItem* item = Input->HotKeys()->HotKey(i);
        // The controller's list, the character's lookup by kind and the reverse lookup must all
        // agree on the same item.
        EXPECT_EQ(item, Character->GetHotKey(static_cast<K>(i)));
        EXPECT_EQ(Character->GetHotKeyType(item), static_cast<K>(i));
        EXPECT_EQ(item->Name(), rows[i].Name);
        ASSERT_EQ(item->Combinations()->Count(), 1);
        EXPECT_EQ(item->Combinations()->Input(0)->Kind(), rows[i].Device);
        EXPECT_EQ(item->Combinations()->Input(0)->Code(), rows[i].Code);
        EXPECT_EQ(item->TriggerOnActivate(), rows[i].Act);
        EXPECT_EQ(item->TriggerOnDeactivate(), rows[i].Deact);
        EXPECT_EQ(item->Enabled(), rows[i].Enabled);
        EXPECT_EQ(item->LockTime(), rows[i].Lock);
        // Rows without an action (0, 21, 25) have no handler.
        EXPECT_EQ(item->OnTriggered.Assigned(), i != 0 && i != 21 && i != 25);
        if (item->OnTriggered.Assigned()) {
            EXPECT_EQ(item->OnTriggered.Target(), Character);
        }
    }
    // The handlers are members of the base class, so the expected events have to be bound through
    // a base pointer to compare equal.
    auto* base = static_cast<TTavolinCharacterController*>(Character);
    EXPECT_EQ(Character->GetHotKey(K::KeyboardMoveForward)->OnTriggered,
              TTavolinOnHotKeyTriggered::Bind<&TTavolinCharacterController::DoMoveForward>(base));
    EXPECT_EQ(Character->GetHotKey(K::GamePadAim)->OnTriggered,
              TTavolinOnHotKeyTriggered::Bind<&TTavolinCharacterController::DoAim>(base));
    // An item the character does not know, null included, gives the unknown kind instead of an
    // error.
    EXPECT_EQ(Character->GetHotKeyType(nullptr), K::UnknownHotKey);
    // The mouse handler polls as fast as it can, the others every 10 ms.
    EXPECT_EQ(Input->GetHandler(Mouse)->Sensitivity(), 0);
    EXPECT_EQ(Input->GetHandler(Keyboard)->Sensitivity(), 10);
    EXPECT_EQ(Input->OnMouseMove.Target(), Character);
    EXPECT_EQ(Input->OnGamePadFeedback.Target(), Character);
}

TEST_F(CharacterFixture, AStoredHotKeyIsReusedWithItsFurtherInputs) {
    TTavolinInputController* other = MakeInput();
    // One hot key of its own, and one whose name the binding uses but with Enter (13) as input and
    // a different release flag.
    TTavolinHotKeyItem* first = other->AddHotKey("MY_KEY");
    TTavolinHotKeyItem* jump = other->AddHotKey("KEY_JUMP");
    jump->AddInput(Keyboard, 13);
    jump->SetTriggerOnDeactivate(true);
    // Binding finds KEY_JUMP by its name and keeps the item and its place. The space bar (32) is
    // added behind the stored Enter, and the trigger flags are set back to the table's. 45 new
    // items and the two already there make 47.
    Character->SetInputController(other);
    EXPECT_EQ(Character->GetHotKey(K::KeyboardJump), jump);
    EXPECT_EQ(other->IndexOfHotKey(jump), 1);
    EXPECT_EQ(other->HotKeys()->HotKey(0), first);
    ASSERT_EQ(jump->Combinations()->Count(), 2);
    EXPECT_EQ(jump->Combinations()->Input(0)->Code(), 13);
    EXPECT_EQ(jump->Combinations()->Input(1)->Code(), 32);
    EXPECT_FALSE(jump->TriggerOnDeactivate());
    EXPECT_EQ(other->HotKeys()->Count(), 47);
    // The first controller holds none of them any more, nor the events.
    EXPECT_EQ(Input->HotKeys()->Count(), 0);
    EXPECT_FALSE(Input->OnMouseMove.Assigned());
    EXPECT_FALSE(Input->OnMouseDown.Assigned());
    EXPECT_FALSE(Input->OnGamePadFeedback.Assigned());
    // Binding again to the same controller keeps 46 of its own.
    Character->SetInputController(other);
    EXPECT_EQ(other->HotKeys()->Count(), 47);
    Character->SetInputController(nullptr);
    // Letting go removes all 46, even the KEY_JUMP that was there before the binding; only MY_KEY
    // stays.
    EXPECT_EQ(other->HotKeys()->Count(), 1);
    // TearDown frees only the fixture's own controller, so this one is freed here, after the
    // character has let go of it.
    Fw::FreeAndNil(other);
}

TEST_F(CharacterFixture, MatchingRunsTheLaterHotKeyOfEqualInput) {
    Character->OnAim = TOnCharacterControllerEvent::Bind<&TRecorder::State>(Rec.get());
    // The left stick pressed: crawl and aim share it; aim comes later.
    Press(GamePad, 0x20000A, Activated);
    EXPECT_TRUE(Character->States().Contains(S::fpAiming));
    EXPECT_FALSE(Character->States().Contains(S::fpCrawling));
    EXPECT_EQ(Rec->Count("state " + std::to_string(static_cast<int>(S::fpCrawling))), 0);
    EXPECT_EQ(Rec->Count("state " + std::to_string(static_cast<int>(S::fpAiming))), 1);
    Rec->Lines.clear();
    // Releasing D-pad up runs the menu action, not the move.
    Press(GamePad, 0x200003, Activated);
    // The press has its own lines; only those of the release matter now.
    Rec->Lines.clear();
    Press(GamePad, 0x200003, Deactivated);
    // The forward move is row 26 and the menu action row 42, with the same button. The later one
    // wins the release, so the move's release, which would have reported idle, never runs.
    EXPECT_TRUE(Rec->Has("navigate " + std::to_string(static_cast<int>(K::GamePadMenuUp))));
    EXPECT_FALSE(Rec->Has("idle"));
}

TEST_F(CharacterFixture, AQueuedMouseMoveRunsNothingOnceTheCharacterIsFreed) {
    // Queue a move from another thread as the mouse handler would, then free
    // the character.
    std::thread handler([this] { Input->DispatchMouseMessage(TTavolinMouseState::MouseMove, {}, {10.0f, 10.0f}, 0); });
    // Once the thread has ended the move is surely in the queue, so the character is freed between
    // queueing and running it.
    handler.join();
    Fw::FreeAndNil(Character);
    Camera = nullptr;  // went with the character, its child
    EXPECT_EQ(Input->HotKeys()->Count(), 0);
    EXPECT_FALSE(Input->OnMouseMove.Assigned());
    Fw::CheckSynchronize();  // runs the queued move: nothing is bound
}

TEST_F(CharacterFixture, FreedPartnersAreCleared) {
    Fw::TObjectPtr<TSoundSink> sink(Create<TSoundSink>(nullptr));
    Fw::TObjectPtr<TTavolinTriggerPointManager> points(Create<TTavolinTriggerPointManager>(nullptr));
    Character->SetAudioManagerController(sink.get());
    Character->SetTriggerPoints(points.get());
    // Both are freed while the character still refers to them; it has to notice and clear its
    // references, or the next step would use freed objects.
    sink.reset();
    points.reset();
    EXPECT_EQ(Character->AudioManagerController(), nullptr);
    EXPECT_EQ(Character->TriggerPoints(), nullptr);
    // Freeing the controller takes the hot keys with it, so the lookup must answer null rather
    // than an old item. The pointer is set to null as well, which keeps TearDown from freeing it
    // again.
    Fw::FreeAndNil(Input);
    EXPECT_EQ(Character->InputController(), nullptr);
    EXPECT_EQ(Character->GetHotKey(K::KeyboardJump), nullptr);
    Fw::FreeAndNil(Camera);
    EXPECT_EQ(Character->Camera(), nullptr);
    // Only a sound dispatcher is taken.
    Fw::TObjectPtr<Fw::TComponent> plain(Create<Fw::TComponent>(nullptr));
    // The refusal comes before anything is stored, so the reference is still null afterwards.
    EXPECT_THROW(Character->SetAudioManagerController(plain.get()), Fw::EInvalidCast);
    EXPECT_EQ(Character->AudioManagerController(), nullptr);
    // A walk with nothing attached still works.
    Character->DoMoveForward(nullptr, TTavolinHotKeyRaw::Create(), Activated);
    // One step at the normal speed of 0.25 along +z, without camera, input, sound or trigger
    // points.
    ExpectPoint(Character->Position()->Point(), {0.0f, 0.0f, 0.25f});
}

TEST_F(CharacterFixture, TheCameraHangsBelowTheCharacter) {
    EXPECT_EQ(Camera->Parent(), Character);
    // "Below" refers to the object tree. In space y grows downwards, so -4 puts the camera above
    // the character's origin.
    ExpectPoint(Camera->Position()->Point(), {0.0f, -4.0f, 0.0f});
    EXPECT_EQ(Camera->Target(), nullptr);
    Character->SetRotateAroundCenter(true);
    EXPECT_EQ(Camera->Target(), Character);
}

// --- values ----------------------------------------------------------------------------

TEST(CharacterValues, StatesAndTheirText) {
    Fw::TObjectPtr<TTavolinFirstPersonController> c(Create<TTavolinFirstPersonController>(nullptr));
    EXPECT_EQ(c->States(), States{S::fpIdle});
    c->SetStates({S::fpIdle, S::fpBoost});
    // Some states exclude each other. Crouching pushes out boost and leaves idle alone, and idle
    // and moving replace each other without touching crouching.
    c->AddState(S::fpCrouching);
    EXPECT_EQ(c->States(), (States{S::fpIdle, S::fpCrouching}));
    c->AddState(S::fpMoving);
    EXPECT_EQ(c->States(), (States{S::fpMoving, S::fpCrouching}));
    c->AddState(S::fpIdle);
    EXPECT_EQ(c->States(), (States{S::fpIdle, S::fpCrouching}));
    c->AddState(S::fpJumping);  // not exclusive
    EXPECT_EQ(c->States(), (States{S::fpIdle, S::fpCrouching, S::fpJumping}));
    c->RemoveState(S::fpCrouching);
    EXPECT_EQ(c->States(), (States{S::fpIdle, S::fpJumping}));

    using C = TTavolinCharacterController;
    EXPECT_EQ(C::GetStatesString({}), "[]");
    EXPECT_EQ(C::GetStatesString({S::fpMoving, S::fpIdle}), "[fpIdle,fpMoving]");
    EXPECT_EQ(C::GetStatesString({S::fpNavigation}), "[fpNavigation]");
    // Reading needs the brackets, skips blanks around a name and ignores names it does not know;
    // text without brackets or with only one gives an empty set.
    EXPECT_EQ(C::GetStatesValue("[fpJumping, fpAiming]"), (States{S::fpJumping, S::fpAiming}));
    EXPECT_EQ(C::GetStatesValue("fpJumping"), States{});
    EXPECT_EQ(C::GetStatesValue("[fpJumping,nonsense, ]"), States{S::fpJumping});
    EXPECT_EQ(C::GetStatesValue("[]"), States{});
    EXPECT_EQ(C::GetStatesValue("["), States{});
    // The lowest 17 bits all set: every one of these states must survive being written as text and
    // read back.
    const States all = States::FromBits((1u << 17) - 1);
    EXPECT_EQ(C::GetStatesValue(C::GetStatesString(all)), all);
}

TEST(CharacterValues, SettersClampAndLimit) {
    Fw::TObjectPtr<TTavolinFirstPersonController> c(Create<TTavolinFirstPersonController>(nullptr));
    EXPECT_EQ(c->Height(), 2.0f);
    EXPECT_TRUE(c->LockYAxis);
    EXPECT_EQ(c->ViewRotation(), (Fw::TPointF{-90.0f, 0.0f}));
    // Each setter pulls a value back into its range instead of refusing it: the speed reductions
    // stay within 0..1, the running boost within 1..1000.
    c->SetCrawlingSpeedReduction(2.0f);
    EXPECT_EQ(c->CrawlingSpeedReduction(), 1.0f);
    EXPECT_EQ(c->CrouchingSpeedReduction(), 0.75f);
    c->SetCrouchingSpeedReduction(-1.0f);
    EXPECT_EQ(c->CrouchingSpeedReduction(), 0.0f);
    c->SetRunningSpeedBoost(0.5f);
    EXPECT_EQ(c->RunningSpeedBoost(), 1.0f);
    c->SetRunningSpeedBoost(5000.0f);
    EXPECT_EQ(c->RunningSpeedBoost(), 1000.0f);
    c->SetJumpingHeight(500.0f);
    EXPECT_EQ(c->JumpingHeight(), 100.0f);
    // The end of the jump is the height times the jumping height, upwards and so negative: 2 x 100
    // gives -200.
    EXPECT_EQ(c->JumpingEndPos().Y, -200.0f);  // the animation follows
    c->SetCrouchingAnimationTime(11.0f);
    EXPECT_EQ(c->CrouchingAnimationTime(), 10.0f);
    EXPECT_EQ(c->CrouchAnimation()->Duration(), 10.0f);
    c->SetCharacterHeight(2000.0f);
    EXPECT_EQ(c->CharacterHeight(), 1000.0f);
    c->SetCameraXAngleLimit({-90.0f, 90.0f});
    // The two ends of a limit are clamped separately: ±45 for X and ±180 for Y. In the next case
    // -400 becomes -180 while the 10 stays.
    EXPECT_EQ(c->CameraXAngleLimit(), (Fw::TPointF{-45.0f, 45.0f}));
    c->SetCameraYAngleLimit({-400.0f, 10.0f});
    EXPECT_EQ(c->CameraYAngleLimit(), (Fw::TPointF{-180.0f, 10.0f}));
}

TEST(CharacterValues, ComputeRotationWrapsYawAndStopsPitch) {
    Fw::TObjectPtr<TTavolinFirstPersonController> c(Create<TTavolinFirstPersonController>(nullptr));
    struct TCase {
        // The result is start plus delta times factor: -90 + 20 x 0.075 = -88.5. The yaw wraps, so
        // 179 + 3 = 182 becomes -178, and exactly 180 is written as -180. The pitch does not wrap
        // but stops at 90, so 89 + 3 gives 90.
        Fw::TPointF Start, Delta;
        float Factor;
        Fw::TPointF Expected;
    };
    const TCase cases[] = {
        {{179.0f, 89.0f}, {3.0f, 3.0f}, 1.0f, {-178.0f, 90.0f}},
        {{-179.0f, -89.0f}, {-3.0f, -3.0f}, 1.0f, {178.0f, -90.0f}},
        {{-90.0f, 0.0f}, {20.0f, 0.0f}, 0.075f, {-88.5f, 0.0f}},
        {{0.0f, 10.0f}, {2.0f, -4.0f}, 0.5f, {1.0f, 8.0f}},
        {{180.0f, 0.0f}, {0.0f, 0.0f}, 1.0f, {-180.0f, 0.0f}},
    };
    for (const TCase& t : cases) {
        c->SetViewRotation(t.Start);
        const Fw::TPointF r = c->ComputeRotation(t.Delta, t.Factor);
        EXPECT_NEAR(r.X, t.Expected.X, 1e-4f);
        EXPECT_NEAR(r.Y, t.Expected.Y, 1e-4f);
    }
}

TEST(CharacterValues, CurrentSpeedFollowsTheStates) {
    Fw::TObjectPtr<TTavolinFirstPersonController> c(Create<TTavolinFirstPersonController>(nullptr));
    // The base speed is 0.25. Boost multiplies it by 1.75, crouching by 0.75 and crawling by 0.9;
    // crouching and crawling together multiply both. While jumping, boost has no effect.
    const std::pair<States, float> cases[] = {
        {{S::fpIdle}, 0.25f},
        {{S::fpBoost}, 0.4375f},
        {{S::fpCrouching}, 0.1875f},
        {{S::fpCrawling}, 0.225f},
        {{S::fpBoost, S::fpJumping}, 0.25f},
        {{S::fpCrouching, S::fpCrawling}, 0.25f * 0.75f * 0.9f},
    };
    for (const auto& [states, speed] : cases) {
        // Sets the whole group at once. Adding the states one by one would let them push each
        // other out.
        c->SetStates(states);
        EXPECT_NEAR(c->GetCurrentSpeed(), speed, 1e-6f) << TTavolinCharacterController::GetStatesString(states);
    }
}

TEST(CharacterValues, ApplyRotationTurnsTheCamera) {
    Fw::TObjectPtr<TTavolinFirstPersonController> c(Create<TTavolinFirstPersonController>(nullptr));
    Fw::TCamera* cam = Create<Fw::TCamera>(nullptr);
    c->SetCamera(cam);
    const std::pair<float, float> cases[] = {{0, 0}, {90, 0}, {-90, 30}, {45, -20}, {170, 45}, {-135, -45}};
    for (const auto& [yaw, pitch] : cases) {
        c->ApplyRotation({yaw, pitch});
        // Yaw turns about the y axis, starting from +z, and pitch tilts towards +y. With yaw 90
        // and pitch 0 the view is (1, 0, 0) and the left axis (0, 0, -1), which the walking test
        // relies on.
        const double psi = yaw * Pi / 180.0, theta = pitch * Pi / 180.0;
        const Fw::TMatrix3D m = cam->Quaternion().ToMatrix3D();
        // The rows of the matrix are the camera's axes: the third is the view direction, the first
        // points left.
        const Fw::TPoint3D dir = m.M[2].XYZ(), left = m.M[0].XYZ();
        EXPECT_NEAR(dir.X, std::cos(theta) * std::sin(psi), 1e-6);
        EXPECT_NEAR(dir.Y, std::sin(theta), 1e-6);
        EXPECT_NEAR(dir.Z, std::cos(theta) * std::cos(psi), 1e-6);
        EXPECT_NEAR(left.X, std::cos(psi), 1e-6);
        // The left axis never leaves the horizontal plane, so the view does not roll whatever the
        // pitch is.
        EXPECT_NEAR(left.Y, 0.0, 1e-6);
        EXPECT_NEAR(left.Z, -std::sin(psi), 1e-6);
    }
}

// --- actions -----------------------------------------------------------------------------

TEST_F(CharacterFixture, WalkingFollowsTheViewAndTheStates) {
    Fw::TObjectPtr<TSoundSink> sink(Create<TSoundSink>(nullptr));
    Character->SetAudioManagerController(sink.get());
    Fw::TDummy* body = Create<Fw::TDummy>(nullptr);
    body->AddObject(Character);  // the body is the movement target
    Character->ApplyRotation({90.0f, 30.0f});

    // The step is flattened and not stretched back to full length, so a pitch of 30 degrees
    // shortens it: 0.25 x cos 30 is about 0.217.
    Fire(K::KeyboardMoveForward, Activated);
    // Pitched: the horizontal part of the view, 0.25 along +x.
    ExpectPoint(body->Position()->Point(), {0.25f * std::cos(30.0f * float(Pi) / 180.0f), 0.0f, 0.0f}, 1e-5f);
    Character->ApplyRotation({90.0f, 0.0f});
    // Back to the origin, so the boosted step can be read off directly: 0.25 x 1.75 = 0.4375.
    body->Position()->SetPoint({0, 0, 0});
    Fire(K::KeyboardBoost, Activated);
    Fire(K::KeyboardMoveForward, Activated);
    ExpectPoint(body->Position()->Point(), {0.4375f, 0.0f, 0.0f});
    Fire(K::KeyboardBoost, Deactivated);
    // With boost released the step is 0.25 again: 0.4375 - 0.25 = 0.1875.
    Fire(K::KeyboardMoveBackward, Activated);
    ExpectPoint(body->Position()->Point(), {0.1875f, 0.0f, 0.0f});
    Fire(K::KeyboardMoveRight, Activated);  // the camera's left axis is (0, 0, -1)
    ExpectPoint(body->Position()->Point(), {0.1875f, 0.0f, -0.25f});
    // Releasing one movement key is enough to return to idle.
    Fire(K::KeyboardMoveForward, Deactivated);
    EXPECT_TRUE(Rec->Has("idle"));
    EXPECT_EQ(Character->States(), States{S::fpIdle});
    // Each step went to the sink, with the kind, fpMoving and the absolute position.
    ASSERT_EQ(sink->Entries.size(), 4u);
    EXPECT_EQ(sink->Entries[0].Kind, K::KeyboardMoveForward);
    EXPECT_EQ(sink->Entries[1].States, (States{S::fpMoving, S::fpBoost}));
    EXPECT_EQ(sink->Entries[3].Kind, K::KeyboardMoveRight);
    ExpectPoint(sink->Entries[3].Pos, {0.1875f, 0.0f, -0.25f});
    for (const auto& e : sink->Entries) EXPECT_TRUE(e.States.Contains(S::fpMoving));
    // Taken off the body first: freeing the body would free its children too, and TearDown still
    // has to free the character.
    Character->SetParent(nullptr);
    Fw::FreeAndNil(body);
}

TEST_F(CharacterFixture, JumpRisesAndComesBack) {
    Fire(K::KeyboardJump, Activated);
    EXPECT_TRUE(Character->States().Contains(S::fpJumping));
    // Walking while jumping goes at Speed again.
    Character->AddState(S::fpBoost);
    Character->AddState(S::fpJumping);
    EXPECT_EQ(Character->GetCurrentSpeed(), 0.25f);
    Character->RemoveState(S::fpBoost);
    // A second press within the jump starts nothing.
    Rec->Lines.clear();
    Fire(K::KeyboardJump, Activated);
    // The refused press raises no event at all, not even the general hot key one.
    EXPECT_TRUE(Rec->Lines.empty());
    float top = 0.0f;
    // 80 steps of 10 ms are an upper bound, so a jump that never ends fails the check below
    // instead of looping for ever.
    for (int i = 0; i < 80 && Character->States().Contains(S::fpJumping); ++i) {
        StepAnimations(1);
        // Up is negative, so the highest point is the smallest y.
        top = std::min(top, Character->Position()->Y());
    }
    EXPECT_FALSE(Character->States().Contains(S::fpJumping));
    EXPECT_NEAR(top, -4.0f, 0.05f);  // Height 2 x JumpingHeight 2, upwards
    EXPECT_NEAR(Character->Position()->Y(), 0.0f, 1e-5f);
    EXPECT_TRUE(Rec->Has("idle"));
}

TEST_F(CharacterFixture, CrouchTogglesOnReleaseAndRefusesWhatItMust) {
    Fire(K::KeyboardCrouch, Activated);
    EXPECT_EQ(Character->States(), States{S::fpIdle});  // pressing changes nothing
    Fire(K::KeyboardCrouch, Deactivated);
    EXPECT_TRUE(Character->States().Contains(S::fpCrouching));
    // 0.4 seconds are enough for the animation to end. Crouching shows as half the vertical scale.
    StepAnimations(40);
    EXPECT_NEAR(Character->Scale()->Y(), 0.5f, 1e-5f);
    // Crouched: no jump, no boost.
    Rec->Lines.clear();
    Fire(K::KeyboardJump, Activated);
    Fire(K::KeyboardBoost, Activated);
    // Refused actions raise nothing, so an empty record covers the jump and the boost together.
    EXPECT_TRUE(Rec->Lines.empty());
    EXPECT_FALSE(Character->States().Contains(S::fpBoost));
    // Stand up.
    Fire(K::KeyboardCrouch, Activated);
    Fire(K::KeyboardCrouch, Deactivated);
    EXPECT_FALSE(Character->States().Contains(S::fpCrouching));
    StepAnimations(40);
    EXPECT_NEAR(Character->Scale()->Y(), 1.0f, 1e-5f);
    // Boosting: no crouching.
    Fire(K::KeyboardBoost, Activated);
    Fire(K::KeyboardCrouch, Deactivated);
    EXPECT_FALSE(Character->States().Contains(S::fpCrouching));
}

TEST_F(CharacterFixture, StartTerminatesOnlyWithTheDefaultBehaviour) {
    // The terminated flag belongs to the whole process. It is cleared before the test, so an old
    // value cannot mislead it, and again at the end, so that later tests do not see the
    // application as closing.
    Fw::Application().ResetTerminated();
    Character->UseDefaultBehaviour = false;
    Fire(K::KeyboardStart, Deactivated);
    EXPECT_FALSE(Fw::Application().Terminated());
    EXPECT_TRUE(Rec->Has("state " + std::to_string(static_cast<int>(S::fpStart)) + " up"));
    // 14 is the start key's place in the binding table. The event sees fpStart among the states
    // while the action runs.
    EXPECT_TRUE(Rec->Has("hotkey 14 [fpIdle,fpStart] up"));
    Character->UseDefaultBehaviour = true;
    Fire(K::KeyboardStart, Deactivated);
    EXPECT_TRUE(Fw::Application().Terminated());
    Fw::Application().ResetTerminated();
}

TEST_F(CharacterFixture, CustomActionsAndClicksKeepTheStates) {
    Fire(K::KeyboardCustomAction1, Deactivated);
    // The custom action state is there while the event runs and gone afterwards, as the next check
    // shows.
    EXPECT_TRUE(Rec->Has("custom 10 [fpIdle,fpCustomAction]"));
    EXPECT_EQ(Character->States(), States{S::fpIdle});
    // Without a kind, nothing at all.
    Rec->Lines.clear();
    // A null item has the unknown kind, and both actions end there without raising an event.
    Character->DoCustomAction(nullptr, TTavolinHotKeyRaw::Create(), Deactivated);
    Character->DoClick(nullptr, TTavolinHotKeyRaw::Create(), Deactivated);
    EXPECT_TRUE(Rec->Lines.empty());
    Character->Push(true);
    EXPECT_TRUE(Character->States().Contains(S::fpPushing));
    // Pulling and pushing exclude each other, so the second call ends the first.
    Character->Pull(true);
    EXPECT_FALSE(Character->States().Contains(S::fpPushing));
    EXPECT_TRUE(Character->States().Contains(S::fpPulling));
}

TEST_F(CharacterFixture, APointAheadFiresOnTriggerPoint) {
    Fw::TObjectPtr<TTavolinTriggerPointManager> points(Create<TTavolinTriggerPointManager>(nullptr));
    // Crouched to half height, the camera hangs at (0, -2, 0); it looks
    // along +y, an axis the scale halves: the view direction must still be a
    // unit vector to meet the point 3 units ahead.
    points->AddTriggerPoint("ahead", {0.0f, 1.0f, 0.0f}, 0.5f, 5.0f);
    // Three units from the camera as well, but on the other side, so only the view direction can
    // tell it from the point ahead.
    points->AddTriggerPoint("behind", {0.0f, -5.0f, 0.0f}, 0.5f, 5.0f);
    Character->SetTriggerPoints(points.get());
    Character->Scale()->SetY(0.5f);
    // A pitch of 90 turns the view to (0, 1, 0), exactly along the scaled axis.
    Character->ApplyRotation({0.0f, 90.0f});
    Fire(K::KeyboardMoveForward, Activated);
    EXPECT_TRUE(Rec->Has("point ahead"));
    EXPECT_FALSE(Rec->Has("point behind"));
    // A disabled manager is not asked.
    Rec->Lines.clear();
    points->SetEnabled(false);
    // Asks directly, without a step, so nothing but the disabled manager can be what keeps the
    // record empty.
    Character->CheckTriggerPoints();
    EXPECT_TRUE(Rec->Lines.empty());
}

TEST_F(CharacterFixture, AJumpWithoutDefaultMovementAnimatesTagFloat) {
    // With the default movement off the jump is computed but not applied: the animation writes to
    // TagFloat, and the position stays for the program to set.
    Character->UseDefaultMovement = false;
    Character->Position()->SetY(1.0f);
    Fire(K::KeyboardJump, Activated);
    ASSERT_NE(Character->JumpAnimation(), nullptr);
    EXPECT_EQ(Character->JumpAnimation()->Parent(), Character);
    EXPECT_EQ(Character->JumpingStartPos().Y, 1.0f);
    // The jump starts from the present height and rises by 4, so it goes from 1 to -3.
    EXPECT_EQ(Character->JumpingEndPos().Y, -3.0f);
    StepAnimations(25);  // up to the top
    EXPECT_NEAR(Character->TagFloat(), -3.0f, 0.05f);
    EXPECT_EQ(Character->Position()->Y(), 1.0f);
    // 65 steps, or 0.65 seconds, cover the whole way up and back, and the value returns to where
    // it began.
    StepAnimations(40);
    EXPECT_FALSE(Character->States().Contains(S::fpJumping));
    EXPECT_NEAR(Character->TagFloat(), 1.0f, 1e-5f);
}

TEST_F(CharacterFixture, AJumpAnimationFreedWithItsTargetIsMadeAgain) {
    Fw::TDummy* body = Create<Fw::TDummy>(nullptr);
    body->AddObject(Character);
    Fire(K::KeyboardJump, Activated);
    ASSERT_NE(Character->JumpAnimation(), nullptr);
    // The animation hangs under the object it moves, here the body, and so will be freed along
    // with it.
    EXPECT_EQ(Character->JumpAnimation()->Parent(), body);
    StepAnimations(5);
    // The body goes, and the animation under it.
    body->RemoveObject(Character);
    Fw::FreeAndNil(body);
    EXPECT_EQ(Character->JumpAnimation(), nullptr);
    // An animation that is gone can no longer report its end, so losing it must also end the jump;
    // otherwise every later jump would be refused.
    EXPECT_FALSE(Character->States().Contains(S::fpJumping));
    // Steps the timer once more to show that nothing still refers to the freed animation.
    StepAnimations(5);
    // The next jump makes it again, under the character itself.
    Fire(K::KeyboardJump, Activated);
    ASSERT_NE(Character->JumpAnimation(), nullptr);
    EXPECT_EQ(Character->JumpAnimation()->Parent(), Character);
    StepAnimations(80);
    EXPECT_FALSE(Character->States().Contains(S::fpJumping));
}

TEST_F(CharacterFixture, ShowCursorTakesOneStepOfItsOwn) {
    // The display count is shared by the whole process, so the test compares against its value at
    // the start.
    const int start = Platform::Input::CursorDisplayCount();
    Character->SetShowCursor(false);
    Character->SetShowCursor(false);
    // Hiding twice lowers the count by one only. A second step down would leave the cursor hidden
    // after a single show.
    EXPECT_EQ(Platform::Input::CursorDisplayCount(), start - 1);
    Character->SetInputController(Input);  // binding again keeps the wish
    EXPECT_EQ(Platform::Input::CursorDisplayCount(), start - 1);
    Character->SetShowCursor(true);
    Character->SetShowCursor(true);
    EXPECT_EQ(Platform::Input::CursorDisplayCount(), start);
    Character->SetShowCursor(false);
    // Both pointers become null, so TearDown does not free them a second time.
    Fw::FreeAndNil(Camera);
    Fw::FreeAndNil(Character);  // freed, it gives its step back
    EXPECT_EQ(Platform::Input::CursorDisplayCount(), start);
}

// --- mouse look, drag movement and thumb sticks ---------------------------------------------

class MouseLook : public CharacterFixture {
protected:
    void SetUp() override {
        CharacterFixture::SetUp();
        Form.reset(Create<Fw::TForm>(nullptr));
        // With the form at (100, 50) and a client area of 1280 x 768, the centre on the screen is
        // (100 + 640, 50 + 384) = (740, 434), the constant C below.
        Form->SetLeft(100);
        Form->SetTop(50);
        Form->SetClientSize(1280, 768);
        Fw::Application().SetMainForm(Form.get());
        // Not placed on the form: it draws nothing, and its rectangle is the
        // form's client area from (0, 0).
        Viewport = Create<TTavolinViewport>(Form.get());
        Viewport->SetRendererType(TRendererType::LegacyRenderer);
        Viewport->SetBounds(0, 0, 1280, 768);
        Viewport->AddObject(Character);
        // The quiet handler stands in for the real mouse; its Moves list shows each time the view
        // wanted the pointer elsewhere.
        Pointer = dynamic_cast<TQuietMouse*>(Input->GetHandler(Mouse));
    }
    void TearDown() override {
        // The form owns the viewport and would take the character with it, which the base TearDown
        // frees. So the character leaves first, and the application forgets the form before it
        // goes.
        Viewport->RemoveObject(Character);
        Fw::Application().SetMainForm(nullptr);
        Form.reset();
        CharacterFixture::TearDown();
    }
    void Move(float AX, float AY, TTavolinMouseStates AStates = {}) {
        // Calls the bound event directly, as if the controller had heard the mouse; AX and AY are
        // screen coordinates.
        Input->OnMouseMove(Input, AStates, {AX, AY});
    }
    Fw::TObjectPtr<Fw::TForm> Form;
    TTavolinViewport* Viewport = nullptr;
    TQuietMouse* Pointer = nullptr;
    const Fw::TPointF C{740.0f, 434.0f};
};

TEST_F(MouseLook, TheMouseTurnsTheViewAndStaysNearTheCentre) {
    ASSERT_NE(Pointer, nullptr);
    // The fixture's camera looks along +z: the view starts there.
    Move(C.X, C.Y);  // first move: recorded only
    EXPECT_EQ(Character->ViewRotation(), (Fw::TPointF{0.0f, 0.0f}));
    EXPECT_EQ(Character->LastPointerPosition(), C);
    Move(C.X + 20.0f, C.Y);
    // A pointer step of 20 turns the view by 1.5 degrees, or 0.075 for each unit.
    EXPECT_NEAR(Character->ViewRotation().X, 1.5f, 1e-4f);
    Move(C.X + 300.0f, C.Y);  // beyond 0.45 x 640: back to the centre, no turn
    EXPECT_NEAR(Character->ViewRotation().X, 1.5f, 1e-4f);
    // The border is 288 from the centre and the move went 300, so the pointer was sent back once.
    // The centre also becomes the last position, so the jump back is not taken for a turn.
    ASSERT_EQ(Pointer->Moves.size(), 1u);
    EXPECT_EQ(Pointer->Moves[0].X, 740);
    EXPECT_EQ(Pointer->Moves[0].Y, 434);
    EXPECT_EQ(Character->LastPointerPosition(), C);
    Move(C.X, C.Y + 40.0f);  // down: the pitch value grows
    EXPECT_NEAR(Character->ViewRotation().Y, 3.0f, 1e-4f);

    // Sideways turning is off: the 40 to the right must leave the yaw at 1.5.
    Character->MoveSideways = false;
    Move(C.X + 40.0f, C.Y + 40.0f);
    EXPECT_NEAR(Character->ViewRotation().X, 1.5f, 1e-4f);
    Character->MoveSideways = true;

    // Drag mode: turns only while the right button is held.
    Character->RotationDragMode = true;
    // The move says the button is down, but no press was heard, so it turns nothing and is only
    // remembered as the last position.
    Move(C.X, C.Y, {TTavolinMouseState::RButtonDown});
    EXPECT_NEAR(Character->ViewRotation().X, 1.5f, 1e-4f);
    Input->OnMouseDown(Input, {TTavolinMouseState::RButtonDown}, C);
    // After a real press the same kind of move turns by another 1.5, which makes 3.
    Move(C.X + 20.0f, C.Y, {TTavolinMouseState::RButtonDown});
    EXPECT_NEAR(Character->ViewRotation().X, 3.0f, 1e-4f);
    // The press is still recorded, but this move no longer carries the button, and that alone
    // stops the turning.
    Move(C.X + 40.0f, C.Y, {});
    EXPECT_NEAR(Character->ViewRotation().X, 3.0f, 1e-4f);
    Input->OnMouseUp(Input, {}, C);
    EXPECT_FALSE(Character->MouseIsDown());
}

// A camera given to the controller brings where it looks: the view rotation
// takes its yaw and pitch, so the first turn moves the view by the
// pointer's step instead of jumping to the rotation kept before.
TEST_F(MouseLook, TheFirstTurnStartsFromWhereTheCameraLooks) {
    constexpr float DegToRad = static_cast<float>(Pi / 180.0);
    // The angles are radians, and the pitch has the opposite sign: -10 here reads as a view
    // rotation of +10.
    Camera->SetQuaternion(Fw::TQuaternion3D::CreateYawPitchRoll(30.0f * DegToRad, -10.0f * DegToRad, 0.0f));
    // The same camera is given again because its direction is read when it is set; turning it
    // afterwards would go unnoticed.
    Character->SetCamera(Camera);
    EXPECT_NEAR(Character->ViewRotation().X, 30.0f, 1e-4f);
    EXPECT_NEAR(Character->ViewRotation().Y, 10.0f, 1e-4f);
    const Fw::TPoint3D before = Camera->Quaternion().ToMatrix3D().M[2].XYZ();

    Move(C.X, C.Y);
    Move(C.X + 20.0f, C.Y);
    // 30 + 20 x 0.075 = 31.5. Starting from a rotation kept from before would give a quite
    // different value.
    EXPECT_NEAR(Character->ViewRotation().X, 31.5f, 1e-4f);
    EXPECT_NEAR(Character->ViewRotation().Y, 10.0f, 1e-4f);
    const Fw::TPoint3D after = Camera->Quaternion().ToMatrix3D().M[2].XYZ();
    // The angle between the two view directions. Rounding can push their product slightly above 1,
    // where acos has no result, hence the clamp.
    const double turned = std::acos(std::clamp(static_cast<double>(before.X * after.X + before.Y * after.Y +
                                                                   before.Z * after.Z),
                                               -1.0, 1.0)) * 180.0 / Pi;
    // At a pitch of 10 degrees the view runs along a smaller circle, so 1.5 degrees of yaw turn it
    // by only 1.5 x cos 10, about 1.48.
    EXPECT_NEAR(turned, 1.5 * std::cos(10.0 * Pi / 180.0), 0.01);
}

TEST_F(MouseLook, DraggingWalksAndTheYAxisCanBeInverted) {
    Character->SetMovementDragMode(true);
    // Turning drag movement on switches the default movement off.
    EXPECT_FALSE(Character->UseDefaultMovement);
    Character->MouseControllerSpeed = 0.0f;  // no turning on the way
    // With yaw and pitch at 0 forward is exactly +z, so the Z position alone shows each step.
    Character->SetViewRotation({0.0f, 0.0f});
    Character->ApplyRotation({0.0f, 0.0f});
    Input->OnMouseDown(Input, {TTavolinMouseState::LButtonDown}, C);
    Move(C.X, C.Y - 10.0f, {TTavolinMouseState::LButtonDown});  // measured from the centre
    Move(C.X, C.Y - 20.0f, {TTavolinMouseState::LButtonDown});  // up: forward
    // The first step (from the centre, upwards on screen) went back 0.25, the
    // second forward 0.25.
    EXPECT_NEAR(Character->Position()->Z(), 0.0f, 1e-5f);
    Character->InvertMovementDragModeYAxis = true;
    Move(C.X, C.Y - 30.0f, {TTavolinMouseState::LButtonDown});  // up, inverted: backward
    // Inverting affects only the moves that follow it: from 0 the same upward drag now takes one
    // step of 0.25 back.
    EXPECT_NEAR(Character->Position()->Z(), -0.25f, 1e-5f);
}

TEST_F(MouseLook, ThumbSticksWalkAndTurnInTimeStampOrder) {
    Fw::TObjectPtr<TSoundSink> sink(Create<TSoundSink>(nullptr));
    Character->SetAudioManagerController(sink.get());
    Character->ApplyRotation({0.0f, 0.0f});
    // Code 0x200030 is the left stick and the last argument the time stamp. Pushed fully forward
    // it walks 0.1875, three quarters of the normal step.
    Input->OnGamePadFeedback(Input, 0x200030, {}, {0.0f, 1.0f}, 100);
    ExpectPoint(Character->Position()->Point(), {0.0f, 0.0f, 0.1875f});
    Input->OnGamePadFeedback(Input, 0x200030, {}, {0.0f, 1.0f}, 100);  // equal: handled
    ExpectPoint(Character->Position()->Point(), {0.0f, 0.0f, 0.375f});
    Input->OnGamePadFeedback(Input, 0x200030, {}, {0.0f, 1.0f}, 50);  // older: ignored
    ExpectPoint(Character->Position()->Point(), {0.0f, 0.0f, 0.375f});
    // Only the two accepted messages were heard; the older one made neither a step nor a sound.
    ASSERT_EQ(sink->Entries.size(), 2u);
    EXPECT_EQ(sink->Entries[0].Kind, K::GamePadMove);
    Input->OnGamePadFeedback(Input, 0x200030, {}, {0.0f, 0.0f}, 120);  // at rest
    EXPECT_TRUE(Rec->Has("idle"));

    Character->SetViewRotation({0.0f, 0.0f});
    // The right stick keeps a time stamp of its own: 100 is accepted here although the left one
    // has already reached 120.
    Input->OnGamePadFeedback(Input, 0x200031, {}, {0.0f, 32767.0f / 32768.0f}, 100);
    // A full push turns by 5 degrees for each message, and pushing up lowers the pitch value.
    EXPECT_NEAR(Character->ViewRotation().Y, -5.0f * 32767.0f / 32768.0f, 1e-5f);
    Input->OnGamePadFeedback(Input, 0x200031, {}, {1.0f, 0.0f}, 90);  // older: ignored
    EXPECT_NEAR(Character->ViewRotation().X, 0.0f, 1e-6f);
}

// --- stored form ----------------------------------------------------------------------------

TEST(CharacterStreaming, AStoredPlayerReadsBindsAndWritesBackEqual) {
    Fw::TObjectPtr<Fw::TFmxObject> form(Create<Fw::TFmxObject>(nullptr));
    // Each part needs a name: references between components are stored by name, and the copy is
    // searched by name below.
    form->SetName("Form1");
    auto* input = Create<TTavolinInputController>(form.get());
    input->SetName("Input1");
    auto* points = Create<TTavolinTriggerPointManager>(form.get());
    points->SetName("Points1");
    auto* player = Create<TTavolinFirstPersonController>(form.get());
    player->SetName("Player1");
    player->SetParent(form.get());
    auto* camera = Create<Fw::TCamera>(form.get());
    camera->SetName("Camera1");
    player->SetCamera(camera);
    player->SetTriggerPoints(points);
    // Binding puts the 46 hot keys into the controller, so they are stored with it, and the copy
    // has to recognise them when it is read.
    player->SetInputController(input);
    player->SetCameraXAngleLimit({-30.0f, 40.0f});
    player->Speed = 0.5f;
    player->SetShowCursor(false);
    ASSERT_EQ(input->HotKeys()->Count(), 46);

    const std::string text = Fw::WriteComponentToText(form.get());
    Fw::TObjectPtr<Fw::TComponent> copy(Fw::CreateComponentFromText(text, nullptr));
    auto* p = dynamic_cast<TTavolinFirstPersonController*>(copy->FindComponent("Player1"));
    auto* i = dynamic_cast<TTavolinInputController*>(copy->FindComponent("Input1"));
    auto* c = dynamic_cast<Fw::TCamera*>(copy->FindComponent("Camera1"));
    ASSERT_NE(p, nullptr);
    ASSERT_NE(i, nullptr);
    ASSERT_NE(c, nullptr);
    // The references must lead to the copies and not back to the originals, which are still alive.
    EXPECT_EQ(p->InputController(), i);
    EXPECT_EQ(p->Camera(), c);
    EXPECT_EQ(c->Parent(), p);
    ExpectPoint(c->Position()->Point(), {0.0f, -4.0f, 0.0f});
    EXPECT_EQ(p->TriggerPoints(), copy->FindComponent("Points1"));
    // The stored hot keys are bound again, not doubled.
    ASSERT_EQ(i->HotKeys()->Count(), 46);
    // Row 5 of the binding table is the jump key. A single combination shows that the space bar
    // was not added a second time to the stored one.
    EXPECT_EQ(p->GetHotKey(K::KeyboardJump), i->HotKeys()->HotKey(5));
    EXPECT_EQ(i->HotKeys()->HotKey(5)->Combinations()->Count(), 1);
    EXPECT_EQ(i->HotKeys()->HotKey(5)->OnTriggered.Target(), p);
    EXPECT_EQ(p->CameraXAngleLimit(), (Fw::TPointF{-30.0f, 40.0f}));
    EXPECT_EQ(p->Speed, 0.5f);
    EXPECT_FALSE(p->ShowCursor());
    EXPECT_EQ(p->Height(), 2.0f);
    EXPECT_TRUE(p->LockYAxis);
    // The animations are not stored.
    EXPECT_EQ(text.find("TFloatAnimation"), std::string::npos);
    // Writing the copy must give the same text, so neither reading nor binding again may change or
    // add any stored value.
    EXPECT_EQ(Fw::WriteComponentToText(copy.get()), text);
}

// --- end to end over the input hub ------------------------------------------------------------

namespace {

// Runs queued calls for the whole time, whatever happens, to show that nothing more arrives;
// PumpUntil() is for things that are expected to come.
void PumpFor(int AMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(AMs);
    while (std::chrono::steady_clock::now() < end) Fw::CheckSynchronize(5);
}

template <typename P>
bool PumpUntil(P APred, int AMs = TavolinTest::EventWaitMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(AMs);
    // The condition is asked before the deadline, so success in the last round still counts. Time
    // is the real clock here, since the threads of these tests really run.
    while (!APred()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        Fw::CheckSynchronize(5);
    }
    return true;
}

}  // namespace

TEST(CharacterEndToEnd, HoldingWWalksUntilReleased) {
    using namespace Platform::Input;
    // The input hub is shared by the whole process; keys or hooks left from another test would
    // spoil this one. It is cleared again at the end.
    ResetState();
    Fw::TObjectPtr<TTavolinInputController> input(Create<TTavolinInputController>(nullptr));
    // Limited to the keyboard before it is enabled, so no mouse or game-pad input can take part.
    input->SetSupported(TTavolinInputDeviceTypes{Keyboard});
    Fw::TObjectPtr<TTavolinFirstPersonController> player(Create<TTavolinFirstPersonController>(nullptr));
    player->SetInputController(input.get());
    TRecorder rec;
    player->OnIdle = TOnCharacterControllerEvent::Bind<&TRecorder::Idle>(&rec);
    input->SetEnabled(true);
    // Waits for the keyboard handler's hook. A key posted before it is installed would be heard by
    // nobody.
    ASSERT_TRUE(PumpUntil([] { return InstalledHooks(THookKind::Keyboard) == 1; }));

    // Held for five steps or more, however long a busy machine takes for them.
    Post(TInputRecord::Key(WM_KEYDOWN, 87));
    ASSERT_TRUE(PumpUntil([&] { return player->Position()->Z() >= 5 * 0.25f - 1e-4f; }));
    Post(TInputRecord::Key(WM_KEYUP, 87));
    ASSERT_TRUE(PumpUntil([&] { return rec.Has("idle"); }));
    // Leaves time for steps that should no longer come, and a second idle would show up as well.
    PumpFor(100);
    // Once the controller is off and the queue has been run, the position no longer changes and
    // can be read.
    input->SetEnabled(false);
    Fw::CheckSynchronize();
    const float z = player->Position()->Z();
    const float steps = z / 0.25f;
    EXPECT_GE(steps, 5.0f);
    // The distance must be a whole number of 0.25 steps; a fraction would mean a step of a
    // different size.
    EXPECT_NEAR(steps, std::round(steps), 1e-4f);
    EXPECT_EQ(rec.Count("idle"), 1);
    // The player goes first, while the controller it is bound to still exists. It is also gone
    // before the recorder, a local that its idle event points to.
    player.reset();
    input.reset();
    Fw::CheckSynchronize();
    ResetState();
}

TEST(CharacterEndToEnd, AVirtualPadsSticksWalkAndTurn) {
    bool started = false;
    {
        // The lock covers only the start of the subsystem and is let go before the controller
        // comes up, so its pad handler can take it.
        std::lock_guard lock(Platform::Input::SdlSubsystemLock());
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        started = SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0;
    }
    ASSERT_TRUE(started) << SDL_GetError();
    SDL_VirtualJoystickDesc desc;
    SDL_zero(desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.name = "virtual pad";
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    SDL_Joystick* pad = index >= 0 ? SDL_JoystickOpen(index) : nullptr;
    ASSERT_NE(pad, nullptr) << SDL_GetError();
    // Kept for the end of the test, since the device index may have moved by then and the id has
    // not.
    const SDL_JoystickID instance = SDL_JoystickInstanceID(pad);
    // At 0 the triggers would read as half pulled; the bottom of the range is their rest.
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);

    Fw::TObjectPtr<TTavolinInputController> input(Create<TTavolinInputController>(nullptr));
    input->SetSupported(TTavolinInputDeviceTypes{GamePad});
    Fw::TObjectPtr<TTavolinFirstPersonController> player(Create<TTavolinFirstPersonController>(nullptr));
    Fw::TCamera* camera = Create<Fw::TCamera>(nullptr);
    player->SetCamera(camera);
    player->SetInputController(input.get());
    // The camera looks along +z (the right stick at rest applies the view
    // rotation on every poll).
    player->SetViewRotation({0.0f, 0.0f});
    player->ApplyRotation({0.0f, 0.0f});
    input->SetEnabled(true);

    // The left stick pushed up walks forward in steps of 0.1875.
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTY, -32768);
    EXPECT_TRUE(PumpUntil([&] { return player->Position()->Z() >= 0.5f; }));
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTY, 0);
    // Two polls of the pad later, with what they handed over run, the
    // stick's rest has been seen (however late a busy machine polls).
    TTavolinInputHandler* padHandler = input->GetHandler(GamePad);
    const auto settle = [&] {
        const std::int64_t polls = padHandler->PollCount();
        // A poll already under way may have read the stick before it moved, so one more poll is
        // not enough; the second surely began afterwards.
        EXPECT_TRUE(PumpUntil([&] { return padHandler->PollCount() >= polls + 2; }));
        PumpFor(20);
    };
    settle();
    const float z = player->Position()->Z();
    // However many polls it took, the distance is a whole number of 0.1875 steps, all of them at
    // full deflection.
    EXPECT_NEAR(z / 0.1875f, std::round(z / 0.1875f), 1e-3f);
    EXPECT_NEAR(player->Position()->X(), 0.0f, 1e-5f);
    settle();
    // Compared exactly: a stick at rest must add nothing at all.
    EXPECT_EQ(player->Position()->Z(), z);  // at rest: no more steps

    // The right stick pushed right turns the yaw.
    const float yaw = player->ViewRotation().X;
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_RIGHTX, 32767);
    // A full push gives just under 5 degrees a poll, so passing 10 takes at least three polls that
    // all turn the same way.
    EXPECT_TRUE(PumpUntil([&] { return player->ViewRotation().X > yaw + 10.0f; }));
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_RIGHTX, 0);

    // The controller and its pad thread are shut down before the pad is closed and detached, so no
    // disconnect plays into the test.
    input->SetEnabled(false);
    Fw::CheckSynchronize();
    player.reset();
    input.reset();
    Fw::CheckSynchronize();
    SDL_JoystickClose(pad);
    // Holds the device list still while the pad is looked up by its id and removed.
    SDL_LockJoysticks();
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
        if (SDL_JoystickGetDeviceInstanceID(i) == instance) SDL_JoystickDetachVirtual(i);
    SDL_UnlockJoysticks();
    std::lock_guard lock(Platform::Input::SdlSubsystemLock());
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
}

// Handlers that free, reached from the engine's own calls: every call that
// runs a handler of a character, a trigger point, a camera controller, a
// frame, a ray cast, a copy, a sound, a material behaviour, a dialogue or an
// inventory, with a handler that frees each victim (the component the call
// belongs to, its parent, its owner, what dispatched it). The call reads
// nothing freed (the sanitizer build checks), runs no more of its handlers
// once the component it belongs to went, answers nothing freed, and the
// victim is gone once it returns.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "framework/controls3d/Objects3D.h"
#include "framework/forms/Forms.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/Threads.h"
#include "lib/Tavolin.Modules.h"
#include "lib/audio/Tavolin.Audio.FMOD.h"
#include "lib/audio/Tavolin.Controller.Input.AudioManager.h"
#include "lib/context/Tavolin.Context.GLES.Linux.h"
#include "lib/gameplay/Tavolin.Utils.Dialogue.System.h"
#include "lib/gameplay/Tavolin.UI.Inventory.h"
#include "lib/gameplay/Tavolin.Utils.Inventory.h"
#include "lib/input/Tavolin.Controller.Input.FirstPerson.h"
#include "lib/input/Tavolin.Controller.Input.TriggerPoints.h"
#include "lib/materials/Tavolin.Material.Behaviours.h"
#include "lib/materials/Tavolin.Material.Default.h"
#include "lib/rendering/Tavolin.Controller.Passes.CustomBlur.h"
#include "lib/rendering/Tavolin.Viewport.h"
#include "lib/scene/Tavolin.Camera.Controller.h"
#include "lib/scene/Tavolin.Camera.h"
#include "lib/scene/Tavolin.Model.h"
#include "lib/scene/Tavolin.Cube.h"
#include "lib/scene/Tavolin.Utils.Duplication.h"
#include "FreeingRows.h"
#include "support/Deadline.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace EngineFreeingHandlersTestFile {

namespace {

using namespace Tavolin;
using Fw::Create;
using K = TTavolinCharacterControllerHotKey;
using S = TTavolinCharacterControllerState;
constexpr auto Activated = TTavolinInputMode::Activated;
constexpr auto Deactivated = TTavolinInputMode::Deactivated;

// Hears of the end of the components it watches (linked by FreeNotification).
class TWatcher : public Fw::TComponent {
public:
    // Has no owner: it is a plain member of the fixture, so its lifetime is C++ scope and no
    // component may free it.
    TWatcher() : Fw::TComponent(nullptr) {}
    void Watch(Fw::TComponent* AComponent) { AComponent->FreeNotification(this); }
    // Compares addresses and reads nothing through the pointer, so it can be asked about a
    // component that has already been freed. The cases rely on this to test their raw pointers.
    bool Gone(const Fw::TComponent* AComponent) const {
        return std::find(FGone.begin(), FGone.end(), AComponent) != FGone.end();
    }
    // The base class handles the notice first, then an opRemove is recorded. A component appears
    // here once its destruction has been announced, which is what the rows mean by the victim
    // being gone.
    void Notification(Fw::TComponent* AComponent, Fw::TOperation AOperation) override {
        Fw::TComponent::Notification(AComponent, AOperation);
        if (AOperation == Fw::TOperation::opRemove) FGone.push_back(AComponent);
    }

private:
    std::vector<const Fw::TComponent*> FGone;
};

// The handlers of a case. The event the case picks frees the victim (once);
// every other event bound here only counts, so that a case tells whether
// the call ran more of them after the free.
class THandler : public Fw::TObject {
public:
    // Set by the case once it knows its victim. While it is empty, a freeing event only marks
    // Freed.
    std::function<void()> Free;
    bool Freed = false;
    // Events that came after Freed was set, including those raised while the victim is being
    // destroyed. A row expecting 0 says that the call stopped raising events as soon as its
    // component went.
    int After = 0;

    // An event of type E that frees the victim, or one that counts.
    template <typename E>
    E Frees() {
        // The null pointer is only a tag: its type lets Bind deduce the argument types of the
        // event from E. It is never dereferenced.
        return Bind(static_cast<E*>(nullptr), true);
    }
    template <typename E>
    E Counts() {
        return Bind(static_cast<E*>(nullptr), false);
    }

private:
    void Hit(bool AFrees) {
        // Checked before AFrees, so a second arrival of the freeing event is counted like any
        // other and cannot free the victim twice. An event that comes before the free leaves no
        // trace at all.
        if (Freed) {
            ++After;
            return;
        }
        if (!AFrees) return;
        // Set before Free runs, because freeing may itself raise bound events. Those nested events
        // then find Freed true and end up in After.
        Freed = true;
        if (Free) Free();
    }
    template <typename... A>
    void FreeOn(A...) {
        Hit(true);
    }
    template <typename... A>
    void CountOn(A...) {
        Hit(false);
    }
    // Deduces the argument pack from the tag and picks the instance of FreeOn or CountOn with that
    // same signature, which lets one class serve events of many shapes. The event holds a pointer
    // to this handler, so the handler must outlive whatever can still raise it.
    template <typename... A>
    Fw::TEvent<A...> Bind(Fw::TEvent<A...>*, bool AFrees) {
        return AFrees ? Fw::TEvent<A...>::template Bind<&THandler::FreeOn<A...>>(this)
                      : Fw::TEvent<A...>::template Bind<&THandler::CountOn<A...>>(this);
    }
};

// One case: what it makes, the call it drives and what it expects.
using TRow = TavolinTest::TFreeingRow;

// What a case makes, watched; whatever is left goes at its end.
// A case makes its handlers before its fixture: what the fixture frees at
// its end may still run them.
class TFixture {
public:
    // Frees the roots that the case left, the last made first, and passes over those a handler
    // already freed. The watcher is a member, so it still exists during this loop and hears of
    // each end; a root that goes because of an earlier one in the loop is therefore skipped too.
    ~TFixture() {
        for (auto it = FRoots.rbegin(); it != FRoots.rend(); ++it)
            if (!Gone(*it)) (*it)->Free();
    }
    // Creates a component and watches it. Only one without an owner becomes a root for the
    // destructor to free; an owned one goes with its owner, and listing it as well would mean
    // freeing it a second time.
    template <typename T, typename... A>
    T* Make(A&&... AArgs) {
        T* made = Create<T>(std::forward<A>(AArgs)...);
        Watch(made);
        if (made->Owner() == nullptr) FRoots.push_back(made);
        return made;
    }
    void Watch(Fw::TComponent* AComponent) { FWatcher.Watch(AComponent); }
    bool Gone(const Fw::TComponent* AComponent) const { return FWatcher.Gone(AComponent); }

private:
    TWatcher FWatcher;
    std::vector<Fw::TComponent*> FRoots;
};

// --- characters and trigger points ---------------------------------------------

class TQuietKeyboard : public TTavolinCustomKeyboardHandler {
public:
    using TTavolinCustomKeyboardHandler::TTavolinCustomKeyboardHandler;

protected:
    // These three overrides do nothing, so no device is read and the input a row sees is just what
    // the row itself sends.
    void SetupThread() override {}
    void TeardownThread() override {}
    void Poll() override {}
};

// The game pad counterpart of the quiet keyboard. Rows that need a thumb stick hand a message to
// the input controller themselves.
class TQuietGamePad : public TTavolinCustomGamePadHandler {
public:
    using TTavolinCustomGamePadHandler::TTavolinCustomGamePadHandler;

protected:
    void SetupThread() override {}
    void TeardownThread() override {}
    void Poll() override {}
};

// A first-person character under a body, with its camera, an input
// controller whose threads never run and a trigger point straight ahead,
// all owned by one root.
struct TCharacterScene {
    explicit TCharacterScene(TFixture& AFixture) {
        Root = AFixture.Make<Fw::TDummy>(nullptr);
        Body = AFixture.Make<Fw::TDummy>(Root);
        Input = AFixture.Make<TTavolinInputController>(Root);
        Input->SetComponentStateFlag(Fw::TComponentStateItem::csLoading, true);
        Input->ClearHandlers();
        Input->SetEnabled(true);
        Fw::CreateThread<TQuietKeyboard>(Input);
        Fw::CreateThread<TQuietGamePad>(Input);
        Character = AFixture.Make<TTavolinFirstPersonController>(Root);
        // The character's parent and its owner are two different components here, so rows can take
        // it away by either route: freeing Body goes through the parent link, freeing Root through
        // ownership.
        Character->SetParent(Body);
        Character->UseDefaultBehaviour = true;
        Camera = AFixture.Make<Fw::TCamera>(Root);
        Character->SetCamera(Camera);
        Character->SetInputController(Input);
        // Looking along +Z, at the point three units ahead of the eye.
        Character->ApplyRotation({0.0f, 0.0f});
        Points = AFixture.Make<TTavolinTriggerPointManager>(Root);
        // The position is worked out once, from where the camera is at this moment. The camera
        // therefore has to be made, attached and turned before this line. Ahead(0.0f) adds (0, 0,
        // 3) to the eye.
        Point = Points->AddTriggerPoint("ahead", Ahead(0.0f), 1.0f, 10.0f);
        Character->SetTriggerPoints(Points);
    }
    // Three units ahead of the eye, AX to the side.
    Fw::TPoint3D Ahead(float AX) const { return Camera->AbsolutePosition() + Fw::TPoint3D{AX, 0.0f, 3.0f}; }
    // Triggers the hot key with its own raw key, so no key table or device is involved. The ASSERT
    // leaves only this function when the kind has no item; the row then fails on its own check
    // that the event came. Nothing is read after Trigger, since the character and its items may be
    // gone by then.
    void Fire(K AKind, TTavolinInputMode AMode) {
        TTavolinHotKeyItem* item = Character->GetHotKey(AKind);
        ASSERT_NE(item, nullptr);
        item->Trigger(item->GetRawKey(), AMode);
    }
    // Every event of the character counts, and AFrees frees.
    void Bind(THandler& AHandler) {
        // Gives a counting handler to the events below, and must run before a row's Pick, which
        // then replaces a single one of them. In the reverse order the freeing handler would be
        // overwritten and the victim would never go.
        TTavolinFirstPersonController* c = Character;
        for (auto* e : {&c->OnIdle, &c->OnBoost, &c->OnCrouch, &c->OnCrawl, &c->OnJump, &c->OnAim, &c->OnPush,
                        &c->OnPull, &c->OnStart, &c->OnMode, &c->OnBack})
            *e = AHandler.Counts<TOnCharacterControllerEvent>();
        c->OnMove = AHandler.Counts<TOnCharacterControllerMoveEvent>();
        c->OnRotate = AHandler.Counts<TOnCharacterControllerRotateEvent>();
        for (auto* e : {&c->OnCustomAction, &c->OnClick, &c->OnNavigate, &c->OnHotKey})
            *e = AHandler.Counts<TOnCharacterControllerHotKeyTriggered>();
        c->OnTriggerPoint = AHandler.Counts<TOnCharacterControllerTriggerPoint>();
        c->OnChangeSize = AHandler.Counts<Fw::TNotifyEvent>();
        Point->OnTriggered = AHandler.Counts<TTavolinOnTriggeredPointEvent>();
        Point->OnUnTriggered = AHandler.Counts<TTavolinOnTriggeredPointEvent>();
    }

    // Plain pointers that own nothing and are not cleared when their target is freed. After a
    // row's call, ask the fixture's Gone before using one.
    Fw::TDummy* Root = nullptr;
    Fw::TDummy* Body = nullptr;
    TTavolinInputController* Input = nullptr;
    TTavolinFirstPersonController* Character = nullptr;
    Fw::TCamera* Camera = nullptr;
    TTavolinTriggerPointManager* Points = nullptr;
    TTavolinTriggerPoint* Point = nullptr;
};

// Crosses 12 sites with 5 victims, which gives 60 rows. Each row builds its own scene, so what one
// row frees cannot disturb the next.
void AddCharacterRows(std::vector<TRow>& ARows) {
    using TPick = std::function<void(TCharacterScene&, THandler&)>;
    using TDrive = std::function<void(TCharacterScene&)>;
    // Pick runs on a finished scene whose events already count, so it may also prepare state that
    // the call needs. Drive must then make the one call under test and touch nothing afterwards.
    struct TSite {
        const char* Name;
        TPick Pick;    // binds the event that frees
        TDrive Drive;  // the call
    };
    const TSite sites[] = {
        {"a move's OnHotKey", [](TCharacterScene& s, THandler& h) {
             s.Character->OnHotKey = h.Frees<TOnCharacterControllerHotKeyTriggered>();
         }, [](TCharacterScene& s) { s.Fire(K::KeyboardMoveForward, Activated); }},
        {"a move's OnMove", [](TCharacterScene& s, THandler& h) {
             s.Character->OnMove = h.Frees<TOnCharacterControllerMoveEvent>();
         }, [](TCharacterScene& s) { s.Fire(K::KeyboardMoveForward, Activated); }},
        {"a sideways turn's OnRotate", [](TCharacterScene& s, THandler& h) {
             // With this flag on, the left key is expected to turn the character instead of only
             // moving it, which is what brings OnRotate.
             s.Character->RotateOnSideways = true;
             s.Character->OnRotate = h.Frees<TOnCharacterControllerRotateEvent>();
         }, [](TCharacterScene& s) { s.Fire(K::KeyboardMoveLeft, Activated); }},
        {"a point met while moving: its OnTriggered", [](TCharacterScene& s, THandler& h) {
             s.Point->OnTriggered = h.Frees<TTavolinOnTriggeredPointEvent>();
         }, [](TCharacterScene& s) { s.Fire(K::KeyboardMoveForward, Activated); }},
        {"a point met while moving: OnTriggerPoint", [](TCharacterScene& s, THandler& h) {
             s.Character->OnTriggerPoint = h.Frees<TOnCharacterControllerTriggerPoint>();
         }, [](TCharacterScene& s) { s.Fire(K::KeyboardMoveForward, Activated); }},
        {"a point left: its OnUnTriggered", [](TCharacterScene& s, THandler& h) {
             // The point ahead has to be met before it can be left. It is met here, while its
             // events still only count and nothing has been freed, so the only thing remaining for
             // the drive is the leaving.
             s.Character->CheckTriggerPoints();
             s.Point->OnUnTriggered = h.Frees<TTavolinOnTriggeredPointEvent>();
             // Another point, beside the first, is met next (the first no
             // longer is).
             s.Points->AddTriggerPoint("beside", s.Ahead(0.5f), 1.0f, 10.0f);
             // Once the first point is disabled, the move can meet only the one half a unit to the
             // side. Changing from one to the other is what raises OnUnTriggered on the first.
             s.Point->SetEnabled(false);
         }, [](TCharacterScene& s) { s.Fire(K::KeyboardMoveForward, Activated); }},
        {"a jump's OnJump", [](TCharacterScene& s, THandler& h) {
             s.Character->OnJump = h.Frees<TOnCharacterControllerEvent>();
         }, [](TCharacterScene& s) { s.Fire(K::KeyboardJump, Activated); }},
        {"a crouch released: OnCrouch", [](TCharacterScene& s, THandler& h) {
             // Driven with Deactivated and with no press before it: the release on its own is the
             // call being checked here, as in the boost row.
             s.Character->OnCrouch = h.Frees<TOnCharacterControllerEvent>();
         }, [](TCharacterScene& s) { s.Fire(K::KeyboardCrouch, Deactivated); }},
        {"a boost released: OnBoost", [](TCharacterScene& s, THandler& h) {
             s.Character->OnBoost = h.Frees<TOnCharacterControllerEvent>();
         }, [](TCharacterScene& s) { s.Fire(K::KeyboardBoost, Deactivated); }},
        {"start: OnStart", [](TCharacterScene& s, THandler& h) {
             // The scene turns UseDefaultBehaviour on; this row turns it off again before the
             // start key is fired.
             s.Character->UseDefaultBehaviour = false;
             s.Character->OnStart = h.Frees<TOnCharacterControllerEvent>();
         }, [](TCharacterScene& s) { s.Fire(K::KeyboardStart, Activated); }},
        {"a thumb stick step: OnMove", [](TCharacterScene& s, THandler& h) {
             s.Character->OnMove = h.Frees<TOnCharacterControllerMoveEvent>();
         }, [](TCharacterScene& s) {
             // Enters at the input controller and not at a hot key, so the controller's own
             // dispatch is still running when the handler frees. With the input controller as the
             // victim, that dispatch has to end without reading its own object.
             s.Input->DispatchGamePadMessage(0x200030, {}, Activated, {0.0f, 1.0f}, 1);
         }},
        {"a thumb stick turn: OnRotate", [](TCharacterScene& s, THandler& h) {
             s.Character->OnRotate = h.Frees<TOnCharacterControllerRotateEvent>();
         }, [](TCharacterScene& s) {
             s.Input->DispatchGamePadMessage(0x200031, {}, Activated, {1.0f, 0.0f}, 1);
         }},
    };
    // The values index the target array inside the row, so the two must list the components in the
    // same order.
    enum class TVictim { Character, Body, Root, Input, Points };
    const struct {
        TVictim Victim;
        const char* Name;
    } victims[] = {{TVictim::Character, "the character"},
                   {TVictim::Body, "its parent"},
                   {TVictim::Root, "its owner"},
                   {TVictim::Input, "its input controller"},
                   {TVictim::Points, "its trigger points"}};
    // Rows run after this function has returned, so each closure copies its site and its victim.
    // Capturing the loop variables by reference would leave them pointing at a dead stack frame.
    for (const TSite& site : sites)
        for (const auto& v : victims)
            ARows.push_back({std::string(site.Name) + " frees " + v.Name, [site, victim = v.Victim] {
                                 THandler h;
                                 TFixture f;
                                 TCharacterScene s(f);
                                 s.Bind(h);
                                 Fw::TComponent* const target[] = {s.Character, s.Body, s.Root, s.Input,
                                                                   s.Points};
                                 Fw::TComponent* freed = target[static_cast<int>(victim)];
                                 // Set before Pick and Drive. The pointer is copied into the
                                 // closure, and the raw Free is what makes the victim go in the
                                 // middle of the call.
                                 h.Free = [freed] { freed->Free(); };
                                 site.Pick(s, h);
                                 site.Drive(s);
                                 // Runs what the call left queued for the main thread, so a queued
                                 // call that still refers to the victim shows up in this row and
                                 // not in a later one.
                                 Fw::CheckSynchronize();
                                 ASSERT_TRUE(h.Freed) << "the event never came";
                                 EXPECT_TRUE(f.Gone(freed));
                                 // The character (and what it lies under)
                                 // went: none of its events came after.
                                 if (victim == TVictim::Character || victim == TVictim::Body ||
                                     victim == TVictim::Root) {
                                     // Checked just for the victims that take the character with
                                     // them. When the input controller or the trigger points go,
                                     // the character lives on and may rightly raise further
                                     // events, so After can be above 0 there.
                                     EXPECT_EQ(h.After, 0);
                                 }
                                 // What is left goes on.
                                 if (!f.Gone(s.Character)) {
                                     // Reached when the input controller or the trigger points
                                     // were freed. The character must have let go of the pointer
                                     // it held: with the points gone, this check has to manage
                                     // without a manager.
                                     s.Character->CheckTriggerPoints();
                                     s.Character->Push(true);
                                 }
                             }});
}

// --- the smooth camera controller --------------------------------------------------

void AddCameraControllerRows(std::vector<TRow>& ARows) {
    // Two events and three victims give 6 rows. The owner owns both the controller and the camera,
    // so its row takes away everything that the tick works on.
    for (const bool after : {false, true})
        for (const char* victim : {"the controller", "its camera", "its owner"})
            ARows.push_back({std::string("a camera controller's ") + (after ? "OnAfterModify" : "OnBeforeModify") +
                                 " frees " + victim,
                             [after, victim = std::string(victim)] {
                                 THandler h;
                                 TFixture f;
                                 auto* root = f.Make<Fw::TDummy>(nullptr);
                                 auto* controller = f.Make<TTavolinSmoothCameraController>(root);
                                 auto* camera = f.Make<Fw::TCamera>(root);
                                 controller->SetCamera(camera);
                                 // The cast in one branch gives the conditional a common pointer
                                 // type; the branches point to different classes and would not
                                 // compile together without it.
                                 Fw::TComponent* freed = victim == "the controller" ? controller
                                                         : victim == "its camera"  ? static_cast<Fw::TComponent*>(camera)
                                                                                   : root;
                                 h.Free = [freed] { freed->Free(); };
                                 // One of the two events frees and the other counts. When
                                 // OnBeforeModify frees, an OnAfterModify from the same tick would
                                 // raise After to 1. When OnAfterModify frees, OnBeforeModify has
                                 // already passed and is not counted.
                                 controller->OnBeforeModify = after ? h.Counts<TOnCameraControllerEvent>()
                                                                    : h.Frees<TOnCameraControllerEvent>();
                                 controller->OnAfterModify = after ? h.Frees<TOnCameraControllerEvent>()
                                                                   : h.Counts<TOnCameraControllerEvent>();
                                 // Three kinds of motion are asked for ahead of the tick, so that
                                 // the tick has something to apply to the camera between the two
                                 // events.
                                 controller->AddXImpulse(50.0f);
                                 controller->Zoom(50.0f);
                                 controller->Shift({20.0f, 20.0f, 20.0f});
                                 // The tick is called directly, so the row does not depend on a
                                 // running timer and the free happens before this line returns.
                                 controller->DoTimer(nullptr);
                                 ASSERT_TRUE(h.Freed);
                                 EXPECT_TRUE(f.Gone(freed));
                                 // Freeing the camera leaves the controller alive, so it may still
                                 // raise its other event; in that row After is not checked.
                                 if (freed != camera) {
                                     EXPECT_EQ(h.After, 0);
                                 }
                                 // Only the row that freed the camera gets here. A further tick
                                 // must cope with having no camera.
                                 if (!f.Gone(controller)) controller->DoTimer(nullptr);
                             }});
}

// --- frames and ray casts ---------------------------------------------------------

// A form with a viewport, its camera, a blur pass and a cube under a dummy.
struct TFrameScene {
    explicit TFrameScene(TFixture& AFixture) {
        Form = AFixture.Make<Fw::TForm>(nullptr);
        // The size fixes the aim of the ray cast rows: the middle of a 64 by 48 area is (32, 24).
        Form->SetClientSize(64, 48);
        Viewport = AFixture.Make<TTavolinViewport>(Form);
        // Off while the scene is built. The tick rows turn it on once their handler is bound, and
        // the manual rows leave it off, so each row knows which kind of frame ran the handler.
        Viewport->SetUseFixedFrameRate(false);
        Camera = AFixture.Make<Fw::TCamera>(Form);
        Camera->SetParent(Viewport);
        // Ten units back from the cube, which stays at its default position together with its
        // group, so a ray through the middle of the view meets it.
        Camera->Position()->SetPoint({0.0f, 0.0f, -10.0f});
        Viewport->SetCamera(Camera);
        // Without this the viewport could draw through its design camera and not through the one
        // placed above.
        Viewport->SetUsingDesignCamera(false);
        Group = AFixture.Make<Fw::TDummy>(Form);
        Group->SetParent(Viewport);
        Cube = AFixture.Make<TTavolinCube>(Form);
        Cube->SetParent(Group);
        Cube->SetHitTest(true);
        // Owned by the form, so it is only watched and does not become a root of the fixture: the
        // form frees it.
        Pass = Create<TTavolinRenderPassBlur>(Form, "Blur");
        AFixture.Watch(Pass);
        Pass->SetViewport(Viewport);
        Form->Show();
    }
    Fw::TForm* Form = nullptr;
    TTavolinViewport* Viewport = nullptr;
    Fw::TCamera* Camera = nullptr;
    Fw::TDummy* Group = nullptr;
    TTavolinCube* Cube = nullptr;
    TTavolinRenderPassBlur* Pass = nullptr;
};

// The two ways of drawing, four events and five victims give 40 rows, and the ray casts at the end
// add 3.
void AddFrameRows(std::vector<TRow>& ARows) {
    using TPick = std::function<void(TFrameScene&, THandler&)>;
    const struct {
        const char* Name;
        TPick Pick;
    } sites[] = {
        {"OnBeginRender", [](TFrameScene& s, THandler& h) { s.Pass->OnBeginRender = h.Frees<TRenderPassEvent>(); }},
        {"OnBeginSetup", [](TFrameScene& s, THandler& h) { s.Pass->OnBeginSetup = h.Frees<TRenderPassEvent>(); }},
        {"OnEndRender", [](TFrameScene& s, THandler& h) { s.Pass->OnEndRender = h.Frees<TRenderPassEvent>(); }},
        {"a cube's OnRender", [](TFrameScene& s, THandler& h) { s.Cube->OnRender = h.Frees<Fw::TRenderEvent>(); }},
    };
    // Used as an index into the row's target array, so the order here and there must stay the
    // same.
    enum class TVictim { Pass, Cube, Group, Viewport, Form };
    const struct {
        TVictim Victim;
        const char* Name;
    } victims[] = {{TVictim::Pass, "the pass"},
                   {TVictim::Cube, "the cube"},
                   {TVictim::Group, "the cube's parent"},
                   {TVictim::Viewport, "the viewport"},
                   {TVictim::Form, "the form"}};
    for (const bool tick : {true, false})
        for (const auto& site : sites)
            for (const auto& v : victims)
                ARows.push_back({std::string(tick ? "a frame tick's " : "a manual frame's ") + site.Name + " frees " +
                                     v.Name,
                                 [tick, pick = site.Pick, victim = v.Victim] {
                                     THandler h;
                                     TFixture f;
                                     TFrameScene s(f);
                                     Fw::TComponent* const target[] = {s.Pass, s.Cube, s.Group, s.Viewport, s.Form};
                                     Fw::TComponent* freed = target[static_cast<int>(victim)];
                                     h.Free = [freed] { freed->Free(); };
                                     pick(s, h);
                                     if (tick) {
                                         // Turned on only now that the freeing event is bound and
                                         // its victim is known, so the first timed frame already
                                         // finds the handler in place.
                                         s.Viewport->SetUseFixedFrameRate(true);
                                         s.Viewport->Invalidate();
                                         // The frame comes from the message side and not from a
                                         // call made here, so the row pumps in short waits until
                                         // the victim is gone. The deadline ends the wait if no
                                         // frame arrives, and the row then fails on the check
                                         // below instead of hanging.
                                         for (const auto until = TavolinTest::EventDeadline();
                                              !f.Gone(freed) && std::chrono::steady_clock::now() < until;)
                                             Fw::CheckSynchronize(5);
                                     } else {
                                         // Draws within the call itself, so nothing has to be
                                         // waited for: the handler has run by the time this
                                         // returns.
                                         s.Viewport->RenderManual();
                                     }
                                     ASSERT_TRUE(h.Freed) << "the event never came";
                                     EXPECT_TRUE(f.Gone(freed));
                                     // What is left draws on.
                                     if (!f.Gone(s.Viewport)) {
                                         // Reached when the pass, the cube or its parent was
                                         // freed. Timed frames are stopped and the queue is run
                                         // down first, then one more frame is drawn to see that
                                         // nothing in the viewport still refers to the freed part.
                                         s.Viewport->SetUseFixedFrameRate(false);
                                         Fw::CheckSynchronize();
                                         s.Viewport->RenderManual();
                                     }
                                 }});
    for (const char* victim : {"the cube", "the cube's parent", "the form"})
        ARows.push_back({std::string("a ray cast's OnMouseMove frees ") + victim, [victim = std::string(victim)] {
                             THandler h;
                             TFixture f;
                             TFrameScene s(f);
                             s.Viewport->SetManualRendering(true);
                             // Drawn before OnMouseMove is bound, so the free can come only from
                             // the ray cast below.
                             s.Viewport->RenderManual();
                             Fw::TComponent* freed = victim == "the cube"          ? s.Cube
                                                     : victim == "the cube's parent" ? static_cast<Fw::TComponent*>(s.Group)
                                                                                      : s.Form;
                             h.Free = [freed] { freed->Free(); };
                             s.Cube->OnMouseMove = h.Frees<Fw::TMouseMoveEvent3D>();
                             Fw::TControl3D* hit = s.Viewport->RayCastIntersect({32.0f, 24.0f});
                             ASSERT_TRUE(h.Freed) << "nothing was hit";
                             EXPECT_TRUE(f.Gone(freed));
                             // Nothing freed is answered.
                             EXPECT_EQ(hit, nullptr);
                         }});
}

// --- copies -----------------------------------------------------------------------

void AddDuplicationRows(std::vector<TRow>& ARows) {
    for (const char* victim : {"the source", "the source's owner", "the copy", "the copy's owner"})
        ARows.push_back({std::string("a copy's OnDuplicate frees ") + victim, [victim = std::string(victim)] {
                             TFixture f;
                             auto* root = f.Make<Fw::TDummy>(nullptr);
                             auto* source = f.Make<Fw::TDummy>(root);
                             // Three children, each both owned by the source and parented to it.
                             // The handler frees at the first copied child, so two are still
                             // waiting when the list being walked may have gone.
                             for (int i = 0; i < 3; ++i) f.Make<Fw::TDummy>(source)->SetParent(source);
                             auto* to = f.Make<Fw::TDummy>(nullptr);
                             Fw::TComponent* top = nullptr;
                             bool freedOne = false;
                             TTavolinDuplicator duplicator;
                             // The first child copied frees the victim.
                             duplicator.SetOnDuplicate([&](Fw::TComponent* ASource, Fw::TComponent* AClone,
                                                           TTavolinDuplicator*) {
                                 // The call for the source itself is let through, so the free
                                 // falls in the middle of copying the children, when the
                                 // duplicator holds both the half-read source and the half-built
                                 // copy. After the source has been freed this compares only its
                                 // address.
                                 if (ASource == source) return;
                                 if (top == nullptr) top = AClone->Owner();
                                 if (freedOne) return;
                                 // Set before the free, so the callbacks for any further children
                                 // return without freeing again.
                                 freedOne = true;
                                 if (victim == "the source") source->Free();
                                 if (victim == "the source's owner") root->Free();
                                 // The clone's owner at this point is the new copy, which has no
                                 // other handle yet: Duplicate has not returned. Copies are not
                                 // made through the fixture and so are not watched; the null
                                 // answer checked below stands as the evidence for this row.
                                 if (victim == "the copy") AClone->Owner()->Free();
                                 if (victim == "the copy's owner") to->Free();
                             });
                             Fw::TComponent* copy = duplicator.Duplicate(source, to, {});
                             ASSERT_TRUE(freedOne);
                             if (victim == "the source") {
                                 EXPECT_TRUE(f.Gone(source));
                             }
                             if (victim == "the source's owner") {
                                 EXPECT_TRUE(f.Gone(root));
                             }
                             // The rows split here. If the copy or its owner went, null is the
                             // only right answer. If the source or its owner went, the copy may be
                             // given up or kept, and one that is kept must belong to the owner it
                             // was asked for.
                             if (victim == "the copy" || victim == "the copy's owner") {
                                 // A copy that went is not answered.
                                 EXPECT_EQ(copy, nullptr);
                             } else if (copy != nullptr) {
                                 EXPECT_EQ(copy->Owner(), to);
                             }
                             if (victim == "the copy's owner") {
                                 EXPECT_TRUE(f.Gone(to));
                             }
                         }});
}

// --- sounds -------------------------------------------------------------------------

// A short mono WAV file of silence.
std::string SilentWav(const std::string& AName) {
    const std::filesystem::path path = std::filesystem::path(::testing::TempDir()) / AName;
    std::ofstream out(path, std::ios::binary);
    // Both helpers write the value's bytes as they lie in memory. RIFF fields are little-endian,
    // so this counts on a little-endian host.
    const auto put32 = [&out](std::uint32_t AValue) { out.write(reinterpret_cast<const char*>(&AValue), 4); };
    const auto put16 = [&out](std::uint16_t AValue) { out.write(reinterpret_cast<const char*>(&AValue), 2); };
    // At 48000 frames a second, 4800 frames last a tenth of a second. One channel of 16 bits makes
    // 2 bytes a frame, so the data chunk holds 9600 bytes.
    const std::uint32_t frames = 4800;
    out.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 36 bytes of remaining header plus 9600 of
    // data is 9636, for a file of 9644 bytes.
    put32(36 + frames * 2);
    out.write("WAVEfmt ", 8);
    // The format chunk is 16 bytes long: PCM, one channel, 48000 frames a second, 96000 bytes a
    // second, 2 bytes a frame and 16 bits a sample. If the rate or the sample size changes, the
    // derived fields must change with it.
    put32(16);
    put16(1);
    put16(1);
    put32(48000);
    put32(48000 * 2);
    put16(2);
    put16(16);
    out.write("data", 4);
    put32(frames * 2);
    // Sized from the same frame count as the header, so the two agree. The stream closes as the
    // function returns, which puts the file on disk before the caller opens the path.
    const std::vector<char> silence(frames * 2, 0);
    out.write(silence.data(), static_cast<std::streamsize>(silence.size()));
    return path.string();
}

// Renders into a file, faster than real time, while a case runs.
struct TQuietOutput {
    TQuietOutput() {
        ::setenv("TAVOLIN_AUDIO_OUTPUT", "wavwriter_nrt", 1);
        ::setenv("TAVOLIN_AUDIO_WAVFILE", (std::filesystem::path(::testing::TempDir()) / "freeing.wav").c_str(), 1);
    }
    ~TQuietOutput() {
        ::unsetenv("TAVOLIN_AUDIO_OUTPUT");
        ::unsetenv("TAVOLIN_AUDIO_WAVFILE");
    }
};

void AddSoundRows(std::vector<TRow>& ARows) {
    using namespace Tavolin::Audio::FMOD;
    for (const bool query : {false, true})
        for (const char* victim : {"the controller", "its owner"})
            ARows.push_back({std::string("a sound dispatch's ") + (query ? "OnChannelQuery" : "OnPlayback") +
                                 " frees " + victim,
                             [query, victim = std::string(victim)] {
                                 // Declared first, so the variables are set before any audio
                                 // manager is made and are unset only after the fixture has freed
                                 // it.
                                 TQuietOutput output;
                                 THandler h;
                                 TFixture f;
                                 auto* root = f.Make<Fw::TDummy>(nullptr);
                                 // A root of its own, apart from the controller's owner, so it
                                 // outlives both victims and its sound can go on while the
                                 // controller is gone.
                                 auto* manager = f.Make<TTavolinFMODAudioManager>(nullptr);
                                 manager->Sounds()->AddItem<TTavolinFMODSoundItem>()->SetFileName(SilentWav("a.wav"));
                                 auto* controller = f.Make<TTavolinAudioManagerController>(root);
                                 controller->SetAudioManager(manager);
                                 // Two mappings answer the same key. When the first one's event
                                 // frees the controller, the dispatch still has the second ahead
                                 // of it and must stop before reaching it.
                                 controller->AddHotKeyMapping("walk", 0, K::KeyboardMoveForward, {});
                                 controller->AddHotKeyMapping("again", 0, K::KeyboardMoveForward, {});
                                 Fw::TComponent* freed = victim == "the controller" ? static_cast<Fw::TComponent*>(controller) : root;
                                 h.Free = [freed] { freed->Free(); };
                                 bool queried = false;
                                 // OnChannelQuery has to answer a bool, which the void handlers of
                                 // THandler cannot do, so it gets a target of its own. Ask calls
                                 // the Free function directly and not through Hit, so h.Freed
                                 // stays false in these rows and queried is what tells that the
                                 // event came.
                                 struct TQuery : Fw::TObject {
                                     THandler* Handler;
                                     bool* Queried;
                                     bool Ask(Fw::TObject*, const Fw::TIntf<ITavolinFMODChannel>&) {
                                         *Queried = true;
                                         Handler->Free();
                                         return true;
                                     }
                                 } ask;
                                 ask.Handler = &h;
                                 ask.Queried = &queried;
                                 if (query) {
                                     // A first dispatch starts the sound the
                                     // second asks about.
                                     controller->DispatchSound(K::KeyboardMoveForward, {}, {});
                                     // Bound only after the first dispatch, so the free cannot
                                     // come before there is a playing sound to ask about.
                                     controller->OnChannelQuery =
                                         TOnAudioManagerControllerChannelQuery::Bind<&TQuery::Ask>(&ask);
                                     controller->OnPlayback = h.Counts<TOnAudioManagerControllerChannelNotify>();
                                 } else {
                                     controller->OnPlayback = h.Frees<TOnAudioManagerControllerChannelNotify>();
                                 }
                                 controller->OnAddToPlaylist = h.Counts<TOnAudioManagerControllerChannelNotify>();
                                 controller->DispatchSound(K::KeyboardMoveForward, {}, {});
                                 // The two kinds of row record their event in different places:
                                 // queried for the channel query, Freed for the playback.
                                 EXPECT_TRUE(query ? queried : h.Freed);
                                 EXPECT_TRUE(f.Gone(freed));
                                 EXPECT_EQ(h.After, 0);
                             }});
    for (const bool autoStart : {false, true})
        ARows.push_back({std::string(autoStart ? "auto-started sounds: " : "a sound played: ") +
                             "OnPlay frees the audio manager",
                         [autoStart] {
                             TQuietOutput output;
                             THandler h;
                             TFixture f;
                             auto* manager = f.Make<TTavolinFMODAudioManager>(nullptr);
                             h.Free = [manager] { manager->Free(); };
                             // Both sounds start by themselves and both have the freeing event.
                             // The first OnPlay frees the manager; if the loop over the sounds
                             // went on to the second, that OnPlay would raise After to 1.
                             for (const char* name : {"a.wav", "b.wav"}) {
                                 auto* item = manager->Sounds()->AddItem<TTavolinFMODSoundItem>();
                                 item->SetFileName(SilentWav(name));
                                 item->SetAutoStart(true);
                                 item->OnPlay = h.Frees<Fw::TNotifyEvent>();
                             }
                             // Loaded starts the marked sounds from inside the manager, while Play
                             // enters at one item. Either way the manager goes, with its sounds,
                             // while a method beneath it is still running.
                             if (autoStart)
                                 manager->Loaded();
                             else
                                 manager->Sounds()->Items(0)->Play();
                             ASSERT_TRUE(h.Freed);
                             EXPECT_TRUE(f.Gone(manager));
                             EXPECT_EQ(h.After, 0);
                         }});
}

// --- material behaviours ----------------------------------------------------------

class TQuietBehaviour : public TTavolinMaterialBehaviour {
public:
    using TTavolinMaterialBehaviour::TTavolinMaterialBehaviour;
    // Registers no uniform buffer, and the other overrides do nothing, so these rows exercise
    // attaching and detaching and no shader work.
    bool DoOnRegisterUniformBuffer(std::string&, std::unique_ptr<std::byte[]>&, std::int32_t&) override {
        return false;
    }
    void DoOnCreateShader(TTavolinNodeBuilder*, Fw::TContextShaderKind) override {}
    void DoOnUpdateShader(TTavolinNodeBuilder*, Fw::TContextShaderKind) override {}
    void DoOnRemoveShader(TTavolinNodeBuilder*, Fw::TContextShaderKind) override {}
    void Apply(Fw::TMaterial*, Fw::TContext3D*, TTavolinMaterialBehaviourItem*) override {}
};

void AddBehaviourRows(std::vector<TRow>& ARows) {
    for (const bool detached : {false, true})
        for (const char* victim : {"the material's source", "its model", "the behaviour"})
            ARows.push_back({std::string("a behaviour's ") + (detached ? "OnDetached" : "OnAttached") + " frees " +
                                 victim,
                             [detached, victim = std::string(victim)] {
                                 // Declared before the fixture, because the handler keeps a
                                 // reference to it and may be called again while the fixture frees
                                 // what is left.
                                 bool fired = false;
                                 TFixture f;
                                 auto* model = f.Make<TTavolinModel>(nullptr);
                                 auto* source = f.Make<TTavolinDefaultMaterialSource>(model);
                                 auto* first = f.Make<TQuietBehaviour>(model);
                                 auto* second = f.Make<TQuietBehaviour>(model);
                                 // Replacing first by second detaches the one and attaches the
                                 // other, so the behaviour that is told depends on the event. It
                                 // is also the victim in the rows that free "the behaviour".
                                 TTavolinMaterialBehaviour* told = detached ? first : second;
                                 Fw::TComponent* freed = victim == "the material's source" ? source
                                                         : victim == "its model" ? static_cast<Fw::TComponent*>(model)
                                                                                 : told;
                                 auto free = [freed, &fired](Fw::TObject*) {
                                     if (fired) return;
                                     // Set before the free, since freeing the source or the model
                                     // can itself detach a behaviour and bring the handler back
                                     // here.
                                     fired = true;
                                     freed->Free();
                                 };
                                 // Attached before the handler is set below, so that the
                                 // replacement, and not this first attachment, is what brings the
                                 // event.
                                 source->AttachMaterialBehaviour(first);
                                 ASSERT_EQ(source->Behaviours()->Count(), 1);
                                 (detached ? first->OnDetached : second->OnAttached) = free;
                                 // The call under test: one replacement that tells the old
                                 // behaviour and then has to tell the new one. The item it runs on
                                 // belongs to the source, so two of the three victims take that
                                 // item away during the call.
                                 source->Behaviours()->Item(0).SetBehaviour(second);
                                 ASSERT_TRUE(fired);
                                 EXPECT_TRUE(f.Gone(freed));
                                 // The model owns the source, so only the rows that free the
                                 // behaviour get here. With OnDetached, first went and the item
                                 // must hold second. With OnAttached, second went and the item
                                 // must hold null.
                                 if (!f.Gone(source)) {
                                     ASSERT_EQ(source->Behaviours()->Count(), 1);
                                     // A behaviour that went is not taken.
                                     EXPECT_EQ(source->Behaviours()->Item(0).Behaviour(),
                                               f.Gone(second) ? nullptr : second);
                                 }
                             }});
}

// --- dialogues --------------------------------------------------------------------

void AddDialogueRows(std::vector<TRow>& ARows) {
    using TPick = std::function<void(TTavolinDialogueSystem*, THandler&)>;
    // The call, and whether the handler has run (for a call that waits for it).
    using TDrive = std::function<void(TTavolinDialogue*, const std::function<bool()>&)>;
    // Six sites with two victims give 12 rows. The drives are handed the dialogue, which belongs
    // to the system, so neither victim leaves it alive.
    const struct {
        const char* Name;
        TPick Pick;
        TDrive Drive;
    } sites[] = {
        {"a dialogue stopped: an item's OnEndDialogueItem",
         [](TTavolinDialogueSystem* s, THandler& h) { s->OnEndDialogueItem = h.Frees<TTavolinDialogueItemNotifyEvent>(); },
         [](TTavolinDialogue* d, const std::function<bool()>&) { d->Stop(); }},
        {"a dialogue stopped: OnEndDialogueItemEvent",
         [](TTavolinDialogueSystem* s, THandler& h) {
             s->OnEndDialogueItemEvent = h.Frees<TTavolinDialogueEndEventEvent>();
         },
         [](TTavolinDialogue* d, const std::function<bool()>&) { d->Stop(); }},
        {"an item started: OnBeginDialogueItem",
         [](TTavolinDialogueSystem* s, THandler& h) {
             s->OnBeginDialogueItem = h.Frees<TTavolinDialogueBeginItemEvent>();
         },
         [](TTavolinDialogue* d, const std::function<bool()>&) { d->StartItem(d->Items()->Items(1)); }},
        {"an item started: its event's OnBeginDialogueItemEvent",
         [](TTavolinDialogueSystem* s, THandler& h) {
             s->OnBeginDialogueItemEvent = h.Frees<TTavolinDialogueBeginEventEvent>();
         },
         [](TTavolinDialogue* d, const std::function<bool()>&) { d->StartItem(d->Items()->Items(1)); }},
        {"a skip: OnEndDialogueItem",
         [](TTavolinDialogueSystem* s, THandler& h) { s->OnEndDialogueItem = h.Frees<TTavolinDialogueItemNotifyEvent>(); },
         [](TTavolinDialogue* d, const std::function<bool()>&) { d->Skip(true); }},
        {"an item's time out: OnEndItemTimeout",
         [](TTavolinDialogueSystem* s, THandler& h) { s->OnEndItemTimeout = h.Frees<TTavolinDialogueItemNotifyEvent>(); },
         [](TTavolinDialogue* d, const std::function<bool()>& ADone) {
             // The time out arrives later, from the message loop, so this drive has to wait. It
             // asks ADone and not the dialogue, because the dialogue and this item are gone as
             // soon as the handler has run.
             TTavolinDialogueItem* item = d->Items()->Items(1);
             item->SetDisplayTime(1);
             d->StartItem(item);
             // Its timer runs the time out from the message loop.
             for (const auto until = TavolinTest::EventDeadline(); !ADone() && std::chrono::steady_clock::now() < until;)
                 Fw::Application().HandleMessage();
         }},
    };
    for (const auto& site : sites)
        for (const char* victim : {"the dialogue system", "its owner"})
            ARows.push_back({std::string(site.Name) + " frees " + victim,
                             [pick = site.Pick, drive = site.Drive, victim = std::string(victim)] {
                                 THandler h;
                                 TFixture f;
                                 auto* root = f.Make<Fw::TDummy>(nullptr);
                                 auto* system = f.Make<TTavolinDialogueSystem>(root);
                                 auto* dialogue = system->Dialogues()->AddItem<TTavolinDialogue>();
                                 dialogue->SetIdent("talk");
                                 // Every item gets one child and one event named after it: "there"
                                 // holds "there1" and "there-event". Three items leave the
                                 // dialogue somewhere to go after the one that is running.
                                 for (const char* id : {"hello", "there", "bye"}) {
                                     auto* item = dialogue->Items()->AddItem<TTavolinDialogueItem>();
                                     item->SetIdent(id);
                                     item->SetKind(TTavolinDialogueItemKind::Flow);
                                     item->Items()->AddItem<TTavolinDialogueItem>()->SetIdent(std::string(id) + "1");
                                     auto* event = item->Events()->AddItem<TTavolinDialogueItemEvent>();
                                     event->SetIdent(std::string(id) + "-event");
                                     event->SetKind(TTavolinDialogueEventKind::Method);
                                     // Triggered at the beginning of its item, so that starting an
                                     // item also begins the event, which the event rows depend on.
                                     event->SetTrigger(TTavolinDialogueEventTrigger::OnBegin);
                                 }
                                 // These are bound as counters first. Until the free they leave no
                                 // trace, so the setup below can raise them freely, and only what
                                 // comes after the free is held against the call.
                                 system->OnStartDialogue = h.Counts<TTavolinDialogueStartEvent>();
                                 system->OnStopDialogue = h.Counts<TTavolinDialogueNotifyEvent>();
                                 system->OnBeginDialogueItem = h.Counts<TTavolinDialogueBeginItemEvent>();
                                 system->OnEndDialogueItem = h.Counts<TTavolinDialogueItemNotifyEvent>();
                                 system->OnBeginDialogueItemEvent = h.Counts<TTavolinDialogueBeginEventEvent>();
                                 system->OnEndDialogueItemEvent = h.Counts<TTavolinDialogueEndEventEvent>();
                                 system->OnSkippedDialogue = h.Counts<TTavolinDialogueSkippedEvent>();
                                 system->OnSkipAvailability = h.Counts<TTavolinDialogueSkipAvailabilityEvent>();
                                 // The dialogue is started and its first item is running before
                                 // the freeing handler is bound. Had Pick come first, starting the
                                 // first item would already have freed the system in the
                                 // OnBeginDialogueItem rows, outside the call under test.
                                 dialogue->Start();
                                 dialogue->StartItem(dialogue->Items()->Items(0));
                                 Fw::TComponent* freed = victim == "the dialogue system" ? static_cast<Fw::TComponent*>(system) : root;
                                 h.Free = [freed] { freed->Free(); };
                                 pick(system, h);
                                 // The second argument reads Freed from the handler, which
                                 // outlives the dialogue, so a drive can keep asking after the
                                 // free.
                                 drive(dialogue, [&h] { return h.Freed; });
                                 ASSERT_TRUE(h.Freed) << "the event never came";
                                 EXPECT_TRUE(f.Gone(freed));
                                 // Stopping, for example, ends the item and then the dialogue.
                                 // With the system freed by the item's end, an OnStopDialogue
                                 // after it would be counted here.
                                 EXPECT_EQ(h.After, 0);
                             }});
}

// --- inventories ------------------------------------------------------------------

void AddInventoryRows(std::vector<TRow>& ARows) {
    using TDrive = std::function<void(TTavolinInventory*)>;
    // Five calls with two victims give 10 rows. The drives check the answer themselves, since only
    // they know what the call returns.
    const struct {
        const char* Name;
        // Chooses the event that frees: OnLoadResource when true, with OnItemNotify counting, and
        // OnItemNotify when false.
        bool LoadResource;
        TDrive Drive;
    } sites[] = {
        {"a collect's OnItemNotify", false,
         [](TTavolinInventory* i) {
             // The collected item would belong to the inventory, which the handler frees before
             // Collect returns, so null is the only answer that does not point at freed memory.
             TTavolinInventoryCollectState state{};
             EXPECT_EQ(i->Collect(i->FindItemTemplate("gem"), 1, state), nullptr);
         }},
        {"a collect by id's OnItemNotify", false,
         [](TTavolinInventory* i) { EXPECT_EQ(i->Collect("gem"), nullptr); }},
        {"a drop's OnItemNotify", false,
         [](TTavolinInventory* i) { i->DropCollectedItem(i->FindFirstCollectedItem(i->FindItemTemplate("ore")), -1); }},
        {"a drop of a kind's OnItemNotify", false, [](TTavolinInventory* i) { i->DropCollectedItem("ore", true); }},
        {"an image list's OnLoadResource", true,
         [](TTavolinInventory* i) { EXPECT_EQ(i->GetImageList(0), nullptr); }},
    };
    for (const auto& site : sites)
        for (const char* victim : {"the inventory", "its owner"})
            ARows.push_back({std::string(site.Name) + " frees " + victim,
                             [site, victim = std::string(victim)] {
                                 THandler h;
                                 TFixture f;
                                 auto* root = f.Make<Fw::TDummy>(nullptr);
                                 auto* inventory = f.Make<TTavolinInventory>(root);
                                 inventory->AddItemTemplate("gem");
                                 inventory->AddItemTemplate("ore");
                                 // The ore is collected twice before any handler is bound, so this
                                 // setup frees nothing and the drop rows have something to drop.
                                 // The gem stays a template only, ready for the collect rows.
                                 inventory->Collect("ore");
                                 inventory->Collect("ore");
                                 // Two images, so an image list whose first load frees the
                                 // inventory still has a second one it must not go on to.
                                 inventory->AddVisualItem(-1, "A", "a.png", "", "", "");
                                 inventory->AddVisualItem(-1, "B", "b.png", "", "", "");
                                 Fw::TComponent* freed = victim == "the inventory" ? static_cast<Fw::TComponent*>(inventory) : root;
                                 h.Free = [freed] { freed->Free(); };
                                 if (site.LoadResource) {
                                     inventory->OnLoadResource = h.Frees<TOnInventoryLoadResource>();
                                     inventory->OnItemNotify = h.Counts<TOnInventoryItemNotify>();
                                 } else {
                                     inventory->OnItemNotify = h.Frees<TOnInventoryItemNotify>();
                                 }
                                 site.Drive(inventory);
                                 ASSERT_TRUE(h.Freed) << "the event never came";
                                 EXPECT_TRUE(f.Gone(freed));
                                 EXPECT_EQ(h.After, 0);
                             }});
}

}  // namespace

TEST(EngineFreeingHandlers, EveryEngineCallThatRunsHandlersHoldsWhatItReadsAfterThem) {
    Tavolin::StartModules();
    // Stops the modules from a destructor, so this happens on every way out of the test, the early
    // return below included. It is declared before the log capture and the rows and is therefore
    // destroyed after them.
    struct TStop {
        ~TStop() {
            Tavolin::StopModules();
            // A context freed marks the process as closing: the tests after
            // this one make theirs anew.
            Tavolin::ContextGLESLinux::ResetClosingFlagForTesting();
        }
    } stop;
    // Captures the log from here on, so the last check covers what all the rows wrote.
    Fw::Log::TCapture quiet;
    // The calls below only collect closures; no scene exists until the rows are run. Together they
    // add 60, 6, 43, 4, 6, 6, 12 and 10 rows, 147 in all.
    std::vector<TRow> rows;
    AddCharacterRows(rows);
    AddCameraControllerRows(rows);
    AddFrameRows(rows);
    AddDuplicationRows(rows);
    AddSoundRows(rows);
    AddBehaviourRows(rows);
    AddDialogueRows(rows);
    AddInventoryRows(rows);
    if (!TavolinTest::RunFreeingRows(rows)) return;
    EXPECT_FALSE(quiet.Contains("<ERROR>"));
}

}  // namespace EngineFreeingHandlersTestFile

// A camera's own update, run as its viewport ends an update after the
// camera moved: an override that frees the viewport or its form leaves
// nothing for the viewport to read afterwards.
namespace EngineFreeingHandlersTestFile {
namespace {

// Replaces the camera's update with a hook. The base Update is not called, so the hook is all that
// an update does here, and with an empty hook it does nothing.
class TFreeingCamera : public Tavolin::TTavolinCamera {
public:
    using Tavolin::TTavolinCamera::TTavolinCamera;
    std::function<void()> OnUpdate;
    void Update() override {
        if (OnUpdate) OnUpdate();
    }
};

}  // namespace

TEST(EngineFreeingHandlers, ACameraUpdateFreeingItsViewportEndsTheViewportUpdate) {
    Tavolin::StartModules();
    struct TStop {
        ~TStop() {
            Tavolin::StopModules();
            Tavolin::ContextGLESLinux::ResetClosingFlagForTesting();
        }
    } stop;
    Fw::Log::TCapture quiet;
    // Each victim gets a fresh fixture and form. The form owns both the viewport and the camera,
    // while the camera also has the viewport as its parent, so the three victims cut different
    // links.
    for (const char* victim : {"the viewport", "the form", "the camera"}) {
        SCOPED_TRACE(victim);
        TFixture f;
        auto* form = f.Make<Fw::TForm>(nullptr);
        auto* viewport = f.Make<Tavolin::TTavolinViewport>(form);
        auto* camera = f.Make<TFreeingCamera>(form);
        camera->SetParent(viewport);
        viewport->SetCamera(camera);
        viewport->SetUsingDesignCamera(false);
        const std::string name = victim;
        Fw::TComponent* freed = name == "the viewport" ? static_cast<Fw::TComponent*>(viewport)
                                : name == "the form"   ? static_cast<Fw::TComponent*>(form)
                                                       : camera;
        bool ran = false;
        camera->OnUpdate = [&] {
            // An update may be asked for again while the victim is being freed or by the second
            // pair of calls below. The flag is set before the free, so only the first update
            // frees.
            if (ran) return;
            ran = true;
            freed->Free();
        };
        // Moving the camera is what makes it need an update; the check after it confirms this,
        // since otherwise EndUpdate would have no reason to call the hook.
        camera->Position()->SetPoint({0.0f, 1.0f, -10.0f});
        ASSERT_TRUE(camera->UpdateNeeded());
        // Nothing has to change between the two calls: closing the update is what runs the
        // camera's own Update, with the viewport still on the stack.
        viewport->BeginUpdate();
        viewport->EndUpdate();
        ASSERT_TRUE(ran) << "the camera was not updated";
        EXPECT_TRUE(f.Gone(freed));
        // Only the row that freed the camera gets here. The viewport must have dropped its pointer
        // to it, so a second update runs without one.
        if (!f.Gone(viewport)) {
            viewport->BeginUpdate();
            viewport->EndUpdate();
        }
    }
    EXPECT_FALSE(quiet.Contains("<ERROR>"));
}

// A component of an inventory frame told, as the frame clears its tiles,
// that one went (it held it), and freeing the frame or its form there:
// the clearing and the rebuild around it read nothing freed.
namespace {

class TFreeingTileHolder : public Fw::TComponent {
public:
    using Fw::TComponent::TComponent;
    std::function<void()> OnTileGone;
    void Notification(Fw::TComponent* AComponent, Fw::TOperation AOperation) override {
        Fw::TComponent::Notification(AComponent, AOperation);
        // Many components can announce their end to the holder, so the cast lets through only
        // inventory tiles. The hook is called last, because it may free the frame and this holder
        // with it; nothing of the holder is read afterwards.
        if (AOperation == Fw::TOperation::opRemove && dynamic_cast<Tavolin::TCustomInventoryControl*>(AComponent) &&
            OnTileGone)
            OnTileGone();
    }
};

}  // namespace

TEST(EngineFreeingHandlers, AComponentToldOfATileGoingFreesTheFrameThatClearsIt) {
    Tavolin::StartModules();
    struct TStop {
        ~TStop() {
            Tavolin::StopModules();
            Tavolin::ContextGLESLinux::ResetClosingFlagForTesting();
        }
    } stop;
    Fw::Log::TCapture quiet;
    // Two victims, each with a full rebuild and with a plain clearing, make four runs. The rebuild
    // has more to do after the tiles went, and it too must notice that the frame is gone.
    for (const char* victim : {"the frame", "the form"})
        for (const bool rebuild : {true, false}) {
            SCOPED_TRACE(std::string(victim) + (rebuild ? ", rebuilt" : ", cleared"));
            TFixture f;
            auto* form = f.Make<Fw::TForm>(nullptr);
            auto* inventory = f.Make<Tavolin::TTavolinInventory>(form);
            inventory->AddItemTemplate("gem");
            inventory->AddItemTemplate("ore");
            // Two different items are collected, so that there are still tiles to clear when the
            // first one's end frees the frame.
            inventory->Collect("gem");
            inventory->Collect("ore");
            auto* frame = f.Make<Tavolin::TInventoryFrame>(form);
            frame->SetParent(form);
            frame->SetInventory(inventory);
            // With no tiles there would be nothing to clear and the hook would never be called.
            ASSERT_FALSE(frame->ItemControls().empty());
            // Owned by the frame, and that is its link to the tiles: no notification is asked for
            // here. It also means that the holder goes with the frame in both kinds of row.
            auto* holder = f.Make<TFreeingTileHolder>(frame);
            Fw::TComponent* freed = std::string(victim) == "the frame" ? static_cast<Fw::TComponent*>(frame) : form;
            int told = 0;
            holder->OnTileGone = [&] {
                // Counted before the free. Destroying the frame may end further tiles and call
                // this again; those calls find told at 2 or more and do not free a second time.
                if (++told == 1) freed->Free();
            };
            if (rebuild)
                frame->UpdateInventory();
            else
                frame->Clear();
            // At least one and not an exact number: how many more tiles are announced during the
            // frame's destruction does not matter to this test.
            EXPECT_GE(told, 1) << "no tile went";
            EXPECT_TRUE(f.Gone(freed));
        }
    EXPECT_FALSE(quiet.Contains("<ERROR>"));
}

}  // namespace EngineFreeingHandlersTestFile

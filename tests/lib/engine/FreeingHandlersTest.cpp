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
#include "lib/gameplay/Tavolin.Utils.Inventory.h"
#include "lib/input/Tavolin.Controller.Input.FirstPerson.h"
#include "lib/input/Tavolin.Controller.Input.TriggerPoints.h"
#include "lib/materials/Tavolin.Material.Behaviours.h"
#include "lib/materials/Tavolin.Material.Default.h"
#include "lib/rendering/Tavolin.Controller.Passes.CustomBlur.h"
#include "lib/rendering/Tavolin.Viewport.h"
#include "lib/scene/Tavolin.Camera.Controller.h"
#include "lib/scene/Tavolin.Model.h"
#include "lib/scene/Tavolin.Cube.h"
#include "lib/scene/Tavolin.Utils.Duplication.h"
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
    TWatcher() : Fw::TComponent(nullptr) {}
    void Watch(Fw::TComponent* AComponent) { AComponent->FreeNotification(this); }
    bool Gone(const Fw::TComponent* AComponent) const {
        return std::find(FGone.begin(), FGone.end(), AComponent) != FGone.end();
    }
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
    std::function<void()> Free;
    bool Freed = false;
    int After = 0;

    // An event of type E that frees the victim, or one that counts.
    template <typename E>
    E Frees() {
        return Bind(static_cast<E*>(nullptr), true);
    }
    template <typename E>
    E Counts() {
        return Bind(static_cast<E*>(nullptr), false);
    }

private:
    void Hit(bool AFrees) {
        if (Freed) {
            ++After;
            return;
        }
        if (!AFrees) return;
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
    template <typename... A>
    Fw::TEvent<A...> Bind(Fw::TEvent<A...>*, bool AFrees) {
        return AFrees ? Fw::TEvent<A...>::template Bind<&THandler::FreeOn<A...>>(this)
                      : Fw::TEvent<A...>::template Bind<&THandler::CountOn<A...>>(this);
    }
};

// One case: what it makes, the call it drives and what it expects.
struct TRow {
    std::string Name;
    std::function<void()> Run;
};

// What a case makes, watched; whatever is left goes at its end.
// A case makes its handlers before its fixture: what the fixture frees at
// its end may still run them.
class TFixture {
public:
    ~TFixture() {
        for (auto it = FRoots.rbegin(); it != FRoots.rend(); ++it)
            if (!Gone(*it)) (*it)->Free();
    }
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
        Character->SetParent(Body);
        Character->UseDefaultBehaviour = true;
        Camera = AFixture.Make<Fw::TCamera>(Root);
        Character->SetCamera(Camera);
        Character->SetInputController(Input);
        // Looking along +Z, at the point three units ahead of the eye.
        Character->ApplyRotation({0.0f, 0.0f});
        Points = AFixture.Make<TTavolinTriggerPointManager>(Root);
        Point = Points->AddTriggerPoint("ahead", Ahead(0.0f), 1.0f, 10.0f);
        Character->SetTriggerPoints(Points);
    }
    // Three units ahead of the eye, AX to the side.
    Fw::TPoint3D Ahead(float AX) const { return Camera->AbsolutePosition() + Fw::TPoint3D{AX, 0.0f, 3.0f}; }
    void Fire(K AKind, TTavolinInputMode AMode) {
        TTavolinHotKeyItem* item = Character->GetHotKey(AKind);
        ASSERT_NE(item, nullptr);
        item->Trigger(item->GetRawKey(), AMode);
    }
    // Every event of the character counts, and AFrees frees.
    void Bind(THandler& AHandler) {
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

    Fw::TDummy* Root = nullptr;
    Fw::TDummy* Body = nullptr;
    TTavolinInputController* Input = nullptr;
    TTavolinFirstPersonController* Character = nullptr;
    Fw::TCamera* Camera = nullptr;
    TTavolinTriggerPointManager* Points = nullptr;
    TTavolinTriggerPoint* Point = nullptr;
};

void AddCharacterRows(std::vector<TRow>& ARows) {
    using TPick = std::function<void(TCharacterScene&, THandler&)>;
    using TDrive = std::function<void(TCharacterScene&)>;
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
             s.Character->CheckTriggerPoints();
             s.Point->OnUnTriggered = h.Frees<TTavolinOnTriggeredPointEvent>();
             // Another point, beside the first, is met next (the first no
             // longer is).
             s.Points->AddTriggerPoint("beside", s.Ahead(0.5f), 1.0f, 10.0f);
             s.Point->SetEnabled(false);
         }, [](TCharacterScene& s) { s.Fire(K::KeyboardMoveForward, Activated); }},
        {"a jump's OnJump", [](TCharacterScene& s, THandler& h) {
             s.Character->OnJump = h.Frees<TOnCharacterControllerEvent>();
         }, [](TCharacterScene& s) { s.Fire(K::KeyboardJump, Activated); }},
        {"a crouch released: OnCrouch", [](TCharacterScene& s, THandler& h) {
             s.Character->OnCrouch = h.Frees<TOnCharacterControllerEvent>();
         }, [](TCharacterScene& s) { s.Fire(K::KeyboardCrouch, Deactivated); }},
        {"a boost released: OnBoost", [](TCharacterScene& s, THandler& h) {
             s.Character->OnBoost = h.Frees<TOnCharacterControllerEvent>();
         }, [](TCharacterScene& s) { s.Fire(K::KeyboardBoost, Deactivated); }},
        {"start: OnStart", [](TCharacterScene& s, THandler& h) {
             s.Character->UseDefaultBehaviour = false;
             s.Character->OnStart = h.Frees<TOnCharacterControllerEvent>();
         }, [](TCharacterScene& s) { s.Fire(K::KeyboardStart, Activated); }},
        {"a thumb stick step: OnMove", [](TCharacterScene& s, THandler& h) {
             s.Character->OnMove = h.Frees<TOnCharacterControllerMoveEvent>();
         }, [](TCharacterScene& s) {
             s.Input->DispatchGamePadMessage(0x200030, {}, Activated, {0.0f, 1.0f}, 1);
         }},
        {"a thumb stick turn: OnRotate", [](TCharacterScene& s, THandler& h) {
             s.Character->OnRotate = h.Frees<TOnCharacterControllerRotateEvent>();
         }, [](TCharacterScene& s) {
             s.Input->DispatchGamePadMessage(0x200031, {}, Activated, {1.0f, 0.0f}, 1);
         }},
    };
    enum class TVictim { Character, Body, Root, Input, Points };
    const struct {
        TVictim Victim;
        const char* Name;
    } victims[] = {{TVictim::Character, "the character"},
                   {TVictim::Body, "its parent"},
                   {TVictim::Root, "its owner"},
                   {TVictim::Input, "its input controller"},
                   {TVictim::Points, "its trigger points"}};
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
                                 h.Free = [freed] { freed->Free(); };
                                 site.Pick(s, h);
                                 site.Drive(s);
                                 Fw::CheckSynchronize();
                                 ASSERT_TRUE(h.Freed) << "the event never came";
                                 EXPECT_TRUE(f.Gone(freed));
                                 // The character (and what it lies under)
                                 // went: none of its events came after.
                                 if (victim == TVictim::Character || victim == TVictim::Body ||
                                     victim == TVictim::Root) {
                                     EXPECT_EQ(h.After, 0);
                                 }
                                 // What is left goes on.
                                 if (!f.Gone(s.Character)) {
                                     s.Character->CheckTriggerPoints();
                                     s.Character->Push(true);
                                 }
                             }});
}

// --- the smooth camera controller --------------------------------------------------

void AddCameraControllerRows(std::vector<TRow>& ARows) {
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
                                 Fw::TComponent* freed = victim == "the controller" ? controller
                                                         : victim == "its camera"  ? static_cast<Fw::TComponent*>(camera)
                                                                                   : root;
                                 h.Free = [freed] { freed->Free(); };
                                 controller->OnBeforeModify = after ? h.Counts<TOnCameraControllerEvent>()
                                                                    : h.Frees<TOnCameraControllerEvent>();
                                 controller->OnAfterModify = after ? h.Frees<TOnCameraControllerEvent>()
                                                                   : h.Counts<TOnCameraControllerEvent>();
                                 controller->AddXImpulse(50.0f);
                                 controller->Zoom(50.0f);
                                 controller->Shift({20.0f, 20.0f, 20.0f});
                                 controller->DoTimer(nullptr);
                                 ASSERT_TRUE(h.Freed);
                                 EXPECT_TRUE(f.Gone(freed));
                                 if (freed != camera) {
                                     EXPECT_EQ(h.After, 0);
                                 }
                                 if (!f.Gone(controller)) controller->DoTimer(nullptr);
                             }});
}

// --- frames and ray casts ---------------------------------------------------------

// A form with a viewport, its camera, a blur pass and a cube under a dummy.
struct TFrameScene {
    explicit TFrameScene(TFixture& AFixture) {
        Form = AFixture.Make<Fw::TForm>(nullptr);
        Form->SetClientSize(64, 48);
        Viewport = AFixture.Make<TTavolinViewport>(Form);
        Viewport->SetUseFixedFrameRate(false);
        Camera = AFixture.Make<Fw::TCamera>(Form);
        Camera->SetParent(Viewport);
        Camera->Position()->SetPoint({0.0f, 0.0f, -10.0f});
        Viewport->SetCamera(Camera);
        Viewport->SetUsingDesignCamera(false);
        Group = AFixture.Make<Fw::TDummy>(Form);
        Group->SetParent(Viewport);
        Cube = AFixture.Make<TTavolinCube>(Form);
        Cube->SetParent(Group);
        Cube->SetHitTest(true);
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
                                         s.Viewport->SetUseFixedFrameRate(true);
                                         s.Viewport->Invalidate();
                                         for (const auto until = TavolinTest::EventDeadline();
                                              !f.Gone(freed) && std::chrono::steady_clock::now() < until;)
                                             Fw::CheckSynchronize(5);
                                     } else {
                                         s.Viewport->RenderManual();
                                     }
                                     ASSERT_TRUE(h.Freed) << "the event never came";
                                     EXPECT_TRUE(f.Gone(freed));
                                     // What is left draws on.
                                     if (!f.Gone(s.Viewport)) {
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

}  // namespace

TEST(EngineFreeingHandlers, EveryEngineCallThatRunsHandlersHoldsWhatItReadsAfterThem) {
    Tavolin::StartModules();
    struct TStop {
        ~TStop() {
            Tavolin::StopModules();
            // A context freed marks the process as closing: the tests after
            // this one make theirs anew.
            Tavolin::ContextGLESLinux::ResetClosingFlagForTesting();
        }
    } stop;
    Fw::Log::TCapture quiet;
    std::vector<TRow> rows;
    AddCharacterRows(rows);
    AddCameraControllerRows(rows);
    AddFrameRows(rows);
    // One row alone (its number in the table), to see what it does.
    const char* only = std::getenv("TAVOLIN_FREEING_ROW");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (only != nullptr && std::to_string(i) != only) continue;
        if (only != nullptr) {
            std::printf("row %zu: %s\n", i, rows[i].Name.c_str());
            std::fflush(stdout);
        }
        SCOPED_TRACE(std::to_string(i) + ": " + rows[i].Name);
        try {
            rows[i].Run();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "raised: " << e.what();
        }
        if (HasFatalFailure()) return;
    }
    EXPECT_FALSE(quiet.Contains("<ERROR>"));
}

}  // namespace EngineFreeingHandlersTestFile

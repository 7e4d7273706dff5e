// The input paths that run a game's handlers, with a handler bound to every
// event: a first-person character stepping forward from its hot key (the
// hot key's firing, the character's events, its trigger points ahead, met
// and left in turn), sideways with a turn, crouching and standing up, and
// the smooth camera controller's tick with its three kinds of impulse. Each
// round is 1,000 steps or ticks on the main thread; the input devices'
// threads never run. The Quiet rows bind no handler.
//
// There is no peer: run the program of another commit beside this one to
// compare, and count the instructions of one path alone with
//   valgrind --tool=callgrind --toggle-collect='*Round*' \
//     bench_input --benchmark_filter='Steps/Forward' --benchmark_min_time=0.0001

#include <benchmark/benchmark.h>

#include "framework/controls3d/Objects3D.h"
#include "framework/rtl/Log.h"
#include "lib/Tavolin.Modules.h"
#include "lib/input/Tavolin.Controller.Input.FirstPerson.h"
#include "lib/input/Tavolin.Controller.Input.TriggerPoints.h"
#include "lib/scene/Tavolin.Camera.Controller.h"

namespace {

using namespace Tavolin;
using K = TTavolinCharacterControllerHotKey;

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

// Counts the events, as a game's handlers would look at them.
class TCounter : public Fw::TObject {
public:
    long Events = 0;
    template <typename... A>
    void Count(A...) {
        ++Events;
    }
    template <typename... A>
    Fw::TEvent<A...> Of(Fw::TEvent<A...>*) {
        return Fw::TEvent<A...>::template Bind<&TCounter::Count<A...>>(this);
    }
    template <typename E>
    E Of() {
        return Of(static_cast<E*>(nullptr));
    }
};

// A character under a body with its camera, an input controller and two
// trigger points straight ahead, one behind the other; the events counted
// when ABound (else none is bound, as in a game that leaves them unset).
struct TScene {
    explicit TScene(bool ABound) {
        Root = Fw::Create<Fw::TDummy>(nullptr);
        auto* body = Fw::Create<Fw::TDummy>(Root);
        Input = Fw::Create<TTavolinInputController>(Root);
        Input->SetComponentStateFlag(Fw::TComponentStateItem::csLoading, true);
        Input->ClearHandlers();
        Input->SetEnabled(true);
        Fw::CreateThread<TQuietKeyboard>(Input);
        Fw::CreateThread<TQuietGamePad>(Input);
        Character = Fw::Create<TTavolinFirstPersonController>(Root);
        Character->SetParent(body);
        Character->UseDefaultBehaviour = true;
        auto* camera = Fw::Create<Fw::TCamera>(Root);
        Character->SetCamera(camera);
        Character->SetInputController(Input);
        Character->ApplyRotation({0.0f, 0.0f});
        auto* points = Fw::Create<TTavolinTriggerPointManager>(Root);
        const Fw::TPoint3D eye = camera->AbsolutePosition();
        for (float z : {3.0f, 6.0f}) {
            TTavolinTriggerPoint* point = points->AddTriggerPoint("p", eye + Fw::TPoint3D{0.0f, 0.0f, z}, 1.0f, 1000.0f);
            if (!ABound) continue;
            point->OnTriggered = Counter.Of<TTavolinOnTriggeredPointEvent>();
            point->OnUnTriggered = Counter.Of<TTavolinOnTriggeredPointEvent>();
        }
        Character->SetTriggerPoints(points);
        Camera = Fw::Create<TTavolinSmoothCameraController>(Root);
        Camera->SetCamera(Fw::Create<Fw::TCamera>(Root));
        if (!ABound) return;
        TTavolinFirstPersonController* c = Character;
        for (auto* e : {&c->OnIdle, &c->OnBoost, &c->OnCrouch, &c->OnCrawl, &c->OnJump, &c->OnAim, &c->OnPush,
                        &c->OnPull, &c->OnStart, &c->OnMode, &c->OnBack})
            *e = Counter.Of<TOnCharacterControllerEvent>();
        c->OnMove = Counter.Of<TOnCharacterControllerMoveEvent>();
        c->OnRotate = Counter.Of<TOnCharacterControllerRotateEvent>();
        for (auto* e : {&c->OnCustomAction, &c->OnClick, &c->OnNavigate, &c->OnHotKey})
            *e = Counter.Of<TOnCharacterControllerHotKeyTriggered>();
        c->OnTriggerPoint = Counter.Of<TOnCharacterControllerTriggerPoint>();
        c->OnChangeSize = Counter.Of<Fw::TNotifyEvent>();
        Camera->OnBeforeModify = Counter.Of<TOnCameraControllerEvent>();
        Camera->OnAfterModify = Counter.Of<TOnCameraControllerEvent>();
    }
    ~TScene() { Root->Free(); }
    void Fire(K AKind, TTavolinInputMode AMode) {
        TTavolinHotKeyItem* item = Character->GetHotKey(AKind);
        item->Trigger(item->GetRawKey(), AMode);
    }

    TCounter Counter;
    Fw::TDummy* Root = nullptr;
    TTavolinInputController* Input = nullptr;
    TTavolinFirstPersonController* Character = nullptr;
    TTavolinSmoothCameraController* Camera = nullptr;
};

constexpr int Steps = 1000;

// One round of a path, named so that callgrind can count it alone.
__attribute__((noinline)) void RoundForward(TScene& AScene) {
    for (int i = 0; i < Steps; ++i) {
        AScene.Fire(K::KeyboardMoveForward, TTavolinInputMode::Activated);
        // Back to where it started: the points are met again.
        if (i % 20 == 19) AScene.Character->Position()->SetPoint({0.0f, 0.0f, 0.0f});
    }
}

__attribute__((noinline)) void RoundSideways(TScene& AScene) {
    for (int i = 0; i < Steps; ++i)
        AScene.Fire(i % 2 == 0 ? K::KeyboardMoveLeft : K::KeyboardMoveRight, TTavolinInputMode::Activated);
}

__attribute__((noinline)) void RoundCrouch(TScene& AScene) {
    for (int i = 0; i < Steps; ++i) {
        AScene.Fire(K::KeyboardCrouch, TTavolinInputMode::Activated);
        AScene.Fire(K::KeyboardCrouch, TTavolinInputMode::Deactivated);
    }
}

__attribute__((noinline)) void RoundCameraTicks(TScene& AScene) {
    for (int i = 0; i < Steps; ++i) {
        AScene.Camera->AddXImpulse(50.0f);
        AScene.Camera->Zoom(50.0f);
        AScene.Camera->Shift({20.0f, 20.0f, 20.0f});
        AScene.Camera->DoTimer(nullptr);
    }
}

template <void (*ARound)(TScene&), bool ABound>
void BM_Round(benchmark::State& AState) {
    TScene scene(ABound);
    for (auto _ : AState) ARound(scene);
    AState.counters["events"] = static_cast<double>(scene.Counter.Events);
}

}  // namespace

BENCHMARK(BM_Round<RoundForward, true>)->Name("Steps/Forward")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Round<RoundSideways, true>)->Name("Steps/SidewaysTurning")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Round<RoundCrouch, true>)->Name("Steps/Crouch")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Round<RoundCameraTicks, true>)->Name("Camera/Ticks")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Round<RoundForward, false>)->Name("Quiet/Steps/Forward")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Round<RoundSideways, false>)->Name("Quiet/Steps/SidewaysTurning")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Round<RoundCrouch, false>)->Name("Quiet/Steps/Crouch")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Round<RoundCameraTicks, false>)->Name("Quiet/Camera/Ticks")->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Tavolin::StartModules();
    Fw::Log::TSink previous = Fw::Log::SetSink([](std::string_view) {});
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Fw::Log::SetSink(previous);
    Tavolin::StopModules();
    return 0;
}

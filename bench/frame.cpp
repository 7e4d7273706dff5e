// Frame cost of the viewport against what any program pays for the same
// picture, in the same process on the same GL:
//  - an empty-scene RenderManual at 1280x768 (legacy renderer: the frame's
//    clear, phases and read-back into the frame bitmap, then the blit) against
//    a raw GL clear of a 1280x768 frame buffer plus glReadPixels of it;
//  - the same frame through the forward renderer's pass chain, with FXAA 0
//    and 1, against the legacy frame;
//  - a forward frame of a lit default-material scene (a floor, a cube, a
//    directional light) with a 1024 shadow map, and with a dynamic 128
//    environment map, against the same frame without the pass;
//  - the forward frame with voxel global illumination at detail 1 (one
//    directional light, so the shadow cones and the scattering run) against
//    the plain forward frame (FXAA 1);
//  - building the flat render list of 10,000 engine objects in a tree and
//    culling it (absolute boxes, frustum test) against a glm frustum test over
//    the same absolute boxes;
//  - a lit 1280x768 scene with a shadow map as users see it: frames drawn by
//    the frame timer's ticks into a shown window (each frame painted into the
//    form and presented), against the same scene's frames drawn headless
//    (RenderManual). Needs a display (scripts/bench.sh runs this program
//    under Xvfb when there is none); the window's frames per second are
//    printed beside the headless ones, then the two again in interleaved
//    rounds (BENCH_ROUNDS) with the median ratio and its range.
// Printed at the end: both times and the ratios engine / peer.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "framework/controls3d/Objects3D.h"
#include "framework/forms/Forms.h"
#include "framework/rtl/Log.h"
#include "lib/Tavolin.Modules.h"
#include "lib/materials/Tavolin.Material.Default.h"
#include "lib/rendering/Tavolin.Controller.Passes.Environment.h"
#include "lib/rendering/Tavolin.Controller.Passes.SMStoreDepth.h"
#include "lib/rendering/Tavolin.Viewport.h"
#include "lib/scene/Tavolin.Cube.h"
#include "lib/scene/Tavolin.Light.h"
#include "lib/scene/Tavolin.Plane.h"
#include "lib/scene/Tavolin.Control.h"
#include "platform/gl/GL.h"
#include "platform/gl/GLContext.h"
#include "framework/rtl/Threads.h"

#include "Rounds.h"

namespace {

using namespace Tavolin;
using Fw::Create;

constexpr int FrameW = 1280;
constexpr int FrameH = 768;
constexpr int Groups = 100;
constexpr int PerGroup = 99;  // 100 groups + 9,900 leaves = 10,000 objects

struct TBenchScene {
    Fw::TForm* Form = nullptr;
    TTavolinViewport* Viewport = nullptr;
};

// A form holding a frame-sized viewport that renders on request through the
// given renderer; the caller adds its objects and shows the form.
void MakeScene(TBenchScene& AScene, TRendererType ARenderer) {
    AScene.Form = Create<Fw::TForm>(nullptr);
    AScene.Viewport = Create<TTavolinViewport>(AScene.Form);
    AScene.Viewport->SetUseFixedFrameRate(false);
    AScene.Viewport->SetManualRendering(true);
    AScene.Viewport->SetRendererType(ARenderer);
    AScene.Form->SetClientSize(FrameW, FrameH);
}

TBenchScene& FrameScene() {
    static TBenchScene s = [] {
        TBenchScene r;
        Fw::Log::TCapture quiet;
        MakeScene(r, TRendererType::LegacyRenderer);
        r.Form->Show();
        return r;
    }();
    return s;
}

void BM_Frame_Tavolin(benchmark::State& AState) {
    TBenchScene& s = FrameScene();
    for (auto _ : AState) s.Viewport->RenderManual();
}

// The same empty frame through the forward renderer and its pass chain
// (deferred composite, then AState.range(0) FXAA steps).
TBenchScene& ForwardScene() {
    static TBenchScene s = [] {
        TBenchScene r;
        Fw::Log::TCapture quiet;
        MakeScene(r, TRendererType::ForwardRenderer);
        r.Form->Show();
        return r;
    }();
    return s;
}

void BM_Frame_Forward(benchmark::State& AState) {
    FrameScene();
    TBenchScene& s = ForwardScene();
    s.Viewport->SetFXAA(static_cast<std::int32_t>(AState.range(0)));
    for (auto _ : AState) s.Viewport->RenderManual();
}

// A lit scene through the forward renderer with a shadow-map pass and an
// environment pass, each enabled only by its own benchmark.
struct TPassScene : TBenchScene {
    TTavolinRenderPassSMStoreDepth* Shadow = nullptr;
    TTavolinRenderPassEnvironment* Environment = nullptr;
};

TPassScene& PassScene() {
    static TPassScene s = [] {
        TPassScene r;
        Fw::Log::TCapture quiet;
        MakeScene(r, TRendererType::ForwardRenderer);
        auto* camera = Create<Fw::TCamera>(r.Form);
        camera->SetParent(r.Viewport);
        camera->Position()->SetPoint({0, -6, -20});
        auto* target = Create<Fw::TDummy>(r.Form);
        target->SetParent(r.Viewport);
        camera->SetTarget(target);
        r.Viewport->SetCamera(camera);
        r.Viewport->SetUsingDesignCamera(false);
        auto* material = Create<TTavolinDefaultMaterialSource>(r.Form);
        material->SetShadows(true);
        auto* floor = Create<TTavolinPlane>(r.Form);
        floor->SetSize(30, 30, 1);
        floor->RotationAngle()->SetX(90);
        floor->Position()->SetPoint({0, 1, 0});
        floor->SetMaterialSource(material);
        floor->SetParent(r.Viewport);
        auto* cube = Create<TTavolinCube>(r.Form);
        cube->SetSize(2, 2, 2);
        cube->SetMaterialSource(material);
        cube->SetParent(r.Viewport);
        auto* light = Create<TTavolinLight>(r.Form);
        light->RotationAngle()->SetX(-60);
        light->Position()->SetPoint({0, -15, -8});
        light->SetParent(r.Viewport);
        r.Shadow = Create<TTavolinRenderPassSMStoreDepth>(r.Form, std::string("BenchShadow"));
        r.Shadow->SetLight(light);
        r.Shadow->SetViewport(r.Viewport);
        r.Shadow->SetEnabled(false);
        material->SetMainShadowMapPass(r.Shadow);
        r.Environment = Create<TTavolinRenderPassEnvironment>(r.Form, std::string("BenchEnvironment"));
        r.Environment->SetMapSize(128);
        r.Environment->SetPosition({0, -3, 0});
        r.Environment->SetViewport(r.Viewport);
        r.Environment->SetEnabled(false);
        r.Form->Show();
        return r;
    }();
    return s;
}

// 0: no pass, 1: the 1024 shadow map, 2: the dynamic 128 environment map.
void BM_Frame_Passes(benchmark::State& AState) {
    FrameScene();
    TPassScene& s = PassScene();
    s.Shadow->SetEnabled(AState.range(0) == 1);
    s.Environment->SetEnabled(AState.range(0) == 2);
    const std::uint64_t shadows = s.Shadow->FrameCount(), environments = s.Environment->FrameCount();
    for (auto _ : AState) s.Viewport->RenderManual();
    // Passes run per frame: a check that the measured pass did run.
    AState.counters["passes"] = static_cast<double>(s.Shadow->FrameCount() - shadows + s.Environment->FrameCount() -
                                                    environments) /
                                static_cast<double>(AState.iterations());
    s.Shadow->SetEnabled(false);
    s.Environment->SetEnabled(false);
}

// The forward frame with global illumination at detail 1 and one light.
TBenchScene& GlobalIllumScene() {
    static TBenchScene s = [] {
        TBenchScene r;
        Fw::Log::TCapture quiet;
        MakeScene(r, TRendererType::ForwardRenderer);
        auto* light = Create<Fw::TLight>(r.Form);
        light->SetParent(r.Viewport);
        r.Viewport->SetGlobalIllumDetail(1);
        r.Form->Show();
        return r;
    }();
    return s;
}

void BM_Frame_GlobalIllum(benchmark::State& AState) {
    FrameScene();
    TBenchScene& s = GlobalIllumScene();
    for (auto _ : AState) s.Viewport->RenderManual();
}

void BM_Frame_RawGL(benchmark::State& AState) {
    FrameScene();  // the same GL context, current
    GLuint texture = 0, fbo = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, FrameW, FrameH);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(FrameW) * FrameH * 4);
    for (auto _ : AState) {
        glViewport(0, 0, FrameW, FrameH);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glReadPixels(0, 0, FrameW, FrameH, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
        benchmark::DoNotOptimize(pixels.data());
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &texture);
}

// Counts the frames of its viewport's main pass (it is ignored by the shadow
// pass, so each frame draws it once).
class TFrameCounter : public TTavolinControl {
public:
    explicit TFrameCounter(Fw::TComponent* AOwner) : TTavolinControl(AOwner) { SetFrustumCullingCheck(false); }
    std::int64_t Frames = 0;

protected:
    void Render() override { ++Frames; }
};

// The lit scene with a 1024 shadow map, at 1280x768, once in a window and
// once headless; the frame timer runs as fast as frames come (1 ms ticks).
struct TWindowScene : TBenchScene {
    TFrameCounter* Counter = nullptr;
};
// The form's paints, each one presented to its window.
std::int64_t gPresents = 0;

TWindowScene& WindowScene() {
    static TWindowScene s = [] {
        TWindowScene r;
        Fw::Log::TCapture quiet;
        MakeScene(r, TRendererType::ForwardRenderer);
        r.Viewport->SetManualRendering(false);
        r.Viewport->SetFixedFrameRate(1000);
        auto* camera = Create<Fw::TCamera>(r.Form);
        camera->SetParent(r.Viewport);
        camera->Position()->SetPoint({0, -6, -20});
        auto* target = Create<Fw::TDummy>(r.Form);
        target->SetParent(r.Viewport);
        camera->SetTarget(target);
        r.Viewport->SetCamera(camera);
        r.Viewport->SetUsingDesignCamera(false);
        auto* material = Create<TTavolinDefaultMaterialSource>(r.Form);
        material->SetShadows(true);
        auto* floor = Create<TTavolinPlane>(r.Form);
        floor->SetSize(30, 30, 1);
        floor->RotationAngle()->SetX(90);
        floor->Position()->SetPoint({0, 1, 0});
        floor->SetMaterialSource(material);
        floor->SetParent(r.Viewport);
        for (int i = 0; i < 9; ++i) {
            auto* cube = Create<TTavolinCube>(r.Form);
            cube->SetSize(1.5f, 1.5f, 1.5f);
            cube->Position()->SetPoint({static_cast<float>(i % 3) * 4.0f - 4.0f, 0,
                                        static_cast<float>(i / 3) * 4.0f - 4.0f});
            cube->SetMaterialSource(material);
            cube->SetParent(r.Viewport);
        }
        auto* light = Create<TTavolinLight>(r.Form);
        light->RotationAngle()->SetX(-60);
        light->Position()->SetPoint({0, -15, -8});
        light->SetParent(r.Viewport);
        auto* shadow = Create<TTavolinRenderPassSMStoreDepth>(r.Form, std::string("WindowShadow"));
        shadow->SetLight(light);
        shadow->SetViewport(r.Viewport);
        material->SetMainShadowMapPass(shadow);
        r.Counter = Create<TFrameCounter>(r.Form);
        r.Counter->SetParent(r.Viewport);
        shadow->IgnoreControl(r.Counter);
        r.Form->OnPaint = Fw::TOnPaintEvent(
            nullptr, [](Fw::TObject*, Fw::TObject*, Fw::TCanvas*, const Fw::TRectF&) { ++gPresents; });
        r.Form->Show();
        return r;
    }();
    return s;
}

void BM_Window_Headless(benchmark::State& AState) {
    FrameScene();
    TWindowScene& s = WindowScene();
    for (auto _ : AState) s.Viewport->RenderManual();
    AState.counters["fps"] = benchmark::Counter(static_cast<double>(AState.iterations()), benchmark::Counter::kIsRate);
}

// The other scenes' forms are hidden while the window is measured: their
// windows would be repainted by their design cameras' timers meanwhile.
class TOnlyWindowShown {
public:
    TOnlyWindowShown() {
        for (Fw::TForm* f : {FrameScene().Form, ForwardScene().Form, PassScene().Form, GlobalIllumScene().Form})
            if (f->Visible()) {
                f->Hide();
                FHidden.push_back(f);
            }
    }
    ~TOnlyWindowShown() {
        for (Fw::TForm* f : FHidden) f->Show();
    }

private:
    std::vector<Fw::TForm*> FHidden;
};

// Each iteration: the main thread serves until the next tick's frame is
// drawn. "presents" counts the form's paints (each one presented to the
// window) per frame.
void BM_Window_Shown(benchmark::State& AState) {
    FrameScene();
    TWindowScene& s = WindowScene();
    if (!Platform::GL::HasDisplay()) {
        AState.SkipWithError("no display: run under xvfb-run for the window's frame rate");
        return;
    }
    TOnlyWindowShown only;
    Fw::TApplication& app = Fw::Application();
    const auto serve = [&app] {
        if (!app.ProcessMessages()) Fw::CheckSynchronize(1);
    };
    s.Viewport->SetUseFixedFrameRate(true);
    // The first frames: the window is up and the timer's ticks come.
    for (const std::int64_t until = s.Counter->Frames + 3; s.Counter->Frames < until;) serve();
    const std::int64_t frames = s.Counter->Frames, presents = gPresents;
    for (auto _ : AState)
        for (const std::int64_t next = s.Counter->Frames + 1; s.Counter->Frames < next;) serve();
    AState.counters["fps"] = benchmark::Counter(static_cast<double>(AState.iterations()), benchmark::Counter::kIsRate);
    AState.counters["presents"] = static_cast<double>(gPresents - presents) /
                                  static_cast<double>(std::max<std::int64_t>(s.Counter->Frames - frames, 1));
    s.Viewport->SetUseFixedFrameRate(false);
}

// The window against headless in interleaved rounds: each side of a round
// draws AFrames frames of the window scene, the window's through the frame
// timer's ticks (the first tick after the timer starts is not timed),
// headless through RenderManual with the timer stopped. The ratio is the
// window's time per frame over the headless one.
Bench::TRounds WindowRounds(int AFrames) {
    FrameScene();
    TWindowScene& s = WindowScene();
    TOnlyWindowShown only;
    Fw::TApplication& app = Fw::Application();
    const auto serveUntil = [&](std::int64_t AFrame) {
        while (s.Counter->Frames < AFrame)
            if (!app.ProcessMessages()) Fw::CheckSynchronize(1);
    };
    const auto shown = [&] {
        s.Viewport->SetUseFixedFrameRate(true);
        serveUntil(s.Counter->Frames + 1);
        const auto t0 = Bench::TClock::now();
        serveUntil(s.Counter->Frames + AFrames);
        const double seconds = Bench::SecondsSince(t0);
        s.Viewport->SetUseFixedFrameRate(false);
        // A tick already handed over still runs; it is not timed.
        while (Fw::CheckSynchronize(0)) {
        }
        return seconds / AFrames;
    };
    const auto headless = [&] {
        const auto t0 = Bench::TClock::now();
        for (int i = 0; i < AFrames; ++i) s.Viewport->RenderManual();
        return Bench::SecondsSince(t0) / AFrames;
    };
    shown();
    headless();
    Bench::TRounds r;
    for (int round = 0, rounds = Bench::RoundCount(); round < rounds; ++round) {
        double o, p;
        if (round % 2 == 0) {
            o = shown();
            p = headless();
        } else {
            p = headless();
            o = shown();
        }
        r.Ours.push_back(o);
        r.Peer.push_back(p);
        r.Ratios.push_back(o / p);
    }
    return r;
}

// 10,000 engine objects in a two-level tree spread around the camera.
struct TListScene {
    TBenchScene* Scene = nullptr;
    TTavolinFrustum Frustum;
    std::vector<std::pair<glm::vec3, glm::vec3>> PeerBoxes;
    std::vector<glm::vec4> PeerPlanes;
};

TListScene& ListScene() {
    static TListScene s = [] {
        TListScene r;
        r.Scene = &FrameScene();
        TTavolinViewport* vp = r.Scene->Viewport;
        for (int g = 0; g < Groups; ++g) {
            auto* group = Create<TTavolinControl>(r.Scene->Form);
            group->Position()->SetPoint({static_cast<float>(g % 10) * 20.0f - 100.0f, 0.0f,
                                         static_cast<float>(g / 10) * 20.0f - 100.0f});
            group->SetParent(vp);
            for (int i = 0; i < PerGroup; ++i) {
                auto* leaf = Create<TTavolinControl>(r.Scene->Form);
                leaf->Position()->SetPoint({static_cast<float>(i % 10) * 2.0f - 10.0f, 0.0f,
                                            static_cast<float>(i / 10) * 2.0f - 10.0f});
                leaf->SetParent(group);
            }
        }
        const Fw::TMatrix3D proj = Fw::TMatrix3D::CreatePerspectiveFovRH(0.8f, 1280.0f / 768.0f, 0.1f, 1000.0f);
        const Fw::TMatrix3D view =
            Fw::TMatrix3D::CreateLookAtRH({0, 30, -150}, {0, 0, 0}, {0, -1, 0});
        r.Frustum = TTavolinFrustum::Create(proj, view, {0, 30, -150});
        for (const Fw::TVector3D& p : r.Frustum.FPlanes) r.PeerPlanes.emplace_back(p.X, p.Y, p.Z, p.W);
        vp->BuildRenderingList();
        for (Fw::TControl3D* c : vp->RenderingList()) {
            const Fw::TBoundingBox b = static_cast<TTavolinControl*>(c)->GetAbsoluteBoundingBox();
            r.PeerBoxes.emplace_back(glm::vec3(b.Left, b.Top, b.Near), glm::vec3(b.Right, b.Bottom, b.Far));
        }
        return r;
    }();
    return s;
}

void BM_List_Tavolin(benchmark::State& AState) {
    TListScene& s = ListScene();
    TTavolinViewport* vp = s.Scene->Viewport;
    std::int64_t visible = 0;
    for (auto _ : AState) {
        vp->BuildRenderingList();
        Fw::TBoundingBox bounds = Fw::TBoundingBox::Empty();
        for (Fw::TControl3D* c : vp->RenderingList())
            visible += TTavolinRenderingHelper::Renderable(c, s.Frustum, vp->ComponentState(), bounds, true, true);
    }
    benchmark::DoNotOptimize(visible);
    AState.counters["visible"] = static_cast<double>(visible) / static_cast<double>(AState.iterations());
}

void BM_List_glm(benchmark::State& AState) {
    TListScene& s = ListScene();
    std::int64_t visible = 0;
    for (auto _ : AState) {
        for (const auto& [lo, hi] : s.PeerBoxes) {
            bool in = true;
            for (const glm::vec4& p : s.PeerPlanes) {
                const glm::vec3 v(p.x >= 0 ? hi.x : lo.x, p.y >= 0 ? hi.y : lo.y, p.z >= 0 ? hi.z : lo.z);
                if (glm::dot(glm::vec3(p), v) + p.w <= 0.0f) {
                    in = false;
                    break;
                }
            }
            visible += in ? 1 : 0;
        }
    }
    benchmark::DoNotOptimize(visible);
    AState.counters["visible"] = static_cast<double>(visible) / static_cast<double>(AState.iterations());
}

// Keeps the real time per iteration of each run and prints the two ratios.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& AReports) override {
        ConsoleReporter::ReportRuns(AReports);
        for (const Run& r : AReports)
            if (!r.error_occurred && r.run_type == Run::RT_Iteration)
                FTimes[r.benchmark_name()] = r.GetAdjustedRealTime();
    }

    void PrintRatios() const {
        auto ratio = [this](const char* AWhat, const char* AOurs, const char* APeer) {
            auto ours = FTimes.find(AOurs), peer = FTimes.find(APeer);
            if (ours == FTimes.end() || peer == FTimes.end() || peer->second <= 0) return;
            std::printf("  %-44s engine %10.3f ms  peer %10.3f ms  ratio %.3f\n", AWhat, ours->second,
                        peer->second, ours->second / peer->second);
        };
        std::printf("\nTime per iteration (ratio = engine / peer):\n");
        ratio("empty frame 1280x768 vs GL clear + read-back", "Frame/Tavolin", "Frame/RawGL");
        ratio("forward frame, FXAA 0 vs legacy frame", "Frame/Forward/0", "Frame/Tavolin");
        ratio("forward frame, FXAA 1 vs legacy frame", "Frame/Forward/1", "Frame/Tavolin");
        ratio("forward frame + 1024 shadow map vs without", "Frame/Passes/1", "Frame/Passes/0");
        ratio("forward frame + dynamic 128 environment vs without", "Frame/Passes/2", "Frame/Passes/0");
        ratio("forward frame, GI detail 1 vs plain forward", "Frame/GlobalIllum", "Frame/Forward/1");
        ratio("10,000-object list build + cull vs glm test", "List/Tavolin", "List/glm");
        const auto named = [this](const std::string& APrefix) {
            for (auto it = FTimes.begin(); it != FTimes.end(); ++it)
                if (it->first.rfind(APrefix, 0) == 0) return it;
            return FTimes.end();
        };
        auto shown = named("Window/Shown"), headless = named("Window/Headless");
        if (headless != FTimes.end() && headless->second > 0) {
            std::printf("\nFrames per second of the lit 1280x768 scene with a shadow map:\n");
            std::printf("  headless (RenderManual)                      %8.1f\n", 1000.0 / headless->second);
            if (shown != FTimes.end() && shown->second > 0)
                std::printf("  in a window (frame timer, presented)         %8.1f  = %.2f x headless\n",
                            1000.0 / shown->second, headless->second / shown->second);
            else
                std::printf("  in a window: no display\n");
        }
        if (headless != FTimes.end() && shown != FTimes.end() && Platform::GL::HasDisplay()) {
            const Bench::TRounds r = WindowRounds(20);
            std::printf("  interleaved, 20 frames a side: window %.1f, headless %.1f frames/s;"
                        " window = %.2f x headless (%.2f-%.2f, %zu rounds); goal >= 0.8\n",
                        1.0 / r.OursSeconds(), 1.0 / r.PeerSeconds(), 1.0 / r.Ratio(), 1.0 / r.Highest(),
                        1.0 / r.Lowest(), r.Ratios.size());
        }
    }

private:
    std::map<std::string, double> FTimes;
};

}  // namespace

int main(int argc, char** argv) {
    Fw::Log::TCapture quiet;
    Tavolin::StartModules();
    benchmark::RegisterBenchmark("Frame/Tavolin", BM_Frame_Tavolin)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Frame/RawGL", BM_Frame_RawGL)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Frame/Forward", BM_Frame_Forward)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Frame/Passes", BM_Frame_Passes)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Frame/GlobalIllum", BM_Frame_GlobalIllum)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("List/Tavolin", BM_List_Tavolin)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("List/glm", BM_List_glm)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Window/Headless", BM_Window_Headless)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("Window/Shown", BM_Window_Shown)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    WindowScene().Form->Free();
    PassScene().Form->Free();
    GlobalIllumScene().Form->Free();
    ForwardScene().Form->Free();
    FrameScene().Form->Free();
    Tavolin::StopModules();
    return 0;
}

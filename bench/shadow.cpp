// The shadow-map pass over many objects, in one process on one GL:
//  - the fit of the light's map to what the pass draws (the light's view and
//    the projection fitted to the objects of the render list), alone, for
//    lit scenes of 1,000 and 5,000 cubes on a floor; the time per object is
//    printed beside it;
//  - the frames of those scenes at 1280x768 (forward renderer, FXAA 0) with
//    their 1024 shadow-map pass against the same scenes' frames with the
//    pass switched off (the floor's material still reads its map), in
//    interleaved rounds (Rounds.h): the ratio and the cost the pass adds in
//    frames without it. Goal: at most +0.5x.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Rounds.h"
#include "framework/controls3d/Objects3D.h"
#include "framework/forms/Forms.h"
#include "framework/rtl/Log.h"
#include "lib/Tavolin.Modules.h"
#include "lib/materials/Tavolin.Material.Default.h"
#include "lib/rendering/Tavolin.Controller.Passes.SMStoreDepth.h"
#include "lib/rendering/Tavolin.Viewport.h"
#include "lib/scene/Tavolin.Cube.h"
#include "lib/scene/Tavolin.Light.h"
#include "lib/scene/Tavolin.Plane.h"

namespace {

using namespace Tavolin;
using Fw::Create;

constexpr int FrameW = 1280;
constexpr int FrameH = 768;

// A lit scene: a camera looking at the origin from above, a 30 x 30 floor,
// ACubes cubes in a square grid over it, one default material that receives
// the shadows of a 1024 shadow map of a directional light from above and
// behind.
struct TCubeScene {
    Fw::TForm* Form = nullptr;
    TTavolinViewport* Viewport = nullptr;
    TTavolinRenderPassSMStoreDepth* Shadow = nullptr;
    // A frame with the shadow-map pass on or off.
    void Render(bool AShadowPass) {
        Shadow->SetEnabled(AShadowPass);
        Viewport->RenderManual();
    }
};

TCubeScene MakeCubeScene(int ACubes) {
    Fw::Log::TCapture quiet;
    TCubeScene r;
    r.Form = Create<Fw::TForm>(nullptr);
    r.Viewport = Create<TTavolinViewport>(r.Form);
    TTavolinViewport* vp = r.Viewport;
    vp->SetUseFixedFrameRate(false);
    vp->SetManualRendering(true);
    vp->SetRendererType(TRendererType::ForwardRenderer);
    vp->SetFXAA(0);
    r.Form->SetClientSize(FrameW, FrameH);
    auto* camera = Create<Fw::TCamera>(r.Form);
    camera->SetParent(vp);
    camera->Position()->SetPoint({0, -14, -22});
    auto* target = Create<Fw::TDummy>(r.Form);
    target->SetParent(vp);
    camera->SetTarget(target);
    vp->SetCamera(camera);
    vp->SetUsingDesignCamera(false);
    auto* material = Create<TTavolinDefaultMaterialSource>(r.Form);
    material->SetShadows(true);
    auto* floor = Create<TTavolinPlane>(r.Form);
    floor->SetSize(30, 30, 1);
    floor->RotationAngle()->SetX(90);
    floor->SetMaterialSource(material);
    floor->SetParent(vp);
    const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(ACubes))));
    const float pitch = 28.0f / static_cast<float>(side);
    for (int i = 0; i < ACubes; ++i) {
        auto* cube = Create<TTavolinCube>(r.Form);
        const float edge = pitch * 0.6f;
        cube->SetSize(edge, edge, edge);
        cube->Position()->SetPoint({-14.0f + pitch * (static_cast<float>(i % side) + 0.5f), -edge / 2,
                                    -14.0f + pitch * (static_cast<float>(i / side) + 0.5f)});
        cube->SetMaterialSource(material);
        cube->SetParent(vp);
    }
    auto* light = Create<TTavolinLight>(r.Form);
    light->RotationAngle()->SetX(-60);
    light->Position()->SetPoint({0, -15, -8});
    light->SetParent(vp);
    r.Shadow = Create<TTavolinRenderPassSMStoreDepth>(r.Form, std::string("BenchShadow"));
    r.Shadow->SetLight(light);
    r.Shadow->SetViewport(vp);
    material->SetMainShadowMapPass(r.Shadow);
    r.Form->Show();
    // The first frames make the passes, the lists, the GPU copies and the
    // driver's programs, with the pass and without.
    for (int i = 0; i < 6; ++i) r.Render(i % 2 == 0);
    return r;
}

// The scenes made so far by cube count, freed at the end.
std::map<int, TCubeScene>& Scenes() {
    static std::map<int, TCubeScene> scenes;
    return scenes;
}

TCubeScene& Scene(int ACubes) {
    auto it = Scenes().find(ACubes);
    if (it == Scenes().end()) it = Scenes().emplace(ACubes, MakeCubeScene(ACubes)).first;
    return it->second;
}

// The light's view and the projection fitted to the objects the pass
// draws, as the pass works them out for a frame (without a context to hand
// them to).
void BM_Fit(benchmark::State& AState) {
    const int cubes = static_cast<int>(AState.range(0));
    TCubeScene& s = Scene(cubes);
    for (auto _ : AState) {
        s.Shadow->SetupMatrices(nullptr);
        benchmark::DoNotOptimize(s.Shadow->GetTextureMatrix(false));
    }
    // Seconds per object of the render list.
    AState.counters["per_object"] =
        benchmark::Counter(static_cast<double>(cubes + 1) * static_cast<double>(AState.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Frame(benchmark::State& AState) {
    TCubeScene& s = Scene(static_cast<int>(AState.range(0)));
    const bool pass = AState.range(1) != 0;
    for (auto _ : AState) s.Render(pass);
}

// Each scene's frame with its shadow-map pass against its frame without,
// in interleaved rounds.
void PrintFrameRatios() {
    std::printf("\nFrames at %dx%d with the 1024 shadow-map pass against the same scene's frames without it "
                "(interleaved rounds, wall clock):\n",
                FrameW, FrameH);
    for (int cubes : {1000, 5000}) {
        if (!Bench::Selected("Frame/" + std::to_string(cubes) + "/")) continue;
        TCubeScene& s = Scene(cubes);
        const Bench::TRounds r = Bench::Interleave([&] { s.Render(true); }, [&] { s.Render(false); });
        std::printf("  %5d cubes  %8.3f ms vs %7.3f ms  %s, added %+.2fx; goal <= +0.5x\n", cubes,
                    r.OursSeconds() * 1e3, r.PeerSeconds() * 1e3, Bench::RatioText(r).c_str(), r.Ratio() - 1.0);
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Fw::Log::TCapture quiet;
    Tavolin::StartModules();
    Bench::ReadFilter(argc, argv);
    benchmark::RegisterBenchmark("Fit", BM_Fit)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Frame", BM_Frame)
        ->ArgsProduct({{1000, 5000}, {0, 1}})
        ->ArgNames({"", "pass"})
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    PrintFrameRatios();
    benchmark::Shutdown();
    for (auto& [key, scene] : Scenes()) scene.Form->Free();
    Tavolin::StopModules();
    return 0;
}

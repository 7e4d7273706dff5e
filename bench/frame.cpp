// Frame cost of the viewport against what any program pays for the same
// picture, in the same process on the same GL:
//  - an empty-scene RenderManual at 1280x768 (legacy renderer: the frame's
//    clear, phases and read-back into the frame bitmap, then the blit) against
//    a raw GL clear of a 1280x768 frame buffer plus glReadPixels of it;
//  - the same frame through the forward renderer's pass chain, with FXAA 0
//    and 1, against the legacy frame;
//  - each pass at 640x480 against the plain forward frame of the same lit
//    default-material scene (a floor, a cube, a directional light; FXAA 0):
//    a 1024 shadow map, a 1024 variance shadow map with its blur (once in an
//    unchanged scene, where the map is kept, and once with its caster moved
//    before every frame, where it is drawn anew), a Gaussian post blur, the
//    emissive blur, FXAA, voxel global illumination at detail 1 and 3, a
//    dynamic 128 environment map; the ratios are the
//    medians of interleaved rounds (Rounds.h), with the cost each pass adds
//    in plain frames, and the process CPU time per frame of both sides;
//    a pass's draws cost what the same program's draws cost by raw GL, as
//    long as the raw side finishes (or flushes) each draw: with no depth
//    buffer bound, llvmpipe drops whatever an opaque draw later covers in
//    whole 64-pixel tiles, so raw full-target draws repeated between two
//    finishes are mostly never shaded and look two to three times cheaper;
//  - the same lit 640x480 forward frame (FXAA 0) with 12, 1,000 and 5,000
//    cubes, without and with a 1024 shadow map, against raw GL drawing the
//    same cubes in the same process (one program, a matrix upload and a draw
//    per cube from buffers made once, the floor, the same read-back): the
//    three sides in interleaved rounds, each frame's ratio to raw GL, the
//    share the shadow map adds, and each side's slowest of 12 successive
//    frames over their median;
//  - building the flat render list of 10,000 engine objects in a tree and
//    culling it (absolute boxes, frustum test) against a glm frustum test over
//    the same absolute boxes;
//  - what a pass that draws with the objects' own materials asks of each of
//    10,000 objects before drawing it: the ignore test alone, and with the
//    test whether the object's material reads the pass's picture;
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
#include <functional>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <glm/glm.hpp>

#include "framework/controls3d/Objects3D.h"
#include "framework/forms/Forms.h"
#include "framework/rtl/Log.h"
#include "lib/Tavolin.Modules.h"
#include "lib/context/Tavolin.Context.h"
#include "lib/materials/Tavolin.Material.Default.h"
#include "lib/materials/Tavolin.Material.Layered.h"
#include "lib/rendering/Tavolin.Controller.Passes.CustomBlur.h"
#include "lib/rendering/Tavolin.Controller.Passes.Environment.h"
#include "lib/rendering/Tavolin.Controller.Passes.Reflection.h"
#include "lib/rendering/Tavolin.Controller.Passes.SMStoreDepth.h"
#include "lib/rendering/Tavolin.Controller.Passes.VSMBlur.h"
#include "lib/rendering/Tavolin.Controller.Passes.VSMStoreDepth.h"
#include "lib/rendering/Tavolin.Viewport.h"
#include "lib/scene/Tavolin.Cube.h"
#include "lib/scene/Tavolin.Light.h"
#include "lib/scene/Tavolin.Plane.h"
#include "lib/scene/Tavolin.Control.h"
#include "GlmCull.h"
#include "Rounds.h"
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

// The forms of the scenes made so far, freed at the end, last first.
std::vector<Fw::TForm*>& SceneForms() {
    static std::vector<Fw::TForm*> forms;
    return forms;
}

// A form holding a frame-sized viewport that renders on request through the
// given renderer; the caller adds its objects and shows the form.
void MakeScene(TBenchScene& AScene, TRendererType ARenderer, int AWidth = FrameW, int AHeight = FrameH) {
    AScene.Form = Create<Fw::TForm>(nullptr);
    SceneForms().push_back(AScene.Form);
    AScene.Viewport = Create<TTavolinViewport>(AScene.Form);
    AScene.Viewport->SetUseFixedFrameRate(false);
    AScene.Viewport->SetManualRendering(true);
    AScene.Viewport->SetRendererType(ARenderer);
    AScene.Form->SetClientSize(AWidth, AHeight);
}

// A shown frame-sized viewport with nothing in it.
TBenchScene EmptyScene(TRendererType ARenderer) {
    TBenchScene r;
    Fw::Log::TCapture quiet;
    MakeScene(r, ARenderer);
    r.Form->Show();
    return r;
}

TBenchScene& FrameScene() {
    static TBenchScene s = EmptyScene(TRendererType::LegacyRenderer);
    return s;
}

void BM_Frame_Tavolin(benchmark::State& AState) {
    TBenchScene& s = FrameScene();
    for (auto _ : AState) s.Viewport->RenderManual();
}

// The same empty frame through the forward renderer and its pass chain
// (deferred composite, then AState.range(0) FXAA steps).
TBenchScene& ForwardScene() {
    static TBenchScene s = EmptyScene(TRendererType::ForwardRenderer);
    return s;
}

void BM_Frame_Forward(benchmark::State& AState) {
    FrameScene();
    TBenchScene& s = ForwardScene();
    s.Viewport->SetFXAA(static_cast<std::int32_t>(AState.range(0)));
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

// A lit scene: a camera looking at the origin from above, a 30 x 30 floor and
// cubes of the given size at the given places, all with one default
// material that receives shadows when AShadows is set, and a directional
// light from above and behind.
struct TLitScene : TBenchScene {
    TTavolinDefaultMaterialSource* Material = nullptr;
    TTavolinLight* Light = nullptr;
    std::vector<TTavolinCube*> Cubes;
};

void MakeLitScene(TLitScene& AScene, int AWidth, int AHeight, bool AShadows, float ACubeSize,
                  const std::vector<Fw::TPoint3D>& ACubes) {
    MakeScene(AScene, TRendererType::ForwardRenderer, AWidth, AHeight);
    Fw::TForm* form = AScene.Form;
    TTavolinViewport* vp = AScene.Viewport;
    auto* camera = Create<Fw::TCamera>(form);
    camera->SetParent(vp);
    camera->Position()->SetPoint({0, -6, -20});
    auto* target = Create<Fw::TDummy>(form);
    target->SetParent(vp);
    camera->SetTarget(target);
    vp->SetCamera(camera);
    vp->SetUsingDesignCamera(false);
    AScene.Material = Create<TTavolinDefaultMaterialSource>(form);
    AScene.Material->SetShadows(AShadows);
    auto* floor = Create<TTavolinPlane>(form);
    floor->SetSize(30, 30, 1);
    floor->RotationAngle()->SetX(90);
    floor->Position()->SetPoint({0, 1, 0});
    floor->SetMaterialSource(AScene.Material);
    floor->SetParent(vp);
    for (const Fw::TPoint3D& at : ACubes) {
        auto* cube = Create<TTavolinCube>(form);
        cube->SetSize(ACubeSize, ACubeSize, ACubeSize);
        cube->Position()->SetPoint(at);
        cube->SetMaterialSource(AScene.Material);
        cube->SetParent(vp);
        AScene.Cubes.push_back(cube);
    }
    AScene.Light = Create<TTavolinLight>(form);
    AScene.Light->RotationAngle()->SetX(-60);
    AScene.Light->Position()->SetPoint({0, -15, -8});
    AScene.Light->SetParent(vp);
}

// The passes measured against the plain forward frame of the same 640x480
// lit scene (FXAA 0, no emissive blur, no global illumination, no shadows);
// each case is that scene with one pass added.
enum class TPassCase { Plain, ShadowMap, VarianceShadowMap, VarianceShadowMapMoving, VarianceDepthMoving, GaussianBlur,
                       EmissiveBlur, EmissiveBlurLit, FXAA, GlobalIllum1, GlobalIllum1Moving, GlobalIllum3, Environment };

struct TPassCaseInfo {
    TPassCase Case;
    const char* Name;   // benchmark name
    const char* Label;  // line of the ratio table
    const char* Goal;   // goal of the ratio, when there is one
};

constexpr TPassCaseInfo PassCases[] = {
    {TPassCase::Plain, "Pass/Plain", "plain forward frame", nullptr},
    {TPassCase::ShadowMap, "Pass/ShadowMap", "1024 shadow map", nullptr},
    {TPassCase::VarianceShadowMap, "Pass/VarianceShadowMap", "1024 variance shadow map + its blur", "<= 2"},
    // The same with the cube moved before every frame: the map is drawn
    // and blurred anew each frame (the line above keeps an unchanged map).
    {TPassCase::VarianceShadowMapMoving, "Pass/VarianceShadowMapMoving",
     "variance map + blur, caster moving", nullptr},
    // The variance map alone (the material reads it unblurred), the caster
    // moving: what the depth pass itself costs when it draws every frame.
    {TPassCase::VarianceDepthMoving, "Pass/VarianceDepthMoving", "variance map alone, caster moving", nullptr},
    {TPassCase::GaussianBlur, "Pass/GaussianBlur", "Gaussian post blur", "<= 1.5"},
    {TPassCase::EmissiveBlur, "Pass/EmissiveBlur", "emissive blur 3", "<= 1.5"},
    // The scene above glows nowhere, so its emissive target is all zeros and
    // the blur skips most of its work; here the cube glows, and the blur
    // spreads it over the rows around it.
    {TPassCase::EmissiveBlurLit, "Pass/EmissiveBlurLit", "emissive blur 3, cube glowing", nullptr},
    {TPassCase::FXAA, "Pass/FXAA", "FXAA 1", nullptr},
    {TPassCase::GlobalIllum1, "Pass/GlobalIllum1", "global illumination, detail 1", "<= 5"},
    // The same with the cube moved before every frame: the volume is drawn
    // anew each frame (the line above keeps an unchanged volume).
    {TPassCase::GlobalIllum1Moving, "Pass/GlobalIllum1Moving", "global illumination 1, cube moving", nullptr},
    {TPassCase::GlobalIllum3, "Pass/GlobalIllum3", "global illumination, detail 3", nullptr},
    {TPassCase::Environment, "Pass/Environment", "dynamic 128 environment map", nullptr},
};

constexpr int PassW = 640;
constexpr int PassH = 480;

// The scene of a case with its pass (the passes it adds, for the check that
// they ran), and what changes before each of its frames.
struct TPassScene : TLitScene {
    std::vector<TTavolinRenderPassController*> Passes;
    std::function<void()> BeforeFrame;
    void Render() {
        if (BeforeFrame) BeforeFrame();
        Viewport->RenderManual();
    }
};

TPassScene MakePassScene(TPassCase ACase) {
    TPassScene r;
    Fw::Log::TCapture quiet;
    const bool shadows = ACase == TPassCase::ShadowMap || ACase == TPassCase::VarianceShadowMap ||
                         ACase == TPassCase::VarianceShadowMapMoving || ACase == TPassCase::VarianceDepthMoving;
    MakeLitScene(r, PassW, PassH, shadows, 2.0f, {{0, 0, 0}});
    TTavolinViewport* vp = r.Viewport;
    vp->SetFXAA(0);
    switch (ACase) {
        case TPassCase::Plain:
            break;
        case TPassCase::ShadowMap: {
            auto* shadow = Create<TTavolinRenderPassSMStoreDepth>(r.Form, std::string("BenchShadow"));
            shadow->SetLight(r.Light);
            shadow->SetViewport(vp);
            r.Material->SetMainShadowMapPass(shadow);
            r.Passes = {shadow};
            break;
        }
        case TPassCase::VarianceShadowMap:
        case TPassCase::VarianceShadowMapMoving: {
            auto* depth = Create<TTavolinRenderPassVSMStoreDepth>(r.Form, std::string("BenchVariance"));
            depth->SetLight(r.Light);
            depth->SetViewport(vp);
            auto* blur = Create<TTavolinRenderPassVSMBlur>(r.Form, std::string("BenchVarianceBlur"));
            blur->SetVSMStoreDepth(depth);
            blur->SetViewport(vp);
            r.Material->SetShadowMethod(TTavolinShadowMethod::VarianceShadowMapping);
            r.Material->SetMainShadowMapPass(blur);
            r.Passes = {depth, blur};
            if (ACase == TPassCase::VarianceShadowMapMoving) {
                // Back and forth by a hundredth: the shadow moves, and the
                // light's projection, fitted to where the cube and the
                // floor overlap, with it.
                TTavolinCube* cube = r.Cubes.front();
                r.BeforeFrame = [cube, step = 0]() mutable {
                    step = (step + 1) % 2;
                    cube->Position()->SetX(step == 0 ? 0.0f : 0.01f);
                };
            }
            break;
        }
        case TPassCase::VarianceDepthMoving: {
            auto* depth = Create<TTavolinRenderPassVSMStoreDepth>(r.Form, std::string("BenchVarianceDepth"));
            depth->SetLight(r.Light);
            depth->SetViewport(vp);
            r.Material->SetShadowMethod(TTavolinShadowMethod::VarianceShadowMapping);
            r.Material->SetMainShadowMapPass(depth);
            r.Passes = {depth};
            TTavolinCube* cube = r.Cubes.front();
            r.BeforeFrame = [cube, step = 0]() mutable {
                step = (step + 1) % 2;
                cube->Position()->SetX(step == 0 ? 0.0f : 0.01f);
            };
            break;
        }
        case TPassCase::GaussianBlur: {
            auto* blur = Create<TTavolinRenderPassBlur>(r.Form, std::string("BenchBlur"));
            blur->SetBlurType(TPassBlurType::GaussianBlur);
            blur->SetViewport(vp);
            r.Passes = {blur};
            break;
        }
        case TPassCase::EmissiveBlur:
            vp->SetEmissiveBlur(3);
            break;
        case TPassCase::EmissiveBlurLit: {
            vp->SetEmissiveBlur(3);
            auto* glowing = Create<TTavolinDefaultMaterialSource>(r.Form);
            glowing->SetEmissive(0xFFFF8020u);
            r.Cubes.front()->SetMaterialSource(glowing);
            break;
        }
        case TPassCase::FXAA:
            vp->SetFXAA(1);
            break;
        case TPassCase::GlobalIllum1:
        case TPassCase::GlobalIllum3:
            vp->SetGlobalIllumDetail(ACase == TPassCase::GlobalIllum1 ? 1 : 3);
            break;
        case TPassCase::GlobalIllum1Moving: {
            vp->SetGlobalIllumDetail(1);
            TTavolinCube* cube = r.Cubes.front();
            r.BeforeFrame = [cube, step = 0]() mutable {
                step = (step + 1) % 2;
                cube->Position()->SetX(step == 0 ? 0.0f : 0.01f);
            };
            break;
        }
        case TPassCase::Environment: {
            auto* environment = Create<TTavolinRenderPassEnvironment>(r.Form, std::string("BenchEnvironment"));
            environment->SetMapSize(128);
            environment->SetPosition({0, -3, 0});
            environment->SetViewport(vp);
            r.Passes = {environment};
            break;
        }
    }
    r.Form->Show();
    return r;
}

std::map<TPassCase, TPassScene>& PassScenes() {
    static std::map<TPassCase, TPassScene> scenes;
    return scenes;
}

TPassScene& PassScene(TPassCase ACase) {
    auto it = PassScenes().find(ACase);
    if (it == PassScenes().end()) it = PassScenes().emplace(ACase, MakePassScene(ACase)).first;
    return it->second;
}

void BM_Pass(benchmark::State& AState, TPassCase ACase) {
    FrameScene();
    TPassScene& s = PassScene(ACase);
    std::vector<std::uint64_t> before;
    for (TTavolinRenderPassController* p : s.Passes) before.push_back(p->FrameCount());
    for (auto _ : AState) s.Render();
    // Passes run once per frame: a check that the measured passes did run.
    double runs = 0;
    for (std::size_t i = 0; i < s.Passes.size(); ++i) runs += static_cast<double>(s.Passes[i]->FrameCount() - before[i]);
    if (!s.Passes.empty())
        AState.counters["passes"] = runs / static_cast<double>(s.Passes.size()) / static_cast<double>(AState.iterations());
}

// The process's CPU time in seconds, all threads (the GL driver's
// rasterizer threads included).
double ProcessCPUSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The process CPU time of a side's frames over the rounds.
struct TFrameCPU {
    double Seconds = 0.0;
    long Frames = 0;
    double MillisecondsPerFrame() const { return Frames > 0 ? Seconds * 1e3 / static_cast<double>(Frames) : 0.0; }
};

// Each case's frame against the plain frame in interleaved rounds: the
// ratio, and the cost the pass adds in plain frames; then both sides'
// process CPU time per frame over the rounds (less swayed by other work on
// the machine than the wall clock, as long as the driver's threads get
// cores).
void PrintPassRatios(const std::function<bool(const std::string&)>& ARan) {
    bool header = false;
    for (const TPassCaseInfo& c : PassCases) {
        if (c.Case == TPassCase::Plain || !ARan(c.Name)) continue;
        if (!header) {
            std::printf("\nPasses at %dx%d, each frame against the plain forward frame of the same scene "
                        "(interleaved rounds, wall clock):\n", PassW, PassH);
            header = true;
        }
        TPassScene* plain = &PassScene(TPassCase::Plain);
        TPassScene* pass = &PassScene(c.Case);
        TFrameCPU passCPU, plainCPU;
        const auto counted = [](TPassScene* AScene, TFrameCPU& ACPU) {
            return [AScene, &ACPU] {
                const double t0 = ProcessCPUSeconds();
                AScene->Render();
                ACPU.Seconds += ProcessCPUSeconds() - t0;
                ++ACPU.Frames;
            };
        };
        const Bench::TRounds r = Bench::Interleave(counted(pass, passCPU), counted(plain, plainCPU));
        std::printf("  %-38s %8.3f ms vs %7.3f ms  %s, added %+.2fx%s%s\n", c.Label, r.OursSeconds() * 1e3,
                    r.PeerSeconds() * 1e3, Bench::RatioText(r).c_str(), r.Ratio() - 1.0, c.Goal ? "; goal " : "",
                    c.Goal ? c.Goal : "");
        std::printf("  %-38s CPU %7.1f ms vs %6.1f ms per frame, added %+.2fx\n", "", passCPU.MillisecondsPerFrame(),
                    plainCPU.MillisecondsPerFrame(),
                    plainCPU.MillisecondsPerFrame() > 0
                        ? passCPU.MillisecondsPerFrame() / plainCPU.MillisecondsPerFrame() - 1.0
                        : 0.0);
        std::fflush(stdout);
    }
}

// ---------------------------------------------------------------------------
// Frames of many objects against raw GL

// The lit scene's forward frame at 640x480 (FXAA 0, one default material,
// the floor, the directional light) with ACount cubes, without and with a
// 1024 shadow map, against the same cubes drawn by raw GL in the same
// process: one program, a model-view-projection upload and one draw per
// cube from buffers made once, the floor, the same read-back.
constexpr int CubeCounts[] = {12, 1000, 5000};
constexpr float CubeArea = 12.0f;  // the side of the floor's square the cubes stand on

// A grid over the square, centred under the camera's target, row by row;
// each cube half as wide as its cell.
std::vector<Fw::TPoint3D> CubeGrid(int ACount, float& ASize) {
    int columns = 1;
    while (columns * columns < ACount) ++columns;
    const float cell = CubeArea / static_cast<float>(columns);
    ASize = cell * 0.5f;
    std::vector<Fw::TPoint3D> at;
    for (int i = 0; i < ACount; ++i)
        at.push_back({(static_cast<float>(i % columns) + 0.5f) * cell - CubeArea / 2, 1.0f - ASize / 2,
                      (static_cast<float>(i / columns) + 0.5f) * cell - CubeArea / 2});
    return at;
}

struct TCubesScene : TLitScene {
    float CubeSize = 1.0f;
    std::vector<Fw::TPoint3D> At;
};

TCubesScene MakeCubesScene(int ACount, bool AShadow) {
    TCubesScene r;
    Fw::Log::TCapture quiet;
    r.At = CubeGrid(ACount, r.CubeSize);
    MakeLitScene(r, PassW, PassH, AShadow, r.CubeSize, r.At);
    r.Viewport->SetFXAA(0);
    if (AShadow) {
        auto* shadow = Create<TTavolinRenderPassSMStoreDepth>(r.Form, std::string("CubesShadow"));
        shadow->SetLight(r.Light);
        shadow->SetViewport(r.Viewport);
        r.Material->SetMainShadowMapPass(shadow);
    }
    r.Form->Show();
    return r;
}

TCubesScene& CubesScene(int ACount, bool AShadow) {
    static std::map<std::pair<int, bool>, TCubesScene> scenes;
    auto it = scenes.find({ACount, AShadow});
    if (it == scenes.end()) it = scenes.emplace(std::make_pair(ACount, AShadow), MakeCubesScene(ACount, AShadow)).first;
    return it->second;
}

const char* RawCubesVertex = R"(#version 330
layout(location = 0) in vec3 a_Position;
layout(location = 1) in vec3 a_Normal;
uniform mat4 u_MVP;
out vec3 v_Normal;
void main() {
    v_Normal = a_Normal;
    gl_Position = u_MVP * vec4(a_Position, 1.0);
}
)";

const char* RawCubesPixel = R"(#version 330
in vec3 v_Normal;
out vec4 o_Color;
void main() {
    float d = max(dot(normalize(v_Normal), normalize(vec3(0.0, -0.87, 0.5))), 0.0);
    o_Color = vec4(vec3(0.2 + 0.8 * d), 1.0);
}
)";

// The raw side: its own 640x480 colour and depth target, the program, a unit
// cube (24 corners, 36 indices, wound as the engine's) and the floor in
// buffers made once, each in its vertex array object.
class TRawCubes {
public:
    explicit TRawCubes(TCubesScene& AScene) {
        // The camera and projection as the engine's main pass uses them.
        AScene.Viewport->RenderManual();
        auto* context = dynamic_cast<TTavolinContext*>(AScene.Viewport->MainPassRenderer()->SharedContext());
        const Fw::TMatrix3D viewProjection = context->CurrentCameraMatrix() * context->CurrentProjectionMatrix();
        for (const Fw::TPoint3D& at : AScene.At)
            FModels.push_back(Fw::TMatrix3D::CreateScaling({AScene.CubeSize, AScene.CubeSize, AScene.CubeSize}) *
                              Fw::TMatrix3D::CreateTranslation(at));
        FViewProjection = viewProjection;
        FFloor = Fw::TMatrix3D::CreateScaling({30.0f, 1.0f, 30.0f}) * Fw::TMatrix3D::CreateTranslation({0, 1, 0});
        FProgram = Link();
        FMVP = glGetUniformLocation(FProgram, "u_MVP");
        // Unit cube: for each face its four corners (counter-clockwise seen
        // from outside) and normal; indices (0, 2, 1), (0, 3, 2) as the
        // engine's cube.
        struct TVertex {
            float P[3], N[3];
        };
        std::vector<TVertex> cube;
        std::vector<std::uint16_t> indices;
        const float n[6][3] = {{0, -1, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {-1, 0, 0}};
        const float p[6][4][3] = {
            {{-.5f, -.5f, -.5f}, {.5f, -.5f, -.5f}, {.5f, -.5f, .5f}, {-.5f, -.5f, .5f}},
            {{.5f, .5f, .5f}, {.5f, .5f, -.5f}, {-.5f, .5f, -.5f}, {-.5f, .5f, .5f}},
            {{-.5f, -.5f, .5f}, {.5f, -.5f, .5f}, {.5f, .5f, .5f}, {-.5f, .5f, .5f}},
            {{.5f, .5f, -.5f}, {.5f, -.5f, -.5f}, {-.5f, -.5f, -.5f}, {-.5f, .5f, -.5f}},
            {{.5f, -.5f, -.5f}, {.5f, .5f, -.5f}, {.5f, .5f, .5f}, {.5f, -.5f, .5f}},
            {{-.5f, -.5f, -.5f}, {-.5f, -.5f, .5f}, {-.5f, .5f, .5f}, {-.5f, .5f, -.5f}}};
        for (int f = 0; f < 6; ++f) {
            const auto first = static_cast<std::uint16_t>(cube.size());
            for (int c = 0; c < 4; ++c)
                cube.push_back({{p[f][c][0], p[f][c][1], p[f][c][2]}, {n[f][0], n[f][1], n[f][2]}});
            for (int k : {0, 2, 1, 0, 3, 2}) indices.push_back(static_cast<std::uint16_t>(first + k));
        }
        // The floor: a square in the x-z plane facing up (-y).
        const std::vector<TVertex> floor = {{{-.5f, 0, -.5f}, {0, -1, 0}},
                                            {{.5f, 0, -.5f}, {0, -1, 0}},
                                            {{.5f, 0, .5f}, {0, -1, 0}},
                                            {{-.5f, 0, .5f}, {0, -1, 0}}};
        const std::vector<std::uint16_t> floorIndices = {0, 2, 1, 0, 3, 2};
        MakeMesh(FCube, cube.data(), cube.size() * sizeof(TVertex), indices);
        MakeMesh(FFloorMesh, floor.data(), floor.size() * sizeof(TVertex), floorIndices);
        glGenTextures(1, &FColor);
        glBindTexture(GL_TEXTURE_2D, FColor);
        glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, PassW, PassH);
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenRenderbuffers(1, &FDepth);
        glBindRenderbuffer(GL_RENDERBUFFER, FDepth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, PassW, PassH);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        glGenFramebuffers(1, &FFrameBuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, FFrameBuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, FColor, 0);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, FDepth);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        FPixels.resize(static_cast<std::size_t>(PassW) * PassH * 4);
    }

    ~TRawCubes() {
        for (TMesh* m : {&FCube, &FFloorMesh}) {
            glDeleteVertexArrays(1, &m->Array);
            glDeleteBuffers(1, &m->Vertices);
            glDeleteBuffers(1, &m->Indices);
        }
        glDeleteFramebuffers(1, &FFrameBuffer);
        glDeleteRenderbuffers(1, &FDepth);
        glDeleteTextures(1, &FColor);
        glDeleteProgram(FProgram);
    }

    TRawCubes(const TRawCubes&) = delete;
    TRawCubes& operator=(const TRawCubes&) = delete;

    // One frame: clear, the cubes, the floor, the read-back; the state it
    // changed left as the engine's scenes find it.
    void Frame() {
        glBindFramebuffer(GL_FRAMEBUFFER, FFrameBuffer);
        glViewport(0, 0, PassW, PassH);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glDepthMask(GL_TRUE);
        glEnable(GL_CULL_FACE);
        glFrontFace(GL_CW);
        glCullFace(GL_BACK);
        glClearColor(0, 0, 0, 0);
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        glUseProgram(FProgram);
        glBindVertexArray(FCube.Array);
        for (const Fw::TMatrix3D& model : FModels) {
            const Fw::TMatrix3D mvp = model * FViewProjection;
            glUniformMatrix4fv(FMVP, 1, GL_FALSE, &mvp.m11);
            glDrawElements(GL_TRIANGLES, FCube.Count, GL_UNSIGNED_SHORT, nullptr);
        }
        glBindVertexArray(FFloorMesh.Array);
        const Fw::TMatrix3D floor = FFloor * FViewProjection;
        glUniformMatrix4fv(FMVP, 1, GL_FALSE, &floor.m11);
        glDrawElements(GL_TRIANGLES, FFloorMesh.Count, GL_UNSIGNED_SHORT, nullptr);
        glBindVertexArray(0);
        glUseProgram(0);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glReadPixels(0, 0, PassW, PassH, GL_BGRA, GL_UNSIGNED_BYTE, FPixels.data());
        benchmark::DoNotOptimize(FPixels.data());
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDisable(GL_CULL_FACE);
        glDisable(GL_DEPTH_TEST);
    }

    std::size_t Cubes() const { return FModels.size(); }

private:
    struct TMesh {
        GLuint Array = 0, Vertices = 0, Indices = 0;
        GLsizei Count = 0;
    };

    static GLuint Stage(GLenum AType, const char* ACode) {
        const GLuint s = glCreateShader(AType);
        glShaderSource(s, 1, &ACode, nullptr);
        glCompileShader(s);
        return s;
    }

    static GLuint Link() {
        const GLuint vs = Stage(GL_VERTEX_SHADER, RawCubesVertex), ps = Stage(GL_FRAGMENT_SHADER, RawCubesPixel);
        const GLuint program = glCreateProgram();
        glAttachShader(program, vs);
        glAttachShader(program, ps);
        glLinkProgram(program);
        glDeleteShader(vs);
        glDeleteShader(ps);
        return program;
    }

    static void MakeMesh(TMesh& AMesh, const void* AVertices, std::size_t ABytes,
                         const std::vector<std::uint16_t>& AIndices) {
        glGenVertexArrays(1, &AMesh.Array);
        glBindVertexArray(AMesh.Array);
        glGenBuffers(1, &AMesh.Vertices);
        glBindBuffer(GL_ARRAY_BUFFER, AMesh.Vertices);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(ABytes), AVertices, GL_STATIC_DRAW);
        glGenBuffers(1, &AMesh.Indices);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, AMesh.Indices);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(AIndices.size() * 2), AIndices.data(),
                     GL_STATIC_DRAW);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 24, nullptr);
        glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 24, reinterpret_cast<const void*>(12));
        glEnableVertexAttribArray(0);
        glEnableVertexAttribArray(1);
        glBindVertexArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        AMesh.Count = static_cast<GLsizei>(AIndices.size());
    }

    std::vector<Fw::TMatrix3D> FModels;
    Fw::TMatrix3D FViewProjection, FFloor;
    GLuint FProgram = 0, FFrameBuffer = 0, FColor = 0, FDepth = 0;
    GLint FMVP = -1;
    TMesh FCube, FFloorMesh;
    std::vector<std::uint8_t> FPixels;
};

// Freed before the scenes' forms, while the GL context is there.
std::map<int, std::unique_ptr<TRawCubes>>& RawCubeSides() {
    static std::map<int, std::unique_ptr<TRawCubes>> sides;
    return sides;
}

TRawCubes& RawCubes(int ACount) {
    std::unique_ptr<TRawCubes>& raw = RawCubeSides()[ACount];
    if (!raw) raw = std::make_unique<TRawCubes>(CubesScene(ACount, false));
    return *raw;
}

// The draws of the engine's last frame.
std::int64_t FrameDraws() { return TTavolinContext::DrawCallDiagnostics().DrawCalls; }

void BM_Cubes(benchmark::State& AState, bool AShadow) {
    FrameScene();
    const int count = static_cast<int>(AState.range(0));
    TCubesScene& s = CubesScene(count, AShadow);
    for (auto _ : AState) s.Viewport->RenderManual();
    AState.counters["draws"] = static_cast<double>(FrameDraws());
}

void BM_Cubes_RawGL(benchmark::State& AState) {
    FrameScene();
    TRawCubes& raw = RawCubes(static_cast<int>(AState.range(0)));
    for (auto _ : AState) raw.Frame();
    AState.counters["draws"] = static_cast<double>(raw.Cubes() + 1);
}

// The slowest of AFrames successive frames over their median.
double SlowestOverMedian(const std::function<void()>& AFrame, int AFrames = 12) {
    std::vector<double> times;
    for (int i = 0; i < AFrames; ++i) {
        const auto t0 = Bench::TClock::now();
        AFrame();
        times.push_back(Bench::SecondsSince(t0));
    }
    return *std::max_element(times.begin(), times.end()) / Bench::Median(times);
}

// For each count whose three benchmarks ran: the three sides in interleaved
// rounds (the order turned every round), each round a batch of frames of
// each; the ratios of the rounds' medians, the shadow pass's added share,
// and each side's slowest of 12 successive frames over their median.
void PrintCubeRatios(const std::function<bool(const std::string&)>& ARan) {
    bool header = false;
    for (int count : CubeCounts) {
        const std::string n = std::to_string(count);
        if (!ARan("Cubes/Plain/" + n) || !ARan("Cubes/Shadow/" + n) || !ARan("Cubes/RawGL/" + n)) continue;
        if (!header) {
            std::printf("\nForward frames of cubes at %dx%d (FXAA 0, one default material, a floor, a directional "
                        "light) against raw GL drawing the same cubes (one program, an upload and a draw per cube, "
                        "the same read-back); interleaved rounds, wall clock:\n", PassW, PassH);
            header = true;
        }
        TCubesScene& plain = CubesScene(count, false);
        TCubesScene& shadow = CubesScene(count, true);
        TRawCubes& raw = RawCubes(count);
        const std::function<void()> sides[3] = {[&plain] { plain.Viewport->RenderManual(); },
                                                [&shadow] { shadow.Viewport->RenderManual(); },
                                                [&raw] { raw.Frame(); }};
        long calls[3];
        for (int k = 0; k < 3; ++k) {
            sides[k]();
            const auto t0 = Bench::TClock::now();
            sides[k]();
            calls[k] = std::max<long>(1, static_cast<long>(0.1 / std::max(Bench::SecondsSince(t0), 1e-9)));
        }
        std::vector<double> times[3];
        Bench::TRounds plainRaw, shadowRaw, shadowPlain;
        for (int round = 0, rounds = Bench::RoundCount(); round < rounds; ++round) {
            double t[3];
            for (int j = 0; j < 3; ++j) {
                const int k = (round + j) % 3;
                const auto t0 = Bench::TClock::now();
                for (long c = 0; c < calls[k]; ++c) sides[k]();
                t[k] = Bench::SecondsSince(t0) / static_cast<double>(calls[k]);
            }
            for (auto [r, o, p] : {std::tuple{&plainRaw, 0, 2}, std::tuple{&shadowRaw, 1, 2}, std::tuple{&shadowPlain, 1, 0}}) {
                r->Ours.push_back(t[o]);
                r->Peer.push_back(t[p]);
                r->Ratios.push_back(t[o] / t[p]);
            }
        }
        const double slowest[3] = {SlowestOverMedian(sides[0]), SlowestOverMedian(sides[1]), SlowestOverMedian(sides[2])};
        std::printf("  %5d cubes  engine %8.3f ms  raw GL %7.3f ms  %s; goal <= 2\n", count,
                    plainRaw.OursSeconds() * 1e3, plainRaw.PeerSeconds() * 1e3, Bench::RatioText(plainRaw).c_str());
        std::printf("  %5s        with a shadow map %8.3f ms  %s; the pass adds %+.2fx (%s); goal <= +0.5x\n", "",
                    shadowRaw.OursSeconds() * 1e3, Bench::RatioText(shadowRaw).c_str(), shadowPlain.Ratio() - 1.0,
                    Bench::RatioText(shadowPlain).c_str());
        std::printf("  %5s        slowest of 12 frames / median: engine %.2f, with a shadow map %.2f, raw GL %.2f; "
                    "goal <= 1.5\n", "", slowest[0], slowest[1], slowest[2]);
        std::fflush(stdout);
    }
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

// The lit scene with nine cubes and a 1024 shadow map, at 1280x768, once in a
// window and once headless; the frame timer runs as fast as frames come
// (1 ms ticks).
struct TWindowScene : TLitScene {
    TFrameCounter* Counter = nullptr;
};
// The form's paints, each one presented to its window.
std::int64_t gPresents = 0;

TWindowScene& WindowScene() {
    static TWindowScene s = [] {
        TWindowScene r;
        Fw::Log::TCapture quiet;
        std::vector<Fw::TPoint3D> cubes;
        for (int i = 0; i < 9; ++i)
            cubes.push_back({static_cast<float>(i % 3) * 4.0f - 4.0f, 0, static_cast<float>(i / 3) * 4.0f - 4.0f});
        MakeLitScene(r, FrameW, FrameH, true, 1.5f, cubes);
        r.Viewport->SetManualRendering(false);
        r.Viewport->SetFixedFrameRate(1000);
        auto* shadow = Create<TTavolinRenderPassSMStoreDepth>(r.Form, std::string("WindowShadow"));
        shadow->SetLight(r.Light);
        shadow->SetViewport(r.Viewport);
        r.Material->SetMainShadowMapPass(shadow);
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
        Fw::TForm* window = WindowScene().Form;
        for (Fw::TForm* f : SceneForms())
            if (f != window && f->Visible()) {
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
        AState.SkipWithError("no display: run under scripts/virtual-display.sh for the window's frame rate");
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
            // The list also holds the viewport's own objects that are no
            // engine controls (its smooth camera controller): their boxes
            // are the framework's, as the engine's culling takes them.
            auto* control = dynamic_cast<TTavolinControl*>(c);
            const Fw::TBoundingBox b = control != nullptr ? control->GetAbsoluteBoundingBox() : c->GlobalBounds();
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
        for (const auto& [lo, hi] : s.PeerBoxes) visible += Bench::GlmBoxInFrustum(s.PeerPlanes, lo, hi) ? 1 : 0;
    }
    benchmark::DoNotOptimize(visible);
    AState.counters["visible"] = static_cast<double>(visible) / static_cast<double>(AState.iterations());
}

// What a pass that draws the objects with their own materials asks of each
// object of the list before drawing it, as its list walk does: whether the
// pass ignores it and whether it is in view (the tests every pass made
// before), then whether its material reads the pass's picture. 10,000 cubes
// in a grid, in turn of a colour material, a default material linked to
// another pass and a layered material of a colour layer; the counter is the
// time per object. Arg 0: without the last test; 1: with it.
struct TSelectionScene {
    std::vector<Fw::TControl3D*> Controls;
    TTavolinRenderPassReflection* Pass = nullptr;
    TTavolinFrustum Frustum;
};

TSelectionScene& SelectionScene() {
    static TSelectionScene s = [] {
        TSelectionScene r;
        FrameScene();  // the GL context the passes and materials are made on
        Fw::Log::TCapture quiet;
        auto* form = Create<Fw::TForm>(nullptr);
        SceneForms().push_back(form);
        r.Pass = Create<TTavolinRenderPassReflection>(form, std::string("BenchMirror"));
        auto* other = Create<TTavolinRenderPassReflection>(form, std::string("BenchOtherMirror"));
        auto* colour = Create<Fw::TColorMaterialSource>(form);
        auto* linked = Create<TTavolinDefaultMaterialSource>(form);
        linked->SetReflectionPass(other);
        auto* layered = Create<TTavolinLayeredMaterialSource>(form);
        layered->AddLayer("colour", colour);
        Fw::TMaterialSource* sources[3] = {colour, linked, layered};
        for (int i = 0; i < Groups * (PerGroup + 1); ++i) {
            auto* cube = Create<TTavolinCube>(form);
            cube->Position()->SetPoint({static_cast<float>(i % 100) * 2.0f - 100.0f, 0.0f,
                                        static_cast<float>(i / 100) * 2.0f - 100.0f});
            cube->SetMaterialSource(sources[i % 3]);
            r.Controls.push_back(cube);
        }
        const Fw::TMatrix3D proj = Fw::TMatrix3D::CreatePerspectiveFovRH(0.8f, 1280.0f / 768.0f, 0.1f, 1000.0f);
        const Fw::TMatrix3D view = Fw::TMatrix3D::CreateLookAtRH({0, 30, -150}, {0, 0, 0}, {0, -1, 0});
        r.Frustum = TTavolinFrustum::Create(proj, view, {0, 30, -150});
        return r;
    }();
    return s;
}

void BM_PassSelection(benchmark::State& AState) {
    TSelectionScene& s = SelectionScene();
    const bool withReads = AState.range(0) != 0;
    const Fw::TComponentState state = s.Pass->ComponentState();
    std::int64_t drawn = 0;
    for (auto _ : AState) {
        Fw::TBoundingBox bounds = Fw::TBoundingBox::Empty();
        for (Fw::TControl3D* c : s.Controls) {
            if (s.Pass->IsControlIgnored(c)) continue;
            if (!TTavolinRenderingHelper::Renderable(c, s.Frustum, state, bounds, true, true)) continue;
            if (withReads && s.Pass->ReadsOutput(c)) continue;
            ++drawn;
        }
    }
    benchmark::DoNotOptimize(drawn);
    AState.counters["per_object"] =
        benchmark::Counter(static_cast<double>(s.Controls.size()),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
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

    bool Ran(const std::string& AName) const { return FTimes.count(AName) != 0; }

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
    for (const TPassCaseInfo& c : PassCases)
        benchmark::RegisterBenchmark(c.Name, BM_Pass, c.Case)->Unit(benchmark::kMillisecond);
    for (int count : CubeCounts) {
        benchmark::RegisterBenchmark("Cubes/Plain", BM_Cubes, false)->Arg(count)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("Cubes/Shadow", BM_Cubes, true)->Arg(count)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("Cubes/RawGL", BM_Cubes_RawGL)->Arg(count)->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("List/Tavolin", BM_List_Tavolin)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("List/glm", BM_List_glm)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("List/PassSelection", BM_PassSelection)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Window/Headless", BM_Window_Headless)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("Window/Shown", BM_Window_Shown)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    PrintPassRatios([&reporter](const std::string& AName) { return reporter.Ran(AName); });
    PrintCubeRatios([&reporter](const std::string& AName) { return reporter.Ran(AName); });
    benchmark::Shutdown();
    RawCubeSides().clear();
    // Only the scenes the chosen benchmarks made.
    for (auto it = SceneForms().rbegin(); it != SceneForms().rend(); ++it) (*it)->Free();
    Tavolin::StopModules();
    return 0;
}

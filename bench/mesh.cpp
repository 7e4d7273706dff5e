// Frames per second of one 512 x 512-subdivision plane (526,338 vertices,
// 3,145,728 indices) drawn from its definition's static GPU copy against the
// same plane drawn from its mesh data (vertices handed to GL every frame),
// into a 256 x 256 off-screen target with the framework's colour material.
// Printed at the end: frames per second of both and the ratio static /
// dynamic.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "framework/graphics/Context3D.h"
#include "framework/graphics/Material.h"
#include "framework/graphics/Texture.h"
#include "framework/rtl/Threads.h"
#include "lib/context/Tavolin.Context.Buffers.OpenGL.h"
#include "lib/context/Tavolin.Context.Extension.OpenGL.h"
#include "lib/context/Tavolin.Context.GLES.Linux.h"
#include "lib/context/Tavolin.Context.GLES.h"
#include "lib/context/Tavolin.Context.Memory.OpenGL.h"
#include "lib/context/Tavolin.Context.Shader.OpenGL.h"
#include "lib/context/Tavolin.Context.Texturing.OpenGL.h"
#include "lib/context/Tavolin.Context.Types.OpenGL.h"
#include "lib/context/Tavolin.Context.h"
#include "lib/definitions/Tavolin.DefTypes.Mesh.h"
#include "lib/scene/Tavolin.Plane.h"
#include "platform/gl/GL.h"

namespace {

using namespace Tavolin;

// Holds the one context, target and material that both planes share, so the two benchmarks differ
// only in the plane they draw. The constructor does all the set-up and the warm-up frames; after
// that only Frame is called.
struct TScene {
    Fw::TTexture Target;
    Fw::TContext3D* Context = nullptr;
    TTavolinContext* Engine = nullptr;
    Fw::TColorMaterialSource* Color = nullptr;
    TTavolinPlane* Static = nullptr;
    TTavolinPlane* Dynamic = nullptr;

    TScene() {
        // The modules and the Linux context are set up before CreateFromTexture, whose result is
        // then cast to TTavolinContext to reach SetCameraMatrix.
        ContextTypesOpenGL::Initialize();
        ContextMemoryOpenGL::Initialize();
        ContextExtensionOpenGL::Initialize();
        ContextTexturingOpenGL::Initialize();
        ContextBuffersOpenGL::Initialize();
        ContextShaderOpenGL::Initialize();
        ContextModule::Initialize();
        ContextGLES::Initialize();
        RegisterLinuxContext();
        InstallContextMeshBufferOps();
        Target.SetSize(256, 256);
        Target.SetStyle({Fw::TTextureStyle::RenderTarget});
        Context = Fw::TContextManager::CreateFromTexture(&Target, Fw::TMultisample::None, true);
        Engine = dynamic_cast<TTavolinContext*>(Context);
        Color = Fw::Create<Fw::TColorMaterialSource>(nullptr);
        Color->SetColor(0xFF30C060u);
        Static = MakePlane();
        Dynamic = MakePlane();
        // The only difference between the planes: Static keeps the setting it was created with.
        Dynamic->SetIsStatic(false);
        Fw::CheckSynchronize();
        Engine->SetCameraMatrix(Fw::TMatrix3D::CreateLookAtRH({0.0f, 0.0f, 1.5f}, {0, 0, 0}, {0, 1, 0}));
        // The first frame of each compiles the program and uploads: not timed.
        Frame(Static);
        Frame(Dynamic);
    }

    // A grid of 512 x 512 cells needs 513 x 513 = 263,169 vertices and 512 x 512 x 6 = 1,572,864
    // indices; the totals given at the top are twice these.
    TTavolinPlane* MakePlane() {
        auto* plane = Fw::Create<TTavolinPlane>(nullptr);
        plane->SetSubdivisionsWidth(512);
        plane->SetSubdivisionsHeight(512);
        plane->SetMaterialSource(Color);
        return plane;
    }

    // Draws one plane straight through RenderInternal, with no form or viewport around it, so the
    // context is lent to the plane for the length of the call and taken back before the scene
    // ends.
    void Frame(TTavolinPlane* APlane) {
        if (!Context->BeginScene()) return;
        Context->Clear({Fw::TClearTarget::Color, Fw::TClearTarget::Depth}, 0xFF000000u, 1.0f, 0);
        APlane->SetTempContext(Context);
        APlane->RenderInternal();
        APlane->SetTempContext(nullptr);
        Context->EndScene();
        // GL may return before the GPU has drawn anything; waiting here makes an iteration cover
        // the whole frame and not just the submission of its commands.
        glFinish();
    }

    ~TScene() {
        // The planes go before the material they use, and the context before the texture it was
        // created from.
        delete Static;
        delete Dynamic;
        delete Color;
        if (Context != nullptr) Context->Free();
        Target.Finalize();
    }
};

// Built on the first call, which Run makes ahead of its timed loop, and reused by every later run;
// it is destroyed after main returns.
TScene& Scene() {
    static TScene scene;
    return scene;
}

std::map<std::string, double> GFramesPerSecond;

void Run(benchmark::State& AState, bool AStatic) {
    TScene& s = Scene();
    TTavolinPlane* plane = AStatic ? s.Static : s.Dynamic;
    for (auto _ : AState) s.Frame(plane);
    // kIsRate divides the count by the elapsed time, which is wall time because of UseRealTime:
    // 600 frames in 2 s give 300.
    AState.counters["fps"] = benchmark::Counter(static_cast<double>(AState.iterations()), benchmark::Counter::kIsRate);
}

void BM_Plane512_Static(benchmark::State& AState) { Run(AState, true); }
void BM_Plane512_Dynamic(benchmark::State& AState) { Run(AState, false); }

BENCHMARK(BM_Plane512_Static)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Plane512_Dynamic)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Keeps each run's frames per second for the summary.
class TSummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& AReports) override {
        for (const Run& r : AReports) {
            const auto it = r.counters.find("fps");
            if (it == r.counters.end()) continue;
            const std::string name = r.benchmark_name();
            // The library appends settings to the name after a slash, so the part before the first
            // one is kept, which is the key main looks up. Without a slash, find gives npos and
            // the whole name stays.
            GFramesPerSecond[name.substr(0, name.find('/'))] = it->second;
        }
        ConsoleReporter::ReportRuns(AReports);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    TSummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // A benchmark left out by the filter has no entry; operator[] then yields 0, and the ratio
    // below prints as 0.00 instead of dividing by zero.
    const double staticFps = GFramesPerSecond["BM_Plane512_Static"];
    const double dynamicFps = GFramesPerSecond["BM_Plane512_Dynamic"];
    std::printf("\n512 x 512 plane: static %.1f frames/s, dynamic %.1f frames/s, static / dynamic %.2f\n", staticFps,
                dynamicFps, dynamicFps > 0 ? staticFps / dynamicFps : 0.0);
    benchmark::Shutdown();
    return 0;
}

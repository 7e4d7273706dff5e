// The material factory: building a source from a definition, for each
// definition kind, against one two-stage ToString of the same source's
// builders (the text every rebuild of a switch makes). Printed at the end:
// both times per kind and their ratio, the number of text builds a
// creation costs.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "Rounds.h"
#include "framework/graphics/Material.h"
#include "lib/context/Tavolin.Context.Buffers.OpenGL.h"
#include "lib/context/Tavolin.Context.Extension.OpenGL.h"
#include "lib/context/Tavolin.Context.GLES.Linux.h"
#include "lib/context/Tavolin.Context.GLES.h"
#include "lib/context/Tavolin.Context.Memory.OpenGL.h"
#include "lib/context/Tavolin.Context.Shader.OpenGL.h"
#include "lib/context/Tavolin.Context.Texturing.OpenGL.h"
#include "lib/context/Tavolin.Context.Types.OpenGL.h"
#include "lib/context/Tavolin.Context.h"
#include "lib/definitions/Tavolin.DefTypes.Material.h"
#include "lib/materials/Tavolin.Material.Default.h"
#include "lib/materials/Tavolin.Material.Factory.h"
#include "lib/materials/Tavolin.Material.Layered.h"

namespace {

using namespace Tavolin;

const char* const KindNames[] = {"default", "colour", "lambert", "phong", "blinn", "normalmap",
                                 "bumpmap", "layered", "vertexcolour", "custom", "pbr"};

// The shared GL context with the engine's context class, so that the
// builders' define sets carry the driver's own strings.
void StartContext() {
    static const bool started = [] {
        ContextTypesOpenGL::Initialize();
        ContextMemoryOpenGL::Initialize();
        ContextExtensionOpenGL::Initialize();
        ContextTexturingOpenGL::Initialize();
        ContextBuffersOpenGL::Initialize();
        ContextShaderOpenGL::Initialize();
        ContextModule::Initialize();
        ContextGLES::Initialize();
        RegisterLinuxContext();
        return TContextOpenGLLinux::Class().Valid();
    }();
    if (!started) std::fprintf(stderr, "no GL context\n");
}

// A definition of the kind; the layered one holds a Lambert and a Phong layer.
std::unique_ptr<TMaterialDef> Definition(int AKind) {
    auto def = std::make_unique<TMaterialDef>(nullptr, KindNames[AKind]);
    def->Kind = static_cast<TMaterialDefKind>(AKind);
    if (def->Kind == TMaterialDefKind::mkLayered) {
        auto* lambert = new TMaterialDef(nullptr, "lambert");
        lambert->Kind = TMaterialDefKind::mkLambert;
        auto* phong = new TMaterialDef(nullptr, "phong");
        phong->Kind = TMaterialDefKind::mkPhong;
        def->AddLayeredMaterial(lambert);
        def->AddLayeredMaterial(phong);
    }
    return def;
}

void BM_Create(benchmark::State& AState) {
    StartContext();
    const std::unique_ptr<TMaterialDef> def = Definition(static_cast<int>(AState.range(0)));
    for (auto _ : AState) {
        Fw::TMaterialSource* source = TTavolinMaterial::CreateMaterial(nullptr, def.get());
        benchmark::DoNotOptimize(source);
        // The layers of a layered source have no owner here: free them too.
        AState.PauseTiming();
        if (auto* layered = dynamic_cast<TTavolinLayeredMaterialSource*>(source))
            for (int i = 0; i < layered->Materials()->Count(); ++i) Fw::Free(layered->Materials()->Item(i)->Material());
        Fw::Free(source);
        AState.ResumeTiming();
    }
}

void BM_ToString(benchmark::State& AState) {
    StartContext();
    // The text of the kind's source (the layered one: its Lambert layer's).
    std::unique_ptr<TMaterialDef> def = Definition(static_cast<int>(AState.range(0)));
    if (def->Kind == TMaterialDefKind::mkLayered) def = Definition(static_cast<int>(TMaterialDefKind::mkLambert));
    auto* source = static_cast<TTavolinDefaultMaterialSource*>(TTavolinMaterial::CreateMaterial(nullptr, def.get()));
    TTavolinDefaultMaterial& m = *source->DefaultMaterial();
    for (auto _ : AState) {
        std::string v = m.VertexShaderNode()->ToString();
        std::string f = m.FragmentShaderNode()->ToString();
        benchmark::DoNotOptimize(v.data());
        benchmark::DoNotOptimize(f.data());
    }
    Fw::Free(source);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 0; i <= static_cast<int>(TMaterialDefKind::mkPBR); ++i) {
        const std::string name = KindNames[i];
        benchmark::RegisterBenchmark(("Create/" + name).c_str(), BM_Create)->Arg(i)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("ToString/" + name).c_str(), BM_ToString)->Arg(i)->Unit(benchmark::kMicrosecond);
    }
    Bench::AddRoundArguments(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Bench::TRoundsReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nFactory creation against one two-stage ToString (ratio = creation / text; median of interleaved\n"
                "repetitions by wall clock, with its range):\n");
    for (int i = 0; i <= static_cast<int>(TMaterialDefKind::mkPBR); ++i) {
        const std::string name = KindNames[i];
        const Bench::TRounds r = reporter.Pair("Create/" + name + "/" + std::to_string(i),
                                               "ToString/" + name + "/" + std::to_string(i));
        if (r.Ratios.empty()) continue;
        std::printf("  %-13s creation %9.1f us  text %8.1f us  %s\n", KindNames[i], r.OursSeconds() * 1e6,
                    r.PeerSeconds() * 1e6, Bench::RatioText(r).c_str());
    }
    return 0;
}

// Deep copies of models of 100 and of 1,000 meshes (one triangle each, in
// nested chains of ten below the model), each copy freed again. Printed at
// the end: the time of one copy of each and their ratio (10 is linear in the
// number of meshes), the median of interleaved rounds by wall clock with its
// range (Rounds.h).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Rounds.h"
#include "framework/rtl/Log.h"
#include "lib/Tavolin.Modules.h"
#include "lib/definitions/Tavolin.DefTypes.Model.h"
#include "lib/definitions/Tavolin.DefTypes.Vertex.h"
#include "lib/scene/Tavolin.Model.h"

namespace {

using namespace Tavolin;

TMeshDef* Triangle(TMeshDef* AOwner, int AIndex) {
    auto* m = new TMeshDef(AOwner);
    m->SetId("mesh" + std::to_string(AIndex));
    std::vector<TVertexData> verts(3);
    for (int i = 0; i < 3; ++i) verts[i].Position = {float(i), float(AIndex), 0};
    m->AddVertices(verts, 0, 3);
    m->AddIndices(std::vector<std::uint32_t>{0, 1, 2}, 0, 3, 0);
    AOwner->AddMesh(m);
    return m;
}

TTavolinModel* MakeModel(int AMeshes) {
    auto* def = new TModelDef(nullptr, nullptr);
    def->SetId("Bench" + std::to_string(AMeshes));
    TMeshDef* chain = def;
    for (int i = 0; i < AMeshes; ++i) chain = Triangle(i % 10 == 0 ? static_cast<TMeshDef*>(def) : chain, i);
    auto* model = Fw::Create<TTavolinModel>(nullptr);
    model->LoadFromDefinition(def);
    return model;
}

void BM_DuplicateModel(benchmark::State& AState) {
    const int meshes = static_cast<int>(AState.range(0));
    std::unique_ptr<TTavolinModel, void (*)(TTavolinModel*)> model(MakeModel(meshes),
                                                                   [](TTavolinModel* m) { m->Free(); });
    for (auto _ : AState) {
        Fw::TComponent* copy = model->Duplicate(nullptr, false);
        copy->Free();
    }
    AState.counters["copies"] =
        benchmark::Counter(static_cast<double>(AState.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_DuplicateModel)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Tavolin::StartModules();
    // The copies' notices (dynamic arrays are not copied) would flood the log.
    Fw::Log::TSink previous = Fw::Log::SetSink([](std::string_view) {});
    benchmark::RunSpecifiedBenchmarks();
    {
        using TModelPtr = std::unique_ptr<TTavolinModel, void (*)(TTavolinModel*)>;
        const auto release = [](TTavolinModel* m) { m->Free(); };
        TModelPtr small(MakeModel(100), release), large(MakeModel(1000), release);
        const auto copy = [](TTavolinModel* m) {
            return [m] { m->Duplicate(nullptr, false)->Free(); };
        };
        const Bench::TRounds r = Bench::Interleave(copy(large.get()), copy(small.get()));
        std::printf("\nmodel copy, interleaved rounds by wall clock: 100 meshes %.3f ms, 1,000 meshes %.3f ms, %s "
                    "(10 is linear; goal <= 11)\n",
                    r.PeerSeconds() * 1e3, r.OursSeconds() * 1e3, Bench::RatioText(r).c_str());
    }
    benchmark::Shutdown();
    Fw::Log::SetSink(previous);
    Tavolin::StopModules();
    return 0;
}

// Animation on the processor. Printed at the end:
// - skinning 50,000 vertices with 4 joints each through the armature against
//   a plain glm loop over the same offset matrices and weights;
// - one tick of a clip driving 200 key-frame interpolators against 200
//   direct setter calls writing the same positions.
#include <benchmark/benchmark.h>

#include <algorithm>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "framework/rtl/Log.h"
#include "lib/Tavolin.Modules.h"
#include "lib/definitions/Tavolin.DefTypes.Model.h"
#include "lib/definitions/Tavolin.DefTypes.Skeleton.h"
#include "lib/definitions/Tavolin.DefTypes.Vertex.h"
#include "lib/scene/Tavolin.Animation.h"
#include "lib/scene/Tavolin.Armature.h"
#include "lib/scene/Tavolin.Joint.h"
#include "lib/scene/Tavolin.Model.h"

namespace {

using namespace Tavolin;
using Fw::TMatrix3D;
using Fw::TPoint3D;

// Runs two pairs of workloads and prints the ratio of each pair. The fixtures TSkinnedStrip and
// TNodes build their data before a timed loop starts, so only the skinning or the position writes
// are measured. Each benchmark publishes its iterations per second in a counter named "runs".
// TSummaryReporter turns that counter back into seconds, keeps the medians in GSeconds, and main
// reads them there once the runs have ended, so the counter's name and the benchmark names must
// agree in all three places.
constexpr int VertexCount = 50000;
constexpr int InterpolatorCount = 200;

// Median seconds per iteration by benchmark name. A benchmark that a filter left out has no entry,
// and operator[] then yields 0.
std::map<std::string, double> GSeconds;

// A chain of four joints, every vertex bound to all four with weight 0.25.
struct TSkinnedStrip {
    TModelDef* def = new TModelDef(nullptr, nullptr);
    TTavolinModel* model = nullptr;
    TTavolinArmature* armature = nullptr;

    TSkinnedStrip() {
        def->SetId("Strip");
        auto* mesh = new TMeshDef(def);
        mesh->SetId("strip");
        std::vector<TVertexData> verts(VertexCount);
        std::vector<std::uint32_t> indices(VertexCount);
        for (int i = 0; i < VertexCount; ++i) {
            // A grid 100 vertices wide: vertex 250 stands at (50, 2, 0). BM_SkinGlm computes its
            // bind positions by the same formula, so a change here has to be made there too.
            verts[i].Position = {float(i % 100), float(i / 100), 0};
            indices[i] = static_cast<std::uint32_t>(i);
        }
        mesh->AddVertices(verts, 0, VertexCount);
        mesh->AddIndices(indices, 0, VertexCount, 0);
        def->AddChild(mesh);
        auto* armatureDef = new TArmatureDef(def);
        def->AddArmature(armatureDef);
        auto* ctrl = new TControllerDef(mesh);
        ctrl->SetId("ctrl");
        auto* skin = new TSkinDef(ctrl);
        ctrl->SetSkin(skin);
        def->AddController(ctrl);
        armatureDef->AddController(ctrl);
        TJointDef* parent = nullptr;
        for (int j = 0; j < 4; ++j) {
            auto* joint = new TJointDef(armatureDef);
            joint->SetId("bone" + std::to_string(j));
            joint->SetTransform(TMatrix3D::CreateTranslation({0, 1, 0}));
            // The first joint becomes the root and the skin's skeleton reference; each later one
            // hangs from the joint before it, which gives the chain bone0 to bone3.
            if (parent == nullptr) {
                armatureDef->SetRoot(joint);
                skin->Skeletons().Add(new TJointRefDef(joint, ctrl, true));
            } else {
                joint->SetParent(parent);
                parent->AddJoint(joint);
            }
            // Indices and Weights run in parallel, entry i of both belonging together. Every joint
            // lists all the vertices, so each vertex gets 4 * 0.25 = 1 in total.
            TJointRefDef* ref = skin->LinkJoint(joint, nullptr);
            ref->Indices.resize(VertexCount);
            ref->Weights.assign(VertexCount, 0.25f);
            for (int i = 0; i < VertexCount; ++i) ref->Indices[i] = i;
            parent = joint;
        }
        model = Fw::Create<TTavolinModel>(nullptr);
        model->LoadFromDefinition(def);
        armature = static_cast<TTavolinArmature*>(model->GetFirstArmature());
        // A pose: every joint turned a little.
        for (int j = 0; j < 4; ++j)
            if (auto* joint = dynamic_cast<TTavolinJoint*>(model->FindControlByDeepSearch("bone" + std::to_string(j))))
                joint->SetLocalTransformMatrix(TMatrix3D::CreateRotationZ(0.1f * (j + 1)) *
                                               TMatrix3D::CreateTranslation({0, 1, 0}));
    }
    ~TSkinnedStrip() { model->Free(); }
};

void BM_SkinArmature(benchmark::State& AState) {
    TSkinnedStrip strip;
    for (auto _ : AState) {
        strip.armature->AnimateSkin(nullptr);
        benchmark::ClobberMemory();
    }
    // kIsRate divides the count by the elapsed time: 500 iterations in 2 s give 250, and the
    // reporter's reciprocal gives back 0.004 s per iteration.
    AState.counters["runs"] = benchmark::Counter(static_cast<double>(AState.iterations()), benchmark::Counter::kIsRate);
}

void BM_SkinGlm(benchmark::State& AState) {
    TSkinnedStrip strip;
    strip.armature->AnimateSkin(nullptr);  // the offset matrices of the pose
    glm::mat4 offsets[4];
    for (int j = 0; j < 4; ++j) {
        auto* joint = dynamic_cast<TTavolinJoint*>(strip.model->FindControlByDeepSearch("bone" + std::to_string(j)));
        const TMatrix3D& m = joint->CurrentOffsetMatrix(0);
        // glm indexes the column first, so row r, column c of the engine's matrix goes to [c][r].
        // The product v * offsets[j] below then treats v as a row vector: m.m[3][1], for one, is
        // multiplied by v.w = 1 and added to y.
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) offsets[j][c][r] = m.m[r][c];
    }
    std::vector<glm::vec3> bind(VertexCount);
    std::vector<glm::vec3> out(VertexCount);
    for (int i = 0; i < VertexCount; ++i) bind[i] = {float(i % 100), float(i / 100), 0};
    const float w[4] = {0.25f, 0.25f, 0.25f, 0.25f};
    for (auto _ : AState) {
        for (int i = 0; i < VertexCount; ++i) {
            const glm::vec4 v(bind[i], 1.0f);
            glm::vec4 acc(0.0f);
            float s = 0;
            for (int j = 0; j < 4; ++j) {
                acc += (v * offsets[j]) * w[j];
                s += w[j];
            }
            // Whatever weight is missing from 1 stays with the bind position. Here s is exactly 1,
            // so that share is 0; weights adding up to 0.75 would keep a quarter of it.
            out[i] = bind[i] * (1.0f - s) + glm::vec3(acc);
        }
        // Hands the output's address to the compiler as used; together with ClobberMemory this
        // keeps the writes to out from being optimized away.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    AState.counters["runs"] = benchmark::Counter(static_cast<double>(AState.iterations()), benchmark::Counter::kIsRate);
}

struct TNodes {
    std::vector<TTavolinTransform*> nodes;
    TNodes() {
        for (int i = 0; i < InterpolatorCount; ++i) nodes.push_back(Fw::Create<TTavolinTransform>(nullptr));
    }
    ~TNodes() {
        for (TTavolinTransform* n : nodes) n->Free();
    }
};

void BM_ClipTick(benchmark::State& AState) {
    TNodes nodes;
    auto* skeleton = Fw::Create<TSkeletonKeyAnimation>(nullptr);
    std::vector<TPoint3DKeyAnimation*> inters;
    for (TTavolinTransform* node : nodes.nodes) {
        auto* inter = Fw::Create<TPoint3DKeyAnimation>(nullptr);
        inter->SetParent(node);
        inter->AddElement(node);
        // The keys hold (0, 0, 0) at 0 and (10, 1, 0) at 1. Linear interpolation at t = 0.3 gives
        // (3, 0.3, 0), the point BM_DirectSetters writes for the same t.
        for (float k : {0.0f, 1.0f}) {
            auto* key = inter->Keys()->AddItem<TPoint3DKey>();
            key->SetKey(k);
            key->SetValue(node, {k * 10, k, 0});
        }
        inter->SetDuration(1.0f);
        skeleton->AddInterpolator(inter);
        inters.push_back(inter);
    }
    skeleton->SetDuration(1.0f);
    float t = 0;
    for (auto _ : AState) {
        // Steps by 0.01 and starts again at 0 once 0.99 is reached, so each tick has a new
        // position to write. BM_DirectSetters steps in the same way.
        t = t >= 0.99f ? 0.0f : t + 0.01f;
        skeleton->FTime = t;
        skeleton->ProcessAnimation();
    }
    AState.counters["runs"] = benchmark::Counter(static_cast<double>(AState.iterations()), benchmark::Counter::kIsRate);
    // The skeleton goes before the interpolators it refers to, and the nodes they drive go last,
    // in the destructor of TNodes.
    skeleton->Free();
    for (auto* inter : inters) inter->Free();
}

void BM_DirectSetters(benchmark::State& AState) {
    TNodes nodes;
    float t = 0;
    for (auto _ : AState) {
        t = t >= 0.99f ? 0.0f : t + 0.01f;
        for (TTavolinTransform* node : nodes.nodes) node->Position()->SetPoint({t * 10, t, 0});
    }
    AState.counters["runs"] = benchmark::Counter(static_cast<double>(AState.iterations()), benchmark::Counter::kIsRate);
}

// UseRealTime bases the "runs" rate on wall-clock time. It also appends "/real_time" to the
// reported name, which the reporter cuts off again.
BENCHMARK(BM_SkinArmature)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SkinGlm)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ClipTick)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_DirectSetters)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Keeps the time of one run of every repetition (the aggregates that
// --benchmark_repetitions adds, such as the standard deviation, are not
// times and are left out); the summary takes their median.
class TSummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& AReports) override {
        for (const Run& r : AReports) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            const auto it = r.counters.find("runs");
            const std::string name = r.benchmark_name();
            // A rate of 0 is skipped because its reciprocal is taken. Cutting the name at the
            // first '/' turns "BM_SkinGlm/real_time" into "BM_SkinGlm", the key main looks up.
            if (it != r.counters.end() && it->second > 0)
                FRepetitions[name.substr(0, name.find('/'))].push_back(1.0 / it->second);
        }
        // The library calls ReportRuns repeatedly, so the medians are worked out anew from all the
        // times gathered so far; after the last call they cover every repetition.
        for (const auto& [name, times] : FRepetitions) {
            std::vector<double> sorted = times;
            std::sort(sorted.begin(), sorted.end());
            const std::size_t n = sorted.size();
            // An even count takes the mean of the middle two: 2, 4, 6, 10 gives 5.
            GSeconds[name] = n % 2 ? sorted[n / 2] : 0.5 * (sorted[n / 2 - 1] + sorted[n / 2]);
        }
        ConsoleReporter::ReportRuns(AReports);
    }

private:
    std::map<std::string, std::vector<double>> FRepetitions;
};

// Gives 0 instead of dividing by zero when B did not run.
double Ratio(const char* A, const char* B) {
    const double a = GSeconds[A], b = GSeconds[B];
    return b > 0 ? a / b : 0.0;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Tavolin::StartModules();
    // The empty sink drops log messages, so that writing them does not count in the timings. The
    // previous sink is put back before the modules stop.
    Fw::Log::TSink previous = Fw::Log::SetSink([](std::string_view) {});
    TSummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nskinning 50,000 vertices x 4 joints: armature %.3f ms, glm loop %.3f ms, ratio %.2f\n",
                GSeconds["BM_SkinArmature"] * 1e3, GSeconds["BM_SkinGlm"] * 1e3,
                Ratio("BM_SkinArmature", "BM_SkinGlm"));
    std::printf("one tick of 200 interpolators: %.2f us, 200 direct setters %.2f us, ratio %.2f\n",
                GSeconds["BM_ClipTick"] * 1e6, GSeconds["BM_DirectSetters"] * 1e6,
                Ratio("BM_ClipTick", "BM_DirectSetters"));
    benchmark::Shutdown();
    Fw::Log::SetSink(previous);
    Tavolin::StopModules();
    return 0;
}

// Native model files: writing and reading a large generated model (meshes
// with many vertices, a material each) in each body format, plain and
// zlib-compressed, through the native exporter and loader. Timed alongside:
// zlib inflating the body of each compressed file into memory (the least any
// reader of that file must do) and RapidJSON parsing the same compact JSON
// body into its own DOM.
//
// Every figure counts the bytes of the uncompressed body (the model document
// in that format) per second. After the run a table prints the time ratios
// of our reads to those baselines (above 1 means ours is slower).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <zlib.h>

#include "framework/rtl/Modules.h"
#include "framework/rtl/Streams.h"
#include "lib/definitions/Tavolin.DefTypes.Model.h"
#include "lib/definitions/Tavolin.Exporter.h"
#include "lib/definitions/Tavolin.Loader.h"
#include "lib/formats/tvx/Tavolin.TVX.Loader.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wclass-memaccess"
#include <rapidjson/document.h>
#pragma GCC diagnostic pop

using namespace Tavolin;

namespace {

// About 60 meshes of 6000 vertices and 12000 triangles, made once from a
// fixed seed.
TModelDef& Model() {
    static std::unique_ptr<TModelDef> model = [] {
        std::mt19937 rng(2024);
        std::uniform_real_distribution<float> coord(-100.0f, 100.0f);
        auto m = std::make_unique<TModelDef>(nullptr, nullptr);
        m->SetId("bench");
        for (int k = 0; k < 60; ++k) {
            auto* mat = new TMaterialDef(m.get(), "material_" + std::to_string(k));
            auto* mesh = new TMeshDef(m.get());
            mesh->SetId("mesh_" + std::to_string(k));
            std::vector<TVertexData> verts(6000);
            for (auto& v : verts) {
                v.Position = {coord(rng), coord(rng), coord(rng)};
                v.Normal = {0, 0, 1};
                v.TexCoords = {{coord(rng) / 100.0f, coord(rng) / 100.0f}};
            }
            mesh->AddVertices(verts, 0, static_cast<int>(verts.size()));
            std::vector<std::uint32_t> indices(36000);
            for (auto& i : indices) i = rng() % 6000;
            mesh->AddIndices(indices, 0, static_cast<int>(indices.size()), 0);
            mesh->SetMaterialReference(mat);
            m->AddChild(mesh);
        }
        return m;
    }();
    return *model;
}

std::vector<std::uint8_t> Write(TTavolinTVXFormat AFormat, TTavolinTVXOptions AOptions) {
    Fw::TObjectPtr<TTavolinTVXExporter> e(Fw::Create<TTavolinTVXExporter>());
    e->SetFormat(AFormat);
    e->SetOptions(AOptions);
    Fw::TBytesStream s;
    e->SaveToStream(&Model(), s);
    return s.Bytes();
}

TTavolinTVXOptions OptionsOf(std::int64_t AZipped) {
    return AZipped != 0 ? TTavolinTVXOptions{TTavolinTVXOption::Zipped} : TTavolinTVXOptions{};
}

// The file of a format, plain or zipped, written once for every benchmark
// that reads it.
const std::vector<std::uint8_t>& File(TTavolinTVXFormat AFormat, std::int64_t AZipped) {
    static std::map<std::pair<int, bool>, std::vector<std::uint8_t>> files;
    const std::pair<int, bool> key(static_cast<int>(AFormat), AZipped != 0);
    auto it = files.find(key);
    if (it == files.end()) it = files.emplace(key, Write(AFormat, OptionsOf(AZipped))).first;
    return it->second;
}

// Body bytes of the uncompressed file of a format.
std::int64_t BodySize(TTavolinTVXFormat AFormat) {
    static std::map<int, std::int64_t> sizes;
    auto it = sizes.find(static_cast<int>(AFormat));
    if (it != sizes.end()) return it->second;
    return sizes[static_cast<int>(AFormat)] = static_cast<std::int64_t>(File(AFormat, 0).size()) - 32;
}

const std::string& JsonBody() {
    static const std::string text = [] {
        const auto& bytes = File(TTavolinTVXFormat::JSONFormat, 0);
        return std::string(bytes.begin() + 32, bytes.end());
    }();
    return text;
}

void TvxWrite(benchmark::State& state) {
    const auto format = static_cast<TTavolinTVXFormat>(state.range(0));
    const auto options = OptionsOf(state.range(1));
    Model();
    for (auto _ : state) {
        auto bytes = Write(format, options);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * BodySize(format));
}

void TvxRead(benchmark::State& state) {
    const auto format = static_cast<TTavolinTVXFormat>(state.range(0));
    const auto& file = File(format, state.range(1));
    state.counters["file_MB"] = static_cast<double>(file.size()) / 1e6;
    // The loader reads the file from the stream's beginning each time, as
    // the inflate baseline inflates the compressed bytes where they lie.
    Fw::TBytesStream s(file);
    for (auto _ : state) {
        std::unique_ptr<TModelDef> def(TVX::NativeLoader()->LoadModelDefFromStream(s, TTavolinLoadOptions("m.tvx")));
        benchmark::DoNotOptimize(def.get());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * BodySize(format));
}

// zlib alone: the compressed body of the zipped file inflated into a buffer
// of the body's size.
void Inflate(benchmark::State& state) {
    const auto format = static_cast<TTavolinTVXFormat>(state.range(0));
    const auto& file = File(format, 1);
    std::vector<std::uint8_t> body(static_cast<std::size_t>(BodySize(format)));
    for (auto _ : state) {
        uLongf size = static_cast<uLongf>(body.size());
        const int rc = uncompress(body.data(), &size, file.data() + 32, static_cast<uLong>(file.size() - 32));
        if (rc != Z_OK || size != body.size()) {
            state.SkipWithError("inflating the body failed");
            break;
        }
        benchmark::DoNotOptimize(body.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * BodySize(format));
}

void RapidParse(benchmark::State& state) {
    const std::string& text = JsonBody();
    for (auto _ : state) {
        rapidjson::Document d;
        d.Parse(text.data(), text.size());
        benchmark::DoNotOptimize(d.IsObject());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

class TComparisonReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& reports) override {
        ConsoleReporter::ReportRuns(reports);
        for (const auto& r : reports) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            auto it = r.counters.find("bytes_per_second");
            if (it != r.counters.end()) FRates[r.benchmark_name()] = it->second.value;
        }
    }
    void PrintComparison() const {
        std::printf("\nNative model files (MB of uncompressed body per second; JSON body %.1f MB, BSON body %.1f MB):\n",
                    static_cast<double>(BodySize(TTavolinTVXFormat::JSONFormat)) / 1e6,
                    static_cast<double>(BodySize(TTavolinTVXFormat::BSONFormat)) / 1e6);
        const char* const formats[][2] = {{"BSON", "0"}, {"JSON", "1"}};
        for (const auto& f : formats)
            for (int zipped = 0; zipped < 2; ++zipped) {
                const std::string args = std::string("/") + f[1] + "/" + std::to_string(zipped);
                std::printf("  %-4s %-8s write %8.1f MB/s   read %8.1f MB/s\n", f[0], zipped ? "zipped" : "plain",
                            Rate("TvxWrite" + args) / 1e6, Rate("TvxRead" + args) / 1e6);
            }
        // Rates of the same bytes: the time ratio is the inverse rate ratio.
        const auto ratio = [](double ours, double peer) { return ours > 0 ? peer / ours : 0.0; };
        std::printf("\nTime ratios (ours / baseline, >1 slower):\n");
        std::printf("  JSON zipped read / zlib inflate of its body: %6.2f (goal <= 2)\n",
                    ratio(Rate("TvxRead/1/1"), Rate("Inflate/1")));
        std::printf("  BSON zipped read / zlib inflate of its body: %6.2f (no goal)\n",
                    ratio(Rate("TvxRead/0/1"), Rate("Inflate/0")));
        std::printf("  JSON plain read / RapidJSON DOM parse of the body: %6.2f (no goal)\n",
                    ratio(Rate("TvxRead/1/0"), Rate("RapidParse")));
    }

private:
    double Rate(const std::string& name) const {
        auto it = FRates.find(name);
        return it == FRates.end() ? 0.0 : it->second;
    }
    std::map<std::string, double> FRates;
};

}  // namespace

BENCHMARK(TvxWrite)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(TvxRead)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(Inflate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(RapidParse)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Fw::StartModules({{"Tavolin.DefTypes", &DefTypes::Initialize, &DefTypes::Finalize},
                      {"Tavolin.Loader", &Loader::Initialize, &Loader::Finalize},
                      {"Tavolin.Exporter", &Exporter::Initialize, &Exporter::Finalize},
                      {"Tavolin.TVX", &TVX::Initialize, &TVX::Finalize}});
    TComparisonReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintComparison();
    benchmark::Shutdown();
    Fw::StopModules();
    return 0;
}

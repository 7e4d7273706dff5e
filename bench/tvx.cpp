// Native model files: writing and reading a large generated model (meshes
// with many vertices, a material each) in each body format, plain and
// zlib-compressed, through the native exporter and loader. Timed alongside:
// zlib and libdeflate (the inflater the loader uses) inflating the body of
// each compressed file into memory (the least any reader of that file must
// do), zlib deflating the body (the least any writer of a zipped file must
// do) and RapidJSON parsing the same compact JSON body into its own DOM.
//
// Every figure counts the bytes of the uncompressed body (the model document
// in that format) per second. After the run a table times our reads and
// writes against those baselines again in interleaved rounds (Rounds.h) and
// prints the median time ratios with their ranges (above 1 means ours is
// slower). The zipped reads are timed once more with the work kept on one
// thread, as on a busy or two-core machine, where no idle core reads ahead.
//
// Both sides of a read or write line take their large blocks fresh on every
// call: the program fixes the allocator's mapping threshold (FreshBlockSize),
// so that a block of a body's size is a mapping of its own, taken from the
// system and given back when freed. Left to itself the allocator raises that
// threshold after the first such block is freed and then hands large blocks
// back warm from its heap to whichever side asks next (so that one body came
// warm and the other fresh). The baselines' bodies start on a large page's
// boundary and are advised for large pages, as the loader's body block is.
// Smaller blocks (the model's own arrays, RapidJSON's pool) come from the
// heap on both sides; with the threshold fixed the allocator also keeps its
// default trim threshold, so what a call frees at the heap's top goes back to
// the system and the next call's heap grows fresh again, on both sides (the
// plain JSON line's RapidJSON DOM, built of many blocks, pays for it as in a
// new process). The comparison prints the page faults of one zipped read and
// of one inflate beside it.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <libdeflate.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <zlib.h>

#include "Rounds.h"
#include "framework/rtl/Modules.h"
#include "framework/rtl/Streams.h"
#include "lib/definitions/Tavolin.DefTypes.Model.h"
#include "lib/definitions/Tavolin.Exporter.h"
#include "lib/definitions/Tavolin.Loader.h"
#include "lib/definitions/Tavolin.WorkParts.h"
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

// The file read as on a busy machine, with no idle core reading ahead.
void TvxReadOneThread(benchmark::State& state) {
    GWorkThreadsSet = 1;
    TvxRead(state);
    GWorkThreadsSet = 0;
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

bool LibdeflateInflate(libdeflate_decompressor* AInflater, const std::vector<std::uint8_t>& AFile,
                       std::uint8_t* ABody, std::size_t ABodySize) {
    std::size_t size = 0;
    return libdeflate_zlib_decompress(AInflater, AFile.data() + 32, AFile.size() - 32, ABody, ABodySize, &size) ==
               LIBDEFLATE_SUCCESS &&
           size == ABodySize;
}

// Blocks of this size and more are mappings of their own (see main).
constexpr int FreshBlockSize = 4 << 20;

struct TFreeBlock {
    void operator()(std::uint8_t* ABlock) const { std::free(ABlock); }
};
using TBodyMemory = std::unique_ptr<std::uint8_t[], TFreeBlock>;

// A body's worth of memory as a reader gets it: fresh from the system each
// time and not zero-filled, taken as the loader takes the block it inflates
// a body into (on a large page's boundary, advised for large pages, the
// body's end too, as in the loader's larger block), rather than one buffer
// reused that stays in the cache and the page tables.
TBodyMemory FreshBody(std::size_t ASize) {
    constexpr std::size_t largePage = std::size_t{1} << 21;
    const std::size_t size = (std::max<std::size_t>(ASize, 1) + largePage - 1) & ~(largePage - 1);
    void* block = nullptr;
    if (posix_memalign(&block, largePage, size) != 0) std::abort();
    madvise(block, size, MADV_HUGEPAGE);
    return TBodyMemory(static_cast<std::uint8_t*>(block));
}

// The page faults (minor and major, every thread) of one call.
long FaultsOf(const std::function<void()>& ACall) {
    const auto faults = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return usage.ru_minflt + usage.ru_majflt;
    };
    const long before = faults();
    ACall();
    return faults() - before;
}

// The uncompressed body of a format.
std::vector<std::uint8_t> Body(TTavolinTVXFormat AFormat) {
    const auto& plain = File(AFormat, 0);
    return std::vector<std::uint8_t>(plain.begin() + 32, plain.end());
}

void PrintComparison() {
    std::printf("\nNative model files by wall clock, interleaved rounds (MB of uncompressed body per second;\n"
                "ratio = our time / the baseline's, >1 slower; JSON body %.1f MB, BSON body %.1f MB;\n"
                "both sides take blocks of %d MiB and more fresh from the system on every call):\n",
                static_cast<double>(BodySize(TTavolinTVXFormat::JSONFormat)) / 1e6,
                static_cast<double>(BodySize(TTavolinTVXFormat::BSONFormat)) / 1e6, FreshBlockSize >> 20);
    libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
    const std::pair<const char*, TTavolinTVXFormat> formats[] = {{"JSON", TTavolinTVXFormat::JSONFormat},
                                                                 {"BSON", TTavolinTVXFormat::BSONFormat}};
    for (const auto& [name, format] : formats) {
        const auto& file = File(format, 1);
        const double body = static_cast<double>(BodySize(format));
        const auto bodySize = static_cast<std::size_t>(BodySize(format));
        Fw::TBytesStream s(file);
        const auto read = [&] {
            std::unique_ptr<TModelDef> def(
                TVX::NativeLoader()->LoadModelDefFromStream(s, TTavolinLoadOptions("m.tvx")));
            benchmark::DoNotOptimize(def.get());
        };
        const auto inflate = [&] {
            auto out = FreshBody(bodySize);
            if (!LibdeflateInflate(inflater, file, out.get(), bodySize)) std::abort();
            benchmark::DoNotOptimize(out.get());
        };
        const std::string zipped = std::string(name) + " zipped read";
        read();
        inflate();
        std::printf("  %s zipped read, page faults of one call: ours %ld, libdeflate inflate %ld\n", name,
                    FaultsOf(read), FaultsOf(inflate));
        const auto viaLibdeflate = Bench::Interleave(read, inflate);
        Bench::PrintLine(zipped.c_str(), "libdeflate inflate", viaLibdeflate, body, "MB/s", 1e6, "<= 2");
        {
            // As on a busy or two-core machine: no idle core reads ahead.
            GWorkThreadsSet = 1;
            const auto oneThread = Bench::Interleave(read, inflate);
            GWorkThreadsSet = 0;
            const std::string line = zipped + ", 1 thread";
            Bench::PrintLine(line.c_str(), "libdeflate inflate", oneThread, body, "MB/s", 1e6, "<= 2");
        }
        const auto viaZlib = Bench::Interleave(read, [&] {
            auto out = FreshBody(bodySize);
            uLongf size = static_cast<uLongf>(bodySize);
            if (uncompress(out.get(), &size, file.data() + 32, static_cast<uLong>(file.size() - 32)) != Z_OK ||
                size != bodySize)
                std::abort();
            benchmark::DoNotOptimize(out.get());
        });
        Bench::PrintLine(zipped.c_str(), "zlib inflate", viaZlib, body, "MB/s", 1e6);
        const std::vector<std::uint8_t> plain = Body(format);
        const auto write = Bench::Interleave(
            [&] {
                auto bytes = Write(format, OptionsOf(1));
                benchmark::DoNotOptimize(bytes.data());
            },
            [&] {
                // Fresh and not zero-filled, as the writer's own output.
                const uLong bound = compressBound(static_cast<uLong>(plain.size()));
                auto packed = FreshBody(bound);
                uLongf size = bound;
                if (compress2(packed.get(), &size, plain.data(), static_cast<uLong>(plain.size()),
                              Z_DEFAULT_COMPRESSION) != Z_OK)
                    std::abort();
                benchmark::DoNotOptimize(packed.get());
            });
        const std::string written = std::string(name) + " zipped write";
        Bench::PrintLine(written.c_str(), "zlib deflate", write, body, "MB/s", 1e6, "<= 1.5");
    }
    libdeflate_free_decompressor(inflater);
    {
        Fw::TBytesStream s(File(TTavolinTVXFormat::JSONFormat, 0));
        const std::string& text = JsonBody();
        const auto R = Bench::Interleave(
            [&] {
                std::unique_ptr<TModelDef> def(
                    TVX::NativeLoader()->LoadModelDefFromStream(s, TTavolinLoadOptions("m.tvx")));
                benchmark::DoNotOptimize(def.get());
            },
            [&] {
                rapidjson::Document d;
                d.Parse(text.data(), text.size());
                benchmark::DoNotOptimize(d.IsObject());
            });
        Bench::PrintLine("JSON plain read", "RapidJSON DOM", R, static_cast<double>(text.size()), "MB/s", 1e6);
    }
}

}  // namespace

BENCHMARK(TvxWrite)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(TvxRead)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(TvxReadOneThread)->ArgsProduct({{0, 1}, {1}})->Unit(benchmark::kMillisecond);
BENCHMARK(Inflate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(RapidParse)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // A fixed threshold: the allocator no longer raises it after freeing a
    // large block, so large blocks are fresh mappings for every caller.
    mallopt(M_MMAP_THRESHOLD, FreshBlockSize);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Fw::StartModules({{"Tavolin.DefTypes", &DefTypes::Initialize, &DefTypes::Finalize},
                      {"Tavolin.Loader", &Loader::Initialize, &Loader::Finalize},
                      {"Tavolin.Exporter", &Exporter::Initialize, &Exporter::Finalize},
                      {"Tavolin.TVX", &TVX::Initialize, &TVX::Finalize}});
    benchmark::RunSpecifiedBenchmarks();
    PrintComparison();
    benchmark::Shutdown();
    Fw::StopModules();
    return 0;
}

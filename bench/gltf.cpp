// glTF documents: a generated grid of one million triangles (POSITION,
// NORMAL, TEXCOORD_0 and 32-bit indices in a .bin file next to the .gltf)
// read into model definitions through the glTF loader, and the same document
// with its buffer as a data URI. Timed alongside: TinyGLTF's
// LoadASCIIFromFile of the same file with image loading off (it parses the
// document and reads the buffers, but builds no vertices: the least any
// reader must do). Both sides run with freed memory kept by the allocator
// (mallopt), so neither pays the page faults of fresh memory. After the run
// a table prints our time over the peer's.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/rtl/Format.h"
#include "framework/rtl/Modules.h"
#include "framework/rtl/NetEncoding.h"
#include "framework/rtl/Streams.h"
#include "lib/assets/Tavolin.AssetsManager.h"
#include "lib/definitions/Tavolin.DefTypes.Model.h"
#include "lib/definitions/Tavolin.DefTypes.h"
#include "lib/definitions/Tavolin.Loader.h"
#include "lib/formats/gltf/Tavolin.GLTF.Loader.h"

#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#include <tiny_gltf.h>
#pragma GCC diagnostic pop

using namespace Tavolin;
namespace fs = std::filesystem;

namespace {

// 708 x 708 quads: 1,002,528 triangles on 709 x 709 vertices.
constexpr int GridSide = 708;

struct TFiles {
    std::string External;  // .gltf beside its .bin
    std::string DataURI;   // one .gltf holding its buffer
};

const TFiles& Files() {
    static const TFiles files = [] {
        const fs::path dir = fs::temp_directory_path() / "tavolin-bench-gltf";
        fs::create_directories(dir);
        const int n = GridSide, v = n + 1;
        std::vector<float> pos, nor, uv;
        pos.reserve(static_cast<std::size_t>(v) * v * 3);
        for (int y = 0; y < v; ++y)
            for (int x = 0; x < v; ++x) {
                pos.insert(pos.end(), {x * 0.1f, y * 0.1f, static_cast<float>((x * 7 + y * 3) % 11) * 0.01f});
                nor.insert(nor.end(), {0.0f, 0.0f, 1.0f});
                uv.insert(uv.end(), {static_cast<float>(x) / n, static_cast<float>(y) / n});
            }
        std::vector<std::uint32_t> idx;
        idx.reserve(static_cast<std::size_t>(n) * n * 6);
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const std::uint32_t a = static_cast<std::uint32_t>(y * v + x);
                idx.insert(idx.end(), {a, a + 1, a + v + 1, a, a + v + 1, a + v});
            }
        std::vector<std::uint8_t> bin;
        std::vector<std::size_t> offsets;
        const auto add = [&](const void* AData, std::size_t ASize) {
            offsets.push_back(bin.size());
            const auto* p = static_cast<const std::uint8_t*>(AData);
            bin.insert(bin.end(), p, p + ASize);
        };
        add(pos.data(), pos.size() * 4);
        add(nor.data(), nor.size() * 4);
        add(uv.data(), uv.size() * 4);
        add(idx.data(), idx.size() * 4);
        const std::size_t count = static_cast<std::size_t>(v) * v;
        const auto document = [&](const std::string& AUri) {
            return Fw::Format(
                R"({"asset":{"version":"2.0"},"buffers":[{"uri":"%s","byteLength":%d}],)"
                R"("bufferViews":[{"buffer":0,"byteOffset":%d,"byteLength":%d},{"buffer":0,"byteOffset":%d,"byteLength":%d},)"
                R"({"buffer":0,"byteOffset":%d,"byteLength":%d},{"buffer":0,"byteOffset":%d,"byteLength":%d}],)"
                R"("accessors":[{"bufferView":0,"componentType":5126,"count":%d,"type":"VEC3"},)"
                R"({"bufferView":1,"componentType":5126,"count":%d,"type":"VEC3"},)"
                R"({"bufferView":2,"componentType":5126,"count":%d,"type":"VEC2"},)"
                R"({"bufferView":3,"componentType":5125,"count":%d,"type":"SCALAR"}],)"
                R"("meshes":[{"primitives":[{"attributes":{"POSITION":0,"NORMAL":1,"TEXCOORD_0":2},"indices":3}]}],)"
                R"("nodes":[{"name":"grid","mesh":0}],"scenes":[{"nodes":[0]}],"scene":0})",
                AUri, bin.size(), offsets[0], pos.size() * 4, offsets[1], nor.size() * 4, offsets[2], uv.size() * 4,
                offsets[3], idx.size() * 4, count, count, count, idx.size());
        };
        TFiles f{(dir / "grid.gltf").string(), (dir / "grid-embedded.gltf").string()};
        std::ofstream(dir / "grid.bin", std::ios::binary).write(reinterpret_cast<const char*>(bin.data()),
                                                                static_cast<std::streamsize>(bin.size()));
        std::ofstream(f.External) << document("grid.bin");
        std::ofstream(f.DataURI) << document("data:application/octet-stream;base64," +
                                             Fw::TBase64Encoding::EncodeBytesToString(bin));
        return f;
    }();
    return files;
}

void LoadOurs(const std::string& AFile) {
    std::unique_ptr<TModelDef> model(TTavolinLoader::LoadUndefinedModelDefFromFile(nullptr, AFile));
    benchmark::DoNotOptimize(model.get());
}

// Each side loads once untimed first, so the timed rounds reuse memory the
// allocator already holds.
void Ours(benchmark::State& AState, const std::string& AFile) {
    LoadOurs(AFile);
    for (auto _ : AState) LoadOurs(AFile);
}

bool NoImages(tinygltf::Image*, const int, std::string*, std::string*, int, int, const unsigned char*, int, void*) {
    return true;
}

bool LoadPeer(const std::string& AFile, std::string& AError) {
    tinygltf::TinyGLTF loader;
    loader.SetImageLoader(&NoImages, nullptr);
    tinygltf::Model model;
    std::string warn;
    const bool ok = loader.LoadASCIIFromFile(&model, &AError, &warn, AFile);
    benchmark::DoNotOptimize(model.buffers.data());
    return ok;
}

void Peer(benchmark::State& AState, const std::string& AFile) {
    std::string err;
    if (!LoadPeer(AFile, err)) AState.SkipWithError(err.c_str());
    for (auto _ : AState)
        if (!LoadPeer(AFile, err)) AState.SkipWithError(err.c_str());
}

void BM_GLTF_Ours(benchmark::State& AState) { Ours(AState, Files().External); }
void BM_GLTF_OursDataURI(benchmark::State& AState) { Ours(AState, Files().DataURI); }
void BM_GLTF_TinyGLTF(benchmark::State& AState) { Peer(AState, Files().External); }

BENCHMARK(BM_GLTF_Ours)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GLTF_OursDataURI)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GLTF_TinyGLTF)->Unit(benchmark::kMillisecond)->Iterations(3);

// Keeps each run's mean real time per benchmark for the ratio table.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& AReports) override {
        for (const Run& r : AReports)
            if (!r.error_occurred) Times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(AReports);
    }
    std::map<std::string, double> Times;
};

}  // namespace

int main(int argc, char** argv) {
    // Freed memory stays in the process for the next round, for both sides.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, -1);
    Fw::StartModules({{"Tavolin.DefTypes", &DefTypes::Initialize, &DefTypes::Finalize},
                      {"Tavolin.Loader", &Loader::Initialize, &Loader::Finalize},
                      {"Tavolin.AssetsManager", &AssetsManager::Initialize, &AssetsManager::Finalize},
                      {"Tavolin.GLTF.Loader", &GLTFLoader::Initialize, &GLTFLoader::Finalize}});
    Files();
    benchmark::Initialize(&argc, argv);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double peer = reporter.Times["BM_GLTF_TinyGLTF/iterations:3"];
    if (peer > 0.0) {
        std::printf("\nours / TinyGLTF (1M triangles):\n");
        std::printf("  .gltf + .bin  %.1fx\n", reporter.Times["BM_GLTF_Ours/iterations:3"] / peer);
        std::printf("  data URI      %.1fx\n", reporter.Times["BM_GLTF_OursDataURI/iterations:3"] / peer);
    }
    benchmark::Shutdown();
    Fw::StopModules();
    return 0;
}

// Removing members from a zip archive in place, as a package's delete does:
// 200 members taken out of one 3,000-member archive in one update (open,
// 200 removals, close), and open-remove-close cycles that take out 50
// members one update each. Every run starts from a fresh copy of the archive
// (the copy is not timed). The members are small files of a few hundred
// bytes, so that the removals' bookkeeping weighs beside the bytes they move.
//
// Looking every member of an archive of 1,000 / 5,000 / 20,000 up by its
// name: growth near 4x from 5,000 to 20,000 is linear.
//
// There is no peer: run the program of another commit beside this one to
// compare (the figures are times per whole update or set of cycles).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "Rounds.h"
#include "framework/rtl/Streams.h"
#include "framework/rtl/Zip.h"

namespace {

constexpr int MemberCount = 3000;

std::string MemberName(int AIndex) { return "models/part-" + std::to_string(AIndex) + "/mesh.bin"; }

// The archive, written once per process from a fixed seed.
const std::string& Original() {
    static const std::string path = [] {
        const std::string file = Bench::TempPath("original.zip");
        std::mt19937 rng(74);
        Fw::TZipFile z;
        z.Open(file, Fw::TZipMode::zmWrite);
        for (int i = 0; i < MemberCount; ++i) {
            std::vector<std::uint8_t> data(200 + rng() % 400);
            for (auto& b : data) b = static_cast<std::uint8_t>(rng() % 16);
            z.Add(data, MemberName(i), i % 2 ? Fw::TZipCompression::zcDeflate : Fw::TZipCompression::zcStored);
        }
        z.Close();
        return file;
    }();
    return path;
}

const std::string& Work() {
    static const std::string path = Bench::TempPath("work.zip");
    return path;
}

void FreshCopy() {
    std::filesystem::copy_file(Original(), Work(), std::filesystem::copy_options::overwrite_existing);
}

// Every 15th member, spread over the whole archive.
std::vector<std::string> Spread(int ACount) {
    std::vector<std::string> names;
    for (int i = 0; i < ACount; ++i) names.push_back(MemberName(i * (MemberCount / ACount)));
    return names;
}

void ManyRemovalsInOneUpdate(benchmark::State& state) {
    const std::vector<std::string> names = Spread(200);
    for (auto _ : state) {
        state.PauseTiming();
        FreshCopy();
        state.ResumeTiming();
        Fw::TZipFile z;
        z.Open(Work(), Fw::TZipMode::zmReadWrite);
        for (const std::string& name : names) Fw::ZipFileDelete(z, name);
        z.Close();
    }
}

void OpenRemoveCloseCycles(benchmark::State& state) {
    const std::vector<std::string> names = Spread(50);
    for (auto _ : state) {
        state.PauseTiming();
        FreshCopy();
        state.ResumeTiming();
        for (const std::string& name : names) {
            Fw::TZipFile z;
            z.Open(Work(), Fw::TZipMode::zmReadWrite);
            Fw::ZipFileDelete(z, name);
            z.Close();
        }
    }
}

// An archive of N members in memory opened, and every member looked up by
// its name (in another case), as a package's load does.
void LookUpEveryMember(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    Fw::TMemoryStream archive;
    std::vector<std::string> names;
    {
        Fw::TZipFile z;
        z.Open(archive, Fw::TZipMode::zmWrite);
        for (int i = 0; i < count; ++i) {
            names.push_back("GROUP/{" + std::to_string(100000 + i) + "}/asset.json");
            z.Add("{}", 2, names.back(), Fw::TZipCompression::zcStored);
        }
        z.Close();
    }
    for (std::string& name : names)
        for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (auto _ : state) {
        Fw::TZipFile z;
        z.Open(archive, Fw::TZipMode::zmRead);
        int found = 0;
        for (const std::string& name : names) found += z.IndexOf(name) >= 0;
        if (found != count) state.SkipWithError("a member was not found");
    }
}

}  // namespace

BENCHMARK(LookUpEveryMember)->Unit(benchmark::kMillisecond)->Arg(1000)->Arg(5000)->Arg(20000);
BENCHMARK(ManyRemovalsInOneUpdate)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(OpenRemoveCloseCycles)->Unit(benchmark::kMillisecond)->MinTime(1.0);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::remove(Original().c_str());
    std::remove(Work().c_str());
    return 0;
}

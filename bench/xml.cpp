// The engine's XML library against pugixml on one generated inventory-like
// document of about 20 MB (templates with attributes, multilingual names in
// CDATA, typed parameters), given as UTF-8 and as UTF-16 with a byte-order
// mark: load into a fresh document (freeing the tree is timed apart), and
// save the loaded tree beautified.
//
// After the run a table prints pugixml's figure beside ours (megabytes of
// input per second).

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "framework/rtl/Encoding.h"
#include "framework/rtl/Modules.h"
#include "lib/gameplay/Tavolin.Xml.Document.h"
#include "lib/gameplay/Tavolin.Xml.Node.h"

#include <pugixml.hpp>

namespace {

// About 20 MB of UTF-8, made once from a fixed seed.
const std::vector<std::uint8_t>& Utf8Document() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::mt19937 rng(2026);
        std::string s;
        s.reserve(21 << 20);
        s += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<inventory path=\"\">\r\n\t<templates>\r\n";
        for (int i = 0; s.size() < (20u << 20); ++i) {
            const std::string id = "Weapon" + std::to_string(i);
            s += "\t\t<template id=\"" + id + "\" enabled=\"True\" group=\"Group" + std::to_string(rng() % 50) +
                 "\" max-quantity=\"" + std::to_string(rng() % 100) + "\" weight=\"0.5\" max-weight=\"" +
                 std::to_string(rng() % 20) + ".25\" is-pooled=\"False\" image-index=\"" + std::to_string(i % 5) +
                 "\">\r\n";
            s += "\t\t\t<name>\r\n\t\t\t\t<lang id=\"en-us\">\r\n\t\t\t\t\t<![CDATA[Sword of " + id +
                 "]]>\r\n\t\t\t\t</lang>\r\n\t\t\t\t<lang id=\"de-de\">\r\n\t\t\t\t\t<![CDATA[Schwert "
                 "\xC3\xBC" "ber " + id + "]]>\r\n\t\t\t\t</lang>\r\n\t\t\t</name>\r\n";
            s += "\t\t\t<params>\r\n\t\t\t\t<param id=\"damage\">" + std::to_string(rng() % 1000) +
                 "</param>\r\n\t\t\t\t<param id=\"note\">sharp &amp; heavy</param>\r\n\t\t\t</params>\r\n";
            s += "\t\t\t<dependencies />\r\n\t\t</template>\r\n";
        }
        s += "\t</templates>\r\n</inventory>\r\n";
        return std::vector<std::uint8_t>(s.begin(), s.end());
    }();
    return bytes;
}

const std::vector<std::uint8_t>& Utf16Document() {
    static const std::vector<std::uint8_t> bytes = [] {
        const auto& utf16 = Fw::TEncoding::Unicode();
        std::vector<std::uint8_t> out = utf16.GetPreamble();
        const std::vector<std::uint8_t>& utf8 = Utf8Document();
        const auto body = utf16.GetBytes(std::string_view(reinterpret_cast<const char*>(utf8.data()), utf8.size()));
        out.insert(out.end(), body.begin(), body.end());
        return out;
    }();
    return bytes;
}

// Each load starts from a fresh document; one untimed load first, so that
// neither library pays the system's first touch of its memory.
void OursLoad(benchmark::State& state, const std::vector<std::uint8_t>& input) {
    {
        Tavolin::TKw_XmlDocument warm;
        warm.loadFromBytes(input);
    }
    for (auto _ : state) {
        auto* doc = new Tavolin::TKw_XmlDocument();
        doc->loadFromBytes(input);
        benchmark::DoNotOptimize(doc->root());
        state.PauseTiming();
        delete doc;
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(input.size()));
}

void PugiLoad(benchmark::State& state, const std::vector<std::uint8_t>& input) {
    {
        pugi::xml_document warm;
        warm.load_buffer(input.data(), input.size());
    }
    for (auto _ : state) {
        auto* doc = new pugi::xml_document();
        const pugi::xml_parse_result r = doc->load_buffer(input.data(), input.size());
        if (!r) state.SkipWithError(r.description());
        benchmark::DoNotOptimize(doc->first_child());
        state.PauseTiming();
        delete doc;
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(input.size()));
}

void OursLoadUtf8(benchmark::State& state) { OursLoad(state, Utf8Document()); }
void OursLoadUtf16(benchmark::State& state) { OursLoad(state, Utf16Document()); }
void PugiLoadUtf8(benchmark::State& state) { PugiLoad(state, Utf8Document()); }
void PugiLoadUtf16(benchmark::State& state) { PugiLoad(state, Utf16Document()); }

void OursSave(benchmark::State& state) {
    Tavolin::TKw_XmlDocument doc;
    doc.loadFromBytes(Utf8Document());
    std::size_t size = 0;
    doc.saveToString(true);
    for (auto _ : state) {
        const std::string out = doc.saveToString(true);
        size = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}

struct TStringWriter : pugi::xml_writer {
    std::string Text;
    void write(const void* data, size_t size) override { Text.append(static_cast<const char*>(data), size); }
};

void PugiSave(benchmark::State& state) {
    pugi::xml_document doc;
    doc.load_buffer(Utf8Document().data(), Utf8Document().size());
    std::size_t size = 0;
    {
        TStringWriter w;
        doc.save(w, "\t", pugi::format_default, pugi::encoding_utf8);
    }
    for (auto _ : state) {
        TStringWriter w;
        doc.save(w, "\t", pugi::format_default, pugi::encoding_utf8);
        size = w.Text.size();
        benchmark::DoNotOptimize(w.Text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}

class TComparisonReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& reports) override {
        ConsoleReporter::ReportRuns(reports);
        for (const auto& r : reports) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            auto it = r.counters.find("bytes_per_second");
            const std::string name = r.benchmark_name();
            if (it != r.counters.end()) FRates[name.substr(0, name.find('/'))] = it->second.value;
        }
    }
    void PrintComparison() const {
        std::printf("\nComparison (MB per second; ratio = pugixml / ours, the goal: load within 5, save within 2):\n");
        const char* const rows[][3] = {
            {"load UTF-8", "OursLoadUtf8", "PugiLoadUtf8"},
            {"load UTF-16", "OursLoadUtf16", "PugiLoadUtf16"},
            {"save", "OursSave", "PugiSave"},
        };
        for (const auto& row : rows) {
            const double ours = Rate(row[1]), peer = Rate(row[2]);
            std::printf("  %-12s ours %8.1f MB/s   pugixml %8.1f MB/s   ratio %.3g\n", row[0], ours / 1e6,
                        peer / 1e6, ours > 0 ? peer / ours : 0.0);
        }
    }

private:
    double Rate(const std::string& name) const {
        auto it = FRates.find(name);
        return it == FRates.end() ? 0.0 : it->second;
    }
    std::map<std::string, double> FRates;
};

}  // namespace

BENCHMARK(OursLoadUtf8)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(PugiLoadUtf8)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(OursLoadUtf16)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(PugiLoadUtf16)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(OursSave)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(PugiSave)->Unit(benchmark::kMillisecond)->MinTime(1.0);

int main(int argc, char** argv) {
    // Freed memory stays with the process for both libraries, so that each
    // load measures parsing and building rather than the system's page
    // faults for fresh memory.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Fw::StartModules({{"Tavolin.Xml.Node", &Tavolin::XmlNode::Initialize, &Tavolin::XmlNode::Finalize}});
    TComparisonReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintComparison();
    Fw::StopModules();
    benchmark::Shutdown();
    return 0;
}

#pragma once
// Side-by-side timing shared by the benchmark programs.
//
// Interleaved rounds: our code and a peer's run alternately, round after
// round (the order swapped every round), each round timing a batch of calls
// of each by the wall clock. The ratio of a round is our time / the peer's
// time; the median of the rounds' ratios is printed with their range, so
// that a burst of other work on the machine shows as a wide range instead of
// a wrong figure.
//
// Google Benchmark's own runs can serve the same way: repetitions
// interleaved at random, each pair of repetitions a round (TRoundsReporter).
//
// Fresh processes: one load in a new process (this program started again
// with "--fresh <case> <file>"), its wall time and its peak memory above the
// process's resident size before the load (the kernel's high-water mark,
// VmHWM), the two sides again alternating round by round.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <type_traits>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

namespace Bench {

using TClock = std::chrono::steady_clock;

// The --benchmark_filter pattern given (Google Benchmark's: a regular
// expression searched in the name, "-" before it selects the others), read
// by ReadFilter from the arguments before benchmark::Initialize takes them.
inline std::string& FilterPattern() {
    static std::string pattern;
    return pattern;
}

inline void ReadFilter(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--benchmark_filter=", 19) == 0) FilterPattern() = argv[i] + 19;
}

// Whether the filter selects the benchmark AName (all without a filter).
inline bool Selected(const std::string& AName) {
    const std::string& filter = FilterPattern();
    if (filter.empty() || filter == "all" || filter == ".") return true;
    const bool negated = filter.front() == '-';
    const bool found = std::regex_search(AName, std::regex(negated ? filter.substr(1) : filter));
    return found != negated;
}

// Whether it selects any of ANames.
inline bool AnySelected(std::initializer_list<const char*> ANames) {
    for (const char* name : ANames)
        if (Selected(name)) return true;
    return false;
}

inline double SecondsSince(TClock::time_point AStart) {
    return std::chrono::duration<double>(TClock::now() - AStart).count();
}

inline double Median(std::vector<double> AValues) {
    if (AValues.empty()) return 0.0;
    std::sort(AValues.begin(), AValues.end());
    const std::size_t n = AValues.size();
    return n % 2 ? AValues[n / 2] : 0.5 * (AValues[n / 2 - 1] + AValues[n / 2]);
}

// Per-round figures of two sides: seconds per call of each, and their ratio.
struct TRounds {
    std::vector<double> Ours, Peer, Ratios;

    double OursSeconds() const { return Median(Ours); }
    double PeerSeconds() const { return Median(Peer); }
    double Ratio() const { return Median(Ratios); }
    double Lowest() const { return Ratios.empty() ? 0.0 : *std::min_element(Ratios.begin(), Ratios.end()); }
    double Highest() const { return Ratios.empty() ? 0.0 : *std::max_element(Ratios.begin(), Ratios.end()); }
};

// Number of rounds: BENCH_ROUNDS when set (at least 3), else ADefault.
inline int RoundCount(int ADefault = 9) {
    if (const char* e = std::getenv("BENCH_ROUNDS")) {
        const int n = std::atoi(e);
        if (n >= 3) return n;
    }
    return ADefault;
}

// Our call and the peer's, alternating for ARounds rounds; each side of a
// round runs a batch of calls taking about ASideSeconds (at least one call).
// Both are called once first, untimed.
inline TRounds Interleave(const std::function<void()>& AOurs, const std::function<void()>& APeer,
                          int ARounds = RoundCount(), double ASideSeconds = 0.1) {
    AOurs();
    APeer();
    const auto Calls = [&](const std::function<void()>& F) {
        const auto t0 = TClock::now();
        F();
        const double Once = std::max(SecondsSince(t0), 1e-9);
        return std::max<long>(1, static_cast<long>(ASideSeconds / Once));
    };
    const long NOurs = Calls(AOurs), NPeer = Calls(APeer);
    const auto Batch = [](const std::function<void()>& F, long N) {
        const auto t0 = TClock::now();
        for (long i = 0; i < N; ++i) F();
        return SecondsSince(t0) / static_cast<double>(N);
    };
    TRounds R;
    for (int r = 0; r < ARounds; ++r) {
        double o, p;
        if (r % 2 == 0) {
            o = Batch(AOurs, NOurs);
            p = Batch(APeer, NPeer);
        } else {
            p = Batch(APeer, NPeer);
            o = Batch(AOurs, NOurs);
        }
        R.Ours.push_back(o);
        R.Peer.push_back(p);
        R.Ratios.push_back(o / p);
    }
    return R;
}

// "ratio 1.23 (1.10-1.41, 9 rounds)"
inline std::string RatioText(const TRounds& R) {
    char Buf[96];
    std::snprintf(Buf, sizeof Buf, "ratio %.3g (%.3g-%.3g, %zu rounds)", R.Ratio(), R.Lowest(), R.Highest(),
                  R.Ratios.size());
    return Buf;
}

// One comparison line: rates (AUnits per second, AUnitsPerCall per call) of
// both sides, then the ratio, then AGoal when given.
inline void PrintLine(const char* ALabel, const char* APeerName, const TRounds& R, double AUnitsPerCall,
                      const char* AUnit, double AScale, const char* AGoal = nullptr) {
    std::printf("  %-34s ours %9.4g %s   %s %9.4g %s   %s%s%s\n", ALabel,
                AUnitsPerCall / R.OursSeconds() / AScale, AUnit, APeerName,
                AUnitsPerCall / R.PeerSeconds() / AScale, AUnit, RatioText(R).c_str(), AGoal ? "; goal " : "",
                AGoal ? AGoal : "");
    std::fflush(stdout);
}

// ---------------------------------------------------------------------------
// Google Benchmark's own runs as interleaved rounds

// Unless the command line chooses otherwise, every benchmark runs ARounds
// repetitions, interleaved at random with the other benchmarks'
// repetitions; call before benchmark::Initialize. The arguments added live
// as long as the program.
inline void AddRoundArguments(int& argc, char**& argv, int ARounds = RoundCount()) {
    static std::vector<std::string> Texts;
    static std::vector<char*> Args;
    bool Repetitions = false, Interleaving = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0) Repetitions = true;
        if (std::strncmp(argv[i], "--benchmark_enable_random_interleaving", 38) == 0) Interleaving = true;
    }
    Args.assign(argv, argv + argc);
    if (!Repetitions) Texts.push_back("--benchmark_repetitions=" + std::to_string(ARounds));
    if (!Interleaving) Texts.push_back("--benchmark_enable_random_interleaving=true");
    for (std::string& T : Texts) Args.push_back(T.data());
    argc = static_cast<int>(Args.size());
    Args.push_back(nullptr);
    argv = Args.data();
}

// Keeps the wall-clock time per iteration of every repetition of every
// benchmark, by name without the repetition suffix.
class TRoundsReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& AReports) override {
        for (const Run& R : AReports) {
            if (R.error_occurred || R.run_type != Run::RT_Iteration || R.iterations == 0) continue;
            FTimes[R.benchmark_name()].push_back(R.real_accumulated_time / static_cast<double>(R.iterations));
        }
        ConsoleReporter::ReportRuns(AReports);
    }

    bool Has(const std::string& AName) const { return FTimes.count(AName) != 0; }
    // Median seconds per iteration; 0 when the benchmark did not run.
    double Seconds(const std::string& AName) const {
        auto It = FTimes.find(AName);
        return It == FTimes.end() ? 0.0 : Median(It->second);
    }
    // Ours against a peer, repetition k against repetition k.
    TRounds Pair(const std::string& AOurs, const std::string& APeer) const {
        TRounds R;
        auto O = FTimes.find(AOurs), P = FTimes.find(APeer);
        if (O == FTimes.end() || P == FTimes.end()) return R;
        for (std::size_t k = 0; k < O->second.size() && k < P->second.size(); ++k) {
            R.Ours.push_back(O->second[k]);
            R.Peer.push_back(P->second[k]);
            R.Ratios.push_back(O->second[k] / P->second[k]);
        }
        return R;
    }

private:
    std::map<std::string, std::vector<double>> FTimes;
};

// ---------------------------------------------------------------------------
// Fresh processes

// A value of /proc/self/status in bytes ("VmRSS", "VmHWM"), 0 when missing.
inline long long StatusBytes(const char* AKey) {
    std::ifstream In("/proc/self/status");
    std::string Line;
    const std::size_t n = std::strlen(AKey);
    while (std::getline(In, Line))
        if (Line.compare(0, n, AKey) == 0 && Line.size() > n && Line[n] == ':')
            return std::atoll(Line.c_str() + n + 1) * 1024;
    return 0;
}

// The whole file in one read into a string of its size.
inline std::string ReadFile(const std::string& APath) {
    std::ifstream In(APath, std::ios::binary | std::ios::ate);
    std::string Data(static_cast<std::size_t>(std::max<std::streamoff>(0, In.tellg())), '\0');
    In.seekg(0);
    In.read(Data.data(), static_cast<std::streamsize>(Data.size()));
    Data.resize(static_cast<std::size_t>(In.gcount()));
    return Data;
}

inline std::vector<std::uint8_t> ReadBytes(const std::string& APath) {
    std::ifstream In(APath, std::ios::binary | std::ios::ate);
    std::vector<std::uint8_t> Data(static_cast<std::size_t>(std::max<std::streamoff>(0, In.tellg())));
    In.seekg(0);
    In.read(reinterpret_cast<char*>(Data.data()), static_cast<std::streamsize>(Data.size()));
    Data.resize(static_cast<std::size_t>(In.gcount()));
    return Data;
}

inline void WriteFile(const std::string& APath, const std::string& AData) {
    std::ofstream Out(APath, std::ios::binary);
    Out.write(AData.data(), static_cast<std::streamsize>(AData.size()));
}

// A file name in the temporary folder, unique to this process.
inline std::string TempPath(const std::string& ASuffix) {
    const char* Dir = std::getenv("TMPDIR");
    return std::string(Dir && *Dir ? Dir : "/tmp") + "/tavolin-bench-" + std::to_string(getpid()) + "-" + ASuffix;
}

// The loads a program offers to fresh processes, by case name: each loads
// the file whose path it is given and hands back what it loaded, which the
// process keeps until it ends (freeing it is not timed).
using TFreshCases = std::map<std::string, std::function<std::shared_ptr<void>(const std::string&)>>;

// Keeps a loaded value alive as an opaque holder.
template <class T>
std::shared_ptr<void> Keep(T&& AValue) {
    return std::make_shared<std::decay_t<T>>(std::forward<T>(AValue));
}

// In the child: when argv is "<program> --fresh <case> <file>", runs the case
// once and prints "<seconds> <peak bytes>"; returns true when it did (main
// then returns).
inline bool RunFreshChild(int argc, char** argv, const TFreshCases& ACases, int& AExitCode) {
    if (argc != 4 || std::strcmp(argv[1], "--fresh") != 0) return false;
    auto It = ACases.find(argv[2]);
    if (It == ACases.end()) {
        std::fprintf(stderr, "unknown case %s\n", argv[2]);
        AExitCode = 2;
        return true;
    }
    const long long Before = StatusBytes("VmRSS");
    const auto t0 = TClock::now();
    std::shared_ptr<void> Loaded = It->second(argv[3]);
    const double Seconds = SecondsSince(t0);
    const long long Peak = StatusBytes("VmHWM") - Before;
    std::printf("%.9f %lld\n", Seconds, Peak);
    std::fflush(stdout);
    // The process ends with what it loaded, as a program that loads once
    // and exits would.
    _exit(0);
}

struct TFreshFigures {
    TRounds Time;                       // seconds per load in each round, and their ratios
    std::vector<double> OursPeak, PeerPeak;  // peak bytes above the start, per round
};

inline bool FreshOnce(const std::string& ACase, const std::string& AFile, double& ASeconds, double& APeak) {
    const std::string Command = "/proc/" + std::to_string(getpid()) + "/exe --fresh '" + ACase + "' '" + AFile + "'";
    FILE* P = popen(Command.c_str(), "r");
    if (!P) return false;
    double s = 0, m = 0;
    const int n = std::fscanf(P, "%lf %lf", &s, &m);
    const int rc = pclose(P);
    if (n != 2 || rc != 0) return false;
    ASeconds = s;
    APeak = m;
    return true;
}

// Our case and the peer's on the same file, each in a new process per
// round, alternating.
inline TFreshFigures Fresh(const std::string& AOurs, const std::string& APeer, const std::string& AFile,
                           int ARounds = RoundCount(7)) {
    TFreshFigures F;
    for (int r = 0; r < ARounds; ++r) {
        double os = 0, om = 0, ps = 0, pm = 0;
        bool ok;
        if (r % 2 == 0) ok = FreshOnce(AOurs, AFile, os, om) && FreshOnce(APeer, AFile, ps, pm);
        else ok = FreshOnce(APeer, AFile, ps, pm) && FreshOnce(AOurs, AFile, os, om);
        if (!ok) {
            std::printf("  (a fresh process of %s or %s failed)\n", AOurs.c_str(), APeer.c_str());
            return F;
        }
        F.Time.Ours.push_back(os);
        F.Time.Peer.push_back(ps);
        F.Time.Ratios.push_back(os / ps);
        F.OursPeak.push_back(om);
        F.PeerPeak.push_back(pm);
    }
    return F;
}

// "fresh process, 20.1 MB: ours 0.123 s, 2.41 bytes/byte   peer 0.100 s, 1.80 bytes/byte   ratio ..."
inline void PrintFresh(const char* ALabel, const char* APeerName, const TFreshFigures& F, double AInputBytes,
                       const char* AGoal = nullptr) {
    if (F.Time.Ratios.empty()) return;
    std::printf("  %-34s ours %.4g s, %.3g bytes/byte   %s %.4g s, %.3g bytes/byte   time %s%s%s\n", ALabel,
                F.Time.OursSeconds(), Median(F.OursPeak) / AInputBytes, APeerName, F.Time.PeerSeconds(),
                Median(F.PeerPeak) / AInputBytes, RatioText(F.Time).c_str(), AGoal ? "; goal " : "",
                AGoal ? AGoal : "");
    std::fflush(stdout);
}

}  // namespace Bench

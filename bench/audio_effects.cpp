// The audio library's reverbs on 32 channels: the cost of mixing one block
// (1024 frames at 48000 Hz) with an SFX reverb or a convolution reverb in
// every channel's chain, as a fraction of the block's real-time length, beside
// the same 32 channels mixed dry.
//
// Each benchmark reports "realtime": seconds of processing per second of
// sound (below 1 keeps up; the dry mix shows the mixer's own share).
//
// Then the steady mix, nothing changing: 64 looping 3D voices (a 44.1 kHz
// mono tone each, at its own place and pitch) with no effect or one effect
// each (a fader, a low-pass, an echo or an SFX reverb) in the channel's
// chain, reporting "cpu": the mixing thread's processor seconds per second
// of sound. Steady/256x0 and Steady/256x2 mix 256 such voices with no effect
// and with a low-pass and a fader each: run one alone
// (--benchmark_filter=Steady/256x2) under /usr/bin/time -v for the mixer's
// peak memory. Moves/... move K effects (echoes, reverbs or both kinds)
// between chains, all in one update and in every update, and report the
// block that hears them (processor milliseconds of the mixing and its minor
// page faults) at the start and after 1,000 moves, the worst block of the
// moves in every update, and how far memory grew; Starts/N:... start N
// groups with an echo each together; PausedMoves/... move a reverb and 16
// echoes out of groups paused for 10 s, EchoAdds/N:... add an echo to each
// of N playing groups in one update, Groups/N:... play N groups with an echo
// and a one-shot each, then leave them idle, and EchoSizing/... size echoes'
// stores while a real-time mixer runs, beside the mixer's waits for the
// library's lock. MixerWaits/... time the real-time mixer's waits for the
// library's lock (run at a real-time priority, as the library asks for or,
// where it did not, as this program sets it) while four callers of normal
// priority make small calls back to back beside two busy threads, all on
// the mixer's processor, and while a call reads a stream's data from a file
// system that gives 4 MB a second. Streams/N:16 mixes 16 looping streams
// whose loops their pages hold (nothing is read as they play), "cpu" as for
// the steady mix; StreamMoves/... moves a playing stream of a 40 s file (16-bit
// WAV or Ogg Vorbis) far forward and back again in turns (or, every other
// time, stops it and plays it again), reporting the call's own time (a move
// reads the first pages of the new place before it lands), "cpu" for the mix
// and its worst block ("worst_ms", "faults"). The library is loaded from the
// program's folder, so another build of it put there is measured the same
// way.

#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include <sndfile.h>

#include "lib/audio/Tavolin.Audio.FMOD.Lib.API.h"

namespace {

namespace Lib = Tavolin::Audio::FMOD::Lib;

constexpr int kChannels = 32;
constexpr int kBlockFrames = 1024;
constexpr double kBlockSeconds = kBlockFrames / 48000.0;

enum class Chain { Dry, SfxReverb, Convolution };

// A 2 s stereo noise file, written once.
std::string NoiseFile() {
    static const std::string path = [] {
        const auto file = std::filesystem::temp_directory_path() / "tavolin_bench_noise.wav";
        SF_INFO info{};
        info.samplerate = 48000;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        std::vector<float> samples(2 * 96000);
        std::mt19937 random(7);
        std::uniform_real_distribution<float> noise(-0.2f, 0.2f);
        for (float& s : samples) s = noise(random);
        SNDFILE* f = sf_open(file.c_str(), SFM_WRITE, &info);
        sf_writef_float(f, samples.data(), 96000);
        sf_close(f);
        return file.string();
    }();
    return path;
}

// A 1 s stereo impulse response: decaying noise, as 16-bit data.
std::vector<std::int16_t> Response() {
    std::vector<std::int16_t> ir(1 + 2 * 48000);
    ir[0] = 2;
    std::mt19937 random(11);
    std::uniform_real_distribution<double> noise(-1, 1);
    for (size_t i = 0; i < 48000; ++i)
        for (size_t c = 0; c < 2; ++c)
            ir[1 + 2 * i + c] = std::int16_t(20000 * noise(random) * std::exp(-6.9 * double(i) / 48000));
    return ir;
}

void MixBlocks(benchmark::State& state, Chain chain) {
    const Fw::HMODULE module = Lib::LoadFMODLibrary(false);
    FMOD_SYSTEM* system = nullptr;
    FMOD_API(FMOD_System_Create)(&system);
    FMOD_API(FMOD_System_SetOutput)(system, FMOD_OUTPUTTYPE_NOSOUND_NRT);
    FMOD_API(FMOD_System_Init)(system, kChannels, 0, nullptr);
    FMOD_SOUND* sound = nullptr;
    if (FMOD_API(FMOD_System_CreateSound)(system, NoiseFile().c_str(), FMOD_LOOP_NORMAL, nullptr, &sound) != FMOD_OK) {
        state.SkipWithError("the noise file does not load");
        return;
    }
    const auto ir = Response();
    for (int c = 0; c < kChannels; ++c) {
        FMOD_CHANNEL* channel = nullptr;
        FMOD_API(FMOD_System_PlaySound)(system, sound, nullptr, 0, &channel);
        if (chain == Chain::Dry) continue;
        FMOD_DSP* dsp = nullptr;
        FMOD_API(FMOD_System_CreateDSPByType)(system, chain == Chain::SfxReverb ? 19 : 32, &dsp);
        if (chain == Chain::Convolution)
            FMOD_API(FMOD_DSP_SetParameterData)(dsp, 0, const_cast<std::int16_t*>(ir.data()),
                                                unsigned(ir.size() * sizeof(std::int16_t)));
        FMOD_API(FMOD_DSP_SetActive)(dsp, 1);
        FMOD_API(FMOD_Channel_AddDSP)(channel, 0, dsp);
    }
    // Past the first blocks, where the long partitions have not run yet.
    for (int i = 0; i < 64; ++i) FMOD_API(FMOD_System_Update)(system);
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        FMOD_API(FMOD_System_Update)(system);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["realtime"] = seconds / (double(state.iterations()) * kBlockSeconds);
    FMOD_API(FMOD_System_Release)(system);
    Lib::FreeFMODLibrary(module);
}

// A 1 s mono tone at 44.1 kHz, written once.
std::string ToneFile() {
    static const std::string path = [] {
        const auto file = std::filesystem::temp_directory_path() / "tavolin_bench_tone.wav";
        SF_INFO info{};
        info.samplerate = 44100;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        std::vector<float> samples(44100);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = float(0.05 * std::sin(2 * M_PI * 441.0 * double(i) / 44100));
        SNDFILE* f = sf_open(file.c_str(), SFM_WRITE, &info);
        sf_writef_float(f, samples.data(), sf_count_t(samples.size()));
        sf_close(f);
        return file.string();
    }();
    return path;
}

double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// DSP types with their parameters: 7 fader at -6 dB, 3 low-pass at 2 kHz,
// 6 echo of 120 ms, 19 SFX reverb as it comes.
void AddEffect(FMOD_SYSTEM* system, FMOD_CHANNEL* channel, int type) {
    FMOD_DSP* dsp = nullptr;
    FMOD_API(FMOD_System_CreateDSPByType)(system, type, &dsp);
    if (type == 7) FMOD_API(FMOD_DSP_SetParameterFloat)(dsp, 0, -6.0f);
    if (type == 3) FMOD_API(FMOD_DSP_SetParameterFloat)(dsp, 0, 2000.0f);
    if (type == 6) FMOD_API(FMOD_DSP_SetParameterFloat)(dsp, 0, 120.0f);
    FMOD_API(FMOD_DSP_SetActive)(dsp, 1);
    FMOD_API(FMOD_Channel_AddDSP)(channel, 0, dsp);
}

void SteadyMix(benchmark::State& state, int voices, std::vector<int> types) {
    const Fw::HMODULE module = Lib::LoadFMODLibrary(false);
    FMOD_SYSTEM* system = nullptr;
    FMOD_API(FMOD_System_Create)(&system);
    FMOD_API(FMOD_System_SetOutput)(system, FMOD_OUTPUTTYPE_NOSOUND_NRT);
    FMOD_API(FMOD_System_Init)(system, voices, FMOD_INIT_3D_RIGHTHANDED, nullptr);
    const FMOD_VECTOR origin{0, 0, 0}, forward{0, 0, 1}, up{0, 1, 0};
    FMOD_API(FMOD_System_Set3DListenerAttributes)(system, 0, &origin, &origin, &forward, &up);
    FMOD_SOUND* sound = nullptr;
    if (FMOD_API(FMOD_System_CreateSound)(system, ToneFile().c_str(), FMOD_LOOP_NORMAL | FMOD_3D, nullptr, &sound) !=
        FMOD_OK) {
        state.SkipWithError("the tone file does not load");
        return;
    }
    for (int v = 0; v < voices; ++v) {
        FMOD_CHANNEL* channel = nullptr;
        FMOD_API(FMOD_System_PlaySound)(system, sound, nullptr, 1, &channel);
        const double angle = 2 * M_PI * v / voices;
        const FMOD_VECTOR at{float(3 * std::cos(angle)), 0, float(3 * std::sin(angle))};
        FMOD_API(FMOD_Channel_Set3DAttributes)(channel, &at, &origin);
        FMOD_API(FMOD_Channel_SetPitch)(channel, float(0.8 + 0.4 * v / voices));
        for (const int type : types) AddEffect(system, channel, type);
        FMOD_API(FMOD_Channel_SetPaused)(channel, 0);
    }
    for (int i = 0; i < 16; ++i) FMOD_API(FMOD_System_Update)(system);
    double seconds = 0;
    for (auto _ : state) {
        const double start = ThreadSeconds();
        FMOD_API(FMOD_System_Update)(system);
        seconds += ThreadSeconds() - start;
    }
    state.counters["cpu"] = seconds / (double(state.iterations()) * kBlockSeconds);
    FMOD_API(FMOD_System_Release)(system);
    Lib::FreeFMODLibrary(module);
}

// The resident set of the process, in kB.
long ResidentKb() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * 4;
}

// Minor page faults and processor seconds of the calling thread: offline,
// the mixer runs a block inside each update on the caller's thread.
struct ThreadUse {
    double seconds = 0;
    long faults = 0;
    static ThreadUse Now() {
        rusage r{};
        getrusage(RUSAGE_THREAD, &r);
        return {ThreadSeconds(), r.ru_minflt};
    }
};

// The worst and the mean block, and the most page faults in one, of a run of
// updates.
struct Blocks {
    double first = 0, worst = 0, total = 0;
    long faults = 0, firstFaults = 0;
    int count = 0;
    void Add(const ThreadUse& before, const ThreadUse& after) {
        const double spent = after.seconds - before.seconds;
        if (count == 0) {
            first = spent;
            firstFaults = after.faults - before.faults;
        }
        worst = std::max(worst, spent);
        total += spent;
        faults = std::max(faults, after.faults - before.faults);
        ++count;
    }
};

// One update measured.
ThreadUse Update(FMOD_SYSTEM* system, Blocks& blocks) {
    const ThreadUse before = ThreadUse::Now();
    FMOD_API(FMOD_System_Update)(system);
    const ThreadUse after = ThreadUse::Now();
    blocks.Add(before, after);
    return after;
}

// K chains each with its effect (6 echo of 500 ms at 50 %, 19 SFX reverb,
// or both kinds in turn), each on a looping tone's channel A_k, moved to
// another playing tone's group B_k (across) or A_k's own group (along its
// path) and back. After 1 s: all K moved in one update ("first_ms",
// "first_faults": the block that hears them), the moves back and forth every
// update for 1,000 moves ("every_worst_ms", "every_faults": the worst block
// and the most page faults in one after the first second of them), then
// again all K in one update ("later_ms", "later_faults"), and how far the
// resident set grew over the moves ("grew_kB").
void ChainMoves(benchmark::State& state, std::vector<int> types, int chains, bool along) {
    const Fw::HMODULE module = Lib::LoadFMODLibrary(false);
    FMOD_SYSTEM* system = nullptr;
    FMOD_API(FMOD_System_Create)(&system);
    FMOD_API(FMOD_System_SetOutput)(system, FMOD_OUTPUTTYPE_NOSOUND_NRT);
    FMOD_API(FMOD_System_Init)(system, 2 * chains + 4, 0, nullptr);
    FMOD_SOUND* sound = nullptr;
    if (FMOD_API(FMOD_System_CreateSound)(system, ToneFile().c_str(), FMOD_LOOP_NORMAL, nullptr, &sound) != FMOD_OK) {
        state.SkipWithError("the tone file does not load");
        return;
    }
    struct Chain {
        FMOD_CHANNEL* a = nullptr;
        FMOD_CHANNELGROUP* there = nullptr;
        FMOD_DSP* dsp = nullptr;
        bool moved = false;
    };
    std::vector<Chain> list(static_cast<size_t>(chains));
    for (int k = 0; k < chains; ++k) {
        Chain& c = list[size_t(k)];
        FMOD_CHANNELGROUP *own = nullptr, *other = nullptr;
        FMOD_API(FMOD_System_CreateChannelGroup)(system, "own", &own);
        FMOD_API(FMOD_System_CreateChannelGroup)(system, "other", &other);
        FMOD_API(FMOD_System_PlaySound)(system, sound, own, 0, &c.a);
        FMOD_CHANNEL* b = nullptr;
        FMOD_API(FMOD_System_PlaySound)(system, sound, other, 0, &b);
        c.there = along ? own : other;
        const int type = types[size_t(k) % types.size()];
        FMOD_API(FMOD_System_CreateDSPByType)(system, type, &c.dsp);
        if (type == 6) FMOD_API(FMOD_DSP_SetParameterFloat)(c.dsp, 0, 500.0f);
        FMOD_API(FMOD_DSP_SetActive)(c.dsp, 1);
        FMOD_API(FMOD_Channel_AddDSP)(c.a, 0, c.dsp);
    }
    auto moveAll = [&] {
        for (Chain& c : list) {
            if (c.moved) {
                FMOD_API(FMOD_ChannelGroup_RemoveDSP)(c.there, c.dsp);
                FMOD_API(FMOD_Channel_AddDSP)(c.a, 0, c.dsp);
            } else {
                FMOD_API(FMOD_Channel_RemoveDSP)(c.a, c.dsp);
                FMOD_API(FMOD_ChannelGroup_AddDSP)(c.there, 0, c.dsp);
            }
            c.moved = !c.moved;
        }
    };
    constexpr int kSecond = 47;  // blocks
    Blocks warm;
    for (int i = 0; i < kSecond; ++i) Update(system, warm);
    for (auto _ : state) {
        Blocks first, every, later, quiet;
        moveAll();
        Update(system, first);
        for (int i = 0; i < 8; ++i) Update(system, quiet);
        const long grewFrom = ResidentKb();
        const int updates = std::max(1, 1000 / chains);
        for (int i = 0; i < updates; ++i) {
            moveAll();
            Blocks& into = i < kSecond ? quiet : every;
            Update(system, into);
        }
        for (int i = 0; i < 8; ++i) Update(system, quiet);
        moveAll();
        Update(system, later);
        state.counters["first_ms"] = first.worst * 1e3;
        state.counters["first_faults"] = double(first.faults);
        state.counters["every_worst_ms"] = every.worst * 1e3;
        state.counters["every_mean_ms"] = every.count ? every.total / every.count * 1e3 : 0.0;
        state.counters["every_faults"] = double(every.faults);
        state.counters["later_ms"] = later.worst * 1e3;
        state.counters["later_faults"] = double(later.faults);
        state.counters["grew_kB"] = double(ResidentKb() - grewFrom);
    }
    FMOD_API(FMOD_System_Release)(system);
    Lib::FreeFMODLibrary(module);
}

// N groups with an echo of 120 ms each, made in one update after 1 s of a
// tone, each fed by a one-shot, all starting together: the block that starts
// them ("first_ms", "first_faults") and the worst of the next second's
// ("next_worst_ms", "next_faults").
void GroupStarts(benchmark::State& state, int groups) {
    const Fw::HMODULE module = Lib::LoadFMODLibrary(false);
    FMOD_SYSTEM* system = nullptr;
    FMOD_API(FMOD_System_Create)(&system);
    FMOD_API(FMOD_System_SetOutput)(system, FMOD_OUTPUTTYPE_NOSOUND_NRT);
    FMOD_API(FMOD_System_Init)(system, groups + 4, 0, nullptr);
    FMOD_SOUND* sound = nullptr;
    if (FMOD_API(FMOD_System_CreateSound)(system, ToneFile().c_str(), FMOD_DEFAULT, nullptr, &sound) != FMOD_OK) {
        state.SkipWithError("the tone file does not load");
        return;
    }
    FMOD_SOUND* loop = nullptr;
    FMOD_API(FMOD_System_CreateSound)(system, ToneFile().c_str(), FMOD_LOOP_NORMAL, nullptr, &loop);
    FMOD_API(FMOD_System_PlaySound)(system, loop, nullptr, 0, nullptr);
    Blocks warm;
    for (int i = 0; i < 47; ++i) Update(system, warm);
    for (auto _ : state) {
        std::vector<FMOD_CHANNEL*> channels;
        std::vector<FMOD_CHANNELGROUP*> made;
        std::vector<FMOD_DSP*> dsps;
        for (int k = 0; k < groups; ++k) {
            FMOD_CHANNELGROUP* group = nullptr;
            FMOD_API(FMOD_System_CreateChannelGroup)(system, "started", &group);
            FMOD_DSP* dsp = nullptr;
            FMOD_API(FMOD_System_CreateDSPByType)(system, 6, &dsp);
            FMOD_API(FMOD_DSP_SetParameterFloat)(dsp, 0, 120.0f);
            FMOD_API(FMOD_DSP_SetActive)(dsp, 1);
            FMOD_API(FMOD_ChannelGroup_AddDSP)(group, 0, dsp);
            FMOD_CHANNEL* channel = nullptr;
            FMOD_API(FMOD_System_PlaySound)(system, sound, group, 0, &channel);
            channels.push_back(channel);
            made.push_back(group);
            dsps.push_back(dsp);
        }
        Blocks first, next;
        Update(system, first);
        for (int i = 0; i < 47; ++i) Update(system, next);
        state.counters["first_ms"] = first.worst * 1e3;
        state.counters["first_faults"] = double(first.faults);
        state.counters["next_worst_ms"] = next.worst * 1e3;
        state.counters["next_faults"] = double(next.faults);
        for (FMOD_CHANNELGROUP* g : made) FMOD_API(FMOD_ChannelGroup_Release)(g);
        for (FMOD_DSP* d : dsps) FMOD_API(FMOD_DSP_Release)(d);
    }
    FMOD_API(FMOD_System_Release)(system);
    Lib::FreeFMODLibrary(module);
}

// A reverb of 20 s (on a looping tone's channel group) and 16 echoes of
// 5 s at 95 % (each on a group of its own, fed by a tone), all under one
// parent group: after 2 s the 17 groups pause for 10 s, then each effect
// moves up to the parent in one update ("moved_ms", "moved_faults": the
// block that hears them), and the worst block of the next second
// ("next_worst_ms").
void PausedMoves(benchmark::State& state) {
    const Fw::HMODULE module = Lib::LoadFMODLibrary(false);
    FMOD_SYSTEM* system = nullptr;
    FMOD_API(FMOD_System_Create)(&system);
    FMOD_API(FMOD_System_SetOutput)(system, FMOD_OUTPUTTYPE_NOSOUND_NRT);
    FMOD_API(FMOD_System_Init)(system, 24, 0, nullptr);
    FMOD_SOUND* sound = nullptr;
    if (FMOD_API(FMOD_System_CreateSound)(system, ToneFile().c_str(), FMOD_LOOP_NORMAL, nullptr, &sound) != FMOD_OK) {
        state.SkipWithError("the tone file does not load");
        return;
    }
    for (auto _ : state) {
        FMOD_CHANNELGROUP* parent = nullptr;
        FMOD_API(FMOD_System_CreateChannelGroup)(system, "parent", &parent);
        std::vector<FMOD_CHANNELGROUP*> groups;
        std::vector<FMOD_DSP*> dsps;
        for (int k = 0; k < 17; ++k) {
            FMOD_CHANNELGROUP* group = nullptr;
            FMOD_API(FMOD_System_CreateChannelGroup)(system, "paused", &group);
            FMOD_API(FMOD_ChannelGroup_AddGroup)(parent, group, 1, nullptr);
            FMOD_DSP* dsp = nullptr;
            FMOD_API(FMOD_System_CreateDSPByType)(system, k == 0 ? 19 : 6, &dsp);
            if (k == 0) {
                FMOD_API(FMOD_DSP_SetParameterFloat)(dsp, 0, 20000.0f);
            } else {
                FMOD_API(FMOD_DSP_SetParameterFloat)(dsp, 0, 5000.0f);
                FMOD_API(FMOD_DSP_SetParameterFloat)(dsp, 1, 95.0f);
            }
            FMOD_API(FMOD_DSP_SetActive)(dsp, 1);
            FMOD_API(FMOD_ChannelGroup_AddDSP)(group, 0, dsp);
            FMOD_API(FMOD_System_PlaySound)(system, sound, group, 0, nullptr);
            groups.push_back(group);
            dsps.push_back(dsp);
        }
        Blocks warm, moved, next;
        for (int i = 0; i < 94; ++i) Update(system, warm);
        for (FMOD_CHANNELGROUP* g : groups) FMOD_API(FMOD_ChannelGroup_SetPaused)(g, 1);
        for (int i = 0; i < 469; ++i) Update(system, warm);
        for (size_t k = 0; k < groups.size(); ++k) {
            FMOD_API(FMOD_ChannelGroup_RemoveDSP)(groups[k], dsps[k]);
            FMOD_API(FMOD_ChannelGroup_AddDSP)(parent, 0, dsps[k]);
        }
        Update(system, moved);
        for (int i = 0; i < 47; ++i) Update(system, next);
        state.counters["moved_ms"] = moved.worst * 1e3;
        state.counters["moved_faults"] = double(moved.faults);
        state.counters["next_worst_ms"] = next.worst * 1e3;
        for (FMOD_CHANNELGROUP* g : groups) FMOD_API(FMOD_ChannelGroup_Release)(g);
        FMOD_API(FMOD_ChannelGroup_Release)(parent);
        for (FMOD_DSP* d : dsps) FMOD_API(FMOD_DSP_Release)(d);
    }
    FMOD_API(FMOD_System_Release)(system);
    Lib::FreeFMODLibrary(module);
}

// N groups each fed by a looping noise for 3 s, then given an echo of 1 s at
// 80 % each in one update: the block that hears the adds ("add_ms") and the
// worst of the next second's ("next_worst_ms", "next_faults").
void EchoAdds(benchmark::State& state, int groups) {
    const Fw::HMODULE module = Lib::LoadFMODLibrary(false);
    FMOD_SYSTEM* system = nullptr;
    FMOD_API(FMOD_System_Create)(&system);
    FMOD_API(FMOD_System_SetOutput)(system, FMOD_OUTPUTTYPE_NOSOUND_NRT);
    FMOD_API(FMOD_System_Init)(system, groups + 4, 0, nullptr);
    FMOD_SOUND* sound = nullptr;
    if (FMOD_API(FMOD_System_CreateSound)(system, NoiseFile().c_str(), FMOD_LOOP_NORMAL, nullptr, &sound) != FMOD_OK) {
        state.SkipWithError("the noise file does not load");
        return;
    }
    for (auto _ : state) {
        std::vector<FMOD_CHANNELGROUP*> made;
        std::vector<FMOD_CHANNEL*> channels;
        std::vector<FMOD_DSP*> dsps;
        for (int k = 0; k < groups; ++k) {
            FMOD_CHANNELGROUP* group = nullptr;
            FMOD_API(FMOD_System_CreateChannelGroup)(system, "fed", &group);
            FMOD_CHANNEL* channel = nullptr;
            FMOD_API(FMOD_System_PlaySound)(system, sound, group, 0, &channel);
            made.push_back(group);
            channels.push_back(channel);
        }
        Blocks warm, added, next;
        for (int i = 0; i < 141; ++i) Update(system, warm);
        for (FMOD_CHANNELGROUP* g : made) {
            FMOD_DSP* dsp = nullptr;
            FMOD_API(FMOD_System_CreateDSPByType)(system, 6, &dsp);
            FMOD_API(FMOD_DSP_SetParameterFloat)(dsp, 0, 1000.0f);
            FMOD_API(FMOD_DSP_SetParameterFloat)(dsp, 1, 80.0f);
            FMOD_API(FMOD_DSP_SetActive)(dsp, 1);
            FMOD_API(FMOD_ChannelGroup_AddDSP)(g, 0, dsp);
            dsps.push_back(dsp);
        }
        Update(system, added);
        for (int i = 0; i < 47; ++i) Update(system, next);
        state.counters["add_ms"] = added.worst * 1e3;
        state.counters["next_worst_ms"] = next.worst * 1e3;
        state.counters["next_faults"] = double(next.faults);
        for (FMOD_CHANNEL* c : channels) FMOD_API(FMOD_Channel_Stop)(c);
        for (FMOD_CHANNELGROUP* g : made) FMOD_API(FMOD_ChannelGroup_Release)(g);
        for (FMOD_DSP* d : dsps) FMOD_API(FMOD_DSP_Release)(d);
    }
    FMOD_API(FMOD_System_Release)(system);
    Lib::FreeFMODLibrary(module);
}

// N groups, each with an echo of 120 ms and a one-shot (the 1 s tone)
// playing into it, made in one update after 1 s of a tone: the blocks while
// they play (the first 21, "playing_worst_ms" and "playing_mean_ms", the
// mixing thread's processor time; "first_ms" the first, where the one-shots
// start, "first_faults" its minor page faults) and, once every echo has rung
// out, 47 idle blocks ("idle_mean_us", "idle_worst_us").
void Groups(benchmark::State& state, int groups) {
    const Fw::HMODULE module = Lib::LoadFMODLibrary(false);
    FMOD_SYSTEM* system = nullptr;
    FMOD_API(FMOD_System_Create)(&system);
    FMOD_API(FMOD_System_SetOutput)(system, FMOD_OUTPUTTYPE_NOSOUND_NRT);
    FMOD_API(FMOD_System_Init)(system, groups + 4, 0, nullptr);
    FMOD_SOUND* sound = nullptr;
    if (FMOD_API(FMOD_System_CreateSound)(system, ToneFile().c_str(), FMOD_DEFAULT, nullptr, &sound) != FMOD_OK) {
        state.SkipWithError("the tone file does not load");
        return;
    }
    Blocks warm;
    for (int i = 0; i < 47; ++i) Update(system, warm);
    for (auto _ : state) {
        std::vector<FMOD_CHANNELGROUP*> made;
        std::vector<FMOD_DSP*> dsps;
        for (int k = 0; k < groups; ++k) {
            FMOD_CHANNELGROUP* group = nullptr;
            FMOD_API(FMOD_System_CreateChannelGroup)(system, "echoed", &group);
            FMOD_DSP* dsp = nullptr;
            FMOD_API(FMOD_System_CreateDSPByType)(system, 6, &dsp);
            FMOD_API(FMOD_DSP_SetParameterFloat)(dsp, 0, 120.0f);
            FMOD_API(FMOD_DSP_SetActive)(dsp, 1);
            FMOD_API(FMOD_ChannelGroup_AddDSP)(group, 0, dsp);
            FMOD_API(FMOD_System_PlaySound)(system, sound, group, 0, nullptr);
            made.push_back(group);
            dsps.push_back(dsp);
        }
        Blocks playing, ringing, idle;
        for (int i = 0; i < 21; ++i) Update(system, playing);
        // The tone ends after 1 s; the echoes' repeats die away within 2 s more.
        for (int i = 0; i < 3 * 47; ++i) Update(system, ringing);
        for (int i = 0; i < 47; ++i) Update(system, idle);
        state.counters["first_ms"] = playing.first * 1e3;
        state.counters["first_faults"] = double(playing.firstFaults);
        state.counters["playing_worst_ms"] = playing.worst * 1e3;
        state.counters["playing_mean_ms"] = playing.total / playing.count * 1e3;
        state.counters["idle_worst_us"] = idle.worst * 1e6;
        state.counters["idle_mean_us"] = idle.total / idle.count * 1e6;
        for (FMOD_CHANNELGROUP* g : made) FMOD_API(FMOD_ChannelGroup_Release)(g);
        for (FMOD_DSP* d : dsps) FMOD_API(FMOD_DSP_Release)(d);
    }
    FMOD_API(FMOD_System_Release)(system);
    Lib::FreeFMODLibrary(module);
}

// The library with its measure of the mixing thread's lock waits, a
// real-time no-sound system of AChannels and 16 looping tones playing in
// it: what the lock-wait benchmarks share. False (the benchmark skipped, the
// library let go of) when the library does not measure its waits or the
// tone does not load.
using TakeWait = FMOD_RESULT (*)(FMOD_SYSTEM*, double*);
struct Measured {
    Fw::HMODULE module = 0;
    TakeWait take = nullptr;
    FMOD_SYSTEM* system = nullptr;
    FMOD_SOUND* sound = nullptr;
    std::vector<FMOD_CHANNEL*> voices = std::vector<FMOD_CHANNEL*>(16);
};
bool OpenMeasured(benchmark::State& state, int AChannels, Measured& m) {
    m.module = Lib::LoadFMODLibrary(false);
    m.take = reinterpret_cast<TakeWait>(Fw::GetProcAddress(m.module, "Tavolin_Audio_TakeMixerLockWait"));
    if (!m.take) {
        state.SkipWithError("the library does not measure its lock waits");
        Lib::FreeFMODLibrary(m.module);
        return false;
    }
    FMOD_API(FMOD_System_Create)(&m.system);
    FMOD_API(FMOD_System_SetOutput)(m.system, FMOD_OUTPUTTYPE_NOSOUND);
    FMOD_API(FMOD_System_Init)(m.system, AChannels, 0, nullptr);
    if (FMOD_API(FMOD_System_CreateSound)(m.system, ToneFile().c_str(), FMOD_LOOP_NORMAL, nullptr, &m.sound) !=
        FMOD_OK) {
        state.SkipWithError("the tone file does not load");
        FMOD_API(FMOD_System_Release)(m.system);
        Lib::FreeFMODLibrary(m.module);
        return false;
    }
    for (auto*& voice : m.voices) FMOD_API(FMOD_System_PlaySound)(m.system, m.sound, nullptr, 0, &voice);
    return true;
}

enum class Sizing { Made, Raised, GroupsMade, GroupsReleased };

// Calls that size echoes' stores while a real-time mixer runs on its own
// thread (the no-sound output), 16 looping tones playing: 16 echoes made at
// 5,000 ms every update (every 10 ms) and released the next (Made), 16 made
// at 10 ms, raised to 5,000 ms the next update and released the one after
// (Raised), 1,000 groups with an echo each made at once (GroupsMade), or
// 100 groups with an echo and one of the tones playing each, all released in
// one update after 1 s (GroupsReleased, measured from then on; the 16
// plain tones play on).
// For 2 s of updates: the longest the mixing thread waited for the library's
// lock in one block ("lock_wait_worst_ms", as the library measures it around
// its hold), the updates in which a block waited over 1 ms
// ("updates_over_1ms"), and the calls' time per update on the calling
// thread ("calls_ms").
void EchoSizing(benchmark::State& state, Sizing sizing) {
    Measured m;
    if (!OpenMeasured(state, 128, m)) return;
    const Fw::HMODULE module = m.module;
    const TakeWait take = m.take;
    FMOD_SYSTEM* const system = m.system;
    FMOD_SOUND* const sound = m.sound;
    const std::vector<FMOD_CHANNEL*>& voices = m.voices;
    auto echo = [&](float delay) {
        FMOD_DSP* dsp = nullptr;
        FMOD_API(FMOD_System_CreateDSPByType)(system, 6, &dsp);
        FMOD_API(FMOD_DSP_SetParameterFloat)(dsp, 0, delay);
        FMOD_API(FMOD_DSP_SetActive)(dsp, 1);
        return dsp;
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (auto _ : state) {
        std::vector<std::vector<FMOD_DSP*>> ages;
        std::vector<FMOD_CHANNELGROUP*> groups;
        std::vector<FMOD_DSP*> groupEchoes;
        double worst = 0, calls = 0, wait = 0;
        int over = 0, updates = 0;
        take(system, &wait);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < end) {
            const auto started = std::chrono::steady_clock::now();
            if (sizing == Sizing::GroupsMade) {
                if (updates == 0)
                    for (int k = 0; k < 1000; ++k) {
                        FMOD_CHANNELGROUP* group = nullptr;
                        FMOD_API(FMOD_System_CreateChannelGroup)(system, "echoed", &group);
                        groupEchoes.push_back(echo(120.0f));
                        FMOD_API(FMOD_ChannelGroup_AddDSP)(group, 0, groupEchoes.back());
                        groups.push_back(group);
                    }
            } else if (sizing == Sizing::GroupsReleased) {
                if (updates == 0)
                    for (int k = 0; k < 100; ++k) {
                        FMOD_CHANNELGROUP* group = nullptr;
                        FMOD_API(FMOD_System_CreateChannelGroup)(system, "echoed", &group);
                        groupEchoes.push_back(echo(120.0f));
                        FMOD_API(FMOD_ChannelGroup_AddDSP)(group, 0, groupEchoes.back());
                        FMOD_API(FMOD_System_PlaySound)(system, sound, group, 0, nullptr);
                        groups.push_back(group);
                    }
                if (updates == 100) {
                    // Measured from the release on.
                    worst = 0;
                    over = 0;
                    for (FMOD_CHANNELGROUP* g : groups) FMOD_API(FMOD_ChannelGroup_Release)(g);
                    groups.clear();
                }
            } else {
                if (ages.size() > (sizing == Sizing::Raised ? 1u : 0u)) {
                    for (size_t k = 0; k < voices.size(); ++k) {
                        FMOD_API(FMOD_Channel_RemoveDSP)(voices[k], ages.front()[k]);
                        FMOD_API(FMOD_DSP_Release)(ages.front()[k]);
                    }
                    ages.erase(ages.begin());
                }
                if (sizing == Sizing::Raised && !ages.empty())
                    for (FMOD_DSP* dsp : ages.back()) FMOD_API(FMOD_DSP_SetParameterFloat)(dsp, 0, 5000.0f);
                ages.emplace_back();
                for (FMOD_CHANNEL* voice : voices) {
                    ages.back().push_back(echo(sizing == Sizing::Raised ? 10.0f : 5000.0f));
                    FMOD_API(FMOD_Channel_AddDSP)(voice, 0, ages.back().back());
                }
            }
            FMOD_API(FMOD_System_Update)(system);
            calls += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            take(system, &wait);
            worst = std::max(worst, wait);
            over += wait > 1e-3;
            ++updates;
        }
        state.counters["lock_wait_worst_ms"] = worst * 1e3;
        state.counters["updates_over_1ms"] = over;
        state.counters["calls_ms"] = calls / std::max(updates, 1) * 1e3;
        for (auto& age : ages)
            for (size_t k = 0; k < voices.size(); ++k) {
                FMOD_API(FMOD_Channel_RemoveDSP)(voices[k], age[k]);
                FMOD_API(FMOD_DSP_Release)(age[k]);
            }
        for (FMOD_CHANNELGROUP* g : groups) FMOD_API(FMOD_ChannelGroup_Release)(g);
        for (FMOD_DSP* d : groupEchoes) FMOD_API(FMOD_DSP_Release)(d);
    }
    FMOD_API(FMOD_System_Release)(system);
    Lib::FreeFMODLibrary(module);
}

// The thread the mixer runs a DSP on, raised to a real-time priority where
// the library left it at a normal one (as a program that wants its mixer
// on time would).
std::atomic<pid_t> gMixingThread{0};
std::atomic<bool> gMixingRealTime{false};
FMOD_RESULT OnMixingThread(FMOD_DSP_STATE*, float* in, float* out, unsigned int length, int, int*) {
    if (gMixingThread.load(std::memory_order_relaxed) != pid_t(::gettid())) {
        int policy = SCHED_OTHER;
        sched_param param{};
        pthread_getschedparam(pthread_self(), &policy, &param);
        if (policy != SCHED_FIFO && policy != SCHED_RR) {
            param.sched_priority = 10;
            if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0) policy = SCHED_FIFO;
        }
        gMixingRealTime = policy == SCHED_FIFO || policy == SCHED_RR;
        gMixingThread = pid_t(::gettid());
    }
    std::copy(in, in + 2 * size_t(length), out);
    return FMOD_OK;
}

// A caller's file system that reads a stream's bytes at 4 MB a second.
struct SlowFiles {
    static inline std::vector<char> bytes;
    struct Handle {
        unsigned pos = 0;
    };
    static FMOD_RESULT Open(const char*, unsigned* size, void** handle, void*) {
        *size = unsigned(bytes.size());
        *handle = new Handle;
        return FMOD_OK;
    }
    static FMOD_RESULT Close(void* handle, void*) {
        delete static_cast<Handle*>(handle);
        return FMOD_OK;
    }
    static FMOD_RESULT Read(void* handle, void* buffer, unsigned size, unsigned* read, void*) {
        auto* h = static_cast<Handle*>(handle);
        *read = std::min<unsigned>(size, unsigned(bytes.size()) - h->pos);
        std::this_thread::sleep_for(std::chrono::microseconds(std::int64_t(*read) / 4));
        std::memcpy(buffer, bytes.data() + h->pos, *read);
        h->pos += *read;
        return *read < size ? FMOD_ERR_FILE_EOF : FMOD_OK;
    }
    static FMOD_RESULT Seek(void* handle, unsigned pos, void*) {
        static_cast<Handle*>(handle)->pos = pos;
        return FMOD_OK;
    }
};

enum class Waiting { NormalCallers, StreamReads };

void MixerWaits(benchmark::State& state, Waiting waiting) {
    Measured m;
    if (!OpenMeasured(state, 64, m)) return;
    const Fw::HMODULE module = m.module;
    const TakeWait take = m.take;
    FMOD_SYSTEM* const system = m.system;
    const std::vector<FMOD_CHANNEL*>& voices = m.voices;
    FMOD_CHANNELGROUP* master = nullptr;
    FMOD_API(FMOD_System_GetMasterChannelGroup)(system, &master);
    FMOD_DSP_DESCRIPTION noting{};
    std::snprintf(noting.name, sizeof noting.name, "mixing thread");
    noting.read = OnMixingThread;
    FMOD_DSP* probe = nullptr;
    FMOD_API(FMOD_System_CreateDSP)(system, &noting, &probe);
    FMOD_API(FMOD_DSP_SetActive)(probe, 1);
    gMixingThread = 0;
    FMOD_API(FMOD_ChannelGroup_AddDSP)(master, 0, probe);
    FMOD_SOUND* stream = nullptr;
    if (waiting == Waiting::StreamReads) {
        SF_INFO info{};
        SNDFILE* f = sf_open(NoiseFile().c_str(), SFM_READ, &info);
        std::vector<float> noise(size_t(info.frames) * 2);
        sf_readf_float(f, noise.data(), info.frames);
        sf_close(f);
        const auto file = std::filesystem::temp_directory_path() / "tavolin_bench_slow.wav";
        SF_INFO out = info;
        out.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        f = sf_open(file.c_str(), SFM_WRITE, &out);
        for (int k = 0; k < 5; ++k) sf_writef_float(f, noise.data(), info.frames);  // 10 s
        sf_close(f);
        std::FILE* in = std::fopen(file.c_str(), "rb");
        SlowFiles::bytes.assign(size_t(std::filesystem::file_size(file)), 0);
        std::fread(SlowFiles::bytes.data(), 1, SlowFiles::bytes.size(), in);
        std::fclose(in);
        FMOD_API(FMOD_System_SetFileSystem)(system, &SlowFiles::Open, &SlowFiles::Close, &SlowFiles::Read,
                                            &SlowFiles::Seek, nullptr, nullptr, 0);
        FMOD_API(FMOD_System_CreateStream)(system, "slow", FMOD_LOOP_NORMAL, nullptr, &stream);
        FMOD_API(FMOD_System_PlaySound)(system, stream, nullptr, 0, nullptr);
    }
    while (gMixingThread.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const pid_t mixer = gMixingThread.load();
    // The mixer's processor: the last this program may run on.
    cpu_set_t allowed, one;
    sched_getaffinity(0, sizeof allowed, &allowed);
    CPU_ZERO(&one);
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &one);
            break;
        }
    if (waiting == Waiting::NormalCallers) sched_setaffinity(mixer, sizeof one, &one);
    for (auto _ : state) {
        std::atomic<bool> stop{false};
        std::atomic<long> calls{0};
        std::vector<std::thread> threads;
        if (waiting == Waiting::NormalCallers) {
            for (int k = 0; k < 2; ++k)
                threads.emplace_back([&] {
                    sched_setaffinity(0, sizeof one, &one);
                    while (!stop.load(std::memory_order_relaxed)) {
                    }
                });
            for (int k = 0; k < 4; ++k)
                threads.emplace_back([&, k] {
                    sched_setaffinity(0, sizeof one, &one);
                    for (long n = 0; !stop.load(std::memory_order_relaxed); ++n) {
                        FMOD_CHANNEL* voice = voices[size_t(k * 4 + n % 4)];
                        FMOD_API(FMOD_Channel_SetVolume)(voice, 0.5f + 0.01f * float(n % 8));
                        FMOD_API(FMOD_Channel_SetPosition)(voice, unsigned(n % 4800), FMOD_TIMEUNIT_PCM);
                        calls.fetch_add(2, std::memory_order_relaxed);
                    }
                });
        } else {
            threads.emplace_back([&] {
                std::vector<float> data(2 * 4096);
                while (!stop.load(std::memory_order_relaxed)) {
                    unsigned read = 0;
                    if (FMOD_API(FMOD_Sound_ReadData)(stream, data.data(), unsigned(data.size() * sizeof(float)),
                                                      &read) != FMOD_OK)
                        FMOD_API(FMOD_Sound_SeekData)(stream, 0);
                    calls.fetch_add(1, std::memory_order_relaxed);
                }
            });
        }
        double worst = 0, wait = 0;
        int over = 0, samples = 0;
        take(system, &wait);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            take(system, &wait);
            worst = std::max(worst, wait);
            over += wait > 1e-3;
            ++samples;
        }
        stop = true;
        for (auto& t : threads) t.join();
        state.counters["lock_wait_worst_ms"] = worst * 1e3;
        state.counters["samples_over_1ms"] = over;
        state.counters["samples"] = samples;
        state.counters["calls"] = double(calls.load());
        state.counters["mixer_realtime"] = gMixingRealTime.load() ? 1 : 0;
    }
    sched_setaffinity(mixer, sizeof allowed, &allowed);
    FMOD_API(FMOD_System_Release)(system);
    Lib::FreeFMODLibrary(module);
}

// A stereo file of `seconds` of noise over a tone in `format`, written once
// per format and length.
std::string StreamFile(int format, int seconds) {
    const auto file = std::filesystem::temp_directory_path() /
                      ("tavolin_bench_stream_" + std::to_string(format) + "_" + std::to_string(seconds) + ".snd");
    if (std::filesystem::exists(file)) return file.string();
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = format;
    std::vector<float> samples(size_t(2 * 48000) * size_t(seconds));
    std::mt19937 random(11);
    std::uniform_real_distribution<float> noise(-0.1f, 0.1f);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(0.3 * std::sin(2 * M_PI * 440.0 * double(i / 2) / 48000)) + noise(random);
    SNDFILE* f = sf_open(file.c_str(), SFM_WRITE, &info);
    if (!f) return {};
    sf_writef_float(f, samples.data(), sf_count_t(samples.size() / 2));
    sf_close(f);
    return file.string();
}

// Streams playing in the non-real-time output: `voices` streams of a 1 s
// file whose loop their pages hold, mixed block after block.
void StreamMix(benchmark::State& state, int voices) {
    const Fw::HMODULE module = Lib::LoadFMODLibrary(false);
    FMOD_SYSTEM* system = nullptr;
    FMOD_API(FMOD_System_Create)(&system);
    FMOD_API(FMOD_System_SetOutput)(system, FMOD_OUTPUTTYPE_NOSOUND_NRT);
    FMOD_API(FMOD_System_Init)(system, voices, 0, nullptr);
    const std::string file = StreamFile(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1);
    std::vector<FMOD_SOUND*> streams(size_t(voices), nullptr);
    for (auto& stream : streams) {
        FMOD_CHANNEL* channel = nullptr;
        if (FMOD_API(FMOD_System_CreateStream)(system, file.c_str(), FMOD_LOOP_NORMAL, nullptr, &stream) != FMOD_OK ||
            FMOD_API(FMOD_System_PlaySound)(system, stream, nullptr, 0, &channel) != FMOD_OK) {
            state.SkipWithError("the stream does not play");
            return;
        }
    }
    for (int i = 0; i < 100; ++i) FMOD_API(FMOD_System_Update)(system);  // round its loop: every page read
    double seconds = 0;
    for (auto _ : state) {
        const double start = ThreadSeconds();
        FMOD_API(FMOD_System_Update)(system);
        seconds += ThreadSeconds() - start;
    }
    state.counters["cpu"] = seconds / (double(state.iterations()) * kBlockSeconds);
    FMOD_API(FMOD_System_Release)(system);
    Lib::FreeFMODLibrary(module);
}

// A playing stream of a 40 s file moved far forward and back again in turns,
// a few blocks apart (the non-real-time output), or stopped and played again
// from its start: the moving call's time, and the mix's ("cpu", and the
// worst block and the most minor page faults in one, after a warm-up of
// four moves: "worst_ms", "faults").
void StreamMoves(benchmark::State& state, int format, bool again) {
    const Fw::HMODULE module = Lib::LoadFMODLibrary(false);
    FMOD_SYSTEM* system = nullptr;
    FMOD_API(FMOD_System_Create)(&system);
    FMOD_API(FMOD_System_SetOutput)(system, FMOD_OUTPUTTYPE_NOSOUND_NRT);
    FMOD_API(FMOD_System_Init)(system, 8, 0, nullptr);
    FMOD_SOUND* stream = nullptr;
    FMOD_CHANNEL* channel = nullptr;
    if (FMOD_API(FMOD_System_CreateStream)(system, StreamFile(format, 40).c_str(), FMOD_LOOP_NORMAL, nullptr,
                                           &stream) != FMOD_OK ||
        FMOD_API(FMOD_System_PlaySound)(system, stream, nullptr, 0, &channel) != FMOD_OK) {
        state.SkipWithError("the stream does not play");
        return;
    }
    std::int64_t moves = 0;
    auto move = [&] {
        const bool forward = moves++ % 2 == 0;
        if (again && !forward) {
            FMOD_API(FMOD_Channel_Stop)(channel);
            FMOD_API(FMOD_System_PlaySound)(system, stream, nullptr, 0, &channel);
            return;
        }
        FMOD_API(FMOD_Channel_SetPosition)(channel, (forward ? 35u : 2u) * 48000u, FMOD_TIMEUNIT_PCM);
    };
    Blocks warmUp, blocks;
    for (int k = 0; k < 4; ++k) {
        move();
        for (int i = 0; i < 8; ++i) Update(system, warmUp);
    }
    for (auto _ : state) {
        move();
        state.PauseTiming();
        for (int i = 0; i < 8; ++i) Update(system, blocks);
        state.ResumeTiming();
    }
    state.counters["cpu"] = blocks.total / (double(blocks.count) * kBlockSeconds);
    state.counters["worst_ms"] = blocks.worst * 1e3;
    state.counters["faults"] = double(blocks.faults);
    FMOD_API(FMOD_System_Release)(system);
    Lib::FreeFMODLibrary(module);
}

void Dry32(benchmark::State& state) { MixBlocks(state, Chain::Dry); }
void SfxReverb32(benchmark::State& state) { MixBlocks(state, Chain::SfxReverb); }
void ConvolutionReverb32(benchmark::State& state) { MixBlocks(state, Chain::Convolution); }

}  // namespace

BENCHMARK(Dry32)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(SfxReverb32)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(ConvolutionReverb32)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

BENCHMARK_CAPTURE(SteadyMix, 64/none, 64, std::vector<int>{})->Name("Steady/64/none")->MinTime(2.0);
BENCHMARK_CAPTURE(SteadyMix, 64/fader, 64, std::vector<int>{7})->Name("Steady/64/fader")->MinTime(2.0);
BENCHMARK_CAPTURE(SteadyMix, 64/lowpass, 64, std::vector<int>{3})->Name("Steady/64/low-pass")->MinTime(2.0);
BENCHMARK_CAPTURE(SteadyMix, 64/echo, 64, std::vector<int>{6})->Name("Steady/64/echo")->MinTime(2.0);
BENCHMARK_CAPTURE(SteadyMix, 64/reverb, 64, std::vector<int>{19})->Name("Steady/64/reverb")->MinTime(2.0);
BENCHMARK_CAPTURE(SteadyMix, 256x0, 256, std::vector<int>{})->Name("Steady/256x0")->MinTime(1.0);
BENCHMARK_CAPTURE(SteadyMix, 256x2, 256, std::vector<int>{3, 7})->Name("Steady/256x2")->MinTime(1.0);
BENCHMARK_CAPTURE(ChainMoves, echo1, std::vector<int>{6}, 1, false)->Name("Moves/echo/K:1")->Iterations(1);
BENCHMARK_CAPTURE(ChainMoves, echo16, std::vector<int>{6}, 16, false)->Name("Moves/echo/K:16")->Iterations(1);
BENCHMARK_CAPTURE(ChainMoves, reverb1, std::vector<int>{19}, 1, false)->Name("Moves/reverb/K:1")->Iterations(1);
BENCHMARK_CAPTURE(ChainMoves, reverb16, std::vector<int>{19}, 16, false)->Name("Moves/reverb/K:16")->Iterations(1);
BENCHMARK_CAPTURE(ChainMoves, mixed16, std::vector<int>{6, 19}, 16, false)->Name("Moves/mixed/K:16")->Iterations(1);
BENCHMARK_CAPTURE(ChainMoves, every4, std::vector<int>{6, 19}, 4, false)->Name("Moves/mixed/K:4")->Iterations(1);
BENCHMARK_CAPTURE(ChainMoves, along1, std::vector<int>{6, 19}, 2, true)->Name("Moves/along/K:2")->Iterations(1);
BENCHMARK_CAPTURE(GroupStarts, n50, 50)->Name("Starts/N:50")->Iterations(1);
BENCHMARK_CAPTURE(GroupStarts, n200, 200)->Name("Starts/N:200")->Iterations(1);
BENCHMARK(PausedMoves)->Name("PausedMoves/reverb+16echoes")->Iterations(1);
BENCHMARK_CAPTURE(EchoAdds, n4, 4)->Name("EchoAdds/N:4")->Iterations(1);
BENCHMARK_CAPTURE(EchoAdds, n16, 16)->Name("EchoAdds/N:16")->Iterations(1);
BENCHMARK_CAPTURE(Groups, n200, 200)->Name("Groups/N:200")->Iterations(1);
BENCHMARK_CAPTURE(Groups, n1000, 1000)->Name("Groups/N:1000")->Iterations(1);
BENCHMARK_CAPTURE(EchoSizing, made, Sizing::Made)->Name("EchoSizing/made")->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(EchoSizing, raised, Sizing::Raised)->Name("EchoSizing/raised")->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(EchoSizing, groups, Sizing::GroupsMade)->Name("EchoSizing/groups1000")->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(EchoSizing, released, Sizing::GroupsReleased)
    ->Name("EchoSizing/released100")
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK_CAPTURE(MixerWaits, normal, Waiting::NormalCallers)
    ->Name("MixerWaits/4normalCallers+2busy")
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK_CAPTURE(MixerWaits, reads, Waiting::StreamReads)->Name("MixerWaits/streamReadData4MBps")->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(StreamMix, n16, 16)->Name("Streams/N:16")->MinTime(1.0);
BENCHMARK_CAPTURE(StreamMoves, wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, false)
    ->Name("StreamMoves/wav16")
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(200);
BENCHMARK_CAPTURE(StreamMoves, vorbis, SF_FORMAT_OGG | SF_FORMAT_VORBIS, false)
    ->Name("StreamMoves/vorbis")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
BENCHMARK_CAPTURE(StreamMoves, wavAgain, SF_FORMAT_WAV | SF_FORMAT_PCM_16, true)
    ->Name("StreamMoves/wav16+stopped,playedAgain")
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(200);

BENCHMARK_MAIN();

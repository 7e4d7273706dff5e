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
// peak memory. Moves/echo and Moves/reverb move an effect between two
// chains in every update and report the time a block takes at the start
// and after 1,000 changes, and how far memory grew. The library is loaded
// from the program's folder, so another build of it put there is measured
// the same way.

#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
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

// An effect (type 6 echo of 500 ms, or 19 SFX reverb) moved between a
// looping tone's channel and another tone's group in every update, 1,100
// times: the mixing thread's microseconds a block over the first 100
// changes and over the 100 after 1,000 ("first", "last"), and how far the
// resident set grew from the 100th change to the 1,100th ("grew_kB").
void ChainMoves(benchmark::State& state, int type) {
    const Fw::HMODULE module = Lib::LoadFMODLibrary(false);
    FMOD_SYSTEM* system = nullptr;
    FMOD_API(FMOD_System_Create)(&system);
    FMOD_API(FMOD_System_SetOutput)(system, FMOD_OUTPUTTYPE_NOSOUND_NRT);
    FMOD_API(FMOD_System_Init)(system, 32, 0, nullptr);
    FMOD_SOUND* sound = nullptr;
    if (FMOD_API(FMOD_System_CreateSound)(system, ToneFile().c_str(), FMOD_LOOP_NORMAL, nullptr, &sound) != FMOD_OK) {
        state.SkipWithError("the tone file does not load");
        return;
    }
    FMOD_CHANNELGROUP* group = nullptr;
    FMOD_API(FMOD_System_CreateChannelGroup)(system, "other", &group);
    FMOD_CHANNEL *a = nullptr, *b = nullptr;
    FMOD_API(FMOD_System_PlaySound)(system, sound, nullptr, 0, &a);
    FMOD_API(FMOD_System_PlaySound)(system, sound, group, 0, &b);
    FMOD_DSP* dsp = nullptr;
    FMOD_API(FMOD_System_CreateDSPByType)(system, type, &dsp);
    FMOD_API(FMOD_DSP_SetActive)(dsp, 1);
    FMOD_API(FMOD_Channel_AddDSP)(a, 0, dsp);
    for (int i = 0; i < 64; ++i) FMOD_API(FMOD_System_Update)(system);
    for (auto _ : state) {
        double first = 0, last = 0;
        long grewFrom = 0;
        for (int i = 0; i < 1100; ++i) {
            if (i % 2 == 0) {
                FMOD_API(FMOD_Channel_RemoveDSP)(a, dsp);
                FMOD_API(FMOD_ChannelGroup_AddDSP)(group, 0, dsp);
            } else {
                FMOD_API(FMOD_ChannelGroup_RemoveDSP)(group, dsp);
                FMOD_API(FMOD_Channel_AddDSP)(a, 0, dsp);
            }
            if (i == 100) grewFrom = ResidentKb();
            const double start = ThreadSeconds();
            FMOD_API(FMOD_System_Update)(system);
            const double spent = ThreadSeconds() - start;
            if (i < 100) first += spent;
            if (i >= 1000) last += spent;
        }
        state.counters["first"] = first * 1e6 / 100;
        state.counters["last"] = last * 1e6 / 100;
        state.counters["grew_kB"] = double(ResidentKb() - grewFrom);
    }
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
BENCHMARK_CAPTURE(ChainMoves, echo, 6)->Name("Moves/echo")->Iterations(1);
BENCHMARK_CAPTURE(ChainMoves, reverb, 19)->Name("Moves/reverb")->Iterations(1);

BENCHMARK_MAIN();

// The library's signal path measured on renders: channels that end with the
// DSP they play, starts, stops, moves and released DSPs without clicks, loop
// seams, the resampling methods by the spectrum of a converted tone, the
// simple high-pass's corner, the pan law, the DSP lock and a stream's memory.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <complex>
#include <functional>
#include <string>
#include <thread>

#include "AudioTestSupport.h"
#include "support/AllocationPeak.h"
#include "support/Deadline.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace LibrarySignalTestFile {

using namespace AudioTest;

namespace {

constexpr int kBlock = 1024;

// The largest step between neighbouring samples of the left side, over the
// frames [from, to).
float LargestStep(const std::vector<float>& stereo, size_t from, size_t to) {
    float largest = 0;
    for (size_t i = std::max<size_t>(from, 1); i < to && i < stereo.size() / 2; ++i)
        largest = std::max(largest, std::fabs(stereo[2 * i] - stereo[2 * (i - 1)]));
    return largest;
}

// An in-place radix-2 transform (the size a power of two).
void Fft(std::vector<std::complex<double>>& a) {
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2 * M_PI / double(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> wn = 1;
            for (size_t k = 0; k < len / 2; ++k, wn *= w) {
                const auto u = a[i + k], v = a[i + k + len / 2] * wn;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

struct ToneSpectrum {
    double toneHz = 0;
    double spurDbc = 0;        // the largest other component, in dB below the tone
};

// The spectrum of the left side of `size` frames from `from`, through a
// four-term Blackman-Harris window (side lobes below -92 dB).
ToneSpectrum Spectrum(const std::vector<float>& stereo, size_t from, size_t size, double rate) {
    std::vector<std::complex<double>> a(size);
    for (size_t i = 0; i < size; ++i) {
        const double x = 2 * M_PI * double(i) / double(size);
        const double w = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
        a[i] = stereo[2 * (from + i)] * w;
    }
    Fft(a);
    size_t peak = 1;
    for (size_t k = 1; k < size / 2; ++k)
        if (std::abs(a[k]) > std::abs(a[peak])) peak = k;
    double spur = 0;
    for (size_t k = 1; k < size / 2; ++k)
        if (k + 8 < peak || k > peak + 8) spur = std::max(spur, std::abs(a[k]));
    ToneSpectrum r;
    r.toneHz = double(peak) * rate / double(size);
    r.spurDbc = 20 * std::log10(std::max(spur, 1e-30) / std::abs(a[peak]));
    return r;
}

double Rms(const std::vector<float>& stereo, size_t from, size_t to) {
    double sum = 0;
    for (size_t i = from; i < to; ++i) sum += double(stereo[2 * i]) * stereo[2 * i];
    return std::sqrt(sum / double(to - from));
}

}  // namespace

class LibrarySignal : public Render {
protected:
    FMOD_SOUND* LoadAt(const std::vector<float>& samples, int rate, FMOD_MODE mode = FMOD_DEFAULT) {
        const fs::path in = TempDir() / ("signal_" + std::to_string(++FInputs) + ".wav");
        WriteWav(in, samples, 1, rate);
        FMOD_SOUND* sound = nullptr;
        EXPECT_EQ(FMOD_API(FMOD_System_CreateSound)(FSystem, in.c_str(), mode, nullptr, &sound), FMOD_OK);
        return sound;
    }
    int Playing() {
        int channels = -1;
        EXPECT_EQ(FMOD_API(FMOD_System_GetChannelsPlaying)(FSystem, &channels, nullptr), FMOD_OK);
        return channels;
    }
};

TEST_F(LibrarySignal, ReleasingTheDSPAChannelPlaysEndsThatChannel) {
    for (int round = 0; round < 3; ++round) {
        FMOD_DSP* oscillator = nullptr;
        ASSERT_EQ(FMOD_API(FMOD_System_CreateDSPByType)(FSystem, 2, &oscillator), FMOD_OK);
        ASSERT_EQ(FMOD_API(FMOD_DSP_SetActive)(oscillator, 1), FMOD_OK);
        FMOD_CHANNEL* channel = nullptr;
        ASSERT_EQ(FMOD_API(FMOD_System_PlayDSP)(FSystem, oscillator, nullptr, 0, &channel), FMOD_OK);
        Mix(1);
        EXPECT_EQ(Playing(), 1);
        ASSERT_EQ(FMOD_API(FMOD_DSP_Release)(oscillator), FMOD_OK);
        EXPECT_EQ(Playing(), 0) << round;
        FMOD_BOOL playing = 1;
        EXPECT_EQ(FMOD_API(FMOD_Channel_IsPlaying)(channel, &playing), FMOD_ERR_INVALID_HANDLE);
        EXPECT_EQ(playing, 0);
        Mix(1);
    }
    // Once the DSP is gone its channel fades out over 5 ms, then nothing is heard.
    const auto out = Finish();
    ASSERT_EQ(out.size(), size_t(6 * kBlock * 2));
    for (size_t block = 1; block < 6; block += 2)
        for (size_t i = 240; i < size_t(kBlock); ++i) ASSERT_EQ(out[2 * (block * kBlock + i)], 0.0f) << block << " " << i;
}

namespace {
// A caller's generator that counts its reads, and those after its release.
struct CountingSource {
    static inline std::atomic<int> reads{0}, readsAfterRelease{0};
    static inline std::atomic<bool> released{false};
    static FMOD_RESULT Release(FMOD_DSP_STATE*) {
        released = true;
        return FMOD_OK;
    }
    static FMOD_RESULT Read(FMOD_DSP_STATE*, float*, float* out, unsigned length, int inchannels, int* outchannels) {
        ++reads;
        if (released) ++readsAfterRelease;
        for (unsigned i = 0; i < length * unsigned(inchannels); ++i) out[i] = 0.25f;
        *outchannels = inchannels;
        return FMOD_OK;
    }
};
}  // namespace

// On the real-time output the mixer runs on its own thread: once the release
// returns, the mixer neither reads the DSP nor keeps its channel.
TEST(LibraryRealTime, AReleasedSourceDSPIsNeverReadAgain) {
    const Fw::HMODULE m = Tavolin::Audio::FMOD::Lib::LoadFMODLibrary(false);
    FMOD_SYSTEM* system = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_Create)(&system), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_System_SetOutput)(system, FMOD_OUTPUTTYPE_NOSOUND), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_System_Init)(system, 32, 0, nullptr), FMOD_OK);
    FMOD_DSP_DESCRIPTION description{};
    std::snprintf(description.name, sizeof description.name, "Counting source");
    description.release = &CountingSource::Release;
    description.read = &CountingSource::Read;
    for (int round = 0; round < 5; ++round) {
        CountingSource::reads = CountingSource::readsAfterRelease = 0;
        CountingSource::released = false;
        FMOD_DSP* dsp = nullptr;
        ASSERT_EQ(FMOD_API(FMOD_System_CreateDSP)(system, &description, &dsp), FMOD_OK);
        ASSERT_EQ(FMOD_API(FMOD_DSP_SetActive)(dsp, 1), FMOD_OK);
        ASSERT_EQ(FMOD_API(FMOD_System_PlayDSP)(system, dsp, nullptr, 0, nullptr), FMOD_OK);
        for (const auto until = TavolinTest::EventDeadline(); CountingSource::reads < 2 && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_GE(CountingSource::reads, 2);
        ASSERT_EQ(FMOD_API(FMOD_DSP_Release)(dsp), FMOD_OK);
        int playing = -1;
        ASSERT_EQ(FMOD_API(FMOD_System_GetChannelsPlaying)(system, &playing, nullptr), FMOD_OK);
        EXPECT_EQ(playing, 0) << round;
        std::this_thread::sleep_for(std::chrono::milliseconds(60));  // a few blocks
        EXPECT_EQ(CountingSource::readsAfterRelease, 0) << round;
    }
    EXPECT_EQ(FMOD_API(FMOD_System_Release)(system), FMOD_OK);
    Tavolin::Audio::FMOD::Lib::FreeFMODLibrary(m);
}

// A 1 kHz sine played from a peak in mid-file, paused, resumed and stopped,
// one block apart: around each change the waveform moves no faster than the
// sine itself does (within half again).
TEST_F(LibrarySignal, StartPauseResumeAndStopFadeInsteadOfClicking) {
    const auto tone = Sine(48000 * 3, 1000, 0.5f);
    float steady = 0;
    for (size_t i = 1; i < tone.size(); ++i) steady = std::max(steady, std::fabs(tone[i] - tone[i - 1]));
    ASSERT_GT(steady, 0.06f);
    FMOD_SOUND* sound = Load(tone, 1);
    FMOD_CHANNEL* channel = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, sound, nullptr, 1, &channel), FMOD_OK);
    // 4812 frames in: a positive peak of the sine.
    ASSERT_EQ(FMOD_API(FMOD_Channel_SetPosition)(channel, 4812, FMOD_TIMEUNIT_PCM), FMOD_OK);
    Mix(2);
    ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(channel, 0), FMOD_OK);  // starts at frame 2 * 1024
    Mix(4);
    ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(channel, 1), FMOD_OK);  // pauses at 6 * 1024
    Mix(4);
    ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(channel, 0), FMOD_OK);  // resumes at 10 * 1024
    Mix(4);
    ASSERT_EQ(FMOD_API(FMOD_Channel_Stop)(channel), FMOD_OK);  // stops at 14 * 1024
    FMOD_BOOL playing = 1;
    EXPECT_EQ(FMOD_API(FMOD_Channel_IsPlaying)(channel, &playing), FMOD_ERR_INVALID_HANDLE);
    EXPECT_EQ(Playing(), 0);
    Mix(4);
    const auto out = Finish();
    ASSERT_EQ(out.size(), size_t(18 * kBlock * 2));
    const struct {
        const char* change;
        size_t block;
    } changes[] = {{"start", 2}, {"pause", 6}, {"resume", 10}, {"stop", 14}};
    for (const auto& c : changes) {
        const size_t at = c.block * kBlock;
        EXPECT_LE(LargestStep(out, at - 256, at + 1024), 1.5f * steady) << c.change;
    }
    // Between the changes the sine plays as it is, and a stopped channel is silent after its fade.
    EXPECT_NEAR(Rms(out, 4 * kBlock, 6 * kBlock), 0.5 / M_SQRT2, 0.01);
    EXPECT_NEAR(Rms(out, 12 * kBlock, 14 * kBlock), 0.5 / M_SQRT2, 0.01);
    EXPECT_EQ(Rms(out, 8 * kBlock, 10 * kBlock), 0.0);
    EXPECT_EQ(Rms(out, 16 * kBlock, 18 * kBlock), 0.0);
}

// A 1 kHz sine moved while it plays: half a period on (the whole swing in one
// frame), back, and far on, a few blocks apart, at the mixer's rate and
// resampled. Around each move the waveform moves no faster than the sine
// does (within half again); once the move's fade is over, the sound plays
// from its new place frame for frame.
TEST_F(LibrarySignal, MovingAPlayingChannelFadesInsteadOfJumping) {
    constexpr size_t kFade = 240;  // 5 ms
    for (const int rate : {48000, 44100}) {
        SCOPED_TRACE(rate);
        const auto tone = Sine(rate * 3, 1000, 0.5f, rate);
        FMOD_SOUND* sound = LoadAt(tone, rate);
        FMOD_CHANNEL* channel = nullptr;
        ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, sound, nullptr, 0, &channel), FMOD_OK);
        Mix(2);
        unsigned at = 0;
        ASSERT_EQ(FMOD_API(FMOD_Channel_GetPosition)(channel, &at, FMOD_TIMEUNIT_PCM), FMOD_OK);
        const unsigned moves[] = {at + unsigned(rate / 2000), 1000, 100000};  // half a period on, back, far on
        for (const unsigned to : moves) {
            ASSERT_EQ(FMOD_API(FMOD_Channel_SetPosition)(channel, to, FMOD_TIMEUNIT_PCM), FMOD_OK);
            unsigned now = 0;
            ASSERT_EQ(FMOD_API(FMOD_Channel_GetPosition)(channel, &now, FMOD_TIMEUNIT_PCM), FMOD_OK);
            EXPECT_EQ(now, to);
            Mix(2);
        }
        ASSERT_EQ(FMOD_API(FMOD_Channel_Stop)(channel), FMOD_OK);
        Mix(1);
        ASSERT_EQ(FMOD_API(FMOD_Sound_Release)(sound), FMOD_OK);
    }
    const auto out = Finish();
    ASSERT_EQ(out.size(), size_t(2 * 9 * kBlock * 2));
    const float steady = 2 * 0.5f * float(std::sin(M_PI * 1000 / 48000));
    const std::vector<float> tone = Sine(48000 * 3, 1000, 0.5f);
    for (size_t pass = 0; pass < 2; ++pass)
        for (size_t move = 0; move < 3; ++move) {
            const size_t at = (9 * pass + 2 + 2 * move) * kBlock;
            EXPECT_LE(LargestStep(out, at - 256, at + 2 * kBlock), 1.5f * steady) << pass << " " << move;
        }
    const size_t to[] = {2 * kBlock + 24, 1000, 100000};
    for (size_t move = 0; move < 3; ++move) {
        const size_t at = (2 + 2 * move) * kBlock;
        for (size_t i = kFade; i < 2 * size_t(kBlock); ++i)
            ASSERT_EQ(out[2 * (at + i)], tone[to[move] + i]) << move << " " << i;
    }
}

// An oscillator's 1 kHz sine played on its own channel and released while it
// plays (or its channel stopped, then the oscillator released at once): the
// channel is gone at once, and the sound fades out over a few milliseconds no
// faster than the sine moves (within half again), then silence.
TEST_F(LibrarySignal, ReleasingAPlayedDSPFadesInsteadOfCutting) {
    constexpr size_t kFade = 240;
    for (const bool stopFirst : {false, true}) {
        FMOD_DSP* oscillator = nullptr;
        ASSERT_EQ(FMOD_API(FMOD_System_CreateDSPByType)(FSystem, 2, &oscillator), FMOD_OK);
        ASSERT_EQ(FMOD_API(FMOD_DSP_SetParameterFloat)(oscillator, 1, 1000.0f), FMOD_OK);
        ASSERT_EQ(FMOD_API(FMOD_DSP_SetActive)(oscillator, 1), FMOD_OK);
        FMOD_CHANNEL* channel = nullptr;
        ASSERT_EQ(FMOD_API(FMOD_System_PlayDSP)(FSystem, oscillator, nullptr, 0, &channel), FMOD_OK);
        Mix(2);  // 42 2/3 periods: the sine at -0.87
        if (stopFirst) {
            ASSERT_EQ(FMOD_API(FMOD_Channel_Stop)(channel), FMOD_OK);
        }
        ASSERT_EQ(FMOD_API(FMOD_DSP_Release)(oscillator), FMOD_OK);
        EXPECT_EQ(Playing(), 0) << stopFirst;
        FMOD_BOOL playing = 1;
        EXPECT_EQ(FMOD_API(FMOD_Channel_IsPlaying)(channel, &playing), FMOD_ERR_INVALID_HANDLE);
        Mix(2);
    }
    const auto out = Finish();
    ASSERT_EQ(out.size(), size_t(8 * kBlock * 2));
    const float steady = 2 * float(std::sin(M_PI * 1000 / 48000));
    for (size_t round = 0; round < 2; ++round) {
        const size_t at = (4 * round + 2) * kBlock;
        EXPECT_NEAR(Rms(out, at - 2 * kBlock, at), M_SQRT1_2, 0.01) << round;
        EXPECT_LE(LargestStep(out, at - 256, at + kBlock), 1.5f * steady) << round;
        EXPECT_GT(Rms(out, at, at + kFade), 0.05) << round;  // a fade, not a cut
        EXPECT_EQ(Rms(out, at + kFade, at + 2 * kBlock), 0.0) << round;
    }
}

// A looping sound with silence before and after its loop: a 1 kHz sine of
// whole periods between the loop points, recorded at 44.1 kHz and played at
// 48 kHz. Each resampling method plays it as one unbroken sine: what differs
// from the sine around the loop's seams is within 3 dB of what differs away
// from them.
TEST_F(LibrarySignal, LoopSeamsAreAsCleanAsTheRestOfTheLoop) {
    constexpr int kRate = 44100, kSilence = 2000, kLoop = 4410;  // 100 periods
    std::vector<float> sound(size_t(kSilence + kLoop + kSilence), 0.0f);
    for (int i = 0; i < kLoop; ++i)
        sound[size_t(kSilence + i)] = float(0.5 * std::sin(2 * M_PI * 1000.0 * i / kRate));
    const struct {
        int method;
        const char* name;
    } methods[] = {{FMOD_DSP_RESAMPLER_LINEAR, "linear"},
                   {FMOD_DSP_RESAMPLER_CUBIC, "cubic"},
                   {FMOD_DSP_RESAMPLER_SPLINE, "spline"}};
    constexpr int kBlocks = 40;
    for (const auto& m : methods) {
        FMOD_ADVANCEDSETTINGS settings{};
        settings.cbSize = int(sizeof settings);
        ASSERT_EQ(FMOD_API(FMOD_System_GetAdvancedSettings)(FSystem, &settings), FMOD_OK);
        settings.resamplerMethod = m.method;
        ASSERT_EQ(FMOD_API(FMOD_System_SetAdvancedSettings)(FSystem, &settings), FMOD_OK);
        FMOD_SOUND* looped = LoadAt(sound, kRate, FMOD_LOOP_NORMAL);
        ASSERT_EQ(FMOD_API(FMOD_Sound_SetLoopPoints)(looped, kSilence, FMOD_TIMEUNIT_PCM, kSilence + kLoop - 1,
                                                     FMOD_TIMEUNIT_PCM), FMOD_OK);
        FMOD_CHANNEL* channel = nullptr;
        ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, looped, nullptr, 0, &channel), FMOD_OK);
        Mix(kBlocks);
        ASSERT_EQ(FMOD_API(FMOD_Channel_Stop)(channel), FMOD_OK);
        Mix(1);
        ASSERT_EQ(FMOD_API(FMOD_Sound_Release)(looped), FMOD_OK);
    }
    const auto out = Finish();
    ASSERT_EQ(out.size(), std::size(methods) * (kBlocks + 1) * kBlock * 2);
    // The seams in output frames: the loop's start first reached, then once a loop.
    const double step = double(kRate) / 48000;
    std::vector<double> seams;
    for (int k = 1; (kSilence + k * kLoop) / step < kBlocks * kBlock; ++k) seams.push_back((kSilence + k * kLoop) / step);
    for (size_t i = 0; i < std::size(methods); ++i) {
        SCOPED_TRACE(methods[i].name);
        // From the first seam on, the best fitting 1 kHz sine, and the rest.
        const size_t base = i * (kBlocks + 1) * kBlock;
        const size_t from = size_t(seams.front()) - 400, to = size_t(kBlocks) * kBlock - 64;
        const double w = 2 * M_PI * 1000 / 48000;
        double cc = 0, cs = 0, ss = 0, xc = 0, xs = 0;
        for (size_t n = from; n < to; ++n) {
            const double c = std::cos(w * double(n)), s = std::sin(w * double(n)), x = out[2 * (base + n)];
            cc += c * c;
            cs += c * s;
            ss += s * s;
            xc += x * c;
            xs += x * s;
        }
        const double det = cc * ss - cs * cs;
        const double a = (xc * ss - xs * cs) / det, b = (xs * cc - xc * cs) / det;
        EXPECT_NEAR(std::hypot(a, b), 0.5, 0.01);
        double nearSum = 0, awaySum = 0;
        size_t nearCount = 0, awayCount = 0;
        for (size_t n = from; n < to; ++n) {
            const double e = out[2 * (base + n)] - (a * std::cos(w * double(n)) + b * std::sin(w * double(n)));
            double closest = 1e9;
            for (double seam : seams) closest = std::min(closest, std::fabs(double(n) - seam));
            if (closest <= 48) {
                nearSum += e * e;
                ++nearCount;
            } else if (closest > 160) {
                awaySum += e * e;
                ++awayCount;
            }
        }
        ASSERT_GT(nearCount, 500u);
        const double nearDb = 10 * std::log10(nearSum / double(nearCount) / 0.125);
        const double awayDb = 10 * std::log10(awaySum / double(awayCount) / 0.125);
        EXPECT_LE(nearDb, awayDb + 3) << "around the seams " << nearDb << " dB, away " << awayDb << " dB";
    }
}

// The linear method on ramps (each side its own, mono on both sides) played
// at steps below and above 1, three frames late so that runs start and end
// between groups of frames: every frame lies on the ramp where its position
// falls, and nothing plays before the delay.
TEST_F(LibrarySignal, LinearResamplingKeepsEachSideOnItsRamp) {
    constexpr int kFrames = 8000, kLate = 3;
    const struct {
        const char* name;
        int channels, rate;
        float pitch;
    } cases[] = {
        {"mono, 44.1 kHz", 1, 44100, 1.0f},
        {"stereo, 44.1 kHz", 2, 44100, 1.0f},
        {"stereo, pitch 1.37", 2, 48000, 1.37f},
        {"mono, 22.05 kHz at pitch 0.77", 1, 22050, 0.77f},
    };
    auto left = [](double p) { return 0.9 * p / kFrames - 0.45; };
    auto right = [](double p) { return 0.3 - 0.6 * p / kFrames; };
    for (const auto& c : cases) {
        std::vector<float> samples;
        for (int i = 0; i < kFrames; ++i) {
            samples.push_back(float(left(i)));
            if (c.channels == 2) samples.push_back(float(right(i)));
        }
        const fs::path in = TempDir() / ("ramp_" + std::to_string(c.channels) + "_" + std::to_string(c.rate) + ".wav");
        WriteWav(in, samples, c.channels, c.rate);
        FMOD_SOUND* sound = nullptr;
        ASSERT_EQ(FMOD_API(FMOD_System_CreateSound)(FSystem, in.c_str(), FMOD_DEFAULT, nullptr, &sound), FMOD_OK);
        FMOD_CHANNEL* channel = nullptr;
        ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, sound, nullptr, 1, &channel), FMOD_OK);
        unsigned long long clock = 0;
        ASSERT_EQ(FMOD_API(FMOD_Channel_GetDSPClock)(channel, nullptr, &clock), FMOD_OK);
        ASSERT_EQ(FMOD_API(FMOD_Channel_SetDelay)(channel, clock + kLate, 0, 0), FMOD_OK);
        ASSERT_EQ(FMOD_API(FMOD_Channel_SetPitch)(channel, c.pitch), FMOD_OK);
        ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(channel, 0), FMOD_OK);
        Mix(3);
        ASSERT_EQ(FMOD_API(FMOD_Channel_Stop)(channel), FMOD_OK);
        Mix(1);
    }
    const auto out = Finish();
    ASSERT_EQ(out.size(), std::size(cases) * 4 * kBlock * 2);
    for (size_t k = 0; k < std::size(cases); ++k) {
        const auto& c = cases[k];
        SCOPED_TRACE(c.name);
        const double step = double(c.rate) * double(c.pitch) / 48000;
        const float* part = out.data() + k * 4 * kBlock * 2;
        for (int n = 0; n < 3 * kBlock; ++n) {
            const double p = (n - kLate) * step;
            const double l = n < kLate ? 0 : left(p), r = n < kLate ? 0 : c.channels == 2 ? right(p) : l;
            ASSERT_NEAR(part[2 * n], l, 1e-6) << n;
            ASSERT_NEAR(part[2 * n + 1], r, 1e-6) << n;
        }
    }
}

// A 10 kHz tone recorded at 44.1 kHz played at the mixer's 48 kHz: each
// resampling method by the largest component besides the tone.
TEST_F(LibrarySignal, ResamplingMethodsKeepATenKilohertzToneClean) {
    const struct {
        int method;
        const char* name;
        double worstDbc;  // the most the spurious components may reach
        double bestDbc;   // what they stay above (the method is what it says)
    } methods[] = {
        {FMOD_DSP_RESAMPLER_NOINTERP, "no interpolation", 0, -40},
        {FMOD_DSP_RESAMPLER_LINEAR, "linear", -15, -40},
        {FMOD_DSP_RESAMPLER_DEFAULT, "default (linear)", -15, -40},
        {FMOD_DSP_RESAMPLER_CUBIC, "cubic", -80, -300},
        {FMOD_DSP_RESAMPLER_SPLINE, "spline", -93, -300},
    };
    const auto tone = Sine(44100, 10000, 0.5f, 44100);
    FMOD_SOUND* sound = LoadAt(tone, 44100);
    std::vector<double> measured;
    for (const auto& m : methods) {
        FMOD_ADVANCEDSETTINGS settings{};
        settings.cbSize = int(sizeof settings);
        ASSERT_EQ(FMOD_API(FMOD_System_GetAdvancedSettings)(FSystem, &settings), FMOD_OK);
        settings.resamplerMethod = m.method;
        ASSERT_EQ(FMOD_API(FMOD_System_SetAdvancedSettings)(FSystem, &settings), FMOD_OK);
        FMOD_CHANNEL* channel = nullptr;
        ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, sound, nullptr, 0, &channel), FMOD_OK);
        Mix(16);
        ASSERT_EQ(FMOD_API(FMOD_Channel_Stop)(channel), FMOD_OK);
        Mix(1);
    }
    const auto out = Finish();
    for (size_t i = 0; i < std::size(methods); ++i) {
        const auto& m = methods[i];
        const size_t from = (17 * i + 4) * kBlock;
        const ToneSpectrum s = Spectrum(out, from, 8192, 48000);
        EXPECT_NEAR(s.toneHz, 10000, 12) << m.name;
        EXPECT_LE(s.spurDbc, m.worstDbc) << m.name;
        EXPECT_GE(s.spurDbc, m.bestDbc) << m.name;
        // The band-limited methods keep the tone's level.
        if (m.worstDbc <= -60) {
            EXPECT_NEAR(Rms(out, from, from + 8192) * M_SQRT2, 0.5, 0.5 * 0.01) << m.name;
        }
        measured.push_back(s.spurDbc);
    }
    EXPECT_LT(measured[1], measured[0]);  // linear beats no interpolation
    EXPECT_LE(measured[4], measured[3] + 1);  // spline is at least as clean as cubic
    // An unknown method is refused.
    FMOD_ADVANCEDSETTINGS settings{};
    settings.cbSize = int(sizeof settings);
    ASSERT_EQ(FMOD_API(FMOD_System_GetAdvancedSettings)(FSystem, &settings), FMOD_OK);
    settings.resamplerMethod = FMOD_DSP_RESAMPLER_MAX;
    EXPECT_EQ(FMOD_API(FMOD_System_SetAdvancedSettings)(FSystem, &settings), FMOD_ERR_INVALID_PARAM);
}

// Played at 1.5 times its rate, a sound's band narrows with the output's: a
// 20 kHz tone (30 kHz played, above the output's 24 kHz) is all but gone
// with the band-limited methods, a 4 kHz tone keeps its level.
TEST_F(LibrarySignal, BandLimitedMethodsPlayedFasterKeepTheOutputsBand) {
    const struct {
        int method;
        const char* name;
    } methods[] = {{FMOD_DSP_RESAMPLER_CUBIC, "cubic"}, {FMOD_DSP_RESAMPLER_SPLINE, "spline"}};
    const double tones[] = {20000, 4000};
    for (const auto& m : methods)
        for (const double hz : tones) {
            FMOD_ADVANCEDSETTINGS settings{};
            settings.cbSize = int(sizeof settings);
            ASSERT_EQ(FMOD_API(FMOD_System_GetAdvancedSettings)(FSystem, &settings), FMOD_OK);
            settings.resamplerMethod = m.method;
            ASSERT_EQ(FMOD_API(FMOD_System_SetAdvancedSettings)(FSystem, &settings), FMOD_OK);
            FMOD_SOUND* sound = Load(Sine(48000, hz, 0.5f), 1);
            FMOD_CHANNEL* channel = nullptr;
            ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, sound, nullptr, 1, &channel), FMOD_OK);
            ASSERT_EQ(FMOD_API(FMOD_Channel_SetPitch)(channel, 1.5f), FMOD_OK);
            ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(channel, 0), FMOD_OK);
            Mix(8);
            ASSERT_EQ(FMOD_API(FMOD_Channel_Stop)(channel), FMOD_OK);
            Mix(1);
            ASSERT_EQ(FMOD_API(FMOD_Sound_Release)(sound), FMOD_OK);
        }
    const auto out = Finish();
    for (size_t i = 0; i < std::size(methods) * std::size(tones); ++i) {
        const double db = 20 * std::log10(std::max(Rms(out, 9 * kBlock * i + 1024, 9 * kBlock * i + 7168), 1e-12) /
                                          (0.5 / M_SQRT2));
        if (i % 2 == 0) EXPECT_LT(db, -70) << methods[i / 2].name;
        else EXPECT_NEAR(db, 0, 0.1) << methods[i / 2].name;
    }
}

// The simple high-pass at 1000 Hz: 3 dB down at its cutoff, within 2 %, and
// flat far above it.
TEST_F(LibrarySignal, SimpleHighPassIsThreeDecibelsDownAtItsCutoff) {
    const struct {
        double hz;
        double lowDb, highDb;
    } points[] = {
        {980, -6, -3.0103},   // below the corner (2 % down): more than 3 dB down
        {1020, -3.0103, 0},   // above it (2 % up): less
        {20000, -0.05, 0.05}, // far above: unity
    };
    for (const auto& p : points) {
        const auto tone = Sine(60000, p.hz, 0.5f);
        FMOD_SOUND* sound = Load(tone, 1);
        FMOD_DSP* highpass = nullptr;
        ASSERT_EQ(FMOD_API(FMOD_System_CreateDSPByType)(FSystem, 26, &highpass), FMOD_OK);
        ASSERT_EQ(FMOD_API(FMOD_DSP_SetParameterFloat)(highpass, 0, 1000.0f), FMOD_OK);
        ASSERT_EQ(FMOD_API(FMOD_DSP_SetActive)(highpass, 1), FMOD_OK);
        FMOD_CHANNEL* channel = nullptr;
        ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, sound, nullptr, 1, &channel), FMOD_OK);
        ASSERT_EQ(FMOD_API(FMOD_Channel_AddDSP)(channel, 0, highpass), FMOD_OK);
        ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(channel, 0), FMOD_OK);
        Mix(47);
        ASSERT_EQ(FMOD_API(FMOD_Channel_Stop)(channel), FMOD_OK);
        Mix(1);
        ASSERT_EQ(FMOD_API(FMOD_DSP_Release)(highpass), FMOD_OK);
    }
    const auto out = Finish();
    for (size_t i = 0; i < std::size(points); ++i) {
        const size_t from = 48 * kBlock * i + 12000;
        const double db = 20 * std::log10(Rms(out, from, from + 24000) / (0.5 / M_SQRT2));
        EXPECT_GT(db, points[i].lowDb) << points[i].hz << " Hz";
        EXPECT_LT(db, points[i].highDb) << points[i].hz << " Hz";
    }
}

// One pan law: a centred pan, of a channel, of its group or of a 3D source
// straight ahead, keeps the level of an unpanned sound; a full pan leaves
// one side at that level and the other silent.
TEST_F(LibrarySignal, ACentredPanKeepsTheLevelOfAnUnpannedSound) {
    FMOD_SOUND* flat = Load(std::vector<float>(kBlock, 0.8f), 1);
    FMOD_SOUND* placed = Load(std::vector<float>(kBlock, 0.8f), 1, FMOD_3D);
    FMOD_CHANNELGROUP* group = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_CreateChannelGroup)(FSystem, "panned", &group), FMOD_OK);
    const FMOD_VECTOR origin{0, 0, 0}, forward{0, 0, -1}, up{0, 1, 0}, ahead{0, 0, -1};
    ASSERT_EQ(FMOD_API(FMOD_System_Set3DListenerAttributes)(FSystem, 0, &origin, &origin, &forward, &up), FMOD_OK);
    const struct {
        const char* how;
        float left, right;
    } cases[] = {{"unpanned", 0.8f, 0.8f},         {"channel pan 0", 0.8f, 0.8f}, {"group pan 0", 0.8f, 0.8f},
                 {"3D straight ahead", 0.8f, 0.8f}, {"channel pan -1", 0.8f, 0.0f}, {"channel pan 1", 0.0f, 0.8f}};
    for (size_t k = 0; k < std::size(cases); ++k) {
        FMOD_CHANNEL* channel = nullptr;
        ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, k == 3 ? placed : flat, k == 2 ? group : nullptr, 1,
                                                  &channel), FMOD_OK);
        FMOD_RESULT placed = FMOD_OK;
        switch (k) {
            case 1: placed = FMOD_API(FMOD_Channel_SetPan)(channel, 0.0f); break;
            case 2: placed = FMOD_API(FMOD_ChannelGroup_SetPan)(group, 0.0f); break;
            case 3: placed = FMOD_API(FMOD_Channel_Set3DAttributes)(channel, &ahead, &origin); break;
            case 4: placed = FMOD_API(FMOD_Channel_SetPan)(channel, -1.0f); break;
            case 5: placed = FMOD_API(FMOD_Channel_SetPan)(channel, 1.0f); break;
            default: break;
        }
        ASSERT_EQ(placed, FMOD_OK) << cases[k].how;
        ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(channel, 0), FMOD_OK);
        Mix(1);
    }
    const auto out = Finish();
    for (size_t k = 0; k < std::size(cases); ++k) {
        EXPECT_NEAR(out[2 * (k * kBlock + 100)], cases[k].left, 1e-6f) << cases[k].how;
        EXPECT_NEAR(out[2 * (k * kBlock + 100) + 1], cases[k].right, 1e-6f) << cases[k].how;
    }
}

TEST_F(LibrarySignal, UnlockingTheDSPLockNeedsTheCallersLock) {
    EXPECT_EQ(FMOD_API(FMOD_System_UnlockDSP)(FSystem), FMOD_ERR_INVALID_THREAD);
    ASSERT_EQ(FMOD_API(FMOD_System_LockDSP)(FSystem), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_System_LockDSP)(FSystem), FMOD_OK);  // nested
    // Another thread holds no lock of its own to release.
    FMOD_RESULT other = FMOD_OK;
    std::thread([&] { other = FMOD_API(FMOD_System_UnlockDSP)(FSystem); }).join();
    EXPECT_EQ(other, FMOD_ERR_INVALID_THREAD);
    EXPECT_EQ(FMOD_API(FMOD_System_UnlockDSP)(FSystem), FMOD_OK);
    EXPECT_EQ(FMOD_API(FMOD_System_UnlockDSP)(FSystem), FMOD_OK);
    EXPECT_EQ(FMOD_API(FMOD_System_UnlockDSP)(FSystem), FMOD_ERR_INVALID_THREAD);
    // Released for good: another thread takes and gives back the lock.
    std::thread([&] {
        other = FMOD_API(FMOD_System_LockDSP)(FSystem);
        if (other == FMOD_OK) other = FMOD_API(FMOD_System_UnlockDSP)(FSystem);
    }).join();
    EXPECT_EQ(other, FMOD_OK);
    Mix(1);
}

TEST(LibrarySettings, SoftwareChannelsReadBackAsSet) {
    const Fw::HMODULE module = Tavolin::Audio::FMOD::Lib::LoadFMODLibrary(false);
    FMOD_SYSTEM* system = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_Create)(&system), FMOD_OK);
    int n = 0;
    ASSERT_EQ(FMOD_API(FMOD_System_GetSoftwareChannels)(system, &n), FMOD_OK);
    EXPECT_EQ(n, 64);
    ASSERT_EQ(FMOD_API(FMOD_System_SetSoftwareChannels)(system, 12), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_System_GetSoftwareChannels)(system, &n), FMOD_OK);
    EXPECT_EQ(n, 12);
    EXPECT_EQ(FMOD_API(FMOD_System_SetSoftwareChannels)(system, -1), FMOD_ERR_INVALID_PARAM);
    ASSERT_EQ(FMOD_API(FMOD_System_GetSoftwareChannels)(system, &n), FMOD_OK);
    EXPECT_EQ(n, 12);
    // One software channel: of two playing channels the more important one
    // is heard, the other goes on virtual.
    ASSERT_EQ(FMOD_API(FMOD_System_SetSoftwareChannels)(system, 1), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_System_SetOutput)(system, FMOD_OUTPUTTYPE_WAVWRITER_NRT), FMOD_OK);
    std::string out = (TempDir() / "software_channels.wav").string();
    ASSERT_EQ(FMOD_API(FMOD_System_Init)(system, 8, 0, out.data()), FMOD_OK);
    EXPECT_EQ(FMOD_API(FMOD_System_SetSoftwareChannels)(system, 4), FMOD_ERR_INITIALIZED);
    const fs::path in = TempDir() / "software_channels_in.wav";
    WriteWav(in, std::vector<float>(4 * 1024, 0.25f), 1);
    FMOD_SOUND* sound = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_CreateSound)(system, in.c_str(), FMOD_DEFAULT, nullptr, &sound), FMOD_OK);
    FMOD_CHANNEL* minor = nullptr;
    FMOD_CHANNEL* major = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(system, sound, nullptr, 1, &minor), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_Channel_SetPriority)(minor, 200), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(minor, 0), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(system, sound, nullptr, 1, &major), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_Channel_SetPriority)(major, 10), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_Channel_SetVolume)(major, 2.0f), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(major, 0), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_System_Update)(system), FMOD_OK);
    FMOD_BOOL isVirtual = 0;
    ASSERT_EQ(FMOD_API(FMOD_Channel_IsVirtual)(minor, &isVirtual), FMOD_OK);
    EXPECT_EQ(isVirtual, 1);
    ASSERT_EQ(FMOD_API(FMOD_Channel_IsVirtual)(major, &isVirtual), FMOD_OK);
    EXPECT_EQ(isVirtual, 0);
    int playing = 0, real = 0;
    ASSERT_EQ(FMOD_API(FMOD_System_GetChannelsPlaying)(system, &playing, &real), FMOD_OK);
    EXPECT_EQ(playing, 2);
    EXPECT_EQ(real, 1);
    ASSERT_EQ(FMOD_API(FMOD_System_Release)(system), FMOD_OK);
    const auto mix = ReadWav(out);
    ASSERT_GE(mix.size(), size_t(2 * 1024));
    for (size_t i = 0; i < 1024; i += 31) ASSERT_NEAR(mix[2 * i], 0.5f, 1e-6f) << i;
    Tavolin::Audio::FMOD::Lib::FreeFMODLibrary(module);
}

// A stream of a long file plays from the file a piece at a time: what it
// holds stays small, and it plays every frame of the file, across its
// pieces, a loop and a new position.
TEST_F(LibrarySignal, AStreamPlaysALongFileInPiecesWithBoundedMemory) {
    constexpr int kFrames = 48000 * 40;
    std::vector<float> stereo(size_t(kFrames) * 2);
    for (size_t i = 0; i < size_t(kFrames); ++i) {
        stereo[2 * i] = float(i % 4801) / 4801.0f;
        stereo[2 * i + 1] = -float(i % 997) / 997.0f;
    }
    const fs::path file = TempDir() / "long_stream.wav";
    WriteWav(file, stereo, 2);
    auto expected = [&](size_t frame, int side) { return stereo[2 * (frame % size_t(kFrames)) + size_t(side)]; };
    FMOD_SOUND* stream = nullptr;
    FMOD_CHANNEL* channel = nullptr;
    auto play = [&] {
        ASSERT_EQ(FMOD_API(FMOD_System_CreateStream)(FSystem, file.c_str(), FMOD_LOOP_NORMAL, nullptr, &stream),
                  FMOD_OK);
        unsigned length = 0;
        ASSERT_EQ(FMOD_API(FMOD_Sound_GetLength)(stream, &length, FMOD_TIMEUNIT_PCM), FMOD_OK);
        EXPECT_EQ(length, unsigned(kFrames));
        ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, stream, nullptr, 1, &channel), FMOD_OK);
        ASSERT_EQ(FMOD_API(FMOD_Channel_SetPosition)(channel, unsigned(kFrames - 5000), FMOD_TIMEUNIT_PCM), FMOD_OK);
        ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(channel, 0), FMOD_OK);
        Mix(200);  // over the loop's seam and 4 s on
    };
    if (TavolinTest::CanMeasureAllocations()) {
        const std::int64_t peak = TavolinTest::PeakAllocation(play);
        EXPECT_LT(peak, 2 << 20) << "the file holds " << stereo.size() * sizeof(float) << " bytes";
    } else {
        play();
    }
    ASSERT_EQ(FMOD_API(FMOD_Channel_SetPosition)(channel, 1000000, FMOD_TIMEUNIT_PCM), FMOD_OK);
    Mix(10);
    const auto out = Finish();
    ASSERT_EQ(out.size(), size_t(210 * kBlock * 2));
    // The mid-file start fades in over its first block; from then on every frame is the file's.
    for (size_t i = kBlock; i < size_t(200 * kBlock); ++i) {
        ASSERT_EQ(out[2 * i], expected(kFrames - 5000 + i, 0)) << i;
        ASSERT_EQ(out[2 * i + 1], expected(kFrames - 5000 + i, 1)) << i;
    }
    for (size_t i = 201 * kBlock; i < size_t(210 * kBlock); ++i)
        ASSERT_EQ(out[2 * i], expected(1000000 + i - 200 * kBlock, 0)) << i;
}

// Resampled, a stream plays the very frames the sample of the same file does,
// across its windows and its loop's seam.
TEST_F(LibrarySignal, AResampledStreamPlaysWhatItsSampleDoes) {
    std::vector<float> tone(44100 * 3);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = float(0.3 * std::sin(2 * M_PI * 440 * double(i) / 44100) +
                        0.2 * std::sin(2 * M_PI * 7000 * double(i) / 44100));
    const fs::path file = TempDir() / "resampled_stream.wav";
    WriteWav(file, tone, 1, 44100);
    FMOD_ADVANCEDSETTINGS settings{};
    settings.cbSize = int(sizeof settings);
    ASSERT_EQ(FMOD_API(FMOD_System_GetAdvancedSettings)(FSystem, &settings), FMOD_OK);
    settings.resamplerMethod = FMOD_DSP_RESAMPLER_SPLINE;
    ASSERT_EQ(FMOD_API(FMOD_System_SetAdvancedSettings)(FSystem, &settings), FMOD_OK);
    for (const FMOD_MODE kind : {FMOD_CREATESAMPLE, FMOD_CREATESTREAM}) {
        FMOD_SOUND* sound = nullptr;
        ASSERT_EQ(FMOD_API(FMOD_System_CreateSound)(FSystem, file.c_str(), FMOD_LOOP_NORMAL | kind, nullptr, &sound),
                  FMOD_OK);
        FMOD_CHANNEL* channel = nullptr;
        ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, sound, nullptr, 1, &channel), FMOD_OK);
        ASSERT_EQ(FMOD_API(FMOD_Channel_SetPosition)(channel, unsigned(tone.size() - 30000), FMOD_TIMEUNIT_PCM),
                  FMOD_OK);
        ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(channel, 0), FMOD_OK);
        Mix(60);
        ASSERT_EQ(FMOD_API(FMOD_Channel_Stop)(channel), FMOD_OK);
        Mix(1);
        ASSERT_EQ(FMOD_API(FMOD_Sound_Release)(sound), FMOD_OK);
    }
    const auto out = Finish();
    ASSERT_EQ(out.size(), size_t(122 * kBlock * 2));
    for (size_t i = 0; i < size_t(61 * kBlock); ++i) {
        ASSERT_EQ(out[2 * i], out[2 * (61 * kBlock + i)]) << i;
        ASSERT_EQ(out[2 * i + 1], out[2 * (61 * kBlock + i) + 1]) << i;
    }
    EXPECT_GT(Rms(out, 10 * kBlock, 60 * kBlock), 0.2);
}


// In every format libsndfile reads, a stream plays the very frames the
// sample of the same file does, run after run, through every step of one
// table of events: a loop whose start lies deep in the file (every pass
// reads from there again), its pitch changed, paused and resumed, and moved
// every way a call moves it (near and far forward, back, onto its loop's
// start and just before its end, past its end, while paused, its loop moved
// behind it, stopped and played again). The file (a tone over noise, louder
// and softer by turns, so that a wrong piece shows) is played as a sample
// and then twice as a stream, each time the same way; the stream's reader,
// the moving calls and the mixer that waits for its pages take turns at the
// file as they come. Sample and stream alike say the file's type, its
// title's kind and its length (the frames written, a lossy decoder's delay
// and padding left out).
TEST_F(LibrarySignal, AStreamPlaysWhatItsSampleDoesInEveryFormat) {
    const struct {
        const char* name;
        int format;
        int channels;
        int rate;
        int type;  // the sound's type, as the library names it
        int tagType;  // and its title's
    } rows[] = {
        {"WAV, 16-bit", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, FMOD_SOUND_TYPE_WAV, FMOD_TAGTYPE_RIFF},
        {"WAV, float, mono at 44.1 kHz", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 44100,
          FMOD_SOUND_TYPE_WAV, FMOD_TAGTYPE_RIFF},
        {"WAV, IMA ADPCM", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 2, 48000, FMOD_SOUND_TYPE_WAV, FMOD_TAGTYPE_RIFF},
        {"WAV, MS ADPCM", SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, 2, 48000, FMOD_SOUND_TYPE_WAV, FMOD_TAGTYPE_RIFF},
        {"AIFF, 24-bit", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 2, 48000, FMOD_SOUND_TYPE_AIFF, FMOD_TAGTYPE_RIFF},
        {"FLAC, 16-bit", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 48000, FMOD_SOUND_TYPE_FLAC, FMOD_TAGTYPE_VORBISCOMMENT},
        {"FLAC, 24-bit, mono at 44.1 kHz", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 1, 44100,
          FMOD_SOUND_TYPE_FLAC, FMOD_TAGTYPE_VORBISCOMMENT},
        {"Ogg Vorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2, 48000,
          FMOD_SOUND_TYPE_OGGVORBIS, FMOD_TAGTYPE_VORBISCOMMENT},
        {"Ogg Vorbis, mono at 44.1 kHz", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1, 44100,
          FMOD_SOUND_TYPE_OGGVORBIS, FMOD_TAGTYPE_VORBISCOMMENT},
        {"Ogg Opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 2, 48000, FMOD_SOUND_TYPE_OPUS, FMOD_TAGTYPE_VORBISCOMMENT},
        {"MP3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 2, 48000, FMOD_SOUND_TYPE_MPEG, FMOD_TAGTYPE_ID3V2},
        {"MP3, mono at 44.1 kHz", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 1, 44100,
          FMOD_SOUND_TYPE_MPEG, FMOD_TAGTYPE_ID3V2},
    };
    // What every run does, with the blocks mixed after each step. The loop
    // runs from 1.5 s to 4.5 s of the 6 s file.
    FMOD_CHANNEL* channel = nullptr;
    FMOD_SOUND* sound = nullptr;
    int rate = 0;
    auto at = [&](double seconds) { return unsigned(seconds * rate); };
    auto moveTo = [&](unsigned frame) {
        ASSERT_EQ(FMOD_API(FMOD_Channel_SetPosition)(channel, frame, FMOD_TIMEUNIT_PCM), FMOD_OK);
    };
    auto pause = [&](int paused) { ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(channel, paused), FMOD_OK); };
    auto pitch = [&](float p) { ASSERT_EQ(FMOD_API(FMOD_Channel_SetPitch)(channel, p), FMOD_OK); };
    int mixed = 0;  // the run's blocks so far
    auto mix = [&](int blocks) {
        Mix(blocks);
        mixed += blocks;
    };
    const struct {
        const char* what;
        std::function<void()> act;
        int blocks;
    } steps[] = {
        {"placed 12345 frames in, started",
         [&] {
             ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, sound, nullptr, 1, &channel), FMOD_OK);
             moveTo(12345);
             pause(0);
         },
         40},
        {"its pitch raised, round the loop", [&] { pitch(1.37f); }, 70},
        {"paused", [&] { pause(1); }, 8},
        {"resumed", [&] { pause(0); }, 20},
        {"moved back", [&] { moveTo(at(2)); }, 24},
        {"its pitch lowered, moved forward, round the loop again",
         [&] {
             pitch(0.71f);
             moveTo(at(4));
         },
         60},
        {"at its pitch again, moved near forward",
         [&] {
             pitch(1);
             unsigned now = 0;
             ASSERT_EQ(FMOD_API(FMOD_Channel_GetPosition)(channel, &now, FMOD_TIMEUNIT_PCM), FMOD_OK);
             moveTo(now + 3000);
         },
         12},
        {"moved far forward", [&] { moveTo(at(4.3)); }, 12},
        {"moved far back", [&] { moveTo(at(1.6)); }, 12},
        {"moved onto its loop's start", [&] { moveTo(at(1.5)); }, 12},
        {"moved just before its loop's end", [&] { moveTo(at(4.5) - 500); }, 12},
        {"moved past its loop's end", [&] { moveTo(at(5.5)); }, 12},
        {"moved while paused",
         [&] {
             pause(1);
             mix(1);
             moveTo(at(3.2));
             mix(1);
             pause(0);
         },
         12},
        {"its loop moved behind it",
         [&] {
             ASSERT_EQ(FMOD_API(FMOD_Channel_SetLoopPoints)(channel, at(0.5), FMOD_TIMEUNIT_PCM, at(1.2),
                                                            FMOD_TIMEUNIT_PCM),
                       FMOD_OK);
         },
         12},
        {"its loop off and on again past its end",
         [&] {
             ASSERT_EQ(FMOD_API(FMOD_Channel_SetMode)(channel, FMOD_LOOP_OFF), FMOD_OK);
             moveTo(at(2.5));
             mix(1);
             ASSERT_EQ(FMOD_API(FMOD_Channel_SetMode)(channel, FMOD_LOOP_NORMAL), FMOD_OK);
         },
         12},
        {"stopped and played again from its start",
         [&] {
             ASSERT_EQ(FMOD_API(FMOD_Channel_Stop)(channel), FMOD_OK);
             ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, sound, nullptr, 0, &channel), FMOD_OK);
         },
         12},
        {"stopped", [&] { ASSERT_EQ(FMOD_API(FMOD_Channel_Stop)(channel), FMOD_OK); }, 14},
    };
    int runBlocks = -1;
    std::vector<int> stepStarts;  // the block each step's change comes at
    constexpr int kSeconds = 6;
    constexpr int kRuns = 3;  // the sample, then the stream twice
    std::vector<std::string> played;
    for (const auto& row : rows) {
        SF_INFO info{};
        info.samplerate = row.rate;
        info.channels = row.channels;
        info.format = row.format;
        // (Every one of them is written by the libsndfile the project builds with.)
        ASSERT_TRUE(sf_format_check(&info)) << row.name << ": libsndfile writes no such file here";
        const size_t frames = size_t(row.rate) * kSeconds;
        std::vector<float> samples(frames * size_t(row.channels));
        unsigned noise = 12345;
        for (size_t i = 0; i < frames; ++i)
            for (int c = 0; c < row.channels; ++c) {
                noise = noise * 1664525u + 1013904223u;
                const double loud = (i / 9000) % 2 ? 0.25 : 0.05;
                samples[i * size_t(row.channels) + size_t(c)] =
                    float(0.4 * std::sin(2 * M_PI * (330.0 + 110.0 * c) * double(i) / row.rate) +
                          loud * (double(noise >> 8) / double(1 << 24) - 0.5));
            }
        const fs::path file = TempDir() / ("every_format_" + std::to_string(played.size()) + ".snd");
        SNDFILE* out = sf_open(file.c_str(), SFM_WRITE, &info);
        ASSERT_NE(out, nullptr) << row.name << ": " << sf_strerror(nullptr);
        ASSERT_EQ(sf_set_string(out, SF_STR_TITLE, row.name), 0) << row.name;
        sf_writef_float(out, samples.data(), sf_count_t(frames));
        sf_close(out);
        played.push_back(row.name);
        rate = row.rate;
        for (int run = 0; run < kRuns; ++run) {
            SCOPED_TRACE(std::string(row.name) + (run == 0 ? ", the sample" : ", the stream"));
            const FMOD_MODE kind = run == 0 ? FMOD_CREATESAMPLE : FMOD_CREATESTREAM;
            ASSERT_EQ(FMOD_API(FMOD_System_CreateSound)(FSystem, file.c_str(), FMOD_LOOP_NORMAL | kind, nullptr, &sound),
                      FMOD_OK);
            unsigned length = 0;
            ASSERT_EQ(FMOD_API(FMOD_Sound_GetLength)(sound, &length, FMOD_TIMEUNIT_PCM), FMOD_OK);
            // As long as the frames written (the lossy decoders' delay and
            // padding left out), or, in ADPCM, to the end of its last block.
            const int sub = row.format & SF_FORMAT_SUBMASK;
            if (sub == SF_FORMAT_IMA_ADPCM || sub == SF_FORMAT_MS_ADPCM) {
                EXPECT_GE(length, unsigned(frames));
                EXPECT_LT(length, unsigned(frames + 2048));
            } else {
                EXPECT_EQ(length, unsigned(frames));
            }
            int type = -1, channels = 0;
            ASSERT_EQ(FMOD_API(FMOD_Sound_GetFormat)(sound, &type, nullptr, &channels, nullptr), FMOD_OK);
            EXPECT_EQ(type, row.type);
            EXPECT_EQ(channels, row.channels);
            FMOD_TAG title{};
            ASSERT_EQ(FMOD_API(FMOD_Sound_GetTag)(sound, "TITLE", 0, &title), FMOD_OK);
            EXPECT_EQ(title.type, row.tagType);
            EXPECT_STREQ(static_cast<const char*>(title.data), row.name);
            ASSERT_EQ(FMOD_API(FMOD_Sound_SetLoopPoints)(sound, at(1.5), FMOD_TIMEUNIT_PCM, at(4.5), FMOD_TIMEUNIT_PCM),
                      FMOD_OK);
            mixed = 0;
            for (const auto& step : steps) {
                SCOPED_TRACE(step.what);
                if (runBlocks < 0) stepStarts.push_back(mixed);
                step.act();
                if (::testing::Test::HasFatalFailure()) return;
                mix(step.blocks);
            }
            if (runBlocks < 0) runBlocks = mixed;
            ASSERT_EQ(mixed, runBlocks);
            ASSERT_EQ(FMOD_API(FMOD_Sound_Release)(sound), FMOD_OK);
        }
    }
    const auto out = Finish();
    ASSERT_GT(runBlocks, 0);
    ASSERT_EQ(out.size(), played.size() * kRuns * size_t(runBlocks) * kBlock * 2);
    const size_t run = size_t(runBlocks) * kBlock * 2;
    auto stepAt = [&](size_t sample) {
        const int block = int(sample / 2 / kBlock);
        size_t k = 0;
        while (k + 1 < stepStarts.size() && stepStarts[k + 1] <= block) ++k;
        return steps[k].what;
    };
    for (size_t k = 0; k < played.size(); ++k) {
        const float* sample = out.data() + k * kRuns * run;
        EXPECT_GT(AudioTest::Rms(std::vector<float>(sample, sample + run), 0, 0, run / 2), 0.1) << played[k];
        for (int r = 1; r < kRuns; ++r) {
            const float* stream = sample + size_t(r) * run;
            size_t wrong = 0, first = 0;
            float most = 0;
            for (size_t i = 0; i < run; ++i)
                if (stream[i] != sample[i]) {
                    if (wrong++ == 0) first = i;
                    most = std::max(most, std::fabs(stream[i] - sample[i]));
                }
            EXPECT_EQ(wrong, 0u) << played[k] << ", the stream's run " << r << ": from frame " << first / 2
                                 << " (after \"" << stepAt(first) << "\"), by up to " << most;
        }
    }
}

}  // namespace LibrarySignalTestFile

// A check by hand, outside CTest (its test is disabled: run it with
// --gtest_also_run_disabled_tests --gtest_filter='LibraryStreamRealTime.*',
// best on a busy machine): a stream moved about while it plays in real time
// plays what its sample does under the same calls, frame for frame, in
// every format. The real-time WAV writer mixes; the sample and the stream
// of one file start together in one paused group, the stream heard on the
// left and the sample on the right (the file's left side each), and every
// call is made on the stream and then on the sample. A pair of calls that a
// block fell between (their channels no longer at one place) makes the run
// go again. The last steps change both channels where the old place's fade
// crosses into the next page of the file (mid-file and its last page),
// moved back to its start or stopped and played again: those calls are
// made with the mixer held, in the block that finds the channels 100
// frames before the page. Printed: the frames off in each format, and
// where the first lay.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "AudioTestSupport.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace LibraryStreamRealTimeTestFile {

using namespace AudioTest;

namespace {

constexpr int kRate = 48000;
constexpr int kSeconds = 40;

// What one run of a format came to.
struct Outcome {
    bool split = false;     // a block fell between a pair of calls
    bool missed = false;    // no block found the channels where a change was to come
    size_t off = 0;         // frames where the two sides differ
    size_t firstOff = 0;    // the first of them (in the render)
    std::string firstStep;  // the step it came after
    std::string byStep;     // the frames off after each step that has any
};

// The library loaded for the check.
class LibraryStreamRealTime : public ::testing::Test {
protected:
    void SetUp() override { FModule = Tavolin::Audio::FMOD::Lib::LoadFMODLibrary(false); }
    void TearDown() override { Tavolin::Audio::FMOD::Lib::FreeFMODLibrary(FModule); }

    // One run of `file`: the render's frames off between the two sides.
    Outcome Run(const fs::path& file, const fs::path& render) {
        Outcome outcome;
        FMOD_SYSTEM* system = nullptr;
        EXPECT_EQ(FMOD_API(FMOD_System_Create)(&system), FMOD_OK);
        EXPECT_EQ(FMOD_API(FMOD_System_SetOutput)(system, FMOD_OUTPUTTYPE_WAVWRITER), FMOD_OK);
        std::string path = render.string();
        EXPECT_EQ(FMOD_API(FMOD_System_Init)(system, 32, 0, path.data()), FMOD_OK);
        FMOD_SOUND* sounds[2] = {};  // the stream, the sample
        EXPECT_EQ(FMOD_API(FMOD_System_CreateSound)(system, file.c_str(), FMOD_LOOP_NORMAL | FMOD_CREATESTREAM,
                                                    nullptr, &sounds[0]),
                  FMOD_OK);
        EXPECT_EQ(FMOD_API(FMOD_System_CreateSound)(system, file.c_str(), FMOD_LOOP_NORMAL | FMOD_CREATESAMPLE,
                                                    nullptr, &sounds[1]),
                  FMOD_OK);
        FMOD_CHANNELGROUP* group = nullptr;
        EXPECT_EQ(FMOD_API(FMOD_System_CreateChannelGroup)(system, "pair", &group), FMOD_OK);
        EXPECT_EQ(FMOD_API(FMOD_ChannelGroup_SetPaused)(group, 1), FMOD_OK);
        FMOD_CHANNEL* channels[2] = {};
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(FMOD_API(FMOD_System_PlaySound)(system, sounds[k], group, 0, &channels[k]), FMOD_OK);
            // The file's left side, on the left for the stream, on the right for the sample.
            float matrix[4] = {k == 0 ? 1.0f : 0.0f, 0, k == 1 ? 1.0f : 0.0f, 0};
            EXPECT_EQ(FMOD_API(FMOD_Channel_SetMixMatrix)(channels[k], matrix, 2, 2, 2), FMOD_OK);
        }
        // The mixer's clock in blocks, for the steps' places in the render.
        auto clock = [&] {
            unsigned long long dsp = 0;
            FMOD_CHANNELGROUP* master = nullptr;
            EXPECT_EQ(FMOD_API(FMOD_System_GetMasterChannelGroup)(system, &master), FMOD_OK);
            EXPECT_EQ(FMOD_API(FMOD_ChannelGroup_GetDSPClock)(master, &dsp, nullptr), FMOD_OK);
            return dsp;
        };
        auto both = [&](const std::function<void(FMOD_CHANNEL*)>& call) {
            for (FMOD_CHANNEL* c : channels) call(c);
            // Where each is, read together: apart where a block came between the calls.
            unsigned at[2] = {};
            EXPECT_EQ(FMOD_API(FMOD_System_LockDSP)(system), FMOD_OK);
            for (int k = 0; k < 2; ++k)
                EXPECT_EQ(FMOD_API(FMOD_Channel_GetPosition)(channels[k], &at[k], FMOD_TIMEUNIT_PCM), FMOD_OK);
            EXPECT_EQ(FMOD_API(FMOD_System_UnlockDSP)(system), FMOD_OK);
            if (at[0] != at[1]) outcome.split = true;
        };
        auto moveTo = [&](double seconds) {
            both([&](FMOD_CHANNEL* c) {
                EXPECT_EQ(FMOD_API(FMOD_Channel_SetPosition)(c, unsigned(seconds * kRate), FMOD_TIMEUNIT_PCM), FMOD_OK);
            });
        };
        auto wait = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
        // With the mixer held (a move's read of its new place too, which the
        // real-time mixer then waits for): both channels change at one frame.
        auto held = [&](const std::function<void()>& calls) {
            EXPECT_EQ(FMOD_API(FMOD_System_LockDSP)(system), FMOD_OK);
            calls();
            EXPECT_EQ(FMOD_API(FMOD_System_UnlockDSP)(system), FMOD_OK);
        };
        // Paused, their loop off, placed half a second ahead of the frame 100
        // frames before page `page` of the file (a stream's page: 4096
        // frames) and played from there once the stream has read ahead;
        // `change` comes in the block that finds them at that frame, with
        // the mixer held, so that the old place's fade crosses into the page
        // (placed again where that block went by).
        auto crossing = [&](std::uint64_t page, const std::function<void()>& change) {
            constexpr std::uint64_t kPage = 4096, kLead = 24 * 1024;
            const std::uint64_t at = page * kPage - 100;
            for (int tries = 0; tries < 5; ++tries) {
                EXPECT_EQ(FMOD_API(FMOD_ChannelGroup_SetPaused)(group, 1), FMOD_OK);
                wait(50);
                held([&] {
                    for (FMOD_CHANNEL* c : channels) {
                        EXPECT_EQ(FMOD_API(FMOD_Channel_SetMode)(c, FMOD_LOOP_OFF), FMOD_OK);
                        EXPECT_EQ(FMOD_API(FMOD_Channel_SetPosition)(c, unsigned(at - kLead), FMOD_TIMEUNIT_PCM),
                                  FMOD_OK);
                    }
                });
                for (unsigned buffered = 0; buffered < 100; wait(1))
                    EXPECT_EQ(FMOD_API(FMOD_Sound_GetOpenState)(sounds[0], nullptr, &buffered, nullptr, nullptr),
                              FMOD_OK);
                EXPECT_EQ(FMOD_API(FMOD_ChannelGroup_SetPaused)(group, 0), FMOD_OK);
                for (bool done = false, passed = false; !done && !passed;) {
                    held([&] {
                        unsigned now = 0;
                        EXPECT_EQ(FMOD_API(FMOD_Channel_GetPosition)(channels[0], &now, FMOD_TIMEUNIT_PCM), FMOD_OK);
                        passed = now > at;
                        if (now != at) return;
                        change();
                        done = true;
                    });
                    if (done) return;
                    if (!passed) std::this_thread::sleep_for(std::chrono::microseconds(500));
                }
            }
            outcome.missed = true;
        };
        auto backToStart = [&] {
            for (FMOD_CHANNEL* c : channels)
                EXPECT_EQ(FMOD_API(FMOD_Channel_SetPosition)(c, 1000, FMOD_TIMEUNIT_PCM), FMOD_OK);
        };
        auto playedAgain = [&] {
            for (int k = 0; k < 2; ++k) {
                EXPECT_EQ(FMOD_API(FMOD_Channel_Stop)(channels[k]), FMOD_OK);
                EXPECT_EQ(FMOD_API(FMOD_System_PlaySound)(system, sounds[k], group, 0, &channels[k]), FMOD_OK);
                float matrix[4] = {k == 0 ? 1.0f : 0.0f, 0, k == 1 ? 1.0f : 0.0f, 0};
                EXPECT_EQ(FMOD_API(FMOD_Channel_SetMixMatrix)(channels[k], matrix, 2, 2, 2), FMOD_OK);
            }
        };
        constexpr std::uint64_t kLastPage = (std::uint64_t(kRate) * kSeconds - 1) / 4096;
        const struct {
            const char* what;
            std::function<void()> act;
            int ms;  // played after it
        } steps[] = {
            {"started", [&] { EXPECT_EQ(FMOD_API(FMOD_ChannelGroup_SetPaused)(group, 0), FMOD_OK); }, 1000},
            {"moved far forward", [&] { moveTo(33.25); }, 800},
            {"moved near forward", [&] { moveTo(34.5); }, 600},
            {"moved far back", [&] { moveTo(2.5); }, 800},
            {"its loop moved behind it",
             [&] {
                 both([&](FMOD_CHANNEL* c) {
                     EXPECT_EQ(FMOD_API(FMOD_Channel_SetLoopPoints)(c, kRate / 2, FMOD_TIMEUNIT_PCM, kRate * 3 / 2,
                                                                    FMOD_TIMEUNIT_PCM),
                               FMOD_OK);
                 });
             },
             600},
            {"its loop moved far ahead, moved just before its end",
             [&] {
                 both([&](FMOD_CHANNEL* c) {
                     EXPECT_EQ(FMOD_API(FMOD_Channel_SetLoopPoints)(c, kRate * 20, FMOD_TIMEUNIT_PCM, kRate * 26,
                                                                    FMOD_TIMEUNIT_PCM),
                               FMOD_OK);
                 });
                 moveTo(26 - 0.05);
             },
             800},
            {"moved while paused, then resumed",
             [&] {
                 EXPECT_EQ(FMOD_API(FMOD_ChannelGroup_SetPaused)(group, 1), FMOD_OK);
                 wait(100);
                 moveTo(37);
                 EXPECT_EQ(FMOD_API(FMOD_ChannelGroup_SetPaused)(group, 0), FMOD_OK);
             },
             800},
            {"moved back to its start as its fade crosses into a page mid-file", [&] { crossing(300, backToStart); },
             600},
            {"moved back to its start as its fade crosses into its last page",
             [&] { crossing(kLastPage, backToStart); }, 600},
            {"stopped and played again as its fade crosses into a page mid-file", [&] { crossing(200, playedAgain); },
             600},
            {"stopped and played again as its fade crosses into its last page",
             [&] { crossing(kLastPage, playedAgain); }, 600},
        };
        std::vector<std::pair<unsigned long long, const char*>> marks;
        std::vector<double> took;  // each step's calls, in seconds
        for (const auto& step : steps) {
            marks.emplace_back(clock(), step.what);
            const auto start = std::chrono::steady_clock::now();
            step.act();
            took.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            wait(step.ms);
        }
        EXPECT_EQ(FMOD_API(FMOD_System_Release)(system), FMOD_OK);
        const auto out = ReadWav(render);
        // The frames off after each step, and the runs of them (from the
        // step's call on, how many, how many of them silent on the stream's side).
        std::vector<size_t> offAfter(marks.size() + 1, 0);  // [0]: before the start
        std::vector<std::string> runs(marks.size() + 1);
        size_t runStart = 0, runSilent = 0;
        for (size_t i = 0; i <= out.size() / 2; ++i) {
            const bool off = i < out.size() / 2 && out[2 * i] != out[2 * i + 1];
            size_t step = 0;
            while (step < marks.size() && marks[step].first <= (off ? i : runStart)) ++step;
            if (!off) {
                if (i > runStart && runs[step].size() < 200) {
                    const size_t from = runStart - (step > 0 ? marks[step - 1].first : 0);
                    runs[step] += " [" + std::to_string(from) + " +" + std::to_string(i - runStart) + ", " +
                                  std::to_string(runSilent) + " silent]";
                }
                runStart = i + 1;
                runSilent = 0;
                continue;
            }
            if (outcome.off++ == 0) outcome.firstOff = i;
            ++offAfter[step];
            if (out[2 * i] == 0.0f) ++runSilent;
        }
        if (outcome.off > 0) {
            outcome.firstStep = "before the start";
            for (const auto& [at, what] : marks)
                if (at <= outcome.firstOff) outcome.firstStep = what;
        }
        for (size_t k = 0; k < offAfter.size(); ++k)
            if (offAfter[k] > 0)
                outcome.byStep += std::string("\n    ") + (k == 0 ? "before the start" : marks[k - 1].second) + ": " +
                                  std::to_string(offAfter[k]) + runs[k] +
                                  (k > 0 ? " (its calls took " + std::to_string(int(took[k - 1] * 1000)) + " ms)" : "");
        EXPECT_GT(Rms(out, 0, 0, out.size() / 2), 0.05) << "the render is silent";
        return outcome;
    }

    Fw::HMODULE FModule = 0;
};

}  // namespace

TEST_F(LibraryStreamRealTime, DISABLED_AMovedStreamPlaysWhatItsSampleDoesInEveryFormat) {
    const struct {
        const char* name;
        int format;
    } rows[] = {
        {"WAV, 16-bit", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"WAV, IMA ADPCM", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM},
        {"FLAC, 16-bit", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {"Ogg Vorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
        {"Ogg Opus", SF_FORMAT_OGG | SF_FORMAT_OPUS},
        {"MP3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
    };
    constexpr int kTries = 4;  // runs of a format, while a block falls between a pair of calls
    int row = 0;
    for (const auto& r : rows) {
        SF_INFO info{};
        info.samplerate = kRate;
        info.channels = 2;
        info.format = r.format;
        ASSERT_TRUE(sf_format_check(&info)) << r.name << ": libsndfile writes no such file here";
        // A tone over noise, louder and softer by turns, so that a wrong piece shows.
        const size_t frames = size_t(kRate) * kSeconds;
        std::vector<float> samples(frames * 2);
        unsigned noise = 777;
        for (size_t i = 0; i < frames; ++i)
            for (size_t c = 0; c < 2; ++c) {
                noise = noise * 1664525u + 1013904223u;
                const double loud = (i / 9000) % 2 ? 0.25 : 0.05;
                samples[2 * i + c] = float(0.4 * std::sin(2 * M_PI * (330.0 + 110.0 * double(c)) * double(i) / kRate) +
                                           loud * (double(noise >> 8) / double(1 << 24) - 0.5));
            }
        const fs::path file = TempDir() / ("realtime_" + std::to_string(row) + ".snd");
        SNDFILE* out = sf_open(file.c_str(), SFM_WRITE, &info);
        ASSERT_NE(out, nullptr) << r.name << ": " << sf_strerror(nullptr);
        sf_writef_float(out, samples.data(), sf_count_t(frames));
        sf_close(out);
        Outcome outcome;
        int tries = 0;
        do {
            outcome = Run(file, TempDir() / ("realtime_" + std::to_string(row) + ".wav"));
        } while (outcome.split && ++tries < kTries);
        std::printf("%-16s frames off %6zu%s%s", r.name, outcome.off, outcome.split ? "  (calls split by a block)" : "",
                    outcome.missed ? "  (a change missed its place)" : "");
        if (outcome.off > 0)
            std::printf("  first at %.3f s, after \"%s\"", double(outcome.firstOff) / kRate, outcome.firstStep.c_str());
        std::printf("  (%d runs)%s\n", tries + 1, outcome.byStep.c_str());
        std::fflush(stdout);
        if (!outcome.split) {
            EXPECT_EQ(outcome.off, 0u) << r.name;
        }
        EXPECT_FALSE(outcome.missed) << r.name;
        ++row;
    }
}

}  // namespace LibraryStreamRealTimeTestFile

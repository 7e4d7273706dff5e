// Renders of the audio library into 32-bit float WAV files, a block per
// update, read back and compared with values computed from the input tones.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "AudioTestSupport.h"
#include "support/Deadline.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace LibraryRenderTestFile {

using namespace AudioTest;

namespace {

// Frames the mixer adds per update. Output is interleaved stereo, so one block is 2048 floats, and
// Mix(5) has to yield 5 * 1024 * 2 = 10240 of them. The tests place their checks by multiples of
// this.
constexpr int kBlock = 1024;

// Counts sign changes between neighbouring frames of the left side in [from, to). Zero counts as
// positive, so -0.1, 0, 0.1 is one crossing, not two. A range of fewer than two frames gives 0,
// and to must not exceed the frame count, as nothing here checks it.
int ZeroCrossings(const std::vector<float>& stereo, size_t from, size_t to) {
    int n = 0;
    for (size_t i = from + 1; i < to; ++i)
        if ((stereo[2 * (i - 1)] < 0) != (stereo[2 * i] < 0)) ++n;
    return n;
}

// Gives the length in frames up to the trailing silence: the index of the last frame with sound on
// either side, plus one, or 0 if all is silent. Zeros inside the sound do no harm, because later
// frames overwrite the result. The comparison is exact, so a sound ending on a zero sample
// measures short.
size_t LastNonZeroFrame(const std::vector<float>& stereo) {
    size_t last = 0;
    for (size_t i = 0; i < stereo.size() / 2; ++i)
        if (stereo[2 * i] != 0 || stereo[2 * i + 1] != 0) last = i + 1;
    return last;
}

}  // namespace

// Adds nothing to the fixture; it gives these tests a suite name of their own and leaves the
// fixture's channel count as it is, unlike LibraryHandles.
class LibraryRender : public Render {};

TEST_F(LibraryRender, OutputIsInputTimesVolume) {
    const auto tone = Sine(4000, 440, 0.8f);
    FMOD_SOUND* sound = Load(tone, 1);
    FMOD_CHANNEL* channel = nullptr;
    // The fourth argument starts the channel paused, so the volume is in force before the first
    // frame is mixed. Started unpaused, the sound could not be compared from frame 0 with the same
    // certainty.
    ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, sound, nullptr, 1, &channel), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_Channel_SetVolume)(channel, 0.25f), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(channel, 0), FMOD_OK);
    Mix(5);
    const auto out = Finish();
    ASSERT_EQ(out.size(), size_t(5 * kBlock * 2));
    // A mono input has to reach both sides at full level, with no centre attenuation.
    for (size_t i = 0; i < tone.size(); ++i) {
        ASSERT_NEAR(out[2 * i], tone[i] * 0.25f, 1e-6f) << i;
        ASSERT_NEAR(out[2 * i + 1], tone[i] * 0.25f, 1e-6f) << i;
    }
    // Five blocks are 5120 frames and the tone has 4000, which leaves 1120 frames that must be
    // exactly zero.
    for (size_t i = tone.size(); i < out.size() / 2; ++i) ASSERT_EQ(out[2 * i], 0.0f) << i;
}

TEST_F(LibraryRender, StereoInputKeepsItsSides) {
    // 2048 frames fill exactly two blocks, so output and input have the same number of floats and
    // can be compared index by index. The differing levels and signs would show swapped or mixed
    // sides.
    std::vector<float> st(2 * 2048);
    for (size_t i = 0; i < 2048; ++i) {
        st[2 * i] = 0.5f;
        st[2 * i + 1] = -0.25f;
    }
    FMOD_SOUND* sound = Load(st, 2);
    ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, sound, nullptr, 0, nullptr), FMOD_OK);
    Mix(2);
    const auto out = Finish();
    ASSERT_EQ(out.size(), st.size());
    for (size_t i = 0; i < out.size(); ++i) ASSERT_FLOAT_EQ(out[i], st[i]) << i;
}

TEST_F(LibraryRender, PitchTwoPlaysHalfTheFramesWithTwiceTheCrossings) {
    // At pitch 2 the 8192 input frames last 4096 output frames, well inside the ten blocks mixed
    // below.
    const auto tone = Sine(8192, 300, 0.5f);
    FMOD_SOUND* sound = Load(tone, 1);
    FMOD_CHANNEL* channel = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, sound, nullptr, 1, &channel), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_Channel_SetPitch)(channel, 2.0f), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(channel, 0), FMOD_OK);
    Mix(10);
    const auto out = Finish();
    EXPECT_NEAR(double(LastNonZeroFrame(out)), 4096.0, 1.0);
    // ZeroCrossings reads the even slots of a stereo buffer, so the mono tone is spread over the
    // left side and the right stays zero.
    std::vector<float> in(2 * tone.size());
    for (size_t i = 0; i < tone.size(); ++i) in[2 * i] = tone[i];
    // 2048 output frames cover 4096 input frames. At 300 Hz and 48 kHz a half period is 80 frames,
    // so 2048 input frames hold about 25 crossings and the output about 50. The margin of 2 allows
    // for crossings at the ends of the range.
    EXPECT_NEAR(ZeroCrossings(out, 0, 2048), 2 * ZeroCrossings(in, 0, 2048), 2);
    // Every output frame is the input at twice the position.
    for (size_t i = 0; i < 4000; ++i) ASSERT_NEAR(out[2 * i], tone[2 * i], 1e-6f) << i;
}

TEST_F(LibraryRender, LoopCountTwoPlaysThreeCopies) {
    // Three copies are 4500 frames and fit in the six blocks (6144 frames) mixed below. A 1000 Hz
    // period is 48 frames, so the last sample, 1499, lies 11 frames into a period and is not zero;
    // the exact length check below depends on that.
    const auto tone = Sine(1500, 1000, 0.5f);
    FMOD_SOUND* sound = Load(tone, 1, FMOD_LOOP_NORMAL);
    ASSERT_EQ(FMOD_API(FMOD_Sound_SetLoopCount)(sound, 2), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, sound, nullptr, 0, nullptr), FMOD_OK);
    Mix(6);
    const auto out = Finish();
    EXPECT_EQ(LastNonZeroFrame(out), 3 * tone.size());
    // Comparing each copy from its own first sample shows that no frame is dropped or repeated at
    // the joins.
    for (size_t copy = 0; copy < 3; ++copy)
        for (size_t i = 0; i < tone.size(); ++i)
            ASSERT_NEAR(out[2 * (copy * tone.size() + i)], tone[i], 1e-6f) << copy << " " << i;
}

// Resampled, a loop count of 2 plays what comes before the loop, the loop
// three times and the rest of the sound once: 5000 frames at 44.1 kHz, 5443
// at the mixer's 48 kHz, with each method.
TEST_F(LibraryRender, ResampledLoopCountPlaysTheLoopThreeTimesThenTheRest) {
    // Each section has a constant level of its own, so a single output sample tells which part of
    // the sound is playing, whatever the resampler does between samples. None of the levels is
    // zero, which lets the end be found exactly.
    std::vector<float> levels(3000);
    for (size_t i = 0; i < levels.size(); ++i) levels[i] = i < 1000 ? 0.25f : i < 2000 ? 0.5f : 0.75f;
    const fs::path in = TempDir() / "loop_count_44100.wav";
    WriteWav(in, levels, 1, 44100);
    const int methods[] = {FMOD_DSP_RESAMPLER_LINEAR, FMOD_DSP_RESAMPLER_CUBIC, FMOD_DSP_RESAMPLER_SPLINE};
    // The methods are rendered one after another into the same output, six blocks each. 6144
    // frames outlast the 5443 of the sound, so each round ends in silence and the next starts on a
    // block boundary.
    for (const int method : methods) {
        FMOD_ADVANCEDSETTINGS settings{};
        settings.cbSize = int(sizeof settings);
        // The current settings are read first so that the write below changes the resampler method
        // and hands the rest back as they were.
        ASSERT_EQ(FMOD_API(FMOD_System_GetAdvancedSettings)(FSystem, &settings), FMOD_OK);
        settings.resamplerMethod = method;
        ASSERT_EQ(FMOD_API(FMOD_System_SetAdvancedSettings)(FSystem, &settings), FMOD_OK);
        FMOD_SOUND* sound = nullptr;
        ASSERT_EQ(FMOD_API(FMOD_System_CreateSound)(FSystem, in.c_str(), FMOD_LOOP_NORMAL, nullptr, &sound), FMOD_OK);
        // The loop end is inclusive: 1000 to 1999 is a loop of 1000 frames. That gives 1000 + 3 *
        // 1000 + 1000 = 5000 source frames, and 5000 * 48000 / 44100 = 5442.2, rounded up to 5443.
        ASSERT_EQ(FMOD_API(FMOD_Sound_SetLoopPoints)(sound, 1000, FMOD_TIMEUNIT_PCM, 1999, FMOD_TIMEUNIT_PCM), FMOD_OK);
        ASSERT_EQ(FMOD_API(FMOD_Sound_SetLoopCount)(sound, 2), FMOD_OK);
        ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, sound, nullptr, 0, nullptr), FMOD_OK);
        Mix(6);
    }
    const auto out = Finish();
    ASSERT_EQ(out.size(), std::size(methods) * 6 * kBlock * 2);
    // Output frames well away from the level steps, where interpolation would blend two levels.
    // Multiplied by 44100 / 48000, they fall at source frames of about 459 (before the loop),
    // 1378, 2480 and 3675 (first, second and third pass) and 4502 (the rest).
    const struct {
        size_t frame;
        float level;
    } points[] = {{500, 0.25f}, {1500, 0.5f}, {2700, 0.5f}, {4000, 0.5f}, {4900, 0.75f}};
    for (size_t k = 0; k < std::size(methods); ++k) {
        // Cuts out the stereo samples of one method's six blocks, so that frame numbers count from
        // the start of its own play.
        const std::vector<float> part(out.begin() + std::ptrdiff_t(k * 6 * kBlock * 2),
                                      out.begin() + std::ptrdiff_t((k + 1) * 6 * kBlock * 2));
        EXPECT_EQ(LastNonZeroFrame(part), 5443u) << methods[k];
        for (const auto& p : points) EXPECT_NEAR(part[2 * p.frame], p.level, 1e-5f) << methods[k] << " " << p.frame;
    }
}

TEST_F(LibraryRender, HalfSecondFadeIsLinearOnTheClock) {
    // With a constant input the output is the fade curve itself, scaled by 0.5.
    FMOD_SOUND* sound = Load(std::vector<float>(48000, 0.5f), 1);
    FMOD_CHANNEL* channel = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, sound, nullptr, 1, &channel), FMOD_OK);
    unsigned long long clock = 0, parent = 0;
    // The clock is read while the channel is paused and nothing has been mixed, so the first fade
    // point falls on the first output frame. The checks below rely on output frame k being k clock
    // ticks into the fade.
    ASSERT_EQ(FMOD_API(FMOD_Channel_GetDSPClock)(channel, &clock, &parent), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_Channel_AddFadePoint)(channel, clock, 0.0f), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_Channel_AddFadePoint)(channel, clock + 24000, 1.0f), FMOD_OK);
    unsigned n = 0;
    // With null arrays the call reports just the number of points.
    ASSERT_EQ(FMOD_API(FMOD_Channel_GetFadePoints)(channel, &n, nullptr, nullptr), FMOD_OK);
    EXPECT_EQ(n, 2u);
    ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(channel, 0), FMOD_OK);
    Mix(48);
    const auto out = Finish();
    ASSERT_GE(out.size(), size_t(2 * 48000));
    // The expected level rises in a straight line from 0 to 0.5: at k = 7000 it is 0.5 * 7000 /
    // 24000, about 0.146. The stride of 7 samples the ramp without testing each frame.
    for (size_t k = 0; k < 24000; k += 7) ASSERT_NEAR(out[2 * k], 0.5f * float(k) / 24000.0f, 1e-5f) << k;
    // The last point's value holds.
    for (size_t k = 24000; k < 48000; k += 11) ASSERT_NEAR(out[2 * k], 0.5f, 1e-6f) << k;
}

TEST_F(LibraryRender, GroupVolumeTimesChannelVolume) {
    FMOD_CHANNELGROUP* group = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_CreateChannelGroup)(FSystem, "effects", &group), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_SetVolume)(group, 0.5f), FMOD_OK);
    // 4096 frames outlast the three blocks mixed below, so silence in the second block can come
    // from the pause alone. The level while playing is 0.8 * 0.5 * 0.5 = 0.2.
    FMOD_SOUND* sound = Load(std::vector<float>(4096, 0.8f), 1);
    FMOD_CHANNEL* channel = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, sound, group, 1, &channel), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_Channel_SetVolume)(channel, 0.5f), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(channel, 0), FMOD_OK);
    // Each single-block mix renders one phase: block 0 playing, block 1 paused, block 2 resumed.
    // The group's state changes between the updates, so its effects start exactly at frames 1024
    // and 2048.
    Mix(1);
    // A paused group holds its channels.
    ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_SetPaused)(group, 1), FMOD_OK);
    Mix(1);
    ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_SetPaused)(group, 0), FMOD_OK);
    Mix(1);
    const auto out = Finish();
    // (Pausing fades the channel out over its first 240 frames, resuming fades it back in.)
    for (size_t i = 0; i < kBlock; ++i) ASSERT_FLOAT_EQ(out[2 * i], 0.2f) << i;
    // The fades are checked for direction, not for shape: each frame must be strictly below the
    // one before, and strictly above it after the resume. The loops start at the second frame of
    // their block so that both compared frames belong to the same fade.
    for (size_t i = kBlock + 1; i < kBlock + 240; ++i) ASSERT_LT(out[2 * i], out[2 * (i - 1)]) << i;
    for (size_t i = kBlock + 240; i < 2 * kBlock; ++i) ASSERT_EQ(out[2 * i], 0.0f) << i;
    for (size_t i = 2 * kBlock + 1; i < 2 * kBlock + 240; ++i) ASSERT_GT(out[2 * i], out[2 * (i - 1)]) << i;
    for (size_t i = 2 * kBlock + 240; i < 3 * kBlock; ++i) ASSERT_FLOAT_EQ(out[2 * i], 0.2f) << i;
}

TEST_F(LibraryRender, PanHalfRightKeepsTheRightAndLowersTheLeft) {
    FMOD_SOUND* sound = Load(std::vector<float>(1024, 1.0f), 1);
    FMOD_CHANNEL* channel = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, sound, nullptr, 1, &channel), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_Channel_SetPan)(channel, 0.5f), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(channel, 0), FMOD_OK);
    Mix(1);
    const auto out = Finish();
    // Constant-power pan: -1 to 1 maps to an angle of (pan + 1) * pi / 4, here 1.178. Scaling by
    // sqrt(2) makes the centre 1, so the left becomes 1.414 * 0.383 = 0.541. The sine would put
    // the right at 1.307, but it is expected to stay at 1.
    const float angle = float(1.5 * M_PI / 4);
    EXPECT_NEAR(out[0], M_SQRT2 * std::cos(angle), 1e-6f);
    EXPECT_NEAR(out[1], 1.0f, 1e-6f);
}

// Fixture with a single channel, so a second play has to take the channel of the first. The count
// is set in the constructor because GoogleTest runs that before SetUp.
class LibraryHandles : public Render {
protected:
    LibraryHandles() { FChannels = 1; }
};

TEST_F(LibraryHandles, FinishedStolenAndReleased) {
    // 100 frames end inside the first block, so one update finishes the channel.
    FMOD_SOUND* shortSound = Load(std::vector<float>(100, 0.1f), 1);
    FMOD_CHANNEL* first = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, shortSound, nullptr, 0, &first), FMOD_OK);
    Mix(1);
    // Starts as 1, so the check for 0 below proves that the call writes the value even when it
    // returns an error.
    FMOD_BOOL playing = 1;
    // Finished: invalid handle, and reads as not playing.
    EXPECT_EQ(FMOD_API(FMOD_Channel_IsPlaying)(first, &playing), FMOD_ERR_INVALID_HANDLE);
    EXPECT_EQ(playing, 0);

    // A second of sound cannot end by itself here, so what happens to its channels comes from the
    // calls below. The two plays follow each other without a mix.
    FMOD_SOUND* longSound = Load(std::vector<float>(48000, 0.1f), 1);
    FMOD_CHANNEL* a = nullptr;
    FMOD_CHANNEL* b = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, longSound, nullptr, 0, &a), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, longSound, nullptr, 0, &b), FMOD_OK);
    float volume = 0;
    // The one channel was taken for the second play.
    EXPECT_EQ(FMOD_API(FMOD_Channel_SetVolume)(a, 0.5f), FMOD_ERR_CHANNEL_STOLEN);
    EXPECT_EQ(FMOD_API(FMOD_Channel_GetVolume)(b, &volume), FMOD_OK);
    // NaN is refused with an error of its own, and on a live handle, so the error is about the
    // value.
    EXPECT_EQ(FMOD_API(FMOD_Channel_SetVolume)(b, NAN), FMOD_ERR_INVALID_FLOAT);

    FMOD_CHANNELGROUP* group = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_CreateChannelGroup)(FSystem, "music", &group), FMOD_OK);
    char name[8];
    EXPECT_EQ(FMOD_API(FMOD_ChannelGroup_GetName)(group, name, sizeof name), FMOD_OK);
    EXPECT_STREQ(name, "music");
    EXPECT_EQ(FMOD_API(FMOD_ChannelGroup_Release)(group), FMOD_OK);
    EXPECT_EQ(FMOD_API(FMOD_ChannelGroup_SetVolume)(group, 1.0f), FMOD_ERR_INVALID_HANDLE);
    // The master group goes only with its system.
    FMOD_CHANNELGROUP* master = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_GetMasterChannelGroup)(FSystem, &master), FMOD_OK);
    EXPECT_EQ(FMOD_API(FMOD_ChannelGroup_Release)(master), FMOD_ERR_INVALID_PARAM);
    // Releasing a sound also ends the channel playing it: b was valid above and is invalid
    // afterwards. A second release of the same sound is answered with an error too.
    EXPECT_EQ(FMOD_API(FMOD_Sound_Release)(longSound), FMOD_OK);
    EXPECT_EQ(FMOD_API(FMOD_Channel_IsPlaying)(b, &playing), FMOD_ERR_INVALID_HANDLE);
    EXPECT_EQ(FMOD_API(FMOD_Sound_Release)(longSound), FMOD_ERR_INVALID_HANDLE);
}

TEST_F(LibraryHandles, BadFilesAnswerErrors) {
    const fs::path dir = TempDir();
    // A file name, the bytes to write into it and the error that opening it must give.
    struct Case {
        const char* name;
        std::string content;
        int result;
    };
    const Case cases[] = {
        {"garbage.wav", std::string(4000, 'x'), FMOD_ERR_FORMAT},
        {"short.wav", "RIFF", FMOD_ERR_FILE_EOF},
        {"empty.wav", "", FMOD_ERR_FILE_EOF},
    };
    // The inner braces destroy the stream, and so flush and close the file, before the library
    // opens it.
    for (const auto& c : cases) {
        { std::ofstream(dir / c.name, std::ios::binary) << c.content; }
        // A non-null start value, never dereferenced, shows that a failed create overwrites the
        // caller's pointer with null.
        FMOD_SOUND* sound = reinterpret_cast<FMOD_SOUND*>(1);
        EXPECT_EQ(FMOD_API(FMOD_System_CreateSound)(FSystem, (dir / c.name).c_str(), 0, nullptr, &sound), c.result)
            << c.name;
        EXPECT_EQ(sound, nullptr);
    }
    FMOD_SOUND* sound = nullptr;
    EXPECT_EQ(FMOD_API(FMOD_System_CreateSound)(FSystem, (dir / "missing.wav").c_str(), 0, nullptr, &sound),
              FMOD_ERR_FILE_NOTFOUND);
    // A directory exists but cannot be read as a file, so its error differs from that of a missing
    // path.
    EXPECT_EQ(FMOD_API(FMOD_System_CreateSound)(FSystem, dir.c_str(), 0, nullptr, &sound), FMOD_ERR_FILE_BAD);
    FMOD_CREATESOUNDEXINFO info{};
    info.cbsize = 200;
    EXPECT_EQ(FMOD_API(FMOD_System_CreateSound)(FSystem, "x", FMOD_OPENMEMORY, &info, &sound),
              FMOD_ERR_INVALID_PARAM);
}

// Every mutation of a small WAV file in memory either opens or answers an error.
TEST_F(LibraryHandles, MutatedMemoryFilesOpenOrFail) {
    const fs::path in = TempDir() / "seed.wav";
    WriteWav(in, Sine(256, 440, 0.5f), 1);
    std::ifstream f(in, std::ios::binary);
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    std::vector<char> seed((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // A fixed seed makes each run produce the same mutations, so a failing round can be repeated.
    // The generator relies on unsigned arithmetic wrapping modulo 2^32.
    std::uint32_t rng = 12345;
    auto next = [&] { return rng = rng * 1664525u + 1013904223u; };
    for (int round = 0; round < 300; ++round) {
        std::vector<char> data = seed;
        const int edits = 1 + int(next() % 4);
        // Overwrites one to four bytes. The new value is the top byte of the generator's state,
        // since the low bits of such a generator repeat after short periods. An edit may hit the
        // same place twice or write the byte already there.
        for (int e = 0; e < edits; ++e) data[next() % data.size()] = char(next() >> 24);
        // Every fifth round also cuts the file to between 1 byte and its full length; the + 1
        // keeps it from becoming empty.
        if (round % 5 == 0) data.resize(next() % data.size() + 1);
        FMOD_CREATESOUNDEXINFO info{};
        info.cbsize = sizeof info;
        info.length = unsigned(data.size());
        FMOD_SOUND* sound = nullptr;
        const int r = FMOD_API(FMOD_System_CreateSound)(FSystem, data.data(), FMOD_OPENMEMORY, &info, &sound);
        // A file that opens is also played and mixed for a block, so damaged data runs through
        // decoding as well as header parsing. The sound is released in the same round, even if it
        // is still playing.
        if (r == FMOD_OK) {
            unsigned length = 0;
            EXPECT_EQ(FMOD_API(FMOD_Sound_GetLength)(sound, &length, FMOD_TIMEUNIT_PCM), FMOD_OK);
            EXPECT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, sound, nullptr, 0, nullptr), FMOD_OK);
            Mix(1);
            FMOD_API(FMOD_Sound_Release)(sound);
        } else {
            EXPECT_TRUE(r == FMOD_ERR_FORMAT || r == FMOD_ERR_FILE_EOF || r == FMOD_ERR_FILE_BAD ||
                        r == FMOD_ERR_MEMORY)
                << r;
        }
    }
}

// The real-time outputs: the SDL2 device under SDL's disk driver writes what
// the non-real-time output writes, and the no-sound output mixes on its own
// thread.
TEST(LibraryRealTime, SdlDiskDriverWritesTheMix) {
    const fs::path raw = TempDir() / "sdl_disk.raw";
    // A file left by an earlier run could otherwise be mistaken for this run's output.
    fs::remove(raw);
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
    ::setenv("SDL_DISKAUDIODELAY", "1", 1);
    // The variables above are set before the library is loaded because SDL reads its driver choice
    // when its audio starts.
    const Fw::HMODULE m = Tavolin::Audio::FMOD::Lib::LoadFMODLibrary(false);
    FMOD_SYSTEM* system = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_Create)(&system), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_System_SetOutput)(system, FMOD_OUTPUTTYPE_SDL2), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_System_Init)(system, 32, 0, nullptr), FMOD_OK);
    const fs::path in = TempDir() / "sdl_in.wav";
    const auto tone = Sine(4096, 750, 0.5f);
    WriteWav(in, tone, 1);
    FMOD_SOUND* sound = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_CreateSound)(system, in.c_str(), 0, nullptr, &sound), FMOD_OK);
    FMOD_CHANNEL* channel = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(system, sound, nullptr, 0, &channel), FMOD_OK);
    FMOD_BOOL playing = 1;
    // The loop never calls Update; the device's own progress has to finish the sound. The deadline
    // bounds the wait if the channel does not end.
    for (const auto until = TavolinTest::EventDeadline(); playing && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // A finished channel answers with an error, so any failure counts as the end of the play.
        if (FMOD_API(FMOD_Channel_IsPlaying)(channel, &playing) != FMOD_OK) playing = 0;
    }
    EXPECT_EQ(playing, 0);
    // The system is released before the raw file is read, so the device is done with writing, and
    // before the library behind it is freed.
    FMOD_API(FMOD_System_Release)(system);
    Tavolin::Audio::FMOD::Lib::FreeFMODLibrary(m);
    ::unsetenv("SDL_AUDIODRIVER");

    std::ifstream f(raw, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The raw file has no header, just float samples. The division drops an incomplete last float,
    // and the copy below must use the rounded size.
    std::vector<float> out(bytes.size() / sizeof(float));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    // The tone starts at a block boundary after whatever silence preceded the play.
    size_t start = 0;
    while (start < out.size() / 2 && out[2 * start] == 0 && out[2 * start + 1] == 0) ++start;
    if (start > 0) --start;  // the tone's first sample is 0
    // Rounds down to the block holding the first sound. If the play began at frame 2048, the scan
    // stops at 2049, the step back gives 2048 and that stays. Checking the length next keeps the
    // comparison within the buffer.
    start = start / kBlock * kBlock;
    ASSERT_GE(out.size() / 2, start + tone.size());
    for (size_t i = 0; i < tone.size(); ++i) {
        ASSERT_NEAR(out[2 * (start + i)], tone[i], 1e-6f) << i;
        ASSERT_NEAR(out[2 * (start + i) + 1], tone[i], 1e-6f) << i;
    }
}

TEST(LibraryRealTime, NoSoundOutputMixesOnItsOwnThread) {
    const Fw::HMODULE m = Tavolin::Audio::FMOD::Lib::LoadFMODLibrary(false);
    FMOD_SYSTEM* system = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_Create)(&system), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_System_SetOutput)(system, FMOD_OUTPUTTYPE_NOSOUND), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_System_Init)(system, 32, 0, nullptr), FMOD_OK);
    // Init fixes the output.
    EXPECT_EQ(FMOD_API(FMOD_System_SetOutput)(system, FMOD_OUTPUTTYPE_SDL2), FMOD_ERR_INITIALIZED);
    FMOD_CHANNELGROUP* master = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_GetMasterChannelGroup)(system, &master), FMOD_OK);
    // With after at 0 the loop below is entered at least once. No update is called, so an advance
    // of 2048 ticks, two blocks, must come from the output's own thread.
    unsigned long long before = 0, after = 0;
    ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_GetDSPClock)(master, &before, nullptr), FMOD_OK);
    for (const auto until = TavolinTest::EventDeadline(); after < before + 2048 && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_GetDSPClock)(master, &after, nullptr), FMOD_OK);
    }
    EXPECT_GE(after, before + 2048);
    EXPECT_EQ(FMOD_API(FMOD_System_Release)(system), FMOD_OK);
    Tavolin::Audio::FMOD::Lib::FreeFMODLibrary(m);
}

// DSPs in a channel's chain: parameters as the catalogue has them, and the
// processing of the low-pass filter, the fader and the oscillator.
TEST_F(LibraryRender, LowPassAt500HzDampsAn8kHzTone) {
    const auto tone = Sine(48000, 8000, 0.5f);
    FMOD_SOUND* sound = Load(tone, 1);
    FMOD_DSP* lowpass = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_CreateDSPByType)(FSystem, 3, &lowpass), FMOD_OK);
    int n = 0;
    ASSERT_EQ(FMOD_API(FMOD_DSP_GetNumParameters)(lowpass, &n), FMOD_OK);
    EXPECT_EQ(n, 2);
    float cutoff = 0;
    char text[32];
    ASSERT_EQ(FMOD_API(FMOD_DSP_GetParameterFloat)(lowpass, 0, &cutoff, text, 32), FMOD_OK);
    EXPECT_EQ(cutoff, 5000.0f);
    EXPECT_STREQ(text, "5000.00");
    // Three refusals on the same parameter: a value out of range, a NaN, and an integer setter
    // used on a float parameter. Each comes before the valid write, so the render depends on the
    // 500 Hz set last.
    EXPECT_EQ(FMOD_API(FMOD_DSP_SetParameterFloat)(lowpass, 0, 30000.0f), FMOD_ERR_INVALID_PARAM);
    EXPECT_EQ(FMOD_API(FMOD_DSP_SetParameterFloat)(lowpass, 0, NAN), FMOD_ERR_INVALID_FLOAT);
    EXPECT_EQ(FMOD_API(FMOD_DSP_SetParameterInt)(lowpass, 0, 1), FMOD_ERR_INVALID_PARAM);
    ASSERT_EQ(FMOD_API(FMOD_DSP_SetParameterFloat)(lowpass, 0, 500.0f), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_DSP_SetActive)(lowpass, 1), FMOD_OK);
    FMOD_CHANNEL* channel = nullptr;
    // The chain is built while the channel is paused, so the filter is in place from the first
    // frame.
    ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, sound, nullptr, 1, &channel), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_Channel_AddDSP)(channel, 0, lowpass), FMOD_OK);
    // One DSP belongs to one chain at a time.
    FMOD_CHANNEL* other = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, sound, nullptr, 1, &other), FMOD_OK);
    EXPECT_EQ(FMOD_API(FMOD_Channel_AddDSP)(other, 0, lowpass), 8);
    ASSERT_EQ(FMOD_API(FMOD_Channel_Stop)(other), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(channel, 0), FMOD_OK);
    Mix(40);
    const auto out = Finish();
    // The second-order low-pass response at 8 kHz for a 500 Hz cutoff, Q = 1/sqrt(2).
    const double w0 = 2 * M_PI * 500 / 48000, alpha = std::sin(w0) / (2 * M_SQRT1_2), c = std::cos(w0);
    const double b0 = (1 - c) / 2, b1 = 1 - c, b2 = (1 - c) / 2, a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha;
    const double w = 2 * M_PI * 8000 / 48000;
    // Magnitude of x0 + x1 * z^-1 + x2 * z^-2 on the unit circle at angle w. Used for numerator
    // and denominator, it gives the filter's gain at the tone's frequency.
    auto mag = [&](double x0, double x1, double x2) {
        const double re = x0 + x1 * std::cos(w) + x2 * std::cos(2 * w);
        const double im = -x1 * std::sin(w) - x2 * std::sin(2 * w);
        return std::sqrt(re * re + im * im);
    };
    // The gain is about 0.0032, so the 0.5 tone should come out near 0.0016. That lies well under
    // the plain bound of 0.005 at the end, which holds independently of the formula.
    const double expected = 0.5 * mag(b0, b1, b2) / mag(a0, a1, a2);
    // The amplitude from the RMS over whole periods (6 frames each), past the filter's start.
    double sum = 0;
    // The window ends at frame 39000, inside the 40960 mixed. Over whole periods the mean square
    // of a sine is half its squared amplitude, hence the factor 2 below.
    for (size_t i = 24000; i < 24000 + 6 * 2500; ++i) sum += double(out[2 * i]) * out[2 * i];
    const double amplitude = std::sqrt(2 * sum / (6 * 2500));
    EXPECT_NEAR(amplitude, expected, expected * 0.02);
    EXPECT_LT(amplitude, 0.5 * 0.01);
}

TEST_F(LibraryRender, FaderThenOscillatorChain) {
    FMOD_SOUND* sound = Load(std::vector<float>(4096, 0.5f), 1);
    FMOD_DSP* fader = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_CreateDSPByType)(FSystem, 7, &fader), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_DSP_SetParameterFloat)(fader, 0, -6.0f), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_DSP_SetActive)(fader, 1), FMOD_OK);
    FMOD_CHANNEL* channel = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, sound, nullptr, 1, &channel), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_Channel_AddDSP)(channel, 0, fader), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(channel, 0), FMOD_OK);
    Mix(1);
    // Bypassed: the input unchanged.
    ASSERT_EQ(FMOD_API(FMOD_DSP_SetBypass)(fader, 1), FMOD_OK);
    Mix(1);
    // An oscillator at index 0 runs before the fader.
    FMOD_DSP* osc = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_CreateDSPByType)(FSystem, 2, &osc), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_DSP_SetParameterInt)(osc, 0, 1), FMOD_OK);  // square
    ASSERT_EQ(FMOD_API(FMOD_DSP_SetParameterFloat)(osc, 1, 1000.0f), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_DSP_SetActive)(osc, 1), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_DSP_SetBypass)(fader, 0), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_Channel_AddDSP)(channel, 0, osc), FMOD_OK);
    Mix(1);
    const auto out = Finish();
    // Each change of the chain cross-fades over its first 5 ms (240 frames).
    const float g = float(std::pow(10.0, -6.0 / 20.0));
    // The fader was added while the channel was paused, so the first block needs no cross-fade
    // allowance. -6 dB is a factor of about 0.501, which turns 0.5 into about 0.251.
    for (size_t i = 0; i < 1024; ++i) ASSERT_NEAR(out[2 * i], 0.5f * g, 1e-6f) << i;
    for (size_t i = 1024 + 240; i < 2048; ++i) ASSERT_FLOAT_EQ(out[2 * i], 0.5f) << i;
    // 1 kHz square at 48 kHz: 24 frames high, 24 low, scaled by the fader.
    for (size_t i = 2048 + 240; i < 3072; ++i) {
        // Position within the 48-frame period, counted from the block where the oscillator joined.
        // The expected level is the bare square times the fader, so the oscillator replaces the
        // 0.5 input and does not add to it.
        const size_t k = (i - 2048) % 48;
        if (k % 24 == 0) continue;  // the edges may fall either way
        ASSERT_NEAR(out[2 * i], (k < 24 ? 1.0f : -1.0f) * g, 1e-5f) << i;
    }
}

// A 3D sound at twice its minimum distance, to the listener's right
// (right-handed: forward -Z, up +Y, so right is +X).
TEST_F(LibraryRender, ThreeDAtTwiceTheMinimumDistanceToTheRight) {
    // Two blocks of constant level, one for each position of the sound.
    FMOD_SOUND* sound = Load(std::vector<float>(2048, 0.8f), 1, FMOD_3D);
    const FMOD_VECTOR origin{0, 0, 0}, forward{0, 0, -1}, up{0, 1, 0};
    ASSERT_EQ(FMOD_API(FMOD_System_Set3DListenerAttributes)(FSystem, 0, &origin, &origin, &forward, &up), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_Sound_Set3DMinMaxDistance)(sound, 2.0f, 100.0f), FMOD_OK);
    FMOD_CHANNEL* channel = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, sound, nullptr, 1, &channel), FMOD_OK);
    // The first position is 4 units away with a minimum distance of 2, so the gain is 2 / 4 = 0.5
    // and the right side gets 0.4. The second is 1 unit away, inside the minimum.
    const FMOD_VECTOR right{4, 0, 0}, ahead{0, 0, -1};
    ASSERT_EQ(FMOD_API(FMOD_Channel_Set3DAttributes)(channel, &right, &origin), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(channel, 0), FMOD_OK);
    Mix(1);
    // Inside the minimum distance, straight ahead: full level, centred.
    ASSERT_EQ(FMOD_API(FMOD_Channel_Set3DAttributes)(channel, &ahead, &origin), FMOD_OK);
    Mix(1);
    const auto out = Finish();
    for (size_t i = 0; i < 1024; ++i) {
        ASSERT_NEAR(out[2 * i], 0.0f, 1e-6f) << i;
        ASSERT_NEAR(out[2 * i + 1], 0.8f * 0.5f, 1e-6f) << i;
    }
    // The new position must hold from the first frame of the second block; no ramp is allowed for.
    for (size_t i = 1024; i < 2048; ++i) {
        ASSERT_NEAR(out[2 * i], 0.8f, 1e-6f) << i;
        ASSERT_NEAR(out[2 * i + 1], 0.8f, 1e-6f) << i;
    }
}

// Without its init flag the channel low-pass leaves the sound unfiltered at
// gain 0; with it, gain 0 all but silences an 8 kHz tone.
TEST_F(LibraryRender, ChannelLowPassOnlyUnderItsInitFlag) {
    const auto tone = Sine(4096, 8000, 0.5f);
    FMOD_SOUND* sound = Load(tone, 1);
    FMOD_CHANNEL* channel = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, sound, nullptr, 1, &channel), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_Channel_SetLowPassGain)(channel, 0.0f), FMOD_OK);
    // The gain's range ends at 1, so 1.5 is refused.
    EXPECT_EQ(FMOD_API(FMOD_Channel_SetLowPassGain)(channel, 1.5f), FMOD_ERR_INVALID_PARAM);
    ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(channel, 0), FMOD_OK);
    Mix(4);
    const auto out = Finish();
    for (size_t i = 0; i < tone.size(); ++i) ASSERT_NEAR(out[2 * i], tone[i], 1e-6f) << i;

    // The flag is passed to Init, so the filtered half needs a system of its own with its own
    // output file.
    const fs::path filtered = TempDir() / "lowpass_flag.wav";
    FMOD_SYSTEM* system = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_Create)(&system), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_System_SetOutput)(system, FMOD_OUTPUTTYPE_WAVWRITER_NRT), FMOD_OK);
    // A mutable copy of the path, because the driver data argument of Init is not const.
    std::string path = filtered.string();
    ASSERT_EQ(FMOD_API(FMOD_System_Init)(system, 32, FMOD_INIT_CHANNEL_LOWPASS, path.data()), FMOD_OK);
    const fs::path in = TempDir() / "lowpass_in.wav";
    WriteWav(in, tone, 1);
    FMOD_SOUND* s2 = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_CreateSound)(system, in.c_str(), 0, nullptr, &s2), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(system, s2, nullptr, 1, &channel), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_Channel_SetLowPassGain)(channel, 0.0f), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(channel, 0), FMOD_OK);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(FMOD_API(FMOD_System_Update)(system), FMOD_OK);
    // Releasing the system finishes the WAV file, so it has to come before the read below.
    ASSERT_EQ(FMOD_API(FMOD_System_Release)(system), FMOD_OK);
    const auto damped = ReadWav(filtered);
    ASSERT_GE(damped.size(), 2 * tone.size());
    // The first 100 frames are left out because the filter is still settling there. After them the
    // tone of amplitude 0.5 must stay below 0.01.
    for (size_t i = 100; i < tone.size(); ++i) ASSERT_LT(std::fabs(damped[2 * i]), 0.01f) << i;
}

}  // namespace LibraryRenderTestFile

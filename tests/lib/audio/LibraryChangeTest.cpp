// What is heard when a playing sound changes: where a sound lands in time
// with each resampling method and pitch, and how hard pitch changes, effects
// joining and leaving a channel's or a channel group's chain (delay lines,
// effects moved between channels and along or across signal paths, moved
// effects bypassed, moved on or moved while paused, chains changed as a
// channel stops), a group's effects ringing out after its last channel, a
// group released under a playing channel and pan moves are heard (the step
// of AudioTestSupport.h's ChangeStep), rendered through the WAV writer.

#include <gtest/gtest.h>

#include <functional>

#include "AudioTestSupport.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace LibraryChangeTestFile {

using namespace AudioTest;

namespace {

constexpr int kBlock = 1024;

}  // namespace

class LibraryChange : public Render {
protected:
    FMOD_SOUND* LoadAt(const std::vector<float>& samples, int rate, FMOD_MODE mode = FMOD_DEFAULT) {
        const fs::path in = TempDir() / ("change_" + std::to_string(++FInputs) + ".wav");
        WriteWav(in, samples, 1, rate);
        FMOD_SOUND* sound = nullptr;
        EXPECT_EQ(FMOD_API(FMOD_System_CreateSound)(FSystem, in.c_str(), mode, nullptr, &sound), FMOD_OK);
        return sound;
    }
    void UseMethod(int method) {
        FMOD_ADVANCEDSETTINGS settings{};
        settings.cbSize = int(sizeof settings);
        ASSERT_EQ(FMOD_API(FMOD_System_GetAdvancedSettings)(FSystem, &settings), FMOD_OK);
        settings.resamplerMethod = method;
        ASSERT_EQ(FMOD_API(FMOD_System_SetAdvancedSettings)(FSystem, &settings), FMOD_OK);
    }
};

// A sound with an impulse on its first frame and a short pulse (17 frames,
// a Hann window) centred 0.1 s in, played with each interpolating
// resampling method at several pitches (a 48 kHz one also at the mixer's own
// rate, where frames are copied): the pulse is heard at the output frame its
// time says (the centre of what it gives, within one frame), and the impulse
// from the first output frame on with at least half of its weight (the rest
// would come before the sound starts).
TEST_F(LibraryChange, ASoundLandsWhereItsTimeSaysWithEveryMethodAndPitch) {
    const struct {
        int method;
        const char* name;
    } methods[] = {{FMOD_DSP_RESAMPLER_LINEAR, "linear"},
                   {FMOD_DSP_RESAMPLER_CUBIC, "cubic"},
                   {FMOD_DSP_RESAMPLER_SPLINE, "spline"}};
    const struct {
        int rate;
        float pitch;
    } plays[] = {{44100, 0.5f}, {44100, 1.0f}, {44100, 2.0f}, {44100, 3.5f}, {48000, 1.0f}, {48000, 1.5f}};
    constexpr int kBlocks = 13;
    FMOD_SOUND* sounds[2] = {};
    for (int k = 0; k < 2; ++k) {
        const int rate = k == 0 ? 44100 : 48000;
        std::vector<float> v(6000, 0.0f);
        v[0] = 1;
        for (int i = -8; i <= 8; ++i) v[size_t(rate / 10 + i)] = float(0.5 + 0.5 * std::cos(M_PI * i / 9));
        sounds[k] = LoadAt(v, rate);
    }
    for (const auto& m : methods)
        for (const auto& p : plays) {
            UseMethod(m.method);
            FMOD_CHANNEL* channel = nullptr;
            ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, sounds[p.rate == 44100 ? 0 : 1], nullptr, 1, &channel),
                      FMOD_OK);
            ASSERT_EQ(FMOD_API(FMOD_Channel_SetPitch)(channel, p.pitch), FMOD_OK);
            ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(channel, 0), FMOD_OK);
            Mix(kBlocks);  // the sound is over
        }
    const auto out = Finish();
    ASSERT_EQ(out.size(), std::size(methods) * std::size(plays) * kBlocks * kBlock * 2);
    size_t at = 0;
    for (const auto& m : methods)
        for (const auto& p : plays) {
            SCOPED_TRACE(std::string(m.name) + " at " + std::to_string(p.rate) + " Hz, pitch " +
                         std::to_string(p.pitch));
            const double step = p.rate * double(p.pitch) / 48000;
            const double expected = (p.rate / 10) / step;
            double sum = 0, moment = 0;
            for (size_t n = size_t(expected) - 400; n < size_t(expected) + 400; ++n) {
                sum += out[2 * (at + n)];
                moment += double(n) * out[2 * (at + n)];
            }
            EXPECT_NEAR(moment / sum, expected, 1.0);
            double first = 0;
            size_t loudest = 0;
            for (size_t n = 0; n < 400; ++n) {
                first += out[2 * (at + n)];
                if (std::fabs(out[2 * (at + n)]) > std::fabs(out[2 * (at + loudest)])) loudest = n;
            }
            EXPECT_LE(loudest, 1u);
            EXPECT_GE(first, 0.5 / step);
            at += size_t(kBlocks) * kBlock;
        }
}

// A 440 Hz tone whose playback frequency moves while it plays, by the
// band-limited methods: to and from the mixer's own rate (where frames are
// copied), across the widths of the resampling kernel and in a slow sweep
// of the pitch as a moving source gives. Each change steps no harder than
// half again the steady tone's own largest step.
TEST_F(LibraryChange, PitchChangesMoveTheToneWithoutAStep) {
    std::vector<double> sweep;
    for (int k = 0; k <= 60; ++k) sweep.push_back(48000 * (1 + 0.005 * k));
    const struct {
        const char* name;
        int method;
        std::vector<double> hz;  // in turn, the first and the last for 4 blocks
        int hold;                // blocks each of the others plays
    } cases[] = {
        {"cubic, 48 to 96 kHz", FMOD_DSP_RESAMPLER_CUBIC, {48000, 96000}, 4},
        {"cubic, 96 to 48 kHz", FMOD_DSP_RESAMPLER_CUBIC, {96000, 48000}, 4},
        {"cubic, 48 to 44.1 kHz", FMOD_DSP_RESAMPLER_CUBIC, {48000, 44100}, 4},
        {"spline, 48 to 96 kHz", FMOD_DSP_RESAMPLER_SPLINE, {48000, 96000}, 4},
        {"spline, 96 to 48 kHz", FMOD_DSP_RESAMPLER_SPLINE, {96000, 48000}, 4},
        {"spline, 48 to 44.1 kHz", FMOD_DSP_RESAMPLER_SPLINE, {48000, 44100}, 4},
        {"spline, 52.8 to 62.4 to 76.8 kHz", FMOD_DSP_RESAMPLER_SPLINE, {52800, 62400, 76800}, 4},
        {"cubic, 52.8 to 62.4 to 76.8 kHz", FMOD_DSP_RESAMPLER_CUBIC, {52800, 62400, 76800}, 4},
        {"spline, pitch 1 to 1.3 by 0.005 a block", FMOD_DSP_RESAMPLER_SPLINE, sweep, 1},
    };
    FMOD_SOUND* sound = LoadAt(Sine(48000 * 4, 440, 0.5f), 48000);
    std::vector<size_t> starts;
    size_t frames = 0;
    for (const auto& c : cases) {
        UseMethod(c.method);
        FMOD_CHANNEL* channel = nullptr;
        ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, sound, nullptr, 1, &channel), FMOD_OK);
        ASSERT_EQ(FMOD_API(FMOD_Channel_SetFrequency)(channel, float(c.hz[0])), FMOD_OK);
        ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(channel, 0), FMOD_OK);
        starts.push_back(frames);
        Mix(4);
        for (size_t k = 1; k < c.hz.size(); ++k) {
            ASSERT_EQ(FMOD_API(FMOD_Channel_SetFrequency)(channel, float(c.hz[k])), FMOD_OK);
            Mix(k + 1 < c.hz.size() ? c.hold : 4);
        }
        ASSERT_EQ(FMOD_API(FMOD_Channel_Stop)(channel), FMOD_OK);
        Mix(1);
        frames += size_t(4 + (c.hz.size() - 2) * size_t(c.hold) + 4 + 1) * kBlock;
    }
    const auto out = Finish();
    ASSERT_EQ(out.size(), 2 * frames);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const size_t first = starts[i] + 4 * kBlock;
        if (c.hold == 1) {
            const size_t last = first + (c.hz.size() - 2) * kBlock;
            EXPECT_LE(ChangeStep(out, first - 256, last + 256, kBlock), 1.5) << c.name;
            continue;
        }
        for (size_t k = 1; k < c.hz.size(); ++k) {
            const size_t at = first + (k - 1) * size_t(c.hold) * kBlock;
            EXPECT_LE(ChangeStep(out, at - 256, at + 256, kBlock), 1.5) << c.name << ", change " << k;
        }
    }
}

// A 1 kHz tone through each effect, which leaves the playing channel's chain
// (removed, bypassed, deactivated or released) or joins it: the chain with
// and without the effect cross-fade over a few milliseconds, stepping no
// harder than half again the steady sound's own largest step. Once an effect
// has left, the tone plays as it is.
TEST_F(LibraryChange, EffectsJoinAndLeaveAPlayingChainWithoutAStep) {
    const struct {
        const char* name;
        int type;
        std::vector<std::pair<int, float>> params;
    } effects[] = {
        {"low-pass 1 kHz", 3, {{0, 1000.0f}}},
        {"high-pass 1 kHz", 5, {{0, 1000.0f}}},
        {"fader -20 dB", 7, {{0, -20.0f}}},
        {"echo 50 ms", 6, {{0, 50.0f}}},
        {"simple low-pass 1 kHz", 20, {{0, 1000.0f}}},
        {"reverb", 19, {}},
    };
    enum Action { Removed, Bypassed, Deactivated, Released, Added };
    const struct {
        Action action;
        const char* name;
    } actions[] = {{Removed, "removed"}, {Bypassed, "bypassed"}, {Deactivated, "deactivated"},
                   {Released, "released"}, {Added, "added"}};
    constexpr int kBefore = 12, kAfter = 4, kCase = kBefore + kAfter + 1;
    // A cosine: each change comes on a peak.
    std::vector<float> tone(48000 * 2);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = float(0.5 * std::cos(2 * M_PI * 1000 * double(i) / 48000));
    FMOD_SOUND* sound = LoadAt(tone, 48000);
    for (const auto& e : effects)
        for (const auto& a : actions) {
            FMOD_DSP* dsp = nullptr;
            ASSERT_EQ(FMOD_API(FMOD_System_CreateDSPByType)(FSystem, e.type, &dsp), FMOD_OK);
            for (const auto& [index, value] : e.params)
                ASSERT_EQ(FMOD_API(FMOD_DSP_SetParameterFloat)(dsp, index, value), FMOD_OK);
            ASSERT_EQ(FMOD_API(FMOD_DSP_SetActive)(dsp, 1), FMOD_OK);
            FMOD_CHANNEL* channel = nullptr;
            ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, sound, nullptr, 1, &channel), FMOD_OK);
            if (a.action != Added) {
                ASSERT_EQ(FMOD_API(FMOD_Channel_AddDSP)(channel, 0, dsp), FMOD_OK);
            }
            ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(channel, 0), FMOD_OK);
            Mix(kBefore);
            switch (a.action) {
                case Removed: ASSERT_EQ(FMOD_API(FMOD_Channel_RemoveDSP)(channel, dsp), FMOD_OK); break;
                case Bypassed: ASSERT_EQ(FMOD_API(FMOD_DSP_SetBypass)(dsp, 1), FMOD_OK); break;
                case Deactivated: ASSERT_EQ(FMOD_API(FMOD_DSP_SetActive)(dsp, 0), FMOD_OK); break;
                case Released: ASSERT_EQ(FMOD_API(FMOD_DSP_Release)(dsp), FMOD_OK); break;
                case Added: ASSERT_EQ(FMOD_API(FMOD_Channel_AddDSP)(channel, 0, dsp), FMOD_OK); break;
            }
            Mix(kAfter);
            ASSERT_EQ(FMOD_API(FMOD_Channel_Stop)(channel), FMOD_OK);
            Mix(1);
            if (a.action != Released) {
                ASSERT_EQ(FMOD_API(FMOD_DSP_Release)(dsp), FMOD_OK);
            }
        }
    const auto out = Finish();
    ASSERT_EQ(out.size(), std::size(effects) * std::size(actions) * kCase * kBlock * 2);
    size_t start = 0;
    for (const auto& e : effects)
        for (const auto& a : actions) {
            SCOPED_TRACE(std::string(e.name) + " " + a.name);
            const size_t at = start + kBefore * kBlock;
            EXPECT_LE(ChangeStep(out, at - 64, at + 320, kBlock), 1.5);
            if (a.action != Added) {
                for (size_t n = at + 240; n < at + kAfter * kBlock; ++n)
                    ASSERT_EQ(out[2 * n], tone[n - start]) << n - at;
            }
            start += kCase * kBlock;
        }
}

namespace {

// Where an effect sits in the scene of the path tests: on channel A, on its
// group gA, on gA's parent P, on the master group, on channel B's group gB,
// or nowhere.
enum class At { None, A, GA, P, Master, GB };

// Which ears hear a chain: A is panned left, B right; the master group
// carries both.
bool HeardLeft(At at) { return at == At::A || at == At::GA || at == At::P || at == At::Master; }
bool HeardRight(At at) { return at == At::GB || at == At::Master; }

}  // namespace

class LibraryChainChange : public LibraryChange {
protected:
    FMOD_DSP* Make(const EffectOf& e) {
        FMOD_DSP* dsp = nullptr;
        EXPECT_EQ(FMOD_API(FMOD_System_CreateDSPByType)(FSystem, e.type, &dsp), FMOD_OK);
        for (const auto& [index, value] : e.params)
            EXPECT_EQ(FMOD_API(FMOD_DSP_SetParameterFloat)(dsp, index, value), FMOD_OK);
        EXPECT_EQ(FMOD_API(FMOD_DSP_SetActive)(dsp, 1), FMOD_OK);
        return dsp;
    }
    // The scene of the path tests: the tone on channel A, panned left, in
    // group gA inside group P, and on channel B, panned right, in group gB;
    // both channels paused until the test lets them play.
    struct Scene {
        FMOD_CHANNELGROUP *gA = nullptr, *p = nullptr, *gB = nullptr, *master = nullptr;
        FMOD_CHANNEL *a = nullptr, *b = nullptr;
    };
    Scene MakeScene(FMOD_SOUND* sound) {
        Scene s;
        EXPECT_EQ(FMOD_API(FMOD_System_GetMasterChannelGroup)(FSystem, &s.master), FMOD_OK);
        EXPECT_EQ(FMOD_API(FMOD_System_CreateChannelGroup)(FSystem, "gA", &s.gA), FMOD_OK);
        EXPECT_EQ(FMOD_API(FMOD_System_CreateChannelGroup)(FSystem, "P", &s.p), FMOD_OK);
        EXPECT_EQ(FMOD_API(FMOD_System_CreateChannelGroup)(FSystem, "gB", &s.gB), FMOD_OK);
        EXPECT_EQ(FMOD_API(FMOD_ChannelGroup_AddGroup)(s.p, s.gA, 1, nullptr), FMOD_OK);
        EXPECT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, sound, s.gA, 1, &s.a), FMOD_OK);
        EXPECT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, sound, s.gB, 1, &s.b), FMOD_OK);
        EXPECT_EQ(FMOD_API(FMOD_Channel_SetPan)(s.a, -1), FMOD_OK);
        EXPECT_EQ(FMOD_API(FMOD_Channel_SetPan)(s.b, 1), FMOD_OK);
        return s;
    }
    static FMOD_RESULT AddAt(const Scene& s, At at, FMOD_DSP* dsp) {
        switch (at) {
            case At::A: return FMOD_API(FMOD_Channel_AddDSP)(s.a, 0, dsp);
            case At::GA: return FMOD_API(FMOD_ChannelGroup_AddDSP)(s.gA, 0, dsp);
            case At::P: return FMOD_API(FMOD_ChannelGroup_AddDSP)(s.p, 0, dsp);
            case At::Master: return FMOD_API(FMOD_ChannelGroup_AddDSP)(s.master, 0, dsp);
            case At::GB: return FMOD_API(FMOD_ChannelGroup_AddDSP)(s.gB, 0, dsp);
            case At::None: break;
        }
        return FMOD_OK;
    }
    static FMOD_RESULT RemoveAt(const Scene& s, At at, FMOD_DSP* dsp) {
        switch (at) {
            case At::A: return FMOD_API(FMOD_Channel_RemoveDSP)(s.a, dsp);
            case At::GA: return FMOD_API(FMOD_ChannelGroup_RemoveDSP)(s.gA, dsp);
            case At::P: return FMOD_API(FMOD_ChannelGroup_RemoveDSP)(s.p, dsp);
            case At::Master: return FMOD_API(FMOD_ChannelGroup_RemoveDSP)(s.master, dsp);
            case At::GB: return FMOD_API(FMOD_ChannelGroup_RemoveDSP)(s.gB, dsp);
            case At::None: break;
        }
        return FMOD_OK;
    }
    static void ReleaseScene(const Scene& s) {
        for (auto* g : {s.gA, s.p, s.gB}) EXPECT_EQ(FMOD_API(FMOD_ChannelGroup_Release)(g), FMOD_OK);
    }
};

// A 1 kHz tone played in a channel group whose own chain changes while the
// tone plays: an effect added to it or removed from it cross-fades as in a
// channel's chain, and an echo's first repeat, heard a delay after it was
// added, comes in as smoothly. A low-pass put on a paused group is heard at
// once as the group resumes, fading in with it. Each steps no harder than
// half again the steady sound's own largest step.
TEST_F(LibraryChainChange, AGroupsChainChangesWithoutAStep) {
    enum Action { Added, Removed, AddedWhilePaused };
    const struct {
        EffectOf effect;
        Action action;
        const char* name;
        int repeat;  // frames after the change where an echo's first repeat starts, 0 = none
    } cases[] = {
        {{"fader -20 dB", 7, {{0, -20.0f}}}, Added, "added", 0},
        {{"fader -20 dB", 7, {{0, -20.0f}}}, Removed, "removed", 0},
        {{"low-pass 1 kHz", 3, {{0, 1000.0f}}}, Added, "added", 0},
        {{"low-pass 1 kHz", 3, {{0, 1000.0f}}}, Removed, "removed", 0},
        {{"echo 100 ms", 6, {{0, 100.0f}}}, Added, "added", 4800},
        {{"echo 100 ms", 6, {{0, 100.0f}}}, Removed, "removed", 0},
        {{"low-pass 1 kHz", 3, {{0, 1000.0f}}}, AddedWhilePaused, "added while paused, then resumed", 0},
    };
    constexpr int kBefore = 12, kAfter = 8, kPause = 2, kCase = kBefore + kAfter + 1;
    const auto tone = PeakedTone(48000 * 4);
    FMOD_SOUND* sound = LoadAt(tone, 48000);
    for (const auto& c : cases) {
        FMOD_CHANNELGROUP* group = nullptr;
        ASSERT_EQ(FMOD_API(FMOD_System_CreateChannelGroup)(FSystem, "effects", &group), FMOD_OK);
        FMOD_DSP* dsp = Make(c.effect);
        if (c.action == Removed) {
            ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_AddDSP)(group, 0, dsp), FMOD_OK);
        }
        FMOD_CHANNEL* channel = nullptr;
        ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, sound, group, 0, &channel), FMOD_OK);
        if (c.action == AddedWhilePaused) {
            // Paused (the pause faded out) and resumed a period-whole time later.
            Mix(kBefore - 2 * kPause);
            ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_SetPaused)(group, 1), FMOD_OK);
            Mix(kPause);
            ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_AddDSP)(group, 0, dsp), FMOD_OK);
            Mix(kPause);
            ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_SetPaused)(group, 0), FMOD_OK);
        } else {
            Mix(kBefore);
            if (c.action == Added) {
                ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_AddDSP)(group, 0, dsp), FMOD_OK);
            } else {
                ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_RemoveDSP)(group, dsp), FMOD_OK);
            }
        }
        Mix(kAfter);
        ASSERT_EQ(FMOD_API(FMOD_Channel_Stop)(channel), FMOD_OK);
        Mix(1);
        ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_Release)(group), FMOD_OK);
        ASSERT_EQ(FMOD_API(FMOD_DSP_Release)(dsp), FMOD_OK);
    }
    const auto out = Finish();
    ASSERT_EQ(out.size(), std::size(cases) * kCase * kBlock * 2);
    size_t start = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.effect.name) + " " + c.name);
        const size_t at = start + kBefore * kBlock;
        EXPECT_LE(ChangeStep(out, at - 64, at + 320, kBlock), 1.5);
        if (c.repeat) {
            EXPECT_LE(ChangeStep(out, at + size_t(c.repeat) - 64, at + size_t(c.repeat) + 320, kBlock), 1.5)
                << "first repeat";
        }
        start += kCase * kBlock;
    }
}

// Effects with a delay line join a playing channel: the line starts with
// what the channel played just before, so the tone goes on through the
// cross-fade (no fall into an empty line, no delayed sound starting at full
// level afterwards), and an echo's first repeat comes in smoothly.
TEST_F(LibraryChainChange, DelayLineEffectsJoinAPlayingChannelWithoutAGap) {
    const struct {
        EffectOf effect;
        bool gapless;  // the effect gives the tone back at its level
        int repeat;    // frames after the add where an echo's first repeat starts, 0 = none
    } cases[] = {
        {{"delay 5 ms", 21, {{0, 5.0f}, {1, 5.0f}}}, true, 0},
        {{"pitch shift", 13, {}}, true, 0},
        {{"chorus", 14, {}}, false, 0},
        {{"echo 100 ms", 6, {{0, 100.0f}}}, false, 4800},
    };
    constexpr int kBefore = 12, kAfter = 8, kCase = kBefore + kAfter + 1;
    const auto tone = PeakedTone(48000 * 4);
    FMOD_SOUND* sound = LoadAt(tone, 48000);
    for (const auto& c : cases) {
        FMOD_DSP* dsp = Make(c.effect);
        FMOD_CHANNEL* channel = nullptr;
        ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, sound, nullptr, 0, &channel), FMOD_OK);
        Mix(kBefore);
        ASSERT_EQ(FMOD_API(FMOD_Channel_AddDSP)(channel, 0, dsp), FMOD_OK);
        Mix(kAfter);
        ASSERT_EQ(FMOD_API(FMOD_Channel_Stop)(channel), FMOD_OK);
        Mix(1);
        ASSERT_EQ(FMOD_API(FMOD_DSP_Release)(dsp), FMOD_OK);
    }
    const auto out = Finish();
    ASSERT_EQ(out.size(), std::size(cases) * kCase * kBlock * 2);
    const double steady = 0.5 / M_SQRT2;
    size_t start = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.effect.name);
        const size_t at = start + kBefore * kBlock;
        // From the add until the effect's own sound is steady.
        EXPECT_LE(ChangeStep(out, at - 64, at + 2048, kBlock), 1.5);
        if (c.gapless)
            for (size_t from = at; from < at + 2048; from += 120) {
                EXPECT_GE(Rms(out, 0, from, from + 120), 0.5 * steady) << "quiet at " << from - at;
            }
        if (c.repeat) {
            EXPECT_LE(ChangeStep(out, at + size_t(c.repeat) - 64, at + size_t(c.repeat) + 320, kBlock), 1.5)
                << "first repeat";
        }
        start += kCase * kBlock;
    }
}

// Two channels play the tone, one in each ear; an effect leaves the left
// one's chain and joins the right one's in the same update: it fades out of
// the left ear as it fades into the right, each ear stepping no harder than
// half again its steady sound's largest step. Before the move the effect is
// heard on the left only, after it on the right only (the DSP itself, which
// its settings reach, goes on in its new chain).
TEST_F(LibraryChainChange, AnEffectMovedBetweenPlayingChannelsFadesInBoth) {
    const struct {
        EffectOf effect;
        double gain;  // on the steady tone, 0 = not checked
    } cases[] = {
        {{"fader -20 dB", 7, {{0, -20.0f}}}, 0.1},
        {{"low-pass 1 kHz", 3, {{0, 1000.0f}}}, M_SQRT1_2},
        {{"echo 50 ms", 6, {{0, 50.0f}}}, 0},
    };
    constexpr int kBefore = 12, kAfter = 4, kCase = kBefore + kAfter + 1;
    const auto tone = PeakedTone(48000 * 2);
    FMOD_SOUND* sound = LoadAt(tone, 48000);
    for (const auto& c : cases) {
        FMOD_DSP* dsp = Make(c.effect);
        FMOD_CHANNEL* left = nullptr;
        FMOD_CHANNEL* right = nullptr;
        ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, sound, nullptr, 1, &left), FMOD_OK);
        ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, sound, nullptr, 1, &right), FMOD_OK);
        ASSERT_EQ(FMOD_API(FMOD_Channel_SetPan)(left, -1), FMOD_OK);
        ASSERT_EQ(FMOD_API(FMOD_Channel_SetPan)(right, 1), FMOD_OK);
        ASSERT_EQ(FMOD_API(FMOD_Channel_AddDSP)(left, 0, dsp), FMOD_OK);
        ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(left, 0), FMOD_OK);
        ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(right, 0), FMOD_OK);
        Mix(kBefore);
        ASSERT_EQ(FMOD_API(FMOD_Channel_RemoveDSP)(left, dsp), FMOD_OK);
        ASSERT_EQ(FMOD_API(FMOD_Channel_AddDSP)(right, 0, dsp), FMOD_OK);
        Mix(kAfter);
        ASSERT_EQ(FMOD_API(FMOD_Channel_Stop)(left), FMOD_OK);
        ASSERT_EQ(FMOD_API(FMOD_Channel_Stop)(right), FMOD_OK);
        Mix(1);
        ASSERT_EQ(FMOD_API(FMOD_DSP_Release)(dsp), FMOD_OK);
    }
    const auto out = Finish();
    ASSERT_EQ(out.size(), std::size(cases) * kCase * kBlock * 2);
    size_t start = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.effect.name);
        const size_t at = start + kBefore * kBlock;
        EXPECT_LE(ChangeStep(Ear(out, 0), at - 64, at + 320, kBlock), 1.5) << "left ear";
        EXPECT_LE(ChangeStep(Ear(out, 1), at - 64, at + 320, kBlock), 1.5) << "right ear";
        if (c.gain > 0) {
            const size_t before = at - 2 * kBlock, after = at + kAfter * kBlock - 2 * kBlock;
            EXPECT_NEAR(Rms(out, 0, before, at) / Rms(out, 1, before, at), c.gain, 0.02 * c.gain) << "before";
            EXPECT_NEAR(Rms(out, 1, after, after + 2 * kBlock) / Rms(out, 0, after, after + 2 * kBlock), c.gain,
                        0.02 * c.gain)
                << "after";
        }
        start += kCase * kBlock;
    }
}

// An effect added to or removed from a playing channel's chain in the
// update that stops the channel: the channel fades out as the stop alone
// would, with its chain as it was heard.
TEST_F(LibraryChainChange, AChainChangedAsTheChannelStopsFadesOutAsHeard) {
    const EffectOf effects[] = {
        {"fader -20 dB", 7, {{0, -20.0f}}},
        {"low-pass 1 kHz", 3, {{0, 1000.0f}}},
        {"echo 50 ms", 6, {{0, 50.0f}}},
    };
    const bool adds[] = {true, false};
    constexpr int kBefore = 12, kCase = kBefore + 2;
    const auto tone = PeakedTone(48000);
    FMOD_SOUND* sound = LoadAt(tone, 48000);
    for (const auto& e : effects)
        for (const bool add : adds) {
            FMOD_DSP* dsp = Make(e);
            FMOD_CHANNEL* channel = nullptr;
            ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, sound, nullptr, 1, &channel), FMOD_OK);
            if (!add) {
                ASSERT_EQ(FMOD_API(FMOD_Channel_AddDSP)(channel, 0, dsp), FMOD_OK);
            }
            ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(channel, 0), FMOD_OK);
            Mix(kBefore);
            if (add) {
                ASSERT_EQ(FMOD_API(FMOD_Channel_AddDSP)(channel, 0, dsp), FMOD_OK);
            } else {
                ASSERT_EQ(FMOD_API(FMOD_Channel_RemoveDSP)(channel, dsp), FMOD_OK);
            }
            ASSERT_EQ(FMOD_API(FMOD_Channel_Stop)(channel), FMOD_OK);
            Mix(2);
            ASSERT_EQ(FMOD_API(FMOD_DSP_Release)(dsp), FMOD_OK);
        }
    const auto out = Finish();
    ASSERT_EQ(out.size(), std::size(effects) * std::size(adds) * kCase * kBlock * 2);
    size_t start = 0;
    for (const auto& e : effects)
        for (const bool add : adds) {
            SCOPED_TRACE(std::string(e.name) + (add ? " added" : " removed"));
            const size_t at = start + kBefore * kBlock;
            EXPECT_LE(ChangeStep(out, at - 64, at + 320, kBlock), 1.5);
            start += kCase * kBlock;
        }
}

// A 1 kHz tone on channel A panned left in group gA (inside group P) and on
// channel B panned right in group gB. In one update an effect moves from one
// chain to another (across paths, along A's path both ways and from the
// master group down), joins a group that had no effects, or leaves gA as A
// stops. Each case is rendered twice: as it changes, and with the effect
// where it ends up from the start. Around the change neither ear steps
// harder than half again its steady sound; once it is over each ear is
// within 0.5 dB of its steady level with the effect where it went; an ear
// whose chains do not change hears exactly what it would have; and no 5 ms
// of the first 100 ms after the change falls more than 6 dB below the ear's
// sound before it (nor rises past its steady peaks by more than 0.5 dB).
TEST_F(LibraryChainChange, EffectsMovedAlongAndAcrossPathsStartCleanWithoutAStep) {
    const EffectOf echo{"echo 100 ms 50 %", 6, {{0, 100.0f}, {1, 50.0f}}};
    const EffectOf fader{"fader -20 dB", 7, {{0, -20.0f}}};
    const EffectOf lowPass{"low-pass 5 kHz", 3, {{0, 5000.0f}}};
    const struct {
        const char* name;
        EffectOf effect;
        At from, to;
        bool stopA = false;           // A stops in the update of the change
        const EffectOf* held = nullptr;  // an effect gB holds throughout
    } cases[] = {
        {"echo from A into gB (no effects)", echo, At::A, At::GB},
        {"echo from A into gA", echo, At::A, At::GA},
        {"echo from gA into A", echo, At::GA, At::A},
        {"reverb from A into gB", {"reverb", 19, {}}, At::A, At::GB},
        {"chorus from A into gB", {"chorus", 14, {}}, At::A, At::GB},
        {"pitch shift from A into gB", {"pitch shift", 13, {}}, At::A, At::GB},
        {"echo from A into gB (with a low-pass)", echo, At::A, At::GB, false, &lowPass},
        {"fader from gA to A", fader, At::GA, At::A},
        {"fader from A to gA", fader, At::A, At::GA},
        {"fader from the master group to A", fader, At::Master, At::A},
        {"A stopped as gA's fader leaves", fader, At::GA, At::None, true},
        {"normalize joins gA", {"normalize", 10, {}}, At::None, At::GA},
        {"pitch shift 1.5 joins gA", {"pitch shift 1.5", 13, {{0, 1.5f}}}, At::None, At::GA},
        {"delay 5 ms joins gA", {"delay 5 ms", 21, {{0, 5.0f}, {1, 5.0f}}}, At::None, At::GA},
    };
    constexpr int kBefore = 24, kAfter = 72, kSegment = kBefore + kAfter + 1;
    // The before part is a whole number of the tone's periods: the change
    // comes on a peak.
    const auto tone = PeakedTone(48000 * 3);
    FMOD_SOUND* sound = LoadAt(tone, 48000, FMOD_LOOP_NORMAL);
    for (const auto& c : cases)
        for (const bool changing : {false, true}) {
            const Scene scene = MakeScene(sound);
            auto add = [&](At at, FMOD_DSP* dsp) { return AddAt(scene, at, dsp); };
            auto remove = [&](At at, FMOD_DSP* dsp) { return RemoveAt(scene, at, dsp); };
            FMOD_CHANNEL *a = scene.a, *b = scene.b;
            FMOD_DSP* other = c.held ? Make(*c.held) : nullptr;
            if (other) {
                ASSERT_EQ(add(At::GB, other), FMOD_OK);
            }
            FMOD_DSP* dsp = Make(c.effect);
            // The reference has the effect where it ends up from the start (a
            // stop keeps it where it was).
            const At first = changing || c.stopA ? c.from : c.to, last = changing ? c.to : first;
            ASSERT_EQ(add(first, dsp), FMOD_OK);
            ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(a, 0), FMOD_OK);
            ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(b, 0), FMOD_OK);
            Mix(kBefore);
            if (changing) {
                ASSERT_EQ(remove(c.from, dsp), FMOD_OK);
                ASSERT_EQ(add(c.to, dsp), FMOD_OK);
            }
            if (c.stopA) {
                ASSERT_EQ(FMOD_API(FMOD_Channel_Stop)(a), FMOD_OK);
            }
            Mix(kAfter);
            if (!c.stopA) {
                ASSERT_EQ(FMOD_API(FMOD_Channel_Stop)(a), FMOD_OK);
            }
            ASSERT_EQ(FMOD_API(FMOD_Channel_Stop)(b), FMOD_OK);
            Mix(1);
            if (last != At::A) {  // a stopped channel's chain lets its DSPs go
                ASSERT_EQ(remove(last, dsp), FMOD_OK);
            }
            ASSERT_EQ(FMOD_API(FMOD_DSP_Release)(dsp), FMOD_OK);
            if (other) {
                ASSERT_EQ(FMOD_API(FMOD_DSP_Release)(other), FMOD_OK);
            }
            ReleaseScene(scene);
        }
    const auto out = Finish();
    ASSERT_EQ(out.size(), std::size(cases) * 2 * kSegment * kBlock * 2);
    const std::vector<float> ears[2] = {Ear(out, 0), Ear(out, 1)};
    const double quiet = std::pow(10.0, -6.0 / 20), loud = std::pow(10.0, 0.5 / 20);
    for (size_t k = 0; k < std::size(cases); ++k) {
        const auto& c = cases[k];
        SCOPED_TRACE(c.name);
        const size_t reference = 2 * k * kSegment * kBlock, start = reference + kSegment * kBlock;
        const size_t at = start + kBefore * kBlock, end = at + kAfter * kBlock;
        for (int side = 0; side < 2; ++side) {
            SCOPED_TRACE(side == 0 ? "left ear (A)" : "right ear (B)");
            const bool changes = side == 0 ? HeardLeft(c.from) || HeardLeft(c.to) || c.stopA
                                           : HeardRight(c.from) || HeardRight(c.to);
            if (!changes) {
                // Exactly what the same ear hears with nothing changing.
                float most = 0;
                for (size_t n = at - kBlock; n < end; ++n)
                    most = std::max(most, std::fabs(out[2 * n + size_t(side)] -
                                                    out[2 * (n - start + reference) + size_t(side)]));
                EXPECT_LE(most, 1e-6f) << "an ear whose chains stay as they were";
                continue;
            }
            // Through the change until the effect's own sound has settled.
            EXPECT_LE(ChangeStep(ears[side], at - 64, at + 12000, kBlock), 1.5) << "step";
            if (c.stopA && side == 0) continue;
            // The steady level with the effect where it went, as long after the
            // effect started there (a chorus sweeps).
            const size_t tail = end - 12 * kBlock, since = at - reference;
            const double now = Rms(out, side, tail, end), steady = Rms(out, side, tail - since, end - since);
            EXPECT_NEAR(Db(now / steady), 0.0, 0.5) << "level after, " << now << " against " << steady;
            // The first 100 ms: no dip below both the sound before and the
            // steady sound after, no peaks above both.
            const double least = quiet * std::min(Rms(out, side, at - 4800, at), steady);
            auto peakOf = [&](size_t from, size_t to) {
                float most = 0;
                for (size_t n = from; n < to; ++n) most = std::max(most, std::fabs(out[2 * n + size_t(side)]));
                return most;
            };
            const float steadyPeak = peakOf(tail - since, end - since), beforePeak = peakOf(at - 4800, at);
            const float peak = peakOf(at, at + 4800);
            double lowest = steady;
            size_t lowestAt = 0;
            for (size_t from = at; from + 240 <= at + 4800; from += 24)
                if (const double rms = Rms(out, side, from, from + 240); rms < lowest) {
                    lowest = rms;
                    lowestAt = from - at;
                }
            EXPECT_GE(lowest, least) << "quiet " << lowestAt << " frames after the change";
            EXPECT_LE(peak, loud * std::max(steadyPeak, beforePeak)) << "overshoot";
        }
    }
}

namespace {

// The largest jump between neighbouring samples of one ear over [from, to).
float LargestStep(const std::vector<float>& stereo, int side, size_t from, size_t to) {
    float most = 0;
    for (size_t n = std::max<size_t>(from, 1); n < to; ++n)
        most = std::max(most, std::fabs(stereo[2 * n + size_t(side)] - stereo[2 * (n - 1) + size_t(side)]));
    return most;
}

// How long (ms) one ear's level, over windows of one period of the tone
// (1 ms), is off another render's by more than `db` over [from, to) (the
// other render's frames `shift` before); levels count from -60 dB.
double MsOff(const std::vector<float>& out, int side, size_t from, size_t to, size_t shift, double db) {
    int off = 0;
    for (size_t n = from; n + 48 <= to; n += 48) {
        const double now = Rms(out, side, n, n + 48) + 1e-3, then = Rms(out, side, n - shift, n - shift + 48) + 1e-3;
        if (std::fabs(Db(now / then)) > db) ++off;
    }
    return off;
}

}  // namespace

// The path tests' scene again: an effect moves along A's path in one update
// and in a later one is bypassed or turned off and back on, moves again, or
// it moves while A is paused and A resumes. Each case is rendered as it
// happens and against a reference with the effect where it ends up from the
// start, given the same bypass, switches and pause. From the change on, A's
// ear steps no harder than half again the reference's largest step, and its
// level is off the reference's by more than 1 dB for at most 10 ms; B's ear
// hears exactly what it would have (unless a reverb spreads A into it).
TEST_F(LibraryChainChange, MovedEffectsFollowABypassASecondMoveAndAPause) {
    const EffectOf echo{"echo 100 ms 50 %", 6, {{0, 100.0f}, {1, 50.0f}}};
    const EffectOf reverb{"reverb", 19, {}};
    const EffectOf compressor{"compressor -20 dB", 18, {{0, -20.0f}}};
    const EffectOf pitch{"pitch shift", 13, {}};
    const EffectOf delay{"delay 5 ms", 21, {{0, 5.0f}, {1, 5.0f}}};
    // Moved and then bypassed, or turned off, and restored two updates
    // later; moved on in the next update; moved while A is paused.
    enum class Then { Bypassed, TurnedOff, MovedOn, Paused };
    const struct {
        EffectOf effect;
        Then then;
        At from, to, last;  // `last`: where a second move takes it
    } cases[] = {
        {echo, Then::Bypassed, At::A, At::GA, At::GA},
        {reverb, Then::Bypassed, At::A, At::GA, At::GA},
        {compressor, Then::Bypassed, At::A, At::GA, At::GA},
        {echo, Then::TurnedOff, At::A, At::GA, At::GA},
        {compressor, Then::TurnedOff, At::A, At::GA, At::GA},
        {echo, Then::MovedOn, At::A, At::GA, At::P},
        {reverb, Then::MovedOn, At::A, At::GA, At::P},
        {compressor, Then::MovedOn, At::A, At::GA, At::P},
        {compressor, Then::MovedOn, At::GA, At::A, At::P},
        {compressor, Then::Paused, At::GA, At::A, At::A},
        {pitch, Then::Paused, At::GA, At::A, At::A},
        {delay, Then::Paused, At::GA, At::A, At::A},
        {echo, Then::Paused, At::GA, At::A, At::A},
        {compressor, Then::Paused, At::A, At::GA, At::GA},
        {delay, Then::Paused, At::A, At::GA, At::GA},
    };
    auto nameOf = [](Then t) {
        switch (t) {
            case Then::Bypassed: return "moved, bypassed, restored";
            case Then::TurnedOff: return "moved, turned off, on again";
            case Then::MovedOn: return "moved twice";
            case Then::Paused: return "moved while paused, resumed";
        }
        return "";
    };
    auto placeOf = [](At at) {
        switch (at) {
            case At::A: return "A";
            case At::GA: return "gA";
            case At::P: return "P";
            default: return "?";
        }
    };
    // The change at kBefore; a pause starts kPause blocks before it and the
    // paused move comes two blocks before the resume.
    constexpr int kBefore = 24, kPause = 12, kAfter = 24, kSegment = kBefore + kAfter + 1;
    const auto tone = PeakedTone(48000 * 3);
    FMOD_SOUND* sound = LoadAt(tone, 48000, FMOD_LOOP_NORMAL);
    for (const auto& c : cases)
        for (const bool changing : {false, true}) {
            const Scene scene = MakeScene(sound);
            FMOD_DSP* dsp = Make(c.effect);
            auto move = [&](At from, At to) {
                if (!changing) return;
                ASSERT_EQ(RemoveAt(scene, from, dsp), FMOD_OK);
                ASSERT_EQ(AddAt(scene, to, dsp), FMOD_OK);
            };
            ASSERT_EQ(AddAt(scene, changing ? c.from : c.last, dsp), FMOD_OK);
            ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(scene.a, 0), FMOD_OK);
            ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(scene.b, 0), FMOD_OK);
            switch (c.then) {
                case Then::Bypassed:
                case Then::TurnedOff: {
                    auto turn = [&](bool on) {
                        return c.then == Then::Bypassed ? FMOD_API(FMOD_DSP_SetBypass)(dsp, !on)
                                                        : FMOD_API(FMOD_DSP_SetActive)(dsp, on);
                    };
                    Mix(kBefore);
                    move(c.from, c.to);
                    Mix(1);
                    ASSERT_EQ(turn(false), FMOD_OK);
                    Mix(2);
                    ASSERT_EQ(turn(true), FMOD_OK);
                    Mix(kAfter - 3);
                    break;
                }
                case Then::MovedOn:
                    Mix(kBefore);
                    move(c.from, c.to);
                    Mix(1);
                    move(c.to, c.last);
                    Mix(kAfter - 1);
                    break;
                case Then::Paused:
                    Mix(kBefore - kPause);
                    ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(scene.a, 1), FMOD_OK);
                    Mix(kPause - 2);
                    move(c.from, c.to);
                    Mix(2);
                    ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(scene.a, 0), FMOD_OK);
                    Mix(kAfter);
                    break;
            }
            ASSERT_EQ(FMOD_API(FMOD_Channel_Stop)(scene.a), FMOD_OK);
            ASSERT_EQ(FMOD_API(FMOD_Channel_Stop)(scene.b), FMOD_OK);
            Mix(1);
            if (c.last != At::A) {  // a stopped channel's chain lets its DSPs go
                ASSERT_EQ(RemoveAt(scene, c.last, dsp), FMOD_OK);
            }
            ASSERT_EQ(FMOD_API(FMOD_DSP_Release)(dsp), FMOD_OK);
            ReleaseScene(scene);
        }
    const auto out = Finish();
    ASSERT_EQ(out.size(), std::size(cases) * 2 * kSegment * kBlock * 2);
    for (size_t k = 0; k < std::size(cases); ++k) {
        const auto& c = cases[k];
        SCOPED_TRACE(std::string(c.effect.name) + " from " + placeOf(c.from) + " to " + placeOf(c.to) +
                     (c.then == Then::MovedOn ? std::string(" and ") + placeOf(c.last) : std::string()) + ", " +
                     nameOf(c.then));
        const size_t reference = 2 * k * kSegment * kBlock, start = reference + kSegment * kBlock;
        const size_t at = start + kBefore * kBlock, end = at + kAfter * kBlock, shift = start - reference;
        const double step = LargestStep(out, 0, at - 64, end) / LargestStep(out, 0, at - 64 - shift, end - shift);
        EXPECT_LE(step, 1.5) << "A's ear steps " << step << " times as hard as the reference's";
        const double off = MsOff(out, 0, at, end, shift, 1.0);
        EXPECT_LE(off, 10.0) << "A's ear is off the reference by more than 1 dB for " << off << " ms";
        if (c.effect.type == 19) continue;  // a reverb on A's groups spreads A into both ears
        float most = 0;
        for (size_t n = at - kBlock; n < end; ++n)
            most = std::max(most, std::fabs(out[2 * n + 1] - out[2 * (n - shift) + 1]));
        EXPECT_LE(most, 1e-6f) << "B's ear";
    }
}

// A group holding an effect that sounds on after its input ends plays a
// tone that ends on a zero crossing: by itself, stopped, or paused (the
// tone or the group) and resumed later. The group's effects ring out after
// the tone (the group itself paused, they fade out with it and stand still
// until it resumes): neither ear steps harder than half again the tone's
// steady step where the tone ends (nor where it resumes), what they give
// after the end is heard (while the group fades out), and once it has died
// away the group falls silent.
TEST_F(LibraryChainChange, AGroupsEffectsRingOutAfterItsLastChannel) {
    const EffectOf effects[] = {
        {"echo 100 ms 50 %", 6, {{0, 100.0f}, {1, 50.0f}}},
        {"reverb", 19, {}},
        {"pitch shift", 13, {}},
    };
    enum class End { ByItself, Stopped, Paused, GroupPaused };
    const End ends[] = {End::ByItself, End::Stopped, End::Paused, End::GroupPaused};
    // The tone lasts 280 periods (its end falls two thirds of a period before
    // its block's); a stop or pause comes 12 blocks in, on a peak, a resume 20
    // blocks later (the echo and the reverb still ring).
    constexpr int kLength = 13440, kStopAt = 12, kResume = 20, kSegment = 200;
    std::vector<float> tone = Sine(kLength, 1000, 0.5f);
    FMOD_SOUND* once = LoadAt(tone, 48000);
    FMOD_SOUND* peaked = LoadAt(PeakedTone(48000 * 3), 48000);
    for (const auto& e : effects)
        for (const End end : ends) {
            FMOD_CHANNELGROUP* group = nullptr;
            ASSERT_EQ(FMOD_API(FMOD_System_CreateChannelGroup)(FSystem, "tail", &group), FMOD_OK);
            FMOD_DSP* dsp = Make(e);
            ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_AddDSP)(group, 0, dsp), FMOD_OK);
            FMOD_CHANNEL* channel = nullptr;
            FMOD_SOUND* sound = end == End::ByItself ? once : peaked;
            ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, sound, group, 0, &channel), FMOD_OK);
            if (end == End::ByItself) {
                Mix(kSegment);
            } else {
                auto pause = [&](bool paused) {
                    return end == End::Paused ? FMOD_API(FMOD_Channel_SetPaused)(channel, paused)
                                              : FMOD_API(FMOD_ChannelGroup_SetPaused)(group, paused);
                };
                Mix(kStopAt);
                ASSERT_EQ(end == End::Stopped ? FMOD_API(FMOD_Channel_Stop)(channel) : pause(true), FMOD_OK);
                Mix(kResume);
                if (end != End::Stopped) {
                    ASSERT_EQ(pause(false), FMOD_OK);
                    Mix(kStopAt);
                    ASSERT_EQ(FMOD_API(FMOD_Channel_Stop)(channel), FMOD_OK);
                }
                Mix(kSegment - kStopAt - kResume - (end != End::Stopped ? kStopAt : 0));
            }
            ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_Release)(group), FMOD_OK);
            ASSERT_EQ(FMOD_API(FMOD_DSP_Release)(dsp), FMOD_OK);
        }
    const auto out = Finish();
    ASSERT_EQ(out.size(), std::size(effects) * std::size(ends) * kSegment * kBlock * 2);
    size_t start = 0;
    for (const auto& e : effects)
        for (const End end : ends) {
            const char* how[] = {", tone ends", ", tone stopped", ", tone paused", ", group paused"};
            SCOPED_TRACE(std::string(e.name) + how[int(end)]);
            const size_t at = start + (end == End::ByItself ? size_t(kLength) : size_t(kStopAt) * kBlock);
            const double step = ChangeStep(out, at - 64, at + 12000, kBlock);
            EXPECT_LE(step, 1.5) << "where the tone ends";
            if (end == End::Paused || end == End::GroupPaused) {
                const size_t resumed = start + size_t(kStopAt + kResume) * kBlock;
                EXPECT_LE(ChangeStep(out, resumed - 64, resumed + 12000, kBlock), 1.5) << "where it resumes";
            }
            // Something is heard after the end (the pitch shifter's window, the
            // echo's repeats, the reverb's tail) ...
            EXPECT_GT(Rms(out, 0, at + 48, at + 192), 0.01) << "after the end";
            if (end == End::GroupPaused) {
                // ... but not once the paused group has faded out.
                float paused = 0;
                for (size_t n = at + 480; n < start + size_t(kStopAt + kResume) * kBlock; ++n)
                    paused = std::max({paused, std::fabs(out[2 * n]), std::fabs(out[2 * n + 1])});
                EXPECT_LT(paused, 1e-3f) << "while the group is paused";
            }
            // ... and the group is silent once its effects have died away.
            float last = 0;
            for (size_t n = start + size_t(kSegment - 2) * kBlock; n < start + size_t(kSegment) * kBlock; ++n)
                last = std::max({last, std::fabs(out[2 * n]), std::fabs(out[2 * n + 1])});
            EXPECT_EQ(last, 0.0f) << "at the end of the segment";
            start += size_t(kSegment) * kBlock;
        }
}

// A group with an effect is released while the tone plays under it, in it
// or in a child group of it: its chain leaves as a removed effect does,
// stepping no harder than half again the tone's steady step on the louder
// side, and once it is out the tone is heard as it is. Meanwhile the
// caller finds the tone and the child group where the release put them.
TEST_F(LibraryChainChange, AReleasedGroupsChainLeavesOverAFade) {
    const EffectOf effects[] = {
        {"fader -20 dB", 7, {{0, -20.0f}}},
        {"low-pass 1 kHz", 3, {{0, 1000.0f}}},
        {"echo 100 ms 50 %", 6, {{0, 100.0f}, {1, 50.0f}}},
    };
    constexpr int kBefore = 12, kAfter = 8, kCase = kBefore + kAfter + 1;
    const auto tone = PeakedTone(48000 * 3);
    FMOD_SOUND* sound = LoadAt(tone, 48000, FMOD_LOOP_NORMAL);
    for (const auto& e : effects)
        for (const bool child : {false, true}) {
            FMOD_CHANNELGROUP *group = nullptr, *under = nullptr;
            ASSERT_EQ(FMOD_API(FMOD_System_CreateChannelGroup)(FSystem, "released", &group), FMOD_OK);
            if (child) {
                ASSERT_EQ(FMOD_API(FMOD_System_CreateChannelGroup)(FSystem, "child", &under), FMOD_OK);
                ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_AddGroup)(group, under, 1, nullptr), FMOD_OK);
            }
            FMOD_DSP* dsp = Make(e);
            ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_AddDSP)(group, 0, dsp), FMOD_OK);
            FMOD_CHANNEL* channel = nullptr;
            ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, sound, child ? under : group, 0, &channel), FMOD_OK);
            Mix(kBefore);
            ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_Release)(group), FMOD_OK);
            // While the chain goes out, the tone and the child are the master
            // group's as the caller sees them.
            FMOD_CHANNELGROUP *master = nullptr, *in = nullptr, *parent = nullptr;
            ASSERT_EQ(FMOD_API(FMOD_System_GetMasterChannelGroup)(FSystem, &master), FMOD_OK);
            ASSERT_EQ(FMOD_API(FMOD_Channel_GetChannelGroup)(channel, &in), FMOD_OK);
            EXPECT_EQ(in, child ? under : master);
            int channels = 0, groups = 0;
            ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_GetNumChannels)(child ? under : master, &channels), FMOD_OK);
            EXPECT_EQ(channels, 1);
            if (child) {
                ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_GetParentGroup)(under, &parent), FMOD_OK);
                EXPECT_EQ(parent, master);
                ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_GetNumGroups)(master, &groups), FMOD_OK);
                EXPECT_EQ(groups, 1);
            }
            Mix(kAfter);
            ASSERT_EQ(FMOD_API(FMOD_Channel_Stop)(channel), FMOD_OK);
            Mix(1);
            if (under) {
                ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_Release)(under), FMOD_OK);
            }
            ASSERT_EQ(FMOD_API(FMOD_DSP_Release)(dsp), FMOD_OK);
        }
    const auto out = Finish();
    ASSERT_EQ(out.size(), std::size(effects) * 2 * kCase * kBlock * 2);
    const double steady = 0.5 / M_SQRT2;
    size_t start = 0;
    for (const auto& e : effects)
        for (const bool child : {false, true}) {
            SCOPED_TRACE(std::string(e.name) + (child ? ", tone in a child group" : ", tone in the group"));
            const size_t at = start + kBefore * kBlock;
            EXPECT_LE(ChangeStep(out, at - 64, at + 3072, kBlock), 1.5);
            const size_t after = at + (kAfter - 2) * kBlock;
            EXPECT_NEAR(Rms(out, 0, after, after + 2 * kBlock), steady, 0.01 * steady) << "after";
            start += kCase * kBlock;
        }
}

// With the volume ramp on, pans move across a block as volume does: a
// channel's pan from the centre to the left, to the right and back, a
// group's pan under the group's ramp, and a 3D source crossing from the
// listener's left to its right. Each change steps no harder than half again
// the steady tone's own largest step, and once it is over the tone is in
// the ear the pan says.
TEST_F(LibraryChange, PansMoveAcrossABlockWithTheVolumeRamp) {
    const auto tone = Sine(48000 * 2, 440, 0.5f);
    FMOD_SOUND* flat = LoadAt(tone, 48000);
    FMOD_SOUND* placed = LoadAt(tone, 48000, FMOD_3D);
    FMOD_CHANNELGROUP* group = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_CreateChannelGroup)(FSystem, "panned", &group), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_SetVolumeRamp)(group, 1), FMOD_OK);
    // Right-handed, facing +Z: the listener's left is +X.
    const FMOD_VECTOR origin{0, 0, 0}, forward{0, 0, 1}, up{0, 1, 0}, left{2, 0, 0}, right{-2, 0, 0};
    ASSERT_EQ(FMOD_API(FMOD_System_Set3DListenerAttributes)(FSystem, 0, &origin, &origin, &forward, &up), FMOD_OK);
    const struct {
        const char* name;
        std::vector<float> pans;
        std::function<FMOD_RESULT(FMOD_CHANNEL*, float)> place;
        FMOD_SOUND* sound;
        FMOD_CHANNELGROUP* group;
        float level;  // of the sound in the ear it is heard in
    } cases[] = {
        {"channel pan", {0, -1, 1, 0}, [](FMOD_CHANNEL* c, float pan) { return FMOD_API(FMOD_Channel_SetPan)(c, pan); },
         flat, nullptr, 1.0f},
        {"group pan", {0, -1, 1}, [&](FMOD_CHANNEL*, float pan) { return FMOD_API(FMOD_ChannelGroup_SetPan)(group, pan); },
         flat, group, 1.0f},
        {"3D source",
         {-1, 1, -1},
         [&](FMOD_CHANNEL* c, float pan) {
             const FMOD_VECTOR still{0, 0, 0};
             return FMOD_API(FMOD_Channel_Set3DAttributes)(c, pan < 0 ? &left : &right, &still);
         },
         placed, nullptr, 0.5f},
    };
    constexpr int kHold = 4;
    for (const auto& c : cases) {
        FMOD_CHANNEL* channel = nullptr;
        ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, c.sound, c.group, 1, &channel), FMOD_OK);
        ASSERT_EQ(FMOD_API(FMOD_Channel_SetVolumeRamp)(channel, c.group ? 0 : 1), FMOD_OK);
        for (size_t k = 0; k < c.pans.size(); ++k) {
            ASSERT_EQ(c.place(channel, c.pans[k]), FMOD_OK) << c.name;
            if (k == 0) {
                ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(channel, 0), FMOD_OK);
            }
            Mix(kHold);
        }
        ASSERT_EQ(FMOD_API(FMOD_Channel_Stop)(channel), FMOD_OK);
        Mix(1);
        ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_SetPan)(group, 0), FMOD_OK);
    }
    const auto out = Finish();
    const double full = 0.5 / M_SQRT2;
    size_t start = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t k = 0; k < c.pans.size(); ++k) {
            const size_t at = start + k * kHold * kBlock;
            if (k > 0) {
                EXPECT_LE(ChangeStep(out, at - 64, at + kBlock + 64, kBlock), 1.5) << "change " << k;
            }
            // From a block after the change on, the tone is in the ear the pan says.
            const size_t from = at + kBlock, to = at + kHold * kBlock;
            const double l = Rms(out, 0, from, to), r = Rms(out, 1, from, to);
            const double pan = c.pans[k];
            EXPECT_NEAR(l, pan > 0 ? 0.0 : full * c.level, 0.01) << "pan " << pan;
            EXPECT_NEAR(r, pan < 0 ? 0.0 : full * c.level, 0.01) << "pan " << pan;
        }
        start += (c.pans.size() * kHold + 1) * kBlock;
    }
}

}  // namespace LibraryChangeTestFile

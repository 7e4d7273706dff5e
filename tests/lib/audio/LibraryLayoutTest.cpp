// How chain changes are heard, against renders with the layout as it was or
// as it ends: changes undone before the mixer runs change nothing, effects
// moved back and forth never run away, moved effects act where they go at
// once and leave nothing where they were, paused groups stand still with
// their effects and go on from there, and groups keep their effects'
// repeats after their last channel. Each render has a system of its own,
// writing through the WAV writer a block per update; the scene is channel A
// (panned left) in group gA inside group P, and channel B (panned right) in
// group gB.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <random>

#include "AudioTestSupport.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace LibraryLayoutTestFile {

using namespace AudioTest;

namespace {

constexpr int kBlock = 1024;

size_t Frames(double ms) { return size_t(ms * 48.0 + 0.5); }
float Peak(const std::vector<float>& stereo, int side, size_t from, size_t to) {
    to = std::min(to, stereo.size() / 2);
    float most = 0;
    for (size_t i = from; i < to; ++i) most = std::max(most, std::fabs(stereo[2 * i + size_t(side)]));
    return most;
}

// How many 1 ms windows of one ear over [from, to) are off the reference's
// (its frames `shift` earlier) by more than `db`, levels counted from -60 dB.
int MsOff(const std::vector<float>& out, const std::vector<float>& ref, int side, size_t from, size_t to,
          size_t shift, double db) {
    int off = 0;
    for (size_t n = from; n + 48 <= to; n += 48) {
        const double now = Rms(out, side, n, n + 48) + 1e-3, then = Rms(ref, side, n - shift, n - shift + 48) + 1e-3;
        if (std::fabs(Db(now / then)) > db) ++off;
    }
    return off;
}

const EffectOf kEcho{"echo 100 ms 50 %", 6, {{0, 100.0f}, {1, 50.0f}}};
const EffectOf kReverb{"reverb", 19, {}};
const EffectOf kCompressor{"compressor -20 dB", 18, {{0, -20.0f}}};
const EffectOf kNormalize{"normalize", 10, {}};

// Where an effect sits: on channel A or B, on A's group gA, on gA's parent
// P, on B's group gB.
enum class At { A, B, GA, P, GB };

const char* NameOf(At at) {
    switch (at) {
        case At::A: return "A";
        case At::B: return "B";
        case At::GA: return "gA";
        case At::P: return "P";
        case At::GB: return "gB";
    }
    return "?";
}

// Whether a channel is held: paused itself or under a paused group.
bool Held(FMOD_CHANNEL* channel) {
    FMOD_BOOL paused = 0;
    if (FMOD_API(FMOD_Channel_GetPaused)(channel, &paused) != FMOD_OK) return false;
    FMOD_CHANNELGROUP* group = nullptr;
    EXPECT_EQ(FMOD_API(FMOD_Channel_GetChannelGroup)(channel, &group), FMOD_OK);
    for (int depth = 0; !paused && group && depth < 16; ++depth) {
        EXPECT_EQ(FMOD_API(FMOD_ChannelGroup_GetPaused)(group, &paused), FMOD_OK);
        FMOD_CHANNELGROUP* up = nullptr;
        EXPECT_EQ(FMOD_API(FMOD_ChannelGroup_GetParentGroup)(group, &up), FMOD_OK);
        group = up;
    }
    return paused != 0;
}

}  // namespace

class LibraryLayout : public ::testing::Test {
protected:
    void SetUp() override { FModule = Tavolin::Audio::FMOD::Lib::LoadFMODLibrary(false); }
    void TearDown() override { Tavolin::Audio::FMOD::Lib::FreeFMODLibrary(FModule); }

    // A system and its scene: A and B paused until `Play`.
    struct Stage {
        FMOD_SYSTEM* system = nullptr;
        FMOD_CHANNELGROUP *master = nullptr, *gA = nullptr, *p = nullptr, *gB = nullptr;
        FMOD_CHANNEL *a = nullptr, *b = nullptr;
        void Mix(int blocks) {
            for (int i = 0; i < blocks; ++i) ASSERT_EQ(FMOD_API(FMOD_System_Update)(system), FMOD_OK);
        }
        FMOD_DSP* Make(const EffectOf& e) {
            FMOD_DSP* dsp = nullptr;
            EXPECT_EQ(FMOD_API(FMOD_System_CreateDSPByType)(system, e.type, &dsp), FMOD_OK);
            for (const auto& [index, value] : e.params)
                EXPECT_EQ(FMOD_API(FMOD_DSP_SetParameterFloat)(dsp, index, value), FMOD_OK);
            EXPECT_EQ(FMOD_API(FMOD_DSP_SetActive)(dsp, 1), FMOD_OK);
            return dsp;
        }
        FMOD_CHANNELGROUP* Group(At at) const { return at == At::GA ? gA : at == At::P ? p : gB; }
        FMOD_RESULT Add(At at, FMOD_DSP* dsp, int index = 0) {
            if (at == At::A || at == At::B) return FMOD_API(FMOD_Channel_AddDSP)(at == At::A ? a : b, index, dsp);
            return FMOD_API(FMOD_ChannelGroup_AddDSP)(Group(at), index, dsp);
        }
        FMOD_RESULT Remove(At at, FMOD_DSP* dsp) {
            if (at == At::A || at == At::B) return FMOD_API(FMOD_Channel_RemoveDSP)(at == At::A ? a : b, dsp);
            return FMOD_API(FMOD_ChannelGroup_RemoveDSP)(Group(at), dsp);
        }
        void Move(At from, At to, FMOD_DSP* dsp) {
            ASSERT_EQ(Remove(from, dsp), FMOD_OK);
            ASSERT_EQ(Add(to, dsp), FMOD_OK);
        }
        void Play() {
            ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(a, 0), FMOD_OK);
            ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(b, 0), FMOD_OK);
        }
    };

    // One render: the sound files `a` and `b` (looping or not) on A and B in
    // the scene, then `play`.
    std::vector<float> Rendered(const std::string& a, FMOD_MODE aMode, const std::string& b, FMOD_MODE bMode,
                                const std::function<void(Stage&)>& play) {
        Stage s;
        const fs::path out = TempDir() / ("layout_" + std::to_string(++FRenders) + ".wav");
        EXPECT_EQ(FMOD_API(FMOD_System_Create)(&s.system), FMOD_OK);
        EXPECT_EQ(FMOD_API(FMOD_System_SetOutput)(s.system, FMOD_OUTPUTTYPE_WAVWRITER_NRT), FMOD_OK);
        std::string path = out.string();
        EXPECT_EQ(FMOD_API(FMOD_System_Init)(s.system, FChannels, 0, path.data()), FMOD_OK);
        FMOD_SOUND *sa = nullptr, *sb = nullptr;
        EXPECT_EQ(FMOD_API(FMOD_System_CreateSound)(s.system, a.c_str(), aMode, nullptr, &sa), FMOD_OK);
        EXPECT_EQ(FMOD_API(FMOD_System_CreateSound)(s.system, b.c_str(), bMode, nullptr, &sb), FMOD_OK);
        EXPECT_EQ(FMOD_API(FMOD_System_GetMasterChannelGroup)(s.system, &s.master), FMOD_OK);
        EXPECT_EQ(FMOD_API(FMOD_System_CreateChannelGroup)(s.system, "gA", &s.gA), FMOD_OK);
        EXPECT_EQ(FMOD_API(FMOD_System_CreateChannelGroup)(s.system, "P", &s.p), FMOD_OK);
        EXPECT_EQ(FMOD_API(FMOD_System_CreateChannelGroup)(s.system, "gB", &s.gB), FMOD_OK);
        EXPECT_EQ(FMOD_API(FMOD_ChannelGroup_AddGroup)(s.p, s.gA, 1, nullptr), FMOD_OK);
        EXPECT_EQ(FMOD_API(FMOD_System_PlaySound)(s.system, sa, s.gA, 1, &s.a), FMOD_OK);
        EXPECT_EQ(FMOD_API(FMOD_System_PlaySound)(s.system, sb, s.gB, 1, &s.b), FMOD_OK);
        EXPECT_EQ(FMOD_API(FMOD_Channel_SetPan)(s.a, -1), FMOD_OK);
        EXPECT_EQ(FMOD_API(FMOD_Channel_SetPan)(s.b, 1), FMOD_OK);
        play(s);
        EXPECT_EQ(FMOD_API(FMOD_System_Release)(s.system), FMOD_OK);
        return ReadWav(out);
    }
    // `a` on A (`aMode`) and a looping `b` on B, with `effect` where it
    // ends (`to`) from the start, or, `moving`, at `from` until it moves
    // there after `before` blocks; then `after` blocks.
    std::vector<float> MoveRendered(const std::string& a, FMOD_MODE aMode, const std::string& b,
                                    const EffectOf& effect, At from, At to, int before, int after, bool moving) {
        return Rendered(a, aMode, b, FMOD_LOOP_NORMAL, [&](Stage& s) {
            FMOD_DSP* dsp = s.Make(effect);
            ASSERT_EQ(s.Add(moving ? from : to, dsp), FMOD_OK);
            s.Play();
            s.Mix(before);
            if (moving) s.Move(from, to, dsp);
            s.Mix(after);
        });
    }
    // A mono file at 48 kHz.
    std::string File(const std::vector<float>& samples) {
        const fs::path in = TempDir() / ("layout_in_" + std::to_string(++FInputs) + ".wav");
        WriteWav(in, samples, 1);
        return in.string();
    }

    Fw::HMODULE FModule = 0;
    int FChannels = 32;
    int FRenders = 0, FInputs = 0;
};

// Effects moved to another chain and back, bypassed and restored, turned
// off and on, moved within their chain and back, in every update: the
// render is sample for sample the one with nothing changed, and it never
// climbs.
TEST_F(LibraryLayout, AChangeUndoneBeforeTheMixerRunsChangesNothing) {
    const EffectOf lowPass{"low-pass 2 kHz", 3, {{0, 2000.0f}}};
    const struct {
        const char* name;
        EffectOf effect;
        At at;
        std::function<void(Stage&, FMOD_DSP*, FMOD_DSP*)> undone;  // the effect, a low-pass after it on A
    } cases[] = {
        {"echo to gB and back", kEcho, At::A, [](Stage& s, FMOD_DSP* d, FMOD_DSP*) {
             s.Move(At::A, At::GB, d);
             s.Move(At::GB, At::A, d);
         }},
        {"echo to gA and back", kEcho, At::A, [](Stage& s, FMOD_DSP* d, FMOD_DSP*) {
             s.Move(At::A, At::GA, d);
             s.Move(At::GA, At::A, d);
         }},
        {"echo to B and back", kEcho, At::A, [](Stage& s, FMOD_DSP* d, FMOD_DSP*) {
             s.Move(At::A, At::B, d);
             s.Move(At::B, At::A, d);
         }},
        {"echo from gA to gB and back", kEcho, At::GA, [](Stage& s, FMOD_DSP* d, FMOD_DSP*) {
             s.Move(At::GA, At::GB, d);
             s.Move(At::GB, At::GA, d);
         }},
        {"reverb to gB and back", kReverb, At::A, [](Stage& s, FMOD_DSP* d, FMOD_DSP*) {
             s.Move(At::A, At::GB, d);
             s.Move(At::GB, At::A, d);
         }},
        {"echo bypassed and restored", kEcho, At::GA, [](Stage&, FMOD_DSP* d, FMOD_DSP*) {
             ASSERT_EQ(FMOD_API(FMOD_DSP_SetBypass)(d, 1), FMOD_OK);
             ASSERT_EQ(FMOD_API(FMOD_DSP_SetBypass)(d, 0), FMOD_OK);
         }},
        {"echo turned off and on", kEcho, At::A, [](Stage&, FMOD_DSP* d, FMOD_DSP*) {
             ASSERT_EQ(FMOD_API(FMOD_DSP_SetActive)(d, 0), FMOD_OK);
             ASSERT_EQ(FMOD_API(FMOD_DSP_SetActive)(d, 1), FMOD_OK);
         }},
        {"compressor after the low-pass and back", kCompressor, At::A, [](Stage& s, FMOD_DSP* d, FMOD_DSP*) {
             ASSERT_EQ(s.Remove(At::A, d), FMOD_OK);
             ASSERT_EQ(s.Add(At::A, d, 1), FMOD_OK);
             ASSERT_EQ(s.Remove(At::A, d), FMOD_OK);
             ASSERT_EQ(s.Add(At::A, d, 0), FMOD_OK);
         }},
        {"echo and low-pass swapped across groups and back, P paused and resumed", kEcho, At::A,
         [](Stage& s, FMOD_DSP* d, FMOD_DSP* other) {
             s.Move(At::A, At::P, d);
             s.Move(At::A, At::GB, other);
             ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_SetPaused)(s.p, 1), FMOD_OK);
             s.Move(At::GB, At::A, other);
             s.Move(At::P, At::A, d);
             ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_SetPaused)(s.p, 0), FMOD_OK);
         }},
    };
    constexpr int kBefore = 12, kChanging = 200, kAfter = 24;
    const std::string tone = File(PeakedTone(48000 * 3));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> renders[2];
        for (const bool changing : {false, true})
            renders[changing] = Rendered(tone, FMOD_LOOP_NORMAL, tone, FMOD_LOOP_NORMAL, [&](Stage& s) {
                FMOD_DSP* dsp = s.Make(c.effect);
                FMOD_DSP* after = s.Make(lowPass);
                ASSERT_EQ(s.Add(At::A, after), FMOD_OK);
                ASSERT_EQ(s.Add(c.at, dsp), FMOD_OK);
                s.Play();
                s.Mix(kBefore);
                for (int i = 0; i < kChanging; ++i) {
                    if (changing) c.undone(s, dsp, after);
                    s.Mix(1);
                }
                s.Mix(kAfter);
            });
        ASSERT_EQ(renders[0].size(), size_t(kBefore + kChanging + kAfter) * kBlock * 2);
        ASSERT_EQ(renders[1].size(), renders[0].size());
        size_t first = renders[0].size();
        for (size_t k = 0; k < renders[0].size() && first == renders[0].size(); ++k)
            if (renders[0][k] != renders[1][k]) first = k;
        EXPECT_EQ(first, renders[0].size()) << "differs from frame " << first / 2 << ", by "
                                            << (first < renders[0].size() ? renders[1][first] - renders[0][first] : 0);
    }
}

// Effects moved back and forth between two chains every 10 ms of the mix
// (two or three moves between two blocks): no block of either ear is
// louder by more than 1 dB than the louder of the same block with the
// effect kept in the one chain or in the other, nothing is NaN, and once
// the moves stop, the ears are within 1 dB of the render with the effect
// kept where it ended.
TEST_F(LibraryLayout, EffectsMovedBackAndForthNeverRunAway) {
    const EffectOf slowEcho{"echo 500 ms 80 %", 6, {{0, 500.0f}, {1, 80.0f}}};
    const struct {
        EffectOf effect;
        At one, other;
    } cases[] = {
        {kEcho, At::A, At::GB},   {kEcho, At::A, At::GA},   {kEcho, At::A, At::B},
        {kEcho, At::GA, At::GB},  {kEcho, At::A, At::P},    {slowEcho, At::A, At::GB},
        {kReverb, At::A, At::GB}, {kReverb, At::GA, At::A}, {kCompressor, At::GA, At::A},
    };
    constexpr int kBefore = 12, kMoves = 120, kAfter = 24, kBlocks = kBefore + kMoves + kAfter;
    const std::string tone = File(PeakedTone(48000 * 3));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.effect.name) + " between " + NameOf(c.one) + " and " + NameOf(c.other));
        auto render = [&](int moves, At at) {
            return Rendered(tone, FMOD_LOOP_NORMAL, tone, FMOD_LOOP_NORMAL, [&](Stage& s) {
                FMOD_DSP* dsp = s.Make(c.effect);
                ASSERT_EQ(s.Add(at, dsp), FMOD_OK);
                s.Play();
                s.Mix(kBefore);
                bool there = false;
                for (int b = 0; b < moves; ++b) {
                    // Moves every 480 frames: those that fall in this block.
                    const int count = int((size_t(b) + 1) * kBlock / 480 - size_t(b) * kBlock / 480);
                    for (int k = 0; k < count; ++k, there = !there)
                        s.Move(there ? c.other : c.one, there ? c.one : c.other, dsp);
                    s.Mix(1);
                }
                if (there) s.Move(c.other, c.one, dsp);
                s.Mix(kBlocks - kBefore - moves);
            });
        };
        const auto one = render(0, c.one), other = render(0, c.other), moved = render(kMoves, c.one);
        ASSERT_EQ(moved.size(), size_t(kBlocks) * kBlock * 2);
        ASSERT_EQ(one.size(), moved.size());
        ASSERT_EQ(other.size(), moved.size());
        for (const float v : moved) ASSERT_TRUE(std::isfinite(v));
        const double loud = std::pow(10.0, 1.0 / 20);
        for (int side = 0; side < 2; ++side) {
            int worst = -1;
            double most = 0;
            for (int b = kBefore; b < kBlocks; ++b) {
                const size_t from = size_t(b) * kBlock, to = from + kBlock;
                const double ratio = Peak(moved, side, from, to) /
                                     std::max<double>({Peak(one, side, from, to), Peak(other, side, from, to), 1e-6});
                if (ratio > most) {
                    most = ratio;
                    worst = b;
                }
            }
            EXPECT_LE(most, loud) << (side ? "right" : "left") << " ear, block " << worst << ": " << Db(most)
                                  << " dB above the louder layout";
            // The moves end with the effect where it started.
            const size_t end = size_t(kBlocks) * kBlock, from = end - 12 * kBlock;
            EXPECT_LE(MsOff(moved, one, side, from, end, 0, 1.0), 10) << (side ? "right" : "left") << " ear after";
        }
    }
}

// A group is paused while its effect sounds (on what a playing channel
// gives, or ringing after a one-shot ended), or its parent group is; or the
// calls around the pause change what stands still: an effect added to the
// paused chain or moved into it, A paused alone and resumed while its group
// is paused with an effect that is off, A moved from one paused group to
// another, A unmuted as its group pauses; or P, holding effects (one that
// changes nothing among them), paused and resumed while gA stays paused, or
// paused before gA and resumed while gA is. From 10 ms after the pause (from
// the pause where A was silent) until the resume every 10 ms of A's ear is
// below -90 dBFS, and resumed, A is
// heard; where the calls change nothing but the pause, it goes on where it
// stopped: 10 ms after the resume A's ear is within 1 dB of the render
// without the pause, shifted by the pause (from the end of its fade), in
// every 1 ms but ten.
TEST_F(LibraryLayout, APausedGroupStandsStillWithItsEffectsAndGoesOnWhenResumed) {
    using Calls = std::function<void(Stage&, FMOD_DSP*)>;
    auto pauses = [](std::initializer_list<At> groups, FMOD_BOOL paused) -> Calls {
        std::vector<At> list(groups);
        return [list, paused](Stage& s, FMOD_DSP*) {
            for (const At g : list) ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_SetPaused)(s.Group(g), paused), FMOD_OK);
        };
    };
    auto then = [](Calls first, Calls second) -> Calls {
        return [first, second](Stage& s, FMOD_DSP* d) {
            first(s, d);
            second(s, d);
        };
    };
    auto adds = [](At at) -> Calls { return [at](Stage& s, FMOD_DSP* d) { ASSERT_EQ(s.Add(at, d), FMOD_OK); }; };
    auto moves = [](At from, At to) -> Calls { return [from, to](Stage& s, FMOD_DSP* d) { s.Move(from, to, d); }; };
    auto channelPaused = [](FMOD_BOOL paused) -> Calls {
        return [paused](Stage& s, FMOD_DSP*) { ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(s.a, paused), FMOD_OK); };
    };
    const Calls bypassed = [](Stage&, FMOD_DSP* d) { ASSERT_EQ(FMOD_API(FMOD_DSP_SetBypass)(d, 1), FMOD_OK); };
    const Calls inactive = [](Stage&, FMOD_DSP* d) { ASSERT_EQ(FMOD_API(FMOD_DSP_SetActive)(d, 0), FMOD_OK); };
    const Calls muted = [](Stage& s, FMOD_DSP*) { ASSERT_EQ(FMOD_API(FMOD_Channel_SetMute)(s.a, 1), FMOD_OK); };
    const Calls unmuted = [](Stage& s, FMOD_DSP*) { ASSERT_EQ(FMOD_API(FMOD_Channel_SetMute)(s.a, 0), FMOD_OK); };
    const Calls toGB = [](Stage& s, FMOD_DSP*) {
        ASSERT_EQ(FMOD_API(FMOD_Channel_SetChannelGroup)(s.a, s.gB), FMOD_OK);
    };
    const Calls groupMuted = [](Stage& s, FMOD_DSP*) {
        ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_SetMute)(s.gA, 1), FMOD_OK);
    };
    const Calls groupUnmuted = [](Stage& s, FMOD_DSP*) {
        ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_SetMute)(s.gA, 0), FMOD_OK);
    };
    // A second effect, made in the update that pauses P and added to P's
    // chain, then taken out of it or moved on (to gB, across, or down to gA).
    struct Second {
        FMOD_DSP* dsp = nullptr;
    };
    auto addsToP = [](std::shared_ptr<Second> second, EffectOf effect) -> Calls {
        return [second, effect](Stage& s, FMOD_DSP*) {
            second->dsp = s.Make(effect);
            ASSERT_EQ(s.Add(At::P, second->dsp), FMOD_OK);
        };
    };
    auto takesFromP = [](std::shared_ptr<Second> second, std::optional<At> to) -> Calls {
        return [second, to](Stage& s, FMOD_DSP*) {
            if (to) s.Move(At::P, *to, second->dsp);
            else ASSERT_EQ(s.Remove(At::P, second->dsp), FMOD_OK);
        };
    };
    auto second = [] { return std::make_shared<Second>(); };
    const auto s1 = second(), s2 = second(), s3 = second(), s4 = second(), s5 = second(), s6 = second(),
               s7 = second(), s8 = second();
    const EffectOf fader{"fader -6 dB", 7, {{0, -6.0f}}};
    const EffectOf faderAtZero{"fader at 0 dB", 7, {}};
    const EffectOf lowPass{"low-pass 1 kHz", 3, {{0, 1000.0f}}};
    const struct {
        const char* name;
        EffectOf effect;
        std::optional<At> at;  // where the effect is from the start (none: nowhere)
        bool oneShot;          // A plays a 335 ms tone, ended before the pause
        Calls lead;            // calls 4 updates before the pause (or none)
        Calls pause, during;   // the update of the pause, and calls in the pause (or none)
        int duringAt;          // updates into the pause
        Calls resume;
        bool same;  // the calls change nothing but the pause
        int silentFrom = 10;  // ms after the pause
        Calls later = {};     // calls later in the pause (or none)
        int laterAt = 0;      // updates into the pause
    } cases[] = {
        {"gA's echo, A playing", kEcho, At::GA, false, {}, pauses({At::GA}, 1), {}, 0, pauses({At::GA}, 0), true},
        {"gA's reverb, A playing", kReverb, At::GA, false, {}, pauses({At::GA}, 1), {}, 0, pauses({At::GA}, 0), true},
        {"gA's echo ringing after A ended", kEcho, At::GA, true, {}, pauses({At::GA}, 1), {}, 0, pauses({At::GA}, 0),
         true},
        {"gA's reverb ringing after A ended", kReverb, At::GA, true, {}, pauses({At::GA}, 1), {}, 0,
         pauses({At::GA}, 0), true},
        {"P paused, gA's echo, A playing", kEcho, At::GA, false, {}, pauses({At::P}, 1), {}, 0, pauses({At::P}, 0),
         true},
        {"P paused, gA's echo ringing after A ended", kEcho, At::GA, true, {}, pauses({At::P}, 1), {}, 0,
         pauses({At::P}, 0), true},
        {"an echo added to paused gA", kEcho, {}, false, {}, pauses({At::GA}, 1), adds(At::GA), 4,
         pauses({At::GA}, 0), false},
        {"an echo added to gA, P paused", kEcho, {}, false, {}, pauses({At::P}, 1), adds(At::GA), 4,
         pauses({At::P}, 0), false},
        {"an echo moved from paused P to gA", kEcho, At::P, false, {}, pauses({At::P}, 1), moves(At::P, At::GA), 4,
         pauses({At::P}, 0), false},
        {"an echo moved from A to paused gA", kEcho, At::A, false, {}, pauses({At::GA}, 1), moves(At::A, At::GA), 4,
         pauses({At::GA}, 0), false},
        {"a reverb added to paused gA", kReverb, {}, false, {}, pauses({At::GA}, 1), adds(At::GA), 4,
         pauses({At::GA}, 0), false},
        {"a compressor added to paused gA", kCompressor, {}, false, {}, pauses({At::GA}, 1), adds(At::GA), 4,
         pauses({At::GA}, 0), false},
        {"a fader at -6 dB added to paused gA", fader, {}, false, {}, pauses({At::GA}, 1), adds(At::GA), 4,
         pauses({At::GA}, 0), false},
        {"A paused, gA paused with its echo bypassed, A resumed", kEcho, At::GA, false,
         then(bypassed, channelPaused(1)), pauses({At::GA}, 1), channelPaused(0), 4, pauses({At::GA}, 0), false},
        {"A paused, gA paused with P's echo off, A resumed", kEcho, At::P, false, then(inactive, channelPaused(1)),
         pauses({At::GA}, 1), channelPaused(0), 4, pauses({At::GA}, 0), false},
        {"A paused, gA paused with P's echo bypassed, A resumed", kEcho, At::P, false,
         then(bypassed, channelPaused(1)), pauses({At::GA}, 1), channelPaused(0), 4, pauses({At::GA}, 0), false},
        {"A paused, gA paused with its echo off, A resumed", kEcho, At::GA, false, then(inactive, channelPaused(1)),
         pauses({At::GA}, 1), channelPaused(0), 4, pauses({At::GA}, 0), false},
        {"A moved from paused gA to paused gB", kEcho, At::GA, false, {}, pauses({At::GA, At::GB}, 1), toGB, 1,
         pauses({At::GA, At::GB}, 0), false},
        // What A gave as gA paused was silence: its fade out is too.
        {"A unmuted as gA pauses", kEcho, {}, false, muted, then(unmuted, pauses({At::GA}, 1)), {}, 0,
         pauses({At::GA}, 0), false, 0},
        {"A unmuted as P pauses", kEcho, {}, false, muted, then(unmuted, pauses({At::P}, 1)), {}, 0,
         pauses({At::P}, 0), false, 0},
        {"A unmuted as P pauses, gA's compressor", kCompressor, At::GA, false, muted,
         then(unmuted, pauses({At::P}, 1)), {}, 0, pauses({At::P}, 0), false, 0},
        {"gA unmuted as it pauses", kEcho, {}, false, groupMuted, then(groupUnmuted, pauses({At::GA}, 1)), {}, 0,
         pauses({At::GA}, 0), false, 0},
        {"gA unmuted as P pauses, gA's compressor", kCompressor, At::GA, false, groupMuted,
         then(groupUnmuted, pauses({At::P}, 1)), {}, 0, pauses({At::P}, 0), false, 0},
        {"gA unmuted as it pauses, its compressor", kCompressor, At::GA, false, groupMuted,
         then(groupUnmuted, pauses({At::GA}, 1)), {}, 0, pauses({At::GA}, 0), false, 0},
        // An effect added to P as it pauses and gone from it in the next
        // update, while gA has an effect of its own.
        {"a reverb added to P as it pauses and removed, gA's compressor", kCompressor, At::GA, false, {},
         then(pauses({At::P}, 1), addsToP(s1, kReverb)), takesFromP(s1, {}), 1, pauses({At::P}, 0), false},
        {"a compressor added to P as it pauses and removed, gA's echo", kEcho, At::GA, false, {},
         then(pauses({At::P}, 1), addsToP(s2, kCompressor)), takesFromP(s2, {}), 1, pauses({At::P}, 0), false},
        {"an echo added to P as it pauses and moved to gB, gA's echo off", kEcho, At::GA, false, inactive,
         then(pauses({At::P}, 1), addsToP(s3, kEcho)), takesFromP(s3, At::GB), 1, pauses({At::P}, 0), false},
        {"a reverb added to P as it pauses and moved to gA, gA's compressor", kCompressor, At::GA, false, {},
         then(pauses({At::P}, 1), addsToP(s4, kReverb)), takesFromP(s4, At::GA), 1, pauses({At::P}, 0), false},
        {"a compressor added to P as it pauses and moved to B, gA's reverb", kReverb, At::GA, false, {},
         then(pauses({At::P}, 1), addsToP(s5, kCompressor)), takesFromP(s5, At::B), 1, pauses({At::P}, 0), false},
        // P, holding an effect that changes nothing (or one more beside
        // gA's), paused and resumed while gA stays paused, or paused before
        // gA and resumed while gA is: A stays still with gA.
        {"P's fader at 0 dB paused and resumed, gA paused", faderAtZero, At::P, false, {}, pauses({At::GA}, 1),
         pauses({At::P}, 1), 4, pauses({At::GA}, 0), true, 10, pauses({At::P}, 0), 12},
        {"P's bypassed low-pass paused and resumed, gA paused", lowPass, At::P, false, bypassed,
         pauses({At::GA}, 1), pauses({At::P}, 1), 4, pauses({At::GA}, 0), true, 10, pauses({At::P}, 0), 12},
        {"P's fader at 0 dB paused and resumed, gA's echo paused", kEcho, At::GA, false, addsToP(s6, faderAtZero),
         pauses({At::GA}, 1), pauses({At::P}, 1), 4, pauses({At::GA}, 0), true, 10, pauses({At::P}, 0), 12},
        {"P's fader at 0 dB paused and resumed, gA's compressor paused", kCompressor, At::GA, false,
         addsToP(s7, faderAtZero), pauses({At::GA}, 1), pauses({At::P}, 1), 4, pauses({At::GA}, 0), true, 10,
         pauses({At::P}, 0), 12},
        {"P's fader at 0 dB paused, gA paused, P resumed", faderAtZero, At::P, false, {}, pauses({At::P}, 1),
         pauses({At::GA}, 1), 4, pauses({At::GA}, 0), true, 10, pauses({At::P}, 0), 12},
        {"P's fader at 0 dB paused, gA's echo paused, P resumed", kEcho, At::GA, false, addsToP(s8, faderAtZero),
         pauses({At::P}, 1), pauses({At::GA}, 1), 4, pauses({At::GA}, 0), true, 10, pauses({At::P}, 0), 12},
    };
    constexpr int kPause = 20, kPaused = 20, kAfter = 40;
    const std::string tone = File(PeakedTone(48000 * 3));
    const std::string shortTone = File(PeakedTone(Frames(335)));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto render = [&](bool pausing) {
            return Rendered(c.oneShot ? shortTone : tone, c.oneShot ? FMOD_DEFAULT : FMOD_LOOP_NORMAL, tone,
                            FMOD_LOOP_NORMAL, [&](Stage& s) {
                                FMOD_DSP* dsp = s.Make(c.effect);
                                if (c.at) {
                                    ASSERT_EQ(s.Add(*c.at, dsp), FMOD_OK);
                                }
                                s.Play();
                                auto call = [&](const Calls& calls) {
                                    if (calls) calls(s, dsp);
                                };
                                if (c.lead) {
                                    s.Mix(kPause - 4);
                                    call(c.lead);
                                    s.Mix(4);
                                } else {
                                    s.Mix(kPause);
                                }
                                if (pausing) call(c.pause);
                                s.Mix(c.duringAt);
                                if (pausing) call(c.during);
                                if (c.later) {
                                    s.Mix(c.laterAt - c.duringAt);
                                    if (pausing) call(c.later);
                                    s.Mix(kPaused - c.laterAt);
                                } else {
                                    s.Mix(kPaused - c.duringAt);
                                }
                                if (pausing) call(c.resume);
                                s.Mix(kAfter);
                            });
        };
        const auto paused = render(true);
        const size_t at = size_t(kPause) * kBlock, resumed = at + size_t(kPaused) * kBlock;
        ASSERT_EQ(paused.size(), resumed * 2 + size_t(kAfter) * kBlock * 2);
        size_t loudest = 0;
        float most = 0;
        for (size_t from = at + Frames(c.silentFrom); from + Frames(10) <= resumed; from += Frames(10))
            if (const float peak = Peak(paused, 0, from, from + Frames(10)); peak > most) {
                most = peak;
                loudest = from;
            }
        EXPECT_LT(Db(most), -90) << "while paused, " << (double(loudest) - double(at)) / 48.0
                                 << " ms after the pause";
        EXPECT_GT(Rms(paused, 0, resumed + Frames(20), resumed + Frames(120)), 0.003) << "heard after the resume";
        if (!c.same) continue;
        const auto still = render(false);
        // It stopped where its fade ended.
        const size_t shift = resumed - at - Frames(5);
        EXPECT_LE(MsOff(paused, still, 0, resumed + Frames(10), resumed + size_t(kAfter) * kBlock, shift, 1.0), 10)
            << "after the resume";
        EXPECT_GT(Rms(still, 0, resumed - shift, resumed - shift + Frames(100)), 0.003) << "heard where it stopped";
    }
}

// A is standing still with gA, paused with its echo: moved to gB, or gA
// released, A fades in where it goes, no step harder than half again its
// steady one; stopped or paused itself, A is not heard (when gA resumes,
// its echo goes on from where it stopped, fading in); and gA resumed, A
// goes on with it.
TEST_F(LibraryLayout, AChannelStandingStillWithItsGroupLeavesItQuietly) {
    enum class Then { MovedAway, GroupReleased, Stopped, PausedItself, Resumed };
    const struct {
        const char* name;
        Then then;
        bool heard;  // A is heard after
    } cases[] = {
        {"moved to gB", Then::MovedAway, true},          {"gA released", Then::GroupReleased, true},
        {"stopped", Then::Stopped, false},               {"paused itself", Then::PausedItself, false},
        {"gA resumed", Then::Resumed, true},
    };
    const std::string tone = File(PeakedTone(48000 * 3));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = Rendered(tone, FMOD_LOOP_NORMAL, tone, FMOD_LOOP_NORMAL, [&](Stage& s) {
            FMOD_DSP* dsp = s.Make(kEcho);
            ASSERT_EQ(s.Add(At::GA, dsp), FMOD_OK);
            ASSERT_EQ(FMOD_API(FMOD_Channel_SetVolume)(s.b, 0), FMOD_OK);
            s.Play();
            s.Mix(24);
            ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_SetPaused)(s.gA, 1), FMOD_OK);
            s.Mix(6);
            switch (c.then) {
                case Then::MovedAway: ASSERT_EQ(FMOD_API(FMOD_Channel_SetChannelGroup)(s.a, s.gB), FMOD_OK); break;
                case Then::GroupReleased: ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_Release)(s.gA), FMOD_OK); break;
                case Then::Stopped: ASSERT_EQ(FMOD_API(FMOD_Channel_Stop)(s.a), FMOD_OK); break;
                case Then::PausedItself: ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(s.a, 1), FMOD_OK); break;
                case Then::Resumed: ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_SetPaused)(s.gA, 0), FMOD_OK); break;
            }
            s.Mix(2);
            if (c.then == Then::Stopped || c.then == Then::PausedItself) {
                ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_SetPaused)(s.gA, 0), FMOD_OK);
            }
            s.Mix(10);
        });
        const size_t at = 30 * kBlock;
        EXPECT_LT(Peak(out, 0, at - kBlock, at), 1e-3f) << "standing still";
        const std::vector<float> ear = Ear(out, 0);
        if (c.heard) {
            EXPECT_LE(ChangeStep(ear, at - 64, at + Frames(10), kBlock), 1.5);
            EXPECT_GT(Rms(out, 0, at + kBlock, at + 2 * kBlock), 0.3) << "heard after";
        } else {
            EXPECT_LT(Peak(out, 0, at, at + 2 * kBlock), 1e-3f) << "not heard";
            const size_t resumed = at + 2 * kBlock;
            EXPECT_LE(ChangeStep(ear, resumed - 64, resumed + Frames(10), kBlock), 1.5) << "gA resumed";
            EXPECT_LT(Rms(out, 0, resumed + 9 * kBlock, resumed + 10 * kBlock),
                      0.5 * Rms(out, 0, resumed + kBlock, resumed + 2 * kBlock))
                << "its echo dies away";
        }
    }
}

// An effect moves in one update along A's signal path (between A, gA and P)
// or across to B's (gB, B) while both play: each is rendered against the
// render with the effect where it ends from the start. Through the change
// neither ear steps harder than half again the louder of its steady steps
// around it; from 10 ms after it, each ear is within 1 dB of the reference
// in every 1 ms but ten: the side the effect left is heard without it, the
// side it went to with it as if it had been there all along, its tails and
// repeats included.
TEST_F(LibraryLayout, AMovedEffectIsHeardWhereItGoesAsIfItHadBeenThere) {
    const EffectOf slowEcho{"echo 500 ms 80 %", 6, {{0, 500.0f}, {1, 80.0f}}};
    const EffectOf pitch{"pitch shift 1.5", 13, {{0, 1.5f}}};
    const EffectOf delay{"delay 5 ms", 21, {{0, 5.0f}, {1, 5.0f}}};
    const struct {
        EffectOf effect;
        At from, to;
    } cases[] = {
        {kEcho, At::A, At::GA},      {kEcho, At::GA, At::P},      {kEcho, At::P, At::GA},
        {kEcho, At::GA, At::A},      {kEcho, At::A, At::P},       {kEcho, At::A, At::GB},
        {kEcho, At::GA, At::GB},     {kEcho, At::A, At::B},       {slowEcho, At::A, At::GA},
        {slowEcho, At::A, At::GB},   {kReverb, At::A, At::GA},    {kReverb, At::GA, At::GB},
        {kCompressor, At::GA, At::A}, {kCompressor, At::A, At::GB}, {pitch, At::A, At::GA},
        {pitch, At::GA, At::GB},     {delay, At::GA, At::A},      {kNormalize, At::A, At::GB},
    };
    constexpr int kBefore = 24, kAfter = 72;
    const std::string tone = File(PeakedTone(48000 * 3));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.effect.name) + " from " + NameOf(c.from) + " to " + NameOf(c.to));
        auto render = [&](bool moving) {
            return MoveRendered(tone, FMOD_LOOP_NORMAL, tone, c.effect, c.from, c.to, kBefore, kAfter, moving);
        };
        const auto ref = render(false), out = render(true);
        ASSERT_EQ(out.size(), size_t(kBefore + kAfter) * kBlock * 2);
        const size_t at = size_t(kBefore) * kBlock, end = at + size_t(kAfter) * kBlock;
        for (int side = 0; side < 2; ++side) {
            SCOPED_TRACE(side ? "right ear" : "left ear");
            EXPECT_LE(ChangeStep(Ear(out, side), at - 64, at + Frames(10), kBlock), 1.5) << "step";
            EXPECT_LE(MsOff(out, ref, side, at + Frames(10), end, 0, 1.0), 10) << "after the change";
        }
    }
}

// An effect moves between A's chain and gA's 15 ms before A's one-shot
// ends, against the render with it where it ends from the start: the end
// of the sound (from 5 ms after the move) and what the effect gives after
// it (gA ringing out) are within 1 dB of the reference, in every 1 ms but
// ten over the sound's last 10 ms and the next 500 ms.
TEST_F(LibraryLayout, AnEffectMovedAsASoundEndsKeepsItsEnd) {
    const struct {
        EffectOf effect;
        At from, to;
    } cases[] = {
        {kCompressor, At::GA, At::A}, {kEcho, At::GA, At::A},  {kNormalize, At::GA, At::A},
        {kReverb, At::GA, At::A},     {kEcho, At::A, At::GA},  {kReverb, At::A, At::GA},
        {kCompressor, At::A, At::GA},
    };
    constexpr int kBefore = 24, kAfter = 40;
    // The sound ends 15 ms into the block after the move.
    const std::string once = File(PeakedTone(kBefore * kBlock + int(Frames(15))));
    const std::string tone = File(PeakedTone(48000 * 3));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.effect.name) + " from " + NameOf(c.from) + " to " + NameOf(c.to));
        auto render = [&](bool moving) {
            return MoveRendered(once, FMOD_DEFAULT, tone, c.effect, c.from, c.to, kBefore, kAfter, moving);
        };
        const auto ref = render(false), out = render(true);
        const size_t at = size_t(kBefore) * kBlock;
        EXPECT_LE(MsOff(out, ref, 0, at + Frames(5), at + Frames(515), 0, 1.0), 10);
        EXPECT_NEAR(Db(Rms(out, 0, at + Frames(5), at + Frames(15)) / Rms(ref, 0, at + Frames(5), at + Frames(15))),
                    0.0, 1.0)
            << "the sound's last 10 ms";
    }
}

// A group's echo after its last channel's one-shot ends: every repeat is
// heard, as it is with the group kept fed (by a channel playing silence),
// the repeats 2 s and 3 s after the sound within 1 dB. An echo of 5 s
// moved from A to gA keeps its first repeat (5.02 to 5.3 s) within 1 dB of
// the render with it on gA from the start.
TEST_F(LibraryLayout, AGroupsEchoKeepsEveryRepeat) {
    const std::string once = File(PeakedTone(int(Frames(335))));
    const std::string silence = File(std::vector<float>(4800, 0.0f));
    const EffectOf longEcho{"echo 1000 ms 90 %", 6, {{0, 1000.0f}, {1, 90.0f}}};
    std::vector<float> renders[2];
    for (const bool fed : {false, true})
        renders[fed] = Rendered(once, FMOD_DEFAULT, silence, FMOD_LOOP_NORMAL, [&](Stage& s) {
            FMOD_DSP* dsp = s.Make(longEcho);
            ASSERT_EQ(s.Add(At::GA, dsp), FMOD_OK);
            if (fed) {
                ASSERT_EQ(FMOD_API(FMOD_Channel_SetChannelGroup)(s.b, s.gA), FMOD_OK);
            }
            s.Play();
            s.Mix(int(Frames(4500) / kBlock));
        });
    const auto& out = renders[0];
    const auto& ref = renders[1];
    for (int k = 1; k <= 4; ++k) {
        const size_t from = Frames(1000.0 * k + 20), to = Frames(1000.0 * k + 300);
        EXPECT_GT(Db(Rms(out, 0, from, to)), -100) << "repeat " << k;
        if (k >= 2 && k <= 3) {
            EXPECT_NEAR(Db(Rms(out, 0, from, to) / Rms(ref, 0, from, to)), 0.0, 1.0) << "repeat " << k;
        }
    }
    const std::string tone = File(PeakedTone(48000 * 3));
    const EffectOf slowEcho{"echo 5 s", 6, {{0, 5000.0f}}};
    for (const bool moving : {false, true})
        renders[moving] = Rendered(tone, FMOD_LOOP_NORMAL, silence, FMOD_LOOP_NORMAL, [&](Stage& s) {
            FMOD_DSP* dsp = s.Make(slowEcho);
            ASSERT_EQ(s.Add(moving ? At::A : At::GA, dsp), FMOD_OK);
            s.Play();
            s.Mix(12);
            if (moving) s.Move(At::A, At::GA, dsp);
            s.Mix(int(Frames(5400) / kBlock) - 12);
        });
    EXPECT_NEAR(Db(Rms(renders[1], 0, Frames(5020), Frames(5300)) / Rms(renders[0], 0, Frames(5020), Frames(5300))),
                0.0, 1.0)
        << "the first repeat of an echo of 5 s moved from A to gA";
}

// Effects moved from gA, standing still with its pause, up to P: each goes
// on in P as if it had been given silence all the while gA stood still.
// A one-shot ends before gA pauses (B, playing silence, keeps gA fed), so
// the effect runs on silence either way: against the render with gA never
// paused (the effect running on in gA and moved at the same update), A's ear matches from 10 ms after the move
// within -60 dB of the reference's loudest, however long gA stood (an echo
// of 5 s at 95 % still sounds its repeats after 12 s).
TEST_F(LibraryLayout, EffectsCarriedFromAGroupThatStoodStillHoldWhatItsSilenceLeft) {
    const std::string once = File(PeakedTone(int(Frames(300))));
    const std::string silence = File(std::vector<float>(4800, 0.0f));
    const std::string tone = File(PeakedTone(48000 * 3));
    const EffectOf longEcho{"echo 5 s 95 %", 6, {{0, 5000.0f}, {1, 95.0f}}};
    const EffectOf echo{"echo 1 s 50 %", 6, {{0, 1000.0f}, {1, 50.0f}}};
    const EffectOf delay{"delay 3 s", 21, {{0, 3000.0f}, {1, 3000.0f}, {16, 4000.0f}}};
    {
        // Echoes whose silence turns their line by less and by more than
        // half a delay, and one whose delay shortens while it still reads
        // what the silence left.
        const struct {
            EffectOf effect;
            int stood;               // blocks gA stands still
            float laterDelay = 0;    // the delay set 4 blocks after the move, in ms
        } cases[] = {{longEcho, 563}, {echo, 118}, {echo, 7}, {echo, 30}, {echo, 70}, {echo, 118, 700.0f}, {delay, 61}};
        constexpr int kBefore = 24, kAfter = 282;  // 0.5 s, 6 s
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.effect.name) + ", gA still for " + std::to_string(c.stood) + " blocks" +
                         (c.laterDelay > 0 ? ", then " + std::to_string(int(c.laterDelay)) + " ms" : ""));
            auto render = [&](bool pausing) {
                return Rendered(once, FMOD_DEFAULT, silence, FMOD_LOOP_NORMAL, [&](Stage& s) {
                    FMOD_DSP* dsp = s.Make(c.effect);
                    ASSERT_EQ(s.Add(At::GA, dsp), FMOD_OK);
                    ASSERT_EQ(FMOD_API(FMOD_Channel_SetChannelGroup)(s.b, s.gA), FMOD_OK);
                    s.Play();
                    s.Mix(kBefore);
                    if (pausing) {
                        ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_SetPaused)(s.gA, 1), FMOD_OK);
                    }
                    s.Mix(c.stood);
                    s.Move(At::GA, At::P, dsp);
                    s.Mix(2);
                    if (pausing) {
                        ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_SetPaused)(s.gA, 0), FMOD_OK);
                    }
                    if (c.laterDelay > 0) {
                        s.Mix(2);
                        ASSERT_EQ(FMOD_API(FMOD_DSP_SetParameterFloat)(dsp, 0, c.laterDelay), FMOD_OK);
                        s.Mix(kAfter - 4);
                    } else {
                        s.Mix(kAfter - 2);
                    }
                });
            };
            const auto ref = render(false), out = render(true);
            ASSERT_EQ(out.size(), ref.size());
            const size_t moved = size_t(kBefore + c.stood) * kBlock;
            const float loudest = Peak(ref, 0, moved, ref.size() / 2);
            ASSERT_GT(loudest, 0.01f) << "the effect rings after the move";
            float worst = 0;
            size_t where = 0;
            for (size_t i = moved + Frames(10); i < ref.size() / 2; ++i)
                if (const float off = std::fabs(out[2 * i] - ref[2 * i]); off > worst) {
                    worst = off;
                    where = i;
                }
            EXPECT_LT(Db(worst / loudest), -60) << "at " << double(where - moved) / 48.0 << " ms after the move";
        }
    }
}

// N groups (4, 8, 16), each fed by a channel playing noise, are given an
// echo of 1 s at 80 % each in one update after 3 s: every one of them is
// filled from what its group was given, however many there are. Each
// echo's output, metered block by block, is within 1 dB of the same echo's
// in the render with the echoes there from the start, in every 100 ms from
// 1 s after the add (the last group's echo taken out two blocks after the
// add and put back in the next block). Two groups whose channels play from
// the file's start, from 100 ms into it (fading in) or a looping noise, one
// an ear each: from the block after the later echo joins, each ear is the
// reference's sample for sample.
TEST_F(LibraryLayout, EchoesAddedToManyGroupsInOneUpdateAreEachFilled) {
    // Noise that plays once (before it, the channels' past is silence).
    std::vector<float> noise(48000 * 9);
    std::mt19937 random(9);
    std::uniform_real_distribution<float> uniform(-0.3f, 0.3f);
    for (float& x : noise) x = uniform(random);
    const std::string played = File(noise);
    const EffectOf echo{"echo 1 s 80 %", 6, {{0, 1000.0f}, {1, 80.0f}}};
    constexpr int kAdd = 141, kAfter = 235;  // 3 s, 5 s
    for (const int groups : {4, 8, 16}) {
        SCOPED_TRACE(std::to_string(groups) + " groups");
        // Per group, the power its echo gave in each block after the add.
        auto render = [&](bool adding) {
            std::vector<std::vector<double>> power(static_cast<size_t>(groups));
            Rendered(played, FMOD_DEFAULT, played, FMOD_DEFAULT, [&](Stage& s) {
                FMOD_SOUND* sound = nullptr;
                ASSERT_EQ(FMOD_API(FMOD_System_CreateSound)(s.system, played.c_str(), FMOD_DEFAULT, nullptr, &sound),
                          FMOD_OK);
                std::vector<FMOD_CHANNELGROUP*> made(static_cast<size_t>(groups));
                std::vector<FMOD_DSP*> echoes(static_cast<size_t>(groups));
                for (int k = 0; k < groups; ++k) {
                    ASSERT_EQ(FMOD_API(FMOD_System_CreateChannelGroup)(s.system, "fed", &made[size_t(k)]), FMOD_OK);
                    FMOD_CHANNEL* channel = nullptr;
                    ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(s.system, sound, made[size_t(k)], 0, &channel), FMOD_OK);
                    echoes[size_t(k)] = s.Make(echo);
                    ASSERT_EQ(FMOD_API(FMOD_DSP_SetMeteringEnabled)(echoes[size_t(k)], 0, 1), FMOD_OK);
                    if (!adding) {
                        ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_AddDSP)(made[size_t(k)], 0, echoes[size_t(k)]), FMOD_OK);
                    }
                }
                s.Mix(kAdd);
                if (adding)
                    for (int k = 0; k < groups; ++k) {
                        ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_AddDSP)(made[size_t(k)], 0, echoes[size_t(k)]), FMOD_OK);
                    }
                for (int b = 0; b < kAfter; ++b) {
                    if (b == 2) {
                        // Taken out while it may wait for its fill, and
                        // put back: it is filled anew.
                        FMOD_CHANNELGROUP* last = made[size_t(groups - 1)];
                        if (adding) {
                            ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_RemoveDSP)(last, echoes[size_t(groups - 1)]), FMOD_OK);
                        }
                        s.Mix(1);
                        if (adding) {
                            ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_AddDSP)(last, 0, echoes[size_t(groups - 1)]), FMOD_OK);
                        }
                    }
                    s.Mix(1);
                    for (int k = 0; k < groups; ++k) {
                        FMOD_DSP_METERING_INFO out{};
                        ASSERT_EQ(FMOD_API(FMOD_DSP_GetMeteringInfo)(echoes[size_t(k)], nullptr, &out), FMOD_OK);
                        power[size_t(k)].push_back(double(out.rmslevel[0]) * out.rmslevel[0]);
                    }
                }
            });
            return power;
        };
        const auto ref = render(false), out = render(true);
        for (int k = 0; k < groups; ++k) {
            ASSERT_EQ(out[size_t(k)].size(), size_t(kAfter));
            double worst = 0;
            int where = 0;
            for (int b = 47; b + 5 <= kAfter; b += 5) {
                double o = 0, r = 0;
                for (int i = b; i < b + 5; ++i) o += out[size_t(k)][size_t(i)], r += ref[size_t(k)][size_t(i)];
                const double off = std::fabs(10 * std::log10(std::max(o, 1e-20) / std::max(r, 1e-20)));
                if (off > worst) worst = off, where = b;
            }
            EXPECT_LE(worst, 1.0) << "group " << k << ", " << where * kBlock / 48 << " ms after the add";
        }
    }
    {
        // Two groups, one an ear each, their channels started at the
        // file's start, from 100 ms into it (fading in) or looping a 2 s
        // noise: the second echo's fill is put off for the block's budget
        // and joins a block later. From the block after that, each ear is
        // the reference's sample for sample, every repeat included (what
        // each line took in from the channels' starts as they played).
        std::vector<float> stereo(2 * 96000);
        for (float& x : stereo) x = uniform(random);
        const fs::path loopPath = TempDir() / "layout_looped_noise.wav";
        WriteWav(loopPath, stereo, 2);
        const std::string looped = loopPath.string();
        const struct {
            const char* name;
            const std::string* file;
            FMOD_MODE mode;
            unsigned from;  // frames into the file
        } cases[] = {{"from the start", &played, FMOD_DEFAULT, 0},
                     {"from 100 ms in", &played, FMOD_DEFAULT, 4800},
                     {"looping", &looped, FMOD_LOOP_NORMAL, 0}};
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string("two groups' channels ") + c.name);
            auto render = [&](bool adding) {
                return Rendered(played, FMOD_DEFAULT, played, FMOD_DEFAULT, [&](Stage& s) {
                    FMOD_SOUND* sound = nullptr;
                    ASSERT_EQ(FMOD_API(FMOD_System_CreateSound)(s.system, c.file->c_str(), c.mode, nullptr, &sound),
                              FMOD_OK);
                    FMOD_CHANNELGROUP* made[2] = {};
                    FMOD_DSP* echoes[2] = {};
                    for (int k = 0; k < 2; ++k) {
                        ASSERT_EQ(FMOD_API(FMOD_System_CreateChannelGroup)(s.system, "fed", &made[k]), FMOD_OK);
                        FMOD_CHANNEL* channel = nullptr;
                        ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(s.system, sound, made[k], 1, &channel), FMOD_OK);
                        ASSERT_EQ(FMOD_API(FMOD_Channel_SetPan)(channel, k ? 1.0f : -1.0f), FMOD_OK);
                        ASSERT_EQ(FMOD_API(FMOD_Channel_SetPosition)(channel, c.from, FMOD_TIMEUNIT_PCM), FMOD_OK);
                        ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(channel, 0), FMOD_OK);
                        echoes[k] = s.Make(echo);
                        if (!adding) {
                            ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_AddDSP)(made[k], 0, echoes[k]), FMOD_OK);
                        }
                    }
                    s.Mix(kAdd);
                    if (adding)
                        for (int k = 0; k < 2; ++k) {
                            ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_AddDSP)(made[k], 0, echoes[k]), FMOD_OK);
                        }
                    s.Mix(kAfter);
                });
            };
            const auto ref = render(false), out = render(true);
            ASSERT_EQ(out.size(), ref.size());
            ASSERT_EQ(out.size(), size_t(kAdd + kAfter) * kBlock * 2);
            for (int side = 0; side < 2; ++side) {
                float worst = 0;
                size_t where = 0;
                for (size_t i = size_t(kAdd + 2) * kBlock; i < out.size() / 2; ++i)
                    if (const float off = std::fabs(out[2 * i + size_t(side)] - ref[2 * i + size_t(side)]); off > worst) {
                        worst = off;
                        where = i;
                    }
                EXPECT_LE(worst, 1e-3f) << (side ? "right" : "left") << " ear, "
                                        << double(where - size_t(kAdd) * kBlock) / 48.0 << " ms after the add";
            }
        }
    }
}

// An effect moved along its signal path or across takes what it remembers
// with it, or where it goes is filled as if it had been there; where the
// fill cannot reach back far enough, it still sounds where it would have.
// Against the render with the effect where it ends from the start, on A's
// ear: a 50 ms echo at 30 % moved as a one-shot ends keeps each repeat
// within 1 dB down to -60 dBFS; a 10 s delay moved into gA (fed by one
// channel or 32) is never silent for 100 ms where the reference sounds;
// echoes with long lines and high feedback moved at 6 s are within 1 dB in
// every 100 ms from 1 s after the move; a compressor moved from A to gA
// while A is paused is off by more than 1 dB for at most 10 ms after the
// resume.
TEST_F(LibraryLayout, AMovedEffectKeepsWhatItRemembers) {
    // Level in 1 ms windows: how many over [from, to) are off the reference.
    const std::string tone = File(PeakedTone(48000 * 3));
    const EffectOf shortEcho{"echo 50 ms 30 %", 6, {{0, 50.0f}, {1, 30.0f}}};
    {
        // The one-shot ends at 300 ms; A's echo moves while it plays, the
        // groups' as it rings.
        const std::string once = File(PeakedTone(int(Frames(300))));
        const struct {
            At from, to;
            int before;  // blocks before the move
        } cases[] = {{At::A, At::GA, 12}, {At::GA, At::P, 16}, {At::P, At::GA, 16}};
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string("50 ms echo from ") + NameOf(c.from) + " to " + NameOf(c.to));
            const auto ref = MoveRendered(once, FMOD_DEFAULT, tone, shortEcho, c.from, c.to, c.before, 24, false);
            const auto out = MoveRendered(once, FMOD_DEFAULT, tone, shortEcho, c.from, c.to, c.before, 24, true);
            const size_t moved = size_t(c.before) * kBlock + Frames(10);
            for (int k = 0; k < 12; ++k) {
                const size_t from = Frames(300.0 + 50 * k), to = Frames(350.0 + 50 * k);
                if (from < moved) continue;
                const double level = Db(Rms(ref, 0, from, to));
                if (level < -60) break;
                EXPECT_NEAR(Db(Rms(out, 0, from, to)), level, 1.0) << "repeat " << k << " at " << level << " dBFS";
            }
        }
    }
    {
        // gA fed by A alone or by 32 channels at 1/32 each; the delay moves
        // at 5 s from A (along its path) or from B (across).
        const EffectOf delay{"delay 10 s", 21, {{0, 10000.0f}, {1, 10000.0f}, {16, 10000.0f}}};
        const struct {
            const char* name;
            int feeding;
            At from;
        } cases[] = {{"A alone, from A", 1, At::A}, {"32 channels, from A", 32, At::A}, {"32 channels, from B", 32, At::B}};
        FChannels = 40;
        constexpr int kBefore = 235, kBlocks = 750;  // 5 s, 16 s
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string("10 s delay into gA, ") + c.name);
            auto render = [&](bool moving) {
                return Rendered(tone, FMOD_LOOP_NORMAL, tone, FMOD_LOOP_NORMAL, [&](Stage& s) {
                    FMOD_SOUND* sound = nullptr;
                    ASSERT_EQ(FMOD_API(FMOD_System_CreateSound)(s.system, tone.c_str(), FMOD_LOOP_NORMAL, nullptr,
                                                                &sound),
                              FMOD_OK);
                    ASSERT_EQ(FMOD_API(FMOD_Channel_SetVolume)(s.a, 1.0f / float(c.feeding)), FMOD_OK);
                    for (int k = 1; k < c.feeding; ++k) {
                        FMOD_CHANNEL* other = nullptr;
                        ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(s.system, sound, s.gA, 1, &other), FMOD_OK);
                        ASSERT_EQ(FMOD_API(FMOD_Channel_SetPan)(other, -1), FMOD_OK);
                        ASSERT_EQ(FMOD_API(FMOD_Channel_SetVolume)(other, 1.0f / float(c.feeding)), FMOD_OK);
                        ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(other, 0), FMOD_OK);
                    }
                    FMOD_DSP* dsp = s.Make(delay);
                    ASSERT_EQ(s.Add(moving ? c.from : At::GA, dsp), FMOD_OK);
                    s.Play();
                    s.Mix(kBefore);
                    if (moving) s.Move(c.from, At::GA, dsp);
                    s.Mix(kBlocks - kBefore);
                });
            };
            const auto ref = render(false), out = render(true);
            ASSERT_EQ(out.size(), size_t(kBlocks) * kBlock * 2);
            int silent = 0;
            for (size_t from = Frames(10000); from + Frames(100) <= out.size() / 2; from += Frames(100))
                if (Db(Rms(ref, 0, from, from + Frames(100))) > -60 && Db(Rms(out, 0, from, from + Frames(100))) < -90)
                    ++silent;
            EXPECT_EQ(silent, 0) << "100 ms windows silent where the reference sounds";
        }
        FChannels = 32;
    }
    {
        const struct {
            float delay, feedback;
        } cases[] = {{1000, 95}, {3000, 30}, {3000, 95}};
        constexpr int kBefore = 281, kBlocks = 563;  // 6 s, 12 s
        for (const auto& c : cases) {
            const EffectOf echo{"echo", 6, {{0, c.delay}, {1, c.feedback}}};
            SCOPED_TRACE("echo " + std::to_string(int(c.delay)) + " ms " + std::to_string(int(c.feedback)) +
                         " % moved from A to gA at 6 s");
            const auto ref = MoveRendered(tone, FMOD_LOOP_NORMAL, tone, echo, At::A, At::GA, kBefore, kBlocks - kBefore,
                                          false);
            const auto out = MoveRendered(tone, FMOD_LOOP_NORMAL, tone, echo, At::A, At::GA, kBefore, kBlocks - kBefore,
                                          true);
            double worst = 0;
            size_t where = 0;
            for (size_t from = Frames(7000); from + Frames(100) <= ref.size() / 2; from += Frames(100)) {
                const double off = std::fabs(Db(Rms(out, 0, from, from + Frames(100)) / Rms(ref, 0, from, from + Frames(100))));
                if (off > worst) {
                    worst = off;
                    where = from;
                }
            }
            EXPECT_LE(worst, 1.0) << "at " << double(where) / 48000 << " s";
        }
    }
    {
        auto render = [&](bool moving) {
            return Rendered(tone, FMOD_LOOP_NORMAL, tone, FMOD_LOOP_NORMAL, [&](Stage& s) {
                FMOD_DSP* dsp = s.Make({"compressor -20 dB 4:1", 18, {{0, -20.0f}, {1, 4.0f}}});
                ASSERT_EQ(s.Add(moving ? At::A : At::GA, dsp), FMOD_OK);
                s.Play();
                s.Mix(24);
                ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(s.a, 1), FMOD_OK);
                s.Mix(4);
                if (moving) s.Move(At::A, At::GA, dsp);
                s.Mix(4);
                ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(s.a, 0), FMOD_OK);
                s.Mix(24);
            });
        };
        SCOPED_TRACE("compressor moved from A to gA while A is paused");
        const auto ref = render(false), out = render(true);
        const size_t resumed = 32 * kBlock;
        EXPECT_LE(MsOff(out, ref, 0, resumed, resumed + Frames(300), 0, 1.0), 10) << "1 ms windows off after the resume";
    }
}

// A is paused while gA's echo rings, and resumed in the same update as the
// echo is removed: the echo's tail fades out as A fades in, neither ear
// stepping harder than half again the louder of its steady steps around.
TEST_F(LibraryLayout, ATailRemovedAsItsChannelResumesFadesOut) {
    const std::string tone = File(PeakedTone(48000 * 3));
    for (const EffectOf& e : {kEcho, kReverb}) {
        SCOPED_TRACE(e.name);
        const auto out = Rendered(tone, FMOD_LOOP_NORMAL, tone, FMOD_LOOP_NORMAL, [&](Stage& s) {
            FMOD_DSP* dsp = s.Make(e);
            ASSERT_EQ(s.Add(At::GA, dsp), FMOD_OK);
            s.Play();
            s.Mix(24);
            ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(s.a, 1), FMOD_OK);
            s.Mix(6);
            ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(s.a, 0), FMOD_OK);
            ASSERT_EQ(s.Remove(At::GA, dsp), FMOD_OK);
            s.Mix(12);
        });
        const size_t at = 30 * kBlock;
        EXPECT_GT(Rms(out, 0, at - Frames(5), at), 0.003) << "the tail rings as A resumes";
        const std::vector<float> ear = Ear(out, 0);
        EXPECT_LE(ChangeStep(ear, at - 64, at + Frames(10), kBlock), 1.5);
    }
}

// Random sequences of chain calls over three channels (A and B as in the
// scene, C in P) and the three groups: effects made, added anywhere, moved
// to any chain or place and back, taken out, bypassed, turned off and on,
// their parameters set, released; channels and groups paused and resumed,
// channels stopped and played again or moved to other groups, one-shots
// that end; groups released and made anew, or moved under others. Each
// sequence is rendered twice, the second time with changes undone in the
// same update added before every block (an effect moved to another chain
// and back, bypassed and restored, a group paused and resumed): the two
// renders are the same sample for sample, nothing is NaN, and no block is
// louder by more than 1 dB than all the sounds played through every effect
// there is at its loudest (each effect's gain on a steady tone at most,
// an echo's with its repeats); from 10 ms after everything stands under a
// pause until something goes on, both ears are below -90 dBFS; and a
// channel held (paused itself or under a paused group) through a whole
// block plays nothing of it, whatever its groups hold and however their
// pauses come and go.
TEST_F(LibraryLayout, RandomChainCallsKeepTheirInvariants) {
    const EffectOf kinds[] = {
        kEcho, kReverb, kCompressor, {"low-pass 1 kHz", 3, {{0, 1000.0f}}}, {"fader -6 dB", 7, {{0, -6.0f}}},
        {"delay 5 ms", 21, {{0, 5.0f}, {1, 5.0f}}}, {"chorus", 14, {}}, {"echo 30 ms 40 %", 6, {{0, 30.0f}, {1, 40.0f}}},
        {"pitch shift 0.8", 13, {{0, 0.8f}}}, {"high-pass 200 Hz", 5, {{0, 200.0f}}},
    };
    // The most each kind gives a steady tone: an echo its input and every
    // repeat in phase, a reverb, chorus or pitch shift twice, a filter a
    // little over its passband.
    auto gainOf = [](const EffectOf& e, float feedback) -> double {
        switch (e.type) {
            case 6: return 1 + 1 / (1 - feedback / 100.0);
            case 19:
            case 14:
            case 13: return 2;
            case 3:
            case 5: return 1.1;
            default: return 1;
        }
    };
    const std::string tone = File(PeakedTone(48000 * 3));
    const std::string blip = File(PeakedTone(int(Frames(60))));
    constexpr int kUpdates = 300;
    for (const unsigned seed : {11u, 12u, 13u, 16u, 20u, 26u, 67u, 104u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::vector<float> renders[2], bounds;
        std::vector<bool> still;  // after each update's calls, everything stands under a pause
        for (const bool undoing : {false, true})
            renders[undoing] = Rendered(tone, FMOD_LOOP_NORMAL, tone, FMOD_LOOP_NORMAL, [&](Stage& s) {
                std::mt19937 random(seed), undo(seed + 1000);
                auto pick = [&](int n) { return int(random() % unsigned(n)); };
                FMOD_SOUND *loop = nullptr, *once = nullptr;
                ASSERT_EQ(FMOD_API(FMOD_System_CreateSound)(s.system, tone.c_str(), FMOD_LOOP_NORMAL, nullptr, &loop),
                          FMOD_OK);
                ASSERT_EQ(FMOD_API(FMOD_System_CreateSound)(s.system, blip.c_str(), FMOD_DEFAULT, nullptr, &once),
                          FMOD_OK);
                FMOD_CHANNEL* c = nullptr;
                ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(s.system, loop, s.p, 0, &c), FMOD_OK);
                ASSERT_EQ(FMOD_API(FMOD_Channel_SetVolume)(c, 0.5f), FMOD_OK);
                // The chains: A, B, C, then gA, P, gB.
                auto channelOf = [&](int chain) { return chain == 0 ? s.a : chain == 1 ? s.b : c; };
                auto groupOf = [&](int chain) { return chain == 3 ? s.gA : chain == 4 ? s.p : s.gB; };
                auto add = [&](int chain, int index, FMOD_DSP* d) {
                    return chain < 3 ? FMOD_API(FMOD_Channel_AddDSP)(channelOf(chain), index, d)
                                     : FMOD_API(FMOD_ChannelGroup_AddDSP)(groupOf(chain), index, d);
                };
                auto remove = [&](int chain, FMOD_DSP* d) {
                    return chain < 3 ? FMOD_API(FMOD_Channel_RemoveDSP)(channelOf(chain), d)
                                     : FMOD_API(FMOD_ChannelGroup_RemoveDSP)(groupOf(chain), d);
                };
                auto indexIn = [&](int chain, FMOD_DSP* d) {
                    int index = -1;
                    EXPECT_EQ(chain < 3 ? FMOD_API(FMOD_Channel_GetDSPIndex)(channelOf(chain), d, &index)
                                        : FMOD_API(FMOD_ChannelGroup_GetDSPIndex)(groupOf(chain), d, &index),
                              FMOD_OK);
                    return index;
                };
                auto count = [&](int chain) {
                    int n = 0;
                    EXPECT_EQ(chain < 3 ? FMOD_API(FMOD_Channel_GetNumDSPs)(channelOf(chain), &n)
                                        : FMOD_API(FMOD_ChannelGroup_GetNumDSPs)(groupOf(chain), &n),
                              FMOD_OK);
                    return n;
                };
                struct Item {
                    FMOD_DSP* dsp;
                    int chain;  // -1: in none
                    double gain;
                };
                std::vector<Item> items;
                FMOD_CHANNEL* heldChannels[3] = {};
                bool wasHeld[3] = {};
                s.Play();
                for (int update = 0; update < kUpdates; ++update) {
                    double released = 1;  // what effects released in this update still give as they go
                    for (int calls = pick(4); calls > 0; --calls) {
                        const int what = items.size() < 3 ? 0 : pick(14);
                        if (what == 0 && items.size() < 8) {
                            const EffectOf& kind = kinds[pick(int(std::size(kinds)))];
                            items.push_back({s.Make(kind), -1,
                                             gainOf(kind, kind.type == 6 ? kind.params[1].second : 0)});
                            continue;
                        }
                        if (items.empty()) continue;
                        Item& it = items[size_t(pick(int(items.size())))];
                        switch (what) {
                            case 1:
                            case 2: {  // added to a chain, or moved to another place in any
                                if (it.chain >= 0) {
                                    ASSERT_EQ(remove(it.chain, it.dsp), FMOD_OK);
                                }
                                it.chain = pick(6);
                                ASSERT_EQ(add(it.chain, pick(count(it.chain) + 1), it.dsp), FMOD_OK);
                                break;
                            }
                            case 3:
                                if (it.chain >= 0) {
                                    ASSERT_EQ(remove(it.chain, it.dsp), FMOD_OK);
                                    it.chain = -1;
                                }
                                break;
                            case 4: {
                                FMOD_BOOL bypass = 0;
                                ASSERT_EQ(FMOD_API(FMOD_DSP_GetBypass)(it.dsp, &bypass), FMOD_OK);
                                ASSERT_EQ(FMOD_API(FMOD_DSP_SetBypass)(it.dsp, !bypass), FMOD_OK);
                                break;
                            }
                            case 5: {
                                FMOD_BOOL active = 0;
                                ASSERT_EQ(FMOD_API(FMOD_DSP_GetActive)(it.dsp, &active), FMOD_OK);
                                ASSERT_EQ(FMOD_API(FMOD_DSP_SetActive)(it.dsp, !active), FMOD_OK);
                                break;
                            }
                            case 6: {  // a channel or group paused or resumed
                                const int chain = pick(6);
                                FMOD_BOOL paused = 0;
                                if (chain < 3) {
                                    ASSERT_EQ(FMOD_API(FMOD_Channel_GetPaused)(channelOf(chain), &paused), FMOD_OK);
                                    ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(channelOf(chain), !paused), FMOD_OK);
                                } else {
                                    ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_GetPaused)(groupOf(chain), &paused), FMOD_OK);
                                    ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_SetPaused)(groupOf(chain), !paused), FMOD_OK);
                                }
                                break;
                            }
                            case 7: {  // C stopped and played again (its chain left), or a one-shot into gB
                                if (pick(2) == 0) {
                                    ASSERT_EQ(FMOD_API(FMOD_Channel_Stop)(c), FMOD_OK);
                                    ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(s.system, loop, s.p, 0, &c), FMOD_OK);
                                    ASSERT_EQ(FMOD_API(FMOD_Channel_SetVolume)(c, 0.5f), FMOD_OK);
                                    for (Item& other : items)
                                        if (other.chain == 2) other.chain = -1;
                                } else {
                                    ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(s.system, once, s.gB, 0, nullptr),
                                              FMOD_OK);
                                }
                                break;
                            }
                            case 8: {  // a parameter: an echo's feedback or a fader's gain, where it has one
                                int type = 0;
                                ASSERT_EQ(FMOD_API(FMOD_DSP_GetType)(it.dsp, &type), FMOD_OK);
                                if (type == 6) {
                                    const float feedback = float(pick(50));
                                    ASSERT_EQ(FMOD_API(FMOD_DSP_SetParameterFloat)(it.dsp, 1, feedback), FMOD_OK);
                                    it.gain = std::max(it.gain, gainOf(kEcho, feedback));
                                }
                                if (type == 7) {
                                    ASSERT_EQ(FMOD_API(FMOD_DSP_SetParameterFloat)(it.dsp, 0, -float(pick(20))),
                                              FMOD_OK);
                                }
                                break;
                            }
                            case 9: {  // gB released with whatever it holds, and made anew
                                ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_Release)(s.gB), FMOD_OK);
                                ASSERT_EQ(FMOD_API(FMOD_System_CreateChannelGroup)(s.system, "gB", &s.gB), FMOD_OK);
                                ASSERT_EQ(FMOD_API(FMOD_Channel_SetChannelGroup)(s.b, s.gB), FMOD_OK);
                                for (Item& other : items)
                                    if (other.chain == 5) other.chain = -1;
                                break;
                            }
                            case 10: {  // A moved to another group
                                FMOD_CHANNELGROUP* to[] = {s.gA, s.p, s.gB};
                                ASSERT_EQ(FMOD_API(FMOD_Channel_SetChannelGroup)(s.a, to[pick(3)]), FMOD_OK);
                                break;
                            }
                            case 11: {  // gA moved under the master group or back under P
                                ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_AddGroup)(pick(2) ? s.p : s.master, s.gA, 1, nullptr),
                                          FMOD_OK);
                                break;
                            }
                            default: {  // released wherever it is
                                released *= it.gain;
                                ASSERT_EQ(FMOD_API(FMOD_DSP_Release)(it.dsp), FMOD_OK);
                                items.erase(items.begin() + (&it - items.data()));
                                break;
                            }
                        }
                    }
                    if (undoing && !items.empty()) {
                        // Changes undone before the block: the mixer hears none of them.
                        Item& it = items[size_t(undo() % items.size())];
                        if (it.chain >= 0) {
                            const int index = indexIn(it.chain, it.dsp), to = int(undo() % 6);
                            ASSERT_EQ(remove(it.chain, it.dsp), FMOD_OK);
                            ASSERT_EQ(add(to, int(undo() % unsigned(count(to) + 1)), it.dsp), FMOD_OK);
                            ASSERT_EQ(remove(to, it.dsp), FMOD_OK);
                            ASSERT_EQ(add(it.chain, index, it.dsp), FMOD_OK);
                        }
                        FMOD_BOOL bypass = 0;
                        ASSERT_EQ(FMOD_API(FMOD_DSP_GetBypass)(it.dsp, &bypass), FMOD_OK);
                        ASSERT_EQ(FMOD_API(FMOD_DSP_SetBypass)(it.dsp, !bypass), FMOD_OK);
                        ASSERT_EQ(FMOD_API(FMOD_DSP_SetBypass)(it.dsp, bypass), FMOD_OK);
                        FMOD_BOOL paused = 0;
                        ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_GetPaused)(s.p, &paused), FMOD_OK);
                        ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_SetPaused)(s.p, !paused), FMOD_OK);
                        ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_SetPaused)(s.p, paused), FMOD_OK);
                    }
                    // A, B, C and two one-shots at once at most.
                    double most = 0.5 + 0.5 + 0.25 + 2 * 0.5;
                    for (const Item& it : items) most *= it.gain;
                    if (!undoing) {
                        bounds.push_back(float(most * released * std::pow(10.0, 1 / 20.0)));
                        // P and gB paused, gA under P or paused, no channel of the master group's own.
                        auto paused = [](FMOD_CHANNELGROUP* g) {
                            FMOD_BOOL p = 0;
                            EXPECT_EQ(FMOD_API(FMOD_ChannelGroup_GetPaused)(g, &p), FMOD_OK);
                            return p != 0;
                        };
                        FMOD_CHANNELGROUP* parent = nullptr;
                        EXPECT_EQ(FMOD_API(FMOD_ChannelGroup_GetParentGroup)(s.gA, &parent), FMOD_OK);
                        int loose = -1;
                        EXPECT_EQ(FMOD_API(FMOD_ChannelGroup_GetNumChannels)(s.master, &loose), FMOD_OK);
                        still.push_back(paused(s.p) && paused(s.gB) && (parent == s.p || paused(s.gA)) &&
                                        loose == 0);
                    }
                    // A channel held through a whole block (paused itself or
                    // under a paused group since before the last block) plays
                    // nothing of it.
                    FMOD_CHANNEL* const now[3] = {s.a, s.b, c};
                    unsigned before[3] = {};
                    bool heldNow[3] = {};
                    for (int k = 0; k < 3; ++k) {
                        heldNow[k] = Held(now[k]);
                        EXPECT_EQ(FMOD_API(FMOD_Channel_GetPosition)(now[k], &before[k], FMOD_TIMEUNIT_PCM), FMOD_OK);
                        if (now[k] != heldChannels[k]) wasHeld[k] = false;
                    }
                    s.Mix(1);
                    for (int k = 0; k < 3; ++k) {
                        unsigned after = 0;
                        EXPECT_EQ(FMOD_API(FMOD_Channel_GetPosition)(now[k], &after, FMOD_TIMEUNIT_PCM), FMOD_OK);
                        if (!undoing && wasHeld[k] && heldNow[k]) {
                            EXPECT_EQ(after, before[k]) << "ABC"[k] << " held, block " << update;
                        }
                        wasHeld[k] = heldNow[k];
                        heldChannels[k] = now[k];
                    }
                }
            });
        ASSERT_EQ(renders[0].size(), size_t(kUpdates) * kBlock * 2);
        ASSERT_EQ(renders[1].size(), renders[0].size());
        ASSERT_EQ(bounds.size(), size_t(kUpdates));
        // Silent from 10 ms after everything stood still until something goes on.
        for (int update = 0; update < kUpdates; ++update) {
            if (!still[size_t(update)]) continue;
            const size_t block = size_t(update) * kBlock;
            const size_t from = update > 0 && still[size_t(update) - 1] ? block : block + Frames(10);
            EXPECT_LT(Db(Peak(renders[0], 0, from, block + kBlock)), -90) << "left ear standing still, block " << update;
            EXPECT_LT(Db(Peak(renders[0], 1, from, block + kBlock)), -90) << "right ear standing still, block " << update;
        }
        size_t first = renders[0].size();
        for (size_t k = 0; k < renders[0].size(); ++k) {
            ASSERT_TRUE(std::isfinite(renders[0][k])) << "at frame " << k / 2;
            ASSERT_LE(std::fabs(renders[0][k]), bounds[k / 2 / kBlock]) << "at frame " << k / 2;
            if (first == renders[0].size() && renders[0][k] != renders[1][k]) first = k;
        }
        EXPECT_EQ(first, renders[0].size()) << "with undone changes, differs from frame " << first / 2;
    }
}

}  // namespace LibraryLayoutTestFile

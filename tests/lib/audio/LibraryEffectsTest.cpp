// Renders of the audio library's effects and reverb into 32-bit float WAV
// files, a block per update, against values the tests compute from their
// own input.

#include <gtest/gtest.h>

#include <complex>
#include <cstring>
#include <random>

#include "AudioTestSupport.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace LibraryEffectsTestFile {

using namespace AudioTest;

namespace {

// Frames in one rendered block; Mix(n) and Run(n) advance the output by n blocks. The block counts
// below come from it: Run(20) gives 20480 frames, enough for a check that reads up to frame 19200.
constexpr int kBlock = 1024;
// A double, so that times and phases worked out from it keep full precision over long renders. One
// millisecond is 48 frames.
constexpr double kRate = 48000;

// The numbers go straight to FMOD_System_CreateDSPByType, so they must equal FMOD's own type
// values. The enum is unscoped so that it converts to int without a cast. Some tests below pass a
// bare number for a type that has no entry here.
enum DspType {
    Echo = 6, Distortion = 9, Limiter = 11, ParamEq = 12, PitchShift = 13, ItEcho = 17, Compressor = 18,
    SfxReverb = 19, Delay = 21, Tremolo = 22, Send = 24, Return = 25, Pan = 27, ThreeEq = 28, Fft = 29,
    Loudness = 30, Convolution = 32, ChannelMix = 33, Transceiver = 34, MultibandEq = 36
};

// The amplitude of one frequency in frames [from, to) of a side of a render.
double Amplitude(const std::vector<float>& stereo, int side, size_t from, size_t to, double hz) {
    // Correlates the side with a rotating phasor at hz, which is one bin of a Fourier transform.
    // Taking the magnitude at the end makes the tone's phase irrelevant. The window must not be
    // empty, and it should span whole cycles or other tones leak in: frames 14400 to 24000 last
    // 0.2 s, so multiples of 5 Hz fit exactly.
    std::complex<double> sum;
    for (size_t i = from; i < to; ++i)
        sum += double(stereo[2 * i + size_t(side)]) * std::polar(1.0, -2 * M_PI * hz * double(i) / kRate);
    // A real sine splits evenly between its positive and negative frequency, so the mean is
    // doubled to give back the peak amplitude: a 0.25 sine measures 0.25.
    return 2 * std::abs(sum) / double(to - from);
}

// For amplitudes, not powers: 0.5 gives about -6.02. A gain of zero gives minus infinity, so
// results that may vanish have to be compared as plain gains.
double Db(double gain) { return 20 * std::log10(gain); }

// The value sits in frame 0 and silence follows. The silence matters: it keeps the channel playing
// while an effect's repeats or tail come out, so frames should exceed the stretch a test looks at.
// At least one frame is needed, since v[0] is written unconditionally.
std::vector<float> Impulse(int frames, float value = 1.0f) {
    std::vector<float> v(size_t(frames), 0.0f);
    v[0] = value;
    return v;
}

}  // namespace

// Fixture for one effect per render. The usual order is Effect, the setters, Play, then Run, so
// that settings are in place before the first frame is mixed. Tests that render several cases call
// TearDown and SetUp between them, which keeps the pair balanced with the calls gtest makes around
// the body, and then create their effects and sounds again.
class LibraryEffects : public Render {
protected:
    // Uses EXPECT because gtest's ASSERT macros cannot return from a function that yields a value.
    // A failed creation is therefore recorded and the test goes on with whatever dsp holds, null
    // at first.
    FMOD_DSP* Effect(int type) {
        FMOD_DSP* dsp = nullptr;
        EXPECT_EQ(FMOD_API(FMOD_System_CreateDSPByType)(FSystem, type, &dsp), FMOD_OK);
        EXPECT_EQ(FMOD_API(FMOD_DSP_SetActive)(dsp, 1), FMOD_OK);
        return dsp;
    }
    // A failed ASSERT here leaves this helper but not the calling test, which runs on with the
    // parameter unset; the printed index tells which one it was. The unit of value depends on the
    // parameter: milliseconds, percent, dB or a plain ratio.
    static void Set(FMOD_DSP* dsp, int index, float value) {
        ASSERT_EQ(FMOD_API(FMOD_DSP_SetParameterFloat)(dsp, index, value), FMOD_OK) << index;
    }
    // FMOD has a separate call for each parameter type, so integer parameters such as filter
    // kinds, slopes and routing go through here and not through Set.
    static void SetInt(FMOD_DSP* dsp, int index, int value) {
        ASSERT_EQ(FMOD_API(FMOD_DSP_SetParameterInt)(dsp, index, value), FMOD_OK) << index;
    }
    static void SetBool(FMOD_DSP* dsp, int index, bool value) {
        ASSERT_EQ(FMOD_API(FMOD_DSP_SetParameterBool)(dsp, index, value), FMOD_OK) << index;
    }
    // Plays samples through a chain of effects from index 0.
    FMOD_CHANNEL* Play(const std::vector<float>& samples, int channels, std::initializer_list<FMOD_DSP*> chain,
                       FMOD_MODE mode = FMOD_DEFAULT) {
        FMOD_SOUND* sound = Load(samples, channels, mode);
        FMOD_CHANNEL* channel = nullptr;
        // Started paused, so that the chain is complete before the sound is let go below;
        // otherwise its first frames could pass without the effects.
        EXPECT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, sound, nullptr, 1, &channel), FMOD_OK);
        int index = 0;
        // Effects go in at 0, 1, 2 and so on. FMOD counts from the head of the chain, the output
        // end, so the first effect listed would be the last to process. The tests here pass one
        // effect or none.
        for (FMOD_DSP* dsp : chain) EXPECT_EQ(FMOD_API(FMOD_Channel_AddDSP)(channel, index++, dsp), FMOD_OK);
        EXPECT_EQ(FMOD_API(FMOD_Channel_SetPaused)(channel, 0), FMOD_OK);
        return channel;
    }
    // Renders the blocks and closes the render, returning interleaved stereo: frame i is at out[2
    // * i] on the left and out[2 * i + 1] on the right. Tests that need to read an effect's state
    // first call Mix alone.
    std::vector<float> Run(int blocks) {
        Mix(blocks);
        return Finish();
    }
};

// ---------------------------------------------------------------- delays and modulation

TEST_F(LibraryEffects, EchoRepeatsAnImpulseAtItsDelayWithFeedbackAndLevels) {
    FMOD_DSP* echo = Effect(Echo);
    Set(echo, 0, 100);   // ms
    Set(echo, 1, 50);    // %
    Set(echo, 2, -6);    // dry dB
    Set(echo, 3, -3);    // wet dB
    // One second of sound against 20 blocks of output, so the channel does not end while repeats
    // are still due.
    Play(Impulse(48000), 1, {echo});
    const auto out = Run(20);
    // Decibels to gain: -6 dB is about 0.501 and -3 dB about 0.708.
    const float dry = std::pow(10.0f, -6 / 20.0f), wet = std::pow(10.0f, -3 / 20.0f);
    for (size_t i = 0; i < 19200; ++i) {
        float expected = 0;
        if (i == 0) expected = dry;
        // Feedback acts from the second repeat on, hence the -1 in the power. With 4800 frames to
        // 100 ms, the repeats are 0.708 at frame 4800, 0.354 at 9600 and 0.177 at 14400; the
        // frames between must be silent.
        if (i > 0 && i % 4800 == 0) expected = wet * std::pow(0.5f, float(i / 4800 - 1));
        ASSERT_NEAR(out[2 * i], expected, 1e-6f) << i;
        ASSERT_NEAR(out[2 * i + 1], expected, 1e-6f) << i;
    }
}

// An echo's delay raised from 100 ms to 5 s a block after an impulse went
// in: its line grows keeping what it holds, so the impulse repeats once, 5 s
// after it was heard, and nothing comes at the old delay.
TEST_F(LibraryEffects, EchoRaisedWhileItHoldsSoundRepeatsItAtTheNewDelay) {
    FMOD_DSP* echo = Effect(Echo);
    Set(echo, 0, 100);  // ms
    Set(echo, 1, 0);    // % feedback: one repeat
    Set(echo, 2, 0);    // dry dB
    Set(echo, 3, 0);    // wet dB
    Play(Impulse(6 * 48000), 1, {echo});
    // One block puts the impulse into the line but stops at frame 1024, well before the old delay
    // of 4800 frames, so no repeat has been heard when the delay changes.
    Mix(1);
    Set(echo, 0, 5000);
    // With the block above this makes 235 blocks or 240640 frames, just past the repeat due at 5
    // s, which is frame 240000.
    const auto out = Run(234);
    // Guards the loop below, which reads both sides of frame 240000.
    ASSERT_GT(out.size(), 2 * size_t(240001));
    for (size_t i = 0; i <= 240000; ++i) {
        const float expected = i == 0 || i == 240000 ? 1.0f : 0.0f;
        ASSERT_NEAR(out[2 * i], expected, 1e-6f) << i;
        ASSERT_NEAR(out[2 * i + 1], expected, 1e-6f) << i;
    }
}

// An echo's settings changed at random between blocks (its delay within the
// line its default made, its feedback, dry and wet levels; some blocks left
// alone) on stereo noise: every frame of every block is what the plain
// per-frame echo gives, each repeat read a whole delay back from a line of
// what went in plus the repeat at the feedback (a sum below 1e-25 to 0), the
// output the input at the dry level plus the repeat at the wet level.
TEST_F(LibraryEffects, EchoIsThePlainPerFrameEchoThroughRandomSettings) {
    constexpr int kBlocks = 160;
    // A fixed seed repeats the same run on a given standard library. The distributions may give
    // other numbers elsewhere, which does no harm, as the expected output is worked out from the
    // very values that were drawn.
    std::mt19937 random(5);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::vector<float> input(2 * size_t(kBlocks) * kBlock);
    for (float& x : input) x = noise(random);
    FMOD_DSP* echo = Effect(Echo);
    // Nothing is mixed yet, so the settings drawn for block 0 below still reach its first frame.
    Play(input, 2, {echo});
    struct Settings {
        float ms, feedback, dry, wet;
    };
    // The settings in force during each block, kept so that the expected output can be computed
    // after the render is finished.
    std::vector<Settings> each;
    Settings now{100, 50, 0, 0};
    auto pick = [&](float low, float high) { return std::uniform_real_distribution<float>(low, high)(random); };
    for (int b = 0; b < kBlocks; ++b) {
        // The first block must set everything, because the effect's own defaults are not what the
        // model below starts from. Later blocks change about one time in three; the others test
        // that unchanged settings carry on.
        if (b == 0 || random() % 3 == 0) {
            // Short delays often, so that the line's runs come round it in
            // every place of a block.
            now.ms = random() % 2 ? pick(1, 30) : pick(1, 500);
            // One draw in four takes an extreme, 0 or 100 %: no second repeat at all, or repeats
            // that do not decay. Uniform draws alone would hardly ever hit either end.
            now.feedback = random() % 4 == 0 ? float(random() % 2 * 100) : pick(0, 100);
            // -80 dB is the value taken as off, so one draw in five tests a dry path that is
            // entirely silent.
            now.dry = random() % 5 == 0 ? -80.0f : pick(-30, 10);
            now.wet = random() % 5 == 0 ? -80.0f : pick(-30, 10);
            Set(echo, 0, now.ms);
            Set(echo, 1, now.feedback);
            Set(echo, 2, now.dry);
            Set(echo, 3, now.wet);
        }
        // Recorded for unchanged blocks too, so that each[b] can be looked up by block number.
        each.push_back(now);
        // One block at a time, since a new setting is expected to hold from the first frame of the
        // next block to its end.
        Mix(1);
    }
    const auto out = Finish();
    // 160 blocks in and 160 out. This also pins the block length, since a different one would
    // shift the settings against the frames below.
    ASSERT_EQ(out.size(), input.size());
    // At -80 dB and below the gain is exactly 0, where the formula would leave 0.0001. The power
    // is taken in double and then narrowed, which matters because the results are compared bit for
    // bit.
    auto gain = [](float db) { return db <= -80 ? 0.0f : float(std::pow(10.0, double(db) / 20.0)); };
    // As long as the whole input rather than a ring, so a repeat is found by plain subtraction and
    // nothing is overwritten, however the delay changes.
    std::vector<float> line(input.size(), 0.0f);  // what went into the line, frame by frame
    for (int b = 0; b < kBlocks; ++b) {
        const Settings& s = each[size_t(b)];
        // Rounded to the nearest frame: 1.27 ms is 60.96 frames and becomes 61. The settings drawn
        // above give 48 to 24000 frames, so the floor of 1 does not come into play here.
        const int delay = std::max(1, int(std::lround(double(s.ms) * kRate / 1000.0)));
        const float feedback = float(double(s.feedback) / 100.0), dry = gain(s.dry), wet = gain(s.wet);
        for (size_t n = size_t(b) * kBlock; n < size_t(b + 1) * kBlock; ++n)
            for (size_t c = 0; c < 2; ++c) {
                const float in = input[2 * n + c];
                // Until a whole delay has passed the line is empty: at frame 3072 with a delay of
                // 4800 there is no repeat. After a change of delay the same history is read at the
                // new distance, with no crossfade.
                const float repeat = n >= size_t(delay) ? line[2 * (n - size_t(delay)) + c] : 0.0f;
                const float back = in + repeat * feedback;
                line[2 * n + c] = std::fabs(back) < 1e-25f ? 0.0f : back;
                // Exact equality, with no tolerance, so this must stay in single precision and in
                // this order; rearranging the terms can change the last bit.
                ASSERT_EQ(out[2 * n + c], in * dry + repeat * wet)
                    << "frame " << n << " side " << c << ", delay " << delay << ", block " << b;
            }
    }
}

TEST_F(LibraryEffects, ItEchoDelaysEachSideByItsOwnTimeAndPingPongCrossesTheFeedback) {
    for (bool pingPong : {false, true}) {
        SCOPED_TRACE(pingPong);
        // Starts from an empty delay line, or copies from the first pass could turn up in the
        // ping-pong one.
        TearDown();
        SetUp();
        FMOD_DSP* echo = Effect(ItEcho);
        // Half wet and half dry: the impulse itself is heard at 0.5 and so is the first copy on
        // either side.
        Set(echo, 0, 50);   // wet share %
        Set(echo, 1, 50);   // feedback %
        Set(echo, 2, 50);   // left ms
        Set(echo, 3, 120);  // right ms
        Set(echo, 4, pingPong ? 1.0f : 0.0f);
        Play(Impulse(24000), 1, {echo});
        // 12 blocks are 12288 frames, past the latest place looked at, frame 8160.
        const auto out = Run(12);
        EXPECT_NEAR(out[0], 0.5f, 1e-6f);
        EXPECT_NEAR(out[2 * 2400], 0.5f, 1e-6f);       // left copy at 50 ms
        EXPECT_NEAR(out[2 * 5760 + 1], 0.5f, 1e-6f);   // right copy at 120 ms
        // The other side must be silent at each side's own delay, which shows that the two times
        // are kept apart.
        EXPECT_EQ(out[2 * 2400 + 1], 0.0f);
        EXPECT_EQ(out[2 * 5760], 0.0f);
        // The second left copy: from the left line itself, or from the right one.
        const size_t second = pingPong ? 5760 + 2400 : 4800;
        EXPECT_NEAR(out[2 * second], 0.25f, 1e-6f);
        // The place where the other mode would put its copy has to be silent, so a flag that is
        // ignored fails in one of the two passes.
        EXPECT_EQ(out[2 * (pingPong ? 4800 : 8160)], 0.0f);
    }
}

TEST_F(LibraryEffects, DelayHoldsEachSideBackAndMaxDelayBoundsIt) {
    FMOD_DSP* delay = Effect(Delay);
    Set(delay, 0, 10);   // left ms
    Set(delay, 1, 20);   // right ms, beyond
    // Asks for 20 ms, but the limit set next is 15 ms, so the right side arrives at frame 720 and
    // not 960. The limit is set last on purpose to show that it also binds a delay already set.
    Set(delay, 16, 15);  // the longest delay
    Play(Impulse(4800), 1, {delay});
    const auto out = Run(2);
    // Covers the full two blocks, so a stray copy or a leftover at 960 would be caught as well.
    for (size_t i = 0; i < 2048; ++i) {
        ASSERT_EQ(out[2 * i], i == 480 ? 1.0f : 0.0f) << i;
        ASSERT_EQ(out[2 * i + 1], i == 720 ? 1.0f : 0.0f) << i;
    }
}

TEST_F(LibraryEffects, TremoloOnAConstantHasTheLfoFrequencyAndDepth) {
    FMOD_DSP* tremolo = Effect(Tremolo);
    Set(tremolo, 0, 10);    // Hz
    Set(tremolo, 1, 0.6f);  // depth
    Set(tremolo, 7, 1);     // the right side half a period on
    Play(std::vector<float>(24000, 1.0f), 1, {tremolo});
    const auto out = Run(24);
    float lowest = 1, highest = 0;
    for (size_t i = 0; i < 24000; ++i) {
        // A raised cosine between 0 and 1 that starts at its lowest. With depth 0.6 the gain is
        // 0.4 at frame 0 and reaches 1.0 half a period later, at frame 2400.
        const double lfo = 0.5 * (1 - std::cos(2 * M_PI * 10 * double(i) / kRate));
        // The same wave half a period on, so the right side starts at full level while the left
        // starts at its lowest.
        const double shifted = 0.5 * (1 + std::cos(2 * M_PI * 10 * double(i) / kRate));
        ASSERT_NEAR(out[2 * i], 1 - 0.6 * (1 - lfo), 1e-4) << i;
        ASSERT_NEAR(out[2 * i + 1], 1 - 0.6 * (1 - shifted), 1e-4) << i;
        lowest = std::min(lowest, out[2 * i]);
        highest = std::max(highest, out[2 * i]);
    }
    // The extremes are reached within the render: 24000 frames hold five periods of 4800.
    EXPECT_NEAR(lowest, 0.4f, 1e-4f);
    EXPECT_NEAR(highest, 1.0f, 1e-4f);
}

TEST_F(LibraryEffects, FlangeAndChorusAtRestAreFixedDelaysMixedIn) {
    // With the sweep stopped at its start: flange 1 sample late, chorus 5 ms
    // plus half its depth on the left and the whole depth on the right.
    struct Case {
        int type;
        float mix;
        size_t left, right;
    };
    // Chorus in frames: 5 ms is 240, and the 10 ms depth adds half of itself on the left, 240 +
    // 240 = 480, and the whole on the right, 240 + 480 = 720.
    const Case cases[] = {{8, 50, 1, 1}, {14, 100, 480, 720}};
    const auto input = Sine(6000, 300, 0.5f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        TearDown();
        SetUp();
        FMOD_DSP* dsp = Effect(c.type);
        Set(dsp, 0, c.mix);
        // The rate sits at index 2 in the flange and index 1 in the chorus. At 0 the sweep stands
        // still, which makes the delays fixed and the output computable.
        Set(dsp, c.type == 8 ? 2 : 1, 0);  // rate
        if (c.type == 14) Set(dsp, 2, 10);  // depth ms
        Play(input, 1, {dsp});
        const auto out = Run(6);
        const float wet = c.mix / 100, dry = 1 - wet;
        for (size_t i = 0; i < input.size(); ++i) {
            // Before a side's delay has passed, its delayed copy is silence.
            const float l = i >= c.left ? input[i - c.left] : 0.0f, r = i >= c.right ? input[i - c.right] : 0.0f;
            ASSERT_NEAR(out[2 * i], dry * input[i] + wet * l, 1e-5f) << i;
            ASSERT_NEAR(out[2 * i + 1], dry * input[i] + wet * r, 1e-5f) << i;
        }
    }
}

// ---------------------------------------------------------------- filters and gain

TEST_F(LibraryEffects, DistortionOfARampFollowsTheWaveshaper) {
    FMOD_DSP* distortion = Effect(Distortion);
    Set(distortion, 0, 0.7f);
    std::vector<float> ramp(4096);
    // Runs evenly from -1 to 1 over exactly four blocks, so both signs and the full range of the
    // curve are tested.
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = -1.0f + 2.0f * float(i) / 4095.0f;
    Play(ramp, 1, {distortion});
    const auto out = Run(4);
    // For level 0.7 this is 1.4 / 0.3, about 4.667. An input of 0.5 then gives 5.667 * 0.5 / 3.333
    // = 0.85, while 1 stays 1. At level 0, k is 0 and the curve is a straight line.
    const double k = 2 * 0.7 / (1 - 0.7);
    for (size_t i = 0; i < ramp.size(); ++i) {
        const double x = ramp[i];
        ASSERT_NEAR(out[2 * i], (1 + k) * x / (1 + k * std::abs(x)), 1e-5) << i;
    }
    // Level 0 leaves the input alone.
    TearDown();
    SetUp();
    FMOD_DSP* clean = Effect(Distortion);
    Set(clean, 0, 0);
    Play(ramp, 1, {clean});
    const auto same = Run(4);
    for (size_t i = 0; i < ramp.size(); ++i) ASSERT_NEAR(same[2 * i], ramp[i], 1e-6f) << i;
}

TEST_F(LibraryEffects, ChannelMixRoutesAndScalesExactly) {
    struct Case {
        int grouping, outLeft, outRight;
        float expectLeft, expectRight;
    };
    // -6 dB is about 0.5012, not exactly a half. Both sides summed therefore give 0.2506 - 0.25,
    // about 0.0006, which the tolerance of 1e-6 still tells from silence.
    const float half = std::pow(10.0f, -6 / 20.0f);
    const Case cases[] = {
        {0, 1, 0, -0.25f, 0.5f * half},                        // swapped sides
        {0, 0, 0, 0.5f * half - 0.25f, 0.0f},                  // both into the left
        {1, 0, 1, 0.5f * half - 0.25f, 0.5f * half - 0.25f},   // all mono
        {0, 5, 1, 0.0f, -0.25f},                               // an output past the pair is dropped
    };
    std::vector<float> stereo(2 * 2048);
    // The sides differ in sign and size, so a swap, a sum and a dropped side all give different
    // results.
    for (size_t i = 0; i < 2048; ++i) stereo[2 * i] = 0.5f, stereo[2 * i + 1] = -0.25f;
    for (const Case& c : cases) {
        // Packs the case into one number for the failure message: grouping 1 with outputs 0 and 1
        // reads 101.
        SCOPED_TRACE(c.grouping * 100 + c.outLeft * 10 + c.outRight);
        TearDown();
        SetUp();
        FMOD_DSP* mix = Effect(ChannelMix);
        SetInt(mix, 0, c.grouping);
        Set(mix, 1, -6);  // channel 0 gain
        // Index 33 routes input channel 0 and index 34 input channel 1. The gain set above belongs
        // to channel 0 alone, and it follows that channel to whichever output it is sent.
        SetInt(mix, 33, c.outLeft);
        SetInt(mix, 34, c.outRight);
        Play(stereo, 2, {mix});
        const auto out = Run(2);
        for (size_t i = 0; i < 2048; ++i) {
            ASSERT_NEAR(out[2 * i], c.expectLeft, 1e-6f) << i;
            ASSERT_NEAR(out[2 * i + 1], c.expectRight, 1e-6f) << i;
        }
    }
}

namespace {

// The audio cookbook's sections evaluated on the unit circle.
enum class Kind { LowPass, HighPass, LowShelf, HighShelf, Peaking, BandPass, Notch, AllPass };

// Builds the numerator b and denominator a of a second-order section centred on f0 and returns its
// complex response at f. gainDb matters just to the peaking and shelf kinds. The caller takes the
// magnitude.
std::complex<double> Section(Kind kind, double f0, double q, double gainDb, double f) {
    const double w = 2 * M_PI * f0 / kRate, cw = std::cos(w), alpha = std::sin(w) / (2 * q);
    // A is the square root of the linear gain, hence the 40: a peaking section multiplies by A
    // twice at its centre. For 12 dB, A is about 1.995 and A * A about 3.98. r is used by the
    // shelves alone.
    const double A = std::pow(10.0, gainDb / 40.0), r = 2 * std::sqrt(A) * alpha;
    // Every kind sets all three; gcc cannot tell at -O3 and warns of the
    // complex arithmetic below without the zeros.
    double b[3] = {}, a[3] = {};
    switch (kind) {
        case Kind::LowPass: b[0] = (1 - cw) / 2, b[1] = 1 - cw, b[2] = (1 - cw) / 2; break;
        case Kind::HighPass: b[0] = (1 + cw) / 2, b[1] = -(1 + cw), b[2] = (1 + cw) / 2; break;
        case Kind::BandPass: b[0] = alpha, b[1] = 0, b[2] = -alpha; break;
        // The zeros lie on the unit circle at f0 itself, so the response there is exactly zero in
        // theory, which the comparison in the test has to allow for.
        case Kind::Notch: b[0] = 1, b[1] = -2 * cw, b[2] = 1; break;
        case Kind::AllPass: b[0] = 1 - alpha, b[1] = -2 * cw, b[2] = 1 + alpha; break;
        case Kind::Peaking: b[0] = 1 + alpha * A, b[1] = -2 * cw, b[2] = 1 - alpha * A; break;
        case Kind::LowShelf:
            b[0] = A * ((A + 1) - (A - 1) * cw + r), b[1] = 2 * A * ((A - 1) - (A + 1) * cw),
            b[2] = A * ((A + 1) - (A - 1) * cw - r);
            break;
        case Kind::HighShelf:
            b[0] = A * ((A + 1) + (A - 1) * cw + r), b[1] = -2 * A * ((A - 1) + (A + 1) * cw),
            b[2] = A * ((A + 1) + (A - 1) * cw - r);
            break;
    }
    // The denominator shared by the pass, notch and all-pass kinds. Peaking and the shelves
    // overwrite it below, so this line must come before them.
    a[0] = 1 + alpha, a[1] = -2 * cw, a[2] = 1 - alpha;
    if (kind == Kind::Peaking) a[0] = 1 + alpha / A, a[2] = 1 - alpha / A;
    if (kind == Kind::LowShelf) a[0] = (A + 1) + (A - 1) * cw + r, a[1] = -2 * ((A - 1) + (A + 1) * cw),
                                a[2] = (A + 1) + (A - 1) * cw - r;
    if (kind == Kind::HighShelf) a[0] = (A + 1) - (A - 1) * cw + r, a[1] = 2 * ((A - 1) - (A + 1) * cw),
                                 a[2] = (A + 1) - (A - 1) * cw - r;
    // z1 is one sample of delay at f and z2 two. The ratio needs no division by a[0], since a
    // common factor cancels.
    const std::complex<double> z1 = std::polar(1.0, -2 * M_PI * f / kRate), z2 = z1 * z1;
    return (b[0] + b[1] * z1 + b[2] * z2) / (a[0] + a[1] * z1 + a[2] * z2);
}

}  // namespace

TEST_F(LibraryEffects, EqualisersMatchTheirComputedResponse) {
    // sections is the number of equal second-order sections in a row, each adding 12 dB per
    // octave: one for the 12 dB filters, two for 24 and four for 48. For the parametric EQ, q
    // stays 0 in the table because it is worked out from the bandwidth.
    struct Case {
        const char* name;
        int type, filter;  // multiband filter, or -1 for the parametric EQ
        double f0, q, gain, probe;
        Kind kind;
        int sections;
    };
    const Case cases[] = {
        {"low-pass 12", MultibandEq, 1, 1000, 0.707, 0, 2000, Kind::LowPass, 1},
        {"low-pass 24", MultibandEq, 2, 1000, 0.707, 0, 2000, Kind::LowPass, 2},
        {"low-pass 48", MultibandEq, 3, 1000, 1.2, 0, 1500, Kind::LowPass, 4},
        {"high-pass 12", MultibandEq, 4, 500, 0.707, 0, 250, Kind::HighPass, 1},
        {"high-pass 48", MultibandEq, 6, 500, 0.707, 0, 400, Kind::HighPass, 4},
        {"low shelf", MultibandEq, 7, 300, 0.707, -9, 100, Kind::LowShelf, 1},
        {"high shelf", MultibandEq, 8, 3000, 0.707, 6, 8000, Kind::HighShelf, 1},
        {"peaking", MultibandEq, 9, 1000, 2, 12, 1100, Kind::Peaking, 1},
        {"band-pass", MultibandEq, 10, 1000, 1, 0, 700, Kind::BandPass, 1},
        {"notch", MultibandEq, 11, 1000, 1, 0, 1000, Kind::Notch, 1},
        {"notch beside", MultibandEq, 11, 1000, 1, 0, 1400, Kind::Notch, 1},
        {"all-pass", MultibandEq, 12, 1000, 1, 0, 1000, Kind::AllPass, 1},
        {"parametric", ParamEq, -1, 1000, 0, 9, 1500, Kind::Peaking, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        FMOD_DSP* eq = Effect(c.type);
        double q = c.q;
        if (c.type == MultibandEq) {
            SetInt(eq, 0, c.filter);
            Set(eq, 1, float(c.f0));
            Set(eq, 2, float(c.q));
            Set(eq, 3, float(c.gain));
        } else {
            Set(eq, 0, float(c.f0));
            Set(eq, 1, 1.0f);  // octaves
            Set(eq, 2, float(c.gain));
            const double w = 2 * M_PI * c.f0 / kRate;
            // Converts a bandwidth of one octave to Q, with w / sin(w) making up for the warping
            // of frequencies near the top of the range. At 1000 Hz this gives about 1.41.
            q = 1 / (2 * std::sinh(std::log(2.0) / 2 * 1.0 * w / std::sin(w)));
        }
        Play(Sine(24000, c.probe, 0.25f), 1, {eq});
        const auto out = Run(24);
        // Equal sections in a row multiply, so the magnitude is raised to their number.
        const double expected = std::pow(std::abs(Section(c.kind, c.f0, q, c.gain, c.probe)), c.sections);
        // Measured from 0.3 s on, when the filter's start-up has died away, and divided by the
        // input's amplitude of 0.25 to leave the gain.
        const double measured = Amplitude(out, 0, 14400, 24000, c.probe) / 0.25;
        // Near a notch the expected gain is practically zero and its decibels run towards minus
        // infinity, so below 0.01 (-40 dB) the plain gains are compared.
        if (expected > 0.01)
            EXPECT_NEAR(Db(measured), Db(expected), 0.1) << measured << " " << expected;
        else
            EXPECT_NEAR(measured, expected, 0.005);
    }
}

TEST_F(LibraryEffects, ThreeBandEqSumsFlatAndGivesEachBandItsGain) {
    for (int slope : {0, 1, 2}) {
        SCOPED_TRACE(slope);
        // At 0 dB the bands add back to the input's level everywhere.
        for (double probe : {50.0, 400.0, 1000.0, 4000.0, 12000.0}) {
            // A new render per probe, so that no filter state of the last tone is left to ring.
            TearDown();
            SetUp();
            FMOD_DSP* eq = Effect(ThreeEq);
            SetInt(eq, 5, slope);
            Play(Sine(24000, probe, 0.25f), 1, {eq});
            const auto out = Run(24);
            EXPECT_NEAR(Db(Amplitude(out, 0, 14400, 24000, probe) / 0.25), 0.0, 0.05) << probe;
        }
        // Well inside each band, that band's gain.
        const double probes[3] = {50, 1300, 15000}, gains[3] = {-12, 3, 6};
        for (int band = 0; band < 3; ++band) {
            TearDown();
            SetUp();
            FMOD_DSP* eq = Effect(ThreeEq);
            // The three gains are set together even though one band is probed, so a neighbour
            // leaking into the band shows as an error in its level.
            for (int g = 0; g < 3; ++g) Set(eq, g, float(gains[g]));
            SetInt(eq, 5, slope);
            Play(Sine(24000, probes[band], 0.25f), 1, {eq});
            const auto out = Run(24);
            const double tolerance = slope == 0 ? 1.5 : 0.3;  // the 12 dB slopes overlap widely
            EXPECT_NEAR(Db(Amplitude(out, 0, 14400, 24000, probes[band]) / 0.25), gains[band], tolerance) << band;
        }
    }
}

// ---------------------------------------------------------------- dynamics

TEST_F(LibraryEffects, CompressorSteadyGainFollowsTheRatio) {
    for (float ratio : {2.0f, 4.0f, 10.0f}) {
        SCOPED_TRACE(ratio);
        TearDown();
        SetUp();
        FMOD_DSP* compressor = Effect(Compressor);
        Set(compressor, 0, -20);  // threshold dB
        Set(compressor, 1, ratio);
        Set(compressor, 2, 5);    // attack ms
        Set(compressor, 3, 50);   // release ms
        Set(compressor, 4, 2);    // make-up dB
        Play(Sine(48000, 1000, 0.5f), 1, {compressor});
        const auto out = Run(47);
        // The level of a sine of amplitude 0.5 as RMS, about -9.03 dB, which is the measure the
        // compressor is expected to follow.
        const double level = Db(0.5 / std::sqrt(2.0));
        // What lies above the threshold is divided by the ratio, then the make-up is added. For
        // ratio 4: 10.97 dB over becomes 2.74, so the output is -20 + 2.74 + 2 = -15.26 dB.
        const double expected = -20 + (level + 20) / ratio + 2;
        // The second half of the sound, long after the 5 ms attack, so the gain has settled.
        EXPECT_NEAR(Db(Rms(out, 0, 24000, 48000)), expected, 0.25);
    }
    // Below the threshold nothing changes.
    TearDown();
    SetUp();
    FMOD_DSP* compressor = Effect(Compressor);
    Set(compressor, 0, -6);
    Play(Sine(24000, 1000, 0.25f), 1, {compressor});
    const auto out = Run(24);
    // The tone is at about -15 dB RMS, below the threshold of -6. No make-up is set, so the level
    // must come back as it went in.
    EXPECT_NEAR(Db(Rms(out, 0, 12000, 24000)), Db(0.25 / std::sqrt(2.0)), 0.01);
}

TEST_F(LibraryEffects, LimiterNeverExceedsItsCeiling) {
    FMOD_DSP* limiter = Effect(Limiter);
    Set(limiter, 0, 50);  // release ms
    Set(limiter, 1, -3);  // ceiling dB
    Set(limiter, 2, 6);   // maximiser dB
    // With 6 dB of maximiser gain the tone would peak near 1.8, far over the ceiling of about
    // 0.708, so the limiter has to work throughout.
    std::vector<float> input = Sine(24000, 220, 0.9f);
    // Ten frames jump suddenly to full scale, which tests that the ceiling holds with no time
    // allowed for an attack.
    for (size_t i = 6000; i < 6010; ++i) input[i] = 1.0f;  // a spike
    Play(input, 1, {limiter});
    const auto out = Run(24);
    const float ceiling = std::pow(10.0f, -3 / 20.0f);
    float peak = 0;
    for (size_t i = 0; i < 2 * 24000; ++i) {
        ASSERT_LE(std::abs(out[i]), ceiling) << i;
        peak = std::max(peak, std::abs(out[i]));
    }
    // The ceiling must also be nearly reached; an output turned down too far, or silent, would
    // pass the loop above.
    EXPECT_GT(peak, 0.99f * ceiling);
    // Quiet input under the ceiling passes with the maximiser's gain.
    TearDown();
    SetUp();
    FMOD_DSP* quiet = Effect(Limiter);
    Set(quiet, 2, 6);
    Play(Sine(4800, 220, 0.1f), 1, {quiet});
    const auto raised = Run(5);
    const auto tone = Sine(4800, 220, 0.1f);
    for (size_t i = 0; i < tone.size(); ++i) ASSERT_NEAR(raised[2 * i], tone[i] * std::pow(10.0f, 6 / 20.0f), 1e-5f);
}

TEST_F(LibraryEffects, NormalizeRaisesTheSoundToFullScaleWithinItsLimits) {
    struct Case {
        float threshold, maxAmp, expectedPeak;
    };
    // Up to full scale; no more than MAXAMP; no more than the threshold allows.
    const Case cases[] = {{0.01f, 20, 1.0f}, {0.01f, 4, 0.4f}, {0.2f, 20, 0.5f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxAmp * 10 + c.threshold);
        TearDown();
        SetUp();
        FMOD_DSP* normalize = Effect(10);
        Set(normalize, 0, 100);  // fade ms
        Set(normalize, 1, c.threshold);
        Set(normalize, 2, c.maxAmp);
        Play(Sine(24000, 250, 0.1f), 1, {normalize});
        const auto out = Run(24);
        float peak = 0;
        // Looks at the second half of the sound, well after the 100 ms fade has brought the gain
        // to its final value.
        for (size_t i = 12000; i < 24000; ++i) peak = std::max(peak, std::abs(out[2 * i]));
        EXPECT_NEAR(peak, c.expectedPeak, 0.01f);
    }
}

TEST_F(LibraryEffects, EnvelopeFollowerReportsTheLevelAndPassesTheSound) {
    FMOD_DSP* follower = Effect(31);
    Set(follower, 0, 1);   // attack ms
    Set(follower, 1, 50);  // release ms
    std::vector<float> level(9600, 0.5f);
    Play(level, 1, {follower});
    const auto out = Run(9);
    // Exact equality, since the follower just measures and must not alter the sound.
    for (size_t i = 0; i < 9000; ++i) ASSERT_EQ(out[2 * i], 0.5f) << i;
    float envelope = 0;
    // Parameter 2 is a reading, not a setting. The render stops at frame 9216 with the 9600-frame
    // sound still going, so the envelope has not begun its release.
    ASSERT_EQ(FMOD_API(FMOD_DSP_GetParameterFloat)(follower, 2, &envelope, nullptr, 0), FMOD_OK);
    EXPECT_NEAR(envelope, 0.5f, 1e-3f);
}

// ---------------------------------------------------------------- analysis and pitch

TEST_F(LibraryEffects, FftFindsTheToneWithinOneBin) {
    FMOD_DSP* fft = Effect(Fft);
    // 2048 points give 1024 bins of about 23.4 Hz, the tolerance used for the frequency below.
    SetInt(fft, 0, 2048);
    SetInt(fft, 1, 3);  // Hann
    Play(Sine(24000, 1000, 0.5f), 1, {fft});
    // Mix and not Run, so that the readings are taken before the render is closed.
    Mix(8);
    float dominant = 0;
    ASSERT_EQ(FMOD_API(FMOD_DSP_GetParameterFloat)(fft, 3, &dominant, nullptr, 0), FMOD_OK);
    EXPECT_NEAR(dominant, 1000.0f, 48000.0f / 2048.0f);
    void* data = nullptr;
    unsigned int length = 0;
    ASSERT_EQ(FMOD_API(FMOD_DSP_GetParameterData)(fft, 2, &data, &length, nullptr, 0), FMOD_OK);
    ASSERT_EQ(length, sizeof(FMOD_DSP_PARAMETER_FFT));
    const auto* spectrum = static_cast<const FMOD_DSP_PARAMETER_FFT*>(data);
    ASSERT_EQ(spectrum->length, 1024);
    // The sound is mono, but the unit has two channels by the time it analyses it.
    ASSERT_EQ(spectrum->numchannels, 2);
    const float* left = spectrum->spectrum[0];
    // The bin number is the offset of the largest value. 1000 Hz falls at 42.67, so bin 42 or 43
    // is the right answer.
    const int peak = int(std::max_element(left, left + 1024) - left);
    EXPECT_NEAR(peak * 48000.0 / 2048.0, 1000.0, 48000.0 / 2048.0);
    EXPECT_NEAR(left[peak], 0.5f, 0.1f);  // a 1000 Hz tone lies between two bins
    // Starts at a value that is not a valid answer, so an output left unwritten would show.
    int index = -2;
    EXPECT_EQ(FMOD_API(FMOD_DSP_GetDataParameterIndex)(fft, FMOD_DSP_PARAMETER_DATA_TYPE_FFT, &index), FMOD_OK);
    EXPECT_EQ(index, 2);
}

TEST_F(LibraryEffects, LoudnessMeterReadsTheReferenceSineAsMinus23Lufs) {
    FMOD_DSP* meter = Effect(Loudness);
    // Peak amplitude in dB. A sine's RMS is 3 dB below its peak and two equal channels add 3 dB,
    // so a 1 kHz tone peaking at -23 dB on both sides reads -23 LUFS. This is why the tone has to
    // be on both channels.
    const float amplitude = std::pow(10.0f, -23 / 20.0f);
    std::vector<float> stereo(2 * 48000 * 6);
    const auto tone = Sine(48000 * 6, 1000, amplitude);
    for (size_t i = 0; i < tone.size(); ++i) stereo[2 * i] = stereo[2 * i + 1] = tone[i];
    Play(stereo, 2, {meter});
    // Integer division gives 281 blocks, or 287744 frames, which ends just inside the sound so
    // that no silence enters the momentary and short-term readings.
    Mix(6 * 48000 / kBlock);
    void* data = nullptr;
    unsigned int length = 0;
    ASSERT_EQ(FMOD_API(FMOD_DSP_GetParameterData)(meter, 2, &data, &length, nullptr, 0), FMOD_OK);
    ASSERT_EQ(length, sizeof(FMOD_DSP_LOUDNESS_METER_INFO_TYPE));
    const auto* info = static_cast<const FMOD_DSP_LOUDNESS_METER_INFO_TYPE*>(data);
    EXPECT_NEAR(info->integratedloudness, -23.0f, 0.1f);
    EXPECT_NEAR(info->momentaryloudness, -23.0f, 0.1f);
    EXPECT_NEAR(info->shorttermloudness, -23.0f, 0.1f);
    EXPECT_NEAR(info->maxtruepeak, -23.0f, 0.05f);
}

TEST_F(LibraryEffects, LoudnessMeterFindsThePeakBetweenSamples) {
    // A quarter of the rate, 45 degrees on: every sample at 0.707 of the peak.
    std::vector<float> tone(4800);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = float(0.5 * std::sin(M_PI / 2 * double(i) + M_PI / 4));
    FMOD_DSP* meter = Effect(Loudness);
    Play(tone, 1, {meter});
    Mix(4);
    void* data = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_DSP_GetParameterData)(meter, 2, &data, nullptr, nullptr, 0), FMOD_OK);
    // The samples reach just 0.354, or -9 dB, while the wave between them peaks at 0.5, or -6 dB.
    // A meter that looked at samples alone would be 3 dB out, ten times the tolerance.
    EXPECT_NEAR(static_cast<const FMOD_DSP_LOUDNESS_METER_INFO_TYPE*>(data)->maxtruepeak, Db(0.5), 0.3);
}

TEST_F(LibraryEffects, PitchShiftMovesAToneByItsRatio) {
    struct Case {
        float pitch;
        int overlap;  // 0: as created
    };
    for (const Case& c : {Case{2, 0}, Case{0.5f, 8}}) {
        SCOPED_TRACE(c.pitch);
        TearDown();
        SetUp();
        FMOD_DSP* shift = Effect(PitchShift);
        Set(shift, 0, c.pitch);
        Set(shift, 1, 2048);
        if (c.overlap) {
            int overlap = c.overlap;
            // The overlap has no float or int setter here: it goes in as a data block holding one
            // int, with its size in bytes.
            ASSERT_EQ(FMOD_API(FMOD_DSP_SetParameterData)(shift, 2, &overlap, sizeof overlap), FMOD_OK);
        }
        Play(Sine(48000, 1000, 0.5f), 1, {shift});
        const auto out = Run(47);
        // The window leaves out the start, where the shifter is still filling, and the end of the
        // sound. It lasts 0.6 s, whole cycles at 500, 1000 and 2000 Hz, so the old and new tones
        // do not leak into each other's reading.
        const double moved = Amplitude(out, 0, 9600, 38400, 1000 * c.pitch);
        const double before = Amplitude(out, 0, 9600, 38400, 1000);
        EXPECT_NEAR(moved, 0.5, 0.1);
        EXPECT_LT(before, 0.02);
    }
    FMOD_DSP* shift = Effect(PitchShift);
    int odd = 3;
    // An overlap of 3 is refused where 8 was accepted above.
    EXPECT_EQ(FMOD_API(FMOD_DSP_SetParameterData)(shift, 2, &odd, sizeof odd), FMOD_ERR_INVALID_PARAM);
}

// ---------------------------------------------------------------- reverbs

namespace {

// The reverberation time from the energy decay curve of a render (both
// sides), fitted from -5 to -35 dB.
double DecayTime(const std::vector<float>& out) {
    // One entry more than there are frames. The last stays 0, so the backward sum can read curve[i
    // + 1] from its very first step.
    std::vector<double> curve(out.size() / 2 + 1, 0.0);
    // Sums the energy from the end, so curve[i] is what is still to come after frame i. It can
    // just fall as i grows, which makes the level crossings below unambiguous. Testing before the
    // decrement lets the unsigned i reach 0 without wrapping.
    for (size_t i = out.size() / 2; i-- > 0;)
        curve[i] = curve[i + 1] + double(out[2 * i]) * out[2 * i] + double(out[2 * i + 1]) * out[2 * i + 1];
    // The energy of the whole render. If it is zero the levels become NaN, no comparison holds and
    // the result is 0.
    const double total = curve[0];
    size_t t5 = 0, t35 = 0;
    for (size_t i = 0; i < curve.size(); ++i) {
        const double db = 10 * std::log10(curve[i] / total);
        // Zero stands for not found yet. That is sound because the curve starts at 0 dB, so frame
        // 0 cannot be the crossing.
        if (!t5 && db <= -5) t5 = i;
        if (db <= -35) {
            t35 = i;
            break;
        }
    }
    // 30 dB of decay are doubled to give the usual 60. For a 500 ms reverb the two points lie
    // 12000 frames apart: 2 * 12000 / 48000 * 1000 = 500.
    return 2.0 * double(t35 - t5) / kRate * 1000.0;
}

}  // namespace

TEST_F(LibraryEffects, SfxReverbImpulseDecaysSixtyDecibelsInItsDecayTime) {
    for (float decay : {500.0f, 1500.0f}) {
        SCOPED_TRACE(decay);
        TearDown();
        SetUp();
        FMOD_DSP* reverb = Effect(SfxReverb);
        Set(reverb, 0, decay);
        Set(reverb, 4, 100);   // no faster decay at high frequencies
        Set(reverb, 12, -80);  // wet only
        // The impulse and the silence after it: the reverb runs as long as its channel.
        Play(Impulse(3 * 48000), 1, {reverb});
        // 140 whole blocks, nearly 3 s and about twice the longer decay time, so cutting the tail
        // off barely bends the curve above -35 dB.
        const auto out = Run(3 * 48000 / kBlock);
        EXPECT_NEAR(DecayTime(out), decay, 0.1 * decay);
    }
}

TEST_F(LibraryEffects, SfxReverbIsSilentUntilItsEarlyDelay) {
    FMOD_DSP* reverb = Effect(SfxReverb);
    Set(reverb, 1, 50);    // early delay ms
    Set(reverb, 12, -80);  // wet only
    Play(Impulse(9600), 1, {reverb});
    const auto out = Run(9);
    // 50 ms are 2400 frames. With the dry path off, the output must be exactly zero until then and
    // start on frame 2400 itself.
    for (size_t i = 0; i < 2400; ++i) ASSERT_EQ(out[2 * i], 0.0f) << i;
    EXPECT_NE(out[2 * 2400], 0.0f);
}

TEST_F(LibraryEffects, ConvolutionWithAOneSampleResponseDelaysTheInputByItsOffset) {
    const auto input = Sine(24000, 330, 0.5f);
    // The offsets run from no delay through both sides of 64 to several blocks, so a response
    // split into parts is tried inside, at and across their edges.
    for (int offset : {0, 63, 64, 300, 700, 5000, 12345}) {
        SCOPED_TRACE(offset);
        TearDown();
        SetUp();
        FMOD_DSP* conv = Effect(Convolution);
        // Laid out as 16-bit values: the channel count first, then the samples. Sample n is thus
        // at index 1 + n, and ten silent samples follow the one that counts.
        std::vector<std::int16_t> ir(size_t(1 + offset + 10), 0);
        ir[0] = 1;                                 // channels
        ir[size_t(1 + offset)] = 16384;            // 0.5
        // The length is in bytes, two for each value including the leading count.
        ASSERT_EQ(FMOD_API(FMOD_DSP_SetParameterData)(conv, 0, ir.data(), unsigned(ir.size() * 2)), FMOD_OK);
        Set(conv, 2, -80);  // dry off
        Play(input, 1, {conv});
        const auto out = Run(24);
        for (size_t i = 0; i < input.size(); ++i) {
            const float expected = i >= size_t(offset) ? 0.5f * input[i - size_t(offset)] : 0.0f;
            ASSERT_NEAR(out[2 * i], expected, 2e-5f) << i;
            ASSERT_NEAR(out[2 * i + 1], expected, 2e-5f) << i;
        }
    }
}

TEST_F(LibraryEffects, ConvolutionStereoResponseGivesEachSideItsOwnChannel) {
    FMOD_DSP* conv = Effect(Convolution);
    SetBool(conv, 3, false);  // sides apart
    // Two-channel samples are interleaved after the count, so frame n of side s is at 1 + 2 * n +
    // s: the left one at 21, the right one at 5002.
    std::vector<std::int16_t> ir(1 + 2 * 3000, 0);
    ir[0] = 2;
    ir[1 + 2 * 10] = 32767;           // left at 10
    ir[1 + 2 * 2500 + 1] = -16384;    // right at 2500, -0.5
    ASSERT_EQ(FMOD_API(FMOD_DSP_SetParameterData)(conv, 0, ir.data(), unsigned(ir.size() * 2)), FMOD_OK);
    Set(conv, 2, -80);
    std::vector<float> stereo(2 * 12000);
    // Different tones on the two sides, so that any crossing between them shows as an error.
    const auto a = Sine(12000, 200, 0.5f), b = Sine(12000, 750, 0.5f);
    for (size_t i = 0; i < a.size(); ++i) stereo[2 * i] = a[i], stereo[2 * i + 1] = b[i];
    Play(stereo, 2, {conv});
    const auto out = Run(12);
    // The largest 16-bit sample falls just short of 1, and the difference of 3e-5 is more than the
    // tolerance of 2e-5 at full scale.
    const float full = 32767.0f / 32768.0f;
    for (size_t i = 0; i < a.size(); ++i) {
        ASSERT_NEAR(out[2 * i], i >= 10 ? full * a[i - 10] : 0.0f, 2e-5f) << i;
        ASSERT_NEAR(out[2 * i + 1], i >= 2500 ? -0.5f * b[i - 2500] : 0.0f, 2e-5f) << i;
    }
}

// ---------------------------------------------------------------- routing

TEST_F(LibraryEffects, SendAndReturnCarryAToneAtTheSendLevel) {
    FMOD_DSP* back = Effect(Return);
    int id = -1;
    ASSERT_EQ(FMOD_API(FMOD_DSP_GetParameterInt)(back, 0, &id, nullptr, 0), FMOD_OK);
    EXPECT_GE(id, 0);
    // The return is given its id when created. Senders have to read it, as is done above, and
    // cannot choose one.
    EXPECT_EQ(FMOD_API(FMOD_DSP_SetParameterInt)(back, 0, id + 1), FMOD_ERR_INVALID_PARAM);  // given, not chosen
    FMOD_DSP* send = Effect(Send);
    SetInt(send, 0, id);
    Set(send, 1, 0.5f);
    const auto tone = Sine(12000, 440, 0.5f);
    FMOD_CHANNEL* sender = Play(tone, 1, {send});
    // The tone still has to reach the return at full level, so the send must take it before the
    // channel's volume is applied.
    ASSERT_EQ(FMOD_API(FMOD_Channel_SetVolume)(sender, 0), FMOD_OK);  // heard only through the return
    // The return needs a playing channel to be mixed in; this one is silent, so whatever is heard
    // came through the send.
    Play(std::vector<float>(12000, 0.0f), 1, {back});
    const auto out = Run(12);
    // One block late, at the send level.
    for (size_t i = kBlock; i < 11000; ++i) ASSERT_NEAR(out[2 * i], 0.5f * tone[i - kBlock], 1e-6f) << i;
}

TEST_F(LibraryEffects, TransceiverCarriesAToneToTheReceiverAtItsGain) {
    FMOD_DSP* transmitter = Effect(Transceiver);
    SetBool(transmitter, 0, true);
    Set(transmitter, 1, -6);
    SetInt(transmitter, 2, 7);
    FMOD_DSP* receiver = Effect(Transceiver);
    // The transmit switch is left as created, which makes this unit and the next one receivers.
    Set(receiver, 1, -3);
    SetInt(receiver, 2, 7);
    FMOD_DSP* other = Effect(Transceiver);
    SetInt(other, 2, 8);  // another channel hears nothing
    const auto tone = Sine(12000, 440, 0.5f);
    FMOD_CHANNEL* source = Play(tone, 1, {transmitter});
    // Silences the source's own path, so the output holds just what the receivers add.
    ASSERT_EQ(FMOD_API(FMOD_Channel_SetVolume)(source, 0), FMOD_OK);
    Play(std::vector<float>(12000, 0.0f), 1, {receiver});
    Play(std::vector<float>(12000, 0.0f), 1, {other});
    const auto out = Run(12);
    // The two gains multiply: -6 and -3 dB make -9 dB, about 0.355. A third unit wrongly picking
    // up channel 7 would raise the sum and fail. Like the send, the tone comes one block late.
    const float gain = std::pow(10.0f, -6 / 20.0f) * std::pow(10.0f, -3 / 20.0f);
    for (size_t i = kBlock; i < 11000; ++i) ASSERT_NEAR(out[2 * i], gain * tone[i - kBlock], 1e-6f) << i;
}

TEST_F(LibraryEffects, PanPlacesTheSoundWithConstantPower) {
    FMOD_DSP* pan = Effect(Pan);
    Set(pan, 1, 100);  // right
    Play(std::vector<float>(2048, 0.5f), 1, {pan});
    auto out = Run(2);
    // Indices 100 and 101 are the left and right of frame 50, an arbitrary place in a constant
    // sound.
    EXPECT_NEAR(out[100], 0.0f, 1e-6f);
    // Centred, the sound would be 0.5 on both sides, a power of 0.25 + 0.25. The same 0.5 on one
    // side alone needs 0.5 * sqrt 2, about 0.707.
    EXPECT_NEAR(out[101], 0.5f * std::sqrt(2.0f), 1e-5f);
    // The 3D part: twice the minimum distance on the left, inverse roll-off.
    TearDown();
    SetUp();
    FMOD_DSP* pan3d = Effect(Pan);
    Set(pan3d, 17, 1);  // all 3D
    FMOD_DSP_PARAMETER_3DATTRIBUTES where{};
    where.relative.position = {-2, 0, 0};
    ASSERT_EQ(FMOD_API(FMOD_DSP_SetParameterData)(pan3d, 10, &where, sizeof where), FMOD_OK);
    Play(std::vector<float>(2048, 0.5f), 1, {pan3d});
    out = Run(2);
    // One factor of 0.5 is the sound, the other the roll-off at twice the minimum distance; sqrt 2
    // comes from lying wholly on one side.
    EXPECT_NEAR(out[100], 0.5f * 0.5f * std::sqrt(2.0f), 1e-5f);
    EXPECT_NEAR(out[101], 0.0f, 1e-6f);
    void* data = nullptr;
    unsigned int length = 0;
    ASSERT_EQ(FMOD_API(FMOD_DSP_GetParameterData)(pan3d, 19, &data, &length, nullptr, 0), FMOD_OK);
    // The reported gain is the distance part alone, without the sqrt 2 of the panning.
    EXPECT_NEAR(static_cast<FMOD_DSP_PARAMETER_OVERALLGAIN*>(data)->linear_gain, 0.5f, 1e-6f);
}

// ---------------------------------------------------------------- system reverb and zones

namespace {

// The first value is a decay time of 300 ms and the last a wet level of 0 dB. The decay is short
// against the second or so between bursts in the tests below, so one tail has died away before the
// next is measured.
const FMOD_REVERB_PROPERTIES kRoom = {300, 7, 11, 5000, 80, 100, 100, 250, 0, 20000, 90, 0};

// The energy of the reverberation after each of a row of bursts, `spacing`
// frames apart (the dry bursts themselves left out).
std::vector<double> TailEnergies(const std::vector<float>& out, size_t bursts, size_t spacing, size_t burst) {
    std::vector<double> energies;
    for (size_t k = 0; k < bursts; ++k) {
        double e = 0;
        // Sums squares over half a second of both sides. The spacing must be at least burst +
        // 24000 frames, or the next dry burst would be counted, and the render must reach that far
        // past the last burst.
        for (size_t i = k * spacing + burst; i < k * spacing + burst + 24000; ++i)
            e += double(out[2 * i]) * out[2 * i] + double(out[2 * i + 1]) * out[2 * i + 1];
        energies.push_back(e);
    }
    return energies;
}

}  // namespace

TEST_F(LibraryEffects, ChannelWetLevelsFeedTheSystemReverbInstances) {
    ASSERT_EQ(FMOD_API(FMOD_System_SetReverbProperties)(FSystem, 2, &kRoom), FMOD_OK);
    FMOD_CHANNELGROUP* group = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_CreateChannelGroup)(FSystem, "wet", &group), FMOD_OK);
    const auto burst = Sine(2048, 500, 0.5f);
    FMOD_SOUND* sound = Load(burst, 1);
    struct Case {
        float channelWet, groupWet;
        double energy;  // against the first
    };
    // Energy goes with the square of the level, so half the wet gives a quarter. The last two
    // halves show that the channel's and the group's levels multiply rather than one replacing the
    // other.
    const Case cases[] = {{1, 1, 1}, {0.5f, 1, 0.25}, {0, 1, 0}, {1, 0.5f, 0.25}};
    // Must match the Mix(47) in the loop: 48128 frames from one burst to the next.
    const size_t spacing = 47 * kBlock;
    for (const Case& c : cases) {
        FMOD_CHANNEL* channel = nullptr;
        // Paused until both wet levels are set, so that no part of the burst goes out at the wrong
        // level.
        ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, sound, group, 1, &channel), FMOD_OK);
        ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_SetReverbProperties)(group, 2, c.groupWet), FMOD_OK);
        ASSERT_EQ(FMOD_API(FMOD_Channel_SetReverbProperties)(channel, 2, c.channelWet), FMOD_OK);
        float wet = -1;
        ASSERT_EQ(FMOD_API(FMOD_Channel_GetReverbProperties)(channel, 2, &wet), FMOD_OK);
        EXPECT_EQ(wet, c.channelWet);
        ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(channel, 0), FMOD_OK);
        Mix(47);
    }
    const auto out = Finish();
    const auto energies = TailEnergies(out, 4, spacing, burst.size());
    // Makes sure there is a real tail to divide by before the ratios are taken.
    ASSERT_GT(energies[0], 1.0);
    for (size_t k = 1; k < 4; ++k) EXPECT_NEAR(energies[k] / energies[0], cases[k].energy, 1e-3) << k;
    // The dry bursts pass unchanged.
    for (size_t i = 0; i < burst.size(); i += 97) EXPECT_NEAR(out[2 * (2 * spacing + i)], burst[i], 1e-6f) << i;
}

TEST_F(LibraryEffects, ReverbZoneChangesTheWetEnergyAsTheListenerCrossesItsDistances) {
    FMOD_REVERB3D* zone = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_CreateReverb3D)(FSystem, &zone), FMOD_OK);
    const FMOD_VECTOR centre{0, 0, 0};
    ASSERT_EQ(FMOD_API(FMOD_Reverb3D_Set3DAttributes)(zone, &centre, 2, 10), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_Reverb3D_SetProperties)(zone, &kRoom), FMOD_OK);
    FMOD_REVERB_PROPERTIES back{};
    ASSERT_EQ(FMOD_API(FMOD_Reverb3D_GetProperties)(zone, &back), FMOD_OK);
    // Compares bytes, so the zone must hand back its properties untouched, not rounded or clamped.
    EXPECT_EQ(std::memcmp(&back, &kRoom, sizeof back), 0);
    // The instance's own properties: the same room, unheard; the zone blends
    // in its wet level.
    FMOD_REVERB_PROPERTIES silent = kRoom;
    // Off by itself, so what reverberation is heard has to come from the zone.
    silent.WetLevel = -80;
    ASSERT_EQ(FMOD_API(FMOD_System_SetReverbProperties)(FSystem, 0, &silent), FMOD_OK);
    const auto burst = Sine(2048, 500, 0.5f);
    FMOD_SOUND* sound = Load(burst, 1);
    // Inside the minimum distance, half-way to the maximum, beyond it, and
    // inside again with the zone switched off.
    const float positions[] = {1, 6, 12, 0};
    const size_t spacing = 47 * kBlock;
    for (size_t k = 0; k < 4; ++k) {
        const FMOD_VECTOR at{positions[k], 0, 0}, still{0, 0, 0}, forward{0, 0, 1}, up{0, 1, 0};
        ASSERT_EQ(FMOD_API(FMOD_System_Set3DListenerAttributes)(FSystem, 0, &at, &still, &forward, &up), FMOD_OK);
        // The listener is now at the zone's centre, where it would act in full, so silence can
        // just come from switching it off.
        if (k == 3) {
            ASSERT_EQ(FMOD_API(FMOD_Reverb3D_SetActive)(zone, 0), FMOD_OK);
        }
        ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, sound, nullptr, 0, nullptr), FMOD_OK);
        Mix(47);
    }
    const auto energies = TailEnergies(Finish(), 4, spacing, burst.size());
    ASSERT_GT(energies[0], 1.0);
    EXPECT_NEAR(energies[1] / energies[0], 0.25, 1e-3);  // weight 0.5: half the wet gain
    // Exactly zero, not merely small: beyond the zone, or with it off, no trace of the reverb or
    // of an earlier tail may remain.
    EXPECT_EQ(energies[2], 0.0);
    EXPECT_EQ(energies[3], 0.0);
}

TEST_F(LibraryEffects, BadReverbAndDataArgumentsAnswerErrors) {
    FMOD_REVERB_PROPERTIES props = kRoom;
    // The instances are numbered 0 to 3, so 4 and -1 are the nearest numbers outside on either
    // side.
    EXPECT_EQ(FMOD_API(FMOD_System_SetReverbProperties)(FSystem, 4, &props), FMOD_ERR_REVERB_INSTANCE);
    EXPECT_EQ(FMOD_API(FMOD_System_SetReverbProperties)(FSystem, -1, &props), FMOD_ERR_REVERB_INSTANCE);
    EXPECT_EQ(FMOD_API(FMOD_System_SetReverbProperties)(FSystem, 0, nullptr), FMOD_ERR_INVALID_PARAM);
    // 50 ms is shorter than the reverb's least decay time. It is refused rather than raised to the
    // limit.
    props.DecayTime = 50;
    EXPECT_EQ(FMOD_API(FMOD_System_SetReverbProperties)(FSystem, 0, &props), FMOD_ERR_INVALID_PARAM);
    // NaN has an error code of its own, so it must be looked for separately from the range check.
    props.DecayTime = std::nanf("");
    EXPECT_EQ(FMOD_API(FMOD_System_SetReverbProperties)(FSystem, 0, &props), FMOD_ERR_INVALID_FLOAT);
    FMOD_REVERB_PROPERTIES off{};
    // Instance 3 is not set anywhere in this test, and the struct starts at zero, so the -80 below
    // has to come from the library.
    ASSERT_EQ(FMOD_API(FMOD_System_GetReverbProperties)(FSystem, 3, &off), FMOD_OK);
    EXPECT_EQ(off.WetLevel, -80.0f);  // the instances start off

    // An empty chain: a plain channel is enough for checking arguments.
    FMOD_CHANNEL* channel = Play(std::vector<float>(4096, 0.0f), 1, {});
    EXPECT_EQ(FMOD_API(FMOD_Channel_SetReverbProperties)(channel, 0, 1.5f), FMOD_ERR_INVALID_PARAM);
    EXPECT_EQ(FMOD_API(FMOD_Channel_SetReverbProperties)(channel, 4, 0.5f), FMOD_ERR_REVERB_INSTANCE);
    EXPECT_EQ(FMOD_API(FMOD_Channel_SetReverbProperties)(channel, 0, std::nanf("")), FMOD_ERR_INVALID_FLOAT);

    FMOD_REVERB3D* zone = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_CreateReverb3D)(FSystem, &zone), FMOD_OK);
    EXPECT_EQ(FMOD_API(FMOD_Reverb3D_Set3DAttributes)(zone, nullptr, 5, 2), FMOD_ERR_INVALID_PARAM);
    EXPECT_EQ(FMOD_API(FMOD_Reverb3D_Set3DAttributes)(zone, nullptr, -1, 2), FMOD_ERR_INVALID_PARAM);
    EXPECT_EQ(FMOD_API(FMOD_Reverb3D_Set3DAttributes)(zone, nullptr, 1, std::nanf("")), FMOD_ERR_INVALID_FLOAT);
    ASSERT_EQ(FMOD_API(FMOD_Reverb3D_Release)(zone), FMOD_OK);
    // The released zone must be recognised by its old handle and answered with an error.
    EXPECT_EQ(FMOD_API(FMOD_Reverb3D_SetActive)(zone, 1), FMOD_ERR_INVALID_HANDLE);

    // Impulse responses: a channel count of 1 or 2 and at least one frame.
    FMOD_DSP* conv = Effect(Convolution);
    // The first value is the channel count: none claims 0 channels, three claims 3 with one whole
    // frame, and empty claims 1 but has no samples after it.
    const std::int16_t none[] = {0, 100}, three[] = {3, 1, 2, 3}, empty[] = {1};
    EXPECT_EQ(FMOD_API(FMOD_DSP_SetParameterData)(conv, 0, (void*)none, sizeof none), FMOD_ERR_INVALID_PARAM);
    EXPECT_EQ(FMOD_API(FMOD_DSP_SetParameterData)(conv, 0, (void*)three, sizeof three), FMOD_ERR_INVALID_PARAM);
    EXPECT_EQ(FMOD_API(FMOD_DSP_SetParameterData)(conv, 0, (void*)empty, sizeof empty), FMOD_ERR_INVALID_PARAM);
    EXPECT_EQ(FMOD_API(FMOD_DSP_SetParameterData)(conv, 0, nullptr, 16), FMOD_ERR_INVALID_PARAM);
    // Refused for its index: the response belongs to parameter 0, as the convolution tests use it.
    EXPECT_EQ(FMOD_API(FMOD_DSP_SetParameterData)(conv, 1, (void*)three, sizeof three), FMOD_ERR_INVALID_PARAM);
    int index = -2;
    FMOD_DSP* pan = Effect(Pan);
    EXPECT_EQ(FMOD_API(FMOD_DSP_GetDataParameterIndex)(pan, FMOD_DSP_PARAMETER_DATA_TYPE_3DATTRIBUTES, &index),
              FMOD_OK);
    EXPECT_EQ(index, 10);
    EXPECT_EQ(FMOD_API(FMOD_DSP_GetDataParameterIndex)(conv, FMOD_DSP_PARAMETER_DATA_TYPE_FFT, &index),
              FMOD_ERR_INVALID_PARAM);
    // The failed lookup overwrites the 10 left by the call before it, so a caller sees -1 and not
    // an old index.
    EXPECT_EQ(index, -1);
}

}  // namespace LibraryEffectsTestFile

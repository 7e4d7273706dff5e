// The audio manager and its sound and channel-group items, rendered through
// the non-real-time WAV output and compared with values computed here.

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "ManagerTestSupport.h"
#include "framework/controls3d/Controls3D.h"
#include "framework/controls3d/Objects3D.h"
#include "framework/forms/Controls.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Streams.h"
#include "framework/rtl/Time.h"
#include "framework/rtl/Timers.h"
#include "lib/audio/Tavolin.Audio.FMOD.Channel.h"

using namespace Tavolin::Audio::FMOD;
using namespace AudioTest;

namespace {

// Compares each axis with a tolerance of 1e-6, so a vector that has been through the library need
// not come back bit for bit. A NaN on either side makes it return false, since a comparison with
// NaN never holds.
bool SamePoint(const Fw::TPoint3D& A, const Fw::TPoint3D& B) {
    return std::abs(A.X - B.X) < 1e-6f && std::abs(A.Y - B.Y) < 1e-6f && std::abs(A.Z - B.Z) < 1e-6f;
}

}  // namespace

class AudioManager : public ManagerRender {};

// Time moves only through Advance, so a step of 100, equal to the asserted update interval, makes
// one tick due. ProcessTimers has to follow each step before the listener is read, or the library
// would still hold the previous position.
TEST_F(AudioManager, ListenerStartsFromThePublishedVectorsAndFollowsItsTarget) {
    Fw::TSteppedClock clock;
    Fw::TClockOverride over(clock);
    TTavolinFMODAudioManager* m = Manager();
    EXPECT_EQ(m->ListenerUpdateInterval(), 100);
    EXPECT_EQ(m->Sounds()->Count(), 0);
    EXPECT_EQ(m->ChannelGroups()->Count(), 0);
    auto listener = m->SystemObject()->Get3DListenerAttributes(0);
    EXPECT_TRUE(SamePoint(listener._Forward, m->ListenerForward()->Point()));
    EXPECT_TRUE(SamePoint(listener.Up, m->ListenerUp()->Point()));
    // Up is negative Y. The check against a literal pins the value down, where the line before
    // only shows that the library and the manager agree.
    EXPECT_TRUE(SamePoint(listener.Up, {0, -1, 0}));
    EXPECT_TRUE(SamePoint(listener.Pos, {0, 0, 0}));

    // A target owned elsewhere: each tick copies its absolute position.
    auto* target = new Fw::TDummy(nullptr);
    target->Position()->SetPoint({3, 4, 5});
    m->SetListenerTarget(target);
    EXPECT_TRUE(m->ListenerUpdater()->Enabled());
    clock.Advance(100);
    Fw::ProcessTimers();
    listener = m->SystemObject()->Get3DListenerAttributes(0);
    EXPECT_TRUE(SamePoint(listener.Pos, {3, 4, 5}));
    EXPECT_TRUE(SamePoint(listener._Forward, {0, 0, 1}));
    target->Position()->SetPoint({-1, 0, 2});
    clock.Advance(100);
    Fw::ProcessTimers();
    EXPECT_TRUE(SamePoint(m->SystemObject()->Get3DListenerAttributes(0).Pos, {-1, 0, 2}));

    // Freed by its owner: the manager forgets it and its timer stops.
    target->Free();
    EXPECT_EQ(m->ListenerTarget(), nullptr);
    EXPECT_FALSE(m->ListenerUpdater()->Enabled());
    // One more interval passes after the target is gone. The listener keeps the last copied
    // position and does not fall back to the origin.
    clock.Advance(100);
    Fw::ProcessTimers();
    EXPECT_TRUE(SamePoint(m->SystemObject()->Get3DListenerAttributes(0).Pos, {-1, 0, 2}));
}

TEST_F(AudioManager, StreamSoundsPlayOnlyThroughPlaySound) {
    const auto tone = Sine(4800, 500, 0.5f);
    // Three file items take the indices 0 to 2, so the stream's item lands at 3 and its generated
    // name shows that index.
    for (int i = 0; i < 3; ++i) AddItem(tone);
    TTavolinFMODAudioManager* m = Manager();
    Fw::TMemoryStream stream;
    stream.LoadFromFile(ToneFile(tone));
    auto sound = m->LoadSoundFromStream(stream);
    ASSERT_TRUE(sound);
    TTavolinFMODSoundItem* item = m->Sounds()->Items(3);
    EXPECT_EQ(item->FileName(), "Sound3");
    EXPECT_EQ(m->GetSoundItem(sound), item);
    item->Play();  // no file of that name
    EXPECT_FALSE(item->Channel());
    EXPECT_FALSE(m->IsPlaying());
    // With four items the valid indices are 0 to 3. Both neighbours of that range give a null
    // channel and no exception.
    EXPECT_FALSE(m->PlaySound(-1, nullptr, false));
    EXPECT_FALSE(m->PlaySound(4, nullptr, false));
    auto channel = m->PlaySound(3, nullptr, false);
    ASSERT_TRUE(channel);
    EXPECT_TRUE(m->IsPlaying());
    // The manager's Pause is a toggle: the first call pauses and the second resumes. No block is
    // mixed in between, so the tone still starts at frame 0 of the output.
    m->Pause(channel);
    EXPECT_TRUE(channel->GetPaused());
    m->Pause(channel);
    EXPECT_FALSE(channel->GetPaused());
    // Six blocks are 6144 frames, enough for the 4800 of the tone. The output is interleaved
    // stereo: frame i lies at 2 * i and 2 * i + 1, and the mono tone is expected at full level on
    // both sides.
    Mix(6);
    const auto out = Finish();
    ASSERT_GE(out.size(), 2u * 4800);
    for (size_t i = 0; i < 4800; ++i) {
        ASSERT_NEAR(out[2 * i], tone[i], 1e-6f) << i;
        ASSERT_NEAR(out[2 * i + 1], tone[i], 1e-6f) << i;
    }
}

TEST_F(AudioManager, AnyStreamIsReadFromItsPositionToItsSize) {
    const auto tone = Sine(4800, 500, 0.5f);
    TTavolinFMODAudioManager* m = Manager();
    const std::string file = ToneFile(tone);
    {
        // The stream ends with this block, so the file is closed again before it is opened a
        // second time below.
        Fw::TFileStream stream(file, Fw::fmOpenRead);
        auto sound = m->LoadSoundFromStream(stream);
        ASSERT_TRUE(sound);
        EXPECT_EQ(sound->GetLength(FMOD_TIMEUNIT_PCM), 4800u);
    }
    // Not at its start: fewer bytes than its size remain. The item stays,
    // named, without a sound.
    Fw::TFileStream stream(file, Fw::fmOpenRead);
    stream.SetPosition(10);
    EXPECT_THROW(m->LoadSoundFromStream(stream), Fw::EReadError);
    // One item comes from the load that worked and one from the call that raised, so an item is
    // added before its bytes are read. A caller that catches the error still finds the new entry
    // in the list.
    ASSERT_EQ(m->Sounds()->Count(), 2);
    EXPECT_EQ(m->Sounds()->Items(1)->FileName(), "Sound1");
    // The system makes the same sound from a memory stream.
    Fw::TMemoryStream memory;
    memory.LoadFromFile(file);
    EXPECT_EQ(m->SystemObject()->CreateSoundFromStream(memory, FMOD_OPENMEMORY, nullptr)->GetLength(FMOD_TIMEUNIT_PCM),
              4800u);
}

TEST_F(AudioManager, ChannelGroupsByNameAndHandle) {
    TTavolinFMODAudioManager* m = Manager();
    auto music = m->AddChannelGroup("Music");
    ASSERT_TRUE(music);
    EXPECT_EQ(music->GetName(), "Music");
    EXPECT_TRUE(m->GetChannelGroupRef("Music") == music);
    // The lookup by name tells upper from lower case, and an empty name finds nothing. Both answer
    // with null.
    EXPECT_FALSE(m->GetChannelGroupRef("music"));
    EXPECT_FALSE(m->GetChannelGroupRef(""));
    EXPECT_EQ(m->GetChannelGroupItem(music), m->ChannelGroups()->Items(0));
    // A group no item holds: nothing is removed.
    auto stranger = m->SystemObject()->CreateChannelGroup("Stranger");
    m->RemoveChannelGroup(stranger);
    EXPECT_EQ(m->ChannelGroups()->Count(), 1);
    m->RemoveChannelGroup(music);
    EXPECT_EQ(m->ChannelGroups()->Count(), 0);
    // The master group survives any number of stops.
    m->StopAllChannels();
    m->StopAllChannels();
    EXPECT_FALSE(m->IsPlaying());
}

// The owner is put into the designing state before the manager is constructed under it, because
// the constructor is where the library would otherwise be loaded. With no system object, loading,
// playing and adding a group all give null or do nothing, even for index 0, which exists here.
TEST(ManagerDesigning, LoadsNoLibraryAndPlaysNothing) {
    Fw::TComponent form(nullptr);
    form.SetDesigning(true);
    auto* m = new TTavolinFMODAudioManager(&form);
    EXPECT_FALSE(Tavolin::Audio::FMOD::Lib::FMODEntryBound(Tavolin::Audio::FMOD::Lib::TFMODEntry::FMOD_System_Create));
    EXPECT_FALSE(m->SystemObject());
    auto* item = m->Sounds()->AddItem<TTavolinFMODSoundItem>();
    item->SetFileName("missing.wav");
    EXPECT_FALSE(item->Reference());
    item->Play();
    EXPECT_FALSE(m->PlaySound(0, nullptr, false));
    EXPECT_FALSE(m->IsPlaying());
    EXPECT_FALSE(m->AddChannelGroup("G"));
    // The manager goes first, while its owner, a local of this test, still exists.
    m->Free();
}

// ---------------------------------------------------------------------------
// Items

class SoundItem : public ManagerRender {};

TEST_F(SoundItem, DefaultItemPlaysItsFileUnchanged) {
    const auto tone = Sine(9000, 700, 0.5f);
    TTavolinFMODSoundItem* item = AddItem(tone);
    EXPECT_EQ(item->Volume(), 1.0f);
    EXPECT_EQ(item->Priority(), 128);
    // The distance pair is kept in a point: X is the minimum and Y the maximum.
    EXPECT_EQ(item->MinMax3DDistance()->Point().X, 1.0f);
    EXPECT_EQ(item->MinMax3DDistance()->Point().Y, 10000.0f);
    EXPECT_TRUE(SamePoint(item->Cone3DSettings()->Point(), {360, 360, 1}));
    item->Play();
    ASSERT_TRUE(item->IsAvailable());
    EXPECT_TRUE(item->IsPlaying());
    EXPECT_EQ(item->Channel()->GetLowPassGain(), 0.0f);
    EXPECT_EQ(item->Channel()->GetPriority(), 128);
    EXPECT_FALSE(item->Channel()->GetPaused());
    // Ten blocks are 10240 frames, more than the 9000 that are compared.
    Mix(10);
    const auto out = Finish();
    for (size_t i = 0; i < tone.size(); ++i) {
        ASSERT_NEAR(out[2 * i], tone[i], 1e-6f) << i;
        ASSERT_NEAR(out[2 * i + 1], tone[i], 1e-6f) << i;
    }
}

// At 48000 samples a second, 0.5 s is 24000 samples. Sample 12000 is halfway up the ramp, so 0.5 *
// 0.5 = 0.25 is expected there; from 24000 on the min holds the factor at 1 and the level stays at
// 0.5.
TEST_F(SoundItem, HalfSecondFadeInRampsOver24000Samples) {
    TTavolinFMODSoundItem* item = AddItem(Constant(30000, 0.5f));
    item->SetFadeIn(0.5f);
    item->Play();
    Mix(30);
    const auto out = Finish();
    for (size_t k = 0; k < 30000; ++k) {
        const float expected = 0.5f * std::min(1.0f, float(k) / 24000.0f);
        ASSERT_NEAR(out[2 * k], expected, 1e-5f) << k;
    }
}

// The level falls as minimum over distance, here 1 / 2, which gives the factor 0.5. The source
// lies straight to the right on the X axis, so the left channel has to stay silent.
TEST_F(SoundItem, ThreeDItemAtTwiceTheMinimumDistanceToTheRight) {
    const auto tone = Sine(4800, 300, 0.8f);
    TTavolinFMODSoundItem* item = AddItem(tone);
    item->SetMode(TTavolinFMODSoundMode::Mode3D);
    item->MinMax3DDistance()->SetPoint({1, 100});
    item->Position3D()->SetPoint({2, 0, 0});
    item->Play();
    Mix(5);
    const auto out = Finish();
    for (size_t i = 0; i < tone.size(); ++i) {
        ASSERT_NEAR(out[2 * i], 0.0f, 1e-6f) << i;
        ASSERT_NEAR(out[2 * i + 1], 0.5f * tone[i], 1e-6f) << i;
    }
}

TEST_F(SoundItem, LowPassEffectAttenuatesAnEightKilohertzTone) {
    TTavolinFMODSoundItem* item = AddItem(Sine(48000, 8000, 0.5f));
    auto* effect = item->Effects()->AddItem<TTavolinFMODEffectItem>();
    effect->SetDSPType(TTavolinFMODEffectType::DSPEffectLowPass);
    // The expected level below is that of the filter alone, so no unfiltered signal may be left in
    // the output.
    effect->SetWetDryMix({1, 1, 0});
    effect->SetActive(true);
    // The settings are looked up after the effect type has been set, and index 0 is then the
    // cutoff. Its value is given as text and has to be enabled as well.
    TTavolinFMODEffectSetting* cutoff = effect->Settings()->Items(0);
    EXPECT_EQ(cutoff->DisplayName(), "FMOD_DSP_LOWPASS_CUTOFF");
    cutoff->SetValue("500");
    cutoff->SetEnabled(true);
    item->Play();
    Mix(40);
    const auto out = Finish();
    // The second-order low-pass response at 8 kHz for a 500 Hz cutoff, Q = 1/sqrt(2).
    const double w0 = 2 * M_PI * 500 / 48000, alpha = std::sin(w0) / (2 * M_SQRT1_2), c = std::cos(w0);
    const double b0 = (1 - c) / 2, b1 = 1 - c, b2 = (1 - c) / 2, a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha;
    const double w = 2 * M_PI * 8000 / 48000;
    // The magnitude of x0 + x1/z + x2/z^2 at z = e^(jw). Numerator over denominator is the gain of
    // the filter at 8 kHz: about 0.0032 here, so the peak of 0.5 drops to about 0.0016.
    auto mag = [&](double x0, double x1, double x2) {
        const double re = x0 + x1 * std::cos(w) + x2 * std::cos(2 * w);
        const double im = -x1 * std::sin(w) - x2 * std::sin(2 * w);
        return std::sqrt(re * re + im * im);
    };
    const double expected = 0.5 * mag(b0, b1, b2) / mag(a0, a1, a2);
    double sum = 0;
    // The first 24000 samples are skipped so that the filter has settled. An 8 kHz tone repeats
    // every 6 samples at 48 kHz, so the sum covers 2500 whole periods, and the root of twice the
    // mean square is the peak. The window ends at 39000, within the 40960 frames mixed.
    for (size_t i = 24000; i < 24000 + 6 * 2500; ++i) sum += double(out[2 * i]) * out[2 * i];
    EXPECT_NEAR(std::sqrt(2 * sum / (6 * 2500)), expected, expected * 0.02);
}

TEST_F(SoundItem, OneChannelPerItemAlsoAfterStop) {
    TTavolinFMODSoundItem* item = AddItem(Sine(48000, 440, 0.5f));
    int stops = 0;
    struct TCounter : Fw::TObject {
        int* Count;
        void Stopped(Fw::TObject*) { ++*Count; }
    } counter;
    counter.Count = &stops;
    item->OnStop = Fw::TNotifyEvent::Bind<&TCounter::Stopped>(&counter);
    item->Play();
    auto first = item->Channel();
    // Play on an item that is already playing keeps the channel it has and starts no second voice.
    item->Play();
    EXPECT_TRUE(item->Channel() == first);
    EXPECT_EQ(Manager()->SystemObject()->GetChannelsPlaying().Channels, 1);
    item->Stop();
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(item->IsPlaying());
    // After Stop the item does not take a new channel: the count of playing channels stays at 0.
    // The second Stop therefore finds nothing playing and must not raise the event again.
    item->Play();
    EXPECT_EQ(Manager()->SystemObject()->GetChannelsPlaying().Channels, 0);
    item->Stop();  // not playing: no event
    EXPECT_EQ(stops, 1);
}

// Pitch is held within 0 to 20, the low-pass gain within 0 to 1 and the priority within 0 to 256.
// The first case lies above each range, the second below it, and the third inside it, where values
// are stored unchanged.
TEST_F(SoundItem, SettersClampPitchLowPassGainAndPriority) {
    TTavolinFMODSoundItem* item = AddItem(Constant(100, 0));
    struct TCase {
        float Pitch, PitchStored, Gain, GainStored;
        int Priority, PriorityStored;
    };
    for (const TCase& c : {TCase{25, 20, 2, 1, 300, 256}, TCase{-1, 0, -0.5f, 0, -3, 0},
                           TCase{1.5f, 1.5f, 0.25f, 0.25f, 64, 64}}) {
        item->SetPitch(c.Pitch);
        item->SetLowPassGain(c.Gain);
        item->SetPriority(c.Priority);
        EXPECT_EQ(item->Pitch(), c.PitchStored);
        EXPECT_EQ(item->LowPassGain(), c.GainStored);
        EXPECT_EQ(item->Priority(), c.PriorityStored);
    }
}

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// The last sample the 64-bit DSP clock can express. It is the end point expected for fades that
// would run beyond the clock, and the upper bound when a channel's points are cleared.
constexpr std::uint64_t kLast = std::numeric_limits<std::uint64_t>::max();

// A fade-in runs from volume 0 at the current clock to 1 after its length; a fade-out runs from 1
// to 0 at the sound's end. With 480000 samples, a fade-out of 2 s starts at 480000 - 96000 =
// 384000. A negative fade-out puts its other point behind the end, at 480000 + 48000 = 528000 for
// -1, so in clock order the volumes read 0, 1.
TEST_F(SoundItem, FadePointsFollowTheSampleRateAndTheSoundLength) {
    // A 10 s sound; the channel has not mixed yet, so the parent clock is 0.
    struct TCase {
        float FadeIn, FadeOut;
        std::vector<std::uint64_t> Clocks;
        std::vector<float> Volumes;
    };
    const std::string file = ToneFile(Constant(480000, 0.25f));
    // The long cases lie on both sides of the clock's limit of about 1.8e19 samples. 1e9 s make
    // 4.8e13 samples, which fit and are kept exactly; 1e15 s make 4.8e19, which do not and are
    // held at the last sample.
    for (const TCase& c : {
             TCase{0.5f, 0, {0, 24000}, {0, 1}},
             TCase{0, 2, {384000, 480000}, {1, 0}},
             TCase{-1, 0, {}, {}},
             // Past the end: both points still come.
             TCase{0, -1, {480000, 528000}, {0, 1}},
             // Longer than the sound and the running time: it starts at clock 0.
             TCase{0, 12, {0, 480000}, {1, 0}},
             // Fades too long for the DSP clock are held at its first or last
             // sample; one that is not a number adds no point.
             TCase{kInf, 0, {0, kLast}, {0, 1}},
             TCase{1e15f, 0, {0, kLast}, {0, 1}},
             TCase{-kInf, 0, {}, {}},
             TCase{-1e15f, 0, {}, {}},
             TCase{kNaN, 0, {}, {}},
             TCase{0, kInf, {0, 480000}, {1, 0}},
             TCase{0, 1e15f, {0, 480000}, {1, 0}},
             TCase{0, -kInf, {480000, kLast}, {0, 1}},
             TCase{0, -1e15f, {480000, kLast}, {0, 1}},
             TCase{0, kNaN, {}, {}},
             // Long, but within the clock: kept to the sample.
             TCase{0, -1e9f, {480000, 48000000480000ull}, {0, 1}},
             TCase{1e9f, 0, {0, 48000000000000ull}, {0, 1}},
         }) {
        // An item does not play again once it has been stopped, so each case needs an item of its
        // own.
        auto* item = Manager()->Sounds()->AddItem<TTavolinFMODSoundItem>();
        item->SetFileName(file);
        item->SetFadeIn(c.FadeIn);
        item->SetFadeOut(c.FadeOut);
        item->Play();
        // There is room for 8 points although a case expects 2 at most, so a surplus point would
        // show up in the count. The count is asserted first because the loop below indexes both
        // arrays by it.
        const auto points = item->Channel()->GetFadePoints(8);
        ASSERT_EQ(points.NumPoints, c.Clocks.size()) << c.FadeIn << " " << c.FadeOut;
        for (size_t i = 0; i < c.Clocks.size(); ++i) {
            EXPECT_EQ(points.Point_DSPClock[i], c.Clocks[i]);
            EXPECT_EQ(points.Point_Volume[i], c.Volumes[i]);
        }
        item->Stop();
    }
}

TEST_F(SoundItem, FadesWrittenWhileItPlaysStayWithinTheClock) {
    // After a block of mixing the parent clock is past 0: a point is never
    // wrapped round past either end.
    struct TCase {
        float FadeIn, FadeOut;
        std::vector<std::uint64_t> Clocks;
    };
    TTavolinFMODSoundItem* item = AddItem(Constant(480000, 0.25f));
    item->Play();
    Mix(1);
    std::uint64_t own = 0, parent = 0;
    // Fade points are placed on the parent's clock, so the checks use the second value and leave
    // the channel's own clock aside.
    item->Channel()->GetDSPClock(own, parent);
    ASSERT_GT(parent, 0u);
    // The clock at which a fade-out is expected to reach 0: the parent clock as read, plus the
    // 480000 samples of the sound. No block is mixed during the cases, so this value holds for
    // each of them.
    const std::uint64_t end = parent + 480000;
    for (const TCase& c : {TCase{kInf, 0, {parent, kLast}}, TCase{1e15f, 0, {parent, kLast}},
                           TCase{0, kInf, {0, end}}, TCase{0, -kInf, {end, kLast}}, TCase{0, -1e15f, {end, kLast}},
                           TCase{-kInf, kNaN, {}}}) {
        SCOPED_TRACE(testing::Message() << c.FadeIn << " " << c.FadeOut);
        // Points stay on the channel until they are removed. Clearing the whole clock range keeps
        // one case from showing up in the next.
        item->Channel()->RemoveFadePoints(0, kLast);
        EXPECT_NO_THROW(item->SetFadeIn(c.FadeIn));
        EXPECT_NO_THROW(item->SetFadeOut(c.FadeOut));
        EXPECT_TRUE(item->IsPlaying());
        const auto points = item->Channel()->GetFadePoints(8);
        EXPECT_EQ(points.Point_DSPClock, c.Clocks);
    }
    // The mix goes on: an endless fade-in keeps the sound at its start volume
    // (it rises by a quarter over 2^64 samples).
    item->Channel()->RemoveFadePoints(0, kLast);
    item->SetFadeIn(kInf);
    Mix(2);
    EXPECT_TRUE(item->IsPlaying());
    const auto out = Finish();
    // One block was mixed before the cases and two after them, three in all.
    ASSERT_GE(out.size(), 2u * 3 * kBlockFrames);
    for (size_t k = kBlockFrames; k < 3 * kBlockFrames; ++k) ASSERT_NEAR(out[2 * k], 0.0f, 1e-12f) << k;
    // The last sample of the first block was mixed before any fade was written and still has the
    // full level. This shows that the silence after it comes from the fade-in.
    EXPECT_EQ(out[2 * (kBlockFrames - 1)], 0.25f);
}

TEST_F(SoundItem, WritesToAnEndedChannelDoNothing) {
    // How the channel came to an end, and which write follows. A write that
    // reads the channel's clock first (a fade-in above 0, a fade-out other
    // than 0, a NaN one too) raises for the ended channel; every other write
    // raises nothing. None of them changes the channel.
    enum class TEnd { Finished, Stopped, Stolen };
    using TWrite = std::function<void(TTavolinFMODAudioManager*, TTavolinFMODSoundItem*)>;
    struct TCase {
        const char* Name;
        TWrite Write;
        bool Raises = false;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<TCase> writes = {
        {"Paused := true", [](auto*, auto* AItem) { AItem->Channel()->SetPaused(true); }},
        {"Paused := false", [](auto*, auto* AItem) { AItem->Channel()->SetPaused(false); }},
        {"Position in ms", [](auto*, auto* AItem) { AItem->Channel()->SetPosition(500, FMOD_TIMEUNIT_MS); }},
        {"Position in samples", [](auto*, auto* AItem) { AItem->Channel()->SetPosition(100, FMOD_TIMEUNIT_PCM); }},
        {"the manager's Pause", [](auto* AManager, auto* AItem) { AManager->Pause(AItem->Channel()); }},
        {"the item's PositionInMilliseconds", [](auto*, auto* AItem) { AItem->SetPositionInMilliseconds(250); }},
        {"the item's Pause", [](auto*, auto* AItem) { AItem->Pause(); }},
        {"FadeIn := NaN", [nan](auto*, auto* AItem) { AItem->SetFadeIn(nan); }},
        {"FadeOut := 0", [](auto*, auto* AItem) { AItem->SetFadeOut(0); }},
        {"FadeIn := 1", [](auto*, auto* AItem) { AItem->SetFadeIn(1); }, true},
        {"FadeOut := 1", [](auto*, auto* AItem) { AItem->SetFadeOut(1); }, true},
        {"FadeOut := -1", [](auto*, auto* AItem) { AItem->SetFadeOut(-1); }, true},
        {"FadeOut := NaN", [nan](auto*, auto* AItem) { AItem->SetFadeOut(nan); }, true},
    };
    TTavolinFMODAudioManager* m = Manager();
    // 2000 samples end within the three blocks, 3072 frames, that the Finished case mixes. The
    // long tone would still be playing, so there only the stop or the theft can end the channel.
    const std::string shortTone = ToneFile(Constant(2000, 0.5f));
    const std::string longTone = ToneFile(Constant(48000, 0.25f));
    for (TEnd end : {TEnd::Finished, TEnd::Stopped, TEnd::Stolen})
        for (const auto& [name, write, raises] : writes) {
            SCOPED_TRACE(testing::Message() << name << " after the channel " <<
                         (end == TEnd::Finished ? "finished" : end == TEnd::Stopped ? "was stopped" : "was stolen"));
            auto* item = m->Sounds()->AddItem<TTavolinFMODSoundItem>();
            item->SetFileName(end == TEnd::Finished ? shortTone : longTone);
            item->Play();
            ASSERT_TRUE(item->IsPlaying());
            // Keeps the handle of the ended channel, so it can still be questioned after the
            // write.
            auto channel = item->Channel();
            // Both are declared outside the switch because the thief and its sound must still
            // exist when they are checked after the write.
            Fw::TIntf<ITavolinFMODSound> other;
            Fw::TIntf<ITavolinFMODChannel> thief;
            switch (end) {
                case TEnd::Finished: Mix(3); break;
                case TEnd::Stopped: channel->Stop(); break;
                case TEnd::Stolen: {
                    other = m->SystemObject()->CreateSoundFromFile(longTone, FMOD_DEFAULT, nullptr);
                    // Every other voice busy: the next play takes this one.
                    for (int i = 0; i < 31; ++i) m->PlaySound(other, nullptr, false);
                    ASSERT_TRUE(channel->IsPlaying());
                    thief = m->PlaySound(other, nullptr, false);
                    break;
                }
            }
            ASSERT_FALSE(channel->IsPlaying());
            if (raises) EXPECT_THROW(write(m, item), Fw::Exception);
            else EXPECT_NO_THROW(write(m, item));
            // An ended channel answers these queries without raising: not playing, not paused,
            // position 0.
            EXPECT_FALSE(channel->IsPlaying());
            EXPECT_FALSE(channel->GetPaused());
            EXPECT_EQ(channel->GetPosition(FMOD_TIMEUNIT_PCM), 0u);
            if (thief) {
                // The voice's new sound is not touched by the old handle.
                EXPECT_TRUE(thief->IsPlaying());
                EXPECT_FALSE(thief->GetPaused());
                // Nothing has been mixed since the thief started, so its position must still be 0.
                // A seek to 500 ms or to sample 100 that reached the voice through the old handle
                // would show here.
                EXPECT_EQ(thief->GetPosition(FMOD_TIMEUNIT_PCM), 0u);
            }
            // Frees the voices for the next round. The Stolen case counts on exactly one voice
            // being taken when its 31 plays begin.
            m->StopAllChannels();
            m->Sounds()->Delete(item->Index());
        }
}

TEST_F(SoundItem, ConeChangesReachOnlyThreeDSounds) {
    TTavolinFMODSoundItem* flat = AddItem(Constant(4800, 0.5f));
    TTavolinFMODSoundItem* spatial = AddItem(Constant(4800, 0.5f));
    spatial->SetMode(TTavolinFMODSoundMode::Mode3D);
    // Reading Reference makes sure that both sounds exist, so the cone changes below have a loaded
    // sound to reach.
    ASSERT_TRUE(flat->Reference());
    ASSERT_TRUE(spatial->Reference());
    for (TTavolinFMODSoundItem* item : {flat, spatial}) {
        // X is the inside angle and Y the outside angle, as the checks on the 3D sound show.
        item->Cone3DSettings()->SetX(30);
        item->Cone3DSettings()->SetY(90);
    }
    // The flat item has stored 90 as its own setting, but its sound keeps the 360 it started with.
    EXPECT_EQ(flat->Reference()->Get3DConeSettings().OutsideConeAngle, 360.0f);
    EXPECT_EQ(spatial->Reference()->Get3DConeSettings().InsideConeAngle, 30.0f);
    EXPECT_EQ(spatial->Reference()->Get3DConeSettings().OutsideConeAngle, 90.0f);
}

TEST_F(SoundItem, AssignSharesTheSoundAndKeepsTheTargetsOwnSettings) {
    TTavolinFMODSoundItem* source = AddItem(Constant(480, 0.5f));
    source->SetVolume(0.5f);
    source->SetPitch(2);
    source->SetFadeIn(1);
    // The source has to hold a loaded sound before Assign, or there would be nothing to share.
    ASSERT_TRUE(source->Reference());
    auto* target = Manager()->Sounds()->AddItem<TTavolinFMODSoundItem>();
    target->SetMode(TTavolinFMODSoundMode::Mode3D);
    target->SetPitch(3);
    target->SetPriority(10);
    // Assign takes over the sound itself, not a second load of the file, along with the volume and
    // the fade-in. Mode, pitch and priority stay as the target had them, so the source's pitch of
    // 2 does not replace the 3.
    target->Assign(source);
    EXPECT_TRUE(target->Reference() == source->Reference());
    EXPECT_EQ(target->Volume(), 0.5f);
    EXPECT_EQ(target->FadeIn(), 1.0f);
    EXPECT_EQ(target->Mode(), TTavolinFMODSoundMode::Mode3D);
    EXPECT_EQ(target->Pitch(), 3.0f);
    EXPECT_EQ(target->Priority(), 10);
}

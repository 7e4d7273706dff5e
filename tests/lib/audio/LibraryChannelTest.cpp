// Channel delays, volume ramps, sound cones and DSP formats of the audio
// library, rendered and compared with values computed from the input.

#include <gtest/gtest.h>

#include "AudioTestSupport.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace LibraryChannelTestFile {

using namespace AudioTest;

namespace {
constexpr int kBlock = 1024;
}  // namespace

class LibraryChannel : public Render {};

TEST_F(LibraryChannel, DelayedStartAndStoppingEnd) {
    const std::vector<float> dc(size_t(8 * kBlock), 0.5f);
    FMOD_SOUND* sound = Load(dc, 1);
    FMOD_CHANNEL* channel = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, sound, nullptr, 0, &channel), FMOD_OK);
    EXPECT_EQ(FMOD_API(FMOD_Channel_SetDelay)(channel, 3000, 2000, 1), FMOD_ERR_INVALID_PARAM);
    ASSERT_EQ(FMOD_API(FMOD_Channel_SetDelay)(channel, 1500, 2500, 1), FMOD_OK);
    unsigned long long start = 0, end = 0;
    FMOD_BOOL stops = 0;
    ASSERT_EQ(FMOD_API(FMOD_Channel_GetDelay)(channel, &start, &end, &stops), FMOD_OK);
    EXPECT_EQ(start, 1500u);
    EXPECT_EQ(end, 2500u);
    EXPECT_TRUE(stops);
    Mix(4);
    FMOD_BOOL playing = 1;
    EXPECT_EQ(FMOD_API(FMOD_Channel_IsPlaying)(channel, &playing), FMOD_ERR_INVALID_HANDLE);
    const auto out = Finish();
    for (size_t i = 0; i < size_t(4 * kBlock); ++i)
        ASSERT_EQ(out[2 * i], i >= 1500 && i < 2500 ? 0.5f : 0.0f) << i;
}

TEST_F(LibraryChannel, DelayedEndWithoutStopFallsSilentAndKeepsTheChannel) {
    const std::vector<float> dc(size_t(8 * kBlock), 0.5f);
    FMOD_CHANNEL* channel = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, Load(dc, 1), nullptr, 0, &channel), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_Channel_SetDelay)(channel, 0, 100, 0), FMOD_OK);
    Mix(2);
    FMOD_BOOL playing = 0;
    EXPECT_EQ(FMOD_API(FMOD_Channel_IsPlaying)(channel, &playing), FMOD_OK);
    EXPECT_TRUE(playing);
    const auto out = Finish();
    for (size_t i = 0; i < size_t(2 * kBlock); ++i) ASSERT_EQ(out[2 * i], i < 100 ? 0.5f : 0.0f) << i;
}

TEST_F(LibraryChannel, RampedVolumeMovesAcrossOneBlock) {
    const std::vector<float> dc(size_t(4 * kBlock), 0.5f);
    FMOD_CHANNEL* channel = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, Load(dc, 1), nullptr, 0, &channel), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_Channel_SetVolumeRamp)(channel, 1), FMOD_OK);
    FMOD_BOOL ramp = 0;
    ASSERT_EQ(FMOD_API(FMOD_Channel_GetVolumeRamp)(channel, &ramp), FMOD_OK);
    EXPECT_TRUE(ramp);
    Mix(1);
    ASSERT_EQ(FMOD_API(FMOD_Channel_SetVolume)(channel, 0.0f), FMOD_OK);
    Mix(2);
    const auto out = Finish();
    for (size_t i = 0; i < size_t(kBlock); ++i) ASSERT_EQ(out[2 * i], 0.5f) << i;
    for (size_t i = 0; i < size_t(kBlock); ++i)
        ASSERT_NEAR(out[2 * (kBlock + i)], 0.5f * (1.0f - float(i + 1) / kBlock), 1e-6f) << i;
    for (size_t i = 0; i < size_t(kBlock); ++i) ASSERT_EQ(out[2 * (2 * kBlock + i)], 0.0f) << i;
}

TEST_F(LibraryChannel, ListenerBehindTheConeHearsTheOutsideVolume) {
    const std::vector<float> dc(size_t(kBlock), 0.5f);
    FMOD_SOUND* sound = Load(dc, 1, FMOD_3D);
    EXPECT_EQ(FMOD_API(FMOD_Sound_Set3DConeSettings)(sound, 90, 30, 0.5f), FMOD_ERR_INVALID_PARAM);
    ASSERT_EQ(FMOD_API(FMOD_Sound_Set3DConeSettings)(sound, 30, 90, 0.25f), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_Sound_Set3DMinMaxDistance)(sound, 2, 100), FMOD_OK);
    // Behind (cone along +Z, listener at the origin), and at 30 degrees off
    // the axis: halfway between the inside and the outside half-angles.
    const float s30 = 2 * std::sin(float(M_PI) / 6), c30 = 2 * std::cos(float(M_PI) / 6);
    const FMOD_VECTOR behind{0, 0, 2}, between{s30, 0, -c30};
    FMOD_CHANNEL* a = nullptr;
    FMOD_CHANNEL* b = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, sound, nullptr, 0, &a), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_Channel_Set3DAttributes)(a, &behind, nullptr), FMOD_OK);
    Mix(1);
    ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, sound, nullptr, 0, &b), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_Channel_Set3DAttributes)(b, &between, nullptr), FMOD_OK);
    Mix(1);
    const auto out = Finish();
    // Behind, centred: both sides at the outside volume.
    EXPECT_NEAR(out[0], 0.5f * 0.25f, 1e-6f);
    EXPECT_NEAR(out[1], 0.5f * 0.25f, 1e-6f);
    // 30 degrees lies at the middle of 15 .. 45: volume 0.625, and the sound
    // sits to the listener's left (x > 0 with the default forward +Z, up +Y).
    // Half left: the left side keeps its level, the right falls to sqrt 2 sin 22.5°.
    const double angle = M_PI / 8;
    EXPECT_NEAR(out[2 * kBlock], 0.5 * 0.625, 1e-5);
    EXPECT_NEAR(out[2 * kBlock + 1], 0.5 * 0.625 * M_SQRT2 * std::sin(angle), 1e-5);
}

TEST_F(LibraryChannel, DSPChannelFormatAndParameterDescriptions) {
    FMOD_DSP* echo = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_CreateDSPByType)(FSystem, 6, &echo), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_DSP_SetChannelFormat)(echo, 3, 2, FMOD_SPEAKERMODE_STEREO), FMOD_OK);
    EXPECT_EQ(FMOD_API(FMOD_DSP_SetChannelFormat)(echo, 0, 33, 0), FMOD_ERR_INVALID_PARAM);
    EXPECT_EQ(FMOD_API(FMOD_DSP_SetChannelFormat)(echo, 0, 2, 9), FMOD_ERR_INVALID_PARAM);
    FMOD_CHANNELMASK mask = 0;
    int channels = 0;
    FMOD_SPEAKERMODE mode = 0;
    ASSERT_EQ(FMOD_API(FMOD_DSP_GetChannelFormat)(echo, &mask, &channels, &mode), FMOD_OK);
    EXPECT_EQ(mask, 3u);
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(mode, FMOD_SPEAKERMODE_STEREO);
    FMOD_DSP_PARAMETER_DESC* desc = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_DSP_GetParameterInfo)(echo, 0, &desc), FMOD_OK);
    EXPECT_STREQ(desc->name, "FMOD_DSP_ECHO_DELAY");
    EXPECT_EQ(desc->type, FMOD_DSP_PARAMETER_TYPE_FLOAT);
    EXPECT_EQ(desc->floatdesc.defaultval, 500.0f);
    EXPECT_EQ(FMOD_API(FMOD_DSP_GetParameterInfo)(echo, 4, &desc), FMOD_ERR_INVALID_PARAM);
    EXPECT_EQ(FMOD_API(FMOD_DSP_GetParameterInfo)(echo, -1, &desc), FMOD_ERR_INVALID_PARAM);
    ASSERT_EQ(FMOD_API(FMOD_DSP_Release)(echo), FMOD_OK);
}

}  // namespace LibraryChannelTestFile

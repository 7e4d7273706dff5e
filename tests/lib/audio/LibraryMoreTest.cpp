// The library's loop points, sound groups, group chains, DSP graphs,
// matrices, roll-off, geometry, file metadata, sound data and callbacks, each
// rendered or read back against values the test computes.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "AudioTestSupport.h"
#include "support/Deadline.h"

using namespace AudioTest;

namespace {

// Gives each frame its own value, i / frames, so a rendered sample tells which source frame it
// came from. Ramp(1000) holds 0.2 at frame 200 and ends at 0.999, short of 1.
std::vector<float> Ramp(int frames) {
    std::vector<float> v(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) v[size_t(i)] = float(i) / float(frames);
    return v;
}

// The callback is a plain function with no test object to write to, so its results go to these
// globals. A test that reads the count has to zero it before mixing.
int gEndCalls = 0;
// Holds the control of the latest counted end. It is not reset between uses, so it means something
// only once gEndCalls has gone up.
FMOD_CHANNELCONTROL* gEndedControl = nullptr;
// Filters on both the control type and the callback type, so an end reported for a channel group,
// or another event of the same channel, leaves the count alone. Whatever it is called for, it
// answers FMOD_OK.
FMOD_RESULT OnEnd(FMOD_CHANNELCONTROL* control, int controlType, int callbackType, void*, void*) {
    if (controlType == FMOD_CHANNELCONTROL_CHANNEL && callbackType == FMOD_CHANNELCONTROL_CALLBACK_END) {
        ++gEndCalls;
        gEndedControl = control;
    }
    return FMOD_OK;
}

}  // namespace

// Adds nothing to Render. It gives these tests their own suite name while they share its system,
// loading and mixing helpers.
class LibraryMore : public Render {};

// Sets a region inside a ramp, checks that bad regions are refused, then compares two rendered
// blocks with the frame order the loop should give. The render also shows that the refused calls
// left the accepted region in place.
TEST_F(LibraryMore, LoopPointsRepeatTheirRegion) {
    const auto ramp = Ramp(1000);
    FMOD_SOUND* sound = Load(ramp, 1, FMOD_LOOP_NORMAL);
    // Both ends belong to the region: 200 to 399 is 200 frames, which is the period used in the
    // comparison below.
    ASSERT_EQ(FMOD_API(FMOD_Sound_SetLoopPoints)(sound, 200, FMOD_TIMEUNIT_PCM, 399, FMOD_TIMEUNIT_PCM), FMOD_OK);
    unsigned start = 0, end = 0;
    // The two ends are asked for in different units in one call. A frame of this mono float sound
    // takes 4 bytes, so frame 399 reads back as 1596 bytes.
    ASSERT_EQ(FMOD_API(FMOD_Sound_GetLoopPoints)(sound, &start, FMOD_TIMEUNIT_PCM, &end, FMOD_TIMEUNIT_PCMBYTES),
              FMOD_OK);
    EXPECT_EQ(start, 200u);
    EXPECT_EQ(end, 399u * 4);
    // Bad regions: start after end, end past the sound, an unknown unit.
    EXPECT_EQ(FMOD_API(FMOD_Sound_SetLoopPoints)(sound, 400, FMOD_TIMEUNIT_PCM, 300, FMOD_TIMEUNIT_PCM), 31);
    // The end names the last frame played, so for 1000 frames the highest valid end is 999, and
    // 1000 is already one too far.
    EXPECT_EQ(FMOD_API(FMOD_Sound_SetLoopPoints)(sound, 0, FMOD_TIMEUNIT_PCM, 1000, FMOD_TIMEUNIT_PCM), 31);
    EXPECT_EQ(FMOD_API(FMOD_Sound_SetLoopPoints)(sound, 0, 99, 10, FMOD_TIMEUNIT_PCM), 31);
    ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, sound, nullptr, 0, nullptr), FMOD_OK);
    Mix(2);
    const auto out = Finish();
    for (size_t i = 0; i < 2048; ++i) {
        // The sound plays from its start into the region, so output frames 0 to 399 are the source
        // unchanged. After that it repeats 200 to 399: output 400 is source 200, output 599 is
        // source 399, and output 600 is source 200 again.
        const size_t source = i < 400 ? i : 200 + (i - 400) % 200;
        ASSERT_NEAR(out[2 * i], ramp[source], 1e-6f) << i;
    }
}

// Walks one group through its audible-limit behaviours, its release and a move to another group,
// rendering one block per state. The five levels are checked together at the end, so adding or
// removing a Mix call shifts every later index.
TEST_F(LibraryMore, SoundGroupVolumeAndAudibleLimit) {
    // Two different constants make the sounding one recognisable by its level. The second sound
    // starts in the second block, and its 4096 frames last exactly to the end of the fifth, the
    // last block checked.
    FMOD_SOUND* a = Load(std::vector<float>(4096, 0.5f), 1);
    FMOD_SOUND* b = Load(std::vector<float>(4096, 0.25f), 1);
    FMOD_SOUNDGROUP* group = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_CreateSoundGroup)(FSystem, "effects", &group), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_Sound_SetSoundGroup)(a, group), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_Sound_SetSoundGroup)(b, group), FMOD_OK);
    int n = 0;
    ASSERT_EQ(FMOD_API(FMOD_SoundGroup_GetNumSounds)(group, &n), FMOD_OK);
    EXPECT_EQ(n, 2);
    ASSERT_EQ(FMOD_API(FMOD_SoundGroup_SetVolume)(group, 0.5f), FMOD_OK);
    // With a limit of one, the behaviour set later decides what happens to a second sound. Until
    // then the group uses its initial behaviour, which refuses the new sound.
    ASSERT_EQ(FMOD_API(FMOD_SoundGroup_SetMaxAudible)(group, 1), FMOD_OK);

    // Fail: the second sound does not start.
    FMOD_CHANNEL* first = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, a, nullptr, 0, &first), FMOD_OK);
    EXPECT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, b, nullptr, 0, nullptr), FMOD_ERR_MAXAUDIBLE);
    Mix(1);
    // Steal the lowest: the first stops and the second plays.
    ASSERT_EQ(FMOD_API(FMOD_SoundGroup_SetMaxAudibleBehavior)(group, FMOD_SOUNDGROUP_BEHAVIOR_STEALLOWEST), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, b, nullptr, 0, nullptr), FMOD_OK);
    FMOD_BOOL playing = 1;
    // The stolen channel's handle is already invalid before the next block is mixed, so a caller
    // that kept it gets an error and not the state of the sound that replaced it.
    EXPECT_EQ(FMOD_API(FMOD_Channel_IsPlaying)(first, &playing), FMOD_ERR_INVALID_HANDLE);
    Mix(1);
    // Mute: a third plays silent and is not counted.
    ASSERT_EQ(FMOD_API(FMOD_SoundGroup_SetMaxAudibleBehavior)(group, FMOD_SOUNDGROUP_BEHAVIOR_MUTE), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, a, nullptr, 0, nullptr), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_SoundGroup_GetNumPlaying)(group, &n), FMOD_OK);
    // Two channels of the group exist here, but the muted one is left out of the count, so the
    // answer stays at the limit of 1.
    EXPECT_EQ(n, 1);
    Mix(1);
    // Released: its sounds return to the master group, at full volume (the
    // muted one waits for an audible one to end).
    ASSERT_EQ(FMOD_API(FMOD_SoundGroup_Release)(group), FMOD_OK);
    // This block is rendered before the ownership checks, so it records the second sound without
    // the released group's volume: 0.25, where the blocks before it have 0.125.
    Mix(1);
    FMOD_SOUNDGROUP* master = nullptr;
    FMOD_SOUNDGROUP* of = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_GetMasterSoundGroup)(FSystem, &master), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_Sound_GetSoundGroup)(a, &of), FMOD_OK);
    EXPECT_EQ(of, master);
    // The master group is where sounds go when their own group is released, so it refuses to be
    // released itself.
    EXPECT_EQ(FMOD_API(FMOD_SoundGroup_Release)(master), 31);
    // Moved to another group while it plays: at that group's volume.
    FMOD_SOUNDGROUP* quiet = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_CreateSoundGroup)(FSystem, "quiet", &quiet), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_SoundGroup_SetVolume)(quiet, 0.25f), FMOD_OK);
    // The sound is already playing when it changes group. The next block must use the new group's
    // volume without the sound being started again.
    ASSERT_EQ(FMOD_API(FMOD_Sound_SetSoundGroup)(b, quiet), FMOD_OK);
    Mix(1);
    const auto out = Finish();
    // Reads the left side of frame 10 in each block. The expected levels in turn are 0.25 for the
    // first sound at half volume, 0.125 after the steal, 0.125 again because the muted sound adds
    // nothing, 0.25 after the release, and 0.0625 in the quiet group.
    EXPECT_NEAR(out[2 * 10], 0.5f * 0.5f, 1e-6f);
    EXPECT_NEAR(out[2 * (1024 + 10)], 0.25f * 0.5f, 1e-6f);
    EXPECT_NEAR(out[2 * (2048 + 10)], 0.25f * 0.5f, 1e-6f);
    EXPECT_NEAR(out[2 * (3072 + 10)], 0.25f, 1e-6f);
    EXPECT_NEAR(out[2 * (4096 + 10)], 0.25f * 0.25f, 1e-6f);
}

// Puts pitch, a chain effect and a fade on one group and checks that a channel played into it
// receives all three multiplied together.
TEST_F(LibraryMore, GroupPitchFadeAndChainApplyToTheirChannels) {
    FMOD_SOUND* sound = Load(std::vector<float>(2048, 0.8f), 1);
    FMOD_CHANNELGROUP* group = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_CreateChannelGroup)(FSystem, "bus", &group), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_SetPitch)(group, 2.0f), FMOD_OK);
    // A fader of -6.0206 dB on the group's chain halves the bus.
    FMOD_DSP* fader = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_CreateDSPByType)(FSystem, 7, &fader), FMOD_OK);
    // The level is computed in decibels from the wanted factor of 0.5, so rounding stays well
    // under the 1e-5 tolerance of the comparison.
    ASSERT_EQ(FMOD_API(FMOD_DSP_SetParameterFloat)(fader, 0, float(20 * std::log10(0.5))), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_DSP_SetActive)(fader, 1), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_AddDSP)(group, 0, fader), FMOD_OK);
    FMOD_CHANNEL* channel = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, sound, group, 0, &channel), FMOD_OK);
    // A DSP in a group's chain cannot join a channel's too.
    EXPECT_EQ(FMOD_API(FMOD_Channel_AddDSP)(channel, 0, fader), 8);
    int index = -1;
    // Index 0 shows that the refused attempt to add the fader to the channel did not take it out
    // of the group's chain.
    ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_GetDSPIndex)(group, fader, &index), FMOD_OK);
    EXPECT_EQ(index, 0);
    // The group's fade: 1 at clock 0 to 0 at clock 1024.
    ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_AddFadePoint)(group, 0, 1.0f), FMOD_OK);
    // The fade covers 1024 output frames although the group runs at pitch 2, so its clock counts
    // output frames and not source frames. At output frame 512 the expected value is 0.8 * 0.5 *
    // 0.5 = 0.2.
    ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_AddFadePoint)(group, 1024, 0.0f), FMOD_OK);
    Mix(2);
    const auto out = Finish();
    // Pitch 2: 2048 frames end after 1024.
    for (size_t i = 0; i < 1024; ++i)
        ASSERT_NEAR(out[2 * i], 0.8f * 0.5f * (1.0f - float(i) / 1024.0f), 1e-5f) << i;
    // Compared for exact zero: the source has run out and the fade has reached 0, so nothing may
    // be left over in the second block.
    for (size_t i = 1024; i < 2048; ++i) ASSERT_EQ(out[2 * i], 0.0f) << i;
}

// Builds a two-unit graph, plays its last unit as if it were a sound, then cuts the link between
// the units while the channel is still playing. It covers the link's gain, the refusal of cycles,
// metering, and when a unit is free to be played again.
TEST_F(LibraryMore, PlayedDSPMixesItsInputsThroughTheConnection) {
    // A square-wave oscillator feeding a fader at half gain, played on its own channel.
    FMOD_DSP* osc = nullptr;
    FMOD_DSP* fader = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_CreateDSPByType)(FSystem, 2, &osc), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_System_CreateDSPByType)(FSystem, 7, &fader), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_DSP_SetParameterInt)(osc, 0, 1), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_DSP_SetParameterFloat)(osc, 1, 1000.0f), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_DSP_SetActive)(osc, 1), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_DSP_SetActive)(fader, 1), FMOD_OK);
    FMOD_DSPCONNECTION* connection = nullptr;
    // The signal flows from the second argument into the first, so the oscillator becomes an input
    // of the fader. The returned connection belongs to that one link and carries its gain.
    ASSERT_EQ(FMOD_API(FMOD_DSP_AddInput)(fader, osc, &connection, FMOD_DSPCONNECTION_TYPE_STANDARD), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_DSPConnection_SetMix)(connection, 0.5f), FMOD_OK);
    // No cycles.
    EXPECT_EQ(FMOD_API(FMOD_DSP_AddInput)(osc, fader, nullptr, FMOD_DSPCONNECTION_TYPE_STANDARD), 5);
    // These counts are taken after the refused cycle. One input on the fader and one output on the
    // oscillator show that the refusal left no half-made link behind.
    int inputs = 0, outputs = 0;
    ASSERT_EQ(FMOD_API(FMOD_DSP_GetNumInputs)(fader, &inputs), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_DSP_GetNumOutputs)(osc, &outputs), FMOD_OK);
    EXPECT_EQ(inputs, 1);
    EXPECT_EQ(outputs, 1);
    FMOD_DSP* in = nullptr;
    FMOD_DSPCONNECTION* inConnection = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_DSP_GetInput)(fader, 0, &in, &inConnection), FMOD_OK);
    EXPECT_EQ(in, osc);
    EXPECT_EQ(inConnection, connection);
    // Metering is switched on for the output side only, and before the block is mixed, because the
    // levels are gathered while the unit runs.
    ASSERT_EQ(FMOD_API(FMOD_DSP_SetMeteringEnabled)(fader, 0, 1), FMOD_OK);
    FMOD_CHANNEL* channel = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_PlayDSP)(FSystem, fader, nullptr, 0, &channel), FMOD_OK);
    EXPECT_EQ(FMOD_API(FMOD_System_PlayDSP)(FSystem, fader, nullptr, 0, nullptr), 8);  // already playing
    Mix(1);
    FMOD_DSP_METERING_INFO meter{};
    // The input side is passed as null because it is not metered. The output peak is the square
    // wave's full level of 1 times the connection's 0.5.
    ASSERT_EQ(FMOD_API(FMOD_DSP_GetMeteringInfo)(fader, nullptr, &meter), FMOD_OK);
    EXPECT_EQ(meter.numsamples, 1024);
    EXPECT_NEAR(meter.peaklevel[0], 0.5f, 1e-6f);
    // Disconnected: silence.
    ASSERT_EQ(FMOD_API(FMOD_DSP_DisconnectFrom)(fader, osc, nullptr), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_DSP_GetNumInputs)(fader, &inputs), FMOD_OK);
    EXPECT_EQ(inputs, 0);
    // The fader is still playing here but has nothing feeding it, so this block has to come out as
    // zeros and not as a repeat of the last one.
    Mix(1);
    // Stopping the channel is what frees the unit. The same PlayDSP call that was refused above as
    // already playing succeeds right after this.
    ASSERT_EQ(FMOD_API(FMOD_Channel_Stop)(channel), FMOD_OK);
    EXPECT_EQ(FMOD_API(FMOD_System_PlayDSP)(FSystem, fader, nullptr, 0, nullptr), FMOD_OK);  // free again
    const auto out = Finish();
    // 1 kHz square at 48 kHz: 24 samples up, 24 down, halved; unpanned.
    for (size_t i = 0; i < 1024; ++i) ASSERT_NEAR(std::fabs(out[2 * i]), 0.5f, 1e-6f) << i;
    // The comparison above takes absolute values, so it cannot see the wave's direction. These two
    // lines do: frame 0 lies in the first half period, frames 0 to 23, and frame 30 in the second,
    // 24 to 47.
    EXPECT_GT(out[2 * 0], 0.0f);
    EXPECT_LT(out[2 * 30], 0.0f);
    for (size_t i = 1024; i < 2048; ++i) ASSERT_EQ(out[2 * i], 0.0f) << i;
}

// Swaps left and right with a matrix, reads it back, then checks that refused matrices do not
// replace it before the block is rendered.
TEST_F(LibraryMore, MixMatrixSwapsTheSidesAndCheckedSizes) {
    // The sides differ in both size and sign, so a swapped, summed or unswapped result can each be
    // told apart.
    std::vector<float> stereo;
    for (int i = 0; i < 1024; ++i) {
        stereo.push_back(0.5f);
        stereo.push_back(-0.25f);
    }
    FMOD_SOUND* sound = Load(stereo, 2);
    FMOD_CHANNEL* channel = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, sound, nullptr, 0, &channel), FMOD_OK);
    // Each pair holds the input gains of one output. The left output is 0 * 0.5 + 1 * -0.25 =
    // -0.25, and the right is 1 * 0.5 + 0 * -0.25 = 0.5.
    float swap[4] = {0, 1, 1, 0};
    ASSERT_EQ(FMOD_API(FMOD_Channel_SetMixMatrix)(channel, swap, 2, 2, 0), FMOD_OK);
    float back[4] = {};
    int out = 0, in = 0;
    ASSERT_EQ(FMOD_API(FMOD_Channel_GetMixMatrix)(channel, back, &out, &in, 0), FMOD_OK);
    EXPECT_EQ(out, 2);
    EXPECT_EQ(in, 2);
    EXPECT_EQ(std::vector<float>(back, back + 4), std::vector<float>(swap, swap + 4));
    // The array holds 4 floats where 33 by 2 would need 66, so the size has to be refused before
    // any gain is read.
    EXPECT_EQ(FMOD_API(FMOD_Channel_SetMixMatrix)(channel, swap, 33, 2, 0), 31);
    float nan[4] = {NAN, 0, 0, 1};
    // One value that is not a number is enough to refuse the whole matrix, since it would turn all
    // it is multiplied with into NaN. It answers a different code from the bad size above.
    EXPECT_EQ(FMOD_API(FMOD_Channel_SetMixMatrix)(channel, nan, 2, 2, 0), 29);
    Mix(1);
    const auto rendered = Finish();
    for (size_t i = 0; i < 1024; ++i) {
        ASSERT_NEAR(rendered[2 * i], -0.25f, 1e-6f) << i;
        ASSERT_NEAR(rendered[2 * i + 1], 0.5f, 1e-6f) << i;
    }
}

// Places a sound midway on a two-point volume curve and checks the interpolated level.
TEST_F(LibraryMore, CustomRolloffSetsTheVolumeByDistance) {
    FMOD_SOUND* sound = Load(std::vector<float>(1024, 0.8f), 1, FMOD_3D | FMOD_3D_CUSTOMROLLOFF);
    // In each point x is the distance and y the volume there. At distance 5 the line gives 1 +
    // (0.2 - 1) * 5 / 10 = 0.6.
    FMOD_VECTOR points[2] = {{0, 1, 0}, {10, 0.2f, 0}};
    ASSERT_EQ(FMOD_API(FMOD_Sound_Set3DCustomRolloff)(sound, points, 2), FMOD_OK);
    // Distances must rise from point to point. This list runs from 10 back to 0 and is refused,
    // and the render shows that the first curve stays in force.
    FMOD_VECTOR unordered[2] = {{10, 1, 0}, {0, 0.2f, 0}};
    EXPECT_EQ(FMOD_API(FMOD_Sound_Set3DCustomRolloff)(sound, unordered, 2), 31);
    FMOD_CHANNEL* channel = nullptr;
    // Started paused so that the position is set before the first frame is mixed. Otherwise the
    // block could begin at a level for some other place.
    ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, sound, nullptr, 1, &channel), FMOD_OK);
    const FMOD_VECTOR ahead{0, 0, 5}, still{0, 0, 0};
    ASSERT_EQ(FMOD_API(FMOD_Channel_Set3DAttributes)(channel, &ahead, &still), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(channel, 0), FMOD_OK);
    Mix(1);
    const auto out = Finish();
    // Half-way between the points: 0.6; straight ahead: both sides at that level.
    for (size_t i = 0; i < 1024; ++i) ASSERT_NEAR(out[2 * i], 0.8f * 0.6f, 1e-5f) << i;
}

// Checks a wall between listener and sound, in front of it and moved out of the way, then saves
// the moved wall, loads a copy and compares the two.
TEST_F(LibraryMore, GeometryOccludesAndSavesAndLoads) {
    FMOD_GEOMETRY* wall = nullptr;
    // The two numbers are budgets fixed at creation: 2 polygons and 8 vertices over all of them.
    // The square takes 4 vertices, so a further polygon of 5 would need 9.
    ASSERT_EQ(FMOD_API(FMOD_System_CreateGeometry)(FSystem, 2, 8, &wall), FMOD_OK);
    const FMOD_VECTOR square[4] = {{-10, -10, 5}, {10, -10, 5}, {10, 10, 5}, {-10, 10, 5}};
    int index = -1;
    ASSERT_EQ(FMOD_API(FMOD_Geometry_AddPolygon)(wall, 0.5f, 0.25f, 1, 4, square, &index), FMOD_OK);
    EXPECT_EQ(index, 0);
    // Past its vertex budget.
    EXPECT_EQ(FMOD_API(FMOD_Geometry_AddPolygon)(wall, 0.5f, 0.25f, 1, 5, square, nullptr), FMOD_ERR_MEMORY);
    // The wall stands at z = 5. The line from the listener to z = 10 crosses it, while the line to
    // z = 3 ends before it.
    const FMOD_VECTOR listener{0, 0, 0}, behind{0, 0, 10}, before{0, 0, 3};
    float direct = -1, reverb = -1;
    ASSERT_EQ(FMOD_API(FMOD_System_GetGeometryOcclusion)(FSystem, &listener, &behind, &direct, &reverb), FMOD_OK);
    EXPECT_FLOAT_EQ(direct, 0.5f);
    EXPECT_FLOAT_EQ(reverb, 0.25f);
    ASSERT_EQ(FMOD_API(FMOD_System_GetGeometryOcclusion)(FSystem, &listener, &before, &direct, &reverb), FMOD_OK);
    EXPECT_FLOAT_EQ(direct, 0.0f);
    // Moved aside, it occludes nothing.
    const FMOD_VECTOR aside{100, 0, 0};
    // The offset applies to the whole object: the wall now spans x from 90 to 110, and the line
    // along x = 0 misses it.
    ASSERT_EQ(FMOD_API(FMOD_Geometry_SetPosition)(wall, &aside), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_System_GetGeometryOcclusion)(FSystem, &listener, &behind, &direct, &reverb), FMOD_OK);
    EXPECT_FLOAT_EQ(direct, 0.0f);

    int size = 0;
    // Saving takes two calls. With a null buffer the first reports the size needed, and the second
    // fills a buffer of that size.
    ASSERT_EQ(FMOD_API(FMOD_Geometry_Save)(wall, nullptr, &size), FMOD_OK);
    std::vector<char> data(static_cast<size_t>(size));
    ASSERT_EQ(FMOD_API(FMOD_Geometry_Save)(wall, data.data(), &size), FMOD_OK);
    FMOD_GEOMETRY* copy = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_LoadGeometry)(FSystem, data.data(), size, &copy), FMOD_OK);
    int polygons = 0, vertices = 0, maxPolygons = 0, maxVertices = 0;
    ASSERT_EQ(FMOD_API(FMOD_Geometry_GetNumPolygons)(copy, &polygons), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_Geometry_GetPolygonNumVertices)(copy, 0, &vertices), FMOD_OK);
    // The copy must keep the budgets of 2 and 8, not shrink to the one polygon and four vertices
    // in use, or it could not be extended as the original can.
    ASSERT_EQ(FMOD_API(FMOD_Geometry_GetMaxPolygons)(copy, &maxPolygons, &maxVertices), FMOD_OK);
    EXPECT_EQ(polygons, 1);
    EXPECT_EQ(vertices, 4);
    EXPECT_EQ(maxPolygons, 2);
    EXPECT_EQ(maxVertices, 8);
    FMOD_VECTOR v{}, position{};
    // Vertices are stored relative to the object. Vertex 2 therefore reads back with x = 10 and
    // not 110, while the 100 is kept apart as the position.
    ASSERT_EQ(FMOD_API(FMOD_Geometry_GetPolygonVertex)(copy, 0, 2, &v), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_Geometry_GetPosition)(copy, &position), FMOD_OK);
    EXPECT_EQ(v.x, 10.0f);
    EXPECT_EQ(v.z, 5.0f);
    EXPECT_EQ(position.x, 100.0f);
    // Truncated data never loads.
    for (int cut = 0; cut < size; cut += 7)
        EXPECT_NE(FMOD_API(FMOD_System_LoadGeometry)(FSystem, data.data(), cut, &copy), FMOD_OK) << cut;
    EXPECT_EQ(FMOD_API(FMOD_Geometry_Release)(wall), FMOD_OK);
    // A released handle is recognised and answered with an error, so late use of it does not reach
    // the released object.
    EXPECT_EQ(FMOD_API(FMOD_Geometry_SetActive)(wall, 1), FMOD_ERR_INVALID_HANDLE);
}

// Tags, cue points and a sampler loop written by libsndfile come back as the
// sound's tags, sync points and loop points.
TEST_F(LibraryMore, FileTagsCuePointsAndSamplerLoop) {
    const fs::path path = TempDir() / "tagged.wav";
    {
        SF_INFO info{};
        info.samplerate = 48000;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
        // An ASSERT, because the calls that follow use this handle.
        ASSERT_NE(f, nullptr);
        sf_set_string(f, SF_STR_TITLE, "Rain on tin");
        sf_set_string(f, SF_STR_ARTIST, "Tavolin");
        // Strings, cues and the loop are set before any sample is written, because they are stored
        // in chunks beside the audio and the header goes out with the first write.
        SF_CUES cues{};
        cues.cue_count = 2;
        cues.cue_points[0].indx = 1;
        cues.cue_points[0].sample_offset = 100;
        cues.cue_points[1].indx = 2;
        cues.cue_points[1].sample_offset = 3000;
        sf_command(f, SFC_SET_CUE, &cues, sizeof cues);
        SF_INSTRUMENT inst{};
        inst.basenote = 60;
        inst.velocity_hi = 127;
        inst.key_hi = 127;
        inst.gain = 1;
        inst.loop_count = 1;
        inst.loops[0].mode = SF_LOOP_FORWARD;
        inst.loops[0].start = 1000;
        // In libsndfile's structure the loop's end is the frame after the last one played, while
        // the library's loop points include their end. The 2000 written here therefore reads back
        // as 1999 at the bottom of the test.
        inst.loops[0].end = 2000;
        inst.loops[0].count = 0;
        sf_command(f, SFC_SET_INSTRUMENT, &inst, sizeof inst);
        const auto samples = Sine(4000, 440, 0.5f);
        sf_writef_float(f, samples.data(), 4000);
        // Closing completes the chunk sizes and flushes the file, so it has to happen before the
        // library opens the same path.
        sf_close(f);
    }
    FMOD_SOUND* sound = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_CreateSound)(FSystem, path.c_str(), FMOD_DEFAULT, nullptr, &sound), FMOD_OK);
    int tags = 0;
    ASSERT_EQ(FMOD_API(FMOD_Sound_GetNumTags)(sound, &tags, nullptr), FMOD_OK);
    // A lower bound, because the writer may add tags of its own beside the title and the artist.
    EXPECT_GE(tags, 2);
    FMOD_TAG tag{};
    ASSERT_EQ(FMOD_API(FMOD_Sound_GetTag)(sound, "TITLE", 0, &tag), FMOD_OK);
    EXPECT_EQ(std::string(static_cast<const char*>(tag.data)), "Rain on tin");
    EXPECT_EQ(tag.type, FMOD_TAGTYPE_RIFF);
    // The index counts among tags of the same name. There is one title, so index 0 finds it and
    // index 1 is past the end.
    EXPECT_EQ(FMOD_API(FMOD_Sound_GetTag)(sound, "TITLE", 1, &tag), FMOD_ERR_TAGNOTFOUND);
    char name[64] = {};
    // The name comes from the title tag and not from the file, which is called tagged.wav.
    ASSERT_EQ(FMOD_API(FMOD_Sound_GetName)(sound, name, sizeof name), FMOD_OK);
    EXPECT_STREQ(name, "Rain on tin");
    int type = 0, format = 0, channels = 0, bits = 0;
    ASSERT_EQ(FMOD_API(FMOD_Sound_GetFormat)(sound, &type, &format, &channels, &bits), FMOD_OK);
    EXPECT_EQ(type, FMOD_SOUND_TYPE_WAV);
    EXPECT_EQ(channels, 1);

    int points = 0;
    ASSERT_EQ(FMOD_API(FMOD_Sound_GetNumSyncPoints)(sound, &points), FMOD_OK);
    // An ASSERT, because the point at index 1 is fetched next.
    ASSERT_EQ(points, 2);
    FMOD_SYNCPOINT* second = nullptr;
    unsigned offset = 0;
    ASSERT_EQ(FMOD_API(FMOD_Sound_GetSyncPoint)(sound, 1, &second), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_Sound_GetSyncPointInfo)(sound, second, nullptr, 0, &offset, FMOD_TIMEUNIT_PCM), FMOD_OK);
    EXPECT_EQ(offset, 3000u);
    FMOD_SYNCPOINT* added = nullptr;
    // The offset is given in milliseconds and read back in frames: 50 ms at 48000 frames a second
    // is 2400.
    ASSERT_EQ(FMOD_API(FMOD_Sound_AddSyncPoint)(sound, 50, FMOD_TIMEUNIT_MS, "half", &added), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_Sound_GetSyncPointInfo)(sound, added, name, sizeof name, &offset, FMOD_TIMEUNIT_PCM),
              FMOD_OK);
    EXPECT_EQ(offset, 2400u);
    EXPECT_STREQ(name, "half");
    ASSERT_EQ(FMOD_API(FMOD_Sound_DeleteSyncPoint)(sound, added), FMOD_OK);
    // Deleting the same point twice must be noticed and answered with an error, so the library has
    // to check a point against the sound's own list before using it.
    EXPECT_EQ(FMOD_API(FMOD_Sound_DeleteSyncPoint)(sound, added), FMOD_ERR_INVALID_SYNCPOINT);

    unsigned start = 0, end = 0;
    ASSERT_EQ(FMOD_API(FMOD_Sound_GetLoopPoints)(sound, &start, FMOD_TIMEUNIT_PCM, &end, FMOD_TIMEUNIT_PCM), FMOD_OK);
    EXPECT_EQ(start, 1000u);
    EXPECT_EQ(end, 1999u);
}

// Locks a range that runs over the end of the sound, changes a sample through it, then reads the
// data back with a cursor up to and past the end.
TEST_F(LibraryMore, LockReadAndSeekTheSamples) {
    const auto ramp = Ramp(512);
    FMOD_SOUND* sound = Load(ramp, 1);
    void* p1 = nullptr;
    void* p2 = nullptr;
    unsigned l1 = 0, l2 = 0;
    // The last two samples and, wrapping, the first two.
    ASSERT_EQ(FMOD_API(FMOD_Sound_Lock)(sound, 510 * 4, 16, &p1, &p2, &l1, &l2), FMOD_OK);
    // The sound is 2048 bytes long and the lock starts at byte 2040, so 8 of the 16 bytes fit
    // before the end. The other 8 come from the start through the second pointer and length.
    ASSERT_EQ(l1, 8u);
    ASSERT_EQ(l2, 8u);
    EXPECT_EQ(static_cast<float*>(p1)[0], ramp[510]);
    EXPECT_EQ(static_cast<float*>(p2)[1], ramp[1]);
    // Writes sample 0 through the wrapped part. Reading 0.75 back after the unlock shows that the
    // change reached the sound's own data.
    static_cast<float*>(p2)[0] = 0.75f;
    EXPECT_EQ(FMOD_API(FMOD_Sound_Lock)(sound, 0, 4, &p1, &p2, &l1, &l2), 31);  // already locked
    // Unlock needs the pointers and lengths of the lock that succeeded. The refused lock above was
    // given the same variables, so this relies on it leaving them unchanged.
    ASSERT_EQ(FMOD_API(FMOD_Sound_Unlock)(sound, p1, p2, l1, l2), FMOD_OK);
    float head[4] = {};
    unsigned read = 0;
    // Reads start at a cursor that moves on with each read. The first one takes 16 bytes, frames 0
    // to 3.
    ASSERT_EQ(FMOD_API(FMOD_Sound_ReadData)(sound, head, sizeof head, &read), FMOD_OK);
    EXPECT_EQ(read, 16u);
    EXPECT_EQ(head[0], 0.75f);
    EXPECT_EQ(head[2], ramp[2]);
    // Seeks in frames, not bytes. From frame 511 one frame is left, so the next read delivers 4 of
    // the 16 bytes asked for and still succeeds. The end is reported by the read after that, which
    // finds nothing.
    ASSERT_EQ(FMOD_API(FMOD_Sound_SeekData)(sound, 511), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_Sound_ReadData)(sound, head, sizeof head, &read), FMOD_OK);
    EXPECT_EQ(read, 4u);
    EXPECT_EQ(FMOD_API(FMOD_Sound_ReadData)(sound, head, sizeof head, &read), FMOD_ERR_FILE_EOF);
    EXPECT_EQ(FMOD_API(FMOD_Sound_SeekData)(sound, 513), FMOD_ERR_INVALID_POSITION);
}

// The sound's 100 frames end inside the first of three blocks. The two later updates are there to
// catch an end that is reported again.
TEST_F(LibraryMore, EndCallbackComesFromTheUpdateOnce) {
    FMOD_SOUND* sound = Load(std::vector<float>(100, 0.5f), 1);
    FMOD_CHANNEL* channel = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, sound, nullptr, 0, &channel), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_Channel_SetCallback)(channel, &OnEnd), FMOD_OK);
    gEndCalls = 0;
    Mix(3);
    EXPECT_EQ(gEndCalls, 1);
    // Compared as untyped pointers because a channel and a channel control are different handle
    // types for the same object.
    EXPECT_EQ(static_cast<void*>(gEndedControl), static_cast<void*>(channel));
}

// Sets system-wide values and reads them back, with attention to those that are changed, cut short
// or refused on the way.
TEST_F(LibraryMore, SystemSettingsReadBack) {
    float doppler = 0, distance = 0, rolloff = 0;
    ASSERT_EQ(FMOD_API(FMOD_System_Set3DSettings)(FSystem, 0.5f, 2.0f, 1.5f), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_System_Get3DSettings)(FSystem, &doppler, &distance, &rolloff), FMOD_OK);
    EXPECT_EQ(doppler, 0.5f);
    EXPECT_EQ(distance, 2.0f);
    EXPECT_EQ(rolloff, 1.5f);
    EXPECT_EQ(FMOD_API(FMOD_System_Set3DSettings)(FSystem, NAN, 1, 1), FMOD_ERR_INVALID_FLOAT);
    // A distance factor of 0 is refused, while the NaN above has an error of its own.
    EXPECT_EQ(FMOD_API(FMOD_System_Set3DSettings)(FSystem, 1, 0, 1), FMOD_ERR_INVALID_PARAM);

    ASSERT_EQ(FMOD_API(FMOD_System_Set3DNumListeners)(FSystem, 2), FMOD_OK);
    // Neither vector has length 1, and they are not at right angles. They read back tidied:
    // forward (0, 0, 2) becomes (0, 0, 1), and up (0, 1, 1) loses its part along forward and
    // becomes (0, 1, 0).
    const FMOD_VECTOR pos{1, 2, 3}, vel{0, 0, 0}, forward{0, 0, 2}, up{0, 1, 1};
    ASSERT_EQ(FMOD_API(FMOD_System_Set3DListenerAttributes)(FSystem, 1, &pos, &vel, &forward, &up), FMOD_OK);
    FMOD_VECTOR p{}, f{}, u{};
    ASSERT_EQ(FMOD_API(FMOD_System_Get3DListenerAttributes)(FSystem, 1, &p, nullptr, &f, &u), FMOD_OK);
    EXPECT_EQ(p.y, 2.0f);
    EXPECT_FLOAT_EQ(f.z, 1.0f);
    EXPECT_FLOAT_EQ(u.y, 1.0f);
    EXPECT_FLOAT_EQ(u.z, 0.0f);
    // With two listeners the valid indexes are 0 and 1, so 2 is the first one refused.
    EXPECT_EQ(FMOD_API(FMOD_System_Set3DListenerAttributes)(FSystem, 2, &pos, &vel, &forward, &up), 31);

    float matrix[2 * 1] = {};
    // Two outputs by one input gives two gains. Each is the square root of one half, so the
    // squares add up to 1 and a mono signal keeps its power when spread over both sides.
    ASSERT_EQ(FMOD_API(FMOD_System_GetDefaultMixMatrix)(FSystem, FMOD_SPEAKERMODE_MONO, FMOD_SPEAKERMODE_STEREO,
                                                        matrix, 0),
              FMOD_OK);
    EXPECT_FLOAT_EQ(matrix[0], float(M_SQRT1_2));
    EXPECT_FLOAT_EQ(matrix[1], float(M_SQRT1_2));
    int channels = 0;
    ASSERT_EQ(FMOD_API(FMOD_System_GetSpeakerModeChannels)(FSystem, FMOD_SPEAKERMODE_5POINT1, &channels), FMOD_OK);
    EXPECT_EQ(channels, 6);

    // Eight bytes are too few for the proxy string. The call still fills the buffer with 7
    // characters and a terminator, and reports the cut through its error code, so both have to be
    // checked.
    char proxy[8] = {};
    ASSERT_EQ(FMOD_API(FMOD_System_SetNetworkProxy)(FSystem, "proxy.example:8080"), FMOD_OK);
    EXPECT_EQ(FMOD_API(FMOD_System_GetNetworkProxy)(FSystem, proxy, sizeof proxy), FMOD_ERR_TOOLONG);
    EXPECT_STREQ(proxy, "proxy.e");
    char driver[64] = {};
    int rate = 0;
    ASSERT_EQ(FMOD_API(FMOD_System_GetDriverInfo)(FSystem, 0, driver, sizeof driver, nullptr, &rate, nullptr, nullptr),
              FMOD_OK);
    EXPECT_EQ(rate, 48000);
    // The test expects a single driver, so index 1 is already out of range.
    EXPECT_EQ(FMOD_API(FMOD_System_GetDriverInfo)(FSystem, 1, driver, sizeof driver, nullptr, &rate, nullptr, nullptr),
              31);
}

// Recording reads an SDL capture device: under SDL's disk driver the device
// reads the raw float samples of SDL_DISKAUDIOFILEIN into a user sound.
TEST(LibraryRealTime, SdlDiskCaptureRecordsTheInputFile) {
    const fs::path raw = TempDir() / "capture_in.raw";
    // Twice as many samples as the sound can hold, so the input does not run out before the
    // recording is full.
    const auto tone = Sine(8192, 600, 0.5f);
    {
        std::ofstream f(raw, std::ios::binary);
        f.write(reinterpret_cast<const char*>(tone.data()), std::streamsize(tone.size() * sizeof(float)));
    }
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILEIN", raw.c_str(), 1);
    ::setenv("SDL_DISKAUDIODELAY", "1", 1);
    // The library is loaded after the SDL variables are set, because SDL looks at them when its
    // audio starts and would not notice a later change.
    const Fw::HMODULE m = Tavolin::Audio::FMOD::Lib::LoadFMODLibrary(false);
    FMOD_SYSTEM* system = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_Create)(&system), FMOD_OK);
    // Playback goes to an output without a device, so the capture side is the one thing here that
    // uses SDL's disk driver.
    ASSERT_EQ(FMOD_API(FMOD_System_SetOutput)(system, FMOD_OUTPUTTYPE_NOSOUND_NRT), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_System_Init)(system, 32, 0, nullptr), FMOD_OK);
    int drivers = 0, connected = 0;
    ASSERT_EQ(FMOD_API(FMOD_System_GetRecordNumDrivers)(system, &drivers, &connected), FMOD_OK);
    // An ASSERT, because driver 0 is used from here on.
    ASSERT_GE(drivers, 1);
    char name[256] = {};
    int rate = 0;
    unsigned state = 0;
    ASSERT_EQ(FMOD_API(FMOD_System_GetRecordDriverInfo)(system, 0, name, sizeof name, nullptr, &rate, nullptr, nullptr,
                                                        &state),
              FMOD_OK);
    EXPECT_NE(std::string(name), "");
    EXPECT_EQ(state & 1u, 1u);

    // A decoded sound cannot be recorded into; a user sound of 4096 mono frames can.
    FMOD_CREATESOUNDEXINFO info{};
    info.cbsize = sizeof info;
    info.numchannels = 1;
    info.defaultfrequency = 48000;
    // The length is in bytes: 4096 mono float frames are 16384 bytes.
    info.length = 4096 * sizeof(float);
    FMOD_SOUND* sound = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_CreateSound)(system, nullptr, FMOD_OPENUSER, &info, &sound), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_System_RecordStart)(system, 0, sound, 0), FMOD_OK);
    // Starts as true so that the loop asks at least once. Capture runs on its own time, so the
    // state is polled every 10 ms. If the deadline passes first, the loop ends and the checks
    // below fail instead of the test hanging.
    FMOD_BOOL recording = 1;
    for (const auto until = TavolinTest::EventDeadline(); recording && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(FMOD_API(FMOD_System_IsRecording)(system, 0, &recording), FMOD_OK);
    }
    unsigned position = 0;
    ASSERT_EQ(FMOD_API(FMOD_System_GetRecordPosition)(system, 0, &position), FMOD_OK);
    // Once full, the position stays at the sound's length and does not wrap to 0.
    EXPECT_EQ(position, 4096u);
    EXPECT_EQ(recording, 0);  // a recording without loop ends at the sound's end
    // Stopping a driver whose recording has already ended by itself is still a success.
    ASSERT_EQ(FMOD_API(FMOD_System_RecordStop)(system, 0), FMOD_OK);
    std::vector<float> got(4096);
    unsigned read = 0;
    ASSERT_EQ(FMOD_API(FMOD_Sound_ReadData)(sound, got.data(), unsigned(got.size() * sizeof(float)), &read), FMOD_OK);
    EXPECT_EQ(read, 4096u * sizeof(float));
    // Compared exactly and from index 0. The samples are floats on both sides, so any conversion,
    // gain or lost first sample would show.
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], tone[i]) << i;
    // The system goes before the library, since its release is itself a call into the library.
    FMOD_API(FMOD_System_Release)(system);
    Tavolin::Audio::FMOD::Lib::FreeFMODLibrary(m);
    ::unsetenv("SDL_AUDIODRIVER");
    ::unsetenv("SDL_DISKAUDIOFILEIN");
}

// Mutated creation records and saved geometry: every one opens or answers an
// error, and nothing reads outside what it was given.
TEST_F(LibraryMore, MutatedCreationInfoAndGeometryOpenOrFail) {
    const fs::path in = TempDir() / "mutation_seed.wav";
    WriteWav(in, Sine(256, 440, 0.5f), 1);
    std::ifstream f(in, std::ios::binary);
    const std::vector<char> file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The fixed seed gives the same sequence in each run, so a failing round can be repeated.
    // Adding or removing a draw changes all the rounds after it.
    std::uint32_t rng = 777;
    // A linear congruential generator. The product is meant to overflow: unsigned arithmetic wraps
    // modulo 2^32, which is well defined.
    auto next = [&] { return rng = rng * 1664525u + 1013904223u; };
    // Draws one number to choose from the list. A next() written inside the list is evaluated
    // before the call, so it uses up a draw even when another entry is chosen, and the number of
    // draws per round stays the same.
    auto pick = [&](std::initializer_list<std::uint32_t> values) {
        return *(values.begin() + next() % values.size());
    };
    for (int round = 0; round < 300; ++round) {
        FMOD_CREATESOUNDEXINFO info{};
        // 232 fills three of the six places, so about half the rounds use it and the other fields
        // get a chance to matter. 0xFFFFFFFF becomes -1 in the signed field.
        info.cbsize = int(pick({232, 232, 232, 0, 200, 0xFFFFFFFFu}));
        // Chosen around the edges: the exact size, nothing, one byte, 12 bytes, one byte too many,
        // the largest value and a random one.
        info.length = pick({unsigned(file.size()), 0, 1, 12, unsigned(file.size()) + 1, 0xFFFFFFFFu, next()});
        info.fileoffset = pick({0, 0, 44, unsigned(file.size()), next()});
        info.numchannels = int(pick({1, 2, 0, 3, 0xFFFFFFFFu, next()}));
        info.defaultfrequency = int(pick({48000, 0, 99, 400000, 0x80000000u, next()}));
        const FMOD_MODE mode = pick({FMOD_OPENMEMORY, FMOD_OPENUSER, FMOD_OPENMEMORY | FMOD_CREATESTREAM});
        // Lengths past the block are only given to user sounds, which read no data.
        if ((mode & FMOD_OPENMEMORY) && info.length > file.size()) info.length = unsigned(file.size());
        FMOD_SOUND* sound = nullptr;
        const int r = FMOD_API(FMOD_System_CreateSound)(FSystem, (mode & FMOD_OPENUSER) ? nullptr : file.data(),
                                                        mode, &info, &sound);
        if (r == FMOD_OK) {
            unsigned length = 0;
            // A sound that opened must also work: it has to report a length, start, and survive a
            // mixed block and a release after that.
            EXPECT_EQ(FMOD_API(FMOD_Sound_GetLength)(sound, &length, FMOD_TIMEUNIT_PCM), FMOD_OK);
            EXPECT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, sound, nullptr, 0, nullptr), FMOD_OK);
            Mix(1);
            FMOD_API(FMOD_Sound_Release)(sound);
        } else {
            // Lists the acceptable failures by name, so an unexpected code fails the test as well
            // as a crash would.
            EXPECT_TRUE(r == FMOD_ERR_INVALID_PARAM || r == FMOD_ERR_FORMAT || r == FMOD_ERR_FILE_EOF ||
                        r == FMOD_ERR_FILE_BAD || r == FMOD_ERR_MEMORY)
                << r;
        }
    }

    FMOD_GEOMETRY* seed = nullptr;
    // Two polygons with 4 and 3 vertices leave part of the budgets of 3 and 12 unused, so the
    // saved counts and the budgets differ.
    ASSERT_EQ(FMOD_API(FMOD_System_CreateGeometry)(FSystem, 3, 12, &seed), FMOD_OK);
    const FMOD_VECTOR quad[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    ASSERT_EQ(FMOD_API(FMOD_Geometry_AddPolygon)(seed, 0.5f, 0.5f, 1, 4, quad, nullptr), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_Geometry_AddPolygon)(seed, 1.0f, 0.0f, 0, 3, quad, nullptr), FMOD_OK);
    int size = 0;
    ASSERT_EQ(FMOD_API(FMOD_Geometry_Save)(seed, nullptr, &size), FMOD_OK);
    std::vector<unsigned char> saved(static_cast<size_t>(size));
    ASSERT_EQ(FMOD_API(FMOD_Geometry_Save)(seed, saved.data(), &size), FMOD_OK);
    for (int round = 0; round < 2000; ++round) {
        // Each round damages a fresh copy, so changes do not pile up and a round holds at most
        // four edits and one cut.
        std::vector<unsigned char> data = saved;
        const int edits = 1 + int(next() % 4);
        // The new byte comes from the top bits of the draw, since the low bits of such a generator
        // repeat after short periods.
        for (int e = 0; e < edits; ++e) data[next() % data.size()] = static_cast<unsigned char>(next() >> 24);
        // Every seventh round also shortens the data. The remainder is below the current size, so
        // at least one byte goes, and the result may be empty.
        if (round % 7 == 0) data.resize(next() % data.size());
        FMOD_GEOMETRY* geometry = nullptr;
        const int r = FMOD_API(FMOD_System_LoadGeometry)(FSystem, data.data(), int(data.size()), &geometry);
        if (r == FMOD_OK) {
            // The line from z = -1 to z = 1 at (0.5, 0.5) crosses the undamaged square, so
            // polygons that survive the edits are likely to be tested.
            const FMOD_VECTOR a{0.5f, 0.5f, -1}, b{0.5f, 0.5f, 1};
            float direct = 0, reverb = 0;
            EXPECT_EQ(FMOD_API(FMOD_System_GetGeometryOcclusion)(FSystem, &a, &b, &direct, &reverb), FMOD_OK);
            // Damaged factors may load, but the answer must stay between 0 and 1. NaN fails too,
            // because both comparisons are false for it.
            EXPECT_TRUE(direct >= 0 && direct <= 1) << direct;
            // Released in each round, so the next occlusion query is not affected by the geometry
            // of earlier rounds.
            EXPECT_EQ(FMOD_API(FMOD_Geometry_Release)(geometry), FMOD_OK);
        } else {
            EXPECT_TRUE(r == FMOD_ERR_FILE_BAD || r == FMOD_ERR_FILE_EOF || r == FMOD_ERR_FORMAT) << r;
        }
    }
}

namespace {
// A file system of one in-memory file, "mem:tone", counting what it is asked.
struct MemoryFiles {
    // Static, because the library calls plain functions that get no object of this type. The test
    // fills it before it installs the callbacks.
    static inline std::vector<char> bytes;
    // Counters of the replacing callbacks and of the watching one are kept apart. A test that
    // checks them has to zero them first, since they last for the whole process.
    static inline int opens = 0, closes = 0, reads = 0, watchedReads = 0;
    static inline unsigned watchedBytes = 0;
    // The read position of one open file. Each Open makes its own, so two users of the file do not
    // move each other's position.
    struct Handle {
        unsigned pos = 0;
    };
    // Counts the attempt before looking at the name, so a refused name is counted as well. In that
    // case no handle is made and there is nothing to close.
    static FMOD_RESULT Open(const char* name, unsigned* size, void** handle, void*) {
        ++opens;
        if (std::string(name) != "mem:tone") return FMOD_ERR_FILE_NOTFOUND;
        *size = unsigned(bytes.size());
        *handle = new Handle;
        return FMOD_OK;
    }
    // Frees the handle made by Open, so it must be called exactly once for each successful open.
    static FMOD_RESULT Close(void* handle, void*) {
        ++closes;
        delete static_cast<Handle*>(handle);
        return FMOD_OK;
    }
    // Copies what is left if that is less than asked, and reports the end of the file together
    // with the shortened count. With 4 bytes left and 10 asked, it delivers 4 and answers the
    // end-of-file code.
    static FMOD_RESULT Read(void* handle, void* buffer, unsigned size, unsigned* read, void*) {
        ++reads;
        auto* h = static_cast<Handle*>(handle);
        *read = std::min<unsigned>(size, unsigned(bytes.size()) - h->pos);
        std::memcpy(buffer, bytes.data() + h->pos, *read);
        h->pos += *read;
        return *read < size ? FMOD_ERR_FILE_EOF : FMOD_OK;
    }
    // The position is counted from the start of the file, and the next Read continues there.
    static FMOD_RESULT Seek(void* handle, unsigned pos, void*) {
        static_cast<Handle*>(handle)->pos = pos;
        return FMOD_OK;
    }
    // Reads nothing itself. It adds up the sizes it is told about, next to the library's own file
    // access.
    static FMOD_RESULT WatchRead(void*, void*, unsigned size, unsigned*, void*) {
        ++watchedReads;
        watchedBytes += size;
        return FMOD_OK;
    }
};
}  // namespace

// Replaces the file access with the in-memory file, then goes back to the library's own and
// attaches a watcher. The order matters: real paths can be opened again only after the callbacks
// are cleared.
TEST_F(LibraryMore, CallersFileSystemReplacesOrWatchesFileAccess) {
    const fs::path path = TempDir() / "filesystem_tone.wav";
    const auto tone = Sine(2000, 440, 0.5f);
    WriteWav(path, tone, 1);
    std::ifstream f(path, std::ios::binary);
    MemoryFiles::bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    MemoryFiles::opens = MemoryFiles::closes = MemoryFiles::reads = 0;
    // Open without the other callbacks is refused, since the library would have no way to read or
    // close what it opened.
    EXPECT_EQ(FMOD_API(FMOD_System_SetFileSystem)(FSystem, &MemoryFiles::Open, nullptr, nullptr, nullptr, nullptr,
                                                  nullptr, 0),
              31);
    ASSERT_EQ(FMOD_API(FMOD_System_SetFileSystem)(FSystem, &MemoryFiles::Open, &MemoryFiles::Close,
                                                  &MemoryFiles::Read, &MemoryFiles::Seek, nullptr, nullptr, 0),
              FMOD_OK);
    FMOD_SOUND* sound = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_CreateSound)(FSystem, "mem:tone", FMOD_DEFAULT, nullptr, &sound), FMOD_OK);
    EXPECT_EQ(FMOD_API(FMOD_System_CreateSound)(FSystem, path.c_str(), FMOD_DEFAULT, nullptr, &sound),
              FMOD_ERR_FILE_NOTFOUND);  // only the caller's files exist now
    // Two attempts were made, but the one for the real path was refused and has no handle, so
    // there is a single close. That close has already happened, so the sound does not keep its
    // file open.
    EXPECT_EQ(MemoryFiles::opens, 2);
    EXPECT_EQ(MemoryFiles::closes, 1);
    EXPECT_GT(MemoryFiles::reads, 0);
    // Created again because the refused call was given the same sound variable, so its content
    // after that is not relied on.
    ASSERT_EQ(FMOD_API(FMOD_System_CreateSound)(FSystem, "mem:tone", FMOD_DEFAULT, nullptr, &sound), FMOD_OK);
    std::vector<float> got(2000);
    unsigned read = 0;
    ASSERT_EQ(FMOD_API(FMOD_Sound_ReadData)(sound, got.data(), unsigned(got.size() * 4), &read), FMOD_OK);
    EXPECT_EQ(got, tone);

    // Back to the library's own files, watched.
    ASSERT_EQ(FMOD_API(FMOD_System_SetFileSystem)(FSystem, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0),
              FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_System_AttachFileSystem)(FSystem, nullptr, nullptr, &MemoryFiles::WatchRead, nullptr),
              FMOD_OK);
    MemoryFiles::watchedReads = 0;
    MemoryFiles::watchedBytes = 0;
    ASSERT_EQ(FMOD_API(FMOD_System_CreateSound)(FSystem, path.c_str(), FMOD_DEFAULT, nullptr, &sound), FMOD_OK);
    EXPECT_GT(MemoryFiles::watchedReads, 0);
    // The 2000 float samples alone take 8000 bytes. The header comes on top, hence a lower bound.
    EXPECT_GE(MemoryFiles::watchedBytes, unsigned(2000 * 4));
}

namespace {
// A caller's DSP: a gain of its own parameter 0, counting its callbacks.
struct GainPlugin {
    static inline int creates = 0, releases = 0;
    // One of these belongs to each instance and is reached through plugindata, so two units could
    // hold different gains.
    struct Data {
        float gain = 1;
    };
    // Stores the instance's data where the other callbacks look for it, so it has to run before
    // any of them.
    static FMOD_RESULT Create(FMOD_DSP_STATE* state) {
        ++creates;
        state->plugindata = new Data;
        return FMOD_OK;
    }
    // Frees what Create allocated. Together with the counters this lets the test pair each create
    // with a release.
    static FMOD_RESULT Release(FMOD_DSP_STATE* state) {
        ++releases;
        delete static_cast<Data*>(state->plugindata);
        return FMOD_OK;
    }
    // Samples are interleaved, so length frames of inchannels channels make length * inchannels
    // values. The channel count is reported back unchanged.
    static FMOD_RESULT Read(FMOD_DSP_STATE* state, float* in, float* out, unsigned length, int inchannels,
                            int* outchannels) {
        const float gain = static_cast<Data*>(state->plugindata)->gain;
        for (unsigned i = 0; i < length * unsigned(inchannels); ++i) out[i] = in[i] * gain;
        *outchannels = inchannels;
        return FMOD_OK;
    }
    // The index is ignored because the description declares a single parameter. The range is not
    // checked here: the library refuses a value outside the declared one before it gets this far.
    static FMOD_RESULT SetFloat(FMOD_DSP_STATE* state, int, float value) {
        static_cast<Data*>(state->plugindata)->gain = value;
        return FMOD_OK;
    }
    // Gives the value both as a number and as text, so 0.5 becomes "x0.5". The text is limited to
    // 32 bytes with its terminator.
    static FMOD_RESULT GetFloat(FMOD_DSP_STATE* state, int, float* value, char* text) {
        *value = static_cast<Data*>(state->plugindata)->gain;
        std::snprintf(text, 32, "x%.1f", double(*value));
        return FMOD_OK;
    }
};
}  // namespace

// Uses one description twice: first to create a unit directly, then registered as a plug-in and
// created through its handle. The create and release counters show when instances come and go.
TEST_F(LibraryMore, CallersDSPFromADescriptionOrAsARegisteredPlugin) {
    FMOD_DSP_PARAMETER_DESC gain{};
    gain.type = FMOD_DSP_PARAMETER_TYPE_FLOAT;
    std::snprintf(gain.name, sizeof gain.name, "Gain");
    // Lowest, highest and default value. The highest, 2, is what makes the 3.0 set below fail.
    gain.floatdesc = {0.0f, 2.0f, 1.0f};
    FMOD_DSP_PARAMETER_DESC* params[] = {&gain};
    FMOD_DSP_DESCRIPTION description{};
    std::snprintf(description.name, sizeof description.name, "Test gain");
    description.version = 0x00020003;
    description.create = &GainPlugin::Create;
    description.release = &GainPlugin::Release;
    description.read = &GainPlugin::Read;
    description.numparameters = 1;
    description.paramdesc = params;
    description.setparameterfloat = &GainPlugin::SetFloat;
    description.getparameterfloat = &GainPlugin::GetFloat;
    GainPlugin::creates = GainPlugin::releases = 0;

    FMOD_DSP* dsp = nullptr;
    // A copy without the read callback is refused. The count of one create further down shows that
    // the refused copy's create callback was not run.
    FMOD_DSP_DESCRIPTION noRead = description;
    noRead.read = nullptr;
    EXPECT_EQ(FMOD_API(FMOD_System_CreateDSP)(FSystem, &noRead, &dsp), 31);
    ASSERT_EQ(FMOD_API(FMOD_System_CreateDSP)(FSystem, &description, &dsp), FMOD_OK);
    EXPECT_EQ(GainPlugin::creates, 1);
    ASSERT_EQ(FMOD_API(FMOD_DSP_SetParameterFloat)(dsp, 0, 0.5f), FMOD_OK);
    EXPECT_EQ(FMOD_API(FMOD_DSP_SetParameterFloat)(dsp, 0, 3.0f), 31);  // outside its range
    float value = 0;
    char text[8] = {};
    // The value is still 0.5, so the refused 3.0 did not reach the unit.
    ASSERT_EQ(FMOD_API(FMOD_DSP_GetParameterFloat)(dsp, 0, &value, text, sizeof text), FMOD_OK);
    EXPECT_EQ(value, 0.5f);
    EXPECT_STREQ(text, "x0.5");
    char name[32] = {};
    unsigned version = 0;
    ASSERT_EQ(FMOD_API(FMOD_DSP_GetInfo)(dsp, name, &version, nullptr, nullptr, nullptr), FMOD_OK);
    EXPECT_STREQ(name, "Test gain");
    EXPECT_EQ(version, 0x00020003u);
    ASSERT_EQ(FMOD_API(FMOD_DSP_SetActive)(dsp, 1), FMOD_OK);

    FMOD_SOUND* sound = Load(std::vector<float>(1024, 0.8f), 1);
    FMOD_CHANNEL* channel = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, sound, nullptr, 0, &channel), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_Channel_AddDSP)(channel, 0, dsp), FMOD_OK);
    Mix(1);
    const auto out = Finish();
    for (size_t i = 0; i < 1024; ++i) ASSERT_NEAR(out[2 * i], 0.4f, 1e-6f) << i;
    ASSERT_EQ(FMOD_API(FMOD_DSP_Release)(dsp), FMOD_OK);
    EXPECT_EQ(GainPlugin::releases, 1);

    unsigned handle = 0;
    // Registering makes no instance: the create count reaches 2 only with the CreateDSPByPlugin
    // call below.
    ASSERT_EQ(FMOD_API(FMOD_System_RegisterDSP)(FSystem, &description, &handle), FMOD_OK);
    int count = 0;
    ASSERT_EQ(FMOD_API(FMOD_System_GetNumPlugins)(FSystem, 2, &count), FMOD_OK);
    EXPECT_EQ(count, 1);
    unsigned listed = 0;
    ASSERT_EQ(FMOD_API(FMOD_System_GetPluginHandle)(FSystem, 2, 0, &listed), FMOD_OK);
    EXPECT_EQ(listed, handle);
    ASSERT_EQ(FMOD_API(FMOD_System_GetPluginInfo)(FSystem, handle, nullptr, name, sizeof name, &version), FMOD_OK);
    EXPECT_STREQ(name, "Test gain");
    ASSERT_EQ(FMOD_API(FMOD_System_CreateDSPByPlugin)(FSystem, handle, &dsp), FMOD_OK);
    EXPECT_EQ(GainPlugin::creates, 2);
    ASSERT_EQ(FMOD_API(FMOD_System_UnloadPlugin)(FSystem, handle), FMOD_OK);
    // After unloading, the handle is refused and the plug-in count returns to 0.
    EXPECT_EQ(FMOD_API(FMOD_System_CreateDSPByPlugin)(FSystem, handle, &dsp), 31);
    ASSERT_EQ(FMOD_API(FMOD_System_GetNumPlugins)(FSystem, 2, &count), FMOD_OK);
    EXPECT_EQ(count, 0);
}

// Sends a sound through a child group into its parent and checks both the parent's volume and the
// gain of the link between them.
TEST_F(LibraryMore, AGroupAddedToAnotherIsScaledByItsConnection) {
    FMOD_SOUND* sound = Load(std::vector<float>(2048, 0.8f), 1);
    FMOD_CHANNELGROUP* parent = nullptr;
    FMOD_CHANNELGROUP* child = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_CreateChannelGroup)(FSystem, "parent", &parent), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_System_CreateChannelGroup)(FSystem, "child", &child), FMOD_OK);
    FMOD_DSPCONNECTION* link = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_AddGroup)(parent, child, 1, &link), FMOD_OK);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(FMOD_API(FMOD_ChannelGroup_AddGroup)(child, parent, 1, nullptr), 31);  // no cycles
    ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_SetVolume)(parent, 0.5f), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, sound, child, 0, nullptr), FMOD_OK);
    Mix(1);
    // The link's own gain multiplies what the child sends up. The first block is 0.8 * 0.5 = 0.4,
    // the second 0.4 * 0.25 = 0.1.
    ASSERT_EQ(FMOD_API(FMOD_DSPConnection_SetMix)(link, 0.25f), FMOD_OK);
    Mix(1);
    ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_Release)(child), FMOD_OK);
    float mix = 0;
    // The link ends with the child group, so the handle the caller still holds is answered with an
    // error.
    EXPECT_EQ(FMOD_API(FMOD_DSPConnection_GetMix)(link, &mix), FMOD_ERR_INVALID_HANDLE);
    const auto out = Finish();
    EXPECT_NEAR(out[2 * 10], 0.8f * 0.5f, 1e-6f);
    EXPECT_NEAR(out[2 * (1024 + 10)], 0.8f * 0.5f * 0.25f, 1e-6f);
}

// What scales a 3D channel straight ahead at twice its minimum distance, one
// setting per rendered block; each row undoes its own change.
TEST_F(LibraryMore, ThreeDGainModifiersTable) {
    // Eight blocks long, so it is still playing in the block of the last of the seven rows.
    FMOD_SOUND* sound = Load(std::vector<float>(8 * 1024, 0.8f), 1, FMOD_3D);
    // Sets the plain gain: beyond the minimum distance the level is minimum / distance, and the
    // channel at distance 4 gets 2 / 4 = 0.5.
    ASSERT_EQ(FMOD_API(FMOD_Sound_Set3DMinMaxDistance)(sound, 2.0f, 100.0f), FMOD_OK);
    FMOD_CHANNEL* channel = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, sound, nullptr, 1, &channel), FMOD_OK);
    const FMOD_VECTOR ahead{0, 0, 4}, still{0, 0, 0};
    ASSERT_EQ(FMOD_API(FMOD_Channel_Set3DAttributes)(channel, &ahead, &still), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(channel, 0), FMOD_OK);
    FMOD_GEOMETRY* wall = nullptr;
    const FMOD_VECTOR square[4] = {{-5, -5, 3}, {5, -5, 3}, {5, 5, 3}, {-5, 5, 3}};
    // A row renders one block. Its position in the table is also its block number in the output,
    // so rows can be added as long as the sound is long enough.
    struct Row {
        const char* name;
        // Returns nothing because an ASSERT inside it needs that. A failed one leaves this
        // function and not the test.
        std::function<void(bool)> apply;  // true: set, false: undo
        float gain;                      // of each side
    };
    // The gains follow from the plain 0.5: occlusion halves it to 0.25, and level 0 removes the 3D
    // effect and gives 1. Roll-off scale 2 gives 2 / (2 + 2 * (4 - 2)) = 2 / 6.
    const std::vector<Row> rows = {
        {"plain", [](bool) {}, 0.5f},
        {"direct occlusion 0.5",
         [&](bool on) { ASSERT_EQ(FMOD_API(FMOD_Channel_Set3DOcclusion)(channel, on ? 0.5f : 0.0f, 0.0f), FMOD_OK); },
         0.25f},
        {"3D level 0",
         [&](bool on) { ASSERT_EQ(FMOD_API(FMOD_Channel_Set3DLevel)(channel, on ? 0.0f : 1.0f), FMOD_OK); }, 1.0f},
        {"roll-off scale 2",
         [&](bool on) { ASSERT_EQ(FMOD_API(FMOD_System_Set3DSettings)(FSystem, 1.0f, 1.0f, on ? 2.0f : 1.0f), FMOD_OK); },
         2.0f / 6.0f},
        {"a wall letting half through",
         [&](bool on) {
             if (on) {
                 // The wall exists for this row alone. At z = 3 it stands between the listener and
                 // the channel at z = 4, and its factor of 0.5 leaves 0.25.
                 ASSERT_EQ(FMOD_API(FMOD_System_CreateGeometry)(FSystem, 1, 4, &wall), FMOD_OK);
                 ASSERT_EQ(FMOD_API(FMOD_Geometry_AddPolygon)(wall, 0.5f, 0.0f, 1, 4, square, nullptr), FMOD_OK);
             } else {
                 ASSERT_EQ(FMOD_API(FMOD_Geometry_Release)(wall), FMOD_OK);
             }
         },
         0.25f},
        {"custom roll-off on the channel",
         [&](bool on) {
             FMOD_VECTOR points[2] = {{0, 1, 0}, {8, 0, 0}};
             // On the curve from 1 at distance 0 to 0 at distance 8, distance 4 gives 0.5. Passing
             // null and 0 points takes the curve away again.
             ASSERT_EQ(FMOD_API(FMOD_Channel_Set3DCustomRolloff)(channel, on ? points : nullptr, on ? 2 : 0), FMOD_OK);
         },
         0.5f},
        {"back to plain", [](bool) {}, 0.5f},
    };
    for (const auto& row : rows) {
        row.apply(true);
        Mix(1);
        // Undone after the block is mixed, so each block carries one change. The last row then
        // shows that nothing was left behind.
        row.apply(false);
    }
    const auto out = Finish();
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t i = r * 1024; i < (r + 1) * 1024; i += 97) {
            ASSERT_NEAR(out[2 * i], 0.8f * rows[r].gain, 1e-5f) << rows[r].name << " " << i;
            ASSERT_NEAR(out[2 * i + 1], 0.8f * rows[r].gain, 1e-5f) << rows[r].name << " " << i;
        }
}

// With two listeners, the level has to come from the closer one and not from the first or from a
// sum.
TEST_F(LibraryMore, TheNearestListenerHearsAThreeDChannel) {
    FMOD_SOUND* sound = Load(std::vector<float>(1024, 0.8f), 1, FMOD_3D);
    ASSERT_EQ(FMOD_API(FMOD_Sound_Set3DMinMaxDistance)(sound, 1.0f, 1000.0f), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_System_Set3DNumListeners)(FSystem, 2), FMOD_OK);
    // The first listener 100 away, the second 2 away with the sound straight ahead.
    const FMOD_VECTOR far{0, 0, -100}, near{0, 0, 8}, still{0, 0, 0}, forward{0, 0, 1}, up{0, 1, 0};
    ASSERT_EQ(FMOD_API(FMOD_System_Set3DListenerAttributes)(FSystem, 0, &far, &still, &forward, &up), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_System_Set3DListenerAttributes)(FSystem, 1, &near, &still, &forward, &up), FMOD_OK);
    FMOD_CHANNEL* channel = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, sound, nullptr, 1, &channel), FMOD_OK);
    // Listener 1 at z = 8 is 2 away, which gives 1 / 2 = 0.5. Listener 0 at z = -100 would give
    // less than 0.01.
    const FMOD_VECTOR at{0, 0, 10};
    ASSERT_EQ(FMOD_API(FMOD_Channel_Set3DAttributes)(channel, &at, &still), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(channel, 0), FMOD_OK);
    Mix(1);
    const auto out = Finish();
    for (size_t i = 0; i < 1024; i += 97) ASSERT_NEAR(out[2 * i], 0.8f * 0.5f, 1e-5f) << i;
}

// Under its init flag the distance filter dulls an 8 kHz tone at its custom
// level 0; inside the minimum distance without a custom level it leaves it be.
TEST(LibraryDistanceFilter, DullsOnlyUnderItsFlagAndLevel) {
    const Fw::HMODULE m = Tavolin::Audio::FMOD::Lib::LoadFMODLibrary(false);
    const auto tone = Sine(4096, 8000, 0.5f);
    const fs::path in = TempDir() / "distance_filter_in.wav";
    WriteWav(in, tone, 1);
    // Each call builds its own system, because the flags are fixed at Init. The checks are
    // EXPECTs, since an ASSERT cannot be used in a function that returns a value.
    auto render = [&](FMOD_INITFLAGS flags, bool custom) {
        const fs::path outPath = TempDir() / "distance_filter_out.wav";
        FMOD_SYSTEM* system = nullptr;
        EXPECT_EQ(FMOD_API(FMOD_System_Create)(&system), FMOD_OK);
        EXPECT_EQ(FMOD_API(FMOD_System_SetOutput)(system, FMOD_OUTPUTTYPE_WAVWRITER_NRT), FMOD_OK);
        // Init takes the output file name as a writable pointer, so the path is held in a string
        // of its own.
        std::string path = outPath.string();
        EXPECT_EQ(FMOD_API(FMOD_System_Init)(system, 32, flags, path.data()), FMOD_OK);
        FMOD_SOUND* sound = nullptr;
        EXPECT_EQ(FMOD_API(FMOD_System_CreateSound)(system, in.c_str(), FMOD_3D, nullptr, &sound), FMOD_OK);
        FMOD_CHANNEL* channel = nullptr;
        EXPECT_EQ(FMOD_API(FMOD_System_PlaySound)(system, sound, nullptr, 1, &channel), FMOD_OK);
        const FMOD_VECTOR near{0, 0, 0.5f}, still{0, 0, 0};
        EXPECT_EQ(FMOD_API(FMOD_Channel_Set3DAttributes)(channel, &near, &still), FMOD_OK);
        // With custom set, the level of 0 is used in place of one taken from the distance. The
        // centre of 1500 Hz is far below the 8000 Hz tone, so the filter has much to remove.
        EXPECT_EQ(FMOD_API(FMOD_Channel_Set3DDistanceFilter)(channel, custom, 0.0f, 1500.0f), FMOD_OK);
        EXPECT_EQ(FMOD_API(FMOD_Channel_SetPaused)(channel, 0), FMOD_OK);
        // Four blocks of 1024 frames cover the tone's 4096.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(FMOD_API(FMOD_System_Update)(system), FMOD_OK);
        // Releasing the system completes the file, so it has to come before ReadWav.
        EXPECT_EQ(FMOD_API(FMOD_System_Release)(system), FMOD_OK);
        return ReadWav(outPath);
    };
    const float centre = 1.0f;  // straight ahead: the level of an unpanned sound
    // The first run has a custom level but no flag, the second the flag but no custom level, and
    // the third both. All three write the same path, which works because each result is read
    // before the next run.
    const auto plain = render(0, true);
    const auto near = render(FMOD_INIT_CHANNEL_DISTANCEFILTER, false);
    const auto dulled = render(FMOD_INIT_CHANNEL_DISTANCEFILTER, true);
    // Checked first because the loop indexes two values per tone sample.
    ASSERT_GE(dulled.size(), 2 * tone.size());
    for (size_t i = 0; i < tone.size(); ++i) {
        ASSERT_NEAR(plain[2 * i], tone[i] * centre, 1e-6f) << i;
        ASSERT_NEAR(near[2 * i], tone[i] * centre, 1e-6f) << i;
        // The first 100 frames are left out, as the filter needs a moment to settle after the tone
        // begins.
        if (i >= 100) {
            ASSERT_LT(std::fabs(dulled[2 * i]), 0.01f) << i;
        }
    }
    Tavolin::Audio::FMOD::Lib::FreeFMODLibrary(m);
}

// A second sound over the group's limit plays muted. When the first one stops, it must come back
// gradually over the set time and not jump to full level.
TEST_F(LibraryMore, AMutedSoundGroupChannelFadesBackInAtTheGroupsSpeed) {
    FMOD_SOUND* first = Load(std::vector<float>(8 * 1024, 0.5f), 1);
    FMOD_SOUND* second = Load(std::vector<float>(8 * 1024, 0.25f), 1);
    FMOD_SOUNDGROUP* group = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_CreateSoundGroup)(FSystem, "voices", &group), FMOD_OK);
    for (FMOD_SOUND* s : {first, second}) ASSERT_EQ(FMOD_API(FMOD_Sound_SetSoundGroup)(s, group), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_SoundGroup_SetMaxAudible)(group, 1), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_SoundGroup_SetMaxAudibleBehavior)(group, FMOD_SOUNDGROUP_BEHAVIOR_MUTE), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_SoundGroup_SetMuteFadeSpeed)(group, 4.0f * 1024 / 48000), FMOD_OK);  // four blocks
    FMOD_CHANNEL* a = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, first, nullptr, 0, &a), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, second, nullptr, 0, nullptr), FMOD_OK);
    Mix(1);
    // Frees the group's one audible place. The fade begins with the next block.
    ASSERT_EQ(FMOD_API(FMOD_Channel_Stop)(a), FMOD_OK);
    Mix(5);
    const auto out = Finish();
    // (Read past the stopped channel's fade-out at the start of the second block.)
    const float expected[] = {0.5f, 0.25f * 0.25f, 0.25f * 0.5f, 0.25f * 0.75f, 0.25f, 0.25f};
    // Block 0 has the first sound at 0.5. The second then rises by a quarter of its 0.25 with each
    // block and holds at full level from the fifth block on. Frame 300 lies well after the stopped
    // channel's tail.
    for (size_t b = 0; b < 6; ++b) EXPECT_NEAR(out[2 * (b * 1024 + 300)], expected[b], 1e-6f) << b;
}

// With ramping on, a volume change on the group is spread over the next block. One block before,
// one during and one after the change are compared.
TEST_F(LibraryMore, AGroupsVolumeRampMovesItsChannelsAcrossABlock) {
    FMOD_CHANNELGROUP* group = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_CreateChannelGroup)(FSystem, "ramped", &group), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_SetVolumeRamp)(group, 1), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, Load(std::vector<float>(3 * 1024, 0.5f), 1), group, 0, nullptr),
              FMOD_OK);
    // Mixed first so that the group has settled at full volume and the ramp starts from 1.
    Mix(1);
    ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_SetVolume)(group, 0.0f), FMOD_OK);
    Mix(2);
    const auto out = Finish();
    for (size_t i = 0; i < 1024; i += 31) {
        ASSERT_EQ(out[2 * i], 0.5f) << i;
        // The ramp has already taken one step at its first frame: i = 0 gives 0.5 * 1023 / 1024,
        // and frame 1023 reaches exactly 0, where the third block stays.
        ASSERT_NEAR(out[2 * (1024 + i)], 0.5f * (1.0f - float(i + 1) / 1024), 1e-6f) << i;
        ASSERT_EQ(out[2 * (2048 + i)], 0.0f) << i;
    }
}

// The sound itself is not 3D. Its position comes from the group it is played into, which places
// everything mixed there.
TEST_F(LibraryMore, AThreeDGroupPlacesItsWholeMix) {
    FMOD_CHANNELGROUP* group = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_CreateChannelGroup)(FSystem, "placed", &group), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_SetMode)(group, FMOD_3D), FMOD_OK);
    // Both places used are 4 away, so with a minimum of 2 the distance gain is 0.5 in both blocks,
    // and the difference between them is panning alone.
    ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_Set3DMinMaxDistance)(group, 2.0f, 100.0f), FMOD_OK);
    const FMOD_VECTOR ahead{0, 0, 4}, right{-4, 0, 0}, still{0, 0, 0};  // right-handed, facing +Z: right is -X
    ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_Set3DAttributes)(group, &ahead, &still), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, Load(std::vector<float>(2048, 0.8f), 1), group, 0, nullptr),
              FMOD_OK);
    Mix(1);
    ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_Set3DAttributes)(group, &right, &still), FMOD_OK);
    Mix(1);
    const auto out = Finish();
    // Straight ahead, each side gets 0.8 * 0.5 = 0.4. Fully to the right, the left side falls to 0
    // and the right keeps 0.4.
    for (size_t i = 0; i < 1024; i += 31) {
        ASSERT_NEAR(out[2 * i], 0.4f, 1e-6f) << i;
        ASSERT_NEAR(out[2 * i + 1], 0.4f, 1e-6f) << i;
        ASSERT_NEAR(out[2 * (1024 + i)], 0.0f, 1e-6f) << i;
        ASSERT_NEAR(out[2 * (1024 + i) + 1], 0.4f, 1e-6f) << i;
    }
}

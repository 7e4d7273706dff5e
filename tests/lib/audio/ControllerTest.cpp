// The audio controller, called the way a character calls it: through the
// input area's dispatcher interface.

#include <gtest/gtest.h>

#include "ManagerTestSupport.h"
#include "lib/audio/Tavolin.Controller.Input.AudioManager.h"

using namespace Tavolin;
using namespace Tavolin::Audio::FMOD;
using namespace AudioTest;

namespace {

using HK = TTavolinCharacterControllerHotKey;
using ST = TTavolinCharacterControllerState;

// Records the controller's events in order.
class TRecorder : public Fw::TObject {
public:
    TTavolinAudioManagerController* Controller = nullptr;
    // The answer Query gives: true makes the controller pass over the entry that is already
    // playing and look for a later match, false lets that entry start again.
    bool SkipPlaying = false;
    std::vector<std::string> Log;

    bool Query(Fw::TObject*, const Fw::TIntf<ITavolinFMODChannel>&) {
        Log.push_back("query");
        return SkipPlaying;
    }
    // Logged without a suffix when the channel is not yet in the controller's map, so the expected
    // "playback walk" followed by "added walk (stored)" pins the order: first event, then storing,
    // then second event.
    void Playback(Fw::TObject*, TTavolinAudioMapItem* AItem, const Fw::TIntf<ITavolinFMODChannel>& AChannel) {
        Log.push_back("playback " + AItem->DisplayName() + Stored(AItem, AChannel));
    }
    void Added(Fw::TObject*, TTavolinAudioMapItem* AItem, const Fw::TIntf<ITavolinFMODChannel>& AChannel) {
        Log.push_back("added " + AItem->DisplayName() + Stored(AItem, AChannel));
    }

private:
    // Compares the channel itself, not just the presence of the sound's key. When walk is started
    // again, the map still holds its earlier channel during the playback event, and that must not
    // count as stored.
    std::string Stored(TTavolinAudioMapItem* AItem, const Fw::TIntf<ITavolinFMODChannel>& AChannel) const {
        const auto& map = Controller->ChannelMap();
        const auto it = map.find(AItem->SoundID());
        return it != map.end() && it->second == AChannel ? " (stored)" : "";
    }
};

}  // namespace

// Gives each test a controller wired to the manager of ManagerRender, with three one-second tones
// of 300, 400 and 500 Hz to map by sound number and a recorder bound to two of its events. The
// query handler stays unbound, so a test that wants it binds it itself.
class Controller : public ManagerRender {
protected:
    void SetUp() override {
        ManagerRender::SetUp();
        for (int i = 0; i < 3; ++i) AddItem(Sine(48000, 300 + 100 * i, 0.2f));
        FController.reset(Fw::Create<TTavolinAudioManagerController>(nullptr));
        FController->SetAudioManager(Manager());
        // Must be set before the first dispatch, because the recorder reads the channel map
        // through this pointer on both playback events.
        FRecorder.Controller = FController.get();
        FController->OnPlayback = TOnAudioManagerControllerChannelNotify::Bind<&TRecorder::Playback>(&FRecorder);
        FController->OnAddToPlaylist = TOnAudioManagerControllerChannelNotify::Bind<&TRecorder::Added>(&FRecorder);
    }
    void TearDown() override {
        // The controller goes before the base fixture's teardown, so the channel references in its
        // map are dropped first, and before the recorder its events point to is destroyed.
        FController.reset();
        ManagerRender::TearDown();
    }
    // Counts the channels playing in the whole system, including those a replay has pushed out of
    // the controller's map.
    int Playing() { return Manager()->SystemObject()->GetChannelsPlaying().Channels; }

    Fw::TObjectPtr<TTavolinAudioManagerController> FController;
    TRecorder FRecorder;
};

TEST_F(Controller, DispatchPlaysTheFirstMatchingEntry) {
    // Order matters here: with moving and boost both present, run and walk both match, and run
    // wins only because it was added first.
    FController->AddHotKeyMapping("run", 0, HK::KeyboardMoveForward, {ST::fpMoving, ST::fpBoost});
    FController->AddHotKeyMapping("walk", 1, HK::KeyboardMoveForward, {ST::fpMoving});
    FController->AddHotKeyMapping("pad", 2, HK::GamePadMoveForward, {});
    FController->AddCoordinateMapping("spot", 2, {0, 0, 0}, 100);
    ITavolinSoundDispatcher* dispatcher = FController.get();
    struct TCase {
        HK Key;
        TTavolinCharacterControllerStates States;
        bool Skip;
        std::vector<std::string> Log;
        int Playing;
    };
    // The cases share one controller and nothing is stopped between them, so the expected counts
    // build up (1, 2, 3, 3, 3, 4, 4) and a case cannot be moved or removed alone.
    const TCase cases[] = {
        // All states present: the first entry plays.
        {HK::KeyboardMoveForward, {ST::fpMoving, ST::fpBoost}, false, {"playback run", "added run (stored)"}, 1},
        // Skipped while it plays: the next matching entry plays instead.
        {HK::KeyboardMoveForward, {ST::fpMoving, ST::fpBoost}, true,
         {"query", "playback walk", "added walk (stored)"}, 2},
        // The first entry needs a state that is absent; the second still
        // plays and the handler does not skip it: it starts again.
        {HK::KeyboardMoveForward, {ST::fpMoving}, false, {"query", "playback walk", "added walk (stored)"}, 3},
        // Skipped while it plays, and no later entry matches.
        {HK::KeyboardMoveForward, {ST::fpMoving}, true, {"query"}, 3},
        {HK::KeyboardMoveForward, {ST::fpMoving, ST::fpBoost}, true, {"query", "query"}, 3},
        // An entry without states matches any; coordinate entries never play.
        {HK::GamePadMoveForward, {}, false, {"playback pad", "added pad (stored)"}, 4},
        {HK::MouseDragMove, {ST::fpMoving}, false, {}, 4},
    };
    int step = 0;
    for (const TCase& c : cases) {
        FRecorder.Log.clear();
        FRecorder.SkipPlaying = c.Skip;
        // The first step runs with no handler bound. Later steps bind it even when it does not
        // skip, so "query" appears once per matching entry that is already playing: twice when run
        // and walk both are, and not at all for pad's first start.
        FController->OnChannelQuery =
            c.Skip || step > 0 ? TOnAudioManagerControllerChannelQuery::Bind<&TRecorder::Query>(&FRecorder) : nullptr;
        dispatcher->DispatchSound(c.Key, c.States, {1, 2, 3});
        EXPECT_EQ(FRecorder.Log, c.Log) << "step " << step;
        EXPECT_EQ(Playing(), c.Playing) << "step " << step;
        ++step;
    }
}

TEST_F(Controller, WithoutAHandlerAReplayReplacesTheStoredChannel) {
    FController->AddHotKeyMapping("walk", 1, HK::KeyboardMoveLeft, {});
    FController->DispatchSound(HK::KeyboardMoveLeft, {ST::fpMoving}, {});
    // A copy of the reference, which keeps the first channel usable after the second dispatch
    // overwrites the map entry for sound 1.
    const auto first = FController->ChannelMap().at(1);
    FController->DispatchSound(HK::KeyboardMoveLeft, {ST::fpMoving}, {});
    const auto second = FController->ChannelMap().at(1);
    EXPECT_FALSE(first == second);
    EXPECT_TRUE(first->IsPlaying());
    EXPECT_EQ(Playing(), 2);
}

TEST_F(Controller, ASoundOutsideTheListOrAFreedManagerPlaysNothing) {
    // Sound 7 lies beyond the three tones; the mapping is accepted, and the dispatch then raises
    // no event and stores no channel.
    FController->AddHotKeyMapping("none", 7, HK::KeyboardJump, {});
    FController->DispatchSound(HK::KeyboardJump, {}, {});
    EXPECT_TRUE(FRecorder.Log.empty());
    EXPECT_TRUE(FController->ChannelMap().empty());
    // Sound 0 is in the list, so the silence after the manager is freed can only come from the
    // missing manager.
    FController->AddHotKeyMapping("walk", 0, HK::KeyboardMoveRight, {});
    FManager.reset();
    EXPECT_EQ(FController->AudioManager(), nullptr);
    FController->DispatchSound(HK::KeyboardMoveRight, {}, {});
    EXPECT_TRUE(FRecorder.Log.empty());
}

TEST_F(Controller, MapItemsCopyEveryField) {
    TTavolinAudioMapItem* a = FController->AddCoordinateMapping("spot", 4, {1, 2, 3}, 2.5f);
    // A hot key and states are set on a coordinate entry too, so that one Assign has values to
    // carry over for both kinds of mapping.
    a->SetHotKey(HK::KeyboardAim);
    a->SetStates({ST::fpAiming});
    TTavolinAudioMapItem* b = FController->Map()->AddItem<TTavolinAudioMapItem>();
    b->Assign(a);
    EXPECT_EQ(b->DisplayName(), "spot");
    EXPECT_EQ(b->Kind(), TTavolinAudioMapKind::CoordinatesMap);
    EXPECT_EQ(b->SoundID(), 4);
    EXPECT_EQ(b->HotKey(), HK::KeyboardAim);
    EXPECT_TRUE(b->States() == TTavolinCharacterControllerStates{ST::fpAiming});
    EXPECT_EQ(b->Coords().Y, 2.0f);
    EXPECT_EQ(b->Radius(), 2.5f);
}

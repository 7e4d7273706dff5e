// The audio manager in a stored form: a round trip, and a form read from a
// file that starts its sound with a fade-in and a low-pass effect.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "ManagerTestSupport.h"
#include "framework/core/FormStreaming.h"
#include "framework/forms/Controls.h"
#include "framework/controls3d/Controls3D.h"
#include "framework/rtl/NetEncoding.h"
#include "framework/rtl/Streams.h"
#include "lib/audio/Tavolin.Audio.FMOD.Channel.h"
#include "lib/audio/Tavolin.Controller.Input.AudioManager.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace FormTestFile {

using namespace Tavolin;
using namespace Tavolin::Audio::FMOD;
using namespace AudioTest;

namespace {

// Gives an effect's settings as their stored bytes, so that one comparison covers all of them in
// both copies.
std::string SettingsBinary(TTavolinFMODEffectItem* AEffect) {
    Fw::TMemoryStream stream;
    AEffect->WriteJSONSettings(stream);
    return std::string(reinterpret_cast<const char*>(stream.Memory()), size_t(stream.Size()));
}

}  // namespace

// Adds nothing to the render fixture; it gives these tests a suite name of their own.
class AudioForm : public ManagerRender {};

// Builds a form in code, writes it to text, creates a second form from that text and compares the
// two. The first form stays alive throughout, so its effect can serve as the reference.
TEST_F(AudioForm, ManagerWithGroupItemAndEffectReadsBackEqual) {
    Fw::TObjectPtr<Fw::TFmxObject> form(Fw::Create<Fw::TFmxObject>(nullptr));
    form->SetName("Form1");
    // The form is the manager's owner, so the test frees the form alone.
    auto* m = new TTavolinFMODAudioManager(form.get());
    // The name is how the manager is found again in the copy.
    m->SetName("Audio1");
    // Up and forward are unit vectors at right angles, as the library demands of a listener.
    // Reading sets them one after the other, so there is a moment when the pair is incomplete.
    m->ListenerUp()->SetPoint({0, 1, 0});
    m->ListenerForward()->SetPoint({1, 0, 0});
    m->AddChannelGroup("Music");
    auto* item = m->Sounds()->AddItem<TTavolinFMODSoundItem>();
    item->SetFileName("music.ogg");
    item->SetMode(TTavolinFMODSoundMode::Mode3D);
    item->SetChannelGroup("Music");
    item->SetFadeIn(0.5f);
    item->SetFadeOut(2);
    // 0.1 has no exact binary form, so the exact comparison further down needs text that reads
    // back as the very same float.
    item->SetFadeOutMinVol(0.1f);
    item->Position3D()->SetPoint({1, 2, 3});
    item->MinMax3DDistance()->SetPoint({2, 50});
    item->Cone3DSettings()->SetPoint({90, 180, 0.5f});
    auto* echo = item->Effects()->AddItem<TTavolinFMODEffectItem>();
    echo->SetDisplayName("Echo");
    // The type comes before the edits to the settings: setting it refills them from the catalogue
    // and would throw the edits away.
    echo->SetDSPType(TTavolinFMODEffectType::DSPEffectEcho);
    echo->SetActive(true);
    echo->SetDry(0.5f);
    echo->Settings()->Items(2)->SetValue("-12.5");
    echo->Settings()->Items(2)->SetEnabled(true);
    // The mixer's catalogue is empty, so this effect has no settings to store.
    auto* mixer = item->Effects()->AddItem<TTavolinFMODEffectItem>();
    mixer->SetDSPType(TTavolinFMODEffectType::DSPEffectMixer);
    auto* controller = Fw::Create<TTavolinAudioManagerController>(form.get());
    controller->SetName("Steps");
    controller->SetAudioManager(m);
    controller->AddHotKeyMapping("walk", 0, TTavolinCharacterControllerHotKey::KeyboardMoveForward,
                                 {TTavolinCharacterControllerState::fpMoving});
    controller->AddCoordinateMapping("spot", 0, {1, -2, 3.5f}, 4);

    const std::string text = Fw::WriteComponentToText(form.get());
    // Only the effect with settings stores them.
    EXPECT_EQ(text.find("SettingsBinary"), text.rfind("SettingsBinary"));
    // The settings travel in their JSON form only, not a second time as an ordinary property.
    EXPECT_EQ(text.find("\"Settings\""), std::string::npos);
    Fw::TObjectPtr<Fw::TComponent> copy(Fw::CreateComponentFromText(text, nullptr));
    auto* back = dynamic_cast<TTavolinFMODAudioManager*>(copy->FindComponent("Audio1"));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->ListenerUp()->Point().Y, 1.0f);
    // The library got the vectors as read, not a half-read pair.
    const auto listener = back->SystemObject()->Get3DListenerAttributes(0);
    EXPECT_EQ(listener._Forward.X, 1.0f);
    EXPECT_EQ(listener.Up.Y, 1.0f);
    ASSERT_EQ(back->ChannelGroups()->Count(), 1);
    EXPECT_EQ(back->ChannelGroups()->Items(0)->DisplayName(), "Music");
    // Reading restores the group's name but makes no library group for it.
    EXPECT_FALSE(back->ChannelGroups()->Items(0)->Reference());
    ASSERT_EQ(back->Sounds()->Count(), 1);
    TTavolinFMODSoundItem* b = back->Sounds()->Items(0);
    EXPECT_EQ(b->FileName(), "music.ogg");
    EXPECT_EQ(b->Mode(), TTavolinFMODSoundMode::Mode3D);
    EXPECT_EQ(b->ChannelGroup(), "Music");
    EXPECT_EQ(b->FadeIn(), 0.5f);
    EXPECT_EQ(b->FadeOut(), 2.0f);
    EXPECT_EQ(b->FadeOutMinVol(), 0.1f);
    EXPECT_EQ(b->Position3D()->Point().Z, 3.0f);
    EXPECT_EQ(b->MinMax3DDistance()->Point().Y, 50.0f);
    EXPECT_EQ(b->Cone3DSettings()->Point().Z, 0.5f);
    ASSERT_EQ(b->Effects()->Count(), 2);
    TTavolinFMODEffectItem* e = b->Effects()->Items(0);
    EXPECT_EQ(e->GetDisplayName(), "Echo");
    EXPECT_EQ(e->DSPType(), TTavolinFMODEffectType::DSPEffectEcho);
    EXPECT_TRUE(e->Active());
    EXPECT_EQ(e->Dry(), 0.5f);
    EXPECT_EQ(SettingsBinary(e), SettingsBinary(echo));
    EXPECT_EQ(e->Settings()->Items(2)->Value(), "-12.5");
    EXPECT_EQ(b->Effects()->Items(1)->Settings()->Count(), 0);
    auto* steps = dynamic_cast<TTavolinAudioManagerController*>(copy->FindComponent("Steps"));
    ASSERT_NE(steps, nullptr);
    // The controller must point at the manager in the copy; the original is still alive, so a link
    // to that one would show here.
    EXPECT_EQ(steps->AudioManager(), back);
    ASSERT_EQ(steps->Map()->Count(), 2);
    EXPECT_EQ(steps->Map()->Items(0)->HotKey(), TTavolinCharacterControllerHotKey::KeyboardMoveForward);
    EXPECT_TRUE(steps->Map()->Items(0)->States() ==
                TTavolinCharacterControllerStates{TTavolinCharacterControllerState::fpMoving});
    EXPECT_EQ(steps->Map()->Items(1)->Coords().Z, 3.5f);
    EXPECT_EQ(steps->Map()->Items(1)->Radius(), 4.0f);
}

// Runs the whole path with no call to Play: form text from a file, components, automatic start,
// rendered output. The output is then compared with samples computed here.
TEST_F(AudioForm, FormFromAFileStartsItsAutoStartSound) {
    // 36000 samples are 0.75 seconds at 48 kHz, three times the 0.25 second fade-in, so both the
    // ramp and the full level are heard.
    const auto tone = Sine(36000, 200, 0.8f);
    const std::string toneFile = ToneFile(tone);
    // Only the cutoff is enabled. The resonance is stored but not sent, so the DSP keeps its own
    // default for it.
    const std::string settings =
        R"({"Properties":[{"Name":"FMOD_DSP_LOWPASS_CUTOFF","DataType":0,"Enabled":true,"Value":1000,)"
        R"("MinValue":1,"MaxValue":22000},{"Name":"FMOD_DSP_LOWPASS_RESONANCE","DataType":0,"Enabled":false,)"
        R"("Value":1,"MinValue":0,"MaxValue":10}]})";
    // The settings' JSON goes in as Base64, which keeps its quotes out of the form's text. Dry is
    // 0 because any unfiltered share would be added to the output and break the comparison with
    // the pure filter below.
    const std::string text = R"({"Class": "TFmxObject", "Name": "Form1", "Children": [
      {"Class": "TTavolinFMODAudioManager", "Name": "Audio1", "Properties": {
        "ListenerUp": {"Y": 1}, "ListenerForward": {"Z": -1},
        "Sounds": [{"FileName": ")" + toneFile + R"(", "Mode": "Mode3D", "AutoStart": true,
          "FadeIn": 0.25, "Position3D": {"X": -4}, "MinMax3DDistance": {"X": 2, "Y": 100},
          "Effects": [{"DisplayName": "Muffle", "DSPType": "DSPEffectLowPass", "Active": true,
                       "PreWet": 1, "PostWet": 1, "Dry": 0,
                       "SettingsBinary": ")" +
                             Fw::TBase64Encoding::EncodeBytesToString(settings.data(), settings.size()) +
                             R"("}]}]}}]})";
    const fs::path formFile = TempDir() / "audio_form.json";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read.
    std::ofstream(formFile) << text;
    std::stringstream read;
    read << std::ifstream(formFile).rdbuf();

    Fw::TObjectPtr<Fw::TComponent> form(Fw::CreateComponentFromText(read.str(), nullptr));
    auto* m = dynamic_cast<TTavolinFMODAudioManager*>(form->FindComponent("Audio1"));
    ASSERT_NE(m, nullptr);
    TTavolinFMODSoundItem* item = m->Sounds()->Items(0);
    // Already playing, before any update: creating the form was enough to start it.
    ASSERT_TRUE(item->IsPlaying());
    ASSERT_EQ(item->Channel()->GetNumDSPs(), 1);
    // The updates drive the render. Together they must cover the tone's 36000 frames, so each has
    // to yield 1000 or more on average.
    for (int i = 0; i < 36; ++i) m->Update();
    // Frees the manager and its sound system, so the output file is finished before it is read. m
    // and item are dangling from here on.
    form.reset();
    const auto out = ReadWav(FOut);
    // The output is interleaved stereo, two values a frame; the loop below indexes up to 2 * 35999
    // + 1.
    ASSERT_GE(out.size(), tone.size() * 2);

    // What the render must hold: the tone through the second-order low-pass
    // at 1 kHz (Q = 1/sqrt(2)), faded in over 12000 samples, at half gain
    // (twice the minimum distance) and, with forward -Z and up +Y, on the
    // listener's left.
    const double w0 = 2 * M_PI * 1000 / 48000, alpha = std::sin(w0) / (2 * M_SQRT1_2), c = std::cos(w0);
    // Each coefficient is divided by a0, so the recursion needs no division. The b terms sum to
    // 2(1 - c)/a0, as does 1 + a1 + a2, which gives a constant signal a gain of exactly 1.
    const double a0 = 1 + alpha;
    const double b0 = (1 - c) / 2 / a0, b1 = (1 - c) / a0, b2 = (1 - c) / 2 / a0, a1 = -2 * c / a0,
                 a2 = (1 - alpha) / a0;
    // The filter starts from silence, so its history is zero.
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (size_t k = 0; k < tone.size(); ++k) {
        const double y = b0 * tone[k] + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        // The older value moves first; the other way round, x2 would receive the new sample.
        x2 = x1;
        x1 = tone[k];
        y2 = y1;
        y1 = y;
        // The 0.5 is minimum distance over distance, 2/4. With the ramp, sample 0 is silent,
        // sample 6000 has a gain of 0.25, and from 12000 on it stays at 0.5.
        const double expected = y * 0.5 * std::min(1.0, double(k) / 12000.0);
        ASSERT_NEAR(out[2 * k], expected, 2e-5) << k;
        ASSERT_NEAR(out[2 * k + 1], 0.0, 2e-5) << k;
    }
}

}  // namespace FormTestFile

// Effect items: the parameter catalogue against the library, the stored
// settings, and their DSPs in a sound item's channel.

#include <gtest/gtest.h>

#include "ManagerTestSupport.h"
#include "framework/rtl/Json.h"
#include "framework/rtl/Streams.h"
#include "lib/audio/Tavolin.Audio.FMOD.Channel.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace EffectsTestFile {

using namespace Tavolin::Audio::FMOD;
using namespace AudioTest;

namespace {

// Copies exactly as many bytes as the stream holds, so the tests can compare the stored form byte
// for byte.
std::string SettingsBinary(TTavolinFMODEffectItem* AEffect) {
    Fw::TMemoryStream stream;
    AEffect->WriteJSONSettings(stream);
    return std::string(reinterpret_cast<const char*>(stream.Memory()), size_t(stream.Size()));
}

// Stands in for a form's stored settings: whatever AText holds, well formed or not, reaches the
// effect through a stream.
void ReadSettings(TTavolinFMODEffectItem* AEffect, const std::string& AText) {
    Fw::TMemoryStream stream;
    stream.WriteBuffer(AText.data(), std::int64_t(AText.size()));
    // Writing leaves the position at the end, so it goes back to the start before the effect
    // reads.
    stream.SetPosition(0);
    AEffect->ReadJSONSettings(stream);
}

}  // namespace

class Effects : public ManagerRender {
protected:
    // The item's own collection makes and keeps the effect, so callers hold a plain pointer.
    // Setting the type also fills the settings from that type's catalogue. The effect is not
    // switched on here: a test that wants its DSP in the channel calls SetActive(true) before
    // Play.
    TTavolinFMODEffectItem* AddEffect(TTavolinFMODSoundItem* AItem, TTavolinFMODEffectType AType) {
        auto* e = AItem->Effects()->AddItem<TTavolinFMODEffectItem>();
        e->SetDSPType(AType);
        return e;
    }
};

TEST_F(Effects, EchoCatalogueAndItsStoredForm) {
    TTavolinFMODSoundItem* item = AddItem(Constant(100, 0));
    TTavolinFMODEffectItem* echo = AddEffect(item, TTavolinFMODEffectType::DSPEffectEcho);
    // Pins the field order and the number format as well as the values: whole numbers carry no
    // decimal point, so the delay is 500 and not 500.0.
    const std::string golden =
        R"({"Properties":[)"
        R"({"Name":"FMOD_DSP_ECHO_DELAY","DataType":0,"Enabled":false,"Value":500,"MinValue":1,"MaxValue":5000},)"
        R"({"Name":"FMOD_DSP_ECHO_FEEDBACK","DataType":0,"Enabled":false,"Value":50,"MinValue":0,"MaxValue":100},)"
        R"({"Name":"FMOD_DSP_ECHO_DRYLEVEL","DataType":0,"Enabled":false,"Value":0,"MinValue":-80,"MaxValue":10},)"
        R"({"Name":"FMOD_DSP_ECHO_WETLEVEL","DataType":0,"Enabled":false,"Value":0,"MinValue":-80,"MaxValue":10}]})";
    EXPECT_EQ(SettingsBinary(echo), golden);

    // Edited values go with the type's next setting; reading the stored form
    // gives the same settings back.
    echo->Settings()->Items(1)->SetValue("30");
    echo->Settings()->Items(1)->SetEnabled(true);
    const std::string edited = SettingsBinary(echo);
    // The type is the one already set, so the setter must not return early on an equal value:
    // feedback has to fall from the edited 30 back to 50 and its flag to false.
    echo->SetDSPType(TTavolinFMODEffectType::DSPEffectEcho);
    EXPECT_EQ(SettingsBinary(echo), golden);
    ReadSettings(echo, edited);
    EXPECT_EQ(SettingsBinary(echo), edited);
    EXPECT_EQ(echo->Settings()->Items(1)->Value(), "30");
    EXPECT_TRUE(echo->Settings()->Items(1)->Enabled());
}

TEST_F(Effects, SettingTextsAndBadStoredForms) {
    TTavolinFMODSoundItem* item = AddItem(Constant(100, 0));
    TTavolinFMODEffectItem* limiter = AddEffect(item, TTavolinFMODEffectType::DSPEffectLimiter);
    TTavolinFMODEffectSettings* s = limiter->Settings();
    ASSERT_EQ(s->Count(), 4);
    struct TCase {
        int Index;
        const char* Text;
        const char* Stored;
    };
    // Order matters for the last two cases. "maybe" follows "true" on the same setting, so "False"
    // shows that unreadable text resets a boolean instead of leaving the earlier True. Likewise
    // "abc" gives 0 and raises nothing.
    for (const TCase& c : {TCase{0, "abc", "0"}, TCase{0, "12.5", "12.5"}, TCase{3, "true", "True"},
                           TCase{3, "maybe", "False"}}) {
        s->Items(c.Index)->SetValue(c.Text);
        EXPECT_EQ(s->Items(c.Index)->Value(), c.Stored) << c.Text;
    }
    TTavolinFMODEffectItem* oscillator = AddEffect(item, TTavolinFMODEffectType::DSPEffectOscillator);
    oscillator->Settings()->Items(0)->SetValue("x");
    EXPECT_EQ(oscillator->Settings()->Items(0)->Value(), "0");
    EXPECT_EQ(oscillator->Settings()->Items(0)->MaxValue(), "5");
    // A data setting shows its pointer in unsigned decimal and keeps it.
    auto* data = oscillator->Settings()->AddSetting("DATA", reinterpret_cast<void*>(std::uintptr_t{1234}));
    data->SetValue("99");
    EXPECT_EQ(data->Value(), "1234");
    // The maximum is answered with the pointer too, since a data setting has no range.
    EXPECT_EQ(data->MaxValue(), "1234");

    // Elements of an unknown data type are skipped; names are the decoded strings.
    ReadSettings(limiter,
                 R"({"Properties":[{"Name":"bad","DataType":7,"Enabled":true,"Value":1},)"
                 R"({"Name":"a\"b\\c","DataType":1,"Enabled":true,"Value":7,"MinValue":0,"MaxValue":9},)"
                 R"({"Name":3,"DataType":0},"junk",{"Name":"flag","DataType":2,"Value":true,"MinValue":5}]})");
    // Five elements go in and two stay. Besides the unknown type 7, the one whose name is a number
    // and the bare string are dropped. The limiter's four settings are replaced, not added to, and
    // s, fetched before the read, still leads to the current ones.
    ASSERT_EQ(s->Count(), 2);
    EXPECT_EQ(s->Items(0)->DisplayName(), "a\"b\\c");
    EXPECT_EQ(s->Items(0)->Value(), "7");
    EXPECT_EQ(s->Items(1)->Value(), "True");
    // A boolean has no numeric range, so the stored minimum of 5 shows as False. The element also
    // lacks "Enabled", which reads as false.
    EXPECT_EQ(s->Items(1)->MinValue(), "False");
    EXPECT_FALSE(s->Items(1)->Enabled());
    // The decoded name survives a round trip unchanged.
    const std::string once = SettingsBinary(limiter);
    ReadSettings(limiter, once);
    EXPECT_EQ(SettingsBinary(limiter), once);
    // Broken text leaves the settings empty.
    ReadSettings(limiter, "{\"Properties\":[");
    // Two settings were there before this read, so a count of 0 shows that the old ones go even
    // when parsing fails.
    EXPECT_EQ(s->Count(), 0);
    ReadSettings(limiter, "[1,2]");
    // An array is valid JSON but has no "Properties" member; it gives no settings and raises
    // nothing.
    EXPECT_EQ(s->Count(), 0);
}

TEST_F(Effects, CatalogueAgreesWithTheLibrarysDescriptions) {
    auto system = Manager()->SystemObject();
    for (int type = 1; type <= 36; ++type) {
        const auto& catalogue = EffectCatalogue(EffectTypeOf(type));
        // For these three the catalogue must be empty, and the loop moves on before a DSP is
        // created, so the library is not asked about them.
        if (type == 15 || type == 16 || type == 23) {
            EXPECT_TRUE(catalogue.empty()) << type;
            continue;
        }
        auto dsp = system->CreateDSPByType(type);
        // Both sides are indexed by i below, so unequal counts end the test here.
        ASSERT_EQ(dsp->GetNumParameters(), int(catalogue.size())) << type;
        for (int i = 0; i < int(catalogue.size()); ++i) {
            const TTavolinFMODEffectParameter& p = catalogue[size_t(i)];
            FMOD_DSP_PARAMETER_DESC* d = nullptr;
            dsp->GetParameterInfo(i, d);
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(std::string(d->name), p.Name) << type << "/" << i;
            // The library keeps the float, integer and boolean descriptions in one union, so the
            // member read below means something only when the types agree. Hence a mismatch ends
            // the test instead of being noted.
            ASSERT_EQ(d->type, int(p.DataType)) << p.Name;
            switch (p.DataType) {
                case TTavolinFMODEffectSettingDataType::FloatSetting:
                    // The comparison is exact, so the catalogue's number is converted to float
                    // first: 0.1 as a double and 0.1 as a float are not equal.
                    EXPECT_EQ(d->floatdesc.defaultval, float(p.Default)) << p.Name;
                    EXPECT_EQ(d->floatdesc.min, float(p.Min)) << p.Name;
                    EXPECT_EQ(d->floatdesc.max, float(p.Max)) << p.Name;
                    break;
                case TTavolinFMODEffectSettingDataType::IntSetting:
                    EXPECT_EQ(d->intdesc.defaultval, int(p.Default)) << p.Name;
                    EXPECT_EQ(d->intdesc.min, int(p.Min)) << p.Name;
                    EXPECT_EQ(d->intdesc.max, int(p.Max)) << p.Name;
                    break;
                case TTavolinFMODEffectSettingDataType::BoolSetting:
                    // Only the truth of the two values is compared, as any nonzero number means
                    // true.
                    EXPECT_EQ(d->booldesc.defaultval != 0, p.Default != 0) << p.Name;
                    break;
                // A data parameter has no default or range to compare; its name and type were
                // checked above.
                case TTavolinFMODEffectSettingDataType::DataSetting: break;
            }
        }
    }
    EXPECT_EQ(EffectCatalogue(TTavolinFMODEffectType::DSPEffectPitchShift)[1].Name, "FMOD_DSP_PITCHSHIFT_FFTSIZE");
    EXPECT_TRUE(EffectCatalogue(TTavolinFMODEffectType::DSPEffectMixer).empty());
}

TEST_F(Effects, ApplySettingsSendsOnlyTheEnabledOnes) {
    TTavolinFMODSoundItem* item = AddItem(Sine(48000, 440, 0.5f));
    TTavolinFMODEffectItem* echo = AddEffect(item, TTavolinFMODEffectType::DSPEffectEcho);
    echo->SetActive(true);
    echo->Settings()->Items(1)->SetValue("30");
    echo->Settings()->Items(1)->SetEnabled(true);
    echo->Settings()->Items(0)->SetValue("900");  // edited but not enabled
    item->Play();
    auto dsp = echo->Reference();
    ASSERT_TRUE(dsp);
    // What the DSP must report: the delay stays at 500 although 900 was typed, because that
    // setting is not enabled, while feedback has the enabled 30 instead of its default 50.
    const float defaults[] = {500, 30, 0, 0};
    for (int i = 0; i < 4; ++i) {
        // No expected value is -1, so a call that left v unwritten would show.
        float v = -1;
        std::string text;
        dsp->GetParameterFloat(i, v, text);
        EXPECT_EQ(v, defaults[i]) << i;
    }
    float pre = 0, post = 0, dry = 0;
    dsp->GetWetDryMix(pre, post, dry);
    // The test sets no mix, so these are the effect item's own defaults handed on to the DSP.
    EXPECT_EQ(pre, 0.75f);
    EXPECT_EQ(dry, 0.25f);
}

TEST_F(Effects, ActiveEffectsGoAfterTheNearestActiveOneBefore) {
    TTavolinFMODSoundItem* item = AddItem(Sine(48000, 440, 0.5f));
    TTavolinFMODEffectItem* first = AddEffect(item, TTavolinFMODEffectType::DSPEffectLowPass);
    TTavolinFMODEffectItem* idle = AddEffect(item, TTavolinFMODEffectType::DSPEffectHighPass);
    TTavolinFMODEffectItem* third = AddEffect(item, TTavolinFMODEffectType::DSPEffectFader);
    first->SetActive(true);
    third->SetActive(true);
    // The search runs backwards from the given index and passes over inactive effects: from 2 it
    // skips the idle one at 1 and stops at 0. With nothing active before it the answer is -1. It
    // goes by the Active flags, as no DSP exists before Play.
    EXPECT_EQ(third->GetPreviousEffectIndex(2), 0);
    EXPECT_EQ(first->GetPreviousEffectIndex(0), -1);
    item->Play();
    auto channel = item->Channel();
    ASSERT_EQ(channel->GetNumDSPs(), 2);
    EXPECT_EQ(channel->GetDSP(0)->InternalHandle(), first->Reference()->InternalHandle());
    EXPECT_EQ(channel->GetDSP(1)->InternalHandle(), third->Reference()->InternalHandle());
    EXPECT_FALSE(idle->Reference());
    // Detached effects are inactive: attaching again inserts nothing.
    item->DetachEffects();
    EXPECT_EQ(channel->GetNumDSPs(), 0);
    EXPECT_FALSE(first->Active());
    item->AttachEffects();
    EXPECT_EQ(channel->GetNumDSPs(), 0);
}

TEST_F(Effects, NoDSPStaysInTheChainWhenTheTypeChangesOrTheEffectGoes) {
    TTavolinFMODSoundItem* item = AddItem(Sine(48000, 440, 0.5f));
    TTavolinFMODEffectItem* a = AddEffect(item, TTavolinFMODEffectType::DSPEffectLowPass);
    TTavolinFMODEffectItem* b = AddEffect(item, TTavolinFMODEffectType::DSPEffectFader);
    a->SetActive(true);
    b->SetActive(true);
    item->Play();
    auto channel = item->Channel();
    ASSERT_EQ(channel->GetNumDSPs(), 2);
    // A type change during play takes the old DSP out and drops the reference, but puts no new one
    // in, so the count goes from 2 to 1 and only the fader is left.
    a->SetDSPType(TTavolinFMODEffectType::DSPEffectHighPass);
    EXPECT_FALSE(a->Reference());
    EXPECT_EQ(channel->GetNumDSPs(), 1);
    // Inactive by its property, yet its DSP still leaves the chain with it.
    b->SetActive(false);
    // Switching the effect off does not touch the chain, so the count is still 1.
    ASSERT_EQ(channel->GetNumDSPs(), 1);
    // Deletion must go by the DSP the effect holds and not by its Active flag, or this DSP would
    // stay in the channel with no effect to manage it.
    item->Effects()->Delete(b->Index());
    EXPECT_EQ(channel->GetNumDSPs(), 0);
}

TEST_F(Effects, FindByTypeAndName) {
    TTavolinFMODSoundItem* item = AddItem(Constant(100, 0));
    TTavolinFMODEffectItem* echo = AddEffect(item, TTavolinFMODEffectType::DSPEffectEcho);
    echo->SetDisplayName("Echo");
    TTavolinFMODEffectItem* fader = AddEffect(item, TTavolinFMODEffectType::DSPEffectFader);
    EXPECT_EQ(item->Effects()->FindEffect(TTavolinFMODEffectType::DSPEffectFader), fader);
    // The number is a type, not a position: the collection has only two items, and 6 finds the
    // echo.
    EXPECT_EQ(item->Effects()->FindEffect(6), echo);
    EXPECT_EQ(item->Effects()->FindEffect(99), nullptr);
    EXPECT_EQ(item->Effects()->FindEffectByName("Echo"), echo);
    // Names are matched with regard to case.
    EXPECT_EQ(item->Effects()->FindEffectByName("echo"), nullptr);
    // A stored number outside the types reads back as unknown.
    EXPECT_EQ(EffectTypeOf(40), TTavolinFMODEffectType::DSPEffectUnknown);
}

}  // namespace EffectsTestFile

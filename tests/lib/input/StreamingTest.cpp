// The input controller in a stored form.

#include <gtest/gtest.h>

#include "framework/core/Actions.h"
#include "framework/core/FmxObject.h"
#include "framework/core/FormStreaming.h"
#include "lib/input/Tavolin.Controller.Input.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace StreamingTestFile {

using namespace Tavolin;

namespace {
// Stores a form holding an input controller as text and loads it again, then loads a second form
// from handwritten text. Hot keys, sequence steps and actions refer to each other by name in the
// text, so most checks ask whether those names lead to the right objects of the loaded form. The
// second test also covers names that cannot be resolved at once, or at all, and a controller
// stored as enabled.
constexpr auto Keyboard = TTavolinInputDeviceType::Keyboard;
constexpr auto GamePad = TTavolinInputDeviceType::GamePad;
}  // namespace

TEST(InputStreaming, HotKeysAndSequencesRoundTrip) {
    Fw::TObjectPtr<Fw::TFmxObject> form(Fw::Create<Fw::TFmxObject>(nullptr));
    form->SetName("Form1");
    // The action and the controller are created with the form as owner, and the loaded copy is
    // searched for both by name.
    auto* action = Fw::Create<Fw::TBasicAction>(form.get());
    action->SetName("Attack");
    auto* input = Fw::Create<TTavolinInputController>(form.get());
    input->SetName("Input1");
    input->SetSupported(TTavolinInputDeviceTypes{Keyboard});
    TTavolinHotKeyItem* walk = input->AddHotKey("Walk");
    walk->AddInput(Keyboard, 87)->SetDisplayName("W");
    // Zero differs from the 10 that Jump, which sets no lock time, shows after loading. The stored
    // zero must win over that default.
    walk->SetLockTime(0);
    walk->SetTriggerOnDeactivate(true);
    TTavolinHotKeyItem* jump = input->AddHotKey("Jump");
    jump->AddInput(Keyboard, 32);
    // A game-pad input on a controller that supports only the keyboard: the combination is stored
    // all the same.
    jump->AddInput(GamePad, KeyCodeFromGamePadButton(TTavolinGamePadButton::ButtonA));
    jump->SetEnabled(false);
    jump->SetAction(action);
    // Walk is used twice, so two steps must come back pointing to one and the same item.
    TTavolinInputSequenceItem* combo = input->AddSequence("Combo", {walk, jump, walk});
    combo->SetSensitivity(300);
    combo->SetAction(action);

    const std::string text = Fw::WriteComponentToText(form.get());
    Fw::TObjectPtr<Fw::TComponent> copy(Fw::CreateComponentFromText(text, nullptr));
    auto* loaded = dynamic_cast<TTavolinInputController*>(copy->FindComponent("Input1"));
    ASSERT_NE(loaded, nullptr);
    auto* loadedAction = dynamic_cast<Fw::TBasicAction*>(copy->FindComponent("Attack"));
    ASSERT_NE(loadedAction, nullptr);

    // The controller was never enabled, so loading must not switch it on.
    EXPECT_FALSE(loaded->GetEnabled());
    EXPECT_EQ(loaded->Supported(), TTavolinInputDeviceTypes{Keyboard});
    ASSERT_EQ(loaded->HotKeys()->Count(), 2);
    TTavolinHotKeyItem* w = loaded->HotKeys()->HotKey(0);
    TTavolinHotKeyItem* j = loaded->HotKeys()->HotKey(1);
    EXPECT_EQ(w->Name(), "Walk");
    EXPECT_EQ(w->LockTime(), 0u);
    EXPECT_TRUE(w->TriggerOnActivate());
    EXPECT_TRUE(w->TriggerOnDeactivate());
    EXPECT_EQ(w->Combinations()->Input(0)->DisplayName(), "W");
    // Comparing raw keys covers device and code of each input in one step.
    EXPECT_EQ(w->GetRawKey(), walk->GetRawKey());
    EXPECT_EQ(j->Name(), "Jump");
    EXPECT_FALSE(j->Enabled());
    EXPECT_EQ(j->LockTime(), 10u);
    EXPECT_EQ(j->GetRawKey(), jump->GetRawKey());
    // The link must lead to the action of the loaded form, not to the one in the original form,
    // which is still alive here.
    EXPECT_EQ(j->Action(), loadedAction);

    ASSERT_EQ(loaded->Sequences()->Count(), 1);
    TTavolinInputSequenceItem* s = loaded->Sequences()->Sequence(0);
    EXPECT_EQ(s->DisplayName(), "Combo");
    EXPECT_EQ(s->Sensitivity(), 300);
    EXPECT_TRUE(s->Enabled());
    EXPECT_EQ(s->Action(), loadedAction);
    ASSERT_EQ(s->HotKeys()->Count(), 3);
    // The steps name the loaded controller's own hot keys.
    EXPECT_EQ(s->HotKeys()->Step(0)->HotKey(), w);
    EXPECT_EQ(s->HotKeys()->Step(1)->HotKey(), j);
    EXPECT_EQ(s->HotKeys()->Step(2)->HotKey(), w);

    // Writing the copy again must give the same text, which also covers stored properties not
    // checked one by one above.
    EXPECT_EQ(Fw::WriteComponentToText(copy.get()), text);

    // Freeing the action clears it from the hot key and the sequence.
    loadedAction->Free();
    EXPECT_EQ(j->Action(), nullptr);
    EXPECT_EQ(s->Action(), nullptr);
}

TEST(InputStreaming, AStepNamingAHotKeyStoredLaterIsResolvedOnLoad) {
    // Sequences stored before the hot keys they name still find them.
    const std::string text = R"({
      "Class": "TFmxObject", "Name": "Form1",
      "Children": [
        { "Class": "TTavolinInputController", "Name": "Input1",
          "Properties": {
            "Supported": [],
            "Sequences": [ { "DisplayName": "S", "HotKeys": [ { "HotKey": "A" }, { "HotKey": "Missing" } ] } ],
            "HotKeys": [ { "Name": "A", "Combinations": [ { "Kind": "Keyboard", "Code": 65 } ] } ],
            "Enabled": true
          } }
      ]
    })";
    // When the steps are read, hot key A does not exist yet. Its name has to be kept until the hot
    // keys are in, and is resolved before this call returns.
    Fw::TObjectPtr<Fw::TComponent> form(Fw::CreateComponentFromText(text, nullptr));
    auto* input = dynamic_cast<TTavolinInputController*>(form->FindComponent("Input1"));
    ASSERT_NE(input, nullptr);
    EXPECT_TRUE(input->GetEnabled());
    // The controller is enabled without a single handler, so the thread below starts with no
    // device to serve.
    EXPECT_EQ(input->Handlers().Count(), 0);
    TTavolinInputSequenceItem* s = input->Sequences()->Sequence(0);
    EXPECT_EQ(s->HotKeys()->Step(0)->HotKey(), input->HotKeys()->HotKey(0));
    EXPECT_EQ(s->HotKeys()->Step(1)->HotKey(), nullptr);
    // An unresolved step stays in the sequence and keeps its name, though its hot key is null.
    EXPECT_EQ(s->HotKeys()->Step(1)->HotKeyName(), "Missing");
    // Enabled in the form: the input thread runs once the form is loaded.
    EXPECT_TRUE(input->InputThread()->Started());
    // Started alone is not enough, as a started thread can still be suspended.
    EXPECT_FALSE(input->InputThread()->Suspended());
}

}  // namespace StreamingTestFile

// The dialogue model: defaults, identities, lookups, characters, texts,
// creation checks, copying and form streaming.

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "DialogueTestSupport.h"
#include "framework/core/FormStreaming.h"
#include "framework/rtl/Timers.h"

using namespace DialogueTest;

TEST(DialogueModel, NewObjectsHaveTheirDefaultsAndRandomIds) {
    TSystemPtr system = NewSystem();
    EXPECT_TRUE(std::regex_match(system->Id(), std::regex("TTavolinDialogueSystem_[0-9]{1,4}"))) << system->Id();
    EXPECT_EQ(system->Language(), 0);
    EXPECT_EQ(system->LanguageName(), "en-us");

    auto* dialogue = system->Dialogues()->AddItem<TTavolinDialogue>();
    auto* item = dialogue->Items()->AddItem<TTavolinDialogueItem>();
    auto* event = item->Events()->AddItem<TTavolinDialogueItemEvent>();
    auto* character = dialogue->Characters()->AddItem<TTavolinDialogueCharacter>();
    EXPECT_TRUE(std::regex_match(dialogue->Ident(), std::regex("TTavolinDialogue_[0-9]{1,4}"))) << dialogue->Ident();
    EXPECT_TRUE(std::regex_match(item->Ident(), std::regex("TTavolinDialogueItem_[0-9]{1,4}"))) << item->Ident();
    EXPECT_TRUE(std::regex_match(event->Ident(), std::regex("TTavolinDialogueItemEvent_[0-9]{1,4}")));
    EXPECT_TRUE(std::regex_match(character->Ident(), std::regex("TTavolinDialogueCharacter_[0-9]{1,4}")));

    EXPECT_EQ(item->Kind(), TTavolinDialogueItemKind::Flow);
    EXPECT_TRUE(item->Enabled());
    EXPECT_EQ(item->DisplayTime(), 0);
    EXPECT_EQ(item->GetDisplayName(), "TTavolinDialogueItem");
    EXPECT_FALSE(item->ExecTimer()->Enabled());
    EXPECT_EQ(item->ExecTimer()->Interval(), 3600000u);
    EXPECT_EQ(event->Kind(), TTavolinDialogueEventKind::Misc);
    EXPECT_EQ(event->Trigger(), TTavolinDialogueEventTrigger::OnBegin);
    EXPECT_EQ(event->Iterations(), 0);
    EXPECT_EQ(event->DialogueItem(), item);
    EXPECT_EQ(item->Dialogue(), dialogue);
    EXPECT_EQ(item->DialogueSystem(), system.get());
    EXPECT_FALSE(dialogue->Started());
    EXPECT_EQ(dialogue->CurrentItem(), nullptr);
}

TEST(DialogueModel, NewIdsAreDrawnAgainWhileTakenInTheSystem) {
    TSystemPtr system = NewSystem();
    auto* dialogue = AddDialogue(system.get(), "d");
    // The same seed makes the second item draw the first one's number first.
    Fw::SetRandSeed(4711);
    TTavolinDialogueItem* first = dialogue->Items()->AddItem<TTavolinDialogueItem>();
    Fw::SetRandSeed(4711);
    TTavolinDialogueItem* second = dialogue->Items()->AddItem<TTavolinDialogueItem>();
    EXPECT_NE(first->Ident(), second->Ident());

    // Many items of one system keep distinct ids.
    std::set<std::string> ids;
    for (int i = 0; i < 400; ++i) ids.insert(dialogue->Items()->AddItem<TTavolinDialogueItem>()->Ident());
    EXPECT_EQ(ids.size(), 400u);
    Fw::Randomize();
}

TEST(DialogueModel, FindItemSearchesDepthFirstAndFindsTheItemItself) {
    TSystemPtr system = NewSystem();
    auto* dialogue = AddDialogue(system.get(), "d");
    auto* a = AddItem(dialogue, "a");
    auto* a1 = AddItem(a, "a1");
    auto* a11 = AddItem(a1, "a11");
    auto* b = AddItem(dialogue, "b");
    auto* twin = AddItem(b, "a11");  // later in depth-first order
    (void)twin;

    EXPECT_EQ(dialogue->FindItem("a11"), a11);
    EXPECT_EQ(a1->FindItem("a1"), a1);
    EXPECT_EQ(a11->FindItem("a11"), a11);
    EXPECT_EQ(b->FindItem("a11"), twin);
    EXPECT_EQ(dialogue->FindItem("A11"), nullptr);  // case-sensitive
    EXPECT_EQ(dialogue->FindItem("nope"), nullptr);
    EXPECT_EQ(dialogue->FindItemIndex("b"), 1);
    EXPECT_EQ(dialogue->FindItemIndex("a1"), -1);  // direct children only
    EXPECT_EQ(a11->Parent(), a1);
    EXPECT_EQ(a11->Dialogue(), dialogue);
    EXPECT_EQ(system->FindDialogue("d"), dialogue);
    EXPECT_EQ(system->FindDialogue("D"), nullptr);
}

TEST(DialogueModel, CharactersResolveByIdThenByNameAndAreForgottenWhenFreed) {
    TSystemPtr system = NewSystem();
    auto* dialogue = AddDialogue(system.get(), "d");
    auto* anna = dialogue->Characters()->AddItem<TTavolinDialogueCharacter>();
    anna->SetIdent("c1");
    anna->SetName("Anna");
    auto* bert = dialogue->Characters()->AddItem<TTavolinDialogueCharacter>();
    bert->SetIdent("Anna");  // an id equal to the other's name: ids win
    bert->SetName("Bert");

    auto* byName = AddItem(dialogue, "i1");
    byName->SetCharacter("Bert");
    auto* byId = AddItem(dialogue, "i2");
    byId->SetCharacter("Anna");
    auto* nested = AddItem(AddItem(byName, "i3"), "i4");
    nested->SetCharacterRef(bert);
    auto* unknown = AddItem(dialogue, "i5");
    unknown->SetCharacter("Cleo");

    EXPECT_EQ(byName->GetCharacterRef(), bert);
    EXPECT_EQ(byId->GetCharacterRef(), bert);
    EXPECT_EQ(nested->GetCharacter(), "Anna");
    EXPECT_EQ(unknown->GetCharacterRef(), nullptr);
    EXPECT_EQ(byName->GetDisplayName(), "Bert");
    EXPECT_EQ(dialogue->FindCharacterByName("Anna"), anna);
    EXPECT_EQ(dialogue->FindCharacterById("c1"), anna);

    bert->Free();
    for (TTavolinDialogueItem* item : {byName, byId, nested}) {
        EXPECT_EQ(item->GetCharacterRef(), nullptr) << item->Ident();
        EXPECT_EQ(item->GetCharacter(), "") << item->Ident();
    }
    EXPECT_EQ(unknown->GetCharacter(), "Cleo");
    EXPECT_EQ(byName->GetDisplayName(), "TTavolinDialogueItem");
}

TEST(DialogueModel, CurrentTextFallsBackToStarThenEnglish) {
    TSystemPtr system = NewSystem();
    auto* item = AddItem(AddDialogue(system.get(), "d"), "i");
    struct Case {
        std::int32_t Language;
        std::vector<std::pair<std::string, std::string>> Texts;
        const char* Expected;
    };
    const Case cases[] = {
        {2, {{"*", "star"}, {"en-us", "english"}}, "star"},
        {2, {{"en-us", "english"}, {"de-de", "deutsch"}}, "deutsch"},
        {3, {{"en-us", "english"}, {"de-de", "deutsch"}}, "english"},
        {0, {{"*", "star"}, {"en-us", "english"}}, "english"},
        {1, {{"de-de", "deutsch"}}, ""},
        {9, {{"en-uk", "british"}, {"en-us", "english"}}, "english"},  // unknown id reads as "en-us"
    };
    for (const Case& c : cases) {
        system->SetLanguage(c.Language);
        item->Text()->Clear();
        for (const auto& [code, text] : c.Texts) item->Text()->Add(code, text);
        EXPECT_EQ(item->GetCurrentText(), c.Expected) << c.Language;
        auto* event = item->Events()->AddItem<TTavolinDialogueItemEvent>();
        for (const auto& [code, text] : c.Texts) event->Data()->Add(code, text);
        EXPECT_EQ(event->GetCurrentData(), c.Expected) << c.Language;
    }
}

TEST(DialogueModel, CreationAndOwnerChecksRaiseTheirMessages) {
    TSystemPtr system = NewSystem();
    auto* dialogue = AddDialogue(system.get(), "d");
    auto message = [](const std::function<void()>& AFn) -> std::string {
        try {
            AFn();
        } catch (const Fw::Exception& e) {
            return e.Message();
        }
        return "(no exception)";
    };
    Fw::TOwnedCollection plain(nullptr, TTavolinDialogue::ClassInfo());
    EXPECT_EQ(message([&] { Fw::Create<TTavolinDialogue>(&plain); }),
              "invalid collection type - TTavolinDialogueSystemCollection expected, but TOwnedCollection found");
    EXPECT_EQ(message([&] { Fw::Create<TTavolinDialogueItem>(system->Dialogues()); }),
              "invalid collection type - TTavolinDialogueCustomCollection expected, but TTavolinDialogueCollection found");
    EXPECT_EQ(message([&] { Fw::Create<TTavolinDialogueItem>(&plain); }),
              "invalid collection type - TTavolinDialogueCustomCollection expected, but TOwnedCollection found");
    EXPECT_EQ(plain.Count(), 0);
    EXPECT_EQ(system->Dialogues()->Count(), 1);

    Fw::TObjectPtr<TTavolinDialogueItemCollection> orphan(new TTavolinDialogueItemCollection(nullptr));
    EXPECT_EQ(message([&] { orphan->Dialogue(); }), "invalid owner of TTavolinDialogueItem - GetDialogue() failed");
    EXPECT_EQ(message([&] { orphan->DialogueSystem(); }),
              "invalid owner of TTavolinDialogueItem - GetDialogueSystem() failed");
    EXPECT_EQ(dialogue->Items()->Dialogue(), dialogue);
}


TEST(DialogueModel, CloneGivesAnEqualTreeAndAddingOntoPresentKeysRaises) {
    TSystemPtr system = NewSystem();
    BuildRichDialogue(system.get());
    Fw::TObjectPtr<Fw::TComponent> ui(new Fw::TComponent(nullptr));
    system->AddVariable("door", ui.get());
    system->Dialogues()->Items(0)->FindItem("a1")->SetUIElement(ui.get());
    TRecorder recorder(system.get());

    TSystemPtr copy(system->Clone(nullptr));
    EXPECT_EQ(SaveText(copy.get()), SaveText(system.get()));
    EXPECT_EQ(copy->GetVariable("door"), ui.get());
    EXPECT_EQ(copy->Dialogues()->Items(0)->FindItem("a1")->UIElement(), ui.get());
    EXPECT_EQ(copy->OnStartDialogue, system->OnStartDialogue);
    TTavolinDialogueItem* q1 = copy->Dialogues()->Items(0)->FindItem("q1");
    EXPECT_NE(q1, system->Dialogues()->Items(0)->FindItem("q1"));
    EXPECT_EQ(q1->GetCharacterRef(), copy->Dialogues()->Items(0)->Characters()->Items(0));

    // Copying onto an item that already holds a parameter, a text or a
    // variable of the same name raises the dictionary's error.
    TTavolinDialogueItem* source = system->Dialogues()->Items(0)->FindItem("q1");
    auto* target = AddItem(copy->Dialogues()->Items(0), "t");
    target->AddParameter("mood", Fw::TValue::From(1));
    EXPECT_THROW(target->Assign(source), Fw::EListError);
    auto* target2 = AddItem(copy->Dialogues()->Items(0), "t2");
    target2->Text()->Add("de-de", "x");
    EXPECT_THROW(target2->Assign(source), Fw::EListError);
    EXPECT_THROW(copy->Assign(system.get()), Fw::EListError);
}

TEST(DialogueModel, FreedComponentsAreForgottenAsVariablesAndElements) {
    TSystemPtr system = NewSystem();
    auto* item = AddItem(AddDialogue(system.get(), "d"), "i");
    auto* ui = new Fw::TComponent(nullptr);
    auto* other = new Fw::TComponent(nullptr);
    system->AddVariable("ui", ui);
    system->AddVariable("other", other);
    item->SetUIElement(ui);
    ui->Free();
    EXPECT_EQ(system->GetVariable("ui"), nullptr);
    EXPECT_EQ(system->Variables()->Count(), 1);
    EXPECT_EQ(item->UIElement(), nullptr);
    other->Free();
    EXPECT_EQ(system->Variables()->Count(), 0);
}

TEST(DialogueModel, FormStreamingKeepsPositionsAndMaps) {
    TSystemPtr system = NewSystem();
    BuildRichDialogue(system.get());
    system->SetName("Dialogues1");
    const std::string text = Fw::WriteComponentToText(system.get());
    EXPECT_NE(text.find("\"Position\""), std::string::npos);
    EXPECT_NE(text.find("(10,20.5)"), std::string::npos);
    EXPECT_NE(text.find("\"TextMap\""), std::string::npos);
    EXPECT_NE(text.find("\"DataMap\""), std::string::npos);
    EXPECT_NE(text.find("\"ParameterMap\""), std::string::npos);
    TSystemPtr copy(Fw::As<TTavolinDialogueSystem>(Fw::CreateComponentFromText(text, nullptr)));
    EXPECT_EQ(SaveText(copy.get()), SaveText(system.get()));
}

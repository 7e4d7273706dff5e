// The dialogue model: defaults, identities, lookups, characters, texts,
// creation checks, copying and form streaming.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <regex>
#include <set>

#include "DialogueTestSupport.h"
#include "framework/core/FormStreaming.h"
#include "framework/rtl/Timers.h"

using namespace DialogueTest;

// Each regex has to match the whole id, so an id is the class name, an underscore and one to four
// digits, with nothing before or after. The rest pins the values a fresh object has before any
// setter runs, and those values are what the other tests start from.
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
    // An event reaches its item, the item its dialogue and the item its system by owner links
    // alone. No setter was called here, so being added to a collection is enough to establish the
    // whole chain.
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
    // The seed has to be set directly before each AddItem. Any other random draw between the two
    // would shift the sequence, and the second item would no longer run into the number the first
    // one holds.
    TTavolinDialogueItem* first = dialogue->Items()->AddItem<TTavolinDialogueItem>();
    Fw::SetRandSeed(4711);
    TTavolinDialogueItem* second = dialogue->Items()->AddItem<TTavolinDialogueItem>();
    // Both creations start from the same random sequence, so without a check against the ids
    // already in use the two would be equal.
    EXPECT_NE(first->Ident(), second->Ident());

    // Many items of one system keep distinct ids.
    std::set<std::string> ids;
    // The set drops duplicates, so one repeated id would leave fewer than 400 entries. One to four
    // digits give at most ten thousand numbers, and 400 blind draws from those would be expected
    // to repeat about eight times, so the count depends on the redraw.
    for (int i = 0; i < 400; ++i) ids.insert(dialogue->Items()->AddItem<TTavolinDialogueItem>()->Ident());
    EXPECT_EQ(ids.size(), 400u);
    // Ends the fixed seeding, so tests that run later in the same process do not continue the
    // sequence begun with 4711. The checks above are EXPECT and not ASSERT, which lets control
    // reach this line even when one of them fails.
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

    // The two items called "a11" sit at different depths: this one is three levels down, the twin
    // under b only two. A breadth-first search would return the twin, so the result proves that
    // a's whole branch is searched before b.
    EXPECT_EQ(dialogue->FindItem("a11"), a11);
    EXPECT_EQ(a1->FindItem("a1"), a1);
    EXPECT_EQ(a11->FindItem("a11"), a11);
    // The search stays inside the subtree it is called on. From b, the "a11" under a is out of
    // reach and the twin is the answer.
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
    // No character has the id "Bert" (the ids are "c1" and "Anna"), so this one is resolved in the
    // second pass, by name.
    byName->SetCharacter("Bert");
    auto* byId = AddItem(dialogue, "i2");
    byId->SetCharacter("Anna");
    // The item lies two levels below byName, so the check after the character is freed also shows
    // that the clean-up descends into nested items and does not stop at the dialogue's direct
    // children.
    auto* nested = AddItem(AddItem(byName, "i3"), "i4");
    nested->SetCharacterRef(bert);
    auto* unknown = AddItem(dialogue, "i5");
    unknown->SetCharacter("Cleo");

    EXPECT_EQ(byName->GetCharacterRef(), bert);
    EXPECT_EQ(byId->GetCharacterRef(), bert);
    // Setting the character by reference records its id and not its name: bert's id is "Anna", and
    // that is the text read back.
    EXPECT_EQ(nested->GetCharacter(), "Anna");
    EXPECT_EQ(unknown->GetCharacterRef(), nullptr);
    EXPECT_EQ(byName->GetDisplayName(), "Bert");
    EXPECT_EQ(dialogue->FindCharacterByName("Anna"), anna);
    EXPECT_EQ(dialogue->FindCharacterById("c1"), anna);

    // Freeing has to clear the stored text as well as the link. If byId kept the text "Anna", the
    // next lookup would find no such id, fall through to names and quietly resolve to the other
    // character, anna.
    bert->Free();
    for (TTavolinDialogueItem* item : {byName, byId, nested}) {
        EXPECT_EQ(item->GetCharacterRef(), nullptr) << item->Ident();
        EXPECT_EQ(item->GetCharacter(), "") << item->Ident();
    }
    // This text never resolved to bert, so freeing him leaves it alone. An unresolved name is kept
    // as written.
    EXPECT_EQ(unknown->GetCharacter(), "Cleo");
    // With no character left, the display name falls back to the class name, as it does for a new
    // item.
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
    // The lookup order is the current language, then "*", then "en-us", then an empty string. With
    // language 2 and only "*" and "en-us" present, "star" wins over "english". With language 2 and
    // a "de-de" text, that text is used directly. With language 1 and only "de-de" present, none
    // of the three keys exists and the result is empty.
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
        // The item is shared by all cases and adding a key that is already present raises, so the
        // texts of the previous case must go first. The event below needs no clearing because each
        // case creates a new one.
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
    // Turns an expected exception into a plain string, so one EXPECT_EQ covers both that an error
    // was raised and how it is worded. If nothing is raised, the placeholder text shows up in the
    // failure output.
    auto message = [](const std::function<void()>& AFn) -> std::string {
        try {
            AFn();
        } catch (const Fw::Exception& e) {
            return e.Message();
        }
        return "(no exception)";
    };
    // The item class of this collection is the right one for a dialogue, and only the collection's
    // own class is wrong. The creation check therefore has to look at the collection's type and
    // not at what it is declared to hold.
    Fw::TOwnedCollection plain(nullptr, TTavolinDialogue::ClassInfo());
    EXPECT_EQ(message([&] { Fw::Create<TTavolinDialogue>(&plain); }),
              "invalid collection type - TTavolinDialogueSystemCollection expected, but TOwnedCollection found");
    EXPECT_EQ(message([&] { Fw::Create<TTavolinDialogueItem>(system->Dialogues()); }),
              "invalid collection type - TTavolinDialogueCustomCollection expected, but TTavolinDialogueCollection found");
    EXPECT_EQ(message([&] { Fw::Create<TTavolinDialogueItem>(&plain); }),
              "invalid collection type - TTavolinDialogueCustomCollection expected, but TOwnedCollection found");
    // A refused creation must leave nothing behind: the plain collection stays empty, and the
    // system still holds only the dialogue "d" made at the start.
    EXPECT_EQ(plain.Count(), 0);
    EXPECT_EQ(system->Dialogues()->Count(), 1);

    // A collection without an owner can be constructed. The error comes only when something asks
    // it for its dialogue or system, and each of the two lookups names itself in the message.
    Fw::TObjectPtr<TTavolinDialogueItemCollection> orphan(new TTavolinDialogueItemCollection(nullptr));
    EXPECT_EQ(message([&] { orphan->Dialogue(); }), "invalid owner of TTavolinDialogueItem - GetDialogue() failed");
    EXPECT_EQ(message([&] { orphan->DialogueSystem(); }),
              "invalid owner of TTavolinDialogueItem - GetDialogueSystem() failed");
    EXPECT_EQ(dialogue->Items()->Dialogue(), dialogue);
}


TEST(DialogueModel, CloneGivesAnEqualTreeAndAddingOntoPresentKeysRaises) {
    TSystemPtr system = NewSystem();
    BuildRichDialogue(system.get());
    // Declared after the system, so it is destroyed before it, while the system still lists it as
    // a variable. That order relies on the system forgetting freed components.
    Fw::TObjectPtr<Fw::TComponent> ui(new Fw::TComponent(nullptr));
    system->AddVariable("door", ui.get());
    system->Dialogues()->Items(0)->FindItem("a1")->SetUIElement(ui.get());
    TRecorder recorder(system.get());

    TSystemPtr copy(system->Clone(nullptr));
    EXPECT_EQ(SaveText(copy.get()), SaveText(system.get()));
    // Variables and interface elements are links to components outside the tree. The clone points
    // at the same component and does not make one of its own.
    EXPECT_EQ(copy->GetVariable("door"), ui.get());
    EXPECT_EQ(copy->Dialogues()->Items(0)->FindItem("a1")->UIElement(), ui.get());
    EXPECT_EQ(copy->OnStartDialogue, system->OnStartDialogue);
    TTavolinDialogueItem* q1 = copy->Dialogues()->Items(0)->FindItem("q1");
    // Items, unlike those components, are new objects. The character must likewise resolve inside
    // the copy: a link back to the source's character would dangle once the source system is gone.
    EXPECT_NE(q1, system->Dialogues()->Items(0)->FindItem("q1"));
    EXPECT_EQ(q1->GetCharacterRef(), copy->Dialogues()->Items(0)->Characters()->Items(0));

    // Copying onto an item that already holds a parameter, a text or a
    // variable of the same name raises the dictionary's error.
    TTavolinDialogueItem* source = system->Dialogues()->Items(0)->FindItem("q1");
    auto* target = AddItem(copy->Dialogues()->Items(0), "t");
    // Each target gets exactly one clashing key, a parameter here and a text on the next item, so
    // the two throws show separately that Assign adds entries and neither replaces nor skips those
    // present.
    target->AddParameter("mood", Fw::TValue::From(1));
    EXPECT_THROW(target->Assign(source), Fw::EListError);
    auto* target2 = AddItem(copy->Dialogues()->Items(0), "t2");
    target2->Text()->Add("de-de", "x");
    EXPECT_THROW(target2->Assign(source), Fw::EListError);
    // The clone already carries the variable "door", so assigning the same system onto it again
    // raises as well. A full Assign needs a target that does not yet hold the source's keys.
    EXPECT_THROW(copy->Assign(system.get()), Fw::EListError);
}

TEST(DialogueModel, FreedComponentsAreForgottenAsVariablesAndElements) {
    TSystemPtr system = NewSystem();
    auto* item = AddItem(AddDialogue(system.get(), "d"), "i");
    // The component is registered twice, as a system variable and as an item's element, and a
    // single Free has to clear both. The second component stays listed in between, which shows
    // that only the entries of the freed one are removed.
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
    // These look into the streamed text itself, so a property that is not written is reported by
    // name. The comparison at the end then covers reading it back.
    EXPECT_NE(text.find("\"Position\""), std::string::npos);
    EXPECT_NE(text.find("(10,20.5)"), std::string::npos);
    EXPECT_NE(text.find("\"TextMap\""), std::string::npos);
    EXPECT_NE(text.find("\"DataMap\""), std::string::npos);
    EXPECT_NE(text.find("\"ParameterMap\""), std::string::npos);
    TSystemPtr copy(Fw::As<TTavolinDialogueSystem>(Fw::CreateComponentFromText(text, nullptr)));
    EXPECT_EQ(SaveText(copy.get()), SaveText(system.get()));
}

namespace {

// Runs the call and returns the error message, or the placeholder if none was raised. Only
// framework exceptions are caught, so anything else still fails the test. The random test also
// uses it to let a refused operation pass without ending the sequence.
std::string ErrorTextOf(const std::function<void()>& AFn) {
    try {
        AFn();
    } catch (const Fw::Exception& e) {
        return e.Message();
    }
    return "(no exception)";
}

}  // namespace

// An item (or a dialogue) moved under itself or one of its own items is
// refused with an error naming it, and the system stays as it was; moves
// elsewhere in the tree are taken and save and load as moved.
TEST(DialogueModel, MovingUnderItselfOrItsOwnItemsIsRefused) {
    struct Case {
        const char* Mover;   // an item id, or "greeting" for the dialogue
        const char* Target;  // the item whose items receive it
        bool Refused;
    };
    // The refused rows show the nesting: r1 lies below a1, and a1 below q1. Moving r1 up to q1 is
    // fine because q1 is not inside r1, while a1 under r1 would close a loop. The item "007" lies
    // outside the branch of a1, so a1 can go under it, and it can go under r1.
    const Case cases[] = {
        {"q1", "q1", true},       {"q1", "a1", true},  {"q1", "r1", true},   {"a1", "r1", true},
        {"greeting", "q1", true}, {"greeting", "r1", true}, {"a1", "007", false}, {"007", "r1", false},
        {"r1", "q1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Mover) + " under " + c.Target);
        TSystemPtr system = NewSystem();
        BuildRichDialogue(system.get());
        TTavolinDialogue* dialogue = system->FindDialogue("greeting");
        TTavolinDialogueParentItem* mover = dialogue->FindItem(c.Mover);
        // "greeting" names the dialogue and no item, so the lookup finds nothing and the dialogue
        // itself becomes the mover.
        if (mover == nullptr) mover = dialogue;
        TTavolinDialogueItem* target = dialogue->FindItem(c.Target);
        Fw::TCollection* home = mover->Collection();
        const int index = mover->Index();
        const std::string before = SaveText(system.get());
        const std::string message = ErrorTextOf([&] { mover->SetCollection(target->Items()); });
        if (c.Refused) {
            EXPECT_EQ(message, "invalid dialogue item - \"" + mover->Ident() +
                                   "\" cannot be moved under itself or one of its own items");
            // Collection, index and saved text must all be unchanged, so the refusal has to come
            // before the mover is detached. Removing it first and appending it again could keep
            // the collection but lose its place in the order.
            EXPECT_EQ(mover->Collection(), home);
            EXPECT_EQ(mover->Index(), index);
            EXPECT_EQ(SaveText(system.get()), before);
        } else {
            EXPECT_EQ(message, "(no exception)");
            EXPECT_EQ(mover->Collection(), target->Items());
            EXPECT_EQ(target->FindItem(c.Mover), mover);
            TSystemPtr copy = NewSystem();
            LoadText(copy.get(), SaveText(system.get()));
            EXPECT_EQ(SaveText(copy.get()), SaveText(system.get()));
            // The lookup goes through the target first, so it proves that the loaded item sits
            // below its new parent and not merely somewhere in the dialogue.
            EXPECT_NE(copy->FindDialogue("greeting")->FindItem(c.Target)->FindItem(c.Mover), nullptr);
        }
    }
}

// An item that moves to another system takes its links along: the system
// it left no longer answers for its user-interface element or its
// character, the new one does.
TEST(DialogueModel, ItemsMovedToAnotherSystemForgetWhatTheyLeftBehind) {
    TSystemPtr system = NewSystem();
    BuildRichDialogue(system.get());
    TTavolinDialogue* dialogue = system->FindDialogue("greeting");
    TTavolinDialogueItem* q1 = dialogue->FindItem("q1");
    TTavolinDialogueItem* a1 = dialogue->FindItem("a1");
    auto* ui = new Fw::TComponent(nullptr);
    // The element is set on a1, which is never moved itself but travels inside q1. The new system
    // therefore has to take over the links of the whole subtree, not just those of the item that
    // was moved.
    a1->SetUIElement(ui);
    ASSERT_NE(q1->GetCharacterRef(), nullptr);

    TSystemPtr far = NewSystem();
    TTavolinDialogue* farDialogue = AddDialogue(far.get(), "far");
    auto* farAnna = farDialogue->Characters()->AddItem<TTavolinDialogueCharacter>();
    // The same id as the character in the first dialogue, so q1's stored text "anna" finds a match
    // in both places and only its current dialogue decides which one is returned.
    farAnna->SetIdent("anna");
    farAnna->SetName("Anna far away");
    q1->SetCollection(farDialogue->Items());
    // The character resolves in the dialogue the item is in now.
    EXPECT_EQ(q1->GetCharacterRef(), farAnna);
    EXPECT_EQ(q1->GetDisplayName(), "Anna far away");
    // If the old dialogue still counted q1 among its users, freeing its characters here would wipe
    // q1's character. It also leaves "greeting" without any "anna", which the later steps depend
    // on.
    dialogue->Characters()->Clear();
    EXPECT_EQ(q1->GetCharacterRef(), farAnna);
    ui->Free();
    EXPECT_EQ(a1->UIElement(), nullptr);
    // So does an event moved there on its own.
    auto* eventUi = new Fw::TComponent(nullptr);
    // This event belongs to "007", which stayed in the first system, so moving it into q1's events
    // takes it across systems without its item.
    TTavolinDialogueItemEvent* e2 = dialogue->FindItem("007")->FindEventById("e2");
    e2->SetUIElement(eventUi);
    e2->SetCollection(q1->Events());
    eventUi->Free();
    EXPECT_EQ(e2->UIElement(), nullptr);

    // Taken out of every system, an item keeps its texts and resolves no
    // character; put back, it resolves again.
    q1->SetCollection(nullptr);
    EXPECT_EQ(q1->GetCharacterRef(), nullptr);
    EXPECT_EQ(q1->GetCharacter(), "anna");
    // Freed while q1 is outside, so q1 is not linked to it and keeps its text. Compare a character
    // freed while items resolve to it, where the text is cleared too.
    farAnna->Free();
    q1->SetCollection(dialogue->Items());
    // Back in "greeting" there is no "anna" any more, so the reference is null although the text
    // is still there. Adding a character with that id is enough to make it resolve, with no new
    // call on the item.
    EXPECT_EQ(q1->GetCharacterRef(), nullptr);
    auto* anna = dialogue->Characters()->AddItem<TTavolinDialogueCharacter>();
    anna->SetIdent("anna");
    EXPECT_EQ(q1->GetCharacterRef(), anna);

    // A character that moves to another dialogue is no longer the one the
    // items it left resolve to; they keep naming it.
    TTavolinDialogueItem* r2 = dialogue->FindItem("r2");
    r2->SetCharacter("anna");
    ASSERT_EQ(r2->GetCharacterRef(), anna);
    anna->SetCollection(farDialogue->Characters());
    EXPECT_EQ(q1->GetCharacterRef(), nullptr);
    EXPECT_EQ(r2->GetCharacterRef(), nullptr);
    // By now the character belongs to the far dialogue, so freeing it must not touch the texts of
    // items in this one.
    anna->Free();
    EXPECT_EQ(r2->GetCharacter(), "anna");
    EXPECT_EQ(q1->GetCharacter(), "anna");
}

// An item outside every system (taken out of its collection, on its own
// or with the item above it) forgets an interface element freed meanwhile,
// and taking it back into a system touches nothing freed.
TEST(DialogueModel, ItemsOutsideEverySystemForgetFreedElements) {
    struct Case {
        const char* Name;
        const char* Taken;      // the item taken out of its collection
        const char* Holder;     // the item (or "e2" for the event) holding the element
        bool SetWhileOutside;   // the element given while the item is outside
    };
    const Case cases[] = {
        {"item set before it left", "a1", "a1", false},
        {"item set while outside", "a1", "a1", true},
        {"item below the one taken out", "q1", "a1", false},
        {"item below, set while outside", "q1", "a1", true},
        {"event taken out on its own", "e2", "e2", false},
        {"event set while outside", "e2", "e2", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TSystemPtr system = NewSystem();
        BuildRichDialogue(system.get());
        TTavolinDialogue* dialogue = system->FindDialogue("greeting");
        TTavolinDialogueItem* item007 = dialogue->FindItem("007");
        const bool isEvent = std::string(c.Taken) == "e2";
        // Events are not found by the dialogue's item search, so this one is reached through its
        // item. The cast gives both branches of the conditional the common base type, without
        // which the expression would not compile.
        TTavolinDialogueCustomItem* taken = isEvent ? static_cast<TTavolinDialogueCustomItem*>(item007->FindEventById("e2"))
                                                    : dialogue->FindItem(c.Taken);
        TTavolinDialogueCustomItem* holder = isEvent ? taken : dialogue->FindItem(c.Holder);
        // Has to be read before the item is taken out, because its collection is the only record
        // of where to put it back.
        Fw::TCollection* home = taken->Collection();
        auto* ui = new Fw::TComponent(nullptr);
        if (!c.SetWhileOutside) holder->SetUIElement(ui);
        // A null collection detaches the item without freeing it. Until it is put back below, no
        // collection owns it.
        taken->SetCollection(nullptr);
        if (c.SetWhileOutside) holder->SetUIElement(ui);
        ui->Free();
        EXPECT_EQ(holder->UIElement(), nullptr);
        // Going back into a system registers the item's links again. An element pointer still held
        // from before the Free would be used here, which a memory checker would report.
        taken->SetCollection(home);
        EXPECT_EQ(holder->UIElement(), nullptr);
        // Back in the system, a new element is forgotten when freed as before.
        auto* again = new Fw::TComponent(nullptr);
        holder->SetUIElement(again);
        again->Free();
        EXPECT_EQ(holder->UIElement(), nullptr);
    }
}

namespace {

// The saved structure of a system: ids, kinds, characters and the tree.
void StructureOfItems(TTavolinDialogueItemCollection* AItems, const std::string& AIndent, std::string& AOut) {
    for (int i = 0; i < AItems->Count(); ++i) {
        TTavolinDialogueItem* item = AItems->Items(i);
        // Writes one line per item and two more spaces of indent per level, so order and nesting
        // both show in the text and a moved item changes the string. The reference is written only
        // for items of the Reference kind.
        AOut += AIndent + item->Ident() + " kind=" + std::to_string(static_cast<int>(item->Kind())) +
                " enabled=" + std::to_string(item->Enabled()) + " character=" + item->GetCharacter() +
                " time=" + std::to_string(item->DisplayTime()) +
                (item->Kind() == TTavolinDialogueItemKind::Reference ? " ref=" + item->Reference() : "") + "\n";
        StructureOfItems(item->Items(), AIndent + "  ", AOut);
    }
}

// Leaves out run state such as the current and paused items, as well as texts and positions. Two
// results can therefore be compared while dialogues are running, or against a freshly loaded copy.
std::string StructureOf(TTavolinDialogueSystem* ASystem) {
    std::string out = "system " + ASystem->Id() + "\n";
    for (int d = 0; d < ASystem->Dialogues()->Count(); ++d) {
        TTavolinDialogue* dialogue = ASystem->Dialogues()->Items(d);
        out += "dialogue " + dialogue->Ident() + "\n";
        for (int c = 0; c < dialogue->Characters()->Count(); ++c)
            out += " character " + dialogue->Characters()->Items(c)->Ident() + " " +
                   dialogue->Characters()->Items(c)->Name() + "\n";
        StructureOfItems(dialogue->Items(), " ", out);
    }
    return out;
}

void CollectItems(TTavolinDialogueItemCollection* AItems, std::vector<TTavolinDialogueItem*>& AOut) {
    for (int i = 0; i < AItems->Count(); ++i) {
        AOut.push_back(AItems->Items(i));
        CollectItems(AItems->Items(i)->Items(), AOut);
    }
}

std::vector<TTavolinDialogueItem*> ItemsOf(TTavolinDialogueParentItem* AParent) {
    std::vector<TTavolinDialogueItem*> out;
    CollectItems(AParent->Items(), out);
    return out;
}

// Compares addresses and never looks inside the item, so it can be asked about a pointer whose
// object may already be gone.
bool Holds(const std::vector<TTavolinDialogueItem*>& AItems, const TTavolinDialogueItem* AItem) {
    return std::find(AItems.begin(), AItems.end(), AItem) != AItems.end();
}

}  // namespace

// Random edit sequences over two systems: items and characters added,
// moved (inside a dialogue, to another dialogue or system, under their own
// items, out of every collection and back) and freed, between runs of the
// dialogues (started, items started and answered, paused, skipped, timed
// out, stopped). After every step a dialogue's current and paused items are
// items of its own tree, and every item finds the dialogue and system that
// hold it and only a character of its own dialogue; a save and a load give
// the same structure. Run under a memory checker, nothing freed is touched.
TEST(DialogueModel, RandomEditSequencesKeepLinksAndRoundTrip) {
    // Time stands still unless the test advances it, so the moment an item times out depends on
    // the seed and not on the speed of the machine. The clock is declared before the override and
    // so outlives it.
    Fw::TSteppedClock clock;
    Fw::TClockOverride clockOverride(clock);
    using Kind = TTavolinDialogueItemKind;
    for (std::uint32_t seed = 1; seed <= 200; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        // The count must not be zero, since the remainder would be undefined. Callers test for an
        // empty list first. The list of dialogues needs no test, because each system starts with
        // one and no step frees any.
        const auto below = [&](std::size_t ACount) { return static_cast<std::size_t>(random() % ACount); };
        TSystemPtr systems[2] = {NewSystem(), NewSystem()};
        systems[0]->SetId("s0");
        systems[1]->SetId("s1");
        // Holds only the item that was taken out itself. Its descendants stay below it and go with
        // it when it is freed or put back, so they must not be listed here as well.
        std::vector<TTavolinDialogueItem*> loose;  // taken out: owned here
        int serial = 0;
        const auto dialogues = [&] {
            std::vector<TTavolinDialogue*> out;
            for (auto& system : systems)
                for (int d = 0; d < system->Dialogues()->Count(); ++d) out.push_back(system->Dialogues()->Items(d));
            return out;
        };
        const auto allItems = [&] {
            std::vector<TTavolinDialogueItem*> out;
            for (TTavolinDialogue* dialogue : dialogues()) CollectItems(dialogue->Items(), out);
            return out;
        };
        const auto parents = [&] {
            std::vector<TTavolinDialogueParentItem*> out;
            for (TTavolinDialogue* dialogue : dialogues()) out.push_back(dialogue);
            for (TTavolinDialogueItem* item : allItems()) out.push_back(item);
            return out;
        };
        AddDialogue(systems[0].get(), "d0");
        AddDialogue(systems[1].get(), "d1");

        for (int step = 0; step < 60; ++step) {
            // The lists are built anew at every step, since the step before may have freed or
            // moved items and left old pointers dangling. Loose items are not in them, so nothing
            // can be taken out twice.
            const std::vector<TTavolinDialogue*> ds = dialogues();
            const std::vector<TTavolinDialogueItem*> items = allItems();
            const std::vector<TTavolinDialogueParentItem*> ps = parents();
            TTavolinDialogue* dialogue = ds[below(ds.size())];
            TTavolinDialogueItem* item = items.empty() ? nullptr : items[below(items.size())];
            const std::vector<TTavolinDialogueItem*> own = ItemsOf(dialogue);
            // Drawn from the chosen dialogue alone, for the operations that run a dialogue or set
            // a character. The other pick may come from either system, which suits moves and
            // frees.
            TTavolinDialogueItem* ownItem = own.empty() ? nullptr : own[below(own.size())];
            // Rises with every step whatever the step does, so ids made in one sequence never
            // repeat, even when a loose item returns much later.
            const std::string id = "i" + std::to_string(++serial);
            // The number of case labels sets the weights: adding an item has three of the eighteen
            // values, moving one has two, and stopping gets the remaining value 17 through the
            // default branch.
            switch (below(18)) {
                case 0:
                    if (ds.size() < 4) AddDialogue(systems[below(2)].get(), "d" + std::to_string(serial));
                    break;
                case 1:
                case 2:
                case 3: {
                    auto* added = AddItem(ps[below(ps.size())], id, static_cast<Kind>(below(5)),
                                          below(3) == 0 ? 500 : 0);
                    // The target comes from the list made before this item was added, so an item
                    // never refers to itself. It may lie in another dialogue or system, or be
                    // freed later.
                    if (added->Kind() == Kind::Reference && item != nullptr) added->SetReference(item->Ident());
                    break;
                }
                case 4: {
                    auto* character = dialogue->Characters()->AddItem<TTavolinDialogueCharacter>();
                    character->SetIdent("c" + std::to_string(serial));
                    character->SetName("C" + std::to_string(serial));
                    break;
                }
                case 5:
                    if (ownItem != nullptr && dialogue->Characters()->Count() > 0) {
                        TTavolinDialogueCharacter* character =
                            dialogue->Characters()->Items(static_cast<int>(below(dialogue->Characters()->Count())));
                        // Half of the time the link is made by id and half by name, so both ways
                        // of resolving are exercised.
                        ownItem->SetCharacter(below(2) ? character->Ident() : character->Name());
                    }
                    break;
                case 6:
                case 7:
                    if (item != nullptr) {
                        TTavolinDialogueParentItem* to = ps[below(ps.size())];
                        bool cycle = false;
                        // Works out independently whether the move would close a loop, by climbing
                        // from the new parent to the dialogue, where the cast yields null and the
                        // walk ends. The start itself counts, so moving an item under itself is a
                        // loop too. With x holding y, moving x to y visits y, then x, and sets the
                        // flag.
                        for (TTavolinDialogueParentItem* walk = to; walk != nullptr;
                             walk = dynamic_cast<TTavolinDialogueItem*>(walk)
                                        ? dynamic_cast<TTavolinDialogueItem*>(walk)->Parent()
                                        : nullptr)
                            cycle |= walk == item;
                        const std::string before = StructureOf(systems[0].get()) + StructureOf(systems[1].get());
                        const std::string message = ErrorTextOf([&] { item->SetCollection(to->Items()); });
                        // Holds in both directions: a loop must raise, and a move that makes none
                        // must not.
                        EXPECT_EQ(message == "(no exception)", !cycle) << message;
                        if (cycle) {
                            EXPECT_EQ(StructureOf(systems[0].get()) + StructureOf(systems[1].get()), before);
                        }
                    }
                    break;
                case 8:
                    if (item != nullptr) {
                        item->SetCollection(nullptr);
                        // From here on the test owns the item and must either put it back or free
                        // it.
                        loose.push_back(item);
                    }
                    break;
                case 9:
                    if (!loose.empty()) {
                        const std::size_t at = below(loose.size());
                        // The parents come from the two systems, so none of them can lie below the
                        // loose item and no loop is possible. The collection owns the item again,
                        // and the entry must be erased or the item would be freed a second time
                        // later.
                        loose[at]->SetCollection(ps[below(ps.size())]->Items());
                        loose.erase(loose.begin() + static_cast<std::ptrdiff_t>(at));
                    }
                    break;
                case 10:
                    if (!loose.empty() && below(2)) {
                        const std::size_t at = below(loose.size());
                        loose[at]->Free();
                        loose.erase(loose.begin() + static_cast<std::ptrdiff_t>(at));
                    } else if (item != nullptr) {
                        // The item's descendants go with it, so the lists taken at the start of
                        // the step may now hold dangling pointers. The checks after the switch
                        // gather the tree again and do not use them.
                        item->Free();
                    }
                    break;
                case 11:
                    if (dialogue->Characters()->Count() > 0)
                        dialogue->Characters()->Items(static_cast<int>(below(dialogue->Characters()->Count())))->Free();
                    break;
                case 12:
                case 13:
                    if (!dialogue->Started()) dialogue->Start();
                    // Random picks may ask for something the dialogue refuses, so errors are
                    // dropped here and in the run steps below. What counts is that the links
                    // checked after the switch hold either way.
                    if (ownItem != nullptr) ErrorTextOf([&] { dialogue->StartItem(ownItem); });
                    break;
                case 14: dialogue->Pause(); break;
                case 15:
                    ErrorTextOf([&] { dialogue->Skip(below(2) == 0); });
                    if (ownItem != nullptr) ErrorTextOf([&] { dialogue->SelectItem(ownItem); });
                    break;
                case 16:
                    clock.Advance(250);
                    ErrorTextOf([] { Fw::ProcessTimers(); });
                    break;
                default: dialogue->Stop(); break;
            }

            for (int s = 0; s < 2; ++s) {
                for (int d = 0; d < systems[s]->Dialogues()->Count(); ++d) {
                    TTavolinDialogue* each = systems[s]->Dialogues()->Items(d);
                    const std::vector<TTavolinDialogueItem*> tree = ItemsOf(each);
                    // A current item that was freed, moved away or taken out must have been
                    // dropped by its dialogue. The same goes for the paused ones.
                    if (each->CurrentItem() != nullptr) {
                        EXPECT_TRUE(Holds(tree, each->CurrentItem())) << each->Ident();
                    }
                    for (TTavolinDialogueItem* paused : each->PausedItems()) EXPECT_TRUE(Holds(tree, paused));
                    for (TTavolinDialogueItem* member : tree) {
                        // ASSERT ends the test here, because with a wrong owner the checks that
                        // follow would report only consequences of the same mistake.
                        ASSERT_EQ(member->Dialogue(), each) << member->Ident();
                        ASSERT_EQ(member->DialogueSystem(), systems[s].get()) << member->Ident();
                        if (TTavolinDialogueCharacter* character = member->GetCharacterRef()) {
                            EXPECT_EQ(character->Collection(), each->Characters()) << member->Ident();
                        }
                    }
                }
            }
            for (TTavolinDialogueItem* out : loose) {
                // An item with no collection answers null when asked for its dialogue, unlike a
                // collection with no owner, which raises.
                EXPECT_EQ(out->Dialogue(), nullptr);
                EXPECT_EQ(out->GetCharacterRef(), nullptr);
            }
            // True at steps 9, 19 and so on up to 59, so each seed saves and loads both systems
            // six times, in whatever run state they happen to be.
            if (step % 10 == 9) {
                for (auto& system : systems) {
                    TSystemPtr copy = NewSystem();
                    LoadText(copy.get(), SaveText(system.get()));
                    EXPECT_EQ(StructureOf(copy.get()), StructureOf(system.get()));
                }
            }
        }
        // No collection owns these items, so they would leak if they were not freed here. This
        // runs while both systems still exist.
        for (TTavolinDialogueItem* out : loose) out->Free();
    }
}

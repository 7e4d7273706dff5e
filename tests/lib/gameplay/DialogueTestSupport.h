/*
 * Builds dialogue trees in code, turns them into text and back, and records what a running system
 * reports. The add helpers nest: a dialogue goes into a system, items go into a dialogue or
 * another item, and events go into an item, each helper returning the new object so that the
 * caller can go on filling it. A recorder attaches itself to a system on construction, after which
 * each handler formats its arguments into one line and passes it to a single private method that
 * stores it. Tests then compare those lines, so the wording and the order of the fields are part
 * of what they check.
 */
#pragma once
// Helpers shared by the dialogue tests: systems held by smart pointers,
// saving to and loading from text, and a recorder that writes every event of
// a system as one line of a log.

#include <functional>
#include <string>
#include <vector>

#include "framework/core/Events.h"
#include "framework/rtl/Streams.h"
#include "framework/rtl/SysUtils.h"
#include "framework/rtl/Time.h"
#include "lib/gameplay/Tavolin.Utils.Dialogue.System.h"

namespace DialogueTest {

using namespace Tavolin;
using TSystemPtr = Fw::TObjectPtr<TTavolinDialogueSystem>;

inline TSystemPtr NewSystem() { return TSystemPtr(Fw::Create<TTavolinDialogueSystem>(nullptr)); }

// The bytes are copied out by length, since the stream's memory is raw data without a promised
// terminator. The copy has to be made here because the stream ends with this function.
inline std::string SaveText(TTavolinDialogueSystem* ASystem) {
    Fw::TMemoryStream stream;
    ASystem->SaveToStream(&stream);
    return std::string(reinterpret_cast<const char*>(stream.Memory()), static_cast<std::size_t>(stream.Size()));
}

inline void LoadText(TTavolinDialogueSystem* ASystem, const std::string& AText) {
    Fw::TMemoryStream stream;
    stream.WriteBuffer(AText.data(), static_cast<std::int64_t>(AText.size()));
    // Writing leaves the position at the end of the text; without the rewind the load would start
    // there and find nothing to read.
    stream.SetPosition(0);
    ASystem->LoadFromStream(&stream);
}

inline TTavolinDialogue* AddDialogue(TTavolinDialogueSystem* ASystem, const std::string& AId) {
    auto* dialogue = ASystem->Dialogues()->AddItem<TTavolinDialogue>();
    dialogue->SetIdent(AId);
    return dialogue;
}

// Takes the parent type that dialogues and items share, so the same call makes a top-level item or
// a nested one. The collection creates the item first and its fields are set afterwards, so the
// item is already listed while its ident is still unset.
inline TTavolinDialogueItem* AddItem(TTavolinDialogueParentItem* AParent, const std::string& AId,
                                     TTavolinDialogueItemKind AKind = TTavolinDialogueItemKind::Flow,
                                     std::int32_t ADisplayTime = 0) {
    auto* item = AParent->Items()->AddItem<TTavolinDialogueItem>();
    item->SetIdent(AId);
    item->SetKind(AKind);
    item->SetDisplayTime(ADisplayTime);
    return item;
}

inline TTavolinDialogueItemEvent* AddEvent(TTavolinDialogueItem* AItem, const std::string& AId,
                                           TTavolinDialogueEventKind AKind, TTavolinDialogueEventTrigger ATrigger,
                                           const std::string& AData = std::string()) {
    auto* event = AItem->Events()->AddItem<TTavolinDialogueItemEvent>();
    event->SetIdent(AId);
    event->SetKind(AKind);
    event->SetTrigger(ATrigger);
    // Empty data adds no entry at all, rather than an entry holding an empty text.
    if (!AData.empty()) event->Data()->Add("*", AData);
    return event;
}

// The null test comes first because the last line calls a method on the object. The ident is tried
// before the component name, so an object that had both would be logged by its ident.
inline std::string NameOf(Fw::TObject* AObject) {
    if (AObject == nullptr) return "nil";
    if (auto* item = dynamic_cast<TTavolinDialogueCustomItem*>(AObject)) return item->Ident();
    if (auto* component = dynamic_cast<Fw::TComponent*>(AObject)) return component->Name();
    return std::string(AObject->ClassName());
}

inline std::string NamesOf(const TTavolinDialogueItemList& AItems) {
    std::string out = "[";
    // The comma goes before every entry but the first: a1 and a2 give "[a1,a2]", and an empty list
    // gives "[]". Entries must not be null.
    for (std::size_t i = 0; i < AItems.size(); ++i) out += (i ? "," : "") + AItems[i]->Ident();
    return out + "]";
}

// Every event of a system as a line; with WithTime each line starts with the
// clock's milliseconds ("2000: ...").
class TRecorder : public Fw::TObject {
public:
    // The handlers are bound to this object's address, so the recorder must stay alive as long as
    // the system can still raise events. Assigning them replaces what was set before: attach the
    // recorder first if a test needs a handler of its own for one of these events.
    explicit TRecorder(TTavolinDialogueSystem* ASystem) {
        ASystem->OnBeginDialogueItemEvent = TTavolinDialogueBeginEventEvent::Bind<&TRecorder::BeginEvent>(this);
        ASystem->OnEndDialogueItemEvent = TTavolinDialogueEndEventEvent::Bind<&TRecorder::EndEvent>(this);
        ASystem->OnBeginDialogueItem = TTavolinDialogueBeginItemEvent::Bind<&TRecorder::BeginItem>(this);
        ASystem->OnEndDialogueItem = TTavolinDialogueItemNotifyEvent::Bind<&TRecorder::EndItem>(this);
        ASystem->OnStartDialogue = TTavolinDialogueStartEvent::Bind<&TRecorder::StartDialogue>(this);
        ASystem->OnStopDialogue = TTavolinDialogueNotifyEvent::Bind<&TRecorder::StopDialogue>(this);
        ASystem->OnPauseDialogue = TTavolinDialogueNotifyEvent::Bind<&TRecorder::PauseDialogue>(this);
        ASystem->OnSkippedDialogue = TTavolinDialogueSkippedEvent::Bind<&TRecorder::Skipped>(this);
        ASystem->OnSkipAvailability = TTavolinDialogueSkipAvailabilityEvent::Bind<&TRecorder::SkipAvailability>(this);
        ASystem->OnBeginItemTimeout = TTavolinDialogueItemTimeoutEvent::Bind<&TRecorder::BeginTimeout>(this);
        ASystem->OnEndItemTimeout = TTavolinDialogueItemNotifyEvent::Bind<&TRecorder::EndTimeout>(this);
    }

    std::vector<std::string> Log;
    // Read each time a line is added, so a change affects only the lines that follow.
    bool WithTime = false;
    // Called inside OnBeginDialogueItemEvent.
    std::function<void(TTavolinDialogueItemEvent*, bool&)> EventHook;
    // Called inside OnBeginDialogueItem.
    std::function<void(TTavolinDialogueItem*)> BeginItemHook;

    // The swap leaves the log empty, so each call gives just the lines since the previous one and
    // a test can check a run step by step.
    std::vector<std::string> Take() {
        std::vector<std::string> out;
        out.swap(Log);
        return out;
    }

private:
    void Add(const std::string& ALine) {
        // Integer division drops the rest: 1999999 ns is logged as "1", not "2".
        if (WithTime) Log.push_back(std::to_string(Fw::Clock().Nanoseconds() / 1000000) + ": " + ALine);
        else Log.push_back(ALine);
    }
    void BeginEvent(Fw::TObject*, TTavolinDialogueItemEvent* AEvent, Fw::TObject* AScope, bool& AHandled) {
        // The line is written before the hook runs, so "handled" shows the value the event arrived
        // with, not one the hook sets. Whatever the hook sets off is also logged after this line.
        Add("begin-event " + AEvent->Ident() + " scope=" + NameOf(AScope) + (AHandled ? " handled" : ""));
        if (EventHook) EventHook(AEvent, AHandled);
    }
    void EndEvent(Fw::TObject*, TTavolinDialogueItemEvent* AEvent, Fw::TObject* AScope) {
        Add("end-event " + AEvent->Ident() + " scope=" + NameOf(AScope));
    }
    void BeginItem(Fw::TObject*, TTavolinDialogueItem* AItem, const TTavolinDialogueItemList& AChildren) {
        Add("begin-item " + AItem->Ident() + " " + NamesOf(AChildren));
        if (BeginItemHook) BeginItemHook(AItem);
    }
    void EndItem(Fw::TObject*, TTavolinDialogueItem* AItem) { Add("end-item " + AItem->Ident()); }
    void StartDialogue(Fw::TObject*, TTavolinDialogue* ADialogue, const TTavolinDialogueItemList& AItems) {
        Add("start " + ADialogue->Ident() + " " + NamesOf(AItems));
    }
    void StopDialogue(Fw::TObject*, TTavolinDialogue* ADialogue) { Add("stop " + ADialogue->Ident()); }
    void PauseDialogue(Fw::TObject*, TTavolinDialogue* ADialogue) { Add("pause " + ADialogue->Ident()); }
    void Skipped(Fw::TObject*, TTavolinDialogue* ADialogue, TTavolinDialogueItem* AFrom, TTavolinDialogueItem* ATo) {
        // Both ends go through the null-aware helper, so a skip without a target reads "skipped
        // greeting q1 -> nil".
        Add("skipped " + ADialogue->Ident() + " " + NameOf(AFrom) + " -> " + NameOf(ATo));
    }
    void SkipAvailability(Fw::TObject*, TTavolinDialogue*, TTavolinDialogueItem* AItem, bool AAvailable) {
        Add("current " + NameOf(AItem) + (AAvailable ? " skippable" : ""));
    }
    void BeginTimeout(Fw::TObject*, TTavolinDialogueItem* AItem, std::int32_t ATime) {
        Add("begin-timeout " + AItem->Ident() + " " + std::to_string(ATime));
    }
    void EndTimeout(Fw::TObject*, TTavolinDialogueItem* AItem) { Add("end-timeout " + AItem->Ident()); }
};

// A dialogue with characters, nested items, events, texts and parameters.
inline void BuildRichDialogue(TTavolinDialogueSystem* ASystem) {
    ASystem->SetId("village");
    ASystem->SetLanguage(2);
    auto* dialogue = AddDialogue(ASystem, "greeting");
    dialogue->SetPosition({10, 20.5f});
    auto* anna = dialogue->Characters()->AddItem<TTavolinDialogueCharacter>();
    anna->SetIdent("anna");
    anna->SetName("Anna");
    anna->AddParameter("age", Fw::TValue::From(31));
    auto* question = AddItem(dialogue, "q1", TTavolinDialogueItemKind::Question, 4000);
    // Refers to the character by its ident "anna", not by its name "Anna".
    question->SetCharacter("anna");
    // The spaces at both ends are part of the text, so a comparison after loading fails if they
    // are trimmed.
    question->Text()->Add("en-us", " Hello there ");
    question->Text()->Add("de-de", "Hallo");
    question->AddParameter("mood", Fw::TValue::From(std::string("cheerful")));
    question->AddParameter("weight", Fw::TValue::From(0.5));
    question->AddParameter("loud", Fw::TValue::From(true));
    auto* event = AddEvent(question, "e1", TTavolinDialogueEventKind::Method, TTavolinDialogueEventTrigger::OnEnd, "Wave");
    event->SetOwnerEvent("owner-1");
    event->SetScope("ui");
    event->SetIterations(2);
    event->SetEnabled(false);
    event->AddParameter("property", Fw::TValue::From(std::string("Hand")));
    event->AddParameter("value", Fw::TValue::From(2));
    auto* yes = AddItem(question, "a1", TTavolinDialogueItemKind::Answer);
    yes->Text()->Add("*", "Yes");
    // Points back to the question two levels above it (q1, a1, r1, then q1 again), so code that
    // follows references as if they were children would never end.
    AddItem(yes, "r1", TTavolinDialogueItemKind::Reference)->SetReference("q1");
    auto* no = AddItem(question, "a2", TTavolinDialogueItemKind::Answer);
    no->SetDisplayName("Decline");
    no->SetEnabled(false);
    // The ident has to stay text: read as a number it would come back as 7. The same holds for the
    // "code" parameter below, a string "42" beside the integer 31 of "age".
    auto* secret = AddItem(dialogue, "007", TTavolinDialogueItemKind::Flow, 1500);
    secret->Text()->Add("en-us", "Shaken, not stirred");
    secret->AddParameter("code", Fw::TValue::From(std::string("42")));
    auto* redirect = AddEvent(secret, "e2", TTavolinDialogueEventKind::Redirect, TTavolinDialogueEventTrigger::OnTimeout, "q1");
    // -1.25 has an exact binary form but 0.1 has not, so the second coordinate comes back equal
    // only if enough digits are written.
    redirect->SetPosition({-1.25f, 0.1f});
    AddItem(dialogue, "r2", TTavolinDialogueItemKind::Reference)->SetReference("007");
}


}  // namespace DialogueTest

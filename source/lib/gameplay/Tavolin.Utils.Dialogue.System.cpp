/*
 * Runs branching dialogues and implements the component that stores them. Starting a dialogue only
 * announces its top-level items. StartItem then makes one item current and stops the previous one,
 * and the new item raises its begin event, arms its timer and runs its OnBegin events. A timeout,
 * a selected answer, a skip or a redirect event leads back into StartItem or on to Stop, so these
 * methods can nest inside each other. The system part keeps the dialogues and named variables,
 * loads and saves them through the reader and writer, and drops references to watched components
 * that are destroyed.
 */
#include "lib/gameplay/Tavolin.Utils.Dialogue.System.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>

#include "framework/core/PropertyPath.h"
#include "framework/rtl/IOUtils.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/SysUtils.h"
#include "framework/rtl/Timers.h"
#include "lib/assets/Tavolin.AssetsManager.h"
#include "lib/gameplay/Tavolin.Utils.Dialogue.Reader.h"
#include "lib/gameplay/Tavolin.Utils.Dialogue.Writer.h"

namespace Tavolin {

namespace {

// The text of any exception, for the log lines of failed events.
std::string MessageOf(const std::exception& AError) {
    // Framework exceptions carry their text in Message(); what() serves the other standard ones.
    if (auto* e = dynamic_cast<const Fw::Exception*>(&AError)) return e->Message();
    return AError.what();
}

// Counts one level of StartItem for the life of the scope.
struct TDepthScope {
    // Counting in the constructor and destructor keeps the depth right when StartItem leaves by
    // return or by exception.
    explicit TDepthScope(int& ADepth) : Depth(ADepth) { ++Depth; }
    ~TDepthScope() { --Depth; }
    int& Depth;
};

// Visits every dialogue, character, item and event of a system.
template <typename F>
void ForEachItem(TTavolinDialogueItemCollection* AItems, F& AVisit) {
    // Parents come before children: an item, then its events, then its child items by recursion.
    // AVisit is passed by reference, so one visitor object serves the whole tree.
    for (int i = 0; i < AItems->Count(); ++i) {
        TTavolinDialogueItem* item = AItems->Items(i);
        AVisit(item);
        for (int e = 0; e < item->Events()->Count(); ++e) AVisit(item->Events()->Items(e));
        ForEachItem(item->Items(), AVisit);
    }
}

// AVisit receives dialogues, characters, items and events, so its parameter must accept all four;
// the callers here take their common base TTavolinDialogueCustomItem. The walk has no early exit.
template <typename F>
void ForEachObject(const TTavolinDialogueCollection* ADialogues, F AVisit) {
    for (int d = 0; d < ADialogues->Count(); ++d) {
        TTavolinDialogue* dialogue = ADialogues->Items(d);
        AVisit(dialogue);
        for (int c = 0; c < dialogue->Characters()->Count(); ++c) AVisit(dialogue->Characters()->Items(c));
        ForEachItem(dialogue->Items(), AVisit);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Dialogue runtime
//
// The system's events run with the system held (Fw::RaiseHeld): a handler
// may free it, or what it lies under, and its dialogues go with it. A call
// stops at the first event after which it went, and one that reads the
// dialogue after a call that runs handlers holds the system throughout.

using TSystemHold = Fw::TComponent::THold;

// Raises OnStartDialogue with the available top-level items but starts none of them; the handler
// or the application picks one with StartItem. An empty dialogue stays unstarted and raises
// nothing.
void TTavolinDialogue::Start() {
    FStarted = false;
    FPaused = false;
    if (Items()->Count() == 0) return;
    FStarted = true;
    if (TTavolinDialogueSystem* system = DialogueSystem())
        Fw::RaiseHeld(system, system->OnStartDialogue, system, this, GetAvailableItems());
}

// Ends every item at every level, then reports the stop once and resets the running state.
void TTavolinDialogue::Stop() {
    const TSystemHold hold(DialogueSystem());
    for (int i = 0; i < Items()->Count(); ++i) {
        Items()->Items(i)->Stop(true);
        if (hold.Gone()) return;
    }
    // Stopping a started Flow item without children calls this method again from inside the loop
    // above. That inner call raises OnStopDialogue and clears FStarted, so the outer call finds it
    // false and does not report a second time.
    if (FStarted)
        if (TTavolinDialogueSystem* system = DialogueSystem())
            if (!Fw::RaiseHeld(system, system->OnStopDialogue, system, this)) return;
    FStarted = false;
    FPaused = false;
    // Without this reset, starting the same item in the next run would return early in StartItem
    // as already current.
    FCurrentItem = nullptr;
}

// Works as a toggle: the first call halts the running timers, the next one resumes them. Only
// pausing raises OnPauseDialogue.
void TTavolinDialogue::Pause() {
    if (!FStarted) return;
    if (!FPaused) {
        FPaused = true;
        FPausedItems.clear();
        if (TTavolinDialogueItem* current = FCurrentItem) {
            // The answers offered by a question can have timeouts of their own, so their timers
            // halt together with the question's.
            if (current->Kind() == TTavolinDialogueItemKind::Question) {
                for (TTavolinDialogueItem* answer : current->GetAvailableItems()) {
                    Fw::TTimer* timer = answer->ExecTimer();
                    if (timer != nullptr && timer->Enabled()) {
                        timer->SetEnabled(false);
                        // Only timers found running are remembered, so resuming does not switch on
                        // one that was already idle before the pause.
                        FPausedItems.push_back(answer);
                    }
                }
            }
            Fw::TTimer* timer = current->ExecTimer();
            if (timer != nullptr && timer->Enabled()) {
                timer->SetEnabled(false);
                FPausedItems.push_back(current);
            }
        }
        if (TTavolinDialogueSystem* system = DialogueSystem())
            Fw::RaiseHeld(system, system->OnPauseDialogue, system, this);
    } else {
        TTavolinDialogueItemList items;
        // Swapping leaves FPausedItems empty before the first timer is enabled again.
        items.swap(FPausedItems);
        for (TTavolinDialogueItem* item : items)
            if (Fw::TTimer* timer = item->ExecTimer()) timer->SetEnabled(true);
        FPaused = false;
    }
}

// Leaves the current Flow item by following first available children. With Flow A, Flow B and
// Question Q in a chain and A current, Skip(true) starts B, while Skip(false) passes over B and
// starts Q. Without Q, Skip(false) finds no child after B and stops the dialogue. Items passed
// over are not started, so neither their events nor their timers run.
void TTavolinDialogue::Skip(bool ASingleSkip) {
    if (!FStarted || FCurrentItem == nullptr || FCurrentItem->Kind() != TTavolinDialogueItemKind::Flow) return;
    const TSystemHold hold(DialogueSystem());
    TTavolinDialogueItem* from = FCurrentItem;
    TTavolinDialogueItem* walk = from;
    while (true) {
        const TTavolinDialogueItemList children = walk->GetAvailableItems();
        if (children.empty()) {
            Stop();
            break;
        }
        TTavolinDialogueItem* first = children.front();
        // A Reference also ends the walk, and StartItem then resolves it to its target.
        if (ASingleSkip || first->Kind() != TTavolinDialogueItemKind::Flow) {
            StartItem(first);
            break;
        }
        walk = first;
    }
    if (hold.Gone()) return;
    // FCurrentItem is read after the move: it is null when the walk ended in Stop, and otherwise
    // the item reached, which a redirect may have made a different one from the child started
    // above.
    if (TTavolinDialogueSystem* system = DialogueSystem())
        Fw::RaiseHeld(system, system->OnSkippedDialogue, system, this, from, FCurrentItem);
}

// Moves the dialogue to AItem or, for a Reference, to the item it names. Throws on null, on an
// item of another dialogue, on an unknown reference and on too deep nesting, each time before the
// current item is touched.
void TTavolinDialogue::StartItem(TTavolinDialogueItem* AItem) {
    if (AItem == nullptr) throw Fw::Exception("invalid dialogue item - empty");
    if (AItem->Dialogue() != this) throw Fw::Exception("invalid dialogue item - not belonging to this dialogue");
    // Opened first: the depth is counted down after the handlers ran.
    const TSystemHold hold(DialogueSystem());
    TDepthScope depth(FStartItemDepth);
    // Redirect events call StartItem from within an item's Start. Two items whose OnBegin events
    // redirect to each other would recurse without end; the counter, already raised for this call,
    // turns that into an exception.
    if (FStartItemDepth > TTavolinDialogueItem::MaxStartItemDepth)
        throw Fw::Exception(Fw::Format("invalid dialogue item - redirection deeper than %d levels",
                                       TTavolinDialogueItem::MaxStartItemDepth));
    TTavolinDialogueItem* item = AItem;
    if (item->Kind() == TTavolinDialogueItemKind::Reference) {
        item = FindItem(AItem->Reference());
        if (item == nullptr) throw Fw::Exception("invalid dialogue item - reference not found");
    }
    // Starting the current item again changes nothing and raises no event. The test comes after
    // the reference is resolved, so a reference to the current item is caught too.
    if (item == FCurrentItem) return;
    if (FStarted && FCurrentItem != nullptr) {
        TTavolinDialogueItem* previous = FCurrentItem;
        previous->Stop(false);
        if (hold.Gone()) return;
        FCurrentItem = nullptr;
    }
    // Set before Start, so handlers and events run by the new item already see it as current.
    FCurrentItem = item;
    item->Start();
    if (hold.Gone()) return;
    // Reads FCurrentItem instead of item, because a redirect during Start may have moved the
    // dialogue on. Skipping is offered for Flow items only, which matches the condition at the top
    // of Skip.
    if (TTavolinDialogueSystem* system = DialogueSystem())
        Fw::RaiseHeld(system, system->OnSkipAvailability, system, this, FCurrentItem,
                      FCurrentItem != nullptr && FCurrentItem->Kind() == TTavolinDialogueItemKind::Flow);
}

// Ends the answers offered beside the chosen one, and the chosen one too, then follows its first
// available child. An answer that leads nowhere ends the dialogue. Null and other kinds of item
// are ignored.
void TTavolinDialogue::SelectItem(TTavolinDialogueItem* AItem) {
    if (AItem == nullptr || AItem->Kind() != TTavolinDialogueItemKind::Answer) return;
    const TSystemHold hold(DialogueSystem());
    // The cast gives null when the parent is not itself an item; then there are no sibling answers
    // to stop.
    if (auto* parent = dynamic_cast<TTavolinDialogueItem*>(AItem->Parent()))
        parent->StopItems(TTavolinDialogueItemKind::Answer);
    if (hold.Gone()) return;
    const TTavolinDialogueItemList children = AItem->GetAvailableItems();
    if (!children.empty()) {
        StartItem(children.front());
    } else if (TTavolinDialogue* dialogue = AItem->Dialogue()) {
        dialogue->Stop();
    }
}

// ---------------------------------------------------------------------------
// Item runtime

void TTavolinDialogueItem::Start() {
    // A started item ignores further calls until Stop clears the flag.
    if (FStarted) return;
    FStarted = true;
    TTavolinDialogue* dialogue = Dialogue();
    // Covers an item started directly and not through StartItem, which sets the current item
    // itself.
    if (dialogue != nullptr && dialogue->FCurrentItem == nullptr) dialogue->FCurrentItem = this;
    TTavolinDialogueSystem* system = DialogueSystem();
    if (system != nullptr && !Fw::RaiseHeld(system, system->OnBeginDialogueItem, system, this, GetAvailableItems()))
        return;
    if (FExecTimer) {
        FExecTimer->SetEnabled(false);
        // The display time is in milliseconds, and zero or less means no timeout: the timer stays
        // off and OnBeginItemTimeout is not raised.
        if (FDisplayTime > 0) {
            FExecTimer->SetInterval(static_cast<std::uint32_t>(FDisplayTime));
            FExecTimer->OnTimer = [this](Fw::TTimer*) { DoTimeout(); };
            FExecTimer->SetEnabled(true);
            if (system != nullptr && !Fw::RaiseHeld(system, system->OnBeginItemTimeout, system, this, FDisplayTime))
                return;
        }
    }
    // Runs after the timer is armed, because a Redirect among these events can stop this item, and
    // that Stop must find the timer to switch it off. In the other order, an item already left
    // could still time out.
    RunEvents(TTavolinDialogueEventTrigger::OnBegin);
}

void TTavolinDialogueItem::DoTimeout() {
    // Makes the timeout fire once per start; the next Start arms the timer again.
    if (FExecTimer) FExecTimer->SetEnabled(false);
    const TSystemHold hold(DialogueSystem());
    if (TTavolinDialogueSystem* system = DialogueSystem())
        if (!Fw::RaiseHeld(system, system->OnEndItemTimeout, system, this)) return;
    RunEvents(TTavolinDialogueEventTrigger::OnTimeout);
    if (hold.Gone()) return;
    // The item's kind decides what follows a timeout. An Answer only runs its OnTimeout events.
    switch (FKind) {
        case TTavolinDialogueItemKind::Question: Stop(false); break;
        case TTavolinDialogueItemKind::Flow: {
            const TTavolinDialogueItemList children = GetAvailableItems();
            if (!children.empty())
                if (TTavolinDialogue* dialogue = Dialogue()) dialogue->StartItem(children.front());
            if (hold.Gone()) return;
            // When a child was started, StartItem has normally stopped this item already, and the
            // call returns early on FStarted. When none was available, this call is the one that
            // ends the item.
            Stop(false);
            break;
        }
        case TTavolinDialogueItemKind::Reference:
            if (TTavolinDialogue* dialogue = Dialogue())
                if (TTavolinDialogueItem* target = dialogue->FindItem(FReference)) dialogue->StartItem(target);
            break;
        default: break;
    }
}

// Ends the item in a fixed order: child items when ADeep is set, the timer, OnEnd events, end
// notices of the events, OnEndDialogueItem, and last the dialogue if this was its final step. The
// timer is switched off even if the item was not started.
void TTavolinDialogueItem::Stop(bool ADeep) {
    const TSystemHold hold(DialogueSystem());
    if (ADeep)
        for (int i = 0; i < Items()->Count(); ++i) {
            Items()->Items(i)->Stop(true);
            if (hold.Gone()) return;
        }
    if (FExecTimer) FExecTimer->SetEnabled(false);
    if (!FStarted) return;
    // Cleared before any handler runs, so a nested Stop on this item returns early and does not
    // run the OnEnd events twice.
    FStarted = false;
    RunEvents(TTavolinDialogueEventTrigger::OnEnd);
    if (hold.Gone()) return;
    StopEvents();
    if (hold.Gone()) return;
    if (TTavolinDialogueSystem* system = DialogueSystem())
        if (!Fw::RaiseHeld(system, system->OnEndDialogueItem, system, this)) return;
    // A Flow item without children is the end of its branch, so stopping it stops the dialogue.
    // The count includes children that are not available at the moment.
    if (FKind == TTavolinDialogueItemKind::Flow && Items()->Count() == 0)
        if (TTavolinDialogue* dialogue = Dialogue()) dialogue->Stop();
}

void TTavolinDialogueItem::StopItems(TTavolinDialogueItemKind AKind) {
    const TSystemHold hold(DialogueSystem());
    for (TTavolinDialogueItem* child : GetAvailableItems()) {
        if (child->Kind() == AKind) child->Stop(false);
        if (hold.Gone()) return;
    }
}

// Raises the end notice for every enabled event, whichever trigger it has, and passes no scope
// object.
void TTavolinDialogueItem::StopEvents() {
    TTavolinDialogueSystem* system = DialogueSystem();
    if (system == nullptr) return;
    for (int i = 0; i < FEvents->Count(); ++i) {
        TTavolinDialogueItemEvent* event = FEvents->Items(i);
        if (event->Enabled() && !Fw::RaiseHeld(system, system->OnEndDialogueItemEvent, system, event, nullptr))
            return;
    }
}

void TTavolinDialogueItem::RunEvents(TTavolinDialogueEventTrigger ATrigger) {
    const TSystemHold hold(DialogueSystem());
    for (TTavolinDialogueItemEvent* event : GetAvailableEvents(ATrigger)) {
        // Enabled is read when the event's turn comes, so an earlier event or handler can still
        // switch off a later one.
        if (event->Enabled()) event->Execute();
        if (hold.Gone()) return;
    }
}

// ---------------------------------------------------------------------------
// Item events

Fw::TObject* TTavolinDialogueItemEvent::ResolveScope() const {
    // Resolves the scope in fixed order: the event itself, the item's interface element, an item
    // of the dialogue, then a system variable. With both an item and a variable found under
    // "door", the item wins. "ui" has no fallback and gives null when the item has no element.
    if (FScope.empty() || Fw::SameText(FScope, "self")) return const_cast<TTavolinDialogueItemEvent*>(this);
    TTavolinDialogueItem* item = DialogueItem();
    if (Fw::SameText(FScope, "ui")) return item ? item->UIElement() : nullptr;
    if (TTavolinDialogue* dialogue = item ? item->Dialogue() : nullptr)
        if (TTavolinDialogueItem* found = dialogue->FindItem(FScope)) return found;
    TTavolinDialogueSystem* system = DialogueSystem();
    return system ? system->GetVariable(FScope) : nullptr;
}

// Offers the event to the application first, then performs the built-in action for its kind unless
// the handler or the iteration count holds it back.
void TTavolinDialogueItemEvent::Execute() {
    if (!Enabled()) return;
    Fw::TObject* scope = ResolveScope();
    bool handled = false;
    if (TTavolinDialogueSystem* system = DialogueSystem())
        if (!Fw::RaiseHeld(system, system->OnBeginDialogueItemEvent, system, this, scope, handled)) return;
    // A positive FIterations delays the action. With 3, the first two calls only count, and the
    // third and later ones act. The handler above is called each time regardless. The counter
    // stops at INT32_MAX, since going past it would overflow.
    if (FIterations > 0) {
        if (FIterationCount < INT32_MAX) ++FIterationCount;
        if (FIterationCount < FIterations) handled = true;
    }
    if (handled) return;

    TTavolinDialogueItem* item = DialogueItem();
    switch (FKind) {
        case TTavolinDialogueEventKind::Method: {
            if (item == nullptr || scope == nullptr) return;
            const std::string name = GetCurrentData();
            if (name.empty() || !Parameters()->ContainsKey("property") || !Parameters()->ContainsKey("value")) return;
            const Fw::TMethodInfo* method = scope->ClassType()->FindMethod(name);
            if (method == nullptr) return;
            std::vector<Fw::TValue> args;
            // Every parameter value becomes an argument, in the collection's own order, including
            // the required "property" and "value".
            for (const auto& pair : *Parameters()) args.push_back(pair.Value);
            try {
                method->Invoke(scope, args);
            } catch (const std::exception& e) {
                // A failing call is logged and goes no further, so the dialogue continues.
                Fw::Log::d("failure in event.execute(method) on calling method: \"" + name + "\" - " + MessageOf(e));
            }
            break;
        }
        case TTavolinDialogueEventKind::ObjProperty: {
            if (item == nullptr || scope == nullptr || Parameters()->IsEmpty()) return;
            // Only the first parameter counts: its key is the property path on the scope object
            // and its value the new value. Both are copied, so they stay usable if the setter
            // changes the parameters.
            const auto& first = *Parameters()->begin();
            const std::string name = first.Key;
            const Fw::TValue value = first.Value;
            try {
                Fw::TPropertyPath path;
                if (!Fw::FindPropertyPath(scope, name, path)) return;
                path.SetConvertedValue(value);
            } catch (const std::exception& e) {
                Fw::Log::d("failure in event.execute(method) on setting property: \"" + name + "\" - " + MessageOf(e));
            }
            break;
        }
        case TTavolinDialogueEventKind::Redirect: {
            TTavolinDialogue* dialogue = item ? item->Dialogue() : nullptr;
            if (dialogue == nullptr) return;
            // An unknown target is ignored. Unlike the two cases above, exceptions pass through
            // here, so the nesting limit in StartItem reaches the caller.
            if (TTavolinDialogueItem* target = dialogue->FindItem(GetCurrentData())) dialogue->StartItem(target);
            break;
        }
        default: break;
    }
}

// ---------------------------------------------------------------------------
// TTavolinDialogueSystem

TTavolinDialogueSystem::TTavolinDialogueSystem(Fw::TComponent* AOwner)
    : Fw::TComponent(AOwner),
      FId("TTavolinDialogueSystem_" + std::to_string(Fw::Random(10000))),
      FDialogues(new TTavolinDialogueCollection(this)),
      FVariables(std::make_unique<TTavolinDialogueVariables>()) {}

TTavolinDialogueSystem::~TTavolinDialogueSystem() = default;

// Empties the collections while all members still exist; the base class takes its turn afterwards.
void TTavolinDialogueSystem::BeforeDestruction() {
    FVariables->Clear();
    if (FDialogues) FDialogues->Clear();
    Fw::TComponent::BeforeDestruction();
}

std::string TTavolinDialogueSystem::LanguageName() const { return LanguageIdToCode(FLanguage); }

void TTavolinDialogueSystem::SetDialogues(TTavolinDialogueCollection* AValue) {
    // Assigning the own collection must stop here, or Clear would destroy the dialogues before
    // they could be cloned. Null simply empties the system.
    if (AValue == FDialogues.get()) return;
    FDialogues->Clear();
    if (AValue == nullptr) return;
    for (int i = 0; i < AValue->Count(); ++i) AValue->Items(i)->Clone(FDialogues.get());
}

void TTavolinDialogueSystem::SetVariables(const TTavolinDialogueVariables* AValue) {
    FVariables->Assign(AValue);
    // Assign brings in the objects without watching them, so each is registered here, as
    // AddVariable does for a single one.
    for (const auto& pair : *FVariables) WatchObject(pair.Value);
}

void TTavolinDialogueSystem::AddVariable(const std::string& AName, Fw::TObject* AObject) {
    FVariables->AddOrSetValue(AName, AObject);
    WatchObject(AObject);
}

// The object stays watched, as another variable or an item's interface element may still hold it.
void TTavolinDialogueSystem::RemoveVariable(const std::string& AName) { FVariables->Remove(AName); }

Fw::TObject* TTavolinDialogueSystem::GetVariable(const std::string& AName) const {
    // A missing name and a name stored with null both give null.
    Fw::TObject* const* found = FVariables->Find(AName);
    return found ? *found : nullptr;
}

void TTavolinDialogueSystem::LoadFromStream(Fw::TStream* AStream) {
    TTavolinDialogueReader reader;
    reader.AddFromStream(AStream, this);
}

void TTavolinDialogueSystem::LoadFromFile(const std::string& AFileName) {
    Fw::TFileStream stream(AFileName, Fw::fmOpenRead);
    stream.SetPosition(0);
    LoadFromStream(&stream);
}

void TTavolinDialogueSystem::SaveToStream(Fw::TStream* AStream) {
    TTavolinDialogueWriter writer;
    writer.SaveToStream(this, AStream);
}

void TTavolinDialogueSystem::SaveToFile(const std::string& AFileName) {
    // The whole document first: a system that cannot be stored touches no
    // file. The file is then replaced whole or, when that fails, kept.
    Fw::TMemoryStream text;
    SaveToStream(&text);
    Fw::TAtomicFileStream file(Fw::TPath::ToNativePath(AFileName));
    text.SaveToStream(file);
    file.Commit();
}

void TTavolinDialogueSystem::ClearVariables() { FVariables->Clear(); }

void TTavolinDialogueSystem::ClearDialogues() { FDialogues->Clear(); }

// Language and the event handlers keep their values.
void TTavolinDialogueSystem::ClearAll() {
    ClearVariables();
    ClearDialogues();
    FId.clear();
}

void TTavolinDialogueSystem::UnrefCharacter(TTavolinDialogueCharacter* ACharacter) {
    for (int i = 0; i < FDialogues->Count(); ++i) FDialogues->Items(i)->UnrefCharacter(ACharacter);
}

TTavolinDialogueSystem* TTavolinDialogueSystem::Clone(Fw::TComponent* AOwner) {
    auto* copy = Fw::Create<TTavolinDialogueSystem>(AOwner);
    try {
        copy->Assign(this);
    } catch (...) {
        // A half-filled copy is freed before the exception travels on, so the caller has nothing
        // to clean up.
        copy->Free();
        throw;
    }
    return copy;
}

TTavolinDialogue* TTavolinDialogueSystem::FindDialogue(const std::string& AId) const {
    for (int i = 0; i < FDialogues->Count(); ++i)
        if (FDialogues->Items(i)->Ident() == AId) return FDialogues->Items(i);
    return nullptr;
}

bool TTavolinDialogueSystem::IdentInUse(const std::string& AId, const TTavolinDialogueCustomItem* AExcept) const {
    bool found = false;
    // The flag is captured by reference, so it is set even though ForEachObject works on its own
    // copy of the visitor. AExcept lets an object test an id without meeting itself.
    ForEachObject(FDialogues.get(), [&](TTavolinDialogueCustomItem* AItem) {
        if (AItem != AExcept && AItem->Ident() == AId) found = true;
    });
    return found;
}

void TTavolinDialogueSystem::WatchObject(Fw::TObject* AObject) {
    // Null and objects that are not components fail the cast and are not watched. The system does
    // not watch itself, and a component held in several places is listed once.
    auto* component = dynamic_cast<Fw::TComponent*>(AObject);
    if (component != nullptr && component != this && !FWatched.Contains(component)) FWatched.Add(component);
}

void TTavolinDialogueSystem::WatchedWent(Fw::TComponent* AComponent) {
    Fw::TObject* gone = AComponent;
    // Several variables may hold the same object. Their names are collected first, because
    // removing entries during the loop would disturb the iteration over FVariables.
    std::vector<std::string> names;
    for (const auto& pair : *FVariables)
        if (pair.Value == gone) names.push_back(pair.Key);
    for (const std::string& name : names) FVariables->Remove(name);
    if (FDialogues)
        ForEachObject(FDialogues.get(), [gone](TTavolinDialogueCustomItem* AItem) {
            if (AItem->FUIElement == gone) AItem->FUIElement = nullptr;
        });
}

// Adds clones of the dialogues to what the target already holds; nothing there is cleared first.
// Clone relies on this with a new, empty system. Another target type is left to the base class.
void TTavolinDialogueSystem::AssignTo(Fw::TPersistent* ADest) {
    auto* dest = dynamic_cast<TTavolinDialogueSystem*>(ADest);
    if (dest == nullptr) {
        Fw::TComponent::AssignTo(ADest);
        return;
    }
    dest->FId = FId;
    dest->FLanguage = FLanguage;
    for (int i = 0; i < FDialogues->Count(); ++i) FDialogues->Items(i)->Clone(dest->FDialogues.get());
    for (const auto& pair : *FVariables) {
        dest->FVariables->Add(pair.Key, pair.Value);
        // The variable objects are shared, not cloned, so the target watches them itself and drops
        // its own entries when one is destroyed.
        dest->WatchObject(pair.Value);
    }
    // The target reports to the same handlers, which can tell the systems apart by the sender.
    dest->OnBeginDialogueItemEvent = OnBeginDialogueItemEvent;
    dest->OnEndDialogueItemEvent = OnEndDialogueItemEvent;
    dest->OnBeginDialogueItem = OnBeginDialogueItem;
    dest->OnEndDialogueItem = OnEndDialogueItem;
    dest->OnStartDialogue = OnStartDialogue;
    dest->OnStopDialogue = OnStopDialogue;
    dest->OnPauseDialogue = OnPauseDialogue;
    dest->OnSkippedDialogue = OnSkippedDialogue;
    dest->OnSkipAvailability = OnSkipAvailability;
    dest->OnBeginItemTimeout = OnBeginItemTimeout;
    dest->OnEndItemTimeout = OnEndItemTimeout;
}

void TTavolinDialogueSystem::RegisterClass() {
    // LanguageName has no setter because it is worked out from Language on each read. Dialogues is
    // written through SetDialogues, so assigning the property clones the given dialogues.
    Fw::TClassBuilder<TTavolinDialogueSystem>("Tavolin.Utils.Dialogue.System")
        .Property("Id", &TTavolinDialogueSystem::FId)
        .Property("Language", &TTavolinDialogueSystem::FLanguage).Default(0)
        .Property("LanguageName", &TTavolinDialogueSystem::LanguageName).Public()
        .Property("Dialogues", &TTavolinDialogueSystem::Dialogues, &TTavolinDialogueSystem::SetDialogues)
        .Event("OnBeginDialogueItemEvent", &TTavolinDialogueSystem::OnBeginDialogueItemEvent)
        .Event("OnEndDialogueItemEvent", &TTavolinDialogueSystem::OnEndDialogueItemEvent)
        .Event("OnBeginDialogueItem", &TTavolinDialogueSystem::OnBeginDialogueItem)
        .Event("OnEndDialogueItem", &TTavolinDialogueSystem::OnEndDialogueItem)
        .Event("OnStartDialogue", &TTavolinDialogueSystem::OnStartDialogue)
        .Event("OnStopDialogue", &TTavolinDialogueSystem::OnStopDialogue)
        .Event("OnPauseDialogue", &TTavolinDialogueSystem::OnPauseDialogue)
        .Event("OnSkippedDialogue", &TTavolinDialogueSystem::OnSkippedDialogue)
        .Event("OnSkipAvailability", &TTavolinDialogueSystem::OnSkipAvailability)
        .Event("OnBeginItemTimeout", &TTavolinDialogueSystem::OnBeginItemTimeout)
        .Event("OnEndItemTimeout", &TTavolinDialogueSystem::OnEndItemTimeout);
}

namespace UtilsDialogueSystem {

namespace {

// Builds a system without owner from an asset's stream. The caller receives it on success; on
// failure it is freed here and the exception continues.
TTavolinDialogueSystem* BuildFromPayload(Fw::TStream* APayload) {
    auto* system = Fw::Create<TTavolinDialogueSystem>(nullptr);
    try {
        system->LoadFromStream(APayload);
    } catch (...) {
        system->Free();
        throw;
    }
    return system;
}

Fw::TComponent* AsComponent(TTavolinDialogueSystem* ASystem) { return ASystem; }

}  // namespace

// Registers the component and lets dialogue assets build their systems.
void Initialize() {
    TTavolinDialogueSystem::RegisterClass();
    TTavolinDialogueAsset::TComponentProcs procs;
    procs.Build = &BuildFromPayload;
    procs.AsComponent = &AsComponent;
    TTavolinDialogueAsset::SetComponentProcs(procs);
}

void Finalize() {
    // Undoes Initialize in reverse order: the build functions are withdrawn before the class they
    // create is unregistered.
    TTavolinDialogueAsset::SetComponentProcs({});
    Fw::UnregisterClass(TTavolinDialogueSystem::ClassInfo());
}

}  // namespace UtilsDialogueSystem

}  // namespace Tavolin

#include "framework/core/Classes.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <typeinfo>
#include <unordered_map>

#include "framework/core/ComponentRef.h"
#include "framework/rtl/Log.h"

namespace Fw {
namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// Removes the item (the lists hold each item once). It is looked for from
// both ends at once: items mostly leave a list near one of its ends (the
// first or the last one made, the one last notified), and a long list is
// then not walked for each of them.
template <typename TList, typename T>
void EraseOne(TList& list, T* item) {
    std::size_t front = 0, back = list.size();
    while (front < back) {
        if (list[front] == item) {
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(front));
            return;
        }
        if (list[--back] == item) {
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(back));
            return;
        }
        ++front;
    }
}

// The global components in the order they were registered, null where one
// left (the gaps are closed once they are half the list), and where each
// is: registered components freed one by one in any order leave it in
// constant time each, and a component never registered (nearly all) leaves
// it without taking the lock.
struct TGlobals {
    std::recursive_mutex Lock;
    std::vector<TComponent*> Components;
    std::unordered_map<const TComponent*, std::size_t> Places;
    std::size_t Gaps = 0;
    TIsUniqueGlobalNameProc UniqueProc;
};

TGlobals& Globals() {
    static TGlobals g;
    return g;
}

thread_local std::vector<TPersistentListener*> GPersistentListeners;

std::string LowerText(std::string_view a) {
    std::string s(a);
    for (char& c : s) c = Lower(c);
    return s;
}

// Owners of fewer components search their list.
constexpr std::size_t NameIndexFrom = 32;

// Removals forwarded on this thread reach every owned component.
thread_local bool GPlainRemovalWalk = false;

// The changes made on this thread that a walk forwarding a removal reads
// anew after. GListChanges: of ownership and of the owners' hearing lists;
// the walk finds its place in the hearing list again. GPlaceChanges: of
// ownership and links made; the walk finds the links of the removed
// component with the trees it passes over again. A link dropped changes
// neither (dropping it again does nothing): each component told drops its
// own link with the removed one, and a walk telling many one after another
// finds those links once.
thread_local std::uint64_t GListChanges = 0;
thread_local std::uint64_t GPlaceChanges = 0;

// The links and components the removal walks of this thread have looked
// through for the links to drop, and the entries moved in hearing lists.
thread_local std::uint64_t GRemovalWalkWork = 0;

// The components freed while held, in the order they were freed (null where
// one was freed since), each with the serial of the last hold opened before
// it was freed: it goes as one of the holds open then closes and no hold
// covers it (not as a hold opened later closes, which would make when it
// goes depend on the holds of calls it has nothing to do with). The list is
// made when the first one waits, and let go of when the last one has gone
// (a thread's own object would cost every access to the thread's objects of
// this file a check).
struct TWaiting {
    TComponent* Component;
    std::uint64_t Serial;
};
thread_local std::vector<TWaiting>* GWaiting = nullptr;

TWaiting* WaitingEntry(const TComponent* AComponent) {
    if (GWaiting == nullptr) return nullptr;
    std::vector<TWaiting>& waiting = *GWaiting;
    for (std::size_t i = waiting.size(); i-- > 0;)
        if (waiting[i].Component == AComponent) return &waiting[i];
    return nullptr;
}
// FreeWaiting runs on this thread (a hold closing inside it leaves the
// waiting components to it).
thread_local bool GFreeingWaiting = false;

// Whether a virtual call of Notification on AComponent runs a class's own
// rather than the base's: told by the class record when the record is the
// component's own class's. A class without a record of its own (no
// FW_CLASS) counts as having its own Notification.
bool HasOwnNotification(const TComponent* AComponent) {
    const TClassInfo* info = AComponent->ClassType();
    return !info->BaseNotification() || info->Type() == nullptr || *info->Type() != typeid(*AComponent);
}

}  // namespace

struct TComponent::TNameIndex {
    std::unordered_map<std::string, TComponent*> Names;  // by lower-case name
};

// Kept in the order of the stamps. One that leaves the list from its end
// goes with the gaps before it; one that leaves it elsewhere leaves a gap
// with its stamp (listed again, it takes its gap back), and the gaps are
// closed once they are half the list: the components of an owner leave it
// in any order (a parent freeing its children first to last) in time
// linear in their number.
struct TComponent::THearingList {
    struct TEntry {
        std::uint64_t Stamp;
        TComponent* Component;  // null: a gap
    };
    std::vector<TEntry> Entries;
    std::size_t Gaps = 0;
    // The times the gaps were closed (the entries moved).
    std::uint64_t Closings = 0;

    std::size_t Count() const { return Entries.size() - Gaps; }
    // The first entry stamped AStamp or later.
    std::vector<TEntry>::iterator Find(std::uint64_t AStamp) {
        return std::lower_bound(Entries.begin(), Entries.end(), AStamp,
                                [](const TEntry& e, std::uint64_t v) { return e.Stamp < v; });
    }
    std::size_t CountBefore(std::uint64_t AStamp) const {
        return static_cast<std::size_t>(const_cast<THearingList*>(this)->Find(AStamp) - Entries.begin());
    }
};

namespace {

}  // namespace

void AddPersistentListener(TPersistentListener* AListener) {
    if (AListener != nullptr) GPersistentListeners.push_back(AListener);
}

void RemovePersistentListener(TPersistentListener* AListener) {
    auto it = std::find(GPersistentListeners.rbegin(), GPersistentListeners.rend(), AListener);
    if (it != GPersistentListeners.rend()) GPersistentListeners.erase(std::next(it).base());
}

// ---------------------------------------------------------------------------
// TPersistent

TPersistent::~TPersistent() {
    // Newest first; the list may shrink meanwhile.
    for (std::size_t i = GPersistentListeners.size(); i-- > 0;)
        if (i < GPersistentListeners.size()) GPersistentListeners[i]->PersistentFreed(this);
}

void TPersistent::Assign(TPersistent* ASource) {
    if (ASource != nullptr) {
        ASource->AssignTo(this);
        return;
    }
    AssignError(nullptr);
}

void TPersistent::AssignTo(TPersistent* ADest) { ADest->AssignError(this); }

void TPersistent::AssignError(TPersistent* ASource) {
    std::string source = ASource != nullptr ? std::string(ASource->ClassName()) : std::string("nil");
    throw EConvertError(Format("Cannot assign a %s to a %s", source, ClassName()));
}

std::string TPersistent::GetNamePath() const {
    std::string path;
    if (TPersistent* owner = GetOwner()) {
        path = owner->GetNamePath();
        if (!path.empty()) path += ".";
    }
    return path + std::string(ClassName());
}

void TPersistent::DefineProperties(TFiler&) {}

// ---------------------------------------------------------------------------
// TComponent

TComponent::TComponent(TComponent* AOwner) {
    if (AOwner != nullptr) AOwner->Join(this);
}

void TComponent::Join(TComponent* AComponent) {
    // A component being made owns nothing and has no name yet: none of the
    // checks of a move applies.
    Insert(AComponent);
    if (IsDesigning()) AComponent->SetDesigning(true);
    // Mostly nobody is told: no handler runs.
    if (FInsertListeners == (FInsertListener ? 1 : 0) && BaseNotification()) return;
    try {
        // The owner is held too: a handler may take the new component out
        // of it before it frees it.
        const THold joining(AComponent, this, THold::TKind::Joining);
        Notification(AComponent, TOperation::opInsert);
    } catch (...) {
        AComponent->AbandonConstruction();
        throw;
    }
}

void TComponent::AbandonConstruction() noexcept {
    // No destructor of the component runs: it leaves its owner (its tree is
    // told, as it was told of the insertion), the components linked with it
    // are told it goes, and what handlers made in it goes with it.
    FFreeState = TFreeState::Freeing;
    try {
        RunDestruction();
    } catch (...) {
        // The constructor's own failure is the one the caller hears of.
    }
    if (FDestroyingTree) {
        FDestroyingTree = false;
        GDestroyingTrees.fetch_sub(1, std::memory_order_relaxed);
    }
}

void TComponent::ConstructorsDone() {
    TPersistent::ConstructorsDone();
    FWhole = true;
}

void TComponent::Construct() {
    ConstructorsDone();
    std::string message;
    {
        const THold making(this);
        try {
            AfterConstruction();
        } catch (...) {
            Free();
            throw;
        }
        if (!FreedSince(making.FSerial)) return;
        // Named while it is still there: it goes as the hold closes.
        message = Format("%s was freed while it was made", ClassName());
    }
    throw EComponentError(message);
}

TComponent::~TComponent() {
    // A plain delete: run the base protocol now (derived parts are gone).
    if (FFreeState == TFreeState::Waiting)
        if (TWaiting* entry = WaitingEntry(this)) entry->Component = nullptr;
    FFreeState = TFreeState::Freeing;
    if (!FDestructionDone) RunDestruction();
    if (FDestroyingTree) GDestroyingTrees.fetch_sub(1, std::memory_order_relaxed);
    if (FRefs != nullptr) TComponentRefBase::HolderGone(this);
}

void TComponent::BeforeDestruction() {
    if (!FDestructionDone) RunDestruction();
}

inline void TComponent::LeaveOwner() {
    // An owner being destroyed lets its components go the way
    // DestroyComponents does, also those freed before by their parent
    // object: only one linked by FreeNotification is announced, so a tree
    // of n components is freed in time linear in n.
    if (FOwner->IsDestroying() && !FComponentState.Contains(TComponentStateItem::csFreeNotification))
        FOwner->Remove(this);
    else
        FOwner->RemoveComponent(this);
}

void TComponent::RunDestruction() {
    FDestructionDone = true;
    Destroying();
    UnregisterGlobalComponent(this);
    RemoveFreeNotifications();
    DestroyComponents();
    if (FOwner != nullptr) LeaveOwner();
    if (FOwner != nullptr || !FComponents.empty() || !FFreeNotifies.Empty()) LetGoOfLateArrivals();
}

void TComponent::LetGoOfLateArrivals() {
    while (FOwner != nullptr || !FComponents.empty() || !FFreeNotifies.Empty()) {
        if (FOwner != nullptr) LeaveOwner();
        DestroyComponents();
        RemoveFreeNotifications();
    }
}

// ---------------------------------------------------------------------------
// Freeing while calls hold it

namespace {

TComponent::TFreeErrorHandler& FreeErrorHandler() {
    static TComponent::TFreeErrorHandler handler;
    return handler;
}

// Whether AHeld is AFreed or lies under it: AFreed owns it or is its parent,
// or theirs in turn. The owners and the parents are followed up together; a
// tree too tangled to tell within the budget counts as under it (its free
// then waits for the holds to close, which is always safe).
bool LiesUnder(const TComponent* AHeld, const TComponent* AFreed) {
    constexpr int Room = 48;
    const TComponent* stack[Room];
    int count = 0;
    int budget = 256;
    stack[count++] = AHeld;
    while (count > 0) {
        const TComponent* c = stack[--count];
        if (c == AFreed || --budget == 0) return true;
        const TComponent* owner = c->Owner();
        const TComponent* parent = c->GetParentComponent();
        if (owner != nullptr) {
            if (count == Room) return true;
            stack[count++] = owner;
        }
        if (parent != nullptr && parent != owner) {
            if (count == Room) return true;
            stack[count++] = parent;
        }
    }
    return false;
}

// Whether AHeld is AFreed or lies under it, told exactly (for a refusal):
// every owner and parent above it is looked at once.
bool LiesUnderExactly(const TComponent* AHeld, const TComponent* AFreed) {
    std::vector<const TComponent*> up{AHeld};
    for (std::size_t i = 0; i < up.size(); ++i) {
        const TComponent* c = up[i];
        if (c == AFreed) return true;
        for (const TComponent* above : {c->Owner(), c->GetParentComponent()})
            if (above != nullptr && std::find(up.begin(), up.end(), above) == up.end()) up.push_back(above);
    }
    return false;
}

// A short name for messages: the component's name, else its class's.
std::string Describe(const TComponent* AComponent) {
    return AComponent->Name().empty() ? std::string(AComponent->ClassName()) : AComponent->Name();
}

}  // namespace

TComponent::TFreeErrorHandler TComponent::SetFreeErrorHandler(TFreeErrorHandler AHandler) {
    std::swap(FreeErrorHandler(), AHandler);
    return AHandler;
}

bool TComponent::Held() const {
    if (GWalks > 0) return true;
    for (const THold* h = GHolds; h != nullptr; h = h->FOuter) {
        if (h->FComponent != nullptr && LiesUnder(h->FComponent, this)) return true;
        if (h->FSecond != nullptr && LiesUnder(h->FSecond, this)) return true;
    }
    return false;
}

bool TComponent::FreeLater() {
    // Mostly nothing is held on the thread.
    if (FFreeState == TFreeState::Live && GHolds == nullptr) {
        FFreeState = TFreeState::Freeing;
        return false;
    }
    return FreeLaterHeld();
}

bool TComponent::FreeLaterHeld() {
    switch (FFreeState) {
        case TFreeState::Freeing: return true;  // the free running finishes it
        case TFreeState::Due: break;            // FreeWaiting frees it
        case TFreeState::Waiting: {
            if (Held()) return true;
            // Freed now (its holds closed, or a component it lies under
            // goes): it waits no more.
            if (TWaiting* entry = WaitingEntry(this)) entry->Component = nullptr;
            break;
        }
        case TFreeState::Live:
            if (GJoins > 0) RefuseWhileMade();
            if (GHolds != nullptr && Held()) {
                FFreeState = TFreeState::Waiting;
                if (GWaiting == nullptr) GWaiting = new std::vector<TWaiting>;
                GWaiting->push_back({this, GHoldSerial});
                GAnyWaiting = true;
                // Withdrawing reads it after the handlers it reaches, which
                // may take away what held it.
                const THold withdrawing(this);
                Withdraw();
                return true;
            }
            break;
    }
    FFreeState = TFreeState::Freeing;
    return false;
}

void TComponent::RefuseWhileMade() const {
    for (const THold* h = GHolds; h != nullptr; h = h->FOuter) {
        if (h->FKind != THold::TKind::Joining) continue;
        const TComponent* made = h->FComponent;
        if (made == this)
            throw EComponentError("A component cannot be freed while it is being made");
        if (LiesUnderExactly(made, this))
            throw EComponentError(Format("%s cannot be freed while a component is being made in it", Describe(this)));
        // It would go with an owner of it moving into this one.
        for (const THold* m = GHolds; m != nullptr; m = m->FOuter)
            if (m->FKind == THold::TKind::Moving && m->FSecond == this && LiesUnderExactly(made, m->FComponent))
                throw EComponentError(
                    Format("%s cannot be freed while a component is being made in one moving into it", Describe(this)));
    }
}

bool TComponent::FreedSince(std::uint64_t ASerial) const {
    if (Freed()) return true;
    if (GWaiting == nullptr) return false;
    for (const TWaiting& waiting : *GWaiting)
        if (waiting.Component != nullptr && waiting.Serial >= ASerial && LiesUnderExactly(this, waiting.Component))
            return true;
    return false;
}

void TComponent::Withdraw() {
    Destroying();
    UnregisterGlobalComponent(this);
    RemoveFreeNotifications();
    if (FOwner != nullptr) LeaveOwner();
}

void TComponent::FreeWaiting(std::uint64_t AClosed) {
    if (GFreeingWaiting || GWalks > 0 || GWaiting == nullptr) return;
    GFreeingWaiting = true;
    // In the order they were freed (as they would have gone at once), pass
    // after pass while one goes: a free may free or withdraw others, and
    // closes holds of its own.
    for (bool freed = true; freed;) {
        freed = false;
        for (std::size_t i = 0; i < GWaiting->size(); ++i) {
            const TWaiting waiting = (*GWaiting)[i];
            TComponent* c = waiting.Component;
            if (c == nullptr || waiting.Serial < AClosed || c->Held()) continue;
            freed = true;
            (*GWaiting)[i].Component = nullptr;
            c->FFreeState = TFreeState::Due;
            try {
                c->Free();
            } catch (...) {
                try {
                    if (const TFreeErrorHandler& handler = FreeErrorHandler())
                        handler();
                    else
                        throw;
                } catch (const std::exception& e) {
                    Log::d(std::string("<ERROR> ") + e.what());
                } catch (...) {
                    Log::d("<ERROR> unknown exception");
                }
            }
        }
        std::erase_if(*GWaiting, [](const TWaiting& AWaiting) { return AWaiting.Component == nullptr; });
    }
    GAnyWaiting = !GWaiting->empty();
    if (!GAnyWaiting) {
        delete GWaiting;
        GWaiting = nullptr;
    }
    GFreeingWaiting = false;
}

TComponent* TComponent::Components(int AIndex) const {
    if (AIndex < 0 || AIndex >= ComponentCount())
        throw EListError(Format("List index out of bounds (%d)", AIndex));
    return FComponents[static_cast<std::size_t>(AIndex)];
}

int TComponent::ComponentIndex() const {
    if (FOwner == nullptr) return -1;
    return static_cast<int>(FOwner->FComponents.IndexOf(const_cast<TComponent*>(this)));
}

TComponent* TComponent::FindComponent(std::string_view AName) const {
    if (AName.empty()) return nullptr;
    if (FComponents.size() >= NameIndexFrom && !IsDestroying() && (FNameIndex != nullptr || BuildNameIndex())) {
        auto it = FNameIndex->Names.find(LowerText(AName));
        return it == FNameIndex->Names.end() ? nullptr : it->second;
    }
    for (TComponent* c : FComponents)
        if (EqualsText(c->FName, AName)) return c;
    return nullptr;
}

bool TComponent::BuildNameIndex() const {
    auto index = std::make_unique<TNameIndex>();
    for (TComponent* c : FComponents)
        if (!c->FName.empty() && !index->Names.emplace(LowerText(c->FName), c).second) return false;
    FNameIndex = std::move(index);
    return true;
}

void TComponent::IndexName(TComponent* AComponent) {
    if (FNameIndex == nullptr || AComponent->FName.empty()) return;
    if (!FNameIndex->Names.emplace(LowerText(AComponent->FName), AComponent).second) FNameIndex.reset();
}

void TComponent::UnindexName(TComponent* AComponent) {
    if (FNameIndex == nullptr || AComponent->FName.empty()) return;
    auto it = FNameIndex->Names.find(LowerText(AComponent->FName));
    if (it != FNameIndex->Names.end() && it->second == AComponent)
        FNameIndex->Names.erase(it);
    else
        FNameIndex.reset();
}

void TComponent::ChangeName(const std::string& ANewName) {
    if (FOwner != nullptr) FOwner->UnindexName(this);
    FName = ANewName;
    if (FOwner != nullptr) FOwner->IndexName(this);
}

void TComponent::InsertComponent(TComponent* AComponent) {
    // One freed while held (withdrawn, waiting for its holds) joins nothing.
    if (AComponent == nullptr || AComponent->FFreeState == TFreeState::Waiting) return;
    const auto mayJoin = [this, AComponent] {
        for (TComponent* o = this; o != nullptr; o = o->FOwner)
            if (o == AComponent) throw EComponentError("A component cannot own itself");
        if (AComponent->FOwner == this) return false;
        if (!AComponent->FName.empty() && FindComponent(AComponent->FName) != nullptr)
            throw EComponentError(Format("A component named %s already exists", AComponent->FName));
        return true;
    };
    if (!mayJoin()) return;
    if (AComponent->FOwner != nullptr) {
        // The handlers told that it leaves may free either: a free waits
        // for the move. It is checked again once it has left its owner: they
        // may have placed it, or this component, anew meanwhile (it is then
        // left without an owner when it cannot join this one).
        const THold moving(AComponent, this, THold::TKind::Moving);
        while (AComponent->FOwner != nullptr) {
            AComponent->FOwner->RemoveComponent(AComponent);
            if (AComponent->FFreeState == TFreeState::Waiting || !mayJoin()) return;
        }
        Insert(AComponent);
        if (IsDesigning()) AComponent->SetDesigning(true);
        Notification(AComponent, TOperation::opInsert);
        return;
    }
    Insert(AComponent);
    if (IsDesigning()) AComponent->SetDesigning(true);
    if (BaseNotification()) {
        // The forwarding holds what it tells and reads.
        if (FInsertListeners != (FInsertListener ? 1 : 0)) ForwardInsertion(AComponent);
        return;
    }
    const THold self(this);
    Notification(AComponent, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
    if (AComponent == nullptr || AComponent->FOwner != this) return;
    // Mostly no component of this tree hears (each keeps the base's
    // Notification): telling it drops links and runs no handler.
    if ((FHearingOwned == nullptr || FHearingOwned->Count() == 0) && BaseNotification()) {
        TComponent::Notification(AComponent, TOperation::opRemove);
        Remove(AComponent);
        return;
    }
    // Both held across the virtual call and the walk it starts (an override
    // reads itself after the inherited one returns; the walk reads both),
    // and until the component has left: a handler may free either, or one
    // they lie in, which frees what it owns as the hold closes. One whose
    // destruction runs needs no hold: a free of it does nothing more.
    const THold held = HoldBoth(this, AComponent->FFreeState == TFreeState::Freeing ? nullptr : AComponent);
    Notification(AComponent, TOperation::opRemove);
    // A handler told may have taken it to another owner already (or freed
    // it: it has left then, and goes as the hold closes).
    if (AComponent->FOwner == this) Remove(AComponent);
}

void TComponent::Insert(TComponent* AComponent) {
    ++GListChanges;
    ++GPlaceChanges;
    AComponent->FOwnerStamp = ++FInsertions;
    FComponents.push_back(AComponent);
    AComponent->FOwner = this;
    IndexName(AComponent);
    if (AComponent->FInsertListeners != 0) CountInsertListeners(AComponent->FInsertListeners);
    if (AComponent->FHearingTree != 0) {
        ListHearing(AComponent);
        CountHearing(AComponent->FHearingTree);
    }
}

void TComponent::Remove(TComponent* AComponent) {
    ++GListChanges;
    ++GPlaceChanges;
    const bool destroying = IsDestroying();
    if (destroying)
        FNameIndex.reset();
    else
        UnindexName(AComponent);
    if (AComponent->FHearingTree != 0) UnlistHearing(AComponent);
    FComponents.Remove(AComponent);
    AComponent->FOwner = nullptr;
    if (AComponent->FInsertListeners != 0) CountInsertListeners(-AComponent->FInsertListeners);
    // A tree being destroyed keeps its count (it leaves its own owner with
    // the count it brought), so that freeing it does not walk up the owners
    // once per component.
    if (AComponent->FHearingTree != 0 && !destroying) CountHearing(-AComponent->FHearingTree);
}

void TComponent::CountHearing(int ADelta) {
    for (TComponent* c = this; c != nullptr; c = c->FOwner) {
        const bool before = c->FHearingTree != 0;
        c->FHearingTree += ADelta;
        const bool after = c->FHearingTree != 0;
        if (before != after && c->FOwner != nullptr) {
            if (after)
                c->FOwner->ListHearing(c);
            else
                c->FOwner->UnlistHearing(c);
        }
    }
}

void TComponent::ListHearing(TComponent* AComponent) {
    ++GListChanges;
    if (!FHearingOwned) FHearingOwned = std::make_unique<THearingList>();
    THearingList& hearing = *FHearingOwned;
    std::vector<THearingList::TEntry>& list = hearing.Entries;
    const std::uint64_t at = AComponent->FOwnerStamp;
    // Mostly the newest component.
    if (list.empty() || list.back().Stamp < at) {
        list.push_back({at, AComponent});
        return;
    }
    const auto it = hearing.Find(at);
    if (it != list.end() && it->Stamp == at) {
        if (it->Component == nullptr) --hearing.Gaps;
        it->Component = AComponent;
        return;
    }
    GRemovalWalkWork += static_cast<std::uint64_t>(list.end() - it);
    list.insert(it, {at, AComponent});
}

void TComponent::UnlistHearing(TComponent* AComponent) {
    if (!FHearingOwned) return;
    ++GListChanges;
    THearingList& hearing = *FHearingOwned;
    std::vector<THearingList::TEntry>& list = hearing.Entries;
    if (!list.empty() && list.back().Component == AComponent) {
        list.pop_back();
        while (!list.empty() && list.back().Component == nullptr) {
            list.pop_back();
            --hearing.Gaps;
        }
        return;
    }
    const auto it = hearing.Find(AComponent->FOwnerStamp);
    if (it == list.end() || it->Component != AComponent) return;
    it->Component = nullptr;
    if (++hearing.Gaps * 2 <= list.size()) return;
    GRemovalWalkWork += list.size();
    std::erase_if(list, [](const THearingList::TEntry& e) { return e.Component == nullptr; });
    hearing.Gaps = 0;
    ++hearing.Closings;
}

void TComponent::LearnHearing() {
    FHearing = HasOwnNotification(this) || FRefs != nullptr ? THearing::Hears : THearing::Deaf;
    if (FHearing == THearing::Deaf) CountHearing(-1);
}

void TComponent::HearForReferences() {
    // Its first reference made once it was found deaf (an item added to a
    // collection of its own).
    if (FHearing != THearing::Deaf) return;
    FHearing = THearing::Hears;
    CountHearing(1);
}

void TComponent::CountInsertListeners(int ADelta) {
    for (TComponent* c = this; c != nullptr; c = c->FOwner) c->FInsertListeners += ADelta;
}

void TComponent::SetInsertNotification(bool AValue) {
    if (FInsertListener == AValue) return;
    FInsertListener = AValue;
    CountInsertListeners(AValue ? 1 : -1);
}

void TComponent::DestroyComponents() {
    if (FComponents.empty()) return;
    // Called from outside its own destruction, the component is held: a
    // handler told that one of its components goes may free it (it goes
    // once the walk is done).
    if (Standing()) {
        const THold self(this);
        FreeOwned();
    } else {
        FreeOwned();
    }
}

void TComponent::FreeOwned() {
    while (!FComponents.empty()) {
        TComponent* instance = FComponents.back();
        if (instance->FComponentState.Contains(TComponentStateItem::csFreeNotification)) {
            // A handler told may free it (it then goes as the hold closes)
            // or one it lies in (which frees it as the hold closes): the
            // hold stays open until it is freed here, and lets go of it
            // first, so that it is freed at once where nothing else holds
            // it.
            THold held(instance);
            RemoveComponent(instance);
            if (instance->Freed()) continue;
            held.Pass(nullptr);
            if (instance->FOwner == nullptr && !instance->FFreeing) FreeLeft(instance);
            continue;
        }
        Remove(instance);
        // Unless a handler told that it leaves took it meanwhile, or it is
        // being freed already (the parent of this component, freeing its
        // children).
        if (instance->FOwner == nullptr && !instance->FFreeing) FreeLeft(instance);
    }
}

void TComponent::FreeLeft(TComponent* AComponent) {
    // Destroying from the start of its destruction, as while it was owned
    // (a class's BeforeDestruction reads it before the inherited one runs).
    if (IsDestroying()) AComponent->MarkDestroyingTree();
    AComponent->Free();
}

void TComponent::Destroying() {
    FFreeing = true;
    MarkDestroyingTree();
}

void TComponent::MarkDestroyingTree() {
    FComponentState.Include(TComponentStateItem::csDestroying);
    if (FDestroyingTree) return;
    FDestroyingTree = true;
    GDestroyingTrees.fetch_add(1, std::memory_order_relaxed);
}

TComponentState TComponent::ComponentState() const {
    TComponentState state = FComponentState;
    if (!state.Contains(TComponentStateItem::csDestroying) && IsDestroying())
        state.Include(TComponentStateItem::csDestroying);
    return state;
}

void TComponent::SetDesigning(bool AValue, bool AInherit) {
    SetComponentStateFlag(TComponentStateItem::csDesigning, AValue);
    if (AInherit)
        for (TComponent* c : FComponents) c->SetDesigning(AValue, true);
}

void TComponent::SetSubComponent(bool AValue) {
    if (AValue) FComponentStyle.Include(TComponentStyleItem::csSubComponent);
    else FComponentStyle.Exclude(TComponentStyleItem::csSubComponent);
}

void TComponent::SetComponentStateFlag(TComponentStateItem AFlag, bool AOn) {
    if (AOn) FComponentState.Include(AFlag);
    else FComponentState.Exclude(AFlag);
}

// A link is kept on both sides (each lists the other once), so whether two
// components are linked is read from the shorter list: a component linked
// to many (a material source shared by every mesh of a model) is asked
// about by each of them without a walk over its list.
bool TComponent::Linked(const TComponent* AComponent) const {
    if (FFreeNotifies.Count() <= AComponent->FFreeNotifies.Count()) return FFreeNotifies.Contains(AComponent);
    return AComponent->FFreeNotifies.Contains(this);
}

bool TComponent::LinkedTo(const TComponent* AComponent) const { return FFreeNotifies.Contains(AComponent); }

void TComponent::FreeNotification(TComponent* AComponent) {
    if (AComponent == nullptr || AComponent == this) return;
    // Owner and owned components are told through the ownership anyway, but
    // an explicit link is kept as asked.
    if (!Linked(AComponent)) {
        ++GPlaceChanges;
        FFreeNotifies.Add(AComponent);
        AComponent->FFreeNotifies.Add(this);
    }
    FComponentState.Include(TComponentStateItem::csFreeNotification);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
    if (AComponent == nullptr || !Linked(AComponent)) return;
    FFreeNotifies.Remove(AComponent);
    AComponent->FFreeNotifies.Remove(this);
}

void TComponent::RemoveFreeNotifications() {
    if (FFreeNotifies.Empty()) return;
    while (TComponent* c = FFreeNotifies.PopBack()) {
        c->FFreeNotifies.Remove(this);
        const THold told(c);
        c->Notification(this, TOperation::opRemove);
    }
}

// ---------------------------------------------------------------------------
// TFreeNotifyLinks

namespace {

// Links lists this long are indexed.
constexpr std::size_t LinksIndexFrom = 32;

}  // namespace

// Where each linked component is in FItems: an open-addressed table (linear
// probing, kept at most half full, no tombstones), so that a link is found
// and dropped touching one or two cache lines. A component linked to
// thousands (a watcher of every control of a form) drops them one by one in
// any order at the same cost.
struct TFreeNotifyLinks::TIndex {
    struct TSlot {
        const TComponent* Key = nullptr;
        std::size_t Place = 0;
    };

    explicit TIndex(std::size_t ACount) { Resize(ACount); }

    // The place slot of AKey, or null.
    TSlot* Find(const TComponent* AKey) {
        for (std::size_t i = Home(AKey);; i = (i + 1) & Mask) {
            if (Slots[i].Key == AKey) return &Slots[i];
            if (Slots[i].Key == nullptr) return nullptr;
        }
    }
    const TSlot* Find(const TComponent* AKey) const { return const_cast<TIndex*>(this)->Find(AKey); }

    // AKey goes to APlace (added when it is not in the table).
    void Put(const TComponent* AKey, std::size_t APlace) {
        if ((Used + 1) * 2 > Slots.size()) Grow();
        std::size_t i = Home(AKey);
        while (Slots[i].Key != nullptr && Slots[i].Key != AKey) i = (i + 1) & Mask;
        if (Slots[i].Key == nullptr) ++Used;
        Slots[i] = {AKey, APlace};
    }

    // Drops AKey; the entries after it in its run move back over the hole
    // where their home allows.
    bool Erase(const TComponent* AKey) {
        TSlot* slot = Find(AKey);
        if (slot == nullptr) return false;
        EraseAt(slot);
        return true;
    }
    void EraseAt(TSlot* ASlot) {
        std::size_t hole = static_cast<std::size_t>(ASlot - Slots.data());
        for (std::size_t j = (hole + 1) & Mask; Slots[j].Key != nullptr; j = (j + 1) & Mask) {
            const std::size_t home = Home(Slots[j].Key);
            if (((j - home) & Mask) >= ((j - hole) & Mask)) {
                Slots[hole] = Slots[j];
                hole = j;
            }
        }
        Slots[hole] = TSlot{};
        --Used;
    }

    // Empties the table, sized for ACount entries.
    void Resize(std::size_t ACount) {
        std::size_t size = 64;
        int bits = 6;
        while (size < ACount * 2) {
            size *= 2;
            ++bits;
        }
        Slots.assign(size, TSlot{});
        Mask = size - 1;
        Shift = 64 - bits;
        Used = 0;
    }

    std::size_t Gaps = 0;

private:
    // The address is mixed first: components made one after another lie
    // a fixed stride apart, and a multiplication alone spreads some strides
    // (some sizes of a component) into long runs of neighbouring slots.
    std::size_t Home(const TComponent* AKey) const {
        std::uint64_t k = reinterpret_cast<std::uint64_t>(AKey);
        k ^= k >> 33;
        k *= 0xff51afd7ed558ccdull;
        k ^= k >> 33;
        return static_cast<std::size_t>((k * 0x9E3779B97F4A7C15ull) >> Shift);
    }

    void Grow() {
        std::vector<TSlot> old = std::move(Slots);
        Resize(old.size());
        for (const TSlot& s : old)
            if (s.Key != nullptr) Put(s.Key, s.Place);
    }

    std::vector<TSlot> Slots;
    std::size_t Mask = 0;
    int Shift = 0;
    std::size_t Used = 0;
};

TFreeNotifyLinks::TFreeNotifyLinks() = default;
TFreeNotifyLinks::~TFreeNotifyLinks() = default;

std::size_t TFreeNotifyLinks::Count() const { return FItems.size() - (FIndex != nullptr ? FIndex->Gaps : 0); }

bool TFreeNotifyLinks::Contains(const TComponent* AComponent) const {
    if (FIndex != nullptr) return FIndex->Find(AComponent) != nullptr;
    return std::find(FItems.begin(), FItems.end(), AComponent) != FItems.end();
}

void TFreeNotifyLinks::Add(TComponent* AComponent) {
    FItems.push_back(AComponent);
    if (FIndex != nullptr) {
        FIndex->Put(AComponent, FItems.size() - 1);
    } else if (FItems.size() >= LinksIndexFrom) {
        FIndex = std::make_unique<TIndex>(FItems.size());
        for (std::size_t i = 0; i < FItems.size(); ++i) FIndex->Put(FItems[i], i);
    }
}

bool TFreeNotifyLinks::Remove(const TComponent* AComponent) {
    if (FIndex == nullptr) {
        const std::size_t before = FItems.size();
        EraseOne(FItems, const_cast<TComponent*>(AComponent));
        return FItems.size() != before;
    }
    TIndex::TSlot* slot = FIndex->Find(AComponent);
    if (slot == nullptr) return false;
    const std::size_t at = slot->Place;
    FIndex->EraseAt(slot);
    FItems[at] = nullptr;
    ++FIndex->Gaps;
    DropTrailingGaps();
    if (FIndex->Gaps > FItems.size() / 2) Compact();
    return true;
}

TComponent* TFreeNotifyLinks::PopBack() {
    if (Empty()) return nullptr;
    TComponent* last = FItems.back();
    FItems.pop_back();
    if (FIndex != nullptr) {
        FIndex->Erase(last);
        DropTrailingGaps();
    }
    return last;
}

void TFreeNotifyLinks::DropTrailingGaps() {
    while (!FItems.empty() && FItems.back() == nullptr) {
        FItems.pop_back();
        --FIndex->Gaps;
    }
}

// The gaps go; the index follows the places, or goes with a short list.
void TFreeNotifyLinks::Compact() {
    std::erase(FItems, nullptr);
    FIndex->Gaps = 0;
    if (FItems.size() < LinksIndexFrom / 2) {
        FIndex.reset();
        return;
    }
    FIndex->Resize(FItems.size());
    for (std::size_t i = 0; i < FItems.size(); ++i) FIndex->Put(FItems[i], i);
}

void TComponent::Notification(TComponent* AComponent, TOperation AOperation) {
    if (AOperation == TOperation::opRemove) {
        if (AComponent != nullptr) RemoveFreeNotification(AComponent);
        // Its references let go of what went (or, told of its own removal,
        // of what its old owner's tree holds).
        if (FRefs != nullptr && AComponent != nullptr) TComponentRefBase::HolderTold(this, AComponent);
        // The walk reads both while the handlers it reaches run: the calls
        // that tell of a removal hold them (RemoveComponent, the links told
        // as a component goes, the walk itself), or the component removed
        // is going already.
        if (AComponent == this && FOwner != nullptr) [[unlikely]]
            ForwardDeparture();
        else
            ForwardRemoval(AComponent);
        return;
    }
    if (FInsertListeners != (FInsertListener ? 1 : 0)) ForwardInsertion(AComponent);
}

void TComponent::ForwardInsertion(TComponent* AComponent) {
    // Forwarded to the owned components, last first, passing over the trees
    // without a listener; the list may shrink meanwhile.
    const THold held = HoldBoth(this, AComponent);
    int i = ComponentCount() - 1;
    while (i >= 0) {
        TComponent* c = FComponents[static_cast<std::size_t>(i)];
        if (c->FInsertListeners > 0) {
            const THold told(c);
            c->Notification(AComponent, TOperation::opInsert);
        }
        --i;
        if (i >= ComponentCount()) i = ComponentCount() - 1;
    }
}

void TComponent::SetPlainRemovalWalk(bool AValue) { GPlainRemovalWalk = AValue; }

bool TComponent::PlainRemovalWalk() { return GPlainRemovalWalk; }

std::uint64_t TComponent::RemovalWalkWork() { return GRemovalWalkWork; }

// A walk forwarding AGone's removal through AOwner's components passes over
// the trees without a hearing component between two it visits. The base's
// Notification of each component of such a tree would drop its link with
// AGone: those links are dropped as the walk passes the tree, so that a
// handler freeing, moving or linking a component of it before the walk
// reaches it finds the links as a walk over every component would leave
// them. The linked components not yet passed are found once, by the
// component of AOwner's list whose tree holds each, and found anew after a
// change of ownership or a link made on this thread (a handler's). They are
// found through AOwner's trees or through AGone's links, whichever is the
// shorter: each of many components linked with AGone, told that it goes,
// looks through the few components it owns, not through AGone's links.
class TComponent::TPassedOver {
public:
    TPassedOver(TComponent* AOwner, TComponent* AGone) : FOwner(AOwner), FGone(AGone) {}

    // The walk passes over AOwner's components stamped after AFrom and
    // before ATo: none when the stamps follow one another (the components
    // told one after another, made one after another).
    void Over(std::uint64_t AFrom, std::uint64_t ATo) {
        if (ATo - AFrom > 1 && FGone != nullptr && !FGone->FFreeNotifies.Empty()) Drop(AFrom, ATo);
    }

private:
    struct TAhead {
        std::uint64_t Stamp;  // of the component of FOwner's list whose tree holds Linked
        TComponent* Linked;
    };

    [[gnu::noinline]] void Drop(std::uint64_t AFrom, std::uint64_t ATo) {
        if (!FFound || FFoundAt != GPlaceChanges) Find(ATo);
        while (!FAhead.empty() && FAhead.back().Stamp >= ATo) FAhead.pop_back();
        while (!FAhead.empty() && FAhead.back().Stamp > AFrom) {
            TComponent* linked = FAhead.back().Linked;
            FAhead.pop_back();
            ++GRemovalWalkWork;
            // Alive: a component freed since they were found has left its
            // owner, and they were found again.
            linked->RemoveFreeNotification(FGone);
        }
    }

    void Find(std::uint64_t ABefore) {
        FAhead.clear();
        if (!FindInTrees(ABefore)) FindByLinks(ABefore);
        // The last stamped at the back, where the walk takes them from (as
        // the trees are found, in the order of the component list).
        const auto byStamp = [](const TAhead& a, const TAhead& b) { return a.Stamp < b.Stamp; };
        if (!std::is_sorted(FAhead.begin(), FAhead.end(), byStamp)) std::sort(FAhead.begin(), FAhead.end(), byStamp);
        FFound = true;
        FFoundAt = GPlaceChanges;
    }

    // Looks through the trees of FOwner's components stamped before ABefore
    // while they hold no more than about twice FGone's links; false (and
    // nothing found) when they hold more.
    bool FindInTrees(std::uint64_t ABefore) {
        const std::size_t links = FGone->FFreeNotifies.Count();
        std::size_t budget = 2 * links + 8;
        FAhead.reserve(std::min(links, FOwner->FComponents.size()));
        for (TComponent* top : FOwner->FComponents) {
            FTrail.push_back(top);
            while (!FTrail.empty()) {
                TComponent* c = FTrail.back();
                FTrail.pop_back();
                ++GRemovalWalkWork;
                if (budget-- == 0) {
                    FTrail.clear();
                    FAhead.clear();
                    return false;
                }
                if (top->FOwnerStamp >= ABefore) continue;
                if (FGone->Linked(c)) FAhead.push_back({top->FOwnerStamp, c});
                for (TComponent* owned : c->FComponents) FTrail.push_back(owned);
            }
        }
        return true;
    }

    void FindByLinks(std::uint64_t ABefore) {
        for (TComponent* c : FGone->FFreeNotifies.Items()) {
            ++GRemovalWalkWork;
            if (c == nullptr) continue;
            TComponent* top = c;
            while (top->FOwner != nullptr && top->FOwner != FOwner) top = top->FOwner;
            if (top->FOwner == FOwner && top->FOwnerStamp < ABefore) FAhead.push_back({top->FOwnerStamp, c});
        }
    }

    TComponent* FOwner;
    TComponent* FGone;
    std::vector<TAhead> FAhead;
    // The components of a tree still to look through.
    std::vector<TComponent*> FTrail;
    bool FFound = false;
    std::uint64_t FFoundAt = 0;
};

std::size_t TComponent::CountStampedBefore(const THearingList& AList, std::uint64_t AStamp) {
    return AList.CountBefore(AStamp);
}

void TComponent::ForwardRemoval(TComponent* AComponent) {
    if (GPlainRemovalWalk) {
        ForwardRemovalPlain(AComponent);
        return;
    }
    // Nobody to tell and no link to drop: no handler runs, nothing changes.
    // Mostly a component owning none: each of many components linked with
    // one told that it goes.
    if (FComponents.empty()) return;
    const std::size_t hearing = FHearingOwned != nullptr ? FHearingOwned->Count() : 0;
    if (hearing == 0 && (AComponent == nullptr || AComponent->FFreeNotifies.Empty())) return;
    // Last first, as the component list, by the stamps: the components
    // stamped before the last one told are left, whatever joined or left
    // the list meanwhile (the components that join are stamped after all).
    TPassedOver passed(this, AComponent);
    std::uint64_t cursor = FInsertions + 1;
    // The entries of the hearing list stamped before the cursor: those
    // before the last one told, unless something changed meanwhile.
    std::size_t before = FHearingOwned != nullptr ? FHearingOwned->Entries.size() : 0;
    std::uint64_t seen = GListChanges;
    for (;;) {
        TComponent* next = nullptr;
        if (const THearingList* list = FHearingOwned.get()) {
            if (seen != GListChanges) before = CountStampedBefore(*list, cursor);
            // Gaps are no more than the components told.
            while (before > 0 && list->Entries[before - 1].Component == nullptr) --before;
            if (before > 0) next = list->Entries[--before].Component;
        }
        const std::uint64_t stamp = next != nullptr ? next->FOwnerStamp : 0;
        passed.Over(stamp, cursor);
        if (next == nullptr) return;
        cursor = stamp;
        // One still being made may be of a class its constructors have not
        // reached yet.
        if (next->FHearing == THearing::Unknown && next->FWhole) {
            const std::uint64_t closings = FHearingOwned->Closings;
            next->LearnHearing();
            // Learning takes at most the component itself out of this list:
            // it leaves a gap, or goes from the end with the gaps before it.
            // The entries before it stay unless the gaps were closed.
            if (FHearingOwned->Closings == closings) {
                before = std::min(before, FHearingOwned->Entries.size());
                seen = GListChanges;
            }
        } else {
            seen = GListChanges;
        }
        // One whose tree holds no hearing component (one just learned to be
        // deaf) runs no handler: its links are dropped.
        if (next->FHearingTree == 0) {
            next->TComponent::Notification(AComponent, TOperation::opRemove);
            continue;
        }
        const THold told(next);
        next->Notification(AComponent, TOperation::opRemove);
    }
}

void TComponent::ForwardDeparture() {
    // Told of its own removal from its owner: its tree hears a departure
    // from above (the references held in it to the owners it leaves are
    // linked from then on).
    struct TLeaving {
        TComponent* Outer;
        explicit TLeaving(TComponent* AComponent) noexcept : Outer(std::exchange(GLeaving, AComponent)) {}
        ~TLeaving() { GLeaving = Outer; }
    } leaving(this);
    ForwardRemoval(this);
}

void TComponent::ForwardRemovalPlain(TComponent* AComponent) {
    // Each step looks for the last component stamped before the one told
    // last, from the end of the list: time quadratic in the components.
    std::uint64_t cursor = FInsertions + 1;
    for (;;) {
        TComponent* next = nullptr;
        for (std::size_t i = FComponents.size(); i-- > 0;) {
            TComponent* c = FComponents[i];
            if (c->FOwnerStamp < cursor) {
                next = c;
                break;
            }
        }
        if (next == nullptr) return;
        cursor = next->FOwnerStamp;
        const THold told(next);
        next->Notification(AComponent, TOperation::opRemove);
    }
}

void TComponent::GetChildren(const std::function<void(TComponent*)>&, TComponent*) {}

void TComponent::Loaded() { FComponentState.Exclude(TComponentStateItem::csLoading); }

void TComponent::DoSetName(const std::string& ANewName) {
    if (FName == ANewName) return;
    if (!ANewName.empty() && !IsValidIdent(ANewName))
        throw EComponentError(Format("'%s' is not a valid component name", ANewName));
    if (FOwner != nullptr) FOwner->ValidateRename(this, FName, ANewName);
    else ValidateRename(nullptr, FName, ANewName);
    ChangeName(ANewName);
}

void TComponent::ValidateRename(TComponent* AComponent, const std::string& ACurName, const std::string& ANewName) {
    if (AComponent != nullptr && !ANewName.empty() && !EqualsText(ACurName, ANewName) &&
        AComponent->FOwner == this) {
        TComponent* other = FindComponent(ANewName);
        if (other != nullptr && other != AComponent)
            throw EComponentError(Format("A component named %s already exists", ANewName));
    }
}

// ---------------------------------------------------------------------------
// Global components

void RegisterGlobalComponent(TComponent* AComponent) {
    if (AComponent == nullptr) return;
    TGlobals& g = Globals();
    std::lock_guard<std::recursive_mutex> lock(g.Lock);
    if (AComponent->FGlobal) return;
    g.Places.emplace(AComponent, g.Components.size());
    g.Components.push_back(AComponent);
    AComponent->FGlobal = true;
}

void UnregisterGlobalComponent(TComponent* AComponent) {
    if (AComponent == nullptr || !AComponent->FGlobal) return;
    TGlobals& g = Globals();
    std::lock_guard<std::recursive_mutex> lock(g.Lock);
    AComponent->FGlobal = false;
    const auto it = g.Places.find(AComponent);
    if (it == g.Places.end()) return;
    g.Components[it->second] = nullptr;
    g.Places.erase(it);
    ++g.Gaps;
    while (!g.Components.empty() && g.Components.back() == nullptr) {
        g.Components.pop_back();
        --g.Gaps;
    }
    if (g.Gaps * 2 <= g.Components.size()) return;
    std::erase(g.Components, nullptr);
    g.Gaps = 0;
    for (std::size_t i = 0; i < g.Components.size(); ++i) g.Places[g.Components[i]] = i;
}

TComponent* FindGlobalComponent(std::string_view AName) {
    if (AName.empty()) return nullptr;
    TGlobals& g = Globals();
    std::lock_guard<std::recursive_mutex> lock(g.Lock);
    for (TComponent* c : g.Components)
        if (c != nullptr && EqualsText(c->Name(), AName)) return c;
    return nullptr;
}

TIsUniqueGlobalNameProc SetIsUniqueGlobalComponentNameProc(TIsUniqueGlobalNameProc AProc) {
    TGlobals& g = Globals();
    std::lock_guard<std::recursive_mutex> lock(g.Lock);
    std::swap(g.UniqueProc, AProc);
    return AProc;
}

bool IsUniqueGlobalComponentName(std::string_view AName) {
    TIsUniqueGlobalNameProc proc;
    {
        TGlobals& g = Globals();
        std::lock_guard<std::recursive_mutex> lock(g.Lock);
        proc = g.UniqueProc;
    }
    if (proc) return proc(AName);
    return FindGlobalComponent(AName) == nullptr;
}

// ---------------------------------------------------------------------------
// TCollectionItem

TCollectionItem::TCollectionItem(TCollection* ACollection) {
    if (ACollection != nullptr) {
        ACollection->AttachItem(this);
        FAddPending = true;
    }
}

void TCollectionItem::Construct() {
    ConstructorsDone();
    if (FCollection == nullptr || !FCollection->Hooked()) {
        try {
            AfterConstruction();
        } catch (...) {
            Free();
            throw;
        }
        return;
    }
    std::string message;
    {
        const TCollection::THold adding(FCollection, this);
        try {
            AfterConstruction();
        } catch (...) {
            Free();
            throw;
        }
        // Made in a collection that stands (a handler may have moved it
        // meanwhile; it then stays where it is).
        if (adding.ItemStanding() && adding.Standing()) return;
        // Named while it is still there: it goes as the hold closes.
        message = Format("%s was freed while it was added", ClassName());
    }
    throw EListError(message);
}

void TCollectionItem::AfterConstruction() {
    TPersistent::AfterConstruction();
    if (FAddPending) {
        FAddPending = false;
        if (FCollection != nullptr) FCollection->AnnounceItem(this);
    }
}

TCollectionItem::~TCollectionItem() {
    if (FFreeState == TCollectionFreeState::Waiting) TCollection::Unwait(this);
    FFreeState = TCollectionFreeState::Freeing;
    if (FCollection != nullptr) FCollection->RemoveItem(this);
}

void TCollectionItem::BeforeDestruction() {
    if (FCollection != nullptr) FCollection->RemoveItem(this);
}

bool TCollectionItem::FreeLater() {
    // Mostly no hold is open on the thread.
    if (FFreeState == TCollectionFreeState::Live && TCollection::GItemHolds == 0) [[likely]] {
        FFreeState = TCollectionFreeState::Freeing;
        return false;
    }
    return FreeLaterHeld();
}

bool TCollectionItem::FreeLaterHeld() {
    switch (FFreeState) {
        case TCollectionFreeState::Live:
            if (TCollection::GItemHolds == 0 || !TCollection::Covered(this)) break;
            FFreeState = TCollectionFreeState::Waiting;
            TCollection::Wait(this);
            // It leaves its collection at once (unless it is leaving already).
            if (FCollection != nullptr && !FLeaving) FCollection->RemoveItem(this);
            return true;
        case TCollectionFreeState::Waiting:
            if (TCollection::Covered(this)) return true;
            TCollection::Unwait(this);
            break;
        case TCollectionFreeState::Freeing: return true;  // the free running finishes it
    }
    FFreeState = TCollectionFreeState::Freeing;
    return false;
}

void TCollectionItem::SetCollection(TCollection* AValue) {
    if (FCollection == AValue) return;
    if (AValue == nullptr) {
        FCollection->RemoveItem(this);
        return;
    }
    if (FCollection == nullptr || !FCollection->Hooked()) {
        // Leaving runs no code of the collection's own.
        if (FCollection != nullptr) FCollection->RemoveItem(this);
        AValue->InsertItem(this);
        return;
    }
    // The item and where it goes, held while it leaves where it is.
    const TCollection::THold moving(AValue, this);
    if (FCollection != nullptr) {
        FCollection->RemoveItem(this);
        if (!moving.ItemStanding() || !moving.Standing() || FCollection != nullptr) return;
    }
    AValue->InsertItem(this);
}

int TCollectionItem::Index() const {
    if (FCollection == nullptr) return -1;
    auto& list = FCollection->FItems;
    auto it = std::find(list.begin(), list.end(), this);
    return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

void TCollectionItem::SetIndex(int AValue) {
    int cur = Index();
    if (cur < 0 || AValue == cur) return;
    auto& list = FCollection->FItems;
    if (AValue < 0 || AValue >= static_cast<int>(list.size()))
        throw EListError(Format("List index out of bounds (%d)", AValue));
    list.erase(list.begin() + cur);
    list.insert(list.begin() + AValue, this);
    Changed(true);
}

std::string TCollectionItem::GetDisplayName() const { return std::string(ClassName()); }

void TCollectionItem::SetDisplayName(const std::string&) { Changed(false); }

TPersistent* TCollectionItem::GetOwner() const { return FCollection; }

std::string TCollectionItem::GetNamePath() const {
    if (FCollection == nullptr) return std::string(ClassName());
    return FCollection->GetNamePath() + "[" + std::to_string(Index()) + "]";
}

void TCollectionItem::Changed(bool AAllItems) {
    if (FCollection == nullptr || FCollection->FUpdateCount != 0 || !FCollection->Hooked()) return;
    const TCollection::THold changed(FCollection, this);
    FCollection->Update(AAllItems ? nullptr : this);
}

// ---------------------------------------------------------------------------
// TCollection::THold

TCollection::THold::THold(TCollection* ACollection, TCollectionItem* AItem, const THold* ALent) noexcept
    : FOwner(ALent != nullptr ? nullptr : ACollection->OwnerComponent()),
      FCollection(ACollection),
      FItem(AItem),
      FOuter(GHolds),
      FLent(ALent),
      FWasGoing(ALent == nullptr && (ACollection->FFreeState != TCollectionFreeState::Live || FOwner.Gone())),
      FCoversItems(ALent == nullptr && (AItem != nullptr || (!FWasGoing && !ACollection->FOwnerKnown))) {
    GHolds = this;
    if (FCoversItems) ++GItemHolds;
}

TCollection::THold::~THold() {
    GHolds = FOuter;
    if (FCoversItems) --GItemHolds;
    // What waited for this hold goes before the owner's hold closes.
    if (GWaiting != nullptr && GFreeingWaiting == 0) FreeWaiting();
}

bool TCollection::THold::StandingAfterFrees() const {
    if (FCollection->FFreeState != TCollectionFreeState::Live || FOwner.Gone()) return false;
    // A collection inside an item (or another collection): each going
    // between it and the component.
    if (FCollection->FOwnerKnown) return true;
    for (const TPersistent* p = FCollection->GetOwner(); p != nullptr && p != FOwner.Component(); p = p->GetOwner())
        if (Going(p)) return false;
    return true;
}

bool TCollection::THold::ItemStanding() const {
    if (FItem == nullptr || FItem->FFreeState != TCollectionFreeState::Live) return false;
    return FItem->FCollection != FCollection || Standing();
}

// ---------------------------------------------------------------------------
// TCollection

TCollection::TCollection(TClass AItemClass) : FItemClass(AItemClass) {}

TCollection::~TCollection() {
    if (FFreeState == TCollectionFreeState::Waiting) Unwait(this);
    FFreeState = TCollectionFreeState::Freeing;
    FUpdateCount = 1;  // no change notifications while going away
    DropItems();
}

void TCollection::BeforeDestruction() {
    FUpdateCount = 1;
    DropItems();
}

void TCollection::DropItems() {
    while (!FItems.empty()) {
        TCollectionItem* item = FItems.back();
        item->Free();
        // An item whose free runs further out, or waits, is let go of now.
        if (!FItems.empty() && FItems.back() == item) {
            FItems.pop_back();
            item->FCollection = nullptr;
        }
    }
}

bool TCollection::FreeLater() {
    if (FFreeState == TCollectionFreeState::Live && GHolds == nullptr) [[likely]] {
        FFreeState = TCollectionFreeState::Freeing;
        return false;
    }
    return FreeLaterHeld();
}

bool TCollection::FreeLaterHeld() {
    switch (FFreeState) {
        case TCollectionFreeState::Live:
            if (GHolds == nullptr || !Covered(this)) break;
            FFreeState = TCollectionFreeState::Waiting;
            Wait(this);
            return true;
        case TCollectionFreeState::Waiting:
            if (Covered(this)) return true;
            Unwait(this);
            break;
        case TCollectionFreeState::Freeing: return true;
    }
    FFreeState = TCollectionFreeState::Freeing;
    return false;
}

TComponent* TCollection::FindOwnerComponent() const {
    // A collection going reads its owner no more (it may go first).
    if (FFreeState != TCollectionFreeState::Live) return nullptr;
    const TPersistent* owner = GetOwner();
    TComponent* component = nullptr;
    for (const TPersistent* p = owner; p != nullptr; p = p->GetOwner()) {
        if (const auto* c = dynamic_cast<const TComponent*>(p)) {
            component = const_cast<TComponent*>(c);
            break;
        }
        if (Going(p)) break;
    }
    // Not looked for again while the owner is the component (or there is
    // none): what lies between an owner that is not and the component may
    // change.
    FOwnerKnown = component == owner;
    FOwnerComponent = component;
    return component;
}

void TCollection::LearnHooks(const std::type_info* AType) const {
    const TClassInfo* info = ClassType();
    FHooked = !info->BaseCollectionHooks() || info->Type() == nullptr || *info->Type() != *AType;
    FHooksSeen = AType;
}

bool TCollection::Going(const TPersistent* AObject) {
    if (const auto* item = dynamic_cast<const TCollectionItem*>(AObject))
        return item->FFreeState != TCollectionFreeState::Live;
    if (const auto* collection = dynamic_cast<const TCollection*>(AObject))
        return collection->FFreeState != TCollectionFreeState::Live;
    return false;
}

bool TCollection::Covered(const TPersistent* AObject) {
    for (const THold* h = GHolds; h != nullptr; h = h->FOuter) {
        const THold* held = h->Lender();
        if (held->FItem == AObject || held->FCollection == AObject) return true;
        // What the collection lies in, up to the component held (not read
        // past a collection that was going: its owner may be gone).
        if (held->FWasGoing || held->FCollection->FOwnerKnown) continue;
        for (const TPersistent* p = held->FCollection->GetOwner();
             p != nullptr && p != held->FOwner.Component(); p = p->GetOwner())
            if (p == AObject) return true;
    }
    return false;
}

void TCollection::Wait(TPersistent* AObject) {
    if (GWaiting == nullptr) GWaiting = new std::vector<TPersistent*>;
    GWaiting->push_back(AObject);
}

void TCollection::Unwait(const TPersistent* AObject) {
    if (GWaiting == nullptr) return;
    for (TPersistent*& entry : *GWaiting)
        if (entry == AObject) entry = nullptr;
}

void TCollection::FreeWaiting() {
    ++GFreeingWaiting;
    bool left = false;
    // Frees may add entries: read the list afresh.
    for (std::size_t i = 0; i < GWaiting->size(); ++i) {
        TPersistent* object = (*GWaiting)[i];
        if (object == nullptr) continue;
        if (Covered(object)) {
            left = true;
            continue;
        }
        // Free finds it no longer covered and takes it off the list.
        object->Free();
    }
    --GFreeingWaiting;
    if (!left) {
        delete GWaiting;
        GWaiting = nullptr;
    }
}

TCollectionItem* TCollection::Items(int AIndex) const {
    if (AIndex < 0 || AIndex >= Count()) throw EListError(Format("List index out of bounds (%d)", AIndex));
    return FItems[static_cast<std::size_t>(AIndex)];
}

TCollectionItem* TCollection::Add() {
    if (FItemClass == nullptr) throw EComponentError("collection has no item class");
    if (!Hooked()) {
        TObject* obj = FItemClass->CreateInstance(this);
        auto* item = dynamic_cast<TCollectionItem*>(obj);
        if (item == nullptr) {
            Fw::Free(obj);
            throw EInvalidCast();
        }
        if (item->FCollection != this) item->SetCollection(this);
        return item;
    }
    // The item's construction holds the collection while it is told.
    TObject* obj = FItemClass->CreateInstance(this);
    auto* item = dynamic_cast<TCollectionItem*>(obj);
    if (item == nullptr) {
        Fw::Free(obj);
        throw EInvalidCast();
    }
    // Made in this collection, it stands (its construction raised
    // otherwise) and nothing ran since.
    if (item->FCollection == this) return item;
    std::string message;
    {
        const THold joining(this, item);
        if (joining.Standing()) item->SetCollection(this);
        if (joining.ItemStanding() && joining.Standing()) return item;
        message = Format("%s was freed while it was added", item->ClassName());
    }
    throw EListError(message);
}

TCollectionItem* TCollection::Insert(int AIndex) {
    if (AIndex < 0 || AIndex > Count()) throw EListError(Format("List index out of bounds (%d)", AIndex));
    TCollectionItem* item = Add();
    if (!Hooked()) {
        item->SetIndex(AIndex);
        return item;
    }
    std::string message;
    {
        const THold moving(this, item);
        item->SetIndex(AIndex);
        if (moving.ItemStanding() && moving.Standing()) return item;
        message = Format("%s was freed while it was added", item->ClassName());
    }
    throw EListError(message);
}

void TCollection::Delete(int AIndex) {
    TCollectionItem* item = Items(AIndex);
    if (Hooked()) {
        const THold deleting(this, item);
        Notify(item, TCollectionNotification::cnDeleting);
        // Freed by the handler (once), or gone with the collection, or
        // moved elsewhere: nothing more to free.
        if (!deleting.ItemStanding() || !deleting.Standing() || item->FCollection != this) return;
    }
    item->Free();
}

void TCollection::Clear() {
    if (FItems.empty()) return;
    // Held even without hooks of its own: an item's destructor is code a
    // subclass supplies, and may reach events that free the collection.
    const THold clearing(this);
    BeginUpdate();
    try {
        for (std::size_t i = FItems.size(); i > 0 && clearing.Standing();) {
            i = std::min(i, FItems.size());
            if (i == 0) break;
            --i;
            TCollectionItem* item = FItems[i];
            // One whose free runs further out leaves as that ends.
            if (item->FFreeState == TCollectionFreeState::Live) item->Free();
        }
    } catch (...) {
        if (clearing.Standing()) EndUpdate();
        throw;
    }
    if (clearing.Standing()) EndUpdate();
}

TCollectionItem* TCollection::FindItemID(int AID) const {
    for (TCollectionItem* item : FItems)
        if (item->FID == AID) return item;
    return nullptr;
}

void TCollection::Assign(TPersistent* ASource) {
    auto* source = dynamic_cast<TCollection*>(ASource);
    if (source == nullptr) {
        TPersistent::Assign(ASource);
        return;
    }
    if (source == this) return;
    // Held even without hooks of their own: an item's Assign and destructor
    // are code a subclass supplies, and may reach events that free either.
    const bool hooked = Hooked() || source->Hooked();
    const THold assigning(this);
    const THold reading(source);
    BeginUpdate();
    try {
        Clear();
        for (std::size_t i = 0; assigning.Standing() && reading.Standing() && i < source->FItems.size(); ++i) {
            TCollectionItem* item = Add();
            // Handlers of the new item may have changed the source.
            if (!reading.Standing() || i >= source->FItems.size()) break;
            TCollectionItem* copied = source->FItems[i];
            if (hooked) {
                const THold copying(source, copied);
                item->Assign(copied);
            } else {
                item->Assign(copied);
            }
        }
    } catch (...) {
        if (assigning.Standing()) EndUpdate();
        throw;
    }
    if (assigning.Standing()) EndUpdate();
}

void TCollection::BeginUpdate() { ++FUpdateCount; }

void TCollection::EndUpdate() {
    if (FUpdateCount > 0) --FUpdateCount;
    Changed();
}

void TCollection::Changed() {
    if (FUpdateCount != 0 || !Hooked()) return;
    const THold changed(this);
    Update(nullptr);
}

void TCollection::Update(TCollectionItem*) {}

void TCollection::Notify(TCollectionItem*, TCollectionNotification) {}

void TCollection::InsertItem(TCollectionItem* AItem) {
    AttachItem(AItem);
    AnnounceItem(AItem);
}

void TCollection::AttachItem(TCollectionItem* AItem) {
    FItems.push_back(AItem);
    AItem->FCollection = this;
    AItem->FID = FNextID++;
}

void TCollection::AnnounceItem(TCollectionItem* AItem) {
    if (!Hooked()) return;
    const THold announcing(this, AItem);
    Notify(AItem, TCollectionNotification::cnAdded);
    // An item freed meanwhile has left again (and told so).
    if (FUpdateCount == 0 && announcing.Standing() && AItem->FFreeState == TCollectionFreeState::Live)
        Update(nullptr);
}

void TCollection::RemoveItem(TCollectionItem* AItem) {
    // Told it leaves already (a free or a move of it while it is told).
    if (AItem->FLeaving) return;
    if (!Hooked()) {
        // Nothing of the collection's own is told. Mostly the last leaves
        // (a clear, the collection going).
        if (!FItems.empty() && FItems.back() == AItem) FItems.pop_back();
        else EraseOne(FItems, AItem);
        AItem->FCollection = nullptr;
        return;
    }
    const THold removing(this, AItem);
    struct TLeaving {
        TCollectionItem* Item;
        ~TLeaving() { Item->FLeaving = false; }
    };
    {
        const TLeaving leaving{AItem};
        AItem->FLeaving = true;
        Notify(AItem, TCollectionNotification::cnExtracting);
    }
    if (!FItems.empty() && FItems.back() == AItem) FItems.pop_back();
    else EraseOne(FItems, AItem);
    if (AItem->FCollection == this) AItem->FCollection = nullptr;
    if (FUpdateCount == 0 && removing.Standing()) Update(nullptr);
}

}  // namespace Fw

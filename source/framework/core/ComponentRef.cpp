#include "framework/core/ComponentRef.h"

#include <mutex>

namespace Fw {

namespace {

std::mutex& MembersLock() {
    static std::mutex lock;
    return lock;
}

std::vector<TComponentRefBase::TMember>& MemberList() {
    static std::vector<TComponentRefBase::TMember> members;
    return members;
}

// Whether AComponent lies in AOwner's tree by ownership (AOwner itself
// included).
bool OwnedBelow(const TComponent* AComponent, const TComponent* AOwner) {
    for (const TComponent* c = AComponent; c != nullptr; c = c->Owner())
        if (c == AOwner) return true;
    return false;
}

}  // namespace

void TComponentRefBase::Register(TClass ADeclarer, std::string_view AName, TClass AAccepts, bool AList) {
    const std::lock_guard<std::mutex> guard(MembersLock());
    for (const TMember& m : MemberList())
        if (m.Declarer == ADeclarer && m.Name == AName) return;
    MemberList().push_back({ADeclarer, AName, AAccepts, AList});
}

std::vector<TComponentRefBase::TMember> TComponentRefBase::Members() {
    const std::lock_guard<std::mutex> guard(MembersLock());
    return MemberList();
}

std::vector<TComponentRefBase*> TComponentRefBase::References(const TComponent* AHolder) {
    std::vector<TComponentRefBase*> refs;
    if (AHolder == nullptr) return refs;
    // The newest is first in the holder's list.
    for (TComponentRefBase* r = AHolder->FRefs; r != nullptr; r = r->FNext) refs.push_back(r);
    std::reverse(refs.begin(), refs.end());
    return refs;
}

TComponentRefBase* TComponentRefBase::Find(const TComponent* AHolder, std::string_view AName) {
    for (TComponentRefBase* r : References(AHolder))
        if (r->Name() == AName) return r;
    return nullptr;
}

TComponentRefBase::TComponentRefBase(TComponent* AHolder) noexcept : FHolder(AHolder) {
    if (FHolder == nullptr) return;
    FNext = FHolder->FRefs;
    if (FNext != nullptr) FNext->FPrev = this;
    FHolder->FRefs = this;
    if (FNext == nullptr) FHolder->HearForReferences();
}

TComponentRefBase::TComponentRefBase(TComponentRefBase&& AOther) noexcept
    : FAsk(AOther.FAsk), FReacts(AOther.FReacts), FHolder(AOther.FHolder) {
    if (FHolder == nullptr) return;
    FPrev = &AOther;
    FNext = AOther.FNext;
    if (FNext != nullptr) FNext->FPrev = this;
    AOther.FNext = this;
}

TComponentRefBase::~TComponentRefBase() {
    // The holder drops its links as it goes (it may be going already): a
    // reference going with it reads nothing of its targets.
    if (FHolder == nullptr) return;
    if (FPrev != nullptr)
        FPrev->FNext = FNext;
    else
        FHolder->FRefs = FNext;
    if (FNext != nullptr) FNext->FPrev = FPrev;
}

void TComponentRefBase::LetGoOfLink(TComponent* AHolder, TComponent* ATarget) {
    for (const TComponentRefBase* r = AHolder->FRefs; r != nullptr; r = r->FNext)
        if (r->FAsk ? r->Refers(ATarget) : r->FTarget == ATarget) return;
    // The link is one for both sides.
    for (const TComponentRefBase* r = ATarget->FRefs; r != nullptr; r = r->FNext)
        if (r->FAsk ? r->Refers(AHolder) : r->FTarget == AHolder) return;
    AHolder->RemoveFreeNotification(ATarget);
}

void TComponentRefBase::HolderHeard(TComponent* AHolder, TComponent* AComponent) {
    if (AHolder != nullptr && AComponent != nullptr && AHolder->FRefs != nullptr) HolderTold(AHolder, AComponent);
}

void TComponentRefBase::HolderTold(TComponent* AHolder, TComponent* AComponent) {
    if (AComponent == AHolder) {
        // Told of its own removal while it stays: it leaves its owner.
        if (AHolder->Owner() != nullptr && !AHolder->IsDestroying()) HolderLeavesOwner(AHolder);
        return;
    }
    // Told that a component it lies under leaves its owner.
    if (AComponent == TComponent::GLeaving) OwnerAboveLeaves(AHolder, AComponent);
    // Every place lets go first, then each reference that let go reacts: a
    // reaction may set a place to the component again (a renderer's passes
    // follow their viewport anew), or make or free references of the holder
    // (a list rebuilt), which later reactions find as they are.
    TComponentRefBase* first[4];
    std::vector<TComponentRefBase*> more;
    std::size_t count = 0;
    for (TComponentRefBase* r = AHolder->FRefs; r != nullptr; r = r->FNext) {
        if (r->FAsk) {
            if (!r->Drop(AComponent)) continue;
        } else {
            // A single reference, dropped in place.
            if (r->FTarget != AComponent) continue;
            r->FTarget = nullptr;
        }
        if (!r->FReacts) continue;
        if (count < std::size(first)) first[count] = r;
        else more.push_back(r);
        ++count;
    }
    if (count == 0 || AHolder->IsDestroying()) return;
    for (std::size_t i = 0; i < count; ++i) {
        TComponentRefBase* ref = i < std::size(first) ? first[i] : more[i - std::size(first)];
        // A reaction may have freed a part holding a reference (none has
        // run before the first).
        bool listed = i == 0;
        for (const TComponentRefBase* r = AHolder->FRefs; r != nullptr && !listed; r = r->FNext) listed = r == ref;
        if (listed) ref->Went(AComponent);
    }
}

void TComponentRefBase::HolderLeavesOwner(TComponent* AHolder) {
    TComponent* old = AHolder->Owner();
    std::vector<TComponent*> targets;
    for (const TComponentRefBase* r = AHolder->FRefs; r != nullptr; r = r->FNext) r->Targets(targets);
    // What it owns itself goes on telling it through the ownership; what
    // lies elsewhere keeps its link. An owner above the old one was not
    // linked (the holder went with it): it is now, as the holder may leave
    // its tree.
    std::erase_if(targets, [AHolder, old](TComponent* c) {
        if (c == AHolder || c->Owner() == AHolder) return true;
        if (OwnedBelow(c, old)) return false;
        if (old != nullptr && OwnedBelow(old, c)) c->FreeNotification(AHolder);
        return true;
    });
    if (targets.empty()) return;
    // Every place let go of and every link dropped before any reaction runs;
    // the reactions run as a walk, so that none of the targets goes before
    // the last one has run.
    struct TGone {
        TComponentRefBase* Ref;
        TComponent* Target;
    };
    std::vector<TGone> gone;
    for (TComponent* target : targets) {
        for (TComponentRefBase* r = AHolder->FRefs; r != nullptr; r = r->FNext)
            if (r->Drop(target)) gone.push_back({r, target});
        AHolder->RemoveFreeNotification(target);
    }
    const TComponent::THold walk(AHolder, true);
    for (const TGone& g : gone) {
        // A reaction may have freed a part holding a reference.
        bool listed = false;
        for (const TComponentRefBase* r = AHolder->FRefs; r != nullptr && !listed; r = r->FNext) listed = r == g.Ref;
        if (listed) g.Ref->Went(g.Target);
    }
}

void TComponentRefBase::OwnerAboveLeaves(TComponent* AHolder, TComponent* ALeaving) {
    if (AHolder->IsDestroying() || !OwnedBelow(AHolder, ALeaving)) return;
    // The owners ALeaving leaves (its owner and those above) were not linked
    // while the holder lay in their tree: they are now, as the holder's
    // tree leaves theirs. What lies in ALeaving's own tree moves along.
    for (TComponent* owner = ALeaving->Owner(); owner != nullptr; owner = owner->Owner())
        for (const TComponentRefBase* r = AHolder->FRefs; r != nullptr; r = r->FNext)
            if (r->FAsk ? r->Refers(owner) : r->FTarget == owner) {
                owner->FreeNotification(AHolder);
                break;
            }
}

void TComponentRefBase::HolderGone(TComponent* AHolder) {
    // References that outlive their holder (in a part it did not free) keep
    // plain pointers from then on.
    while (TComponentRefBase* r = AHolder->FRefs) {
        AHolder->FRefs = r->FNext;
        r->FHolder = nullptr;
        r->FPrev = nullptr;
        r->FNext = nullptr;
    }
}

}  // namespace Fw

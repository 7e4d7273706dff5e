#pragma once
// Two worlds of components driven by the same random steps: in one every
// removal takes the plain walk over all owned components
// (TComponent::SetPlainRemovalWalk), in the other the walk that passes over
// the trees in which no component hears. The components are framework
// objects (a parent frees its children wherever they are owned); their
// handlers free, make, move, link and give parents to components while they
// are told of removals and insertions, and while they are made. A handler
// may free any component but one being made (or one a component being made
// lies in): the one told, the one it is told of, their owners, one moving
// or its new owner, one already going (the walks hold what they read; a
// free of what they hold waits for them, and a second free does nothing).
// Nothing acts on a component freed while held, nor on what lies in it,
// as user code leaves alone what it freed; a tree holding a component
// being made is not moved (its new owner may be freed while it moves, and
// it would go with it). After every step both worlds must hold
// the same owners, parents, lists, indices, names and links, and must have
// told the same components the same things in the same order (Compare); at
// their end nothing may be left alive.
//
// The choices come from a TChoices: a seeded generator in the tests, the
// fuzzer's bytes in the harness (fuzz/ComponentsFuzz.cpp). Both worlds draw
// from choices of their own that give the same sequence; while the worlds
// agree they draw alike.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "framework/core/FmxObject.h"

namespace ComponentModel {

class TChoices {
public:
    virtual ~TChoices() = default;
    // A number in [0, ACount), ACount > 0.
    virtual std::size_t Pick(std::size_t ACount) = 0;
};

class TSeededChoices : public TChoices {
public:
    explicit TSeededChoices(unsigned ASeed) : FRandom(ASeed) {}
    std::size_t Pick(std::size_t ACount) override {
        return std::uniform_int_distribution<std::size_t>(0, ACount - 1)(FRandom);
    }

private:
    std::mt19937 FRandom;
};

// Choices read from bytes, two at a time; zero once they run out.
class TByteChoices : public TChoices {
public:
    TByteChoices(const std::uint8_t* AData, std::size_t ASize) : FData(AData), FSize(ASize) {}
    std::size_t Pick(std::size_t ACount) override {
        std::size_t value = 0;
        for (int i = 0; i < 2 && FAt < FSize; ++i) value = value << 8 | FData[FAt++];
        return value % ACount;
    }
    bool Done() const { return FAt >= FSize; }

private:
    const std::uint8_t* FData;
    std::size_t FSize;
    std::size_t FAt = 0;
};

class TWorld;

// Every component of a world: it keeps the base's Notification, and tells
// the world when it is made, starts going and is gone.
class TPart : public Fw::TFmxObject {
    FW_CLASS(TPart, Fw::TFmxObject)
public:
    TPart(Fw::TComponent* AOwner, TWorld* AWorld);
    ~TPart() override;
    void BeforeDestruction() override;
    int Id() const { return static_cast<int>(Tag()); }
    bool LinkedWith(const Fw::TComponent* AComponent) const { return LinkedTo(AComponent); }

protected:
    TWorld* FWorld;
};

// Hears removals (and insertions when asked): records them and acts.
class TListener : public TPart {
    FW_CLASS(TListener, TPart)
public:
    using TPart::TPart;
    void Notification(Fw::TComponent* AComponent, Fw::TOperation AOperation) override;
};

// Keeps the base's Notification; acts while its own constructor runs (the
// component is then not yet of its class).
class TBusyMaker : public TPart {
    FW_CLASS(TBusyMaker, TPart)
public:
    TBusyMaker(Fw::TComponent* AOwner, TWorld* AWorld);
};

// Keeps the base's Notification two classes down from one that acts while
// it is made.
class TQuietLate : public TBusyMaker {
    FW_CLASS(TQuietLate, TBusyMaker)
public:
    using TBusyMaker::TBusyMaker;
};

// Hears removals, its class without a record of its own, made through a
// class that acts while it is made.
class TLateListener : public TBusyMaker {
public:
    using TBusyMaker::TBusyMaker;
    void Notification(Fw::TComponent* AComponent, Fw::TOperation AOperation) override;
};

class TWorld {
public:
    // Owners of everything; never freed before the world.
    static constexpr int Roots = 3;
    // The components alive at most (a step makes none past it).
    static constexpr std::size_t Most = 48;

    TWorld(bool APlain, TChoices& AChoices) : FPlain(APlain), FChoices(AChoices) {
        const TScope scope(FPlain);
        // Plain parts, so that nothing acts before they are all made.
        for (int i = 0; i < Roots; ++i) std::erase(FMaking, new TPart(nullptr, this));
        // (Their handlers may free one meanwhile: nothing is made in it.)
        for (int i = 0; i < 12; ++i)
            if (TPart* owner = Alive(FChoices.Pick(AliveCount())); !Withdrawn(owner)) Make(owner);
    }

    ~TWorld() { Close(); }

    TWorld(const TWorld&) = delete;
    TWorld& operator=(const TWorld&) = delete;

    // One step from outside any handler. Its notices are in Log.
    void Step() {
        const TScope scope(FPlain);
        Log.clear();
        FActions = 0;
        Act(true);
    }

    // Everything the two worlds must agree on; empty when they do.
    static std::string Compare(const TWorld& A, const TWorld& B) {
        if (A.Log != B.Log) return "notices:\n" + Lines(A.Log) + "--\n" + Lines(B.Log);
        const std::string a = A.State(), b = B.State();
        if (a != b) return "state:\n" + a + "--\n" + b;
        return {};
    }

    // Frees the roots, and with them everything; answers the components
    // left alive (none may be).
    std::string Close() {
        const TScope scope(FPlain);
        for (int i = 0; i < Roots; ++i)
            if (TPart* root = Part(static_cast<std::size_t>(i))) root->Free();
        std::string out;
        for (const TPart* p : FById)
            if (p != nullptr) out += " C" + std::to_string(p->Id());
        FById.clear();
        return out;
    }

    std::vector<std::string> Log;

    // Told by the components.
    void Made(TPart* APart) {
        APart->SetTag(static_cast<std::intptr_t>(FById.size()));
        FById.push_back(APart);
        FMaking.push_back(APart);
    }
    void Dying(TPart* APart) {
        FDying.push_back(APart);
        Log.push_back("free C" + std::to_string(APart->Id()));
    }
    void Gone(TPart* APart) {
        FById[static_cast<std::size_t>(APart->Id())] = nullptr;
        // A call's holds closing may free what its handlers' frames name
        // before the call returns.
        for (TFrame& f : FFrames) {
            if (f.Told == APart) f.Told = nullptr;
            if (f.Of == APart) f.Of = nullptr;
        }
        std::erase(FDying, APart);
        std::erase(FMaking, APart);
    }
    void Told(TPart* AListener, Fw::TComponent* AComponent, Fw::TOperation AOperation) {
        // A component inserted while its constructor runs has no number yet.
        const std::intptr_t id = AComponent != nullptr ? AComponent->Tag() : -1;
        const bool known = AComponent != nullptr && (id > 0 || AComponent == Part(0));
        Log.push_back("C" + std::to_string(AListener->Id()) + (AOperation == Fw::TOperation::opRemove ? " -" : " +") +
                      (known ? "C" + std::to_string(id) : "new"));
        TFrame frame{AListener, AComponent};
        FFrames.push_back(std::move(frame));
        Act(false);
        FFrames.pop_back();
    }
    void WhileMade(TPart* APart) {
        TFrame frame{APart, nullptr};
        FFrames.push_back(std::move(frame));
        Act(false);
        FFrames.pop_back();
    }

private:
    // Sets this world's walk for one call from outside and restores the
    // other's.
    struct TScope {
        explicit TScope(bool APlain) : Was(Fw::TComponent::PlainRemovalWalk()) {
            Fw::TComponent::SetPlainRemovalWalk(APlain);
        }
        ~TScope() { Fw::TComponent::SetPlainRemovalWalk(Was); }
        bool Was;
    };

    // A handler running: the component told and the one it is told of (or
    // a component moving and its new owner).
    struct TFrame {
        Fw::TComponent* Told;
        Fw::TComponent* Of;
        bool Move = false;
    };

    static std::string Lines(const std::vector<std::string>& ALines) {
        std::string out;
        for (const std::string& line : ALines) out += line + "\n";
        return out;
    }

    TPart* Part(std::size_t AId) const { return AId < FById.size() ? FById[AId] : nullptr; }

    std::size_t AliveCount() const {
        return static_cast<std::size_t>(std::count_if(FById.begin(), FById.end(), [](const TPart* p) { return p != nullptr; }));
    }
    // The AIndex-th component alive, by number.
    TPart* Alive(std::size_t AIndex) const {
        for (TPart* p : FById)
            if (p != nullptr && AIndex-- == 0) return p;
        return nullptr;
    }
    TPart* AnyAlive() { return Alive(FChoices.Pick(AliveCount())); }
    // Freed while a walk held it, or lying in one so freed (owned by it or
    // a child of it, at any depth): withdrawn from everything, it waits for
    // the walk to end, and nothing acts on it (as user code leaves alone
    // what it freed and what went with it). One whose destruction runs is
    // acted on.
    bool Withdrawn(const Fw::TComponent* AComponent) const {
        if (AComponent == nullptr) return false;
        std::vector<const Fw::TComponent*> up{AComponent};
        for (std::size_t i = 0; i < up.size(); ++i) {
            const Fw::TComponent* c = up[i];
            if (c->Freed() && !Listed(FDying, c)) return true;
            for (const Fw::TComponent* above : {c->Owner(), c->GetParentComponent()})
                if (above != nullptr && std::find(up.begin(), up.end(), above) == up.end()) up.push_back(above);
        }
        return false;
    }

    static bool Listed(const std::vector<TPart*>& AList, const Fw::TComponent* AComponent) {
        return std::find(AList.begin(), AList.end(), AComponent) != AList.end();
    }
    // Whether AComponent may be freed now: none of what goes with it (what
    // it owns and its children, theirs in turn) is a root or being made.
    bool Freeable(TPart* APart) const {
        std::vector<const Fw::TComponent*> going{APart};
        for (std::size_t i = 0; i < going.size(); ++i) {
            // Not yet a part: its constructor runs (it joined its owner).
            const auto* part = dynamic_cast<const TPart*>(going[i]);
            if (part == nullptr || part->Id() < Roots || Listed(FMaking, part)) return false;
            // Each once: a component may own its own parent.
            for (const Fw::TComponent* c : part->ComponentList())
                if (std::find(going.begin(), going.end(), c) == going.end()) going.push_back(c);
            for (const Fw::TFmxObject* c : part->ChildList())
                if (std::find(going.begin(), going.end(), c) == going.end()) going.push_back(c);
            // One moving into it joins it before the free goes on.
            for (const TFrame& f : FFrames)
                if (f.Move && f.Of == part && std::find(going.begin(), going.end(), f.Told) == going.end())
                    going.push_back(f.Told);
        }
        return true;
    }

    // Whether AComponent goes with one going: its owners and its parents,
    // theirs in turn.
    bool Going(const Fw::TComponent* AComponent) const {
        std::vector<const Fw::TComponent*> up{AComponent};
        for (std::size_t i = 0; i < up.size(); ++i) {
            const auto* part = static_cast<const TPart*>(up[i]);
            if (Listed(FDying, part) || part->IsDestroying()) return true;
            for (const Fw::TComponent* c : {static_cast<const Fw::TComponent*>(part->Owner()),
                                            static_cast<const Fw::TComponent*>(part->Parent())})
                if (c != nullptr && std::find(up.begin(), up.end(), c) == up.end()) up.push_back(c);
            // One moving goes with its new owner too.
            for (const TFrame& f : FFrames)
                if (f.Move && f.Told == part && std::find(up.begin(), up.end(), f.Of) == up.end()) up.push_back(f.Of);
        }
        return false;
    }

    static bool Inside(const Fw::TComponent* AComponent, const Fw::TComponent* ATree) {
        for (; AComponent != nullptr; AComponent = AComponent->Owner())
            if (AComponent == ATree) return true;
        return false;
    }

    // A new component of a kind chosen, made with Create or a plain new.
    TPart* Make(Fw::TComponent* AOwner) {
        const std::size_t kind = FChoices.Pick(8);
        const bool whole = FChoices.Pick(2) == 0;
        TPart* made = nullptr;
        switch (kind) {
            case 0:
            case 1: made = whole ? Fw::Create<TPart>(AOwner, this) : new TPart(AOwner, this); break;
            case 2:
            case 3: made = whole ? Fw::Create<TListener>(AOwner, this) : new TListener(AOwner, this); break;
            case 4: made = whole ? Fw::Create<TBusyMaker>(AOwner, this) : new TBusyMaker(AOwner, this); break;
            case 5: made = whole ? Fw::Create<TQuietLate>(AOwner, this) : new TQuietLate(AOwner, this); break;
            default: made = whole ? Fw::Create<TLateListener>(AOwner, this) : new TLateListener(AOwner, this); break;
        }
        std::erase(FMaking, made);
        made->SetName("C" + std::to_string(made->Id()));
        if (dynamic_cast<TListener*>(made) != nullptr && FChoices.Pick(4) == 0) made->SetInsertNotification(true);
        return made;
    }

    // One action: from a step, or (AStep false) from a handler, which acts
    // about one time in three, a few levels deep and a few times a step.
    void Act(bool AStep) {
        if (!AStep && (FFrames.size() > 3 || FActions >= 24 || FChoices.Pick(3) != 0)) return;
        ++FActions;
        switch (FChoices.Pick(AStep ? 14 : 13)) {
            case 0:
            case 1: {  // a component freed (also one going: that does nothing more)
                TPart* p = AnyAlive();
                if (Withdrawn(p) || !Freeable(p)) return;
                Log.push_back("freeing C" + std::to_string(p->Id()));
                p->Free();
                return;
            }
            case 2:
            case 3: {  // a component made
                TPart* owner = AnyAlive();
                if (AliveCount() >= Most || Withdrawn(owner)) return;
                Log.push_back("making in C" + std::to_string(owner->Id()));
                Make(owner);
                return;
            }
            case 4: {  // a component taken by another owner
                TPart* p = AnyAlive();
                TPart* to = AnyAlive();
                if (Withdrawn(p) || Withdrawn(to)) return;
                // Also one told of, one told it leaves (it is then taken
                // again), one going (it leaves the new owner as it goes) or
                // into one going, but none being made.
                if (p->Id() < Roots || Listed(FMaking, p) || to == p->Owner() || Inside(to, p)) return;
                // It goes with its new owner when that is going, or freed
                // by a handler while it moves: nothing in it is being made.
                if (!Freeable(p)) return;
                // A move in progress whose new owner would come to lie in
                // the component it moves.
                for (const TFrame& f : FFrames)
                    if (f.Move && Inside(f.Of, p) && Inside(to, f.Told)) return;
                Log.push_back("moving C" + std::to_string(p->Id()) + " to C" + std::to_string(to->Id()));
                // Either may be freed while it moves (the move holds both).
                TFrame frame{p, to, true};
                FFrames.push_back(std::move(frame));
                to->InsertComponent(p);
                FFrames.pop_back();
                return;
            }
            case 5:
            case 6: {  // two components linked
                TPart* a = AnyAlive();
                TPart* b = AnyAlive();
                if (Withdrawn(a) || Withdrawn(b)) return;
                Log.push_back("linking C" + std::to_string(a->Id()) + " C" + std::to_string(b->Id()));
                a->FreeNotification(b);
                return;
            }
            case 7: {  // a link dropped
                TPart* a = AnyAlive();
                TPart* b = AnyAlive();
                if (Withdrawn(a) || Withdrawn(b)) return;
                Log.push_back("unlinking C" + std::to_string(a->Id()) + " C" + std::to_string(b->Id()));
                a->RemoveFreeNotification(b);
                return;
            }
            case 8: {  // a parent given or taken away
                TPart* p = AnyAlive();
                TPart* to = FChoices.Pick(4) == 0 ? nullptr : AnyAlive();
                if (Withdrawn(p) || Withdrawn(to)) return;
                if (p->Id() < Roots || p->IsDestroying() || (to != nullptr && to->IsDestroying())) return;
                // Under one going, it goes with it.
                if (to != nullptr && Going(to) && !Freeable(p)) return;
                for (const Fw::TFmxObject* o = to; o != nullptr; o = o->Parent())
                    if (o == p) return;
                Log.push_back("parenting C" + std::to_string(p->Id()) + " to " +
                              (to != nullptr ? "C" + std::to_string(to->Id()) : std::string("none")));
                p->SetParent(to);
                return;
            }
            case 9: {  // a name changed (or taken away)
                TPart* p = AnyAlive();
                const std::string name = FChoices.Pick(3) == 0 ? std::string() : "N" + std::to_string(++FNames);
                if (Withdrawn(p)) return;
                p->SetName(name);
                return;
            }
            case 10: {  // what a component owns freed (DestroyComponents)
                TPart* p = AnyAlive();
                if (Withdrawn(p) || p->ComponentCount() == 0) return;
                for (Fw::TComponent* c : p->ComponentList())
                    if (auto* part = dynamic_cast<TPart*>(c); part == nullptr || !Freeable(part)) return;
                Log.push_back("clearing C" + std::to_string(p->Id()));
                p->DestroyComponents();
                return;
            }
            case 11: {  // a component's children freed (DeleteChildren)
                TPart* p = AnyAlive();
                if (Withdrawn(p) || p->ChildrenCount() == 0) return;
                for (Fw::TFmxObject* c : p->ChildList())
                    if (auto* part = dynamic_cast<TPart*>(c); part == nullptr || !Freeable(part)) return;
                Log.push_back("deleting the children of C" + std::to_string(p->Id()));
                p->DeleteChildren();
                return;
            }
            case 12: {  // a component taken out of its owner, then given to the first root
                TPart* p = AnyAlive();
                if (Withdrawn(p) || p->Id() < Roots || p->Owner() == nullptr || Listed(FMaking, p)) return;
                TPart* root = Part(0);
                if (root == nullptr || Withdrawn(root) || Inside(root, p) || !Freeable(p)) return;
                for (const TFrame& f : FFrames)
                    if (f.Move && Inside(f.Of, p)) return;
                Log.push_back("taking out C" + std::to_string(p->Id()));
                const std::size_t id = static_cast<std::size_t>(p->Id());
                Fw::TComponent* owner = p->Owner();
                TFrame frame{p, root, true};
                FFrames.push_back(std::move(frame));
                owner->RemoveComponent(p);
                FFrames.pop_back();
                // Freed by a handler as it left (gone, or going), or taken
                // meanwhile: it stays as it is.
                if (Part(id) == p && !Withdrawn(p) && p->Owner() == nullptr) root->InsertComponent(p);
                return;
            }
            default: {  // a listener's interest in insertions switched
                TPart* p = AnyAlive();
                if (Withdrawn(p)) return;
                p->SetInsertNotification(!p->InsertNotification());
                return;
            }
        }
    }

    // Owners, names, lists, indices, insertion listeners and links of every
    // component alive, by number.
    std::string State() const {
        std::string out;
        for (const TPart* p : FById) {
            if (p == nullptr) continue;
            out += "C" + std::to_string(p->Id()) + " '" + p->Name() + "'";
            if (const Fw::TComponent* owner = p->Owner()) {
                out += " in C" + std::to_string(owner->Tag()) + " at " + std::to_string(p->ComponentIndex());
                if (!p->Name().empty() && owner->FindComponent(p->Name()) != p) out += " (not found by name)";
            }
            if (const Fw::TFmxObject* parent = p->Parent())
                out += " child of C" + std::to_string(parent->Tag()) + " at " + std::to_string(p->Index());
            if (p->InsertNotification()) out += " +";
            out += " children";
            for (const Fw::TFmxObject* c : p->ChildList()) out += " C" + std::to_string(c->Tag());
            out += " owns";
            for (int i = 0; i < p->ComponentCount(); ++i) out += " C" + std::to_string(p->Components(i)->Tag());
            out += " links";
            for (const TPart* q : FById)
                if (q != nullptr && q != p && p->LinkedWith(q)) out += " C" + std::to_string(q->Id());
            out += "\n";
        }
        return out;
    }

    bool FPlain;
    TChoices& FChoices;
    std::vector<TPart*> FById;  // null once freed
    std::vector<TPart*> FMaking;
    std::vector<TPart*> FDying;
    std::vector<TFrame> FFrames;
    int FActions = 0;
    int FNames = 0;
};

inline TPart::TPart(Fw::TComponent* AOwner, TWorld* AWorld) : Fw::TFmxObject(AOwner), FWorld(AWorld) {
    FWorld->Made(this);
}

inline TPart::~TPart() { FWorld->Gone(this); }

inline void TPart::BeforeDestruction() {
    FWorld->Dying(this);
    Fw::TFmxObject::BeforeDestruction();
}

inline void TListener::Notification(Fw::TComponent* AComponent, Fw::TOperation AOperation) {
    TPart::Notification(AComponent, AOperation);
    FWorld->Told(this, AComponent, AOperation);
}

inline TBusyMaker::TBusyMaker(Fw::TComponent* AOwner, TWorld* AWorld) : TPart(AOwner, AWorld) { FWorld->WhileMade(this); }

inline void TLateListener::Notification(Fw::TComponent* AComponent, Fw::TOperation AOperation) {
    TBusyMaker::Notification(AComponent, AOperation);
    FWorld->Told(this, AComponent, AOperation);
}

// Runs ASteps steps of both worlds of one sequence of choices, comparing
// them after each; answers the first disagreement ("" when there is none).
inline std::string RunPair(TChoices& APlainChoices, TChoices& AFastChoices, int ASteps,
                           const std::function<bool()>& AMore = {}) {
    TWorld plain(true, APlainChoices);
    TWorld fast(false, AFastChoices);
    std::string found = TWorld::Compare(plain, fast);
    for (int step = 0; step < ASteps && found.empty() && (!AMore || AMore()); ++step) {
        plain.Step();
        fast.Step();
        found = TWorld::Compare(plain, fast);
        if (!found.empty()) found = "step " + std::to_string(step) + ": " + found;
    }
    const std::string plainLeft = plain.Close(), fastLeft = fast.Close();
    if (found.empty() && (!plainLeft.empty() || !fastLeft.empty()))
        found = "left alive: plain" + plainLeft + ", fast" + fastLeft;
    return found;
}

}  // namespace ComponentModel

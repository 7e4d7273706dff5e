#pragma once
// A model of the references (framework/core/ComponentRef.h) against which
// the real ones are checked: a world of components, each holding two single
// references and a list, driven by steps read from a TChoices (make, set,
// reset, add to or take from the list, free, take out of the owner, put
// under another owner, take out and put back). The model keeps the
// ownership tree and what each reference names as plain numbers and applies
// the rules the header states for the path between a holder and its target:
//
// - a component freed goes with its tree; every reference of a holder that
//   stays and names one of them is cleared, and its holder reacts once per
//   reference and component;
// - a component C taken out of its owner O: every holder in O's tree other
//   than C clears what names C (and reacts); C itself lets go of what it
//   names in O's tree (O included) apart from itself and what it owns (and
//   reacts); everything else stays named, the owners O leaves included;
// - put under an owner, nothing changes.
//
// After every step the world is compared with the model: each reference
// names exactly the live component the model names (a reference naming a
// freed component is found without reading it), and the reactions of the
// step are the model's. A world ends with everything freed.

#include <algorithm>
#include <cstddef>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "framework/core/ComponentRef.h"
#include "ComponentModel.h"

namespace ComponentRefModel {

using ComponentModel::TByteChoices;
using ComponentModel::TChoices;
using ComponentModel::TSeededChoices;

class TRefWorld;

// A component of the world: its number, two references and a list.
class TNode : public Fw::TComponent {
    FW_CLASS(TNode, Fw::TComponent)
public:
    TNode(Fw::TComponent* AOwner, TRefWorld* AWorld, int AId);
    ~TNode() override;
    int Id() const { return FId; }

    void FirstWent(Fw::TComponent* AComponent);
    void SecondWent(Fw::TComponent* AComponent);
    void ManyWent(Fw::TComponent* AComponent);

    Fw::TComponentRef<Fw::TComponent, "First", &TNode::FirstWent> First{this};
    Fw::TComponentRef<Fw::TComponent, "Second", &TNode::SecondWent> Second{this};
    Fw::TComponentRefList<Fw::TComponent, "Many", &TNode::ManyWent> Many{this};

private:
    TRefWorld* FWorld;
    int FId;
};

class TRefWorld {
public:
    // The components alive at most (a step makes none past it).
    static constexpr std::size_t Most = 24;
    static constexpr int Refs = 3;  // First, Second, Many

    explicit TRefWorld(TChoices& AChoices) : FChoices(AChoices) {
        for (int i = 0; i < 3; ++i) Make(-1);
        for (int i = 0; i < 9; ++i) Make(static_cast<int>(FChoices.Pick(FModel.size())));
    }
    ~TRefWorld() {
        FEnding = true;
        for (int id = 0; id < static_cast<int>(FModel.size()); ++id)
            if (FModel[id].Alive && FModel[id].Owner < 0) FReal[id]->Free();
    }
    TRefWorld(const TRefWorld&) = delete;
    TRefWorld& operator=(const TRefWorld&) = delete;

    // One step; then the world is compared with the model. Answers the
    // first difference (empty when none).
    std::string Step() {
        FWent.clear();
        FExpected.clear();
        std::ostringstream what;
        const std::size_t kind = FChoices.Pick(10);
        const int a = AnyAlive();
        const int b = FChoices.Pick(5) == 0 ? -1 : AnyAlive();
        switch (kind) {
            case 0:
                if (AliveCount() < Most) {
                    Make(FChoices.Pick(4) == 0 ? -1 : a);
                    what << "make in " << a;
                }
                break;
            case 1:
            case 2:
            case 3: {
                // A reference set (or reset): mostly to a component near the
                // holder (an owner, one owned, a sibling).
                const int target = FChoices.Pick(3) == 0 ? Near(a) : b;
                const int ref = static_cast<int>(FChoices.Pick(Refs));
                what << "set " << a << "." << ref << " = " << target;
                Set(a, ref, target);
                break;
            }
            case 4: {
                const int target = FChoices.Pick(2) == 0 ? Near(a) : b;
                what << "take " << target << " from " << a << ".Many";
                if (target >= 0) Take(a, target);
                break;
            }
            case 5:
                what << "free " << a;
                Free(a);
                break;
            case 6:
                what << "remove " << a << " from its owner " << FModel[a].Owner;
                Remove(a);
                break;
            case 7:
            case 8:
                what << "move " << a << " under " << b;
                Move(a, b);
                break;
            case 9: {
                const int owner = FModel[a].Owner;
                what << "remove " << a << " from " << owner << " and put it back";
                Remove(a);
                if (owner >= 0) Move(a, owner);
                break;
            }
        }
        FSteps.push_back(what.str());
        return Compare();
    }

    // What the steps so far did, for a report.
    std::string Story() const {
        std::string s;
        for (const std::string& step : FSteps) s += step + "\n";
        return s;
    }

    // TNode's calls.
    void Went(int AHolder, int ARef, Fw::TComponent* AComponent) {
        FWent.emplace_back(AHolder, ARef, static_cast<TNode*>(AComponent)->Id());
    }
    void Gone(int AId) {
        if (FEnding) return;
        FReal[AId] = nullptr;
    }

private:
    struct TModelNode {
        bool Alive = true;
        int Owner = -1;
        int Single[2] = {-1, -1};
        std::vector<int> Many;
    };
    using TReaction = std::tuple<int, int, int>;  // holder, reference, component

    std::size_t AliveCount() const {
        return static_cast<std::size_t>(std::count_if(FModel.begin(), FModel.end(), [](const TModelNode& n) { return n.Alive; }));
    }
    int AnyAlive() {
        std::size_t n = FChoices.Pick(AliveCount());
        for (int id = 0; id < static_cast<int>(FModel.size()); ++id)
            if (FModel[id].Alive && n-- == 0) return id;
        return -1;
    }
    // Whether AId lies in AOwner's tree (AOwner itself included).
    bool Under(int AId, int AOwner) const {
        for (int c = AId; c >= 0; c = FModel[c].Owner)
            if (c == AOwner) return true;
        return false;
    }
    // A component near AId: one of its owners, one it owns, a sibling, one
    // owned by a sibling, or itself.
    int Near(int AId) {
        std::vector<int> near;
        for (int c = FModel[AId].Owner; c >= 0; c = FModel[c].Owner) near.push_back(c);
        const int owner = FModel[AId].Owner;
        for (int id = 0; id < static_cast<int>(FModel.size()); ++id) {
            if (!FModel[id].Alive) continue;
            const int o = FModel[id].Owner;
            if (o == AId || (owner >= 0 && (o == owner || (o >= 0 && FModel[o].Owner == owner)))) near.push_back(id);
            else if (o >= 0 && FModel[o].Owner == AId) near.push_back(id);
        }
        near.push_back(AId);
        return near[FChoices.Pick(near.size())];
    }

    void Make(int AOwner) {
        const int id = static_cast<int>(FModel.size());
        FModel.push_back({});
        FModel[id].Owner = AOwner;
        FReal.push_back(nullptr);
        FReal[id] = Fw::Create<TNode>(AOwner >= 0 ? FReal[AOwner] : nullptr, this, id);
    }

    Fw::TComponent* Real(int AId) const { return AId >= 0 ? FReal[AId] : nullptr; }

    void Set(int AHolder, int ARef, int ATarget) {
        TNode* h = FReal[AHolder];
        if (ARef == 0) {
            h->First = Real(ATarget);
            FModel[AHolder].Single[0] = ATarget;
        } else if (ARef == 1) {
            h->Second = Real(ATarget);
            FModel[AHolder].Single[1] = ATarget;
        } else if (ATarget >= 0) {
            h->Many.Add(Real(ATarget));
            FModel[AHolder].Many.push_back(ATarget);
        } else {
            h->Many.Clear();
            FModel[AHolder].Many.clear();
        }
    }
    void Take(int AHolder, int ATarget) {
        FReal[AHolder]->Many.Remove(Real(ATarget));
        std::vector<int>& many = FModel[AHolder].Many;
        if (const auto it = std::find(many.begin(), many.end(), ATarget); it != many.end()) many.erase(it);
    }

    // Clears in AHolder's references what AGone answers true for; the
    // holder reacts once per reference and component.
    template <typename F>
    void Clear(int AHolder, F AGone) {
        TModelNode& n = FModel[AHolder];
        for (int r = 0; r < 2; ++r)
            if (n.Single[r] >= 0 && AGone(n.Single[r])) {
                FExpected.emplace_back(AHolder, r, n.Single[r]);
                n.Single[r] = -1;
            }
        std::vector<int> gone;
        for (int t : n.Many)
            if (AGone(t) && std::find(gone.begin(), gone.end(), t) == gone.end()) gone.push_back(t);
        for (int t : gone) {
            FExpected.emplace_back(AHolder, 2, t);
            std::erase(n.Many, t);
        }
    }

    void Free(int AId) {
        std::vector<int> dying;
        for (int id = 0; id < static_cast<int>(FModel.size()); ++id)
            if (FModel[id].Alive && Under(id, AId)) dying.push_back(id);
        // The world keeps a component.
        if (dying.size() == AliveCount()) return;
        const auto dies = [&](int t) { return std::find(dying.begin(), dying.end(), t) != dying.end(); };
        for (int id = 0; id < static_cast<int>(FModel.size()); ++id)
            if (FModel[id].Alive && !dies(id)) Clear(id, dies);
        FReal[AId]->Free();
        for (int id : dying) FModel[id].Alive = false;
    }

    // AId taken out of its owner (the model's side).
    void Leaves(int AId) {
        const int owner = FModel[AId].Owner;
        if (owner < 0) return;
        for (int id = 0; id < static_cast<int>(FModel.size()); ++id)
            if (FModel[id].Alive && id != AId && Under(id, owner)) Clear(id, [AId](int t) { return t == AId; });
        Clear(AId, [&](int t) { return t != AId && FModel[t].Owner != AId && Under(t, owner); });
        FModel[AId].Owner = -1;
    }
    void Remove(int AId) {
        const int owner = FModel[AId].Owner;
        if (owner < 0) return;
        Leaves(AId);
        FReal[owner]->RemoveComponent(FReal[AId]);
    }
    void Move(int AId, int ATo) {
        if (ATo < 0) {
            Remove(AId);
            return;
        }
        // A component cannot own itself; one already there stays.
        if (Under(ATo, AId) || FModel[AId].Owner == ATo) {
            try {
                FReal[ATo]->InsertComponent(FReal[AId]);
            } catch (const Fw::EComponentError&) {
            }
            return;
        }
        Leaves(AId);
        FModel[AId].Owner = ATo;
        FReal[ATo]->InsertComponent(FReal[AId]);
    }

    // The live component's number, or -2 for a pointer to none (a freed one).
    int IdOf(const Fw::TComponent* AComponent) const {
        if (AComponent == nullptr) return -1;
        for (int id = 0; id < static_cast<int>(FReal.size()); ++id)
            if (FReal[id] == AComponent) return id;
        return -2;
    }

    std::string Compare() {
        std::ostringstream diff;
        for (int id = 0; id < static_cast<int>(FModel.size()); ++id) {
            const TModelNode& n = FModel[id];
            if (n.Alive != (FReal[id] != nullptr)) {
                diff << id << (n.Alive ? " was freed" : " is alive") << "\n";
                continue;
            }
            if (!n.Alive) continue;
            TNode* h = FReal[id];
            const int owner = IdOf(h->Owner());
            if (owner != n.Owner) diff << id << " is owned by " << owner << ", not " << n.Owner << "\n";
            const int first = IdOf(h->First.Component());
            const int second = IdOf(h->Second.Component());
            if (first != n.Single[0]) diff << id << ".First names " << first << ", not " << n.Single[0] << "\n";
            if (second != n.Single[1]) diff << id << ".Second names " << second << ", not " << n.Single[1] << "\n";
            std::vector<int> many;
            for (Fw::TComponent* c : h->Many.Components()) many.push_back(IdOf(c));
            if (many != n.Many) {
                diff << id << ".Many names";
                for (int t : many) diff << " " << t;
                diff << ", not";
                for (int t : n.Many) diff << " " << t;
                diff << "\n";
            }
        }
        std::sort(FWent.begin(), FWent.end());
        std::sort(FExpected.begin(), FExpected.end());
        if (FWent != FExpected) {
            diff << "reactions:";
            for (const auto& [h, r, t] : FWent) diff << " " << h << "." << r << ":" << t;
            diff << "; the model's:";
            for (const auto& [h, r, t] : FExpected) diff << " " << h << "." << r << ":" << t;
            diff << "\n";
        }
        return diff.str();
    }

    TChoices& FChoices;
    std::vector<TModelNode> FModel;
    std::vector<TNode*> FReal;
    std::vector<TReaction> FWent;
    std::vector<TReaction> FExpected;
    std::vector<std::string> FSteps;
    bool FEnding = false;
};

inline TNode::TNode(Fw::TComponent* AOwner, TRefWorld* AWorld, int AId)
    : Fw::TComponent(AOwner), FWorld(AWorld), FId(AId) {}
inline TNode::~TNode() { FWorld->Gone(FId); }
inline void TNode::FirstWent(Fw::TComponent* AComponent) { FWorld->Went(FId, 0, AComponent); }
inline void TNode::SecondWent(Fw::TComponent* AComponent) { FWorld->Went(FId, 1, AComponent); }
inline void TNode::ManyWent(Fw::TComponent* AComponent) { FWorld->Went(FId, 2, AComponent); }

// Runs a world for at most ASteps steps while AMore answers true; answers
// the first difference with the steps that led to it (empty when none).
template <typename F>
std::string Run(TChoices& AChoices, int ASteps, F AMore) {
    TRefWorld world(AChoices);
    for (int i = 0; i < ASteps && AMore(); ++i) {
        const std::string diff = world.Step();
        if (!diff.empty()) return world.Story() + "--\n" + diff;
    }
    return {};
}

}  // namespace ComponentRefModel

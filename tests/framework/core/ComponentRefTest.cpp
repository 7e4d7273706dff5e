// References from a holder to components it does not own: they clear
// themselves when the target goes however it goes, keep the link while
// another place of the holder (or the target, back) still refers, and let
// go of its old owner's tree when the holder is taken to another owner.
// AddressSanitizer reports any read of what went.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "framework/core/ComponentRef.h"
#include "ComponentRefModel.h"

namespace ComponentRefTestFile {

using Fw::TComponent;
using Fw::TComponentRef;
using Fw::TComponentRefBase;
using Fw::TComponentRefList;

// What each holder heard of, in order: "<reference>:<component name>".
std::vector<std::string> GWent;

class TRefHolder : public TComponent {
    FW_CLASS(TRefHolder, TComponent)
public:
    explicit TRefHolder(TComponent* AOwner) : TComponent(AOwner) {}

    void FirstWent(TComponent* AComponent) { GWent.push_back("First:" + AComponent->Name()); }
    void SecondWent(TComponent* AComponent) { GWent.push_back("Second:" + AComponent->Name()); }
    void ManyWent(TComponent* AComponent) { GWent.push_back("Many:" + AComponent->Name()); }

    TComponentRef<TComponent, "First", &TRefHolder::FirstWent> First{this};
    TComponentRef<TComponent, "Second", &TRefHolder::SecondWent> Second{this};
    TComponentRefList<TComponent, "Many", &TRefHolder::ManyWent> Many{this};
};

// A component keeping no reference of its own: deaf to removals in its
// owner's tree once it has learnt that.
class TPlainPart : public TComponent {
    FW_CLASS(TPlainPart, TComponent)
public:
    explicit TPlainPart(TComponent* AOwner) : TComponent(AOwner) {}
};

// A part of a holder that is not a component (as a collection item).
struct TEntry {
    TEntry(TComponent* AHolder, std::string AName) : Name(std::move(AName)), Control(this, AHolder) {}
    std::string Name;
    TComponentRef<TComponent, "Control"> Control;
};

TComponent* Named(TComponent* AOwner, const std::string& AName) {
    auto* c = Fw::Create<TPlainPart>(AOwner);
    c->SetName(AName);
    return c;
}

class ComponentRef : public ::testing::Test {
protected:
    void SetUp() override { GWent.clear(); }
};

// Each row: a holder refers to a target from two places (or the target back
// to it), one place lets go, then the target is freed: the other place reads
// null and no freed memory is read.
TEST_F(ComponentRef, OnePlaceLettingGoKeepsTheLinkWhileAnotherStillRefers) {
    struct TRow {
        const char* Name;
        std::function<void(TRefHolder&, TComponent*)> Hold;
        std::function<void(TRefHolder&, TComponent*)> LetGoOnce;
        std::vector<std::string> Went;
    };
    const std::vector<TRow> rows = {
        {"two references, the first reset",
         [](TRefHolder& h, TComponent* t) {
             h.First = t;
             h.Second = t;
         },
         [](TRefHolder& h, TComponent*) { h.First.Reset(); }, {"Second:Target"}},
        {"two references, the second replaced",
         [](TRefHolder& h, TComponent* t) {
             h.First = t;
             h.Second = t;
         },
         [](TRefHolder& h, TComponent*) { h.Second = h.Owner(); }, {"First:Target"}},
        {"a list holding it twice, one entry removed",
         [](TRefHolder& h, TComponent* t) {
             h.Many.Add(t);
             h.Many.Add(t);
         },
         [](TRefHolder& h, TComponent* t) { h.Many.Remove(t); }, {"Many:Target"}},
        {"a reference and a list, the list cleared",
         [](TRefHolder& h, TComponent* t) {
             h.First = t;
             h.Many.Add(t);
         },
         [](TRefHolder& h, TComponent*) { h.Many.Clear(); }, {"First:Target"}},
        {"a reference and a list, the reference reset",
         [](TRefHolder& h, TComponent* t) {
             h.First = t;
             h.Many.Add(t);
         },
         [](TRefHolder& h, TComponent*) { h.First.Reset(); }, {"Many:Target"}},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        GWent.clear();
        auto* owner = Fw::Create<TComponent>(nullptr);
        auto* holder = Fw::Create<TRefHolder>(owner);
        holder->SetName("Holder");
        auto* target = Fw::Create<TRefHolder>(owner);
        target->SetName("Target");
        row.Hold(*holder, target);
        row.LetGoOnce(*holder, target);
        target->Free();
        EXPECT_EQ(GWent, row.Went);
        EXPECT_FALSE(holder->First.Refers(target));
        EXPECT_FALSE(holder->Second.Refers(target));
        EXPECT_FALSE(holder->Many.Refers(target));
        // The holder goes on working: a reference set anew is followed.
        auto* next = Named(owner, "Next");
        holder->First = next;
        next->Free();
        EXPECT_EQ(holder->First.Get(), nullptr);
        owner->Free();
    }
}

// The link is one for both sides: the target still refers to the holder.
TEST_F(ComponentRef, LettingGoKeepsTheLinkTheTargetRefersBackBy) {
    auto* owner = Fw::Create<TComponent>(nullptr);
    auto* a = Fw::Create<TRefHolder>(owner);
    a->SetName("A");
    auto* b = Fw::Create<TRefHolder>(owner);
    b->SetName("B");
    a->First = b;
    b->First = a;
    a->First.Reset();
    a->Free();
    EXPECT_EQ(b->First.Get(), nullptr);
    EXPECT_EQ(GWent, std::vector<std::string>{"First:A"});
    owner->Free();
}

TEST_F(ComponentRef, AReplacedTargetNoLongerTellsTheHolder) {
    auto* owner = Fw::Create<TComponent>(nullptr);
    auto* holder = Fw::Create<TRefHolder>(owner);
    TComponent* a = Named(owner, "A");
    TComponent* b = Named(owner, "B");
    holder->First = a;
    holder->First = b;
    a->Free();
    EXPECT_TRUE(GWent.empty());
    EXPECT_EQ(holder->First.Get(), b);
    b->Free();
    EXPECT_EQ(GWent, std::vector<std::string>{"First:B"});
    EXPECT_EQ(holder->First.Get(), nullptr);
    owner->Free();
}

// The holder taken to another owner lets go of what its old owner's tree
// holds (the old owner too), not of what it owns itself nor of what lies
// elsewhere; a target taken out of a tree the holder lies in is let go of
// as when it is freed.
TEST_F(ComponentRef, AMoveLetsGoOfWhatTheMoveUnlinksAndOfNothingElse) {
    auto* root = Fw::Create<TComponent>(nullptr);
    TComponent* oldOwner = Named(root, "OldOwner");
    TComponent* newOwner = Named(root, "NewOwner");
    auto* holder = Fw::Create<TRefHolder>(oldOwner);
    TComponent* sibling = Named(oldOwner, "Sibling");
    TComponent* deep = Named(Named(oldOwner, "Branch"), "Deep");
    TComponent* own = Named(holder, "Own");
    TComponent* outside = Named(root, "Outside");
    holder->First = sibling;
    holder->Second = own;
    holder->Many.Add(deep);
    holder->Many.Add(oldOwner);
    holder->Many.Add(outside);

    newOwner->InsertComponent(holder);
    EXPECT_EQ(holder->First.Get(), nullptr);
    EXPECT_EQ(holder->Second.Get(), own);
    EXPECT_EQ(holder->Many.Snapshot(), std::vector<TComponent*>{outside});
    std::vector<std::string> went = GWent;
    std::sort(went.begin(), went.end());
    EXPECT_EQ(went, (std::vector<std::string>{"First:Sibling", "Many:Deep", "Many:OldOwner"}));

    // What was let go of goes untold; what stays still tells.
    GWent.clear();
    sibling->Free();
    deep->Free();
    EXPECT_TRUE(GWent.empty());
    outside->Free();
    own->Free();
    EXPECT_EQ(GWent, (std::vector<std::string>{"Many:Outside", "Second:Own"}));
    EXPECT_TRUE(holder->Many.empty());
    EXPECT_EQ(holder->Second.Get(), nullptr);

    // A target taken out of the holder's owner's tree.
    GWent.clear();
    TComponent* wanderer = Named(newOwner, "Wanderer");
    holder->First = wanderer;
    root->InsertComponent(wanderer);
    EXPECT_EQ(holder->First.Get(), nullptr);
    EXPECT_EQ(GWent, std::vector<std::string>{"First:Wanderer"});
    // One taken from a tree the holder is not in stays.
    TComponent* far = Named(Named(root, "Far"), "FarAway");
    holder->First = far;
    newOwner->InsertComponent(far);
    EXPECT_EQ(holder->First.Get(), far);
    far->Free();
    EXPECT_EQ(holder->First.Get(), nullptr);
    root->Free();
}

// An owner of the holder is not linked (the holder goes with it), and is as
// the holder leaves for another owner, which may lie outside its tree.
TEST_F(ComponentRef, AnOwnerAboveIsFollowedOnceTheHolderLeavesItsTree) {
    auto* top = Fw::Create<TComponent>(nullptr);
    TComponent* branch = Named(top, "Branch");
    auto* holder = Fw::Create<TRefHolder>(branch);
    holder->First = top;
    auto* elsewhere = Fw::Create<TComponent>(nullptr);
    elsewhere->InsertComponent(holder);
    EXPECT_EQ(holder->First.Get(), top);
    GWent.clear();
    top->Free();
    EXPECT_EQ(holder->First.Get(), nullptr);
    EXPECT_EQ(GWent, std::vector<std::string>{"First:"});
    // Its own owner, freed, takes it along.
    auto* owner = Fw::Create<TComponent>(nullptr);
    auto* owned = Fw::Create<TRefHolder>(owner);
    owned->First = owner;
    owner->Free();
    elsewhere->Free();
}

// A holder under an owner it refers to (one, two or three levels up): any
// component on the chain between them taken out of its owner (removed, or
// put under another owner, and put back or not) leaves the reference naming
// the owner, which tells the holder when it is freed.
TEST_F(ComponentRef, AnOwnerAboveIsFollowedOnceAComponentBetweenLeavesItsTree) {
    enum class TWay { Removed, Moved, MovedBack };
    for (int levels = 1; levels <= 3; ++levels)
        for (int leaving = 1; leaving <= levels; ++leaving)
            for (TWay way : {TWay::Removed, TWay::Moved, TWay::MovedBack}) {
                SCOPED_TRACE("target " + std::to_string(levels) + " levels up, the component " +
                             std::to_string(leaving) + " up leaves, way " + std::to_string(static_cast<int>(way)));
                GWent.clear();
                // chain[0] is the target, `levels` levels above the holder;
                // chain[levels - 1] is the holder's owner.
                std::vector<TComponent*> chain{Fw::Create<TComponent>(nullptr)};
                for (int i = 1; i < levels; ++i) chain.push_back(Named(chain.back(), "C" + std::to_string(i)));
                auto* holder = Fw::Create<TRefHolder>(chain.back());
                holder->First = chain[0];
                holder->Many.Add(chain[0]);
                // The component `leaving` levels above the holder.
                TComponent* mover = leaving == 1 ? static_cast<TComponent*>(holder) : chain[levels - leaving + 1];
                TComponent* from = mover->Owner();
                auto* elsewhere = Fw::Create<TComponent>(nullptr);
                if (way == TWay::Removed)
                    from->RemoveComponent(mover);
                else
                    elsewhere->InsertComponent(mover);
                if (way == TWay::MovedBack) from->InsertComponent(mover);
                const bool named = holder->First.Get() == chain[0];
                EXPECT_EQ(holder->Many.Contains(chain[0]), named);
                // Its old owner let go of (a holder leaving the target itself).
                EXPECT_EQ(named, !(leaving == 1 && levels == 1));
                GWent.clear();
                const bool goesWith = way == TWay::MovedBack;
                chain[0]->Free();
                if (!goesWith) {
                    EXPECT_EQ(holder->First.Get(), nullptr);
                    EXPECT_TRUE(holder->Many.empty());
                    EXPECT_EQ(GWent.size(), named ? 2u : 0u);
                    if (way == TWay::Removed) mover->Free();
                }
                elsewhere->Free();
            }
}

// The model of the references (ComponentRefModel.h) driven by seeded random
// steps: after every step the references name what the model names and the
// holders reacted as it says.
TEST_F(ComponentRef, RandomStepsKeepEveryReferenceAsTheModelSays) {
    for (unsigned seed = 1; seed <= 40; ++seed) {
        ComponentRefModel::TSeededChoices choices(seed);
        const std::string found = ComponentRefModel::Run(choices, 100, [] { return true; });
        EXPECT_TRUE(found.empty()) << "seed " << seed << ":\n" << found;
    }
}

// A component found deaf to its owner's removals hears them once a part of
// it keeps a reference (an item added to its collection later).
TEST_F(ComponentRef, AReferenceMadeLaterMakesItsHolderHear) {
    auto* owner = Fw::Create<TComponent>(nullptr);
    auto* holder = Fw::Create<TPlainPart>(owner);
    TComponent* target = Named(owner, "Target");
    // A removal in the tree: the holder learns it keeps the base's notices.
    Named(owner, "Passing")->Free();
    {
        TEntry entry(holder, "entry");
        entry.Control = target;
        auto* elsewhere = Fw::Create<TComponent>(nullptr);
        elsewhere->InsertComponent(holder);
        EXPECT_EQ(entry.Control.Get(), nullptr);
        target->Free();
        owner->InsertComponent(holder);
        elsewhere->Free();
    }
    owner->Free();
}

// References held in a container's elements keep their places in the
// holder's list as the container moves them.
TEST_F(ComponentRef, ReferencesInAGrowingAndShrinkingVectorStayListed) {
    auto* owner = Fw::Create<TComponent>(nullptr);
    auto* holder = Fw::Create<TRefHolder>(owner);
    std::vector<TComponent*> targets;
    for (int i = 0; i < 6; ++i) targets.push_back(Named(owner, "T" + std::to_string(i)));
    {
        std::vector<TEntry> entries;
        for (int i = 0; i < 40; ++i) {
            entries.emplace_back(holder, std::to_string(i));
            entries.back().Control = targets[static_cast<std::size_t>(i) % targets.size()];
        }
        entries.erase(entries.begin() + 3, entries.begin() + 9);
        entries.insert(entries.begin() + 1, TEntry(holder, "inserted"));
        entries[1].Control = targets[0];
        // The holder's three members and each entry.
        EXPECT_EQ(TComponentRefBase::References(holder).size(), 3 + entries.size());
        targets[0]->Free();
        targets[1]->Free();
        for (const TEntry& e : entries) {
            EXPECT_NE(e.Control.Get(), targets[0]);
            EXPECT_NE(e.Control.Get(), targets[1]);
        }
        std::size_t left = 0;
        for (const TEntry& e : entries) left += e.Control.Get() != nullptr;
        EXPECT_EQ(left, 22u);
    }
    EXPECT_EQ(TComponentRefBase::References(holder).size(), 3u);
    owner->Free();
}

TEST_F(ComponentRef, MembersAreRegisteredOncePerDeclaringClass) {
    auto* a = Fw::Create<TRefHolder>(nullptr);
    auto* b = Fw::Create<TRefHolder>(nullptr);
    int listed = 0;
    for (const TComponentRefBase::TMember& m : TComponentRefBase::Members())
        if (m.Declarer == TRefHolder::ClassInfo()) {
            ++listed;
            EXPECT_EQ(m.List, m.Name == "Many");
        }
    EXPECT_EQ(listed, 3);
    std::vector<std::string> names;
    for (TComponentRefBase* r : TComponentRefBase::References(a)) names.emplace_back(r->Name());
    EXPECT_EQ(names, (std::vector<std::string>{"First", "Second", "Many"}));
    EXPECT_EQ(TComponentRefBase::Find(a, "Many"), &a->Many);
    EXPECT_TRUE(a->First.Put(b));
    b->Free();
    a->Free();
}

}  // namespace ComponentRefTestFile

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>

#include "ComponentModel.h"
#include "TestClasses.h"
#include "framework/core/Actions.h"

using namespace CoreTest;
using Fw::TComponent;
using Fw::TOperation;

namespace {

// Records the notifications it receives and drops its links to freed components.
class TWatcher : public TComponent {
public:
    explicit TWatcher(TComponent* AOwner) : TComponent(AOwner) {}
    void Watch(TComponent* c) {
        Watched.push_back(c);
        c->FreeNotification(this);
    }
    void Notification(TComponent* AComponent, TOperation AOperation) override {
        TComponent::Notification(AComponent, AOperation);
        if (AOperation == TOperation::opRemove) {
            Removed.push_back(AComponent->Name());
            Watched.erase(std::remove(Watched.begin(), Watched.end(), AComponent), Watched.end());
        }
    }
    std::vector<TComponent*> Watched;
    std::vector<std::string> Removed;
};

TComponent* Named(TComponent* c, const char* name) {
    c->SetName(name);
    return c;
}

// Writes every notice it hears into a shared log: "A +C" when A hears that C
// was inserted, "A -C" when C was removed.
class TRecorder : public TComponent {
public:
    TRecorder(TComponent* AOwner, const char* AName, std::vector<std::string>& ALog)
        : TComponent(AOwner), FLog(ALog) {
        SetName(AName);
    }
    void Notification(TComponent* AComponent, TOperation AOperation) override {
        TComponent::Notification(AComponent, AOperation);
        FLog.push_back(Name() + (AOperation == TOperation::opInsert ? " +" : " -") + AComponent->Name());
    }
    bool LinkedWith(const TComponent* AComponent) const { return LinkedTo(AComponent); }

private:
    std::vector<std::string>& FLog;
};

// A recorder by its parent's Notification.
class TInheritedRecorder : public TRecorder {
public:
    using TRecorder::TRecorder;
};

// Keeps the base's Notification (with a class record of its own).
class TQuiet : public TComponent {
    FW_CLASS(TQuiet, TComponent)
public:
    explicit TQuiet(TComponent* AOwner) : TComponent(AOwner) {}
    bool LinkedWith(const TComponent* AComponent) const { return LinkedTo(AComponent); }
};

// A class record of its own over a Notification of a class without one.
class TRecordedRecorder : public TInheritedRecorder {
    FW_CLASS(TRecordedRecorder, TInheritedRecorder)
public:
    using TInheritedRecorder::TInheritedRecorder;
};

// Its own Notification, out of the callers' reach.
class TGuardedRecorder : public TComponent {
    FW_CLASS(TGuardedRecorder, TComponent)
public:
    TGuardedRecorder(TComponent* AOwner, const char* AName, std::vector<std::string>& ALog)
        : TComponent(AOwner), FLog(ALog) {
        SetName(AName);
    }

protected:
    void Notification(TComponent* AComponent, TOperation AOperation) override {
        TComponent::Notification(AComponent, AOperation);
        FLog.push_back(Name() + (AOperation == TOperation::opInsert ? " +" : " -") + AComponent->Name());
    }

private:
    std::vector<std::string>& FLog;
};

// Keeps the base's Notification two class records down.
class TQuietHeir : public TQuiet {
    FW_CLASS(TQuietHeir, TQuiet)
public:
    using TQuiet::TQuiet;
};

using TLog = std::vector<std::string>;

// A component whose making fails as asked: 1 in its constructor, 2 in
// AfterConstruction.
class TFailingPart : public TComponent {
    FW_CLASS(TFailingPart, TComponent)
public:
    explicit TFailingPart(TComponent* AOwner) : TComponent(AOwner) {
        if (Fail == 1) throw Fw::Exception("made badly");
    }
    ~TFailingPart() override { ++Destroyed; }
    void AfterConstruction() override {
        TComponent::AfterConstruction();
        if (Fail == 2) throw Fw::Exception("set up badly");
    }
    static inline int Fail = 0;
    static inline int Destroyed = 0;
};

}  // namespace

TEST(Component, NamesAreValidatedAndUniqueAmongTheOwnersComponents) {
    Fw::TObjectPtr<TComponent> owner(new TComponent(nullptr));
    auto* a = new TComponent(owner.get());
    a->SetName("First");
    auto* b = new TComponent(owner.get());
    try {
        b->SetName("first");
        FAIL() << "duplicate name accepted";
    } catch (const Fw::EComponentError& e) {
        EXPECT_STREQ(e.what(), "A component named first already exists");
    }
    EXPECT_EQ(b->Name(), "");
    EXPECT_THROW(b->SetName("1abc"), Fw::EComponentError);
    EXPECT_THROW(b->SetName("a b"), Fw::EComponentError);
    b->SetName("Second");
    a->SetName("FIRST");  // case change of its own name
    b->SetName("");
    EXPECT_EQ(owner->FindComponent("first"), a);
    EXPECT_EQ(owner->FindComponent(""), nullptr);

    // Inserting a component whose name clashes fails and leaves it where it was.
    Fw::TObjectPtr<TComponent> other(new TComponent(nullptr));
    auto* c = new TComponent(other.get());
    c->SetName("First");
    EXPECT_THROW(owner->InsertComponent(c), Fw::EComponentError);
    EXPECT_EQ(c->Owner(), other.get());
    c->SetName("Third");
    owner->InsertComponent(c);
    EXPECT_EQ(c->Owner(), owner.get());
    EXPECT_EQ(other->ComponentCount(), 0);
    EXPECT_EQ(c->ComponentIndex(), 2);
    EXPECT_THROW(c->InsertComponent(owner.get()), Fw::EComponentError);
}

TEST(Component, OwnerOfManyFindsThemByNameThroughRenamesMovesAndRemovals) {
    // Enough components for the owner to index their names.
    Fw::TObjectPtr<TComponent> owner(new TComponent(nullptr));
    std::vector<TComponent*> made;
    for (int i = 0; i < 40; ++i) made.push_back(Named(new TComponent(owner.get()), ("Part" + std::to_string(i)).c_str()));
    EXPECT_EQ(owner->FindComponent("part7"), made[7]);
    EXPECT_EQ(owner->FindComponent("PART39"), made[39]);
    EXPECT_EQ(owner->FindComponent("Part40"), nullptr);

    made[7]->SetName("Wheel");
    EXPECT_EQ(owner->FindComponent("Part7"), nullptr);
    EXPECT_EQ(owner->FindComponent("wheel"), made[7]);
    EXPECT_THROW(made[8]->SetName("WHEEL"), Fw::EComponentError);
    made[7]->SetName("");
    EXPECT_EQ(owner->FindComponent("Wheel"), nullptr);
    made[8]->SetName("Wheel");
    EXPECT_EQ(owner->FindComponent("Wheel"), made[8]);

    made[9]->Free();
    EXPECT_EQ(owner->FindComponent("Part9"), nullptr);
    Fw::TObjectPtr<TComponent> other(new TComponent(nullptr));
    other->InsertComponent(made[10]);
    EXPECT_EQ(owner->FindComponent("Part10"), nullptr);
    EXPECT_EQ(other->FindComponent("Part10"), made[10]);
    auto* again = Named(new TComponent(owner.get()), "Part10");
    EXPECT_EQ(owner->FindComponent("part10"), again);
    auto* clash = Named(new TComponent(other.get()), "part11");
    EXPECT_THROW(owner->InsertComponent(clash), Fw::EComponentError);

    // A name given past the checks to a second component: the first listed is found.
    struct TRenamer : TComponent {
        using TComponent::TComponent;
        using TComponent::ChangeName;
    };
    auto* twin = new TRenamer(owner.get());
    twin->ChangeName("Part12");
    EXPECT_EQ(owner->FindComponent("Part12"), made[12]);
    made[12]->Free();
    EXPECT_EQ(owner->FindComponent("Part12"), twin);
}

TEST(Component, OwnerFreesItsComponentsLastFirstAndPartnersAreNotified) {
    auto* owner = new TComponent(nullptr);
    TWatcher watcher(nullptr);
    std::vector<TComponent*> made;
    for (const char* n : {"A", "B", "C"}) made.push_back(Named(new TComponent(owner), n));
    auto* grandchild = Named(new TComponent(made[1]), "B1");
    for (TComponent* c : made) watcher.Watch(c);
    watcher.Watch(grandchild);
    watcher.Watch(owner);
    owner->Free();
    EXPECT_TRUE(watcher.Watched.empty());
    // The owner first, then C, B (which tells its partners before it frees B1), A.
    EXPECT_EQ(watcher.Removed, (std::vector<std::string>{"", "C", "B", "B1", "A"}));
}

TEST(Component, OwnersTreeHearsRemovalsAndAskedForInsertionsLastFirst) {
    TLog log;
    Fw::TObjectPtr<TRecorder> form(new TRecorder(nullptr, "Form", log));
    auto* a = new TRecorder(form.get(), "A", log);
    auto* b = Named(new TComponent(form.get()), "B");
    auto* b1 = new TRecorder(b, "B1", log);
    new TRecorder(b, "B2", log);
    a->SetInsertNotification(true);
    b1->SetInsertNotification(true);
    const auto insert = [](TComponent* AOwner, const char* AName) {
        TComponent* c = Named(new TComponent(nullptr), AName);
        AOwner->InsertComponent(c);
        return c;
    };

    // The owner always hears (its recorder writes after passing the notice
    // on); below it only the components that asked, last first, depth first.
    log.clear();
    TComponent* c = insert(form.get(), "C");
    EXPECT_EQ(log, (TLog{"B1 +C", "A +C", "Form +C"}));
    log.clear();
    insert(b, "D");
    EXPECT_EQ(log, (TLog{"B1 +D"}));

    log.clear();
    b1->SetInsertNotification(false);
    insert(form.get(), "E");
    EXPECT_EQ(log, (TLog{"A +E", "Form +E"}));

    // Every component of the owner's tree hears of a removal.
    log.clear();
    c->Free();
    EXPECT_EQ(log, (TLog{"B2 -C", "B1 -C", "A -C", "Form -C"}));

    // A listener that moves takes its interest along.
    a->SetInsertNotification(false);
    b1->SetInsertNotification(true);
    log.clear();
    form->InsertComponent(b1);
    EXPECT_EQ(log, (TLog{"B2 -B1", "B1 -B1", "B1 +B1", "Form +B1"}));
    log.clear();
    insert(b, "F");
    EXPECT_TRUE(log.empty());
    insert(form.get(), "G");
    EXPECT_EQ(log, (TLog{"B1 +G", "Form +G"}));
}

// Random trees of components that keep the base's Notification and of ones
// with their own (directly or by their parent class, with a class record of
// their own or their parent's, callable from outside or not, made before
// and after removals were forwarded), their components freed, moved to
// other owners and added: every removal reaches each component of the
// owner's tree that has its own Notification, last first, depth first, as a
// walk over the whole tree finds them.
TEST(Component, RemovalsReachEveryComponentWithItsOwnNotificationInTreeOrder) {
    for (unsigned seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        const auto pick = [&random](std::size_t ACount) {
            return static_cast<std::size_t>(std::uniform_int_distribution<std::size_t>(0, ACount - 1)(random));
        };
        TLog log;
        std::set<const TComponent*> hearing;
        std::vector<TComponent*> alive;
        int made = 0;
        const auto make = [&](TComponent* AOwner) {
            const std::string name = "C" + std::to_string(made++);
            TComponent* c = nullptr;
            switch (pick(7)) {
                case 0: c = Named(new TComponent(AOwner), name.c_str()); break;
                case 1: c = Named(new TQuiet(AOwner), name.c_str()); break;
                case 2: c = Named(new TQuietHeir(AOwner), name.c_str()); break;
                case 3: c = new TRecorder(AOwner, name.c_str(), log); break;
                case 4: c = new TInheritedRecorder(AOwner, name.c_str(), log); break;
                case 5: c = new TRecordedRecorder(AOwner, name.c_str(), log); break;
                default: c = new TGuardedRecorder(AOwner, name.c_str(), log); break;
            }
            if (dynamic_cast<TRecorder*>(c) != nullptr || dynamic_cast<TGuardedRecorder*>(c) != nullptr)
                hearing.insert(c);
            alive.push_back(c);
            return c;
        };
        Fw::TObjectPtr<TComponent> form(make(nullptr));
        for (int i = 0; i < 40; ++i) make(alive[pick(alive.size())]);
        // The notices a removal from AOwner gives, its tree walked whole;
        // AFreed's own components are gone by then.
        const auto expected = [&](TComponent* AOwner, TComponent* ARemoved, bool AFreed) {
            TLog out;
            std::function<void(TComponent*)> walk = [&](TComponent* c) {
                if (!(AFreed && c == ARemoved))
                    for (auto it = c->ComponentList().rbegin(); it != c->ComponentList().rend(); ++it) walk(*it);
                if (hearing.count(c) != 0) out.push_back(c->Name() + " -" + ARemoved->Name());
            };
            walk(AOwner);
            return out;
        };
        const auto removals = [&log] {
            TLog out;
            for (const std::string& line : log)
                if (line.find(" -") != std::string::npos) out.push_back(line);
            return out;
        };
        const auto inside = [](const TComponent* c, const TComponent* ATree) {
            for (; c != nullptr; c = c->Owner())
                if (c == ATree) return true;
            return false;
        };
        for (int step = 0; step < 40 && alive.size() > 1; ++step) {
            log.clear();
            TComponent* x = alive[1 + pick(alive.size() - 1)];
            TComponent* owner = x->Owner();
            switch (pick(3)) {
                case 0: {  // freed, with what it owns
                    const TLog want = expected(owner, x, true);
                    for (TComponent* c : alive)
                        if (inside(c, x)) hearing.erase(c);
                    std::erase_if(alive, [&](TComponent* c) { return inside(c, x); });
                    x->Free();
                    EXPECT_EQ(removals(), want) << "freed";
                    break;
                }
                case 1: {  // taken by another owner outside its tree
                    TComponent* to = alive[pick(alive.size())];
                    if (inside(to, x) || to == owner) break;
                    const TLog want = expected(owner, x, false);
                    to->InsertComponent(x);
                    EXPECT_EQ(removals(), want) << "moved";
                    break;
                }
                default: make(alive[pick(alive.size())]); break;
            }
        }
    }
}

// Taken to another owner, a component keeps no FreeNotification link with
// any component of its old owner's tree, whatever its class; the links with
// components elsewhere stay. Freed, it leaves no link behind.
TEST(Component, AMovedComponentIsUnlinkedFromItsOldOwnersTree) {
    TLog log;
    const auto linked = [](TComponent* a, const TComponent* b) {
        if (auto* q = dynamic_cast<TQuiet*>(a)) return q->LinkedWith(b);
        return static_cast<TRecorder*>(a)->LinkedWith(b);
    };
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        const auto pick = [&random](std::size_t ACount) {
            return static_cast<std::size_t>(std::uniform_int_distribution<std::size_t>(0, ACount - 1)(random));
        };
        std::vector<TComponent*> alive;
        std::set<std::pair<const TComponent*, const TComponent*>> links;  // both ways
        int made = 0;
        const auto make = [&](TComponent* AOwner) -> TComponent* {
            const std::string name = "C" + std::to_string(made++);
            TComponent* c = pick(3) == 0 ? static_cast<TComponent*>(new TRecorder(AOwner, name.c_str(), log))
                                         : Named(new TQuiet(AOwner), name.c_str());
            alive.push_back(c);
            return c;
        };
        const auto inside = [](const TComponent* c, const TComponent* ATree) {
            for (; c != nullptr; c = c->Owner())
                if (c == ATree) return true;
            return false;
        };
        Fw::TObjectPtr<TComponent> home(make(nullptr));
        Fw::TObjectPtr<TComponent> away(make(nullptr));
        for (int i = 0; i < 30; ++i) make(alive[pick(alive.size())]);
        for (int step = 0; step < 60 && alive.size() > 2; ++step) {
            TComponent* x = alive[2 + pick(alive.size() - 2)];
            switch (pick(3)) {
                case 0: {
                    TComponent* y = alive[pick(alive.size())];
                    if (y == x) break;
                    x->FreeNotification(y);
                    links.insert({x, y});
                    links.insert({y, x});
                    break;
                }
                case 1: {
                    TComponent* to = alive[pick(alive.size())];
                    if (inside(to, x) || to == x->Owner()) break;
                    // The old owner's whole tree, as it is before the move.
                    TComponent* from = x->Owner();
                    std::erase_if(links, [&](const auto& l) {
                        return (l.first == x && inside(l.second, from)) || (l.second == x && inside(l.first, from));
                    });
                    to->InsertComponent(x);
                    break;
                }
                default: {
                    std::erase_if(links, [&](const auto& l) { return inside(l.first, x) || inside(l.second, x); });
                    std::erase_if(alive, [&](TComponent* c) { return inside(c, x); });
                    x->Free();
                    break;
                }
            }
            for (TComponent* a : alive) {
                for (TComponent* b : alive) {
                    if (a != b) {
                        EXPECT_EQ(linked(a, b), links.count({a, b}) != 0) << a->Name() << " " << b->Name();
                    }
                }
            }
            if (HasFailure()) return;
        }
    }
}

namespace {

// A recorder that runs a handler of its own once, the first time it hears of
// a removal (after recording it).
class TActingRecorder : public TRecorder {
public:
    using TRecorder::TRecorder;
    void Notification(TComponent* AComponent, TOperation AOperation) override {
        TRecorder::Notification(AComponent, AOperation);
        if (AOperation == TOperation::opRemove && OnRemove) {
            const std::function<void(TComponent*)> run = std::move(OnRemove);
            OnRemove = nullptr;
            run(AComponent);
        }
    }
    std::function<void(TComponent*)> OnRemove;
};

// Frees its spare component when another joins it.
class TTidyOwner : public TComponent {
public:
    explicit TTidyOwner(TComponent* AOwner) : TComponent(AOwner) {}
    void Notification(TComponent* AComponent, TOperation AOperation) override {
        TComponent::Notification(AComponent, AOperation);
        if (AOperation == TOperation::opInsert && Spare != nullptr && AComponent != Spare) Fw::FreeAndNil(Spare);
    }
    TComponent* Spare = nullptr;
};

// Counts the components of its class freed.
class TCountedPart : public TComponent {
    FW_CLASS(TCountedPart, TComponent)
public:
    explicit TCountedPart(TComponent* AOwner) : TComponent(AOwner) {}
    ~TCountedPart() override { ++Freed; }
    static inline int Freed = 0;
};

// What a holder hears of a removal while handlers free, make and link
// components: one row each.
struct TNoticeRow {
    const char* Name;
    // Builds the components in Form (and Away), does what the row looks at
    // and answers the notices expected of it, in order; checks what else it
    // needs to.
    std::function<TLog(TComponent* AForm, TComponent* AAway, TLog& ALog)> Run;
};

// Quiet components made whole (through Create), so that their class is
// known as keeping the base's Notification.
TQuiet* MakeQuiet(TComponent* AOwner, const char* AName) {
    TQuiet* q = Fw::Create<TQuiet>(AOwner);
    q->SetName(AName);
    return q;
}

// Every component of AForm is told of one removal first, so that each
// whose class keeps the base's Notification is known as such.
void HearOnce(TComponent* AForm) { MakeQuiet(AForm, "Once")->Free(); }

}  // namespace

TEST(Component, EveryHolderHearsOfARemovalWhateverHandlersDoMeanwhile) {
    const std::vector<TNoticeRow> rows = {
        {"made while its owner forwards a removal, it hears of the removals in its owner's tree",
         [](TComponent* AForm, TComponent*, TLog& ALog) {
             auto* tidy = new TTidyOwner(AForm);
             tidy->Spare = MakeQuiet(tidy, "Spare");
             // The spare goes while the holder joins the owner.
             new TActingRecorder(tidy, "H", ALog);
             TQuiet* s = MakeQuiet(tidy, "S");
             EXPECT_EQ(tidy->Spare, nullptr);
             ALog.clear();
             s->Free();
             return TLog{"H -S"};
         }},
        {"made (whole) while its owner forwards a removal, it hears of the removals in its owner's tree",
         [](TComponent* AForm, TComponent*, TLog& ALog) {
             auto* tidy = new TTidyOwner(AForm);
             tidy->Spare = MakeQuiet(tidy, "Spare");
             Fw::Create<TActingRecorder>(tidy, "H", ALog);
             TQuiet* s = MakeQuiet(tidy, "S");
             HearOnce(tidy);
             ALog.clear();
             s->Free();
             return TLog{"H -S"};
         }},
        {"made while its owner forwards a removal, it hears of a component it links taken to another owner",
         [](TComponent* AForm, TComponent* AAway, TLog& ALog) {
             auto* tidy = new TTidyOwner(AForm);
             tidy->Spare = MakeQuiet(tidy, "Spare");
             auto* h = new TActingRecorder(tidy, "H", ALog);
             TQuiet* t = MakeQuiet(tidy, "T");
             t->FreeNotification(h);
             ALog.clear();
             AAway->InsertComponent(t);
             EXPECT_FALSE(h->LinkedWith(t));
             EXPECT_FALSE(t->LinkedWith(h));
             TLog heard = ALog;
             t->Free();
             EXPECT_EQ(ALog, heard) << "no link left to tell";
             return TLog{"H -T"};
         }},
        {"a handler making a component under an earlier sibling leaves no holder untold",
         [](TComponent* AForm, TComponent*, TLog& ALog) {
             TQuiet* e = MakeQuiet(AForm, "E");
             new TActingRecorder(AForm, "H1", ALog);
             TQuiet* x = MakeQuiet(AForm, "X");
             auto* h2 = new TActingRecorder(AForm, "H2", ALog);
             HearOnce(AForm);
             // Told first (last first), H2 gives E a component that hears.
             h2->OnRemove = [e, &ALog](TComponent*) { new TActingRecorder(e, "R", ALog); };
             ALog.clear();
             x->Free();
             return TLog{"H2 -X", "H1 -X", "R -X"};
         }},
        {"a handler making a component under an earlier sibling, the removal a move",
         [](TComponent* AForm, TComponent* AAway, TLog& ALog) {
             TQuiet* e = MakeQuiet(AForm, "E");
             new TActingRecorder(AForm, "H1", ALog);
             TQuiet* x = MakeQuiet(AForm, "X");
             auto* h2 = new TActingRecorder(AForm, "H2", ALog);
             HearOnce(AForm);
             h2->OnRemove = [e, &ALog](TComponent*) { new TActingRecorder(e, "R", ALog); };
             ALog.clear();
             AAway->InsertComponent(x);
             return TLog{"H2 -X", "H1 -X", "R -X"};
         }},
        {"a handler linking the component freed with one the walk reaches later",
         [](TComponent* AForm, TComponent*, TLog& ALog) {
             TQuiet* l = MakeQuiet(AForm, "L");
             auto* h = new TActingRecorder(AForm, "H", ALog);
             TQuiet* x = MakeQuiet(AForm, "X");
             HearOnce(AForm);
             h->OnRemove = [l](TComponent* AGone) { AGone->FreeNotification(l); };
             ALog.clear();
             x->Free();
             // Compared only: x is gone.
             EXPECT_FALSE(l->LinkedWith(x));
             const TLog heard = ALog;
             if (!l->LinkedWith(x)) l->Free();
             ALog = heard;
             return TLog{"H -X"};
         }},
        {"a handler linking the component moved with one the walk reaches later",
         [](TComponent* AForm, TComponent* AAway, TLog& ALog) {
             TQuiet* l = MakeQuiet(AForm, "L");
             auto* h = new TActingRecorder(AForm, "H", ALog);
             TQuiet* x = MakeQuiet(AForm, "X");
             HearOnce(AForm);
             h->OnRemove = [l](TComponent* AGone) { AGone->FreeNotification(l); };
             ALog.clear();
             AAway->InsertComponent(x);
             EXPECT_FALSE(l->LinkedWith(x));
             EXPECT_FALSE(x->LinkedWith(l));
             return TLog{"H -X"};
         }},
        {"a handler linking the component freed with one the walk has passed or never reaches",
         [](TComponent* AForm, TComponent* AAway, TLog& ALog) {
             auto* h = new TActingRecorder(AForm, "H", ALog);
             auto* p = new TActingRecorder(AForm, "P", ALog);
             auto* q = new TActingRecorder(AAway, "Q", ALog);
             TQuiet* x = MakeQuiet(AForm, "X");
             h->OnRemove = [p, q](TComponent* AGone) {
                 AGone->FreeNotification(p);
                 AGone->FreeNotification(q);
             };
             ALog.clear();
             x->Free();
             EXPECT_FALSE(p->LinkedWith(x));
             EXPECT_FALSE(q->LinkedWith(x));
             const TLog heard = ALog;
             if (!p->LinkedWith(x) && !q->LinkedWith(x)) {
                 p->Free();
                 q->Free();
             }
             ALog = heard;
             // Linked while it is freed, they hear of its end as it goes,
             // the last linked first.
             return TLog{"P -X", "H -X", "Q -X", "P -X"};
         }},
        {"a handler taking the component moved to a third owner: it still joins the owner it was given to",
         [](TComponent* AForm, TComponent* AAway, TLog& ALog) {
             TQuiet* x = MakeQuiet(AForm, "X");
             auto* h = new TActingRecorder(AForm, "H", ALog);
             Fw::TObjectPtr<TComponent> third(Named(new TComponent(nullptr), "Third"));
             new TActingRecorder(third.get(), "Q", ALog);
             h->OnRemove = [&third](TComponent* AGone) { third->InsertComponent(AGone); };
             ALog.clear();
             AAway->InsertComponent(x);
             EXPECT_EQ(x->Owner(), AAway);
             EXPECT_EQ(AAway->ComponentList(), (std::vector<TComponent*>{x}));
             EXPECT_EQ(AForm->ComponentList(), (std::vector<TComponent*>{h}));
             EXPECT_EQ(third->ComponentCount(), 1);
             // The form's tree hears it leave twice (it was taken back to
             // the form's tree's walk's end), the third owner's once.
             return TLog{"H -X", "H -X", "Q -X"};
         }},
        {"a handler placing the new owner in the component moved: refused, the component left without owner",
         [](TComponent* AForm, TComponent* AAway, TLog& ALog) {
             TQuiet* x = MakeQuiet(AForm, "X");
             auto* h = new TActingRecorder(AForm, "H", ALog);
             TQuiet* to = MakeQuiet(AAway, "To");
             h->OnRemove = [to](TComponent* AGone) { AGone->InsertComponent(to); };
             ALog.clear();
             EXPECT_THROW(to->InsertComponent(x), Fw::EComponentError);
             EXPECT_EQ(x->Owner(), nullptr);
             EXPECT_EQ(to->Owner(), x);
             EXPECT_EQ(x->ComponentList(), (std::vector<TComponent*>{to}));
             x->Free();
             return TLog{"H -X"};
         }},
        {"a handler making a component under the component freed",
         [](TComponent* AForm, TComponent*, TLog& ALog) {
             auto* h = new TActingRecorder(AForm, "H", ALog);
             TQuiet* x = MakeQuiet(AForm, "X");
             h->OnRemove = [](TComponent* AGone) { new TCountedPart(AGone); };
             TCountedPart::Freed = 0;
             ALog.clear();
             x->Free();
             EXPECT_EQ(TCountedPart::Freed, 1) << "freed with the component it joined";
             return TLog{"H -X"};
         }},
    };
    for (const TNoticeRow& row : rows) {
        SCOPED_TRACE(row.Name);
        TLog log;
        Fw::TObjectPtr<TComponent> form(Named(new TComponent(nullptr), "Form"));
        Fw::TObjectPtr<TComponent> away(Named(new TComponent(nullptr), "Away"));
        const TLog expected = row.Run(form.get(), away.get(), log);
        EXPECT_EQ(log, expected);
    }
}

// Random steps from outside and from handlers that free, make, move and
// link components while they are told of removals and insertions and while
// they are made: the walk that passes over trees without a hearing
// component tells, links and leaves everything as the walk over every
// owned component does, after every step (ComponentModel.h).
TEST(Component, RandomStepsLeaveEverythingAsTheWalkOverEveryComponentDoes) {
    for (unsigned seed = 1; seed <= 300; ++seed) {
        ComponentModel::TSeededChoices plain(seed), fast(seed);
        const std::string found = ComponentModel::RunPair(plain, fast, 150);
        ASSERT_EQ(found, "") << "seed " << seed;
    }
}

// A framework object that counts itself among the living, and may free
// another from its BeforeDestruction or from a removal it is told of, or
// move one to another owner as it is told.
class TLivePart : public Fw::TFmxObject {
public:
    TLivePart(TComponent* AOwner, std::set<const TComponent*>& ALiving) : Fw::TFmxObject(AOwner), FLiving(ALiving) {
        FLiving.insert(this);
    }
    ~TLivePart() override { FLiving.erase(this); }
    void BeforeDestruction() override {
        if (TComponent* victim = std::exchange(FreeAsGoing, nullptr)) victim->Free();
        Fw::TFmxObject::BeforeDestruction();
    }
    void Notification(TComponent* AComponent, TOperation AOperation) override {
        Fw::TFmxObject::Notification(AComponent, AOperation);
        if (AOperation != TOperation::opRemove || AComponent != TellOf) return;
        if (TComponent* moved = std::exchange(MoveWhenTold, nullptr)) MoveTo->InsertComponent(moved);
        if (TComponent* victim = std::exchange(FreeWhenTold, nullptr)) victim->Free();
    }
    TComponent* FreeAsGoing = nullptr;
    TComponent* TellOf = nullptr;
    TComponent* FreeWhenTold = nullptr;
    TComponent* MoveWhenTold = nullptr;
    TComponent* MoveTo = nullptr;

private:
    std::set<const TComponent*>& FLiving;
};

// The walks of the component model with a handler that frees what they
// read: each holds it, and a free of it waits until the walk is done; a
// second free of a component going does nothing. Nothing is left alive.
TEST(Component, AComponentFreedFromAHandlerOfAWalkGoesWhenTheWalkEnds) {
    enum class TWay {
        MoveFreesNewOwner,     // told that it leaves its owner, frees the owner it moves to
        MoveFreesMoving,       // the same, frees the component moving
        MoveFreesOldOwner,     // the same, frees the owner it leaves
        RemovalFreesOwner,     // told of a sibling's removal, frees the owner walking
        RemovalFreesItself,    // the same, frees itself
        GoingFreesOwner,       // its BeforeDestruction frees its owner
        GoingFreesParent,      // its BeforeDestruction frees its parent
        OwnerGoingFreesOwner,  // the same while the owner frees it
        ParentGoingFreesParent,  // its BeforeDestruction frees the parent freeing it
        LinkFreesOwnerMovedOut,  // told a link goes, frees its owner, and is moved out of it as that leaves
        LeavingFreesParentsOwner,  // told it leaves its owner going, frees the owner of its parent
    };
    const struct {
        const char* Name;
        TWay Way;
    } rows[] = {
        {"a move frees the owner it moves to", TWay::MoveFreesNewOwner},
        {"a move frees the component moving", TWay::MoveFreesMoving},
        {"a move frees the owner it leaves", TWay::MoveFreesOldOwner},
        {"a removal frees the owner telling", TWay::RemovalFreesOwner},
        {"a removal frees the one told", TWay::RemovalFreesItself},
        {"BeforeDestruction frees its owner", TWay::GoingFreesOwner},
        {"BeforeDestruction frees its parent", TWay::GoingFreesParent},
        {"BeforeDestruction frees the owner freeing it", TWay::OwnerGoingFreesOwner},
        {"BeforeDestruction frees the parent freeing it", TWay::ParentGoingFreesParent},
        {"a link told frees its owner, and is moved out of it as that leaves", TWay::LinkFreesOwnerMovedOut},
        {"told it leaves the owner going, frees the owner of its parent", TWay::LeavingFreesParentsOwner},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        std::set<const TComponent*> living;
        // Two owners; the first owns a listener, the component that moves
        // or goes, and a parent for it.
        auto* from = Fw::Create<TLivePart>(nullptr, living);
        auto* to = Fw::Create<TLivePart>(nullptr, living);
        auto* listener = Fw::Create<TLivePart>(from, living);
        auto* parent = Fw::Create<TLivePart>(from, living);
        auto* moving = Fw::Create<TLivePart>(from, living);
        moving->SetName("Moving");
        listener->TellOf = moving;
        TComponent* victim = nullptr;
        // A component owned by the parent (told of a link's end), and one
        // owned by the other owner (linked with it, or the parent of the
        // component moving).
        TLivePart* inner = nullptr;
        TLivePart* outer = nullptr;
        switch (row.Way) {
            case TWay::MoveFreesNewOwner: victim = to; break;
            case TWay::MoveFreesMoving: victim = moving; break;
            case TWay::MoveFreesOldOwner:
            case TWay::RemovalFreesOwner:
            case TWay::GoingFreesOwner:
            case TWay::OwnerGoingFreesOwner: victim = from; break;
            case TWay::RemovalFreesItself: victim = listener; break;
            case TWay::GoingFreesParent:
            case TWay::ParentGoingFreesParent:
                moving->SetParent(parent);
                victim = parent;
                break;
            case TWay::LinkFreesOwnerMovedOut:
                // The parent goes while only the one it owns is held; its
                // leaving takes that one away.
                inner = Fw::Create<TLivePart>(parent, living);
                outer = Fw::Create<TLivePart>(to, living);
                inner->FreeNotification(outer);
                inner->TellOf = outer;
                inner->FreeWhenTold = parent;
                listener->TellOf = parent;
                listener->MoveWhenTold = inner;
                listener->MoveTo = to;
                victim = parent;
                break;
            case TWay::LeavingFreesParentsOwner:
                // Its parent goes with the other owner, and it with its
                // parent, as its owner lets go of it.
                outer = Fw::Create<TLivePart>(to, living);
                moving->SetParent(outer);
                moving->FreeNotification(listener);
                victim = to;
                break;
        }
        if (row.Way == TWay::GoingFreesOwner || row.Way == TWay::OwnerGoingFreesOwner ||
            row.Way == TWay::GoingFreesParent || row.Way == TWay::ParentGoingFreesParent)
            moving->FreeAsGoing = victim;
        else if (row.Way != TWay::LinkFreesOwnerMovedOut)
            listener->FreeWhenTold = victim;
        switch (row.Way) {
            case TWay::MoveFreesNewOwner:
            case TWay::MoveFreesMoving:
            case TWay::MoveFreesOldOwner:
                to->InsertComponent(moving);
                break;
            case TWay::RemovalFreesOwner:
            case TWay::RemovalFreesItself:
            case TWay::GoingFreesOwner:
            case TWay::GoingFreesParent:
                moving->Free();
                break;
            case TWay::OwnerGoingFreesOwner:
            case TWay::LeavingFreesParentsOwner: from->Free(); break;
            case TWay::ParentGoingFreesParent: parent->Free(); break;
            case TWay::LinkFreesOwnerMovedOut: outer->Free(); break;
        }
        // What was freed is gone, and no longer listed or named.
        EXPECT_EQ(living.count(victim), 0u);
        if (row.Way == TWay::MoveFreesMoving) {
            EXPECT_EQ(living.count(moving), 0u);
            EXPECT_EQ(to->ComponentCount(), 0);
        }
        if (row.Way == TWay::MoveFreesOldOwner) {
            // It had left the owner that went; it joined the other.
            EXPECT_EQ(living.count(from), 0u);
            ASSERT_EQ(living.count(moving), 1u);
            EXPECT_EQ(moving->Owner(), to);
            EXPECT_EQ(to->FindComponent("Moving"), moving);
        }
        if (row.Way == TWay::LinkFreesOwnerMovedOut) {
            // Moved out before its owner went.
            EXPECT_EQ(living.count(outer), 0u);
            ASSERT_EQ(living.count(inner), 1u);
            EXPECT_EQ(inner->Owner(), to);
        }
        if (row.Way == TWay::LeavingFreesParentsOwner) {
            EXPECT_EQ(living.count(moving), 0u);
            EXPECT_EQ(living.count(outer), 0u);
        }
        if (living.count(from) != 0) from->Free();
        if (living.count(to) != 0) to->Free();
        EXPECT_TRUE(living.empty()) << living.size() << " left alive";
    }
}

TEST(Component, OwnerBeingDestroyedAnnouncesOnlyWatchedComponentsFreedByTheirParent) {
    // Q and X are owned by the form and parented to P; X is watched by R.
    TLog log;
    const auto build = [&log](TComponent* AForm) {
        auto* q = new TTestNode(AForm);
        auto* x = new TTestNode(AForm);
        auto* r = new TRecorder(AForm, "R", log);
        auto* p = new TTestNode(AForm);
        q->SetName("Q");
        x->SetName("X");
        p->SetName("P");
        q->SetParent(p);
        x->SetParent(p);
        x->FreeNotification(r);
        return p;
    };
    Fw::TObjectPtr<TComponent> form(new TComponent(nullptr));
    TTestNode* p = build(form.get());
    log.clear();
    p->Free();
    // X is announced by its link, then by the owner.
    EXPECT_EQ(log, (TLog{"R -Q", "R -X", "R -X", "R -P"}));

    // While the form is destroyed (P first, last first), Q leaves it as the
    // form's own freeing would let it go: unannounced.
    auto* dying = new TComponent(nullptr);
    build(dying);
    log.clear();
    dying->Free();
    EXPECT_EQ(log, (TLog{"R -X", "R -X"}));
}

TEST(Component, DestructionInEveryOrderLeavesNoDanglingLink) {
    // Three components linked to each other by free notifications, in an
    // ownership chain, freed in every order.
    int orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (auto& order : orders) {
        auto* root = new TTestNode(nullptr);
        auto* mid = new TTestNode(root);
        auto* leaf = new TTestNode(mid);
        mid->SetParent(root);
        leaf->SetParent(root);  // parented elsewhere than its owner
        root->SetLink(leaf);
        leaf->SetLink(root);
        mid->SetLink(leaf);
        TTestNode* nodes[3] = {root, mid, leaf};
        bool alive[3] = {true, true, true};
        for (int k : order) {
            if (!alive[k]) continue;
            nodes[k]->Free();
            alive[k] = false;
            // Freeing the root frees all (owned or parented); the mid frees the leaf (owned).
            if (k == 0) alive[1] = alive[2] = false;
            if (k == 1) alive[2] = false;
            for (int j = 0; j < 3; ++j)
                if (alive[j] && nodes[j]->Link() != nullptr) {
                    int target = nodes[j]->Link() == root ? 0 : nodes[j]->Link() == mid ? 1 : 2;
                    EXPECT_TRUE(alive[target]);
                }
            if (alive[0]) {
                for (int j = 1; j < 3; ++j) {
                    bool owned = std::find(root->ComponentList().begin(), root->ComponentList().end(), nodes[j]) !=
                                 root->ComponentList().end();
                    if (!alive[j]) { EXPECT_FALSE(owned); }
                    bool child = std::find(root->ChildList().begin(), root->ChildList().end(), nodes[j]) !=
                                 root->ChildList().end();
                    if (!alive[j]) { EXPECT_FALSE(child); }
                }
            }
        }
    }
}

TEST(Component, LongLinkListsNotifyInLinkOrderAsLinksComeAndGo) {
    // One component watched by many (the long list is indexed), links
    // dropped from its middle, its ends and again: the rest hear of its end,
    // the last linked first, each once.
    TLog log;
    Fw::TObjectPtr<TComponent> form(new TComponent(nullptr));
    auto* watched = Named(new TComponent(nullptr), "W");
    std::vector<TRecorder*> watchers;
    for (int i = 0; i < 80; ++i) {
        watchers.push_back(new TRecorder(form.get(), ("R" + std::to_string(i)).c_str(), log));
        watched->FreeNotification(watchers.back());
        watched->FreeNotification(watchers.back());  // once only
    }
    TLog expected;
    for (int i = 79; i >= 0; --i) {
        const bool dropped = i == 0 || i == 1 || i == 79 || (i >= 10 && i < 70 && i % 3 != 0);
        if (dropped) watched->RemoveFreeNotification(watchers[static_cast<std::size_t>(i)]);
        else expected.push_back("R" + std::to_string(i) + " -W");
    }
    // Linked again after its link went: now the last.
    watched->FreeNotification(watchers[20]);
    expected.insert(expected.begin(), "R20 -W");
    // A watcher freed first drops its link on its way.
    watchers[42]->Free();
    expected.erase(std::find(expected.begin(), expected.end(), "R42 -W"));
    log.clear();
    watched->Free();
    EXPECT_EQ(log, expected);

    // One watcher of many components, freed in an order of their own: it
    // hears each once; freed itself, it leaves no link behind.
    log.clear();
    auto* watcher = new TRecorder(nullptr, "V", log);
    Fw::TObjectPtr<TComponent> box(new TComponent(nullptr));
    std::vector<TComponent*> parts;
    for (int i = 0; i < 70; ++i) {
        parts.push_back(Named(new TComponent(box.get()), ("P" + std::to_string(i)).c_str()));
        parts.back()->FreeNotification(watcher);
    }
    TLog heard;
    for (int i : {0, 69, 35, 1, 68, 34, 36}) {
        parts[static_cast<std::size_t>(i)]->Free();
        heard.push_back("V -P" + std::to_string(i));
    }
    EXPECT_EQ(log, heard);
    log.clear();
    watcher->Free();
    box.reset();  // the parts left may not reach the freed watcher
    EXPECT_TRUE(log.empty());
}

namespace {

// Hears every removal in its owner's tree (a class with its own
// Notification, which does no more than the base's).
class THearing : public TComponent {
    FW_CLASS(THearing, TComponent)
public:
    explicit THearing(TComponent* AOwner) : TComponent(AOwner) {}
    void Notification(TComponent* AComponent, TOperation AOperation) override {
        TComponent::Notification(AComponent, AOperation);
    }
};

// The components linked with one, as a model's meshes with the material
// source they share.
enum class TLinkedKind {
    Whole,          // made by Create, keeping the base's Notification
    PlainNew,       // made with a plain new: never known to keep it
    Hearing,        // of a class with its own Notification
    Mixed,          // whole and hearing ones in turn
    OwningOne,      // made whole, each owning one component of its own
};

enum class TRemovalOrder {
    LinkedFreed,           // the one they are linked with freed
    OwnerFreedLinkedLast,  // their owner freed, the linked one made last
    OwnerFreedLinkedFirst, // their owner freed, the linked one made first
    LinkedTakenOut,        // the linked one taken out of its owner
    LinkedMoved,           // the linked one taken by another owner
    LinkedOnesFreedFirst,  // each of them freed, then the one
};

// The work of the removal walks while AOrder takes its course with ACount
// components linked with one component of their owner; ALinkedLinks: the
// one makes the links (FreeNotification called on it), else each of them.
std::uint64_t RemovalWork(int ACount, TLinkedKind AKind, TRemovalOrder AOrder, bool ALinkedLinks) {
    auto* owner = Fw::Create<TComponent>(nullptr);
    auto* elsewhere = Fw::Create<TComponent>(nullptr);
    const bool last = AOrder == TRemovalOrder::OwnerFreedLinkedLast;
    TComponent* linked = last ? nullptr : Fw::Create<TQuiet>(owner);
    std::vector<TComponent*> parts;
    for (int i = 0; i < ACount; ++i) {
        TComponent* c = nullptr;
        switch (AKind) {
            case TLinkedKind::Whole: c = Fw::Create<TQuiet>(owner); break;
            case TLinkedKind::PlainNew: c = new TQuiet(owner); break;
            case TLinkedKind::Hearing: c = Fw::Create<THearing>(owner); break;
            case TLinkedKind::Mixed:
                c = i % 2 == 0 ? static_cast<TComponent*>(Fw::Create<TQuiet>(owner)) : Fw::Create<THearing>(owner);
                break;
            case TLinkedKind::OwningOne:
                c = Fw::Create<TQuiet>(owner);
                Fw::Create<TQuiet>(c);
                break;
        }
        parts.push_back(c);
    }
    if (last) linked = Fw::Create<TQuiet>(owner);
    for (TComponent* c : parts) {
        if (ALinkedLinks) linked->FreeNotification(c);
        else c->FreeNotification(linked);
    }
    const std::uint64_t start = TComponent::RemovalWalkWork();
    switch (AOrder) {
        case TRemovalOrder::LinkedFreed: linked->Free(); break;
        case TRemovalOrder::OwnerFreedLinkedLast:
        case TRemovalOrder::OwnerFreedLinkedFirst:
            owner->Free();
            owner = nullptr;
            break;
        case TRemovalOrder::LinkedTakenOut: owner->RemoveComponent(linked); break;
        case TRemovalOrder::LinkedMoved: elsewhere->InsertComponent(linked); break;
        case TRemovalOrder::LinkedOnesFreedFirst:
            for (TComponent* c : parts) c->Free();
            linked->Free();
            break;
    }
    const std::uint64_t work = TComponent::RemovalWalkWork() - start;
    if (AOrder == TRemovalOrder::LinkedTakenOut) linked->Free();
    if (owner != nullptr) owner->Free();
    elsewhere->Free();
    return work;
}

}  // namespace

// A component linked with many (a material source every mesh of a model
// uses) goes in time linear in their number in every order: freed, made
// last in their owner freed, taken out of its owner or moved, freed after
// them; they made whole, with a plain new, hearing, each owning one; the
// links made from either side. Counted, not timed: the links and components
// the removal walks look through besides the components they tell grow
// about four times for four times the components (a hearing component is
// told of every removal in its owner's tree: those notices are not counted).
TEST(Component, AComponentLinkedWithManyGoesInLinearWorkInEveryOrder) {
    const std::pair<TLinkedKind, const char*> kinds[] = {
        {TLinkedKind::Whole, "whole"},         {TLinkedKind::PlainNew, "made with new"},
        {TLinkedKind::Hearing, "hearing"},     {TLinkedKind::Mixed, "whole and hearing in turn"},
        {TLinkedKind::OwningOne, "each owning one"}};
    const std::pair<TRemovalOrder, const char*> orders[] = {
        {TRemovalOrder::LinkedFreed, "the linked one freed"},
        {TRemovalOrder::OwnerFreedLinkedLast, "the owner freed, the linked one made last"},
        {TRemovalOrder::OwnerFreedLinkedFirst, "the owner freed, the linked one made first"},
        {TRemovalOrder::LinkedTakenOut, "the linked one taken out of its owner"},
        {TRemovalOrder::LinkedMoved, "the linked one taken by another owner"},
        {TRemovalOrder::LinkedOnesFreedFirst, "the linked ones freed first"}};
    constexpr int Small = 250, Large = 1000;
    for (const auto& [order, orderName] : orders)
        for (const auto& [kind, kindName] : kinds)
            for (bool linkedLinks : {true, false}) {
                const std::uint64_t small = RemovalWork(Small, kind, order, linkedLinks);
                const std::uint64_t large = RemovalWork(Large, kind, order, linkedLinks);
                EXPECT_LE(large, 5 * small + 64)
                    << orderName << ", " << kindName << ", links made by "
                    << (linkedLinks ? "the linked one" : "each of them") << ": " << small << " entries for " << Small
                    << ", " << large << " for " << Large;
            }
}

namespace {

enum class THearingOrder {
    OwnerFreedChildrenFirstToLast,  // the owner, their parent, freed
    ParentFreedOwnerAlive,          // their parent freed, first to last
    FreedFirstToLast,
    FreedLastFirst,
    FreedShuffled,
    TakenOutFirstToLast,            // taken out of their owner (RemoveComponent)
    MovedFirstToLast,               // taken by another owner
};

// The work of the removal walks (and of the lists they walk) while ACount
// components of a class with its own Notification, owned by one owner and
// children of it or of another object, leave it in AOrder.
std::uint64_t HearingRemovalWork(int ACount, THearingOrder AOrder) {
    auto* owner = Fw::Create<TTestNode>(nullptr);
    auto* parent = Fw::Create<TTestNode>(nullptr);
    auto* elsewhere = Fw::Create<TComponent>(nullptr);
    TTestNode* holder = AOrder == THearingOrder::OwnerFreedChildrenFirstToLast ? owner : parent;
    std::vector<TTestNode*> nodes;
    for (int i = 0; i < ACount; ++i) {
        nodes.push_back(Fw::Create<TTestNode>(owner));
        nodes.back()->SetParent(holder);
    }
    if (AOrder == THearingOrder::FreedLastFirst) std::reverse(nodes.begin(), nodes.end());
    if (AOrder == THearingOrder::FreedShuffled) std::shuffle(nodes.begin(), nodes.end(), std::mt19937(5));
    const std::uint64_t start = TComponent::RemovalWalkWork();
    switch (AOrder) {
        case THearingOrder::OwnerFreedChildrenFirstToLast:
            owner->Free();
            owner = nullptr;
            break;
        case THearingOrder::ParentFreedOwnerAlive:
            parent->Free();
            parent = nullptr;
            break;
        case THearingOrder::FreedFirstToLast:
        case THearingOrder::FreedLastFirst:
        case THearingOrder::FreedShuffled:
            for (TTestNode* n : nodes) n->Free();
            break;
        case THearingOrder::TakenOutFirstToLast:
            for (TTestNode* n : nodes) owner->RemoveComponent(n);
            break;
        case THearingOrder::MovedFirstToLast:
            for (TTestNode* n : nodes) elsewhere->InsertComponent(n);
            break;
    }
    const std::uint64_t work = TComponent::RemovalWalkWork() - start;
    if (owner != nullptr) owner->Free();
    if (parent != nullptr) parent->Free();
    elsewhere->Free();
    return work;
}

}  // namespace

// Components that hear every removal in their owner's tree (a model's
// meshes) leave it in linear work in every order: their owner freed (their
// parent freeing them first to last), their parent freed while their owner
// stays, freed one by one first to last, last first or shuffled, taken out
// of their owner or moved. What is told is not counted (each hears of the
// others' removal while their owner stays): what is looked through and
// moved in the lists of the walks is.
TEST(Component, HearingComponentsLeaveTheirOwnerInLinearWorkInEveryOrder) {
    const std::pair<THearingOrder, const char*> orders[] = {
        {THearingOrder::OwnerFreedChildrenFirstToLast, "the owner freed, they its children"},
        {THearingOrder::ParentFreedOwnerAlive, "their parent freed, the owner alive"},
        {THearingOrder::FreedFirstToLast, "freed first to last"},
        {THearingOrder::FreedLastFirst, "freed last first"},
        {THearingOrder::FreedShuffled, "freed shuffled"},
        {THearingOrder::TakenOutFirstToLast, "taken out of their owner first to last"},
        {THearingOrder::MovedFirstToLast, "taken by another owner first to last"}};
    constexpr int Small = 250, Large = 1000;
    for (const auto& [order, name] : orders) {
        const std::uint64_t small = HearingRemovalWork(Small, order);
        const std::uint64_t large = HearingRemovalWork(Large, order);
        EXPECT_LE(large, 5 * small + 64) << name << ": " << small << " entries for " << Small << ", " << large
                                         << " for " << Large;
    }
}

TEST(Component, ThousandsOfLinksFollowRandomLinkingUnlinkingAndFreeing) {
    // One watcher linked to thousands of parts and back, links made, dropped
    // and made again and parts freed in a random order: both sides answer
    // every link as it stands; the watcher freed at the end is heard by the
    // parts still linked, the last linked first, each once.
    for (unsigned seed : {1u, 2u, 3u}) {
        TLog log;
        auto* watcher = new TRecorder(nullptr, "V", log);
        // Without an owner, so that only the watcher hears of a part's end.
        constexpr int parts = 3000;
        std::vector<TRecorder*> part(parts);
        for (int i = 0; i < parts; ++i) part[i] = new TRecorder(nullptr, ("P" + std::to_string(i)).c_str(), log);
        std::vector<int> order;  // the linked parts, in the order they were linked
        std::mt19937 random(seed);
        for (int step = 0; step < 30000; ++step) {
            const int i = static_cast<int>(random() % parts);
            if (part[i] == nullptr) continue;
            const auto at = std::find(order.begin(), order.end(), i);
            const unsigned what = random() % 16;
            if (what < 9) {
                part[i]->FreeNotification(watcher);
                if (at == order.end()) order.push_back(i);
            } else if (what < 15) {
                part[i]->RemoveFreeNotification(watcher);
                if (at != order.end()) order.erase(at);
            } else {
                log.clear();
                part[i]->Free();
                part[i] = nullptr;
                EXPECT_EQ(log, at != order.end() ? TLog{"V -P" + std::to_string(i)} : TLog{}) << seed << " " << step;
                if (at != order.end()) order.erase(at);
            }
            const int probe = static_cast<int>(random() % parts);
            if (part[probe] != nullptr) {
                const bool linked = std::find(order.begin(), order.end(), probe) != order.end();
                ASSERT_EQ(part[probe]->LinkedWith(watcher), linked) << seed << " " << step;
                ASSERT_EQ(watcher->LinkedWith(part[probe]), linked) << seed << " " << step;
            }
        }
        for (int i = 0; i < parts; ++i) {
            if (part[i] != nullptr) {
                ASSERT_EQ(watcher->LinkedWith(part[i]),
                          std::find(order.begin(), order.end(), i) != order.end()) << seed << " P" << i;
            }
        }
        TLog expected;
        for (auto it = order.rbegin(); it != order.rend(); ++it) expected.push_back("P" + std::to_string(*it) + " -V");
        log.clear();
        watcher->Free();
        EXPECT_EQ(log, expected) << seed;
        for (TRecorder* p : part)
            if (p != nullptr) {
                EXPECT_FALSE(p->LinkedWith(watcher));
                p->Free();
            }
    }
}

TEST(Component, EverythingAnOwnerOwnsIsDestroyingFromTheStartOfItsDestruction) {
    // A component that runs a check as its destruction starts.
    class TProbe : public TComponent {
    public:
        explicit TProbe(TComponent* AOwner) : TComponent(AOwner) {}
        void BeforeDestruction() override {
            if (OnFree) OnFree();
            TComponent::BeforeDestruction();
        }
        std::function<void()> OnFree;
    };
    const auto destroying = [](TComponent* c) {
        const bool state = c->ComponentState().Contains(Fw::TComponentStateItem::csDestroying);
        EXPECT_EQ(state, c->IsDestroying()) << c->Name();
        return state;
    };
    Fw::TObjectPtr<TComponent> keeper(Named(new TComponent(nullptr), "Keeper"));
    auto* form = Named(new TComponent(nullptr), "Form");
    auto* a = Named(new TComponent(form), "A");
    auto* b = Named(new TProbe(form), "B");
    auto* b1 = Named(new TProbe(b), "B1");
    auto* b2 = Named(new TComponent(b), "B2");
    auto* b21 = Named(new TComponent(b2), "B21");
    for (TComponent* c : {form, a, static_cast<TComponent*>(b), static_cast<TComponent*>(b1), b2, b21})
        EXPECT_FALSE(destroying(c)) << c->Name();

    // The form frees B first (last first), B its own last first: B2, B21,
    // then B1. B hands B2 to the keeper before: taken out of the tree being
    // destroyed to be kept, it is no longer destroying, nor is what it owns
    // (what it owns leaves it later as from any other live owner).
    std::vector<std::string> seen;
    static_cast<TProbe*>(b)->OnFree = [&] {
        for (TComponent* c : {form, a, static_cast<TComponent*>(b), b2, b21})
            if (destroying(c)) seen.push_back(c->Name());
        keeper->InsertComponent(b2);
    };
    static_cast<TProbe*>(b1)->OnFree = [&] {
        seen.push_back("|");
        for (TComponent* c : {form, a, b1, b2, b21})
            if (destroying(c)) seen.push_back(c->Name());
        EXPECT_FALSE(destroying(keeper.get()));
    };
    form->Free();
    EXPECT_EQ(seen, (std::vector<std::string>{"Form", "A", "B", "B2", "B21", "|", "Form", "A", "B1"}));
    EXPECT_EQ(keeper->ComponentCount(), 1);
}

TEST(Component, FreeingAParentFreesChildrenOwnedElsewhere) {
    Fw::TObjectPtr<TComponent> form(new TComponent(nullptr));
    auto* parent = new TTestNode(form.get());
    auto* child = new TTestNode(form.get());
    child->SetName("Child");
    child->SetParent(parent);
    EXPECT_EQ(form->ComponentCount(), 2);
    parent->Free();
    EXPECT_EQ(form->ComponentCount(), 0);
    EXPECT_EQ(form->FindComponent("Child"), nullptr);

    // A plain delete of a child still unlinks it.
    auto* p2 = new TTestNode(form.get());
    auto* c2 = new TTestNode(form.get());
    c2->SetParent(p2);
    delete c2;
    EXPECT_EQ(p2->ChildrenCount(), 0);
    EXPECT_EQ(form->ComponentCount(), 1);

    // A child that owns its parent frees what it owns as the parent frees
    // it, the parent too, which it lets go without freeing it again.
    auto* p3 = new TTestNode(form.get());
    auto* c3 = new TTestNode(form.get());
    c3->SetParent(p3);
    c3->InsertComponent(p3);
    auto* c4 = new TTestNode(p3);
    c4->SetParent(p3);
    p3->Free();
    EXPECT_EQ(form->ComponentList(), (std::vector<TComponent*>{p2}));
}

TEST(Component, StatesDesigningAndGlobalLookup) {
    Fw::TObjectPtr<TComponent> form(new TComponent(nullptr));
    form->SetName("MainForm");
    auto* a = new TComponent(form.get());
    form->SetDesigning(true);
    EXPECT_TRUE(a->IsDesigning());
    auto* b = new TComponent(form.get());
    EXPECT_TRUE(b->IsDesigning());  // inherits at insertion
    form->SetDesigning(false);
    EXPECT_FALSE(a->IsDesigning());

    EXPECT_TRUE(Fw::IsUniqueGlobalComponentName("MainForm"));
    Fw::RegisterGlobalComponent(form.get());
    EXPECT_EQ(Fw::FindGlobalComponent("mainform"), form.get());
    EXPECT_FALSE(Fw::IsUniqueGlobalComponentName("MainForm"));
    auto old = Fw::SetIsUniqueGlobalComponentNameProc([](std::string_view) { return true; });
    EXPECT_TRUE(Fw::IsUniqueGlobalComponentName("MainForm"));
    Fw::SetIsUniqueGlobalComponentNameProc(old);
    form.reset();  // destruction unregisters
    EXPECT_EQ(Fw::FindGlobalComponent("MainForm"), nullptr);
}

TEST(FmxObject, ChildrenAddInsertRemoveAndCycles) {
    Fw::TObjectPtr<TTestNode> root(new TTestNode(nullptr));
    auto* a = new TTestNode(root.get());
    auto* b = new TTestNode(root.get());
    auto* c = new TTestNode(root.get());
    root->AddObject(a);
    root->AddObject(c);
    root->InsertObject(1, b);
    EXPECT_EQ(root->ChildList(), (std::vector<Fw::TFmxObject*>{a, b, c}));
    EXPECT_EQ(b->Index(), 1);
    a->AddObject(b);  // moves
    EXPECT_EQ(root->ChildrenCount(), 2);
    EXPECT_EQ(b->Parent(), a);
    EXPECT_THROW(b->AddObject(a), Fw::EInvalidOperation);
    EXPECT_THROW(a->AddObject(a), Fw::EInvalidOperation);
    root->RemoveObject(0);
    EXPECT_EQ(a->Parent(), nullptr);
    EXPECT_EQ(a->Owner(), root.get());  // ownership unchanged
    root->DeleteChildren();
    EXPECT_EQ(root->ComponentCount(), 2);  // c freed, a and b stay
}

TEST(FmxObject, LongChildListsKeepTheirOrderThroughRemovalsAtEitherEnd) {
    // Children taken out near the front, near the back and in the middle,
    // put back at the front, in the middle and at the end: the children and
    // the components keep the order a plain list would.
    Fw::TObjectPtr<TTestNode> root(new TTestNode(nullptr));
    std::vector<Fw::TFmxObject*> children;
    std::vector<TComponent*> owned;
    for (int i = 0; i < 40; ++i) {
        auto* node = new TTestNode(root.get());
        root->AddObject(node);
        children.push_back(node);
        owned.push_back(node);
    }
    const auto check = [&](const char* AStep) {
        EXPECT_EQ(root->ChildList(), children) << AStep;
        EXPECT_EQ(root->ComponentList(), owned) << AStep;
        for (std::size_t i = 0; i < children.size(); ++i)
            EXPECT_EQ(children[i]->Index(), static_cast<int>(i)) << AStep;
    };
    const auto take = [&](std::size_t AIndex) {
        Fw::TFmxObject* child = children[AIndex];
        root->RemoveObject(child);
        children.erase(children.begin() + static_cast<std::ptrdiff_t>(AIndex));
        return child;
    };
    Fw::TFmxObject* first = take(0);
    Fw::TFmxObject* second = take(1);
    Fw::TFmxObject* last = take(children.size() - 1);
    Fw::TFmxObject* middle = take(children.size() / 2);
    check("taken out");
    root->InsertObject(0, last);
    children.insert(children.begin(), last);
    root->InsertObject(5, first);
    children.insert(children.begin() + 5, first);
    root->AddObject(second);
    children.push_back(second);
    root->InsertObject(0, middle);
    children.insert(children.begin(), middle);
    check("put back");
    // Freed from the front, as a parent frees its children, and from the back.
    for (int i = 0; i < 25; ++i) {
        auto* gone = static_cast<TComponent*>(static_cast<TTestNode*>(children.front()));
        children.erase(children.begin());
        owned.erase(std::find(owned.begin(), owned.end(), gone));
        gone->Free();
    }
    check("freed from the front");
    for (int i = 0; i < 5; ++i) {
        auto* gone = static_cast<TComponent*>(static_cast<TTestNode*>(children.back()));
        children.pop_back();
        owned.erase(std::find(owned.begin(), owned.end(), gone));
        gone->Free();
    }
    check("freed from the back");

    // A parent freeing its children first to last: while each is freed,
    // the children left are the later ones, in order.
    class TCounting : public TTestNode {
    public:
        using TTestNode::TTestNode;
        std::vector<std::vector<Fw::TFmxObject*>> Seen;

    protected:
        void ChildDeleting(Fw::TFmxObject* AChild) override {
            TTestNode::ChildDeleting(AChild);
            Seen.push_back(ChildList().ToVector());
        }
    };
    Fw::TObjectPtr<TCounting> parent(new TCounting(nullptr));
    std::vector<Fw::TFmxObject*> all;
    for (int i = 0; i < 50; ++i) {
        all.push_back(new TTestNode(i % 2 == 0 ? static_cast<TComponent*>(parent.get()) : root.get()));
        parent->AddObject(all.back());
    }
    parent->DeleteChildren();
    ASSERT_EQ(parent->Seen.size(), all.size());
    for (std::size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(parent->Seen[i], std::vector<Fw::TFmxObject*>(all.begin() + static_cast<std::ptrdiff_t>(i) + 1, all.end()));
    EXPECT_EQ(parent->ComponentCount(), 0);
}

// A framework object that keeps the base's Notification and checks, each
// time its parent changes, that it is where its owner's and its parent's
// lists say it is.
class TPlainNode : public Fw::TFmxObject {
    FW_CLASS(TPlainNode, Fw::TFmxObject)
public:
    explicit TPlainNode(TComponent* AOwner) : Fw::TFmxObject(AOwner) {}
    static inline int Misplaced = 0;

protected:
    void ParentChanged() override {
        Fw::TFmxObject::ParentChanged();
        if (Parent() != nullptr && (Index() < 0 || Parent()->Children(Index()) != this)) ++Misplaced;
        if (Owner() != nullptr && (ComponentIndex() < 0 || Owner()->Components(ComponentIndex()) != this))
            ++Misplaced;
    }
};

// Long lists of owned components and of children, their members taken out
// anywhere (freed, taken from their parent or their owner), put back at the
// front, in the middle and at the end, and read by index between and during
// the changes: the lists, the counts and every member's index are those of
// plain lists changed the same way.
TEST(FmxObject, LongListsKeepOrderAndIndicesThroughRemovalsAnywhere) {
    for (unsigned seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        const auto pick = [&random](std::size_t ACount) {
            return static_cast<std::size_t>(std::uniform_int_distribution<std::size_t>(0, ACount - 1)(random));
        };
        Fw::TObjectPtr<TPlainNode> root(Fw::Create<TPlainNode>(nullptr));
        Fw::TObjectPtr<TPlainNode> away(Fw::Create<TPlainNode>(nullptr));
        std::vector<Fw::TFmxObject*> parents{root.get()};
        std::map<const TComponent*, std::vector<TComponent*>> owned;
        std::map<const Fw::TFmxObject*, std::vector<Fw::TFmxObject*>> children;
        for (int i = 0; i < 3; ++i) {
            auto* p = Fw::Create<TPlainNode>(root.get());
            root->AddObject(p);
            owned[root.get()].push_back(p);
            children[root.get()].push_back(p);
            parents.push_back(p);
        }
        std::vector<TPlainNode*> leaves;
        const auto make = [&] {
            TComponent* owner = pick(8) == 0 ? static_cast<TComponent*>(away.get()) : root.get();
            auto* leaf = Fw::Create<TPlainNode>(owner);
            owned[owner].push_back(leaf);
            leaves.push_back(leaf);
            if (pick(6) != 0) {
                Fw::TFmxObject* parent = parents[pick(parents.size())];
                parent->AddObject(leaf);
                children[parent].push_back(leaf);
            }
        };
        for (int i = 0; i < 300; ++i) make();
        const auto drop = [](auto& AList, const auto* AItem) {
            AList.erase(std::find(AList.begin(), AList.end(), AItem));
        };
        const auto check = [&](int AStep) {
            for (const TComponent* o : {static_cast<TComponent*>(root.get()), static_cast<TComponent*>(away.get())}) {
                const std::vector<TComponent*>& want = owned[o];
                ASSERT_EQ(o->ComponentCount(), static_cast<int>(want.size())) << AStep;
                EXPECT_EQ(o->ComponentList(), want) << AStep;
                for (std::size_t i = 0; i < want.size(); ++i) {
                    EXPECT_EQ(o->Components(static_cast<int>(i)), want[i]) << AStep;
                    EXPECT_EQ(want[i]->ComponentIndex(), static_cast<int>(i)) << AStep;
                }
                EXPECT_THROW(o->Components(static_cast<int>(want.size())), Fw::EListError);
            }
            for (const Fw::TFmxObject* p : parents) {
                const std::vector<Fw::TFmxObject*>& want = children[p];
                ASSERT_EQ(p->ChildrenCount(), static_cast<int>(want.size())) << AStep;
                EXPECT_EQ(p->ChildList(), want) << AStep;
                for (std::size_t i = 0; i < want.size(); ++i) {
                    EXPECT_EQ(p->Children(static_cast<int>(i)), want[i]) << AStep;
                    EXPECT_EQ(want[i]->Index(), static_cast<int>(i)) << AStep;
                }
            }
        };
        // One member of a list read by its index, and one asked its index.
        const auto glance = [&](int AStep) {
            const std::vector<TComponent*>& mine = owned[root.get()];
            if (!mine.empty()) {
                const std::size_t i = pick(mine.size());
                EXPECT_EQ(root->Components(static_cast<int>(i)), mine[i]) << AStep;
                const std::size_t j = pick(mine.size());
                EXPECT_EQ(mine[j]->ComponentIndex(), static_cast<int>(j)) << AStep;
            }
            Fw::TFmxObject* p = parents[pick(parents.size())];
            const std::vector<Fw::TFmxObject*>& kids = children[p];
            if (!kids.empty()) {
                const std::size_t i = pick(kids.size());
                EXPECT_EQ(p->Children(static_cast<int>(i)), kids[i]) << AStep;
                EXPECT_EQ(kids[pick(kids.size())]->Parent(), p) << AStep;
            }
        };
        for (int step = 0; step < 1500; ++step) {
            if (leaves.size() < 50) make();
            TPlainNode* x = leaves[pick(leaves.size())];
            auto* parent = x->Parent();
            TComponent* owner = x->Owner();
            switch (pick(7)) {
                case 0:
                case 1: {  // freed
                    if (parent != nullptr) drop(children[parent], x);
                    if (owner != nullptr) drop(owned[owner], x);
                    drop(leaves, x);
                    x->Free();
                    break;
                }
                case 2: {  // taken from its parent, or given one
                    if (parent != nullptr) {
                        parent->RemoveObject(x);
                        drop(children[parent], x);
                    } else {
                        Fw::TFmxObject* to = parents[pick(parents.size())];
                        to->AddObject(x);
                        children[to].push_back(x);
                    }
                    break;
                }
                case 3: {  // moved to another parent, at any place
                    Fw::TFmxObject* to = parents[pick(parents.size())];
                    if (to == parent) break;
                    if (parent != nullptr) drop(children[parent], x);
                    std::vector<Fw::TFmxObject*>& list = children[to];
                    const std::size_t at = pick(list.size() + 1);
                    to->InsertObject(static_cast<int>(at), x);
                    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), x);
                    break;
                }
                case 4: {  // taken by the other owner, or let go by its owner
                    if (owner == nullptr || pick(3) == 0) {
                        TComponent* to = owner == root.get() ? static_cast<TComponent*>(away.get()) : root.get();
                        to->InsertComponent(x);
                        if (owner != nullptr) drop(owned[owner], x);
                        owned[to].push_back(x);
                    } else {
                        owner->RemoveComponent(x);
                        drop(owned[owner], x);
                    }
                    break;
                }
                case 5: make(); break;
                default: glance(step); break;
            }
            if (pick(4) == 0) glance(step);
            if (step % 50 == 0) check(step);
            if (HasFailure()) return;
        }
        check(-1);
        // Whatever nobody owns any more is freed here.
        for (TPlainNode* leaf : leaves)
            if (leaf->Owner() == nullptr) leaf->Free();
        EXPECT_EQ(TPlainNode::Misplaced, 0);
        if (HasFailure()) return;
    }
}

TEST(Rtti, ClassFactoryMakesAComponentWholeOrGivesEverythingBack) {
    Fw::TClassBuilder<TFailingPart>("Core.Test");
    Fw::TObjectPtr<TComponent> owner(new TComponent(nullptr));
    Fw::TObject* made = TFailingPart::ClassInfo()->CreateInstance(owner.get());
    EXPECT_EQ(made->ClassType(), TFailingPart::ClassInfo());
    EXPECT_EQ(owner->ComponentList(), (std::vector<TComponent*>{static_cast<TComponent*>(made)}));
    // A failed constructor leaves no component and no memory behind (the
    // sanitizer's leak check sees the latter); a failed AfterConstruction
    // frees the whole object.
    for (int fail : {1, 2}) {
        TFailingPart::Fail = fail;
        TFailingPart::Destroyed = 0;
        EXPECT_THROW(TFailingPart::ClassInfo()->CreateInstance(owner.get()), Fw::Exception);
        EXPECT_EQ(TFailingPart::Destroyed, fail == 2 ? 1 : 0);
        EXPECT_EQ(owner->ComponentCount(), 1);
    }
    TFailingPart::Fail = 0;
    owner.reset();
    Fw::UnregisterClass(TFailingPart::ClassInfo());
}

TEST(Rtti, ClassRecordsAndRegistry) {
    TTestNode node(nullptr);
    EXPECT_EQ(node.ClassName(), "TTestNode");
    EXPECT_EQ(node.UnitName(), "Core.Test");
    EXPECT_EQ(node.QualifiedClassName(), "Core.Test.TTestNode");
    EXPECT_TRUE(node.InheritsFrom(Fw::TComponent::ClassInfo()));
    EXPECT_FALSE(node.InheritsFrom(TTestForm::ClassInfo()));
    EXPECT_EQ(node.ClassParent(), Fw::TFmxObject::ClassInfo());
    EXPECT_EQ(Fw::FindClass("ttestnode"), TTestNode::ClassInfo());
    EXPECT_EQ(Fw::FindClass("Core.Test.TTestNode"), TTestNode::ClassInfo());
    EXPECT_EQ(Fw::FindClass("Nope"), nullptr);
    EXPECT_THROW(Fw::GetClass("Nope"), Fw::EClassNotFound);

    // Virtual construction with an owner.
    Fw::TObjectPtr<TComponent> owner(new TComponent(nullptr));
    Fw::TObject* made = Fw::GetClass("TTestNode")->CreateInstance(owner.get());
    EXPECT_EQ(made->ClassType(), TTestNode::ClassInfo());
    EXPECT_EQ(owner->Components(0), made);
    EXPECT_THROW(Fw::TCollection::ClassInfo()->CreateInstance(nullptr), Fw::EClassNotFound);

    // Checked casts.
    Fw::TObject* obj = made;
    EXPECT_EQ(Fw::As<TTestNode>(obj), made);
    EXPECT_THROW(Fw::As<TTestForm>(obj), Fw::EInvalidCast);
    EXPECT_EQ(Fw::As<TTestForm>(static_cast<Fw::TObject*>(nullptr)), nullptr);

    // Properties: inherited ones first, case-insensitive lookup.
    auto props = TTestNode::ClassInfo()->GetProperties();
    ASSERT_GE(props.size(), 4u);
    EXPECT_EQ(props[0]->Name, "Name");
    EXPECT_EQ(TTestNode::ClassInfo()->FindProperty("opacity")->Kind, Fw::TTypeKind::Float);
    EXPECT_EQ(TTestNode::ClassInfo()->FindProperty("Position")->PropClass, TTestPosition::ClassInfo());
    const Fw::TPropInfo* mode = TTestNode::ClassInfo()->FindProperty("Mode");
    mode->SetValue(&node, Fw::TValue::From(TTestMode::tmSlow));
    EXPECT_EQ(node.Mode, TTestMode::tmSlow);
    EXPECT_THROW(mode->SetValue(&node, Fw::TValue::From(2)), Fw::EPropertyError);
    EXPECT_TRUE(mode->IsDefaultValue(Fw::TValue::From(TTestMode::tmNone)));
    EXPECT_EQ(Fw::EnumName(Fw::TypeInfoOf<TTestMode>(), 1), "tmFast");

    // Fields for duplication.
    auto fields = TTestNode::ClassInfo()->GetFields();
    ASSERT_EQ(fields.size(), 5u);
    EXPECT_EQ(fields[0]->Kind, Fw::TFieldKind::Object);
    EXPECT_TRUE(fields[0]->IsReferenceOnly());
    EXPECT_TRUE(fields[1]->IsOwned());
    EXPECT_EQ(fields[2]->Kind, Fw::TFieldKind::DynArray);
    EXPECT_EQ(fields[3]->Kind, Fw::TFieldKind::Value);
    EXPECT_EQ(fields[4]->Kind, Fw::TFieldKind::Event);
}

TEST(Events, CompareCopyAndRebind) {
    TTestForm form(nullptr);
    TTestForm other(nullptr);
    TTestNode node(nullptr);
    auto e = Fw::TNotifyEvent::Bind<&TTestForm::NodeClick>(&form);
    EXPECT_TRUE(e == Fw::TNotifyEvent::Bind<&TTestForm::NodeClick>(&form));
    EXPECT_FALSE(e == Fw::TNotifyEvent::Bind<&TTestForm::OtherClick>(&form));
    EXPECT_FALSE(e == Fw::TNotifyEvent::Bind<&TTestForm::NodeClick>(&other));
    node.OnClick = e;
    node.OnClick(&node);
    EXPECT_EQ(form.Clicks, (std::vector<Fw::TObject*>{&node}));
    node.OnClick = node.OnClick.Rebound(&other);
    node.OnClick(&node);
    EXPECT_EQ(other.Clicks.size(), 1u);
    Fw::TNotifyEvent none;
    none(&node);  // unbound: nothing
    EXPECT_FALSE(none.Assigned());

    // Held in a TValue, through the event property.
    const Fw::TPropInfo* p = TTestNode::ClassInfo()->FindProperty("OnClick");
    EXPECT_EQ(p->Kind, Fw::TTypeKind::Method);
    Fw::TValue v = p->GetValue(&node);
    EXPECT_TRUE(v.AsType<Fw::TNotifyEvent>() == node.OnClick);
    const Fw::TMethodInfo* m = TTestForm::ClassInfo()->FindMethod("nodeclick");
    ASSERT_NE(m, nullptr);
    p->SetValue(&node, m->MakeEvent(&form));
    EXPECT_TRUE(node.OnClick == e);
    EXPECT_EQ(TTestForm::ClassInfo()->FindMethodByCode(reinterpret_cast<void (*)()>(node.OnClick.Code())), m);
}

TEST(Collection, ItemsIndexUpdatesAssignAndExtract) {
    TTestNode owner(nullptr);
    TTestCollection& c = *owner.Items();
    EXPECT_EQ(c.GetOwner(), &owner);
    auto* a = c.AddItem<TTestItem>();
    auto* b = c.AddItem<TTestItem>();
    a->SetCaption("alpha");
    EXPECT_EQ(a->DisplayName(), "alpha");
    EXPECT_EQ(b->DisplayName(), "TTestItem");
    EXPECT_EQ(b->Index(), 1);
    EXPECT_EQ(c.AddedWhole, (std::vector<bool>{true, true}));  // announced once made
    EXPECT_EQ(c.Updates.back(), a);  // one item changed
    c.Updates.clear();
    c.BeginUpdate();
    c.BeginUpdate();
    b->SetCaption("beta");
    c.EndUpdate();
    EXPECT_TRUE(c.Updates.empty());
    c.EndUpdate();
    EXPECT_EQ(c.Updates, (std::vector<Fw::TCollectionItem*>{nullptr}));
    b->SetIndex(0);
    EXPECT_EQ(c.Items(0), b);
    EXPECT_THROW(b->SetIndex(5), Fw::EListError);
    EXPECT_THROW(c.Items(2), Fw::EListError);

    // Taking an item out keeps it alive; the caller frees it.
    c.Notes.clear();
    a->SetCollection(nullptr);
    EXPECT_EQ(c.Count(), 1);
    EXPECT_EQ(a->Collection(), nullptr);
    EXPECT_EQ(c.Notes.back().second, Fw::TCollectionNotification::cnExtracting);
    a->SetCollection(&c);
    EXPECT_EQ(a->Index(), 1);
    EXPECT_EQ(c.FindItemID(a->ID()), a);

    // Assign copies item by item.
    TTestNode copy(nullptr);
    copy.Items()->Add();
    copy.Items()->Assign(&c);
    ASSERT_EQ(copy.Items()->Count(), 2);
    EXPECT_EQ(copy.Items()->ItemAs<TTestItem>(0)->Caption(), "beta");
    EXPECT_EQ(copy.Items()->ItemAs<TTestItem>(1)->Caption(), "alpha");
    EXPECT_THROW(copy.Items()->Assign(copy.Position()), Fw::EConvertError);
    c.Delete(0);
    EXPECT_EQ(c.Count(), 1);
    c.Clear();
    EXPECT_EQ(c.Count(), 0);
}

TEST(Action, ExecuteRunsOnExecuteWhenAssigned) {
    struct TCounter : Fw::TObject {
        void Run(Fw::TObject* ASender) { Senders.push_back(ASender); }
        std::vector<Fw::TObject*> Senders;
    } counter;
    auto* action = Fw::Create<Fw::TBasicAction>(nullptr);
    EXPECT_FALSE(action->Execute());
    action->OnExecute = Fw::TNotifyEvent::Bind<&TCounter::Run>(&counter);
    EXPECT_TRUE(action->Execute());
    EXPECT_EQ(counter.Senders, std::vector<Fw::TObject*>{action});
    EXPECT_EQ(Fw::FindClass("Fw.ActnList.TBasicAction"), Fw::TBasicAction::ClassInfo());
    action->Free();
}

namespace {

class TAsker : public Fw::TObject {
public:
    int Limit = 3;
    bool Below(Fw::TObject*, int AValue) { return AValue < Limit; }
};

}  // namespace

TEST(Events, AnsweringEventsCallTheirMethodAndUnboundOnesAnswerTheDefault) {
    using TQuery = Fw::TFuncEvent<bool, Fw::TObject*, int>;
    TAsker asker;
    TQuery query = TQuery::Bind<&TAsker::Below>(&asker);
    EXPECT_TRUE(query(nullptr, 2));
    EXPECT_FALSE(query(nullptr, 3));
    EXPECT_TRUE(query == TQuery::Bind<&TAsker::Below>(&asker));
    TAsker other;
    other.Limit = 10;
    EXPECT_TRUE(query.Rebound(&other)(nullptr, 5));
    EXPECT_FALSE(TQuery()(nullptr, 0));
    EXPECT_EQ((Fw::TFuncEvent<int, int>()(7)), 0);
    // A method answering a value fits an answering event of the same arguments.
    static_assert(std::is_same_v<Fw::Detail::MethodTraits<decltype(&TAsker::Below)>::Event, TQuery>);
    EXPECT_EQ(Fw::TypeKindOf<TQuery>(), Fw::TTypeKind::Method);
}

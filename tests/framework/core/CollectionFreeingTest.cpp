// Collection hooks that free: every operation of a collection that runs its
// hooks (Notify for each action, Update), with a handler that frees one
// victim the first time the hook runs: the item it is told of, the next
// item the operation reaches, the collection itself, the component owning
// it, or the item owning it (a collection inside an item). The operation
// reads nothing freed (the sanitizer build checks), frees nothing twice,
// the victim is gone once it returns, and what is left is whole: every
// item listed is alive and names its collection, and nothing leaks.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "framework/core/ClassBuilder.h"
#include "framework/core/Classes.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace CollectionFreeingTestFile {

using Fw::TCollectionNotification;

std::set<const void*>& Living() {
    static std::set<const void*> living;
    return living;
}
bool Alive(const void* AObject) { return Living().count(AObject) != 0; }
// The probes whose destructor ran: a new probe may take a freed one's
// address (the allocators of builds without AddressSanitizer give it again
// at once), so what was freed is asked here, not of Living().
std::set<const void*>& Ended() {
    static std::set<const void*> ended;
    return ended;
}

class TProbeCollection;

class TProbeItem : public Fw::TCollectionItem {
    FW_CLASS(TProbeItem, Fw::TCollectionItem)
public:
    explicit TProbeItem(Fw::TCollection* ACollection) : Fw::TCollectionItem(ACollection) { Living().insert(this); }
    ~TProbeItem() override {
        Living().erase(this);
        Ended().insert(this);
    }
    void Assign(Fw::TPersistent* ASource) override {
        if (auto* source = dynamic_cast<TProbeItem*>(ASource)) {
            Value = source->Value;
            return;
        }
        Fw::TCollectionItem::Assign(ASource);
    }
    // Tells the collection the item changed.
    void Touch() { Changed(false); }
    int Value = 0;
    static void RegisterClass() { Fw::TClassBuilder<TProbeItem>("Core.CollectionFreeing"); }
};

// Hears its collection's hooks; the handler runs once.
using THook = std::function<void(TProbeCollection*, Fw::TCollectionItem*, std::optional<TCollectionNotification>)>;

class TProbeCollection : public Fw::TOwnedCollection {
    FW_CLASS(TProbeCollection, Fw::TOwnedCollection)
public:
    explicit TProbeCollection(Fw::TPersistent* AOwner) : Fw::TOwnedCollection(AOwner, TProbeItem::ClassInfo()) {
        Living().insert(this);
    }
    ~TProbeCollection() override {
        Living().erase(this);
        Ended().insert(this);
    }
    void Notify(Fw::TCollectionItem* AItem, TCollectionNotification AAction) override {
        Fw::TOwnedCollection::Notify(AItem, AAction);
        if (Hook) Hook(this, AItem, AAction);
    }
    void Update(Fw::TCollectionItem* AItem) override {
        Fw::TOwnedCollection::Update(AItem);
        if (Hook) Hook(this, AItem, std::nullopt);
    }
    THook Hook;
};

// An item owning a collection of its own.
class THostItem : public TProbeItem {
    FW_CLASS(THostItem, TProbeItem)
public:
    explicit THostItem(Fw::TCollection* ACollection)
        : TProbeItem(ACollection), FInner(new TProbeCollection(this)) {}
    TProbeCollection* Inner() const { return FInner.get(); }
    static void RegisterClass() { Fw::TClassBuilder<THostItem>("Core.CollectionFreeing"); }

private:
    Fw::TObjectPtr<TProbeCollection> FInner;
};

class TProbeOwner : public Fw::TComponent {
    FW_CLASS(TProbeOwner, Fw::TComponent)
public:
    explicit TProbeOwner(Fw::TComponent* AOwner) : Fw::TComponent(AOwner), FItems(new TProbeCollection(this)) {
        Living().insert(this);
    }
    ~TProbeOwner() override {
        Living().erase(this);
        Ended().insert(this);
    }
    TProbeCollection* Items() const { return FItems.get(); }

private:
    Fw::TObjectPtr<TProbeCollection> FItems;
};

void RegisterOnce() {
    static const bool registered = [] {
        TProbeItem::RegisterClass();
        THostItem::RegisterClass();
        return true;
    }();
    (void)registered;
}

// What holds the collection the operations work on.
enum class THolder { Component, Nothing, Item };

enum class TVictim { Item, Next, Collection, Owner, HostItem };

enum class THookKind { Added, Extracting, Deleting, Update };

// The collection the operations work on (three items), another of the same
// holder (three items) and an item out of every collection.
struct TScene {
    THolder Holder = THolder::Component;
    TProbeOwner* Owner = nullptr;         // Component
    TProbeCollection* Outer = nullptr;    // Item: the collection of the host
    THostItem* Host = nullptr;            // Item
    TProbeCollection* Items = nullptr;
    TProbeOwner* OtherOwner = nullptr;
    TProbeCollection* Other = nullptr;
    TProbeItem* Loose = nullptr;
    std::vector<TProbeItem*> Made;        // the items of both, in order made
    // The item the operation is about (told by the operation as it starts).
    TProbeItem* Subject = nullptr;

    explicit TScene(THolder AHolder) : Holder(AHolder) {
        switch (AHolder) {
            case THolder::Component:
                Owner = Fw::Create<TProbeOwner>(nullptr);
                Items = Owner->Items();
                OtherOwner = Fw::Create<TProbeOwner>(nullptr);
                Other = OtherOwner->Items();
                break;
            case THolder::Nothing:
                Items = Fw::Create<TProbeCollection>(nullptr);
                Other = Fw::Create<TProbeCollection>(nullptr);
                break;
            case THolder::Item:
                Outer = Fw::Create<TProbeCollection>(nullptr);
                Host = Fw::Create<THostItem>(Outer);
                Items = Host->Inner();
                Other = Fw::Create<THostItem>(Outer)->Inner();
                break;
        }
        for (int i = 0; i < 3; ++i) Made.push_back(Items->AddItem<TProbeItem>());
        for (int i = 0; i < 3; ++i) {
            Made.push_back(Other->AddItem<TProbeItem>());
            Made.back()->Value = 10 + i;
        }
        Loose = Fw::Create<TProbeItem>(nullptr);
    }

    // Every collection left is whole.
    void CheckWhole() const {
        for (TProbeCollection* c : {Items, Other, Outer}) {
            if (c == nullptr || !Alive(c)) continue;
            for (Fw::TCollectionItem* item : c->ItemList()) {
                ASSERT_TRUE(Alive(item)) << "a freed item is still listed";
                EXPECT_EQ(item->Collection(), c);
            }
        }
    }

    // Frees what is left; nothing of the probes may outlive it.
    void FreeAll() {
        for (TProbeCollection* c : {Items, Other, Outer})
            if (c != nullptr && Alive(c)) c->Hook = nullptr;
        if (Alive(Loose) && Loose->Collection() == nullptr) Loose->Free();
        for (TProbeItem* item : Made)
            if (Alive(item) && item->Collection() == nullptr) item->Free();
        switch (Holder) {
            case THolder::Component:
                if (Alive(Owner)) Owner->Free();
                if (Alive(OtherOwner)) OtherOwner->Free();
                break;
            case THolder::Nothing:
                if (Alive(Items)) Items->Free();
                if (Alive(Other)) Other->Free();
                break;
            case THolder::Item:
                if (Alive(Outer)) Outer->Free();
                break;
        }
        EXPECT_TRUE(Living().empty()) << Living().size() << " probes outlived the scene";
        Living().clear();
    }
};

struct TOperation {
    const char* Name;
    // The hooks it runs (on any collection of the scene).
    std::vector<THookKind> Hooks;
    // Whether it answers an item made by it (a handler freeing that item,
    // or what it lies in, makes it raise).
    bool Answers;
    std::function<void(TScene&)> Run;
    // The item it reaches after ATold (null: none).
    std::function<TProbeItem*(TScene&, Fw::TCollectionItem* ATold)> Next;
};

TProbeItem* Before(Fw::TCollectionItem* AItem) {
    if (AItem == nullptr || AItem->Collection() == nullptr) return nullptr;
    const int index = AItem->Index();
    return index > 0 ? static_cast<TProbeItem*>(AItem->Collection()->Items(index - 1)) : nullptr;
}

TProbeItem* After(Fw::TCollectionItem* AItem) {
    if (AItem == nullptr || AItem->Collection() == nullptr) return nullptr;
    const int index = AItem->Index();
    Fw::TCollection* c = AItem->Collection();
    return index >= 0 && index + 1 < c->Count() ? static_cast<TProbeItem*>(c->Items(index + 1)) : nullptr;
}

// Another item of the collection than the one told of.
TProbeItem* Sibling(TScene& AScene, Fw::TCollectionItem* ATold) {
    for (Fw::TCollectionItem* item : AScene.Items->ItemList())
        if (item != ATold && item != AScene.Subject) return static_cast<TProbeItem*>(item);
    return nullptr;
}

const std::vector<TOperation>& Operations() {
    using K = THookKind;
    static const std::vector<TOperation> operations = {
        {"Add", {K::Added, K::Update}, true,
         [](TScene& s) { s.Items->Add(); },
         Sibling},
        {"Insert", {K::Added, K::Update}, true,
         [](TScene& s) { s.Items->Insert(0); },
         Sibling},
        {"Delete", {K::Deleting, K::Extracting, K::Update}, false,
         [](TScene& s) {
             s.Subject = s.Made[1];
             s.Items->Delete(1);
         },
         Sibling},
        {"Clear", {K::Extracting, K::Update}, false,
         [](TScene& s) { s.Items->Clear(); },
         [](TScene&, Fw::TCollectionItem* ATold) { return Before(ATold); }},
        {"ItemFreed", {K::Extracting, K::Update}, false,
         [](TScene& s) {
             s.Subject = s.Made[1];
             s.Made[1]->Free();
         },
         Sibling},
        {"MovedToAnother", {K::Extracting, K::Added, K::Update}, false,
         [](TScene& s) {
             s.Subject = s.Made[1];
             s.Made[1]->SetCollection(s.Other);
         },
         Sibling},
        {"TakenOut", {K::Extracting, K::Update}, false,
         [](TScene& s) {
             s.Subject = s.Made[1];
             s.Made[1]->SetCollection(nullptr);
         },
         Sibling},
        {"PutIn", {K::Added, K::Update}, false,
         [](TScene& s) {
             s.Subject = s.Loose;
             s.Loose->SetCollection(s.Items);
         },
         Sibling},
        {"Assign", {K::Extracting, K::Added, K::Update}, true,
         [](TScene& s) { s.Items->Assign(s.Other); },
         // Clearing, the item it frees next; copying, the source item it copies next.
         [](TScene& s, Fw::TCollectionItem* ATold) -> TProbeItem* {
             if (s.Items->UpdateCount() > 0 && ATold != nullptr && ATold->Collection() == s.Items &&
                 ATold->ID() < 3)
                 return Before(ATold);
             const int copied = s.Items->Count();
             return copied < s.Other->Count() ? static_cast<TProbeItem*>(s.Other->Items(copied)) : nullptr;
         }},
        {"EndUpdate", {K::Update}, false,
         [](TScene& s) {
             s.Subject = s.Made[1];
             s.Items->BeginUpdate();
             s.Made[1]->Touch();
             s.Items->EndUpdate();
         },
         Sibling},
        {"HolderFreed", {K::Extracting}, false,
         [](TScene& s) {
             switch (s.Holder) {
                 case THolder::Component: s.Owner->Free(); break;
                 case THolder::Nothing: s.Items->Free(); break;
                 case THolder::Item: s.Host->Free(); break;
             }
         },
         [](TScene&, Fw::TCollectionItem* ATold) { return Before(ATold); }},
        {"IndexSet", {K::Update}, false,
         [](TScene& s) {
             s.Subject = s.Made[2];
             s.Made[2]->SetIndex(0);
         },
         Sibling},
        {"ItemChanged", {K::Update}, false,
         [](TScene& s) {
             s.Subject = s.Made[1];
             s.Made[1]->Touch();
         },
         Sibling},
    };
    return operations;
}

struct TRow {
    std::size_t Operation;
    THookKind Hook;
    TVictim Victim;
};

std::ostream& operator<<(std::ostream& AStream, const TRow& ARow);

const char* HookName(THookKind AKind) {
    switch (AKind) {
        case THookKind::Added: return "NotifyAdded";
        case THookKind::Extracting: return "NotifyExtracting";
        case THookKind::Deleting: return "NotifyDeleting";
        case THookKind::Update: return "Update";
    }
    return "";
}

const char* VictimName(TVictim AVictim) {
    switch (AVictim) {
        case TVictim::Item: return "FreesItem";
        case TVictim::Next: return "FreesNextItem";
        case TVictim::Collection: return "FreesCollection";
        case TVictim::Owner: return "FreesOwner";
        case TVictim::HostItem: return "FreesOwningItem";
    }
    return "";
}

std::vector<TRow> Rows() {
    std::vector<TRow> rows;
    for (std::size_t o = 0; o < Operations().size(); ++o) {
        const TOperation& op = Operations()[o];
        for (THookKind hook : op.Hooks)
            for (TVictim victim :
                 {TVictim::Item, TVictim::Next, TVictim::Collection, TVictim::Owner, TVictim::HostItem}) {
                const std::string name = op.Name;
                // Update after a clear or a copy comes as the walk has ended.
                if ((victim == TVictim::Item || victim == TVictim::Next) && hook == THookKind::Update &&
                    (name == "Clear" || name == "Assign"))
                    continue;
                // The holder going, the victims that go with it are freed twice over.
                if (name == "HolderFreed" && victim != TVictim::Item && victim != TVictim::Next) continue;
                rows.push_back({o, hook, victim});
            }
    }
    return rows;
}

std::string RowName(const testing::TestParamInfo<TRow>& AInfo) {
    return std::string(Operations()[AInfo.param.Operation].Name) + "_" + HookName(AInfo.param.Hook) + "_" +
           VictimName(AInfo.param.Victim);
}

bool Matches(THookKind AKind, std::optional<TCollectionNotification> AAction) {
    switch (AKind) {
        case THookKind::Added: return AAction == TCollectionNotification::cnAdded;
        case THookKind::Extracting: return AAction == TCollectionNotification::cnExtracting;
        case THookKind::Deleting: return AAction == TCollectionNotification::cnDeleting;
        case THookKind::Update: return !AAction.has_value();
    }
    return false;
}

class CollectionFreeing : public testing::TestWithParam<TRow> {
protected:
    void SetUp() override { RegisterOnce(); }
};

TEST_P(CollectionFreeing, HooksFreeingTheirVictimReadNothingFreed) {
    Living().clear();
    const TRow row = GetParam();
    const TOperation& op = Operations()[row.Operation];
    const THolder holder = row.Victim == TVictim::Collection ? THolder::Nothing
                           : row.Victim == TVictim::HostItem ? THolder::Item
                                                              : THolder::Component;
    TScene scene(holder);
    // The operation starts with the scene made: only its own hooks count.
    const void* freed = nullptr;
    bool fired = false;
    THook hook = [&](TProbeCollection* ACollection, Fw::TCollectionItem* AItem,
                     std::optional<TCollectionNotification> AAction) {
        if (fired || !Matches(row.Hook, AAction)) return;
        fired = true;
        Fw::TObject* victim = nullptr;
        switch (row.Victim) {
            case TVictim::Item:
                // Update tells of many items: the one the operation is about,
                // or the one it has just added.
                victim = AItem != nullptr ? AItem : scene.Subject;
                if (victim == nullptr && ACollection->Count() > 0)
                    victim = ACollection->Items(ACollection->Count() - 1);
                break;
            case TVictim::Next: victim = op.Next(scene, AItem); break;
            case TVictim::Collection: victim = ACollection; break;
            // The component or the item owning the collection.
            case TVictim::Owner:
            case TVictim::HostItem: victim = ACollection->GetOwner(); break;
        }
        if (victim == nullptr || !Alive(victim)) return;
        freed = victim;
        Ended().erase(victim);
        victim->Free();
    };
    scene.Items->Hook = hook;
    scene.Other->Hook = hook;

    bool raised = false;
    try {
        if (op.Name == std::string("Add") || op.Name == std::string("Insert")) {
            // What it answers is alive and listed, or it raises.
            auto* item = op.Name == std::string("Add") ? scene.Items->Add() : scene.Items->Insert(0);
            ASSERT_TRUE(Alive(item));
            if (item->Collection() != nullptr) {
                EXPECT_GE(item->Index(), 0);
            }
            scene.Made.push_back(static_cast<TProbeItem*>(item));
        } else {
            op.Run(scene);
        }
    } catch (const Fw::EListError& e) {
        raised = true;
        EXPECT_NE(std::string(e.Message()).find("freed while it was added"), std::string::npos) << e.Message();
    }
    ASSERT_TRUE(fired) << "the hook never ran";
    ASSERT_NE(freed, nullptr) << "nothing to free";
    EXPECT_TRUE(Ended().count(freed) != 0) << "the victim outlived the operation";
    if (raised) {
        EXPECT_TRUE(op.Answers) << "only a call answering an item raises";
    }
    if (op.Answers && row.Victim == TVictim::Next) {
        EXPECT_FALSE(raised);
    }
    scene.CheckWhole();
    scene.FreeAll();
}

std::ostream& operator<<(std::ostream& AStream, const TRow& ARow) {
    return AStream << Operations()[ARow.Operation].Name << " " << HookName(ARow.Hook) << " " << VictimName(ARow.Victim);
}

INSTANTIATE_TEST_SUITE_P(Table, CollectionFreeing, testing::ValuesIn(Rows()), RowName);

// The rows that tell the outcome, not only its safety.
class CollectionFreeingOutcome : public testing::Test {
protected:
    void SetUp() override { RegisterOnce(); }
};

TEST_F(CollectionFreeingOutcome, DeleteFreesOnceAnItemItsNotifyFrees) {
    TScene scene(THolder::Component);
    int extracted = 0;
    scene.Items->Hook = [&](TProbeCollection*, Fw::TCollectionItem* AItem, std::optional<TCollectionNotification> a) {
        if (a == TCollectionNotification::cnDeleting && Alive(AItem)) AItem->Free();
        if (a == TCollectionNotification::cnExtracting) ++extracted;
    };
    TProbeItem* doomed = scene.Made[1];
    scene.Items->Delete(1);
    EXPECT_FALSE(Alive(doomed));
    EXPECT_EQ(extracted, 1);
    EXPECT_EQ(scene.Items->Count(), 2);
    EXPECT_EQ(scene.Items->Items(0), scene.Made[0]);
    EXPECT_EQ(scene.Items->Items(1), scene.Made[2]);
    scene.FreeAll();
}

TEST_F(CollectionFreeingOutcome, AddRaisesWhenItsItemIsFreedAndTheCollectionGoesOn) {
    TScene scene(THolder::Component);
    scene.Items->Hook = [&](TProbeCollection*, Fw::TCollectionItem* AItem, std::optional<TCollectionNotification> a) {
        if (a == TCollectionNotification::cnAdded && Alive(AItem)) AItem->Free();
    };
    EXPECT_THROW(scene.Items->Add(), Fw::EListError);
    EXPECT_THROW(scene.Items->Insert(1), Fw::EListError);
    EXPECT_THROW(Fw::Create<TProbeItem>(scene.Items), Fw::EListError);
    EXPECT_EQ(scene.Items->Count(), 3);
    scene.Items->Hook = nullptr;
    auto* item = scene.Items->Add();
    EXPECT_EQ(item->Index(), 3);
    scene.Made.push_back(static_cast<TProbeItem*>(item));
    scene.FreeAll();
}

TEST_F(CollectionFreeingOutcome, ClearFreesEveryItemOnceWhateverItsHandlersFree) {
    TScene scene(THolder::Component);
    std::vector<Fw::TCollectionItem*> told;
    scene.Items->Hook = [&](TProbeCollection*, Fw::TCollectionItem* AItem, std::optional<TCollectionNotification> a) {
        if (a != TCollectionNotification::cnExtracting) return;
        told.push_back(AItem);
        // Each item going frees itself and the one the walk reaches next.
        AItem->Free();
        if (TProbeItem* next = Before(AItem)) next->Free();
    };
    scene.Items->Clear();
    EXPECT_EQ(scene.Items->Count(), 0);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(Alive(scene.Made[i]));
    // Told once each.
    std::set<Fw::TCollectionItem*> once(told.begin(), told.end());
    EXPECT_EQ(once.size(), told.size());
    EXPECT_EQ(told.size(), 3u);
    scene.FreeAll();
}

TEST_F(CollectionFreeingOutcome, AMoveWhoseTargetGoesLeavesTheItemOut) {
    TScene scene(THolder::Component);
    // The item leaving its collection frees the owner of the one it moves to.
    scene.Items->Hook = [&](TProbeCollection*, Fw::TCollectionItem*, std::optional<TCollectionNotification> a) {
        if (a == TCollectionNotification::cnExtracting && Alive(scene.OtherOwner)) scene.OtherOwner->Free();
    };
    TProbeItem* moved = scene.Made[1];
    moved->SetCollection(scene.Other);
    EXPECT_FALSE(Alive(scene.OtherOwner));
    ASSERT_TRUE(Alive(moved));
    EXPECT_EQ(moved->Collection(), nullptr);
    EXPECT_EQ(scene.Items->Count(), 2);
    scene.FreeAll();
}

// A collection class with no class record of its own (it reports its
// parent's, whose hooks are the base ones) is told, and held, as its own
// Notify asks; a class keeping the base hooks tells nothing and still frees
// each item once.
class TUnrecordedCollection : public Fw::TOwnedCollection {
public:
    TUnrecordedCollection() : Fw::TOwnedCollection(nullptr, TProbeItem::ClassInfo()) {}
    void Notify(Fw::TCollectionItem* AItem, TCollectionNotification AAction) override {
        Fw::TOwnedCollection::Notify(AItem, AAction);
        Told.push_back(AAction);
        if (AAction == TCollectionNotification::cnDeleting) AItem->Free();
    }
    std::vector<TCollectionNotification> Told;
};

TEST_F(CollectionFreeingOutcome, ACollectionWithoutARecordOfItsOwnIsToldAndHeld) {
    Living().clear();
    auto* unrecorded = new TUnrecordedCollection();
    ASSERT_EQ(unrecorded->ClassType(), Fw::TOwnedCollection::ClassInfo());
    auto* first = unrecorded->AddItem<TProbeItem>();
    unrecorded->Add();
    unrecorded->Delete(0);
    EXPECT_FALSE(Alive(first));
    using N = TCollectionNotification;
    EXPECT_EQ(unrecorded->Told, (std::vector<N>{N::cnAdded, N::cnAdded, N::cnDeleting, N::cnExtracting}));
    EXPECT_EQ(unrecorded->Count(), 1);
    unrecorded->Free();

    auto* plain = Fw::Create<Fw::TOwnedCollection>(nullptr, TProbeItem::ClassInfo());
    for (int i = 0; i < 4; ++i) plain->Add();
    plain->Items(1)->Free();
    plain->Delete(0);
    plain->Items(0)->SetCollection(nullptr);
    EXPECT_EQ(plain->Count(), 1);
    plain->Clear();
    EXPECT_EQ(plain->Count(), 0);
    plain->Free();
    EXPECT_EQ(Living().size(), 1u);  // the item taken out
    for (const void* item : std::set<const void*>(Living())) static_cast<TProbeItem*>(const_cast<void*>(item))->Free();
    EXPECT_TRUE(Living().empty());
}

}  // namespace CollectionFreeingTestFile

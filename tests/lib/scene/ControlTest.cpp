/*
 * Checks how scene controls take component names, register themselves by qualified name with their
 * parent, are searched, moved and copied, and turn their transforms into matrices and boxes. The
 * registry tests rest on one rule: a control's keys live in the registry of its current parent, so
 * renaming, reparenting, moving and freeing must all keep that registry in step. A long random run
 * checks the rule against a simple list that is changed in parallel. A few tests swap process-wide
 * hooks and put the previous ones back before they end, since later tests in the same process
 * share them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "framework/controls3d/Objects3D.h"
#include "framework/rtl/Log.h"
#include "lib/definitions/Tavolin.DefTypes.Transform.h"
#include "lib/scene/Tavolin.Control.h"
#include "lib/scene/Tavolin.Group.h"
#include "lib/scene/Tavolin.Mesh.h"
#include "lib/scene/Tavolin.Segment.h"
#include "lib/scene/Tavolin.Transform.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace ControlTestFile {

using namespace Tavolin;
using Fw::TMatrix3D;
using Fw::TPoint3D;

namespace {

// Frees the object at the end of the scope, and with it the components it owns, so the tests hold
// nodes made under an owner as raw pointers.
template <typename T>
using Owned = Fw::TObjectPtr<T>;

// A transform node owned and parented by AParent.
TTavolinTransform* Child(TTavolinControl* AParent, const std::string& AKey = {}) {
    auto* c = Fw::Create<TTavolinTransform>(AParent);
    // The parent comes before the name, because a name is registered with the parent held at that
    // moment; a later parent change adds no key.
    c->SetParent(AParent);
    // Without a key the node is a child of AParent but stays out of its registry.
    if (!AKey.empty()) c->SetQualifiedName(AKey);
    return c;
}

// Turns a refusal into text that can be compared. Other exception types pass through and fail the
// test, and a call that does not throw gives a text that matches none of the expected messages.
std::string Message(const std::function<void()>& AProc) {
    try {
        AProc();
    } catch (const Fw::Exception& e) {
        return e.Message();
    }
    return "<no error>";
}

}  // namespace

TEST(ControlNames, SiblingNamesAreReplacedByGeneratedOnes) {
    Owned<Fw::TComponent> owner(Fw::Create<Fw::TComponent>(nullptr));
    auto* first = Fw::Create<TTavolinTransform>(owner.get());
    first->SetName("Chair");
    EXPECT_EQ(first->Name(), "Chair");
    // Re-setting its own name keeps it.
    first->SetName("Chair");
    EXPECT_EQ(first->Name(), "Chair");

    // A generated name is the class name without its leading T, an underscore and 32 lowercase hex
    // digits.
    const std::regex generated("TavolinSegment_[0-9a-f]{32}");
    auto* second = Fw::Create<TTavolinSegment>(owner.get());
    second->SetName("Chair");
    EXPECT_TRUE(std::regex_match(second->Name(), generated)) << second->Name();
    second->SetName("Table");
    EXPECT_EQ(second->Name(), "Table");
    // An empty name is accepted as it is; no name is generated for it.
    second->SetName("");
    EXPECT_EQ(second->Name(), "");

    // A name the process-wide check refuses is replaced too; when every
    // candidate is refused the name stays as it was.
    auto old = Fw::SetIsUniqueGlobalComponentNameProc([](std::string_view AName) { return AName != "Lamp"; });
    // The generated replacement goes through the same check and passes, since only "Lamp" is
    // refused.
    second->SetName("Lamp");
    EXPECT_TRUE(std::regex_match(second->Name(), generated)) << second->Name();
    // This check accepts "Free" alone, so "Other" and then each generated candidate are refused
    // and the name stays "Free".
    Fw::SetIsUniqueGlobalComponentNameProc([](std::string_view AName) { return AName == "Free"; });
    second->SetName("Free");
    const std::string kept = second->Name();
    second->SetName("Other");
    EXPECT_EQ(second->Name(), kept);
    // The check is process-wide; left in place it would refuse nearly every name set by later
    // tests.
    Fw::SetIsUniqueGlobalComponentNameProc(old);
}

TEST(ControlRegistry, QualifiedNamesRegisterRenameAndLeave) {
    Owned<TTavolinTransform> root(Fw::Create<TTavolinTransform>(nullptr));
    root->SetQualifiedName("root");
    TTavolinTransform* a = Child(root.get(), "a");
    TTavolinTransform* b = Child(root.get());
    // Only a is counted: b is a child too, but has no qualified name yet.
    ASSERT_EQ(root->Controls().Count(), 1);
    EXPECT_EQ(root->Controls()["a"], a);
    EXPECT_EQ(root->GetControlName(a), "a");
    EXPECT_EQ(root->GetControlName(b), "");

    // A key held by a sibling is refused; nothing changes.
    EXPECT_EQ(Message([&] { b->SetQualifiedName("a"); }), "control \"a\" already exists in root");
    // The refusal comes before anything is stored, so b does not keep a name its parent never
    // registered.
    EXPECT_EQ(b->QualifiedName(), "");
    EXPECT_EQ(root->Controls().Count(), 1);
    // Setting the current name again changes nothing.
    EXPECT_NO_THROW(a->SetQualifiedName("a"));

    // A rename drops the old key, which a sibling may then take.
    a->SetQualifiedName("a2");
    EXPECT_FALSE(root->Controls().ContainsKey("a"));
    EXPECT_EQ(root->Controls()["a2"], a);
    b->SetQualifiedName("a");
    EXPECT_EQ(root->Controls()["a"], b);

    // Freeing a control removes its keys and no other.
    a->Free();
    EXPECT_EQ(root->Controls().Count(), 1);
    EXPECT_EQ(root->Controls()["a"], b);
    EXPECT_EQ(root->FindControlByDeepSearch("a2"), nullptr);

    // An empty name leaves the registry.
    b->SetQualifiedName("");
    EXPECT_EQ(root->Controls().Count(), 0);
    b->SetQualifiedName("a");

    // The direct registry calls: a duplicate key names the registry's owner.
    EXPECT_EQ(Message([&] { root->AddControl("a", b); }), "control \"a\" already exists in root");
    // One control may stand under several keys; b now has both "a" and "alias".
    root->AddControl("alias", b);
    // Removal by pointer takes out both keys, which is why the count falls from two to zero.
    root->RemoveControl(b);
    EXPECT_EQ(root->Controls().Count(), 0);
    // Removing a name that is not held does nothing; an exception here would end the test.
    root->RemoveControl(std::string("absent"));
}

TEST(ControlRegistry, MovingBetweenParents) {
    Owned<TTavolinTransform> left(Fw::Create<TTavolinTransform>(nullptr));
    Owned<TTavolinTransform> right(Fw::Create<TTavolinTransform>(nullptr));
    TTavolinTransform* a = Child(left.get(), "a");
    TTavolinTransform* loose = Child(left.get());

    // The move carries the key along and changes owner and parent, so a is freed with its new
    // owner.
    left->MoveControlTo(a, right.get());
    EXPECT_EQ(left->Controls().Count(), 0);
    EXPECT_EQ(right->Controls()["a"], a);
    EXPECT_EQ(a->Owner(), right.get());
    EXPECT_EQ(a->Parent(), right.get());

    // An unregistered control still changes owner and parent.
    left->MoveControlTo(loose, right.get());
    EXPECT_EQ(loose->Owner(), right.get());
    EXPECT_EQ(loose->Parent(), right.get());
    EXPECT_EQ(right->Controls().Count(), 1);

    // A plain parent change leaves the old registry, so freeing the control
    // later leaves no key behind there.
    a->SetParent(left.get());
    EXPECT_EQ(right->Controls().Count(), 0);
    // The parent change registered nothing in left, and freeing a must not leave or add a key
    // there either.
    a->Free();
    EXPECT_EQ(left->Controls().Count(), 0);
}

// Random calls on three registries and the controls they name, each call
// made on the registries and on the plain registry they keep the behaviour
// of (a list of keys and controls, walked whole to take a control out), and
// compared after every step: the keys and their controls in order, each
// control's first key, what each name finds, and which calls are refused.
// The calls: renames (taken names refused), extra keys, removals by name
// and by pointer, frees, parent changes, moves to another registry, a
// registry's children deleted, new controls.
TEST(ControlRegistry, RandomCallsAnswerAsThePlainRegistry) {
    using TEntries = std::vector<std::pair<std::string, TTavolinControl*>>;
    // The reference model: entries in the order they were added, with each key held once. Every
    // operation is a plain walk, slow but easy to see as correct.
    struct TPlain {
        TEntries Entries;
        TTavolinControl* Find(const std::string& AKey) const {
            for (const auto& [key, control] : Entries)
                if (key == AKey) return control;
            return nullptr;
        }
        bool Add(const std::string& AKey, TTavolinControl* AControl) {
            // A taken key is refused even when AControl itself holds it.
            if (Find(AKey) != nullptr) return false;
            Entries.emplace_back(AKey, AControl);
            return true;
        }
        void RemoveName(const std::string& AKey) {
            for (auto it = Entries.begin(); it != Entries.end(); ++it)
                if (it->first == AKey) {
                    Entries.erase(it);
                    // Keys are unique, so the walk can stop here; it must, because the erase has
                    // invalidated the iterator.
                    return;
                }
        }
        void RemovePointer(const TTavolinControl* AControl) {
            // Takes out every key of the control, not just the first.
            std::erase_if(Entries, [&](const auto& AEntry) { return AEntry.second == AControl; });
        }
        // The oldest key still held, or an empty string when the control has none. GetControlName
        // must give the same answer.
        std::string FirstKey(const TTavolinControl* AControl) const {
            for (const auto& [key, control] : Entries)
                if (control == AControl) return key;
            return {};
        }
    };
    // More keys than a registry looks for along its list, and fewer.
    const std::string names[] = {"", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m"};
    // Fixed seeds make each run repeat the same calls, so the seed and step shown with a failure
    // are enough to reach it again.
    for (unsigned seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        // A plain remainder is used because the standard fixes the generator's output but not that
        // of its distributions, so the sequence is the same with every library.
        const auto pick = [&](std::size_t AHow) { return static_cast<std::size_t>(random() % AHow); };
        Owned<TTavolinTransform> owners[3] = {Owned<TTavolinTransform>(Fw::Create<TTavolinTransform>(nullptr)),
                                              Owned<TTavolinTransform>(Fw::Create<TTavolinTransform>(nullptr)),
                                              Owned<TTavolinTransform>(Fw::Create<TTavolinTransform>(nullptr))};
        TTavolinControl* roots[3] = {owners[0].get(), owners[1].get(), owners[2].get()};
        TPlain plain[3];
        // Gives -1 for a control without a parent, which the cases below read as having no
        // registry to change.
        const auto rootIndex = [&](const Fw::TFmxObject* AParent) {
            for (int i = 0; i < 3; ++i)
                if (roots[i] == AParent) return i;
            return -1;
        };
        // A null slot stands for a control not made yet or already freed; picking one always leads
        // to creating a control.
        std::vector<TTavolinTransform*> kids(24, nullptr);
        std::size_t most = 0;
        const auto refused = [](const std::function<void()>& AProc) {
            try {
                AProc();
            } catch (const Fw::Exception&) {
                return true;
            }
            return false;
        };
        for (int step = 0; step < 3000; ++step) {
            SCOPED_TRACE(step);
            const std::size_t k = pick(kids.size());
            TTavolinTransform* kid = kids[k];
            const int r = static_cast<int>(pick(3));
            const std::string& name = names[pick(std::size(names))];
            // Keys come more often than they go, so that registries grow.
            const int roll = static_cast<int>(pick(20));
            // Out of 20 rolls, 5 rename, 6 add a key, 2 remove by name, 2 remove by pointer, 1
            // frees, 2 change the parent, 1 moves and 1 deletes children. A roll of 12, for
            // example, fails the tests for 5 and 11, passes the one for 13 and gives case 2.
            const int what = kid == nullptr ? 8
                             : roll < 5     ? 0
                             : roll < 11    ? 1
                             : roll < 13    ? 2
                             : roll < 15    ? 3
                             : roll < 16    ? 4
                             : roll < 18    ? 5
                             : roll < 19    ? 6
                                            : 7;
            const int p = kid != nullptr ? rootIndex(kid->Parent()) : -1;
            switch (what) {
                case 0: {  // a rename
                    bool refuse = false;
                    // Without a parent a rename touches no registry and cannot be refused, and
                    // setting the same name again does nothing.
                    if (p >= 0 && name != kid->QualifiedName()) {
                        TTavolinControl* held = name.empty() ? nullptr : plain[p].Find(name);
                        // The name may already be one of the kid's own extra keys from case 1.
                        // That is no conflict, and the entry then keeps its place in the list.
                        refuse = held != nullptr && held != kid;
                        if (!refuse) {
                            // The new key is added at the end before the old one goes; it does not
                            // take over the old key's place.
                            if (!name.empty() && held == nullptr) plain[p].Add(name, kid);
                            const std::string old = kid->QualifiedName();
                            // The old key may have been removed by case 2 or 3 and then taken by a
                            // sibling. If kid is named "a" but "a" now belongs to another control,
                            // the rename must leave that entry alone.
                            if (!old.empty() && plain[p].Find(old) == kid) plain[p].RemoveName(old);
                        }
                    }
                    // The real call comes after the model's update, which needs the old name from
                    // QualifiedName.
                    EXPECT_EQ(refused([&] { kid->SetQualifiedName(name); }), refuse);
                    break;
                }
                // Extra keys go only to the kid's own parent. This keeps all its keys in one
                // registry, so the other cases need to clear only that one.
                case 1:  // another key in its parent
                    if (p >= 0 && !name.empty()) {
                        const bool refuse = !plain[p].Add(name, kid);
                        EXPECT_EQ(refused([&] { roots[p]->AddControl(name, kid); }), refuse);
                    }
                    break;
                case 2:
                    // The drawn name may be empty or not held; both sides must then leave the
                    // registry as it is.
                    plain[r].RemoveName(name);
                    roots[r]->RemoveControl(name);
                    break;
                case 3:
                    // Registry r is often not the kid's parent; nothing may be removed from it
                    // then.
                    plain[r].RemovePointer(kid);
                    roots[r]->RemoveControl(kid);
                    break;
                case 4:
                    if (p >= 0) plain[p].RemovePointer(kid);
                    kid->Free();
                    // Emptying the slot keeps later steps away from the freed control and lets one
                    // of them create a new one here.
                    kids[k] = nullptr;
                    break;
                case 5: {  // a parent change (to none at times)
                    // Gives -1 to 2, where -1 means no parent.
                    const int to = static_cast<int>(pick(4)) - 1;
                    // Setting the same parent again keeps the keys. A real change drops them all,
                    // and the new parent's registry gains none.
                    if (to != p && p >= 0) plain[p].RemovePointer(kid);
                    kid->SetParent(to >= 0 ? roots[to] : nullptr);
                    break;
                }
                case 6:  // moved with its first key
                    if (p >= 0) {
                        const std::string key = plain[p].FirstKey(kid);
                        bool refuse = false;
                        if (!key.empty()) {
                            plain[p].RemoveName(key);
                            // The key has left the old registry before the new one can refuse it.
                            // If a kid with keys "a" and "b" moves to a registry that holds "a",
                            // the move is refused and the kid keeps only "b", in its old parent.
                            // Moving within one registry cannot be refused and puts the key last.
                            refuse = !plain[r].Add(key, kid);
                        }
                        // After a successful move the remaining keys leave the old registry too;
                        // only the first key travels.
                        if (!refuse && r != p) plain[p].RemovePointer(kid);
                        EXPECT_EQ(refused([&] { roots[p]->MoveControlTo(kid, roots[r]); }), refuse);
                    }
                    break;
                case 7:  // a registry's children deleted
                    // Runs before the deletion because it reads each kid's parent. The parent
                    // decides, not the owner: a control owned by another root is deleted here as
                    // well.
                    for (TTavolinTransform*& other : kids)
                        if (other != nullptr && other->Parent() == roots[r]) {
                            plain[r].RemovePointer(other);
                            other = nullptr;
                        }
                    roots[r]->DeleteChildren();
                    break;
                default: {  // a new control, owned by one registry's control, parented to one or none
                    // The owner may differ from the parent, and a control left without a parent is
                    // still freed by its owner. It has no name yet, so no registry changes.
                    kid = Fw::Create<TTavolinTransform>(roots[r]);
                    const int to = static_cast<int>(pick(4)) - 1;
                    if (to >= 0) kid->SetParent(roots[to]);
                    kids[k] = kid;
                    break;
                }
            }
            // All three registries are compared, not only the one called, so that a change in the
            // wrong registry shows at the step that made it.
            for (int i = 0; i < 3; ++i) {
                TEntries entries;
                for (const auto& pair : roots[i]->Controls()) entries.emplace_back(pair.Key, pair.Value);
                // Stops at the first difference, since every later step would only repeat it.
                ASSERT_EQ(entries, plain[i].Entries) << "registry " << i;
                most = std::max(most, entries.size());
                for (const std::string& n : names)
                    ASSERT_EQ(roots[i]->FindControlByDeepSearch(n), n.empty() ? nullptr : plain[i].Find(n)) << n;
                for (TTavolinTransform* c : kids) {
                    if (c != nullptr) {
                        ASSERT_EQ(roots[i]->GetControlName(c), plain[i].FirstKey(c));
                    }
                }
            }
        }
        // Registries both small and large were met.
        EXPECT_GT(most, 8u);
    }
}

TEST(ControlSearch, DeepSearchesOverTheRegistries) {
    Owned<TTavolinTransform> root(Fw::Create<TTavolinTransform>(nullptr));
    TTavolinTransform* arm = Child(root.get(), "arm");
    TTavolinTransform* hand = Child(arm, "hand");
    TTavolinTransform* other = Child(root.get(), "other");
    TTavolinTransform* otherHand = Child(other, "hand");
    TTransformDef def(nullptr);
    hand->SetDef(&def);
    root->SetDef(&def);

    // Two controls hold this key; the single search gives the one under arm, which was registered
    // before other.
    EXPECT_EQ(root->FindControlByDeepSearch("hand"), hand);
    EXPECT_EQ(root->FindControlByDeepSearch("arm"), arm);
    EXPECT_EQ(root->FindControlByDeepSearch(""), nullptr);
    EXPECT_EQ(root->FindControlByDeepSearch("foot"), nullptr);
    // The search looks at the starting control first, so root is found before hand, which has the
    // same definition.
    EXPECT_EQ(root->FindControlByDefDeepSearch(&def), root.get());
    EXPECT_EQ(arm->FindControlByDefDeepSearch(&def), hand);
    // A null definition matches nothing, although arm and other have no definition set.
    EXPECT_EQ(root->FindControlByDefDeepSearch(nullptr), nullptr);

    TTavolinControlMatches found;
    root->FindControlsByDeepSearch("hand", &found);
    ASSERT_EQ(found.Count(), 2);
    // The value tells how the match was made: false for a registry key, true for a mesh's
    // referenced name.
    EXPECT_FALSE(found[hand]);
    EXPECT_FALSE(found[otherHand]);
    EXPECT_EQ(Message([&] { root->FindControlsByDeepSearch("hand", nullptr); }), "result list not assigned");
    // An empty name returns before the result list is checked, so the missing list is no error
    // here.
    EXPECT_NO_THROW(root->FindControlsByDeepSearch("", nullptr));
}

TEST(ControlSearch, ManyMatchesTakeMeshesByTheirReferencedName) {
    Owned<TTavolinTransform> root(Fw::Create<TTavolinTransform>(nullptr));
    TTavolinTransform* arm = Child(root.get(), "arm");
    auto* glove = Fw::Create<TTavolinMesh>(arm);
    glove->SetParent(arm);
    glove->SetQualifiedName("glove");
    glove->SetReferencedName("hand");
    TTavolinTransform* hand = Child(glove, "hand");
    // A mesh with no referenced name set, which must not turn up among the matches.
    auto* unnamed = Fw::Create<TTavolinMesh>(root.get());
    unnamed->SetParent(root.get());
    unnamed->SetQualifiedName("unnamed");

    // A key match counts False, a mesh referenced by the name True; the
    // search goes on below a match.
    TTavolinControlMatches found;
    root->FindControlsByDeepSearch("hand", &found);
    ASSERT_EQ(found.Count(), 2);
    EXPECT_TRUE(found[glove]);
    EXPECT_FALSE(found[hand]);
    // The referenced name is compared exactly.
    TTavolinControlMatches none;
    root->FindControlsByDeepSearch("Hand", &none);
    EXPECT_EQ(none.Count(), 0);
}

TEST(ControlBase, StateAfterConstructionAndAbstractHooks) {
    Owned<TTavolinControl> c(Fw::Create<TTavolinControl>(nullptr));
    EXPECT_TRUE(c->Opaque());
    EXPECT_TRUE(c->FrustumCullingCheck());
    EXPECT_EQ(c->Controls().Count(), 0);
    EXPECT_EQ(c->Def(), nullptr);
    TTransformDef def(nullptr);
    // The base class can be created, but loading and storing are left to its descendants and throw
    // here.
    EXPECT_THROW(c->LoadFromDefinition(&def), EAbstractError);
    EXPECT_THROW(c->StoreToDefinition(&def), EAbstractError);
    EXPECT_EQ(Fw::FindClass("Tavolin.Control.TTavolinControl"), TTavolinControl::ClassInfo());
    EXPECT_EQ(c->QualifiedClassName(), "Tavolin.Control.TTavolinControl");
}

TEST(ControlBase, ProxyDuplicateAndMissingDuplicator) {
    Owned<Fw::TComponent> owner(Fw::Create<Fw::TComponent>(nullptr));
    Owned<TTavolinTransform> node(Fw::Create<TTavolinTransform>(nullptr));
    auto* proxy = dynamic_cast<Fw::TProxyObject*>(node->Duplicate(owner.get(), true));
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(proxy->Owner(), owner.get());
    EXPECT_EQ(proxy->SourceObject(), node.get());
    // Without the duplication module (its deep copy taken away here).
    TTavolinControl::TDuplicateProc installed = TTavolinControl::SetDuplicateProc(nullptr);
    EXPECT_EQ(Message([&] { node->Duplicate(owner.get(), false); }), "cannot duplicate - no duplicator installed");
    TTavolinControl::SetDuplicateProc(std::move(installed));

    // The registry of a copy is rebuilt from the copies the duplicator made;
    // a child without a copy is logged and skipped.
    Owned<TTavolinTransform> source(Fw::Create<TTavolinTransform>(nullptr));
    TTavolinTransform* kept = Child(source.get(), "kept");
    Child(source.get(), "lost");
    Owned<TTavolinTransform> copy(Fw::Create<TTavolinTransform>(nullptr));
    // Made without a key, so that any entry in the copy's registry must come from DoDuplicate.
    TTavolinTransform* keptCopy = Child(copy.get());
    // Stands in for the duplicator's map: it knows the copy of kept and answers null for all else.
    // It ignores its duplicator argument, which is why null can be passed below.
    auto old = TTavolinControl::SetDuplicateLookup([&](TTavolinDuplicator*, Fw::TObject* ASource) -> Fw::TObject* {
        return ASource == kept ? keptCopy : nullptr;
    });
    Fw::Log::TCapture log;
    copy->DoDuplicate(source.get(), nullptr);
    // The lookup refers to local variables of this test and must not stay installed after they are
    // gone.
    TTavolinControl::SetDuplicateLookup(old);
    EXPECT_EQ(copy->Controls().Count(), 1);
    EXPECT_EQ(copy->Controls()["kept"], keptCopy);
    EXPECT_TRUE(log.Contains("<WARNING> TTavolinControl.DoDuplicate - cannot find duplicated control lost"));
}

TEST(ControlBase, DestroyComponentsButIgnoreClass) {
    Owned<TTavolinTransform> root(Fw::Create<TTavolinTransform>(nullptr));
    auto* group = Fw::Create<TTavolinGroup>(root.get());
    // The dummies stand between and after the nodes to be kept, so a removal that shifts the list
    // must neither skip one nor disturb the order.
    Fw::Create<Fw::TDummy>(root.get());
    auto* segment = Fw::Create<TTavolinSegment>(root.get());
    Fw::Create<Fw::TDummy>(root.get());
    root->DestroyComponentsButIgnoreClass({TTavolinTransform::ClassInfo()});
    // Group and segment stay because the ignored class covers its descendants too.
    ASSERT_EQ(root->ComponentCount(), 2);
    EXPECT_EQ(root->Components(0), group);
    EXPECT_EQ(root->Components(1), segment);
    // With no class to ignore, everything owned is destroyed.
    root->DestroyComponentsButIgnoreClass({});
    EXPECT_EQ(root->ComponentCount(), 0);
}

TEST(ControlMatrices, SetQuaternionIgnoresTinyScaleAndOffset) {
    Owned<Fw::TDummy> d(Fw::Create<Fw::TDummy>(nullptr));
    // Scale is off by 0.00005 and position by 0.0005; both count as none, so the matrix must equal
    // the bare rotation exactly.
    d->Scale()->SetPoint({1, 1, 1.00005f});
    d->Position()->SetPoint({0.0005f, 0, 0});
    const Fw::TQuaternion3D q = Fw::TQuaternion3D::Create(TPoint3D{0, 1, 0}, 0.7f);
    SetQuaternion(d.get(), q);
    EXPECT_EQ(d->LocalMatrix(), q.ToMatrix3D());
    EXPECT_EQ(d->SavedRotationAngle(), (TPoint3D{0, 0, 0}));
    EXPECT_EQ(d->RotationAngle()->Point(), QuaternionToEuler(q, 0));
    EXPECT_EQ(GetQuaternion(d.get()), q);

    // Beyond the tolerances scale and position apply.
    d->Scale()->SetPointNoChange({1, 1, 2});
    d->Position()->SetPointNoChange({0.002f, 0, 0});
    RebuildLocalMatrix(d.get());
    // Scale comes first, then rotation, then translation; another order would scale or turn the
    // offset as well.
    EXPECT_EQ(d->LocalMatrix(), TMatrix3D::CreateScaling({1, 1, 2}) * q.ToMatrix3D() *
                                    TMatrix3D::CreateTranslation({0.002f, 0, 0}));
}

TEST(ControlMatrices, AssignLocalMatrixKeepsTheMatrixAsGiven) {
    Owned<Fw::TDummy> d(Fw::Create<Fw::TDummy>(nullptr));
    // Angles other than zero, so that their reset by the first assignment can be seen.
    d->RotationAngle()->SetPoint({10, 20, 30});
    TMatrix3D sheared = TMatrix3D::CreateRotationZ(0.4f) * TMatrix3D::CreateTranslation({3, 4, 5});
    // With shear the matrix can no longer be put together from scale, rotation and position, so it
    // has to be stored as given.
    sheared.m[1][0] = 0.75f;  // shear
    AssignLocalMatrix(d.get(), sheared, true, true, false, true);
    EXPECT_EQ(d->LocalMatrix(), sheared);
    EXPECT_EQ(d->RotationAngle()->Point(), (TPoint3D{0, 0, 0}));
    EXPECT_EQ(d->Quaternion(), Fw::TQuaternion3D::Identity());
    EXPECT_EQ(d->Position()->Point(), (TPoint3D{3, 4, 5}));

    const TMatrix3D turned = TMatrix3D::CreateRotationX(0.5f);
    // With these flags the rotation is read from the matrix and the position is left alone: it
    // stays at 3, 4, 5 although turned has no translation.
    AssignLocalMatrix(d.get(), turned, false, false, true, false);
    EXPECT_EQ(d->LocalMatrix(), turned);
    EXPECT_EQ(d->Quaternion(), MatrixGetRotation(turned));
    EXPECT_EQ(d->RotationAngle()->Point(), QuaternionToEuler(MatrixGetRotation(turned), 0));
    // Rules out that the comparison above held only because both sides were zero.
    EXPECT_NE(d->RotationAngle()->Point(), (TPoint3D{0, 0, 0}));
    EXPECT_EQ(d->Position()->Point(), (TPoint3D{3, 4, 5}));
}

TEST(ControlBounds, BaseBoxIsLocalAndTheAbsoluteBoxIsPlaced) {
    Owned<TTavolinTransform> node(Fw::Create<TTavolinTransform>(nullptr));
    node->SetSize(2, 2, 2);
    node->Position()->SetPoint({100, 0, 0});
    // The local box is centred on the origin: size 2 gives -1 to 1, and the position of 100 plays
    // no part.
    const Fw::TBoundingBox local = node->GetBoundingBox();
    EXPECT_EQ(local.TopLeftNear(), (TPoint3D{-1, -1, -1}));
    EXPECT_EQ(local.BottomRightFar(), (TPoint3D{1, 1, 1}));
    const Fw::TBoundingBox box = node->GetAbsoluteBoundingBox();
    EXPECT_FLOAT_EQ(box.Left, 99.0f);
    EXPECT_FLOAT_EQ(box.Right, 101.0f);

    // A child is placed by its parent's matrix too.
    TTavolinTransform* child = Child(node.get());
    child->Position()->SetPoint({0, 10, 0});
    const Fw::TBoundingBox childBox = child->GetAbsoluteBoundingBox();
    // The child has the default size of 1, so its left edge is 100 - 0.5 and its bottom 10 + 0.5;
    // the parent's size of 2 does not scale it.
    EXPECT_FLOAT_EQ(childBox.Left, 99.5f);
    EXPECT_FLOAT_EQ(childBox.Bottom, 10.5f);
}

}  // namespace ControlTestFile

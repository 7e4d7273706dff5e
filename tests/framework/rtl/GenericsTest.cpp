/*
 * Checks the dictionary and list templates, plain and owning, by running short edit sequences and
 * comparing contents, return values, error text and freeing order with expectations. Failing calls
 * go through ListErrorOf, which turns a raised EListError into its message so that it can be
 * compared like a value. TTracked objects log their destruction in a vector declared outside the
 * container's scope, so the log outlives the container. One longer test applies the same random
 * operations to a dictionary and a plain vector and compares them after each step. Two more let a
 * dying element call back into its container.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Generics.h"

namespace {

// Catches EListError alone; another exception leaves the helper and fails the test. When f returns
// normally the placeholder text comes back, so a comparison with an expected message fails and
// shows that nothing was raised.
template <typename F>
std::string ListErrorOf(F&& f) {
    try {
        f();
    } catch (const Fw::EListError& e) {
        return e.Message();
    }
    return "(no EListError)";
}

// Counts its destruction in a shared log, so tests can see who freed what.
struct TTracked {
    TTracked(std::string name, std::vector<std::string>& log) : Name(std::move(name)), Log(log) {}
    ~TTracked() { Log.push_back(Name); }
    std::string Name;
    // Held by reference, so the vector must outlive the object: the destructor still writes to it.
    std::vector<std::string>& Log;
};

// Walks the container with a range loop, a separate path from its own Keys(), so the two can be
// compared.
template <typename D>
std::vector<std::string> KeysOf(const D& d) {
    std::vector<std::string> keys;
    for (const auto& pair : d) keys.push_back(pair.Key);
    return keys;
}

}  // namespace

TEST(Dictionary, EnumeratesInInsertionOrderThroughRemovalAndReplacement) {
    Fw::TDictionary<std::string, int> d;
    // The value is the count before the add: zeta gets 0, alpha 1, mid 2, beta 3 and omega 4. The
    // list of expected values below rests on this numbering.
    for (const char* key : {"zeta", "alpha", "mid", "beta", "omega"}) d.Add(key, static_cast<int>(d.Count()));
    d.Remove("mid");
    d.AddOrSetValue("alpha", 100);  // keeps its place
    d.AddOrSetValue("new", 5);      // goes last
    d.Add("mid", 9);                // re-added: last again
    EXPECT_EQ(KeysOf(d), (std::vector<std::string>{"zeta", "alpha", "beta", "omega", "new", "mid"}));
    EXPECT_EQ(d.Keys(), KeysOf(d));
    EXPECT_EQ(d.Values(), (std::vector<int>{0, 100, 3, 4, 5, 9}));
    EXPECT_EQ(d.Count(), 6);
    EXPECT_EQ(d["alpha"], 100);
    EXPECT_TRUE(d.ContainsKey("omega"));
    EXPECT_FALSE(d.ContainsKey("Omega"));  // keys compare exactly
    EXPECT_TRUE(d.ContainsValue(9));
    EXPECT_FALSE(d.Remove("absent"));

    // A copy is independent and keeps the order.
    Fw::TDictionary<std::string, int> copy = d;
    // Removing zeta moves alpha to the front of the copy, while d must still start with zeta;
    // storage shared between the two would change both.
    copy.Remove("zeta");
    EXPECT_EQ(KeysOf(copy).front(), "alpha");
    EXPECT_EQ(KeysOf(d).front(), "zeta");
    EXPECT_EQ(copy["mid"], 9);
}

TEST(Dictionary, DuplicateAndMissingKeysRaiseTheListErrors) {
    Fw::TDictionary<std::string, int> d;
    d.Add("a", 1);
    // A refused add must also leave the stored 1 in place, which the next check reads.
    EXPECT_EQ(ListErrorOf([&] { d.Add("a", 2); }), "Duplicates not allowed");
    EXPECT_EQ(d["a"], 1);
    EXPECT_EQ(ListErrorOf([&] { (void)d["b"]; }), "Item not found");
    EXPECT_EQ(ListErrorOf([&] { (void)d.Items("b"); }), "Item not found");
    EXPECT_EQ(ListErrorOf([&] { d.SetItem("b", 3); }), "Item not found");
    EXPECT_EQ(d.Count(), 1);

    // The -1 is a marker: a miss returns false and must leave the caller's variable as it was.
    int value = -1;
    EXPECT_FALSE(d.TryGetValue("b", value));
    EXPECT_EQ(value, -1);
    EXPECT_TRUE(d.TryGetValue("a", value));
    EXPECT_EQ(value, 1);
    // A miss gives null instead of raising. On a hit the pointer leads to the stored value itself,
    // so the 4 written through it shows up in the next lookup.
    EXPECT_EQ(d.Find("b"), nullptr);
    *d.Find("a") = 4;
    EXPECT_EQ(d["a"], 4);
}

TEST(Dictionary, CustomHashAndEqualityAndNotifications) {
    struct TCaseless {
        static std::string Lower(std::string s) {
            for (char& c : s)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            return s;
        }
        // Hash and equality must fold case in the same way: keys that compare equal need equal
        // hashes, or a hashed lookup for "KEY" could miss "Key". The two operators differ in their
        // parameter count, so one struct can serve as both template arguments.
        std::size_t operator()(const std::string& s) const { return std::hash<std::string>{}(Lower(s)); }
        bool operator()(const std::string& a, const std::string& b) const { return Lower(a) == Lower(b); }
    };
    Fw::TDictionary<std::string, int, TCaseless, TCaseless> d;
    std::vector<std::string> events;
    // The enumerator's number picks the name, so the array has to follow the order of the enum.
    d.OnValueNotify = [&](const int& v, Fw::TCollectionNotification action) {
        static const char* names[] = {"adding", "added", "extracting", "extracted", "deleting", "removed"};
        events.push_back(names[static_cast<int>(action)] + std::string(" ") + std::to_string(v));
    };
    d.Add("Key", 1);
    EXPECT_EQ(ListErrorOf([&] { d.Add("KEY", 2); }), "Duplicates not allowed");
    // Replacing reports the old value leaving before the new one arrives: "removed 1", then "added
    // 3". The refused add of 2 just before reports nothing, and a replacement keeps the key's
    // first spelling.
    d.AddOrSetValue("kEy", 3);
    auto pair = d.ExtractPair("key");
    ASSERT_TRUE(pair.has_value());
    EXPECT_EQ(pair->first, "Key");  // the key as first added
    EXPECT_EQ(pair->second, 3);
    EXPECT_FALSE(d.ExtractPair("key").has_value());
    EXPECT_EQ(events, (std::vector<std::string>{"added 1", "removed 1", "added 3", "extracted 3"}));
}

TEST(Dictionary, LookupsHoldAsTheKeysGrowPastAFewAndShrinkAgain) {
    // Random adds, replacements, removals and extractions around the size at
    // which a dictionary starts hashing its keys, each step checked against
    // a plain list of pairs; copies and moves are checked on the way.
    struct TCaseless {
        static std::string Lower(std::string s) {
            for (char& c : s)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            return s;
        }
    };
    struct THash {
        std::size_t operator()(const std::string& s) const { return std::hash<std::string>{}(TCaseless::Lower(s)); }
    };
    struct TEqual {
        bool operator()(const std::string& a, const std::string& b) const {
            return TCaseless::Lower(a) == TCaseless::Lower(b);
        }
    };
    using TDict = Fw::TDictionary<std::string, int, THash, TEqual>;
    TDict d;
    // Holds the pairs in insertion order with their keys as first spelled, which is the state the
    // dictionary must show after each step.
    std::vector<std::pair<std::string, int>> model;
    // Linear search that ignores case and returns the index in the model, or -1 when the key is
    // absent.
    const auto at = [&](const std::string& key) {
        for (std::size_t i = 0; i < model.size(); ++i)
            if (TCaseless::Lower(model[i].first) == TCaseless::Lower(key)) return static_cast<int>(i);
        return -1;
    };
    // The fixed seed makes each run draw the same sequence, so a failing step number can be
    // reproduced.
    std::mt19937 random(55);
    // Just 24 different keys exist, so adds often meet a key already present and removals often
    // hit; the count keeps rising and falling instead of only growing.
    const auto key = [&] {
        std::string k = "k" + std::to_string(random() % 24);
        if (random() % 3 == 0) k[0] = 'K';  // the same key, other case
        return k;
    };
    for (int step = 0; step < 3000; ++step) {
        const std::string k = key();
        // Looked up before the operation, because i decides both the expected outcome and which
        // model entry to change.
        const int i = at(k);
        // Two of the five draws add, one sets, one removes and one extracts.
        switch (random() % 5) {
            case 0:
            case 1:
                if (i < 0) {
                    d.Add(k, step);
                    model.emplace_back(k, step);
                } else {
                    // The model stays untouched here, so the comparison at the end of the step
                    // also shows that a refused add changed nothing.
                    EXPECT_EQ(ListErrorOf([&] { d.Add(k, step); }), "Duplicates not allowed");
                }
                break;
            case 2:
                // A replacement changes the model's value but not its key. With "k7" stored and
                // "K7" set, the entry must still read "k7"; the final comparison is case-sensitive
                // and would catch a changed spelling.
                d.AddOrSetValue(k, step);
                if (i < 0)
                    model.emplace_back(k, step);
                else
                    model[i].second = step;
                break;
            case 3:
                EXPECT_EQ(d.Remove(k), i >= 0);
                if (i >= 0) model.erase(model.begin() + i);
                break;
            default: {
                auto pair = d.ExtractPair(k);
                ASSERT_EQ(pair.has_value(), i >= 0);
                if (i >= 0) {
                    EXPECT_EQ(pair->first, model[i].first);
                    model.erase(model.begin() + i);
                }
            }
        }
        ASSERT_EQ(d.Count(), static_cast<int>(model.size())) << "step " << step;
        // Looks up each of the 24 possible keys, present or not, with a capital K for odd numbers,
        // so an entry damaged by an operation on another key is noticed at once.
        for (int probe = 0; probe < 24; ++probe) {
            const std::string p = (probe % 2 ? "K" : "k") + std::to_string(probe);
            const int j = at(p);
            ASSERT_EQ(d.ContainsKey(p), j >= 0) << "step " << step << " key " << p;
            if (j >= 0) {
                ASSERT_EQ(d[p], model[j].second);
            }
        }
        // True at steps 499, 999 and so on up to 2999, six times in all. The contents pass through
        // a copy, a move and an assignment back into d, and both the comparison below and the
        // later steps then work on the result.
        if (step % 500 == 499) {
            TDict copy = d;
            TDict moved = std::move(copy);
            d = moved;
        }
        // Compares the whole enumeration, so order and key spelling are checked as well as the
        // values.
        std::vector<std::pair<std::string, int>> listed;
        for (const auto& pair : d) listed.emplace_back(pair.Key, pair.Value);
        ASSERT_EQ(listed, model) << "step " << step;
    }
    // After clearing, an old key must not be found, and a fresh add must again be reachable in the
    // other case.
    d.Clear();
    EXPECT_FALSE(d.ContainsKey("k1"));
    d.Add("k1", 1);
    EXPECT_EQ(d["K1"], 1);
}

TEST(ObjectDictionary, FreesValuesOnRemoveReplaceClearAndDestruction) {
    // Declared outside the block so that it still exists when the dictionary's destructor frees
    // the remaining values.
    std::vector<std::string> freed;
    {
        Fw::TObjectDictionary<std::string, TTracked> d;
        auto* a = new TTracked("a", freed);
        d.Add("a", a);
        d.Add("b", new TTracked("b", freed));
        d.Add("c", new TTracked("c", freed));
        d.Add("d", new TTracked("d", freed));
        d.Add("e", new TTracked("e", freed));
        EXPECT_EQ(d["a"], a);
        EXPECT_EQ(d.Get("zz"), nullptr);

        // A refused duplicate stays the caller's.
        TTracked refused("refused", freed);
        // This object lives on the stack, so a dictionary that took it over in spite of the error
        // would later delete memory that never came from new.
        EXPECT_EQ(ListErrorOf([&] { d.Add("a", &refused); }), "Duplicates not allowed");

        d.Remove("b");
        EXPECT_EQ(freed, (std::vector<std::string>{"b"}));
        d.AddOrSetValue("a", a);  // the same object again: nothing is freed
        d.AddOrSetValue("a", new TTracked("a2", freed));
        EXPECT_EQ(freed, (std::vector<std::string>{"b", "a"}));
        // Frees c, which brings the log to three entries: b, a, c.
        d.SetItem("c", new TTracked("c2", freed));
        EXPECT_EQ(freed.back(), "c");

        // Extraction hands ownership to the caller: the log stays at three entries until the
        // explicit delete adds d.
        auto extracted = d.ExtractPair("d");
        ASSERT_TRUE(extracted.has_value());
        EXPECT_EQ(freed.size(), 3u);
        delete extracted->second;

        d.SetOwnsValues(false);
        // The pointer is fetched before the removal, since the dictionary no longer frees e and
        // the test has to delete it itself.
        TTracked* e = d["e"];
        d.Remove("e");
        EXPECT_EQ(freed.back(), "d");
        delete e;
        // Ownership must be back on before the scope ends, or a2 and c2 would not be freed.
        d.SetOwnsValues(true);
        freed.clear();
    }
    // The refused local goes first (declared later), then the dictionary
    // frees the rest in insertion order.
    EXPECT_EQ(freed, (std::vector<std::string>{"refused", "a2", "c2"}));
}

TEST(ObjectDictionary, AValueThatRemovesItselfWhileBeingFreedIsSafe) {
    struct TSelfRemoving {
        Fw::TObjectDictionary<std::string, TSelfRemoving>* Owner;
        std::string Key;
        ~TSelfRemoving() {
            // Already taken out: finds nothing and frees nothing twice.
            EXPECT_FALSE(Owner->ContainsKey(Key));
            Owner->Remove(Key);
        }
    };
    Fw::TObjectDictionary<std::string, TSelfRemoving> d;
    d.Add("x", new TSelfRemoving{&d, "x"});
    d.Add("y", new TSelfRemoving{&d, "y"});
    // Remove and Clear must each take the entry out before deleting its value, because the
    // destructor calls back into the dictionary while that operation is still running.
    d.Remove("x");
    d.Clear();
    EXPECT_EQ(d.Count(), 0);
}

TEST(List, IndexErrorsNameTheIndex) {
    Fw::TList<int> list{10, 20, 30};
    // Wrapping each call in std::function lets operations with different arguments and results
    // share one table.
    struct TCase {
        const char* Name;
        std::function<void()> Call;
        const char* Expected;
    };
    // Inserting at 3, the count, is allowed and appends, so the first bad index for an insert is
    // 4. Where a call takes two indexes, the message names the bad one: 9 for Exchange(0, 9).
    const TCase cases[] = {
        {"read past end", [&] { (void)list[3]; }, "List index out of bounds (3)"},
        {"read negative", [&] { (void)list.Items(-1); }, "List index out of bounds (-1)"},
        {"insert past end", [&] { list.Insert(4, 0); }, "List index out of bounds (4)"},
        {"delete past end", [&] { list.Delete(3); }, "List index out of bounds (3)"},
        {"set past end", [&] { list.SetItem(5, 0); }, "List index out of bounds (5)"},
        {"exchange", [&] { list.Exchange(0, 9); }, "List index out of bounds (9)"},
        {"move", [&] { list.Move(-2, 0); }, "List index out of bounds (-2)"},
        {"extract at", [&] { (void)list.ExtractAt(3); }, "List index out of bounds (3)"},
    };
    for (const TCase& c : cases) EXPECT_EQ(ListErrorOf(c.Call), c.Expected) << c.Name;
    // None of the failed calls may have changed the list.
    EXPECT_EQ(list.ToVector(), (std::vector<int>{10, 20, 30}));

    Fw::TList<int> empty;
    // On an empty list First reports index 0 and Last reports the count minus one, -1.
    EXPECT_EQ(ListErrorOf([&] { (void)empty.First(); }), "List index out of bounds (0)");
    EXPECT_EQ(ListErrorOf([&] { (void)empty.Last(); }), "List index out of bounds (-1)");
}

TEST(List, EditsKeepTheExpectedOrder) {
    Fw::TList<std::string> list;
    EXPECT_EQ(list.Add("b"), 0);
    EXPECT_EQ(list.Add("d"), 1);
    list.Insert(0, "a");
    // The list is a, b, d at this point, so index 2 puts c in front of d.
    list.Insert(2, "c");
    list.Insert(list.Count(), "e");
    EXPECT_EQ(list.ToVector(), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    EXPECT_EQ(list.Remove("c"), 2);
    EXPECT_EQ(list.Remove("zz"), -1);
    // The target index counts after the item is taken out: without a the list is b, d, e, and
    // index 3 is its end.
    list.Move(0, 3);  // a goes behind d and e moves up
    EXPECT_EQ(list.ToVector(), (std::vector<std::string>{"b", "d", "e", "a"}));
    // Leaves a, d, e, b, so the sort has real work to do.
    list.Exchange(0, 3);
    list.Sort();
    EXPECT_EQ(list.ToVector(), (std::vector<std::string>{"a", "b", "d", "e"}));
    EXPECT_EQ(list.Extract("d"), "d");
    // The first call already took d out; a second one finds nothing and returns without raising.
    EXPECT_EQ(list.Extract("d"), "");
    EXPECT_EQ(list.IndexOf("e"), 2);
    EXPECT_EQ(list.First(), "a");
    EXPECT_EQ(list.Last(), "e");
}

TEST(ObjectList, OwnsItsObjectsUnlessExtractedOrNotOwning) {
    std::vector<std::string> freed;
    {
        Fw::TObjectList<TTracked> list;
        EXPECT_TRUE(list.OwnsObjects());
        auto* a = new TTracked("a", freed);
        auto* b = new TTracked("b", freed);
        auto* c = new TTracked("c", freed);
        auto* d = new TTracked("d", freed);
        list.Add(a);
        list.Add(b);
        list.Insert(0, c);
        list.Add(d);
        EXPECT_EQ(list[0], c);
        EXPECT_EQ(list.IndexOf(d), 3);

        // The order is c, a, b, d because c was inserted in front. Deleting c moves a to index 0,
        // which the following Remove returns.
        list.Delete(0);  // c
        EXPECT_EQ(list.Remove(a), 0);
        EXPECT_EQ(freed, (std::vector<std::string>{"c", "a"}));
        // The list gives up b without freeing it, so the pointer stays valid and can be handed
        // back through SetItem below.
        EXPECT_EQ(list.Extract(b), b);  // not freed
        EXPECT_EQ(list.Extract(b), nullptr);
        EXPECT_EQ(freed.size(), 2u);
        list.SetItem(0, d);  // the same object: nothing freed
        list.SetItem(0, b);  // d freed, b owned again
        EXPECT_EQ(freed.back(), "d");
        EXPECT_EQ(ListErrorOf([&] { (void)list.Items(1); }), "List index out of bounds (1)");

        // Built without ownership, so clearing it must leave the stack object alone; the last log
        // entry is still d.
        Fw::TObjectList<TTracked> borrowed(false);
        TTracked local("local", freed);
        borrowed.Add(&local);
        borrowed.Clear();
        EXPECT_EQ(freed.back(), "d");
        freed.clear();
    }
    // The local (declared later) goes first, then the owning list frees b.
    EXPECT_EQ(freed, (std::vector<std::string>{"local", "b"}));
}

TEST(ObjectList, AnItemRemovingItselfFromItsOwnerWhileFreedIsSafe) {
    struct TChild {
        Fw::TObjectList<TChild>* Parent;
        // Runs inside the list's own Delete or Clear. The -1 shows that the pointer had left the
        // list before the object was destroyed; otherwise this call would find it and free it a
        // second time.
        ~TChild() { EXPECT_EQ(Parent->Remove(this), -1); }
    };
    Fw::TObjectList<TChild> list;
    list.Add(new TChild{&list});
    list.Add(new TChild{&list});
    list.Add(new TChild{&list});
    list.Delete(1);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

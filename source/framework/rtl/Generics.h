#pragma once
// Generic lists and dictionaries of the run-time library.
//
// TList<T> and TObjectList<T> are index-based lists whose bad index raises
// EListError "List index out of bounds (%d)". TDictionary<K, V> enumerates in
// insertion order (a replaced value keeps its key's place), which keeps every
// output built from a dictionary deterministic; Add of a present key raises
// EListError "Duplicates not allowed", reading an absent key EListError
// "Item not found". The owning forms (TObjectList, TObjectDictionary) free
// their objects when they are removed, replaced or cleared, and when the
// container dies.
//
// An item is taken out of the container before it is freed or reported, so an
// object whose destructor removes itself from the container that owns it (or
// looks the container up) finds a consistent container.

#include <algorithm>
#include <functional>
#include <iterator>
#include <list>
#include <memory>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "framework/rtl/Exceptions.h"

namespace Fw {

// What happened to an item of a collection. The generic containers send
// cnAdded, cnExtracted and cnRemoved; owned collections of collection items
// send cnAdded, cnExtracting and cnDeleting.
enum class TCollectionNotification { cnAdding, cnAdded, cnExtracting, cnExtracted, cnDeleting, cnRemoved };

[[noreturn]] inline void RaiseListIndexError(int index) {
    throw EListError(Format("List index out of bounds (%d)", index));
}

// --- TList -------------------------------------------------------------------

template <typename T>
class TList {
public:
    using value_type = T;
    using iterator = typename std::vector<T>::iterator;
    using const_iterator = typename std::vector<T>::const_iterator;
    using TNotifyEvent = std::function<void(const T& item, TCollectionNotification action)>;

    TList() = default;
    TList(std::initializer_list<T> items) : FItems(items) {}
    TList(const TList&) = default;
    TList& operator=(const TList&) = default;
    TList(TList&&) noexcept = default;
    TList& operator=(TList&&) noexcept = default;
    virtual ~TList() = default;

    int Count() const { return static_cast<int>(FItems.size()); }
    bool IsEmpty() const { return FItems.empty(); }

    int Add(T item) {
        FItems.push_back(std::move(item));
        Notify(FItems.back(), TCollectionNotification::cnAdded);
        return Count() - 1;
    }

    // Inserts at index (0..Count).
    void Insert(int index, T item) {
        if (index < 0 || index > Count()) RaiseListIndexError(index);
        auto it = FItems.insert(FItems.begin() + index, std::move(item));
        Notify(*it, TCollectionNotification::cnAdded);
    }

    // Removes the item at index (freed by an owning list).
    void Delete(int index) {
        CheckIndex(index);
        T item = std::move(FItems[static_cast<std::size_t>(index)]);
        FItems.erase(FItems.begin() + index);
        Notify(item, TCollectionNotification::cnRemoved);
    }

    // Removes the first item equal to item; returns its index or -1.
    int Remove(const T& item) {
        int index = IndexOf(item);
        if (index >= 0) Delete(index);
        return index;
    }

    // Takes the first item equal to item out without freeing it; returns it,
    // or a default value when it is not in the list.
    T Extract(const T& item) {
        int index = IndexOf(item);
        if (index < 0) return T{};
        return ExtractAt(index);
    }

    T ExtractAt(int index) {
        CheckIndex(index);
        T item = std::move(FItems[static_cast<std::size_t>(index)]);
        FItems.erase(FItems.begin() + index);
        Notify(item, TCollectionNotification::cnExtracted);
        return item;
    }

    int IndexOf(const T& item) const {
        auto it = std::find(FItems.begin(), FItems.end(), item);
        return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
    }
    bool Contains(const T& item) const { return IndexOf(item) >= 0; }

    const T& Items(int index) const {
        CheckIndex(index);
        return FItems[static_cast<std::size_t>(index)];
    }
    const T& operator[](int index) const { return Items(index); }
    T& operator[](int index) {
        CheckIndex(index);
        return FItems[static_cast<std::size_t>(index)];
    }

    // Replaces the item at index (an owning list frees the old one).
    void SetItem(int index, T item) {
        CheckIndex(index);
        T& slot = FItems[static_cast<std::size_t>(index)];
        if constexpr (std::is_pointer_v<T>) {
            if (slot == item) return;
        }
        T old = std::exchange(slot, std::move(item));
        Notify(old, TCollectionNotification::cnRemoved);
        Notify(slot, TCollectionNotification::cnAdded);
    }

    const T& First() const { return Items(0); }
    const T& Last() const { return Items(Count() - 1); }

    void Exchange(int index1, int index2) {
        CheckIndex(index1);
        CheckIndex(index2);
        std::swap(FItems[static_cast<std::size_t>(index1)], FItems[static_cast<std::size_t>(index2)]);
    }

    // Moves the item at curIndex so that it ends up at newIndex.
    void Move(int curIndex, int newIndex) {
        CheckIndex(curIndex);
        CheckIndex(newIndex);
        if (curIndex == newIndex) return;
        T item = std::move(FItems[static_cast<std::size_t>(curIndex)]);
        FItems.erase(FItems.begin() + curIndex);
        FItems.insert(FItems.begin() + newIndex, std::move(item));
    }

    // Removes every item (an owning list frees them, first to last).
    void Clear() {
        std::vector<T> items;
        items.swap(FItems);
        for (T& item : items) Notify(item, TCollectionNotification::cnRemoved);
    }

    // Stable sort by a less-than predicate.
    template <typename Less = std::less<>>
    void Sort(Less less = {}) {
        std::stable_sort(FItems.begin(), FItems.end(), less);
    }

    void Reverse() { std::reverse(FItems.begin(), FItems.end()); }

    iterator begin() { return FItems.begin(); }
    iterator end() { return FItems.end(); }
    const_iterator begin() const { return FItems.begin(); }
    const_iterator end() const { return FItems.end(); }

    const std::vector<T>& ToVector() const { return FItems; }

    // Told of every item added, removed or extracted.
    TNotifyEvent OnNotify;

protected:
    virtual void Notify(const T& item, TCollectionNotification action) {
        if (OnNotify) OnNotify(item, action);
    }

    void CheckIndex(int index) const {
        if (index < 0 || index >= Count()) RaiseListIndexError(index);
    }

private:
    std::vector<T> FItems;
};

// A list of objects that it frees while OwnsObjects is set (the default).
template <typename T>
class TObjectList : public TList<T*> {
public:
    explicit TObjectList(bool ownsObjects = true) : FOwnsObjects(ownsObjects) {}
    TObjectList(const TObjectList&) = delete;
    TObjectList& operator=(const TObjectList&) = delete;
    ~TObjectList() override { this->Clear(); }

    bool OwnsObjects() const { return FOwnsObjects; }
    void SetOwnsObjects(bool value) { FOwnsObjects = value; }

    T* Items(int index) const { return TList<T*>::Items(index); }
    T* operator[](int index) const { return TList<T*>::Items(index); }

protected:
    void Notify(T* const& item, TCollectionNotification action) override {
        TList<T*>::Notify(item, action);
        if (action == TCollectionNotification::cnRemoved && FOwnsObjects) delete item;
    }

private:
    bool FOwnsObjects;
};

// --- TDictionary ---------------------------------------------------------------

template <typename K, typename V>
struct TPair {
    const K Key;
    V Value;
};

template <typename K, typename V, typename Hash = std::hash<K>, typename KeyEqual = std::equal_to<K>>
class TDictionary {
public:
    using TPairType = TPair<K, V>;
    using iterator = typename std::list<TPairType>::iterator;
    using const_iterator = typename std::list<TPairType>::const_iterator;
    using TKeyNotifyEvent = std::function<void(const K& key, TCollectionNotification action)>;
    using TValueNotifyEvent = std::function<void(const V& value, TCollectionNotification action)>;

    TDictionary() = default;
    TDictionary(const TDictionary& other) { CopyFrom(other); }
    TDictionary& operator=(const TDictionary& other) {
        if (this != &other) {
            Clear();
            CopyFrom(other);
        }
        return *this;
    }
    TDictionary(TDictionary&&) noexcept = default;
    TDictionary& operator=(TDictionary&&) noexcept = default;
    virtual ~TDictionary() { Clear(); }

    int Count() const { return static_cast<int>(FItems.size()); }
    bool IsEmpty() const { return FItems.empty(); }

    // Adds a new key; raises EListError "Duplicates not allowed" when the key
    // is present (value is then left to the caller).
    void Add(const K& key, V value) {
        if (Seek(key) != FItems.end()) throw EListError("Duplicates not allowed");
        Append(key, std::move(value));
    }

    // Adds the key, or replaces its value in place (an owning dictionary
    // frees the old value).
    void AddOrSetValue(const K& key, V value) {
        auto found = Seek(key);
        if (found == FItems.end())
            Append(key, std::move(value));
        else
            Replace(found, std::move(value));
    }

    // Replaces the value of a present key; raises EListError "Item not found"
    // otherwise.
    void SetItem(const K& key, V value) { Replace(Locate(key), std::move(value)); }

    // The value of a present key; raises EListError "Item not found".
    V& operator[](const K& key) { return Locate(key)->Value; }
    const V& operator[](const K& key) const { return Locate(key)->Value; }
    const V& Items(const K& key) const { return Locate(key)->Value; }

    bool TryGetValue(const K& key, V& value) const {
        auto found = Seek(key);
        if (found == FItems.end()) return false;
        value = found->Value;
        return true;
    }
    // The stored value, or null.
    V* Find(const K& key) {
        auto found = Seek(key);
        return found == FItems.end() ? nullptr : &found->Value;
    }
    const V* Find(const K& key) const {
        auto found = Seek(key);
        return found == FItems.end() ? nullptr : &found->Value;
    }

    bool ContainsKey(const K& key) const { return Seek(key) != FItems.end(); }
    bool ContainsValue(const V& value) const {
        for (const TPairType& pair : FItems)
            if (pair.Value == value) return true;
        return false;
    }

    // Removes the key (an owning dictionary frees its value); an absent key
    // is no error. Returns whether the key was there.
    bool Remove(const K& key) {
        auto found = Seek(key);
        if (found == FItems.end()) return false;
        Unindex(found);
        std::list<TPairType> taken;
        taken.splice(taken.end(), FItems, found);
        TPairType& pair = taken.front();
        KeyNotify(pair.Key, TCollectionNotification::cnRemoved);
        ValueNotify(pair.Value, TCollectionNotification::cnRemoved);
        return true;
    }

    // Takes the key out without freeing its value and returns the pair, or
    // nothing when the key is absent.
    std::optional<std::pair<K, V>> ExtractPair(const K& key) {
        auto found = Seek(key);
        if (found == FItems.end()) return std::nullopt;
        Unindex(found);
        std::list<TPairType> taken;
        taken.splice(taken.end(), FItems, found);
        TPairType& pair = taken.front();
        KeyNotify(pair.Key, TCollectionNotification::cnExtracted);
        ValueNotify(pair.Value, TCollectionNotification::cnExtracted);
        return std::pair<K, V>(pair.Key, std::move(pair.Value));
    }

    // Removes every key (an owning dictionary frees the values, in order).
    void Clear() {
        std::list<TPairType> taken;
        taken.swap(FItems);
        FIndex.reset();
        for (TPairType& pair : taken) {
            KeyNotify(pair.Key, TCollectionNotification::cnRemoved);
            ValueNotify(pair.Value, TCollectionNotification::cnRemoved);
        }
    }

    std::vector<K> Keys() const {
        std::vector<K> keys;
        keys.reserve(FItems.size());
        for (const TPairType& pair : FItems) keys.push_back(pair.Key);
        return keys;
    }
    std::vector<V> Values() const {
        std::vector<V> values;
        values.reserve(FItems.size());
        for (const TPairType& pair : FItems) values.push_back(pair.Value);
        return values;
    }

    // Enumeration in insertion order; do not add or remove keys meanwhile.
    iterator begin() { return FItems.begin(); }
    iterator end() { return FItems.end(); }
    const_iterator begin() const { return FItems.begin(); }
    const_iterator end() const { return FItems.end(); }

    TKeyNotifyEvent OnKeyNotify;
    TValueNotifyEvent OnValueNotify;

protected:
    virtual void KeyNotify(const K& key, TCollectionNotification action) {
        if (OnKeyNotify) OnKeyNotify(key, action);
    }
    virtual void ValueNotify(const V& value, TCollectionNotification action) {
        if (OnValueNotify) OnValueNotify(value, action);
    }

private:
    struct TKeyRefHash {
        std::size_t operator()(const K* key) const { return Hash{}(*key); }
    };
    struct TKeyRefEqual {
        bool operator()(const K* a, const K* b) const { return KeyEqual{}(*a, *b); }
    };

    // A few keys are looked for along the list; the hash index is made
    // once there are more (most dictionaries hold a handful of keys or none,
    // and an index costs two blocks more).
    static constexpr std::size_t ListedKeys = 8;
    using TIndex = std::unordered_map<const K*, iterator, TKeyRefHash, TKeyRefEqual>;

    iterator Seek(const K& key) {
        if (FIndex) {
            auto found = FIndex->find(&key);
            return found == FIndex->end() ? FItems.end() : found->second;
        }
        for (auto it = FItems.begin(); it != FItems.end(); ++it)
            if (KeyEqual{}(it->Key, key)) return it;
        return FItems.end();
    }
    const_iterator Seek(const K& key) const { return const_cast<TDictionary*>(this)->Seek(key); }

    void Unindex(iterator it) {
        if (FIndex) FIndex->erase(&it->Key);
    }

    void Append(const K& key, V value) {
        FItems.push_back(TPairType{key, std::move(value)});
        auto it = std::prev(FItems.end());
        try {
            if (FIndex) {
                FIndex->emplace(&it->Key, it);
            } else if (FItems.size() > ListedKeys) {
                auto index = std::make_unique<TIndex>();
                index->reserve(FItems.size() * 2);
                for (auto i = FItems.begin(); i != FItems.end(); ++i) index->emplace(&i->Key, i);
                FIndex = std::move(index);
            }
        } catch (...) {
            FItems.pop_back();
            throw;
        }
        KeyNotify(it->Key, TCollectionNotification::cnAdded);
        ValueNotify(it->Value, TCollectionNotification::cnAdded);
    }

    void Replace(iterator it, V value) {
        if constexpr (std::is_pointer_v<V>) {
            if (it->Value == value) return;
        }
        V old = std::exchange(it->Value, std::move(value));
        ValueNotify(old, TCollectionNotification::cnRemoved);
        ValueNotify(it->Value, TCollectionNotification::cnAdded);
    }

    iterator Locate(const K& key) {
        auto found = Seek(key);
        if (found == FItems.end()) throw EListError("Item not found");
        return found;
    }
    const_iterator Locate(const K& key) const {
        auto found = Seek(key);
        if (found == FItems.end()) throw EListError("Item not found");
        return found;
    }

    void CopyFrom(const TDictionary& other) {
        for (const TPairType& pair : other.FItems) Append(pair.Key, pair.Value);
    }

    std::list<TPairType> FItems;
    // Null while the keys are few.
    std::unique_ptr<TIndex> FIndex;
};

// A dictionary of objects that it frees while OwnsValues is set (the
// default): on Remove, Clear, replacement and its own destruction.
template <typename K, typename T, typename Hash = std::hash<K>, typename KeyEqual = std::equal_to<K>>
class TObjectDictionary : public TDictionary<K, T*, Hash, KeyEqual> {
    using TBase = TDictionary<K, T*, Hash, KeyEqual>;

public:
    explicit TObjectDictionary(bool ownsValues = true) : FOwnsValues(ownsValues) {}
    TObjectDictionary(const TObjectDictionary&) = delete;
    TObjectDictionary& operator=(const TObjectDictionary&) = delete;
    ~TObjectDictionary() override { this->Clear(); }

    bool OwnsValues() const { return FOwnsValues; }
    void SetOwnsValues(bool value) { FOwnsValues = value; }

    // Read-only access: replacing a value goes through SetItem or
    // AddOrSetValue, which free the old one.
    T* operator[](const K& key) const { return TBase::Items(key); }
    T* Items(const K& key) const { return TBase::Items(key); }
    // The value, or null when the key is absent.
    T* Get(const K& key) const {
        T* const* found = TBase::Find(key);
        return found ? *found : nullptr;
    }

protected:
    void ValueNotify(T* const& value, TCollectionNotification action) override {
        TBase::ValueNotify(value, action);
        if (action == TCollectionNotification::cnRemoved && FOwnsValues) delete value;
    }

private:
    bool FOwnsValues;
};

}  // namespace Fw

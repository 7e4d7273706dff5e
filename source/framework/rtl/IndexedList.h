#pragma once
// TIndexedList<T, TPlace>: an ordered list of objects (pointers) in which
// every object keeps its own place, so that it leaves the list from
// anywhere in constant time: the list of an owner's components, of a
// parent's children. TPlace::Of(item) answers the std::size_t the item
// keeps its place in (one list of each kind holds an item at a time).
//
// An item taken out of the middle leaves a hole, and the holes are closed
// (the items after the first hole moved up, their places with them) when
// the list is read at or after its first hole, or when they outnumber the
// items. An item taken out at either end leaves none: items mostly leave
// last first (an owner freeing what it owns) or first to last (a parent
// freeing its children), and the room left at the front is given back once
// it outgrows the items. Freed in any order, a list of n items is emptied
// in time linear in n while nothing reads it between.
//
// Reading is that of a std::vector whose items lie one after another
// (begin() to end() is one array without holes, iterators are pointers);
// what it reads stays valid as long as no item is added or taken out. The
// changes are push_back, insert at an index, Remove of an item and clear.

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <vector>

namespace Fw {

template <typename T, typename TPlace>
class TIndexedList {
public:
    using value_type = T;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using const_reference = const T&;
    using const_pointer = const T*;
    using const_iterator = const T*;
    using iterator = const_iterator;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;
    using reverse_iterator = const_reverse_iterator;

    TIndexedList() = default;
    TIndexedList(const TIndexedList&) = delete;
    TIndexedList& operator=(const TIndexedList&) = delete;

    size_type size() const { return FItems.size() - FHead - FHoles; }
    bool empty() const { return FItems.size() == FHead; }

    const_iterator begin() const {
        Close();
        return FItems.data() + FHead;
    }
    const_iterator end() const {
        Close();
        return FItems.data() + FItems.size();
    }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }
    const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }
    const T* data() const { return begin(); }

    // The items before the first hole are read in place.
    const T& operator[](size_type AIndex) const {
        if (FHoles != 0 && FHead + AIndex >= FFirstHole) Close();
        return FItems[FHead + AIndex];
    }
    // Neither end is ever a hole.
    const T& front() const { return FItems[FHead]; }
    const T& back() const { return FItems.back(); }

    // Whether AItem is in this list.
    bool Contains(T AItem) const {
        const size_type place = TPlace::Of(AItem);
        return place < FItems.size() && FItems[place] == AItem;
    }
    // AItem's index, or -1 when it is not in this list.
    difference_type IndexOf(T AItem) const {
        if (!Contains(AItem)) return -1;
        if (FHoles != 0 && TPlace::Of(AItem) > FFirstHole) Close();
        return static_cast<difference_type>(TPlace::Of(AItem) - FHead);
    }

    void reserve(size_type ACount) { FItems.reserve(FItems.size() + ACount); }

    // AItem (not in this list) goes last.
    void push_back(T AItem) {
        TPlace::Of(AItem) = FItems.size();
        FItems.push_back(AItem);
    }

    // AItem (not in this list) goes at AIndex (at most size()); the items
    // from there on move back.
    void insert(size_type AIndex, T AItem) {
        Close();
        if (AIndex == 0 && FHead > 0) {
            FItems[--FHead] = AItem;
            TPlace::Of(AItem) = FHead;
            return;
        }
        const size_type at = FHead + AIndex;
        FItems.insert(FItems.begin() + static_cast<difference_type>(at), AItem);
        for (size_type i = at; i < FItems.size(); ++i) TPlace::Of(FItems[i]) = i;
    }

    // Takes AItem out; false when it is not in this list.
    bool Remove(T AItem) {
        if (!Contains(AItem)) return false;
        const size_type place = TPlace::Of(AItem);
        if (place + 1 == FItems.size()) {
            // The holes it leaves at the end go with it.
            FItems.pop_back();
            if (FHoles != 0) {
                while (FItems.back() == T()) {
                    FItems.pop_back();
                    --FHoles;
                }
            }
            if (FItems.size() == FHead) clear();
            return true;
        }
        FItems[place] = T();
        if (place == FHead) {
            for (++FHead; FItems[FHead] == T(); ++FHead) --FHoles;
            if (FHead > FFirstHole) FFirstHole = FHead;
            if (FHead > 16 && FHead > size()) Close(true);
        } else {
            if (FHoles == 0 || place < FFirstHole) FFirstHole = place;
            ++FHoles;
            if (FHoles > size()) Close();
        }
        return true;
    }

    void clear() {
        FItems.clear();
        FHead = 0;
        FHoles = 0;
        FFirstHole = 0;
    }

    std::vector<T> ToVector() const { return std::vector<T>(begin(), end()); }
    explicit operator std::vector<T>() const { return ToVector(); }

    friend bool operator==(const TIndexedList& A, const TIndexedList& B) {
        return std::equal(A.begin(), A.end(), B.begin(), B.end());
    }
    friend bool operator==(const TIndexedList& A, const std::vector<T>& B) {
        return std::equal(A.begin(), A.end(), B.begin(), B.end());
    }

private:
    // Closes the holes, and with AToFront (or when the room at the front
    // outgrows the items) gives the room at the front back.
    void Close(bool AToFront = false) const {
        const bool toFront = FHead > 0 && (AToFront || FHead > size());
        if (FHoles == 0 && !toFront) return;
        size_type write = toFront ? 0 : FFirstHole;
        for (size_type read = toFront ? FHead : FFirstHole; read < FItems.size(); ++read) {
            const T item = FItems[read];
            if (item == T()) continue;
            if (read != write) {
                FItems[write] = item;
                TPlace::Of(item) = write;
            }
            ++write;
        }
        FItems.resize(write);
        if (toFront) FHead = 0;
        FHoles = 0;
        FFirstHole = 0;
    }

    // Read as a plain list, the holes are closed first: the list is the same
    // list, only laid out anew.
    mutable std::vector<T> FItems;
    // The places before it are empty.
    mutable size_type FHead = 0;
    // The empty places between FHead and the end, none of them before
    // FFirstHole (which is at least FHead).
    mutable size_type FHoles = 0;
    mutable size_type FFirstHole = 0;
};

}  // namespace Fw

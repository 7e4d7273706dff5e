#pragma once
// TSlidingVector<T>: a vector whose items also leave from the front in
// constant time. The items lie one after another (begin() to end() is one
// array, data() its first item), and an item taken out near the front
// shifts the items before it instead of those after it. Lists that are
// emptied first to last (the children a freed object frees in order, the
// components they leave) are emptied in time linear in their length.
//
// Reading is that of a std::vector (iterators are pointers); the changes
// are those the framework's lists make: push_back, insert, erase, pop_back,
// clear. An iterator stays valid as long as no item is added or taken out.

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <vector>

namespace Fw {

template <typename T>
class TSlidingVector {
public:
    using value_type = T;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = T&;
    using const_reference = const T&;
    using pointer = T*;
    using const_pointer = const T*;
    using iterator = T*;
    using const_iterator = const T*;
    using reverse_iterator = std::reverse_iterator<iterator>;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;

    TSlidingVector() = default;
    TSlidingVector(std::initializer_list<T> AItems) : FItems(AItems) {}
    template <typename It>
    TSlidingVector(It AFirst, It ALast) : FItems(AFirst, ALast) {}

    iterator begin() { return FItems.data() + FHead; }
    iterator end() { return FItems.data() + FItems.size(); }
    const_iterator begin() const { return FItems.data() + FHead; }
    const_iterator end() const { return FItems.data() + FItems.size(); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }
    reverse_iterator rbegin() { return reverse_iterator(end()); }
    reverse_iterator rend() { return reverse_iterator(begin()); }
    const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }

    size_type size() const { return FItems.size() - FHead; }
    bool empty() const { return FItems.size() == FHead; }
    T* data() { return begin(); }
    const T* data() const { return begin(); }
    T& operator[](size_type AIndex) { return FItems[FHead + AIndex]; }
    const T& operator[](size_type AIndex) const { return FItems[FHead + AIndex]; }
    T& front() { return FItems[FHead]; }
    const T& front() const { return FItems[FHead]; }
    T& back() { return FItems.back(); }
    const T& back() const { return FItems.back(); }

    void reserve(size_type ACount) { FItems.reserve(FHead + ACount); }
    void push_back(const T& AValue) { FItems.push_back(AValue); }
    void pop_back() {
        FItems.pop_back();
        if (FItems.size() == FHead) clear();
    }
    void clear() {
        FItems.clear();
        FHead = 0;
    }

    iterator insert(const_iterator APosition, const T& AValue) {
        const auto index = static_cast<size_type>(APosition - begin());
        if (index == 0 && FHead > 0) {
            FItems[--FHead] = AValue;
            return begin();
        }
        FItems.insert(FItems.begin() + static_cast<difference_type>(FHead + index), AValue);
        return begin() + index;
    }

    // The items before APosition move up when they are fewer than those
    // after it; the front left free is given back once it outgrows the items.
    iterator erase(const_iterator APosition) {
        const auto index = static_cast<size_type>(APosition - begin());
        if (index < size() / 2) {
            auto first = FItems.begin() + static_cast<difference_type>(FHead);
            std::move_backward(first, first + static_cast<difference_type>(index),
                               first + static_cast<difference_type>(index) + 1);
            *first = T();
            ++FHead;
            if (FHead > 16 && FHead > size()) {
                FItems.erase(FItems.begin(), FItems.begin() + static_cast<difference_type>(FHead));
                FHead = 0;
            }
            return begin() + index;
        }
        FItems.erase(FItems.begin() + static_cast<difference_type>(FHead + index));
        if (FItems.size() == FHead) clear();
        return begin() + index;
    }

    // Every item equal to AValue; how many went.
    size_type erase_value(const T& AValue) {
        size_type n = 0;
        for (iterator it = std::find(begin(), end(), AValue); it != end(); it = std::find(it, end(), AValue)) {
            it = erase(it);
            ++n;
        }
        return n;
    }

    std::vector<T> ToVector() const { return std::vector<T>(begin(), end()); }
    explicit operator std::vector<T>() const { return ToVector(); }

    friend bool operator==(const TSlidingVector& A, const TSlidingVector& B) {
        return std::equal(A.begin(), A.end(), B.begin(), B.end());
    }
    friend bool operator==(const TSlidingVector& A, const std::vector<T>& B) {
        return std::equal(A.begin(), A.end(), B.begin(), B.end());
    }

private:
    std::vector<T> FItems;
    // The items before it are gone.
    size_type FHead = 0;
};

}  // namespace Fw

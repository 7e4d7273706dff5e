#pragma once
// Reference-counted interfaces: an intrusive atomic count in the object, a
// smart reference that holds one count, queries by dynamic_cast and identity
// comparison of the objects behind two references.

#include <atomic>
#include <utility>

namespace Fw {

// The base of every reference-counted interface.
class IInterface {
public:
    virtual int _AddRef() noexcept = 0;
    virtual int _Release() noexcept = 0;

protected:
    virtual ~IInterface() = default;
};

// An object that destroys itself when its last interface reference goes.
class TInterfacedObject : public virtual IInterface {
public:
    int _AddRef() noexcept override { return FRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }
    int _Release() noexcept override {
        const int left = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete this;
        return left;
    }
    int RefCount() const noexcept { return FRefCount.load(std::memory_order_relaxed); }

protected:
    ~TInterfacedObject() override = default;

private:
    std::atomic<int> FRefCount{0};
};

// A counted reference to an interface T; null by default.
template <typename T>
class TIntf {
public:
    TIntf() = default;
    TIntf(std::nullptr_t) {}
    explicit TIntf(T* p) : FPtr(p) {
        if (FPtr) FPtr->_AddRef();
    }
    TIntf(const TIntf& o) : TIntf(o.FPtr) {}
    TIntf(TIntf&& o) noexcept : FPtr(std::exchange(o.FPtr, nullptr)) {}
    template <typename U>
    TIntf(const TIntf<U>& o) : TIntf(static_cast<T*>(o.Get())) {}
    ~TIntf() { Reset(); }
    TIntf& operator=(TIntf o) noexcept {
        std::swap(FPtr, o.FPtr);
        return *this;
    }
    void Reset() {
        if (T* p = std::exchange(FPtr, nullptr)) p->_Release();
    }
    T* Get() const { return FPtr; }
    T* operator->() const { return FPtr; }
    T& operator*() const { return *FPtr; }
    explicit operator bool() const { return FPtr != nullptr; }
    // The same object behind both references.
    template <typename U>
    bool operator==(const TIntf<U>& o) const {
        return dynamic_cast<const void*>(FPtr) == dynamic_cast<const void*>(o.Get());
    }
    bool operator==(std::nullptr_t) const { return FPtr == nullptr; }

private:
    T* FPtr = nullptr;
};

// The interface U of the object behind a reference, or null.
template <typename U, typename T>
TIntf<U> Supports(const TIntf<T>& r) {
    return TIntf<U>(dynamic_cast<U*>(r.Get()));
}

}  // namespace Fw

#pragma once
// Events: method pointers of the object model. An event is a target object
// and the code of one of its methods; it is a plain value (copyable, held in a
// TValue, comparable) and can be re-bound to another object of the same class
// (deep duplication moves a copy's events onto the copy).
//
//   using TNotifyEvent = Fw::TEvent<Fw::TObject*>;
//   FOnChange = TNotifyEvent::Bind<&TForm2::FormCreate>(form);
//   FOnChange(this);                       // calls form->FormCreate(this); unbound: nothing
//   FOnChange == TNotifyEvent::Bind<&TForm2::FormCreate>(form);   // true
//
// A plain function of the shape void(TObject* target, Args...) binds too:
//   TNotifyEvent(target, [](Fw::TObject* self, Fw::TObject* sender) { ... });

#include "framework/core/RTTI.h"

namespace Fw {

template <typename... Args>
class TEvent {
public:
    using TCode = void (*)(TObject* ATarget, Args... AArgs);
    static constexpr bool IsEventType = true;

    constexpr TEvent() = default;
    constexpr TEvent(std::nullptr_t) {}
    TEvent(TObject* ATarget, TCode ACode) : FTarget(ATarget), FCode(ACode) {}

    // Binds the method M (a member function of C) to ATarget.
    template <auto M, typename C>
    static TEvent Bind(C* ATarget) {
        return TEvent(static_cast<TObject*>(ATarget), &Thunk<M, C>);
    }
    // The code Bind<M, C> stores (for method tables and comparisons).
    template <auto M, typename C>
    static TCode CodeOf() {
        return &Thunk<M, C>;
    }

    bool Assigned() const { return FCode != nullptr; }
    explicit operator bool() const { return Assigned(); }
    TObject* Target() const { return FTarget; }
    TCode Code() const { return FCode; }

    // The same method on another object (of the class the method belongs to).
    TEvent Rebound(TObject* ANewTarget) const { return TEvent(ANewTarget, FCode); }

    // Calls the method; an unbound event does nothing.
    void operator()(Args... AArgs) const {
        if (FCode != nullptr) FCode(FTarget, AArgs...);
    }

    friend bool operator==(const TEvent& A, const TEvent& B) {
        return A.FTarget == B.FTarget && A.FCode == B.FCode;
    }

private:
    template <auto M, typename C>
    static void Thunk(TObject* ATarget, Args... AArgs) {
        (static_cast<C*>(ATarget)->*M)(AArgs...);
    }

    TObject* FTarget = nullptr;
    TCode FCode = nullptr;
};

using TNotifyEvent = TEvent<TObject*>;

// An event whose method answers a value: the same layout and binding as
// TEvent; calling an unbound one answers R{}.
template <typename R, typename... Args>
class TFuncEvent {
public:
    using TCode = R (*)(TObject* ATarget, Args... AArgs);
    static constexpr bool IsEventType = true;

    constexpr TFuncEvent() = default;
    constexpr TFuncEvent(std::nullptr_t) {}
    TFuncEvent(TObject* ATarget, TCode ACode) : FTarget(ATarget), FCode(ACode) {}

    template <auto M, typename C>
    static TFuncEvent Bind(C* ATarget) {
        return TFuncEvent(static_cast<TObject*>(ATarget), &Thunk<M, C>);
    }
    template <auto M, typename C>
    static TCode CodeOf() {
        return &Thunk<M, C>;
    }

    bool Assigned() const { return FCode != nullptr; }
    explicit operator bool() const { return Assigned(); }
    TObject* Target() const { return FTarget; }
    TCode Code() const { return FCode; }
    TFuncEvent Rebound(TObject* ANewTarget) const { return TFuncEvent(ANewTarget, FCode); }

    R operator()(Args... AArgs) const {
        if (FCode != nullptr) return FCode(FTarget, AArgs...);
        return R{};
    }

    friend bool operator==(const TFuncEvent& A, const TFuncEvent& B) {
        return A.FTarget == B.FTarget && A.FCode == B.FCode;
    }

private:
    template <auto M, typename C>
    static R Thunk(TObject* ATarget, Args... AArgs) {
        return (static_cast<C*>(ATarget)->*M)(AArgs...);
    }

    TObject* FTarget = nullptr;
    TCode FCode = nullptr;
};

}  // namespace Fw

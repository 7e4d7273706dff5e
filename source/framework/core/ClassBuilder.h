#pragma once
// TClassBuilder: declares a class's run-time type information at module
// start-up (see the example at the top of RTTI.h).
//
//   TClassBuilder<T>(unit)                   registers T under its name and "unit.T",
//                                            with its factory (components: T(owner),
//                                            collection items: T(collection))
//   .Property(name, getter, setter)          getter/setter: member functions, lambdas
//                                            taking T*, or one data member for both
//   .Property(name, &T::FField)              read and write the field directly
//   .Property(name, getter)                  read-only
//     .Default(v) .Stored(false|predicate) .Public()   apply to the property just added
//     .InstanceDefault(getter)               the default read from the instance (a
//                                            member function or a lambda taking T*)
//   .Event(name, &T::FOnSomething)           an event property over its field
//   .Field(name, &T::FMember [, flags])      a field deep duplication copies
//   .Method<&T::Fn>(name)                    a method called by name (Invoke); one
//                                            returning nothing is also an event handler
//                                            stored forms bind events to

#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "framework/core/Classes.h"
#include "framework/core/ComponentRef.h"
#include "framework/rtl/Prefetch.h"

namespace Fw {

namespace Detail {
template <typename T>
struct IsUniqueObjectPtr : std::false_type {};
template <typename T, typename D>
struct IsUniqueObjectPtr<std::unique_ptr<T, D>> : std::bool_constant<std::is_base_of_v<TObject, T>> {
    using Element = T;
};

template <typename T>
struct IsComponentRef : std::false_type {};
template <typename T, TRefName AName, auto AWent>
struct IsComponentRef<TComponentRef<T, AName, AWent>> : std::true_type {
    using Element = T;
};

template <typename T>
struct IsInPlaceObject : std::false_type {};
template <typename T>
struct IsInPlaceObject<TObjectInPlace<T>> : std::bool_constant<std::is_base_of_v<TObject, T>> {
    using Element = T;
};

template <typename M>
struct MethodTraits;
template <typename C, typename R, typename... Args>
struct MethodTraits<R (C::*)(Args...)> {
    using Class = C;
    using Result = R;
    // Methods that answer a value bind to events that answer one.
    using Event = std::conditional_t<std::is_void_v<R>, TEvent<Args...>, TFuncEvent<R, Args...>>;
    static constexpr std::size_t Arity = sizeof...(Args);
};
template <typename C, typename R, typename... Args>
struct MethodTraits<R (C::*)(Args...) const> : MethodTraits<R (C::*)(Args...)> {};

// The declared type of a parameter or property of C++ type P.
template <typename P>
TParamInfo ParamInfoOf() {
    using U = std::remove_cvref_t<P>;
    constexpr TTypeKind kind = TypeKindOf<U>();
    TParamInfo r;
    r.Kind = kind;
    if constexpr (IntegerAliasType<U>) {
        r.Type = TypeInfoOf<U>();
    } else if constexpr (kind == TTypeKind::Class && !std::is_same_v<U, std::nullptr_t>) {
        r.ClassType = std::remove_cv_t<std::remove_pointer_t<U>>::ClassInfo();
    } else if constexpr (kind == TTypeKind::Set) {
        r.Type = TypeInfoOf<typename U::TElement>();
    } else if constexpr (kind == TTypeKind::Enumeration || kind == TTypeKind::Record ||
                         kind == TTypeKind::Method || kind == TTypeKind::DynArray) {
        r.Type = TypeInfoOf<U>();
    }
    return r;
}

// A parameter Invoke can fill from a value: a known kind, taken by value or
// by const reference.
template <typename A>
constexpr bool InvokableParam =
    TypeKindOf<std::remove_cvref_t<A>>() != TTypeKind::Unknown &&
    (!std::is_lvalue_reference_v<A> || std::is_const_v<std::remove_reference_t<A>>) &&
    !std::is_same_v<std::remove_cvref_t<A>, char*>;

// The argument of parameter type A from an already converted value.
template <typename A>
decltype(auto) ArgumentOf(const TValue& AValue) {
    using U = std::remove_cvref_t<A>;
    if constexpr (TypeKindOf<U>() == TTypeKind::String) {
        if constexpr (std::is_same_v<U, const char*>) return AValue.AsString().c_str();
        else return (AValue.AsString());
    } else {
        return AValue.AsType<U>();
    }
}

template <auto M, typename C, typename R, typename... Args, std::size_t... I>
TValue CallMethod(C* ATarget, const std::vector<TValue>& AArgs, const TMethodInfo& AMethod,
                  std::index_sequence<I...>) {
    const TValue converted[sizeof...(Args) + 1] = {ConvertValue(AArgs[I], AMethod.Params[I])..., TValue()};
    (void)converted;
    if constexpr (std::is_void_v<R>) {
        (ATarget->*M)(ArgumentOf<Args>(converted[I])...);
        return TValue();
    } else if constexpr (TypeKindOf<std::remove_cvref_t<R>>() != TTypeKind::Unknown) {
        return TValue::From((ATarget->*M)(ArgumentOf<Args>(converted[I])...));
    } else {
        (void)(ATarget->*M)(ArgumentOf<Args>(converted[I])...);
        return TValue();
    }
}

template <auto M, typename C, typename R, typename... Args>
void DescribeMethod(TMethodInfo& AInfo, R (C::*)(Args...)) {
    AInfo.Params = {ParamInfoOf<Args>()...};
    if constexpr ((InvokableParam<Args> && ...)) {
        AInfo.Invoker = [](const TMethodInfo& AMethod, TObject* ATarget, const std::vector<TValue>& AArgs) -> TValue {
            return CallMethod<M, C, R, Args...>(As<C>(ATarget), AArgs, AMethod, std::index_sequence_for<Args...>{});
        };
    }
}
template <auto M, typename C, typename R, typename... Args>
void DescribeMethod(TMethodInfo& AInfo, R (C::*)(Args...) const) {
    AInfo.Params = {ParamInfoOf<Args>()...};
    if constexpr ((InvokableParam<Args> && ...)) {
        AInfo.Invoker = [](const TMethodInfo& AMethod, TObject* ATarget, const std::vector<TValue>& AArgs) -> TValue {
            return CallMethod<M, const C, R, Args...>(As<C>(ATarget), AArgs, AMethod,
                                                      std::index_sequence_for<Args...>{});
        };
    }
}
}  // namespace Detail

template <typename T>
class TClassBuilder {
public:
    explicit TClassBuilder(std::string_view AUnit) : FInfo(T::ClassInfo()) {
        FInfo->ClearRegistration();
        FInfo->SetUnitName(AUnit);
        FInfo->SetHasAssign(std::is_base_of_v<TPersistent, T>);
        FInfo->SetFactory(FactoryOf());
        RegisterClassInfo(FInfo);
    }

    // Read-write (setter given), read-only (setter omitted) or field-backed
    // (a data member pointer as the getter and no setter: read and written).
    template <typename G, typename S = std::nullptr_t>
    TClassBuilder& Property(std::string_view AName, G AGetter, S ASetter = nullptr) {
        using R = std::remove_cvref_t<std::invoke_result_t<G, T*>>;
        constexpr TTypeKind kind = TypeKindOf<R>();
        static_assert(kind != TTypeKind::Unknown, "property type cannot be held by TValue");
        TPropInfo p;
        p.Name = std::string(AName);
        p.Kind = kind;
        p.IsSingle = std::is_same_v<R, float>;
        if constexpr (Detail::IntegerAliasType<R>) {
            p.Type = TypeInfoOf<R>();
        } else if constexpr (kind == TTypeKind::Class) {
            p.PropClass = std::remove_pointer_t<R>::ClassInfo();
        } else if constexpr (kind == TTypeKind::Set) {
            p.Type = TypeInfoOf<typename R::TElement>();
        } else if constexpr (kind == TTypeKind::Enumeration || kind == TTypeKind::Record ||
                             kind == TTypeKind::Method || kind == TTypeKind::DynArray) {
            p.Type = TypeInfoOf<R>();
        }
        // Records, arrays and events set in code are not streamed by default.
        if constexpr (kind == TTypeKind::Record || kind == TTypeKind::DynArray) p.Published = false;
        p.Getter = [AGetter](TObject* AObj) -> TValue {
            return TValue::From(static_cast<R>(std::invoke(AGetter, static_cast<T*>(AObj))));
        };
        if constexpr (!std::is_same_v<S, std::nullptr_t>) {
            if constexpr (std::is_member_object_pointer_v<S>) {
                p.Setter = [ASetter](TObject* AObj, const TValue& AValue) {
                    static_cast<T*>(AObj)->*ASetter = AValue.AsType<R>();
                };
            } else {
                p.Setter = [ASetter](TObject* AObj, const TValue& AValue) {
                    std::invoke(ASetter, static_cast<T*>(AObj), AValue.AsType<R>());
                };
            }
        } else if constexpr (std::is_member_object_pointer_v<G>) {
            p.Setter = [AGetter](TObject* AObj, const TValue& AValue) {
                static_cast<T*>(AObj)->*AGetter = AValue.AsType<R>();
            };
        }
        FLast = &FInfo->AddProperty(std::move(p));
        return *this;
    }

    // Read-only even when the getter is a data member.
    template <typename G>
    TClassBuilder& ReadOnly(std::string_view AName, G AGetter) {
        Property(AName, AGetter);
        FLast->Setter = nullptr;
        return *this;
    }

    template <typename F>
    TClassBuilder& Event(std::string_view AName, F AField) {
        return Property(AName, AField);
    }

    template <typename V>
    TClassBuilder& Default(const V& AValue) {
        CheckLast();
        FLast->HasDefault = true;
        FLast->Default = TValue::From(AValue);
        return *this;
    }

    // The default is the instance's own: a value equal to what AGetter
    // answers for the instance is not stored (a float 0 that differs from
    // it is).
    template <typename G>
    TClassBuilder& InstanceDefault(G AGetter) {
        CheckLast();
        FLast->DefaultFn = [AGetter](TObject* AObj) -> TValue {
            using R = std::remove_cvref_t<std::invoke_result_t<G, T*>>;
            return TValue::From(static_cast<R>(std::invoke(AGetter, static_cast<T*>(AObj))));
        };
        return *this;
    }

    TClassBuilder& Stored(bool AValue) {
        CheckLast();
        FLast->StoredConst = AValue;
        FLast->StoredFn = nullptr;
        return *this;
    }
    template <typename P>
        requires(!std::is_same_v<P, bool>)
    TClassBuilder& Stored(P APredicate) {
        CheckLast();
        FLast->StoredFn = [APredicate](TObject* AObj) -> bool {
            return std::invoke(APredicate, static_cast<T*>(AObj));
        };
        return *this;
    }

    // Reflective only: reachable by paths and animations, not streamed.
    TClassBuilder& Public() {
        CheckLast();
        FLast->Published = false;
        return *this;
    }
    // Listed among the published properties although its kind (record,
    // array) is not: forms still carry such a value only through the
    // component's DefineProperties (under the same name if it likes).
    TClassBuilder& Streamed() {
        CheckLast();
        FLast->Published = true;
        return *this;
    }

    template <typename M>
    TClassBuilder& Field(std::string_view AName, M T::*AMember, TFieldFlag AFlags = TFieldFlag::None) {
        TFieldInfo f;
        f.Name = std::string(AName);
        f.Flags = AFlags;
        f.Type = TypeInfoOf<M>();
        f.GenericContainer = f.Type->Name.find('<') != std::string_view::npos;
        if constexpr (Detail::IsComponentRef<M>::value) {
            // A reference: read as its component, written through it (so
            // that it links).
            using P = typename Detail::IsComponentRef<M>::Element;
            f.Kind = TFieldKind::Object;
            f.FieldClass = P::ClassInfo();
            f.GenericContainer = false;
            f.GetObject = [AMember](TObject* AObj) -> TObject* { return (static_cast<T*>(AObj)->*AMember).Get(); };
            f.SetObject = [AMember](TObject* AObj, TObject* AValue) {
                P* v = nullptr;
                if (AValue != nullptr) {
                    v = dynamic_cast<P*>(AValue);
                    if (v == nullptr) throw EInvalidCast();
                }
                (static_cast<T*>(AObj)->*AMember).Set(v);
            };
        } else if constexpr (Detail::ObjectPointer<M>) {
            f.Kind = TFieldKind::Object;
            f.FieldClass = std::remove_cv_t<std::remove_pointer_t<M>>::ClassInfo();
            f.GenericContainer = f.FieldClass->ClassName().find('<') != std::string_view::npos;
            f.GetObject = [AMember](TObject* AObj) -> TObject* { return static_cast<T*>(AObj)->*AMember; };
            f.SetObject = [AMember](TObject* AObj, TObject* AValue) {
                using P = std::remove_pointer_t<M>;
                P* v = nullptr;
                if (AValue != nullptr) {
                    v = dynamic_cast<P*>(AValue);
                    if (v == nullptr) throw EInvalidCast();
                }
                static_cast<T*>(AObj)->*AMember = v;
            };
        } else if constexpr (Detail::IsUniqueObjectPtr<M>::value) {
            f.Kind = TFieldKind::Object;
            f.Flags = f.Flags | TFieldFlag::Owned;
            f.FieldClass = Detail::IsUniqueObjectPtr<M>::Element::ClassInfo();
            f.GenericContainer = f.FieldClass->ClassName().find('<') != std::string_view::npos;
            f.GetObject = [AMember](TObject* AObj) -> TObject* { return (static_cast<T*>(AObj)->*AMember).get(); };
        } else if constexpr (Detail::IsInPlaceObject<M>::value) {
            f.Kind = TFieldKind::Object;
            f.Flags = f.Flags | TFieldFlag::Owned;
            f.FieldClass = Detail::IsInPlaceObject<M>::Element::ClassInfo();
            f.GenericContainer = f.FieldClass->ClassName().find('<') != std::string_view::npos;
            f.GetObject = [AMember](TObject* AObj) -> TObject* { return (static_cast<T*>(AObj)->*AMember).get(); };
        } else if constexpr (Detail::IsVector<M>::value) {
            f.Kind = TFieldKind::DynArray;
        } else if constexpr (Detail::MethodType<M>) {
            f.Kind = TFieldKind::Event;
            f.CopyValue = [AMember](TObject* ADst, TObject* ASrc) {
                static_cast<T*>(ADst)->*AMember = static_cast<T*>(ASrc)->*AMember;
            };
            f.GetEventTarget = [AMember](TObject* AObj) -> TObject* { return (static_cast<T*>(AObj)->*AMember).Target(); };
            f.SetEventTarget = [AMember](TObject* AObj, TObject* ATarget) {
                auto& e = static_cast<T*>(AObj)->*AMember;
                e = e.Rebound(ATarget);
            };
        } else if constexpr (std::is_copy_assignable_v<M>) {
            f.Kind = TFieldKind::Value;
            f.CopyValue = [AMember](TObject* ADst, TObject* ASrc) {
                static_cast<T*>(ADst)->*AMember = static_cast<T*>(ASrc)->*AMember;
            };
        } else {
            f.Kind = TFieldKind::NoTypeInfo;
        }
        FInfo->AddField(std::move(f));
        return *this;
    }

    // A method of any parameter list: callable by name through Invoke; a
    // method returning nothing is also an event handler stored forms bind.
    template <auto M>
    TClassBuilder& Method(std::string_view AName) {
        using Traits = Detail::MethodTraits<decltype(M)>;
        using C = typename Traits::Class;
        using E = typename Traits::Event;
        static_assert(std::is_base_of_v<TObject, C>, "methods belong to framework classes");
        TMethodInfo m;
        m.Name = std::string(AName);
        if constexpr (std::is_void_v<typename Traits::Result>) {
            m.EventType = TypeInfoOf<E>();
            m.Code = reinterpret_cast<void (*)()>(E::template CodeOf<M, C>());
            m.MakeEvent = [](TObject* ATarget) -> TValue {
                return TValue::From(E::template Bind<M>(As<C>(ATarget)));
            };
        }
        Detail::DescribeMethod<M>(m, M);
        FInfo->AddMethod(std::move(m));
        return *this;
    }

    TClassInfo* Info() const { return FInfo; }

private:
    void CheckLast() const {
        if (FLast == nullptr) throw EPropertyError("no property declared yet");
    }

    static TClassInfo::TFactory FactoryOf() {
        if constexpr (std::is_abstract_v<T>) {
            return nullptr;
        } else if constexpr (std::is_base_of_v<TComponent, T> && std::is_constructible_v<T, TComponent*> &&
                             alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__ &&
                             !requires { T::operator new(std::size_t{}); }) {
            // Create<T>, the new object's memory asked for whole before the
            // constructors write it: a block the heap hands back has mostly
            // left the processor's cache, and is then fetched at once instead
            // of line by line (a hint that changes nothing).
            return [](TObject* AOwner) -> TObject* {
                TComponent* owner = As<TComponent>(AOwner);
                void* memory = ::operator new(sizeof(T));
                FetchLinesToWrite(memory, sizeof(T));
                T* obj;
                try {
                    obj = ::new (memory) T(owner);
                } catch (...) {
                    ::operator delete(memory);
                    throw;
                }
                return Constructed(obj);
            };
        } else if constexpr (std::is_base_of_v<TComponent, T> && std::is_constructible_v<T, TComponent*>) {
            return [](TObject* AOwner) -> TObject* { return Create<T>(As<TComponent>(AOwner)); };
        } else if constexpr (std::is_base_of_v<TCollectionItem, T> && std::is_constructible_v<T, TCollection*>) {
            return [](TObject* AOwner) -> TObject* { return Create<T>(As<TCollection>(AOwner)); };
        } else if constexpr (std::is_default_constructible_v<T>) {
            return [](TObject*) -> TObject* { return Create<T>(); };
        } else {
            return nullptr;
        }
    }

    TClassInfo* FInfo;
    TPropInfo* FLast = nullptr;
};

}  // namespace Fw

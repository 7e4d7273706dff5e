#pragma once
// TValue: the run-time library's tagged value, the currency of published
// properties, property paths and form streaming.
//
// A TValue holds one of: nothing, a 32-bit integer, a 64-bit integer, a
// float (kept as double), a Boolean, a string, an enumeration value (ordinal
// plus the enumeration's type), a set (bit mask plus its element type), an
// object pointer, an event (method pointer), a record or a dynamic array. Any
// trivially copyable type that is none of the above is a record: it is kept
// as bytes together with its type identity, so the value layer needs to know
// nothing of the records it carries.
//
//   TValue v = TValue::From(TPoint3D{1, 2, 3});
//   v.IsType<TPoint3D>();          // true
//   v.AsType<TPoint3D>().Y;        // 2
//   v.AsType<TVector3D>();         // raises EInvalidCast
//
// Type identity: TypeInfoOf<T>() answers one TTypeInfo per C++ type with its
// readable name ("Fw::TPoint3D"); it needs no registration.
//
// A distinct integer type (a class that wraps one integer and names it as
// `using TIntegerType = ...`, such as the colour type TAlphaColor) is held
// as a number of that integer's kind that also carries the type's identity:
// it reads as any number does, IsType tells it from a plain number, and
// AsType of it accepts any number in its range.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/SlidingVector.h"

namespace Fw {

class TObject;

// ---------------------------------------------------------------------------
// Type identity.

struct TTypeInfo {
    std::string_view Name;       // full C++ name, "Fw::TPoint3D"
    std::size_t Size;
    std::size_t Align;
    // The name without namespaces: "TPoint3D".
    std::string_view ShortName() const;
};

namespace Detail {
template <typename T>
constexpr std::string_view RawTypeName() {
    std::string_view p = __PRETTY_FUNCTION__;
    const std::string_view key = "T = ";
    std::size_t b = p.find(key);
    if (b == std::string_view::npos) return p;
    b += key.size();
    // The type ends at the first ';' or ']' outside template brackets.
    int depth = 0;
    std::size_t e = b;
    for (; e < p.size(); ++e) {
        char c = p[e];
        if (c == '<' || c == '(' || c == '[') ++depth;
        else if ((c == '>' || c == ')') && depth > 0) --depth;
        else if ((c == ';' || c == ']') && depth == 0) break;
        else if (c == ']') --depth;
    }
    return p.substr(b, e - b);
}

template <typename T>
struct TTypeInfoHolder {
    static inline const TTypeInfo Info{RawTypeName<T>(), sizeof(T), alignof(T)};
};
}  // namespace Detail

// The identity of T (cv-qualifiers and references removed).
template <typename T>
const TTypeInfo* TypeInfoOf() noexcept {
    return &Detail::TTypeInfoHolder<std::remove_cvref_t<T>>::Info;
}

// ---------------------------------------------------------------------------
// Sets: a bit set over an enumeration with at most 64 values.

template <typename E>
    requires std::is_enum_v<E>
class TSet {
public:
    using TElement = E;
    static constexpr bool IsSetType = true;

    constexpr TSet() = default;
    constexpr TSet(std::initializer_list<E> values) {
        for (E v : values) Include(v);
    }
    static constexpr TSet FromBits(std::uint64_t bits) {
        TSet s;
        s.FBits = bits;
        return s;
    }
    constexpr std::uint64_t Bits() const { return FBits; }

    constexpr bool Contains(E v) const { return (FBits & Bit(v)) != 0; }
    constexpr TSet& Include(E v) { FBits |= Bit(v); return *this; }
    constexpr TSet& Exclude(E v) { FBits &= ~Bit(v); return *this; }
    constexpr bool Empty() const { return FBits == 0; }
    constexpr int Count() const { return std::popcount(FBits); }

    friend constexpr TSet operator+(TSet a, TSet b) { return FromBits(a.FBits | b.FBits); }
    friend constexpr TSet operator-(TSet a, TSet b) { return FromBits(a.FBits & ~b.FBits); }
    friend constexpr TSet operator*(TSet a, TSet b) { return FromBits(a.FBits & b.FBits); }
    friend constexpr TSet operator+(TSet a, E v) { return a.Include(v); }
    friend constexpr TSet operator-(TSet a, E v) { return a.Exclude(v); }
    friend constexpr bool operator==(TSet, TSet) = default;
    // a <= b: every element of a is in b.
    friend constexpr bool operator<=(TSet a, TSet b) { return (a.FBits & ~b.FBits) == 0; }

private:
    static constexpr std::uint64_t Bit(E v) {
        auto o = static_cast<std::uint64_t>(static_cast<std::underlying_type_t<E>>(v));
        return o < 64 ? (std::uint64_t{1} << o) : 0;
    }
    std::uint64_t FBits = 0;
};

// ---------------------------------------------------------------------------
// Kinds of values (also the kinds of published properties).

enum class TTypeKind {
    Unknown,      // the empty value
    Integer,      // 32-bit signed
    Int64,        // 64-bit signed (and unsigned 32/64-bit values)
    Float,        // float and double, kept as double
    Boolean,
    Enumeration,  // ordinal + type
    Set,          // bits + element type
    String,       // UTF-8 std::string
    Class,        // object pointer (TObject or derived), may be null
    Method,       // an event: target object + method
    Record,       // trivially copyable value, by type
    DynArray      // std::vector<...>, by type
};

const char* TypeKindName(TTypeKind kind);

namespace Detail {
template <typename T>
struct IsVector : std::false_type {};
template <typename T, typename A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <typename T>
struct IsVector<TSlidingVector<T>> : std::true_type {};

template <typename T>
concept SetType = requires { T::IsSetType; typename T::TElement; };
template <typename T>
concept MethodType = requires { T::IsEventType; };
template <typename T>
concept IntegerAliasType = std::is_class_v<T> && requires { typename T::TIntegerType; } &&
                           std::is_integral_v<typename T::TIntegerType>;
template <typename T>
concept ObjectPointer = std::is_pointer_v<T> && std::is_class_v<std::remove_pointer_t<T>> &&
    std::is_base_of_v<TObject, std::remove_cv_t<std::remove_pointer_t<T>>>;
}  // namespace Detail

// The kind a C++ type is stored as.
template <typename T>
constexpr TTypeKind TypeKindOf() {
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<U, bool>) return TTypeKind::Boolean;
    else if constexpr (std::is_enum_v<U>) return TTypeKind::Enumeration;
    else if constexpr (std::is_integral_v<U>) {
        if constexpr (std::is_signed_v<U> && sizeof(U) <= 4) return TTypeKind::Integer;
        else if constexpr (std::is_unsigned_v<U> && sizeof(U) <= 2) return TTypeKind::Integer;
        else return TTypeKind::Int64;
    } else if constexpr (std::is_floating_point_v<U>) return TTypeKind::Float;
    else if constexpr (std::is_same_v<U, std::string> || std::is_same_v<U, std::string_view> ||
                       std::is_same_v<U, const char*> || std::is_same_v<U, char*>)
        return TTypeKind::String;
    else if constexpr (std::is_same_v<U, std::nullptr_t>) return TTypeKind::Class;
    else if constexpr (Detail::ObjectPointer<U>) return TTypeKind::Class;
    else if constexpr (Detail::IntegerAliasType<U>) return TypeKindOf<typename U::TIntegerType>();
    else if constexpr (Detail::SetType<U>) return TTypeKind::Set;
    else if constexpr (Detail::MethodType<U>) return TTypeKind::Method;
    else if constexpr (Detail::IsVector<U>::value) return TTypeKind::DynArray;
    else if constexpr (std::is_trivially_copyable_v<U> && std::is_class_v<U>) return TTypeKind::Record;
    else return TTypeKind::Unknown;
}

// ---------------------------------------------------------------------------

class TValue {
public:
    TValue() noexcept = default;
    TValue(const TValue& o) = default;
    TValue(TValue&& o) noexcept = default;
    TValue& operator=(const TValue& o) = default;
    TValue& operator=(TValue&& o) noexcept = default;

    static TValue Empty() { return TValue(); }
    static TValue FromInteger(std::int32_t v);
    static TValue FromInt64(std::int64_t v);
    static TValue FromFloat(double v);
    static TValue FromBoolean(bool v);
    static TValue FromString(std::string v);
    static TValue FromObject(TObject* v);
    static TValue FromOrdinal(const TTypeInfo* enumType, std::int64_t ordinal);
    static TValue FromSetBits(const TTypeInfo* elementType, std::uint64_t bits);
    // A record, event or other trivially copyable value given as bytes.
    static TValue FromRaw(TTypeKind kind, const TTypeInfo* type, const void* data);

    // Any supported C++ value; the kind follows TypeKindOf<T>().
    template <typename T>
    static TValue From(const T& v);
    static TValue From(const char* v) { return FromString(v ? std::string(v) : std::string()); }

    TTypeKind Kind() const { return FKind; }
    bool IsEmpty() const { return FKind == TTypeKind::Unknown; }
    // The type of an enumeration, set element, record, event or array, or
    // the distinct integer type of a number; null for the other values.
    const TTypeInfo* TypeInfo() const { return FType; }
    // The value holds exactly a T (for numbers: the same kind).
    template <typename T>
    bool IsType() const;

    // Checked reads; a value of another kind raises EInvalidCast. Numbers
    // widen (Integer -> Int64 -> Float); Int64 narrows to Integer only when
    // it fits.
    std::int32_t AsInteger() const;
    std::int64_t AsInt64() const;
    double AsExtended() const;
    bool AsBoolean() const;
    const std::string& AsString() const;
    // Integer, Int64, Boolean and enumeration values.
    std::int64_t AsOrdinal() const;
    std::uint64_t AsSetBits() const;
    // Null for the empty value.
    TObject* AsObject() const;
    // Bytes of a record or event value.
    const void* RawData() const;

    template <typename T>
    T AsType() const;
    template <typename T>
    bool TryAsType(T& out) const;

    // Readable text of any value (for messages and logs).
    std::string ToString() const;

    // Same kind, same type and same contents (records compare byte-wise).
    friend bool operator==(const TValue& a, const TValue& b);

private:
    [[noreturn]] void InvalidCast(const char* wanted) const;
    void SetBytes(const void* data, std::size_t size);
    const void* Bytes() const;

    static constexpr std::size_t InlineSize = 64;

    TTypeKind FKind = TTypeKind::Unknown;
    const TTypeInfo* FType = nullptr;
    union {
        std::int64_t FInt;
        double FFloat;
        bool FBool;
        TObject* FObject;
        std::uint64_t FBits;
        alignas(16) unsigned char FInline[InlineSize] = {};
    };
    std::string FString;
    std::shared_ptr<const void> FBox;  // large records (bytes) and dynamic arrays
};

// ---------------------------------------------------------------------------
// Template members.

template <typename T>
TValue TValue::From(const T& v) {
    using U = std::remove_cvref_t<T>;
    constexpr TTypeKind kind = TypeKindOf<U>();
    static_assert(kind != TTypeKind::Unknown, "type cannot be held by TValue");
    if constexpr (Detail::IntegerAliasType<U>) {
        TValue r = From(static_cast<typename U::TIntegerType>(v));
        r.FType = TypeInfoOf<U>();
        return r;
    } else if constexpr (kind == TTypeKind::Boolean) return FromBoolean(v);
    else if constexpr (kind == TTypeKind::Enumeration)
        return FromOrdinal(TypeInfoOf<U>(), static_cast<std::int64_t>(static_cast<std::underlying_type_t<U>>(v)));
    else if constexpr (kind == TTypeKind::Integer) return FromInteger(static_cast<std::int32_t>(v));
    else if constexpr (kind == TTypeKind::Int64) return FromInt64(static_cast<std::int64_t>(v));
    else if constexpr (kind == TTypeKind::Float) return FromFloat(static_cast<double>(v));
    else if constexpr (kind == TTypeKind::String) {
        if constexpr (std::is_pointer_v<U>) return FromString(v ? std::string(v) : std::string());
        else return FromString(std::string(v));
    } else if constexpr (std::is_same_v<U, std::nullptr_t>) return FromObject(nullptr);
    else if constexpr (kind == TTypeKind::Class)
        return FromObject(const_cast<TObject*>(static_cast<const TObject*>(v)));
    else if constexpr (kind == TTypeKind::Set)
        return FromSetBits(TypeInfoOf<typename U::TElement>(), v.Bits());
    else if constexpr (kind == TTypeKind::DynArray) {
        TValue r;
        r.FKind = TTypeKind::DynArray;
        r.FType = TypeInfoOf<U>();
        r.FBox = std::make_shared<const U>(v);
        return r;
    } else {
        static_assert(std::is_trivially_copyable_v<U>);
        return FromRaw(kind, TypeInfoOf<U>(), &v);
    }
}

template <typename T>
bool TValue::IsType() const {
    using U = std::remove_cvref_t<T>;
    constexpr TTypeKind kind = TypeKindOf<U>();
    if (kind != FKind) return false;
    if constexpr (Detail::IntegerAliasType<U>) return FType == TypeInfoOf<U>();
    else if constexpr (kind == TTypeKind::Enumeration || kind == TTypeKind::Record ||
                  kind == TTypeKind::Method || kind == TTypeKind::DynArray)
        return FType == TypeInfoOf<U>();
    else if constexpr (kind == TTypeKind::Set)
        return FType == TypeInfoOf<typename U::TElement>();
    else if constexpr (kind == TTypeKind::Class) {
        if constexpr (std::is_same_v<U, std::nullptr_t>) return FObject == nullptr;
        else return FObject == nullptr || dynamic_cast<U>(FObject) != nullptr;
    } else return true;
}

template <typename T>
bool TValue::TryAsType(T& out) const {
    try {
        out = AsType<T>();
        return true;
    } catch (const EInvalidCast&) {
        return false;
    }
}

template <typename T>
T TValue::AsType() const {
    using U = std::remove_cvref_t<T>;
    constexpr TTypeKind kind = TypeKindOf<U>();
    static_assert(kind != TTypeKind::Unknown, "type cannot be held by TValue");
    if constexpr (Detail::IntegerAliasType<U>) return U(AsType<typename U::TIntegerType>());
    else if constexpr (kind == TTypeKind::Boolean) return AsBoolean();
    else if constexpr (kind == TTypeKind::Enumeration) {
        if (FKind != TTypeKind::Enumeration || FType != TypeInfoOf<U>()) InvalidCast(TypeInfoOf<U>()->Name.data());
        return static_cast<U>(static_cast<std::underlying_type_t<U>>(FInt));
    } else if constexpr (kind == TTypeKind::Integer) {
        std::int64_t v = FKind == TTypeKind::Integer ? FInt : AsInt64();
        if (v < static_cast<std::int64_t>(std::numeric_limits<U>::min()) ||
            v > static_cast<std::int64_t>(std::numeric_limits<U>::max()))
            InvalidCast("integer in range");
        return static_cast<U>(v);
    } else if constexpr (kind == TTypeKind::Int64) {
        std::int64_t v = AsInt64();
        if constexpr (std::is_unsigned_v<U> && sizeof(U) < 8) {
            if (v < 0 || static_cast<std::uint64_t>(v) > std::numeric_limits<U>::max()) InvalidCast("integer in range");
        }
        return static_cast<U>(v);
    } else if constexpr (kind == TTypeKind::Float) return static_cast<U>(AsExtended());
    else if constexpr (kind == TTypeKind::String) {
        static_assert(std::is_same_v<U, std::string>, "read strings as std::string");
        return AsString();
    } else if constexpr (kind == TTypeKind::Class) {
        TObject* o = AsObject();
        if (o == nullptr) return nullptr;
        if constexpr (std::is_same_v<std::remove_cv_t<std::remove_pointer_t<U>>, TObject>) {
            return o;
        } else {
            auto* r = dynamic_cast<U>(o);
            if (r == nullptr) InvalidCast("object of the requested class");
            return r;
        }
    } else if constexpr (kind == TTypeKind::Set) {
        if (FKind != TTypeKind::Set || FType != TypeInfoOf<typename U::TElement>()) InvalidCast("set");
        return U::FromBits(FBits);
    } else if constexpr (kind == TTypeKind::DynArray) {
        if (FKind != TTypeKind::DynArray || FType != TypeInfoOf<U>()) InvalidCast(TypeInfoOf<U>()->Name.data());
        return *static_cast<const U*>(FBox.get());
    } else {
        if (FKind != kind || FType != TypeInfoOf<U>()) InvalidCast(TypeInfoOf<U>()->Name.data());
        U r;
        std::memcpy(static_cast<void*>(&r), Bytes(), sizeof(U));
        return r;
    }
}

}  // namespace Fw

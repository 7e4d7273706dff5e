#pragma once
// The run-time library's JSON document model.
//
// Objects keep their members in insertion order; adding a member appends it
// without looking for an existing one, so a name may occur more than once and
// a lookup by name answers the first. Numbers keep the text they were read or
// made with and convert on demand. A number is a kind of string value, true
// and false are kinds of boolean value; the checked casts (As<T>) raise
// EInvalidCast for any other class.
//
// Containers own their values. Pointers handed out by lookups stay valid until
// the value is removed or its container destroyed; pointers to pairs stay
// valid only until the next member is added to that object.
//
// Values carry no virtual table: a value's kind says what it is, and delete
// on any value frees it as its kind requires. Arrays read from text whose
// elements are all null, true, false or short strings and numbers keep them
// packed back to back in one block of their own (a few bytes beside each
// text); they are handed out in place, as any other element.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "framework/rtl/Exceptions.h"

namespace Fw {

// Deepest nesting of arrays and objects the readers accept.
inline constexpr int JSONMaxDepth = 4096;

enum class TJSONKind : std::uint8_t { Null, Bool, True, False, Number, String, Array, Object };

class TJSONObject;
class TJSONArray;
class TJSONArrayIterator;
class TStream;

class TJSONValue {
public:
    TJSONValue(const TJSONValue&) = delete;
    TJSONValue& operator=(const TJSONValue&) = delete;
    ~TJSONValue() = default;

    TJSONKind Kind() const noexcept { return static_cast<TJSONKind>(FFlags & KindBits); }
    // "TJSONObject", "TJSONNumber", ...
    const char* ClassName() const noexcept;

    // The value's text: a string's value, a number's text, "true", "false",
    // "null"; empty for objects and arrays.
    std::string Value() const;
    bool IsNull() const noexcept { return Kind() == TJSONKind::Null; }

    // Class tests and checked casts (EInvalidCast on a class mismatch).
    template <class T>
    bool Is() const noexcept {
        return T::IsKind(Kind());
    }
    template <class T>
    T* TryAs() noexcept {
        return Is<T>() ? static_cast<T*>(this) : nullptr;
    }
    template <class T>
    const T* TryAs() const noexcept {
        return Is<T>() ? static_cast<const T*>(this) : nullptr;
    }
    template <class T>
    T& As() {
        if (!Is<T>()) throw EInvalidCast();
        return static_cast<T&>(*this);
    }
    template <class T>
    const T& As() const {
        if (!Is<T>()) throw EInvalidCast();
        return static_cast<const T&>(*this);
    }

    // A deep copy.
    std::unique_ptr<TJSONValue> Clone() const;

    // Compact text (no white space between tokens). ToJSON writes every
    // character outside printable ASCII as a \uXXXX escape, so the text is
    // plain ASCII; ToString keeps non-ASCII characters as UTF-8.
    std::string ToJSON() const;
    std::string ToString() const;
    void WriteCompact(std::string& out, bool encodeAbove127) const;
    // The same, arrayText asked first for every array: when it answers
    // true it has written that array's text itself (or had it written
    // elsewhere), and the array's elements are passed over.
    using TArrayText = std::function<bool(const TJSONArray&, std::string&)>;
    void WriteCompact(std::string& out, bool encodeAbove127, const TArrayText& arrayText) const;
    // Indented text: a line break (CR LF) and four blanks per nesting level
    // before each member, element and closing bracket of a non-empty
    // container, ": " between name and value; non-ASCII stays UTF-8.
    std::string Format() const;

    // Parses one JSON text (an optional UTF-8 byte-order mark, one value,
    // white space). Answers nullptr when the text is not valid JSON, nests
    // deeper than JSONMaxDepth or holds anything after the value; error, when
    // given, receives the byte offset and a description.
    struct TParseError {
        std::size_t Offset = 0;
        std::string Message;
    };
    static std::unique_ptr<TJSONValue> ParseJSONValue(std::string_view text, TParseError* error = nullptr);
    // The same for the text from the stream's position to its end, parsed as
    // it is read (the text is never held whole). Failures of the stream
    // itself are raised, not answered as nullptr.
    static std::unique_ptr<TJSONValue> ParseJSONValue(TStream& stream, TParseError* error = nullptr);

    // A new string (kind String) or number (kind Number) value with its text
    // in the same block of memory.
    static std::unique_ptr<TJSONValue> NewText(TJSONKind kind, std::string_view text);

    static bool IsKind(TJSONKind) noexcept { return true; }

    // Values come from per-thread blocks of memory rather than one heap
    // allocation each (documents hold millions of them); a value may be
    // freed on any thread. Deleting a value through any pointer to it runs
    // the destructor of its kind.
    static void* operator new(std::size_t size);
    static void operator delete(TJSONValue* p, std::destroying_delete_t) noexcept;
    // For a constructor that fails inside new.
    static void operator delete(void* p, std::size_t size) noexcept;

protected:
    explicit TJSONValue(TJSONKind kind) noexcept : FFlags(static_cast<std::uint8_t>(kind)) {}
    // Moves the container members of an object or array into work (used to
    // free deep trees without recursion).
    static void TakeContainerChildren(TJSONValue& v, std::vector<std::unique_ptr<TJSONValue>>& work);

    // The one byte of every value: the kind in the low bits, then the flags
    // of subclasses.
    static constexpr std::uint8_t KindBits = 7;
    static constexpr std::uint8_t NotFinite = 8;     // numbers: NaN or an infinity
    static constexpr std::uint8_t InlineText = 16;   // strings: text right behind the value
    static constexpr std::uint8_t OwnText = 32;      // strings: text in storage of its own
    // Arrays: the elements lie packed in the array's own block (see
    // TJSONArray), not in the vector.
    static constexpr std::uint8_t PackedElements = 64;
    // A value inside an array's packed block: the array owns its memory.
    static constexpr std::uint8_t InBlock = 128;
    std::uint8_t FFlags;

private:
    friend struct TJSONValueAccess;
};

class TJSONNull final : public TJSONValue {
public:
    TJSONNull() noexcept : TJSONValue(TJSONKind::Null) {}
    static bool IsKind(TJSONKind k) noexcept { return k == TJSONKind::Null; }
};

class TJSONBool : public TJSONValue {
public:
    explicit TJSONBool(bool value) noexcept : TJSONValue(TJSONKind::Bool), FValue(value) {}
    bool AsBoolean() const noexcept { return FValue; }
    static bool IsKind(TJSONKind k) noexcept {
        return k == TJSONKind::Bool || k == TJSONKind::True || k == TJSONKind::False;
    }

protected:
    TJSONBool(TJSONKind kind, bool value) noexcept : TJSONValue(kind), FValue(value) {}

private:
    bool FValue;
};

class TJSONTrue final : public TJSONBool {
public:
    TJSONTrue() noexcept : TJSONBool(TJSONKind::True, true) {}
    static bool IsKind(TJSONKind k) noexcept { return k == TJSONKind::True; }
};

class TJSONFalse final : public TJSONBool {
public:
    TJSONFalse() noexcept : TJSONBool(TJSONKind::False, false) {}
    static bool IsKind(TJSONKind k) noexcept { return k == TJSONKind::False; }
};

// A string's text is fixed when the value is made. Values made by the
// readers and by NewText hold short texts inline, right behind the kind and
// a one-byte length in the value's own allocation; others keep it in storage
// of their own. Every member is a byte, so a value may start at any address.
class TJSONString : public TJSONValue {
public:
    explicit TJSONString(std::string_view value = {}) : TJSONValue(TJSONKind::String) { SetText(value); }
    explicit TJSONString(const std::string& value) : TJSONString(std::string_view(value)) {}
    explicit TJSONString(const char* value) : TJSONString(std::string_view(value ? value : "")) {}
    ~TJSONString();

    // The unescaped value (for a number: its text).
    std::string_view Text() const noexcept {
        const auto* self = reinterpret_cast<const unsigned char*>(this);
        if (FFlags & InlineText) return {reinterpret_cast<const char*>(self) + InlineOffset(), self[LengthOffset()]};
        std::uint32_t size;
        const char* data;
        std::memcpy(&size, FSize, sizeof size);
        std::memcpy(&data, FData, sizeof data);
        return {data, size};
    }
    static bool IsKind(TJSONKind k) noexcept { return k == TJSONKind::String || k == TJSONKind::Number; }

protected:
    TJSONString(TJSONKind kind, std::string_view text) : TJSONValue(kind) { SetText(text); }
    // For values whose text lies right behind the kind and length, in place
    // of the pointer to it, in the same allocation (written by the maker).
    struct TInlineTag {};
    TJSONString(TInlineTag, TJSONKind kind, std::size_t size) noexcept : TJSONValue(kind) {
        FFlags |= InlineText;
        FSize[0] = static_cast<unsigned char>(size);
    }
    // Where the one-byte length and the inline text start, from the start of
    // the value; the longest inline text.
    static constexpr std::size_t LengthOffset() noexcept { return sizeof(TJSONValue); }
    static constexpr std::size_t InlineOffset() noexcept { return sizeof(TJSONValue) + 1; }
    static constexpr std::size_t MaxInline = 253;

private:
    friend class TJSONValue;
    friend class TJSONArrayIterator;
    friend struct TJSONValueAccess;
    // Copies the text into storage of the value's own (none when empty).
    void SetText(std::string_view text);

    // Length and address of the text in storage of its own; with the text
    // inline, its length byte and text start at FSize.
    // (Set by the constructors: an inline value has no room for them.)
    unsigned char FSize[4];
    unsigned char FData[sizeof(const char*)];
};

class TJSONNumber final : public TJSONString {
public:
    friend struct TJSONValueAccess;
    // From a number's text as it is to be written; the text is not checked.
    static std::unique_ptr<TJSONNumber> FromText(std::string_view text);

    explicit TJSONNumber(std::int32_t value);
    explicit TJSONNumber(std::int64_t value);
    explicit TJSONNumber(std::uint32_t value);
    explicit TJSONNumber(std::uint64_t value);
    // Integral values below 2^63 get plain integer digits ("2"); others the
    // shortest text that reads back to the same double, with a decimal point
    // ahead of any exponent ("2.5", "1.0e+20"); negative zero is "-0.0", so
    // that it stays a floating-point number to other readers. NaN and the infinities have no
    // JSON form: they are written as null.
    explicit TJSONNumber(double value);

    // The text read back as a double (EConvertError when it is not a number).
    double AsDouble() const;
    // The text read back as a whole number: decimal digits with an optional
    // sign, or hexadecimal after "$" or "0x"; EConvertError for anything
    // else and for values outside the type's range.
    std::int32_t AsInt() const;
    std::int64_t AsInt64() const;

    // False for the NaN and infinity numbers, which the writers emit as null.
    bool IsFinite() const noexcept { return (FFlags & NotFinite) == 0; }

    static bool IsKind(TJSONKind k) noexcept { return k == TJSONKind::Number; }

private:
    friend class TJSONValue;
    struct TTextTag {};
    TJSONNumber(TTextTag, std::string_view text) : TJSONString(TJSONKind::Number, text) {}
    TJSONNumber(TInlineTag tag, std::size_t size) noexcept : TJSONString(tag, TJSONKind::Number, size) {}
};

// The text with every byte that is not part of well-formed UTF-8 replaced by
// U+FFFD; readers pass strings and names through it so that every text in a
// tree is valid UTF-8.
std::string JSONValidUtf8(std::string_view text);

// The text of a double as TJSONNumber writes it.
std::string JSONFloatToText(double value);
// Whole-number and floating-point readings of a number text, locale-free;
// false when the whole text is not such a number.
bool TryJSONTextToInt64(std::string_view text, std::int64_t& value);
bool TryJSONTextToDouble(std::string_view text, double& value);

class TJSONPair {
public:
    TJSONPair(std::string name, std::unique_ptr<TJSONValue> value)
        : FName(std::move(name)), FValue(std::move(value)) {}

    const std::string& Name() const noexcept { return FName; }
    TJSONValue* JsonValue() const noexcept { return FValue.get(); }
    // Replaces the value; the old one is freed.
    void SetJsonValue(std::unique_ptr<TJSONValue> value) { FValue = std::move(value); }
    std::unique_ptr<TJSONValue> ExtractValue() noexcept { return std::move(FValue); }

private:
    std::string FName;
    std::unique_ptr<TJSONValue> FValue;
};

namespace JsonDetail {
template <class T>
inline constexpr bool IsNumberArg = std::is_arithmetic_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>;

std::unique_ptr<TJSONValue> MakeDouble(double value);
std::unique_ptr<TJSONValue> MakeInt64(std::int64_t value);
std::unique_ptr<TJSONValue> MakeUInt64(std::uint64_t value);

template <class T>
std::unique_ptr<TJSONValue> MakeNumber(T value) {
    if constexpr (std::is_floating_point_v<T>) {
        return MakeDouble(static_cast<double>(value));
    } else if constexpr (std::is_signed_v<T>) {
        return MakeInt64(static_cast<std::int64_t>(value));
    } else {
        return MakeUInt64(static_cast<std::uint64_t>(value));
    }
}
std::unique_ptr<TJSONValue> MakeBool(bool value);
}  // namespace JsonDetail

class TJSONObject final : public TJSONValue {
public:
    TJSONObject() noexcept : TJSONValue(TJSONKind::Object) {}
    ~TJSONObject();

    int Count() const noexcept { return static_cast<int>(FMembers.size()); }
    // The pair at index (EListError when out of range).
    TJSONPair& Pairs(int index);
    const TJSONPair& Pairs(int index) const;

    // The first pair / value of that name (exact, case-sensitive), or nullptr.
    TJSONPair* Get(std::string_view name) noexcept;
    const TJSONPair* Get(std::string_view name) const noexcept;
    TJSONValue* GetValue(std::string_view name) const noexcept;
    // The last value of that name, or nullptr.
    TJSONValue* GetLastValue(std::string_view name) const noexcept;

    // Appends a member, whatever members of that name exist already.
    TJSONObject& AddPair(std::string name, std::unique_ptr<TJSONValue> value);
    TJSONObject& AddPair(std::string name, std::string_view value);
    TJSONObject& AddPair(std::string name, const std::string& value) { return AddPair(std::move(name), std::string_view(value)); }
    TJSONObject& AddPair(std::string name, const char* value) { return AddPair(std::move(name), std::string_view(value ? value : "")); }
    TJSONObject& AddPair(std::string name, bool value) { return AddPair(std::move(name), JsonDetail::MakeBool(value)); }
    template <class T>
        requires JsonDetail::IsNumberArg<T>
    TJSONObject& AddPair(std::string name, T value) {
        return AddPair(std::move(name), JsonDetail::MakeNumber(value));
    }
    // Appends a new empty container and answers it.
    TJSONObject& AddObject(std::string name);
    TJSONArray& AddArray(std::string name);

    // Removes the first member of that name and answers its value (nullptr
    // when there is none).
    std::unique_ptr<TJSONValue> RemovePair(std::string_view name);

    void Reserve(std::size_t count) { FMembers.reserve(count); }

    std::vector<TJSONPair>::iterator begin() noexcept { return FMembers.begin(); }
    std::vector<TJSONPair>::iterator end() noexcept { return FMembers.end(); }
    std::vector<TJSONPair>::const_iterator begin() const noexcept { return FMembers.begin(); }
    std::vector<TJSONPair>::const_iterator end() const noexcept { return FMembers.end(); }

    // Parses a text whose top value must be an object; nullptr otherwise.
    static std::unique_ptr<TJSONObject> ParseJSONObject(std::string_view text);

    static bool IsKind(TJSONKind k) noexcept { return k == TJSONKind::Object; }

private:
    friend class TJSONValue;
    friend class TJSONTreeBuilder;
    friend struct TJSONValueAccess;
    std::vector<TJSONPair> FMembers;
};

// An element as iterating an array hands it out: a pointer that does not
// own, used as the elements' owning pointers were (e->, *e, e.get()).
class TJSONElement {
public:
    explicit TJSONElement(TJSONValue* value) noexcept : FValue(value) {}
    TJSONValue* get() const noexcept { return FValue; }
    TJSONValue* operator->() const noexcept { return FValue; }
    TJSONValue& operator*() const noexcept { return *FValue; }
    explicit operator bool() const noexcept { return FValue != nullptr; }

private:
    TJSONValue* FValue;
};

class TJSONArrayIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = TJSONElement;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = TJSONElement;

    TJSONArrayIterator() = default;
    TJSONElement operator*() const noexcept {
        if (FPacked) return TJSONElement(reinterpret_cast<TJSONValue*>(const_cast<char*>(FAt)));
        return TJSONElement(reinterpret_cast<const std::unique_ptr<TJSONValue>*>(FAt)->get());
    }
    TJSONArrayIterator& operator++() noexcept {
        FAt += FPacked ? PackedSize(FAt) : sizeof(std::unique_ptr<TJSONValue>);
        return *this;
    }
    TJSONArrayIterator operator++(int) noexcept {
        TJSONArrayIterator old = *this;
        ++*this;
        return old;
    }
    bool operator==(const TJSONArrayIterator& other) const noexcept { return FAt == other.FAt; }

    // Bytes of the packed value at p.
    static std::size_t PackedSize(const char* p) noexcept {
        const auto* v = reinterpret_cast<const TJSONValue*>(p);
        switch (v->Kind()) {
            case TJSONKind::Null: return sizeof(TJSONValue);
            case TJSONKind::Number:
            case TJSONKind::String: return TJSONString::InlineOffset() + static_cast<const TJSONString*>(v)->Text().size();
            default: return sizeof(TJSONValue) + 1;
        }
    }

private:
    friend class TJSONArray;
    TJSONArrayIterator(const char* at, bool packed) noexcept : FAt(at), FPacked(packed) {}
    const char* FAt = nullptr;
    bool FPacked = false;
};

class TJSONArray final : public TJSONValue {
public:
    TJSONArray() noexcept : TJSONValue(TJSONKind::Array) {}
    ~TJSONArray();

    int Count() const noexcept {
        if (FFlags & PackedElements) return static_cast<int>(reinterpret_cast<const TPackedHeader*>(FPacked)->Count);
        return static_cast<int>(FElements.size());
    }
    // The element at index (EListError when out of range).
    TJSONValue& Items(int index) const;
    TJSONValue& operator[](int index) const { return Items(index); }

    TJSONArray& Add(std::unique_ptr<TJSONValue> value);
    TJSONArray& Add(std::string_view value);
    TJSONArray& Add(const std::string& value) { return Add(std::string_view(value)); }
    TJSONArray& Add(const char* value) { return Add(std::string_view(value ? value : "")); }
    TJSONArray& Add(bool value) { return Add(JsonDetail::MakeBool(value)); }
    template <class T>
        requires JsonDetail::IsNumberArg<T>
    TJSONArray& Add(T value) {
        return Add(JsonDetail::MakeNumber(value));
    }
    TJSONObject& AddObject();
    TJSONArray& AddArray();

    // Removes the element at index and answers it (EListError when out of range).
    std::unique_ptr<TJSONValue> Remove(int index);

    void Reserve(std::size_t count) {
        Unpack();
        FElements.reserve(count);
    }

    TJSONArrayIterator begin() const noexcept {
        if (FFlags & PackedElements) return {PackedBytes(), true};
        return {reinterpret_cast<const char*>(FElements.data()), false};
    }
    TJSONArrayIterator end() const noexcept {
        if (FFlags & PackedElements)
            return {PackedBytes() + reinterpret_cast<const TPackedHeader*>(FPacked)->Bytes, true};
        return {reinterpret_cast<const char*>(FElements.data() + FElements.size()), false};
    }

    static bool IsKind(TJSONKind k) noexcept { return k == TJSONKind::Array; }

private:
    friend class TJSONValue;
    friend class TJSONTreeBuilder;
    friend struct TJSONValueAccess;

    // The packed block: this header, the elements, then (from the next
    // multiple of four) the offset of every IndexStep-th element from the
    // first.
    struct TPackedHeader {
        std::uint32_t Count;
        std::uint32_t Bytes;
    };
    static constexpr std::size_t IndexStep = 16;
    static std::size_t PackedIndexOffset(std::size_t bytes) noexcept {
        return sizeof(TPackedHeader) + ((bytes + 3) & ~std::size_t(3));
    }
    const std::uint32_t* PackedIndex() const noexcept {
        return reinterpret_cast<const std::uint32_t*>(
            FPacked + PackedIndexOffset(reinterpret_cast<const TPackedHeader*>(FPacked)->Bytes));
    }
    const char* PackedBytes() const noexcept { return FPacked + sizeof(TPackedHeader); }
    const char* PackedAt(std::size_t index) const noexcept;
    // Before a change: the vector takes pointers to the packed elements,
    // which stay where they are (the block lives as long as the array).
    void Unpack();

    std::vector<std::unique_ptr<TJSONValue>> FElements;
    char* FPacked = nullptr;
    // The last packed element looked up by index (index << 32 | offset), so
    // that a walk by index goes on from there.
    mutable std::atomic<std::uint64_t> FLastLookup{0};
};

// Builds a JSON tree from a stream of parse events. Used by the text parser
// and by readers of other encodings of the same data model (BSON). Values
// go into the innermost open container; inside an object, a value must be
// preceded by Key. Nesting deeper than JSONMaxDepth raises EJSONException.
FW_DECLARE_EXCEPTION(EJSONException, Exception)

class TJSONTreeBuilder {
public:
    TJSONTreeBuilder();
    ~TJSONTreeBuilder();

    void StartObject();
    void StartArray();
    void Key(std::string name);
    // Closes the innermost container (EJSONException when its kind differs
    // or nothing is open).
    void EndObject();
    void EndArray();
    void Value(std::unique_ptr<TJSONValue> value);
    void String(std::string_view value);
    void Number(std::string_view text);
    void Bool(bool value);
    void Null();

    int Depth() const noexcept { return static_cast<int>(FStack.size()); }
    // True once one complete top value has been built.
    bool Done() const noexcept { return FRoot != nullptr && FStack.empty(); }
    // The finished top value (nullptr when none is complete).
    std::unique_ptr<TJSONValue> Extract();

private:
    // Appends the value to the innermost open container (or makes it the
    // top value); containers are open from the moment they are placed.
    void Place(std::unique_ptr<TJSONValue> value);
    void Open(std::unique_ptr<TJSONValue> container);

    std::unique_ptr<TJSONValue> FRoot;
    std::vector<TJSONValue*> FStack;
    std::string FKey;
    bool FHasKey = false;
};

}  // namespace Fw

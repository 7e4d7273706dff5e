/*
 * Implements the non-template part of TValue: building tagged values, reading them back with
 * checks, printing and comparing them. The factories set FKind together with the storage that kind
 * uses, and the As readers test FKind before touching that storage, ending in InvalidCast on a
 * mismatch. Records and events travel as plain bytes: FromRaw stores them through SetBytes, and
 * Bytes finds them again from the size in FType.
 */
#include "framework/rtl/Value.h"

#include <charconv>
#include <cmath>

namespace Fw {

// Moves start past each "::" found at bracket depth 0, so "Fw::TPoint3D" gives start 4 and
// "TPoint3D", while qualifiers inside template arguments stay. The result is a view into Name, not
// a copy.
std::string_view TTypeInfo::ShortName() const {
    // Drop namespace qualifiers outside template arguments.
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < Name.size(); ++i) {
        char c = Name[i];
        if (c == '<') ++depth;
        else if (c == '>') --depth;
        else if (depth == 0 && c == ':' && i + 1 < Name.size() && Name[i + 1] == ':') start = i + 2;
    }
    return Name.substr(start);
}

const char* TypeKindName(TTypeKind kind) {
    switch (kind) {
        case TTypeKind::Unknown: return "empty";
        case TTypeKind::Integer: return "integer";
        case TTypeKind::Int64: return "64-bit integer";
        case TTypeKind::Float: return "float";
        case TTypeKind::Boolean: return "boolean";
        case TTypeKind::Enumeration: return "enumeration";
        case TTypeKind::Set: return "set";
        case TTypeKind::String: return "string";
        case TTypeKind::Class: return "object";
        case TTypeKind::Method: return "event";
        case TTypeKind::Record: return "record";
        case TTypeKind::DynArray: return "dynamic array";
    }
    // Reached only by a value outside the enumerators; having no default case lets the compiler
    // warn when a kind is added.
    return "?";
}

TValue TValue::FromInteger(std::int32_t v) {
    TValue r;
    r.FKind = TTypeKind::Integer;
    // Sign-extended into the 64-bit field, so AsInt64 and AsOrdinal read both integer kinds alike.
    r.FInt = v;
    return r;
}

TValue TValue::FromInt64(std::int64_t v) {
    TValue r;
    r.FKind = TTypeKind::Int64;
    r.FInt = v;
    return r;
}

TValue TValue::FromFloat(double v) {
    TValue r;
    r.FKind = TTypeKind::Float;
    r.FFloat = v;
    return r;
}

TValue TValue::FromBoolean(bool v) {
    TValue r;
    r.FKind = TTypeKind::Boolean;
    // Stored through FInt because AsBoolean, AsOrdinal and the comparison read that member.
    r.FInt = v ? 1 : 0;
    return r;
}

TValue TValue::FromString(std::string v) {
    TValue r;
    r.FKind = TTypeKind::String;
    r.FString = std::move(v);
    return r;
}

// Holds the bare pointer without owning the object. A null pointer still makes a Class value,
// which is not IsEmpty.
TValue TValue::FromObject(TObject* v) {
    TValue r;
    r.FKind = TTypeKind::Class;
    r.FObject = v;
    return r;
}

TValue TValue::FromOrdinal(const TTypeInfo* enumType, std::int64_t ordinal) {
    TValue r;
    r.FKind = TTypeKind::Enumeration;
    r.FType = enumType;
    r.FInt = ordinal;
    return r;
}

// The type given is the element enumeration, not the set type; IsType and AsType compare against
// the same one.
TValue TValue::FromSetBits(const TTypeInfo* elementType, std::uint64_t bits) {
    TValue r;
    r.FKind = TTypeKind::Set;
    r.FType = elementType;
    r.FBits = bits;
    return r;
}

TValue TValue::FromRaw(TTypeKind kind, const TTypeInfo* type, const void* data) {
    if (kind != TTypeKind::Record && kind != TTypeKind::Method)
        throw EArgumentException("TValue.FromRaw: only records and events are held as bytes");
    // The type is required because its Size decides how many bytes are copied here and where Bytes
    // later looks for them. The data must hold at least that many.
    if (type == nullptr) throw EArgumentNilException("TValue.FromRaw: type not given");
    TValue r;
    r.FKind = kind;
    r.FType = type;
    r.SetBytes(data, type->Size);
    return r;
}

void TValue::SetBytes(const void* data, std::size_t size) {
    // A 64-byte record still fits inline; one of 65 bytes goes to the heap.
    if (size <= InlineSize) {
        std::memset(FInline, 0, InlineSize);
        if (size > 0) std::memcpy(FInline, data, size);
    } else {
        auto box = std::shared_ptr<unsigned char[]>(new unsigned char[size]);
        std::memcpy(box.get(), data, size);
        // The aliasing constructor shares ownership with box, so the array is still freed as an
        // array. Copies of the TValue share this block, which is not written again.
        FBox = std::shared_ptr<const void>(box, box.get());
    }
}

const void* TValue::Bytes() const {
    // Must make the same size choice as SetBytes, or it would return the wrong storage.
    if (FType != nullptr && FType->Size > InlineSize) return FBox.get();
    return FInline;
}

// For small records the pointer leads into this TValue itself, so it is good only while the value
// lives unchanged.
const void* TValue::RawData() const {
    if (FKind != TTypeKind::Record && FKind != TTypeKind::Method) InvalidCast("record");
    return Bytes();
}

// Does not return, which is why the readers can end with this call. Reading a TPoint3D record as
// an integer reports "record TPoint3D value read as integer".
void TValue::InvalidCast(const char* wanted) const {
    std::string from = TypeKindName(FKind);
    if (FType != nullptr) from += " " + std::string(FType->ShortName());
    throw EInvalidCast(Format("Invalid class typecast: %s value read as %s", from, wanted));
}

std::int32_t TValue::AsInteger() const {
    if (FKind == TTypeKind::Integer) return static_cast<std::int32_t>(FInt);
    // An Int64 of 2147483647 passes; 2147483648 raises.
    if (FKind == TTypeKind::Int64 && FInt >= std::numeric_limits<std::int32_t>::min() &&
        FInt <= std::numeric_limits<std::int32_t>::max())
        return static_cast<std::int32_t>(FInt);
    InvalidCast("integer");
}

std::int64_t TValue::AsInt64() const {
    if (FKind == TTypeKind::Integer || FKind == TTypeKind::Int64) return FInt;
    InvalidCast("64-bit integer");
}

double TValue::AsExtended() const {
    if (FKind == TTypeKind::Float) return FFloat;
    // Whole numbers beyond 2^53 in magnitude may be rounded, as a double cannot hold them all.
    if (FKind == TTypeKind::Integer || FKind == TTypeKind::Int64) return static_cast<double>(FInt);
    InvalidCast("float");
}

bool TValue::AsBoolean() const {
    if (FKind == TTypeKind::Boolean) return FInt != 0;
    InvalidCast("boolean");
}

const std::string& TValue::AsString() const {
    if (FKind == TTypeKind::String) return FString;
    InvalidCast("string");
}

std::int64_t TValue::AsOrdinal() const {
    switch (FKind) {
        case TTypeKind::Integer:
        case TTypeKind::Int64:
        case TTypeKind::Boolean:
        case TTypeKind::Enumeration: return FInt;
        default: InvalidCast("ordinal");
    }
}

std::uint64_t TValue::AsSetBits() const {
    if (FKind == TTypeKind::Set) return FBits;
    InvalidCast("set");
}

TObject* TValue::AsObject() const {
    if (FKind == TTypeKind::Class) return FObject;
    // The empty value reads as null, so callers cannot tell it from a null object here.
    if (FKind == TTypeKind::Unknown) return nullptr;
    InvalidCast("object");
}

std::string TValue::ToString() const {
    switch (FKind) {
        case TTypeKind::Unknown: return "(empty)";
        case TTypeKind::Integer:
        case TTypeKind::Int64: return std::to_string(FInt);
        case TTypeKind::Float: {
            char buf[64];
            // Gives the shortest text that reads back to the same double, independent of locale:
            // 0.1 prints as "0.1". Such text fits easily in 64 characters.
            auto r = std::to_chars(buf, buf + sizeof buf, FFloat);
            return std::string(buf, r.ptr);
        }
        case TTypeKind::Boolean: return FInt ? "True" : "False";
        case TTypeKind::String: return FString;
        case TTypeKind::Enumeration:
            // FromOrdinal accepts a null type, hence the fallback word.
            return Format("(%s %d)", FType ? FType->ShortName() : std::string_view("enum"), FInt);
        case TTypeKind::Set: return Format("(set %x)", FBits);
        case TTypeKind::Class: return FObject ? Format("(object %p)", static_cast<const void*>(FObject)) : "nil";
        case TTypeKind::Method: return Format("(event %s)", FType->ShortName());
        case TTypeKind::Record: return Format("(record %s)", FType->ShortName());
        case TTypeKind::DynArray: return Format("(array %s)", FType->ShortName());
    }
    return "?";
}

bool operator==(const TValue& a, const TValue& b) {
    // Kinds are not converted: Integer 5 differs from Int64 5, and a distinct integer type differs
    // from a plain number.
    if (a.FKind != b.FKind || a.FType != b.FType) return false;
    switch (a.FKind) {
        case TTypeKind::Unknown: return true;
        case TTypeKind::Integer:
        case TTypeKind::Int64:
        case TTypeKind::Boolean:
        case TTypeKind::Enumeration: return a.FInt == b.FInt;
        case TTypeKind::Set: return a.FBits == b.FBits;
        // Ordinary floating-point equality, so a NaN value does not equal even its own copy.
        case TTypeKind::Float: return a.FFloat == b.FFloat;
        case TTypeKind::String: return a.FString == b.FString;
        case TTypeKind::Class: return a.FObject == b.FObject;
        case TTypeKind::Method:
        // FromRaw guarantees a type here. Padding bytes count too, so records with equal fields
        // can still differ.
        case TTypeKind::Record: return std::memcmp(a.Bytes(), b.Bytes(), a.FType->Size) == 0;
        // Copies of one TValue share the box and are equal; two values made separately from equal
        // vectors are not.
        case TTypeKind::DynArray: return a.FBox == b.FBox;  // identity only
    }
    return false;
}

}  // namespace Fw

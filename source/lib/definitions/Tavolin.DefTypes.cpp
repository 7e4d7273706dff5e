/*
 * Gives definitions their common ground: a table of node class factories by qualified name, number
 * conversions between JSON and native types, the base definition with its id, and typed property
 * values. Derived definitions call the base ToJSON and FromJSON first and then handle their own
 * members through the Read helpers, which mostly fall back to a default instead of failing. Long
 * ids can be shared between definitions through a reference-counted text. Property lists store
 * each value through RttiValueToJSON and restore it through JSONToRttiValue, which rely on the
 * same RecordType tags and element orders.
 */
#include "lib/definitions/Tavolin.DefTypes.h"

#include <cmath>
#include <map>
#include <mutex>

#include "framework/core/RTTI.h"
#include "framework/math/Types3D.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/SysUtils.h"
#include "lib/definitions/Tavolin.DecimalText.h"

namespace Tavolin {

using Fw::TJSONNumber;
using Fw::TJSONString;
using Fw::TTypeKind;


namespace {

// Being local to the function, the table is created on first use, so classes can register during
// static initialisation in whatever order the units start. std::less<> lets find take a
// string_view without building a string. Nothing here locks the table, so registration must not
// overlap with lookups on other threads.
std::map<std::string, TTransformDefFactory, std::less<>>& NodeClassTable() {
    static std::map<std::string, TTransformDefFactory, std::less<>> table;
    return table;
}

}  // namespace

// ------------------------------------------------------------ node classes

void RegisterTransformDefClass(std::string_view AQualifiedName, TTransformDefFactory AFactory) {
    // Registering a name again replaces its factory.
    NodeClassTable()[std::string(AQualifiedName)] = AFactory;
}

// An unknown name is ignored, so unregistering twice does no harm.
void UnregisterTransformDefClass(std::string_view AQualifiedName) {
    auto& table = NodeClassTable();
    auto it = table.find(AQualifiedName);
    if (it != table.end()) table.erase(it);
}

// Names are matched exactly, including case; a null result means that no factory is registered.
TTransformDefFactory FindTransformDefClass(std::string_view AQualifiedName) {
    auto& table = NodeClassTable();
    auto it = table.find(AQualifiedName);
    return it == table.end() ? nullptr : it->second;
}

// ------------------------------------------------------------ uniform defs

TValue UBOUniformDefToValue(const TUBOUniformDef& AValue) {
    // The record travels as a one-element vector, which gives the value the dynamic-array kind.
    // RttiValueToJSON looks for it under that kind, so the wrapping here and the test in
    // TryValueToUBOUniformDef must change together.
    return TValue::From(std::vector<TUBOUniformDef>{AValue});
}

// Accepts only a vector of exactly one element; in the other cases AResult is left untouched.
bool TryValueToUBOUniformDef(const TValue& AValue, TUBOUniformDef& AResult) {
    if (!AValue.IsType<std::vector<TUBOUniformDef>>()) return false;
    auto v = AValue.AsType<std::vector<TUBOUniformDef>>();
    if (v.size() != 1) return false;
    AResult = v[0];
    return true;
}

// ------------------------------------------------------------ numbers

bool IsFloatNumberText(std::string_view AText) {
    // An exponent alone makes a number a float: "1e3" takes the float path although its value is
    // whole.
    return AText.find_first_of(".,eE") != std::string_view::npos;
}

// Text with a point, comma or exponent is parsed as a double and rounded: "2.5" gives 2, "3.5"
// gives 4 and "1e3" gives 1000. Other text must be a whole number that fits 32 bits. Failure
// raises EConvertError in both branches.
std::int32_t JSONNumberTextToInteger(std::string_view AText) {
    if (IsFloatNumberText(AText)) {
        double d = 0.0;
        if (!Fw::TryJSONTextToDouble(AText, d) && !Fw::TryStrToFloat(AText, d))
            throw Fw::EConvertError(Fw::Format("'%s' is not a valid floating point value", AText));
        const double r = std::nearbyint(d);  // the default rounding mode: halves to even
        // The range is tested after rounding, so 2147483647.4 still passes. The negated form also
        // rejects NaN, for which both comparisons are false; casting such a value would be
        // undefined.
        if (!(r >= -2147483648.0 && r <= 2147483647.0))
            throw Fw::EConvertError(Fw::Format("'%s' is not a valid integer value", AText));
        return static_cast<std::int32_t>(r);
    }
    std::int32_t v = 0;
    if (!Fw::TryStrToInt(AText, v)) throw Fw::EConvertError(Fw::Format("'%s' is not a valid integer value", AText));
    return v;
}

std::int32_t JSONNumberToInteger(const TJSONNumber& ANumber) { return JSONNumberTextToInteger(ANumber.Text()); }

// JSON has no number for infinity or NaN, so these are written as strings, which TryJSONToFloat
// turns back.
std::unique_ptr<TJSONValue> FloatToJSON(double AValue) {
    if (std::isfinite(AValue)) return Fw::JsonDetail::MakeNumber(AValue);
    return std::make_unique<TJSONString>(NonFiniteText(AValue));
}

// A string is accepted only if NonFiniteFromText knows it. A number that cannot be converted is
// reported as false and not as an exception, so ReadFloat can use its default.
bool TryJSONToFloat(const TJSONValue& AValue, double& AResult) {
    if (AValue.Kind() == Fw::TJSONKind::String) return NonFiniteFromText(AValue.As<TJSONString>().Text(), AResult);
    if (AValue.Kind() != Fw::TJSONKind::Number) return false;
    try {
        AResult = AValue.As<TJSONNumber>().AsDouble();
    } catch (const Fw::EConvertError&) {
        return false;
    }
    return true;
}

// ------------------------------------------------------------ TCustomDef

TCustomDef::TCustomDef() = default;
TCustomDef::~TCustomDef() { ReleaseSharedId(); }

// Returns the shared text of this id, making it on first demand. The count starts at 1 for this
// definition's own reference; callers that keep the pointer must add theirs.
TCustomDef::TSharedId* TCustomDef::SharedId() const {
    TSharedId* shared = FSharedId.load(std::memory_order_acquire);
    if (shared != nullptr) return shared;
    // Definitions may take this one's id on several threads at once: the
    // first text made is kept.
    auto* fresh = new TSharedId{{1}, FId};
    // If another thread stored its text first, the exchange fails and loads that pointer into
    // shared, so the copy made here is deleted and both threads use the same one.
    if (FSharedId.compare_exchange_strong(shared, fresh, std::memory_order_acq_rel)) return fresh;
    delete fresh;
    return shared;
}

void TCustomDef::ReleaseSharedId() {
    // Definitions that never shared an id leave here without paying for an atomic exchange.
    if (FSharedId.load(std::memory_order_relaxed) == nullptr) return;
    TSharedId* shared = FSharedId.exchange(nullptr, std::memory_order_acq_rel);
    // The exchange hands the pointer to one caller only, so this reference is dropped once.
    // fetch_sub returns the count before the decrement: 1 means this was the last holder, which
    // deletes the text.
    if (shared != nullptr && shared->References.fetch_sub(1, std::memory_order_acq_rel) == 1) delete shared;
}

// Takes over the id of AOther, copying a short text and sharing a long one. AOther must keep its
// id during the call, because its reference is what keeps the text alive until the count is
// raised.
void TCustomDef::SetIdOf(const TCustomDef& AOther) {
    if (&AOther == this) return;
    const std::string& text = AOther.Id();
    // A text the string holds in itself costs nothing to copy.
    if (text.size() <= std::string().capacity()) {
        SetId(text);
        return;
    }
    TSharedId* shared = AOther.SharedId();
    // Relaxed order is enough, since AOther already holds a reference and nothing is published by
    // the increment itself.
    shared->References.fetch_add(1, std::memory_order_relaxed);
    ReleaseSharedId();
    // Swapping with an empty string releases the old buffer, where clear() may keep its capacity
    // and lose the memory that sharing saves.
    std::string().swap(FId);
    FSharedId.store(shared, std::memory_order_release);
}

std::string TCustomDef::QualifiedClassName() const {
    std::string r = UnitName();
    r += '.';
    r += ClassName();
    return r;
}

// The id counts two bytes per UTF-16 code unit, so a ten-letter ASCII id adds 20.
std::int64_t TCustomDef::GetSize() const { return InstanceSize() + StringByteSize(Id()); }

// The base class has no package to return, so a class on which this is called must override it;
// the message names that class.
TTavolinAssetsPackage* TCustomDef::GetAssetsPackage() const {
    throw Fw::Exception(Fw::Format("TODO: override TCustomDef.GetAssetsPackage() in %s", ClassName()));
}

std::unique_ptr<TJSONObject> TCustomDef::ToJSON() const {
    auto r = std::make_unique<TJSONObject>();
    r->AddPair("Type", QualifiedClassName());
    r->AddPair("Id", Id());
    return r;
}

// Without a string "Id" the current id stays. "Type" is not checked here.
void TCustomDef::FromJSON(TModelDef*, const TJSONObject& AValue) { SetId(ReadString(AValue, "Id", Id())); }

bool TCustomDef::LateResolveFromJSON(TModelDef*, const TJSONObject&) { return true; }

// Takes the text of a value of whatever JSON kind, unlike ReadString, which gives the default for
// a value that is not a string.
std::string TCustomDef::ReadValueText(const TJSONObject& AValue, std::string_view AName,
                                      std::string_view ADefault) {
    const TJSONValue* v = AValue.GetValue(AName);
    if (v == nullptr) return std::string(ADefault);
    return v->Value();
}

std::string TCustomDef::ReadString(const TJSONObject& AValue, std::string_view AName, std::string_view ADefault) {
    const TJSONValue* v = AValue.GetValue(AName);
    if (v == nullptr || !v->Is<TJSONString>()) return std::string(ADefault);
    return std::string(v->As<TJSONString>().Text());
}

// Works on a copy of the default and returns ADefault itself on failure, so nothing from a failed
// conversion can reach the caller.
double TCustomDef::ReadFloat(const TJSONObject& AValue, std::string_view AName, double ADefault) {
    const TJSONValue* v = AValue.GetValue(AName);
    double r = ADefault;
    if (v == nullptr || !TryJSONToFloat(*v, r)) return ADefault;
    return r;
}

// The default covers a missing member or another JSON kind. A number outside 32 bits raises
// EConvertError instead, and a fraction is rounded as in JSONNumberTextToInteger.
std::int32_t TCustomDef::ReadInteger(const TJSONObject& AValue, std::string_view AName, std::int32_t ADefault) {
    const TJSONValue* v = AValue.GetValue(AName);
    if (v == nullptr || !v->Is<TJSONNumber>()) return ADefault;
    return JSONNumberToInteger(v->As<TJSONNumber>());
}

// Only a JSON true or false counts; the string "true" or the number 1 gives the default.
bool TCustomDef::ReadBoolean(const TJSONObject& AValue, std::string_view AName, bool ADefault) {
    const TJSONValue* v = AValue.GetValue(AName);
    if (v == nullptr || !v->Is<Fw::TJSONBool>()) return ADefault;
    return v->As<Fw::TJSONBool>().AsBoolean();
}

// Empty text counts as missing. Malformed text does not fail: "1 2" gives 1, 2, 0.
TPoint3D TCustomDef::ReadPoint3D(const TJSONObject& AValue, std::string_view AName, const TPoint3D& ADefault) {
    std::string text = ReadValueText(AValue, AName, "");
    if (text.empty()) return ADefault;
    return StringToPoint3D(text);
}

// ADefault applies only to missing or empty text; a text with fewer than 16 values fills up from
// the identity, not from ADefault.
TMatrix3D TCustomDef::ReadMatrix3D(const TJSONObject& AValue, std::string_view AName, const TMatrix3D& ADefault) {
    std::string text = ReadValueText(AValue, AName, "");
    if (text.empty()) return ADefault;
    return StringToMatrix(text);
}

TVector3D TCustomDef::ReadVector3D(const TJSONObject& AValue, std::string_view AName, const TVector3D& ADefault) {
    std::string text = ReadValueText(AValue, AName, "");
    if (text.empty()) return ADefault;
    return ToVector3D(StringToVector3D(text));
}

// Colours share the four-component reader of vectors, so "1 0 0" gives red with alpha 0, as the
// missing component stays 0.
TAlphaColorF TCustomDef::ReadColor(const TJSONObject& AValue, std::string_view AName,
                                   const TAlphaColorF& ADefault) {
    std::string text = ReadValueText(AValue, AName, "");
    if (text.empty()) return ADefault;
    return ToAlphaColorF(StringToVector3D(text));
}

namespace {

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

// Missing or empty text returns ADefault as it is, neither checked nor upper-cased. Other text
// must be a braced GUID and comes back in upper case, so ids that differ only in case become
// equal.
std::string TCustomDef::ReadGUID(const TJSONObject& AValue, std::string_view AName, std::string_view ADefault) {
    std::string text = ReadValueText(AValue, AName, "");
    if (text.empty()) return std::string(ADefault);
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
    bool ok = text.size() == 38 && text.front() == '{' && text.back() == '}';
    // Braces take positions 0 and 37. After eight digits the first dash is at 9, and groups of
    // four put the others at 14, 19 and 24. Testing ok first stops the loop from indexing a text
    // of the wrong length.
    for (std::size_t i = 1; ok && i < 37; ++i) {
        if (i == 9 || i == 14 || i == 19 || i == 24) ok = text[i] == '-';
        else ok = IsHex(text[i]);
    }
    if (!ok) throw Fw::EConvertError(Fw::Format("'%s' is not a valid GUID value", text));
    return Fw::UpperCase(text);
}

bool TCustomDef::HasValue(const TJSONObject& AValue, std::string_view AName) {
    return AValue.GetValue(AName) != nullptr;
}

// ------------------------------------------------------------ typed values

namespace {

// The RecordType tag is what JSONToRttiValue chooses its branch by, so a name written here needs a
// matching branch there.
std::unique_ptr<TJSONObject> RecordObject(std::string_view AType) {
    auto r = std::make_unique<TJSONObject>();
    r->AddPair("RecordType", AType);
    return r;
}

std::unique_ptr<TJSONValue> FloatRecord(std::string_view AType, std::initializer_list<float> AValues) {
    auto r = RecordObject(AType);
    TJSONArray& a = r->AddArray("Value");
    for (float f : AValues) a.Add(static_cast<double>(f));
    return r;
}

// Bit i stands for the enumeration's ordinal i: bits 0 and 2 give their two names as
// "[first,third]", and no bits give "[]". JSONToRttiValue returns this text as a string, not as a
// set.
std::string SetText(const TValue& AValue) {
    std::string r = "[";
    const std::uint64_t bits = AValue.AsSetBits();
    bool first = true;
    for (int i = 0; i < 64; ++i) {
        if ((bits & (std::uint64_t{1} << i)) == 0) continue;
        if (!first) r += ',';
        first = false;
        r += Fw::EnumName(AValue.TypeInfo(), i);
    }
    r += ']';
    return r;
}

// [[noreturn]] matters to RecordArray, which uses its pointers after these calls without a further
// null test.
[[noreturn]] void RaiseMissingValue(const std::string& ARecordType) {
    throw Fw::Exception(
        Fw::Format("Missing value in RecordType \"%s\" in JSONToRttiValue of %s", ARecordType, "TCustomDef"));
}

[[noreturn]] void RaiseUnexpectedType(const std::string& ARecordType) {
    throw Fw::Exception(Fw::Format("Unexpected value type in RecordType \"%s\" found in JSONToRttiValue of %s",
                                   ARecordType, "TCustomDef"));
}

// The "Value" array of a record with exactly ACount elements.
const TJSONArray& RecordArray(const TJSONObject& AObject, const std::string& ARecordType, int ACount) {
    // A missing member and one of the wrong kind or length raise different messages. The count
    // must match exactly, so callers may index up to ACount - 1 unchecked.
    const TJSONValue* v = AObject.GetValue("Value");
    if (v == nullptr) RaiseMissingValue(ARecordType);
    const TJSONArray* a = v->TryAs<TJSONArray>();
    if (a == nullptr || a->Count() != ACount) RaiseUnexpectedType(ARecordType);
    return *a;
}

// Element i as a float: any non-number raises the invalid-cast error.
float ElementSingle(const TJSONArray& AArray, int AIndex) {
    return static_cast<float>(AArray.Items(AIndex).As<TJSONNumber>().AsDouble());
}

// Checks the kind itself so that the message can show the whole array. Fractions are rounded, not
// rejected.
std::int32_t ElementInteger(const TJSONArray& AArray, int AIndex, const char* ARecordType) {
    const TJSONValue& v = AArray.Items(AIndex);
    if (!v.Is<TJSONNumber>())
        throw Fw::Exception(Fw::Format("TCustomDef.JSONToRttiValue(%s) - unexpected value found \"%s\"", ARecordType,
                                       AArray.ToString()));
    return JSONNumberToInteger(v.As<TJSONNumber>());
}

// Text of a string or number member; false when it is neither.
bool StringMember(const TJSONObject& AObject, std::string_view AName, std::string& AResult) {
    // Only a JSON string is taken. Otherwise AResult keeps its value, which lets the
    // TUBOUniformDef branch retain the defaults of the record.
    const TJSONValue* v = AObject.GetValue(AName);
    if (v == nullptr || !v->Is<TJSONString>()) return false;
    AResult = v->As<TJSONString>().Text();
    return true;
}

}  // namespace

std::unique_ptr<TJSONValue> TCustomDef::RttiValueToJSON(const TValue& AValue) {
    // Tested by type before the switch, so that a colour is stored as a tagged record whatever its
    // kind. Channels are written red, green, blue, alpha, the order JSONToRttiValue reads.
    if (AValue.IsType<TAlphaColor>()) {
        const TAlphaColor c = AValue.AsType<TAlphaColor>();
        auto r = RecordObject("TAlphaColor");
        TJSONArray& a = r->AddArray("Value");
        a.Add(static_cast<std::int32_t>(Fw::TAlphaColorRec::R(c)));
        a.Add(static_cast<std::int32_t>(Fw::TAlphaColorRec::G(c)));
        a.Add(static_cast<std::int32_t>(Fw::TAlphaColorRec::B(c)));
        a.Add(static_cast<std::int32_t>(Fw::TAlphaColorRec::A(c)));
        return r;
    }
    switch (AValue.Kind()) {
        case TTypeKind::Integer: return std::make_unique<TJSONNumber>(AValue.AsInteger());
        case TTypeKind::Int64: return std::make_unique<TJSONNumber>(AValue.AsInt64());
        case TTypeKind::Float: return std::make_unique<TJSONNumber>(AValue.AsExtended());
        case TTypeKind::Boolean: return Fw::JsonDetail::MakeBool(AValue.AsBoolean());
        case TTypeKind::Enumeration:
            // Stored by name, so reordering the enumeration does not change the text; reading
            // gives a string that the user of the value must map back.
            return std::make_unique<TJSONString>(Fw::EnumName(AValue.TypeInfo(), AValue.AsOrdinal()));
        case TTypeKind::String: return std::make_unique<TJSONString>(AValue.AsString());
        case TTypeKind::Set: return std::make_unique<TJSONString>(SetText(AValue));
        case TTypeKind::Record: {
            if (AValue.IsType<Fw::TPoint>()) {
                auto p = AValue.AsType<Fw::TPoint>();
                auto r = RecordObject("TPoint");
                TJSONArray& a = r->AddArray("Value");
                a.Add(p.X);
                a.Add(p.Y);
                return r;
            }
            if (AValue.IsType<TPointF>()) {
                auto p = AValue.AsType<TPointF>();
                return FloatRecord("TPointF", {p.X, p.Y});
            }
            if (AValue.IsType<TPoint3D>()) {
                auto p = AValue.AsType<TPoint3D>();
                return FloatRecord("TPoint3D", {p.X, p.Y, p.Z});
            }
            if (AValue.IsType<TVector3D>()) {
                auto p = AValue.AsType<TVector3D>();
                return FloatRecord("TVector3D", {p.X, p.Y, p.Z, p.W});
            }
            if (AValue.IsType<Fw::TMatrix>()) {
                auto m = AValue.AsType<Fw::TMatrix>();
                auto r = RecordObject("TMatrix");
                TJSONArray& a = r->AddArray("Value");
                // Nine values row by row: i = 5 is row 1, column 2.
                for (int i = 0; i < 9; ++i) a.Add(static_cast<double>(m.m[i / 3][i % 3]));
                return r;
            }
            if (AValue.IsType<TMatrix3D>()) {
                auto m = AValue.AsType<TMatrix3D>();
                auto r = RecordObject("TMatrix3D");
                TJSONArray& a = r->AddArray("Value");
                for (int i = 0; i < 16; ++i) a.Add(static_cast<double>(m.m[i / 4][i % 4]));
                return r;
            }
            if (AValue.IsType<TAlphaColorF>()) {
                auto c = AValue.AsType<TAlphaColorF>();
                return FloatRecord("TAlphaColorF", {c.R, c.G, c.B, c.A});
            }
            // Record types without a branch above are kept as text only and come back as a string.
            return std::make_unique<TJSONString>(AValue.ToString());
        }
        case TTypeKind::DynArray: {
            TUBOUniformDef u;
            // One uniform definition is the only array stored with its structure; other arrays
            // become text.
            if (TryValueToUBOUniformDef(AValue, u)) {
                auto r = RecordObject("TUBOUniformDef");
                r->AddPair("Name", u.Name);
                r->AddPair("DataType", u.DataType);
                r->AddPair("Layout", u.Layout);
                r->AddPair("ArrayLength", u.ArrayLength);
                r->AddPair("ValueAsString", u.ValueAsString);
                return r;
            }
            return std::make_unique<TJSONString>(AValue.ToString());
        }
        case TTypeKind::Class:
        case TTypeKind::Method: return std::make_unique<TJSONString>(AValue.ToString());
        case TTypeKind::Unknown: break;
    }
    return std::make_unique<Fw::TJSONNull>();
}

// Rebuilds a value from its JSON form alone, without a target type. Tagged records regain their
// type, while enumerations, sets and untagged objects come back as strings.
TValue TCustomDef::JSONToRttiValue(const TJSONValue& AValue) {
    if (const auto* n = AValue.TryAs<TJSONNumber>()) {
        const std::string text(n->Text());
        if (!IsFloatNumberText(text)) {
            std::int64_t i64 = 0;
            if (Fw::TryStrToInt64(text, i64)) {
                // The smallest fitting type is chosen: 5 becomes a 32-bit integer, 3000000000 a
                // 64-bit one. Whole numbers too large for 64 bits fall through to the float
                // conversion below.
                if (i64 >= INT32_MIN && i64 <= INT32_MAX) return TValue::FromInteger(static_cast<std::int32_t>(i64));
                return TValue::FromInt64(i64);
            }
        }
        try {
            return TValue::FromFloat(n->AsDouble());
        } catch (const Fw::EConvertError&) {
            // A number text that cannot be converted is kept as a string, so it is not lost.
            return TValue::FromString(text);
        }
    }
    if (const auto* b = AValue.TryAs<Fw::TJSONBool>()) return TValue::FromBoolean(b->AsBoolean());
    if (AValue.Is<TJSONArray>()) return TValue::FromString(AValue.ToString());
    if (const auto* o = AValue.TryAs<TJSONObject>()) {
        std::string recordType;
        // An object without a string RecordType is taken as plain data and kept as its JSON text;
        // an unknown RecordType raises at the end of this block.
        if (!StringMember(*o, "RecordType", recordType)) return TValue::FromString(AValue.ToString());
        if (recordType == "TUBOUniformDef") {
            // Unlike the array records below, missing members or members of the wrong kind are
            // skipped and leave the record's defaults.
            TUBOUniformDef u;
            StringMember(*o, "Name", u.Name);
            StringMember(*o, "ValueAsString", u.ValueAsString);
            if (const auto* v = o->GetValue("DataType"); v && v->Is<TJSONNumber>())
                u.DataType = JSONNumberToInteger(v->As<TJSONNumber>());
            if (const auto* v = o->GetValue("Layout"); v && v->Is<TJSONNumber>())
                u.Layout = JSONNumberToInteger(v->As<TJSONNumber>());
            if (const auto* v = o->GetValue("ArrayLength"); v && v->Is<TJSONNumber>())
                u.ArrayLength = JSONNumberToInteger(v->As<TJSONNumber>());
            return UBOUniformDefToValue(u);
        }
        if (recordType == "TPoint") {
            const TJSONArray& a = RecordArray(*o, recordType, 2);
            return TValue::From(Fw::TPoint{ElementInteger(a, 0, "TPoint"), ElementInteger(a, 1, "TPoint")});
        }
        if (recordType == "TPointF") {
            const TJSONArray& a = RecordArray(*o, recordType, 2);
            return TValue::From(TPointF{ElementSingle(a, 0), ElementSingle(a, 1)});
        }
        if (recordType == "TPoint3D") {
            const TJSONArray& a = RecordArray(*o, recordType, 3);
            return TValue::From(TPoint3D{ElementSingle(a, 0), ElementSingle(a, 1), ElementSingle(a, 2)});
        }
        if (recordType == "TVector3D") {
            const TJSONArray& a = RecordArray(*o, recordType, 4);
            return TValue::From(
                TVector3D{ElementSingle(a, 0), ElementSingle(a, 1), ElementSingle(a, 2), ElementSingle(a, 3)});
        }
        if (recordType == "TAlphaColorF") {
            const TJSONArray& a = RecordArray(*o, recordType, 4);
            return TValue::From(
                TAlphaColorF{ElementSingle(a, 0), ElementSingle(a, 1), ElementSingle(a, 2), ElementSingle(a, 3)});
        }
        if (recordType == "TMatrix") {
            const TJSONArray& a = RecordArray(*o, recordType, 9);
            Fw::TMatrix m = Fw::TMatrix::Identity();
            for (int i = 0; i < 9; ++i) m.m[i / 3][i % 3] = ElementSingle(a, i);
            return TValue::From(m);
        }
        if (recordType == "TMatrix3D") {
            const TJSONArray& a = RecordArray(*o, recordType, 16);
            TMatrix3D m = TMatrix3D::Identity();
            for (int i = 0; i < 16; ++i) m.m[i / 4][i % 4] = ElementSingle(a, i);
            return TValue::From(m);
        }
        if (recordType == "TAlphaColor") {
            const TJSONArray& a = RecordArray(*o, recordType, 4);
            auto ch = [&](int i) {
                // Keeps the low eight bits of each channel without a range check: 256 becomes 0
                // and -1 becomes 255.
                return static_cast<std::uint8_t>(static_cast<std::uint32_t>(ElementInteger(a, i, "TAlphaColor")));
            };
            const std::uint8_t r = ch(0), g = ch(1), b = ch(2), al = ch(3);
            // The array holds alpha last, but Make takes it first.
            return TValue::From(TAlphaColor(Fw::TAlphaColorRec::Make(al, r, g, b)));
        }
        throw Fw::Exception(Fw::Format("Unsupported RecordType \"%s\" found in JSONToRttiValue of %s", recordType,
                                       "TCustomDef"));
    }
    return TValue::FromString(AValue.Value());
}

// ------------------------------------------------------------ TProperties

std::int64_t TProperties::GetSize() const { return static_cast<std::int64_t>(sizeof(TProperties)) + 44 * Count(); }

void TProperties::ToJSON(TJSONObject& AJSON) const {
    // The array is added even when there are no properties, so an empty list is written as such.
    TJSONArray& a = AJSON.AddArray("Properties");
    for (const auto& pair : *this) {
        TJSONObject& item = a.AddObject();
        item.AddPair("Name", pair.Key);
        item.AddPair("Value", TCustomDef::RttiValueToJSON(pair.Value));
    }
}

void TProperties::FromJSON(const TJSONObject& AValue) {
    // Clears before looking at the JSON, so a missing list leaves no properties. Items without a
    // string name or without a value are skipped, but a record that JSONToRttiValue rejects
    // raises, with the earlier items already added.
    Clear();
    const TJSONValue* list = AValue.GetValue("Properties");
    if (list == nullptr || !list->Is<TJSONArray>()) return;
    for (const auto& element : list->As<TJSONArray>()) {
        const auto* item = element->TryAs<TJSONObject>();
        if (item == nullptr) continue;
        const TJSONValue* name = item->GetValue("Name");
        if (name == nullptr || !name->Is<TJSONString>()) continue;
        const TJSONValue* value = item->GetValue("Value");
        if (value == nullptr) continue;
        Add(Fw::Trim(name->As<TJSONString>().Text()), TCustomDef::JSONToRttiValue(*value));
    }
}

}  // namespace Tavolin

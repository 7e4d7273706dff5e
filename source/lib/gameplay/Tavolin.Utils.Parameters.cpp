/*
 * Converts a map of named, dynamically typed parameters to JSON and back. ToJSON sends each value
 * through ValueToJSON, which writes plain kinds as JSON scalars and known record types as an
 * object with a class name and a flat array of floats. FromJSON goes the other way through
 * JSONToValue, which has to infer the type from the JSON kind and, for numbers, from how the text
 * is spelled. Class names, element counts and element order therefore have to agree between
 * ValueToJSON and RecordToValue.
 */
#include "lib/gameplay/Tavolin.Utils.Parameters.h"

#include <cmath>
#include <vector>

#include "framework/math/Types.h"
#include "framework/math/Types3D.h"
#include "framework/rtl/SysUtils.h"

namespace Tavolin {

namespace {

// A double as JSON number text that always reads back as a double.
std::unique_ptr<Fw::TJSONValue> DoubleNumber(double AValue) {
    // JSON has no text for NaN or infinity; the null written here is read back as the empty value.
    if (!std::isfinite(AValue)) return std::make_unique<Fw::TJSONNull>();
    std::string text = Fw::JSONFloatToText(AValue);
    // The reader takes digits alone for an integer, so a text "3" becomes "3.0" to stay a float.
    if (text.find_first_of(".eE") == std::string::npos) text += ".0";
    return Fw::TJSONNumber::FromText(std::move(text));
}

// Needs no ".0" suffix, because RecordToValue parses each array element as a double whatever its
// spelling.
std::unique_ptr<Fw::TJSONValue> SingleNumber(float AValue) {
    if (!std::isfinite(AValue)) return std::make_unique<Fw::TJSONNull>();
    std::string text = Fw::SingleToStr(AValue);
    return Fw::TJSONNumber::FromText(std::move(text));
}

// AValues must point to at least ACount floats. A non-finite one becomes null in the array, which
// makes RecordToValue reject the whole record.
std::unique_ptr<Fw::TJSONValue> RecordObject(const char* AClass, const float* AValues, int ACount) {
    auto object = std::make_unique<Fw::TJSONObject>();
    object->AddPair("Class", AClass);
    Fw::TJSONArray& array = object->AddArray("FloatArrayValue");
    for (int i = 0; i < ACount; ++i) array.Add(SingleNumber(AValues[i]));
    return object;
}

// Compares the exact type, so that the AsType call after it asks for the type the value really
// holds.
template <typename T>
bool Holds(const Fw::TValue& AValue) {
    return AValue.Kind() == Fw::TTypeKind::Record && AValue.TypeInfo() == Fw::TypeInfoOf<T>();
}

// Chooses by kind first; records leave the switch and are then matched type by type. Whatever has
// no JSON form here becomes null.
std::unique_ptr<Fw::TJSONValue> ValueToJSON(const Fw::TValue& AValue) {
    switch (AValue.Kind()) {
        case Fw::TTypeKind::Integer: return std::make_unique<Fw::TJSONNumber>(AValue.AsInteger());
        case Fw::TTypeKind::Int64: return std::make_unique<Fw::TJSONNumber>(AValue.AsInt64());
        case Fw::TTypeKind::String: return std::make_unique<Fw::TJSONString>(AValue.AsString());
        case Fw::TTypeKind::Boolean: return Fw::JsonDetail::MakeBool(AValue.AsBoolean());
        // Only the ordinal is written, so an enumeration comes back as an integer.
        case Fw::TTypeKind::Enumeration: return std::make_unique<Fw::TJSONNumber>(AValue.AsOrdinal());
        case Fw::TTypeKind::Float: return DoubleNumber(AValue.AsExtended());
        case Fw::TTypeKind::Record: break;
        default: return std::make_unique<Fw::TJSONNull>();
    }
    if (Holds<Fw::TPoint>(AValue)) {
        const auto p = AValue.AsType<Fw::TPoint>();
        const float v[] = {static_cast<float>(p.X), static_cast<float>(p.Y)};
        return RecordObject("TPoint", v, 2);
    }
    if (Holds<Fw::TPointF>(AValue)) {
        const auto p = AValue.AsType<Fw::TPointF>();
        const float v[] = {p.X, p.Y};
        return RecordObject("TPointF", v, 2);
    }
    if (Holds<Fw::TPoint3D>(AValue)) {
        const auto p = AValue.AsType<Fw::TPoint3D>();
        const float v[] = {p.X, p.Y, p.Z};
        return RecordObject("TPoint3D", v, 3);
    }
    if (Holds<Fw::TVector3D>(AValue)) {
        const auto p = AValue.AsType<Fw::TVector3D>();
        const float v[] = {p.X, p.Y, p.Z, p.W};
        return RecordObject("TVector3D", v, 4);
    }
    if (Holds<Fw::TQuaternion3D>(AValue)) {
        const auto q = AValue.AsType<Fw::TQuaternion3D>();
        // Imaginary parts first, real part last, the order in which RecordToValue hands them to
        // Create.
        const float v[] = {q.ImagPart.X, q.ImagPart.Y, q.ImagPart.Z, q.RealPart};
        return RecordObject("TQuaternion3D", v, 4);
    }
    if (Holds<Fw::TMatrix>(AValue)) {
        const auto m = AValue.AsType<Fw::TMatrix>();
        float v[9];
        // Flattens row by row: m[1][2] lands at index 1 * 3 + 2 = 5. RecordToValue uses the same
        // formula.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) v[r * 3 + c] = m.m[r][c];
        return RecordObject("TMatrix", v, 9);
    }
    if (Holds<Fw::TMatrix3D>(AValue)) {
        const auto m = AValue.AsType<Fw::TMatrix3D>();
        float v[16];
        // Same layout with four columns: m[1][2] lands at index 6.
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) v[r * 4 + c] = m.m[r][c];
        return RecordObject("TMatrix3D", v, 16);
    }
    if (Holds<Fw::TAlphaColorF>(AValue)) {
        const auto c = AValue.AsType<Fw::TAlphaColorF>();
        const float v[] = {c.R, c.G, c.B, c.A};
        return RecordObject("TAlphaColorF", v, 4);
    }
    // A record of another type is written as null.
    return std::make_unique<Fw::TJSONNull>();
}

// Picks the narrowest type that fits: "12" gives an Integer, "3000000000" an Int64 and "1.5" a
// Float. An Int64 parameter holding a small number thus comes back as an Integer.
Fw::TValue NumberToValue(const Fw::TJSONNumber& ANumber) {
    const std::string text(ANumber.Text());
    // A separator or exponent marks a float even when the value is whole, which is what the ".0"
    // of DoubleNumber relies on.
    if (text.find_first_of(".,eE") == std::string::npos) {
        std::int64_t i = 0;
        if (Fw::TryJSONTextToInt64(text, i)) {
            if (i >= INT32_MIN && i <= INT32_MAX) return Fw::TValue::FromInteger(static_cast<std::int32_t>(i));
            return Fw::TValue::FromInt64(i);
        }
    }
    // Digits that don't parse as an Int64 also arrive here and are tried as a double. A decimal
    // comma is accepted, so "1,5" reads as 1.5.
    std::string dotted = text;
    for (char& c : dotted)
        if (c == ',') c = '.';
    double d = 0;
    if (Fw::TryJSONTextToDouble(dotted, d)) return Fw::TValue::FromFloat(d);
    return Fw::TValue();
}

// The record of a {"Class", "FloatArrayValue"} object, or the empty value
// when the class is unknown or the array is short or holds other than numbers.
Fw::TValue RecordToValue(const Fw::TJSONObject& AObject) {
    const Fw::TJSONValue* cls = AObject.GetValue("Class");
    const Fw::TJSONValue* array = AObject.GetValue("FloatArrayValue");
    if (cls == nullptr || cls->Kind() != Fw::TJSONKind::String || array == nullptr ||
        !array->Is<Fw::TJSONArray>())
        return Fw::TValue();
    const std::string name(cls->As<Fw::TJSONString>().Text());
    struct TKind {
        const char* Name;
        int Count;
    };
    // Each name and count must match a RecordObject call in ValueToJSON. A new record type needs
    // an entry here, a branch there and a branch below, since a name without its own branch would
    // end up in the TMatrix3D code.
    static const TKind kinds[] = {{"TPoint", 2},  {"TPointF", 2}, {"TPoint3D", 3},  {"TVector3D", 4},
                                  {"TQuaternion3D", 4}, {"TMatrix", 9}, {"TMatrix3D", 16}, {"TAlphaColorF", 4}};
    // Stays -1 when no name matches; the comparison is case-sensitive.
    int count = -1;
    for (const TKind& k : kinds)
        if (name == k.Name) count = k.Count;
    if (count < 0) return Fw::TValue();
    const auto& elements = array->As<Fw::TJSONArray>();
    // Guards the indexing below. Extra elements are tolerated and ignored.
    if (elements.Count() < count) return Fw::TValue();
    // Parsed as doubles, since a float can't hold every 32-bit coordinate that a TPoint may need.
    std::vector<double> v(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const auto* number = elements[i].TryAs<Fw::TJSONNumber>();
        if (number == nullptr || !Fw::TryJSONTextToDouble(number->Text(), v[static_cast<std::size_t>(i)]))
            return Fw::TValue();
    }
    const auto f = [&](int i) { return static_cast<float>(v[static_cast<std::size_t>(i)]); };
    // A number no float holds would be written back as null: no record.
    if (name != "TPoint")
        for (int i = 0; i < count; ++i)
            if (!std::isfinite(f(i))) return Fw::TValue();
    if (name == "TPoint") {
        // Keeps the casts to 32 bits in range. The test is symmetric, so -2147483648 is refused as
        // well.
        for (double d : v)
            if (!std::isfinite(d) || std::fabs(d) > 2147483647.0) return Fw::TValue();
        return Fw::TValue::From(Fw::TPoint{static_cast<std::int32_t>(Fw::Round(v[0])),
                                           static_cast<std::int32_t>(Fw::Round(v[1]))});
    }
    if (name == "TPointF") return Fw::TValue::From(Fw::TPointF{f(0), f(1)});
    if (name == "TPoint3D") return Fw::TValue::From(Fw::TPoint3D{f(0), f(1), f(2)});
    if (name == "TVector3D") return Fw::TValue::From(Fw::TVector3D{f(0), f(1), f(2), f(3)});
    if (name == "TQuaternion3D") return Fw::TValue::From(Fw::TQuaternion3D::Create(f(0), f(1), f(2), f(3)));
    if (name == "TAlphaColorF") return Fw::TValue::From(Fw::TAlphaColorF{f(0), f(1), f(2), f(3)});
    if (name == "TMatrix") {
        Fw::TMatrix m{};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) m.m[r][c] = f(r * 3 + c);
        return Fw::TValue::From(m);
    }
    // The one name left at this point is "TMatrix3D", with 16 values checked above.
    Fw::TMatrix3D m{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m.m[r][c] = f(r * 4 + c);
    return Fw::TValue::From(m);
}

// Inverse of ValueToJSON as far as JSON keeps the type. Null and a bare array give the empty
// value.
Fw::TValue JSONToValue(const Fw::TJSONValue& AValue) {
    switch (AValue.Kind()) {
        case Fw::TJSONKind::Number: return NumberToValue(AValue.As<Fw::TJSONNumber>());
        case Fw::TJSONKind::Bool:
        case Fw::TJSONKind::True:
        case Fw::TJSONKind::False: return Fw::TValue::FromBoolean(AValue.As<Fw::TJSONBool>().AsBoolean());
        case Fw::TJSONKind::Object: return RecordToValue(AValue.As<Fw::TJSONObject>());
        case Fw::TJSONKind::String: return Fw::TValue::FromString(std::string(AValue.As<Fw::TJSONString>().Text()));
        default: return Fw::TValue();
    }
}

}  // namespace

void TTavolinParametersMap::Assign(const TTavolinParametersMap* ASource) {
    // Clearing first would lose the contents when the source is this same map.
    if (ASource == this) return;
    Clear();
    if (ASource == nullptr) return;
    Fw::TMonitorLock lock(FMonitor);
    for (const auto& pair : *ASource) AddOrSetValue(pair.Key, pair.Value);
}

std::unique_ptr<Fw::TJSONObject> TTavolinParametersMap::ToJSON() const {
    auto object = std::make_unique<Fw::TJSONObject>();
    Fw::TJSONArray& values = object->AddArray("Values");
    for (const auto& pair : *this) {
        Fw::TJSONObject& item = values.AddObject();
        item.AddPair("Key", pair.Key);
        // A value without a JSON form still gets its item, with null as "Value", so the key is
        // kept.
        item.AddPair("Value", ValueToJSON(pair.Value));
    }
    return object;
}

// Replaces the contents: the map is cleared even when AObject is null or has no "Values" array.
void TTavolinParametersMap::FromJSON(const Fw::TJSONObject* AObject) {
    Clear();
    if (AObject == nullptr) return;
    const Fw::TJSONValue* values = AObject->GetValue("Values");
    if (values == nullptr || !values->Is<Fw::TJSONArray>()) return;
    for (const auto& element : values->As<Fw::TJSONArray>()) {
        const auto* item = element->TryAs<Fw::TJSONObject>();
        if (item == nullptr) continue;
        const Fw::TJSONValue* key = item->GetValue("Key");
        const Fw::TJSONValue* value = item->GetValue("Value");
        // Only the key's type is checked. A value that can't be converted is stored as the empty
        // value under its key, and a repeated key keeps the last value.
        if (key == nullptr || key->Kind() != Fw::TJSONKind::String || value == nullptr) continue;
        AddOrSetValue(std::string(key->As<Fw::TJSONString>().Text()), JSONToValue(*value));
    }
}

namespace UtilsParameters {
// Both stay empty because the conversions need no global table, unlike the language codes.
void Initialize() {}
void Finalize() {}
}  // namespace UtilsParameters

}  // namespace Tavolin

/*
 * Stores named tags and property sets on definitions and moves them to and from JSON. Tags pass
 * through one type check when set, and the typed getters then read them back with a default for a
 * missing name and an exception for a wrong type. Behaviours and extensions keep their values in a
 * properties object instead, which writes into the same JSON object as the definition's own
 * fields. Reading runs the base class first and then the additions of the derived class.
 */
#include "lib/definitions/Tavolin.DefTypes.Meta.h"

#include "framework/rtl/Guid.h"
#include "framework/rtl/SysUtils.h"

namespace Tavolin {

using Fw::TTypeKind;

// ------------------------------------------------------------ TMetaDef

TValue TMetaDef::GetTag(const std::string& AIndex) const {
    // A missing tag gives an empty TValue, so no exception tells the caller that the name is
    // unknown.
    const TValue* v = FTags.Find(AIndex);
    return v ? *v : TValue();
}

// The type check guards what enters the list, and FromJSON goes through it too. An accepted value
// replaces an earlier one of the same name; a rejected one leaves the list as it was.
void TMetaDef::SetTag(const std::string& AIndex, const TValue& AValue) {
    switch (AValue.Kind()) {
        case TTypeKind::Integer:
        case TTypeKind::Int64:
        case TTypeKind::Float:
        case TTypeKind::String:
        case TTypeKind::Boolean: FTags.AddOrSetValue(AIndex, AValue); return;
        default:
            throw Fw::Exception("TMetaDef.SetTag(): invalid meta tag type - only string, int, float and bool allowed");
    }
}

std::string TMetaDef::GetTagAsString(const std::string& AIndex) const {
    const TValue* v = FTags.Find(AIndex);
    if (v == nullptr) return std::string();
    if (v->Kind() != TTypeKind::String) throw Fw::EInvalidCast();
    return v->AsString();
}

std::int64_t TMetaDef::GetTagAsInt(const std::string& AIndex) const {
    const TValue* v = FTags.Find(AIndex);
    if (v == nullptr) return 0;
    // Floats are refused instead of rounded, so a tag holding 2.5 raises here.
    if (v->Kind() != TTypeKind::Integer && v->Kind() != TTypeKind::Int64) throw Fw::EInvalidCast();
    return v->AsInt64();
}

double TMetaDef::GetTagAsFloat(const std::string& AIndex) const {
    const TValue* v = FTags.Find(AIndex);
    if (v == nullptr) return 0.0;
    // Integers are accepted as well, because a JSON number written as 3 is stored as an integer
    // and must still be readable as 3.0.
    if (v->Kind() != TTypeKind::Integer && v->Kind() != TTypeKind::Int64 && v->Kind() != TTypeKind::Float)
        throw Fw::EInvalidCast();
    return v->AsExtended();
}

bool TMetaDef::GetTagAsBool(const std::string& AIndex) const {
    const TValue* v = FTags.Find(AIndex);
    if (v == nullptr) return false;
    if (v->Kind() != TTypeKind::Boolean) throw Fw::EInvalidCast();
    return v->AsBoolean();
}

// Tags are written as plain pairs beside the base fields, not in an object of their own.
std::unique_ptr<TJSONObject> TMetaDef::ToJSON() const {
    auto r = TCustomDef::ToJSON();
    for (const auto& pair : FTags) {
        const TValue& v = pair.Value;
        switch (v.Kind()) {
            case TTypeKind::Integer:
            case TTypeKind::Int64: r->AddPair(pair.Key, v.AsInt64()); break;
            case TTypeKind::Float: r->AddPair(pair.Key, v.AsExtended()); break;
            case TTypeKind::String: r->AddPair(pair.Key, v.AsString()); break;
            case TTypeKind::Boolean: r->AddPair(pair.Key, v.AsBoolean()); break;
            default: break;
        }
    }
    return r;
}

void TMetaDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue) {
    // Reading replaces the tags instead of merging them, so names absent from the JSON do not
    // survive.
    FTags.Clear();
    TCustomDef::FromJSON(AModel, AValue);
    for (const auto& pair : AValue) {
        // Names that differ only in surrounding blanks become the same tag, and the later one
        // wins.
        const std::string name = Fw::Trim(pair.Name());
        const TJSONValue* v = pair.JsonValue();
        TValue tag;
        if (const auto* n = v->TryAs<Fw::TJSONNumber>()) {
            const std::string text = Fw::Trim(n->Text());
            std::int64_t i = 0;
            double d = 0.0;
            // Text that fits a 64-bit integer stays exact. One past the range, such as
            // 9223372036854775808, fails that conversion and is kept as a float; text that neither
            // conversion accepts becomes 0.
            if (!IsFloatNumberText(text) && Fw::TryStrToInt64(text, i)) tag = TValue::FromInt64(i);
            else if (Fw::TryStrToFloat(text, d)) tag = TValue::FromFloat(d);
            else tag = TValue::FromInt64(0);
        } else if (const auto* b = v->TryAs<Fw::TJSONBool>()) {
            tag = TValue::FromBoolean(b->AsBoolean());
        } else if (const auto* s = v->TryAs<Fw::TJSONString>()) {
            tag = TValue::FromString(std::string(s->Text()));
        } else {
            continue;  // null, objects and arrays are no tags
        }
        SetTag(name, tag);
    }
}

// ------------------------------------------------------------ behaviours

TBehaviourDef::TBehaviourDef() : FProperties(std::make_unique<TProperties>()) {
    // Gives a new behaviour its own id from the start, before any JSON is read.
    SetId(Fw::TGUID::NewGuid().ToString());
}

std::unique_ptr<TJSONObject> TBehaviourDef::ToJSON() const {
    // Starts from an empty object rather than the base class's JSON, so a field added to the base
    // does not show up here by itself.
    auto r = std::make_unique<TJSONObject>();
    r->AddPair("Type", ClassName());
    r->AddPair("Id", Id());
    r->AddPair("PrefabClass", PrefabClass);
    FProperties->ToJSON(*r);
    return r;
}

void TBehaviourDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue) {
    TCustomDef::FromJSON(AModel, AValue);
    // A missing entry resets the field to an empty string, so no earlier value lingers.
    PrefabClass = ReadString(AValue, "PrefabClass", "");
    FProperties->FromJSON(AValue);
}

// ------------------------------------------------------------ extensions

TExtensionDef::TExtensionDef() : FProperties(std::make_unique<TProperties>()) {}

std::unique_ptr<TJSONObject> TExtensionDef::ToJSON() const {
    auto r = TCustomDef::ToJSON();
    FProperties->ToJSON(*r);
    return r;
}

void TExtensionDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue) {
    TCustomDef::FromJSON(AModel, AValue);
    FProperties->FromJSON(AValue);
}

// Compares ids exactly, including case, from the front of the list. With duplicate ids the first
// one wins, and null means none matched.
TExtensionDef* TExtensionDefList::FindExtensionById(std::string_view AId) const {
    for (TExtensionDef* e : *this)
        if (e->Id() == AId) return e;
    return nullptr;
}

}  // namespace Tavolin

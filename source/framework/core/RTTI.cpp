/*
 * Keeps the run-time description of classes and answers questions about it: which properties,
 * fields and methods a class has, how to create it and how to convert values for it. Each
 * TClassInfo holds only what its own class registered and points to its parent, so lookups walk
 * from the class up to TObject. A separate registry, guarded by one mutex, maps lower-case names
 * to class records and enumeration types to their value names. Classes fill their record and enter
 * the registry at start-up; UnregisterClass removes the names first and then empties the record.
 */
#include "framework/core/RTTI.h"

#include <cmath>
#include <map>
#include <mutex>

namespace Fw {
namespace {

// Folds ASCII letters only and ignores the locale, so names compare the same on every system;
// other bytes stay as they are.
char LowerChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerChar(a[i]) != LowerChar(b[i])) return false;
    return true;
}

std::string LowerName(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = LowerChar(c);
    return r;
}

// The class pointers are not owned; the records are statics of their classes. std::less<> lets
// FindClass search with a string_view without building a std::string.
struct TRegistry {
    std::mutex Lock;
    std::map<std::string, TClassInfo*, std::less<>> ByName;       // lower-case short name
    std::map<std::string, TClassInfo*, std::less<>> ByQualified;  // lower-case qualified name
    std::map<const TTypeInfo*, std::vector<std::string>> Enums;
};

TRegistry& Registry() {
    // Made on first use, so a registration that runs during static initialization finds it ready.
    static TRegistry r;
    return r;
}

}  // namespace

bool IsValidIdent(std::string_view AName) {
    if (AName.empty()) return false;
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    // The first character may not be a digit: "_9" passes, "9a" does not.
    if (!alpha(AName[0])) return false;
    for (char c : AName)
        if (!alpha(c) && !(c >= '0' && c <= '9')) return false;
    return true;
}

// ---------------------------------------------------------------------------
// TObject

TClassInfo* TObject::ClassInfo() {
    // The null parent marks the root, and every walk up the ancestors ends on it.
    static TClassInfo info("TObject", nullptr, ClassFactsOf<TObject>());
    return &info;
}

TClass TObject::ClassType() const { return ClassInfo(); }
std::string_view TObject::ClassName() const { return ClassType()->ClassName(); }
std::string_view TObject::UnitName() const { return ClassType()->UnitName(); }
std::string TObject::QualifiedClassName() const { return ClassType()->QualifiedClassName(); }
bool TObject::InheritsFrom(TClass AClass) const { return ClassType()->InheritsFrom(AClass); }
TClass TObject::ClassParent() const { return ClassType()->ClassParent(); }

// When AfterConstruction throws, the object goes through Free like any other, so BeforeDestruction
// must cope with an object whose second phase stopped halfway. The exception is passed on
// afterwards.
void TObject::Construct() {
    ConstructorsDone();
    try {
        AfterConstruction();
    } catch (...) {
        Free();
        throw;
    }
}

void TObject::Free() {
    // FreeLater is asked before anything is torn down, so an object that postpones its end is
    // still whole. BeforeDestruction has to come before delete, because virtual calls no longer
    // reach the derived class once its destructor has finished.
    if (FreeLater()) return;
    BeforeDestruction();
    delete this;
}

// ---------------------------------------------------------------------------
// TPropInfo

TValue TPropInfo::GetValue(TObject* instance) const {
    if (!Getter) throw EPropertyError(Format("Property %s is write-only", Name));
    return Getter(instance);
}

void TPropInfo::SetValue(TObject* instance, const TValue& value) const {
    if (!Setter) throw EPropertyError(Format("Property %s is read-only", Name));
    // Only a failed cast is translated, so the message can name the property and both kinds; other
    // exceptions of the setter pass through unchanged.
    try {
        Setter(instance, value);
    } catch (const EInvalidCast&) {
        throw EPropertyError(Format("Invalid property value for %s: %s expected, %s given", Name,
                                    TypeKindName(Kind), TypeKindName(value.Kind())));
    }
}

bool TPropInfo::IsStored(TObject* instance) const {
    // A stored function, when set, takes precedence over the constant.
    if (StoredFn) return StoredFn(instance);
    return StoredConst;
}

namespace {
// Compares a value with the default by the property's kind. What a missing default means differs:
// floats fall back to 0, strings to "", sets to the empty set, while ordinals, integers and events
// then never count as default.
bool EqualsDefault(const TPropInfo& p, bool hasDefault, const TValue& def, const TValue& value) {
    switch (p.Kind) {
        case TTypeKind::Float: {
            double d = hasDefault ? def.AsExtended() : 0.0;
            double v = value.AsExtended();
            // Both sides are narrowed first. A default of 0.1 given as double differs from a
            // stored 0.1f widened to double, but the two are equal as floats.
            if (p.IsSingle) return static_cast<float>(d) == static_cast<float>(v);
            return d == v;
        }
        case TTypeKind::String:
            return value.AsString() == (hasDefault ? def.AsString() : std::string());
        case TTypeKind::Integer:
        case TTypeKind::Int64:
            return hasDefault && def.AsInt64() == value.AsInt64();
        case TTypeKind::Boolean:
        case TTypeKind::Enumeration:
            return hasDefault && def.AsOrdinal() == value.AsOrdinal();
        case TTypeKind::Set:
            return hasDefault ? def.AsSetBits() == value.AsSetBits() : value.AsSetBits() == 0;
        case TTypeKind::Class:
            // For objects only null counts as default; a registered default is not looked at.
            return value.AsObject() == nullptr;
        case TTypeKind::Method:
            return hasDefault ? def == value : false;
        default:
            return hasDefault && def == value;
    }
}
}  // namespace

bool TPropInfo::IsDefaultValue(const TValue& value) const { return EqualsDefault(*this, HasDefault, Default, value); }

bool TPropInfo::IsDefaultValue(TObject* instance, const TValue& value) const {
    // The instance's own default is passed with hasDefault set to true, so it applies even if the
    // property has no fixed Default.
    if (DefaultFn && instance != nullptr) return EqualsDefault(*this, true, DefaultFn(instance), value);
    return IsDefaultValue(value);
}

// ---------------------------------------------------------------------------
// TClassInfo

TClassInfo::TClassInfo(std::string_view AName, TClassInfo* AParent, TClassFacts AFacts)
    : FName(AName), FParent(AParent), FFacts(AFacts) {}

std::string TClassInfo::QualifiedClassName() const {
    if (FUnitName.empty()) return FName;
    return FUnitName + "." + FName;
}

// A class inherits from itself. A null AClass gives false, since the loop stops before it compares
// null.
bool TClassInfo::InheritsFrom(TClass AClass) const {
    for (TClass c = this; c != nullptr; c = c->FParent)
        if (c == AClass) return true;
    return false;
}

// Starts at the class itself, so a redeclared property hides the ancestor's.
const TPropInfo* TClassInfo::FindProperty(std::string_view AName) const {
    for (TClass c = this; c != nullptr; c = c->FParent)
        for (const auto& p : c->FProps)
            if (SameName(p->Name, AName)) return p.get();
    return nullptr;
}

// Builds the list from the root down. If the ancestor has A and B and the class declares B and C,
// the result is A, the class's B, then C: a redeclaration changes the record but not the position.
std::vector<const TPropInfo*> TClassInfo::GetProperties() const {
    std::vector<TClass> chain;
    for (TClass c = this; c != nullptr; c = c->FParent) chain.push_back(c);
    std::vector<const TPropInfo*> result;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        for (const auto& p : (*it)->FProps) {
            bool replaced = false;
            for (auto& r : result)
                if (SameName(r->Name, p->Name)) {
                    r = p.get();
                    replaced = true;
                    break;
                }
            if (!replaced) result.push_back(p.get());
        }
    }
    return result;
}

// Unlike GetProperties this does not merge names: a field described by both a class and its
// ancestor appears twice.
std::vector<const TFieldInfo*> TClassInfo::GetFields() const {
    // One block: copies ask for the fields of every object they make.
    std::size_t count = 0;
    for (TClass c = this; c != nullptr; c = c->FParent) count += c->FFields.size();
    std::vector<const TFieldInfo*> result;
    result.reserve(count);
    for (TClass c = this; c != nullptr; c = c->FParent)
        for (const auto& f : c->FFields) result.push_back(f.get());
    return result;
}

const TMethodInfo* TClassInfo::FindMethod(std::string_view AName) const {
    for (TClass c = this; c != nullptr; c = c->FParent)
        for (const auto& m : c->FMethods)
            if (SameName(m->Name, AName)) return m.get();
    return nullptr;
}

const TMethodInfo* TClassInfo::FindMethodByCode(void (*Code)()) const {
    // Methods registered without code hold a null Code, so a null argument would otherwise match
    // the first of them.
    if (Code == nullptr) return nullptr;
    for (TClass c = this; c != nullptr; c = c->FParent)
        for (const auto& m : c->FMethods)
            if (m->Code == Code) return m.get();
    return nullptr;
}

// The count is checked before the invoker runs, so the invoker may index AArgs by parameter
// position. It receives this record too, which gives it the declared parameter types.
TValue TMethodInfo::Invoke(TObject* ATarget, const std::vector<TValue>& AArgs) const {
    if (AArgs.size() != Params.size())
        throw EArgumentException(Format("wrong number of arguments: %d expected, %d given",
                                        static_cast<int>(Params.size()), static_cast<int>(AArgs.size())));
    if (!Invoker) throw EInvalidCast(Format("Invalid class typecast: method %s cannot be called with values", Name));
    return Invoker(*this, ATarget, AArgs);
}

namespace {
// Does not return, so callers in ConvertValue need no return or break after it. The type or class
// name is added to the kind when known, to tell apart two types of the same kind.
[[noreturn]] void ConvertError(const TValue& AValue, const TParamInfo& AType) {
    std::string from = TypeKindName(AValue.Kind());
    if (AValue.TypeInfo() != nullptr) from += " " + std::string(AValue.TypeInfo()->ShortName());
    std::string to = TypeKindName(AType.Kind);
    if (AType.Type != nullptr) to += " " + std::string(AType.Type->ShortName());
    else if (AType.ClassType != nullptr) to += " " + std::string(AType.ClassType->ClassName());
    throw EInvalidCast(Format("Invalid class typecast: %s value given for %s", from, to));
}
}  // namespace

// Chooses by the target kind. It returns a value ready for a setter or invoker, or leaves through
// ConvertError; it never gives back a partly converted value.
TValue ConvertValue(const TValue& AValue, const TParamInfo& AType) {
    const TTypeKind from = AValue.Kind();
    const bool isInteger = from == TTypeKind::Integer || from == TTypeKind::Int64;
    switch (AType.Kind) {
        case TTypeKind::Integer:
        case TTypeKind::Int64:
            if (!isInteger) ConvertError(AValue, AType);
            // Both integer kinds become a 64-bit value here; no check against a narrower target is
            // made at this point.
            return TValue::FromInt64(AValue.AsInt64());
        case TTypeKind::Float:
            // Integers widen to float, but the reverse is refused above: 1 is accepted for a float
            // property, 1.5 is not accepted for an integer one.
            if (!isInteger && from != TTypeKind::Float) ConvertError(AValue, AType);
            return TValue::FromFloat(AValue.AsExtended());
        case TTypeKind::Boolean:
        case TTypeKind::String:
            if (from != AType.Kind) ConvertError(AValue, AType);
            return AValue;
        case TTypeKind::Enumeration: {
            // A value of the very same enumeration passes unchanged, without a range check. One of
            // another enumeration matches neither branch below and is refused.
            if (from == TTypeKind::Enumeration && AValue.TypeInfo() == AType.Type) return AValue;
            std::int64_t ordinal = 0;
            if (isInteger) {
                ordinal = AValue.AsInt64();
                const std::vector<std::string>* names = AType.Type ? EnumNames(AType.Type) : nullptr;
                bool inRange;
                // With registered names the names set the range: three names allow ordinals 0 to
                // 2.
                if (names != nullptr) {
                    inRange = ordinal >= 0 && ordinal < static_cast<std::int64_t>(names->size());
                } else {
                    // Without names the storage size sets it: one byte allows 0 to 255, and an
                    // unknown type counts as 32 bits. From 63 bits on the shift would leave the
                    // range of int64_t, so any ordinal that is not negative passes.
                    const std::size_t bits = AType.Type ? AType.Type->Size * 8 : 32;
                    inRange = ordinal >= 0 && (bits >= 63 || ordinal < (std::int64_t{1} << bits));
                }
                if (!inRange) ConvertError(AValue, AType);
            } else if (from == TTypeKind::String) {
                // Text is accepted only if the enumeration has registered names; a number written
                // as text is looked up as a name too.
                if (AType.Type == nullptr || !EnumValue(AType.Type, AValue.AsString(), ordinal))
                    ConvertError(AValue, AType);
            } else {
                ConvertError(AValue, AType);
            }
            return TValue::FromOrdinal(AType.Type, ordinal);
        }
        case TTypeKind::Class: {
            if (from != TTypeKind::Class) ConvertError(AValue, AType);
            TObject* object = AValue.AsObject();
            // Null fits any class, and a target without a declared class takes any object.
            if (object != nullptr && AType.ClassType != nullptr && !object->InheritsFrom(AType.ClassType))
                ConvertError(AValue, AType);
            return AValue;
        }
        default:
            // Sets, events and the remaining kinds have no conversion: kind and type identity must
            // both match.
            if (from != AType.Kind || AValue.TypeInfo() != AType.Type) ConvertError(AValue, AType);
            return AValue;
    }
}

TObject* TClassInfo::CreateInstance(TObject* AOwner) const {
    if (FFactory == nullptr)
        throw EClassNotFound(Format("Class %s cannot be created: no constructor registered", FName));
    return FFactory(AOwner);
}

// The flag counts for descendants, so it need only be set on the class that introduces Assign.
bool TClassInfo::HasAssign() const {
    for (TClass c = this; c != nullptr; c = c->FParent)
        if (c->FHasAssign) return true;
    return false;
}

// Replaces a property of the same name within this class only; an ancestor's stays and is merely
// hidden. The record is overwritten in place and held by unique_ptr, so references to it stay
// valid while more properties are added.
TPropInfo& TClassInfo::AddProperty(TPropInfo AProp) {
    AProp.Owner = this;
    for (auto& p : FProps)
        if (SameName(p->Name, AProp.Name)) {
            *p = std::move(AProp);
            return *p;
        }
    FProps.push_back(std::make_unique<TPropInfo>(std::move(AProp)));
    return *FProps.back();
}

TFieldInfo& TClassInfo::AddField(TFieldInfo AField) {
    AField.Owner = this;
    // Field names are compared exactly, whereas property and method names ignore case: "FDef" and
    // "fdef" are two fields.
    for (auto& f : FFields)
        if (f->Name == AField.Name) {
            *f = std::move(AField);
            return *f;
        }
    FFields.push_back(std::make_unique<TFieldInfo>(std::move(AField)));
    return *FFields.back();
}

TMethodInfo& TClassInfo::AddMethod(TMethodInfo AMethod) {
    for (auto& m : FMethods)
        if (SameName(m->Name, AMethod.Name)) {
            *m = std::move(AMethod);
            return *m;
        }
    FMethods.push_back(std::make_unique<TMethodInfo>(std::move(AMethod)));
    return *FMethods.back();
}

// Destroys the records, so pointers obtained from FindProperty, GetFields or FindMethod must not
// be used afterwards.
void TClassInfo::ClearRegistration() {
    FProps.clear();
    FFields.clear();
    FMethods.clear();
    FFactory = nullptr;
}

// ---------------------------------------------------------------------------
// Registry

void RegisterClassInfo(TClassInfo* AClass) {
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> lock(r.Lock);
    // The clash check comes before either map is changed, so a refused class leaves no trace.
    // Registering the same record again is allowed.
    std::string q = LowerName(AClass->QualifiedClassName());
    auto it = r.ByQualified.find(q);
    if (it != r.ByQualified.end() && it->second != AClass)
        throw EClassNotFound(Format("A class named %s already exists", AClass->QualifiedClassName()));
    r.ByQualified[q] = AClass;
    // The first class registered under a short name keeps it.
    r.ByName.emplace(LowerName(AClass->ClassName()), AClass);
}

void UnregisterClass(TClassInfo* AClass) {
    if (AClass == nullptr) return;
    {
        TRegistry& r = Registry();
        std::lock_guard<std::mutex> lock(r.Lock);
        // Searches by pointer rather than by name, so a short name held by another class is left
        // alone.
        for (auto it = r.ByQualified.begin(); it != r.ByQualified.end();)
            it = it->second == AClass ? r.ByQualified.erase(it) : std::next(it);
        for (auto it = r.ByName.begin(); it != r.ByName.end();)
            it = it->second == AClass ? r.ByName.erase(it) : std::next(it);
    }
    // Runs after the block has released the lock, when the class can no longer be found by name.
    AClass->ClearRegistration();
}

std::vector<TClass> RegisteredClasses() {
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> lock(r.Lock);
    std::vector<TClass> classes;
    classes.reserve(r.ByQualified.size());
    // The map is ordered by its lower-case keys, which gives the result its order.
    for (const auto& [name, info] : r.ByQualified) classes.push_back(info);
    return classes;
}

TClass FindClass(std::string_view AName) {
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> lock(r.Lock);
    // A name of usual length is lowered on the stack (the scene asks for a
    // class by name whenever a mesh takes a child).
    char buffer[128];
    // Declared outside the branch because key may point into it until both lookups are done.
    std::string longKey;
    std::string_view key;
    if (AName.size() <= sizeof buffer) {
        for (std::size_t i = 0; i < AName.size(); ++i) buffer[i] = LowerChar(AName[i]);
        key = std::string_view(buffer, AName.size());
    } else {
        longKey = LowerName(AName);
        key = longKey;
    }
    // Qualified names come first. A class without a unit has its bare name as qualified name, so
    // it is found here ahead of a class that holds the same short name in ByName.
    if (auto it = r.ByQualified.find(key); it != r.ByQualified.end()) return it->second;
    if (auto it = r.ByName.find(key); it != r.ByName.end()) return it->second;
    return nullptr;
}

TClass GetClass(std::string_view AName) {
    TClass c = FindClass(AName);
    if (c == nullptr) throw EClassNotFound(Format("Class %s not found", AName));
    return c;
}

void RegisterEnumNames(const TTypeInfo* AType, std::vector<std::string> ANames) {
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> lock(r.Lock);
    // Position in the list is the ordinal. A second call for the same type replaces its names.
    r.Enums[AType] = std::move(ANames);
}

const std::vector<std::string>* EnumNames(const TTypeInfo* AType) {
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> lock(r.Lock);
    auto it = r.Enums.find(AType);
    // The pointer outlives the lock. Map nodes do not move, so adding other enumerations leaves it
    // valid, but replacing the names of this one changes what it points to.
    return it == r.Enums.end() ? nullptr : &it->second;
}

std::string EnumName(const TTypeInfo* AType, std::int64_t AOrdinal) {
    const auto* names = EnumNames(AType);
    if (names != nullptr && AOrdinal >= 0 && AOrdinal < static_cast<std::int64_t>(names->size()))
        return (*names)[static_cast<std::size_t>(AOrdinal)];
    // With three names, ordinal 5 gives "5" and -1 gives "-1". EnumValue does not turn such a
    // number back into an ordinal.
    return std::to_string(AOrdinal);
}

// The first match wins when a name occurs twice. AOrdinal is written only on success, so the
// caller's value survives a failed lookup.
bool EnumValue(const TTypeInfo* AType, std::string_view AName, std::int64_t& AOrdinal) {
    const auto* names = EnumNames(AType);
    if (names == nullptr) return false;
    for (std::size_t i = 0; i < names->size(); ++i)
        if (SameName((*names)[i], AName)) {
            AOrdinal = static_cast<std::int64_t>(i);
            return true;
        }
    return false;
}

}  // namespace Fw

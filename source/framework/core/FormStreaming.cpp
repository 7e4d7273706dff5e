/*
 * Turns a component tree into a JSON description and back. TWriter walks the published properties,
 * collections and children of a root and leaves out default values; TReader reads the same shape,
 * creates the child components with the root as owner, and sets their properties. References
 * between components are gathered while reading and set once the whole tree exists, after which
 * Loaded is called on each component still alive. Setters may free objects meanwhile, so a guard
 * tells the reader, which drops them from its lists. Reading errors name the component and
 * property.
 */
#include "framework/core/FormStreaming.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "framework/core/FmxObject.h"
#include "framework/rtl/Json.h"
#include "framework/rtl/NetEncoding.h"
#include "framework/rtl/Streams.h"
#include "framework/rtl/SysUtils.h"

namespace Fw {
namespace {

const char* JsonKindName(const TJSONValue& v) {
    switch (v.Kind()) {
        case TJSONKind::Null: return "null";
        case TJSONKind::Bool:
        case TJSONKind::True:
        case TJSONKind::False: return "boolean";
        case TJSONKind::Number: return "number";
        case TJSONKind::String: return "string";
        case TJSONKind::Array: return "array";
        case TJSONKind::Object: return "object";
    }
    return "value";
}

// to_chars writes the shortest text that reads back as the same float: 0.1f becomes 0.1, where
// widening it to double first would give 0.10000000149011612. NaN and infinities are refused
// because JSON has no number for them.
std::unique_ptr<TJSONValue> SingleNumber(float v) {
    if (!std::isfinite(v)) throw EWriteError(Format("Invalid float value %s", std::to_string(v)));
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return TJSONNumber::FromText(std::string(buf, r.ptr));
}

// An error already raised by a reader in the form "Error reading C.P: ...".
bool NamesItsPlace(const Exception& e) {
    // Tells whether a caught error already carries its path. Such an error is passed on unchanged,
    // so nested reads do not wrap it a second time and the innermost place stays in the message.
    return dynamic_cast<const EReadError*>(&e) != nullptr && e.Message().rfind("Error reading ", 0) == 0;
}

// An enumeration value given by its ordinal (what the writer writes for an
// enumeration without registered names): within the named values when there
// are names.
bool OrdinalText(const TTypeInfo* AType, std::string_view AText, std::int64_t& AOrdinal) {
    // The whole text must be a decimal number: "2" passes, "2x", "+2" and an empty text do not.
    // With three registered names 0 to 2 are accepted; without names the value must fit 32 bits.
    // AOrdinal is written only on success.
    std::int64_t v = 0;
    auto r = std::from_chars(AText.data(), AText.data() + AText.size(), v);
    if (AText.empty() || r.ec != std::errc() || r.ptr != AText.data() + AText.size()) return false;
    if (const auto* names = EnumNames(AType)) {
        if (v < 0 || v >= static_cast<std::int64_t>(names->size())) return false;
    } else if (v < INT32_MIN || v > INT32_MAX) {
        return false;
    }
    AOrdinal = v;
    return true;
}

std::unique_ptr<TJSONValue> DoubleNumber(double v) {
    if (!std::isfinite(v)) throw EWriteError(Format("Invalid float value %s", std::to_string(v)));
    return std::make_unique<TJSONNumber>(v);
}

}  // namespace

// ---------------------------------------------------------------------------
// Reader

struct TReader::TCursor {
    // A cursor stands either on one value, which can be taken once, or on a list, where Index is
    // the next item to hand out. Nested lists stack further cursors on FCursors. The pointers
    // refer into the parsed document, which must outlive the read.
    const TJSONValue* Single = nullptr;
    bool Used = false;
    const TJSONArray* Array = nullptr;
    int Index = 0;
};

// A component reference waiting for its target. It is dropped when the instance or its component
// is freed, so ResolveFixups does not write into a freed object.
struct TReader::TFixup {
    TPersistent* Instance;
    const TPropInfo* Prop;
    std::string Name;
    TComponent* Component;  // the component the instance belongs to
    std::string Where;      // "Component.Property" for messages
};

// Follows the components and other objects of one read so none is touched
// after it is freed.
class TReader::TGuard : public TComponent, public TPersistentListener {
public:
    explicit TGuard(TReader* AReader) : TComponent(nullptr), FReader(AReader) { AddPersistentListener(this); }
    ~TGuard() override { RemovePersistentListener(this); }
    void Notification(TComponent* AComponent, TOperation AOperation) override {
        TComponent::Notification(AComponent, AOperation);
        if (AOperation == TOperation::opRemove && FReader != nullptr) FReader->Forget(AComponent);
    }
    void PersistentFreed(TPersistent* AObject) override {
        if (FReader != nullptr && AObject != this) FReader->InstanceFreed(AObject);
    }
    TReader* FReader;
};

TReader::TReader(TComponent* ARoot) : FRoot(ARoot), FGuard(new TGuard(this)) {}

TReader::~TReader() {
    // Cut the link first: freeing the guard may send notifications, and they must not reach a
    // reader that is being destroyed.
    FGuard->FReader = nullptr;
    FGuard->Free();
}

// Drops the references waiting to be written into AObject. If it is among the objects being read,
// the flag makes the next CheckNotFreed fail, and its address is kept in FFreedReading so that
// ReadItems knows not to call EndUpdate on it.
void TReader::InstanceFreed(TPersistent* AObject) {
    FFixups.erase(std::remove_if(FFixups.begin(), FFixups.end(),
                                 [AObject](const TFixup& f) { return f.Instance == AObject; }),
                  FFixups.end());
    if (std::find(FReading.begin(), FReading.end(), AObject) != FReading.end()) {
        FFreedWhileReading = true;
        FFreedReading.push_back(AObject);
    }
}

void TReader::CheckNotFreed() const {
    if (FFreedWhileReading) Fail("the object was freed while its properties were read");
}

// Takes a freed component out of the lists the reader walks later. FCreated shrinks here too,
// which is what ends the clean-up loop in ReadRoot, and FRoot becomes null, which later steps test
// before they use it.
void TReader::Forget(TComponent* AComponent) {
    auto drop = [AComponent](std::vector<TComponent*>& v) { v.erase(std::remove(v.begin(), v.end(), AComponent), v.end()); };
    drop(FCreated);
    drop(FLoaded);
    FFixups.erase(std::remove_if(FFixups.begin(), FFixups.end(),
                                 [AComponent](const TFixup& f) { return f.Component == AComponent; }),
                  FFixups.end());
    if (AComponent == FRoot) FRoot = nullptr;
    if (std::find(FReading.begin(), FReading.end(), AComponent) != FReading.end()) {
        FFreedWhileReading = true;
        FFreedReading.push_back(AComponent);
    }
}

// Both paths throw, so callers use a pointer right after the check that called Fail. With
// component Button1 and property Font.Size the message starts "Error reading Button1.Font.Size:",
// the form NamesItsPlace looks for.
void TReader::Fail(const std::string& AMessage) const {
    if (FPropName.empty()) throw EReadError(Format("Error reading %s: %s", FComponentName, AMessage));
    throw EReadError(Format("Error reading %s.%s: %s", FComponentName, FPropName, AMessage));
}

// Hands out the next value of the innermost cursor. A list moves on by one item per call and fails
// past its end; a single value fails when asked for twice. AWanted only serves the message.
const TJSONValue& TReader::NextValue(const char* AWanted) {
    if (FCursors.empty()) Fail(Format("no value to read (%s expected)", AWanted));
    TCursor& c = FCursors.back();
    if (c.Array != nullptr) {
        if (c.Index >= c.Array->Count()) Fail(Format("end of list reached (%s expected)", AWanted));
        return c.Array->Items(c.Index++);
    }
    if (c.Used || c.Single == nullptr) Fail(Format("no more values (%s expected)", AWanted));
    c.Used = true;
    return *c.Single;
}

std::string TReader::ReadString() {
    const TJSONValue& v = NextValue("string");
    if (v.Kind() != TJSONKind::String) Fail(Format("string expected, %s found", JsonKindName(v)));
    return std::string(v.As<TJSONString>().Text());
}

std::int32_t TReader::ReadInteger() {
    std::int64_t v = ReadInt64();
    if (v < INT32_MIN || v > INT32_MAX) Fail(Format("integer %d out of range", v));
    return static_cast<std::int32_t>(v);
}

std::int64_t TReader::ReadInt64() {
    const TJSONValue& v = NextValue("integer");
    std::int64_t r = 0;
    // The integer is parsed from the number's text without a detour through double, which cannot
    // hold all integers above 2^53 exactly.
    if (v.Kind() != TJSONKind::Number || !TryJSONTextToInt64(v.As<TJSONString>().Text(), r))
        Fail(Format("integer expected, %s found", JsonKindName(v)));
    return r;
}

double TReader::ReadFloat() {
    const TJSONValue& v = NextValue("number");
    double r = 0;
    if (v.Kind() != TJSONKind::Number || !TryJSONTextToDouble(v.As<TJSONString>().Text(), r))
        Fail(Format("number expected, %s found", JsonKindName(v)));
    return r;
}

float TReader::ReadSingle() {
    double d = ReadFloat();
    // Checked before the cast, since converting a finite double beyond the float range is
    // undefined: 1e39 is refused, while a value that only loses precision, such as 0.1, is
    // rounded.
    if (std::isfinite(d) && std::fabs(d) > 3.4028234663852886e38) Fail("number out of the single range");
    return static_cast<float>(d);
}

bool TReader::ReadBoolean() {
    const TJSONValue& v = NextValue("boolean");
    const TJSONBool* b = v.TryAs<TJSONBool>();
    if (b == nullptr) Fail(Format("boolean expected, %s found", JsonKindName(v)));
    return b->AsBoolean();
}

std::string TReader::ReadIdent() { return ReadString(); }

void TReader::ReadCollection(TCollection* ACollection) {
    const TJSONValue& v = NextValue("collection");
    ReadItems(ACollection, v, nullptr);
}

// The list is itself taken as one value of the enclosing cursor, then becomes the cursor on top
// until ReadListEnd. In [[1,2],3] the values 1 and 2 come from the inner cursor and 3 from the
// outer one.
void TReader::ReadListBegin() {
    const TJSONValue& v = NextValue("list");
    const TJSONArray* a = v.TryAs<TJSONArray>();
    if (a == nullptr) Fail(Format("list expected, %s found", JsonKindName(v)));
    TCursor c;
    c.Array = a;
    FCursors.push_back(c);
}

bool TReader::EndOfList() const {
    if (FCursors.empty() || FCursors.back().Array == nullptr) return true;
    return FCursors.back().Index >= FCursors.back().Array->Count();
}

void TReader::ReadListEnd() {
    if (FCursors.empty() || FCursors.back().Array == nullptr) Fail("no list open");
    // Leftover values are an error: a list [1,2,3] of which two were read is refused, so surplus
    // data does not vanish silently.
    if (!EndOfList()) Fail("list has more values than were read");
    FCursors.pop_back();
}

void TReader::DefineProperty(const std::string& AName, TReaderProc AReadData, TWriterProc, bool) {
    // An object may declare several stored names in its DefineProperties; only the one matching
    // the pending name, ignoring case, goes further. Once one was handled the rest are passed
    // over.
    if (FPendingHandled || !AReadData || !SameText(AName, FPendingName)) return;
    FPendingHandled = true;
    TCursor c;
    c.Single = FPendingValue;
    // The depth is taken before the push, so the resize after the call removes this cursor
    // together with any list the reader left open.
    std::size_t depth = FCursors.size();
    FCursors.push_back(c);
    AReadData(*this);
    FCursors.resize(depth);
    // A reader that reads objects with stored properties of their own (a
    // collection of pictures) has used the pending slot meanwhile.
    FPendingHandled = true;
}

void TReader::DefineBinaryProperty(const std::string& AName, TStreamProc AReadData, TStreamProc, bool) {
    if (FPendingHandled || !AReadData || !SameText(AName, FPendingName)) return;
    FPendingHandled = true;
    if (FPendingValue->Kind() != TJSONKind::String)
        Fail(Format("Base64 text expected, %s found", JsonKindName(*FPendingValue)));
    std::vector<std::uint8_t> bytes;
    try {
        bytes = TBase64Encoding::DecodeStringToBytes(FPendingValue->As<TJSONString>().Text());
    } catch (const Exception& e) {
        Fail(Format("invalid binary data: %s", e.Message()));
    }
    TMemoryStream stream;
    if (!bytes.empty()) stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    stream.SetPosition(0);
    AReadData(stream);
}

// Looks up a reference by name. A plain name such as Button1 means the root itself, then a
// component the root owns, then a global one. In Form2.Button1 the part before the dot is looked
// up globally and, failing that, compared with the root's name; Button1 is then searched in that
// owner. Null means not found.
TComponent* TReader::FindReference(std::string_view AName) const {
    std::size_t dot = AName.find('.');
    if (dot == std::string_view::npos) {
        if (FRoot != nullptr && SameText(FRoot->Name(), AName)) return FRoot;
        if (FRoot != nullptr)
            if (TComponent* c = FRoot->FindComponent(AName)) return c;
        return FindGlobalComponent(AName);
    }
    TComponent* owner = FindGlobalComponent(AName.substr(0, dot));
    if (owner == nullptr && FRoot != nullptr && SameText(FRoot->Name(), AName.substr(0, dot))) owner = FRoot;
    return owner ? owner->FindComponent(AName.substr(dot + 1)) : nullptr;
}

void TReader::ReadItems(TCollection* ACollection, const TJSONValue& AValue, TComponent* AComponent) {
    if (ACollection == nullptr) Fail("collection not assigned");
    const TJSONArray* items = AValue.TryAs<TJSONArray>();
    if (items == nullptr) Fail(Format("list of items expected, %s found", JsonKindName(AValue)));
    FReading.push_back(ACollection);
    ACollection->BeginUpdate();
    try {
        ACollection->Clear();
        for (const auto& v : *items) {
            const TJSONObject* o = v->TryAs<TJSONObject>();
            if (o == nullptr) Fail(Format("item object expected, %s found", JsonKindName(*v)));
            TCollectionItem* item = ACollection->Add();
            // Items add no index to the path: a property Width of an item in Columns is reported
            // as Columns.Width. The path is put back for the next item.
            std::string saved = FPropName;
            ReadProperties(item, *o, AComponent);
            FPropName = saved;
        }
    } catch (...) {
        FReading.pop_back();
        // BeginUpdate must be paired with EndUpdate on failure too, unless the collection was
        // freed meanwhile; FFreedReading tells, as the pointer itself cannot.
        if (std::find(FFreedReading.begin(), FFreedReading.end(), ACollection) == FFreedReading.end())
            ACollection->EndUpdate();
        throw;
    }
    FReading.pop_back();
    // Checked before EndUpdate, which would otherwise be called on a collection that a setter has
    // freed.
    CheckNotFreed();
    ACollection->EndUpdate();
}

// Converts one stored value to the kind of AProp. Plain values go through a cursor and the Read
// methods and are set at once; collections and sub-objects are filled in place; a component
// reference is only noted for later.
void TReader::ReadProperty(TPersistent* AObj, const TPropInfo& AProp, const TJSONValue& AValue,
                           TComponent* AComponent) {
    auto set = [&](const TValue& v) {
        if (!AProp.IsWritable()) Fail("property is read-only");
        try {
            AProp.SetValue(AObj, v);
        } catch (const Exception& e) {
            if (NamesItsPlace(e)) throw;
            Fail(e.Message());
        }
    };
    TCursor c;
    c.Single = &AValue;
    std::size_t depth = FCursors.size();
    FCursors.push_back(c);
    switch (AProp.Kind) {
        case TTypeKind::Integer: set(TValue::FromInteger(ReadInteger())); break;
        case TTypeKind::Int64: set(TValue::FromInt64(ReadInt64())); break;
        case TTypeKind::Float: set(TValue::FromFloat(AProp.IsSingle ? ReadSingle() : ReadFloat())); break;
        case TTypeKind::Boolean: set(TValue::FromBoolean(ReadBoolean())); break;
        case TTypeKind::String: set(TValue::FromString(ReadString())); break;
        case TTypeKind::Enumeration: {
            std::string name = ReadIdent();
            std::int64_t ord = 0;
            if (!EnumValue(AProp.Type, name, ord) && !OrdinalText(AProp.Type, name, ord))
                Fail(Format("invalid property value %s", name));
            set(TValue::FromOrdinal(AProp.Type, ord));
            break;
        }
        case TTypeKind::Set: {
            // Each element sets the bit of its ordinal: elements 0 and 2 give 1 | 4 = 5. The mask
            // has 64 bits, so ordinals from 64 on are refused. A repeated element changes nothing,
            // and an empty list gives the empty set.
            std::uint64_t bits = 0;
            ReadListBegin();
            while (!EndOfList()) {
                std::string name = ReadIdent();
                std::int64_t ord = 0;
                if ((!EnumValue(AProp.Type, name, ord) && !OrdinalText(AProp.Type, name, ord)) || ord < 0 || ord >= 64)
                    Fail(Format("invalid set element %s", name));
                bits |= std::uint64_t{1} << ord;
            }
            ReadListEnd();
            set(TValue::FromSetBits(AProp.Type, bits));
            break;
        }
        case TTypeKind::Method: {
            if (AValue.IsNull()) {
                static const TNotifyEvent unbound;  // every event has the layout target, code
                set(TValue::FromRaw(TTypeKind::Method, AProp.Type, &unbound));
                break;
            }
            std::string name = ReadString();
            if (FRoot == nullptr) Fail("no root to bind events to");
            // Handlers are looked up by name in the root's class and bound to the root, whichever
            // component has the event. The event type must match exactly, since the code will
            // later be called with that type's arguments.
            const TMethodInfo* m = FRoot->ClassType()->FindMethod(name);
            if (m == nullptr) Fail(Format("method %s not found in %s", name, FRoot->ClassName()));
            if (m->EventType != AProp.Type)
                Fail(Format("method %s does not fit the event (%s)", name, AProp.Type->ShortName()));
            set(m->MakeEvent(FRoot));
            break;
        }
        case TTypeKind::Class: {
            TClass cls = AProp.PropClass;
            if (cls->InheritsFrom(TComponent::ClassInfo())) {
                if (AValue.IsNull()) {
                    set(TValue::FromObject(nullptr));
                    break;
                }
                // The target may come later in the description, so only its name is kept;
                // ResolveFixups sets it once the components exist. Writability is tested now,
                // because that later step does not test it.
                std::string name = ReadString();
                if (!AProp.IsWritable()) Fail("property is read-only");
                FFixups.push_back(TFixup{AObj, &AProp, name, AComponent, FComponentName + "." + FPropName});
            } else if (cls->InheritsFrom(TCollection::ClassInfo())) {
                auto* coll = dynamic_cast<TCollection*>(AProp.GetValue(AObj).AsObject());
                ReadItems(coll, AValue, AComponent);
            } else {
                const TJSONObject* o = AValue.TryAs<TJSONObject>();
                if (o == nullptr) Fail(Format("object expected, %s found", JsonKindName(AValue)));
                // The sub-object is the one the owner already has: nothing is created or replaced,
                // so the property need not be writable, but a null one is an error.
                auto* sub = dynamic_cast<TPersistent*>(AProp.GetValue(AObj).AsObject());
                if (sub == nullptr) Fail("object not assigned");
                std::string saved = FPropName;
                ReadProperties(sub, *o, AComponent);
                FPropName = saved;
            }
            break;
        }
        default: Fail(Format("properties of kind %s are not stored", TypeKindName(AProp.Kind)));
    }
    const TCursor& done = FCursors.back();
    // Class and Method values may be handled without taking them from the cursor (a null, an
    // object, a collection), so an untouched cursor is an error only for the other kinds.
    if (done.Single != nullptr && !done.Used && AProp.Kind != TTypeKind::Class && AProp.Kind != TTypeKind::Method)
        Fail("value not read");
    FCursors.resize(depth);
}

namespace {
// Counts one level of nesting for the life of the scope.
struct TDepthScope {
    int& Depth;
    explicit TDepthScope(int& ADepth) : Depth(ADepth) { ++Depth; }
    ~TDepthScope() { --Depth; }
};
}  // namespace

namespace {
// Keeps AObj on the list of objects being read for the life of the scope.
struct TReadingScope {
    std::vector<TPersistent*>& List;
    TReadingScope(std::vector<TPersistent*>& AList, TPersistent* AObj) : List(AList) { List.push_back(AObj); }
    ~TReadingScope() { List.pop_back(); }
};
}  // namespace

void TReader::ReadProperties(TPersistent* AObj, const TJSONObject& AProps, TComponent* AComponent) {
    TDepthScope scope(FDepth);
    if (FDepth > FormMaxDepth) Fail("nested too deeply");
    TReadingScope reading(FReading, AObj);
    std::string prefix = FPropName;
    for (const TJSONPair& pair : AProps) {
        // A setter may free AObj or an object around it; such a loss stops the read before the
        // next property touches AObj.
        CheckNotFreed();
        FPropName = prefix.empty() ? pair.Name() : prefix + "." + pair.Name();
        ReadNamedProperty(AObj, pair.Name(), *pair.JsonValue(), AComponent);
        CheckNotFreed();
    }
    FPropName = prefix;
}

// Tries three meanings in turn: a published property of the class, a name the object declares in
// DefineProperties, and a dotted path into a sub-object. A value that none of them takes is an
// error, so misspelt names do not pass unnoticed.
void TReader::ReadNamedProperty(TPersistent* AObj, std::string_view AName, const TJSONValue& AValue,
                                TComponent* AComponent) {
    const TPropInfo* prop = AObj->ClassType()->FindProperty(AName);
    // Records and arrays are never stored as such: a stored value of that
    // name belongs to the object's own DefineProperties.
    const bool storable = prop != nullptr && prop->Published && prop->Kind != TTypeKind::Record &&
                          prop->Kind != TTypeKind::DynArray && prop->Kind != TTypeKind::Unknown;
    if (storable) {
        ReadProperty(AObj, *prop, AValue, AComponent);
        return;
    }
    // The pending slot is how DefineProperty knows which declared name is wanted and which value
    // goes with it.
    FPendingName = std::string(AName);
    FPendingValue = &AValue;
    FPendingHandled = false;
    const std::string where = FPropName;
    try {
        AObj->DefineProperties(*this);
    } catch (const Exception& e) {
        // The object's own reader failed: name the place.
        FPendingName.clear();
        FPendingValue = nullptr;
        FPendingHandled = false;
        if (NamesItsPlace(e)) throw;
        FPropName = where;
        Fail(e.Message());
    }
    bool handled = FPendingHandled;
    FPendingName.clear();
    FPendingValue = nullptr;
    FPendingHandled = false;
    if (handled) return;
    // DefineProperties is the object's own code and may have freed AObj, which is used again
    // below.
    CheckNotFreed();
    // "Position.Y": the first segment names a persistent sub-object.
    std::size_t dot = AName.find('.');
    if (dot != std::string_view::npos && dot > 0) {
        const TPropInfo* p = AObj->ClassType()->FindProperty(AName.substr(0, dot));
        // Component references and collections cannot be entered this way. For "Position.Y" the
        // object in Position is fetched and "Y" is read on it by the same rules, so longer paths
        // go one segment deeper per call, each counted against the depth limit.
        if (p != nullptr && p->Published && p->Kind == TTypeKind::Class && p->IsReadable() &&
            !p->PropClass->InheritsFrom(TComponent::ClassInfo()) &&
            !p->PropClass->InheritsFrom(TCollection::ClassInfo())) {
            auto* sub = dynamic_cast<TPersistent*>(p->GetValue(AObj).AsObject());
            if (sub == nullptr) Fail("object not assigned");
            TDepthScope scope(FDepth);
            if (FDepth > FormMaxDepth) Fail("nested too deeply");
            TReadingScope reading(FReading, sub);
            ReadNamedProperty(sub, AName.substr(dot + 1), AValue, AComponent);
            return;
        }
    }
    if (prop != nullptr && prop->Published)
        Fail(Format("properties of kind %s are not stored", TypeKindName(prop->Kind)));
    Fail(Format("Property %s does not exist", AName));
}

void TReader::ReadChildren(const TJSONObject& ADesc, TComponent* AParent) {
    const TJSONValue* children = ADesc.GetValue("Children");
    if (children == nullptr) return;
    const TJSONArray* list = children->TryAs<TJSONArray>();
    if (list == nullptr) Fail("\"Children\" must be a list");
    // A child's setter may free the parent: the read then fails.
    TReadingScope reading(FReading, AParent);
    for (const auto& v : *list) {
        CheckNotFreed();
        const TJSONObject* o = v->TryAs<TJSONObject>();
        if (o == nullptr) Fail("component description expected");
        ReadComponent(*o, AParent);
    }
}

// Creates one component, sets its name, parent and properties, then reads its children. The path
// is set first, since the checks that follow report through Fail; a component without a text name
// appears as <unnamed>.
void TReader::ReadComponent(const TJSONObject& ADesc, TComponent* AParent) {
    TDepthScope scope(FDepth);
    const TJSONValue* clsValue = ADesc.GetValue("Class");
    const TJSONValue* nameValue = ADesc.GetValue("Name");
    std::string name = nameValue && nameValue->Kind() == TJSONKind::String ? std::string(nameValue->As<TJSONString>().Text()) : "";
    FComponentName = name.empty() ? std::string("<unnamed>") : name;
    FPropName.clear();
    if (clsValue == nullptr || clsValue->Kind() != TJSONKind::String) Fail("component without \"Class\"");
    const std::string clsName(clsValue->As<TJSONString>().Text());
    TClass cls = FindClass(clsName);
    if (cls == nullptr) Fail(Format("Class %s not found", clsName));
    if (!cls->InheritsFrom(TComponent::ClassInfo())) Fail(Format("Class %s is not a component class", clsName));
    if (FRoot == nullptr) Fail("root freed while reading");
    if (FDepth > FormMaxDepth) Fail("components nested too deeply");

    TComponent* comp = nullptr;
    try {
        // The root owns each component created here, whatever its depth; the parent is a separate
        // matter, set below. This lets FindReference find them by name through the root.
        comp = dynamic_cast<TComponent*>(cls->CreateInstance(FRoot));
    } catch (const Exception& e) {
        if (NamesItsPlace(e)) throw;
        Fail(Format("cannot create %s: %s", clsName, e.Message()));
    }
    if (comp == nullptr) Fail(Format("Class %s is not a component class", clsName));
    // Listed at once, before a later step can fail: FCreated is what a failed read frees, FLoaded
    // what gets Loaded at the end. The notification makes the guard drop the component from both
    // if it is freed earlier.
    FCreated.push_back(comp);
    FLoaded.push_back(comp);
    comp->FreeNotification(FGuard);
    comp->SetComponentStateFlag(TComponentStateItem::csLoading, true);
    comp->SetComponentStateFlag(TComponentStateItem::csReading, true);
    try {
        comp->SetName(name);
        // Only a TFmxObject parent takes children; under a plain component the new one is merely
        // owned by the root.
        if (AParent != nullptr && dynamic_cast<TFmxObject*>(AParent) != nullptr) comp->SetParentComponent(AParent);
    } catch (const Exception& e) {
        if (NamesItsPlace(e)) throw;
        Fail(e.Message());
    }
    if (const TJSONValue* props = ADesc.GetValue("Properties")) {
        const TJSONObject* o = props->TryAs<TJSONObject>();
        if (o == nullptr) Fail("\"Properties\" must be an object");
        ReadProperties(comp, *o, comp);
        FPropName.clear();
    }
    // The component may have been freed by a setter meanwhile.
    if (std::find(FCreated.begin(), FCreated.end(), comp) == FCreated.end()) return;
    ReadChildren(ADesc, comp);
}

void TReader::ResolveFixups() {
    while (!FFixups.empty()) {
        // The entry is copied and removed before use: a setter may free components, and Forget
        // then erases entries from FFixups.
        TFixup f = FFixups.front();
        FFixups.erase(FFixups.begin());
        TComponent* target = FindReference(f.Name);
        std::size_t dot = f.Where.find('.');
        FComponentName = f.Where.substr(0, dot);
        FPropName = dot == std::string::npos ? std::string() : f.Where.substr(dot + 1);
        if (target == nullptr) Fail(Format("component %s not found", f.Name));
        // The type is checked here because the value is passed on as a plain object, while the
        // property expects PropClass or a descendant.
        if (!target->InheritsFrom(f.Prop->PropClass))
            Fail(Format("component %s is a %s, not a %s", f.Name, target->ClassName(), f.Prop->PropClass->ClassName()));
        try {
            f.Prop->SetValue(f.Instance, TValue::FromObject(target));
        } catch (const Exception& e) {
            Fail(e.Message());
        }
    }
    FPropName.clear();
}

// Reads the document into the existing root, which must not be null. The order matters: properties
// and children first, then references, then csReading cleared, then Loaded. ACreatedRoot decides
// what happens to the root on failure: true frees it, false leaves it to the caller with whatever
// was set so far.
void TReader::ReadRoot(const TJSONObject& ADoc, bool ACreatedRoot) {
    TComponent* root = FRoot;
    root->FreeNotification(FGuard);
    FLoaded.push_back(root);
    root->SetComponentStateFlag(TComponentStateItem::csLoading, true);
    root->SetComponentStateFlag(TComponentStateItem::csReading, true);
    try {
        const TJSONValue* clsValue = ADoc.GetValue("Class");
        const TJSONValue* nameValue = ADoc.GetValue("Name");
        FComponentName = root->Name().empty() ? std::string(root->ClassName()) : root->Name();
        if (clsValue == nullptr || clsValue->Kind() != TJSONKind::String) Fail("description without \"Class\"");
        TClass cls = FindClass(clsValue->As<TJSONString>().Text());
        // The named class may be an ancestor of the root's class: a root of a class derived from
        // the one named is accepted, the reverse is not.
        if (cls == nullptr || !root->InheritsFrom(cls))
            Fail(Format("the description is of a %s, not of a %s", clsValue->As<TJSONString>().Text(),
                        root->ClassName()));
        if (nameValue != nullptr) {
            if (nameValue->Kind() != TJSONKind::String) Fail("\"Name\" must be a string");
            const std::string name(nameValue->As<TJSONString>().Text());
            if (!SameText(name, root->Name())) {
                try {
                    root->SetName(name);
                } catch (const Exception& e) {
                    Fail(e.Message());
                }
            }
            FComponentName = name;
        }
        if (const TJSONValue* props = ADoc.GetValue("Properties")) {
            const TJSONObject* o = props->TryAs<TJSONObject>();
            if (o == nullptr) Fail("\"Properties\" must be an object");
            ReadProperties(root, *o, root);
            FPropName.clear();
        }
        ReadChildren(ADoc, root);
        ResolveFixups();
        // Copied because Loaded may free components, and the guard would then erase from FLoaded
        // during the walk. csReading goes off for the whole list before the first Loaded, so a
        // Loaded that looks at another component of this read does not find it still marked.
        std::vector<TComponent*> loaded = FLoaded;
        for (TComponent* c : loaded) c->SetComponentStateFlag(TComponentStateItem::csReading, false);
        // A Loaded may free other components: each still alive gets its call once.
        for (TComponent* c : loaded) {
            if (std::find(FLoaded.begin(), FLoaded.end(), c) == FLoaded.end()) continue;
            FComponentName = c->Name();
            FPropName.clear();
            try {
                c->Loaded();
            } catch (const Exception& e) {
                if (NamesItsPlace(e)) throw;
                Fail(e.Message());
            }
        }
    } catch (...) {
        // Free what this read made, last first; the guard drops each from the lists.
        while (!FCreated.empty()) FCreated.back()->Free();
        // The root may be gone by now. If the caller supplied it, it stays, with its flags cleared
        // and without a tie to the guard, which is freed with the reader.
        if (FRoot != nullptr) {
            FRoot->SetComponentStateFlag(TComponentStateItem::csReading, false);
            FRoot->SetComponentStateFlag(TComponentStateItem::csLoading, false);
            FRoot->RemoveFreeNotification(FGuard);
            if (ACreatedRoot) FRoot->Free();
        }
        throw;
    }
    // The guard is freed with the reader, so the survivors stop notifying it. What was freed
    // meanwhile is no longer in FLoaded.
    for (TComponent* c : FLoaded) c->RemoveFreeNotification(FGuard);
}

// ---------------------------------------------------------------------------
// Writer

struct TWriter::TSlot {
    // Holds either one owned value or a list being filled. Array does not own: the list already
    // belongs to the slot or list around it.
    std::unique_ptr<TJSONValue> Single;
    TJSONArray* Array = nullptr;
};

TWriter::TWriter(TComponent* ARoot) : FRoot(ARoot) {}
TWriter::~TWriter() = default;

void TWriter::Put(std::unique_ptr<TJSONValue> AValue) {
    if (FSlots.empty()) throw EWriteError("no property is being written");
    TSlot& s = FSlots.back();
    if (s.Array != nullptr) {
        s.Array->Add(std::move(AValue));
    } else {
        if (s.Single) throw EWriteError("a stored property holds one value; write a list for more");
        s.Single = std::move(AValue);
    }
}

void TWriter::WriteString(std::string_view AValue) { Put(std::make_unique<TJSONString>(AValue)); }
void TWriter::WriteInteger(std::int64_t AValue) { Put(std::make_unique<TJSONNumber>(AValue)); }
void TWriter::WriteFloat(double AValue) { Put(DoubleNumber(AValue)); }
void TWriter::WriteSingle(float AValue) { Put(SingleNumber(AValue)); }
void TWriter::WriteBoolean(bool AValue) { Put(JsonDetail::MakeBool(AValue)); }
void TWriter::WriteIdent(std::string_view AValue) { WriteString(AValue); }

void TWriter::WriteCollection(TCollection* ACollection) {
    auto arr = std::make_unique<TJSONArray>();
    if (ACollection != nullptr) WriteCollectionItems(ACollection, *arr);
    Put(std::move(arr));
}

void TWriter::WriteListBegin() {
    auto arr = std::make_unique<TJSONArray>();
    TJSONArray* raw = arr.get();
    // The list is handed over before it is filled; the raw pointer stays valid because only the
    // ownership moves, not the object.
    Put(std::move(arr));
    TSlot s;
    s.Array = raw;
    FSlots.push_back(std::move(s));
}

void TWriter::WriteListEnd() {
    if (FSlots.empty() || FSlots.back().Array == nullptr) throw EWriteError("no list open");
    FSlots.pop_back();
}

void TWriter::DefineProperty(const std::string& AName, TReaderProc, TWriterProc AWriteData, bool AHasData) {
    // Without data the name is left out of the document altogether. FDefineTarget is the JSON
    // object that receives the pair; WriteProperties sets it around its call of DefineProperties.
    if (!AHasData || !AWriteData || FDefineTarget == nullptr) return;
    std::size_t depth = FSlots.size();
    FSlots.push_back(TSlot());
    AWriteData(*this);
    // AWriteData must close each list it opens: starting from depth 0 the size is 1 here, and 2
    // would mean a WriteListBegin without its end.
    if (FSlots.size() != depth + 1) throw EWriteError(Format("list of %s not closed", AName));
    std::unique_ptr<TJSONValue> v = std::move(FSlots.back().Single);
    FSlots.pop_back();
    if (!v) throw EWriteError(Format("no value written for %s", AName));
    FDefineTarget->AddPair(AName, std::move(v));
}

void TWriter::DefineBinaryProperty(const std::string& AName, TStreamProc, TStreamProc AWriteData, bool AHasData) {
    if (!AHasData || !AWriteData || FDefineTarget == nullptr) return;
    TMemoryStream stream;
    AWriteData(stream);
    FDefineTarget->AddPair(AName, TBase64Encoding::EncodeBytesToString(stream.Memory(),
                                                                        static_cast<std::size_t>(stream.Size())));
}

// Gives the name under which FindReference can find ATarget again. The root and what it owns use
// the plain name; a component of another owner is written as Owner.Name, but only if the global
// lookup of the owner's name leads to that very owner. With an empty result WriteProperties leaves
// the reference out.
std::string TWriter::ReferenceName(TComponent* ATarget) const {
    if (ATarget == FRoot) return ATarget->Name();
    if (ATarget->Owner() == FRoot) return ATarget->Name();
    if (ATarget->Owner() != nullptr && FindGlobalComponent(ATarget->Owner()->Name()) == ATarget->Owner())
        return ATarget->Owner()->Name() + "." + ATarget->Name();
    if (FindGlobalComponent(ATarget->Name()) == ATarget) return ATarget->Name();
    return std::string();
}

bool TWriter::WriteCollectionItems(TCollection* ACollection, TJSONArray& AInto) {
    for (TCollectionItem* item : ACollection->ItemList()) {
        // An item with nothing but defaults still writes an empty object, so the number of items
        // survives.
        TJSONObject& o = AInto.AddObject();
        WriteProperties(item, o);
    }
    return ACollection->Count() > 0;
}

void TWriter::WriteProperties(TPersistent* AObj, TJSONObject& AInto) {
    for (const TPropInfo* p : AObj->ClassType()->GetProperties()) {
        if (!p->Published || !p->IsReadable() || !p->IsStored(AObj)) continue;
        // Objects and events are settled in this first switch and end with continue; the plain
        // kinds go on to the writable and default checks below. Those do not suit collections and
        // sub-objects, which are read back in place without a setter.
        switch (p->Kind) {
            case TTypeKind::Record:
            case TTypeKind::DynArray:
            case TTypeKind::Unknown: continue;
            case TTypeKind::Class: {
                TObject* o = p->GetValue(AObj).AsObject();
                if (o == nullptr) continue;
                if (p->PropClass->InheritsFrom(TComponent::ClassInfo())) {
                    if (!p->IsWritable()) continue;
                    std::string name = ReferenceName(static_cast<TComponent*>(dynamic_cast<TComponent*>(o)));
                    if (!name.empty()) AInto.AddPair(p->Name, name);
                } else if (auto* coll = dynamic_cast<TCollection*>(o)) {
                    auto arr = std::make_unique<TJSONArray>();
                    if (WriteCollectionItems(coll, *arr)) AInto.AddPair(p->Name, std::move(arr));
                } else if (auto* sub = dynamic_cast<TPersistent*>(o)) {
                    auto obj = std::make_unique<TJSONObject>();
                    WriteProperties(sub, *obj);
                    // A sub-object whose properties are all at their defaults, and which declares
                    // no data of its own, yields no pairs and is left out.
                    if (obj->Count() > 0) AInto.AddPair(p->Name, std::move(obj));
                }
                continue;
            }
            case TTypeKind::Method: {
                TValue v = p->GetValue(AObj);
                TNotifyEvent e;  // every event has the same layout: target, code
                std::memcpy(static_cast<void*>(&e), v.RawData(), sizeof e);
                // The reader binds handlers to the root alone, so an event on another object could
                // not be restored and is not written. The same holds for code without an entry in
                // the root's method table.
                if (!e.Assigned() || e.Target() != FRoot) continue;
                const TMethodInfo* m =
                    FRoot->ClassType()->FindMethodByCode(reinterpret_cast<void (*)()>(e.Code()));
                if (m != nullptr) AInto.AddPair(p->Name, m->Name);
                continue;
            }
            default: break;
        }
        if (!p->IsWritable()) continue;
        TValue v = p->GetValue(AObj);
        // A value equal to its default is left out: TComponent's Tag, for one, has the default 0,
        // so a Tag of 0 is not written.
        if (p->IsDefaultValue(AObj, v)) continue;
        switch (p->Kind) {
            case TTypeKind::Integer:
            case TTypeKind::Int64: AInto.AddPair(p->Name, std::make_unique<TJSONNumber>(v.AsInt64())); break;
            case TTypeKind::Float:
                AInto.AddPair(p->Name, p->IsSingle ? SingleNumber(static_cast<float>(v.AsExtended()))
                                                    : DoubleNumber(v.AsExtended()));
                break;
            case TTypeKind::Boolean: AInto.AddPair(p->Name, v.AsBoolean()); break;
            case TTypeKind::String: AInto.AddPair(p->Name, v.AsString()); break;
            case TTypeKind::Enumeration: AInto.AddPair(p->Name, EnumName(p->Type, v.AsOrdinal())); break;
            case TTypeKind::Set: {
                auto arr = std::make_unique<TJSONArray>();
                std::uint64_t bits = v.AsSetBits();
                // The reverse of the reader's mask: bits 5 (binary 101) yield elements 0 and 2, so
                // a set is written in ordinal order.
                for (int i = 0; i < 64; ++i)
                    if (bits & (std::uint64_t{1} << i)) arr->Add(EnumName(p->Type, i));
                AInto.AddPair(p->Name, std::move(arr));
                break;
            }
            default: break;
        }
    }
    // Writing can nest, for instance when AWriteData writes a collection whose items come through
    // here again. The old target is put back so that further names of the outer object land in its
    // own JSON object.
    TJSONObject* saved = FDefineTarget;
    FDefineTarget = &AInto;
    AObj->DefineProperties(*this);
    FDefineTarget = saved;
}

void TWriter::WriteComponent(TComponent* AComponent, TJSONArray& AInto) {
    TJSONObject& o = AInto.AddObject();
    TClass cls = AComponent->ClassType();
    // The short class name is used if looking it up leads back to this class; otherwise the
    // qualified name keeps the reader from picking a namesake.
    o.AddPair("Class", FindClass(cls->ClassName()) == cls ? std::string(cls->ClassName()) : cls->QualifiedClassName());
    o.AddPair("Name", AComponent->Name());
    AComponent->SetComponentStateFlag(TComponentStateItem::csWriting, true);
    try {
        auto props = std::make_unique<TJSONObject>();
        WriteProperties(AComponent, *props);
        if (props->Count() > 0) o.AddPair("Properties", std::move(props));
        auto children = std::make_unique<TJSONArray>();
        // The root is passed as the owner to match: TFmxObject hands on only children that are
        // stored and owned by it, so children with another owner stay out of the description.
        AComponent->GetChildren([&](TComponent* c) { WriteComponent(c, *children); }, FRoot);
        if (children->Count() > 0) o.AddPair("Children", std::move(children));
    } catch (...) {
        AComponent->SetComponentStateFlag(TComponentStateItem::csWriting, false);
        throw;
    }
    AComponent->SetComponentStateFlag(TComponentStateItem::csWriting, false);
}

std::string TWriter::WriteRoot() {
    TJSONObject doc;
    TClass cls = FRoot->ClassType();
    doc.AddPair("Class", FindClass(cls->ClassName()) == cls ? std::string(cls->ClassName()) : cls->QualifiedClassName());
    doc.AddPair("Name", FRoot->Name());
    FRoot->SetComponentStateFlag(TComponentStateItem::csWriting, true);
    try {
        auto props = std::make_unique<TJSONObject>();
        WriteProperties(FRoot, *props);
        if (props->Count() > 0) doc.AddPair("Properties", std::move(props));
        auto children = std::make_unique<TJSONArray>();
        // Walks a copy of the list of what the root owns. At this level only components without a
        // parent, or with the root as parent, are written; one that sits in a panel is reached
        // through that panel's WriteComponent, and writing it here too would create it twice on
        // reading.
        for (TComponent* c : std::vector<TComponent*>(FRoot->ComponentList())) {
            if (c->ComponentStyle().Contains(TComponentStyleItem::csSubComponent)) continue;
            if (auto* fmx = dynamic_cast<TFmxObject*>(c); fmx != nullptr && !fmx->Stored()) continue;
            TComponent* parent = c->GetParentComponent();
            if (parent != nullptr && parent != FRoot) continue;
            WriteComponent(c, *children);
        }
        if (children->Count() > 0) doc.AddPair("Children", std::move(children));
    } catch (...) {
        FRoot->SetComponentStateFlag(TComponentStateItem::csWriting, false);
        throw;
    }
    FRoot->SetComponentStateFlag(TComponentStateItem::csWriting, false);
    return doc.Format();
}

// ---------------------------------------------------------------------------

namespace {
std::unique_ptr<TJSONObject> ParseDescription(std::string_view AText) {
    TJSONValue::TParseError err;
    std::unique_ptr<TJSONValue> v = TJSONValue::ParseJSONValue(AText, &err);
    if (!v) throw EReadError(Format("Invalid form description at offset %d: %s", err.Offset, err.Message));
    if (!v->Is<TJSONObject>()) throw EReadError("Invalid form description: an object expected");
    return std::unique_ptr<TJSONObject>(static_cast<TJSONObject*>(v.release()));
}
}  // namespace

void ReadComponentFromText(TComponent* ARoot, std::string_view AText) {
    if (ARoot == nullptr) throw EReadError("no component to read into");
    std::unique_ptr<TJSONObject> doc = ParseDescription(AText);
    TReader reader(ARoot);
    // The root belongs to the caller even when reading fails, hence false.
    reader.ReadRoot(*doc, false);
}

// The class is checked before a component is created. The reader frees the new root if reading
// fails; on success it is returned, created with AOwner as its owner.
TComponent* CreateComponentFromText(std::string_view AText, TComponent* AOwner) {
    std::unique_ptr<TJSONObject> doc = ParseDescription(AText);
    const TJSONValue* cls = doc->GetValue("Class");
    if (cls == nullptr || cls->Kind() != TJSONKind::String) throw EReadError("Invalid form description: no \"Class\"");
    TClass c = FindClass(cls->As<TJSONString>().Text());
    if (c == nullptr) throw EReadError(Format("Class %s not found", cls->As<TJSONString>().Text()));
    if (!c->InheritsFrom(TComponent::ClassInfo()))
        throw EReadError(Format("Class %s is not a component class", c->ClassName()));
    auto* root = dynamic_cast<TComponent*>(c->CreateInstance(AOwner));
    TReader reader(root);
    reader.ReadRoot(*doc, true);
    return root;
}

std::string WriteComponentToText(TComponent* ARoot) {
    if (ARoot == nullptr) throw EWriteError("no component to write");
    TWriter writer(ARoot);
    return writer.WriteRoot();
}

}  // namespace Fw

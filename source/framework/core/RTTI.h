#pragma once
// The root class TObject, class records and run-time type information.
//
// Every class of the object model names itself with FW_CLASS in its body,
// which gives it a class record (T::ClassInfo()) and the virtual
// ClassType(). Published properties, the fields deep duplication copies,
// the method table form reading binds events by, and the factory of the
// virtual constructor are declared at module start-up with a builder
// (framework/core/ClassBuilder.h):
//
//   class TTavolinMesh : public TTavolinControl {
//       FW_CLASS(TTavolinMesh, TTavolinControl)
//   public:
//       explicit TTavolinMesh(Fw::TComponent* AOwner);
//       static void RegisterClass();      // member, so private fields are reachable
//       ...
//   };
//
//   void TTavolinMesh::RegisterClass() {
//       Fw::TClassBuilder<TTavolinMesh>("Tavolin.Mesh")
//           .Property("WrapMode", &TTavolinMesh::GetWrapMode, &TTavolinMesh::SetWrapMode)
//               .Default(TMeshWrapMode::Stretch)
//           .Property("Opacity", &TTavolinMesh::GetOpacity, &TTavolinMesh::SetOpacity).Default(1.0f)
//           .Property("Coordinates", &TTavolinMesh::GetCoordinates, &TTavolinMesh::SetCoordinates).Public()
//           .Event("OnRender", &TTavolinMesh::FOnRender)
//           .Field("FDef", &TTavolinMesh::FDef)
//           .Field("FMaterialSource", &TTavolinMesh::FMaterialSource, Fw::TFieldFlag::ReferenceOnly);
//   }
//
// and TTavolinMesh::RegisterClass() is called from the module's Initialize;
// Fw::UnregisterClass(TTavolinMesh::ClassInfo()) from its Finalize.
//
// FW_CLASS opens with public: and leaves the class body in private access.
// A class without FW_CLASS reports its nearest described ancestor's record
// (whose Type() is then not the object's own class).
//
// Objects are made in two phases: the C++ constructor, then the virtual
// AfterConstruction(), both run by Fw::Create<T>(args...) and by the class
// factory. A constructor never relies on a derived override.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Value.h"

namespace Fw {

class TObject;
class TClassInfo;
using TClass = const TClassInfo*;

FW_DECLARE_EXCEPTION(EClassNotFound, Exception)
FW_DECLARE_EXCEPTION(EPropertyError, Exception)

// What a class record knows of the C++ class it describes, read from the
// class itself when the record is made.
struct TClassFacts {
    // The class.
    const std::type_info* Type = nullptr;
    // A component class whose Notification is the one TComponent declares
    // (neither the class nor an ancestor declares one of its own). False
    // when that cannot be told: another Notification hides it, or one out
    // of reach from outside the class.
    bool BaseNotification = false;
    // A collection class whose Notify and Update are the ones TCollection
    // declares (no code of its own runs as the collection is told).
    bool BaseCollectionHooks = false;
};

template <typename T>
TClassFacts ClassFactsOf() {
    TClassFacts facts;
    facts.Type = &typeid(T);
    // TComponent names the type of a pointer to its own Notification; the
    // address of T's Notification has that type exactly when the name
    // finds TComponent's declaration.
    if constexpr (requires { typename T::TBaseNotification; &T::Notification; })
        facts.BaseNotification = std::is_same_v<decltype(&T::Notification), typename T::TBaseNotification>;
    if constexpr (requires {
                      typename T::TBaseNotify;
                      typename T::TBaseUpdate;
                      &T::Notify;
                      &T::Update;
                  })
        facts.BaseCollectionHooks = std::is_same_v<decltype(&T::Notify), typename T::TBaseNotify> &&
                                    std::is_same_v<decltype(&T::Update), typename T::TBaseUpdate>;
    return facts;
}

// Declares the class record of Name, whose base class is Parent.
#define FW_CLASS(Name, Parent)                                                 \
public:                                                                        \
    using inherited = Parent;                                                  \
    static ::Fw::TClassInfo* ClassInfo() {                                     \
        static ::Fw::TClassInfo info(#Name, Parent::ClassInfo(),               \
                                     ::Fw::ClassFactsOf<Name>());              \
        return &info;                                                          \
    }                                                                          \
    ::Fw::TClass ClassType() const override { return ClassInfo(); }            \
                                                                               \
private:

// ---------------------------------------------------------------------------

class TObject {
public:
    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    virtual ~TObject() = default;

    static TClassInfo* ClassInfo();
    virtual TClass ClassType() const;

    std::string_view ClassName() const;
    // The unit (module) the class was registered with, "Tavolin.Mesh".
    std::string_view UnitName() const;
    // "Tavolin.Mesh.TTavolinMesh"; the class name alone without a unit.
    std::string QualifiedClassName() const;
    bool InheritsFrom(TClass AClass) const;
    TClass ClassParent() const;

    // Second phase of construction, run by Create<T>() and the class factory.
    virtual void AfterConstruction() {}
    // First phase of destruction, run by Free() while the whole object is
    // alive; components unlink and free what they own here.
    virtual void BeforeDestruction() {}

    // BeforeDestruction, then delete. Null-safe through FreeAndNil/Free(obj).
    // An object busy in a call that runs handlers may take the request over
    // (FreeLater) and free itself when that call returns.
    void Free();

    template <typename T>
    bool Is() const {
        return dynamic_cast<const T*>(this) != nullptr;
    }

protected:
    // Asked first by Free: true when the object keeps itself for now and
    // frees itself later (Free again) instead.
    virtual bool FreeLater() { return false; }

    // Run by Create<T>() and the class factory before AfterConstruction:
    // the constructors have all run, and the object is of its own class
    // from here on (a virtual call made while a constructor runs reaches
    // that constructor's class).
    virtual void ConstructorsDone() {}
    // The second phase of creation (Constructed): ConstructorsDone, then
    // AfterConstruction; the object is freed again when that fails.
    // Components also refuse to answer one that a handler freed meanwhile.
    virtual void Construct();

    template <typename T>
    friend T* Constructed(T* AObj);
};

// Frees obj when not null.
inline void Free(TObject* obj) {
    if (obj != nullptr) obj->Free();
}
template <typename T>
void FreeAndNil(T*& obj) {
    T* p = obj;
    obj = nullptr;
    if (p != nullptr) p->Free();
}

// Deleter for std::unique_ptr of framework objects.
struct TObjectDeleter {
    void operator()(TObject* obj) const {
        if (obj != nullptr) obj->Free();
    }
};
template <typename T>
using TObjectPtr = std::unique_ptr<T, TObjectDeleter>;

// An object a class holds in place, used like a TObjectPtr to it: made and
// freed with its holder, never re-pointed (a part made with its holder costs
// no block of its own).
template <typename T>
class TObjectInPlace {
public:
    template <typename... A>
    explicit TObjectInPlace(A&&... args) : FValue(std::forward<A>(args)...) {}
    TObjectInPlace(const TObjectInPlace&) = delete;
    TObjectInPlace& operator=(const TObjectInPlace&) = delete;

    T* get() const { return &FValue; }
    T* operator->() const { return &FValue; }
    T& operator*() const { return FValue; }
    explicit operator bool() const { return true; }

private:
    mutable T FValue;
};

// The second phase of creation: AObj's ConstructorsDone, then its
// AfterConstruction; AObj is freed again when that fails. A component that
// a handler of its AfterConstruction (a form's OnCreate) freed is never
// answered: EComponentError names its class.
template <typename T>
T* Constructed(T* AObj) {
    static_cast<TObject*>(AObj)->Construct();
    return AObj;
}

// Two-phase creation: constructor, then AfterConstruction (the object is
// freed again when that fails, and EComponentError is raised for a
// component freed meanwhile).
template <typename T, typename... A>
T* Create(A&&... args) {
    return Constructed(new T(std::forward<A>(args)...));
}

// Checked cast: null stays null; an object of another class raises
// EInvalidCast ("Invalid class typecast").
template <typename T, typename S>
T* As(S* obj) {
    if (obj == nullptr) return nullptr;
    T* r = dynamic_cast<T*>(obj);
    if (r == nullptr) throw EInvalidCast();
    return r;
}

// ---------------------------------------------------------------------------
// Published properties.

class TPropInfo {
public:
    using TGetter = std::function<TValue(TObject*)>;
    using TSetter = std::function<void(TObject*, const TValue&)>;
    using TStoredFn = std::function<bool(TObject*)>;
    using TDefaultFn = std::function<TValue(TObject*)>;

    std::string Name;
    TTypeKind Kind = TTypeKind::Unknown;
    // Enumeration, set element, record, event or array type, or the distinct
    // integer type of a number (a colour); null otherwise.
    const TTypeInfo* Type = nullptr;
    // Declared class of an object-typed property.
    TClass PropClass = nullptr;
    // The class that declared the property.
    TClass Owner = nullptr;
    // A float property kept in single precision.
    bool IsSingle = false;
    // Streamed with forms; reflective-only properties (paths, animations) are not.
    bool Published = true;
    bool StoredConst = true;
    TStoredFn StoredFn;
    bool HasDefault = false;
    TValue Default;
    // A default that depends on the instance (a sub-object whose owner
    // gives it its starting value); takes the place of Default when set.
    TDefaultFn DefaultFn;
    TGetter Getter;
    TSetter Setter;

    bool IsReadable() const { return static_cast<bool>(Getter); }
    bool IsWritable() const { return static_cast<bool>(Setter); }
    // Raises EPropertyError naming the property when it cannot be read or written.
    TValue GetValue(TObject* instance) const;
    void SetValue(TObject* instance, const TValue& value) const;
    bool IsStored(TObject* instance) const;
    // The value equals the default (numbers compare numerically; a float
    // property without a default has default 0, a string property "", an
    // ordinal property without a default has none).
    bool IsDefaultValue(const TValue& value) const;
    // As above, against the instance's own default when the property has one.
    bool IsDefaultValue(TObject* instance, const TValue& value) const;
};

// ---------------------------------------------------------------------------
// Fields deep duplication copies.

enum class TFieldKind {
    Object,      // pointer to a TObject (or an owned std::unique_ptr of one)
    DynArray,    // std::vector<...>: never copied
    Event,       // TEvent<...>: copied by value, target re-bound by the duplicator
    Value,       // anything else with a copy assignment: copied by value
    NoTypeInfo   // described but never copied
};

enum class TFieldFlag : std::uint32_t {
    None = 0,
    ReferenceOnly = 1,     // a weak link: never Assign'ed into, only mapped or left
    Owned = 2,             // the object owns the target (std::unique_ptr): never re-pointed
};
inline TFieldFlag operator|(TFieldFlag a, TFieldFlag b) {
    return static_cast<TFieldFlag>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}
inline bool HasFlag(TFieldFlag set, TFieldFlag f) {
    return (static_cast<std::uint32_t>(set) & static_cast<std::uint32_t>(f)) != 0;
}

class TFieldInfo {
public:
    std::string Name;
    TFieldKind Kind = TFieldKind::Value;
    TFieldFlag Flags = TFieldFlag::None;
    TClass Owner = nullptr;
    // Object fields: the declared class.
    TClass FieldClass = nullptr;
    const TTypeInfo* Type = nullptr;
    // The C++ type name contains "<" (a generic container).
    bool GenericContainer = false;

    std::function<TObject*(TObject*)> GetObject;          // Object
    std::function<void(TObject*, TObject*)> SetObject;    // Object (not Owned)
    std::function<void(TObject*, TObject*)> CopyValue;    // Value, Event: dst, src
    std::function<TObject*(TObject*)> GetEventTarget;     // Event
    std::function<void(TObject*, TObject*)> SetEventTarget;

    bool IsReferenceOnly() const { return HasFlag(Flags, TFieldFlag::ReferenceOnly); }
    bool IsOwned() const { return HasFlag(Flags, TFieldFlag::Owned); }
};

// ---------------------------------------------------------------------------
// Method table: methods a stored form binds events to by name, and methods
// called by name with a list of values (Invoke).

// The declared type of a parameter or property: its kind, its type
// identity (enumerations, records, sets, arrays, events, distinct integer
// types) and, for objects, its class.
struct TParamInfo {
    TTypeKind Kind = TTypeKind::Unknown;
    const TTypeInfo* Type = nullptr;
    TClass ClassType = nullptr;
};

class TMethodInfo {
public:
    using TInvoker = std::function<TValue(const TMethodInfo& AMethod, TObject* ATarget, const std::vector<TValue>& AArgs)>;

    std::string Name;
    // The event type the method fits (TEvent<...>); null for a method that
    // returns a value.
    const TTypeInfo* EventType = nullptr;
    // The method's code as stored in an event bound to it.
    void (*Code)() = nullptr;
    // Builds the event value bound to target (empty for a method that
    // returns a value).
    std::function<TValue(TObject* target)> MakeEvent;
    // The parameters in declaration order.
    std::vector<TParamInfo> Params;
    TInvoker Invoker;

    // Calls the method on ATarget with AArgs, each converted to its
    // parameter's type by ConvertValue; the result (empty for void). A wrong
    // count raises EArgumentException "wrong number of arguments: %d
    // expected, %d given", a value that does not convert EInvalidCast, a
    // target of another class EInvalidCast. The method's own exceptions pass
    // through.
    TValue Invoke(TObject* ATarget, const std::vector<TValue>& AArgs) const;
};

// AValue as a value of the given kind, for an argument or a property:
// integers from integer values (range-checked when read), floats from any
// number, Booleans from Booleans, strings from strings, enumerations from
// their own values, from ordinals in range or from their names (any case),
// objects from object values of the class (or null); any other kind only
// from a value of exactly that type. Anything else raises EInvalidCast.
TValue ConvertValue(const TValue& AValue, const TParamInfo& AType);

// ---------------------------------------------------------------------------

class TClassInfo {
public:
    using TFactory = TObject* (*)(TObject* AOwner);

    TClassInfo(std::string_view AName, TClassInfo* AParent, TClassFacts AFacts = {});
    TClassInfo(const TClassInfo&) = delete;
    TClassInfo& operator=(const TClassInfo&) = delete;

    std::string_view ClassName() const { return FName; }
    std::string_view UnitName() const { return FUnitName; }
    std::string QualifiedClassName() const;
    TClass ClassParent() const { return FParent; }
    bool InheritsFrom(TClass AClass) const;
    // The C++ class described (null when not told).
    const std::type_info* Type() const { return FFacts.Type; }
    // See TClassFacts.
    bool BaseNotification() const { return FFacts.BaseNotification; }
    bool BaseCollectionHooks() const { return FFacts.BaseCollectionHooks; }

    // Published and reflective properties, case-insensitive, the most
    // derived declaration first.
    const TPropInfo* FindProperty(std::string_view AName) const;
    // Every property, ancestors' first, a redeclared property in the place
    // of the ancestor's.
    std::vector<const TPropInfo*> GetProperties() const;
    // Every described field, own first, then the ancestors'.
    std::vector<const TFieldInfo*> GetFields() const;
    const TMethodInfo* FindMethod(std::string_view AName) const;
    // The method of this class or an ancestor whose code is Code.
    const TMethodInfo* FindMethodByCode(void (*Code)()) const;

    bool HasFactory() const { return FFactory != nullptr; }
    // Virtual constructor: a new instance (components take AOwner as owner,
    // collection items take it as their collection), after AfterConstruction.
    // Raises EClassNotFound when the class has no factory.
    TObject* CreateInstance(TObject* AOwner) const;
    // The class (or an ancestor) offers Assign (TPersistent).
    bool HasAssign() const;

    // Registration (ClassBuilder.h). Clear drops everything registered.
    void SetUnitName(std::string_view AUnit) { FUnitName = AUnit; }
    void SetFactory(TFactory AFactory) { FFactory = AFactory; }
    void SetHasAssign(bool AValue) { FHasAssign = AValue; }
    TPropInfo& AddProperty(TPropInfo AProp);
    TFieldInfo& AddField(TFieldInfo AField);
    TMethodInfo& AddMethod(TMethodInfo AMethod);
    void ClearRegistration();

private:
    std::string FName;
    std::string FUnitName;
    TClassInfo* FParent;
    TClassFacts FFacts;
    TFactory FFactory = nullptr;
    bool FHasAssign = false;
    std::vector<std::unique_ptr<TPropInfo>> FProps;
    std::vector<std::unique_ptr<TFieldInfo>> FFields;
    std::vector<std::unique_ptr<TMethodInfo>> FMethods;
};

// ---------------------------------------------------------------------------
// Class registry (written at module start-up and shut-down only).

// Makes the class findable by its name and its unit-qualified name; a
// different class already registered under the same qualified name raises
// EClassNotFound ("A class named %s already exists").
void RegisterClassInfo(TClassInfo* AClass);
void UnregisterClass(TClassInfo* AClass);
// By short ("TTavolinMesh") or qualified name, case-insensitive; null when unknown.
TClass FindClass(std::string_view AName);
// As FindClass, raising EClassNotFound ("Class %s not found").
TClass GetClass(std::string_view AName);
// Every class registered now, once each, in the order of their qualified names.
std::vector<TClass> RegisteredClasses();

// ---------------------------------------------------------------------------
// Enumerations: the names streamed for their values.

void RegisterEnumNames(const TTypeInfo* AType, std::vector<std::string> ANames);
template <typename E>
void RegisterEnum(std::vector<std::string> ANames) {
    RegisterEnumNames(TypeInfoOf<E>(), std::move(ANames));
}
// Null when the enumeration has no registered names.
const std::vector<std::string>* EnumNames(const TTypeInfo* AType);
// The name of ordinal, or its number as text when unnamed.
std::string EnumName(const TTypeInfo* AType, std::int64_t AOrdinal);
// The ordinal of AName (case-insensitive); false when unknown.
bool EnumValue(const TTypeInfo* AType, std::string_view AName, std::int64_t& AOrdinal);

// ASCII identifier: a letter or "_", then letters, digits or "_".
bool IsValidIdent(std::string_view AName);

}  // namespace Fw

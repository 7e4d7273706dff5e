#pragma once
// The definition model: format-neutral descriptions of everything a model
// holds. Every definition derives from TCustomDef, writes itself as one JSON
// object that begins with "Type" (the module-qualified class name) and "Id",
// followed by the members of each class level, base class first, and reads
// itself back from such an object through the member readers below.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "framework/rtl/Generics.h"
#include "framework/rtl/Json.h"
#include "framework/rtl/Value.h"
#include "lib/definitions/Tavolin.DefTypes.Utils.h"

namespace Tavolin {

using Fw::TJSONArray;
using Fw::TJSONObject;
using Fw::TJSONValue;
using Fw::TValue;

class TMeshDef;
class TModelDef;
class TTransformDef;
class TTavolinAssetsPackage;  // asset packages (assets subsystem)

// One that builds on a model definition it does not own (a model control
// built from a package's definition): told when the definition goes.
class IModelDefUser {
public:
    virtual ~IModelDefUser() = default;
    // ADef is being freed (the definitions it owns are still whole): the
    // user lets go of it and of everything it built from it.
    virtual void ModelDefGoing(TModelDef* ADef) = 0;
};

// Class identity of a definition: its short name, the module it belongs to and
// its instance size. Importers that derive their own definitions override
// UnitName with their module.
#define TAVOLIN_DEF_CLASS(Name)                                                      \
public:                                                                              \
    static constexpr const char* StaticClassName = #Name;                            \
    const char* ClassName() const override { return #Name; }                         \
    std::int64_t InstanceSize() const override { return sizeof(Name); }              \
                                                                                     \
private:

// One member of a shader uniform block, as custom properties may hold it.
struct TUBOUniformDef {
    std::string Name;
    std::int32_t DataType = 0;
    std::int32_t Layout = 0;
    std::int32_t ArrayLength = 0;
    std::string ValueAsString;
    friend bool operator==(const TUBOUniformDef&, const TUBOUniformDef&) = default;
};
// TValue carries records as plain bytes, so a uniform definition (which holds
// texts) travels as a one-element array of its own type.
TValue UBOUniformDefToValue(const TUBOUniformDef& AValue);
bool TryValueToUBOUniformDef(const TValue& AValue, TUBOUniformDef& AResult);

class TCustomDef {
public:
    static constexpr const char* StaticClassName = "TCustomDef";

    TCustomDef();
    virtual ~TCustomDef();
    TCustomDef(const TCustomDef&) = delete;
    TCustomDef& operator=(const TCustomDef&) = delete;

    const std::string& Id() const {
        if (FId.empty())
            if (const TSharedId* shared = FSharedId.load(std::memory_order_acquire)) return shared->Text;
        return FId;
    }
    void SetId(std::string AValue) {
        FId = std::move(AValue);
        if (FSharedId.load(std::memory_order_relaxed) != nullptr) ReleaseSharedId();
    }
    // Takes AOther's id. A long one is not copied but shared with AOther
    // (and every other definition that took it so): many references to one
    // material keep one text.
    void SetIdOf(const TCustomDef& AOther);

    virtual const char* ClassName() const { return StaticClassName; }
    virtual const char* UnitName() const { return "Tavolin.DefTypes"; }
    // The definition as a mesh definition (itself for a TMeshDef, null
    // otherwise), for the scene's per-frame walks without a type test.
    virtual TMeshDef* AsMeshDef() { return nullptr; }
    // "Tavolin.DefTypes.TMeshDef".
    std::string QualifiedClassName() const;
    virtual std::int64_t InstanceSize() const { return sizeof(TCustomDef); }

    // Estimate of the memory the definition occupies.
    virtual std::int64_t GetSize() const;
    // The asset package the definition's data comes from; only definitions
    // that hold package data answer it.
    virtual TTavolinAssetsPackage* GetAssetsPackage() const;
    // A new JSON object describing the definition; the caller owns it.
    virtual std::unique_ptr<TJSONObject> ToJSON() const;
    // Fills the definition from a JSON object; AModel is the model being read
    // (may be null for a definition read on its own).
    virtual void FromJSON(TModelDef* AModel, const TJSONObject& AValue);
    // Resolves references by identifier once a whole document has been read.
    virtual bool LateResolveFromJSON(TModelDef* AModel, const TJSONObject& AValue);

    // ---- member readers: an absent member, or one of an unexpected JSON
    // kind, gives the default; they never fail (ReadGUID excepted).
    static std::string ReadValueText(const TJSONObject& AValue, std::string_view AName, std::string_view ADefault);
    static std::string ReadString(const TJSONObject& AValue, std::string_view AName, std::string_view ADefault);
    static double ReadFloat(const TJSONObject& AValue, std::string_view AName, double ADefault);
    static std::int32_t ReadInteger(const TJSONObject& AValue, std::string_view AName, std::int32_t ADefault);
    static bool ReadBoolean(const TJSONObject& AValue, std::string_view AName, bool ADefault);
    static TPoint3D ReadPoint3D(const TJSONObject& AValue, std::string_view AName, const TPoint3D& ADefault);
    static TMatrix3D ReadMatrix3D(const TJSONObject& AValue, std::string_view AName, const TMatrix3D& ADefault);
    static TVector3D ReadVector3D(const TJSONObject& AValue, std::string_view AName, const TVector3D& ADefault);
    static TAlphaColorF ReadColor(const TJSONObject& AValue, std::string_view AName, const TAlphaColorF& ADefault);
    // GUID text "{8-4-4-4-12}"; a malformed text raises EConvertError.
    static std::string ReadGUID(const TJSONObject& AValue, std::string_view AName, std::string_view ADefault);
    static bool HasValue(const TJSONObject& AValue, std::string_view AName);
    template <class TJSONClass>
    static bool HasValueOfClass(const TJSONObject& AValue, std::string_view AName) {
        const TJSONValue* v = AValue.GetValue(AName);
        return v != nullptr && v->Is<TJSONClass>();
    }

    // Typed values of custom properties and their JSON.
    static std::unique_ptr<TJSONValue> RttiValueToJSON(const TValue& AValue);
    static TValue JSONToRttiValue(const TJSONValue& AValue);

private:
    // An id text shared between definitions.
    struct TSharedId {
        std::atomic<int> References;
        const std::string Text;
    };
    // The shared text of this definition's id, made on first use.
    TSharedId* SharedId() const;
    void ReleaseSharedId();

    // The id, unless it is empty and FSharedId holds it (a definition that
    // took another's long id); with an id of its own, FSharedId is null or a
    // copy of it for others to take.
    std::string FId;
    mutable std::atomic<TSharedId*> FSharedId{nullptr};
};

// Integer of a JSON number: a text holding ".", ",", "e" or "E" is read as a
// double and rounded to the nearest integer (halves to even); any other text
// as a 32-bit integer. EConvertError when the value is outside that range.
std::int32_t JSONNumberToInteger(const Fw::TJSONNumber& ANumber);
std::int32_t JSONNumberTextToInteger(std::string_view AText);
// Whether a number text is written in the floating-point form.
bool IsFloatNumberText(std::string_view AText);

// A floating-point member's value in a document: a JSON number, or for a
// value that is not finite (JSON has no number for it) the string "INF",
// "-INF", "NAN" or "-NAN" (NonFiniteText), which reads back as that value.
std::unique_ptr<Fw::TJSONValue> FloatToJSON(double AValue);
// The value of a JSON number or of one of those strings; false for any
// other value (a number text that is none also gives false).
bool TryJSONToFloat(const Fw::TJSONValue& AValue, double& AResult);

// Custom properties: name (case-sensitive, unique) -> typed value, in the
// order they were added.
class TProperties : public Fw::TDictionary<std::string, TValue> {
public:
    std::int64_t GetSize() const;
    // Appends "Properties": [{"Name": ..., "Value": ...}, ...].
    void ToJSON(TJSONObject& AJSON) const;
    // Replaces the whole content from the member "Properties".
    void FromJSON(const TJSONObject& AValue);
};

// ---- classes of child nodes by their "Type" (node readers): written at
// module start-up only. Any text not listed reads as a mesh node.
using TTransformDefFactory = TTransformDef* (*)(TCustomDef* AOwner);
void RegisterTransformDefClass(std::string_view AQualifiedName, TTransformDefFactory AFactory);
void UnregisterTransformDefClass(std::string_view AQualifiedName);
TTransformDefFactory FindTransformDefClass(std::string_view AQualifiedName);
// A new node of the class the type text selects, created for AOwner.
TTransformDef* CreateTransformDefByType(std::string_view AType, TCustomDef* AOwner);

namespace DefTypes {
// Module start-up and shut-down: the number format and the class tables.
void Initialize();
void Finalize();
}  // namespace DefTypes

}  // namespace Tavolin

#pragma once
// Stored form descriptions: a JSON document per root component.
//
//   {
//     "Class": "TForm2", "Name": "Form2",
//     "Properties": { "Caption": "...", "OnCreate": "FormCreate" },
//     "Children": [
//       { "Class": "TTavolinViewport", "Name": "TavolinViewport1",
//         "Properties": { "Position": { "X": 1 }, "Camera": "TavolinCamera1",
//                         "Items": [ { "Caption": "a" } ], "BinaryData": "<base64>" },
//         "Children": [ ... components whose parent is the viewport ... ] },
//       ...
//     ]
//   }
//
// Members keep their order. A member of a sub-object may also be given by
// its dotted name ("Position.Y": 6). Property values: numbers, true/false, strings,
// enumeration names, sets as arrays of names, events as the name of a method
// of the root's class, component references as the component's name ("Form.Name"
// for a component of another global root), persistent sub-objects as nested
// objects, collections as arrays of item objects; the properties a component
// defines itself (DefineProperties) follow the published ones: binary ones as
// Base64 text, the others as whatever their writer wrote.
//
// Reading creates each component through the class registry with the root as
// owner, in stream order, with csLoading and csReading set, gives it its name
// and parent, and sets each property as it is read (so setters run while the
// component is loading; a constructor tells loading by Owner()->IsLoading()).
// Component references are set after the whole description is read, then
// every component (the root first) gets Loaded(). Any failure raises
// EReadError naming the component and property; the components the read
// created are freed again. A setter may free components and objects: a
// reference waiting to be set in a freed object is dropped with it, and an
// object freed while its own properties are being read fails the read.
//
// Writing stores the published, stored properties whose values differ from
// their defaults, and the root's components (owned by the root, stored,
// without parent or under a written parent).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/Classes.h"

namespace Fw {

class TJSONValue;
class TJSONObject;
class TJSONArray;

// Reads ARoot's own properties and its components from AText.
void ReadComponentFromText(TComponent* ARoot, std::string_view AText);
// Creates the root of AText through the class registry, owned by AOwner,
// and reads it; nothing of it stays alive when the read fails.
TComponent* CreateComponentFromText(std::string_view AText, TComponent* AOwner);
// The description of ARoot and its components (indented JSON text).
std::string WriteComponentToText(TComponent* ARoot);

// The value access DefineProperty readers get.
class TReader final : public TFiler {
public:
    TReader(TComponent* ARoot);
    ~TReader() override;
    TReader(const TReader&) = delete;
    TReader& operator=(const TReader&) = delete;

    TComponent* Root() const { return FRoot; }

    std::string ReadString();
    std::int32_t ReadInteger();
    std::int64_t ReadInt64();
    double ReadFloat();
    float ReadSingle();
    bool ReadBoolean();
    // An enumeration or other identifier written by WriteIdent.
    std::string ReadIdent();
    // The items of a collection (the collection is cleared first).
    void ReadCollection(TCollection* ACollection);
    void ReadListBegin();
    bool EndOfList() const;
    void ReadListEnd();

    void DefineProperty(const std::string& AName, TReaderProc AReadData, TWriterProc AWriteData,
                        bool AHasData) override;
    void DefineBinaryProperty(const std::string& AName, TStreamProc AReadData, TStreamProc AWriteData,
                              bool AHasData) override;

    // Used by the read entry points.
    void ReadRoot(const TJSONObject& ADoc, bool ACreatedRoot);

private:
    struct TCursor;
    struct TFixup;
    class TGuard;

    const TJSONValue& NextValue(const char* AWanted);
    void ReadComponent(const TJSONObject& ADesc, TComponent* AParent);
    void ReadProperties(TPersistent* AObj, const TJSONObject& AProps, TComponent* AComponent);
    // One member of "Properties": a published property, a defined one, or a
    // dotted path into a sub-object ("Position.Y").
    void ReadNamedProperty(TPersistent* AObj, std::string_view AName, const TJSONValue& AValue,
                           TComponent* AComponent);
    void ReadProperty(TPersistent* AObj, const TPropInfo& AProp, const TJSONValue& AValue, TComponent* AComponent);
    void ReadItems(TCollection* ACollection, const TJSONValue& AValue, TComponent* AComponent);
    void ReadChildren(const TJSONObject& ADesc, TComponent* AParent);
    void ResolveFixups();
    void Forget(TComponent* AComponent);
    // Any persistent object freed while this read runs.
    void InstanceFreed(TPersistent* AObject);
    // Raises when an object whose properties are being read was freed.
    void CheckNotFreed() const;
    TComponent* FindReference(std::string_view AName) const;
    [[noreturn]] void Fail(const std::string& AMessage) const;

    TComponent* FRoot;
    std::vector<TCursor> FCursors;
    std::vector<TFixup> FFixups;
    std::vector<TComponent*> FCreated;  // stream order
    std::vector<TComponent*> FLoaded;   // the root, then FCreated
    TGuard* FGuard;
    std::string FComponentName;  // for messages
    std::string FPropName;
    std::string FPendingName;    // defined property being looked for
    const TJSONValue* FPendingValue = nullptr;
    bool FPendingHandled = false;
    int FDepth = 0;  // nesting of components and sub-objects being read
    std::vector<TPersistent*> FReading;  // objects whose properties are being read, outermost first
    bool FFreedWhileReading = false;
    std::vector<const TPersistent*> FFreedReading;  // which of them
};

// The deepest nesting of components and property objects a stored form may have.
inline constexpr int FormMaxDepth = 256;

// The value access DefineProperty writers get.
class TWriter final : public TFiler {
public:
    explicit TWriter(TComponent* ARoot);
    ~TWriter() override;
    TWriter(const TWriter&) = delete;
    TWriter& operator=(const TWriter&) = delete;

    TComponent* Root() const { return FRoot; }

    void WriteString(std::string_view AValue);
    void WriteInteger(std::int64_t AValue);
    void WriteFloat(double AValue);
    void WriteSingle(float AValue);
    void WriteBoolean(bool AValue);
    void WriteIdent(std::string_view AValue);
    void WriteCollection(TCollection* ACollection);
    void WriteListBegin();
    void WriteListEnd();

    void DefineProperty(const std::string& AName, TReaderProc AReadData, TWriterProc AWriteData,
                        bool AHasData) override;
    void DefineBinaryProperty(const std::string& AName, TStreamProc AReadData, TStreamProc AWriteData,
                              bool AHasData) override;

    // Used by the write entry point.
    std::string WriteRoot();

private:
    struct TSlot;
    void Put(std::unique_ptr<TJSONValue> AValue);
    void WriteComponent(TComponent* AComponent, TJSONArray& AInto);
    void WriteProperties(TPersistent* AObj, TJSONObject& AInto);
    bool WriteCollectionItems(TCollection* ACollection, TJSONArray& AInto);
    std::string ReferenceName(TComponent* ATarget) const;

    TComponent* FRoot;
    std::vector<TSlot> FSlots;
    TJSONObject* FDefineTarget = nullptr;
};

}  // namespace Fw

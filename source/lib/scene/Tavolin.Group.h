#pragma once
// A prefab container with descriptive metadata, built from a group
// definition. It builds no children itself.

#include <string>

#include "framework/core/Events.h"
#include "framework/rtl/Time.h"
#include "lib/scene/Tavolin.Transform.h"

namespace Tavolin {

// Sender and prefab.
using TOnPrefabGroupEvent = Fw::TEvent<Fw::TObject*, Fw::TObject*>;

class TTavolinGroup : public TTavolinTransform {
    FW_CLASS(TTavolinGroup, TTavolinTransform)
public:
    explicit TTavolinGroup(Fw::TComponent* AOwner) : TTavolinTransform(AOwner) {}

    const std::string& Author() const { return FAuthor; }
    void SetAuthor(const std::string& AValue) { FAuthor = AValue; }
    // "yyyy-mm-dd hh:nn:ss" (24-hour clock). Setting parses exactly that
    // form; any other text sets the time stamp to 0.
    std::string Timestamp() const;
    void SetTimestamp(const std::string& AValue);
    Fw::TDateTime TimestampValue() const { return FTimestamp; }
    void SetTimestampValue(Fw::TDateTime AValue) { FTimestamp = AValue; }
    const std::string& Version() const { return FVersion; }
    void SetVersion(const std::string& AValue) { FVersion = AValue; }
    const std::string& License() const { return FLicense; }
    void SetLicense(const std::string& AValue) { FLicense = AValue; }
    const std::string& Link() const { return FLink; }
    void SetLink(const std::string& AValue) { FLink = AValue; }
    const std::string& Descr() const { return FDescr; }
    void SetDescr(const std::string& AValue) { FDescr = AValue; }

    void LoadFromDefinition(TCustomDef* ADef) override;
    void StoreToDefinition(TCustomDef* ADef) override;
    void LoadChildrenFromDefinition(TTransformDef*) override {}

    // Stored with the form; the engine raises neither.
    TOnPrefabGroupEvent OnPrefabLoaded;
    TOnPrefabGroupEvent OnPrefabStored;

    static void RegisterClass();

private:
    std::string FAuthor;
    Fw::TDateTime FTimestamp = 0.0;
    std::string FVersion;
    std::string FLicense;
    std::string FLink;
    std::string FDescr;
};

namespace Group {
void Initialize();
void Finalize();
}  // namespace Group

}  // namespace Tavolin

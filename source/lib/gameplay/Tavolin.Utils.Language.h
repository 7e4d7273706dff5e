#pragma once
// Multilingual texts: the table of known language codes and the language
// map, a dictionary from language code ("en-us", or "*") to text with an XML
// and a JSON form.

#include <cstdint>
#include <memory>
#include <string>

#include "framework/rtl/Generics.h"
#include "framework/rtl/Json.h"
#include "framework/rtl/SyncObjs.h"

namespace Tavolin {

class TKw_XmlElement;

// The id of a code in the language table (exact, case-sensitive), 0 for a
// code the table does not hold.
std::int32_t LanguageCodeToId(const std::string& ACode);
// The first code of the table with that id, "en-us" for an unknown id.
std::string LanguageIdToCode(std::int32_t AId);

class TTavolinLanguageMap : public Fw::TDictionary<std::string, std::string> {
public:
    TTavolinLanguageMap() = default;
    TTavolinLanguageMap(const TTavolinLanguageMap&) = delete;
    TTavolinLanguageMap& operator=(const TTavolinLanguageMap&) = delete;
    ~TTavolinLanguageMap() override = default;

    // Reads either form (under the map's lock):
    // - a node without child list: its text under its attribute "id" (else
    //   "lang"), added to what the map holds;
    // - a node with children: the map is cleared, then every child "lang"
    //   with an "id" adds its first CDATA child's text (when it has
    //   children) or its own text.
    virtual void FromXml(TKw_XmlElement* ANode);
    // Writes a child "lang" (attribute "id", one CDATA child with the text)
    // per pair into a new element ATagName (type="multilingual") under
    // AParent, or into AParent itself when ACreateTag is false; returns the
    // element holding them.
    virtual TKw_XmlElement* ToXml(const std::string& ATagName, bool ACreateTag, TKw_XmlElement* AParent);
    // Clears, then copies every pair of ASource (null: stays empty). Assigning
    // the map to itself changes nothing.
    virtual void Assign(const TTavolinLanguageMap* ASource);

    // {"Values":[{"Key":code,"Value":text},...]}; the caller owns it.
    std::unique_ptr<Fw::TJSONObject> ToJSON() const;
    // Clears, then adds each element of "Values" that is an object with a
    // string "Key" and a string "Value".
    void FromJSON(const Fw::TJSONObject* AObject);

    // The map's own monitor; callers sharing a map between threads hold it.
    Fw::TObjectMonitor& Monitor() const { return FMonitor; }

private:
    mutable Fw::TObjectMonitor FMonitor;
};

namespace UtilsLanguage {
// Builds the language table / frees it.
void Initialize();
void Finalize();
}  // namespace UtilsLanguage

}  // namespace Tavolin

/*
 * Keeps one process-wide table of language codes and ids, and moves a map of texts per language
 * between memory, XML and JSON. Initialize has to run before the two lookups give anything but
 * their fallbacks, and Finalize brings them back to that state. What ToXml writes, one CDATA
 * section per language, is the form that FromXml reads for a node with children. ToJSON and
 * FromJSON mirror each other in the same way.
 */
#include "lib/gameplay/Tavolin.Utils.Language.h"

#include "lib/gameplay/Tavolin.Xml.Document.h"
#include "lib/gameplay/Tavolin.Xml.Node.h"

namespace Tavolin {

namespace {

// Null before Initialize and after Finalize; both lookups test for that.
Fw::TDictionary<std::string, std::int32_t>* GLanguages = nullptr;

// A new element-like node of the library's node class under AParent.
TKw_XmlElement* NewElement(TKw_XmlElement* AParent, const std::string& AName, TKw_XmlNodeKind AKind) {
    // A null AParent gives a node without document or parent.
    TKw_XmlNode* node = CreateNode(XmlNodeClass(), AParent ? AParent->document() : nullptr, AParent, "", AName);
    auto* element = dynamic_cast<TKw_XmlElement*>(node);
    // The node is still owned here when the cast fails, so it is freed before the throw.
    if (element == nullptr) {
        delete node;
        throw Fw::EInvalidCast();
    }
    element->setKind(AKind);
    return element;
}

}  // namespace

// The fallback 0 is also the id of "en-us", so the result alone doesn't tell an unknown code from
// that one.
std::int32_t LanguageCodeToId(const std::string& ACode) {
    if (GLanguages == nullptr) return 0;
    std::int32_t id = 0;
    return GLanguages->TryGetValue(ACode, id) ? id : 0;
}

// Searches the values one by one, as the table is keyed by code: 3 gives "de-at", 9 gives "en-us".
std::string LanguageIdToCode(std::int32_t AId) {
    if (GLanguages != nullptr)
        for (const auto& pair : *GLanguages)
            if (pair.Value == AId) return pair.Key;
    return "en-us";
}

void TTavolinLanguageMap::FromXml(TKw_XmlElement* ANode) {
    if (ANode == nullptr) return;
    Fw::TMonitorLock lock(FMonitor);
    // This form returns before Clear, so calls for several single nodes add up in one map; a
    // repeated code replaces its text.
    if (ANode->nodes() == nullptr) {
        const TKw_XmlAttribute* key = ANode->findAttribute("id");
        if (key == nullptr) key = ANode->findAttribute("lang");
        if (key != nullptr) AddOrSetValue(key->getRawValue(), ANode->getRawValue());
        return;
    }
    Clear();
    for (TKw_XmlElement* child : *ANode->nodes()) {
        if (child->name() != "lang") continue;
        const TKw_XmlAttribute* id = child->findAttribute("id");
        if (id == nullptr) continue;
        // A child that has children but no CDATA among them adds nothing.
        if (child->nodes() != nullptr) {
            for (TKw_XmlElement* part : *child->nodes())
                if (part->kind() == TKw_XmlNodeKind::kwData) {
                    // The section's own text, without the text behind it.
                    AddOrSetValue(id->getRawValue(), std::string(part->sectionText()));
                    break;
                }
        } else {
            AddOrSetValue(id->getRawValue(), child->getRawValue());
        }
    }
}

TKw_XmlElement* TTavolinLanguageMap::ToXml(const std::string& ATagName, bool ACreateTag, TKw_XmlElement* AParent) {
    Fw::TMonitorLock lock(FMonitor);
    TKw_XmlElement* holder = AParent;
    if (ACreateTag) {
        holder = NewElement(AParent, ATagName, TKw_XmlNodeKind::kwDefault);
        holder->setAttribute("type", "multilingual");
    }
    // Without a new tag and without a parent there is nowhere to write.
    if (holder == nullptr) return nullptr;
    for (const auto& pair : *this) {
        TKw_XmlElement* lang = NewElement(holder, "lang", TKw_XmlNodeKind::kwDefault);
        lang->setAttributeRaw("id", pair.Key);
        TKw_XmlElement* data = NewElement(lang, "", TKw_XmlNodeKind::kwData);
        data->setRawValue(pair.Value);
    }
    return holder;
}

void TTavolinLanguageMap::Assign(const TTavolinLanguageMap* ASource) {
    // Must come before Clear, which would otherwise empty the source too.
    if (ASource == this) return;
    Clear();
    if (ASource == nullptr) return;
    Fw::TMonitorLock lock(FMonitor);
    for (const auto& pair : *ASource) AddOrSetValue(pair.Key, pair.Value);
}

// Takes no lock itself, unlike ToXml.
std::unique_ptr<Fw::TJSONObject> TTavolinLanguageMap::ToJSON() const {
    auto object = std::make_unique<Fw::TJSONObject>();
    Fw::TJSONArray& values = object->AddArray("Values");
    for (const auto& pair : *this) {
        Fw::TJSONObject& item = values.AddObject();
        item.AddPair("Key", pair.Key);
        item.AddPair("Value", pair.Value);
    }
    return object;
}

void TTavolinLanguageMap::FromJSON(const Fw::TJSONObject* AObject) {
    Clear();
    if (AObject == nullptr) return;
    const Fw::TJSONValue* values = AObject->GetValue("Values");
    // The map is already cleared, so input without a "Values" array leaves it empty.
    if (values == nullptr || !values->Is<Fw::TJSONArray>()) return;
    for (const auto& element : values->As<Fw::TJSONArray>()) {
        const auto* item = element->TryAs<Fw::TJSONObject>();
        if (item == nullptr) continue;
        const Fw::TJSONValue* key = item->GetValue("Key");
        const Fw::TJSONValue* value = item->GetValue("Value");
        // A malformed element is skipped and the rest still load; for a repeated key the last text
        // stays.
        if (key == nullptr || value == nullptr || key->Kind() != Fw::TJSONKind::String ||
            value->Kind() != Fw::TJSONKind::String)
            continue;
        AddOrSetValue(std::string(key->As<Fw::TJSONString>().Text()), std::string(value->As<Fw::TJSONString>().Text()));
    }
}

namespace UtilsLanguage {

void Initialize() {
    // A second call keeps the existing table instead of leaking it.
    if (GLanguages != nullptr) return;
    GLanguages = new Fw::TDictionary<std::string, std::int32_t>();
    GLanguages->Add("en-us", 0);
    GLanguages->Add("en-uk", 1);
    GLanguages->Add("de-de", 2);
    GLanguages->Add("de-at", 3);
    GLanguages->Add("de-ch", 4);
}

void Finalize() {
    delete GLanguages;
    // Resetting the pointer lets Initialize build the table again.
    GLanguages = nullptr;
}

}  // namespace UtilsLanguage

}  // namespace Tavolin

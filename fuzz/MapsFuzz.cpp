// The language and parameter maps: the first byte picks the form the rest is
// read as. JSON text goes through FromJSON of both maps; XML text is loaded
// and every element of the tree goes through the language map's FromXml. A
// map that was read writes its form (ToJSON, ToXml), reads that back, and
// must hold the same pairs.

#include <string>
#include <vector>

#include "framework/rtl/Json.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/GameplayModules.h"
#include "lib/gameplay/Tavolin.Utils.Language.h"
#include "lib/gameplay/Tavolin.Utils.Parameters.h"
#include "lib/gameplay/Tavolin.Xml.Document.h"
#include "lib/gameplay/Tavolin.Xml.Node.h"

using namespace Tavolin;

namespace {

std::string Text(const TTavolinLanguageMap& AMap) { return AMap.ToJSON()->ToJSON(); }
std::string Text(const TTavolinParametersMap& AMap) { return AMap.ToJSON()->ToJSON(); }

template <class TMap>
void JsonRoundTrip(const Fw::TJSONObject* AObject) {
    TMap map;
    map.FromJSON(AObject);
    const std::string written = Text(map);
    std::unique_ptr<Fw::TJSONValue> value = Fw::TJSONValue::ParseJSONValue(written);
    if (!value || !value->template Is<Fw::TJSONObject>()) TavolinFuzz::Fail("a map's JSON does not parse", written);
    TMap back;
    back.FromJSON(&value->template As<Fw::TJSONObject>());
    if (Text(back) != written) TavolinFuzz::Fail("a map's JSON reads back to other pairs", written + "\n" + Text(back));
}

// The language map of an element, written under a new document's element and
// read back from there.
void XmlRoundTrip(TKw_XmlElement* AElement) {
    TTavolinLanguageMap map;
    map.FromXml(AElement);
    TKw_XmlDocument doc;
    auto* header = static_cast<TKw_XmlElement*>(CreateNode(XmlNodeClass(), &doc, nullptr, "", "xml"));
    header->setKind(TKw_XmlNodeKind::kwDocument);
    doc.set_root(header);
    auto* holder = static_cast<TKw_XmlElement*>(CreateNode(XmlNodeClass(), &doc, header, "", "item"));
    TKw_XmlElement* written = map.ToXml("name", true, holder);
    TTavolinLanguageMap back;
    back.FromXml(written);
    if (Text(back) != Text(map)) TavolinFuzz::Fail("a language map's XML reads back to other pairs", Text(map));
    // The same through the text of the document.
    std::string text;
    try {
        text = doc.saveToString(false);
    } catch (const Fw::Exception&) {
        return;  // a text the writer cannot store as CDATA
    }
    TKw_XmlDocument reread;
    try {
        reread.loadFromString(text);
    } catch (const Fw::Exception& e) {
        TavolinFuzz::Fail("a language map's XML text does not read back", e.Message() + "\n" + text);
    }
    TKw_XmlElement* item = static_cast<TKw_XmlElement*>(reread.root())->find("item");
    TKw_XmlElement* name = item != nullptr ? item->find("name") : nullptr;
    if (name == nullptr) TavolinFuzz::Fail("a language map's XML text lost its element", text);
    TTavolinLanguageMap fromText;
    fromText.FromXml(name);
    if (Text(fromText) != Text(map)) TavolinFuzz::Fail("a language map's XML text reads back to other pairs", text);
}

void EachElement(TKw_XmlElement* AElement, int ADepth, int& ABudget) {
    if (AElement == nullptr || ADepth > 64 || --ABudget < 0) return;
    XmlRoundTrip(AElement);
    if (TKw_XmlNodes* nodes = AElement->nodes())
        for (TKw_XmlElement* child : *nodes) EachElement(child, ADepth + 1, ABudget);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TavolinFuzz::StartDialogueModules();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text = TavolinFuzz::AsText(data + 1, size - 1);
    if ((data[0] & 1) == 0) {
        std::unique_ptr<Fw::TJSONValue> value = Fw::TJSONValue::ParseJSONValue(text);
        if (!value || !value->Is<Fw::TJSONObject>()) return 0;
        JsonRoundTrip<TTavolinLanguageMap>(&value->As<Fw::TJSONObject>());
        JsonRoundTrip<TTavolinParametersMap>(&value->As<Fw::TJSONObject>());
        return 0;
    }
    TKw_XmlDocument doc;
    try {
        doc.loadFromBytes(std::vector<std::uint8_t>(text.begin(), text.end()));
    } catch (const Fw::Exception&) {
        return 0;
    }
    int budget = 256;
    EachElement(static_cast<TKw_XmlElement*>(doc.root()), 0, budget);
    return 0;
}

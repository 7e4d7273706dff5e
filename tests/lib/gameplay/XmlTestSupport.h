#pragma once
// Helpers shared by the XML tests: parsing text into a document, the
// message of a failed parse, and a structural dump of a tree for
// comparisons.

#include <algorithm>
#include <string>
#include <vector>

#include "lib/gameplay/Tavolin.Xml.Document.h"
#include "lib/gameplay/Tavolin.Xml.Node.h"

namespace XmlTest {

inline std::vector<std::uint8_t> Bytes(const std::string& AText) {
    return std::vector<std::uint8_t>(AText.begin(), AText.end());
}

// The message of the parse error the text raises, or "" when it loads.
inline std::string ParseMessage(const std::string& AText) {
    Tavolin::TKw_XmlDocument doc;
    try {
        doc.loadFromString(AText);
    } catch (const Tavolin::EKw_XmlParseError& e) {
        return e.Message();
    }
    return std::string();
}

struct TDumpOptions {
    // Leave out the header's attributes and the text of both header kinds
    // (the writer writes three fixed pseudo-attributes and no text there).
    bool SkipHeaderDetails = false;
    // List each node's attributes by key rather than in index order (a
    // writer may put declarations first).
    bool SortAttributes = false;
};

// One line per node: depth, kind, qualified name, value, and the attributes
// in index order.
inline void Dump(const Tavolin::TKw_XmlNode* ANode, int ADepth, std::string& AOut, const TDumpOptions& AOptions) {
    using Tavolin::TKw_XmlNodeKind;
    const auto* element = dynamic_cast<const Tavolin::TKw_XmlElement*>(ANode);
    const bool header = ANode->kind() == TKw_XmlNodeKind::kwDocument;
    const bool stylesheet = ANode->kind() == TKw_XmlNodeKind::kwStylesheet;
    AOut += std::string(static_cast<std::size_t>(ADepth), ' ');
    AOut += std::to_string(static_cast<int>(ANode->kind())) + " " + ANode->getQualifiedName();
    if (!((header || stylesheet) && AOptions.SkipHeaderDetails)) AOut += " = [" + ANode->getRawValue() + "]";
    if (!(header && AOptions.SkipHeaderDetails)) {
        std::vector<std::string> attributes;
        if (element && element->attributes())
            for (const Tavolin::TKw_XmlAttribute* a : *element->attributes())
                attributes.push_back(" " + Tavolin::TKw_XmlAttributes::KeyOf(a) + "=[" + a->getRawValue() + "]");
        if (AOptions.SortAttributes) std::sort(attributes.begin(), attributes.end());
        for (const std::string& a : attributes) AOut += a;
    }
    AOut += "\n";
    if (element && element->nodes())
        for (const Tavolin::TKw_XmlElement* child : *element->nodes()) Dump(child, ADepth + 1, AOut, AOptions);
}

inline std::string Dump(const Tavolin::TKw_XmlDocument& ADocument, TDumpOptions AOptions = {}) {
    std::string out;
    if (ADocument.root()) Dump(ADocument.root(), 0, out, AOptions);
    return out;
}

}  // namespace XmlTest

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "XmlTestSupport.h"
#include "framework/rtl/Encoding.h"
#include "lib/gameplay/Tavolin.Xml.Writer.h"

using namespace Tavolin;

namespace {

bool HoldsKind(const TKw_XmlNode* ANode, TKw_XmlNodeKind AKind) {
    if (ANode == nullptr) return false;
    if (ANode->kind() == AKind) return true;
    if (const auto* e = dynamic_cast<const TKw_XmlElement*>(ANode); e && e->nodes())
        for (const TKw_XmlElement* child : *e->nodes())
            if (HoldsKind(child, AKind)) return true;
    return false;
}

// Whether a value in the tree holds a character XML cannot hold: the reader
// takes such a tree, the writer does not.
bool HoldsUnstorable(const TKw_XmlNode* ANode) {
    if (ANode == nullptr) return false;
    if (XmlUnstorableCharacter(ANode->getRawValue()) != TKw_StreamWriter::Stored) return true;
    if (const auto* e = dynamic_cast<const TKw_XmlElement*>(ANode)) {
        for (const TKw_XmlAttribute* a : *e->attributes())
            if (XmlUnstorableCharacter(a->getRawValue()) != TKw_StreamWriter::Stored) return true;
        if (e->nodes())
            for (const TKw_XmlElement* child : *e->nodes())
                if (HoldsUnstorable(child)) return true;
    }
    return false;
}

// Checks one input: a parse error, or a tree that saves and reloads equal
// (a tree with a document-type node, or with a value XML cannot hold, cannot
// be saved at all). Returns a description of what went wrong, "" when fine.
std::string CheckInput(const std::vector<std::uint8_t>& AInput) {
    TKw_XmlDocument doc;
    try {
        doc.loadFromBytes(AInput);
    } catch (const EKw_XmlParseError&) {
        return "";
    } catch (const std::exception& e) {
        return std::string("load raised another error: ") + e.what();
    }
    std::string saved;
    try {
        saved = doc.saveToString();
    } catch (const EKw_XmlStoringError& e) {
        if (HoldsKind(doc.root(), TKw_XmlNodeKind::kwDocType) || HoldsUnstorable(doc.root())) return "";
        return std::string("save failed: ") + e.what();
    }
    TKw_XmlDocument again;
    try {
        again.loadFromString(saved);
    } catch (const std::exception& e) {
        return std::string("reload failed: ") + e.what() + "\nsaved:\n" + saved;
    }
    if (XmlTest::Dump(again, {true}) != XmlTest::Dump(doc, {true}))
        return "reloaded tree differs:\n" + XmlTest::Dump(doc, {true}) + "---\n" + XmlTest::Dump(again, {true});
    if (again.saveToString() != saved) return "second save differs";
    return "";
}

std::vector<std::string> Seeds() {
    std::vector<std::string> seeds = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<inventory path=\"\">\r\n\t<group "
        "id=\"g1\" max-weight=\"2.5\">\r\n\t\t<name>Sword &amp; &lt;Shield&gt;</name>\r\n\t\t<empty />\r\n\t\t"
        "<![CDATA[ raw <text> ]]>\r\n\t\t<!-- note -->\r\n\t</group>\r\n</inventory>\r\n",
        "<?xml version=\"1.0\"?><p:a xmlns:p=\"urn:p\" x='1'y=\"2\" z><p:b p:c=\"&#65;&#x42;&quot;\"/></p:a>",
        "<!-- before --><?xml?><a> x <b/> y &apos; </a><!--after-->",
        "<?xml?><!DOCTYPE d><d><e f=\"g\">h</e></d>",
        "<?xml-stylesheet href=\"s.css\"?><a><lang id=\"en-us\"><![CDATA[Hello]]></lang></a>",
        // Text behind CDATA sections, with references it keeps and ones it
        // decodes, and a tag that makes nothing ("<!x") between it and a
        // section.
        "<!DOCTYPE r [<!ENTITY e \"x\">]><r><![CDATA[a]]>b&e;&#13;c<!x<![CDATA[d]]><e/>&amp;e; &#x5D;]&gt;</r>",
    };
    // The same in UTF-16 with a byte-order mark.
    const auto& utf16 = Fw::TEncoding::Unicode();
    std::vector<std::uint8_t> bytes = utf16.GetPreamble();
    const auto body = utf16.GetBytes("<?xml?><a t=\"\xC3\xA4\">\xC3\xB6</a>");
    bytes.insert(bytes.end(), body.begin(), body.end());
    seeds.emplace_back(bytes.begin(), bytes.end());
    return seeds;
}

}  // namespace

// A bounded mutation loop over loadFromBytes: random byte edits of seed
// documents never crash, hang or leak (the sanitizer build watches), and
// every input either fails to parse or gives a tree that round-trips.
TEST(XmlMutation, EveryInputFailsCleanlyOrRoundTrips) {
    const std::vector<std::string> seeds = Seeds();
    for (const std::string& seed : seeds) ASSERT_EQ(CheckInput(XmlTest::Bytes(seed)), "") << seed;

    std::mt19937 rng(20261213);
    const auto pick = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng() % n); };
    const std::string specials = std::string("<>/!?=\"'&;:[]-#x \r\n\t", 20) + std::string(1, '\0') + "\xC3\xFF";
    int failures = 0;
    for (int round = 0; round < 20000 && failures < 5; ++round) {
        std::string input = seeds[pick(seeds.size())];
        for (int edits = 1 + static_cast<int>(pick(4)); edits > 0; --edits) {
            const std::size_t at = pick(input.size() + 1);
            switch (pick(5)) {
                case 0:  // replace a byte
                    if (at < input.size()) input[at] = specials[pick(specials.size())];
                    break;
                case 1:  // insert a byte
                    input.insert(at, 1, specials[pick(specials.size())]);
                    break;
                case 2:  // delete a run
                    input.erase(at, pick(8));
                    break;
                case 3: {  // duplicate a run
                    const std::string run = input.substr(at, pick(16));
                    input.insert(pick(input.size() + 1), run);
                    break;
                }
                default:  // random byte
                    if (at < input.size()) input[at] = static_cast<char>(rng());
                    break;
            }
        }
        const std::string problem = CheckInput(XmlTest::Bytes(input));
        if (!problem.empty()) {
            ++failures;
            ADD_FAILURE() << problem << "\ninput: " << testing::PrintToString(input);
        }
    }
}

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "XmlTestSupport.h"
#include "support/TestFiles.h"

// What the engine writes is read by independent XML readers (xmllint,
// Python's xml.etree) as the same tree, and what xml.etree writes loads into
// the same tree here.

using namespace Tavolin;
using TavolinTest::ReadFile;
using TavolinTest::WriteFile;
using TavolinTest::Shell;

namespace {

const char* const DumpScript = R"PY(
import sys
import xml.etree.ElementTree as ET
WS = " \t\r\n\b"
def dump(e, depth, out):
    runs = [e.text] + [c.tail for c in e]
    value = "".join(r.strip(WS) for r in runs if r)
    attrs = "".join(" %s=[%s]" % (k, v) for k, v in e.attrib.items())
    out.append(" " * depth + e.tag + " = [" + value + "]" + attrs)
    for c in e:
        dump(c, depth + 1, out)
tree = ET.parse(sys.argv[1])
out = []
dump(tree.getroot(), 0, out)
with open(sys.argv[2], "w", encoding="utf-8") as f:
    f.write("\n".join(out) + "\n")
if len(sys.argv) > 3:
    tree.write(sys.argv[3], encoding="utf-8", xml_declaration=True)
)PY";

// The character data expat reads in a document, with a reference to an
// entity it skips (declared where it does not read) as {name}.
const char* const ExpatScript = R"PY(
import sys
import xml.parsers.expat as expat
out = []
p = expat.ParserCreate()
p.CharacterDataHandler = out.append
p.SkippedEntityHandler = lambda name, parameter: out.append("{%s}" % name)
with open(sys.argv[1], "rb") as f:
    p.ParseFile(f)
with open(sys.argv[2], "w", encoding="utf-8", newline="") as f:
    f.write("".join(out))
)PY";

// Elements only, in the layout of the Python dump.
void ElementDump(const TKw_XmlElement* AElement, int ADepth, std::string& AOut) {
    AOut += std::string(static_cast<std::size_t>(ADepth), ' ') + AElement->getQualifiedName() + " = [" +
            AElement->getRawValue() + "]";
    if (AElement->attributes())
        for (const TKw_XmlAttribute* a : *AElement->attributes())
            AOut += " " + TKw_XmlAttributes::KeyOf(a) + "=[" + a->getRawValue() + "]";
    AOut += "\n";
    if (AElement->nodes())
        for (const TKw_XmlElement* child : *AElement->nodes())
            if (child->kind() == TKw_XmlNodeKind::kwDefault) ElementDump(child, ADepth + 1, AOut);
}

std::string RootElementDump(const TKw_XmlDocument& ADoc) {
    auto* header = dynamic_cast<TKw_XmlElement*>(ADoc.root());
    if (header == nullptr || header->nodes() == nullptr) return "";
    for (const TKw_XmlElement* child : *header->nodes())
        if (child->kind() == TKw_XmlNodeKind::kwDefault) {
            std::string out;
            ElementDump(child, 0, out);
            return out;
        }
    return "";
}

// A generated document: nested elements with attributes and text holding
// markup characters, both quotes and non-ASCII text.
void Generate(TKw_XmlDocument& ADoc, unsigned ASeed) {
    std::mt19937 rng(ASeed);
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const char* const texts[] = {"plain", "a & b", "x < y > z", "say \"hi\"", "it's", "&amp; stays",
                                 "\xC3\xA4\xC3\xB6\xC3\xBC \xE2\x82\xAC \xF0\x9F\x98\x80", "1.5", "tab\there", ""};
    auto* header = static_cast<TKw_XmlElement*>(CreateNode(XmlNodeClass(), &ADoc, nullptr, "", "xml"));
    header->setKind(TKw_XmlNodeKind::kwDocument);
    ADoc.set_root(header);
    auto* root = static_cast<TKw_XmlElement*>(CreateNode(XmlNodeClass(), &ADoc, header, "", "inventory"));
    std::function<void(TKw_XmlElement*, int)> fill = [&](TKw_XmlElement* e, int depth) {
        const int attributes = pick(4);
        for (int a = 0; a < attributes; ++a) {
            std::string value = texts[pick(10)];
            if (value.find('\t') != std::string::npos) value = "no-tab";  // readers normalise attribute blanks
            e->setAttributeRaw("attr-" + std::to_string(a), value);
        }
        if (pick(2)) e->setRawValue(texts[pick(9)]);
        if (depth < 4)
            for (int c = pick(4); c > 0; --c) {
                const std::string name = std::string(1, static_cast<char>('a' + pick(26))) + "_item." +
                                         std::to_string(pick(100));
                fill(static_cast<TKw_XmlElement*>(CreateNode(XmlNodeClass(), &ADoc, e, "", name)), depth + 1);
            }
    };
    fill(root, 0);
}

class XmlIndependentReaders : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(Shell("xmllint --version > /dev/null"), 0) << "xmllint (libxml2-utils) is needed";
        ASSERT_EQ(Shell("python3 -c 'import xml.etree.ElementTree' > /dev/null"), 0) << "python3 is needed";
        FDir = testing::TempDir();
        FScript = FDir + "xml_dump.py";
        WriteFile(FScript, DumpScript);
        FExpatScript = FDir + "xml_expat.py";
        WriteFile(FExpatScript, ExpatScript);
    }
    std::string FDir, FScript, FExpatScript;
};

}  // namespace

TEST_F(XmlIndependentReaders, GoldenAndGeneratedDocumentsAreWellFormed) {
    TKw_XmlDocument golden;
    golden.loadFromString(
        "<?xml?><inventory path=\"\"><group id=\"g1\" note='a \"b\" &amp; &lt;c&gt;'><name>Sword &amp; "
        "&lt;Shield&gt;</name><empty/><![CDATA[ raw <text> & ]]><!-- note --></group></inventory>");
    const std::string goldenPath = FDir + "golden_lint.xml";
    golden.saveToFile(goldenPath);
    EXPECT_EQ(Shell("xmllint --noout '" + goldenPath + "'"), 0);
    for (unsigned seed = 1; seed <= 3; ++seed) {
        TKw_XmlDocument doc;
        Generate(doc, seed);
        const std::string path = FDir + "generated_lint.xml";
        doc.saveToFile(path, seed != 2);  // beautified and compact
        EXPECT_EQ(Shell("xmllint --noout '" + path + "'"), 0) << seed;
    }
}

TEST_F(XmlIndependentReaders, PythonSeesOurTreeAndWritesOneWeRead) {
    for (unsigned seed = 1; seed <= 4; ++seed) {
        TKw_XmlDocument doc;
        Generate(doc, seed);
        const std::string ours = FDir + "ours.xml", dump = FDir + "etree_dump.txt", theirs = FDir + "theirs.xml";
        doc.saveToFile(ours);
        ASSERT_EQ(Shell("python3 '" + FScript + "' '" + ours + "' '" + dump + "' '" + theirs + "'"), 0);
        const std::string expected = RootElementDump(doc);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(ReadFile(dump), expected) << seed;

        TKw_XmlDocument back;
        back.loadFromFile(theirs);
        EXPECT_EQ(RootElementDump(back), expected) << seed;
    }
}

// Values holding &, <, > and both quotes read back equal in all three readers.
TEST_F(XmlIndependentReaders, MarkupCharactersInValues) {
    const std::string value = "a&b<c>d\"e'f &amp; &#65;";
    TKw_XmlDocument doc;
    auto* header = static_cast<TKw_XmlElement*>(CreateNode(XmlNodeClass(), &doc, nullptr, "", "xml"));
    header->setKind(TKw_XmlNodeKind::kwDocument);
    doc.set_root(header);
    auto* root = static_cast<TKw_XmlElement*>(CreateNode(XmlNodeClass(), &doc, header, "", "r"));
    root->setRawValue(value);
    root->setAttributeRaw("v", value);
    const std::string path = FDir + "markup.xml", dump = FDir + "markup_dump.txt";
    doc.saveToFile(path);
    EXPECT_EQ(Shell("xmllint --noout '" + path + "'"), 0);
    ASSERT_EQ(Shell("python3 '" + FScript + "' '" + path + "' '" + dump + "'"), 0);
    EXPECT_EQ(ReadFile(dump), "r = [" + value + "] v=[" + value + "]\n");
    // xmllint's own reading of the values, re-serialised canonically.
    const std::string canon = FDir + "markup_c14n.xml";
    ASSERT_EQ(Shell("xmllint --c14n '" + path + "' > '" + canon + "'"), 0);
    EXPECT_EQ(ReadFile(canon), "<r v=\"a&amp;b&lt;c>d&quot;e'f &amp;amp; &amp;#65;\">a&amp;b&lt;c&gt;d\"e'f &amp;amp; &amp;#65;</r>");
    TKw_XmlDocument back;
    back.loadFromFile(path);
    EXPECT_EQ(RootElementDump(back), "r = [" + value + "] v=[" + value + "]\n");
}

// White space, comments and processing instructions outside the root
// element load and are written where xmllint reads them; references to the
// entities the document declares are written back as references, so that
// other readers still replace them, while every other "&" stays escaped;
// tab, line feed and carriage return stay in text, attributes and CDATA.
// Expat reads in what is written the text given (as it reads the input,
// where it reads that).
TEST_F(XmlIndependentReaders, DocumentsWithEntitiesAndNodesOutsideTheRootReadBack) {
    const struct {
        const char* What;
        std::string Input;
        // xmllint --noent --c14n of what is written; null where xmllint
        // cannot replace the references (an external subset it does not
        // load): then it only has to read it.
        const char* Canonical;
        std::string Expat;
    } cases[] = {
        {"nodes and white space around the root element",
         "\r\n<?xml version=\"1.0\"?>\r\n <!-- before -->\t<?pi data?>\r\n<r>x</r>\r\n<!-- after -->\r\n<?end?>\r\n \r\n",
         "<!-- before -->\n<?pi data?>\n<r>x</r>\n<!-- after -->\n<?end?>", "x"},
        {"no declaration", " <!--c--> <r/> <?pi?> ", "<!--c-->\n<r></r>\n<?pi?>", ""},
        {"declared entities in text and attributes",
         "<?xml version=\"1.0\"?><!DOCTYPE r [\r\n <!ENTITY who \"me\">\r\n <!ENTITY % p \"x\">\r\n"
         " <!ENTITY and 'a &amp; b'>\r\n <!-- <!ENTITY fake \"no\"> -->\r\n]>"
         "<r a=\"&who;/&and;\" b=\"&amp;fake;&amp;p;\">&who; &and; &#38;fake; &amp;p; &#38;x; &who</r>",
         "<r a=\"me/a &amp; b\" b=\"&amp;fake;&amp;p;\">me a &amp; b &amp;fake; &amp;p; &amp;x; &amp;who</r>",
         "me a & b &fake; &p; &x; &who"},
        {"tab and line feed in text and CDATA", "<?xml?><r>a&#9;b<![CDATA[c\td\ne]]></r>", "<r>a\tbc\td\ne</r>",
         "a\tbc\td\ne"},
        // Text behind a CDATA section keeps its place; what it refers to is
        // still referred to, and spellings of references stay text.
        {"a reference to a declared entity behind a CDATA section",
         "<!DOCTYPE r [<!ENTITY e \"x\">]><r><![CDATA[a]]>&e;</r>", "<r>ax</r>", "ax"},
        {"references and their spellings between CDATA sections",
         "<!DOCTYPE r [<!ENTITY e \"x\">]><r><![CDATA[a]]>&amp;e;<![CDATA[&e;]]>b &lt;&e;&gt; c<![CDATA[d]]>&#38;e;</r>",
         "<r>a&amp;e;&amp;e;b &lt;x&gt; cd&amp;e;</r>", "a&e;&e;b <x> cd&e;"},
        {"references to entities of an external subset behind a CDATA section",
         "<!DOCTYPE r SYSTEM \"r.dtd\"><r><![CDATA[a]]>&ext;<![CDATA[&ext;]]>b</r>", nullptr, "a{ext}&ext;b"},
        {"carriage returns referred to behind a CDATA section", "<r><![CDATA[a]]>b&#13;c&#xD;&#10;d<![CDATA[e]]></r>",
         "<r>ab&#xD;c&#xD;\nde</r>", "ab\rc\r\nde"},
        {"\"]]>\" referred to behind a CDATA section", "<r><![CDATA[a]]>]]&gt;&#93;]&#62;</r>", "<r>a]]&gt;]]&gt;</r>",
         "a]]>]]>"},
        // Expat refuses the input (standalone, yet referring to an entity
        // declared outside), and reads what is written.
        {"standalone given, with a reference to an entity of an external subset",
         "<?xml version=\"1.0\" standalone=\"yes\"?><!DOCTYPE r SYSTEM \"r.dtd\"><r>a&ext;</r>", nullptr, "a{ext}"},
    };
    for (const auto& c : cases) {
        TKw_XmlDocument doc;
        doc.loadFromString(c.Input);
        // Beautified, the line breaks and tabs around the root element's
        // children are text for other readers.
        for (const bool beautify : {false, true}) {
            const std::string path = FDir + "outside.xml", canon = FDir + "outside_c14n.xml";
            doc.saveToFile(path, beautify);
            if (c.Canonical == nullptr) {
                EXPECT_EQ(Shell("xmllint --noout --nonet '" + path + "' > /dev/null"), 0) << c.What << "\n"
                                                                                          << ReadFile(path);
            } else {
                ASSERT_EQ(Shell("xmllint --noent --c14n '" + path + "' > '" + canon + "'"), 0) << c.What << "\n"
                                                                                              << ReadFile(path);
                if (!beautify) {
                    EXPECT_EQ(ReadFile(canon), c.Canonical) << c.What << "\n" << ReadFile(path);
                }
            }
            if (!beautify) {
                const std::string text = FDir + "outside_expat.txt";
                std::remove(text.c_str());
                EXPECT_EQ(Shell("python3 '" + FExpatScript + "' '" + path + "' '" + text + "'"), 0) << c.What << "\n"
                                                                                                   << ReadFile(path);
                EXPECT_EQ(ReadFile(text), c.Expat) << c.What << "\n" << ReadFile(path);
            }
            TKw_XmlDocument back;
            back.loadFromFile(path);
            EXPECT_EQ(XmlTest::Dump(back, {true}), XmlTest::Dump(doc, {true})) << c.What;
            EXPECT_EQ(back.saveToString(beautify), doc.saveToString(beautify)) << c.What;
        }
    }
}

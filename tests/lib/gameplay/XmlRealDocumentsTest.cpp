// Documents shaped like the ones found on a system (feeds, style-sheet
// processing instructions, document types with internal subsets, other
// encodings, no declaration) are read, written and read again, and each
// reading is compared with expat's (Python's xml.parsers.expat) reading of
// the same bytes; xmllint accepts every document written.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "XmlTestSupport.h"
#include "framework/rtl/Encoding.h"
#include "support/TestFiles.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace XmlRealDocumentsTestFile {

using namespace Tavolin;
using TavolinTest::ReadFile;
using TavolinTest::WriteFile;
using TavolinTest::Shell;

namespace {

// One line per node below the document: elements with their joined, trimmed
// text runs and sorted attributes, CDATA sections (adjacent ones joined),
// comments, processing instructions and the document type's name (what its
// internal subset holds is part of the document type).
const char* const ExpatDumpScript = R"PY(
import sys
import xml.parsers.expat
WS = " \t\r\n\b"
def read(path):
    doc = {"kind": "doc", "children": [], "runs": [], "cur": ""}
    stack = [doc]
    state = {"cdata": None, "last_cdata": None, "subset": False}
    def flush():
        n = stack[-1]
        n["runs"].append(n["cur"])
        n["cur"] = ""
    def markup():
        flush()
        state["last_cdata"] = None
    def start(name, attrs):
        markup()
        n = {"kind": "E", "name": name, "attrs": attrs, "children": [], "runs": [], "cur": ""}
        stack[-1]["children"].append(n)
        stack.append(n)
    def end(name):
        markup()
        stack.pop()
    def chars(s):
        if state["cdata"] is not None:
            state["cdata"]["text"] += s
        else:
            stack[-1]["cur"] += s
            state["last_cdata"] = None
    def start_cdata():
        flush()
        if state["last_cdata"] is not None:
            state["cdata"] = state["last_cdata"]
        else:
            state["cdata"] = {"kind": "C", "text": ""}
            stack[-1]["children"].append(state["cdata"])
    def end_cdata():
        state["last_cdata"] = state["cdata"]
        state["cdata"] = None
    def comment(s):
        if state["subset"]:
            return
        markup()
        stack[-1]["children"].append({"kind": "#", "text": s})
    def pi(target, data):
        if state["subset"]:
            return
        markup()
        stack[-1]["children"].append({"kind": "?", "name": target, "text": data})
    def doctype(name, sysid, pubid, internal):
        markup()
        stack[-1]["children"].append({"kind": "D", "name": name})
        state["subset"] = True
    def doctype_end():
        state["subset"] = False
    p = xml.parsers.expat.ParserCreate()
    p.StartElementHandler = start
    p.EndElementHandler = end
    p.CharacterDataHandler = chars
    p.StartCdataSectionHandler = start_cdata
    p.EndCdataSectionHandler = end_cdata
    p.CommentHandler = comment
    p.ProcessingInstructionHandler = pi
    p.StartDoctypeDeclHandler = doctype
    p.EndDoctypeDeclHandler = doctype_end
    with open(path, "rb") as f:
        p.Parse(f.read(), True)
    return doc
def dump(n, depth, out):
    ind = " " * depth
    k = n["kind"]
    if k == "E":
        value = "".join(r.strip(WS) for r in n["runs"] + [n["cur"]])
        attrs = "".join(" %s=[%s]" % (a, n["attrs"][a]) for a in sorted(n["attrs"]))
        out.append(ind + "E " + n["name"] + " [" + value + "]" + attrs)
        for c in n["children"]:
            dump(c, depth + 1, out)
    elif k == "C":
        out.append(ind + "C [" + n["text"] + "]")
    elif k == "#":
        out.append(ind + "# [" + n["text"] + "]")
    elif k == "?":
        out.append(ind + "? " + n["name"] + " [" + n["text"] + "]")
    elif k == "D":
        out.append(ind + "D " + n["name"])
# Arguments: pairs of an XML file and the file its dump goes to.
for i in range(1, len(sys.argv) - 1, 2):
    try:
        doc = read(sys.argv[i])
        out = []
        for c in doc["children"]:
            dump(c, 0, out)
        text = "\n".join(out) + "\n"
    except xml.parsers.expat.ExpatError as e:
        text = "expat refused the file: %s\n" % e
    with open(sys.argv[i + 1], "w", encoding="utf-8") as f:
        f.write(text)
)PY";

// Cuts the name out of the raw text of a document type node, which starts with the blank behind
// the keyword: " config [..." gives "config" and " html PUBLIC ..." gives "html". Expat reports
// the name by itself, so the identifiers and the subset have to go before the two dumps can be
// compared. Text that is empty or all blanks gives an empty name.
std::string DocTypeName(const std::string& AText) {
    std::size_t b = AText.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return std::string();
    // The name may end at a blank, at "[" when the subset follows without one, or at ">". When
    // none of them comes, as with " note", the name runs to the end of the text.
    std::size_t e = AText.find_first_of(" \t\r\n[>", b);
    return AText.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

// The engine's reading in the layout of the script's dump.
void Dump(const TKw_XmlElement* AParent, int ADepth, std::string& AOut) {
    // A node without children has no list at all rather than an empty one; its own line was
    // already written by the caller.
    if (AParent->nodes() == nullptr) return;
    // One blank per level, as the script's dump indents; a different width would make every nested
    // line differ.
    const std::string indent(static_cast<std::size_t>(ADepth), ' ');
    for (const TKw_XmlElement* node : *AParent->nodes()) {
        switch (node->kind()) {
            case TKw_XmlNodeKind::kwDefault: {
                std::vector<std::pair<std::string, std::string>> attributes;
                // Attributes are listed under their full key, prefix included ("xml:lang"),
                // because the script's parser is created without namespace handling and reports
                // names as they are spelled.
                for (const TKw_XmlAttribute* a : *node->attributes())
                    attributes.emplace_back(TKw_XmlAttributes::KeyOf(a), a->getRawValue());
                // The order of attributes means nothing in XML and the script sorts them too. The
                // pairs sort by key first, and comparing UTF-8 bytes gives the same order as
                // Python's comparison by code point.
                std::sort(attributes.begin(), attributes.end());
                // The raw value is the element's own text, which has to equal the script's text
                // runs, each trimmed and then joined. Text inside child elements shows on their
                // own lines.
                AOut += indent + "E " + node->getQualifiedName() + " [" + node->getRawValue() + "]";
                for (const auto& [name, value] : attributes) AOut += " " + name + "=[" + value + "]";
                AOut += "\n";
                Dump(node, ADepth + 1, AOut);
                break;
            }
            // Section text is printed untrimmed, since blanks inside a section count. Sections
            // standing side by side form one node here, which is why the script joins them as
            // well.
            case TKw_XmlNodeKind::kwData: AOut += indent + "C [" + node->getRawValue() + "]\n"; break;
            case TKw_XmlNodeKind::kwComment: AOut += indent + "# [" + node->getRawValue() + "]\n"; break;
            // This kind covers processing instructions with other targets too, such as "render"
            // and "after-root" in the fixtures; the node's name is the target and its value the
            // data.
            case TKw_XmlNodeKind::kwStylesheet:
                AOut += indent + "? " + node->name() + " [" + node->getRawValue() + "]\n";
                break;
            case TKw_XmlNodeKind::kwDocType: AOut += indent + "D " + DocTypeName(node->getRawValue()) + "\n"; break;
            // The script has no line of this form, so a node of an unforeseen kind makes the
            // comparison fail instead of being passed over.
            default: AOut += indent + "unexpected node " + node->getQualifiedName() + "\n"; break;
        }
    }
}

// The document's root is the header node, not the root element. Its children are dumped from depth
// 0 and the header gets no line, matching the script, which sets no handler for the XML
// declaration. "no root" can't equal a dump of the script, whose top lines start with E, C, #, ?
// or D.
std::string Dump(const TKw_XmlDocument& ADoc) {
    auto* header = dynamic_cast<TKw_XmlElement*>(ADoc.root());
    if (header == nullptr) return "no root\n";
    std::string out;
    Dump(header, 0, out);
    return out;
}

// Encodes UTF-8 text as UTF-16 with a byte-order mark in front. The euro sign, U+20AC, becomes AC
// 20 in little-endian and 20 AC in big-endian order. A character beyond U+FFFF takes two units,
// and the bytes are swapped within each unit while the units keep their order: U+1F600 is D83D
// DE00, written 3D D8 00 DE.
std::string Utf16(const std::string& AText, bool ABigEndian) {
    const std::u16string units = Fw::Utf8ToUtf16(AText);
    std::string out = ABigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t u : units) {
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        out += ABigEndian ? hi : lo;
        out += ABigEndian ? lo : hi;
    }
    return out;
}

// One document to test: a label for failure messages and the exact bytes of the file. The bytes
// sit in a std::string because the UTF-16 ones hold zero bytes, at which a plain C string would
// end.
struct TFixture {
    const char* Name;
    std::string Bytes;
};

// Bytes outside ASCII are written as escapes, so the encoding of this source doesn't matter; a
// literal is split before a following "e", which would otherwise count as a hex digit of the
// escape. The script fixture's two adjacent sections read as one text holding "]]>". The subset
// fixture puts "]>" in an entity value and ">" and "]" in a comment, so its end can't be found by
// searching for the first "]>". Byte A4 stands for different characters in Latin-1 and Latin-9.
std::vector<TFixture> Fixtures() {
    return {
        {"feed with namespaces and xml: attributes",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!-- a feed -->\n"
         "<feed xmlns=\"http://www.w3.org/2005/Atom\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xml:lang=\"en\">\n"
         "  <title xml:space=\"preserve\" type=\"text\">News &amp; notes</title>\n"
         "  <dc:creator>Ann &#x263A;</dc:creator>\n"
         "  <entry xml:base=\"http://example.org/\"><link rel=\"alternate\" href=\"?a=1&amp;b=2\"/></entry>\n"
         "</feed>\n"},
        {"style sheet, CDATA, comments and processing instructions",
         "<?xml version=\"1.0\"?>\n"
         "<?xml-stylesheet type=\"text/xsl\" href=\"style.xsl\"?>\n"
         "<!-- generated -->\n"
         "<doc>\n"
         "  <script><![CDATA[if (a < b && c > d) { x = \"]]]]><![CDATA[>\"; }]]></script>\n"
         "  <?render mode=\"fast\" ?>\n"
         "  <note>plain</note>\n"
         "  <!-- inner -->\n"
         "</doc>\n"
         "<?after-root some data?>\n"},
        {"document type with an internal subset",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
         "<!DOCTYPE config [\n"
         "  <!ELEMENT config (entry*)>\n"
         "  <!ATTLIST entry key CDATA #IMPLIED>\n"
         "  <!-- a comment with > and ] inside -->\n"
         "  <!ENTITY close \"]>\">\n"
         "  <?setup step='1'?>\n"
         "]>\n"
         "<config>\n"
         "  <entry key=\"a&gt;b\">1</entry>\n"
         "  <entry key=\"c\">two words</entry>\n"
         "</config>\n"},
        {"document type with a public identifier",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
         "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">\n"
         "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"de\" lang=\"de\"><head><title>T</title></head>"
         "<body><p>Gr\xC3\xBC\xC3\x9F" "e</p></body></html>\n"},
        {"Latin-1",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
         "<menu><item price=\"3,50 \xA4\" note=\"d\xE9j\xE0 vu\">Cr\xE8me br\xFBl\xE9" "e</item></menu>\n"},
        {"Windows-1252",
         "<?xml version='1.0' encoding='windows-1252'?>\n<p q=\"\x93quoted\x94\">\x80 5 \xE4</p>\n"},
        {"Latin-9 through the system's converters",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-15\"?>\n<price>\xA4 12</price>\n"},
        {"US-ASCII with character references",
         "<?xml version=\"1.0\" encoding=\"US-ASCII\"?>\n<a b=\"caf&#233;\">caf&#xE9;</a>\n"},
        {"UTF-16 LE with a byte-order mark",
         Utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<list><i n=\"\xC3\xA4\">\xE2\x82\xAC</i>"
               "<!-- \xF0\x9F\x98\x80 --></list>\n",
               false)},
        {"UTF-16 BE with a byte-order mark",
         Utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<list><i n=\"\xC3\xA4\">\xE2\x82\xAC</i></list>\n",
               true)},
        {"no declaration",
         "<!-- icon -->\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\">"
         "<rect x=\"1\" y=\"2\"/><text>Hi &#x263A;</text></svg>\n"},
        {"no declaration, document type first",
         "<!DOCTYPE note>\n<note><to>A</to><![CDATA[<raw>]]></note>"},
    };
}

class XmlRealDocuments : public testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so a system lacking xmllint gives
    // one message instead of a failure per document.
    void SetUp() override {
        ASSERT_EQ(Shell("xmllint --version > /dev/null"), 0) << "xmllint (libxml2-utils) is needed";
        // File names are appended to this directly, so it has to end with a path separator, as
        // gtest's TempDir does.
        FDir = testing::TempDir();
        FScript = FDir + "xml_expat_dump.py";
        WriteFile(FScript, ExpatDumpScript);
    }
    // Expat's reading of each file (one run for all of them).
    std::vector<std::string> ExpatDumps(const std::vector<std::string>& APaths) {
        // The whole command is one shell line; the single quotes keep a path with blanks together
        // as one argument.
        std::string command = "python3 '" + FScript + "'";
        for (std::size_t i = 0; i < APaths.size(); ++i) {
            const std::string out = APaths[i] + ".dump";
            // A dump left by an earlier run would otherwise be read as the result of this one if
            // the script failed.
            std::remove(out.c_str());
            command += " '" + APaths[i] + "' '" + out + "'";
        }
        // EXPECT is used because ASSERT can't return from a function that has a result. A document
        // expat refuses doesn't fail the command: the script writes the refusal into the dump,
        // where the caller looks for it.
        EXPECT_EQ(Shell(command), 0) << "python3 is needed";
        std::vector<std::string> dumps;
        // The dumps come back in the order of the paths, so callers can match both by index.
        for (const std::string& path : APaths) dumps.push_back(ReadFile(path + ".dump"));
        return dumps;
    }
    // One run checks all the files, and the exit code is 0 when every one of them parses. A path
    // that doesn't exist counts as a failure too. Without a validating option xmllint judges
    // well-formedness, not conformance to the document type.
    bool XmllintAccepts(const std::vector<std::string>& APaths) {
        std::string command = "xmllint --noout";
        for (const std::string& path : APaths) command += " '" + path + "'";
        return Shell(command) == 0;
    }
    std::string FDir, FScript;
};

}  // namespace

// For each fixture, expat's reading of the original bytes is the yardstick for three others: the
// engine's reading of the original, the engine's reading of its saved file, and expat's reading of
// that saved file.
TEST_F(XmlRealDocuments, ReadWrittenAndReadAgainAsExpatReadsThem) {
    const std::vector<TFixture> fixtures = Fixtures();
    std::vector<std::string> originals, saved;
    for (std::size_t i = 0; i < fixtures.size(); ++i) {
        originals.push_back(FDir + "real_original_" + std::to_string(i) + ".xml");
        saved.push_back(FDir + "real_saved_" + std::to_string(i) + ".xml");
        WriteFile(originals[i], fixtures[i].Bytes);
        // Removes the result of an earlier run; if loading or saving fails this time, the file
        // stays absent and the xmllint check at the end fails as well.
        std::remove(saved[i].c_str());
    }
    // Checked before the engine is involved, so that a mistake in a fixture isn't taken for a
    // fault of the reader.
    ASSERT_TRUE(XmllintAccepts(originals)) << "a fixture itself is not well-formed";
    const std::vector<std::string> expected = ExpatDumps(originals);
    ASSERT_EQ(expected.size(), fixtures.size());

    // Sized up front, so a fixture skipped by "continue" leaves an empty text and the last loop
    // can still index it.
    std::vector<std::string> texts(fixtures.size());
    for (std::size_t i = 0; i < fixtures.size(); ++i) {
        SCOPED_TRACE(fixtures[i].Name);
        // rfind with position 0 tests for a prefix. A refusal text is no yardstick, so the test
        // ends here.
        ASSERT_EQ(expected[i].rfind("expat refused", 0), std::string::npos) << expected[i];
        TKw_XmlDocument doc;
        try {
            doc.loadFromFile(originals[i]);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "load failed: " << e.what();
            // Goes on with the next fixture, so one failing document doesn't hide the results of
            // the others.
            continue;
        }
        EXPECT_EQ(Dump(doc), expected[i]);
        try {
            doc.saveToFile(saved[i]);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "save failed: " << e.what();
            continue;
        }
        texts[i] = ReadFile(saved[i]);
        // The header names the bytes written: UTF-8.
        EXPECT_EQ(texts[i].rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"", 0), 0u) << texts[i];
        // Shows that the text was converted and not just relabelled: the Latin-1 byte E9 would be
        // invalid here and has to come out as C3 A9.
        EXPECT_TRUE(Fw::IsValidUtf8(texts[i]));

        TKw_XmlDocument again;
        try {
            again.loadFromFile(saved[i]);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "reload failed: " << e.what();
            continue;
        }
        // Compared with expat's reading of the original rather than with the first dump, so a loss
        // in saving shows up directly.
        EXPECT_EQ(Dump(again), expected[i]);
        // Saving what was saved changes nothing: the second text equals the first byte for byte,
        // header included.
        EXPECT_EQ(again.saveToString(), texts[i]);
    }
    EXPECT_TRUE(XmllintAccepts(saved));
    const std::vector<std::string> reread = ExpatDumps(saved);
    // Line breaks and indentation a writer puts between elements don't disturb this comparison,
    // since the script trims each text run.
    for (std::size_t i = 0; i < fixtures.size(); ++i) EXPECT_EQ(reread[i], expected[i]) << fixtures[i].Name << "\n" << texts[i];
}

// Malformed documents and encodings nobody can decode are refused, each
// with the position of the fault.
TEST(XmlRealDocumentsErrors, MalformedInputIsRefused) {
    struct TCase {
        std::string Input;
        std::string Message;
    };
    // The number in a message counts the characters read when the fault is reported. In the first
    // case it is 6, just behind the opening quote of the unterminated value, not the end of the
    // input. For a repeated attribute it is the end of the second name. Encoding faults are
    // reported at 0; the bad byte's own offset, counted from zero, is in the text: the declaration
    // takes 41 bytes and "<a>" three, so E9 is byte 44.
    const TCase cases[] = {
        {"<a x=\"1><b/></a>", "unterminated value of attribute \"x\" [\"\" at 6]"},
        {"<?xml?><a y='2/>", "unterminated value of attribute \"y\" [\"\" at 13]"},
        {"<?xml?><a x=\"1\" x=\"2\"/>", "duplicate attribute \"x\" [\"\" at 17]"},
        {"<?xml?><a p:x=\"1\" xmlns:p=\"u\" p:x=\"2\"/>", "namespace \"p\" not defined for attribute \"x\" [\"\" at 17]"},
        {"<?xml?><a xmlns:p=\"u\" xmlns:p=\"v\"/>", "duplicate attribute \"xmlns:p\" [\"\" at 29]"},
        {"<?xml?><a xmlns:p=\"u\" p:x=\"1\" p:x=\"2\"/>", "duplicate attribute \"p:x\" [\"\" at 33]"},
        {"<a/><?xml?>", "xml header already exist [\"\" at 9]"},
        {"<?xml?><!DOCTYPE a [ <!ENTITY x \"y\">", "invalid character found - \">\" expected [\"\" at 36]"},
        {"<?xml?><!DOCTYPE a [ <!ENTITY x \"]>", "invalid character found - \">\" expected [\"\" at 35]"},
        {"<?xml?><a><?pi data", "unexpected end of data (#$FFFF) [\"\" at 19]"},
        {"<?xml?><?XmL?>", "xml header expected [\"\" at 12]"},
        {"<?xml version=\"1.0\" encoding=\"X-NONSENSE\"?><a/>", "unsupported encoding \"X-NONSENSE\" [\"\" at 0]"},
        {"<?xml version=\"1.0\" encoding=\"UTF-8//TRANSLIT\"?><a/>",
         "unsupported encoding \"UTF-8//TRANSLIT\" [\"\" at 0]"},
        {"<?xml version=\"1.0\" encoding=\"US-ASCII\"?><a>\xE9</a>",
         "invalid byte sequence for encoding \"US-ASCII\" at byte 44 [\"\" at 0]"},
    };
    // ParseMessage returns an empty string for input that loads, so a malformed document that is
    // accepted fails here too.
    for (const TCase& c : cases) EXPECT_EQ(XmlTest::ParseMessage(c.Input), c.Message) << c.Input;
}

// Texts holding the end of a CDATA section are written as adjacent sections
// and read back as the one text.
TEST(XmlRealDocumentsErrors, CdataEndsSplitAndJoin) {
    // The split falls between "]]" and ">": "a]]>b]]>c" is written as the three sections "a]]",
    // ">b]]" and ">c". "x]]" and ">" need no split, as neither holds the whole end mark.
    const std::string values[] = {"]]>", "a]]>b]]>c", "]]]]>>", "x]]", ">"};
    // Both layouts are tried because blanks put between the parts of a split section would make
    // them read back as separate nodes.
    for (bool beautify : {false, true}) {
        TKw_XmlDocument doc;
        auto* header = static_cast<TKw_XmlElement*>(CreateNode(XmlNodeClass(), &doc, nullptr, "", "xml"));
        // The hand-built tree needs the same shape as a loaded one: a header node of this kind as
        // the document's root, with the root element below it. CreateNode links each node to the
        // parent it is given.
        header->setKind(TKw_XmlNodeKind::kwDocument);
        doc.set_root(header);
        auto* root = static_cast<TKw_XmlElement*>(CreateNode(XmlNodeClass(), &doc, header, "", "r"));
        for (const std::string& value : values) {
            // Each value gets an element of its own; sections side by side in one element would be
            // read back as a single text.
            auto* holder = static_cast<TKw_XmlElement*>(CreateNode(XmlNodeClass(), &doc, root, "", "t"));
            TKw_XmlNode* section = CreateNode(XmlNodeClass(), &doc, holder, "", "");
            section->setKind(TKw_XmlNodeKind::kwData);
            section->setRawValue(value);
        }
        const std::string text = doc.saveToString(beautify);
        // The exact text is checked for the compact layout; the beautified one is checked through
        // reading it back.
        if (!beautify) {
            EXPECT_EQ(text, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><r>"
                            "<t><![CDATA[]]]]><![CDATA[>]]></t><t><![CDATA[a]]]]><![CDATA[>b]]]]><![CDATA[>c]]></t>"
                            "<t><![CDATA[]]]]]]><![CDATA[>>]]></t><t><![CDATA[x]]]]></t><t><![CDATA[>]]></t></r>");
        }
        TKw_XmlDocument back;
        back.loadFromString(text);
        auto* r = static_cast<TKw_XmlElement*>(back.root())->find("r");
        ASSERT_NE(r, nullptr);
        // One "t" per entry of values, in the same order, so the index below serves both lists.
        ASSERT_EQ(r->nodes()->Count(), 5);
        for (int i = 0; i < 5; ++i) {
            const TKw_XmlElement* t = r->nodes()->Items(i);
            ASSERT_NE(t->nodes(), nullptr);
            // A count above 1 would mean that the parts of a split section were not joined again.
            ASSERT_EQ(t->nodes()->Count(), 1) << values[i];
            EXPECT_EQ(t->nodes()->Items(0)->getRawValue(), values[i]);
        }
    }
}

}  // namespace XmlRealDocumentsTestFile

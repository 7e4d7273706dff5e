/*
 * Checks how XML input becomes a tree and how the underlying character reader behaves. The
 * table-driven tests load raw bytes or text into a fresh document and compare a text dump of the
 * tree with a literal, then save, reload and compare again, so a reader change that the writer
 * does not match fails here too. Fresh documents matter because one document takes only a single
 * load. The stream reader test is a single sequence on one reader, where each expectation depends
 * on the position the previous call left behind.
 */
#include <gtest/gtest.h>

#include <string>

#include "XmlTestSupport.h"
#include "framework/rtl/Encoding.h"
#include "lib/gameplay/Tavolin.Xml.Parser.h"

using namespace Tavolin;

namespace {

// Puts the encoding's byte-order mark in front of the encoded text. The string returned is a
// container of raw bytes: in UTF-16 it holds zero bytes, so it is built from an iterator range and
// must not pass through a C string.
std::string WithBom(const Fw::TEncoding& AEncoding, const std::string& AText) {
    std::vector<std::uint8_t> bytes = AEncoding.GetPreamble();
    const std::vector<std::uint8_t> body = AEncoding.GetBytes(AText);
    bytes.insert(bytes.end(), body.begin(), body.end());
    return std::string(bytes.begin(), bytes.end());
}

// The four-byte sequence is U+1F600, which lies outside the 16-bit range, so the UTF-16 cases also
// exercise surrogate pairs.
const std::string Umlauts = "<?xml?><a t=\"\xC3\xA4\xF0\x9F\x98\x80\">\xC3\xB6\xC3\x9F</a>";
const char* const UmlautTree = "1 xml = []\n 0 a = [\xC3\xB6\xC3\x9F] t=[\xC3\xA4\xF0\x9F\x98\x80]\n";

struct TReadCase {
    const char* What;
    std::string Input;
    const char* Tree;  // the dump, or "" when root is null
};

}  // namespace

// The reader's leniency, namespaces, entities, byte-order marks; each tree
// that loads also saves and reloads equal.
TEST(XmlRead, LenientInputNamespacesEntitiesAndEncodings) {
    // In the dumps the indent is the depth, the number is the node kind, and brackets hold the raw
    // value. Entities decode once: "&amp;lt;" gives "&lt;", not "<". Text runs are trimmed before
    // joining, so "  x " and "\r\n y\t" around a child give "xy".
    const TReadCase cases[] = {
        {"attributes without blanks between them, a bare last one",
         "<?xml version=\"1.0\"?><a x=\"1\"y='2' z/>",
         "1 xml = [] version=[1.0]\n 0 a = [] x=[1] y=[2] z=[]\n"},
        {"blanks behind < of a start tag", "<?xml?>< a></a>", "1 xml = []\n 0 a = []\n"},
        {"a prefix declared on the element itself", "<?xml?><p:a xmlns:p=\"urn:p\"><p:b p:x=\"1\"/></p:a>",
         "1 xml = []\n 0 p:a = [] xmlns:p=[urn:p]\n  0 p:b = [] p:x=[1]\n"},
        {"text runs trimmed and joined around a child", "<?xml?><a>  x <b/>\r\n y\t</a>",
         "1 xml = []\n 0 a = [xy]\n  0 b = []\n"},
        {"predefined entities and character references decode; a stray & stays",
         "<?xml?><a t=\"&lt;&amp;&quot;&apos;&#65;&#x42;\">&gt; &amp;lt; & x</a>",
         "1 xml = []\n 0 a = [> &lt; & x] t=[<&\"'AB]\n"},
        {"quotes of the other kind inside a value", "<?xml?><a x='say \"hi\"' y=\"it's\"/>",
         "1 xml = []\n 0 a = [] x=[say \"hi\"] y=[it's]\n"},
        {"comments and CDATA keep their text",
         "<?xml?><a><!-- c <x> --><![CDATA[ <raw> & ]]]></a>",
         "1 xml = []\n 0 a = []\n  5 COMMENT = [ c <x> ]\n  4 CDATA = [ <raw> & ]]\n"},
        {"\"<!\" and another character are dropped", "<?xml?><a><!x</a>", "1 xml = []\n 0 a = []\n"},
        {"everything behind the header is its child", "<?xml?><a/><!--end-->",
         "1 xml = []\n 0 a = []\n 5 COMMENT = [end]\n"},
        {"comments before the header are dropped", "<!-- a --><?xml?><c/>", "1 xml = []\n 0 c = []\n"},
        {"no declaration: a header for the root element and what stands before it",
         "<!-- a --><?pi x?><a/><!--b-->",
         "1 xml = []\n 5 COMMENT = [ a ]\n 3 pi = [x]\n 0 a = []\n 5 COMMENT = [b]\n"},
        {"the xml prefix needs no declaration", "<?xml?><a xml:lang=\"de\"/>", "1 xml = []\n 0 a = [] xml:lang=[de]\n"},
        {"processing instructions inside", "<?xml?><a><?xml-stylesheet href=\"s.css\"?><?go  now ?></a>",
         "1 xml = []\n 0 a = []\n  3 xml-stylesheet = [href=\"s.css\"]\n  3 go = [now ]\n"},
        {"style-sheet header", "<?xml-stylesheet href=\"s.css\"?><a/>",
         "3 xml-stylesheet = [] href=[s.css]\n 0 a = []\n"},
        {"UTF-8 without mark", Umlauts, UmlautTree},
        {"UTF-8 with mark", WithBom(Fw::TEncoding::UTF8(), Umlauts), UmlautTree},
        {"UTF-16 LE with mark", WithBom(Fw::TEncoding::Unicode(), Umlauts), UmlautTree},
        {"UTF-16 BE with mark", WithBom(Fw::TEncoding::BigEndianUnicode(), Umlauts), UmlautTree},
        {"malformed UTF-8 reads as U+FFFD", "<?xml?><a>\xC3(</a>", "1 xml = []\n 0 a = [\xEF\xBF\xBD(]\n"},
    };
    for (const TReadCase& c : cases) {
        TKw_XmlDocument doc;
        doc.loadFromBytes(XmlTest::Bytes(c.Input));
        EXPECT_EQ(XmlTest::Dump(doc), c.Tree) << c.What;
        TKw_XmlDocument again;
        again.loadFromString(doc.saveToString());
        // Saving a bare <?xml?> writes version, encoding and standalone, which the reloaded header
        // then holds and the first tree does not. A plain dump would show that difference, hence
        // the {true} form on both sides.
        EXPECT_EQ(XmlTest::Dump(again, {true}), XmlTest::Dump(doc, {true})) << c.What;
    }
}

TEST(XmlRead, DocumentTypeIsKeptAsItsText) {
    // The "]>" inside the quoted entity value, the comment and the processing instruction must not
    // end the document type; only the final "]" followed by ">" does.
    const std::string subset = " note [ <!ENTITY a \"]>\"> <!-- ]> --> <?p ]>?> <!ELEMENT note ANY> ]";
    const std::string cases[] = {" note SYSTEM \"n.dtd\"", subset};
    for (const std::string& text : cases) {
        TKw_XmlDocument doc;
        doc.loadFromString("<?xml?><!DOCTYPE" + text + "><note/>");
        EXPECT_EQ(XmlTest::Dump(doc), "1 xml = []\n 2 DOCTYPE = [" + text + "]\n 0 note = []\n");
        // With false the output has no line breaks between nodes, so it can be compared as one
        // literal.
        const std::string saved = doc.saveToString(false);
        EXPECT_EQ(saved, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><!DOCTYPE" + text + "><note />");
        TKw_XmlDocument again;
        again.loadFromString(saved);
        EXPECT_EQ(XmlTest::Dump(again, {true}), XmlTest::Dump(doc, {true}));
    }
}

TEST(XmlRead, SecondLoadIntoOneDocumentFails) {
    TKw_XmlDocument doc;
    doc.loadFromString("<?xml?><a/>");
    try {
        doc.loadFromString("<?xml?><b/>");
        FAIL();
    } catch (const EKw_XmlParseError& e) {
        // Position 5 is just behind "<?xml": the second header is refused once its name is read,
        // before anything is added to the first tree.
        EXPECT_EQ(e.Message(), "xml header already exist [\"\" at 5]");
    }
    EXPECT_EQ(XmlTest::Dump(doc), "1 xml = []\n 0 a = []\n");
}

// The text reader on its own: characters, the end marker, moving back.
TEST(XmlRead, StreamReader) {
    // The literal is split because "b" is a hex digit and would otherwise be taken into the \xA4
    // escape. The text is 11 bytes but 10 characters, and positions count characters.
    const std::string text = "a\xC3\xA4" "b\r\nline2";
    Fw::TBytesStream stream(XmlTest::Bytes(text));
    TKw_StreamReader reader(&stream);
    EXPECT_EQ(reader.Current(), 'a');
    EXPECT_EQ(reader.Peek(), 0xE4);
    EXPECT_EQ(reader.Read(), 'a');
    EXPECT_EQ(reader.Read(), 0xE4);
    EXPECT_EQ(reader.position(), 2);
    reader.revert(2);
    EXPECT_EQ(reader.position(), 0);
    EXPECT_THROW(reader.revert(1), Fw::Exception);
    // Skips "a", "ä" and "b" to stand on "\r". The empty line that follows shows "\r\n" being
    // consumed as one line break.
    reader.forward(3);
    std::string line;
    EXPECT_TRUE(reader.ReadLine(line));
    EXPECT_EQ(line, "");
    EXPECT_EQ(reader.ReadToEnd(), "line2");
    EXPECT_TRUE(reader.eod());
    // The two end tests are not interchangeable: with all ten characters consumed eod() is true,
    // yet EndOfStream() is still false.
    EXPECT_FALSE(reader.EndOfStream());
    EXPECT_EQ(reader.Read(), TKw_StreamReader::EndMarker);
    EXPECT_EQ(reader.position(), 11);  // reads past the end still advance
    reader.setPosition(1);
    std::vector<char32_t> block;
    EXPECT_EQ(reader.ReadBlock(block, 2), 2);
    EXPECT_EQ(block, (std::vector<char32_t>{0xE4, 'b'}));

    Fw::TBytesStream empty;
    TKw_StreamReader none(&empty);
    EXPECT_TRUE(none.EndOfStream());
    EXPECT_EQ(none.Read(), TKw_StreamReader::EndMarker);
    // Unlike the read past the end above, which moved from 10 to 11, reading an empty stream
    // leaves the position at 0.
    EXPECT_EQ(none.position(), 0);

    try {
        TKw_StreamReader bad(static_cast<Fw::TStream*>(nullptr));
        FAIL();
    } catch (const Fw::EArgumentNilException& e) {
        EXPECT_NE(std::string(e.Message()).find("Stream"), std::string::npos);
    }
    EXPECT_THROW(TKw_StreamReader(&stream, nullptr, true), Fw::EArgumentNilException);
}

// The encoding is the one the declaration's encoding attribute names, read
// as the parser reads attributes: the word in another attribute's value
// names none, and blanks around "=" or none before the attribute do not
// hide it.
TEST(XmlRead, DeclaredEncodingIsTheEncodingAttribute) {
    const std::string latin1 = "\xE4\xF6";        // "äö" in ISO-8859-1
    const std::string utf8 = "\xC3\xA4\xC3\xB6";  // "äö" in UTF-8
    // Either wrong choice of encoding shows up in the value: E4 F6 read as UTF-8 is malformed and
    // gives U+FFFD, while C3 A4 read as ISO-8859-1 gives two characters instead of one.
    const struct {
        std::string Declaration;
        std::string Body;
    } cases[] = {
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", latin1},
        {"<?xml version='1.0' encoding = 'ISO-8859-1' ?>", latin1},
        {"<?xml version=\"1.0\"encoding=\"ISO-8859-1\"?>", latin1},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>", utf8},
        {"<?xml version=\"1.0\" note=\"no encoding='ISO-8859-1' here\"?>", utf8},
        {"<?xml version=\"1.0\" note=' encoding=\"ISO-8859-1\"'?>", utf8},
        {"<?xml version=\"1.0\" encoding-x=\"ISO-8859-1\"?>", utf8},
    };
    for (const auto& c : cases) {
        TKw_XmlDocument doc;
        doc.loadFromString(c.Declaration + "<a>" + c.Body + "</a>");
        auto* header = dynamic_cast<TKw_XmlElement*>(doc.root());
        ASSERT_NE(header, nullptr) << c.Declaration;
        ASSERT_NE(header->find("a"), nullptr) << c.Declaration;
        // The expected value is the UTF-8 form in every case, since values are held as UTF-8
        // whatever the input's encoding was.
        EXPECT_EQ(header->find("a")->getRawValue(), utf8) << c.Declaration;
    }
}

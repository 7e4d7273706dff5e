// Well-formed documents load and are written so that other readers read
// what was read here; documents that are not well-formed are refused when
// they load instead of being written as files other readers refuse.

#include <gtest/gtest.h>

#include <string>

#include "XmlTestSupport.h"

namespace XmlWellFormedTestFile {

using namespace Tavolin;
using XmlTest::ParseMessage;

namespace {

const std::string Declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";
const std::string NotStandalone = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>";

}  // namespace

// Each input loads into the tree given, is written (compact) as given, and
// what is written loads into the same tree and is written the same again.
TEST(XmlWellFormed, DocumentsLoadAndWriteBackAsOtherReadersReadThem) {
    const struct {
        const char* What;
        std::string Input;
        std::string Tree;
        std::string Written;
    } cases[] = {
        // ">" is text like any other character; written escaped.
        {"\">\" in text", "<r>a -> b</r>", "1 xml = []\n 0 r = [a -> b]\n", Declaration + "<r>a -&gt; b</r>"},
        {"\">\" alone, doubled and in a style sheet's test",
         "<?xml version=\"1.0\"?><xsl:stylesheet xmlns:xsl=\"urn:xsl\"><xsl:if test=\"$n > 0\">"
         "<t>></t><t>>></t><t>]></t></xsl:if></xsl:stylesheet>",
         "1 xml = [] version=[1.0]\n 0 xsl:stylesheet = [] xmlns:xsl=[urn:xsl]\n  0 xsl:if = [] test=[$n > 0]\n"
         "   0 t = [>]\n   0 t = [>>]\n   0 t = []>]\n",
         Declaration + "<xsl:stylesheet xmlns:xsl=\"urn:xsl\"><xsl:if test=\"$n > 0\"><t>&gt;</t><t>&gt;&gt;</t>"
                       "<t>]&gt;</t></xsl:if></xsl:stylesheet>"},
        // Tab, line feed and carriage return given as references stay in
        // attribute values and are written as references (written as they
        // are, other readers read blanks).
        {"tab, line feed and carriage return referred to in attribute values",
         "<r a=\"x&#9;y&#10;z&#13;w\" b=\"&#x9;&#xA;&#xD;\" c=\"contains($t, '&#10;')\"/>",
         "1 xml = []\n 0 r = [] a=[x\ty\nz\rw] b=[\t\n\r] c=[contains($t, '\n')]\n",
         Declaration + "<r a=\"x&#9;y&#10;z&#13;w\" b=\"&#9;&#10;&#13;\" c=\"contains($t, '&#10;')\" />"},
        // Written as they are, other readers read them as blanks, and so does
        // this one.
        {"tab, line feed and carriage return written as they are in attribute values",
         "<r a=\"x\ty\nz\rw\" b=\"1\r\n2\" c=\"a\n\t\t| b\"/>", "1 xml = []\n 0 r = [] a=[x y z w] b=[1 2] c=[a   | b]\n",
         Declaration + "<r a=\"x y z w\" b=\"1 2\" c=\"a   | b\" />"},
        // Written as they are, a carriage return in text is a line feed to
        // other readers; one referred to stays a carriage return.
        {"carriage returns in text", "<r><s>a\r\nb\rc\n</s><t>a&#13;&#10;b&#xD;c</t></r>",
         "1 xml = []\n 0 r = []\n  0 s = [a\nb\nc]\n  0 t = [a\r\nb\rc]\n",
         Declaration + "<r><s>a\nb\nc</s><t>a&#13;\nb&#13;c</t></r>"},
        // A reference to an entity declared outside the document (in the
        // external subset or through a parameter entity) stays a reference;
        // the document is then not standalone.
        {"references to entities of an external subset",
         "<?xml version=\"1.0\"?><!DOCTYPE r SYSTEM \"r.dtd\"><r a=\"&ext;-&amp;lit;\">&ext; &#38;lit; &lt;</r>",
         "1 xml = [] version=[1.0]\n 2 DOCTYPE = [ r SYSTEM \"r.dtd\"]\n 0 r = [&ext; &lit; <] a=[&ext;-&lit;]\n",
         NotStandalone + "<!DOCTYPE r SYSTEM \"r.dtd\"><r a=\"&ext;-&amp;lit;\">&ext; &amp;lit; &lt;</r>"},
        {"references to entities a parameter entity declares",
         "<!DOCTYPE xsl:stylesheet [\n<!ENTITY % common SYSTEM \"common.ent\">\n%common;\n<!ENTITY here \"h\">\n]>"
         "<xsl:stylesheet xmlns:xsl=\"urn:xsl\" select=\"&primary;\">&here;&secondary;</xsl:stylesheet>",
         "1 xml = []\n 2 DOCTYPE = [ xsl:stylesheet [\n<!ENTITY % common SYSTEM \"common.ent\">\n%common;\n"
         "<!ENTITY here \"h\">\n]]\n 0 xsl:stylesheet = [&here;&secondary;] xmlns:xsl=[urn:xsl] select=[&primary;]\n",
         NotStandalone + "<!DOCTYPE xsl:stylesheet [\n<!ENTITY % common SYSTEM \"common.ent\">\n%common;\n"
                         "<!ENTITY here \"h\">\n]><xsl:stylesheet xmlns:xsl=\"urn:xsl\" select=\"&primary;\">"
                         "&here;&secondary;</xsl:stylesheet>"},
        // A document's own declaration of standalone stays.
        {"a public identifier, standalone given",
         "<?xml version=\"1.0\" standalone=\"no\"?><!DOCTYPE r PUBLIC \"-//x//y\" \"r.dtd\"><r>&ext;</r>",
         "1 xml = [] version=[1.0] standalone=[no]\n 2 DOCTYPE = [ r PUBLIC \"-//x//y\" \"r.dtd\"]\n 0 r = [&ext;]\n",
         NotStandalone + "<!DOCTYPE r PUBLIC \"-//x//y\" \"r.dtd\"><r>&ext;</r>"},
        // A text that spells a reference to a name nothing declares stays
        // text.
        {"many entities declared", "<!DOCTYPE r [<!ENTITY a \"1\"><!ENTITY bb \"2\"><!ENTITY c \"3\"><!ENTITY d \"4\">"
         "<!ENTITY e \"5\"><!ENTITY f \"6\"><!ENTITY g \"7\"><!ENTITY h \"8\"><!ENTITY i \"9\">]><r x=\"&bb;\">&i;&a;</r>",
         "1 xml = []\n 2 DOCTYPE = [ r [<!ENTITY a \"1\"><!ENTITY bb \"2\"><!ENTITY c \"3\"><!ENTITY d \"4\">"
         "<!ENTITY e \"5\"><!ENTITY f \"6\"><!ENTITY g \"7\"><!ENTITY h \"8\"><!ENTITY i \"9\">]]\n 0 r = [&i;&a;] x=[&bb;]\n",
         Declaration + "<!DOCTYPE r [<!ENTITY a \"1\"><!ENTITY bb \"2\"><!ENTITY c \"3\"><!ENTITY d \"4\">"
                       "<!ENTITY e \"5\"><!ENTITY f \"6\"><!ENTITY g \"7\"><!ENTITY h \"8\"><!ENTITY i \"9\">]>"
                       "<r x=\"&bb;\">&i;&a;</r>"},
        {"an internal subset alone declares all there is",
         "<!DOCTYPE r [<!ENTITY in \"i\">]><r>&in;&amp;out;</r>",
         "1 xml = []\n 2 DOCTYPE = [ r [<!ENTITY in \"i\">]]\n 0 r = [&in;&out;]\n",
         Declaration + "<!DOCTYPE r [<!ENTITY in \"i\">]><r>&in;&amp;out;</r>"},
        // Sections apart stay apart: written side by side, they would read
        // back as one.
        {"CDATA sections apart", "<r><![CDATA[a]]> <![CDATA[b]]></r>",
         "1 xml = []\n 0 r = []\n  4 CDATA = [a]\n  4 CDATA = [b]\n",
         Declaration + "<r><![CDATA[a]]> <![CDATA[b]]></r>"},
        // Text and sections keep their order: text behind a section joins it
        // (the element's own text is written in front of its children), and
        // so does a section right behind that text.
        {"text behind a CDATA section", "<r><![CDATA[a]]>b</r>", "1 xml = []\n 0 r = []\n  4 CDATA = [ab]\n",
         Declaration + "<r><![CDATA[ab]]></r>"},
        {"text around a CDATA section", "<r> x <![CDATA[ a ]]> y&amp;&lt; </r>",
         "1 xml = []\n 0 r = [x]\n  4 CDATA = [ a y&<]\n", Declaration + "<r>x<![CDATA[ a y&<]]></r>"},
        {"text between CDATA sections", "<r><![CDATA[a]]>x<![CDATA[b]]><![CDATA[c]]></r>",
         "1 xml = []\n 0 r = []\n  4 CDATA = [axbc]\n", Declaration + "<r><![CDATA[axbc]]></r>"},
        {"text behind a CDATA section and an element", "<r><![CDATA[a]]><e/>b<!--c--><![CDATA[f]]>g</r>",
         "1 xml = []\n 0 r = []\n  4 CDATA = [ab]\n  0 e = []\n  5 COMMENT = [c]\n  4 CDATA = [fg]\n",
         Declaration + "<r><![CDATA[ab]]><e /><!--c--><![CDATA[fg]]></r>"},
        // What a section cannot hold (a reference to an entity, a carriage
        // return other readers would read as a line feed) is written behind
        // it as the text it was; a text that only spells a reference stays
        // in the section.
        {"a reference to a declared entity behind a CDATA section",
         "<!DOCTYPE r [<!ENTITY e \"x\">]><r><![CDATA[a]]>&e;</r>",
         "1 xml = []\n 2 DOCTYPE = [ r [<!ENTITY e \"x\">]]\n 0 r = []\n  4 CDATA = [a&e;]\n",
         Declaration + "<!DOCTYPE r [<!ENTITY e \"x\">]><r><![CDATA[a]]>&e;</r>"},
        {"references and their spellings between CDATA sections",
         "<!DOCTYPE r [<!ENTITY e \"x\">]><r><![CDATA[a]]>&amp;e;<![CDATA[&e;]]>b &lt;&e;&gt; c<![CDATA[d]]>&#38;e;</r>",
         "1 xml = []\n 2 DOCTYPE = [ r [<!ENTITY e \"x\">]]\n 0 r = []\n  4 CDATA = [a&e;&e;b <&e;> cd&e;]\n",
         Declaration + "<!DOCTYPE r [<!ENTITY e \"x\">]><r><![CDATA[a&e;&e;]]>b &lt;&e;&gt; c<![CDATA[d&e;]]></r>"},
        {"a reference to an entity of an external subset behind a CDATA section",
         "<!DOCTYPE r SYSTEM \"r.dtd\"><r><![CDATA[a]]>&ext;<![CDATA[&ext;]]></r>",
         "1 xml = []\n 2 DOCTYPE = [ r SYSTEM \"r.dtd\"]\n 0 r = []\n  4 CDATA = [a&ext;&ext;]\n",
         NotStandalone + "<!DOCTYPE r SYSTEM \"r.dtd\"><r><![CDATA[a]]>&ext;<![CDATA[&ext;]]></r>"},
        {"carriage returns referred to behind a CDATA section", "<r><![CDATA[a]]>b&#13;c&#xD;&#10;d<![CDATA[e]]></r>",
         "1 xml = []\n 0 r = []\n  4 CDATA = [ab\rc\r\nde]\n",
         Declaration + "<r><![CDATA[a]]>b&#13;c&#13;\nd<![CDATA[e]]></r>"},
        {"\"]]>\" referred to behind a CDATA section", "<r><![CDATA[a]]>]]&gt;&#93;]&#62;</r>",
         "1 xml = []\n 0 r = []\n  4 CDATA = [a]]>]]>]\n",
         Declaration + "<r><![CDATA[a]]]]><![CDATA[>]]]]><![CDATA[>]]></r>"},
        // Standalone only when nothing refers to an entity declared outside;
        // one the internal subset declares is not (here the text spelling a
        // reference to it is written as the reference).
        {"standalone given, with a reference to an entity of an external subset",
         "<?xml version=\"1.0\" standalone=\"yes\"?><!DOCTYPE r SYSTEM \"r.dtd\"><r>&ext;</r>",
         "1 xml = [] version=[1.0] standalone=[yes]\n 2 DOCTYPE = [ r SYSTEM \"r.dtd\"]\n 0 r = [&ext;]\n",
         NotStandalone + "<!DOCTYPE r SYSTEM \"r.dtd\"><r>&ext;</r>"},
        {"an entity declared in the internal subset beside an external one",
         "<!DOCTYPE r SYSTEM \"r.dtd\" [<!ENTITY e \"x\">]><r>&amp;e;</r>",
         "1 xml = []\n 2 DOCTYPE = [ r SYSTEM \"r.dtd\" [<!ENTITY e \"x\">]]\n 0 r = [&e;]\n",
         Declaration + "<!DOCTYPE r SYSTEM \"r.dtd\" [<!ENTITY e \"x\">]><r>&e;</r>"},
        {"a document type in front of a style sheet instruction", "<!DOCTYPE r><?xml-stylesheet href=\"a.xsl\"?><r/>",
         "1 xml = []\n 2 DOCTYPE = [ r]\n 3 xml-stylesheet = [href=\"a.xsl\"]\n 0 r = []\n",
         Declaration + "<!DOCTYPE r><?xml-stylesheet href=\"a.xsl\"?><r />"},
        // A comment or instruction in front of a style sheet instruction:
        // then it stands for no header.
        {"a comment in front of a style sheet instruction", "<!--c--><?xml-stylesheet href=\"a.xsl\"?><r/>",
         "1 xml = []\n 5 COMMENT = [c]\n 3 xml-stylesheet = [href=\"a.xsl\"]\n 0 r = []\n",
         Declaration + "<!--c--><?xml-stylesheet href=\"a.xsl\"?><r />"},
        {"a style sheet instruction with a name that starts with a digit", "<?xml-stylesheet 1a=\"x\"?><r/>",
         "1 xml = []\n 3 xml-stylesheet = [1a=\"x\"]\n 0 r = []\n",
         Declaration + "<?xml-stylesheet 1a=\"x\"?><r />"},
        // What may stand around the root element, and comments holding single
        // minus signs.
        {"document type, comments and instructions around the root element",
         "<?xml version=\"1.0\"?><!DOCTYPE r><!-- a - b --><r><!----><!--- x --></r><!-- c --><?pi d?>",
         "1 xml = [] version=[1.0]\n 2 DOCTYPE = [ r]\n 5 COMMENT = [ a - b ]\n 0 r = []\n  5 COMMENT = []\n"
         "  5 COMMENT = [- x ]\n 5 COMMENT = [ c ]\n 3 pi = [d]\n",
         Declaration + "<!DOCTYPE r><!-- a - b --><r><!----><!--- x --></r><!-- c --><?pi d?>"},
        // An end tag may have blanks and line breaks before its ">".
        {"blanks before the \">\" of end tags", "<r><a></a\n><b>x</b \t\r\n></r >",
         "1 xml = []\n 0 r = []\n  0 a = []\n  0 b = [x]\n", Declaration + "<r><a /><b>x</b></r>"},
        // A style sheet instruction in front of everything stands for the
        // header only when its data is a list of distinct pseudo-attributes
        // the header writes back as they were; other data is kept as text.
        {"a style sheet instruction whose data is free text", "<?xml-stylesheet hello world?><r/>",
         "1 xml = []\n 3 xml-stylesheet = [hello world]\n 0 r = []\n",
         Declaration + "<?xml-stylesheet hello world?><r />"},
        {"a style sheet instruction naming a pseudo-attribute twice",
         "<?xml-stylesheet href=\"a.xsl\" href='b.xsl'?>\r\n<r/>",
         "1 xml = []\n 3 xml-stylesheet = [href=\"a.xsl\" href='b.xsl']\n 0 r = []\n",
         Declaration + "<?xml-stylesheet href=\"a.xsl\" href='b.xsl'?><r />"},
        {"a style sheet instruction with a prefix declared nowhere", "<?xml-stylesheet p:href=\"a.xsl\"?><r/>",
         "1 xml = []\n 3 xml-stylesheet = [p:href=\"a.xsl\"]\n 0 r = []\n",
         Declaration + "<?xml-stylesheet p:href=\"a.xsl\"?><r />"},
        {"a style sheet instruction with a reference in a pseudo-attribute",
         "<?xml-stylesheet href=\"a.xsl?x=1&amp;y=2\"?><r/>",
         "1 xml = []\n 3 xml-stylesheet = [href=\"a.xsl?x=1&amp;y=2\"]\n 0 r = []\n",
         Declaration + "<?xml-stylesheet href=\"a.xsl?x=1&amp;y=2\"?><r />"},
        {"a style sheet instruction of pseudo-attributes", "<?xml-stylesheet type=\"text/xsl\" href='a.xsl'?><r/>",
         "3 xml-stylesheet = [] type=[text/xsl] href=[a.xsl]\n 0 r = []\n",
         "<?xml-stylesheet type=\"text/xsl\" href=\"a.xsl\"?><r />"},
    };
    for (const auto& c : cases) {
        TKw_XmlDocument doc;
        try {
            doc.loadFromString(c.Input);
        } catch (const EKw_XmlParseError& e) {
            ADD_FAILURE() << c.What << ": " << e.Message();
            continue;
        }
        EXPECT_EQ(XmlTest::Dump(doc), c.Tree) << c.What;
        const std::string written = doc.saveToString(false);
        EXPECT_EQ(written, c.Written) << c.What;
        TKw_XmlDocument again;
        again.loadFromString(written);
        EXPECT_EQ(XmlTest::Dump(again, {true}), XmlTest::Dump(doc, {true})) << c.What;
        EXPECT_EQ(again.saveToString(false), written) << c.What;
        EXPECT_EQ(again.saveToString(true), doc.saveToString(true)) << c.What;
    }
}

// A document with a second root element, a document type after the root
// element's start or twice, "--" inside a comment, no root element (nothing
// at all among them), a character reference to a character XML cannot hold,
// a reference to an entity nothing declares, or a processing instruction
// whose target holds a character outside the name alphabet is refused where
// the fault is found.
TEST(XmlWellFormed, MalformedDocumentsAreRefusedWithThePosition) {
    const struct {
        std::string Input;
        std::string Message;
    } cases[] = {
        {"<r/><s/>", "second root element \"s\" found [\"\" at 6]"},
        {"<?xml?><r/><s/>", "second root element \"s\" found [\"\" at 13]"},
        {"<?xml?><r></r>\r\n<!--c-->\r\n<p:s xmlns:p=\"u\">", "second root element \"p:s\" found [\"\" at 30]"},
        // Text outside the root element, as before.
        {"<r/>>", "node values only allowed for element nodes [\"\" at 5]"},
        {"<?xml?><r/><!DOCTYPE r>", "document type declaration only allowed before the root element [\"\" at 20]"},
        {"<?xml?><r><!DOCTYPE r></r>", "document type declaration only allowed before the root element [\"\" at 19]"},
        {"<?xml?><!DOCTYPE r><!DOCTYPE r><r/>", "second document type declaration [\"\" at 28]"},
        {"<!DOCTYPE r><!doctype r><r/>", "second document type declaration [\"\" at 21]"},
        {"<?xml?><r><!-- a -- b --></r>", "\"--\" not allowed inside a comment [\"\" at 19]"},
        {"<?xml?><r><!-- a---></r>", "\"--\" not allowed inside a comment [\"\" at 18]"},
        {"<?xml?><!----><!-----><r/>", "\"--\" not allowed inside a comment [\"\" at 20]"},
        {"<!-- -- --><r/>", "\"--\" not allowed inside a comment [\"\" at 7]"},
        {"<?xml version=\"1.0\"?>", "no root element found [\"\" at 22]"},
        {"<?xml?>\r\n<!--c-->\r\n", "no root element found [\"\" at 20]"},
        {"<!--c-->", "no root element found [\"\" at 9]"},
        {"<?pi d?> ", "no root element found [\"\" at 10]"},
        {"<!DOCTYPE r>", "no root element found [\"\" at 13]"},
        {"", "no root element found [\"\" at 0]"},
        {" \r\n\t ", "no root element found [\"\" at 6]"},
        // Character references, in text and in attribute values.
        {"<r>&#0;</r>", "invalid character reference \"&#0;\" [\"\" at 7]"},
        {"<r a=\"x&#xD800;\"/>", "invalid character reference \"&#xD800;\" [\"\" at 15]"},
        {"<r>\xC3\xA4 &#x110000;</r>", "invalid character reference \"&#x110000;\" [\"\" at 15]"},
        {"<r>&#x00000000000041;&#4294967361;</r>", "invalid character reference \"&#4294967361;\" [\"\" at 34]"},
        {"<r>&#xFFFE;</r>", "invalid character reference \"&#xFFFE;\" [\"\" at 11]"},
        // References to entities: without a document type, with one that has
        // no internal subset, or with a subset that declares other names.
        {"<r>&e;</r>", "entity \"e\" not declared [\"\" at 6]"},
        {"<r a=\"&lt;&e.x;\"/>", "entity \"e.x\" not declared [\"\" at 15]"},
        {"<!DOCTYPE r><r> &e; </r>", "entity \"e\" not declared [\"\" at 19]"},
        {"<!DOCTYPE r [<!ENTITY in \"i\">]><r>&in;&out;</r>", "entity \"out\" not declared [\"\" at 43]"},
        {"<!DOCTYPE r [<!ENTITY in \"i\">]><r>&i;</r>", "entity \"i\" not declared [\"\" at 37]"},
        {"<!DOCTYPE r [<!ENTITY e1 \"1\"><!ENTITY e2 \"2\"><!ENTITY e3 \"3\"><!ENTITY e4 \"4\"><!ENTITY e5 \"5\">"
         "<!ENTITY e6 \"6\"><!ENTITY e7 \"7\"><!ENTITY e8 \"8\"><!ENTITY e9 \"9\">]><r a=\"&e9;\">&e1;&e10;</r>",
         "entity \"e10\" not declared [\"\" at 180]"},
        // A target ends at a blank or "?>".
        {"<?p\xC3\xA9 data?><r/>", "invalid character for token [\"\" at 4]"},
        {"<r><?pi\xC3\xA9?></r>", "invalid character for token [\"\" at 8]"},
        {"<r><?pi?x?></r>", "invalid character for token [\"\" at 8]"},
        // A name starts with a letter or "_": not with a digit, "-" or ".".
        {"<1a/>", "invalid character for token [\"\" at 2]"},
        {"<-a/>", "invalid character for token [\"\" at 2]"},
        {"<?xml version=\"1.0\"?><r><.a/></r>", "invalid character for token [\"\" at 26]"},
        {"<r 1a=\"x\"/>", "invalid character for token [\"\" at 4]"},
        {"<r a=\"x\" -b=\"y\"/>", "invalid character for token [\"\" at 10]"},
        {"<p:1a xmlns:p=\"u\"/>", "invalid character for token [\"\" at 4]"},
        {"<r xmlns:-p=\"u\"/>", "invalid character for token [\"\" at 10]"},
        {"<r p:2=\"x\" xmlns:p=\"u\"/>", "invalid character for token [\"\" at 6]"},
        {"<?1pi x?><r/>", "invalid character for token [\"\" at 3]"},
        {"<r><?-pi x?></r>", "invalid character for token [\"\" at 6]"},
        // No document type before the declaration (the save would lose it);
        // no blank between "</" and the name.
        {"<!DOCTYPE r><?xml version=\"1.0\"?><r/>",
         "xml header only allowed in front of the document type declaration [\"\" at 17]"},
        {"<!-- c --><!DOCTYPE r [<!ENTITY e \"x\">]>\r\n<?xml version=\"1.0\"?><r>&e;</r>",
         "xml header only allowed in front of the document type declaration [\"\" at 47]"},
        {"<r></ r>", "invalid character for token [\"\" at 6]"},
        {"<r><a>x</\r\na></r>", "invalid character for token [\"\" at 10]"},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseMessage(c.Input), c.Message) << c.Input;
}

// A comment built by code whose text other readers would refuse is not
// written.
TEST(XmlWellFormed, CommentsOtherReadersRefuseAreNotWritten) {
    for (const char* text : {"a -- b", "a-", "-", "--", "a -->"}) {
        TKw_XmlDocument doc;
        auto* header = static_cast<TKw_XmlElement*>(CreateNode(XmlNodeClass(), &doc, nullptr, "", "xml"));
        header->setKind(TKw_XmlNodeKind::kwDocument);
        doc.set_root(header);
        auto* root = static_cast<TKw_XmlElement*>(CreateNode(XmlNodeClass(), &doc, header, "", "r"));
        TKw_XmlNode* comment = CreateNode(XmlNodeClass(), &doc, root, "", "COMMENT");
        comment->setKind(TKw_XmlNodeKind::kwComment);
        comment->setRawValue(text);
        try {
            doc.saveToString();
            ADD_FAILURE() << text << ": written";
        } catch (const EKw_XmlStoringError& e) {
            EXPECT_EQ(e.Message(), "value of \"r\" cannot be stored [\"\" at 0]") << text;
        }
    }
}

}  // namespace XmlWellFormedTestFile

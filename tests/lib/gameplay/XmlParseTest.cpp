#include <gtest/gtest.h>

#include <string>

#include "XmlTestSupport.h"

using namespace Tavolin;
using XmlTest::ParseMessage;

namespace {

struct TErrorCase {
    std::string Input;
    const char* Message;  // without the position suffix
    int Position;         // hand-derived; -1: not checked
};

}  // namespace

// Malformed input raises EKw_XmlParseError with the exact message and the
// suffix naming the file ("" for text) and the reader's character position.
TEST(XmlParse, ErrorMessagesAndPositions) {
    const TErrorCase cases[] = {
        // The reader has gone one past the end when the element is found unclosed.
        {"<?xml?><a>", "tag \"a\" not closed", 11},
        {"<?xml?><a></b>", "failed to close tag \"a\" - closing tag \"b\" found instead", 13},
        {"<?xml?><a z y=\"2\"/>", "invalid character while parsing attribute \"z\"", 13},
        {"<?xml?><a></a x>", "invalid character in closing tag a", 15},
        // Positions count characters, not bytes.
        {"<?xml?><a>\xC3\xA4\xC3\xB6</b>", "failed to close tag \"a\" - closing tag \"b\" found instead", 15},
        {"<?xml?><a x=1/>", "invalid character", -1},
        {"<?xml?><a x", "unexpected end of data (#$FFFF)", -1},
        {std::string("<?xml?><a \0", 11), "unexpected end of data (#0)", -1},
        {"<?xml?><a b:x=\"1\"/>", "namespace \"b\" not defined for attribute \"x\"", -1},
        {"<?xml?><p:a/>", "namespace \"p\" not defined for tag \"a\"", -1},
        {"<?xml?><a p:x=\"1\" xmlns:p=\"u\"/>", "namespace \"p\" not defined for attribute \"x\"", -1},
        {"<?xml?><a p:", "incomplete namespace declaration \"p\" for attribute name", -1},
        {"<?xml?><p:", "incomplete namespace declaration \"p\" for tag name", -1},
        {"<?xml?>< ", "invalid char in tag name", -1},
        {"<?xml?><a =\"1\"/>", "invalid character for token", -1},
        {"<?xml?><a ?>", "invalid charater \"?\" - only allowed for xml header tag", -1},
        {"<?xml version=\"1.0\"?x", "invalid charater - \">\" expected behind \"?\"", -1},
        {"<?xml?><a /x", "\">\" expected behind \"/\"", -1},
        {"<?xml:x?>", "namespace declaration not allowed for xml core node", -1},
        // The declaration writes only version, encoding and standalone: a prefix declared on it
        // would be lost on saving, so the reader takes none.
        {"<?xml version=\"1.0\" xmlns:a=\"urn:x\"?><a:b/>",
         "failed to define namespace in none element node \"xml\"", -1},
        {"<?xml?><?xml?>", "xml header already exist", -1},
        {"<?XML?>", "xml header expected", -1},
        {"<?xml?><![CDATA[x]]x", "invalid character found - \"]\" expected", -1},
        {"<?xml?><!DOCTYPE x", "invalid character found - \">\" expected", -1},
        {"<?xml?><![CDATA(x", "invalid character - \"[\" expected behind \"<![CDATA\"", -1},
        {"<?xml?><![DATA[x]]>", "invalid character - \"CDATA[\" expected behind \"<![\"", -1},
        {"<?xml?><!-x-->", "\"<!--\" expected for valid comment, but \"<!-\" found", -1},
        {"<?xml?><!--x", "invalid character found - \"-\" expected", -1},
        {"<?xml?><!DOCTIPE x>", "\"<!DOCTYPE\" expected for valid doctype-definition, but \"<!D?\" found", -1},
        {"<?xml?></a>", "failed to close tag \"xml\" - closing tag \"a\" found instead", -1},
        {"</a>", "parent node is not a xml element", -1},
        {"x", "node values only allowed for element nodes", -1},
        // Character 0 inside a value ends the data: no value holds one.
        {std::string("<?xml?><a x=\"a\0b\"/>", 20), "unexpected end of data (#0)", -1},
        {std::string("<?xml?><!--a\0b-->", 18), "unexpected end of data (#0)", -1},
    };
    for (const TErrorCase& c : cases) {
        const std::string& input = c.Input;
        const std::string message = ParseMessage(input);
        if (c.Position >= 0) {
            EXPECT_EQ(message, std::string(c.Message) + " [\"\" at " + std::to_string(c.Position) + "]") << input;
        } else {
            EXPECT_EQ(message.substr(0, message.find(" [\"")), c.Message) << input;
            EXPECT_NE(message.find(" [\"\" at "), std::string::npos) << message;
        }
    }
}

TEST(XmlParse, LoadFromFileNamesTheFileInErrors) {
    const std::string path = testing::TempDir() + "broken.xml";
    {
        Fw::TFileStream f(path, Fw::fmCreate);
        const std::string text = "<?xml?><a>";
        f.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
    }
    TKw_XmlDocument doc;
    try {
        doc.loadFromFile(path);
        FAIL() << "no error";
    } catch (const EKw_XmlParseError& e) {
        EXPECT_EQ(e.Message(), "tag \"a\" not closed [\"" + path + "\" at 11]");
    }
    EXPECT_EQ(doc.filename(), path);
    // The tree built up to the failure stays attached.
    ASSERT_NE(doc.root(), nullptr);
    EXPECT_EQ(doc.root()->name(), "xml");
}

// Elements nest at most 512 levels; deeper input is an error, not a crash.
TEST(XmlParse, NestingDepthIsBounded) {
    const auto nested = [](int depth) {
        std::string s = "<?xml?>";
        for (int i = 0; i < depth; ++i) s += "<a>";
        for (int i = 0; i < depth; ++i) s += "</a>";
        return s;
    };
    EXPECT_EQ(ParseMessage(nested(512)), "");
    const std::string deep = ParseMessage(nested(513));
    EXPECT_EQ(deep.substr(0, deep.find(" [")), "maximum nesting depth of 512 exceeded");
    std::string flood = "<?xml?>";
    for (int i = 0; i < 100000; ++i) flood += "<a>";
    const std::string hostile = ParseMessage(flood);
    EXPECT_EQ(hostile.substr(0, hostile.find(" [")), "maximum nesting depth of 512 exceeded");
}

// The declaration is read as attributes: a version other than 1.x, a
// standalone other than "yes" or "no", or a declaration that "?>" does not
// close, is refused, as is text outside the root element: what loads must
// be written back as a document other readers take.
TEST(XmlParse, DeclarationAndTextOutsideTheRootElement) {
    const TErrorCase cases[] = {
        {"<?xml version=\" encoding=\">", "invalid xml version \" encoding=\"", -1},
        {"<?xml version=\"1.0\"><a/>", "\"?>\" expected at the end of the xml header", 20},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ><a/>",
         "\"?>\" expected at the end of the xml header", -1},
        {"<?xml-stylesheet href=\"s.css\"><a/>", "\"?>\" expected at the end of the xml header", -1},
        {"<?xml version=\"1.0\"/><a>x</a>", "\"?>\" expected at the end of the xml header", 20},
        {"<?xml-stylesheet href=\"s.css\"/><a/>", "\"?>\" expected at the end of the xml header", -1},
        {"<?xml version=\"one\"?><a/>", "invalid xml version \"one\"", -1},
        {"<?xml version=\"2.0\"?><a/>", "invalid xml version \"2.0\"", -1},
        {"<?xml version=\"1.0 \"?><a/>", "invalid xml version \"1.0 \"", -1},
        {"<?xml version=\"1.\"?><a/>", "invalid xml version \"1.\"", -1},
        {"<?xml version=\"\"?><a/>", "invalid xml version \"\"", -1},
        {"<?xml version=\"1.0\" standalone=\"maybe\"?><a/>",
         "invalid xml standalone value \"maybe\" - \"yes\" or \"no\" expected", -1},
        // Text before, between and after the elements and nodes of the
        // document, with or without a declaration.
        {"<?xml?>x<a/>", "node values only allowed for element nodes", 8},
        {"<?xml?><a/>x", "node values only allowed for element nodes", 12},
        {"<?xml?>\r\n<a/>\r\n\t.\r\n", "node values only allowed for element nodes", -1},
        {"<?xml?><!--c-->x<a/>", "node values only allowed for element nodes", -1},
        {"<?xml?><a/><!--c-->x<!--d-->", "node values only allowed for element nodes", -1},
        {"<?xml?><a/><?pi d?>&amp;", "node values only allowed for element nodes", -1},
        {"<a/>x", "node values only allowed for element nodes", -1},
        {"<!--c-->x<a/>", "node values only allowed for element nodes", -1},
        {"<?xml-stylesheet href=\"s.css\"?><a/>x", "node values only allowed for element nodes", -1},
        // A CDATA section is text too.
        {"<?xml?><![CDATA[x]]><a/>", "node values only allowed for element nodes", -1},
        {"<?xml?><a/><![CDATA[]]>", "node values only allowed for element nodes", -1},
        {"<![CDATA[ ]]><a/>", "node values only allowed for element nodes", -1},
    };
    for (const TErrorCase& c : cases) {
        const std::string message = ParseMessage(c.Input);
        if (c.Position >= 0) {
            EXPECT_EQ(message, std::string(c.Message) + " [\"\" at " + std::to_string(c.Position) + "]") << c.Input;
        } else {
            EXPECT_EQ(message.substr(0, message.find(" [\"")), c.Message) << c.Input;
        }
    }
    // Declarations that stay as they were.
    for (const char* input : {"<?xml?><a/>", "<?xml version=\"1.0\"?><a/>", "<?xml version='1.1' standalone='no'?><a/>",
                              "<?xml version=\"1.10\" encoding=\"utf-8\" standalone=\"yes\" ?><a/>"})
        EXPECT_EQ(ParseMessage(input), "") << input;
}

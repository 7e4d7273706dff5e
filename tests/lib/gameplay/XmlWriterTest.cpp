/*
 * Checks the XML writer against exact bytes, from trees built in code or parsed from short
 * strings. One inventory-like tree and its expected text are shared by the tests: the tree is
 * saved to bytes, string, stream and file, then spoiled or edited case by case. Two table-driven
 * tests run small lambdas on a fresh copy of that tree, then compare the error message and what is
 * left on disk with what the case expects. Where a save succeeds, the output is usually read back
 * and saved again, so writer and reader are held to the same format.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "XmlTestSupport.h"
#include "support/TestFiles.h"

using namespace Tavolin;

namespace {

// Makes a node under AParent with an empty prefix, passing AName whole, so a name such as "q:x"
// goes in unsplit. The kind is set only after creation; a null parent serves for the header, which
// the caller then has to hand to the document.
TKw_XmlElement* Element(TKw_XmlDocument& ADoc, TKw_XmlElement* AParent, const std::string& AName,
                        TKw_XmlNodeKind AKind = TKw_XmlNodeKind::kwDefault) {
    auto* e = static_cast<TKw_XmlElement*>(CreateNode(XmlNodeClass(), &ADoc, AParent, "", AName));
    e->setKind(AKind);
    return e;
}

// An inventory-like tree built by code.
void BuildGolden(TKw_XmlDocument& ADoc) {
    // The header gets no attributes here, yet the expected text has version, encoding and
    // standalone: the writer supplies them itself.
    TKw_XmlElement* header = Element(ADoc, nullptr, "xml", TKw_XmlNodeKind::kwDocument);
    ADoc.set_root(header);
    TKw_XmlElement* inventory = Element(ADoc, header, "inventory");
    // An empty value must still be written, as path="", and not be dropped.
    inventory->setAttribute("path", "");
    TKw_XmlElement* group = Element(ADoc, inventory, "group");
    group->setAttribute("id", "g1");
    group->addAttribute("max-weight", 2.5f);
    group->addAttribute("note", std::string("a \"b\" & <c>"));
    Element(ADoc, group, "name")->setRawValue("Sword & <Shield>");
    Element(ADoc, group, "empty");
    Element(ADoc, group, "CDATA", TKw_XmlNodeKind::kwData)->setRawValue(" raw <text> & ");
    Element(ADoc, group, "COMMENT", TKw_XmlNodeKind::kwComment)->setRawValue(" note ");
}

// Lines end in CR LF and each level below the root element adds one tab; the header and the root
// element both start at column zero. Escaping depends on the place: ">" becomes "&gt;" in text but
// stays as it is in an attribute value, where the quote is escaped instead. CDATA and comment
// content is written unchanged, spaces included. Any change to BuildGolden must be mirrored here
// and in the compact text of GoldenBytes.
const char* const Golden =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<inventory path=\"\">\r\n"
    "\t<group id=\"g1\" max-weight=\"2.5\" note=\"a &quot;b&quot; &amp; &lt;c>\">\r\n"
    "\t\t<name>Sword &amp; &lt;Shield&gt;</name>\r\n"
    "\t\t<empty />\r\n"
    "\t\t<![CDATA[ raw <text> & ]]>\r\n"
    "\t\t<!-- note -->\r\n"
    "\t</group>\r\n"
    "</inventory>\r\n";

}  // namespace

// Pins both layouts of the same tree, then how parsed text is normalised, then that the expected
// text survives a round trip.
TEST(XmlWriter, GoldenBytes) {
    TKw_XmlDocument doc;
    BuildGolden(doc);
    const std::vector<std::uint8_t> bytes = doc.saveToBytes(true);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), Golden);
    // The comparison above does not stop the test when it fails, so this assertion keeps the index
    // below within bounds on short output.
    ASSERT_GE(bytes.size(), 3u);
    EXPECT_NE(bytes[0], 0xEF);  // no byte-order mark
    // Without beautifying, the line breaks and tabs go but nothing else changes: the spaces inside
    // the CDATA section and the comment stay.
    EXPECT_EQ(doc.saveToString(false),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><inventory path=\"\"><group id=\"g1\" "
              "max-weight=\"2.5\" note=\"a &quot;b&quot; &amp; &lt;c>\"><name>Sword &amp; &lt;Shield&gt;</name>"
              "<empty /><![CDATA[ raw <text> & ]]><!-- note --></group></inventory>");

    // Text stands on its start tag's line, before the children.
    TKw_XmlDocument mixed;
    // " x " and " y " are each trimmed and joined to "xy", which moves ahead of the b element that
    // stood between them. In the header, version 1.1 is kept, foo is dropped, and the missing
    // encoding and standalone are filled in.
    mixed.loadFromString("<?xml version=\"1.1\" foo=\"x\"?><a> x <b/> y </a>");
    // Called without an argument, saveToString gives the beautified layout.
    EXPECT_EQ(mixed.saveToString(),
              "<?xml version=\"1.1\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<a>xy\r\n\t<b />\r\n</a>\r\n");

    // The golden reads back into the same tree.
    TKw_XmlDocument back;
    // The tree comparison shows that escapes are undone on reading; the second save shows that
    // reading adds or loses nothing that would change the bytes.
    back.loadFromString(Golden);
    EXPECT_EQ(XmlTest::Dump(back, {true}), XmlTest::Dump(doc, {true}));
    EXPECT_EQ(back.saveToString(), Golden);
}

// A style-sheet header writes every attribute it holds, prefix declarations
// among them, so what uses the prefix reads back.
TEST(XmlWriter, StyleSheetHeaderKeepsItsPrefixDeclarations) {
    TKw_XmlDocument doc;
    // The prefix "a" is declared on the header alone but used by the header's own attribute, by
    // the root element and by the root's attribute. Were the declaration lost in saving, the text
    // could not be read again.
    doc.loadFromString("<?xml-stylesheet xmlns:a=\"urn:x\" a:c='1'?><a:b a:d=\"2\"/>");
    for (const bool beautify : {false, true}) {
        const std::string first = doc.saveToString(beautify);
        EXPECT_NE(first.find("xmlns:a=\"urn:x\""), std::string::npos) << first;
        TKw_XmlDocument again;
        again.loadFromString(first);
        EXPECT_EQ(XmlTest::Dump(again, {true}), XmlTest::Dump(doc, {true}));
        // Saving what was just read must give the same text, so repeated load and save cycles do
        // not drift.
        EXPECT_EQ(again.saveToString(beautify), first);
    }
}

// saveToStream writes from position 0 and cuts what the stream held beyond.
TEST(XmlWriter, StreamsAndFiles) {
    TKw_XmlDocument doc;
    BuildGolden(doc);
    Fw::TMemoryStream stream;
    // The filler is far longer than the expected text and leaves the stream positioned at its end.
    // A save that appended would give too large a size, and one that rewound without cutting would
    // leave it at 4000.
    const std::string junk(4000, 'j');
    stream.WriteBuffer(junk.data(), static_cast<std::int64_t>(junk.size()));
    doc.saveToStream(&stream);
    EXPECT_EQ(stream.Size(), static_cast<std::int64_t>(std::string(Golden).size()));
    TKw_XmlDocument empty;
    empty.saveToStream(&stream);  // no root: nothing happens
    EXPECT_EQ(stream.Size(), static_cast<std::int64_t>(std::string(Golden).size()));

    const std::string path = testing::TempDir() + "golden.xml";
    doc.saveToFile(path);
    // Saving to a file also makes that path the document's filename, which later tests rely on in
    // their error messages.
    EXPECT_EQ(doc.filename(), path);
    // Binary mode keeps the CR LF pairs as they are on platforms that translate line ends in text
    // mode.
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), Golden);
}

// What cannot be stored raises EKw_XmlStoringError and writes nothing: an
// existing file stays as it was.
TEST(XmlWriter, UnstorableTreesWriteNothing) {
    const std::string path = testing::TempDir() + "keep.xml";
    {
        // Puts a good file in place once. The cases below all aim their failing saves at this same
        // path, and it is compared only after the last of them.
        TKw_XmlDocument doc;
        BuildGolden(doc);
        doc.saveToFile(path);
    }
    // One way to make the tree unstorable. Spoil gets the document and its inventory element;
    // Message is the error text without the location, which the loop appends.
    struct Case {
        const char* What;
        std::function<void(TKw_XmlDocument&, TKw_XmlElement*)> Spoil;
        const char* Message;
    };
    const Case cases[] = {
        {"empty name", [](TKw_XmlDocument& d, TKw_XmlElement* r) { Element(d, r, ""); },
         "value of \"\" cannot be stored"},
        {"name outside the alphabet", [](TKw_XmlDocument& d, TKw_XmlElement* r) { Element(d, r, "a b"); },
         "value of \"a b\" cannot be stored"},
        {"attribute name", [](TKw_XmlDocument&, TKw_XmlElement* r) { r->addAttribute("x=y", 1); },
         "value of \"x=y\" cannot be stored"},
        // A name starts with a letter or "_".
        {"name starting with a digit", [](TKw_XmlDocument& d, TKw_XmlElement* r) { Element(d, r, "1a"); },
         "value of \"1a\" cannot be stored"},
        {"attribute name starting with \"-\"", [](TKw_XmlDocument&, TKw_XmlElement* r) { r->addAttribute("-x", 1); },
         "value of \"-x\" cannot be stored"},
        {"local name starting with \".\"",
         [](TKw_XmlDocument&, TKw_XmlElement* r) {
             // Declares the prefix first, so that the local name ".x" is the only thing left to
             // object to.
             r->setAttributeRaw("xmlns:p", "urn:p");
             r->setAttributeRaw("p:.x", "1");
         },
         "value of \"p:.x\" cannot be stored"},
        {"processing instruction target starting with a digit",
         [](TKw_XmlDocument& d, TKw_XmlElement* r) { Element(d, r, "1pi", TKw_XmlNodeKind::kwStylesheet); },
         "value of \"1pi\" cannot be stored"},
        {"character 0 in text",
         [](TKw_XmlDocument& d, TKw_XmlElement* r) { Element(d, r, "t")->setRawValue(std::string("a\0b", 3)); },
         "value of \"t\" cannot be stored"},
        {"character 0 in an attribute",
         [](TKw_XmlDocument&, TKw_XmlElement* r) { r->setAttributeRaw("v", std::string("a\0b", 3)); },
         "value of \"v\" cannot be stored"},
        {"character 0 in an unnamed CDATA section: named by its element",
         [](TKw_XmlDocument& d, TKw_XmlElement* r) {
             // The length is given because a string built from a plain literal would stop at the
             // zero. The section has no name of its own to report, so the message names its
             // parent, "lang".
             Element(d, Element(d, r, "lang"), "", TKw_XmlNodeKind::kwData)->setRawValue(std::string("a\0b", 3));
         },
         "value of \"lang\" cannot be stored"},
        {"comment end in a comment: named by its element",
         [](TKw_XmlDocument& d, TKw_XmlElement* r) {
             // "-->" would close the comment early and turn "b" into text of the parent. The error
             // names the parent although the comment node has a name.
             Element(d, r, "COMMENT", TKw_XmlNodeKind::kwComment)->setRawValue("a-->b");
         },
         "value of \"inventory\" cannot be stored"},
        // XML 1.0 holds no control character but tab, line feed and carriage
        // return (not even as a reference), nor U+FFFE and U+FFFF.
        {"control character in text",
         [](TKw_XmlDocument& d, TKw_XmlElement* r) { Element(d, r, "t")->setRawValue("a\x01" "b"); },
         "value of \"t\" cannot be stored (character #1)"},
        {"escape character in an attribute",
         [](TKw_XmlDocument&, TKw_XmlElement* r) { r->setAttributeRaw("v", "a\x1B[0m"); },
         "value of \"v\" cannot be stored (character #27)"},
        {"control character in a CDATA section the parser named: named by its element",
         [](TKw_XmlDocument& d, TKw_XmlElement* r) {
             // Carriage return, line feed and tab pass; the form feed, character 12, is the first
             // one refused. The node is called "CDATA" here, and the error still names the element
             // around it.
             Element(d, Element(d, r, "lang"), "CDATA", TKw_XmlNodeKind::kwData)->setRawValue("line\r\n\tform feed\f");
         },
         "value of \"lang\" cannot be stored (character #12)"},
        {"control character in a comment",
         [](TKw_XmlDocument& d, TKw_XmlElement* r) {
             // 0x7F is a legal XML 1.0 character, so the check has to pass over it and report the
             // 0x08 further on, as character 8.
             Element(d, Element(d, r, "note"), "COMMENT", TKw_XmlNodeKind::kwComment)->setRawValue("\x7F ok, \x08 not");
         },
         "value of \"note\" cannot be stored (character #8)"},
        {"control character in a processing instruction",
         [](TKw_XmlDocument& d, TKw_XmlElement* r) {
             // 0x1F is reported as character 31. Unlike a comment or CDATA section, a processing
             // instruction is named by itself in the error.
             Element(d, r, "pi", TKw_XmlNodeKind::kwStylesheet)->setRawValue("a\x1F");
         },
         "value of \"pi\" cannot be stored (character #31)"},
        {"U+FFFF in text",
         [](TKw_XmlDocument& d, TKw_XmlElement* r) { Element(d, r, "t")->setRawValue("a\xEF\xBF\xBF"); },
         "value of \"t\" cannot be stored (character #65535)"},
        {"declaration version the reader refuses",
         [](TKw_XmlDocument& d, TKw_XmlElement*) {
             // The quote inside the value would end the version early and start a second attribute
             // in the declaration. The header itself is spoiled here, so the inventory argument
             // goes unused.
             static_cast<TKw_XmlElement*>(d.root())->setAttributeRaw("version", "1.0\" encoding=\"");
         },
         "value of \"version\" cannot be stored"},
        {"declaration standalone the reader refuses",
         [](TKw_XmlDocument& d, TKw_XmlElement*) {
             // XML allows only "yes" or "no" for standalone.
             static_cast<TKw_XmlElement*>(d.root())->setAttributeRaw("standalone", "maybe");
         },
         "value of \"standalone\" cannot be stored"},
        {"U+FFFE in an attribute",
         [](TKw_XmlDocument&, TKw_XmlElement* r) { r->setAttributeRaw("v", "\xEF\xBF\xBE"); },
         "value of \"v\" cannot be stored (character #65534)"},
        {"document type without a name",
         [](TKw_XmlDocument& d, TKw_XmlElement* r) { Element(d, r, "DOCTYPE", TKw_XmlNodeKind::kwDocType); },
         "value of \"DOCTYPE\" cannot be stored"},
        {"document type ending early",
         [](TKw_XmlDocument& d, TKw_XmlElement* r) {
             // The name "a" is present, but the ">" after it would close the document type and
             // leave "<b" standing as markup.
             Element(d, r, "DOCTYPE", TKw_XmlNodeKind::kwDocType)->setRawValue(" a> <b");
         },
         "value of \"DOCTYPE\" cannot be stored"},
        {"processing instruction end in its data",
         [](TKw_XmlDocument& d, TKw_XmlElement* r) {
             // "?>" would end the instruction after "a" and leave "b" outside it.
             Element(d, r, "pi", TKw_XmlNodeKind::kwStylesheet)->setRawValue("a?>b");
         },
         "value of \"pi\" cannot be stored"},
    };
    // Each case gets a new document, so one spoiled tree cannot affect the next.
    for (const Case& c : cases) {
        TKw_XmlDocument doc;
        BuildGolden(doc);
        TKw_XmlElement* inventory = static_cast<TKw_XmlElement*>(doc.root())->find("inventory");
        c.Spoil(doc, inventory);
        try {
            doc.saveToFile(path);
            ADD_FAILURE() << c.What;
        } catch (const EKw_XmlStoringError& e) {
            // This document has never been loaded or saved, so the path in the message has to come
            // from the save being attempted.
            EXPECT_EQ(e.Message(), std::string(c.Message) + " [\"" + path + "\" at 0]") << c.What;
        }
        // A new stream starts empty, so a size of 0 after the error means that not even the header
        // was written before the fault was found.
        Fw::TMemoryStream stream;
        EXPECT_THROW(doc.saveToStream(&stream), EKw_XmlStoringError);
        EXPECT_EQ(stream.Size(), 0) << c.What;
    }
    // After all the refused saves, the file must still hold the bytes written before the loop.
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), Golden);
}

// Edits that would take nodes out of the document, or leave a tree no reader
// reads: the edit is refused naming the node (the tree stays as it was), or
// the save is refused naming the node (nothing written); what is saved,
// xmllint reads without a word and the engine reads back as the same tree.
TEST(XmlWriter, EditsKeepTheDocumentWholeAndReadable) {
    const std::string path = testing::TempDir() + "edited.xml", lint = testing::TempDir() + "edited_lint.txt";
    // One edit and where it is expected to fail. An edit refused at once is never saved, so
    // SaveError matters only when EditError is null; when both are null, the result must save and
    // read back.
    struct Case {
        const char* What;
        std::function<void(TKw_XmlDocument&, TKw_XmlElement* AHeader, TKw_XmlElement* AInventory,
                           TKw_XmlElement* AGroup)>
            Edit;
        const char* EditError;  // the edit raises this (null: it is taken)
        const char* SaveError;  // then the save raises this (null: it saves)
    };
    // The lambdas in the table capture this helper and path by reference, so both have to outlive
    // the loop that runs them.
    const auto name = [](TKw_XmlElement* AGroup) { return AGroup->find("name"); };
    const Case cases[] = {
        // Moved under its own subtree, the element would leave the document
        // with that subtree, never to be saved nor freed.
        {"root element added under its grandchild",
         [&](TKw_XmlDocument&, TKw_XmlElement*, TKw_XmlElement* i, TKw_XmlElement* g) { name(g)->add(i); },
         "element \"inventory\" cannot be moved under its own descendant \"name\"", nullptr},
        {"element added under its child",
         [&](TKw_XmlDocument&, TKw_XmlElement*, TKw_XmlElement*, TKw_XmlElement* g) { g->find("empty")->add(g); },
         "element \"group\" cannot be moved under its own descendant \"empty\"", nullptr},
        {"element's parent set to its grandchild",
         [&](TKw_XmlDocument&, TKw_XmlElement*, TKw_XmlElement* i, TKw_XmlElement* g) { i->setParent(name(g)); },
         "element \"inventory\" cannot be moved under its own descendant \"name\"", nullptr},
        {"root element's parent set to its child",
         [&](TKw_XmlDocument&, TKw_XmlElement*, TKw_XmlElement* i, TKw_XmlElement* g) { i->setParent(g); },
         "element \"inventory\" cannot be moved under its own descendant \"group\"", nullptr},
        {"header added under the root element",
         [&](TKw_XmlDocument&, TKw_XmlElement* h, TKw_XmlElement* i, TKw_XmlElement*) { i->add(h); },
         "element \"xml\" cannot be moved under its own descendant \"inventory\"", nullptr},
        {"header's parent set to a comment of its tree",
         [&](TKw_XmlDocument&, TKw_XmlElement* h, TKw_XmlElement*, TKw_XmlElement* g) {
             // The ancestor check comes before any question of kind: a comment could not hold the
             // header anyway, but the error speaks of the descendant.
             h->setParent(g->find("COMMENT"));
         },
         "element \"xml\" cannot be moved under its own descendant \"COMMENT\"", nullptr},
        {"header added under an element of another document",
         [&](TKw_XmlDocument&, TKw_XmlElement* h, TKw_XmlElement*, TKw_XmlElement*) {
             // The header is no ancestor of the target here, so a different rule must stop the
             // move: a document's root stays with its document. Otherwise the header would belong
             // to a tree that is destroyed when this lambda ends.
             TKw_XmlDocument other;
             BuildGolden(other);
             // Gives both documents the same filename, so the expected location matches whichever
             // of them the message takes it from.
             other.set_filename(path);
             static_cast<TKw_XmlElement*>(other.root())->find("inventory")->add(h);
         },
         "element \"xml\" is the root of its document and cannot be moved", nullptr},
        // Moves that keep the tree whole are taken.
        {"element added under itself: nothing happens",
         [&](TKw_XmlDocument&, TKw_XmlElement*, TKw_XmlElement*, TKw_XmlElement* g) { g->add(g); }, nullptr,
         nullptr},
        {"element's parent set to its parent's parent",
         [&](TKw_XmlDocument&, TKw_XmlElement*, TKw_XmlElement* i, TKw_XmlElement* g) { name(g)->setParent(i); },
         nullptr, nullptr},
        // A document is one root element with what stands around it.
        {"root element removed",
         [&](TKw_XmlDocument&, TKw_XmlElement* h, TKw_XmlElement* i, TKw_XmlElement*) { h->remove(i); }, nullptr,
         "no root element found in \"xml\""},
        {"header cleared",
         [&](TKw_XmlDocument&, TKw_XmlElement* h, TKw_XmlElement*, TKw_XmlElement*) { h->clear(); }, nullptr,
         "no root element found in \"xml\""},
        {"root element's parent set to nothing (taken over by the caller)",
         [&](TKw_XmlDocument&, TKw_XmlElement*, TKw_XmlElement* i, TKw_XmlElement*) {
             // Detaching hands the element to the caller, who has to free it. The loop's inventory
             // and group pointers dangle from here on, so nothing after the edit may use them.
             i->setParent(nullptr);
             delete i;
         },
         nullptr, "no root element found in \"xml\""},
        {"second root element",
         [&](TKw_XmlDocument& d, TKw_XmlElement* h, TKw_XmlElement*, TKw_XmlElement*) { Element(d, h, "second"); },
         nullptr, "second root element \"second\" found"},
        {"element moved beside the root element",
         [&](TKw_XmlDocument&, TKw_XmlElement* h, TKw_XmlElement*, TKw_XmlElement* g) { h->add(name(g)); },
         nullptr, "second root element \"name\" found"},
        {"comment moved beside the root element",
         [&](TKw_XmlDocument&, TKw_XmlElement* h, TKw_XmlElement*, TKw_XmlElement* g) {
             // Only elements are limited to one under the header; a comment may stand beside the
             // root element, so this tree saves.
             g->find("COMMENT")->setParent(h);
         },
         nullptr, nullptr},
        // A comment, CDATA section, document type or processing instruction
        // is written as its text alone.
        {"element moved under a comment",
         [&](TKw_XmlDocument&, TKw_XmlElement*, TKw_XmlElement*, TKw_XmlElement* g) {
             // The move itself is accepted. The save has to refuse it, because the comment's text
             // alone is written and the moved element would silently vanish from the file.
             g->find("COMMENT")->add(name(g));
         },
         nullptr, "\"name\" cannot be stored inside a comment"},
        {"element made under a CDATA section",
         [&](TKw_XmlDocument& d, TKw_XmlElement*, TKw_XmlElement*, TKw_XmlElement* g) {
             Element(d, g->find("CDATA"), "x");
         },
         nullptr, "\"x\" cannot be stored inside a CDATA section"},
        // A prefix is declared where the reader looks for it: on the element
        // or above, and for an attribute before it on its element.
        {"attribute with an undeclared prefix (setAttribute)",
         [&](TKw_XmlDocument&, TKw_XmlElement*, TKw_XmlElement* i, TKw_XmlElement*) { i->setAttribute("a:b", "1"); },
         nullptr, "namespace \"a\" not defined for attribute \"b\""},
        {"attribute with an undeclared prefix (addAttribute)",
         [&](TKw_XmlDocument&, TKw_XmlElement*, TKw_XmlElement*, TKw_XmlElement* g) { g->addAttribute("a:b", 1); },
         nullptr, "namespace \"a\" not defined for attribute \"b\""},
        {"element with an undeclared prefix",
         [&](TKw_XmlDocument& d, TKw_XmlElement*, TKw_XmlElement*, TKw_XmlElement* g) {
             // Prefix and local name are passed separately here, while the next case passes "q:x"
             // as one name. Both must be caught with the same message.
             CreateNode(XmlNodeClass(), &d, g, "q", "x");
         },
         nullptr, "namespace \"q\" not defined for tag \"x\""},
        {"element named with an undeclared prefix",
         [&](TKw_XmlDocument& d, TKw_XmlElement*, TKw_XmlElement*, TKw_XmlElement* g) { Element(d, g, "q:x"); },
         nullptr, "namespace \"q\" not defined for tag \"x\""},
        {"prefix declared on the header, which writes no declarations",
         [&](TKw_XmlDocument&, TKw_XmlElement* h, TKw_XmlElement*, TKw_XmlElement* g) {
             // In the tree, the declaration does stand above its use, but an xml header is saved
             // without it, so "a:b" would have no declaration in the file. A style-sheet header
             // differs, as it writes its declarations.
             h->setAttributeRaw("xmlns:a", "urn:a");
             name(g)->setAttribute("a:b", "1");
         },
         nullptr, "namespace \"a\" not defined for attribute \"b\""},
        {"prefix declared below its use",
         [&](TKw_XmlDocument& d, TKw_XmlElement*, TKw_XmlElement*, TKw_XmlElement* g) {
             // Lookup goes from an element upwards. The declaration sits on a child of group, so
             // group's own attribute cannot see it.
             g->setAttribute("a:b", "1");
             Element(d, g, "inner")->setAttributeRaw("xmlns:a", "urn:a");
         },
         nullptr, "namespace \"a\" not defined for attribute \"b\""},
        {"element moved away from its prefix's declaration",
         [&](TKw_XmlDocument& d, TKw_XmlElement*, TKw_XmlElement* i, TKw_XmlElement* g) {
             // "p:x" is valid where it is made, under inner; moving it up to inventory takes it
             // out of the declaration's reach. This is why prefixes have to be checked at saving
             // and not only when a node is made.
             TKw_XmlElement* inner = Element(d, g, "inner");
             inner->setAttributeRaw("xmlns:p", "urn:p");
             i->add(Element(d, inner, "p:x"));
         },
         nullptr, "namespace \"p\" not defined for tag \"x\""},
        {"prefixes declared above, by a namespace node and by an attribute",
         [&](TKw_XmlDocument& d, TKw_XmlElement*, TKw_XmlElement* i, TKw_XmlElement* g) {
             // A declaration can also be a node of its own: its name is the prefix and its value
             // the URI. Here "p" is declared on inventory that way and "q" on group by attribute,
             // and the uses lie on group's children and below, so lookup has to climb several
             // levels and know both forms.
             auto* declaration = new TKw_XmlNamespace();
             declaration->Create(&d, i, "", "p");
             declaration->setRawValue("urn:p");
             g->setAttributeRaw("xmlns:q", "urn:q");
             name(g)->setAttribute("p:x", "1");
             name(g)->addAttribute("q:y", 2);
             Element(d, name(g), "q:z");
             CreateNode(XmlNodeClass(), &d, g, "p", "w");
         },
         nullptr, nullptr},
        {"prefix declared on the element behind the attribute that uses it",
         [&](TKw_XmlDocument& d, TKw_XmlElement*, TKw_XmlElement*, TKw_XmlElement* g) {
             // The use is added before the declaration, in both forms: by attribute on group, and
             // by a namespace node on an element whose own name needs the prefix. As the reader
             // wants the declaration before the attribute, reading back succeeds only if the saved
             // text has them in that order.
             g->setAttribute("a:b", "1");
             g->setAttributeRaw("xmlns:a", "urn:a");
             TKw_XmlElement* e = Element(d, g, "e:e");
             e->addAttribute("e:f", 3);
             auto* declaration = new TKw_XmlNamespace();
             declaration->Create(&d, e, "", "e");
             declaration->setRawValue("urn:e");
         },
         nullptr, nullptr},
        {"the prefix xml needs no declaration",
         [&](TKw_XmlDocument&, TKw_XmlElement*, TKw_XmlElement* i, TKw_XmlElement*) {
             // The XML namespaces standard binds this prefix in advance, so the check has to let
             // it through undeclared.
             i->setAttribute("xml:lang", "en");
         },
         nullptr, nullptr},
    };
    for (const Case& c : cases) {
        // Clears the previous case's output, so the content compared below can only come from this
        // case.
        std::remove(path.c_str());
        TKw_XmlDocument doc;
        BuildGolden(doc);
        // This save does two jobs: it gives the document the filename that edit errors quote, and
        // it leaves the good file that a refused save must not touch.
        doc.saveToFile(path);
        auto* header = static_cast<TKw_XmlElement*>(doc.root());
        TKw_XmlElement* inventory = header->find("inventory");
        TKw_XmlElement* group = inventory->find("group");
        const std::string before = XmlTest::Dump(doc);
        try {
            c.Edit(doc, header, inventory, group);
            // Reached only when the edit raised nothing, which is right only for cases that expect
            // no edit error.
            EXPECT_EQ(c.EditError, nullptr) << c.What;
        } catch (const EKw_XmlParseError& e) {
            // A null EditError is replaced by "(taken)", since a string cannot be built from null;
            // an unexpected refusal then shows up as a plain mismatch.
            EXPECT_EQ(e.Message(), std::string(c.EditError ? c.EditError : "(taken)") + " [\"" + path + "\" at 0]")
                << c.What;
            // A refused edit must leave no half-done move behind, so both the tree and its saved
            // text are compared with the state before it.
            EXPECT_EQ(XmlTest::Dump(doc), before) << c.What;
            EXPECT_EQ(doc.saveToString(), Golden) << c.What;
            continue;
        }
        if (c.SaveError != nullptr) {
            try {
                // Refused edits raise a parse error, refused saves a storing error; catching just
                // the latter here keeps the two stages apart.
                doc.saveToFile(path);
                ADD_FAILURE() << c.What << ": saved\n" << TavolinTest::ReadFile(path);
            } catch (const EKw_XmlStoringError& e) {
                EXPECT_EQ(e.Message(), std::string(c.SaveError) + " [\"" + path + "\" at 0]") << c.What;
            }
            // Still the bytes of the save made before the edit, so the refused save neither
            // emptied nor shortened the file.
            EXPECT_EQ(TavolinTest::ReadFile(path), Golden) << c.What;
            continue;
        }
        // Both layouts are tried, since the added line breaks and tabs could hide or cause a
        // difference in what is read back.
        for (const bool beautify : {true, false}) {
            doc.saveToFile(path, beautify);
            const std::string saved = TavolinTest::ReadFile(path);
            // A separate parser judges the file as well, so a mistake that the writer and the
            // reader share does not pass unseen.
            EXPECT_EQ(TavolinTest::Shell("xmllint --noout '" + path + "' > '" + lint + "'"), 0) << c.What;
            EXPECT_EQ(TavolinTest::ReadFile(lint), "") << c.What << "\n" << saved;
            TKw_XmlDocument back;
            try {
                back.loadFromFile(path);
            } catch (const EKw_XmlParseError& e) {
                ADD_FAILURE() << c.What << ": " << e.what() << "\n" << saved;
                // Goes on to the other layout, as there is no tree to compare once loading has
                // failed.
                continue;
            }
            EXPECT_EQ(XmlTest::Dump(back, {true, true}), XmlTest::Dump(doc, {true, true})) << c.What << "\n" << saved;
            // Saving the reread tree in the same layout must reproduce the file byte for byte.
            EXPECT_EQ(back.saveToString(beautify), saved) << c.What;
        }
    }
}

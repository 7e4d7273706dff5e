#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "XmlTestSupport.h"
#include "framework/core/ClassBuilder.h"

using namespace Tavolin;

namespace {

// A document with one element "a" under the header.
struct TTree {
    TKw_XmlDocument Doc;
    TKw_XmlElement* Root;
    TKw_XmlElement* A;
    TTree() {
        Root = static_cast<TKw_XmlElement*>(CreateNode(TKw_XmlElement::ClassInfo(), &Doc, nullptr, "", "xml"));
        Root->setKind(TKw_XmlNodeKind::kwDocument);
        Doc.set_root(Root);
        A = static_cast<TKw_XmlElement*>(CreateNode(TKw_XmlElement::ClassInfo(), &Doc, Root, "", "a"));
    }
};

}  // namespace

TEST(XmlModel, StringToValue) {
    TKw_XmlDocument doc;
    struct Case {
        const char* Text;
        Fw::TTypeKind Kind;
        const char* Shown;  // the value's text through the indexed getter
    };
    const Case cases[] = {
        {"", Fw::TTypeKind::Unknown, ""},
        {"1e5", Fw::TTypeKind::String, "1e5"},  // no point, not an integer
        {"1.5e3", Fw::TTypeKind::Float, "1500"},
        {"+7", Fw::TTypeKind::Integer, "7"},
        {"007", Fw::TTypeKind::Integer, "7"},
        {"-", Fw::TTypeKind::String, "-"},
        {"yes", Fw::TTypeKind::String, "yes"},
        {"TRUE", Fw::TTypeKind::Boolean, "True"},
        {"false", Fw::TTypeKind::Boolean, "False"},
        {"Tuesday", Fw::TTypeKind::String, "Tuesday"},
        {"99999999999", Fw::TTypeKind::String, "99999999999"},  // beyond 32 bits stays text
        {".5", Fw::TTypeKind::Float, "0.5"},
        {"1.50", Fw::TTypeKind::Float, "1.5"},
        {"1,5", Fw::TTypeKind::String, "1,5"},
        {"1.2.3", Fw::TTypeKind::String, "1.2.3"},
    };
    TTree t;
    for (const Case& c : cases) {
        EXPECT_EQ(doc.StringToValue(c.Text).Kind(), c.Kind) << c.Text;
        t.A->setAttributeRaw("v", c.Text);
        EXPECT_EQ(t.A->getAttribute("v"), c.Shown) << c.Text;
    }
    // The document's format decides the decimal separator.
    Fw::TFormatSettings comma;
    comma.DecimalSeparator = ',';
    doc.set_format(comma);
    EXPECT_EQ(doc.StringToValue("1.5").Kind(), Fw::TTypeKind::String);
}

TEST(XmlModel, TypedGettersAndSetters) {
    TTree t;
    TKw_XmlElement* a = t.A;
    a->addAttribute("i", 42);
    a->addAttribute("b", true);
    a->addAttribute("d", 2.5);
    a->addAttribute("s", 0.1f);  // widened to double first
    a->addAttribute("t", "text");
    a->setAttributeRaw("comma", "1,5");
    a->setAttributeRaw("twelve", "12");
    a->setAttributeRaw("word", "abc");
    EXPECT_EQ(a->getAttributeRaw("i"), "42");
    EXPECT_EQ(a->getAttributeRaw("b"), "True");
    EXPECT_EQ(a->getAttributeRaw("d"), "2.5");
    EXPECT_EQ(a->getAttributeRaw("s"), "0.100000001490116");

    std::int32_t i = -1;
    EXPECT_TRUE(a->getAttribute("i", i));
    EXPECT_EQ(i, 42);
    bool b = false;
    EXPECT_TRUE(a->getAttribute("b", b));
    EXPECT_TRUE(b);
    double d = 0;
    EXPECT_TRUE(a->getAttribute("comma", d));  // comma fallback
    EXPECT_EQ(d, 1.5);
    EXPECT_TRUE(a->getAttribute("twelve", d));
    EXPECT_EQ(d, 12.0);
    EXPECT_FALSE(a->getAttribute("word", d));
    EXPECT_FALSE(a->getAttribute("b", d));  // a Boolean is no number
    float f = 0;
    EXPECT_TRUE(a->getAttribute("s", f));
    EXPECT_EQ(f, 0.1f);
    std::string s;
    EXPECT_TRUE(a->getAttribute("i", s));
    EXPECT_EQ(s, "42");

    // Missing: false and a zero result.
    i = 5;
    EXPECT_FALSE(a->getAttribute("none", i));
    EXPECT_EQ(i, 0);
    Fw::TValue v = Fw::TValue::FromInteger(3);
    EXPECT_FALSE(a->getAttribute("none", v));
    EXPECT_TRUE(v.IsEmpty());
    EXPECT_EQ(a->getAttribute("none"), "");

    // Text that is not of the requested type is an invalid cast.
    EXPECT_THROW(a->getAttribute("word", i), Fw::EInvalidCast);
    EXPECT_THROW(a->getAttribute("word", b), Fw::EInvalidCast);
    EXPECT_THROW(a->getAttribute("word", f), Fw::EInvalidCast);

    // The indexed setter stores the converted value.
    a->setAttribute("n", "007");
    EXPECT_EQ(a->getAttributeRaw("n"), "7");
    a->setAttribute("n", "1.50");
    EXPECT_EQ(a->getAttributeRaw("n"), "1.5");
    a->setAttribute("n", "true");
    EXPECT_EQ(a->getAttributeRaw("n"), "True");
}

TEST(XmlModel, PrefixedNamesFromTheTwoSetters) {
    TTree t;
    // addAttribute keeps the colon in the local name; setAttribute splits.
    TKw_XmlAttribute* added = t.A->addAttribute("a:b", 1);
    EXPECT_EQ(added->namespace_(), "");
    EXPECT_EQ(added->name(), "a:b");
    t.A->setAttribute("p:q", "2");
    TKw_XmlAttribute* split = t.A->findAttribute("p:q");
    ASSERT_NE(split, nullptr);
    EXPECT_EQ(split->namespace_(), "p");
    EXPECT_EQ(split->name(), "q");
    EXPECT_EQ(split->getQualifiedName(), "p:q");
    for (const char* bad : {"p:", ":q"}) {
        try {
            t.A->setAttribute(bad, "1");
            ADD_FAILURE() << bad;
        } catch (const EKw_XmlParseError& e) {
            EXPECT_EQ(e.Message(), "invalid attribute name - incomplete namespace declaration [\"\" at 0]");
        }
    }
    // Both are written as prefix and name, so the prefixes need declaring
    // for the document to read back.
    try {
        t.Doc.saveToString();
        ADD_FAILURE() << "saved with undeclared prefixes";
    } catch (const EKw_XmlStoringError& e) {
        EXPECT_EQ(e.Message(), "namespace \"a\" not defined for attribute \"b\" [\"\" at 0]");
    }
    t.A->setAttributeRaw("xmlns:a", "urn:a");
    t.A->setAttributeRaw("xmlns:p", "urn:p");
    const std::string text = t.Doc.saveToString();
    EXPECT_NE(text.find(" a:b=\"1\" p:q=\"2\""), std::string::npos) << text;
}

// Every node is freed exactly once (the sanitizer build reports leaks and
// double frees): replaced attributes, removed ones, declarations, loose and
// half-built nodes.
TEST(XmlModel, OwnershipOfNodes) {
    {
        TTree t;
        auto* first = new TKw_XmlAttribute();
        first->Create(&t.Doc, t.A, "", "x");
        auto* second = new TKw_XmlAttribute();
        second->Create(&t.Doc, t.A, "", "x");  // replaces the entry
        EXPECT_EQ(t.A->findAttribute("x"), second);
        EXPECT_EQ(t.A->attributes()->Count(), 1);
        t.A->removeAttribute("x");  // unregistered, still owned
        EXPECT_EQ(t.A->findAttribute("x"), nullptr);

        auto* ns = new TKw_XmlNamespace();
        ns->Create(&t.Doc, t.A, "", "p");
        ns->setRawValue("urn:p");
        EXPECT_EQ(t.A->getNamespace("p"), ns);
        EXPECT_TRUE(t.A->defined("p"));
        EXPECT_TRUE(t.A->nodes() == nullptr);
        auto* child = static_cast<TKw_XmlElement*>(CreateNode(XmlNodeClass(), &t.Doc, t.A, "p", "c"));
        EXPECT_TRUE(child->defined("p"));
        EXPECT_FALSE(child->defined("q"));
        // An attribute named like the declared prefix does not replace it.
        t.A->addAttribute("p", 5);
        EXPECT_EQ(t.A->getNamespace("p"), ns);
        EXPECT_NE(t.Doc.saveToString().find("<a xmlns:p=\"urn:p\" p=\"5\">"), std::string::npos);
        t.A->add(child);  // already a child: stays once
        EXPECT_EQ(t.A->nodes()->Count(), 1);
        t.A->remove(child);
        EXPECT_EQ(t.A->nodes()->Count(), 0);
    }
    {
        // Deleting a node directly takes it out of its element.
        TTree t;
        TKw_XmlAttribute* x = t.A->addAttribute("x", 1);
        delete x;
        EXPECT_EQ(t.A->findAttribute("x"), nullptr);
        auto* c = static_cast<TKw_XmlElement*>(CreateNode(XmlNodeClass(), &t.Doc, t.A, "", "c"));
        delete c;
        EXPECT_EQ(t.A->nodes()->Count(), 0);
        t.A->clearAttributes();
        t.A->clear();
        EXPECT_TRUE(t.A->nodes() == nullptr);
    }
    // Parsed: a comment and a processing instruction before the header,
    // nodes waiting for a root element that never comes, a header made for
    // a root element and refused with what it holds, a repeated attribute,
    // half-built attributes.
    TKw_XmlDocument doc;
    doc.loadFromString("<!--c--><?p d?><?xml?><a x=\"1\" xmlns:p=\"u\"><p:b/></a>");
    EXPECT_EQ(XmlTest::Dump(doc),
              "1 xml = []\n"
              " 0 a = [] x=[1] xmlns:p=[u]\n"
              "  0 p:b = []\n");
    EXPECT_EQ(XmlTest::ParseMessage("<!--c--><?p d?><!DOCTYPE x>"), "no root element found [\"\" at 28]");
    EXPECT_NE(XmlTest::ParseMessage("<!--c--><loose><x/></loose><?xml?>"), "");
    EXPECT_NE(XmlTest::ParseMessage("<?xml?><a x=\"1\" x=\"2\"/>"), "");
    EXPECT_NE(XmlTest::ParseMessage("<?xml?><a q:x=\"1\"/>"), "");
    EXPECT_NE(XmlTest::ParseMessage("<?xml?><a xmlns:q=x/>"), "");
    EXPECT_NE(XmlTest::ParseMessage("<?xml?><a y=x/>"), "");
}

TEST(XmlModel, SearchAndFind) {
    TTree t;
    auto* b = static_cast<TKw_XmlElement*>(CreateNode(XmlNodeClass(), &t.Doc, t.A, "", "b"));
    auto* c = static_cast<TKw_XmlElement*>(CreateNode(XmlNodeClass(), &t.Doc, b, "", "c"));
    EXPECT_EQ(t.A->find("b"), b);
    EXPECT_EQ(t.A->find("c"), nullptr);
    EXPECT_EQ(t.A->find(TKw_XmlElement::ClassInfo()), b);
    EXPECT_EQ(c->searchUpwardsForNode("a"), t.A);
    EXPECT_EQ(c->searchUpwardsForNode("xml"), t.Root);
    EXPECT_EQ(c->searchUpwardsForNode("zz"), nullptr);
    EXPECT_EQ(c->searchUpwardsForNode(TKw_XmlElement::ClassInfo()), b);
    EXPECT_TRUE(c->equals("", "c"));
    EXPECT_FALSE(c->equals("p", "c"));
}

namespace {

class TMarkedElement : public TKw_XmlElement {
    FW_CLASS(TMarkedElement, TKw_XmlElement)
};

struct THandler : Fw::TObject {
    std::vector<std::string> Seen;
    void OnCreate(TKw_XmlDocument* ADoc, TKw_StreamReader*, TKw_XmlNode* ACurrent, const std::string& APrefix,
                  const std::string& AName, TKw_XmlNodeKind AKind, TKw_XmlNode*& ANode) {
        Seen.push_back(APrefix + "|" + AName + "|" + std::to_string(static_cast<int>(AKind)));
        if (AName == "special") {
            ANode = CreateNode(TMarkedElement::ClassInfo(), ADoc, ACurrent, APrefix, AName);
        }
    }
};

}  // namespace

// The node-creation event sees every node the parser makes and may supply
// its own; the class reference makes every other element-like node.
TEST(XmlModel, NodeCreationEventAndNodeClass) {
    Fw::TClassBuilder<TMarkedElement>("Tests.Xml");
    THandler handler;
    TKw_XmlDocument doc;
    doc.onCreateNode = TKw_OnCreateNode::Bind<&THandler::OnCreate>(&handler);
    doc.loadFromString("<?xml?><r a=\"1\"><!--c--><special/><![CDATA[d]]></r>");
    EXPECT_EQ(handler.Seen, (std::vector<std::string>{"|xml|1", "|r|0", "|a|6", "|COMMENT|5", "|special|0",
                                                       "|CDATA|4"}));
    auto* r = static_cast<TKw_XmlElement*>(doc.root())->find("r");
    ASSERT_NE(r, nullptr);
    EXPECT_NE(dynamic_cast<TMarkedElement*>(r->find("special")), nullptr);
    EXPECT_EQ(doc.node_count(), 6);  // the closing tag counts too

    SetXmlNodeClass(TMarkedElement::ClassInfo());
    TKw_XmlDocument other;
    other.loadFromString("<?xml?><r/>");
    SetXmlNodeClass(TKw_XmlElement::ClassInfo());
    EXPECT_NE(dynamic_cast<TMarkedElement*>(other.root()), nullptr);
    Fw::UnregisterClass(TMarkedElement::ClassInfo());
}

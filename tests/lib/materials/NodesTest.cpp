// The language-neutral node machinery: which texts a composite writes for its
// children's conditions, the operators, define comparisons, searches, the
// builder's surface shader slot and the failures of the base classes.

#include <gtest/gtest.h>

#include "framework/math/Types3D.h"
#include "lib/materials/Tavolin.Material.Default.Nodes.h"

namespace {

using namespace Tavolin;
using O = TTavolinShaderNodeOperator;

// A builder with an empty tree and no defines of its own.
class TTestBuilder : public TTavolinNodeBuilder {
public:
    // The smallest concrete builder: each of the two overrides leaves one visible trace, so the
    // factory test can tell that both ran.
    explicit TTestBuilder(Fw::TCustomMaterial* AMaterial) : TTavolinNodeBuilder(AMaterial) {}
    void SetupDefines() override { AddDefine("SETUP"); }
    void BuildSourceCode() override {
        // The entry point becomes child 0 of the source code, so whatever a test adds to the root
        // starts at index 1. It writes nothing while it has no children.
        FEntryPoint = SourceCode()->AddNew(new TTavolinEntryPointNode(this));
    }
};

// A node writing a fixed text.
class TTextNode : public TTavolinNodeEntity {
public:
    // The text doubles as the node's id, so searches can name a node by what it writes.
    TTextNode(TTavolinNodeBuilder* ABuilder, std::string AText) : TTavolinNodeEntity(ABuilder), FText(std::move(AText)) {
        SetId(FText);
    }
    std::string ToString() const override { return FText; }

private:
    std::string FText;
};

// Adds just an id to the plain composite, and gives the searches a class distinct from the entry
// point's.
class TTextComposite : public TTavolinCompositeNode {
public:
    TTextComposite(TTavolinNodeBuilder* ABuilder, std::string AId) : TTavolinCompositeNode(ABuilder) { SetId(AId); }
};

std::unique_ptr<TTestBuilder> MakeBuilder() { return TTavolinNodeBuilder::Create<TTestBuilder>(nullptr); }

// IncNumberOfUBOs returns the count from before the increment, which serves as the index of the
// new buffer: 0, then 1, leaving a count of 2.
TEST(NodeBuilder, FactoryRunsSetupThenBuild) {
    auto b = MakeBuilder();
    EXPECT_TRUE(b->Defined("SETUP"));
    ASSERT_NE(b->EntryPoint(), nullptr);
    EXPECT_EQ(b->EntryPoint()->Id(), "main");
    EXPECT_EQ(b->IncNumberOfUBOs(), 0);
    EXPECT_EQ(b->IncNumberOfUBOs(), 1);
    EXPECT_EQ(b->NumberOfUBOs(), 2);
}

TEST(NodeBuilder, ChildrenAreWrittenByTheirRequiredAndForbiddenDefines) {
    auto b = MakeBuilder();
    // One tree is built once and written under several define sets, so conditions are evaluated
    // when the text is written and not when a node is added.
    TTavolinCompositeNode* root = b->SourceCode();
    root->Add(new TTextNode(b.get(), "always;"));
    auto* needsA = root->AddNew(new TTextNode(b.get(), "A;"));
    needsA->AddDefine("A");
    // Two required defines must both be present: with A alone this node is left out.
    auto* needsAB = root->AddNew(new TTextNode(b.get(), "AB;"));
    needsAB->AddDefine("A");
    needsAB->AddDefine("B");
    auto* notC = root->AddNew(new TTextNode(b.get(), "notC;"));
    notC->AddNotDefine("C");
    // A failing composite hides its whole subtree, whatever the children say.
    auto* group = root->AddNew(new TTextComposite(b.get(), "group"));
    group->AddDefine("G");
    group->Add(new TTextNode(b.get(), "inG;"));
    // A statement writes its children without testing them.
    auto* statement = root->AddNew(new TTavolinStatementNode(b.get()));
    // NEVER is not defined in any case, yet "x = 1" appears in all of them. The ";\r\n" after it
    // comes from the statement node.
    auto* hidden = statement->AddNew(new TTextNode(b.get(), "x = 1"));
    hidden->AddDefine("NEVER");

    struct TCase {
        std::vector<std::string> Defines;
        std::string Text;
    };
    // With A, B and C defined, both "A;" and "AB;" are written, "notC;" is dropped because C is
    // present, and the group is skipped for want of G. The statement comes last, in insertion
    // order.
    const TCase cases[] = {
        {{}, "always;notC;x = 1;\r\n"},
        {{"A"}, "always;A;notC;x = 1;\r\n"},
        {{"A", "B", "C"}, "always;A;AB;x = 1;\r\n"},
        {{"G"}, "always;notC;inG;x = 1;\r\n"},
    };
    for (const TCase& c : cases) {
        // The builder is shared by the cases, so defines left from the previous one are cleared
        // first.
        for (const char* d : {"A", "B", "C", "G"}) b->RemoveDefine(d);
        for (const std::string& d : c.Defines) b->AddDefine(d);
        EXPECT_EQ(b->ToString(), c.Text) << testing::PrintToString(c.Defines);
    }
    // Presence counts, not the value: a Boolean False define is present.
    for (const char* d : {"A", "B", "C", "G"}) b->RemoveDefine(d);
    b->AddDefine("A", Fw::TValue::FromBoolean(false));
    EXPECT_EQ(b->ToString(), "always;A;notC;x = 1;\r\n");
    // Removing a define that is not there changes nothing.
    EXPECT_NO_THROW(b->RemoveDefine("NOT_THERE"));
    EXPECT_EQ(b->ToString(), "always;A;notC;x = 1;\r\n");
}

// Each operator is checked for its text, and most of those with several operands also for the
// failure when one is missing.
TEST(NodeBuilder, OperatorsWriteTheirTextsAndCheckTheirOperands) {
    auto b = MakeBuilder();
    auto t = [&](const char* s) { return new TTextNode(b.get(), s); };
    struct TCase {
        O Op;
        std::vector<const char*> Operands;
        std::string Text;
    };
    // The first operand of a subscript or call is the name and the rest are joined by ", ", so
    // {"f"} alone gives "f()". Undefined joins its operands with nothing between them.
    const std::vector<TCase> cases = {
        {O::snopUndefined, {"a", "b"}, "ab"},
        {O::snopGrouping, {"a", "b"}, "(a, b)"},
        {O::snopArraySubscript, {"a", "1", "2"}, "a[1, 2]"},
        {O::snopFuncCall, {"f", "x", "y"}, "f(x, y)"},
        {O::snopFuncCall, {"f"}, "f()"},
        {O::snopFieldSel, {"a", "b"}, "a.b"},
        {O::snopPostInc, {"i"}, "i++"},
        {O::snopPostDec, {"i"}, "i--"},
        {O::snopPreInc, {"i"}, "++i"},
        {O::snopPreDec, {"i"}, "--i"},
        {O::snopSignPos, {"a"}, "+a"},
        {O::snopSignNeg, {"a"}, "-a"},
        {O::snopNOT, {"a"}, "!a"},
        {O::snopMUL, {"a", "b"}, "a * b"},
        {O::snopDIV, {"a", "b"}, "a / b"},
        {O::snopADD, {"a", "b"}, "a + b"},
        {O::snopSUB, {"a", "b"}, "a - b"},
        {O::snopLT, {"a", "b"}, "a < b"},
        {O::snopGT, {"a", "b"}, "a > b"},
        {O::snopLEQ, {"a", "b"}, "a <= b"},
        {O::snopGEQ, {"a", "b"}, "a >= b"},
        {O::snopEQ, {"a", "b"}, "a == b"},
        {O::snopUNEQ, {"a", "b"}, "a != b"},
        {O::snopLogAND, {"a", "b"}, "a && b"},
        {O::snopLogXOR, {"a", "b"}, "a ^^ b"},
        {O::snopLogOR, {"a", "b"}, "a || b"},
        {O::snopSelection, {"c", "a", "b"}, "c ? a : b"},
        {O::snopAssign, {"a", "b"}, "a = b"},
        {O::snopAddAssign, {"a", "b"}, "a += b"},
        {O::snopSubAssign, {"a", "b"}, "a -= b"},
        {O::snopMulAssign, {"a", "b"}, "a *= b"},
        {O::snopDivAssign, {"a", "b"}, "a /= b"},
    };
    for (const TCase& c : cases) {
        // Null operands are not added by Build, so the operation starts empty and the loop decides
        // how many it gets.
        std::unique_ptr<TTavolinOperationNode> op(TTavolinOperationNode::Build(b.get(), c.Op, nullptr, nullptr));
        for (const char* s : c.Operands) op->Add(t(s));
        EXPECT_EQ(op->ToString(), c.Text) << static_cast<int>(c.Op);
        // One operand short of what the operator needs.
        if (c.Op != O::snopUndefined && c.Op != O::snopGrouping && c.Op != O::snopFuncCall && c.Operands.size() > 1) {
            std::unique_ptr<TTavolinOperationNode> shortOp(TTavolinOperationNode::Build(b.get(), c.Op, t("a"), nullptr));
            if (c.Op != O::snopSelection) {
                // A try block instead of EXPECT_THROW, because the message is checked as well.
                // ADD_FAILURE is reached if ToString returns normally.
                try {
                    shortOp->ToString();
                    ADD_FAILURE() << "no failure for " << static_cast<int>(c.Op);
                } catch (const Fw::Exception& e) {
                    EXPECT_EQ(e.Message(), "failed to build source code for operator - invalid nodes list size");
                }
            }
        }
    }
    // Covers the unary shortage that the loop skips: NOT with no operand at all.
    std::unique_ptr<TTavolinOperationNode> none(TTavolinOperationNode::Build(b.get(), O::snopNOT, nullptr, nullptr));
    EXPECT_THROW(none->ToString(), Fw::Exception);
    // Two operands are supplied so that the size check has nothing to object to and the unknown
    // operator itself is what fails.
    std::unique_ptr<TTavolinOperationNode> bad(
        TTavolinOperationNode::Build(b.get(), static_cast<O>(31), t("a"), t("b")));
    try {
        bad->ToString();
        ADD_FAILURE();
    } catch (const Fw::Exception& e) {
        EXPECT_EQ(e.Message(), "failed to build source code for operator - invalid operator found");
    }
}

TEST(NodeBuilder, DefineComparisonsByKind) {
    auto b = MakeBuilder();
    b->AddDefine("I", Fw::TValue::FromInteger(8));
    // Too large for 32 bits, so this define needs the Int64 kind; the case below supplies a value
    // one greater.
    b->AddDefine("L", Fw::TValue::FromInt64(std::int64_t{1} << 40));
    b->AddDefine("F", Fw::TValue::FromFloat(0.5));
    b->AddDefine("B", Fw::TValue::FromBoolean(true));
    using D = TTavolinDefOp;
    struct TCase {
        const char* Name;
        Fw::TValue Value;
        D Op;
        bool Result;
    };
    const TCase cases[] = {
        {"I", Fw::TValue::FromInteger(4), D::doLess, true},
        {"I", Fw::TValue::FromInteger(4), D::doGreater, false},
        {"I", Fw::TValue::FromInteger(8), D::doEqual, true},
        {"I", Fw::TValue::FromInteger(8), D::doGreaterEqual, true},
        {"I", Fw::TValue::FromInteger(9), D::doLessEqual, false},
        {"I", Fw::TValue::FromInteger(9), D::doUnequal, true},
        {"L", Fw::TValue::FromInt64((std::int64_t{1} << 40) + 1), D::doGreater, true},
        {"F", Fw::TValue::FromFloat(0.25), D::doLess, true},
        {"F", Fw::TValue::FromFloat(0.5), D::doEqual, true},
        {"B", Fw::TValue::FromBoolean(false), D::doLess, true},
        {"B", Fw::TValue::FromBoolean(true), D::doEqual, true},
        // An absent define compares False for every operator.
        {"ABSENT", Fw::TValue::FromInteger(1), D::doUnequal, false},
        {"ABSENT", Fw::TValue::FromInteger(1), D::doEqual, false},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(b->Defined(c.Name, c.Value, c.Op), c.Result) << c.Name << " " << static_cast<int>(c.Op);

    // The failing calls show separate checks for the value types, for a supported kind and for the
    // operator.
    struct TFailure {
        const char* Name;
        Fw::TValue Value;
        D Op;
        std::string Message;
    };
    // The supplied value for S is also a string, so the types agree and the failure is about
    // strings not being supported.
    b->AddDefine("S", Fw::TValue::FromString("text"));
    // The first row supplies 8 as a float against the integer 8: equal numbers of different kinds
    // are refused, not converted. The rows with operator 6 use matching kinds, so they get as far
    // as the operator, where each kind has its own message.
    const TFailure failures[] = {
        {"I", Fw::TValue::FromFloat(8), D::doEqual,
         "failed to check define I: unsupported definition value: definition value type and supplied value type not "
         "equal"},
        {"S", Fw::TValue::FromString("text"), D::doEqual,
         "failed to check define S: unsupported definition value: only Integer, Int64, Boolean and Float supported"},
        {"I", Fw::TValue::FromInteger(8), static_cast<D>(6), "failed to check define I: invalid integer operator"},
        {"B", Fw::TValue::FromBoolean(true), static_cast<D>(6), "failed to check define B: invalid boolean operator"},
        {"F", Fw::TValue::FromFloat(1), static_cast<D>(6), "failed to check define F: invalid float operator"},
        {"L", Fw::TValue::FromInt64(1), static_cast<D>(6), "failed to check define L: invalid int64 operator"},
    };
    for (const TFailure& f : failures) {
        try {
            b->Defined(f.Name, f.Value, f.Op);
            ADD_FAILURE() << f.Message;
        } catch (const Fw::Exception& e) {
            EXPECT_EQ(e.Message(), f.Message);
        }
    }
}

// The root's children end up as the entry point at 0, "first" at 1, "second" at 2 and "third" at
// 3, with "inner" inside "first" and "deep" inside "inner". The indices expected below rest on
// this order.
TEST(NodeBuilder, FindNodeWalksDepthFirstAChildBeforeItsChildren) {
    auto b = MakeBuilder();
    TTavolinCompositeNode* root = b->SourceCode();
    auto* first = root->AddNew(new TTextComposite(b.get(), "first"));
    auto* inner = first->AddNew(new TTextComposite(b.get(), "inner"));
    inner->Add(new TTextNode(b.get(), "deep"));
    root->Add(new TTextNode(b.get(), "second"));
    root->Add(new TTextComposite(b.get(), "third"));

    // A search by class also accepts derived classes: the entry point matches
    // TTavolinCompositeNode and comes first.
    EXPECT_EQ(root->FindNode(NodeClass<TTavolinCompositeNode>(), "", true), b->EntryPoint());
    EXPECT_EQ(root->FindNode(NodeClass<TTextComposite>(), "", true), first);
    // With descent, "deep" is met inside "first" before "second" is reached; without it, "second"
    // is the first text node among the direct children.
    EXPECT_EQ(root->FindNode(NodeClass<TTextNode>(), "", true)->Id(), "deep");
    EXPECT_EQ(root->FindNode(NodeClass<TTextNode>(), "", false)->Id(), "second");
    EXPECT_EQ(root->FindNode(NodeClass<TTextComposite>(), "inner", false), nullptr);
    EXPECT_EQ(root->FindNode(NodeClass<TTextComposite>(), "inner", true), inner);
    // IndexOf looks at direct children alone, so "deep" gives -1 although it is in the tree.
    EXPECT_EQ(root->IndexOf(NodeClass<TTextComposite>(), "third"), 3);
    EXPECT_EQ(root->IndexOf(NodeClass<TTextNode>(), "deep"), -1);

    // The address of an object serves as the reference id, so any variable will do. Both "inner"
    // and "first" carry it, and the answer 1 is the direct child "first".
    int owner = 0;
    inner->SetReferenceIDByObject(&owner);
    first->SetReferenceIDByObject(&owner);
    EXPECT_EQ(root->IndexOfReference(NodeClass<TTextComposite>(), reinterpret_cast<std::uintptr_t>(&owner)), 1);
    // "second" was not given a reference, so it still has 0 and is found at index 2.
    EXPECT_EQ(root->IndexOfReference(NodeClass<TTextNode>(), 0), 2);
    EXPECT_EQ(root->IndexOfReference(NodeClass<TTextNode>(), 12345), -1);

    // The root has four children, so 10 is out of range for both calls.
    EXPECT_THROW(root->Delete(10), Fw::EListError);
    EXPECT_THROW(root->Insert(10, new TTextNode(b.get(), "x")), Fw::EListError);
    // Taking out "first" takes its subtree along, but Count covers direct children, so it falls
    // from 4 to 3.
    root->Remove(first);
    EXPECT_EQ(root->Count(), 3);
}

TEST(NodeBuilder, AssigningTheSurfaceShaderInPlaceKeepsIt) {
    auto b = MakeBuilder();
    auto* surface = new TTavolinSurfaceShaderNode(b.get());
    surface->Add(new TTextNode(b.get(), "surface;"));
    // The surface shader is placed under the entry point, which is how its text gets into the
    // builder's output.
    b->SetSurfaceShader(surface);
    EXPECT_EQ(b->SurfaceShader(), surface);
    // The same node again: kept, not freed (ASan would see a use after free).
    b->SetSurfaceShader(surface);
    EXPECT_EQ(b->SurfaceShader(), surface);
    // A count of 1 shows that the second assignment did not add the node twice.
    EXPECT_EQ(b->EntryPoint()->Count(), 1);
    EXPECT_EQ(b->ToString(), "surface;");
    // Another node replaces it at the end; nil is ignored.
    auto* other = new TTavolinSurfaceShaderNode(b.get());
    b->SetSurfaceShader(other);
    b->SetSurfaceShader(nullptr);
    EXPECT_EQ(b->SurfaceShader(), other);
    // Still one child, so the old surface shader left the tree when "other" came in. The new one
    // is empty, hence the empty text.
    EXPECT_EQ(b->EntryPoint()->Count(), 1);
    EXPECT_EQ(b->ToString(), "");
}

TEST(NodeBuilder, DeclarationsConditionalValuesAndBaseClassFailures) {
    auto b = MakeBuilder();
    // Declared after the builder and so destroyed before it, which matters because the node was
    // constructed with a pointer to that builder. The same holds for the other nodes on the stack
    // below.
    TTavolinDeclarationNode decl(b.get());
    TTavolinVariableNode* v = decl.AddDeclaration("value", TTavolinShaderNodeVariableType::stFloat);
    EXPECT_EQ(v->Id(), "value");
    EXPECT_EQ(decl.IndexOfDeclaration("value"), 0);
    // Names must be unique whatever the type: a second "value" is refused even as stInt.
    try {
        decl.AddDeclaration("value", TTavolinShaderNodeVariableType::stInt);
        ADD_FAILURE();
    } catch (const Fw::Exception& e) {
        EXPECT_EQ(e.Message(), "attribute value already exists");
    }
    // Several present defines: the first in insertion order answers.
    decl.SetConditionalValue("SECOND", Fw::TValue::FromInteger(2));
    decl.SetConditionalValue("FIRST", Fw::TValue::FromInteger(1));
    EXPECT_TRUE(decl.GetConditionalValue().IsEmpty());
    b->AddDefine("FIRST");
    EXPECT_EQ(decl.GetConditionalValue().AsInteger(), 1);
    b->AddDefine("SECOND");
    EXPECT_EQ(decl.GetConditionalValue().AsInteger(), 2);
    // Removing an unknown name is quietly ignored, while the next call empties the list.
    decl.RemoveDeclaration("absent");
    decl.RemoveDeclaration("value");
    EXPECT_EQ(decl.Count(), 0);
    // A child that is not a variable makes the search fail.
    decl.Add(new TTextNode(b.get(), "stray"));
    EXPECT_THROW(decl.IndexOfDeclaration("x"), Fw::EInvalidCast);

    // Build demands an owner at once. The constructor does not, and a reference without one writes
    // "<undefined>"; setting the owner to null afterwards is refused.
    try {
        TTavolinReferenceNode::Build(b.get(), nullptr);
        ADD_FAILURE();
    } catch (const Fw::Exception& e) {
        EXPECT_EQ(e.Message(), "failed to create reference to different node - owner node not assigned");
    }
    TTavolinReferenceNode ref(b.get());
    EXPECT_EQ(ref.ToString(), "<undefined>");
    EXPECT_THROW(ref.SetOwner(nullptr), Fw::Exception);
    // The base Build functions of constants and variables just throw, so a language's node classes
    // have to supply their own.
    try {
        TTavolinConstantNode::Build(b.get(), "c", Fw::TValue::FromInteger(1));
        ADD_FAILURE();
    } catch (const Fw::Exception& e) {
        EXPECT_EQ(e.Message(), "TTavolinConstantNode.Build needs to be overwritten");
    }
    try {
        TTavolinVariableNode::Build(b.get(), "v", TTavolinShaderNodeVariableType::stInt);
        ADD_FAILURE();
    } catch (const Fw::Exception& e) {
        EXPECT_EQ(e.Message(), "TTavolinVariableNode.Build needs to be overwritten");
    }
    // A hook without source code still writes a complete function with an empty body, so a call to
    // it has a definition to link to.
    TTavolinVertexShaderFuncNode hook(b.get());
    EXPECT_EQ(hook.ToString(), "void VertexShader(inout TLocals DATA){\r\n\r\n}\r\n");
}

}  // namespace

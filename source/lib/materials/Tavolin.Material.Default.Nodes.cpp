/*
 * Implements the part of the shader node tree that all dialects share: the builder with its
 * defines, the owning composites, named declarations, expressions and hook functions. Text is
 * produced by ToString from the root down, and a composite writes a child only when the builder's
 * defines satisfy that child's conditions. Composites own their children through unique pointers,
 * while the builder and the section nodes also keep bare pointers to some of them. Those are
 * cleared by ChildRemoving before a child leaves its list and by NodeDestroyed when a node dies,
 * so nodes must be freed while their builder still lives.
 */
#include "lib/materials/Tavolin.Material.Default.Nodes.h"

#include <charconv>
#include <cmath>

#include "framework/rtl/Format.h"
#include "framework/rtl/SysUtils.h"

namespace Tavolin {

namespace {

constexpr std::string_view NodeCRLF = "\r\n";

}  // namespace

// Writes up to 15 significant digits and makes sure the result reads as a float in GLSL. The text
// "2" becomes "2.0", while "0.5" and "1E20" stay as they are.
std::string ShaderFloatText(double AValue) {
    std::string text = Fw::FloatToGeneral(AValue, 15);
    // Without the suffix a whole number would be an integer literal in the shader. Infinity and
    // NaN have neither point nor exponent, so they are excluded by name and get no ".0".
    if (text.find('.') == std::string::npos && text.find('E') == std::string::npos &&
        text.find('e') == std::string::npos && std::isfinite(AValue))
        text += ".0";
    return text;
}

std::string ShaderFixedText(double AValue) {
    // The largest double has 309 digits before the point; with sign, point and two decimals that
    // makes 313 characters. The buffer therefore holds any finite value and the error code needs
    // no check.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, AValue, std::chars_format::fixed, 2);
    std::string text(buffer, result.ptr);
    // A small negative value such as -0.001 rounds to "-0.00"; the sign is dropped so that it
    // gives the same text as zero.
    if (text == "-0.00") text = "0.00";
    return text;
}

// ---------------------------------------------------------------------------
// Builder

TTavolinNodeBuilder::TTavolinNodeBuilder(Fw::TCustomMaterial* AMaterial)
    : FMaterial(AMaterial), FSourceCode(std::make_unique<TTavolinCompositeNode>(this)) {}

// Each node's destructor calls NodeDestroyed on this builder. Freeing the tree in the body, and
// not in the automatic member destruction, keeps the builder's fields alive during those calls.
TTavolinNodeBuilder::~TTavolinNodeBuilder() {
    FGlobals = nullptr;
    FEntryPoint = nullptr;
    FSurfaceShader = nullptr;
    FSourceCode.reset();
}

// Takes ownership only when it reaches Add. With null, with the current node or without an entry
// point it returns early, and in the last case the node stays with the caller.
void TTavolinNodeBuilder::SetSurfaceShader(TTavolinSurfaceShaderNode* AValue) {
    // The node already in place stays; removing it first would free it.
    if (AValue == nullptr || AValue == FSurfaceShader) return;
    if (FEntryPoint == nullptr) return;
    if (FSurfaceShader != nullptr) {
        // Remove frees the old node, so the bare pointer must not be used after this. The new node
        // is then appended at the end of the entry point.
        FEntryPoint->Remove(FSurfaceShader);
        FSurfaceShader = nullptr;
    }
    FEntryPoint->Add(AValue);
    FSurfaceShader = AValue;
}

// A define without a value is stored as Boolean True, so comparing it with anything but a Boolean
// raises an error.
void TTavolinNodeBuilder::AddDefine(const std::string& AName) { AddDefine(AName, Fw::TValue::FromBoolean(true)); }

void TTavolinNodeBuilder::AddDefine(const std::string& AName, const Fw::TValue& AValue) {
    FDefines.AddOrSetValue(AName, AValue);
}

void TTavolinNodeBuilder::RemoveDefine(const std::string& AName) { FDefines.Remove(AName); }

// Tests presence alone: a define whose value is False or 0 still counts as defined. RemoveDefine
// is the way to switch it off.
bool TTavolinNodeBuilder::Defined(const std::string& AName) const { return FDefines.ContainsKey(AName); }

namespace {

// The supplied value stands on the left. With 3 supplied and 5 stored, doLess asks 3 < 5 and
// holds, while doGreater fails.
template <typename T>
bool CompareBy(const T& ASupplied, const T& AStored, TTavolinDefOp AOp, const char* AKindName) {
    switch (AOp) {
        case TTavolinDefOp::doEqual: return ASupplied == AStored;
        case TTavolinDefOp::doUnequal: return ASupplied != AStored;
        case TTavolinDefOp::doGreater: return ASupplied > AStored;
        case TTavolinDefOp::doGreaterEqual: return ASupplied >= AStored;
        case TTavolinDefOp::doLess: return ASupplied < AStored;
        case TTavolinDefOp::doLessEqual: return ASupplied <= AStored;
    }
    // Reached only when the operator lies outside the enumeration, since every listed case
    // returns.
    throw Fw::Exception(Fw::Format("invalid %s operator", AKindName));
}

}  // namespace

// Compares the stored value of a define with the supplied one. Both must be of the same kind: an
// Integer 1 against an Int64 1 raises an error and is not converted.
bool TTavolinNodeBuilder::Defined(const std::string& AName, const Fw::TValue& AValue, TTavolinDefOp AOp) const {
    const Fw::TValue* stored = FDefines.Find(AName);
    // An absent define gives False for every operator, even doUnequal, so "differs from 3" also
    // means "is present".
    if (stored == nullptr) return false;
    try {
        if (AValue.Kind() != stored->Kind())
            throw Fw::Exception(
                "unsupported definition value: definition value type and supplied value type not equal");
        switch (stored->Kind()) {
            case Fw::TTypeKind::Integer:
                return CompareBy(AValue.AsInteger(), stored->AsInteger(), AOp, "integer");
            case Fw::TTypeKind::Int64: return CompareBy(AValue.AsInt64(), stored->AsInt64(), AOp, "int64");
            case Fw::TTypeKind::Float: return CompareBy(AValue.AsExtended(), stored->AsExtended(), AOp, "float");
            case Fw::TTypeKind::Boolean:
                // False orders below True.
                return CompareBy(static_cast<int>(AValue.AsBoolean()), static_cast<int>(stored->AsBoolean()), AOp,
                                 "boolean");
            default:
                throw Fw::Exception("unsupported definition value: only Integer, Int64, Boolean and Float supported");
        }
    } catch (const Fw::Exception& e) {
        // Errors from the kind check and from CompareBy leave here with the define's name in
        // front, for example "failed to check define X: invalid float operator".
        throw Fw::Exception(Fw::Format("failed to check define %s: %s", AName, e.Message()));
    }
}

// Hands out the number before counting up, so successive callers get successive values. Nothing
// here gives a number back.
std::int32_t TTavolinNodeBuilder::IncNumberOfUBOs() { return FNumberOfUBOs++; }

// Called from the base destructor of a node, when its derived parts are already gone. It may
// therefore compare the address but must not call into the node.
void TTavolinNodeBuilder::NodeDestroyed(const TTavolinNodeEntity* ANode) {
    if (ANode == FGlobals) FGlobals = nullptr;
    if (ANode == FEntryPoint) FEntryPoint = nullptr;
    if (ANode == FSurfaceShader) FSurfaceShader = nullptr;
}

// The root is asked for its text directly, so conditions set on the root itself have no effect;
// those of its children do.
std::string TTavolinNodeBuilder::ToString() const { return FSourceCode ? FSourceCode->ToString() : std::string(); }

// ---------------------------------------------------------------------------
// Node

TTavolinNodeEntity::TTavolinNodeEntity(TTavolinNodeBuilder* ABuilder) : FBuilder(ABuilder) {}

// A node may exist without a builder, in which case nobody is told. With one, the builder must
// outlive the node.
TTavolinNodeEntity::~TTavolinNodeEntity() {
    if (FBuilder != nullptr) FBuilder->NodeDestroyed(this);
}

// All names in the list must be defined, so an empty list holds. Presence counts, not the value,
// as in the builder's one-argument Defined.
bool TTavolinNodeEntity::Defined() const {
    for (const std::string& name : FDefines)
        if (!FBuilder->Defined(name)) return false;
    return true;
}

// The counterpart: one defined name is enough to fail, and an empty list holds. A node that
// requires LIGHTING and excludes DEFERRED is written only when the first is present and the second
// absent.
bool TTavolinNodeEntity::NotDefined() const {
    for (const std::string& name : FNotDefines)
        if (FBuilder->Defined(name)) return false;
    return true;
}

std::string TTavolinNodeEntity::ToString() const { return {}; }

// A test of a single define for use inside a node's own ToString; the node's two condition lists
// play no part in it.
bool TTavolinNodeEntity::Has(std::string_view AName) const { return FBuilder->Defined(std::string(AName)); }

// ---------------------------------------------------------------------------
// Composite

TTavolinCompositeNode::TTavolinCompositeNode(TTavolinNodeBuilder* ABuilder) : TTavolinNodeEntity(ABuilder) {}

// ChildRemoving is not called from here: the derived part of the object is gone by now, so an
// override could not run.
TTavolinCompositeNode::~TTavolinCompositeNode() {
    // Last first, as an owning list frees its items.
    while (!FNodes.empty()) FNodes.pop_back();
}

// The negative test comes first because the cast would turn -1 into a huge index. The result stays
// owned by the list and can be null if null was added.
TTavolinNodeEntity* TTavolinCompositeNode::Node(std::int32_t AIndex) const {
    if (AIndex < 0 || static_cast<std::size_t>(AIndex) >= FNodes.size()) Fw::RaiseListIndexError(AIndex);
    return FNodes[static_cast<std::size_t>(AIndex)].get();
}

// Takes ownership and returns the new index. A node may be in one list only and only once, since
// nothing here looks for duplicates and each entry frees its node.
std::int32_t TTavolinCompositeNode::Add(TTavolinNodeEntity* ANode) {
    FNodes.emplace_back(ANode);
    return static_cast<std::int32_t>(FNodes.size()) - 1;
}

// Takes out the first entry that holds this node and frees it. If the node is not a direct child,
// nothing happens and it is not freed.
void TTavolinCompositeNode::Remove(TTavolinNodeEntity* ANode) {
    for (auto it = FNodes.begin(); it != FNodes.end(); ++it)
        if (it->get() == ANode) {
            ChildRemoving(ANode);
            // Moving the node into a local delays its destructor to the return, after the entry is
            // gone. The destructor thus runs against a list that no longer contains the node.
            std::unique_ptr<TTavolinNodeEntity> taken = std::move(*it);
            FNodes.erase(it);
            return;
        }
}

void TTavolinCompositeNode::Delete(std::int32_t AIndex) {
    if (AIndex < 0 || static_cast<std::size_t>(AIndex) >= FNodes.size()) Fw::RaiseListIndexError(AIndex);
    ChildRemoving(FNodes[static_cast<std::size_t>(AIndex)].get());
    std::unique_ptr<TTavolinNodeEntity> taken = std::move(FNodes[static_cast<std::size_t>(AIndex)]);
    FNodes.erase(FNodes.begin() + AIndex);
}

// An index equal to the count is valid and appends; with three children, 3 works and 4 raises an
// error.
void TTavolinCompositeNode::Insert(std::int32_t AIndex, TTavolinNodeEntity* ANode) {
    if (AIndex < 0 || static_cast<std::size_t>(AIndex) > FNodes.size()) {
        // Ownership passes to this method even on failure: the local pointer frees the node when
        // the error leaves the function.
        std::unique_ptr<TTavolinNodeEntity> owned(ANode);
        Fw::RaiseListIndexError(AIndex);
    }
    FNodes.emplace(FNodes.begin() + AIndex, ANode);
}

std::int32_t TTavolinCompositeNode::Count() const { return static_cast<std::int32_t>(FNodes.size()); }

// Does nothing here. Section nodes override it to drop their bare pointer to a child, and it is
// called while that child is still alive.
void TTavolinCompositeNode::ChildRemoving(TTavolinNodeEntity*) {}

// Informs the hook about each child first, then swaps the list into a local one. While the
// destructors run, last child first, this composite already counts as empty.
void TTavolinCompositeNode::Clear() {
    for (const auto& child : FNodes) ChildRemoving(child.get());
    std::vector<std::unique_ptr<TTavolinNodeEntity>> taken;
    taken.swap(FNodes);
    while (!taken.empty()) taken.pop_back();
}

namespace {

// A class without a Matches function accepts any class and an empty id accepts any id, so both
// together match the first non-null node.
bool MatchesNode(const TTavolinNodeEntity* ANode, TTavolinNodeEntityClass AClass, const std::string& AId) {
    if (ANode == nullptr) return false;
    if (AClass.Matches != nullptr && !AClass.Matches(ANode)) return false;
    return AId.empty() || ANode->Id() == AId;
}

}  // namespace

// Searches depth first and returns the first match. For children A (holding B) and C the order is
// A, B, C. This node itself is not tested, and conditions are ignored, so a node that would not be
// written can be found.
TTavolinNodeEntity* TTavolinCompositeNode::FindNode(TTavolinNodeEntityClass AClass, const std::string& AId,
                                                    bool ARecursive) const {
    for (const auto& child : FNodes) {
        if (MatchesNode(child.get(), AClass, AId)) return child.get();
        if (ARecursive)
            if (const auto* composite = dynamic_cast<const TTavolinCompositeNode*>(child.get()))
                if (TTavolinNodeEntity* found = composite->FindNode(AClass, AId, ARecursive)) return found;
    }
    return nullptr;
}

// Looks at direct children only, as the index is meant for Node, Insert and Delete on this same
// list; -1 means none.
std::int32_t TTavolinCompositeNode::IndexOf(TTavolinNodeEntityClass AClass, const std::string& AId) const {
    for (std::size_t i = 0; i < FNodes.size(); ++i)
        if (MatchesNode(FNodes[i].get(), AClass, AId)) return static_cast<std::int32_t>(i);
    return -1;
}

// Works like IndexOf but by reference id, where 0 stands for any id. A node whose own id is 0 can
// thus not be singled out.
std::int32_t TTavolinCompositeNode::IndexOfReference(TTavolinNodeEntityClass AClass,
                                                     std::uintptr_t AReferenceID) const {
    for (std::size_t i = 0; i < FNodes.size(); ++i) {
        const TTavolinNodeEntity* node = FNodes[i].get();
        if (node == nullptr || (AClass.Matches != nullptr && !AClass.Matches(node))) continue;
        if (AReferenceID == 0 || node->ReferenceID() == AReferenceID) return static_cast<std::int32_t>(i);
    }
    return -1;
}

// The parent tests the child's conditions, not the child itself. A child that fails them drops out
// with its whole subtree, and null entries are skipped.
std::string TTavolinCompositeNode::ToString() const {
    std::string text;
    for (const auto& child : FNodes)
        if (child && child->Defined() && child->NotDefined()) text += child->ToString();
    return text;
}

// The id doubles as the function name that a reference node pointing here writes.
TTavolinEntryPointNode::TTavolinEntryPointNode(TTavolinNodeBuilder* ABuilder) : TTavolinCompositeNode(ABuilder) {
    FId = "main";
}

TTavolinUniformsNode::TTavolinUniformsNode(TTavolinNodeBuilder* ABuilder) : TTavolinCompositeNode(ABuilder) {
    FTextures = AddNew(new TTavolinCompositeNode(ABuilder));
}

// Empties the texture section but keeps the section node, so textures can be added again. The
// pointer is null once that node has been removed.
void TTavolinUniformsNode::ClearTextures() {
    if (FTextures != nullptr) FTextures->Clear();
}

// The base Clear frees the texture section too, and ChildRemoving resets the pointer to it. A new
// empty section restores the state the constructor left.
void TTavolinUniformsNode::Clear() {
    TTavolinCompositeNode::Clear();
    FTextures = AddNew(new TTavolinCompositeNode(FBuilder));
}

void TTavolinUniformsNode::ChildRemoving(TTavolinNodeEntity* ANode) {
    if (ANode == FTextures) FTextures = nullptr;
}

// Six sections share one pointer type and are checked in a loop over their addresses; FUniforms
// has a type of its own and needs a separate test.
void TTavolinGlobalsNode::ChildRemoving(TTavolinNodeEntity* ANode) {
    for (TTavolinCompositeNode** section :
         {&FConstants, &FTypes, &FAttributes, &FVarying, &FFunctions, &FVariables})
        if (ANode == *section) *section = nullptr;
    if (ANode == FUniforms) FUniforms = nullptr;
}

// The order of these calls is the order in the shader text. GLSL wants a name declared before its
// use, so types stand ahead of the uniforms and functions that use them, and a function text
// cannot rely on a later entry in FVariables.
TTavolinGlobalsNode::TTavolinGlobalsNode(TTavolinNodeBuilder* ABuilder) : TTavolinCompositeNode(ABuilder) {
    FConstants = AddNew(new TTavolinCompositeNode(ABuilder));
    FTypes = AddNew(new TTavolinCompositeNode(ABuilder));
    FAttributes = AddNew(new TTavolinCompositeNode(ABuilder));
    FUniforms = AddNew(new TTavolinUniformsNode(ABuilder));
    FVarying = AddNew(new TTavolinCompositeNode(ABuilder));
    FFunctions = AddNew(new TTavolinCompositeNode(ABuilder));
    FVariables = AddNew(new TTavolinCompositeNode(ABuilder));
}

// ---------------------------------------------------------------------------
// Declarations

TTavolinVariableNode* TTavolinDeclarationNode::AddDeclaration(const std::string& AName,
                                                              TTavolinShaderNodeVariableType AType) {
    return AddDeclaration(AName, AType, std::string(), false, 0, Fw::TValue());
}

TTavolinVariableNode* TTavolinDeclarationNode::AddDeclaration(const std::string& AName,
                                                              TTavolinShaderNodeVariableType AType,
                                                              const std::string& ACustomTypeName) {
    return AddDeclaration(AName, AType, ACustomTypeName, false, 0, Fw::TValue());
}

TTavolinVariableNode* TTavolinDeclarationNode::AddDeclaration(const std::string& AName,
                                                              TTavolinShaderNodeVariableType AType,
                                                              const std::string& ACustomTypeName, bool AIsArray,
                                                              std::int32_t AArrayCount, const Fw::TValue& AValue) {
    // Raised before a node is created, so a duplicate name leaves the list unchanged and nothing
    // has to be freed.
    if (IndexOfDeclaration(AName) >= 0) throw Fw::Exception(Fw::Format("attribute %s already exists", AName));
    TTavolinVariableNode* node = NewVariable();
    // The name goes into the id and into the definition: FindNode searches by the first,
    // IndexOfDeclaration by the second. Changing just one later would make the two disagree.
    node->SetId(AName);
    TTavolinShaderNodeVariable& d = node->Definition();
    d.Name = AName;
    d._Type = AType;
    d.TypeName = ACustomTypeName;
    d.Value = AValue;
    d.IsArray = AIsArray;
    d.ArrayCount = AArrayCount;
    // From here the declaration node owns the variable; the returned pointer is for further setup
    // and must not be deleted by the caller.
    Add(node);
    return node;
}

TTavolinVariableNode* TTavolinDeclarationNode::NewVariable() { return new TTavolinVariableNode(FBuilder); }

// An unknown name is ignored. For a known one Delete frees the variable, so pointers returned by
// AddDeclaration become invalid.
void TTavolinDeclarationNode::RemoveDeclaration(const std::string& AName) {
    const std::int32_t index = IndexOfDeclaration(AName);
    if (index >= 0) Delete(index);
}

// Expects nothing but variable nodes among the children. A child of another kind, or a null entry,
// raises an error if it comes before the match.
std::int32_t TTavolinDeclarationNode::IndexOfDeclaration(const std::string& AName) const {
    for (std::size_t i = 0; i < FNodes.size(); ++i) {
        const auto* variable = dynamic_cast<const TTavolinVariableNode*>(FNodes[i].get());
        if (variable == nullptr) throw Fw::EInvalidCast();
        if (variable->Definition().Name == AName) return static_cast<std::int32_t>(i);
    }
    return -1;
}

void TTavolinDeclarationNode::SetConditionalValue(const std::string& ADefine, const Fw::TValue& AValue) {
    FConditionalValues.AddOrSetValue(ADefine, AValue);
}

// Returns the value of the first pair whose define is present, in the order the container walks
// its pairs, or an empty value when none is. If several defines can be present at once, that order
// decides.
Fw::TValue TTavolinDeclarationNode::GetConditionalValue() const {
    for (const auto& pair : FConditionalValues)
        if (FBuilder->Defined(pair.Key)) return pair.Value;
    return {};
}

TTavolinVariableNode* TTavolinVariableNode::Build(TTavolinNodeBuilder*, const std::string&,
                                                  TTavolinShaderNodeVariableType) {
    throw Fw::Exception("TTavolinVariableNode.Build needs to be overwritten");
}

TTavolinConstantNode* TTavolinConstantNode::Build(TTavolinNodeBuilder*, const std::string&, const Fw::TValue&) {
    throw Fw::Exception("TTavolinConstantNode.Build needs to be overwritten");
}

// ---------------------------------------------------------------------------
// Expressions and statements

TTavolinOperationNode* TTavolinOperationNode::Build(TTavolinNodeBuilder* ABuilder,
                                                    TTavolinShaderNodeOperator AOperator, TTavolinNodeEntity* ALeft,
                                                    TTavolinNodeEntity* ARight) {
    // A null operand is left out and not kept as an empty entry. A binary operator built with one
    // operand thus has one child, and ToString raises an error for it.
    auto* node = new TTavolinOperationNode(ABuilder);
    node->FOperator = AOperator;
    if (ALeft != nullptr) node->Add(ALeft);
    if (ARight != nullptr) node->Add(ARight);
    return node;
}

namespace {

// An empty result means "not a two-operand operator"; ToString uses this to recognise valid ones,
// so a new binary operator needs only a case here.
std::string_view BinaryOperatorText(TTavolinShaderNodeOperator AOp) {
    using O = TTavolinShaderNodeOperator;
    switch (AOp) {
        case O::snopADD: return " + ";
        case O::snopSUB: return " - ";
        case O::snopMUL: return " * ";
        case O::snopDIV: return " / ";
        case O::snopEQ: return " == ";
        case O::snopUNEQ: return " != ";
        case O::snopGT: return " > ";
        case O::snopGEQ: return " >= ";
        case O::snopLT: return " < ";
        case O::snopLEQ: return " <= ";
        case O::snopLogAND: return " && ";
        case O::snopLogOR: return " || ";
        case O::snopLogXOR: return " ^^ ";
        case O::snopAssign: return " = ";
        case O::snopAddAssign: return " += ";
        case O::snopSubAssign: return " -= ";
        case O::snopMulAssign: return " *= ";
        case O::snopDivAssign: return " /= ";
        default: return {};
    }
}

}  // namespace

// Works in two passes over the operator: the first finds how many operands it needs, the second
// writes the text. Children are written without a look at their conditions.
std::string TTavolinOperationNode::ToString() const {
    using O = TTavolinShaderNodeOperator;
    std::size_t needed = 0;
    switch (FOperator) {
        case O::snopUndefined: case O::snopGrouping: case O::snopFuncCall: case O::snopPostInc:
        case O::snopPostDec: case O::snopPreInc: case O::snopPreDec: case O::snopSignPos: case O::snopSignNeg:
        case O::snopNOT:
            needed = 1;
            break;
        case O::snopSelection: needed = 3; break;
        default:
            // Subscript and field access need two operands but have no entry in the text table, so
            // they are named here.
            if (FOperator == O::snopArraySubscript || FOperator == O::snopFieldSel ||
                !BinaryOperatorText(FOperator).empty()) {
                needed = 2;
                break;
            }
            throw Fw::Exception("failed to build source code for operator - invalid operator found");
    }
    // A minimum, not an exact count. It makes the fixed indexes 0 to 2 below valid; a binary
    // operator ignores surplus children, while grouping and calls join them with commas.
    if (FNodes.size() < needed)
        throw Fw::Exception("failed to build source code for operator - invalid nodes list size");
    auto text = [this](std::size_t i) { return FNodes[i] ? FNodes[i]->ToString() : std::string(); };
    auto joinFrom = [&](std::size_t first) {
        std::string s;
        for (std::size_t i = first; i < FNodes.size(); ++i) {
            if (i > first) s += ", ";
            s += text(i);
        }
        return s;
    };
    switch (FOperator) {
        case O::snopUndefined: {
            std::string s;
            for (std::size_t i = 0; i < FNodes.size(); ++i) s += text(i);
            return s;
        }
        case O::snopGrouping: return "(" + joinFrom(0) + ")";
        case O::snopArraySubscript: return text(0) + "[" + joinFrom(1) + "]";
        // The first child is the function name and the rest are arguments. With the name alone the
        // joined part is empty and the result is "f()".
        case O::snopFuncCall: return text(0) + "(" + joinFrom(1) + ")";
        case O::snopFieldSel: return text(0) + "." + text(1);
        case O::snopPostInc: return text(0) + "++";
        case O::snopPostDec: return text(0) + "--";
        case O::snopPreInc: return "++" + text(0);
        case O::snopPreDec: return "--" + text(0);
        case O::snopSignPos: return "+" + text(0);
        case O::snopSignNeg: return "-" + text(0);
        case O::snopNOT: return "!" + text(0);
        case O::snopSelection: return text(0) + " ? " + text(1) + " : " + text(2);
        // No brackets are added for precedence. Multiplying a by the sum of b and c gives "a * b +
        // c" unless the sum is wrapped in a snopGrouping node.
        default: return text(0) + std::string(BinaryOperatorText(FOperator)) + text(1);
    }
}

// Unlike a composite, it writes every non-null child whatever its conditions say. A statement
// without children still yields a lone semicolon and line end.
std::string TTavolinStatementNode::ToString() const {
    std::string text;
    for (const auto& child : FNodes)
        if (child) text += child->ToString();
    text += ";";
    text += NodeCRLF;
    return text;
}

TTavolinForLoopNode::~TTavolinForLoopNode() = default;

// Keeps a bare pointer without ownership, so the referenced node must stay alive as long as this
// reference may be written.
void TTavolinReferenceNode::SetOwner(TTavolinNodeEntity* AValue) {
    if (AValue == nullptr)
        throw Fw::Exception("failed to create reference to different node - owner node not assigned");
    FOwner = AValue;
}

// The unique pointer frees the half-built node if SetOwner raises for a null owner. After release
// the caller owns the result.
TTavolinReferenceNode* TTavolinReferenceNode::Build(TTavolinNodeBuilder* ABuilder, TTavolinNodeEntity* AOwner) {
    auto node = std::make_unique<TTavolinReferenceNode>(ABuilder);
    node->SetOwner(AOwner);
    return node.release();
}

// Reads the id when the text is taken, so an id changed after Build still shows up here.
std::string TTavolinReferenceNode::ToString() const { return FOwner ? FOwner->Id() : std::string("<undefined>"); }

TTavolinHookFuncNode::TTavolinHookFuncNode(TTavolinNodeBuilder* ABuilder, std::string AFirstLine)
    : TTavolinNodeEntity(ABuilder), FSourceCode{std::move(AFirstLine), std::string(), std::string("}")} {}

// Writes the lines exactly as stored, each with a line end. A new node holds the function head,
// one empty line and the closing brace, which is already a complete function that does nothing.
std::string TTavolinHookFuncNode::ToString() const {
    std::string text;
    for (const std::string& line : FSourceCode) {
        text += line;
        text += NodeCRLF;
    }
    return text;
}

// The name and the single inout parameter must fit the call that TTavolinGLSLVertexShaderExec
// writes. With inout, changes made to DATA reach the caller's LOCALS.
TTavolinVertexShaderFuncNode::TTavolinVertexShaderFuncNode(TTavolinNodeBuilder* ABuilder)
    : TTavolinHookFuncNode(ABuilder, "void VertexShader(inout TLocals DATA){") {}

TTavolinSurfaceShaderFuncNode::TTavolinSurfaceShaderFuncNode(TTavolinNodeBuilder* ABuilder)
    : TTavolinHookFuncNode(ABuilder, "void SurfaceShader(inout TLocals DATA){") {}

// Writes a call on LOCALS, so a variable of that name and of type TLocals must be visible at that
// point, and the function must be declared earlier in the shader.
std::string TTavolinGLSLVertexShaderExec::ToString() const { return "  VertexShader(LOCALS);\r\n"; }

std::string TTavolinGLSLSurfaceShaderExec::ToString() const { return "  SurfaceShader(LOCALS);\r\n"; }

}  // namespace Tavolin

#pragma once
// The language-neutral machinery of generated shaders: a builder owns the
// tree of nodes of one shader stage and a dictionary of defines; every node
// names the defines it requires and those it forbids, and a composite writes
// exactly those children whose conditions hold. Materials switch features by
// adding and removing defines and asking the builder for its text again.
//
// Builders are made by TTavolinNodeBuilder::Create<T>(material), which
// constructs the object and then runs SetupDefines and BuildSourceCode.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Generics.h"
#include "framework/rtl/Value.h"

namespace Fw {
class TCustomMaterial;
}

namespace Tavolin {

class TTavolinNodeBuilder;
class TTavolinNodeEntity;
class TTavolinCompositeNode;
class TTavolinGlobalsNode;
class TTavolinEntryPointNode;
class TTavolinSurfaceShaderNode;

enum class TTavolinDefOp : std::uint8_t { doEqual, doUnequal, doGreater, doGreaterEqual, doLess, doLessEqual };

enum class TTavolinShaderNodeVariableType : std::uint8_t {
    stCustom, stInt, stFloat, stBool, stBVec2, stBVec3, stBVec4, stIVec2, stIVec3, stIVec4, stUVec2,
    stUVec3, stUVec4, stVec2, stVec3, stVec4, stMat33, stMat44, stSampler2D, stSamplerCube, stSampler3D, stStruct
};

enum class TTavolinShaderNodeOperator : std::uint8_t {
    snopUndefined, snopGrouping, snopArraySubscript, snopFuncCall, snopFieldSel, snopPostInc, snopPostDec,
    snopPreInc, snopPreDec, snopSignPos, snopSignNeg, snopNOT, snopMUL, snopDIV, snopADD, snopSUB, snopLT,
    snopGT, snopLEQ, snopGEQ, snopEQ, snopUNEQ, snopLogAND, snopLogXOR, snopLogOR, snopSelection, snopAssign,
    snopAddAssign, snopSubAssign, snopMulAssign, snopDivAssign
};

struct TTavolinShaderNodeVariable {
    std::string Name;
    TTavolinShaderNodeVariableType _Type = TTavolinShaderNodeVariableType::stCustom;
    std::string TypeName;
    Fw::TValue Value;
    bool IsArray = false;
    std::int32_t ArrayCount = 0;
};

// The class reference of nodes: answers whether a node is of the class or a
// descendant. NodeClass<T>() gives the reference of T.
struct TTavolinNodeEntityClass {
    bool (*Matches)(const TTavolinNodeEntity*) = nullptr;
};
template <typename T>
TTavolinNodeEntityClass NodeClass() {
    return {[](const TTavolinNodeEntity* ANode) { return dynamic_cast<const T*>(ANode) != nullptr; }};
}

// The "en-US" number rules of shader text: the general format with at most
// 15 significant digits, and fixed point with two decimals rounded from the
// exact binary value (a tie going to the even digit), never grouped.
std::string ShaderFloatText(double AValue);
std::string ShaderFixedText(double AValue);

// ---------------------------------------------------------------------------
// Builder

class TTavolinNodeBuilder {
public:
    using TDefines = Fw::TDictionary<std::string, Fw::TValue>;

    TTavolinNodeBuilder(const TTavolinNodeBuilder&) = delete;
    TTavolinNodeBuilder& operator=(const TTavolinNodeBuilder&) = delete;
    virtual ~TTavolinNodeBuilder();

    // Constructs a builder of class T, then runs SetupDefines and
    // BuildSourceCode.
    template <typename T>
    static std::unique_ptr<T> Create(Fw::TCustomMaterial* AMaterial) {
        std::unique_ptr<T> builder(new T(AMaterial));
        builder->SetupDefines();
        builder->BuildSourceCode();
        return builder;
    }

    virtual void SetupDefines() = 0;
    virtual void BuildSourceCode() = 0;

    Fw::TCustomMaterial* Material() const { return FMaterial; }
    TDefines& Defines() { return FDefines; }
    const TDefines& Defines() const { return FDefines; }
    TTavolinCompositeNode* SourceCode() const { return FSourceCode.get(); }
    TTavolinGlobalsNode* Globals() const { return FGlobals; }
    TTavolinEntryPointNode* EntryPoint() const { return FEntryPoint; }
    TTavolinSurfaceShaderNode* SurfaceShader() const { return FSurfaceShader; }
    virtual void SetSurfaceShader(TTavolinSurfaceShaderNode* AValue);
    std::int32_t NumberOfUBOs() const { return FNumberOfUBOs; }

    virtual void AddDefine(const std::string& AName);
    virtual void AddDefine(const std::string& AName, const Fw::TValue& AValue);
    virtual void RemoveDefine(const std::string& AName);
    virtual bool Defined(const std::string& AName) const;
    // Compares the supplied value with the stored one: AValue AOp stored.
    virtual bool Defined(const std::string& AName, const Fw::TValue& AValue, TTavolinDefOp AOp) const;
    // The current count, then one more.
    virtual std::int32_t IncNumberOfUBOs();

    virtual std::string ToString() const;

    // Called by every node as it is destroyed: the builder's references into
    // the tree (globals, entry point, surface shader) forget it.
    void NodeDestroyed(const TTavolinNodeEntity* ANode);

protected:
    explicit TTavolinNodeBuilder(Fw::TCustomMaterial* AMaterial);

    Fw::TCustomMaterial* FMaterial = nullptr;
    TDefines FDefines;
    std::unique_ptr<TTavolinCompositeNode> FSourceCode;
    TTavolinGlobalsNode* FGlobals = nullptr;
    TTavolinEntryPointNode* FEntryPoint = nullptr;
    TTavolinSurfaceShaderNode* FSurfaceShader = nullptr;
    std::int32_t FNumberOfUBOs = 0;
};

// ---------------------------------------------------------------------------
// Nodes

class TTavolinNodeEntity {
public:
    explicit TTavolinNodeEntity(TTavolinNodeBuilder* ABuilder);
    TTavolinNodeEntity(const TTavolinNodeEntity&) = delete;
    TTavolinNodeEntity& operator=(const TTavolinNodeEntity&) = delete;
    virtual ~TTavolinNodeEntity();

    TTavolinNodeBuilder* Builder() const { return FBuilder; }
    const std::string& Id() const { return FId; }
    void SetId(std::string AId) { FId = std::move(AId); }
    const std::vector<std::string>& Defines() const { return FDefines; }
    const std::vector<std::string>& NotDefines() const { return FNotDefines; }
    std::uintptr_t ReferenceID() const { return FReferenceID; }
    void SetReferenceID(std::uintptr_t AValue) { FReferenceID = AValue; }
    void SetReferenceIDByObject(const void* AObject) { FReferenceID = reinterpret_cast<std::uintptr_t>(AObject); }

    void AddDefine(const std::string& AName) { FDefines.push_back(AName); }
    void AddNotDefine(const std::string& AName) { FNotDefines.push_back(AName); }
    // Every required define is a key of the builder's dictionary.
    bool Defined() const;
    // No forbidden define is a key.
    bool NotDefined() const;
    bool ConditionsHold() const { return Defined() && NotDefined(); }

    virtual std::string ToString() const;

protected:
    // Shorthands for the texts of subclasses.
    bool Has(std::string_view AName) const;

    TTavolinNodeBuilder* FBuilder = nullptr;
    std::string FId;
    std::vector<std::string> FDefines;
    std::vector<std::string> FNotDefines;
    std::uintptr_t FReferenceID = 0;
};

class TTavolinCompositeNode : public TTavolinNodeEntity {
public:
    explicit TTavolinCompositeNode(TTavolinNodeBuilder* ABuilder);
    ~TTavolinCompositeNode() override;

    const std::vector<std::unique_ptr<TTavolinNodeEntity>>& Nodes() const { return FNodes; }
    TTavolinNodeEntity* Node(std::int32_t AIndex) const;

    // Takes ownership; answers the new index.
    virtual std::int32_t Add(TTavolinNodeEntity* ANode);
    template <typename T>
    T* AddNew(T* ANode) {
        Add(ANode);
        return ANode;
    }
    // Removes and frees the node; nothing when absent.
    virtual void Remove(TTavolinNodeEntity* ANode);
    virtual void Delete(std::int32_t AIndex);
    virtual void Insert(std::int32_t AIndex, TTavolinNodeEntity* ANode);
    virtual std::int32_t Count() const;
    virtual void Clear();
    virtual TTavolinNodeEntity* FindNode(TTavolinNodeEntityClass AClass, const std::string& AId, bool ARecursive) const;
    virtual std::int32_t IndexOf(TTavolinNodeEntityClass AClass, const std::string& AId) const;
    virtual std::int32_t IndexOfReference(TTavolinNodeEntityClass AClass, std::uintptr_t AReferenceID) const;

    // The texts of the children whose conditions hold, in order.
    std::string ToString() const override;

protected:
    // Called before a child is freed by Remove, Delete or Clear.
    virtual void ChildRemoving(TTavolinNodeEntity* ANode);

    std::vector<std::unique_ptr<TTavolinNodeEntity>> FNodes;
};

class TTavolinEntryPointNode : public TTavolinCompositeNode {
public:
    explicit TTavolinEntryPointNode(TTavolinNodeBuilder* ABuilder);
};

class TTavolinSurfaceInputNode;
class TTavolinSurfaceOutputNode;

class TTavolinSurfaceShaderNode : public TTavolinCompositeNode {
public:
    using TTavolinCompositeNode::TTavolinCompositeNode;
    TTavolinSurfaceInputNode* Input() const { return FInput; }
    TTavolinSurfaceOutputNode* Output() const { return FOutput; }

protected:
    TTavolinSurfaceInputNode* FInput = nullptr;
    TTavolinSurfaceOutputNode* FOutput = nullptr;
};

class TTavolinUniformsNode : public TTavolinCompositeNode {
public:
    explicit TTavolinUniformsNode(TTavolinNodeBuilder* ABuilder);
    TTavolinCompositeNode* Textures() const { return FTextures; }
    void ClearTextures();
    // Empties the section; a new, empty texture section stays its first child.
    void Clear() override;

protected:
    void ChildRemoving(TTavolinNodeEntity* ANode) override;

private:
    TTavolinCompositeNode* FTextures = nullptr;
};

class TTavolinGlobalsNode : public TTavolinCompositeNode {
public:
    explicit TTavolinGlobalsNode(TTavolinNodeBuilder* ABuilder);
    TTavolinCompositeNode* Constants() const { return FConstants; }
    TTavolinCompositeNode* Types() const { return FTypes; }
    TTavolinCompositeNode* Attributes() const { return FAttributes; }
    TTavolinUniformsNode* Uniforms() const { return FUniforms; }
    TTavolinCompositeNode* Varying() const { return FVarying; }
    TTavolinCompositeNode* Functions() const { return FFunctions; }
    TTavolinCompositeNode* Variables() const { return FVariables; }
    void ClearConstants() { ClearSection(FConstants); }
    void ClearTypes() { ClearSection(FTypes); }
    void ClearAttributes() { ClearSection(FAttributes); }
    void ClearUniforms() { ClearSection(FUniforms); }
    void ClearVarying() { ClearSection(FVarying); }
    void ClearFunctions() { ClearSection(FFunctions); }
    void ClearVariables() { ClearSection(FVariables); }

protected:
    void ChildRemoving(TTavolinNodeEntity* ANode) override;

private:
    static void ClearSection(TTavolinCompositeNode* ASection) {
        if (ASection != nullptr) ASection->Clear();
    }
    TTavolinCompositeNode* FConstants = nullptr;
    TTavolinCompositeNode* FTypes = nullptr;
    TTavolinCompositeNode* FAttributes = nullptr;
    TTavolinUniformsNode* FUniforms = nullptr;
    TTavolinCompositeNode* FVarying = nullptr;
    TTavolinCompositeNode* FFunctions = nullptr;
    TTavolinCompositeNode* FVariables = nullptr;
};

class TTavolinVariableNode;

class TTavolinDeclarationNode : public TTavolinCompositeNode {
public:
    using TConditionalValues = Fw::TDictionary<std::string, Fw::TValue>;
    using TTavolinCompositeNode::TTavolinCompositeNode;

    TConditionalValues& ConditionalValues() { return FConditionalValues; }
    const TConditionalValues& ConditionalValues() const { return FConditionalValues; }

    virtual TTavolinVariableNode* AddDeclaration(const std::string& AName, TTavolinShaderNodeVariableType AType);
    virtual TTavolinVariableNode* AddDeclaration(const std::string& AName, TTavolinShaderNodeVariableType AType,
                                                 const std::string& ACustomTypeName);
    virtual TTavolinVariableNode* AddDeclaration(const std::string& AName, TTavolinShaderNodeVariableType AType,
                                                 const std::string& ACustomTypeName, bool AIsArray,
                                                 std::int32_t AArrayCount, const Fw::TValue& AValue);
    virtual void RemoveDeclaration(const std::string& AName);
    // Index of the first member of that name, -1 when none. Raises
    // EInvalidCast when a child is not a variable node.
    virtual std::int32_t IndexOfDeclaration(const std::string& AName) const;
    virtual void SetConditionalValue(const std::string& ADefine, const Fw::TValue& AValue);
    // The value of the first entry (in insertion order) whose define is
    // present; empty when none is.
    virtual Fw::TValue GetConditionalValue() const;

protected:
    // Creates the variable node a declaration adds; the GLSL dialect makes
    // its own variable class.
    virtual TTavolinVariableNode* NewVariable();

    TConditionalValues FConditionalValues;
};

class TTavolinTypeNode : public TTavolinDeclarationNode {
public:
    using TTavolinDeclarationNode::TTavolinDeclarationNode;
};
class TTavolinStructTypeNode : public TTavolinDeclarationNode {
public:
    using TTavolinDeclarationNode::TTavolinDeclarationNode;
};
class TTavolinSurfaceInputNode : public TTavolinStructTypeNode {
public:
    using TTavolinStructTypeNode::TTavolinStructTypeNode;
};
class TTavolinSurfaceOutputNode : public TTavolinStructTypeNode {
public:
    using TTavolinStructTypeNode::TTavolinStructTypeNode;
};

class TTavolinVariableNode : public TTavolinDeclarationNode {
public:
    using TTavolinDeclarationNode::TTavolinDeclarationNode;
    TTavolinShaderNodeVariable& Definition() { return FDefinition; }
    const TTavolinShaderNodeVariable& Definition() const { return FDefinition; }

    // The base class raises; the dialect's variable class builds.
    static TTavolinVariableNode* Build(TTavolinNodeBuilder* ABuilder, const std::string& AName,
                                       TTavolinShaderNodeVariableType AType);

protected:
    TTavolinShaderNodeVariable FDefinition;
};

class TTavolinOperationNode : public TTavolinCompositeNode {
public:
    using TTavolinCompositeNode::TTavolinCompositeNode;
    TTavolinShaderNodeOperator _Operator() const { return FOperator; }
    void SetOperator(TTavolinShaderNodeOperator AValue) { FOperator = AValue; }

    // A new operation of the operator with the operands as children 0 and 1
    // (a nullptr operand is not added).
    static TTavolinOperationNode* Build(TTavolinNodeBuilder* ABuilder, TTavolinShaderNodeOperator AOperator,
                                        TTavolinNodeEntity* ALeft, TTavolinNodeEntity* ARight);

    std::string ToString() const override;

protected:
    TTavolinShaderNodeOperator FOperator = TTavolinShaderNodeOperator::snopADD;
};

class TTavolinConstantNode : public TTavolinNodeEntity {
public:
    using TTavolinNodeEntity::TTavolinNodeEntity;
    const Fw::TValue& Value() const { return FValue; }
    void SetValue(const Fw::TValue& AValue) { FValue = AValue; }

    // The base class raises; the dialect's constant class builds.
    static TTavolinConstantNode* Build(TTavolinNodeBuilder* ABuilder, const std::string& AName,
                                       const Fw::TValue& AValue);

protected:
    Fw::TValue FValue;
};

// Its children's texts (conditions not tested), ";" and a line end.
class TTavolinStatementNode : public TTavolinCompositeNode {
public:
    using TTavolinCompositeNode::TTavolinCompositeNode;
    std::string ToString() const override;
};

class TTavolinForLoopNode : public TTavolinStatementNode {
public:
    using TTavolinStatementNode::TTavolinStatementNode;
    ~TTavolinForLoopNode() override;

    TTavolinNodeEntity* LoopVariable() const { return FLoopVariable.get(); }
    TTavolinOperationNode* Condition() const { return FCondition.get(); }
    TTavolinOperationNode* LoopOp() const { return FLoopOp.get(); }
    void SetLoopVariable(TTavolinNodeEntity* AValue) { FLoopVariable.reset(AValue); }
    void SetCondition(TTavolinOperationNode* AValue) { FCondition.reset(AValue); }
    void SetLoopOp(TTavolinOperationNode* AValue) { FLoopOp.reset(AValue); }

protected:
    std::unique_ptr<TTavolinNodeEntity> FLoopVariable;
    std::unique_ptr<TTavolinOperationNode> FCondition;
    std::unique_ptr<TTavolinOperationNode> FLoopOp;
};

// Writes its owner's Id.
class TTavolinReferenceNode : public TTavolinNodeEntity {
public:
    using TTavolinNodeEntity::TTavolinNodeEntity;
    TTavolinNodeEntity* Owner() const { return FOwner; }
    // nullptr raises.
    void SetOwner(TTavolinNodeEntity* AValue);

    static TTavolinReferenceNode* Build(TTavolinNodeBuilder* ABuilder, TTavolinNodeEntity* AOwner);

    std::string ToString() const override;

protected:
    TTavolinNodeEntity* FOwner = nullptr;
};

// A user hook function, one string per line.
class TTavolinHookFuncNode : public TTavolinNodeEntity {
public:
    std::vector<std::string>& SourceCode() { return FSourceCode; }
    const std::vector<std::string>& SourceCode() const { return FSourceCode; }
    std::string ToString() const override;

protected:
    TTavolinHookFuncNode(TTavolinNodeBuilder* ABuilder, std::string AFirstLine);
    std::vector<std::string> FSourceCode;
};

class TTavolinVertexShaderFuncNode : public TTavolinHookFuncNode {
public:
    explicit TTavolinVertexShaderFuncNode(TTavolinNodeBuilder* ABuilder);
};

class TTavolinSurfaceShaderFuncNode : public TTavolinHookFuncNode {
public:
    explicit TTavolinSurfaceShaderFuncNode(TTavolinNodeBuilder* ABuilder);
};

class TTavolinGLSLVertexShaderExec : public TTavolinNodeEntity {
public:
    using TTavolinNodeEntity::TTavolinNodeEntity;
    std::string ToString() const override;
};

class TTavolinGLSLSurfaceShaderExec : public TTavolinNodeEntity {
public:
    using TTavolinNodeEntity::TTavolinNodeEntity;
    std::string ToString() const override;
};

}  // namespace Tavolin

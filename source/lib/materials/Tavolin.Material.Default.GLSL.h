/*
 * Declares the nodes that write a vertex and a fragment shader as GLSL text, and a plain record
 * whose bytes follow one uniform block of that text. A builder holds the define set and the source
 * tree; taking the tree's text calls ToString down the tree, and the defines present at that
 * moment decide what is written, so they must be set before. Declaration nodes keep their
 * variables as child nodes, while snippet nodes bring GLSL of their own. The record at the end
 * stands apart from the tree and is tied to it by field order and offsets, which static asserts
 * check at compile time.
 */
#pragma once
// The GLSL 4.30 dialect of the shader nodes: the builders of the vertex and
// the fragment stage with their define sets and fixed trees, the declaration
// writers, the constant text of typed values, every snippet node of the
// default material's shaders, and the host record of the "ShaderData"
// uniform block, laid out byte for byte as std140 lays out the generated
// declaration.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/math/Types.h"
#include "framework/math/Types3D.h"
#include "lib/context/Tavolin.Context.Texturing.h"
#include "lib/context/Tavolin.Context.Types.h"
#include "lib/materials/Tavolin.Material.Default.Nodes.h"

namespace Tavolin {

// The constant text of a typed value (integers, floats, Booleans, points,
// vectors, colours and matrices). Failures raise "failed to serialize
// constant value: %s".
std::string GLSLConstantText(const Fw::TValue& AValue);
// The GLSL word of a variable type; raises for a value outside the type list.
std::string GLSLTypeText(const TTavolinShaderNodeVariable& AVariable);

// ---------------------------------------------------------------------------
// Builders

class TTavolinGLSLNodeBuilder : public TTavolinNodeBuilder {
public:
    const std::string& Vendor() const { return FVendor; }
    const std::string& Renderer() const { return FRenderer; }
    const std::string& Version() const { return FVersion; }
    const std::vector<std::string>& Extensions() const { return FExtensions; }

    // "MSWINDOWS", the GPU's vendor, renderer, version word and extensions
    // upper-cased, then the stage's own defines (AddStageDefines).
    void SetupDefines() override;

protected:
    using TTavolinNodeBuilder::TTavolinNodeBuilder;
    // Pure virtual, so a stage class must supply its own set. A define added here under a name
    // already present replaces the earlier value, because AddDefine overwrites.
    virtual void AddStageDefines() = 0;

    // Kept as members so that the accessors above can still give the GPU's data after the defines
    // have been built from it.
    std::string FVendor;
    std::string FRenderer;
    std::string FVersion;
    std::vector<std::string> FExtensions;
};

class TTavolinGLSLVertexShader : public TTavolinGLSLNodeBuilder {
public:
    void BuildSourceCode() override;

protected:
    using TTavolinGLSLNodeBuilder::TTavolinGLSLNodeBuilder;
    void AddStageDefines() override;
    // Inherited constructors keep the access they have in the base class, whatever section the
    // using stands in. The friend line lets TTavolinNodeBuilder reach the non-public members of
    // this class.
    friend class TTavolinNodeBuilder;
};

class TTavolinGLSLFragmentShader : public TTavolinGLSLNodeBuilder {
public:
    void BuildSourceCode() override;

protected:
    using TTavolinGLSLNodeBuilder::TTavolinGLSLNodeBuilder;
    void AddStageDefines() override;
    friend class TTavolinNodeBuilder;
};

// ---------------------------------------------------------------------------
// Declaration nodes

class TTavolinGLSLPragma : public TTavolinNodeEntity {
public:
    using TTavolinNodeEntity::TTavolinNodeEntity;
    std::string ToString() const override;
};

// The variable node of this dialect. It holds the same Definition record as its base, which
// AddDeclaration fills with name, type, array data and value; only the writing differs.
class TTavolinGLSLVariable : public TTavolinVariableNode {
public:
    explicit TTavolinGLSLVariable(TTavolinNodeBuilder* ABuilder);
    // Hides the Build of TTavolinVariableNode, which does nothing but raise. The function to run
    // is picked by the class named in the call, so callers must name this class and not the base.
    static TTavolinGLSLVariable* Build(TTavolinNodeBuilder* ABuilder, const std::string& AName,
                                       TTavolinShaderNodeVariableType AType);
    // The declaration with type and value, no semicolon.
    std::string ToString() const override;
};

class TTavolinGLSLConstantValue : public TTavolinConstantNode {
public:
    using TTavolinConstantNode::TTavolinConstantNode;
    // Hides the raising Build of TTavolinConstantNode in the same way as the variable class above.
    static TTavolinGLSLConstantValue* Build(TTavolinNodeBuilder* ABuilder, const std::string& AName,
                                            const Fw::TValue& AValue);
    std::string ToString() const override;
};

enum class TTavolinGLSLLayoutKind : std::uint8_t { LayoutInput, LayoutOutput };

// Holds one variable outside the child list. The class is not a composite, so FindNode does not
// descend into it and the variable is reached through Variable() instead.
class TTavolinGLSLLayoutLocation : public TTavolinNodeEntity {
public:
    explicit TTavolinGLSLLayoutLocation(TTavolinNodeBuilder* ABuilder);
    ~TTavolinGLSLLayoutLocation() override;
    TTavolinGLSLLayoutKind Kind() const { return FKind; }
    void SetKind(TTavolinGLSLLayoutKind AValue) { FKind = AValue; }
    bool IsLayout() const { return FIsLayout; }
    void SetIsLayout(bool AValue) { FIsLayout = AValue; }
    std::int32_t Index() const { return FIndex; }
    void SetIndex(std::int32_t AValue) { FIndex = AValue; }
    TTavolinGLSLVariable* Variable() const { return FVariable.get(); }
    // Takes ownership of the variable and frees the one held before; null just drops it. A
    // variable handed over here must not also be added to a composite, or two owners would free
    // it.
    void SetVariable(TTavolinGLSLVariable* AValue) { FVariable.reset(AValue); }
    std::string ToString() const override;

private:
    TTavolinGLSLLayoutKind FKind = TTavolinGLSLLayoutKind::LayoutInput;
    // A new node starts as an input at index 0 with the layout flag on and no variable, so a
    // caller has to supply at least the variable.
    bool FIsLayout = true;
    std::int32_t FIndex = 0;
    std::unique_ptr<TTavolinGLSLVariable> FVariable;
};

// A declaration node whose members are GLSL variables.
class TTavolinGLSLDeclarationNode : public TTavolinDeclarationNode {
public:
    using TTavolinDeclarationNode::TTavolinDeclarationNode;

protected:
    // AddDeclaration in the base makes its new members through this hook. That is how GLSL
    // variables get into the list while AddDeclaration itself knows nothing of the dialect.
    TTavolinVariableNode* NewVariable() override;
    // The variable members whose conditions hold, in order; a member that
    // is not a variable raises EInvalidCast.
    std::vector<const TTavolinVariableNode*> WrittenMembers() const;
    // Type (optional), name, array or struct suffix, value (optional).
    std::string Declaration(const TTavolinVariableNode& AMember, bool AWithType, bool AWithValue) const;
};

// Common base of the struct declarations below. Members go in through AddDeclaration, so two
// members of the same name raise an error rather than yield a struct that does not compile.
class TTavolinGLSLStructType : public TTavolinGLSLDeclarationNode {
public:
    explicit TTavolinGLSLStructType(TTavolinNodeBuilder* ABuilder, std::string AId = {});
    std::string ToString() const override;
};

// This class and the struct types after it, down to the locals, declare just a constructor. Their
// text comes from the ToString of TTavolinGLSLStructType, so they can differ only in what the
// constructor sets up.
class TTavolinGLSLLightType : public TTavolinGLSLStructType {
public:
    explicit TTavolinGLSLLightType(TTavolinNodeBuilder* ABuilder);
};
class TTavolinGLSLTextureType : public TTavolinGLSLStructType {
public:
    explicit TTavolinGLSLTextureType(TTavolinNodeBuilder* ABuilder);
};
class TTavolinGLSLMaterialType : public TTavolinGLSLStructType {
public:
    explicit TTavolinGLSLMaterialType(TTavolinNodeBuilder* ABuilder);
};
class TTavolinGLSLPassDataType : public TTavolinGLSLStructType {
public:
    explicit TTavolinGLSLPassDataType(TTavolinNodeBuilder* ABuilder);
};
// The struct type that a TTavolinGLSLLocalsNode can point to. The vertex and fragment variants
// derive from it, so either one fits that pointer.
class TTavolinGLSLLocalsStructNode : public TTavolinGLSLStructType {
public:
    explicit TTavolinGLSLLocalsStructNode(TTavolinNodeBuilder* ABuilder);
};
class TTavolinGLSLVertexShaderLocalsStructNode : public TTavolinGLSLLocalsStructNode {
public:
    explicit TTavolinGLSLVertexShaderLocalsStructNode(TTavolinNodeBuilder* ABuilder);
};
class TTavolinGLSLFragmentShaderLocalsStructNode : public TTavolinGLSLLocalsStructNode {
public:
    explicit TTavolinGLSLFragmentShaderLocalsStructNode(TTavolinNodeBuilder* ABuilder);
};

enum class TTavolinGLSLInOutMode : std::uint8_t { VaryingIn, VaryingOut };

// Unlike the plain struct types it overrides ToString, because its text also depends on the mode.
// The mode must be given at construction and can be changed until the text is taken.
class TTavolinGLSLInOutNode : public TTavolinGLSLStructType {
public:
    TTavolinGLSLInOutNode(TTavolinNodeBuilder* ABuilder, TTavolinGLSLInOutMode AMode);
    TTavolinGLSLInOutMode Mode() const { return FMode; }
    void SetMode(TTavolinGLSLInOutMode AValue) { FMode = AValue; }
    std::string ToString() const override;

private:
    TTavolinGLSLInOutMode FMode;
};

// Derives from the declaration node and not from the struct type, so it writes its whole block
// itself. The binding starts at 0 as a field default; two blocks of one program need different
// bindings to read from different buffers.
class TTavolinGLSLUBO : public TTavolinGLSLDeclarationNode {
public:
    explicit TTavolinGLSLUBO(TTavolinNodeBuilder* ABuilder);
    // Stores the reference id first, then constructs as above.
    TTavolinGLSLUBO(TTavolinNodeBuilder* ABuilder, std::uintptr_t AReferenceID);
    std::int32_t Binding() const { return FBinding; }
    void SetBinding(std::int32_t AValue) { FBinding = AValue; }
    std::string ToString() const override;

protected:
    std::int32_t FBinding = 0;
};

// The block that TTavolinShaderData mirrors. A member added, removed or moved on one side needs
// the same change on the other, together with the asserted offsets, or the shader reads the wrong
// bytes without any error.
class TTavolinGLSLUBOShaderData : public TTavolinGLSLUBO {
public:
    explicit TTavolinGLSLUBOShaderData(TTavolinNodeBuilder* ABuilder);
};

// Joins a list of declarations with a pointer to the struct type that describes them. The two are
// separate nodes, so the struct can stand among the types while this node stands elsewhere in the
// tree.
class TTavolinGLSLLocalsNode : public TTavolinGLSLDeclarationNode {
public:
    using TTavolinGLSLDeclarationNode::TTavolinGLSLDeclarationNode;
    TTavolinGLSLLocalsStructNode* Struct() const { return FStruct; }
    // Stores the bare pointer and takes no ownership. The struct node belongs to the composite it
    // was added to and must live as long as this node may use it.
    void SetStruct(TTavolinGLSLLocalsStructNode* AValue) { FStruct = AValue; }
    std::string ToString() const override;

protected:
    TTavolinGLSLLocalsStructNode* FStruct = nullptr;
};
// This class and the next add nothing but a type of their own, which lets a search by node class
// tell them from other locals nodes.
class TTavolinGLSLVertexShaderLocalsNode : public TTavolinGLSLLocalsNode {
public:
    using TTavolinGLSLLocalsNode::TTavolinGLSLLocalsNode;
};
class TTavolinGLSLLightingLocalsNode : public TTavolinGLSLLocalsNode {
public:
    using TTavolinGLSLLocalsNode::TTavolinGLSLLocalsNode;
};

class TTavolinGLSLAttributesNode : public TTavolinGLSLDeclarationNode {
public:
    explicit TTavolinGLSLAttributesNode(TTavolinNodeBuilder* ABuilder);
    std::string ToString() const override;
};

// Inherits the id "main" from TTavolinEntryPointNode. Being a composite, it holds the statements
// of the entry function as children, in the order in which they are to run.
class TTavolinGLSLMainNode : public TTavolinEntryPointNode {
public:
    using TTavolinEntryPointNode::TTavolinEntryPointNode;
    std::string ToString() const override;
};

// A new node stands for a 2D texture that is not unsigned; the two setters change that before the
// text is taken.
class TTavolinGLSLTextureUniformNode : public TTavolinNodeEntity {
public:
    explicit TTavolinGLSLTextureUniformNode(TTavolinNodeBuilder* ABuilder);
    TTavolinTextureKind TextureKind() const { return FTextureKind; }
    void SetTextureKind(TTavolinTextureKind AValue) { FTextureKind = AValue; }
    bool IsUnsigned() const { return FIsUnsigned; }
    void SetIsUnsigned(bool AValue) { FIsUnsigned = AValue; }
    std::string ToString() const override;

private:
    TTavolinTextureKind FTextureKind = TTavolinTextureKind::Texture2D;
    bool FIsUnsigned = false;
};

// Supplies the GLSL text for the loop data held by TTavolinForLoopNode; the lights loop below
// overrides ToString once more.
class TTavolinGLSLForLoopNode : public TTavolinForLoopNode {
public:
    using TTavolinForLoopNode::TTavolinForLoopNode;
    std::string ToString() const override;
};

// for(int i = 0; i < _LightsCount; i++) while "LIGHTING" is present and
// "DEFERRED" absent. Needs the block member _LightsCount in the globals.
class TTavolinGLSLLightsLoopNode : public TTavolinGLSLForLoopNode {
public:
    explicit TTavolinGLSLLightsLoopNode(TTavolinNodeBuilder* ABuilder);
    std::string ToString() const override;
};

// ---------------------------------------------------------------------------
// Snippet nodes. Each writes a fixed piece of GLSL chosen by the defines;
// the conditions of a whole node are set by its constructor.

#define TAVOLIN_GLSL_SNIPPET(Name, Base)                   \
    class Name : public Base {                             \
    public:                                                \
        explicit Name(TTavolinNodeBuilder* ABuilder);      \
        std::string ToString() const override;             \
    }

// Vertex stage.
TAVOLIN_GLSL_SNIPPET(TTavolinGLSLTransformFuncsNode, TTavolinGLSLDeclarationNode);
// The second macro argument is the base class. TTavolinNodeEntity makes a plain leaf that holds no
// children, and its conditions are tested by the composite that contains it.
TAVOLIN_GLSL_SNIPPET(TTavolinGLSLMatricesOutNode, TTavolinNodeEntity);
TAVOLIN_GLSL_SNIPPET(TTavolinGLSLGetVertexPositionNode, TTavolinNodeEntity);
TAVOLIN_GLSL_SNIPPET(TTavolinGLSLDisplacementMappingGetNode, TTavolinNodeEntity);
TAVOLIN_GLSL_SNIPPET(TTavolinGLSLDisplacementMappingApplyNode, TTavolinNodeEntity);
TAVOLIN_GLSL_SNIPPET(TTavolinGLSLClippingPlaneGetNode, TTavolinNodeEntity);
// The declaration base gives this snippet AddDeclaration and SetConditionalValue, which the leaf
// snippets around it lack.
TAVOLIN_GLSL_SNIPPET(TTavolinGLSLAdjustPointSizeNode, TTavolinGLSLDeclarationNode);
TAVOLIN_GLSL_SNIPPET(TTavolinGLSLVertexPositionOutputNode, TTavolinNodeEntity);

// Written out by hand because the macro has no room for a data member. ToString is const yet fills
// the buffer, hence the mutable; two threads must not take the text of the same node at once.
class TTavolinGLSLVertexShaderOutputNode : public TTavolinNodeEntity {
public:
    explicit TTavolinGLSLVertexShaderOutputNode(TTavolinNodeBuilder* ABuilder);
    std::string ToString() const override;

private:
    // Cleared and reused on every call.
    mutable std::string FBuffer;
};

// Fragment stage: function libraries.
TAVOLIN_GLSL_SNIPPET(TTavolinGLSLGetDirLightDirectionFuncNode, TTavolinGLSLDeclarationNode);
// A composite writes its children in list order, and GLSL wants a function declared before it is
// called. A function node therefore has to be added ahead of the nodes whose text calls it.
TAVOLIN_GLSL_SNIPPET(TTavolinGLSLGetPointLightDirectionFuncNode, TTavolinGLSLDeclarationNode);
TAVOLIN_GLSL_SNIPPET(TTavolinGLSLGetSpotLightDirectionFuncNode, TTavolinGLSLDeclarationNode);
TAVOLIN_GLSL_SNIPPET(TTavolinGLSLGetLightDirectionFuncNode, TTavolinGLSLDeclarationNode);
TAVOLIN_GLSL_SNIPPET(TTavolinGLSLGetSpotFalloffFuncNode, TTavolinGLSLDeclarationNode);
TAVOLIN_GLSL_SNIPPET(TTavolinGLSLGetLightAttenuationFuncNode, TTavolinGLSLDeclarationNode);
TAVOLIN_GLSL_SNIPPET(TTavolinGLSLGetShadingFuncsNode, TTavolinGLSLDeclarationNode);
TAVOLIN_GLSL_SNIPPET(TTavolinGLSLBasicShadowFuncsNode, TTavolinGLSLDeclarationNode);
TAVOLIN_GLSL_SNIPPET(TTavolinGLSLFogFuncNode, TTavolinGLSLDeclarationNode);
TAVOLIN_GLSL_SNIPPET(TTavolinGLSLGetTextureFuncsNode, TTavolinGLSLDeclarationNode);
TAVOLIN_GLSL_SNIPPET(TTavolinGLSLPackingFuncsNode, TTavolinGLSLDeclarationNode);
TAVOLIN_GLSL_SNIPPET(TTavolinGLSLGetTextureAtlasFuncNode, TTavolinGLSLDeclarationNode);
TAVOLIN_GLSL_SNIPPET(TTavolinGLSLBumpFuncsNode, TTavolinGLSLDeclarationNode);
TAVOLIN_GLSL_SNIPPET(TTavolinGLSLPOMFuncsNode, TTavolinGLSLDeclarationNode);
TAVOLIN_GLSL_SNIPPET(TTavolinGLSLPBRFuncsNode, TTavolinGLSLDeclarationNode);
TAVOLIN_GLSL_SNIPPET(TTavolinGLSLToneMappingFuncsNode, TTavolinGLSLDeclarationNode);

// Fragment stage: statements of the entry function.
TAVOLIN_GLSL_SNIPPET(TTavolinGLSLClippingPlaneNode, TTavolinNodeEntity);
// These nodes become statements, so their place in the tree is the order of execution in the
// shader. Moving one can make it read a value that has not been computed yet.
TAVOLIN_GLSL_SNIPPET(TTavolinGLSLSpecularColorNode, TTavolinNodeEntity);
TAVOLIN_GLSL_SNIPPET(TTavolinGLSLEmissiveColorNode, TTavolinNodeEntity);
TAVOLIN_GLSL_SNIPPET(TTavolinGLSLGetTransfVertPosNode, TTavolinNodeEntity);
TAVOLIN_GLSL_SNIPPET(TTavolinGLSLGetNormalNode, TTavolinNodeEntity);
TAVOLIN_GLSL_SNIPPET(TTavolinGLSLGetFragViewDirNode, TTavolinNodeEntity);
TAVOLIN_GLSL_SNIPPET(TTavolinGLSLTextureCoordsNode, TTavolinNodeEntity);
TAVOLIN_GLSL_SNIPPET(TTavolinGLSLPOMApplyNode, TTavolinNodeEntity);
TAVOLIN_GLSL_SNIPPET(TTavolinGLSLGetBumpNormalNode, TTavolinNodeEntity);
TAVOLIN_GLSL_SNIPPET(TTavolinGLSLPBRPrepareNode, TTavolinNodeEntity);
TAVOLIN_GLSL_SNIPPET(TTavolinGLSLGetLightShadingNode, TTavolinNodeEntity);
TAVOLIN_GLSL_SNIPPET(TTavolinGLSLLightingSumNode, TTavolinNodeEntity);
TAVOLIN_GLSL_SNIPPET(TTavolinGLSLAddShadowNode, TTavolinNodeEntity);
TAVOLIN_GLSL_SNIPPET(TTavolinGLSLGetBaseColorNode, TTavolinNodeEntity);
TAVOLIN_GLSL_SNIPPET(TTavolinGLSLAlphaCutoffNode, TTavolinNodeEntity);
TAVOLIN_GLSL_SNIPPET(TTavolinGLSLSpecularMapNode, TTavolinNodeEntity);
TAVOLIN_GLSL_SNIPPET(TTavolinGLSLAddEnvironmentNode, TTavolinNodeEntity);
TAVOLIN_GLSL_SNIPPET(TTavolinGLSLAddReflectionNode, TTavolinNodeEntity);
TAVOLIN_GLSL_SNIPPET(TTavolinGLSLAddRefractionNode, TTavolinNodeEntity);
TAVOLIN_GLSL_SNIPPET(TTavolinGLSLMergedColorOutputNode, TTavolinNodeEntity);
TAVOLIN_GLSL_SNIPPET(TTavolinGLSLTonemappingNode, TTavolinNodeEntity);
TAVOLIN_GLSL_SNIPPET(TTavolinGLSLBrightnessColorNode, TTavolinNodeEntity);
TAVOLIN_GLSL_SNIPPET(TTavolinGLSLFragColorOutputNode, TTavolinNodeEntity);
TAVOLIN_GLSL_SNIPPET(TTavolinGLSLColorClipNode, TTavolinNodeEntity);
TAVOLIN_GLSL_SNIPPET(TTavolinGLSLFogApplyNode, TTavolinNodeEntity);
TAVOLIN_GLSL_SNIPPET(TTavolinGLSLWeightedBlendedOITNode, TTavolinNodeEntity);

#undef TAVOLIN_GLSL_SNIPPET

// ---------------------------------------------------------------------------
// The host record of the "ShaderData" block (std140, 6352 bytes).

struct TTavolinShaderTexture {
    // The vector takes 16 bytes and the point 8, which makes 24. std140 rounds the stride of a
    // struct array up to a multiple of 16, so the 8 reserved bytes bring it to 32.
    Fw::TVector3D Feature;
    Fw::TPointF Tiling;
    std::uint8_t Reserved[8];
};
static_assert(sizeof(TTavolinShaderTexture) == 32);

// The fixed part takes 144 bytes and the 16 textures take 16 * 32 = 512, together 656. That is the
// distance from Material at 240 to Lights at 896 in the full record.
struct TTavolinShaderMaterial {
    Fw::TAlphaColorF Emissive;
    Fw::TAlphaColorF Ambient;
    Fw::TAlphaColorF Diffuse;
    Fw::TAlphaColorF Specular;
    Fw::TAlphaColorF Clipping;
    Fw::TPointF AlphaCutoff;
    float ToneMapExp;
    // ToneMapExp ends at 92, but a four-component vector must start at a multiple of 16 in std140.
    // These 4 bytes move Displacement to 96.
    std::uint8_t Reserved1[4];
    Fw::TVector3D Displacement;
    Fw::TVector3D Features;
    // This float and the three integers after it fill 128 to 143 exactly, so the texture array
    // starts at 144 without padding. A fifth scalar would need 12 more bytes behind it.
    float Shininess;
    std::int32_t Textures;
    std::int32_t PoolTexturesOffset;
    std::int32_t PoolTextures;
    std::array<TTavolinShaderTexture, 16> Texture;
};
// Ties the record to the size constant declared elsewhere, so a change to just one of them stops
// the build.
static_assert(sizeof(TTavolinShaderMaterial) == ShaderMaterialSize);
static_assert(offsetof(TTavolinShaderMaterial, Ambient) == 16);
static_assert(offsetof(TTavolinShaderMaterial, Diffuse) == 32);
static_assert(offsetof(TTavolinShaderMaterial, Specular) == 48);
static_assert(offsetof(TTavolinShaderMaterial, Clipping) == 64);
static_assert(offsetof(TTavolinShaderMaterial, AlphaCutoff) == 80);
static_assert(offsetof(TTavolinShaderMaterial, ToneMapExp) == 88);
static_assert(offsetof(TTavolinShaderMaterial, Displacement) == 96);
static_assert(offsetof(TTavolinShaderMaterial, Features) == 112);
static_assert(offsetof(TTavolinShaderMaterial, Shininess) == 128);
static_assert(offsetof(TTavolinShaderMaterial, Textures) == 132);
static_assert(offsetof(TTavolinShaderMaterial, PoolTexturesOffset) == 136);
static_assert(offsetof(TTavolinShaderMaterial, PoolTextures) == 140);
static_assert(offsetof(TTavolinShaderMaterial, Texture) == 144);
static_assert(offsetof(TTavolinShaderTexture, Tiling) == 16);

// Eight shadow matrices of 64 bytes reach 512, the two texture matrices reach 640, and eight
// scalars of 4 bytes end at 672. As 672 is a multiple of 16, no tail padding is needed.
struct TTavolinShaderPassData {
    std::array<Fw::TMatrix3D, 8> ShadowMapMatrix;
    Fw::TMatrix3D ReflectTextureMatrix;
    Fw::TMatrix3D RefractTextureMatrix;
    float ReflectionPower;
    float RefractionPower;
    float TranslucentDistance;
    float NormalIntensity;
    std::int32_t ParallaxLevels;
    float PBRMetallic;
    float PBRRoughness;
    float PBRAO;
};
static_assert(sizeof(TTavolinShaderPassData) == 672);
// The total size would not reveal two swapped members of equal size. Exchanging ReflectionPower
// and RefractionPower keeps 672 bytes, yet fails the checks for 640 and 644.
static_assert(offsetof(TTavolinShaderPassData, ReflectTextureMatrix) == 512);
static_assert(offsetof(TTavolinShaderPassData, RefractTextureMatrix) == 576);
static_assert(offsetof(TTavolinShaderPassData, ReflectionPower) == 640);
static_assert(offsetof(TTavolinShaderPassData, RefractionPower) == 644);
static_assert(offsetof(TTavolinShaderPassData, TranslucentDistance) == 648);
static_assert(offsetof(TTavolinShaderPassData, NormalIntensity) == 652);
static_assert(offsetof(TTavolinShaderPassData, ParallaxLevels) == 656);
static_assert(offsetof(TTavolinShaderPassData, PBRMetallic) == 660);
static_assert(offsetof(TTavolinShaderPassData, PBRRoughness) == 664);
static_assert(offsetof(TTavolinShaderPassData, PBRAO) == 668);

struct TTavolinShaderData {
    Fw::TMatrix3D ModelViewProjectionMatrix;
    Fw::TMatrix3D ViewMatrix;
    Fw::TMatrix3D ProjectionMatrix;
    Fw::TVector3D TimeInfo;
    Fw::TVector3D EyePos;
    // A three-component vector starts at a multiple of 16 but takes only 12 bytes, here 224 to
    // 235. The integer after it fills the fourth word, so the two must stay together in this
    // order.
    Fw::TPoint3D ViewDir;
    std::int32_t ShadingModel;
    // A second element would move each later member by 656 bytes; Lights would then start at 1552
    // and not at 896. The GLSL array size and the offsets below would have to follow.
    std::array<TTavolinShaderMaterial, 1> Material;
    // Each light takes 144 bytes: the array runs from 896 to 5504, and 4608 / 32 = 144.
    std::array<TTavolinShaderLight, 32> Lights;
    // The lights loop runs to the block member _LightsCount, so this value must stay between 0 and
    // 32, the length of the array above.
    std::int32_t LightsCount;
    std::int32_t Options;
    float ShadingIntensity;
    float Brightness;
    // LightsCount to FogEnd are eight scalars of 4 bytes, from 5504 to 5535. Together they end on
    // a multiple of 16, which FogColor needs at 5536.
    std::int32_t FogMode;
    float FogDensity;
    float FogStart;
    float FogEnd;
    Fw::TAlphaColorF FogColor;
    // Eight vectors of 16 bytes follow from here to ClippingPlane, from 5552 to 5679, so PassData
    // starts at 5680 with no gap.
    Fw::TVector3D FrustumMin;
    Fw::TVector3D FrustumMax;
    Fw::TVector3D SceneMin;
    Fw::TVector3D SceneMax;
    Fw::TVector3D BoundaryMin;
    Fw::TVector3D BoundaryMax;
    Fw::TVector3D ViewSize;
    Fw::TVector3D ClippingPlane;
    std::array<TTavolinShaderPassData, 1> PassData;

    // Zeros, then the defaults of the block: shading model 2, intensity and
    // brightness 1, view size (0, 0, 1, 1000), the default material block,
    // linear fog from 100 to 500 with density 0.001 in opaque black.
    static TTavolinShaderData Create();
};
// Written as a literal and not as sizeof, so that the assert below compares two independent
// values. The sum is 5680 bytes up to PassData plus the 672 of its one element.
inline constexpr std::size_t ShaderDataSize = 6352;
static_assert(sizeof(TTavolinShaderData) == ShaderDataSize);
// ModelViewProjectionMatrix is the first member and sits at 0, so the checks begin with the second
// one. When a member is inserted, the first assert to fail shows where the layout starts to shift.
static_assert(offsetof(TTavolinShaderData, ViewMatrix) == 64);
static_assert(offsetof(TTavolinShaderData, ProjectionMatrix) == 128);
static_assert(offsetof(TTavolinShaderData, TimeInfo) == 192);
static_assert(offsetof(TTavolinShaderData, EyePos) == 208);
static_assert(offsetof(TTavolinShaderData, ViewDir) == 224);
static_assert(offsetof(TTavolinShaderData, ShadingModel) == 236);
static_assert(offsetof(TTavolinShaderData, Material) == 240);
static_assert(offsetof(TTavolinShaderData, Lights) == 896);
static_assert(offsetof(TTavolinShaderData, LightsCount) == 5504);
static_assert(offsetof(TTavolinShaderData, Options) == 5508);
static_assert(offsetof(TTavolinShaderData, ShadingIntensity) == 5512);
static_assert(offsetof(TTavolinShaderData, Brightness) == 5516);
static_assert(offsetof(TTavolinShaderData, FogMode) == 5520);
static_assert(offsetof(TTavolinShaderData, FogDensity) == 5524);
static_assert(offsetof(TTavolinShaderData, FogStart) == 5528);
static_assert(offsetof(TTavolinShaderData, FogEnd) == 5532);
static_assert(offsetof(TTavolinShaderData, FogColor) == 5536);
static_assert(offsetof(TTavolinShaderData, FrustumMin) == 5552);
static_assert(offsetof(TTavolinShaderData, FrustumMax) == 5568);
static_assert(offsetof(TTavolinShaderData, SceneMin) == 5584);
static_assert(offsetof(TTavolinShaderData, SceneMax) == 5600);
static_assert(offsetof(TTavolinShaderData, BoundaryMin) == 5616);
static_assert(offsetof(TTavolinShaderData, BoundaryMax) == 5632);
static_assert(offsetof(TTavolinShaderData, ViewSize) == 5648);
static_assert(offsetof(TTavolinShaderData, ClippingPlane) == 5664);
static_assert(offsetof(TTavolinShaderData, PassData) == 5680);

}  // namespace Tavolin

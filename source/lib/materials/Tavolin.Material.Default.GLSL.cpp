/*
 * Builds the GLSL text of the default material's vertex and fragment shaders from a tree of nodes,
 * and fills the host-side shader data with starting values. Each stage first collects defines,
 * then its BuildSourceCode hangs types, uniforms, varyings, functions and a main body into the
 * tree. Text appears only when ToString runs on the nodes, and members are filtered at that moment
 * by the builder's defines, so the defines must be in place before the text is requested. Variable
 * declarations go through DeclarationText, and their initial values through GLSLConstantText.
 */
#include "lib/materials/Tavolin.Material.Default.GLSL.h"

#include <cstring>

#include "framework/rtl/Format.h"
#include "framework/rtl/SysUtils.h"
#include "lib/context/Tavolin.Context.h"

namespace Tavolin {

namespace {

constexpr std::string_view CRLF = "\r\n";
using VT = TTavolinShaderNodeVariableType;

// Changes the letters a to z only, without consulting the locale, so digits, punctuation and bytes
// above 127 pass through as they are and the resulting define names are the same on every machine.
std::string AsciiUpper(std::string_view AText) {
    std::string text(AText);
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Split at every single blank; an empty text has no items.
std::vector<std::string> SplitStrict(std::string_view AText) {
    std::vector<std::string> items;
    if (AText.empty()) return items;
    std::size_t start = 0;
    while (true) {
        const std::size_t blank = AText.find(' ', start);
        if (blank == std::string_view::npos) {
            // The start index may equal the text length here, which substr accepts and turns into
            // an empty item. Consecutive blanks also give empty items: "a  b " splits into "a",
            // "", "b" and "".
            items.emplace_back(AText.substr(start));
            return items;
        }
        items.emplace_back(AText.substr(start, blank - start));
        start = blank + 1;
    }
}

std::string JoinFixed(std::initializer_list<float> AValues) {
    std::string text;
    bool first = true;
    for (float v : AValues) {
        if (!first) text += ", ";
        first = false;
        text += ShaderFixedText(v);
    }
    return text;
}

// Reads ACount floats in memory order from the address it is given, so the caller has to point at
// a run of at least that many adjacent floats.
std::string MatrixValues(const float* AValues, std::size_t ACount) {
    std::string text;
    for (std::size_t i = 0; i < ACount; ++i) {
        if (i > 0) text += ", ";
        text += ShaderFixedText(AValues[i]);
    }
    return text;
}

// Chooses the GLSL spelling from the runtime kind of the value. Records are told apart by testing
// for one known type after another, and a record that matches none of them is rejected. Scalars
// use ShaderFloatText while the components of vectors and matrices use ShaderFixedText, so the
// same number can be spelled in two ways depending on where it stands.
std::string ConstantTextOrRaise(const Fw::TValue& AValue) {
    switch (AValue.Kind()) {
        case Fw::TTypeKind::Integer: return std::to_string(AValue.AsInteger());
        case Fw::TTypeKind::Int64: return std::to_string(AValue.AsInt64());
        case Fw::TTypeKind::Float: return ShaderFloatText(AValue.AsExtended());
        case Fw::TTypeKind::Boolean: return AValue.AsBoolean() ? "true" : "false";
        case Fw::TTypeKind::Enumeration: throw Fw::Exception("invalid constant value type");
        case Fw::TTypeKind::Record: {
            if (AValue.IsType<Fw::TPoint>()) {
                const auto p = AValue.AsType<Fw::TPoint>();
                return Fw::Format("ivec2(%d, %d)", p.X, p.Y);
            }
            if (AValue.IsType<Fw::TPointF>()) {
                const auto p = AValue.AsType<Fw::TPointF>();
                return "vec2(" + JoinFixed({p.X, p.Y}) + ")";
            }
            if (AValue.IsType<Fw::TPoint3D>()) {
                const auto p = AValue.AsType<Fw::TPoint3D>();
                return "vec3(" + JoinFixed({p.X, p.Y, p.Z}) + ")";
            }
            if (AValue.IsType<Fw::TVector3D>()) {
                const auto v = AValue.AsType<Fw::TVector3D>();
                return "vec4(" + JoinFixed({v.X, v.Y, v.Z, v.W}) + ")";
            }
            if (AValue.IsType<Fw::TAlphaColorF>()) {
                const auto c = AValue.AsType<Fw::TAlphaColorF>();
                return "vec4(" + JoinFixed({c.R, c.G, c.B, c.A}) + ")";
            }
            if (AValue.IsType<Fw::TMatrix>()) {
                const auto m = AValue.AsType<Fw::TMatrix>();
                // Passing the address of m11 relies on the nine elements lying next to each other
                // in the record. The GLSL constructor fills a matrix column by column, so the
                // first three floats in memory become the first column. The 4 by 4 case below
                // works the same way with sixteen floats.
                return "mat3(" + MatrixValues(&m.m11, 9) + ")";
            }
            if (AValue.IsType<Fw::TMatrix3D>()) {
                const auto m = AValue.AsType<Fw::TMatrix3D>();
                return "mat4(" + MatrixValues(&m.m11, 16) + ")";
            }
            throw Fw::Exception("invalid constant value type");
        }
        default: {
            // Kinds outside the list, such as strings, end here. The message prefers the short
            // type name and falls back to the name of the kind when the value carries no type
            // information.
            const std::string typeName = AValue.TypeInfo() != nullptr ? std::string(AValue.TypeInfo()->ShortName())
                                                                      : std::string(Fw::TypeKindName(AValue.Kind()));
            throw Fw::Exception(
                Fw::Format("invalid constant value type \"%s\" [%d]", typeName, static_cast<int>(AValue.Kind())));
        }
    }
}

}  // namespace

// Gives callers one uniform message for a failed conversion by wrapping the inner one, for example
// "failed to serialize constant value: invalid constant value type". Only framework exceptions are
// rewrapped; other exceptions pass through unchanged.
std::string GLSLConstantText(const Fw::TValue& AValue) {
    try {
        return ConstantTextOrRaise(AValue);
    } catch (const Fw::Exception& e) {
        throw Fw::Exception(Fw::Format("failed to serialize constant value: %s", e.Message()));
    }
}

std::string GLSLTypeText(const TTavolinShaderNodeVariable& AVariable) {
    // For stCustom the name comes from the variable itself, which is how struct types written
    // elsewhere in the shader are referred to. The switch has no default branch, so a compiler can
    // warn when an enumerator is added without a spelling, and a value outside the enumeration
    // reaches the throw below.
    switch (AVariable._Type) {
        case VT::stCustom: return AVariable.TypeName;
        case VT::stInt: return "int";
        case VT::stFloat: return "float";
        case VT::stBool: return "bool";
        case VT::stBVec2: return "bvec2";
        case VT::stBVec3: return "bvec3";
        case VT::stBVec4: return "bvec4";
        case VT::stIVec2: return "ivec2";
        case VT::stIVec3: return "ivec3";
        case VT::stIVec4: return "ivec4";
        case VT::stUVec2: return "uvec2";
        case VT::stUVec3: return "uvec3";
        case VT::stUVec4: return "uvec4";
        case VT::stVec2: return "vec2";
        case VT::stVec3: return "vec3";
        case VT::stVec4: return "vec4";
        case VT::stMat33: return "mat3";
        case VT::stMat44: return "mat4";
        case VT::stSampler2D: return "sampler2D";
        case VT::stSamplerCube: return "samplerCube";
        case VT::stSampler3D: return "sampler3D";
        case VT::stStruct: return "struct";
    }
    throw Fw::Exception("failed to serialize variable type - invalid variable type");
}

namespace {

// Shared by the nodes that write a variable, with no trailing semicolon, since the callers add
// their own punctuation. The type is optional so that the same code can also write an assignment
// to an existing struct member. A custom variable _Texture with type name Texture and an array
// count of 16 becomes "Texture _Texture[16]".
std::string DeclarationText(const TTavolinShaderNodeVariable& ADef, bool AWithType, bool AWithValue,
                            const Fw::TValue& ASupplied) {
    std::string text;
    if (AWithType) {
        text += GLSLTypeText(ADef);
        text += ' ';
    }
    text += ADef.Name;
    if (ADef.IsArray)
        text += "[" + std::to_string(ADef.ArrayCount) + "]";
    else if (ADef._Type == VT::stStruct)
        text += "{}";
    if (AWithValue) {
        // The supplied value, normally the one chosen by a define, wins over the default in the
        // definition. When both are empty no "=" is written and the variable stays uninitialised
        // in the shader.
        if (!ASupplied.IsEmpty())
            text += " = " + GLSLConstantText(ASupplied);
        else if (!ADef.Value.IsEmpty())
            text += " = " + GLSLConstantText(ADef.Value);
    }
    return text;
}

}  // namespace

// ---------------------------------------------------------------------------
// Builders

void TTavolinGLSLNodeBuilder::SetupDefines() {
    AddDefine("MSWINDOWS");
    FVendor = TTavolinContext::GetVendorName();
    FRenderer = TTavolinContext::GetRendererName();
    FVersion = TTavolinContext::GetVersion();
    // The extension names arrive as one text separated by blanks. They are kept in FExtensions as
    // reported, and only the defines made from them are put in upper case.
    FExtensions = SplitStrict(TTavolinContext::GetExtensionString());
    AddDefine(AsciiUpper(FVendor));
    AddDefine(AsciiUpper(FRenderer));
    // Keeps the part of the version before the first blank, so "4.6.0 Build 1" yields the define
    // "4.6.0". Without a blank, find returns npos and substr takes the whole text.
    AddDefine(AsciiUpper(FVersion.substr(0, FVersion.find(' '))));
    for (const std::string& extension : FExtensions) AddDefine(AsciiUpper(extension));
    // Each stage adds its own defines through this call. Both stages set VARYING_STRUCTS and
    // INOUTVARS, which makes TTavolinGLSLInOutNode write one struct with an in or out qualifier
    // instead of separate varying lines.
    AddStageDefines();
}

void TTavolinGLSLVertexShader::AddStageDefines() {
    AddDefine("VERTEXSHADER");
    AddDefine("VARYING_STRUCTS");
    AddDefine("INOUTVARS");
}

void TTavolinGLSLFragmentShader::AddStageDefines() {
    AddDefine("FRAGMENTSHADER");
    AddDefine("VARYING_STRUCTS");
    AddDefine("INOUTVARS");
    AddDefine("USE_EMISSIVE");
}

// Globals are filled before the main body because later nodes refer back to them. The TLocals
// struct is the clearest case: it is created among the types, and the pointer is kept so that the
// node in main can walk its members.
void TTavolinGLSLVertexShader::BuildSourceCode() {
    TTavolinCompositeNode* root = FSourceCode.get();
    root->Add(new TTavolinGLSLPragma(this));
    FGlobals = root->AddNew(new TTavolinGlobalsNode(this));
    FGlobals->Types()->Add(new TTavolinGLSLLightType(this));
    // The texture type has to precede the material type, whose _Texture array is made of Texture
    // elements, because GLSL accepts a struct name only after its definition. The light, material
    // and pass data types must likewise stand before the uniform block that uses them.
    FGlobals->Types()->Add(new TTavolinGLSLTextureType(this));
    FGlobals->Types()->Add(new TTavolinGLSLMaterialType(this));
    FGlobals->Types()->Add(new TTavolinGLSLPassDataType(this));
    auto* locals = FGlobals->Types()->AddNew(new TTavolinGLSLVertexShaderLocalsStructNode(this));
    FGlobals->Attributes()->Add(new TTavolinGLSLAttributesNode(this));
    FGlobals->Uniforms()->Add(new TTavolinGLSLUBOShaderData(this));
    FGlobals->Varying()->Add(new TTavolinGLSLInOutNode(this, TTavolinGLSLInOutMode::VaryingOut));
    FGlobals->Functions()->Add(new TTavolinGLSLTransformFuncsNode(this));
    FGlobals->Functions()->Add(new TTavolinGLSLGetTextureFuncsNode(this));
    FGlobals->Functions()->Add(new TTavolinVertexShaderFuncNode(this));

    FEntryPoint = root->AddNew(new TTavolinGLSLMainNode(this));
    auto* localsInit = FEntryPoint->AddNew(new TTavolinGLSLVertexShaderLocalsNode(this));
    // The locals node reads the members of this struct when its text is written, so the struct
    // must stay in the tree until then.
    localsInit->SetStruct(locals);
    FEntryPoint->Add(new TTavolinGLSLMatricesOutNode(this));
    FEntryPoint->Add(new TTavolinGLSLGetVertexPositionNode(this));
    FEntryPoint->Add(new TTavolinGLSLDisplacementMappingGetNode(this));
    FEntryPoint->Add(new TTavolinGLSLDisplacementMappingApplyNode(this));
    FEntryPoint->Add(new TTavolinGLSLClippingPlaneGetNode(this));
    FEntryPoint->Add(new TTavolinGLSLVertexShaderOutputNode(this));
    FEntryPoint->Add(new TTavolinGLSLAdjustPointSizeNode(this));
    // The surface node is filled here and handed over through SetSurfaceShader instead of being
    // added to the entry point, which keeps the replaceable part of the stage apart from the fixed
    // steps of main.
    auto* surface = new TTavolinSurfaceShaderNode(this);
    surface->Add(new TTavolinGLSLVertexShaderExec(this));
    surface->Add(new TTavolinGLSLVertexPositionOutputNode(this));
    SetSurfaceShader(surface);
}

// Follows the same pattern as the vertex stage but reads the varyings, declares the colour outputs
// and adds the light loop. The globals must be complete before the loop node is created, because
// its constructor searches them.
void TTavolinGLSLFragmentShader::BuildSourceCode() {
    TTavolinCompositeNode* root = FSourceCode.get();
    root->Add(new TTavolinGLSLPragma(this));
    FGlobals = root->AddNew(new TTavolinGlobalsNode(this));
    FGlobals->Types()->Add(new TTavolinGLSLLightType(this));
    FGlobals->Types()->Add(new TTavolinGLSLTextureType(this));
    FGlobals->Types()->Add(new TTavolinGLSLMaterialType(this));
    FGlobals->Types()->Add(new TTavolinGLSLPassDataType(this));
    auto* locals = FGlobals->Types()->AddNew(new TTavolinGLSLFragmentShaderLocalsStructNode(this));
    FGlobals->Uniforms()->Add(new TTavolinGLSLUBOShaderData(this));
    FGlobals->Varying()->Add(new TTavolinGLSLInOutNode(this, TTavolinGLSLInOutMode::VaryingIn));
    // GLSL needs a function to be declared before it is called, so an entry whose text calls a
    // helper has to be added after that helper. Check this before moving or inserting entries.
    TTavolinCompositeNode* functions = FGlobals->Functions();
    functions->Add(new TTavolinGLSLPackingFuncsNode(this));
    functions->Add(new TTavolinGLSLGetDirLightDirectionFuncNode(this));
    functions->Add(new TTavolinGLSLGetPointLightDirectionFuncNode(this));
    functions->Add(new TTavolinGLSLGetSpotLightDirectionFuncNode(this));
    functions->Add(new TTavolinGLSLGetLightDirectionFuncNode(this));
    functions->Add(new TTavolinGLSLGetSpotFalloffFuncNode(this));
    functions->Add(new TTavolinGLSLGetLightAttenuationFuncNode(this));
    functions->Add(new TTavolinGLSLGetShadingFuncsNode(this));
    functions->Add(new TTavolinGLSLGetTextureFuncsNode(this));
    functions->Add(new TTavolinGLSLGetTextureAtlasFuncNode(this));
    functions->Add(new TTavolinGLSLBasicShadowFuncsNode(this));
    functions->Add(new TTavolinGLSLBumpFuncsNode(this));
    functions->Add(new TTavolinGLSLPOMFuncsNode(this));
    functions->Add(new TTavolinGLSLPBRFuncsNode(this));
    functions->Add(new TTavolinGLSLToneMappingFuncsNode(this));
    functions->Add(new TTavolinGLSLFogFuncNode(this));
    functions->Add(new TTavolinSurfaceShaderFuncNode(this));

    // One row per fragment output. The position of a row in the table becomes its layout location,
    // so inserting a row in the middle shifts the outputs after it, and the framebuffer
    // attachments have to be changed to match.
    struct TOutput {
        const char* Name;
        VT Type;
        bool Deferred;
    };
    static constexpr TOutput Outputs[] = {
        {"o_Albedo", VT::stVec4, false},     {"o_Alpha", VT::stFloat, false},   {"o_Position", VT::stVec4, false},
        {"o_Normals", VT::stVec3, false},    {"o_Emissive", VT::stVec3, false}, {"o_Components", VT::stVec4, true},
        {"o_Ambient", VT::stVec3, true},     {"o_Specular", VT::stVec3, true}};
    // The bound has to equal the number of rows in Outputs. Index 0 gives o_Albedo and index 7
    // gives o_Specular.
    for (std::int32_t i = 0; i < 8; ++i) {
        auto* location = new TTavolinGLSLLayoutLocation(this);
        location->SetKind(TTavolinGLSLLayoutKind::LayoutOutput);
        location->SetIndex(i);
        location->SetVariable(TTavolinGLSLVariable::Build(this, Outputs[i].Name, Outputs[i].Type));
        location->SetId(Outputs[i].Name);
        location->AddNotDefine("DEPRECATED");
        // The last three outputs, at locations 5 to 7, are tied to the DEFERRED define. Their
        // indices are fixed even when they are not written, so the locations of the first five do
        // not depend on the mode.
        if (Outputs[i].Deferred) location->AddDefine("DEFERRED");
        FGlobals->Add(location);
    }

    FEntryPoint = root->AddNew(new TTavolinGLSLMainNode(this));
    FEntryPoint->Add(new TTavolinGLSLClippingPlaneNode(this));
    FEntryPoint->Add(new TTavolinGLSLMatricesOutNode(this));
    auto* localsInit = FEntryPoint->AddNew(new TTavolinGLSLLightingLocalsNode(this));
    localsInit->SetStruct(locals);
    FEntryPoint->Add(new TTavolinGLSLSpecularColorNode(this));
    FEntryPoint->Add(new TTavolinGLSLEmissiveColorNode(this));
    FEntryPoint->Add(new TTavolinGLSLGetTransfVertPosNode(this));
    FEntryPoint->Add(new TTavolinGLSLGetNormalNode(this));
    FEntryPoint->Add(new TTavolinGLSLGetFragViewDirNode(this));
    FEntryPoint->Add(new TTavolinGLSLTextureCoordsNode(this));
    FEntryPoint->Add(new TTavolinGLSLPOMApplyNode(this));
    FEntryPoint->Add(new TTavolinGLSLGetBumpNormalNode(this));
    FEntryPoint->Add(new TTavolinGLSLPBRPrepareNode(this));
    // Must be created after FGlobals has received the ShaderData block, since the loop's
    // constructor looks up _LightsCount there to build its condition.
    auto* loop = FEntryPoint->AddNew(new TTavolinGLSLLightsLoopNode(this));
    loop->Add(new TTavolinGLSLGetLightShadingNode(this));
    loop->Add(new TTavolinGLSLLightingSumNode(this));
    loop->Add(new TTavolinGLSLAddShadowNode(this));
    auto* surface = new TTavolinSurfaceShaderNode(this);
    surface->Add(new TTavolinGLSLGetBaseColorNode(this));
    surface->Add(new TTavolinGLSLAlphaCutoffNode(this));
    surface->Add(new TTavolinGLSLSpecularMapNode(this));
    surface->Add(new TTavolinGLSLAddEnvironmentNode(this));
    surface->Add(new TTavolinGLSLAddReflectionNode(this));
    surface->Add(new TTavolinGLSLAddRefractionNode(this));
    surface->Add(new TTavolinGLSLSurfaceShaderExec(this));
    surface->Add(new TTavolinGLSLMergedColorOutputNode(this));
    surface->Add(new TTavolinGLSLTonemappingNode(this));
    surface->Add(new TTavolinGLSLBrightnessColorNode(this));
    surface->Add(new TTavolinGLSLFragColorOutputNode(this));
    surface->Add(new TTavolinGLSLColorClipNode(this));
    surface->Add(new TTavolinGLSLFogApplyNode(this));
    surface->Add(new TTavolinGLSLWeightedBlendedOITNode(this));
    SetSurfaceShader(surface);
}

// ---------------------------------------------------------------------------
// Declaration nodes

std::string TTavolinGLSLPragma::ToString() const { return "#version 430\r\n\r\n\r\n"; }

TTavolinGLSLVariable::TTavolinGLSLVariable(TTavolinNodeBuilder* ABuilder) : TTavolinVariableNode(ABuilder) {
    FDefinition._Type = VT::stInt;
}

TTavolinGLSLVariable* TTavolinGLSLVariable::Build(TTavolinNodeBuilder* ABuilder, const std::string& AName,
                                                  TTavolinShaderNodeVariableType AType) {
    auto* node = new TTavolinGLSLVariable(ABuilder);
    // The id and the declared name are set to the same text, so a lookup by id finds the variable
    // under the name it has in the shader.
    node->SetId(AName);
    node->FDefinition.Name = AName;
    node->FDefinition._Type = AType;
    return node;
}

// Writes type, name and value but no semicolon, which lets the same node serve in a layout line
// and in the head of a for loop, where it gives for example "int i = 0".
std::string TTavolinGLSLVariable::ToString() const {
    return DeclarationText(FDefinition, true, true, GetConditionalValue());
}

TTavolinGLSLConstantValue* TTavolinGLSLConstantValue::Build(TTavolinNodeBuilder* ABuilder, const std::string& AName,
                                                            const Fw::TValue& AValue) {
    auto* node = new TTavolinGLSLConstantValue(ABuilder);
    node->SetId(AName);
    node->SetValue(AValue);
    return node;
}

std::string TTavolinGLSLConstantValue::ToString() const { return GLSLConstantText(FValue); }

TTavolinGLSLLayoutLocation::TTavolinGLSLLayoutLocation(TTavolinNodeBuilder* ABuilder)
    : TTavolinNodeEntity(ABuilder) {}

TTavolinGLSLLayoutLocation::~TTavolinGLSLLayoutLocation() = default;

// Needs a variable to have been set, otherwise it throws. With the layout flag on, index 0 and the
// variable o_Albedo of type vec4 give "layout (location = 0) out vec4 o_Albedo;". With the flag
// off, the location part is dropped and the index has no effect.
std::string TTavolinGLSLLayoutLocation::ToString() const {
    if (!FVariable) throw Fw::Exception("layout location, missing variable declaration");
    const std::string variable = FVariable->ToString();
    std::string text;
    switch (FKind) {
        case TTavolinGLSLLayoutKind::LayoutOutput:
            text = FIsLayout ? Fw::Format("layout (location = %d) out %s;", FIndex, variable)
                             : Fw::Format("out %s;", variable);
            break;
        case TTavolinGLSLLayoutKind::LayoutInput:
            text = FIsLayout ? Fw::Format("layout (location = %d) in %s;", FIndex, variable)
                             : Fw::Format("in %s;", variable);
            break;
        default: throw Fw::Exception("invalid kind of layout location");
    }
    return text + "\r\n\r\n";
}

TTavolinVariableNode* TTavolinGLSLDeclarationNode::NewVariable() { return new TTavolinGLSLVariable(FBuilder); }

// Picks the children whose conditions hold under the current defines, keeping the order in which
// they were added. A member needs both its required defines and its forbidden ones to be
// satisfied. The result holds plain pointers into FNodes, so it must not outlive the node or a
// change to its children. A child that is not a variable raises EInvalidCast.
std::vector<const TTavolinVariableNode*> TTavolinGLSLDeclarationNode::WrittenMembers() const {
    std::vector<const TTavolinVariableNode*> members;
    for (const auto& child : FNodes) {
        const auto* variable = dynamic_cast<const TTavolinVariableNode*>(child.get());
        if (variable == nullptr) throw Fw::EInvalidCast();
        if (variable->Defined() && variable->NotDefined()) members.push_back(variable);
    }
    return members;
}

std::string TTavolinGLSLDeclarationNode::Declaration(const TTavolinVariableNode& AMember, bool AWithType,
                                                     bool AWithValue) const {
    return DeclarationText(AMember.Definition(), AWithType, AWithValue,
                           AWithValue ? AMember.GetConditionalValue() : Fw::TValue());
}

TTavolinGLSLStructType::TTavolinGLSLStructType(TTavolinNodeBuilder* ABuilder, std::string AId)
    : TTavolinGLSLDeclarationNode(ABuilder) {
    FId = std::move(AId);
}

std::string TTavolinGLSLStructType::ToString() const {
    // Members are written without values, because GLSL does not allow initialisers inside a
    // struct. Values kept on the members are still used later, when TTavolinGLSLLocalsNode turns
    // them into assignments.
    std::string text = "struct " + FId + "{" + std::string(CRLF);
    for (const TTavolinVariableNode* member : WrittenMembers())
        text += "  " + Declaration(*member, true, false) + ";" + std::string(CRLF);
    text += "};\r\n\r\n";
    return text;
}

// The member order fixes the memory layout once lights sit in the std140 block. There _LightType
// takes 4 bytes and the following vec4 starts at offset 16. The six vec4 members end at 112, and
// the eight scalars after them bring one light to 144 bytes.
TTavolinGLSLLightType::TTavolinGLSLLightType(TTavolinNodeBuilder* ABuilder) : TTavolinGLSLStructType(ABuilder, "Light") {
    AddDeclaration("_LightType", VT::stInt);
    AddDeclaration("_Position", VT::stVec4);
    AddDeclaration("_Direction", VT::stVec4);
    AddDeclaration("_Ambient", VT::stVec4);
    AddDeclaration("_Diffuse", VT::stVec4);
    AddDeclaration("_Specular", VT::stVec4);
    AddDeclaration("_Scattering", VT::stVec4);
    AddDeclaration("_SpotCutOff", VT::stFloat);
    AddDeclaration("_SpotCosCutoff", VT::stFloat);
    AddDeclaration("_SpotExponent", VT::stFloat);
    AddDeclaration("_ConstantAttenuation", VT::stFloat);
    AddDeclaration("_LinearAttenuation", VT::stFloat);
    AddDeclaration("_QuadraticAttenuation", VT::stFloat);
    AddDeclaration("_Intensity", VT::stFloat);
    AddDeclaration("_Enabled", VT::stInt);
}

TTavolinGLSLTextureType::TTavolinGLSLTextureType(TTavolinNodeBuilder* ABuilder)
    : TTavolinGLSLStructType(ABuilder, "Texture") {
    AddDeclaration("_Feature", VT::stVec4);
    AddDeclaration("_Tiling", VT::stVec2);
}

// In std140, _ToneMapExp ends at byte 92 and _Displacement moves up to the next multiple of 16,
// which is 96. The texture array starts at 144, and each Texture fills 24 bytes rounded up to 32,
// so sixteen of them take 512 and one material takes 656 bytes.
TTavolinGLSLMaterialType::TTavolinGLSLMaterialType(TTavolinNodeBuilder* ABuilder)
    : TTavolinGLSLStructType(ABuilder, "Material") {
    AddDeclaration("_Emissive", VT::stVec4);
    AddDeclaration("_Ambient", VT::stVec4);
    AddDeclaration("_Diffuse", VT::stVec4);
    AddDeclaration("_Specular", VT::stVec4);
    AddDeclaration("_Clipping", VT::stVec4);
    AddDeclaration("_AlphaCutoff", VT::stVec2);
    AddDeclaration("_ToneMapExp", VT::stFloat);
    AddDeclaration("_Displacement", VT::stVec4);
    AddDeclaration("_Features", VT::stVec4);
    AddDeclaration("_Shininess", VT::stFloat);
    AddDeclaration("_Textures", VT::stInt);
    AddDeclaration("_PoolTexturesOffset", VT::stInt);
    AddDeclaration("_PoolTextures", VT::stInt);
    AddDeclaration("_Texture", VT::stCustom, "Texture", true, 16, Fw::TValue());
}

// The eight shadow matrices take 512 bytes in std140, the two further matrices reach 640, and the
// eight scalars end at 672. Changing the array count moves everything behind it.
TTavolinGLSLPassDataType::TTavolinGLSLPassDataType(TTavolinNodeBuilder* ABuilder)
    : TTavolinGLSLStructType(ABuilder, "PassData") {
    AddDeclaration("_ShadowMapMatrix", VT::stMat44, std::string(), true, 8, Fw::TValue());
    AddDeclaration("_ReflectTextureMatrix", VT::stMat44);
    AddDeclaration("_RefractTextureMatrix", VT::stMat44);
    AddDeclaration("_ReflectionPower", VT::stFloat);
    AddDeclaration("_RefractionPower", VT::stFloat);
    AddDeclaration("_TranslucentDistance", VT::stFloat);
    AddDeclaration("_NormalIntensity", VT::stFloat);
    AddDeclaration("_ParallaxLevels", VT::stInt);
    AddDeclaration("_PBRMetallic", VT::stFloat);
    AddDeclaration("_PBRRoughness", VT::stFloat);
    AddDeclaration("_PBRAO", VT::stFloat);
}

// The name TLocals is also written literally by TTavolinGLSLMainNode when it declares LOCALS, so
// the two have to be changed together.
TTavolinGLSLLocalsStructNode::TTavolinGLSLLocalsStructNode(TTavolinNodeBuilder* ABuilder)
    : TTavolinGLSLStructType(ABuilder, "TLocals") {}

TTavolinGLSLVertexShaderLocalsStructNode::TTavolinGLSLVertexShaderLocalsStructNode(TTavolinNodeBuilder* ABuilder)
    : TTavolinGLSLLocalsStructNode(ABuilder) {
    // Describes one member and at most one extra define it depends on; a null pointer means that
    // VERTEXSHADER is the only condition.
    struct TMember {
        const char* Name;
        VT Type;
        const char* Requires;
    };
    static constexpr TMember Members[] = {
        {"Position", VT::stVec4, nullptr},          {"TransfVertexPos", VT::stVec4, nullptr},
        {"WorldViewProjVertPos", VT::stVec4, nullptr}, {"TexCoord0", VT::stVec2, nullptr},
        {"TexCoord1", VT::stVec2, "USE_TEXCOORD1"},  {"TexCoord2", VT::stVec2, "USE_TEXCOORD2"},
        {"TexCoord3", VT::stVec2, "USE_TEXCOORD3"},  {"Color0", VT::stVec4, nullptr},
        {"Normal", VT::stVec3, nullptr},             {"Tangent", VT::stVec3, nullptr},
        {"Binormal", VT::stVec3, nullptr},           {"Displace", VT::stVec4, "DISPLACEMENT"},
        {"ClippingPlane", VT::stVec4, "CLIPPINGPLANE"}};
    for (const TMember& m : Members) {
        TTavolinVariableNode* node = AddDeclaration(m.Name, m.Type);
        node->AddDefine("VERTEXSHADER");
        if (m.Requires != nullptr) node->AddDefine(m.Requires);
    }
}

TTavolinGLSLFragmentShaderLocalsStructNode::TTavolinGLSLFragmentShaderLocalsStructNode(
    TTavolinNodeBuilder* ABuilder)
    : TTavolinGLSLLocalsStructNode(ABuilder) {
    const Fw::TValue zero3 = Fw::TValue::From(Fw::TPoint3D::Create(0, 0, 0));
    const Fw::TValue one3 = Fw::TValue::From(Fw::TPoint3D::Create(1, 1, 1));
    // Adds a member with its required defines and an optional default, and returns the node so
    // that a value depending on a define can be chained onto it.
    auto add = [this](const char* AName, VT AType, std::initializer_list<const char*> ARequires,
                      const Fw::TValue& AValue = {}) {
        TTavolinVariableNode* node = AddDeclaration(AName, AType, std::string(), false, 0, AValue);
        for (const char* define : ARequires) node->AddDefine(define);
        return node;
    };
    add("LightDir", VT::stVec4, {"LIGHTING"});
    add("LightVec", VT::stVec3, {"LIGHTING"});
    add("LightType", VT::stInt, {"LIGHTING"});
    add("LightDist", VT::stFloat, {"LIGHTING"});
    add("Attenuation", VT::stFloat, {"LIGHTING"}, Fw::TValue::FromFloat(1.0));
    add("SceneAttenuation", VT::stFloat, {"LIGHTING"}, Fw::TValue::FromFloat(0.0));
    // These three start at zero in the normal case and at one when DEFERRED is set. The
    // conditional value takes precedence over the default when TTavolinGLSLLocalsNode writes the
    // assignment.
    for (const char* name : {"Ambient", "Diffuse", "Specular"})
        add(name, VT::stVec3, {"LIGHTING"}, zero3)->SetConditionalValue("DEFERRED", one3);
    add("Emissive", VT::stVec3, {}, zero3)->SetConditionalValue("DEFERRED", zero3);
    add("TexCoord0", VT::stVec2, {"USE_TEXTURE"});
    add("TexCoord1", VT::stVec2, {"USE_TEXCOORD1", "USE_TEXTURE"});
    add("TexCoord2", VT::stVec2, {"USE_TEXCOORD2", "USE_TEXTURE"});
    add("TexCoord3", VT::stVec2, {"USE_TEXCOORD3", "USE_TEXTURE"});
    add("TransfVertPos", VT::stVec3, {});
    add("FragDepth", VT::stFloat, {});
    add("Normal", VT::stVec3, {});
    add("FragViewDir", VT::stVec3, {});
    add("SpecularColor", VT::stVec3, {"LIGHTING"}, zero3);
    add("BaseColor", VT::stVec4, {}, Fw::TValue::From(Fw::TAlphaColorF::Create(1, 1, 1, 1)));
    add("SumColor", VT::stVec3, {}, one3);
    add("Alpha", VT::stFloat, {}, Fw::TValue::FromFloat(1.0));
    add("Shading", VT::stVec2, {"LIGHTING"});
    add("ShadowSum", VT::stFloat, {"LIGHTING", "SHADOW"}, Fw::TValue::FromFloat(0.0));
    add("BumpSum", VT::stVec2, {}, Fw::TValue::From(Fw::TPointF{1, 1}));
}

// The same member list serves both directions, and only the mode differs. The two stages link only
// if their structs agree, so a define that controls a member here, such as USE_TEXCOORD1 or
// DISPLACEMENT, has to be set for both stages or for neither.
TTavolinGLSLInOutNode::TTavolinGLSLInOutNode(TTavolinNodeBuilder* ABuilder, TTavolinGLSLInOutMode AMode)
    : TTavolinGLSLStructType(ABuilder, "TVaryingStruct"), FMode(AMode) {
    auto add = [this](const char* AName, VT AType, std::initializer_list<const char*> ARequires,
                      std::initializer_list<const char*> AForbids = {}) {
        TTavolinVariableNode* node = AddDeclaration(AName, AType);
        for (const char* define : ARequires) node->AddDefine(define);
        for (const char* define : AForbids) node->AddNotDefine(define);
    };
    add("v_VertPos", VT::stVec4, {});
    add("v_TransfVertPos", VT::stVec3, {});
    add("v_WorldViewProjVertPos", VT::stVec4, {});
    add("v_TexCoord0", VT::stVec2, {});
    add("v_TexCoord1", VT::stVec2, {"USE_TEXCOORD1"});
    add("v_TexCoord2", VT::stVec2, {"USE_TEXCOORD2"});
    add("v_TexCoord3", VT::stVec2, {"USE_TEXCOORD3", "VARYING_STRUCTS"});
    add("v_Color0", VT::stVec4, {});
    add("v_TBN", VT::stMat33, {});
    add("v_TBN_UT", VT::stMat33, {});
    add("v_ModelMatrix", VT::stMat44, {});
    add("v_ReflProjTextureCoords", VT::stVec4, {"REFLECTION"});
    add("v_ClipDistance", VT::stFloat, {"CLIPPINGPLANE"});
    add("v_Displace", VT::stVec4, {"DISPLACEMENT", "DISPLACE_VAR", "VARYING_STRUCTS"});
    // Unlike its neighbours, this member is excluded by a define: it is left out while
    // VARYING_STRUCTS is set, which both stages do.
    add("v_ViewDir", VT::stVec3, {}, {"VARYING_STRUCTS"});
    add("v_ParticleSettings", VT::stVec4, {"USE_POINTSPRITE", "VARYING_STRUCTS"});
    add("v_ParticleTimeInfo", VT::stVec4, {"USE_POINTSPRITE", "VARYING_STRUCTS"});
}

std::string TTavolinGLSLInOutNode::ToString() const {
    std::string prefix;
    // The mode matters only in this branch. The older "varying" keyword is the same for both
    // directions, so without INOUTVARS an invalid mode is not noticed.
    if (Has("INOUTVARS")) {
        if (FMode == TTavolinGLSLInOutMode::VaryingIn)
            prefix = "in ";
        else if (FMode == TTavolinGLSLInOutMode::VaryingOut)
            prefix = "out ";
        else
            throw Fw::Exception("invalid output/input indicator");
    } else {
        prefix = "varying ";
    }
    std::string text;
    if (Has("VARYING_STRUCTS")) {
        text += "struct TVaryingStruct{\r\n";
        for (const TTavolinVariableNode* member : WrittenMembers())
            text += "  " + Declaration(*member, true, true) + ";\r\n";
        text += "};\r\n";
        // Shader code reaches the members through the variable vars in this form, for example
        // vars.v_TexCoord0. In the other form each member is a global of its own and is used
        // without that prefix.
        text += prefix + "TVaryingStruct vars;\r\n";
    } else {
        for (const TTavolinVariableNode* member : WrittenMembers())
            text += prefix + Declaration(*member, true, true) + ";\r\n";
    }
    return text;
}

TTavolinGLSLUBO::TTavolinGLSLUBO(TTavolinNodeBuilder* ABuilder) : TTavolinGLSLDeclarationNode(ABuilder) {
    // The binding number is drawn from the builder's counter during construction, so the order in
    // which blocks are created decides their bindings, and the host has to bind its buffers to the
    // same numbers.
    FBinding = ABuilder->IncNumberOfUBOs();
}

TTavolinGLSLUBO::TTavolinGLSLUBO(TTavolinNodeBuilder* ABuilder, std::uintptr_t AReferenceID)
    : TTavolinGLSLDeclarationNode(ABuilder) {
    FReferenceID = AReferenceID;
    FBinding = ABuilder->IncNumberOfUBOs();
}

std::string TTavolinGLSLUBO::ToString() const {
    std::string text = Fw::Format("layout (binding=%d, std140) uniform ", FBinding) + FId + "{\r\n";
    // A value held by a member would be written here, but GLSL does not accept initialisers in a
    // uniform block. Members of a block therefore have to be declared without one.
    for (const TTavolinVariableNode* member : WrittenMembers())
        text += "  " + Declaration(*member, true, true) + ";\r\n";
    text += "};\r\n\r\n";
    return text;
}

// Under std140 the order and types below determine every offset, so a host record copied into this
// block must follow them exactly. The three matrices fill 192 bytes, _TimeInfo starts at 192,
// _EyePos at 208 and _ViewDir at 224. A vec3 uses 12 bytes, so _ShadingModel fits directly behind
// it at 236 and _Material starts at 240.
TTavolinGLSLUBOShaderData::TTavolinGLSLUBOShaderData(TTavolinNodeBuilder* ABuilder) : TTavolinGLSLUBO(ABuilder) {
    FId = "ShaderData";
    AddDeclaration("_ModelViewProjectionMatrix", VT::stMat44);
    AddDeclaration("_ViewMatrix", VT::stMat44);
    AddDeclaration("_ProjectionMatrix", VT::stMat44);
    AddDeclaration("_TimeInfo", VT::stVec4);
    AddDeclaration("_EyePos", VT::stVec4);
    AddDeclaration("_ViewDir", VT::stVec3);
    AddDeclaration("_ShadingModel", VT::stInt);
    AddDeclaration("_Material", VT::stCustom, "Material", true, 1, Fw::TValue());
    AddDeclaration("_Lights", VT::stCustom, "Light", true, 32, Fw::TValue());
    AddDeclaration("_LightsCount", VT::stInt);
    AddDeclaration("_Options", VT::stInt);
    AddDeclaration("_ShadingIntensity", VT::stFloat);
    AddDeclaration("_Brightness", VT::stFloat);
    AddDeclaration("_FogMode", VT::stInt);
    AddDeclaration("_FogDensity", VT::stFloat);
    AddDeclaration("_FogStart", VT::stFloat);
    AddDeclaration("_FogEnd", VT::stFloat);
    AddDeclaration("_FogColor", VT::stVec4);
    AddDeclaration("_FrustumMin", VT::stVec4);
    AddDeclaration("_FrustumMax", VT::stVec4);
    AddDeclaration("_SceneMin", VT::stVec4);
    AddDeclaration("_SceneMax", VT::stVec4);
    AddDeclaration("_BoundaryMin", VT::stVec4);
    AddDeclaration("_BoundaryMax", VT::stVec4);
    AddDeclaration("_ViewSize", VT::stVec4);
    AddDeclaration("_ClippingPlane", VT::stVec4);
    AddDeclaration("_PassData", VT::stCustom, "PassData", true, 1, Fw::TValue());
}

std::string TTavolinGLSLLocalsNode::ToString() const {
    std::string text;
    // With a struct attached, the variable LOCALS already exists in main, so only assignments are
    // written. Without one, the node's own children are written as full declarations instead.
    if (FStruct != nullptr) {
        for (const auto& child : FStruct->Nodes()) {
            const auto* member = dynamic_cast<const TTavolinVariableNode*>(child.get());
            if (member == nullptr) throw Fw::EInvalidCast();
            if (!member->Defined() || !member->NotDefined()) continue;
            const Fw::TValue conditional = member->GetConditionalValue();
            // Members with neither a conditional value nor a default are skipped, since without a
            // value the line would be no assignment. They stay undefined until shader code sets
            // them.
            if (conditional.IsEmpty() && member->Definition().Value.IsEmpty()) continue;
            // Leaving out the type turns the declaration into an assignment, so BaseColor becomes
            // "LOCALS.BaseColor = vec4(...)" with its default of four ones.
            text += "  LOCALS." + DeclarationText(member->Definition(), false, true, conditional) + ";\r\n";
        }
    } else {
        for (const TTavolinVariableNode* member : WrittenMembers())
            text += "  " + Declaration(*member, true, true) + ";\r\n";
    }
    return text;
}

TTavolinGLSLAttributesNode::TTavolinGLSLAttributesNode(TTavolinNodeBuilder* ABuilder)
    : TTavolinGLSLDeclarationNode(ABuilder) {
    AddDeclaration("a_Position", VT::stVec3);
    AddDeclaration("a_Normal", VT::stVec3);
    AddDeclaration("a_Color", VT::stVec4);
    AddDeclaration("a_Color1", VT::stVec4);
    AddDeclaration("a_Color2", VT::stVec4);
    AddDeclaration("a_Color3", VT::stVec4);
    AddDeclaration("a_TexCoord0", VT::stVec2);
    AddDeclaration("a_TexCoord1", VT::stVec2);
    AddDeclaration("a_TexCoord2", VT::stVec2);
    AddDeclaration("a_TexCoord3", VT::stVec2);
    AddDeclaration("a_Binormal", VT::stVec3);
    AddDeclaration("a_Tangent", VT::stVec3);
    // A mat4 attribute takes up four consecutive attribute locations, one per column. No locations
    // are written into the text, so the host has to bind or query them by name.
    AddDeclaration("a_ModelMatrix", VT::stMat44);
}

std::string TTavolinGLSLAttributesNode::ToString() const {
    const std::string prefix = Has("INOUTVARS") ? "in " : "attribute ";
    std::string text;
    for (const TTavolinVariableNode* member : WrittenMembers())
        text += prefix + Declaration(*member, true, true) + ";\r\n";
    text += CRLF;
    return text;
}

std::string TTavolinGLSLMainNode::ToString() const {
    // LOCALS is declared ahead of the entry point's children because their statements, including
    // the initial assignments, refer to it.
    return "void main(){\r\n  TLocals LOCALS;\r\n" + TTavolinEntryPointNode::ToString() + "}\r\n";
}

TTavolinGLSLTextureUniformNode::TTavolinGLSLTextureUniformNode(TTavolinNodeBuilder* ABuilder)
    : TTavolinNodeEntity(ABuilder) {
    FId = "Texture0";
}

// The id is written with a leading underscore, so the default id gives "uniform sampler2D
// _Texture0;". Shader code has to use the name with the underscore, while nodes are identified
// without it. A kind that is not listed yields an empty text.
std::string TTavolinGLSLTextureUniformNode::ToString() const {
    switch (FTextureKind) {
        case TTavolinTextureKind::Texture2D: return "uniform sampler2D _" + FId + ";\r\n";
        case TTavolinTextureKind::Texture3D:
            return (FIsUnsigned ? "uniform usampler3D _" : "uniform sampler3D _") + FId + ";\r\n";
        case TTavolinTextureKind::CubeMap: return "uniform samplerCube _" + FId + ";\r\n";
        case TTavolinTextureKind::Array2D: return "uniform sampler2DArray _" + FId + ";\r\n";
        case TTavolinTextureKind::ImageTexture3D:
            return (FIsUnsigned ? "layout(rgba8) uniform uimage3D _" : "layout(rgba8) uniform image3D _") + FId +
                   ";";
    }
    return {};
}

// Each of the three parts of the loop head may be absent, and its place is then left empty. A
// missing condition makes the loop endless in GLSL, so a derived node has to set one.
std::string TTavolinGLSLForLoopNode::ToString() const {
    std::string text = "  for(";
    if (FLoopVariable) text += FLoopVariable->ToString();
    text += "; ";
    if (FCondition) text += FCondition->ToString();
    text += "; ";
    if (FLoopOp) text += FLoopOp->ToString();
    text += "){\r\n";
    text += TTavolinCompositeNode::ToString();
    text += "  }\r\n";
    return text;
}

// Prepares a loop that counts i from 0 up to, but not including, _LightsCount. The counter's
// definition is named in the head, and the condition and the increment point to it through
// reference nodes instead of holding the variable itself.
TTavolinGLSLLightsLoopNode::TTavolinGLSLLightsLoopNode(TTavolinNodeBuilder* ABuilder)
    : TTavolinGLSLForLoopNode(ABuilder) {
    using O = TTavolinShaderNodeOperator;
    TTavolinNodeEntity* count = nullptr;
    if (ABuilder->Globals() != nullptr)
        count = ABuilder->Globals()->FindNode(NodeClass<TTavolinVariableNode>(), "_LightsCount", true);
    auto* variable = TTavolinGLSLVariable::Build(ABuilder, "i", VT::stInt);
    variable->Definition().Value = Fw::TValue::FromInteger(0);
    SetLoopVariable(variable);
    // Both operands are held by unique_ptr until the operation node takes them over, so the left
    // one is released properly if building the right one throws.
    std::unique_ptr<TTavolinReferenceNode> left(TTavolinReferenceNode::Build(ABuilder, variable));
    std::unique_ptr<TTavolinReferenceNode> right(TTavolinReferenceNode::Build(ABuilder, count));
    SetCondition(TTavolinOperationNode::Build(ABuilder, O::snopLT, left.release(), right.release()));
    SetLoopOp(TTavolinOperationNode::Build(ABuilder, O::snopPostInc, TTavolinReferenceNode::Build(ABuilder, variable),
                                           nullptr));
}

std::string TTavolinGLSLLightsLoopNode::ToString() const {
    // Checked when the text is written, not when the tree is built. Without LIGHTING, or with
    // DEFERRED, the loop disappears together with the shading nodes inside it.
    if (!Has("LIGHTING") || Has("DEFERRED")) return {};
    return TTavolinGLSLForLoopNode::ToString();
}

// ---------------------------------------------------------------------------
// Host record

TTavolinShaderData TTavolinShaderData::Create() {
    TTavolinShaderData data;
    // Clears padding and unnamed remainders as well as the fields, so the bytes of the record are
    // the same each time. It has to come before the assignments below, and it requires the record
    // to be plain data without constructors of its own to preserve.
    std::memset(&data, 0, sizeof data);
    data.ShadingModel = 2;
    data.ShadingIntensity = 1.0f;
    data.Brightness = 1.0f;
    data.ViewSize.Z = 1.0f;
    data.ViewSize.W = 1000.0f;
    data.ClippingPlane = Fw::TVector3D::Zero();
    const TShaderMaterialBlock defaults = ShaderMaterialDefaults();
    // Only the first material receives the defaults, as raw bytes, so the block returned by
    // ShaderMaterialDefaults must have the same layout as a Material element and be no larger than
    // the array.
    std::memcpy(&data.Material[0], defaults.data(), defaults.size());
    data.FogMode = 3;
    data.FogDensity = 0.001f;
    data.FogStart = 100.0f;
    data.FogEnd = 500.0f;
    data.FogColor = Fw::TAlphaColorF::Create(0.0f, 0.0f, 0.0f, 1.0f);
    return data;
}

}  // namespace Tavolin

// The snippet nodes of the default material's GLSL trees: vertex stage,
// fragment lighting, colour and output, surface effects and the function
// libraries. Texts are written here with "\n" and turned into CR LF lines;
// varyings are written with the "vars." prefix, which the form without
// varying structures drops.

#include <algorithm>
#include <string>
#include <utility>
#include <string_view>

#include "lib/materials/Tavolin.Material.Default.GLSL.h"

namespace Tavolin {

namespace {

// Appends the text with every "\n" written as CR LF.
void Put(std::string& AOut, std::string_view AText) {
    // Works character by character, so the input must hold bare "\n" only: a text that already has
    // CR LF would get a second CR. Snippets that return a literal without coming through here
    // therefore write "\r\n" themselves.
    for (char c : AText) {
        if (c == '\n') AOut += '\r';
        AOut += c;
    }
}

// Drops the "vars." prefix of the varyings.
std::string WithoutVars(std::string AText) {
    // The search resumes at the place of the cut, so a prefix that moves up into it is found too.
    // The match is plain text, not a token: "vars.v_TBN[2]" becomes "v_TBN[2]", and a longer name
    // ending in "vars" would lose that tail along with its dot.
    for (std::size_t at = AText.find("vars."); at != std::string::npos; at = AText.find("vars.", at))
        AText.erase(at, 5);
    return AText;
}

// The order is the priority: with both TONEMAP_EXPOSURE and TONEMAP_FILMIC defined, the first
// wins. A name added here also needs a branch of its own in
// TTavolinGLSLToneMappingFuncsNode::ToString, whose final else writes the text of
// TONEMAP_UNCHARTED2 for whatever is left.
constexpr const char* ToneMapDefines[] = {
    "TONEMAP_EXPOSURE",         "TONEMAP_ACES_NARKOWICZ",      "TONEMAP_ACES_HILL",
    "TONEMAP_ACES_HILL_EXPOSURE_BOOST", "TONEMAP_REINHARD",    "TONEMAP_LUMABASED_REINHARD",
    "TONEMAP_WP_LUMABASED_REINHARD", "TONEMAP_ROMBINDAHOUSE", "TONEMAP_FILMIC",
    "TONEMAP_UNCHARTED2"};

// The first tone-mapping define present, or nullptr.
const char* ToneMapDefine(const TTavolinNodeBuilder& ABuilder) {
    // Returns a pointer to one of the table's literals, which live as long as the program, so
    // callers may keep it or view it without a copy.
    for (const char* define : ToneMapDefines)
        if (ABuilder.Defined(define)) return define;
    return nullptr;
}

// Whether the stage declares the sampler "_" + AName. The material declares
// one per texture pool entry of the stage, so a snippet reads a map only
// while the map's entry exists; without it the snippet leaves the map out.
bool Declares(const TTavolinNodeBuilder& ABuilder, std::string_view AName) {
    // A missing link on the way from the globals to the texture list counts as not declared, so a
    // snippet falls back to its form without the map instead of failing. The ids carry no
    // underscore: "Texture0" is asked for, _Texture0 is what the GLSL text reads.
    const TTavolinGlobalsNode* globals = ABuilder.Globals();
    if (globals == nullptr || globals->Uniforms() == nullptr || globals->Uniforms()->Textures() == nullptr)
        return false;
    for (const auto& node : globals->Uniforms()->Textures()->Nodes())
        if (node != nullptr && node->Id() == AName) return true;
    return false;
}

// Asks just whether the list holds an entry, whatever its name; the texture functions use it to
// decide on the sampling wrappers.
bool DeclaresAnySampler(const TTavolinNodeBuilder& ABuilder) {
    const TTavolinGlobalsNode* globals = ABuilder.Globals();
    return globals != nullptr && globals->Uniforms() != nullptr && globals->Uniforms()->Textures() != nullptr &&
           globals->Uniforms()->Textures()->Count() > 0;
}

// The coordinate maps are read at: the tiled local while "USE_TEXTURE" makes
// it, else the interpolated one.
const char* TexCoord(const TTavolinNodeBuilder& ABuilder) {
    // The local is filled by TTavolinGLSLTextureCoordsNode, which is tied to the same define. The
    // other result carries the "vars." prefix, so a snippet that inserts it has to pass through
    // WithoutVars in the form without varying structures.
    return ABuilder.Defined("USE_TEXTURE") ? "LOCALS.TexCoord0" : "vars.v_TexCoord0";
}

// The base colour comes from the texture of "Texture0".
bool Textured(const TTavolinNodeBuilder& ABuilder) {
    // All three are needed: the switches without a declared sampler would make the shader name an
    // unknown _Texture0, which does not compile.
    return ABuilder.Defined("USE_TEXTURE") && ABuilder.Defined("USE_TEXTURE0") && Declares(ABuilder, "Texture0");
}

// Every light adds the first shadow map.
bool ShadowMapped(const TTavolinNodeBuilder& ABuilder) {
    // Asked both where the shadow term is summed and where the sum is multiplied in, so that the
    // two stay in step: were the second done alone, the colour would be scaled by a sum nothing
    // had added to.
    return ABuilder.Defined("SHADOW") &&
           (ABuilder.Defined("SHADOWMAPPING") || ABuilder.Defined("VARIANCESHADOWMAPPING")) &&
           Declares(ABuilder, "ShadowMapTexture0");
}

// The physically based path takes specular and glossiness from a map.
bool SpecularGlossiness(const TTavolinNodeBuilder& ABuilder) {
    // Here the define bears the same name as the map's entry. The prepare node and the merged
    // output both ask this and must agree: the first puts the specular colour into F0, so the
    // second leaves it out of its own factor.
    return ABuilder.Defined("SpecularMapTexture") && Declares(ABuilder, "SpecularMapTexture");
}

// The Fresnel-Schlick term and its inverse in the overloads of the PBR
// library, each body written once for its types.
// While a pass's power (a member of the pass data) is above zero: the
// set-up lines, then the looked-up colour mixed into the base colour by it.
void PassBlend(std::string& AOut, const char* APower, const char* ASetUp, const char* ALocal, const char* ALookup) {
    // For ReflectionPower 0.25 the written code mixes a quarter of the looked-up colour into
    // LOCALS.BaseColor, alpha included; at 0 the whole block is skipped, lookup and all. The
    // braces give each block its own scope, so two calls in one snippet can both name their local
    // l_EnvTex.
    const std::string power = std::string("_PassData[0]._") + APower;
    // ASetUp is either empty or whole lines, each ending in "\n", since the declaration of ALocal
    // follows it directly.
    Put(AOut, "  if(" + power + " > 0.0){\n" + ASetUp + "    vec4 " + ALocal + " = " + ALookup +
                  ";\n"
                  "    LOCALS.BaseColor = mix(LOCALS.BaseColor, " +
                  ALocal + ", " + power + ");\n  }\n");
}

std::string SchlickOverloads() {
    std::string s;
    const std::pair<const char*, const char*> terms[] = {{"vec3", "vec3"}, {"float", "float"}, {"vec3", "float"}};
    // The first type of a pair is also the result type. The pair of vec3 and float gives a colour
    // F0 with one shared F90, the overload that the short vec3 form below resolves to.
    for (const auto& [f0, f90] : terms)
        s += std::string(f0) + " F_Schlick(" + f0 + " p_F0, " + f90 +
             " p_F90, float p_VdotH){\n"
             "  return p_F0 + (p_F90 - p_F0) * pow(clamp(1.0 - p_VdotH, 0.0, 1.0), 5.0);\n"
             "}\n"
             "\n";
    for (const char* type : {"vec3", "float"})
        s += std::string(type) + " F_Schlick(" + type +
             " p_F0, float p_VdotH){\n"
             "  return F_Schlick(p_F0, 1.0, p_VdotH);\n"
             "}\n"
             "\n";
    // Solves the Schlick formula for F0: F = F0 + (F90 - F0) * x5 gives F0 = (F - F90 * x5) / (1 -
    // x5). The upper clamp of 0.9999 keeps the divisor at about 0.0001 or more, so a grazing angle
    // (VdotH = 0) does not divide by zero.
    for (const char* type : {"vec3", "float"})
        s += std::string(type) + " Schlick_to_F0(" + type + " p_F, " + type +
             " p_F90, float p_VdotH){\n"
             "  float l_X = clamp(1.0 - p_VdotH, 0.0, 1.0);\n"
             "  float l_X2 = l_X * l_X;\n"
             "  float l_X5 = clamp(l_X * l_X2 * l_X2, 0.0, 0.9999);\n"
             "  return (p_F - p_F90 * l_X5) / (1.0 - l_X5);\n"
             "}\n"
             "\n";
    return s;
}

}  // namespace

// Shorthands inside the snippets.
#define HAS(name) Has(name)
// Reads FBuilder, so it works just inside members of the node classes; the free helpers above call
// Declares with the builder they are given.
#define SAMPLES(name) Declares(*FBuilder, name)

// ===========================================================================
// Vertex stage

TTavolinGLSLTransformFuncsNode::TTavolinGLSLTransformFuncsNode(TTavolinNodeBuilder* ABuilder)
    : TTavolinGLSLDeclarationNode(ABuilder) {}

std::string TTavolinGLSLTransformFuncsNode::ToString() const {
    std::string s;
    // The vertex output node calls these functions in the form without varying structures; with
    // structures it writes the matrix products out in place. The matrices apply from right to
    // left: model, view, then projection.
    Put(s,
        "vec4 TransformModel(mat4 p_ModelMatrix, vec4 p_Position){\n"
        "  return p_ModelMatrix * p_Position;\n"
        "}\n"
        "\n"
        "vec4 TransformModelViewProjection(mat4 p_ProjectionMatrix, mat4 p_ViewMatrix, mat4 p_ModelMatrix, vec4 "
        "p_Position){\n"
        "  return p_ProjectionMatrix * p_ViewMatrix * p_ModelMatrix * p_Position;\n"
        "}\n"
        "\n"
        "vec3 TransformModelNormal(mat3 p_NormalMatrix, vec3 p_Normal){\n"
        "  return normalize(p_NormalMatrix * p_Normal);\n"
        "}\n"
        "\n");
    return s;
}

TTavolinGLSLMatricesOutNode::TTavolinGLSLMatricesOutNode(TTavolinNodeBuilder* ABuilder) : TTavolinNodeEntity(ABuilder) {
    AddDefine("VERTEXSHADER");
}

std::string TTavolinGLSLMatricesOutNode::ToString() const {
    // Writes blank lines, one more under SHADOW, and no GLSL statement.
    std::string s = "\r\n";
    if (HAS("SHADOW")) s += "\r\n";
    return s;
}

TTavolinGLSLGetVertexPositionNode::TTavolinGLSLGetVertexPositionNode(TTavolinNodeBuilder* ABuilder)
    : TTavolinNodeEntity(ABuilder) {}

std::string TTavolinGLSLGetVertexPositionNode::ToString() const {
    // The w of 1.0 lets the matrix products apply their translation. Displacement and the output
    // node both work on this local, not on the attribute, so a moved vertex is moved for every
    // later step.
    return "  LOCALS.Position = vec4(a_Position, 1.0);\r\n";
}

TTavolinGLSLDisplacementMappingGetNode::TTavolinGLSLDisplacementMappingGetNode(TTavolinNodeBuilder* ABuilder)
    : TTavolinNodeEntity(ABuilder) {
    AddDefine("DISPLACEMENT");
}

std::string TTavolinGLSLDisplacementMappingGetNode::ToString() const {
    // Without the map a zero offset is written, since the apply node reads LOCALS.Displace whether
    // or not there is a sampler: zero times anything leaves the vertex where it is. The lookup
    // uses the raw a_TexCoord0, as the tiled coordinate is made in the fragment stage.
    if (!SAMPLES("DisplacementMapTexture")) return "  LOCALS.Displace = vec4(0.0);\r\n";
    return "  LOCALS.Displace = vec4(tex2D(_DisplacementMapTexture, a_TexCoord0).rgb, 0.0);\r\n";
}

TTavolinGLSLDisplacementMappingApplyNode::TTavolinGLSLDisplacementMappingApplyNode(TTavolinNodeBuilder* ABuilder)
    : TTavolinNodeEntity(ABuilder) {
    AddDefine("DISPLACEMENT");
}

std::string TTavolinGLSLDisplacementMappingApplyNode::ToString() const {
    std::string s;
    // Each axis moves by w * normal * map colour * xyz. With normal (0, 1, 0), a map green of 0.5
    // and _Displacement (1, 1, 1, 2) the vertex moves by 2 * 1 * 0.5 * 1 = 1.0 along y. The fourth
    // component is 0 throughout, so Position.w stays 1. LOCALS.Displace ends up holding the final
    // offset, which the position output node can pass on.
    Put(s,
        "  LOCALS.Displace = _Material[0]._Displacement.w * (vec4(a_Normal, 0.0) * LOCALS.Displace * "
        "vec4(_Material[0]._Displacement.xyz, 0.0));\n"
        "  LOCALS.Position += LOCALS.Displace;\n"
        "\n");
    return s;
}

TTavolinGLSLClippingPlaneGetNode::TTavolinGLSLClippingPlaneGetNode(TTavolinNodeBuilder* ABuilder)
    : TTavolinNodeEntity(ABuilder) {
    AddDefine("CLIPPINGPLANE");
}

std::string TTavolinGLSLClippingPlaneGetNode::ToString() const {
    // Copies the uniform into the local from which the position output node works out
    // v_ClipDistance; both steps depend on CLIPPINGPLANE, and the fragment stage's discard reads
    // the result.
    return "  LOCALS.ClippingPlane = _ClippingPlane;\r\n";
}

TTavolinGLSLVertexShaderOutputNode::TTavolinGLSLVertexShaderOutputNode(TTavolinNodeBuilder* ABuilder)
    : TTavolinNodeEntity(ABuilder) {
    // Room up front, so that the many appends in ToString need not grow the buffer step by step.
    FBuffer.reserve(4096);
}

std::string TTavolinGLSLVertexShaderOutputNode::ToString() const {
    // The buffer is a member changed from a const method, so two threads must not ask the same
    // node for its text at once. Without the clear a second call would append to the first text.
    FBuffer.clear();
    const bool structs = HAS("VARYING_STRUCTS");
    if (structs) {
        // The xyz is divided by w after the model matrix; for an affine matrix w is 1 and nothing
        // changes. The projected position starts again from LOCALS.Position, so the division does
        // not reach it.
        Put(FBuffer,
            "  LOCALS.TransfVertexPos = a_ModelMatrix * LOCALS.Position;\n"
            "  LOCALS.TransfVertexPos.xyz /= LOCALS.TransfVertexPos.w;\n"
            "  LOCALS.WorldViewProjVertPos = _ProjectionMatrix * _ViewMatrix * a_ModelMatrix * LOCALS.Position;\n");
    } else {
        // This form goes through the Transform functions, so the text of
        // TTavolinGLSLTransformFuncsNode has to stand earlier in the shader.
        Put(FBuffer,
            "  LOCALS.TransfVertexPos = TransformModel(a_ModelMatrix, LOCALS.Position);\n"
            "  LOCALS.TransfVertexPos.xyz /= LOCALS.TransfVertexPos.w;\n"
            "  LOCALS.WorldViewProjVertPos = TransformModelViewProjection(_ProjectionMatrix, _ViewMatrix, "
            "a_ModelMatrix, LOCALS.Position);\n"
            "  v_ViewDir = _ViewDir;\n");
    }
    Put(FBuffer,
        "  LOCALS.TexCoord0 = a_TexCoord0;\n"
        "  LOCALS.Color0 = a_Color;\n");
    if (HAS("USE_TEXCOORD1")) Put(FBuffer, "  LOCALS.TexCoord1 = a_TexCoord1;\n");
    if (HAS("USE_TEXCOORD2")) Put(FBuffer, "  LOCALS.TexCoord2 = a_TexCoord2;\n");
    if (HAS("USE_TEXCOORD3")) Put(FBuffer, "  LOCALS.TexCoord3 = a_TexCoord3;\n");
    // For normal or parallax mapping the normal is turned by the model matrix itself, with w = 0.0
    // leaving its translation out. The other branches use the inverse transpose, which keeps
    // normals perpendicular under uneven scaling: with a scale of (2, 1, 1) the normal's x is
    // multiplied by 0.5, not 2, before it is normalized.
    if (HAS("POM") || HAS("NORMALMAP")) {
        Put(FBuffer,
            "  LOCALS.Normal = normalize((a_ModelMatrix * vec4(a_Normal, 0.0)).xyz);\n"
            "  LOCALS.Tangent = normalize((a_ModelMatrix * vec4(a_Tangent, 0.0)).xyz);\n");
    } else if (structs) {
        Put(FBuffer,
            "  mat4 l_TIMMat = transpose(inverse(a_ModelMatrix));\n"
            "  mat3 l_NormalMatrix = mat3(l_TIMMat);\n"
            "  LOCALS.Normal = normalize(l_NormalMatrix * a_Normal);\n"
            "  LOCALS.Tangent = normalize(l_NormalMatrix * a_Tangent);\n");
    } else {
        Put(FBuffer,
            "  mat4 l_TIMMat = transpose(inverse(a_ModelMatrix));\n"
            "  mat3 l_NormalMatrix = mat3(l_TIMMat);\n"
            "  LOCALS.Normal = TransformModelNormal(l_NormalMatrix, a_Normal);\n"
            "  LOCALS.Tangent = TransformModelNormal(l_NormalMatrix, a_Tangent);\n");
    }
    // The binormal is the cross product of the untransformed normal and tangent, turned afterwards
    // as a direction (w = 0). Swapping the two factors would flip its sign, and with it the y axis
    // of the normal map.
    Put(FBuffer,
        "  LOCALS.Binormal = cross(a_Normal, a_Tangent);\n"
        "  LOCALS.Binormal = normalize((a_ModelMatrix * vec4(LOCALS.Binormal, 0.0)).xyz);\n"
        "\n");
    // The four components are passed on undivided; the fragment stage samples them with tex2DProj,
    // which divides by w for each fragment.
    if (HAS("REFLECTION"))
        Put(FBuffer, structs ? "  vars.v_ReflProjTextureCoords = (_PassData[0]._ReflectTextureMatrix * a_ModelMatrix) * "
                               "LOCALS.Position;\n"
                             : "  v_ReflProjTextureCoords = (_PassData[0]._ReflectTextureMatrix * a_ModelMatrix) * "
                               "LOCALS.Position;\n");
    return FBuffer;
}

TTavolinGLSLAdjustPointSizeNode::TTavolinGLSLAdjustPointSizeNode(TTavolinNodeBuilder* ABuilder)
    : TTavolinGLSLDeclarationNode(ABuilder) {
    AddDefine("USE_POINTSPRITE");
}

std::string TTavolinGLSLAdjustPointSizeNode::ToString() const {
    std::string s;
    // The size falls with the clip-space w, held between 0.00001 and 1000 so that the division is
    // never by zero. An a_Color2 of almost zero length counts as size 1. Size 1 with w = 4 gives 1
    // * 2 * 1 / 4 * 1 = 0.5 in a square view; the aspect enters twice, so a 2:1 view gives 2.0.
    Put(s,
        "  const float SIZE_MULTIPLIER = 2.0;\n"
        "  float l_SpriteDist = clamp(LOCALS.WorldViewProjVertPos.w, 0.00001, 1000.0);\n"
        "  float l_SpriteSize = a_Color2.x;\n"
        "  if(length(a_Color2) < 0.00001){\n"
        "    l_SpriteSize = 1.0;\n"
        "  }\n"
        "  float l_SpriteAspect = _ViewSize.x / _ViewSize.y;\n"
        "  gl_PointSize = ((l_SpriteSize * SIZE_MULTIPLIER * l_SpriteAspect) / l_SpriteDist) * l_SpriteAspect;\n");
    // The extra colour attributes carry particle data. The atlas function later reads
    // v_ParticleSettings as a rotation in degrees (y), an alpha factor (z) and a falloff exponent
    // (w).
    if (HAS("VARYING_STRUCTS"))
        Put(s,
            "  vars.v_ParticleSettings = a_Color2;\n"
            "  vars.v_ParticleTimeInfo = a_Color3;\n");
    return s;
}

TTavolinGLSLVertexPositionOutputNode::TTavolinGLSLVertexPositionOutputNode(TTavolinNodeBuilder* ABuilder)
    : TTavolinNodeEntity(ABuilder) {}

std::string TTavolinGLSLVertexPositionOutputNode::ToString() const {
    const bool structs = HAS("VARYING_STRUCTS");
    std::string s;
    // The distance is a signed dot product with the plane: for the plane (0, 1, 0, -2) a point at
    // y = 5 gives 3, while one at y = 1 gives -1 and lies on the side the fragment stage can
    // discard.
    if (HAS("CLIPPINGPLANE"))
        Put(s, "  vars.v_ClipDistance = dot(vec4(LOCALS.TransfVertexPos.xyz, 1.0), LOCALS.ClippingPlane);\n");
    // The columns are tangent, binormal and normal, in this order; the fragment snippets rely on
    // it when they take v_TBN[2] for the surface normal. v_TBN_UT holds the same set before the
    // model matrix.
    Put(s,
        "  vars.v_TBN = mat3(LOCALS.Tangent, LOCALS.Binormal, LOCALS.Normal);\n"
        "  vars.v_TBN_UT = mat3(a_Tangent, cross(a_Normal, a_Tangent), a_Normal);\n"
        "\n"
        "  vars.v_TexCoord0 = LOCALS.TexCoord0;\n");
    if (HAS("USE_TEXCOORD1")) Put(s, "  vars.v_TexCoord1 = LOCALS.TexCoord1;\n");
    if (HAS("USE_TEXCOORD2")) Put(s, "  vars.v_TexCoord2 = LOCALS.TexCoord2;\n");
    // The third coordinate is a varying of the structure form only.
    if (HAS("USE_TEXCOORD3") && structs) Put(s, "  vars.v_TexCoord3 = LOCALS.TexCoord3;\n");
    // v_VertPos stays in model space while v_TransfVertPos has the model matrix applied. The
    // shadow functions depend on the difference: they multiply the first by the model matrix but
    // not the second.
    Put(s,
        "  vars.v_Color0 = LOCALS.Color0;\n"
        "  vars.v_VertPos = LOCALS.Position;\n"
        "  vars.v_TransfVertPos = LOCALS.TransfVertexPos.xyz;\n"
        "  vars.v_WorldViewProjVertPos = LOCALS.WorldViewProjVertPos;\n"
        "  gl_Position = LOCALS.WorldViewProjVertPos;\n");
    if (structs) {
        Put(s, "  vars.v_ModelMatrix = a_ModelMatrix;\n");
        if (HAS("DISPLACEMENT") && HAS("DISPLACE_VAR")) Put(s, "  vars.v_Displace = LOCALS.Displace;\n");
        return s;
    }
    // The lines above are written once, with the prefix, and cut down to plain varyings here.
    return WithoutVars(std::move(s));
}

// ===========================================================================
// Fragment stage: light functions

namespace {

// The light functions take the light record, or in the form without varying
// structures the light's index into _Lights.
struct TLightParam {
    std::string Param;  // "Light p_Light" or "in int p_LightIndex"
    std::string Light;  // "p_Light" or "_Lights[p_LightIndex]"
    std::string Pass;   // the argument passed on: "p_Light" or "p_LightIndex"
};

TLightParam LightParam(bool AStructs) {
    if (AStructs) return {"Light p_Light", "p_Light", "p_Light"};
    return {"in int p_LightIndex", "_Lights[p_LightIndex]", "p_LightIndex"};
}

std::string ReplaceAll(std::string AText, std::string_view AFrom, std::string_view ATo) {
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text is not replaced again and the loop ends. AFrom must not be empty, since an empty text
    // is found at every position.
    for (std::size_t at = AText.find(AFrom); at != std::string::npos; at = AText.find(AFrom, at + ATo.size()))
        AText.replace(at, AFrom.size(), ATo);
    return AText;
}

// Writes a light function text whose light is named $PARAM, $L and $PASS.
std::string LightFunction(bool AStructs, std::string_view AText) {
    // "$L._LightType" becomes "p_Light._LightType" in the record form and
    // "_Lights[p_LightIndex]._LightType" in the index form. $PASS lets one light function call
    // another with the same kind of argument.
    const TLightParam p = LightParam(AStructs);
    // The inserted texts hold no $ themselves, so the order of these three steps does not matter.
    // A new marker that begins with $L would have to be replaced before $L is.
    std::string text = ReplaceAll(std::string(AText), "$PARAM", p.Param);
    text = ReplaceAll(std::move(text), "$PASS", p.Pass);
    text = ReplaceAll(std::move(text), "$L", p.Light);
    std::string s;
    Put(s, text);
    return s;
}

}  // namespace

TTavolinGLSLGetDirLightDirectionFuncNode::TTavolinGLSLGetDirLightDirectionFuncNode(TTavolinNodeBuilder* ABuilder)
    : TTavolinGLSLDeclarationNode(ABuilder) {
    AddDefine("LIGHTING");
}

std::string TTavolinGLSLGetDirLightDirectionFuncNode::ToString() const {
    // The direction is the light's own, negated to point from the surface to the light. The
    // returned distance does not affect the brightness, as the light loop gives type 0 an
    // attenuation of 1.0. There is no half vector parameter, so the zero that GetLightDir set
    // stays.
    return LightFunction(HAS("VARYING_STRUCTS"),
                         "float GetDirLightDir($PARAM, vec3 p_Position, inout vec4 p_Direction){\n"
                         "  float l_Dist = length($L._Position.xyz - p_Position);\n"
                         "  p_Direction = -$L._Direction;\n"
                         "  return l_Dist;\n"
                         "}\n"
                         "\n");
}

TTavolinGLSLGetPointLightDirectionFuncNode::TTavolinGLSLGetPointLightDirectionFuncNode(TTavolinNodeBuilder* ABuilder)
    : TTavolinGLSLDeclarationNode(ABuilder) {
    AddDefine("LIGHTING");
}

std::string TTavolinGLSLGetPointLightDirectionFuncNode::ToString() const {
    // The direction differs from fragment to fragment: a light at (0, 3, 4) seen from the origin
    // gives distance 5 and direction (0, 0.6, 0.8, 0). The distance is returned for
    // getAttenuation, the direction through the inout parameter.
    return LightFunction(HAS("VARYING_STRUCTS"),
                         "float GetPointLightDir($PARAM, vec3 p_Position, inout vec4 p_Direction, inout vec3 "
                         "p_HalfVector){\n"
                         "  vec3 l_VP = $L._Position.xyz - p_Position;\n"
                         "  float l_Dist = length(l_VP);\n"
                         "  p_Direction = vec4(normalize(l_VP), 0.0);\n"
                         "  p_HalfVector = normalize(l_VP - p_Position);\n"
                         "  return l_Dist;\n"
                         "}\n"
                         "\n");
}

TTavolinGLSLGetSpotLightDirectionFuncNode::TTavolinGLSLGetSpotLightDirectionFuncNode(TTavolinNodeBuilder* ABuilder)
    : TTavolinGLSLDeclarationNode(ABuilder) {
    AddDefine("LIGHTING");
}

std::string TTavolinGLSLGetSpotLightDirectionFuncNode::ToString() const {
    // p_Direction is the spot's axis, negated, the same for every fragment, while p_HalfVector is
    // the direction from the fragment to the light. getAttenuation compares the second, negated,
    // with the axis to tell whether the fragment lies in the cone.
    return LightFunction(HAS("VARYING_STRUCTS"),
                         "float GetSpotLightDir($PARAM, vec3 p_Position, inout vec4 p_Direction, inout vec3 "
                         "p_HalfVector){\n"
                         "  vec3 l_VP = $L._Position.xyz - p_Position;\n"
                         "  float l_Dist = length(l_VP);\n"
                         "  p_Direction = -$L._Direction;\n"
                         "  p_HalfVector = normalize(l_VP);\n"
                         "  return l_Dist;\n"
                         "}\n"
                         "\n");
}

TTavolinGLSLGetLightDirectionFuncNode::TTavolinGLSLGetLightDirectionFuncNode(TTavolinNodeBuilder* ABuilder)
    : TTavolinGLSLDeclarationNode(ABuilder) {
    AddDefine("LIGHTING");
}

std::string TTavolinGLSLGetLightDirectionFuncNode::ToString() const {
    // Both outputs are zeroed first, because an out parameter starts undefined and the directional
    // branch sets no half vector. Type 0 is directional and 1 a point light; any other value is
    // treated as a spot. The three functions called must stand earlier in the shader.
    return LightFunction(HAS("VARYING_STRUCTS"),
                         "float GetLightDir($PARAM, vec3 p_Position, out vec4 p_Direction, out vec3 p_HalfVector){\n"
                         "  p_Direction = vec4(0.0);\n"
                         "  p_HalfVector = vec3(0.0);\n"
                         "  if($L._LightType == 0){\n"
                         "    return GetDirLightDir($PASS, p_Position, p_Direction);\n"
                         "  }\n"
                         "  if($L._LightType == 1){\n"
                         "    return GetPointLightDir($PASS, p_Position, p_Direction, p_HalfVector);\n"
                         "  }\n"
                         "  return GetSpotLightDir($PASS, p_Position, p_Direction, p_HalfVector);\n"
                         "}\n"
                         "\n");
}

TTavolinGLSLGetSpotFalloffFuncNode::TTavolinGLSLGetSpotFalloffFuncNode(TTavolinNodeBuilder* ABuilder)
    : TTavolinGLSLDeclarationNode(ABuilder) {
    AddDefine("LIGHTING");
}

std::string TTavolinGLSLGetSpotFalloffFuncNode::ToString() const {
    std::string s;
    // Both cone limits are packed in w: the whole part times 0.001 is the inner cosine, the
    // fraction the outer one. So w = 900.8 means 0.9 and 0.8, and a cosine of 0.85 gives (0.85 -
    // 0.8) / (0.9 - 0.8) = 0.5. For w of 0.001 or less the lower bound of the clamp is itself 1.0,
    // which means no falloff.
    Put(s,
        "float computeSpotFalloff(vec4 p_Direction, vec3 p_HalfVector){\n"
        "  vec3 l_L = normalize(p_HalfVector);\n"
        "  vec3 l_SpotAxis = normalize(p_Direction.xyz);\n"
        "  float l_Cos = dot(-l_L, l_SpotAxis);\n"
        "  float l_InnerCos = floor(p_Direction.w) * 0.001;\n"
        "  float l_OuterCos = fract(p_Direction.w);\n"
        "  return clamp((l_Cos - l_OuterCos) / (l_InnerCos - l_OuterCos), step(p_Direction.w, 0.001), 1.0);\n"
        "}\n"
        "\n");
    return s;
}

TTavolinGLSLGetLightAttenuationFuncNode::TTavolinGLSLGetLightAttenuationFuncNode(TTavolinNodeBuilder* ABuilder)
    : TTavolinGLSLDeclarationNode(ABuilder) {
    AddDefine("LIGHTING");
}

// A spot's cut-off may pass 90 degrees (a light's default is 180), so the
// cosine to its axis can be negative inside it; GLSL leaves the power of a
// negative base, and 0 to the power 0, undefined. The cosine is clamped at 0
// and an exponent of 0 (or less) leaves the attenuation as it is.
std::string TTavolinGLSLGetLightAttenuationFuncNode::ToString() const {
    // With constant 1, linear 0 and quadratic 0.25, a light at distance 2 is attenuated to 1 / (1
    // + 0 + 1) = 0.5. At least one factor must be above zero, or the division is by zero; at
    // distance 0 the constant one alone counts. The cut-off is a cosine, so a smaller l_SpotDot
    // means farther off the axis.
    return LightFunction(HAS("VARYING_STRUCTS"),
                         "float getAttenuation($PARAM, float p_Distance, vec3 p_HalfVector){\n"
                         "  float l_Attenuation = 1.0 / ($L._ConstantAttenuation + $L._LinearAttenuation * "
                         "p_Distance + $L._QuadraticAttenuation * p_Distance * p_Distance);\n"
                         "  if($L._LightType == 2){\n"
                         "    float l_SpotDot = dot(-p_HalfVector, normalize($L._Direction.xyz));\n"
                         "    if(l_SpotDot < $L._SpotCosCutoff){\n"
                         "      l_Attenuation *= 0.0;\n"
                         "    } else if($L._SpotExponent > 0.0){\n"
                         "      l_Attenuation *= pow(max(l_SpotDot, 0.0), $L._SpotExponent);\n"
                         "    }\n"
                         "  }\n"
                         "  return l_Attenuation;\n"
                         "}\n"
                         "\n");
}

TTavolinGLSLGetShadingFuncsNode::TTavolinGLSLGetShadingFuncsNode(TTavolinNodeBuilder* ABuilder)
    : TTavolinGLSLDeclarationNode(ABuilder) {
    AddDefine("LIGHTING");
}

// A light behind the surface adds no highlight to it, as it adds no diffuse
// light.
std::string TTavolinGLSLGetShadingFuncsNode::ToString() const {
    std::string s;
    // Expects both vectors at unit length. The maximum turns light from behind into 0, where a
    // negative amount would take light away from the sum.
    Put(s,
        "float lightComputeDiffuse(vec3 p_Normal, vec3 p_LightDir){\n"
        "  return max(0.0, dot(p_Normal, p_LightDir));\n"
        "}\n"
        "\n");
    // At most one highlight function is written, PHONG winning over BLINNPHONG. The light loop
    // picks the name to call with the same test order, so the two must be changed together.
    if (HAS("PHONG")) {
        // reflect() takes a vector that runs towards the surface. p_LightDir runs away from it, so
        // the result is negated to get the mirrored direction, which is then compared with the
        // view direction.
        Put(s,
            "float lightComputeSpecularPhong(vec3 p_Normal, vec3 p_ViewDir, vec3 p_LightDir, float p_Shininess){\n"
            "  if(dot(p_Normal, p_LightDir) <= 0.0){\n"
            "    return 0.0;\n"
            "  }\n"
            "  vec3 l_R = -reflect(p_LightDir, p_Normal);\n"
            "  return pow(max(dot(l_R, p_ViewDir), 0.0), p_Shininess);\n"
            "}\n"
            "\n");
    } else if (HAS("BLINNPHONG")) {
        // Compares the normal with the vector half-way between eye and light, with no reflection
        // to work out; the same shininess gives a wider highlight than the Phong form.
        Put(s,
            "float lightComputeSpecular(vec3 p_Normal, vec3 p_ViewDir, vec3 p_LightDir, float p_Shininess){\n"
            "  if(dot(p_Normal, p_LightDir) <= 0.0){\n"
            "    return 0.0;\n"
            "  }\n"
            "  vec3 l_H = normalize(p_ViewDir + p_LightDir);\n"
            "  return pow(max(0.0, dot(l_H, p_Normal)), p_Shininess);\n"
            "}\n"
            "\n");
    }
    return s;
}

TTavolinGLSLBasicShadowFuncsNode::TTavolinGLSLBasicShadowFuncsNode(TTavolinNodeBuilder* ABuilder)
    : TTavolinGLSLDeclarationNode(ABuilder) {
    AddDefine("SHADOW");
}

std::string TTavolinGLSLBasicShadowFuncsNode::ToString() const {
    const bool structs = HAS("VARYING_STRUCTS");
    std::string s;
    // A point the light's map does not hold (behind the light, beside its
    // view, before its near or past its far plane) has nothing in the map
    // that could shade it: it is lit.
    if (HAS("SHADOWMAPPING") || HAS("VARIANCESHADOWMAPPING"))
        Put(s,
            "bool ShadowMapMisses(vec4 p_LightSpacePos){\n"
            "  if(p_LightSpacePos.w <= 0.0){\n"
            "    return true;\n"
            "  }\n"
            "  vec3 l_ProjCoords = p_LightSpacePos.xyz / p_LightSpacePos.w;\n"
            "  return any(lessThan(l_ProjCoords, vec3(0.0))) || any(greaterThan(l_ProjCoords, vec3(1.0)));\n"
            "}\n"
            "\n");
    // Gives a hard edge: a fragment is either lit (1.0) or at 0.5. The bias grows from 0.005 for
    // light head on to 0.05 for light along the surface, to keep a surface from shadowing itself.
    // Facing the light, with 0.500 in the map, a fragment at depth 0.504 is lit and one at 0.506
    // is not.
    if (HAS("SHADOWMAPPING")) {
        Put(s,
            "float ShadowCalculation(sampler2D p_ShadowMap, mat4 p_ShadowMatrix, mat4 p_ModelMatrix, vec4 "
            "p_LightDir){\n"
            "  const float c_MinVal = 0.5;\n"
            "  vec4 l_LightSpacePos = p_ShadowMatrix * (p_ModelMatrix * vars.v_VertPos);\n"
            "  if(ShadowMapMisses(l_LightSpacePos)){\n"
            "    return 1.0;\n"
            "  }\n"
            "  vec3 l_ProjCoords = l_LightSpacePos.xyz / l_LightSpacePos.w;\n"
            "  float l_Bias = max(0.05 * (1.0 - dot(vars.v_TBN[2], p_LightDir.xyz)), 0.005);\n"
            "  float l_ClosestDepth = tex2D(p_ShadowMap, l_ProjCoords.xy).r;\n"
            "  if(l_ProjCoords.z - l_Bias > l_ClosestDepth){\n"
            "    return c_MinVal;\n"
            "  }\n"
            "  return 1.0;\n"
            "}\n"
            "\n");
    } else if (HAS("VARIANCESHADOWMAPPING")) {
        // This version has no model matrix parameter, so the call in the add-shadow node passes
        // one argument fewer; the two texts must change together. The map holds the mean depth in
        // r and the mean of the squared depth in g.
        Put(s,
            "float ShadowCalculation(sampler2D p_ShadowMap, mat4 p_ShadowMatrix, vec4 p_LightDir){\n");
        Put(s, structs ? "  vec4 l_LightSpacePos = p_ShadowMatrix * vec4(vars.v_TransfVertPos, 1.0);\n"
                       : "  vec4 l_LightSpacePos = p_ShadowMatrix * (v_ModelMatrix * v_VertPos);\n");
        Put(s,
            "  if(ShadowMapMisses(l_LightSpacePos)){\n"
            "    return 1.0;\n"
            "  }\n"
            "  vec3 l_ProjCoords = l_LightSpacePos.xyz / l_LightSpacePos.w;\n"
            "  vec2 l_Moments = tex2D(p_ShadowMap, l_ProjCoords.xy).rg;\n"
            "  if(l_ProjCoords.z <= l_Moments.x){\n"
            "    return 1.0;\n"
            "  }\n");
        // Where the map's depth is uniform the variance is 0, or slightly below through rounding;
        // the floor keeps it above zero for the division that follows.
        Put(s, structs ? "  float l_Variance = max(l_Moments.y - l_Moments.x * l_Moments.x, 0.00002);\n"
                       : "  float l_Variance = max(l_Moments.y - l_Moments.x * l_Moments.x, 0.0008);\n");
        // Chebyshev's upper bound gives a soft edge: with variance 0.01, a fragment 0.1 behind the
        // mean depth gets 0.01 / (0.01 + 0.01) = 0.5, and one 0.2 behind gets 0.01 / 0.05 = 0.2.
        Put(s,
            "  float l_D = l_ProjCoords.z - l_Moments.x;\n"
            "  return l_Variance / (l_Variance + l_D * l_D);\n"
            "}\n"
            "\n");
    }
    return structs ? s : WithoutVars(std::move(s));
}

TTavolinGLSLFogFuncNode::TTavolinGLSLFogFuncNode(TTavolinNodeBuilder* ABuilder) : TTavolinGLSLDeclarationNode(ABuilder) {}

std::string TTavolinGLSLFogFuncNode::ToString() const {
    // Linear fog whose end equals its start has no range to blend over:
    // fragments nearer than the start stay clear, the others are fogged.
    std::string s;
    // Returns how clear the fragment is, from 1.0 without fog to 0.0 for full fog. The mode is a
    // set of bits: 1 switches fog on, 2 picks linear and 4 exponential, and with neither of these
    // the squared form is used. Linear fog from 10 to 30 gives (30 - 15) / 20 = 0.75 at distance
    // 15; the clamp handles distances outside the range.
    Put(s,
        "#define GLI_FOG_ENABLED 1\n"
        "#define GLI_FOG_MODE_LINEAR 2\n"
        "#define GLI_FOG_MODE_EXP 4\n"
        "#define GLI_FOG_MODE_EXP2 8\n"
        "\n"
        "float computeFog(int p_Mode, float p_Start, float p_End, float p_Density, vec3 p_Position, vec3 "
        "p_EyePos){\n"
        "  if((p_Mode & GLI_FOG_ENABLED) == 0){\n"
        "    return 1.0;\n"
        "  }\n"
        "  float l_Dist = distance(p_Position, p_EyePos);\n"
        "  float l_Fog;\n"
        "  if((p_Mode & GLI_FOG_MODE_LINEAR) != 0){\n"
        "    float l_Range = p_End - p_Start;\n"
        "    if(l_Range == 0.0){\n"
        "      l_Fog = (l_Dist < p_Start) ? 1.0 : 0.0;\n"
        "    } else {\n"
        "      l_Fog = (p_End - l_Dist) / l_Range;\n"
        "    }\n"
        "  } else if((p_Mode & GLI_FOG_MODE_EXP) != 0){\n"
        "    l_Fog = exp(-l_Dist * p_Density);\n"
        "  } else {\n"
        "    l_Fog = exp(-(l_Dist * p_Density) * (l_Dist * p_Density));\n"
        "  }\n"
        "  return clamp(l_Fog, 0.0, 1.0);\n"
        "}\n"
        "\n");
    return s;
}

// ===========================================================================
// Texture, packing and atlas functions

TTavolinGLSLGetTextureFuncsNode::TTavolinGLSLGetTextureFuncsNode(TTavolinNodeBuilder* ABuilder)
    : TTavolinGLSLDeclarationNode(ABuilder) {}

std::string TTavolinGLSLGetTextureFuncsNode::ToString() const {
    std::string s;
    // A plain 2.2 power approximates the sRGB curve: 0.5 becomes about 0.22 linear. The vec4
    // overload leaves alpha as it is, since coverage is not gamma-encoded. The tone-mapping
    // functions use INV_GAMMA and linearTosRGB, so this text has to precede theirs.
    Put(s,
        "const float GAMMA = 2.2;\n"
        "const float INV_GAMMA = 1.0 / GAMMA;\n"
        "\n"
        "vec3 linearTosRGB(vec3 p_Color){\n"
        "  return pow(p_Color, vec3(INV_GAMMA));\n"
        "}\n"
        "\n"
        "vec3 sRGBToLinear(vec3 p_Color){\n"
        "  return pow(p_Color, vec3(GAMMA));\n"
        "}\n"
        "\n"
        "vec4 sRGBToLinear(vec4 p_Color){\n"
        "  return vec4(sRGBToLinear(p_Color.rgb), p_Color.w);\n"
        "}\n"
        "\n"
        "float sFloatToLinear(float p_Value){\n"
        "  return pow(p_Value, GAMMA);\n"
        "}\n"
        "\n");
    // The wrappers come with the texture defines and with anything else that
    // samples: a declared map, or a library reading the map it is given.
    if (!HAS("USE_TEXTURE") && !HAS("ENVIRONMENT") && !HAS("DISPLACEMENT") && !HAS("BUMP") && !HAS("POM") &&
        !HAS("SHADOW") && !DeclaresAnySampler(*FBuilder))
        return s;
    // One sampling wrapper: its name, sampler and coordinate types and the
    // built-in it calls.
    auto wrapper = [&s](const char* AName, const char* ASampler, const char* ACoord, const char* ACall) {
        // For tex2D this writes a function of that name that takes a sampler2D and a vec2 and
        // returns the built-in's result, so the snippets can use one name whichever built-in lies
        // behind it.
        Put(s, std::string("vec4 ") + AName + "(" + ASampler + " p_Sampler, " + ACoord + " p_Coord){\n  return " +
                   ACall + "(p_Sampler, p_Coord);\n}\n\n");
    };
    // Old GLSL has a built-in for each kind of sampler, newer GLSL the overloaded texture(). The
    // wrappers for two-dimensional maps hide that difference from the snippets.
    const bool deprecated = HAS("DEPRECATED");
    wrapper("tex2D", "sampler2D", "vec2", deprecated ? "texture2D" : "texture");
    wrapper("tex2DProj", "sampler2D", "vec4", deprecated ? "texture2DProj" : "textureProj");
    if (!deprecated) wrapper("tex3D", "sampler3D", "vec3", "texture");
    wrapper("texCube", "samplerCube", "vec3", "texture");
    // Texture_GetNormal calls Common_UnpackNormal, which the packing node writes and which is tied
    // to this define too, so that text must come earlier in the shader.
    if (HAS("PACKED_NORMAL"))
        Put(s,
            "vec3 Texture_GetNormal(sampler2D p_NormalMap, vec2 p_Coord){\n"
            "  return Common_UnpackNormal(tex2D(p_NormalMap, p_Coord).rgb);\n"
            "}\n"
            "\n"
            "vec4 Texture_GetColor(sampler2D p_ColorMap, vec2 p_Coord){\n"
            "  return tex2D(p_ColorMap, p_Coord);\n"
            "}\n"
            "\n");
    return s;
}

TTavolinGLSLPackingFuncsNode::TTavolinGLSLPackingFuncsNode(TTavolinNodeBuilder* ABuilder)
    : TTavolinGLSLDeclarationNode(ABuilder) {
    AddDefine("LIGHTING");
    AddDefine("PACKED_NORMAL");
}

std::string TTavolinGLSLPackingFuncsNode::ToString() const {
    std::string s;
    // Common_UnpackNormal takes a colour channel in 0..1 to a component in -1..1, so 0.5 becomes
    // 0.0 and 1.0 stays 1.0. Common_PackNormal is its inverse: 0.0 goes back to 0.5.
    Put(s,
        "vec3 Common_UnpackNormal(vec3 p_Normal){\n"
        "  return p_Normal * 2.0 - 1.0;\n"
        "}\n"
        "\n"
        "vec3 Common_UnpackNormalLA(vec4 p_Normal){\n"
        "  vec3 l_Normal = p_Normal.agb;\n"
        "  l_Normal.z = sqrt(1.0 - l_Normal.x * l_Normal.x - l_Normal.y * l_Normal.y);\n"
        "  return l_Normal * 2.0 - 1.0;\n"
        "}\n"
        "\n"
        "vec3 Common_PackNormal(vec3 p_Normal){\n"
        "  return p_Normal * 0.5 + 0.5;\n"
        "}\n"
        "\n");
    return s;
}

TTavolinGLSLGetTextureAtlasFuncNode::TTavolinGLSLGetTextureAtlasFuncNode(TTavolinNodeBuilder* ABuilder)
    : TTavolinGLSLDeclarationNode(ABuilder) {
    AddDefine("USE_TEXTURE_ATLAS");
}

std::string TTavolinGLSLGetTextureAtlasFuncNode::ToString() const {
    std::string s;
    // p_AtlasCoord is the tile's corner and p_PointCoord the place inside it: corner (0.5, 0.0),
    // tile size 0.25 and point (0.5, 0.5) read the texture at (0.625, 0.125). The rotation turns
    // the point about the tile's middle, and a w above 0.1 fades the alpha away from there. False
    // (alpha 0.04 or less) tells the caller to discard; p_Color is set either way.
    Put(s,
        "bool GetTextureAtlasColor(sampler2D p_Texture, vec2 p_AtlasCoord, vec4 p_Settings, vec2 p_PointCoord, "
        "vec2 p_TileSize, out vec4 p_Color){\n"
        "  vec2 l_PointCoord = p_PointCoord;\n"
        "  if(abs(p_Settings.y) > 0.0001){\n"
        "    float l_Angle = radians(p_Settings.y);\n"
        "    float l_Cos = cos(l_Angle);\n"
        "    float l_Sin = sin(l_Angle);\n"
        "    vec2 l_Centered = l_PointCoord - vec2(0.5, 0.5);\n"
        "    l_PointCoord = vec2(l_Cos * l_Centered.x - l_Sin * l_Centered.y, l_Sin * l_Centered.x + l_Cos * "
        "l_Centered.y) + vec2(0.5, 0.5);\n"
        "  }\n"
        "  vec2 l_Coord = p_AtlasCoord + l_PointCoord * p_TileSize;\n"
        "  p_Color = tex2D(p_Texture, l_Coord);\n"
        "  p_Color.a = clamp(log(1.0 + p_Color.a), 0.0, 1.0) * p_Settings.z;\n"
        "  if(p_Settings.w > 0.1){\n"
        "    p_Color.a *= clamp(pow(1.0 - distance(l_PointCoord, vec2(0.5, 0.5)), p_Settings.w), 0.0, 1.0);\n"
        "  }\n"
        "  return p_Color.a > 0.04;\n"
        "}\n"
        "\n");
    return s;
}

// ===========================================================================
// Bump mapping and parallax occlusion mapping

TTavolinGLSLBumpFuncsNode::TTavolinGLSLBumpFuncsNode(TTavolinNodeBuilder* ABuilder)
    : TTavolinGLSLDeclarationNode(ABuilder) {
    AddDefine("BUMP");
}

std::string TTavolinGLSLBumpFuncsNode::ToString() const {
    const bool pom = HAS("POM");
    std::string s;
    Put(s,
        "vec3 CalcBumpedNormal(mat3 p_TBN, float p_Intensity, sampler2D p_NormalMap, vec2 p_TexCoord){\n"
        "  vec3 l_Normal = tex2D(p_NormalMap, p_TexCoord).rgb;\n"
        "  if(length(l_Normal) < 0.001){\n"
        "    l_Normal = p_TBN[2] * 2.0 - 1.0;\n"
        "    l_Normal.z *= p_Intensity;\n"
        "    return normalize(l_Normal);\n"
        "  }\n"
        "  l_Normal = normalize(l_Normal * 2.0 - 1.0);\n");
    // Without parallax mapping the intensity scales z before the vector is normalized again, so
    // values below 1 tilt the normal further: (0.6, 0, 0.8) at 0.5 becomes (0.6, 0, 0.4), about
    // (0.83, 0, 0.55) at unit length. With POM the same pass value sets the parallax depth, and
    // the sampled normal is used unscaled.
    if (!pom)
        Put(s,
            "  l_Normal.z *= p_Intensity;\n"
            "  l_Normal = normalize(l_Normal);\n");
    Put(s,
        // The map's x runs along the tangent, y along the binormal and z
        // along the surface normal (p_TBN's columns).
        "  return normalize(p_TBN * l_Normal);\n"
        "}\n"
        "\n"
        "vec4 BumpSum(sampler2D p_Texture, vec2 p_TexCoord, vec3 p_Normal){\n"
        "  return tex2D(p_Texture, p_TexCoord);\n"
        "}\n"
        "\n");
    if (!pom)
        Put(s,
            "vec3 ConvertDirectXNormalToOpenGL(vec3 p_Normal){\n"
            "  return vec3(p_Normal.x, p_Normal.y, sqrt(1.0 - p_Normal.x * p_Normal.x - p_Normal.y * p_Normal.y));\n"
            "}\n"
            "\n");
    return s;
}

TTavolinGLSLPOMFuncsNode::TTavolinGLSLPOMFuncsNode(TTavolinNodeBuilder* ABuilder)
    : TTavolinGLSLDeclarationNode(ABuilder) {
    AddDefine("POM");
}

std::string TTavolinGLSLPOMFuncsNode::ToString() const {
    std::string s;
    // Steps along the view ray until the layer depth passes the sampled depth. Flat angles get
    // more layers: p_Levels = 32 gives 32 when looking along the surface and 4 straight on. The
    // coordinates on both sides of the crossing are then blended: depths of 0.02 before and -0.06
    // after it give -0.06 / -0.08 = 0.75 as the weight of the previous one.
    Put(s,
        "vec2 ParallaxOcclusionMapping(float p_Intensity, int p_Levels, sampler2D p_DepthMap, vec2 p_TexCoord, vec3 "
        "p_ViewDir, float p_Pivot){\n"
        "  float l_NumLayers = mix(float(p_Levels), 4.0, max(dot(vec3(0.0, 0.0, 1.0), p_ViewDir), 0.0));\n"
        "  float l_LayerDepth = 1.0 / l_NumLayers;\n"
        "  float l_CurrentLayerDepth = 0.0;\n"
        "  vec2 l_DeltaTexCoords = p_ViewDir.xy / p_ViewDir.z / l_NumLayers * p_Intensity;\n"
        "  vec2 l_CurrentTexCoords = p_TexCoord + p_Pivot * l_DeltaTexCoords;\n"
        "  float l_CurrentDepthMapValue = tex2D(p_DepthMap, l_CurrentTexCoords).r;\n"
        "  for(int l_Layer = 0; l_Layer < int(l_NumLayers); l_Layer++){\n"
        "    if(l_CurrentLayerDepth > l_CurrentDepthMapValue){\n"
        "      break;\n"
        "    }\n"
        "    l_CurrentTexCoords -= l_DeltaTexCoords;\n"
        "    l_CurrentDepthMapValue = tex2D(p_DepthMap, l_CurrentTexCoords).r;\n"
        "    l_CurrentLayerDepth += l_LayerDepth;\n"
        "  }\n"
        "  vec2 l_PrevTexCoords = l_CurrentTexCoords + l_DeltaTexCoords;\n"
        "  float l_AfterDepth = l_CurrentDepthMapValue - l_CurrentLayerDepth;\n"
        "  float l_BeforeDepth = tex2D(p_DepthMap, l_PrevTexCoords).r - l_CurrentLayerDepth + l_LayerDepth;\n"
        "  float l_Weight = l_AfterDepth / (l_AfterDepth - l_BeforeDepth);\n"
        "  return mix(l_CurrentTexCoords, l_PrevTexCoords, l_Weight);\n"
        "}\n"
        "\n");
    return s;
}

TTavolinGLSLPOMApplyNode::TTavolinGLSLPOMApplyNode(TTavolinNodeBuilder* ABuilder) : TTavolinNodeEntity(ABuilder) {
    AddDefine("POM");
}

std::string TTavolinGLSLPOMApplyNode::ToString() const {
    std::string s;
    // A vector multiplied from the left by a matrix is multiplied by its transpose, which for
    // perpendicular unit columns is the inverse. Eye and fragment are thus taken into tangent
    // space, the space the parallax function steps in.
    Put(s,
        "  LOCALS.Normal = vars.v_TBN[2];\n"
        "  mat3 l_TBN2 = vars.v_TBN;\n"
        "  vec3 l_TanViewPos = _EyePos.xyz * l_TBN2;\n"
        "  vec3 l_TanFragPos = LOCALS.TransfVertPos.xyz * l_TBN2;\n"
        "  vec3 l_POMViewDir = normalize(l_TanViewPos - l_TanFragPos);\n");
    // USE_TEXTURE is asked for because LOCALS.TexCoord0 is filled under it. The shifted coordinate
    // replaces that local, so maps read after this through TexCoord are shifted as well. The v
    // coordinate is flipped on the way in: 0.2 goes in as 0.8.
    if (HAS("USE_TEXTURE") && SAMPLES("POMTexture")) {
        Put(s,
            "  vec2 l_POM_UV = vec2(LOCALS.TexCoord0.x, 1.0 - LOCALS.TexCoord0.y);\n"
            "  LOCALS.TexCoord0 = ParallaxOcclusionMapping(_PassData[0]._NormalIntensity, "
            "_PassData[0]._ParallaxLevels, _POMTexture, l_POM_UV, l_POMViewDir.xyz, 0.0);\n");
        // The shift can push a coordinate out of 0..1; with POM_DISCARD such fragments are cut
        // away, where otherwise the sampler's wrap mode decides what they show.
        if (HAS("POM_DISCARD"))
            Put(s,
                "  if((LOCALS.TexCoord0.x > 1.0) || (LOCALS.TexCoord0.y > 1.0) || (LOCALS.TexCoord0.x < 0.0) || "
                "(LOCALS.TexCoord0.y < 0.0)){\n"
                "    discard;\n"
                "  }\n");
    }
    return HAS("VARYING_STRUCTS") ? s : WithoutVars(std::move(s));
}

TTavolinGLSLGetBumpNormalNode::TTavolinGLSLGetBumpNormalNode(TTavolinNodeBuilder* ABuilder)
    : TTavolinNodeEntity(ABuilder) {
    AddDefine("LIGHTING");
    AddDefine("NORMALMAP");
    AddDefine("BUMP");
}

std::string TTavolinGLSLGetBumpNormalNode::ToString() const {
    // Falls back to the interpolated normal when no map is declared, so LOCALS.Normal is written
    // in either case. That matters because TTavolinGLSLGetNormalNode, which writes it otherwise,
    // is set against BUMP.
    std::string s = SAMPLES("NormalMapTexture")
                        ? std::string("  LOCALS.Normal = CalcBumpedNormal(vars.v_TBN, _PassData[0]._NormalIntensity, "
                                      "_NormalMapTexture, ") +
                              TexCoord(*FBuilder) + ");\r\n"
                        : std::string("  LOCALS.Normal = vars.v_TBN[2];\r\n");
    return HAS("VARYING_STRUCTS") ? s : WithoutVars(std::move(s));
}

// ===========================================================================
// Physically based path

TTavolinGLSLPBRFuncsNode::TTavolinGLSLPBRFuncsNode(TTavolinNodeBuilder* ABuilder)
    : TTavolinGLSLDeclarationNode(ABuilder) {
    AddDefine("PBR");
}

std::string TTavolinGLSLPBRFuncsNode::ToString() const {
    // SchlickOverloads is spliced in ahead of the BRDF functions and of the two short
    // Schlick_to_F0 forms, as these call the overloads it writes.
    std::string s;
    // Callers pass p_AlphaRoughness as roughness squared; V_GGX and D_GGX square it once more.
    // V_GGX already contains the 1 / (4 * NdotL * NdotV) of the usual specular formula, so
    // BRDF_specularGGX just multiplies Fresnel term, visibility and distribution; dividing again
    // would count it twice. Fdielectric is the reflectance of a non-metal seen head on, and
    // PBR_Epsilon the floor the prepare node puts under its metalness, roughness and occlusion
    // inputs.
    Put(s,
        "const float PBR_PI = 3.141592653589793;\n"
        "const float PBR_Epsilon = 0.002;\n"
        "const float PBR_EmissiveFac = 0.3;\n"
        "const vec3 Fdielectric = vec3(0.04);\n"
        "\n"
        "vec2 getIBLSamplePointGGXLUT(float p_NdotV, float p_Roughness){\n"
        "  return clamp(vec2(p_NdotV, p_Roughness), vec2(0.0, 0.0), vec2(1.0, 1.0));\n"
        "}\n"
        "\n"
        "vec3 getIBLRadianceLambertian(vec3 p_Irradiance, float p_NdotV, float p_Roughness, vec3 p_DiffuseColor, "
        "vec3 p_F0, float p_SpecularWeight){\n"
        "  vec3 l_Fr = max(vec3(1.0 - p_Roughness), p_F0) - p_F0;\n"
        "  vec3 l_kS = p_F0 + l_Fr * pow(clamp(1.0 - p_NdotV, 0.0, 1.0), 5.0);\n"
        "  vec3 l_FssEss = p_SpecularWeight * l_kS;\n"
        "  vec3 l_F_avg = p_SpecularWeight * (p_F0 + (1.0 - p_F0) / 21.0);\n"
        "  vec3 l_FmsEms = l_FssEss * l_F_avg / (1.0 - l_F_avg);\n"
        "  vec3 l_kD = p_DiffuseColor * (1.0 - l_FssEss + l_FmsEms);\n"
        "  return (l_FmsEms + l_kD) * p_Irradiance;\n"
        "}\n"
        "\n"
        "vec3 getIBLRadianceGGX(vec3 p_SpecularLight, float p_NdotV, float p_Roughness, vec3 p_F0, float "
        "p_SpecularWeight){\n"
        "  vec3 l_Fr = max(vec3(1.0 - p_Roughness), p_F0) - p_F0;\n"
        "  vec3 l_kS = p_F0 + l_Fr * pow(clamp(1.0 - p_NdotV, 0.0, 1.0), 5.0);\n"
        "  return p_SpecularWeight * p_SpecularLight * l_kS;\n"
        "}\n"
        "\n"
        "float applyIorToRoughness(float p_Roughness, float p_Ior){\n"
        "  return p_Roughness * clamp(p_Ior * 2.0 - 2.0, 0.0, 1.0);\n"
        "}\n"
        "\n"
        + SchlickOverloads() +
        "vec3 Schlick_to_F0(vec3 p_F, float p_VdotH){\n"
        "  return Schlick_to_F0(p_F, vec3(1.0), p_VdotH);\n"
        "}\n"
        "\n"
        "float Schlick_to_F0(float p_F, float p_VdotH){\n"
        "  return Schlick_to_F0(p_F, 1.0, p_VdotH);\n"
        "}\n"
        "\n"
        "float V_GGX(float p_NdotL, float p_NdotV, float p_AlphaRoughness){\n"
        "  float l_AlphaRoughnessSq = p_AlphaRoughness * p_AlphaRoughness;\n"
        "  float l_GGXV = p_NdotL * sqrt(p_NdotV * p_NdotV * (1.0 - l_AlphaRoughnessSq) + l_AlphaRoughnessSq);\n"
        "  float l_GGXL = p_NdotV * sqrt(p_NdotL * p_NdotL * (1.0 - l_AlphaRoughnessSq) + l_AlphaRoughnessSq);\n"
        "  float l_GGX = l_GGXV + l_GGXL;\n"
        "  if(l_GGX > 0.0){\n"
        "    return 0.5 / l_GGX;\n"
        "  }\n"
        "  return 0.0;\n"
        "}\n"
        "\n"
        "float D_GGX(float p_NdotH, float p_AlphaRoughness){\n"
        "  float l_AlphaRoughnessSq = p_AlphaRoughness * p_AlphaRoughness;\n"
        "  float l_F = (p_NdotH * p_NdotH) * (l_AlphaRoughnessSq - 1.0) + 1.0;\n"
        "  return l_AlphaRoughnessSq / (PBR_PI * l_F * l_F);\n"
        "}\n"
        "\n"
        "float lambdaSheenNumericHelper(float p_X, float p_AlphaG){\n"
        "  float l_OneMinusAlphaSq = (1.0 - p_AlphaG) * (1.0 - p_AlphaG);\n"
        "  float l_A = mix(21.5473, 25.3245, l_OneMinusAlphaSq);\n"
        "  float l_B = mix(3.82987, 3.32435, l_OneMinusAlphaSq);\n"
        "  float l_C = mix(0.19823, 0.16801, l_OneMinusAlphaSq);\n"
        "  float l_D = mix(-1.97760, -1.27393, l_OneMinusAlphaSq);\n"
        "  float l_E = mix(-4.32054, -4.85967, l_OneMinusAlphaSq);\n"
        "  return l_A / (1.0 + l_B * pow(p_X, l_C)) + l_D * p_X + l_E;\n"
        "}\n"
        "\n"
        "float lambdaSheen(float p_CosTheta, float p_AlphaG){\n"
        "  if(abs(p_CosTheta) < 0.5){\n"
        "    return exp(lambdaSheenNumericHelper(p_CosTheta, p_AlphaG));\n"
        "  }\n"
        "  return exp(2.0 * lambdaSheenNumericHelper(0.5, p_AlphaG) - lambdaSheenNumericHelper(1.0 - p_CosTheta, "
        "p_AlphaG));\n"
        "}\n"
        "\n"
        "float V_Sheen(float p_NdotL, float p_NdotV, float p_SheenRoughness){\n"
        "  p_SheenRoughness = max(p_SheenRoughness, 0.000001);\n"
        "  float l_AlphaG = p_SheenRoughness * p_SheenRoughness;\n"
        "  return clamp(1.0 / ((1.0 + lambdaSheen(p_NdotV, l_AlphaG) + lambdaSheen(p_NdotL, l_AlphaG)) * (4.0 * "
        "p_NdotV * p_NdotL)), 0.0, 1.0);\n"
        "}\n"
        "\n"
        "float D_Charlie(float p_SheenRoughness, float p_NdotH){\n"
        "  float l_AlphaG = p_SheenRoughness * p_SheenRoughness;\n"
        "  float l_InvR = 1.0 / l_AlphaG;\n"
        "  float l_Cos2h = p_NdotH * p_NdotH;\n"
        "  float l_Sin2h = 1.0 - l_Cos2h;\n"
        "  return (2.0 + l_InvR) * pow(l_Sin2h, l_InvR * 0.5) / (2.0 * PBR_PI);\n"
        "}\n"
        "\n"
        "vec3 BRDF_lambertian(vec3 p_F0, vec3 p_F90, vec3 p_DiffuseColor, float p_SpecularWeight, float p_VdotH){\n"
        "  return (1.0 - p_SpecularWeight * F_Schlick(p_F0, p_F90, p_VdotH)) * (p_DiffuseColor / PBR_PI);\n"
        "}\n"
        "\n"
        "vec3 BRDF_specularGGX(vec3 p_F0, vec3 p_F90, float p_AlphaRoughness, float p_SpecularWeight, float p_VdotH, "
        "float p_NdotL, float p_NdotV, float p_NdotH){\n"
        "  vec3 l_F = F_Schlick(p_F0, p_F90, p_VdotH);\n"
        "  float l_Vis = V_GGX(p_NdotL, p_NdotV, p_AlphaRoughness);\n"
        "  float l_D = D_GGX(p_NdotH, p_AlphaRoughness);\n"
        "  return p_SpecularWeight * l_F * l_Vis * l_D;\n"
        "}\n"
        "\n"
        "vec3 BRDF_specularSheen(vec3 p_SheenColor, float p_SheenRoughness, float p_NdotL, float p_NdotV, float "
        "p_NdotH){\n"
        "  float l_SheenDistribution = D_Charlie(p_SheenRoughness, p_NdotH);\n"
        "  float l_SheenVisibility = V_Sheen(p_NdotL, p_NdotV, p_SheenRoughness);\n"
        "  return p_SheenColor * l_SheenDistribution * l_SheenVisibility;\n"
        "}\n"
        "\n");
    return s;
}

TTavolinGLSLPBRPrepareNode::TTavolinGLSLPBRPrepareNode(TTavolinNodeBuilder* ABuilder) : TTavolinNodeEntity(ABuilder) {
    AddDefine("LIGHTING");
    AddDefine("PBR");
}

std::string TTavolinGLSLPBRPrepareNode::ToString() const {
    const bool tex = HAS("PBR_TEX");
    // Closes a lookup begun in the text: after "tex2D(_Texture0" it gives "tex2D(_Texture0,
    // LOCALS.TexCoord0)" while USE_TEXTURE is on.
    const std::string at = std::string(", ") + TexCoord(*FBuilder) + ")";
    // Each map is read while its switch is on and its entry exists.
    const bool metallic = tex && HAS("PBR_TEX_METALLIC") && SAMPLES("MetalnessTexture");
    const bool roughness = tex && HAS("PBR_TEX_ROUGHNESS") && SAMPLES("RoughnessTexture");
    const bool occlusion = tex && HAS("PBR_TEX_AO") && SAMPLES("AmbientOcclusionTexture");
    const bool emissive = tex && HAS("PBR_TEX_EMISSIVE") && SAMPLES("EmissiveTexture");
    std::string s;
    // Sets the base colour under PBR_TEX; otherwise the snippet goes on with LOCALS.BaseColor as
    // it stands. The texture's colour is taken from sRGB to linear, since light adds up correctly
    // in linear values, while the alpha comes from the unchanged sample.
    if (tex) {
        if (HAS("PBR_TEX_ALBEDO") && HAS("USE_TEXTURE0") && SAMPLES("Texture0"))
            Put(s,
                "  vec4 l_AlbedoTexColor = tex2D(_Texture0" + at + ";\n"
                "  LOCALS.BaseColor = sRGBToLinear(l_AlbedoTexColor);\n"
                "  LOCALS.Alpha = l_AlbedoTexColor.a;\n");
        else
            Put(s,
                "  LOCALS.BaseColor = _Material[0]._Diffuse.rgba;\n"
                "  LOCALS.Alpha = _Material[0]._Diffuse.a;\n");
    }
    Put(s, "  vec3 l_Albedo = LOCALS.BaseColor.rgb;\n");
    // Metalness and roughness without a map are estimated from the albedo's brightness. The three
    // weights add up to 1, so white gives 2.25 and a mid grey of 0.5 gives 1.125, before the
    // pass's factor.
    if (!(metallic && roughness && occlusion))
        Put(s, "  float l_GrayScaleFlt = (0.299 * l_Albedo.r + 0.587 * l_Albedo.g + 0.114 * l_Albedo.b) * 2.25;\n");
    // The channels follow the packed layout known from glTF: occlusion in r, roughness in g,
    // metalness in b, so one picture can serve all three entries. A pass factor of PBR_Epsilon or
    // less counts as unset and leaves the map's value alone, so a factor of 0 does not switch the
    // map off.
    if (metallic)
        Put(s,
            "  float l_Metallic = tex2D(_MetalnessTexture" + at + ".b;\n"
            "  if(_PassData[0]._PBRMetallic > PBR_Epsilon){\n"
            "    l_Metallic *= _PassData[0]._PBRMetallic;\n"
            "  }\n");
    else
        Put(s, "  float l_Metallic = l_GrayScaleFlt * _PassData[0]._PBRMetallic;\n");
    Put(s, "  l_Metallic = max(l_Metallic, PBR_Epsilon);\n");
    if (roughness)
        Put(s,
            "  float l_Roughness = tex2D(_RoughnessTexture" + at + ".g;\n"
            "  if(_PassData[0]._PBRRoughness > PBR_Epsilon){\n"
            "    l_Roughness *= _PassData[0]._PBRRoughness;\n"
            "  }\n");
    else
        Put(s, "  float l_Roughness = l_GrayScaleFlt * _PassData[0]._PBRRoughness;\n");
    // A roughness of 0 would make D_GGX 0 / 0 at NdotH = 1, hence the floor.
    Put(s, "  l_Roughness = max(l_Roughness, PBR_Epsilon);\n");
    if (occlusion)
        Put(s,
            "  float l_AO = tex2D(_AmbientOcclusionTexture" + at + ".r;\n"
            "  if(_PassData[0]._PBRAO > PBR_Epsilon){\n"
            "    l_AO *= _PassData[0]._PBRAO;\n"
            "  }\n");
    else
        Put(s, "  float l_AO = _PassData[0]._PBRAO;\n");
    Put(s, "  l_AO = max(l_AO, PBR_Epsilon);\n");
    // Both forms scale what the emissive colour node has already put into the local, so that
    // node's text must come first.
    if (emissive)
        Put(s, "  LOCALS.Emissive = LOCALS.Emissive * tex2D(_EmissiveTexture" + at + ".rgb * PBR_EmissiveFac;\n");
    else
        Put(s, "  LOCALS.Emissive = LOCALS.Emissive * PBR_EmissiveFac;\n");
    // The locals declared here stay in scope for the light loop, the environment and the merged
    // output, which read them by name (l_NdotV, l_SpecularWeight, l_LightIntensity), so this text
    // must precede theirs. A shininess above 1 is divided by 100: 50 becomes 0.5, while 0.8 stays
    // as it is.
    Put(s,
        "  vec3 N = LOCALS.Normal.xyz;\n"
        "  vec3 V = LOCALS.FragViewDir.xyz;\n"
        "  float l_NdotV = max(0.0, dot(N, V));\n"
        "  float l_Shininess = _Material[0]._Shininess;\n"
        "  if(l_Shininess > 1.0){\n"
        "    l_Shininess = l_Shininess / 100.0;\n"
        "  }\n"
        "  float l_SpecularWeight = 1.0;\n"
        "  vec3 F90 = vec3(1.0);\n"
        "  float ior = 1.5f;\n"
        "  LOCALS.Shading = vec2(1.0, 1.0);\n"
        "  float l_LightIntensity = 0.0;\n"
        "  vec3 F0;\n"
        "  vec3 l_CDiff;\n");
    // With the map, gloss is the shininess times the map's alpha and roughness is 1 - gloss: 0.5 *
    // 0.8 gives 0.6. The diffuse share shrinks by F0's largest channel, as light that is reflected
    // cannot be scattered too. Without it F0 runs from 0.04 for a non-metal to the albedo for a
    // metal, and ior = 1.5 makes applyIorToRoughness multiply by 1.0, which leaves the roughness
    // unchanged.
    if (SpecularGlossiness(*FBuilder))
        Put(s,
            "  F0 = _Material[0]._Specular.rgb;\n"
            "  l_Roughness = l_Shininess;\n"
            "  vec4 l_SGSample = sRGBToLinear(tex2D(_SpecularMapTexture" + at + ");\n"
            "  l_Roughness *= l_SGSample.a;\n"
            "  F0 *= l_SGSample.rgb;\n"
            "  float l_F0Max = max(max(F0.r, F0.g), F0.b);\n"
            "  l_Roughness = 1.0 - l_Roughness;\n"
            "  l_CDiff = l_Albedo * (1.0 - l_F0Max);\n");
    else
        Put(s,
            "  l_CDiff = mix(l_Albedo, vec3(0.0), l_Metallic);\n"
            "  l_Roughness = applyIorToRoughness(l_Roughness, ior);\n"
            "  F0 = mix(Fdielectric, l_Albedo, l_Metallic);\n");
    // The light loop adds to these sums, so they must start at zero. Squaring the roughness gives
    // the alpha value the GGX functions expect.
    Put(s,
        "  float l_AlphaRoughness = l_Roughness * l_Roughness;\n"
        "  LOCALS.Diffuse = vec3(0.0);\n"
        "  LOCALS.Specular = vec3(0.0);\n"
        "  LOCALS.Ambient = vec3(0.0);\n");
    return HAS("VARYING_STRUCTS") ? s : WithoutVars(std::move(s));
}

// ===========================================================================
// Fragment prelude

TTavolinGLSLClippingPlaneNode::TTavolinGLSLClippingPlaneNode(TTavolinNodeBuilder* ABuilder)
    : TTavolinNodeEntity(ABuilder) {
    AddDefine("FRAGMENTSHADER");
    AddDefine("CLIPPINGPLANE");
}

std::string TTavolinGLSLClippingPlaneNode::ToString() const {
    std::string s;
    // The lowest bit of _Options lets a draw switch clipping on or off without another shader; the
    // sign of the interpolated distance says on which side of the plane the fragment lies. A
    // distance of exactly 0 is kept.
    Put(s,
        "  const int c_ClipPlaneFlag = 0x01;\n"
        "  if(((_Options & c_ClipPlaneFlag) != 0) && (vars.v_ClipDistance < 0.0)){\n"
        "    discard;\n"
        "  }\n");
    return HAS("VARYING_STRUCTS") ? s : WithoutVars(std::move(s));
}

TTavolinGLSLSpecularColorNode::TTavolinGLSLSpecularColorNode(TTavolinNodeBuilder* ABuilder)
    : TTavolinNodeEntity(ABuilder) {
    AddDefine("LIGHTING");
}

std::string TTavolinGLSLSpecularColorNode::ToString() const {
    // Without USE_SPECULAR the colour is written as black, not left out: the merged output
    // multiplies the highlight sum by it in lit shaders without PBR, and the specular map adds to
    // it.
    return HAS("USE_SPECULAR") ? "  LOCALS.SpecularColor = _Material[0]._Specular.rgb;\r\n"
                               : "  LOCALS.SpecularColor = vec3(0.0);\r\n";
}

TTavolinGLSLEmissiveColorNode::TTavolinGLSLEmissiveColorNode(TTavolinNodeBuilder* ABuilder)
    : TTavolinNodeEntity(ABuilder) {}

std::string TTavolinGLSLEmissiveColorNode::ToString() const {
    // Alpha is the strength: (1, 0.5, 0) with alpha 0.5 glows as (0.5, 0.25, 0). The zero of the
    // other form is needed because the output snippets read LOCALS.Emissive without testing
    // USE_EMISSIVE.
    return HAS("USE_EMISSIVE") ? "  LOCALS.Emissive = _Material[0]._Emissive.rgb * _Material[0]._Emissive.a;\r\n"
                               : "  LOCALS.Emissive = vec3(0.0);\r\n";
}

TTavolinGLSLGetTransfVertPosNode::TTavolinGLSLGetTransfVertPosNode(TTavolinNodeBuilder* ABuilder)
    : TTavolinNodeEntity(ABuilder) {}

std::string TTavolinGLSLGetTransfVertPosNode::ToString() const {
    std::string s;
    // The view direction, the fog and the position outputs read this local, so its text comes
    // before theirs. FragDepth is the window depth, which the blending node writes in its form
    // without DEFERRED.
    Put(s,
        "  LOCALS.TransfVertPos = vars.v_TransfVertPos.xyz;\n"
        "  LOCALS.FragDepth = gl_FragCoord.z;\n");
    return HAS("VARYING_STRUCTS") ? s : WithoutVars(std::move(s));
}

TTavolinGLSLGetNormalNode::TTavolinGLSLGetNormalNode(TTavolinNodeBuilder* ABuilder) : TTavolinNodeEntity(ABuilder) {
    // Under BUMP the normal comes from the bump snippets; if both wrote LOCALS.Normal, the later
    // text would win.
    AddNotDefine("BUMP");
}

std::string TTavolinGLSLGetNormalNode::ToString() const {
    return HAS("VARYING_STRUCTS") ? "  LOCALS.Normal = vars.v_TBN[2];\r\n" : "  LOCALS.Normal = v_TBN[2];\r\n";
}

TTavolinGLSLGetFragViewDirNode::TTavolinGLSLGetFragViewDirNode(TTavolinNodeBuilder* ABuilder)
    : TTavolinNodeEntity(ABuilder) {}

std::string TTavolinGLSLGetFragViewDirNode::ToString() const {
    // Points from the surface to the eye, at unit length, as the highlight functions expect it.
    return "  LOCALS.FragViewDir = normalize(_EyePos.xyz - LOCALS.TransfVertPos.xyz);\r\n";
}

TTavolinGLSLTextureCoordsNode::TTavolinGLSLTextureCoordsNode(TTavolinNodeBuilder* ABuilder)
    : TTavolinNodeEntity(ABuilder) {
    AddDefine("USE_TEXTURE");
}

std::string TTavolinGLSLTextureCoordsNode::ToString() const {
    const bool structs = HAS("VARYING_STRUCTS");
    std::string s;
    // Every coordinate is tiled by the first texture's tiling.
    auto tiled = [&s](char AIndex) {
        // The text is written once with a capital N for the digit, so no other capital N may
        // appear in it: the replacement swaps every one. For '1' it yields LOCALS.TexCoord1,
        // vars.v_TexCoord1 and l_Tiling1. The mod wraps the scaled coordinate: 0.75 tiled by 2 is
        // 1.5 and becomes 0.5.
        std::string text =
            "  LOCALS.TexCoordN = vars.v_TexCoordN;\n"
            "  vec2 l_TilingN = _Material[0]._Texture[0]._Tiling;\n"
            "  LOCALS.TexCoordN = mod(LOCALS.TexCoordN * l_TilingN, 1.0);\n";
        std::replace(text.begin(), text.end(), 'N', AIndex);
        Put(s, text);
    };
    // Coordinate 0 is made without a further test, since TexCoord names it whenever USE_TEXTURE is
    // on; the others follow their own defines.
    tiled('0');
    if (HAS("USE_TEXCOORD1")) tiled('1');
    if (HAS("USE_TEXCOORD2")) tiled('2');
    // The third coordinate is a varying of the structure form only.
    if (HAS("USE_TEXCOORD3") && structs) tiled('3');
    return structs ? s : WithoutVars(std::move(s));
}

// ===========================================================================
// Lights loop

TTavolinGLSLGetLightShadingNode::TTavolinGLSLGetLightShadingNode(TTavolinNodeBuilder* ABuilder)
    : TTavolinNodeEntity(ABuilder) {
    AddDefine("LIGHTING");
}

std::string TTavolinGLSLGetLightShadingNode::ToString() const {
    const bool structs = HAS("VARYING_STRUCTS");
    // The light functions take either the record or its index, as LightParam decides; the argument
    // written here has to match.
    const std::string light = structs ? "_Lights[i]" : "i";
    std::string s;
    // Uses i as the index of the loop around it. The order matters: GetLightDir fills LightDir and
    // LightVec, which the falloff and the attenuation then read.
    Put(s, "    LOCALS.LightType = _Lights[i]._LightType;\n");
    Put(s, "    LOCALS.LightDist = GetLightDir(" + light +
               ", vars.v_TransfVertPos, LOCALS.LightDir, LOCALS.LightVec);\n");
    // Spots alone get a falloff, so for other types the factor stays 1.0. Directional lights (type
    // 0) also skip the attenuation: they shine equally strongly at any distance.
    Put(s,
        "    float l_Falloff = 1.0;\n"
        "    if(LOCALS.LightType == 2){\n"
        "      l_Falloff = computeSpotFalloff(LOCALS.LightDir, LOCALS.LightVec);\n"
        "    }\n"
        "    if(LOCALS.LightType == 0){\n"
        "      LOCALS.Attenuation = 1.0;\n"
        "    } else {\n");
    Put(s, "      LOCALS.Attenuation = getAttenuation(" + light + ", LOCALS.LightDist, LOCALS.LightVec);\n");
    Put(s,
        "    }\n"
        "    LOCALS.SceneAttenuation += LOCALS.Attenuation;\n");
    // Shading.x is the diffuse share and Shading.y the highlight; the sum node multiplies them
    // with the light's colours. The y is zeroed for each light because with no highlight function,
    // or with a shininess of 0.001 or less, nothing else writes it and the last light's value
    // would stay.
    if (!HAS("PBR")) {
        Put(s,
            "    LOCALS.Shading.x = lightComputeDiffuse(LOCALS.Normal, LOCALS.LightDir.xyz);\n"
            "    LOCALS.Shading.y = 0.0;\n");
        // The same priority as in TTavolinGLSLGetShadingFuncsNode, so the name chosen is the
        // function that node wrote; nullptr leaves the highlight at 0.
        const char* specular = HAS("PHONG")        ? "lightComputeSpecularPhong"
                               : HAS("BLINNPHONG") ? "lightComputeSpecular"
                                                   : nullptr;
        if (specular != nullptr)
            Put(s, std::string("    if(_Material[0]._Shininess > 0.001){\n"
                               "      LOCALS.Shading.y = ") +
                       specular +
                       "(LOCALS.Normal, LOCALS.FragViewDir, LOCALS.LightDir.xyz, _Material[0]._Shininess);\n"
                       "    }\n");
        Put(s, "    LOCALS.Shading *= LOCALS.Attenuation * l_Falloff;\n");
    } else if (structs) {
        // Each light is added to the sums at once, as the separate sum node is set against PBR.
        // The cosine NdotL is already in l_LightRad, so the BRDF results are not multiplied by it
        // again; the specular one takes it for its visibility term. l_LightIntensity collects the
        // intensities, which the merged output averages.
        Put(s,
            "    vec3 L = LOCALS.LightDir.xyz;\n"
            "    vec3 H = normalize(V + L);\n"
            "    l_LightIntensity += _Lights[i]._Intensity;\n"
            "    float NdotL = max(dot(N, L), 0.0);\n"
            "    float NdotH = max(dot(N, H), 0.0);\n"
            "    float VdotH = max(dot(V, H), 0.0);\n"
            "    vec3 l_LightRad = _Lights[i]._Diffuse.rgb * LOCALS.Attenuation * NdotL;\n"
            "    LOCALS.Diffuse += l_LightRad * BRDF_lambertian(F0, F90, l_CDiff, l_SpecularWeight, VdotH);\n"
            "    LOCALS.Specular += l_LightRad * BRDF_specularGGX(F0, F90, l_AlphaRoughness, l_SpecularWeight, VdotH, "
            "NdotL, l_NdotV, NdotH);\n"
            "    LOCALS.Shading *= LOCALS.Attenuation * l_Falloff;\n");
    }
    return structs ? s : WithoutVars(std::move(s));
}

TTavolinGLSLLightingSumNode::TTavolinGLSLLightingSumNode(TTavolinNodeBuilder* ABuilder)
    : TTavolinNodeEntity(ABuilder) {
    AddDefine("LIGHTING");
    AddNotDefine("PBR");
}

std::string TTavolinGLSLLightingSumNode::ToString() const {
    std::string s;
    // Ambient light is added without the shading factor, so it reaches surfaces that face away.
    // With a shading intensity of 1, a diffuse colour of 0.8, an intensity of 2 and Shading.x =
    // 0.25 add 0.4 to the channel.
    Put(s,
        "    LOCALS.Shading *= _ShadingIntensity;\n"
        "    LOCALS.Ambient += _Lights[i]._Ambient.rgb;\n"
        "    LOCALS.Diffuse += _Lights[i]._Diffuse.rgb * _Lights[i]._Intensity * LOCALS.Shading.x;\n");
    if (HAS("USE_SPECULAR")) Put(s, "    LOCALS.Specular += _Lights[i]._Specular.rgb * LOCALS.Shading.y;\n");
    Put(s, "\n");
    return s;
}

TTavolinGLSLAddShadowNode::TTavolinGLSLAddShadowNode(TTavolinNodeBuilder* ABuilder) : TTavolinNodeEntity(ABuilder) {
    AddDefine("LIGHTING");
    AddDefine("SHADOW");
}

std::string TTavolinGLSLAddShadowNode::ToString() const {
    std::string s;
    // Without a declared map the text is empty, which matches the merged output: it multiplies by
    // ShadowSum under the same test.
    if (!ShadowMapped(*FBuilder)) return s;
    // The argument lists follow the two versions of ShadowCalculation: plain mapping takes the
    // model matrix, the variance form does not. The test order is that of the functions node, so
    // with both defines set the plain version is the one written and the one called.
    if (HAS("SHADOWMAPPING"))
        Put(s,
            "    LOCALS.ShadowSum += ShadowCalculation(_ShadowMapTexture0, _PassData[0]._ShadowMapMatrix[0], "
            "vars.v_ModelMatrix, LOCALS.LightDir);\n");
    else if (HAS("VARIANCESHADOWMAPPING"))
        Put(s,
            "    LOCALS.ShadowSum += ShadowCalculation(_ShadowMapTexture0, _PassData[0]._ShadowMapMatrix[0], "
            "LOCALS.LightDir);\n");
    return HAS("VARYING_STRUCTS") ? s : WithoutVars(std::move(s));
}

// ===========================================================================
// Surface part

TTavolinGLSLGetBaseColorNode::TTavolinGLSLGetBaseColorNode(TTavolinNodeBuilder* ABuilder)
    : TTavolinNodeEntity(ABuilder) {}

std::string TTavolinGLSLGetBaseColorNode::ToString() const {
    const bool textured = Textured(*FBuilder);
    const bool vertexColor = HAS("USE_VERTEXCOLOR");
    const char* output = HAS("DEPRECATED") ? "gl_FragColor" : "o_Albedo";
    std::string s;
    // The lit and the unlit choice differ only in the alpha of a textured
    // vertex-coloured material.
    auto choice = [&](bool ALit) {
        // Texture and vertex colour are multiplied when both are in use, one alone is taken as it
        // is, and with neither the material's diffuse colour steps in, so LOCALS.BaseColor and
        // LOCALS.Alpha are written in each case.
        if (textured && vertexColor) {
            Put(s, "  LOCALS.BaseColor = tex2D(_Texture0, LOCALS.TexCoord0) * vars.v_Color0;\n");
            Put(s, ALit ? "  LOCALS.Alpha = LOCALS.BaseColor.a * vars.v_Color0.a;\n"
                        : "  LOCALS.Alpha = LOCALS.BaseColor.a;\n");
        } else if (textured) {
            Put(s,
                "  LOCALS.BaseColor = tex2D(_Texture0, LOCALS.TexCoord0);\n"
                "  LOCALS.Alpha = LOCALS.BaseColor.a;\n");
        } else if (vertexColor) {
            Put(s,
                "  LOCALS.BaseColor = vars.v_Color0;\n"
                "  LOCALS.Alpha = LOCALS.BaseColor.a;\n");
        } else {
            Put(s,
                "  LOCALS.BaseColor = _Material[0]._Diffuse;\n"
                "  LOCALS.Alpha = LOCALS.BaseColor.a;\n");
        }
    };
    // Under BUMP with PBR and LIGHTING this node writes nothing and leaves the base colour to the
    // prepare node. That node is tied to LIGHTING, so for an unlit PBR shader the choice is made
    // here.
    if (HAS("BUMP")) {
        if (HAS("PBR")) {
            if (!HAS("LIGHTING")) choice(false);
        } else {
            Put(s, textured ? "  LOCALS.BaseColor = BumpSum(_Texture0, LOCALS.TexCoord0, LOCALS.Normal);\n"
                            : "  LOCALS.BaseColor = _Material[0]._Diffuse;\n");
            Put(s, "  LOCALS.Alpha = LOCALS.BaseColor.a;\n");
        }
    } else if (HAS("USE_TEXTURE_ATLAS")) {
        // All corners of a point sprite are one vertex, so the texture coordinate does not vary
        // across it; gl_PointCoord gives the place inside the tile instead, and the particle
        // settings the turn, alpha and fade.
        if (HAS("USE_POINTSPRITE")) {
            Put(s,
                "  if(!GetTextureAtlasColor(_Texture0, LOCALS.TexCoord0, vars.v_ParticleSettings, gl_PointCoord, "
                "_TextureSize, LOCALS.BaseColor)){\n"
                "    discard;\n"
                "  }\n");
        } else {
            Put(s,
                "  vec2 l_AtlasCoord = (LOCALS.TexCoord0 / _TextureSize) + _TextureOfs;\n"
                "  if(!GetTextureAtlasColor(_Texture0, l_AtlasCoord, vec4(0.0, 1.0, 0.0, 1.0), vec2(0.0, 0.0), "
                "_TextureSize, LOCALS.BaseColor)){\n"
                "    discard;\n"
                "  }\n");
        }
        Put(s, std::string("  ") + output + " = LOCALS.BaseColor;\n");
        Put(s, "  LOCALS.Alpha = LOCALS.BaseColor.a;\n");
    } else {
        choice(HAS("LIGHTING"));
    }
    return HAS("VARYING_STRUCTS") ? s : WithoutVars(std::move(s));
}

TTavolinGLSLAlphaCutoffNode::TTavolinGLSLAlphaCutoffNode(TTavolinNodeBuilder* ABuilder)
    : TTavolinNodeEntity(ABuilder) {
    AddDefine("USE_ALPHACUTOFF");
}

std::string TTavolinGLSLAlphaCutoffNode::ToString() const {
    std::string s;
    // The x is the switch and the y the threshold: x = 1 and y = 0.5 drop a fragment of alpha 0.4
    // and keep one of exactly 0.5. The test reads LOCALS.BaseColor, so it has to follow the base
    // colour text.
    Put(s,
        "  if((_Material[0]._AlphaCutoff.x > 0.01) && (LOCALS.BaseColor.a < _Material[0]._AlphaCutoff.y)){\n"
        "    discard;\n"
        "  }\n");
    return s;
}

TTavolinGLSLSpecularMapNode::TTavolinGLSLSpecularMapNode(TTavolinNodeBuilder* ABuilder)
    : TTavolinNodeEntity(ABuilder) {
    AddDefine("LIGHTING");
    AddDefine("SPECULARMAP");
}

std::string TTavolinGLSLSpecularMapNode::ToString() const {
    // The map adds to the colour that TTavolinGLSLSpecularColorNode assigns, so this text must
    // come after that one or its share is overwritten. Without the sampler nothing is added.
    if (!SAMPLES("SpecularMapTexture")) return std::string();
    std::string s = std::string("  LOCALS.SpecularColor += tex2D(_SpecularMapTexture, ") + TexCoord(*FBuilder) +
                    ").rgb;\r\n";
    return HAS("VARYING_STRUCTS") ? s : WithoutVars(std::move(s));
}

TTavolinGLSLAddEnvironmentNode::TTavolinGLSLAddEnvironmentNode(TTavolinNodeBuilder* ABuilder)
    : TTavolinNodeEntity(ABuilder) {
    AddDefine("ENVIRONMENT");
}

// The environment is looked up along the view ray reflected on the surface
// (the direction to the eye reflected, negated), with and without PBR.
std::string TTavolinGLSLAddEnvironmentNode::ToString() const {
    std::string s;
    if (!SAMPLES("EnvironmentTexture")) return s;
    if (HAS("PBR")) {
        // The PBR text reads l_Roughness, l_AO, l_NdotV and l_SpecularWeight, which the prepare
        // node declares and which is tied to LIGHTING; in an unlit shader these names would be
        // unknown.
        if (!HAS("LIGHTING")) return s;
        // Refraction adds to the diffuse sum and reflection to the specular one, each weighted by
        // its own power and skipped at 0. The roughness times 8 goes in as the third argument of
        // texture(), a bias on the mip level, so rougher surfaces see a blurrier picture: 0.5
        // shifts it by 4 levels.
        Put(s,
            "  vec3 l_InvFragViewDir = normalize(LOCALS.FragViewDir.xyz);\n"
            "  vec3 l_EnvNormal = vars.v_TBN[2];\n"
            "  float l_MipMapLevel = l_Roughness * 8.0;"
            "  if(_PassData[0]._RefractionPower > 0.0){\n"
            "    float l_RefrRatio = 1.0 / 1.52;\n"
            "    vec3 l_RefrViewDir = vars.v_TransfVertPos.xyz + refract(l_InvFragViewDir, l_EnvNormal, "
            "l_RefrRatio);\n"
            "    vec4 l_EnvTex = texture(_EnvironmentTexture, l_RefrViewDir, l_MipMapLevel);\n"
            "    LOCALS.Diffuse += l_EnvTex.rgb * _PassData[0]._RefractionPower * l_AO;\n"
            "  }\n"
            "\n"
            "  if(_PassData[0]._ReflectionPower > 0.0){\n"
            "    vec3 l_ReflViewDir = vars.v_TransfVertPos.xyz + -reflect(l_InvFragViewDir, l_EnvNormal);\n"
            "    vec4 l_EnvTex = texture(_EnvironmentTexture, l_ReflViewDir, l_MipMapLevel);\n"
            "    vec3 l_EnvColor = l_EnvTex.rgb * _PassData[0]._ReflectionPower;\n"
            "    vec3 l_Radiance = getIBLRadianceGGX(l_EnvColor, l_NdotV, l_Roughness, F0, l_SpecularWeight);\n"
            "    LOCALS.Specular += l_Radiance;\n"
            "  }\n"
            "\n");
    } else {
        // Without PBR the environment changes the base colour itself, so the lighting is applied
        // to it afterwards. Refraction is mixed in first and reflection over the result: powers of
        // 0.5 and 0.5 leave a quarter of the original colour, a quarter of refraction and half of
        // reflection.
        Put(s,
            "  vec3 l_InvFragViewDir = normalize(LOCALS.FragViewDir.xyz);\n"
            "  vec3 l_EnvNormal = vars.v_TBN[2];\n");
        PassBlend(s, "RefractionPower",
                  "    float l_RefrRatio = 1.0 / 1.52;\n"
                  "    vec3 l_RefrViewDir = vars.v_TransfVertPos.xyz + refract(l_InvFragViewDir, l_EnvNormal, "
                  "l_RefrRatio);\n",
                  "l_EnvTex", "texCube(_EnvironmentTexture, l_RefrViewDir)");
        Put(s, "\n");
        PassBlend(s, "ReflectionPower",
                  "    vec3 l_ReflViewDir = vars.v_TransfVertPos.xyz + -reflect(l_InvFragViewDir, l_EnvNormal);\n",
                  "l_EnvTex", "texCube(_EnvironmentTexture, l_ReflViewDir)");
        Put(s, "\n");
    }
    return HAS("VARYING_STRUCTS") ? s : WithoutVars(std::move(s));
}

TTavolinGLSLAddReflectionNode::TTavolinGLSLAddReflectionNode(TTavolinNodeBuilder* ABuilder)
    : TTavolinNodeEntity(ABuilder) {
    AddDefine("REFLECTION");
}

std::string TTavolinGLSLAddReflectionNode::ToString() const {
    std::string s;
    if (!SAMPLES("ReflectionTexture")) return s;
    // No set-up lines are needed: the coordinate comes ready from the vertex stage, and tex2DProj
    // divides it by w.
    PassBlend(s, "ReflectionPower", "", "l_ReflTex", "tex2DProj(_ReflectionTexture, vars.v_ReflProjTextureCoords)");
    return HAS("VARYING_STRUCTS") ? s : WithoutVars(std::move(s));
}

TTavolinGLSLAddRefractionNode::TTavolinGLSLAddRefractionNode(TTavolinNodeBuilder* ABuilder)
    : TTavolinNodeEntity(ABuilder) {
    AddDefine("REFRACTION");
}

// The refraction pass draws the scene from the scene camera, so its picture
// is sampled where the fragment lies on the screen: the clip position
// through the pass's bias matrix, as the reflection samples its own picture.
// A flat surface bends nothing.
std::string TTavolinGLSLAddRefractionNode::ToString() const {
    std::string s;
    if (!SAMPLES("RefractionTexture")) return s;
    // The coordinate is made for each fragment from the clip position, so it needs no varying of
    // its own; the product is left undivided for tex2DProj.
    PassBlend(s, "RefractionPower", "", "l_RefrTex",
              "tex2DProj(_RefractionTexture, _PassData[0]._RefractTextureMatrix * vars.v_WorldViewProjVertPos)");
    return HAS("VARYING_STRUCTS") ? s : WithoutVars(std::move(s));
}

TTavolinGLSLMergedColorOutputNode::TTavolinGLSLMergedColorOutputNode(TTavolinNodeBuilder* ABuilder)
    : TTavolinNodeEntity(ABuilder) {}

std::string TTavolinGLSLMergedColorOutputNode::ToString() const {
    std::string s;
    // Unlit shaders add up the four material colours and multiply them by the base colour. The
    // light sums play no part, and the early return skips the shadow factor as well.
    if (!HAS("LIGHTING")) {
        Put(s,
            "  LOCALS.SumColor = (_Material[0]._Emissive.rgb * _Material[0]._Emissive.a) + _Material[0]._Ambient.rgb + "
            "_Material[0]._Diffuse.rgb + _Material[0]._Specular.rgb;\n"
            "  LOCALS.SumColor *= LOCALS.BaseColor.rgb;\n");
        return s;
    }
    if (!HAS("PBR")) {
        // The emission is added last, so neither base colour nor attenuation dims it, while the
        // highlight is multiplied by the base colour along with the rest. SceneAttenuation is a
        // sum over the lights and is therefore clamped: two lights at 0.7 count as 1.0, not 1.4.
        Put(s,
            "  LOCALS.Specular *= LOCALS.SpecularColor;\n"
            "  LOCALS.SumColor = (_Material[0]._Ambient.rgb * LOCALS.Ambient) + (_Material[0]._Diffuse.rgb * "
            "LOCALS.Diffuse) + LOCALS.Specular;\n"
            "  LOCALS.SumColor = clamp(LOCALS.SceneAttenuation, 0.0, 1.0) * (LOCALS.SumColor * "
            "LOCALS.BaseColor.rgb);\n"
            "  LOCALS.SumColor += LOCALS.Emissive;\n");
    } else {
        Put(s, "  LOCALS.Diffuse *= _Material[0]._Diffuse.rgb * l_AO;\n");
        // In the specular-glossiness path the specular colour and the shininess are already in F0
        // and the roughness, so just the occlusion is applied here; multiplying them in again
        // would count them twice.
        Put(s, SpecularGlossiness(*FBuilder) ? "  LOCALS.Specular *= l_AO;\n"
                                         : "  LOCALS.Specular *= _Material[0]._Specular.rgb * l_Shininess * l_AO;\n");
        Put(s, "  LOCALS.Ambient = LOCALS.Diffuse * _Material[0]._Ambient.rgb * l_AO;\n");
        // Without an environment F0 stands in for the reflected light. Under ENVIRONMENT the
        // environment node is the one that adds a reflection, so this share is left out.
        if (!HAS("ENVIRONMENT"))
            Put(s,
                "  vec3 l_Radiance = getIBLRadianceGGX(F0, l_NdotV, l_Roughness, F0, l_SpecularWeight);\n"
                "  LOCALS.Specular += l_Radiance;\n");
        // Averages the intensities the loop summed: lights of 1 and 3 give 2. Without lights the
        // factor is 1.0, which avoids a division by zero. Specular and ambient light are folded
        // into the diffuse sum, so that the curve applied next works on the whole.
        Put(s,
            "  if(_LightsCount > 0){\n"
            "    l_LightIntensity = l_LightIntensity / float(_LightsCount);\n"
            "  } else {\n"
            "    l_LightIntensity = 1.0;\n"
            "  }\n"
            "  LOCALS.Diffuse += LOCALS.Specular;\n"
            "  LOCALS.Diffuse += LOCALS.Ambient * LOCALS.Shading.y;\n"
            "  LOCALS.SumColor = LOCALS.Diffuse * _ShadingIntensity * LOCALS.Shading.x;\n");
        // PBR applies tone mapping here, before intensity, attenuation and emission, and
        // TTavolinGLSLTonemappingNode is set against PBR so that the curve is not applied twice.
        // Without a tone-mapping define the colour still goes from linear to sRGB.
        Put(s, ToneMapDefine(*FBuilder) != nullptr
                   ? "  LOCALS.SumColor = toneMap(LOCALS.SumColor, _Material[0]._ToneMapExp);\n"
                   : "  LOCALS.SumColor = linearTosRGB(LOCALS.SumColor);\n");
        Put(s,
            "  LOCALS.SumColor *= l_LightIntensity;\n"
            "  LOCALS.SumColor *= clamp(LOCALS.SceneAttenuation, 0.0, 1.0);\n"
            "  LOCALS.SumColor += LOCALS.Emissive;\n"
            "\n");
    }
    // The sum grows by a shadow term for each light, so it is clamped before it scales the colour:
    // with one light under plain shadow mapping, a shadowed fragment has 0.5 and is drawn at half
    // brightness. The emission is in the colour by now and is dimmed along with it.
    if (ShadowMapped(*FBuilder))
        Put(s,
            "  LOCALS.ShadowSum = clamp(LOCALS.ShadowSum, 0.0, 1.0);\n"
            "  LOCALS.SumColor *= LOCALS.ShadowSum;\n");
    return s;
}

TTavolinGLSLTonemappingNode::TTavolinGLSLTonemappingNode(TTavolinNodeBuilder* ABuilder)
    : TTavolinNodeEntity(ABuilder) {
    AddNotDefine("PBR");
}

std::string TTavolinGLSLTonemappingNode::ToString() const {
    // The same test decides whether the functions node writes toneMap, so this call is not written
    // without its function.
    if (ToneMapDefine(*FBuilder) == nullptr) return {};
    return "  LOCALS.SumColor = toneMap(LOCALS.SumColor, _Material[0]._ToneMapExp);\r\n";
}

TTavolinGLSLToneMappingFuncsNode::TTavolinGLSLToneMappingFuncsNode(TTavolinNodeBuilder* ABuilder)
    : TTavolinGLSLDeclarationNode(ABuilder) {}

std::string TTavolinGLSLToneMappingFuncsNode::ToString() const {
    // One variant is written, the first that is defined, and each names its entry toneMap(vec3,
    // float), so the callers need not know which curve is active.
    const char* define = ToneMapDefine(*FBuilder);
    if (define == nullptr) return {};
    const std::string_view d = define;
    const bool pbr = HAS("PBR");
    // The exposure and ACES variants have no gamma step of their own, so under PBR this line adds
    // one. The variants that end in a power of INV_GAMMA must not use it, or they would be encoded
    // twice.
    const char* toSRGB = pbr ? "  l_Color = linearTosRGB(l_Color);\n" : "";
    std::string s;
    if (d == "TONEMAP_EXPOSURE") {
        // Plain scaling with no upper limit: a colour of 0.8 at exposure 2 becomes 1.6 before the
        // optional sRGB step.
        Put(s, "vec3 toneMap(vec3 p_Color, float p_Exposure){\n"
               "  vec3 l_Color = p_Color * p_Exposure;\n");
        Put(s, toSRGB);
        Put(s, "  return l_Color;\n"
               "}\n"
               "\n");
    } else if (d == "TONEMAP_ACES_NARKOWICZ") {
        // For bright input the fraction passes 1.0, nearing 2.51 / 2.43 or about 1.03, hence the
        // clamp. An input of 1.0 gives 2.54 / 3.16, about 0.80.
        Put(s,
            "vec3 toneMapACES_Narkowicz(vec3 p_Color){\n"
            "  return clamp((p_Color * (2.51 * p_Color + 0.03)) / (p_Color * (2.43 * p_Color + 0.59) + 0.14), 0.0, "
            "1.0);\n"
            "}\n"
            "\n"
            "vec3 toneMap(vec3 p_Color, float p_Exposure){\n"
            "  vec3 l_Color = toneMapACES_Narkowicz(p_Color * p_Exposure);\n");
        Put(s, toSRGB);
        Put(s, "  return l_Color;\n"
               "}\n"
               "\n");
    } else if (d == "TONEMAP_ACES_HILL" || d == "TONEMAP_ACES_HILL_EXPOSURE_BOOST") {
        // GLSL fills a mat3 column by column, so each line of numbers is a column, not a row. The
        // rows of the input matrix add up to 1 (0.59719 + 0.35458 + 0.04823), so grey stays grey.
        // The curve works in the space the first matrix leads to and the second leads back, so the
        // order of the three steps is fixed.
        Put(s,
            "const mat3 ACESInputMat = mat3(\n"
            "  0.59719, 0.07600, 0.02840,\n"
            "  0.35458, 0.90834, 0.13383,\n"
            "  0.04823, 0.01566, 0.83777\n"
            ");\n"
            "\n"
            "const mat3 ACESOutputMat = mat3(\n"
            "  1.60475, -0.10208, -0.00327,\n"
            "  -0.53108, 1.10813, -0.07276,\n"
            "  -0.07367, -0.00605, 1.07602\n"
            ");\n"
            "\n"
            "vec3 RRTAndODTFit(vec3 p_Color){\n"
            "  vec3 l_A = p_Color * (p_Color + 0.0245786) - 0.000090537;\n"
            "  vec3 l_B = p_Color * (0.983729 * p_Color + 0.4329510) + 0.238081;\n"
            "  return l_A / l_B;\n"
            "}\n"
            "\n"
            "vec3 toneMapACES_Hill(vec3 p_Color){\n"
            "  vec3 l_Color = ACESInputMat * p_Color;\n"
            "  l_Color = RRTAndODTFit(l_Color);\n"
            "  l_Color = ACESOutputMat * l_Color;\n"
            "  return clamp(l_Color, 0.0, 1.0);\n"
            "}\n"
            "\n"
            "vec3 toneMap(vec3 p_Color, float p_Exposure){\n"
            "  vec3 l_Color = p_Color * p_Exposure;\n");
        // Dividing by 0.6 brightens the input by about 1.67 before the curve; that is the whole
        // difference between the two variants of this branch.
        if (d == "TONEMAP_ACES_HILL_EXPOSURE_BOOST") Put(s, "  l_Color /= 0.6;\n");
        Put(s, "  l_Color = toneMapACES_Hill(l_Color);\n");
        Put(s, toSRGB);
        Put(s, "  return l_Color;\n"
               "}\n"
               "\n");
    } else if (d == "TONEMAP_REINHARD") {
        // The scaled exposure enters twice, as a gain and in the divisor. An input of 1.5 at
        // exposure 1 has l_Exposure = 1.5 and gives 2.25 / (1 + 1) = 1.125 before the gamma step.
        Put(s,
            "vec3 toneMap(vec3 p_Color, float p_Exposure){\n"
            "  float l_Exposure = p_Exposure * 1.5;\n"
            "  vec3 l_Color = p_Color * l_Exposure / (1.0 + p_Color / l_Exposure);\n"
            "  return pow(l_Color, vec3(INV_GAMMA));\n"
            "}\n"
            "\n");
    } else if (d == "TONEMAP_LUMABASED_REINHARD") {
        // Compresses the brightness and scales the three channels by the same ratio, which keeps
        // their proportions and so the hue. A luma of 1.0 becomes 0.5, so each channel is halved.
        // The weights add up to 1.
        Put(s,
            "vec3 toneMap(vec3 p_Color, float p_Exposure){\n"
            "  vec3 l_Color = p_Color * p_Exposure;\n"
            "  float l_Luma = dot(l_Color, vec3(0.2126, 0.7152, 0.0722));\n"
            "  float l_ToneMappedLuma = l_Luma / (1.0 + l_Luma);\n"
            "  l_Color *= l_ToneMappedLuma / l_Luma;\n"
            "  return pow(l_Color, vec3(INV_GAMMA));\n"
            "}\n"
            "\n");
    } else if (d == "TONEMAP_WP_LUMABASED_REINHARD") {
        // Like the plain luma form but with a white point: a luma equal to l_White = 2.0 becomes 2
        // * (1 + 2 / 4) / 3 = 1.0, and brighter input goes above 1.
        Put(s,
            "vec3 toneMap(vec3 p_Color, float p_Exposure){\n"
            "  const float l_White = 2.0;\n"
            "  vec3 l_Color = p_Color * p_Exposure;\n"
            "  float l_Luma = dot(l_Color, vec3(0.2126, 0.7152, 0.0722));\n"
            "  float l_ToneMappedLuma = l_Luma * (1.0 + l_Luma / (l_White * l_White)) / (1.0 + l_Luma);\n"
            "  l_Color *= l_ToneMappedLuma / l_Luma;\n"
            "  return pow(l_Color, vec3(INV_GAMMA));\n"
            "}\n"
            "\n");
    } else if (d == "TONEMAP_ROMBINDAHOUSE") {
        // For colours from 0 up the exponential stays below 1.0, so no clamp is needed. Black
        // gives exp(-1 / 0.15), about 0.0013, which the gamma step then lifts.
        Put(s,
            "vec3 toneMap(vec3 p_Color, float p_Exposure){\n"
            "  vec3 l_Color = p_Color * p_Exposure;\n"
            "  l_Color = exp(-1.0 / (2.72 * l_Color + 0.15));\n"
            "  return pow(l_Color, vec3(INV_GAMMA));\n"
            "}\n"
            "\n");
    } else if (d == "TONEMAP_FILMIC") {
        // The constants of this well-known filmic fit already include the step to display gamma,
        // so no power and no linearTosRGB follows, with PBR or without; adding one would brighten
        // the picture twice. Taking off 0.004 with a floor at 0 turns the darkest values into pure
        // black.
        Put(s,
            "vec3 toneMap(vec3 p_Color, float p_Exposure){\n"
            "  vec3 l_Color = p_Color * p_Exposure;\n"
            "  l_Color = max(vec3(0.0), l_Color - 0.004);\n"
            "  l_Color = (l_Color * (6.2 * l_Color + 0.5)) / (l_Color * (6.2 * l_Color + 1.7) + 0.06);\n"
            "  return l_Color;\n"
            "}\n"
            "\n");
    } else {
        // Reached for the one name left, TONEMAP_UNCHARTED2. The curve alone does not bring its
        // white point to 1.0, so the result is divided by the curve's value at 11.2: an input of
        // 5.6 at exposure 1 is doubled to 11.2 and gives 1.0.
        Put(s,
            "vec3 Uncharted2Tonemap(vec3 p_X){\n"
            "  const float A = 0.15;\n"
            "  const float B = 0.50;\n"
            "  const float C = 0.10;\n"
            "  const float D = 0.20;\n"
            "  const float E = 0.02;\n"
            "  const float F = 0.30;\n"
            "  return ((p_X * (A * p_X + C * B) + D * E) / (p_X * (A * p_X + B) + D * F)) - E / F;\n"
            "}\n"
            "\n"
            "vec3 toneMap(vec3 p_Color, float p_Exposure){\n"
            "  const float W = 11.2;\n"
            "  vec3 l_Color = Uncharted2Tonemap(p_Color * 2.0 * p_Exposure);\n"
            "  vec3 l_WhiteScale = 1.0 / Uncharted2Tonemap(vec3(W));\n"
            "  l_Color = l_Color * l_WhiteScale;\n"
            "  return pow(l_Color, vec3(INV_GAMMA));\n"
            "}\n"
            "\n");
    }
    return s;
}

TTavolinGLSLBrightnessColorNode::TTavolinGLSLBrightnessColorNode(TTavolinNodeBuilder* ABuilder)
    : TTavolinNodeEntity(ABuilder) {}

std::string TTavolinGLSLBrightnessColorNode::ToString() const { return "  LOCALS.SumColor *= _Brightness;\r\n"; }

TTavolinGLSLFragColorOutputNode::TTavolinGLSLFragColorOutputNode(TTavolinNodeBuilder* ABuilder)
    : TTavolinNodeEntity(ABuilder) {}

std::string TTavolinGLSLFragColorOutputNode::ToString() const {
    // Scales the alpha of the whole material: a factor of 0.5 turns a texture alpha of 0.8 into
    // 0.4. The local itself is changed, so a later test of LOCALS.Alpha sees the scaled value.
    std::string s = "  LOCALS.Alpha *= _Material[0]._Features.x;\r\n";
    s += HAS("DEPRECATED") ? "  gl_FragColor = vec4(LOCALS.SumColor, LOCALS.Alpha);\r\n"
                           : "  o_Albedo = vec4(LOCALS.SumColor, LOCALS.Alpha);\r\n";
    return s;
}

TTavolinGLSLColorClipNode::TTavolinGLSLColorClipNode(TTavolinNodeBuilder* ABuilder) : TTavolinNodeEntity(ABuilder) {
    AddDefine("USE_COLORCLIP");
}

std::string TTavolinGLSLColorClipNode::ToString() const {
    std::string s;
    // All three channels must lie within the tolerance in a: with 0.1, a clip red of 1.0 matches
    // 0.95 but not 0.85. The comparison is strict, so a tolerance of 0 removes nothing. It reads
    // the output variable and therefore has to come after the colour output.
    Put(s,
        "  if((abs(o_Albedo.r - _Material[0]._Clipping.r) < _Material[0]._Clipping.a) && (abs(o_Albedo.g - "
        "_Material[0]._Clipping.g) < _Material[0]._Clipping.a) && (abs(o_Albedo.b - _Material[0]._Clipping.b) < "
        "_Material[0]._Clipping.a)){\n"
        "    discard;\n"
        "  }\n");
    // The text is written for the named output and renamed for old GLSL, where the fragment colour
    // is the built-in gl_FragColor.
    return HAS("DEPRECATED") ? ReplaceAll(std::move(s), "o_Albedo", "gl_FragColor") : s;
}

TTavolinGLSLFogApplyNode::TTavolinGLSLFogApplyNode(TTavolinNodeBuilder* ABuilder) : TTavolinNodeEntity(ABuilder) {}

std::string TTavolinGLSLFogApplyNode::ToString() const {
    const char* output = HAS("VARYING_STRUCTS") ? "o_Albedo" : "gl_FragColor";
    // computeFog gives the clear share, so 1.0 minus it is the weight of the fog colour: a result
    // of 0.75 mixes in a quarter of fog. All four components are mixed, so the alpha moves towards
    // _FogColor.a too.
    return std::string("  ") + output + " = mix(" + output +
           ", _FogColor, 1.0 - computeFog(_FogMode, _FogStart, _FogEnd, _FogDensity, LOCALS.TransfVertPos.xyz, "
           "_EyePos.xyz));\r\n";
}

TTavolinGLSLWeightedBlendedOITNode::TTavolinGLSLWeightedBlendedOITNode(TTavolinNodeBuilder* ABuilder)
    : TTavolinNodeEntity(ABuilder) {
    // The text writes several named outputs, such as o_Position, o_Normals and o_Alpha, while the
    // snippets' old GLSL form writes to gl_FragColor alone.
    AddNotDefine("DEPRECATED");
}

std::string TTavolinGLSLWeightedBlendedOITNode::ToString() const {
    std::string s;
    // These flags share _Options with the clipping plane's 0x01, so the three values must stay
    // separate bits.
    Put(s, "  const int c_IsTranslucent = 0x02;\n");
    Put(s, "  const int c_BlendsOver = 0x04;\n");
    if (HAS("DEFERRED")) {
        // A translucent fragment with an alpha below 0.003 is dropped: it would add nothing
        // visible and yet write its position and normal. Opaque fragments get those two outputs in
        // the common part at the end.
        Put(s,
            "  if((_Options & c_IsTranslucent) != 0){\n"
            "    if(LOCALS.Alpha >= 0.003){\n"
            "      o_Position = vec4(LOCALS.TransfVertPos.xyz, vars.v_WorldViewProjVertPos.z);\n"
            "      o_Normals = LOCALS.Normal.xyz;\n"
            "    } else {\n"
            "      discard;\n"
            "    }\n"
            "  }\n"
            "  o_Ambient = _Material[0]._Ambient.rgb;\n"
            "  o_Emissive = LOCALS.Emissive;\n"
            "  o_Specular = LOCALS.Specular.rgb;\n"
            "\n");
        // The tiled local is filled under USE_TEXTURE, so the atlas form asks for both defines;
        // the other form takes the interpolated coordinate, which does not depend on them.
        Put(s, HAS("USE_TEXTURE_ATLAS") && HAS("USE_TEXTURE")
                   ? "  o_Components = vec4(LOCALS.TexCoord0.x, LOCALS.TexCoord0.y, 1.0, 1.0);\n"
                   : "  o_Components = vec4(vars.v_TexCoord0.x, vars.v_TexCoord0.y, 1.0, 1.0);\n");
    } else {
        // Differs from the deferred form in the w of o_Position, which takes the window depth in
        // place of the projected z, and leaves out the ambient, specular and component outputs.
        Put(s,
            "  if((_Options & c_IsTranslucent) != 0){\n"
            "    if(LOCALS.Alpha >= 0.003){\n"
            "      o_Position = vec4(LOCALS.TransfVertPos.xyz, LOCALS.FragDepth);\n"
            "      o_Normals = LOCALS.Normal.xyz;\n"
            "      o_Emissive = LOCALS.Emissive;\n"
            "    } else {\n"
            "      discard;\n"
            "    }\n"
            "  }\n");
    }
    // Weighted blended transparency: premultiplied colour times a weight that falls with distance,
    // so overlapping surfaces can be summed without sorting. The distance factor is held between
    // 0.01 and 3000. c_BlendsOver sets the weight to 1.0, leaving plain premultiplied colour:
    // (0.8, 0.4, 0) at alpha 0.5 becomes (0.4, 0.2, 0, 0.5). The text reads o_Albedo and then
    // overwrites it, so the colour output and snippets that test or change that colour must come
    // before it.
    Put(s,
        "  if((_Options & c_IsTranslucent) != 0){\n"
        "    vec4 l_WBOITColor = o_Albedo;\n"
        "    float l_FragVertDist = abs(vars.v_WorldViewProjVertPos.z / _EyePos.z);\n"
        "    float l_FragDist = clamp(0.03 / (1e-5 + pow(l_FragVertDist, 4.0)), 1e-2, 3e3);\n"
        "    float l_Weight = max(min(1.0, max(max(l_WBOITColor.r, l_WBOITColor.g), l_WBOITColor.b) * "
        "l_WBOITColor.a), l_WBOITColor.a) * l_FragDist;\n"
        "    if((_Options & c_BlendsOver) != 0) l_Weight = 1.0;\n"
        "    o_Albedo = vec4(l_WBOITColor.rgb * l_WBOITColor.a, l_WBOITColor.a) * l_Weight;\n"
        "    o_Alpha = l_WBOITColor.a;\n"
        "    o_Emissive = LOCALS.Emissive;\n"
        "  } else {\n"
        "    o_Position = vec4(LOCALS.TransfVertPos.xyz, vars.v_WorldViewProjVertPos.z);\n"
        "    o_Normals = LOCALS.Normal.xyz;\n"
        "    o_Emissive = LOCALS.Emissive;\n"
        "    o_Alpha = 1.0;\n"
        "  }\n"
        "\n");
    return HAS("VARYING_STRUCTS") ? s : WithoutVars(std::move(s));
}

#undef HAS

}  // namespace Tavolin

// The generated stages for the define sets that materials and their variants
// make, with the samplers the material would declare: each pair passes the
// independent GLSL front end and links on the driver. Define sets that ask
// for a missing name fail in both.

#include <gtest/gtest.h>

#include "lib/context/ContextFixture.h"
#include "lib/materials/MaterialsSupport.h"

namespace {

using namespace Tavolin;
using namespace TavolinTest;

// Two tables of define sets, ValidRows and InvalidRows, drive four tests. MakeStages turns a row
// into a vertex and a fragment stage, and the texts of both go either to RunGlslang, which is
// judged by its exit code, or to LinksOnDriver, which returns a flag and a message. The front-end
// tests are plain tests, while the driver tests sit on a fixture derived from ContextTest. The
// name lists below are the common parts from which the rows are put together with Plus.
const std::vector<std::string> Lit = {"CLIPPINGPLANE", "LIGHTING", "USE_SPECULAR", "USE_TEXTURE"};
const std::vector<std::string> Mapped = {"CLIPPINGPLANE", "LIGHTING", "USE_SPECULAR", "USE_TEXTURE",
                                         "DISPLACEMENT", "NORMALMAP", "BUMP"};
// Sampler names for the last list of a define set. A row that leaves that list empty switches a
// map on without giving it a sampler.
const std::vector<std::string> PBRPool = {"MetalnessTexture", "RoughnessTexture", "AmbientOcclusionTexture",
                                          "EmissiveTexture", "SpecularMapTexture"};
// Texture defines for the third list of a define set. The emissive one is not among them; the row
// with all maps adds it.
const std::vector<std::string> PBRTex = {"USE_TEXTURE0", "PBR_TEX", "PBR_TEX_ALBEDO", "PBR_TEX_METALLIC",
                                         "PBR_TEX_ROUGHNESS", "PBR_TEX_AO"};

// Takes the list by value, so the shared constants stay as they are: Plus(Lit, {"PHONG"}) returns
// five names while Lit keeps its four. Names are appended in order and duplicates are not removed.
std::vector<std::string> Plus(std::vector<std::string> A, std::initializer_list<const char*> B) {
    for (const char* s : B) A.emplace_back(s);
    return A;
}

// One define set and how far it is taken. A row with Link false still goes through the front end;
// only the driver test passes over it.
struct TRow {
    TDefineSet Set;
    bool Link;            // also linked on the driver
    bool Samplers = true;  // with the samplers the material would declare
};

// Rows whose stages both checks must accept. Each starts with its label, which the failure
// messages print, so it should tell the row apart from its neighbours.
std::vector<TRow> ValidRows() {
    std::vector<TRow> rows = {
        {{"fresh material", {"CLIPPINGPLANE", "BLINNPHONG"}, {}, {}, {}}, true},
        {{"unlit textured", {"CLIPPINGPLANE", "USE_TEXTURE"}, {"USE_TEXTURE0"}, {}, {}}, true},
        {{"vertex colour", {"CLIPPINGPLANE", "BLINNPHONG", "LIGHTING", "USE_SPECULAR", "USE_VERTEXCOLOR"}, {}, {}, {}},
         true},
        {{"Lambert", {"CLIPPINGPLANE", "LIGHTING", "USE_TEXTURE"}, {"USE_TEXTURE0"}, {}, {}}, true},
        {{"Phong", Plus(Lit, {"PHONG"}), {"USE_TEXTURE0"}, {}, {}}, true},
        {{"Blinn", Plus(Lit, {"BLINNPHONG"}), {"USE_TEXTURE0"}, {}, {}}, false},
        {{"normal map", Plus(Mapped, {"BLINNPHONG"}), {"USE_TEXTURE0"}, {}, {}}, true},
        {{"bump map", Plus(Lit, {"BLINNPHONG", "SPECULARMAP"}), {"USE_TEXTURE0"}, {}, {"SpecularMapTexture"}}, true},
        {{"parallax", Plus(Mapped, {"BLINNPHONG", "POM", "POM_DISCARD"}), {"USE_TEXTURE0"}, {}, {"POMTexture"}},
         true},
        {{"physically based", Plus(Mapped, {"PBR"}), PBRTex, {}, PBRPool}, false},
        {{"physically based, all maps", Plus(Mapped, {"PBR"}), Plus(PBRTex, {"PBR_TEX_EMISSIVE"}), {},
          Plus(PBRPool, {"POMTexture"})},
         true},
        {{"physically based, specular-glossiness", Plus(Mapped, {"PBR"}), Plus(PBRTex, {"SpecularMapTexture"}), {},
          PBRPool},
         true},
        {{"physically based, no textures", {"CLIPPINGPLANE", "LIGHTING", "PBR"}, {"PBR_TEX"}, {}, {}}, false},
        {{"shadow mapping", Plus(Lit, {"BLINNPHONG", "SHADOW", "SHADOWMAPPING"}), {"USE_TEXTURE0"}, {}, {}}, true},
        {{"variance shadow mapping", Plus(Lit, {"BLINNPHONG", "SHADOW", "VARIANCESHADOWMAPPING"}), {"USE_TEXTURE0"},
          {}, {}},
         true},
        {{"reflection and refraction", Plus(Lit, {"BLINNPHONG", "REFLECTION", "REFRACTION"}), {"USE_TEXTURE0"}, {},
          {}},
         true},
        {{"environment", Plus(Lit, {"BLINNPHONG", "ENVIRONMENT"}), {"USE_TEXTURE0"}, {}, {}}, true},
        {{"environment, physically based", Plus(Mapped, {"PBR", "ENVIRONMENT"}), PBRTex, {}, PBRPool}, true},
        {{"cut-off and colour clip", Plus(Lit, {"BLINNPHONG"}), {"USE_TEXTURE0", "USE_ALPHACUTOFF", "USE_COLORCLIP"},
          {}, {}},
         false},
        {{"depth map", Plus(Lit, {"BLINNPHONG", "DEPTH"}), {"USE_TEXTURE0"}, {}, {}}, false},
        {{"deferred", Plus(Lit, {"BLINNPHONG", "DEFERRED"}), {"USE_TEXTURE0"}, {}, {}}, true},
        // A map that is switched on but has no sampler is left out; the
        // texture functions come with anything that samples.
        {{"shadow without texturing", {"CLIPPINGPLANE", "LIGHTING", "BLINNPHONG", "SHADOW", "SHADOWMAPPING"}, {}, {},
          {}},
         true},
        {{"specular map without its sampler", Plus(Lit, {"BLINNPHONG", "SPECULARMAP"}), {"USE_TEXTURE0"}, {}, {}},
         true},
        {{"every map without a sampler", Plus(Mapped, {"PBR", "SPECULARMAP", "POM", "SHADOW", "SHADOWMAPPING",
                                                        "REFLECTION", "REFRACTION", "SpecularMapTexture"}),
          PBRTex, {}, {}},
         true, false},
        {{"extra coordinates and point sprites",
          Plus(Lit, {"USE_TEXCOORD1", "USE_TEXCOORD2", "USE_TEXCOORD3", "USE_POINTSPRITE", "DISPLACEMENT",
                     "DISPLACE_VAR"}),
          {"USE_TEXTURE0"}, {}, {}},
         false},
    };
    // Each tone map, unlit and lit, and its physically based form.
    for (const char* tone : {"TONEMAP_EXPOSURE", "TONEMAP_ACES_NARKOWICZ", "TONEMAP_ACES_HILL",
                             "TONEMAP_ACES_HILL_EXPOSURE_BOOST", "TONEMAP_REINHARD", "TONEMAP_LUMABASED_REINHARD",
                             "TONEMAP_WP_LUMABASED_REINHARD", "TONEMAP_ROMBINDAHOUSE", "TONEMAP_FILMIC",
                             "TONEMAP_UNCHARTED2"}) {
        // Ten tone maps at two rows each add twenty rows. The tone define joins the third list,
        // and Link is false, so these go through the front end only.
        rows.push_back({{std::string(tone), Plus(Lit, {"BLINNPHONG"}), {"USE_TEXTURE0", tone}, {}, {}}, false});
        rows.push_back({{std::string(tone) + ", physically based", Plus(Mapped, {"PBR"}), Plus(PBRTex, {tone}), {},
                         PBRPool},
                        false});
    }
    return rows;
}

// Rows that must be rejected. Each takes a set that is valid by itself, Lit with BLINNPHONG and
// texture 0, and adds one define, so the failure comes from that define.
std::vector<TRow> InvalidRows() {
    return {
        {{"attribute and varying forms", Plus(Lit, {"BLINNPHONG"}), {"USE_TEXTURE0"}, {"INOUTVARS"}, {}}, true},
        {{"older GLSL outputs", Plus(Lit, {"BLINNPHONG", "DEPRECATED"}), {"USE_TEXTURE0"}, {}, {}}, true},
    };
}

TEST(GeneratedShaderValidation, EveryMaterialDefineSetPassesTheFrontEnd) {
    for (const TRow& row : ValidRows()) {
        TStages stages = MakeStages(row.Set, row.Samplers);
        // The -l option makes the validator link the two stages as well, so a varying that the
        // pair declares differently fails here and not only on the driver.
        const TToolResult r = RunGlslang("-l", stages.Vertex->ToString(), stages.Fragment->ToString());
        // EXPECT and not ASSERT, so one bad row does not hide the ones after it. The tool's output
        // is printed beside the row's name.
        EXPECT_EQ(r.ExitCode, 0) << row.Set.Name << "\n" << r.Output;
    }
}

TEST(GeneratedShaderValidation, DefineSetsThatNameMissingThingsFailTheFrontEnd) {
    for (const TRow& row : InvalidRows()) {
        TStages stages = MakeStages(row.Set);
        const TToolResult r = RunGlslang("-l", stages.Vertex->ToString(), stages.Fragment->ToString());
        EXPECT_NE(r.ExitCode, 0) << row.Set.Name;
    }
}

// Linking on the driver needs a live context, which the base fixture provides; the front-end tests
// above do without one.
class GeneratedShaderLink : public ContextTest {
protected:
    // Turns the stages into text for LinksOnDriver. AMessage is filled for the caller, who prints
    // it beside the row.
    bool Links(const TStages& AStages, std::string& AMessage) {
        return LinksOnDriver(AStages.Vertex->ToString(), AStages.Fragment->ToString(), AMessage);
    }
};

TEST_F(GeneratedShaderLink, MaterialDefineSetsLinkOnTheDriver) {
    for (const TRow& row : ValidRows()) {
        if (!row.Link) continue;
        std::string message;
        // The message can be streamed in the same statement, because Links has run and filled it
        // before the failure text is put together.
        EXPECT_TRUE(Links(MakeStages(row.Set, row.Samplers), message)) << row.Set.Name << "\n" << message;
    }
}

TEST_F(GeneratedShaderLink, DefineSetsThatNameMissingThingsFailOnTheDriver) {
    // A fresh message for each row. It is only passed along here, since for these rows the failure
    // to link is the expected result.
    for (const TRow& row : InvalidRows()) {
        std::string message;
        EXPECT_FALSE(Links(MakeStages(row.Set), message)) << row.Set.Name;
    }
}

}  // namespace

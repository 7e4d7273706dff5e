#pragma once
// Helpers of the shader generation tests: builders with a define set and the
// samplers a material would declare for it, and a run of the independent GLSL
// front end over a pair of generated stages.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/context/ContextFixture.h"
#include "lib/materials/Tavolin.Material.Default.GLSL.h"
#include "support/Glslang.h"

namespace TavolinTest {

// The defines a material and its variant put on the two builders.
struct TDefineSet {
    std::string Name;
    std::vector<std::string> Both;      // added to both stages
    std::vector<std::string> Fragment;  // added to the fragment stage only
    std::vector<std::string> Remove;    // removed from both stages
    std::vector<std::string> Extra;     // extra fragment samplers of the variant's pool
};

struct TStages {
    std::unique_ptr<Tavolin::TTavolinGLSLVertexShader> Vertex;
    std::unique_ptr<Tavolin::TTavolinGLSLFragmentShader> Fragment;
};

inline void AddSampler(Tavolin::TTavolinNodeBuilder& ABuilder, const std::string& AName,
                       Tavolin::TTavolinTextureKind AKind = Tavolin::TTavolinTextureKind::Texture2D) {
    auto* node = new Tavolin::TTavolinGLSLTextureUniformNode(&ABuilder);
    node->SetId(AName);
    node->SetTextureKind(AKind);
    ABuilder.Globals()->Uniforms()->Textures()->Add(node);
}

// The default pool entries the material allows for the fragment builder's
// defines, in pool order; the displacement map belongs to the vertex stage.
inline void AddDefaultSamplers(TStages& AStages, const std::vector<std::string>& AExtra) {
    using K = Tavolin::TTavolinTextureKind;
    auto& f = *AStages.Fragment;
    auto& v = *AStages.Vertex;
    if (f.Defined("USE_TEXTURE0")) AddSampler(f, "Texture0");
    if (f.Defined("NORMALMAP")) AddSampler(f, "NormalMapTexture");
    if (v.Defined("DISPLACEMENT")) AddSampler(v, "DisplacementMapTexture");
    if (f.Defined("DEPTH")) AddSampler(f, "DepthTexture");
    if (f.Defined("REFLECTION")) AddSampler(f, "ReflectionTexture");
    if (f.Defined("REFRACTION")) AddSampler(f, "RefractionTexture");
    if (f.Defined("ENVIRONMENT")) AddSampler(f, "EnvironmentTexture", K::CubeMap);
    if (f.Defined("SHADOW") && (f.Defined("SHADOWMAPPING") || f.Defined("VARIANCESHADOWMAPPING")))
        for (int i = 0; i < 8; ++i) AddSampler(f, "ShadowMapTexture" + std::to_string(i));
    for (const std::string& name : AExtra) AddSampler(f, name);
}

inline TStages MakeStages(const TDefineSet& ASet, bool ASamplers = true) {
    TStages s;
    s.Vertex = Tavolin::TTavolinNodeBuilder::Create<Tavolin::TTavolinGLSLVertexShader>(nullptr);
    s.Fragment = Tavolin::TTavolinNodeBuilder::Create<Tavolin::TTavolinGLSLFragmentShader>(nullptr);
    for (const std::string& d : ASet.Both) {
        s.Vertex->AddDefine(d);
        s.Fragment->AddDefine(d);
    }
    for (const std::string& d : ASet.Fragment) s.Fragment->AddDefine(d);
    for (const std::string& d : ASet.Remove) {
        s.Vertex->RemoveDefine(d);
        s.Fragment->RemoveDefine(d);
    }
    if (ASamplers) AddDefaultSamplers(s, ASet.Extra);
    return s;
}

// Compiles and links the two texts through the engine's program class on the
// current GPU context; false (with the log in AMessage) when either step fails.
inline bool LinksOnDriver(const std::string& AVertex, const std::string& AFragment, std::string& AMessage) {
    Fw::Log::TCapture log;
    auto* vs = MakeShader("generated", Fw::TContextShaderKind::VertexShader, AVertex);
    auto* ps = MakeShader("generated", Fw::TContextShaderKind::PixelShader, AFragment);
    try {
        vs->Initialize();
        ps->Initialize();
        for (const std::string& line : log.Lines())
            if (line.find("Compile Exception") != std::string::npos) {
                AMessage = line;
                return false;
            }
        std::unique_ptr<Tavolin::TShaderProgram> program =
            Tavolin::ShaderProgramClass().Create(&Tavolin::TContextOpenGLLinux::Class(), vs, ps);
        return program != nullptr && program->Available();
    } catch (const Fw::Exception& e) {
        AMessage = e.Message();
        return false;
    }
}

}  // namespace TavolinTest

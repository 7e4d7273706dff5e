// Shader generation against shader compilation: for each define set a
// material variant makes, the text of both stages from the node trees
// (ToString of the vertex and the fragment builder) beside llvmpipe's
// compile and link of the same two texts. Printed at the end: the time of
// both per define set and the ratio generation / compile.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Rounds.h"
#include "lib/context/Tavolin.Context.Buffers.OpenGL.h"
#include "lib/context/Tavolin.Context.Extension.OpenGL.h"
#include "lib/context/Tavolin.Context.GLES.Linux.h"
#include "lib/context/Tavolin.Context.GLES.h"
#include "lib/context/Tavolin.Context.Memory.OpenGL.h"
#include "lib/context/Tavolin.Context.Shader.OpenGL.h"
#include "lib/context/Tavolin.Context.Texturing.OpenGL.h"
#include "lib/context/Tavolin.Context.Types.OpenGL.h"
#include "lib/context/Tavolin.Context.h"
#include "lib/materials/Tavolin.Material.Default.GLSL.h"
#include "platform/gl/GL.h"

namespace {

using namespace Tavolin;

// One define set: Both goes to the two stages alike and Fragment to the fragment stage alone. The
// lists hold bare pointers, here to string literals, so nothing needs freeing.
struct TVariant {
    const char* Name;
    std::vector<const char*> Both;
    std::vector<const char*> Fragment;
    std::vector<const char*> Samplers;  // fragment samplers besides the displacement map
};

// A row's position is its benchmark argument, so "phong", third in the list, runs as
// Generate/phong/2 and CompileAndLink/phong/2. main builds the same text again to look up the
// results.
const std::vector<TVariant> Variants = {
    {"fresh", {"CLIPPINGPLANE", "BLINNPHONG"}, {}, {}},
    {"vertexcolour", {"CLIPPINGPLANE", "BLINNPHONG", "LIGHTING", "USE_SPECULAR", "USE_VERTEXCOLOR"}, {}, {}},
    {"phong", {"CLIPPINGPLANE", "PHONG", "LIGHTING", "USE_SPECULAR", "USE_TEXTURE"}, {"USE_TEXTURE0"}, {"Texture0"}},
    {"normalmap",
     {"CLIPPINGPLANE", "BLINNPHONG", "LIGHTING", "USE_SPECULAR", "USE_TEXTURE", "DISPLACEMENT", "NORMALMAP", "BUMP"},
     {"USE_TEXTURE0"},
     {"Texture0", "NormalMapTexture"}},
    {"parallax",
     {"CLIPPINGPLANE", "BLINNPHONG", "LIGHTING", "USE_SPECULAR", "USE_TEXTURE", "DISPLACEMENT", "NORMALMAP", "BUMP",
      "POM", "POM_DISCARD"},
     {"USE_TEXTURE0"},
     {"Texture0", "NormalMapTexture", "POMTexture"}},
    {"pbr",
     {"CLIPPINGPLANE", "PBR", "LIGHTING", "USE_SPECULAR", "USE_TEXTURE", "DISPLACEMENT", "NORMALMAP", "BUMP"},
     {"USE_TEXTURE0", "PBR_TEX", "PBR_TEX_ALBEDO", "PBR_TEX_METALLIC", "PBR_TEX_ROUGHNESS", "PBR_TEX_AO"},
     {"Texture0", "NormalMapTexture", "MetalnessTexture", "RoughnessTexture", "AmbientOcclusionTexture",
      "EmissiveTexture", "SpecularMapTexture"}},
    {"shadows",
     {"CLIPPINGPLANE", "BLINNPHONG", "LIGHTING", "USE_SPECULAR", "USE_TEXTURE", "SHADOW", "SHADOWMAPPING"},
     {"USE_TEXTURE0"},
     {"Texture0", "ShadowMapTexture0", "ShadowMapTexture1", "ShadowMapTexture2", "ShadowMapTexture3",
      "ShadowMapTexture4", "ShadowMapTexture5", "ShadowMapTexture6", "ShadowMapTexture7"}},
};

// Owns the two builders of one variant; both go when it leaves scope.
struct TStages {
    std::unique_ptr<TTavolinGLSLVertexShader> Vertex;
    std::unique_ptr<TTavolinGLSLFragmentShader> Fragment;
};

// Puts a texture uniform node straight into the builder's global uniforms, so it has to run before
// ToString is called for the text to be made from a tree with that sampler.
void AddSampler(TTavolinNodeBuilder& ABuilder, const char* AName) {
    auto* node = new TTavolinGLSLTextureUniformNode(&ABuilder);
    node->SetId(AName);
    ABuilder.Globals()->Uniforms()->Textures()->Add(node);
}

// Makes both node trees of a variant, but no text yet. For "parallax" this adds 10 defines and one
// sampler to the vertex stage, 11 defines and three samplers to the fragment stage; "fresh" gets
// two defines in each and no sampler.
TStages Build(const TVariant& AVariant) {
    TStages s{TTavolinNodeBuilder::Create<TTavolinGLSLVertexShader>(nullptr),
              TTavolinNodeBuilder::Create<TTavolinGLSLFragmentShader>(nullptr)};
    for (const char* d : AVariant.Both) {
        s.Vertex->AddDefine(d);
        s.Fragment->AddDefine(d);
    }
    for (const char* d : AVariant.Fragment) s.Fragment->AddDefine(d);
    // Asks the define set filled by the loop over Both, so it must stay below that loop.
    if (s.Vertex->Defined("DISPLACEMENT")) AddSampler(*s.Vertex, "DisplacementMapTexture");
    for (const char* name : AVariant.Samplers) AddSampler(*s.Fragment, name);
    return s;
}

// The shared GL context with the engine's context class, so that the
// builders' define sets carry the driver's own strings.
void StartContext() {
    // Both benchmark functions call this on each run; the static local lets the initializers run
    // once per process and keeps their outcome, so a failed start is not tried again.
    static const bool started = [] {
        ContextTypesOpenGL::Initialize();
        ContextMemoryOpenGL::Initialize();
        ContextExtensionOpenGL::Initialize();
        ContextTexturingOpenGL::Initialize();
        ContextBuffersOpenGL::Initialize();
        ContextShaderOpenGL::Initialize();
        ContextModule::Initialize();
        ContextGLES::Initialize();
        RegisterLinuxContext();
        return TContextOpenGLLinux::Class().Valid();
    }();
    if (!started) std::fprintf(stderr, "no GL context\n");
}

// The trees are built once, outside the timed loop, so a round costs two ToString calls and the
// handling of their strings.
void BM_Generate(benchmark::State& AState) {
    StartContext();
    TStages s = Build(Variants[static_cast<std::size_t>(AState.range(0))]);
    std::size_t bytes = 0;
    for (auto _ : AState) {
        std::string v = s.Vertex->ToString();
        std::string f = s.Fragment->ToString();
        // Overwritten each round; the counter shows the last round's size, both stages together.
        bytes = v.size() + f.size();
        benchmark::DoNotOptimize(v.data());
        benchmark::DoNotOptimize(f.data());
    }
    AState.counters["text_bytes"] = static_cast<double>(bytes);
}

// The null length array makes GL read up to the terminator that c_str() guarantees, and GL copies
// the text, so AText need not outlive the call. The compile status is not asked here: a stage that
// failed to compile makes the link fail, which the caller checks. The caller deletes the shader.
GLuint Compile(GLenum AType, const std::string& AText) {
    const GLuint shader = glCreateShader(AType);
    const char* text = AText.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    return shader;
}

void BM_CompileAndLink(benchmark::State& AState) {
    StartContext();
    TStages s = Build(Variants[static_cast<std::size_t>(AState.range(0))]);
    // Generated before the loop, so that the builders' work stays out of the compile time.
    const std::string v = s.Vertex->ToString();
    const std::string f = s.Fragment->ToString();
    // A comment that differs on every round keeps the driver's shader cache
    // from answering instead of the compiler.
    static std::uint64_t round = 0;
    for (auto _ : AState) {
        // The counter is static, so it runs on through later variants and repeated calls instead
        // of starting again at 1. Both stages of a round share the tag.
        const std::string tag = "// round " + std::to_string(++round) + "\r\n";
        const GLuint vs = Compile(GL_VERTEX_SHADER, v + tag);
        const GLuint fs = Compile(GL_FRAGMENT_SHADER, f + tag);
        const GLuint program = glCreateProgram();
        glAttachShader(program, vs);
        glAttachShader(program, fs);
        glLinkProgram(program);
        GLint linked = 0;
        // Reading the status also makes the driver finish a link it may have put off, so that its
        // cost falls within this round.
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        // Deleted ahead of the check, so a failed round leaves no GL objects behind either.
        glDeleteProgram(program);
        glDeleteShader(vs);
        glDeleteShader(fs);
        if (linked == 0) {
            // SkipWithError does not leave the loop by itself, hence the break.
            AState.SkipWithError("link failed");
            break;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (std::size_t i = 0; i < Variants.size(); ++i) {
        const std::string name = Variants[i].Name;
        benchmark::RegisterBenchmark(("Generate/" + name).c_str(), BM_Generate)
            ->Arg(static_cast<int>(i))
            ->Unit(benchmark::kNanosecond);
        benchmark::RegisterBenchmark(("CompileAndLink/" + name).c_str(), BM_CompileAndLink)
            ->Arg(static_cast<int>(i))
            ->Unit(benchmark::kNanosecond);
    }
    // Has to come before Initialize, which parses the argument list.
    Bench::AddRoundArguments(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Bench::TRoundsReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nShader text generation against llvmpipe compile and link (ratio = generation / compile; median of\n"
                "interleaved repetitions by wall clock, with its range):\n");
    for (std::size_t i = 0; i < Variants.size(); ++i) {
        const std::string name = Variants[i].Name, arg = "/" + std::to_string(i);
        // The names must match the registered ones to the letter, argument included, such as
        // "Generate/pbr/5". Generation goes first, as the ratio is generation / compile.
        const Bench::TRounds r = reporter.Pair("Generate/" + name + arg, "CompileAndLink/" + name + arg);
        // A variant without ratios gets no line in the table.
        if (r.Ratios.empty()) continue;
        // Seconds times 1e6 gives microseconds: 0.00025 s prints as 250.0 us.
        std::printf("  %-14s generation %9.1f us  compile+link %9.1f us  %s\n", Variants[i].Name,
                    r.OursSeconds() * 1e6, r.PeerSeconds() * 1e6, Bench::RatioText(r).c_str());
    }
    benchmark::Shutdown();
    return 0;
}

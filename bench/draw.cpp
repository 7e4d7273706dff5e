// Draw-call throughput of the engine's render context against the same draws
// issued with raw GL in the same program: one small coloured quad per mesh,
// each with its own model matrix, into the same off-screen target. The engine
// path goes through the material application (program cache, matrix upload),
// the render-pass check and the batch draw; the raw path sets the same
// program, uniform and client arrays by hand. Printed at the end: the time
// per draw of both and the time ratio engine / raw for each mesh count (above
// 1 means the engine is slower), beside the goal.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/graphics/Context3D.h"
#include "framework/graphics/Material.h"
#include "framework/graphics/Shaders.h"
#include "framework/graphics/Texture.h"
#include "framework/graphics/VertexBuffer.h"
#include "lib/context/Tavolin.Context.Buffers.OpenGL.h"
#include "lib/context/Tavolin.Context.Extension.OpenGL.h"
#include "lib/context/Tavolin.Context.GLES.Linux.h"
#include "lib/context/Tavolin.Context.GLES.h"
#include "lib/context/Tavolin.Context.Memory.OpenGL.h"
#include "lib/context/Tavolin.Context.Shader.OpenGL.h"
#include "lib/context/Tavolin.Context.Texturing.OpenGL.h"
#include "lib/context/Tavolin.Context.Types.OpenGL.h"
#include "lib/context/Tavolin.Context.h"
#include "platform/gl/GL.h"

namespace {

using namespace Tavolin;

const char* VertexCode = R"(#version 430
in vec3 a_Position;
in vec4 a_Color;
uniform vec4 _MVP[4];
out vec4 v_Color;
void main() {
    vec4 p = vec4(a_Position, 1.0);
    gl_Position = vec4(dot(_MVP[0], p), dot(_MVP[1], p), dot(_MVP[2], p), dot(_MVP[3], p));
    v_Color = a_Color.bgra;
}
)";

const char* PixelCode = R"(#version 430
in vec4 v_Color;
out vec4 o_Color;
void main() { o_Color = v_Color; }
)";

class TBenchMaterial : public Fw::TCustomMaterial {
public:
    TBenchMaterial(Fw::TContextShader* AVS, Fw::TContextShader* APS) {
        SetVertexShader(AVS);
        SetPixelShader(APS);
        SetMaterialProperty(Fw::TMaterialProperty::ModelViewProjection, "MVP");
    }
};

Fw::TContextShader* Shader(const char* AName, Fw::TContextShaderKind AKind, const char* ACode,
                           Fw::TContextShaderVariables AVariables) {
    const std::string code(ACode);
    return Fw::TShaderManager::RegisterShaderFromData(
        AName, AKind, code,
        {Fw::TContextShaderSource::Create(Fw::TContextShaderArch::GLSL,
                                          std::vector<std::uint8_t>(code.begin(), code.end()),
                                          std::move(AVariables))});
}

// Everything both paths share: the context, its target, the shaders, one
// quad and a model matrix per mesh.
struct TScene {
    Fw::TTexture Target;
    Fw::TContext3D* Context = nullptr;
    TTavolinContext* Engine = nullptr;
    Fw::TContextShader* VS = nullptr;
    Fw::TContextShader* PS = nullptr;
    std::unique_ptr<TBenchMaterial> Material;
    Fw::TVertexBuffer Vertices{{Fw::TVertexFormat::Vertex, Fw::TVertexFormat::Color0}, 4};
    Fw::TIndexBuffer Indices{6};
    std::vector<Fw::TMatrix3D> Models;

    TScene() {
        ContextTypesOpenGL::Initialize();
        ContextMemoryOpenGL::Initialize();
        ContextExtensionOpenGL::Initialize();
        ContextTexturingOpenGL::Initialize();
        ContextBuffersOpenGL::Initialize();
        ContextShaderOpenGL::Initialize();
        ContextModule::Initialize();
        ContextGLES::Initialize();
        RegisterLinuxContext();
        Target.SetSize(64, 64);
        Target.SetStyle({Fw::TTextureStyle::RenderTarget});
        Context = Fw::TContextManager::CreateFromTexture(&Target, Fw::TMultisample::None, true);
        Engine = dynamic_cast<TTavolinContext*>(Context);
        VS = Shader("bench-draw.fvs", Fw::TContextShaderKind::VertexShader, VertexCode,
                    {Fw::TContextShaderVariable::Create("MVP", Fw::TContextShaderVariableKind::Matrix, 0, 4)});
        PS = Shader("bench-draw.fps", Fw::TContextShaderKind::PixelShader, PixelCode, {});
        Material = std::make_unique<TBenchMaterial>(VS, PS);
        const Fw::TPoint3D corners[4] = {{-0.1f, -0.1f, 0}, {0.1f, -0.1f, 0}, {0.1f, 0.1f, 0}, {-0.1f, 0.1f, 0}};
        for (int i = 0; i < 4; ++i) {
            Vertices.SetVertices(i, corners[i]);
            Vertices.SetColor0(i, 0xFF20C040);
        }
        const std::uint32_t idx[6] = {0, 1, 2, 0, 2, 3};
        for (int i = 0; i < 6; ++i) Indices.SetIndices(i, idx[i]);
        Engine->SetProjectionMatrix(Fw::TMatrix3D::Identity());
        Engine->SetCameraMatrix(Fw::TMatrix3D::Identity());
    }

    void EnsureModels(int ACount) {
        while (static_cast<int>(Models.size()) < ACount) {
            const int i = static_cast<int>(Models.size());
            Models.push_back(Fw::TMatrix3D::CreateTranslation(
                {static_cast<float>(i % 10) * 0.2f - 0.9f, static_cast<float>((i / 10) % 10) * 0.2f - 0.9f, 0.0f}));
        }
    }

    ~TScene() {
        if (Context != nullptr) Context->Free();
        Target.Finalize();
    }
};

TScene& Scene() {
    static TScene scene;
    return scene;
}

void BM_Draw_Tavolin(benchmark::State& AState) {
    TScene& s = Scene();
    const int count = static_cast<int>(AState.range(0));
    s.EnsureModels(count);
    for (auto _ : AState) {
        s.Engine->BeginSceneRendering();
        s.Engine->Clear(0xFF000000);
        for (int i = 0; i < count; ++i) {
            s.Engine->SetMatrix(s.Models[static_cast<std::size_t>(i)]);
            s.Engine->ApplyMaterial(s.Material.get());
            s.Engine->DrawTriangles(s.Vertices, s.Indices, nullptr, 1.0f);
            s.Engine->ResetMaterial(s.Material.get());
        }
        s.Engine->EndSceneRendering();
        glFinish();
    }
    AState.SetItemsProcessed(AState.iterations() * count);
}

void BM_Draw_RawGL(benchmark::State& AState) {
    TScene& s = Scene();
    const int count = static_cast<int>(AState.range(0));
    s.EnsureModels(count);
    // The same program, linked by the engine once, used directly.
    s.Engine->SetShaders(s.VS, s.PS);
    const auto program = static_cast<GLuint>(TTavolinContext::GetCurrentProgram()->Prog());
    const GLint mvp = glGetUniformLocation(program, "_MVP");
    const GLuint fbo = s.Engine->DefaultFrameBuffer()->Handle();
    const auto* base = static_cast<const std::uint8_t*>(s.Vertices.Buffer());
    const auto stride = static_cast<GLsizei>(s.Vertices.VertexSize());
    for (auto _ : AState) {
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glViewport(0, 0, 64, 64);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glUseProgram(program);
        for (int i = 0; i < count; ++i) {
            const Fw::TMatrix3D t = s.Models[static_cast<std::size_t>(i)].Transpose();
            glUniform4fv(mvp, 4, &t.m11);
            glBindBuffer(GL_ARRAY_BUFFER, 0);
            glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, base);
            glEnableVertexAttribArray(0);
            glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride, base + 12);
            glEnableVertexAttribArray(2);
            glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, s.Indices.Buffer());
            glDisableVertexAttribArray(0);
            glDisableVertexAttribArray(2);
        }
        glUseProgram(0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glFinish();
    }
    AState.SetItemsProcessed(AState.iterations() * count);
}

// Keeps the draws per second of each run by mesh count, then prints both
// paths side by side with the ratio engine / raw.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& AReports) override {
        ConsoleReporter::ReportRuns(AReports);
        for (const Run& r : AReports) {
            if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
            const std::string name = r.benchmark_name();
            auto it = r.counters.find("items_per_second");
            if (it == r.counters.end()) continue;
            const std::size_t slash = name.rfind('/');
            const int count = std::stoi(name.substr(slash + 1));
            const bool engine = name.find("Tavolin") != std::string::npos;
            (engine ? FEngine : FRaw)[count] = static_cast<double>(it->second);
        }
    }

    void PrintRatios() const {
        std::printf("\nTime per draw (ratio = engine time / raw GL time, >1 slower; goal <= 1.2):\n");
        for (const auto& [count, engine] : FEngine) {
            auto raw = FRaw.find(count);
            if (raw == FRaw.end() || raw->second <= 0 || engine <= 0) continue;
            // Draws per second turned into time per draw.
            const double engineTime = 1e9 / engine, rawTime = 1e9 / raw->second;
            std::printf("  %5d meshes: engine %8.1f ns  raw GL %8.1f ns  ratio %.3f (goal <= 1.2)\n", count,
                        engineTime, rawTime, engineTime / rawTime);
        }
    }

private:
    std::map<int, double> FEngine;
    std::map<int, double> FRaw;
};

}  // namespace

int main(int argc, char** argv) {
    for (int count : {10, 100, 1000}) {
        benchmark::RegisterBenchmark("Draw/Tavolin", BM_Draw_Tavolin)->Arg(count)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("Draw/RawGL", BM_Draw_RawGL)->Arg(count)->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}

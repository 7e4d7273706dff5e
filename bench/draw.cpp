// Draw-call throughput of the engine's render context against the same draws
// issued with raw GL in the same program: one small coloured quad per mesh,
// each with its own model matrix, into the same off-screen target. The engine
// path goes through the material application (program cache, matrix upload),
// the render-pass check and the batch draw; the raw path sets the same
// program, uniform and client arrays by hand, the arrays once per frame. Every frame ends in glFinish,
// so both sides are timed with the GPU's work done. Printed at the end: the
// wall-clock time per draw of both and the time ratio engine / raw for each
// mesh count (above 1 means the engine is slower), the median of alternating
// rounds with their range, beside the goal.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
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

// One frame through the engine: the scene bracket, a clear, one material
// application and draw per mesh, and glFinish so the GPU's work is counted.
void EngineFrame(TScene& s, int ACount) {
    s.Engine->BeginSceneRendering();
    s.Engine->Clear(0xFF000000);
    for (int i = 0; i < ACount; ++i) {
        s.Engine->SetMatrix(s.Models[static_cast<std::size_t>(i)]);
        s.Engine->ApplyMaterial(s.Material.get());
        s.Engine->DrawTriangles(s.Vertices, s.Indices, nullptr, 1.0f);
        s.Engine->ResetMaterial(s.Material.get());
    }
    s.Engine->EndSceneRendering();
    glFinish();
}

// The same frame in raw GL: the program the engine linked, used directly,
// the matrix uploaded as the engine does (rows of the transposed MVP), the
// client arrays set and enabled once per frame.
struct TRawGL {
    GLuint Program = 0;
    GLint MVP = -1;
    GLuint FBO = 0;
    const std::uint8_t* Base = nullptr;
    GLsizei Stride = 0;

    explicit TRawGL(TScene& s) {
        s.Engine->SetShaders(s.VS, s.PS);
        Program = static_cast<GLuint>(TTavolinContext::GetCurrentProgram()->Prog());
        MVP = glGetUniformLocation(Program, "_MVP");
        FBO = s.Engine->DefaultFrameBuffer()->Handle();
        Base = static_cast<const std::uint8_t*>(s.Vertices.Buffer());
        Stride = static_cast<GLsizei>(s.Vertices.VertexSize());
        // Leave the program as the engine's scenes leave it.
        s.Engine->BeginSceneRendering();
        s.Engine->EndSceneRendering();
    }

    void Frame(TScene& s, int ACount) const {
        glBindFramebuffer(GL_FRAMEBUFFER, FBO);
        glViewport(0, 0, 64, 64);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glUseProgram(Program);
        // The lean raw path: every mesh draws the same client arrays, so
        // they are set and enabled once for the frame.
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, Stride, Base);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, Stride, Base + 12);
        glEnableVertexAttribArray(2);
        for (int i = 0; i < ACount; ++i) {
            const Fw::TMatrix3D t = s.Models[static_cast<std::size_t>(i)].Transpose();
            glUniform4fv(MVP, 4, &t.m11);
            glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, s.Indices.Buffer());
        }
        glDisableVertexAttribArray(0);
        glDisableVertexAttribArray(2);
        glUseProgram(0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glFinish();
    }
};

void BM_Draw_Tavolin(benchmark::State& AState) {
    TScene& s = Scene();
    const int count = static_cast<int>(AState.range(0));
    s.EnsureModels(count);
    for (auto _ : AState) EngineFrame(s, count);
    AState.SetItemsProcessed(AState.iterations() * count);
}

void BM_Draw_RawGL(benchmark::State& AState) {
    TScene& s = Scene();
    const int count = static_cast<int>(AState.range(0));
    s.EnsureModels(count);
    const TRawGL raw(s);
    for (auto _ : AState) raw.Frame(s, count);
    AState.SetItemsProcessed(AState.iterations() * count);
}

// The ratio table. The machine may be shared and llvmpipe rasterises on
// threads, so single runs drift: the two paths are timed in alternating
// batches of frames (wall-clock time, each frame ending in glFinish), the
// order swapped every round, and the median of the rounds' ratios printed
// with their range and the ratio of the two fastest rounds.
void PrintRatios(int ARounds) {
    using Clock = std::chrono::steady_clock;
    TScene& s = Scene();
    std::printf("\nTime per draw, wall clock with glFinish per frame; median of %d alternating rounds\n"
                "(ratio = engine time / raw GL time, >1 slower; goal <= 1.2):\n",
                ARounds);
    for (int count : {10, 100, 1000}) {
        s.EnsureModels(count);
        const TRawGL raw(s);
        // Frames per batch: at least 20 ms of raw drawing (after one frame
        // of each path to warm up).
        EngineFrame(s, count);
        int frames = 1;
        for (;;) {
            const auto t0 = Clock::now();
            for (int f = 0; f < frames; ++f) raw.Frame(s, count);
            if (Clock::now() - t0 > std::chrono::milliseconds(20) || frames >= 1 << 16) break;
            frames *= 2;
        }
        auto batch = [&](bool AEngine) {
            const auto t0 = Clock::now();
            for (int f = 0; f < frames; ++f) {
                if (AEngine)
                    EngineFrame(s, count);
                else
                    raw.Frame(s, count);
            }
            return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() /
                   (static_cast<double>(frames) * count);
        };
        std::vector<double> engine, rawTimes, ratios;
        for (int r = 0; r < ARounds; ++r) {
            double e, g;
            if (r % 2 == 0) {
                e = batch(true);
                g = batch(false);
            } else {
                g = batch(false);
                e = batch(true);
            }
            engine.push_back(e);
            rawTimes.push_back(g);
            ratios.push_back(e / g);
        }
        auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            const std::size_t n = v.size();
            return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
        };
        // The fastest round of each side is the least disturbed by other
        // work on the machine: its ratio is printed beside the median.
        const double bestEngine = *std::min_element(engine.begin(), engine.end());
        const double bestRaw = *std::min_element(rawTimes.begin(), rawTimes.end());
        std::printf("  %5d meshes: engine %8.1f ns  raw GL %8.1f ns  ratio %.3f (rounds %.3f-%.3f; fastest rounds "
                    "%.1f / %.1f ns = %.3f; goal <= 1.2)\n",
                    count, median(engine), median(rawTimes), median(ratios),
                    *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
                    bestEngine, bestRaw, bestEngine / bestRaw);
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (int count : {10, 100, 1000}) {
        benchmark::RegisterBenchmark("Draw/Tavolin", BM_Draw_Tavolin)->Arg(count)->UseRealTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("Draw/RawGL", BM_Draw_RawGL)->Arg(count)->UseRealTime()->Unit(benchmark::kMillisecond);
    }
    // --rounds=N sets the rounds of the ratio table (31 by default; 0 leaves
    // the table out).
    int rounds = 31;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--rounds=", 0) == 0) {
            rounds = std::max(0, std::atoi(arg.c_str() + 9));
            for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
            --argc;
            --i;
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    if (rounds > 0) PrintRatios(rounds);
    benchmark::Shutdown();
    return 0;
}

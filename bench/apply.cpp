// The default material's apply against what it must at least do on the
// driver: one apply of a lit material with eight lights and three textures
// (the record filled, the textures bound, "ShaderData" pushed) beside one
// glBufferSubData of the 6352-byte block plus three texture binds. Printed at
// the end: both times and their ratio.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "Rounds.h"
#include "framework/graphics/Bitmap.h"
#include "framework/graphics/Context3D.h"
#include "framework/graphics/Texture.h"
#include "lib/context/Tavolin.Context.Buffers.OpenGL.h"
#include "lib/context/Tavolin.Context.Extension.OpenGL.h"
#include "lib/context/Tavolin.Context.GLES.Linux.h"
#include "lib/context/Tavolin.Context.GLES.h"
#include "lib/context/Tavolin.Context.Memory.OpenGL.h"
#include "lib/context/Tavolin.Context.Shader.OpenGL.h"
#include "lib/context/Tavolin.Context.Texturing.OpenGL.h"
#include "lib/context/Tavolin.Context.Types.OpenGL.h"
#include "lib/context/Tavolin.Context.h"
#include "lib/materials/Tavolin.Material.Default.h"
#include "platform/gl/GL.h"

namespace {

using namespace Tavolin;

// Compares the processor time of a full material apply with that of a bare block upload and three
// texture binds, both issued on one OpenGL context that renders into a small texture. The scene is
// built once, on the first call of Scene(), and holds the material with its lights as well as the
// plain buffer and textures of the other side. Each benchmark brackets its loop with
// BeginSceneRendering and EndSceneRendering. main registers the two, has their repetitions
// interleaved, and pairs them by name for the printed ratio.
struct TScene {
    Fw::TTexture Target;
    Fw::TContext3D* Context = nullptr;
    TTavolinContext* Engine = nullptr;
    TTavolinDefaultMaterialSource* Source = nullptr;
    GLuint Buffer = 0;
    GLuint Textures[3] = {0, 0, 0};
    std::vector<std::uint8_t> Block = std::vector<std::uint8_t>(ShaderDataSize);

    TScene() {
        // The context modules and the Linux context class are set up before CreateFromTexture
        // below asks for a context.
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
        // Engine is a second view of the object in Context, not another owner; the destructor
        // frees it through Context alone.
        Engine = dynamic_cast<TTavolinContext*>(Context);
        Engine->SetProjectionMatrix(Fw::TMatrix3D::Identity());
        Engine->SetCameraMatrix(Fw::TMatrix3D::Identity());
        for (int i = 0; i < 8; ++i)
            Engine->AddLight(Fw::TLightDescription::Create(true, 0xFFFFFFFFu, Fw::TLightType::Directional, 180, 0,
                                                           {0, 0, 0}, {0, 0, 1}));
        // A lit material sampling a picture, a normal map and a displacement map.
        Source = Fw::Create<TTavolinDefaultMaterialSource>(nullptr);
        Source->SetUseLighting(true);
        Source->SetUseTexture0(true);
        Source->SetUseNormalMapping(true);
        Source->SetUseDisplacementMapping(true);
        Source->UpdateDefaultBitmaps();
        // One 16 x 16 picture serves as texture, normal map and displacement map; the other side's
        // three textures have the same size.
        Fw::TBitmap picture(16, 16);
        picture.Clear(0xFF808080u);
        Source->SetTexture(&picture);
        Source->SetNormalMap(&picture);
        Source->SetDisplacementMap(&picture);
        // The peer's block and textures.
        glGenBuffers(1, &Buffer);
        glBindBuffer(GL_UNIFORM_BUFFER, Buffer);
        // A null pointer reserves the storage without filling it, so the timed glBufferSubData
        // replaces contents and never allocates the buffer anew.
        glBufferData(GL_UNIFORM_BUFFER, static_cast<GLsizeiptr>(Block.size()), nullptr, GL_DYNAMIC_DRAW);
        glGenTextures(3, Textures);
        for (GLuint t : Textures) {
            glBindTexture(GL_TEXTURE_2D, t);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 16, 16, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
        }
    }

    ~TScene() {
        // The OpenGL names are deleted while their context still exists. The material source
        // follows, then the context, and last the texture it renders into.
        glDeleteTextures(3, Textures);
        glDeleteBuffers(1, &Buffer);
        Fw::Free(Source);
        if (Context != nullptr) Context->Free();
        Target.Finalize();
    }
};

TScene& Scene() {
    static TScene scene;
    return scene;
}

void BM_Apply(benchmark::State& AState) {
    TScene& s = Scene();
    s.Engine->BeginSceneRendering();
    Fw::TMaterial* material = s.Source->Material();
    const Fw::TMatrix3D model = Fw::TMatrix3D::Identity();
    s.Engine->SetMatrix(model);
    material->Apply(*s.Engine);  // builds and links once
    for (auto _ : AState) {
        material->Apply(*s.Engine);
        benchmark::ClobberMemory();
    }
    // Waits for the commands still queued, after the timed loop has ended. The loop thus measures
    // the issuing of calls, and leftover work does not run into the next benchmark.
    glFinish();
    s.Engine->EndSceneRendering();
}

void BM_BufferAndBinds(benchmark::State& AState) {
    TScene& s = Scene();
    s.Engine->BeginSceneRendering();
    for (auto _ : AState) {
        glBindBuffer(GL_UNIFORM_BUFFER, s.Buffer);
        glBufferSubData(GL_UNIFORM_BUFFER, 0, static_cast<GLsizeiptr>(s.Block.size()), s.Block.data());
        glBindBufferBase(GL_UNIFORM_BUFFER, 0, s.Buffer);
        for (int i = 0; i < 3; ++i) {
            // The binds use units 1 to 3, each needing its unit made active first; unit 0 is made
            // active again after the loop.
            glActiveTexture(GL_TEXTURE1 + static_cast<GLenum>(i));
            glBindTexture(GL_TEXTURE_2D, s.Textures[i]);
        }
        benchmark::ClobberMemory();
    }
    glActiveTexture(GL_TEXTURE0);
    glFinish();
    s.Engine->EndSceneRendering();
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("Apply", BM_Apply)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BufferSubDataAndThreeBinds", BM_BufferAndBinds)->Unit(benchmark::kMicrosecond);
    // Has to come before Initialize, which reads the repetition and interleaving options added
    // here.
    Bench::AddRoundArguments(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Bench::TRoundsReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The names must match those registered above. If a filter left one of them out, the pair is
    // empty and no summary is printed.
    const Bench::TRounds r = reporter.Pair("Apply", "BufferSubDataAndThreeBinds");
    if (!r.Ratios.empty())
        std::printf("\nApply (8 lights, 3 textures) %.2f us, block upload and three binds %.2f us, %s "
                    "(median of interleaved repetitions by wall clock)\n",
                    r.OursSeconds() * 1e6, r.PeerSeconds() * 1e6, Bench::RatioText(r).c_str());
    return 0;
}

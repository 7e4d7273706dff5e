// A scene made in code before the process has its GL context: every scene
// object class of the engine's registries is made, set up and freed with no
// context, or made and set up, then drawn (the first frame makes the
// context); GPU work waits for the context. GPU calls that cannot wait raise
// the engine's error instead of ending the process.
//
// Once any context was made, GL's entry points are resolved for the rest of
// the process: each row runs in a process of its own (this program again,
// told the row through the environment), where none has been made yet.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/controls3d/Objects3D.h"
#include "framework/core/RTTI.h"
#include "framework/forms/Forms.h"
#include "framework/graphics/Bitmap.h"
#include "framework/graphics/Material.h"
#include "framework/graphics/Texture.h"
#include "framework/rtl/Log.h"
#include "lib/Tavolin.Modules.h"
#include "lib/context/Tavolin.Context.Buffers.h"
#include "lib/context/Tavolin.Context.Extension.h"
#include "lib/context/Tavolin.Context.h"
#include "lib/context/Tavolin.Context.Texturing.h"
#include "lib/definitions/Tavolin.DefTypes.Mesh.h"
#include "lib/materials/Tavolin.Material.Default.h"
#include "lib/rendering/Tavolin.Controller.h"
#include "lib/rendering/Tavolin.Viewport.h"
#include "lib/scene/Tavolin.Cube.h"
#include "lib/scene/Tavolin.Mesh.h"
#include "lib/scene/Tavolin.Model.h"
#include "lib/scene/Tavolin.Plane.h"
#include "lib/scene/Tavolin.SkyBox.h"
#include "platform/gl/GLContext.h"
#include "support/Deadline.h"

extern char** environ;

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace SceneBeforeContextTestFile {

using namespace Tavolin;

namespace {

constexpr const char* RowVariable = "TAVOLIN_SCENE_BEFORE_CONTEXT_ROW";
constexpr Fw::TAlphaColor Background = 0xFF304050;
constexpr Fw::TAlphaColor Paint = 0xFFE08020;
constexpr Fw::TAlphaColor Sky = 0xFF20C040;

// The rows: what the parent names, and the key the row's process is told.
struct TRow {
    const char* Name;
    const char* Key;
};
const TRow Rows[] = {
    {"GPU calls without a context raise; a limit asked for makes it", "calls"},
    {"the extension list asked for first", "extensions"},
    {"made, set up and freed before any frame", "freed"},
    {"made after a form of a size of its own and its viewport, then drawn", "sized-form"},
    {"made after a form of the default size and its viewport, then drawn", "default-form"},
    {"made before any form, then given to a viewport and drawn", "no-form"},
};

// Runs this program again with the row's test alone, where the row is told
// by the environment; its exit status (-1 when it did not end within the
// hang guard) and what it wrote.
int RunInAProcessOfItsOwn(const std::string& AKey, std::string& AOutput) {
    const std::filesystem::path log =
        std::filesystem::path(testing::TempDir()) / ("scene-before-context-" + AKey + ".log");
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        // The child is one test of its own, in no shard.
        if (entry.starts_with("GTEST_") || entry.starts_with(RowVariable)) continue;
        env.emplace_back(entry);
    }
    env.push_back(std::string(RowVariable) + "=" + AKey);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=SceneBeforeContextRow.DISABLED_Run";
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {program.data(), filter.data(), disabled.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        AOutput = "posix_spawn failed";
        return -1;
    }
    // The child's end is an event on its process descriptor.
    const int ended = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    bool done = true;
    if (ended >= 0) {
        pollfd watch{ended, POLLIN, 0};
        int polled = 0;
        while ((polled = ::poll(&watch, 1, TavolinTest::EventWaitMs)) < 0 && errno == EINTR) {
        }
        done = polled > 0;
        ::close(ended);
    }
    if (!done) ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    std::ifstream in(log);
    AOutput.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!done) return -1;
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// Each row in a process where no GL context was ever made.
TEST(SceneBeforeContext, EveryRowInAProcessOfItsOwn) {
    for (const TRow& row : Rows) {
        SCOPED_TRACE(row.Name);
        std::string output;
        const int status = RunInAProcessOfItsOwn(row.Key, output);
        EXPECT_EQ(status, 0) << output;
    }
}

namespace {

Fw::TAlphaColor PixelOf(const Fw::TBitmap& ABitmap, int AX, int AY) {
    return ABitmap.Bits()[static_cast<std::size_t>(AY) * static_cast<std::size_t>(ABitmap.Width()) +
                          static_cast<std::size_t>(AX)];
}

bool Near(Fw::TAlphaColor A, Fw::TAlphaColor B, int ATolerance) {
    for (int shift = 0; shift < 32; shift += 8) {
        const int a = static_cast<int>((A >> shift) & 0xFF), b = static_cast<int>((B >> shift) & 0xFF);
        if (a - b > ATolerance || b - a > ATolerance) return false;
    }
    return true;
}

// A pixel of the paint: opaque, its red above its green above its blue (the
// frame's composite changes the paint's saturation).
bool Painted(Fw::TAlphaColor A) {
    const int r = static_cast<int>((A >> 16) & 0xFF), g = static_cast<int>((A >> 8) & 0xFF),
              b = static_cast<int>(A & 0xFF);
    return (A >> 24) == 0xFF && r > g + 32 && g > b + 32;
}

std::unique_ptr<Fw::TBitmap> Solid(int ASize, Fw::TAlphaColor AColor) {
    auto bitmap = std::make_unique<Fw::TBitmap>(ASize, ASize);
    Fw::TBitmapData data{};
    if (bitmap->Map(Fw::TMapAccess::Write, data)) {
        for (int y = 0; y < ASize; ++y)
            for (int x = 0; x < ASize; ++x) data.SetPixel(x, y, AColor);
        bitmap->Unmap(data);
    }
    return bitmap;
}

TTavolinDefaultMaterialSource* UnlitSource(Fw::TComponent* AOwner, Fw::TAlphaColor AColor) {
    auto* source = Fw::Create<TTavolinDefaultMaterialSource>(AOwner);
    TTavolinDefaultMaterial& m = *source->DefaultMaterial();
    m.SetUseLighting(false);
    m.SetEmissive({0, 0, 0, 0});
    m.SetAmbient({0, 0, 0, 1});
    m.SetSpecular({0, 0, 0, 1});
    m.SetDiffuse(Fw::TAlphaColorF::Create(AColor));
    return source;
}

// The classes of the scene: every class of the engine and of the
// framework's 3D objects and material sources the registry lists that makes
// components, but the 2D controls other than the viewport and the sound.
std::vector<Fw::TClass> SceneClasses() {
    std::vector<Fw::TClass> result;
    for (Fw::TClass c : Fw::RegisteredClasses()) {
        if (!c->HasFactory() || !c->InheritsFrom(Fw::TComponent::ClassInfo())) continue;
        const std::string_view unit = c->UnitName();
        const bool engine = unit.starts_with("Tavolin.");
        const bool framework3D = c->InheritsFrom(Fw::TControl3D::ClassInfo()) ||
                                 c->InheritsFrom(Fw::TMaterialSource::ClassInfo());
        if (!engine && !framework3D) continue;
        if (c->InheritsFrom(Fw::TControl::ClassInfo()) && !c->InheritsFrom(TTavolinViewport::ClassInfo())) continue;
        if (unit.starts_with("Tavolin.Audio.") || unit.starts_with("Tavolin.Controller.Input.AudioManager")) continue;
        result.push_back(c);
    }
    return result;
}

// A small model file: a square facing both ways.
std::string WriteModel() {
    const std::filesystem::path folder = std::filesystem::path(testing::TempDir()) / "scene-before-context";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "square.obj") << "v -1 -1 0\nv 1 -1 0\nv 1 1 0\nv -1 1 0\n"
                                            "f 1 2 3 4\nf 4 3 2 1\n";
    return (folder / "square.obj").string();
}

// Classes whose objects have GPU contexts of their own or hold textures make
// the shared context when first needed (a pass's renderer as it is made, a
// material's textures as they are made, a viewport's renderer as it is
// sized); all others wait for it.
bool MakesTheContext(Fw::TClass AClass) {
    return AClass->InheritsFrom(TTavolinRenderPassController::ClassInfo()) ||
           AClass->InheritsFrom(Fw::TMaterialSource::ClassInfo()) ||
           AClass->InheritsFrom(TTavolinViewport::ClassInfo());
}

// The scene: one object of each scene class, each set up as code would
// before its first frame; the drawn ones are remembered with what shows of
// them in the middle of the frame when drawn alone.
struct TScene {
    struct TDrawn {
        TTavolinMesh* Object;
        std::function<bool(Fw::TAlphaColor)> Shows;
    };
    std::vector<Fw::TComponent*> Made;
    std::vector<TDrawn> Drawn;
    TTavolinCube* Cube = nullptr;
};

// First every object that waits for the context, none of which makes it;
// with AAll then those that make it, and the drawn ones are given a paint.
void MakeScene(TScene& AScene, Fw::TComponent* AOwner, const std::string& AModelFile, bool AAll) {
    // A viewport is made on a form only.
    const bool onForm = dynamic_cast<Fw::TForm*>(AOwner) != nullptr;
    const bool before = !Platform::GL::ContextExists();
    TTavolinModel* model = nullptr;
    const auto make = [&](Fw::TClass AClass) {
        SCOPED_TRACE(std::string(AClass->QualifiedClassName()));
        Fw::TComponent* owner = AOwner;
        if (!onForm && AClass->InheritsFrom(TTavolinViewport::ClassInfo())) return;
        // An animation manager belongs to a mesh.
        if (AClass->ClassName() == "TTavolinAnimationManager") {
            if (model == nullptr) return;
            owner = model;
        }
        auto* made = dynamic_cast<Fw::TComponent*>(AClass->CreateInstance(owner));
        ASSERT_NE(made, nullptr);
        AScene.Made.push_back(made);
        if (auto* sky = dynamic_cast<TTavolinSkyBox*>(made)) {
            for (int i = 0; i < 6; ++i) sky->SetTexture(static_cast<TTavolinCubeMapFace>(i), Solid(8, Sky).get());
            sky->SetMode(TTavolinSkyBoxMode::CubeMapSkyBox);
            AScene.Drawn.push_back({sky, [](Fw::TAlphaColor A) { return Near(A, Sky, 8); }});
        } else if (auto* cube = dynamic_cast<TTavolinCube*>(made)) {
            cube->SetSubdivisionsWidth(2);
            cube->SetSubdivisionsDepth(3);
            cube->SetSize(8, 8, 8);
            AScene.Cube = cube;
            AScene.Drawn.push_back({cube, Painted});
        } else if (auto* plane = dynamic_cast<TTavolinPlane*>(made)) {
            plane->SetSubdivisionsWidth(3);
            plane->SetSize(8, 8, 0.01f);
            plane->SetTwoSide(true);
            AScene.Drawn.push_back({plane, Painted});
        } else if (auto* loaded = dynamic_cast<TTavolinModel*>(made)) {
            model = loaded;
            model->LoadFromFile(nullptr, AModelFile, {});
            model->SetSize(8, 8, 8);
            model->SetTwoSide(true);
            AScene.Drawn.push_back({model, Painted});
        } else if (auto* mesh = dynamic_cast<TTavolinMesh*>(made);
                   mesh != nullptr && AClass == TTavolinMesh::ClassInfo()) {
            // Static geometry of its own: a cube's.
            TTavolinCube shape(nullptr);
            auto* def = new TMeshDef(nullptr);
            def->SetVertices(dynamic_cast<TMeshDef*>(shape.Def())->GetVertexSource());
            def->SetIndices(dynamic_cast<TMeshDef*>(shape.Def())->GetIndexSource());
            mesh->SetDef(def);
            mesh->SetIsStatic(true);
            mesh->SetSize(8, 8, 8);
            AScene.Drawn.push_back({mesh, Painted});
        }
    };
    const std::vector<Fw::TClass> classes = SceneClasses();
    const auto manager = [](Fw::TClass AClass) { return AClass->ClassName() == "TTavolinAnimationManager"; };
    for (Fw::TClass c : classes)
        if (!MakesTheContext(c) && !manager(c)) make(c);
    // The animation manager comes after its model.
    for (Fw::TClass c : classes)
        if (manager(c)) make(c);
    if (before) {
        EXPECT_FALSE(Platform::GL::ContextExists()) << "an object that waits for the context made it";
    }
    if (!AAll) return;
    for (Fw::TClass c : classes)
        if (MakesTheContext(c)) make(c);
    TTavolinDefaultMaterialSource* unlit = UnlitSource(AOwner, Paint);
    AScene.Made.push_back(unlit);
    for (const TScene::TDrawn& d : AScene.Drawn)
        if (dynamic_cast<TTavolinSkyBox*>(d.Object) == nullptr) d.Object->ApplyMaterialToAll(unlit);
}

// The scene's 3D objects go into the viewport, its passes draw there.
void PutInto(TScene& AScene, TTavolinViewport* AViewport) {
    for (Fw::TComponent* c : AScene.Made) {
        if (auto* pass = dynamic_cast<TTavolinRenderPassController*>(c)) {
            pass->SetViewport(AViewport);
        } else if (auto* object = dynamic_cast<Fw::TControl3D*>(c); object != nullptr && object->Parent() == nullptr) {
            object->SetParent(AViewport);
        }
    }
}

// The first frame shows the cube in front of the sky; each drawn object
// then shows alone.
void DrawScene(TScene& AScene, TTavolinViewport* AViewport, bool AEachAlone) {
    ASSERT_NE(AScene.Cube, nullptr);
    AViewport->RenderManual();
    const Fw::TBitmap* frame = AViewport->FrameBitmap();
    ASSERT_NE(frame, nullptr);
    const int cx = frame->Width() / 2, cy = frame->Height() / 2;
    EXPECT_TRUE(Painted(PixelOf(*frame, cx, cy))) << std::hex << PixelOf(*frame, cx, cy);
    EXPECT_TRUE(Near(PixelOf(*frame, 1, 1), Sky, 8)) << std::hex << PixelOf(*frame, 1, 1);
    if (!AEachAlone) return;
    for (const TScene::TDrawn& shown : AScene.Drawn) {
        SCOPED_TRACE(std::string(shown.Object->ClassName()));
        for (const TScene::TDrawn& d : AScene.Drawn) d.Object->SetVisible(d.Object == shown.Object);
        AViewport->RenderManual();
        const Fw::TAlphaColor middle = PixelOf(*AViewport->FrameBitmap(), cx, cy);
        EXPECT_TRUE(shown.Shows(middle)) << std::hex << middle;
    }
}

TTavolinViewport* MakeViewport(Fw::TForm* AForm) {
    auto* viewport = Fw::Create<TTavolinViewport>(AForm);
    viewport->SetParent(AForm);
    viewport->SetAlign(Fw::TAlignLayout::Client);
    viewport->SetUseFixedFrameRate(false);
    viewport->SetColor(Background);
    return viewport;
}

void RunRowHere(std::string_view ARow) {
    const std::string model = WriteModel();
    if (ARow == "calls") {
        const auto raises = [](const char* AWhat, const std::function<void()>& ACall, std::string_view AExpected) {
            SCOPED_TRACE(AWhat);
            try {
                ACall();
                ADD_FAILURE() << "no error";
            } catch (const Platform::GL::ENoCurrentContext& e) {
                EXPECT_EQ(e.Message(), std::string(AExpected) +
                                           " needs an OpenGL context, and none is current on this thread");
            }
        };
        std::unique_ptr<TBufferObject> buffer =
            BufferObjectClass().Create(TBufferUsage::StaticDraw, TBufferBindingTarget::_Array, nullptr);
        raises("mapping a buffer", [&] { buffer->SynchronizedMap(TBufferAccessMode::ReadOnly); },
               "TOpenGLBufferObject.SynchronizedMap");
        raises("making a frame buffer",
               [&] { FrameBufferObjectClass().Create(nullptr, false, Fw::TMultisample::None, nullptr); },
               "TFrameBufferObject.CreateHandle");
        raises("setting the pixel state", [] { TTavolinContext::SetPixelState(4, 4, 0, 4, 16); },
               "TTavolinContext.SetPixelState");
        raises("setting a texture's filtering",
               [] {
                   Fw::TTexture texture;
                   TTavolinContext::DoSetTextureFiltering(texture, {}, 0x0DE1, 0x8058);
               },
               "TTavolinContext.DoSetTextureFiltering");
        EXPECT_FALSE(Platform::GL::ContextExists());

        // A limit of the GPU asked for makes the shared context when first
        // needed.
        const std::int32_t limits[] = {TTavolinContext::MaxTextureImageUnits(),
                                       TTavolinContext::MaxVertexShaderUniformBlocks(),
                                       TTavolinContext::MaxFragmentShaderUniformBlocks(),
                                       TTavolinContext::MaxUniformBlockSize(), TTavolinContext::MaxDrawBuffers()};
        for (const std::int32_t limit : limits) EXPECT_GT(limit, 0);
        return;
    }
    // The extension list, filled once, is filled from the shared context,
    // made when first needed.
    if (ARow == "extensions") {
        EXPECT_FALSE(TTavolinContext::Extensions().Extensions().empty());
        EXPECT_TRUE(Platform::GL::ContextExists());
        return;
    }
    if (ARow == "freed") {
        // The objects that wait, with no context at all; then every object,
        // the context made on first need but no frame drawn.
        for (const bool all : {false, true}) {
            Fw::TObjectPtr<Fw::TForm> form(Fw::Create<Fw::TForm>(nullptr));
            TScene scene;
            MakeScene(scene, form.get(), model, all);
            // Freed one by one, last made first, then the first with the form.
            for (auto it = scene.Made.rbegin(); it != scene.Made.rend(); ++it)
                if (std::next(it) != scene.Made.rend()) (*it)->Free();
            form.reset();
            if (!all) {
                EXPECT_FALSE(Platform::GL::ContextExists());
            }
        }
        return;
    }
    if (ARow == "sized-form" || ARow == "default-form") {
        const bool sized = ARow == "sized-form";
        Fw::TObjectPtr<Fw::TForm> form(Fw::Create<Fw::TForm>(nullptr));
        if (sized) form->SetClientSize(320, 240);
        TTavolinViewport* viewport = MakeViewport(form.get());
        TScene scene;
        MakeScene(scene, form.get(), model, true);
        PutInto(scene, viewport);
        form->Show();
        DrawScene(scene, viewport, sized);
        return;
    }
    if (ARow == "no-form") {
        Fw::TObjectPtr<Fw::TComponent> root(Fw::Create<Fw::TComponent>(nullptr));
        TScene scene;
        MakeScene(scene, root.get(), model, true);
        Fw::TObjectPtr<Fw::TForm> form(Fw::Create<Fw::TForm>(nullptr));
        form->SetClientSize(320, 240);
        TTavolinViewport* viewport = MakeViewport(form.get());
        PutInto(scene, viewport);
        form->Show();
        DrawScene(scene, viewport, false);
        root.reset();
        return;
    }
    ADD_FAILURE() << "no row " << ARow;
}

}  // namespace

TEST(SceneBeforeContextRow, DISABLED_Run) {
    const char* row = std::getenv(RowVariable);
    ASSERT_NE(row, nullptr);
    Fw::Log::TCapture quiet;
    Tavolin::StartModules();
    struct TStop {
        ~TStop() { Tavolin::StopModules(); }
    } stop;
    ASSERT_FALSE(Platform::GL::ContextExists());
    RunRowHere(row);
}

}  // namespace SceneBeforeContextTestFile

// Where no material applies nothing is drawn: a mesh without a material
// source, one whose source went, and an OBJ model whose material library
// went (its sources freed) leave the background as it is; the GL would
// otherwise draw their raw positions as clip coordinates in plain white.
// Meshes with a material beside them are drawn.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "framework/forms/Forms.h"
#include "framework/rtl/Log.h"
#include "lib/rendering/Tavolin.Viewport.h"
#include "lib/scene/Tavolin.Camera.h"
#include "lib/scene/Tavolin.Cube.h"
#include "lib/scene/Tavolin.Model.h"
#include "lib/rendering/gl/UnlitMaterial.h"
#include "support/TestFiles.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace NoMaterialDrawTestFile {

using namespace Tavolin;
using Fw::Create;

namespace {

constexpr int W = 48;
constexpr int H = 36;
constexpr Fw::TAlphaColor Background = 0xFF203040;

// A viewport looking at the origin from 10 units away, drawn by hand.
struct TScene {
    Fw::TObjectPtr<Fw::TForm> Form{Create<Fw::TForm>(nullptr)};
    TTavolinViewport* Viewport = nullptr;

    TScene() {
        Viewport = Create<TTavolinViewport>(Form.get());
        Viewport->SetUseFixedFrameRate(false);
        Viewport->SetRendererType(TRendererType::ForwardRenderer);
        Form->SetClientSize(W, H);
        Viewport->SetColor(Background);
        auto* camera = Create<TTavolinCamera>(Form.get());
        camera->SetParent(Viewport);
        camera->Position()->SetPoint({0, 0, -10});
        Viewport->SetCamera(camera);
        Viewport->SetUsingDesignCamera(false);
        Viewport->SetManualRendering(true);
        Form->Show();
    }

    // The frame's pixels that are not the background.
    int Drawn() {
        Viewport->RenderManual();
        const Fw::TBitmap* frame = Viewport->FrameBitmap();
        EXPECT_NE(frame, nullptr);
        if (frame == nullptr) return -1;
        int drawn = 0;
        for (int i = 0; i < frame->Width() * frame->Height(); ++i)
            if ((frame->Bits()[i] | 0xFF000000u) != Background) ++drawn;
        return drawn;
    }
};

// A folder of its own for the files of a test, removed after it.
struct TFolder {
    std::filesystem::path Path =
        std::filesystem::temp_directory_path() / ("tavolin-no-material-" + std::to_string(::getpid()));
    TFolder() { std::filesystem::create_directories(Path); }
    ~TFolder() {
        std::error_code ec;
        std::filesystem::remove_all(Path, ec);
    }
};

// A quad of two units about the origin, both sides facing out, in an OBJ
// file with a material library; AWithLibrary false leaves the library's file out.
TTavolinModel* LoadQuad(TScene& AScene, const TFolder& AFolder, bool AWithLibrary) {
    const std::string obj = (AFolder.Path / "quad.obj").string();
    TavolinTest::WriteFile(obj, "mtllib quad.mtl\nv -1 -1 0\nv 1 -1 0\nv 1 1 0\nv -1 1 0\n"
                                "g face\nusemtl paint\nf 1 2 3 4\nf 4 3 2 1\n");
    if (AWithLibrary) TavolinTest::WriteFile((AFolder.Path / "quad.mtl").string(), "newmtl paint\nKd 0.9 0.3 0.1\n");
    auto* model = Create<TTavolinModel>(AScene.Form.get());
    model->SetParent(AScene.Viewport);
    model->LoadFromFile(nullptr, obj, {});
    return model;
}

// Every material source made for the model's meshes (they sit below them).
std::vector<Fw::TMaterialSource*> SourcesOf(Fw::TFmxObject* AObject) {
    std::vector<Fw::TMaterialSource*> found;
    for (Fw::TFmxObject* child : AObject->ChildList()) {
        if (auto* source = dynamic_cast<Fw::TMaterialSource*>(child)) found.push_back(source);
        for (Fw::TMaterialSource* below : SourcesOf(child)) found.push_back(below);
    }
    return found;
}

}  // namespace

TEST(NoMaterialDraw, NothingIsDrawnWhereNoMaterialApplies) {
    Fw::Log::TCapture quiet;
    struct TCase {
        const char* Name;
        // Sets the scene up; answers whether something is drawn.
        std::function<bool(TScene&, TFolder&)> Make;
    };
    const auto cube = [](TScene& AScene) {
        auto* made = Create<TTavolinCube>(AScene.Form.get());
        made->SetSize(2, 2, 2);
        made->SetParent(AScene.Viewport);
        return made;
    };
    const TCase cases[] = {
        {"a cube with a material",
         [&](TScene& S, TFolder&) {
             cube(S)->SetMaterialSource(TavolinTest::UnlitSource(S.Form.get(), {0.9f, 0.3f, 0.1f, 1}));
             return true;
         }},
        {"a cube without one",
         [&](TScene& S, TFolder&) {
             cube(S);
             return false;
         }},
        {"a cube whose material went",
         [&](TScene& S, TFolder&) {
             auto* source = TavolinTest::UnlitSource(S.Form.get(), {0.9f, 0.3f, 0.1f, 1});
             cube(S)->SetMaterialSource(source);
             EXPECT_GT(S.Drawn(), 0);
             source->Free();
             return false;
         }},
        {"an OBJ model with its material library",
         [](TScene& S, TFolder& F) {
             LoadQuad(S, F, true);
             return true;
         }},
        {"an OBJ model whose material library went",
         [](TScene& S, TFolder& F) {
             TTavolinModel* model = LoadQuad(S, F, true);
             EXPECT_GT(S.Drawn(), 0);
             const std::vector<Fw::TMaterialSource*> sources = SourcesOf(model);
             EXPECT_FALSE(sources.empty());
             for (Fw::TMaterialSource* source : sources) source->Free();
             return false;
         }},
        // The loader gives a material it finds no definition for one of its own.
        {"an OBJ model whose material library is missing",
         [](TScene& S, TFolder& F) {
             LoadQuad(S, F, false);
             return true;
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TScene scene;
        TFolder folder;
        const bool drawn = c.Make(scene, folder);
        const int pixels = scene.Drawn();
        if (drawn) EXPECT_GT(pixels, 0);
        else EXPECT_EQ(pixels, 0);
        // Every later frame the same.
        EXPECT_EQ(scene.Drawn(), pixels);
    }
}

}  // namespace NoMaterialDrawTestFile

// A first scene: a form with a viewport, a camera, a light and a model read
// from a file; draws a few frames and saves the picture, with or without a
// display.   first-scene MODEL PICTURE.png
#include <cstdio>
#include <exception>

#include "framework/forms/Forms.h"
#include "lib/Tavolin.Modules.h"
#include "lib/Tavolin.Version.h"
#include "lib/rendering/Tavolin.Viewport.h"
#include "lib/scene/Tavolin.Camera.h"
#include "lib/scene/Tavolin.Light.h"
#include "lib/scene/Tavolin.Model.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: first-scene MODEL PICTURE.png\n");
        return 2;
    }
    std::printf("Tavolin3D %s\n", TAVOLIN_VERSION_STRING);
    Tavolin::StartModules();
    int status = 0;
    try {
        // The form owns what is made with it as owner and frees it.
        Fw::TObjectPtr<Fw::TForm> form(Fw::Create<Fw::TForm>(nullptr));
        form->SetClientSize(640, 480);
        auto* viewport = Fw::Create<Tavolin::TTavolinViewport>(form.get());  // fills the form
        // The scene's Y axis points down: the camera stands 1.5 up, 7 back.
        auto* camera = Fw::Create<Tavolin::TTavolinCamera>(form.get());
        camera->SetParent(viewport);
        camera->Position()->SetPoint({0, -1.5f, -7});
        viewport->SetCamera(camera);
        viewport->SetUsingDesignCamera(false);
        auto* light = Fw::Create<Tavolin::TTavolinLight>(form.get());
        light->SetLightType(Fw::TLightType::Point);
        light->Position()->SetPoint({-4, -6, -6});
        light->SetParent(viewport);
        auto* model = Fw::Create<Tavolin::TTavolinModel>(form.get());
        model->LoadFromFile(nullptr, argv[1], {});
        model->RotationAngle()->SetX(180);  // a Y-up file the right way up
        model->SetParent(viewport);
        form->Show();
        viewport->SetManualRendering(true);
        for (int frame = 0; frame < 3; ++frame) viewport->RenderManual();
        viewport->MakeScreenshot()->SaveToFile(argv[2]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "first-scene: %s\n", e.what());
        status = 1;
    }
    Tavolin::StopModules();
    return status;
}

/*
 * Turns the command line into one of two runs of the same form: the ordinary message loop, or a
 * loop that pumps messages until enough frames are painted and then saves the form's surface. Main
 * checks the arguments and the display first, so its early returns have nothing to shut down.
 * After that, modules, form registration and application are brought up in that order and taken
 * down in reverse. Both runs share one try block, so an exception in either still passes through
 * the shut-down.
 */
#include "Program.h"

#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include "MainForm.h"
#include "framework/forms/Forms.h"
#include "framework/rtl/Log.h"
#include "lib/Tavolin.Modules.h"
#include "lib/rendering/Tavolin.Viewport.h"
#include "platform/gl/GLContext.h"

namespace Brackenfel {

namespace {

constexpr const char* kUsage =
    "usage: Brackenfel [--screenshot=FILE [--frames=N]]\n"
    "  Opens the showcase in a window; it needs a display: set DISPLAY, or start\n"
    "  it from the project with `make run`, which runs it on a virtual display\n"
    "  (scripts/virtual-display.sh) when there is none. With --screenshot it\n"
    "  renders N frames (30 by default) after the form is shown, writes the form\n"
    "  as a PNG picture to FILE and exits, with or without a display. Run it\n"
    "  from the folder that holds its assets/ folder.\n";

// Frames the viewport painted since the screenshot run began (main thread).
int gFramesPainted = 0;

struct TOptions {
    // Empty means the windowed run; Main decides by this field alone, so --frames without
    // --screenshot is parsed but changes nothing.
    std::string Screenshot;
    int Frames = 30;
};

// False (after a message) for an argument it does not know.
bool ParseArguments(int argc, char** argv, TOptions& AOptions) {
    // Starts at 1 to pass over the program's own name. A repeated option overwrites the earlier
    // value.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg.rfind("--screenshot=", 0) == 0) {
            AOptions.Screenshot = std::string(arg.substr(13));
            if (AOptions.Screenshot.empty()) {
                std::fputs("Brackenfel: --screenshot needs a file name\n", stderr);
                return false;
            }
        } else if (arg.rfind("--frames=", 0) == 0) {
            const std::string_view value = arg.substr(9);
            int frames = 0;
            // The whole value must be digits that fit an int: "30" passes, "30x" stops before the
            // x and is refused, and an empty or too large value sets ec.
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), frames);
            if (ec != std::errc() || end != value.data() + value.size() || frames < 1) {
                std::fprintf(stderr, "Brackenfel: --frames needs a whole number of 1 or more, not \"%.*s\"\n",
                             static_cast<int>(value.size()), value.data());
                return false;
            }
            AOptions.Frames = frames;
        } else {
            std::fprintf(stderr, "Brackenfel: unknown argument \"%s\"\n", argv[i]);
            return false;
        }
    }
    return true;
}

// Shows the form, lets its viewport draw AFrames frames, then saves the
// form's surface.
void TakeScreenshot(TForm2* AForm, const TOptions& AOptions) {
    Fw::TApplication& app = Fw::Application();
    gFramesPainted = 0;
    Tavolin::TTavolinViewport* viewport = AForm->TavolinViewport1;
    // The handler captures nothing, so the count lives in a file-level variable. It is attached
    // before Show so that the first frames count too.
    viewport->OnPaint = Fw::TOnPaintEvent(
        nullptr, [](Fw::TObject*, Fw::TObject*, Fw::TCanvas*, const Fw::TRectF&) { ++gFramesPainted; });
    AForm->Show();
    while (gFramesPainted < AOptions.Frames && !app.Terminated()) app.HandleMessage();
    viewport->OnPaint = nullptr;
    // The application was ended before enough frames were painted, so no picture is written.
    if (app.Terminated()) return;
    AForm->PaintRects();
    AForm->Surface()->SaveToFile(AOptions.Screenshot);
}

}  // namespace

int Main(int argc, char** argv) {
    TOptions options;
    if (!ParseArguments(argc, argv, options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // Only the windowed run needs a display, so a screenshot run skips this test.
    if (options.Screenshot.empty() && !Platform::GL::HasDisplay()) {
        std::fputs("Brackenfel: there is no display to show the window on.\n", stderr);
        std::fputs(kUsage, stderr);
        return 2;
    }

    Tavolin::StartModules();
    RegisterForms();
    int code = 0;
    {
        Fw::InstallTerminationSignals();
        Fw::TApplication& app = Fw::Application();
        app.Initialize();
        app.SetTitle("Brackenfel");
        TForm2* form = nullptr;
        app.CreateForm<TForm2>(&form);
        try {
            // TakeScreenshot uses the form at once, so a null form goes to app.Run even when a
            // screenshot was asked for.
            if (form != nullptr && !options.Screenshot.empty())
                TakeScreenshot(form, options);
            else
                app.Run();
        } catch (...) {
            app.HandleException(nullptr);
            app.SetExitCode(1);
        }
        // Read now, because app refers to the application that FreeApplication ends below.
        code = app.ExitCode();
        Fw::UninstallTerminationSignals();
    }
    Fw::FreeApplication();
    UnregisterForms();
    Tavolin::StopModules();
    return code;
}

}  // namespace Brackenfel

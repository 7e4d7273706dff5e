// A viewport made in code with its form as owner draws at its size from the
// first frame, whatever the order in which the form's size, the viewport's
// parent and its alignment come: also when the size it takes is the one the
// form had all along (the size a viewport takes while it is being made).

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "framework/forms/Layouts.h"
#include "framework/forms/Forms.h"
#include "framework/graphics/Bitmap.h"
#include "framework/rtl/Log.h"
#include "lib/rendering/Tavolin.Viewport.h"
#include "lib/scene/Tavolin.Cube.h"
#include "lib/rendering/gl/UnlitMaterial.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace ViewportFirstFrameTestFile {

using namespace Tavolin;
using Fw::Create;

namespace {

constexpr Fw::TAlphaColor Background = 0xFF304050;
constexpr Fw::TAlphaColor Paint = 0xFFE08020;

Fw::TAlphaColor PixelOf(const Fw::TBitmap& ABitmap, int AX, int AY) {
    return ABitmap.Bits()[static_cast<std::size_t>(AY) * static_cast<std::size_t>(ABitmap.Width()) +
                          static_cast<std::size_t>(AX)];
}

bool Near(Fw::TAlphaColor A, Fw::TAlphaColor B) {
    for (int shift = 0; shift < 32; shift += 8) {
        const int a = static_cast<int>((A >> shift) & 0xFF), b = static_cast<int>((B >> shift) & 0xFF);
        if (a - b > 2 || b - a > 2) return false;
    }
    return true;
}

// A pixel of the cube: opaque, its red above its green above its blue (the
// frame's composite changes the paint's saturation).
bool Painted(Fw::TAlphaColor A) {
    const int r = static_cast<int>((A >> 16) & 0xFF), g = static_cast<int>((A >> 8) & 0xFF),
              b = static_cast<int>(A & 0xFF);
    return (A >> 24) == 0xFF && r > g + 32 && g > b + 32;
}

}  // namespace

TEST(ViewportFirstFrame, DrawsAtItsSizeWhateverTheOrderOfTheCalls) {
    Fw::Log::TCapture quiet;
    struct TCase {
        const char* Name;
        std::function<void(Fw::TForm*)> Before;  // the form, before the viewport is made
        std::function<void(Fw::TForm*, TTavolinViewport*)> After;
        int Width, Height;  // the viewport's size then
    };
    const auto nothing = [](Fw::TForm*) {};
    const TCase cases[] = {
        {"the form given the size it has", nothing, [](auto* F, auto*) { F->SetClientSize(640, 480); }, 640, 480},
        {"the form never given a size", nothing, [](auto*, auto*) {}, 640, 480},
        {"the form given another size", nothing, [](auto* F, auto*) { F->SetClientSize(320, 200); }, 320, 200},
        {"the form given another size first", [](auto* F) { F->SetClientSize(320, 200); }, [](auto*, auto*) {},
         320, 200},
        {"the form given its own size first", [](auto* F) { F->SetClientSize(640, 480); }, [](auto*, auto*) {},
         640, 480},
        {"the form shown first", [](auto* F) { F->Show(); }, [](auto*, auto*) {}, 640, 480},
        {"aligned again later",
         nothing,
         [](auto*, auto* V) {
             V->SetAlign(Fw::TAlignLayout::None);
             V->SetAlign(Fw::TAlignLayout::Client);
         },
         640, 480},
        {"parented to the form again later",
         nothing,
         [](auto* F, auto* V) {
             V->SetParent(nullptr);
             V->SetParent(F);
         },
         640, 480},
        {"put on a panel of the form's size later",
         nothing,
         [](auto* F, auto* V) {
             auto* panel = Create<Fw::TPanel>(F);
             panel->SetParent(F);
             panel->SetAlign(Fw::TAlignLayout::Client);
             V->SetParent(panel);
         },
         640, 480},
        {"given its renderer type later", nothing,
         [](auto*, auto* V) { V->SetRendererType(TRendererType::LegacyRenderer); }, 640, 480},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Fw::TObjectPtr<Fw::TForm> form(Create<Fw::TForm>(nullptr));
        c.Before(form.get());
        auto* viewport = Create<TTavolinViewport>(form.get());
        viewport->SetUseFixedFrameRate(false);
        viewport->SetColor(Background);
        auto* cube = Create<TTavolinCube>(form.get());
        cube->SetSize(8, 8, 8);
        cube->SetMaterialSource(TavolinTest::UnlitSource(form.get(), Fw::TAlphaColorF::Create(Paint)));
        cube->SetParent(viewport);
        c.After(form.get(), viewport);
        form->Show();
        ASSERT_EQ(viewport->Width(), c.Width);
        ASSERT_EQ(viewport->Height(), c.Height);

        viewport->RenderManual();
        const Fw::TBitmap* frame = viewport->FrameBitmap();
        ASSERT_NE(frame, nullptr);
        ASSERT_EQ(frame->Width(), c.Width);
        ASSERT_EQ(frame->Height(), c.Height);
        // The cube in the middle, the background at the corners.
        EXPECT_TRUE(Painted(PixelOf(*frame, c.Width / 2, c.Height / 2)))
            << std::hex << PixelOf(*frame, c.Width / 2, c.Height / 2);
        EXPECT_TRUE(Near(PixelOf(*frame, 1, 1), Background)) << std::hex << PixelOf(*frame, 1, 1);

        const std::unique_ptr<Fw::TBitmap> shot = viewport->MakeScreenshot();
        ASSERT_EQ(shot->Width(), c.Width);
        ASSERT_EQ(shot->Height(), c.Height);
        EXPECT_TRUE(Painted(PixelOf(*shot, c.Width / 2, c.Height / 2)))
            << std::hex << PixelOf(*shot, c.Width / 2, c.Height / 2);
        EXPECT_TRUE(Near(PixelOf(*shot, c.Width - 2, c.Height - 2), Background))
            << std::hex << PixelOf(*shot, c.Width - 2, c.Height - 2);
    }
}

}  // namespace ViewportFirstFrameTestFile

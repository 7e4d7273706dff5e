#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/controls3d/Objects3D.h"
#include "framework/forms/Forms.h"
#include "framework/graphics/Filters.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/Timers.h"
#include "lib/context/Tavolin.Context.Texturing.h"
#include "lib/context/Tavolin.Context.h"
#include "lib/rendering/Tavolin.Viewport.h"
#include "lib/scene/Tavolin.Control.h"
#include "lib/scene/Tavolin.SkyBox.h"
#include "platform/gl/GLContext.h"
#include "support/XCapture.h"
#include "support/Deadline.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace ViewportFrameTestFile {

using namespace Tavolin;
using Fw::Create;

namespace {

constexpr int W = 128;
constexpr int H = 96;
constexpr Fw::TAlphaColor Background = 0xFF204060;

// An engine object drawn as a filled cube of its size.
class TCube : public TTavolinControl {
public:
    explicit TCube(Fw::TComponent* AOwner) : TTavolinControl(AOwner) { SetOpaque(true); }
    Fw::TAlphaColor Color = 0xFFE0A010;
    int Draws = 0;

protected:
    void Render() override {
        ++Draws;
        Context()->FillCube({0, 0, 0}, {Width(), Height(), Depth()}, AbsoluteOpacity(), Color);
    }
};

// A framework 3D control that is no engine object, drawn the same way.
class TPlainCube : public Fw::TControl3D {
public:
    explicit TPlainCube(Fw::TComponent* AOwner) : Fw::TControl3D(AOwner) { SetOpaque(true); }
    int Draws = 0;

protected:
    void Render() override {
        ++Draws;
        Context()->FillCube({0, 0, 0}, {Width(), Height(), Depth()}, AbsoluteOpacity(), 0xFF00FF00);
    }
};

Fw::TAlphaColor PixelOf(const Fw::TBitmap& ABitmap, int AX, int AY) {
    return ABitmap.Bits()[static_cast<std::size_t>(AY) * static_cast<std::size_t>(ABitmap.Width()) +
                          static_cast<std::size_t>(AX)];
}

struct TScreenRect {
    float Left, Top, Right, Bottom;
};

class ViewportFrame : public ::testing::Test {
protected:
    void SetUp() override {
        Fw::Log::TCapture quiet;
        FForm = Create<Fw::TForm>(nullptr);
        FViewport = Create<TTavolinViewport>(FForm);
        FViewport->SetUseFixedFrameRate(false);
        FViewport->SetRendererType(TRendererType::LegacyRenderer);
        FForm->SetClientSize(W, H);
        FViewport->SetColor(Background);
        FCamera = Create<Fw::TCamera>(FForm);
        FCamera->SetParent(FViewport);
        FCamera->Position()->SetPoint({0, 0, -20});
        FViewport->SetCamera(FCamera);
        FViewport->SetUsingDesignCamera(false);
        // A viewport draws only when it is visible, on a shown form.
        FForm->Show();
    }
    void TearDown() override {
        Fw::Log::TCapture quiet;
        if (FForm) FForm->Free();
    }

    template <typename T>
    T* Add(Fw::TFmxObject* AParent, Fw::TPoint3D APosition) {
        T* node = Create<T>(FForm);
        node->Position()->SetPoint(APosition);
        node->SetParent(AParent);
        return node;
    }

    Fw::TAlphaColor Pixel(int AX, int AY) const { return PixelOf(*FViewport->FrameBitmap(), AX, AY); }

    // The screen rectangle (pixels, top down) around the eight projected
    // corners of a box, from the matrices the frame was drawn with.
    TScreenRect Project(const Fw::TBoundingBox& ABox) {
        Fw::TContext3D* ctx = FViewport->Context();
        const Fw::TMatrix3D m = ctx->CurrentCameraMatrix() * ctx->CurrentProjectionMatrix();
        TScreenRect r{1e9f, 1e9f, -1e9f, -1e9f};
        for (int i = 0; i < 8; ++i) {
            const Fw::TVector3D p{(i & 1) ? ABox.Right : ABox.Left, (i & 2) ? ABox.Bottom : ABox.Top,
                                  (i & 4) ? ABox.Far : ABox.Near, 1.0f};
            const Fw::TVector3D c = p * m;
            const float x = (c.X / c.W + 1.0f) * 0.5f * W;
            const float y = (1.0f - c.Y / c.W) * 0.5f * H;
            r = {std::min(r.Left, x), std::min(r.Top, y), std::max(r.Right, x), std::max(r.Bottom, y)};
        }
        return r;
    }

    static bool Near(Fw::TAlphaColor A, Fw::TAlphaColor B, int ATolerance) {
        for (int shift = 0; shift < 32; shift += 8) {
            const int a = static_cast<int>((A >> shift) & 0xFF), b = static_cast<int>((B >> shift) & 0xFF);
            if (std::abs(a - b) > ATolerance) return false;
        }
        return true;
    }

    Fw::TForm* FForm = nullptr;
    TTavolinViewport* FViewport = nullptr;
    Fw::TCamera* FCamera = nullptr;
};

}  // namespace

TEST_F(ViewportFrame, ManualFrameShowsTheBackgroundAndTheCubeSilhouette) {
    ASSERT_NE(FViewport->FrameBitmap(), nullptr);
    ASSERT_EQ(FViewport->FrameBitmap()->Width(), W);
    ASSERT_EQ(FViewport->FrameBitmap()->Height(), H);
    auto* cube = Add<TCube>(FViewport, {0, 0, 0});
    cube->SetSize(4, 4, 4);
    FViewport->SetManualRendering(true);
    FViewport->RenderManual();
    EXPECT_EQ(cube->Draws, 1);

    const TScreenRect r = Project(cube->GetAbsoluteBoundingBox());
    ASSERT_GT(r.Right - r.Left, 8.0f);
    int inside = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const float cx = x + 0.5f, cy = y + 0.5f;
            if (cx > r.Left + 1 && cx < r.Right - 1 && cy > r.Top + 1 && cy < r.Bottom - 1) {
                ++inside;
                EXPECT_TRUE(Near(Pixel(x, y), cube->Color, 2)) << x << "," << y << " " << std::hex << Pixel(x, y);
            } else if (cx < r.Left - 1 || cx > r.Right + 1 || cy < r.Top - 1 || cy > r.Bottom + 1) {
                EXPECT_EQ(Pixel(x, y), Background) << x << "," << y;
            }
        }
    EXPECT_GT(inside, 50);

    // Moved up the screen (the camera's up is -Y), the cube shows in the top
    // rows only, where the projection puts it.
    cube->Position()->SetPoint({0, -6, 0});
    FViewport->RenderManual();
    const TScreenRect top = Project(cube->GetAbsoluteBoundingBox());
    ASSERT_LT(top.Bottom, H / 2.0f);
    EXPECT_TRUE(Near(Pixel(W / 2, static_cast<int>((top.Top + top.Bottom) / 2)), cube->Color, 2));
    for (int x = 0; x < W; ++x) EXPECT_EQ(Pixel(x, H - 1 - 10), Background);

    // While rendering is locked, the last frame stays.
    FViewport->SetLockRendering(true);
    cube->Position()->SetPoint({0, 0, 0});
    FViewport->SetColor(0xFF000000);
    FViewport->RenderManual();
    EXPECT_EQ(Pixel(0, 0), Background);
    EXPECT_TRUE(Near(Pixel(W / 2, static_cast<int>((top.Top + top.Bottom) / 2)), cube->Color, 2));
    EXPECT_EQ(cube->Draws, 2);
}

// A node whose box lies near the frustum's side is drawn; out of the frustum
// an engine object is culled unless culling is off, a plain 3D control always.
TEST_F(ViewportFrame, CullingDrawsWhatTheFrustumHolds) {
    auto* parent = Add<TCube>(FViewport, {5, 0, 0});
    parent->SetSize(0.2f, 0.2f, 0.2f);
    auto* side = Add<TCube>(parent, {5, 0, 0});
    side->Color = 0xFF3080F0;
    auto* outside = Add<TCube>(FViewport, {40, 0, 0});
    auto* plain = Add<TPlainCube>(FViewport, {40, 0, 0});
    FViewport->SetManualRendering(true);
    FViewport->RenderManual();
    EXPECT_EQ(side->Draws, 1);
    EXPECT_EQ(outside->Draws, 0);
    EXPECT_EQ(plain->Draws, 0);
    const TScreenRect r = Project(side->GetAbsoluteBoundingBox());
    ASSERT_LT(r.Right, static_cast<float>(W));
    EXPECT_TRUE(Near(Pixel(static_cast<int>((r.Left + r.Right) / 2), static_cast<int>((r.Top + r.Bottom) / 2)),
                     side->Color, 2));

    FViewport->SetFrustumCulling(false);
    FViewport->RenderManual();
    EXPECT_EQ(outside->Draws, 1);
    EXPECT_EQ(plain->Draws, 0);
}

// Sky boxes lead the render list, whenever they were added, are never
// culled, and an opaque object in front of the sky covers it.
TEST_F(ViewportFrame, SkyBoxesAreDrawnFirstAndCoveredByWhatIsInFront) {
    auto* cube = Add<TCube>(FViewport, {0, 0, 0});
    cube->SetSize(4, 4, 4);
    auto* sky = Add<TTavolinSkyBox>(FViewport, {0, 0, -20});
    sky->SetMode(TTavolinSkyBoxMode::Blank);
    sky->SetDiffuse(0xFF30C050);
    FViewport->SetManualRendering(true);
    FViewport->RenderManual();
    ASSERT_FALSE(FViewport->RenderingList().empty());
    EXPECT_EQ(FViewport->RenderingList().front(), sky);
    EXPECT_EQ(cube->Draws, 1);

    const TScreenRect r = Project(cube->GetAbsoluteBoundingBox());
    int covered = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const float cx = x + 0.5f, cy = y + 0.5f;
            if (cx > r.Left + 1 && cx < r.Right - 1 && cy > r.Top + 1 && cy < r.Bottom - 1) {
                ++covered;
                EXPECT_TRUE(Near(Pixel(x, y), cube->Color, 2)) << x << "," << y << " " << std::hex << Pixel(x, y);
            } else if (cx < r.Left - 1 || cx > r.Right + 1 || cy < r.Top - 1 || cy > r.Bottom + 1) {
                EXPECT_TRUE(Near(Pixel(x, y), 0xFF30C050, 1)) << x << "," << y << " " << std::hex << Pixel(x, y);
            }
        }
    EXPECT_GT(covered, 50);
}

// Sky boxes lead the list as soon as they are added (the list of a child
// change, before any frame), the last one first; far outside the view they
// are still drawn and never grow the scene box.
TEST_F(ViewportFrame, SkyBoxesLeadTheListAsSoonAsTheyAreAddedAndAreNeverCulled) {
    auto* cube = Add<TCube>(FViewport, {0, 0, 0});
    auto* sky1 = Add<TTavolinSkyBox>(FViewport, {400, 0, 0});
    auto* sky2 = Add<TTavolinSkyBox>(FViewport, {400, 0, 0});
    const std::vector<Fw::TControl3D*>& list = FViewport->RenderingList();
    ASSERT_GE(list.size(), 3u);
    EXPECT_EQ(list[0], sky2);
    EXPECT_EQ(list[1], sky1);
    EXPECT_EQ(list.back(), cube);

    const Fw::TMatrix3D view = FCamera->CameraMatrix();
    const TTavolinFrustum frustum = TTavolinFrustum::Create(
        Fw::TMatrix3D::CreatePerspectiveFovRH(0.785f, 4.0f / 3.0f, 1.0f, 1000.0f), view, {0, 0, -20});
    const Fw::TBoundingBox start = Fw::TBoundingBox::Create(0, 0, 0, 1, 1, 1);
    for (const bool culling : {true, false}) {
        Fw::TBoundingBox box = start;
        EXPECT_TRUE(TTavolinRenderingHelper::Renderable(sky1, frustum, {}, box, culling, true)) << culling;
        EXPECT_TRUE(box == start) << culling;
    }
    Fw::TBoundingBox box = start;
    TTavolinRenderingHelper::UpdateSceneBounds(sky1, {}, box);
    EXPECT_TRUE(box == start);
}

TEST_F(ViewportFrame, IllegalResizeKeepsRendererAndBitmap) {
    TRenderer* renderer = FViewport->MainPassRenderer();
    Fw::TBitmap* bitmap = FViewport->FrameBitmap();
    Fw::TContext3D* context = FViewport->Context();
    // Effects work on the frame's size.
    EXPECT_EQ(Fw::TFilterManager::ContextSize(), (Fw::TPoint{W, H}));
    EXPECT_EQ(Fw::TFilterManager::ContextCount(), 0);
    FViewport->SetAlign(Fw::TAlignLayout::None);
    Fw::Log::TCapture log;
    FViewport->SetSize(0, H);
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"ERROR: Illegal viewport resize(0, 96)"}));
    EXPECT_EQ(FViewport->MainPassRenderer(), renderer);
    EXPECT_EQ(FViewport->FrameBitmap(), bitmap);
    EXPECT_EQ(FViewport->Context(), context);
    EXPECT_EQ(Fw::TFilterManager::ContextSize(), (Fw::TPoint{W, H}));
    // The same size and scale again keep the context.
    renderer->Resize({W, H}, 1.0f);
    EXPECT_EQ(FViewport->Context(), context);
    renderer->SetSize({W, H});
    EXPECT_EQ(FViewport->Context(), context);
}

TEST_F(ViewportFrame, RendererDrawsIntoTheBitmapOfItsTextureEvent) {
    std::vector<TTavolinTextureBitmap*> made;
    auto event = [&](TRenderer*, const Fw::TPoint& ASize, float, std::unique_ptr<TTavolinTextureBitmap>& ATexture) {
        ATexture = TTavolinTextureBitmap::Create();
        ATexture->BeginSetup();
        ATexture->SetStyle({Fw::TTextureStyle::RenderTarget});
        ATexture->SetSize(ASize.X, ASize.Y);
        ATexture->EndSetup();
        made.push_back(ATexture.get());
    };
    auto renderer = TRenderer::Make<TLegacyRenderer>("test", nullptr, {}, event);
    // Without an owner there is no context until the renderer is sized.
    EXPECT_EQ(renderer->SharedContext(), nullptr);
    renderer->Resize({16, 8}, 1.0f);
    ASSERT_NE(renderer->SharedContext(), nullptr);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(renderer->CompositeTexture(), made[0]);

    renderer->SetColor(Fw::TAlphaColorF::Create(0xFF10C040));
    renderer->BeginMainRenderPass(Fw::TMatrix3D::Identity(), 45.0f);
    ASSERT_TRUE(renderer->BeginOpaqueRendering());
    renderer->EndOpaqueRendering();
    // The translucent phase draws over the same target without clearing.
    ASSERT_TRUE(renderer->BeginTranslucentRendering());
    renderer->EndTranslucentRendering();
    EXPECT_FALSE(static_cast<TTavolinContext*>(renderer->SharedContext())->IsTranslucentRendering());
    renderer->EndMainRenderPass();
    Fw::TBitmap frame;
    frame.SetSize(16, 8);
    renderer->SharedContext()->CopyToBitmap(frame, {0, 0, 16, 8});
    EXPECT_EQ(PixelOf(frame, 0, 0), 0xFF10C040u);
    EXPECT_EQ(PixelOf(frame, 15, 7), 0xFF10C040u);

    // A new size makes a new texture (the old one is freed) and context.
    renderer->Resize({8, 8}, 1.0f);
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(renderer->CompositeTexture(), made[1]);
    EXPECT_EQ(renderer->SharedContext()->Width(), 8);
}

TEST_F(ViewportFrame, AFailingCompositeTextureIsReportedWithItsCause) {
    auto renderer = TRenderer::Make<TLegacyRenderer>(
        "test", nullptr, {},
        [](TRenderer*, const Fw::TPoint&, float, std::unique_ptr<TTavolinTextureBitmap>&) {
            throw Fw::Exception("out of texture memory");
        });
    try {
        renderer->Resize({16, 16}, 1.0f);
        ADD_FAILURE();
    } catch (const Fw::Exception& e) {
        EXPECT_EQ(e.Message(), "Failed to create renderer composite texture - out of texture memory");
    }
    EXPECT_EQ(renderer->SharedContext(), nullptr);
}

// The frame reaches the window: the window read through the X server equals
// the frame read back from GL.
TEST_F(ViewportFrame, TheWindowShowsTheFrame) {
    if (TavolinTest::DisplayRequired()) {
        ASSERT_TRUE(Platform::GL::HasDisplay());
    }
    auto* cube = Add<TCube>(FViewport, {2, -1, 0});
    cube->SetSize(4, 3, 4);
    Fw::Application().ProcessMessages();
    ASSERT_GE(cube->Draws, 1);
    Fw::TBitmap* frame = FViewport->FrameBitmap();
    const std::uint32_t* surface = FForm->Surface()->Bits();
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) ASSERT_EQ(surface[y * W + x], PixelOf(*frame, x, y)) << x << "," << y;
    if (!Platform::GL::HasDisplay()) GTEST_SKIP() << "no display: the surface was checked headless";
    std::vector<std::uint32_t> captured;
    bool same = false;
    for (const auto until = TavolinTest::EventDeadline(); !same && std::chrono::steady_clock::now() < until;) {
        Fw::Application().ProcessMessages();
        captured = TavolinTest::CaptureWindow(FForm->Handle(), W, H);
        same = captured.size() == static_cast<std::size_t>(W * H);
        for (int i = 0; same && i < W * H; ++i) same = captured[i] == (PixelOf(*frame, i % W, i / W) & 0xFFFFFFu);
        if (!same) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(captured.size(), static_cast<std::size_t>(W * H));
    for (int i = 0; i < W * H; ++i)
        ASSERT_EQ(captured[i], PixelOf(*frame, i % W, i / W) & 0xFFFFFFu) << i % W << "," << i / W;
}

// A scene's request for a new rendering repaints the viewport and brings its
// effects' filter context back to the frame's size.
TEST_F(ViewportFrame, NeedRenderRepaintsAndUpdatesTheEffects) {
    Fw::Application().ProcessMessages();
    ASSERT_EQ(FForm->PendingRect().Width(), 0.0f);
    Fw::TFilterManager::ResizeContext(7, 5);
    FViewport->NeedRender();
    EXPECT_EQ(Fw::TFilterManager::ContextSize().X, W);
    EXPECT_EQ(Fw::TFilterManager::ContextSize().Y, H);
    EXPECT_EQ(FForm->PendingRect().Width(), static_cast<float>(W));
    EXPECT_EQ(FForm->PendingRect().Height(), static_cast<float>(H));
}

// While the frame timer ticks, the window always shows a frame: read back
// through the X server at least 100 times while at least 10 frames are
// drawn, no pixel of the viewport's area ever shows the form's own fill.
TEST_F(ViewportFrame, TickingWindowNeverShowsTheFormsFill) {
    if (TavolinTest::DisplayRequired()) {
        ASSERT_TRUE(Platform::GL::HasDisplay());
    }
    if (!Platform::GL::HasDisplay()) GTEST_SKIP() << "no display";
    constexpr Fw::TAlphaColor FormFill = 0xFFFF00FF;
    FForm->Fill()->SetColor(FormFill);
    auto* cube = Add<TCube>(FViewport, {2, -1, 0});
    cube->SetSize(4, 3, 4);
    FViewport->SetUseFixedFrameRate(true);
    ASSERT_TRUE(FViewport->Timer()->Active());
    const auto ready = TavolinTest::EventDeadline();
    const auto serve = [] {
        if (!Fw::Application().ProcessMessages()) Fw::CheckSynchronize(5);
    };
    while (cube->Draws < 2 && std::chrono::steady_clock::now() < ready) serve();
    ASSERT_GE(cube->Draws, 2);
    Fw::Application().ProcessMessages();

    TavolinTest::TXConnection x;
    ASSERT_TRUE(x.Open());
    const std::uint64_t window = FForm->Handle();
    // The window is read over at least 100 samples and 10 frames, however
    // long a busy machine takes for them.
    std::atomic<bool> done{false}, framesDrawn{false};
    int samples = 0, unread = 0, filled = 0, worst = 0;
    std::thread sampler([&] {
        const auto until = TavolinTest::EventDeadline();
        while (!(framesDrawn && samples >= 100) && std::chrono::steady_clock::now() < until) {
            const std::vector<std::uint32_t> pixels = x.Capture(window, W, H);
            if (pixels.size() != static_cast<std::size_t>(W * H)) {
                ++unread;
            } else {
                ++samples;
                const auto n = static_cast<int>(std::count(pixels.begin(), pixels.end(), FormFill & 0xFFFFFFu));
                if (n > 0) ++filled;
                worst = std::max(worst, n);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        done = true;
    });
    const int drawsBefore = cube->Draws;
    while (!done) {
        serve();
        if (cube->Draws - drawsBefore >= 10) framesDrawn = true;
    }
    sampler.join();
    FViewport->Timer()->SetActive(false);
    EXPECT_EQ(unread, 0);
    EXPECT_GE(samples, 100);
    // Frames kept coming while the window was read.
    EXPECT_GE(cube->Draws - drawsBefore, 10);
    EXPECT_EQ(filled, 0) << "samples showing the form's fill: " << filled << " of " << samples
                         << "; at most " << worst << " pixels";
}

namespace {
int gFormPaints = 0;
}  // namespace

// While the frame timer runs, what changes between frames (a controller's
// update bracket on the viewport, an object moved) is painted by the next
// tick: the form paints, and presents, once per frame drawn.
TEST_F(ViewportFrame, TickedFramesArePaintedOncePerFrame) {
    auto* cube = Add<TCube>(FViewport, {0, 0, 0});
    gFormPaints = 0;
    FForm->OnPaint = Fw::TOnPaintEvent(
        nullptr, [](Fw::TObject*, Fw::TObject*, Fw::TCanvas*, const Fw::TRectF&) { ++gFormPaints; });
    Fw::TTimer mover(3, [&](Fw::TTimer*) {
        FViewport->BeginUpdate();
        cube->Position()->SetX(cube->Position()->X() + 0.01f);
        FViewport->EndUpdate();
    });
    FViewport->SetFixedFrameRate(1000);
    FViewport->SetUseFixedFrameRate(true);
    const auto serve = [] {
        if (!Fw::Application().ProcessMessages()) Fw::CheckSynchronize(1);
    };
    const auto stop = TavolinTest::EventDeadline();
    while (cube->Draws < 2 && std::chrono::steady_clock::now() < stop) serve();
    ASSERT_GE(cube->Draws, 2);
    const int draws = cube->Draws, paints = gFormPaints;
    while (cube->Draws < draws + 20 && std::chrono::steady_clock::now() < stop) serve();
    FViewport->Timer()->SetActive(false);
    mover.SetEnabled(false);
    const int frames = cube->Draws - draws;
    ASSERT_GE(frames, 20);
    EXPECT_EQ(gFormPaints - paints, frames);
}

namespace {

// A cube that asks for another frame while its own frame is drawn.
class TReentrantCube : public TCube {
public:
    using TCube::TCube;
    TTavolinViewport* Viewport = nullptr;
    std::int32_t InFlight = -1;

protected:
    void Render() override {
        TCube::Render();
        InFlight = Viewport->FramesInFlight();
        Viewport->FrameTick(nullptr);
    }
};

}  // namespace

// In fixed-rate mode the first Paint starts the timer and frames then come
// from its ticks; a tick that arrives while a frame is in flight is dropped.
TEST_F(ViewportFrame, TimerTicksDrawFramesAndDropTicksWhileAFrameIsInFlight) {
    auto* cube = Add<TReentrantCube>(FViewport, {0, 0, 0});
    cube->Viewport = FViewport;
    FViewport->SetUseFixedFrameRate(true);
    ASSERT_TRUE(FViewport->Timer()->Active());
    const auto stop = TavolinTest::EventDeadline();
    while (cube->Draws < 3 && std::chrono::steady_clock::now() < stop) Fw::CheckSynchronize(5);
    ASSERT_GE(cube->Draws, 3);
    // Each frame drew the cube once: the nested tick drew nothing and left
    // the in-flight count as it was.
    EXPECT_EQ(cube->InFlight, 1);
    EXPECT_EQ(FViewport->FramesInFlight(), 0);
    FViewport->Timer()->SetActive(false);
}

// Destroying the viewport while a tick waits for the main thread completes
// (the timer's wait serves the hand-over, which finds the viewport going and
// draws nothing), and nothing of the timer runs afterwards (ASan sees any
// late access to the freed viewport).
TEST_F(ViewportFrame, DestructionWhileATickWaitsCompletes) {
    auto* cube = Add<TCube>(FViewport, {0, 0, 0});
    FViewport->SetUseFixedFrameRate(true);
    // The timer's tick is now blocked in its hand-over to this thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    (void)cube;
    {
        Fw::Log::TCapture quiet;
        FForm->Free();
    }
    FForm = nullptr;
    EXPECT_FALSE(Fw::CheckSynchronize(30));
}

}  // namespace ViewportFrameTestFile

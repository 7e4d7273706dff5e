// Render passes in a stored form: every streamable pass kind is written with
// settings of its own and read back into a new form, where each pass has the
// same settings, is registered with its viewport, runs, calls the form's
// handlers, and the viewport draws the same frame.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/core/ClassBuilder.h"
#include "framework/core/FormStreaming.h"
#include "framework/forms/Forms.h"
#include "framework/rtl/Log.h"
#include "lib/rendering/Tavolin.Controller.Passes.CustomDepth.h"
#include "lib/rendering/Tavolin.Controller.Passes.Environment.h"
#include "lib/rendering/Tavolin.Controller.Passes.Reflection.h"
#include "lib/rendering/Tavolin.Controller.Passes.Refraction.h"
#include "lib/rendering/Tavolin.Viewport.h"
#include "lib/scene/Tavolin.Camera.h"
#include "lib/scene/Tavolin.Cube.h"
#include "lib/scene/Tavolin.Light.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace PassFormTestFile {

using namespace Tavolin;
using Fw::Create;

namespace {

constexpr int W = 96;
constexpr int H = 64;

// A form whose method the passes' events are bound to.
class TPassForm : public Fw::TForm {
    FW_CLASS(TPassForm, Fw::TForm)
public:
    explicit TPassForm(Fw::TComponent* AOwner) : Fw::TForm(AOwner) {}

    void PassEvent(Fw::TObject* ASender, Fw::TContext3D*, std::int32_t, TRenderPass*) {
        Calls.push_back(ASender);
    }

    static void RegisterClass() {
        Fw::TClassBuilder<TPassForm>("PassFormTest").Method<&TPassForm::PassEvent>("PassEvent");
    }

    std::vector<Fw::TObject*> Calls;
};

struct TFree {
    void operator()(Fw::TObject* AObject) const { Fw::Free(AObject); }
};
using TFormPtr = std::unique_ptr<TPassForm, TFree>;

// The settings every pass keeps in a stored form.
struct TPassSettings {
    std::string Id;
    TRenderPassType Type;
    TRenderPassRenderingProc RenderProc;
    TRenderPassMethod Method;
    std::int32_t Iterations;
    bool OverwriteColor;
    Fw::TAlphaColor BackgroundColor;
    bool OverwriteViewportSize;
    bool ScaleViewportSize;
    float ViewportScale;
    Fw::TPoint ViewportSize;
    bool Enabled;

    static TPassSettings Of(const TTavolinRenderPassController& APass) {
        return {APass.Id(),
                APass._Type(),
                APass.RenderProc(),
                APass.Method(),
                APass.Iterations(),
                APass.OverwriteColor(),
                APass.BackgroundColor(),
                APass.OverwriteViewportSize(),
                APass.ScaleViewportSize(),
                APass.ViewportScale(),
                APass.ViewportSize(),
                APass.Enabled()};
    }
    bool operator==(const TPassSettings& A) const {
        return Id == A.Id && Type == A.Type && RenderProc == A.RenderProc && Method == A.Method &&
               Iterations == A.Iterations && OverwriteColor == A.OverwriteColor &&
               BackgroundColor == A.BackgroundColor && OverwriteViewportSize == A.OverwriteViewportSize &&
               ScaleViewportSize == A.ScaleViewportSize && ViewportScale == A.ViewportScale &&
               ViewportSize.X == A.ViewportSize.X && ViewportSize.Y == A.ViewportSize.Y && Enabled == A.Enabled;
    }
};

template <typename T>
T* Named(TPassForm* AForm, const char* AName) {
    T* c = Create<T>(AForm);
    c->SetName(AName);
    return c;
}

std::vector<Fw::TAlphaColor> Frame(TTavolinViewport* AViewport) {
    AViewport->RenderManual();
    const Fw::TBitmap& b = *AViewport->FrameBitmap();
    return std::vector<Fw::TAlphaColor>(b.Bits(), b.Bits() + static_cast<std::size_t>(b.Width()) * b.Height());
}

class PassForm : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TPassForm::RegisterClass(); }
    static void TearDownTestSuite() { Fw::UnregisterClass(TPassForm::ClassInfo()); }
};

}  // namespace

TEST_F(PassForm, EveryPassKindReadsBackWithItsSettingsAndDrawsTheSameFrame) {
    Fw::Log::TCapture quiet;
    TFormPtr form(Create<TPassForm>(nullptr));
    form->SetName("PassForm1");
    auto* viewport = Named<TTavolinViewport>(form.get(), "Viewport1");
    viewport->SetUseFixedFrameRate(false);
    viewport->SetManualRendering(true);
    viewport->SetFXAA(0);
    form->SetClientSize(W, H);
    auto* camera = Named<TTavolinCamera>(form.get(), "Camera1");
    camera->SetParent(viewport);
    camera->Position()->SetPoint({0, -4, -12});
    auto* target = Named<TTavolinCube>(form.get(), "Cube1");
    target->SetParent(viewport);
    target->SetSize(3, 3, 3);
    camera->SetTarget(target);
    viewport->SetCamera(camera);
    viewport->SetUsingDesignCamera(false);
    auto* light = Named<TTavolinLight>(form.get(), "Light1");
    light->SetParent(viewport);
    light->Position()->SetPoint({-5, -10, -5});

    // The depth pass runs twice a frame through the list, with a map of its
    // own size, and calls the form at each step.
    auto* depth = Named<TTavolinRenderPassCustomDepth>(form.get(), "Depth1");
    depth->SetId("DepthPass");
    depth->SetDepthMethod(TDepthMethod::dmMVPPosZ);
    depth->SetRenderProc(TRenderPassRenderingProc::ListRendering);
    depth->SetIterations(2);
    depth->SetMapSize({48, 40});
    depth->SetViewport(viewport);
    depth->OnBeginSetup = TRenderPassEvent::Bind<&TPassForm::PassEvent>(form.get());
    depth->OnEndSetup = TRenderPassEvent::Bind<&TPassForm::PassEvent>(form.get());
    depth->OnBeginRender = TRenderPassEvent::Bind<&TPassForm::PassEvent>(form.get());
    depth->OnEndRender = TRenderPassEvent::Bind<&TPassForm::PassEvent>(form.get());
    // The mirror's picture is the frame: a post pass with its own
    // background, at a scaled size.
    auto* mirror = Named<TTavolinRenderPassReflection>(form.get(), "Mirror1");
    mirror->SetId("MirrorPass");
    mirror->Set_Type(TRenderPassType::Post);
    mirror->SetOverwriteColor(true);
    mirror->SetBackgroundColor(0xFF3050A0);
    mirror->SetMirrorSize(14.0f);
    mirror->MirrorPosition()->SetPoint({0, 2, 0});
    mirror->SetViewport(viewport);
    auto* refraction = Named<TTavolinRenderPassRefraction>(form.get(), "Refraction1");
    refraction->SetId("RefractionPass");
    refraction->SetClippingEnabled(false);
    refraction->SetSurfaceCutOff(0.25f);
    refraction->SetScaleViewportSize(true);
    refraction->SetViewport(viewport);
    auto* environment = Named<TTavolinRenderPassEnvironment>(form.get(), "Environment1");
    environment->SetId("EnvironmentPass");
    environment->SetMapSize(32);
    environment->SetUseEmbeddedLight(false);
    environment->SetViewport(viewport);
    // Stored switched off, drawing a rectangle, between the others.
    auto* idle = Named<TTavolinRenderPassCustomDepth>(form.get(), "Idle1");
    idle->SetId("IdlePass");
    idle->Set_Type(TRenderPassType::Intermediate);
    idle->SetMethod(TRenderPassMethod::RectToFBO);
    idle->SetEnabled(false);
    idle->SetViewport(viewport);
    form->Show();

    const std::vector<Fw::TAlphaColor> frame = Frame(viewport);
    ASSERT_EQ(frame.size(), static_cast<std::size_t>(W * H));
    // The mirror's background fills the frame around the cube.
    EXPECT_EQ(frame[0], 0xFF3050A0u);
    const std::vector<TTavolinRenderPassController*> passes{depth, mirror, refraction, environment, idle};
    std::vector<TPassSettings> settings;
    for (TTavolinRenderPassController* p : passes) settings.push_back(TPassSettings::Of(*p));
    EXPECT_EQ(form->Calls.size(), 8u);

    const std::string text = Fw::WriteComponentToText(form.get());
    TFormPtr read(static_cast<TPassForm*>(Fw::CreateComponentFromText(text, nullptr)));
    ASSERT_NE(read, nullptr);
    auto* viewport2 = dynamic_cast<TTavolinViewport*>(read->FindComponent("Viewport1"));
    ASSERT_NE(viewport2, nullptr) << text;
    const char* names[] = {"Depth1", "Mirror1", "Refraction1", "Environment1", "Idle1"};
    std::vector<TTavolinRenderPassController*> passes2;
    for (std::size_t i = 0; i < std::size(names); ++i) {
        SCOPED_TRACE(names[i]);
        auto* p = dynamic_cast<TTavolinRenderPassController*>(read->FindComponent(names[i]));
        ASSERT_NE(p, nullptr) << text;
        EXPECT_EQ(p->ClassType(), passes[i]->ClassType());
        EXPECT_TRUE(TPassSettings::Of(*p) == settings[i]) << text;
        EXPECT_EQ(p->Viewport(), viewport2);
        passes2.push_back(p);
    }
    // Registered with the read viewport in the stored order (the renderer's
    // own passes may come between).
    std::vector<Fw::TComponent*> registered;
    for (Fw::TComponent* c : viewport2->RenderPasses())
        if (std::find(passes2.begin(), passes2.end(), c) != passes2.end()) registered.push_back(c);
    EXPECT_EQ(registered, (std::vector<Fw::TComponent*>(passes2.begin(), passes2.end())));
    auto* depth2 = static_cast<TTavolinRenderPassCustomDepth*>(passes2[0]);
    EXPECT_EQ(depth2->DepthMethod(), TDepthMethod::dmMVPPosZ);
    EXPECT_EQ(depth2->OnBeginSetup, TRenderPassEvent::Bind<&TPassForm::PassEvent>(read.get()));
    EXPECT_EQ(depth2->OnEndRender, TRenderPassEvent::Bind<&TPassForm::PassEvent>(read.get()));
    auto* mirror2 = static_cast<TTavolinRenderPassReflection*>(passes2[1]);
    EXPECT_EQ(mirror2->MirrorSize(), 14.0f);
    EXPECT_EQ(mirror2->Camera(), read->FindComponent("Camera1"));
    auto* environment2 = static_cast<TTavolinRenderPassEnvironment*>(passes2[3]);
    EXPECT_EQ(environment2->MapSize(), 32);
    EXPECT_FALSE(environment2->UseEmbeddedLight());

    read->Show();
    EXPECT_EQ(Frame(viewport2), frame);
    // The read passes ran (the switched-off one did not) and called the
    // read form, twice per iteration and twice per step.
    for (std::size_t i = 0; i < passes2.size(); ++i)
        EXPECT_EQ(passes2[i]->FrameCount(), passes[i]->FrameCount()) << names[i];
    EXPECT_EQ(read->Calls, std::vector<Fw::TObject*>(8, depth2));
    // Written again, the form is the same text.
    EXPECT_EQ(Fw::WriteComponentToText(read.get()), text);
}

}  // namespace PassFormTestFile

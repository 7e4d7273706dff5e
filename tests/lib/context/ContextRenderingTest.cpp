// Render passes run by the context through test doubles of the viewport's
// render-pass controllers: order, iterations, skipping, the pass material,
// intermediate passes, and the failure paths of beginning and ending a pass.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/rtl/Exceptions.h"
#include "lib/context/ContextFixture.h"

namespace {

using namespace Tavolin;
using namespace TavolinTest;

// Records every call the context makes, in order.
class TRecordingController : public IRenderPassController {
public:
    // The log is kept by reference. Every controller of a test is given the fixture's FLog, so the
    // entries of several controllers and of the pass events land in one list in true call order.
    // The log has to outlive the controller.
    TRecordingController(std::string AName, std::vector<std::string>& ALog) : Name(std::move(AName)), Log(ALog) {}

    TRenderPassRenderingProc RenderProc() const override { return Proc; }
    TRenderPassMethod Method() const override { return PassMethod; }
    std::int32_t Iterations() const override { return IterationCount; }
    bool DoSkipRendering() const override { return Skip; }
    bool GetEnabled() const override { return Enabled; }
    void SetEnabled(bool AValue) override { Enabled = AValue; }
    Fw::TMaterialSource* Shader() const override { return Source; }
    // Points are the one kind that can be refused, and only after a test clears PointsSupported;
    // every other kind is accepted.
    bool IsPrimitivesKindSupported(Fw::TPrimitivesKind AKind) const override {
        return AKind != Fw::TPrimitivesKind::Points || PointsSupported;
    }
    // Counts as well as logs, so a test can show that a disabled pass was never counted even when
    // it looks at nothing but FrameCount.
    void IncFrameCount() override {
        ++FrameCount;
        Log.push_back(Name + ".IncFrameCount");
    }
    // Clears the flag itself, as a one-shot skip: a pass skipped in this frame would be rendered
    // in the next one.
    void ResetSkippedRendering() override {
        Skip = false;
        Log.push_back(Name + ".ResetSkippedRendering");
    }
    // std::to_string fixes the text the tests compare with: the colour is written in decimal, so
    // 0xFF0000FF reads 4278190335, and the depth gets six decimals, so 1 reads 1.000000.
    void BeginRenderPassRendering(Fw::TContext3D*, Fw::TAlphaColor AColor, float ADepth,
                                  std::uint32_t AStencil) override {
        Log.push_back(Name + ".Begin " + std::to_string(AColor) + " " + std::to_string(ADepth) + " " +
                      std::to_string(AStencil));
    }
    void EndRenderPassRendering(Fw::TContext3D*) override { Log.push_back(Name + ".End"); }
    // Half the size asked for is returned, 16x8 giving 8x4, so that a viewport set for the pass
    // can be told from the context's own.
    std::pair<std::int32_t, std::int32_t> ComputeRenderingSize(Fw::TContext3D*, std::int32_t AWidth,
                                                               std::int32_t AHeight) override {
        Log.push_back(Name + ".Size " + std::to_string(AWidth) + "x" + std::to_string(AHeight));
        // The error stays pending in the GL until somebody asks for it, which lets the beginning
        // of a pass fail after Begin has already been logged.
        if (LeaveGLError) glEnable(0x1234);  // not a capability: GL_INVALID_ENUM
        return {AWidth / 2, AHeight / 2};
    }
    // The destination is compared by address with this controller's Output, so the log shows
    // whether the context passed on the very texture that GetOutputTexture returned.
    void RenderToContext(Fw::TContext3D*, Fw::TTexture* ADest, const Fw::TRectF& ARect,
                         const Fw::TPointF&) override {
        Log.push_back(Name + ".RenderToContext " + (ADest == &Output ? "output " : "other ") +
                      std::to_string(static_cast<int>(ARect.Right)) + "x" +
                      std::to_string(static_cast<int>(ARect.Bottom)));
    }
    Fw::TTexture* GetOutputTexture() override { return &Output; }

    std::string Name;
    std::vector<std::string>& Log;
    TRenderPassRenderingProc Proc = TRenderPassRenderingProc::DefaultRendering;
    // AddPass copies this into the pass, so a test has to set it before adding the pass.
    TRenderPassMethod PassMethod = TRenderPassMethod::RenderListToFBO;
    // Zero does not mean that nothing is drawn: a pass with this default is expected to run a
    // single iteration, number 0.
    std::int32_t IterationCount = 0;
    bool Skip = false;
    bool Enabled = true;
    bool PointsSupported = true;
    bool LeaveGLError = false;
    // Not owned; the test keeps the material source alive.
    Fw::TMaterialSource* Source = nullptr;
    std::uint64_t FrameCount = 0;
    Fw::TTexture Output;
};

class RenderingTest : public ContextTest {
protected:
    // Builds a pass around the controller, hooks its two events to FLog and hands it to the
    // context's dictionary. The returned pointer is a plain view of a pass the dictionary owns, so
    // it dangles once the pass is removed or the dictionary goes.
    TRenderPass* AddPass(TTavolinContext& AContext, const std::string& AId, TRenderPassType AType,
                         TRecordingController& AController) {
        auto pass = std::make_unique<TRenderPass>(&AContext, &AController);
        pass->FId = AId;
        pass->FType = AType;
        pass->FMethod = AController.PassMethod;
        // Taken before the move below, which leaves the unique_ptr empty; the begin event and the
        // caller both need the address.
        TRenderPass* raw = pass.get();
        // Elements 2 and 3 of the context size are logged as the viewport's width and height. They
        // are read while the event runs, so the entry proves that the pass's size was already in
        // force and that the pass was already the current one.
        raw->FOnBeginRendering = [this, raw](Fw::TContext3D* AContext, std::int32_t AIteration, TRenderPass* APass) {
            auto* context = static_cast<TTavolinContext*>(AContext);
            const TTavolinContextSize size = context->GetContextSize();
            FLog.push_back(APass->FId + ".OnBegin " + std::to_string(AIteration) + " viewport " +
                           std::to_string(size[2]) + "x" + std::to_string(size[3]) +
                           (context->GetCurrentRenderPass() == raw ? " current" : " not current"));
        };
        raw->FOnEndRendering = [this](Fw::TContext3D*, std::int32_t AIteration, TRenderPass* APass) {
            FLog.push_back(APass->FId + ".OnEnd " + std::to_string(AIteration));
        };
        // Ownership goes to the dictionary here, under the same name as FId.
        AContext.Passes()->Add(AId, std::move(pass));
        return raw;
    }

    // Each of the two callbacks writes its own word, so the log tells which rendering procedure
    // the context chose for a pass. They capture the fixture and must not be called after it is
    // gone.
    TRenderContext MakeRenderContext() {
        return TRenderContext::Create(
            nullptr, nullptr, [this](TRenderContext*) { FLog.push_back("DefaultRendering"); },
            [this](TRenderContext*) { FLog.push_back("ListRendering"); });
    }

    std::vector<std::string> FLog;
};

// The passes differ in one setting each, and the whole log is compared, so an extra, missing or
// misplaced call fails the test just as a wrong one does.
TEST_F(RenderingTest, PassesOfEachTypeRunInOrderThroughTheirControllers) {
    TContextPtr context = MakeContext(16, 8);
    ASSERT_NE(context->Passes(), nullptr);
    TRecordingController shadow("shadow", FLog), reflect("reflect", FLog), off("off", FLog), skip("skip", FLog),
        blur("blur", FLog);
    reflect.Proc = TRenderPassRenderingProc::ListRendering;
    reflect.IterationCount = 3;
    off.Enabled = false;
    skip.Skip = true;
    blur.PassMethod = TRenderPassMethod::RectToFBO;
    AddPass(*context, "shadow", TRenderPassType::Pre, shadow);
    // The post pass is added between the pre passes to show that passes are picked by type while
    // those of one type keep the order in which they were added.
    AddPass(*context, "blur", TRenderPassType::Post, blur);
    AddPass(*context, "off", TRenderPassType::Pre, off);
    AddPass(*context, "reflect", TRenderPassType::Pre, reflect);
    AddPass(*context, "skip", TRenderPassType::Pre, skip);
    // Four pre passes were added. The disabled one is left out, while the one marked to be skipped
    // still counts, hence 3.
    EXPECT_EQ(context->Passes()->GetPreProcessingPasses().size(), 3u);

    ASSERT_TRUE(context->BeginSceneRendering());
    // Taken inside the scene, because the passes change the size and have to put exactly this one
    // back.
    const TTavolinContextSize before = context->GetContextSize();
    TRenderContext rc = MakeRenderContext();
    EXPECT_TRUE(context->PreProcessing(&rc));
    EXPECT_EQ(context->GetCurrentRenderPass(), nullptr);
    EXPECT_EQ(context->GetContextSize(), before);
    // The controllers log the colour in decimal, so the expected text is made the same way.
    const std::string blue = std::to_string(0xFF0000FFu);
    // The expected run: shadow, with 0 iterations, renders once; reflect has a single Begin and
    // End around three iterations and uses the list callback; off leaves no trace; skip is counted
    // and has its flag reset, but is neither begun nor sized.
    const std::vector<std::string> pre = {
        "shadow.IncFrameCount", "shadow.Begin " + blue + " 1.000000 0", "shadow.Size 16x8",
        "shadow.OnBegin 0 viewport 8x4 current", "DefaultRendering", "shadow.OnEnd 0", "shadow.End",
        "reflect.IncFrameCount", "reflect.Begin " + blue + " 1.000000 0", "reflect.Size 16x8",
        "reflect.OnBegin 0 viewport 8x4 current", "ListRendering", "reflect.OnEnd 0",
        "reflect.OnBegin 1 viewport 8x4 current", "ListRendering", "reflect.OnEnd 1",
        "reflect.OnBegin 2 viewport 8x4 current", "ListRendering", "reflect.OnEnd 2", "reflect.End",
        "skip.IncFrameCount", "skip.ResetSkippedRendering"};
    EXPECT_EQ(FLog, pre);
    EXPECT_FALSE(skip.Skip);
    EXPECT_EQ(off.FrameCount, 0u);

    FLog.clear();
    EXPECT_TRUE(context->PostProcessing(&rc));
    // A RectToFBO pass calls the controller's RenderToContext where the others call a rendering
    // callback. The rectangle is the full 16x8 although the viewport is 8x4.
    const std::vector<std::string> post = {"blur.IncFrameCount", "blur.Begin " + blue + " 1.000000 0",
                                           "blur.Size 16x8", "blur.OnBegin 0 viewport 8x4 current",
                                           "blur.RenderToContext output 16x8", "blur.OnEnd 0", "blur.End"};
    EXPECT_EQ(FLog, post);
    // Without a render context nothing runs.
    FLog.clear();
    EXPECT_FALSE(context->PreProcessing(nullptr));
    EXPECT_TRUE(FLog.empty());
    context->EndSceneRendering();

    // Removing a pass frees it; the dictionary keeps the others in order.
    context->Passes()->Remove("shadow");
    // Five passes less shadow leave 4, and blur, which was added second, moves to the front.
    EXPECT_EQ(context->Passes()->Count(), 4u);
    EXPECT_EQ(context->Passes()->Items().front().first, "blur");
    // A name can be held once; adding it again throws instead of replacing the pass already
    // stored.
    EXPECT_THROW(context->Passes()->Add("blur", std::make_unique<TRenderPass>(context.get(), &blur)), Fw::EListError);
}

TEST_F(RenderingTest, AWindowContextHasNoPasses) {
    TContextPtr context(static_cast<TContextOpenGLLinux*>(
        TContextOpenGLLinux::Class().CreateFromWindow(0, 16, 16, Fw::TMultisample::None, true)));
    // With no dictionary to walk, both processing calls below must return false, even though they
    // are given a valid render context.
    EXPECT_EQ(context->Passes(), nullptr);
    TRenderContext rc = MakeRenderContext();
    EXPECT_FALSE(context->PreProcessing(&rc));
    EXPECT_FALSE(context->PostProcessing(&rc));
}

TEST_F(RenderingTest, PassMaterialAndIntermediatePassesReplaceAndRepeatDraws) {
    TContextPtr context = MakeContext(8, 8);
    auto vs = MakeShader("pass", Fw::TContextShaderKind::VertexShader, ColorVertexCode,
                         {Var("MVP", Fw::TContextShaderVariableKind::Matrix, 4)});
    auto ps = MakeShader("pass", Fw::TContextShaderKind::PixelShader, ColorPixelCode);
    // The lambda makes a new material on demand; the test compares by address with the one the
    // source reports through Material().
    TTestMaterialSource passSource([&] { return new TTestMaterial(vs, ps); });
    TTestMaterialSource outlineSource([&] { return new TTestMaterial(vs, ps); });
    TRecordingController depth("depth", FLog), outline("outline", FLog);
    depth.Source = &passSource;
    // Only the depth pass refuses points. The outline controller still accepts them, which matters
    // for the second draw count below.
    depth.PointsSupported = false;
    outline.Source = &outlineSource;
    TRenderPass* pass = AddPass(*context, "depth", TRenderPassType::Pre, depth);
    Fw::TMaterial* applied = nullptr;
    // The original is expected to be null because the test applies no material of its own before
    // drawing. The new material is kept for the check after the draw.
    pass->FOnApplyMaterial = [&](Fw::TMaterial* AOriginal, Fw::TMaterial* ANew) {
        EXPECT_EQ(AOriginal, nullptr);
        applied = ANew;
    };
    TRenderPass* intermediate = AddPass(*context, "outline", TRenderPassType::Intermediate, outline);
    context->AddIntermediatePass(intermediate);
    // Adding the same pass twice must keep one entry, or each draw would be repeated twice.
    context->AddIntermediatePass(intermediate);
    EXPECT_EQ(context->IntermediatePasses().size(), 1u);

    const Fw::TVertexBuffer vb = ColoredVertices({{{-1, -1, 0}, 0xFFFFFFFF}, {{1, -1, 0}, 0xFFFFFFFF},
                                                  {{-1, 1, 0}, 0xFFFFFFFF}});
    const Fw::TIndexBuffer ib = Indices({0, 1, 2});
    ASSERT_TRUE(context->BeginSceneRendering());
    // The pass is pushed by hand, without ExecuteRenderPass, so that the test can issue its own
    // draws while the pass is current.
    context->BeginRenderPass(pass);
    // With the pass current, every draw takes the pass's material and is
    // repeated for the intermediate pass.
    context->DrawTriangles(vb, ib, nullptr, 1.0f);
    EXPECT_EQ(applied, passSource.Material());
    // One draw with the pass material and one repeat for the outline pass make 2.
    EXPECT_EQ(TTavolinContext::DrawCallDiagnostics().DrawCalls, 2);
    // Points are rejected by the pass: nothing is drawn, intermediate pass
    // included.
    context->DrawPoints(vb, ib, nullptr, 1.0f);
    // The count stays at 2. The outline pass would take points, but a draw refused by the current
    // pass is not repeated either.
    EXPECT_EQ(TTavolinContext::DrawCallDiagnostics().DrawCalls, 2);
    context->EndRenderPass();
    EXPECT_EQ(context->GetCurrentRenderPass(), nullptr);
    context->EndSceneRendering();
    // The draws end with the default program, made current by the end of
    // the scene at the latest.
    GLint current = -1;
    // The variable starts at -1, so a query that wrote nothing could not pass for program 0.
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(current, 0);
}

// The same three quads are rendered once as a single draw of three instances and once as three
// draws of one instance; the frames must match.
TEST_F(RenderingTest, EveryInstanceIsDrawnAgainByTheIntermediatePasses) {
    TThreeInstances scene;
    auto vs = MakeShader("placed", Fw::TContextShaderKind::VertexShader, InstancedPositionVertexCode,
                         {Var("MVP", Fw::TContextShaderVariableKind::Matrix, 4)});
    auto ps = MakeShader("placed", Fw::TContextShaderKind::PixelShader, TintPixelCode,
                         {Var("Tint", Fw::TContextShaderVariableKind::Vector, 1)});
    // Red is what a pixel would show if the intermediate pass had missed its instance.
    TPlacedTintMaterial red(vs, ps, 0xFFFF0000);
    TTestMaterialSource blue([&] { return new TPlacedTintMaterial(vs, ps, 0xFF0000FF); });
    TRecordingController outline("outline", FLog);
    outline.Source = &blue;

    // The draws of one frame, each with the instances it is given; the
    // intermediate pass draws each again in blue over the red.
    auto render = [&](std::initializer_list<std::pair<std::int32_t, const Fw::TMatrix3D*>> ADraws) {
        // A context of its own for each call keeps one frame from influencing the other; only the
        // materials, the shaders and the outline controller are shared.
        TContextPtr context = MakeContext(TThreeInstances::W, TThreeInstances::H);
        context->AddIntermediatePass(AddPass(*context, "outline", TRenderPassType::Intermediate, outline));
        EXPECT_TRUE(context->BeginSceneRendering());
        context->Clear({Fw::TClearTarget::Color, Fw::TClearTarget::Depth}, 0xFF000000, 1.0f, 0);
        context->SetProjectionMatrix(Fw::TMatrix3D::Identity());
        context->SetCameraMatrix(Fw::TMatrix3D::Identity());
        // The blue repeat lies at the same depth as the red, so a depth test could reject it, and
        // blending could mix the two colours. With both off the result is exactly 0xFF0000FF.
        context->SetContextStates({Fw::TContextState::csZTestOff, Fw::TContextState::csAlphaBlendOff});
        for (const auto& [count, matrices] : ADraws) {
            context->SetMatrix(scene.Model);
            context->SetInstances(count, matrices);
            context->ApplyMaterial(&red);
            context->DrawTriangles(scene.Quad, scene.QuadIndices, nullptr, 1.0f);
            context->ResetMaterial(&red);
            // The count is back to 0 by now, so instances given for one draw do not carry over to
            // the next, and the loop has to set them anew for each.
            EXPECT_EQ(context->InstanceCount(), 0);
        }
        context->EndSceneRendering();
        return ReadPixels(*context);
    };
    const std::vector<std::uint8_t> instanced = render({{3, scene.Matrices}});
    const std::vector<std::uint8_t> separate =
        render({{1, &scene.Matrices[0]}, {1, &scene.Matrices[1]}, {1, &scene.Matrices[2]}});

    const int row = TThreeInstances::Row(TThreeInstances::Y);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Pixel(instanced, TThreeInstances::W, TThreeInstances::Column(TThreeInstances::Xs[i]), row),
                  0xFF0000FFu)
            << "instance " << i;
    // This point lies outside the quads and must keep the clear colour, which shows that the blue
    // was placed by the instance matrices and did not fill the target.
    EXPECT_EQ(Pixel(instanced, TThreeInstances::W, TThreeInstances::Column(0), TThreeInstances::Row(0)),
              0xFF000000u);
    // All bytes are compared, so differences away from the sampled points are caught too.
    EXPECT_EQ(instanced, separate);
}

TEST_F(RenderingTest, AFailedBeginUndoesTheControllersRenderingAndTheViewport) {
    TContextPtr context = MakeContext(16, 8);
    TRecordingController broken("broken", FLog);
    // The controller raises its GL error while the size is computed, that is after its Begin, so
    // there is something to undo.
    broken.LeaveGLError = true;
    TRenderPass* pass = AddPass(*context, "broken", TRenderPassType::Pre, broken);
    ASSERT_TRUE(context->BeginSceneRendering());
    const TTavolinContextSize before = context->GetContextSize();
    TRenderContext rc = MakeRenderContext();
    try {
        context->ExecuteRenderPass(pass, &rc);
        // FAIL returns from the test without throwing, so the handler below sees only exceptions
        // from the context.
        FAIL() << "the pass began";
    } catch (const Fw::EContext3DException& e) {
        EXPECT_EQ(e.Message(), "Cannot begin with rendering scene: TRenderPass");
    }
    // The last entry being End shows that the controller was closed and that no iteration started.
    EXPECT_EQ(FLog.back(), "broken.End");
    EXPECT_EQ(context->GetContextSize(), before);
    EXPECT_EQ(context->GetCurrentRenderPass(), nullptr);
    EXPECT_EQ(context->RenderPassStackDepth(), 0u);

    // A pass without context.
    TRenderPass orphan(nullptr, &broken);
    // The controller is enabled, so it is the missing context that makes this throw.
    EXPECT_THROW(orphan.BeginScene(), Fw::EContext3DException);
    context->EndSceneRendering();
}

TEST_F(RenderingTest, AnIterationThatFailsStillEndsThePass) {
    TContextPtr context = MakeContext(16, 8);
    TRecordingController controller("c", FLog);
    controller.IterationCount = 2;
    TRenderPass* pass = AddPass(*context, "c", TRenderPassType::Pre, controller);
    // Replaces the event set by AddPass. It throws in the first of two iterations, after the
    // rendering callback has run.
    pass->FOnEndRendering = [](Fw::TContext3D*, std::int32_t, TRenderPass*) { throw Fw::Exception("iteration"); };
    ASSERT_TRUE(context->BeginSceneRendering());
    TRenderContext rc = MakeRenderContext();
    EXPECT_THROW(context->PreProcessing(&rc), Fw::Exception);
    // The exception reaches the caller only after the controller has been ended and the stack
    // emptied.
    EXPECT_EQ(FLog.back(), "c.End");
    EXPECT_EQ(context->RenderPassStackDepth(), 0u);
    // A pass whose begin event is missing is never run.
    pass->FOnBeginRendering = nullptr;
    FLog.clear();
    // The log stays empty, so not even the controller's Begin is called.
    context->ExecuteRenderPass(pass, &rc);
    EXPECT_TRUE(FLog.empty());
    context->EndSceneRendering();
}

TEST_F(RenderingTest, AGLErrorLeftByAPassIsRaisedAfterThePassIsUndone) {
    TContextPtr context = MakeContext(16, 8);
    TRecordingController controller("c", FLog);
    TRenderPass* pass = AddPass(*context, "c", TRenderPassType::Post, controller);
    // The error arises in the last event before the pass is ended, so beginning it succeeds and
    // the failure belongs to the ending, which has a message of its own.
    pass->FOnEndRendering = [](Fw::TContext3D*, std::int32_t, TRenderPass*) { glEnable(0x1234); };
    ASSERT_TRUE(context->BeginSceneRendering());
    const TTavolinContextSize before = context->GetContextSize();
    TRenderContext rc = MakeRenderContext();
    try {
        context->PostProcessing(&rc);
        FAIL() << "the pass ended";
    } catch (const Fw::EContext3DException& e) {
        EXPECT_EQ(e.Message(), "Failed to end rendering scene: TRenderPass");
    }
    EXPECT_EQ(FLog.back(), "c.End");
    EXPECT_EQ(context->GetContextSize(), before);
    EXPECT_EQ(context->RenderPassStackDepth(), 0u);
    context->EndSceneRendering();
}

TEST_F(RenderingTest, PassStackNestsAndResets) {
    TContextPtr context = MakeContext(4, 4);
    TRecordingController a("a", FLog), b("b", FLog);
    TRenderPass* first = AddPass(*context, "a", TRenderPassType::Pre, a);
    TRenderPass* second = AddPass(*context, "b", TRenderPassType::Pre, b);
    context->BeginRenderPass(first);
    context->BeginRenderPass(second);
    EXPECT_EQ(context->GetCurrentRenderPass(), second);
    context->EndRenderPass();
    EXPECT_EQ(context->GetCurrentRenderPass(), first);
    // Resetting leaves no pass current but keeps the depth at 1, so the EndRenderPass that belongs
    // to the first begin still has its entry to take off.
    context->ResetRenderPasses();
    EXPECT_EQ(context->GetCurrentRenderPass(), nullptr);
    EXPECT_EQ(context->RenderPassStackDepth(), 1u);
    context->EndRenderPass();
    EXPECT_EQ(context->RenderPassStackDepth(), 0u);
    // A pass without controller: disabled, no iterations, every kind.
    TRenderPass bare(context.get(), nullptr);
    EXPECT_FALSE(bare.GetEnabled());
    EXPECT_EQ(bare.GetIterations(), 0);
    EXPECT_TRUE(bare.IsPrimitivesKindSupported(Fw::TPrimitivesKind::Points));
    EXPECT_EQ(bare.GetControllerShader(), nullptr);
    // A pass that has a context but no controller declines quietly with false, whereas the pass
    // without a context in the test above throws.
    EXPECT_FALSE(bare.BeginScene());
    const TTavolinFogSettings fog = TTavolinFogSettings::Create(true, 2, 0.5f, 1.0f, 10.0f);
    EXPECT_EQ(fog.Color.A, 1.0f);
    EXPECT_EQ(fog.Color.R, 0.0f);
}

}  // namespace

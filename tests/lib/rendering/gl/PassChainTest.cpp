#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>
#include <functional>
#include <cmath>
#include <cstdint>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "framework/controls3d/Objects3D.h"
#include "framework/forms/Forms.h"
#include "framework/graphics/Shaders.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Log.h"
#include "lib/context/Tavolin.Context.Texturing.h"
#include "lib/context/Tavolin.Context.h"
#include "lib/rendering/Tavolin.Controller.Passes.CustomBlur.h"
#include "lib/rendering/Tavolin.Controller.Passes.Deferred.Composite.h"
#include "lib/rendering/Tavolin.Controller.Passes.EmissiveBlur.h"
#include "lib/rendering/Tavolin.Controller.Passes.FXAA.h"
#include "lib/rendering/Tavolin.Controller.h"
#include "lib/rendering/Tavolin.Viewport.h"
#include "lib/rendering/gl/PassEventSink.h"
#include "lib/materials/Tavolin.Material.Default.h"
#include "lib/scene/Tavolin.Control.h"
#include "support/Glslang.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace PassChainTestFile {

using namespace Tavolin;
using Fw::Create;

namespace {

constexpr int W = 128;
constexpr int H = 96;
constexpr Fw::TAlphaColor Background = 0xFF204060;

// An engine object drawn as a filled cube of its size in the colour material.
class TCube : public TTavolinControl {
public:
    explicit TCube(Fw::TComponent* AOwner) : TTavolinControl(AOwner) { SetOpaque(true); }
    Fw::TAlphaColor Color = 0xFFE0A010;

protected:
    void Render() override { Context()->FillCube({0, 0, 0}, {Width(), Height(), Depth()}, AbsoluteOpacity(), Color); }
};

// A full-target pass material that copies the picture drawn before it, or
// fills the target with one colour.
class TCopyMaterial : public TTavolinRenderPassMaterial {
public:
    using TTavolinRenderPassMaterial::TTavolinRenderPassMaterial;
    bool UseFill = false;
    Fw::TAlphaColor Fill = 0xFF00FF00;

protected:
    void DoInitialize() override {
        using Kind = Fw::TContextShaderVariableKind;
        FVertexShader = RegisterStage(StageName("TestCopy", ".fvs"), Fw::TContextShaderKind::VertexShader,
                                      PassShaderText::VertexStage(),
                                      {Fw::TContextShaderVariable::Create("ModelViewProjMatrix", Kind::Matrix, 0, 4)});
        std::string ps =
            "#version 430\r\nin vec4 TEX0;\r\nlayout(location = 0) out vec4 o_FragColor;\r\n"
            "uniform sampler2D _Input;\r\nuniform vec4 _Fill;\r\nuniform float _UseFill;\r\n"
            "void main()\r\n{\r\n  o_FragColor = _UseFill > 0.5 ? _Fill : texture(_Input, TEX0.xy);\r\n}\r\n";
        FPixelShader = RegisterStage(StageName("TestCopy", ".fps"), Fw::TContextShaderKind::PixelShader, ps,
                                     {Fw::TContextShaderVariable::Create("Input", Kind::Texture, 0, 0),
                                      Fw::TContextShaderVariable::Create("Fill", Kind::Vector, 1, 1),
                                      Fw::TContextShaderVariable::Create("UseFill", Kind::Float, 2, 1)});
    }
    void DoApply(Fw::TContext3D& AContext) override {
        AContext.SetShaders(FVertexShader, FPixelShader);
        AContext.SetShaderVariable("ModelViewProjMatrix", FSource->OwnerPass()->GetCurrentModelViewProjectionMatrix());
        AContext.SetShaderVariable("Input", GetPreviousRenderTexture(AContext));
        const Fw::TAlphaColorF f = Fw::TAlphaColorF::Create(Fill);
        const Fw::TVector3D fill{f.R, f.G, f.B, f.A};
        AContext.SetShaderVariable("Fill", std::span<const Fw::TVector3D>(&fill, 1));
        const Fw::TVector3D use{UseFill ? 1.0f : 0.0f, 0, 0, 0};
        AContext.SetShaderVariable("UseFill", std::span<const Fw::TVector3D>(&use, 1));
    }
};

class TCopySource : public TTavolinRenderPassMaterialSource {
public:
    using TTavolinRenderPassMaterialSource::TTavolinRenderPassMaterialSource;

protected:
    Fw::TMaterial* CreateMaterial() override { return new TCopyMaterial(this); }
    void InputPassChanged() override {}
};

class TCopyPass : public TTavolinRenderPassController {
public:
    TCopyPass(Fw::TComponent* AOwner, std::string AId) : TTavolinRenderPassController(AOwner, std::move(AId)) {}
    void BeforeDestruction() override {
        TTavolinRenderPassController::BeforeDestruction();
        Fw::Free(FShader);
        FShader = nullptr;
    }
    TCopyMaterial* Material() const { return dynamic_cast<TCopyMaterial*>(FShader->Material()); }
    std::vector<std::string> Events;

protected:
    void SetDefaults() override {
        TTavolinRenderPassController::SetDefaults();
        FType = TRenderPassType::Post;
        FMethod = TRenderPassMethod::RectToFBO;
        FRendererFlags = TRendererFlags::FromBits(15);
        if (FShader == nullptr) FShader = CreateMaterialSource();
    }
    TTavolinRenderPassMaterialSource* CreateMaterialSource() override {
        auto* source = new TCopySource(this);
        source->AfterConstruction();
        return source;
    }
};

int Channel(Fw::TAlphaColor AColor, int AShift) { return static_cast<int>((AColor >> AShift) & 0xFF); }

bool Near(Fw::TAlphaColor A, Fw::TAlphaColor B, int ATolerance) {
    for (int shift = 0; shift < 32; shift += 8)
        if (std::abs(Channel(A, shift) - Channel(B, shift)) > ATolerance) return false;
    return true;
}

using TFrame = std::vector<Fw::TAlphaColor>;

class PassChain : public ::testing::Test {
protected:
    void MakeViewport(TRendererType AType) {
        FForm = Create<Fw::TForm>(nullptr);
        FViewport = Create<TTavolinViewport>(FForm);
        FViewport->SetUseFixedFrameRate(false);
        FViewport->SetRendererType(AType);
        FForm->SetClientSize(W, H);
        FViewport->SetColor(Background);
        FCamera = Create<Fw::TCamera>(FForm);
        FCamera->SetParent(FViewport);
        FCamera->Position()->SetPoint({0, 0, -20});
        FViewport->SetCamera(FCamera);
        FViewport->SetUsingDesignCamera(false);
        FViewport->SetManualRendering(true);
        FForm->Show();
    }
    void SetUp() override {
        Fw::Log::TCapture quiet;
        MakeViewport(TRendererType::ForwardRenderer);
    }
    void TearDown() override {
        Fw::Log::TCapture quiet;
        if (FForm) FForm->Free();
    }

    template <typename T>
    T* Add(Fw::TPoint3D APosition, Fw::TPoint3D ASize) {
        T* node = Create<T>(FForm);
        node->Position()->SetPoint(APosition);
        node->SetSize(ASize.X, ASize.Y, ASize.Z);
        node->SetParent(FViewport);
        return node;
    }

    TFrame Frame() {
        FViewport->RenderManual();
        const Fw::TBitmap& b = *FViewport->FrameBitmap();
        return TFrame(b.Bits(), b.Bits() + static_cast<std::size_t>(W) * H);
    }
    static Fw::TAlphaColor At(const TFrame& F, int AX, int AY) { return F[static_cast<std::size_t>(AY) * W + AX]; }

    Fw::TForm* FForm = nullptr;
    TTavolinViewport* FViewport = nullptr;
    Fw::TCamera* FCamera = nullptr;
};

// The scene of the comparisons: two overlapping cubes, off centre, so the
// picture has no symmetry that could hide a flip.
void AddScene(PassChain* ATest, const std::function<TCube*(Fw::TPoint3D, Fw::TPoint3D)>& AAdd) {
    TCube* a = AAdd({-3, -2, 0}, {5, 3, 2});
    a->Color = 0xFFE0A010;
    TCube* b = AAdd({2, 1, 1}, {3, 5, 2});
    b->Color = 0xFF3080F0;
    (void)ATest;
}

}  // namespace

// The forward renderer's picture without FXAA equals the legacy renderer's;
// with one FXAA step only pixels near an edge change.
TEST_F(PassChain, ForwardFramesMatchLegacyFramesAwayFromEdges) {
    auto add = [this](Fw::TPoint3D p, Fw::TPoint3D s) { return Add<TCube>(p, s); };
    AddScene(this, add);
    ASSERT_NE(dynamic_cast<TForwardRenderer*>(FViewport->MainPassRenderer()), nullptr);
    FViewport->SetFXAA(0);
    const TFrame forward = Frame();
    FViewport->SetFXAA(1);
    const TFrame smoothed = Frame();
    FForm->Free();
    FForm = nullptr;
    MakeViewport(TRendererType::LegacyRenderer);
    AddScene(this, add);
    const TFrame legacy = Frame();

    int mismatches = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (!Near(At(forward, x, y), At(legacy, x, y), 2)) ++mismatches;
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(At(legacy, 0, 0), Background);

    // Edge pixels: where the legacy picture changes to a neighbour.
    auto nearEdge = [&](int AX, int AY) {
        for (int y = std::max(0, AY - 8); y <= std::min(H - 1, AY + 8); ++y)
            for (int x = std::max(0, AX - 8); x <= std::min(W - 1, AX + 8); ++x)
                if ((x + 1 < W && At(legacy, x, y) != At(legacy, x + 1, y)) ||
                    (y + 1 < H && At(legacy, x, y) != At(legacy, x, y + 1)))
                    return true;
        return false;
    };
    int changed = 0, farChanged = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (!Near(At(smoothed, x, y), At(legacy, x, y), 2)) {
                ++changed;
                if (!nearEdge(x, y)) ++farChanged;
            }
    EXPECT_GT(changed, 0);
    EXPECT_EQ(farChanged, 0);
}

// A translucent cube over an opaque one: the overlap is the opaque colour
// weighted by 1 - a plus the translucent colour, saturated by 1.5, weighted
// by a.
TEST_F(PassChain, TranslucentOverOpaqueMergesWithSaturation) {
    FViewport->SetFXAA(0);
    TCube* back = Add<TCube>({0, 0, 3}, {12, 12, 1});
    back->Color = 0xFF4080C0;
    TCube* front = Add<TCube>({0, 0, -3}, {4, 4, 1});
    front->SetOpaque(false);
    front->Color = 0x80E04020;
    const TFrame f = Frame();

    const float a = 0x80 / 255.0f;
    auto expected = [&](Fw::TAlphaColor C, Fw::TAlphaColor T) {
        const float w[3] = {0.0721f, 0.7154f, 0.2125f};  // blue, green, red
        float t[3], lum = 0;
        for (int i = 0; i < 3; ++i) {
            t[i] = Channel(T, i * 8) / 255.0f;
            lum += t[i] * w[i];
        }
        Fw::TAlphaColor r = 0xFF000000;
        for (int i = 0; i < 3; ++i) {
            const float sat = lum + (t[i] - lum) * 1.5f;
            const float c = Channel(C, i * 8) / 255.0f * (1 - a) + sat * a;
            r |= static_cast<Fw::TAlphaColor>(std::lround(std::clamp(c, 0.0f, 1.0f) * 255)) << (i * 8);
        }
        return r;
    };
    const Fw::TAlphaColor centre = At(f, W / 2, H / 2);
    EXPECT_TRUE(Near(centre, expected(back->Color, front->Color), 2)) << std::hex << centre;
    EXPECT_TRUE(Near(At(f, W / 2 + 30, H / 2), back->Color, 2)) << std::hex << At(f, W / 2 + 30, H / 2);
    EXPECT_EQ(At(f, 0, 0), Background);
}

// A Post pass that copies the picture drawn before it gives that picture
// back exactly (orientation included); a pass that fills its target becomes
// the frame, and the frame after it is gone is the normal one again.
TEST_F(PassChain, PostPassesCopyExactlyAndReplaceTheFrame) {
    FViewport->SetFXAA(0);
    TCube* corner = Add<TCube>({-6, -4, 0}, {3, 2, 1});
    corner->Color = 0xFFF02020;
    const TFrame plain = Frame();
    ASSERT_NE(At(plain, W / 4, H / 4), Background);  // top left
    ASSERT_EQ(At(plain, 3 * W / 4, 3 * H / 4), Background);

    auto* copy = Create<TCopyPass>(FForm, "Copy");
    copy->SetViewport(FViewport);
    TTavolinContext* ctx = dynamic_cast<TTavolinContext*>(FViewport->MainPassRenderer()->SharedContext());
    ASSERT_NE(ctx->Passes()->TryGetValue("Copy"), nullptr);
    const TFrame copied = Frame();
    EXPECT_EQ(copied, plain);
    EXPECT_EQ(copy->FrameCount(), 1u);

    copy->Material()->UseFill = true;
    copy->Material()->Fill = 0xFF10C040;
    const TFrame filled = Frame();
    EXPECT_TRUE(std::all_of(filled.begin(), filled.end(), [](Fw::TAlphaColor c) { return c == 0xFF10C040; }));

    copy->Free();
    EXPECT_EQ(ctx->Passes()->TryGetValue("Copy"), nullptr);
    EXPECT_EQ(Frame(), plain);
}


// ---------------------------------------------------------------------------
// Blur and FXAA passes run on their own, on textures the test writes; all
// pixels are in texture order (row 0 at the bottom).

namespace {

using TPixels = std::vector<std::uint32_t>;

std::uint32_t Gray(int AValue) {
    const auto v = static_cast<std::uint32_t>(std::clamp(AValue, 0, 255));
    return 0xFF000000u | (v << 16) | (v << 8) | v;
}

class PassRuns : public PassChain {
protected:
    std::unique_ptr<Fw::TTexture> MakeTexture(const TPixels& APixels) {
        std::unique_ptr<TTavolinTexture> t = TTavolinTexture::Create();
        t->SetSize(W, H);
        t->UpdateTexture(APixels.data(), W * 4);
        return t;
    }
    // A texture sampled as the passes' targets are: no mipmaps, clamped to
    // the edge. (FXAA's sample offsets vary from pixel to pixel, so near
    // edges a mipmapped input is read from coarser levels.)
    std::unique_ptr<Fw::TTexture> MakeTargetLikeTexture(const TPixels& APixels) {
        std::unique_ptr<TTavolinTexture> t = TTavolinTexture::Create();
        t->SetStyle({});
        t->SetWrapS(TTavolinTextureWrap::ClampToEdge);
        t->SetWrapT(TTavolinTextureWrap::ClampToEdge);
        t->SetSize(W, H);
        t->UpdateTexture(APixels.data(), W * 4);
        return t;
    }
    // The same without an alpha channel, as the emissive target is.
    std::unique_ptr<Fw::TTexture> MakeOpaqueTargetLikeTexture(const TPixels& APixels) {
        std::unique_ptr<TTavolinTexture> t = TTavolinTexture::Create();
        t->SetStyle({});
        t->SetComponents(TPixelFormatEx::RGB8);
        t->SetFormat(TPixelFormatEx::BGR);
        t->SetWrapS(TTavolinTextureWrap::ClampToEdge);
        t->SetWrapT(TTavolinTextureWrap::ClampToEdge);
        t->SetSize(W, H);
        std::vector<std::uint8_t> bgr;
        for (std::uint32_t p : APixels)
            for (int shift : {0, 8, 16}) bgr.push_back(static_cast<std::uint8_t>(p >> shift));
        t->UpdateTexture(bgr.data(), W * 3);
        return t;
    }
    static TPixels Read(Fw::TTexture* ATexture) {
        std::vector<std::uint8_t> bytes;
        std::int64_t size = 0;
        dynamic_cast<TTavolinTexture*>(ATexture)->RequestTextureData(bytes, size, 0);
        TPixels result(static_cast<std::size_t>(W) * H);
        std::memcpy(result.data(), bytes.data(), std::min(bytes.size(), result.size() * 4));
        return result;
    }
    // The pass runs as a Post pass of one frame.
    void Run(TTavolinRenderPassController* APass) {
        const std::vector<Fw::TComponent*>& registered = FViewport->RenderPasses();
        if (APass->Viewport() != FViewport ||
            std::find(registered.begin(), registered.end(), APass) == registered.end())
            APass->SetViewport(FViewport);
        Frame();
    }
    TTavolinRenderPassBlur* MakeBlur(TPassBlurType AType, float AAmount) {
        auto* blur = Create<TTavolinRenderPassBlur>(FViewport, "Blur");
        blur->SetBlurType(AType);
        blur->SetBlurAmount(AAmount);
        return blur;
    }
    static std::uint32_t At(const TPixels& P, int AX, int AY) { return P[static_cast<std::size_t>(AY) * W + AX]; }
};

// An FXAA pass a viewport registers, so it runs as a Post pass of a frame.
class TRegisteredFXAA : public TTavolinRenderPassFXAA {
public:
    using TTavolinRenderPassFXAA::TTavolinRenderPassFXAA;
    bool IsInternalRenderPass() const override { return false; }
    Fw::TTexture* SecondTarget() const { return FTargets.Second(); }
};

double GaussWeight(int AK) {
    auto gauss = [](double x) { return 1.0 / (2.0 * 3.14159265 * 49.0) * std::exp(-(x * x) / 98.0); };
    return gauss(AK) + gauss(AK + 1);
}

double GaussSum() {
    double s = 0;
    for (int k = -17; k <= 17; ++k) s += GaussWeight(k);
    return s;
}

constexpr double FastWeights[19] = {0.03887254,   0.0431734808, 0.0473619401, 0.051319249,  0.0549249202,
                                    0.058062654,  0.0606265292, 0.0625268966, 0.0636955872, 0.03887254,
                                    0.0636955872, 0.0625268966, 0.0606265292, 0.058062654,  0.0549249202,
                                    0.051319249,  0.0473619401, 0.0431734808, 0.03887254};

}  // namespace

// One horizontal iteration over a one-texel vertical line gives each column
// the kernel's weight of its distance to the line.
TEST_F(PassRuns, SeparableKernelsSpreadALineByTheirWeights) {
    constexpr int L = 64;
    TPixels line(static_cast<std::size_t>(W) * H, 0xFF000000u);
    for (int y = 0; y < H; ++y) line[static_cast<std::size_t>(y) * W + L] = 0xFFFFFFFFu;
    std::unique_ptr<Fw::TTexture> input = MakeTexture(line);
    for (TPassBlurType type : {TPassBlurType::GaussianBlur, TPassBlurType::FastBlur}) {
        SCOPED_TRACE(static_cast<int>(type));
        auto* blur = MakeBlur(type, 1.0f);
        EXPECT_EQ(blur->Iterations(), 2);
        blur->SetPingPongMode(false);
        blur->SetIterations(1);
        blur->Material()->SetInputTexture(input.get());
        Run(blur);
        const TPixels out = Read(blur->GetFinalOutputTexture());
        for (int x = 0; x < W; ++x) {
            const int k = L - x;  // the offset at which column x meets the line
            double w = 0;
            if (type == TPassBlurType::GaussianBlur && k >= -17 && k <= 17) w = GaussWeight(k) / GaussSum();
            if (type == TPassBlurType::FastBlur && k >= -8 && k <= 10) w = FastWeights[k + 8];
            const int expected = static_cast<int>(std::lround(w * 255));
            EXPECT_NEAR(Channel(At(out, x, H / 2), 8), expected, 1) << "column " << x;
        }
        blur->Free();
    }
}

// Ping-pong: a horizontal then a vertical iteration equal both passes done on
// the processor (the vertical step keeps the horizontal texel size, as the
// blur mode decides it); four iterations give the same picture as two.
TEST_F(PassRuns, PingPongRunsHorizontalThenVertical) {
    constexpr int PX = 60, PY = 40, S = 6;
    TPixels dot(static_cast<std::size_t>(W) * H, 0xFF000000u);
    for (int y = PY; y < PY + S; ++y)
        for (int x = PX; x < PX + S; ++x) dot[static_cast<std::size_t>(y) * W + x] = 0xFFFFFFFFu;
    std::unique_ptr<Fw::TTexture> input = MakeTexture(dot);
    auto* blur = MakeBlur(TPassBlurType::FastBlur, 1.0f);
    blur->Material()->SetInputTexture(input.get());
    Run(blur);
    const TPixels two = Read(blur->GetFinalOutputTexture());

    // Horizontal pass, stored in 8 bits as the target keeps it.
    std::vector<double> mid(static_cast<std::size_t>(W) * H, 0.0);
    for (int y = PY; y < PY + S; ++y)
        for (int x = 0; x < W; ++x) {
            double v = 0;
            for (int k = -8; k <= 10; ++k)
                if (x + k >= PX && x + k < PX + S) v += FastWeights[k + 8];
            mid[static_cast<std::size_t>(y) * W + x] = std::round(v * 255);
        }
    // Vertical pass: offsets of k / W in texture height H, linearly filtered.
    auto sampleMid = [&](int AX, double AY) {
        const double t = std::clamp(AY, 0.5, H - 0.5) - 0.5;
        const int y0 = static_cast<int>(std::floor(t));
        const int y1 = std::min(y0 + 1, H - 1);
        const double f = t - y0;
        return mid[static_cast<std::size_t>(y0) * W + AX] * (1 - f) + mid[static_cast<std::size_t>(y1) * W + AX] * f;
    };
    int worst = 0, brightest = 0;
    for (int y = 0; y < H; ++y)
        for (int x = PX - 10; x <= PX + S + 10; ++x) {
            brightest = std::max(brightest, Channel(At(two, x, y), 8));
            double v = 0;
            for (int k = -8; k <= 10; ++k) v += sampleMid(x, y + 0.5 + static_cast<double>(k) * H / W) * FastWeights[k + 8];
            worst = std::max(worst, std::abs(Channel(At(two, x, y), 8) - static_cast<int>(std::lround(v))));
        }
    EXPECT_LE(worst, 2);
    EXPECT_GT(brightest, 30);

    blur->SetIterations(4);
    Run(blur);
    EXPECT_EQ(Read(blur->GetFinalOutputTexture()), two);
}

// Each separable kind along either axis equals its taps read on the
// processor at every texel, edges included, on an input clamped to its edge
// and on one clamped to a border colour: with the taps a whole number of
// texels apart (amounts 1, 2 and 3; the fast kind reads them texel by texel,
// the Gaussian gathers them by texel) and between texels (1.5 and 2.25,
// filtered reads, the Gaussian's taps summed by the fraction of a texel
// they fall at; 4.7, a Gaussian too long to gather). One row per kind, axis
// and wrap, so that the rows spread over the program's parts.
struct TSeparableRow {
    const char* Name;
    TPassBlurType Type;
    TPassBlurMode Mode;
    bool Border;
};

class SeparableKernels : public PassRuns, public ::testing::WithParamInterface<TSeparableRow> {};

TEST_P(SeparableKernels, EqualTheirTapsAtEveryTexel) {
    TPixels picture(static_cast<std::size_t>(W) * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            int v = (x * 37 + y * 11) % 251;
            if (x < 3 || x >= W - 3 || y < 3 || y >= H - 3) v = 255 - v / 4;  // bright edges
            picture[static_cast<std::size_t>(y) * W + x] = 0xFF000000u | static_cast<std::uint32_t>(v) << 16 |
                                                           static_cast<std::uint32_t>(255 - v) << 8 |
                                                           static_cast<std::uint32_t>(v * 3 % 256);
        }
    const Fw::TAlphaColorF border{1.0f, 0.2f, 0.6f, 0.4f};  // R, G, B, A
    const auto borderChannel = [&](int AShift) {
        switch (AShift) {
            case 0: return border.B;
            case 8: return border.G;
            case 16: return border.R;
            default: return border.A;
        }
    };
    struct TCase {
        TPassBlurType Type;
        TPassBlurMode Mode;
        bool Border;
        float Amount;
    };
    const TSeparableRow& row = GetParam();
    for (float amount : {1.0f, 2.0f, 3.0f, 1.5f, 2.25f, 4.7f}) {
        const TCase c{row.Type, row.Mode, row.Border, amount};
        SCOPED_TRACE(testing::Message() << "amount " << c.Amount);
        std::unique_ptr<TTavolinTexture> input = TTavolinTexture::Create();
        input->SetStyle({});
        const TTavolinTextureWrap wrap = c.Border ? TTavolinTextureWrap::ClampToBorder : TTavolinTextureWrap::ClampToEdge;
        input->SetWrapS(wrap);
        input->SetWrapT(wrap);
        input->SetBorderColor(border);
        input->SetSize(W, H);
        input->UpdateTexture(picture.data(), W * 4);
        auto* blur = MakeBlur(c.Type, c.Amount);
        blur->SetPingPongMode(false);
        blur->SetIterations(1);
        blur->SetBlurMode(c.Mode);
        blur->Material()->SetInputTexture(input.get());
        Run(blur);
        const TPixels out = Read(blur->GetFinalOutputTexture());
        const bool vertical = c.Mode == TPassBlurMode::Vertical;
        const int length = vertical ? H : W;
        int worst = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                for (int shift : {0, 8, 16, 24}) {
                    // Texel i along the axis, in 0 .. 1, or the border past the edge.
                    const auto texel = [&](int AI) {
                        if (AI < 0 || AI >= length) {
                            if (c.Border) return static_cast<double>(borderChannel(shift));
                            AI = std::clamp(AI, 0, length - 1);
                        }
                        return Channel(vertical ? At(picture, x, AI) : At(picture, AI, y), shift) / 255.0;
                    };
                    // A filtered read at texel coordinate AT (texel centres whole).
                    const auto sample = [&](double AT) {
                        const double t0 = std::floor(AT), f = AT - t0;
                        return texel(static_cast<int>(t0)) * (1 - f) + texel(static_cast<int>(t0) + 1) * f;
                    };
                    const int at = vertical ? y : x;
                    double sum = 0;
                    if (c.Type == TPassBlurType::FastBlur) {
                        for (int k = -8; k <= 10; ++k) {
                            const double u = std::clamp((at + 0.5 + k * c.Amount) / length, 0.0, 1.0);
                            sum += sample(u * length - 0.5) * FastWeights[k + 8];
                        }
                    } else {
                        for (int k = -17; k <= 17; ++k) sum += sample(at + k * c.Amount) * GaussWeight(k) / GaussSum();
                    }
                    const int expected = static_cast<int>(std::lround(sum * 255));
                    worst = std::max(worst, std::abs(Channel(At(out, x, y), shift) - expected));
                }
        EXPECT_LE(worst, 1);
        blur->Free();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SeparableKernels,
    ::testing::Values(
        TSeparableRow{"fast_horizontal_edge", TPassBlurType::FastBlur, TPassBlurMode::Horizontal, false},
        TSeparableRow{"fast_horizontal_border", TPassBlurType::FastBlur, TPassBlurMode::Horizontal, true},
        TSeparableRow{"fast_vertical_edge", TPassBlurType::FastBlur, TPassBlurMode::Vertical, false},
        TSeparableRow{"fast_vertical_border", TPassBlurType::FastBlur, TPassBlurMode::Vertical, true},
        TSeparableRow{"gaussian_horizontal_edge", TPassBlurType::GaussianBlur, TPassBlurMode::Horizontal, false},
        TSeparableRow{"gaussian_horizontal_border", TPassBlurType::GaussianBlur, TPassBlurMode::Horizontal, true},
        TSeparableRow{"gaussian_vertical_edge", TPassBlurType::GaussianBlur, TPassBlurMode::Vertical, false},
        TSeparableRow{"gaussian_vertical_border", TPassBlurType::GaussianBlur, TPassBlurMode::Vertical, true}),
    [](const ::testing::TestParamInfo<TSeparableRow>& AInfo) { return std::string(AInfo.param.Name); });

// The Gaussian kind in ping-pong mode: the first iteration blurs along x,
// the second along y with the texel size of x (taps amount * H / W texels
// apart, so between texels: 0.75 for amount 1, 2.25 for 3, 4.5 for 6), each
// equal to its taps read on the processor from the iteration before.
TEST_F(PassRuns, GaussianPingPongEqualsItsTapsFromTheIterationBefore) {
    TPixels picture(static_cast<std::size_t>(W) * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            int v = (x * 53 + y * 29 + (x * y) % 7 * 31) % 256;
            if ((x / 9 + y / 7) % 5 == 0) v = 255 - v / 8;  // hard-edged patches
            picture[static_cast<std::size_t>(y) * W + x] = 0xFF000000u | static_cast<std::uint32_t>(v) << 16 |
                                                           static_cast<std::uint32_t>((v * 7) % 256) << 8 |
                                                           static_cast<std::uint32_t>(255 - v);
        }
    std::unique_ptr<Fw::TTexture> input = MakeTargetLikeTexture(picture);
    // The taps along the axis from AFrom, which a filtered read at texel
    // coordinate t (centres whole) gives, the texels clamped to the edge.
    const auto blur = [](const TPixels& AFrom, bool AVertical, double AStep, int AX, int AY, int AShift) {
        const int length = AVertical ? H : W;
        const auto texel = [&](int AI) {
            AI = std::clamp(AI, 0, length - 1);
            return Channel(AVertical ? At(AFrom, AX, AI) : At(AFrom, AI, AY), AShift) / 255.0;
        };
        const int at = AVertical ? AY : AX;
        double sum = 0;
        for (int k = -17; k <= 17; ++k) {
            const double t = at + k * AStep, t0 = std::floor(t), f = t - t0;
            sum += (texel(static_cast<int>(t0)) * (1 - f) + texel(static_cast<int>(t0) + 1) * f) * GaussWeight(k) /
                   GaussSum();
        }
        return static_cast<int>(std::lround(sum * 255));
    };
    for (float amount : {1.0f, 3.0f, 6.0f}) {
        SCOPED_TRACE(amount);
        auto* pass = MakeBlur(TPassBlurType::GaussianBlur, amount);
        pass->Material()->SetInputTexture(input.get());
        pass->SetIterations(1);
        Run(pass);
        const TPixels first = Read(pass->GetFinalOutputTexture());
        pass->SetIterations(2);
        Run(pass);
        const TPixels second = Read(pass->GetFinalOutputTexture());
        int worstFirst = 0, worstSecond = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                for (int shift : {0, 8, 16}) {
                    worstFirst = std::max(worstFirst, std::abs(Channel(At(first, x, y), shift) -
                                                               blur(picture, false, amount, x, y, shift)));
                    worstSecond = std::max(worstSecond, std::abs(Channel(At(second, x, y), shift) -
                                                                 blur(first, true, amount * H / W, x, y, shift)));
                }
        EXPECT_LE(worstFirst, 1);
        EXPECT_LE(worstSecond, 1);
        pass->Free();
    }
}

// A blur pass's targets hold the last frame's blur when the next frame
// starts. Whichever way an iteration is written (a compute program over
// every pixel for inputs clamped at their edges, the stage drawn for inputs
// that repeat), nothing of what the targets held shows: a frame after the
// blur of another picture, written the other way, gives the picture of a
// frame over fresh targets.
TEST_F(PassRuns, BlurAfterAnotherPictureEqualsBlurOverFreshTargets) {
    const auto pattern = [](int AShift) {
        TPixels p(static_cast<std::size_t>(W) * H);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const int v = (x * 41 + y * 23 + (x / 5 + y / 3) % 4 * 60 + AShift) % 256;
                p[static_cast<std::size_t>(y) * W + x] = (AShift == 0 ? 0xFF000000u : 0x40000000u) |
                                                         static_cast<std::uint32_t>(v) << 16 |
                                                         static_cast<std::uint32_t>(255 - v) << 8 |
                                                         static_cast<std::uint32_t>(v * 5 % 256);
            }
        return p;
    };
    const TPixels picture = pattern(0), other = pattern(128);
    struct TCase {
        TPassBlurType Type;
        TTavolinTextureWrap Wrap;
    };
    for (const TCase& c : {TCase{TPassBlurType::GaussianBlur, TTavolinTextureWrap::ClampToEdge},
                           TCase{TPassBlurType::GaussianBlur, TTavolinTextureWrap::Repeated},
                           TCase{TPassBlurType::FastBlur, TTavolinTextureWrap::ClampToEdge},
                           TCase{TPassBlurType::FastBlur, TTavolinTextureWrap::Repeated},
                           TCase{TPassBlurType::RadialBlur, TTavolinTextureWrap::ClampToEdge},
                           TCase{TPassBlurType::RadialBlur, TTavolinTextureWrap::Repeated}}) {
        SCOPED_TRACE(testing::Message() << "type " << static_cast<int>(c.Type) << " wrap " << static_cast<int>(c.Wrap));
        const auto make = [](const TPixels& APixels, TTavolinTextureWrap AWrap) {
            std::unique_ptr<TTavolinTexture> t = TTavolinTexture::Create();
            t->SetStyle({});
            t->SetWrapS(AWrap);
            t->SetWrapT(AWrap);
            t->SetSize(W, H);
            t->UpdateTexture(APixels.data(), W * 4);
            return t;
        };
        // The other picture is blurred the other way, so every pixel of
        // the targets holds something to show through.
        std::unique_ptr<TTavolinTexture> input = make(picture, c.Wrap);
        std::unique_ptr<TTavolinTexture> otherInput = make(
            other, c.Wrap == TTavolinTextureWrap::Repeated ? TTavolinTextureWrap::ClampToEdge : TTavolinTextureWrap::Repeated);
        auto* blur = MakeBlur(c.Type, 2.0f);
        blur->Material()->SetInputTexture(input.get());
        Run(blur);
        const TPixels fresh = Read(blur->GetFinalOutputTexture());
        blur->Material()->SetInputTexture(otherInput.get());
        Run(blur);
        ASSERT_NE(Read(blur->GetFinalOutputTexture()), fresh);
        blur->Material()->SetInputTexture(input.get());
        Run(blur);
        EXPECT_EQ(Read(blur->GetFinalOutputTexture()), fresh);
        blur->Free();
    }
}

// A blur written by its compute program is read by the same frame's next
// draw: a copy pass after it shows the blurred picture, and so does the
// frame the viewport reads back.
TEST_F(PassChain, TheNextPassOfTheFrameReadsTheBlurredPicture) {
    auto add = [this](Fw::TPoint3D p, Fw::TPoint3D s) { return Add<TCube>(p, s); };
    AddScene(this, add);
    FViewport->SetFXAA(0);
    const TFrame plain = Frame();
    for (TPassBlurType type : {TPassBlurType::GaussianBlur, TPassBlurType::RadialBlur}) {
        SCOPED_TRACE(static_cast<int>(type));
        auto* blur = Create<TTavolinRenderPassBlur>(FForm, "Blur");
        blur->SetBlurType(type);
        blur->SetBlurAmount(3.0f);
        blur->SetViewport(FViewport);
        const TFrame blurred = Frame();
        int changed = 0;
        for (std::size_t i = 0; i < plain.size(); ++i)
            if (!Near(plain[i], blurred[i], 8)) ++changed;
        EXPECT_GT(changed, W * H / 50);
        // Far from the cubes the background is constant: the Gaussian keeps
        // it, the radial kind scales it by 257 / 241 and tone maps it.
        for (int shift : {0, 8, 16}) {
            double v = Channel(At(plain, 0, 0), shift) / 255.0;
            if (type == TPassBlurType::RadialBlur) {
                v *= 257.0 / 241.0;
                v = std::pow(std::clamp((v * (2.51 * v + 0.03)) / (v * (2.43 * v + 0.59) + 0.14), 0.0, 1.0), 1.0 / 2.2);
            }
            EXPECT_NEAR(Channel(At(blurred, 0, 0), shift), std::lround(v * 255), 2) << shift;
        }
        auto* copy = Create<TCopyPass>(FForm, "Copy");
        copy->SetViewport(FViewport);
        EXPECT_EQ(Frame(), blurred);
        EXPECT_EQ(copy->FrameCount(), 1u);
        copy->Free();
        blur->Free();
    }
}

namespace {

// One channel of the radial blur at texel (AX, AY) as its 257 bilinear
// samples of ATexel (texel centres whole) give it: their sum divided by 241,
// tone mapped for a colour channel (AColour); in 0 .. 255.
template <typename TTexel>
int RadialTapsOf(const TTexel& ATexel, int AX, int AY, double AAmount, bool AColour) {
    const auto sample = [&](double AU, double AV) {
        const double x0 = std::floor(AU), y0 = std::floor(AV), fx = AU - x0, fy = AV - y0;
        const int i = static_cast<int>(x0), j = static_cast<int>(y0);
        return ATexel(i, j) * (1 - fx) * (1 - fy) + ATexel(i + 1, j) * fx * (1 - fy) + ATexel(i, j + 1) * (1 - fx) * fy +
               ATexel(i + 1, j + 1) * fx * fy;
    };
    double sum = ATexel(AX, AY);
    for (int d = 0; d < 32; ++d) {
        const double angle = d * 6.28318530718 / 32.0;
        for (int r = 1; r <= 8; ++r) {
            const double ring = 4.0 * AAmount * r / 8.0;
            sum += sample(AX + std::cos(angle) * ring, AY + std::sin(angle) * ring);
        }
    }
    const double v = sum / 241.0;
    const double out =
        AColour ? std::pow(std::clamp((v * (2.51 * v + 0.03)) / (v * (2.43 * v + 0.59) + 0.14), 0.0, 1.0), 1.0 / 2.2)
                : std::min(v, 1.0);
    return static_cast<int>(std::lround(out * 255));
}

}  // namespace

// With amount 0 the radial blur samples the centre 257 times and divides by
// 241, then tone maps.
TEST_F(PassRuns, RadialBlurOfAConstantIsItsToneMappedScaledColour) {
    const std::uint32_t c = 0xFF4D8033;  // (0.30, 0.50, 0.20)
    std::unique_ptr<Fw::TTexture> input = MakeTexture(TPixels(static_cast<std::size_t>(W) * H, c));
    auto* blur = MakeBlur(TPassBlurType::RadialBlur, 0.0f);
    blur->SetIterations(4);
    EXPECT_EQ(blur->Iterations(), 1);
    blur->Material()->SetInputTexture(input.get());
    Run(blur);
    const TPixels out = Read(blur->GetFinalOutputTexture());
    for (int shift : {0, 8, 16}) {
        const double v = Channel(c, shift) / 255.0 * 257.0 / 241.0;
        const double aces = std::clamp((v * (2.51 * v + 0.03)) / (v * (2.43 * v + 0.59) + 0.14), 0.0, 1.0);
        const int expected = static_cast<int>(std::lround(std::pow(aces, 1.0 / 2.2) * 255));
        EXPECT_NEAR(Channel(At(out, 10, 10), shift), expected, 2) << shift;
        EXPECT_NEAR(Channel(At(out, W / 2, H / 2), shift), expected, 2) << shift;
    }
}

// The radial blur of a picture with detail (a bright square on a ramp, with
// a stripe along the edge) equals its 257 bilinear samples taken on the
// processor, edges clamped, for amounts whose rings fall between texels
// (1, 1.5) and for a wide one (4), from a texture with alpha and from one
// without (as the emissive target is); one pass takes the amounts in turn, so
// its reads change with each and come back to the first.
TEST_F(PassRuns, RadialBlurEqualsItsSamplesTakenOnTheProcessor) {
    TPixels picture(static_cast<std::size_t>(W) * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            int v = 60 + x;
            if (x >= 40 && x < 52 && y >= 30 && y < 38) v = 230;
            if (y == 1) v = 20;
            // Red runs against green and blue.
            picture[static_cast<std::size_t>(y) * W + x] =
                (Gray(v) & 0xFF00FFFFu) | (static_cast<std::uint32_t>(255 - v) << 16);
        }
    std::unique_ptr<Fw::TTexture> withAlpha = MakeTargetLikeTexture(picture);
    std::unique_ptr<Fw::TTexture> opaque = MakeOpaqueTargetLikeTexture(picture);
    for (Fw::TTexture* input : {withAlpha.get(), opaque.get()}) {
        auto* blur = MakeBlur(TPassBlurType::RadialBlur, 1.0f);
        blur->Material()->SetInputTexture(input);
        for (float amount : {1.0f, 1.5f, 4.0f, 1.0f}) {
            SCOPED_TRACE(testing::Message() << "amount " << amount << (input == opaque.get() ? " without alpha" : ""));
            blur->SetBlurAmount(amount);
            Run(blur);
            const TPixels out = Read(blur->GetFinalOutputTexture());
            EXPECT_EQ(Channel(At(out, W / 2, H / 2), 24), 255);
            int worst = 0;
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x)
                    for (int shift : {0, 16}) {
                        // The texels clamped to the edges.
                        const auto texel = [&](int AX, int AY) {
                            return Channel(At(picture, std::clamp(AX, 0, W - 1), std::clamp(AY, 0, H - 1)), shift) /
                                   255.0;
                        };
                        worst = std::max(worst, std::abs(Channel(At(out, x, y), shift) -
                                                         RadialTapsOf(texel, x, y, amount, true)));
                    }
            EXPECT_LE(worst, 2);
        }
        blur->Free();
    }
}

// An emissive target is mostly zeros, and the blur walks only what its
// kernel reaches from texels that are not: a picture of zeros but for a few
// spots (in two corners, on the edges, a patch inside, a texel of alpha
// alone) blurs to its 257 bilinear samples taken on the processor at every
// pixel, the spots' kernels reaching past the edges and the zeros giving the
// sum of nothing; for amounts 1 and 3, from a texture with alpha and from
// one without, and for a picture of zeros only.
TEST_F(PassRuns, RadialBlurOfSpotsOnZerosEqualsItsSamplesTakenOnTheProcessor) {
    TPixels spots(static_cast<std::size_t>(W) * H, 0u);
    const auto spot = [&spots](int AX, int AY, std::uint32_t AColour) {
        spots[static_cast<std::size_t>(AY) * W + AX] = AColour;
    };
    spot(0, 0, 0xFFFFFFFFu);
    spot(W - 1, H - 1, 0xFF20C0FFu);
    spot(W - 1, 40, 0xC080FF10u);
    spot(50, 0, 0xFFFF2080u);
    for (int y = 30; y < 32; ++y)
        for (int x = 60; x < 63; ++x) spot(x, y, 0xFFFF8040u);
    spot(20, 66, 0x80000000u);
    const TPixels zeros(static_cast<std::size_t>(W) * H, 0u);
    constexpr float Amounts[] = {1.0f, 3.0f};
    constexpr int Shifts[] = {0, 8, 16, 24};
    for (const TPixels* picture : {static_cast<const TPixels*>(&spots), &zeros}) {
        // The samples on the processor, by amount, channel and pixel.
        std::vector<std::vector<int>> expected;
        for (float amount : Amounts)
            for (int shift : Shifts) {
                const auto texel = [&](int AX, int AY) {
                    return Channel(At(*picture, std::clamp(AX, 0, W - 1), std::clamp(AY, 0, H - 1)), shift) / 255.0;
                };
                std::vector<int>& channel = expected.emplace_back();
                for (int y = 0; y < H; ++y)
                    for (int x = 0; x < W; ++x) channel.push_back(RadialTapsOf(texel, x, y, amount, shift != 24));
            }
        for (bool alpha : {true, false}) {
            std::unique_ptr<Fw::TTexture> input =
                alpha ? MakeTargetLikeTexture(*picture) : MakeOpaqueTargetLikeTexture(*picture);
            auto* blur = MakeBlur(TPassBlurType::RadialBlur, 1.0f);
            blur->Material()->SetInputTexture(input.get());
            for (std::size_t a = 0; a < std::size(Amounts); ++a) {
                SCOPED_TRACE(testing::Message() << "amount " << Amounts[a] << (alpha ? "" : " without alpha")
                                                << (picture == &zeros ? " zeros only" : ""));
                blur->SetBlurAmount(Amounts[a]);
                Run(blur);
                const TPixels out = Read(blur->GetFinalOutputTexture());
                int worst = 0;
                for (std::size_t c = 0; c < std::size(Shifts); ++c)
                    for (int y = 0; y < H; ++y)
                        for (int x = 0; x < W; ++x) {
                            // Without alpha every sample counts as 1: 257 / 241.
                            const int want = Shifts[c] == 24 && !alpha
                                                 ? 255
                                                 : expected[a * std::size(Shifts) + c][static_cast<std::size_t>(y) * W + x];
                            worst = std::max(worst, std::abs(Channel(At(out, x, y), Shifts[c]) - want));
                        }
                EXPECT_LE(worst, 2);
            }
            blur->Free();
        }
    }
}

// Where no compute program can write the blur (here: an input that repeats
// past its edges), the radial blur draws its stage with the texel reads
// written in as constants: it equals its 257 bilinear samples taken on the
// processor, the texels repeating, for amounts whose rings fall between
// texels, made anew as the amount changes and comes back.
TEST_F(PassRuns, RadialBlurOfARepeatingInputEqualsItsSamplesTakenOnTheProcessor) {
    TPixels picture(static_cast<std::size_t>(W) * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            int v = 40 + (x * 7 + y * 3) % 150;
            if (x >= W - 5 && y >= 20 && y < 30) v = 250;  // against the left edge once repeated
            if (y == 0 || y == H - 1) v = 10;
            picture[static_cast<std::size_t>(y) * W + x] =
                (Gray(v) & 0xFF00FFFFu) | (static_cast<std::uint32_t>(255 - v) << 16);
        }
    std::unique_ptr<TTavolinTexture> input = TTavolinTexture::Create();
    input->SetStyle({});
    input->SetWrapS(TTavolinTextureWrap::Repeated);
    input->SetWrapT(TTavolinTextureWrap::Repeated);
    input->SetSize(W, H);
    input->UpdateTexture(picture.data(), W * 4);
    auto* blur = MakeBlur(TPassBlurType::RadialBlur, 1.0f);
    blur->Material()->SetInputTexture(input.get());
    for (float amount : {1.0f, 1.5f, 1.0f}) {
        SCOPED_TRACE(testing::Message() << "amount " << amount);
        blur->SetBlurAmount(amount);
        Run(blur);
        const TPixels out = Read(blur->GetFinalOutputTexture());
        int worst = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                for (int shift : {0, 16, 24}) {
                    // The texels repeating past the edges.
                    const auto texel = [&](int AX, int AY) {
                        return Channel(At(picture, (AX % W + W) % W, (AY % H + H) % H), shift) / 255.0;
                    };
                    // Alpha is the samples' average, not tone mapped.
                    worst = std::max(worst, std::abs(Channel(At(out, x, y), shift) -
                                                     RadialTapsOf(texel, x, y, amount, shift != 24)));
                }
        EXPECT_LE(worst, 2);
    }
    blur->Free();
}

// FXAA leaves a flat picture alone; with two steps the first step's result
// lands in the pass's second target and the second step reads it from there,
// writing the composite texture, so no step samples what it draws into.
TEST_F(PassRuns, FXAAStepsAlternateTargets) {
    auto* fxaa = Create<TRegisteredFXAA>(FViewport, "FXAA");
    std::unique_ptr<Fw::TTexture> flat = MakeTexture(TPixels(static_cast<std::size_t>(W) * H, 0xFF336699u));
    fxaa->SetCompositeInputTexture(flat.get());
    Run(fxaa);
    const TPixels flatOut = Read(fxaa->GetFinalOutputTexture());
    EXPECT_TRUE(std::all_of(flatOut.begin(), flatOut.end(), [](std::uint32_t p) { return p == 0xFF336699u; }));

    TPixels picture(static_cast<std::size_t>(W) * H, 0xFF101010u);
    for (int y = 16; y < H - 16; ++y)
        for (int x = 16; x < W - 16; ++x)
            picture[static_cast<std::size_t>(y) * W + x] = (x * 3 + y * 2) % 50 < 25 ? 0xFFF0F0F0u : 0xFF101010u;
    std::unique_ptr<Fw::TTexture> input = MakeTexture(picture);
    fxaa->SetCompositeInputTexture(input.get());
    Run(fxaa);
    const TPixels one = Read(fxaa->GetFinalOutputTexture());
    EXPECT_NE(one, picture);

    fxaa->SetIterations(2);
    Run(fxaa);
    ASSERT_NE(fxaa->SecondTarget(), nullptr);
    EXPECT_EQ(Read(fxaa->SecondTarget()), one);
    EXPECT_EQ(fxaa->GetFinalOutputTexture(), fxaa->Renderer()->CompositeTexture()->Texture());
    const TPixels two = Read(fxaa->GetFinalOutputTexture());
    EXPECT_NE(two, one);
    // The frame shows the last step.
    EXPECT_EQ(FViewport->FrameBitmap()->Bits()[static_cast<std::size_t>(H - 1 - 40) * W + 50], At(two, 50, 40));
}

// Three steps give the picture of one step applied three times, each time to
// the previous result handed in as a texture sampled like the pass's own
// targets.
TEST_F(PassRuns, ThreeFXAAStepsEqualOneStepThrice) {
    auto* fxaa = Create<TRegisteredFXAA>(FViewport, "FXAA");
    TPixels picture(static_cast<std::size_t>(W) * H, 0xFF101010u);
    for (int y = 16; y < H - 16; ++y)
        for (int x = 16; x < W - 16; ++x)
            picture[static_cast<std::size_t>(y) * W + x] = (x * 3 + y * 2) % 50 < 25 ? 0xFFF0F0F0u : 0xFF2060A0u;
    std::unique_ptr<Fw::TTexture> input = MakeTargetLikeTexture(picture);

    TPixels thrice = picture;
    for (int step = 0; step < 3; ++step) {
        std::unique_ptr<Fw::TTexture> previous = MakeTargetLikeTexture(thrice);
        fxaa->SetCompositeInputTexture(previous.get());
        Run(fxaa);
        thrice = Read(fxaa->GetFinalOutputTexture());
    }
    EXPECT_NE(thrice, picture);

    fxaa->SetIterations(3);
    fxaa->SetCompositeInputTexture(input.get());
    Run(fxaa);
    const TPixels three = Read(fxaa->GetFinalOutputTexture());
    int worst = 0;
    for (std::size_t i = 0; i < three.size(); ++i)
        for (int shift : {0, 8, 16, 24})
            worst = std::max(worst, std::abs(Channel(three[i], shift) - Channel(thrice[i], shift)));
    EXPECT_EQ(worst, 0);
}

// ---------------------------------------------------------------------------
// The controller base and the renderer's configuration.

TEST_F(PassChain, RenderingSizeFollowsTheOverridesAndRoundsHalvesToEven) {
    auto* pass = Create<TCopyPass>(FViewport, "Size");
    struct TCase {
        bool Overwrite, Scale;
        float ViewportScale;
        Fw::TPoint Stored;
        int Width, Height;
        std::pair<int, int> Expected;
    };
    const TCase cases[] = {
        {false, false, 1.0f, {0, 0}, 64, 48, {64, 48}},
        {false, false, 1.0f, {0, 0}, 0, 48, {W, H}},  // no size given: the renderer context's
        {false, true, 0.5f, {0, 0}, 800, 600, {400, 300}},
        {false, true, 0.5f, {0, 0}, 0, 0, {W / 2, H / 2}},
        {false, true, 0.5f, {0, 0}, 5, 7, {2, 4}},  // 2.5 and 3.5 to even
        {true, false, 1.0f, {200, 100}, 64, 48, {200, 100}},
        {true, true, 0.25f, {200, 100}, 64, 48, {50, 25}},
    };
    for (const TCase& c : cases) {
        pass->SetOverwriteViewportSize(c.Overwrite);
        pass->SetScaleViewportSize(c.Scale);
        pass->SetViewportScale(c.ViewportScale);
        if (c.Overwrite) {
            pass->SetViewportWidth(c.Stored.X);
            pass->SetViewportHeight(c.Stored.Y);
        }
        EXPECT_EQ(pass->ComputeRenderingSize(nullptr, c.Width, c.Height), c.Expected) << c.Width << "x" << c.Height;
    }
}

// Sizes read from forms are bounded by the GPU's largest texture edge.
TEST_F(PassChain, StoredViewportSizesAreClampedBeforeAllocation) {
    auto* pass = Create<TCopyPass>(FViewport, "Clamp");
    const std::int32_t max = TTavolinContext::PlatformClass()->MaxTextureSize();
    ASSERT_GT(max, 0);
    Fw::Log::TCapture log;
    pass->SetViewportWidth(max + 1);
    EXPECT_EQ(pass->ViewportSize().X, max);
    EXPECT_TRUE(log.Contains("<WARNING> "));
    pass->SetViewportHeight(-5);
    EXPECT_EQ(pass->ViewportSize().Y, 0);
    pass->SetViewportSize({1 << 30, 64});
    EXPECT_EQ(pass->ViewportSize(), (Fw::TPoint{max, 64}));
    pass->SetViewportWidth(max);
    EXPECT_EQ(pass->ViewportSize().X, max);
}

TEST_F(PassChain, RegistrationFollowsTheIdAndSkipsAndIterationsCountFrames) {
    FViewport->SetFXAA(0);
    auto* pass = Create<TCopyPass>(FForm, "A");
    pass->SetViewport(FViewport);
    pass->Material()->UseFill = true;
    auto* ctx = dynamic_cast<TTavolinContext*>(FViewport->MainPassRenderer()->SharedContext());
    ASSERT_NE(ctx->Passes()->TryGetValue("A"), nullptr);
    pass->SetId("B");
    EXPECT_EQ(ctx->Passes()->TryGetValue("A"), nullptr);
    ASSERT_NE(ctx->Passes()->TryGetValue("B"), nullptr);
    EXPECT_EQ(ctx->Passes()->Count(), 1u);

    std::vector<std::string> events;
    auto record = [&events](const char* AName) {
        return [&events, AName](Fw::TObject*, Fw::TContext3D*, std::int32_t ACount, TRenderPass*) {
            events.push_back(std::string(AName) + std::to_string(ACount));
        };
    };
    TavolinTest::TPassEventSink beginRender(record("BeginRender")), beginSetup(record("BeginSetup")),
        endSetup(record("EndSetup")), endRender(record("EndRender"));
    pass->OnBeginRender = beginRender.Event();
    pass->OnBeginSetup = beginSetup.Event();
    pass->OnEndSetup = endSetup.Event();
    pass->OnEndRender = endRender.Event();
    pass->SetIterations(0);
    EXPECT_EQ(Frame()[0], pass->Material()->Fill);
    EXPECT_EQ(events, (std::vector<std::string>{"BeginRender0", "BeginSetup0", "EndSetup0", "EndRender0"}));

    // A skipped pass counts its frame, draws nothing, and runs again after.
    pass->SkipRendering();
    events.clear();
    EXPECT_EQ(Frame()[0], Background);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(pass->FrameCount(), 2u);
    EXPECT_EQ(Frame()[0], pass->Material()->Fill);
    EXPECT_EQ(pass->FrameCount(), 3u);
}

TEST_F(PassChain, IgnoredControlsFollowBothCollections) {
    auto* pass = Create<TCopyPass>(FViewport, "Filter");
    TCube* a = Add<TCube>({0, 0, 0}, {1, 1, 1});
    TCube* b = Add<TCube>({2, 0, 0}, {1, 1, 1});
    EXPECT_TRUE(pass->IsControlIgnored(nullptr));
    EXPECT_FALSE(pass->IsControlIgnored(a));  // both empty
    pass->IgnoreControl(b);
    EXPECT_FALSE(pass->IsControlIgnored(a));
    EXPECT_TRUE(pass->IsControlIgnored(b));
    pass->AllowControl(b);
    EXPECT_TRUE(pass->IsControlIgnored(a));  // not allowed
    EXPECT_TRUE(pass->IsControlIgnored(b));  // allowed and ignored
    b->Free();
    EXPECT_EQ(pass->AllowedControls()->Count(), 1);
    EXPECT_EQ(pass->AllowedControls()->Item(0).Control(), nullptr);
}

TEST_F(PassChain, RenderToContextReportsItsFailures) {
    auto* pass = Create<TCopyPass>(FViewport, "Fail");
    Fw::TTexture* out = pass->GetOutputTexture();
    ASSERT_NE(out, nullptr);
    const Fw::TRectF rect{0, 0, static_cast<float>(W), static_cast<float>(H)};
    try {
        pass->RenderToContext(nullptr, nullptr, rect, {0, 0});
        ADD_FAILURE();
    } catch (const Fw::Exception& e) {
        EXPECT_EQ(e.Message(), "RenderToContext failed - invalid destination texture");
    }
    pass->SetMethod(TRenderPassMethod::RenderListToFBO);
    try {
        pass->RenderToContext(nullptr, out, rect, {0, 0});
        ADD_FAILURE();
    } catch (const Fw::Exception& e) {
        EXPECT_EQ(e.Message(), "TRenderPassMethod.RenderListToFBO failed - unsupported for rendering branch");
    }
    try {
        pass->SetRendererType(static_cast<TRendererType>(7));
        ADD_FAILURE();
    } catch (const Fw::Exception& e) {
        EXPECT_EQ(e.Message(), "renderer type not supported in render-pass Fail");
    }
}

// Which internal passes a composite renderer makes follows its flags; their
// identifiers carry the renderer's id and address.
TEST_F(PassChain, RendererFlagsDecideTheInternalPasses) {
    auto* main = dynamic_cast<TCompositeRenderer*>(FViewport->MainPassRenderer());
    ASSERT_NE(main, nullptr);
    ASSERT_NE(main->DeferredCompositeCtrl(), nullptr);
    ASSERT_NE(main->EmissiveBlurCtrl(), nullptr);
    ASSERT_NE(main->FXAACtrl(), nullptr);
    EXPECT_TRUE(std::regex_match(main->FXAACtrl()->Id(), std::regex(R"(Viewport@-?\d+_FXAA_-?\d+)")))
        << main->FXAACtrl()->Id();
    EXPECT_TRUE(main->DeferredCompositeCtrl()->IsInternalRenderPass());
    auto* ctx = dynamic_cast<TTavolinContext*>(main->SharedContext());
    Frame();
    EXPECT_EQ(ctx->Passes()->TryGetValue(main->FXAACtrl()->Id()), nullptr);

    struct TCase {
        TRendererFlags Flags;
        bool Composite, Emissive;
    };
    for (const TCase& c : {TCase{{}, true, true}, TCase{{TRendererFlag::IgnoreCompositeCtrl}, false, true},
                           TCase{{TRendererFlag::IgnoreEmissiveBlur}, true, false}}) {
        auto r = TRenderer::Make<TForwardRenderer>("R", FViewport, c.Flags);
        r->Apply();
        EXPECT_EQ(r->DeferredCompositeCtrl() != nullptr, c.Composite);
        EXPECT_EQ(r->FXAACtrl() != nullptr, c.Composite);
        EXPECT_EQ(r->EmissiveBlurCtrl() != nullptr, c.Emissive);
        if (!c.Composite) {
            TRenderContext rc = TRenderContext::Create(nullptr, FViewport, nullptr, nullptr);
            try {
                r->Composite(&rc);
                ADD_FAILURE();
            } catch (const Fw::Exception& e) {
                EXPECT_EQ(e.Message(), "renderer do not contain composite render-pass");
            }
        }
    }

    // The deferred composite does not own its renderer: a new renderer type
    // is only stored, and the composite renderer stays.
    TTavolinRenderPassDeferredComposite* dc = main->DeferredCompositeCtrl();
    dc->SetRendererType(TRendererType::LegacyRenderer);
    EXPECT_EQ(dc->Renderer(), main);
    EXPECT_EQ(dc->RendererType(), TRendererType::LegacyRenderer);
    Frame();

    main->SetFXAA(9);
    EXPECT_EQ(main->FXAA(), 8);
    EXPECT_EQ(main->FXAACtrl()->Iterations(), 8);
    main->SetEmissiveBlur(-1);
    EXPECT_EQ(main->EmissiveBlur(), 0);
    main->SetTranslucentDistance(0.5f);
    EXPECT_EQ(main->TranslucentDistance(), 1.0f);
    FViewport->SetEmissiveBlur(20);
    EXPECT_EQ(FViewport->EmissiveBlur(), 15);
    EXPECT_EQ(main->EmissiveBlur(), 15);
}

// The stages of the pass materials pass an independent GLSL front end, and
// its reflection gives the composite block the host record's 1200 bytes.
TEST_F(PassChain, PassStagesValidateAndTheCompositeBlockHas1200Bytes) {
    auto* main = dynamic_cast<TCompositeRenderer*>(FViewport->MainPassRenderer());
    auto* blur = Create<TTavolinRenderPassBlur>(FViewport, "Stages");
    auto* fxaa = main->FXAACtrl();
    std::vector<std::pair<std::string, std::string>> pairs;  // vertex, fragment names
    TTavolinRenderPassMaterial* blurMaterial = blur->Material();
    for (const char* word : {"CustomRadialBlurH", "CustomFastBlurH", "CustomFastBlurV", "CustomGaussBlurH",
                             "CustomGaussBlurV", "CustomFastBlurTexelH", "CustomFastBlurTexelV"})
        pairs.emplace_back(blurMaterial->StageName("CustomBlur", ".fvs"), blurMaterial->StageName(word, ".fps"));
    TTavolinRenderPassMaterial* fx = fxaa->Material();
    pairs.emplace_back(fx->StageName("FXAA", ".fvs"), fx->StageName("FXAA", ".fps"));
    TTavolinRenderPassMaterial* dc = main->DeferredCompositeCtrl()->Material();
    pairs.emplace_back(dc->StageName("deferred.composite", ".fvs"), dc->StageName("deferred.composite", ".fps"));
    auto text = [](const std::string& AName) {
        Fw::TContextShader* shader = Fw::TShaderManager::GetShader(AName);
        if (shader == nullptr) return std::string();
        const auto& code = shader->Sources().at(0).Code;
        return std::string(code.begin(), code.end() - 1);
    };
    for (const auto& [vs, ps] : pairs) {
        SCOPED_TRACE(ps);
        ASSERT_FALSE(text(vs).empty());
        ASSERT_FALSE(text(ps).empty());
        const TavolinTest::TToolResult result = TavolinTest::RunGlslang("-l -q", text(vs), text(ps));
        EXPECT_EQ(result.ExitCode, 0) << result.Output;
        if (ps.find("deferred.composite") != std::string::npos) {
            EXPECT_TRUE(std::regex_search(result.Output, std::regex(R"(CompositeShaderData:[^\n]*size 1200)")))
                << result.Output;
        }
    }
}

// ---------------------------------------------------------------------------
// The deferred composite on hand-written targets.

namespace {

// A pass standing for a global-illumination result.
class TFixedOutputPass : public TCopyPass {
public:
    using TCopyPass::TCopyPass;
    Fw::TTexture* Output = nullptr;
    Fw::TTexture* GetOutputTexture() override { return Output; }
};

std::unique_ptr<Fw::TTexture> FloatTexture(const float (&AValue)[4], TPixelFormatEx AComponents) {
    std::unique_ptr<TTavolinTexture> t = TTavolinTexture::Create();
    t->SetComponents(AComponents);
    t->SetFormat(TPixelFormatEx::RGBA);
    t->SetDataType(TTavolinTextureDataType::dtFloat);
    t->SetSize(W, H);
    std::vector<float> data(static_cast<std::size_t>(W) * H * 4);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = AValue[i % 4];
    t->UpdateTexture(data.data(), W * 16);
    return t;
}

}  // namespace

TEST_F(PassRuns, DeferredCompositeMergesHandWrittenTargets) {
    auto* main = dynamic_cast<TCompositeRenderer*>(FViewport->MainPassRenderer());
    TTavolinRenderPassDeferredComposite* dc = main->DeferredCompositeCtrl();
    dc->SetSaturation({0.0f, 1.5f, 0.0f});
    const float c[3] = {0.4f, 0.2f, 0.6f}, t[3] = {0.8f, 0.5f, 0.1f}, e[3] = {0.1f, 0.3f, 0.05f};
    std::unique_ptr<Fw::TTexture> albedo = FloatTexture({c[0], c[1], c[2], 1.0f}, TPixelFormatEx::RGBA16F);
    std::unique_ptr<Fw::TTexture> none = FloatTexture({0, 0, 0, 0}, TPixelFormatEx::RGBA16F);
    std::unique_ptr<Fw::TTexture> accum = FloatTexture({t[0] * 2, t[1] * 2, t[2] * 2, 2.0f}, TPixelFormatEx::RGBA16F);
    std::unique_ptr<Fw::TTexture> alpha = FloatTexture({0.25f, 0, 0, 0}, TPixelFormatEx::RGBA16F);
    std::unique_ptr<Fw::TTexture> emissive = FloatTexture({e[0], e[1], e[2], 1.0f}, TPixelFormatEx::RGBA16F);
    std::unique_ptr<Fw::TTexture> gi = FloatTexture({0.2f, 0.2f, 0.2f, 0.5f}, TPixelFormatEx::RGBA16F);
    std::unique_ptr<Fw::TTexture> dark = FloatTexture({0.2f, 0.2f, 0.2f, 0.95f}, TPixelFormatEx::RGBA16F);
    auto* giPass = Create<TFixedOutputPass>(FViewport, "GI");

    auto saturate = [](const float (&AColor)[3], float AS) {
        const float lum = AColor[0] * 0.2125f + AColor[1] * 0.7154f + AColor[2] * 0.0721f;
        std::array<float, 3> r{};
        for (int i = 0; i < 3; ++i) r[i] = lum + (AColor[i] - lum) * AS;
        return r;
    };
    const std::array<float, 3> ts = saturate(t, 1.5f);
    struct TCase {
        const char* Name;
        Fw::TTexture* Accum;
        int EmissiveBlur;
        Fw::TTexture* GI;
        std::array<float, 3> Expected;
    };
    std::array<float, 3> merged{}, withE{}, withGI{}, darkGI{};
    for (int i = 0; i < 3; ++i) {
        merged[i] = c[i] * 0.75f + ts[i] * 0.25f;
        withE[i] = c[i] + e[i];
        withGI[i] = (c[i] + 0.2f) * 0.5f;
        darkGI[i] = (c[i] + 0.2f) * 0.1f;
    }
    const TCase cases[] = {
        {"no translucency", none.get(), 0, nullptr, {c[0], c[1], c[2]}},
        {"alpha 0.25 of weight 2", accum.get(), 0, nullptr, merged},
        {"emissive on", none.get(), 1, nullptr, withE},
        {"global illumination", none.get(), 0, gi.get(), withGI},
        {"occlusion limited", none.get(), 0, dark.get(), darkGI},
    };
    for (const TCase& k : cases) {
        SCOPED_TRACE(k.Name);
        dc->SetAlbedo(albedo.get());
        dc->SetTranslucentAlbedo(k.Accum);
        dc->SetAlpha(alpha.get());
        dc->SetPosition(none.get());
        dc->SetNormals(none.get());
        dc->SetEmissive(emissive.get());
        dc->SetEmissiveBlur(k.EmissiveBlur);
        giPass->Output = k.GI;
        dc->SetGlobalIllumPass(k.GI != nullptr ? giPass : nullptr);
        std::unique_ptr<TRenderPass> instance = dc->CreateRenderPassInstance();
        TRenderContext rc = TRenderContext::Create(nullptr, FViewport, nullptr, nullptr);
        auto* ctx = dynamic_cast<TTavolinContext*>(main->SharedContext());
        // As the renderer's Composite does: the pass draws into the composite texture.
        ctx->AttachTextureToDefaultBuffer(main->CompositeTexture()->Texture(), TRenderTarget::Color_0);
        ctx->ExecuteRenderPass(instance.get(), &rc);
        const std::uint32_t p = At(Read(main->CompositeTexture()->Texture()), W / 2, H / 2);
        EXPECT_NEAR(Channel(p, 16), std::lround(std::clamp(k.Expected[0], 0.0f, 1.0f) * 255), 2) << std::hex << p;
        EXPECT_NEAR(Channel(p, 8), std::lround(std::clamp(k.Expected[1], 0.0f, 1.0f) * 255), 2) << std::hex << p;
        EXPECT_NEAR(Channel(p, 0), std::lround(std::clamp(k.Expected[2], 0.0f, 1.0f) * 255), 2) << std::hex << p;
        EXPECT_EQ(Channel(p, 24), 255);
    }
    dc->SetEmissiveBlur(20);
    EXPECT_EQ(dc->EmissiveBlur(), 15);
    dc->SetEmissiveBlur(-3);
    EXPECT_EQ(dc->EmissiveBlur(), 0);
}

// Nine enabled lights and a disabled one: the first eight enabled ones are
// copied into the block, in order.
TEST_F(PassChain, DeferredCompositeCopiesEightEnabledLights) {
    std::vector<Fw::TLight*> lights;
    for (int i = 0; i < 10; ++i) {
        auto* light = Create<Fw::TLight>(FForm);
        light->SetParent(FViewport);
        light->SetColor(0xFF000000u | static_cast<std::uint32_t>(i + 1));
        light->SetEnabled(i != 0);
        lights.push_back(light);
    }
    ASSERT_EQ(FViewport->GetLightCount(), 10);
    Frame();
    auto* main = dynamic_cast<TCompositeRenderer*>(FViewport->MainPassRenderer());
    const TCompositeShaderData& data = main->DeferredCompositeCtrl()->Material()->ShaderData();
    EXPECT_EQ(data.NumberOfLights, 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(data.Lights[i].Diffuse.B * 255.0f, static_cast<float>(i + 2), 0.01f) << i;
}

// ---------------------------------------------------------------------------
// The same merge with the default material.

namespace {

// A camera-facing quad of the default material.
class TDefaultQuad : public TTavolinControl {
public:
    explicit TDefaultQuad(Fw::TComponent* AOwner) : TTavolinControl(AOwner) {}
    TTavolinDefaultMaterialSource* Source = nullptr;

protected:
    void Render() override {
        Fw::TVertexBuffer vb({Fw::TVertexFormat::Vertex, Fw::TVertexFormat::Normal, Fw::TVertexFormat::TexCoord0}, 4);
        const float w = Width() / 2, h = Height() / 2;
        const Fw::TPoint3D corners[] = {{-w, -h, 0}, {w, -h, 0}, {w, h, 0}, {-w, h, 0}};
        for (int i = 0; i < 4; ++i) {
            vb.SetVertices(i, corners[i]);
            vb.SetNormals(i, {0, 0, -1});
        }
        Fw::TIndexBuffer ib(6);
        const int order[6] = {0, 1, 2, 0, 2, 3};
        for (int i = 0; i < 6; ++i) ib.SetIndices(i, order[i]);
        Context()->SetContextState(Fw::TContextState::csAllFace);
        Context()->DrawTriangles(vb, ib, Source->Material(), AbsoluteOpacity());
        static_cast<TTavolinContext*>(Context())->UnsetInstances();
    }
};

}  // namespace

TEST_F(PassChain, TranslucentDefaultMaterialMergesWithSaturation) {
    FViewport->SetFXAA(0);
    TCube* back = Add<TCube>({0, 0, 3}, {12, 12, 1});
    back->Color = 0xFF4080C0;
    auto* source = Create<TTavolinDefaultMaterialSource>(FForm);
    TTavolinDefaultMaterial& m = *source->DefaultMaterial();
    const float a = 0.5f, t[3] = {0.9f, 0.3f, 0.15f};
    m.SetUseLighting(false);
    m.SetEmissive({0, 0, 0, 0});
    m.SetAmbient({0, 0, 0, 1});
    m.SetSpecular({0, 0, 0, 1});
    m.SetDiffuse({t[0], t[1], t[2], a});
    m.SetBrightness(1);
    auto* quad = Add<TDefaultQuad>({0, 0, -3}, {4, 4, 0.01f});
    quad->Source = source;
    // The colour the material writes, seen where the quad is drawn opaque.
    quad->SetOpaque(true);
    const Fw::TAlphaColor written = At(Frame(), W / 2, H / 2);
    quad->SetOpaque(false);
    const TFrame f = Frame();
    const Fw::TAlphaColor centre = At(f, W / 2, H / 2);
    const int shifts[3] = {16, 8, 0};
    float tw[3];
    for (int i = 0; i < 3; ++i) tw[i] = Channel(written, shifts[i]) / 255.0f;
    const float lum = tw[0] * 0.2125f + tw[1] * 0.7154f + tw[2] * 0.0721f;
    const float cb[3] = {0x40 / 255.0f, 0x80 / 255.0f, 0xC0 / 255.0f};
    for (int i = 0; i < 3; ++i) {
        const float expected = cb[i] * (1 - a) + (lum + (tw[i] - lum) * 1.5f) * a;
        EXPECT_NEAR(Channel(centre, shifts[i]), std::lround(std::clamp(expected, 0.0f, 1.0f) * 255), 2)
            << std::hex << centre << " over " << written << " channel " << shifts[i];
    }
    EXPECT_TRUE(Near(At(f, W / 2 + 30, H / 2), back->Color, 2));
    quad->Free();
    source->Free();
}

// The same translucent quad and a translucent cube of the colour material
// under the legacy renderer: no composite follows, so each blends straight
// over the opaque picture, its colour weighted by a over the back weighted
// by 1 - a.
TEST_F(PassChain, TranslucentObjectsBlendUnderTheLegacyRenderer) {
    FForm->Free();
    MakeViewport(TRendererType::LegacyRenderer);
    TCube* back = Add<TCube>({0, 0, 3}, {12, 12, 1});
    back->Color = 0xFF4080C0;
    auto* source = Create<TTavolinDefaultMaterialSource>(FForm);
    TTavolinDefaultMaterial& m = *source->DefaultMaterial();
    const float a = 0.5f;
    m.SetUseLighting(false);
    m.SetEmissive({0, 0, 0, 0});
    m.SetAmbient({0, 0, 0, 1});
    m.SetSpecular({0, 0, 0, 1});
    m.SetDiffuse({0.9f, 0.3f, 0.15f, a});
    m.SetBrightness(1);
    auto* quad = Add<TDefaultQuad>({0, 0, -3}, {4, 4, 0.01f});
    quad->Source = source;
    quad->SetOpaque(true);
    const Fw::TAlphaColor written = At(Frame(), W / 2, H / 2);
    auto over = [](Fw::TAlphaColor AFront, float AAlpha, Fw::TAlphaColor ABack) {
        Fw::TAlphaColor r = 0xFF000000;
        for (int shift : {0, 8, 16}) {
            const float c = Channel(AFront, shift) * AAlpha + Channel(ABack, shift) * (1 - AAlpha);
            r |= static_cast<Fw::TAlphaColor>(std::lround(c)) << shift;
        }
        return r;
    };
    quad->SetOpaque(false);
    TFrame f = Frame();
    EXPECT_TRUE(Near(At(f, W / 2, H / 2), over(written, a, back->Color), 2))
        << std::hex << At(f, W / 2, H / 2) << " for " << written << " over " << back->Color;
    EXPECT_TRUE(Near(At(f, W / 2 + 30, H / 2), back->Color, 2));
    quad->Free();

    TCube* front = Add<TCube>({0, 0, -3}, {4, 4, 1});
    front->SetOpaque(false);
    front->Color = 0x80E04020;
    f = Frame();
    EXPECT_TRUE(Near(At(f, W / 2, H / 2), over(front->Color | 0xFF000000, 0x80 / 255.0f, back->Color), 2))
        << std::hex << At(f, W / 2, H / 2);
    source->Free();
}

// The emissive blur is an input of the composite: with FXAA off the frame
// is still the scene (the cubes emit nothing, so the blur adds nothing).
TEST_F(PassChain, EmissiveBlurWithoutFXAAKeepsTheScene) {
    auto add = [this](Fw::TPoint3D p, Fw::TPoint3D s) { return Add<TCube>(p, s); };
    AddScene(this, add);
    FViewport->SetFXAA(0);
    const TFrame plain = Frame();
    ASSERT_EQ(At(plain, 0, 0), Background);
    for (int blur : {1, 4}) {
        FViewport->SetEmissiveBlur(blur);
        const TFrame blurred = Frame();
        int mismatches = 0;
        for (std::size_t i = 0; i < plain.size(); ++i)
            if (!Near(plain[i], blurred[i], 1)) ++mismatches;
        EXPECT_EQ(mismatches, 0) << "EmissiveBlur " << blur;
    }
}

// Full-target passes draw in their target's own space: whatever the scene's
// clip planes, the forward renderer's picture is the legacy renderer's, and
// planes changed between frames take effect at the next frame as if they
// had been set from the start.
TEST_F(PassChain, ForwardAndLegacyFramesAgreeAtEveryDepthRange) {
    struct TRange {
        float Near, Far;
    };
    // A cube 21 units away and one 33 units away.
    auto frameOf = [this](TRendererType AType, TRange AFirst, const TRange* AThen) {
        FForm->Free();
        FForm = nullptr;
        MakeViewport(AType);
        FViewport->SetFXAA(0);
        Add<TCube>({-3, -1, 2}, {4, 4, 2})->Color = 0xFFE0A010;
        Add<TCube>({3, 1, 14}, {4, 4, 2})->Color = 0xFF3080F0;
        FViewport->SetNearPlane(AFirst.Near);
        FViewport->SetFarPlane(AFirst.Far);
        TFrame f = Frame();
        if (AThen != nullptr) {
            FViewport->SetNearPlane(AThen->Near);
            FViewport->SetFarPlane(AThen->Far);
            f = Frame();
        }
        return f;
    };
    auto mismatches = [](const TFrame& A, const TFrame& B) {
        int n = 0;
        for (std::size_t i = 0; i < A.size(); ++i)
            if (!Near(A[i], B[i], 1)) ++n;
        return n;
    };
    auto colours = [](const TFrame& F) {
        std::vector<Fw::TAlphaColor> c(F.begin(), F.end());
        std::sort(c.begin(), c.end());
        return std::unique(c.begin(), c.end()) - c.begin();
    };
    for (const TRange range : {TRange{0.5f, 10000}, TRange{5, 10000}, TRange{19, 10000}}) {
        const TFrame legacy = frameOf(TRendererType::LegacyRenderer, range, nullptr);
        const TFrame forward = frameOf(TRendererType::ForwardRenderer, range, nullptr);
        EXPECT_GE(colours(legacy), 3) << "near " << range.Near;
        EXPECT_EQ(mismatches(forward, legacy), 0) << "near " << range.Near;
    }
    // 5 to 25 leaves out the far cube.
    const TRange first{0.1f, 10000}, then{5, 25};
    const TFrame wide = frameOf(TRendererType::LegacyRenderer, first, nullptr);
    const TFrame fresh = frameOf(TRendererType::LegacyRenderer, then, nullptr);
    ASSERT_GT(mismatches(wide, fresh), 0);
    for (TRendererType type : {TRendererType::LegacyRenderer, TRendererType::ForwardRenderer}) {
        const TFrame changed = frameOf(type, first, &then);
        EXPECT_EQ(mismatches(changed, fresh), 0) << static_cast<int>(type);
    }
}

}  // namespace PassChainTestFile

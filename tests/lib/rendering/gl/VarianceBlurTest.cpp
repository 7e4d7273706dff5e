// The variance blur over a two-channel map the test writes: each of its two
// iterations (along x, then along y from the first one's result) equals the
// 19 taps summed on the processor.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/context/Tavolin.Context.Texturing.h"
#include "lib/rendering/Tavolin.Controller.Passes.VSMBlur.h"
#include "lib/rendering/gl/PassSupport.h"

using namespace Tavolin;
using namespace TavolinTest;
using Fw::Create;

namespace {

constexpr int MapSize = 64;

constexpr double FastTapWeights[19] = {0.03887254,   0.0431734808, 0.0473619401, 0.051319249,  0.0549249202,
                                       0.058062654,  0.0606265292, 0.0625268966, 0.0636955872, 0.03887254,
                                       0.0636955872, 0.0625268966, 0.0606265292, 0.058062654,  0.0549249202,
                                       0.051319249,  0.0473619401, 0.0431734808, 0.03887254};

// A variance blur whose targets have the layout the test chooses: its own
// half-float moments, or 16-bit normalised channels, which renders alike
// but cannot be written as an image.
class TLayoutVarianceBlur : public TTavolinRenderPassVSMBlur {
public:
    using TTavolinRenderPassVSMBlur::TTavolinRenderPassVSMBlur;
    bool Unsigned16 = false;

protected:
    void DoCreateCompositeTexture(TRenderer* ASender, const Fw::TPoint& ASize, float AScale,
                                  std::unique_ptr<TTavolinTextureBitmap>& ATexture) override {
        TTavolinRenderPassVSMBlur::DoCreateCompositeTexture(ASender, ASize, AScale, ATexture);
        if (!Unsigned16) return;
        std::unique_ptr<TTavolinTextureBitmap> bitmap = TTavolinTextureBitmap::Create();
        bitmap->BeginSetup();
        bitmap->SetSize(ASize.X, ASize.Y);
        bitmap->SetStyle({Fw::TTextureStyle::RenderTarget});
        bitmap->SetDataType(TTavolinTextureDataType::dtUnsignedShort);
        bitmap->SetComponents(TPixelFormatEx::RGBA16);
        bitmap->SetFormat(TPixelFormatEx::RGBA);
        bitmap->EndSetup();
        ATexture = std::move(bitmap);
    }
};

class VarianceBlurRuns : public PassViewportTest {
protected:
    void SetUp() override { MakeViewport(MapSize, MapSize, {0, 0, -5}, TRendererType::ForwardRenderer); }
};

}  // namespace

// Taps 1 and 3 texels apart, on a map clamped to its edge and on one clamped
// to a border colour (a tap past the edge reads halfway between the edge
// texel and the border), into the pass's half-float target (which a compute
// program writes; its far border is the second iteration's past the edges)
// and into a 16-bit target (which only the pixel stage can write): each
// iteration equals its taps summed on the processor from what it read.
TEST_F(VarianceBlurRuns, EachIterationEqualsItsTapsSummedOnTheProcessor) {
    // Two channels with detail of every scale, bright near the edges.
    std::vector<float> map(static_cast<std::size_t>(MapSize) * MapSize * 2);
    for (int y = 0; y < MapSize; ++y)
        for (int x = 0; x < MapSize; ++x) {
            float d = static_cast<float>((x * 37 + y * 11 + (x * y) % 13 * 7) % 97) / 96.0f;
            if (x < 2 || y < 2 || x >= MapSize - 2 || y >= MapSize - 2) d = 0.95f - d / 8.0f;
            const std::size_t at = (static_cast<std::size_t>(y) * MapSize + x) * 2;
            map[at] = d;
            map[at + 1] = static_cast<float>((x * 5 + y * 23) % 41) / 40.0f;
        }
    const Fw::TAlphaColorF border{0.1f, 0.7f, 0.0f, 1.0f};
    struct TCase {
        bool Border;
        float Step;
        bool Unsigned16;
        bool ThreeChannels;  // an input with no image layout of its own
    };
    std::vector<TCase> cases;
    for (bool unsigned16 : {false, true})
        for (bool withBorder : {false, true})
            for (float step : {1.0f, 3.0f}) cases.push_back({withBorder, step, unsigned16, false});
    for (float step : {1.0f, 3.0f}) cases.push_back({false, step, false, true});
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "step " << c.Step << (c.Border ? ", border" : ", edge")
                                        << (c.Unsigned16 ? ", 16-bit target" : ", half-float target")
                                        << (c.ThreeChannels ? ", three-channel input" : ""));
        std::unique_ptr<TTavolinTexture> input = TTavolinTexture::Create();
        input->SetStyle({});
        input->SetComponents(c.ThreeChannels ? TPixelFormatEx::RGB32F : TPixelFormatEx::RG32F);
        input->SetFormat(c.ThreeChannels ? TPixelFormatEx::RGB : TPixelFormatEx::RG);
        input->SetDataType(TTavolinTextureDataType::dtFloat);
        const TTavolinTextureWrap wrap = c.Border ? TTavolinTextureWrap::ClampToBorder : TTavolinTextureWrap::ClampToEdge;
        input->SetWrapS(wrap);
        input->SetWrapT(wrap);
        input->SetBorderColor(border);
        input->SetSize(MapSize, MapSize);
        std::vector<float> texels = map;
        if (c.ThreeChannels) {
            texels.clear();
            for (std::size_t i = 0; i < map.size(); i += 2) texels.insert(texels.end(), {map[i], map[i + 1], 0.5f});
        }
        input->UpdateTexture(texels.data(), MapSize * (c.ThreeChannels ? 12 : 8));

        auto* blur = new TLayoutVarianceBlur(FForm, "VarianceBlur");
        blur->AfterConstruction();
        blur->Unsigned16 = c.Unsigned16;
        blur->SetViewportSize(Fw::TPoint{MapSize, MapSize});
        blur->SetBlurAmount(c.Step);  // taps MapSize / (MapSize / amount) texels apart
        blur->Material()->SetInputTexture(input.get());
        blur->SetIterations(1);
        blur->SetViewport(FViewport);
        Frame();
        const std::vector<float> first = ReadTexture(blur->GetFinalOutputTexture(), GL_RG, 2);
        blur->SetIterations(2);
        Frame();
        const std::vector<float> second = ReadTexture(blur->GetFinalOutputTexture(), GL_RG, 2);

        // The taps along the axis from AFrom (two channels a texel); past
        // the ends the edge texel, or halfway to the border (ABorder) of a
        // texture clamped to one.
        const auto taps = [&](const std::vector<float>& AFrom, bool AVertical, const Fw::TAlphaColorF* ABorder, int AX,
                              int AY, int AC) {
            const auto texel = [&](int AI) {
                const int i = std::clamp(AI, 0, MapSize - 1);
                const double t = AFrom[(static_cast<std::size_t>(AVertical ? i : AY) * MapSize + (AVertical ? AX : i)) * 2 +
                                       static_cast<std::size_t>(AC)];
                if (AI == i || ABorder == nullptr) return t;
                return (t + (AC == 0 ? ABorder->R : ABorder->G)) / 2.0;
            };
            double sum = 0.0;
            for (int k = -8; k <= 10; ++k)
                sum += texel((AVertical ? AY : AX) + k * static_cast<int>(c.Step)) * FastTapWeights[k + 8];
            return sum;
        };
        // The first iteration's target has the border of the pass's own
        // (far away, for the half-float moments) or is clamped to its edge.
        const Fw::TAlphaColorF far{1.0f, 1.0f, 1.0f, 1.0f};
        const Fw::TAlphaColorF* targetBorder = c.Unsigned16 ? nullptr : &far;
        double worstFirst = 0.0, worstSecond = 0.0;
        for (int y = 0; y < MapSize; ++y)
            for (int x = 0; x < MapSize; ++x)
                for (int ch = 0; ch < 2; ++ch) {
                    const std::size_t at = (static_cast<std::size_t>(y) * MapSize + x) * 2 + static_cast<std::size_t>(ch);
                    worstFirst = std::max(worstFirst,
                                          std::abs(first[at] - taps(map, false, c.Border ? &border : nullptr, x, y, ch)));
                    worstSecond =
                        std::max(worstSecond, std::abs(second[at] - taps(first, true, targetBorder, x, y, ch)));
                }
        // Half a step of a half float near 1 is 2.4e-4.
        EXPECT_LT(worstFirst, 5e-4);
        EXPECT_LT(worstSecond, 5e-4);
        blur->Free();
    }
}

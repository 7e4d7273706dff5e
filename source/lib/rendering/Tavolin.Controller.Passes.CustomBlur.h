#pragma once

#include <vector>
// The blur pass: blurs one texture into the pass's own target by drawing its
// material on a full-target rectangle. Three kinds: a radial blur with tone
// mapping in one step, a fast 19-tap blur and a 35-tap Gaussian blur; the
// two separable kinds run as two iterations, horizontal then vertical, which
// in ping-pong mode read the previous iteration's result (from the other of
// two alternating targets, so no iteration samples what it draws into).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "lib/rendering/Tavolin.Controller.h"

namespace Tavolin {

enum class TPassBlurType : std::uint8_t { RadialBlur, FastBlur, GaussianBlur };
enum class TPassBlurMode : std::uint8_t { Horizontal, Vertical };

class TBlurMaterialSource;
class TComputeBuffer;
class TComputeProgram;
class TTavolinTexture;

class TBlurMaterial : public TTavolinRenderPassMaterial {
    FW_CLASS(TBlurMaterial, TTavolinRenderPassMaterial)
public:
    explicit TBlurMaterial(TTavolinRenderPassMaterialSource* ASource);
    ~TBlurMaterial() override;

    TPassBlurType BlurType() const { return FBlurType; }
    virtual void SetBlurType(TPassBlurType AValue) { FBlurType = AValue; }
    TPassBlurMode BlurMode() const { return FBlurMode; }
    void SetBlurMode(TPassBlurMode AValue) { FBlurMode = AValue; }
    float BlurAmount() const { return FBlurAmount; }
    // Kept in 0 .. 15.
    virtual void SetBlurAmount(float AValue);
    // The amount a draw spreads its taps by: BlurAmount, unless a kind of
    // blur derives it from what it blurs.
    virtual float SpreadAmount() const { return FBlurAmount; }
    Fw::TTexture* InputTexture() const { return FInputTexture; }
    // Signals a change in every case.
    void SetInputTexture(Fw::TTexture* AValue);
    float Exposure() const { return FExposure; }
    void SetExposure(float AValue) { FExposure = AValue; }
    // The texture an iteration reads instead of the input (the previous
    // iteration's target); nullptr reads the input.
    void SetIterationInput(Fw::TTexture* AValue) { FIterationInput = AValue; }
    Fw::TTexture* IterationInput() const { return FIterationInput; }

    // The iteration's input, else the input pass's output, else the stored
    // input, else the picture drawn before the pass.
    virtual Fw::TTexture* GetInputTexture(Fw::TContext3D& AContext);

    // The six stage names ("CustomBlur-<n>.fvs", "CustomRadialBlurH-<n>.fps", ...).
    std::string VertexStageName() const { return StageName("CustomBlur", ".fvs"); }

protected:
    void DoInitialize() override;
    void DoApply(Fw::TContext3D& AContext) override;
    // Whether the fast kind's stage along the axis can read texels
    // unfiltered (the texel stages), and their step, edge and border values.
    bool TexelReads(Fw::TContext3D& AContext, Fw::TTexture* AInput, bool AVertical, float AWidth, Fw::TVector3D& AStep,
                    Fw::TVector3D& AEdge, Fw::TVector3D& ABorder) const;
    // Where every pixel of the pass's target lies on the texel centre of the
    // input with the same index (and the input is clamped to its edge or
    // border), writes the Gaussian kind's iteration along the axis into the
    // target by a compute program that gathers the taps by texel; false,
    // with nothing done, elsewhere.
    bool GaussTexelRun(Fw::TContext3D& AContext, Fw::TTexture* AInput, bool AVertical, float AWidth);
    // The same for the fast kind where it reads whole texels (TexelReads
    // gave AStep, AEdge and ABorder): the texel stage's sums, written by a
    // compute program that shares each texel among the positions reading it.
    bool FastTexelRun(Fw::TContext3D& AContext, Fw::TTexture* AInput, bool AVertical, const Fw::TVector3D& AStep,
                      const Fw::TVector3D& AEdge, const Fw::TVector3D& ABorder);
    // The same for the radial kind: its samples gathered by texel into one
    // kernel, summed by a compute program, then tone mapped.
    bool RadialTexelRun(Fw::TContext3D& AContext, Fw::TTexture* AInput);
    // The pass's target when a compute program can write the iteration
    // reading AInput: every pixel on the input's texel of the same index.
    TTavolinTexture* ComputeTarget(Fw::TContext3D& AContext, TTavolinTexture* AInput) const;
    // The built compute program of the text AText gives, kept for later
    // frames under AKey (which names everything the text depends on, so the
    // text is made only when the program is); nullptr when compute programs
    // cannot be built here.
    TComputeProgram* ComputeProgram(const std::string& AKey, const std::function<std::string()>& AText);

    TPassBlurType FBlurType = TPassBlurType::RadialBlur;
    TPassBlurMode FBlurMode = TPassBlurMode::Horizontal;
    Fw::TContextShader* FFastBlurH = nullptr;
    Fw::TContextShader* FFastBlurV = nullptr;
    Fw::TContextShader* FGaussBlurH = nullptr;
    Fw::TContextShader* FGaussBlurV = nullptr;
    // The fast kind's stages reading whole texels (TexelReads).
    Fw::TContextShader* FFastTexelH = nullptr;
    Fw::TContextShader* FFastTexelV = nullptr;
    // The stages drawn when a compute program wrote the iteration: the
    // vertices lie outside the clip volume, so nothing is rasterised and the
    // target stays as it is.
    Fw::TContextShader* FDoneVertex = nullptr;
    Fw::TContextShader* FDoneStage = nullptr;
    // The compute programs of the gathered kinds, by their text; set when one
    // could not be built (the stages then do all the work).
    struct TBuiltProgram {
        std::string Text;
        std::unique_ptr<TComputeProgram> Program;
    };
    std::map<std::string, TBuiltProgram> FPrograms;
    bool FComputeFailed = false;
    // The gathered radial kind's program text for FRadialTexelsAmount and
    // the target layout FRadialTexelsImage, summing colours only for an
    // opaque input (empty when the stage must do it), and how many texels
    // out its kernel reaches.
    std::string FRadialTexelsText;
    std::string FRadialTexelsImage;
    float FRadialTexelsAmount = -1.0f;
    bool FRadialTexelsOpaque = false;
    int FRadialTexelsReach = 0;
    // Per row of the gathered radial kind's input, its first and last
    // column that is not zero (the program walks only what they reach).
    std::unique_ptr<TComputeBuffer> FRadialRows;
    float FBlurAmount = 3.0f;
    Fw::TTexture* FInputTexture = nullptr;
    float FExposure = 1.0f;
    Fw::TTexture* FIterationInput = nullptr;
    // The radial kind's samples gathered by texel for FRadialTapsAmount
    // (x, y: offset in texels, z: weight); empty when they need more reads
    // than the samples themselves.
    std::vector<Fw::TVector3D> FRadialTaps;
    float FRadialTapsAmount = -1.0f;
    // The radial stage with FRadialTaps written in ("CustomRadialBlurTaps-<n>.fps"),
    // made anew when they change.
    Fw::TContextShader* FRadialTapsStage = nullptr;
    void UpdateRadialTapsStage();
};

class TBlurMaterialSource : public TTavolinRenderPassMaterialSource {
    FW_CLASS(TBlurMaterialSource, TTavolinRenderPassMaterialSource)
public:
    explicit TBlurMaterialSource(TTavolinRenderPassController* AOwnerPass);
    ~TBlurMaterialSource() override;

    TBlurMaterial* BlurMaterial() { return dynamic_cast<TBlurMaterial*>(Material()); }
    TPassBlurType BlurType() { return BlurMaterial()->BlurType(); }
    void SetBlurType(TPassBlurType AValue) { BlurMaterial()->SetBlurType(AValue); }
    float Exposure() { return BlurMaterial()->Exposure(); }
    void SetExposure(float AValue) { BlurMaterial()->SetExposure(AValue); }
    std::int32_t Iteration() const { return FIteration; }
    void SetIteration(std::int32_t AValue) { FIteration = AValue; }

protected:
    Fw::TMaterial* CreateMaterial() override;
    void InputPassChanged() override;

    std::int32_t FContextResetOvrId = -1;
    std::int32_t FIteration = 0;
};

class TTavolinRenderPassBlur : public TTavolinRenderPassController {
    FW_CLASS(TTavolinRenderPassBlur, TTavolinRenderPassController)
public:
    TTavolinRenderPassBlur(Fw::TComponent* AOwner, std::string AId = {});
    void BeforeDestruction() override;

    TBlurMaterial* Material() const;
    TPassBlurType BlurType() const;
    void SetBlurType(TPassBlurType AValue);
    TPassBlurMode BlurMode() const;
    void SetBlurMode(TPassBlurMode AValue);
    float BlurAmount() const;
    void SetBlurAmount(float AValue);
    float Exposure() const;
    void SetExposure(float AValue);
    bool PingPongMode() const { return FPingPongMode; }
    void SetPingPongMode(bool AValue) { FPingPongMode = AValue; }
    // Radial blurs run once whatever is written.
    void SetIterations(std::int32_t AValue) override;
    // The last target written.
    virtual Fw::TTexture* GetFinalOutputTexture();
    // Draws the whole target, whatever rectangle the context that runs the
    // pass gives (the viewport's: a blur may have a size of its own).
    void RenderToContext(Fw::TContext3D* AContext, Fw::TTexture* ADest, const Fw::TRectF& ARect,
                         const Fw::TPointF& APoint) override;
    // Whether the rectangle drawn last covered the pass's target exactly
    // (each pixel then samples the input at its own texel centre when the
    // two are the same size): whenever the pass has a context to draw in.
    bool RectCoversTarget() const { return FRectCoversTarget; }
    // The target the current iteration draws into.
    Fw::TTexture* IterationTarget() const { return FTargets.Current(); }
    // An iteration that starts the picture clears its target; the clear
    // waits for the material to choose how the iteration is written. Where
    // a compute program writes every pixel (AWhole), nothing would read the
    // cleared pixels: only the draw buffer is set as the clear sets it.
    // Otherwise the target is cleared before the draw. Does nothing when
    // no clear waits.
    void SettleTargetClear(bool AWhole);

protected:
    void SetDefaults() override;
    void CreatePassRenderer() override;
    TTavolinRenderPassMaterialSource* CreateMaterialSource() override;
    void BeginSetup(std::int32_t ACount, TRenderPass* APass) override;
    void EndSetup(std::int32_t ACount, TRenderPass* APass) override;

    bool FPingPongMode = true;
    Fw::TTexture* FBaseTexture = nullptr;
    TTavolinPingPongTargets FTargets;
    bool FRectCoversTarget = false;
    bool FClearPending = false;
};

namespace CustomBlurModule {
void Initialize();
void Finalize();
}  // namespace CustomBlurModule

}  // namespace Tavolin

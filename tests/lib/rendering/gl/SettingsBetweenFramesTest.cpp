// Settings written between two frames: every setting that makes a pass, its
// renderer or its target anew (the composite settings of the viewport, a
// resize, the renderer type, a pass controller's own settings, a pass freed)
// is written after a frame with the feature on, with the value it has and
// with another, and what the next frame draws must equal what a fresh
// viewport made with the new value draws first. A pass switched off between
// frames keeps its last picture instead, and the next frame equals the one
// before. A pass switched off before it ever drew, or linked to a material
// term that reads another kind of pass, is drawn as without the pass or the
// link.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "framework/forms/Forms.h"
#include "framework/rtl/Log.h"
#include "lib/context/Tavolin.Context.Texturing.h"
#include "lib/materials/Tavolin.Material.Default.h"
#include "lib/rendering/Tavolin.Controller.Passes.CustomBlur.h"
#include "lib/rendering/Tavolin.Controller.Passes.Environment.h"
#include "lib/rendering/Tavolin.Controller.Passes.Reflection.h"
#include "lib/rendering/Tavolin.Controller.Passes.Refraction.h"
#include "lib/rendering/Tavolin.Controller.Passes.SMStoreDepth.h"
#include "lib/rendering/Tavolin.Controller.Passes.VSMBlur.h"
#include "lib/rendering/Tavolin.Controller.Passes.VSMStoreDepth.h"
#include "lib/rendering/Tavolin.Controller.Passes.Voxelize.h"
#include "lib/rendering/Tavolin.Viewport.h"
#include "lib/scene/Tavolin.Camera.h"
#include "lib/scene/Tavolin.Cube.h"
#include "lib/scene/Tavolin.Light.h"
#include "lib/scene/Tavolin.Plane.h"
#include "lib/rendering/gl/UnlitMaterial.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace SettingsBetweenFramesTestFile {

using namespace Tavolin;
using Fw::Create;

namespace {

constexpr int W = 64;
constexpr int H = 48;
constexpr Fw::TAlphaColor Background = 0xFF102030;

using TPixels = std::vector<std::uint32_t>;

// What a scene holds beside its boxes and light.
struct TOptions {
    // A Gaussian blur pass after the frame.
    bool Blur = false;
    // A voxelize pass of the viewport's own.
    bool Voxels = false;
    // A wall behind the boxes with the variance shadow map of a spot light,
    // or with its plain shadow map. With the plain map the spot is the only
    // light on: each light adds what the map lets through, a half in its
    // shadow, and the sum is held at 1, so a second light would fill the
    // shadow in.
    bool Shadows = false;
    bool PlainShadows = false;
    // The spot the only light on, also over a variance map.
    bool SpotOnly = false;
    // The front box mirrors an environment pass around it.
    bool Environment = false;
    // A floor under the boxes, plain, or a mirror that reads a reflection
    // pass.
    bool Floor = false;
    bool Mirror = false;
    // The mirror reads its pass's picture through a Gaussian blur pass.
    bool BlurredMirror = false;
    // A pane before the boxes that reads a refraction pass.
    bool Glass = false;
    // The second box shows what lies behind it (drawn in the translucent
    // phase).
    bool Translucent = false;
};

// A lit box with an emissive colour beside a second box, a point light whose
// scattering the global illumination adds, every composite feature on
// (detail 1, softness 1, emissive blur 2, one FXAA step), and the passes the
// options ask for.
struct TScene {
    Fw::TForm* Form = nullptr;
    TTavolinViewport* Viewport = nullptr;
    TTavolinRenderPassBlur* Blur = nullptr;
    TTavolinRenderPassVoxelize* Voxels = nullptr;
    TTavolinRenderPassVSMStoreDepth* Depth = nullptr;
    TTavolinRenderPassVSMBlur* DepthBlur = nullptr;
    TTavolinRenderPassSMStoreDepth* ShadowMap = nullptr;
    TTavolinRenderPassEnvironment* Environment = nullptr;
    TTavolinRenderPassReflection* Reflection = nullptr;
    TTavolinRenderPassBlur* MirrorBlur = nullptr;
    TTavolinRenderPassRefraction* Refraction = nullptr;
    // The materials: the boxes', the shadowed wall's, the floor's and the
    // pane's.
    TTavolinDefaultMaterialSource* BoxSource = nullptr;
    TTavolinCube* Box = nullptr;
    TTavolinDefaultMaterialSource* WallSource = nullptr;
    TTavolinDefaultMaterialSource* FloorSource = nullptr;
    TTavolinDefaultMaterialSource* GlassSource = nullptr;
    TTavolinPlane* Floor = nullptr;
    TTavolinCamera* Camera = nullptr;

    explicit TScene(const TOptions& AOptions) {
        Fw::Log::TCapture quiet;
        Form = Create<Fw::TForm>(nullptr);
        Viewport = Create<TTavolinViewport>(Form);
        Viewport->SetUseFixedFrameRate(false);
        // The size first: the renderer and its passes are made at once at
        // the size they keep.
        Form->SetClientSize(W, H);
        Viewport->SetRendererType(TRendererType::ForwardRenderer);
        Viewport->SetColor(Background);
        Viewport->SetFrustumCulling(false);
        auto* camera = Create<TTavolinCamera>(Form);
        camera->SetParent(Viewport);
        camera->Position()->SetPoint({0, 0, -10});
        Camera = camera;
        Viewport->SetCamera(camera);
        Viewport->SetUsingDesignCamera(false);
        Viewport->SetManualRendering(true);

        auto* material = Create<TTavolinDefaultMaterialSource>(Form);
        BoxSource = material;
        TTavolinDefaultMaterial& m = *material->DefaultMaterial();
        m.SetUseLighting(true);
        m.SetEmissive({0.5f, 0.2f, 0.05f, 1});
        m.SetAmbient({0.1f, 0.1f, 0.1f, 1});
        m.SetSpecular({0, 0, 0, 1});
        m.SetDiffuse({0.9f, 0.6f, 0.3f, 1});
        auto* box = Create<TTavolinCube>(Form);
        Box = box;
        box->SetSize(3, 3, 3);
        box->RotationAngle()->SetPoint({25, 35, 0});
        box->SetMaterialSource(material);
        box->SetParent(Viewport);
        auto* other = Create<TTavolinCube>(Form);
        other->SetSize(2, 4, 2);
        other->Position()->SetPoint({3.5f, 0.5f, 2});
        other->SetMaterialSource(material);
        other->SetParent(Viewport);
        if (AOptions.Translucent) other->SetOpacityValue(0.6f);

        auto* light = Create<TTavolinLight>(Form);
        light->SetLightType(Fw::TLightType::Point);
        light->Position()->SetPoint({-3, 2, -6});
        light->SetScatteringIntensity(0.5f);
        light->SetParent(Viewport);
        if (AOptions.PlainShadows || AOptions.SpotOnly) light->SetEnabled(false);

        Viewport->SetGlobalIllumDetail(1);
        Viewport->SetGlobalIllumSoftness(1);
        Viewport->SetEmissiveBlur(2);
        Viewport->SetFXAA(1);
        if (AOptions.Blur) {
            Blur = Create<TTavolinRenderPassBlur>(Form, "Blur");
            Blur->SetBlurType(TPassBlurType::GaussianBlur);
            Blur->SetBlurAmount(2);
            Blur->SetViewport(Viewport);
        }
        if (AOptions.Voxels) {
            Voxels = Create<TTavolinRenderPassVoxelize>(Form, "Voxels");
            Voxels->SetViewport(Viewport);
            Voxels->SetVoxelSize(32);
        }
        if (AOptions.Shadows || AOptions.PlainShadows) AddShadows(AOptions.PlainShadows);
        if (AOptions.Environment) AddEnvironment(box);
        if (AOptions.Floor || AOptions.Mirror || AOptions.BlurredMirror)
            AddFloor(AOptions.Mirror || AOptions.BlurredMirror, AOptions.BlurredMirror);
        if (AOptions.Glass) AddGlass();
        Form->Show();
    }
    ~TScene() {
        Fw::Log::TCapture quiet;
        Form->Free();
    }
    TScene(const TScene&) = delete;
    TScene& operator=(const TScene&) = delete;

    void AddShadows(bool APlain) {
        auto* wallSource = Create<TTavolinDefaultMaterialSource>(Form);
        WallSource = wallSource;
        TTavolinDefaultMaterial& m = *wallSource->DefaultMaterial();
        m.SetUseLighting(true);
        m.SetEmissive({0, 0, 0, 0});
        m.SetAmbient({0, 0, 0, 1});
        m.SetSpecular({0, 0, 0, 1});
        m.SetDiffuse({0.3f, 0.3f, 0.3f, 1});
        wallSource->SetShadows(true);
        wallSource->SetShadowMethod(APlain ? TTavolinShadowMethod::ShadowMapping
                                           : TTavolinShadowMethod::VarianceShadowMapping);
        auto* wall = Create<TTavolinPlane>(Form);
        wall->SetSize(16, 12, 1);
        wall->Position()->SetPoint({0, 0, 4});
        wall->SetMaterialSource(wallSource);
        wall->SetParent(Viewport);
        auto* spot = Create<TTavolinLight>(Form);
        spot->SetLightType(Fw::TLightType::Spot);
        spot->SetSpotCutOff(80);
        spot->Position()->SetPoint({-2, 1.5f, -7});
        spot->SetParent(Viewport);
        if (APlain) {
            ShadowMap = Create<TTavolinRenderPassSMStoreDepth>(Form, "Shadow");
            ShadowMap->SetMapSize(Fw::TPoint{128, 128});
            ShadowMap->SetLight(spot);
            ShadowMap->SetViewport(Viewport);
            wallSource->SetMainShadowMapPass(ShadowMap);
            return;
        }
        Depth = Create<TTavolinRenderPassVSMStoreDepth>(Form, "Variance");
        Depth->SetMapSize(Fw::TPoint{128, 128});
        Depth->SetLight(spot);
        Depth->SetViewport(Viewport);
        DepthBlur = Create<TTavolinRenderPassVSMBlur>(Form, "VarianceBlur");
        DepthBlur->SetViewportSize(Fw::TPoint{128, 128});
        DepthBlur->SetVSMStoreDepth(Depth);
        DepthBlur->SetViewport(Viewport);
        DepthBlur->SetBlurAmount(3);
        wallSource->SetMainShadowMapPass(DepthBlur);
    }

    void AddEnvironment(TTavolinCube* AMirror) {
        auto* source = Unlit({1, 1, 1, 1});
        source->DefaultMaterial()->SetReflectionPower(1.0f);
        source->SetEnvironment(true);
        AMirror->SetMaterialSource(source);
        Environment = Create<TTavolinRenderPassEnvironment>(Form, std::string("Environment"));
        Environment->SetMapSize(32);
        Environment->SetTarget(AMirror);
        Environment->SetViewport(Viewport);
        source->SetEnvironmentPass(Environment);
    }

    // An unlit default material of AColor.
    TTavolinDefaultMaterialSource* Unlit(Fw::TAlphaColorF AColor) { return TavolinTest::UnlitSource(Form, AColor); }

    // A floor under the boxes (down is +Y); a mirror shows half its grey,
    // half what its reflection pass draws.
    void AddFloor(bool AMirror, bool ABlurred = false) {
        auto* source = Unlit({0.5f, 0.5f, 0.5f, 1});
        FloorSource = source;
        auto* floor = Create<TTavolinPlane>(Form);
        floor->SetSize(16, 16, 1);
        floor->RotationAngle()->SetX(90);
        floor->Position()->SetPoint({0, 2.6f, 0});
        floor->SetMaterialSource(source);
        floor->SetParent(Viewport);
        Floor = floor;
        if (!AMirror) return;
        Reflection = Create<TTavolinRenderPassReflection>(Form, std::string("Mirror"));
        Fw::TPosition3D at({0, 0, 0});
        at.SetPoint({0, 2.6f, 0});
        Reflection->SetMirrorPosition(&at);
        Reflection->SetViewport(Viewport);
        source->SetReflections(true);
        source->DefaultMaterial()->SetReflectionPower(0.5f);
        source->SetReflectionPass(Reflection);
        if (!ABlurred) return;
        MirrorBlur = Create<TTavolinRenderPassBlur>(Form, "MirrorBlur");
        MirrorBlur->Set_Type(TRenderPassType::Pre);
        MirrorBlur->SetBlurType(TPassBlurType::GaussianBlur);
        MirrorBlur->SetBlurAmount(2);
        MirrorBlur->SetInputPass(Reflection);
        MirrorBlur->SetViewport(Viewport);
        source->SetReflectionPass(MirrorBlur);
    }

    // A pane before the front box that shows, bluish, what its refraction
    // pass draws behind it.
    void AddGlass() {
        auto* source = Unlit({0.6f, 0.8f, 1, 1});
        GlassSource = source;
        auto* pane = Create<TTavolinPlane>(Form);
        pane->SetSize(4, 4, 1);
        pane->Position()->SetPoint({-1, 0, -3});
        pane->SetMaterialSource(source);
        pane->SetParent(Viewport);
        Refraction = Create<TTavolinRenderPassRefraction>(Form, std::string("Refraction"));
        Fw::TPosition3D at({0, 0, 0}), normal({0, 0, 0});
        at.SetPoint({0, 0, -3});
        normal.SetPoint({0, 0, 1});
        Refraction->SetSurfacePosition(&at);
        Refraction->SetSurfaceNormal(&normal);
        Refraction->SetViewport(Viewport);
        source->SetRefractions(true);
        source->DefaultMaterial()->SetRefractionPower(0.7f);
        source->SetRefractionPass(Refraction);
    }

    // A puddle on the floor before the boxes, where they are reflected, whose
    // own material reflects what APass gives (the mirror pass or its blur).
    void AddPuddle(IMaterialRenderPass* APass) {
        auto* source = Unlit({0.2f, 0.4f, 0.3f, 1});
        source->SetReflections(true);
        source->DefaultMaterial()->SetReflectionPower(0.8f);
        source->SetReflectionPass(APass);
        auto* puddle = Create<TTavolinPlane>(Form);
        puddle->SetSize(6, 3, 1);
        puddle->RotationAngle()->SetX(90);
        puddle->Position()->SetPoint({-0.5f, 2.55f, -2});
        puddle->SetMaterialSource(source);
        puddle->SetParent(Viewport);
    }

    // A floor under the boxes that takes the spot's variance shadows
    // through the wall's blur, with a material of its own. Drawn into the
    // light's map, it widens what the map covers.
    void AddShadowedFloor() {
        auto* source = Create<TTavolinDefaultMaterialSource>(Form);
        TTavolinDefaultMaterial& m = *source->DefaultMaterial();
        m.SetUseLighting(true);
        m.SetEmissive({0, 0, 0, 0});
        m.SetAmbient({0, 0, 0, 1});
        m.SetSpecular({0, 0, 0, 1});
        m.SetDiffuse({0.3f, 0.5f, 0.3f, 1});
        source->SetShadows(true);
        source->SetShadowMethod(TTavolinShadowMethod::VarianceShadowMapping);
        source->SetMainShadowMapPass(DepthBlur);
        auto* floor = Create<TTavolinPlane>(Form);
        floor->SetSize(24, 24, 1);
        floor->RotationAngle()->SetX(90);
        floor->Position()->SetPoint({0, 2.6f, 2});
        floor->SetMaterialSource(source);
        floor->SetParent(Viewport);
    }

    // A second pane, right of the first, whose own material shows what the
    // refraction pass draws.
    void AddPane() {
        auto* source = Unlit({1, 0.8f, 0.6f, 1});
        source->SetRefractions(true);
        source->DefaultMaterial()->SetRefractionPower(0.7f);
        source->SetRefractionPass(Refraction);
        auto* pane = Create<TTavolinPlane>(Form);
        pane->SetSize(2, 2, 1);
        pane->Position()->SetPoint({2.5f, -1.5f, -3});
        pane->SetMaterialSource(source);
        pane->SetParent(Viewport);
    }

    TPixels Frame() {
        Viewport->RenderManual();
        const Fw::TBitmap& b = *Viewport->FrameBitmap();
        return TPixels(b.Bits(), b.Bits() + static_cast<std::size_t>(b.Width()) * b.Height());
    }
};

TPixels ReadBack(Fw::TTexture* ATexture) {
    std::vector<std::uint8_t> bytes;
    std::int64_t size = 0;
    dynamic_cast<TTavolinTexture*>(ATexture)->RequestTextureData(bytes, size, 0);
    TPixels texels(bytes.size() / 4);
    std::memcpy(texels.data(), bytes.data(), texels.size() * 4);
    return texels;
}

// What a row compares after a frame: the frame, the voxels of the scene's
// own voxelize pass, or the picture of its blur pass (a picture smaller
// than the viewport's covers only part of the frame, and the frame keeps
// what an earlier frame left in the rest).
using TOutput = TPixels (*)(TScene&);

TPixels FrameOutput(TScene& AScene) { return AScene.Frame(); }

TPixels VoxelOutput(TScene& AScene) {
    AScene.Frame();
    return ReadBack(AScene.Voxels->GetTexture3D());
}

TPixels BlurOutput(TScene& AScene) {
    AScene.Frame();
    return ReadBack(AScene.Blur->GetFinalOutputTexture());
}

TPixels MirrorBlurOutput(TScene& AScene) {
    AScene.Frame();
    return ReadBack(AScene.MirrorBlur->GetFinalOutputTexture());
}

using TSetting = std::function<void(TScene&)>;

struct TRow {
    std::string Name;
    // The setting before the first frame (none: the scene as it is made).
    TSetting Before;
    // The setting written between the frames.
    TSetting Change;
    // Whether the new value shows in the picture (another value than the
    // one the scene has, which the scene makes visible).
    bool Shows = false;
    TOptions Options{};
    TOutput Output = FrameOutput;
    // How the fresh viewport is given the new value, when not as Change.
    TSetting Fresh = nullptr;
    // A pass switched off keeps its last picture, which the materials that
    // read it go on showing: the next frame equals the one before. (A fresh
    // viewport's pass switched off before its first frame never drew.)
    bool Kept = false;
};

void PrintTo(const TRow& ARow, std::ostream* AOut) { *AOut << ARow.Name; }

TSetting Detail(int AValue) {
    return [AValue](TScene& S) { S.Viewport->SetGlobalIllumDetail(AValue); };
}
TSetting Softness(float AValue) {
    return [AValue](TScene& S) { S.Viewport->SetGlobalIllumSoftness(AValue); };
}
TSetting Emissive(int AValue) {
    return [AValue](TScene& S) { S.Viewport->SetEmissiveBlur(AValue); };
}
TSetting FXAA(int AValue) {
    return [AValue](TScene& S) { S.Viewport->SetFXAA(AValue); };
}
TSetting Saturation(Fw::TPoint3D AValue) {
    return [AValue](TScene& S) { S.Viewport->SetSaturation(AValue); };
}
TSetting Type(TRendererType AValue) {
    return [AValue](TScene& S) { S.Viewport->SetRendererType(AValue); };
}
TSetting ClientSize(int AW, int AH) {
    return [AW, AH](TScene& S) { S.Form->SetClientSize(AW, AH); };
}
// HighRes on a form of scale 1 resizes the viewport at the size it has: its
// renderer keeps its targets, the passes it holds make theirs anew.
TSetting SameSize() {
    return [](TScene& S) { S.Viewport->SetHighRes(true); };
}

std::vector<TRow> Rows() {
    using RT = TRendererType;
    TOptions blur, voxels, shadows, environment;
    blur.Blur = true;
    voxels.Voxels = true;
    shadows.Shadows = true;
    environment.Environment = true;
    // A pass's own settings.
    const TSetting blurSize = [](TScene& S) { S.Blur->SetViewportSize({W, H}); };
    const TSetting blurHalfSize = [](TScene& S) { S.Blur->SetViewportSize({W / 2, H / 2}); };
    const TSetting blurForward = [](TScene& S) { S.Blur->SetRendererType(RT::ForwardRenderer); };
    const TSetting blurLegacy = [](TScene& S) { S.Blur->SetRendererType(RT::LegacyRenderer); };
    const TSetting blurOff = [](TScene& S) { S.Blur->SetEnabled(false); };
    const TSetting blurOn = [](TScene& S) { S.Blur->SetEnabled(true); };
    const TSetting blurId = [](TScene& S) { S.Blur->SetId("Blurred"); };
    const TSetting blurViewport = [](TScene& S) { S.Blur->SetViewport(S.Viewport); };
    const TSetting blurFast = [](TScene& S) { S.Blur->SetBlurType(TPassBlurType::FastBlur); };
    const TSetting voxels32 = [](TScene& S) { S.Voxels->SetVoxelSize(32); };
    const TSetting voxels64 = [](TScene& S) { S.Voxels->SetVoxelSize(64); };
    const TSetting voxelsLegacy = [](TScene& S) { S.Voxels->SetRendererType(RT::LegacyRenderer); };
    const TSetting map64 = [](TScene& S) { S.Depth->SetMapSize({64, 64}); };
    const TSetting depthForward = [](TScene& S) { S.Depth->SetRendererType(RT::ForwardRenderer); };
    const TSetting depthBlurForward = [](TScene& S) { S.DepthBlur->SetRendererType(RT::ForwardRenderer); };
    const TSetting depthOff = [](TScene& S) { S.Depth->SetEnabled(false); };
    const TSetting depthOn = [](TScene& S) { S.Depth->SetEnabled(true); };
    const TSetting environment64 = [](TScene& S) { S.Environment->SetMapSize(64); };
    const TSetting environmentForward = [](TScene& S) { S.Environment->SetRendererType(RT::ForwardRenderer); };
    // The passes that draw the objects with their own materials, sized after
    // they have their viewport (the same size is the viewport's), each with a
    // translucent box among what it draws.
    TOptions mirror, glass, environmentOnAFloor, glassOverShadows;
    mirror.Mirror = true;
    glass.Glass = true;
    environmentOnAFloor.Environment = true;
    environmentOnAFloor.Floor = true;
    for (TOptions* o : {&mirror, &glass, &environmentOnAFloor}) o->Translucent = true;
    glassOverShadows.Glass = true;
    glassOverShadows.Shadows = true;
    // A size written, then the pass's renderer made anew at it.
    const auto remade = [](TSetting ASize, auto APass) {
        return [ASize, APass](TScene& S) {
            ASize(S);
            (S.*APass)->SetRendererType(RT::ForwardRenderer);
        };
    };
    const TSetting mirrorSize = [](TScene& S) { S.Reflection->SetViewportSize({W, H}); };
    const TSetting mirrorHalfSize = [](TScene& S) { S.Reflection->SetViewportSize({W / 2, H / 2}); };
    const TSetting mirrorLegacy = [](TScene& S) { S.Reflection->SetRendererType(RT::LegacyRenderer); };
    const TSetting glassSize = [](TScene& S) { S.Refraction->SetViewportSize({W, H}); };
    const TSetting glassHalfSize = [](TScene& S) { S.Refraction->SetViewportSize({W / 2, H / 2}); };
    const TSetting environment32 = [](TScene& S) { S.Environment->SetMapSize(32); };
    // A pass freed: the material that read it is left with no link.
    const TSetting glassFreed = [](TScene& S) {
        S.Refraction->Free();
        S.Refraction = nullptr;
    };
    const TSetting mirrorFreed = [](TScene& S) {
        S.Reflection->Free();
        S.Reflection = nullptr;
    };
    const TSetting environmentFreed = [](TScene& S) {
        S.Environment->Free();
        S.Environment = nullptr;
    };
    // Any pass of the scene freed, or switched off.
    const auto freed = [](auto APass) {
        return TSetting([APass](TScene& S) {
            (S.*APass)->Free();
            S.*APass = nullptr;
        });
    };
    const auto off = [](auto APass) { return TSetting([APass](TScene& S) { (S.*APass)->SetEnabled(false); }); };
    TOptions plainShadows, blurredMirror;
    plainShadows.PlainShadows = true;
    blurredMirror.BlurredMirror = true;
    // Links to a pass of another kind than the term reads, each against a
    // fresh viewport without the link; a mirror beside the pane.
    TOptions glassOverPlainShadows, mirrorAndGlass;
    glassOverPlainShadows.Glass = true;
    glassOverPlainShadows.PlainShadows = true;
    mirrorAndGlass.Mirror = true;
    mirrorAndGlass.Glass = true;
    const auto link = [](TTavolinDefaultMaterialSource* TScene::*ASource, auto ASetter, auto APass) {
        return TSetting([ASource, ASetter, APass](TScene& S) { ((S.*ASource)->*ASetter)(S.*APass); });
    };
    const auto unlink = [](TTavolinDefaultMaterialSource* TScene::*ASource, auto ASetter) {
        return TSetting([ASource, ASetter](TScene& S) { ((S.*ASource)->*ASetter)(nullptr); });
    };
    const auto both = [](TSetting AFirst, TSetting ASecond) {
        return TSetting([AFirst, ASecond](TScene& S) {
            AFirst(S);
            ASecond(S);
        });
    };
    const auto method = [](TTavolinShadowMethod AMethod) {
        return TSetting([AMethod](TScene& S) { S.WallSource->SetShadowMethod(AMethod); });
    };
    using SM = TTavolinShadowMethod;
    using MS = TTavolinDefaultMaterialSource;
    const TSetting nothing = [](TScene&) {};
    const TSetting frame = [](TScene& S) { S.Frame(); };
    const auto puddle = [](auto APass) { return TSetting([APass](TScene& S) { S.AddPuddle(S.*APass); }); };
    const TSetting pane = [](TScene& S) { S.AddPane(); };
    // The object added, a frame with the pass on, then the pass off.
    const auto addedBeforeOff = [frame, both](TSetting AAdd, TSetting AOff) { return both(both(AAdd, frame), AOff); };
    const auto offBoth = [off, both](auto AFirst, auto ASecond) { return both(off(AFirst), off(ASecond)); };
    const TSetting receiver = [](TScene& S) { S.AddShadowedFloor(); };
    const TSetting cameraMoved = [](TScene& S) { S.Camera->Position()->SetPoint({1.5f, -1, -9}); };
    // The blur of the mirror given its own size, the mirror the viewport's.
    const auto mirrorBlurSize = [](int AW, int AH) {
        return TSetting([AW, AH](TScene& S) {
            S.Reflection->SetViewportSize({W, H});
            S.MirrorBlur->SetViewportSize({AW, AH});
        });
    };
    const TSetting floorLeftOut = [](TScene& S) { S.Reflection->IgnoreControl(S.Floor); };
    const TSetting glassReadsShadowMap = link(&TScene::GlassSource, &MS::SetRefractionPass, &TScene::ShadowMap);
    const TSetting glassReadsVarianceBlur = link(&TScene::GlassSource, &MS::SetRefractionPass, &TScene::DepthBlur);
    const TSetting glassReadsNothing = unlink(&TScene::GlassSource, &MS::SetRefractionPass);
    const TSetting wallReadsDepth = link(&TScene::WallSource, &MS::SetMainShadowMapPass, &TScene::Depth);
    const TSetting wallReadsAPlainMapOfTheSpot = [](TScene& S) {
        auto* map = Create<TTavolinRenderPassSMStoreDepth>(S.Form, "Shadow");
        map->SetMapSize(Fw::TPoint{128, 128});
        map->SetLight(S.Depth->Light());
        map->SetViewport(S.Viewport);
        S.WallSource->SetMainShadowMapPass(map);
    };
    const TSetting floorReadsGlass = link(&TScene::FloorSource, &MS::SetReflectionPass, &TScene::Refraction);
    const TSetting floorReadsNothing = unlink(&TScene::FloorSource, &MS::SetReflectionPass);
    // The boxes' shadows on, their map linked to the mirror pass.
    const TSetting boxesReadMirror = [](TScene& S) {
        S.BoxSource->SetShadows(true);
        S.BoxSource->SetMainShadowMapPass(S.Reflection);
    };
    const TSetting boxesReadNothing = [](TScene& S) {
        S.BoxSource->SetShadows(true);
        S.BoxSource->SetMainShadowMapPass(nullptr);
    };
    // The boxes shadowed by the wall's map too, the front one small enough
    // to lie in the middle of the scene, which a map's matrix before the map
    // ever drew maps onto its picture.
    const auto boxesShadowed = [](SM AMethod, auto APass) {
        return TSetting([AMethod, APass](TScene& S) {
            S.Box->SetSize(1.6f, 1.6f, 1.6f);
            S.BoxSource->SetShadows(true);
            S.BoxSource->SetShadowMethod(AMethod);
            S.BoxSource->SetMainShadowMapPass(S.*APass);
        });
    };
    TOptions varianceUnderTheSpot = shadows;
    varianceUnderTheSpot.SpotOnly = true;
    return {
        {"GlobalIllumDetail_1_to_1", nullptr, Detail(1)},
        {"GlobalIllumDetail_1_to_2", nullptr, Detail(2), true},
        {"GlobalIllumDetail_2_to_1", Detail(2), Detail(1), true},
        {"GlobalIllumDetail_0_to_1", Detail(0), Detail(1), true},
        {"GlobalIllumDetail_1_to_0", nullptr, Detail(0), true},
        {"GlobalIllumSoftness_1_to_1", nullptr, Softness(1)},
        {"GlobalIllumSoftness_1_to_3", nullptr, Softness(3), true},
        {"GlobalIllumSoftness_1_to_0", nullptr, Softness(0), true},
        {"GlobalIllumSoftness_0_to_2", Softness(0), Softness(2), true},
        {"EmissiveBlur_2_to_2", nullptr, Emissive(2)},
        {"EmissiveBlur_2_to_5", nullptr, Emissive(5), true},
        {"EmissiveBlur_0_to_3", Emissive(0), Emissive(3), true},
        {"EmissiveBlur_2_to_0", nullptr, Emissive(0), true},
        {"FXAA_1_to_1", nullptr, FXAA(1)},
        {"FXAA_1_to_3", nullptr, FXAA(3), true},
        {"FXAA_0_to_2", FXAA(0), FXAA(2), true},
        {"FXAA_1_to_0", nullptr, FXAA(0), true},
        {"Saturation_the_same", nullptr, Saturation({0, 1.5f, 0})},
        {"Saturation_another", nullptr, Saturation({0.3f, 1.5f, 1.8f}), true},
        {"ShadowStrength", nullptr, [](TScene& S) { S.Viewport->SetShadowStrength(3); }, true},
        {"ReflectionStrength", nullptr, [](TScene& S) { S.Viewport->SetReflectionStrength(2); }, true},
        {"resize_to_the_same_size", nullptr, SameSize()},
        {"resize_to_another_size", nullptr, ClientSize(80, 40), true},
        {"RendererType_forward_to_forward", nullptr, Type(RT::ForwardRenderer)},
        {"RendererType_forward_to_legacy", nullptr, Type(RT::LegacyRenderer), true},
        {"RendererType_legacy_to_forward", Type(RT::LegacyRenderer), Type(RT::ForwardRenderer), true},
        {"RendererType_with_a_pass", nullptr, Type(RT::LegacyRenderer), true, blur},
        {"resize_with_a_pass", nullptr, ClientSize(80, 40), true, blur},
        {"pass_ViewportSize_the_same", nullptr, blurSize, false, blur, BlurOutput},
        {"pass_ViewportSize_another", nullptr, blurHalfSize, true, blur, BlurOutput},
        {"pass_RendererType_the_same", nullptr, blurForward, false, blur},
        {"pass_RendererType_another", nullptr, blurLegacy, false, blur},
        {"pass_Enabled_off", nullptr, blurOff, true, blur},
        {"pass_Enabled_on", blurOff, blurOn, true, blur},
        {"pass_Id", nullptr, blurId, false, blur},
        {"pass_Viewport_again", nullptr, blurViewport, false, blur},
        {"pass_BlurType", nullptr, blurFast, true, blur},
        {"voxelize_VoxelSize_the_same", nullptr, voxels32, false, voxels, VoxelOutput},
        {"voxelize_VoxelSize_another", nullptr, voxels64, true, voxels, VoxelOutput},
        {"voxelize_RendererType", nullptr, voxelsLegacy, false, voxels, VoxelOutput},
        {"shadow_map_size", nullptr, map64, true, shadows},
        {"shadow_RendererType", nullptr, depthForward, false, shadows},
        {"shadow_blur_RendererType", nullptr, depthBlurForward, false, shadows},
        {"shadow_Enabled_on", depthOff, depthOn, true, shadows},
        {"shadow_resize_to_the_same_size", nullptr, SameSize(), false, shadows},
        {"environment_MapSize", nullptr, environment64, true, environment},
        {"environment_RendererType", nullptr, environmentForward, false, environment},
        {"environment_resize_to_the_same_size", nullptr, SameSize(), false, environment},
        {"reflection_ViewportSize_the_same", nullptr, mirrorSize, false, mirror},
        {"reflection_ViewportSize_another", nullptr, mirrorHalfSize, true, mirror},
        {"reflection_ViewportSize_against_a_renderer_made_at_it", nullptr, mirrorHalfSize, true, mirror, FrameOutput,
         remade(mirrorHalfSize, &TScene::Reflection)},
        {"reflection_ViewportSize_before_the_first_frame", mirrorHalfSize, mirrorHalfSize, false, mirror},
        {"reflection_ViewportSize_legacy", mirrorLegacy, mirrorHalfSize, true, mirror},
        {"refraction_ViewportSize_the_same", nullptr, glassSize, false, glass},
        {"refraction_ViewportSize_another", nullptr, glassHalfSize, true, glass},
        {"refraction_ViewportSize_against_a_renderer_made_at_it", nullptr, glassHalfSize, true, glass, FrameOutput,
         remade(glassHalfSize, &TScene::Refraction)},
        {"refraction_ViewportSize_before_the_first_frame", glassHalfSize, glassHalfSize, false, glass},
        {"environment_MapSize_on_a_floor", nullptr, environment64, true, environmentOnAFloor},
        {"environment_MapSize_against_a_renderer_made_at_it", nullptr, environment64, true, environmentOnAFloor,
         FrameOutput, remade(environment64, &TScene::Environment)},
        {"environment_MapSize_the_same_on_a_floor", nullptr, environment32, false, environmentOnAFloor},
        {"environment_MapSize_before_the_first_frame", environment64, environment64, false, environmentOnAFloor},
        {"refraction_pass_freed", nullptr, glassFreed, true, glass},
        {"refraction_pass_freed_over_a_shadow_map", nullptr, glassFreed, true, glassOverShadows},
        {"reflection_pass_freed", nullptr, mirrorFreed, true, mirror},
        {"environment_pass_freed", nullptr, environmentFreed, true, environment},
        {"shadow_map_pass_freed", nullptr, freed(&TScene::ShadowMap), true, plainShadows},
        {"shadow_blur_pass_freed", nullptr, freed(&TScene::DepthBlur), true, shadows},
        {"shadow_depth_pass_freed", nullptr, freed(&TScene::Depth), true, shadows},
        {"shadow_blur_pass_off_its_viewport", nullptr, [](TScene& S) { S.DepthBlur->SetViewport(nullptr); }, true,
         shadows},
        {"pass_freed", nullptr, freed(&TScene::Blur), true, blur},
        {"voxelize_pass_freed", nullptr, freed(&TScene::Voxels), false, voxels},
        {"reflection_blur_freed", nullptr, freed(&TScene::MirrorBlur), true, blurredMirror},
        {"reflection_pass_freed_under_a_blur", nullptr, freed(&TScene::Reflection), true, blurredMirror},
        {"reflection_blur_Enabled_off", nullptr, off(&TScene::MirrorBlur), false, blurredMirror, FrameOutput, nullptr,
         true},
        {"reflection_Enabled_off_under_a_blur", nullptr, off(&TScene::Reflection), false, blurredMirror, FrameOutput,
         nullptr, true},
        {"shadow_map_Enabled_off", nullptr, off(&TScene::ShadowMap), false, plainShadows, FrameOutput, nullptr, true},
        {"shadow_Enabled_off", nullptr, off(&TScene::Depth), false, shadows, FrameOutput, nullptr, true},
        {"shadow_blur_Enabled_off", nullptr, off(&TScene::DepthBlur), false, shadows, FrameOutput, nullptr, true},
        {"reflection_Enabled_off", nullptr, off(&TScene::Reflection), false, mirror, FrameOutput, nullptr, true},
        {"refraction_Enabled_off", nullptr, off(&TScene::Refraction), false, glass, FrameOutput, nullptr, true},
        {"environment_Enabled_off", nullptr, off(&TScene::Environment), false, environment, FrameOutput, nullptr,
         true},
        // Switched off before its first frame, a pass never drew: its
        // materials draw as without it (a fresh viewport whose pass is freed
        // before the first frame), also at the next frame.
        {"shadow_blur_Enabled_off_before_the_first_frame", off(&TScene::DepthBlur), off(&TScene::DepthBlur), false,
         shadows, FrameOutput, freed(&TScene::DepthBlur)},
        {"shadow_Enabled_off_before_the_first_frame",
         both(boxesShadowed(SM::VarianceShadowMapping, &TScene::DepthBlur), off(&TScene::Depth)),
         off(&TScene::Depth), false, shadows, FrameOutput, freed(&TScene::Depth)},
        {"shadow_map_Enabled_off_before_the_first_frame",
         both(boxesShadowed(SM::ShadowMapping, &TScene::ShadowMap), off(&TScene::ShadowMap)),
         off(&TScene::ShadowMap), false, plainShadows, FrameOutput, freed(&TScene::ShadowMap)},
        {"reflection_Enabled_off_before_the_first_frame", off(&TScene::Reflection), off(&TScene::Reflection), false,
         mirror, FrameOutput, freed(&TScene::Reflection)},
        {"refraction_Enabled_off_before_the_first_frame", off(&TScene::Refraction), off(&TScene::Refraction), false,
         glass, FrameOutput, freed(&TScene::Refraction)},
        {"environment_Enabled_off_before_the_first_frame", off(&TScene::Environment), off(&TScene::Environment),
         false, environment, FrameOutput, freed(&TScene::Environment)},
        {"reflection_blur_Enabled_off_before_the_first_frame", off(&TScene::MirrorBlur), off(&TScene::MirrorBlur),
         false, blurredMirror, FrameOutput, freed(&TScene::MirrorBlur)},
        {"reflection_Enabled_off_under_a_blur_before_the_first_frame", off(&TScene::Reflection),
         off(&TScene::Reflection), false, blurredMirror, FrameOutput, freed(&TScene::Reflection)},
        // Switched off after it drew, then its target made anew at another
        // size: the new target was never drawn.
        {"reflection_Enabled_off_then_resized", nullptr, both(off(&TScene::Reflection), mirrorHalfSize), true, mirror},
        {"shadow_map_Enabled_off_then_resized",
         nullptr, both(off(&TScene::ShadowMap), [](TScene& S) { S.ShadowMap->SetMapSize({64, 64}); }), true,
         plainShadows},
        // Switched off after it drew, then an object added whose new material
        // reads the pass: it shows the kept picture where the pass last put
        // it, as an object that was there before the switch does (a fresh
        // viewport with the object from the start).
        {"reflection_Enabled_off_then_a_new_mirror", nullptr,
         both(off(&TScene::Reflection), puddle(&TScene::Reflection)), true, mirror, FrameOutput,
         addedBeforeOff(puddle(&TScene::Reflection), off(&TScene::Reflection))},
        {"refraction_Enabled_off_then_a_new_pane", nullptr, both(off(&TScene::Refraction), pane), true, glass,
         FrameOutput, addedBeforeOff(pane, off(&TScene::Refraction))},
        {"reflection_blur_Enabled_off_then_a_new_mirror", nullptr,
         both(off(&TScene::MirrorBlur), puddle(&TScene::MirrorBlur)), true, blurredMirror, FrameOutput,
         addedBeforeOff(puddle(&TScene::MirrorBlur), off(&TScene::MirrorBlur))},
        {"reflection_Enabled_off_under_a_blur_then_a_new_mirror", nullptr,
         both(off(&TScene::Reflection), puddle(&TScene::MirrorBlur)), true, blurredMirror, FrameOutput,
         addedBeforeOff(puddle(&TScene::MirrorBlur), off(&TScene::Reflection))},
        // A blur switched off while the pass it blurs stays on: materials
        // place its kept picture where it was drawn, as with both switched
        // off, though the pass under it follows the scene (a receiver added
        // widens what the light's map covers; the camera moves the mirror's
        // view), also a material first applied after the switch.
        {"shadow_blur_Enabled_off_then_a_new_receiver", nullptr, both(off(&TScene::DepthBlur), receiver), true,
         shadows, FrameOutput, both(both(frame, offBoth(&TScene::DepthBlur, &TScene::Depth)), receiver)},
        {"shadow_Enabled_off_then_a_new_receiver", nullptr, both(off(&TScene::Depth), receiver), true, shadows,
         FrameOutput, both(both(frame, offBoth(&TScene::DepthBlur, &TScene::Depth)), receiver)},
        {"reflection_blur_Enabled_off_then_the_camera_moved", nullptr, both(off(&TScene::MirrorBlur), cameraMoved),
         true, blurredMirror, FrameOutput,
         both(both(frame, offBoth(&TScene::MirrorBlur, &TScene::Reflection)), cameraMoved)},
        {"reflection_blur_Enabled_off_then_the_camera_moved_and_a_new_mirror", nullptr,
         both(off(&TScene::MirrorBlur), both(cameraMoved, puddle(&TScene::MirrorBlur))), true, blurredMirror,
         FrameOutput,
         both(both(frame, offBoth(&TScene::MirrorBlur, &TScene::Reflection)),
              both(cameraMoved, puddle(&TScene::MirrorBlur)))},
        // A blur of the mirror given its own size blurs the mirror's whole
        // picture into its whole target, whatever the size of the viewport
        // that runs it: as in a fresh viewport of the blur's size (the
        // mirror kept at the size it has), or of another.
        {"reflection_blur_ViewportSize_the_viewports", nullptr, mirrorBlurSize(W, H), false, blurredMirror,
         MirrorBlurOutput, both(ClientSize(100, 70), mirrorBlurSize(W, H))},
        {"reflection_blur_ViewportSize_333x177", nullptr, mirrorBlurSize(333, 177), true, blurredMirror,
         MirrorBlurOutput, both(ClientSize(333, 177), mirrorBlurSize(333, 177))},
        {"reflection_blur_ViewportSize_3x5", nullptr, mirrorBlurSize(3, 5), true, blurredMirror, MirrorBlurOutput,
         both(ClientSize(3, 5), mirrorBlurSize(3, 5))},
        {"reflection_blur_ViewportSize_1x1", nullptr, mirrorBlurSize(1, 1), true, blurredMirror, MirrorBlurOutput,
         both(ClientSize(1, 1), mirrorBlurSize(1, 1))},
        // A mirror's picture leaves out the floor that reflects it, whether
        // the floor reads the mirror pass or a blur of it (a fresh viewport
        // whose mirror pass ignores the floor).
        {"reflection_leaves_out_its_floor", nullptr, nothing, false, mirror, FrameOutput, floorLeftOut},
        {"reflection_leaves_out_its_floor_read_through_a_blur", nullptr, nothing, false, blurredMirror, FrameOutput,
         floorLeftOut},
        // A term linked to a pass of another kind than it reads draws as
        // without the link, and the pass leaves out only what reads its
        // picture.
        {"refraction_linked_to_a_shadow_map", glassReadsShadowMap, glassReadsShadowMap, false, glassOverPlainShadows,
         FrameOutput, glassReadsNothing},
        {"refraction_linked_to_a_variance_blur", glassReadsVarianceBlur, glassReadsVarianceBlur, false,
         glassOverShadows, FrameOutput, glassReadsNothing},
        // A variance depth pass holds the plain map's depth as its first
        // channel: a plain shadow reading it shades as from a plain map.
        {"plain_shadow_map_reading_a_variance_depth_pass", both(method(SM::ShadowMapping), wallReadsDepth),
         wallReadsDepth, false, varianceUnderTheSpot, FrameOutput,
         both(method(SM::ShadowMapping), wallReadsAPlainMapOfTheSpot)},
        {"reflection_linked_to_a_refraction_pass", floorReadsGlass, floorReadsGlass, false, mirrorAndGlass,
         FrameOutput, floorReadsNothing},
        {"shadow_map_linked_to_the_mirror_pass", boxesReadMirror, boxesReadMirror, false, mirror, FrameOutput,
         boxesReadNothing},
    };
}

// How many pixels (or texels) of two pictures differ by more than one level
// in a channel; all of them when the sizes differ.
int CountDifferent(const TPixels& A, const TPixels& B) {
    if (A.size() != B.size()) return static_cast<int>(std::max(A.size(), B.size()));
    int n = 0;
    for (std::size_t i = 0; i < A.size(); ++i)
        for (int shift = 0; shift < 32; shift += 8)
            if (std::abs(static_cast<int>((A[i] >> shift) & 0xFF) - static_cast<int>((B[i] >> shift) & 0xFF)) > 1) {
                ++n;
                break;
            }
    return n;
}

// Whether the picture shows the scene: most of a frame is not the
// background; a target read back holds more than zeros.
bool ShowsTheScene(const TRow& ARow, const TPixels& APicture) {
    if (ARow.Output != FrameOutput)
        return std::any_of(APicture.begin(), APicture.end(), [](std::uint32_t p) { return p != 0; });
    const auto drawn = std::count_if(APicture.begin(), APicture.end(), [](std::uint32_t p) { return p != Background; });
    return drawn > static_cast<std::ptrdiff_t>(APicture.size()) / 4;
}

}  // namespace

class SettingsBetweenFrames : public ::testing::TestWithParam<TRow> {};

// A fresh viewport with the new setting draws the reference; a viewport that
// drew a frame with the old setting, then got the new one, must draw the
// same at its next frame (and not crash on the way).
TEST_P(SettingsBetweenFrames, TheNextFrameEqualsAFreshViewportsWithTheNewSetting) {
    const TRow& row = GetParam();
    if (row.Kept) {
        TScene scene(row.Options);
        if (row.Before) row.Before(scene);
        const TPixels first = row.Output(scene);
        row.Change(scene);
        const TPixels after = row.Output(scene);
        EXPECT_TRUE(ShowsTheScene(row, first));
        EXPECT_EQ(CountDifferent(after, first), 0);
        return;
    }
    TPixels expected;
    {
        TScene fresh(row.Options);
        if (row.Before) row.Before(fresh);
        (row.Fresh ? row.Fresh : row.Change)(fresh);
        expected = row.Output(fresh);
    }
    TPixels first, after;
    {
        TScene scene(row.Options);
        if (row.Before) row.Before(scene);
        first = row.Output(scene);
        row.Change(scene);
        after = row.Output(scene);
    }
    EXPECT_TRUE(ShowsTheScene(row, expected));
    if (row.Shows) {
        EXPECT_GT(CountDifferent(first, expected), 0) << "the new value shows";
    }
    EXPECT_EQ(CountDifferent(after, expected), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, SettingsBetweenFrames, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<TRow>& AInfo) { return AInfo.param.Name; });

}  // namespace SettingsBetweenFramesTestFile

#pragma once
// A context that records what would be drawn, a viewport that hosts a scene
// without a window, and a control that logs its own drawing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/controls3d/Objects3D.h"
#include "framework/core/ClassBuilder.h"
#include "framework/graphics/Context3D.h"
#include "framework/rtl/Format.h"

namespace Controls3DTest {

// Every call of a recording context and of a logging control, in order.
std::vector<std::string>& Log();

const char* StateName(Fw::TContextState AState);

class TRecordingContext : public Fw::TContext3D {
public:
    using Fw::TContext3D::TContext3D;
    const Fw::TContext3DClass& ContextClass() const override;

protected:
    void DoClear(Fw::TClearTargets, Fw::TAlphaColor, float, std::uint32_t) override { Log().push_back("Clear"); }
    void DoSetContextState(Fw::TContextState AState) override { Log().push_back(StateName(AState)); }
    void DoSetStencilOp(Fw::TStencilOp, Fw::TStencilOp, Fw::TStencilOp) override {}
    void DoSetStencilFunc(Fw::TStencilFunc, std::uint32_t, std::uint32_t) override {}
    void DoSetScissorRect(const Fw::TRect&) override {}
    void DoDrawPrimitivesBatch(Fw::TPrimitivesKind, const void*, const void*, const Fw::TVertexDeclaration&,
                               std::int32_t, std::int32_t AVertexCount, std::int32_t, std::int32_t) override {
        Log().push_back(Fw::Format("Draw %d", AVertexCount));
    }
    void DoCopyToBits(void*, std::int32_t, const Fw::TRect&) override {}
    void DoSetShaders(Fw::TContextShader*, Fw::TContextShader*) override {}
    void DoSetShaderVariable(std::string_view, std::span<const Fw::TVector3D>) override {}
    void DoSetShaderVariable(std::string_view, Fw::TTexture*) override {}
    void DoSetShaderVariable(std::string_view, const Fw::TMatrix3D&) override {}
};

// A context of 100 x 100 pixels; freed by the caller with Free().
TRecordingContext* NewContext();

class TTestViewport : public Fw::TFmxObject, public Fw::IViewport3D {
    FW_CLASS(TTestViewport, Fw::TFmxObject)
public:
    explicit TTestViewport(Fw::TComponent* AOwner) : Fw::TFmxObject(AOwner) {}

    Fw::TFmxObject* GetObject() override { return this; }
    Fw::TContext3D* GetContext() override { return Context; }
    Fw::TCamera* GetCamera() override { return Camera; }
    void SetCamera(Fw::TCamera* ACamera) override { Camera = ACamera; }
    Fw::TCamera* GetCurrentCamera() override { return Camera; }
    bool GetUsingDesignCamera() override { return false; }
    float GetViewportScale() override { return 1.0f; }
    int GetLightCount() override { return static_cast<int>(Lights.size()); }
    Fw::TLight* GetLight(int AIndex) override { return Lights.at(static_cast<std::size_t>(AIndex)); }
    void AddLight(Fw::TLight* ALight) override { Lights.push_back(ALight); }
    void RemoveLight(Fw::TLight* ALight) override { std::erase(Lights, ALight); }
    void NeedRender() override { ++RenderRequests; }
    bool DrawsEveryControl() override { return DrawsEvery; }

    Fw::TContext3D* Context = nullptr;
    // Set: the viewport stands for one that draws every control of its scene
    // from a list of its own.
    bool DrawsEvery = false;
    Fw::TCamera* Camera = nullptr;
    std::vector<Fw::TLight*> Lights;
    int RenderRequests = 0;
};

// A control that logs "Render <name>" when it draws itself.
class TLoggingControl : public Fw::TControl3D {
    FW_CLASS(TLoggingControl, Fw::TControl3D)
public:
    explicit TLoggingControl(Fw::TComponent* AOwner) : Fw::TControl3D(AOwner) {}
    // What the last Render saw.
    Fw::TMatrix3D SeenMatrix = Fw::TMatrix3D::Zero();
    Fw::TMatrix3D SeenContextMatrix = Fw::TMatrix3D::Zero();
    float SeenWidth = 0.0f;
    float SeenOpacity = 0.0f;
    Fw::TContext3D* SeenContext = nullptr;

protected:
    void Render() override {
        Log().push_back("Render " + Name());
        SeenMatrix = AbsoluteMatrix();
        SeenWidth = Width();
        SeenOpacity = AbsoluteOpacity();
        SeenContext = Context();
        if (SeenContext != nullptr) SeenContextMatrix = SeenContext->CurrentMatrix();
    }
};

// Values compared within a tolerance, with readable failures.
::testing::AssertionResult MatrixNear(const Fw::TMatrix3D& AActual, const Fw::TMatrix3D& AExpected,
                                      float AEpsilon = 1e-5f);
::testing::AssertionResult PointNear(const Fw::TPoint3D& AActual, const Fw::TPoint3D& AExpected,
                                     float AEpsilon = 1e-5f);

}  // namespace Controls3DTest

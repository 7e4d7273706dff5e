#pragma once
// A headless viewport for the pre-processing pass tests and read-backs of
// the pass targets.

#include <gtest/gtest.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <utility>
#include <vector>

#include "framework/forms/Forms.h"
#include "framework/graphics/Bitmap.h"
#include "framework/rtl/Log.h"
#include "lib/context/Tavolin.Context.h"
#include "lib/rendering/Tavolin.Viewport.h"
#include "lib/scene/Tavolin.Camera.h"

namespace TavolinTest {

// Where the segment from A along the unit direction D (t in 0..ALength)
// enters the axis-aligned box of half edge AHalf around ACentre, or -1.
inline double BoxEntry(Fw::TPoint3D A, Fw::TPoint3D D, double ALength, Fw::TPoint3D ACentre, double AHalf) {
    double t0 = 0, t1 = ALength;
    const double a[3] = {A.X - ACentre.X, A.Y - ACentre.Y, A.Z - ACentre.Z}, d[3] = {D.X, D.Y, D.Z};
    for (int i = 0; i < 3; ++i) {
        if (std::abs(d[i]) < 1e-9) {
            if (std::abs(a[i]) > AHalf) return -1;
            continue;
        }
        double ta = (-AHalf - a[i]) / d[i], tb = (AHalf - a[i]) / d[i];
        if (ta > tb) std::swap(ta, tb);
        t0 = std::max(t0, ta);
        t1 = std::min(t1, tb);
        if (t0 > t1) return -1;
    }
    return t0;
}

class PassViewportTest : public ::testing::Test {
protected:
    // Viewport of AW x AH with its camera at ACamera looking along +Z.
    void MakeViewport(int AW, int AH, Fw::TPoint3D ACamera, Tavolin::TRendererType AType) {
        Fw::Log::TCapture quiet;
        FW = AW;
        FH = AH;
        FForm = Fw::Create<Fw::TForm>(nullptr);
        FViewport = Fw::Create<Tavolin::TTavolinViewport>(FForm);
        FViewport->SetUseFixedFrameRate(false);
        FViewport->SetRendererType(AType);
        FForm->SetClientSize(AW, AH);
        FViewport->SetColor(0xFF000000);
        FViewport->SetFXAA(0);
        FCamera = Fw::Create<Tavolin::TTavolinCamera>(FForm);
        FCamera->SetParent(FViewport);
        FCamera->Position()->SetPoint(ACamera);
        FViewport->SetCamera(FCamera);
        FViewport->SetUsingDesignCamera(false);
        FViewport->SetManualRendering(true);
        FForm->Show();
    }
    void TearDown() override {
        Fw::Log::TCapture quiet;
        if (FForm) FForm->Free();
        FForm = nullptr;
    }

    std::vector<Fw::TAlphaColor> Frame() {
        FViewport->RenderManual();
        const Fw::TBitmap& b = *FViewport->FrameBitmap();
        return std::vector<Fw::TAlphaColor>(b.Bits(), b.Bits() + static_cast<std::size_t>(FW) * FH);
    }

    // The channels of a 2D texture (or a cube face), bottom row first.
    static std::vector<float> ReadTexture(Fw::TTexture* ATexture, GLenum AFormat, int AComponents,
                                          GLenum ATarget = GL_TEXTURE_2D, GLenum ABinding = GL_TEXTURE_2D) {
        std::vector<float> data(static_cast<std::size_t>(ATexture->Width() * ATexture->Height() * AComponents));
        GLint saved = 0;
        const GLenum query = ABinding == GL_TEXTURE_2D ? GL_TEXTURE_BINDING_2D : GL_TEXTURE_BINDING_CUBE_MAP;
        glGetIntegerv(query, &saved);
        glBindTexture(ABinding, static_cast<GLuint>(ATexture->Handle()));
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(ATarget, 0, AFormat, GL_FLOAT, data.data());
        glBindTexture(ABinding, static_cast<GLuint>(saved));
        return data;
    }

    static int Channel(Fw::TAlphaColor AColor, int AShift) { return static_cast<int>((AColor >> AShift) & 0xFF); }

    int FW = 0;
    int FH = 0;
    Fw::TForm* FForm = nullptr;
    Tavolin::TTavolinViewport* FViewport = nullptr;
    Tavolin::TTavolinCamera* FCamera = nullptr;
};

}  // namespace TavolinTest

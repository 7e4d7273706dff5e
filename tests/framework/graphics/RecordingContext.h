/*
 * Stands in for a real 3D context by turning the drawing hooks into lines of text in GCalls, which
 * tests can compare in order. Shader values are also kept by variable name, and the vertices and
 * indices of the last draw are copied out, so that tests can look at the data behind a line.
 * TRecordingClass plays the part of the device for shaders and textures, handing out made-up
 * handles. All of this lives in globals shared by the whole program, and nothing here empties
 * GCalls or the maps, so a test has to clear what earlier tests left.
 */
#pragma once
// A 3D context that records what it would draw, for tests that need no GPU.

#include <cstring>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/graphics/Context3D.h"
#include "framework/graphics/Material.h"
#include "framework/graphics/Shaders.h"
#include "framework/graphics/Texture.h"
#include "framework/rtl/Format.h"

namespace GraphicsTest {

using namespace Fw;

// What the recording contexts did, in order.
inline std::vector<std::string> GCalls;
// The last vectors set per shader variable name.
inline std::map<std::string, std::vector<TVector3D>, std::less<>> GVectors;
// The last matrix set per shader variable name.
inline std::map<std::string, TMatrix3D, std::less<>> GMatrices;
// The vertices of the last draw (positions only).
inline std::vector<TPoint3D> GDrawnVertices;
// The indices of the last draw, widened to 32 bits whatever size they were passed in. Empty after
// a draw without indices.
inline std::vector<std::uint32_t> GDrawnIndices;
// When set, creating the buffers of a recording context fails.
inline bool GFailCreateBuffer = false;

// A context that records what would be drawn.
class TRecordingContext : public TContext3D {
public:
    using TContext3D::TContext3D;
    // Defined at the end of the header, because it returns RecordingClass, whose type is itself
    // built from this class.
    const TContext3DClass& ContextClass() const override;

    using TContext3D::FRecalcProjectionMatrix;

protected:
    // The base runs first, so whatever it records through the hooks stands before "InitContext" in
    // the list. DoBeginScene and DoEndScene do the opposite and record themselves first.
    void InitContext() override {
        TContext3D::InitContext();
        GCalls.push_back("InitContext");
    }
    void DoCreateBuffer() override {
        // Recorded before the failure is raised, so a failed attempt still shows up in the list.
        GCalls.push_back("CreateBuffer");
        if (GFailCreateBuffer) throw EContext3DException("no buffers");
    }
    void DoFreeBuffer() override { GCalls.push_back("FreeBuffer"); }
    void DoResize() override { GCalls.push_back(Format("Resize %dx%d", FWidth, FHeight)); }
    bool DoBeginScene() override {
        GCalls.push_back("BeginScene");
        return TContext3D::DoBeginScene();
    }
    void DoEndScene() override {
        GCalls.push_back("EndScene");
        TContext3D::DoEndScene();
    }
    void DoClear(TClearTargets ATarget, TAlphaColor AColor, float ADepth, std::uint32_t AStencil) override {
        GCalls.push_back(Format("Clear %d %x %f %d", ATarget.Bits(), AColor, ADepth, AStencil));
    }
    void DoSetContextState(TContextState AState) override { GCalls.push_back(Format("State %d", AState)); }
    // Only the fact of the call is kept for the stencil and scissor hooks; their arguments cannot
    // be checked through GCalls.
    void DoSetStencilOp(TStencilOp, TStencilOp, TStencilOp) override { GCalls.push_back("StencilOp"); }
    void DoSetStencilFunc(TStencilFunc, std::uint32_t, std::uint32_t) override { GCalls.push_back("StencilFunc"); }
    void DoSetScissorRect(const TRect&) override { GCalls.push_back("Scissor"); }
    void DoDrawPrimitivesBatch(TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                               const TVertexDeclaration& ADecl,
                               std::int32_t AVertexSize, std::int32_t AVertexCount, std::int32_t AIndexSize,
                               std::int32_t AIndexCount) override {
        GCalls.push_back(Format("Draw %d decl=%d vs=%d vc=%d is=%d ic=%d opacity=%.2f", AKind, ADecl.size(),
                                AVertexSize, AVertexCount, AIndexSize, AIndexCount, FCurrentOpacity));
        // Both lists are emptied at each draw, so they never mix two draws, and they stay empty
        // when the data is absent.
        GDrawnVertices.clear();
        GDrawnIndices.clear();
        // The position is read from the first bytes of each vertex, which holds only when the
        // declaration starts with it. Other layouts leave GDrawnVertices empty.
        if (AVertices != nullptr && !ADecl.empty() && ADecl[0].Format == TVertexFormat::Vertex)
            for (std::int32_t i = 0; i < AVertexCount; ++i) {
                TPoint3D p;
                std::memcpy(&p, static_cast<const std::uint8_t*>(AVertices) + i * AVertexSize, sizeof p);
                GDrawnVertices.push_back(p);
            }
        for (std::int32_t i = 0; AIndices != nullptr && i < AIndexCount; ++i) {
            // The index bytes go into a zeroed 32-bit value, so a two-byte index fills the low
            // half on a little-endian machine. AIndexSize must not exceed four.
            std::uint32_t v = 0;
            std::memcpy(&v, static_cast<const std::uint8_t*>(AIndices) + i * AIndexSize,
                        static_cast<std::size_t>(AIndexSize));
            GDrawnIndices.push_back(v);
        }
    }
    // Fills the target with a pattern instead of rendered pixels: opaque, with y * 16 + x in the
    // low bits, so x = 3, y = 2 gives 0xFF000023. Coordinates count from the corner of ARect, and
    // APitch is in bytes. Values repeat once a row is wider than 16.
    void DoCopyToBits(void* ABits, std::int32_t APitch, const TRect& ARect) override {
        for (std::int32_t y = 0; y < ARect.Height(); ++y)
            for (std::int32_t x = 0; x < ARect.Width(); ++x)
                reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(ABits) + y * APitch)[x] =
                    0xFF000000u | static_cast<std::uint32_t>(y * 16 + x);
    }
    void DoSetShaders(TContextShader* AVertex, TContextShader* APixel) override {
        // A missing shader is written as "-", so "Shaders - -" records that both were taken away.
        GCalls.push_back(Format("Shaders %s %s", AVertex ? AVertex->Name() : "-", APixel ? APixel->Name() : "-"));
    }
    void DoSetShaderVariable(std::string_view AName, std::span<const TVector3D> AData) override {
        GCalls.push_back(Format("Vectors %s %d", AName, AData.size()));
        // Replaces the earlier values for the name, also when the new span is shorter. GCalls
        // still shows how many vectors came each time.
        GVectors[std::string(AName)].assign(AData.begin(), AData.end());
    }
    void DoSetShaderVariable(std::string_view AName, TTexture*) override {
        GCalls.push_back(Format("Texture %s", AName));
    }
    void DoSetShaderVariable(std::string_view AName, const TMatrix3D& AMatrix) override {
        GCalls.push_back(Format("Matrix %s", AName));
        GMatrices[std::string(AName)] = AMatrix;
    }
};

class TRecordingClass : public TContext3DClassOf<TRecordingContext> {
public:
    std::string_view ClassName() const override { return "TRecordingContext"; }
    bool Valid() const override { return true; }
    void DoInitializeShader(TContextShader& AShader) const override {
        // Counting up before use makes the first handle 101. Shaders and textures draw on the same
        // counter, so no two of them get the same handle, and none gets the 0 that is set on
        // release.
        AShader.SetHandle(++FNextHandle);
        GCalls.push_back(Format("CompileShader %s", AShader.Name()));
    }
    void DoFinalizeShader(TContextShader& AShader) const override {
        GCalls.push_back(Format("ReleaseShader %s", AShader.Name()));
        AShader.SetHandle(0);
    }
    void DoInitializeTexture(TTexture& ATexture) const override {
        ATexture.SetHandle(++FNextHandle);
        GCalls.push_back(Format("InitTexture %dx%d", ATexture.Width(), ATexture.Height()));
    }
    void DoFinalizeTexture(TTexture& ATexture) const override {
        GCalls.push_back("FinalizeTexture");
        ATexture.SetHandle(0);
    }
    void DoUpdateTexture(TTexture&, const void*, std::int32_t APitch) const override {
        GCalls.push_back(Format("UpdateTexture %d", APitch));
    }
    // Mutable because the hooks are const and RecordingClass is a const object. It is never set
    // back, so handle values depend on what ran before.
    mutable std::uintptr_t FNextHandle = 100;
};

// One object for the whole program, since an inline variable is shared by the source files that
// include it.
inline const TRecordingClass RecordingClass;
inline const TContext3DClass& TRecordingContext::ContextClass() const { return RecordingClass; }

// Records "Apply" before the base applies the material, so the shader calls that follow from it
// come after that entry. Reset is recorded without calling the base.
class TRecordingMaterial : public TCustomMaterial {
protected:
    void DoApply(TContext3D& AContext) override {
        GCalls.push_back("Apply");
        TCustomMaterial::DoApply(AContext);
    }
    void DoReset(TContext3D&) override { GCalls.push_back("Reset"); }
};

}  // namespace GraphicsTest

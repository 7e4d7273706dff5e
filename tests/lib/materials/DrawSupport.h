#pragma once
// Drawing with generated stages on the real driver: a full-target quad
// through a test material, the host record registered as "ShaderData" and
// pushed with the program's uniform buffers, one instance with the identity
// model matrix.

#include "lib/context/ContextFixture.h"
#include "lib/materials/MaterialsSupport.h"

namespace TavolinTest {

// A record whose matrices are identities, with fog off and no lights.
inline Tavolin::TTavolinShaderData IdentityShaderData() {
    Tavolin::TTavolinShaderData d = Tavolin::TTavolinShaderData::Create();
    d.ModelViewProjectionMatrix = Fw::TMatrix3D::Identity();
    d.ViewMatrix = Fw::TMatrix3D::Identity();
    d.ProjectionMatrix = Fw::TMatrix3D::Identity();
    d.EyePos = Fw::TVector3D::Create(0, 0, -1, 1);
    d.FogMode = 0;
    return d;
}

// Replaces the user's surface hook of the fragment builder.
inline void SetSurfaceHook(Tavolin::TTavolinGLSLFragmentShader& AFragment, std::vector<std::string> ALines) {
    auto* hook = static_cast<Tavolin::TTavolinSurfaceShaderFuncNode*>(AFragment.Globals()->Functions()->FindNode(
        Tavolin::NodeClass<Tavolin::TTavolinSurfaceShaderFuncNode>(), "", false));
    ASSERT_NE(hook, nullptr);
    hook->SourceCode() = std::move(ALines);
}

class GeneratedDrawTest : public ContextTest {
protected:
    static constexpr std::int32_t Size = 16;
    static constexpr std::uint32_t ClearColor = 0xFF0000FFu;  // opaque blue

    // Draws the quad and answers the picture (BGRA, top row first).
    std::vector<std::uint8_t> Draw(const TStages& AStages, const Tavolin::TTavolinShaderData& AData) {
        auto* vs = MakeShader("generated", Fw::TContextShaderKind::VertexShader, AStages.Vertex->ToString());
        auto* ps = MakeShader("generated", Fw::TContextShaderKind::PixelShader, AStages.Fragment->ToString());
        TTestMaterial material(vs, ps, "");
        TContextPtr context = MakeContext(Size, Size);
        const Fw::TVertexBuffer vb =
            ColoredVertices({{{-1, -1, 0}, 0}, {{1, -1, 0}, 0}, {{1, 1, 0}, 0}, {{-1, 1, 0}, 0}});
        const Fw::TIndexBuffer ib = Indices({0, 1, 2, 0, 2, 3});
        const Fw::TMatrix3D model = Fw::TMatrix3D::Identity();
        EXPECT_TRUE(context->BeginSceneRendering());
        context->Clear(ClearColor);
        context->ApplyMaterial(&material);
        Tavolin::TShaderProgram* program = Tavolin::TTavolinContext::GetCurrentProgram();
        EXPECT_NE(program, nullptr);
        if (program != nullptr) {
            EXPECT_NE(program->RegisterUniformBuffer("ShaderData", &AData, sizeof AData), nullptr);
            program->PushUniformBuffers();
            context->SetInstances(1, &model);
            context->DrawTriangles(vb, ib, nullptr, 1.0f);
            context->SetInstances(0, nullptr);
            program->UnregisterUniformBufferByName("ShaderData");
        }
        context->ResetMaterial(&material);
        context->EndSceneRendering();
        return ReadPixels(*context);
    }

    // The centre pixel as 0xAARRGGBB.
    static std::uint32_t Centre(const std::vector<std::uint8_t>& APixels) {
        return Pixel(APixels, Size, Size / 2, Size / 2);
    }
    static int Channel(std::uint32_t APixel, int AShift) { return static_cast<int>((APixel >> AShift) & 0xFF); }
};

}  // namespace TavolinTest

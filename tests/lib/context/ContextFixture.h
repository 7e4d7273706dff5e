#pragma once
// Fixture of the render-context tests: the shared GL context through the
// engine's own context class, every OpenGL class installed, the engine context
// class registered as the default, and helpers that build shaders, materials,
// render-target textures and drawing contexts.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/graphics/Context3D.h"
#include "framework/graphics/Material.h"
#include "framework/graphics/Shaders.h"
#include "framework/graphics/Texture.h"
#include "framework/graphics/VertexBuffer.h"
#include "framework/rtl/Log.h"
#include "lib/context/Tavolin.Context.Buffers.OpenGL.h"
#include "lib/context/Tavolin.Context.Extension.OpenGL.h"
#include "lib/context/Tavolin.Context.GLES.Linux.h"
#include "lib/context/Tavolin.Context.GLES.h"
#include "lib/context/Tavolin.Context.Memory.OpenGL.h"
#include "lib/context/Tavolin.Context.Shader.OpenGL.h"
#include "lib/context/Tavolin.Context.Shader.h"
#include "lib/context/Tavolin.Context.Texturing.OpenGL.h"
#include "lib/context/Tavolin.Context.Types.OpenGL.h"
#include "lib/context/Tavolin.Context.h"
#include "platform/gl/GL.h"
#include "platform/gl/GLContext.h"

namespace TavolinTest {

// A GLSL stage registered with the framework's shader manager under a name no
// other test uses.
inline Fw::TContextShader* MakeShader(std::string_view ABaseName, Fw::TContextShaderKind AKind,
                                      const std::string& ACode, Fw::TContextShaderVariables AVariables = {}) {
    const std::string name = std::string(ABaseName) + "-" + std::to_string(Tavolin::NextShaderInstanceNumber()) +
                             (AKind == Fw::TContextShaderKind::VertexShader ? ".fvs" : ".fps");
    std::vector<std::uint8_t> code(ACode.begin(), ACode.end());
    return Fw::TShaderManager::RegisterShaderFromData(
        name, AKind, ACode,
        {Fw::TContextShaderSource::Create(Fw::TContextShaderArch::GLSL, std::move(code), std::move(AVariables))});
}

// A stage of another kind byte (2 geometry, 3 and 4 tessellation).
inline Fw::TContextShader* MakeStage(std::string_view ABaseName, std::uint8_t AKind, const std::string& ACode,
                                     Fw::TContextShaderVariables AVariables = {}) {
    const std::string name =
        std::string(ABaseName) + "-" + std::to_string(Tavolin::NextShaderInstanceNumber()) + ".fgs";
    std::vector<std::uint8_t> code(ACode.begin(), ACode.end());
    return Fw::TShaderManager::RegisterShaderFromData(
        name, static_cast<Fw::TContextShaderKind>(AKind), ACode,
        {Fw::TContextShaderSource::Create(Fw::TContextShaderArch::GLSL, std::move(code), std::move(AVariables))});
}

inline Fw::TContextShaderVariable Var(std::string_view AName, Fw::TContextShaderVariableKind AKind,
                                      std::int32_t ASize = 1) {
    return Fw::TContextShaderVariable::Create(AName, AKind, 0, ASize);
}

// Vertex stage: position and colour, the model-view-projection matrix as
// four rows ("MVP").
inline const std::string ColorVertexCode = R"(#version 430
in vec3 a_Position;
in vec4 a_Color;
uniform vec4 _MVP[4];
out vec4 v_Color;
void main() {
    vec4 p = vec4(a_Position, 1.0);
    gl_Position = vec4(dot(_MVP[0], p), dot(_MVP[1], p), dot(_MVP[2], p), dot(_MVP[3], p));
    v_Color = a_Color;
}
)";

inline const std::string ColorPixelCode = R"(#version 430
in vec4 v_Color;
out vec4 o_Color;
void main() { o_Color = v_Color; }
)";

// A material of two stages naming its matrix uniform.
class TTestMaterial : public Fw::TCustomMaterial {
public:
    TTestMaterial(Fw::TContextShader* AVS, Fw::TContextShader* APS, std::string AMVPName = "MVP") {
        SetVertexShader(AVS);
        SetPixelShader(APS);
        if (!AMVPName.empty()) SetMaterialProperty(Fw::TMaterialProperty::ModelViewProjection, std::move(AMVPName));
    }
};

// Vertex stage placing each instance by its own model matrix.
inline const std::string InstancedPositionVertexCode = R"(#version 430
in vec3 a_Position;
in mat4 a_ModelMatrix;
uniform vec4 _MVP[4];
void main() {
    vec4 p = a_ModelMatrix * vec4(a_Position, 1.0);
    gl_Position = vec4(dot(_MVP[0], p), dot(_MVP[1], p), dot(_MVP[2], p), dot(_MVP[3], p));
}
)";

// Pixel stage of one colour ("Tint").
inline const std::string TintPixelCode = R"(#version 430
uniform vec4 _Tint;
out vec4 o_Color;
void main() { o_Color = _Tint; }
)";

// One colour, drawn at the instances set for the draw or, when none are, at
// the model matrix, as the engine's own materials place their draws.
class TPlacedTintMaterial : public TTestMaterial {
public:
    TPlacedTintMaterial(Fw::TContextShader* AVS, Fw::TContextShader* APS, Fw::TAlphaColor AColor)
        : TTestMaterial(AVS, APS), Color(AColor) {}
    void DoApply(Fw::TContext3D& AContext) override {
        TTestMaterial::DoApply(AContext);
        AContext.SetShaderVariable("Tint", Color);
        auto& context = static_cast<Tavolin::TTavolinContext&>(AContext);
        if (context.InstanceCount() == 0) {
            const Fw::TMatrix3D model = context.CurrentMatrix();
            context.SetInstances(1, &model);
        }
    }
    Fw::TAlphaColor Color;
};

class TTestMaterialSource : public Fw::TMaterialSource {
public:
    explicit TTestMaterialSource(std::function<Fw::TMaterial*()> AFactory) : FFactory(std::move(AFactory)) {}

protected:
    Fw::TMaterial* CreateMaterial() override { return FFactory(); }

private:
    std::function<Fw::TMaterial*()> FFactory;
};

// Frees a context through the framework's two-phase protocol.
struct TContextDeleter {
    void operator()(Fw::TContext3D* AContext) const {
        if (AContext != nullptr) AContext->Free();
    }
};
using TContextPtr = std::unique_ptr<Tavolin::TContextOpenGLLinux, TContextDeleter>;

class ContextTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Tavolin::ContextTypesOpenGL::Initialize();
        Tavolin::ContextMemoryOpenGL::Initialize();
        Tavolin::ContextExtensionOpenGL::Initialize();
        Tavolin::ContextTexturingOpenGL::Initialize();
        Tavolin::ContextBuffersOpenGL::Initialize();
        Tavolin::ContextShaderOpenGL::Initialize();
        Tavolin::ContextModule::Initialize();
        Tavolin::ContextGLES::Initialize();
    }

    // The class references go back to the base classes for the tests that
    // check the state before the OpenGL modules start.
    static void TearDownTestSuite() {
        Tavolin::ContextGLES::Finalize();
        Tavolin::TTavolinContext::ClearProgramCache();
        Tavolin::ContextShaderOpenGL::Finalize();
        Tavolin::ContextBuffersOpenGL::Finalize();
        Tavolin::ContextTexturingOpenGL::Finalize();
        Tavolin::ContextExtensionOpenGL::Finalize();
        Tavolin::ContextMemoryOpenGL::Finalize();
        Tavolin::ContextTypesOpenGL::Finalize();
    }

    void SetUp() override {
        {
            // Registration and the first creation of the shared context log
            // their lines; the tests that check them capture their own.
            Fw::Log::TCapture quiet;
            Tavolin::RegisterLinuxContext();
            ASSERT_TRUE(Tavolin::TContextOpenGLLinux::Class().Valid());
        }
        ASSERT_TRUE(Platform::GL::IsCurrent());
        Tavolin::GetGLErrors();
        Tavolin::TTavolinContextDefaults::SetDesignTime(false);
        Tavolin::TTavolinContext::ResetDrawCallDiagnostics();
    }

    void TearDown() override {
        // Nothing may be left in the GL error queue by the code under test.
        EXPECT_EQ(Tavolin::GetGLErrors(), 0u);
        FTextures.clear();
        Tavolin::TTavolinContext::ClearProgramCache();
        glUseProgram(0);
        // The engine class stays the default: it lives as long as the process.
    }

    // A render-target texture of the size and a context drawing into it.
    TContextPtr MakeContext(std::int32_t AWidth, std::int32_t AHeight, bool ADepth = true) {
        auto texture = std::make_unique<Fw::TTexture>();
        texture->SetSize(AWidth, AHeight);
        texture->SetStyle({Fw::TTextureStyle::RenderTarget});
        Fw::TTexture* raw = texture.get();
        FTextures.push_back(std::move(texture));
        return TContextPtr(static_cast<Tavolin::TContextOpenGLLinux*>(
            Tavolin::TContextOpenGLLinux::Class().CreateFromTexture(raw, Fw::TMultisample::None, ADepth)));
    }

    // The context's picture, top row first, BGRA bytes.
    static std::vector<std::uint8_t> ReadPixels(Tavolin::TTavolinContext& AContext) {
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(AContext.Width() * AContext.Height() * 4));
        AContext.CopyToBits(pixels.data(), AContext.Width() * 4, Fw::TRect{0, 0, AContext.Width(), AContext.Height()});
        return pixels;
    }

    // BGRA of the pixel (x from the left, y from the top) as 0xAARRGGBB.
    static std::uint32_t Pixel(const std::vector<std::uint8_t>& APixels, std::int32_t AWidth, std::int32_t AX,
                               std::int32_t AY) {
        const std::size_t i = (static_cast<std::size_t>(AY) * static_cast<std::size_t>(AWidth) +
                               static_cast<std::size_t>(AX)) * 4;
        return static_cast<std::uint32_t>(APixels[i]) | static_cast<std::uint32_t>(APixels[i + 1]) << 8 |
               static_cast<std::uint32_t>(APixels[i + 2]) << 16 | static_cast<std::uint32_t>(APixels[i + 3]) << 24;
    }

    std::vector<std::unique_ptr<Fw::TTexture>> FTextures;
};

// Vertices of position and packed colour.
inline Fw::TVertexBuffer ColoredVertices(std::initializer_list<std::pair<Fw::TPoint3D, Fw::TAlphaColor>> AItems) {
    Fw::TVertexBuffer vb({Fw::TVertexFormat::Vertex, Fw::TVertexFormat::Color0},
                         static_cast<std::int32_t>(AItems.size()));
    std::int32_t i = 0;
    for (const auto& [p, c] : AItems) {
        vb.SetVertices(i, p);
        vb.SetColor0(i, c);
        ++i;
    }
    return vb;
}

inline Fw::TIndexBuffer Indices(std::initializer_list<std::uint32_t> AItems) {
    Fw::TIndexBuffer ib(static_cast<std::int32_t>(AItems.size()));
    std::int32_t i = 0;
    for (std::uint32_t v : AItems) ib.SetIndices(i++, v);
    return ib;
}

// Three instances at their own places, below the model matrix's place (the
// origin; the model matrix is the identity, as the matrix uniform holds it too).
struct TThreeInstances {
    static constexpr int W = 48, H = 16;
    static constexpr float Xs[3] = {-0.6f, 0.0f, 0.6f};
    static constexpr float Y = -0.6f;
    Fw::TMatrix3D Matrices[3] = {Fw::TMatrix3D::CreateTranslation({Xs[0], Y, 0}),
                                 Fw::TMatrix3D::CreateTranslation({Xs[1], Y, 0}),
                                 Fw::TMatrix3D::CreateTranslation({Xs[2], Y, 0})};
    Fw::TMatrix3D Model = Fw::TMatrix3D::Identity();
    Fw::TVertexBuffer Quad = ColoredVertices({{{-0.2f, -0.2f, 0}, 0xFFFFFFFF}, {{0.2f, -0.2f, 0}, 0xFFFFFFFF},
                                              {{0.2f, 0.2f, 0}, 0xFFFFFFFF}, {{-0.2f, 0.2f, 0}, 0xFFFFFFFF}});
    Fw::TIndexBuffer QuadIndices = Indices({0, 1, 2, 0, 2, 3});

    static int Column(float AX) { return static_cast<int>((AX + 1) / 2 * W); }
    static int Row(float AY) { return static_cast<int>((1 - AY) / 2 * H); }
};

}  // namespace TavolinTest

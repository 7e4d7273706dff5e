#pragma once
// Fixture of the GPU resource tests: the shared GL context current, the
// OpenGL texture classes installed, and a default context class whose
// texture operations are the OpenGL texture set-up, so that framework
// textures create, fill and release their GL objects.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include "framework/graphics/Context3D.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/IOUtils.h"
#include "lib/context/Tavolin.Context.Buffers.OpenGL.h"
#include "lib/context/Tavolin.Context.Texturing.OpenGL.h"
#include "lib/context/Tavolin.Context.Types.OpenGL.h"
#include "platform/gl/GL.h"
#include "platform/gl/GLContext.h"

namespace TavolinTest {

class TTextureSetupContextClass : public Fw::TContext3DClass {
public:
    std::string_view ClassName() const override { return "TTextureSetupContext"; }
    bool Valid() const override { return Platform::GL::IsCurrent(); }
    Fw::TContext3D* CreateFromWindow(std::uintptr_t, std::int32_t, std::int32_t, Fw::TMultisample,
                                     bool) const override {
        throw Fw::EContext3DException("no drawing contexts here");
    }
    Fw::TContext3D* CreateFromTexture(Fw::TTexture*, Fw::TMultisample, bool) const override {
        throw Fw::EContext3DException("no drawing contexts here");
    }
    void DoInitializeTexture(Fw::TTexture& ATexture) const override {
        Tavolin::GLTextureSetup::InitializeTexture(ATexture, Valid());
    }
    void DoFinalizeTexture(Fw::TTexture& ATexture) const override {
        Tavolin::GLTextureSetup::FinalizeTexture(ATexture);
    }
    void DoUpdateTexture(Fw::TTexture& ATexture, const void* ABits, std::int32_t APitch) const override {
        Tavolin::GLTextureSetup::UpdateTexture(ATexture, ABits, APitch);
    }
};

// Installs the OpenGL classes of the modules the GPU resources use and, when
// it leaves, puts back what was installed before (tests of other modules in
// the same program see the state they expect).
class TInstalledClasses {
public:
    TInstalledClasses() {
        Platform::GL::CreateContext();
        FTexturing = Tavolin::TextureClass() == &Tavolin::CreateTextureOf<Tavolin::TOpenGLTavolinTexture>;
        try {
            Tavolin::BufferObjectClass().Create(Tavolin::TBufferUsage::StaticDraw,
                                                Tavolin::TBufferBindingTarget::_Array, nullptr);
            FBuffers = true;
        } catch (const Tavolin::EAbstractError&) {
            FBuffers = false;
        }
        if (Platform::GL::IsCurrent()) {
            Tavolin::GetGLErrors();
            glEnable(0x1234);  // a known error shows whether the error query is installed
            FTypes = Tavolin::GetPlatformErrors() != 0;
            Tavolin::GetGLErrors();
        }
        Tavolin::ContextTypesOpenGL::Initialize();
        Tavolin::ContextTexturingOpenGL::Initialize();
        Tavolin::ContextBuffersOpenGL::Initialize();
    }
    ~TInstalledClasses() {
        if (!FTypes) Tavolin::ContextTypesOpenGL::Finalize();
        if (!FTexturing) Tavolin::ContextTexturingOpenGL::Finalize();
        if (!FBuffers) Tavolin::ContextBuffersOpenGL::Finalize();
    }
    TInstalledClasses(const TInstalledClasses&) = delete;
    TInstalledClasses& operator=(const TInstalledClasses&) = delete;

private:
    bool FTypes = false;
    bool FTexturing = false;
    bool FBuffers = false;
};

class GpuResourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        Platform::GL::CreateContext();
        ASSERT_TRUE(Platform::GL::IsCurrent());
        FInstalled = std::make_unique<TInstalledClasses>();
        Tavolin::GetGLErrors();
        FPrevious = Fw::TContextManager::DefaultContextClass();
        Fw::TContextManager::RegisterContext(&FClass, true);
        FFolder = (std::filesystem::temp_directory_path() /
                   ("tavolin-gpures-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                      .string();
        std::filesystem::create_directories(FFolder);
        Fw::TPath::SetFolderOverride(Fw::TSpecialFolder::Public, FFolder);
    }

    void TearDown() override {
        // Nothing may be left in the GL error queue by the code under test.
        EXPECT_EQ(Tavolin::GetGLErrors(), 0u);
        Fw::TPath::SetFolderOverride(Fw::TSpecialFolder::Public, "");
        std::error_code ec;
        std::filesystem::remove_all(FFolder, ec);
        // The test's class dies with the fixture: never leave it registered.
        Fw::TContextManager::UnregisterContext(&FClass);
        if (FPrevious != nullptr) Fw::TContextManager::RegisterContext(FPrevious, true);
        FInstalled.reset();
    }

    std::unique_ptr<TInstalledClasses> FInstalled;
    std::string FFolder;
    TTextureSetupContextClass FClass;
    const Fw::TContext3DClass* FPrevious = nullptr;
};

inline GLint TexParam(GLenum ATarget, GLuint AName, GLenum ABinding, GLenum AParam) {
    GLint saved = 0, value = 0;
    glGetIntegerv(ABinding, &saved);
    glBindTexture(ATarget, AName);
    glGetTexParameteriv(ATarget, AParam, &value);
    glBindTexture(ATarget, static_cast<GLuint>(saved));
    return value;
}

inline GLint TexLevelParam(GLenum ATarget, GLenum AImageTarget, GLuint AName, GLenum ABinding, GLint ALevel,
                           GLenum AParam) {
    GLint saved = 0, value = 0;
    glGetIntegerv(ABinding, &saved);
    glBindTexture(ATarget, AName);
    glGetTexLevelParameteriv(AImageTarget, ALevel, AParam, &value);
    glBindTexture(ATarget, static_cast<GLuint>(saved));
    return value;
}

}  // namespace TavolinTest

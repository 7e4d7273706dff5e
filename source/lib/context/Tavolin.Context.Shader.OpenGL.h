#pragma once
// The OpenGL shader program: links the stages with the fixed attribute
// locations, resolves the uniforms after the naming rule, compiles stages and
// switches to the fixed program.

#include "lib/context/Tavolin.Context.Shader.h"

namespace Tavolin {

class TOpenGLShaderProgram : public TShaderProgram {
public:
    // Releases the uniform blocks, then deletes the GL program.
    ~TOpenGLShaderProgram() override;

    using TShaderProgram::Link;
    void Link(Fw::TContextShader* AVS, Fw::TContextShader* AGS, Fw::TContextShader* ATSE, Fw::TContextShader* ATSC,
              Fw::TContextShader* APS) override;
    bool Available() const override;
    void Use() override;

protected:
    explicit TOpenGLShaderProgram(const Fw::TContext3DClass* AContextClass) : TShaderProgram(AContextClass) {}
    void ReleaseUniformBuffer(TUniformBufferStruct& AStruct) override;

    friend class TShaderProgramClassOf<TOpenGLShaderProgram>;
};

class TOpenGLShaderProgramClass : public TShaderProgramClassOf<TOpenGLShaderProgram> {
public:
    std::string_view ClassName() const override { return "TOpenGLShaderProgram"; }
    std::uintptr_t BuildShader(std::uint32_t AType, std::span<const std::uint8_t> ACode,
                               bool AIsInDesignTime) const override;
    // The default program is made current lazily: a run of draws with the
    // same program binds it once. The switch to it happens before a draw or
    // a uniform upload that would see it, and at the end of a scene.
    void ActivateDefault() const override;
    void CommitDefault() const override;
    bool DefaultCurrent() const override;
    void ForgetBinding() const override;
};

// The GL error queue of the shared context drained (at most 16 codes, ORed),
// 0 without a context. The shared context stays current on the main thread
// from its creation on, so this asks the platform nothing per call.
std::uint32_t SharedContextErrors();

namespace ContextShaderOpenGL {
// Installs TOpenGLShaderProgram as the program class; Finalize restores the base.
void Initialize();
void Finalize();
const TOpenGLShaderProgramClass& OpenGLShaderProgramClass();
}  // namespace ContextShaderOpenGL

}  // namespace Tavolin

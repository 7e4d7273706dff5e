#include "lib/context/Tavolin.Context.Shader.OpenGL.h"

#include <cstring>
#include <vector>

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/Log.h"
#include "lib/context/Tavolin.Context.Buffers.h"
#include "lib/context/Tavolin.Context.Types.OpenGL.h"
#include "lib/context/Tavolin.Context.Types.h"
#include "lib/context/Tavolin.Context.h"
#include "platform/gl/GL.h"
#include "platform/gl/GLContext.h"

namespace Tavolin {

namespace {

bool SameTextNoCase(std::string_view A, std::string_view B) {
    if (A.size() != B.size()) return false;
    for (std::size_t i = 0; i < A.size(); ++i) {
        char a = A[i], b = B[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

// The array size GL reports for an active uniform of that name (ignoring
// case), 0 when the program has no such active uniform.
GLint ActiveUniformSize(GLuint AProgram, std::string_view AName) {
    GLint count = 0;
    glGetProgramiv(AProgram, GL_ACTIVE_UNIFORMS, &count);
    char name[100];
    for (GLint i = 0; i < count; ++i) {
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(AProgram, static_cast<GLuint>(i), sizeof(name), &length, &size, &type, name);
        if (SameTextNoCase(std::string_view(name, static_cast<std::size_t>(length)), AName)) return size;
    }
    return 0;
}

const Fw::TContextShaderSource* StageSource(const Fw::TContextShader& AStage) {
    const Fw::TContextShaderSource* source = &AStage.GetSourceByArch(TTavolinContext::GetShaderArch());
    if (!source->IsDefined()) source = &AStage.GetSourceByArch(Fw::TContextShaderArch::GLSL);
    return source->IsDefined() ? source : nullptr;
}

// The source bytes without the terminating zeros a caller may have kept.
std::span<const std::uint8_t> WithoutTerminator(std::span<const std::uint8_t> ACode) {
    std::size_t n = ACode.size();
    while (n > 0 && ACode[n - 1] == 0) --n;
    return ACode.first(n);
}

// The program the GL has current, as far as this module knows: every switch
// of the engine goes through Use and ActivateDefault, so a switch to the
// program already bound is left out. Unknown until the first switch, after
// the bound program was deleted and whenever code outside may have switched.
// A pending default is the switch to program 0 not yet made: the next draw,
// uniform upload or scene end makes it, unless a program is used first.
struct TBoundProgram {
    GLuint Name = 0;
    bool Known = false;
    bool DefaultPending = false;
};

TBoundProgram GBound;

}  // namespace

std::uint32_t SharedContextErrors() {
    if (!Platform::GL::ContextExists()) return 0;
    return DrainGLErrors([](void*) -> std::uint32_t { return glGetError(); }, nullptr);
}

TOpenGLShaderProgram::~TOpenGLShaderProgram() {
    const GLuint prog = static_cast<GLuint>(FProg);
    FProg = 0;
    try {
        ReleaseAllUniformBuffers();
    } catch (...) {
        // The blocks' buffers are freed either way; GL errors of a dying
        // program have nobody left to report to.
    }
    if (prog != 0 && Platform::GL::ContextExists()) {
        // A current program stays alive in the GL until it is switched off;
        // the next switch is then made whatever it looks like.
        if (GBound.Name == prog) GBound.Known = false;
        glDeleteProgram(prog);
    }
}

void TOpenGLShaderProgram::Link(Fw::TContextShader* AVS, Fw::TContextShader* AGS, Fw::TContextShader* ATSE,
                                Fw::TContextShader* ATSC, Fw::TContextShader* APS) {
    auto handle = [](Fw::TContextShader* AStage) -> GLuint {
        return AStage != nullptr ? static_cast<GLuint>(AStage->Handle()) : 0;
    };
    const GLuint prog = glCreateProgram();
    FProg = prog;
    if (AVS != nullptr) glAttachShader(prog, handle(AVS));
    if (APS != nullptr) glAttachShader(prog, handle(APS));
    for (Fw::TContextShader* stage : {AGS, ATSE, ATSC})
        if (stage != nullptr) glAttachShader(prog, handle(stage));
    for (std::size_t i = 0; i < ShaderAttributeNames.size(); ++i)
        glBindAttribLocation(prog, static_cast<GLuint>(i), std::string(ShaderAttributeNames[i]).c_str());
    glLinkProgram(prog);
    GLint status = 0;
    glGetProgramiv(prog, GL_LINK_STATUS, &status);
    if (status == 0) {
        std::string log;
        GLint length = 0;
        glGetProgramiv(prog, GL_INFO_LOG_LENGTH, &length);
        if (length > 0) {
            std::vector<char> buffer(static_cast<std::size_t>(length));
            GLsizei written = 0;
            glGetProgramInfoLog(prog, length, &written, buffer.data());
            log.assign(buffer.data(), static_cast<std::size_t>(written));
            Fw::Log::d(log);
        }
        glDeleteProgram(prog);
        FProg = 0;
        RaiseContextError(nullptr, ContextMessages::SCannotCreateShaderProgram, ClassName(), log);
    }

    struct TStage {
        Fw::TContextShader* Shader;
        std::uint8_t Kind;
    };
    const TStage stages[] = {{AVS, 0}, {AGS, 2}, {ATSE, 3}, {ATSC, 4}, {APS, 1}};
    // Texture units count from 1 across all stages of the program: a vertex
    // and a fragment sampler never share a unit.
    std::int32_t textureUnit = 1;
    for (const TStage& stage : stages) {
        if (stage.Shader == nullptr) continue;
        const Fw::TContextShaderSource* source = StageSource(*stage.Shader);
        if (source == nullptr) continue;
        for (const Fw::TContextShaderVariable& declared : source->Variables) {
            const std::string glslName = ShaderUniformName(declared.Name);
            Fw::TContextShaderVariable variable = declared;
            variable.ShaderKind = stage.Kind;
            variable.Index = glGetUniformLocation(prog, glslName.c_str());
            if (variable.Index >= 0 && variable.Kind == Fw::TContextShaderVariableKind::Texture)
                variable.TextureUnit = textureUnit++;
            if (variable.Kind == Fw::TContextShaderVariableKind::Matrix) {
                GLint size = ActiveUniformSize(prog, glslName);
                if (size <= 0) size = ActiveUniformSize(prog, glslName + "[0]");
                if (size > 0 && size != variable.Size) variable.Size = size;
            }
            if (!FVariables.emplace(declared.Name, std::move(variable)).second)
                throw Fw::EListError("Duplicates not allowed");
        }
    }
    FVS = handle(AVS);
    FGS = handle(AGS);
    FTSE = handle(ATSE);
    FTSC = handle(ATSC);
    FPS = handle(APS);
    if (SharedContextErrors() != 0)
        RaiseContextError(nullptr, ContextMessages::SCannotActivateShaderProgram, ClassName());
}

bool TOpenGLShaderProgram::Available() const {
    return FProg != 0 && FVS != 0 && FPS != 0 && glIsProgram(static_cast<GLuint>(FProg)) == GL_TRUE;
}

void TOpenGLShaderProgram::Use() {
    const auto prog = static_cast<GLuint>(FProg);
    // Still bound since the last switch (a deleted program is never taken
    // for bound): nothing to switch and nothing to check.
    if (GBound.Known && GBound.Name == prog && prog != 0 && FVS != 0 && FPS != 0) {
        GBound.DefaultPending = false;
        return;
    }
    if (!Available()) return;
    glUseProgram(prog);
    GBound = TBoundProgram{prog, true, false};
    if (SharedContextErrors() != 0) RaiseContextError(nullptr, ContextMessages::SCannotUseShaderProgram, ClassName());
}

void TOpenGLShaderProgram::ReleaseUniformBuffer(TUniformBufferStruct& AStruct) {
    if (Platform::GL::ContextExists())
        glBindBufferBase(GL_UNIFORM_BUFFER, static_cast<GLuint>(AStruct.Binding), 0);
    delete AStruct.Buffer;
    AStruct = TUniformBufferStruct{};
}

std::uintptr_t TOpenGLShaderProgramClass::BuildShader(std::uint32_t AType, std::span<const std::uint8_t> ACode,
                                                      bool AIsInDesignTime) const {
    const std::span<const std::uint8_t> code = WithoutTerminator(ACode);
    const std::string text(reinterpret_cast<const char*>(code.data()), code.size());
    const GLuint shader = glCreateShader(AType);
    const GLchar* strings[] = {text.c_str()};
    const GLint lengths[] = {static_cast<GLint>(text.size())};
    glShaderSource(shader, 1, strings, lengths);
    glCompileShader(shader);
    GLint status = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status == 0) {
        GLint length = 0;
        glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
        if (length > 0) {
            std::vector<char> buffer(static_cast<std::size_t>(length));
            GLsizei written = 0;
            glGetShaderInfoLog(shader, length, &written, buffer.data());
            const std::string log(buffer.data(), static_cast<std::size_t>(written));
            Fw::Log::d(log);
            std::string_view message;
            switch (AType) {
                case GL_VERTEX_SHADER: message = ContextMessages::SCannotCreateVertexShader; break;
                case GL_GEOMETRY_SHADER: message = ContextMessages::SCannotCreateGeometryShader; break;
                case GL_TESS_EVALUATION_SHADER: message = ContextMessages::SCannotCreateTessEvalShader; break;
                case GL_TESS_CONTROL_SHADER: message = ContextMessages::SCannotCreateTessCtrlShader; break;
                default: message = ContextMessages::SCannotCreateFragmentShader; break;
            }
            RaiseShaderCompileError(nullptr, AIsInDesignTime, message, ClassName(), log, text);
        }
    }
    return shader;
}

void TOpenGLShaderProgramClass::ActivateDefault() const {
    if (GBound.Known && GBound.Name == 0) {
        GBound.DefaultPending = false;
        return;
    }
    GBound.DefaultPending = true;
}

void TOpenGLShaderProgramClass::CommitDefault() const {
    if (!GBound.DefaultPending) return;
    GBound.DefaultPending = false;
    if (!Platform::GL::ContextExists()) return;
    glUseProgram(0);
    GBound = TBoundProgram{0, true, false};
    const std::uint32_t code = SharedContextErrors();
    if (code != 0)
        throw Fw::Exception::CreateFmt("failed to switch to default shader program (%s) - not activated (error #%d)",
                                       ClassName(), static_cast<std::int64_t>(code));
}

bool TOpenGLShaderProgramClass::DefaultCurrent() const {
    if (GBound.Known) return GBound.Name == 0 || GBound.DefaultPending;
    if (!Platform::GL::ContextExists()) return false;
    // Switched by code outside since: the GL tells.
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    return current == 0;
}

void TOpenGLShaderProgramClass::ForgetBinding() const { GBound.Known = false; }

namespace ContextShaderOpenGL {

namespace {
const TOpenGLShaderProgramClass GOpenGLProgramClass;
}

const TOpenGLShaderProgramClass& OpenGLShaderProgramClass() { return GOpenGLProgramClass; }
void Initialize() { SetShaderProgramClass(&GOpenGLProgramClass); }
void Finalize() { SetShaderProgramClass(nullptr); }

}  // namespace ContextShaderOpenGL

}  // namespace Tavolin

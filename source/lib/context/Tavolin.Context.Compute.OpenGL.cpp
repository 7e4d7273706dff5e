/*
 * Runs compute shaders on the current GL context, using a texture and, where given, a storage
 * buffer. A program is built from GLSL text and then run; a buffer has to be reserved before it is
 * passed to a run, since a run refuses one whose handle is still 0. The GL names kept here are
 * plain numbers that can outlive their context, so the buffer and program checks ask the GL about
 * them as well as comparing with 0. A run saves the texture and buffer bindings it replaces and
 * puts them back afterwards.
 */
#include "lib/context/Tavolin.Context.Compute.OpenGL.h"

#include <vector>

#include "framework/graphics/Context3D.h"
#include "framework/rtl/Log.h"
#include "lib/context/Tavolin.Context.Shader.h"
#include "platform/gl/GL.h"
#include "platform/gl/GLContext.h"

namespace Tavolin {

namespace {

// Gives 0 for components that have no case here, which Run takes as a reason to do nothing. The
// cases match those of ImageLayout, so a shader declared with that layout gets an image bound in
// the same format; a new format belongs in both.
GLenum ImageFormat(TPixelFormatEx AComponents) {
    switch (AComponents) {
        case TPixelFormatEx::RGBA8: return GL_RGBA8;
        case TPixelFormatEx::RGBA16F: return GL_RGBA16F;
        case TPixelFormatEx::RGBA32F: return GL_RGBA32F;
        case TPixelFormatEx::RG16F: return GL_RG16F;
        case TPixelFormatEx::RG32F: return GL_RG32F;
        case TPixelFormatEx::R16F: return GL_R16F;
        case TPixelFormatEx::R32F: return GL_R32F;
        default: return 0;
    }
}

std::string InfoLog(GLuint AObject, bool AProgram) {
    GLint length = 0;
    if (AProgram)
        glGetProgramiv(AObject, GL_INFO_LOG_LENGTH, &length);
    else
        glGetShaderiv(AObject, GL_INFO_LOG_LENGTH, &length);
    // The GL reports 0 when there is no log. Otherwise the length counts the terminating null
    // while written does not, so the returned string ends before it.
    if (length <= 0) return {};
    std::vector<char> buffer(static_cast<std::size_t>(length));
    GLsizei written = 0;
    if (AProgram)
        glGetProgramInfoLog(AObject, length, &written, buffer.data());
    else
        glGetShaderInfoLog(AObject, length, &written, buffer.data());
    return std::string(buffer.data(), static_cast<std::size_t>(written));
}

}  // namespace

TComputeBuffer::~TComputeBuffer() {
    if (FBuffer != 0 && Platform::GL::ContextExists()) glDeleteBuffers(1, &FBuffer);
}

bool TComputeBuffer::Reserve(std::size_t ABytes) {
    if (!Platform::GL::ContextExists()) return false;
    // A buffer that is large enough is kept with its contents. After Reserve(1000), Reserve(400)
    // returns here and the size stays 1000, while Reserve(2000) goes on to make a new buffer.
    if (FBuffer != 0 && FSize >= ABytes && glIsBuffer(FBuffer) == GL_TRUE) return true;
    if (FBuffer != 0 && glIsBuffer(FBuffer) == GL_TRUE) glDeleteBuffers(1, &FBuffer);
    FBuffer = 0;
    FSize = 0;
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    if (buffer == 0) return false;
    // Binding the new buffer replaces the general storage binding, so the old one is read first
    // and put back below, whether or not the allocation worked.
    GLint bound = 0;
    glGetIntegerv(GL_SHADER_STORAGE_BUFFER_BINDING, &bound);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
    // A request for 0 bytes still gets a store of one byte, so success always leaves a nonzero
    // handle and size.
    const std::size_t bytes = ABytes > 0 ? ABytes : 1;
    glBufferData(GL_SHADER_STORAGE_BUFFER, static_cast<GLsizeiptr>(bytes), nullptr, GL_DYNAMIC_COPY);
    const bool made = glGetError() == GL_NO_ERROR;
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, static_cast<GLuint>(bound));
    if (!made) {
        glDeleteBuffers(1, &buffer);
        return false;
    }
    // The members are set only after the allocation has succeeded; on failure both stay 0 and the
    // handle reads as not reserved.
    FBuffer = buffer;
    FSize = bytes;
    return true;
}

TComputeProgram::~TComputeProgram() {
    if (FProgram != 0 && Platform::GL::ContextExists()) {
        ShaderProgramClass().ForgetBinding();
        glDeleteProgram(FProgram);
    }
}

std::string_view TComputeProgram::ImageLayout(TPixelFormatEx AComponents) {
    switch (AComponents) {
        case TPixelFormatEx::RGBA8: return "rgba8";
        case TPixelFormatEx::RGBA16F: return "rgba16f";
        case TPixelFormatEx::RGBA32F: return "rgba32f";
        case TPixelFormatEx::RG16F: return "rg16f";
        case TPixelFormatEx::RG32F: return "rg32f";
        case TPixelFormatEx::R16F: return "r16f";
        case TPixelFormatEx::R32F: return "r32f";
        default: return {};
    }
}

// The old program is dropped before anything is compiled, so a failed build leaves FProgram at 0
// and Run then returns without drawing on the earlier program.
bool TComputeProgram::Build(const std::string& AText) {
    if (FProgram != 0) {
        ShaderProgramClass().ForgetBinding();
        glDeleteProgram(FProgram);
        FProgram = 0;
    }
    if (!Platform::GL::ContextExists()) return false;
    const GLuint shader = glCreateShader(GL_COMPUTE_SHADER);
    if (shader == 0) return false;
    const GLchar* text = AText.c_str();
    const GLint length = static_cast<GLint>(AText.size());
    glShaderSource(shader, 1, &text, &length);
    glCompileShader(shader);
    GLint status = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status == 0) {
        Fw::Log::d(InfoLog(shader, false));
        glDeleteShader(shader);
        return false;
    }
    const GLuint program = glCreateProgram();
    glAttachShader(program, shader);
    glLinkProgram(program);
    // The shader is still attached, so the GL only marks it for deletion and frees it together
    // with the program. Deleting it here covers both the failed and the successful link.
    glDeleteShader(shader);
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    if (status == 0) {
        Fw::Log::d(InfoLog(program, true));
        glDeleteProgram(program);
        return false;
    }
    FProgram = program;
    return true;
}

bool TComputeProgram::Built() const {
    return FProgram != 0 && Platform::GL::ContextExists() && glIsProgram(FProgram) == GL_TRUE;
}

void TComputeProgram::Run(Fw::TTexture* AInput, Fw::TTexture* AOutput, TPixelFormatEx AComponents,
                          const std::int32_t (&ALayout)[4], const float (&AValues)[4], std::uint32_t AGroups,
                          TPixelFormatEx AInputImage, const TComputeBuffer* ABuffer) {
    const GLenum format = AOutput != nullptr ? ImageFormat(AComponents) : 0;
    const GLenum inputFormat = AInputImage != TPixelFormatEx::None ? ImageFormat(AInputImage) : 0;
    const GLuint buffer = ABuffer != nullptr ? ABuffer->Handle() : 0;
    // At least one target is needed: an output texture with an image format, or a reserved buffer.
    // A null AOutput with a reserved buffer runs; a null AOutput without one does not, nor does a
    // valid output passed along with an unreserved buffer. All checks come before the first GL
    // call, so a refused run changes no state.
    if (FProgram == 0 || AInput == nullptr || (AOutput != nullptr && format == 0) ||
        (AOutput == nullptr && buffer == 0) || (ABuffer != nullptr && buffer == 0) || AGroups == 0 ||
        (AInputImage != TPixelFormatEx::None && inputFormat == 0))
        return;
    ShaderProgramClass().ForgetBinding();
    glUseProgram(FProgram);
    // The active unit is read before switching to unit 0, and the texture binding after it,
    // because that query answers for the active unit. The restore at the end goes in reverse for
    // the same reason.
    GLint unit = GL_TEXTURE0, bound = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(AInput->Handle()));
    // A location of -1 means the linked program has no such active uniform, so the value is
    // skipped; the same holds for the two below.
    if (const GLint at = glGetUniformLocation(FProgram, "_Input"); at >= 0) glUniform1i(at, 0);
    if (const GLint at = glGetUniformLocation(FProgram, "_Layout"); at >= 0)
        glUniform4i(at, ALayout[0], ALayout[1], ALayout[2], ALayout[3]);
    if (const GLint at = glGetUniformLocation(FProgram, "_Values"); at >= 0)
        glUniform4f(at, AValues[0], AValues[1], AValues[2], AValues[3]);
    if (AOutput != nullptr)
        glBindImageTexture(0, static_cast<GLuint>(AOutput->Handle()), 0, GL_FALSE, 0, GL_WRITE_ONLY, format);
    GLint boundBuffer = 0;
    if (buffer != 0) {
        // This is the indexed query for binding 0, separate from the general binding that Reserve
        // saves.
        glGetIntegeri_v(GL_SHADER_STORAGE_BUFFER_BINDING, 0, &boundBuffer);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, buffer);
    }
    // An image load costs the software GL less than a texel fetch.
    if (inputFormat != 0)
        glBindImageTexture(1, static_cast<GLuint>(AInput->Handle()), 0, GL_FALSE, 0, GL_READ_ONLY, inputFormat);
    // What drew into the input or cleared the output before is ordered with
    // the dispatch by the GL itself (only shader image and buffer writes need
    // a barrier before they are read), so no barrier here: on a software GL a
    // barrier waits for every queued draw.
    glDispatchCompute(AGroups, 1, 1);
    // The image writes are seen by what uses them next: texture fetches,
    // draws into or reads from the frame buffer, texture and pixel
    // read-backs, and the next compute run's image writes (and its storage
    // buffer reads, where this run had a buffer).
    glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT | GL_FRAMEBUFFER_BARRIER_BIT | GL_TEXTURE_UPDATE_BARRIER_BIT |
                    GL_PIXEL_BUFFER_BARRIER_BIT | GL_SHADER_IMAGE_ACCESS_BARRIER_BIT |
                    (buffer != 0 ? GL_SHADER_STORAGE_BARRIER_BIT : 0));
    // The image units are cleared rather than restored, so nothing may rely on an image binding in
    // unit 0 or 1 lasting across a run that uses it.
    if (AOutput != nullptr) glBindImageTexture(0, 0, 0, GL_FALSE, 0, GL_WRITE_ONLY, format);
    if (buffer != 0) glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, static_cast<GLuint>(boundBuffer));
    if (inputFormat != 0) glBindImageTexture(1, 0, 0, GL_FALSE, 0, GL_READ_ONLY, inputFormat);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    glActiveTexture(static_cast<GLenum>(unit));
    glUseProgram(0);
}

}  // namespace Tavolin

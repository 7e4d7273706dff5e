#include "lib/context/Tavolin.Context.Memory.OpenGL.h"

#include "platform/gl/GL.h"
#include "platform/gl/GLContext.h"

namespace Tavolin {

namespace {

std::int32_t QueryMemory(GLenum AName) {
    GLint value = 0;
    if (!Platform::GL::IsCurrent() || !epoxy_has_gl_extension("GL_NVX_gpu_memory_info")) return 0;
    glGetIntegerv(AName, &value);
    return value;
}

const TOpenGLMemoryManager OpenGLClass;

}  // namespace

std::int32_t TOpenGLMemoryManager::GetPlatformTotalMemory() const { return QueryMemory(0x9048); }
std::int32_t TOpenGLMemoryManager::GetPlatformCurrentMemory() const { return QueryMemory(0x9049); }

namespace ContextMemoryOpenGL {
void Initialize() { SetMemoryManagerClass(&OpenGLClass); }
void Finalize() { SetMemoryManagerClass(nullptr); }
}  // namespace ContextMemoryOpenGL

}  // namespace Tavolin

#include "lib/context/Tavolin.Context.Memory.OpenGL.h"

#include "framework/rtl/Exceptions.h"
#include "lib/context/Tavolin.Context.Extension.h"
#include "lib/context/Tavolin.Context.h"
#include "platform/gl/GL.h"
#include "platform/gl/GLContext.h"

namespace Tavolin {

namespace {

// GL knows the two values only with the vendor's memory extension; asked
// without it, it answers nothing and leaves GL_INVALID_ENUM for the next error
// check to find. So the query is made only when the context's extension list
// holds the extension.
bool HasMemoryInfo() {
    try {
        return TTavolinContext::Extensions().GetExtension("GL_NVX_gpu_memory_info");
    } catch (const Fw::Exception&) {
        return false;  // no extension list without the platform's extension class
    }
}

std::int32_t QueryMemory(GLenum AName) {
    GLint value = 0;
    if (!Platform::GL::IsCurrent() || !HasMemoryInfo()) return 0;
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

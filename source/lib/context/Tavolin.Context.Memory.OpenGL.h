#pragma once
// Video memory through the vendor memory-information extension of OpenGL.

#include "lib/context/Tavolin.Context.Memory.h"

namespace Tavolin {

class TOpenGLMemoryManager : public TTavolinMemoryManager {
public:
    // GL_GPU_MEMORY_INFO_TOTAL_AVAILABLE_MEMORY_NVX (0x9048) and
    // GL_GPU_MEMORY_INFO_CURRENT_AVAILABLE_VIDMEM_NVX (0x9049), in kilobytes;
    // 0 without a current context or when the context's extension list lacks
    // GL_NVX_gpu_memory_info (the query is then not made, so no GL error is
    // left behind).
    std::int32_t GetPlatformTotalMemory() const override;
    std::int32_t GetPlatformCurrentMemory() const override;
};

namespace ContextMemoryOpenGL {
// Installs TOpenGLMemoryManager as the memory manager class; Finalize restores the base.
void Initialize();
void Finalize();
}  // namespace ContextMemoryOpenGL

}  // namespace Tavolin

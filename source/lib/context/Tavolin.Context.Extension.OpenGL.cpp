#include "lib/context/Tavolin.Context.Extension.OpenGL.h"

#include "lib/context/Tavolin.Context.Types.OpenGL.h"
#include "lib/context/Tavolin.Context.h"
#include "platform/gl/GL.h"
#include "platform/gl/GLContext.h"

namespace Tavolin {

void TOpenGLExtensions::Fill() {
    // The list is filled once: from the shared context, made when first
    // needed, never from none (it would stay empty).
    if (!Platform::GL::IsCurrent()) TTavolinContext::IsContextAvailable();
    const std::string text = Platform::GL::GetString(GL_EXTENSIONS);
    if (GetGLErrors() != 0) return;
    SetFromText(text);
    FRenderer = Platform::GL::GetString(GL_RENDERER);
    for (char& c : FRenderer)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
}

namespace ContextExtensionOpenGL {
void Initialize() { SetExtensionsClass(&Detail::CreateExtensions<TOpenGLExtensions>); }
void Finalize() { SetExtensionsClass(nullptr); }
}  // namespace ContextExtensionOpenGL

}  // namespace Tavolin

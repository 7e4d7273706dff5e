#pragma once
// The extension list of the shared GL context.

#include "lib/context/Tavolin.Context.Extension.h"

namespace Tavolin {

class TOpenGLExtensions : public TExtensions {
protected:
    // GL_EXTENSIONS split at blanks; empty when a GL error is pending after
    // the query. The renderer is GL_RENDERER in upper case.
    void Fill() override;

    friend std::unique_ptr<TExtensions> Detail::CreateExtensions<TOpenGLExtensions>();
};

namespace ContextExtensionOpenGL {
// Installs TOpenGLExtensions as the extension class; Finalize restores the base.
void Initialize();
void Finalize();
}  // namespace ContextExtensionOpenGL

}  // namespace Tavolin

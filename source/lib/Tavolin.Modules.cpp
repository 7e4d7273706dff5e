#include "lib/Tavolin.Modules.h"

#include "framework/controls3d/Controls3DModule.h"
#include "framework/core/CoreModule.h"
#include "framework/forms/FormsModule.h"
#include "framework/graphics/GraphicsModule.h"
#include "framework/rtl/Modules.h"
#include "lib/context/Tavolin.Context.Buffers.OpenGL.h"
#include "lib/context/Tavolin.Context.Extension.OpenGL.h"
#include "lib/context/Tavolin.Context.GLES.Linux.h"
#include "lib/context/Tavolin.Context.GLES.h"
#include "lib/context/Tavolin.Context.Memory.OpenGL.h"
#include "lib/context/Tavolin.Context.Shader.OpenGL.h"
#include "lib/context/Tavolin.Context.Texturing.OpenGL.h"
#include "lib/context/Tavolin.Context.Types.OpenGL.h"
#include "lib/context/Tavolin.Context.h"
#include "lib/definitions/Tavolin.DefTypes.h"
#include "lib/definitions/Tavolin.Exporter.h"
#include "lib/definitions/Tavolin.Loader.h"
#include "lib/formats/tvx/Tavolin.TVX.Loader.h"

namespace Tavolin {

void StartModules() {
    Fw::StartModules({
        Fw::CoreModule::Module,
        Fw::GraphicsModule::Module,
        Fw::Controls3DModule::Module,
        Fw::FormsModule::Module,
        // GPU context: the OpenGL classes go into the class references, then
        // the context defaults, then the Linux context registers as the
        // framework's default 3D context.
        {"Tavolin.Context.Types.OpenGL", &ContextTypesOpenGL::Initialize, &ContextTypesOpenGL::Finalize},
        {"Tavolin.Context.Memory.OpenGL", &ContextMemoryOpenGL::Initialize, &ContextMemoryOpenGL::Finalize},
        {"Tavolin.Context.Extension.OpenGL", &ContextExtensionOpenGL::Initialize, &ContextExtensionOpenGL::Finalize},
        {"Tavolin.Context.Texturing.OpenGL", &ContextTexturingOpenGL::Initialize, &ContextTexturingOpenGL::Finalize},
        {"Tavolin.Context.Buffers.OpenGL", &ContextBuffersOpenGL::Initialize, &ContextBuffersOpenGL::Finalize},
        {"Tavolin.Context.Shader.OpenGL", &ContextShaderOpenGL::Initialize, &ContextShaderOpenGL::Finalize},
        {"Tavolin.Context", &ContextModule::Initialize, &ContextModule::Finalize},
        {"Tavolin.Context.GLES", &ContextGLES::Initialize, &ContextGLES::Finalize},
        {"Tavolin.Context.GLES.Linux", &ContextGLESLinux::Initialize, &ContextGLESLinux::Finalize},
        // Definitions, then the registries, then the native format's loader
        // and exporter.
        {"Tavolin.DefTypes", &DefTypes::Initialize, &DefTypes::Finalize},
        {"Tavolin.Loader", &Loader::Initialize, &Loader::Finalize},
        {"Tavolin.Exporter", &Exporter::Initialize, &Exporter::Finalize},
        {"Tavolin.TVX.Loader", &TVX::Initialize, &TVX::Finalize},
    });
}

void StopModules() { Fw::StopModules(); }

}  // namespace Tavolin

// The stored-form reader of the object model: any text creates a root
// component with its children (3D controls, cameras, lights, the engine's
// bitmap cache) or fails with EReadError, leaving nothing alive. A read root
// writes a description that reads again, to a root that writes the same.

#include "framework/controls3d/Controls3DModule.h"
#include "framework/core/Classes.h"
#include "framework/core/CoreModule.h"
#include "framework/core/FormStreaming.h"
#include "framework/graphics/GraphicsModule.h"
#include "framework/rtl/Modules.h"
#include "fuzz/FuzzSupport.h"
#include "lib/definitions/Tavolin.DefTypes.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TavolinFuzz::SilenceLog();
    Fw::StartModules({Fw::CoreModule::Module, Fw::GraphicsModule::Module, Fw::Controls3DModule::Module,
                      {"Tavolin.DefTypes", &Tavolin::DefTypes::Initialize, &Tavolin::DefTypes::Finalize}});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string written;
    try {
        Fw::TObjectPtr<Fw::TComponent> root(Fw::CreateComponentFromText(TavolinFuzz::AsText(data, size), nullptr));
        if (!root) return 0;
        written = Fw::WriteComponentToText(root.get());
    } catch (const Fw::Exception&) {
        return 0;
    }
    try {
        Fw::TObjectPtr<Fw::TComponent> again(Fw::CreateComponentFromText(written, nullptr));
        if (!again) TavolinFuzz::Fail("a written form reads as nothing", written);
        if (const std::string rewritten = Fw::WriteComponentToText(again.get()); rewritten != written)
            TavolinFuzz::Fail("a written form reads back differently", written + "\n--- again:\n" + rewritten);
    } catch (const Fw::Exception& e) {
        TavolinFuzz::Fail("a written form does not read again", e.Message() + "\n" + written);
    }
    return 0;
}

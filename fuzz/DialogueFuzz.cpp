// The dialogue file reader: any text fills a dialogue system or fails with a
// clean exception. A system that was read and could be saved reads back from
// its own file and saves the same bytes again (a system without dialogues
// writes a "dialogues" element without children, which the reader refuses).

#include "framework/rtl/Streams.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/GameplayModules.h"
#include "lib/gameplay/Tavolin.Utils.Dialogue.System.h"

using namespace Tavolin;

namespace {

using TSystemPtr = Fw::TObjectPtr<TTavolinDialogueSystem>;

std::string Save(TTavolinDialogueSystem* ASystem) {
    Fw::TMemoryStream stream;
    ASystem->SaveToStream(&stream);
    return std::string(reinterpret_cast<const char*>(stream.Memory()), static_cast<std::size_t>(stream.Size()));
}

void Load(TTavolinDialogueSystem* ASystem, std::string_view AText) {
    Fw::TMemoryStream stream;
    stream.WriteBuffer(AText.data(), static_cast<std::int64_t>(AText.size()));
    stream.SetPosition(0);
    ASystem->LoadFromStream(&stream);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TavolinFuzz::StartDialogueModules();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string written;
    {
        TSystemPtr system(Fw::Create<TTavolinDialogueSystem>(nullptr));
        try {
            Load(system.get(), TavolinFuzz::AsText(data, size));
        } catch (const Fw::Exception&) {
            // What was read before the failure stays and must still save.
        }
        if (system->Dialogues()->Count() == 0) return 0;
        try {
            written = Save(system.get());
        } catch (const EKw_XmlStoringError&) {
            return 0;  // a text that cannot be stored (a character 0 inside a text)
        }
    }
    TSystemPtr again(Fw::Create<TTavolinDialogueSystem>(nullptr));
    try {
        Load(again.get(), written);
    } catch (const Fw::Exception& e) {
        TavolinFuzz::Fail("a saved dialogue file does not read again", e.Message() + "\n" + written);
    }
    if (Save(again.get()) != written) TavolinFuzz::Fail("a saved dialogue file reads back differently", written);
    return 0;
}

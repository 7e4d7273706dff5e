// The skill-system file reader: any bytes give a skill system or a clean
// error, and what a read system writes reads back into one that writes the
// same document again. The clock stands still and the worker is stopped, so
// pending level-ups stay as read.

#include <string>

#include "framework/core/CoreModule.h"
#include "framework/rtl/Modules.h"
#include "framework/rtl/Streams.h"
#include "framework/rtl/Time.h"
#include "fuzz/FuzzSupport.h"
#include "lib/gameplay/Tavolin.Utils.Language.h"
#include "lib/gameplay/Tavolin.Utils.SkillSystem.h"
#include "lib/gameplay/Tavolin.Xml.Document.h"
#include "lib/gameplay/Tavolin.Xml.Node.h"

namespace {

using Tavolin::TTavolinSkillSystem;

Fw::TSteppedClock GClock(1'000'000'000'000);  // 1 000 000 ms

Fw::TObjectPtr<TTavolinSkillSystem> NewSystem() {
    Fw::TObjectPtr<TTavolinSkillSystem> system(Fw::Create<TTavolinSkillSystem>(nullptr));
    system->Leveling()->Terminate();
    system->Leveling()->WaitFor();
    return system;
}

std::string Save(TTavolinSkillSystem& ASystem) {
    Fw::TMemoryStream stream;
    ASystem.SaveToStream(&stream);
    return std::string(reinterpret_cast<const char*>(stream.Memory()), static_cast<std::size_t>(stream.Size()));
}

void Load(TTavolinSkillSystem& ASystem, const void* AData, std::size_t ASize) {
    Fw::TMemoryStream stream;
    stream.WriteBuffer(AData, static_cast<std::int64_t>(ASize));
    stream.SetPosition(0);
    ASystem.LoadFromStream(&stream);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    using namespace Tavolin;
    TavolinFuzz::SilenceLog();
    Fw::SetClock(&GClock);
    Fw::StartModules({Fw::CoreModule::Module,
                      {"Tavolin.Xml.Node", &XmlNode::Initialize, &XmlNode::Finalize},
                      {"Tavolin.Xml.Document", &XmlDocument::Initialize, &XmlDocument::Finalize},
                      {"Tavolin.Utils.Language", &UtilsLanguage::Initialize, &UtilsLanguage::Finalize},
                      {"Tavolin.Utils.SkillSystem", &UtilsSkillSystem::Initialize, &UtilsSkillSystem::Finalize}});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string first;
    try {
        Fw::TObjectPtr<TTavolinSkillSystem> system = NewSystem();
        Load(*system, data, size);
        first = Save(*system);
    } catch (const Fw::Exception&) {
        return 0;
    }
    // A level-up saved with more progress than the clock shows is read as
    // started at 1 ms: from the second reading on the documents agree.
    try {
        Fw::TObjectPtr<TTavolinSkillSystem> second = NewSystem();
        Load(*second, first.data(), first.size());
        const std::string written = Save(*second);
        Fw::TObjectPtr<TTavolinSkillSystem> third = NewSystem();
        Load(*third, written.data(), written.size());
        const std::string rewritten = Save(*third);
        if (rewritten != written) TavolinFuzz::Fail("a written skill system reads back different", written + "\n--\n" + rewritten);
    } catch (const Fw::Exception& e) {
        TavolinFuzz::Fail("a written skill system does not read again", e.Message() + "\n" + first);
    }
    return 0;
}

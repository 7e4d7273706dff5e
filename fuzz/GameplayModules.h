#pragma once
// The module start-up of the harnesses of the dialogue files and the maps
// they hold: the core, the XML tree, the language and parameter maps and the
// dialogue units, started once from LLVMFuzzerInitialize and stopped at exit.

#include <cstdlib>

#include "framework/core/CoreModule.h"
#include "framework/rtl/Modules.h"
#include "fuzz/FuzzSupport.h"
#include "lib/gameplay/Tavolin.Utils.Dialogue.Reader.h"
#include "lib/gameplay/Tavolin.Utils.Dialogue.System.h"
#include "lib/gameplay/Tavolin.Utils.Dialogue.Types.h"
#include "lib/gameplay/Tavolin.Utils.Dialogue.Writer.h"
#include "lib/gameplay/Tavolin.Utils.Language.h"
#include "lib/gameplay/Tavolin.Utils.Parameters.h"
#include "lib/gameplay/Tavolin.Xml.Document.h"
#include "lib/gameplay/Tavolin.Xml.Node.h"

namespace TavolinFuzz {

inline void StartDialogueModules() {
    using namespace Tavolin;
    SilenceLog();
    Fw::StartModules({Fw::CoreModule::Module,
                      {"Tavolin.Xml.Node", &XmlNode::Initialize, &XmlNode::Finalize},
                      {"Tavolin.Xml.Document", &XmlDocument::Initialize, &XmlDocument::Finalize},
                      {"Tavolin.Utils.Language", &UtilsLanguage::Initialize, &UtilsLanguage::Finalize},
                      {"Tavolin.Utils.Parameters", &UtilsParameters::Initialize, &UtilsParameters::Finalize},
                      {"Tavolin.Utils.Dialogue.Types", &UtilsDialogueTypes::Initialize, &UtilsDialogueTypes::Finalize},
                      {"Tavolin.Utils.Dialogue.Writer", &UtilsDialogueWriter::Initialize, &UtilsDialogueWriter::Finalize},
                      {"Tavolin.Utils.Dialogue.Reader", &UtilsDialogueReader::Initialize, &UtilsDialogueReader::Finalize},
                      {"Tavolin.Utils.Dialogue.System", &UtilsDialogueSystem::Initialize,
                       &UtilsDialogueSystem::Finalize}});
    std::atexit([] { Fw::StopModules(); });
}

}  // namespace TavolinFuzz

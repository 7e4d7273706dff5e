#include "framework/core/CoreModule.h"
#include "framework/rtl/Modules.h"
#include "lib/gameplay/Tavolin.Utils.Dialogue.Reader.h"
#include "lib/gameplay/Tavolin.Utils.Dialogue.System.h"
#include "lib/gameplay/Tavolin.Utils.Dialogue.Types.h"
#include "lib/gameplay/Tavolin.Utils.Dialogue.Writer.h"
#include "lib/gameplay/Tavolin.Utils.Language.h"
#include "lib/gameplay/Tavolin.Utils.Parameters.h"
#include "lib/gameplay/Tavolin.Xml.Document.h"
#include "lib/gameplay/Tavolin.Xml.Node.h"
#include "support/TestModules.h"

namespace TavolinTest {

void StartTestModules() {
    Fw::StartModules({
        Fw::CoreModule::Module,
        {"Tavolin.Xml.Node", &Tavolin::XmlNode::Initialize, &Tavolin::XmlNode::Finalize},
        {"Tavolin.Xml.Document", &Tavolin::XmlDocument::Initialize, &Tavolin::XmlDocument::Finalize},
        {"Tavolin.Utils.Language", &Tavolin::UtilsLanguage::Initialize, &Tavolin::UtilsLanguage::Finalize},
        {"Tavolin.Utils.Parameters", &Tavolin::UtilsParameters::Initialize, &Tavolin::UtilsParameters::Finalize},
        {"Tavolin.Utils.Dialogue.Types", &Tavolin::UtilsDialogueTypes::Initialize,
         &Tavolin::UtilsDialogueTypes::Finalize},
        {"Tavolin.Utils.Dialogue.Writer", &Tavolin::UtilsDialogueWriter::Initialize,
         &Tavolin::UtilsDialogueWriter::Finalize},
        {"Tavolin.Utils.Dialogue.Reader", &Tavolin::UtilsDialogueReader::Initialize,
         &Tavolin::UtilsDialogueReader::Finalize},
        {"Tavolin.Utils.Dialogue.System", &Tavolin::UtilsDialogueSystem::Initialize,
         &Tavolin::UtilsDialogueSystem::Finalize},
    });
}

void StopTestModules() { Fw::StopModules(); }

}  // namespace TavolinTest

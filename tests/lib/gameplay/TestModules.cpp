/*
 * Brings up the framework and library modules that test code depends on, and takes them down
 * again. One function hands the framework a single ordered list of modules, and the other asks it
 * to stop them. No list is kept here: the stop call passes nothing, so what was started is state
 * held by the framework, and the two calls belong together as a pair, start first.
 */
#include "framework/core/CoreModule.h"
#include "lib/assets/Tavolin.AssetsManager.h"
#include "lib/context/Tavolin.Context.Texturing.h"
#include "lib/definitions/Tavolin.DefTypes.h"
#include "lib/definitions/Tavolin.Exporter.h"
#include "lib/definitions/Tavolin.Loader.h"
#include "lib/formats/Tavolin.Imaging.Formats.h"
#include "lib/formats/Tavolin.Imaging.Utility.h"
#include "lib/formats/Tavolin.Imaging.h"
#include "framework/forms/FormsModule.h"
#include "framework/graphics/GraphicsModule.h"
#include "framework/rtl/Modules.h"
#include "lib/gameplay/Tavolin.Utils.Dialogue.Reader.h"
#include "lib/gameplay/Tavolin.Utils.Dialogue.System.h"
#include "lib/gameplay/Tavolin.Utils.Dialogue.Types.h"
#include "lib/gameplay/Tavolin.Utils.Dialogue.Writer.h"
#include "lib/gameplay/Tavolin.UI.Inventory.Simple.h"
#include "lib/gameplay/Tavolin.UI.Inventory.h"
#include "lib/gameplay/Tavolin.Utils.Inventory.h"
#include "lib/gameplay/Tavolin.Utils.Language.h"
#include "lib/gameplay/Tavolin.Utils.Parameters.h"
#include "lib/gameplay/Tavolin.Utils.SkillSystem.h"
#include "lib/gameplay/Tavolin.Xml.Document.h"
#include "lib/gameplay/Tavolin.Xml.Node.h"
#include "support/TestModules.h"

namespace TavolinTest {

// The list runs from the base upwards: framework modules, then asset types and imaging, XML,
// language and parameters, dialogue, inventory and skills, and the inventory UI last. Keep a new
// entry behind the ones it builds on, as Tavolin.Xml.Document stands behind Tavolin.Xml.Node.
void StartTestModules() {
    // The framework entries are ready-made module values, while the library entries are built in
    // place from a name and the addresses of two functions. Nothing is initialized while the list
    // is being built, since the functions are only pointed to. The compiler checks that the
    // functions exist but not that the name string matches them, so change both together.
    Fw::StartModules({
        Fw::CoreModule::Module,
        Fw::GraphicsModule::Module,
        Fw::FormsModule::Module,
        // Asset packages carry inventory and skill files.
        {"Tavolin.DefTypes", &Tavolin::DefTypes::Initialize, &Tavolin::DefTypes::Finalize},
        {"Tavolin.Loader", &Tavolin::Loader::Initialize, &Tavolin::Loader::Finalize},
        {"Tavolin.Exporter", &Tavolin::Exporter::Initialize, &Tavolin::Exporter::Finalize},
        {"Tavolin.Imaging.Utility", &Tavolin::ImagingUtility::Initialize, &Tavolin::ImagingUtility::Finalize},
        {"Tavolin.Imaging.Formats", &Tavolin::ImagingFormats::Initialize, &Tavolin::ImagingFormats::Finalize},
        {"Tavolin.Imaging", &Tavolin::Imaging::Initialize, &Tavolin::Imaging::Finalize},
        {"Tavolin.AssetsManager", &Tavolin::AssetsManager::Initialize, &Tavolin::AssetsManager::Finalize},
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
        {"Tavolin.Utils.Inventory", &Tavolin::UtilsInventory::Initialize, &Tavolin::UtilsInventory::Finalize},
        {"Tavolin.Utils.SkillSystem", &Tavolin::UtilsSkillSystem::Initialize, &Tavolin::UtilsSkillSystem::Finalize},
        {"Tavolin.UI.Inventory", &Tavolin::UIInventory::Initialize, &Tavolin::UIInventory::Finalize},
        {"Tavolin.UI.Inventory.Simple", &Tavolin::UIInventorySimple::Initialize, &Tavolin::UIInventorySimple::Finalize},
    });
}

// Takes no list, so it relies on an earlier StartTestModules call for the Finalize functions
// registered there.
void StopTestModules() { Fw::StopModules(); }

}  // namespace TavolinTest

/*
 * Hands the framework one ordered list of modules to start, and later asks it to stop them. The
 * list opens with the framework's own four modules, passed as ready-made Module objects. Each
 * engine entry after them is a name with the addresses of an Initialize and a Finalize function.
 * Nothing is initialised by building the list: control passes to the framework, which receives the
 * functions in the order written. This code keeps no state of its own between start and stop, so
 * the order of the entries is the one thing to get right when a module is added or moved.
 */
#include "lib/Tavolin.Modules.h"

#include "framework/controls3d/Controls3DModule.h"
#include "framework/core/CoreModule.h"
#include "framework/forms/FormsModule.h"
#include "framework/graphics/GraphicsModule.h"
#include "framework/rtl/Modules.h"
#include "lib/assets/Tavolin.AssetsManager.h"
#include "lib/audio/Tavolin.Audio.FMOD.h"
#include "lib/audio/Tavolin.Controller.Input.AudioManager.h"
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
#include "lib/formats/Tavolin.Imaging.DDS.h"
#include "lib/formats/Tavolin.Imaging.Formats.h"
#include "lib/formats/Tavolin.Imaging.TGA.h"
#include "lib/formats/Tavolin.Imaging.Utility.h"
#include "lib/formats/Tavolin.Imaging.h"
#include "lib/formats/obj/Tavolin.OBJ.Loader.h"
#include "lib/formats/gltf/Tavolin.GLTF.Loader.h"
#include "lib/formats/tvx/Tavolin.TVX.Loader.h"
#include "lib/input/Tavolin.Controller.Input.h"
#include "lib/input/Tavolin.Controller.Input.Character.h"
#include "lib/input/Tavolin.Controller.Input.FirstPerson.h"
#include "lib/input/Tavolin.Controller.Input.GamePad.Linux.h"
#include "lib/input/Tavolin.Controller.Input.Keyboard.Linux.h"
#include "lib/input/Tavolin.Controller.Input.Mouse.Linux.h"
#include "lib/input/Tavolin.Controller.Input.TriggerPoints.h"
#include "lib/input/Tavolin.Controller.Input.XInput.h"
#include "lib/materials/Tavolin.Material.Behaviours.h"
#include "lib/materials/Tavolin.Material.Default.h"
#include "lib/materials/Tavolin.Material.VertexColor.h"
#include "lib/materials/Tavolin.Material.Lambert.h"
#include "lib/materials/Tavolin.Material.Phong.h"
#include "lib/materials/Tavolin.Material.Blinn.h"
#include "lib/materials/Tavolin.Material.NormalMap.h"
#include "lib/materials/Tavolin.Material.BumpMap.h"
#include "lib/materials/Tavolin.Material.POM.h"
#include "lib/materials/Tavolin.Material.PBR.h"
#include "lib/materials/Tavolin.Material.Layered.h"
#include "lib/materials/Tavolin.Material.Factory.h"
#include "lib/materials/Tavolin.Filters.h"
#include "lib/rendering/Tavolin.Controller.h"
#include "lib/rendering/Tavolin.Viewport.h"
#include "lib/rendering/Tavolin.Controller.Passes.CustomDepth.h"
#include "lib/rendering/Tavolin.Controller.Passes.Reflection.h"
#include "lib/rendering/Tavolin.Controller.Passes.Refraction.h"
#include "lib/rendering/Tavolin.Controller.Passes.Environment.h"
#include "lib/scene/Tavolin.Control.h"
#include "lib/scene/Tavolin.Camera.h"
#include "lib/scene/Tavolin.Cube.h"
#include "lib/scene/Tavolin.SkyBox.h"
#include "lib/scene/Tavolin.Camera.Controller.h"
#include "lib/scene/Tavolin.Group.h"
#include "lib/scene/Tavolin.Joint.h"
#include "lib/scene/Tavolin.Light.h"
#include "lib/scene/Tavolin.Mesh.h"
#include "lib/scene/Tavolin.Animation.h"
#include "lib/scene/Tavolin.Armature.h"
#include "lib/scene/Tavolin.DefTypes.Cache.h"
#include "lib/scene/Tavolin.Model.h"
#include "lib/scene/Tavolin.Plane.h"
#include "lib/scene/Tavolin.Segment.h"
#include "lib/scene/Tavolin.Transform.h"
#include "lib/gameplay/Tavolin.Utils.Dialogue.Reader.h"
#include "lib/gameplay/Tavolin.Utils.Dialogue.System.h"
#include "lib/gameplay/Tavolin.Utils.Dialogue.Types.h"
#include "lib/gameplay/Tavolin.Utils.Dialogue.Writer.h"
#include "lib/gameplay/Tavolin.UI.Inventory.Simple.h"
#include "lib/gameplay/Tavolin.UI.Inventory.h"
#include "lib/gameplay/Tavolin.Utils.Inventory.h"
#include "lib/scene/Tavolin.Utils.Duplication.h"
#include "lib/gameplay/Tavolin.Utils.Language.h"
#include "lib/gameplay/Tavolin.Utils.Parameters.h"
#include "lib/gameplay/Tavolin.Utils.SkillSystem.h"
#include "lib/gameplay/Tavolin.Xml.Document.h"
#include "lib/gameplay/Tavolin.Xml.Node.h"
#include "lib/gameplay/Tavolin.Xml.Parser.h"
#include "lib/gameplay/Tavolin.Xml.Writer.h"

namespace Tavolin {

// Position in the list decides the start order; the order of the includes above has no part in it.
// For example, the header of the assets manager is the first engine header after this file's own,
// yet its entry comes after the context, scene, material and imaging entries. A new module
// therefore needs two edits: its header, so that its functions can be named here, and an entry
// placed below every module its Initialize relies on. The include alone adds nothing to the list.
// No exception is caught here, so one that leaves the framework's call goes on to the caller.
void StartModules() {
    // In an engine entry the text and the two addresses are written by hand, and nothing here ties
    // them together. An entry copied for a new module needs all three parts changed: with a
    // leftover Finalize, one module would be shut down under another's name and the new one not at
    // all. The section comments inside the list mark dependencies as well as topics, so an entry
    // moved to another section must still stand after what it uses. The input controller, for
    // instance, has to stay above the keyboard and mouse entries, which register their handlers
    // into its registry.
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
        // Scene objects: their classes for component streaming.
        {"Tavolin.Control", &Control::Initialize, &Control::Finalize},
        {"Tavolin.Transform", &Transform::Initialize, &Transform::Finalize},
        {"Tavolin.Segment", &Segment::Initialize, &Segment::Finalize},
        {"Tavolin.Group", &Group::Initialize, &Group::Finalize},
        {"Tavolin.Mesh", &Mesh::Initialize, &Mesh::Finalize},
        {"Tavolin.Plane", &Plane::Initialize, &Plane::Finalize},
        {"Tavolin.Cube", &Cube::Initialize, &Cube::Finalize},
        {"Tavolin.SkyBox", &SkyBox::Initialize, &SkyBox::Finalize},
        {"Tavolin.Camera.Controller", &CameraController::Initialize, &CameraController::Finalize},
        {"Tavolin.Utils.Duplication", &UtilsDuplication::Initialize, &UtilsDuplication::Finalize},
        {"Tavolin.Light", &Light::Initialize, &Light::Finalize},
        {"Tavolin.Camera", &Camera::Initialize, &Camera::Finalize},
        {"Tavolin.Model", &Model::Initialize, &Model::Finalize},
        {"Tavolin.Animation", &Animation::Initialize, &Animation::Finalize},
        {"Tavolin.Joint", &Joint::Initialize, &Joint::Finalize},
        {"Tavolin.Armature", &Armature::Initialize, &Armature::Finalize},
        {"Tavolin.DefTypes.Cache", &DefTypesCache::Initialize, &DefTypesCache::Finalize},
        // Materials: behaviours, then the default material source.
        {"Tavolin.Material.Behaviours", &MaterialBehaviours::Initialize, &MaterialBehaviours::Finalize},
        {"Tavolin.Material.Default", &MaterialDefault::Initialize, &MaterialDefault::Finalize},
        // The variants, the layered material, then the factory (the meshes'
        // material hook).
        {"Tavolin.Material.VertexColor", &MaterialVertexColor::Initialize, &MaterialVertexColor::Finalize},
        {"Tavolin.Material.Lambert", &MaterialLambert::Initialize, &MaterialLambert::Finalize},
        {"Tavolin.Material.Phong", &MaterialPhong::Initialize, &MaterialPhong::Finalize},
        {"Tavolin.Material.Blinn", &MaterialBlinn::Initialize, &MaterialBlinn::Finalize},
        {"Tavolin.Material.NormalMap", &MaterialNormalMap::Initialize, &MaterialNormalMap::Finalize},
        {"Tavolin.Material.BumpMap", &MaterialBumpMap::Initialize, &MaterialBumpMap::Finalize},
        {"Tavolin.Material.POM", &MaterialPOM::Initialize, &MaterialPOM::Finalize},
        {"Tavolin.Material.PBR", &MaterialPBR::Initialize, &MaterialPBR::Finalize},
        {"Tavolin.Material.Layered", &MaterialLayered::Initialize, &MaterialLayered::Finalize},
        {"Tavolin.Material.Factory", &MaterialFactory::Initialize, &MaterialFactory::Finalize},
        {"Tavolin.Filters", &Filters::Initialize, &Filters::Finalize},
        // The image library: its tables, then the DDS and Targa formats.
        {"Tavolin.Imaging.Utility", &ImagingUtility::Initialize, &ImagingUtility::Finalize},
        {"Tavolin.Imaging.Formats", &ImagingFormats::Initialize, &ImagingFormats::Finalize},
        {"Tavolin.Imaging", &Imaging::Initialize, &Imaging::Finalize},
        {"Tavolin.Imaging.DDS", &ImagingDDS::Initialize, &ImagingDDS::Finalize},
        {"Tavolin.Imaging.TGA", &ImagingTGA::Initialize, &ImagingTGA::Finalize},
        // Assets: packages and their assets; the loaders' and definitions' services.
        {"Tavolin.AssetsManager", &AssetsManager::Initialize, &AssetsManager::Finalize},
        // Importers: the OBJ loader under ".obj".
        {"Tavolin.OBJ.Loader", &OBJLoader::Initialize, &OBJLoader::Finalize},
        // Importers: the glTF loader under ".gltf".
        {"Tavolin.GLTF.Loader", &GLTFLoader::Initialize, &GLTFLoader::Finalize},
        // Controllers: the base, then the input controller with its handler-class
        // registry (device handlers register into it after it).
        {"Tavolin.Controller", &ControllerModule::Initialize, &ControllerModule::Finalize},
        {"Tavolin.Controller.Input", &ControllerInput::Initialize, &ControllerInput::Finalize},
        {"Tavolin.Controller.Input.Keyboard.Linux", &ControllerInputKeyboardLinux::Initialize,
         &ControllerInputKeyboardLinux::Finalize},
        {"Tavolin.Controller.Input.Mouse.Linux", &ControllerInputMouseLinux::Initialize,
         &ControllerInputMouseLinux::Finalize},
        {"Tavolin.Controller.Input.XInput", &ControllerInputXInput::Initialize, &ControllerInputXInput::Finalize},
        {"Tavolin.Controller.Input.GamePad.Linux", &ControllerInputGamePadLinux::Initialize,
         &ControllerInputGamePadLinux::Finalize},
        {"Tavolin.Controller.Input.TriggerPoints", &ControllerInputTriggerPoints::Initialize,
         &ControllerInputTriggerPoints::Finalize},
        {"Tavolin.Controller.Input.Character", &ControllerInputCharacter::Initialize,
         &ControllerInputCharacter::Finalize},
        {"Tavolin.Controller.Input.FirstPerson", &ControllerInputFirstPerson::Initialize,
         &ControllerInputFirstPerson::Finalize},
        {"Tavolin.Viewport", &ViewportModule::Initialize, &ViewportModule::Finalize},
        {"Tavolin.Controller.Passes.CustomDepth", &ControllerPassesCustomDepth::Initialize,
         &ControllerPassesCustomDepth::Finalize},
        {"Tavolin.Controller.Passes.Reflection", &ControllerPassesReflection::Initialize,
         &ControllerPassesReflection::Finalize},
        {"Tavolin.Controller.Passes.Refraction", &ControllerPassesRefraction::Initialize,
         &ControllerPassesRefraction::Finalize},
        {"Tavolin.Controller.Passes.Environment", &ControllerPassesEnvironment::Initialize,
         &ControllerPassesEnvironment::Finalize},
        // Gameplay: the XML library, then the language table and the
        // parameter maps built on it.
        {"Tavolin.Xml.Writer", &XmlWriter::Initialize, &XmlWriter::Finalize},
        {"Tavolin.Xml.Node", &XmlNode::Initialize, &XmlNode::Finalize},
        {"Tavolin.Xml.Parser", &XmlParser::Initialize, &XmlParser::Finalize},
        {"Tavolin.Xml.Document", &XmlDocument::Initialize, &XmlDocument::Finalize},
        {"Tavolin.Utils.Language", &UtilsLanguage::Initialize, &UtilsLanguage::Finalize},
        {"Tavolin.Utils.Parameters", &UtilsParameters::Initialize, &UtilsParameters::Finalize},
        // Dialogues: the model's classes, the file writer and reader, the component.
        {"Tavolin.Utils.Dialogue.Types", &UtilsDialogueTypes::Initialize, &UtilsDialogueTypes::Finalize},
        {"Tavolin.Utils.Dialogue.Writer", &UtilsDialogueWriter::Initialize, &UtilsDialogueWriter::Finalize},
        {"Tavolin.Utils.Dialogue.Reader", &UtilsDialogueReader::Initialize, &UtilsDialogueReader::Finalize},
        {"Tavolin.Utils.Dialogue.System", &UtilsDialogueSystem::Initialize, &UtilsDialogueSystem::Finalize},
        {"Tavolin.Utils.Inventory", &UtilsInventory::Initialize, &UtilsInventory::Finalize},
        {"Tavolin.Utils.SkillSystem", &UtilsSkillSystem::Initialize, &UtilsSkillSystem::Finalize},
        {"Tavolin.UI.Inventory", &UIInventory::Initialize, &UIInventory::Finalize},
        {"Tavolin.UI.Inventory.Simple", &UIInventorySimple::Initialize, &UIInventorySimple::Finalize},
        // Audio: the manager with its items, then the audio controller.
        {"Tavolin.Audio.FMOD", &Audio::FMOD::AudioFMOD::Initialize, &Audio::FMOD::AudioFMOD::Finalize},
        {"Tavolin.Controller.Input.AudioManager", &ControllerInputAudioManager::Initialize,
         &ControllerInputAudioManager::Finalize},
    });
}

// Takes no list, because the framework works from the one StartModules gave it; the two calls
// belong together as a pair. Going backwards means that a module's Finalize can still use whatever
// was started before it. Traced on the list above: the audio controller, the last entry, is
// finalised first, then the audio manager it follows, and the framework's core module, the first
// entry, goes last. In the same way the keyboard and mouse handlers are finalised while the input
// controller they registered with is still up. An entry put too early in the list would thus go
// wrong at both ends: started before what it needs, and finalised after it is gone.
void StopModules() { Fw::StopModules(); }

}  // namespace Tavolin

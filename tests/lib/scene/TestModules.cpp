/*
 * Brings up and tears down the set of modules that the scene tests run on. StartTestModules hands
 * the framework one list of modules, the framework's own first and then those of the library:
 * texturing, definitions, exporter and native format loader, scene objects and assets.
 * StopTestModules ends what that call started, so the two belong together as a pair around a test
 * run. Neither keeps state here; the record of what is running lies with the framework.
 */
#include "framework/controls3d/Controls3DModule.h"
#include "framework/core/CoreModule.h"
#include "framework/forms/FormsModule.h"
#include "framework/graphics/GraphicsModule.h"
#include "framework/rtl/Modules.h"
#include "lib/assets/Tavolin.AssetsManager.h"
#include "lib/context/Tavolin.Context.Texturing.OpenGL.h"
#include "lib/definitions/Tavolin.DefTypes.h"
#include "lib/definitions/Tavolin.Exporter.h"
#include "lib/formats/tvx/Tavolin.TVX.Loader.h"
#include "lib/scene/Tavolin.Animation.h"
#include "lib/scene/Tavolin.Armature.h"
#include "lib/scene/Tavolin.DefTypes.Cache.h"
#include "lib/scene/Tavolin.Control.h"
#include "lib/scene/Tavolin.Camera.h"
#include "lib/scene/Tavolin.Cube.h"
#include "lib/scene/Tavolin.Group.h"
#include "lib/scene/Tavolin.Joint.h"
#include "lib/scene/Tavolin.Light.h"
#include "lib/scene/Tavolin.Mesh.h"
#include "lib/scene/Tavolin.Model.h"
#include "lib/scene/Tavolin.Plane.h"
#include "lib/scene/Tavolin.Segment.h"
#include "lib/scene/Tavolin.Transform.h"
#include "lib/scene/Tavolin.Utils.Duplication.h"
#include "support/TestModules.h"

namespace TavolinTest {

// The framework, the definitions with the native format, the scene
// objects with the model, and the asset classes it uses; no GPU context is
// made.
void StartTestModules() {
    // The four framework entries are ready-made module values, while each library entry gives a
    // name with the addresses of its own Initialize and Finalize. Keep a module after those it
    // builds on: the framework leads, and Control stands ahead of Transform, Group, Mesh and the
    // other scene objects. A module left out of the list has neither function run by this call, so
    // a test that needs one more needs a new row here.
    Fw::StartModules({
        Fw::CoreModule::Module,
        Fw::GraphicsModule::Module,
        Fw::Controls3DModule::Module,
        Fw::FormsModule::Module,
        // Texture bitmaps for the pictures of stored models (no GL calls).
        {"Tavolin.Context.Texturing.OpenGL", &Tavolin::ContextTexturingOpenGL::Initialize,
         &Tavolin::ContextTexturingOpenGL::Finalize},
        {"Tavolin.DefTypes", &Tavolin::DefTypes::Initialize, &Tavolin::DefTypes::Finalize},
        {"Tavolin.Exporter", &Tavolin::Exporter::Initialize, &Tavolin::Exporter::Finalize},
        {"Tavolin.TVX.Loader", &Tavolin::TVX::Initialize, &Tavolin::TVX::Finalize},
        {"Tavolin.Control", &Tavolin::Control::Initialize, &Tavolin::Control::Finalize},
        {"Tavolin.Transform", &Tavolin::Transform::Initialize, &Tavolin::Transform::Finalize},
        {"Tavolin.Segment", &Tavolin::Segment::Initialize, &Tavolin::Segment::Finalize},
        {"Tavolin.Group", &Tavolin::Group::Initialize, &Tavolin::Group::Finalize},
        {"Tavolin.Mesh", &Tavolin::Mesh::Initialize, &Tavolin::Mesh::Finalize},
        {"Tavolin.Plane", &Tavolin::Plane::Initialize, &Tavolin::Plane::Finalize},
        {"Tavolin.Cube", &Tavolin::Cube::Initialize, &Tavolin::Cube::Finalize},
        {"Tavolin.Utils.Duplication", &Tavolin::UtilsDuplication::Initialize, &Tavolin::UtilsDuplication::Finalize},
        {"Tavolin.Light", &Tavolin::Light::Initialize, &Tavolin::Light::Finalize},
        {"Tavolin.Camera", &Tavolin::Camera::Initialize, &Tavolin::Camera::Finalize},
        {"Tavolin.Model", &Tavolin::Model::Initialize, &Tavolin::Model::Finalize},
        {"Tavolin.Animation", &Tavolin::Animation::Initialize, &Tavolin::Animation::Finalize},
        {"Tavolin.Joint", &Tavolin::Joint::Initialize, &Tavolin::Joint::Finalize},
        {"Tavolin.Armature", &Tavolin::Armature::Initialize, &Tavolin::Armature::Finalize},
        {"Tavolin.DefTypes.Cache", &Tavolin::DefTypesCache::Initialize, &Tavolin::DefTypesCache::Finalize},
        {"Tavolin.AssetsManager", &Tavolin::AssetsManager::Initialize, &Tavolin::AssetsManager::Finalize},
    });
}

// Takes no list, so what gets stopped depends on the earlier StartModules call and needs no second
// list kept in step with the first.
void StopTestModules() { Fw::StopModules(); }

}  // namespace TavolinTest

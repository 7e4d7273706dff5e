/*
 * Starts and stops the modules that the material tests run on. The start routine passes the
 * framework one list: three framework modules as ready-made entries, then the library's own units,
 * each built here from a name and the addresses of its initialize and finalize functions. Nothing
 * is kept on this side, and the stop routine takes no arguments, so it depends on what the
 * framework was given at the start and belongs after it.
 */
#include "framework/controls3d/Controls3DModule.h"
#include "framework/core/CoreModule.h"
#include "framework/graphics/GraphicsModule.h"
#include "framework/rtl/Modules.h"
#include "lib/assets/Tavolin.AssetsManager.h"
#include "lib/definitions/Tavolin.DefTypes.h"
#include "lib/materials/Tavolin.Material.Behaviours.h"
#include "lib/materials/Tavolin.Material.Blinn.h"
#include "lib/materials/Tavolin.Material.BumpMap.h"
#include "lib/materials/Tavolin.Material.Default.h"
#include "lib/materials/Tavolin.Material.Factory.h"
#include "lib/materials/Tavolin.Material.Lambert.h"
#include "lib/materials/Tavolin.Material.Layered.h"
#include "lib/materials/Tavolin.Material.NormalMap.h"
#include "lib/materials/Tavolin.Material.PBR.h"
#include "lib/materials/Tavolin.Material.POM.h"
#include "lib/materials/Tavolin.Material.Phong.h"
#include "lib/materials/Tavolin.Material.VertexColor.h"
#include "lib/scene/Tavolin.Control.h"
#include "lib/scene/Tavolin.Mesh.h"
#include "lib/scene/Tavolin.Transform.h"
#include "support/TestModules.h"

namespace TavolinTest {

// The framework, the definitions, the scene objects meshes need, the texture
// assets and every material module; the GPU context comes from the fixture.
void StartTestModules() {
    using namespace Tavolin;
    // The list runs from the general to the particular: framework, definitions, scene objects,
    // behaviours, the default material, its variants, and then the layered material, the factory
    // and the assets manager. The functions are named one by one, so a new material module needs
    // an entry here besides its header above.
    Fw::StartModules({
        Fw::CoreModule::Module,
        Fw::GraphicsModule::Module,
        Fw::Controls3DModule::Module,
        {"Tavolin.DefTypes", &DefTypes::Initialize, &DefTypes::Finalize},
        {"Tavolin.Control", &Control::Initialize, &Control::Finalize},
        {"Tavolin.Transform", &Transform::Initialize, &Transform::Finalize},
        {"Tavolin.Mesh", &Mesh::Initialize, &Mesh::Finalize},
        {"Tavolin.Material.Behaviours", &MaterialBehaviours::Initialize, &MaterialBehaviours::Finalize},
        {"Tavolin.Material.Default", &MaterialDefault::Initialize, &MaterialDefault::Finalize},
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
        {"Tavolin.AssetsManager", &AssetsManager::Initialize, &AssetsManager::Finalize},
    });
}

// Passes no list, so a module added above needs no second entry here.
void StopTestModules() { Fw::StopModules(); }

}  // namespace TavolinTest

#include "framework/controls3d/Controls3DModule.h"
#include "framework/core/CoreModule.h"
#include "framework/graphics/GraphicsModule.h"
#include "framework/rtl/Modules.h"
#include "lib/definitions/Tavolin.DefTypes.h"
#include "lib/definitions/Tavolin.Exporter.h"
#include "lib/formats/tvx/Tavolin.TVX.Loader.h"
#include "lib/scene/Tavolin.Control.h"
#include "lib/scene/Tavolin.Cube.h"
#include "lib/scene/Tavolin.Group.h"
#include "lib/scene/Tavolin.Mesh.h"
#include "lib/scene/Tavolin.Plane.h"
#include "lib/scene/Tavolin.Segment.h"
#include "lib/scene/Tavolin.Transform.h"
#include "support/TestModules.h"

namespace TavolinTest {

// The framework, the definitions with the native format, and the scene
// objects; no GPU context is made.
void StartTestModules() {
    Fw::StartModules({
        Fw::CoreModule::Module,
        Fw::GraphicsModule::Module,
        Fw::Controls3DModule::Module,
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
    });
}

void StopTestModules() { Fw::StopModules(); }

}  // namespace TavolinTest

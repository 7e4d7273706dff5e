/*
 * Registers the names of five enumerations and then six 3D classes at start-up, and takes the
 * classes out again at shutdown. The enumeration names are not withdrawn here.
 */
#include "framework/controls3d/Controls3DModule.h"

#include "framework/controls3d/Objects3D.h"
#include "framework/core/ClassBuilder.h"

namespace Fw::Controls3DModule {

void Initialize() {
    RegisterEnum<TProjection>({"Camera", "Screen"});
    RegisterEnum<TLightType>({"Directional", "Point", "Spot"});
    RegisterEnum<TDragMode>({"dmManual", "dmAutomatic"});
    RegisterEnum<TMouseButton>({"mbLeft", "mbRight", "mbMiddle"});
    RegisterEnum<TShiftStateItem>({"ssShift", "ssAlt", "ssCtrl", "ssLeft", "ssRight", "ssMiddle", "ssDouble",
                                   "ssTouch", "ssPen", "ssCommand", "ssHorizontal"});
    TPosition3D::RegisterClass();
    TControl3D::RegisterClass();
    TDummy::RegisterClass();
    TCamera::RegisterClass();
    TLight::RegisterClass();
    TProxyObject::RegisterClass();
}

// Runs through the classes in the reverse of the order in Initialize, so TLight and TCamera leave
// before TControl3D, the class they derive from.
void Finalize() {
    UnregisterClass(TProxyObject::ClassInfo());
    UnregisterClass(TLight::ClassInfo());
    UnregisterClass(TCamera::ClassInfo());
    UnregisterClass(TDummy::ClassInfo());
    UnregisterClass(TControl3D::ClassInfo());
    UnregisterClass(TPosition3D::ClassInfo());
}

}  // namespace Fw::Controls3DModule

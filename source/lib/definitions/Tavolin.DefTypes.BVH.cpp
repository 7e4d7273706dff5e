#include "lib/definitions/Tavolin.DefTypes.Mesh.h"

namespace Tavolin {

void TMeshDef::AcquireBVH() {}
void TMeshDef::UpdateBVH() {}
void TMeshDef::ReleaseBVH() {}
void TMeshDef::ReleaseOwnBVH() {}
bool TMeshDef::RayCastIntersect(const TPoint3D&, const TPoint3D&, const TMatrix3D&, const TMatrix3D&,
                                TPoint3D& AIntersection, TPoint3D& ANormal) {
    AIntersection = TPoint3D{};
    ANormal = TPoint3D{};
    return false;
}

}  // namespace Tavolin

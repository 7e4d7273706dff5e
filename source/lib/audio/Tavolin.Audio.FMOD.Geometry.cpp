/*
 * Turns calls on the geometry interface into calls of FMOD's C API and passes the result of each
 * one outside the destructor to CheckFMODResult. The two factories obtain a raw handle from the
 * system and give it to a new wrapper, which releases it when destroyed. Getters let the library
 * write into a local and return that by value, so nothing is cached here and a read asks the
 * library again. AddPolygon and Save do more than forward: the first checks and converts a
 * caller's array, the second carries a size in and out.
 */
#include "lib/audio/Tavolin.Audio.FMOD.Geometry.h"

#include "framework/rtl/Exceptions.h"
#include "lib/audio/Tavolin.Audio.FMOD.Lib.API.h"
#include "lib/audio/Tavolin.Audio.FMOD.Lib.Errors.h"
#include "lib/audio/Tavolin.Audio.FMOD.Shared.h"

namespace Tavolin::Audio::FMOD {

using Lib::CheckFMODResult;

namespace {
using Shared::P;
using Shared::V;
}  // namespace

// The result is checked before the handle is wrapped. ASystem arrives untyped and must be an
// FMOD_SYSTEM pointer, since the cast verifies nothing. The two limits are the ones GetMaxPolygons
// later reports.
Fw::TIntf<ITavolinFMODGeometry> TTavolinFMODGeometry::Create(void* ASystem, int AMaxPolygons, int AMaxVertices) {
    FMOD_GEOMETRY* g = nullptr;
    CheckFMODResult(
        FMOD_API(FMOD_System_CreateGeometry)(static_cast<FMOD_SYSTEM*>(ASystem), AMaxPolygons, AMaxVertices, &g));
    return Fw::TIntf<ITavolinFMODGeometry>(new TTavolinFMODGeometry(g));
}

Fw::TIntf<ITavolinFMODGeometry> TTavolinFMODGeometry::CreateFromData(void* ASystem, const void* AData,
                                                                     std::int32_t ADataSize) {
    FMOD_GEOMETRY* g = nullptr;
    CheckFMODResult(FMOD_API(FMOD_System_LoadGeometry)(static_cast<FMOD_SYSTEM*>(ASystem), AData, ADataSize, &g));
    return Fw::TIntf<ITavolinFMODGeometry>(new TTavolinFMODGeometry(g));
}

TTavolinFMODGeometry::~TTavolinFMODGeometry() {
    // The entry is tested first because a wrapper may be destroyed while the release function is
    // not bound. The result is left unchecked, as an exception leaving a destructor would end the
    // program.
    if (FHandle && Lib::FMODEntryBound(Lib::TFMODEntry::FMOD_Geometry_Release)) FMOD_API(FMOD_Geometry_Release)(H());
}

void* TTavolinFMODGeometry::GetUserData() const {
    void* v = nullptr;
    CheckFMODResult(FMOD_API(FMOD_Geometry_GetUserData)(H(), &v));
    return v;
}
void TTavolinFMODGeometry::SetUserData(void* AValue) {
    CheckFMODResult(FMOD_API(FMOD_Geometry_SetUserData)(H(), AValue));
}
bool TTavolinFMODGeometry::GetActive() const {
    FMOD_BOOL v = 0;
    CheckFMODResult(FMOD_API(FMOD_Geometry_GetActive)(H(), &v));
    return v != 0;
}
void TTavolinFMODGeometry::SetActive(bool AValue) { CheckFMODResult(FMOD_API(FMOD_Geometry_SetActive)(H(), AValue)); }
TTavolinFMODOrientation TTavolinFMODGeometry::GetRotation() const {
    FMOD_VECTOR f{}, u{};
    CheckFMODResult(FMOD_API(FMOD_Geometry_GetRotation)(H(), &f, &u));
    return {P(f), P(u)};
}
void TTavolinFMODGeometry::SetRotation(const TTavolinFMODOrientation& AValue) {
    // The library expects both vectors at unit length and at right angles to each other; they are
    // passed on without being normalised.
    const FMOD_VECTOR f = V(AValue._Forward), u = V(AValue.Up);
    CheckFMODResult(FMOD_API(FMOD_Geometry_SetRotation)(H(), &f, &u));
}
Fw::TPoint3D TTavolinFMODGeometry::GetPosition() const {
    FMOD_VECTOR v{};
    CheckFMODResult(FMOD_API(FMOD_Geometry_GetPosition)(H(), &v));
    return P(v);
}
void TTavolinFMODGeometry::SetPosition(const Fw::TPoint3D& AValue) {
    const FMOD_VECTOR v = V(AValue);
    CheckFMODResult(FMOD_API(FMOD_Geometry_SetPosition)(H(), &v));
}
Fw::TPoint3D TTavolinFMODGeometry::GetScale() const {
    FMOD_VECTOR v{};
    CheckFMODResult(FMOD_API(FMOD_Geometry_GetScale)(H(), &v));
    return P(v);
}
void TTavolinFMODGeometry::SetScale(const Fw::TPoint3D& AValue) {
    const FMOD_VECTOR v = V(AValue);
    CheckFMODResult(FMOD_API(FMOD_Geometry_SetScale)(H(), &v));
}
int TTavolinFMODGeometry::GetNumPolygons() const {
    int v = 0;
    CheckFMODResult(FMOD_API(FMOD_Geometry_GetNumPolygons)(H(), &v));
    return v;
}
TTavolinFMODMaxPolygons TTavolinFMODGeometry::GetMaxPolygons() const {
    TTavolinFMODMaxPolygons v;
    CheckFMODResult(FMOD_API(FMOD_Geometry_GetMaxPolygons)(H(), &v.MaxPolygons, &v.MaxVertices));
    return v;
}
TTavolinFMODPolygonAttributes TTavolinFMODGeometry::GetPolygonAttributes(int AIndex) const {
    TTavolinFMODPolygonAttributes v;
    CheckFMODResult(FMOD_API(FMOD_Geometry_GetPolygonAttributes)(H(), AIndex, &v.DirectOcclusion, &v.ReverbOcclusion,
                                                                 &v.DoubleSided));
    return v;
}
void TTavolinFMODGeometry::SetPolygonAttributes(int AIndex, const TTavolinFMODPolygonAttributes& AValue) {
    CheckFMODResult(FMOD_API(FMOD_Geometry_SetPolygonAttributes)(H(), AIndex, AValue.DirectOcclusion,
                                                                 AValue.ReverbOcclusion, AValue.DoubleSided));
}
void TTavolinFMODGeometry::AddPolygon(TTavolinFMODPolygon& APolygon) {
    // The library reads NumVertices vectors from a bare pointer, so a count of 4 with 3 in the
    // array would run past the end. A count of 3 with 4 in the array passes, and the fourth point
    // is converted but not used.
    if (APolygon.NumVertices > int(APolygon.Vertices.size()))
        throw Fw::Exception::CreateFmt("FMOD: %d polygon vertices given, %d in the array", APolygon.NumVertices,
                                       int(APolygon.Vertices.size()));
    std::vector<FMOD_VECTOR> vertices;
    for (const auto& p : APolygon.Vertices) vertices.push_back(V(p));
    // Empty arrays go in as null. To get the new index back, the caller gives PolygonIndex at
    // least one element beforehand; if it is left empty, the index is not reported.
    CheckFMODResult(FMOD_API(FMOD_Geometry_AddPolygon)(
        H(), APolygon.DirectOcclusion, APolygon.ReverbOcclusion, APolygon.DoubleSided, APolygon.NumVertices,
        vertices.empty() ? nullptr : vertices.data(),
        APolygon.PolygonIndex.empty() ? nullptr : APolygon.PolygonIndex.data()));
}
int TTavolinFMODGeometry::GetPolygonNumVertices(int AIndex) const {
    int v = 0;
    CheckFMODResult(FMOD_API(FMOD_Geometry_GetPolygonNumVertices)(H(), AIndex, &v));
    return v;
}
void TTavolinFMODGeometry::SetPolygonVertex(int AIndex, int AVertexIndex, const Fw::TPoint3D& AVertex) {
    const FMOD_VECTOR v = V(AVertex);
    CheckFMODResult(FMOD_API(FMOD_Geometry_SetPolygonVertex)(H(), AIndex, AVertexIndex, &v));
}
Fw::TPoint3D TTavolinFMODGeometry::GetPolygonVertex(int AIndex, int AVertexIndex) const {
    FMOD_VECTOR v{};
    CheckFMODResult(FMOD_API(FMOD_Geometry_GetPolygonVertex)(H(), AIndex, AVertexIndex, &v));
    return P(v);
}
void TTavolinFMODGeometry::Save(void* AData, std::int32_t* ADataSize) const {
    // Saving takes two calls: with AData null the size comes back, say 640; the caller then
    // provides 640 bytes and passes that size in. The local copy means *ADataSize is written only
    // once the check has returned.
    int size = ADataSize ? *ADataSize : 0;
    CheckFMODResult(FMOD_API(FMOD_Geometry_Save)(H(), AData, ADataSize ? &size : nullptr));
    if (ADataSize) *ADataSize = size;
}

}  // namespace Tavolin::Audio::FMOD

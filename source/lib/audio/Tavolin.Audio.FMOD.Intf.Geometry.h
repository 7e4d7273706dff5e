/*
 * Defines the shapes that block sound between source and listener, as an interface and the records
 * it passes. A shape is made of polygons addressed by index from 0 to GetNumPolygons() - 1, and it
 * is placed as a whole by position, rotation and scale. Save turns it into a block of bytes.
 */
#pragma once
// The geometry interface and its records.

#include <vector>

#include "lib/audio/Tavolin.Audio.FMOD.Custom.h"

namespace Tavolin::Audio::FMOD {

struct TTavolinFMODOrientation {
    Fw::TPoint3D _Forward{}, Up{};
};

struct TTavolinFMODMaxPolygons {
    std::int32_t MaxPolygons = 0, MaxVertices = 0;
};

// Occlusion runs from 0, which lets the sound through, to 1, which blocks it, with separate values
// for direct sound and reverb. DoubleSided is an integer flag: at 0 the polygon blocks from one
// side only.
struct TTavolinFMODPolygonAttributes {
    float DirectOcclusion = 0, ReverbOcclusion = 0;
    std::int32_t DoubleSided = 0;
};

struct TTavolinFMODPolygon {
    float DirectOcclusion = 0, ReverbOcclusion = 0;
    std::int32_t DoubleSided = 0;
    // Kept apart from Vertices.size(): it may be smaller, and then the first NumVertices points
    // form the polygon.
    std::int32_t NumVertices = 0;
    std::vector<Fw::TPoint3D> Vertices;
    // The library writes the new polygon's index into the first element.
    std::vector<std::int32_t> PolygonIndex;
};

class ITavolinFMODGeometry : public virtual ITavolinFMODInterface {
public:
    virtual void* GetUserData() const = 0;
    virtual void SetUserData(void* AValue) = 0;
    virtual bool GetActive() const = 0;
    virtual void SetActive(bool AValue) = 0;
    virtual TTavolinFMODOrientation GetRotation() const = 0;
    virtual void SetRotation(const TTavolinFMODOrientation& AValue) = 0;
    virtual Fw::TPoint3D GetPosition() const = 0;
    virtual void SetPosition(const Fw::TPoint3D& AValue) = 0;
    virtual Fw::TPoint3D GetScale() const = 0;
    virtual void SetScale(const Fw::TPoint3D& AValue) = 0;
    virtual int GetNumPolygons() const = 0;
    virtual TTavolinFMODMaxPolygons GetMaxPolygons() const = 0;
    virtual TTavolinFMODPolygonAttributes GetPolygonAttributes(int AIndex) const = 0;
    virtual void SetPolygonAttributes(int AIndex, const TTavolinFMODPolygonAttributes& AValue) = 0;
    // NumVertices above the vertex array raises.
    virtual void AddPolygon(TTavolinFMODPolygon& APolygon) = 0;
    virtual int GetPolygonNumVertices(int AIndex) const = 0;
    virtual void SetPolygonVertex(int AIndex, int AVertexIndex, const Fw::TPoint3D& AVertex) = 0;
    virtual Fw::TPoint3D GetPolygonVertex(int AIndex, int AVertexIndex) const = 0;
    // With AData null, *ADataSize receives the size the data needs.
    virtual void Save(void* AData, std::int32_t* ADataSize) const = 0;
};

}  // namespace Tavolin::Audio::FMOD

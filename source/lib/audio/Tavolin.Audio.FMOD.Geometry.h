/*
 * Declares the class that owns one FMOD geometry handle and answers the geometry interface over
 * it. A private constructor and a protected destructor keep outside code from building or deleting
 * it directly, so instances come from the two static factories and are held through the interface.
 * The handle itself sits untyped in the base object.
 */
#pragma once
// The geometry wrapper: creates occluding geometry of a system (empty, or
// from saved data), releases it at the end and answers no system object.

#include "lib/audio/Tavolin.Audio.FMOD.Intf.Geometry.h"
#include "platform/audio/fmod.h"

namespace Tavolin::Audio::FMOD {

class TTavolinFMODGeometry : public TTavolinFMODObject, public ITavolinFMODGeometry {
public:
    static Fw::TIntf<ITavolinFMODGeometry> Create(void* ASystem, int AMaxPolygons, int AMaxVertices);
    static Fw::TIntf<ITavolinFMODGeometry> CreateFromData(void* ASystem, const void* AData, std::int32_t ADataSize);

    void* GetUserData() const override;
    void SetUserData(void* AValue) override;
    bool GetActive() const override;
    void SetActive(bool AValue) override;
    TTavolinFMODOrientation GetRotation() const override;
    void SetRotation(const TTavolinFMODOrientation& AValue) override;
    Fw::TPoint3D GetPosition() const override;
    void SetPosition(const Fw::TPoint3D& AValue) override;
    Fw::TPoint3D GetScale() const override;
    void SetScale(const Fw::TPoint3D& AValue) override;
    int GetNumPolygons() const override;
    TTavolinFMODMaxPolygons GetMaxPolygons() const override;
    TTavolinFMODPolygonAttributes GetPolygonAttributes(int AIndex) const override;
    void SetPolygonAttributes(int AIndex, const TTavolinFMODPolygonAttributes& AValue) override;
    void AddPolygon(TTavolinFMODPolygon& APolygon) override;
    int GetPolygonNumVertices(int AIndex) const override;
    void SetPolygonVertex(int AIndex, int AVertexIndex, const Fw::TPoint3D& AVertex) override;
    Fw::TPoint3D GetPolygonVertex(int AIndex, int AVertexIndex) const override;
    void Save(void* AData, std::int32_t* ADataSize) const override;

protected:
    ~TTavolinFMODGeometry() override;

private:
    // Runs after a factory has obtained AHandle; from here on the destructor is what releases it.
    explicit TTavolinFMODGeometry(void* AHandle) : TTavolinFMODObject(AHandle, true) {}
    // Restores the type lost in the base's untyped FHandle. The cast is unchecked and holds
    // because both factories pass an FMOD_GEOMETRY pointer.
    FMOD_GEOMETRY* H() const { return static_cast<FMOD_GEOMETRY*>(FHandle); }
};

}  // namespace Tavolin::Audio::FMOD

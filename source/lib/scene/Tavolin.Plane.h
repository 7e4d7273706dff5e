#pragma once
// A flat, two-sided grid of unit size in the XY plane, subdivided into
// SubdivisionsWidth x SubdivisionsHeight cells. The geometry is baked into a
// definition the plane owns and drawn from its static GPU copy; Width,
// Height, Depth and WrapMode place the unit grid in the scene.

#include <cstdint>

#include "lib/scene/Tavolin.Mesh.h"

namespace Tavolin {

// The most vertices a procedural mesh may have; more raise
// "subdivisions too large: %d vertices".
inline constexpr std::int64_t MaxProceduralVertices = 4194304;

class TTavolinPlane : public TTavolinMesh {
    FW_CLASS(TTavolinPlane, TTavolinMesh)
public:
    explicit TTavolinPlane(Fw::TComponent* AOwner);

    int SubdivisionsWidth() const { return FSubdivisionsWidth; }
    int SubdivisionsHeight() const { return FSubdivisionsHeight; }
    // A value below 1 becomes 1; the current value does nothing; a grid of
    // more than MaxProceduralVertices raises and keeps the previous one.
    void SetSubdivisionsWidth(int AValue);
    void SetSubdivisionsHeight(int AValue);

    // Vertex and index counts of a W x H grid (both sides).
    static std::int64_t VertexCount(int AWidth, int AHeight);
    static std::int64_t IndexCount(int AWidth, int AHeight);

    static void RegisterClass();

protected:
    void Resize3D() override;
    void RebuildPlaneMesh();

private:
    void SetSubdivisions(int AWidth, int AHeight);

    int FSubdivisionsWidth = 1;
    int FSubdivisionsHeight = 1;
};

namespace Plane {
void Initialize();
void Finalize();
}  // namespace Plane

}  // namespace Tavolin

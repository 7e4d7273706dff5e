#pragma once
// A unit box centred on the origin, each face divided into a grid of quads
// with its own colour; rebuilt into a static definition the cube owns
// whenever a subdivision count changes. Width, Height and Depth size it
// through the mesh matrix.

#include <cstdint>

#include "lib/scene/Tavolin.Mesh.h"

namespace Tavolin {

class TTavolinCube : public TTavolinMesh {
    FW_CLASS(TTavolinCube, TTavolinMesh)
public:
    explicit TTavolinCube(Fw::TComponent* AOwner);

    int SubdivisionsWidth() const { return FSubdivisionsWidth; }
    int SubdivisionsHeight() const { return FSubdivisionsHeight; }
    int SubdivisionsDepth() const { return FSubdivisionsDepth; }
    // A value below 1 becomes 1; the current value does nothing; a box of
    // more than 4,194,304 vertices raises "subdivisions too large: %d
    // vertices" and keeps the previous counts and geometry.
    void SetSubdivisionsWidth(int AValue);
    void SetSubdivisionsHeight(int AValue);
    void SetSubdivisionsDepth(int AValue);

    // Quads of a W x H x D box: 2 (W D + D H + W H).
    static std::int64_t QuadCount(int AWidth, int AHeight, int ADepth);

    // Fills the mesh data; with AIsStatic the geometry moves into the
    // definition's static copy.
    virtual void RebuildMesh(bool AIsStatic);

    static void RegisterClass();

protected:
    void Resize3D() override;

private:
    void SetSubdivisions(int AWidth, int AHeight, int ADepth);

    int FSubdivisionsWidth = 1;
    int FSubdivisionsHeight = 1;
    int FSubdivisionsDepth = 1;
};

namespace Cube {
void Initialize();
void Finalize();
}  // namespace Cube

}  // namespace Tavolin

#pragma once
// A triangle soup taken from a mesh's vertex and index data, with an
// octree-style hierarchy of axis-aligned boxes over it, answering the nearest
// ray hit and whether any triangle touches a given box.
//
// The hierarchy splits the root and the next two levels into eight octants
// each (at most 1 + 8 + 64 + 512 nodes); a triangle goes into every child box
// it overlaps, and only leaves reference triangles. Queries only read the
// hierarchy and may run concurrently; building or freeing must not overlap a
// query on the same geometry.

#include <cstdint>
#include <span>
#include <vector>

#include "lib/utils/Tavolin.Utils.Triangles.h"

namespace Tavolin {

struct TBVHNode;

struct TBVHGeometry {
    // Root of the hierarchy; null until BuildBVH. Owned: FreeBVH releases it,
    // and so does the destructor when the holder has not.
    TBVHNode* Accelerator = nullptr;
    std::int32_t NumTriangles = 0;
    // The triangles, already transformed into the geometry's space.
    std::vector<TTriangle> Triangles;

    TBVHGeometry() = default;
    // All fields zero or empty.
    explicit TBVHGeometry(int ADummy);
    // The triangle soup of APositions indexed by AIndices (three indices per
    // triangle, trailing indices ignored), each corner transformed as a point
    // by ALocal. Triangle i takes its corners in reverse index order: A from
    // index 3i + 2, B from 3i + 1, C from 3i. Two indices or fewer give no
    // triangles. An index past the positions raises EArgumentOutOfRangeException.
    TBVHGeometry(std::span<const TPoint3D> APositions, std::span<const std::uint32_t> AIndices,
                 const TMatrix3D& ALocal);
    // The same from the framework's buffers (positions from the Vertex
    // component); a missing buffer gives no triangles.
    TBVHGeometry(const Fw::TVertexBuffer* AVertexSource, const Fw::TIndexBuffer* AIndexSource,
                 const TMatrix3D& ALocal);
    ~TBVHGeometry();
    TBVHGeometry(const TBVHGeometry&) = delete;
    TBVHGeometry& operator=(const TBVHGeometry&) = delete;
    TBVHGeometry(TBVHGeometry&& AOther) noexcept;
    TBVHGeometry& operator=(TBVHGeometry&& AOther) noexcept;

    // A new mesh data (owned by the caller) with the corners A, B, C of each
    // triangle in turn and the indices 0, 1, 2, ...
    Fw::TMeshData* ToMeshData() const;
    // Nearest hit of the hierarchy; without one, ARes is cleared and the result False.
    bool Raycast(const TRaycastData& ARay, TRaycastResult& ARes) const;
    // Whether any triangle overlaps A.
    bool IntersectsWith(const TAABB& A) const;
    // The same, also giving the node whose triangle was found (null when the
    // geometry has no hierarchy or nothing was found).
    bool IntersectsWith(const TAABB& A, const TBVHNode*& ANode) const;
};

// Eight triangles of a leaf laid out for testing a ray against all eight at
// once: per lane corner A, the edges B - A and C - A, and a measure of the
// triangle's size (rows 0-9); then a box around all eight, a little larger
// than their corners' (Min x, y, z, Max x, y, z).
struct alignas(32) TTriangleBlock {
    float Rows[10][8];
    float Box[8];
};

struct TBVHNode {
    // The geometry whose triangles the indices refer to (not owned).
    TBVHGeometry* Geometry = nullptr;
    TAABB Bounds;
    // Empty for a leaf, exactly eight otherwise, in the octant order
    // 0 = (-,+,-), 1 = (+,+,-), 2 = (-,+,+), 3 = (+,+,+), 4 = (-,-,-),
    // 5 = (+,-,-), 6 = (-,-,+), 7 = (+,-,+) around the centre.
    std::vector<TBVHNode> Children;
    std::int32_t NumTriangles = 0;
    std::vector<std::int32_t> Triangles;
    // A leaf's triangles, in the order of Triangles, packed eight to a
    // block when the leaf is finished; the ray casts screen them with these
    // and test the few that may be hit one by one. Empty otherwise.
    std::vector<TTriangleBlock> Blocks;

    TBVHNode() = default;
    explicit TBVHNode(TBVHGeometry* AGeometry) : Geometry(AGeometry) {}

    // Whether the node's box overlaps A.
    bool IntersectsWith(const TAABB& A) const;
    // True when the node's box overlaps A; ANode is the deepest node reached by
    // always entering the first overlapping child.
    bool IntersectsWith(const TAABB& A, const TBVHNode*& ANode) const;
    // Nearest triangle hit below this node: the hit whose point is nearest to
    // the ray's start, the first found winning a tie. When the box is hit but
    // no triangle, ARes keeps the box hit with Hit False.
    bool Raycast(const TRaycastData& ARay, TRaycastResult& ARes) const;
};

// Builds the hierarchy of a geometry that has triangles and none yet.
void BuildBVH(TBVHGeometry* Geometry);
// Splits one node into its octants and hands its triangles down, Depth - 1
// more levels deep (a node reaching 0 stays a leaf).
void SplitBVHNode(TBVHNode* Node, TBVHGeometry* Geometry, int Depth);
// Frees a hierarchy and sets the variable to null; null does nothing.
void FreeBVH(TBVHNode*& ANode);

}  // namespace Tavolin

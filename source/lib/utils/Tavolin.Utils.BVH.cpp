#include "lib/utils/Tavolin.Utils.BVH.h"

#include <deque>
#include <limits>
#include <utility>

#include "framework/rtl/Exceptions.h"

namespace Tavolin {

namespace {

void SetGeometry(TBVHNode& ANode, TBVHGeometry* AGeometry) {
    ANode.Geometry = AGeometry;
    for (TBVHNode& Child : ANode.Children) SetGeometry(Child, AGeometry);
}

void ClearNode(TBVHNode& ANode) {
    if (!ANode.Children.empty()) {
        for (TBVHNode& Child : ANode.Children) ClearNode(Child);
        std::vector<TBVHNode>().swap(ANode.Children);
    }
    if (ANode.NumTriangles != 0 || !ANode.Triangles.empty()) {
        std::vector<std::int32_t>().swap(ANode.Triangles);
        ANode.NumTriangles = 0;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// TBVHGeometry

TBVHGeometry::TBVHGeometry(int /*ADummy*/) {}

TBVHGeometry::TBVHGeometry(std::span<const TPoint3D> APositions, std::span<const std::uint32_t> AIndices,
                           const TMatrix3D& ALocal) {
    if (AIndices.size() <= 2) return;
    const std::size_t n = AIndices.size() / 3;
    if (n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw Fw::EArgumentOutOfRangeException("TBVHGeometry: too many triangles");
    for (std::size_t k = 0; k < n * 3; ++k)
        if (AIndices[k] >= APositions.size())
            throw Fw::EArgumentOutOfRangeException(
                Fw::Format("TBVHGeometry: vertex index %d out of range (%d vertices)", static_cast<long long>(AIndices[k]),
                           static_cast<long long>(APositions.size())));
    Triangles.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        TTriangle& T = Triangles[i];
        T.A = APositions[AIndices[3 * i + 2]] * ALocal;
        T.B = APositions[AIndices[3 * i + 1]] * ALocal;
        T.C = APositions[AIndices[3 * i]] * ALocal;
    }
    NumTriangles = static_cast<std::int32_t>(n);
}

TBVHGeometry::~TBVHGeometry() { FreeBVH(Accelerator); }

TBVHGeometry::TBVHGeometry(TBVHGeometry&& AOther) noexcept
    : Accelerator(std::exchange(AOther.Accelerator, nullptr)),
      NumTriangles(std::exchange(AOther.NumTriangles, 0)),
      Triangles(std::move(AOther.Triangles)) {
    if (Accelerator) SetGeometry(*Accelerator, this);
}

TBVHGeometry& TBVHGeometry::operator=(TBVHGeometry&& AOther) noexcept {
    if (this != &AOther) {
        FreeBVH(Accelerator);
        Accelerator = std::exchange(AOther.Accelerator, nullptr);
        NumTriangles = std::exchange(AOther.NumTriangles, 0);
        Triangles = std::move(AOther.Triangles);
        AOther.Triangles.clear();
        if (Accelerator) SetGeometry(*Accelerator, this);
    }
    return *this;
}

bool TBVHGeometry::Raycast(const TRaycastData& ARay, TRaycastResult& ARes) const {
    if (!Accelerator) {
        ARes = TRaycastResult{};
        return false;
    }
    return Accelerator->Raycast(ARay, ARes);
}

bool TBVHGeometry::IntersectsWith(const TAABB& A) const {
    const TBVHNode* Node;
    return IntersectsWith(A, Node);
}

bool TBVHGeometry::IntersectsWith(const TAABB& A, const TBVHNode*& ANode) const {
    ANode = nullptr;
    if (!Accelerator) {
        for (std::int32_t i = 0; i < NumTriangles; ++i)
            if (Triangles[i].IntersectsWith(A)) return true;
        return false;
    }
    std::deque<const TBVHNode*> Queue{Accelerator};
    while (!Queue.empty()) {
        const TBVHNode* Node = Queue.front();
        Queue.pop_front();
        for (std::int32_t k = 0; k < Node->NumTriangles; ++k)
            if (Triangles[Node->Triangles[k]].IntersectsWith(A)) {
                ANode = Node;
                return true;
            }
        for (auto It = Node->Children.rbegin(); It != Node->Children.rend(); ++It)
            if (It->Bounds.Overlaps(A)) Queue.push_back(&*It);
    }
    return false;
}

// ---------------------------------------------------------------------------
// TBVHNode

bool TBVHNode::IntersectsWith(const TAABB& A) const { return Bounds.Overlaps(A); }

bool TBVHNode::IntersectsWith(const TAABB& A, const TBVHNode*& ANode) const {
    ANode = nullptr;
    if (!Bounds.Overlaps(A)) return false;
    ANode = this;
    for (const TBVHNode& Child : Children) {
        const TBVHNode* Found;
        if (Child.IntersectsWith(A, Found)) {
            ANode = Found;
            break;
        }
    }
    return true;
}

bool TBVHNode::Raycast(const TRaycastData& ARay, TRaycastResult& ARes) const {
    if (!Bounds.Raycast(ARay, ARes)) return false;
    ARes.Hit = false;
    float Best = std::numeric_limits<float>::infinity();
    bool Found = false;
    TRaycastResult Scratch{};
    if (Children.empty()) {
        for (std::int32_t k = 0; k < NumTriangles; ++k) {
            if (!Geometry->Triangles[Triangles[k]].Raycast(ARay, &Scratch)) continue;
            Found = true;
            const float d = PointLength(Scratch.Point - ARay.Start);
            if (Best > d) {
                ARes = Scratch;
                Best = d;
            }
        }
    } else {
        for (const TBVHNode& Child : Children) {
            if (!Child.Raycast(ARay, Scratch)) continue;
            Found = true;
            const float d = PointLength(Scratch.Point - ARay.Start);
            if (Best > d) {
                ARes = Scratch;
                Best = d;
            }
        }
    }
    return Found;
}

// ---------------------------------------------------------------------------

void BuildBVH(TBVHGeometry* Geometry) {
    if (!Geometry || Geometry->Accelerator || Geometry->Triangles.empty()) return;
    const std::vector<TTriangle>& Tris = Geometry->Triangles;
    TPoint3D Lo = Tris[0].A, Hi = Tris[0].A;
    auto Fold = [&](const TPoint3D& P) {
        Lo = TPoint3D{GeoMin(Lo.X, P.X), GeoMin(Lo.Y, P.Y), GeoMin(Lo.Z, P.Z)};
        Hi = TPoint3D{GeoMax(Hi.X, P.X), GeoMax(Hi.Y, P.Y), GeoMax(Hi.Z, P.Z)};
    };
    for (const TTriangle& T : Tris) {
        Fold(T.A);
        Fold(T.B);
        Fold(T.C);
    }
    auto* Root = new TBVHNode(Geometry);
    Root->Bounds = TAABB::FromMinMax(Lo, Hi);
    Root->NumTriangles = static_cast<std::int32_t>(Tris.size());
    Root->Triangles.resize(Tris.size());
    for (std::size_t i = 0; i < Tris.size(); ++i) Root->Triangles[i] = static_cast<std::int32_t>(i);
    Geometry->Accelerator = Root;
    SplitBVHNode(Root, Geometry, 4);
}

void SplitBVHNode(TBVHNode* Node, TBVHGeometry* Geometry, int Depth) {
    --Depth;
    if (Depth <= 0) return;
    if (Node->Children.empty() && Node->NumTriangles > 0) {
        // Octant k is spanned by the centre and one corner of the node's box;
        // the outer faces are the node's own, so that rounding of centre plus
        // half size never leaves a sliver of the node uncovered.
        static constexpr int Signs[8][3] = {{-1, 1, -1}, {1, 1, -1}, {-1, 1, 1}, {1, 1, 1},
                                            {-1, -1, -1}, {1, -1, -1}, {-1, -1, 1}, {1, -1, 1}};
        const TPoint3D c = Node->Bounds.GetPosition();
        const TPoint3D& Lo = Node->Bounds.Min;
        const TPoint3D& Hi = Node->Bounds.Max;
        Node->Children.resize(8);
        for (int k = 0; k < 8; ++k) {
            const TPoint3D Corner{Signs[k][0] > 0 ? Hi.X : Lo.X, Signs[k][1] > 0 ? Hi.Y : Lo.Y,
                                  Signs[k][2] > 0 ? Hi.Z : Lo.Z};
            Node->Children[k].Bounds = TAABB::FromMinMax(PointMin(c, Corner), PointMax(c, Corner));
        }
    }
    if (!Node->Children.empty() && Node->NumTriangles > 0) {
        for (TBVHNode& Child : Node->Children) {
            Child.Geometry = Node->Geometry;
            std::vector<std::int32_t> Found;
            for (std::int32_t k = 0; k < Node->NumTriangles; ++k) {
                const std::int32_t Index = Node->Triangles[k];
                if (Geometry->Triangles[Index].IntersectsWith(Child.Bounds)) {
                    if (Found.empty()) Found.reserve(static_cast<std::size_t>(Node->NumTriangles));
                    Found.push_back(Index);
                }
            }
            Found.shrink_to_fit();
            Child.Triangles = std::move(Found);
            Child.NumTriangles = static_cast<std::int32_t>(Child.Triangles.size());
        }
    }
    Node->NumTriangles = 0;
    std::vector<std::int32_t>().swap(Node->Triangles);
    for (TBVHNode& Child : Node->Children) SplitBVHNode(&Child, Geometry, Depth);
}

void FreeBVH(TBVHNode*& ANode) {
    if (!ANode) return;
    ClearNode(*ANode);
    delete ANode;
    ANode = nullptr;
}

}  // namespace Tavolin

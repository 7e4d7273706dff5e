#include "lib/utils/Tavolin.Utils.BVH.h"

#include <cmath>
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

namespace {

// Distance from P to the nearest point of B (0 inside): no point of the box,
// hence no hit found below it, is nearer to P.
float DistanceToBox(const TPoint3D& P, const TAABB& B) {
    double Sum = 0.0;
    const float Point[3] = {P.X, P.Y, P.Z};
    const float Min[3] = {B.Min.X, B.Min.Y, B.Min.Z};
    const float Max[3] = {B.Max.X, B.Max.Y, B.Max.Z};
    for (int i = 0; i < 3; ++i) {
        const double Lo = GeoMin(Min[i], Max[i]), Hi = GeoMax(Min[i], Max[i]);
        const double d = Point[i] < Lo ? Lo - Point[i] : Point[i] > Hi ? Point[i] - Hi : 0.0;
        Sum += d * d;
    }
    return static_cast<float>(std::sqrt(Sum));
}

// The nearest hit below a node whose box the ray hits. Children are entered
// near to far along the ray, and a child whose box lies farther from the
// start than the nearest hit so far is passed over; between equally near
// hits the child that comes first in the node's order wins, as it would if
// every child were visited in that order.
bool RaycastBelow(const TBVHNode& N, const TRaycastData& ARay, TRaycastResult& ARes) {
    float Best = std::numeric_limits<float>::infinity();
    bool Found = false;
    TRaycastResult Scratch{};
    if (N.Children.empty()) {
        for (std::int32_t k = 0; k < N.NumTriangles; ++k) {
            if (!N.Geometry->Triangles[N.Triangles[k]].Raycast(ARay, &Scratch)) continue;
            Found = true;
            const float d = PointLength(Scratch.Point - ARay.Start);
            if (Best > d) {
                ARes = Scratch;
                Best = d;
            }
        }
        return Found;
    }
    struct TEntry {
        float Key;   // ray parameter where the ray enters the box (0 inside)
        float Near;  // distance from the start to the box
        std::size_t Index;
    };
    TEntry Order[8];
    std::size_t Count = 0;
    std::vector<TEntry> Many;  // only for a node with more than eight children
    TEntry* Entries = Order;
    if (N.Children.size() > 8) {
        Many.resize(N.Children.size());
        Entries = Many.data();
    }
    for (std::size_t i = 0; i < N.Children.size(); ++i) {
        const TAABB& Box = N.Children[i].Bounds;
        const float t = Box.Raycast(ARay);
        if (t < 0.0f) continue;
        const float Near = DistanceToBox(ARay.Start, Box);
        TEntry E{Near == 0.0f ? 0.0f : t, Near, i};
        std::size_t j = Count++;
        while (j > 0 && (Entries[j - 1].Key > E.Key || (Entries[j - 1].Key == E.Key && Entries[j - 1].Index > E.Index))) {
            Entries[j] = Entries[j - 1];
            --j;
        }
        Entries[j] = E;
    }
    std::size_t BestIndex = 0;
    for (std::size_t k = 0; k < Count; ++k) {
        const TEntry& E = Entries[k];
        // A little slack for the rounding of hit points on a box's faces.
        if (Found && E.Near > Best + 1e-4f * (1.0f + Best)) continue;
        if (!RaycastBelow(N.Children[E.Index], ARay, Scratch)) continue;
        const float d = PointLength(Scratch.Point - ARay.Start);
        if (Best > d || (Best == d && E.Index < BestIndex)) {
            ARes = Scratch;
            Best = d;
            BestIndex = E.Index;
        }
        Found = true;
    }
    return Found;
}

}  // namespace

bool TBVHNode::Raycast(const TRaycastData& ARay, TRaycastResult& ARes) const {
    if (!Bounds.Raycast(ARay, ARes)) return false;
    ARes.Hit = false;
    return RaycastBelow(*this, ARay, ARes);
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

#include "lib/utils/Tavolin.Utils.BVH.h"

#include <algorithm>
#include <cmath>
#include <cstring>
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
    std::vector<TTriangleBlock>().swap(ANode.Blocks);
}

// Four floats, one per triangle of half a block.
using TLanes = float __attribute__((vector_size(16)));
using TLaneMask = std::int32_t __attribute__((vector_size(16)));

inline TLanes LoadLanes(const float* ARow) {
    TLanes v;
    std::memcpy(&v, ARow, sizeof v);
    return v;
}

inline TLanes Splat(float f) { return TLanes{f, f, f, f}; }

inline TLanes Abs(TLanes v) {
    TLaneMask bits;
    std::memcpy(&bits, &v, sizeof bits);
    bits &= 0x7fffffff;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

void PackLeaf(TBVHNode& ANode, const TBVHGeometry& AGeometry) {
    const std::size_t n = static_cast<std::size_t>(ANode.NumTriangles);
    ANode.Blocks.assign((n + 7) / 8, TTriangleBlock{});
    for (std::size_t b = 0; b < ANode.Blocks.size(); ++b) {
        double Lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, Hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
        for (std::size_t k = b * 8; k < n && k < b * 8 + 8; ++k) {
            const TTriangle& T = AGeometry.Triangles[static_cast<std::size_t>(ANode.Triangles[k])];
            for (const TPoint3D* P : {&T.A, &T.B, &T.C}) {
                const double c[3] = {P->X, P->Y, P->Z};
                for (int i = 0; i < 3; ++i) {
                    Lo[i] = std::min(Lo[i], c[i]);
                    Hi[i] = std::max(Hi[i], c[i]);
                }
            }
        }
        // Grown by a share of its size and of its distance from the origin,
        // for the rounding of hit points that lie on its faces.
        double Size = 0, Far = 0;
        for (int i = 0; i < 3; ++i) {
            Size = std::max(Size, Hi[i] - Lo[i]);
            Far = std::max({Far, std::fabs(Lo[i]), std::fabs(Hi[i])});
        }
        const double Grow = 1e-3 * Size + 1e-5 * Far + 1e-30;
        for (int i = 0; i < 3; ++i) {
            ANode.Blocks[b].Box[i] = static_cast<float>(Lo[i] - Grow);
            ANode.Blocks[b].Box[3 + i] = static_cast<float>(Hi[i] + Grow);
        }
    }
    for (std::size_t k = 0; k < n; ++k) {
        const TTriangle& T = AGeometry.Triangles[static_cast<std::size_t>(ANode.Triangles[k])];
        float(&R)[10][8] = ANode.Blocks[k / 8].Rows;
        const std::size_t l = k % 8;
        const double e1[3] = {double(T.B.X) - T.A.X, double(T.B.Y) - T.A.Y, double(T.B.Z) - T.A.Z};
        const double e2[3] = {double(T.C.X) - T.A.X, double(T.C.Y) - T.A.Y, double(T.C.Z) - T.A.Z};
        const double n0 = e1[1] * e2[2] - e1[2] * e2[1], n1 = e1[2] * e2[0] - e1[0] * e2[2],
                     n2 = e1[0] * e2[1] - e1[1] * e2[0];
        R[0][l] = T.A.X;
        R[1][l] = T.A.Y;
        R[2][l] = T.A.Z;
        for (int i = 0; i < 3; ++i) {
            R[3 + i][l] = static_cast<float>(e1[i]);
            R[6 + i][l] = static_cast<float>(e2[i]);
        }
        // Twice the area, and for a sliver a share of the edges' product,
        // so that a ray nearly in the triangle's plane is always kept.
        const double l1 = std::sqrt(e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]);
        const double l2 = std::sqrt(e2[0] * e2[0] + e2[1] * e2[1] + e2[2] * e2[2]);
        R[9][l] = static_cast<float>(std::sqrt(n0 * n0 + n1 * n1 + n2 * n2) + 0.1 * l1 * l2);
    }
}

// The ray's start and, per axis, the reciprocal of its direction (0 for a
// zero component, which the box test treats apart).
struct TRayStep {
    float Start[3];
    float Inverse[3];
    bool Flat[3];
    float Length;  // of the direction
};

TRayStep StepOf(const TRaycastData& ARay) {
    TRayStep S{};
    const float D[3] = {ARay.Dir.X, ARay.Dir.Y, ARay.Dir.Z};
    const float O[3] = {ARay.Start.X, ARay.Start.Y, ARay.Start.Z};
    for (int i = 0; i < 3; ++i) {
        S.Start[i] = O[i];
        S.Flat[i] = D[i] == 0.0f;
        S.Inverse[i] = S.Flat[i] ? 0.0f : 1.0f / D[i];
    }
    S.Length = std::sqrt(D[0] * D[0] + D[1] * D[1] + D[2] * D[2]);
    return S;
}

// Whether the ray may meet a block's box nearer than AFarthest (a distance
// from the start; infinite before any hit).
bool MayMeetBox(const TTriangleBlock& B, const TRayStep& S, float AFarthest) {
    float Near = 0.0f, Far = std::numeric_limits<float>::infinity();
    for (int i = 0; i < 3; ++i) {
        const float Lo = B.Box[i], Hi = B.Box[3 + i];
        if (S.Flat[i]) {
            if (S.Start[i] < Lo || S.Start[i] > Hi) return false;
            continue;
        }
        float t0 = (Lo - S.Start[i]) * S.Inverse[i], t1 = (Hi - S.Start[i]) * S.Inverse[i];
        if (t0 > t1) std::swap(t0, t1);
        Near = std::max(Near, t0);
        Far = std::min(Far, t1);
    }
    // A little slack on the parameters, which are rounded.
    const float Slack = 1e-4f * (1.0f + Far);
    if (Near > Far + Slack) return false;
    return !(Near * S.Length > AFarthest * (1.0f + 1e-4f) + 1e-4f);
}

// Which of a block's triangles the ray may hit, one bit per lane. A
// one-sided ray-triangle test in single precision with generous margins:
// every triangle the exact test would report is kept (a triangle nearly
// edge-on to the ray is always kept), and nearly all the others are dropped.
unsigned ScreenHalf(const TTriangleBlock& B, int AHalf, const TRaycastData& ARay, float ADirLength1) {
    const int h = 4 * AHalf;
    const TLanes Ax = LoadLanes(B.Rows[0] + h), Ay = LoadLanes(B.Rows[1] + h), Az = LoadLanes(B.Rows[2] + h);
    const TLanes E1x = LoadLanes(B.Rows[3] + h), E1y = LoadLanes(B.Rows[4] + h), E1z = LoadLanes(B.Rows[5] + h);
    const TLanes E2x = LoadLanes(B.Rows[6] + h), E2y = LoadLanes(B.Rows[7] + h), E2z = LoadLanes(B.Rows[8] + h);
    const TLanes Area = LoadLanes(B.Rows[9] + h);
    const TLanes Dx = Splat(ARay.Dir.X), Dy = Splat(ARay.Dir.Y), Dz = Splat(ARay.Dir.Z);
    // P = D x E2; det = E1 . P, positive when the ray meets the front face.
    const TLanes Px = Dy * E2z - Dz * E2y, Py = Dz * E2x - Dx * E2z, Pz = Dx * E2y - Dy * E2x;
    const TLanes Det = E1x * Px + E1y * Py + E1z * Pz;
    const TLanes Tx = Splat(ARay.Start.X) - Ax, Ty = Splat(ARay.Start.Y) - Ay, Tz = Splat(ARay.Start.Z) - Az;
    const TLanes U = Tx * Px + Ty * Py + Tz * Pz;
    const TLanes Qx = Ty * E1z - Tz * E1y, Qy = Tz * E1x - Tx * E1z, Qz = Tx * E1y - Ty * E1x;
    const TLanes V = Dx * Qx + Dy * Qy + Dz * Qz;
    const TLanes W = E2x * Qx + E2y * Qy + E2z * Qz;  // det times the ray parameter of the plane hit
    const TLanes T1 = Abs(Tx) + Abs(Ty) + Abs(Tz);
    const TLanes D1 = Splat(ADirLength1);
    // Rounding of the single-precision products, with a wide margin.
    const TLanes Slack = Splat(1e-3f) * Det;
    const TLanes USlack = Slack + Splat(1e-5f) * T1 * (Abs(Px) + Abs(Py) + Abs(Pz));
    const TLanes E1n = Abs(E1x) + Abs(E1y) + Abs(E1z), E2n = Abs(E2x) + Abs(E2y) + Abs(E2z);
    const TLanes VSlack = Slack + Splat(1e-5f) * T1 * D1 * E1n;
    const TLanes WSlack = Splat(1e-4f) * Det * (T1 + Splat(1.0f)) + Splat(1e-5f) * T1 * E1n * E2n;
    const TLanes Edge = Splat(1e-4f) * Area * D1;
    const TLaneMask Maybe = (Det <= Edge) | ((U >= -USlack) & (V >= -VSlack) & (U + V <= Det + USlack + VSlack) &
                                             (W >= -WSlack));
    const TLaneMask Front = Det >= -Edge;
    const TLaneMask Keep = Maybe & Front;
    unsigned Bits = 0;
    for (int l = 0; l < 4; ++l)
        if (Keep[l]) Bits |= 1u << (h + l);
    return Bits;
}

unsigned ScreenBlock(const TTriangleBlock& B, const TRaycastData& ARay, float ADirLength1) {
    return ScreenHalf(B, 0, ARay, ADirLength1) | ScreenHalf(B, 1, ARay, ADirLength1);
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
        const std::size_t Count = static_cast<std::size_t>(N.NumTriangles);
        if (Count > 0 && N.Blocks.size() == (Count + 7) / 8) {
            const float DirLength1 = std::fabs(ARay.Dir.X) + std::fabs(ARay.Dir.Y) + std::fabs(ARay.Dir.Z);
            const TRayStep Step = StepOf(ARay);
            for (std::size_t b = 0; b < N.Blocks.size(); ++b) {
                if (!MayMeetBox(N.Blocks[b], Step, Best)) continue;
                unsigned Bits = ScreenBlock(N.Blocks[b], ARay, DirLength1);
                while (Bits != 0) {
                    const std::size_t k = b * 8 + static_cast<std::size_t>(__builtin_ctz(Bits));
                    Bits &= Bits - 1;
                    if (k >= Count) break;
                    if (!N.Geometry->Triangles[N.Triangles[k]].Raycast(ARay, &Scratch)) continue;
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
    if (Depth <= 0) {
        if (Node->Children.empty() && Node->NumTriangles > 0) PackLeaf(*Node, *Geometry);
        return;
    }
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

// Math and geometry benchmarks against peer libraries: the bounding-volume
// hierarchy's build and ray casts against a brute-force loop over all
// triangles and against Embree, on the same meshes (a soup of random small
// triangles and a terrain height field) and rays; Embree runs on one thread
// and keeps front-face hits only, as the engine does; 4x4 matrix
// product, inverse and point transforms against glm in double (the engine
// sums in double); frustum box tests.
//
// After the run a table times each peer beside ours again in interleaved
// rounds (see Rounds.h) and prints the median time ratio ours / peer with its
// range (above 1 means ours is slower).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#if TAVOLIN_BENCH_EMBREE == 4
#include <embree4/rtcore.h>
#elif TAVOLIN_BENCH_EMBREE == 3
#include <embree3/rtcore.h>
#endif

#include "GlmCull.h"
#include "Rounds.h"
#include "lib/utils/Tavolin.Utils.BVH.h"
#include "lib/utils/Tavolin.Utils.Frustum.h"

using namespace Tavolin;

namespace {

// ---------------------------------------------------------------------------
// Shared data, made once from fixed seeds.

struct TMesh {
    // Corners as x, y, z with Y up. Embree filter callbacks hold a raw pointer to the whole mesh,
    // so a mesh must stay at its address for as long as a scene made from it lives.
    std::vector<TPoint3D> Positions;
    // Three entries per triangle, each an index into Positions. The length must be a multiple of
    // three.
    std::vector<std::uint32_t> Indices;
};

// The values serve as array indices in Rays() and as part of the cache keys, so they must stay 0
// and 1 unless Rays() gains a matching set.
enum TMeshKind : int { Soup = 0, Terrain = 1 };

// A soup of small triangles filling the cube [-50, 50]^3.
TMesh MakeSoup(int ATriangles) {
    // The seed depends on the triangle count, so each size gets its own repeatable soup; the small
    // one is not a prefix of the large one.
    std::mt19937 Rng(1000 + static_cast<unsigned>(ATriangles));
    std::uniform_real_distribution<float> Centre(-50.0f, 50.0f), Offset(-1.0f, 1.0f);
    TMesh M;
    M.Positions.reserve(static_cast<std::size_t>(ATriangles) * 3);
    for (int t = 0; t < ATriangles; ++t) {
        // Draws inside braces run left to right, which fixes which random number becomes x, y and
        // z.
        const TPoint3D c{Centre(Rng), Centre(Rng), Centre(Rng)};
        for (int k = 0; k < 3; ++k) {
            // The index is taken before the corner is pushed, so it names the corner about to be
            // added. Soup triangles share no corners and the indices simply run 0, 1, 2 and so on.
            M.Indices.push_back(static_cast<std::uint32_t>(M.Positions.size()));
            M.Positions.push_back(c + TPoint3D{Offset(Rng), Offset(Rng), Offset(Rng)});
        }
    }
    return M;
}

// A height field over [-50, 50]^2 (Y up) of about ATriangles triangles with
// shared corners, every triangle facing up.
TMesh MakeTerrain(int ATriangles) {
    // Finds the largest grid whose two triangles per cell still fit the request. For 10000 it
    // stops at 70 cells a side, because 2 * 71 * 71 = 10082 is too many, and gives 9800 triangles;
    // for 100000 it gives 223 cells and 99458 triangles. A tiny request still gets one cell.
    int Cells = 1;
    while (2 * (Cells + 1) * (Cells + 1) <= ATriangles) ++Cells;
    TMesh M;
    const float Step = 100.0f / static_cast<float>(Cells);
    for (int j = 0; j <= Cells; ++j)
        for (int i = 0; i <= Cells; ++i) {
            // Each coordinate is computed from its index instead of adding Step repeatedly, so
            // rounding does not build up across the field.
            const float x = -50.0f + static_cast<float>(i) * Step, z = -50.0f + static_cast<float>(j) * Step;
            // The two waves have amplitudes 6 and 2, so heights stay within [-8, 8]. The terrain
            // rays in Rays() depend on that range for their start and target heights.
            const float y = 6.0f * std::sin(x * 0.11f) * std::cos(z * 0.07f) + 2.0f * std::sin((x + z) * 0.31f);
            M.Positions.push_back(TPoint3D{x, y, z});
        }
    // Corners are stored row by row with Cells + 1 in a row, matching the loop above: with 70
    // cells, At(2, 1) is 1 * 71 + 2 = 73.
    const auto At = [&](int i, int j) { return static_cast<std::uint32_t>(j * (Cells + 1) + i); };
    // Two triangles per cell. For the first, read in reverse, A = (i, j+1), B = (i+1, j) and C =
    // (i, j). On a flat cell of side s, B - A = (s, 0, -s) and C - A = (0, 0, -s), whose cross
    // product has Y = s * s, so it faces up. Swapping two indices would turn the triangle over and
    // make rays from above miss it.
    for (int j = 0; j < Cells; ++j)
        for (int i = 0; i < Cells; ++i) {
            // The engine takes a triangle's corners in reverse index order.
            for (std::uint32_t k : {At(i, j), At(i + 1, j), At(i, j + 1), At(i + 1, j), At(i + 1, j + 1), At(i, j + 1)})
                M.Indices.push_back(k);
        }
    return M;
}

// Builds a mesh on the first request and returns the cached one afterwards. References stay valid
// for the rest of the run because std::map does not move its entries when others are added; the
// Embree scenes rely on this. The key holds the requested count, not the count the terrain ends up
// with.
const TMesh& Mesh(int ATriangles, int AKind = Soup) {
    static std::map<std::pair<int, int>, TMesh> Cache;
    auto It = Cache.find({AKind, ATriangles});
    if (It != Cache.end()) return It->second;
    TMesh M = AKind == Terrain ? MakeTerrain(ATriangles) : MakeSoup(ATriangles);
    return Cache.emplace(std::make_pair(AKind, ATriangles), std::move(M)).first->second;
}

// Soup: rays from outside the cube through random points inside it. Terrain:
// rays from above the field down to random points on its floor. Unit directions.
const std::vector<TRaycastData>& Rays(int AKind = Soup) {
    // Both sets are made on the first call, whichever kind is asked for, and the array position is
    // the TMeshKind value.
    static const std::vector<TRaycastData> R[2] = {[] {
        std::mt19937 Rng(77);
        std::uniform_real_distribution<float> Out(-120.0f, 120.0f), In(-45.0f, 45.0f);
        // The count is a power of two so that callers can wrap with & 4095 instead of a division.
        // Changing it means changing those masks and the 4096-call loops in PrintComparison().
        std::vector<TRaycastData> V(4096);
        for (TRaycastData& Ray : V) {
            // Starts are spread over [-120, 120] on each axis, so some rays begin within the
            // soup's own bounds.
            const TPoint3D Start{Out(Rng), Out(Rng), Out(Rng)};
            const TPoint3D Target{In(Rng), In(Rng), In(Rng)};
            Ray._Set(Start, PointNormalize(Target - Start), 1000.0f);
        }
        return V;
    }(), [] {
        std::mt19937 Rng(78);
        std::uniform_real_distribution<float> Out(-60.0f, 60.0f), In(-45.0f, 45.0f);
        std::vector<TRaycastData> V(4096);
        for (TRaycastData& Ray : V) {
            // The start lies above the highest ground (8) and the target below the lowest (-8), so
            // each ray must cross the surface. It does so inside the edges: at height 8 it has
            // covered 72 / 90 = 0.8 of the way, so |x| is at most 0.2 * 60 + 0.8 * 45 = 48, and it
            // moves inward from there.
            const TPoint3D Start{Out(Rng), 80.0f, Out(Rng)};
            const TPoint3D Target{In(Rng), -10.0f, In(Rng)};
            Ray._Set(Start, PointNormalize(Target - Start), 1000.0f);
        }
        return V;
    }()};
    // No bounds check: AKind must be Soup or Terrain.
    return R[AKind];
}

// Ties a geometry to its built hierarchy. The build runs in the constructor body, after G has been
// constructed, so a finished holder is ready for ray casts.
struct TGeometryHolder {
    TBVHGeometry G;
    explicit TGeometryHolder(const TMesh& M) : G(M.Positions, M.Indices, TMatrix3D::Identity()) { BuildBVH(&G); }
};

// Returns the built geometry for a mesh, building it on first use. The cast benchmarks and the
// comparison table share it and fetch it before timing starts, so build time stays out of the cast
// figures. Holding it through a pointer keeps each geometry at a fixed address.
const TBVHGeometry& Built(int ATriangles, int AKind) {
    static std::map<std::pair<int, int>, std::unique_ptr<TGeometryHolder>> Cache;
    auto& Slot = Cache[{AKind, ATriangles}];
    if (!Slot) Slot = std::make_unique<TGeometryHolder>(Mesh(ATriangles, AKind));
    return Slot->G;
}

// Walks the tree depth first and adds to both totals without resetting them, so the caller must
// start them at zero. A triangle listed by two nodes counts twice, which is why the references are
// reported apart from the triangle count.
void CountNodes(const TBVHNode& N, std::int64_t& ANodes, std::int64_t& AReferences) {
    ++ANodes;
    AReferences += N.NumTriangles;
    for (const TBVHNode& C : N.Children) CountNodes(C, ANodes, AReferences);
}

// ---------------------------------------------------------------------------
// Bounding-volume hierarchy

void BM_BVHBuild_Tavolin(benchmark::State& State) {
    const TMesh& M = Mesh(static_cast<int>(State.range(0)));
    std::int64_t Nodes = 0, References = 0;
    for (auto _ : State) {
        // Constructing the geometry and destroying it at the end of the pass are both timed along
        // with the build. The Embree side likewise times filling its buffers and releasing the
        // scene.
        TBVHGeometry G(M.Positions, M.Indices, TMatrix3D::Identity());
        BuildBVH(&G);
        benchmark::DoNotOptimize(G.Accelerator);
        // Counts the first tree only. The root alone makes Nodes at least 1, so later passes skip
        // the walk.
        if (Nodes == 0) CountNodes(*G.Accelerator, Nodes, References);
    }
    // Items are triangles here, so the reported rate is triangles per second. The soup has exactly
    // the requested number.
    State.SetItemsProcessed(State.iterations() * State.range(0));
    State.counters["nodes"] = static_cast<double>(Nodes);
    State.counters["tri_refs"] = static_cast<double>(References);
}

// One cast, used by both the benchmark and the comparison table. The result is handed to
// DoNotOptimize so the compiler cannot drop the work of filling it in.
bool TavolinCast(const TBVHGeometry& G, const TRaycastData& ARay) {
    TRaycastResult Res;
    const bool Hit = G.Raycast(ARay, Res);
    benchmark::DoNotOptimize(Res);
    return Hit;
}

void BM_BVHRaycast_Tavolin(benchmark::State& State, int AKind) {
    const TBVHGeometry& G = Built(static_cast<int>(State.range(0)), AKind);
    const std::vector<TRaycastData>& R = Rays(AKind);
    std::size_t i = 0;
    std::int64_t Hits = 0;
    for (auto _ : State) Hits += TavolinCast(G, R[i++ & 4095]) ? 1 : 0;
    State.SetItemsProcessed(State.iterations());
    // Comparing this ratio across the peers shows whether they agree on the hits. Expect close
    // values, not equal ones, as a run may stop partway through the 4096 rays.
    State.counters["hit_ratio"] = static_cast<double>(Hits) / static_cast<double>(State.iterations());
}

// Every triangle of the geometry in storage order, nearest hit kept.
void BM_BVHRaycast_BruteForce(benchmark::State& State, int AKind) {
    // Uses the triangles of the same built geometry as the hierarchy benchmark, so both run the
    // same triangle test and differ in how many triangles they try.
    const TBVHGeometry& G = Built(static_cast<int>(State.range(0)), AKind);
    const std::vector<TRaycastData>& R = Rays(AKind);
    std::size_t i = 0;
    std::int64_t Hits = 0;
    for (auto _ : State) {
        const TRaycastData& Ray = R[i++ & 4095];
        // Starting at infinity lets the first hit win at any finite distance.
        float Best = std::numeric_limits<float>::infinity();
        // Res is cleared because its Hit flag is read even when no triangle was hit. Scratch is
        // read only after a successful test.
        TRaycastResult Res{}, Scratch;
        for (const TTriangle& T : G.Triangles) {
            if (!T.Raycast(Ray, &Scratch)) continue;
            const float d = PointLength(Scratch.Point - Ray.Start);
            // The strict comparison keeps the earlier triangle on a tie: with distances 5, 3, 3
            // the second one is kept.
            if (Best > d) {
                Best = d;
                Res = Scratch;
            }
        }
        Hits += Res.Hit ? 1 : 0;
        benchmark::DoNotOptimize(Res);
    }
    State.SetItemsProcessed(State.iterations());
    State.counters["hit_ratio"] = static_cast<double>(Hits) / static_cast<double>(State.iterations());
}

#ifdef TAVOLIN_BENCH_EMBREE
// One thread, as the engine builds and casts on one.
RTCDevice EmbreeDevice() {
    // Made on first use and kept until the process ends, since the cached scenes need it.
    static RTCDevice Device = rtcNewDevice("threads=1");
    return Device;
}

// Keeps the hits on a triangle's front face only: the engine's triangles are
// one-sided, facing along (B - A) x (C - A) with A, B, C the corners in
// reverse index order.
void FrontFacesOnly(const RTCFilterFunctionNArguments* AArgs) {
    // Embree calls this for candidate hits during traversal. Clearing a valid entry rejects that
    // hit and the search goes on behind it, so a back face cannot hide a front face farther along
    // the ray. The user pointer is the mesh set in EmbreeScene().
    const auto* M = static_cast<const TMesh*>(AArgs->geometryUserPtr);
    for (unsigned k = 0; k < AArgs->N; ++k) {
        // Entries already at zero are inactive and their hit data must not be read.
        if (AArgs->valid[k] == 0) continue;
        // The primitive number is the triangle's place in the index buffer, which was copied in
        // the mesh's order, so 3 * Prim finds its first corner.
        const unsigned Prim = RTCHitN_primID(AArgs->hit, AArgs->N, k);
        const TPoint3D& C = M->Positions[M->Indices[3 * Prim]];
        const TPoint3D& B = M->Positions[M->Indices[3 * Prim + 1]];
        const TPoint3D& A = M->Positions[M->Indices[3 * Prim + 2]];
        const TPoint3D U = B - A, V = C - A;
        // The normal is left unnormalised because only the sign of the dot product below matters.
        const float Nx = U.Y * V.Z - U.Z * V.Y, Ny = U.Z * V.X - U.X * V.Z, Nz = U.X * V.Y - U.Y * V.X;
        const float Facing = RTCRayN_dir_x(AArgs->ray, AArgs->N, k) * Nx +
                             RTCRayN_dir_y(AArgs->ray, AArgs->N, k) * Ny + RTCRayN_dir_z(AArgs->ray, AArgs->N, k) * Nz;
        // A ray meets the front when it runs against the normal: direction (0, -1, 0) on normal
        // (0, 1, 0) gives -1 and is kept. The negated test also rejects edge-on rays, where the
        // value is 0, and NaN.
        if (!(Facing < 0.0f)) AArgs->valid[k] = 0;
    }
}

// Copies a mesh into a new committed scene, which the caller owns. The mesh itself must outlive
// the scene because the filter reads corners from it.
RTCScene EmbreeScene(const TMesh& M) {
    RTCDevice Device = EmbreeDevice();
    RTCScene Scene = rtcNewScene(Device);
    RTCGeometry Geom = rtcNewGeometry(Device, RTC_GEOMETRY_TYPE_TRIANGLE);
    // Embree owns this buffer; it has to be filled before the geometry is committed.
    auto* V = static_cast<float*>(rtcSetNewGeometryBuffer(Geom, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                                          3 * sizeof(float), M.Positions.size()));
    for (std::size_t k = 0; k < M.Positions.size(); ++k) {
        V[3 * k] = M.Positions[k].X;
        V[3 * k + 1] = M.Positions[k].Y;
        V[3 * k + 2] = M.Positions[k].Z;
    }
    // The element count is triangles, not indices, hence the division by three, while the copy
    // below writes all the indices as one flat run.
    auto* I = static_cast<unsigned*>(rtcSetNewGeometryBuffer(Geom, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                                                             3 * sizeof(unsigned), M.Indices.size() / 3));
    std::copy(M.Indices.begin(), M.Indices.end(), I);
    // The cast is needed because the API takes a plain void pointer; the filter only reads through
    // it.
    rtcSetGeometryUserData(Geom, const_cast<TMesh*>(&M));
    rtcSetGeometryIntersectFilterFunction(Geom, FrontFacesOnly);
    // Buffers and filter must be in place before this commit, and the geometry must be committed
    // before the scene is.
    rtcCommitGeometry(Geom);
    rtcAttachGeometry(Scene, Geom);
    // Attaching gave the scene its own reference, so dropping ours leaves the scene as sole owner
    // and releasing the scene frees the geometry too.
    rtcReleaseGeometry(Geom);
    // This commit is where Embree builds its hierarchy.
    rtcCommitScene(Scene);
    return Scene;
}

void BM_BVHBuild_Embree(benchmark::State& State) {
    const TMesh& M = Mesh(static_cast<int>(State.range(0)));
    for (auto _ : State) {
        RTCScene Scene = EmbreeScene(M);
        benchmark::DoNotOptimize(Scene);
        // Releasing inside the loop keeps scenes from piling up over many iterations, and its cost
        // is part of the measured time.
        rtcReleaseScene(Scene);
    }
    State.SetItemsProcessed(State.iterations() * State.range(0));
}

// The scene of a mesh, made once.
RTCScene EmbreeSceneOf(int ATriangles, int AKind) {
    static std::map<std::pair<int, int>, RTCScene> Scenes;
    // A new map entry starts as a null handle, which marks a scene not made yet. Cached scenes are
    // kept to the end of the run.
    RTCScene& Slot = Scenes[{AKind, ATriangles}];
    if (!Slot) Slot = EmbreeScene(Mesh(ATriangles, AKind));
    return Slot;
}

// One ray's nearest hit; true when it hits.
bool EmbreeCast(RTCScene AScene, const TRaycastData& ARay) {
    RTCRayHit RH{};
    RH.ray.org_x = ARay.Start.X;
    RH.ray.org_y = ARay.Start.Y;
    RH.ray.org_z = ARay.Start.Z;
    RH.ray.dir_x = ARay.Dir.X;
    RH.ray.dir_y = ARay.Dir.Y;
    RH.ray.dir_z = ARay.Dir.Z;
    RH.ray.tnear = 0.0f;
    RH.ray.tfar = std::numeric_limits<float>::infinity();
    // All bits set, so no geometry is skipped because of its mask.
    RH.ray.mask = ~0u;
    // Embree leaves this field alone on a miss, so it must be set beforehand. Left at the zero
    // from the braces it would name the first geometry, and every miss would count as a hit.
    RH.hit.geomID = RTC_INVALID_GEOMETRY_ID;
#if TAVOLIN_BENCH_EMBREE == 4
    rtcIntersect1(AScene, &RH);
#else
    // Version 3 takes a context with each query, and it must be initialised first; version 4 made
    // that argument optional.
    RTCIntersectContext Context;
    rtcInitIntersectContext(&Context);
    rtcIntersect1(AScene, &Context, &RH);
#endif
    benchmark::DoNotOptimize(RH);
    return RH.hit.geomID != RTC_INVALID_GEOMETRY_ID;
}

void BM_BVHRaycast_Embree(benchmark::State& State, int AKind) {
    RTCScene Scene = EmbreeSceneOf(static_cast<int>(State.range(0)), AKind);
    const std::vector<TRaycastData>& R = Rays(AKind);
    std::size_t i = 0;
    std::int64_t Hits = 0;
    for (auto _ : State) Hits += EmbreeCast(Scene, R[i++ & 4095]) ? 1 : 0;
    State.SetItemsProcessed(State.iterations());
    State.counters["hit_ratio"] = static_cast<double>(Hits) / static_cast<double>(State.iterations());
}
#endif

// ---------------------------------------------------------------------------
// Matrices and points: the same 1024 random affine matrices and points for both.

struct TMatrixData {
    // All four lists run in parallel: entry k of the peer lists holds the same values as entry k
    // of ours.
    std::vector<TMatrix3D> Ours;
    std::vector<glm::dmat4> Peer;  // double, as the engine computes
    std::vector<TPoint3D> Points;
    // The fourth component is 1, so that the matrix's translation applies to the point.
    std::vector<glm::dvec4> PeerPoints;
};

const TMatrixData& Matrices() {
    static const TMatrixData D = [] {
        std::mt19937 Rng(5);
        std::uniform_real_distribution<float> U(-2.0f, 2.0f);
        TMatrixData R;
        for (int k = 0; k < 1024; ++k) {
            // The X scale lies between 1.1 and 1.9 and the others are fixed above zero, so each
            // matrix can be inverted, as the inverse case needs.
            TMatrix3D M = TMatrix3D::CreateRotationYawPitchRoll(U(Rng), U(Rng), U(Rng)) *
                          TMatrix3D::CreateScaling(TPoint3D{1.5f + U(Rng) * 0.2f, 1.0f, 0.7f}) *
                          TMatrix3D::CreateTranslation(TPoint3D{U(Rng), U(Rng), U(Rng)});
            R.Ours.push_back(M);
            // Our rows (row vectors) are glm's columns (column vectors).
            glm::dmat4 G;
            // G[r] is a glm column, so copying index for index stores our row r as glm's column r.
            // No explicit transpose is needed.
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c) G[r][c] = M.m[r][c];
            R.Peer.push_back(G);
            const TPoint3D P{U(Rng), U(Rng), U(Rng)};
            R.Points.push_back(P);
            R.PeerPoints.push_back(glm::dvec4(P.X, P.Y, P.Z, 1.0));
        }
        return R;
    }();
    return D;
}

// One call of each case, on the k-th matrices and points; the benchmarks and
// the comparison table both run these.
void MatrixProductOurs(const TMatrixData& D, std::size_t k) {
    // Neighbours are multiplied, and the mask wraps the last one: k = 1023 pairs matrix 1023 with
    // matrix 0.
    const TMatrix3D R = D.Ours[k & 1023] * D.Ours[(k + 1) & 1023];
    benchmark::DoNotOptimize(R);
}
void MatrixProductPeer(const TMatrixData& D, std::size_t k) {
    // The operands are swapped because the glm matrices act on column vectors: our A * B
    // corresponds to glm's B * A.
    const glm::dmat4 R = D.Peer[(k + 1) & 1023] * D.Peer[k & 1023];
    benchmark::DoNotOptimize(R);
}
void MatrixInverseOurs(const TMatrixData& D, std::size_t k) {
    const TMatrix3D R = D.Ours[k & 1023].Inverse();
    benchmark::DoNotOptimize(R);
}
void MatrixInversePeer(const TMatrixData& D, std::size_t k) {
    const glm::dmat4 R = glm::inverse(D.Peer[k & 1023]);
    benchmark::DoNotOptimize(R);
}
void PointTransformOurs(const TMatrixData& D, std::size_t k) {
    // Stepping by 7 pairs points with scattered matrices, for example k = 147 with 1029 & 1023 =
    // 5. As 7 is odd, 1024 calls still use each matrix once. The peer case must keep the same
    // step.
    const TPoint3D R = D.Points[k & 1023] * D.Ours[(k * 7) & 1023];
    benchmark::DoNotOptimize(R);
}
void PointTransformPeer(const TMatrixData& D, std::size_t k) {
    const glm::dvec4 R = D.Peer[(k * 7) & 1023] * D.PeerPoints[k & 1023];
    benchmark::DoNotOptimize(R);
}

using TMatrixCase = void (*)(const TMatrixData&, std::size_t);

// The case is a template argument, so that its call is inlined as the
// written-out loops were.
template <TMatrixCase ACase>
void BM_Matrix(benchmark::State& State) {
    // Fetched before the loop, so that making the matrices is not timed.
    const TMatrixData& D = Matrices();
    std::size_t i = 0;
    // The counter is passed unwrapped; each case masks it itself.
    for (auto _ : State) ACase(D, i++);
    State.SetItemsProcessed(State.iterations());
}

// ---------------------------------------------------------------------------
// Frustum culling: random boxes around a camera looking down -z, and the same
// test written directly on glm vectors (reject a box when all its corners are
// outside one plane).

struct TCullData {
    TTavolinFrustum Frustum;
    std::vector<Fw::TBoundingBox> Boxes;
    // Lowest and highest corner of the same box as in Boxes.
    std::vector<std::pair<glm::vec3, glm::vec3>> PeerBoxes;
    std::vector<glm::vec4> PeerPlanes;
};

const TCullData& Culling() {
    static const TCullData D = [] {
        TCullData R;
        const TMatrix3D Proj = TMatrix3D::CreatePerspectiveFovRH(1.0f, 1.5f, 0.1f, 200.0f);
        const TMatrix3D View =
            TMatrix3D::CreateLookAtRH(TPoint3D{0, 2, 10}, TPoint3D{0, 0, -50}, TPoint3D{0, 1, 0});
        R.Frustum = TTavolinFrustum::Create(Proj, View, TPoint3D{0, 2, 10});
        std::mt19937 Rng(11);
        std::uniform_real_distribution<float> C(-150.0f, 150.0f), S(0.5f, 5.0f);
        for (int k = 0; k < 4096; ++k) {
            // Separate declarations fix the order of the draws. Heights are squeezed to [-45, 45],
            // and s is half the side: x = 10 with s = 2 spans 8 to 12.
            const float x = C(Rng), y = C(Rng) * 0.3f, z = C(Rng), s = S(Rng);
            R.Boxes.push_back(Fw::TBoundingBox::Create(x - s, y - s, z - s, x + s, y + s, z + s));
            R.PeerBoxes.emplace_back(glm::vec3(x - s, y - s, z - s), glm::vec3(x + s, y + s, z + s));
        }
        // The planes are taken from our frustum instead of being derived again with glm, so both
        // tests work on the same planes and only the box test differs.
        for (const TVector3D& P : R.Frustum.FPlanes) R.PeerPlanes.emplace_back(P.X, P.Y, P.Z, P.W);
        return R;
    }();
    return D;
}

void BM_FrustumBox_Tavolin(benchmark::State& State) {
    const TCullData& D = Culling();
    std::size_t i = 0;
    std::int64_t Visible = 0;
    for (auto _ : State) Visible += D.Frustum.IsAABBInFrustum(D.Boxes[i++ & 4095]) ? 1 : 0;
    benchmark::DoNotOptimize(Visible);
    State.SetItemsProcessed(State.iterations());
    // The visible share should come out close to the glm benchmark's, since boxes and planes
    // match.
    State.counters["visible"] = static_cast<double>(Visible) / static_cast<double>(State.iterations());
}

void BM_FrustumBox_glm(benchmark::State& State) {
    const TCullData& D = Culling();
    std::size_t i = 0;
    std::int64_t Visible = 0;
    for (auto _ : State) {
        const auto& [Lo, Hi] = D.PeerBoxes[i++ & 4095];
        Visible += Bench::GlmBoxInFrustum(D.PeerPlanes, Lo, Hi) ? 1 : 0;
    }
    benchmark::DoNotOptimize(Visible);
    State.SetItemsProcessed(State.iterations());
    State.counters["visible"] = static_cast<double>(Visible) / static_cast<double>(State.iterations());
}

void BM_TransformBoundingBox_Tavolin(benchmark::State& State) {
    const TCullData& D = Culling();
    const TMatrixData& M = Matrices();
    std::size_t i = 0;
    for (auto _ : State) {
        // Box and matrix lists wrap at different lengths, so box 1029 is paired with matrix 5 and
        // the pattern repeats after 4096 passes.
        const Fw::TBoundingBox B = TransformBoundingBox(D.Boxes[i & 4095], M.Ours[i & 1023]);
        benchmark::DoNotOptimize(B);
        ++i;
    }
    State.SetItemsProcessed(State.iterations());
}

// ---------------------------------------------------------------------------
// Registration and the comparison table.

void Register() {
    // N reaches the benchmarks as State.range(0), and is also the triangle count requested from
    // the mesh makers.
    for (int N : {10000, 100000}) {
        benchmark::RegisterBenchmark("BVHBuild/Tavolin", BM_BVHBuild_Tavolin)->Arg(N)->Unit(benchmark::kMillisecond);
#ifdef TAVOLIN_BENCH_EMBREE
        benchmark::RegisterBenchmark("BVHBuild/Embree", BM_BVHBuild_Embree)->Arg(N)->Unit(benchmark::kMillisecond);
#endif
        // The first entry spells out the pair type so that the second, in bare braces, can be
        // converted to it. Kind is passed on to the benchmark function after its State.
        for (const auto& [Name, Kind] : {std::pair<const char*, int>{"BVHRaycastSoup", Soup}, {"BVHRaycastTerrain", Terrain}}) {
            const std::string Group(Name);
            benchmark::RegisterBenchmark((Group + "/Tavolin").c_str(), BM_BVHRaycast_Tavolin, Kind)->Arg(N);
            benchmark::RegisterBenchmark((Group + "/BruteForce").c_str(), BM_BVHRaycast_BruteForce, Kind)->Arg(N);
#ifdef TAVOLIN_BENCH_EMBREE
            benchmark::RegisterBenchmark((Group + "/Embree").c_str(), BM_BVHRaycast_Embree, Kind)->Arg(N);
#endif
        }
    }
    benchmark::RegisterBenchmark("MatrixProduct/Tavolin", BM_Matrix<MatrixProductOurs>);
    benchmark::RegisterBenchmark("MatrixProduct/glm", BM_Matrix<MatrixProductPeer>);
    benchmark::RegisterBenchmark("MatrixInverse/Tavolin", BM_Matrix<MatrixInverseOurs>);
    benchmark::RegisterBenchmark("MatrixInverse/glm", BM_Matrix<MatrixInversePeer>);
    benchmark::RegisterBenchmark("PointTransform/Tavolin", BM_Matrix<PointTransformOurs>);
    benchmark::RegisterBenchmark("PointTransform/glm", BM_Matrix<PointTransformPeer>);
    benchmark::RegisterBenchmark("FrustumBox/Tavolin", BM_FrustumBox_Tavolin);
    benchmark::RegisterBenchmark("FrustumBox/glm", BM_FrustumBox_glm);
    benchmark::RegisterBenchmark("TransformBoundingBox/Tavolin", BM_TransformBoundingBox_Tavolin);
}

// The comparison table: each pair again in interleaved rounds, a batch of
// calls per side and round.
template <class F>
std::function<void()> Loop(int ACount, F AOne) {
    // The callable is copied in because the returned function outlives this call. Whatever the
    // callable itself refers to must stay alive until the rounds are done. The std::function call
    // is paid once per batch, not once per item.
    return [ACount, AOne]() mutable {
        for (int k = 0; k < ACount; ++k) AOne(k);
    };
}

// 1024 calls of a matrix case, for one side of a round.
template <TMatrixCase ACase>
std::function<void()> MatrixLoop(const TMatrixData& D) {
    // One batch goes through the whole table of 1024 once. D is held by reference, which works
    // because Matrices() returns a static.
    return Loop(1024, [&D](int k) { ACase(D, static_cast<std::size_t>(k)); });
}

void PrintComparison() {
    std::printf("\nComparison by wall clock, interleaved rounds (ratio = our time / the peer's, >1 slower):\n");
    const TMatrixData& D = Matrices();
    // The 1024 here repeats the batch size in MatrixLoop(); change the two together.
    Bench::PrintLine("matrix product", "glm (double)",
                     Bench::Interleave(MatrixLoop<MatrixProductOurs>(D), MatrixLoop<MatrixProductPeer>(D)), 1024, "M/s",
                     1e6, "<= 1.5");
    Bench::PrintLine("matrix inverse", "glm (double)",
                     Bench::Interleave(MatrixLoop<MatrixInverseOurs>(D), MatrixLoop<MatrixInversePeer>(D)), 1024, "M/s",
                     1e6);
    Bench::PrintLine("point transform", "glm (double)",
                     Bench::Interleave(MatrixLoop<PointTransformOurs>(D), MatrixLoop<PointTransformPeer>(D)), 1024,
                     "M/s", 1e6);
    {
        const TCullData& C = Culling();
        // k runs over exactly the 4096 boxes, so no mask is needed.
        const auto R = Bench::Interleave(Loop(4096, [&](int k) {
                                             benchmark::DoNotOptimize(C.Frustum.IsAABBInFrustum(C.Boxes[k]));
                                         }),
                                         Loop(4096, [&](int k) {
                                             benchmark::DoNotOptimize(Bench::GlmBoxInFrustum(
                                                 C.PeerPlanes, C.PeerBoxes[k].first, C.PeerBoxes[k].second));
                                         }));
        Bench::PrintLine("frustum box test", "glm", R, 4096, "M/s", 1e6);
    }
#ifdef TAVOLIN_BENCH_EMBREE
    for (int N : {10000, 100000}) {
        for (const auto& [Name, Kind] : {std::pair<const char*, int>{"soup", Soup}, {"terrain", Terrain}}) {
            // Geometry, rays and scene are fetched before the rounds, so a first-time build here,
            // say when a filter skipped the benchmarks, is not timed.
            const TBVHGeometry& G = Built(N, Kind);
            const std::vector<TRaycastData>& Rs = Rays(Kind);
            RTCScene Scene = EmbreeSceneOf(N, Kind);
            const auto R = Bench::Interleave(Loop(4096, [&](int k) { TavolinCast(G, Rs[k]); }),
                                             Loop(4096, [&](int k) { EmbreeCast(Scene, Rs[k]); }));
            const std::string Label = std::string("ray cast, ") + Name + " " + std::to_string(N / 1000) + "k";
            Bench::PrintLine(Label.c_str(), "Embree", R, 4096, "M/s", 1e6, "<= 30");
        }
        const TMesh& M = Mesh(N);
        // Each side of a round is one complete build, not a batch, so the count given to PrintLine
        // is the N triangles of the soup.
        const auto R = Bench::Interleave(
            [&] {
                TBVHGeometry G(M.Positions, M.Indices, TMatrix3D::Identity());
                BuildBVH(&G);
                benchmark::DoNotOptimize(G.Accelerator);
            },
            [&] {
                RTCScene Scene = EmbreeScene(M);
                benchmark::DoNotOptimize(Scene);
                rtcReleaseScene(Scene);
            });
        const std::string Label = "build, soup " + std::to_string(N / 1000) + "k";
        Bench::PrintLine(Label.c_str(), "Embree", R, N, "Mtri/s", 1e6);
    }
#endif
}

}  // namespace

int main(int argc, char** argv) {
    Register();
    // Removes the flags it recognises from argv, so anything left over is a mistyped option and
    // ends the program with code 1 before any timing.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    // Runs after the benchmarks whatever filter was given, and reuses the meshes, hierarchies and
    // scenes they cached.
    PrintComparison();
    benchmark::Shutdown();
    return 0;
}

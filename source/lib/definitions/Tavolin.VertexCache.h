#pragma once
// The importers' workspace for one mesh: attribute pools (sources), corner
// identifiers turned into complete vertices stored once each, the triangle or
// point index list and the map from the file's position indices to the
// vertices made from them.

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/definitions/Tavolin.DefTypes.Vertex.h"

namespace Tavolin {

class TMeshDef;
class TMaterialDef;
class TMaterialRefDef;

// One face corner: an index into each pool (negative: none).
struct TVertexID {
    std::int32_t Position = 0;
    std::int32_t Normal = -1;
    struct {
        std::int8_t Count = 0;
        std::int32_t Indices[32] = {};
    } Textures;
    std::int32_t Binormal = -1;
    std::int32_t Tangent = -1;
    struct {
        std::int8_t Count = 0;
        std::int32_t Indices[4] = {};
    } Colors;
    std::int32_t SmoothGroup = 0;
};

using TTriangleID = std::array<TVertexID, 3>;
using TPolygonID = std::vector<TVertexID>;
enum class TVertexOrder : std::uint8_t { CW, CCW };
enum class TCacheIndexKind : std::uint8_t { ikTriangleIndex, ikPointIndex };

class TVertexCache {
public:
    static constexpr int TextureSourceCount = 32;
    static constexpr int ColorSourceCount = 4;

    explicit TVertexCache(std::uint32_t ADefaultCapacity = 0);
    virtual ~TVertexCache();
    TVertexCache(const TVertexCache&) = delete;
    TVertexCache& operator=(const TVertexCache&) = delete;

    bool Destroyed() const { return FDestroyed; }
    bool UseBuffersAsArray = false;
    TCacheIndexKind IndexKind = TCacheIndexKind::ikTriangleIndex;
    bool NormalsAvailable = false;
    bool TangentsAvailable = false;
    bool BinormalsAvailable = false;
    bool TexCoordsAvailable = false;
    bool TexCoordsST = false;

    const std::vector<TPoint3D>& PositionSource() const { return FPositionSource; }
    const std::vector<TPoint3D>& NormalSource() const { return FNormalSource; }
    const std::vector<TPoint3D>& BinormalSource() const { return FBiNormalSource; }
    const std::vector<TPoint3D>& TangentSource() const { return FTangentSource; }
    TVertexIndexMap& IndexMap() { return FIndexMap; }
    std::vector<TVertexData>& Vertices() { return FVertices; }
    std::vector<TTriangleIndex>& Indices() { return FIndices; }
    std::vector<std::uint32_t>& PointIndices() { return FPointIndices; }
    // Null outside 0..31 and 0..3.
    std::vector<TPointF>* GetTextureSourceArray(int AIndex);
    std::vector<TAlphaColorF>* GetColorSourceArray(int AIndex);

    virtual void ClearBuffers();
    virtual void ClearAll();
    virtual void ClearMaps();
    virtual void ClearVirtualData();
    virtual void DoOnCreateSubMesh(TMeshDef* AMesh, TMeshDef* ASubMesh);
    virtual TMaterialDef* DoOnCreateDefaultMaterial(TMeshDef* AMesh);
    virtual TMaterialRefDef* DoOnCreateMaterialRef(TMeshDef* AMesh, TMaterialDef* AMaterial);

    // The complete vertex of a corner; raises "invalid index for vertex
    // position coordinate: %d < %d" for a position outside the pool.
    TVertexData GetVertex(const TVertexID& AVertex) const;
    // Stores the corners once each (CW: corners 1, 2, 0; CCW: 0, 2, 1) and
    // appends the triangle; AIndexOffset + 3.
    int AddTriangle(int AIndexOffset, const TTriangleID& ATriangle, std::vector<TVertexData>& AVertices,
                    std::vector<TTriangleIndex>& AIndices, TVertexOrder AVertexOrder);
    // The fan of triangles (P0, Pk, Pk+1); AIndexOffset + 3 per triangle.
    int AddPolygon(int AIndexOffset, const TPolygonID& APolygon, std::vector<TVertexData>& AVertices,
                   std::vector<TTriangleIndex>& AIndices, TVertexOrder AVertexOrder);
    // One vertex per position from AIndexOffset on, not merged; the index of
    // the last vertex appended (0 when none).
    int AddPoints(int AIndexOffset, std::vector<TVertexData>& AVertices, std::vector<std::uint32_t>& AIndices);

    void SetPositionSource(const std::vector<float>& ASource);
    void SetNormalSource(const std::vector<float>& ASource);
    // Each normal mapped as a point through ATransform, then normalised.
    void SetNormalSource(const std::vector<float>& ASource, const TMatrix3D& ATransform);
    void SetBiNormalSource(const std::vector<float>& ASource);
    void SetTangentSource(const std::vector<float>& ASource);
    // Pair k starts at element k * AStride; with AConvertToUV stored as (s, 1 - t).
    void SetTextureSource(int AIndex, const std::vector<float>& ASource, bool AConvertToUV, int AStride = 2);
    void SetColorSource(int AIndex, const std::vector<float>& ASource);

    int AddPositionSource(const std::vector<float>& ASource);
    int AddPositionSource(const TPoint3D& ASource);
    int AddNormalSource(const std::vector<float>& ASource);
    int AddNormalSource(const TPoint3D& ASource);
    int AddBinormalSource(const std::vector<float>& ASource);
    int AddBinormalSource(const TPoint3D& ASource);
    int AddTangentSource(const std::vector<float>& ASource);
    int AddTangentSource(const TPoint3D& ASource);
    // x, y, z of each element; the index of the last, -1 for none.
    int AddTangentSource(const std::vector<TVector3D>& ASource);
    int AddTextureSource(int AIndex, const std::vector<float>& ASource, bool AConvertToUV);
    int AddTextureSource(int AIndex, const TPointF& ASource, bool AConvertToUV);
    // Lists of values appended at once (texture coordinates as given); an
    // empty list takes over the storage of the one given.
    void AddPositionSources(std::vector<TPoint3D>&& ASource);
    void AddNormalSources(std::vector<TPoint3D>&& ASource);
    void AddTextureSources(int AIndex, std::vector<TPointF>&& ASource);
    int AddColorSource(int AIndex, const std::vector<float>& ASource);
    int AddColorSource(int AIndex, const TAlphaColorF& ASource);

protected:
    // The vertex of a corner written into AOut (its lists keep their
    // memory); the same values GetVertex returns.
    void FillVertex(const TVertexID& AVertex, TVertexData& AOut) const;
    // The index of the first vertex in AVertices with AVertex's hash that
    // equals it, else AVertex appended and its index.
    std::uint32_t StoreVertex(const TVertexData& AVertex, std::vector<TVertexData>& AVertices);
    // The merge table: the first index stored under AHash (in the order
    // stored) for which AEquals(index) holds; else ANewIndex, now stored
    // under AHash. ClearMaps empties the table.
    template <class F>
    std::int32_t MergeHashed(std::uint32_t AHash, std::int32_t ANewIndex, F&& AEquals) {
        if ((FHashEntries.size() + 1) * 2 > FHashSlots.size()) GrowHashSlots();
        const std::size_t mask = FHashSlots.size() - 1;
        std::size_t at = SlotOf(AHash, mask);
        for (; FHashSlots[at].Index >= 0; at = (at + 1) & mask)
            if (FHashSlots[at].Hash == AHash && AEquals(FHashSlots[at].Index)) return FHashSlots[at].Index;
        FHashSlots[at] = THashSlot{AHash, ANewIndex};
        FHashEntries.push_back(THashSlot{AHash, ANewIndex});
        return ANewIndex;
    }

    // Room in the merge table for ACount more vertices, so it need not grow
    // while they are merged (the merge gives the same results either way).
    void ReserveMerge(std::size_t ACount);
    // Asks for AHash's first slot in the merge table to be brought into the
    // cache (a hint only).
    void PrefetchMerge(std::uint32_t AHash) const {
        if (!FHashSlots.empty()) __builtin_prefetch(&FHashSlots[SlotOf(AHash, FHashSlots.size() - 1)]);
    }

private:
    // One stored vertex in the merge table: its hash and index (-1: free).
    struct THashSlot {
        std::uint32_t Hash;
        std::int32_t Index;
    };
    static std::size_t SlotOf(std::uint32_t AHash, std::size_t AMask) {
        return static_cast<std::size_t>((static_cast<std::uint64_t>(AHash) * 0x9E3779B97F4A7C15ull) >> 32) & AMask;
    }
    // The table doubled, or at least ASize slots (a power of two).
    void GrowHashSlots(std::size_t ASize = 0);
    void CheckTextureIndex(int AIndex) const;
    void CheckColorIndex(int AIndex) const;

    bool FDestroyed = false;
    std::vector<TPoint3D> FPositionSource;
    std::vector<TPoint3D> FNormalSource;
    std::vector<TPoint3D> FBiNormalSource;
    std::vector<TPoint3D> FTangentSource;
    std::array<std::vector<TPointF>, TextureSourceCount> FTextureSource;
    std::array<std::vector<TAlphaColorF>, ColorSourceCount> FColorSource;
    TVertexIndexMap FIndexMap;
    // Open addressing with linear probing and no removal: vertices of one
    // hash are met in the order they were stored.
    std::vector<THashSlot> FHashSlots;
    // The stored vertices in order, to fill a larger table the same way.
    std::vector<THashSlot> FHashEntries;
    TVertexData FScratch;
    std::vector<TVertexData> FVertices;
    std::vector<TTriangleIndex> FIndices;
    std::vector<std::uint32_t> FPointIndices;
};

// Splits a text at characters 1 to 32 (runs count as one separator); the
// decimal separator becomes "." or "," once a token holds it. A token that
// does not convert gives NaN bits FFC00000 for "nan", 7FC00000 for "-nan",
// else 0.
std::vector<float> StringToSingleArray(std::string_view AText, int AExpectedCount);
std::vector<std::string> StringToStringArray(std::string_view AText, int AExpectedCount);

}  // namespace Tavolin

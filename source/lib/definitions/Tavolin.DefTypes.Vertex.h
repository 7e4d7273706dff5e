#pragma once
// Vertex records, the map from a file's vertex indices to buffer vertices,
// and mesh instances.

#include <cstdint>
#include <memory>
#include <vector>

#include "lib/definitions/Tavolin.DefTypes.h"

namespace Tavolin {

class TCustomMeshDef;

enum class TVertexDataFlag : std::uint8_t { CalcNormals, CalcTangents, CalcTexCoords };
using TVertexDataFlags = Fw::TSet<TVertexDataFlag>;

// Three vertex indices of one triangle.
struct TTriangleIndex {
    std::uint32_t V[3];
    std::uint32_t& operator[](int i) { return V[i]; }
    std::uint32_t operator[](int i) const { return V[i]; }
    friend bool operator==(const TTriangleIndex&, const TTriangleIndex&) = default;
};

// The complete vertex record importers build.
struct TVertexData {
    TPoint3D Position{};
    TPoint3D Normal{};
    TPoint3D Binormal{};
    TPoint3D Tangent{};
    std::vector<TPointF> TexCoords;
    std::vector<TAlphaColorF> Colors;
    std::int32_t SmoothGroup = 0;
    TVertexDataFlags Flags;

    static TVertexData Create() { return TVertexData(); }

    // Size of the image the hash is computed over.
    static constexpr std::size_t HashImageSize = 104;
    // The 104-byte image: four vectors, up to two texture coordinates, up to
    // two colours, the smooth group and the flag byte, zero-filled.
    void GetHashImage(std::uint8_t (&AImage)[HashImageSize]) const;
    // CRC-32 (start value 0) of the hash image, zero-extended.
    std::uint64_t GetHash() const;
    // The same hash of an image laid out as GetHashImage lays it out (for
    // readers that build the image of their vertices without a record).
    static std::uint64_t HashOfImage(const std::uint8_t (&AImage)[HashImageSize]);
    // Vectors within 1e-4, texture coordinates within 1.25e-6 relative,
    // colours within 1.5259e-5; counts, smooth group and flags equal.
    bool Equals(const TVertexData& AOther) const;

    std::unique_ptr<TJSONObject> ToJSON() const;
    void FromJSON(const TJSONObject& AValue);
};
using PVertexData = TVertexData*;

// A file's vertex index -> the buffer vertices made from it, in order added.
class TVertexIndexMap : public Fw::TDictionary<std::uint32_t, std::vector<std::uint32_t>> {
public:
    // Lists ACurrent under AOriginal unless it is listed already.
    void AddIndex(std::uint32_t AOriginal, std::uint32_t ACurrent);
    // Clears and copies every entry of AMap (may be null).
    void Assign(const TVertexIndexMap* AMap);
};

// One more placement of a mesh: position, scale, rotation.
class TMeshInstanceDef : public TCustomDef {
    TAVOLIN_DEF_CLASS(TMeshInstanceDef)
public:
    explicit TMeshInstanceDef(TCustomMeshDef* AOwner) : FMeshRef(AOwner) {}

    TCustomMeshDef* MeshRef() const { return FMeshRef; }
    TPoint3D Position{};
    TPoint3D Scale{};
    TPoint3D RotationAngle{};
    TPoint3D RotationCenter{};

    std::int64_t GetSize() const override { return TCustomDef::GetSize(); }
    std::unique_ptr<TJSONObject> ToJSON() const override;
    void FromJSON(TModelDef* AModel, const TJSONObject& AValue) override;

private:
    TCustomMeshDef* FMeshRef;
};

}  // namespace Tavolin

#pragma once
// Mesh nodes of the definition tree: the mesh data part (vertex and index
// sources, vertex-index map, material reference, instances, bounding box and
// the static GPU copy), the mesh with its geometry computations, and vertex
// groups (index lists over their owner's vertices).

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/graphics/MeshData.h"
#include "framework/graphics/VertexBuffer.h"
#include "lib/definitions/Tavolin.DefTypes.Transform.h"
#include "lib/definitions/Tavolin.DefTypes.Vertex.h"

namespace Tavolin {

using Fw::TIndexBuffer;
using Fw::TIndexFormat;
using Fw::TMeshData;
using Fw::TVertexBuffer;

struct TBVHGeometry;
class TMaterialDef;

enum class TFaceOrientation : std::uint8_t { FrontFace, BackFace, TwoFace };

// ---------------------------------------------------------------------------
// References by identifier.

// A reference to another definition by its id; the target is not owned.
template <class T>
class TRefDef : public TCustomDef {
public:
    T* Reference() const { return FReference; }
    void SetReference(T* AValue) { FReference = AValue; }

    std::int64_t GetSize() const override { return TCustomDef::GetSize(); }

protected:
    T* FReference = nullptr;
};

// A mesh's reference to a material of its model.
class TMaterialRefDef : public TRefDef<TMaterialDef> {
    TAVOLIN_DEF_CLASS(TMaterialRefDef)
public:
    std::unique_ptr<TJSONObject> ToJSON() const override;
    // When no material is referenced yet, the model's material of that id.
    bool LateResolveFromJSON(TModelDef* AModel, const TJSONObject& AValue) override;
};

// ---------------------------------------------------------------------------
// The static GPU copy of a mesh lives in the context module's mesh buffer
// object; the context installs these operations at its start-up. Every one
// of them is called on the main thread only. Kinds are ordinals of the
// context's primitive kinds (2: triangles).

class TMeshBufferObject;

struct TMeshBufferObjectOps {
    // A new buffer object of the kind, holding the vertices under All and the
    // index bytes under Indices (either may be null), its own static buffer.
    TMeshBufferObject* (*Build)(std::uint8_t AKind, const TVertexBuffer* AVertices, const TIndexBuffer* AIndices);
    // Uploads vertices and indices again into the existing object.
    void (*Push)(TMeshBufferObject* AObject, const TVertexBuffer* AVertices, const TIndexBuffer* AIndices);
    std::uint8_t (*GetKind)(const TMeshBufferObject* AObject);
    // A new object sharing the component buffers of ASource without owning them.
    TMeshBufferObject* (*CreateAssigned)(TMeshBufferObject* ASource);
    // Makes an object created by CreateAssigned forget the shared buffers.
    void (*ClearAssigned)(TMeshBufferObject* AObject);
    void (*Free)(TMeshBufferObject* AObject);
};
inline constexpr std::uint8_t MeshBufferKindTriangles = 2;
// Installs the operations (null uninstalls); returns the previous ones.
const TMeshBufferObjectOps* SetMeshBufferObjectOps(const TMeshBufferObjectOps* AOps);
const TMeshBufferObjectOps* MeshBufferObjectOps();
// Installs the operations over the context's mesh buffer objects (start-up).
void InstallContextMeshBufferOps();

// ---------------------------------------------------------------------------

// A mesh's face normals, one per triangle: a single triangle's is held in
// the list itself (a model may have many one-triangle meshes), more in a
// block of their own.
class TFaceNormalList {
public:
    std::size_t size() const { return FCount; }
    bool empty() const { return FCount == 0; }
    const TPoint3D* data() const { return FCount <= 1 ? &FOne : FMany.data(); }
    TPoint3D* data() { return FCount <= 1 ? &FOne : FMany.data(); }
    const TPoint3D* begin() const { return data(); }
    const TPoint3D* end() const { return data() + FCount; }
    const TPoint3D& operator[](std::size_t AIndex) const { return data()[AIndex]; }
    TPoint3D& operator[](std::size_t AIndex) { return data()[AIndex]; }
    // ACount copies of AValue.
    void assign(std::size_t ACount, const TPoint3D& AValue) {
        if (ACount <= 1) {
            std::vector<TPoint3D>().swap(FMany);
            FOne = AValue;
        } else {
            FMany.assign(ACount, AValue);
        }
        FCount = ACount;
    }
    void clear() { assign(0, TPoint3D{}); }

private:
    std::size_t FCount = 0;
    TPoint3D FOne{};
    std::vector<TPoint3D> FMany;
};

class TCustomMeshDef : public TTransformDef {
    TAVOLIN_DEF_CLASS(TCustomMeshDef)
public:
    explicit TCustomMeshDef(TCustomDef* AOwner);
    ~TCustomMeshDef() override;

    static TTransformDef* CreateNode(TCustomDef* AOwner) { return new TCustomMeshDef(AOwner); }

    TVertexFormats VertexFormat() const { return FVertexFormat; }
    void SetVertexFormat(TVertexFormats AValue) { FVertexFormat = AValue; }
    TIndexFormat IndexFormat() const { return FIndexFormat; }
    TFaceOrientation FaceOrientation() const { return FFaceOrientation; }
    void SetFaceOrientation(TFaceOrientation AValue) { FFaceOrientation = AValue; }
    bool IsStatic() const { return FIsStatic; }
    bool BuffersLinked() const { return FBuffersLinked; }
    TMeshBufferObject* BufferObject() const { return FBufferObject; }
    TVertexBuffer* VertexSource() const { return GetVertexSource(); }
    TIndexBuffer* IndexSource() const { return GetIndexSource(); }
    // Made on first use: most meshes have none.
    TVertexIndexMap* VertexIndexMap() const {
        if (!FVertexIndexMap) FVertexIndexMap = std::make_unique<TVertexIndexMap>();
        if (!FPendingMapKeys.empty()) BuildPendingIndexMap();
        return FVertexIndexMap.get();
    }
    TMaterialRefDef* Material() const { return FMaterial.get(); }
    Fw::TObjectList<TMeshInstanceDef>& Instances() { return FInstances; }
    const Fw::TObjectList<TMeshInstanceDef>& Instances() const { return FInstances; }
    const TFaceNormalList& FaceNormals() const { return FFaceNormals; }

    // Takes ownership of the reference (may be null).
    virtual void SetMaterial(TMaterialRefDef* AValue);
    virtual void SetIsStatic(bool AValue);
    virtual TIndexBuffer* GetIndexSource() const;
    virtual TVertexBuffer* GetVertexSource() const;
    virtual void BoundingBoxChanged();
    virtual TBoundingBox GetBoundingBox();
    virtual void SetVertices(const TVertexBuffer* AVertices);
    virtual void SetIndices(const TIndexBuffer* AIndices);
    virtual void AddVertices(const std::vector<TVertexData>& AVertices, int AIndex, int ACount);
    virtual void AppendVertices(const std::vector<TVertexData>& AVertices, int AIndex, int ACount);
    virtual void AddIndices(const std::vector<std::uint32_t>& AIndices, int AIndex, int ACount, int AOffset);
    virtual void AddIndices(const std::vector<TTriangleIndex>& ATriangles, int AIndex, int ACount, int AOffset);
    virtual void AppendIndices(const std::vector<std::uint32_t>& AIndices, int AIndex, int ACount, int AOffset);
    virtual void AppendIndices(const std::vector<TTriangleIndex>& ATriangles, int AIndex, int ACount, int AOffset);
    virtual std::vector<TPoint3D> GetVertexPositions() const;
    virtual void AddVertexIndexMap(const TVertexIndexMap& AMap, int AOffset);
    virtual void AppendVertexIndexMap(const TVertexIndexMap& AMap, int AOffset);
    // Takes AMap's entries as the whole map (AMap is left empty).
    void TakeVertexIndexMap(TVertexIndexMap& AMap);
    // Takes the pairs (AKeys[k], AValues[k]) in order as the whole map, which
    // is built from them when first asked for: with AEachKeyOnce every key
    // gets its one value, else each pair is listed as AddIndex lists it.
    void TakeVertexIndexPairs(std::vector<std::uint32_t>&& AKeys, std::vector<std::uint32_t>&& AValues,
                              bool AEachKeyOnce);
    // The node transform becomes Transform x AMatrix.
    virtual void ApplyTransformation(const TMatrix3D& AMatrix);
    virtual void SetMaterialReference(TMaterialDef* AMaterial);

    void SetVertexFormatByVertexData(const TVertexData* AVertex);
    void CreateVertexSource(TVertexFormats AFormat);
    void CreateIndexSource(TIndexFormat AFormat);
    void RefreshMeshBuffer(bool ASync);
    void UpdateMeshBuffer();
    void LinkMeshBuffer(TMeshBufferObject* ABufferObject, TVertexBuffer* AVertices, TIndexBuffer* AIndices);
    void UnlinkMeshBuffer();

    std::int64_t GetSize() const override;
    std::unique_ptr<TJSONObject> ToJSON() const override;
    void FromJSON(TModelDef* AModel, const TJSONObject& AValue) override;

protected:
    // This definition's own sources (a vertex group has no vertices of its own).
    TVertexBuffer* OwnVertexSource() const { return FVertexSource; }
    TIndexBuffer* OwnIndexSource() const { return FIndexSource; }
    bool BothSourcesHoldData() const;
    // Replaces the owned index source (nothing is borrowed afterwards).
    void ReplaceIndexSource(std::unique_ptr<TIndexBuffer> ASource);
    void ReplaceVertexSource(std::unique_ptr<TVertexBuffer> ASource);
    // Reads "IndexFormat", "IndexCount", "IndicesDataType" and "Indices".
    void ReadIndices(const TJSONObject& AValue);

    bool FBoundingBoxUpdateNeeded = false;
    TBoundingBox FBoundingBox{};
    TFaceNormalList FFaceNormals;

private:
    // Work handed to the main thread stops when the definition is gone.
    struct TLiveness {
        std::mutex Lock;
        bool Alive = true;
    };
    void QueueGPUWork(std::function<void()> AWork);
    void QueueBuild();
    // Detaches the buffer object and frees it on the main thread.
    void ReleaseBufferObject();
    void FreeOwnedSources();

    TVertexFormats FVertexFormat;
    TIndexFormat FIndexFormat = TIndexFormat::UInt32;
    TFaceOrientation FFaceOrientation = TFaceOrientation::FrontFace;
    bool FIsStatic = false;
    bool FBuffersLinked = false;
    TMeshBufferObject* FBufferObject = nullptr;
    std::uint8_t FBufferKind = MeshBufferKindTriangles;
    TVertexBuffer* FVertexSource = nullptr;  // owned unless linked
    TIndexBuffer* FIndexSource = nullptr;    // owned unless linked
    mutable std::unique_ptr<TVertexIndexMap> FVertexIndexMap;
    // Pairs taken but not yet listed in the map (see TakeVertexIndexPairs).
    void BuildPendingIndexMap() const;
    mutable std::vector<std::uint32_t> FPendingMapKeys;
    mutable std::vector<std::uint32_t> FPendingMapValues;
    bool FPendingMapEachKeyOnce = true;
    std::unique_ptr<TMaterialRefDef> FMaterial;
    Fw::TObjectList<TMeshInstanceDef> FInstances{true};
    // Made when GPU work is first queued for this mesh.
    std::shared_ptr<TLiveness> FLiveness;
};

// ---------------------------------------------------------------------------

enum class TMeshDefCalculateNormalMethod : std::uint8_t { cnmDefault, cnmFastest, cnmSlowest };
enum class TCopyVertexOption : std::uint8_t { ExchangeYZ, ExchangeYX, ExchangeXZ };
using TCopyVertexOptions = Fw::TSet<TCopyVertexOption>;
using T3DPolygon = std::vector<TPoint3D>;
using TPolygon = std::vector<TPointF>;

struct TMeshDefVertexSmoothNormalInfo {
    std::int32_t VertexId;
    std::int32_t ScaledRoundedX;
    std::int32_t ScaledRoundedY;
    std::int32_t ScaledRoundedZ;
    friend bool operator==(const TMeshDefVertexSmoothNormalInfo&, const TMeshDefVertexSmoothNormalInfo&) = default;
};

class TMeshDef : public TCustomMeshDef {
    TAVOLIN_DEF_CLASS(TMeshDef)
public:
    explicit TMeshDef(TCustomDef* AOwner);
    ~TMeshDef() override;
    TMeshDef* AsMeshDef() override { return this; }

    static TTransformDef* CreateNode(TCustomDef* AOwner) { return new TMeshDef(AOwner); }

    TModelDef* Model() const { return GetModel(); }
    TTransformDefList* Meshes() const { return Children(); }
    TBVHGeometry* BVH() const { return FBVH; }
    bool RenderByVertexGroups() const { return FRenderByVertexGroups; }
    void SetRenderByVertexGroups(bool AValue) { FRenderByVertexGroups = AValue; }

    void AddMesh(TMeshDef* AMesh) override;
    // AddMesh for a mesh just made for this one (see AppendNewChild).
    void AppendNewMesh(TMeshDef* AMesh);
    // Removes the sub-mesh without freeing it.
    virtual void RemoveMesh(TMeshDef* AMesh);
    // Raises "transform with id \"%s\" found, but not a mesh node" for a
    // match of another class when asked to.
    virtual TMeshDef* FindMeshById(std::string_view AName, bool AThrowException);
    virtual void ApplyToMeshData(TMeshData* AData);
    virtual void ApplyFromMeshData(TMeshData* AData);
    // Gives ADef copies of this mesh's sources with the exchanges applied to
    // ADef's positions.
    virtual void ApplyToMeshDef(TMeshDef* ADef, TCopyVertexOptions AOptions);
    virtual void CalcTextureCoordinates();
    virtual void CalcTextureCoordinates(int AStartIdx, int AStopIdx);
    virtual void CalcTextureCoordinates(TVertexBuffer* AVertexBuffer, const TBoundingBox& ABoundingBox,
                                        int AStartIdx, int AStopIdx);
    virtual void CalcFaceNormals(bool PropagateFaceNormalsToVertices, bool ASubMeshes);
    virtual void CalcSmoothNormals(TMeshDefCalculateNormalMethod Method, float WeldEpsilon, bool ASubMeshes);
    static void CalcTangentBinormals(TVertexBuffer* AVertexBuffer, const TIndexBuffer* AIndexBuffer);
    virtual void CalcTangentBinormals(bool ASubMeshes);
    virtual void CalcTangentBinormals(TMeshData* AData);
    virtual TBoundingBox GetCombinedBoundingBox();
    virtual void AcquireBVH();
    virtual void UpdateBVH();
    virtual void ReleaseBVH();
    virtual bool RayCastIntersect(const TPoint3D& ARayPos, const TPoint3D& ARayDir, const TMatrix3D& AMeshMatrix,
                                  const TMatrix3D& AAbsoluteMatrix, TPoint3D& AIntersection, TPoint3D& ANormal);
    virtual void AddPolygon(const TPolygon& APoly);
    virtual void AddPolygon(const T3DPolygon& APoly);
    virtual void AddPolygon(const TPolygon& APoly, const TPolygon& ATexCoords, const T3DPolygon& ANormals);
    virtual void AddPolygon(const T3DPolygon& APoly, const TPolygon& ATexCoords, const T3DPolygon& ANormals);
    virtual void ApplyTransformationMatrixToVertices(const TMatrix3D& ATransform, bool AModfiyVertices);
    virtual void MoveVerticesToPivot();

    static TPoint3D GetNormalVectorFromPoints(const TPoint3D& A, const TPoint3D& B, const TPoint3D& C);

    void SetIsStatic(bool AValue) override;
    std::int64_t GetSize() const override;
    void FromJSON(TModelDef* AModel, const TJSONObject& AValue) override;

protected:
    void UpdateRenderByVertexGroups();
    // Calls AFn for every direct child that is a mesh (vertex groups included).
    template <typename F>
    void ForEachChildMesh(F&& AFn) {
        TTransformDefList* children = Children();
        if (children == nullptr) return;
        const int count = children->Count();
        for (int i = 0; i < count && i < children->Count(); ++i)
            if (auto* mesh = dynamic_cast<TMeshDef*>(children->Items(i))) AFn(mesh);
    }
    void ReleaseOwnBVH();

private:
    TBVHGeometry* FBVH = nullptr;
    bool FRenderByVertexGroups = false;
};

// An index list over the owner mesh's vertices.
class TVertexGroupDef : public TMeshDef {
    TAVOLIN_DEF_CLASS(TVertexGroupDef)
public:
    explicit TVertexGroupDef(TCustomDef* AOwner);

    static TTransformDef* CreateNode(TCustomDef* AOwner) { return new TVertexGroupDef(AOwner); }

    // The owner's vertex source (null without an owner; EInvalidCast when the
    // owner is not a mesh).
    TVertexBuffer* GetVertexSource() const override;
    void ApplyToMeshData(TMeshData* AData) override;
    void FromJSON(TModelDef* AModel, const TJSONObject& AValue) override;
};

// Copies buffers into mesh data keeping the mesh data's own buffer objects.
void DirtyHackApplyMeshDataBuffers(TMeshData* AMeshData, const TVertexBuffer* AVertexBuffer,
                                   const TIndexBuffer* AIndexBuffer);

}  // namespace Tavolin

#pragma once
// glTF 2.0 documents in their JSON form (".gltf") read into model
// definitions: the raw data layer (buffers, buffer views, accessors and the
// typed readers over them), images, samplers, textures and materials, the
// node tree with its meshes, skins with their joints, and skeleton
// animations.
//
// Every failure raises the run-time library's exception with a message that
// names what is wrong; an index into one of the document's lists that lies
// outside it raises ERangeError. Sizes are checked before anything is
// allocated, so a hostile document costs no more memory than its own bytes
// (times the size of the records read from them).

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/RangeError.h"
#include "framework/rtl/Json.h"
#include "framework/rtl/Streams.h"
#include "lib/definitions/Tavolin.DefTypes.Image.h"
#include "lib/definitions/Tavolin.DefTypes.Model.h"
#include "lib/definitions/Tavolin.DefTypes.Skeleton.h"
#include "lib/definitions/Tavolin.DefTypes.Texture.h"
#include "lib/definitions/Tavolin.Loader.Options.h"
#include "lib/definitions/Tavolin.VertexCache.h"

namespace Tavolin {

class TGLTFModel;
class TGLTFJoint;
class TGLTFCache;
class TGLTFMeshIds;

// ---------------------------------------------------------------------------
// Raw data

// Element type and its number of components.
enum class TGLTFDataType : std::uint8_t { dtUndefined, dtScalar, dtVec2, dtVec3, dtVec4, dtMat2, dtMat3, dtMat4 };
// Component type and its size in bytes (0 for an unknown code).
enum class TGLTFComponentType : std::uint8_t { ctUnknown, ctByte, ctUByte, ctShort, ctUShort, ctUInt, ctFloat };

int GLTFDataTypeComponents(TGLTFDataType AType);
int GLTFComponentSize(TGLTFComponentType AType);
// "SCALAR" .. "MAT4" (any other text: dtUndefined); 5120 .. 5126 (5124 and
// any other code: ctUnknown).
TGLTFDataType GLTFDataTypeFromText(std::string_view AText);
TGLTFComponentType GLTFComponentTypeFromCode(std::int64_t ACode);

struct TVector4I {
    std::int32_t X, Y, Z, W;
};
struct TVector4UB {
    std::uint8_t X, Y, Z, W;
};
struct TVector4US {
    std::uint16_t X, Y, Z, W;
    // Widens four packed bytes, the lowest going to X.
    void SetVector4UB(std::uint32_t AValue);
};

// One buffer, held in memory. Buffers that name the same file share the
// bytes read from it: Data is a view of the shared bytes.
struct TGLTFBuffer {
    std::span<const std::uint8_t> Data;
    std::shared_ptr<const std::uint8_t[]> Bytes;
    // The file it came from, "EMBEDDED" for the caller's "BIN" stream, empty
    // for a data URI.
    std::string URI;
    // The declared "byteLength" (-1 when the document gives none).
    std::int64_t BufferLength = -1;

    void LoadFromEmbedded(Fw::TStream& AStream);
    // The first BufferLength bytes of the file (the whole file when no
    // length is declared); raises when the file is shorter.
    void LoadStream(const std::string& APath);
    // The same, sharing the bytes of a buffer read from that file before
    // when they are enough.
    // The bytes read from a file, shared by the buffers that name it.
    struct TFileBytes {
        std::shared_ptr<const std::uint8_t[]> Bytes;
        std::size_t Size = 0;
    };
    void LoadStream(const std::string& APath, TFileBytes& AShared);
    void LoadStreamFromBase64(std::string_view AText);

private:
    void Hold(std::shared_ptr<const std::uint8_t[]> ABytes, std::size_t ASize);
};
using PGLTFBuffer = TGLTFBuffer*;

struct TGLTFBufferView {
    PGLTFBuffer Buffer = nullptr;
    std::int64_t ByteOffset = 0;
    std::int64_t ByteLength = 0;
    std::int64_t ByteStride = 0;
    std::int32_t Target = 0;
};
using PGLTFBufferView = TGLTFBufferView*;

struct TGLTFAccessor {
    PGLTFBufferView BufferView = nullptr;
    std::int32_t Index = 0;  // its document index, for messages
    std::int64_t ByteOffset = 0;
    TGLTFDataType _Type = TGLTFDataType::dtUndefined;
    TGLTFComponentType Component = TGLTFComponentType::ctUnknown;
    std::int64_t Count = 0;

    // Components x component size: the bytes of one element.
    std::int64_t GetDataSize() const;
    // The first byte of element 0 and the distance between elements, once
    // the accessor is known to lie within its view and its buffer; raises
    // "accessor #%d exceeds its buffer view" otherwise, or when an element
    // is larger than AReaderSize.
    const std::uint8_t* CheckedData(std::int64_t AReaderSize, std::int64_t& AStride) const;

    // Typed readers: Count elements, each the accessor's element copied
    // unchanged into the reader's element (zero-filled beyond it).
    template <class T>
    std::vector<T> ReadAs() const;
    std::vector<std::uint8_t> AsUByteArray() const { return ReadAs<std::uint8_t>(); }
    std::vector<std::int8_t> AsByteArray() const { return ReadAs<std::int8_t>(); }
    std::vector<std::int16_t> AsShortArray() const { return ReadAs<std::int16_t>(); }
    std::vector<std::uint16_t> AsUShortArray() const { return ReadAs<std::uint16_t>(); }
    std::vector<std::uint32_t> AsUIntArray() const { return ReadAs<std::uint32_t>(); }
    std::vector<float> AsFloatArray() const;
    std::vector<TPointF> AsVec2FArray() const;
    std::vector<TPoint3D> AsVec3FArray() const;
    std::vector<TVector3D> AsVec4FArray() const;
    std::vector<TVector4I> AsVec4IArray() const { return ReadAs<TVector4I>(); }
    std::vector<TVector4UB> AsVec4UBArray() const { return ReadAs<TVector4UB>(); }
    std::vector<TVector4US> AsVec4USArray() const { return ReadAs<TVector4US>(); }
    std::vector<TQuaternion3D> AsQ3DFArray() const;
    std::vector<TAlphaColorF> AsAlphaColorFArray() const;
    std::vector<TMatrix3D> AsMatrix3DArray() const;
};
using PGLTFAccessor = TGLTFAccessor*;

// The elements of an accessor where they lie in their buffer, read one at a
// time as the typed readers read them (an empty view has no elements).
struct TGLTFElements {
    const std::uint8_t* Data = nullptr;
    std::int64_t Stride = 0;
    std::size_t Count = 0;
    // The bytes of an element copied into the reader's element (the rest of
    // it stays zero).
    std::size_t Bytes = 0;

    // The elements of AAccessor for a reader element of AReaderSize bytes
    // (raises as the typed readers do); with AFloats, every float of every
    // element must be finite ("invalid number in accessor #%d").
    static TGLTFElements Of(const TGLTFAccessor& AAccessor, std::int64_t AReaderSize, bool AFloats);

    template <class T>
    [[gnu::always_inline]] T Get(std::size_t AIndex) const {
        T r{};
        const std::uint8_t* p = Data + static_cast<std::int64_t>(AIndex) * Stride;
        if (Bytes >= sizeof(T)) [[likely]]
            std::memcpy(&r, p, sizeof(T));
        else
            CopyShort(&r, p, std::min(Bytes, sizeof(T)));
        return r;
    }

private:
    static void CopyShort(void* ATo, const std::uint8_t* AFrom, std::size_t ABytes);
};

// ---------------------------------------------------------------------------
// Images

// An image stored in a buffer view.
class TGLTFImageDef : public TImageDef {
    TAVOLIN_DEF_CLASS(TGLTFImageDef)
public:
    const char* UnitName() const override { return "Tavolin.GLTF.Model"; }
    std::unique_ptr<Fw::TMemoryStream> Binary;
};

// ---------------------------------------------------------------------------
// Meshes, skins and joints. These definitions carry what only the reader
// needs; they describe and store themselves as the engine's own kinds (a
// saved model reads back as plain definitions).

class TGLTFMesh : public TMeshDef {
public:
    explicit TGLTFMesh(TCustomDef* AOwner) : TMeshDef(AOwner) {}
    TMatrix3D FGlobalTransform = TMatrix3D::Identity();
    // Per set (0 .. 15) the document's joint and weight values by document
    // vertex number; empty entries for sets not given.
    std::vector<std::vector<TVector4US>> FJoints;
    std::vector<std::vector<TVector3D>> FWeights;

    void AddJointsSource(int AIndex, std::vector<TVector4US> AData);
    void AddWeightsSource(int AIndex, std::vector<TVector3D> AData);
};

class TGLTFJoint : public TJointDef {
public:
    explicit TGLTFJoint(TArmatureDef* AArmature) : TJointDef(AArmature) {}

    std::int32_t FNodeIndex = -1;
    TMatrix3D FLocalTransform = TMatrix3D::Identity();
    TMatrix3D FGlobalTransform = TMatrix3D::Identity();
};

class TGLTFSkin;

class TGLTFJointRef : public TJointRefDef {
public:
    using TJointRefDef::TJointRefDef;
    static TJointRefDef* CreateRef(TJointDef* AJoint, TControllerDef* AController, bool AIsStandalone) {
        return new TGLTFJointRef(AJoint, AController, AIsStandalone);
    }

    // The bind pose, then the vertices and weights from the skin's mesh.
    void LinkSubJoints(TControllerDef* ACtrl);
    void ApplyBindPose(const TSkinDef* ASkin) override;
};

class TGLTFSkin : public TSkinDef {
public:
    explicit TGLTFSkin(TControllerDef* AController) : TSkinDef(AController) {}

    std::int32_t FSkeletonId = 1;
    // The node indices of "joints" in document order; the document's
    // inverse bind matrices go to BindPoses.
    std::vector<std::int32_t> FJointIds;

    void LinkJoints(TGLTFModel* AModel);
    // The document vertices the joint moves and their weights: a vertex whose
    // joint set 0 names the joint's position in "joints" with a positive
    // weight (the first such component counts).
    void GetAffectedJointVerticesAndWeights(TGLTFJointRef* AJoint, std::vector<std::int32_t>& AVertices,
                                            std::vector<float>& AWeights) const;

private:
    // Per joint value, the vertices (and weights) of the target mesh that
    // name it, built in one pass over the mesh for all joints.
    struct TJointVertex {
        std::int32_t Vertex;
        float Weight;
    };
    mutable const TGLTFMesh* FTableMesh = nullptr;
    mutable std::vector<std::vector<TJointVertex>> FTable;
};

// ---------------------------------------------------------------------------
// The node tree (lives only while a document is read)

class TGLTFNode {
public:
    TGLTFNode(TGLTFNode* AParent);
    virtual ~TGLTFNode();
    TGLTFNode(const TGLTFNode&) = delete;
    TGLTFNode& operator=(const TGLTFNode&) = delete;

    std::int32_t FIndex = -1;
    std::string FName;
    const TJSONObject* FRef = nullptr;
    TGLTFNode* FParent = nullptr;
    std::vector<std::unique_ptr<TGLTFNode>> FNodes;

    // The node of document index AIndex and, below it, its children.
    static TGLTFNode* CreateFromJSON(TGLTFModel* AModel, int AIndex, TGLTFNode* AParent, int ADepth);

    virtual void ToMesh(TGLTFModel* AModel, TGLTFCache* ACache, TMeshDef* AParent);
    virtual void ToJoint(TGLTFModel* AModel, TGLTFCache* ACache, TArmatureDef* AArmature, const TMatrix3D& ATransform);
    virtual void DoPostLinking(TGLTFModel* AModel, TGLTFCache* ACache, TMeshDef* AParent);
    virtual void Traverse(const TMatrix3D& ATransform);
    virtual TMatrix3D GetGlobalTransformation() const { return TMatrix3D::Identity(); }
    virtual TMatrix3D GetTransformationMatrix() const { return TMatrix3D::Identity(); }
    virtual std::string ToString() const;

protected:
    std::string ChildrenToString() const;
};

class TGLTFSceneNode : public TGLTFNode {
public:
    TGLTFSceneNode() : TGLTFNode(nullptr) { FName = "Scene"; }
};

class TGLTFTransformNode : public TGLTFNode {
public:
    using TGLTFNode::TGLTFNode;
    TMatrix3D FGlobalTransform = TMatrix3D::Identity();
    TMatrix3D FMatrix = TMatrix3D::Identity();
    TPoint3D FTranslation{0.0f, 0.0f, 0.0f};
    TQuaternion3D FRotation = TQuaternion3D::Identity();
    TPoint3D FScale{1.0f, 1.0f, 1.0f};
    bool FIsSeparated = false;

    void Traverse(const TMatrix3D& ATransform) override;
    TMatrix3D GetGlobalTransformation() const override { return FGlobalTransform; }
    TMatrix3D GetTransformationMatrix() const override;
    std::string ToString() const override;
};

class TGLTFMeshNode : public TGLTFTransformNode {
public:
    using TGLTFTransformNode::TGLTFTransformNode;
    std::int32_t FMeshIndex = -1;
    void ToMesh(TGLTFModel* AModel, TGLTFCache* ACache, TMeshDef* AParent) override;

protected:
    TGLTFMesh* FMesh = nullptr;
    void BuildPrimitive(TGLTFModel* AModel, TGLTFCache* ACache, TGLTFMesh* AMesh, const TJSONObject& APrimitive);
    // For a skinned node: every component of AMesh's joint set 0 with a
    // weight names one of its skin's joints, else an error naming AJoints.
    void CheckJointValues(TGLTFModel* AModel, const TGLTFMesh& AMesh, const TGLTFAccessor& AJoints) const;
};

class TGLTFSkinMeshNode : public TGLTFMeshNode {
public:
    using TGLTFMeshNode::TGLTFMeshNode;
    std::int32_t FSkinIndex = -1;
    void DoPostLinking(TGLTFModel* AModel, TGLTFCache* ACache, TMeshDef* AParent) override;
};

class TGLTFJointNode : public TGLTFTransformNode {
public:
    using TGLTFTransformNode::TGLTFTransformNode;
    TGLTFJoint* FJointDef = nullptr;
    void ToMesh(TGLTFModel* AModel, TGLTFCache* ACache, TMeshDef* AParent) override;
    void ToJoint(TGLTFModel* AModel, TGLTFCache* ACache, TArmatureDef* AArmature, const TMatrix3D& ATransform) override;
    void DoPostLinking(TGLTFModel* AModel, TGLTFCache* ACache, TMeshDef* AParent) override;
};

class TGLTFCameraNode : public TGLTFTransformNode {
public:
    using TGLTFTransformNode::TGLTFTransformNode;
    std::int32_t FCameraIndex = -1;
};

// The vertex cache of one primitive, with the context of the skin walks.
class TGLTFCache : public TVertexCache {
public:
    explicit TGLTFCache(std::uint32_t ACapacity) : TVertexCache(ACapacity) {}
    TArmatureDef* FCurrentArmature = nullptr;
    TSkinDef* FCurrentSkin = nullptr;
    TGLTFJoint* FCurrentJoint = nullptr;

    // What the vertices are made of, read where they lie in the document's
    // buffers: positions, normals, tangents (the first three components) and
    // the first texture coordinates. Each must outlive the fill.
    TGLTFElements Positions, Normals, Tangents, TexCoords;

    // Triangles of three indices each (a remainder of one or two is
    // ignored) become AMesh's index buffer; an index outside the positions
    // raises. One list of triangles per fill.
    // AHeld keeps the indices alive until the fill when they lie in no
    // buffer of the document.
    void AddTriangles(TMeshDef* AMesh, const TGLTFElements& AIndices, int AIndexSize,
                      std::shared_ptr<const void> AHeld = {});
    TMaterialDef* DoOnCreateDefaultMaterial(TMeshDef*) override { return nullptr; }
    TMaterialRefDef* DoOnCreateMaterialRef(TMeshDef*, TMaterialDef*) override { return nullptr; }
    void ClearMaps() override;
    // The vertices made become AMesh's vertex buffer (none when there are
    // no triangles), the missing normals, tangents and texture coordinates
    // are computed, and the position index map becomes the mesh's; the
    // cache is then empty.
    void FillMesh(TMeshDef* AMesh);

private:
    // A vertex made from one index, as its row holds it (attributes not
    // given stay zero), and whether its normal is still to be computed.
    // Vertices are merged when these 48 bytes are equal.
    struct TMadeVertex {
        TPoint3D Position;
        TPoint3D Normal;
        TPoint3D Tangent;
        TPointF TexCoord;
        std::uint32_t NoNormal;
    };
    // The attributes, copied for a loop to make vertices from.
    struct TSources {
        TGLTFElements Positions, Normals, Tangents, TexCoords;
        TMadeVertex Make(std::uint32_t AIndex) const;
        TPointF TexCoord(std::uint32_t AIndex) const;
        // Whether each attribute is given for every position and whole
        // (no element shorter than its field): then HashesAt gives the hash
        // of Make(i) for each i of AFrom .. ATo - 1 in AHashes[i], read
        // where the attributes lie.
        bool Whole() const;
        void HashesAt(std::size_t AFrom, std::size_t ATo, std::uint32_t* AHashes) const;
    };
    TSources Sources() const { return TSources{Positions, Normals, Tangents, TexCoords}; }
    template <class T>
    void AddTrianglesOf(TMeshDef* AMesh, const TGLTFElements& AIndices);
    // A multiply-fold hash of the made vertex's 48 bytes.
    static std::uint32_t HashOf(const TMadeVertex& AVertex);

    // Each vertex made, as the position index it was first made from.
    std::vector<std::uint32_t> FMade;
    // Position indices in the order first met, and the vertex each became.
    std::vector<std::uint32_t> FMapKeys;
    std::vector<std::uint32_t> FMapValues;
    // Per vertex the last triangle naming it (kept while tangents are to be
    // computed from the triangles).
    std::unique_ptr<std::uint32_t[]> FLastTriangle;
    std::size_t FLastTriangles = 0;
    // The document's indices of those triangles (their corners' positions),
    // of FCornerSize bytes each.
    TGLTFElements FCorners;
    int FCornerSize = 0;
    std::shared_ptr<const void> FHeldCorners;
    // Triangles added.
    std::size_t FTriangles = 0;
};

// ---------------------------------------------------------------------------
// The model

class TGLTFModel : public TModelDef {
public:
    // Deepest node tree read.
    static constexpr int MaxTreeDepth = 512;

    TGLTFModel(TMeshDef* AOwner, TTavolinAssetsPackage* APackage);
    ~TGLTFModel() override;

    virtual void LoadFromFile(const std::string& AFileName);
    // Reads the whole document; APath locates buffer and image files.
    virtual void LoadFromStream(Fw::TStream& AStream, const std::string& APath, const TTavolinLoadOptions& AOpts);

    // ---- what the readers share
    const TJSONObject& Document() const { return *FJSON; }
    TGLTFAccessor& GetAccessor(std::int64_t AIndex);
    TGLTFBufferView& GetView(std::int64_t AIndex);
    TMaterialDef* GetOrderedMaterial(std::int64_t AIndex);
    // The document's node at AIndex (null while not created).
    TGLTFNode* GetNode(std::int64_t AIndex);
    const TJSONArray& NodeArray() const { return *FNodeArray; }
    const TJSONArray* MeshArray() const { return FMeshArray; }
    std::vector<TMeshDef*>& OrderedMeshes() { return FOrderedMeshes; }
    std::vector<TGLTFNode*>& Nodes() { return FNodes; }
    TGLTFSceneNode* Scene() const { return FScene.get(); }
    TMaterialDef* EmptyMaterial() const { return FEmptyMaterial; }
    const std::vector<std::unique_ptr<TGLTFBuffer>>& Buffers() const { return FBuffers; }
    const std::vector<std::unique_ptr<TImageDef>>& Images() const { return FImages; }
    const std::vector<std::unique_ptr<TTextureDef>>& DocTextures() const { return FTextures; }
    const std::vector<std::unique_ptr<TSamplerDef>>& Samplers() const { return FSamplers; }
    const std::vector<TMaterialDef*>& OrderedMaterials() const { return FOrderedMaterials; }
    // Keeps a joint no joint tree accepted (a name met twice).
    void KeepJoint(TJointDef* AJoint) { FKeptJoints.emplace_back(AJoint); }
    // The ids of the model's mesh tree while the meshes are read (null
    // otherwise): the ids the nodes' meshes take are found through it.
    TGLTFMeshIds* MeshIds() const { return FMeshIds; }

    // The folder documents and images are located from (with its trailing
    // delimiter; empty for the current folder).
    std::string BaseDir() const;
    // The file an image name stands for: next to the document, in its
    // "textures" folder, else the first file below the document's folder
    // whose path ends with the name (no folder links followed, at most
    // 10,000 folders visited); empty when none.
    static std::string FindImageFile(const std::string& ABaseDir, const std::string& AName);

private:
    void CheckVersionAndExtensions();
    void ReadBuffers();
    void ReadBufferViews();
    void ReadAccessors();
    void ReadImages();
    void ReadSamplers();
    void ReadTextures();
    void ReadMaterials();
    void ReadMaterial(int AIndex, const TJSONObject& AObject);
    void ReadScene();
    void ReadSkins();
    void ReadMeshes();
    void ReadJoints();
    void PostLinking();
    void ReadAnimations();
    void ReadAnimation(const TJSONObject& AObject);
    void ClearDocumentLists();
    TTavolinTextureAsset* TextureAssetOfImage(TImageDef* AImage);

    TTavolinLoadOptions FOptions;
    std::unique_ptr<TJSONObject> FJSON;
    TMaterialDef* FEmptyMaterial = nullptr;
    std::vector<std::unique_ptr<TGLTFBuffer>> FBuffers;
    std::vector<std::unique_ptr<TGLTFBufferView>> FViews;
    std::vector<std::unique_ptr<TGLTFAccessor>> FAccessors;
    std::vector<std::unique_ptr<TImageDef>> FImages;
    std::vector<std::unique_ptr<TSamplerDef>> FSamplers;
    std::vector<std::unique_ptr<TTextureDef>> FTextures;
    std::vector<TMaterialDef*> FOrderedMaterials;
    std::unique_ptr<TGLTFSceneNode> FScene;
    std::vector<TGLTFNode*> FNodes;
    std::vector<TMeshDef*> FOrderedMeshes;
    std::unique_ptr<TGLTFCache> FCache;
    const TJSONArray* FNodeArray = nullptr;
    const TJSONArray* FMeshArray = nullptr;
    std::vector<std::unique_ptr<TJointDef>> FKeptJoints;
    TGLTFMeshIds* FMeshIds = nullptr;
};

}  // namespace Tavolin

#pragma once
// Wavefront OBJ models: the model definition that reads itself from an OBJ
// text and the MTL material libraries it names, the segment tree that
// collects its faces by group and material, and the vertex cache that turns
// face corners into the vertices and triangles of each segment's mesh.
//
// Only polygonal geometry is read. Free-form curves and surfaces raise,
// points, lines and texture-map libraries are reported in the debug log and
// skipped. Every error is a Fw::Exception (or the run-time library's
// conversion error) carrying a message that names what was wrong.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "framework/rtl/Streams.h"
#include "lib/definitions/Tavolin.DefTypes.Model.h"
#include "lib/definitions/Tavolin.DefTypes.Texture.h"
#include "lib/definitions/Tavolin.VertexCache.h"

namespace Tavolin {

class TOBJCache;
class TOBJModel;

// One face corner: zero-based indices into the cache's position, normal and
// texture-coordinate lists; -1 marks an absent index.
struct TOBJVertexID {
    std::int32_t Position = 0;
    std::int32_t Normal = 0;
    std::int32_t UVCoords = 0;
    std::int32_t SmoothGroup = 0;
    void Clear() { Position = Normal = UVCoords = SmoothGroup = 0; }
};

// One face of at most MaxCorners corners.
struct TOBJPolygonID {
    static constexpr int MaxCorners = 12;
    std::uint8_t Count = 0;
    TOBJVertexID Vertices[MaxCorners];
};

// The faces of a segment as spans of flat face lists: face i of a span has
// the corners Starts[i] .. Starts[i + 1] - 1 of its Corners, for From <= i <
// To. A read's faces stay in the lists its runs of lines made, and a segment
// only points into them (AddRange): a file may have a segment for every
// face. Faces added one by one (Add) are copied into the list's own storage.
// An empty list holds no memory.
struct TOBJPolygonIDList {
    struct TSpan {
        const TOBJVertexID* Corners = nullptr;
        const std::uint32_t* Starts = nullptr;
        std::uint32_t From = 0, To = 0;
        int Count() const { return static_cast<int>(To - From); }
    };

    std::int32_t Count = 0;

    TOBJPolygonIDList() = default;
    TOBJPolygonIDList(const TOBJPolygonIDList&) = delete;
    TOBJPolygonIDList& operator=(const TOBJPolygonIDList&) = delete;

    void Add(const TOBJPolygonID& APolygon) { Add(APolygon.Vertices, APolygon.Count); }
    // A copy of one face.
    void Add(const TOBJVertexID* ACorners, int ACount);
    // Faces AFrom .. ATo - 1 of a flat list elsewhere (face i has the corners
    // AStarts[i] .. AStarts[i + 1] - 1 of ACorners), which must stay in place
    // and unchanged while this list is used.
    void AddRange(const TOBJVertexID* ACorners, const std::uint32_t* AStarts, std::uint32_t AFrom, std::uint32_t ATo);
    void Clear();
    int CornerCount(int AIndex) const;
    const TOBJVertexID* Corners(int AIndex) const;
    std::size_t TotalCorners() const;
    int SpanCount() const { return FSpanCount; }
    TSpan Span(int AIndex) const;

private:
    // A span, or (Owned) faces of the list's own storage.
    struct TPiece {
        TSpan Span;
        bool Owned = false;
    };
    // What few lists need: more than one piece, or faces of their own.
    struct TMore {
        std::vector<TPiece> Pieces;
        // The first face of each piece.
        std::vector<std::int32_t> FirstFaces;
        std::vector<TOBJVertexID> Corners;
        std::vector<std::uint32_t> Starts{0};
    };
    const TPiece& Piece(int AIndex) const { return AIndex == 0 ? FFirst : FMore->Pieces[static_cast<std::size_t>(AIndex) - 1]; }
    // Appends the faces, joining them to the last piece where they go on
    // from it.
    void Append(const TPiece& APiece);
    // The span of face AIndex and the face's index in it.
    TSpan SpanOf(int& AIndex) const;

    int FSpanCount = 0;
    TPiece FFirst;
    std::unique_ptr<TMore> FMore;
};

// One group of faces. The parent lists its children; the segments of a read
// are kept by the read (a TOBJSegmentStore), which frees them together.
class TOBJSegment {
public:
    // Levels of segments below and including the root (the depth a model
    // document's nodes may have).
    static constexpr int MaxDepth = TModelDef::MaxNodeDepth;

    TOBJSegment(TOBJSegment* AParent, std::string AName);
    TOBJSegment(const TOBJSegment&) = delete;
    TOBJSegment& operator=(const TOBJSegment&) = delete;

    const std::string& Name() const { return FName; }
    TOBJSegment* Parent() const { return FParent; }
    const std::vector<TOBJSegment*>& Segments() const { return FSegments; }
    int Depth() const { return FDepth; }
    // This segment's place among its parent's children.
    int IndexInParent() const { return FIndexInParent; }
    TMaterialDef* Material() const { return FMaterial; }
    void SetMaterial(TMaterialDef* AValue) { FMaterial = AValue; }
    TOBJPolygonIDList& FaceVertices() { return FFaceVertices; }

    void AddPolygon(const TOBJPolygonID& APolygon) { FFaceVertices.Add(APolygon); }
    // The first segment, this one, then its children depth first, whose name
    // equals AName in lower case; null when none.
    TOBJSegment* FindSegmentByName(std::string_view AName);
    // The mesh definition of this segment and, below it, of its children;
    // added to AParent's meshes when AParent is given.
    TMeshDef* GetMesh(TMeshDef* AParent, TOBJCache* ACache);
    // True when this segment comes before AOther in depth-first order.
    bool Precedes(const TOBJSegment* AOther) const;

private:
    TMeshDef* MakeMesh(TMeshDef* AParent, TOBJCache& ACache);

    std::string FName;
    TOBJSegment* FParent;
    std::vector<TOBJSegment*> FSegments;
    TMaterialDef* FMaterial = nullptr;
    TOBJPolygonIDList FFaceVertices;
    int FDepth = 1;
    int FIndexInParent = 0;
};

// The segments of a read, made in blocks and freed together.
class TOBJSegmentStore {
public:
    TOBJSegmentStore() = default;
    ~TOBJSegmentStore();
    TOBJSegmentStore(const TOBJSegmentStore&) = delete;
    TOBJSegmentStore& operator=(const TOBJSegmentStore&) = delete;

    // A new segment, a child of AParent when given.
    TOBJSegment* Add(TOBJSegment* AParent, std::string AName);

private:
    static constexpr std::size_t BlockSize = 256;
    struct TBlock;
    std::vector<std::unique_ptr<TBlock>> FBlocks;
    std::size_t FUsed = BlockSize;
};

// A row of the texture map table.
struct TTextureMappingType {
    const char* Keyword;
    const char* LowerKeyword;
    TColorChannelDef Channel;
    TMaterialDefKind LeastKind;
};
inline constexpr int TextureMappingCount = 12;
extern const TTextureMappingType TextureMappingTypes[TextureMappingCount];

// A row of the texture option table: the option and its number of argument
// words.
struct TTextureOptionType {
    const char* Name;
    int Arguments;
};
inline constexpr int TextureOptionCount = 10;
extern const TTextureOptionType TextureOptionTypes[TextureOptionCount];

// The vertex cache of an OBJ read: its position, normal and texture
// coordinate lists hold the whole file's data; each segment's faces become
// vertices and triangles in turn.
class TOBJCache : public TVertexCache {
public:
    // Every list of the cache pre-sized to ADefaultCapacity entries.
    explicit TOBJCache(std::uint32_t ADefaultCapacity = 0);

    // The segment sets its mesh's material itself.
    TMaterialDef* DoOnCreateDefaultMaterial(TMeshDef* AMesh) override;
    TMaterialRefDef* DoOnCreateMaterialRef(TMeshDef* AMesh, TMaterialDef* AMaterial) override;

    // The vertex of one corner; raises "invalid index for vertex position
    // coordinate" for a position outside the positions read.
    TVertexData GetVertex(const TOBJVertexID& AVertex) const;
    // The fan (0, k + 1, k) of a face, three new vertices per triangle;
    // AIndexOffset + 3 per triangle added.
    int AddPolygon(int AIndexOffset, const TOBJVertexID* ACorners, int ACount, std::vector<TVertexData>& AVertices,
                   std::vector<TTriangleIndex>& AIndices) const;
    int AddPolygon(int AIndexOffset, const TOBJPolygonID& APolygon, std::vector<TVertexData>& AVertices,
                   std::vector<TTriangleIndex>& AIndices) const {
        return AddPolygon(AIndexOffset, APolygon.Vertices, APolygon.Count, AVertices, AIndices);
    }
};

class TOBJModel : public TModelDef {
    TAVOLIN_DEF_CLASS(TOBJModel)
public:
    // Also creates the default material "obj_default_material".
    TOBJModel(TMeshDef* AOwner, TTavolinAssetsPackage* APackage);
    ~TOBJModel() override;

    TMaterialDef* DefaultMaterial() const { return FDefaultMaterial; }
    std::int64_t SmoothGroup() const { return FSmoothGroup; }

    // Opens the file read-only and reads it.
    virtual void LoadFromFile(const std::string& AFileName);
    // Reads the whole OBJ text of the stream (from its position); APath
    // locates material libraries and textures.
    virtual void LoadFromStream(Fw::TStream& AStream, const std::string& APath);
    // Reads OBJ text held in memory.
    void LoadFromText(std::string_view AText, const std::string& APath);

    // Reads one MTL library into the model's materials; APath names the
    // library in error messages.
    void ReadMaterialLibrary(Fw::TStream& AStream, const std::string& APath = {});

    // Threads that read a large file, its vertex and face statements and
    // fill large meshes' buffers side by side: 0 picks one per hardware
    // thread for jobs of 1 MiB and more, 1 does everything on the calling
    // thread. The model read, and the first error, are the same either way.
    static inline int WorkerThreads = 0;

private:
    class TReader;
    void ReadMaterialLines(Fw::TStream& AStream, std::int64_t& ALineNumber);
    friend class TReader;
    void ReadTexture(TMaterialDef& AMaterial, const TTextureMappingType& AMapping, const std::string& ALine,
                     const std::string& ABaseDir);

    std::int64_t FSmoothGroup = 0;
    TOBJSegment* FMainSegment = nullptr;
    TOBJSegment* FCurrentSegment = nullptr;
    std::int32_t FSegmentCounter = 0;
    TMaterialDef* FCurrentMaterial = nullptr;
    TMaterialDef* FDefaultMaterial = nullptr;
    // Standalone texture assets this read created, by file name.
    std::unordered_map<std::string, TTavolinTextureAsset*> FOwnTextures;
};

}  // namespace Tavolin

// The node tree of a glTF scene and the meshes of its nodes.

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <limits>
#include <thread>

#include "framework/rtl/Log.h"
#include "lib/definitions/Tavolin.Loader.h"
#include "lib/definitions/Tavolin.WorkParts.h"
#include "lib/formats/gltf/Tavolin.GLTF.Internal.h"
#include "lib/formats/gltf/Tavolin.GLTF.Model.h"
#include "lib/utils/Tavolin.Utils.Matrices.h"

namespace Tavolin {

using namespace GLTFDetail;

// ---------------------------------------------------------------------------
// Meshes and the cache

void TGLTFMesh::AddJointsSource(int AIndex, std::vector<TVector4US> AData) {
    if (AIndex < 0 || AIndex > 15) return;
    if (static_cast<int>(FJoints.size()) <= AIndex) FJoints.resize(static_cast<std::size_t>(AIndex) + 1);
    FJoints[static_cast<std::size_t>(AIndex)] = std::move(AData);
}

void TGLTFMesh::AddWeightsSource(int AIndex, std::vector<TVector3D> AData) {
    if (AIndex < 0 || AIndex > 15) return;
    if (static_cast<int>(FWeights.size()) <= AIndex) FWeights.resize(static_cast<std::size_t>(AIndex) + 1);
    FWeights[static_cast<std::size_t>(AIndex)] = std::move(AData);
}

void TGLTFCache::ToRecord(const TMadeVertex& AVertex, TVertexData& ARecord) {
    ARecord.Position = AVertex.Position;
    ARecord.Normal = AVertex.Normal;
    ARecord.Binormal = TPoint3D{};
    ARecord.Tangent = AVertex.Tangent;
    ARecord.TexCoords.resize(1);
    ARecord.TexCoords[0] = AVertex.TexCoord;
    ARecord.Colors.clear();
    ARecord.SmoothGroup = 0;
    ARecord.Flags = AVertex.Flags;
}

TGLTFCache::TMadeVertex TGLTFCache::MakeVertex(std::uint32_t AIndex) const {
    // As a corner naming index i for every attribute makes it.
    TMadeVertex v{};
    v.Position = Positions.Get<TPoint3D>(AIndex);
    if (AIndex < Normals.Count) v.Normal = Normals.Get<TPoint3D>(AIndex);
    else v.Flags.Include(TVertexDataFlag::CalcNormals);
    if (Tangents.Count == 0) v.Flags.Include(TVertexDataFlag::CalcTangents);
    else if (AIndex < Tangents.Count) v.Tangent = Tangents.Get<TPoint3D>(AIndex);
    else throw Fw::EListError(Fw::Format("List index out of bounds (%d)", static_cast<std::int64_t>(AIndex)));
    if (AIndex < TexCoords.Count) v.TexCoord = TexCoords.Get<TPointF>(AIndex);
    return v;
}

std::uint32_t TGLTFCache::HashOf(const TMadeVertex& AVertex) {
    // The image GetHashImage gives the record: position, normal, a zero
    // binormal, tangent, one texture coordinate, no colour, smooth group 0
    // and the flags (floats as their little-endian bits).
    static_assert(std::endian::native == std::endian::little);
    static_assert(sizeof(TPoint3D) == 12 && sizeof(TPointF) == 8);
    std::uint8_t image[TVertexData::HashImageSize] = {};
    std::memcpy(image, &AVertex.Position, 12);
    std::memcpy(image + 12, &AVertex.Normal, 12);
    std::memcpy(image + 36, &AVertex.Tangent, 12);
    std::memcpy(image + 48, &AVertex.TexCoord, 8);
    image[60] = static_cast<std::uint8_t>(AVertex.Flags.Bits());
    return static_cast<std::uint32_t>(TVertexData::HashOfImage(image));
}

namespace {

// Primitives this large have their vertices hashed ahead and written in
// parts (on threads where there are more than one).
bool Large(std::size_t APositions, std::size_t ATriangles) { return APositions >= 65536 && ATriangles >= 65536; }

}  // namespace

template <class T>
void TGLTFCache::AddTrianglesOf(TMeshDef* AMesh, const TGLTFElements& AIndices) {
    const std::size_t positions = Positions.Count;
    if (positions >= std::numeric_limits<std::uint32_t>::max() - 1)
        throw Fw::EArgumentOutOfRangeException("too many vertex positions");
    const std::size_t whole = AIndices.Count - AIndices.Count % 3;
    if (whole == 0) return;
    if (whole > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw Fw::EArgumentOutOfRangeException("too many indices");
    // Each index becomes its vertex once, merged with an equal one made
    // before (equal hash, then within the vertex tolerances); corners are
    // taken counter-clockwise (0, 2, 1), so vertices and the index map keep
    // the order a corner-by-corner build gives.
    constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();
    constexpr std::uint32_t shared = none - 1;
    // A position whose hash no other position has can neither be merged
    // nor have another merged into it: it becomes a vertex of its own
    // without the merge table. For large primitives the hash of every
    // position's vertex is worked out ahead on worker threads; the hashes
    // are then counted in buckets (two bits each: none, one, more), and the
    // positions in a bucket of more are marked in the list of vertices made
    // as candidates for the merge. (Should any vertex fail to be made, no
    // hash is used: the merge below makes each again and raises in turn.)
    std::vector<std::uint32_t> hashes;
    std::vector<std::uint32_t> made;
    std::size_t candidates = positions;
    if (Large(positions, whole / 3)) {
        const unsigned parts = WorkThreads();
        hashes.resize(positions);
        if (InParts(positions, parts, [&](std::size_t AFrom, std::size_t ATo) {
                for (std::size_t i = AFrom; i < ATo; ++i) hashes[i] = HashOf(MakeVertex(static_cast<std::uint32_t>(i)));
            })) {
            // About sixteen buckets per position, 32 to a word.
            int log = 16;
            while ((std::size_t(1) << log) < 16 * positions && log < 28) ++log;
            const int shift = 32 - log;
            std::vector<std::uint64_t> counts((std::size_t(1) << log) / 32, 0);
            const auto countOf = [&](std::uint32_t AHash, std::size_t& AWord, int& ABit) {
                const std::uint32_t bucket = AHash >> shift;
                AWord = bucket >> 5;
                ABit = static_cast<int>(bucket & 31) * 2;
                return static_cast<unsigned>(counts[AWord] >> ABit) & 3u;
            };
            // (The buckets of the hashes a little ahead are fetched early.)
            constexpr std::size_t ahead = 16;
            for (std::size_t i = 0; i < positions; ++i) {
                if (i + ahead < positions) __builtin_prefetch(&counts[(hashes[i + ahead] >> shift) >> 5]);
                std::size_t word;
                int bit;
                if (countOf(hashes[i], word, bit) < 2) counts[word] += std::uint64_t(1) << bit;
            }
            made.resize(positions);
            std::atomic<std::size_t> count{0};
            InParts(positions, parts, [&](std::size_t AFrom, std::size_t ATo) {
                std::size_t n = 0;
                for (std::size_t i = AFrom; i < ATo; ++i) {
                    if (i + ahead < ATo) __builtin_prefetch(&counts[(hashes[i + ahead] >> shift) >> 5]);
                    std::size_t word;
                    int bit;
                    const bool candidate = countOf(hashes[i], word, bit) == 2;
                    made[i] = candidate ? shared : none;
                    n += candidate;
                }
                count += n;
            });
            candidates = count;
        } else {
            hashes.clear();
        }
    }
    if (hashes.empty()) made.assign(positions, shared);
    // The merge table: open addressing with linear probing, so vertices of
    // one hash are met in the order they were made; twice the candidates in
    // slots, so it never fills.
    struct TSlot {
        std::uint32_t Hash;
        std::uint32_t Vertex;
    };
    std::size_t slots = 1024;
    while (slots < 2 * (candidates + 1)) slots *= 2;
    std::vector<TSlot> table(slots, TSlot{0, none});
    const std::size_t mask = slots - 1;
    const auto slotOf = [mask](std::uint32_t AHash) {
        return static_cast<std::size_t>((static_cast<std::uint64_t>(AHash) * 0x9E3779B97F4A7C15ull) >> 32) & mask;
    };
    // The lists grow by index into room for every position the triangles
    // can name, and are cut to what was used at the end.
    const std::size_t room = std::min(positions, whole);
    std::size_t vertices = FMade.size(), listed = FMapKeys.size();
    FMade.resize(vertices + room);
    FMapKeys.resize(listed + room);
    FMapValues.resize(listed + room);
    const auto merge = [&](std::uint32_t AIndex) -> std::uint32_t {
        const std::uint32_t hash = hashes.empty() ? HashOf(MakeVertex(AIndex)) : hashes[AIndex];
        const auto next = static_cast<std::uint32_t>(vertices);
        std::size_t at = slotOf(hash);
        bool recorded = false;
        for (; table[at].Vertex != none; at = (at + 1) & mask) {
            if (table[at].Hash != hash) continue;
            if (!recorded) {
                ToRecord(MakeVertex(AIndex), FRecord);
                recorded = true;
            }
            ToRecord(MakeVertex(FMade[table[at].Vertex]), FOtherRecord);
            if (FOtherRecord.Equals(FRecord)) return table[at].Vertex;
        }
        table[at] = TSlot{hash, next};
        FMade[vertices++] = AIndex;
        return next;
    };
    const auto vertexOf = [&](std::uint32_t AIndex) -> std::uint32_t {
        std::uint32_t index = made[AIndex];
        if (index < shared) return index;
        if (index == none) {
            index = static_cast<std::uint32_t>(vertices);
            FMade[vertices++] = AIndex;
        } else {
            index = merge(AIndex);
        }
        made[AIndex] = index;
        FMapKeys[listed] = AIndex;
        FMapValues[listed++] = index;
        return index;
    };

    FTriangles += whole / 3;
    AMesh->CreateIndexSource(AMesh->IndexFormat());
    TIndexBuffer* ib = AMesh->IndexSource();
    ib->SetLengthForOverwrite(static_cast<std::int32_t>(whole));
    auto* out = ib->Format() == TIndexFormat::UInt32 ? static_cast<std::uint32_t*>(ib->Buffer()) : nullptr;
    // With the hashes known and a table larger than the caches, the merge
    // table slots of the vertices a few triangles ahead are fetched early.
    constexpr std::size_t ahead = 3 * 16;
    const bool fetch = !hashes.empty() && slots > (std::size_t(1) << 18);
    for (std::size_t t = 0; t < whole; t += 3) {
        if (fetch && t + ahead + 3 <= whole)
            for (std::size_t k = t + ahead; k < t + ahead + 3; ++k) {
                const std::uint32_t i = AIndices.Get<T>(k);
                if (i < positions && made[i] == shared) __builtin_prefetch(&table[slotOf(hashes[i])]);
            }
        const std::uint32_t a = AIndices.Get<T>(t), b = AIndices.Get<T>(t + 1), c = AIndices.Get<T>(t + 2);
        for (std::uint32_t i : {a, b, c})
            if (i >= positions)
                throw Fw::Exception(Fw::Format("invalid index for vertex position coordinate: %d < %d",
                                               static_cast<std::int64_t>(i), static_cast<std::int64_t>(positions)));
        const std::uint32_t va = vertexOf(a), vc = vertexOf(c), vb = vertexOf(b);
        if (out != nullptr) {
            out[t] = va;
            out[t + 1] = vc;
            out[t + 2] = vb;
        } else {
            const auto k = static_cast<std::int32_t>(t);
            ib->SetIndices(k, va);
            ib->SetIndices(k + 1, vc);
            ib->SetIndices(k + 2, vb);
        }
    }
    FMade.resize(vertices);
    FMapKeys.resize(listed);
    FMapValues.resize(listed);
}

void TGLTFCache::AddTriangles(TMeshDef* AMesh, const TGLTFElements& AIndices, int AIndexSize) {
    switch (AIndexSize) {
        case 1: AddTrianglesOf<std::uint8_t>(AMesh, AIndices); break;
        case 2: AddTrianglesOf<std::uint16_t>(AMesh, AIndices); break;
        default: AddTrianglesOf<std::uint32_t>(AMesh, AIndices); break;
    }
}

void TGLTFCache::ClearMaps() {
    TVertexCache::ClearMaps();
    Positions = Normals = Tangents = TexCoords = TGLTFElements{};
    FMade.clear();
    FMapKeys.clear();
    FMapValues.clear();
    FTriangles = 0;
}

void TGLTFCache::FillMesh(TMeshDef* AMesh) {
    if (!FMade.empty()) {
        // The buffers a list of these vertex records gives.
        const TVertexFormats format{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::BiNormal,
                                    TVertexFormat::Tangent, TVertexFormat::TexCoord0};
        if (FMade.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
            throw Fw::EArgumentOutOfRangeException("too many vertices");
        AMesh->SetVertexFormat(format);
        AMesh->SetVertices(nullptr);
        TVertexBuffer* vb = AMesh->VertexSource();
        const std::size_t stride = vb->VertexSize();
        const auto offset = [&](TVertexFormat AFormat) { return static_cast<std::size_t>(vb->Offset(AFormat)); };
        const std::size_t position = offset(TVertexFormat::Vertex), normal = offset(TVertexFormat::Normal),
                          binormal = offset(TVertexFormat::BiNormal), tangent = offset(TVertexFormat::Tangent),
                          uv = offset(TVertexFormat::TexCoord0);
        // Every byte of a row is written below when the five fields fill it.
        if (stride == 3 * sizeof(TPoint3D) + sizeof(TPoint3D) + sizeof(TPointF))
            vb->SetLengthForOverwrite(static_cast<std::int32_t>(FMade.size()));
        else
            vb->SetLength(static_cast<std::int32_t>(FMade.size()));
        auto* const rows = static_cast<std::uint8_t*>(vb->Buffer());
        const auto write = [&](std::size_t AFrom, std::size_t ATo) {
            const TPoint3D zero{};
            std::uint8_t* row = rows + AFrom * stride;
            for (std::size_t k = AFrom; k < ATo; ++k, row += stride) {
                const TMadeVertex v = MakeVertex(FMade[k]);
                std::memcpy(row + position, &v.Position, sizeof(TPoint3D));
                std::memcpy(row + normal, &v.Normal, sizeof(TPoint3D));
                std::memcpy(row + binormal, &zero, sizeof(TPoint3D));
                std::memcpy(row + tangent, &v.Tangent, sizeof(TPoint3D));
                std::memcpy(row + uv, &v.TexCoord, sizeof(TPointF));
            }
        };
        // Large meshes are written in parts on threads; should a part fail,
        // all is written again here, raising in turn.
        if (!Large(FMade.size(), FTriangles) || !InParts(FMade.size(), WorkThreads(), write))
            write(0, FMade.size());
        TTavolinLoader::AutoCalculateVertexData(AMesh, this);
    }
    // The map from position indices to vertices is built when first used
    // (one list of triangles lists every position once).
    AMesh->TakeVertexIndexPairs(std::move(FMapKeys), std::move(FMapValues), true);
    ClearAll();
}

// ---------------------------------------------------------------------------
// Nodes

TGLTFNode::TGLTFNode(TGLTFNode* AParent) : FParent(AParent) {}
TGLTFNode::~TGLTFNode() = default;

void TGLTFNode::ToMesh(TGLTFModel* AModel, TGLTFCache* ACache, TMeshDef* AParent) {
    for (auto& n : FNodes) n->ToMesh(AModel, ACache, AParent);
}

void TGLTFNode::ToJoint(TGLTFModel* AModel, TGLTFCache* ACache, TArmatureDef* AArmature, const TMatrix3D& ATransform) {
    const TMatrix3D next = GetTransformationMatrix() * ATransform;
    for (auto& n : FNodes) n->ToJoint(AModel, ACache, AArmature, next);
}

void TGLTFNode::DoPostLinking(TGLTFModel* AModel, TGLTFCache* ACache, TMeshDef* AParent) {
    for (auto& n : FNodes) n->DoPostLinking(AModel, ACache, AParent);
}

void TGLTFNode::Traverse(const TMatrix3D& ATransform) {
    for (auto& n : FNodes) n->Traverse(ATransform);
}

std::string TGLTFNode::ChildrenToString() const {
    std::string s;
    for (const auto& n : FNodes) s += n->ToString();
    return s;
}

std::string TGLTFNode::ToString() const { return Fw::Format("%d:%s\r\n", FIndex, FName) + ChildrenToString(); }

TMatrix3D TGLTFTransformNode::GetTransformationMatrix() const {
    if (!FIsSeparated) return FMatrix;
    return TMatrix3D::CreateScaling(FScale) * FRotation.ToMatrix3D() * TMatrix3D::CreateTranslation(FTranslation);
}

void TGLTFTransformNode::Traverse(const TMatrix3D& ATransform) {
    FGlobalTransform = GetTransformationMatrix() * ATransform;
    for (auto& n : FNodes) n->Traverse(FGlobalTransform);
}

std::string TGLTFTransformNode::ToString() const {
    TPoint3D pos = FTranslation, scale = FScale;
    TQuaternion3D rot = FRotation;
    if (!FIsSeparated) {
        pos = MatrixGetTranslation(FMatrix);
        scale = MatrixGetScale(FMatrix);
        rot = MatrixGetRotation(FMatrix);
    }
    return Fw::Format("%d:%s [pos=(%n; %n; %n), scale=(%n; %n; %n), rot=(%n; %n; %n, %n)]\r\n", FIndex, FName,
                      pos.X, pos.Y, pos.Z, scale.X, scale.Y, scale.Z, rot.ImagPart.X, rot.ImagPart.Y, rot.ImagPart.Z,
                      rot.RealPart) +
           ChildrenToString();
}

TGLTFNode* TGLTFNode::CreateFromJSON(TGLTFModel* AModel, int AIndex, TGLTFNode* AParent, int ADepth) {
    if (ADepth > TGLTFModel::MaxTreeDepth) throw Fw::Exception("node tree deeper than 512 levels");
    const std::size_t at = CheckIndex(AIndex, AModel->Nodes().size());
    if (AModel->Nodes()[at] != nullptr) throw Fw::Exception(Fw::Format("node #%d used twice in the scene", AIndex));
    const TJSONObject& obj = AModel->NodeArray()[AIndex].As<TJSONObject>();

    std::string name;
    if (const TJSONValue* n = Member(obj, "name"))
        name = n->As<Fw::TJSONString>().Text();
    else
        name = Fw::Format("%s_Node%d", AModel->Id(), AIndex);
    const auto indexOf = [&](const char* AName) -> std::int64_t {
        const TJSONValue* v = Member(obj, AName);
        return IsNumber(v) ? WholeNumber(*v) : -1;
    };
    const std::int64_t mesh = indexOf("mesh"), skin = indexOf("skin"), camera = indexOf("camera");
    const auto clampIndex = [](std::int64_t v) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
    };
    const bool hasMesh = Member(obj, "mesh") != nullptr && IsNumber(Member(obj, "mesh"));
    const bool hasSkin = IsNumber(Member(obj, "skin"));
    const bool hasCamera = IsNumber(Member(obj, "camera"));

    std::unique_ptr<TGLTFTransformNode> node;
    if (hasMesh && hasSkin) {
        auto n = std::make_unique<TGLTFSkinMeshNode>(AParent);
        n->FMeshIndex = clampIndex(mesh);
        n->FSkinIndex = clampIndex(skin);
        node = std::move(n);
    } else if (hasMesh) {
        auto n = std::make_unique<TGLTFMeshNode>(AParent);
        n->FMeshIndex = clampIndex(mesh);
        node = std::move(n);
    } else if (hasCamera) {
        auto n = std::make_unique<TGLTFCameraNode>(AParent);
        n->FCameraIndex = clampIndex(camera);
        node = std::move(n);
    } else {
        node = std::make_unique<TGLTFJointNode>(AParent);
    }
    node->FIndex = AIndex;
    node->FName = name;
    node->FRef = &obj;

    if (const TJSONValue* matrix = Member(obj, "matrix")) {
        TMatrix3D m = TMatrix3D::Zero();
        ReadNumbers(matrix->As<TJSONArray>(), &m.m11, 16, "matrix", true);
        node->FMatrix = m;
        node->FIsSeparated = false;
    } else {
        if (const TJSONValue* t = Member(obj, "translation")) {
            float v[3] = {0.0f, 0.0f, 0.0f};
            ReadNumbers(t->As<TJSONArray>(), v, 3, "translation", true);
            node->FTranslation = TPoint3D{v[0], v[1], v[2]};
            node->FIsSeparated = true;
        }
        if (const TJSONValue* r = Member(obj, "rotation")) {
            float v[4] = {0.0f, 0.0f, 0.0f, 1.0f};
            ReadNumbers(r->As<TJSONArray>(), v, 4, "rotation", true);
            node->FRotation = TQuaternion3D::Create(v[0], v[1], v[2], v[3]);
            node->FIsSeparated = true;
        }
        if (const TJSONValue* s = Member(obj, "scale")) {
            float v[3] = {1.0f, 1.0f, 1.0f};
            ReadNumbers(s->As<TJSONArray>(), v, 3, "scale", true);
            node->FScale = TPoint3D{v[0], v[1], v[2]};
            node->FIsSeparated = true;
        }
    }

    TGLTFNode* result = node.get();
    AModel->Nodes()[at] = result;
    AParent->FNodes.push_back(std::move(node));
    if (const TJSONValue* children = Member(obj, "children")) {
        for (const auto& child : children->As<TJSONArray>()) {
            if (!child->Is<Fw::TJSONNumber>()) continue;
            const std::int64_t ci = WholeNumber(*child);
            CheckIndex(ci, AModel->Nodes().size());
            CreateFromJSON(AModel, static_cast<int>(ci), result, ADepth + 1);
        }
    }
    return result;
}

void TGLTFJointNode::ToMesh(TGLTFModel* AModel, TGLTFCache* ACache, TMeshDef* AParent) {
    if (AParent == nullptr) return;
    TGLTFNode::ToMesh(AModel, ACache, AParent);
}

namespace {

constexpr std::int64_t ModeTriangles = 4, ModeTriangleStrip = 5, ModeTriangleFan = 6;

const char* const ModeErrors[] = {"point primitives not supported", "line primitives not supported",
                                  "line_loop primitives not supported", "line_strip primitives not supported"};

std::int64_t ModeOf(const TJSONObject& APrimitive) {
    std::int64_t mode = ModeTriangles;
    if (const TJSONValue* m = Member(APrimitive, "mode"); IsNumber(m)) mode = WholeNumber(*m);
    return mode;
}

// The error text of a mode that holds no triangles; null for triangles, their
// strips and fans.
const char* ModeError(const TJSONObject& APrimitive) {
    const std::int64_t mode = ModeOf(APrimitive);
    if (mode >= ModeTriangles && mode <= ModeTriangleFan) return nullptr;
    if (mode >= 0 && mode < ModeTriangles) return ModeErrors[mode];
    return "unsupported rendering mode, only triangles allowed";
}

// The triangle list of a strip or a fan, each triangle in the order a list
// of the same faces would give; degenerate triangles (a strip's joins) are
// dropped.
template <class T>
std::vector<T> TriangleList(const std::vector<T>& AIndices, std::int64_t AMode) {
    std::vector<T> r;
    if (AMode == ModeTriangles) return AIndices;
    const std::size_t n = AIndices.size();
    if (n < 3) return r;
    r.reserve((n - 2) * 3);
    for (std::size_t i = 0; i + 2 < n; ++i) {
        T a, b, c;
        if (AMode == ModeTriangleStrip) {
            a = AIndices[i];
            b = AIndices[i + 1 + (i % 2)];
            c = AIndices[i + 2 - (i % 2)];
        } else {
            a = AIndices[i + 1];
            b = AIndices[i + 2];
            c = AIndices[0];
        }
        if (a == b || b == c || a == c) continue;
        r.push_back(a);
        r.push_back(b);
        r.push_back(c);
    }
    return r;
}

// The triangles of an index accessor added to the cache: a list read where
// it lies, a strip or a fan made into a list first.
template <class T>
void AddTriangleList(TGLTFCache* ACache, TMeshDef* AMesh, const TGLTFAccessor& AIndices, std::int64_t AMode) {
    if (AMode == ModeTriangles) {
        ACache->AddTriangles(AMesh, TGLTFElements::Of(AIndices, sizeof(T), false), sizeof(T));
        return;
    }
    const std::vector<T> list = TriangleList(AIndices.ReadAs<T>(), AMode);
    TGLTFElements elements;
    elements.Data = reinterpret_cast<const std::uint8_t*>(list.data());
    elements.Stride = sizeof(T);
    elements.Count = list.size();
    elements.Bytes = sizeof(T);
    ACache->AddTriangles(AMesh, elements, sizeof(T));
}

bool LogModeError(const TJSONObject& APrimitive) {
    const char* error = ModeError(APrimitive);
    if (error == nullptr) return false;
    Fw::Log::d(Fw::Format("<ERROR><GLTF> TGLTFMeshNode.BuildPrimitive - %s", error));
    return true;
}

}  // namespace

void TGLTFMeshNode::ToMesh(TGLTFModel* AModel, TGLTFCache* ACache, TMeshDef* AParent) {
    if (AParent == nullptr) return;
    std::string id = FName;
    if (id.empty()) {
        id = AParent->Children() != nullptr ? Fw::Format("%s_Mesh_%d", AParent->Id(), AParent->ChildCount() + 1)
                                            : Fw::Format("%s_Mesh_1", AParent->Id());
    }
    while (AParent->FindMeshById(id, false) != nullptr) id += "_0";

    auto* mesh = new TGLTFMesh(AParent);
    mesh->SetId(id);
    mesh->FGlobalTransform = GetGlobalTransformation();
    const bool underJoint = dynamic_cast<TGLTFJointNode*>(FParent) != nullptr;
    mesh->SetTransform(underJoint ? GetGlobalTransformation() : GetTransformationMatrix());
    AParent->AddMesh(mesh);
    FMesh = mesh;

    const TJSONArray* meshes = AModel->MeshArray();
    if (meshes == nullptr) throw Fw::Exception("meshes node not found");
    const std::size_t at = CheckIndex(FMeshIndex, static_cast<std::size_t>(meshes->Count()));
    const TJSONObject* doc = (*meshes)[static_cast<int>(at)].TryAs<TJSONObject>();
    if (doc == nullptr) throw Fw::Exception(Fw::Format("mesh not found at index #%d", FMeshIndex));
    std::vector<TMeshDef*>& ordered = AModel->OrderedMeshes();
    if (ordered[at] != nullptr)
        throw Fw::Exception(Fw::Format("mesh index #%d already used for \"%s\"", FMeshIndex, id));
    ordered[at] = mesh;

    const TJSONValue* primitives = Member(*doc, "primitives");
    if (!IsArray(primitives)) throw Fw::Exception("primitives not found or not valid array");
    const TJSONArray& list = primitives->As<TJSONArray>();
    if (list.Count() > 1) {
        for (const auto& p : list) {
            const TJSONObject& primitive = p->As<TJSONObject>();
            if (LogModeError(primitive)) continue;
            auto* child = new TGLTFMesh(mesh);
            child->SetId(Fw::Format("%s_%d", id, mesh->ChildCount()));
            mesh->AddMesh(child);
            BuildPrimitive(AModel, ACache, child, primitive);
        }
    } else if (list.Count() == 1) {
        const TJSONObject& primitive = list[0].As<TJSONObject>();
        if (!LogModeError(primitive)) BuildPrimitive(AModel, ACache, mesh, primitive);
    }
    for (auto& n : FNodes) n->ToMesh(AModel, ACache, mesh);
}

void TGLTFMeshNode::BuildPrimitive(TGLTFModel* AModel, TGLTFCache* ACache, TGLTFMesh* AMesh,
                                   const TJSONObject& APrimitive) {
    const TJSONValue* attributesValue = Member(APrimitive, "attributes");
    if (!IsObject(attributesValue)) throw Fw::Exception("missing \"attributes\" property in primitive");
    if (const TJSONValue* targets = Member(APrimitive, "targets"); IsArray(targets) && targets->As<TJSONArray>().Count() > 0)
        throw Fw::Exception(Fw::Format("morph targets not supported (mesh \"%s\", mesh index #%d)", AMesh->Id(), FMeshIndex));
    const TJSONObject& attributes = attributesValue->As<TJSONObject>();
    ACache->ClearAll();

    const auto accessorOf = [&](const std::string& AName) -> TGLTFAccessor* {
        const TJSONValue* v = Member(attributes, AName);
        if (!IsNumber(v)) return nullptr;
        return &AModel->GetAccessor(WholeNumber(*v));
    };
    std::int64_t positions = -1;
    // Every attribute as long as the positions.
    const auto checkLength = [&](const TGLTFAccessor& A) {
        if (positions >= 0 && A.Count != positions)
            throw Fw::Exception(Fw::Format("accessor #%d exceeds its buffer view", A.Index));
    };
    if (TGLTFAccessor* a = accessorOf("POSITION")) {
        if (a->Component != TGLTFComponentType::ctFloat)
            throw Fw::Exception("position attribute component type not supported");
        ACache->Positions = TGLTFElements::Of(*a, sizeof(TPoint3D), true);
        positions = a->Count;
    }
    if (TGLTFAccessor* a = accessorOf("NORMAL")) {
        ACache->NormalsAvailable = true;
        if (a->Component != TGLTFComponentType::ctFloat)
            throw Fw::Exception("normal attribute component type not supported");
        checkLength(*a);
        ACache->Normals = TGLTFElements::Of(*a, sizeof(TPoint3D), true);
    }
    if (TGLTFAccessor* a = accessorOf("TANGENT")) {
        ACache->TangentsAvailable = true;
        if (a->Component != TGLTFComponentType::ctFloat)
            throw Fw::Exception("tangent attribute component type not supported");
        checkLength(*a);
        // Read as four components, of which the first three are kept.
        ACache->Tangents = TGLTFElements::Of(*a, sizeof(TVector3D), true);
    }
    for (int i = 0; i < 4; ++i) {
        if (TGLTFAccessor* a = accessorOf(Fw::Format("TEXCOORD_%d", i))) {
            ACache->TexCoordsAvailable = true;
            if (a->Component != TGLTFComponentType::ctFloat)
                throw Fw::Exception(Fw::Format("TEXCOORD_%d attribute component type not supported - FLOAT expected", i));
            checkLength(*a);
            // Only the first set becomes part of the vertices.
            const TGLTFElements uv = TGLTFElements::Of(*a, sizeof(TPointF), true);
            if (i == 0) ACache->TexCoords = uv;
        }
    }
    for (int i = 0; i < 4; ++i) {
        if (TGLTFAccessor* a = accessorOf(Fw::Format("COLOR_%d", i))) {
            if (a->Component != TGLTFComponentType::ctFloat)
                throw Fw::Exception(Fw::Format("COLOR_%d attribute component type not supported - FLOAT expected", i));
            checkLength(*a);
            // Checked, though no colour becomes part of the vertices.
            TGLTFElements::Of(*a, sizeof(TAlphaColorF), true);
        }
    }
    for (int i = 0; i < 4; ++i) {
        if (TGLTFAccessor* a = accessorOf(Fw::Format("JOINTS_%d", i))) {
            checkLength(*a);
            std::vector<TVector4US> joints;
            if (a->Component == TGLTFComponentType::ctUByte) {
                const std::vector<TVector4UB> bytes = a->AsVec4UBArray();
                joints.resize(bytes.size());
                for (std::size_t k = 0; k < bytes.size(); ++k)
                    joints[k] = TVector4US{bytes[k].X, bytes[k].Y, bytes[k].Z, bytes[k].W};
            } else if (a->Component == TGLTFComponentType::ctUShort) {
                joints = a->AsVec4USArray();
            } else {
                throw Fw::Exception(Fw::Format("unexpected component type for joints_%d data", i));
            }
            AMesh->AddJointsSource(i, std::move(joints));
        }
    }
    for (int i = 0; i < 4; ++i) {
        if (TGLTFAccessor* a = accessorOf(Fw::Format("WEIGHTS_%d", i))) {
            checkLength(*a);
            std::vector<TVector3D> weights;
            if (a->Component == TGLTFComponentType::ctUByte) {
                const std::vector<TVector4UB> v = a->AsVec4UBArray();
                weights.resize(v.size());
                for (std::size_t k = 0; k < v.size(); ++k)
                    weights[k] = TVector3D{v[k].X / 255.0f, v[k].Y / 255.0f, v[k].Z / 255.0f, v[k].W / 255.0f};
            } else if (a->Component == TGLTFComponentType::ctUShort) {
                const std::vector<TVector4US> v = a->AsVec4USArray();
                weights.resize(v.size());
                for (std::size_t k = 0; k < v.size(); ++k)
                    weights[k] =
                        TVector3D{v[k].X / 65535.0f, v[k].Y / 65535.0f, v[k].Z / 65535.0f, v[k].W / 65535.0f};
            } else if (a->Component == TGLTFComponentType::ctFloat) {
                weights = a->AsVec4FArray();
            } else {
                throw Fw::Exception(Fw::Format("unexpected component type for weights_%d data", i));
            }
            AMesh->AddWeightsSource(i, std::move(weights));
        }
    }

    const TJSONValue* indices = Member(APrimitive, "indices");
    if (!IsNumber(indices)) throw Fw::Exception("missing \"indices\" property in primitive");
    const TGLTFAccessor& ia = AModel->GetAccessor(WholeNumber(*indices));
    const std::int64_t mode = ModeOf(APrimitive);
    switch (ia.Component) {
        case TGLTFComponentType::ctUByte: AddTriangleList<std::uint8_t>(ACache, AMesh, ia, mode); break;
        case TGLTFComponentType::ctUShort: AddTriangleList<std::uint16_t>(ACache, AMesh, ia, mode); break;
        case TGLTFComponentType::ctUInt: AddTriangleList<std::uint32_t>(ACache, AMesh, ia, mode); break;
        default: throw Fw::Exception("unexpected index array component type");
    }

    TMaterialDef* material = AModel->EmptyMaterial();
    if (const TJSONValue* m = Member(APrimitive, "material"); IsNumber(m)) {
        const std::int64_t mi = WholeNumber(*m);
        if (mi < 0 || mi >= static_cast<std::int64_t>(AModel->OrderedMaterials().size()))
            throw Fw::ERangeError(Fw::Format("failed to request material at index #%d", mi));
        material = AModel->GetOrderedMaterial(mi);
    }
    auto* ref = new TMaterialRefDef();
    ref->SetId(material != nullptr ? material->Id() : std::string());
    ref->SetReference(material);
    AMesh->SetMaterial(ref);

    ACache->FillMesh(AMesh);
}

// ---------------------------------------------------------------------------
// The scene and its meshes

void TGLTFModel::ReadScene() {
    ClearDocumentLists();
    const TJSONValue* nodes = Member(*FJSON, "nodes");
    if (nodes == nullptr) throw Fw::Exception("nodes node not found");
    FNodeArray = &nodes->As<TJSONArray>();
    const TJSONValue* scenes = Member(*FJSON, "scenes");
    if (scenes == nullptr) throw Fw::Exception("scenes node not found");
    const TJSONArray& sceneList = scenes->As<TJSONArray>();
    std::int64_t sceneIndex = 0;
    if (const TJSONValue* s = Member(*FJSON, "scene"); IsNumber(s)) sceneIndex = WholeNumber(*s);
    const TJSONObject& scene = sceneList[static_cast<int>(CheckIndex(sceneIndex, sceneList.Count()))].As<TJSONObject>();
    if (const TJSONValue* meshes = Member(*FJSON, "meshes"); IsArray(meshes)) {
        FMeshArray = &meshes->As<TJSONArray>();
        FOrderedMeshes.assign(static_cast<std::size_t>(FMeshArray->Count()), nullptr);
    }

    FScene = std::make_unique<TGLTFSceneNode>();
    FNodes.assign(static_cast<std::size_t>(FNodeArray->Count()), nullptr);
    const TJSONValue* roots = Member(scene, "nodes");
    if (!IsArray(roots)) throw Fw::Exception("scene nodes not found");
    for (const auto& r : roots->As<TJSONArray>()) {
        if (!r->Is<Fw::TJSONNumber>()) continue;
        const std::int64_t index = WholeNumber(*r);
        CheckIndex(index, FNodes.size());
        TGLTFNode::CreateFromJSON(this, static_cast<int>(index), FScene.get(), 1);
    }
    FScene->Traverse(TMatrix3D::Identity());
}

void TGLTFModel::ReadMeshes() { FScene->ToMesh(this, FCache.get(), this); }

}  // namespace Tavolin

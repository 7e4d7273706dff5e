// The node tree of a glTF scene and the meshes of its nodes.

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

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

[[gnu::always_inline]] inline TGLTFCache::TMadeVertex TGLTFCache::TSources::Make(std::uint32_t AIndex) const {
    // As a corner naming index i for every attribute makes it.
    static_assert(sizeof(TMadeVertex) == 48, "made vertices are compared as bytes");
    TMadeVertex v{};
    v.Position = Positions.Get<TPoint3D>(AIndex);
    if (AIndex < Normals.Count) v.Normal = Normals.Get<TPoint3D>(AIndex);
    else v.NoNormal = 1;
    if (Tangents.Count != 0) {
        if (AIndex >= Tangents.Count)
            throw Fw::EListError(Fw::Format("List index out of bounds (%d)", static_cast<std::int64_t>(AIndex)));
        v.Tangent = Tangents.Get<TPoint3D>(AIndex);
    }
    v.TexCoord = TexCoord(AIndex);
    return v;
}

[[gnu::always_inline]] inline TPointF TGLTFCache::TSources::TexCoord(std::uint32_t AIndex) const {
    return AIndex < TexCoords.Count ? TexCoords.Get<TPointF>(AIndex) : TPointF{};
}

namespace {

// The two halves of the 128-bit product of A and B folded into 64 bits.
inline std::uint64_t Fold(std::uint64_t A, std::uint64_t B) {
    const unsigned __int128 r = static_cast<unsigned __int128>(A) * B;
    return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
}

// A vertex given as six 64-bit words (two floats each, the made vertex's
// bytes in order) folded in pairs, each word first mixed with a constant of
// its own, and the sum folded once more.
[[gnu::always_inline]] inline std::uint32_t HashOfWords(std::uint64_t A0, std::uint64_t A1, std::uint64_t A2,
                                                        std::uint64_t A3, std::uint64_t A4, std::uint64_t A5) {
    const std::uint64_t h = Fold(A0 ^ 0xa0761d6478bd642full, A1 ^ 0xe7037ed1a0b428dbull) ^
                            Fold(A2 ^ 0x8ebc6af09c88c6e3ull, A3 ^ 0x589965cc75374cc3ull) ^
                            Fold(A4 ^ 0x1d8e4e27c47d124full, A5 ^ 0xbf58476d1ce4e5b9ull);
    const std::uint64_t m = Fold(h ^ 0x94d049bb133111ebull, 0x9e3779b97f4a7c15ull);
    return static_cast<std::uint32_t>(m ^ (m >> 32));
}

template <class T>
[[gnu::always_inline]] inline T Load(const std::uint8_t* AAt) {
    T r;
    std::memcpy(&r, AAt, sizeof r);
    return r;
}

}  // namespace

[[gnu::always_inline]] inline std::uint32_t TGLTFCache::HashOf(const TMadeVertex& AVertex) {
    std::uint64_t w[6];
    std::memcpy(w, &AVertex, sizeof w);
    return HashOfWords(w[0], w[1], w[2], w[3], w[4], w[5]);
}

bool TGLTFCache::TSources::Whole() const {
    const auto whole = [&](const TGLTFElements& AElements, std::size_t ABytes, bool AOptional) {
        if (AOptional && AElements.Count == 0) return true;
        return AElements.Count == Positions.Count && AElements.Bytes >= ABytes;
    };
    return whole(Positions, 12, false) && whole(Normals, 12, true) && whole(Tangents, 12, true) &&
           whole(TexCoords, 8, true);
}

void TGLTFCache::TSources::HashesAt(std::size_t AFrom, std::size_t ATo, std::uint32_t* AHashes) const {
    // The words of each made vertex read where its attributes lie; a missing
    // attribute reads zeros, every element at the same place.
    static const std::uint8_t zero[sizeof(TPoint3D)] = {};
    const std::uint8_t* const positions = Positions.Data;
    const std::uint8_t* const normals = Normals.Count != 0 ? Normals.Data : zero;
    const std::uint8_t* const tangents = Tangents.Count != 0 ? Tangents.Data : zero;
    const std::uint8_t* const texCoords = TexCoords.Count != 0 ? TexCoords.Data : zero;
    const std::int64_t positionStride = Positions.Stride, normalStride = Normals.Count != 0 ? Normals.Stride : 0,
                       tangentStride = Tangents.Count != 0 ? Tangents.Stride : 0,
                       texCoordStride = TexCoords.Count != 0 ? TexCoords.Stride : 0;
    const std::uint64_t noNormal = Normals.Count != 0 ? 0 : std::uint64_t(1) << 32;
    const auto from = static_cast<std::int64_t>(AFrom);
    const std::uint8_t* p = positions + from * positionStride;
    const std::uint8_t* n = normals + from * normalStride;
    const std::uint8_t* t = tangents + from * tangentStride;
    const std::uint8_t* uv = texCoords + from * texCoordStride;
    for (std::size_t i = AFrom; i < ATo;
         ++i, p += positionStride, n += normalStride, t += tangentStride, uv += texCoordStride)
        AHashes[i] = HashOfWords(Load<std::uint64_t>(p),
                                 Load<std::uint32_t>(p + 8) | std::uint64_t(Load<std::uint32_t>(n)) << 32,
                                 Load<std::uint64_t>(n + 4), Load<std::uint64_t>(t),
                                 Load<std::uint32_t>(t + 8) | std::uint64_t(Load<std::uint32_t>(uv)) << 32,
                                 Load<std::uint32_t>(uv + 4) | noNormal);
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
    // before (the same bytes in every attribute); corners are taken
    // counter-clockwise (0, 2, 1), so vertices and the index map keep the
    // order a corner-by-corner build gives.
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
    std::unique_ptr<std::uint32_t[]> hashes, made;
    bool hashed = false;
    std::size_t candidates = positions;
    if (Large(positions, whole / 3)) {
        const unsigned parts = WorkThreads();
        hashes = std::make_unique_for_overwrite<std::uint32_t[]>(positions);
        // About sixteen buckets per position, 32 to a word.
        int log = 16;
        while ((std::size_t(1) << log) < 16 * positions && log < 28) ++log;
        const int shift = 32 - log;
        std::vector<std::uint64_t> counts((std::size_t(1) << log) / 32, 0);
        const bool hashedAll = InParts(positions, parts, [&](std::size_t AFrom, std::size_t ATo) {
            const TSources sources = Sources();
            std::uint32_t* const to = hashes.get();
            if (sources.Whole())
                sources.HashesAt(AFrom, ATo, to);
            else
                for (std::size_t i = AFrom; i < ATo; ++i) to[i] = HashOf(sources.Make(static_cast<std::uint32_t>(i)));
        });
        // (The buckets of the hashes a little ahead are fetched early.)
        constexpr std::size_t ahead = 16;
        std::uint64_t* const countWords = counts.data();
        const std::uint32_t* const hashList = hashes.get();
        if (hashedAll) {
            for (std::size_t i = 0; i < positions; ++i) {
                if (i + ahead < positions) __builtin_prefetch(&countWords[(hashList[i + ahead] >> shift) >> 5]);
                const std::uint32_t bucket = hashList[i] >> shift;
                std::uint64_t& word = countWords[bucket >> 5];
                const unsigned bit = (bucket & 31) * 2;
                word += static_cast<std::uint64_t>(((word >> bit) & 3) < 2) << bit;
            }
            hashed = true;
        }
        if (hashed) {
            made = std::make_unique_for_overwrite<std::uint32_t[]>(positions);
            std::uint32_t* const madeOf = made.get();
            std::atomic<std::size_t> marked{0};
            InParts(positions, parts, [&, countWords, hashList, madeOf, shift](std::size_t AFrom, std::size_t ATo) {
                std::size_t n = 0;
                for (std::size_t i = AFrom; i < ATo; ++i) {
                    if (i + ahead < ATo) __builtin_prefetch(&countWords[(hashList[i + ahead] >> shift) >> 5]);
                    const std::uint32_t bucket = hashList[i] >> shift;
                    const bool candidate = ((countWords[bucket >> 5] >> ((bucket & 31) * 2)) & 3) == 2;
                    madeOf[i] = candidate ? shared : none;
                    n += candidate;
                }
                marked += n;
            });
            candidates = marked;
        }
    }
    if (!hashed) {
        made = std::make_unique_for_overwrite<std::uint32_t[]>(positions);
        std::fill_n(made.get(), positions, shared);
    }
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
    // While tangents are to be computed, each vertex keeps the last
    // triangle naming it: the one whose tangent it takes.
    const bool last = !TangentsAvailable;
    if (last) {
        auto more = std::make_unique_for_overwrite<std::uint32_t[]>(vertices + room);
        std::copy_n(FLastTriangle.get(), std::min(FLastTriangles, vertices), more.get());
        FLastTriangle = std::move(more);
    } else {
        FLastTriangle.reset();
    }
    FLastTriangles = 0;
    const TSources sources = Sources();
    // A candidate met for the first time: the vertex made before with the
    // same bytes, else vertex ANext, made here.
    const auto merge = [&](std::uint32_t AIndex, std::size_t ANext) -> std::uint32_t {
        // (The vertex is made only when the hash alone cannot tell.)
        TMadeVertex vertex;
        bool madeHere = !hashed;
        if (madeHere) vertex = sources.Make(AIndex);
        const std::uint32_t hash = madeHere ? HashOf(vertex) : hashes[AIndex];
        std::size_t at = slotOf(hash);
        for (; table[at].Vertex != none; at = (at + 1) & mask) {
            if (table[at].Hash != hash) continue;
            if (!madeHere) {
                vertex = sources.Make(AIndex);
                madeHere = true;
            }
            const TMadeVertex other = sources.Make(FMade[table[at].Vertex]);
            if (std::memcmp(&vertex, &other, sizeof vertex) == 0) return table[at].Vertex;
        }
        const auto next = static_cast<std::uint32_t>(ANext);
        table[at] = TSlot{hash, next};
        FMade[ANext] = AIndex;
        return next;
    };
    FTriangles += whole / 3;
    AMesh->CreateIndexSource(AMesh->IndexFormat());
    TIndexBuffer* ib = AMesh->IndexSource();
    ib->SetLengthForOverwrite(static_cast<std::int32_t>(whole));
    // The vertices of the corners go straight into a 32-bit index buffer,
    // else through a list of their own.
    std::vector<std::uint32_t> own;
    if (ib->Format() != TIndexFormat::UInt32) own.resize(whole);
    std::uint32_t* const out = own.empty() ? static_cast<std::uint32_t*>(ib->Buffer()) : own.data();
    // With the hashes known and a table larger than the caches, the merge
    // table slots of the vertices a few triangles ahead are fetched early.
    constexpr std::size_t ahead = 3 * 16;
    const bool fetch = hashed && slots > (std::size_t(1) << 18);
    // The triangles in order, everything the loop touches held in locals (a
    // call of the merge could change whatever is reached through the
    // captures, which would then be read again after it).
    const auto triangles = [&](auto AIndexAt) {
        std::uint32_t* const madeOf = made.get();
        std::uint32_t* const madeList = FMade.data();
        std::uint32_t* const keys = FMapKeys.data();
        std::uint32_t* const values = FMapValues.data();
        std::uint32_t* const lastOf = FLastTriangle.get();
        std::uint32_t* const to = out;
        const std::uint32_t* const hashOf = hashes.get();
        const TSlot* const slotList = table.data();
        const std::size_t count = positions, corners = whole;
        const bool keepLast = last, fetchAhead = fetch;
        std::size_t madeCount = vertices, listedCount = listed;
        const auto vertexOf = [&](std::uint32_t AIndex) -> std::uint32_t {
            std::uint32_t index = madeOf[AIndex];
            if (index < shared) [[likely]] return index;
            if (index == none) {
                index = static_cast<std::uint32_t>(madeCount);
                madeList[madeCount++] = AIndex;
            } else {
                index = merge(AIndex, madeCount);
                madeCount += index == madeCount;
            }
            madeOf[AIndex] = index;
            keys[listedCount] = AIndex;
            values[listedCount++] = index;
            return index;
        };
        std::uint32_t triangle = 0;
        for (std::size_t t = 0; t < corners; t += 3, ++triangle) {
            if (fetchAhead && t + ahead + 3 <= corners)
                for (std::size_t k = t + ahead; k < t + ahead + 3; ++k) {
                    const std::uint32_t i = AIndexAt(k);
                    if (i < count && madeOf[i] == shared) __builtin_prefetch(&slotList[slotOf(hashOf[i])]);
                }
            const std::uint32_t a = AIndexAt(t), b = AIndexAt(t + 1), c = AIndexAt(t + 2);
            if (std::max({a, b, c}) >= count) [[unlikely]] {
                vertices = madeCount;
                listed = listedCount;
                for (std::uint32_t i : {a, b, c})
                    if (i >= count)
                        throw Fw::Exception(Fw::Format("invalid index for vertex position coordinate: %d < %d",
                                                       static_cast<std::int64_t>(i),
                                                       static_cast<std::int64_t>(count)));
            }
            const std::uint32_t va = vertexOf(a), vc = vertexOf(c), vb = vertexOf(b);
            to[t] = va;
            to[t + 1] = vc;
            to[t + 2] = vb;
            if (keepLast) {
                lastOf[va] = triangle;
                lastOf[vc] = triangle;
                lastOf[vb] = triangle;
            }
        }
        vertices = madeCount;
        listed = listedCount;
    };
    if (AIndices.Bytes == sizeof(T) && AIndices.Stride == static_cast<std::int64_t>(sizeof(T))) {
        const std::uint8_t* const data = AIndices.Data;
        triangles([data](std::size_t AAt) {
            T i;
            std::memcpy(&i, data + AAt * sizeof(T), sizeof(T));
            return static_cast<std::uint32_t>(i);
        });
    } else {
        triangles([&AIndices](std::size_t AAt) { return static_cast<std::uint32_t>(AIndices.Get<T>(AAt)); });
    }
    for (std::size_t k = 0; k < own.size(); ++k) ib->SetIndices(static_cast<std::int32_t>(k), own[k]);
    FMade.resize(vertices);
    FMapKeys.resize(listed);
    FMapValues.resize(listed);
    if (last) FLastTriangles = vertices;
    FCorners = AIndices;
    FCornerSize = sizeof(T);
}

void TGLTFCache::AddTriangles(TMeshDef* AMesh, const TGLTFElements& AIndices, int AIndexSize,
                              std::shared_ptr<const void> AHeld) {
    FHeldCorners = std::move(AHeld);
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
    FLastTriangle.reset();
    FLastTriangles = 0;
    FCorners = TGLTFElements{};
    FCornerSize = 0;
    FHeldCorners.reset();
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
        // Tangents not given are computed here as the triangles give them:
        // each vertex takes the tangent and binormal of the last triangle
        // naming it, its corners taken in the index buffer's order (0, 2, 1
        // of the document's triangle), their positions and texture
        // coordinates read in the document.
        const TIndexBuffer* ib = AMesh->IndexSource();
        const bool tangents = !TangentsAvailable && ib != nullptr && FLastTriangles == FMade.size() &&
                              static_cast<std::size_t>(ib->Length()) == 3 * FTriangles &&
                              FCorners.Count >= 3 * FTriangles;
        const auto write = [&](std::size_t AFrom, std::size_t ATo) {
            const TSources sources = Sources();
            const std::uint32_t* const made = FMade.data();
            const std::uint32_t* const lastOf = FLastTriangle.get();
            const TGLTFElements corners = FCorners;
            const int cornerSize = FCornerSize;
            // The position a corner of the document names.
            const auto corner = [&](std::size_t AAt) -> std::uint32_t {
                switch (cornerSize) {
                    case 1: return corners.Get<std::uint8_t>(AAt);
                    case 2: return corners.Get<std::uint16_t>(AAt);
                    default: return corners.Get<std::uint32_t>(AAt);
                }
            };
            std::uint32_t framed = std::numeric_limits<std::uint32_t>::max();
            TPoint3D frameTangent{}, frameBinormal{};
            std::uint8_t* row = rows + AFrom * stride;
            for (std::size_t k = AFrom; k < ATo; ++k, row += stride) {
                TMadeVertex v = sources.Make(made[k]);
                if (tangents) {
                    const std::uint32_t t = lastOf[k];
                    if (t != framed) {
                        framed = t;
                        const std::uint32_t i0 = corner(3 * std::size_t(t)), i1 = corner(3 * std::size_t(t) + 2),
                                            i2 = corner(3 * std::size_t(t) + 1);
                        Fw::TriangleTangents(sources.Positions.Get<TPoint3D>(i0), sources.Positions.Get<TPoint3D>(i1),
                                             sources.Positions.Get<TPoint3D>(i2), sources.TexCoord(i0),
                                             sources.TexCoord(i1), sources.TexCoord(i2), frameTangent, frameBinormal);
                    }
                    v.Tangent = frameTangent;
                }
                std::memcpy(row + position, &v.Position, sizeof(TPoint3D));
                std::memcpy(row + normal, &v.Normal, sizeof(TPoint3D));
                std::memcpy(row + binormal, &frameBinormal, sizeof(TPoint3D));
                std::memcpy(row + tangent, &v.Tangent, sizeof(TPoint3D));
                std::memcpy(row + uv, &v.TexCoord, sizeof(TPointF));
            }
        };
        // The same for attributes given whole (see TSources::Whole): each
        // field copied from where it lies, the corners read as ACorner.
        const auto writeWhole = [&](std::size_t AFrom, std::size_t ATo, auto ACorner) {
            using TCorner = decltype(ACorner);
            // Everything the loop reads is held in locals: the rows are
            // written through byte pointers, which could alias anything
            // reached through the captures, and those would be read again
            // after every row.
            const std::uint32_t* const made = FMade.data();
            const std::uint32_t* const lastOf = FLastTriangle.get();
            static const std::uint8_t zero[sizeof(TPoint3D)] = {};
            const std::uint8_t* const positions = Positions.Data;
            const std::uint8_t* const normals = Normals.Count != 0 ? Normals.Data : zero;
            const std::uint8_t* const given = Tangents.Count != 0 ? Tangents.Data : zero;
            const std::uint8_t* const texCoords = TexCoords.Count != 0 ? TexCoords.Data : zero;
            const std::uint8_t* const corners = FCorners.Data;
            // (A missing attribute reads the zeros, every element at the same
            // place.)
            const std::int64_t positionStride = Positions.Stride,
                               normalStride = Normals.Count != 0 ? Normals.Stride : 0,
                               givenStride = Tangents.Count != 0 ? Tangents.Stride : 0,
                               texCoordStride = TexCoords.Count != 0 ? TexCoords.Stride : 0,
                               cornerStride = FCorners.Stride;
            const std::size_t rowSize = stride, positionAt = position, normalAt = normal, binormalAt = binormal,
                              tangentAt = tangent, uvAt = uv;
            const bool computed = tangents;
            const auto corner = [=](std::size_t AAt) -> std::uint32_t {
                return Load<TCorner>(corners + static_cast<std::int64_t>(AAt) * cornerStride);
            };
            std::uint32_t framed = std::numeric_limits<std::uint32_t>::max();
            Fw::TFloatLanes frameTangent{}, frameBinormal{};
            std::uint8_t* row = rows + AFrom * rowSize;
            for (std::size_t k = AFrom; k < ATo; ++k, row += rowSize) {
                const std::uint32_t i = made[k];
                std::memcpy(row + positionAt, positions + i * positionStride, sizeof(TPoint3D));
                std::memcpy(row + normalAt, normals + i * normalStride, sizeof(TPoint3D));
                std::memcpy(row + uvAt, texCoords + i * texCoordStride, sizeof(TPointF));
                if (computed) {
                    const std::uint32_t t = lastOf[k];
                    if (t != framed) {
                        framed = t;
                        const std::size_t at = 3 * std::size_t(t);
                        const std::uint32_t i0 = corner(at), i1 = corner(at + 2), i2 = corner(at + 1);
                        Fw::TriangleTangentLanes(Fw::LoadFloatLanes3(positions + i0 * positionStride),
                                                 Fw::LoadFloatLanes3(positions + i1 * positionStride),
                                                 Fw::LoadFloatLanes3(positions + i2 * positionStride),
                                                 Fw::LoadFloatPair(texCoords + i0 * texCoordStride),
                                                 Fw::LoadFloatPair(texCoords + i1 * texCoordStride),
                                                 Fw::LoadFloatPair(texCoords + i2 * texCoordStride), frameTangent,
                                                 frameBinormal);
                    }
                    Fw::StoreFloatLanes3(row + tangentAt, frameTangent);
                } else {
                    std::memcpy(row + tangentAt, given + i * givenStride, sizeof(TPoint3D));
                }
                Fw::StoreFloatLanes3(row + binormalAt, frameBinormal);
            }
        };
        const bool whole = Sources().Whole() && (!tangents || FCorners.Bytes == static_cast<std::size_t>(FCornerSize));
        const auto writePart = [&](std::size_t AFrom, std::size_t ATo) {
            if (!whole) write(AFrom, ATo);
            else if (FCornerSize == 1) writeWhole(AFrom, ATo, std::uint8_t{});
            else if (FCornerSize == 2) writeWhole(AFrom, ATo, std::uint16_t{});
            else writeWhole(AFrom, ATo, std::uint32_t{});
        };
        // Large meshes are written in parts on threads; should a part fail,
        // all is written again here, raising in turn.
        if (!Large(FMade.size(), FTriangles) || !InParts(FMade.size(), WorkThreads(), writePart))
            write(0, FMade.size());
        // What is still missing (normals, texture coordinates; tangents when
        // not made above) is computed on the mesh.
        const bool given = TangentsAvailable;
        TangentsAvailable = given || tangents;
        TTavolinLoader::AutoCalculateVertexData(AMesh, this);
        TangentsAvailable = given;
    }
    // The map from position indices to vertices is built when first used
    // (one list of triangles lists every position once).
    AMesh->TakeVertexIndexPairs(std::move(FMapKeys), std::move(FMapValues), true);
    ClearAll();
}

// ---------------------------------------------------------------------------
// The ids of the mesh tree
//
// A node's mesh takes the node's name with "_0" appended as long as its
// parent's tree holds a mesh of that id (FindMeshById: the first definition
// of the tree, depth first, whose id equals the name without regard to case,
// or equals it with "#" before, must be a mesh). Searching the tree for every
// candidate costs the square of the meshes, and more for names met many
// times; the index answers the same in constant time per candidate.
//
// The meshes are made depth first, each appended as the last child of its
// parent, so the parent of the mesh being made always lies on the tree's
// last branch: its tree holds, besides what the model held before, exactly
// the definitions made since the parent itself. The index numbers the
// definitions in the order they are made, so that the tree of a parent is a
// range of numbers, and keeps per id (in upper case) the first definition's
// place in the walk order and kind (only the model's tree holds definitions
// made before, which need not be meshes) and the last number.

namespace {

// An id in upper case with its hash, worked out once.
struct TIdKey {
    std::string Text;
    std::size_t Hash = 0;

    TIdKey() = default;
    explicit TIdKey(std::string AText) : Text(std::move(AText)), Hash(std::hash<std::string>{}(Text)) {}
    bool operator==(const TIdKey& AOther) const { return Hash == AOther.Hash && Text == AOther.Text; }
};

struct TIdKeyHash {
    std::size_t operator()(const TIdKey& AKey) const { return AKey.Hash; }
};

std::string UpperText(std::string_view AText) {
    std::string text(AText);
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// AText with "_0" appended ACount times.
void AppendZeros(std::string& AText, std::size_t ACount) {
    const std::size_t at = AText.size();
    AText.resize(at + 2 * ACount);
    for (std::size_t i = at; i < AText.size(); i += 2) {
        AText[i] = '_';
        AText[i + 1] = '0';
    }
}

}  // namespace

class TGLTFMeshIds {
public:
    explicit TGLTFMeshIds(TMeshDef* AModel) : FModel(AModel) {
        // What the model holds already, depth first: number 0, as the model.
        AModel->Traverse(true, [&](TTransformDef*, int, TTransformDef* AChild) {
            Register(TIdKey(UpperText(AChild->Id())), dynamic_cast<TMeshDef*>(AChild) != nullptr, 0);
            return true;
        });
    }

    // Whether AParent is the model or a mesh made since the index was.
    bool Knows(const TMeshDef* AParent) const {
        return AParent == FModel || FNumbers.find(AParent) != FNumbers.end();
    }

    // AName with "_0" appended while AParent's tree holds a mesh of that id.
    std::string UniqueId(const TMeshDef* AParent, const std::string& AName) {
        FScope = AParent == FModel ? 0 : FNumbers.at(AParent);
        TRuns& runs = FRuns[FScope];
        std::string text = UpperText(AName);
        std::size_t appended = 0;
        FVisited.clear();
        for (;;) {
            // A run of taken ids known from an earlier search is passed at
            // once; else one more candidate is tried.
            std::size_t step = 0;
            if (auto run = runs.find(text); run != runs.end()) {
                step = run->second;
            } else {
                TIdKey key(std::move(text));
                if (!Taken(key)) {
                    FLast = std::move(key);
                    break;
                }
                text = std::move(key.Text);
                step = 1;
            }
            FVisited.emplace_back(text, appended);
            AppendZeros(text, step);
            appended += step;
        }
        FLastAppended = appended;
        std::string id = AName;
        AppendZeros(id, appended);
        return id;
    }

    // ADef has just been appended to the tree (nothing below it yet). After
    // UniqueId, the mesh made with its answer: the runs of ids found taken
    // are remembered for the next search under the same parent.
    void Added(TTransformDef* ADef, bool AFromUniqueId) {
        const std::uint64_t number = FNext++;
        const bool mesh = dynamic_cast<TMeshDef*>(ADef) != nullptr;
        if (mesh) FNumbers.emplace(static_cast<TMeshDef*>(ADef), number);
        if (!AFromUniqueId) {
            Register(TIdKey(UpperText(ADef->Id())), mesh, number);
            return;
        }
        const TIdKey& key = Register(std::move(FLast), mesh, number);
        TRuns& runs = FRuns[FScope];
        const std::size_t total = FLastAppended + (Taken(key) ? 1 : 0);
        for (auto& [text, at] : FVisited) runs[std::move(text)] = total - at;
        FVisited.clear();
    }

private:
    struct TEntry {
        std::uint64_t FirstOrder = 0;  // the first definition's place in the walk order
        bool FirstIsMesh = false;
        std::uint64_t LastNumber = 0;
    };
    using TRuns = std::unordered_map<std::string, std::size_t>;

    // The key as the index holds it.
    const TIdKey& Register(TIdKey AKey, bool AMesh, std::uint64_t ANumber) {
        auto [entry, added] = FEntries.try_emplace(std::move(AKey));
        if (added) {
            entry->second.FirstOrder = FOrder;
            entry->second.FirstIsMesh = AMesh;
        }
        ++FOrder;
        entry->second.LastNumber = ANumber;
        return entry->first;
    }

    // Whether the tree of the current parent holds a mesh of that id: the
    // first definition of the model's tree whose id matches must be a mesh;
    // in a mesh's tree a mesh made since the parent matches (all made here
    // are meshes). An id matches by itself, and as the text after a "#".
    bool Taken(const TIdKey& AKey) const {
        const TEntry* self = Find(AKey);
        const TEntry* hashed = nullptr;
        if (!AKey.Text.empty() && AKey.Text[0] == '#') hashed = Find(TIdKey(AKey.Text.substr(1)));
        if (FScope != 0)
            return (self != nullptr && self->LastNumber > FScope) || (hashed != nullptr && hashed->LastNumber > FScope);
        const TEntry* first = self;
        if (first == nullptr || (hashed != nullptr && hashed->FirstOrder < first->FirstOrder)) first = hashed;
        return first != nullptr && first->FirstIsMesh;
    }

    const TEntry* Find(const TIdKey& AKey) const {
        auto it = FEntries.find(AKey);
        return it == FEntries.end() ? nullptr : &it->second;
    }

    const TMeshDef* FModel;
    std::unordered_map<TIdKey, TEntry, TIdKeyHash> FEntries;
    std::uint64_t FOrder = 0;
    std::unordered_map<const TMeshDef*, std::uint64_t> FNumbers;
    // Per parent (by number): upper-case id -> how many ids from it on, "_0"
    // appended one at a time, are known to be taken.
    std::unordered_map<std::uint64_t, TRuns> FRuns;
    std::uint64_t FNext = 1;
    // The last search: its parent, the candidates found taken with the
    // number of "_0" appended at each, and the id it answered.
    std::uint64_t FScope = 0;
    std::vector<std::pair<std::string, std::size_t>> FVisited;
    TIdKey FLast;
    std::size_t FLastAppended = 0;
};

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
    auto list = std::make_shared<const std::vector<T>>(TriangleList(AIndices.ReadAs<T>(), AMode));
    TGLTFElements elements;
    elements.Data = reinterpret_cast<const std::uint8_t*>(list->data());
    elements.Stride = sizeof(T);
    elements.Count = list->size();
    elements.Bytes = sizeof(T);
    ACache->AddTriangles(AMesh, elements, sizeof(T), std::move(list));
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
    TGLTFMeshIds* ids = AModel != nullptr ? AModel->MeshIds() : nullptr;
    if (ids != nullptr && !ids->Knows(AParent)) ids = nullptr;
    if (ids != nullptr) {
        id = ids->UniqueId(AParent, id);
    } else {
        while (AParent->FindMeshById(id, false) != nullptr) id += "_0";
    }

    auto* mesh = new TGLTFMesh(AParent);
    mesh->SetId(id);
    mesh->FGlobalTransform = GetGlobalTransformation();
    const bool underJoint = dynamic_cast<TGLTFJointNode*>(FParent) != nullptr;
    mesh->SetTransform(underJoint ? GetGlobalTransformation() : GetTransformationMatrix());
    // A new mesh, appended without searching the parent's children.
    AParent->AppendNewMesh(mesh);
    if (ids != nullptr) ids->Added(mesh, true);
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
            mesh->AppendNewMesh(child);
            if (ids != nullptr) ids->Added(child, false);
            BuildPrimitive(AModel, ACache, child, primitive);
        }
    } else if (list.Count() == 1) {
        const TJSONObject& primitive = list[0].As<TJSONObject>();
        if (!LogModeError(primitive)) BuildPrimitive(AModel, ACache, mesh, primitive);
    }
    for (auto& n : FNodes) n->ToMesh(AModel, ACache, mesh);
}

namespace {

// The skin at AIndex of the model's armatures (each armature's first
// controller holds its skin); nullptr when there is none, which post-linking
// reports.
const TGLTFSkin* SkinAt(TModelDef* AModel, std::int32_t AIndex) {
    Fw::TObjectList<TArmatureDef>* armatures = AModel != nullptr ? AModel->Armatures() : nullptr;
    if (armatures == nullptr || AIndex < 0 || AIndex >= armatures->Count()) return nullptr;
    TArmatureDef* armature = (*armatures)[AIndex];
    if (armature->Controllers().empty()) return nullptr;
    return dynamic_cast<const TGLTFSkin*>(armature->Controllers().front()->Skin());
}

}  // namespace

void TGLTFMeshNode::CheckJointValues(TGLTFModel* AModel, const TGLTFMesh& AMesh, const TGLTFAccessor& AJoints) const {
    // A weighted component moves its vertex by the joint it names, a position
    // in the skin's "joints"; a value beyond them names no joint, and that
    // share of the vertex would be lost. A component of no weight moves
    // nothing, whatever it names.
    const auto* node = dynamic_cast<const TGLTFSkinMeshNode*>(this);
    if (node == nullptr || AMesh.FJoints.empty() || AMesh.FWeights.empty()) return;
    const TGLTFSkin* skin = SkinAt(AModel, node->FSkinIndex);
    if (skin == nullptr) return;
    const std::vector<TVector4US>& joints = AMesh.FJoints[0];
    const std::vector<TVector3D>& weights = AMesh.FWeights[0];
    const std::size_t count = skin->FJointIds.size();
    for (std::size_t v = 0; v < std::min(joints.size(), weights.size()); ++v) {
        const std::uint16_t j[4] = {joints[v].X, joints[v].Y, joints[v].Z, joints[v].W};
        const float w[4] = {weights[v].X, weights[v].Y, weights[v].Z, weights[v].W};
        for (int k = 0; k < 4; ++k)
            if (w[k] > 0.0f && j[k] >= count)
                throw Fw::Exception(Fw::Format("JOINTS_0 accessor #%d: vertex %d names joint %d of skin #%d, which has %d joints",
                                               AJoints.Index, static_cast<std::int64_t>(v), j[k], node->FSkinIndex,
                                               static_cast<std::int64_t>(count)));
    }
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
    const auto checkLength = [&](const TGLTFAccessor& A, const std::string& AName) {
        if (positions >= 0 && A.Count != positions)
            throw Fw::Exception(
                Fw::Format("accessor #%d (%s) holds %d entries for %d positions", A.Index, AName, A.Count, positions));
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
        checkLength(*a, "NORMAL");
        ACache->Normals = TGLTFElements::Of(*a, sizeof(TPoint3D), true);
    }
    if (TGLTFAccessor* a = accessorOf("TANGENT")) {
        ACache->TangentsAvailable = true;
        if (a->Component != TGLTFComponentType::ctFloat)
            throw Fw::Exception("tangent attribute component type not supported");
        checkLength(*a, "TANGENT");
        // Read as four components, of which the first three are kept.
        ACache->Tangents = TGLTFElements::Of(*a, sizeof(TVector3D), true);
    }
    for (int i = 0; i < 4; ++i) {
        if (TGLTFAccessor* a = accessorOf(Fw::Format("TEXCOORD_%d", i))) {
            ACache->TexCoordsAvailable = true;
            if (a->Component != TGLTFComponentType::ctFloat)
                throw Fw::Exception(Fw::Format("TEXCOORD_%d attribute component type not supported - FLOAT expected", i));
            checkLength(*a, Fw::Format("TEXCOORD_%d", i));
            // Only the first set becomes part of the vertices.
            const TGLTFElements uv = TGLTFElements::Of(*a, sizeof(TPointF), true);
            if (i == 0) ACache->TexCoords = uv;
        }
    }
    for (int i = 0; i < 4; ++i) {
        if (TGLTFAccessor* a = accessorOf(Fw::Format("COLOR_%d", i))) {
            if (a->Component != TGLTFComponentType::ctFloat)
                throw Fw::Exception(Fw::Format("COLOR_%d attribute component type not supported - FLOAT expected", i));
            checkLength(*a, Fw::Format("COLOR_%d", i));
            // Checked, though no colour becomes part of the vertices.
            TGLTFElements::Of(*a, sizeof(TAlphaColorF), true);
        }
    }
    const TGLTFAccessor* joints0 = nullptr;
    const TGLTFAccessor* weights0 = nullptr;
    for (int i = 0; i < 4; ++i) {
        if (TGLTFAccessor* a = accessorOf(Fw::Format("JOINTS_%d", i))) {
            checkLength(*a, Fw::Format("JOINTS_%d", i));
            if (i == 0) joints0 = a;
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
            checkLength(*a, Fw::Format("WEIGHTS_%d", i));
            if (i == 0) weights0 = a;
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
    if (joints0 != nullptr && weights0 != nullptr) CheckJointValues(AModel, *AMesh, *joints0);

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

void TGLTFModel::ReadMeshes() {
    TGLTFMeshIds ids(this);
    FMeshIds = &ids;
    struct TDone {
        TGLTFMeshIds*& Ids;
        ~TDone() { Ids = nullptr; }
    } done{FMeshIds};
    FScene->ToMesh(this, FCache.get(), this);
}

}  // namespace Tavolin

/*
 * Collects the attribute lists of a mesh (positions, normals, tangents, texture coordinates,
 * colours) and turns corner ids that index them into merged vertices and triangle indices. The
 * sources are filled first through the Set and Add methods; AddTriangle and AddPolygon then look
 * up each corner in them and reuse an equal vertex where one is already stored, while AddPoints
 * appends without merging. The output lists come from the caller, but the hash tables, the index
 * map and the scratch vertex belong to the cache, so one cache serves one output list at a time,
 * on one thread. Two free functions split attribute text into numbers and strings.
 */
#include "lib/definitions/Tavolin.VertexCache.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "framework/rtl/SysUtils.h"
#include "lib/definitions/Tavolin.DefTypes.Mesh.h"

namespace Tavolin {

namespace {

// Checked read. The index is signed 64-bit so that a negative id is caught here, before the cast
// to size_t would turn it into a huge position.
template <typename T>
const T& At(const std::vector<T>& AList, std::int64_t AIndex) {
    if (AIndex < 0 || AIndex >= static_cast<std::int64_t>(AList.size()))
        throw Fw::EListError(Fw::Format("List index out of bounds (%d)", AIndex));
    return AList[static_cast<std::size_t>(AIndex)];
}

// Sets a lower bound only: values beyond ACount are accepted and ignored by the callers.
void NeedValues(const std::vector<float>& ASource, std::size_t ACount) {
    if (ASource.size() < ACount)
        throw Fw::EArgumentException(Fw::Format("%d values needed, %d given", ACount, ASource.size()));
}

TPoint3D Triple(const std::vector<float>& ASource, std::size_t AAt) {
    return {ASource[AAt], ASource[AAt + 1], ASource[AAt + 2]};
}

// Replaces the list rather than adding to it. An incomplete triple at the end is dropped: 8 values
// give 2 points, since at i = 6 the test 8 < 8 fails.
void SetTriples(std::vector<TPoint3D>& AList, const std::vector<float>& ASource) {
    AList.clear();
    AList.reserve(ASource.size() / 3);
    for (std::size_t i = 0; i + 2 < ASource.size(); i += 3) AList.push_back(Triple(ASource, i));
}

// The result is the new element's position in its list, which is the number a vertex id has to
// carry to refer to it.
int Append(std::vector<TPoint3D>& AList, const TPoint3D& AValue) {
    AList.push_back(AValue);
    return static_cast<int>(AList.size()) - 1;
}

}  // namespace

// The capacity is reserved in every texture and colour set, used or not, so a large value is paid
// for many times over. The lists stay empty; only later reallocation is avoided.
TVertexCache::TVertexCache(std::uint32_t ADefaultCapacity) {
    const std::size_t c = ADefaultCapacity;
    FPositionSource.reserve(c);
    FNormalSource.reserve(c);
    FBiNormalSource.reserve(c);
    FTangentSource.reserve(c);
    for (auto& t : FTextureSource) t.reserve(c);
    for (auto& t : FColorSource) t.reserve(c);
    FVertices.reserve(c);
    FIndices.reserve(c);
    FPointIndices.reserve(c);
}

TVertexCache::~TVertexCache() { FDestroyed = true; }

// Answers null for a set out of range, where the Set and Add methods raise. The pointer is to the
// cache's own list, so changes through it are seen by later vertex lookups.
std::vector<TPointF>* TVertexCache::GetTextureSourceArray(int AIndex) {
    if (AIndex < 0 || AIndex >= TextureSourceCount) return nullptr;
    return &FTextureSource[static_cast<std::size_t>(AIndex)];
}

std::vector<TAlphaColorF>* TVertexCache::GetColorSourceArray(int AIndex) {
    if (AIndex < 0 || AIndex >= ColorSourceCount) return nullptr;
    return &FColorSource[static_cast<std::size_t>(AIndex)];
}

// Drops the sources and what was derived from their indices, but keeps the vertices and triangle
// indices already built.
void TVertexCache::ClearBuffers() {
    NormalsAvailable = TangentsAvailable = BinormalsAvailable = TexCoordsAvailable = TexCoordsST = false;
    FPositionSource.clear();
    FNormalSource.clear();
    FBiNormalSource.clear();
    FTangentSource.clear();
    for (auto& t : FTextureSource) t.clear();
    for (auto& t : FColorSource) t.clear();
    ClearMaps();
}

void TVertexCache::ClearAll() {
    ClearBuffers();
    FVertices.clear();
    FIndices.clear();
}

// Both maps hold indices into a vertex list, so they have to go whenever that list or the sources
// are replaced. With the slots empty, the next growth starts again from 1024.
void TVertexCache::ClearMaps() {
    FIndexMap.Clear();
    FHashSlots.clear();
    FHashEntries.clear();
}

// The counterpart of ClearBuffers: the built vertices and indices go, the sources stay, so that
// the same data can be put together again. The availability flags are reset as well and must be
// set anew.
void TVertexCache::ClearVirtualData() {
    ClearMaps();
    NormalsAvailable = TangentsAvailable = BinormalsAvailable = TexCoordsAvailable = TexCoordsST = false;
    FVertices.clear();
    FIndices.clear();
}

void TVertexCache::DoOnCreateSubMesh(TMeshDef*, TMeshDef*) {}

TMaterialDef* TVertexCache::DoOnCreateDefaultMaterial(TMeshDef*) { return nullptr; }

// Without a mesh or a material there is nothing to refer to and the result is null. Otherwise the
// mesh's own reference is returned; AMaterial is only tested here, not stored in it.
TMaterialRefDef* TVertexCache::DoOnCreateMaterialRef(TMeshDef* AMesh, TMaterialDef* AMaterial) {
    if (AMesh == nullptr || AMaterial == nullptr) return nullptr;
    return AMesh->Material();
}

TVertexData TVertexCache::GetVertex(const TVertexID& AVertex) const {
    TVertexData v;
    FillVertex(AVertex, v);
    return v;
}

// Resolves one corner id against the sources. Only the position is mandatory and raises when it is
// out of range; other attributes have fallbacks, and the Calc flags record which of them still
// have to be computed.
void TVertexCache::FillVertex(const TVertexID& AVertex, TVertexData& AOut) const {
    const auto count = static_cast<std::int64_t>(FPositionSource.size());
    if (AVertex.Position < 0 || AVertex.Position >= count)
        throw Fw::Exception(
            Fw::Format("invalid index for vertex position coordinate: %d < %d", AVertex.Position, count));
    TVertexData& v = AOut;
    // AOut may be the reused scratch vertex, so flags left from the previous corner must be wiped
    // before new ones are included.
    v.Flags = TVertexDataFlags{};
    v.Position = FPositionSource[static_cast<std::size_t>(AVertex.Position)];
    v.SmoothGroup = AVertex.SmoothGroup;
    if (AVertex.Textures.Count < 1) {
        v.TexCoords.clear();
        v.Flags.Include(TVertexDataFlag::CalcTexCoords);
    } else {
        // The count in the id is capped at the number of sets that exist. An index without a value
        // gives (0, 0) but no flag: with indices 5 and -1 and ten entries in set 0, the result is
        // entry 5 of set 0 followed by (0, 0).
        const int n = std::min<int>(AVertex.Textures.Count, TextureSourceCount);
        v.TexCoords.resize(static_cast<std::size_t>(n));
        for (int k = 0; k < n; ++k) {
            const std::int32_t idx = AVertex.Textures.Indices[k];
            const auto& source = FTextureSource[static_cast<std::size_t>(k)];
            v.TexCoords[static_cast<std::size_t>(k)] =
                idx >= 0 && idx < static_cast<std::int64_t>(source.size()) ? source[static_cast<std::size_t>(idx)]
                                                                         : TPointF{0, 0};
        }
    }
    // An index past the end is treated like an absent normal: zero, and flagged for calculation.
    if (AVertex.Normal < 0 || AVertex.Normal >= static_cast<std::int64_t>(FNormalSource.size())) {
        v.Flags.Include(TVertexDataFlag::CalcNormals);
        v.Normal = TPoint3D{};
    } else {
        v.Normal = FNormalSource[static_cast<std::size_t>(AVertex.Normal)];
    }
    v.Binormal = TPoint3D{};
    // Stricter than the normals: once the list has entries, an index past its end raises through
    // At. A missing binormal stays zero and sets no flag.
    if (AVertex.Binormal >= 0 && !FBiNormalSource.empty()) v.Binormal = At(FBiNormalSource, AVertex.Binormal);
    v.Tangent = TPoint3D{};
    // A negative index or an empty list asks for calculated tangents; an index past the end of a
    // filled list raises.
    if (AVertex.Tangent < 0 || FTangentSource.empty()) v.Flags.Include(TVertexDataFlag::CalcTangents);
    else v.Tangent = At(FTangentSource, AVertex.Tangent);
    // Clamped at both ends because a negative count would become a huge size in the resize below.
    // Missing colours become 0, 0, 0, 1.
    const int m = std::clamp<int>(AVertex.Colors.Count, 0, ColorSourceCount);
    v.Colors.resize(static_cast<std::size_t>(m));
    for (int k = 0; k < m; ++k) {
        const std::int32_t idx = AVertex.Colors.Indices[k];
        const auto& source = FColorSource[static_cast<std::size_t>(k)];
        v.Colors[static_cast<std::size_t>(k)] = idx >= 0 && idx < static_cast<std::int64_t>(source.size())
                                                    ? source[static_cast<std::size_t>(idx)]
                                                    : TAlphaColorF{0, 0, 0, 1};
    }
}

// Makes room for ACount more entries in one step, keeping the slot table at most half full. For
// 600 entries in an empty table, 601 * 2 = 1202 exceeds 1024, so 2048 slots are made.
void TVertexCache::ReserveMerge(std::size_t ACount) {
    const std::size_t entries = FHashEntries.size() + ACount;
    FHashEntries.reserve(entries);
    std::size_t size = FHashSlots.empty() ? 1024 : FHashSlots.size();
    while ((entries + 1) * 2 > size) size *= 2;
    if (size > FHashSlots.size()) GrowHashSlots(size);
}

// The size has to be a power of two, because size - 1 serves as the bit mask that wraps the
// probing. Starting at 1024 and only doubling keeps it so, and a caller's ASize must follow the
// same rule.
void TVertexCache::GrowHashSlots(std::size_t ASize) {
    const std::size_t size = std::max<std::size_t>(ASize, FHashSlots.empty() ? 1024 : FHashSlots.size() * 2);
    // The old slots can be overwritten at once, since FHashEntries holds the entries to be placed
    // again. An index of -1 marks a free slot, and the probe loop relies on at least one being
    // left.
    FHashSlots.assign(size, THashSlot{0, -1});
    const std::size_t mask = size - 1;
    for (const THashSlot& e : FHashEntries) {
        std::size_t at = SlotOf(e.Hash, mask);
        while (FHashSlots[at].Index >= 0) at = (at + 1) & mask;
        FHashSlots[at] = e;
    }
}

// Returns the index of an equal vertex, or appends this one. MergeHashed is offered the next free
// index; getting it back means that no match was found, so the vertex must be pushed at exactly
// that position.
std::uint32_t TVertexCache::StoreVertex(const TVertexData& AVertex, std::vector<TVertexData>& AVertices) {
    const auto next = static_cast<std::int32_t>(AVertices.size());
    const std::int32_t index =
        MergeHashed(static_cast<std::uint32_t>(AVertex.GetHash()), next, [&](std::int32_t AIndex) {
            // The tables outlive a single call while the list is the caller's, so an index beyond
            // the list is rejected before the vertex is read.
            return static_cast<std::size_t>(AIndex) < AVertices.size() &&
                   AVertices[static_cast<std::size_t>(AIndex)].Equals(AVertex);
        });
    if (index == next) AVertices.push_back(AVertex);
    return static_cast<std::uint32_t>(index);
}

// Resolves, merges and stores the three corners. AIndexOffset is just a running count of indices,
// returned 3 higher; it is not added to the stored indices.
int TVertexCache::AddTriangle(int AIndexOffset, const TTriangleID& ATriangle, std::vector<TVertexData>& AVertices,
                              std::vector<TTriangleIndex>& AIndices, TVertexOrder AVertexOrder) {
    // For corners A, B, C the first row stores B, C, A, which keeps the winding, and the second
    // stores A, C, B, which reverses it.
    static constexpr int Orders[2][3] = {{1, 2, 0}, {0, 2, 1}};
    const int* order = Orders[AVertexOrder == TVertexOrder::CW ? 0 : 1];
    TTriangleIndex t{};
    for (int c = 0; c < 3; ++c) {
        const TVertexID& id = ATriangle[static_cast<std::size_t>(order[c])];
        // One scratch vertex is reused for the corners so that its coordinate and colour lists
        // need not be allocated each time.
        FillVertex(id, FScratch);
        t[c] = StoreVertex(FScratch, AVertices);
        // One position can end up as several vertices when normals or texture coordinates differ,
        // so the map records each vertex index under its position.
        FIndexMap.AddIndex(static_cast<std::uint32_t>(id.Position), t[c]);
    }
    AIndices.push_back(t);
    return AIndexOffset + 3;
}

// Splits the polygon into a fan around its first corner: five corners give (0,1,2), (0,2,3) and
// (0,3,4). Fewer than three corners add nothing and return the offset unchanged.
int TVertexCache::AddPolygon(int AIndexOffset, const TPolygonID& APolygon, std::vector<TVertexData>& AVertices,
                             std::vector<TTriangleIndex>& AIndices, TVertexOrder AVertexOrder) {
    int r = AIndexOffset;
    for (std::size_t k = 1; k + 1 < APolygon.size(); ++k)
        r = AddTriangle(r, TTriangleID{APolygon[0], APolygon[k], APolygon[k + 1]}, AVertices, AIndices, AVertexOrder);
    return r;
}

// Here AIndexOffset is the first source position to take, with negative values read as 0. Each
// point becomes its own vertex, duplicates included. The result is the last vertex index, or 0
// when nothing was added.
int TVertexCache::AddPoints(int AIndexOffset, std::vector<TVertexData>& AVertices,
                            std::vector<std::uint32_t>& AIndices) {
    int last = 0;
    for (std::int64_t i = std::max(AIndexOffset, 0); i < static_cast<std::int64_t>(FPositionSource.size()); ++i) {
        TVertexData v;
        v.Position = FPositionSource[static_cast<std::size_t>(i)];
        // Normals, texture set 0 and colour set 0 are read at the position's own index, so each
        // must be at least as long as the position list; At raises otherwise.
        v.Normal = At(FNormalSource, i);
        v.TexCoords.push_back(At(FTextureSource[0], i));
        v.Colors.push_back(At(FColorSource[0], i));
        AVertices.push_back(std::move(v));
        last = static_cast<int>(AVertices.size()) - 1;
        AIndices.push_back(static_cast<std::uint32_t>(last));
    }
    return last;
}

void TVertexCache::CheckTextureIndex(int AIndex) const {
    if (AIndex < 0 || AIndex >= TextureSourceCount)
        throw Fw::EArgumentOutOfRangeException(Fw::Format("texture set %d outside 0..31", AIndex));
}

void TVertexCache::CheckColorIndex(int AIndex) const {
    if (AIndex < 0 || AIndex >= ColorSourceCount)
        throw Fw::EArgumentOutOfRangeException(Fw::Format("colour set %d outside 0..3", AIndex));
}

// These setters replace the whole list, so ids made against the old contents no longer fit. They
// leave the availability flags alone.
void TVertexCache::SetPositionSource(const std::vector<float>& ASource) { SetTriples(FPositionSource, ASource); }
void TVertexCache::SetNormalSource(const std::vector<float>& ASource) { SetTriples(FNormalSource, ASource); }
void TVertexCache::SetBiNormalSource(const std::vector<float>& ASource) { SetTriples(FBiNormalSource, ASource); }
void TVertexCache::SetTangentSource(const std::vector<float>& ASource) { SetTriples(FTangentSource, ASource); }

void TVertexCache::SetNormalSource(const std::vector<float>& ASource, const TMatrix3D& ATransform) {
    SetTriples(FNormalSource, ASource);
    // Scaling in the matrix would change the length of the normals, so each is brought back to
    // unit length.
    for (TPoint3D& n : FNormalSource) n = (n * ATransform).Normalize();
}

// AStride is the number of floats from one pair to the next. Nine floats with stride 3 are read at
// 0, 3 and 6; the fourth candidate, at 9, ends the loop. Both arguments are checked before the
// list is cleared, so a rejected call keeps the old coordinates.
void TVertexCache::SetTextureSource(int AIndex, const std::vector<float>& ASource, bool AConvertToUV, int AStride) {
    CheckTextureIndex(AIndex);
    if (AStride < 1) throw Fw::EArgumentOutOfRangeException(Fw::Format("invalid texture stride %d", AStride));
    auto& list = FTextureSource[static_cast<std::size_t>(AIndex)];
    list.clear();
    const std::size_t pairs = ASource.size() / 2;
    list.reserve(pairs);
    // Pairs that would reach past the array are not read.
    for (std::size_t k = 0; k < pairs; ++k) {
        const std::size_t at = k * static_cast<std::size_t>(AStride);
        if (at + 1 >= ASource.size()) break;
        const float s = ASource[at], t = ASource[at + 1];
        // The conversion flips the vertical axis: t = 0.25 becomes 0.75.
        list.push_back(AConvertToUV ? TPointF{s, 1.0f - t} : TPointF{s, t});
    }
}

// Takes four floats per colour; an incomplete group at the end is dropped.
void TVertexCache::SetColorSource(int AIndex, const std::vector<float>& ASource) {
    CheckColorIndex(AIndex);
    auto& list = FColorSource[static_cast<std::size_t>(AIndex)];
    list.clear();
    list.reserve(ASource.size() / 4);
    for (std::size_t i = 0; i + 3 < ASource.size(); i += 4)
        list.push_back({ASource[i], ASource[i + 1], ASource[i + 2], ASource[i + 3]});
}

// Adds a single point from the first three values, however long the array is.
int TVertexCache::AddPositionSource(const std::vector<float>& ASource) {
    NeedValues(ASource, 3);
    return Append(FPositionSource, Triple(ASource, 0));
}
int TVertexCache::AddPositionSource(const TPoint3D& ASource) { return Append(FPositionSource, ASource); }
int TVertexCache::AddNormalSource(const std::vector<float>& ASource) {
    NeedValues(ASource, 3);
    return Append(FNormalSource, Triple(ASource, 0));
}
int TVertexCache::AddNormalSource(const TPoint3D& ASource) { return Append(FNormalSource, ASource); }
int TVertexCache::AddBinormalSource(const std::vector<float>& ASource) {
    NeedValues(ASource, 3);
    return Append(FBiNormalSource, Triple(ASource, 0));
}
int TVertexCache::AddBinormalSource(const TPoint3D& ASource) { return Append(FBiNormalSource, ASource); }
int TVertexCache::AddTangentSource(const std::vector<float>& ASource) {
    NeedValues(ASource, 3);
    return Append(FTangentSource, Triple(ASource, 0));
}
int TVertexCache::AddTangentSource(const TPoint3D& ASource) { return Append(FTangentSource, ASource); }
// Adds the whole list, keeping only X, Y and Z of each vector. The result is the index of the last
// one, or -1 for an empty list.
int TVertexCache::AddTangentSource(const std::vector<TVector3D>& ASource) {
    int r = -1;
    for (const TVector3D& v : ASource) r = Append(FTangentSource, v.XYZ());
    return r;
}

int TVertexCache::AddTextureSource(int AIndex, const std::vector<float>& ASource, bool AConvertToUV) {
    NeedValues(ASource, 2);
    return AddTextureSource(AIndex, TPointF{ASource[0], ASource[1]}, AConvertToUV);
}

int TVertexCache::AddTextureSource(int AIndex, const TPointF& ASource, bool AConvertToUV) {
    CheckTextureIndex(AIndex);
    auto& list = FTextureSource[static_cast<std::size_t>(AIndex)];
    list.push_back(AConvertToUV ? TPointF{ASource.X, 1.0f - ASource.Y} : ASource);
    return static_cast<int>(list.size()) - 1;
}

namespace {
// An empty list takes over the source's buffer without copying, giving up any capacity it had
// reserved; otherwise the elements are copied to the end. Callers should treat ASource as used up
// in both cases.
template <class T>
void AppendList(std::vector<T>& AList, std::vector<T>&& ASource) {
    if (AList.empty()) AList = std::move(ASource);
    else AList.insert(AList.end(), ASource.begin(), ASource.end());
}
}  // namespace

// The bulk forms return no index, so a caller adding to a filled list must note its size
// beforehand to offset its ids.
void TVertexCache::AddPositionSources(std::vector<TPoint3D>&& ASource) {
    AppendList(FPositionSource, std::move(ASource));
}

void TVertexCache::AddNormalSources(std::vector<TPoint3D>&& ASource) { AppendList(FNormalSource, std::move(ASource)); }

void TVertexCache::AddTextureSources(int AIndex, std::vector<TPointF>&& ASource) {
    CheckTextureIndex(AIndex);
    AppendList(FTextureSource[static_cast<std::size_t>(AIndex)], std::move(ASource));
}

int TVertexCache::AddColorSource(int AIndex, const std::vector<float>& ASource) {
    NeedValues(ASource, 4);
    return AddColorSource(AIndex, TAlphaColorF{ASource[0], ASource[1], ASource[2], ASource[3]});
}

int TVertexCache::AddColorSource(int AIndex, const TAlphaColorF& ASource) {
    CheckColorIndex(AIndex);
    auto& list = FColorSource[static_cast<std::size_t>(AIndex)];
    list.push_back(ASource);
    return static_cast<int>(list.size()) - 1;
}

// ------------------------------------------------------------ text splitters

namespace {

// Characters 1 to 32 separate tokens, and a run of them counts as one, so no empty token is passed
// on. The tokens are views into AText and are valid only as long as it is.
template <typename F>
void ForEachToken(std::string_view AText, F&& AFn) {
    std::size_t i = 0;
    while (i < AText.size()) {
        auto isSep = [](char c) {
            const auto u = static_cast<unsigned char>(c);
            return u >= 1 && u <= 32;
        };
        while (i < AText.size() && isSep(AText[i])) ++i;
        const std::size_t start = i;
        while (i < AText.size() && !isSep(AText[i])) ++i;
        // Separators at the end of the text leave start equal to i, and nothing is reported.
        if (i > start) AFn(AText.substr(start, i - start));
    }
}

// When the list is full, adds room for another AExpectedCount elements. The minimum of 1 keeps a
// zero or negative count from stopping growth or wrapping to a huge size.
template <typename T>
void Grow(std::vector<T>& AList, int AExpectedCount) {
    if (AList.size() == AList.capacity()) AList.reserve(AList.size() + static_cast<std::size_t>(std::max(AExpectedCount, 1)));
}

}  // namespace

// Gives one float per token. Text that is not a number becomes 0 instead of being skipped, so
// later values keep their places in the pairs and triples read from the array.
std::vector<float> StringToSingleArray(std::string_view AText, int AExpectedCount) {
    std::vector<float> r;
    if (AText.empty()) return r;
    r.reserve(static_cast<std::size_t>(std::max(AExpectedCount, 1)));
    char decimal = '.';
    ForEachToken(AText, [&](std::string_view token) {
        // A point takes precedence over a comma. "1,5" is read as 1.5, but in "1,234.5" the comma
        // stays in the text, fails the character test below and yields 0.
        if (token.find('.') != std::string_view::npos) decimal = '.';
        else if (token.find(',') != std::string_view::npos) decimal = ',';
        std::string text(token);
        bool ok = true;
        if (decimal == ',') {
            if (text.find('.') != std::string::npos) ok = false;
            std::replace(text.begin(), text.end(), ',', '.');
        }
        double d = 0.0;
        float value = 0.0f;
        // These two words are matched before the character test, which would reject their letters.
        // Numbers beyond the float range also fall back to 0 instead of being narrowed.
        if (token == "nan") value = std::bit_cast<float>(std::uint32_t{0xFFC00000u});
        else if (token == "-nan") value = std::bit_cast<float>(std::uint32_t{0x7FC00000u});
        else if (ok && text.find_first_not_of("0123456789+-.eE") == std::string::npos && Fw::TryStrToFloat(text, d) &&
                 !(d > 3.4028234663852886e38 || d < -3.4028234663852886e38))
            value = static_cast<float>(d);
        Grow(r, AExpectedCount);
        r.push_back(value);
    });
    // AExpectedCount may have been far too high, so the spare capacity is given back.
    r.shrink_to_fit();
    return r;
}

// Splits like StringToSingleArray, but copies each token, so the result does not depend on AText
// staying alive.
std::vector<std::string> StringToStringArray(std::string_view AText, int AExpectedCount) {
    std::vector<std::string> r;
    if (AText.empty()) return r;
    r.reserve(static_cast<std::size_t>(std::max(AExpectedCount, 1)));
    ForEachToken(AText, [&](std::string_view token) {
        Grow(r, AExpectedCount);
        r.emplace_back(token);
    });
    return r;
}

}  // namespace Tavolin

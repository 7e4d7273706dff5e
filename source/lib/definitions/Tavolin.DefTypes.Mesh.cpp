/*
 * Holds a mesh's vertex and index buffers, mirrors them into a GPU buffer object, and converts the
 * whole mesh to and from JSON. New data is built in a fresh buffer and swapped in by
 * ReplaceVertexSource or ReplaceIndexSource; SetIsStatic, UpdateMeshBuffer and RefreshMeshBuffer
 * then carry it to the GPU through an installed table of operations. Building is queued for the
 * main thread under a liveness token, so work left over from a destroyed mesh does nothing.
 * FBuffersLinked is the state to watch: while it is set, the buffers belong to another definition
 * and are not deleted here. Initialize registers the node classes and installs the GPU table;
 * Finalize undoes both.
 */
#include "lib/definitions/Tavolin.DefTypes.Mesh.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "framework/rtl/SysUtils.h"
#include "framework/rtl/Threads.h"
#include "lib/definitions/Tavolin.DefTypes.Group.h"
#include "lib/definitions/Tavolin.DefTypes.Meta.h"
#include "lib/definitions/Tavolin.DefTypes.Model.h"
#include "lib/definitions/Tavolin.DecimalText.h"
#include "lib/definitions/Tavolin.DefTypes.NumberRuns.h"
#include "lib/definitions/Tavolin.DefTypes.NumberTexts.h"

namespace Tavolin {

using Fw::TJSONNumber;

// ------------------------------------------------------------ GPU operations

namespace {

// The GPU operations in use, null until a table is installed. It is atomic because queued work,
// callers on other threads and SetMeshBufferObjectOps can all reach it, so load it once into a
// local and test that local for null before use.
std::atomic<const TMeshBufferObjectOps*> GMeshBufferOps{nullptr};

// Frees a buffer object on the main thread (at once when called there).
void FreeOnMainThread(TMeshBufferObject* AObject, bool AClearAssigned) {
    if (AObject == nullptr) return;
    // The work captures the object pointer and not the mesh, so it may run after the mesh is gone.
    // The table is loaded when the work runs, not when it is queued, so a table exchanged in
    // between is the one that counts.
    auto work = [AObject, AClearAssigned] {
        const TMeshBufferObjectOps* ops = GMeshBufferOps.load();
        if (ops == nullptr) return;
        if (AClearAssigned) ops->ClearAssigned(AObject);
        ops->Free(AObject);
    };
    if (Fw::IsMainThread()) work();
    else Fw::TThread::Queue(nullptr, work);
}

}  // namespace

// Returns the table that was installed before, in one atomic step, so a caller can put it back
// later. Null uninstalls the operations, after which builds, pushes and frees do nothing.
const TMeshBufferObjectOps* SetMeshBufferObjectOps(const TMeshBufferObjectOps* AOps) {
    return GMeshBufferOps.exchange(AOps);
}

const TMeshBufferObjectOps* MeshBufferObjectOps() { return GMeshBufferOps.load(); }

// ------------------------------------------------------------ references

std::unique_ptr<TJSONObject> TMaterialRefDef::ToJSON() const {
    // The referenced id is written beside this definition's own only once the reference is
    // resolved; an unresolved one leaves "Reference" out.
    auto r = TCustomDef::ToJSON();
    if (FReference != nullptr) r->AddPair("Reference", FReference->Id());
    return r;
}

// Second attempt at the lookup, for a material that was not yet in the model when the mesh was
// read. It searches by this reference's own id, so the JSON argument is unused, and a reference
// already set is kept. It returns true even when nothing was found, leaving the reference null.
bool TMaterialRefDef::LateResolveFromJSON(TModelDef* AModel, const TJSONObject&) {
    if (FReference == nullptr && AModel != nullptr) FReference = AModel->FindMaterialById(Id());
    return true;
}

// ------------------------------------------------------------ TCustomMeshDef

TCustomMeshDef::TCustomMeshDef(TCustomDef* AOwner)
    : TTransformDef(AOwner),
      FVertexFormat{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::ColorF0, TVertexFormat::TexCoord0,
                    TVertexFormat::BiNormal, TVertexFormat::Tangent} {}

// The order of the steps matters. Queued work is shut off first, since it uses the members freed
// below. Unlinking comes next, because it drops borrowed buffers and clears FBuffersLinked, so
// that the two release calls after it see owned members or null.
TCustomMeshDef::~TCustomMeshDef() {
    if (FLiveness) {
        // Queued GPU work that has not run yet must not touch this object.
        {
            // QueueGPUWork runs its work under this same lock. Taking it here waits for work in
            // progress to end, and work that starts later finds Alive false and returns.
            std::lock_guard<std::mutex> lock(FLiveness->Lock);
            FLiveness->Alive = false;
        }
        Fw::TThread::RemoveQueuedEvents(this);
    }
    UnlinkMeshBuffer();
    ReleaseBufferObject();
    FMaterial.reset();
    FInstances.Clear();
    FreeOwnedSources();
    FVertexIndexMap.reset();
}

// Clears both pointers in either case, but deletes the buffers only when this mesh owns them.
// Linked buffers are just forgotten, as their owner still uses them.
void TCustomMeshDef::FreeOwnedSources() {
    if (!FBuffersLinked) {
        delete FIndexSource;
        delete FVertexSource;
    }
    FIndexSource = nullptr;
    FVertexSource = nullptr;
}

// Takes ownership of ASource and drops the current buffer, deleting it unless it is borrowed. A
// null ASource leaves the mesh without vertices. The GPU object is not touched, so a static mesh
// needs UpdateMeshBuffer or RefreshMeshBuffer afterwards.
void TCustomMeshDef::ReplaceVertexSource(std::unique_ptr<TVertexBuffer> ASource) {
    if (!FBuffersLinked) delete FVertexSource;
    FVertexSource = ASource.release();
}

// The index counterpart of ReplaceVertexSource, with the same ownership rule.
void TCustomMeshDef::ReplaceIndexSource(std::unique_ptr<TIndexBuffer> ASource) {
    if (!FBuffersLinked) delete FIndexSource;
    FIndexSource = ASource.release();
}

// Takes ownership of AValue and deletes the reference held before; null leaves the mesh without a
// material.
void TCustomMeshDef::SetMaterial(TMaterialRefDef* AValue) { FMaterial.reset(AValue); }

TIndexBuffer* TCustomMeshDef::GetIndexSource() const { return FIndexSource; }
TVertexBuffer* TCustomMeshDef::GetVertexSource() const { return FVertexSource; }

// The condition for giving the mesh to the GPU: both buffers exist and neither is empty. Builds
// and pushes are skipped otherwise.
bool TCustomMeshDef::BothSourcesHoldData() const {
    return FVertexSource != nullptr && FIndexSource != nullptr && FVertexSource->Length() > 0 &&
           FIndexSource->Length() > 0;
}

// Queues work that uses this mesh. The closure shares ownership of the token, so the lock and the
// Alive flag outlive the mesh, and the token is made only when first needed. AWork runs with the
// lock held, so it must not destroy this mesh: the destructor takes the same non-recursive mutex
// and would block forever.
void TCustomMeshDef::QueueGPUWork(std::function<void()> AWork) {
    if (!FLiveness) FLiveness = std::make_shared<TLiveness>();
    std::shared_ptr<TLiveness> token = FLiveness;
    Fw::TThread::Queue(this, [token, work = std::move(AWork)] {
        std::lock_guard<std::mutex> lock(token->Lock);
        if (token->Alive) work();
    });
}

void TCustomMeshDef::QueueBuild() {
    // The kind is copied now, so a later change of FBufferKind does not alter a build already
    // queued. The vertex and index pointers are read when the work runs, so the build uses the
    // buffers held at that moment.
    const std::uint8_t kind = FBufferKind;
    QueueGPUWork([this, kind] {
        const TMeshBufferObjectOps* ops = GMeshBufferOps.load();
        if (ops == nullptr) return;
        // Frees whatever object is there before building. With two builds queued in a row, the
        // second frees what the first one made, so just one object remains.
        TMeshBufferObject* old = std::exchange(FBufferObject, nullptr);
        if (old != nullptr) ops->Free(old);
        FBufferObject = ops->Build(kind, FVertexSource, FIndexSource);
    });
}

// A linked mesh keeps its object here, because that one was made by CreateAssigned and must go
// through ClearAssigned first, which UnlinkMeshBuffer sees to. The member is nulled before the
// free is queued, so it is not left pointing at a dying object.
void TCustomMeshDef::ReleaseBufferObject() {
    if (FBuffersLinked) return;
    FreeOnMainThread(std::exchange(FBufferObject, nullptr), false);
}

// False releases the GPU object and draws no more from it. True queues a build, but the mesh only
// turns static if both buffers hold data; with an empty buffer the flag stays as it was. A static
// mesh that already has its object is left alone.
void TCustomMeshDef::SetIsStatic(bool AValue) {
    if (!AValue) {
        ReleaseBufferObject();
        FIsStatic = false;
        return;
    }
    if (FIsStatic && FBufferObject != nullptr) return;
    FBufferKind = MeshBufferKindTriangles;
    if (FBufferObject != nullptr) {
        // The primitive kind has to be read from the old object before it is released; the rebuilt
        // object is given the same kind. Without an object or a table the kind falls back to
        // triangles.
        if (const TMeshBufferObjectOps* ops = GMeshBufferOps.load()) FBufferKind = ops->GetKind(FBufferObject);
        ReleaseBufferObject();
    }
    if (BothSourcesHoldData()) {
        FIsStatic = true;
        QueueBuild();
    }
}

// Discards the GPU object and queues a new one, as is needed when the buffers have changed in size
// or format. The old object's kind is carried over as in SetIsStatic. The release happens for a
// non-static mesh too; only the rebuild depends on FIsStatic.
void TCustomMeshDef::UpdateMeshBuffer() {
    FBufferKind = MeshBufferKindTriangles;
    if (FBufferObject != nullptr) {
        if (const TMeshBufferObjectOps* ops = GMeshBufferOps.load()) FBufferKind = ops->GetKind(FBufferObject);
    }
    ReleaseBufferObject();
    if (FIsStatic && BothSourcesHoldData()) QueueBuild();
}

// Pushes the present data into the existing GPU object instead of making a new one. It does
// nothing if the mesh is not static, has no object yet, or lacks data, so it cannot stand in for
// the first build.
void TCustomMeshDef::RefreshMeshBuffer(bool ASync) {
    if (!FIsStatic || FBufferObject == nullptr || !BothSourcesHoldData()) return;
    auto push = [this] {
        const TMeshBufferObjectOps* ops = GMeshBufferOps.load();
        // The object is tested again because it may have been released between queueing and
        // running.
        if (ops != nullptr && FBufferObject != nullptr) ops->Push(FBufferObject, FVertexSource, FIndexSource);
    };
    if (ASync) QueueGPUWork(push);
    else if (Fw::IsMainThread()) push();
    else Fw::TThread::Synchronize(nullptr, push);  // GL work stays on the main thread
}

void TCustomMeshDef::LinkMeshBuffer(TMeshBufferObject* ABufferObject, TVertexBuffer* AVertices,
                                    TIndexBuffer* AIndices) {
    // An earlier link is undone first. Otherwise FBuffersLinked would still be set and the release
    // calls below would take the borrowed members for this link's.
    UnlinkMeshBuffer();
    // What this definition owned is given up before it borrows the other's.
    ReleaseBufferObject();
    FreeOwnedSources();
    // Set only after the mesh's own object and buffers are released: both release calls check this
    // flag and would leave owned memory behind if it were already true.
    FBuffersLinked = true;
    const TMeshBufferObjectOps* ops = GMeshBufferOps.load();
    // The mesh gets its own handle assigned to the lender's object, not the lender's object
    // itself. Without a table or an object it stays null, and the mesh still borrows the buffers.
    FBufferObject = (ops != nullptr && ABufferObject != nullptr) ? ops->CreateAssigned(ABufferObject) : nullptr;
    // These pointers are borrowed, so the lender's buffers must exist for as long as the link
    // does. UnlinkMeshBuffer or the destructor ends it.
    FVertexSource = AVertices;
    FIndexSource = AIndices;
    FIsStatic = true;
}

// Gives up the borrowed members without deleting the buffers. The assigned handle is freed with
// ClearAssigned called first, which detaches it from the lender's object. Afterwards the mesh has
// no vertices or indices, while FIsStatic keeps its value.
void TCustomMeshDef::UnlinkMeshBuffer() {
    if (!FBuffersLinked) return;
    FreeOnMainThread(std::exchange(FBufferObject, nullptr), true);
    FVertexSource = nullptr;
    FIndexSource = nullptr;
    FBuffersLinked = false;
}

// Marks the cached box stale and recomputes it at once, so the cost falls here and not on the next
// reader.
void TCustomMeshDef::BoundingBoxChanged() {
    FBoundingBoxUpdateNeeded = true;
    GetBoundingBox();
}

// Returns the cached box, computing it only when marked stale. CreateVertexSource, SetVertices,
// AddVertices and AppendVertices do not mark it, so call BoundingBoxChanged after changing
// positions.
TBoundingBox TCustomMeshDef::GetBoundingBox() {
    if (FBoundingBoxUpdateNeeded) {
        FBoundingBoxUpdateNeeded = false;
        // No vertices, or a format without positions, gives the empty box. The stale flag is
        // already cleared, so this answer is cached too.
        if (FVertexSource == nullptr || FVertexSource->Size() == 0 || !FVertexSource->HasFormat(TVertexFormat::Vertex)) {
            FBoundingBox = TBoundingBox::Empty();
        } else {
            const TMatrix3D& m = Transform();
            // The box encloses the transformed vertices, which is tighter than transforming a
            // local box. The first vertex seeds both corners, so no artificial start values are
            // needed. With an identity transform, vertices (1,5,0) and (3,2,4) give the corners
            // (1,2,0) and (3,5,4).
            TPoint3D lo = FVertexSource->Vertices(0) * m;
            TPoint3D hi = lo;
            for (std::int32_t i = 1; i < FVertexSource->Length(); ++i) {
                const TPoint3D p = FVertexSource->Vertices(i) * m;
                lo = {std::min(lo.X, p.X), std::min(lo.Y, p.Y), std::min(lo.Z, p.Z)};
                hi = {std::max(hi.X, p.X), std::max(hi.Y, p.Y), std::max(hi.Z, p.Z)};
            }
            FBoundingBox = TBoundingBox::Create(lo, hi, true);
        }
    }
    return FBoundingBox;
}

// Starts an empty buffer and remembers its format, which SetVertices uses again when it is given
// null.
void TCustomMeshDef::CreateVertexSource(TVertexFormats AFormat) {
    FVertexFormat = AFormat;
    ReplaceVertexSource(std::make_unique<TVertexBuffer>(AFormat, 0));
}

// Starts an empty index buffer; AddIndices and AppendIndices create later buffers in the format
// remembered here.
void TCustomMeshDef::CreateIndexSource(TIndexFormat AFormat) {
    FIndexFormat = AFormat;
    ReplaceIndexSource(std::make_unique<TIndexBuffer>(0, AFormat));
}

// Copies the contents, so the caller keeps its buffer. Null does not remove the source but leaves
// an empty buffer in the current format. The copy is complete before the old buffer goes, so
// passing the mesh's own buffer works.
void TCustomMeshDef::SetVertices(const TVertexBuffer* AVertices) {
    if (AVertices != nullptr) {
        auto v = std::make_unique<TVertexBuffer>(AVertices->Format(), 0);
        v->Assign(*AVertices);
        ReplaceVertexSource(std::move(v));
    } else {
        ReplaceVertexSource(std::make_unique<TVertexBuffer>(FVertexFormat, 0));
    }
}

// Copies like SetVertices; null gives an empty buffer in FIndexFormat.
void TCustomMeshDef::SetIndices(const TIndexBuffer* AIndices) {
    if (AIndices != nullptr) {
        auto v = std::make_unique<TIndexBuffer>(0, AIndices->Format());
        v->Assign(*AIndices);
        ReplaceIndexSource(std::move(v));
    } else {
        ReplaceIndexSource(std::make_unique<TIndexBuffer>(0, FIndexFormat));
    }
}

// Derives the format from a single record. Position, normal, binormal and tangent are included in
// every case, then one slot per texture coordinate and per colour, up to four each. A record with
// two coordinates and one colour adds TexCoord0, TexCoord1 and ColorF0. This relies on the slots
// of each group having consecutive enum values.
void TCustomMeshDef::SetVertexFormatByVertexData(const TVertexData* AVertex) {
    if (AVertex == nullptr) return;
    TVertexFormats f{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::BiNormal, TVertexFormat::Tangent};
    const std::size_t n = std::min<std::size_t>(AVertex->TexCoords.size(), 4);
    for (std::size_t i = 0; i < n; ++i)
        f.Include(static_cast<TVertexFormat>(static_cast<int>(TVertexFormat::TexCoord0) + static_cast<int>(i)));
    const std::size_t m = std::min<std::size_t>(AVertex->Colors.size(), 4);
    for (std::size_t i = 0; i < m; ++i)
        f.Include(static_cast<TVertexFormat>(static_cast<int>(TVertexFormat::ColorF0) + static_cast<int>(i)));
    FVertexFormat = f;
}

namespace {

// Checks that AIndex and ACount select elements that exist. Negatives are refused before the
// casts, and the sum is made in size_t, so two large ints cannot overflow. With 10 elements, index
// 8 and count 3 give 11 and throw for the range 8..10; index 8 and count 2 pass.
void CheckRange(std::size_t ASize, int AIndex, int ACount) {
    if (AIndex < 0 || ACount < 0 || static_cast<std::size_t>(AIndex) + static_cast<std::size_t>(ACount) > ASize)
        throw Fw::EArgumentOutOfRangeException(
            Fw::Format("range %d..%d outside the %d given elements", AIndex, AIndex + ACount - 1, ASize));
}

// A colour channel may be stored packed or as floats; either one makes slot j usable.
bool HasColorSlot(const TVertexBuffer& B, int j) {
    return B.HasFormat(static_cast<TVertexFormat>(static_cast<int>(TVertexFormat::Color0) + j)) ||
           B.HasFormat(static_cast<TVertexFormat>(static_cast<int>(TVertexFormat::ColorF0) + j));
}

bool HasTexSlot(const TVertexBuffer& B, int j) {
    return B.HasFormat(static_cast<TVertexFormat>(static_cast<int>(TVertexFormat::TexCoord0) + j));
}

// Writes vertex record V into buffer slot K, skipping what the format lacks.
void WriteVertex(TVertexBuffer& B, std::int32_t K, const TVertexData& V) {
    if (B.HasFormat(TVertexFormat::Vertex)) B.SetVertices(K, V.Position);
    if (B.HasFormat(TVertexFormat::Normal)) B.SetNormals(K, V.Normal);
    if (B.HasFormat(TVertexFormat::BiNormal)) B.SetBiNormals(K, V.Binormal);
    if (B.HasFormat(TVertexFormat::Tangent)) B.SetTangents(K, V.Tangent);
    // Stops at four slots or at the end of the record's list, whichever comes first. A record with
    // fewer coordinates than the buffer has slots leaves the remaining slots unwritten.
    for (int j = 0; j < 4 && j < static_cast<int>(V.TexCoords.size()); ++j)
        if (HasTexSlot(B, j)) B.SetTexCoord(j, K, V.TexCoords[static_cast<std::size_t>(j)]);
    for (int j = 0; j < 4 && j < static_cast<int>(V.Colors.size()); ++j)
        if (HasColorSlot(B, j)) B.SetColor(j, K, V.Colors[static_cast<std::size_t>(j)].ToAlphaColor());
}

}  // namespace

// Replaces the vertices with ACount records starting at AIndex. The old buffer is dropped first,
// so an empty list, or a range that throws, leaves the mesh without a vertex source.
void TCustomMeshDef::AddVertices(const std::vector<TVertexData>& AVertices, int AIndex, int ACount) {
    ReplaceVertexSource(nullptr);
    if (AVertices.empty()) return;
    CheckRange(AVertices.size(), AIndex, ACount);
    // The format comes from the first record of the list, whatever AIndex is. Records further on
    // that carry more coordinates or colours lose the surplus in WriteVertex.
    SetVertexFormatByVertexData(&AVertices[0]);
    auto v = std::make_unique<TVertexBuffer>(FVertexFormat, ACount);
    for (int k = 0; k < ACount; ++k) WriteVertex(*v, k, AVertices[static_cast<std::size_t>(AIndex + k)]);
    ReplaceVertexSource(std::move(v));
}

// Adds records after the existing ones. An empty list changes nothing, unlike in AddVertices, and
// the range check comes before the buffer is touched.
void TCustomMeshDef::AppendVertices(const std::vector<TVertexData>& AVertices, int AIndex, int ACount) {
    if (AVertices.empty()) return;
    CheckRange(AVertices.size(), AIndex, ACount);
    SetVertexFormatByVertexData(&AVertices[0]);
    // Only a missing buffer is created in the newly derived format. One already there keeps its
    // own, and WriteVertex skips the attributes it lacks.
    if (FVertexSource == nullptr) ReplaceVertexSource(std::make_unique<TVertexBuffer>(FVertexFormat, 0));
    const std::int32_t old = FVertexSource->Length();
    // Summed in 64 bits, because the lengths are 32-bit and the sum could overflow before
    // SetLength saw it.
    if (static_cast<std::int64_t>(old) + ACount > std::numeric_limits<std::int32_t>::max())
        throw Fw::EArgumentOutOfRangeException("too many vertices");
    FVertexSource->SetLength(old + ACount);
    for (int k = 0; k < ACount; ++k) WriteVertex(*FVertexSource, old + k, AVertices[static_cast<std::size_t>(AIndex + k)]);
}

// Replaces the indices, subtracting AOffset from each. This rebases a slice of a larger mesh:
// indices 10, 11, 12 with offset 10 become 0, 1, 2. The vertex index map methods add their offset
// instead. The new buffer is filled before the old one is replaced.
void TCustomMeshDef::AddIndices(const std::vector<std::uint32_t>& AIndices, int AIndex, int ACount, int AOffset) {
    CheckRange(AIndices.size(), AIndex, ACount);
    auto b = std::make_unique<TIndexBuffer>(ACount, FIndexFormat);
    for (int k = 0; k < ACount; ++k)
        b->SetIndices(k, AIndices[static_cast<std::size_t>(AIndex + k)] - static_cast<std::uint32_t>(AOffset));
    ReplaceIndexSource(std::move(b));
}

// AIndex and ACount count triangles here, not indices. Corner c of triangle t goes to slot 3 * t +
// c, so corner 1 of triangle 2 lands in slot 7.
void TCustomMeshDef::AddIndices(const std::vector<TTriangleIndex>& ATriangles, int AIndex, int ACount, int AOffset) {
    CheckRange(ATriangles.size(), AIndex, ACount);
    // The index count is three times the triangle count and must still fit 32 bits, so it is
    // tested in 64 bits before the multiplication below.
    if (static_cast<std::int64_t>(ACount) * 3 > std::numeric_limits<std::int32_t>::max())
        throw Fw::EArgumentOutOfRangeException("too many indices");
    auto b = std::make_unique<TIndexBuffer>(3 * ACount, FIndexFormat);
    for (int t = 0; t < ACount; ++t)
        for (int c = 0; c < 3; ++c)
            b->SetIndices(3 * t + c, ATriangles[static_cast<std::size_t>(AIndex + t)][c] - static_cast<std::uint32_t>(AOffset));
    ReplaceIndexSource(std::move(b));
}

// Appends indices, again subtracting AOffset. To attach a part whose indices start at 0 behind 100
// existing vertices, pass -100: unsigned arithmetic wraps, so index 5 becomes 105.
void TCustomMeshDef::AppendIndices(const std::vector<std::uint32_t>& AIndices, int AIndex, int ACount, int AOffset) {
    CheckRange(AIndices.size(), AIndex, ACount);
    if (FIndexSource == nullptr) ReplaceIndexSource(std::make_unique<TIndexBuffer>(0, FIndexFormat));
    const std::int32_t old = FIndexSource->Length();
    FIndexSource->SetLength(old + ACount);
    for (int k = 0; k < ACount; ++k)
        FIndexSource->SetIndices(old + k, AIndices[static_cast<std::size_t>(AIndex + k)] - static_cast<std::uint32_t>(AOffset));
}

// As the overload above, but counting in triangles: the buffer grows by three slots for each, and
// corners are written from the old length onwards.
void TCustomMeshDef::AppendIndices(const std::vector<TTriangleIndex>& ATriangles, int AIndex, int ACount,
                                   int AOffset) {
    CheckRange(ATriangles.size(), AIndex, ACount);
    if (FIndexSource == nullptr) ReplaceIndexSource(std::make_unique<TIndexBuffer>(0, FIndexFormat));
    const std::int32_t old = FIndexSource->Length();
    FIndexSource->SetLength(old + 3 * ACount);
    for (int t = 0; t < ACount; ++t)
        for (int c = 0; c < 3; ++c)
            FIndexSource->SetIndices(old + 3 * t + c,
                                     ATriangles[static_cast<std::size_t>(AIndex + t)][c] - static_cast<std::uint32_t>(AOffset));
}

// Returns the positions as stored, without the mesh's transform, unlike GetBoundingBox. Without a
// buffer, vertices or positions the result is empty.
std::vector<TPoint3D> TCustomMeshDef::GetVertexPositions() const {
    std::vector<TPoint3D> r;
    const TVertexBuffer* v = GetVertexSource();
    if (v == nullptr || v->Length() == 0 || !v->HasFormat(TVertexFormat::Vertex)) return r;
    r.reserve(static_cast<std::size_t>(v->Length()));
    for (std::int32_t i = 0; i < v->Length(); ++i) r.push_back(v->Vertices(i));
    return r;
}

// Takes the map as two flat lists, where AKeys[k] maps to AValues[k], and puts off building it
// until BuildPendingIndexMap runs. The previous map is replaced by an empty one. AEachKeyOnce is
// the caller's promise that no key repeats, and it is not checked here.
void TCustomMeshDef::TakeVertexIndexPairs(std::vector<std::uint32_t>&& AKeys, std::vector<std::uint32_t>&& AValues,
                                          bool AEachKeyOnce) {
    // Checked before anything is moved, so on failure the caller's lists and the present map are
    // intact.
    if (AKeys.size() != AValues.size()) throw Fw::EArgumentException("vertex index pairs of unequal lengths");
    FVertexIndexMap = std::make_unique<TVertexIndexMap>();
    FPendingMapKeys = std::move(AKeys);
    FPendingMapValues = std::move(AValues);
    FPendingMapEachKeyOnce = AEachKeyOnce;
    // A moved-from vector is valid but its content is unspecified; clearing makes both lists
    // reliably empty for the caller.
    AKeys.clear();
    AValues.clear();
}

void TCustomMeshDef::BuildPendingIndexMap() const {
    std::vector<std::uint32_t> keys, values;
    // Swapping empties the pending lists at once, so the pairs are not added a second time, and
    // their memory is released when the locals go out of scope.
    keys.swap(FPendingMapKeys);
    values.swap(FPendingMapValues);
    TVertexIndexMap& map = *FVertexIndexMap;
    // Under the promise of unique keys each pair becomes a one-element list directly. Otherwise
    // AddIndex takes the pairs singly, so a key may occur more than once.
    if (FPendingMapEachKeyOnce)
        for (std::size_t k = 0; k < keys.size(); ++k) map.Add(keys[k], {values[k]});
    else
        for (std::size_t k = 0; k < keys.size(); ++k) map.AddIndex(keys[k], values[k]);
}

// Merges AMap with AOffset added to the vertex indices in its lists; the keys stay unchanged. With
// offset 100 the list 0, 3 becomes 100, 103. At offset 0 the map is assigned whole, with no
// per-list copy.
void TCustomMeshDef::AddVertexIndexMap(const TVertexIndexMap& AMap, int AOffset) {
    VertexIndexMap();
    // The accessor's result is dropped above, and the map may still be null after it, so one is
    // made here.
    if (!FVertexIndexMap) FVertexIndexMap = std::make_unique<TVertexIndexMap>();
    if (AOffset == 0) {
        FVertexIndexMap->Assign(&AMap);
        return;
    }
    for (const auto& pair : AMap) {
        std::vector<std::uint32_t> list = pair.Value;
        for (std::uint32_t& i : list) i += static_cast<std::uint32_t>(AOffset);
        FVertexIndexMap->Add(pair.Key, std::move(list));
    }
}

// Moves the map in without copying. Pending pairs are cleared first, as they belong to the map
// being replaced and would otherwise be built into the new one. AMap is reset to a fresh map, so
// the caller can go on using it.
void TCustomMeshDef::TakeVertexIndexMap(TVertexIndexMap& AMap) {
    FPendingMapKeys.clear();
    FPendingMapValues.clear();
    if (!FVertexIndexMap) FVertexIndexMap = std::make_unique<TVertexIndexMap>();
    *FVertexIndexMap = std::move(AMap);
    AMap = TVertexIndexMap();
}

// Adds the pairs of AMap to those already there, shifting the vertex indices by AOffset. Unlike
// AddVertexIndexMap it has no shortcut for offset 0: the lists are copied and added in that case
// as well.
void TCustomMeshDef::AppendVertexIndexMap(const TVertexIndexMap& AMap, int AOffset) {
    VertexIndexMap();
    if (!FVertexIndexMap) FVertexIndexMap = std::make_unique<TVertexIndexMap>();
    for (const auto& pair : AMap) {
        std::vector<std::uint32_t> list = pair.Value;
        for (std::uint32_t& i : list) i += static_cast<std::uint32_t>(AOffset);
        FVertexIndexMap->Add(pair.Key, std::move(list));
    }
}

// Points multiply from the left, as in GetBoundingBox, so p * (T * A) equals (p * T) * A: AMatrix
// takes effect after the present transform. Swapping the operands would apply it before.
void TCustomMeshDef::ApplyTransformation(const TMatrix3D& AMatrix) { SetTransform(Transform() * AMatrix); }

// Points the mesh at AMaterial, storing both its id, which is what ToJSON writes, and the pointer.
// An existing reference object is reused. Null is ignored and keeps the current material;
// SetMaterial with null removes it.
void TCustomMeshDef::SetMaterialReference(TMaterialDef* AMaterial) {
    if (AMaterial == nullptr) return;
    if (!FMaterial) FMaterial = std::make_unique<TMaterialRefDef>();
    FMaterial->SetIdOf(*AMaterial);
    FMaterial->SetReference(AMaterial);
}

// An estimate of the memory used. The GPU object counts as a flat 40 pointers, which is 320 bytes
// where pointers take 8. Linked buffers are counted as though they were owned, and the vertex
// index map is not counted.
std::int64_t TCustomMeshDef::GetSize() const {
    std::int64_t r = TTransformDef::GetSize();
    if (FBufferObject != nullptr) r += static_cast<std::int64_t>(sizeof(void*)) * 40;
    if (FVertexSource != nullptr)
        r += static_cast<std::int64_t>(sizeof(TVertexBuffer)) + static_cast<std::int64_t>(FVertexSource->Size());
    if (FIndexSource != nullptr)
        r += static_cast<std::int64_t>(sizeof(TIndexBuffer)) + static_cast<std::int64_t>(FIndexSource->Size());
    if (FMaterial) r += FMaterial->InstanceSize();
    return r;
}

// ------------------------------------------------------------ mesh JSON

namespace {

// Ties a JSON array name to a buffer attribute. Tuple is the number of JSON values per vertex, and
// the readers and the writer also branch on it: 3 is a point or vector, 2 a texture coordinate, 1
// a packed colour.
struct TVertexMember {
    const char* Name;
    TVertexFormat Format;
    int Tuple;
};

// Drives both ToJSON and FromJSON, so an entry here affects writing and reading together. Channel
// numbers are found by subtracting TexCoord0 or Color0 from Format, which needs consecutive enum
// values within each group.
const TVertexMember VertexMembers[12] = {
    {"Positions", TVertexFormat::Vertex, 3},     {"Normals", TVertexFormat::Normal, 3},
    {"Binormals", TVertexFormat::BiNormal, 3},   {"Tangents", TVertexFormat::Tangent, 3},
    {"TexCoord0", TVertexFormat::TexCoord0, 2},  {"TexCoord1", TVertexFormat::TexCoord1, 2},
    {"TexCoord2", TVertexFormat::TexCoord2, 2},  {"TexCoord3", TVertexFormat::TexCoord3, 2},
    {"Color0", TVertexFormat::Color0, 1},        {"Color1", TVertexFormat::Color1, 1},
    {"Color2", TVertexFormat::Color2, 1},        {"Color3", TVertexFormat::Color3, 1},
};

// A float by its shortest text that reads back as the float; one that is
// not finite by its text as a string (FloatToJSON).
void AddSingle(TJSONArray& A, float v) {
    if (!std::isfinite(v)) {
        A.Add(FloatToJSON(v));
        return;
    }
    // Formatting the float itself, not its value widened to double, keeps the text short: 0.1f
    // gives 0.1 and not 0.10000000149011612.
    char text[SingleTextSize];
    const char* end = WriteSingleText(text, v);
    A.Add(TJSONValue::NewText(Fw::TJSONKind::Number, std::string_view(text, static_cast<std::size_t>(end - text))));
}

// A number, or the text of one that is not finite (FloatToJSON); null, which
// stood for such a number in documents written before, reads as NaN.
float ElementSingle(const TJSONValue& V) {
    if (V.Kind() == Fw::TJSONKind::Null) return std::numeric_limits<float>::quiet_NaN();
    double d;
    if (V.Kind() == Fw::TJSONKind::String && NonFiniteFromText(V.As<Fw::TJSONString>().Text(), d))
        return static_cast<float>(d);
    return static_cast<float>(V.As<TJSONNumber>().AsDouble());
}

// A packed colour: the unsigned 32-bit number, a floating-point text rounded.
std::uint32_t ElementColor(const TJSONValue& V) {
    const TJSONNumber& n = V.As<TJSONNumber>();
    double d = 0.0;
    if (IsFloatNumberText(n.Text())) d = std::nearbyint(n.AsDouble());
    else {
        std::int64_t i = 0;
        if (!Fw::TryStrToInt64(n.Text(), i)) throw Fw::EConvertError(Fw::Format("'%s' is not a valid integer value", n.Text()));
        d = static_cast<double>(i);
    }
    // Accepts the signed and the unsigned 32-bit range, as a packed colour may be written either
    // way: -1 and 4294967295 both end as 0xFFFFFFFF. The condition is negated so that NaN, which
    // fails every comparison, is refused as well.
    if (!(d >= -2147483648.0 && d <= 4294967295.0))
        throw Fw::EConvertError(Fw::Format("'%s' is not a valid colour value", n.Text()));
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(d));
}

// The double of a number text in the forms writers give (whole numbers and
// plain decimal texts), read as the number's own reader reads them; false
// leaves anything else (a sign "+", texts out of range, not a number) to
// that reader.
inline bool QuickDouble(std::string_view AText, double& AValue) {
    const char* p = AText.data();
    const char* const e = p + AText.size();
    if (p == e || *p == '+') return false;
    // Whole numbers of up to 15 digits are exact doubles.
    const char* d = p + (*p == '-' ? 1 : 0);
    if (d < e && e - d <= 15) {
        // Digits are accumulated in an integer, and the result counts only if the loop reached the
        // end. "125" finishes here, while "1.5" stops at the point and goes on to from_chars.
        std::uint64_t m = 0;
        const char* q = d;
        for (; q < e && static_cast<unsigned>(*q - '0') < 10u; ++q) m = m * 10 + static_cast<unsigned>(*q - '0');
        if (q == e) {
            // The sign is applied to the double, not the integer, so "-0" keeps its negative zero.
            AValue = d != p ? -static_cast<double>(m) : static_cast<double>(m);
            return true;
        }
    }
    // from_chars ignores the locale, and the whole text must be consumed: a number followed by
    // leftover characters is reported as not read.
    const auto r = std::from_chars(p, e, AValue, std::chars_format::general);
    return r.ec == std::errc() && r.ptr == e;
}

// ElementSingle, quicker for the common number texts.
inline float QuickSingle(const TJSONValue& V) {
    if (V.Kind() == Fw::TJSONKind::Number) {
        double d;
        if (QuickDouble(std::string_view(static_cast<const TJSONNumber&>(V).Text()), d)) return static_cast<float>(d);
    }
    return ElementSingle(V);
}

// Reads the floating-point components of one attribute (Tuple of them per
// vertex) of the first ATuples vertices straight into the buffer; the
// buffer holds that many vertices and has the attribute.
void ReadFloatAttribute(TVertexBuffer& ABuffer, TVertexFormat AFormat, int ATuple, const TJSONArray& AValues,
                        int ATuples) {
    // With no vertices there is no first item whose address could be taken.
    if (ATuples <= 0) return;
    std::byte* out = ABuffer.ItemPtr(AFormat, 0);
    const std::size_t stride = ABuffer.VertexSize();
    auto it = AValues.begin();
    for (int k = 0; k < ATuples; ++k, out += stride) {
        // Three floats suffice because the attributes passed here have a Tuple of 2 or 3. A wider
        // attribute in VertexMembers would overrun this array.
        float f[3];
        for (int j = 0; j < ATuple; ++j, ++it) f[j] = QuickSingle(**it);
        // The attributes of a vertex lie together in the buffer, so each write covers just this
        // attribute's bytes and then steps a whole vertex ahead. For a Tuple of 2, eight bytes are
        // copied.
        std::memcpy(out, f, sizeof(float) * static_cast<std::size_t>(ATuple));
    }
}

// Values of a run of numbers standing in for an array, as the tree's values
// would read; a form the quick readers do not take declines the run.
[[noreturn]] void DeclineRun() { throw ENumberRunDeclined("number run left to the document tree"); }

// When a run stands in for the array, the number of values is taken from the run and not from the
// array object.
int ValuesCount(const TJSONArray& AArray, const TNumberRun* ARun) { return ARun ? ARun->Count : AArray.Count(); }

// Up to nine digits: below 2^31, read alike by every integer reader.
inline bool NineDigitIndex(std::string_view AText, std::uint32_t& AIndex) {
    if (AText.empty() || AText.size() > 9) return false;
    std::uint32_t v = 0;
    for (const char c : AText) {
        if (static_cast<unsigned>(c - '0') >= 10u) return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    AIndex = v;
    return true;
}

std::uint32_t RunColor(const TNumberRunCursor::TElement& AElement) {
    // Goes through 64 bits and keeps the low 32, so a colour stored as a negative number keeps its
    // bits: -1 gives 0xFFFFFFFF.
    if (AElement.Kind == TNumberRunCursor::TKind::Int32)
        return static_cast<std::uint32_t>(static_cast<std::int64_t>(AElement.Int32));
    if (AElement.Kind == TNumberRunCursor::TKind::Double) {
        // BSON keeps every number the writer had as a double: rounded as
        // the text of that double would be.
        const double d = std::nearbyint(AElement.Double);
        if (d >= -2147483648.0 && d <= 4294967295.0) return static_cast<std::uint32_t>(static_cast<std::int64_t>(d));
    }
    if (AElement.Kind == TNumberRunCursor::TKind::Text) {
        // Whole numbers of up to ten digits, as the packed colours are written.
        std::string_view t = AElement.Text;
        const bool negative = !t.empty() && t[0] == '-';
        if (negative) t.remove_prefix(1);
        if (!t.empty() && t.size() <= 10) {
            std::int64_t v = 0;
            std::size_t i = 0;
            for (; i < t.size() && static_cast<unsigned>(t[i] - '0') < 10u; ++i) v = v * 10 + (t[i] - '0');
            if (negative) v = -v;
            // Both tests are needed: the loop must have consumed the full text, and ten digits can
            // exceed 32 bits. "-16777216" passes and gives 0xFF000000; "9999999999" is out of
            // range and is declined.
            if (i == t.size() && v >= -2147483648LL && v <= 4294967295LL) return static_cast<std::uint32_t>(v);
        }
    }
    DeclineRun();
}

// One attribute of the first ATuples vertices from a run, as
// ReadFloatAttribute (and the colour reader) would from the array.
void ReadRunAttribute(TVertexBuffer& ABuffer, const TVertexMember& AMember, const TNumberRun& ARun, int ATuples) {
    if (AMember.Tuple == 1) {
        TNumberRunCursor cursor(ARun);
        TNumberRunCursor::TElement e;
        const int channel = static_cast<int>(AMember.Format) - static_cast<int>(TVertexFormat::Color0);
        // The vertex bound is tested before Next, so no element beyond the last vertex is
        // consumed.
        for (int k = 0; k < ATuples && cursor.Next(e); ++k) ABuffer.SetColor(channel, k, RunColor(e));
        // Next returning false can mean either the end or a problem, so Finish decides whether the
        // run was read properly. If not, the exception discards what was written so far.
        if (!cursor.Finish()) DeclineRun();
        return;
    }
    if (!ReadRunSingles(ARun, AMember.Tuple, ATuples, ABuffer.ItemPtr(AMember.Format, 0), ABuffer.VertexSize()))
        DeclineRun();
}

// True only for the text "Values". A missing member or other text selects the form in which all
// data is one encoded string.
bool IsValuesMode(const TJSONObject& AValue, const char* AMember) {
    const TJSONValue* v = AValue.GetValue(AMember);
    return v != nullptr && TCustomDef::ReadString(AValue, AMember, "") == "Values";
}

}  // namespace

std::unique_ptr<TJSONObject> TCustomMeshDef::ToJSON() const {
    auto r = TTransformDef::ToJSON();
    r->AddPair("IsStatic", FIsStatic);
    r->AddPair("VertexFormat", VertexFormatsToString(FVertexFormat));
    const TVertexBuffer* vs = FVertexSource;
    // A mesh without a buffer is written with count 0 and an empty "Vertices" object, and FromJSON
    // skips the vertex data at that count.
    r->AddPair("VertexCount", vs ? vs->Length() : 0);
    r->AddPair("VerticesDataType", "Values");
    TJSONObject& vertices = r->AddObject("Vertices");
    // Long arrays go to the texts of a writer that formats them from the
    // buffers, when there is one.
    TNumberTexts* texts = CurrentNumberTexts();
    if (vs != nullptr) {
        for (const TVertexMember& m : VertexMembers) {
            TJSONArray& a = vertices.AddArray(m.Name);
            // The array is added before this test, so an attribute the format lacks still appears,
            // as an empty array.
            if (!vs->HasFormat(m.Format)) continue;
            // The count of numbers, not vertices, is compared, in 64 bits so that the product
            // cannot overflow.
            if (texts != nullptr && static_cast<std::int64_t>(vs->Length()) * m.Tuple >= TNumberTexts::MinCount) {
                TNumberSource source;
                source.Kind = m.Tuple == 1 ? TNumberSource::TKind::UInt32 : TNumberSource::TKind::Singles;
                // The source points into the vertex buffer and holds no copy, so the buffer must
                // stay unchanged for as long as the writer uses the source. The stride is the size
                // of a whole vertex, as the attributes are interleaved.
                source.Data = vs->ItemPtr(m.Format, 0);
                source.Stride = vs->VertexSize();
                source.Tuple = m.Tuple;
                source.Tuples = vs->Length();
                texts->Add(a, source);
                continue;
            }
            a.Reserve(static_cast<std::size_t>(vs->Length()) * static_cast<std::size_t>(m.Tuple));
            for (std::int32_t k = 0; k < vs->Length(); ++k) {
                if (m.Tuple == 3) {
                    const TPoint3D p = m.Format == TVertexFormat::Vertex     ? vs->Vertices(k)
                                       : m.Format == TVertexFormat::Normal   ? vs->Normals(k)
                                       : m.Format == TVertexFormat::BiNormal ? vs->BiNormals(k)
                                                                             : vs->Tangents(k);
                    AddSingle(a, p.X);
                    AddSingle(a, p.Y);
                    AddSingle(a, p.Z);
                } else if (m.Tuple == 2) {
                    const TPointF t = vs->TexCoord(static_cast<int>(m.Format) - static_cast<int>(TVertexFormat::TexCoord0), k);
                    AddSingle(a, t.X);
                    AddSingle(a, t.Y);
                } else {
                    a.Add(static_cast<std::uint32_t>(
                        vs->Color(static_cast<int>(m.Format) - static_cast<int>(TVertexFormat::Color0), k)));
                }
            }
        }
    }
    r->AddPair("IndexFormat", static_cast<std::int32_t>(FIndexFormat));
    const TIndexBuffer* is = FIndexSource;
    r->AddPair("IndexCount", is ? is->Length() : 0);
    r->AddPair("IndicesDataType", "Values");
    TJSONArray& indices = r->AddArray("Indices");
    if (is != nullptr && texts != nullptr && is->Length() >= TNumberTexts::MinCount) {
        TNumberSource source;
        const bool wide = is->Format() == TIndexFormat::UInt32;
        source.Kind = wide ? TNumberSource::TKind::UInt32 : TNumberSource::TKind::UInt16;
        source.Data = static_cast<const std::byte*>(is->Buffer());
        // Indices are packed without gaps, so the stride is the size of one index: 4 bytes when
        // wide, otherwise 2.
        source.Stride = wide ? 4 : 2;
        source.Tuples = is->Length();
        texts->Add(indices, source);
    } else if (is != nullptr) {
        indices.Reserve(static_cast<std::size_t>(is->Length()));
        for (std::int32_t k = 0; k < is->Length(); ++k) indices.Add(is->Indices(k));
    }
    TJSONObject& map = r->AddObject("VertexIndexMap");
    // Pairs not yet built count as content too, so they are not lost when the mesh is saved before
    // its map is used. Keys become decimal text because JSON member names are strings.
    if (FVertexIndexMap || !FPendingMapKeys.empty()) {
        for (const auto& pair : *VertexIndexMap()) {
            TJSONArray& a = map.AddArray(Fw::UIntToStr(pair.Key));
            for (std::uint32_t i : pair.Value) a.Add(i);
        }
    }
    r->AddPair("FaceOrientation", static_cast<std::int32_t>(FFaceOrientation));
    // Only the material's id is stored; FromJSON looks the material up again by it. A mesh without
    // one gets an explicit null, which FromJSON passes over because it is not a string.
    if (FMaterial) r->AddPair("Material", FMaterial->Id());
    else r->AddPair("Material", std::make_unique<Fw::TJSONNull>());
    TJSONArray& inst = r->AddArray("Instances");
    for (const TMeshInstanceDef* i : FInstances) inst.Add(i->ToJSON());
    return r;
}

namespace {
// An index value: what the integer reader gives, taken as its 32 bits. The
// writer puts 32-bit indices as unsigned numbers, so integer texts from 2^31
// up to 2^32 - 1 read back as those indices too.
std::uint32_t IndexValue(const TJSONNumber& ANumber) {
    std::int64_t wide = 0;
    if (Fw::TryJSONTextToInt64(ANumber.Text(), wide) && wide > INT32_MAX && wide <= UINT32_MAX)
        return static_cast<std::uint32_t>(wide);
    return static_cast<std::uint32_t>(JSONNumberToInteger(ANumber));
}

// IndexValue of a value that must be a number, quicker for plain digits.
inline std::uint32_t QuickIndex(const TJSONValue& AValue) {
    std::uint32_t v;
    // Nine digits stay below 2^31, where no signed or unsigned reading can differ. Other number
    // texts take the full path.
    if (AValue.Kind() == Fw::TJSONKind::Number && NineDigitIndex(static_cast<const TJSONNumber&>(AValue).Text(), v))
        return v;
    return IndexValue(AValue.As<TJSONNumber>());
}
}  // namespace

void TCustomMeshDef::ReadIndices(const TJSONObject& AValue) {
    const std::int32_t format = ReadInteger(AValue, "IndexFormat", 0);
    // Checked before the cast, so FIndexFormat cannot take a value outside its two formats.
    if (format != 0 && format != 1) throw Fw::Exception(Fw::Format("invalid index format %d", format));
    FIndexFormat = static_cast<TIndexFormat>(format);
    const std::int32_t m = ReadInteger(AValue, "IndexCount", 0);
    // A count of zero or less, or a missing "Indices" member, leaves the present index buffer in
    // place.
    if (m <= 0) return;
    const bool values = IsValuesMode(AValue, "IndicesDataType");
    const TJSONValue* member = AValue.GetValue("Indices");
    if (member == nullptr) return;
    const std::int64_t bytes = static_cast<std::int64_t>(m) * IndexFormatSize(FIndexFormat);
    if (values) {
        const TJSONArray* a = member->TryAs<TJSONArray>();
        if (a == nullptr) throw Fw::Exception("invalid json data type for \"Indices\"");
        const TNumberRun* run = TakeNumberRun(*a);
        const int count = ValuesCount(*a, run);
        if (m > count) throw Fw::Exception(Fw::Format("invalid index count %d - \"Indices\" holds %d values", m, count));
        // Every index is written below (or the read fails).
        auto b = std::make_unique<TIndexBuffer>(0, FIndexFormat);
        // The new memory is not cleared, so every slot must be filled before the buffer is handed
        // over. If a value fails on the way, the exception frees this buffer and the mesh keeps
        // its old one.
        b->SetLengthForOverwrite(m);
        auto* out = static_cast<std::byte*>(b->Buffer());
        const bool wide = FIndexFormat == TIndexFormat::UInt32;
        // Writes an index straight into the buffer in the machine's byte order, four or two bytes
        // wide. 65535 still fits the narrow form; 65536 goes to SetIndices.
        const auto put = [&](int k, std::uint32_t index) {
            if (wide) {
                std::memcpy(out + static_cast<std::size_t>(k) * 4, &index, 4);
            } else if (index <= 0xFFFFu) {
                const auto narrow = static_cast<std::uint16_t>(index);
                std::memcpy(out + static_cast<std::size_t>(k) * 2, &narrow, 2);
            } else {
                b->SetIndices(k, index);  // fails: too large for 16 bits
            }
        };
        if (run != nullptr) {
            // A run is taken only if it holds exactly the declared number of indices and reads
            // without trouble. Anything else is declined by exception.
            if (count != m || !ReadRunIndices(*run, m, wide, out)) DeclineRun();
        } else if (a->Count() == m) {
            int k = 0;
            for (const auto& e : *a) put(k++, QuickIndex(*e));
        } else {
            // More values than indices: the first one too many fails.
            int k = 0;
            for (const auto& e : *a) {
                b->SetIndices(k, IndexValue(e->As<TJSONNumber>()));
                ++k;
            }
        }
        ReplaceIndexSource(std::move(b));
    } else {
        std::vector<std::uint8_t> data = StringToByteArray(member->Value());
        // The decoded bytes must match exactly, neither fewer nor more: 6 indices of 2 bytes need
        // 12. The copy below relies on it, since it takes data.size() bytes into a buffer made for
        // m indices.
        if (static_cast<std::int64_t>(data.size()) != bytes)
            throw Fw::Exception(Fw::Format("invalid index data - %d bytes given for %d indices of %d bytes",
                                           data.size(), m, bytes));
        auto b = std::make_unique<TIndexBuffer>(0, FIndexFormat);
        b->SetLengthForOverwrite(m);
        std::memcpy(b->Buffer(), data.data(), data.size());
        ReplaceIndexSource(std::move(b));
    }
}

// Reads the members in an order that matters: the vertex format comes first, as it fixes the
// vertex size and decides which arrays are accepted. Each new buffer is complete before it
// replaces the old one, so an error in the vertex data leaves the earlier vertices in place,
// though the format has changed by then.
void TCustomMeshDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue) {
    TTransformDef::FromJSON(AModel, AValue);
    FVertexFormat = StringToVertexFormats(ReadString(AValue, "VertexFormat", ""));
    const std::int32_t n = ReadInteger(AValue, "VertexCount", 0);
    // Indices and the vertex index map are read only when there are vertices. A mesh with a vertex
    // count of 0 skips all three, but still reads orientation, material and instances.
    if (n > 0) {
        const bool values = IsValuesMode(AValue, "VerticesDataType");
        if (const TJSONValue* member = AValue.GetValue("Vertices")) {
            const std::int64_t vertexBytes = static_cast<std::int64_t>(n) * Fw::VertexSize(FVertexFormat);
            if (values) {
                const TJSONObject* obj = member->TryAs<TJSONObject>();
                if (obj == nullptr) throw Fw::Exception("invalid json data type for \"Vertices\"");
                // The count may not exceed the data that is there. Vertices
                // of a format without attributes take no memory and have no
                // data to hold (the writer gives them empty arrays).
                std::int64_t present = 0;
                // Bytes of each vertex that the arrays below write whole;
                // when they are all of it, the buffer need not be cleared.
                std::int64_t written = 0;
                for (const TVertexMember& m : VertexMembers)
                    if (const TJSONValue* a = obj->GetValue(m.Name)) {
                        const TJSONArray& values = a->As<TJSONArray>();
                        // Whole vertices only: 10 values of a three-value attribute make 3
                        // vertices, and the left-over value is ignored.
                        const int tuples = ValuesCount(values, TakeNumberRun(values)) / m.Tuple;
                        present = std::max<std::int64_t>(present, tuples);
                        // Only an array that covers exactly n vertices and belongs to the format
                        // counts as fully written.
                        if (tuples == n && FVertexFormat.Contains(m.Format)) written += Fw::VertexFormatSize(m.Format);
                    }
                // The longest array sets the limit, so the shorter ones may leave vertices without
                // that attribute. The test also keeps a huge declared count from allocating memory
                // that no data backs.
                if (vertexBytes > 0 && n > present)
                    throw Fw::Exception(Fw::Format("invalid vertex count %d - \"Vertices\" holds data of %d vertices",
                                                   n, present));
                auto v = std::make_unique<TVertexBuffer>(FVertexFormat, 0);
                // With positions and normals both complete, 12 + 12 bytes fill the 24-byte vertex
                // and clearing can be skipped. If the normals fall short, written stays at 12 and
                // SetLength is used, so that unwritten fields do not hold leftover memory.
                if (written == Fw::VertexSize(FVertexFormat)) v->SetLengthForOverwrite(n);
                else v->SetLength(n);
                for (const TVertexMember& m : VertexMembers) {
                    const TJSONValue* av = obj->GetValue(m.Name);
                    if (av == nullptr) continue;
                    const TJSONArray& a = av->As<TJSONArray>();
                    if (const TNumberRun* run = TakeNumberRun(a)) {
                        const int tuples = run->Count / m.Tuple;
                        if (tuples == 0) {
                            // Too few values for even one vertex: nothing is stored, but the run
                            // is still read to its end, so one that is not well formed is declined
                            // here too.
                            if (!TNumberRunCursor(*run).Finish()) DeclineRun();
                            continue;
                        }
                        // Data for more vertices than there are, or for an attribute the format
                        // lacks, must not be written straight into memory, so the run is declined.
                        if (tuples > n || !v->HasFormat(m.Format)) DeclineRun();
                        ReadRunAttribute(*v, m, *run, tuples);
                        continue;
                    }
                    const int tuples = a.Count() / m.Tuple;
                    // The direct path writes through raw pointers without bounds checks, so the
                    // count and the attribute are verified here.
                    if (m.Tuple > 1 && tuples <= n && v->HasFormat(m.Format)) {
                        ReadFloatAttribute(*v, m.Format, m.Tuple, a, tuples);
                        continue;
                    }
                    // Colours, and data the buffer cannot take (which fails).
                    for (int k = 0; k < tuples; ++k) {
                        // Position of this vertex's first value in the flat array; vertex 4 of a
                        // three-value attribute starts at 12.
                        const int b = k * m.Tuple;
                        if (m.Tuple == 3) {
                            const TPoint3D p{ElementSingle(a[b]), ElementSingle(a[b + 1]), ElementSingle(a[b + 2])};
                            switch (m.Format) {
                                case TVertexFormat::Vertex: v->SetVertices(k, p); break;
                                case TVertexFormat::Normal: v->SetNormals(k, p); break;
                                case TVertexFormat::BiNormal: v->SetBiNormals(k, p); break;
                                default: v->SetTangents(k, p); break;
                            }
                        } else if (m.Tuple == 2) {
                            v->SetTexCoord(static_cast<int>(m.Format) - static_cast<int>(TVertexFormat::TexCoord0), k,
                                           TPointF{ElementSingle(a[b]), ElementSingle(a[b + 1])});
                        } else {
                            v->SetColor(static_cast<int>(m.Format) - static_cast<int>(TVertexFormat::Color0), k,
                                        ElementColor(a[b]));
                        }
                    }
                }
                ReplaceVertexSource(std::move(v));
            } else {
                std::vector<std::uint8_t> data = StringToByteArray(member->Value());
                // The string holds the buffer's own interleaved bytes, so its length must be
                // exactly the count times the vertex size of the format read above. For 10
                // vertices of 24 bytes that is 240.
                if (static_cast<std::int64_t>(data.size()) != vertexBytes)
                    throw Fw::Exception(Fw::Format("invalid vertex data - %d bytes given for %d vertices of %d bytes",
                                                   data.size(), n, Fw::VertexSize(FVertexFormat)));
                auto v = std::make_unique<TVertexBuffer>(FVertexFormat, 0);
                v->SetLengthForOverwrite(n);
                // A format without attributes yields no bytes; the copy is then skipped, since
                // memcpy must not be given null pointers even for a length of zero.
                if (!data.empty()) std::memcpy(v->Buffer(), data.data(), data.size());
                ReplaceVertexSource(std::move(v));
            }
        }
        ReadIndices(AValue);
        if (const TJSONValue* mapValue = AValue.GetValue("VertexIndexMap"); mapValue && mapValue->Is<TJSONObject>()) {
            VertexIndexMap();
            if (!FVertexIndexMap) FVertexIndexMap = std::make_unique<TVertexIndexMap>();
            for (const auto& pair : mapValue->As<TJSONObject>()) {
                // A member that is not an array of numbers fails the read. Pairs are added to the
                // map the mesh already has, which is not cleared first.
                const TJSONArray& a = pair.JsonValue()->As<TJSONArray>();
                std::vector<std::uint32_t> list;
                list.reserve(static_cast<std::size_t>(a.Count()));
                for (const auto& e : a) list.push_back(static_cast<std::uint32_t>(JSONNumberToInteger(e->As<TJSONNumber>())));
                std::int32_t key = 0;
                // Member names are text, so the key has to be parsed back to a number; a name that
                // is not an integer ends the read with an error.
                if (!Fw::TryStrToInt(pair.Name(), key))
                    throw Fw::Exception(Fw::Format(
                        "unexpected value in VertexIndexMap - ordinal values expected, but \"%s\" found", pair.Name()));
                FVertexIndexMap->Add(static_cast<std::uint32_t>(key), std::move(list));
            }
        }
    }
    const std::int32_t face = ReadInteger(AValue, "FaceOrientation", static_cast<std::int32_t>(FFaceOrientation));
    // The current orientation is the default, so a missing member keeps it. The range is checked
    // before the cast to the enum.
    if (face < 0 || face > 2) throw Fw::Exception(Fw::Format("invalid face orientation %d", face));
    FFaceOrientation = static_cast<TFaceOrientation>(face);
    if (const TJSONValue* mat = AValue.GetValue("Material"); mat && mat->Is<Fw::TJSONString>()) {
        FMaterial.reset();
        auto ref = std::make_unique<TMaterialRefDef>();
        // The id is set before the lookup, because both this lookup and LateResolveFromJSON search
        // by it. Without a model the reference keeps only the id.
        ref->SetId(std::string(mat->As<Fw::TJSONString>().Text()));
        if (AModel != nullptr) {
            ref->SetReference(AModel->FindMaterialById(ref->Id()));
            // The material may not have been read yet, so the reference is registered for a later
            // attempt. The model gets a raw pointer, which stays valid through the move into
            // FMaterial, since moving a unique_ptr does not move the object.
            if (ref->Reference() == nullptr) AModel->AddLateResolve(ref.get(), AValue);
        }
        FMaterial = std::move(ref);
    }
    if (const TJSONValue* inst = AValue.GetValue("Instances"); inst && inst->Is<TJSONArray>()) {
        for (const auto& e : inst->As<TJSONArray>()) {
            const TJSONObject* o = e->TryAs<TJSONObject>();
            // Entries that are not objects are skipped without error. Instances are added to those
            // already in the list.
            if (o == nullptr) continue;
            auto i = std::make_unique<TMeshInstanceDef>(this);
            i->FromJSON(AModel, *o);
            // Released to the list only after it has been read; if FromJSON throws, the unique_ptr
            // still frees it.
            FInstances.Add(i.release());
        }
    }
}

// ------------------------------------------------------------ mesh data

void DirtyHackApplyMeshDataBuffers(TMeshData* AMeshData, const TVertexBuffer* AVertexBuffer,
                                   const TIndexBuffer* AIndexBuffer) {
    // Copies the given buffers into AMeshData. A null buffer, or an index buffer without memory,
    // leaves the matching part of the mesh data as it is.
    if (AMeshData == nullptr) return;
    try {
        if (AVertexBuffer != nullptr) AMeshData->VertexBuffer().Assign(*AVertexBuffer);
        if (AIndexBuffer != nullptr && AIndexBuffer->Buffer() != nullptr) AMeshData->IndexBuffer().Assign(*AIndexBuffer);
    } catch (const Fw::Exception& e) {
        // The context is put before the message, and the error continues as a plain Fw::Exception,
        // so handlers further up cannot tell the original class.
        throw Fw::Exception("DirtyHackApplyMeshDataBuffers() : " + e.Message());
    }
}

// ------------------------------------------------------------ node classes

TTransformDef* CreateTransformDefByType(std::string_view AType, TCustomDef* AOwner) {
    // Unregistered type names fall back to a mesh, so a document with an unknown node type still
    // loads. The caller receives a newly made node.
    if (TTransformDefFactory f = FindTransformDefClass(AType)) return f(AOwner);
    return new TMeshDef(AOwner);
}

namespace DefTypes {

// The two base modules start first and the GPU table is installed last, so the node classes exist
// before buffer work becomes possible. The names registered here are the keys
// CreateTransformDefByType looks up, and Finalize has to repeat them exactly.
void Initialize() {
    DefTypesUtils::Initialize();
    DefTypesBitmapCache::Initialize();
    RegisterTransformDefClass("Tavolin.DefTypes.TTransformDef", &TTransformDef::CreateNode);
    RegisterTransformDefClass("Tavolin.DefTypes.TMeshDef", &TMeshDef::CreateNode);
    RegisterTransformDefClass("Tavolin.DefTypes.TVertexGroupDef", &TVertexGroupDef::CreateNode);
    // Groups are stored as nodes too; without their entry they would come
    // back as meshes and lose their texts.
    RegisterTransformDefClass("Tavolin.DefTypes.TGroupDef", &TGroupDef::CreateNode);
    DefTypesLight::Initialize();
    DefTypesSkeleton::Initialize();
    InstallContextMeshBufferOps();
}

void Finalize() {
    // Uninstalled first: GPU work still queued then finds no table and returns instead of calling
    // into modules that are being shut down. The base modules go last, mirroring Initialize.
    SetMeshBufferObjectOps(nullptr);
    DefTypesSkeleton::Finalize();
    DefTypesLight::Finalize();
    UnregisterTransformDefClass("Tavolin.DefTypes.TTransformDef");
    UnregisterTransformDefClass("Tavolin.DefTypes.TMeshDef");
    UnregisterTransformDefClass("Tavolin.DefTypes.TVertexGroupDef");
    UnregisterTransformDefClass("Tavolin.DefTypes.TGroupDef");
    DefTypesBitmapCache::Finalize();
    DefTypesUtils::Finalize();
}

}  // namespace DefTypes

}  // namespace Tavolin

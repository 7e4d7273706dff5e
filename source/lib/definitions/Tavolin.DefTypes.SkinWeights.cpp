// Per-vertex joint records and the weight tools of the skin.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "framework/graphics/Bitmap.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/IOUtils.h"
#include "framework/rtl/Log.h"
#include "lib/definitions/Tavolin.DefTypes.Mesh.h"
#include "lib/definitions/Tavolin.DefTypes.Skeleton.h"
#include "lib/utils/Tavolin.Utils.Matrices.h"

namespace Tavolin {

// ------------------------------------------------------------ TVertexJoints

void TVertexJoints::Create(std::int32_t) { std::memset(static_cast<void*>(this), 0, sizeof(*this)); }

// The joint pointers are only borrowed, so zeroing the record drops them without deleting a joint.
// A cleared record has JointsCount 0 and null in all 16 slots, the state that JointExists and Add
// rely on.
void TVertexJoints::Free() { std::memset(static_cast<void*>(this), 0, sizeof(*this)); }

// Because free slots hold null, asking for null answers true until all 16 slots are taken.
bool TVertexJoints::JointExists(const TJointDef* AJoint) const {
    for (const TJointDef* j : JointsArray)
        if (j == AJoint) return true;
    return false;
}

// Joints fill the slots from 0 upwards, so JointsCount is both the number in use and the next free
// slot. A null joint is dropped silently while a free slot remains, since JointExists finds null
// there.
void TVertexJoints::Add(TJointDef* AJoint, float AWeight) {
    // Tested before the range check, so adding a joint again to a full record does nothing instead
    // of raising.
    if (JointExists(AJoint)) return;
    if (JointsCount >= MaxJoints)
        throw Fw::Exception(
            "TVertexJoints.Add(): failed to add joint for vertex - range exceeded - too many joints on a single vertex");
    JointsArray[JointsCount] = AJoint;
    WeightsArray[JointsCount] = AWeight;
    ++JointsCount;
}

// ------------------------------------------------------------ TVertexJointsList

namespace {

// TVertexJoints has no initial values for its count and slots, so the list constructor copies this
// zeroed record into every item. Otherwise JointExists would compare against indeterminate
// pointers.
TVertexJoints ZeroRecord() {
    TVertexJoints r;
    r.Create(0);
    return r;
}

}  // namespace

// A negative capacity gives an empty list. The number of records is fixed here; only Clear changes
// it later.
TVertexJointsList::TVertexJointsList(TControllerDef* AController, std::int32_t ACapacity)
    : FController(AController), FItems(static_cast<std::size_t>(std::max(ACapacity, 0)), ZeroRecord()) {}

TVertexJointsList::~TVertexJointsList() { Clear(); }

void TVertexJointsList::CheckIndex(std::int32_t AIndex) const {
    if (AIndex < 0 || AIndex >= Count())
        throw Fw::EArgumentOutOfRangeException(Fw::Format("TVertexJointsList: index %d out of range", AIndex));
}

// Answers a copy, so changes to it reach the list only through SetItem. Use GetItemPtr to edit a
// record in place.
TVertexJoints TVertexJointsList::GetItem(std::int32_t AIndex) const {
    CheckIndex(AIndex);
    return FItems[static_cast<std::size_t>(AIndex)];
}

// The pointer stays valid until Clear or the destructor, because the vector never grows after
// construction.
TVertexJoints* TVertexJointsList::GetItemPtr(std::int32_t AIndex) {
    CheckIndex(AIndex);
    return &FItems[static_cast<std::size_t>(AIndex)];
}

// AValue has to be a separate record, such as a copy from GetItem, because the slot is zeroed
// before the assignment reads AValue.
void TVertexJointsList::SetItem(std::int32_t AIndex, const TVertexJoints& AValue) {
    CheckIndex(AIndex);
    FItems[static_cast<std::size_t>(AIndex)].Free();
    FItems[static_cast<std::size_t>(AIndex)] = AValue;
}

// Afterwards Count is 0, so every index raises in CheckIndex, and pointers taken earlier with
// GetItemPtr are dangling.
void TVertexJointsList::Clear() {
    for (TVertexJoints& r : FItems) r.Free();
    FItems.clear();
    FItems.shrink_to_fit();
}

// ------------------------------------------------------------ skin weights

namespace {

// |s - 1| <= tolerance; a tolerance of 0 stands for the smallest sensible one.
bool SumIsOne(float ASum, float ATolerance) {
    // The magnitude is compared, so a sum of -1 passes as well as 1.
    const double s = std::fabs(static_cast<double>(ASum));
    double t = ATolerance;
    // The result is 1e-12 here. Floats next to 1 differ from it by about 6e-8 or more, so a
    // tolerance of 0 accepts only a float sum of exactly 1 in magnitude.
    if (t == 0.0) t = std::max(std::min(s, 1.0) * 1e-12, 1e-12);
    return std::fabs(s - 1.0) <= t;
}

}  // namespace

// Null stands both for no target and for a target that is not a mesh; callers that must tell the
// two apart look at Target() themselves.
TMeshDef* TSkinDef::TargetMesh() const { return dynamic_cast<TMeshDef*>(Target()); }

// Lists the vertex numbers whose weights must sum to one, in the numbering that the Indices of the
// joint references are looked up by. With a filled index map these are its keys, otherwise 0 up to
// the vertex source's length less one. AMesh must not be null.
std::vector<std::int32_t> TSkinDef::VerticesToTreat(TMeshDef* AMesh) const {
    std::vector<std::int32_t> r;
    TVertexIndexMap* map = AMesh->VertexIndexMap();
    if (map != nullptr && map->Count() > 0) {
        r.reserve(static_cast<std::size_t>(map->Count()));
        for (const auto& pair : *map) r.push_back(static_cast<std::int32_t>(pair.Key));
        return r;
    }
    const std::int32_t count = AMesh->VertexSource() != nullptr ? AMesh->VertexSource()->Length() : 0;
    r.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) r.push_back(i);
    return r;
}

// Record i belongs to entry i of the vertex source, which is the numbering
// ApplyVertexJointsRelation uses when it adds the joints. A missing target raises, whereas a
// target of another kind only gives null.
std::unique_ptr<TVertexJointsList> TSkinDef::GenerateVertexJoints(const TMatrix3D&, TMeshDef* AMeshDef) {
    TMeshDef* mesh = AMeshDef;
    if (mesh == nullptr) {
        TTransformDef* target = Target();
        if (target == nullptr) throw Fw::Exception(Fw::Format("missing target definition in skin `%s`", Id()));
        mesh = dynamic_cast<TMeshDef*>(target);
        if (mesh == nullptr) return nullptr;
    }
    TVertexBuffer* vertices = mesh->VertexSource();
    if (vertices == nullptr || mesh->IndexSource() == nullptr) return nullptr;
    auto r = std::make_unique<TVertexJointsList>(Controller(), vertices->Length());
    const TMatrix3D identity = TMatrix3D::Identity();
    for (std::int32_t i = 0; i < vertices->Length(); ++i) {
        TVertexJoints* record = r->GetItemPtr(i);
        // Has to come before Position is set, since Create clears the whole record.
        record->Create(i);
        record->Position = vertices->Vertices(i) * identity;
    }
    return r;
}

// Goes through the linked joints and adds each one, with its weight, to the records of the
// vertices it moves. Records are added to, not reset, so a second run on the same list leaves the
// first weights in place.
void TSkinDef::ApplyVertexJointsRelation(TVertexJointsList* AVertices) {
    if (Controller() == nullptr || AVertices == nullptr) return;
    for (TJointRefDef* ref : LinkedJoints()) {
        TTransformDef* target = ref->Target();
        if (target == nullptr) {
            Fw::Log::d(Fw::Format("TSkinDef.ApplyVertexJointsRelation - target not set for reference-joint %s",
                                  ref->Joint() != nullptr ? ref->Joint()->Id() : ref->Id()));
            // Ends the whole run, not just this reference; joints added by earlier references stay
            // in the records.
            return;
        }
        auto* mesh = dynamic_cast<TMeshDef*>(target);
        if (mesh == nullptr) continue;
        TVertexIndexMap* map = mesh->VertexIndexMap();
        const bool mapped = map != nullptr && map->Count() > 0;
        // Indices and Weights are parallel arrays that can differ in length; the surplus of the
        // longer one is ignored.
        const std::size_t entries = std::min(ref->Indices.size(), ref->Weights.size());
        for (std::size_t j = 0; j < entries; ++j) {
            const std::int32_t index = ref->Indices[j];
            const float weight = ref->Weights[j];
            // Without a map the index is itself a record number, and one out of range raises. With
            // a map it is a key, and negative or unknown keys are skipped.
            if (!mapped) {
                if (index < 0 || index >= AVertices->Count())
                    throw Fw::Exception(Fw::Format("TSkinDef.ApplyVertexJointsRelation - invalid index on TVertexJointsList (%d / %d",
                                                   static_cast<std::int64_t>(j), AVertices->Count()));
                AVertices->GetItemPtr(index)->Add(ref->Joint(), weight);
                continue;
            }
            if (index < 0) continue;
            const std::vector<std::uint32_t>* numbers = map->Find(static_cast<std::uint32_t>(index));
            if (numbers == nullptr) continue;
            // One key can stand for several vertices: if key 7 maps to 12 and 30, an entry for
            // index 7 adds the joint to records 12 and 30.
            for (std::uint32_t n : *numbers)
                if (n < static_cast<std::uint32_t>(AVertices->Count()))
                    AVertices->GetItemPtr(static_cast<std::int32_t>(n))->Add(ref->Joint(), weight);
        }
    }
}

namespace {

// Every weight entry of the skin, by the vertex it refers to.
std::unordered_map<std::int32_t, std::vector<float*>> WeightsByVertex(Fw::TObjectList<TJointRefDef>& ARefs) {
    // Stores pointers into the references' Weights arrays, so callers can change weights through
    // the map. Those arrays must not be resized while the map is in use. Repeated entries of one
    // joint for the same vertex are all kept and all count towards the sum.
    std::unordered_map<std::int32_t, std::vector<float*>> r;
    for (TJointRefDef* ref : ARefs) {
        const std::size_t entries = std::min(ref->Indices.size(), ref->Weights.size());
        for (std::size_t j = 0; j < entries; ++j) r[ref->Indices[j]].push_back(&ref->Weights[j]);
    }
    return r;
}

float SumOf(const std::vector<float*>& AWeights) {
    float s = 0.0f;
    for (const float* w : AWeights) s += *w;
    return s;
}

}  // namespace

// Scales the weights in place, vertex by vertex. Unsuitable targets or a skin without skeletons or
// linked joints are left untouched without an error. If a vertex raises, the vertices treated
// before it keep their new weights.
void TSkinDef::NormalizeJointVertexWeights(float AWeightTolerance) {
    TMeshDef* mesh = TargetMesh();
    if (mesh == nullptr || mesh->VertexSource() == nullptr || mesh->VertexSource()->Length() < 1) return;
    if (Skeletons().Count() < 1 || LinkedJoints().Count() < 1) return;
    auto byVertex = WeightsByVertex(LinkedJoints());
    static const std::vector<float*> none;
    for (std::int32_t v : VerticesToTreat(mesh)) {
        auto found = byVertex.find(v);
        // Binding to the shared empty list avoids a copy; a vertex without entries then has the
        // sum 0.
        const std::vector<float*>& weights = found != byVertex.end() ? found->second : none;
        float sum = SumOf(weights);
        if (SumIsOne(sum, AWeightTolerance)) continue;
        const double divisor = std::fabs(static_cast<double>(sum));
        // Weights 1 and 3 have the sum 4 and become 0.25 and 0.75.
        for (float* w : weights) *w = static_cast<float>(static_cast<double>(*w) / divisor);
        sum = SumOf(weights);
        // Rounding can leave the new sum outside a very small tolerance, and a vertex without
        // entries stays at 0; both raise here.
        if (!SumIsOne(sum, AWeightTolerance))
            throw Fw::Exception(Fw::Format("TSkinDef.NormalizeJointVertexWeights: failed to normalize weights for vertex %d", v));
    }
}

// Only reads the weights. The preconditions are tested in a fixed order, so the first one that
// fails decides the code, and exceptions are logged and turned into -1.
std::int32_t TSkinDef::CheckMeshVerticesToBeAttachedCorrectly(float AWeightTolerance) {
    try {
        TTransformDef* target = Target();
        if (target == nullptr) return 0;
        auto* mesh = dynamic_cast<TMeshDef*>(target);
        if (mesh == nullptr || mesh->VertexSource() == nullptr || mesh->VertexSource()->Length() < 1) return 4;
        if (Skeletons().Count() < 1) return 5;
        if (LinkedJoints().Count() < 1) return 6;
        auto byVertex = WeightsByVertex(LinkedJoints());
        std::int32_t code = 0;
        for (std::int32_t v : VerticesToTreat(mesh)) {
            auto found = byVertex.find(v);
            const float sum = found != byVertex.end() ? SumOf(found->second) : 0.0f;
            code = SumIsOne(sum, AWeightTolerance) ? 0 : 2;
            if (code == 2)
                Fw::Log::d(Fw::Format("vertex #%d - invalid weight = %n (error = %d)", v, static_cast<double>(sum), code));
        }
        TVertexIndexMap* map = mesh->VertexIndexMap();
        if (map != nullptr && map->Count() > 0) {
            const std::int32_t count = mesh->VertexSource()->Length();
            // Marks the vertex source entries listed under some key of the map. The unmarked ones
            // are only logged and do not change the returned code.
            std::vector<bool> attached(static_cast<std::size_t>(count), false);
            for (const auto& pair : *map)
                for (std::uint32_t n : pair.Value)
                    if (n < static_cast<std::uint32_t>(count)) attached[n] = true;
            for (std::int32_t v = 0; v < count; ++v)
                if (!attached[static_cast<std::size_t>(v)])
                    Fw::Log::d(Fw::Format("vertex #%d - not attached to any joint (error = %d)", v, 1));
        }
        return code;
    } catch (const Fw::Exception& e) {
        Fw::Log::d(Fw::Format("TSkinDef.CheckMeshVerticesToBeAttachedCorrectly(): unexpected exception for vertex - %s",
                              e.Message()));
        return -1;
    } catch (const std::exception& e) {
        Fw::Log::d(Fw::Format("TSkinDef.CheckMeshVerticesToBeAttachedCorrectly(): unexpected exception for vertex - %s",
                              std::string(e.what())));
        return -1;
    }
}

// Paints the weights of one joint over the texture layout: each vertex sets the pixel at its
// texture coordinate, and the red channel carries the weight.
void TSkinDef::DrawJointWeights(const TJointRefDef* AJointRef, Fw::TBitmap* ABitmap) {
    if (AJointRef == nullptr || ABitmap == nullptr) return;
    TMeshDef* mesh = TargetMesh();
    if (mesh == nullptr) return;
    // Cleared before the remaining checks, so a mesh without texture coordinates gives a plain
    // black picture.
    ABitmap->Clear(0xFF000000u);
    const TVertexBuffer* vertices = mesh->VertexSource();
    if (vertices == nullptr || !vertices->HasFormat(Fw::TVertexFormat::TexCoord0) || ABitmap->IsEmpty()) return;
    Fw::TBitmapData data{};
    if (!ABitmap->Map(Fw::TMapAccess::Write, data)) return;
    const std::int32_t width = ABitmap->Width();
    const std::int32_t height = ABitmap->Height();
    const std::size_t entries = std::min(AJointRef->Indices.size(), AJointRef->Weights.size());
    for (std::size_t j = 0; j < entries; ++j) {
        const std::int32_t vertex = AJointRef->Indices[j];
        if (vertex < 0 || vertex >= vertices->Length()) continue;  // no such vertex: nothing to draw
        const TPointF uv = vertices->TexCoord0(vertex);
        const double fx = std::nearbyint(static_cast<double>(uv.X) * width);
        const double fy = std::nearbyint(static_cast<double>(uv.Y) * height);
        // Converting a double outside the int32 range is undefined in C++, so extreme coordinates
        // are clamped first.
        const auto toInt = [](double d) {
            return static_cast<std::int32_t>(std::clamp(d, -2147483648.0, 2147483647.0));
        };
        // Coordinates outside 0 to 1 land on the border. At width 256, a U of 1.0 gives 256 and is
        // limited to 255.
        const std::int32_t x = LimitInt(toInt(fx), 0, width - 1);
        const std::int32_t y = LimitInt(toInt(fy), 0, height - 1);
        // A weight of 0.5 gives 127.5 and so 127; a weight of 1 gives 255.
        const double add = std::floor(static_cast<double>(AJointRef->Weights[j]) * 255.0);
        const auto delta = static_cast<std::uint32_t>(static_cast<std::int64_t>(std::clamp(add, -1e9, 1e9)) & 0xFF);
        const TAlphaColor pixel = data.GetPixel(x, y);
        const std::uint32_t red = (((pixel >> 16) & 0xFF) + delta) & 0xFF;
        // The mask keeps alpha, green and blue. Vertices on the same pixel add up: weights 0.25
        // and 0.5 give 63 + 127 = 190.
        data.SetPixel(x, y, (pixel & 0xFF00FFFFu) | (red << 16));
    }
    ABitmap->Unmap(data);
}

// Works byte by byte, so a character of several UTF-8 bytes becomes several underscores. The
// mapping is not unique: "a:b" and "a/b" both give "a_b". An empty id stays empty.
std::string JointWeightMapFileName(std::string_view AId) {
    std::string r;
    r.reserve(AId.size());
    bool onlyPoints = true;
    for (char c : AId) {
        const bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                          c == '-' || c == '.';
        r += safe ? c : '_';
        if (c != '.') onlyPoints = false;
    }
    // ".." becomes "__", while "..a" keeps its points because it holds another character.
    if (onlyPoints) std::replace(r.begin(), r.end(), '.', '_');
    return r;
}

void TSkinDef::SaveJointWeightMaps(const std::string& APath, std::int32_t ASize) {
    static constexpr std::int32_t sizes[] = {16, 32, 128, 256, 512, 1024, 2048, 4096};
    // A size not in the list is replaced, not rounded: 100 becomes 256.
    if (std::find(std::begin(sizes), std::end(sizes), ASize) == std::end(sizes)) ASize = 256;
    // One bitmap serves all joints, since DrawJointWeights clears it for a mesh target before
    // painting.
    Fw::TBitmap bitmap(ASize, ASize);
    const std::string folder = Fw::IncludeTrailingPathDelimiter(APath);
    for (TJointRefDef* ref : LinkedJoints()) {
        DrawJointWeights(ref, &bitmap);
        // Ids come from files: the name must stay inside the folder.
        bitmap.SaveToFile(folder + JointWeightMapFileName(ref->Id()) + ".jpg");
    }
}

// ------------------------------------------------------------ vertex identity hash

std::uint64_t VertexIDGetHash(const TVertexID& AValue) {
    // The semicolon after each number keeps neighbouring indices apart: 1 and 23 give "1;23;", 12
    // and 3 give "12;3;".
    std::string text = Fw::Format("%d;%d;%d;%d;%d;", AValue.Position, AValue.Normal, AValue.Binormal, AValue.Tangent,
                                  AValue.SmoothGroup);
    // Bounds how many indices are read whatever Count says: a negative count adds none, and
    // texture indices beyond 32 do not enter the hash. The colours below are bounded at 4 in the
    // same way.
    const int textures = std::clamp<int>(AValue.Textures.Count, 0, 32);
    for (int i = 0; i < textures; ++i) text += Fw::Format("%d;", AValue.Textures.Indices[i]);
    const int colors = std::clamp<int>(AValue.Colors.Count, 0, 4);
    for (int i = 0; i < colors; ++i) text += Fw::Format("%d;", AValue.Colors.Indices[i]);
    // The text is plain ASCII, so each byte is one UTF-16 code unit.
    std::uint64_t h = 0;
    for (unsigned char c : text) {
        const std::uint64_t unit = (c >= 'A' && c <= 'Z') ? (c | 0x20u) : c;
        h ^= unit;
        h = (h >> 27) | (h << 5);
    }
    return h;
}

}  // namespace Tavolin

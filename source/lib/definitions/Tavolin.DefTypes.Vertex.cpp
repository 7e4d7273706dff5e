/*
 * Hashes, compares and stores vertex records, lists the buffer vertices made from each original
 * index, and stores mesh placements. A record is hashed by packing its fields into a fixed byte
 * image and taking that image's CRC-32 from a table built on first use. The hash reads exact bits
 * while the comparison allows small tolerances, so equal hashes still need Equals to confirm them.
 */
#include "lib/definitions/Tavolin.DefTypes.Vertex.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "lib/definitions/Tavolin.DefTypes.Mesh.h"

namespace Tavolin {

namespace {

// Stores the bits lowest byte first by shifting, so the image does not depend on the machine's
// byte order. Bits are taken as they are: 0.0 and -0.0 give different images.
void PutSingle(std::uint8_t*& p, float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    p[0] = static_cast<std::uint8_t>(bits);
    p[1] = static_cast<std::uint8_t>(bits >> 8);
    p[2] = static_cast<std::uint8_t>(bits >> 16);
    p[3] = static_cast<std::uint8_t>(bits >> 24);
    p += 4;
}

// The tolerance grows with the larger magnitude: at 1000 it is 0.00125, so 1000 and 1000.001 match
// while 1 and 1.001 do not. Zero matches only zero, and NaN matches nothing.
bool SameRelative(float a, float b) {
    const double da = a, db = b;
    const double tol = 1.25e-6 * std::max(std::fabs(da), std::fabs(db));
    return std::fabs(da - db) <= tol;
}

bool SameColor(const TAlphaColorF& a, const TAlphaColorF& b) {
    constexpr double eps = 1.5259e-5;
    return std::fabs(static_cast<double>(a.R) - b.R) <= eps && std::fabs(static_cast<double>(a.G) - b.G) <= eps &&
           std::fabs(static_cast<double>(a.B) - b.B) <= eps && std::fabs(static_cast<double>(a.A) - b.A) <= eps;
}

}  // namespace

// Fields are packed without gaps, so later offsets depend on the counts: with one texture
// coordinate and no colour the smooth group starts at byte 56, with two of each at 96. Clearing
// first gives the unused tail a fixed value. An image built elsewhere for HashOfImage must be
// packed the same way.
void TVertexData::GetHashImage(std::uint8_t (&AImage)[HashImageSize]) const {
    std::memset(AImage, 0, HashImageSize);
    std::uint8_t* p = AImage;
    for (const TPoint3D* v : {&Position, &Normal, &Binormal, &Tangent}) {
        PutSingle(p, v->X);
        PutSingle(p, v->Y);
        PutSingle(p, v->Z);
    }
    // The cap keeps the writes inside the image; coordinates past the second do not reach the
    // hash, though Equals compares them.
    for (std::size_t i = 0; i < std::min<std::size_t>(2, TexCoords.size()); ++i) {
        PutSingle(p, TexCoords[i].X);
        PutSingle(p, TexCoords[i].Y);
    }
    for (std::size_t i = 0; i < std::min<std::size_t>(2, Colors.size()); ++i) {
        PutSingle(p, Colors[i].R);
        PutSingle(p, Colors[i].G);
        PutSingle(p, Colors[i].B);
        PutSingle(p, Colors[i].A);
    }
    const auto sg = static_cast<std::uint32_t>(SmoothGroup);
    p[0] = static_cast<std::uint8_t>(sg);
    p[1] = static_cast<std::uint8_t>(sg >> 8);
    p[2] = static_cast<std::uint8_t>(sg >> 16);
    p[3] = static_cast<std::uint8_t>(sg >> 24);
    p[4] = static_cast<std::uint8_t>(Flags.Bits());
}

namespace {

// CRC-32 is linear over its message bits: the CRC of an image of fixed size
// is the CRC of the all-zero image XOR, for every byte b at position p, what
// b at p alone adds. Those parts are tabled per position, so an image costs
// one lookup per non-zero byte (most of a vertex's image is zero), with the
// very same result as running the CRC over all its bytes.
static_assert(TVertexData::HashImageSize % 4 == 0);

struct TImageCrcTable {
    std::uint32_t Zero;
    std::uint32_t Part[TVertexData::HashImageSize][256];

    TImageCrcTable() {
        std::uint32_t byteTable[256];
        for (std::uint32_t b = 0; b < 256; ++b) {
            std::uint32_t c = b;
            // The bracketed 0u - (c & 1u) is all ones when the low bit is set and zero otherwise,
            // which applies the polynomial without a branch.
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
            byteTable[b] = c;
        }
        constexpr std::size_t last = TVertexData::HashImageSize - 1;
        // The last byte's part is the register after that byte alone; each
        // earlier position's is its successor's run through one more zero byte.
        for (std::uint32_t b = 0; b < 256; ++b) Part[last][b] = byteTable[b];
        // Runs downwards because each row is derived from the one after it; the test comes before
        // the decrement, so row 0 is filled too.
        for (std::size_t p = last; p-- > 0;)
            for (std::uint32_t b = 0; b < 256; ++b) {
                const std::uint32_t r = Part[p + 1][b];
                Part[p][b] = byteTable[r & 0xFFu] ^ (r >> 8);
            }
        const std::uint8_t zeros[TVertexData::HashImageSize] = {};
        // zlib's result includes the CRC's initial and final inversion, which the parts leave out,
        // so Zero brings them in exactly once.
        Zero = static_cast<std::uint32_t>(crc32(0L, zeros, static_cast<uInt>(TVertexData::HashImageSize)));
    }
};

const TImageCrcTable& ImageCrcTable() {
    static const TImageCrcTable table;
    return table;
}

}  // namespace

std::uint64_t TVertexData::GetHash() const {
    std::uint8_t image[HashImageSize];
    GetHashImage(image);
    return HashOfImage(image);
}

std::uint64_t TVertexData::HashOfImage(const std::uint8_t (&AImage)[HashImageSize]) {
    const TImageCrcTable& table = ImageCrcTable();
    std::uint32_t crc = table.Zero;
    for (std::size_t p = 0; p < HashImageSize; p += 4) {
        std::uint32_t word;
        std::memcpy(&word, AImage + p, 4);
        // Part[p][0] is 0 at each position, so four zero bytes change nothing. The word is only
        // compared with zero, so its byte order is irrelevant.
        if (word == 0) continue;
        crc ^= table.Part[p][AImage[p]] ^ table.Part[p + 1][AImage[p + 1]] ^ table.Part[p + 2][AImage[p + 2]] ^
               table.Part[p + 3][AImage[p + 3]];
    }
    return crc;
}

bool TVertexData::Equals(const TVertexData& AOther) const {
    if (!Position.EqualsTo(AOther.Position) || !Normal.EqualsTo(AOther.Normal) ||
        !Binormal.EqualsTo(AOther.Binormal) || !Tangent.EqualsTo(AOther.Tangent))
        return false;
    if (SmoothGroup != AOther.SmoothGroup || !(Flags == AOther.Flags)) return false;
    // The loops below index both records by this one's counts, so the counts must agree first.
    if (TexCoords.size() != AOther.TexCoords.size() || Colors.size() != AOther.Colors.size()) return false;
    for (std::size_t i = 0; i < TexCoords.size(); ++i)
        if (!SameRelative(TexCoords[i].X, AOther.TexCoords[i].X) || !SameRelative(TexCoords[i].Y, AOther.TexCoords[i].Y))
            return false;
    for (std::size_t i = 0; i < Colors.size(); ++i)
        if (!SameColor(Colors[i], AOther.Colors[i])) return false;
    return true;
}

// Empty lists are left out and read back as empty. Colours are written with four decimals, so a
// channel can come back about 0.00005 off. Flags are not stored.
std::unique_ptr<TJSONObject> TVertexData::ToJSON() const {
    auto r = std::make_unique<TJSONObject>();
    r->AddPair("Position", Point3DToString(Position));
    r->AddPair("Normal", Point3DToString(Normal));
    r->AddPair("Binormal", Point3DToString(Binormal));
    r->AddPair("Tangent", Point3DToString(Tangent));
    if (!TexCoords.empty()) {
        TJSONArray& a = r->AddArray("TexCoords");
        for (const TPointF& t : TexCoords) a.Add(PointFToString(t));
    }
    if (!Colors.empty()) {
        TJSONArray& a = r->AddArray("Colors");
        for (const TAlphaColorF& c : Colors) a.Add(Vector3DToString(c, true));
    }
    r->AddPair("SmoothGroup", SmoothGroup);
    return r;
}

// The four vectors and SmoothGroup must be present; the lists may be missing. Members are assigned
// while reading, so an exception can leave the record partly changed. Flags keep their value.
void TVertexData::FromJSON(const TJSONObject& AValue) {
    auto required = [&](const char* AName, const char* AWhat) -> std::string {
        const TJSONValue* v = AValue.GetValue(AName);
        if (v == nullptr) throw Fw::Exception(Fw::Format("failed to load vertexdata from json - %s not found", AWhat));
        return v->Value();
    };
    Position = StringToPoint3D(required("Position", "position"));
    Normal = StringToPoint3D(required("Normal", "normal"));
    Binormal = StringToPoint3D(required("Binormal", "binormal"));
    Tangent = StringToPoint3D(required("Tangent", "tangent"));
    const TJSONValue* sg = AValue.GetValue("SmoothGroup");
    if (sg == nullptr) throw Fw::Exception("failed to load vertexdata from json - smoothgroup not found");
    if (!sg->Is<Fw::TJSONNumber>())
        throw Fw::Exception("failed to load vertexdata from json - smoothgroup contains invalid value");
    TexCoords.clear();
    if (const TJSONValue* t = AValue.GetValue("TexCoords"))
        for (const auto& e : t->As<TJSONArray>()) TexCoords.push_back(StringToPointF(e->Value()));
    Colors.clear();
    if (const TJSONValue* c = AValue.GetValue("Colors"))
        for (const auto& e : c->As<TJSONArray>()) Colors.push_back(ToAlphaColorF(StringToVector3D(e->Value())));
    SmoothGroup = JSONNumberToInteger(sg->As<Fw::TJSONNumber>());
}

// ------------------------------------------------------------ index map

void TVertexIndexMap::AddIndex(std::uint32_t AOriginal, std::uint32_t ACurrent) {
    // Adding 12, 15 and 12 again under 7 leaves 7 with 12, 15.
    std::vector<std::uint32_t>* list = Find(AOriginal);
    if (list == nullptr) {
        Add(AOriginal, {ACurrent});
        return;
    }
    if (std::find(list->begin(), list->end(), ACurrent) == list->end()) list->push_back(ACurrent);
}

void TVertexIndexMap::Assign(const TVertexIndexMap* AMap) {
    // Clearing comes before the null test, so null empties the map. AMap must be a different map,
    // as its entries are copied after the clearing.
    Clear();
    if (AMap == nullptr) return;
    for (const auto& pair : *AMap) Add(pair.Key, pair.Value);
}

// ------------------------------------------------------------ mesh instance

std::unique_ptr<TJSONObject> TMeshInstanceDef::ToJSON() const {
    auto r = TCustomDef::ToJSON();
    // FromJSON does not read this back; the mesh reference is set by the constructor.
    if (FMeshRef != nullptr) r->AddPair("MeshRef", FMeshRef->Id());
    r->AddPair("Position", Point3DToString(Position));
    r->AddPair("Scale", Point3DToString(Scale));
    r->AddPair("RotationAngle", Point3DToString(RotationAngle));
    r->AddPair("RotationCenter", Point3DToString(RotationCenter));
    return r;
}

void TMeshInstanceDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue) {
    TCustomDef::FromJSON(AModel, AValue);
    Position = ReadPoint3D(AValue, "Position", TPoint3D{});
    // A missing Scale becomes 0, 0, 0, the member's initial value, and not 1, 1, 1.
    Scale = ReadPoint3D(AValue, "Scale", TPoint3D{});
    RotationAngle = ReadPoint3D(AValue, "RotationAngle", TPoint3D{});
    RotationCenter = ReadPoint3D(AValue, "RotationCenter", TPoint3D{});
}

}  // namespace Tavolin

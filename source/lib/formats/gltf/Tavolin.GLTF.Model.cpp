/*
 * Loads a glTF 2.0 JSON document into a model and gives typed access to its binary data.
 * LoadFromStream parses the JSON and then runs a fixed chain of read steps, in which buffers hold
 * bytes, views select ranges of buffers and accessors describe typed elements inside views. The
 * links are raw pointers into lists owned by the model, so buffers must be read before views and
 * views before accessors. Byte ranges are not checked while the lists are built; CheckedData does
 * that when an accessor's elements are asked for. The JSON tree, cache and scene lists live just
 * for the duration of a load.
 */
#include "lib/formats/gltf/Tavolin.GLTF.Model.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "framework/rtl/IOUtils.h"
#include "framework/rtl/NetEncoding.h"
#include "framework/rtl/SysUtils.h"
#include "lib/formats/gltf/Tavolin.GLTF.Internal.h"

namespace Tavolin {

using namespace GLTFDetail;

// ---------------------------------------------------------------------------
// Types

int GLTFDataTypeComponents(TGLTFDataType AType) {
    // The default of 0 matters: it makes GetDataSize return 0, which CheckedData refuses, so an
    // accessor of undefined type cannot be read.
    switch (AType) {
        case TGLTFDataType::dtScalar: return 1;
        case TGLTFDataType::dtVec2: return 2;
        case TGLTFDataType::dtVec3: return 3;
        case TGLTFDataType::dtVec4: return 4;
        case TGLTFDataType::dtMat2: return 4;
        case TGLTFDataType::dtMat3: return 9;
        case TGLTFDataType::dtMat4: return 16;
        default: return 0;
    }
}

int GLTFComponentSize(TGLTFComponentType AType) {
    // As with the component count, 0 for an unknown type leads to a refused accessor and not to a
    // read of zero-sized elements.
    switch (AType) {
        case TGLTFComponentType::ctByte:
        case TGLTFComponentType::ctUByte: return 1;
        case TGLTFComponentType::ctShort:
        case TGLTFComponentType::ctUShort: return 2;
        case TGLTFComponentType::ctUInt:
        case TGLTFComponentType::ctFloat: return 4;
        default: return 0;
    }
}

TGLTFDataType GLTFDataTypeFromText(std::string_view AText) {
    std::string t(AText);
    // The cast to unsigned char is required, because toupper is undefined for negative values and
    // char may be signed. Upper-casing makes the match ignore case, so "vec3" is taken as VEC3.
    for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (t == "SCALAR") return TGLTFDataType::dtScalar;
    if (t == "VEC2") return TGLTFDataType::dtVec2;
    if (t == "VEC3") return TGLTFDataType::dtVec3;
    if (t == "VEC4") return TGLTFDataType::dtVec4;
    if (t == "MAT2") return TGLTFDataType::dtMat2;
    if (t == "MAT3") return TGLTFDataType::dtMat3;
    if (t == "MAT4") return TGLTFDataType::dtMat4;
    return TGLTFDataType::dtUndefined;
}

TGLTFComponentType GLTFComponentTypeFromCode(std::int64_t ACode) {
    // These are the component codes glTF takes from OpenGL. 5124, the signed 32-bit integer, is
    // not a glTF accessor type and falls to ctUnknown like any other code.
    switch (ACode) {
        case 5120: return TGLTFComponentType::ctByte;
        case 5121: return TGLTFComponentType::ctUByte;
        case 5122: return TGLTFComponentType::ctShort;
        case 5123: return TGLTFComponentType::ctUShort;
        case 5125: return TGLTFComponentType::ctUInt;
        case 5126: return TGLTFComponentType::ctFloat;
        default: return TGLTFComponentType::ctUnknown;
    }
}

void TVector4US::SetVector4UB(std::uint32_t AValue) {
    // Unpacks four bytes, lowest first, and widens them without rescaling: 0x04030201 gives X=1,
    // Y=2, Z=3, W=4, and a byte of 255 stays 255.
    X = static_cast<std::uint16_t>(AValue & 0xFF);
    Y = static_cast<std::uint16_t>((AValue >> 8) & 0xFF);
    Z = static_cast<std::uint16_t>((AValue >> 16) & 0xFF);
    W = static_cast<std::uint16_t>((AValue >> 24) & 0xFF);
}

// ---------------------------------------------------------------------------
// Buffers

void TGLTFBuffer::Hold(std::shared_ptr<const std::uint8_t[]> ABytes, std::size_t ASize) {
    // The span is built from Bytes and not from ABytes, which is empty after the move. Data does
    // not own anything, so it must be replaced together with Bytes; callers pass an ASize no
    // larger than the allocation.
    Bytes = std::move(ABytes);
    Data = std::span<const std::uint8_t>(Bytes.get(), ASize);
}

namespace {

// ASize bytes, left uninitialised for the caller to fill.
std::shared_ptr<std::uint8_t[]> NewBytes(std::size_t ASize) {
    // At least one byte is allocated, so even an empty file yields a non-null pointer. LoadStream
    // tests that pointer to tell whether a file was already read.
    return std::make_shared_for_overwrite<std::uint8_t[]>(std::max<std::size_t>(ASize, 1));
}

}  // namespace

// Takes the whole stream from its start, whatever its current position. A negative reported size
// counts as empty.
void TGLTFBuffer::LoadFromEmbedded(Fw::TStream& AStream) {
    const auto size = static_cast<std::size_t>(std::max<std::int64_t>(AStream.Size(), 0));
    auto bytes = NewBytes(size);
    AStream.SetPosition(0);
    if (size > 0) AStream.ReadBuffer(bytes.get(), static_cast<std::int64_t>(size));
    Hold(std::move(bytes), size);
    URI = "EMBEDDED";
}

void TGLTFBuffer::LoadStream(const std::string& APath) {
    // The throwaway entry is empty, so this overload reads the file itself and shares nothing with
    // later calls.
    TFileBytes none;
    LoadStream(APath, none);
}

void TGLTFBuffer::LoadStream(const std::string& APath, TFileBytes& AShared) {
    URI = APath;
    // Reuses bytes from an earlier read when they cover this buffer. After a read of 100 bytes, a
    // buffer of 60 shares them and sees the first 60, while one of 200 reads the file again. A
    // negative BufferLength means the length is not known, so the file is read whole.
    if (AShared.Bytes && BufferLength >= 0 && static_cast<std::uint64_t>(BufferLength) <= AShared.Size) {
        Hold(AShared.Bytes, static_cast<std::size_t>(BufferLength));
        return;
    }
    Fw::TFileStream file(APath, Fw::fmOpenRead | Fw::fmShareDenyNone);
    const std::int64_t size = file.Size();
    const std::int64_t wanted = BufferLength >= 0 ? BufferLength : size;
    // A file longer than byteLength is accepted and its tail ignored; a shorter one is refused
    // before anything is allocated.
    if (size < wanted)
        throw Fw::Exception(Fw::Format("buffer file \"%s\" holds %d bytes, fewer than its byteLength %d", APath, size,
                                       wanted));
    auto bytes = NewBytes(static_cast<std::size_t>(wanted));
    if (wanted > 0) file.ReadBuffer(bytes.get(), wanted);
    // The new bytes replace the shared entry. Buffers that hold the previous bytes keep them alive
    // through their own shared pointers. The copy into AShared has to come before bytes is moved
    // away on the next line.
    AShared = TFileBytes{bytes, static_cast<std::size_t>(wanted)};
    Hold(std::move(bytes), static_cast<std::size_t>(wanted));
}

void TGLTFBuffer::LoadStreamFromBase64(std::string_view AText) {
    auto decoded = std::make_shared<const std::vector<std::uint8_t>>(Fw::TBase64Encoding::DecodeStringToBytes(AText));
    const std::size_t size = decoded->size();
    // The bytes stay in the decoded vector, which the pointer keeps alive.
    std::shared_ptr<const std::uint8_t[]> bytes(decoded, decoded->data());
    // The aliasing pointer shares ownership with the vector but points at its data, so the decoded
    // bytes are not copied a second time.
    Hold(std::move(bytes), size);
    URI.clear();
}

// ---------------------------------------------------------------------------
// Accessors

std::int64_t TGLTFAccessor::GetDataSize() const {
    // Size of one element with no padding: a VEC3 of floats is 3 x 4 = 12 bytes. It is 0 when
    // either the type or the component is unknown.
    return static_cast<std::int64_t>(GLTFDataTypeComponents(_Type)) * GLTFComponentSize(Component);
}

// Proves that all elements lie inside the view and the view inside the loaded bytes, then returns
// the address of the first element and sets AStride. AReaderSize is the size of the caller's
// destination element: a smaller source element is allowed, a larger one is refused because
// copying it would overrun the destination.
const std::uint8_t* TGLTFAccessor::CheckedData(std::int64_t AReaderSize, std::int64_t& AStride) const {
    const auto fail = [this]() -> const std::uint8_t* {
        throw Fw::Exception(Fw::Format("accessor #%d exceeds its buffer view", Index));
    };
    const std::int64_t element = GetDataSize();
    if (BufferView == nullptr || BufferView->Buffer == nullptr || element <= 0 || element > AReaderSize) return fail();
    const TGLTFBufferView& view = *BufferView;
    const std::int64_t bufferSize = static_cast<std::int64_t>(view.Buffer->Data.size());
    // The view within the buffer's actual bytes (each term below 2^53, so no
    // sum overflows 64 bits).
    constexpr std::int64_t limit = std::int64_t(1) << 53;
    if (view.ByteOffset < 0 || view.ByteLength < 0 || view.ByteOffset > limit || view.ByteLength > limit ||
        view.ByteOffset + view.ByteLength > bufferSize)
        return fail();
    // A stride of zero or less means tightly packed, so the distance between elements becomes the
    // element size.
    AStride = view.ByteStride > 0 ? view.ByteStride : element;
    if (ByteOffset < 0 || ByteOffset > limit || Count < 0 || Count > limit || AStride > limit) return fail();
    if (Count > 0) {
        // offset + stride x (count - 1) + element within the view
        const std::int64_t steps = Count - 1;
        // Dividing first keeps the multiplication below from overflowing. The last element needs
        // no full stride after it: with offset 4, stride 16, 3 elements of 12 bytes, the end is 4
        // + 32 + 12 = 48, so a view of 48 bytes is enough.
        if (steps > 0 && AStride > (limit - ByteOffset) / steps) return fail();
        if (ByteOffset + AStride * steps + element > view.ByteLength) return fail();
    }
    return view.Buffer->Data.data() + view.ByteOffset + ByteOffset;
}

// Describes the elements in place, without copying them, so the buffer must outlive the result.
// With AFloats set, float components are also checked here once, and a NaN or infinity raises an
// error that names the accessor.
TGLTFElements TGLTFElements::Of(const TGLTFAccessor& AAccessor, std::int64_t AReaderSize, bool AFloats) {
    TGLTFElements r;
    r.Data = AAccessor.CheckedData(AReaderSize, r.Stride);
    r.Count = static_cast<std::size_t>(AAccessor.Count);
    r.Bytes = static_cast<std::size_t>(AAccessor.GetDataSize());
    if (AFloats && AAccessor.Component == TGLTFComponentType::ctFloat) {
        // A float is finite unless its exponent bits are all set.
        const std::size_t floats = r.Bytes / sizeof(float);
        if (r.Stride == static_cast<std::int64_t>(r.Bytes)) {
            // Tightly packed: one run of floats.
            std::uint32_t bad = 0;
            for (std::size_t k = 0; k < r.Count * floats; ++k) {
                std::uint32_t bits;
                std::memcpy(&bits, r.Data + k * sizeof(float), sizeof bits);
                // Failures are gathered with OR and reported after the loop. The mask isolates the
                // exponent: 1.0 is 0x3F800000 and passes, while infinity, 0x7F800000, has all the
                // exponent bits set and fails. memcpy is used because the data need not be aligned
                // for a float.
                bad |= static_cast<std::uint32_t>((bits & 0x7F800000u) == 0x7F800000u);
            }
            if (bad != 0) throw Fw::Exception(Fw::Format("invalid number in accessor #%d", AAccessor.Index));
            return r;
        }
        // With a wider stride, just the element's own floats are tested. The bytes between
        // elements may belong to other interleaved attributes and need not be valid floats.
        for (std::size_t i = 0; i < r.Count; ++i) {
            const std::uint8_t* e = r.Data + static_cast<std::int64_t>(i) * r.Stride;
            std::uint32_t bad = 0;
            for (std::size_t k = 0; k < floats; ++k) {
                std::uint32_t bits;
                std::memcpy(&bits, e + k * sizeof(float), sizeof bits);
                bad |= static_cast<std::uint32_t>((bits & 0x7F800000u) == 0x7F800000u);
            }
            if (bad != 0) throw Fw::Exception(Fw::Format("invalid number in accessor #%d", AAccessor.Index));
        }
    }
    return r;
}

void TGLTFElements::CopyShort(void* ATo, const std::uint8_t* AFrom, std::size_t ABytes) {
    // There is no bounds check here. The caller must pass a size that fits the destination, which
    // Of ensures when it was given that destination's size as AReaderSize.
    std::memcpy(ATo, AFrom, ABytes);
}

// Copies the elements into a new vector as raw bytes, with no conversion between component types.
// An element shorter than T fills just the front of it: a VEC3 of floats read as TQuatRaw sets X,
// Y and Z and leaves W at 0.
template <class T>
std::vector<T> TGLTFAccessor::ReadAs() const {
    std::int64_t stride = 0;
    const std::uint8_t* src = CheckedData(static_cast<std::int64_t>(sizeof(T)), stride);
    const std::size_t element = static_cast<std::size_t>(GetDataSize());
    // The allocation must follow CheckedData. By then Count is known to fit the bytes really
    // loaded, so a huge count in the document fails the check instead of asking for a huge vector.
    std::vector<T> result(static_cast<std::size_t>(Count));
    // One block copy is right just when neither the element nor the stride leaves gaps relative to
    // T; otherwise elements are copied one at a time.
    if (element == sizeof(T) && stride == static_cast<std::int64_t>(sizeof(T))) {
        if (!result.empty()) std::memcpy(result.data(), src, result.size() * sizeof(T));
    } else {
        for (std::size_t i = 0; i < result.size(); ++i)
            std::memcpy(reinterpret_cast<std::uint8_t*>(&result[i]), src + static_cast<std::int64_t>(i) * stride,
                        element);
    }
    return result;
}

// ReadAs is defined in this source file, so other files can link just to the types instantiated
// here and further down. A new element type needs its own line.
template std::vector<std::uint8_t> TGLTFAccessor::ReadAs<std::uint8_t>() const;
template std::vector<std::int8_t> TGLTFAccessor::ReadAs<std::int8_t>() const;
template std::vector<std::int16_t> TGLTFAccessor::ReadAs<std::int16_t>() const;
template std::vector<std::uint16_t> TGLTFAccessor::ReadAs<std::uint16_t>() const;
template std::vector<std::uint32_t> TGLTFAccessor::ReadAs<std::uint32_t>() const;
template std::vector<TVector4I> TGLTFAccessor::ReadAs<TVector4I>() const;
template std::vector<TVector4UB> TGLTFAccessor::ReadAs<TVector4UB>() const;
template std::vector<TVector4US> TGLTFAccessor::ReadAs<TVector4US>() const;

namespace {

// Float elements read and checked: every number a kept float accessor
// gives must be finite.
template <class T>
std::vector<T> ReadFloats(const TGLTFAccessor& AAccessor) {
    std::vector<T> result = AAccessor.ReadAs<T>();
    // The result is scanned as a flat run of floats, including parts of T the source did not fill,
    // so T must consist of floats alone. Data with another component type skips the scan.
    if (AAccessor.Component == TGLTFComponentType::ctFloat) {
        const auto* f = reinterpret_cast<const float*>(result.data());
        const std::size_t n = result.size() * (sizeof(T) / sizeof(float));
        for (std::size_t i = 0; i < n; ++i)
            if (!std::isfinite(f[i]))
                throw Fw::Exception(Fw::Format("invalid number in accessor #%d", AAccessor.Index));
    }
    return result;
}

// Plain landing place for the raw bytes, in the file's X, Y, Z, W order. AsQ3DFArray then builds
// the real quaternions through Create, so it does not depend on the memory layout of
// TQuaternion3D.
struct TQuatRaw {
    float X, Y, Z, W;
};

}  // namespace

// The float-based types are instantiated here because TQuatRaw has to be declared first.
template std::vector<float> TGLTFAccessor::ReadAs<float>() const;
template std::vector<TPointF> TGLTFAccessor::ReadAs<TPointF>() const;
template std::vector<TPoint3D> TGLTFAccessor::ReadAs<TPoint3D>() const;
template std::vector<TVector3D> TGLTFAccessor::ReadAs<TVector3D>() const;
template std::vector<TAlphaColorF> TGLTFAccessor::ReadAs<TAlphaColorF>() const;
template std::vector<TMatrix3D> TGLTFAccessor::ReadAs<TMatrix3D>() const;
template std::vector<TQuatRaw> TGLTFAccessor::ReadAs<TQuatRaw>() const;

std::vector<float> TGLTFAccessor::AsFloatArray() const { return ReadFloats<float>(*this); }
std::vector<TPointF> TGLTFAccessor::AsVec2FArray() const { return ReadFloats<TPointF>(*this); }
std::vector<TPoint3D> TGLTFAccessor::AsVec3FArray() const { return ReadFloats<TPoint3D>(*this); }
std::vector<TVector3D> TGLTFAccessor::AsVec4FArray() const { return ReadFloats<TVector3D>(*this); }
std::vector<TAlphaColorF> TGLTFAccessor::AsAlphaColorFArray() const { return ReadFloats<TAlphaColorF>(*this); }
std::vector<TMatrix3D> TGLTFAccessor::AsMatrix3DArray() const { return ReadFloats<TMatrix3D>(*this); }

std::vector<TQuaternion3D> TGLTFAccessor::AsQ3DFArray() const {
    const std::vector<TQuatRaw> raw = ReadFloats<TQuatRaw>(*this);
    std::vector<TQuaternion3D> result;
    result.reserve(raw.size());
    for (const TQuatRaw& q : raw) result.push_back(TQuaternion3D::Create(q.X, q.Y, q.Z, q.W));
    return result;
}

// ---------------------------------------------------------------------------
// The model

TGLTFModel::TGLTFModel(TMeshDef* AOwner, TTavolinAssetsPackage* APackage) : TModelDef(AOwner, APackage) {}

TGLTFModel::~TGLTFModel() {
    FScene.reset();
    FCache.reset();
    FJSON.reset();
}

void TGLTFModel::LoadFromFile(const std::string& AFileName) {
    // Writing by others is denied while the document is parsed, since the stream stays open for
    // the whole load.
    Fw::TFileStream file(AFileName, Fw::fmOpenRead | Fw::fmShareDenyWrite);
    LoadFromStream(file, AFileName, TTavolinLoadOptions(AFileName));
}

// Follows Filename, which LoadFromStream sets before anything else; buffer names in the document
// are resolved against this folder.
std::string TGLTFModel::BaseDir() const { return Fw::IncludeTrailingPathDelimiter(Fw::ExtractFileDir(Filename())); }

// Buffers, views and accessors are held through owning pointers, so a reference obtained here
// survives growth of its list, but not the clearing of that list at the next load.
TGLTFAccessor& TGLTFModel::GetAccessor(std::int64_t AIndex) { return *FAccessors[CheckIndex(AIndex, FAccessors.size())]; }
TGLTFBufferView& TGLTFModel::GetView(std::int64_t AIndex) { return *FViews[CheckIndex(AIndex, FViews.size())]; }
TMaterialDef* TGLTFModel::GetOrderedMaterial(std::int64_t AIndex) {
    return FOrderedMaterials[CheckIndex(AIndex, FOrderedMaterials.size())];
}
TGLTFNode* TGLTFModel::GetNode(std::int64_t AIndex) { return FNodes[CheckIndex(AIndex, FNodes.size())]; }

// Drops what is needed just during a load. TCleanUp calls it before it frees the JSON. FBuffers,
// FViews and FAccessors are not touched here; their read steps empty them at the start of the next
// load.
void TGLTFModel::ClearDocumentLists() {
    FScene.reset();
    FNodes.clear();
    FOrderedMeshes.clear();
    FNodeArray = nullptr;
    FMeshArray = nullptr;
}

void TGLTFModel::LoadFromStream(Fw::TStream& AStream, const std::string& APath, const TTavolinLoadOptions& AOpts) {
    SetFilename(APath);
    FCache = std::make_unique<TGLTFCache>(0);
    // The destructor runs on success and on any exception alike, so a failed load leaves no JSON
    // tree or cache behind.
    struct TCleanUp {
        TGLTFModel& M;
        ~TCleanUp() {
            M.ClearDocumentLists();
            M.FCache.reset();
            M.FJSON.reset();
        }
    } cleanUp{*this};

    AStream.SetPosition(0);
    // A binary container begins with "glTF" (no JSON text does).
    char magic[4] = {};
    // A stream shorter than four bytes fails the first test and goes on to the JSON parser, which
    // reports the problem.
    if (AStream.Read(magic, 4) == 4 && std::memcmp(magic, "glTF", 4) == 0) {
        throw Fw::Exception(Fw::Format("binary glTF (.glb) not supported - only glTF JSON documents (.gltf) are read%s",
                                       APath.empty() ? std::string()
                                                     : Fw::Format(" (in \"%s\")", Fw::EscapeForMessage(APath, 256))));
    }
    // The magic test has consumed up to four bytes, so the parser must start again from the
    // beginning.
    AStream.SetPosition(0);
    TJSONValue::TParseError error;
    std::unique_ptr<TJSONValue> value = TJSONValue::ParseJSONValue(AStream, &error);
    if (!value)
        throw Fw::Exception(Fw::Format("failed to read gltf json file \"%s\" at offset %d: %s",
                                       Fw::EscapeForMessage(APath, 256), error.Offset,
                                       Fw::EscapeForMessage(error.Message)));
    // Every other error names the document it was met in.
    try {
        // Called for its type check alone. Ownership passes to FJSON afterwards, so if the check
        // throws, value still owns the tree and frees it.
        value->As<TJSONObject>();
        FJSON.reset(static_cast<TJSONObject*>(value.release()));
        FOptions = AOpts;

        CheckVersionAndExtensions();
        // The order of these steps is binding: views look up their buffer by index in FBuffers,
        // and accessors their view in FViews, so the earlier list must be complete.
        ReadBuffers();
        ReadBufferViews();
        ReadAccessors();
        ReadImages();
        ReadSamplers();
        ReadTextures();
        ReadMaterials();
        ReadScene();
        ReadSkins();
        ReadMeshes();
        ReadJoints();
        PostLinking();
        ReadAnimations();
    } catch (Fw::Exception& e) {
        // The exception is changed in place and rethrown with a bare throw, which keeps its
        // original type. Other exception types pass through without the document name.
        if (!APath.empty()) e.SetMessage(e.Message() + Fw::Format(" (in \"%s\")", Fw::EscapeForMessage(APath, 256)));
        throw;
    }
}

namespace {

// The parts of a data URI between ':', ';' and ',' (an empty last part is
// left out); views of AText.
std::vector<std::string_view> SplitDataURI(std::string_view AText) {
    // "data:application/octet-stream;base64,AAAA" gives "data", "application/octet-stream",
    // "base64" and "AAAA". The base64 alphabet has none of the three separators, so the payload
    // stays in one piece.
    std::vector<std::string_view> parts;
    std::size_t from = 0;
    for (std::size_t at = 0; at < AText.size(); ++at) {
        const char c = AText[at];
        if (c == ':' || c == ';' || c == ',') {
            parts.push_back(AText.substr(from, at - from));
            from = at + 1;
        }
    }
    if (from < AText.size()) parts.push_back(AText.substr(from));
    return parts;
}

// True for a name that is absolute or climbs above the folder it is read
// from ("..", "/", "\\", a drive letter, a scheme such as "http:").
bool LeavesFolder(std::string_view AName) {
    if (AName.empty()) return false;
    if (AName.front() == '/' || AName.front() == '\\') return true;
    const std::size_t colon = AName.find(':');
    const std::size_t slash = AName.find_first_of("/\\");
    if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) return true;
    // Depth counts folders entered so far. "a/../b" goes 1, 0, 1 and stays inside; "a/../../b"
    // goes 1, 0, -1 and is reported at once, even if later parts would climb down again. Empty
    // parts and "." change nothing.
    int depth = 0;
    std::size_t pos = 0;
    while (pos <= AName.size()) {
        std::size_t end = AName.find_first_of("/\\", pos);
        if (end == std::string_view::npos) end = AName.size();
        const std::string_view part = AName.substr(pos, end - pos);
        if (part == "..") {
            if (--depth < 0) return true;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        pos = end + 1;
    }
    return false;
}

std::string LowerCase(std::string AText) {
    for (char& c : AText) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return AText;
}

}  // namespace

// "%XX" sequences decoded; anything malformed stays as written.
std::string GLTFPercentDecode(std::string_view AText) {
    std::string out;
    out.reserve(AText.size());
    for (std::size_t i = 0; i < AText.size(); ++i) {
        // Both digits must exist, so a "%" in the last two places is copied as it is. Checking
        // them first also keeps stoi from throwing.
        if (AText[i] == '%' && i + 2 < AText.size() + 0 && std::isxdigit(static_cast<unsigned char>(AText[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(AText[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(AText.substr(i + 1, 2)), nullptr, 16));
            // Skips the two digits, so decoded text is not decoded again: "%2520" becomes "%20",
            // not a space.
            i += 2;
        } else {
            out += AText[i];
        }
    }
    return out;
}

// Documents of another version, and extensions the document requires that
// this reader does not read, are refused by name.
void TGLTFModel::CheckVersionAndExtensions() {
    // A missing asset or version is tolerated; just a stated version is tested. The dot in the
    // prefix matters: "2.0" and "2.1" pass, "20" does not.
    if (const TJSONValue* asset = Member(*FJSON, "asset"); IsObject(asset)) {
        if (const TJSONValue* version = Member(asset->As<TJSONObject>(), "version"); IsText(version)) {
            const std::string text(version->As<Fw::TJSONString>().Text());
            if (text.rfind("2.", 0) != 0 && text != "2")
                throw Fw::Exception(Fw::Format("glTF version \"%s\" not supported - only glTF 2.0 is read",
                                               Fw::EscapeForMessage(text)));
        }
    }
    // glTF 1.0 stored buffers as an object keyed by name, where 2.0 uses an array, so this
    // recognises old documents that state no version.
    if (const TJSONValue* buffers = Member(*FJSON, "buffers"); IsObject(buffers))
        throw Fw::Exception("glTF 1.0 document not supported - only glTF 2.0 is read");
    static const char* const Known[] = {"KHR_materials_pbrSpecularGlossiness", "KHR_materials_emissive_strength",
                                        "KHR_materials_specular", "KHR_materials_unlit"};
    const TJSONValue* required = Member(*FJSON, "extensionsRequired");
    // Extensions are refused just when listed as required. One that is merely used can be ignored,
    // since the document promises to be loadable without it.
    if (!IsArray(required)) return;
    for (const auto& entry : required->As<TJSONArray>()) {
        if (!IsText(entry.get())) continue;
        const std::string name(entry->As<Fw::TJSONString>().Text());
        if (std::find(std::begin(Known), std::end(Known), name) == std::end(Known))
            throw Fw::Exception(
                Fw::Format("required extension \"%s\" not supported", Fw::EscapeForMessage(name)));
    }
}

void TGLTFModel::ReadBuffers() {
    const TJSONValue* section = Member(*FJSON, "buffers");
    if (section == nullptr) throw Fw::Exception("buffers node not found");
    FBuffers.clear();
    // Lives for this call alone. Buffers that share a file keep its bytes alive by themselves once
    // the map is gone.
    std::unordered_map<std::string, TGLTFBuffer::TFileBytes> files;
    for (const auto& entry : section->As<TJSONArray>()) {
        const TJSONObject& obj = entry->As<TJSONObject>();
        auto buffer = std::make_unique<TGLTFBuffer>();
        if (const TJSONValue* len = Member(obj, "byteLength"); IsNumber(len)) {
            // Must be set before the bytes are loaded, because LoadStream uses BufferLength to
            // decide how much to read and whether shared bytes suffice.
            buffer->BufferLength = WholeNumber(*len);
            if (buffer->BufferLength < 0)
                throw Fw::Exception(Fw::Format("buffer #%d has a negative byteLength", FBuffers.size()));
        }
        const TJSONValue* uri = Member(obj, "uri");
        if (uri != nullptr) {
            const std::string_view text = uri->As<Fw::TJSONString>().Text();
            if (text.starts_with("data:")) {
                const std::vector<std::string_view> parts = SplitDataURI(text);
                // An empty payload yields three parts and is refused here. An extra parameter
                // before "base64" shifts the parts, so it fails the encoding test below.
                if (parts.size() < 4) throw Fw::Exception("invalid embedded data container - missing information");
                const std::string media = LowerCase(std::string(parts[1]));
                if (media != "application/gltf-buffer" && media != "application/octet-stream")
                    throw Fw::Exception(
                        "invalid embedded data format - \"application/gltf-buffer\"|\"application/octet-stream\" "
                        "expected");
                if (LowerCase(std::string(parts[2])) != "base64")
                    throw Fw::Exception("invalid embedded data container format - currently only \"base64\" supported");
                buffer->LoadStreamFromBase64(parts[3]);
            } else {
                const std::string name(text);
                // Both spellings are tested, because either may be opened. "%2E%2E/x" looks like
                // an ordinary folder name as written but decodes to "../x".
                if (LeavesFolder(name) || LeavesFolder(GLTFPercentDecode(name)))
                    throw Fw::Exception(
                        Fw::Format("buffer file \"%s\" lies outside the document's folder", Fw::EscapeForMessage(name)));
                // The name as written wins, so a file really called "my%20mesh.bin" is found; "my
                // mesh.bin" is tried just when that one does not exist.
                std::string path = BaseDir() + name;
                if (!Fw::FileExists(path)) {
                    const std::string decoded = BaseDir() + GLTFPercentDecode(name);
                    if (!Fw::FileExists(decoded)) throw Fw::Exception(Fw::Format("buffer file \"%s\" not found", path));
                    path = decoded;
                }
                // Each file is read once, however many buffers name it.
                buffer->LoadStream(path, files[path]);
            }
        } else {
            // A buffer without a uri takes its bytes from the storage named "BIN" in the load
            // options, if the caller supplied one.
            Fw::TStream* bin = FOptions.GetStorage("BIN");
            if (bin == nullptr) throw Fw::Exception("missing \"uri\" property in \"buffer\" object");
            buffer->LoadFromEmbedded(*bin);
        }
        FBuffers.push_back(std::move(buffer));
    }
}

void TGLTFModel::ReadBufferViews() {
    const TJSONValue* section = Member(*FJSON, "bufferViews");
    if (section == nullptr) throw Fw::Exception("bufferViews node not found");
    FViews.clear();
    for (const auto& entry : section->As<TJSONArray>()) {
        const TJSONObject& obj = entry->As<TJSONObject>();
        auto view = std::make_unique<TGLTFBufferView>();
        const TJSONValue* buffer = Member(obj, "buffer");
        if (!IsNumber(buffer)) throw Fw::Exception("\"buffer\" property not found or of invalid type");
        // The pointer refers to the buffer object itself, not to a slot in the list, so it is
        // unaffected by the vector's reallocation.
        view->Buffer = FBuffers[CheckIndex(WholeNumber(*buffer), FBuffers.size())].get();
        if (const TJSONValue* v = Member(obj, "byteOffset"); IsNumber(v)) view->ByteOffset = WholeNumber(*v);
        if (const TJSONValue* v = Member(obj, "byteLength"); IsNumber(v)) view->ByteLength = WholeNumber(*v);
        if (const TJSONValue* v = Member(obj, "byteStride"); IsNumber(v)) view->ByteStride = WholeNumber(*v);
        // Target is a 32-bit field, so an outsized number is clamped to its range instead of
        // wrapping to an unrelated value.
        if (const TJSONValue* v = Member(obj, "target"); IsNumber(v))
            view->Target = static_cast<std::int32_t>(std::clamp<std::int64_t>(WholeNumber(*v), INT32_MIN, INT32_MAX));
        FViews.push_back(std::move(view));
    }
}

void TGLTFModel::ReadAccessors() {
    const TJSONValue* section = Member(*FJSON, "accessors");
    if (section == nullptr) throw Fw::Exception("accessor node not found");
    FAccessors.clear();
    int index = 0;
    for (const auto& entry : section->As<TJSONArray>()) {
        const TJSONObject& obj = entry->As<TJSONObject>();
        auto accessor = std::make_unique<TGLTFAccessor>();
        // Kept so that later errors can name the accessor by its position in the document.
        accessor->Index = index++;
        const TJSONValue* view = Member(obj, "bufferView");
        if (!IsNumber(view)) throw Fw::Exception("\"bufferView\" property not found or of invalid type");
        accessor->BufferView = FViews[CheckIndex(WholeNumber(*view), FViews.size())].get();
        if (const TJSONValue* v = Member(obj, "byteOffset"); IsNumber(v)) accessor->ByteOffset = WholeNumber(*v);
        // An unrecognised type or component code raises no error here. It gives an element size of
        // 0, so the failure appears when the accessor is read, and an unused accessor does not
        // block the load.
        if (const TJSONValue* v = Member(obj, "type"); IsText(v))
            accessor->_Type = GLTFDataTypeFromText(v->As<Fw::TJSONString>().Text());
        if (const TJSONValue* v = Member(obj, "componentType"); IsNumber(v))
            accessor->Component = GLTFComponentTypeFromCode(WholeNumber(*v));
        const TJSONValue* count = Member(obj, "count");
        if (!IsNumber(count)) throw Fw::Exception("accessor \"count\" property not found");
        accessor->Count = WholeNumber(*count);
        // Refused outright, since reading the base view alone would silently give elements without
        // their sparse replacements.
        if (IsObject(Member(obj, "sparse"))) throw Fw::Exception("sparse accessor not supported");
        FAccessors.push_back(std::move(accessor));
    }
}

}  // namespace Tavolin

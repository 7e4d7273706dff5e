/*
 * Writes and reads BSON documents as JSON tokens. The writer leaves a four-byte gap at the head of
 * each container, counts the bytes put into it and fills in the lengths on a flush, so its stream
 * must be able to seek back. A further class walks a JSON tree and drives that writer. The reader
 * pulls one token per call from a stream or from memory and keeps a stack of open containers,
 * whose byte positions decide whether another element or the end comes next. Malformed data raises
 * an exception, while data that stops early may simply end the reading.
 */
#include "lib/formats/tvx/Tavolin.BSON.h"

#include "lib/definitions/Tavolin.DefTypes.NumberRuns.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "framework/rtl/Format.h"

namespace Tavolin {

using Fw::EJsonReaderException;
using Fw::EJsonWriterException;
using Fw::TJsonContainerType;
using Fw::TJsonToken;

// The reader depends on this too: it copies lengths, integers and doubles straight from the data
// into variables.
static_assert(std::endian::native == std::endian::little, "BSON is written with little-endian stores");

namespace {

// An element is one of these bytes, a zero-ended key and then the value bytes, whose layout
// follows from the type. The constants are unsigned because 0xFF would turn negative in a signed
// byte and no longer match what is read.
constexpr std::uint8_t btDouble = 0x01, btString = 0x02, btDocument = 0x03, btArray = 0x04, btBinary = 0x05,
                       btUndefined = 0x06, btOid = 0x07, btBoolean = 0x08, btDate = 0x09, btNull = 0x0A,
                       btRegEx = 0x0B, btDBRef = 0x0C, btCode = 0x0D, btSymbol = 0x0E, btCodeWScope = 0x0F,
                       btInt32 = 0x10, btTimestamp = 0x11, btInt64 = 0x12, btMaxKey = 0x7F, btMinKey = 0xFF;

// Narrows a size or stream position to the signed 32-bit field BSON uses for lengths: 2147483647
// passes, 2147483648 throws. Callers add up in 64 bits first, so the sum cannot wrap before it is
// tested.
std::int32_t Checked32(std::int64_t v) {
    if (v < 0 || v > std::numeric_limits<std::int32_t>::max())
        throw EJsonWriterException("BSON data exceeds the 2 GiB a document can hold");
    return static_cast<std::int32_t>(v);
}

// Whole seconds between 1970-01-01 and the date-time, times 1000.
std::int64_t DateTimeToBsonMilliseconds(Fw::TDateTime value) {
    // Day 25569 of a TDateTime is 1970-01-01 and a day has 86400000 ms, so 25569.5 gives 43200000.
    // Rounding comes first because a time held as a fraction of a day can land a hair under a full
    // second, which the cut below would turn into the second before.
    const double ms = std::round((value - 25569.0) * 86400000.0);
    // Put as a negated less-than so that NaN, which fails every comparison, is refused as well.
    // The bound lies just under the int64 limit of about 9.22e18 and keeps the cast below defined.
    if (!(std::fabs(ms) < 9.2e18)) throw EJsonWriterException("date-time out of range for BSON");
    const auto whole = static_cast<std::int64_t>(ms);
    // Integer division cuts toward zero: 1999 becomes 1000 and -1500 becomes -1000.
    return (whole / 1000) * 1000;
}

}  // namespace

// ---------------------------------------------------------------------------
// TBsonWriter

TBsonWriter::TBsonWriter(Fw::TStream& stream) : FStream(stream) {}

// Closes a writer that is still open while the members of this class exist; the base destructor
// would run too late for that. The state test keeps an explicit Close from being repeated.
TBsonWriter::~TBsonWriter() {
    try {
        if (WriteState() != TState::Closed) Close();
    } catch (...) {
        // A destructor cannot report; the bytes stay as far as they got.
    }
}

// Writes bytes and adds them to the innermost open container. FParent must be set, which
// CheckValuePlace ensures for values. Length fields and closing zeros of containers go directly to
// FStream instead, because ComputeSizes adds those five bytes itself.
void TBsonWriter::WriteCounted(const void* data, std::size_t size) {
    FStream.WriteBuffer(data, static_cast<std::int64_t>(size));
    FParent->FValuesSize = Checked32(static_cast<std::int64_t>(FParent->FValuesSize) + static_cast<std::int64_t>(size));
}

// Has to run before the first byte of a value: it makes sure a container is open, which
// WriteCounted relies on, and then passes the token to the base class to keep its state in step.
void TBsonWriter::CheckValuePlace(TJsonToken token) {
    if (!FParent)
        throw EJsonWriterException(
            Fw::Format("token %s cannot stand outside a BSON document", Fw::JsonTokenName(token)));
    InternalWriteValue(token);
}

// Writes the type byte and the key. Array elements get their index as decimal text, "0", "1" and
// so on, and FIndex moves on only here. The + 1 takes in the zero that c_str() guarantees, so key
// "id" costs four bytes with its type.
void TBsonWriter::WriteElementHead(std::uint8_t type) {
    WriteCounted(&type, 1);
    if (FParent->FIsArray) {
        const std::string key = std::to_string(FParent->FIndex++);
        WriteCounted(key.c_str(), key.size() + 1);
    } else {
        WriteCounted(FPropertyName.c_str(), FPropertyName.size() + 1);
    }
}

void TBsonWriter::WriteBsonString(std::string_view s) {
    // The stored length includes the final zero: "abc" is written as length 4, three bytes and a
    // zero, eight bytes in all. Since the length is explicit, the text itself may contain zero
    // bytes.
    const std::int32_t len = Checked32(static_cast<std::int64_t>(s.size()) + 1);
    WriteCounted(&len, 4);
    WriteCounted(s.data(), s.size());
    const std::uint8_t zero = 0;
    WriteCounted(&zero, 1);
}

void TBsonWriter::WriteStart(bool isArray) {
    const TJsonToken token = isArray ? TJsonToken::StartArray : TJsonToken::StartObject;
    // FParent is null again once the root has ended, but FRoot stays, and that is how a second
    // root is recognised.
    if (!FParent && FRoot) throw EJsonWriterException("a BSON writer holds one document; rewind it first");
    if (Top() >= Fw::JSONMaxDepth)
        throw EJsonWriterException(Fw::Format("BSON nesting deeper than %d levels", Fw::JSONMaxDepth));
    // Taken before anything is written, and used as the place of the length field for the root,
    // which has no element head.
    const std::int32_t position = Checked32(FStream.Position());
    InternalWriteStart(token, isArray ? TJsonContainerType::Array : TJsonContainerType::Object);
    // The head belongs to the enclosing container, so it must be written while FParent still
    // points there. After the switch below, bytes count for the new container.
    if (FParent) WriteElementHead(isArray ? btArray : btDocument);
    auto c = std::make_unique<TBsonContainer>();
    c->FParent = FParent;
    c->FIsArray = isArray;
    // Remembers where the length field starts so that ComputeSizes can come back to it. For a
    // nested container that is after the type byte and key just written.
    c->FPosition = FParent ? Checked32(FStream.Position()) : position;
    TBsonContainer* raw = c.get();
    // Ownership runs downward: a container owns its children and FRoot owns the whole tree. The
    // FParent pointers only refer to nodes, so raw stays valid after the move.
    if (FParent) FParent->FChildren.push_back(std::move(c));
    else FRoot = std::move(c);
    FParent = raw;
    // The length is unknown until the content is complete, so four zero bytes hold its place.
    const std::int32_t placeholder = 0;
    FStream.WriteBuffer(&placeholder, 4);
}

void TBsonWriter::WriteEnd(bool isArray) {
    if (!FParent || FParent->FIsArray != isArray) {
        // Let the base class report the token out of order.
        InternalWriteEnd(isArray ? TJsonContainerType::Array : TJsonContainerType::Object);
        return;
    }
    // The base class comes before the closing zero, so a token it refuses by throwing leaves no
    // stray byte in the stream. The container node stays in the tree after its end because its
    // size is still to be written.
    InternalWriteEnd(isArray ? TJsonContainerType::Array : TJsonContainerType::Object);
    const std::uint8_t zero = 0;
    FStream.WriteBuffer(&zero, 1);
    FParent = FParent->FParent;
}

void TBsonWriter::WriteEndContainer(TJsonContainerType container) { WriteEnd(container == TJsonContainerType::Array); }

void TBsonWriter::WriteStartObject() { WriteStart(false); }
void TBsonWriter::WriteEndObject() { WriteEnd(false); }
void TBsonWriter::WriteStartArray() { WriteStart(true); }
void TBsonWriter::WriteEndArray() { WriteEnd(true); }

// Only stores the name. In BSON the type byte stands before the key, and the type is not known
// until the value arrives, so WriteElementHead writes both. The text is copied, and the caller's
// buffer need not outlive the call.
void TBsonWriter::WritePropertyName(std::string_view name) {
    // A key is written up to a zero byte; one inside it would corrupt the
    // document.
    if (name.find('\0') != std::string_view::npos)
        throw EJsonWriterException("a BSON key cannot contain a zero byte");
    InternalWritePropertyName();
    FPropertyName.assign(name);
}

void TBsonWriter::WriteValue(double value) {
    CheckValuePlace(TJsonToken::Float);
    WriteElementHead(btDouble);
    WriteCounted(&value, 8);
}

void TBsonWriter::WriteValue(std::string_view value) {
    CheckValuePlace(TJsonToken::String);
    // Under this setting an empty text leaves out the whole element, key included. In an array
    // FIndex does not move either, so the next value takes the index. The check above has already
    // reported the value to the base class.
    if (value.empty() && EmptyValueHandling == Fw::TJsonEmptyValueHandling::Null) return;
    WriteElementHead(btString);
    WriteBsonString(value);
}

void TBsonWriter::WriteValue(const std::vector<std::uint8_t>& bytes, TJsonBinaryType binaryType) {
    CheckValuePlace(TJsonToken::Bytes);
    if (bytes.empty() && EmptyValueHandling == Fw::TJsonEmptyValueHandling::Null) return;
    WriteElementHead(btBinary);
    // Unlike the length of a string, this one counts the data bytes alone, without the subtype
    // byte or a terminator.
    const std::int32_t len = Checked32(static_cast<std::int64_t>(bytes.size()));
    WriteCounted(&len, 4);
    const auto subtype = static_cast<std::uint8_t>(binaryType);
    WriteCounted(&subtype, 1);
    if (!bytes.empty()) WriteCounted(bytes.data(), bytes.size());
}

void TBsonWriter::WriteValue(const Fw::TGUID& value) {
    // The in-memory layout of the GUID: its first three fields little-endian.
    std::vector<std::uint8_t> bytes(16);
    // Fields are copied one by one, which gives the 4 + 2 + 2 + 8 byte layout whatever padding the
    // struct may have.
    std::memcpy(bytes.data(), &value.D1, 4);
    std::memcpy(bytes.data() + 4, &value.D2, 2);
    std::memcpy(bytes.data() + 6, &value.D3, 2);
    std::memcpy(bytes.data() + 8, value.D4, 8);
    WriteValue(bytes, TJsonBinaryType::UUID);
}

void TBsonWriter::WriteValue(const TJsonOid& value) {
    CheckValuePlace(TJsonToken::Oid);
    WriteElementHead(btOid);
    WriteCounted(value.Bytes.data(), 12);
}

void TBsonWriter::WriteValue(bool value) {
    CheckValuePlace(TJsonToken::Boolean);
    WriteElementHead(btBoolean);
    const std::uint8_t b = value ? 1 : 0;
    WriteCounted(&b, 1);
}

void TBsonWriter::WriteValue(std::int32_t value) {
    CheckValuePlace(TJsonToken::Integer);
    WriteElementHead(btInt32);
    WriteCounted(&value, 4);
}

// Keeps the bit pattern, as BSON has no unsigned 32-bit type: 4294967295 is stored as -1.
void TBsonWriter::WriteValue(std::uint32_t value) { WriteValue(static_cast<std::int32_t>(value)); }

void TBsonWriter::WriteValue(std::int64_t value) {
    CheckValuePlace(TJsonToken::Integer);
    WriteElementHead(btInt64);
    WriteCounted(&value, 8);
}

void TBsonWriter::WriteValue(std::uint64_t value) { WriteValue(static_cast<std::int64_t>(value)); }

void TBsonWriter::WriteValue(const TJsonRegEx& value) {
    // Both texts are stored zero-ended and without a length, so an inner zero would make a reader
    // take the rest for the next field. The test precedes CheckValuePlace, and a refused value
    // therefore changes neither state nor stream.
    if (value.Expression.find('\0') != std::string::npos || value.Options.find('\0') != std::string::npos)
        throw EJsonWriterException("a BSON regular expression cannot contain a zero byte");
    CheckValuePlace(TJsonToken::RegEx);
    WriteElementHead(btRegEx);
    WriteCounted(value.Expression.c_str(), value.Expression.size() + 1);
    WriteCounted(value.Options.c_str(), value.Options.size() + 1);
}

void TBsonWriter::WriteValue(const TJsonDBRef& value) {
    CheckValuePlace(TJsonToken::DBRef);
    WriteElementHead(btDBRef);
    WriteBsonString(value.Ref);
    WriteCounted(value.Id.Bytes.data(), 12);
}

void TBsonWriter::WriteValue(const TJsonCodeWScope& value) {
    // All names are tested up front, before the state changes or a byte is written, since the
    // element could not be taken back halfway.
    for (const auto& [name, text] : value.Scope)
        if (name.find('\0') != std::string::npos) throw EJsonWriterException("a BSON key cannot contain a zero byte");
    CheckValuePlace(TJsonToken::CodeWScope);
    WriteElementHead(btCodeWScope);
    // Total length: this field, the code string and the scope document.
    std::int64_t scopeSize = 5;
    // An empty scope takes 5 bytes, its length field and closing zero. Each pair adds type, name
    // with zero, length field and text with zero: "a" with text "b" adds 1 + 1 + 1 + 4 + 1 + 1 =
    // 9, so the scope is 14. With code "x" the total is 4 + 4 + 1 + 1 + 14 = 24. The sizes go out
    // before the content, so this sum must match the writes below exactly.
    for (const auto& [name, text] : value.Scope)
        scopeSize += 1 + static_cast<std::int64_t>(name.size()) + 1 + 4 + static_cast<std::int64_t>(text.size()) + 1;
    const std::int32_t total =
        Checked32(4 + 4 + static_cast<std::int64_t>(value.Code.size()) + 1 + scopeSize);
    WriteCounted(&total, 4);
    WriteBsonString(value.Code);
    const std::int32_t scopeLen = Checked32(scopeSize);
    WriteCounted(&scopeLen, 4);
    for (const auto& [name, text] : value.Scope) {
        WriteCounted(&btString, 1);
        WriteCounted(name.c_str(), name.size() + 1);
        WriteBsonString(text);
    }
    const std::uint8_t zero = 0;
    WriteCounted(&zero, 1);
}

void TBsonWriter::WriteDateTime(Fw::TDateTime value) {
    // Converted first, so that a date out of range throws before the base class has accepted the
    // value.
    const std::int64_t ms = DateTimeToBsonMilliseconds(value);
    CheckValuePlace(TJsonToken::Date);
    WriteElementHead(btDate);
    WriteCounted(&ms, 8);
}

void TBsonWriter::WriteNull() {
    CheckValuePlace(TJsonToken::Null);
    WriteElementHead(btNull);
}

void TBsonWriter::WriteUndefined() {
    CheckValuePlace(TJsonToken::Undefined);
    WriteElementHead(btUndefined);
}

void TBsonWriter::WriteCode(std::string_view code) {
    CheckValuePlace(TJsonToken::String);
    WriteElementHead(btCode);
    WriteBsonString(code);
}

void TBsonWriter::WriteMinKey() {
    CheckValuePlace(TJsonToken::MinKey);
    WriteElementHead(btMinKey);
}

void TBsonWriter::WriteMaxKey() {
    CheckValuePlace(TJsonToken::MaxKey);
    WriteElementHead(btMaxKey);
}

// This and the next three methods refuse tokens for which BSON has no element type, rather than
// dropping them unnoticed.
void TBsonWriter::WriteComment(std::string_view) {
    throw EJsonWriterException("JSON-Kommentar kann nicht als BSON geschrieben werden");
}

void TBsonWriter::WriteStartConstructor(std::string_view) {
    throw EJsonWriterException("JSON-Konstruktor kann nicht als BSON geschrieben werden");
}

void TBsonWriter::WriteRaw(std::string_view) {
    throw EJsonWriterException("Roh-JSON kann nicht als BSON geschrieben werden");
}

void TBsonWriter::WriteRawValue(std::string_view) {
    throw EJsonWriterException("Roh-JSON kann nicht als BSON geschrieben werden");
}

// Works bottom-up: a container's size is its own counted bytes, 5 for length field and closing
// zero, and the sizes of its children. For {"a":{}} the root has counted 3 bytes for the head of
// "a", the child returns 5, and the root gets 3 + 5 + 5 = 13. The call moves the stream position,
// so the caller must restore it.
std::int64_t TBsonWriter::ComputeSizes(TBsonContainer& c) {
    std::int64_t size = static_cast<std::int64_t>(c.FValuesSize) + 5;
    for (auto& child : c.FChildren) size += ComputeSizes(*child);
    const std::int32_t size32 = Checked32(size);
    FStream.SetPosition(c.FPosition);
    FStream.WriteBuffer(&size32, 4);
    return size;
}

// Leaves a complete document in the stream even while containers are open. It adds provisional
// endings behind the current position, fills in the lengths and then goes back, so that later
// writes replace those endings. Counts and position must end up as they were; without a root there
// is nothing to do.
void TBsonWriter::Flush() {
    if (!FRoot) return;
    const std::int64_t resume = FStream.Position();
    // A name given without a value so far is held in FPropertyName and is not in the stream yet. A
    // null element takes the place of the value, and the real element overwrites it later.
    const bool pendingName = WriteState() == TState::Property && FParent && !FParent->FIsArray;
    const std::int32_t savedValuesSize = FParent ? FParent->FValuesSize : 0;
    if (pendingName) WriteElementHead(btNull);
    const std::uint8_t zero = 0;
    // One closing zero for each container still open, the innermost first. They are not counted,
    // because the 5 in ComputeSizes covers them.
    for (TBsonContainer* c = FParent; c; c = c->FParent) FStream.WriteBuffer(&zero, 1);
    ComputeSizes(*FRoot);
    // The provisional null was counted like a real element, 3 bytes for key "a". Leaving that in
    // would make the next lengths too large.
    if (FParent) FParent->FValuesSize = savedValuesSize;
    FStream.SetPosition(resume);
}

void TBsonWriter::Close() {
    // The base class closes first, while the tree is still there: WriteEnd needs FParent, and
    // Flush does nothing once FRoot is gone.
    TJsonWriter::Close();
    FParent = nullptr;
    FRoot.reset();
}

void TBsonWriter::Rewind() {
    TJsonWriter::Rewind();
    FParent = nullptr;
    // With FRoot empty, WriteStart accepts a new root document.
    FRoot.reset();
    FPropertyName.clear();
}

// ---------------------------------------------------------------------------
// TTavolinBSONWriter

void TTavolinBSONWriter::WriteJsonObject(const Fw::TJSONObject& object) {
    WriteStartObject();
    try {
        for (const auto& pair : object) {
            WritePropertyName(pair.Name());
            WriteJsonValue(pair.JsonValue());
        }
    } catch (...) {
        // Ends the object even after a failure, so that the nesting of the writer matches the
        // caller's again. An error raised by that is swallowed, and the rethrow below reports the
        // first one.
        try {
            WriteEndObject();
        } catch (...) {
            // the first failure is the one to report
        }
        throw;
    }
    WriteEndObject();
}

void TTavolinBSONWriter::WriteJsonArray(const Fw::TJSONArray& array) {
    WriteStartArray();
    try {
        for (const auto& element : array) WriteJsonValue(element.get());
    } catch (...) {
        try {
            WriteEndArray();
        } catch (...) {
        }
        throw;
    }
    WriteEndArray();
}

// Maps one tree node to a writer call and recurses through WriteJsonObject and WriteJsonArray for
// containers. A null pointer is written as a BSON null, so the key or array place is kept.
void TTavolinBSONWriter::WriteJsonValue(const Fw::TJSONValue* value) {
    if (!value) {
        WriteNull();
        return;
    }
    switch (value->Kind()) {
        case Fw::TJSONKind::Object: WriteJsonObject(static_cast<const Fw::TJSONObject&>(*value)); return;
        case Fw::TJSONKind::Array: WriteJsonArray(static_cast<const Fw::TJSONArray&>(*value)); return;
        case Fw::TJSONKind::Null: WriteNull(); return;
        case Fw::TJSONKind::Number: {
            const std::string_view text = static_cast<const Fw::TJSONNumber*>(value)->Text();
            double d;
            std::int64_t i;
            // The order matters: the integer route is tried only for text the double conversion
            // refuses. There the smallest fitting type is used, so 2147483647 becomes an int32 and
            // 2147483648 an int64.
            if (Fw::TryJSONTextToDouble(text, d)) {
                WriteValue(d);
            } else if (Fw::TryJSONTextToInt64(text, i)) {
                if (i >= std::numeric_limits<std::int32_t>::min() && i <= std::numeric_limits<std::int32_t>::max())
                    WriteValue(static_cast<std::int32_t>(i));
                else
                    WriteValue(i);
            } else {
                throw Fw::Exception("failed to read number value");
            }
            return;
        }
        case Fw::TJSONKind::Bool:
        case Fw::TJSONKind::True:
        case Fw::TJSONKind::False: WriteValue(static_cast<const Fw::TJSONBool*>(value)->AsBoolean()); return;
        case Fw::TJSONKind::String: WriteValue(static_cast<const Fw::TJSONString*>(value)->Text()); return;
    }
    throw Fw::Exception(Fw::Format("unexpected json value type \"%s\" found", value->ClassName()));
}

// Writes just the value bytes, with no type byte or key, directly to the stream. It bypasses
// WriteCounted, so no container length includes these bytes. A null pointer or JSON null writes
// nothing, and objects and arrays throw.
void TTavolinBSONWriter::WriteRawJsonValue(const Fw::TJSONValue* value) {
    if (!value) return;
    Fw::TStream& out = Stream();
    switch (value->Kind()) {
        case Fw::TJSONKind::Object: throw Fw::Exception("raw bson for json-object not supported");
        case Fw::TJSONKind::Array: throw Fw::Exception("raw bson for json-array not supported");
        case Fw::TJSONKind::Null: return;
        case Fw::TJSONKind::True:
        case Fw::TJSONKind::False: {
            const std::uint8_t b = value->Kind() == Fw::TJSONKind::True ? 1 : 0;
            out.WriteBuffer(&b, 1);
            return;
        }
        case Fw::TJSONKind::Number: {
            const std::string_view text = static_cast<const Fw::TJSONNumber*>(value)->Text();
            double d;
            std::int64_t i;
            if (Fw::TryJSONTextToDouble(text, d)) {
                out.WriteBuffer(&d, 8);
            } else if (Fw::TryJSONTextToInt64(text, i)) {
                if (i >= std::numeric_limits<std::int32_t>::min() && i <= std::numeric_limits<std::int32_t>::max()) {
                    const auto i32 = static_cast<std::int32_t>(i);
                    out.WriteBuffer(&i32, 4);
                } else {
                    out.WriteBuffer(&i, 8);
                }
            } else {
                throw Fw::Exception("failed to read number value");
            }
            return;
        }
        case Fw::TJSONKind::String: {
            const std::string_view s = static_cast<const Fw::TJSONString*>(value)->Text();
            // Same layout as WriteBsonString, repeated here because that one needs an open
            // container to count for.
            const std::int32_t len = Checked32(static_cast<std::int64_t>(s.size()) + 1);
            out.WriteBuffer(&len, 4);
            out.WriteBuffer(s.data(), static_cast<std::int64_t>(s.size()));
            const std::uint8_t terminator = 0;
            out.WriteBuffer(&terminator, 1);
            return;
        }
        case Fw::TJSONKind::Bool: break;
    }
    throw Fw::Exception(Fw::Format("unexpected json value type \"%s\" found", value->ClassName()));
}

// ---------------------------------------------------------------------------
// TBsonReader

namespace {
// Smallest amount Fill asks of a stream, so that small reads are served from the buffer.
constexpr std::size_t ReadChunk = 65536;

// Texts are UTF-8; bytes that are not replace by U+FFFD, as the JSON text
// parser does, so that a tree read from BSON holds only valid text.
void MakeValidUtf8(std::string& s) {
    for (unsigned char c : s) {
        // Pure ASCII is valid as it stands and skips the conversion. The first high byte converts
        // the whole text, and the return is needed because the loop's iterators no longer fit the
        // replaced string.
        if (c >= 0x80) {
            s = Fw::JSONValidUtf8(s);
            return;
        }
    }
}
// Back to the value of a new token, keeping the storage of its texts.
void ClearValue(Fw::TJsonTokenValue& AValue) {
    AValue.Integer = 0;
    AValue.Float = 0;
    AValue.Boolean = false;
    AValue.Text.clear();
    AValue.Options.clear();
    AValue.Bytes.clear();
    AValue.BinaryType = 0;
    AValue.Scope.reset();
}
}  // namespace

TBsonReader::TBsonReader(Fw::TStream& stream, bool readRootValueAsArray)
    : FStream(&stream), FReadRootValueAsArray(readRootValueAsArray) {
    // FOffset is the absolute position of the first buffered byte, so the read position is FOffset
    // + FBufPos throughout. The end is taken once, here, and lengths found in the data are checked
    // against it.
    FOffset = stream.Position();
    FStreamEnd = stream.Size();
}

// Reads directly from the caller's bytes without copying them, so they must outlive the reader.
// The position is where they start within a larger source; offsets in errors are then given in
// terms of that source.
TBsonReader::TBsonReader(std::string_view bytes, bool readRootValueAsArray, std::int64_t position)
    : FStreamEnd(position + static_cast<std::int64_t>(bytes.size())),
      FOffset(position),
      FData(reinterpret_cast<const std::uint8_t*>(bytes.data())),
      FSize(bytes.size()),
      FReadRootValueAsArray(readRootValueAsArray) {}

TBsonReader::~TBsonReader() = default;

std::int64_t TBsonReader::Remaining() const {
    return FStreamEnd - (FOffset + static_cast<std::int64_t>(FBufPos));
}

// Makes at least that many unread bytes available at FData + FBufPos. Memory input cannot grow, so
// there a shortage is final. Pointers into the data taken before a call may be invalid after it.
bool TBsonReader::Fill(std::size_t need) {
    if (FSize - FBufPos >= need) return true;
    if (FStream == nullptr) return false;
    // Keep the unread bytes, then top the buffer up from the stream.
    FOffset += static_cast<std::int64_t>(FBufPos);
    FBuffer.erase(FBuffer.begin(), FBuffer.begin() + static_cast<std::ptrdiff_t>(FBufPos));
    FBufPos = 0;
    const std::size_t want = std::max(need, ReadChunk);
    // A stream may deliver less than asked, so this goes on until the buffer is full or nothing
    // more comes. The second resize drops the part that was not filled.
    while (FBuffer.size() < want) {
        const std::size_t have = FBuffer.size();
        FBuffer.resize(want);
        const std::int64_t got = FStream->Read(FBuffer.data() + have, static_cast<std::int64_t>(want - have));
        FBuffer.resize(have + static_cast<std::size_t>(got > 0 ? got : 0));
        if (got <= 0) break;
    }
    // Growing or erasing can move the buffer, so the pointer is taken anew. A short buffer at the
    // end of the stream still counts as success if it covers the need.
    FData = FBuffer.data();
    FSize = FBuffer.size();
    return FSize >= need;
}

// All or nothing: on false, no byte has been taken from the buffer.
bool TBsonReader::ReadBytes(void* dst, std::size_t n) {
    if (n == 0) return true;
    if (!Fill(n)) return false;
    std::memcpy(dst, FData + FBufPos, n);
    FBufPos += n;
    return true;
}

bool TBsonReader::ReadByte(std::uint8_t& v) { return ReadBytes(&v, 1); }
bool TBsonReader::ReadInt32(std::int32_t& v) { return ReadBytes(&v, 4); }
bool TBsonReader::ReadInt64(std::int64_t& v) { return ReadBytes(&v, 8); }
bool TBsonReader::ReadDouble(double& v) { return ReadBytes(&v, 8); }

bool TBsonReader::SkipBytes(std::int64_t n) {
    if (n < 0 || n > Remaining()) return false;
    const std::size_t inBuffer = FSize - FBufPos;
    // Memory input ends here in any case, as Remaining then equals the buffered rest. Only a
    // stream gets to the seek below.
    if (static_cast<std::uint64_t>(n) <= inBuffer) {
        FBufPos += static_cast<std::size_t>(n);
        return true;
    }
    // The stream itself stands behind the bytes already buffered, so the target is computed from
    // the logical position and set absolutely. With FOffset 0 and FBufPos 100, skipping 100000
    // bytes seeks to 100100. The buffer no longer fits and is emptied.
    const std::int64_t target = FOffset + static_cast<std::int64_t>(FBufPos) + n;
    FStream->SetPosition(target);
    FOffset = target;
    FBuffer.clear();
    FData = nullptr;
    FSize = 0;
    FBufPos = 0;
    return true;
}

// Advances the position within the innermost open container. Each byte must be counted once, or
// Read will miss the container's closing zero.
void TBsonReader::Count(std::int64_t n) {
    if (!FStack.empty()) FStack.back().Position += n;
}

void TBsonReader::Fail(std::string message) const {
    throw EJsonReaderException(std::move(message), FOffset + static_cast<std::int64_t>(FBufPos));
}

bool TBsonReader::PushContext(std::uint8_t type) {
    if (static_cast<int>(FStack.size()) >= Fw::JSONMaxDepth)
        Fail(Fw::Format("BSON nesting deeper than %d levels", Fw::JSONMaxDepth));
    std::int32_t length;
    if (!ReadInt32(length)) return false;
    TContainerContext c;
    c.Type = type;
    c.Length = length;
    // The length in BSON includes its own field, so four bytes are already used. The length is not
    // judged here; Read compares it with the position.
    c.Position = 4;
    FStack.push_back(c);
    return true;
}

bool TBsonReader::ReadKey(std::string& key, std::int64_t* consumed) {
    key.clear();
    // Within a value the bytes go to the caller's sum, which ReadElementValue counts in one go.
    // Counting them here as well would add them twice.
    auto count = [&](std::int64_t n) {
        if (consumed) *consumed += n;
        else Count(n);
    };
    for (;;) {
        if (!Fill(1)) Fail("BSON key runs past the end of the data");
        const std::uint8_t* start = FData + FBufPos;
        const std::size_t avail = FSize - FBufPos;
        const void* z = std::memchr(start, 0, avail);
        if (z) {
            const std::size_t n = static_cast<std::size_t>(static_cast<const std::uint8_t*>(z) - start);
            key.append(reinterpret_cast<const char*>(start), n);
            FBufPos += n + 1;
            count(static_cast<std::int64_t>(n) + 1);
            // Checked only when the key is complete, since a character of several bytes may be
            // split between two buffer fills.
            MakeValidUtf8(key);
            return true;
        }
        key.append(reinterpret_cast<const char*>(start), avail);
        FBufPos += avail;
        count(static_cast<std::int64_t>(avail));
    }
}

void TBsonReader::SkipKey() {
    for (;;) {
        if (!Fill(1)) Fail("BSON key runs past the end of the data");
        const std::uint8_t* start = FData + FBufPos;
        const std::size_t avail = FSize - FBufPos;
        if (const void* z = std::memchr(start, 0, avail)) {
            const std::size_t n = static_cast<std::size_t>(static_cast<const std::uint8_t*>(z) - start) + 1;
            FBufPos += n;
            Count(static_cast<std::int64_t>(n));
            return;
        }
        FBufPos += avail;
        Count(static_cast<std::int64_t>(avail));
    }
}

// A string: 32-bit length n (bytes + 1), n - 1 bytes, the terminator.
bool TBsonReader::ReadString(std::string& s, std::int64_t& consumed) {
    std::int32_t n;
    if (!ReadInt32(n)) return false;
    consumed += 4;
    if (n < 1) Fail(Fw::Format("invalid BSON string length %d", n));
    // Tested before the resize, so that a false length does not cause a huge allocation. For "abc"
    // n is 4, and 4 + 4 = 8 bytes are consumed.
    if (n > Remaining()) Fail("BSON string runs past the end of the data");
    s.resize(static_cast<std::size_t>(n) - 1);
    if (!ReadBytes(s.data(), s.size())) Fail("BSON string runs past the end of the data");
    std::uint8_t terminator;
    if (!ReadByte(terminator)) Fail("BSON string runs past the end of the data");
    consumed += n;
    MakeValidUtf8(s);
    return true;
}

bool TBsonReader::ReadCodeWScope(Fw::TJsonTokenValue& value, std::int64_t& consumed) {
    std::int32_t total;
    if (!ReadInt32(total)) return false;
    consumed += 4;
    if (!ReadString(value.Text, consumed)) return false;
    std::int32_t scopeLength;
    if (!ReadInt32(scopeLength)) return false;
    std::int64_t used = 4;  // the scope's length field
    value.Scope = std::make_unique<Fw::TJSONObject>();
    // The scope's own length drives the loop, which stops one byte early for the closing zero.
    // With {"a":"b"} the length is 14: 4 for the field, 1 for the type, 2 for the key and 6 for
    // the string make 13.
    while (used < static_cast<std::int64_t>(scopeLength) - 1) {
        std::uint8_t type;
        if (!ReadByte(type)) return false;
        ++used;
        std::string name;
        ReadKey(name, &used);
        Fw::TJsonTokenValue entry;
        TJsonToken token = TJsonToken::None;
        std::int64_t entryBytes = 0;
        // A scope is read as a flat object: nested containers are refused before any of their
        // bytes are taken.
        if (type == btDocument || type == btArray || type == btCodeWScope) {
            const TJsonToken shown = type == btDocument ? TJsonToken::StartObject
                                     : type == btArray  ? TJsonToken::StartArray
                                                        : TJsonToken::CodeWScope;
            Fail(Fw::Format("Fehler beim Lesen von Code mit Gültigkeitsbereich. Unerwartetes Token: %s",
                            Fw::JsonTokenName(shown)));
        }
        if (!ReadPrimitive(type, entry, token, entryBytes)) return false;
        used += entryBytes;
        std::unique_ptr<Fw::TJSONValue> v;
        switch (token) {
            case TJsonToken::Integer: v = std::make_unique<Fw::TJSONNumber>(entry.Integer); break;
            case TJsonToken::Float: v = std::make_unique<Fw::TJSONNumber>(entry.Float); break;
            case TJsonToken::Boolean: v = std::make_unique<Fw::TJSONBool>(entry.Boolean); break;
            case TJsonToken::Null:
            case TJsonToken::Undefined:
            case TJsonToken::MinKey:
            case TJsonToken::MaxKey: v = std::make_unique<Fw::TJSONNull>(); break;
            default: v = std::make_unique<Fw::TJSONString>(entry.Text); break;
        }
        value.Scope->AddPair(std::move(name), std::move(v));
    }
    std::uint8_t terminator;
    if (!ReadByte(terminator)) return false;
    ++used;
    consumed += used;
    return true;
}

// Reads the value bytes of a primitive element; consumed receives their count.
bool TBsonReader::ReadPrimitive(std::uint8_t type, Fw::TJsonTokenValue& value, TJsonToken& token,
                                std::int64_t& consumed) {
    switch (type) {
        case btDouble:
            if (!ReadDouble(value.Float)) return false;
            consumed += 8;
            token = TJsonToken::Float;
            return true;
        case btString:
        // Code and symbols share the layout of a string and arrive as String tokens, so the
        // difference in type is lost to the caller.
        case btCode:
        case btSymbol:
            if (!ReadString(value.Text, consumed)) return false;
            token = TJsonToken::String;
            return true;
        case btBinary: {
            std::int32_t n;
            std::uint8_t subtype;
            if (!ReadInt32(n) || !ReadByte(subtype)) return false;
            consumed += 5;
            // Subtype 2 carries a second length inside the data. That inner one gives the number
            // of bytes that follow and replaces the outer.
            if (subtype == 2) {
                if (!ReadInt32(n)) return false;
                consumed += 4;
            }
            // As with strings, the length must fit the remaining data before memory is reserved
            // for it.
            if (n < 0 || n > Remaining()) Fail(Fw::Format("invalid BSON binary length %d", n));
            value.Bytes.resize(static_cast<std::size_t>(n));
            if (!ReadBytes(value.Bytes.data(), value.Bytes.size())) return false;
            consumed += n;
            value.BinaryType = subtype;
            token = TJsonToken::Bytes;
            return true;
        }
        case btUndefined: token = TJsonToken::Undefined; return true;
        case btOid:
            value.Bytes.resize(12);
            if (!ReadBytes(value.Bytes.data(), 12)) return false;
            consumed += 12;
            token = TJsonToken::Oid;
            return true;
        case btBoolean: {
            std::uint8_t b;
            if (!ReadByte(b)) return false;
            consumed += 1;
            value.Boolean = b != 0;
            token = TJsonToken::Boolean;
            return true;
        }
        case btDate: {
            std::int64_t ms;
            if (!ReadInt64(ms)) return false;
            consumed += 8;
            // The token carries whole seconds, cut toward zero: 1999 ms gives 1 and -1500 ms gives
            // -1.
            value.Integer = ms / 1000;
            token = TJsonToken::Date;
            return true;
        }
        case btNull: token = TJsonToken::Null; return true;
        case btRegEx: {
            // Two zero-ended texts.
            ReadKey(value.Text, &consumed);
            ReadKey(value.Options, &consumed);
            token = TJsonToken::RegEx;
            return true;
        }
        case btDBRef:
            if (!ReadString(value.Text, consumed)) return false;
            value.Bytes.resize(12);
            if (!ReadBytes(value.Bytes.data(), 12)) return false;
            consumed += 12;
            token = TJsonToken::DBRef;
            return true;
        case btCodeWScope:
            if (!ReadCodeWScope(value, consumed)) return false;
            token = TJsonToken::CodeWScope;
            return true;
        case btInt32: {
            std::int32_t v;
            if (!ReadInt32(v)) return false;
            consumed += 4;
            value.Integer = v;
            token = TJsonToken::Integer;
            return true;
        }
        // A timestamp is passed on as its raw 64 bits, with no conversion to a date.
        case btTimestamp:
        case btInt64:
            if (!ReadInt64(value.Integer)) return false;
            consumed += 8;
            token = TJsonToken::Integer;
            return true;
        case btMaxKey: token = TJsonToken::MaxKey; return true;
        case btMinKey: token = TJsonToken::MinKey; return true;
        default: break;
    }
    // Fail throws, so the function needs no return after it.
    Fail(Fw::Format("unsupported BSON element type 0x%.2x", static_cast<unsigned>(type)));
}

// Tries to take a whole number array at once, recording it in FRuns and not as tokens. Until the
// run is accepted nothing is consumed, so a false result lets ReadElementValue read the array the
// usual way. Stream input is turned down at the start.
bool TBsonReader::KeepRun() {
    if (FStream != nullptr || FSize - FBufPos < 4) return false;
    std::int32_t length;
    std::memcpy(&length, FData + FBufPos, 4);
    // The smallest array is 5 bytes, length field and closing zero. The whole array must be
    // present and end in zero, because its elements are then passed over without a further check.
    if (length < 5 || length > Remaining() || FData[FBufPos + static_cast<std::size_t>(length) - 1] != 0) return false;
    TNumberRun run;
    const std::string_view elements(reinterpret_cast<const char*>(FData + FBufPos + 4),
                                    static_cast<std::size_t>(length) - 5);
    if (!ScanBsonNumberArray(elements, run) || run.Count < FRunMinCount) return false;
    if (!PushContext(btArray)) return false;
    run.Content = FRunContent;
    // FArrayOrdinal was raised just before for this array, so minus 1 gives its zero-based number
    // in reading order.
    FRuns->Add(FArrayOrdinal - 1, run);
    // Straight to the array's final zero: the array reads as empty.
    SkipBytes(length - 5);
    // Together with the 4 from PushContext this makes length - 1, where Read expects the closing
    // zero. Three int32 elements with one-digit keys take 21 bytes: length 26, position 4 + 21 =
    // 25, and EndArray comes next.
    FStack.back().Position += length - 5;
    SetToken(TJsonToken::StartArray);
    return true;
}

bool TBsonReader::ReadElementValue(std::uint8_t type) {
    if (type == btArray) {
        // Counts arrays whether or not they are kept as a run, so the numbers in FRuns match the
        // order in which arrays are met.
        ++FArrayOrdinal;
        if (FRunContent != TNumberRunContent::None && KeepRun()) return true;
    }
    if (type == btDocument || type == btArray) {
        // A container's bytes are not counted for its parent here; Read adds the full length when
        // the container closes.
        if (!PushContext(type)) return false;
        SetToken(type == btDocument ? TJsonToken::StartObject : TJsonToken::StartArray);
        return true;
    }
    auto& value = MutableValue();
    // ReadPrimitive sets only the fields its type uses, so leftovers of the previous token must go
    // first.
    ClearValue(value);
    TJsonToken token = TJsonToken::None;
    std::int64_t consumed = 0;
    if (!ReadPrimitive(type, value, token, consumed)) return false;
    Count(consumed);
    SetToken(token);
    return true;
}

// Advances by one token according to the base state: the root first, then name and value in turn
// within objects, or values alone within arrays. It returns false with token None when the data
// stops or the root has been closed.
bool TBsonReader::Read() {
    auto end = [&] {
        SetToken(TJsonToken::None);
        return false;
    };
    switch (CurrentState()) {
        case TState::Start:
            if (FReadRootValueAsArray) ++FArrayOrdinal;
            // The root has neither type byte nor key, so its kind comes from the constructor's
            // choice.
            if (!PushContext(FReadRootValueAsArray ? btArray : btDocument)) return end();
            SetToken(FReadRootValueAsArray ? TJsonToken::StartArray : TJsonToken::StartObject);
            return true;
        case TState::Property:
            if (!ReadElementValue(FCurrentElementType)) return end();
            return true;
        case TState::ObjectStart:
        case TState::ArrayStart:
        case TState::PostValue: {
            if (FStack.empty()) return end();
            TContainerContext& c = FStack.back();
            const std::int64_t last = static_cast<std::int64_t>(c.Length) - 1;
            if (c.Position < last) {
                std::uint8_t type;
                if (!ReadByte(type)) return end();
                Count(1);
                // Kept until the next call, since the type byte stands before the key but is
                // needed only when the value is read, or by Skip.
                FCurrentElementType = type;
                if (FStack.back().Type == btArray) {
                    SkipKey();  // array keys are the indices: not looked at
                    // Only arrays that are direct values of a named property can become runs; an
                    // array inside an array is read element by element.
                    FRunContent = TNumberRunContent::None;
                    if (!ReadElementValue(type)) return end();
                    return true;
                }
                std::string key;
                ReadKey(key);
                // The key decides how a number array under it is to be taken. FRuns is tested
                // here, and KeepRun relies on that when it uses the pointer.
                FRunContent = FRuns != nullptr && type == btArray ? NumberRunContent(key) : TNumberRunContent::None;
                ClearValue(MutableValue());
                MutableValue().Text = std::move(key);
                SetToken(TJsonToken::PropertyName);
                return true;
            }
            if (c.Position == last) {
                std::uint8_t final;
                if (!ReadByte(final)) return end();
                if (final != 0) Fail("Unerwartetes Ende des Objekt-Byte-Wertes");
                // A copy, because pop_back ends the life of the element c refers to.
                const TContainerContext closed = c;
                FStack.pop_back();
                // The parent has counted only type byte and key so far. For {"a":{}} it stands at
                // 4 + 1 + 2 = 7, and the child's 5 bring it to 12, just before the final zero of
                // its 13 bytes.
                if (!FStack.empty()) FStack.back().Position += closed.Length;
                ClearValue(MutableValue());
                SetToken(closed.Type == btDocument ? TJsonToken::EndObject : TJsonToken::EndArray);
                return true;
            }
            // Reached when the position has passed the declared end, either because an element was
            // longer than the container allows or because the length was too small to begin with:
            // length 3 gives last = 2 against a position of 4.
            Fail("Nach Ende des aktuellen Container-Kontexts gelesen");
        }
        default: return end();
    }
}

// Passes over the current value without decoding it where its length is known. Called on a
// property name it skips the value; on a container's start it moves to the closing zero, so the
// next Read returns the end token. On other tokens it does nothing.
void TBsonReader::Skip() {
    if (TokenType() == TJsonToken::PropertyName) {
        const std::uint8_t type = FCurrentElementType;
        if (type == btString || type == btCode || type == btSymbol || type == btBinary || type == btCodeWScope) {
            std::int32_t n;
            if (!ReadInt32(n)) {
                SetToken(TJsonToken::None);
                return;
            }
            // A string's length follows its field; binary data adds the
            // subtype byte; code with scope counts its own length field.
            std::int64_t skip = type == btBinary ? static_cast<std::int64_t>(n) + 1
                                : type == btCodeWScope ? static_cast<std::int64_t>(n) - 4
                                                       : n;
            // A string of length 4 skips 4 bytes, binary data of length 3 skips 4, and code with
            // scope of total 24 skips 20. Too small a length makes the result negative and is
            // refused.
            if (skip < 0 || !SkipBytes(skip)) Fail("BSON value runs past the end of the data");
            Count(4 + skip);
            ClearValue(MutableValue());
            SetToken(type == btBinary ? TJsonToken::Bytes
                     : type == btCodeWScope ? TJsonToken::CodeWScope
                                            : TJsonToken::String);
            return;
        }
        // KeepRun would already have moved to the closing zero, and the container skip below would
        // then pass over the same length a second time.
        FRunContent = TNumberRunContent::None;  // a skipped array is passed over whole
        Read();
    }
    if (TokenType() == TJsonToken::StartObject || TokenType() == TJsonToken::StartArray) {
        TContainerContext& c = FStack.back();
        // Right after a start token the position is 4, so length - 5 leads to length - 1, the
        // closing zero. That byte is left for Read, which closes the container and updates the
        // parent.
        const std::int64_t skip = static_cast<std::int64_t>(c.Length) - 5;
        if (skip < 0 || !SkipBytes(skip)) Fail("Nach Ende des aktuellen Container-Kontexts gelesen");
        c.Position += skip;
    }
}

void TBsonReader::Close() {
    TJsonReader::Close();
    FStack.clear();
}

void TBsonReader::Rewind() {
    TJsonReader::Rewind();
    // Open containers are forgotten, so the next root starts on an empty stack. The buffer and its
    // position are not touched here.
    FStack.clear();
}

}  // namespace Tavolin

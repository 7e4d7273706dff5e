#pragma once
// BSON (version 1.1, little-endian, UTF-8 keys and strings) for the bodies of
// native model files: a token writer and its JSON-tree front end, and a token
// reader whose tokens ReadJsonValue turns back into a JSON tree.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/rtl/Guid.h"
#include "framework/rtl/Json.h"
#include "framework/rtl/JsonTokens.h"
#include "framework/rtl/Streams.h"
#include "framework/rtl/Time.h"
#include "lib/definitions/Tavolin.DefTypes.NumberRuns.h"

namespace Tavolin {

// BSON binary subtypes.
enum class TJsonBinaryType : std::uint8_t { Generic = 0, Function = 1, BinaryOld = 2, UUIDOld = 3, UUID = 4, MD5 = 5,
                                             UserDefined = 0x80 };

struct TJsonOid {
    std::array<std::uint8_t, 12> Bytes{};
};

struct TJsonRegEx {
    std::string Expression;
    std::string Options;
};

struct TJsonDBRef {
    std::string Ref;
    TJsonOid Id;
};

struct TJsonCodeWScope {
    std::string Code;
    // Name and string value of each scope entry, in order.
    std::vector<std::pair<std::string, std::string>> Scope;
};

class TBsonWriter : public Fw::TJsonWriter {
public:
    // Writes at the stream's position; the stream is not owned.
    explicit TBsonWriter(Fw::TStream& stream);
    ~TBsonWriter() override;

    void WriteStartObject();
    void WriteEndObject();
    void WriteStartArray();
    void WriteEndArray();
    void WritePropertyName(std::string_view name);

    void WriteValue(double value);
    void WriteValue(float value) { WriteValue(static_cast<double>(value)); }
    void WriteValue(std::string_view value);
    void WriteValue(const std::string& value) { WriteValue(std::string_view(value)); }
    void WriteValue(const char* value) { WriteValue(std::string_view(value ? value : "")); }
    void WriteValue(char value) { WriteValue(std::string_view(&value, 1)); }
    void WriteValue(const std::vector<std::uint8_t>& bytes, TJsonBinaryType binaryType = TJsonBinaryType::Generic);
    void WriteValue(const Fw::TGUID& value);
    void WriteValue(const TJsonOid& value);
    void WriteValue(bool value);
    void WriteValue(std::int32_t value);
    void WriteValue(std::uint32_t value);
    void WriteValue(std::uint8_t value) { WriteValue(static_cast<std::int32_t>(value)); }
    void WriteValue(std::int64_t value);
    void WriteValue(std::uint64_t value);
    void WriteValue(const TJsonRegEx& value);
    void WriteValue(const TJsonDBRef& value);
    void WriteValue(const TJsonCodeWScope& value);
    // A date-time, taken as UTC, as milliseconds since 1970 (whole seconds).
    void WriteDateTime(Fw::TDateTime value);
    void WriteNull();
    void WriteUndefined();
    void WriteCode(std::string_view code);
    void WriteMinKey();
    void WriteMaxKey();

    // Not expressible in BSON: these raise EJsonWriterException.
    void WriteComment(std::string_view comment);
    void WriteStartConstructor(std::string_view name);
    void WriteRaw(std::string_view json);
    void WriteRawValue(std::string_view json);

    // Completes the bytes written so far into a valid document (open
    // containers closed, lengths filled in) without moving on: later writes
    // overwrite the temporary closing bytes.
    void Flush() override;
    void Close() override;
    void Rewind() override;

protected:
    void WriteEndContainer(Fw::TJsonContainerType container) override;
    void WriteNullValue() override { WriteNull(); }
    Fw::TStream& Stream() { return FStream; }

private:
    struct TBsonContainer {
        TBsonContainer* FParent = nullptr;
        std::int32_t FPosition = 0;
        std::int32_t FValuesSize = 0;
        bool FIsArray = false;
        std::int32_t FIndex = 0;  // next key of an array
        std::vector<std::unique_ptr<TBsonContainer>> FChildren;
    };

    void CheckValuePlace(Fw::TJsonToken token);
    // Type byte and key of the next element, counted in the parent.
    void WriteElementHead(std::uint8_t type);
    void WriteCounted(const void* data, std::size_t size);
    void WriteBsonString(std::string_view s);
    void WriteStart(bool isArray);
    void WriteEnd(bool isArray);
    std::int64_t ComputeSizes(TBsonContainer& c);

    Fw::TStream& FStream;
    std::unique_ptr<TBsonContainer> FRoot;
    TBsonContainer* FParent = nullptr;
    std::string FPropertyName;
};

// Writes JSON trees as BSON documents.
class TTavolinBSONWriter : public TBsonWriter {
public:
    explicit TTavolinBSONWriter(Fw::TStream& stream) : TBsonWriter(stream) {}

    void WriteJsonObject(const Fw::TJSONObject& object);
    void WriteJsonArray(const Fw::TJSONArray& array);
    void WriteJsonValue(const Fw::TJSONValue* value);
    // A value's bytes alone, without type byte and key.
    void WriteRawJsonValue(const Fw::TJSONValue* value);
};

// Reads one BSON document (or, with readRootValueAsArray, an array) from a
// stream as JSON tokens.
class TBsonReader : public Fw::TJsonReader {
public:
    TBsonReader(Fw::TStream& stream, bool readRootValueAsArray = false);
    // Reads the bytes in memory where they lie (they outlive the reader);
    // position: where they start in their file, for the positions of failures.
    explicit TBsonReader(std::string_view bytes, bool readRootValueAsArray = false, std::int64_t position = 0);
    ~TBsonReader() override;

    // Arrays of numbers of at least minCount elements under the names of
    // mesh data are left out of the tokens (an empty array in their place)
    // and kept in runs as their bytes; only for a reader of bytes in memory.
    void KeepNumberRuns(TNumberRuns* runs, std::int32_t minCount) noexcept {
        FRuns = runs;
        FRunMinCount = minCount;
    }

    bool Read() override;
    void Skip() override;
    void Close() override;
    void Rewind() override;

    bool ReadRootValueAsArray() const noexcept { return FReadRootValueAsArray; }

private:
    struct TContainerContext {
        std::uint8_t Type = 3;
        std::int32_t Length = 0;
        std::int64_t Position = 0;
    };

    // Byte access with look-ahead buffering; all answer false at the end.
    bool Fill(std::size_t need);
    bool ReadBytes(void* dst, std::size_t n);
    bool ReadInt32(std::int32_t& v);
    bool ReadInt64(std::int64_t& v);
    bool ReadDouble(double& v);
    bool ReadByte(std::uint8_t& v);
    std::int64_t Remaining() const;
    bool SkipBytes(std::int64_t n);

    void Count(std::int64_t n);
    [[noreturn]] void Fail(std::string message) const;
    bool PushContext(std::uint8_t type);
    // A zero-ended text; its bytes are counted in consumed when given, else
    // in the current context.
    bool ReadKey(std::string& key, std::int64_t* consumed = nullptr);
    // Passes over a zero-ended text, counted in the current context.
    void SkipKey();
    bool ReadString(std::string& s, std::int64_t& consumed);
    // Reads the value of an element of the given type into the current
    // token; false at the end of the data.
    bool ReadElementValue(std::uint8_t type);
    bool ReadPrimitive(std::uint8_t type, Fw::TJsonTokenValue& value, Fw::TJsonToken& token, std::int64_t& consumed);
    bool ReadCodeWScope(Fw::TJsonTokenValue& value, std::int64_t& consumed);

    // Keeps the array that starts at the reader's position as a run when it
    // is one; true when it was kept (and passed over).
    bool KeepRun();

    Fw::TStream* FStream = nullptr;  // nullptr: the bytes lie in memory
    std::int64_t FStreamEnd = 0;     // stream size when the reader was made
    std::int64_t FOffset = 0;        // stream position of FData[0]
    std::vector<std::uint8_t> FBuffer;
    const std::uint8_t* FData = nullptr;  // FBuffer's bytes, or the bytes in memory
    std::size_t FSize = 0;
    std::size_t FBufPos = 0;
    TNumberRuns* FRuns = nullptr;
    std::int32_t FRunMinCount = 0;
    TNumberRunContent FRunContent = TNumberRunContent::None;  // of the current element's name
    std::size_t FArrayOrdinal = 0;  // arrays started so far
    std::uint8_t FCurrentElementType = 0;
    bool FReadRootValueAsArray;
    std::vector<TContainerContext> FStack;
};

}  // namespace Tavolin

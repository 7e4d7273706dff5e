#pragma once
// Token-level JSON writers and readers: the base classes that check the order
// of tokens (writers) and keep the reader's state, for encodings of the JSON
// data model other than text (the engine's BSON writer and reader derive from
// them), and the builder that turns a reader's tokens into a JSON tree.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Json.h"

namespace Fw {

enum class TJsonToken {
    None, StartObject, StartArray, StartConstructor, PropertyName, Comment, Raw, Integer, Float, String,
    Boolean, Null, Undefined, EndObject, EndArray, EndConstructor, Date, Bytes, Oid, RegEx, DBRef,
    CodeWScope, MinKey, MaxKey
};
const char* JsonTokenName(TJsonToken token);

enum class TJsonContainerType { None, Object, Array };

// Whether writers emit empty strings and byte arrays (Empty) or leave such
// values out (Null).
enum class TJsonEmptyValueHandling { Empty, Null };

FW_DECLARE_EXCEPTION(EJsonException, Exception)
FW_DECLARE_EXCEPTION(EJsonWriterException, EJsonException)

// A reader failure; Position is the reader's byte position when known (-1
// otherwise).
class EJsonReaderException : public EJsonException {
public:
    explicit EJsonReaderException(std::string message, std::int64_t position = -1)
        : EJsonException(std::move(message)), FPosition(position) {}
    std::int64_t Position() const noexcept { return FPosition; }

private:
    std::int64_t FPosition;
};

class TJsonWriter {
public:
    enum class TState { Start, Property, ObjectStart, Object, ArrayStart, Array, Closed, Error };

    TJsonWriter() = default;
    TJsonWriter(const TJsonWriter&) = delete;
    TJsonWriter& operator=(const TJsonWriter&) = delete;
    virtual ~TJsonWriter() = default;

    TState WriteState() const noexcept { return FState; }
    // Open containers.
    int Top() const noexcept { return static_cast<int>(FStack.size()); }
    TJsonEmptyValueHandling EmptyValueHandling = TJsonEmptyValueHandling::Empty;

    // Finishes every open container (a pending name gets a null value) and
    // closes the writer.
    virtual void Close();
    virtual void Flush() {}
    // Back to the state of a new writer.
    virtual void Rewind();

protected:
    // Checks that the token may come now and advances the state; raises
    // EJsonWriterException (and changes nothing) otherwise.
    void InternalWriteStart(TJsonToken token, TJsonContainerType container);
    void InternalWritePropertyName();
    void InternalWriteValue(TJsonToken token);
    // Checks and pops the innermost container (a pending property name gets
    // a null value first); calls Flush when the outermost one closes.
    void InternalWriteEnd(TJsonContainerType container);
    // What Close uses to finish containers and supply a missing value.
    virtual void WriteEndContainer(TJsonContainerType container) = 0;
    virtual void WriteNullValue() = 0;

private:
    void Check(TJsonToken token) const;
    void AfterValue();

    TState FState = TState::Start;
    std::vector<TJsonContainerType> FStack;
};

// The value of a reader's current token.
struct TJsonTokenValue {
    std::int64_t Integer = 0;
    double Float = 0;
    bool Boolean = false;
    // Strings, property names, code, DB reference names, regular expression
    // patterns; dates as Unix seconds (UTC) in Integer.
    std::string Text;
    std::string Options;  // regular expression options
    std::vector<std::uint8_t> Bytes;  // binary data, object and DB reference ids
    std::uint8_t BinaryType = 0;
    std::unique_ptr<TJSONObject> Scope;  // scope of code with scope
};

class TJsonReader {
public:
    enum class TState { Start, Complete, Property, ObjectStart, Object, ArrayStart, Array, Closed, PostValue, Error };

    TJsonReader() = default;
    TJsonReader(const TJsonReader&) = delete;
    TJsonReader& operator=(const TJsonReader&) = delete;
    virtual ~TJsonReader() = default;

    // Moves to the next token; false when there is none.
    virtual bool Read() = 0;
    // Passes over the current value: after a property name, the value that
    // follows; after a container start, the rest of that container.
    virtual void Skip();
    virtual void Close();
    virtual void Rewind();

    TJsonToken TokenType() const noexcept { return FToken; }
    const TJsonTokenValue& Value() const noexcept { return FValue; }
    TState CurrentState() const noexcept { return FState; }
    // Open containers.
    int Depth() const noexcept { return static_cast<int>(FStack.size()); }

protected:
    // Sets the current token and moves the state on.
    void SetToken(TJsonToken token);
    TJsonTokenValue& MutableValue() noexcept { return FValue; }

private:
    TJsonToken FToken = TJsonToken::None;
    TJsonTokenValue FValue;
    TState FState = TState::Start;
    std::vector<TJsonContainerType> FStack;
};

// Reads one value from the reader's tokens into a JSON tree. Tokens without
// a JSON counterpart are mapped: integers and floats to numbers, code and
// symbols to strings, binary data to Base64 text, object ids to 24 lower-case
// hexadecimal digits, dates to "yyyy-mm-ddThh:nn:ssZ", regular expressions to
// "/pattern/options", DB references to their name, code with scope to its
// code; undefined, min key and max key to null. Answers nullptr when the
// tokens end before the value is complete. Reader failures propagate; nesting
// deeper than JSONMaxDepth raises EJSONException.
std::unique_ptr<TJSONValue> ReadJsonValue(TJsonReader& reader);

}  // namespace Fw

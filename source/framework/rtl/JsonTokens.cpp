/*
 * Keeps the order of JSON tokens for writers and readers of other encodings, and turns a reader's
 * tokens into a JSON tree. Both base classes hold a stack of open containers plus a state, and
 * derive the state after a value from the top of that stack. A derived writer announces a token
 * through the InternalWrite functions, which throw before changing anything if it may not come
 * now. A derived reader reports what it has decoded through SetToken, which follows the nesting
 * without checking the order. ReadJsonValue pulls tokens with Read until one whole value has
 * reached the tree builder.
 */
#include "framework/rtl/JsonTokens.h"

#include <ctime>

#include "framework/rtl/Format.h"
#include "framework/rtl/NetEncoding.h"

namespace Fw {

// The table is indexed by the enumerator's value, so its entries must stay in the order of
// TJsonToken; a value past the end gives "?".
const char* JsonTokenName(TJsonToken token) {
    static const char* const names[] = {
        "None",   "StartObject", "StartArray", "StartConstructor", "PropertyName", "Comment", "Raw",
        "Integer", "Float",      "String",     "Boolean",          "Null",         "Undefined", "EndObject",
        "EndArray", "EndConstructor", "Date",  "Bytes",            "Oid",          "RegEx",   "DBRef",
        "CodeWScope", "MinKey",  "MaxKey"};
    const auto i = static_cast<std::size_t>(token);
    return i < sizeof names / sizeof names[0] ? names[i] : "?";
}

namespace {
const char* WriterStateName(TJsonWriter::TState s) {
    switch (s) {
        case TJsonWriter::TState::Start: return "Start";
        case TJsonWriter::TState::Property: return "Property";
        case TJsonWriter::TState::ObjectStart: return "ObjectStart";
        case TJsonWriter::TState::Object: return "Object";
        case TJsonWriter::TState::ArrayStart: return "ArrayStart";
        case TJsonWriter::TState::Array: return "Array";
        case TJsonWriter::TState::Closed: return "Closed";
        case TJsonWriter::TState::Error: return "Error";
    }
    return "?";
}
}  // namespace

// ---------------------------------------------------------------------------
// Writer

void TJsonWriter::Check(TJsonToken token) const {
    bool ok = false;
    switch (token) {
        case TJsonToken::PropertyName: ok = FState == TState::ObjectStart || FState == TState::Object; break;
        case TJsonToken::EndObject:
            ok = (FState == TState::ObjectStart || FState == TState::Object) && !FStack.empty() &&
                 FStack.back() == TJsonContainerType::Object;
            break;
        case TJsonToken::EndArray:
            ok = (FState == TState::ArrayStart || FState == TState::Array) && !FStack.empty() &&
                 FStack.back() == TJsonContainerType::Array;
            break;
        // Plain values and container starts share one rule: they may stand at the top level, after
        // a name or in an array. Directly inside an object they are refused, since a name must
        // come first. Closed and Error accept no token at all.
        default:
            ok = FState == TState::Start || FState == TState::Property || FState == TState::ArrayStart ||
                 FState == TState::Array;
            break;
    }
    if (!ok)
        throw EJsonWriterException(
            Format("token %s is not allowed in writer state %s", JsonTokenName(token), WriterStateName(FState)));
}

void TJsonWriter::AfterValue() {
    // With no container open the state returns to Start, not to a final state, so another
    // top-level value may follow.
    if (FStack.empty()) FState = TState::Start;
    else FState = FStack.back() == TJsonContainerType::Object ? TState::Object : TState::Array;
}

void TJsonWriter::InternalWriteStart(TJsonToken token, TJsonContainerType container) {
    Check(token);
    // The enclosing container's state is not saved; AfterValue works it out again from the stack
    // once this container is popped.
    FStack.push_back(container);
    FState = container == TJsonContainerType::Object ? TState::ObjectStart : TState::ArrayStart;
}

void TJsonWriter::InternalWritePropertyName() {
    Check(TJsonToken::PropertyName);
    FState = TState::Property;
}

void TJsonWriter::InternalWriteValue(TJsonToken token) {
    Check(token);
    AfterValue();
}

void TJsonWriter::InternalWriteEnd(TJsonContainerType container) {
    // A name still waiting for its value gets null.
    if (FState == TState::Property && !FStack.empty() && FStack.back() == TJsonContainerType::Object &&
        container == TJsonContainerType::Object)
        WriteNullValue();
    // The null written above must have moved the state from Property to Object by way of
    // InternalWriteValue, or this check throws. Ending an array while a name is pending throws
    // here too.
    Check(container == TJsonContainerType::Object ? TJsonToken::EndObject : TJsonToken::EndArray);
    FStack.pop_back();
    AfterValue();
    if (FStack.empty()) Flush();
}

// Each WriteEndContainer call has to pop one container, normally through InternalWriteEnd; an
// override that pops nothing would keep the loop running forever. A second Close does nothing.
void TJsonWriter::Close() {
    if (FState == TState::Closed) return;
    if (FState == TState::Property) WriteNullValue();
    while (!FStack.empty()) WriteEndContainer(FStack.back());
    FState = TState::Closed;
}

void TJsonWriter::Rewind() {
    FStack.clear();
    FState = TState::Start;
}

// ---------------------------------------------------------------------------
// Reader

void TJsonReader::SetToken(TJsonToken token) {
    // The stack changes together with the token, so Depth() already counts a container at its
    // start token and no longer counts it at its end token. Skip and ReadJsonValue rely on this.
    FToken = token;
    switch (token) {
        case TJsonToken::None: break;
        case TJsonToken::StartObject:
            FStack.push_back(TJsonContainerType::Object);
            FState = TState::ObjectStart;
            break;
        case TJsonToken::StartArray:
            FStack.push_back(TJsonContainerType::Array);
            FState = TState::ArrayStart;
            break;
        case TJsonToken::PropertyName: FState = TState::Property; break;
        case TJsonToken::EndObject:
        case TJsonToken::EndArray:
            // A surplus end token leaves the empty stack alone, as pop_back on an empty vector is
            // undefined.
            if (!FStack.empty()) FStack.pop_back();
            FState = FStack.empty() ? TState::Complete : TState::PostValue;
            break;
        default: FState = FStack.empty() ? TState::Complete : TState::PostValue; break;
    }
}

void TJsonReader::Skip() {
    if (FToken == TJsonToken::PropertyName) Read();
    if (FToken == TJsonToken::StartObject || FToken == TJsonToken::StartArray) {
        // The depth includes the container just opened, so only its own end token falls below it.
        // For an array at depth 2, an object inside goes to 3 and back to 2, and the array's end
        // gives 1. The reader is left on that end token.
        const int depth = Depth();
        while (Read())
            if (Depth() < depth) break;
    }
}

// FValue keeps the last token's contents here, whereas Rewind clears it as well.
void TJsonReader::Close() {
    FState = TState::Closed;
    FToken = TJsonToken::None;
    FStack.clear();
}

void TJsonReader::Rewind() {
    FState = TState::Start;
    FToken = TJsonToken::None;
    FValue = TJsonTokenValue{};
    FStack.clear();
}

// ---------------------------------------------------------------------------
// Builder

namespace {

// High half of each byte first, so 0x0A becomes "0a" and 12 bytes become 24 digits.
std::string HexText(const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (auto b : bytes) {
        s.push_back(digits[b >> 4]);
        s.push_back(digits[b & 15]);
    }
    return s;
}

std::string UtcText(std::int64_t seconds) {
    // Days and seconds of the day, counted from 1970-01-01, floor division.
    std::int64_t days = seconds / 86400;
    std::int64_t secs = seconds % 86400;
    // C++ division truncates toward zero, so times before 1970 need this step: -1 second gives day
    // 0 and -1, corrected to day -1 and 86399, which is 1969-12-31T23:59:59Z.
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    // Civil date from days since the epoch (proleptic Gregorian).
    const std::int64_t z = days + 719468;
    // Years are counted from 1 March here, which puts the leap day at the end of the year. Day 0
    // gives z = 719468, era 4, doe 135080, yoe 369 and doy 306.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months run from March = 0. For doy 306, mp is 10 and d is 1, so m is 1; January and February
    // belong to the next calendar year, hence 369 + 1600 + 1 = 1970.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    return Format("%.4d-%.2d-%.2dT%.2d:%.2d:%.2dZ", y, m, d, secs / 3600, (secs / 60) % 60, secs % 60);
}

}  // namespace

std::unique_ptr<TJSONValue> ReadJsonValue(TJsonReader& reader) {
    TJSONTreeBuilder b;
    // The reader may already stand inside a container, for example on a property name, so the end
    // of the value is measured against this depth and not against zero.
    const int baseDepth = reader.Depth();
    bool started = false;
    while (reader.Read()) {
        const auto& v = reader.Value();
        switch (reader.TokenType()) {
            case TJsonToken::StartObject: b.StartObject(); break;
            case TJsonToken::StartArray: b.StartArray(); break;
            case TJsonToken::PropertyName: b.Key(v.Text); break;
            case TJsonToken::EndObject: b.EndObject(); break;
            case TJsonToken::EndArray: b.EndArray(); break;
            case TJsonToken::Integer: b.Value(std::make_unique<TJSONNumber>(v.Integer)); break;
            case TJsonToken::Float: b.Value(std::make_unique<TJSONNumber>(v.Float)); break;
            case TJsonToken::String: b.String(v.Text); break;
            case TJsonToken::Boolean: b.Bool(v.Boolean); break;
            case TJsonToken::Bytes: b.String(TBase64Encoding::EncodeBytesToString(v.Bytes)); break;
            case TJsonToken::Oid: b.String(HexText(v.Bytes)); break;
            case TJsonToken::Date: b.String(UtcText(v.Integer)); break;
            // The pattern is copied as it is; a slash inside it is not escaped.
            case TJsonToken::RegEx: b.String("/" + v.Text + "/" + v.Options); break;
            case TJsonToken::DBRef: b.String(v.Text); break;
            // Only the code text is kept; the token's Scope does not reach the tree.
            case TJsonToken::CodeWScope: b.String(v.Text); break;
            case TJsonToken::Null:
            case TJsonToken::Undefined:
            case TJsonToken::MinKey:
            case TJsonToken::MaxKey: b.Null(); break;
            default: throw EJSONException(Format("unexpected JSON token %s", JsonTokenName(reader.TokenType())));
        }
        started = true;
        // Stopping here leaves the tokens after the value unread for the caller. A scalar ends the
        // loop on its first token, a container on its matching end token.
        if (b.Done() && reader.Depth() <= baseDepth) break;
    }
    if (!started) return nullptr;
    return b.Extract();
}

}  // namespace Fw

#include "lib/gameplay/Tavolin.Xml.Parser.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <unordered_set>
#include <utility>

#include "lib/gameplay/Tavolin.Xml.Document.h"
#include "lib/gameplay/Tavolin.Xml.Node.h"

namespace Tavolin {

namespace {

constexpr char32_t Replacement = 0xFFFD;

// Length of the well-formed UTF-8 sequence at p[i] (0 when malformed).
std::size_t Utf8SequenceLength(const std::uint8_t* p, std::size_t n, std::size_t i) {
    const std::uint8_t b0 = p[i];
    std::size_t len;
    char32_t cp, min;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (n - i < len) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const std::uint8_t b = p[i + k];
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

// Offset of the first byte that does not start a well-formed sequence, or n.
std::size_t FirstMalformedUtf8(const std::uint8_t* p, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
        // Eight ASCII bytes at a time.
        while (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            if (w & 0x8080808080808080ull) break;
            i += 8;
        }
        if (i >= n) break;
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        const std::size_t len = Utf8SequenceLength(p, n, i);
        if (len == 0) return i;
        i += len;
    }
    return n;
}

// UTF-8 with every malformed sequence replaced by U+FFFD.
std::string RepairUtf8(const std::uint8_t* p, std::size_t n, std::size_t from) {
    std::string out(reinterpret_cast<const char*>(p), from);
    out.reserve(n + 16);
    std::size_t i = from;
    while (i < n) {
        if (p[i] < 0x80) {
            out += static_cast<char>(p[i++]);
            continue;
        }
        const std::size_t len = Utf8SequenceLength(p, n, i);
        if (len == 0) {
            Fw::AppendUtf8(out, Replacement);
            ++i;
        } else {
            out.append(reinterpret_cast<const char*>(p + i), len);
            i += len;
        }
    }
    return out;
}

// UTF-16 to UTF-8; unpaired surrogates and an odd last byte read as U+FFFD.
std::string DecodeUtf16(const std::uint8_t* p, std::size_t n, bool ABigEndian) {
    std::string out;
    out.reserve(n / 2 + n / 8);
    const auto unit = [&](std::size_t i) -> char32_t {
        return ABigEndian ? static_cast<char32_t>((p[i] << 8) | p[i + 1])
                          : static_cast<char32_t>(p[i] | (p[i + 1] << 8));
    };
    std::size_t i = 0;
    for (; i + 1 < n; i += 2) {
        const char32_t u = unit(i);
        if (u < 0x80) {
            out += static_cast<char>(u);
        } else if (u >= 0xD800 && u <= 0xDBFF && i + 3 < n) {
            const char32_t lo = unit(i + 2);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                Fw::AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                i += 2;
            } else {
                Fw::AppendUtf8(out, Replacement);
            }
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            Fw::AppendUtf8(out, Replacement);
        } else {
            Fw::AppendUtf8(out, u);
        }
    }
    if (i < n) Fw::AppendUtf8(out, Replacement);
    return out;
}

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

bool IsBlank(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string Upper(std::string_view AText) {
    std::string out(AText);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return out;
}

// The encoding the declaration of a document in an ASCII-compatible encoding
// names, "" when it has no declaration or names none. The declaration's
// attributes are read one after the other as the parser reads them (no
// blank needed between them, blanks allowed around "="), so that the word
// inside another attribute's value names nothing; at anything the parser
// would not take the search ends, and the parser reports it.
std::string DeclaredEncoding(const std::uint8_t* p, std::size_t n) {
    const std::string_view text(reinterpret_cast<const char*>(p), std::min<std::size_t>(n, 1024));
    if (text.size() < 6 || text.substr(0, 5) != "<?xml" || !IsBlank(static_cast<std::uint8_t>(text[5])))
        return std::string();
    const auto white = [](char c) { return c == 8 || IsBlank(static_cast<std::uint8_t>(c)); };
    std::size_t i = 5;
    while (true) {
        while (i < text.size() && white(text[i])) ++i;
        if (i >= text.size()) return std::string();
        // A name, with a prefix when a colon follows.
        std::size_t from = i;
        while (i < text.size() && IsXmlNameChar(static_cast<unsigned char>(text[i]))) ++i;
        if (i == from) return std::string();  // "?>", ">" or something the parser refuses
        bool prefixed = false;
        if (i < text.size() && text[i] == ':') {
            prefixed = true;
            ++i;
            while (i < text.size() && white(text[i])) ++i;
            from = i;
            while (i < text.size() && IsXmlNameChar(static_cast<unsigned char>(text[i]))) ++i;
            if (i == from) return std::string();
        }
        const std::string_view name = text.substr(from, i - from);
        while (i < text.size() && white(text[i])) ++i;
        if (i >= text.size() || text[i] != '=') return std::string();  // a bare attribute ends the list
        ++i;
        while (i < text.size() && white(text[i])) ++i;
        if (i >= text.size() || (text[i] != '"' && text[i] != '\'')) return std::string();
        const std::size_t close = text.find(text[i], i + 1);
        if (close == std::string_view::npos) return std::string();
        if (!prefixed && name == "encoding") return std::string(text.substr(i + 1, close - i - 1));
        i = close + 1;
    }
}

// An encoding name as a declaration may give it: a letter, then letters,
// digits, ".", "_" and "-".
bool IsEncodingName(std::string_view AName) {
    if (AName.empty() || !((AName[0] >= 'A' && AName[0] <= 'Z') || (AName[0] >= 'a' && AName[0] <= 'z')))
        return false;
    for (char c : AName)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-'))
            return false;
    return true;
}

// The text of bytes in the named encoding, through the system's converters.
std::string Convert(const std::string& AEncoding, const std::uint8_t* p, std::size_t n) {
    iconv_t cd = IsEncodingName(AEncoding) ? iconv_open("UTF-8", AEncoding.c_str()) : reinterpret_cast<iconv_t>(-1);
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw Fw::EEncodingError(Fw::Format("unsupported encoding \"%s\"", AEncoding));
    std::string out(n + n / 2 + 16, '\0');
    char* in = const_cast<char*>(reinterpret_cast<const char*>(p));
    std::size_t inLeft = n;
    std::size_t written = 0;
    // ASource false: the closing call that ends a shift state.
    const auto step = [&](bool ASource) {
        while (true) {
            char* dst = out.data() + written;
            std::size_t outLeft = out.size() - written;
            const std::size_t result = ASource ? iconv(cd, &in, &inLeft, &dst, &outLeft)
                                               : iconv(cd, nullptr, nullptr, &dst, &outLeft);
            written = out.size() - outLeft;
            if (result != static_cast<std::size_t>(-1)) return true;
            if (errno != E2BIG) return false;
            out.resize(out.size() * 2);
        }
    };
    if (!(step(true) && inLeft == 0 && step(false))) {
        const auto offset = static_cast<std::int64_t>(reinterpret_cast<const std::uint8_t*>(in) - p);
        iconv_close(cd);
        throw Fw::EEncodingError(
            Fw::Format("invalid byte sequence for encoding \"%s\" at byte %d", AEncoding, offset));
    }
    iconv_close(cd);
    out.resize(written);
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// TKw_StreamReader

TKw_StreamReader::TKw_StreamReader(Fw::TStream* AStream) { Init(AStream, &Fw::TEncoding::UTF8(), true, DefaultBufferSize); }

TKw_StreamReader::TKw_StreamReader(Fw::TStream* AStream, bool ADetectBOM) {
    Init(AStream, &Fw::TEncoding::UTF8(), ADetectBOM, DefaultBufferSize);
}

TKw_StreamReader::TKw_StreamReader(Fw::TStream* AStream, const Fw::TEncoding* AEncoding, bool ADetectBOM,
                                   int ABufferSize) {
    Init(AStream, AEncoding, ADetectBOM, ABufferSize);
}

TKw_StreamReader::TKw_StreamReader(const std::string& AFileName)
    : TKw_StreamReader(AFileName, &Fw::TEncoding::UTF8(), true, DefaultBufferSize) {}

TKw_StreamReader::TKw_StreamReader(const std::string& AFileName, bool ADetectBOM)
    : TKw_StreamReader(AFileName, &Fw::TEncoding::UTF8(), ADetectBOM, DefaultBufferSize) {}

TKw_StreamReader::TKw_StreamReader(const std::string& AFileName, const Fw::TEncoding* AEncoding, bool ADetectBOM,
                                   int ABufferSize) {
    if (AEncoding == nullptr) Fw::RaiseArgumentNil("Encoding");
    auto stream = std::make_unique<Fw::TFileStream>(AFileName, Fw::fmOpenRead | Fw::fmShareDenyNone);
    Init(stream.get(), AEncoding, ADetectBOM, ABufferSize);
    stream.release();
    FOwnsStream = true;
}

TKw_StreamReader::TKw_StreamReader(const std::uint8_t* AData, std::size_t ASize)
    : FEncoding(&Fw::TEncoding::UTF8()), FSource(AData), FSourceSize(ASize) {}

TKw_StreamReader::~TKw_StreamReader() { Close(); }

void TKw_StreamReader::Init(Fw::TStream* AStream, const Fw::TEncoding* AEncoding, bool ADetectBOM, int ABufferSize) {
    if (AStream == nullptr) Fw::RaiseArgumentNil("Stream");
    if (AEncoding == nullptr) Fw::RaiseArgumentNil("Encoding");
    FStream = AStream;
    FEncoding = AEncoding;
    FDetectBOM = ADetectBOM;
    FBufferSize = ABufferSize < MinBufferSize ? MinBufferSize : ABufferSize;
}

void TKw_StreamReader::Close() {
    if (FOwnsStream) delete FStream;
    FStream = nullptr;
    FOwnsStream = false;
    FStorage.clear();
    FStorage.shrink_to_fit();
    FText = std::string_view();
    FSource = nullptr;
    FSourceSize = 0;
    FIndex = 0;
    FLoaded = true;
}

void TKw_StreamReader::Load() {
    if (FLoaded) return;
    FLoaded = true;
    std::vector<std::uint8_t> bytes;
    const std::uint8_t* data = FSource;
    std::size_t size = FSourceSize;
    if (FStream != nullptr) {
        // The rest of the stream, a buffer size at a time.
        std::vector<std::uint8_t> chunk(static_cast<std::size_t>(FBufferSize));
        const std::int64_t left = FStream->Size() - FStream->Position();
        if (left > 0) bytes.reserve(static_cast<std::size_t>(left));
        while (true) {
            const std::int64_t got = FStream->Read(chunk.data(), FBufferSize);
            if (got <= 0) break;
            bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
        }
        data = bytes.data();
        size = bytes.size();
    }

    const Fw::TEncoding* encoding = FDetectBOM ? nullptr : FEncoding;
    const std::size_t mark = Fw::TEncoding::GetBufferEncoding(data, size, encoding, *FEncoding);
    FEncoding = encoding;
    data += mark;
    size -= mark;
    if (mark == 0 && FDetectBOM && FEncoding == &Fw::TEncoding::UTF8()) {
        // Without a byte-order mark: UTF-16 told by its "<?", else the
        // encoding the declaration names.
        if (size >= 4 && data[0] == '<' && data[1] == 0 && data[2] == '?' && data[3] == 0) {
            FEncoding = &Fw::TEncoding::Unicode();
        } else if (size >= 4 && data[0] == 0 && data[1] == '<' && data[2] == 0 && data[3] == '?') {
            FEncoding = &Fw::TEncoding::BigEndianUnicode();
        } else {
            const std::string declared = DeclaredEncoding(data, size);
            const std::string name = Upper(declared);
            // UTF-8 is read below; a UTF-16 label over bytes that spell
            // "<?xml" one byte a character is read as those bytes.
            if (!declared.empty() && name != "UTF-8" && name != "UTF8" && name.rfind("UTF-16", 0) != 0 &&
                name != "UTF16") {
                FStorage = Convert(declared, data, size);
                FText = FStorage;
                return;
            }
        }
    }

    if (FEncoding == &Fw::TEncoding::UTF8() || FEncoding == &Fw::TEncoding::ASCII()) {
        const std::size_t bad = FirstMalformedUtf8(data, size);
        if (bad < size) {
            FStorage = RepairUtf8(data, size, bad);
        } else if (FStream != nullptr) {
            FStorage.assign(reinterpret_cast<const char*>(data), size);
        } else {
            FText = std::string_view(reinterpret_cast<const char*>(data), size);
            return;
        }
    } else if (FEncoding == &Fw::TEncoding::Unicode() || FEncoding == &Fw::TEncoding::BigEndianUnicode()) {
        FStorage = DecodeUtf16(data, size, FEncoding == &Fw::TEncoding::BigEndianUnicode());
    } else {
        FStorage = FEncoding->GetString(data, size);
    }
    FText = FStorage;
}

int TKw_StreamReader::CharAt(std::size_t AIndex, std::size_t& ANext) const {
    if (AIndex >= FText.size()) {
        ANext = AIndex + 1;
        return EndMarker;
    }
    const auto* p = reinterpret_cast<const std::uint8_t*>(FText.data());
    const std::uint8_t b0 = p[AIndex];
    if (b0 < 0x80) {
        ANext = AIndex + 1;
        return b0;
    }
    // The text is well-formed UTF-8.
    std::size_t len = (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : 4;
    char32_t cp = len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (p[AIndex + k] & 0x3F);
    ANext = AIndex + len;
    return static_cast<int>(cp);
}

int TKw_StreamReader::Read() {
    Load();
    if (FText.empty()) return EndMarker;
    std::size_t next;
    const int c = CharAt(FIndex, next);
    FIndex = next;
    return c;
}

int TKw_StreamReader::Current() {
    Load();
    std::size_t next;
    return CharAt(FIndex, next);
}

int TKw_StreamReader::Peek() {
    Load();
    if (FText.empty()) return EndMarker;
    std::size_t next;
    CharAt(FIndex, next);
    return CharAt(next, next);
}

int TKw_StreamReader::Read(std::vector<char32_t>& ABuffer, int AIndex, int ACount) {
    Load();
    if (AIndex < 0 || ACount <= 0) return 0;
    int copied = 0;
    while (copied < ACount && FIndex < FText.size()) {
        std::size_t next;
        const int c = CharAt(FIndex, next);
        const std::size_t at = static_cast<std::size_t>(AIndex) + static_cast<std::size_t>(copied);
        if (at >= ABuffer.size()) break;
        ABuffer[at] = static_cast<char32_t>(c);
        FIndex = next;
        ++copied;
    }
    return copied;
}

int TKw_StreamReader::ReadBlock(std::vector<char32_t>& ABuffer, int AIndex, int ACount) {
    if (ACount > 0 && ABuffer.size() < static_cast<std::size_t>(ACount)) ABuffer.resize(static_cast<std::size_t>(ACount));
    return Read(ABuffer, AIndex, ACount);
}

int TKw_StreamReader::ReadBlock(std::vector<char32_t>& ABuffer, int ACount) { return ReadBlock(ABuffer, 0, ACount); }

bool TKw_StreamReader::ReadLine(std::string& ALine) {
    Load();
    ALine.clear();
    if (FIndex >= FText.size()) return false;
    const std::size_t end = FText.find_first_of("\r\n", FIndex);
    if (end == std::string_view::npos) {
        ALine.assign(FText.substr(FIndex));
        FIndex = FText.size();
        return true;
    }
    ALine.assign(FText.substr(FIndex, end - FIndex));
    FIndex = end + 1;
    if (FText[end] == '\r' && FIndex < FText.size() && FText[FIndex] == '\n') ++FIndex;
    return true;
}

std::string TKw_StreamReader::ReadToEnd() {
    Load();
    if (FIndex >= FText.size()) return std::string();
    std::string rest(FText.substr(FIndex));
    FIndex = FText.size();
    return rest;
}

std::int64_t TKw_StreamReader::position() const {
    const std::size_t end = FIndex < FText.size() ? FIndex : FText.size();
    std::int64_t count = 0;
    for (std::size_t i = 0; i < end; ++i)
        if (!IsContinuation(FText[i])) ++count;
    return count + static_cast<std::int64_t>(FIndex - end);
}

std::size_t TKw_StreamReader::ByteIndexOf(std::int64_t APosition) {
    Load();
    std::size_t i = 0;
    std::int64_t count = 0;
    while (count < APosition && i < FText.size()) {
        ++i;
        while (i < FText.size() && IsContinuation(FText[i])) ++i;
        ++count;
    }
    return i + static_cast<std::size_t>(APosition - count);
}

void TKw_StreamReader::setPosition(std::int64_t AValue) {
    if (AValue < 0) throw Fw::Exception("invalid internal index revert");
    FIndex = ByteIndexOf(AValue);
}

void TKw_StreamReader::revert(std::int64_t ACount) {
    Load();
    for (std::int64_t k = 0; k < ACount; ++k) {
        if (FIndex == 0) throw Fw::Exception("invalid internal index revert");
        if (FIndex > FText.size()) {
            --FIndex;
            continue;
        }
        --FIndex;
        while (FIndex > 0 && IsContinuation(FText[FIndex])) --FIndex;
    }
}

void TKw_StreamReader::forward(std::int64_t ACount) {
    Load();
    for (std::int64_t k = 0; k < ACount; ++k) {
        std::size_t next;
        CharAt(FIndex, next);
        FIndex = next;
    }
}

bool TKw_StreamReader::EndOfStream() {
    Load();
    return FText.empty();
}

bool TKw_StreamReader::eod() {
    Load();
    return FIndex >= FText.size();
}

bool TKw_StreamReader::IsDataToBuffer(int, int) {
    Load();
    return false;
}

void TKw_StreamReader::DiscardBufferedData() {
    Load();
    FStorage.clear();
    FText = std::string_view();
    FIndex = 0;
}

// ---------------------------------------------------------------------------
// The parser.

class TKw_XmlParser {
public:
    TKw_XmlParser(TKw_XmlDocument& ADocument, TKw_StreamReader& AReader)
        : FDoc(ADocument), FReader(AReader), FText(AReader.FText), FData(AReader.FText.data()),
          FSize(AReader.FText.size()) {}

    void Run() {
        Content(nullptr, 0);
        // Markup without an element, or nothing at all, is no document.
        if (!FRootRead) Fail("no root element found");
    }
    ~TKw_XmlParser() {
        for (TKw_XmlNode* node : FPending) delete node;
    }
    static void Prepare(TKw_StreamReader& AReader) { AReader.Load(); }

private:
    static constexpr int End = TKw_StreamReader::EndMarker;

    // The header holds the nodes of the whole document (the current node
    // outside the root element).
    static bool IsHeader(const TKw_XmlNode* ANode) {
        return ANode->kind() == TKw_XmlNodeKind::kwDocument || ANode->kind() == TKw_XmlNodeKind::kwStylesheet;
    }
    static bool IsWhite(int c) { return c == 8 || c == 9 || c == 10 || c == 13 || c == 32; }
    // White space as every XML reader takes it (no backspace).
    static bool IsXmlBlank(int c) { return c == 9 || c == 10 || c == 13 || c == 32; }
    static std::string_view Trimmed(std::string_view AText) {
        std::size_t b = 0, e = AText.size();
        while (b < e && IsWhite(static_cast<unsigned char>(AText[b]))) ++b;
        while (e > b && IsWhite(static_cast<unsigned char>(AText[e - 1]))) --e;
        return AText.substr(b, e - b);
    }
    static bool IsNameChar(int c) { return c < 128 && IsXmlNameChar(static_cast<char32_t>(c)); }

    std::size_t& Pos() { return FReader.FIndex; }

    // Read(): the character at the position, advancing by one.
    int Rd() {
        std::size_t& i = Pos();
        if (i < FSize) {
            const auto b = static_cast<unsigned char>(FData[i]);
            if (b < 0x80) {
                ++i;
                return b;
            }
            std::size_t next;
            const int c = FReader.CharAt(i, next);
            i = next;
            return c;
        }
        if (FSize != 0) ++i;
        return End;
    }
    // The character at the position, not moving.
    int Cur() const {
        const std::size_t i = FReader.FIndex;
        if (i >= FSize) return End;
        const auto b = static_cast<unsigned char>(FData[i]);
        if (b < 0x80) return b;
        std::size_t next;
        return FReader.CharAt(i, next);
    }
    // One character back (never before the start: every caller has read).
    void Back() {
        std::size_t& i = Pos();
        if (i > FSize) {
            --i;
            return;
        }
        if (i == 0) return;
        --i;
        while (i > 0 && (static_cast<unsigned char>(FData[i]) & 0xC0) == 0x80) --i;
    }

    [[noreturn]] void Fail(std::string_view AMessage) { throw EKw_XmlParseError(&FDoc, &FReader, AMessage); }
    template <typename... Args>
    [[noreturn]] void FailFmt(std::string_view AFormat, const Args&... AArgs) {
        throw EKw_XmlParseError(&FDoc, &FReader, AFormat, AArgs...);
    }

    // A name token, skipping white space before it; "" at character 0 or
    // the end. The position is left on the character behind the name. A
    // name starts with a letter or "_" (AName false: any name character,
    // for the rest of a keyword).
    std::string_view Token(bool AName = true) {
        int c;
        do c = Rd();
        while (IsWhite(c));
        if (c == 0 || c == End) return std::string_view();
        if (!(AName ? c < 128 && IsXmlNameStartChar(static_cast<char32_t>(c)) : IsNameChar(c)))
            Fail("invalid character for token");
        std::size_t& i = Pos();
        const std::size_t from = i - 1;
        while (i < FSize && IsNameChar(static_cast<unsigned char>(FData[i]))) ++i;
        return FText.substr(from, i - from);
    }

    // A name with an optional prefix ("p:name").
    void QualifiedName(std::string_view& APrefix, std::string_view& AName) {
        APrefix = std::string_view();
        AName = Token();
        if (Cur() == ':') {
            ++Pos();
            APrefix = AName;
            AName = Token();
        }
    }

    // Text from the position up to ATerminator, the position left on it; ""
    // and the position unchanged when there is none. Character 0 before the
    // terminator ends the data.
    std::string_view UpTo(std::string_view ATerminator) {
        const std::size_t from = Pos();
        if (from >= FSize) return std::string_view();
        const std::size_t at = FText.find(ATerminator, from);
        if (at == std::string_view::npos) return std::string_view();
        const std::string_view text = FText.substr(from, at - from);
        if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
            Pos() = from + nul + 1;
            Fail("unexpected end of data (#0)");
        }
        Pos() = at;
        return text;
    }

    // Text up to character 0, "<" or the end; the position left there.
    std::string_view TextRun() {
        std::size_t& i = Pos();
        const std::size_t from = i;
        while (i < FSize) {
            const char c = FData[i];
            if (c == '<' || c == '\0') break;
            ++i;
        }
        return FText.substr(from, i - from);
    }

    // A value between double or single quotes; AClosed false (the position
    // behind the opening quote) when the input ends before the closing one.
    std::string_view Quoted(bool& AClosed) {
        AClosed = true;
        int c;
        do c = Rd();
        while (IsWhite(c));
        if (c == 0) return std::string_view();
        if (c != '"' && c != '\'') Fail("invalid character");
        const char quote[2] = {static_cast<char>(c), 0};
        const std::string_view value = UpTo(std::string_view(quote, 1));
        if (Pos() < FSize && FData[Pos()] == quote[0])
            ++Pos();
        else
            AClosed = false;
        return value;
    }

    // What stands behind an "&": a reference decoded, one to an entity kept
    // as written, or no reference (the "&" is text).
    enum class TReference : std::uint8_t { Text, Decoded, Kept };
    // Decodes the reference at AText[AIndex] ("&") into AOut and moves
    // AIndex behind it; nothing consumed unless Decoded.
    TReference DecodeReference(std::string_view AText, std::size_t& AIndex, std::string& AOut);
    // Refuses the reference of ALength characters at AText[AAt], the
    // position set behind it.
    template <typename... Args>
    [[noreturn]] void FailAtReference(std::string_view AText, std::size_t AAt, std::size_t ALength,
                                      std::string_view AFormat, const Args&... AArgs) {
        const auto* at = AText.data() + AAt + ALength;
        if (at >= FData && at <= FData + FSize) Pos() = static_cast<std::size_t>(at - FData);
        FailFmt(AFormat, AArgs...);
    }
    // Answers whether a reference was kept as written.
    bool AppendDecoded(std::string& AOut, std::string_view AText, bool AAttribute);
    // Whether AText[AAt] ("&") starts a reference "&name;" to an entity the
    // document type may declare outside the document (one its internal
    // subset does not declare); the name is kept for the writer, which
    // writes such references back as they are and the document as not
    // standalone.
    bool KeptReference(std::string_view AText, std::size_t AAt);

    TKw_XmlNode* MakeNode(TKw_XmlNode* ACurrent, std::string_view APrefix, std::string_view AName,
                          TKw_XmlNodeKind AKind);
    void Content(TKw_XmlNode* ACurrent, int ADepth);
    // A text run of the element (the position on its first character); it
    // joins the element's last CDATA section so far (AData) when it has one.
    void Text(TKw_XmlElement* AElement, TKw_XmlNode* AData);
    bool Tag(TKw_XmlNode* ACurrent, int ADepth);
    bool Attributes(TKw_XmlNode* ANode);
    void AttributeValue(TKw_XmlNode* ANode, bool ANamespace, bool AIsAttribute);
    // The declaration's version and standalone values are written back as
    // they are: only those XML 1.0 allows are taken.
    void CheckDeclaration(const TKw_XmlNode* AAttribute) {
        const std::string& value = AAttribute->getRawValue();
        if (AAttribute->name() == "version" && !IsXmlVersion(value)) FailFmt("invalid xml version \"%s\"", value);
        if (AAttribute->name() == "standalone" && !IsXmlStandalone(value))
            FailFmt("invalid xml standalone value \"%s\" - \"yes\" or \"no\" expected", value);
    }
    // Whether the data of a processing instruction from AFrom to its "?>" is
    // a list of distinct pseudo-attributes (a blank, a name with at most one
    // declared prefix, "=", a quoted value) whose values hold nothing the
    // writer puts otherwise into an attribute value ("&", "<", the double
    // quote, tab, line feed, carriage return). Without "?>" the header's own
    // checks report the fault.
    bool PseudoAttributes(std::size_t AFrom) const {
        const std::size_t end = FText.find("?>", AFrom);
        if (end == std::string_view::npos) return true;
        std::vector<std::string_view> names;
        std::size_t i = AFrom;
        while (true) {
            const std::size_t blanks = i;
            while (i < end && IsXmlBlank(static_cast<unsigned char>(FData[i]))) ++i;
            if (i == end) return true;
            if (i == blanks) return false;
            const std::size_t from = i;
            const auto nameRun = [&] {
                if (i == end || !IsXmlNameStartChar(static_cast<unsigned char>(FData[i]))) return false;
                while (i < end && IsNameChar(static_cast<unsigned char>(FData[i]))) ++i;
                return true;
            };
            if (!nameRun()) return false;
            std::string_view prefix;
            if (i < end && FData[i] == ':') {
                prefix = FText.substr(from, i - from);
                ++i;
                if (!nameRun()) return false;
            }
            const std::string_view name = FText.substr(from, i - from);
            if (std::find(names.begin(), names.end(), name) != names.end()) return false;
            // A prefix is declared in front of its use, as on an element.
            if (!prefix.empty() && prefix != "xmlns" && prefix != XmlPrefix &&
                std::find(names.begin(), names.end(), "xmlns:" + std::string(prefix)) == names.end())
                return false;
            names.push_back(name);
            while (i < end && IsXmlBlank(static_cast<unsigned char>(FData[i]))) ++i;
            if (i == end || FData[i] != '=') return false;
            ++i;
            while (i < end && IsXmlBlank(static_cast<unsigned char>(FData[i]))) ++i;
            if (i == end || (FData[i] != '"' && FData[i] != '\'')) return false;
            const std::size_t close = FText.find(FData[i], i + 1);
            if (close == std::string_view::npos || close >= end) return false;
            if (FText.substr(i + 1, close - i - 1).find_first_of(std::string_view("&<\"\t\n\r\0", 7)) !=
                std::string_view::npos)
                return false;
            i = close + 1;
        }
    }
    void Expect(char AChar, const char* AMessage) {
        if (Rd() != AChar) Fail(AMessage);
    }

    // Keeps a node made outside any element: before the root element of a
    // document without declaration, comments, document types and processing
    // instructions wait to join the header made for it; anything else is
    // freed at the end of the tag.
    void Outside(TKw_XmlNode* ANode, std::unique_ptr<TKw_XmlNode>& ALoose) {
        if (FDoc.root() == nullptr) FMarkupFirst = true;
        const bool kept = ANode->kind() == TKw_XmlNodeKind::kwComment ||
                          ANode->kind() == TKw_XmlNodeKind::kwDocType ||
                          ANode->kind() == TKw_XmlNodeKind::kwStylesheet;
        if (kept && FDoc.root() == nullptr && ANode->asElement() != nullptr)
            FPending.push_back(ANode);
        else
            ALoose.reset(ANode);
    }
    // The root element of a document without declaration (the position
    // on its "<"): a header is made for it, the nodes in front join it, and
    // the rest of the input is read into it.
    void ImplicitHeader(int ADepth) {
        TKw_XmlNode* header = MakeNode(nullptr, {}, "xml", TKw_XmlNodeKind::kwDocument);
        FDoc.set_root(header);
        TKw_XmlElement* element = header->asElement();
        for (TKw_XmlNode* node : FPending)
            if (element)
                element->add(node->asElement());
            else
                delete node;
        FPending.clear();
        if (element == nullptr) Fail("xml header expected");
        Content(header, ADepth);
    }

    TKw_XmlDocument& FDoc;
    TKw_StreamReader& FReader;
    TKw_XmlNodeClass FNodeClass = nullptr;
    std::vector<TKw_XmlNode*> FPending;
    // Text and CDATA sections in document order: text behind a CDATA section
    // of its element joins that section (the element's own value is written
    // in front of its children), and a section right behind such text joins
    // it too. FNewData: the section the last tag made, for the element's
    // content loop; FJoinData: the section text has just joined.
    TKw_XmlNode* FNewData = nullptr;
    TKw_XmlNode* FJoinData = nullptr;
    // Markup stood in front of any header (a style sheet instruction then
    // stands for none).
    bool FMarkupFirst = false;
    bool FRootRead = false;
    bool FDocTypeRead = false;
    // The document type has an external subset or refers to a parameter
    // entity: the references the reader cannot decode may name entities
    // declared there.
    bool FEntitiesOutside = false;
    std::unordered_set<std::string_view> FKeptEntities;
    // The general entities the document type's internal subset declares
    // (parts of the document's text), looked up in a hash set when there
    // are many, and the length of the longest.
    std::vector<std::string_view> FDeclaredEntities;
    std::unordered_set<std::string_view> FDeclaredEntitySet;
    std::size_t FLongestEntity = 0;
    static constexpr std::size_t FewEntities = 8;
    void DeclareEntities(std::string_view ADocType) {
        FDeclaredEntities = XmlDeclaredEntityNames(ADocType);
        FLongestEntity = 0;
        for (const std::string_view name : FDeclaredEntities) FLongestEntity = std::max(FLongestEntity, name.size());
        FDeclaredEntitySet.clear();
        if (FDeclaredEntities.size() > FewEntities)
            FDeclaredEntitySet.insert(FDeclaredEntities.begin(), FDeclaredEntities.end());
    }
    // Whether ARest (the text behind an "&") starts with a declared name and
    // ";".
    bool DeclaredReference(std::string_view ARest) const {
        if (FDeclaredEntities.size() <= FewEntities) {
            for (const std::string_view name : FDeclaredEntities)
                if (ARest.size() > name.size() && ARest[0] == name[0] && ARest[name.size()] == ';' &&
                    std::memcmp(ARest.data(), name.data(), name.size()) == 0)
                    return true;
            return false;
        }
        const std::size_t end = ARest.substr(0, FLongestEntity + 1).find(';');
        return end != std::string_view::npos && end != 0 && FDeclaredEntitySet.count(ARest.substr(0, end)) != 0;
    }
    std::string_view FText;
    const char* FData;
    std::size_t FSize;
};

// Predefined entities and character references decode; a character
// reference to a character XML cannot hold (0, a surrogate, U+FFFE, U+FFFF,
// past U+10FFFF) is refused. A reference to another entity stays as its
// text when the document type declares the entity or may declare it outside
// the document, and is refused when nothing can declare it. Anything else
// behind "&" is no reference: the "&" is text.
TKw_XmlParser::TReference TKw_XmlParser::DecodeReference(std::string_view AText, std::size_t& AIndex,
                                                          std::string& AOut) {
    const std::string_view rest = AText.substr(AIndex + 1);
    if (rest.empty()) return TReference::Text;
    // The predefined five, by their first letter.
    const auto predefined = [&](std::string_view AName, char AChar) {
        if (rest.size() < AName.size() || std::memcmp(rest.data(), AName.data(), AName.size()) != 0) return false;
        AOut += AChar;
        AIndex += 1 + AName.size();
        return true;
    };
    switch (rest[0]) {
        case 'l':
            if (predefined("lt;", '<')) return TReference::Decoded;
            break;
        case 'g':
            if (predefined("gt;", '>')) return TReference::Decoded;
            break;
        case 'a':
            if (predefined("amp;", '&') || predefined("apos;", '\'')) return TReference::Decoded;
            break;
        case 'q':
            if (predefined("quot;", '"')) return TReference::Decoded;
            break;
        default: break;
    }
    if (rest[0] != '#') {
        // Kept as written when something declares it or may (then "&" and
        // anything but a name and ";" is text).
        if (FEntitiesOutside) {
            // An entity the internal subset declares is none declared
            // outside.
            return DeclaredReference(rest) || KeptReference(AText, AIndex) ? TReference::Kept : TReference::Text;
        }
        if (DeclaredReference(rest)) return TReference::Kept;
        // "&name;": a name starts with a letter, "_", ":" or a character
        // past ASCII.
        const auto nameChar = [](char c, bool AFirst) {
            const auto u = static_cast<unsigned char>(c);
            return u >= 0x80 || c == ':' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                   (!AFirst && IsNameChar(u));
        };
        if (!nameChar(rest[0], true)) return TReference::Text;
        std::size_t k = 1;
        while (k < rest.size() && nameChar(rest[k], false)) ++k;
        if (k >= rest.size() || rest[k] != ';') return TReference::Text;
        FailAtReference(AText, AIndex, k + 2, "entity \"%s\" not declared", std::string(rest.substr(0, k)));
    }
    std::size_t k = 1;
    int base = 10;
    if (k < rest.size() && rest[k] == 'x') {
        base = 16;
        ++k;
    }
    const std::size_t digitsFrom = k;
    // Leading zeros count for nothing; past U+10FFFF the value stays there.
    constexpr char32_t TooLarge = 0x110000;
    char32_t cp = 0;
    while (k < rest.size()) {
        const char d = rest[k];
        int v;
        if (d >= '0' && d <= '9') v = d - '0';
        else if (base == 16 && d >= 'a' && d <= 'f') v = d - 'a' + 10;
        else if (base == 16 && d >= 'A' && d <= 'F') v = d - 'A' + 10;
        else break;
        cp = std::min<char32_t>(cp * static_cast<char32_t>(base) + static_cast<char32_t>(v), TooLarge);
        ++k;
    }
    if (k == digitsFrom || k >= rest.size() || rest[k] != ';') return TReference::Text;
    if (cp == 0 || cp >= TooLarge || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF)
        FailAtReference(AText, AIndex, k + 2, "invalid character reference \"%s\"",
                        std::string(AText.substr(AIndex, k + 2)));
    Fw::AppendUtf8(AOut, cp);
    AIndex += 1 + k + 1;
    return TReference::Decoded;
}

// Appends AText with the predefined entities and character references
// decoded; an "&" that starts none stays as it is. Line ends are read as
// every reader reads them: a carriage return, alone or before a line feed,
// is a line feed; in an attribute value (AAttribute) tab, line feed and
// carriage return are blanks, a carriage return and line feed one blank.
// Only references give these characters as they are.
bool TKw_XmlParser::AppendDecoded(std::string& AOut, std::string_view AText, bool AAttribute) {
    const std::string_view special = AAttribute ? std::string_view("&\t\n\r") : std::string_view("&\r");
    std::size_t from = 0;
    bool keptAny = false;
    while (true) {
        std::size_t at = AText.find_first_of(special, from);
        if (at == std::string_view::npos) {
            AOut.append(AText.substr(from));
            return keptAny;
        }
        AOut.append(AText.substr(from, at - from));
        const char c = AText[at];
        if (c == '&') {
            const TReference reference = DecodeReference(AText, at, AOut);
            if (reference != TReference::Decoded) {
                keptAny = keptAny || reference == TReference::Kept;
                AOut += '&';
                ++at;
            }
        } else {
            AOut += AAttribute ? ' ' : '\n';
            ++at;
            if (c == '\r' && at < AText.size() && AText[at] == '\n') ++at;
        }
        from = at;
    }
}

bool TKw_XmlParser::KeptReference(std::string_view AText, std::size_t AAt) {
    std::size_t i = AAt + 1;
    if (i >= AText.size() || !((AText[i] >= 'A' && AText[i] <= 'Z') || (AText[i] >= 'a' && AText[i] <= 'z') ||
                               AText[i] == '_'))
        return false;
    while (i < AText.size() && IsNameChar(static_cast<unsigned char>(AText[i]))) ++i;
    if (i >= AText.size() || AText[i] != ';') return false;
    const std::string_view name = AText.substr(AAt + 1, i - AAt - 1);
    if (FKeptEntities.insert(name).second) FDoc.FExternalEntities.emplace_back(name);
    return true;
}

TKw_XmlNode* TKw_XmlParser::MakeNode(TKw_XmlNode* ACurrent, std::string_view APrefix, std::string_view AName,
                                     TKw_XmlNodeKind AKind) {
    if (FDoc.onCreateNode) {
        TKw_XmlNode* supplied = nullptr;
        FDoc.onCreateNode(&FDoc, &FReader, ACurrent, std::string(APrefix), std::string(AName), AKind, supplied);
        if (supplied != nullptr) {
            // A supplied node nobody holds yet joins the current element.
            auto* element = dynamic_cast<TKw_XmlElement*>(supplied);
            auto* parent = dynamic_cast<TKw_XmlElement*>(ACurrent);
            if (element && parent && element->parent() == nullptr) parent->add(element);
            return supplied;
        }
    }
    if (FNodeClass == nullptr) {
        FNodeClass = XmlNodeClass();
        if (!FNodeClass->InheritsFrom(TKw_XmlNode::ClassInfo())) throw Fw::EInvalidCast();
    }
    auto* node = static_cast<TKw_XmlNode*>(FNodeClass->CreateInstance(nullptr));
    try {
        node->Create(&FDoc, ACurrent, APrefix, AName);
    } catch (...) {
        delete node;
        throw;
    }
    node->setKind(AKind);
    return node;
}

void TKw_XmlParser::Content(TKw_XmlNode* ACurrent, int ADepth) {
    TKw_XmlElement* element = nullptr;
    bool elementKnown = false;
    // The element's last CDATA section so far.
    TKw_XmlNode* data = nullptr;
    while (true) {
        const int c = Rd();
        if (c == 0 || c == End) return;
        if (IsWhite(c)) continue;
        if (c == '<') {
            if (Tag(ACurrent, ADepth)) return;
            if (FNewData != nullptr) data = std::exchange(FNewData, nullptr);
            continue;
        }
        if (ACurrent && ACurrent->closed()) Fail("invalid character found");
        if (!elementKnown) {
            // The header holds the nodes of the whole document: text there
            // stands outside the root element, and no reader keeps it.
            element = ACurrent && !IsHeader(ACurrent) ? ACurrent->asElement() : nullptr;
            elementKnown = true;
        }
        if (element == nullptr) Fail("node values only allowed for element nodes");
        Back();
        Text(element, data);
    }
}

void TKw_XmlParser::Text(TKw_XmlElement* AElement, TKw_XmlNode* AData) {
    // Decoded, then trimmed of white space at both ends: the white space a
    // reference gives is trimmed too. The run's own white space goes first,
    // so that the line breaks between elements decode nothing.
    const std::string_view text = Trimmed(TextRun());
    // Behind a CDATA section the text joins it, so that it stays behind.
    TKw_XmlElement* const section = AData != nullptr ? AData->asElement() : nullptr;
    TKw_XmlNode* holder = section != nullptr ? section : AElement;
    FJoinData = section;
    const std::size_t from = holder->FValue.size();
    bool asText = false;
    if (text.find('&') == std::string_view::npos && text.find('\r') == std::string_view::npos) {
        holder->FValue.append(text);
    } else {
        std::string decoded;
        const bool kept = AppendDecoded(decoded, text, false);
        const std::string_view trimmed = Trimmed(decoded);
        // What a section cannot hold: a reference written back as one, a
        // carriage return (other readers read a line feed there).
        asText = kept || trimmed.find('\r') != std::string_view::npos;
        holder->FValue.append(trimmed);
    }
    if (section != nullptr) section->joinText(from, asText);
}

bool TKw_XmlParser::Tag(TKw_XmlNode* ACurrent, int ADepth) {
    ++FDoc.FNodeCount;
    // Only a CDATA section right behind the text joins the section the text
    // joined.
    TKw_XmlNode* const join = std::exchange(FJoinData, nullptr);
    // The position of the "<" (read just before).
    const std::size_t tagStart = Pos() - 1;
    int c = Rd();
    if (c == '/') {
        if (ACurrent == nullptr || ACurrent->asElement() == nullptr) Fail("parent node is not a xml element");
        // The name follows "</" directly.
        if (IsWhite(Cur())) {
            Rd();
            Fail("invalid character for token");
        }
        std::string_view prefix, name;
        QualifiedName(prefix, name);
        if (!ACurrent->equals(prefix, name))
            FailFmt("failed to close tag \"%s\" - closing tag \"%s\" found instead", ACurrent->name(), name);
        // Blanks and line breaks may stand before the ">".
        int end = Rd();
        while (IsXmlBlank(end)) end = Rd();
        if (end != '>') FailFmt("invalid character in closing tag %s", name);
        ACurrent->setClosed(true);
        return true;
    }
    if (c == 0) {
        FJoinData = join;
        return false;
    }

    // Nodes made outside any element belong to no tree: freed when done.
    std::unique_ptr<TKw_XmlNode> loose;
    if (c == '!') {
        c = Rd();
        if (c == '-') {
            if (Rd() != '-') Fail("\"<!--\" expected for valid comment, but \"<!-\" found");
            TKw_XmlNode* node = MakeNode(ACurrent, {}, "COMMENT", TKw_XmlNodeKind::kwComment);
            if ((node->parent() == nullptr || node->parent()->asElement() == nullptr)) Outside(node, loose);
            const std::size_t from = Pos();
            const std::string_view value = UpTo("-->");
            // No "--" inside the text, nor a "-" at its end (then followed by
            // the first "-" of the comment's end).
            if (const std::size_t twice = FText.substr(from, value.size() + 1).find("--");
                twice != std::string_view::npos) {
                Pos() = from + twice + 2;
                Fail("\"--\" not allowed inside a comment");
            }
            node->setRawValue(std::string(value));
            Expect('-', "invalid character found - \"-\" expected");
            Expect('-', "invalid character found - \"-\" expected");
            Expect('>', "invalid character found - \">\" expected");
            node->setClosed(true);
        } else if (c == '[') {
            if (Token(false) != "CDATA") Fail("invalid character - \"CDATA[\" expected behind \"<![\"");
            if (Rd() != '[') Fail("invalid character - \"[\" expected behind \"<![CDATA\"");
            const bool joined = join != nullptr && join->parent() == ACurrent;
            TKw_XmlNode* node = joined ? join : MakeNode(ACurrent, {}, "CDATA", TKw_XmlNodeKind::kwData);
            if ((node->parent() == nullptr || node->parent()->asElement() == nullptr)) loose.reset(node);
            std::string value(UpTo("]]>"));
            Expect(']', "invalid character found - \"]\" expected");
            Expect(']', "invalid character found - \"]\" expected");
            Expect('>', "invalid character found - \">\" expected");
            // Character data outside the root element, as text there is.
            if (ACurrent == nullptr || IsHeader(ACurrent)) Fail("node values only allowed for element nodes");
            // Sections that follow each other directly are one text (a text
            // holding "]]>" is written that way).
            static constexpr std::string_view Opener = "<![CDATA[";
            while (Pos() < FSize && FText.compare(Pos(), Opener.size(), Opener) == 0) {
                ++FDoc.FNodeCount;
                Pos() += Opener.size();
                value += UpTo("]]>");
                Expect(']', "invalid character found - \"]\" expected");
                Expect(']', "invalid character found - \"]\" expected");
                Expect('>', "invalid character found - \">\" expected");
            }
            if (joined) {
                node->FValue += value;
            } else {
                node->setRawValue(std::move(value));
                node->setClosed(true);
            }
            if (node->parent() == ACurrent) FNewData = node;
        } else if (c == 'D' || c == 'd') {
            std::string word = "D";
            word += Token(false);
            for (char& ch : word)
                if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
            if (word != "DOCTYPE") Fail("\"<!DOCTYPE\" expected for valid doctype-definition, but \"<!D?\" found");
            if (FRootRead || (ACurrent != nullptr && !IsHeader(ACurrent)))
                Fail("document type declaration only allowed before the root element");
            if (FDocTypeRead) Fail("second document type declaration");
            FDocTypeRead = true;
            TKw_XmlNode* node = MakeNode(ACurrent, {}, "DOCTYPE", TKw_XmlNodeKind::kwDocType);
            if ((node->parent() == nullptr || node->parent()->asElement() == nullptr)) Outside(node, loose);
            // Up to its ">", over quoted literals and an internal subset.
            const std::size_t from = Pos();
            const std::size_t length = from < FSize ? XmlDocTypeEnd(FText.substr(from)) : std::string_view::npos;
            if (length == std::string_view::npos) {
                Pos() = FSize;
                Fail("invalid character found - \">\" expected");
            }
            const std::string_view text = FText.substr(from, length);
            if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
                Pos() = from + nul + 1;
                Fail("unexpected end of data (#0)");
            }
            node->setRawValue(std::string(text));
            FEntitiesOutside = XmlDocTypeDeclaresOutside(text);
            DeclareEntities(text);
            Pos() = from + length + 1;
            node->setClosed(true);
        } else {
            // Nothing made: a section behind joins the one the text in front
            // joined, as it would without this tag.
            FJoinData = join;
        }
        return false;
    }
    if (c == '?') {
        const std::string_view name = Token();
        if (Cur() == ':') Fail("namespace declaration not allowed for xml core node");
        const bool header = name == "xml";
        // The style sheet in front of everything (markup in front of it is
        // kept with it) stands for the header when the header can write its
        // data back as it was.
        const bool stylesheetHeader = name == "xml-stylesheet" && ACurrent == nullptr && FDoc.root() == nullptr &&
                                      !FMarkupFirst && PseudoAttributes(Pos());
        if (header || stylesheetHeader) {
            if (FDoc.root() != nullptr) Fail("xml header already exist");
            // A document type in front would be lost with what stands there,
            // and the references to its entities with it.
            if (FDocTypeRead) Fail("xml header only allowed in front of the document type declaration");
            TKw_XmlNode* node =
                MakeNode(nullptr, {}, name, header ? TKw_XmlNodeKind::kwDocument : TKw_XmlNodeKind::kwStylesheet);
            FDoc.set_root(node);
            // Comments and instructions in front of the declaration are not
            // kept.
            for (TKw_XmlNode* pending : FPending) delete pending;
            FPending.clear();
            if (Attributes(node)) Content(node, ADepth);
            return true;
        }
        // Any other processing instruction: its target and the text up to "?>".
        if (name.size() == 3 && (name[0] | 0x20) == 'x' && (name[1] | 0x20) == 'm' && (name[2] | 0x20) == 'l')
            Fail("xml header expected");
        if (name.empty()) Fail("xml header expected");
        // The target ends at a blank or at "?>": a character outside the name
        // alphabet inside it is refused as in any other name.
        const int behind = Cur();
        if (behind != 0 && behind != End && !IsXmlBlank(behind) &&
            !(behind == '?' && Pos() + 1 < FSize && FData[Pos() + 1] == '>')) {
            Rd();
            Fail("invalid character for token");
        }
        if (ACurrent == nullptr && FDoc.root() != nullptr) Fail("xml header already exist");
        TKw_XmlNode* node = MakeNode(ACurrent, {}, name, TKw_XmlNodeKind::kwStylesheet);
        if ((node->parent() == nullptr || node->parent()->asElement() == nullptr)) Outside(node, loose);
        while (Pos() < FSize && IsWhite(static_cast<unsigned char>(FData[Pos()]))) ++Pos();
        if (Pos() >= FSize || FText.find("?>", Pos()) == std::string_view::npos) {
            Pos() = FSize;
            Fail("unexpected end of data (#$FFFF)");
        }
        node->setRawValue(std::string(UpTo("?>")));
        Pos() += 2;
        node->setClosed(true);
        return false;
    }
    if (c == End) {
        FJoinData = join;
        return false;
    }

    Back();
    std::string_view prefix, name;
    QualifiedName(prefix, name);
    if (name.empty()) {
        if (prefix.empty()) Fail("invalid char in tag name");
        FailFmt("incomplete namespace declaration \"%s\" for tag name", prefix);
    }
    if (ACurrent == nullptr) {
        // A second document read into a document that has one.
        if (FDoc.root() != nullptr) Fail("xml header already exist");
        // The root element of a document without declaration: read again
        // from its "<" under a header made for it.
        Pos() = tagStart;
        --FDoc.FNodeCount;
        ImplicitHeader(ADepth);
        return true;
    }
    if (IsHeader(ACurrent)) {
        if (FRootRead)
            FailFmt("second root element \"%s\" found",
                    prefix.empty() ? std::string(name) : std::string(prefix) + ':' + std::string(name));
        FRootRead = true;
    }
    if (ADepth >= TKw_XmlDocument::MaxNestingDepth) Fail("maximum nesting depth of 512 exceeded");
    const std::string prefixText(prefix);
    TKw_XmlNode* node = MakeNode(ACurrent, prefix, name, TKw_XmlNodeKind::kwDefault);
    if ((node->parent() == nullptr || node->parent()->asElement() == nullptr)) loose.reset(node);
    if (Attributes(node)) Content(node, ADepth + 1);
    if (!prefixText.empty() && !node->defined(prefixText))
        FailFmt("namespace \"%s\" not defined for tag \"%s\"", prefixText, node->name());
    if (!node->closed()) FailFmt("tag \"%s\" not closed", node->getQualifiedName());
    return false;
}

bool TKw_XmlParser::Attributes(TKw_XmlNode* ANode) {
    const bool header = ANode->kind() == TKw_XmlNodeKind::kwDocument || ANode->kind() == TKw_XmlNodeKind::kwStylesheet;
    while (true) {
        int c = Rd();
        if (c == 0) Fail("unexpected end of data (#0)");
        if (c == End) Fail("unexpected end of data (#$FFFF)");
        if (IsWhite(c)) continue;
        // A processing instruction ends only with "?>": other readers take
        // what follows "/>" or a lone ">" for its data.
        if (header && (c == '/' || c == '>')) Fail("\"?>\" expected at the end of the xml header");
        if (c == '/') {
            ANode->setClosed(true);
            if (Rd() != '>') Fail("\">\" expected behind \"/\"");
            return false;
        }
        if (c == '>') return true;
        if (c == '?') {
            if (!header) Fail("invalid charater \"?\" - only allowed for xml header tag");
            if (Rd() == '>') return true;
            Fail("invalid charater - \">\" expected behind \"?\"");
        }
        Back();
        std::string_view prefix, name;
        QualifiedName(prefix, name);
        if (name.empty()) {
            if (prefix.empty()) Fail("missing attribute name - invalid character found");
            FailFmt("incomplete namespace declaration \"%s\" for attribute name", prefix);
        }
        if (const TKw_XmlElement* element = ANode->asElement(); element && !element->attributes()->IsEmpty()) {
            std::string key(prefix);
            if (!key.empty()) key += ':';
            key += name;
            if (element->findAttribute(key) != nullptr) FailFmt("duplicate attribute \"%s\"", key);
        }
        if (prefix == "xmlns") {
            // The XML declaration writes back only version, encoding and standalone, so a
            // prefix declared on it would be lost on saving: it is no element in this sense.
            TKw_XmlElement* element = ANode->kind() == TKw_XmlNodeKind::kwDocument ? nullptr : ANode->asElement();
            if (element == nullptr)
                Fail("failed to define namespace in none element node \"" + ANode->getQualifiedName() + "\"");
            auto* declaration = new TKw_XmlNamespace();
            try {
                declaration->Create(&FDoc, element, {}, name);
                AttributeValue(declaration, true, true);
            } catch (...) {
                element->takeAttribute(declaration);
                delete declaration;
                throw;
            }
            continue;
        }
        const std::string prefixText(prefix);
        TKw_XmlNode* attribute = nullptr;
        TKw_XmlAttribute* asAttribute = nullptr;
        if (FDoc.onCreateNode) {
            FDoc.onCreateNode(&FDoc, &FReader, ANode, prefixText, std::string(name), TKw_XmlNodeKind::kwAttribute,
                              attribute);
        }
        if (attribute == nullptr) {
            auto* created = new TKw_XmlAttribute();
            try {
                created->Create(&FDoc, ANode, prefix, name);
            } catch (...) {
                delete created;
                throw;
            }
            attribute = asAttribute = created;
        } else {
            asAttribute = dynamic_cast<TKw_XmlAttribute*>(attribute);
        }
        try {
            AttributeValue(attribute, false, asAttribute != nullptr);
            if (!prefixText.empty() && !attribute->defined(prefixText))
                FailFmt("namespace \"%s\" not defined for attribute \"%s\"", prefixText, attribute->name());
            if (ANode->kind() == TKw_XmlNodeKind::kwDocument && prefixText.empty()) CheckDeclaration(attribute);
        } catch (...) {
            if (asAttribute) {
                if (TKw_XmlElement* owner = asAttribute->ownerElement()) owner->takeAttribute(asAttribute);
                delete asAttribute;
            }
            throw;
        }
    }
}

void TKw_XmlParser::AttributeValue(TKw_XmlNode* ANode, bool ANamespace, bool AIsAttribute) {
    int c;
    do c = Rd();
    while (IsWhite(c));
    if (c == '/' || c == '>') {
        Back();
        return;
    }
    if (c == '=') {
        if (ANamespace ? ANode->kind() != TKw_XmlNodeKind::kwNamespace : !AIsAttribute)
            FailFmt(ANamespace ? "invalid character for assigning value to namespace \"%s\""
                               : "invalid character for assigning value to attribute \"%s\"",
                    ANode->getQualifiedName());
        bool closed;
        const std::string_view raw = Quoted(closed);
        if (!closed)
            FailFmt(ANamespace ? "unterminated value of namespace \"%s\"" : "unterminated value of attribute \"%s\"",
                    ANode->getQualifiedName());
        if (raw.find('&') == std::string_view::npos && raw.find('\t') == std::string_view::npos &&
            raw.find('\n') == std::string_view::npos && raw.find('\r') == std::string_view::npos) {
            ANode->FValue.assign(raw);
        } else {
            std::string value;
            AppendDecoded(value, raw, true);
            ANode->setRawValue(std::move(value));
        }
        return;
    }
    if (c == 0) Fail("unexpected end of data (#0)");
    if (c == End) Fail("unexpected end of data (#$FFFF)");
    FailFmt(ANamespace ? "invalid character while parsing namespace \"%s\""
                       : "invalid character while parsing attribute \"%s\"",
            ANode->getQualifiedName());
}

namespace XmlParser {

void Parse(TKw_XmlDocument& ADocument, TKw_StreamReader& AReader) {
    try {
        TKw_XmlParser::Prepare(AReader);
    } catch (const Fw::EEncodingError& e) {
        throw EKw_XmlParseError(&ADocument, nullptr, e.Message());
    }
    TKw_XmlParser(ADocument, AReader).Run();
}

void Initialize() {}
void Finalize() {}

}  // namespace XmlParser

}  // namespace Tavolin

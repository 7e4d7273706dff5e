#include "framework/rtl/TextReader.h"

#include <algorithm>
#include <cstring>

#include "framework/rtl/Encoding.h"

namespace Fw {
namespace {

constexpr int kEnd = -1;
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The code point of the UTF-8 character at text[i] and its length. The text
// is valid UTF-8 (every reader keeps it so).
int CodePointAt(std::string_view text, std::size_t i, std::size_t& length) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    std::size_t n = 1;
    char32_t cp = b0;
    if (b0 >= 0xF0) {
        n = 4;
        cp = b0 & 0x07;
    } else if (b0 >= 0xE0) {
        n = 3;
        cp = b0 & 0x0F;
    } else if (b0 >= 0xC0) {
        n = 2;
        cp = b0 & 0x1F;
    }
    if (n > text.size() - i) n = text.size() - i;  // cannot happen for valid text
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    length = n;
    return static_cast<int>(cp);
}


// How many bytes of a well-formed UTF-8 character begin with lead byte b (0
// for a byte that cannot begin one), and the range its second byte must lie
// in (which rules out overlong forms, surrogates and values past U+10FFFF).
std::size_t Utf8Length(std::uint8_t b, std::uint8_t& low, std::uint8_t& high) {
    low = 0x80;
    high = 0xBF;
    if (b < 0x80) return 1;
    if (b < 0xC2) return 0;
    if (b < 0xE0) return 2;
    if (b < 0xF0) {
        if (b == 0xE0) low = 0xA0;
        if (b == 0xED) high = 0x9F;
        return 3;
    }
    if (b < 0xF5) {
        if (b == 0xF0) low = 0x90;
        if (b == 0xF4) high = 0x8F;
        return 4;
    }
    return 0;
}

// Appends the UTF-8 of bytes[0..count) to out, each broken sequence as
// U+FFFD. Unless final, a sequence cut off by the end of the bytes is left
// for the next call. Returns the number of bytes used.
std::size_t DecodeUtf8Lenient(const std::uint8_t* bytes, std::size_t count, bool final, std::string& out) {
    std::size_t i = 0;
    while (i < count) {
        const std::uint8_t b = bytes[i];
        if (b < 0x80) {
            std::size_t j = i + 1;
            while (j < count && bytes[j] < 0x80) ++j;
            out.append(reinterpret_cast<const char*>(bytes + i), j - i);
            i = j;
            continue;
        }
        std::uint8_t low, high;
        const std::size_t len = Utf8Length(b, low, high);
        if (len == 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        // Count the bytes that continue the sequence correctly.
        std::size_t good = 1;
        while (good < len && i + good < count) {
            const std::uint8_t c = bytes[i + good];
            const bool ok = good == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xBF);
            if (!ok) break;
            ++good;
        }
        if (good == len) {
            out.append(reinterpret_cast<const char*>(bytes + i), len);
            i += len;
        } else if (i + good == count && !final) {
            break;  // cut off: wait for more bytes
        } else {
            out += kReplacement;
            i += good;
        }
    }
    return i;
}

// The number of leading bytes of a UTF-16 buffer that end on a whole
// character, unless final (then all: a broken end raises in the decoder).
std::size_t Utf16CompletePrefix(const std::uint8_t* bytes, std::size_t count, bool bigEndian, bool final) {
    if (final) return count;
    std::size_t n = count & ~std::size_t{1};
    if (n >= 2) {
        const std::uint16_t last = bigEndian ? static_cast<std::uint16_t>((bytes[n - 2] << 8) | bytes[n - 1])
                                             : static_cast<std::uint16_t>((bytes[n - 1] << 8) | bytes[n - 2]);
        if (last >= 0xD800 && last <= 0xDBFF) n -= 2;  // keep a high surrogate for its partner
    }
    return n;
}

// Splits off the line at text[pos..]: appends it to line and moves pos past
// its end. Returns false when the text ran out before a line end ('\r' at the
// very end counts as ran out: a '\n' may follow in the next piece).
bool TakeLine(std::string_view text, std::size_t& pos, std::string& line) {
    const std::size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) {
        line.append(text.substr(pos));
        pos = text.size();
        return false;
    }
    line.append(text.substr(pos, end - pos));
    pos = end;
    return true;
}

}  // namespace

// ------------------------------------------------------------ TTextReader

bool TTextReader::ReadLine(std::string& line) {
    line.clear();
    int c = Read();
    if (c < 0) return false;
    while (c >= 0 && c != '\n' && c != '\r') {
        AppendUtf8(line, static_cast<char32_t>(c));
        c = Read();
    }
    if (c == '\r' && Peek() == '\n') Read();
    return true;
}

std::string TTextReader::ReadLine() {
    std::string line;
    ReadLine(line);
    return line;
}

std::string TTextReader::ReadToEnd() {
    std::string text;
    for (int c = Read(); c >= 0; c = Read()) AppendUtf8(text, static_cast<char32_t>(c));
    return text;
}

// ---------------------------------------------------------- TStringReader

TStringReader::TStringReader(std::string text) {
    // Keep the text valid UTF-8 so characters always decode.
    DecodeUtf8Lenient(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), true, FText);
}

int TStringReader::Peek() {
    if (FPosition >= FText.size()) return kEnd;
    std::size_t n = 0;
    return CodePointAt(FText, FPosition, n);
}

int TStringReader::Read() {
    if (FPosition >= FText.size()) return kEnd;
    std::size_t n = 0;
    const int c = CodePointAt(FText, FPosition, n);
    FPosition += n;
    return c;
}

bool TStringReader::ReadLine(std::string& line) {
    line.clear();
    if (FPosition >= FText.size()) return false;
    if (TakeLine(FText, FPosition, line)) {
        if (FText[FPosition] == '\r' && FPosition + 1 < FText.size() && FText[FPosition + 1] == '\n') ++FPosition;
        ++FPosition;
    }
    return true;
}

std::string TStringReader::ReadToEnd() {
    std::string rest = FText.substr(std::min(FPosition, FText.size()));
    FPosition = FText.size();
    return rest;
}

// ---------------------------------------------------------- TStreamReader

TStreamReader::TStreamReader(TStream* stream, bool detectBOM) {
    Init(stream, TEncoding::UTF8(), detectBOM, DefaultBufferSize);
}

TStreamReader::TStreamReader(TStream* stream, const TEncoding& encoding, bool detectBOM, int bufferSize) {
    Init(stream, encoding, detectBOM, bufferSize);
}

TStreamReader::TStreamReader(const std::string& fileName, bool detectBOM)
    : TStreamReader(fileName, TEncoding::UTF8(), detectBOM, DefaultBufferSize) {}

TStreamReader::TStreamReader(const std::string& fileName, const TEncoding& encoding, bool detectBOM,
                             int bufferSize) {
    auto file = std::make_unique<TFileStream>(fileName, fmOpenRead | fmShareDenyWrite);
    Init(file.get(), encoding, detectBOM, bufferSize);
    file.release();
    FOwnsStream = true;
}

TStreamReader::~TStreamReader() { Close(); }

void TStreamReader::Init(TStream* stream, const TEncoding& encoding, bool detectBOM, int bufferSize) {
    if (stream == nullptr) RaiseArgumentNil("Stream");
    FStream = stream;
    FEncoding = &encoding;
    FDetectBOM = detectBOM;
    FBufferSize = static_cast<std::size_t>(std::max(bufferSize, MinBufferSize));
}

void TStreamReader::Close() {
    if (FOwnsStream) delete FStream;
    FStream = nullptr;
    FOwnsStream = false;
    FStreamDone = true;
    FPending.clear();
    FPending.shrink_to_fit();
    FText.clear();
    FText.shrink_to_fit();
    FPosition = 0;
}

void TStreamReader::DiscardBufferedData() {
    FPending.clear();
    FText.clear();
    FPosition = 0;
    FStreamDone = FStream == nullptr;
}

bool TStreamReader::Fill() {
    if (FStreamDone) return false;
    // Drop what was read already once it makes up most of the buffer.
    if (FPosition > 0 && FPosition >= FText.size() / 2) {
        FText.erase(0, FPosition);
        FPosition = 0;
    }
    const std::size_t before = FText.size();
    while (FText.size() == before && !FStreamDone) {
        const std::size_t old = FPending.size();
        FPending.resize(old + FBufferSize);
        const std::int64_t got = FStream->Read(FPending.data() + old, static_cast<std::int64_t>(FBufferSize));
        FPending.resize(old + static_cast<std::size_t>(got > 0 ? got : 0));
        if (got <= 0) FStreamDone = true;

        std::size_t start = 0;
        if (!FPreambleDone) {
            // A mark needs up to three bytes; wait for them unless the stream ended.
            if (FPending.size() < 3 && !FStreamDone) continue;
            const TEncoding* detected = FDetectBOM ? nullptr : FEncoding;
            start = TEncoding::GetBufferEncoding(FPending.data(), FPending.size(), detected, *FEncoding);
            FEncoding = detected;
            FPreambleDone = true;
        }
        const std::uint8_t* bytes = FPending.data() + start;
        const std::size_t count = FPending.size() - start;
        std::size_t used = 0;
        switch (FEncoding->CodePage()) {
            case 65001:
                used = DecodeUtf8Lenient(bytes, count, FStreamDone, FText);
                break;
            case 1200:
            case 1201: {
                used = Utf16CompletePrefix(bytes, count, FEncoding->CodePage() == 1201, FStreamDone);
                FText += FEncoding->GetString(bytes, used);
                break;
            }
            default:
                used = count;
                FText += FEncoding->GetString(bytes, used);
                break;
        }
        FPending.erase(FPending.begin(), FPending.begin() + static_cast<std::ptrdiff_t>(start + used));
    }
    return FText.size() > before;
}

bool TStreamReader::Available() {
    while (FPosition >= FText.size())
        if (!Fill()) return false;
    return true;
}

int TStreamReader::Peek() {
    if (!Available()) return kEnd;
    // A character is never split between fills: the decoders keep whole ones.
    std::size_t n = 0;
    return CodePointAt(FText, FPosition, n);
}

int TStreamReader::Read() {
    if (!Available()) return kEnd;
    std::size_t n = 0;
    const int c = CodePointAt(FText, FPosition, n);
    FPosition += n;
    return c;
}

bool TStreamReader::ReadLine(std::string& line) {
    line.clear();
    if (!Available()) return false;
    for (;;) {
        if (TakeLine(FText, FPosition, line)) {
            const bool cr = FText[FPosition] == '\r';
            ++FPosition;
            if (cr && Available() && FText[FPosition] == '\n') ++FPosition;
            return true;
        }
        if (!Available()) return true;  // the last line has no line end
    }
}

std::string TStreamReader::ReadToEnd() {
    while (Fill()) {
    }
    std::string rest = FText.substr(std::min(FPosition, FText.size()));
    FText.clear();
    FPosition = 0;
    return rest;
}

bool TStreamReader::EndOfStream() { return !Available(); }

}  // namespace Fw

#include "lib/gameplay/Tavolin.Xml.Writer.h"

#include <algorithm>
#include <cstring>

namespace Tavolin {

namespace {

// Byte classes: 0 plain, 1 escaped in text, 2 escaped in attribute values,
// 3 escaped in both, 4 a character XML cannot hold, 8 the first byte of
// U+FFFE and U+FFFF (and of other characters).
struct TByteClasses {
    std::uint8_t Of[256] = {};
    TByteClasses() {
        for (int c = 0; c < 0x20; ++c) Of[c] = 4;
        // Readers turn tab, line feed and carriage return in attribute values
        // into blanks, and a carriage return in text into a line feed.
        Of[static_cast<unsigned char>('\t')] = Of[static_cast<unsigned char>('\n')] = 2;
        Of[static_cast<unsigned char>('\r')] = 3;
        Of[static_cast<unsigned char>('&')] = Of[static_cast<unsigned char>('<')] = 3;
        Of[static_cast<unsigned char>('>')] = 1;
        Of[static_cast<unsigned char>('"')] = 2;
        Of[0xEF] = 8;
    }
};
const TByteClasses ByteClasses;

// The character XML cannot hold at AText[AAt] (a byte of class 4 or 8), or
// Stored when the one there is fine.
std::int32_t UnstorableAt(std::string_view AText, std::size_t AAt) {
    const auto c = static_cast<unsigned char>(AText[AAt]);
    if (c != 0xEF) return c;
    // U+FFFE and U+FFFF: EF BF BE and EF BF BF.
    if (AAt + 2 < AText.size() && static_cast<unsigned char>(AText[AAt + 1]) == 0xBF &&
        (static_cast<unsigned char>(AText[AAt + 2]) & 0xFE) == 0xBE)
        return 0xFFFE + (static_cast<unsigned char>(AText[AAt + 2]) & 1);
    return TKw_StreamWriter::Stored;
}

}  // namespace

std::int32_t XmlUnstorableCharacter(std::string_view AText) {
    for (std::size_t i = 0; i < AText.size(); ++i)
        if (ByteClasses.Of[static_cast<unsigned char>(AText[i])] & 12) {
            const std::int32_t bad = UnstorableAt(AText, i);
            if (bad != TKw_StreamWriter::Stored) return bad;
        }
    return TKw_StreamWriter::Stored;
}

TKw_StreamWriter::TKw_StreamWriter(Fw::TStream* AStream, bool ABeautify)
    : FStream(AStream), FBeautified(ABeautify) {}

void TKw_StreamWriter::declareEntities(const std::vector<std::string>& ANames) {
    for (const std::string& name : ANames) {
        // The reader decodes the predefined five: a text "&lt;" is no reference.
        if (name == "lt" || name == "gt" || name == "amp" || name == "quot" || name == "apos") continue;
        FEntities.insert(name);
        FLongestEntity = std::max(FLongestEntity, name.size());
    }
}

std::size_t TKw_StreamWriter::DeclaredReferenceAt(std::string_view AText, std::size_t AAt) const {
    const std::string_view rest = AText.substr(AAt + 1, FLongestEntity + 1);
    const std::size_t end = rest.find(';');
    if (end == std::string_view::npos || end == 0) return 0;
    return FEntities.count(std::string(rest.substr(0, end))) != 0 ? end + 2 : 0;
}

template <bool AAttribute>
std::int32_t TKw_StreamWriter::AppendEscaped(std::string_view AText) {
    constexpr std::uint8_t Escaped = AAttribute ? 2 : 1;
    const char* const p = AText.data();
    const std::size_t n = AText.size();
    std::size_t from = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t cls = ByteClasses.Of[static_cast<unsigned char>(p[i])];
        if (cls == 0) continue;
        if (cls & 12) {
            const std::int32_t bad = UnstorableAt(AText, i);
            if (bad == Stored) continue;
            FText.append(p + from, i - from);
            return bad;
        }
        if (!(cls & Escaped)) continue;
        const char c = p[i];
        if (c == '&' && !FEntities.empty()) {
            if (const std::size_t length = DeclaredReferenceAt(AText, i); length != 0) {
                i += length - 1;
                continue;
            }
        }
        FText.append(p + from, i - from);
        switch (c) {
            case '&': FText += "&amp;"; break;
            case '<': FText += "&lt;"; break;
            case '>': FText += "&gt;"; break;
            case '"': FText += "&quot;"; break;
            case '\t': FText += "&#9;"; break;
            case '\n': FText += "&#10;"; break;
            default: FText += "&#13;"; break;
        }
        from = i + 1;
    }
    FText.append(p + from, n - from);
    return Stored;
}

std::int32_t TKw_StreamWriter::writeText(std::string_view AText) { return AppendEscaped<false>(AText); }

std::int32_t TKw_StreamWriter::writeAttributeValue(std::string_view AText) { return AppendEscaped<true>(AText); }

void TKw_StreamWriter::indent() {
    if (FBeautified) FIndentation += '\t';
}

void TKw_StreamWriter::outdent() {
    if (FBeautified && !FIndentation.empty()) FIndentation.pop_back();
}

void TKw_StreamWriter::flush() {
    if (FStream == nullptr) return;
    FStream->SetPosition(0);
    FStream->WriteBuffer(FText.data(), static_cast<std::int64_t>(FText.size()));
    if (FStream->Size() > static_cast<std::int64_t>(FText.size()))
        FStream->SetSize(static_cast<std::int64_t>(FText.size()));
}

namespace XmlWriter {
void Initialize() {}
void Finalize() {}
}  // namespace XmlWriter

}  // namespace Tavolin

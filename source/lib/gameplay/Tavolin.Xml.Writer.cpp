#include "lib/gameplay/Tavolin.Xml.Writer.h"

#include <cstring>

namespace Tavolin {

namespace {

// Appends AText with the three special characters A, B and C replaced;
// false (the text only partly appended) at a character 0.
template <char A, char B, char C, typename Replace>
bool AppendEscaped(std::string& AOut, std::string_view AText, Replace AReplace) {
    const char* p = AText.data();
    const char* const end = p + AText.size();
    const char* from = p;
    for (; p != end; ++p) {
        const char c = *p;
        if (c != A && c != B && c != C && c != '\0') continue;
        if (c == '\0') return false;
        AOut.append(from, static_cast<std::size_t>(p - from));
        AOut += AReplace(c);
        from = p + 1;
    }
    AOut.append(from, static_cast<std::size_t>(end - from));
    return true;
}

}  // namespace

TKw_StreamWriter::TKw_StreamWriter(Fw::TStream* AStream, bool ABeautify)
    : FStream(AStream), FBeautified(ABeautify) {}

bool TKw_StreamWriter::writeText(std::string_view AText) {
    return AppendEscaped<'&', '<', '>'>(FText, AText, [](char c) -> const char* {
        switch (c) {
            case '&': return "&amp;";
            case '<': return "&lt;";
            default: return "&gt;";
        }
    });
}

bool TKw_StreamWriter::writeAttributeValue(std::string_view AText) {
    return AppendEscaped<'&', '<', '"'>(FText, AText, [](char c) -> const char* {
        switch (c) {
            case '&': return "&amp;";
            case '<': return "&lt;";
            default: return "&quot;";
        }
    });
}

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

#include "lib/gameplay/Tavolin.Xml.Writer.h"

#include <cstring>

namespace Tavolin {

namespace {

// Appends AText with the characters for which Replace gives a text replaced.
template <typename Replace>
void AppendEscaped(std::string& AOut, std::string_view AText, const char* ASpecials, Replace AReplace) {
    std::size_t from = 0;
    while (true) {
        const std::size_t at = AText.find_first_of(ASpecials, from);
        if (at == std::string_view::npos) {
            AOut.append(AText.substr(from));
            return;
        }
        AOut.append(AText.substr(from, at - from));
        AOut += AReplace(AText[at]);
        from = at + 1;
    }
}

}  // namespace

TKw_StreamWriter::TKw_StreamWriter(Fw::TStream* AStream, bool ABeautify)
    : FStream(AStream), FBeautified(ABeautify) {}

void TKw_StreamWriter::write(std::string_view AText, bool AIndent) {
    if (AIndent && FBeautified) FText += FIndentation;
    FText += AText;
}

void TKw_StreamWriter::writeText(std::string_view AText) {
    AppendEscaped(FText, AText, "&<>", [](char c) -> const char* {
        switch (c) {
            case '&': return "&amp;";
            case '<': return "&lt;";
            default: return "&gt;";
        }
    });
}

void TKw_StreamWriter::writeAttributeValue(std::string_view AText) {
    AppendEscaped(FText, AText, "&<\"", [](char c) -> const char* {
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

#pragma once
// The XML text builder: collects the whole document as UTF-8 text and writes
// it to its stream once, in flush.
//
// Escaping: text gets "&amp;", "&lt;", "&gt;" and "&#13;" for a carriage
// return, attribute values "&amp;", "&lt;", "&quot;" (values are always
// written between double quotes) and "&#9;", "&#10;" and "&#13;" for tab,
// line feed and carriage return, which readers would otherwise read as
// blanks; a reference to an entity the document declares (declareEntities)
// is written as it is. Comments and CDATA sections are written as they are.
// XML 1.0 holds no control character but tab, line feed and carriage
// return, and neither U+FFFE nor U+FFFF, not even as a reference: values
// with one are not written.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "framework/rtl/Streams.h"

namespace Tavolin {

class TKw_StreamWriter {
public:
    // AStream may be null for a writer whose text is only collected.
    TKw_StreamWriter(Fw::TStream* AStream, bool ABeautify);
    TKw_StreamWriter(const TKw_StreamWriter&) = delete;
    TKw_StreamWriter& operator=(const TKw_StreamWriter&) = delete;

    bool beautified() const { return FBeautified; }
    void setBeautified(bool AValue) { FBeautified = AValue; }

    // Appends the indentation (when AIndent and beautified), then the text.
    void write(std::string_view AText, bool AIndent = false) {
        if (AIndent && FBeautified) FText += FIndentation;
        FText.append(AText.data(), AText.size());
    }
    // Appends "prefix:name", or the name alone without a prefix.
    void writeQualifiedName(const std::string& ANamespace, const std::string& AName) {
        if (!ANamespace.empty()) {
            FText += ANamespace;
            FText += ':';
        }
        FText += AName;
    }
    // What the value writers answer when the whole value was appended.
    static constexpr std::int32_t Stored = -1;

    // Appends text with "&", "<", ">" and carriage return escaped; at a
    // character XML cannot hold, answers that character (the text only
    // partly appended), else Stored.
    std::int32_t writeText(std::string_view AText);
    // Appends an attribute value with "&", "<", the double quote, tab, line
    // feed and carriage return escaped; answers as writeText.
    std::int32_t writeAttributeValue(std::string_view AText);
    // From now on, "&name;" for each of these names is a reference to an
    // entity of the document and is written unescaped.
    void declareEntities(const std::vector<std::string>& ANames);
    // Appends carriage return and line feed.
    void crlf() { FText += "\r\n"; }
    // One tab more / less of indentation (beautified only).
    void indent();
    void outdent();

    // Writes the collected text as UTF-8 without byte-order mark to the
    // stream from position 0; a stream that held more bytes is cut to the
    // new length.
    void flush();

    const std::string& text() const { return FText; }
    std::string takeText() { return std::move(FText); }

private:
    // A reference to a declared entity at AText[AAt] ("&"): its length.
    std::size_t DeclaredReferenceAt(std::string_view AText, std::size_t AAt) const;
    template <bool AAttribute>
    std::int32_t AppendEscaped(std::string_view AText);

    Fw::TStream* FStream;
    bool FBeautified;
    std::string FIndentation;
    std::string FText;
    std::unordered_set<std::string> FEntities;
    std::size_t FLongestEntity = 0;
};

// The first character of AText that XML cannot hold (see above), or
// TKw_StreamWriter::Stored.
std::int32_t XmlUnstorableCharacter(std::string_view AText);

namespace XmlWriter {
// Nothing to set up; listed with the engine's modules for their order.
void Initialize();
void Finalize();
}  // namespace XmlWriter

}  // namespace Tavolin

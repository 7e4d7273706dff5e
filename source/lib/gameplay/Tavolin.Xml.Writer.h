#pragma once
// The XML text builder: collects the whole document as UTF-8 text and writes
// it to its stream once, in flush.
//
// Escaping: text gets "&amp;", "&lt;" and "&gt;", attribute values "&amp;",
// "&lt;" and "&quot;" (values are always written between double quotes).
// Comments and CDATA sections are written as they are.

#include <string>
#include <string_view>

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
    // Appends text with "&", "<" and ">" escaped; false at a character 0,
    // which no text can hold.
    bool writeText(std::string_view AText);
    // Appends an attribute value with "&", "<" and the double quote escaped;
    // false at a character 0.
    bool writeAttributeValue(std::string_view AText);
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
    Fw::TStream* FStream;
    bool FBeautified;
    std::string FIndentation;
    std::string FText;
};

namespace XmlWriter {
// Nothing to set up; listed with the engine's modules for their order.
void Initialize();
void Finalize();
}  // namespace XmlWriter

}  // namespace Tavolin

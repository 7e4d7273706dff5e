/*
 * Loads an XML node tree from a stream, string, byte buffer or file and writes it back. Each load
 * operation wraps its input in a reader and hands it to the parser together with this document,
 * which the parser fills in. Saving runs the other way: the root writes itself and its descendants
 * into a writer that either collects the text or feeds a stream. StringToValue is what nodes use
 * to turn their stored text into typed values, in the document's number format.
 */
#include "lib/gameplay/Tavolin.Xml.Document.h"

#include "framework/core/ClassBuilder.h"
#include "lib/gameplay/Tavolin.Xml.Parser.h"
#include "lib/gameplay/Tavolin.Xml.Writer.h"

namespace Tavolin {

TKw_XmlDocument::TKw_XmlDocument() : FFormat(Fw::TFormatSettings::Create()) {}

TKw_XmlDocument::~TKw_XmlDocument() {
    // The root is detached first, so root() already answers null while the nodes are being
    // destroyed.
    TKw_XmlNode* root = FRoot;
    FRoot = nullptr;
    delete root;
}

Fw::TValue TKw_XmlDocument::StringToValue(std::string_view AText) const {
    if (AText.empty()) return Fw::TValue();
    const char first = AText[0];
    if (first == '+' || first == '-' || first == '.' || (first >= '0' && first <= '9')) {
        // Without a point only the integer conversion is tried: "12" becomes 12, while
        // "5000000000", too large for 32 bits, falls through and stays text.
        if (AText.find('.') == std::string_view::npos) {
            std::int32_t i = 0;
            if (Fw::TryStrToInt(AText, i)) return Fw::TValue::FromInteger(i);
        } else {
            double d = 0;
            if (Fw::TryStrToFloat(AText, d, FFormat)) return Fw::TValue::FromFloat(d);
        }
    } else if (first == 'T' || first == 't' || first == 'F' || first == 'f') {
        bool b = false;
        if (Fw::TryStrToBool(AText, b)) return Fw::TValue::FromBoolean(b);
    }
    return Fw::TValue::FromString(std::string(AText));
}

void TKw_XmlDocument::parseBuffer(const std::uint8_t* AData, std::size_t ASize) {
    TKw_StreamReader reader(AData, ASize);
    XmlParser::Parse(*this, reader);
}

void TKw_XmlDocument::loadFromStream(Fw::TStream* AStream) {
    if (AStream == nullptr) Fw::RaiseArgumentNil("Stream");
    AStream->SetPosition(0);
    TKw_StreamReader reader(AStream, &Fw::TEncoding::UTF8(), true, TKw_StreamReader::DefaultBufferSize);
    XmlParser::Parse(*this, reader);
}

void TKw_XmlDocument::loadFromString(const std::string& AText) {
    parseBuffer(reinterpret_cast<const std::uint8_t*>(AText.data()), AText.size());
}

void TKw_XmlDocument::loadFromBytes(const std::vector<std::uint8_t>& ABytes) {
    parseBuffer(ABytes.data(), ABytes.size());
}

void TKw_XmlDocument::loadFromFile(const std::string& AFileName) {
    Fw::TFileStream stream(AFileName, Fw::fmOpenRead | Fw::fmShareDenyNone);
    // Set once the stream is open and before parsing, because parse errors quote this name.
    FFilename = AFileName;
    loadFromStream(&stream);
}

std::string TKw_XmlDocument::buildText(bool ABeautify) {
    // With no stream the writer keeps the text itself until takeText.
    TKw_StreamWriter writer(nullptr, ABeautify);
    if (FRoot) FRoot->toStream(writer);
    return writer.takeText();
}

void TKw_XmlDocument::saveToStream(Fw::TStream* AStream, bool ABeautify) {
    if (AStream == nullptr || FRoot == nullptr) return;
    TKw_StreamWriter writer(AStream, ABeautify);
    FRoot->toStream(writer);
    writer.flush();
}

std::string TKw_XmlDocument::saveToString(bool ABeautify) { return buildText(ABeautify); }

std::vector<std::uint8_t> TKw_XmlDocument::saveToBytes(bool ABeautify) {
    const std::string text = buildText(ABeautify);
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

void TKw_XmlDocument::saveToFile(const std::string& AFileName, bool ABeautify) {
    // Set before the text is built, so a storing error quotes the file being saved.
    FFilename = AFileName;
    const std::string text = buildText(ABeautify);
    // Written beside the file and put in its place whole: a failed save
    // leaves the file as it was.
    Fw::TAtomicFileStream stream(AFileName);
    stream.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
    stream.Commit();
}

void TKw_XmlDocument::RegisterClass() { Fw::TClassBuilder<TKw_XmlDocument>("Tavolin.Xml.Document"); }

namespace XmlDocument {

void Initialize() { TKw_XmlDocument::RegisterClass(); }
void Finalize() { Fw::UnregisterClass(TKw_XmlDocument::ClassInfo()); }

}  // namespace XmlDocument

}  // namespace Tavolin

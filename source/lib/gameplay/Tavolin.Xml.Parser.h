#pragma once
// The XML text reader and the parser behind the document's load operations.
//
// TKw_StreamReader decodes its whole input once (UTF-8 unless a byte-order
// mark or the given encoding says UTF-16; malformed sequences read as
// U+FFFD) and keeps it, so the position moves back and forth freely.
// Positions count the characters (code points) of the decoded text. When no
// character is left, reads give the end marker 0xFFFF and still advance the
// position (except for an empty input).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/rtl/Encoding.h"
#include "framework/rtl/Streams.h"
#include "framework/rtl/TextReader.h"

namespace Tavolin {

class TKw_XmlDocument;

class TKw_StreamReader : public Fw::TTextReader {
public:
    static constexpr int EndMarker = 0xFFFF;
    static constexpr int DefaultBufferSize = 4096;
    static constexpr int MinBufferSize = 128;

    // UTF-8 with byte-order-mark detection unless told otherwise. A null
    // stream raises the argument-null error naming "Stream", a null encoding
    // one naming "Encoding".
    explicit TKw_StreamReader(Fw::TStream* AStream);
    TKw_StreamReader(Fw::TStream* AStream, bool ADetectBOM);
    TKw_StreamReader(Fw::TStream* AStream, const Fw::TEncoding* AEncoding, bool ADetectBOM,
                     int ABufferSize = DefaultBufferSize);
    // Open the file read-only; the reader owns that stream.
    explicit TKw_StreamReader(const std::string& AFileName);
    TKw_StreamReader(const std::string& AFileName, bool ADetectBOM);
    TKw_StreamReader(const std::string& AFileName, const Fw::TEncoding* AEncoding, bool ADetectBOM,
                     int ABufferSize = DefaultBufferSize);
    // Reads bytes the caller keeps alive for the reader's lifetime.
    TKw_StreamReader(const std::uint8_t* AData, std::size_t ASize);
    ~TKw_StreamReader() override;

    void Close() override;
    // The character behind Current (position + 1), or the end marker.
    int Peek() override;
    // The character at the position (or the end marker); advances by one.
    int Read() override;
    // Copies at most ACount characters from the position into ABuffer at
    // AIndex and advances by that number; returns it.
    int Read(std::vector<char32_t>& ABuffer, int AIndex, int ACount);
    int ReadBlock(std::vector<char32_t>& ABuffer, int AIndex, int ACount);
    int ReadBlock(std::vector<char32_t>& ABuffer, int ACount);
    using Fw::TTextReader::ReadLine;
    bool ReadLine(std::string& ALine) override;
    std::string ReadToEnd() override;
    void Rewind() {}
    // The character at the position, or the end marker; does not move.
    int Current();
    // Position minus ACount; a negative result raises the run-time
    // library's base exception "invalid internal index revert".
    void revert(std::int64_t ACount = 1);
    void forward(std::int64_t ACount = 1);

    std::int64_t position() const;
    void setPosition(std::int64_t AValue);
    // True only for an empty input.
    bool EndOfStream() override;
    // The position is at or behind the decoded text.
    bool eod();
    // Whether a read of ACount characters at the position (plus AOffset when
    // positive) reaches the end of the decoded text while the stream still
    // has bytes (never: the reader decodes its input at once).
    bool IsDataToBuffer(int ACount, int AOffset);
    void DiscardBufferedData();
    void OwnStream() { FOwnsStream = true; }
    Fw::TStream* BaseStream() const { return FStream; }
    const Fw::TEncoding& CurrentEncoding() const { return *FEncoding; }

private:
    friend class TKw_XmlParser;
    void Init(Fw::TStream* AStream, const Fw::TEncoding* AEncoding, bool ADetectBOM, int ABufferSize);
    // Reads and decodes the input on first use.
    void Load();
    // Byte index of the character at code-point position APosition.
    std::size_t ByteIndexOf(std::int64_t APosition);
    int CharAt(std::size_t AIndex, std::size_t& ANext) const;

    Fw::TStream* FStream = nullptr;
    bool FOwnsStream = false;
    const Fw::TEncoding* FEncoding = nullptr;
    bool FDetectBOM = true;
    int FBufferSize = DefaultBufferSize;
    bool FLoaded = false;
    const std::uint8_t* FSource = nullptr;  // caller's bytes (byte constructor)
    std::size_t FSourceSize = 0;
    std::string FStorage;   // decoded text when it had to be copied
    std::string_view FText;  // the decoded text (UTF-8)
    // Byte index of the position in FText; behind the end, each further
    // step counts as one character.
    std::size_t FIndex = 0;
};

namespace XmlParser {
// Parses UTF-8, UTF-16 (by byte-order mark) text into the document.
void Parse(TKw_XmlDocument& ADocument, TKw_StreamReader& AReader);
// Nothing to set up; listed with the engine's modules for their order.
void Initialize();
void Finalize();
}  // namespace XmlParser

}  // namespace Tavolin

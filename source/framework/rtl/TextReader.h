#pragma once
// Text readers: characters and lines out of a stream of encoded text, or out
// of a string.
//
// Characters are Unicode code points (-1 at the end of the text); lines and
// whole texts are UTF-8 strings. A line ends at a line feed, a carriage
// return, or a carriage return followed by a line feed; the end is not part
// of the line.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/rtl/Encoding.h"
#include "framework/rtl/Streams.h"

namespace Fw {

class TTextReader {
public:
    TTextReader() = default;
    TTextReader(const TTextReader&) = delete;
    TTextReader& operator=(const TTextReader&) = delete;
    virtual ~TTextReader() = default;

    virtual void Close() {}
    // The next character without taking it; -1 at the end.
    virtual int Peek() = 0;
    // Takes the next character; -1 at the end.
    virtual int Read() = 0;
    // Takes the next line. False (line empty) when the text has ended; a
    // last line without a line end is still a line.
    virtual bool ReadLine(std::string& line);
    // The next line, or "" at the end of the text.
    std::string ReadLine();
    // Everything not read yet.
    virtual std::string ReadToEnd();
    // True when no character is left.
    virtual bool EndOfStream() { return Peek() < 0; }
};

// Reads text from a string.
class TStringReader : public TTextReader {
public:
    explicit TStringReader(std::string text);

    int Peek() override;
    int Read() override;
    using TTextReader::ReadLine;
    bool ReadLine(std::string& line) override;
    std::string ReadToEnd() override;
    bool EndOfStream() override { return FPosition >= FText.size(); }

private:
    std::string FText;  // UTF-8
    std::size_t FPosition = 0;
};

// Reads encoded text from a stream, a buffer at a time, from the stream's
// current position on.
//
// The encoding is UTF-8 unless given. With detectBOM a byte-order mark at the
// start (UTF-8, UTF-16 LE or BE) picks the encoding and is skipped; without it
// a mark of the given encoding is skipped. Malformed UTF-8 reads as U+FFFD per
// broken sequence, as text from other programs often holds a stray byte of
// another code page; malformed UTF-16 (an odd number of bytes, an unpaired
// surrogate) raises EEncodingError.
class TStreamReader : public TTextReader {
public:
    static constexpr int DefaultBufferSize = 4096;
    static constexpr int MinBufferSize = 128;

    // A null stream raises EArgumentNilException naming "Stream".
    explicit TStreamReader(TStream* stream, bool detectBOM = true);
    TStreamReader(TStream* stream, const TEncoding& encoding, bool detectBOM = false,
                  int bufferSize = DefaultBufferSize);
    // Opens the file read-only and owns the stream (EFOpenError when it cannot).
    explicit TStreamReader(const std::string& fileName, bool detectBOM = true);
    TStreamReader(const std::string& fileName, const TEncoding& encoding, bool detectBOM = false,
                  int bufferSize = DefaultBufferSize);
    ~TStreamReader() override;

    // Frees the stream when the reader owns it, and drops the buffer.
    void Close() override;
    int Peek() override;
    int Read() override;
    using TTextReader::ReadLine;
    bool ReadLine(std::string& line) override;
    std::string ReadToEnd() override;
    bool EndOfStream() override;

    // Drops the characters decoded but not read yet (after the stream was
    // moved by hand).
    void DiscardBufferedData();
    // The reader frees the stream when closed or destroyed.
    void OwnStream() { FOwnsStream = true; }
    TStream* BaseStream() const { return FStream; }
    // The encoding in use (the detected one once the first bytes were read).
    const TEncoding& CurrentEncoding() const { return *FEncoding; }

private:
    void Init(TStream* stream, const TEncoding& encoding, bool detectBOM, int bufferSize);
    // Decodes more of the stream into FText; false when nothing is left.
    bool Fill();
    // Characters are available at FPosition (filling when needed).
    bool Available();

    TStream* FStream = nullptr;
    bool FOwnsStream = false;
    const TEncoding* FEncoding = nullptr;
    bool FDetectBOM = false;
    bool FPreambleDone = false;
    bool FStreamDone = false;
    std::size_t FBufferSize = DefaultBufferSize;
    std::vector<std::uint8_t> FPending;  // bytes read but not decoded yet
    std::string FText;                   // decoded text (UTF-8)
    std::size_t FPosition = 0;           // next character in FText
};

}  // namespace Fw

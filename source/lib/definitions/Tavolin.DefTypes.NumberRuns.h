#pragma once
// Large arrays of numbers kept out of a model document's JSON tree.
//
// A loader that reads a document from text or BSON may leave the long number
// arrays of mesh data (vertex attributes and indices) as their encoded bytes,
// with an empty array standing in for each in the tree; the mesh reader then
// decodes them straight into its buffers. Every run must be taken by that
// reader: one that is not, or one that the reader cannot decode the quick
// way, makes the loader read the document again through a whole tree, so
// that the result is exactly what the tree would give.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Json.h"

namespace Tavolin {

// Raised by a reader that found a run it does not decode itself: the loader
// then reads the document through a whole tree.
class ENumberRunDeclined : public Fw::Exception {
public:
    using Fw::Exception::Exception;
};

// What the mesh reader makes of a run, known from its name.
enum class TNumberRunContent : std::uint8_t {
    None,     // not a name of mesh data
    Singles,  // vertex attributes: floating-point numbers
    Indices,  // indices
    Colors    // packed colours
};

struct TNumberRun {
    enum class TEncoding : std::uint8_t {
        // The JSON text between the brackets, meant to hold numbers and
        // nulls separated by commas, with white space; its readers check
        // it as they go (a run that is not valid JSON is declined).
        JsonText,
        // The elements of a BSON array (without the array's length and final
        // zero): each a type byte, a key and its value; every type is a
        // double or a 32-bit integer.
        Bson
    };
    TEncoding Encoding = TEncoding::JsonText;
    std::string_view Bytes;
    std::int32_t Count = 0;  // elements (for a JSON text, found by its commas)
    TNumberRunContent Content = TNumberRunContent::None;
    // Filled by TNumberRuns::DecodeAhead: the Count elements read as the
    // content's values, or whether that failed.
    const float* Singles = nullptr;
    const std::uint32_t* Indices = nullptr;
    bool DecodeFailed = false;
};

// The runs of one document, found by the empty array that stands in for each.
class TNumberRuns {
public:
    TNumberRuns() = default;
    TNumberRuns(const TNumberRuns&) = delete;
    TNumberRuns& operator=(const TNumberRuns&) = delete;
    // Waits for the threads DecodeAhead started.
    ~TNumberRuns();

    // A run that stands in the document as its AOrdinal-th array (counting
    // from 0, in document order, nested arrays after the one that holds
    // them). Runs are added in document order.
    void Add(std::size_t AOrdinal, const TNumberRun& ARun);
    bool Empty() const noexcept { return FPending.empty() && FByArray.empty(); }
    // Ties each run to its array in the tree made of the document; false
    // when the tree does not have the arrays the runs were counted among.
    bool Bind(const Fw::TJSONValue& ARoot);
    // The run standing in for the array, marked as taken; nullptr for any
    // other array. A run being read ahead is waited for; one not yet
    // started is left to the caller to read.
    const TNumberRun* Take(const Fw::TJSONArray& AArray);
    bool AllTaken() const noexcept { return FTaken == FByArray.size(); }
    // After Bind: the runs of vertex attributes and indices read into
    // values of their own on AThreads - 1 more threads, from the last run
    // of the document backwards, while this thread takes them from the first
    // on (the readers below copy those read ahead).
    void DecodeAhead(unsigned AThreads);
    // Stops the reading ahead and forgets every run.
    void Clear();

private:
    enum TState : std::uint8_t { Free, Ahead, Decoded, Claimed };
    struct TEntry {
        TNumberRun Run;
        bool Taken = false;
        // Free until a thread reading ahead (Ahead, then Decoded) or the
        // taker (Claimed) claims the run.
        std::atomic<std::uint8_t> State{Free};
        std::unique_ptr<float[]> Singles;
        std::unique_ptr<std::uint32_t[]> Indices;
    };
    void ReadAhead() noexcept;
    void StopAhead() noexcept;

    std::vector<std::pair<std::size_t, TNumberRun>> FPending;
    std::unordered_map<const Fw::TJSONArray*, TEntry> FByArray;
    std::vector<TEntry*> FInOrder;  // document order
    std::size_t FTaken = 0;
    std::atomic<bool> FStop{false};
    std::atomic<std::size_t> FNextAhead{0};  // counted from the last run
    std::vector<std::thread> FAhead;
};

// The runs of the document being read on this thread, while a scope lives.
class TNumberRunsScope {
public:
    explicit TNumberRunsScope(TNumberRuns* ARuns) noexcept;
    ~TNumberRunsScope();
    TNumberRunsScope(const TNumberRunsScope&) = delete;
    TNumberRunsScope& operator=(const TNumberRunsScope&) = delete;

private:
    TNumberRuns* FPrevious;
};

// The run standing in for the array in the document being read on this
// thread (marked as taken), or nullptr.
const TNumberRun* TakeNumberRun(const Fw::TJSONArray& AArray);

// The elements of a run one at a time. Next answers false after the last,
// and on a JSON text that is not valid or a number beyond the range of
// doubles (Finish then tells).
class TNumberRunCursor {
public:
    explicit TNumberRunCursor(const TNumberRun& ARun) noexcept
        : FEncoding(ARun.Encoding), FCount(ARun.Count), FAt(ARun.Bytes.data()),
          FEnd(ARun.Bytes.data() + ARun.Bytes.size()) {}

    enum class TKind : std::uint8_t { Null, Text, Double, Int32 };
    struct TElement {
        TKind Kind = TKind::Null;
        std::string_view Text;  // JSON: the number's text
        double Double = 0;      // BSON double
        std::int32_t Int32 = 0; // BSON 32-bit integer
    };
    bool Next(TElement& AElement) noexcept;
    // Passes over the elements not read: true when the run held valid JSON
    // (or BSON) of as many elements as it counts, every number within the
    // range of doubles.
    bool Finish() noexcept;

private:
    TNumberRun::TEncoding FEncoding;
    std::int32_t FCount;
    std::int32_t FSeen = 0;
    bool FFailed = false;
    const char* FAt;
    const char* FEnd;
};

// The first ATuples tuples of ATuple numbers of a run (ATuple * ATuples at
// most its count) as floats, one tuple every AStride bytes from AOut: a
// number's nearest double as a float, a null as NaN, a BSON integer through
// its double. False, for the caller to decline the run, when the run is not
// valid JSON or holds anything else (a number beyond the range of doubles,
// a BSON double that is not finite).
bool ReadRunSingles(const TNumberRun& ARun, int ATuple, int ATuples, std::byte* AOut, std::size_t AStride) noexcept;

// The first ACount elements of a run (at most its count) as indices, 4
// bytes each, or 2 when not AWide: texts of up to nine digits, BSON
// integers from 0 and whole doubles from 0 below 10^9. False, for the caller
// to decline the run, for anything else (and for an index above 65535 in
// 2 bytes).
bool ReadRunIndices(const TNumberRun& ARun, int ACount, bool AWide, std::byte* AOut) noexcept;

// The member names whose arrays a loader may keep as runs: the vertex
// attributes and the indices of mesh data (None for any other name).
TNumberRunContent NumberRunContent(std::string_view AName) noexcept;
inline bool IsNumberRunName(std::string_view AName) noexcept {
    return NumberRunContent(AName) != TNumberRunContent::None;
}

// The text of a JSON array that starts at AText[0] ('['), when no string,
// object or array starts before its closing bracket: the run of its text
// (counted by its commas), and in AEnd the offset just past the bracket.
// False for anything else (the caller leaves such an array to the tree).
// The text between the brackets is not checked here: the run's readers do.
bool FindJsonNumberArray(std::string_view AText, TNumberRun& ARun, std::size_t& AEnd) noexcept;

// The elements of a BSON array (its bytes after the length, up to but not
// including the final zero) when every one is a double or a 32-bit integer.
bool ScanBsonNumberArray(std::string_view AElements, TNumberRun& ARun) noexcept;

}  // namespace Tavolin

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

#include <cstddef>
#include <cstdint>
#include <string_view>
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

struct TNumberRun {
    enum class TEncoding : std::uint8_t {
        // The JSON text between the brackets: numbers and nulls, separated
        // by commas, with white space; checked as valid JSON.
        JsonText,
        // The elements of a BSON array (without the array's length and final
        // zero): each a type byte, a key and its value; every type is a
        // double or a 32-bit integer.
        Bson
    };
    TEncoding Encoding = TEncoding::JsonText;
    std::string_view Bytes;
    std::int32_t Count = 0;  // elements
};

// The runs of one document, found by the empty array that stands in for each.
class TNumberRuns {
public:
    // A run that stands in the document as its AOrdinal-th array (counting
    // from 0, in document order, nested arrays after the one that holds
    // them). Runs are added in document order.
    void Add(std::size_t AOrdinal, const TNumberRun& ARun);
    bool Empty() const noexcept { return FPending.empty() && FByArray.empty(); }
    // Ties each run to its array in the tree made of the document; false
    // when the tree does not have the arrays the runs were counted among.
    bool Bind(const Fw::TJSONValue& ARoot);
    // The run standing in for the array, marked as taken; nullptr for any
    // other array.
    const TNumberRun* Take(const Fw::TJSONArray& AArray);
    bool AllTaken() const noexcept { return FTaken == FByArray.size(); }

private:
    struct TEntry {
        TNumberRun Run;
        bool Taken = false;
    };
    std::vector<std::pair<std::size_t, TNumberRun>> FPending;
    std::unordered_map<const Fw::TJSONArray*, TEntry> FByArray;
    std::size_t FTaken = 0;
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

// The elements of a run one at a time. Next answers false after the last.
class TNumberRunCursor {
public:
    explicit TNumberRunCursor(const TNumberRun& ARun) noexcept
        : FEncoding(ARun.Encoding), FAt(ARun.Bytes.data()), FEnd(ARun.Bytes.data() + ARun.Bytes.size()) {}

    enum class TKind : std::uint8_t { Null, Text, Double, Int32 };
    struct TElement {
        TKind Kind = TKind::Null;
        std::string_view Text;  // JSON: the number's text
        double Double = 0;      // BSON double
        std::int32_t Int32 = 0; // BSON 32-bit integer
    };
    bool Next(TElement& AElement) noexcept;
    // The next element as a double, read where it lies: a JSON number's
    // nearest double (Double; Null for a null), a BSON double or integer.
    // Other answers Null with ARead false: a JSON number beyond the range
    // of doubles. False at the end.
    bool NextDouble(TElement& AElement, bool& ARead) noexcept;

private:
    // Passes over the separators before a JSON element: the end, a null
    // (read into AElement), or a number starting at FAt.
    enum class TJsonStep : std::uint8_t { End, Null, Number };
    TJsonStep NextJsonElement(TElement& AElement) noexcept;

    TNumberRun::TEncoding FEncoding;
    const char* FAt;
    const char* FEnd;
};

// The member names whose arrays a loader may keep as runs: the vertex
// attributes and the indices of mesh data.
bool IsNumberRunName(std::string_view AName) noexcept;

// The text of a JSON array that starts at AText[0] ('['), when it holds only
// numbers and nulls in valid JSON: the run of its elements, and in AEnd the
// offset just past its closing bracket. False for anything else (the caller
// leaves such an array to the tree).
bool ScanJsonNumberArray(std::string_view AText, TNumberRun& ARun, std::size_t& AEnd) noexcept;

// The elements of a BSON array (its bytes after the length, up to but not
// including the final zero) when every one is a double or a 32-bit integer.
bool ScanBsonNumberArray(std::string_view AElements, TNumberRun& ARun) noexcept;

}  // namespace Tavolin

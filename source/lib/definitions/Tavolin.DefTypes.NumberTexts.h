#pragma once
// Large arrays of numbers of mesh data written straight from their buffers.
//
// The compact text of a model document is mostly the long number arrays of
// its meshes (vertex attributes and indices). While a TNumberTextsScope
// lives on a thread, a mesh definition's ToJSON leaves each such array empty
// in the tree and hands its buffer to the scope's TNumberTexts instead;
// TNumberTexts::WriteCompact then writes the tree's compact text with those
// arrays' numbers formatted from the buffers, shared among the idle cores.
// The text is the one the tree would give with every number in it, without
// a value in the tree per number.

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/rtl/Json.h"
#include "framework/rtl/Streams.h"

namespace Tavolin {

// The numbers of one array, in a buffer that outlives the writing.
struct TNumberSource {
    enum class TKind : std::uint8_t {
        Singles,  // floats, Tuple of them per tuple (WriteSingleText; the string NonFiniteText for one that is not finite)
        UInt16,   // unsigned integers
        UInt32
    };
    TKind Kind = TKind::Singles;
    const std::byte* Data = nullptr;  // the first tuple
    std::size_t Stride = 0;           // bytes from one tuple to the next
    std::int32_t Tuple = 1;           // numbers per tuple, from 1 to 4
    std::int32_t Tuples = 0;

    std::int64_t Count() const noexcept { return static_cast<std::int64_t>(Tuple) * Tuples; }
};

class TNumberTexts {
public:
    // Arrays shorter than this stay in the tree.
    static constexpr std::int64_t MinCount = 64;

    // The array (empty, in the tree being made) stands for ASource's numbers.
    void Add(const Fw::TJSONArray& AArray, const TNumberSource& ASource);
    bool Empty() const noexcept { return FSources.empty(); }

    // The compact text of ARoot (ToJSON's encodeAbove127 as given), every
    // array added here written with its source's numbers, to AOut at its
    // position, in steps of at most 1 MiB.
    void WriteCompact(const Fw::TJSONValue& ARoot, Fw::TStream& AOut, bool AEncodeAbove127) const;

private:
    std::unordered_map<const Fw::TJSONArray*, TNumberSource> FSources;
};

// The texts the mesh definitions made on this thread hand their arrays to,
// while the scope lives.
class TNumberTextsScope {
public:
    explicit TNumberTextsScope(TNumberTexts* ATexts) noexcept;
    ~TNumberTextsScope();
    TNumberTextsScope(const TNumberTextsScope&) = delete;
    TNumberTextsScope& operator=(const TNumberTextsScope&) = delete;

private:
    TNumberTexts* FPrevious;
};

// The texts of this thread's scope, or nullptr.
TNumberTexts* CurrentNumberTexts() noexcept;

// The text of the numbers AFrom .. ATo (counted over all numbers of the
// source) appended at AOut, a comma before each but the source's first;
// AOut has room for MaxNumberText characters per number. Answers the end.
inline constexpr std::size_t MaxNumberText = 33;
char* WriteNumbers(const TNumberSource& ASource, std::int64_t AFrom, std::int64_t ATo, char* AOut) noexcept;

}  // namespace Tavolin

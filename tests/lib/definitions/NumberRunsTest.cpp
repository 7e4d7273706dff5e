#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "lib/definitions/Tavolin.DefTypes.NumberRuns.h"

using namespace Tavolin;

namespace {

// Elements a run's text is made of: what the writer puts (single digits,
// floats as doubles, indices), other forms of JSON numbers, and texts that
// are none.
const char* const Tokens[] = {
    "0", "1", "7", "9", "-1", "10", "-0", "0.5", "-0.25", "17.6029052734375", "-0.08870697021484375",
    "51.43067932128906", "-1.4129867553710938", "0.4774945080280304", "1e2", "1E-3", "2.5e-38", "null",
    "123", "4484", "65535", "65536", "123456789", "1234567890", "4294967295", "12345678901234567890",
    "1e400", "-1e-400", "01", "00", "1.", ".5", "-", "+1", "nul", "1.5.5", "1 2", ""};

// Separators: mostly a comma alone, as written; sometimes blanks about it.
const char* const Separators[] = {",", ",", ",", ",", ",", ",", ", ", " ,", ",\n  ", "\t,\r\n"};

// A run's text of ACount elements drawn so that single digits come in long
// stretches (the way normals and zeros do), broken now and then.
std::string RandomRunText(std::mt19937& ARandom, int ACount) {
    std::string text = ARandom() % 8 == 0 ? " " : "";
    const bool digitsMostly = ARandom() % 2 == 0;
    const int otherTokens = static_cast<int>(std::size(Tokens)) - 4;
    for (int k = 0; k < ACount; ++k) {
        if (k > 0) text += ARandom() % 4 == 0 ? Separators[ARandom() % std::size(Separators)] : ",";
        if (digitsMostly && ARandom() % 16 != 0)
            text += Tokens[ARandom() % 4];
        else if (ARandom() % 64 == 0)
            text += Tokens[4 + ARandom() % otherTokens];
        else
            text += Tokens[ARandom() % 24];  // texts that read, as a rule
    }
    if (ARandom() % 8 == 0) text += "\n";
    return text;
}

// The elements of a run one by one (the cursor, which reads every number as
// its nearest double): nullopt for a null; nothing at all when the run is not
// valid JSON of its count of elements, every number within the range of
// doubles.
std::optional<std::vector<std::optional<std::string>>> Elements(const TNumberRun& ARun) {
    TNumberRunCursor cursor(ARun);
    TNumberRunCursor::TElement e;
    std::vector<std::optional<std::string>> elements;
    while (cursor.Next(e)) elements.push_back(e.Kind == TNumberRunCursor::TKind::Null
                                                  ? std::nullopt
                                                  : std::optional<std::string>(std::string(e.Text)));
    if (!cursor.Finish()) return std::nullopt;
    return elements;
}

float SingleOf(const std::optional<std::string>& AElement) {
    if (!AElement) return std::numeric_limits<float>::quiet_NaN();
    double d = 0;
    std::from_chars(AElement->data(), AElement->data() + AElement->size(), d);
    return static_cast<float>(d);
}

// An index text: up to nine digits, no leading zero unless alone.
std::optional<std::uint32_t> IndexOf(const std::optional<std::string>& AElement) {
    if (!AElement || AElement->empty() || AElement->size() > 9) return std::nullopt;
    for (const char c : *AElement)
        if (c < '0' || c > '9') return std::nullopt;
    if (AElement->size() > 1 && (*AElement)[0] == '0') return std::nullopt;
    return static_cast<std::uint32_t>(std::stoul(*AElement));
}

// The run of an array's text (which must outlive it).
TNumberRun RunOf(std::string_view AArray) {
    TNumberRun run;
    std::size_t end = 0;
    EXPECT_TRUE(FindJsonNumberArray(AArray, run, end)) << AArray;
    EXPECT_EQ(end, AArray.size()) << AArray;
    return run;
}

}  // namespace

TEST(NumberRuns, JsonRunsReadAsTheirElementsOneByOne) {
    // Singles (in tuples of two and three, into a vertex-like stride) and
    // indices (wide and narrow) read from a run give what the run's elements
    // give one by one, or refuse the run where any element or separator does
    // not read so; the run's text ends right after the array (as a run at the
    // end of a body does).
    std::mt19937 random(55);
    for (int round = 0; round < 6000; ++round) {
        const int count = 1 + static_cast<int>(random() % (round % 10 == 0 ? 200 : 40));
        const std::string array = "[" + RandomRunText(random, count) + "]";
        // The text alone in its memory, so that reading past it shows.
        const std::vector<char> memory(array.begin(), array.end());
        const TNumberRun held = RunOf(std::string_view(memory.data(), memory.size()));
        const auto elements = Elements(held);
        SCOPED_TRACE(array);

        for (const int tuple : {2, 3}) {
            // All the tuples the run holds, or fewer (the rest passed over).
            for (const int tuples : {held.Count / tuple, held.Count / tuple / 2}) {
                if (tuples <= 0) continue;
                constexpr std::size_t stride = 20;
                std::vector<std::byte> out(stride * static_cast<std::size_t>(tuples), std::byte{0xAB});
                const bool read = ReadRunSingles(held, tuple, tuples, out.data(), stride);
                ASSERT_EQ(read, elements.has_value()) << tuple << " x " << tuples;
                if (!read) continue;
                for (int k = 0; k < tuple * tuples; ++k) {
                    float got;
                    std::memcpy(&got, out.data() + stride * static_cast<std::size_t>(k / tuple) + 4 * (k % tuple), 4);
                    const float expected = SingleOf((*elements)[static_cast<std::size_t>(k)]);
                    ASSERT_EQ(std::memcmp(&got, &expected, 4), 0) << "element " << k << ": " << got << " against " << expected;
                }
                // The bytes between the tuples are left as they were.
                for (int k = 0; k < tuples; ++k)
                    for (std::size_t b = 4 * static_cast<std::size_t>(tuple); b < stride; ++b)
                        ASSERT_EQ(out[stride * static_cast<std::size_t>(k) + b], std::byte{0xAB});
            }
        }
        for (const bool wide : {true, false}) {
            std::vector<std::byte> out(4 * static_cast<std::size_t>(held.Count) + 4);
            const bool read = ReadRunIndices(held, held.Count, wide, out.data());
            bool expected = elements.has_value();
            for (std::size_t k = 0; expected && k < elements->size(); ++k) {
                const auto index = IndexOf((*elements)[k]);
                expected = index && (wide || *index <= 0xFFFF);
            }
            ASSERT_EQ(read, expected) << (wide ? "wide" : "narrow");
            if (!read) continue;
            for (std::size_t k = 0; k < elements->size(); ++k) {
                std::uint32_t got = 0;
                if (wide) {
                    std::memcpy(&got, out.data() + 4 * k, 4);
                } else {
                    std::uint16_t narrow;
                    std::memcpy(&narrow, out.data() + 2 * k, 2);
                    got = narrow;
                }
                ASSERT_EQ(got, *IndexOf((*elements)[k])) << "index " << k;
            }
        }
    }
}

TEST(NumberRuns, StretchesOfDigitsBrokenAtEachPlace) {
    // Eight digits with their commas are read at once: a stretch broken at
    // any of its places (by a longer number, a null, a blank, a missing
    // comma or the end of the run) reads as the elements one by one.
    const char* breaks[] = {"10", "null", " 1", "-1", "1.5", "01", "1e1", "", "9 "};
    for (const char* brk : breaks)
        for (int at = 0; at < 18; ++at)
            for (const int length : {16, 17, 18, 24}) {
                std::string text;
                for (int k = 0; k < length; ++k) {
                    if (k > 0) text += ",";
                    text += k == at ? brk : std::to_string((k * 7) % 10);
                }
                const std::string array = "[" + text + "]";
                const TNumberRun run = RunOf(array);
                const auto elements = Elements(run);
                SCOPED_TRACE(text);
                std::vector<float> out(static_cast<std::size_t>(run.Count), -1.0f);
                const bool read = ReadRunSingles(run, 1, run.Count, reinterpret_cast<std::byte*>(out.data()), 4);
                ASSERT_EQ(read, elements.has_value());
                if (!read) continue;
                for (std::size_t k = 0; k < out.size(); ++k) {
                    const float expected = SingleOf((*elements)[k]);
                    ASSERT_EQ(std::memcmp(&out[k], &expected, 4), 0) << k;
                }
            }
}

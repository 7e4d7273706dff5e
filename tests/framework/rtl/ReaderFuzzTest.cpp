// Short, bounded mutation loops over the JSON parser and the zip reader: any
// input must end in a value, no value or a clean exception.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "framework/rtl/Json.h"
#include "framework/rtl/Zip.h"

using namespace Fw;

namespace {

// Works on strings and byte vectors alike and edits a copy, so the seed stays whole for the next
// round.
template <class Seq>
Seq Mutate(const Seq& seed, std::mt19937& rng) {
    Seq s = seed;
    const int edits = 1 + static_cast<int>(rng() % 4);
    // Stops once nothing is left: a cut at position 0 or the erasing of a last element empties the
    // sequence, and the remainder by its size would then divide by zero.
    for (int e = 0; e < edits && !s.empty(); ++e) {
        const std::size_t at = rng() % s.size();
        switch (rng() % 5) {
            case 0: s[at] = static_cast<typename Seq::value_type>(rng()); break;
            case 1: s.erase(s.begin() + static_cast<std::ptrdiff_t>(at)); break;
            case 2: s.insert(s.begin() + static_cast<std::ptrdiff_t>(at), static_cast<typename Seq::value_type>(rng())); break;
            case 3: s.resize(at); break;
            // Flips a single bit, a smaller change than the random element of case 0.
            default: s[at] = static_cast<typename Seq::value_type>(s[at] ^ (1u << (rng() % 8))); break;
        }
    }
    return s;
}

}  // namespace

TEST(ReaderFuzz, JsonParser) {
    const std::string seed =
        R"({"Type":"Tavolin.DefTypes.TMeshDef","Id":"m\u00e4\ud83d\ude00","n":[2.50,-0,1E5,[{}],{"a":null}],)"
        R"("b":true,"c":false,"s":"q\"\\\/\b\f\n\r\t","d":{"e":[[[[1]]]]}})";
    // A fixed seed gives the same mutations on each run, so a failing text can be reproduced.
    std::mt19937 rng(12345);
    int parsed = 0;
    for (int i = 0; i < 4000; ++i) {
        const std::string text = Mutate(seed, rng);
        auto v = TJSONValue::ParseJSONValue(text);
        if (!v) continue;
        ++parsed;
        // Whatever parses writes text that parses to the same tree.
        auto again = TJSONValue::ParseJSONValue(v->ToJSON());
        ASSERT_TRUE(again) << text;
        EXPECT_EQ(again->ToJSON(), v->ToJSON());
        EXPECT_EQ(TJSONValue::ParseJSONValue(v->Format())->ToJSON(), v->ToJSON());
    }
    // Without at least one accepted text the checks in the loop would not have run.
    EXPECT_GT(parsed, 0);
}

TEST(ReaderFuzz, ZipReader) {
    TMemoryStream m;
    {
        TZipFile z;
        z.Open(m, TZipMode::zmWrite);
        z.Add(std::vector<std::uint8_t>(3000, 'a'), "one.txt");
        z.Add(std::vector<std::uint8_t>{1, 2, 3, 4}, "dir/two.bin", TZipCompression::zcStored);
        z.Add(std::vector<std::uint8_t>(50, 'b'), "three.txt");
        z.Close();
    }
    // Copied after Close, so the seed is the finished archive.
    const std::vector<std::uint8_t> seed(m.Memory(), m.Memory() + m.Size());
    std::mt19937 rng(777);
    for (int i = 0; i < 1500; ++i) {
        // Declared before the zip object that works on it, so it is destroyed after it.
        TBytesStream s(Mutate(seed, rng));
        try {
            TZipFile z;
            z.Open(s, i % 2 ? TZipMode::zmRead : TZipMode::zmReadWrite);
            for (int k = 0; k < z.FileCount(); ++k) {
                // Caught per entry, so that one damaged entry does not keep the others from being
                // read. Exceptions of unrelated types pass through and fail the test.
                try {
                    z.Read(k);
                } catch (const Exception&) {
                }
            }
            // Deleting is tried just on the even rounds, which open the archive for writing as
            // well.
            if (z.Mode() == TZipMode::zmReadWrite && z.FileCount() > 0) {
                try {
                    ZipFileDelete(z, z.FileInfo(0).FileName);
                } catch (const Exception&) {
                }
            }
            z.Close();
        } catch (const Exception&) {
        }
    }
}

// A short, bounded mutation loop over the BSON reader: any input must end in
// a tree, no tree or a clean exception.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "framework/rtl/Streams.h"
#include "lib/formats/tvx/Tavolin.BSON.h"

using namespace Tavolin;

TEST(BsonFuzz, Reader) {
    auto doc = Fw::TJSONValue::ParseJSONValue(
        R"({"Type":"T","Id":"x\u00e4","n":[1.5,-2,3e10],"o":{"a":[true,false,null,{}],"s":""},"Type":"U"})");
    ASSERT_TRUE(doc);
    Fw::TBytesStream out;
    {
        TTavolinBSONWriter w(out);
        w.WriteJsonValue(doc.get());
    }
    const std::vector<std::uint8_t> seed = out.Bytes();
    std::mt19937 rng(4242);
    int complete = 0;
    for (int i = 0; i < 5000; ++i) {
        std::vector<std::uint8_t> b = seed;
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits && !b.empty(); ++e) {
            const std::size_t at = rng() % b.size();
            switch (rng() % 4) {
                case 0: b[at] = static_cast<std::uint8_t>(rng()); break;
                case 1: b.erase(b.begin() + static_cast<std::ptrdiff_t>(at)); break;
                case 2: b.resize(at); break;
                default: b[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
            }
        }
        Fw::TBytesStream in(b);
        TBsonReader r(in);
        try {
            auto v = Fw::ReadJsonValue(r);
            if (v) ++complete;
        } catch (const Fw::Exception&) {
        }
    }
    EXPECT_GT(complete, 0);
}

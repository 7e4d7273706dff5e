#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "lib/context/Tavolin.Context.Digest.h"

namespace {

using Tavolin::TDrawDigest;

// A digest that copies the bytes it reads gives the value of one that only
// reads them, and the copy is the bytes, at every length around the 8- and
// 32-byte steps of its loops.
TEST(DrawDigest, CopyingGivesTheSameValueAndTheBytes) {
    std::vector<std::uint8_t> data(200);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 11);
    for (std::size_t size : {0, 1, 7, 8, 9, 31, 32, 33, 63, 64, 71, 199}) {
        SCOPED_TRACE(size);
        TDrawDigest read, copying;
        read.AddValue(size);
        copying.AddValue(size);
        read.Add(data.data() + 1, size);
        std::vector<std::uint8_t> copy(size + 1, 0xEE);
        copying.AddCopy(data.data() + 1, size, copy.data());
        EXPECT_EQ(copying.Value(), read.Value());
        EXPECT_TRUE(std::equal(copy.begin(), copy.begin() + static_cast<std::ptrdiff_t>(size), data.begin() + 1));
        EXPECT_EQ(copy[size], 0xEE) << "nothing written past the bytes";
    }
}

}  // namespace

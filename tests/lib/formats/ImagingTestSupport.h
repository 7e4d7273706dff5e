/*
 * Gives the tests image records and image arrays that free themselves, and byte helpers to build,
 * store and compare files. Pixels pass between the library and the tests as plain byte vectors,
 * copied in and out by the wrappers. The 16-bit and 32-bit helpers work in little-endian order and
 * check no range, so the offset must leave room for the whole value.
 */
#pragma once
// Small helpers of the image library tests.

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lib/formats/Tavolin.Imaging.h"

namespace ImagingTest {

using Bytes = std::vector<std::uint8_t>;

// An image record freed at the end of its scope.
struct TImage {
    Tavolin::TImageData D;
    TImage() = default;
    TImage(std::int32_t w, std::int32_t h, Tavolin::TImageDataFormat f, const Bytes& pixels = {}) {
        Tavolin::CreateImageData(w, h, f, D);
        // The smaller size wins, so noise made at four bytes a pixel can fill a format of one byte
        // a pixel without running past Bits.
        if (!pixels.empty()) std::memcpy(D.Bits, pixels.data(), std::min<std::size_t>(pixels.size(), D.Size));
    }
    ~TImage() { Tavolin::FreeImageData(D); }
    TImage(const TImage&) = delete;
    TImage& operator=(const TImage&) = delete;
    Bytes Pixels() const {
        const auto* p = static_cast<const std::uint8_t*>(D.Bits);
        return Bytes(p, p + D.Size);
    }
    std::uint8_t* Bits() const { return static_cast<std::uint8_t*>(D.Bits); }
};

// An image array freed at the end of its scope.
struct TImages {
    Tavolin::TDynImageDataArray A;
    ~TImages() { Tavolin::FreeImageDataArray(A); }
    Bytes Pixels(std::size_t i) const {
        const auto* p = static_cast<const std::uint8_t*>(A[i].Bits);
        return Bytes(p, p + A[i].Size);
    }
};

inline Bytes ReadFileBytes(const std::string& file) {
    std::ifstream f(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

inline void WriteFileBytes(const std::string& file, const Bytes& b) {
    std::ofstream f(file, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

inline void Put16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

inline void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline std::uint32_t Get32(const Bytes& b, std::size_t at) {
    // The top byte is widened to unsigned first, because 0x80 or more shifted by 24 as an int
    // would reach the sign bit.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Pseudo-random bytes, the same for the same seed.
inline Bytes Noise(std::size_t n, std::uint32_t seed) {
    Bytes b(n);
    // Seed 0 starts from 1 here; a state of zero would stay zero through all the shifts below.
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& c : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<std::uint8_t>(x >> 3);
    }
    return b;
}

}  // namespace ImagingTest

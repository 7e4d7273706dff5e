#pragma once
// A running 64-bit digest of what a pass's draws read: their parameters,
// the bytes of their vertices, indices and instances, the matrices and
// states they are drawn with. Two walks of a pass that feed it the same
// draws give the same value; a draw whose inputs it cannot see makes the
// digest equal to nothing (Opaque), so a pass never takes it for unchanged.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace Tavolin {

class TDrawDigest {
public:
    void Add(const void* AData, std::size_t ASize) { Feed<false>(AData, ASize, nullptr); }
    // Add, writing the bytes to ACopy as they are read (the digest is the
    // same as Add's).
    void AddCopy(const void* AData, std::size_t ASize, void* ACopy) { Feed<true>(AData, ASize, ACopy); }
    template <class T>
    void AddValue(const T& AValue) {
        static_assert(std::is_trivially_copyable_v<T>);
        Add(&AValue, sizeof AValue);
    }
    void MakeOpaque() { FOpaque = true; }
    bool Opaque() const { return FOpaque; }
    std::uint64_t Value() const { return FValue; }
    // Equal digests: both seen whole and of the same value.
    bool Same(const TDrawDigest& AOther) const { return !FOpaque && !AOther.FOpaque && FValue == AOther.FValue; }

private:
    template <bool ACopying>
    void Feed(const void* AData, std::size_t ASize, void* ACopy) {
        const auto* p = static_cast<const unsigned char*>(AData);
        auto* out = static_cast<unsigned char*>(ACopy);
        // Four lanes of 8-byte words, folded at the end of each block.
        std::uint64_t lanes[4] = {FValue, FValue ^ 0x9E3779B97F4A7C15ull, FValue + 0x632BE59BD9B4E019ull,
                                  FValue ^ 0xC2B2AE3D27D4EB4Full};
        std::size_t n = ASize;
        while (n >= 32) {
            for (std::uint64_t& lane : lanes) {
                std::uint64_t w;
                std::memcpy(&w, p, 8);
                if constexpr (ACopying) {
                    std::memcpy(out, &w, 8);
                    out += 8;
                }
                lane = Mix(lane ^ w);
                p += 8;
            }
            n -= 32;
        }
        std::uint64_t value = Mix(lanes[0] ^ Mix(lanes[1] ^ Mix(lanes[2] ^ Mix(lanes[3]))));
        while (n >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            if constexpr (ACopying) {
                std::memcpy(out, &w, 8);
                out += 8;
            }
            value = Mix(value ^ w);
            p += 8;
            n -= 8;
        }
        if (n > 0) {
            std::uint64_t w = 0;
            std::memcpy(&w, p, n);
            if constexpr (ACopying) std::memcpy(out, p, n);
            value = Mix(value ^ w ^ (static_cast<std::uint64_t>(n) << 56));
        }
        FValue = Mix(value ^ static_cast<std::uint64_t>(ASize));
    }

    static std::uint64_t Mix(std::uint64_t AValue) {
        AValue ^= AValue >> 31;
        AValue *= 0x7FB5D329728EA185ull;
        AValue ^= AValue >> 27;
        AValue *= 0x81DADEF4BC2DD44Dull;
        return AValue ^ (AValue >> 33);
    }

    std::uint64_t FValue = 0x243F6A8885A308D3ull;
    bool FOpaque = false;
};

}  // namespace Tavolin

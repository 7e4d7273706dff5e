#pragma once
// A compute program run between the engine's draws on the shared context: it
// reads one texture (sampled, or loaded as an image) and writes one texture
// as an image, or a storage buffer, or reads the buffer beside the texture
// it writes. A run sets its own program, texture unit 0, image units 0 and 1
// and storage buffer binding 0, makes its own writes visible to later
// texture fetches, image loads, storage buffer reads, frame buffer accesses
// and read-backs, and leaves the program binding for the next draw to make
// again.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/context/Tavolin.Context.Texturing.h"

namespace Fw {
class TTexture;
}

namespace Tavolin {

// A storage buffer of the shared context that compute programs write and
// read (binding 0 of their "buffer" blocks); its contents live on the GL.
class TComputeBuffer {
public:
    TComputeBuffer() = default;
    ~TComputeBuffer();
    TComputeBuffer(const TComputeBuffer&) = delete;
    TComputeBuffer& operator=(const TComputeBuffer&) = delete;

    // Makes the buffer hold at least ABytes (anew where it was smaller or
    // the GL no longer knows it; the contents are then undefined); false
    // when the GL cannot.
    bool Reserve(std::size_t ABytes);
    std::uint32_t Handle() const { return FBuffer; }

private:
    std::uint32_t FBuffer = 0;
    std::size_t FSize = 0;
};

class TComputeProgram {
public:
    TComputeProgram() = default;
    ~TComputeProgram();
    TComputeProgram(const TComputeProgram&) = delete;
    TComputeProgram& operator=(const TComputeProgram&) = delete;

    // Compiles and links the compute stage AText; false (the log written to
    // the debug log) when the GL cannot.
    bool Build(const std::string& AText);
    // Built and still known to the GL.
    bool Built() const;

    // The GLSL image layout of a texture of these components when compute
    // programs can write it ("rgba8", "rgba16f", ...), empty otherwise.
    static std::string_view ImageLayout(TPixelFormatEx AComponents);

    // Runs AGroups work groups along x, AInput sampled through the sampler
    // "_Input" (unit 0), AOutput (components AComponents) written through the
    // image of binding 0, with the uniforms "_Layout" (four integers) and
    // "_Values" (four floats) where the program has them. With AInputImage
    // (the input's components, which must have an image layout) the input is
    // also bound for reading through the image of binding 1. With ABuffer
    // (reserved) the buffer is bound to storage binding 0; AOutput may then
    // be nullptr, for a program that writes the buffer only.
    void Run(Fw::TTexture* AInput, Fw::TTexture* AOutput, TPixelFormatEx AComponents, const std::int32_t (&ALayout)[4],
             const float (&AValues)[4], std::uint32_t AGroups, TPixelFormatEx AInputImage = TPixelFormatEx::None,
             const TComputeBuffer* ABuffer = nullptr);

private:
    std::uint32_t FProgram = 0;
};

}  // namespace Tavolin

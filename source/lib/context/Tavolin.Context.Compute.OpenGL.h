#pragma once
// A compute program run between the engine's draws on the shared context: it
// reads one texture (sampled, or loaded as an image) and writes one texture
// as an image. A run sets its own program, texture unit 0 and image units 0
// and 1, makes its own writes visible to later texture fetches, image loads,
// frame buffer accesses and read-backs, and leaves the program binding for
// the next draw to make again.

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/context/Tavolin.Context.Texturing.h"

namespace Fw {
class TTexture;
}

namespace Tavolin {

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
    // also bound for reading through the image of binding 1.
    void Run(Fw::TTexture* AInput, Fw::TTexture* AOutput, TPixelFormatEx AComponents, const std::int32_t (&ALayout)[4],
             const float (&AValues)[4], std::uint32_t AGroups, TPixelFormatEx AInputImage = TPixelFormatEx::None);

private:
    std::uint32_t FProgram = 0;
};

}  // namespace Tavolin

// Pictures of the generator: an RGB picture type, the fixed integer hash that
// all its noise comes from, the drawn materials (brushed steel, wood grain,
// the floor's moss-green stone checker) and PNG/JPEG files through
// stb_image_write.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace DataGen {

struct Rgb {
    std::uint8_t R = 0, G = 0, B = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

class TPicture {
public:
    TPicture(int AWidth, int AHeight, Rgb AFill = {});
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    Rgb& At(int X, int Y) { return FPixels[static_cast<std::size_t>(Y) * FWidth + X]; }
    const Rgb& At(int X, int Y) const { return FPixels[static_cast<std::size_t>(Y) * FWidth + X]; }
    // The pixel at texture coordinates (U, V), repeating; V = 0 is the bottom row.
    Rgb Sample(double U, double V) const;
    const std::uint8_t* Data() const { return &FPixels[0].R; }

private:
    int FWidth, FHeight;
    std::vector<Rgb> FPixels;
};

// A fixed 32-bit integer hash of up to three coordinates and a seed.
std::uint32_t Hash(std::uint32_t AX, std::uint32_t AY, std::uint32_t ASeed);
// Hash as a number in [0, 1).
double Hash01(std::uint32_t AX, std::uint32_t AY, std::uint32_t ASeed);

TPicture BrushedSteel(int ASize);
TPicture WoodGrain(int ASize);
// The floor: ASize x ASize, checker cells of ACell pixels.
TPicture StoneChecker(int ASize, int ACell);

// Write the picture; a failure raises std::runtime_error naming the file.
void SavePNG(const TPicture& APicture, const std::string& AFileName);
void SaveJPEG(const TPicture& APicture, const std::string& AFileName, int AQuality);

}  // namespace DataGen

/*
 * Draws procedural textures pixel by pixel and saves pictures as PNG or JPEG. The drawing
 * functions turn hash values into a tone or a ring position and store a scaled base colour; as the
 * hash keeps no state, equal arguments give equal pictures. Saving encodes into a byte vector
 * through a callback and then writes that vector to the file, because the stb code is built
 * without its own file output.
 */
#include "DataGen.Pictures.h"

#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <stdexcept>

namespace DataGen {

TPicture::TPicture(int AWidth, int AHeight, Rgb AFill)
    : FWidth(AWidth), FHeight(AHeight), FPixels(static_cast<std::size_t>(AWidth) * AHeight, AFill) {}

Rgb TPicture::Sample(double U, double V) const {
    // Subtracting the floor also wraps negative coordinates: -0.25 becomes 0.75.
    U -= std::floor(U);
    V -= std::floor(V);
    const int x = std::min(FWidth - 1, static_cast<int>(U * FWidth));
    // V = 0 gives exactly FHeight, one past the last row, so the min is what puts it on the bottom
    // row.
    const int y = std::min(FHeight - 1, static_cast<int>((1.0 - V) * FHeight));
    return At(x, y);
}

std::uint32_t Hash(std::uint32_t AX, std::uint32_t AY, std::uint32_t ASeed) {
    // Adding one to the seed lets seed 0 contribute too. Unsigned products wrap, which the mixing
    // relies on.
    std::uint32_t h = AX * 0x8da6b343u ^ AY * 0xd8163841u ^ (ASeed + 1) * 0xcb1ab31fu;
    h ^= h >> 16;
    h *= 0x7feb352du;
    h ^= h >> 15;
    h *= 0x846ca68bu;
    h ^= h >> 16;
    return h;
}

double Hash01(std::uint32_t AX, std::uint32_t AY, std::uint32_t ASeed) {
    // The shift leaves 24 bits and 16777216 is 2^24, so the largest result stays just below 1.
    return (Hash(AX, AY, ASeed) >> 8) / 16777216.0;
}

namespace {

// Clamped before narrowing, as a value of 256 would otherwise wrap to 0.
std::uint8_t Channel(double AValue) { return static_cast<std::uint8_t>(std::clamp(std::lround(AValue), 0L, 255L)); }

Rgb Scale(Rgb AColor, double AFactor) {
    return {Channel(AColor.R * AFactor), Channel(AColor.G * AFactor), Channel(AColor.B * AFactor)};
}

Rgb Mix(Rgb A, Rgb B, double T) {
    return {Channel(A.R + (B.R - A.R) * T), Channel(A.G + (B.G - A.G) * T), Channel(A.B + (B.B - A.B) * T)};
}

// Keeps 0, 0.5 and 1 in place but has zero slope at both ends, so neighbouring noise cells join
// without a kink.
double Smooth(double T) { return T * T * (3 - 2 * T); }

// Value noise along one axis: cells of APeriod pixels, repeating after
// ACells cells, one row of hashes per ARow.
double Noise1(int APosition, int APeriod, int ACells, std::uint32_t ARow, std::uint32_t ASeed) {
    // Position 40 with period 16 lies in cell 2, halfway, and gives the mean of the hashes of
    // cells 2 and 3.
    const int cell = APosition / APeriod;
    const double t = Smooth(static_cast<double>(APosition % APeriod) / APeriod);
    const double a = Hash01(static_cast<std::uint32_t>(cell % ACells), ARow, ASeed);
    // The last cell blends towards cell 0, which makes the noise tile. ACells must not be 0.
    const double b = Hash01(static_cast<std::uint32_t>((cell + 1) % ACells), ARow, ASeed);
    return a + (b - a) * t;
}

}  // namespace

TPicture BrushedSteel(int ASize) {
    const Rgb base{168, 172, 182};
    TPicture p(ASize, ASize);
    for (int y = 0; y < ASize; ++y) {
        const double row = Hash01(0, y, 11);
        // ASize must be at least 32, since the quotients here and below serve as moduli in Noise1.
        const double band = Noise1(y, 16, ASize / 16, 0, 12);
        for (int x = 0; x < ASize; ++x) {
            const double streak = Noise1(x, 32, ASize / 32, y, 13);
            // The tone runs from 0.80 to just under 1.24; the brightest channel then reaches about
            // 226, so nothing clips.
            const double tone = 0.80 + 0.22 * row + 0.14 * streak + 0.08 * band;
            p.At(x, y) = Scale(base, tone);
        }
    }
    return p;
}

TPicture WoodGrain(int ASize) {
    const Rgb light{178, 122, 68}, dark{108, 64, 32};
    const int rings = 9;
    TPicture p(ASize, ASize);
    for (int y = 0; y < ASize; ++y) {
        const double warp = 0.7 * Noise1(y, 64, ASize / 64, 0, 21);
        for (int x = 0; x < ASize; ++x) {
            const double wobble = 0.25 * Noise1(y, 16, ASize / 16, static_cast<std::uint32_t>(x / 32), 22);
            double ring = static_cast<double>(x) / ASize * rings + warp + wobble;
            // Keeps the position inside the ring. The dark line peaks at 0.11 and has faded out at
            // 0 and 0.22.
            ring -= std::floor(ring);
            // A narrow dark late-wood line in every ring.
            const double late = ring < 0.22 ? Smooth(1.0 - std::fabs(ring - 0.11) / 0.11) : 0.0;
            // Dividing y by 6 makes fibres one pixel wide and six tall.
            const double fibre = Hash01(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y / 6), 23);
            p.At(x, y) = Scale(Mix(light, dark, 0.15 + 0.85 * late), 0.93 + 0.1 * fibre);
        }
    }
    return p;
}

TPicture StoneChecker(int ASize, int ACell) {
    const Rgb moss[2] = {{98, 124, 66}, {70, 94, 48}};
    TPicture p(ASize, ASize);
    for (int y = 0; y < ASize; ++y)
        for (int x = 0; x < ASize; ++x) {
            const int cx = x / ACell, cy = y / ACell, lx = x % ACell, ly = y % ACell;
            double tone = 0.92 + 0.16 * Hash01(static_cast<std::uint32_t>(cx), static_cast<std::uint32_t>(cy), 31);
            // The lit edge is tested first, so it wins in the corners where both kinds of edge
            // meet.
            if (lx == 0 || ly == 0)
                tone *= 1.14;  // the lit edge of the stone
            else if (lx == ACell - 1 || ly == ACell - 1)
                tone *= 0.74;  // its shadowed edge
            else if (Hash(static_cast<std::uint32_t>(x / 2), static_cast<std::uint32_t>(y / 2), 32) % 17 == 0)
                tone *= 0.86;  // grains
            p.At(x, y) = Scale(moss[(cx + cy) & 1], tone);
        }
    return p;
}

namespace {

// The encoder may deliver a picture in several pieces, so each is added at the end.
void Append(void* AContext, void* AData, int ASize) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(AContext);
    const auto* bytes = static_cast<const std::uint8_t*>(AData);
    out->insert(out->end(), bytes, bytes + ASize);
}

void WriteBytes(const std::vector<std::uint8_t>& ABytes, const std::string& AFileName) {
    std::ofstream f(AFileName, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(ABytes.data()), static_cast<std::streamsize>(ABytes.size()));
    f.close();
    // Closing first flushes the buffer, so this one test covers opening, writing and flushing.
    if (!f) throw std::runtime_error("cannot write " + AFileName);
}

}  // namespace

void SavePNG(const TPicture& APicture, const std::string& AFileName) {
    std::vector<std::uint8_t> bytes;
    // The stride of three bytes per pixel relies on Rgb being packed without padding.
    if (!stbi_write_png_to_func(&Append, &bytes, APicture.Width(), APicture.Height(), 3, APicture.Data(),
                                APicture.Width() * 3))
        throw std::runtime_error("cannot encode " + AFileName);
    WriteBytes(bytes, AFileName);
}

void SaveJPEG(const TPicture& APicture, const std::string& AFileName, int AQuality) {
    std::vector<std::uint8_t> bytes;
    if (!stbi_write_jpg_to_func(&Append, &bytes, APicture.Width(), APicture.Height(), 3, APicture.Data(), AQuality))
        throw std::runtime_error("cannot encode " + AFileName);
    WriteBytes(bytes, AFileName);
}

}  // namespace DataGen

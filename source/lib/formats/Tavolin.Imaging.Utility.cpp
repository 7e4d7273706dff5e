/*
 * Holds helpers for the image library: clipping of copy and stretch rectangles, file mask
 * matching, extension extraction and a CRC-32 table. The clipping functions treat each axis alone
 * and change their arguments in place, while the mask matcher compares decoded characters instead
 * of bytes. The table is the only shared state and holds zeros until ImagingUtility::Initialize
 * has run.
 */
#include "lib/formats/Tavolin.Imaging.Utility.h"

#include <cmath>
#include <vector>

namespace Tavolin {

namespace {

// In the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
std::int32_t Nearest(float v) { return static_cast<std::int32_t>(std::nearbyint(v)); }

// One axis of a copy: source position s, destination position d, size n,
// source extent l, destination range [lo, hi).
void ClipCopyAxis(std::int32_t& s, std::int32_t& d, std::int32_t& n, std::int32_t l, std::int32_t lo,
                  std::int32_t hi) {
    // Low ends are cut first because the high-end tests use the corrected positions. With s = 0, d
    // = -5, n = 20 and range [0, 10), this gives s = 5, d = 0, n = 15, and the last test cuts n to
    // 10.
    if (d < lo) {
        n -= lo - d;
        s += lo - d;
        d = lo;
    }
    if (s < 0) {
        n += s;
        d -= s;
        s = 0;
    }
    if (s + n > l) n = l - s;
    if (d + n > hi) n = hi - d;
}

void ClipStretchAxis(std::int32_t& s, std::int32_t& ns, std::int32_t& d, std::int32_t& nd, std::int32_t l,
                     std::int32_t lo, std::int32_t hi) {
    // Empty sizes would divide by zero, so they are left unclipped.
    if (ns <= 0 || nd <= 0) return;
    // Cuts on one side are carried to the other by this scale: ns = 10 and nd = 20 give k = 2, so
    // four destination pixels cut at the low end remove two source pixels.
    const float k = static_cast<float>(nd) / static_cast<float>(ns);
    if (d < lo) {
        nd -= lo - d;
        const std::int32_t g = Nearest(static_cast<float>(lo - d) / k);
        s += g;
        ns -= g;
        d = lo;
    }
    if (s < 0) {
        ns += s;
        const std::int32_t g = Nearest(static_cast<float>(s) * k);
        d -= g;
        nd += g;
        s = 0;
    }
    if (s + ns > l && ns > 0) {
        // nd must be computed before ns changes, as the ratio needs the old ns; the next block
        // keeps the same order the other way round.
        nd = Nearest(static_cast<float>(nd) * static_cast<float>(l - s) / static_cast<float>(ns));
        ns = l - s;
    }
    if (d + nd > hi && nd > 0) {
        ns = Nearest(static_cast<float>(ns) * static_cast<float>(hi - d) / static_cast<float>(nd));
        nd = hi - d;
    }
}

// Turns UTF-8 into code points, so that "?" in a mask stands for a whole character: C3 A9 becomes
// 0xE9. Malformed input is not rejected, and a sequence cut off by the end yields what was
// gathered.
std::u32string Decode(const std::string& s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        char32_t cp = c;
        int extra = 0;
        if (c >= 0xF0 && c < 0xF8) {
            cp = c & 7;
            extra = 3;
        } else if (c >= 0xE0) {
            cp = c & 15;
            extra = 2;
        } else if (c >= 0xC0) {
            cp = c & 31;
            extra = 1;
        }
        ++i;
        for (int k = 0; k < extra && i < s.size(); ++k, ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 63);
        out.push_back(cp);
    }
    return out;
}

// Folds ASCII letters only; accented letters still differ by case.
char32_t Upper(char32_t c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

std::uint32_t Crc[256];

}  // namespace

// A rectangle without overlap ends with a width or height of zero or less, which callers must
// test.
void ClipCopyRect(std::int32_t& srcX, std::int32_t& srcY, std::int32_t& width, std::int32_t& height,
                  std::int32_t& dstX, std::int32_t& dstY, std::int32_t srcWidth, std::int32_t srcHeight,
                  const TImagingClipRect& dstClip) {
    ClipCopyAxis(srcX, dstX, width, srcWidth, dstClip.Left, dstClip.Right);
    ClipCopyAxis(srcY, dstY, height, srcHeight, dstClip.Top, dstClip.Bottom);
}

void ClipStretchRect(std::int32_t& srcX, std::int32_t& srcY, std::int32_t& srcWidth, std::int32_t& srcHeight,
                     std::int32_t& dstX, std::int32_t& dstY, std::int32_t& dstWidth, std::int32_t& dstHeight,
                     std::int32_t srcImageWidth, std::int32_t srcImageHeight, const TImagingClipRect& dstClip) {
    ClipStretchAxis(srcX, srcWidth, dstX, dstWidth, srcImageWidth, dstClip.Left, dstClip.Right);
    ClipStretchAxis(srcY, srcHeight, dstY, dstHeight, srcImageHeight, dstClip.Top, dstClip.Bottom);
}

bool MatchesFileMask(const std::string& nameText, const std::string& maskText, bool caseSensitive) {
    if (maskText.empty()) return true;
    std::u32string name = Decode(nameText), mask = Decode(maskText);
    if (!caseSensitive) {
        for (char32_t& c : name) c = Upper(c);
        for (char32_t& c : mask) c = Upper(c);
    }
    // Greedy walk with one back-tracking point at the last "*": the first
    // position that lets the rest match is found, as a recursive try would.
    std::size_t n = 0, m = 0, starMask = std::u32string::npos, starName = 0;
    while (n < name.size()) {
        if (m < mask.size() && mask[m] == U'*') {
            while (m < mask.size() && mask[m] == U'*') ++m;
            if (m == mask.size()) return true;
            starMask = m;
            starName = n;
        } else if (m < mask.size() && (mask[m] == U'?' || mask[m] == name[n])) {
            ++m;
            ++n;
        } else if (starMask != std::u32string::npos) {
            // Lets the last star take one more character and retries. For "*ab" on "aab" the first
            // try fails at the second "a", and the retry from there matches.
            m = starMask;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (m < mask.size() && (mask[m] == U'*' || mask[m] == U'?')) ++m;
    // Leftover "*" and "?" match nothing at all, so "a?" accepts "a".
    return m == mask.size();
}

std::string ExtensionWithoutDot(const std::string& fileName) {
    // Searching for separators too keeps a dot in a directory name from counting: "dir.x/file"
    // gives "". A name ending in a dot gives ".".
    const std::size_t dot = fileName.find_last_of("./\\");
    if (dot == std::string::npos || fileName[dot] != '.') return "";
    std::string ext = fileName.substr(dot);
    if (ext.size() > 1) ext.erase(0, 1);
    return ext;
}

const std::uint32_t* ImagingCrc32Table() { return Crc; }

namespace ImagingUtility {

void Initialize() {
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        // The reflected CRC-32 polynomial, applied bit by bit: entry 128 shifts down to 1 in seven
        // steps, and the eighth makes it 0xEDB88320.
        for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        Crc[i] = c;
    }
}

void Finalize() {}

}  // namespace ImagingUtility

}  // namespace Tavolin

/*
 * Copies a template while replacing its placeholders with the encoded contents of files. FillForm
 * walks the text once from left to right, keeping in "from" the end of what is already handled,
 * and passes the bytes of each named file to Base64. Any problem raises an exception that gives
 * the file or the template line, so a caller gets either the complete text or none.
 */
#include "DataGen.Form.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace DataGen {

// Three bytes make 24 bits, read as four 6-bit digits from the top: 1, 2, 3 gives 0x010203, digits
// 0, 16, 8, 3, and so "AQID".
std::string Base64(const std::vector<std::uint8_t>& ABytes) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s;
    s.reserve((ABytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= ABytes.size(); i += 3) {
        const std::uint32_t v = ABytes[i] << 16 | ABytes[i + 1] << 8 | ABytes[i + 2];
        s += digits[v >> 18 & 63];
        s += digits[v >> 12 & 63];
        s += digits[v >> 6 & 63];
        s += digits[v & 63];
    }
    const std::size_t rest = ABytes.size() - i;
    if (rest > 0) {
        // Missing bytes count as zero bits, and '=' fills the group up to four characters: a lone
        // 0xFF gives digits 63 and 48, written "/w==".
        const std::uint32_t v = ABytes[i] << 16 | (rest == 2 ? ABytes[i + 1] << 8 : 0);
        s += digits[v >> 18 & 63];
        s += digits[v >> 12 & 63];
        s += rest == 2 ? digits[v >> 6 & 63] : '=';
        s += '=';
    }
    return s;
}

namespace {

const std::string Opening = "@@BASE64:";
const std::string Closing = "@@";

std::string Where(const std::string& AText, std::size_t APosition) {
    return "line " + std::to_string(1 + std::count(AText.begin(), AText.begin() + APosition, '\n'));
}

}  // namespace

std::string FillForm(const std::string& ATemplate, const std::string& ADataDir) {
    std::string out;
    out.reserve(ATemplate.size());
    std::size_t from = 0;
    for (;;) {
        const std::size_t open = ATemplate.find(Opening, from);
        if (open == std::string::npos) break;
        out.append(ATemplate, from, open - from);
        const std::size_t nameStart = open + Opening.size();
        // The search starts after the opening mark, whose own "@@" would otherwise be taken for
        // the closing one.
        const std::size_t close = ATemplate.find(Closing, nameStart);
        const std::size_t lineEnd = ATemplate.find('\n', nameStart);
        if (close == std::string::npos || (lineEnd != std::string::npos && lineEnd < close))
            throw std::runtime_error("unterminated placeholder at " + Where(ATemplate, open));
        const std::string name = ATemplate.substr(nameStart, close - nameStart);
        const std::filesystem::path relative(name);
        // An absolute name is refused because joining it to ADataDir with "/" would drop the data
        // folder.
        if (name.empty() || relative.is_absolute())
            throw std::runtime_error("placeholder at " + Where(ATemplate, open) +
                                     " must name a file relative to the data folder: \"" + name + "\"");
        const std::filesystem::path file = std::filesystem::path(ADataDir) / relative;
        std::error_code ec;
        std::ifstream f;
        // A folder or a missing file leaves the stream closed and ends in the error below; passing
        // ec keeps the test itself from throwing.
        if (std::filesystem::is_regular_file(file, ec)) f.open(file, std::ios::binary);
        if (!f.is_open())
            throw std::runtime_error("cannot read " + file.string() + " (placeholder at " + Where(ATemplate, open) +
                                     ")");
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
        if (f.bad()) throw std::runtime_error("cannot read " + file.string());
        out += Base64(bytes);
        // Continues behind the placeholder in the template, so inserted text is never searched.
        from = close + Closing.size();
    }
    out.append(ATemplate, from, std::string::npos);
    return out;
}

}  // namespace DataGen

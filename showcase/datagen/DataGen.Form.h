// Filling the main form's template: every "@@BASE64:<file>@@" becomes the
// standard Base64 of that file of the data folder; all other text is copied.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace DataGen {

// RFC 4648 Base64 with '=' padding and without line breaks.
std::string Base64(const std::vector<std::uint8_t>& ABytes);

// The filled text. Raises std::runtime_error for a placeholder without its
// closing "@@" on the same line, an absolute or empty file name, or a file
// that cannot be read.
std::string FillForm(const std::string& ATemplate, const std::string& ADataDir);

}  // namespace DataGen

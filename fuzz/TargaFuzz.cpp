// The Targa reader (colour-mapped, true-colour and gray, raw and run-length
// encoded, with trailers), and its writer on what it read, with and without
// run-length encoding.

#include "fuzz/ImageFormatsFuzz.inc"
#include "lib/formats/Tavolin.Imaging.TGA.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TavolinFuzz::SilenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Tavolin::TTargaFileFormat format;
    format.SetUseRLE(size > 0 && (data[size - 1] & 1) != 0);
    return TavolinFuzz::FuzzImageFormat(format, data, size);
}

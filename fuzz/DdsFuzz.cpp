// The DDS reader (mip maps, cube maps, volumes, every pixel format it
// knows), and its writer on what it read.

#include "fuzz/ImageFormatsFuzz.inc"
#include "lib/formats/Tavolin.Imaging.DDS.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TavolinFuzz::SilenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Tavolin::TDDSFileFormat format;
    return TavolinFuzz::FuzzImageFormat(format, data, size);
}

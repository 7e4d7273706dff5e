// The picture readers behind Fw::TBitmap (BMP, PNG, JPEG, GIF, TIFF), fed through
// a stream: any bytes decode to a bitmap of sane size or fail cleanly, and a
// failed read leaves the bitmap as it was.

#include "framework/core/CoreModule.h"
#include "framework/graphics/Bitmap.h"
#include "framework/graphics/GraphicsModule.h"
#include "framework/rtl/Streams.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TavolinFuzz::SilenceLog();
    Fw::StartModules({Fw::CoreModule::Module, Fw::GraphicsModule::Module});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Fw::TBytesStream stream(std::vector<std::uint8_t>(data, data + size));
    Fw::TBitmap bitmap(3, 2);
    try {
        bitmap.LoadFromStream(stream);
    } catch (const Fw::Exception&) {
        if (bitmap.Width() != 3 || bitmap.Height() != 2) TavolinFuzz::Fail("a failed read changed the bitmap");
        return 0;
    }
    const std::int64_t pixels = std::int64_t{bitmap.Width()} * bitmap.Height();
    if (bitmap.Width() < 0 || bitmap.Height() < 0 || pixels > Fw::BitmapMaxPixels)
        TavolinFuzz::Fail("a decoded bitmap has an impossible size");
    // Touch every pixel so a short pixel buffer shows.
    std::uint32_t sum = 0;
    const std::uint32_t* bits = bitmap.Bits();
    for (std::int64_t i = 0; i < pixels; ++i) sum += bits[i];
    volatile std::uint32_t sink = sum;
    (void)sink;
    return 0;
}

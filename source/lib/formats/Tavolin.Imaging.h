#pragma once
// The image library: image record operations, format conversion, geometry
// and resampling, the file-format base class with its registry, the option
// table and option stack, and the hand-over to a framework bitmap.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/rtl/Exceptions.h"
#include "lib/formats/Tavolin.Imaging.Formats.h"
#include "lib/formats/Tavolin.Imaging.Types.h"

namespace Fw {
class TBitmap;
class TStream;
}  // namespace Fw

namespace Tavolin {

// Failures of the image library.
class EImagingError : public Fw::Exception {
public:
    using Fw::Exception::Exception;
};

// The message of the exception being handled, or "" outside a handler.
std::string CurrentExceptionMessage();
// Raises EImagingError with the formatted message; inside a handler the
// handled exception's message follows after " Exception Message: " (appended,
// never formatted).
[[noreturn]] void RaiseImagingErrorText(std::string message);
template <typename... Args>
[[noreturn]] void RaiseImagingError(std::string_view fmt, const Args&... args) {
    RaiseImagingErrorText(Fw::Format(fmt, args...));
}

// --- records ------------------------------------------------------------------

void InitImageData(TImageData& image);
bool CreateImageData(std::int32_t width, std::int32_t height, TImageDataFormat format, TImageData& image);
bool IsImageDataValid(const TImageData& image);
void FreeImageData(TImageData& image);
void FreeImageDataArray(TDynImageDataArray& images);
bool AreImagesValid(const TDynImageDataArray& images);
bool CloneImageData(const TImageData& image, TImageData& clone);
bool ConvertImageData(TImageData& image, TImageDataFormat format);
std::string DescribeImageData(const TImageData& image);

// --- geometry -----------------------------------------------------------------

enum class TStretchFilter { Nearest, Linear, Cubic };

// Channel indexes of SwapImageChannels.
inline constexpr std::int32_t ChannelBlue = 0;
inline constexpr std::int32_t ChannelGreen = 1;
inline constexpr std::int32_t ChannelRed = 2;
inline constexpr std::int32_t ChannelAlpha = 3;

struct TPointRec {
    std::int32_t Pos;
    float Weight;
};
using TCluster = std::vector<TPointRec>;
using TMappingTable = std::vector<TCluster>;

// The resampling filters: f(x) and radius, by index (1 triangle, 9 Catmull-Rom).
using TFilterFunction = float (*)(float x);
struct TSamplingFilter {
    TFilterFunction Filter;
    float Radius;
};
inline constexpr int SamplingFilterCount = 10;
const TSamplingFilter& SamplingFilter(int index);

// Contributors of each destination coordinate in [dstLow, dstHigh) over the
// source range [srcLow, srcHigh).
TMappingTable BuildResampleMapping(std::int32_t srcLow, std::int32_t srcHigh, std::int32_t dstLow,
                                   std::int32_t dstHigh, TFilterFunction filter, float radius);

bool FlipImageData(TImageData& image);
bool ResizeImageData(TImageData& image, std::int32_t width, std::int32_t height, TStretchFilter filter);
bool SwapImageChannels(TImageData& image, std::int32_t channelA, std::int32_t channelB);
bool CopyImageRect(const TImageData& srcImage, std::int32_t srcX, std::int32_t srcY, std::int32_t width,
                   std::int32_t height, TImageData& dstImage, std::int32_t dstX, std::int32_t dstY);
bool StretchImageRect(const TImageData& srcImage, std::int32_t srcX, std::int32_t srcY, std::int32_t srcWidth,
                      std::int32_t srcHeight, TImageData& dstImage, std::int32_t dstX, std::int32_t dstY,
                      std::int32_t dstWidth, std::int32_t dstHeight, TStretchFilter filter);

// --- options ------------------------------------------------------------------

inline constexpr std::int32_t ImagingTargaRLE = 13;
inline constexpr std::int32_t ImagingDDSLoadedCubeMap = 14;
inline constexpr std::int32_t ImagingDDSLoadedVolume = 15;
inline constexpr std::int32_t ImagingDDSLoadedMipMapCount = 16;
inline constexpr std::int32_t ImagingDDSLoadedDepth = 17;
inline constexpr std::int32_t ImagingDDSSaveCubeMap = 18;
inline constexpr std::int32_t ImagingDDSSaveVolume = 19;
inline constexpr std::int32_t ImagingDDSSaveMipMapCount = 20;
inline constexpr std::int32_t ImagingDDSSaveDepth = 21;
inline constexpr std::int32_t ImagingColorReductionMask = 128;
inline constexpr std::int32_t ImagingLoadOverrideFormat = 129;
inline constexpr std::int32_t ImagingSaveOverrideFormat = 130;
inline constexpr std::int32_t ImagingMipMapFilter = 131;
inline constexpr std::int32_t InvalidOption = -2147483647;

// Registers the variable of an option (replacing an earlier one); false for a
// negative id. The table is shared by all threads and locked.
bool RegisterImagingOption(std::int32_t id, std::int32_t* variable);
// Withdraws an option's variable when it is still the registered one.
void UnregisterImagingOption(std::int32_t id, const std::int32_t* variable);
// The registered variable's value, or InvalidOption.
std::int32_t GetImagingOption(std::int32_t id);
// Sets the registered variable; false when the id has none.
bool SetImagingOption(std::int32_t id, std::int32_t value);

// Eight levels of saved option values.
class TOptionStack {
public:
    TOptionStack() = default;
    ~TOptionStack() = default;
    bool Push();
    bool Pop();

private:
    std::vector<std::int32_t> FStack[8];
    std::int32_t FPosition = -1;
};
// The library's option stack.
TOptionStack& ImagingOptionStack();

// --- file formats -------------------------------------------------------------

class TImageFileFormat {
public:
    TImageFileFormat();
    virtual ~TImageFileFormat();
    TImageFileFormat(const TImageFileFormat&) = delete;
    TImageFileFormat& operator=(const TImageFileFormat&) = delete;

    bool LoadFromFile(const std::string& FileName, TDynImageDataArray& Images, bool OnlyFirstLevel = false);
    bool LoadFromStream(Fw::TStream& Stream, TDynImageDataArray& Images, bool OnlyFirstLevel = false);
    bool LoadFromMemory(const void* Data, std::int32_t Size, TDynImageDataArray& Images, bool OnlyFirstLevel = false);
    bool SaveToFile(const std::string& FileName, const TDynImageDataArray& Images, bool OnlyFirstLevel = false);
    bool SaveToStream(Fw::TStream& Stream, const TDynImageDataArray& Images, bool OnlyFirstLevel = false);
    bool SaveToMemory(void* Data, std::int32_t& Size, const TDynImageDataArray& Images, bool OnlyFirstLevel = false);

    bool MakeCompatible(const TImageData& Image, TImageData& Compatible, bool& MustBeFreed);
    bool TestFileName(const std::string& FileName) const;
    virtual bool TestFormat(TImageHandle Handle);
    virtual TImageFormats QuerySupportedFormats() const;
    virtual bool IsFormatSupported(const TImageData& Image) const;
    virtual void CheckOptionsValidity();

    const std::string& Name() const { return FName; }
    const std::vector<std::string>& Extensions() const { return FExtensions; }
    const std::vector<std::string>& Masks() const { return FMasks; }
    bool CanLoad() const { return FCanLoad; }
    bool CanSave() const { return FCanSave; }
    bool IsMultiImageFormat() const { return FIsMultiImageFormat; }
    const TImageFormats& SupportedFormats() const { return FSupportedFormats; }

    // The masks from a comma-separated text; the extensions follow from them.
    void SetFileMasks(const std::string& Masks);

protected:
    virtual bool ReadImages(TImageHandle Handle, TDynImageDataArray& Images, bool OnlyFirstLevel);
    virtual bool WriteImages(TImageHandle Handle, const TDynImageDataArray& Images, std::int32_t Index);
    virtual void ConvertToSavable(TImageData& Image, const TImageFormatInfo& Info);

    // Registers an option variable of this object; withdrawn by the destructor.
    void RegisterOption(std::int32_t Id, std::int32_t* Variable);

    std::vector<std::string> FExtensions;
    std::vector<std::string> FMasks;
    std::string FName;
    bool FCanLoad = false;
    bool FCanSave = false;
    bool FIsMultiImageFormat = false;
    TImageFormats FSupportedFormats;
    std::int32_t FFirstIdx = 0;
    std::int32_t FLastIdx = 0;

private:
    bool DoLoad(const TImageIOFunctions& IO, const void* Source, TDynImageDataArray& Images, bool OnlyFirstLevel,
                const std::string& InvalidMessage);
    void PrepareSave(TImageHandle Handle, const TDynImageDataArray& Images, std::int32_t& Index);
    bool DoSave(const TImageIOFunctions& IO, const void* Target, const TDynImageDataArray& Images,
                bool OnlyFirstLevel, std::int32_t* WrittenSize);

    std::vector<std::pair<std::int32_t, std::int32_t*>> FOptions;
};

using TImageFileFormatFactory = std::unique_ptr<TImageFileFormat> (*)();
// Appends an object made by the factory to the registry; the registry owns it.
void RegisterImageFileFormat(TImageFileFormatFactory Factory);
// The registered format objects, in registration order.
std::vector<TImageFileFormat*> RegisteredImageFileFormats();

// Fills a framework bitmap with the image (every format other than A8R8G8B8
// is converted first); nothing is copied when the bitmap cannot be mapped.
void ImageDataToBitmap(const TImageData& Image, Fw::TBitmap& Bitmap);

namespace Imaging {
void Initialize();
void Finalize();
}  // namespace Imaging

}  // namespace Tavolin

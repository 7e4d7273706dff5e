#pragma once
// DirectDraw Surface images: plain images with mip maps, cube maps and volume
// textures in plain, float and block-compressed pixel formats.

#include <cstdint>
#include <memory>

#include "lib/formats/Tavolin.Imaging.h"

namespace Tavolin {

class TDDSFileFormat : public TImageFileFormat {
public:
    TDDSFileFormat();
    static std::unique_ptr<TImageFileFormat> Create() { return std::make_unique<TDDSFileFormat>(); }

    bool TestFormat(TImageHandle Handle) override;
    void CheckOptionsValidity() override;

    bool LoadedCubeMap() const { return FLoadedCubeMap != 0; }
    bool LoadedVolume() const { return FLoadedVolume != 0; }
    std::int32_t LoadedMipMapCount() const { return FLoadedMipMapCount; }
    std::int32_t LoadedDepth() const { return FLoadedDepth; }
    bool SaveCubeMap() const { return FSaveCubeMap != 0; }
    void SetSaveCubeMap(bool Value) { FSaveCubeMap = Value ? -1 : 0; }
    bool SaveVolume() const { return FSaveVolume != 0; }
    void SetSaveVolume(bool Value) { FSaveVolume = Value ? -1 : 0; }
    std::int32_t SaveMipMapCount() const { return FSaveMipMapCount; }
    void SetSaveMipMapCount(std::int32_t Value) { FSaveMipMapCount = Value; }
    std::int32_t SaveDepth() const { return FSaveDepth; }
    void SetSaveDepth(std::int32_t Value) { FSaveDepth = Value; }

protected:
    bool ReadImages(TImageHandle Handle, TDynImageDataArray& Images, bool OnlyFirstLevel) override;
    bool WriteImages(TImageHandle Handle, const TDynImageDataArray& Images, std::int32_t Index) override;
    void ConvertToSavable(TImageData& Image, const TImageFormatInfo& Info) override;

private:
    std::int32_t FLoadedCubeMap = 0;
    std::int32_t FLoadedVolume = 0;
    std::int32_t FLoadedMipMapCount = 1;
    std::int32_t FLoadedDepth = 1;
    std::int32_t FSaveCubeMap = 0;
    std::int32_t FSaveVolume = 0;
    std::int32_t FSaveMipMapCount = 1;
    std::int32_t FSaveDepth = 1;
};

// Halvings (each max(1, v div 2)) down to 1 x 1, plus one; 0 for a
// non-positive size.
std::int32_t MipLevelCount(std::int32_t width, std::int32_t height);
// Slices of all levels of a volume: the sum of max(1, depth >> level).
std::int64_t VolumeLevelImageCount(std::int64_t depth, std::int32_t mipMaps);

namespace ImagingDDS {
void Initialize();
void Finalize();
}  // namespace ImagingDDS

}  // namespace Tavolin

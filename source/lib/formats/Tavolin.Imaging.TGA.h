/*
 * Declares the Targa format class, whose Create factory is what ImagingTGA::Initialize registers;
 * loading, saving and conversion are reached through overridden virtual methods of the base class.
 */
#pragma once
// Truevision Targa images: colour-mapped, true-colour and gray, raw or
// run-length encoded.

#include <cstdint>
#include <memory>

#include "lib/formats/Tavolin.Imaging.h"

namespace Tavolin {

class TTargaFileFormat : public TImageFileFormat {
public:
    TTargaFileFormat();
    static std::unique_ptr<TImageFileFormat> Create() { return std::make_unique<TTargaFileFormat>(); }

    bool TestFormat(TImageHandle Handle) override;

    bool UseRLE() const { return FUseRLE != 0; }
    void SetUseRLE(bool Value) { FUseRLE = Value ? 1 : 0; }

protected:
    bool ReadImages(TImageHandle Handle, TDynImageDataArray& Images, bool OnlyFirstLevel) override;
    bool WriteImages(TImageHandle Handle, const TDynImageDataArray& Images, std::int32_t Index) override;
    void ConvertToSavable(TImageData& Image, const TImageFormatInfo& Info) override;

private:
    // An integer because the constructor registers its address as an option; any value other than
    // 0 turns run-length packing on.
    std::int32_t FUseRLE = 0;
};

namespace ImagingTGA {
void Initialize();
void Finalize();
}  // namespace ImagingTGA

}  // namespace Tavolin

// Preview pictures of the item models: a small z-buffer rasteriser draws the
// model diagonally (its point to the upper right), lit from the upper right,
// on dark slate.
#pragma once

#include "DataGen.Models.h"
#include "DataGen.Pictures.h"

namespace DataGen {

inline constexpr Rgb Slate{40, 44, 52};

// ASize x ASize; ATexture is the model's textured material's picture.
TPicture RenderPreview(const TItemModel& AModel, const TPicture& ATexture, int ASize);

}  // namespace DataGen

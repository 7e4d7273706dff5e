#include <gtest/gtest.h>

#include "lib/formats/Tavolin.Imaging.h"

using namespace Tavolin;

TEST(ImagingFormatTable, Placeholder) { EXPECT_TRUE(IsValidImageFormat(TImageDataFormat::Default)); }

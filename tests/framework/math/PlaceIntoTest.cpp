#include <gtest/gtest.h>

#include "framework/math/Types.h"

namespace {

using namespace Fw;

struct TPlaceCase {
    TRectF Rect;
    TRectF Area;
    THorzRectAlign H;
    TVertRectAlign V;
    TRectF Expected;
};

TEST(RectPlaceInto, KeepsSizeWhenItFitsShrinksKeepingAspectElseAndAligns) {
    const TPlaceCase cases[] = {
        // Fits: own size, centred, or at either edge.
        {{0, 0, 20, 10}, {0, 0, 100, 50}, THorzRectAlign::Center, TVertRectAlign::Center, {40, 20, 60, 30}},
        {{5, 5, 25, 15}, {10, 10, 110, 60}, THorzRectAlign::Left, TVertRectAlign::Top, {10, 10, 30, 20}},
        {{0, 0, 20, 10}, {0, 0, 100, 50}, THorzRectAlign::Right, TVertRectAlign::Bottom, {80, 40, 100, 50}},
        // Too large: shrunk to fit, aspect kept (the screenshot limit: 2000 x
        // 1000 into a 1024 square gives 1024 x 512).
        {{0, 0, 2000, 1000}, {0, 0, 1024, 1024}, THorzRectAlign::Center, TVertRectAlign::Center,
         {0, 256, 1024, 768}},
        {{0, 0, 100, 400}, {0, 0, 200, 200}, THorzRectAlign::Left, TVertRectAlign::Center, {0, 0, 50, 200}},
        // An area without extent: an empty rectangle at the placed point.
        {{0, 0, 10, 10}, {5, 5, 5, 50}, THorzRectAlign::Center, TVertRectAlign::Top, {5, 5, 5, 5}},
    };
    for (const TPlaceCase& c : cases) {
        const TRectF r = c.Rect.PlaceInto(c.Area, c.H, c.V);
        EXPECT_TRUE(r.EqualsTo(c.Expected, 1e-4f)) << r.Left << " " << r.Top << " " << r.Right << " " << r.Bottom;
    }
}

}  // namespace

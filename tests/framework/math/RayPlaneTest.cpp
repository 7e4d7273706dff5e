/*
 * Runs a table of rays against planes through RayCastPlaneIntersect and checks its answer together
 * with the point it writes.
 */
#include <gtest/gtest.h>

#include "framework/math/Types3D.h"

using namespace Fw;

namespace {

TEST(RayCastPlaneIntersect, HitsInFrontAndRefusesParallelAndBackwardRays) {
    struct TCase {
        const char* Name;
        TPoint3D RayPos, RayDir, PlanePoint, PlaneNormal;
        bool Hit;
        TPoint3D Expected;
    };
    // In the first row the ray falls from y = 5 by 4 per unit, so it meets y = 2 at parameter 3/4,
    // and x and z stay as they were.
    const TCase cases[] = {
        // Floor y = 2 seen from above; neither direction has unit length.
        {"down onto floor", {1, 5, -3}, {0, -4, 0}, {7, 2, 9}, {0, 3, 0}, true, {1, 2, -3}},
        {"slanted", {0, 0, 0}, {1, 1, 0}, {4, 0, 0}, {-1, 0, 0}, true, {4, 4, 0}},
        // The normal's side does not matter, only the ray's direction.
        {"from behind the normal", {0, 0, -5}, {0, 0, 2}, {0, 0, 1}, {0, 0, 1}, true, {0, 0, 1}},
        {"starting on the plane", {3, 1, 4}, {0, 0, 1}, {0, 0, 4}, {0, 0, 1}, true, {3, 1, 4}},
        {"pointing away", {0, 0, 5}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}, false, {}},
        {"parallel", {0, 1, 0}, {1, 0, 0}, {0, 0, 0}, {0, 1, 0}, false, {}},
        {"parallel within the plane", {0, 0, 0}, {1, 0, 0}, {0, 0, 0}, {0, 1, 0}, false, {}},
        {"zero direction", {0, 1, 0}, {0, 0, 0}, {0, 0, 0}, {0, 1, 0}, false, {}},
        {"zero normal", {0, 1, 0}, {0, -1, 0}, {0, 0, 0}, {0, 0, 0}, false, {}},
    };
    for (const TCase& c : cases) {
        // No row expects a hit at this point, so a refused ray that still wrote to its output
        // would show up in the exact comparison below.
        const TPoint3D untouched{-99, -99, -99};
        TPoint3D hit = untouched;
        EXPECT_EQ(RayCastPlaneIntersect(c.RayPos, c.RayDir, c.PlanePoint, c.PlaneNormal, hit), c.Hit) << c.Name;
        if (c.Hit)
            EXPECT_TRUE(hit.EqualsTo(c.Expected, 1e-6f)) << c.Name << ": " << hit.X << " " << hit.Y << " " << hit.Z;
        else
            EXPECT_EQ(hit, untouched) << c.Name;
    }
}

}  // namespace

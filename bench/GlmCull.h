#pragma once
// The peers' frustum test on glm vectors, shared by the benchmark programs:
// a box is rejected when its corner farthest along a plane's normal lies
// outside that plane.

#include <vector>

#include <glm/glm.hpp>

namespace Bench {

inline bool GlmBoxInFrustum(const std::vector<glm::vec4>& APlanes, const glm::vec3& ALo, const glm::vec3& AHi) {
    for (const glm::vec4& p : APlanes) {
        const glm::vec3 v(p.x >= 0 ? AHi.x : ALo.x, p.y >= 0 ? AHi.y : ALo.y, p.z >= 0 ? AHi.z : ALo.z);
        if (glm::dot(glm::vec3(p), v) + p.w <= 0.0f) return false;
    }
    return true;
}

}  // namespace Bench

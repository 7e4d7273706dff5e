#pragma once
// Every class record in the class registry (tools and tests that walk every
// registered class).

#include <vector>

#include "framework/core/RTTI.h"

namespace Fw {

// The registered classes, ordered by their qualified names.
std::vector<TClass> RegisteredClasses();

}  // namespace Fw

#pragma once
// The run-time library's range error: an index or value outside the range
// it must lie in.

#include "framework/rtl/Exceptions.h"

namespace Fw {

class ERangeError : public Exception {
public:
    ERangeError() : Exception("Range check error") {}
    using Exception::Exception;
};

}  // namespace Fw

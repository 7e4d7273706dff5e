#pragma once
// The message of the engine exception a call raises, for tests that compare
// error texts.

#include <string>

#include "framework/rtl/Exceptions.h"

namespace TavolinTest {

template <class F>
std::string MessageOf(F&& AFn) {
    try {
        AFn();
    } catch (const Fw::Exception& e) {
        return e.Message();
    }
    return "<no exception>";
}

}  // namespace TavolinTest

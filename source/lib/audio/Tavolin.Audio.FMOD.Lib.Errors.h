#pragma once
// The audio library's result codes as texts and as exceptions.

#include <string>

namespace Tavolin::Audio::FMOD::Lib {

// The text of a result code; "Unknown error." outside 0 .. 81.
std::string FMODResultText(int AResult);
// Returns for 0; raises Fw::Exception with the code's text otherwise.
void CheckFMODResult(int AResult);

}  // namespace Tavolin::Audio::FMOD::Lib

#pragma once
// The framework's debug log: one sink, standard error unless replaced. The
// "<WARNING> " and "<ERROR> " prefixes are the caller's.

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace Fw::Log {

using TSink = std::function<void(std::string_view line)>;

// Writes one line to the sink. Thread-safe.
void d(std::string_view line);

// Replaces the sink; an empty sink restores standard error. Returns the old one.
TSink SetSink(TSink sink);

// Collects every line written while it lives, in order (tests use it).
class TCapture {
public:
    TCapture();
    ~TCapture();
    TCapture(const TCapture&) = delete;
    TCapture& operator=(const TCapture&) = delete;

    std::vector<std::string> Lines() const;
    bool Contains(std::string_view text) const;
    void Clear();

private:
    mutable std::mutex FLock;
    std::vector<std::string> FLines;
    TSink FPrevious;
};

}  // namespace Fw::Log

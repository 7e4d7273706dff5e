/*
 * Sends each log line to one process-wide sink, or to standard error while the sink is empty. One
 * mutex covers both choosing and running the sink, so SetSink waits for a line being delivered.
 * TCapture relies on this: its destructor puts the previous sink back before its members go away.
 * Nested captures must therefore end in reverse order of creation.
 */
#include "framework/rtl/Log.h"

#include <cstdio>

namespace Fw::Log {
namespace {

std::mutex& SinkLock() {
    static std::mutex m;
    return m;
}

TSink& CurrentSink() {
    static TSink sink;
    return sink;
}

}  // namespace

void d(std::string_view line) {
    std::lock_guard<std::mutex> g(SinkLock());
    if (CurrentSink()) {
        // Runs with the lock held, so a sink must not call d or SetSink itself.
        CurrentSink()(line);
        return;
    }
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
}

TSink SetSink(TSink sink) {
    std::lock_guard<std::mutex> g(SinkLock());
    TSink old = std::move(CurrentSink());
    CurrentSink() = std::move(sink);
    return old;
}

TCapture::TCapture() {
    FPrevious = SetSink([this](std::string_view line) {
        std::lock_guard<std::mutex> g(FLock);
        FLines.emplace_back(line);
    });
}

TCapture::~TCapture() { SetSink(std::move(FPrevious)); }

std::vector<std::string> TCapture::Lines() const {
    std::lock_guard<std::mutex> g(FLock);
    return FLines;
}

bool TCapture::Contains(std::string_view text) const {
    std::lock_guard<std::mutex> g(FLock);
    for (const auto& l : FLines)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

void TCapture::Clear() {
    std::lock_guard<std::mutex> g(FLock);
    FLines.clear();
}

}  // namespace Fw::Log

#pragma once
// A real write failure without a full disk: while a TFileSizeLimit lives, the
// process cannot write a file beyond the given size (the system's file size
// limit); such a write fails with "File too large" as a write on a full disk
// fails with "No space left on device". The signal the system sends with
// that failure is ignored meanwhile, and both are put back afterwards. Keep
// the scope to the one save under test: the limit holds for the whole process.

#include <sys/resource.h>

#include <csignal>

namespace TavolinTest {

class TFileSizeLimit {
public:
    explicit TFileSizeLimit(rlim_t ABytes) {
        FOldSignal = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &FOld);
        rlimit limit = FOld;
        limit.rlim_cur = ABytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~TFileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &FOld);
        std::signal(SIGXFSZ, FOldSignal);
    }
    TFileSizeLimit(const TFileSizeLimit&) = delete;
    TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

private:
    rlimit FOld{};
    void (*FOldSignal)(int) = SIG_DFL;
};

}  // namespace TavolinTest

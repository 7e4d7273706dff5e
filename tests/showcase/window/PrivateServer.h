#pragma once
// A display server of a test's own: Xvfb on the first free display number,
// which it reports on a pipe. It ends with its owner: stopped by it, or
// killed by the system when the owning process dies first.

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace BrackenfelTest {

class TPrivateServer {
public:
    // False when Xvfb cannot be started or does not report its display.
    // ADepth: the bits of the screen's pixels.
    bool Start(int ADepth = 24) {
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0) return false;
        const std::string fd = std::to_string(report[1]);
        const std::string screen = "1280x1024x" + std::to_string(ADepth);
        std::vector<std::string> args{"Xvfb", "-displayfd", fd, "-screen", "0", screen, "-nolisten", "tcp"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const pid_t owner = ::getpid();
        FPid = ::fork();
        if (FPid == 0) {
            // Only what async-signal-safe calls can do until the exec.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != owner) ::_exit(127);
            ::fcntl(report[1], F_SETFD, 0);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execvp("Xvfb", argv.data());
            ::_exit(127);
        }
        ::close(report[1]);
        if (FPid < 0) {
            ::close(report[0]);
            FPid = 0;
            return false;
        }
        std::string number;
        char c = 0;
        while (::read(report[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(report[0]);
        if (number.empty()) {
            Stop(SIGKILL);
            return false;
        }
        Display = ":" + number;
        return true;
    }

    // Sends the signal to the server (once) and waits for it to end: its
    // connections are closed when this returns.
    void Stop(int ASignal) {
        if (FPid == 0) return;
        ::kill(FPid, ASignal);
        if (!Reap(20000)) {
            ::kill(FPid, SIGKILL);
            Reap(10000);
        }
        FPid = 0;
    }

    ~TPrivateServer() { Stop(SIGKILL); }

    std::string Display;

private:
    bool Reap(int ATimeoutMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
        for (;;) {
            int status = 0;
            const pid_t r = ::waitpid(FPid, &status, WNOHANG);
            if (r == FPid || (r < 0 && errno != EINTR)) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    pid_t FPid = 0;
};

}  // namespace BrackenfelTest

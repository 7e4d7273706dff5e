// The Brackenfel program itself: in a window until SIGTERM, and headless
// with --screenshot.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "BrackenfelTestSupport.h"
#include "PrivateServer.h"
#include "WindowSupport.h"
#include "support/Deadline.h"
#include "framework/graphics/Bitmap.h"
#include "platform/gl/GLContext.h"
#include "support/XCapture.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& AFile) {
    std::ifstream in(AFile);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// What a clean run leaves on stderr: no error line, no sanitizer report.
void ExpectCleanStderr(const std::string& AText) {
    EXPECT_EQ(AText.find("<ERROR>"), std::string::npos) << AText.substr(0, 4000);
    EXPECT_EQ(AText.find("Sanitizer"), std::string::npos) << AText.substr(0, 4000);
}

// Waits for a child for up to ATimeoutMs; answers its exit status or -1.
int WaitFor(pid_t APid, int ATimeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(APid, &status, WNOHANG);
        if (r == APid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

fs::path Scratch(const std::string& AName) {
    return fs::temp_directory_path() / ("brackenfel-" + AName + "-" + std::to_string(::getpid()));
}

}  // namespace

// The program run in a window from its data folder, its standard error in a
// scratch file; skipped where there is no display to show it on.
class BrackenfelProgramInWindow : public testing::Test {
protected:
    void SetUp() override {
        if (!Platform::GL::HasDisplay()) {
            ASSERT_FALSE(TavolinTest::DisplayRequired());
            GTEST_SKIP() << "no display";
        }
    }

    // Starts the program with its standard error in the scratch file of that
    // name and its output dropped; false when it could not be started.
    bool Start(const std::string& AErrorsName) {
        FFolder.emplace(BrackenfelTest::DataFolder());
        FErrors = Scratch(AErrorsName);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, FErrors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        char exe[] = BRACKENFEL_EXE;
        char* argv[] = {exe, nullptr};
        const int spawned = posix_spawn(&FPid, exe, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        return spawned == 0;
    }

    // Waits for the program to end (killing it when it does not within the
    // hang guard); its exit status, or -1 when it had to be killed.
    int Finish() {
        const int code = WaitFor(FPid, TavolinTest::EventWaitMs);
        if (code == -1) {
            ::kill(FPid, SIGKILL);
            WaitFor(FPid, 10000);
        }
        return code;
    }

    // What the program wrote to its standard error; the file is removed.
    std::string TakeErrors() {
        const std::string text = ReadFile(FErrors);
        fs::remove(FErrors);
        return text;
    }

    pid_t FPid = 0;

private:
    std::optional<BrackenfelTest::TFolderScope> FFolder;
    fs::path FErrors;
};

TEST_F(BrackenfelProgramInWindow, ShowsItsWindowAndEndsOnSigterm) {
    ASSERT_TRUE(Start("stderr.txt"));
    const bool shown =
        BrackenfelTest::Shell("timeout 180 xdotool search --sync --name '^Tavolin3D - Bracken Fel$' >/dev/null");
    // Let it draw a little before it is asked to end.
    if (shown) std::this_thread::sleep_for(std::chrono::seconds(2));
    ::kill(FPid, SIGTERM);
    const int code = Finish();
    EXPECT_TRUE(shown) << "the window never came up";
    EXPECT_EQ(code, 0);
    ExpectCleanStderr(TakeErrors());
}

// A window destroyed by another client (as a window manager's kill does) ends
// the program in order: the X error is in the log, the exit code is 1, and
// nothing aborts on the way out.
TEST_F(BrackenfelProgramInWindow, WindowDestroyedFromOutsideEndsInOrderWithTheErrorLogged) {
    ASSERT_TRUE(Start("closed-stderr.txt"));
    // Once it is up: SDL waits for a window it shows to be mapped, which a
    // window destroyed before that never is.
    const std::string find = "timeout 180 xdotool search --sync --onlyvisible --name '^Tavolin3D - Bracken Fel$'";
    const bool shown = BrackenfelTest::Shell(find + " >/dev/null");
    // Frames are being drawn into the window when it goes.
    if (shown) std::this_thread::sleep_for(std::chrono::seconds(2));
    const bool closed = shown && BrackenfelTest::Shell(find + " windowclose");
    const int code = Finish();
    const std::string text = TakeErrors();
    ASSERT_TRUE(shown) << "the window never came up";
    ASSERT_TRUE(closed);
    EXPECT_EQ(code, 1) << text.substr(0, 4000);
    EXPECT_NE(text.find("<ERROR> X error: Bad"), std::string::npos) << text.substr(0, 4000);
    EXPECT_EQ(text.find("terminate called"), std::string::npos) << text.substr(0, 4000);
    EXPECT_EQ(text.find("Sanitizer"), std::string::npos) << text.substr(0, 4000);
}

// The display server goes away under the running program: alone (killed),
// or as Ctrl+C in a terminal does it to `make run` (the server and the
// program get SIGINT together). The program ends through its loop, as on
// SIGTERM: its modules stop, one line says what happened, the status is 1
// at most, and nothing aborts on the way out.
TEST(BrackenfelProgram, EndsInOrderWhenItsDisplayGoesAway) {
    struct TCase {
        const char* Name;
        int ServerSignal;
        bool ProgramToo;
    };
    for (const TCase& c : {TCase{"server killed", SIGTERM, false}, TCase{"Ctrl+C to both", SIGINT, true}}) {
        SCOPED_TRACE(c.Name);
        BrackenfelTest::TPrivateServer server;
        if (!server.Start()) {
            ASSERT_FALSE(TavolinTest::DisplayRequired()) << "Xvfb could not be started";
            GTEST_SKIP() << "no Xvfb";
        }
        BrackenfelTest::TFolderScope folder(BrackenfelTest::DataFolder());
        const fs::path errors = Scratch("lost-display-stderr.txt");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> env{"DISPLAY=" + server.Display};
        for (char** e = environ; *e != nullptr; ++e)
            if (std::string_view(*e).rfind("DISPLAY=", 0) != 0) env.emplace_back(*e);
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        char exe[] = BRACKENFEL_EXE;
        char* argv[] = {exe, nullptr};
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, exe, &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(spawned, 0);
        const bool shown = BrackenfelTest::Shell("DISPLAY=" + server.Display +
                                                 " timeout 180 xdotool search --sync --onlyvisible --name "
                                                 "'^Tavolin3D - Bracken Fel$' >/dev/null");
        // Frames are being drawn into the window when the server goes.
        if (shown) std::this_thread::sleep_for(std::chrono::seconds(2));
        if (c.ProgramToo) ::kill(pid, SIGINT);
        server.Stop(c.ServerSignal);
        int code = WaitFor(pid, TavolinTest::EventWaitMs);
        if (code == -1) {
            ::kill(pid, SIGKILL);
            WaitFor(pid, 10000);
        }
        const std::string text = ReadFile(errors);
        fs::remove(errors);
        ASSERT_TRUE(shown) << "the window never came up on " << server.Display << "\n" << text.substr(0, 4000);
        EXPECT_GE(code, 0) << "it did not end";
        EXPECT_LE(code, 1) << text.substr(0, 4000);
        if (!c.ProgramToo) {
            EXPECT_EQ(code, 1);
        }
        // The modules stopped (the GL context's class is unregistered last).
        EXPECT_NE(text.find("context unregistered"), std::string::npos) << text.substr(0, 4000);
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("<ERROR>", 0) == 0 || line.find("XIO") != std::string::npos) lines.push_back(line);
        if (code == 1) {
            ASSERT_EQ(lines.size(), 1u) << text.substr(0, 4000);
            EXPECT_EQ(lines[0].rfind("<ERROR> X display \"" + server.Display + "\" lost: ", 0), 0u) << lines[0];
        } else {
            // Ended by its signal before it met the loss.
            EXPECT_LE(lines.size(), 1u) << text.substr(0, 4000);
        }
        EXPECT_EQ(text.find("terminate called"), std::string::npos) << text.substr(0, 4000);
        EXPECT_EQ(text.find("Sanitizer"), std::string::npos) << text.substr(0, 4000);
        EXPECT_EQ(text.find("runtime error"), std::string::npos) << text.substr(0, 4000);
    }
}

namespace {

// The lines of a run's standard error that report something gone wrong: the
// debug log's tagged lines, what Xlib, EGL and the C++ run-time write
// themselves, sanitizer and crash reports.
std::vector<std::string> TroubleLines(const std::string& AText) {
    static const char* const marks[] = {"<ERROR>", "<WARNING>",        "XIO",          "Xlib",
                                        "EGL error", "error:",         "Error ",       "Exception",
                                        "Sanitizer", "runtime error",  "terminate called", "Segmentation"};
    std::vector<std::string> lines;
    std::istringstream in(AText);
    for (std::string line; std::getline(in, line);) {
        for (const char* mark : marks) {
            if (line.find(mark) != std::string::npos) {
                lines.push_back(line);
                break;
            }
        }
    }
    return lines;
}

// The end of a run's standard error for a failure message: its last lines,
// each cut short (the GL extension list is one long line).
std::string Excerpt(const std::string& AText) {
    std::vector<std::string> lines;
    std::istringstream in(AText);
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(0, 200));
    std::string excerpt;
    for (std::size_t i = lines.size() > 30 ? lines.size() - 30 : 0; i < lines.size(); ++i) excerpt += lines[i] + "\n";
    return excerpt;
}

std::int64_t MonotonicNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace

// The display server goes away at each step where the program starts
// talking to it, exactly there: the program runs on a server of its own,
// which its runner (brackenfel_lost_display) kills and reaps just before the
// step. Whichever connection meets the loss first (SDL's, or the GL
// context's own, whose EGL calls go past Xlib), the program says so in one
// line naming the display, stops its modules and ends with 1: no crash, no
// hang, no second report. So it does when the server
// drops only the context's connection, or only the windows'. A 16-bit
// screen has the window presented through GL rather than as X images.
TEST(BrackenfelProgram, EndsInOrderWhenItsDisplayGoesAwayDuringStartUp) {
    struct TRow {
        const char* Step;
        int Nth;
        int Depth;
        // What goes: the "server", or one side's connections only (the GL
        // "context"'s own, or the "windows"' through SDL).
        const char* What = "server";
    };
    // The steps after the form is made first (each run makes it all, which
    // takes longest), then those of its making, in the order the program
    // meets them.
    const std::vector<TRow> rows{
        {"window show", 1, 24},
        {"pump", 1, 24},
        {"present", 1, 24},
        {"present", 1, 16},
        {"sdl video", 1, 24},
        {"sdl probe window", 1, 24},
        {"egl display", 1, 24},
        {"egl initialize", 1, 24},
        {"egl initialize", 1, 24, "context"},
        {"egl context", 1, 24},
        {"window", 1, 24},
        {"window", 1, 24, "windows"},
        {"window presenter", 1, 24},
        {"window surface", 1, 16},
    };
    struct TRun {
        pid_t Pid = 0;
        fs::path Out, Err;
        std::int64_t StartNs = 0;
        int Status = -1;
        std::int64_t EndNs = 0;
    };
    BrackenfelTest::TFolderScope folder(BrackenfelTest::DataFolder());
    std::vector<TRun> runs(rows.size());
    // A few runs side by side: each starts the program to the step.
    const std::size_t parallel = std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 2, 3);
    std::size_t next = 0, running = 0;
    const auto start = [&](std::size_t i) {
        const TRow& row = rows[i];
        TRun& run = runs[i];
        run.Out = Scratch("lost-" + std::to_string(i) + "-out.txt");
        run.Err = Scratch("lost-" + std::to_string(i) + "-err.txt");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, run.Out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, run.Err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::string exe = BRACKENFEL_LOST_DISPLAY_EXE, step = row.Step, nth = std::to_string(row.Nth),
                    depth = std::to_string(row.Depth), what = row.What;
        char* argv[] = {exe.data(), step.data(), nth.data(), depth.data(), what.data(), nullptr};
        const int spawned = posix_spawn(&run.Pid, exe.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) run.Pid = 0;
        run.StartNs = MonotonicNs();
    };
    // A run still going a hang guard after its display went, or two after
    // it started, hangs: it is ended here (its server goes with it).
    const std::int64_t guardNs = std::int64_t{TavolinTest::EventWaitMs} * 1000000;
    const auto hangs = [guardNs](const TRun& ARun, std::int64_t ANow) {
        const std::string out = ReadFile(ARun.Out);
        const std::size_t lost = out.find("lost at ");
        if (lost != std::string::npos && out.find('\n', lost) != std::string::npos &&
            ANow - std::stoll(out.substr(lost + 8)) > guardNs)
            return true;
        return ANow - ARun.StartNs > 2 * guardNs;
    };
    while (next < rows.size() || running > 0) {
        while (running < parallel && next < rows.size()) {
            start(next++);
            if (runs[next - 1].Pid != 0) ++running;
        }
        for (TRun& run : runs) {
            if (run.Pid == 0 || run.EndNs != 0) continue;
            int status = 0;
            const std::int64_t now = MonotonicNs();
            if (::waitpid(run.Pid, &status, WNOHANG) == run.Pid) {
                run.EndNs = now;
                run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                --running;
            } else if (hangs(run, now)) {
                ::kill(run.Pid, SIGKILL);
                ::waitpid(run.Pid, nullptr, 0);
                run.EndNs = -1;
                --running;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    // Each row on its own (an assertion ends the row's check only).
    const auto check = [&](const TRow& ARow, const TRun& ARun) {
        SCOPED_TRACE(std::string(ARow.What) + " gone at " + ARow.Step + " #" + std::to_string(ARow.Nth) + ", " +
                     std::to_string(ARow.Depth) + "-bit screen");
        const std::string out = ReadFile(ARun.Out);
        const std::string text = ReadFile(ARun.Err);
        fs::remove(ARun.Out);
        fs::remove(ARun.Err);
        ASSERT_NE(ARun.Pid, 0) << "the runner could not be started";
        ASSERT_NE(ARun.EndNs, -1) << "it did not end\n" << Excerpt(text);
        const std::size_t server = out.find("server ");
        const std::size_t lost = out.find("lost at ");
        ASSERT_TRUE(server != std::string::npos && lost != std::string::npos)
            << "the step was never reached\n" << out << Excerpt(text);
        const std::string display = out.substr(server + 7, out.find('\n', server) - server - 7);
        EXPECT_EQ(ARun.Status, 1) << Excerpt(text);
        // The modules stopped (the GL context's class is unregistered last).
        EXPECT_NE(text.find("context unregistered"), std::string::npos) << Excerpt(text);
        const std::vector<std::string> trouble = TroubleLines(text);
        ASSERT_EQ(trouble.size(), 1u) << Excerpt(text);
        EXPECT_EQ(trouble[0].rfind("<ERROR> X display \"" + display + "\" lost: ", 0), 0u) << trouble[0];
    };
    if (std::all_of(runs.begin(), runs.end(), [](const TRun& ARun) { return ARun.Status == 3; })) {
        for (const TRun& run : runs) {
            fs::remove(run.Out);
            fs::remove(run.Err);
        }
        ASSERT_FALSE(TavolinTest::DisplayRequired()) << "Xvfb could not be started";
        GTEST_SKIP() << "no Xvfb";
    }
    for (std::size_t i = 0; i < rows.size(); ++i) check(rows[i], runs[i]);
}

namespace {

// Starts `scripts/virtual-display.sh ACommand...` in a process group of its
// own, as a terminal gives a job, with no display, TMPDIR set to ATemp and
// the variables of AExtra; its standard error goes to AErrors. Answers its
// process id, 0 when it could not be started.
pid_t StartOnVirtualDisplay(const std::vector<std::string>& ACommand, const fs::path& ATemp,
                            const std::vector<std::string>& AExtra, const fs::path& AErrors) {
    std::vector<std::string> args{"bash", std::string(TAVOLIN_SCRIPTS_DIR) + "/virtual-display.sh"};
    args.insert(args.end(), ACommand.begin(), ACommand.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env{"TMPDIR=" + ATemp.string()};
    env.insert(env.end(), AExtra.begin(), AExtra.end());
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view v(*e);
        if (v.rfind("DISPLAY=", 0) != 0 && v.rfind("XAUTHORITY=", 0) != 0 && v.rfind("TMPDIR=", 0) != 0 &&
            v.rfind("TAVOLIN_DISPLAY_HOOK=", 0) != 0)
            env.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, AErrors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "bash", &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return spawned == 0 ? pid : 0;
}

// The processes with AEntry ("TMPDIR=...") in their environment, each as
// its id and command line: what a run given that entry left running.
std::vector<std::string> ProcessesWith(const std::string& AEntry) {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string environment = ReadFile(entry.path() / "environ");
        std::istringstream in(environment);
        for (std::string variable; std::getline(in, variable, '\0');) {
            if (variable == AEntry) {
                std::string command = ReadFile(entry.path() / "cmdline");
                std::replace(command.begin(), command.end(), '\0', ' ');
                found.push_back(pid + " " + command);
                break;
            }
        }
    }
    return found;
}

// The names in a folder.
std::vector<std::string> Entries(const fs::path& AFolder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(AFolder, error)) names.push_back(entry.path().filename().string());
    return names;
}

bool HasVirtualDisplayTools() { return BrackenfelTest::Shell("command -v Xvfb xauth >/dev/null 2>&1"); }

}  // namespace

// Without a display, `make run` (and `make test`) run their program on a
// virtual display of their own (scripts/virtual-display.sh). Ctrl+C in the
// terminal interrupts the whole foreground process group: the program ends
// on it in order (status 0, no line about a lost display), its display
// still there. However the program ends, the display server and the folder
// of its cookie go after it: nothing is left in the temporary folder, and
// the server ended in order (its lock file is gone).
TEST(BrackenfelProgram, OnAVirtualDisplayItLeavesNothingBehind) {
    if (!HasVirtualDisplayTools()) {
        ASSERT_FALSE(TavolinTest::DisplayRequired()) << "Xvfb or xauth is missing";
        GTEST_SKIP() << "no Xvfb";
    }
    struct TRow {
        const char* Name;
        bool ToTheGroup;  // as a terminal sends Ctrl+C, or to the program alone
        int Signal;
        int Status;
    };
    BrackenfelTest::TFolderScope folder(BrackenfelTest::DataFolder());
    for (const TRow& row : {TRow{"Ctrl+C", true, SIGINT, 0}, TRow{"killed", false, SIGKILL, 128 + SIGKILL}}) {
        SCOPED_TRACE(row.Name);
        const fs::path temp = Scratch(std::string("virtual-display-tmp-") + std::to_string(row.Signal));
        const fs::path report = Scratch(std::string("virtual-display-report-") + std::to_string(row.Signal));
        const fs::path errors = Scratch(std::string("virtual-display-stderr-") + std::to_string(row.Signal));
        fs::remove_all(temp);
        fs::remove(report);
        fs::create_directories(temp);
        // The program reports the display it was given, then replaces the shell.
        const std::string inner = "echo \"$DISPLAY $XAUTHORITY\" >'" + report.string() + "'; exec '" +
                                  std::string(BRACKENFEL_EXE) + "'";
        const pid_t pid = StartOnVirtualDisplay({"sh", "-c", inner}, temp, {}, errors);
        ASSERT_NE(pid, 0);

        std::string display, authority;
        for (const auto until = TavolinTest::EventDeadline();
             display.empty() && std::chrono::steady_clock::now() < until;) {
            std::istringstream(ReadFile(report)) >> display >> authority;
            if (display.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const bool shown = !display.empty() &&
                           BrackenfelTest::Shell("DISPLAY=" + display + " XAUTHORITY='" + authority +
                                                 "' timeout 180 xdotool search --sync --onlyvisible --name "
                                                 "'^Tavolin3D - Bracken Fel$' >/dev/null");
        // Frames are being drawn when the signal comes.
        if (shown) std::this_thread::sleep_for(std::chrono::seconds(2));
        ::kill(row.ToTheGroup ? -pid : pid, row.Signal);
        int code = WaitFor(pid, TavolinTest::EventWaitMs);
        if (code == -1) {
            ::kill(-pid, SIGKILL);
            WaitFor(pid, TavolinTest::EventWaitMs);
        }
        // The keeper of the display cleans up once the program has gone.
        bool empty = false;
        for (const auto until = TavolinTest::EventDeadline(); !empty && std::chrono::steady_clock::now() < until;) {
            empty = fs::is_empty(temp);
            if (!empty) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const std::vector<std::string> left = Entries(temp);
        const std::string text = ReadFile(errors);
        fs::remove(errors);
        fs::remove(report);
        fs::remove_all(temp);
        ASSERT_TRUE(shown) << "the window never came up on \"" << display << "\"\n" << Excerpt(text);
        EXPECT_EQ(code, row.Status) << Excerpt(text);
        EXPECT_TRUE(left.empty()) << "left in the temporary folder: " << left.front();
        EXPECT_FALSE(fs::exists("/tmp/.X" + display.substr(1) + "-lock")) << "the server of " << display;
        if (row.Signal == SIGINT) {
            EXPECT_TRUE(TroubleLines(text).empty()) << Excerpt(text);
            EXPECT_NE(text.find("context unregistered"), std::string::npos) << Excerpt(text);
        }
    }
}

// Before the program starts, Ctrl+C ends `make run` at whatever step of
// the virtual display's set-up it comes: the script dies of the interrupt
// once the server it started has stopped and the folder it made (with the
// cookies) is gone, and the program never starts. So it does when the
// command the interrupt reaches swallows it and exits 0 (as xauth does).
// Killed outright at a step, the script leaves the cleaning to the display's
// keeper, which finds it gone. Each row stops the set-up at its step through
// the script's hook (TAVOLIN_DISPLAY_HOOK), which waits there until the
// signal, in the script's foreground or in the keeper's.
TEST(BrackenfelProgram, InterruptedWhileItsVirtualDisplayStartsItLeavesNothingBehind) {
    if (!HasVirtualDisplayTools()) {
        ASSERT_FALSE(TavolinTest::DisplayRequired()) << "Xvfb or xauth is missing";
        GTEST_SKIP() << "no Xvfb";
    }
    enum class TWay { CtrlC, CtrlCSwallowed, Killed };
    struct TRow {
        const char* Step;
        TWay Way;
    };
    std::vector<TRow> rows;
    for (const char* step : {"start", "keeper", "folder", "server cookie", "server", "client cookie", "display"})
        for (TWay way : {TWay::CtrlC, TWay::Killed}) rows.push_back({step, way});
    // The steps the script itself runs in the terminal's foreground.
    rows.push_back({"start", TWay::CtrlCSwallowed});
    rows.push_back({"display", TWay::CtrlCSwallowed});

    const fs::path base = Scratch("display-set-up");
    fs::remove_all(base);
    fs::create_directories(base);
    const fs::path hook = base / "hook.sh";
    {
        // Notes each step; at the row's step says it is there, then waits
        // for the signal (or to be let go, within the hang guard).
        std::ofstream out(hook);
        out << "#!/bin/sh\n"
               "echo \"$1\" >>\"$TAVOLIN_TEST_STEPS\"\n"
               "[ \"$1\" = \"$TAVOLIN_TEST_STOP_AT\" ] || exit 0\n"
               "[ \"$TAVOLIN_TEST_SWALLOW\" = yes ] && trap 'exit 0' INT\n"
               ": >\"$TAVOLIN_TEST_THERE\"\n"
               "i=0\n"
               "while [ ! -e \"$TAVOLIN_TEST_GO\" ] && [ $i -lt "
            << TavolinTest::EventWaitMs / 50
            << " ]; do sleep 0.05; i=$((i + 1)); done\n";
    }
    fs::permissions(hook, fs::perms::owner_all);

    for (std::size_t i = 0; i < rows.size(); ++i) {
        const TRow& row = rows[i];
        const char* way = row.Way == TWay::CtrlC ? "Ctrl+C" : row.Way == TWay::Killed ? "killed" : "Ctrl+C swallowed";
        SCOPED_TRACE(std::string(way) + " at \"" + row.Step + "\"");
        const fs::path folder = base / std::to_string(i);
        const fs::path temp = folder / "tmp", steps = folder / "steps", there = folder / "there",
                       go = folder / "go", started = folder / "started", errors = folder / "stderr";
        fs::create_directories(temp);
        const pid_t pid = StartOnVirtualDisplay(
            {"sh", "-c", "echo started >'" + started.string() + "'"}, temp,
            {"TAVOLIN_DISPLAY_HOOK=" + hook.string(), "TAVOLIN_TEST_STEPS=" + steps.string(),
             std::string("TAVOLIN_TEST_STOP_AT=") + row.Step, "TAVOLIN_TEST_THERE=" + there.string(),
             "TAVOLIN_TEST_GO=" + go.string(),
             std::string("TAVOLIN_TEST_SWALLOW=") + (row.Way == TWay::CtrlCSwallowed ? "yes" : "no")},
            errors);
        ASSERT_NE(pid, 0);
        bool reached = false;
        int code = -1;
        for (const auto until = TavolinTest::EventDeadline();
             !reached && code == -1 && std::chrono::steady_clock::now() < until;) {
            reached = fs::exists(there);
            if (!reached) {
                code = WaitFor(pid, 0);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        if (reached) {
            if (row.Way == TWay::Killed) {
                ::kill(pid, SIGKILL);
                std::ofstream{go};
            } else {
                ::kill(-pid, SIGINT);
            }
            code = WaitFor(pid, TavolinTest::EventWaitMs);
        }
        if (code == -1) {
            ::kill(-pid, SIGKILL);
            WaitFor(pid, TavolinTest::EventWaitMs);
        }
        // Interrupted, the script ends only once the set-up is undone.
        const std::vector<std::string> leftAtOnce = Entries(temp);
        std::ofstream{go};
        // Processes end a moment after they are gone from the script's
        // view; killed, the script leaves the rest to the keeper.
        std::vector<std::string> left = leftAtOnce, running;
        const std::string entry = "TMPDIR=" + temp.string();
        for (const auto until = TavolinTest::EventDeadline(); std::chrono::steady_clock::now() < until;) {
            left = Entries(temp);
            running = ProcessesWith(entry);
            if (left.empty() && running.empty()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::vector<std::string> seen;
        std::istringstream in(ReadFile(steps));
        for (std::string line; std::getline(in, line);) seen.push_back(line);
        const std::string text = ReadFile(errors);
        const bool programStarted = fs::exists(started);
        fs::remove_all(folder);

        ASSERT_TRUE(reached) << "the step never came (status " << code << ")\n" << text;
        EXPECT_EQ(code, 128 + (row.Way == TWay::Killed ? SIGKILL : SIGINT)) << text;
        EXPECT_FALSE(programStarted);
        EXPECT_TRUE(left.empty()) << "left in the temporary folder: " << left.front();
        EXPECT_TRUE(running.empty()) << "still running: " << running.front();
        if (row.Way != TWay::Killed) {
            EXPECT_TRUE(leftAtOnce.empty()) << "left when the script ended: " << leftAtOnce.front();
            // Nothing went on after the interrupt.
            EXPECT_EQ(seen.empty() ? std::string() : seen.back(), row.Step);
        }
        EXPECT_EQ(std::count(seen.begin(), seen.end(), "display"), std::string_view(row.Step) == "display" ? 1 : 0);
        EXPECT_TRUE(text.empty()) << text;
    }
    fs::remove_all(base);
}

TEST(BrackenfelProgram, ScreenshotWithoutDisplay) {
    const fs::path shot = Scratch("shot.png");
    const fs::path errors = Scratch("shot-stderr.txt");
    const std::string command = "cd '" + BrackenfelTest::DataFolder().string() + "' && env -u DISPLAY '" +
                                BRACKENFEL_EXE + "' --screenshot='" + shot.string() + "' --frames=5 2>'" +
                                errors.string() + "' >/dev/null";
    ASSERT_TRUE(BrackenfelTest::Shell(command)) << ReadFile(errors);
    ExpectCleanStderr(ReadFile(errors));
    fs::remove(errors);

    Fw::TBitmap picture;
    picture.LoadFromFile(shot.string());
    fs::remove(shot);
    ASSERT_EQ(picture.Width(), 1280);
    ASSERT_EQ(picture.Height(), 768);
    const std::uint32_t* px = picture.Bits();
    using namespace BrackenfelTest;
    // The floor below, the held sword in the lower right, the key help in
    // white at the bottom.
    EXPECT_GT(CountIn(px, 1280, 0, 600, 1280, 700, FloorColour), 1280 * 100 * 6 / 10);
    EXPECT_GE(CountIn(px, 1280, 1060, 440, 1200, 768, ItemColour), 200);
    EXPECT_GT(CountIn(px, 1280, 0, 736, 1280, 768, White), 100);
}

TEST(BrackenfelProgram, WithoutDisplayOrScreenshotItSaysHowToRun) {
    const fs::path errors = Scratch("usage.txt");
    const std::string command =
        "env -u DISPLAY '" + std::string(BRACKENFEL_EXE) + "' 2>'" + errors.string() + "' >/dev/null";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    const std::string text = ReadFile(errors);
    EXPECT_NE(text.find("--screenshot"), std::string::npos) << text;
    EXPECT_NE(text.find("make run"), std::string::npos) << text;
    EXPECT_NE(text.find("scripts/virtual-display.sh"), std::string::npos) << text;
    EXPECT_EQ(text.find("xvfb-run"), std::string::npos) << text;
    // A wrong argument is a usage error too.
    const std::string wrong = "'" + std::string(BRACKENFEL_EXE) + "' --frames=0 2>/dev/null >/dev/null";
    const int wrongStatus = std::system(wrong.c_str());
    ASSERT_TRUE(WIFEXITED(wrongStatus));
    EXPECT_EQ(WEXITSTATUS(wrongStatus), 2);
    fs::remove(errors);
}

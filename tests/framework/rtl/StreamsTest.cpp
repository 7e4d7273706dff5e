#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <vector>

#include "framework/rtl/Streams.h"
#include "support/FileSizeLimit.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace StreamsTestFile {

using namespace Fw;
namespace fs = std::filesystem;

namespace {

class TempFolder {
public:
    TempFolder() {
        FPath = fs::temp_directory_path() /
                ("tavolin-streams-" + std::to_string(::getpid()) + "-" + std::to_string(++Counter));
        fs::create_directories(FPath);
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(FPath, ec);
    }
    std::string operator/(const std::string& name) const { return (FPath / name).string(); }

private:
    fs::path FPath;
    static inline int Counter = 0;
};

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A stream that hands out at most a few bytes per Read, as pipes and
// decompressors do.
class TTrickleStream : public TMemoryStream {
public:
    std::int64_t Read(void* buffer, std::int64_t count) override {
        return TMemoryStream::Read(buffer, std::min<std::int64_t>(count, 3));
    }
};

}  // namespace

TEST(Streams, MemoryStreamReadWriteSeekAndSize) {
    TMemoryStream s;
    EXPECT_EQ(s.Size(), 0);
    EXPECT_EQ(s.Memory(), nullptr);
    s.WriteBuffer("hello world", 11);
    EXPECT_EQ(s.Position(), 11);
    EXPECT_EQ(s.Size(), 11);

    s.SetPosition(6);
    char buf[16] = {};
    EXPECT_EQ(s.Read(buf, 100), 5);
    EXPECT_STREQ(buf, "world");
    EXPECT_EQ(s.Read(buf, 1), 0);  // at the end

    EXPECT_EQ(s.Seek(-5, TSeekOrigin::soEnd), 6);
    EXPECT_EQ(s.Seek(2, TSeekOrigin::soCurrent), 8);
    EXPECT_THROW(s.Seek(-1, TSeekOrigin::soBeginning), EStreamError);

    // A write past the end fills the gap with zeros.
    s.SetPosition(14);
    s.WriteBuffer("!", 1);
    ASSERT_EQ(s.Size(), 15);
    EXPECT_EQ(std::memcmp(s.Memory() + 11, "\0\0\0!", 4), 0);

    // Truncating keeps the position unless it lies past the new end.
    s.SetPosition(3);
    s.SetSize(5);
    EXPECT_EQ(s.Position(), 3);
    s.SetPosition(5);
    s.SetSize(2);
    EXPECT_EQ(s.Position(), 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s.Memory()), 2), "he");
    // Growing again shows zeros, not the old bytes.
    s.SetSize(4);
    EXPECT_EQ(std::memcmp(s.Memory(), "he\0\0", 4), 0);
    EXPECT_THROW(s.SetSize(-1), EStreamError);

    s.Clear();
    EXPECT_EQ(s.Size(), 0);
    EXPECT_EQ(s.Position(), 0);
}

TEST(Streams, ReadBufferRaisesWhenShortAndLeavesNoOverread) {
    TBytesStream s({1, 2, 3});
    std::uint8_t buf[4] = {9, 9, 9, 9};
    EXPECT_THROW(s.ReadBuffer(buf, 4), EReadError);
    s.SetPosition(0);
    s.ReadBuffer(buf, 3);
    EXPECT_EQ(buf[2], 3);
    EXPECT_EQ(buf[3], 9);
    try {
        s.ReadBuffer(buf, 1);
        FAIL();
    } catch (const EReadError& e) {
        EXPECT_EQ(e.Message(), "Stream read error");
    }
}

TEST(Streams, BytesStreamKeepsExactlyItsBytes) {
    TBytesStream s({10, 20, 30});
    EXPECT_EQ(s.Size(), 3);
    EXPECT_EQ(s.Position(), 0);
    s.Seek(0, TSeekOrigin::soEnd);
    const std::uint8_t more[] = {40};
    s.WriteBuffer(more, 1);
    EXPECT_EQ(s.Bytes(), (std::vector<std::uint8_t>{10, 20, 30, 40}));
    s.SetSize(1);
    EXPECT_EQ(s.Bytes(), (std::vector<std::uint8_t>{10}));
}

TEST(Streams, CopyFromCountAndWholeSource) {
    // More than two copy steps, from a source that reads in small pieces.
    std::vector<std::uint8_t> data(2 * StreamCopyBufferSize + 12345);
    std::iota(data.begin(), data.end(), std::uint8_t(7));
    TBytesStream src(data);
    src.SetPosition(100);  // count 0 ignores the position: whole source
    TMemoryStream dst;
    EXPECT_EQ(dst.CopyFrom(src, 0), static_cast<std::int64_t>(data.size()));
    ASSERT_EQ(dst.Size(), static_cast<std::int64_t>(data.size()));
    EXPECT_EQ(std::memcmp(dst.Memory(), data.data(), data.size()), 0);

    // With a count: from the current position, exactly count bytes.
    TTrickleStream trickle;
    trickle.WriteBuffer("abcdefghij", 10);
    trickle.SetPosition(2);
    TMemoryStream part;
    EXPECT_EQ(part.CopyFrom(trickle, 5), 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(part.Memory()), 5), "cdefg");
    EXPECT_EQ(trickle.Position(), 7);
    // Asking for more than is left raises the read error.
    EXPECT_THROW(part.CopyFrom(trickle, 4), EReadError);
    EXPECT_THROW(part.CopyFrom(trickle, -1), EArgumentOutOfRangeException);
}

TEST(Streams, FileStreamCreateReplaceOpenAndTruncate) {
    TempFolder dir;
    const std::string path = dir / "data.bin";
    {
        TFileStream f(path, fmCreate);
        f.WriteBuffer("0123456789", 10);
        EXPECT_EQ(f.Size(), 10);
        EXPECT_EQ(f.Position(), 10);
    }
    EXPECT_EQ(ReadAll(path), "0123456789");
    {
        // Read-only and shared: reads, cannot write.
        TFileStream f(path, fmOpenRead | fmShareDenyNone);
        char buf[4] = {};
        f.SetPosition(6);
        f.ReadBuffer(buf, 4);
        EXPECT_EQ(std::string(buf, 4), "6789");
        EXPECT_THROW(f.WriteBuffer("x", 1), EWriteError);
        EXPECT_THROW(f.ReadBuffer(buf, 1), EReadError);
    }
    {
        // Read-write: overwrite in place, then truncate.
        TFileStream f(path, fmOpenReadWrite | fmShareExclusive);
        f.SetPosition(2);
        f.WriteBuffer("AB", 2);
        f.SetSize(6);
        EXPECT_EQ(f.Position(), 4);
        EXPECT_EQ(f.Size(), 6);
        f.Seek(0, TSeekOrigin::soEnd);
        EXPECT_EQ(f.Position(), 6);
    }
    EXPECT_EQ(ReadAll(path), "01AB45");
    {
        // fmCreate on an existing file empties it.
        TFileStream f(path, fmCreate | fmShareDenyWrite);
        EXPECT_EQ(f.Size(), 0);
    }
    EXPECT_EQ(ReadAll(path), "");
}

TEST(Streams, FileStreamOpenFailures) {
    TempFolder dir;
    try {
        TFileStream f(dir / "missing.bin", fmOpenRead);
        FAIL();
    } catch (const EFOpenError& e) {
        EXPECT_NE(e.Message().find("Cannot open file \""), std::string::npos) << e.Message();
        EXPECT_NE(e.Message().find("missing.bin"), std::string::npos);
    }
    EXPECT_THROW(TFileStream(dir / "no/such/folder/x.bin", fmCreate), EFCreateError);
    // Only regular files open: a folder and a named pipe are refused (the
    // pipe must not block the open).
    fs::create_directories(dir / "sub");
    EXPECT_THROW(TFileStream(dir / "sub", fmOpenRead), EFOpenError);
    EXPECT_THROW(TFileStream(dir / "sub", fmCreate), EFCreateError);
    const std::string fifo = dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_THROW(TFileStream(fifo, fmOpenRead), EFOpenError);
    EXPECT_THROW(TFileStream(fifo, fmCreate), EFCreateError);
}

TEST(Streams, MemoryStreamFilesAndStreams) {
    TempFolder dir;
    TMemoryStream m;
    m.WriteBuffer("payload", 7);
    m.SaveToFile(dir / "m.bin");
    EXPECT_EQ(ReadAll(dir / "m.bin"), "payload");

    TMemoryStream back;
    back.WriteBuffer("old content that is longer", 26);
    back.LoadFromFile(dir / "m.bin");
    EXPECT_EQ(back.Size(), 7);
    EXPECT_EQ(back.Position(), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back.Memory()), 7), "payload");
    EXPECT_THROW(back.LoadFromFile(dir / "nothing.bin"), EFOpenError);

    TBytesStream copy;
    m.SetPosition(3);  // LoadFromStream takes the whole source
    copy.LoadFromStream(m);
    EXPECT_EQ(copy.Bytes().size(), 7u);
    TMemoryStream target;
    copy.SaveToStream(target);
    EXPECT_EQ(target.Size(), 7);
}

// The names in a folder, sorted.
std::vector<std::string> NamesIn(const TempFolder& dir, const std::string& sub = ".") {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir / sub)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Streams, AtomicFileStreamReplacesTheTargetOnlyOnCommit) {
    TempFolder dir;
    const std::string path = dir / "data.bin";
    {
        std::ofstream(path, std::ios::binary) << "old";
    }
    ::chmod(path.c_str(), 0640);
    {
        TAtomicFileStream f(path);
        f.WriteBuffer("new content", 11);
        // A stream like any file: it reads back, seeks and cuts.
        f.SetPosition(4);
        char buf[7] = {};
        f.ReadBuffer(buf, 7);
        EXPECT_EQ(std::string(buf, 7), "content");
        f.SetSize(7);
        EXPECT_EQ(f.Size(), 7);
        // Until the commit the target is the old file, the new one a
        // hidden temporary beside it.
        EXPECT_EQ(ReadAll(path), "old");
        const auto names = NamesIn(dir);
        ASSERT_EQ(names.size(), 2u);
        EXPECT_EQ(names[0].rfind(".data.bin.", 0), 0u) << names[0];
        EXPECT_EQ(names[0].substr(names[0].size() - 4), ".tmp") << names[0];
        EXPECT_EQ(dir / names[0], f.TemporaryName());
        f.Commit();
        EXPECT_TRUE(f.Committed());
        EXPECT_THROW(f.WriteBuffer("x", 1), EStreamError);
        f.Commit();  // once is enough
    }
    EXPECT_EQ(ReadAll(path), "new con");
    EXPECT_EQ(NamesIn(dir), std::vector<std::string>{"data.bin"});
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);  // the old file's permissions

    // Not committed: nothing changes, nothing is left.
    {
        TAtomicFileStream f(path);
        f.WriteBuffer("abandoned", 9);
    }
    {
        TAtomicFileStream f(dir / "fresh.bin");
        f.WriteBuffer("abandoned", 9);
        f.Discard();
        EXPECT_THROW(f.Commit(), EStreamError);
    }
    EXPECT_EQ(ReadAll(path), "new con");
    EXPECT_EQ(NamesIn(dir), std::vector<std::string>{"data.bin"});

    // A link is followed: the file it names is replaced, the link stays.
    fs::create_directories(dir / "real");
    fs::create_symlink("real/data.bin", dir / "link.bin");
    fs::create_symlink("../data.bin", dir / "real/data.bin");
    {
        TAtomicFileStream f(dir / "link.bin");
        f.WriteBuffer("linked", 6);
        f.Commit();
    }
    EXPECT_TRUE(fs::is_symlink(dir / "link.bin"));
    EXPECT_TRUE(fs::is_symlink(dir / "real/data.bin"));
    EXPECT_EQ(ReadAll(path), "linked");
    EXPECT_EQ(NamesIn(dir), (std::vector<std::string>{"data.bin", "link.bin", "real"}));
    // A name without a folder is saved in the current one.
    const fs::path previous = fs::current_path();
    fs::current_path(dir / ".");
    {
        TAtomicFileStream f("here.bin");
        f.WriteBuffer("here", 4);
        f.Commit();
    }
    fs::current_path(previous);
    EXPECT_EQ(ReadAll(dir / "here.bin"), "here");
}

// A save killed while it writes leaves its temporary; a sweep of the target
// takes it away, but never one that a live writer (of this process or
// another) is still writing, nor any other file.
TEST(Streams, AtomicFileStreamTemporariesLeftByDeadWritersAreSweptAway) {
    TempFolder dir;
    const std::string path = dir / "data.bin";
    std::ofstream(path, std::ios::binary) << "old";
    // A writer in a child process: it makes its temporary, writes, says so
    // on the pipe, and waits to be killed (or, with AEnd, ends at the word).
    struct TChild {
        pid_t Pid = -1;
        std::string Temporary;
    };
    const auto writer = [&](const std::string& ATarget) {
        int up[2];
        EXPECT_EQ(::pipe(up), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(up[0]);
            TAtomicFileStream f(ATarget);
            f.WriteBuffer("half of a file", 14);
            const std::string name = f.TemporaryName() + "\n";
            if (::write(up[1], name.data(), name.size()) != static_cast<ssize_t>(name.size())) ::_exit(4);
            for (;;) ::pause();
        }
        ::close(up[1]);
        std::string name;
        char c;
        while (::read(up[0], &c, 1) == 1 && c != '\n') name += c;
        ::close(up[0]);
        return TChild{pid, name};
    };
    const auto end = [](TChild& AChild) {
        ::kill(AChild.Pid, SIGKILL);
        int status = 0;
        ::waitpid(AChild.Pid, &status, 0);
    };
    const auto save = [&](const std::string& AText) {
        TAtomicFileStream f(path);
        f.WriteBuffer(AText.data(), static_cast<std::int64_t>(AText.size()));
        f.Commit();
    };

    // Killed writers of this target and of another one; of two targets
    // whose names share their first 200 bytes (all a temporary's name
    // keeps of them); and of this target, whose temporary was linked
    // under another name too.
    const std::string longName = dir / std::string(200, 'n');
    TChild dead = writer(path), deadOther = writer(dir / "other.bin");
    TChild deadLong = writer(longName + "-a.bin"), deadLongOther = writer(longName + "-b.bin");
    TChild deadLinked = writer(path);
    ASSERT_TRUE(fs::exists(dead.Temporary));
    for (TChild* child : {&dead, &deadOther, &deadLong, &deadLongOther, &deadLinked}) end(*child);
    fs::create_hard_link(deadLinked.Temporary, dir / "kept.bin");
    // Names like a temporary's that are not one: a user's files, one of
    // them a second link to another file of theirs.
    const std::vector<std::string> others = {".data.bin.notes", ".data.bin.abcdefgh.tmp.keep", ".data.bin.ABCDEFGH.tmp",
                                             ".data.bin.abcdefg.tmp", "data.bin.abcdefgh.tmp", ".data.bin.mynotes1.tmp"};
    for (const auto& name : others) std::ofstream(dir / name) << "someone's";
    std::ofstream(dir / "notes.txt") << "someone's";
    fs::create_hard_link(dir / "notes.txt", dir / ".data.bin.abcdefgh.tmp");
    // Live writers: in another process, and in this one.
    TChild live = writer(path);
    auto own = std::make_unique<TAtomicFileStream>(path);
    own->WriteBuffer("mine", 4);

    TAtomicFileStream::RemoveAbandoned(path);
    TAtomicFileStream::RemoveAbandoned(longName + "-a.bin");
    save("saved");
    EXPECT_EQ(ReadAll(path), "saved");
    const struct {
        const char* What;
        std::string Name;
        bool Stays;
    } cases[] = {
        {"a killed writer's", dead.Temporary, false},
        {"another target's", deadOther.Temporary, true},
        {"a live process's", live.Temporary, true},
        {"this process's", own->TemporaryName(), true},
        {"a killed writer's of a long name", deadLong.Temporary, false},
        {"another target's of the same first 200 bytes", deadLongOther.Temporary, true},
        {"a killed writer's linked elsewhere too", deadLinked.Temporary, true},
    };
    for (const auto& c : cases) EXPECT_EQ(fs::exists(c.Name), c.Stays) << c.What << ": " << c.Name;
    for (const auto& name : others) EXPECT_EQ(ReadAll(dir / name), "someone's") << name;
    EXPECT_EQ(ReadAll(dir / ".data.bin.abcdefgh.tmp"), "someone's");
    EXPECT_EQ(ReadAll(dir / "notes.txt"), "someone's");
    // The live ones still save.
    own->Commit();
    EXPECT_EQ(ReadAll(path), "mine");
    // Once its writer is gone, the next sweep takes the other one's away.
    end(live);
    TAtomicFileStream::RemoveAbandoned(path);
    save("again");
    EXPECT_FALSE(fs::exists(live.Temporary));
    EXPECT_EQ(ReadAll(path), "again");
    EXPECT_TRUE(fs::exists(deadOther.Temporary));
}

TEST(Streams, AtomicFileStreamFailuresNameTheFileAndKeepTheOldOne) {
    TempFolder dir;
    const std::string path = dir / "keep.bin";
    const std::string old = "the previous file";
    struct Case {
        const char* What;
        std::function<void()> Save;
        std::string Message;
    };
    const std::string big(4096, 'x');
    const Case cases[] = {
        {"a write the file system refuses",
         [&] {
             TAtomicFileStream f(path);
             TavolinTest::TFileSizeLimit limit(16);
             f.WriteBuffer(big.data(), static_cast<std::int64_t>(big.size()));
             f.Commit();
         },
         "Cannot write file \"" + path + "\". File too large"},
        {"a folder where the file was when the new one is put in place",
         [&] {
             TAtomicFileStream f(path);
             f.WriteBuffer("new", 3);
             fs::rename(path, dir / "moved.bin");
             fs::create_directories(dir / "keep.bin/inside");
             try {
                 f.Commit();
             } catch (...) {
                 fs::remove_all(dir / "keep.bin");
                 fs::rename(dir / "moved.bin", path);
                 throw;
             }
         },
         "Cannot create file \"" + path + "\". Is a directory"},
        {"a missing folder", [&] { TAtomicFileStream f(dir / "no/such/keep.bin"); },
         "Cannot create file \"" + (dir / "no/such/keep.bin") + "\". No such file or directory"},
        {"a folder as the target", [&] { TAtomicFileStream f(dir / "sub"); },
         "Cannot create file \"" + (dir / "sub") + "\". Not a regular file"},
        {"a pipe as the target", [&] { TAtomicFileStream f(dir / "pipe"); },
         "Cannot create file \"" + (dir / "pipe") + "\". Not a regular file"},
    };
    fs::create_directories(dir / "sub");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    for (const Case& c : cases) {
        {
            std::ofstream(path, std::ios::binary | std::ios::trunc) << old;
        }
        std::string message = "<no exception>";
        try {
            c.Save();
        } catch (const EStreamError& e) {
            message = e.Message();
        }
        EXPECT_EQ(message, c.Message) << c.What;
        EXPECT_EQ(ReadAll(path), old) << c.What;
        EXPECT_EQ(NamesIn(dir), (std::vector<std::string>{"keep.bin", "pipe", "sub"})) << c.What;
        EXPECT_TRUE(fs::is_empty(dir / "sub")) << c.What;
    }
}

}  // namespace StreamsTestFile

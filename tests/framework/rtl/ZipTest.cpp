#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cctype>

#include <algorithm>
#include <functional>
#include <map>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "framework/rtl/Zip.h"
#include "support/AllocationPeak.h"
#include "support/FileSizeLimit.h"
#include "support/ZipReaders.h"

using namespace Fw;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

class ZipTest : public ::testing::Test {
protected:
    void SetUp() override {
        FDir = fs::temp_directory_path() /
               ("tavolin-zip-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(FDir);
        fs::create_directories(FDir);
    }
    void TearDown() override { fs::remove_all(FDir); }

    std::string PathOf(const std::string& name) const { return (FDir / name).string(); }

    static int Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }
    static bool UnzipAccepts(const std::string& file) { return Run("unzip -t '" + file + "'") == 0; }
    static bool PythonAccepts(const std::string& file) {
        return Run("python3 -c \"import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); sys.exit(z.testzip() is not None)\" '" +
                   file + "'") == 0;
    }
    static Bytes FileBytes(const std::string& file) {
        std::ifstream f(file, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(f), {});
    }
    static void WriteFile(const std::string& file, const Bytes& b) {
        std::ofstream f(file, std::ios::binary);
        f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    static Bytes Pattern(std::size_t n, unsigned seed) {
        Bytes b(n);
        unsigned x = seed;
        for (auto& c : b) {
            x = x * 1103515245u + 12345u;
            c = static_cast<std::uint8_t>((x >> 16) % 7 + 'a');  // compressible but not trivial
        }
        return b;
    }

    fs::path FDir;
};

std::uint32_t Get32(const Bytes& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16)) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
void Put16(Bytes& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// An archive of one member, its bytes and its first directory record's place.
struct TOneMember {
    Bytes Archive;
    std::size_t Directory = 0;
};
TOneMember OneMember(const Bytes& content, const std::string& name, TZipCompression method) {
    TMemoryStream m;
    TZipFile z;
    z.Open(m, TZipMode::zmWrite);
    z.Add(content, name, method);
    z.Close();
    TOneMember r;
    r.Archive.assign(m.Memory(), m.Memory() + m.Size());
    r.Directory = Get32(r.Archive, r.Archive.size() - 6);
    return r;
}

// The archive's member data, then a directory listing its one member at each
// of the given offsets (under the names 0000, 0001, ...).
Bytes WithDirectory(const TOneMember& one, const std::vector<std::uint32_t>& offsets) {
    const Bytes& a = one.Archive;
    Bytes out(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(one.Directory));
    const std::size_t nameLength = a[one.Directory + 28];
    const Bytes record(a.begin() + static_cast<std::ptrdiff_t>(one.Directory),
                       a.begin() + static_cast<std::ptrdiff_t>(one.Directory + 46 + nameLength));
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        Bytes r = record;
        const std::string name = std::to_string(10000 + i).substr(1);
        Put16(r, 28, static_cast<std::uint32_t>(name.size()));
        r.resize(46);
        r.insert(r.end(), name.begin(), name.end());
        Put32(r, 42, offsets[i]);
        out.insert(out.end(), r.begin(), r.end());
    }
    Bytes end(22, 0);
    Put32(end, 0, 0x06054b50);
    Put16(end, 8, static_cast<std::uint32_t>(offsets.size()));
    Put16(end, 10, static_cast<std::uint32_t>(offsets.size()));
    Put32(end, 12, static_cast<std::uint32_t>(out.size() - one.Directory));
    Put32(end, 16, static_cast<std::uint32_t>(one.Directory));
    out.insert(out.end(), end.begin(), end.end());
    return out;
}

}  // namespace

TEST_F(ZipTest, WrittenArchivesOpenElsewhereAndReadBack) {
    const std::string file = PathOf("a.zip");
    const Bytes big = Pattern(3 * 1048576 + 17, 1);  // more than one copy step
    {
        TZipFile z;
        z.Open(file, TZipMode::zmWrite);
        z.Add(Pattern(1000, 2), "MODEL/group.json", TZipCompression::zcStored);
        z.Add(big, "MODEL/{X}/big.bin");
        z.Add(Bytes{}, "empty.txt");
        z.Add(Pattern(10, 3), "TEXTURE/\xC3\xA9t\xC3\xA9.png");
        z.Close();
    }
    EXPECT_TRUE(UnzipAccepts(file));
    EXPECT_TRUE(PythonAccepts(file));
    EXPECT_EQ(Run("python3 -c \"import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); "
                  "sys.exit(z.namelist()[3] != '\\u00e9t\\u00e9.png'.join(['TEXTURE/','']) or "
                  "z.getinfo('MODEL/{X}/big.bin').compress_type != 8)\" '" + file + "'"),
              0);

    TZipFile z;
    z.Open(file, TZipMode::zmRead);
    ASSERT_EQ(z.FileCount(), 4);
    EXPECT_EQ(z.FileNames()[1], "MODEL/{X}/big.bin");
    EXPECT_EQ(z.FileInfo(0).CompressionMethod, 0);
    EXPECT_EQ(z.FileInfo(1).CompressionMethod, 8);
    EXPECT_LT(z.FileInfo(1).CompressedSize, big.size() / 2);
    EXPECT_EQ(z.Read("model/{x}/BIG.BIN"), big);  // ASCII case is ignored
    EXPECT_EQ(z.Read(0), Pattern(1000, 2));
    EXPECT_TRUE(z.Read("empty.txt").empty());
    TBytesStream out;
    TZipHeader local;
    z.Read(3, out, &local);
    EXPECT_EQ(out.Bytes(), Pattern(10, 3));
    EXPECT_EQ(local.FileName, "TEXTURE/\xC3\xA9t\xC3\xA9.png");
    EXPECT_EQ(local.CRC32, z.FileInfo(3).CRC32);
    EXPECT_THROW(z.Read("missing"), EZipFileNotFoundException);
    EXPECT_THROW(z.Add(Bytes{1}, "x"), EZipException);  // read-only
}

TEST_F(ZipTest, MembersFromEverySourceReadBackAlike) {
    // A stream of another kind is deflated as it is read; the bytes of a
    // memory stream (from its position) and bytes in memory are deflated at
    // once, a large member at the fastest level.
    class TOtherStream final : public TStream {
    public:
        explicit TOtherStream(const Bytes& AData) : FData(AData) {}
        std::int64_t Read(void* ABuffer, std::int64_t ACount) override {
            const auto n = std::min<std::int64_t>(ACount, static_cast<std::int64_t>(FData.size() - FAt));
            if (n <= 0) return 0;
            std::memcpy(ABuffer, FData.data() + FAt, static_cast<std::size_t>(n));
            FAt += static_cast<std::size_t>(n);
            return n;
        }
        std::int64_t Write(const void*, std::int64_t) override { return 0; }
        std::int64_t Seek(std::int64_t AOffset, TSeekOrigin) override { return AOffset == 0 ? static_cast<std::int64_t>(FAt) : -1; }

    private:
        const Bytes& FData;
        std::size_t FAt = 0;
    };
    const std::string file = PathOf("sources.zip");
    const Bytes small = Pattern(100000, 4);
    const Bytes large = Pattern((9 << 20) + 3, 5);  // beyond the fastest level's threshold
    TMemoryStream memory;
    memory.WriteBuffer(small.data(), static_cast<std::int64_t>(small.size()));
    memory.SetPosition(1000);
    {
        TZipFile z;
        z.Open(file, TZipMode::zmWrite);
        TOtherStream other(small);
        z.Add(other, "other.bin");
        z.Add(memory, "memory.bin");
        z.Add(large.data(), large.size(), "large.bin");
        z.Add(small.data(), small.size(), "stored.bin", TZipCompression::zcStored);
        z.Add(nullptr, 0, "none.bin");
        z.Close();
    }
    EXPECT_EQ(memory.Position(), memory.Size());
    EXPECT_TRUE(UnzipAccepts(file));
    TZipFile z;
    z.Open(file, TZipMode::zmRead);
    EXPECT_EQ(z.Read("other.bin"), small);
    EXPECT_EQ(z.Read("memory.bin"), Bytes(small.begin() + 1000, small.end()));
    EXPECT_EQ(z.Read("large.bin"), large);
    EXPECT_LT(z.FileInfo(2).CompressedSize, large.size() / 2);
    EXPECT_EQ(z.Read("stored.bin"), small);
    EXPECT_EQ(z.FileInfo(3).CompressedSize, small.size());
    EXPECT_TRUE(z.Read("none.bin").empty());
}

TEST_F(ZipTest, ReadsArchivesWrittenElsewhere) {
    const std::string file = PathOf("py.zip");
    ASSERT_EQ(Run("python3 -c \"import sys,zipfile; z=zipfile.ZipFile(sys.argv[1],'w'); "
                  "z.writestr('a/stored.txt', 'hello', compress_type=zipfile.ZIP_STORED); "
                  "z.writestr('b.txt', 'x'*5000, compress_type=zipfile.ZIP_DEFLATED); "
                  "w=z.open('streamed.txt','w'); w.write(b'streamed data'); w.close(); "
                  "z.comment=b'note'; z.close()\" '" + file + "'"),
              0);
    TZipFile z;
    z.Open(file, TZipMode::zmReadWrite);
    ASSERT_EQ(z.FileCount(), 3);
    EXPECT_EQ(z.Comment, "note");
    const Bytes hello = {'h', 'e', 'l', 'l', 'o'};
    EXPECT_EQ(z.Read("a/stored.txt"), hello);
    EXPECT_EQ(z.Read("b.txt"), Bytes(5000, 'x'));
    const std::string streamed = "streamed data";
    EXPECT_EQ(z.Read("streamed.txt"), Bytes(streamed.begin(), streamed.end()));
    // Appending to it keeps it readable elsewhere.
    z.Add(hello, "added.txt");
    z.Close();
    EXPECT_TRUE(UnzipAccepts(file));
    EXPECT_TRUE(PythonAccepts(file));
}

TEST_F(ZipTest, DeletingMembersInPlace) {
    const std::vector<std::string> names = {"first.bin", "MODEL/middle.bin", "last.bin"};
    const std::vector<Bytes> contents = {Pattern(70000, 11), Pattern(1234, 12), Pattern(5555, 13)};
    for (std::size_t victim = 0; victim < names.size(); ++victim) {
        const std::string file = PathOf("del" + std::to_string(victim) + ".zip");
        std::vector<std::uint32_t> offsets;
        {
            TZipFile z;
            z.Open(file, TZipMode::zmWrite);
            for (std::size_t i = 0; i < names.size(); ++i) z.Add(contents[i], names[i]);
            for (const auto& h : z.FileInfos()) offsets.push_back(h.LocalHeaderOffset);
            offsets.push_back(static_cast<std::uint32_t>(z.EndOfData()));
            z.Close();
        }
        const std::uint32_t removedSize = offsets[victim + 1] - offsets[victim];
        {
            TZipFile z;
            z.Open(file, TZipMode::zmReadWrite);
            ZipFileDelete(z, names[victim] == "MODEL/middle.bin" ? "model/MIDDLE.bin" : names[victim]);
            ASSERT_EQ(z.FileCount(), 2);
            EXPECT_EQ(z.EndOfData(), offsets[3] - removedSize);
            std::size_t k = 0;
            for (std::size_t i = 0; i < names.size(); ++i) {
                if (i == victim) continue;
                const auto& h = z.FileInfo(static_cast<int>(k++));
                EXPECT_EQ(h.FileName, names[i]);
                EXPECT_EQ(h.LocalHeaderOffset, i > victim ? offsets[i] - removedSize : offsets[i]);
            }
            z.Close();
        }
        EXPECT_TRUE(UnzipAccepts(file)) << victim;
        EXPECT_TRUE(PythonAccepts(file)) << victim;
        TZipFile z;
        z.Open(file, TZipMode::zmRead);
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i == victim) EXPECT_EQ(z.IndexOf(names[i]), -1);
            else EXPECT_EQ(z.Read(names[i]), contents[i]) << victim << " " << names[i];
        }
    }

    // A name not in the archive changes no byte.
    const std::string file = PathOf("del0.zip");
    const Bytes before = FileBytes(file);
    {
        TZipFile z;
        z.Open(file, TZipMode::zmReadWrite);
        ZipFileDelete(z, "no-such-member");
        z.Close();
    }
    EXPECT_EQ(FileBytes(file), before);

    // Delete everything, then add again: the archive stays valid throughout.
    {
        TZipFile z;
        z.Open(file, TZipMode::zmReadWrite);
        ZipFileDelete(z, "MODEL/middle.bin");
        ZipFileDelete(z, "last.bin");
        EXPECT_EQ(z.FileCount(), 0);
        EXPECT_EQ(z.EndOfData(), 0);
        z.Add(contents[1], "again.bin");
        z.Close();
    }
    EXPECT_TRUE(UnzipAccepts(file));
    TZipFile z;
    z.Open(file, TZipMode::zmRead);
    EXPECT_EQ(z.Read("again.bin"), contents[1]);
    EXPECT_THROW(ZipFileDelete(z, "again.bin"), EZipException);  // not open for writing
}

// Look-ups by name go through a table of the names: after every change of
// the directory (members added, removed, copied in, the archive closed and
// opened again, rolled back) they find what a pass over the directory
// finds: the first member of the name, ASCII letters without case, and the
// members under a folder in directory order.
TEST_F(ZipTest, LookUpsByNameFollowEveryChange) {
    TMemoryStream stream;
    TZipFile z;
    // What a pass over the directory finds.
    const auto check = [&](const std::string& AStep) {
        for (const std::string name : {"a.bin", "A.BIN", "dir/b.bin", "dir/c.bin", "DIR/D.BIN", "other.bin", "none"}) {
            int first = -1;
            for (int i = 0; i < z.FileCount() && first < 0; ++i) {
                const std::string& have = z.FileInfo(i).FileName;
                if (have.size() == name.size() &&
                    std::equal(have.begin(), have.end(), name.begin(),
                               [](char x, char y) { return std::tolower(x) == std::tolower(y); }))
                    first = i;
            }
            EXPECT_EQ(z.IndexOf(name), first) << AStep << ": " << name;
        }
        std::vector<int> under;
        for (int i = 0; i < z.FileCount(); ++i)
            if (z.FileInfo(i).FileName.rfind("dir/", 0) == 0) under.push_back(i);
        EXPECT_EQ(z.IndicesUnder("dir/"), under) << AStep;
    };
    z.Open(stream, TZipMode::zmWrite);
    for (const char* name : {"a.bin", "dir/b.bin", "A.bin"}) z.Add(Pattern(100, 1), name);
    check("added");
    for (const char* name : {"dir/c.bin", "DIR/d.bin"}) z.Add(Pattern(100, 2), name);
    check("added after a look-up");
    ZipFileDelete(z, "a.BIN");
    check("the first a.bin removed");
    ZipFileDelete(z, std::vector<int>{0, 2});
    check("two removed at once");
    {
        TMemoryStream otherStream;
        TZipFile other;
        other.Open(otherStream, TZipMode::zmWrite);
        for (const char* name : {"other.bin", "dir/b.bin", "a.bin"}) other.Add(Pattern(50, 3), name);
        z.CopyMembers(other, {0, 1, 2});
        other.Close();
    }
    check("copied in");
    z.Close();
    z.Open(stream, TZipMode::zmReadWrite);
    check("opened again");
    z.Add(Pattern(10, 4), "A.BIN");
    ZipFileDelete(z, "dir/b.bin");
    check("changed");
    z.Rollback();
    z.Open(stream, TZipMode::zmRead);
    check("rolled back");
    EXPECT_EQ(z.FileCount(), 5);
}

// A write the file system refuses while a member is added (a full disk, here
// the process's file size limit) names the archive and the cause, whether the
// archive was opened for update by name or over a file stream, or is written
// anew; the archive keeps its members.
TEST_F(ZipTest, FailedWritesNameTheArchiveAndTheCause) {
    const std::string file = PathOf("update.zip");
    const Bytes small = Pattern(1000, 21), big = Pattern(200000, 22);
    const struct {
        const char* What;
        TZipMode Mode;
        bool OverStream;
    } cases[] = {
        {"opened for update by name", TZipMode::zmReadWrite, false},
        {"opened for update over a file stream", TZipMode::zmReadWrite, true},
        {"written anew", TZipMode::zmWrite, false},
    };
    for (const auto& c : cases) {
        {
            TZipFile z;
            z.Open(file, TZipMode::zmWrite);
            z.Add(small, "small.bin");
            z.Close();
        }
        const Bytes before = FileBytes(file);
        std::string message = "<no exception>";
        {
            TFileStream stream(file, fmOpenReadWrite | fmShareDenyNone);
            TZipFile z;
            if (c.OverStream)
                z.Open(stream, c.Mode);
            else
                z.Open(file, c.Mode);
            try {
                TavolinTest::TFileSizeLimit limit(before.size() + 4096);
                z.Add(big, "big.bin", TZipCompression::zcStored);
            } catch (const EStreamError& e) {
                message = e.Message();
            }
            // The update writes its directory behind the members it had; a
            // new archive is abandoned (its destructor closes it).
            if (c.Mode == TZipMode::zmReadWrite) z.Close();
        }
        EXPECT_EQ(message, "Cannot write file \"" + file + "\". File too large") << c.What;
        EXPECT_EQ(FileBytes(file), before) << c.What;
        TZipFile z;
        z.Open(file, TZipMode::zmRead);
        EXPECT_EQ(z.FileNames(), std::vector<std::string>{"small.bin"}) << c.What;
        EXPECT_EQ(z.Read("small.bin"), small) << c.What;
    }
}

// An update whose new directory does not fit (a full disk, here the
// process's file size limit) after its new member did: closing raises the
// write error (the destructor swallows it), and the archive is left as it
// stood before the update, or as it stood after the last removal made before
// the failed addition (members added before that removal stay, those added
// after it go), with every member readable and nothing beside it.
TEST_F(ZipTest, UpdateWhoseDirectoryDoesNotFitKeepsTheArchive) {
    const std::string file = PathOf("update.zip");
    const std::vector<std::string> names = {"first.bin", "MODEL/second.bin", "third.bin"};
    const std::vector<Bytes> contents = {Pattern(3000, 31), Pattern(70000, 32), Pattern(500, 33)};
    const Bytes added = Pattern(20000, 34);
    const Bytes between = Pattern(700, 35);
    const struct {
        const char* What;
        bool OverStream;
        bool ByClose;
        // What the update does before the addition that fails: "0" to "2"
        // remove that member, "a" adds "between.bin".
        std::string Before;
        std::vector<std::string> Kept;
    } cases[] = {
        {"by name, closed", false, true, "", {"first.bin", "MODEL/second.bin", "third.bin"}},
        {"by name, destroyed", false, false, "", {"first.bin", "MODEL/second.bin", "third.bin"}},
        {"over a file stream, closed", true, true, "", {"first.bin", "MODEL/second.bin", "third.bin"}},
        {"over a file stream, destroyed", true, false, "", {"first.bin", "MODEL/second.bin", "third.bin"}},
        {"by name after a removal, closed", false, true, "0", {"MODEL/second.bin", "third.bin"}},
        {"over a file stream after a removal, destroyed", true, false, "0", {"MODEL/second.bin", "third.bin"}},
        {"after an addition, closed", false, true, "a", {"first.bin", "MODEL/second.bin", "third.bin"}},
        {"after an addition and a removal, closed", false, true, "a0", {"MODEL/second.bin", "third.bin", "between.bin"}},
        {"after a removal, an addition and a removal, closed", false, true, "1a0", {"third.bin", "between.bin"}},
        {"after two removals, destroyed", true, false, "20", {"MODEL/second.bin"}},
        {"after removals all round an addition, closed", false, true, "2a01", {"between.bin"}},
    };
    for (const auto& c : cases) {
        {
            TZipFile z;
            z.Open(file, TZipMode::zmWrite);
            for (std::size_t i = 0; i < names.size(); ++i)
                z.Add(contents[i], names[i], i == 1 ? TZipCompression::zcDeflate : TZipCompression::zcStored);
            z.Close();
        }
        const Bytes before = FileBytes(file);
        std::string message = "<no exception>";
        try {
            TFileStream stream(file, fmOpenReadWrite | fmShareDenyNone);
            // The limit holds until the archive is gone.
            std::optional<TavolinTest::TFileSizeLimit> limit;
            TZipFile z;
            if (c.OverStream)
                z.Open(stream, TZipMode::zmReadWrite);
            else
                z.Open(file, TZipMode::zmReadWrite);
            for (const char step : c.Before) {
                if (step == 'a')
                    z.Add(between, "between.bin", TZipCompression::zcStored);
                else
                    ZipFileDelete(z, names[static_cast<std::size_t>(step - '0')]);
            }
            // Room for the new member and a few bytes of the directory.
            const std::int64_t member = 30 + 9 + static_cast<std::int64_t>(added.size());
            limit.emplace(static_cast<rlim_t>(z.EndOfData() + member + 10));
            z.Add(added, "added.bin", TZipCompression::zcStored);
            EXPECT_EQ(z.EndOfData(), z.FileInfos().back().LocalHeaderOffset + member) << c.What;
            if (c.ByClose) z.Close();
        } catch (const EStreamError& e) {
            message = e.Message();
        }
        EXPECT_EQ(message, c.ByClose ? "Cannot write file \"" + file + "\". File too large" : "<no exception>")
            << c.What;
        if (c.Before.find_first_not_of('a') == std::string::npos) {
            EXPECT_EQ(FileBytes(file), before) << c.What;
        }
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(FDir)) left.push_back(entry.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"update.zip"}) << c.What;
        TZipFile z;
        ASSERT_NO_THROW(z.Open(file, TZipMode::zmRead)) << c.What;
        EXPECT_EQ(z.FileNames(), c.Kept) << c.What;
        for (const std::string& name : c.Kept) {
            const auto at = std::find(names.begin(), names.end(), name);
            EXPECT_EQ(z.Read(name), at == names.end() ? between : contents[static_cast<std::size_t>(at - names.begin())])
                << c.What << ": " << name;
        }
    }
}

// Members removed together: each member that stays moves down once, over
// every gap below it, and reads back; the archive opens in other readers. A
// removal that would leave the archive too long for the disk (here the
// process's file size limit) to take its directory on closing removes
// nothing; Rollback then puts the archive back as it was opened, members
// added since included.
TEST_F(ZipTest, MembersRemovedInOnePassAndRolledBack) {
    const std::string file = PathOf("many.zip");
    const std::vector<std::string> names = {"a.bin", "MODEL/b.bin", "c.bin", "d.bin", "e.bin"};
    std::vector<Bytes> contents;
    for (std::size_t i = 0; i < names.size(); ++i)
        contents.push_back(Pattern(i == 0 ? 20 : 3000 * i, 40 + static_cast<unsigned>(i)));
    const Bytes late = Pattern(2500, 49);
    const auto build = [&] {
        TZipFile z;
        z.Open(file, TZipMode::zmWrite);
        for (std::size_t i = 0; i < names.size(); ++i)
            z.Add(contents[i], names[i], i % 2 == 0 ? TZipCompression::zcStored : TZipCompression::zcDeflate);
        z.Close();
    };
    const struct {
        std::vector<int> Removed;  // 5 is the member added after opening
        std::vector<std::string> Kept;
    } cases[] = {
        {{0}, {"MODEL/b.bin", "c.bin", "d.bin", "e.bin", "late.bin"}},
        {{4}, {"a.bin", "MODEL/b.bin", "c.bin", "d.bin", "late.bin"}},
        {{5}, {"a.bin", "MODEL/b.bin", "c.bin", "d.bin", "e.bin"}},
        {{3, 1, 1}, {"a.bin", "c.bin", "e.bin", "late.bin"}},
        {{0, 2, 4}, {"MODEL/b.bin", "d.bin", "late.bin"}},
        {{0, 1, 2, 3, 4, 5}, {}},
        {{}, {"a.bin", "MODEL/b.bin", "c.bin", "d.bin", "e.bin", "late.bin"}},
    };
    for (const auto& c : cases) {
        build();
        {
            TZipFile z;
            z.Open(file, TZipMode::zmReadWrite);
            z.Add(late, "late.bin");
            ZipFileDelete(z, c.Removed);
            z.Close();
        }
        const std::string what = ::testing::PrintToString(c.Removed);
        EXPECT_TRUE(UnzipAccepts(file) || c.Kept.empty()) << what;
        EXPECT_TRUE(PythonAccepts(file)) << what;
        TZipFile z;
        z.Open(file, TZipMode::zmRead);
        EXPECT_EQ(z.FileNames(), c.Kept) << what;
        for (const std::string& name : c.Kept) {
            const auto at = std::find(names.begin(), names.end(), name);
            EXPECT_EQ(z.Read(name), at == names.end() ? late : contents[static_cast<std::size_t>(at - names.begin())])
                << what << ": " << name;
        }
        // Nothing but the members and their directory.
        std::uint64_t members = 0;
        for (int i = 0; i < z.FileCount(); ++i) members += 30 + z.FileInfo(i).FileName.size() + z.FileInfo(i).CompressedSize;
        EXPECT_EQ(static_cast<std::uint64_t>(z.EndOfData()), members) << what;
    }

    // No room for the directory once a small member is gone and a larger
    // one came in over the old directory: nothing moves, and Rollback gives
    // the archive back byte for byte.
    build();
    const Bytes before = FileBytes(file);
    std::string message = "(no exception)";
    {
        TZipFile z;
        z.Open(file, TZipMode::zmReadWrite);
        z.Add(late, "late.bin", TZipCompression::zcStored);
        const std::int64_t size = z.Stream()->Size();
        try {
            TavolinTest::TFileSizeLimit limit(static_cast<rlim_t>(size));
            ZipFileDelete(z, std::vector<int>{0});
        } catch (const EStreamError& e) {
            message = e.Message();
        }
        EXPECT_EQ(z.FileCount(), 6);
        EXPECT_EQ(z.Read("a.bin"), contents[0]);
        z.Rollback();
        EXPECT_EQ(z.Mode(), TZipMode::zmClosed);
    }
    EXPECT_EQ(message, "Cannot write file \"" + file + "\". File too large");
    EXPECT_TRUE(FileBytes(file) == before);
    // A new archive rolled back leaves no file; one read is only closed.
    {
        TZipFile z;
        z.Open(PathOf("new.zip"), TZipMode::zmWrite);
        z.Add(late, "late.bin");
        z.Rollback();
        z.Open(file, TZipMode::zmRead);
        z.Rollback();
    }
    EXPECT_FALSE(fs::exists(PathOf("new.zip")));
    EXPECT_EQ(std::distance(fs::directory_iterator(FDir), fs::directory_iterator()), 1);
    TZipFile z;
    z.Open(file, TZipMode::zmReadWrite);
    EXPECT_THROW(ZipFileDelete(z, std::vector<int>{6}), EListError);
}

// An archive opened for update and closed without a change writes nothing:
// under a file size limit smaller than the archive (where any write fails)
// reading it and closing it leaves it byte for byte, by name and over a
// stream. A changed comment is a change.
TEST_F(ZipTest, UpdateThatChangesNothingWritesNothing) {
    const std::string file = PathOf("same.zip");
    {
        TZipFile z;
        z.Open(file, TZipMode::zmWrite);
        z.Add(Pattern(40000, 41), "a.bin", TZipCompression::zcStored);
        z.Add(Pattern(300, 42), "b.bin");
        z.Close();
    }
    const Bytes before = FileBytes(file);
    for (const bool overStream : {false, true}) {
        std::string message = "<no exception>";
        try {
            TFileStream stream(file, fmOpenReadWrite | fmShareDenyNone);
            TavolinTest::TFileSizeLimit limit(before.size() / 2);
            TZipFile z;
            if (overStream)
                z.Open(stream, TZipMode::zmReadWrite);
            else
                z.Open(file, TZipMode::zmReadWrite);
            EXPECT_EQ(z.Read("b.bin"), Pattern(300, 42));
            z.Close();
        } catch (const Exception& e) {
            message = e.Message();
        }
        EXPECT_EQ(message, "<no exception>") << overStream;
        EXPECT_TRUE(FileBytes(file) == before) << overStream;
    }
    TZipFile z;
    z.Open(file, TZipMode::zmReadWrite);
    z.Comment = "changed";
    z.Close();
    z.Open(file, TZipMode::zmRead);
    EXPECT_EQ(z.Comment, "changed");
}

// Members copied from another archive keep their bytes (not deflated again,
// their sizes and CRCs as they were, a member whose sizes follow its data
// included) and read back; they join the directory in the order asked, after
// the members there, each once; other readers accept the result.
TEST_F(ZipTest, MembersCopiedAsTheyAreFromAnotherArchive) {
    const std::string source = PathOf("source.zip");
    // Written to a stream that cannot seek, every member has its sizes
    // after its data.
    ASSERT_EQ(Run("python3 -c \"import sys,zipfile\n"
                  "class W:\n"
                  "  def __init__(s, f): s.f, s.n = f, 0\n"
                  "  def write(s, b): s.f.write(b); s.n += len(b); return len(b)\n"
                  "  def tell(s): return s.n\n"
                  "  def flush(s): s.f.flush()\n"
                  "f = open(sys.argv[1], 'wb'); z = zipfile.ZipFile(W(f), 'w')\n"
                  "z.writestr('a/stored.txt', 'hello', compress_type=zipfile.ZIP_STORED)\n"
                  "z.writestr('b.txt', 'x'*5000, compress_type=zipfile.ZIP_DEFLATED)\n"
                  "z.writestr('streamed.txt', 'streamed data', compress_type=zipfile.ZIP_DEFLATED)\n"
                  "z.writestr('last.txt', 'y'*300, compress_type=zipfile.ZIP_DEFLATED)\n"
                  "z.close(); f.close()\" '" + source + "'"),
              0);
    TZipFile from;
    from.Open(source, TZipMode::zmRead);
    ASSERT_EQ(from.FileCount(), 4);
    ASSERT_NE(from.FileInfo(2).Flag & 0x08, 0);

    const std::string file = PathOf("copy.zip");
    {
        TZipFile z;
        z.Open(file, TZipMode::zmWrite);
        z.Add(Pattern(2000, 43), "own.bin");
        z.CopyMembers(from, {3, 0, 2, 0, 1});
        EXPECT_THROW(z.CopyMembers(from, {4}), EListError);
        EXPECT_THROW(z.CopyMembers(z, {0}), EZipException);
        z.Close();
    }
    EXPECT_THROW(from.CopyMembers(from, {0}), EZipException);  // open for reading only
    TZipFile z;
    z.Open(file, TZipMode::zmRead);
    EXPECT_EQ(z.FileNames(), (std::vector<std::string>{"own.bin", "last.txt", "a/stored.txt", "streamed.txt", "b.txt"}));
    for (int i = 1; i < z.FileCount(); ++i) {
        const TZipHeader& copied = z.FileInfo(i);
        const int at = from.IndexOf(copied.FileName);
        const TZipHeader& original = from.FileInfo(at);
        EXPECT_EQ(copied.CompressedSize, original.CompressedSize) << copied.FileName;
        EXPECT_EQ(copied.CRC32, original.CRC32) << copied.FileName;
        EXPECT_EQ(copied.Flag, original.Flag) << copied.FileName;
        EXPECT_EQ(z.Read(i), from.Read(at)) << copied.FileName;
    }
    EXPECT_EQ(z.Read("own.bin"), Pattern(2000, 43));
    EXPECT_TRUE(UnzipAccepts(file));
    EXPECT_TRUE(PythonAccepts(file));
}

// Compacting moves the members down over the bytes none of them holds (a
// member replaced, the directory of an earlier update and the room before
// its end record, bytes behind the end), back to back from the stream's
// start, members whose sizes follow their data included: the archive is
// then as long as one written anew with the same members, its directory in
// the same order, every member reads back, and other readers accept it. In
// memory (moved where it lies) and in a file.
TEST_F(ZipTest, CompactingLeavesTheMembersBackToBack) {
    const std::vector<Bytes> contents = {Pattern(3000, 61), Pattern(20000, 62), Pattern(700, 63), Pattern(5000, 64)};
    const std::string streamed = PathOf("streamed.zip");
    ASSERT_EQ(Run("python3 -c \"import sys,zipfile\n"
                  "class W:\n"
                  "  def __init__(s, f): s.f, s.n = f, 0\n"
                  "  def write(s, b): s.f.write(b); s.n += len(b); return len(b)\n"
                  "  def tell(s): return s.n\n"
                  "  def flush(s): s.f.flush()\n"
                  "f = open(sys.argv[1], 'wb'); z = zipfile.ZipFile(W(f), 'w')\n"
                  "z.writestr('m0.bin', 'hello', compress_type=zipfile.ZIP_STORED)\n"
                  "z.writestr('m1.bin', 'x'*5000, compress_type=zipfile.ZIP_DEFLATED)\n"
                  "z.writestr('m2.bin', 'streamed data', compress_type=zipfile.ZIP_DEFLATED)\n"
                  "z.close(); f.close()\" '" + streamed + "'"),
              0);
    // The archive's first state: three members m0..m2.
    const auto own = [&](TStream& s) {
        TZipFile z;
        z.Open(s, TZipMode::zmWrite);
        for (int i = 0; i < 3; ++i) z.Add(contents[static_cast<std::size_t>(i)], "m" + std::to_string(i) + ".bin");
        z.Close();
    };
    const auto other = [&](TStream& s) {
        const Bytes b = FileBytes(streamed);
        s.WriteBuffer(b.data(), static_cast<std::int64_t>(b.size()));
    };
    const struct {
        const char* What;
        std::function<void(TStream&)> First;
        bool Behind;  // bytes behind the end record
    } cases[] = {
        {"own members", own, false},
        {"own members, bytes behind the end", own, true},
        {"members with their sizes after their data", other, false},
    };
    for (const bool inMemory : {true, false})
        for (const auto& c : cases) {
            const std::string what = std::string(c.What) + (inMemory ? ", in memory" : ", in a file");
            const std::string file = PathOf("compact.zip");
            std::unique_ptr<TStream> stream;
            if (inMemory)
                stream = std::make_unique<TMemoryStream>();
            else
                stream = std::make_unique<TFileStream>(file, fmCreate);
            TStream& s = *stream;
            c.First(s);
            if (c.Behind) {
                s.SetPosition(s.Size());
                s.WriteBuffer("left over", 9);
            }
            // An update behind the end: m1 replaced, m3 added; m0 and m2 kept.
            std::map<std::string, Bytes> expected;
            {
                TZipFile stored;
                stored.Open(s, TZipMode::zmRead);
                for (const char* name : {"m0.bin", "m2.bin"}) expected[name] = stored.Read(std::string_view(name));
                TZipFile z;
                z.Open(s, TZipMode::zmAppend);
                z.Add(contents[1], "m1.bin");
                z.Add(contents[3], "m3.bin");
                auto& files = z.FileInfos();
                files.insert(files.begin(), stored.FileInfo(stored.IndexOf("m2.bin")));
                files.insert(files.begin(), stored.FileInfo(stored.IndexOf("m0.bin")));
                stored.Close();
                z.Close();
            }
            expected["m1.bin"] = contents[1];
            expected["m3.bin"] = contents[3];
            const std::int64_t before = s.Size();
            // The same members written anew.
            TMemoryStream anew;
            {
                TZipFile from, to;
                from.Open(s, TZipMode::zmRead);
                to.Open(anew, TZipMode::zmWrite);
                to.CopyMembers(from, {0, 1, 2, 3});
                to.Close();
            }
            {
                TZipFile z;
                z.Open(s, TZipMode::zmReadWrite);
                ZipFileCompact(z);
                EXPECT_EQ(z.FileInfo(0).LocalHeaderOffset, 0u) << what;
                z.Close();
            }
            EXPECT_LT(s.Size(), before) << what;
            EXPECT_EQ(s.Size(), anew.Size()) << what;
            TZipFile z;
            z.Open(s, TZipMode::zmRead);
            EXPECT_EQ(z.FileNames(), (std::vector<std::string>{"m0.bin", "m2.bin", "m1.bin", "m3.bin"})) << what;
            for (const auto& [name, bytes] : expected) EXPECT_EQ(z.Read(std::string_view(name)), bytes) << what << " " << name;
            z.Close();
            if (inMemory) {
                auto& memory = static_cast<TMemoryStream&>(s);
                WriteFile(file, Bytes(memory.Memory(), memory.Memory() + memory.Size()));
            }
            stream.reset();
            EXPECT_TRUE(UnzipAccepts(file)) << what;
            EXPECT_TRUE(PythonAccepts(file)) << what;
        }
    // Only an archive open for writing compacts.
    TMemoryStream s;
    own(s);
    TZipFile z;
    z.Open(s, TZipMode::zmRead);
    EXPECT_THROW(ZipFileCompact(z), EZipException);
}

// An update that appends changes no byte the archive held: until it is
// closed the file reads (here and in other readers) as the archive it was;
// closing makes it the new one, whose end record lies within one disk
// sector; a rollback, or a close that fails on a full disk, cuts the file
// back to what it was, byte for byte.
TEST_F(ZipTest, AppendingUpdateLeavesTheArchiveUntilItsEndRecord) {
    const std::string file = PathOf("append.zip");
    const std::vector<Bytes> contents = {Pattern(3000, 51), Pattern(20000, 52), Pattern(700, 53)};
    const Bytes added = Pattern(9000, 54);
    const auto write = [&] {
        TZipFile z;
        z.Open(file, TZipMode::zmWrite);
        z.Add(contents[0], "first.bin");
        z.Add(contents[1], "second.bin");
        z.Add(contents[2], "third.bin");
        z.Close();
    };
    const auto names = [&](const std::string& AFile) {
        TZipFile z;
        z.Open(AFile, TZipMode::zmRead);
        return z.FileNames();
    };
    const std::vector<std::string> before = {"first.bin", "second.bin", "third.bin"};
    const std::vector<std::string> after = {"first.bin", "third.bin", "added.bin"};
    const struct {
        const char* What;
        int Ending;  // 0 closed, 1 rolled back, 2 closed on a full disk
    } cases[] = {{"closed", 0}, {"rolled back", 1}, {"closed on a full disk", 2}};
    for (const auto& c : cases) {
        write();
        const Bytes old = FileBytes(file);
        std::string message = "<no exception>";
        {
            TZipFile stored;
            stored.Open(file, TZipMode::zmRead);
            TZipFile z;
            z.Open(file, TZipMode::zmAppend);
            z.Add(added, "added.bin");
            EXPECT_EQ(z.Read("added.bin"), added) << c.What;
            // The directory: the members kept where they are, then the new one.
            std::vector<TZipHeader> files = {stored.FileInfo(0), stored.FileInfo(2), z.FileInfo(0)};
            z.FileInfos() = files;
            EXPECT_EQ(names(file), before) << c.What;
            EXPECT_TRUE(PythonAccepts(file)) << c.What;
            EXPECT_EQ(FileBytes(file).size(), old.size() + z.AppendedSize()) << c.What;
            std::optional<TavolinTest::TFileSizeLimit> limit;
            if (c.Ending == 2) limit.emplace(static_cast<rlim_t>(old.size() + z.AppendedSize() + 40));
            try {
                if (c.Ending == 1)
                    z.Rollback();
                else
                    z.Close();
            } catch (const Exception& e) {
                message = e.Message();
            }
        }
        if (c.Ending != 0) {
            EXPECT_EQ(message, c.Ending == 2 ? "Cannot write file \"" + file + "\". File too large" : "<no exception>")
                << c.What;
            EXPECT_TRUE(FileBytes(file) == old) << c.What;
            continue;
        }
        EXPECT_EQ(message, "<no exception>");
        const Bytes now = FileBytes(file);
        EXPECT_TRUE(std::equal(old.begin(), old.end(), now.begin())) << "a byte it held changed";
        const std::size_t endRecord = now.size() - 22;
        EXPECT_EQ(Get32(now, endRecord), 0x06054b50u);
        EXPECT_EQ(endRecord / 512, (now.size() - 1) / 512) << "the end record crosses a sector";
        ASSERT_EQ(names(file), after);
        TZipFile z;
        z.Open(file, TZipMode::zmRead);
        EXPECT_EQ(z.Read("first.bin"), contents[0]);
        EXPECT_EQ(z.Read("third.bin"), contents[2]);
        EXPECT_EQ(z.Read("added.bin"), added);
        EXPECT_TRUE(UnzipAccepts(file));
        EXPECT_TRUE(PythonAccepts(file));
    }

    // Members it held cannot move: only those it appended.
    write();
    TZipFile stored;
    stored.Open(file, TZipMode::zmRead);
    TZipFile z;
    z.Open(file, TZipMode::zmAppend);
    z.Add(added, "added.bin");
    z.Add(contents[2], "again.bin");
    ZipFileDelete(z, "added.bin");
    EXPECT_EQ(z.Read("again.bin"), contents[2]);
    z.FileInfos().insert(z.FileInfos().begin(), stored.FileInfo(0));
    EXPECT_THROW(ZipFileDelete(z, "again.bin"), EZipException);
    z.Rollback();
}

namespace {

// An archive of two members with a comment, as a member may hold it.
Bytes StoredArchive() {
    TMemoryStream m;
    TZipFile z;
    z.Open(m, TZipMode::zmWrite);
    z.Add(Bytes(40, 'x'), "inner.bin");
    z.Add(Bytes(20, 'y'), "other.bin", TZipCompression::zcStored);
    z.Comment = "inner";
    z.Close();
    return Bytes(m.Memory(), m.Memory() + m.Size());
}

// The start of a member an appending update was writing when it was cut
// off: its local header, which gets its sizes once the data is written,
// its name, then the data written so far.
Bytes CutOffMember(const Bytes& AData) {
    Bytes b(30, 0);
    b[0] = 0x50, b[1] = 0x4b, b[2] = 3, b[3] = 4, b[4] = 20, b[8] = 8, b[26] = 9;
    const std::string name = "store.bin";
    b.insert(b.end(), name.begin(), name.end());
    b.insert(b.end(), AData.begin(), AData.end());
    return b;
}

}  // namespace

// Bytes after an archive's end record (an update cut off before its own end
// record) that hold the record's signature by chance, or whole archives of
// their own that give their directory further down, give way to the end
// record before them; an archive whose only end record is damaged still
// fails with that record's fault.
TEST_F(ZipTest, EndRecordsThatDoNotHoldTogetherGiveWayToAnEarlierOne) {
    const TOneMember one = OneMember(Pattern(5000, 61), "member.bin", TZipCompression::zcDeflate);
    const struct {
        const char* What;
        Bytes After;
    } cases[] = {
        {"a signature alone", {0x50, 0x4b, 0x05, 0x06, 1, 2, 3}},
        {"a whole record pointing nowhere",
         {0x50, 0x4b, 0x05, 0x06, 0, 0, 0, 0, 1, 0, 1, 0, 0x40, 0, 0, 0, 0xF0, 0xFF, 0, 0, 0, 0}},
        {"a record over a directory of junk", [] {
             Bytes b(300, 0x41);
             const Bytes end = {0x50, 0x4b, 0x05, 0x06, 0, 0, 0, 0, 1, 0, 1, 0, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0};
             b.insert(b.end(), end.begin(), end.end());
             return b;
         }()},
        // An update that appended more than the last 64 KiB, where end
        // records are looked for first, cut off in its data or its
        // directory.
        {"200 KiB of a member's data", Pattern(200 << 10, 62)},
        {"a member and part of its directory, with a record inside", [] {
             Bytes b = Pattern(100 << 10, 63);
             for (int i = 0; i < 2000; ++i) {
                 const Bytes central = {0x50, 0x4b, 0x01, 0x02, 20, 0, 20, 0, 0, 0, 8, 0};
                 b.insert(b.end(), central.begin(), central.end());
                 b.insert(b.end(), 34, 0x42);
             }
             const Bytes end = {0x50, 0x4b, 0x05, 0x06, 0, 0, 0, 0, 1, 0, 1, 0, 46, 0, 0, 0, 0, 0, 0, 0, 0, 0};
             b.insert(b.begin() + 4000, end.begin(), end.end());
             return b;
         }()},
        // A member whose data holds whole archives of its own, stored as
        // they are: an empty archive's record holds together wherever it
        // lies unless it must end its directory.
        {"an empty archive in the last 64 KiB", [] {
             Bytes b = Pattern(30 << 10, 64);
             const Bytes end = {0x50, 0x4b, 0x05, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
             b.insert(b.begin() + 10000, end.begin(), end.end());
             return b;
         }()},
        {"an empty archive further back", [] {
             Bytes b = Pattern(200 << 10, 65);
             const Bytes end = {0x50, 0x4b, 0x05, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
             b.insert(b.begin() + 20000, end.begin(), end.end());
             return b;
         }()},
        // Or a whole archive (with a comment) as the last thing written,
        // in the data of the member being written: its record, the last in
        // the file and reaching to its end, gives its directory as ending
        // further down, where the archive starts for other readers.
        {"a whole archive at the end", [] {
             Bytes b = CutOffMember(Pattern(3000, 67));
             const Bytes inner = StoredArchive();
             b.insert(b.end(), inner.begin(), inner.end());
             return b;
         }()},
        {"a whole archive at the end of more than 64 KiB", [] {
             Bytes b = CutOffMember(Pattern(100 << 10, 68));
             const Bytes inner = StoredArchive();
             b.insert(b.end(), inner.begin(), inner.end());
             return b;
         }()},
        {"more records of other archives than are tried", [] {
             Bytes b = Pattern(200 << 10, 66);
             const Bytes end = {0x50, 0x4b, 0x05, 0x06, 1, 0, 1, 0, 1, 0, 1, 0, 46, 0, 0, 0, 0, 0, 0, 0, 0, 0};
             for (int i = 0; i < 40; ++i) b.insert(b.begin() + 1000 + i * 5000, end.begin(), end.end());
             return b;
         }()},
    };
    for (const auto& c : cases) {
        Bytes data = one.Archive;
        // The junk's directory offset is read from its own place.
        Bytes after = c.After;
        if (after.size() >= 22 && Get32(after, after.size() - 22) == 0x06054b50u && after.size() > 22)
            Put32(after, after.size() - 6, static_cast<std::uint32_t>(data.size()));
        data.insert(data.end(), after.begin(), after.end());
        TBytesStream stream(data);
        TZipFile z;
        ASSERT_NO_THROW(z.Open(stream, TZipMode::zmRead)) << c.What;
        ASSERT_EQ(z.FileCount(), 1) << c.What;
        EXPECT_EQ(z.Read("member.bin"), Pattern(5000, 61)) << c.What;
        EXPECT_EQ(z.ArchiveEnd(), static_cast<std::int64_t>(one.Archive.size())) << c.What;
    }
    Bytes damaged = one.Archive;
    Put32(damaged, damaged.size() - 6, 0x7FFFFFF0u);
    TBytesStream stream(damaged);
    TZipFile z;
    try {
        z.Open(stream, TZipMode::zmRead);
        ADD_FAILURE() << "a damaged archive opened";
    } catch (const EZipException& e) {
        EXPECT_EQ(e.Message(), "damaged zip archive: central directory outside the archive");
    }
}

TEST_F(ZipTest, EmptyStreamAndMemoryArchives) {
    TMemoryStream m;
    {
        TZipFile z;
        z.Open(m, TZipMode::zmReadWrite);
        EXPECT_EQ(z.FileCount(), 0);
        z.Close();
    }
    EXPECT_EQ(m.Size(), 22);
    {
        TZipFile z;
        z.Open(m, TZipMode::zmReadWrite);
        EXPECT_EQ(z.FileCount(), 0);
        z.Add(Bytes{1, 2, 3}, "dup.bin");
        z.Add(Bytes{4, 5}, "DUP.bin");
    }  // the destructor closes
    TZipFile z;
    z.Open(m, TZipMode::zmRead);
    ASSERT_EQ(z.FileCount(), 2);
    EXPECT_EQ(z.Read("dup.bin"), (Bytes{1, 2, 3}));  // the first match wins
}

// The zip64 locator's signature inside the directory (here at the end of the
// last member's name, right before the end record) is a name's bytes, not a
// locator: the archive opens; a zip64 end record and its locator behind the
// directory make the archive one of the zip64 form.
TEST_F(ZipTest, ALocatorSignatureInANameIsNoZip64Archive) {
    const std::string name = std::string("dir/PK\x06\x07") + std::string(16, 'x');
    TMemoryStream m;
    {
        TZipFile z;
        z.Open(m, TZipMode::zmWrite);
        z.Add(Pattern(100, 71), name);
        z.Close();
    }
    Bytes b(m.Memory(), m.Memory() + m.Size());
    ASSERT_EQ(Get32(b, b.size() - 22 - 20), 0x07064b50u);
    {
        TBytesStream s(b);
        TZipFile z;
        ASSERT_NO_THROW(z.Open(s, TZipMode::zmRead));
        EXPECT_EQ(z.Read(name), Pattern(100, 71));
    }
    // A locator alone behind the directory (no zip64 end record before it)
    // is bytes where the end record's directory should end.
    const std::size_t end = b.size() - 22;
    Bytes locator = {0x50, 0x4b, 0x06, 0x07};
    locator.resize(20, 0);
    {
        Bytes alone = b;
        alone.insert(alone.begin() + static_cast<std::ptrdiff_t>(end), locator.begin(), locator.end());
        TBytesStream s(alone);
        TZipFile z;
        try {
            z.Open(s, TZipMode::zmRead);
            ADD_FAILURE() << "a directory that does not end at its end record opened";
        } catch (const EZipException& e) {
            EXPECT_EQ(e.Message(), "damaged zip archive: bad central directory record");
        }
    }
    // A zip64 end record and its locator there (the zip64 form, the end
    // record giving its values as all ones) make a zip64 archive, which
    // reads, with bytes before it too; a member it gives as 4 GiB or larger
    // is refused, saying so.
    const std::size_t directory = Get32(b, end + 16), directorySize = Get32(b, end + 12);
    const auto zip64 = [&](const Bytes& AArchive, std::size_t ADirectorySize) {
        const std::size_t at = AArchive.size() - 22;
        Bytes record(56, 0);
        Put32(record, 0, 0x06064b50);
        Put32(record, 4, 44);
        Put16(record, 12, 45);
        Put32(record, 24, 1);
        Put32(record, 32, 1);
        Put32(record, 40, static_cast<std::uint32_t>(ADirectorySize));
        Put32(record, 48, static_cast<std::uint32_t>(directory));
        Bytes locator64 = locator;
        Put32(locator64, 8, static_cast<std::uint32_t>(at));
        Put32(locator64, 16, 1);
        Bytes out(AArchive.begin(), AArchive.begin() + static_cast<std::ptrdiff_t>(at));
        out.insert(out.end(), record.begin(), record.end());
        out.insert(out.end(), locator64.begin(), locator64.end());
        Bytes tail(AArchive.begin() + static_cast<std::ptrdiff_t>(at), AArchive.end());
        Put16(tail, 8, 0xFFFF);
        Put16(tail, 10, 0xFFFF);
        Put32(tail, 12, 0xFFFFFFFFu);
        Put32(tail, 16, 0xFFFFFFFFu);
        out.insert(out.end(), tail.begin(), tail.end());
        return out;
    };
    for (const std::size_t before : {0, 1000}) {
        Bytes form = zip64(b, directorySize);
        form.insert(form.begin(), before, '#');
        TBytesStream s(form);
        TZipFile z;
        ASSERT_NO_THROW(z.Open(s, TZipMode::zmRead)) << before;
        EXPECT_EQ(z.ArchiveStart(), static_cast<std::int64_t>(before));
        EXPECT_EQ(z.Read(name), Pattern(100, 71)) << before;
    }
    // The member's sizes as all ones, and 20 GiB in its zip64 field.
    Bytes large(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(end));
    Bytes field = {0x01, 0x00, 16, 0};
    field.resize(20, 0);
    for (const std::size_t at : {4u, 12u}) field[at + 4] = 5;
    Put32(large, directory + 20, 0xFFFFFFFFu);
    Put32(large, directory + 24, 0xFFFFFFFFu);
    Put16(large, directory + 30, static_cast<std::uint32_t>(field.size()));
    large.insert(large.end(), field.begin(), field.end());
    large.insert(large.end(), b.begin() + static_cast<std::ptrdiff_t>(end), b.end());
    TBytesStream s(zip64(large, directorySize + field.size()));
    TZipFile z;
    try {
        z.Open(s, TZipMode::zmRead);
        ADD_FAILURE() << "a member of 20 GiB opened";
    } catch (const EZipException& e) {
        EXPECT_EQ(e.Message(), "member \"" + name + "\" of the zip64 archive is 4 GiB or larger (21474836480 bytes, "
                               "21474836480 packed), which is not supported");
    }
}

namespace {

std::string Hex(const Bytes& ABytes) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(ABytes.size() * 2);
    for (const std::uint8_t c : ABytes) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

// An archive's members as a reader gives them, in directory order: each
// name with its bytes in hex, or "!" for a member that does not read.
using TMembers = std::vector<std::pair<std::string, std::string>>;

std::vector<std::string> NamesOf(const TMembers& AMembers) {
    std::vector<std::string> names;
    for (const auto& m : AMembers) names.push_back(m.first);
    return names;
}

// What the engine makes of an archive file; nothing when it does not open.
std::optional<TMembers> OurReading(const std::string& AFile) {
    TZipFile z;
    try {
        z.Open(AFile, TZipMode::zmRead);
    } catch (const EZipException&) {
        return std::nullopt;
    }
    TMembers members;
    for (int i = 0; i < z.FileCount(); ++i) {
        std::string bytes;
        try {
            bytes = Hex(z.Read(i));
        } catch (const EZipException&) {
            bytes = "!";
        }
        members.emplace_back(z.FileInfo(i).FileName, bytes);
    }
    return members;
}

// What Python's zipfile (the members and their bytes) and Info-ZIP unzip
// (the names) make of an archive file; nothing from a reader that does not
// open it.
struct TOtherReading {
    std::optional<TMembers> Python;
    std::string PythonComment;
    std::optional<std::vector<std::string>> Unzip;
};

// Each reader runs once for all the files; its scripts and output go to
// AWork.
std::map<std::string, TOtherReading> OtherReadings(const std::vector<std::string>& AFiles, const fs::path& AWork) {
    std::string files;
    for (const std::string& f : AFiles) files += " '" + f + "'";
    const std::string python = (AWork / "read.py").string(), pythonOut = (AWork / "python.txt").string();
    const std::string unzip = (AWork / "read.sh").string(), unzipOut = (AWork / "unzip.txt").string();
    std::ofstream(python) << "import sys, zipfile\n"
                             "out = open(sys.argv[1], 'w')\n"
                             "for path in sys.argv[2:]:\n"
                             "    out.write('FILE %s\\n' % path)\n"
                             "    try:\n"
                             "        z = zipfile.ZipFile(path)\n"
                             "    except Exception:\n"
                             "        out.write('FAIL\\n')\n"
                             "        continue\n"
                             "    out.write('C %s\\n' % z.comment.hex())\n"
                             "    for i in z.infolist():\n"
                             "        try:\n"
                             "            data = z.read(i).hex()\n"
                             "        except Exception:\n"
                             "            data = '!'\n"
                             "        out.write('M %s %s\\n' % (i.filename.encode('utf-8').hex(), data))\n";
    std::ofstream(unzip) << "for f in \"$@\"; do echo \"FILE $f\"; unzip -Z1 \"$f\" 2>/dev/null; echo \"RC $?\"; done\n";
    EXPECT_EQ(std::system(("python3 '" + python + "' '" + pythonOut + "'" + files).c_str()), 0);
    EXPECT_EQ(std::system(("sh '" + unzip + "'" + files + " > '" + unzipOut + "'").c_str()), 0);

    std::map<std::string, TOtherReading> readings;
    const auto unhex = [](const std::string& AHex) {
        std::string s;
        for (std::size_t i = 0; i + 1 < AHex.size(); i += 2) s += static_cast<char>(std::stoi(AHex.substr(i, 2), nullptr, 16));
        return s;
    };
    std::ifstream in(pythonOut);
    std::string line, file;
    while (std::getline(in, line)) {
        if (line.rfind("FILE ", 0) == 0) {
            file = line.substr(5);
            readings[file].Python = TMembers{};
        } else if (line == "FAIL") {
            readings[file].Python.reset();
        } else if (line.rfind("C ", 0) == 0) {
            readings[file].PythonComment = unhex(line.substr(2));
        } else if (line.rfind("M ", 0) == 0) {
            const std::size_t space = line.find(' ', 2);
            readings[file].Python->emplace_back(unhex(line.substr(2, space - 2)), line.substr(space + 1));
        }
    }
    std::ifstream listed(unzipOut);
    std::vector<std::string> names;
    while (std::getline(listed, line)) {
        if (line.rfind("FILE ", 0) == 0) {
            file = line.substr(5);
            names.clear();
        } else if (line.rfind("RC ", 0) == 0) {
            // 1: warnings only (bytes before the archive, an empty one).
            const int rc = std::stoi(line.substr(3));
            if (rc == 0 || rc == 1) readings[file].Unzip = names;
        } else if (line != "Empty zipfile.") {
            names.push_back(line);
        }
    }
    return readings;
}

}  // namespace

// Archives written by Python's zipfile (and a few laid out by an update that
// appended, built here) read as Python and unzip read them wherever the two
// agree: by the last end record that is whole. So a stored member holding a
// directory and an end record whose comment reaches to the file's end is a
// member like any other, wherever it lies and also where a removal would
// make that record end its directory and the file; an end record in the
// archive's comment is the one read. An update, a removal (by name, and of
// the first and the last member in one pass) and a compaction keep the
// members the engine read, for every reader; one refused leaves the file
// byte for byte as it was.
TEST_F(ZipTest, ArchivesReadAsPythonAndUnzipReadThem) {
    std::ofstream(PathOf("make.py")) << R"PY(import io, os, struct, sys, zipfile
d = sys.argv[1]
T = (2020, 1, 2, 3, 4, 6)
STORED, DEFLATED = zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED
A, B, C = b"alpha " * 40, b"bravo " * 10, b"charlie " * 30
def archive(members, comment=b""):
    f = io.BytesIO()
    with zipfile.ZipFile(f, "w") as z:
        for name, data, method in members:
            i = zipfile.ZipInfo(name, T)
            i.compress_type = method
            z.writestr(i, data)
        z.comment = comment
    return f.getvalue()
def put(name, data):
    with open(os.path.join(d, name + ".zip"), "wb") as f:
        f.write(data)
def end(entries, size, offset, comment):
    return struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, entries, entries, size, offset, comment)
# The directory records of an archive without a comment, by name, and the
# members' offsets.
def records(data):
    size, offset = struct.unpack_from("<II", data, len(data) - 10)
    out, p = {}, offset
    while p < offset + size:
        n, m, k = struct.unpack_from("<HHH", data, p + 28)
        out[data[p + 46:p + 46 + n].decode()] = data[p:p + 46 + n + m + k]
        p += 46 + n + m + k
    return out
def offsets(data):
    return {name: struct.unpack_from("<I", r, 42)[0] for name, r in records(data).items()}
three = [("a.txt", A, DEFLATED), ("b.txt", B, STORED), ("c.txt", C, DEFLATED)]
plain = archive(three)
put("plain", plain)
# holder.bin (stored) holds a directory of one member, fake.txt (another
# member's bytes), and an end record giving it whose comment reaches to the
# file's end; with gone, they do so once that member is removed.
FAKE = 16 + 46 + 8 + 22 + 16
def holding(names, holder):
    data = {"a.txt": (A, DEFLATED), "b.txt": (B, STORED), "c.txt": (C, DEFLATED), "holder.bin": (holder, STORED)}
    return archive([(n,) + data[n] for n in names])
def fake(names, gone=None):
    first = holding(names, bytes(FAKE))
    at, size, shift = offsets(first)["holder.bin"] + 30 + len("holder.bin") + 16, len(first), 0
    if gone:
        shift = min(o for o in offsets(first).values() if o > offsets(first)[gone]) - offsets(first)[gone]
        size -= shift + len(records(first)[gone])
    source = next(n for n in names if n not in (gone, "holder.bin"))
    offset = offsets(first)[source]
    if gone and offset > offsets(first)[gone]:
        offset -= shift
    r = records(first)[source]
    record = r[:28] + struct.pack("<HHH", 8, 0, 0) + r[34:42] + struct.pack("<I", offset) + b"fake.txt"
    at -= shift
    holder = b"H" * 16 + record + end(1, len(record), at, size - (at + len(record)) - 22) + b"T" * 16
    assert len(holder) == FAKE
    data = holding(names, holder)
    assert len(data) == len(first)
    return data
put("fake-middle", fake(["a.txt", "holder.bin", "c.txt"]))
put("fake-last", fake(["a.txt", "c.txt", "holder.bin"]))
put("fake-after-removal", fake(["a.txt", "b.txt", "holder.bin", "c.txt"], "a.txt"))
E = end(0, 0, 0, 0)
put("inner-zip", archive([("a.txt", A, DEFLATED), ("inner.zip", archive([("x.txt", b"inner", DEFLATED)]), STORED),
                          ("c.txt", C, DEFLATED)]))
put("inner-empty", archive([("a.txt", A, DEFLATED), ("empty.zip", E, STORED), ("c.txt", C, DEFLATED)]))
put("comment-inside", archive(three, b"before " + E + b" after"))
put("comment-end", archive(three, b"before " + E))
put("comment-end-alone", archive([], b"before " + E))
put("comment-end-behind", archive(three, b"before " + E) + b"y" * 23)
put("comment-early", archive(three, b"before " + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0, 0, 5, 0, 0)))
two = records(plain)["a.txt"] + records(plain)["c.txt"]
put("comment-directory", archive(three, two + end(2, len(two), len(plain), 0)))
put("comment-directory-early", archive(three, two + end(2, len(two), len(plain) - 1, 0)))
put("comment-signature", archive(three, b"before PK\x05\x06abc"))
put("prepended", b"S" * 1000 + plain)
past = bytearray(archive(three, b"hello"))
struct.pack_into("<H", past, len(past) - 7, 50)
put("comment-past-end", bytes(past))
put("behind", plain + b"y" * 100)
put("behind-empty", plain + b"y" * 100 + E + b"z" * 200)
)PY";
    ASSERT_EQ(Run("python3 '" + PathOf("make.py") + "' '" + FDir.string() + "'"), 0);

    const Bytes added = Pattern(300, 81);
    enum class TOp { Update, RemoveByName, RemoveInOnePass, Compact };
    const struct {
        TOp Op;
        char Letter;
    } ops[] = {{TOp::Update, 'u'}, {TOp::RemoveByName, 'n'}, {TOp::RemoveInOnePass, 'p'}, {TOp::Compact, 'c'}};
    // Applies an operation to an archive file: false when it is refused.
    const auto apply = [&](const std::string& AFile, TOp AOp) {
        TZipFile z;
        z.Open(AFile, TZipMode::zmReadWrite);
        try {
            const int count = z.FileCount();
            switch (AOp) {
                case TOp::Update: z.Add(added, "added.txt"); break;
                case TOp::RemoveByName:
                    if (count > 0) ZipFileDelete(z, std::string(z.FileInfo(0).FileName));
                    break;
                case TOp::RemoveInOnePass:
                    if (count > 0) ZipFileDelete(z, std::vector<int>{0, count - 1});
                    break;
                case TOp::Compact: ZipFileCompact(z); break;
            }
            z.Close();
            return true;
        } catch (const EZipException&) {
            z.Rollback();
            return false;
        }
    };
    // The members an operation leaves.
    const auto after = [&](TMembers AMembers, TOp AOp) {
        switch (AOp) {
            case TOp::Update: AMembers.emplace_back("added.txt", Hex(added)); break;
            case TOp::RemoveByName:
                if (!AMembers.empty()) AMembers.erase(AMembers.begin());
                break;
            case TOp::RemoveInOnePass:
                if (!AMembers.empty()) AMembers.pop_back();
                if (!AMembers.empty()) AMembers.erase(AMembers.begin());
                break;
            case TOp::Compact: break;
        }
        return AMembers;
    };

    // Laid out by an update that appended: first.bin, then second.bin
    // (stored) behind the first directory, and a directory of both. A
    // comment goes in after writing, over as many spaces.
    const auto appended = [&](const Bytes& ASecond, const std::string& AComment) {
        TMemoryStream m;
        {
            TZipFile z;
            z.Open(m, TZipMode::zmWrite);
            z.Add(Pattern(100, 72), "first.bin");
            z.Close();
        }
        TZipFile stored;
        stored.Open(m, TZipMode::zmRead);
        const TZipHeader first = stored.FileInfo(0);
        stored.Close();
        TZipFile z;
        z.Open(m, TZipMode::zmAppend);
        z.Add(ASecond, "second.bin", TZipCompression::zcStored);
        z.FileInfos().insert(z.FileInfos().begin(), first);
        z.Comment = std::string(AComment.size(), ' ');
        z.Close();
        Bytes b(m.Memory(), m.Memory() + m.Size());
        std::copy(AComment.begin(), AComment.end(), b.end() - static_cast<std::ptrdiff_t>(AComment.size()));
        return b;
    };
    const auto endRecord = [](std::size_t AEntries, std::size_t ASize, std::size_t AOffset, std::size_t AComment) {
        Bytes end(22, 0);
        Put32(end, 0, 0x06054b50);
        Put16(end, 8, static_cast<std::uint32_t>(AEntries));
        Put16(end, 10, static_cast<std::uint32_t>(AEntries));
        Put32(end, 12, static_cast<std::uint32_t>(ASize));
        Put32(end, 16, static_cast<std::uint32_t>(AOffset));
        Put16(end, 20, static_cast<std::uint32_t>(AComment));
        return end;
    };
    const Bytes second = Pattern(50, 73);
    const Bytes bare = appended(second, "");
    const std::size_t size = bare.size();
    // The size the archive takes after an operation.
    const auto sizeAfter = [&](TOp AOp) {
        WriteFile(PathOf("dry.zip"), bare);
        EXPECT_TRUE(apply(PathOf("dry.zip"), AOp));
        return static_cast<std::size_t>(fs::file_size(PathOf("dry.zip")));
    };
    const std::size_t directory = Get32(bare, size - 6);
    // An empty archive's end record in second.bin's bytes, 10 bytes in:
    // either it ends its directory and reaches to the file's end once the
    // archive is compacted (second.bin then lies right behind first.bin),
    // or it does so where it lies once a member is added.
    const std::size_t secondAt = Get32(bare, directory + 46 + 9 + 42);
    const std::size_t at = secondAt + 30 + 10 + 10;
    const std::size_t down = secondAt - (30 + 9 + Get32(bare, directory + 20));
    const std::size_t packedSize = sizeAfter(TOp::Compact), updatedSize = sizeAfter(TOp::Update);
    const auto holding = [&](const Bytes& ARecord) {
        Bytes data = second;
        std::copy(ARecord.begin(), ARecord.end(), data.begin() + 10);
        return appended(data, "");
    };
    WriteFile(PathOf("appended-compacted-record.zip"),
              holding(endRecord(0, 0, at - down, packedSize - (at - down) - 22)));
    WriteFile(PathOf("appended-updated-record.zip"), holding(endRecord(0, 0, at, updatedSize - at - 22)));
    // The comment: first.bin's directory record and an end record giving
    // it, which ends that directory where it lies (at the file's end).
    const Bytes record(bare.begin() + static_cast<std::ptrdiff_t>(directory),
                       bare.begin() + static_cast<std::ptrdiff_t>(directory + 46 + 9));
    const std::size_t commented = appended(second, std::string(record.size() + 22, ' ')).size();
    Bytes comment = record;
    const Bytes commentEnd = endRecord(1, record.size(), commented - 22 - record.size(), 0);
    comment.insert(comment.end(), commentEnd.begin(), commentEnd.end());
    WriteFile(PathOf("appended-comment-directory.zip"), appended(second, std::string(comment.begin(), comment.end())));

    const std::vector<std::string> three = {"a.txt", "b.txt", "c.txt"};
    const struct {
        const char* File;
        std::vector<std::string> Names;  // as the engine reads them
        bool Agree;                      // Python and unzip read them so
        const char* Refused;             // the operations refused (letters of ops)
    } rows[] = {
        {"plain", three, true, ""},
        {"fake-middle", {"a.txt", "holder.bin", "c.txt"}, true, ""},
        {"fake-last", {"a.txt", "c.txt", "holder.bin"}, true, ""},
        {"fake-after-removal", {"a.txt", "b.txt", "holder.bin", "c.txt"}, true, ""},
        {"inner-zip", {"a.txt", "inner.zip", "c.txt"}, true, ""},
        {"inner-empty", {"a.txt", "empty.zip", "c.txt"}, true, ""},
        {"comment-inside", {}, true, ""},
        {"comment-end", {}, true, ""},
        {"comment-end-alone", {}, true, ""},
        // Bytes behind the archive's end too: the record in its comment
        // still lies within it.
        {"comment-end-behind", {}, true, ""},
        {"comment-directory", {"a.txt", "c.txt"}, true, ""},
        // Its members' local headers lie one byte early: they read for no
        // reader, and a compaction, which measures them by those headers,
        // is refused.
        {"comment-directory-early", {"a.txt", "c.txt"}, true, "c"},
        // Python and unzip differ on these (an end record in the comment
        // that does not hold together, a signature alone): the engine reads
        // by the archive's own record, and writes no archive whose comment
        // holds the signature.
        {"comment-early", three, false, "unpc"},
        {"comment-signature", three, false, "unpc"},
        {"prepended", three, true, ""},
        {"comment-past-end", three, true, ""},
        {"behind", three, true, ""},
        // Bytes behind the archive's end, as an update cut off before its
        // end record leaves them, hold an empty archive's record: the other
        // readers take that, the engine the archive before them.
        {"behind-empty", three, false, ""},
        {"appended-compacted-record", {"first.bin", "second.bin"}, true, ""},
        {"appended-updated-record", {"first.bin", "second.bin"}, true, ""},
        {"appended-comment-directory", {"first.bin"}, true, ""},
    };

    struct TDone {
        std::string File;
        bool Refused = false;
        Bytes Before;
        std::optional<TMembers> Ours;
    };
    std::vector<std::string> read;
    std::vector<std::optional<TMembers>> ours;
    std::vector<std::vector<TDone>> done;
    for (const auto& row : rows) {
        const std::string file = PathOf(std::string(row.File) + ".zip");
        read.push_back(file);
        ours.push_back(OurReading(file));
        done.emplace_back();
        if (!ours.back().has_value()) continue;
        for (const auto& op : ops) {
            TDone d;
            d.File = PathOf(std::string(row.File) + "." + op.Letter + ".zip");
            d.Before = FileBytes(file);
            WriteFile(d.File, d.Before);
            d.Refused = !apply(d.File, op.Op);
            d.Ours = OurReading(d.File);
            read.push_back(d.File);
            done.back().push_back(std::move(d));
        }
    }
    const std::map<std::string, TOtherReading> others = OtherReadings(read, FDir);
    for (std::size_t r = 0; r < std::size(rows); ++r) {
        const auto& row = rows[r];
        SCOPED_TRACE(row.File);
        const TOtherReading& other = others.at(PathOf(std::string(row.File) + ".zip"));
        EXPECT_TRUE(ours[r].has_value());
        if (!ours[r].has_value()) continue;
        EXPECT_EQ(NamesOf(*ours[r]), row.Names);
        if (row.Agree) {
            EXPECT_EQ(other.Python, ours[r]);
            EXPECT_EQ(other.Unzip, row.Names);
        }
        for (std::size_t o = 0; o < std::size(ops); ++o) {
            const TDone& d = done[r][o];
            SCOPED_TRACE(std::string("operation ") + ops[o].Letter);
            EXPECT_EQ(d.Refused, std::strchr(row.Refused, ops[o].Letter) != nullptr);
            if (d.Refused) {
                EXPECT_TRUE(FileBytes(d.File) == d.Before);
                continue;
            }
            const TMembers expected = after(*ours[r], ops[o].Op);
            EXPECT_EQ(d.Ours, expected);
            EXPECT_EQ(others.at(d.File).Python, expected);
            EXPECT_EQ(others.at(d.File).Unzip, NamesOf(expected));
        }
    }
}

// No archive is written whose end record or comment holds an end record's
// signature behind its own: other readers take the last one for the
// archive's, or fail on it. Written new, updated in place, appended to,
// with members removed or moved down, the write is refused, the removal or
// the compaction at once, and the file stays byte for byte as it was; a
// comment without the whole signature is written.
TEST_F(ZipTest, NoCommentHoldingAnEndRecordSignatureIsWritten) {
    const std::string empty("PK\x05\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22);
    const std::string early("PK\x05\x06\0\0\0\0\0\0\0\0\x05\0\0\0\0\0\0\0\0\0", 22);
    const struct {
        const char* What;
        std::string Comment;
        bool Written;
    } comments[] = {
        {"an empty archive's record inside", "before " + empty + " after", false},
        {"an empty archive's record at the end", "before " + empty, false},
        {"an empty archive's record alone", empty, false},
        {"a record giving a directory before the archive", "before " + early, false},
        {"a signature at the end", "before PK\x05\x06", false},
        {"a signature alone", "PK\x05\x06", false},
        {"a zip64 locator's signature", "before PK\x06\x07 after", true},
        {"three bytes of the signature", "PK\x05", true},
    };
    const std::string file = PathOf("a.zip");
    const auto write = [&](const std::string& AComment) {
        TZipFile z;
        z.Open(file, TZipMode::zmWrite);
        z.Add(Pattern(100, 91), "first.bin");
        z.Add(Pattern(200, 92), "second.bin");
        z.Comment = AComment;
        z.Close();
    };
    write("");
    const Bytes original = FileBytes(file);
    // The archives written, with their members and comment, for the other
    // readers.
    const fs::path written = FDir / "written";
    fs::create_directories(written);
    std::vector<std::string> writtenFiles;
    std::vector<std::pair<std::vector<std::string>, std::string>> writtenAs;
    enum class TWay { New, Update, Append, RemoveByName, RemoveInOnePass, Compact };
    for (const auto& c : comments) {
        for (const TWay way : {TWay::New, TWay::Update, TWay::Append, TWay::RemoveByName, TWay::RemoveInOnePass,
                               TWay::Compact}) {
            SCOPED_TRACE(std::string(c.What) + ", way " + std::to_string(static_cast<int>(way)));
            WriteFile(file, original);
            std::string message = "(written)";
            std::vector<std::string> names = {"first.bin", "second.bin"};
            TZipFile z;
            try {
                switch (way) {
                    case TWay::New: write(c.Comment); break;
                    case TWay::Update:
                        z.Open(file, TZipMode::zmReadWrite);
                        z.Add(Pattern(30, 93), "third.bin");
                        names.push_back("third.bin");
                        break;
                    case TWay::Append: {
                        TZipFile stored;
                        stored.Open(file, TZipMode::zmRead);
                        const std::vector<TZipHeader> files = stored.FileInfos();
                        stored.Close();
                        z.Open(file, TZipMode::zmAppend);
                        z.Add(Pattern(30, 93), "third.bin");
                        z.FileInfos().insert(z.FileInfos().begin(), files.begin(), files.end());
                        names.push_back("third.bin");
                        break;
                    }
                    default: z.Open(file, TZipMode::zmReadWrite);
                }
                if (way != TWay::New) {
                    z.Comment = c.Comment;
                    if (way == TWay::RemoveByName) ZipFileDelete(z, "first.bin");
                    if (way == TWay::RemoveInOnePass) ZipFileDelete(z, std::vector<int>{0});
                    if (way == TWay::RemoveByName || way == TWay::RemoveInOnePass) names.erase(names.begin());
                    if (way == TWay::Compact) ZipFileCompact(z);
                    z.Close();
                }
            } catch (const EZipException& e) {
                message = e.Message();
                z.Rollback();
            }
            if (!c.Written) {
                EXPECT_EQ(message, "zip archive cannot be written: its comment holds an end record's signature, "
                                   "which other readers would take for the archive's own");
                EXPECT_TRUE(FileBytes(file) == original);
                // No temporary stays beside it.
                for (const auto& entry : fs::directory_iterator(FDir))
                    EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
                continue;
            }
            EXPECT_EQ(message, "(written)");
            TZipFile again;
            again.Open(file, TZipMode::zmRead);
            EXPECT_EQ(again.FileNames(), names);
            EXPECT_EQ(again.Comment, c.Comment);
            writtenFiles.push_back((written / (std::to_string(writtenFiles.size()) + ".zip")).string());
            fs::copy_file(file, writtenFiles.back());
            writtenAs.emplace_back(names, c.Comment);
        }
    }
    const std::map<std::string, TOtherReading> others = OtherReadings(writtenFiles, written);
    for (std::size_t i = 0; i < writtenFiles.size(); ++i) {
        const TOtherReading& other = others.at(writtenFiles[i]);
        ASSERT_TRUE(other.Python.has_value()) << i;
        EXPECT_EQ(NamesOf(*other.Python), writtenAs[i].first) << i;
        EXPECT_EQ(other.PythonComment, writtenAs[i].second) << i;
        EXPECT_EQ(other.Unzip, writtenAs[i].first) << i;
    }
}

TEST_F(ZipTest, DamagedArchivesRaise) {
    TMemoryStream m;
    {
        TZipFile z;
        z.Open(m, TZipMode::zmWrite);
        z.Add(Pattern(20000, 5), "a.bin");
        z.Add(Pattern(300, 6), "b.bin", TZipCompression::zcStored);
        z.Close();
    }
    const Bytes good(m.Memory(), m.Memory() + m.Size());
    const auto cd = static_cast<std::size_t>(good[good.size() - 6] | (good[good.size() - 5] << 8) |
                                             (good[good.size() - 4] << 16));
    auto patched = [&](std::size_t at, std::uint8_t v) {
        Bytes b = good;
        b[at] = v;
        return b;
    };
    struct Case {
        const char* what;
        Bytes data;
        bool failsOnOpen;
    };
    const Case cases[] = {
        {"garbage", Bytes(100, 0x55), true},
        {"cut short", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2)), true},
        {"directory offset", patched(good.size() - 4, 0x7F), true},
        {"entry count", patched(good.size() - 12, 0x40), true},
        {"name length", patched(cd + 29, 0xFF), true},
        {"local offset", patched(cd + 45, 0x70), true},
        {"local signature", patched(0, 'X'), false},
        {"deflated data", patched(60, static_cast<std::uint8_t>(good[60] ^ 0xFF)), false},
        {"crc", patched(cd + 16, static_cast<std::uint8_t>(good[cd + 16] ^ 1)), false},
        {"uncompressed size", patched(cd + 26, 0x7F), false},
        {"method", patched(cd + 10, 9), false},
    };
    for (const auto& c : cases) {
        TBytesStream s(c.data);
        TZipFile z;
        if (c.failsOnOpen) {
            EXPECT_THROW(z.Open(s, TZipMode::zmRead), EZipException) << c.what;
            continue;
        }
        z.Open(s, TZipMode::zmRead);
        EXPECT_THROW(z.Read(0), EZipException) << c.what;
    }
}

TEST_F(ZipTest, OverlappingMembersAreRefused) {
    // One deflated stream listed many times, and a member whose local header
    // lies inside another member's data.
    const auto one = OneMember(Bytes(1 << 20, 0), "0000", TZipCompression::zcDeflate);
    const std::vector<std::vector<std::uint32_t>> overlapping = {std::vector<std::uint32_t>(1000, 0), {0, 4}, {4, 0}};
    for (const auto& offsets : overlapping) {
        TBytesStream s(WithDirectory(one, offsets));
        TZipFile z;
        try {
            z.Open(s, TZipMode::zmRead);
            ADD_FAILURE() << "opened with " << offsets.size() << " members";
        } catch (const EZipException& e) {
            EXPECT_NE(e.Message().find("overlap"), std::string::npos) << e.Message();
        }
    }
    // Listed once, the same member reads.
    TBytesStream s(WithDirectory(one, {0}));
    TZipFile z;
    z.Open(s, TZipMode::zmRead);
    EXPECT_EQ(z.Read(0), Bytes(1 << 20, 0));
}

TEST_F(ZipTest, EncryptedMembersSayThatTheyAre) {
    // Encryption puts a 12-byte header before the data, so the sizes of an
    // encrypted stored member differ; the first thing said is the encryption.
    for (const auto method : {TZipCompression::zcStored, TZipCompression::zcDeflate}) {
        auto one = OneMember(Pattern(500, 8), "encrypted-member.txt", method);
        Bytes& a = one.Archive;
        a[6] |= 1;                    // local header flag
        a[one.Directory + 8] |= 1;  // directory flag
        Put32(a, one.Directory + 20, Get32(a, one.Directory + 20) + 12);
        TBytesStream s(a);
        TZipFile z;
        z.Open(s, TZipMode::zmRead);
        for (int pass = 0; pass < 2; ++pass) {
            try {
                if (pass == 0) {
                    (void)z.Read(0);
                } else {
                    TBytesStream out;
                    z.Read(0, out);
                }
                ADD_FAILURE() << "read an encrypted member";
            } catch (const EZipException& e) {
                EXPECT_EQ(e.Message(), "member \"encrypted-member.txt\" is encrypted");
            }
        }
    }
}

TEST_F(ZipTest, MembersReadIntoMemoryTakeOneBufferOfTheirSize) {
    if (!TavolinTest::CanMeasureAllocations()) GTEST_SKIP() << "allocations are measured in sanitizer builds only";
    constexpr std::int64_t size = 8 << 20;
    struct Case {
        const char* what;
        Bytes content;
        TZipCompression method;
    };
    const Case cases[] = {{"deflated zeros", Bytes(size, 0), TZipCompression::zcDeflate},
                          {"stored", Pattern(size, 21), TZipCompression::zcStored}};
    for (const auto& c : cases) {
        const auto one = OneMember(c.content, "m", c.method);
        TBytesStream s(one.Archive);
        TZipFile z;
        z.Open(s, TZipMode::zmRead);
        Bytes back;
        const std::int64_t peak = TavolinTest::PeakAllocation([&] { back = z.Read(0); });
        EXPECT_EQ(back, c.content) << c.what;
        // The member, its input buffer (at most 1 MiB) and the inflater.
        EXPECT_LT(peak, size + (1 << 20) + 65536) << c.what;
    }
    // A size past the limit is refused by name before anything is read.
    auto one = OneMember(Bytes(1000, 0), "huge", TZipCompression::zcDeflate);
    Put32(one.Archive, one.Directory + 24, 0xF0000000u);
    TBytesStream s(one.Archive);
    TZipFile z;
    z.Open(s, TZipMode::zmRead);
    try {
        (void)z.Read(0);
        ADD_FAILURE() << "read a member past the limit";
    } catch (const EZipException& e) {
        EXPECT_NE(e.Message().find("ZipMaxMemoryEntry"), std::string::npos) << e.Message();
    }
}

TEST_F(ZipTest, ExtractStaysInsideTheTarget) {
    const std::string file = PathOf("x.zip");
    {
        TZipFile z;
        z.Open(file, TZipMode::zmWrite);
        z.Add(Bytes{'o', 'k'}, "sub\\dir/ok.txt");
        z.Add(Bytes{'e'}, "../escape.txt");
        z.Add(Bytes{'e'}, "sub/../../escape2.txt");
        z.Add(Bytes{'a'}, "/tmp/absolute.txt");
        z.Add(Bytes{'c'}, "C:/drive.txt");
        z.Close();
    }
    const std::string target = PathOf("out");
    TZipFile z;
    z.Open(file, TZipMode::zmRead);
    z.Extract("sub\\dir/ok.txt", target);
    EXPECT_EQ(FileBytes(target + "/sub/dir/ok.txt"), (Bytes{'o', 'k'}));
    z.Extract(0, target + "/flat", false);
    EXPECT_TRUE(fs::exists(target + "/flat/ok.txt"));
    for (int i = 1; i < z.FileCount(); ++i) EXPECT_THROW(z.Extract(i, target), EZipException) << z.FileInfo(i).FileName;
    EXPECT_THROW(z.ExtractAll(target), EZipException);
    EXPECT_FALSE(fs::exists(FDir / "escape.txt"));
    EXPECT_FALSE(fs::exists(FDir / "escape2.txt"));
}

namespace {

// A file's bytes where it has any: its size, then each stretch of data the
// system keeps (holes read as zeros and take no room), with its place. Two
// files with equal ones are equal byte for byte; an archive of 4 GiB made
// of a hole compares in the time of its few data blocks.
std::string Extents(const std::string& AFile) {
    std::string all;
    const int fd = ::open(AFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "(missing)";
    const off_t size = ::lseek(fd, 0, SEEK_END);
    all = "size " + std::to_string(size) + "\n";
    for (off_t at = 0; at < size;) {
        const off_t data = ::lseek(fd, at, SEEK_DATA);
        if (data < 0) break;
        off_t hole = ::lseek(fd, data, SEEK_HOLE);
        if (hole < 0) hole = size;
        std::string bytes(static_cast<std::size_t>(hole - data), '\0');
        if (::pread(fd, bytes.data(), bytes.size(), data) != static_cast<ssize_t>(bytes.size())) bytes = "(unread)";
        // Zeros at a stretch's ends may or may not be a hole: trimmed.
        const std::size_t first = bytes.find_first_not_of('\0'), last = bytes.find_last_not_of('\0');
        if (first != std::string::npos) all += "at " + std::to_string(data + static_cast<off_t>(first)) + ": " +
                                              bytes.substr(first, last - first + 1) + "\n";
        at = hole;
    }
    ::close(fd);
    return all;
}

// Zero bytes that take no memory: pages of nothing, mapped read-only.
class TZeroPages {
public:
    explicit TZeroPages(std::size_t ASize) : FSize(ASize) {
        FData = ::mmap(nullptr, ASize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    }
    ~TZeroPages() {
        if (FData != MAP_FAILED) ::munmap(FData, FSize);
    }
    TZeroPages(const TZeroPages&) = delete;
    TZeroPages& operator=(const TZeroPages&) = delete;
    const void* Data() const { return FData == MAP_FAILED ? nullptr : FData; }

private:
    std::size_t FSize;
    void* FData;
};

}  // namespace

// Every kind of update x every limit of the plain form ends in an archive
// every installed reader reads alike (Python, unzip, bsdtar, 7-Zip and the
// engine: names, sizes and bytes), or in a clear refusal with the file byte
// for byte as it was: 65,535 members and one more (an archive in the zip64
// form only for its count, as Python writes 65,537 members), an archive
// whose end lies a few KiB below 4 GiB (after a hole), a member of 4 GiB,
// and names and comments at the lengths readers keep.
TEST_F(ZipTest, UpdatesAtThePlainFormsLimitsReadAlikeOrAreRefused) {
    // The archives of many members, once: 65,537 as Python writes them (in
    // the zip64 form for their count alone), 65,534 and 65,535 as the
    // engine writes them.
    std::ofstream(PathOf("many.py")) << R"PY(import sys, zipfile
T = (2020, 1, 2, 3, 4, 6)
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for i in range(65537):
        z.writestr(zipfile.ZipInfo("m%05d.txt" % i, T), b"member %d" % i)
)PY";
    ASSERT_EQ(Run("python3 '" + PathOf("many.py") + "' '" + PathOf("many65537.zip") + "'"), 0);
    for (const int n : {65534, 65535}) {
        TZipFile z;
        z.Open(PathOf("many" + std::to_string(n) + ".zip"), TZipMode::zmWrite);
        char name[32];
        for (int i = 0; i < n; ++i) {
            std::snprintf(name, sizeof name, "m%05d.txt", i);
            const std::string text = "member " + std::to_string(i);
            z.Add(text.data(), text.size(), name, TZipCompression::zcStored);
        }
        z.Close();
    }
    // An archive whose end lies about 4,000 bytes below 4 GiB: a stored
    // member of zeros (a hole in the file) up to 12,000 bytes below, then
    // three small members appended behind it.
    constexpr std::int64_t FourGiB = std::int64_t(1) << 32;
    const auto near4G = [&](const std::string& AFile) {
        const std::string name = "hole.bin";
        const std::int64_t size = FourGiB - 12000 - 30 - static_cast<std::int64_t>(name.size());
        // The CRC of that many zeros, by doubling.
        uLong crc = crc32(0, Z_NULL, 0), power = crc32(0, reinterpret_cast<const Bytef*>("\0"), 1);
        for (std::int64_t bit = 1, n = size; n > 0; n >>= 1, bit <<= 1) {
            if (n & 1) crc = crc32_combine(crc, power, bit);
            power = crc32_combine(power, power, bit);
        }
        TZipHeader hole;
        hole.MadeByVersion = (3 << 8) | 20;
        hole.RequiredVersion = 20;
        hole.CRC32 = static_cast<std::uint32_t>(crc);
        hole.CompressedSize = hole.UncompressedSize = static_cast<std::uint32_t>(size);
        hole.FileName = name;
        hole.FileNameLength = static_cast<std::uint16_t>(name.size());
        hole.ExternalAttributes = 0100644u << 16;
        {
            Bytes local(30, 0);
            Put32(local, 0, 0x04034b50);
            Put16(local, 4, 20);
            Put32(local, 14, hole.CRC32);
            Put32(local, 18, hole.CompressedSize);
            Put32(local, 22, hole.UncompressedSize);
            Put16(local, 26, hole.FileNameLength);
            local.insert(local.end(), name.begin(), name.end());
            TFileStream f(AFile, fmCreate);
            f.WriteBuffer(local.data(), static_cast<std::int64_t>(local.size()));
            f.SetSize(static_cast<std::int64_t>(local.size()) + size);
        }
        TFileStream f(AFile, fmOpenReadWrite);
        TZipFile z;
        z.Open(f, TZipMode::zmAppend);
        z.Add(Pattern(3000, 1), "near1.txt");
        z.Add(Pattern(2000, 2), "near2.txt", TZipCompression::zcStored);
        z.Add(Pattern(4000, 3), "near3.txt", TZipCompression::zcStored);
        z.FileInfos().insert(z.FileInfos().begin(), hole);
        z.Close();
    };
    const Bytes small1 = Pattern(500, 4), small2 = Pattern(900, 5);
    const auto smallArchive = [&](const std::string& AFile) {
        TZipFile z;
        z.Open(AFile, TZipMode::zmWrite);
        z.Add(small1, "one.txt");
        z.Add(small2, "two.txt");
        z.Close();
    };
    const Bytes wide = Pattern(6000, 6);
    {
        std::ofstream f(PathOf("wide.bin"), std::ios::binary);
        f.write(reinterpret_cast<const char*>(wide.data()), static_cast<std::streamsize>(wide.size()));
    }

    enum class TBase { Many65534, Many65535, Many65537, Near4G, Small };
    enum class TOutcome { Alike, Refused };
    const auto open = [](const std::string& AFile, const std::function<void(TZipFile&)>& AAct) {
        TZipFile z;
        z.Open(AFile, TZipMode::zmReadWrite);
        try {
            AAct(z);
        } catch (...) {
            z.Rollback();
            throw;
        }
        z.Close();
    };
    const struct {
        std::string What;
        TBase Base;
        std::function<void(TZipFile&)> Act;
        TOutcome Outcome;
        int Members = -1;  // how many the result holds, when it reads
    } rows[] = {
        {"65,537 members, one removed by name", TBase::Many65537, [](TZipFile& z) { ZipFileDelete(z, "m00100.txt"); },
         TOutcome::Refused},
        {"65,537 members, one removed by index", TBase::Many65537, [](TZipFile& z) { ZipFileDelete(z, std::vector<int>{100}); },
         TOutcome::Refused},
        {"65,537 members, two removed by index", TBase::Many65537,
         [](TZipFile& z) { ZipFileDelete(z, std::vector<int>{0, 65536}); }, TOutcome::Alike, 65535},
        {"65,537 members, two removed by name", TBase::Many65537,
         [](TZipFile& z) {
             ZipFileDelete(z, "m00000.txt");
             ZipFileDelete(z, "m65536.txt");
         },
         TOutcome::Refused},
        {"65,537 members, compacted", TBase::Many65537, [](TZipFile& z) { ZipFileCompact(z); }, TOutcome::Refused},
        {"65,537 members, one added", TBase::Many65537, [](TZipFile& z) { z.Add(Bytes{1, 2, 3}, "added.txt"); },
         TOutcome::Refused},
        {"65,537 members, the comment changed", TBase::Many65537, [](TZipFile& z) { z.Comment = "changed"; },
         TOutcome::Refused},
        {"65,535 members, one added", TBase::Many65535, [](TZipFile& z) { z.Add(Bytes{1, 2, 3}, "added.txt"); },
         TOutcome::Refused},
        {"65,535 members, one copied in", TBase::Many65535,
         [&](TZipFile& z) {
             TZipFile source;
             source.Open(PathOf("many65534.zip"), TZipMode::zmRead);
             TMemoryStream copy;
             TZipFile other;
             other.Open(copy, TZipMode::zmWrite);
             other.CopyMembers(source, {7});
             other.Close();
             TZipFile again;
             again.Open(copy, TZipMode::zmRead);
             z.CopyMembers(again, {0});
         },
         TOutcome::Refused},
        {"65,534 members, one added", TBase::Many65534, [](TZipFile& z) { z.Add(Bytes{1, 2, 3}, "added.txt"); },
         TOutcome::Alike, 65535},
        {"4 GiB less 4,000 bytes, a small member added", TBase::Near4G,
         [](TZipFile& z) { z.Add(Bytes(100, 'x'), "added.txt", TZipCompression::zcStored); }, TOutcome::Alike, 5},
        {"4 GiB less 4,000 bytes, a member from memory past 4 GiB", TBase::Near4G,
         [&](TZipFile& z) { z.Add(wide, "wide.txt", TZipCompression::zcStored); }, TOutcome::Refused},
        {"4 GiB less 4,000 bytes, a member from a file past 4 GiB", TBase::Near4G,
         [&](TZipFile& z) { z.AddFile(PathOf("wide.bin"), "wide.txt", TZipCompression::zcStored); }, TOutcome::Refused},
        {"4 GiB less 4,000 bytes, a member whose data fits but not its directory", TBase::Near4G,
         [&](TZipFile& z) {
             const std::int64_t room = (std::int64_t(1) << 32) - 1 - z.EndOfData() -
                                       TZipFile::DirectorySize(std::as_const(z).FileInfos(), z.Comment);
             z.Add(Bytes(static_cast<std::size_t>(room - 30 - 8 - 20), 'f'), "fits.txt", TZipCompression::zcStored);
         },
         TOutcome::Refused},
        {"4 GiB less 4,000 bytes, a member removed by name", TBase::Near4G, [](TZipFile& z) { ZipFileDelete(z, "near2.txt"); },
         TOutcome::Alike, 3},
        {"4 GiB less 4,000 bytes, the member of almost 4 GiB removed by name", TBase::Near4G,
         [](TZipFile& z) { ZipFileDelete(z, "hole.bin"); }, TOutcome::Alike, 3},
        {"4 GiB less 4,000 bytes, compacted", TBase::Near4G, [](TZipFile& z) { ZipFileCompact(z); }, TOutcome::Alike, 4},
        {"a member of 4 GiB less a byte, deflated", TBase::Small,
         [](TZipFile& z) {
             const TZeroPages zeros(0xFFFFFFFFu);
             ASSERT_NE(zeros.Data(), nullptr);
             z.Add(zeros.Data(), 0xFFFFFFFFu, "huge.bin");
         },
         TOutcome::Refused},
        {"a name of 4,095 bytes", TBase::Small, [](TZipFile& z) { z.Add(Bytes{1}, std::string(4095, 'n')); },
         TOutcome::Alike, 3},
        {"a name of 4,096 bytes", TBase::Small, [](TZipFile& z) { z.Add(Bytes{1}, std::string(4096, 'n')); },
         TOutcome::Refused},
        {"a name of 65,535 bytes", TBase::Small, [](TZipFile& z) { z.Add(Bytes{1}, std::string(65535, 'n')); },
         TOutcome::Refused},
        {"a name of 65,536 bytes", TBase::Small, [](TZipFile& z) { z.Add(Bytes{1}, std::string(65536, 'n')); },
         TOutcome::Refused},
        {"a comment of 65,535 bytes", TBase::Small, [](TZipFile& z) { z.Comment = std::string(65535, 'c'); },
         TOutcome::Alike, 2},
        {"a comment of 65,536 bytes", TBase::Small, [](TZipFile& z) { z.Comment = std::string(65536, 'c'); },
         TOutcome::Refused},
        {"a comment of 65,536 bytes and a member added", TBase::Small,
         [](TZipFile& z) {
             z.Comment = std::string(65536, 'c');
             z.Add(Bytes{1}, "added.txt");
         },
         TOutcome::Refused},
    };
    std::vector<std::string> alike;
    std::vector<std::size_t> alikeRows;
    for (std::size_t r = 0; r < std::size(rows); ++r) {
        const auto& row = rows[r];
        SCOPED_TRACE(row.What);
        const std::string file = PathOf("row" + std::to_string(r) + ".zip");
        switch (row.Base) {
            case TBase::Many65534: fs::copy_file(PathOf("many65534.zip"), file); break;
            case TBase::Many65535: fs::copy_file(PathOf("many65535.zip"), file); break;
            case TBase::Many65537: fs::copy_file(PathOf("many65537.zip"), file); break;
            case TBase::Near4G: near4G(file); break;
            case TBase::Small: smallArchive(file); break;
        }
        const std::string before = Extents(file);
        std::string message = "(no exception)";
        try {
            open(file, row.Act);
        } catch (const Exception& e) {
            message = e.Message();
        }
        if (row.Outcome == TOutcome::Refused) {
            EXPECT_NE(message, "(no exception)");
            EXPECT_TRUE(Extents(file) == before) << "the file changed; " << message;
        } else {
            EXPECT_EQ(message, "(no exception)");
            alike.push_back(file);
            alikeRows.push_back(r);
        }
        if (row.Base == TBase::Near4G && row.Outcome == TOutcome::Refused) fs::remove(file);
    }
    const auto others = TavolinTest::OtherZipReadings(alike, FDir);
    for (std::size_t k = 0; k < alike.size(); ++k) {
        const auto& row = rows[alikeRows[k]];
        SCOPED_TRACE(row.What);
        const TavolinTest::TZipReading engine = TavolinTest::EngineZipReading(alike[k]);
        ASSERT_TRUE(others.count(alike[k]) != 0);
        EXPECT_EQ(TavolinTest::ZipReadersDiffer(others.at(alike[k]), engine), "");
        ASSERT_TRUE(engine.Entries.has_value());
        EXPECT_EQ(static_cast<int>(engine.Entries->size()), row.Members);
    }
}

// The members the engine writes read alike in every installed reader,
// whatever their names: they say they were made by Unix, as regular files
// of mode 0644 (a name ending in "/" as a folder of mode 0755), and a name
// that is not ASCII carries the UTF-8 flag, which unzip heeds only then.
TEST_F(ZipTest, MembersWrittenReadAlikeByEveryReader) {
    const std::vector<std::string> names = {"plain.txt", "\xC3\xB1" "and\xC3\xBA/a\xC3\xB1" "adido.txt",
                                            "\xE6\x97\xA5\xE6\x9C\xAC.txt", "folder/", "deep/er/still.bin",
                                            "caf\xC3\xA9 au lait.txt"};
    const std::string file = PathOf("names.zip");
    {
        TZipFile z;
        z.Open(file, TZipMode::zmWrite);
        for (std::size_t i = 0; i < names.size(); ++i)
            z.Add(names[i].back() == '/' ? Bytes{} : Pattern(100 + 50 * i, static_cast<unsigned>(i)), names[i]);
        z.Close();
    }
    // Updates in place, and copies, keep what the members say.
    {
        TZipFile z;
        z.Open(file, TZipMode::zmReadWrite);
        z.Add(Pattern(70, 40), "\xC3\xA9t\xC3\xA9/added.txt", TZipCompression::zcStored);
        z.Close();
    }
    const auto others = TavolinTest::OtherZipReadings({file}, FDir);
    ASSERT_EQ(others.count(file), 1u);
    EXPECT_EQ(TavolinTest::ZipReadersDiffer(others.at(file), TavolinTest::EngineZipReading(file)), "");
    TZipFile z;
    z.Open(file, TZipMode::zmRead);
    for (int i = 0; i < z.FileCount(); ++i) {
        const TZipHeader& h = z.FileInfo(i);
        SCOPED_TRACE(h.FileName);
        EXPECT_EQ(h.MadeByVersion >> 8, 3);
        EXPECT_EQ(h.ExternalAttributes, h.FileName.back() == '/' ? (040755u << 16) | 0x10 : 0100644u << 16);
        bool ascii = true;
        for (const unsigned char c : h.FileName) ascii = ascii && c < 0x80;
        EXPECT_EQ((h.Flag & 0x0800) != 0, !ascii);
    }
}

// Archives put together (one after another, or with other bytes between)
// read as Python, unzip and bsdtar read them: by the last end record, as
// the last archive; they are not updated, the file kept byte for byte. An
// archive that lies inside a member an appending update was writing when
// it was cut off still leaves the archive before it read.
TEST_F(ZipTest, ArchivesPutTogetherReadAsTheLast) {
    const auto archive = [&](const std::string& AName, const std::vector<std::string>& AMembers) {
        TZipFile z;
        z.Open(PathOf(AName), TZipMode::zmWrite);
        for (std::size_t i = 0; i < AMembers.size(); ++i)
            z.Add(Pattern(200 + 30 * i, static_cast<unsigned>(AName.size() + i)), AMembers[i],
                  i % 2 == 0 ? TZipCompression::zcDeflate : TZipCompression::zcStored);
        z.Close();
        return FileBytes(PathOf(AName));
    };
    const Bytes a = archive("a.zip", {"a1.txt", "a2.txt"}), b = archive("b.zip", {"b1.txt"}),
                c = archive("c.zip", {"c1.txt", "c2.txt", "c3.txt"});
    Bytes bytes(700, '#');
    const char text[] = "bytes between the archives\n";
    std::copy(text, text + sizeof text - 1, bytes.begin());
    // A cut-off appending update that was storing archive c: its member's
    // local header without sizes, then c as deflate stores it (in stored
    // blocks, whole).
    Bytes cutOff = a;
    {
        Bytes local(30, 0);
        local[0] = 'P', local[1] = 'K', local[2] = 3, local[3] = 4, local[4] = 20, local[8] = 8, local[26] = 9;
        cutOff.insert(cutOff.end(), local.begin(), local.end());
        const std::string name = "store.zip";
        cutOff.insert(cutOff.end(), name.begin(), name.end());
        const Bytes block = {0x01, static_cast<std::uint8_t>(c.size()), static_cast<std::uint8_t>(c.size() >> 8),
                             static_cast<std::uint8_t>(~c.size()), static_cast<std::uint8_t>(~c.size() >> 8)};
        cutOff.insert(cutOff.end(), block.begin(), block.end());
        cutOff.insert(cutOff.end(), c.begin(), c.end());
    }
    const auto join = [](std::initializer_list<const Bytes*> AParts) {
        Bytes all;
        for (const Bytes* p : AParts) all.insert(all.end(), p->begin(), p->end());
        return all;
    };
    const std::vector<std::string> aNames = {"a1.txt", "a2.txt"}, cNames = {"c1.txt", "c2.txt", "c3.txt"};
    const struct {
        std::string What;
        Bytes File;
        std::vector<std::string> Engine;
        bool OthersAlike;  // Python, unzip and bsdtar read as the engine
    } rows[] = {
        {"two archives", join({&a, &c}), cNames, true},
        {"three archives", join({&a, &b, &c}), cNames, true},
        {"two archives, bytes between", join({&a, &bytes, &c}), cNames, true},
        {"three archives, bytes between the last two", join({&a, &b, &bytes, &c}), cNames, true},
        {"three archives, bytes between the first two", join({&a, &bytes, &b, &c}), cNames, true},
        {"an update cut off while it stored an archive", cutOff, aNames, false},
    };
    std::vector<std::string> files;
    for (std::size_t r = 0; r < std::size(rows); ++r) {
        const auto& row = rows[r];
        SCOPED_TRACE(row.What);
        const std::string file = PathOf("row" + std::to_string(r) + ".zip");
        WriteFile(file, row.File);
        files.push_back(file);
        const TavolinTest::TZipReading engine = TavolinTest::EngineZipReading(file);
        ASSERT_TRUE(engine.Entries.has_value());
        std::vector<std::string> read;
        for (const auto& e : *engine.Entries) read.push_back(e.Name);
        EXPECT_EQ(read, row.Engine);
        EXPECT_TRUE(engine.Whole);
        std::string message = "(no exception)";
        try {
            TZipFile z;
            z.Open(file, TZipMode::zmReadWrite);
            z.Add(Bytes{1, 2, 3}, "added.txt");
            z.Close();
        } catch (const EZipException& e) {
            message = e.Message();
        }
        EXPECT_NE(message.find("cannot be updated"), std::string::npos) << message;
        EXPECT_TRUE(FileBytes(file) == row.File);
    }
    const auto others = TavolinTest::OtherZipReadings(files, FDir);
    for (std::size_t r = 0; r < std::size(rows); ++r) {
        const auto& row = rows[r];
        if (!row.OthersAlike) continue;
        SCOPED_TRACE(row.What);
        std::map<std::string, TavolinTest::TZipReading> readers = others.at(files[r]);
        // 7-Zip reads an archive from the file's start where one starts
        // there.
        readers.erase("7-Zip");
        EXPECT_EQ(TavolinTest::ZipReadersDiffer(readers, TavolinTest::EngineZipReading(files[r])), "");
    }
}

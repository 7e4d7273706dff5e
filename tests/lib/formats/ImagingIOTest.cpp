// The buffered stream, the memory set, file masks, options and the option stack.
#include <gtest/gtest.h>

#include <filesystem>

#include "ImagingTestSupport.h"
#include "framework/rtl/Streams.h"
#include "lib/formats/Tavolin.Imaging.DDS.h"
#include "lib/formats/Tavolin.Imaging.IO.h"
#include "lib/formats/Tavolin.Imaging.TGA.h"
#include "lib/formats/Tavolin.Imaging.Utility.h"
#include "lib/formats/Tavolin.Imaging.h"

using namespace Tavolin;
using namespace ImagingTest;
namespace fs = std::filesystem;

namespace {

// A stream that counts the reads reaching it.
class TCountingStream : public Fw::TBytesStream {
public:
    using Fw::TBytesStream::TBytesStream;
    // Counts before passing the call on, so a read that returns nothing is counted too.
    std::int64_t Read(void* buffer, std::int64_t count) override {
        ++Reads;
        return Fw::TBytesStream::Read(buffer, count);
    }
    int Reads = 0;
};

// A stream that claims a size but neither gives nor takes bytes.
class TDeadStream : public Fw::TStream {
public:
    std::int64_t Read(void*, std::int64_t) override { return 0; }
    std::int64_t Write(const void*, std::int64_t) override { return 0; }
    // Reports success without keeping a position, so trouble with this stream first shows in Read
    // or Write.
    std::int64_t Seek(std::int64_t offset, Fw::TSeekOrigin origin) override {
        return origin == Fw::TSeekOrigin::soEnd ? 100 + offset : offset;
    }
    std::int64_t Size() override { return 100; }
};

// The process id in the folder's name keeps test runs at the same time apart. The caller has to
// remove the folder.
std::string TempFile(const std::string& name) {
    const fs::path dir = fs::temp_directory_path() / ("tavolin-imaging-io-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return (dir / name).string();
}

}  // namespace

TEST(ImagingBufferedStream, ReadsInBlocks) {
    const Bytes data = Noise(30000, 1);
    TCountingStream stream(data);
    TBufferedStream b(&stream);
    Bytes out(20000);
    EXPECT_EQ(b.Read(out.data(), 20000), 20000);
    // The buffer works in blocks of 16384 bytes, so 20000 bytes touch two of them and end 20000 -
    // 16384 = 3616 bytes into the second.
    EXPECT_EQ(stream.Reads, 2);
    EXPECT_EQ(b.BufStart(), 16384);
    EXPECT_EQ(b.BufPos(), 3616);
    EXPECT_EQ(out, Bytes(data.begin(), data.begin() + 20000));
    // Small reads inside the block reach the stream no more.
    Bytes small(10);
    // Moves the position on by 1000 bytes to 21000, which the reads at the end of the data start
    // from.
    for (int i = 0; i < 100; ++i) b.Read(small.data(), 10);
    EXPECT_EQ(stream.Reads, 2);
    // Past the end: only the bytes up to Size; at the end nothing.
    EXPECT_EQ(b.Read(out.data(), 20000), 30000 - 21000);
    EXPECT_EQ(b.Read(out.data(), 5), 0);
    // The second block already holds everything up to byte 30000, so reaching the end needs no
    // further read.
    EXPECT_EQ(stream.Reads, 2);
    EXPECT_EQ(b.Seek(100, 0), 100);
    // Byte 100 lies before the current block, so the first block has to be loaded again.
    EXPECT_EQ(b.Read(small.data(), 10), 10);
    EXPECT_EQ(small, Bytes(data.begin() + 100, data.begin() + 110));
    EXPECT_EQ(b.Seek(-10, 2), 29990);
    EXPECT_EQ(b.Seek(5, 1), 29995);
    try {
        b.Seek(0, 3);
        FAIL();
    } catch (const Fw::Exception& e) {
        EXPECT_STREQ(e.what(), "TBufferedStream.Seek: invalid origin");
    }
}

TEST(ImagingBufferedStream, FailuresOfTheStreamBelow) {
    TDeadStream dead;
    // Returns an empty string when nothing is thrown, so a missing exception fails the comparison.
    auto message = [](auto&& action) {
        try {
            action();
        } catch (const Fw::Exception& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    std::uint8_t buf[4];
    {
        TBufferedStream b(&dead);
        EXPECT_EQ(message([&] { b.Read(buf, 4); }), "TBufferedStream.ReadBuffer: read failed");
    }
    {
        TBufferedStream b(&dead);
        // 20000 bytes are more than one block, so a block must go to the stream during Write and
        // the failure appears there, not first in the destructor.
        EXPECT_EQ(message([&] { b.Seek(32768, 0), b.Write(Bytes(20000, 1).data(), 20000); }),
                  "TBufferedStream.WriteBuffer: write failed");
    }
    // Through the loaders such failures become imaging errors.
    TTargaFileFormat tga;
    TImages images;
    EXPECT_THROW(tga.LoadFromStream(dead, images.A), EImagingError);
}

TEST(ImagingBufferedStream, WritesKeepTheBytesAround) {
    const std::string file = TempFile("buffered.bin");
    WriteFileBytes(file, Bytes(1000, 7));
    {
        // Opened for reading too, because a change inside a block needs the bytes around it.
        Fw::TFileStream fileStream(file, Fw::fmOpenReadWrite);
        {
            // The inner scope matters: its end destroys the buffer while the file is still open,
            // which writes the changes and leaves the file's position at 105, just after the last
            // byte written.
            TBufferedStream b(&fileStream);
            b.Seek(100, 0);
            EXPECT_EQ(b.Write("abcde", 5), 5);
        }
        EXPECT_EQ(fileStream.Position(), 105);
    }
    Bytes expected(1000, 7);
    std::memcpy(&expected[100], "abcde", 5);
    EXPECT_EQ(ReadFileBytes(file), expected);
    // Writing across blocks and growing the data.
    {
        Fw::TFileStream fileStream(file, Fw::fmOpenReadWrite);
        // Declared after the file stream and so destroyed before it, which lets the last block
        // still reach the file.
        TBufferedStream b(&fileStream);
        b.Seek(990, 0);
        const Bytes big = Noise(40000, 2);
        EXPECT_EQ(b.Write(big.data(), 40000), 40000);
        // The size counts bytes that are still in the buffer: 990 + 40000.
        EXPECT_EQ(b.Size(), 40990);
        b.Seek(0, 0);
        Bytes head(5);
        b.Read(head.data(), 5);
        EXPECT_EQ(head, Bytes(5, 7));
    }
    const Bytes all = ReadFileBytes(file);
    ASSERT_EQ(all.size(), 40990u);
    EXPECT_EQ(Bytes(all.begin() + 990, all.end()), Noise(40000, 2));
    EXPECT_EQ(all[104], 'e');
    // A stream that refuses reads: the load wrapper reports the read failure.
    Fw::TBytesStream empty;
    TBufferedStream eb(&empty);
    std::uint8_t c;
    // The stream's size is 0, so there is nothing to fetch and the result is 0. The dead stream
    // throws because it claims 100 bytes that it does not deliver.
    EXPECT_EQ(eb.Read(&c, 1), 0);
    fs::remove_all(fs::path(file).parent_path());
}

TEST(ImagingMemoryIO, StaysInsideTheBlock) {
    Bytes data = {1, 2, 3, 4};
    TMemoryIORec rec{data.data(), 0, 4};
    const TImageIOFunctions& io = MemoryIO;
    TImageHandle h = io.OpenRead(&rec);
    std::uint8_t buf[8] = {};
    EXPECT_EQ(io.Read(h, buf, 8), 4);
    EXPECT_TRUE(io.Eof(h));
    // Writing cannot make the block grow, since its memory belongs to the caller.
    EXPECT_EQ(io.Write(h, buf, 1), 0);  // at Size: nothing
    EXPECT_EQ(io.Seek(h, 10, 0), 10);
    EXPECT_EQ(io.Read(h, buf, 1), 0);
    EXPECT_EQ(io.Write(h, buf, 1), 0);
    // Counted from the current position, 10 - 20 = -10. A position outside the block is kept as it
    // is, and reads and writes there transfer nothing.
    EXPECT_EQ(io.Seek(h, -20, 1), -10);
    EXPECT_EQ(io.Read(h, buf, 4), 0);
    EXPECT_EQ(io.Write(h, buf, 4), 0);
    EXPECT_EQ(io.Seek(h, -1, 2), 3);
    EXPECT_EQ(io.Write(h, "\x09", 1), 1);
    EXPECT_EQ(data, Bytes({1, 2, 3, 9}));
    EXPECT_EQ(io.Seek(h, 5, 7), 4);  // another origin leaves the position
    EXPECT_EQ(io.Tell(h), 4);
}

TEST(ImagingFileMasks, Matching) {
    struct Row {
        const char* Name;
        const char* Mask;
        bool Case, Match;
    };
    // A question mark stands for one character but may also match none at the end of the name, so
    // "a?" takes "a" but not "abc". An empty mask takes every name.
    const Row rows[] = {
        {"abc", "a*c", false, true},     {"abc", "a?", false, false},  {"abc", "", false, true},
        {"a", "a?", false, true},        {"a", "a*?*", false, true},   {"abc", "*", true, true},
        {"ABC.DDS", "*.dds", false, true}, {"ABC.DDS", "*.dds", true, false}, {"x.tga.bak", "*.tga", false, false},
        {"aXbXc", "*X*c", false, true},  {"ab", "*b?", false, true},   {"abcabd", "*abd", false, true},
        {"abc", "abcd", false, false},   {"tex.tga", "t?x.*", false, true},
    };
    for (const Row& r : rows) EXPECT_EQ(MatchesFileMask(r.Name, r.Mask, r.Case), r.Match) << r.Name << " " << r.Mask;
    EXPECT_EQ(ExtensionWithoutDot("dir.x/file.tga"), "tga");
    EXPECT_EQ(ExtensionWithoutDot("dir.x/file"), "");
    // With nothing after the dot, the dot itself comes back, which differs from a name without a
    // dot.
    EXPECT_EQ(ExtensionWithoutDot("file."), ".");
    TDDSFileFormat dds;
    // Only the last part of the path counts, so the folder's extension is ignored, and so is
    // letter case.
    EXPECT_TRUE(dds.TestFileName("/some/dir.tga/TEXTURE.DDS"));
    EXPECT_FALSE(dds.TestFileName("/some/dir.dds/texture.tga"));
    EXPECT_EQ(dds.Extensions(), std::vector<std::string>{"dds"});
    // The list is split at commas, blanks are trimmed and empty parts are dropped. Masks whose
    // extension is a wildcard remain masks but give no extension.
    dds.SetFileMasks(" *.a , *.*, b.c,,*");
    EXPECT_EQ(dds.Masks(), (std::vector<std::string>{"*.a", "*.*", "b.c", "*"}));
    EXPECT_EQ(dds.Extensions(), (std::vector<std::string>{"a", "c"}));
}

TEST(ImagingOptions, TableAndStack) {
    EXPECT_EQ(GetImagingOption(ImagingColorReductionMask), 255);
    EXPECT_EQ(GetImagingOption(ImagingLoadOverrideFormat), 0);
    EXPECT_EQ(GetImagingOption(ImagingMipMapFilter), 1);
    EXPECT_EQ(GetImagingOption(5000), -2147483647);
    EXPECT_EQ(GetImagingOption(-1), InvalidOption);
    EXPECT_FALSE(RegisterImagingOption(-3, nullptr));
    std::int32_t far = 42;
    // The table keeps the variable's address and not its value, so far must outlive the
    // registration, and changing it directly changes the option.
    ASSERT_TRUE(RegisterImagingOption(600, &far));
    EXPECT_EQ(GetImagingOption(600), 42);
    TOptionStack stack;
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(stack.Push()) << i;
    // The stack holds eight levels; a ninth push is refused.
    EXPECT_FALSE(stack.Push());
    // Changed after all the pushes, so every saved level still holds 42 and popping brings it
    // back.
    far = 7;
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(stack.Pop()) << i;
    EXPECT_FALSE(stack.Pop());
    EXPECT_EQ(far, 42);
    UnregisterImagingOption(600, &far);
    EXPECT_EQ(GetImagingOption(600), InvalidOption);

    // A format object's options live as long as the object.
    {
        TTargaFileFormat tga;
        tga.SetUseRLE(true);
        EXPECT_EQ(GetImagingOption(ImagingTargaRLE), 1);
        // The option and UseRLE share one value, so setting it here shows in the object.
        EXPECT_TRUE(SetImagingOption(ImagingTargaRLE, 0));
        EXPECT_FALSE(tga.UseRLE());
        TDDSFileFormat dds;
        EXPECT_EQ(GetImagingOption(ImagingDDSSaveMipMapCount), 1);
        // Saves the options while both objects are registered; the matching Pop runs after they
        // are gone and has to pass over their ids.
        ASSERT_TRUE(ImagingOptionStack().Push());
    }
    EXPECT_EQ(GetImagingOption(ImagingTargaRLE), InvalidOption);
    EXPECT_EQ(GetImagingOption(ImagingDDSLoadedDepth), InvalidOption);
    ASSERT_TRUE(ImagingOptionStack().Pop());  // writes nothing into the freed objects
    EXPECT_FALSE(SetImagingOption(ImagingTargaRLE, 1));
}

TEST(ImagingFileFormats, RegistryAndBase) {
    bool dds = false, tga = false;
    // Looks at names only, so the order of the registry and further formats in it do not matter.
    for (TImageFileFormat* f : RegisteredImageFileFormats()) {
        dds = dds || f->Name() == "DirectDraw Surface";
        tga = tga || f->Name() == "Truevision Targa Image";
    }
    EXPECT_TRUE(dds);
    EXPECT_TRUE(tga);
    TImageFileFormat base;
    EXPECT_EQ(base.Name(), "Unknown and unsupported format");
    TImages images;
    Bytes data(10);
    // A format that cannot load returns false and does not throw.
    EXPECT_FALSE(base.LoadFromMemory(data.data(), 10, images.A));  // cannot load
}

/*
 * Reads the same archives through outside programs and through Fw::TZipFile, and brings the
 * results to one form that can be compared. OtherZipReadings writes a Python script, runs it once
 * for the whole list of files and parses its text report into a map by file, then by reader.
 * EngineZipReading fills the same TZipReading in this process, under the script's rules for
 * folders and large members. ZipReadersDiffer takes one file's inner map and the engine's reading
 * and returns text, empty when they agree.
 */
#pragma once
// What the zip readers installed here make of archive files, member by
// member: the names, the sizes and the CRC-32 of the bytes each one gives,
// in its own order, members over 64 MiB listed only (Python's zipfile, always; Info-ZIP's unzip, bsdtar and
// 7-Zip where they are installed), and the same of the engine's reader, so
// that tests can ask whether every reader reads a file alike.

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Zip.h"
#include "support/TestFiles.h"

namespace TavolinTest {

// Crc holds eight hex digits, "-" for a member too large to be read, or "!" where Python's or the
// engine's read of it threw. Equality compares all three fields, while the order uses only name
// and size.
struct TZipEntry {
    std::string Name;
    long long Size = 0;
    std::string Crc;  // of the bytes the reader gave, in hex
    bool operator==(const TZipEntry&) const = default;
    bool operator<(const TZipEntry& A) const { return Name != A.Name ? Name < A.Name : Size < A.Size; }
};

// One reader's reading of one file: no entries when it does not open it;
// Whole when every member read back without an error.
struct TZipReading {
    // An archive that opens but has no members gives an empty vector, which differs from no value
    // at all.
    std::optional<std::vector<TZipEntry>> Entries;
    bool Whole = false;
};

// Names over 60 bytes are cut to their first 40 and "...", with the full length printed after, so
// a very long name stays readable in a failure message.
inline std::ostream& operator<<(std::ostream& AOut, const TZipEntry& AEntry) {
    const std::string name = AEntry.Name.size() > 60 ? AEntry.Name.substr(0, 40) + "..." : AEntry.Name;
    return AOut << "{" << name << " (" << AEntry.Name.size() << " bytes), " << AEntry.Size << ", " << AEntry.Crc
                << "}";
}

// The readers other than the engine, by name ("python", "unzip", "bsdtar",
// "7-Zip"), for each file. The readers run four at a time; their script and
// output go to AWork.
inline std::map<std::string, std::map<std::string, TZipReading>> OtherZipReadings(
    const std::vector<std::string>& AFiles, const std::filesystem::path& AWork) {
    const std::string script = (AWork / "zip-readers.py").string(), out = (AWork / "zip-readers.txt").string();
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before the command runs. The command-line tools give their members' bytes joined together,
    // and the script cuts them by the listed sizes: sizes 3 and 5 take bytes 0 to 2 and 3 to 7,
    // and a ninth byte makes the reading not whole. The report has an F line for a file, an R line
    // for a reader with "-", "0" or "1", and an E line for a member.
    std::ofstream(script) << R"PY(import concurrent.futures, re, shutil, subprocess, sys, zipfile, zlib
def run(args):
    r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return r.returncode, r.stdout
# Members larger than this are listed, not read (their CRC is "-").
BIG = 1 << 26
# A listing's names and sizes, with the bytes the members give one after
# another in that order (those not larger than BIG: all of them, or, where
# some are, those named), cut into members.
def pieces(listed, extract):
    small = [n for n, size in listed if size <= BIG]
    rc, data = extract(None if len(small) == len(listed) else small) if small or not listed else (0, b"")
    entries, at = [], 0
    for name, size in listed:
        if size > BIG:
            entries.append((name, size, "-"))
            continue
        entries.append((name, size, "%08x" % zlib.crc32(data[at:at + size])))
        at += size
    return entries, at == len(data), rc
def python(path):
    try:
        with zipfile.ZipFile(path) as z:
            entries, whole = [], True
            for i in z.infolist():
                if i.is_dir():
                    continue
                try:
                    crc = "%08x" % zlib.crc32(z.read(i)) if i.file_size <= BIG else "-"
                except Exception:
                    crc, whole = "!", False
                entries.append((i.filename.encode("utf-8"), i.file_size, crc))
            return entries, whole
    except Exception:
        return None, False
def unzip(path):
    # 1: warnings only (bytes before the archive, an empty one).
    rc, text = run(["unzip", "-l", path])
    if rc > 1:
        return None, False
    lines = text.split(b"\n")
    dashes = [k for k, l in enumerate(lines) if l.startswith(b"---------")]
    listed = []
    if len(dashes) >= 2:
        for l in lines[dashes[0] + 1:dashes[1]]:
            m = re.match(rb"^ *([0-9]+) +[^ ]+ +[^ ]+   (.*)$", l)
            if m and not l.endswith(b"/"):
                listed.append((m.group(2), int(m.group(1))))
    entries, whole, rc = pieces(listed, lambda names: run(["unzip", "-p", path] + [
        n.replace(b"[", b"[[]").replace(b"*", b"[*]").replace(b"?", b"[?]") for n in names or []]))
    return entries, whole and rc <= 1
def bsdtar(path):
    rc, text = run(["bsdtar", "-tvf", path])
    if rc != 0:
        return None, False
    listed = []
    for l in text.split(b"\n"):
        f = l.split(None, 8)
        if len(f) == 9 and not l.startswith(b"d"):
            listed.append((f[8], int(f[4])))
    entries, whole, rc = pieces(listed, lambda names: run(["bsdtar", "-xOf", path] + (names or [])))
    return entries, whole and rc == 0
def sevenzip(path):
    rc, text = run(["7zz", "l", "-ba", "-slt", path])
    if rc != 0:
        return None, False
    listed, name, size, folder = [], None, 0, False
    for l in text.split(b"\n") + [b""]:
        if l.startswith(b"Path = "):
            name = l[7:]
        elif l.startswith(b"Size = "):
            size = int(l[7:] or b"0")
        elif l.startswith(b"Folder = "):
            folder = l[9:] == b"+"
        elif l == b"" and name is not None:
            if not folder:
                listed.append((name, size))
            name, size, folder = None, 0, False
    entries, whole, rc = pieces(listed, lambda names: run(["7zz", "e", "-so", path] + (names or [])))
    return entries, whole and rc == 0
readers = [("python", python)]
for tool, name, f in (("unzip", "unzip", unzip), ("bsdtar", "bsdtar", bsdtar), ("7zz", "7-Zip", sevenzip)):
    if shutil.which(tool):
        readers.append((name, f))
tasks = [(path, name, f) for path in sys.argv[2:] for name, f in readers]
with concurrent.futures.ThreadPoolExecutor(4) as pool:
    done = list(pool.map(lambda t: t[2](t[0]), tasks))
out = open(sys.argv[1], "w")
last = None
for (path, name, f), (entries, whole) in zip(tasks, done):
    if path != last:
        out.write("F %s\n" % path)
        last = path
    out.write("R %s %s\n" % (name, "-" if entries is None else "1" if whole else "0"))
    for n, size, crc in entries or []:
        out.write("E %s %d %s\n" % (n.hex(), size, crc))
)PY";
    // The script takes the report's path first and the archives after it. The single quotes keep a
    // path with spaces as one argument.
    std::string command = "python3 '" + script + "' '" + out + "'";
    for (const std::string& f : AFiles) command += " '" + f + "'";
    std::map<std::string, std::map<std::string, TZipReading>> readings;
    // When the script fails as a whole the map is empty. One reader failing on one archive does
    // not come here: it is reported on that reader's R line.
    if (std::system(command.c_str()) != 0) return readings;
    // Names travel as hex, two digits a byte, so spaces or line breaks in them cannot upset the
    // report's lines: "612e" becomes "a.".
    const auto unhex = [](const std::string& AHex) {
        std::string s;
        for (std::size_t i = 0; i + 1 < AHex.size(); i += 2) s += static_cast<char>(std::stoi(AHex.substr(i, 2), nullptr, 16));
        return s;
    };
    std::ifstream in(out);
    std::string line, file, reader;
    while (std::getline(in, line)) {
        if (line.rfind("F ", 0) == 0) {
            // The path is the rest of the line and is the string passed in AFiles, so callers can
            // look up readings by it.
            file = line.substr(2);
        } else if (line.rfind("R ", 0) == 0) {
            // The state follows the last space: in "R 7-Zip 1" that space is at 7, so the reader
            // is the five characters from 2.
            const std::size_t space = line.rfind(' ');
            reader = line.substr(2, space - 2);
            // The lookup creates the reading, so a reader that could not open the file still has
            // an entry in the map, without Entries.
            TZipReading& r = readings[file][reader];
            if (line.substr(space + 1) != "-") r.Entries.emplace();
            r.Whole = line.substr(space + 1) == "1";
        } else if (line.rfind("E ", 0) == 0) {
            // In "E 612e747874 5 1a2b3c4d" a is 12 and b is 14, giving the name "a.txt", the size
            // 5 and the CRC after b.
            const std::size_t a = line.find(' ', 2), b = line.find(' ', a + 1);
            // Entries is set here, because the script writes E lines only after an R line whose
            // state is not "-".
            readings[file][reader].Entries->push_back(
                {unhex(line.substr(2, a - 2)), std::stoll(line.substr(a + 1, b - a - 1)), line.substr(b + 1)});
        }
    }
    return readings;
}

// The engine's reading of a file, as the other readers' are told.
inline TZipReading EngineZipReading(const std::string& AFile) {
    TZipReading r;
    try {
        Fw::TZipFile z;
        z.Open(AFile, Fw::TZipMode::zmRead);
        // Set only once Open has returned, so an archive that does not open keeps no value.
        r.Entries.emplace();
        r.Whole = true;
        for (int i = 0; i < z.FileCount(); ++i) {
            const Fw::TZipHeader& h = z.FileInfo(i);
            // Folders are left out, as the script leaves them out; otherwise the lists would
            // differ for an archive that stores them.
            if (!h.FileName.empty() && h.FileName.back() == '/') continue;
            // This limit must equal BIG in the script, 67108864 bytes. If they differed, a member
            // between the two would have "-" on one side and a CRC on the other. A member of
            // exactly this size is still read.
            if (h.UncompressedSize > (1u << 26)) {
                r.Entries->push_back({h.FileName, static_cast<long long>(h.UncompressedSize), "-"});
                continue;
            }
            // The "!" stays when Read throws, as in the script's Python reader. The buffer has
            // room for eight digits and the closing zero.
            char crc[16] = "!";
            try {
                const std::vector<std::uint8_t> bytes = z.Read(i);
                std::snprintf(crc, sizeof crc, "%08lx", crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
            } catch (const Fw::Exception&) {
                // One unreadable member marks the reading not whole, and the loop goes on to list
                // the rest.
                r.Whole = false;
            }
            r.Entries->push_back({h.FileName, static_cast<long long>(h.UncompressedSize), crc});
        }
    } catch (const Fw::Exception&) {
        // An exception outside the member read drops the entries gathered so far, so the file
        // counts as not opened.
        r.Entries.reset();
        r.Whole = false;
    }
    return r;
}

// Whether every reader read AFile whole and alike (bsdtar lists the members
// in their order in the file, the others in the directory's: compared in
// order of names); what each read otherwise, to show.
inline std::string ZipReadersDiffer(const std::map<std::string, TZipReading>& AOthers, const TZipReading& AEngine) {
    // Takes its list by value, so the readings keep their own order for show.
    const auto sorted = [](std::vector<TZipEntry> AEntries) {
        std::sort(AEntries.begin(), AEntries.end());
        return AEntries;
    };
    const auto show = [](const TZipReading& AReading) {
        std::string s;
        if (!AReading.Entries) return std::string("(does not open)");
        s += AReading.Whole ? "" : "(not whole) ";
        s += std::to_string(AReading.Entries->size()) + " entries:";
        std::size_t n = 0;
        for (const TZipEntry& e : *AReading.Entries) {
            // Six entries are printed; a seventh only adds " ...", while the count before them is
            // the full one.
            if (++n > 6) {
                s += " ...";
                break;
            }
            std::ostringstream o;
            o << e;
            s += " " + o.str();
        }
        return s;
    };
    std::string differ;
    if (!AEngine.Entries || !AEngine.Whole) differ += "engine: " + show(AEngine) + "\n";
    for (const auto& [reader, reading] : AOthers) {
        // Both Entries are tested before the sorted lists are compared, so neither is dereferenced
        // without a value. A reader is also reported when its list matches but it did not read
        // whole.
        if (!reading.Entries || !reading.Whole || !AEngine.Entries ||
            sorted(*reading.Entries) != sorted(*AEngine.Entries))
            differ += reader + ": " + show(reading) + "\n";
    }
    // The engine's reading closes the text, to set beside the readers that differ from it.
    if (!differ.empty()) differ += "engine: " + show(AEngine) + "\n";
    return differ;
}

}  // namespace TavolinTest

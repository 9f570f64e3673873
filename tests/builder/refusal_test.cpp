/* Every refusal of sfxmake: a clear message on stderr, a nonzero exit code,
   no output file and no temporary file left behind, and an output that
   existed before left as it was. Values at the limits are accepted. */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "test_support.h"
#include "zip_fixture.h"

namespace {

// Each Setup gets an empty fixtures folder and is called again for each of the two runs in
// ClearMessageAndNoOutput, so it must rebuild everything it needs. Message is looked for anywhere
// in stderr, not matched whole.
struct Case {
    std::string Label;
    std::function<std::vector<std::string>(const fs::path &fixtures)> Setup;   // makes fixtures, returns arguments
    std::string Message;                // expected in stderr
    int ExitCode = 1;                   // 1: refused by the build, 2: by the command line
    std::string Input = "";             // standard input
    // Prefix goes in front of the sfxmake path; "setsid -w" runs the program in a new session with
    // no controlling terminal and waits for it, so the exit code checked is still the program's.
    std::vector<std::string> Prefix = {};   // runs sfxmake under these (setsid)
};

// A lambda cannot deduce its return type from a braced list, so each Setup wraps its list in Just
// to get a concrete std::vector.
std::vector<std::string> Just(std::vector<std::string> arguments)
{
    return arguments;
}

// Writes content, one byte by default, under fixtures and returns the path, so a Setup can create
// an input inside its argument list.
std::string In(const fs::path &fixtures, const std::string &name, const std::string &content = "x")
{
    WriteFile(fixtures / name, content);
    return (fixtures / name).string();
}

// Always writes source.zip, so a second call in the same Setup replaces the first archive.
std::string Zip(const fs::path &fixtures, const std::vector<FixtureEntry> &entries)
{
    WriteFile(fixtures / "source.zip", MakeFixtureZip(entries));
    return (fixtures / "source.zip").string();
}

// An AES field (0x9901) with vendor "AE".
std::string AesField(uint16_t version, uint8_t strength, uint16_t method)
{
    // Header id 0x9901 low byte first, data size 7, a two-byte version, vendor "AE" and one
    // strength byte; the next line adds the two-byte inner method, eleven bytes in all.
    // AesField(2, 3, 8) gives version 2, strength 3, method 8.
    std::string field{'\x01', '\x99', 7, 0, static_cast<char>(version), 0, 'A', 'E', static_cast<char>(strength)};
    return field + static_cast<char>(method & 0xFF) + static_cast<char>(method >> 8);
}

// An entry of method 99 with the encrypted flag: the fixture writer puts a
// 12-byte header in front of the content, so the data are 12 bytes longer.
FixtureEntry AesFixture(const std::string &content, const std::string &field)
{
    // Bit 0 of the flags marks the entry as encrypted.
    FixtureEntry entry{"a.txt", content};
    entry.Flags = 1;
    entry.Method = 99;
    entry.LocalExtra = field;
    entry.CentralExtra = field;
    return entry;
}

// An archive with a ZIP64 end record, whose counts are the ones that count,
// set to `count`; the plain end record keeps the real count.
std::string Zip64Counting(const fs::path &fixtures, const std::vector<FixtureEntry> &entries, uint32_t count)
{
    // The fourth argument asks for the ZIP64 end records; rfind takes the last ZIP64 end record
    // signature in the file.
    std::string zip = MakeFixtureZip(entries, "", "", true);
    uint64_t record = zip.rfind(std::string("PK\006\006", 4));
    // Both counts are eight-byte fields; only their low four bytes are set here.
    SetU32(zip, record + 24, count);            // entries on this disk
    SetU32(zip, record + 32, count);            // entries in all
    WriteFile(fixtures / "source.zip", zip);
    return (fixtures / "source.zip").string();
}

std::string PythonZip(const fs::path &fixtures, const std::string &script)
{
    fs::path zip = fixtures / "python.zip";
    // After -c, python3 passes the remaining arguments as sys.argv[1:], so the script finds the
    // archive path in sys.argv[1].
    RunResult made = RunProgram({"python3", "-c", "import sys, zipfile\n" + script, zip.string()});
    EXPECT_EQ(made.ExitCode, 0) << made.Err;
    return zip.string();
}

// A copy of the stand-in stub with `length` bytes at `offset` replaced (an
// offset past the end appends).
std::string PatchedStub(const fs::path &fixtures, const std::function<void(std::string &)> &patch)
{
    // The patch edits the whole stub in memory; the result is written as stub.exe beside the other
    // fixtures.
    std::string stub = ReadFile(TestStubPath());
    patch(stub);
    WriteFile(fixtures / "stub.exe", stub);
    return (fixtures / "stub.exe").string();
}

// The explicit length keeps all eight bytes; the stub cases use it with find, to break the one
// copy or to append a second.
const std::string Marker("DRX\001sfx\002", 8);

// Writes the low `bytes` bytes of value, least significant first as ZIP fields are laid out;
// higher bytes are dropped, so 0x12345 with 2 bytes gives 0x45 0x23.
void PutLittleEndian(std::string &out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; i++)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A ZIP archive of one stored entry of dataSize zero bytes, sparse: the data
// are a hole in the file and nothing is written for them.
std::string SparseZip(const fs::path &fixtures, uint32_t dataSize)
{
    const std::string name = "big.bin";
    std::string local;
    PutLittleEndian(local, 0x04034B50, 4);       // local header signature
    PutLittleEndian(local, 10, 2);               // version needed
    PutLittleEndian(local, 0, 2);                // flags
    PutLittleEndian(local, 0, 2);                // method: stored
    PutLittleEndian(local, 0x6000, 2);           // time
    PutLittleEndian(local, 0x5821, 2);           // date
    PutLittleEndian(local, 0, 4);                // CRC (not read by the wrapper)
    PutLittleEndian(local, dataSize, 4);
    PutLittleEndian(local, dataSize, 4);
    PutLittleEndian(local, name.size(), 2);
    PutLittleEndian(local, 0, 2);
    local += name;
    std::string central;
    PutLittleEndian(central, 0x02014B50, 4);     // central header signature
    PutLittleEndian(central, 0x0314, 2);         // made by Unix
    // Bytes 4 to 29 of the local header, version needed through extra length, are exactly the 26
    // bytes that follow "version made by" in a central header.
    central += local.substr(4, 26);              // version needed to name length: as in the local header
    PutLittleEndian(central, 0, 2);              // comment length
    // Disk number start and internal attributes, two bytes each.
    PutLittleEndian(central, 0, 4);              // disk, internal attributes
    PutLittleEndian(central, 0, 4);              // external attributes
    PutLittleEndian(central, 0, 4);              // local header offset
    central += name;
    // For 0x7FFFFF00 bytes of data this is 30 + 7 + 2147483392 = 2147483429; with the 53-byte
    // central header and 22-byte end record the archive ends at 2147483504, 143 bytes under the
    // limit, so the refusal comes from what the build adds around it.
    uint64_t directoryOffset = local.size() + uint64_t(dataSize);
    std::string end;
    PutLittleEndian(end, 0x06054B50, 4);
    PutLittleEndian(end, 0, 4);                  // disk numbers
    PutLittleEndian(end, 1, 2);
    PutLittleEndian(end, 1, 2);
    PutLittleEndian(end, central.size(), 4);
    PutLittleEndian(end, directoryOffset, 4);
    PutLittleEndian(end, 0, 2);

    fs::path zip = fixtures / "sparse.zip";
    WriteFile(zip, local);
    // Growing the file to the directory offset leaves the data as zeros that are never written;
    // the append stream then adds the central header and end record after them, and is flushed
    // when it goes out of scope.
    fs::resize_file(zip, directoryOffset);
    std::ofstream tail(zip, std::ios::binary | std::ios::app);
    tail << central << end;
    return zip.string();
}

FixtureEntry Entry(const std::string &name, const std::string &content)
{
    FixtureEntry entry;
    entry.Name = name;
    entry.Content = content;
    return entry;
}

const Case Cases[] = {
    {"MissingInput", [](const fs::path &f) { return Just({(f / "missing.txt").string()}); }, "input not found"},
    {"NameOver200Bytes",
     [](const fs::path &f) {
         In(f, "in/" + std::string(100, 'a') + "/" + std::string(97, 'b'));    // "in/" + 100 + "/" + 97 = 201
         return Just({(f / "in").string()});
     },
     "longer than 200 bytes"},
    {"FilesTogetherOver4GiB",
     [](const fs::path &f) {
         In(f, "big/one", "");
         In(f, "big/two", "");
         // 2500 MiB each is under 4 GiB alone, but 5000 MiB together is past 4096 MiB, so only the
         // total can be refused.
         fs::resize_file(f / "big/one", 2500ull << 20);     // sparse: nothing is written
         fs::resize_file(f / "big/two", 2500ull << 20);
         return Just({(f / "big").string()});
     },
     "more than 4 GiB"},
    {"FileOf4GiB",
     [](const fs::path &f) {
         In(f, "huge", "");
         // 4 GiB is 4294967296 bytes, one past the largest 32-bit size, the first size this check
         // must refuse.
         fs::resize_file(f / "huge", 4ull << 30);
         return Just({(f / "huge").string()});
     },
     "4 GiB or more"},
    // The program reads its file with signed 32-bit offsets: where the size
    // is known before packing, the build stops before anything is written.
    {"WrappedArchivePast2GiB",
     [](const fs::path &f) { return Just({"--zip", SparseZip(f, 0x7FFFFF00u)}); },
     "the program reads a file of at most 2 GiB less one byte (2147483647 bytes)"},
    {"StoredFilesPast2GiB",
     [](const fs::path &f) {
         In(f, "big/one", "");
         In(f, "big/two", "");
         // Stored at level 0, the data alone are 2^31 = 2147483648 bytes, one past 2147483647
         // before any header is counted.
         fs::resize_file(f / "big/one", 1ull << 30);
         fs::resize_file(f / "big/two", 1ull << 30);
         return Just({(f / "big").string(), "-l", "0"});
     },
     "the program reads a file of at most 2 GiB less one byte (2147483647 bytes)"},
    {"DuplicateNames", [](const fs::path &f) { return Just({In(f, "a/x.txt"), In(f, "b/x.txt")}); }, "same name"},
    {"CharacterWindowsRefuses", [](const fs::path &f) { return Just({In(f, "a:b.txt")}); }, "Windows does not allow"},
    {"SymbolicLinkLoop",
     [](const fs::path &f) {
         In(f, "in/a.txt");
         // The link points back to the fixtures folder that holds "in", so following it would
         // reach in/loop/in/loop without end.
         fs::create_directory_symlink("..", f / "in/loop");
         return Just({(f / "in").string()});
     },
     "folder loop"},
    {"NameNotInCodePage", [](const fs::path &f) { return Just({In(f, "\xE6\x97\xA5\xE6\x9C\xAC.txt")}); },
     "cannot be represented in code page 1252"},
    {"NameSplitByDoubleByteCodePage",
     // U+8868 is 0x95 0x5C in code page 932: the stub would cut the name at 0x5C.
     [](const fs::path &f) { return Just({In(f, "\xE8\xA1\xA8.txt"), "--code-page", "932"}); },
     "contains '\\' or '/'"},
    {"UnsupportedCodePage", [](const fs::path &f) { return Just({In(f, "a.txt"), "--code-page", "437"}); },
     "not supported"},
    {"FolderTextTooLong", [](const fs::path &f) { return Just({In(f, "a"), "--folder", std::string(261, 'f')}); },
     "at most 260"},
    {"MessageTooLong", [](const fs::path &f) { return Just({In(f, "a"), "--message", std::string(514, 'm')}); },
     "at most 513"},
    {"CaptionTooLongInCodePage",
     // 65 characters, 130 bytes of UTF-8, 65 bytes in code page 1252.
     [](const fs::path &f) {
         std::string caption;
         for (int i = 0; i < 65; i++)
             caption += "\xC3\xA9";
         return Just({In(f, "a"), "--caption", caption});
     },
     "at most 64"},
    {"InfoTooLong", [](const fs::path &f) { return Just({In(f, "a"), "--info", std::string(512, 'i')}); },
     "at most 511"},
    {"SettingsBlockOver1256",
     [](const fs::path &f) {
         // Each text is at its own limit, yet 260 + 513 + 511 = 1284 bytes already exceed 1256
         // before any terminator.
         return Just({In(f, "a"), "--folder", std::string(260, 'f'), "--message", std::string(513, 'm'), "--info",
                      std::string(511, 'i')});
     },
     "1256"},
    {"MessageNotInCodePage", [](const fs::path &f) { return Just({In(f, "a"), "--message", "\xE6\x97\xA5"}); },
     "cannot be represented"},
    {"EmptyPassword", [](const fs::path &f) { return Just({In(f, "a"), "--password-file", In(f, "pw", "\n")}); },
     "password is empty"},
    {"PasswordTooLong",
     [](const fs::path &f) { return Just({In(f, "a"), "--password-file", In(f, "pw", std::string(255, 'p'))}); },
     "longer than the 254"},
    {"PasswordNotInCodePage", [](const fs::path &f) { return Just({In(f, "a"), "--password-stdin"}); },
     "password cannot be represented", 1, "\xE6\x97\xA5\n"},
    {"PasswordPromptWithoutTerminal", [](const fs::path &f) { return Just({In(f, "a"), "--password-prompt"}); },
     "needs a terminal", 1, "", {"setsid", "-w"}},
    {"PasswordOnCommandLine", [](const fs::path &f) { return Just({In(f, "a"), "--password", "secret"}); },
     "no password on the command line", 2},
    {"ZipAndInputs", [](const fs::path &f) { return Just({In(f, "a"), "--zip", In(f, "z.zip")}); }, "excludes", 2},
    {"NoInputs", [](const fs::path &) { return Just({}); }, "INPUT", 2},
    {"FlagsNotHexadecimal", [](const fs::path &f) { return Just({In(f, "a"), "--flags", "12g"}); }, "hexadecimal", 2},
    {"ThreadsZero", [](const fs::path &f) { return Just({In(f, "a"), "--threads", "0"}); }, "--threads", 2},
    {"PasswordWithWrappedZip",
     [](const fs::path &f) {
         return Just({"--zip", Zip(f, {Entry("a.txt", "x")}), "--password-file", In(f, "pw", "pw")});
     },
     "keeps its own encryption"},
    {"WrappedNotZip", [](const fs::path &f) { return Just({"--zip", In(f, "text.zip", "just text")}); },
     "not a ZIP archive"},
    {"EncryptionWithoutPassword", [](const fs::path &f) { return Just({In(f, "a"), "--encryption", "aes128"}); },
     "only files encrypted with a password need it", 2},
    {"EncryptionUnknown",
     [](const fs::path &f) { return Just({In(f, "a"), "--encryption", "aes512", "--password-file", In(f, "pw", "pw")}); },
     "--encryption", 2},
    {"WrappedAesWithoutField",
     [](const fs::path &f) { return Just({"--zip", Zip(f, {AesFixture(std::string(20, 'x'), "")})}); },
     "lacks the AES field (0x9901)"},
    {"WrappedAesUnknownStrength",
     [](const fs::path &f) { return Just({"--zip", Zip(f, {AesFixture(std::string(20, 'x'), AesField(2, 4, 8))})}); },
     "key strength 4"},
    {"WrappedAesUnknownVersion",
     [](const fs::path &f) { return Just({"--zip", Zip(f, {AesFixture(std::string(20, 'x'), AesField(3, 3, 8))})}); },
     "version 3, not AE-1 or AE-2"},
    {"WrappedAesInnerMethod",
     [](const fs::path &f) { return Just({"--zip", Zip(f, {AesFixture(std::string(20, 'x'), AesField(2, 3, 12))})}); },
     "method 12 inside its AES encryption"},
    {"WrappedAesTooShort",
     [](const fs::path &f) { return Just({"--zip", Zip(f, {AesFixture("", AesField(2, 3, 8))})}); },
     "too short to hold its salt, password verifier and authentication code"},
    {"WrappedZip64PastFourGiB",
     [](const fs::path &f) {
         FixtureEntry entry = Entry("a.txt", "hello");
         entry.Zip64Sizes = true;
         entry.Zip64Size = 0x100000000;         // its ZIP64 field claims 4 GiB
         return Just({"--zip", Zip(f, {entry})});
     },
     "ZIP64"},
    {"WrappedZip64EndRecordPastLimit",
     [](const fs::path &f) { return Just({"--zip", Zip64Counting(f, {Entry("a.txt", "hello")}, 0x10000)}); },
     "ZIP64"},
    // The end record's count must take in the whole central directory: an
    // old writer's 16-bit count that wrapped (70,000 entries counted as
    // 4,464), or a count of 1 in front of 3 records, lost the rest silently.
    {"WrappedCountWrappedAround",
     [](const fs::path &f) {
         // 70000 mod 65536 = 4464, the count that a 16-bit end record keeps and that the expected
         // message quotes.
         std::vector<FixtureEntry> entries;
         for (int i = 0; i < 70000; i++)
             entries.push_back(Entry("f" + std::to_string(i), ""));
         return Just({"--zip", Zip(f, entries)});     // the writer keeps the count's low 16 bits
     },
     "the central directory holds more entries than the 4464 that its end record counts"},
    {"WrappedCountBelowTheDirectory",
     [](const fs::path &f) {
         std::string zip = MakeFixtureZip({Entry("a.txt", "a"), Entry("b.txt", "b"), Entry("c.txt", "c")});
         uint64_t end = zip.rfind(std::string("PK\005\006", 4));
         SetU16(zip, end + 8, 1);               // entries on this disk: 1 of the 3 records
         SetU16(zip, end + 10, 1);              // entries in all
         WriteFile(f / "source.zip", zip);
         return Just({"--zip", (f / "source.zip").string()});
     },
     "the central directory holds more entries than the 1 that its end record counts"},
    {"WrappedZip64CountBelowTheDirectory",
     [](const fs::path &f) {
         return Just({"--zip", Zip64Counting(f, {Entry("a.txt", "a"), Entry("b.txt", "b"), Entry("c.txt", "c")}, 1)});
     },
     "the central directory holds more entries than the 1 that its end record counts"},
    // The stub finds the AES field only in the first 2,048 bytes of a local
    // extra field.
    {"WrappedAesFieldBeyondWhatTheStubReads",
     [](const fs::path &f) {
         // Header id 0xCAFE low byte first and size bytes 0x00 0x0C, that is 0x0C00 = 3072; the
         // AES field then starts at byte 4 + 3072 = 3076, past the 2048 that are read.
         std::string filler{'\xFE', '\xCA', 0, 0x0C};     // an unknown field (0xCAFE) of 3,072 bytes
         filler += std::string(3072, 'f');
         return Just({"--zip", Zip(f, {AesFixture(std::string(20, 'x'), filler + AesField(2, 3, 8))})});
     },
     "its AES field (0x9901) lies beyond the first 2048 bytes of its local extra field"},
    {"WrappedOemNameNotInCodePage",
     [](const fs::path &f) {
         // A version made by with high byte 0 names an MS-DOS host, whose names are read in code
         // page 437 when the UTF-8 flag is clear.
         FixtureEntry entry = Entry("\xD4.txt", "x");      // a box-drawing character in code page 437
         entry.VersionMadeBy = 0x0014;
         return Just({"--zip", Zip(f, {entry})});
     },
     "cannot be represented in code page 1252"},
    {"WrappedNamesCodePageUnknown",
     [](const fs::path &f) { return Just({"--zip", Zip(f, {Entry("a.txt", "x")}), "--zip-names", "1200"}); },
     "code page 1200 is not supported for names"},
    {"WrappedNameNotInNamesCodePage",
     [](const fs::path &f) {
         FixtureEntry entry = Entry("\x81.txt", "x");      // no character in code page 1252
         entry.VersionMadeBy = 0x0014;
         return Just({"--zip", Zip(f, {entry}), "--zip-names", "1252"});
     },
     "is not text in code page 1252"},
    {"NamesCodePageWithoutZip", [](const fs::path &f) { return Just({In(f, "a"), "--zip-names", "850"}); },
     "--zip-names requires --zip", 2},
    {"WrappedBzip2FromPython",
     [](const fs::path &f) {
         return Just({"--zip", PythonZip(f, "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_BZIP2) as z:\n"
                                           "    z.writestr('a.txt', 'hello ' * 100)\n")});
     },
     "compression method 12"},
    {"WrappedStrongEncryption",
     [](const fs::path &f) {
         FixtureEntry entry = Entry("a.txt", "hello");
         // Flag bit 6 (0x40) marks strong encryption in the ZIP format.
         entry.Flags = 0x40;
         return Just({"--zip", Zip(f, {entry})});
     },
     "strong encryption"},
    {"WrappedNameOver200Bytes",
     [](const fs::path &f) { return Just({"--zip", Zip(f, {Entry(std::string(201, 'n'), "x")})}); },
     "longer than 200 bytes"},
    {"WrappedFolderWithData", [](const fs::path &f) { return Just({"--zip", Zip(f, {Entry("dir/", "data")})}); },
     "folder but holds data"},
    {"WrappedHeadersDisagree",
     [](const fs::path &f) {
         FixtureEntry entry = Entry("a.txt", "hello");
         entry.LocalCrcDelta = 1;
         return Just({"--zip", Zip(f, {entry})});
     },
     "disagree"},
    // The program to run after unpacking: a file of the archive, named as
    // the stub finds it inside the unpacking folder.
    {"RunProgramAbsolute", [](const fs::path &f) { return Just({In(f, "setup.exe"), "--run", "/setup.exe /S"}); },
     "--run \"/setup.exe /S\": PROGRAM is an absolute path; give its path inside the archive"},
    {"RunProgramOnADrive", [](const fs::path &f) { return Just({In(f, "setup.exe"), "--run", "C:\\setup.exe"}); },
     "PROGRAM is an absolute path"},
    {"RunProgramClimbsOut",
     [](const fs::path &f) { return Just({In(f, "setup.exe"), "--temp", "--run", "\"../setup.exe\" /S"}); },
     "PROGRAM climbs out of the unpacking folder with \"..\""},
    {"RunProgramNotInTheArchive", [](const fs::path &f) { return Just({In(f, "setup.exe"), "--run", "install.exe"}); },
     "--run \"install.exe\": PROGRAM names no file that the archive holds"},
    {"RunProgramIsAFolder",
     [](const fs::path &f) {
         In(f, "in/bin/setup.exe");
         return Just({(f / "in").string(), "--run", "in/bin"});
     },
     "PROGRAM names no file that the archive holds"},
    {"RunProgramNotInTheWrappedZip",
     [](const fs::path &f) { return Just({"--zip", Zip(f, {Entry("a.txt", "x")}), "--run", "setup.exe"}); },
     "PROGRAM names no file that the archive holds"},
    {"RunProgramDevice", [](const fs::path &f) { return Just({In(f, "setup.exe"), "--run", "nul.exe"}); },
     "PROGRAM is no name that the program can run inside the unpacking folder"},
    {"RunQuoteNotClosed", [](const fs::path &f) { return Just({In(f, "setup.exe"), "--run", "\"setup.exe /S"}); },
     "the quote that opens PROGRAM is not closed"},
    {"RunNamesNoProgram", [](const fs::path &f) { return Just({In(f, "setup.exe"), "--run", " "}); },
     "--run: names no program", 2},
    {"RunCommandTooLong",
     [](const fs::path &f) { return Just({In(f, "setup.exe"), "--run", "setup.exe " + std::string(502, 'a')}); },
     "at most 511"},
    {"TempWithoutRun", [](const fs::path &f) { return Just({In(f, "setup.exe"), "--temp"}); }, "requires --run", 2},
    {"TempWithFolder",
     [](const fs::path &f) { return Just({In(f, "setup.exe"), "--temp", "--run", "setup.exe", "--folder", "C:\\x"}); },
     "excludes", 2},
    {"StubNotAProgram", [](const fs::path &f) { return Just({In(f, "a"), "--stub", In(f, "stub.txt", "text")}); },
     "not a Windows program"},
    {"StubWithoutRecord",
     [](const fs::path &f) {
         // Changing the first byte of the only copy means the marker is found nowhere in the stub.
         std::string stub = PatchedStub(f, [](std::string &s) { s[s.find(Marker)] = 'X'; });
         return Just({In(f, "a"), "--stub", stub});
     },
     "marker not found"},
    {"StubWithTwoRecords",
     [](const fs::path &f) {
         // The unchanged copy stays in place and a second one is added at the end.
         std::string stub = PatchedStub(f, [](std::string &s) { s += Marker; });
         return Just({In(f, "a"), "--stub", stub});
     },
     "more than once"},
    {"StubNotI386",
     [](const fs::path &f) {
         std::string stub = PatchedStub(f, [](std::string &s) {
             // The word at 0x3C is the offset of the PE signature; the Machine field follows its
             // four bytes, written low byte first so 0x64 then 0x86 reads as 0x8664.
             uint32_t nt = U32(s, 0x3C);
             s[nt + 4] = 0x64;                  // Machine 0x8664, x86-64
             s[nt + 5] = static_cast<char>(0x86);
         });
         return Just({In(f, "a"), "--stub", stub});
     },
     "not an i386"},
    {"StubSigned",
     [](const fs::path &f) {
         std::string stub = PatchedStub(f, [](std::string &s) {
             // The optional header starts 24 bytes after the signature; its data directories start
             // 96 bytes in, eight bytes each, and directory 4 is the certificate table, whose size
             // is the second word. A nonzero size marks the file as signed.
             SetU32(s, U32(s, 0x3C) + 24 + 96 + 4 * 8 + 4, 1000);    // certificate table size
         });
         return Just({In(f, "a"), "--stub", stub});
     },
     "is signed"},
    {"StubWithoutRoomForSectionHeader",
     [](const fs::path &f) {
         std::string stub = PatchedStub(f, [](std::string &s) {
             uint32_t nt = U32(s, 0x3C);
             // SizeOfHeaders sits 60 bytes into the optional header; taking that header as 224
             // bytes, the section table starts at nt + 248 with 40 bytes per section and
             // NumberOfSections at nt + 6, so the headers end exactly where another section header
             // would go.
             SetU32(s, nt + 24 + 60, nt + 248 + 40 * U16(s, nt + 6));    // SizeOfHeaders ends at the table
         });
         return Just({In(f, "a"), "--stub", stub});
     },
     "no room"},
    {"StubIsFinishedSelfExtractor",
     [](const fs::path &f) {
         // The first build writes into fixtures, not outputs, so the outputs folder still starts
         // empty for the checks of the refused second build.
         RunResult made = RunProgram({SfxmakePath().string(), "--stub", TestStubPath().string(), "-o",
                                      (f / "built.exe").string(), In(f, "a")});
         EXPECT_EQ(made.ExitCode, 0) << made.Err;
         return Just({In(f, "b"), "--stub", (f / "built.exe").string()});
     },
     "already has a payload section"},
};

// Found through argument-dependent lookup, so gtest shows a failing case by its label rather than
// by the bytes of its members.
void PrintTo(const Case &c, std::ostream *out)
{
    *out << c.Label;
}

class Refusal : public testing::TestWithParam<Case> {};

TEST_P(Refusal, ClearMessageAndNoOutput)
{
    const Case &c = GetParam();
    // The second run puts an earlier output in place first, which a refusal must leave with its
    // old content.
    for (bool outputExisted : {false, true}) {
        TempFolder fixtures, outputs;
        fs::path out = outputs / "out.exe";
        if (outputExisted)
            WriteFile(out, "previous");
        // The prefix comes first so that setsid wraps the whole sfxmake command.
        std::vector<std::string> argv = c.Prefix;
        argv.insert(argv.end(), {SfxmakePath().string(), "-o", out.string()});
        std::vector<std::string> arguments = c.Setup(fixtures.Path());
        // The test stub is added only when Setup names no stub, so the stub cases run with theirs
        // alone.
        if (std::find(arguments.begin(), arguments.end(), "--stub") == arguments.end())
            argv.insert(argv.end(), {"--stub", TestStubPath().string()});
        argv.insert(argv.end(), arguments.begin(), arguments.end());

        // No extra environment; c.Input is fed to standard input, as the password-on-stdin case
        // needs.
        RunResult result = RunProgram(argv, {}, c.Input);
        EXPECT_EQ(result.ExitCode, c.ExitCode) << result.Err;
        EXPECT_NE(result.Err.find(c.Message), std::string::npos) << "stderr: " << result.Err;
        // A refusal prints nothing to standard output, not even a summary.
        EXPECT_EQ(result.Out, "");
        std::vector<std::string> left = ListFolder(outputs.Path());
        if (outputExisted) {
            EXPECT_EQ(left, std::vector<std::string>{"out.exe"}) << "only the earlier output is there";
            EXPECT_EQ(ReadFile(out), "previous");
        } else {
            // The streamed text is evaluated only when the check fails, that is when the folder is
            // not empty, so front() always has an element there.
            EXPECT_TRUE(left.empty()) << "left behind: " << left.front();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Refusal, testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<Case> &info) { return info.param.Label; });

// A value exactly at a limit that the build must accept; Setup follows the same contract as in
// Case.
struct Acceptance {
    std::string Label;
    std::function<std::vector<std::string>(const fs::path &fixtures)> Setup;
};

const Acceptance Acceptances[] = {
    {"NameOf200Bytes",
     [](const fs::path &f) {
         // "in/" + 100 + "/" + 96 = 200 bytes, one under the refused 201 of NameOver200Bytes.
         In(f, "in/" + std::string(100, 'a') + "/" + std::string(96, 'b'));    // 200 bytes
         return Just({(f / "in").string()});
     }},
    {"TextsAtTheirLimits",
     [](const fs::path &f) {
         std::string caption;
         for (int i = 0; i < 64; i++)
             caption += "\xC3\xA9";             // 64 bytes in code page 1252
         return Just({In(f, "a"), "--folder", std::string(260, 'f'), "--message", std::string(513, 'm'), "--caption",
                      caption, "--info", std::string(400, 'i')});   // 1242 bytes with the terminators
     }},
    {"RunCommandOf511BytesFoundAsWindowsFindsIt",
     [](const fs::path &f) {
         In(f, "in/Bin/My Setup.exe");
         // Quote, IN\bin\my setup.EXE (19 bytes), quote and space make 22, plus 489 gives 511; the
         // name differs from in/Bin/My Setup.exe only in case and separators and must still match.
         return Just({(f / "in").string(), "--temp", "--run", "\"IN\\bin\\my setup.EXE\" " + std::string(489, 'a')});
     }},
    {"PasswordOf254Characters",
     [](const fs::path &f) { return Just({In(f, "a"), "--password-file", In(f, "pw", std::string(254, 'p'))}); }},
};

void PrintTo(const Acceptance &a, std::ostream *out)
{
    *out << a.Label;
}

class Accepted : public testing::TestWithParam<Acceptance> {};

TEST_P(Accepted, BuildsAndUnzipReadsIt)
{
    TempFolder fixtures, outputs;
    // Here Setup runs once, with the path to build passed straight to MakeSfx.
    MakeSfx(TestStubPath(), outputs / "out.exe", GetParam().Setup(fixtures.Path()));
    // unzip lists the output and must exit with 0, so the archive built at the limits is read as a
    // whole by a common ZIP tool.
    RunResult unzip = RunProgram({"unzip", "-l", (outputs / "out.exe").string()});
    EXPECT_EQ(unzip.ExitCode, 0) << unzip.Out << unzip.Err;
}

INSTANTIATE_TEST_SUITE_P(Limits, Accepted, testing::ValuesIn(Acceptances),
                         [](const testing::TestParamInfo<Acceptance> &info) { return info.param.Label; });

} // namespace

/* Helpers of sfxmake's tests: running programs, temporary folders, reading
   little-endian fields, and an independent reader of the finished file (PE
   headers by raw offsets, the configuration record, and a walk of the
   archive by local headers exactly as the stub walks it). */
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

struct RunResult {
    int ExitCode;                       // -1 when the program could not be run or was killed
    std::string Out;
    std::string Err;
};

// Runs argv[0] (searched in PATH) with the extra environment entries
// ("NAME=value"), `input` on standard input and in `folder` when given.
RunResult RunProgram(const std::vector<std::string> &argv, const std::vector<std::string> &environment = {},
              const std::string &input = "", const fs::path &folder = {});

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const fs::path &Path() const { return path_; }
    fs::path operator/(const std::string &name) const { return path_ / name; }

private:
    fs::path path_;
};

void WriteFile(const fs::path &path, const std::string &bytes);
// Bytes that do not compress, the same for the same seed or generator state.
std::string RandomBytes(size_t size, std::mt19937 &generator);
std::string RandomBytes(size_t size, unsigned seed);
std::string ReadFile(const fs::path &path);
void SetModificationTime(const fs::path &path, time_t when);
std::vector<std::string> ListFolder(const fs::path &folder);    // relative paths, folders end in '/', sorted

uint16_t U16(const std::string &bytes, uint64_t offset);
uint32_t U32(const std::string &bytes, uint64_t offset);
void SetU16(std::string &bytes, uint64_t offset, uint16_t value);
void SetU32(std::string &bytes, uint64_t offset, uint32_t value);
uint32_t ZlibCrc(const std::string &bytes);

// Paths given by the build.
fs::path SfxmakePath();
fs::path TestStubPath();                // the small stand-in stub built with mingw
std::vector<fs::path> StubsToTest();    // the stand-in, and the real stub when the build made it

// sfxmake with --stub and -o, then `arguments`; ADD_FAILURE when it fails.
RunResult MakeSfx(const fs::path &stub, const fs::path &output, const std::vector<std::string> &arguments,
                  const std::vector<std::string> &environment = {}, const std::string &input = "");

struct PeSection {
    std::string Name;
    uint32_t VirtualSize, VirtualAddress, SizeOfRawData, PointerToRawData, Characteristics;
    uint64_t HeaderOffset;
};

// PE fields read by their documented offsets, independent of sfxmake's code.
struct PeView {
    explicit PeView(const std::string &file);
    uint32_t NtOffset;
    uint16_t NumberOfSections;
    uint32_t AddressOfEntryPoint, SectionAlignment, FileAlignment, SizeOfImage, SizeOfHeaders, CheckSum;
    std::vector<PeSection> Sections;
};

struct RecordView {
    explicit RecordView(const std::string &file);   // the first marker in the file
    uint64_t Offset;
    uint32_t SelfCrc, ArchiveOffset, SettingsOffset, EndRecordOffset, TotalSize, SfxFlags;
    uint16_t CompleteMark;
    uint32_t EntryPointRva;
};

// CRC-32 over [start, end) of the file with the 4 SelfCrc bytes taken as 0.
uint32_t SelfCheckCrc(std::string file, const RecordView &record, uint64_t start);

struct WalkedEntry {
    std::string Name;
    uint16_t Flags, Method, Time, Date;
    uint32_t Crc, CompressedSize, UncompressedSize;
    std::string LocalExtra;
    std::string Data;                   // raw data bytes as stored (encryption header included)
    std::string Descriptor;             // the 16 bytes after the data when flag bit 3 is set
};

// Walks from ArchiveOffset record by record: sizes from the local headers,
// 16 bytes skipped after data with bit 3, central records skipped, the end
// record ends the walk. ADD_FAILURE on anything the stub would refuse.
std::vector<WalkedEntry> WalkLikeStub(const std::string &file, uint64_t archiveOffset);

// The AES field (0x9901) of an extra field, if there is one.
struct AesFieldView {
    uint16_t Version;                   // 1 AE-1, 2 AE-2
    uint8_t Strength;                   // 1, 2, 3: AES-128, -192, -256
    uint16_t Method;                    // the real compression method
};
std::optional<AesFieldView> AesFieldOf(const std::string &extra);

// The plain data of an entry: deciphered with `password` if encrypted (the
// traditional kind, or AES with its verifier and code checked by libcrypto),
// inflated if DEFLATE; its CRC is checked against the local header (AE-2
// records 0).
std::string EntryContent(const WalkedEntry &entry, const std::string &password = "");

// The traditional ZIP encryption, written from the application note
// independently of sfxmake's code.
class ZipCipher {
public:
    explicit ZipCipher(const std::string &password);
    uint8_t Decrypt(uint8_t cipher);
    uint8_t Encrypt(uint8_t plain);

private:
    static uint32_t CrcByte(uint32_t crc, uint8_t byte);
    uint8_t KeystreamByte() const;
    void Update(uint8_t plain);
    uint32_t keys[3] = {0x12345678, 0x23456789, 0x34567890};
};

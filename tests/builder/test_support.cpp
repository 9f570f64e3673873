/* Implementation of the test helpers. */
#include "test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

#include <gtest/gtest.h>

extern char **environ;

// Runs argv[0] through PATH with stdin fed from input and collects stdout and stderr. ExitCode is
// -1 when the child ends by a signal, and the result is {-1, "", "pipe failed"} when pipes cannot
// be made. The child runs in folder when folder is not empty.
RunResult RunProgram(const std::vector<std::string> &argv, const std::vector<std::string> &environment,
              const std::string &input, const fs::path &folder)
{
    // Variables are keyed by the text before '=', so an entry in environment replaces the
    // inherited variable of the same name; for example, "TZ=JST-9" overrides any TZ. The map also
    // orders envp by name.
    std::map<std::string, std::string> variables;
    for (char **entry = environ; *entry; entry++) {
        std::string text = *entry;
        variables[text.substr(0, text.find('='))] = text;
    }
    for (const std::string &text : environment)
        variables[text.substr(0, text.find('='))] = text;
    std::vector<char *> envp, args;
    // envp points into the map's strings, which stay in place because the map is not changed again
    // before exec.
    for (auto &[name, text] : variables)
        envp.push_back(const_cast<char *>(text.c_str()));
    envp.push_back(nullptr);
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);

    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err))
        return {-1, "", "pipe failed"};
    pid_t child = fork();
    // In the child, the pipe ends become fds 0, 1 and 2 and every original pipe descriptor is
    // closed, so the child's stdin sees end-of-file once the parent closes its write end.
    if (child == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            close(fd);
        // Exit code 127 reports a failed chdir or exec, and it cannot be told apart from the
        // program itself returning 127.
        if (!folder.empty() && chdir(folder.c_str()) != 0)
            _exit(127);
        execvpe(args[0], args.data(), envp.data());
        _exit(127);
    }
    // The parent closes the child's ends so that its reads return 0 once every writer has closed.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    RunResult result{-1, "", ""};
    size_t written = 0;
    // Empty input closes stdin at once. Otherwise writes are non-blocking, so a child that fills
    // its output pipes while this loop is writing cannot stall it.
    if (input.empty())
        close(in[1]);
    else
        fcntl(in[1], F_SETFL, O_NONBLOCK);
    bool inputOpen = !input.empty(), outOpen = true, errOpen = true;
    // Loops until both output pipes reach end-of-file, polling stdin only while input bytes
    // remain. A failed poll, such as one interrupted by a signal, simply retries.
    while (outOpen || errOpen) {
        std::vector<pollfd> fds;
        if (outOpen) fds.push_back({out[0], POLLIN, 0});
        if (errOpen) fds.push_back({err[0], POLLIN, 0});
        if (inputOpen) fds.push_back({in[1], POLLOUT, 0});
        if (poll(fds.data(), fds.size(), -1) < 0)
            continue;
        for (const pollfd &p : fds) {
            if (!p.revents)
                continue;
            if (p.fd == in[1]) {
                ssize_t n = write(in[1], input.data() + written, input.size() - written);
                if (n > 0) written += static_cast<size_t>(n);
                // A write error abandons the remaining input and closes stdin.
                if (n < 0 || written == input.size()) {
                    close(in[1]);
                    inputOpen = false;
                }
                continue;
            }
            char buffer[65536];
            ssize_t n = read(p.fd, buffer, sizeof buffer);
            if (n <= 0) {
                (p.fd == out[0] ? outOpen : errOpen) = false;
                continue;
            }
            (p.fd == out[0] ? result.Out : result.Err).append(buffer, static_cast<size_t>(n));
        }
    }
    // The child may close both outputs before taking all of its input; in that case the write end
    // is closed here.
    if (inputOpen)
        close(in[1]);
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(child, &status, 0);
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

TempFolder::TempFolder()
{
    // mkdtemp replaces the six X characters in place, so pattern's buffer becomes the path of the
    // created folder.
    std::string pattern = (fs::temp_directory_path() / "sfxmake-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempFolder::~TempFolder()
{
    std::error_code ignored;
    // Removal errors are ignored so that the destructor never throws.
    fs::remove_all(path_, ignored);
}

void WriteFile(const fs::path &path, const std::string &bytes)
{
    // Parent folders are created first, so callers can write deep paths into an empty folder.
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

std::string RandomBytes(size_t size, std::mt19937 &generator)
{
    std::string bytes(size, '\0');
    for (char &c : bytes)
        c = static_cast<char>(generator());
    return bytes;
}

std::string RandomBytes(size_t size, unsigned seed)
{
    // A fixed seed gives the same bytes on every call.
    std::mt19937 generator(seed);
    return RandomBytes(size, generator);
}

std::string ReadFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void SetModificationTime(const fs::path &path, time_t when)
{
    struct utimbuf times{when, when};
    // Sets both the access and the modification time; a failure is not reported.
    utime(path.c_str(), &times);
}

std::vector<std::string> ListFolder(const fs::path &folder)
{
    std::vector<std::string> names;
    // Names are relative to folder, directories carry a trailing '/', and the list is sorted, so
    // the result compares directly with an expected list.
    for (const auto &entry : fs::recursive_directory_iterator(folder)) {
        std::string name = fs::relative(entry.path(), folder).string();
        names.push_back(entry.is_directory() ? name + "/" : name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

uint16_t U16(const std::string &bytes, uint64_t offset)
{
    // Throws std::out_of_range instead of reading past the end. U32 is two of these reads, low
    // half first, so it throws in the same way.
    if (offset + 2 > bytes.size())
        throw std::out_of_range("U16 beyond the end");
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[offset]) | static_cast<uint8_t>(bytes[offset + 1]) << 8);
}

uint32_t U32(const std::string &bytes, uint64_t offset)
{
    return U16(bytes, offset) | static_cast<uint32_t>(U16(bytes, offset + 2)) << 16;
}

void SetU16(std::string &bytes, uint64_t offset, uint16_t value)
{
    // Writes little-endian in place and, like the readers, throws instead of growing the string.
    if (offset + 2 > bytes.size())
        throw std::out_of_range("SetU16 beyond the end");
    bytes[offset] = static_cast<char>(value & 0xFF);
    bytes[offset + 1] = static_cast<char>(value >> 8);
}

void SetU32(std::string &bytes, uint64_t offset, uint32_t value)
{
    SetU16(bytes, offset, static_cast<uint16_t>(value & 0xFFFF));
    SetU16(bytes, offset + 2, static_cast<uint16_t>(value >> 16));
}

uint32_t ZlibCrc(const std::string &bytes)
{
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(bytes.data()), static_cast<uInt>(bytes.size())));
}

fs::path SfxmakePath() { return SFXMAKE_PATH; }
fs::path TestStubPath() { return TEST_STUB_PATH; }

std::vector<fs::path> StubsToTest()
{
    std::vector<fs::path> stubs{TestStubPath()};
    // The test stub is always listed; the real stub is added only when its file exists.
    if (fs::is_regular_file(REAL_STUB_PATH))
        stubs.push_back(REAL_STUB_PATH);
    return stubs;
}

RunResult MakeSfx(const fs::path &stub, const fs::path &output, const std::vector<std::string> &arguments,
                  const std::vector<std::string> &environment, const std::string &input)
{
    // Runs in the current folder, so relative paths resolve there.
    std::vector<std::string> argv{SfxmakePath().string(), "--stub", stub.string(), "-o", output.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    RunResult result = RunProgram(argv, environment, input);
    // A non-zero exit records a test failure but still returns the result, so callers can inspect
    // its output.
    if (result.ExitCode != 0)
        ADD_FAILURE() << "sfxmake failed (" << result.ExitCode << "): " << result.Err;
    return result;
}

PeView::PeView(const std::string &file)
{
    // Reads a PE32 image: 0x3C holds the NT headers' offset, the optional header starts 24 bytes
    // after it, and the section table starts 248 bytes after it, just past a 224-byte PE32
    // optional header.
    NtOffset = U32(file, 0x3C);
    NumberOfSections = U16(file, NtOffset + 6);
    uint64_t optional = NtOffset + 24;
    AddressOfEntryPoint = U32(file, optional + 16);
    SectionAlignment = U32(file, optional + 32);
    FileAlignment = U32(file, optional + 36);
    SizeOfImage = U32(file, optional + 56);
    SizeOfHeaders = U32(file, optional + 60);
    CheckSum = U32(file, optional + 64);
    for (unsigned i = 0; i < NumberOfSections; i++) {
        // Each 40-byte section header gives the virtual size, virtual address, raw size, raw
        // offset and characteristics; the header's own file offset is stored alongside them.
        uint64_t at = NtOffset + 248 + i * 40;
        std::string name = file.substr(at, 8);
        // A name that fills all 8 bytes has no NUL; find then returns npos and the name stays
        // whole.
        name = name.substr(0, name.find('\0'));
        Sections.push_back({name, U32(file, at + 8), U32(file, at + 12), U32(file, at + 16), U32(file, at + 20),
                            U32(file, at + 36), at});
    }
}

RecordView::RecordView(const std::string &file)
{
    // Takes the first occurrence of the marker, as the stub's self-check does; a file without the
    // marker throws.
    Offset = file.find(std::string("DRX\001sfx\002", 8));
    if (Offset == std::string::npos)
        throw std::runtime_error("no configuration record marker");
    SelfCrc = U32(file, Offset + 0x08);
    ArchiveOffset = U32(file, Offset + 0x0C);
    SettingsOffset = U32(file, Offset + 0x10);
    EndRecordOffset = U32(file, Offset + 0x14);
    TotalSize = U32(file, Offset + 0x18);
    SfxFlags = U32(file, Offset + 0x1C);
    CompleteMark = U16(file, Offset + 0x2A);
    EntryPointRva = U32(file, Offset + 0x36);
}

uint32_t SelfCheckCrc(std::string file, const RecordView &record, uint64_t start)
{
    // The file is taken by value, so zeroing SelfCrc here leaves the caller's copy unchanged. The
    // CRC covers [start, ArchiveOffset), the same range and algorithm as the stub's self-check.
    std::memset(&file[record.Offset + 8], 0, 4);
    return ZlibCrc(file.substr(start, record.ArchiveOffset - start));
}

// Walks the archive as the stub does, following local headers from at, but collects each local
// entry's fields, extra field and data. Problems are reported as test failures, and the entries
// gathered so far are returned.
std::vector<WalkedEntry> WalkLikeStub(const std::string &file, uint64_t at)
{
    std::vector<WalkedEntry> entries;
    for (;;) {
        if (at + 4 > file.size()) {
            ADD_FAILURE() << "the walk ran off the end of the file";
            return entries;
        }
        uint32_t signature = U32(file, at);
        if (signature == 0x04034B50) {
            WalkedEntry entry;
            entry.Flags = U16(file, at + 6);
            entry.Method = U16(file, at + 8);
            entry.Time = U16(file, at + 10);
            entry.Date = U16(file, at + 12);
            entry.Crc = U32(file, at + 14);
            entry.CompressedSize = U32(file, at + 18);
            entry.UncompressedSize = U32(file, at + 22);
            uint16_t nameLength = U16(file, at + 26), extraLength = U16(file, at + 28);
            // A longer name is reported but still read.
            EXPECT_LE(nameLength, 200u);
            entry.Name = file.substr(at + 30, nameLength);
            entry.LocalExtra = file.substr(at + 30 + nameLength, extraLength);
            at += 30 + nameLength + extraLength;
            entry.Data = file.substr(at, entry.CompressedSize);
            at += entry.CompressedSize;
            // Bit 3 adds a 16-byte data descriptor after the data, which is kept raw in
            // Descriptor.
            if (entry.Flags & 8) {
                entry.Descriptor = file.substr(at, 16);
                at += 16;
            }
            // 99: an encrypted AES entry, whose field names the real method.
            EXPECT_TRUE(entry.Method == 0 || entry.Method == 8 || (entry.Method == 99 && (entry.Flags & 1)))
                << entry.Name;
            entries.push_back(entry);
        } else if (signature == 0x02014B50) {
            EXPECT_LE(U16(file, at + 28), 200u);
            at += 46 + U16(file, at + 28) + U16(file, at + 30) + U16(file, at + 32);
        } else if (signature == 0x06054B50) {
            // The end record's 22 fixed bytes plus its comment length must end exactly at the end
            // of the file.
            EXPECT_EQ(at + 22 + U16(file, at + 20), file.size()) << "the end record's comment reaches the end of the file";
            return entries;
        } else {
            ADD_FAILURE() << "unknown signature " << std::hex << signature << " at " << std::dec << at;
            return entries;
        }
    }
}

ZipCipher::ZipCipher(const std::string &password)
{
    // The keys are set up by passing every password byte through Update, in order.
    for (char c : password)
        Update(static_cast<uint8_t>(c));
}

uint8_t ZipCipher::KeystreamByte() const
{
    // Only keys[2] drives the keystream: its low 16 bits with bit 1 set are multiplied by
    // themselves with bit 0 flipped, and bits 8 to 15 of the product are taken.
    uint32_t temp = (keys[2] | 2) & 0xFFFF;
    return static_cast<uint8_t>((temp * (temp ^ 1)) >> 8);
}

uint8_t ZipCipher::Decrypt(uint8_t cipher)
{
    uint8_t plain = cipher ^ KeystreamByte();
    Update(plain);
    return plain;
}

uint8_t ZipCipher::Encrypt(uint8_t plain)
{
    // Both directions update the keys with the plain byte, so encrypting and decrypting the same
    // text pass through the same key states.
    uint8_t cipher = plain ^ KeystreamByte();
    Update(plain);
    return cipher;
}

uint32_t ZipCipher::CrcByte(uint32_t crc, uint8_t byte)
{
    // zlib's crc32 complements before and after; the key update uses the bare step.
    return ~static_cast<uint32_t>(crc32(~crc & 0xFFFFFFFFu, &byte, 1));
}

void ZipCipher::Update(uint8_t plain)
{
    keys[0] = CrcByte(keys[0], plain);
    // keys[1] takes the low byte of the new keys[0] before its multiply-add, and keys[2] takes the
    // top byte of the new keys[1], so each update depends on the one before.
    keys[1] = (keys[1] + (keys[0] & 0xFF)) * 134775813u + 1;
    keys[2] = CrcByte(keys[2], static_cast<uint8_t>(keys[1] >> 24));
}

std::optional<AesFieldView> AesFieldOf(const std::string &extra)
{
    // Walks extra fields as tag, size and data, and stops at the first field that would overrun
    // the extra data. The AES field needs at least 7 bytes: a version at +4, two bytes that are
    // skipped, the strength byte at +8 and the real method at +9.
    for (size_t at = 0; at + 4 <= extra.size();) {
        uint16_t tag = U16(extra, at), size = U16(extra, at + 2);
        if (at + 4 + size > extra.size())
            break;
        if (tag == 0x9901 && size >= 7)
            return AesFieldView{U16(extra, at + 4), static_cast<uint8_t>(extra[at + 8]), U16(extra, at + 9)};
        at += 4 + size;
    }
    return std::nullopt;
}

// libcrypto, independent of the project's own cipher: PBKDF2-HMAC-SHA1 for
// the keys and verifier, AES in counter mode with the format's little-endian
// counter from 1 (built block by block, since libcrypto's counter is
// big-endian), HMAC-SHA1 over the cipher text for the code.
static std::string DecipherAes(const std::string &data, uint8_t strength, const std::string &password,
                        const std::string &name)
{
    // Strength 1, 2 or 3 gives keys of 16, 24 or 32 bytes and salts of half that length. data
    // holds the salt, a 2-byte verifier, the cipher text and a 10-byte code; for strength 3 and
    // 100 bytes of data, the overhead is 16 + 2 + 10 = 28, which leaves 72 bytes of cipher text.
    size_t keyLength = 8 + 8 * strength, saltLength = keyLength / 2, overhead = saltLength + 2 + 10;
    if (strength < 1 || strength > 3 || data.size() < overhead) {
        ADD_FAILURE() << "AES entry " << name << " cannot hold its salt, verifier and code";
        return {};
    }
    // The derived bytes are the AES key, then the HMAC key, then the 2-byte verifier, produced by
    // 1000 iterations over the salt at the start of data.
    std::vector<uint8_t> derived(2 * keyLength + 2);
    PKCS5_PBKDF2_HMAC_SHA1(password.data(), static_cast<int>(password.size()),
                           reinterpret_cast<const uint8_t *>(data.data()), static_cast<int>(saltLength), 1000,
                           static_cast<int>(derived.size()), derived.data());
    EXPECT_EQ(data.substr(saltLength, 2), std::string(derived.end() - 2, derived.end())) << "verifier of " << name;
    std::string cipher = data.substr(saltLength + 2, data.size() - overhead);
    uint8_t code[EVP_MAX_MD_SIZE];
    unsigned int codeLength = 0;
    // The code is computed over the cipher text before the XOR below overwrites it in place; only
    // its first 10 bytes are compared.
    HMAC(EVP_sha1(), derived.data() + keyLength, static_cast<int>(keyLength),
         reinterpret_cast<const uint8_t *>(cipher.data()), cipher.size(), code, &codeLength);
    EXPECT_EQ(data.substr(data.size() - 10), std::string(reinterpret_cast<char *>(code), 10)) << "code of " << name;

    // Counters are rounded up to whole blocks plus one spare block, and stream has one more block
    // of room for the ECB output. For 20 bytes of cipher text, 48 bytes hold counters 1, 2 and 3,
    // each in the low 8 bytes of its block with the rest zero.
    std::vector<uint8_t> counters((cipher.size() + 15) / 16 * 16 + 16), stream(counters.size() + 16);
    for (size_t block = 0; block * 16 < counters.size(); block++)
        for (int b = 0; b < 8; b++)
            counters[block * 16 + b] = static_cast<uint8_t>((block + 1) >> (8 * b));
    const EVP_CIPHER *ecb = strength == 1 ? EVP_aes_128_ecb() : strength == 2 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
    EVP_CIPHER_CTX *context = EVP_CIPHER_CTX_new();
    int produced = 0;
    // Encrypting the counter blocks with padding off yields the keystream; only its first
    // cipher.size() bytes are used.
    EVP_EncryptInit_ex(context, ecb, nullptr, derived.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(context, 0);
    EVP_EncryptUpdate(context, stream.data(), &produced, counters.data(), static_cast<int>(counters.size()));
    EVP_CIPHER_CTX_free(context);
    for (size_t i = 0; i < cipher.size(); i++)
        cipher[i] = static_cast<char>(cipher[i] ^ stream[i]);
    return cipher;
}

// Returns an entry's content after decryption and inflation. Wrong check bytes, codes, sizes or
// CRCs are reported as test failures, and the function carries on instead of stopping.
std::string EntryContent(const WalkedEntry &entry, const std::string &password)
{
    std::string data = entry.Data;
    uint16_t method = entry.Method;
    bool crcRecorded = true;
    if ((entry.Flags & 1) && method == 99) {
        std::optional<AesFieldView> field = AesFieldOf(entry.LocalExtra);
        if (!field) {
            ADD_FAILURE() << "AES entry " << entry.Name << " without its field";
            return {};
        }
        data = DecipherAes(data, field->Strength, password, entry.Name);
        method = field->Method;
        // Only version 1 entries record the CRC; for other versions the expected CRC field is 0.
        crcRecorded = field->Version == 1;
    } else if (entry.Flags & 1) {
        ZipCipher cipher(password);
        for (char &c : data)
            c = static_cast<char>(cipher.Decrypt(static_cast<uint8_t>(c)));
        // The last byte of the 12-byte encryption header must equal the high byte of the DOS time
        // when bit 3 is set, and otherwise the high byte of the CRC; the header is then dropped.
        uint8_t expected = (entry.Flags & 8) ? static_cast<uint8_t>(entry.Time >> 8) : static_cast<uint8_t>(entry.Crc >> 24);
        EXPECT_EQ(static_cast<uint8_t>(data[11]), expected) << "check byte of " << entry.Name;
        data = data.substr(12);
    }
    std::string plain;
    if (method == 8) {
        // The output is sized to the recorded length, so a longer stream stops short and the
        // status check fails.
        plain.resize(entry.UncompressedSize);
        z_stream stream{};
        // Negative window bits select raw DEFLATE, with no zlib header or trailer.
        inflateInit2(&stream, -15);
        stream.next_in = reinterpret_cast<Bytef *>(data.data());
        stream.avail_in = static_cast<uInt>(data.size());
        stream.next_out = reinterpret_cast<Bytef *>(plain.data());
        stream.avail_out = static_cast<uInt>(plain.size());
        int status = inflate(&stream, Z_FINISH);
        EXPECT_EQ(status, Z_STREAM_END) << "inflating " << entry.Name;
        // A single Z_FINISH call must consume everything; leftover input means the entry holds
        // bytes past the end of its stream.
        EXPECT_EQ(stream.avail_in, 0u) << "bytes left after the DEFLATE stream of " << entry.Name;
        // Trimmed to what was produced, so a short stream shows up in the size check below.
        plain.resize(stream.total_out);
        inflateEnd(&stream);
    } else {
        plain = data;
    }
    EXPECT_EQ(plain.size(), entry.UncompressedSize) << entry.Name;
    EXPECT_EQ(crcRecorded ? ZlibCrc(plain) : 0u, entry.Crc) << "CRC of " << entry.Name;
    return plain;
}

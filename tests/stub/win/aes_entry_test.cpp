// Windows unit tests of AES entries in the stub's library as built for
// Windows: the published vectors of its cipher, hash and key derivation on
// the processor's instructions and on the portable code, an entry's stream
// made by one and read by the other, and whole runs of ExtractDriver over
// AES entries made field by field with the same code, each damaged in one
// place.
#include <gtest/gtest.h>
#include <windows.h>
#include <cctype>
#include <functional>
#include <string>

#include "message_box_recorder.h"
#include "test_files.h"
#include "stub/archive/archive.h"
#include "stub/crypto/aes_entry.h"
#include "stub/crypto/zip_crypto.h"
#include "stub/startup/startup.h"
#include "format/crc32.h"
#include "format/zip_aes.h"
#include "tests/support/vectors/crypto_code.h"
#include "tests/support/vectors/crypto_vectors.h"

namespace {

using Bytes = std::vector<uint8_t>;

using crypto_code::Code;

// Each case puts its code in force first and skips where the processor
// lacks the instructions; start-up's choice comes back after it.
class AesVectorsTest : public ::testing::TestWithParam<Code> {
protected:
    void TearDown() override { SelectCryptoCode(); }
};

// A block enciphered is the keystream of counter mode with the block as the
// counter: the one way into the instruction code.
TEST_P(AesVectorsTest, CipherHashAndKeyDerivationMatchThePublishedVectors)
{
    if (std::string why = crypto_code::Choose(GetParam(), CRYPTO_SHA_INSTRUCTIONS | CRYPTO_AES_INSTRUCTIONS);
        !why.empty())
        GTEST_SKIP() << why;
    BuildAesSbox();
    for (const auto &c : crypto_vectors::AesCases()) {
        AesKey key;
        Bytes counter = c.plain, block(AES_BLOCK_SIZE);
        AesSetKey(&key, c.key.data(), (uint32_t)c.key.size());
        AesCounterMode(&key, counter.data(), block.data(), 1);
        EXPECT_EQ(block, c.cipher) << c.name;
    }
    for (const auto &c : crypto_vectors::HmacCases()) {
        HmacSha1Context context;
        Bytes code(SHA1_DIGEST_SIZE);
        HmacSha1Init(&context, c.key.data(), (uint32_t)c.key.size());
        HmacSha1Update(&context, c.data.data(), (uint32_t)c.data.size());
        HmacSha1Final(&context, code.data());
        EXPECT_EQ(code, c.code) << c.name;
    }
    for (const auto &c : crypto_vectors::Pbkdf2Cases()) {
        Bytes key(c.key.size());
        Pbkdf2Sha1(c.password.data(), (uint32_t)c.password.size(), c.salt.data(), (uint32_t)c.salt.size(),
                   c.iterations, key.data(), (uint32_t)key.size());
        EXPECT_EQ(key, c.key) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Codes, AesVectorsTest, ::testing::Values(Code::Instructions, Code::Portable),
                         [](const ::testing::TestParamInfo<Code> &info) { return crypto_code::Name(info.param); });

// An entry enciphered on one code in uneven pieces (partial keystream
// blocks and partial hash blocks carried from call to call) reads back on
// the other in one piece, to the same plain bytes and the same code, for
// each key length; the pieces cross the 64-byte hash blocks too.
TEST(AesStreamTest, EitherCodeReadsWhatTheOtherWrote)
{
    if (std::string why = crypto_code::Choose(Code::Instructions, CRYPTO_SHA_INSTRUCTIONS | CRYPTO_AES_INSTRUCTIONS);
        !why.empty())
        GTEST_SKIP() << why;
    const uint8_t salt[ZIP_AES_SALT_MAX] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
    const uint32_t pieces[] = {1, 15, 16, 17, 63, 64, 65, 200, 3};
    Bytes plain(2000);
    for (size_t i = 0; i < plain.size(); i++)
        plain[i] = (uint8_t)(i * 7 + i / 256);
    for (Code writer : {Code::Instructions, Code::Portable}) {
        Code reader = writer == Code::Instructions ? Code::Portable : Code::Instructions;
        for (uint32_t strength = ZIP_AES_STRENGTH_128; strength <= ZIP_AES_STRENGTH_256; strength++) {
            ZipAesStream stream;
            uint8_t verifier[ZIP_AES_VERIFIER_SIZE], readVerifier[ZIP_AES_VERIFIER_SIZE];
            uint8_t code[ZIP_AES_CODE_SIZE], readCode[ZIP_AES_CODE_SIZE];
            Bytes bytes = plain;
            crypto_code::Choose(writer, 0);
            ZipAesStart(&stream, (const uint8_t *)"pieces", 6, salt, strength, verifier);
            for (size_t at = 0, piece = 0; at < bytes.size(); piece++) {
                uint32_t take = pieces[piece % 9];
                if (take > bytes.size() - at)
                    take = (uint32_t)(bytes.size() - at);
                ZipAesEncipher(&stream, &bytes[at], take);
                at += take;
            }
            ZipAesFinish(&stream, code);
            EXPECT_NE(bytes, plain);

            crypto_code::Choose(reader, 0);
            ZipAesStart(&stream, (const uint8_t *)"pieces", 6, salt, strength, readVerifier);
            ZipAesDecipher(&stream, bytes.data(), (uint32_t)bytes.size());
            ZipAesFinish(&stream, readCode);
            EXPECT_EQ(Bytes(readVerifier, readVerifier + 2), Bytes(verifier, verifier + 2)) << strength;
            EXPECT_EQ(bytes, plain) << crypto_code::Name(writer) << " wrote, strength " << strength;
            EXPECT_EQ(Bytes(readCode, readCode + 10), Bytes(code, code + 10)) << crypto_code::Name(writer) << " wrote";
        }
    }
    SelectCryptoCode();
}

// --- Runs over AES entries ----------------------------------------------------------

std::string Little16(uint16_t value)
{
    return std::string{(char)(value & 0xFF), (char)(value >> 8)};
}

uint32_t Crc(const std::string &data)
{
    CrcRegister = 0xFFFFFFFFu;
    CrcUpdate((const unsigned char *)data.data(), (uint32_t)data.size());
    return ~CrcRegister;
}

// A stored AES entry in its parts, each of which a case may damage.
struct AesEntry {
    LocalHeaderFields header = {};
    std::string name, extra, salt, verifier, data, code;

    std::string Bytes() const
    {
        return std::string("PK\x03\x04", 4) + std::string((const char *)&header, sizeof header) + name + extra
             + salt + verifier + data + code;
    }
};

std::string AesField(uint16_t version, uint16_t vendor, uint8_t strength, uint16_t method)
{
    return Little16(EXTRA_AES) + Little16(ZIP_AES_EXTRA_SIZE) + Little16(version) + Little16(vendor)
         + std::string(1, (char)strength) + Little16(method);
}

AesEntry MakeAesEntry(const std::string &name, const std::string &plain, const char *password, uint8_t strength,
                      uint16_t version)
{
    AesEntry entry;
    uint32_t saltSize = ZipAesKeyLength(strength) / 2;
    for (uint32_t i = 0; i < saltSize; i++)
        entry.salt += (char)(0x40 + i * 7);
    ZipAesStream stream;
    uint8_t verifier[ZIP_AES_VERIFIER_SIZE], code[ZIP_AES_CODE_SIZE];
    ZipAesStart(&stream, (const uint8_t *)password, (uint32_t)strlen(password), (const uint8_t *)entry.salt.data(),
                strength, verifier);
    entry.verifier.assign((const char *)verifier, sizeof verifier);
    entry.data = plain;
    ZipAesEncipher(&stream, (uint8_t *)&entry.data[0], (uint32_t)entry.data.size());
    ZipAesFinish(&stream, code);
    entry.code.assign((const char *)code, sizeof code);
    entry.name = name;
    entry.extra = AesField(version, ZIP_AES_VENDOR_ID, strength, 0);
    entry.header.VersionNeeded = 51;
    entry.header.Flags = 1;
    entry.header.Method = ZIP_METHOD_AES;
    entry.header.ModTime = 0x6000;
    entry.header.ModDate = (41 << 9) | (3 << 5) | 14;
    entry.header.Crc32 = version == ZIP_AES_VENDOR_AE1 ? Crc(plain) : 0;
    entry.header.CompressedSize = (uint32_t)(saltSize + ZIP_AES_VERIFIER_SIZE + plain.size() + ZIP_AES_CODE_SIZE);
    entry.header.UncompressedSize = (uint32_t)plain.size();
    entry.header.NameLength = (uint16_t)name.size();
    entry.header.ExtraLength = (uint16_t)entry.extra.size();
    return entry;
}

std::string StoredEntry(const std::string &name, const std::string &data)
{
    LocalHeaderFields header = {};
    header.VersionNeeded = 10;
    header.ModTime = 0x6000;
    header.ModDate = (41 << 9) | (3 << 5) | 14;
    header.Crc32 = Crc(data);
    header.CompressedSize = header.UncompressedSize = (uint32_t)data.size();
    header.NameLength = (uint16_t)name.size();
    return std::string("PK\x03\x04", 4) + std::string((const char *)&header, sizeof header) + name + data;
}

std::string FileText(const std::string &path)
{
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "(missing)";
    std::string text(GetFileSize(file, nullptr), '\0');
    DWORD got = 0;
    ReadFile(file, &text[0], (DWORD)text.size(), &got, nullptr);
    CloseHandle(file);
    return text;
}

// Several refills' worth, so the keystream and the code run on across them.
std::string Plain()
{
    std::string plain;
    for (int i = 0; plain.size() < 5000; i++)
        plain += "line " + std::to_string(i) + " of the protected file\r\n";
    return plain;
}

// The entry holding `plain` as a DEFLATE stream of one stored block that
// ends 3,000 bytes before the entry's data: the rest is enciphered and
// covered by the code like the stream.
AesEntry DeflatedWithTail(const std::string &plain)
{
    uint16_t length = (uint16_t)plain.size();
    std::string stream = std::string(1, '\x01') + Little16(length) + Little16((uint16_t)~length) + plain;
    AesEntry entry = MakeAesEntry("secret.txt", stream + std::string(3000, 'j'), "right", 3, ZIP_AES_VENDOR_AE1);
    entry.extra = AesField(ZIP_AES_VENDOR_AE1, ZIP_AES_VENDOR_ID, 3, 8);
    entry.header.Crc32 = Crc(plain);
    entry.header.UncompressedSize = (uint32_t)plain.size();
    return entry;
}

const char kDamaged[] = "ZIP damaged: file ";
const char kBadHeader[] = "Invalid ZIP header.  Possible cause: file transfer error.";
const char kBadMethod[] = "Unsupported compression method";

struct RunCase {
    const char *what;
    uint8_t strength;
    uint16_t version;
    const char *typed;                   // the password given, or null for none
    std::function<void(AesEntry &)> damage;
    const char *message;                 // the start of the one box shown, or null for a clean run
    bool fileMade;                       // whether the entry's output file exists afterwards
};

const RunCase kRunCases[] = {
    {"AE-1 AES-256", 3, ZIP_AES_VENDOR_AE1, "right", nullptr, nullptr, true},
    {"AE-1 AES-192", 2, ZIP_AES_VENDOR_AE1, "right", nullptr, nullptr, true},
    {"AE-2 AES-128, no CRC recorded", 1, ZIP_AES_VENDOR_AE2, "right", nullptr, nullptr, true},
    {"AE-2 ignores a CRC field", 3, ZIP_AES_VENDOR_AE2, "right", [](AesEntry &e) { e.header.Crc32 = 0x12345678; },
     nullptr, true},
    {"DEFLATE stream that ends before the data", 3, ZIP_AES_VENDOR_AE1, "right",
     [](AesEntry &e) { e = DeflatedWithTail(Plain()); }, nullptr, true},
    {"wrong password", 3, ZIP_AES_VENDOR_AE1, "wrong", nullptr, "Incorrect password specified", false},
    {"no password", 3, ZIP_AES_VENDOR_AE1, nullptr, nullptr, "No password specified", false},
    {"a byte of the data changed", 3, ZIP_AES_VENDOR_AE2, "right", [](AesEntry &e) { e.data[3000] ^= 0x20; },
     kDamaged, true},
    {"a byte of the code changed", 1, ZIP_AES_VENDOR_AE1, "right", [](AesEntry &e) { e.code[9] ^= 1; }, kDamaged,
     true},
    {"AE-1 with a wrong CRC", 3, ZIP_AES_VENDOR_AE1, "right", [](AesEntry &e) { e.header.Crc32 ^= 1; }, kDamaged,
     true},
    {"unknown key strength", 3, ZIP_AES_VENDOR_AE1, "right",
     [](AesEntry &e) { e.extra = AesField(ZIP_AES_VENDOR_AE1, ZIP_AES_VENDOR_ID, 4, 0); }, kBadHeader, false},
    {"unknown vendor version", 3, ZIP_AES_VENDOR_AE1, "right",
     [](AesEntry &e) { e.extra = AesField(3, ZIP_AES_VENDOR_ID, 3, 0); }, kBadMethod, false},
    {"unknown vendor", 3, ZIP_AES_VENDOR_AE1, "right",
     [](AesEntry &e) { e.extra = AesField(ZIP_AES_VENDOR_AE1, 0x5958, 3, 0); }, kBadMethod, false},
    {"no AES field", 3, ZIP_AES_VENDOR_AE1, "right",
     [](AesEntry &e) { e.extra.clear(); e.header.ExtraLength = 0; }, kBadHeader, false},
    {"AES field cut to 5 bytes", 3, ZIP_AES_VENDOR_AE1, "right",
     [](AesEntry &e) {
         e.extra = Little16(EXTRA_AES) + Little16(5) + e.extra.substr(4, 5);
         e.header.ExtraLength = (uint16_t)e.extra.size();
     },
     kBadHeader, false},
    {"shorter than salt, verifier and code", 3, ZIP_AES_VENDOR_AE1, "right",
     [](AesEntry &e) {
         e.data.clear();
         e.code.resize(9);
         e.header.CompressedSize = 16 + 2 + 9;
     },
     kBadHeader, false},
};

class AesRunTest : public ::testing::TestWithParam<RunCase> {};

// The AES entry, then a stored entry that a run which goes on extracts too,
// then the end record that counts the two; the walk starts at the file's
// first byte.
TEST_P(AesRunTest, EndsAsTheEntryDeserves)
{
    const RunCase &c = GetParam();
    const std::string plain = Plain();
    AesEntry entry = MakeAesEntry("secret.txt", plain, "right", c.strength, c.version);
    if (c.damage)
        c.damage(entry);
    ScratchFolder folder;
    std::string endRecord = std::string("PK\x05\x06", 4) + std::string(4, '\0')  // signature, disk numbers
                            + Little16(2) + Little16(2)  // entries on this disk and in all: the walk meets two
                            + std::string(10, '\0');    // directory size and offset, comment length
    std::string archive = folder.Write("archive.zip", entry.Bytes() + StoredEntry("after.txt", "after") + endRecord);
    ArchiveHandle = _lopen(archive.c_str(), OF_READ | OF_SHARE_DENY_WRITE);
    ASSERT_NE(ArchiveHandle, HFILE_ERROR);
    CopyText(DestinationFolder, PATH_BUFFER_SIZE, folder.Path("out").c_str());
    ConfigRecord.ArchiveOffset = 0;
    SpannedArchive = 0;
    OverwriteSetting = 1;
    FileCount = 0;
    if (c.typed)
        ASSERT_EQ(StorePassword(c.typed), 0);
    else
        ForgetPassword();
    ResetMessageBoxes();

    int result = ExtractDriver();

    _lclose(ArchiveHandle);
    ArchiveHandle = 0;
    ForgetPassword();
    std::string secret = FileText(folder.Path("out\\secret.txt"));
    if (!c.message) {
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(RecordedBoxes.empty()) << RecordedBoxes[0].text;
        EXPECT_EQ(secret, plain);
        EXPECT_EQ(FileText(folder.Path("out\\after.txt")), "after");
        return;
    }
    EXPECT_EQ(result, RECOVERY_FATAL);
    ASSERT_EQ(RecordedBoxes.size(), 1u);
    EXPECT_EQ(RecordedBoxes[0].text.rfind(c.message, 0), 0u) << RecordedBoxes[0].text;
    EXPECT_EQ(secret != "(missing)", c.fileMade);
    EXPECT_EQ(FileText(folder.Path("out\\after.txt")), "(missing)");
}

INSTANTIATE_TEST_SUITE_P(Cases, AesRunTest, ::testing::ValuesIn(kRunCases),
                         [](const ::testing::TestParamInfo<RunCase> &info) {
                             std::string name;
                             for (const char *at = info.param.what; *at; at++)
                                 if (isalnum((unsigned char)*at))
                                     name += *at;
                             return name;
                         });

TEST(AesMessageTest, DamagedDataAreReportedWithTheCodesInPlaceOfTheCrcs)
{
    // The message names the file and gives the first four bytes of the code
    // computed and of the code recorded, which differ.
    AesEntry entry = MakeAesEntry("secret.txt", Plain(), "right", 3, ZIP_AES_VENDOR_AE2);
    entry.code = std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a", 10);
    ScratchFolder folder;
    std::string archive = folder.Write("archive.zip", entry.Bytes());
    ArchiveHandle = _lopen(archive.c_str(), OF_READ | OF_SHARE_DENY_WRITE);
    CopyText(DestinationFolder, PATH_BUFFER_SIZE, folder.Path("out").c_str());
    ConfigRecord.ArchiveOffset = 0;
    SpannedArchive = 0;
    OverwriteSetting = 1;
    ASSERT_EQ(StorePassword("right"), 0);
    ResetMessageBoxes();

    EXPECT_EQ(ExtractDriver(), RECOVERY_FATAL);

    _lclose(ArchiveHandle);
    ArchiveHandle = 0;
    ForgetPassword();
    ASSERT_EQ(RecordedBoxes.size(), 1u);
    const std::string &text = RecordedBoxes[0].text;
    EXPECT_NE(text.find(folder.Path("out\\secret.txt")), std::string::npos) << text;
    EXPECT_NE(text.find("(should be 01020304)"), std::string::npos) << text;
}

}  // namespace

// The cipher, hash and key derivation of AES entries (format/aes.c,
// format/sha1.c, format/zip_aes.c) against the published vectors, and
// against OpenSSL's libcrypto on random inputs, including the counter mode
// of the format, whose little-endian counter libcrypto does not have. Every
// case runs on the processor's SHA and AES instructions and on the portable
// code (tests/support/vectors/crypto_code.h).
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <random>
#include <vector>

#include "format/zip_aes.h"
#include "tests/support/vectors/crypto_code.h"
#include "tests/support/vectors/crypto_vectors.h"

namespace {

using Bytes = std::vector<uint8_t>;
using crypto_code::Code;

// A block enciphered: the keystream that counter mode makes with the block
// as its counter, which the code of either kind computes.
Bytes AesBlock(const Bytes &key, const Bytes &block)
{
    AesKey expanded;
    Bytes counter = block, keystream(AES_BLOCK_SIZE);
    BuildAesSbox();
    AesSetKey(&expanded, key.data(), static_cast<uint32_t>(key.size()));
    AesCounterMode(&expanded, counter.data(), keystream.data(), 1);
    return keystream;
}

Bytes Hmac(const Bytes &key, const Bytes &data)
{
    HmacSha1Context context;
    Bytes code(SHA1_DIGEST_SIZE);
    HmacSha1Init(&context, key.data(), static_cast<uint32_t>(key.size()));
    HmacSha1Update(&context, data.data(), static_cast<uint32_t>(data.size()));
    HmacSha1Final(&context, code.data());
    return code;
}

Bytes Pbkdf2(const Bytes &password, const Bytes &salt, uint32_t iterations, size_t length)
{
    Bytes key(length);
    Pbkdf2Sha1(password.data(), static_cast<uint32_t>(password.size()), salt.data(),
               static_cast<uint32_t>(salt.size()), iterations, key.data(), static_cast<uint32_t>(length));
    return key;
}

Bytes Random(std::mt19937 &random, size_t length)
{
    Bytes bytes(length);
    for (uint8_t &byte : bytes)
        byte = static_cast<uint8_t>(random());
    return bytes;
}

const EVP_CIPHER *EcbCipher(size_t keyLength)
{
    return keyLength == 16 ? EVP_aes_128_ecb() : keyLength == 24 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
}

Bytes OpenSslBlock(const Bytes &key, const Bytes &block)
{
    Bytes out(block.size() + AES_BLOCK_SIZE);
    int length = 0;
    EVP_CIPHER_CTX *context = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(context, EcbCipher(key.size()), nullptr, key.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(context, 0);
    EVP_EncryptUpdate(context, out.data(), &length, block.data(), static_cast<int>(block.size()));
    EVP_CIPHER_CTX_free(context);
    out.resize(length);
    return out;
}

// Each case puts its code in force first and skips where the processor
// lacks the instructions; start-up's choice comes back after it.
class CryptoCodeTest : public testing::TestWithParam<Code> {
protected:
    void TearDown() override { SelectCryptoCode(); }
};

using CryptoVectorsTest = CryptoCodeTest;
using CryptoOracleTest = CryptoCodeTest;

TEST_P(CryptoVectorsTest, AesMatchesFips197)
{
    if (std::string why = crypto_code::Choose(GetParam(), CRYPTO_AES_INSTRUCTIONS); !why.empty())
        GTEST_SKIP() << why;
    for (const auto &c : crypto_vectors::AesCases())
        EXPECT_EQ(AesBlock(c.key, c.plain), c.cipher) << c.name;
}

TEST_P(CryptoVectorsTest, HmacSha1MatchesRfc2202)
{
    if (std::string why = crypto_code::Choose(GetParam(), CRYPTO_SHA_INSTRUCTIONS); !why.empty())
        GTEST_SKIP() << why;
    for (const auto &c : crypto_vectors::HmacCases())
        EXPECT_EQ(Hmac(c.key, c.data), c.code) << c.name;
}

TEST_P(CryptoVectorsTest, Pbkdf2MatchesRfc6070)
{
    if (std::string why = crypto_code::Choose(GetParam(), CRYPTO_SHA_INSTRUCTIONS); !why.empty())
        GTEST_SKIP() << why;
    for (const auto &c : crypto_vectors::Pbkdf2Cases())
        EXPECT_EQ(Pbkdf2(c.password, c.salt, c.iterations, c.key.size()), c.key) << c.name;
}

TEST_P(CryptoOracleTest, AesBlocksMatchLibcrypto)
{
    if (std::string why = crypto_code::Choose(GetParam(), CRYPTO_AES_INSTRUCTIONS); !why.empty())
        GTEST_SKIP() << why;
    std::mt19937 random(11);
    for (size_t keyLength : {16u, 24u, 32u})
        for (int round = 0; round < 50; round++) {
            Bytes key = Random(random, keyLength), block = Random(random, AES_BLOCK_SIZE);
            ASSERT_EQ(AesBlock(key, block), OpenSslBlock(key, block)) << keyLength << "-byte key";
        }
}

// Lengths around the padding's edges (55, 56, 64 bytes of a block) and keys
// around the block size, fed in uneven pieces, and whole, where the blocks
// are hashed where they lie.
TEST_P(CryptoOracleTest, HmacSha1MatchesLibcryptoAtEveryLengthEdge)
{
    if (std::string why = crypto_code::Choose(GetParam(), CRYPTO_SHA_INSTRUCTIONS); !why.empty())
        GTEST_SKIP() << why;
    std::mt19937 random(12);
    for (size_t keyLength : {0u, 1u, 20u, 63u, 64u, 65u, 200u})
        for (size_t dataLength : {0u, 1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 1000u}) {
            Bytes key = Random(random, keyLength), data = Random(random, dataLength);
            HmacSha1Context context;
            Bytes ours(SHA1_DIGEST_SIZE);
            HmacSha1Init(&context, key.data(), static_cast<uint32_t>(key.size()));
            for (size_t at = 0; at < data.size();) {
                size_t piece = std::min<size_t>(data.size() - at, 1 + random() % 70);
                HmacSha1Update(&context, data.data() + at, static_cast<uint32_t>(piece));
                at += piece;
            }
            HmacSha1Final(&context, ours.data());
            Bytes theirs(SHA1_DIGEST_SIZE);
            unsigned int length = 0;
            // libcrypto takes no null pointer, even for no bytes
            static const uint8_t none = 0;
            HMAC(EVP_sha1(), key.empty() ? &none : key.data(), static_cast<int>(key.size()),
                 data.empty() ? &none : data.data(), data.size(), theirs.data(), &length);
            ASSERT_EQ(ours, theirs) << "key " << keyLength << ", data " << dataLength;
            ASSERT_EQ(Hmac(key, data), theirs) << "in one piece: key " << keyLength << ", data " << dataLength;
        }
}

TEST_P(CryptoOracleTest, Pbkdf2MatchesLibcryptoForEveryKeyLengthOfTheFormat)
{
    if (std::string why = crypto_code::Choose(GetParam(), CRYPTO_SHA_INSTRUCTIONS); !why.empty())
        GTEST_SKIP() << why;
    std::mt19937 random(13);
    for (uint32_t strength = ZIP_AES_STRENGTH_128; strength <= ZIP_AES_STRENGTH_256; strength++) {
        size_t keyLength = ZipAesKeyLength(strength);
        Bytes password = Random(random, 1 + random() % 40), salt = Random(random, keyLength / 2);
        size_t length = 2 * keyLength + ZIP_AES_VERIFIER_SIZE;
        Bytes theirs(length);
        PKCS5_PBKDF2_HMAC_SHA1(reinterpret_cast<const char *>(password.data()), static_cast<int>(password.size()),
                               salt.data(), static_cast<int>(salt.size()), ZIP_AES_ITERATIONS,
                               static_cast<int>(length), theirs.data());
        EXPECT_EQ(Pbkdf2(password, salt, ZIP_AES_ITERATIONS, length), theirs) << "strength " << strength;
    }
}

// The format's counter mode: keystream block n is the key applied to n as a
// 16-byte little-endian number, from 1. 5,000 bytes take the counter past
// 255, where its carry reaches the second byte; the code is HMAC-SHA1 of the
// enciphered bytes with the second key, cut to 10 bytes.
TEST_P(CryptoOracleTest, EntryStreamIsLittleEndianCounterModeWithACodeOverTheCipherText)
{
    if (std::string why = crypto_code::Choose(GetParam(), CRYPTO_SHA_INSTRUCTIONS | CRYPTO_AES_INSTRUCTIONS);
        !why.empty())
        GTEST_SKIP() << why;
    std::mt19937 random(14);
    const char password[] = "correct horse";
    for (uint32_t strength = ZIP_AES_STRENGTH_128; strength <= ZIP_AES_STRENGTH_256; strength++) {
        size_t keyLength = ZipAesKeyLength(strength);
        Bytes salt = Random(random, keyLength / 2), plain = Random(random, 5000);
        Bytes derived(2 * keyLength + ZIP_AES_VERIFIER_SIZE);
        PKCS5_PBKDF2_HMAC_SHA1(password, sizeof password - 1, salt.data(), static_cast<int>(salt.size()),
                               ZIP_AES_ITERATIONS, static_cast<int>(derived.size()), derived.data());
        Bytes aesKey(derived.begin(), derived.begin() + keyLength);
        Bytes macKey(derived.begin() + keyLength, derived.begin() + 2 * keyLength);

        Bytes counters(plain.size() + AES_BLOCK_SIZE);
        for (size_t block = 0; block * AES_BLOCK_SIZE < plain.size(); block++) {
            uint64_t number = block + 1;
            for (int b = 0; b < 8; b++)
                counters[block * AES_BLOCK_SIZE + b] = static_cast<uint8_t>(number >> (8 * b));
        }
        Bytes keystream = OpenSslBlock(aesKey, counters);
        Bytes expected(plain.size());
        for (size_t i = 0; i < plain.size(); i++)
            expected[i] = plain[i] ^ keystream[i];
        Bytes expectedCode(SHA1_DIGEST_SIZE);
        unsigned int length = 0;
        HMAC(EVP_sha1(), macKey.data(), static_cast<int>(macKey.size()), expected.data(), expected.size(),
             expectedCode.data(), &length);
        expectedCode.resize(ZIP_AES_CODE_SIZE);

        ZipAesStream stream;
        uint8_t verifier[ZIP_AES_VERIFIER_SIZE];
        ZipAesStart(&stream, reinterpret_cast<const uint8_t *>(password), sizeof password - 1, salt.data(), strength,
                    verifier);
        EXPECT_EQ(Bytes(verifier, verifier + 2), Bytes(derived.end() - 2, derived.end()));
        Bytes bytes = plain;
        for (size_t at = 0; at < bytes.size();) {
            size_t piece = std::min<size_t>(bytes.size() - at, 1 + random() % 100);
            ZipAesEncipher(&stream, bytes.data() + at, static_cast<uint32_t>(piece));
            at += piece;
        }
        Bytes code(ZIP_AES_CODE_SIZE);
        ZipAesFinish(&stream, code.data());
        EXPECT_EQ(bytes, expected) << "strength " << strength;
        EXPECT_EQ(code, expectedCode) << "strength " << strength;

        // Deciphering takes the same keystream and the same code.
        ZipAesStart(&stream, reinterpret_cast<const uint8_t *>(password), sizeof password - 1, salt.data(), strength,
                    verifier);
        ZipAesDecipher(&stream, bytes.data(), static_cast<uint32_t>(bytes.size()));
        ZipAesFinish(&stream, code.data());
        EXPECT_EQ(bytes, plain);
        EXPECT_EQ(code, expectedCode);
    }
}

// The counter's carry at the places where it crosses a byte, the middle of
// the block (the instruction code counts its low 8 bytes as one number) and
// the whole block, which wraps to zero: each keystream block must be the key
// applied to the counter as libcrypto's ECB mode enciphers it.
TEST_P(CryptoOracleTest, CounterCarriesAcrossEveryByte)
{
    if (std::string why = crypto_code::Choose(GetParam(), CRYPTO_AES_INSTRUCTIONS); !why.empty())
        GTEST_SKIP() << why;
    const Bytes key = crypto_vectors::Hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    const struct {
        const char *what;
        Bytes counter;
    } cases[] = {
        {"first byte wraps", crypto_vectors::Hex("fe000000000000000000000000000000")},
        {"low 8 bytes wrap", crypto_vectors::Hex("feffffffffffffff0000000000000000")},
        {"low 8 bytes wrap into a carry", crypto_vectors::Hex("feffffffffffffffff00000000000000")},
        {"whole block wraps", crypto_vectors::Hex("feffffffffffffffffffffffffffffff")},
    };
    const int blocks = 4;
    AesKey expanded;
    BuildAesSbox();
    AesSetKey(&expanded, key.data(), static_cast<uint32_t>(key.size()));
    for (const auto &c : cases) {
        Bytes counters, counter = c.counter;
        for (int block = 0; block < blocks; block++) {
            counters.insert(counters.end(), counter.begin(), counter.end());
            for (size_t b = 0; b < counter.size() && ++counter[b] == 0; b++)
                ;
        }
        Bytes ours(blocks * AES_BLOCK_SIZE), running = c.counter;
        AesCounterMode(&expanded, running.data(), ours.data(), blocks);
        EXPECT_EQ(ours, OpenSslBlock(key, counters)) << c.what;
        EXPECT_EQ(running, counter) << c.what << ": the counter after the blocks";
    }
}

INSTANTIATE_TEST_SUITE_P(Codes, CryptoVectorsTest, testing::Values(Code::Instructions, Code::Portable),
                         [](const testing::TestParamInfo<Code> &info) { return crypto_code::Name(info.param); });
INSTANTIATE_TEST_SUITE_P(Codes, CryptoOracleTest, testing::Values(Code::Instructions, Code::Portable),
                         [](const testing::TestParamInfo<Code> &info) { return crypto_code::Name(info.param); });

} // namespace

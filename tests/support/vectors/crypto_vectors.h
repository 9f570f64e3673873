// Published test vectors of the cipher, hash and key derivation of AES
// entries, one table each, shared by the native tests and the Windows unit
// tests (the stub's library as built for Windows). The sources are named at
// each table; values are copied from them, not computed here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace crypto_vectors {

inline std::vector<uint8_t> Hex(const std::string &hex)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

inline std::vector<uint8_t> Text(const std::string &text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

inline std::vector<uint8_t> Repeat(uint8_t byte, size_t count)
{
    return std::vector<uint8_t>(count, byte);
}

struct AesCase {
    const char *name;
    std::vector<uint8_t> key, plain, cipher;
};

// FIPS-197: the cipher example of Appendix B and the examples of Appendix C
// for the three key lengths.
inline std::vector<AesCase> AesCases()
{
    return {
        {"FIPS-197 B", Hex("2b7e151628aed2a6abf7158809cf4f3c"), Hex("3243f6a8885a308d313198a2e0370734"),
         Hex("3925841d02dc09fbdc118597196a0b32")},
        {"FIPS-197 C.1 AES-128", Hex("000102030405060708090a0b0c0d0e0f"), Hex("00112233445566778899aabbccddeeff"),
         Hex("69c4e0d86a7b0430d8cdb78070b4c55a")},
        {"FIPS-197 C.2 AES-192", Hex("000102030405060708090a0b0c0d0e0f1011121314151617"),
         Hex("00112233445566778899aabbccddeeff"), Hex("dda97ca4864cdfe06eaf70a0ec0d7191")},
        {"FIPS-197 C.3 AES-256", Hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"),
         Hex("00112233445566778899aabbccddeeff"), Hex("8ea2b7ca516745bfeafc49904b496089")},
    };
}

struct HmacCase {
    const char *name;
    std::vector<uint8_t> key, data, code;
};

// RFC 2202, section 3: all seven HMAC-SHA1 test cases (6 and 7 with keys
// longer than a block, which are hashed first).
inline std::vector<HmacCase> HmacCases()
{
    return {
        {"RFC 2202 case 1", Repeat(0x0b, 20), Text("Hi There"), Hex("b617318655057264e28bc0b6fb378c8ef146be00")},
        {"RFC 2202 case 2", Text("Jefe"), Text("what do ya want for nothing?"),
         Hex("effcdf6ae5eb2fa2d27416d5f184df9c259a7c79")},
        {"RFC 2202 case 3", Repeat(0xaa, 20), Repeat(0xdd, 50), Hex("125d7342b9ac11cd91a39af48aa17b4f63f175d3")},
        {"RFC 2202 case 4", Hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Repeat(0xcd, 50),
         Hex("4c9007f4026250c6bc8414f9bf50c86c2d7235da")},
        {"RFC 2202 case 5", Repeat(0x0c, 20), Text("Test With Truncation"),
         Hex("4c1a03424b55e07fe7f27be1d58bb9324a9a5a04")},
        {"RFC 2202 case 6", Repeat(0xaa, 80), Text("Test Using Larger Than Block-Size Key - Hash Key First"),
         Hex("aa4ae5e15272d00e95705637ce8a3b55ed402112")},
        {"RFC 2202 case 7", Repeat(0xaa, 80),
         Text("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
         Hex("e8e99d0f45237d786d6bbaa7965c7808bbff1a91")},
    };
}

struct Pbkdf2Case {
    const char *name;
    std::vector<uint8_t> password, salt;
    uint32_t iterations;
    std::vector<uint8_t> key;
};

// RFC 6070, section 2: the PBKDF2-HMAC-SHA1 vectors, without the one of
// 16,777,216 iterations (minutes under Wine).
inline std::vector<Pbkdf2Case> Pbkdf2Cases()
{
    return {
        {"RFC 6070 1 iteration", Text("password"), Text("salt"), 1, Hex("0c60c80f961f0e71f3a9b524af6012062fe037a6")},
        {"RFC 6070 2 iterations", Text("password"), Text("salt"), 2, Hex("ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957")},
        {"RFC 6070 4096 iterations", Text("password"), Text("salt"), 4096,
         Hex("4b007901b765489abead49d926f721d065a429c1")},
        {"RFC 6070 25-byte key", Text("passwordPASSWORDpassword"), Text("saltSALTsaltSALTsaltSALTsaltSALTsalt"), 4096,
         Hex("3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038")},
        {"RFC 6070 NUL bytes", Text(std::string("pass\0word", 9)), Text(std::string("sa\0lt", 5)), 4096,
         Hex("56fa6aa75548099dcc37d7f03425e0c3")},
    };
}

} // namespace crypto_vectors

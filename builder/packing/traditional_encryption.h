/* The traditional PKWARE encryption of the ZIP application note (section
   6.1): a 12-byte encryption header, then every byte enciphered with a
   keystream that three keys derived from the password produce. */
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

class TraditionalEncryptor {
public:
    explicit TraditionalEncryptor(std::string_view password);
    ~TraditionalEncryptor();
    TraditionalEncryptor(const TraditionalEncryptor &) = delete;
    TraditionalEncryptor &operator=(const TraditionalEncryptor &) = delete;

    void Encrypt(uint8_t *bytes, size_t length);   // in place, continuing the keystream
    void Decrypt(uint8_t *bytes, size_t length);   // in place, as the stub deciphers

private:
    void UpdateKeys(uint8_t plain);
    uint8_t KeystreamByte() const;

    uint32_t keys_[3];
};

// Eleven random bytes and the check byte, still in plain form: the reader
// deciphers them and compares byte 11 with the high byte of the entry's CRC
// (or of its DOS time when flag bit 3 is set).
std::array<uint8_t, 12> MakeEncryptionHeader(uint8_t checkByte);

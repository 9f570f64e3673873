/* Enciphering of entries with the traditional ZIP encryption, and
   deciphering for the check of a finished file. The key update
   uses the CRC-32 one-byte step of the stub's own CRC code. */
#include "packing/traditional_encryption.h"

#include "system/random_bytes.h"
#include "secret_bytes.h"
#include "format/crc32.h"

TraditionalEncryptor::TraditionalEncryptor(std::string_view password)
{
    // Entries are enciphered on several threads: the table is built once,
    // by whichever comes first, and the others wait for it.
    static const bool crcTableBuilt = [] {
        BuildCrcTable();
        return true;
    }();
    (void)crcTableBuilt;
    keys_[0] = 0x12345678;
    keys_[1] = 0x23456789;
    keys_[2] = 0x34567890;
    for (char c : password)
        UpdateKeys(static_cast<uint8_t>(c));
}

TraditionalEncryptor::~TraditionalEncryptor()
{
    // The keys stand for the password: whoever has them can decipher.
    WipeBytes(keys_, sizeof keys_);
}

void TraditionalEncryptor::UpdateKeys(uint8_t plain)
{
    keys_[0] = CrcStep(keys_[0], plain);
    keys_[1] = (keys_[1] + (keys_[0] & 0xFF)) * 134775813u + 1;
    keys_[2] = CrcStep(keys_[2], static_cast<uint8_t>(keys_[1] >> 24));
}

uint8_t TraditionalEncryptor::KeystreamByte() const
{
    uint32_t temp = (keys_[2] | 2) & 0xFFFF;   // unsigned: the product exceeds an int
    return static_cast<uint8_t>((temp * (temp ^ 1)) >> 8);
}

void TraditionalEncryptor::Encrypt(uint8_t *bytes, size_t length)
{
    for (size_t i = 0; i < length; i++) {
        uint8_t plain = bytes[i];
        bytes[i] = plain ^ KeystreamByte();
        UpdateKeys(plain);
    }
}

void TraditionalEncryptor::Decrypt(uint8_t *bytes, size_t length)
{
    // The keys advance with the plain byte in both directions.
    for (size_t i = 0; i < length; i++) {
        bytes[i] ^= KeystreamByte();
        UpdateKeys(bytes[i]);
    }
}

std::array<uint8_t, 12> MakeEncryptionHeader(uint8_t checkByte)
{
    std::array<uint8_t, 12> header{};
    // The random bytes keep equal plain texts from giving equal cipher texts
    // and hide the keystream's start; they must not be predictable.
    FillRandom(header.data(), 11, "the encryption header");
    header[11] = checkByte;
    return header;
}

/* AES entries of ZIP archives (method 99, extra field 0x9901, AE-1 and
   AE-2) on the builder's side: the field, the layout of the data, the
   enciphering of new entries and the deciphering for --check. The
   cryptography is format/zip_aes.c, the same code that the stub runs. */
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "format/zip_aes.h"

// What sfxmake's password protects entries with.
enum class EntryEncryption {
    Aes256,                             // the default: AES-256, authenticated
    Aes128,
    ZipCrypto,                          // the traditional kind, for old readers only
};

// The 0x9901 field as recorded.
struct AesField {
    uint16_t Version = 0;               // ZIP_AES_VENDOR_AE1 or _AE2 when valid
    uint16_t Vendor = 0;                // ZIP_AES_VENDOR_ID when valid
    uint8_t Strength = 0;               // ZIP_AES_STRENGTH_128.._256 when valid
    uint16_t Method = 0;                // the real compression method
};

// The first 0x9901 field of a local extra field where the stub finds it: in
// its first `limit` bytes, walked field by field up to the first field that
// claims more bytes than are left. Nothing when there is none there or it is
// shorter than 7 bytes.
std::optional<AesField> FindAesField(std::string_view extra, size_t limit = ZIP_EXTRA_READ_MAX);

// Empty when the field is one the stub reads (vendor "AE", AE-1 or AE-2, a
// known strength, stored or DEFLATE inside), else what is wrong with it.
std::string AesFieldFault(const AesField &field);

// Empty when the stub can read the AES entry of this local extra field and
// `dataSize` bytes of data, and `field` is then its AES field; else what
// keeps the stub from it, as a phrase that follows "entry NAME: ".
std::string LocalAesEntryFault(std::string_view localExtra, uint64_t dataSize, AesField &field);

std::string MakeAesField(uint16_t version, uint8_t strength, uint16_t method);

// Salt and verifier in front of the data (the part that the stub reads with
// the local header), and everything that is not entry data: that plus the
// code after the data. Zero for an unknown strength.
uint32_t AesHeaderSize(uint8_t strength);
uint32_t AesOverhead(uint8_t strength);

// One entry's AES stream, wiped when it goes away.
class AesCipher {
public:
    AesCipher(std::string_view password, const uint8_t *salt, uint8_t strength);
    ~AesCipher();
    AesCipher(const AesCipher &) = delete;
    AesCipher &operator=(const AesCipher &) = delete;

    const uint8_t *Verifier() const { return verifier_; }
    void Encipher(uint8_t *bytes, size_t length);
    void Decipher(uint8_t *bytes, size_t length);
    void Finish(uint8_t *code);         // ZIP_AES_CODE_SIZE bytes

private:
    ZipAesStream stream_;
    uint8_t verifier_[ZIP_AES_VERIFIER_SIZE];
};

// Enciphers an entry in place. `entry` holds, in this order, room for the
// salt and verifier (AesHeaderSize), the `dataSize` bytes of (compressed)
// data, and room for the code; the salt comes from the system's random
// generator.
void EncipherAesEntry(std::string_view password, uint8_t strength, uint8_t *entry, size_t dataSize);

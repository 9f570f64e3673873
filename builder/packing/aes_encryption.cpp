/* The builder's side of AES entries, on the stub's own cipher, hash and key
   derivation (format/zip_aes.c): sfxmake.exe has them without a library,
   and every archive sfxmake writes tests the code that the stub runs. */
#include "packing/aes_encryption.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "byte_layout.h"
#include "secret_bytes.h"
#include "format/cpu_features.h"
#include "format/zip_format.h"
#include "system/random_bytes.h"

namespace {

uint16_t Little16(const char *at)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(at[0]) | static_cast<uint8_t>(at[1]) << 8);
}

void AppendLittle16(std::string &out, uint16_t value)
{
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
}

} // namespace

std::optional<AesField> FindAesField(std::string_view extra, size_t limit)
{
    std::string_view seen = extra.substr(0, limit);
    for (size_t at = 0; seen.size() - at >= sizeof(ExtraFieldHeader);) {
        uint16_t tag = Little16(seen.data() + at), size = Little16(seen.data() + at + 2);
        at += sizeof(ExtraFieldHeader);
        if (size > seen.size() - at)
            break;
        if (tag == EXTRA_AES) {
            if (size < ZIP_AES_EXTRA_SIZE)
                return std::nullopt;
            const char *data = seen.data() + at;
            AesField found;
            found.Version = Little16(data);
            found.Vendor = Little16(data + 2);
            found.Strength = static_cast<uint8_t>(data[4]);
            found.Method = Little16(data + 5);
            return found;
        }
        at += size;
    }
    return std::nullopt;
}

std::string AesFieldFault(const AesField &field)
{
    if (field.Vendor != ZIP_AES_VENDOR_ID)
        return "its AES field names vendor " + std::to_string(field.Vendor) + ", not \"AE\"";
    if (field.Version != ZIP_AES_VENDOR_AE1 && field.Version != ZIP_AES_VENDOR_AE2)
        return "its AES field has version " + std::to_string(field.Version) + ", not AE-1 or AE-2";
    if (ZipAesKeyLength(field.Strength) == 0)
        return "its AES field has key strength " + std::to_string(field.Strength) + ", not 1, 2 or 3";
    if (!ZipMethodIsUnpacked(field.Method))
        return "it is compressed with method " + std::to_string(field.Method) +
               " inside its AES encryption; the self-extractor reads only " ZIP_UNPACKED_METHODS_TEXT;
    return {};
}

std::string LocalAesEntryFault(std::string_view localExtra, uint64_t dataSize, AesField &field)
{
    std::optional<AesField> found = FindAesField(localExtra);
    if (!found && FindAesField(localExtra, localExtra.size()))
        return "its AES field (0x9901) lies beyond the first " + std::to_string(ZIP_EXTRA_READ_MAX) +
               " bytes of its local extra field, which are all the self-extractor reads";
    if (!found)
        return "it is AES-encrypted, but its local header lacks the AES field (0x9901)";
    std::string fault = AesFieldFault(*found);
    if (!fault.empty())
        return fault;
    if (dataSize < AesOverhead(found->Strength))
        return "it is AES-encrypted but too short to hold its salt, password verifier and authentication code";
    field = *found;
    return {};
}

std::string MakeAesField(uint16_t version, uint8_t strength, uint16_t method)
{
    std::string field;
    AppendLittle16(field, EXTRA_AES);
    AppendLittle16(field, ZIP_AES_EXTRA_SIZE);
    AppendLittle16(field, version);
    AppendLittle16(field, ZIP_AES_VENDOR_ID);
    field += static_cast<char>(strength);
    AppendLittle16(field, method);
    return field;
}

uint32_t AesHeaderSize(uint8_t strength)
{
    uint32_t keyLength = ZipAesKeyLength(strength);
    return keyLength ? keyLength / 2 + ZIP_AES_VERIFIER_SIZE : 0;
}

uint32_t AesOverhead(uint8_t strength)
{
    uint32_t header = AesHeaderSize(strength);
    return header ? header + ZIP_AES_CODE_SIZE : 0;
}

AesCipher::AesCipher(std::string_view password, const uint8_t *salt, uint8_t strength)
{
    // Entries are enciphered on several threads: the processor's SHA and
    // AES instructions are chosen and the S-box is built once, by whichever
    // comes first, before any key is expanded.
    static std::once_flag prepared;
    std::call_once(prepared, [] {
        SelectCryptoCode();
        BuildAesSbox();
    });
    ZipAesStart(&stream_, reinterpret_cast<const uint8_t *>(password.data()),
                static_cast<uint32_t>(password.size()), salt, strength, verifier_);
}

AesCipher::~AesCipher()
{
    ZipAesWipe(&stream_);
}

// The stream takes 32-bit counts; entries stay below 4 GiB, but a caller's
// buffer is fed in pieces all the same.
void AesCipher::Encipher(uint8_t *bytes, size_t length)
{
    for (size_t done = 0; done < length;) {
        uint32_t part = static_cast<uint32_t>(std::min<size_t>(length - done, 1u << 30));
        ZipAesEncipher(&stream_, bytes + done, part);
        done += part;
    }
}

void AesCipher::Decipher(uint8_t *bytes, size_t length)
{
    for (size_t done = 0; done < length;) {
        uint32_t part = static_cast<uint32_t>(std::min<size_t>(length - done, 1u << 30));
        ZipAesDecipher(&stream_, bytes + done, part);
        done += part;
    }
}

void AesCipher::Finish(uint8_t *code)
{
    ZipAesFinish(&stream_, code);
}

void EncipherAesEntry(std::string_view password, uint8_t strength, uint8_t *entry, size_t dataSize)
{
    uint32_t saltSize = ZipAesKeyLength(strength) / 2;
    // A salt used twice with one password gives the same keystream twice:
    // it must never be predictable or repeated.
    FillRandom(entry, saltSize, "the AES salt");
    AesCipher cipher(password, entry, strength);
    std::memcpy(entry + saltSize, cipher.Verifier(), ZIP_AES_VERIFIER_SIZE);
    uint8_t *data = entry + saltSize + ZIP_AES_VERIFIER_SIZE;
    cipher.Encipher(data, dataSize);
    cipher.Finish(data + dataSize);
}

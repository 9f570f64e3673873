// The two codes that the cipher and the hash run on: the processor's SHA and
// AES instructions, chosen from CPUID as start-up chooses them, and the
// portable code, forced with the test switch. The native tests and the
// Windows unit tests run their cases on both.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "format/cpu_features.h"

namespace crypto_code {

enum class Code { Instructions, Portable };

inline const char *Name(Code code)
{
    return code == Code::Instructions ? "Instructions" : "Portable";
}

// How GoogleTest names the code in a failure.
inline void PrintTo(Code code, std::ostream *out)
{
    *out << Name(code);
}

// Puts `code` in force. Empty when it is; otherwise why the case cannot run
// here: the processor lacks an instruction set among `needed`
// (CRYPTO_*_INSTRUCTIONS bits), for the test to skip with.
inline std::string Choose(Code code, uint32_t needed)
{
    if (code == Code::Portable) {
        CryptoUsePortable();
        return "";
    }
    SelectCryptoCode();
    std::string missing;
    if ((needed & CRYPTO_SHA_INSTRUCTIONS) && !(CryptoInstructions & CRYPTO_SHA_INSTRUCTIONS))
        missing += " SHA";
    if ((needed & CRYPTO_AES_INSTRUCTIONS) && !(CryptoInstructions & CRYPTO_AES_INSTRUCTIONS))
        missing += " AES";
    return missing.empty() ? "" : "this processor has no" + missing + " instructions: only the portable code runs";
}

} // namespace crypto_code

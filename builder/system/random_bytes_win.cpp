/* Random bytes from the system's preferred generator (BCryptGenRandom). */
#include "system/random_bytes.h"

#include <windows.h>
#include <bcrypt.h>

#include "build_error.h"

void FillRandom(uint8_t *bytes, size_t length, const std::string &purpose)
{
    if (length > ULONG_MAX ||
        !BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes, static_cast<ULONG>(length), BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        throw BuildError("cannot get random bytes for " + purpose);
}

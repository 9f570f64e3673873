/* Random bytes from the kernel's generator (getrandom). */
#include "system/random_bytes.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "build_error.h"

void FillRandom(uint8_t *bytes, size_t length, const std::string &purpose)
{
    size_t filled = 0;
    while (filled < length) {
        ssize_t got = getrandom(bytes + filled, length - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw BuildError("cannot get random bytes for " + purpose + ": " + std::strerror(errno));
        }
        filled += static_cast<size_t>(got);
    }
}

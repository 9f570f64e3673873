/* Environment variables on POSIX systems: getenv. */
#include "system/environment.h"

#include <cstdlib>

bool ReadEnvironment(const char *name, std::string &value)
{
    const char *text = std::getenv(name);
    if (!text)
        return false;
    value = text;
    return true;
}

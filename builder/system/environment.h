/* Environment variables, read in UTF-8 on every system (on Windows from the
   process's wide environment, which a wmain program is sure to have). */
#pragma once

#include <string>

// True and the value when the variable is set, even to an empty value.
bool ReadEnvironment(const char *name, std::string &value);

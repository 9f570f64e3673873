/* Unpredictable bytes from the operating system, for the random part of the
   encryption header and for names of temporary files. */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Fills `bytes`; BuildError naming `purpose` when the system has none to give.
void FillRandom(uint8_t *bytes, size_t length, const std::string &purpose);

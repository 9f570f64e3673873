/* How far a build has got, reported after every entry written, for the
   progress line that sfxmake shows on a terminal. */
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

struct BuildProgress {
    uint64_t BytesDone = 0;             // uncompressed bytes of the files written so far
    uint64_t BytesTotal = 0;            // uncompressed bytes of all files
    size_t FilesDone = 0;               // files written so far (folders not counted)
    size_t FilesTotal = 0;
};

using ProgressReport = std::function<void(const BuildProgress &)>;

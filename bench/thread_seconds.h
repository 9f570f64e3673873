// CPU time of the calling thread, in seconds, for the benchmarks: on a
// shared machine wall time mostly measures the other processes. Wine counts
// it in the kernel's clock ticks (10 ms), so a measurement there must run
// for a good part of a second.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <cstdint>

inline double ThreadSeconds()
{
    FILETIME created, exited, kernel, user;
    GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
    auto seconds = [](const FILETIME &t) {
        return ((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
    };
    return seconds(kernel) + seconds(user);
}
#else
#include <time.h>

inline double ThreadSeconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}
#endif

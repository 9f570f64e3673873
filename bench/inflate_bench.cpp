// Output throughput of the stub's DEFLATE decoder against zlib's raw inflate
// and libdeflate on the same data in the same run: one large mixed file, and
// thousands of small files decoded one stream each. Not a test: it prints
// MB/s and the ratios ours/zlib and ours/libdeflate.
// The same source builds as a 32-bit Windows program (the decoder compiled
// as in the stub, against zlib's Windows build, without libdeflate); given
// --wine PREFIX EXE, the native program runs that build under Wine on the
// same data after its own report, so one run prints both ratios.
// Usage: korvel_inflate_bench DATA_DIR [rounds [level]] [--wine PREFIX EXE]
//        (DATA_DIR from make-bench-data.sh)
#include <zlib.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <libdeflate.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include "format/byte_source.h"
#include "format/inflate.h"
#include "stub/messages/messages.h"
}
#include "thread_seconds.h"

using Bytes = std::vector<unsigned char>;

// The pipeline as the stub runs it for an entry: input refilled in
// 2,048-byte reads, full staging buffers handed on (here: copied into the
// output, where the stub would write the file).
namespace {
const unsigned char *sourceAt;
const unsigned char *sourceEnd;
unsigned char *outputAt;
} // namespace

extern "C" int32_t InputRefill(void)
{
    size_t want = std::min<size_t>(PIPE_BUFFER_SIZE, sourceEnd - sourceAt);
    memcpy(InputBuffer, sourceAt, want);
    sourceAt += want;
    InputCursor = InputBuffer;
    return static_cast<int32_t>(want);
}

extern "C" void OutputFlush(void)
{
    memcpy(outputAt, StagingBuffer, StagingCount);
    outputAt += StagingCount;
    StagingCursor = StagingBuffer;
    StagingCount = 0;
}

extern "C" void FatalError(const char *text)
{
    fprintf(stderr, "fatal: %s\n", text);
    exit(2);
}

extern "C" void *AllocateTableMemory(uint32_t bytes) { return calloc(1, bytes); }
extern "C" void FreeTableMemory(void *block) { free(block); }

namespace {

struct Stream {
    Bytes original;
    Bytes compressed;
};

Bytes ReadFile(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes Compress(const Bytes &data, int level)
{
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, data.size()));
    z.next_in = const_cast<Bytef *>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END)
        abort();
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Each decoder writes the stream's output to out, which is large enough.
bool OursDecode(const Stream &s, unsigned char *out)
{
    sourceAt = s.compressed.data();
    sourceEnd = sourceAt + s.compressed.size();
    InputAvail = 0;
    StagingCursor = StagingBuffer;
    StagingCount = 0;
    outputAt = out;
    int result = InflateStream();
    memcpy(outputAt, StagingBuffer, StagingCount);   // the entry's final partial write
    outputAt += StagingCount;
    return result == 0 && static_cast<size_t>(outputAt - out) == s.original.size();
}

z_stream zlibStream;

bool ZlibDecode(const Stream &s, unsigned char *out)
{
    inflateReset(&zlibStream);
    zlibStream.next_in = const_cast<Bytef *>(s.compressed.data());
    zlibStream.avail_in = static_cast<uInt>(s.compressed.size());
    zlibStream.next_out = out;
    zlibStream.avail_out = static_cast<uInt>(s.original.size());
    return inflate(&zlibStream, Z_FINISH) == Z_STREAM_END &&
           zlibStream.total_out == s.original.size();
}

using Decoder = std::function<bool(const Stream &, unsigned char *)>;

struct NamedDecoder {
    const char *name;
    Decoder decode;
};

#ifdef _WIN32
// Wine counts a thread's CPU time in the kernel's clock ticks (10 ms), so a
// measurement there repeats the data set until it takes this long.
constexpr double kLeastMeasuredSeconds = 0.5;

const std::vector<NamedDecoder> kDecoders = {{"ours", OursDecode}, {"zlib", ZlibDecode}};
#else
constexpr double kLeastMeasuredSeconds = 0;

libdeflate_decompressor *libdeflateDecompressor;

bool LibdeflateDecode(const Stream &s, unsigned char *out)
{
    size_t got = 0;
    return libdeflate_deflate_decompress(libdeflateDecompressor, s.compressed.data(),
                                         s.compressed.size(), out, s.original.size(),
                                         &got) == LIBDEFLATE_SUCCESS &&
           got == s.original.size();
}

const std::vector<NamedDecoder> kDecoders = {
    {"ours", OursDecode}, {"zlib", ZlibDecode}, {"libdeflate", LibdeflateDecode}};
#endif

// Best of rounds: the least disturbed run of each decoder. The decoders take
// turns within each round, so that drift of the machine hits all of them.
std::vector<double> Measure(const std::vector<Stream> &set, int rounds)
{
    size_t largest = 0, total = 0;
    for (const Stream &s : set) {
        largest = std::max(largest, s.original.size());
        total += s.original.size();
    }
    Bytes out(largest + 1);
    for (const NamedDecoder &d : kDecoders)
        for (const Stream &s : set)
            if (!d.decode(s, out.data()) ||
                memcmp(out.data(), s.original.data(), s.original.size()) != 0) {
                fprintf(stderr, "%s got a stream wrong\n", d.name);
                exit(1);
            }
    // Passes over the set per measurement: enough for the clock's resolution.
    int passes = 1;
    double start = ThreadSeconds();
    for (const Stream &s : set)
        kDecoders[0].decode(s, out.data());
    double once = ThreadSeconds() - start;
    if (once < kLeastMeasuredSeconds)
        passes = static_cast<int>(kLeastMeasuredSeconds / std::max(once, 1e-3)) + 1;

    std::vector<double> best(kDecoders.size(), 1e30);
    for (int r = 0; r < rounds; r++)
        for (size_t i = 0; i < kDecoders.size(); i++) {
            start = ThreadSeconds();
            for (int pass = 0; pass < passes; pass++)
                for (const Stream &s : set)
                    kDecoders[i].decode(s, out.data());
            best[i] = std::min(best[i], (ThreadSeconds() - start) / passes);
        }
    std::vector<double> mbPerSecond;
    for (double seconds : best)
        mbPerSecond.push_back(total / seconds / 1e6);
    return mbPerSecond;
}

void Report(const char *name, const std::vector<Stream> &set, int rounds)
{
    size_t in = 0, out = 0;
    for (const Stream &s : set) {
        in += s.compressed.size();
        out += s.original.size();
    }
    std::vector<double> speed = Measure(set, rounds);
    printf("%s: %zu streams, %.1f MB -> %.1f MB\n", name, set.size(), in / 1e6, out / 1e6);
    for (size_t i = 0; i < kDecoders.size(); i++)
        printf("  %-11s %8.1f MB/s\n", kDecoders[i].name, speed[i]);
    printf("  ours/%s %.2f", kDecoders[1].name, speed[0] / speed[1]);
    for (size_t i = 2; i < kDecoders.size(); i++)
        printf("   ours/%s %.2f", kDecoders[i].name, speed[0] / speed[i]);
    printf("\n");
    fflush(stdout);
}

#ifndef _WIN32
// The Windows build under Wine, in a prefix of its own, on the same data;
// its report goes to our standard output.
int RunUnderWine(const std::string &prefix, const std::string &program,
                 const std::filesystem::path &dir, int rounds, int level)
{
    if (!std::filesystem::exists(program)) {
        fprintf(stderr, "%s is not built (zlib for mingw, libz-mingw-w64-dev, missing?)\n",
                program.c_str());
        return 1;
    }
    std::string wine = "WINEPREFIX='" + prefix + "' WINEDEBUG=-all ";
    std::string command = wine + "wine '" + program + "' 'Z:" +
                          std::filesystem::absolute(dir).string() + "' " +
                          std::to_string(rounds) + " " + std::to_string(level);
    printf("\nunder Wine, the decoder built as in the stub (32-bit Windows)"
           " against zlib's Windows build:\n");
    fflush(stdout);
    int status = system(command.c_str());
    // The prefix's server lingers a few seconds after its last program.
    if (system((wine + "wineserver -w").c_str()) != 0)
        fprintf(stderr, "wineserver -w failed\n");
    return status == 0 ? 0 : 1;
}
#endif

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string winePrefix, windowsProgram;
    auto wine = std::find(args.begin(), args.end(), "--wine");
    if (wine != args.end()) {
        if (args.end() - wine < 3) {
            fprintf(stderr, "--wine needs a prefix folder and the Windows program\n");
            return 2;
        }
        winePrefix = wine[1];
        windowsProgram = wine[2];
        args.erase(wine, wine + 3);
    }
    if (args.empty()) {
        fprintf(stderr, "usage: %s DATA_DIR [rounds [level]] [--wine PREFIX EXE]\n", argv[0]);
        return 2;
    }
    std::filesystem::path dir = args[0];
    int rounds = args.size() > 1 ? atoi(args[1].c_str()) : 10;
    int level = args.size() > 2 ? atoi(args[2].c_str()) : 6;

    SlidingWindow = static_cast<unsigned char *>(calloc(1, WINDOW_ALLOC));
    InputBuffer = static_cast<unsigned char *>(calloc(1, PIPE_BUFFER_ALLOC));
    StagingBuffer = static_cast<unsigned char *>(calloc(1, PIPE_BUFFER_ALLOC));
    inflateInit2(&zlibStream, -15);
#ifndef _WIN32
    libdeflateDecompressor = libdeflate_alloc_decompressor();
#endif

    std::vector<Stream> mixed(1);
    mixed[0].original = ReadFile(dir / "mixed.bin");
    mixed[0].compressed = Compress(mixed[0].original, level);

    std::vector<std::filesystem::path> names;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(dir / "files", error))
        names.push_back(entry.path());
    std::sort(names.begin(), names.end());
    std::vector<Stream> files;
    for (const auto &name : names) {
        Stream s;
        s.original = ReadFile(name);
        s.compressed = Compress(s.original, level);
        files.push_back(std::move(s));
    }
    if (mixed[0].original.empty() || files.empty()) {
        fprintf(stderr, "no data in %s: run scripts/make-bench-data.sh first\n",
                dir.string().c_str());
        return 2;
    }

    printf("zlib %s raw deflate level %d, best of %d rounds, thread CPU time\n", zlibVersion(),
           level, rounds);
    Report("mixed file", mixed, rounds);
    Report("many files", files, rounds);

    inflateEnd(&zlibStream);
#ifndef _WIN32
    libdeflate_free_decompressor(libdeflateDecompressor);
    if (!windowsProgram.empty())
        return RunUnderWine(winePrefix, windowsProgram, dir, rounds, level);
#endif
    return 0;
}

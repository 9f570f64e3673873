/* Turning the collected files and folders into archive entries: each file
   DEFLATE-compressed, or stored when that is not smaller, and enciphered when
   a password is given. Files are compressed on several threads at once and
   written in archive order, so the archive is the same whatever the number of
   threads. */
#pragma once

#include <string_view>

#include "build_progress.h"
#include "packing/aes_encryption.h"
#include "packing/input_tree.h"
#include "packing/zip_writer.h"

// More threads than this would only add memory: each holds a compressor and
// widens the window of entries under way.
constexpr unsigned CompressionThreadsMax = 64;

// A file larger than this is compressed in chunks of this much input, each
// on its own, on all threads at once, and their streams are joined into the
// entry's one stream. The cut depends only on the file's size, so the archive
// is the same whatever the number of threads. Each chunk starts without the
// previous one's last 32 KiB as dictionary: on text at level 9 that costs
// 0.05 % of the compressed size at 4 MiB (0.11 % at 2 MiB, 0.23 % at 1 MiB),
// and a file of a few tens of megabytes still gives every thread several
// chunks.
constexpr size_t CompressionChunkSize = 4u << 20;

struct EntryOptions {
    int CompressionLevel = 9;           // libdeflate level, 0..12
    std::string_view Password;          // UTF-8 for AES, in the code page for the traditional kind; empty = none
    EntryEncryption Encryption = EntryEncryption::Aes256;   // what the password protects entries with
    unsigned Threads = 1;               // compressing threads, 1..CompressionThreadsMax
    ProgressReport Progress;            // told after each entry or chunk written and once before; may be empty
};

// One thread per processor core, at least 1, at most CompressionThreadsMax.
unsigned DefaultCompressionThreads();

void WriteInputEntries(ZipWriter &writer, const InputTree &tree, const EntryOptions &options);

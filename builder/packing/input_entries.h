/* Turning the collected files and folders into archive entries: each file
   DEFLATE-compressed, or stored when that is not smaller, and enciphered when
   a password is given. Files are compressed on several threads at once and
   written in archive order, so the archive is the same whatever the number of
   threads. */
#pragma once

#include <string_view>

#include "console/build_progress.h"
#include "packing/aes_encryption.h"
#include "packing/input_tree.h"
#include "packing/zip_writer.h"

// More threads than this would only add memory: each holds a compressor and
// widens the window of entries under way.
constexpr unsigned CompressionThreadsMax = 64;

struct EntryOptions {
    int CompressionLevel = 9;           // libdeflate level, 0..12
    std::string_view Password;          // in the code page; empty = no encryption
    EntryEncryption Encryption = EntryEncryption::Aes256;   // what the password protects entries with
    unsigned Threads = 1;               // compressing threads, 1..CompressionThreadsMax
    ProgressReport Progress;            // told after every entry written, and once before the first; may be empty
};

// One thread per processor core, at least 1, at most CompressionThreadsMax.
unsigned DefaultCompressionThreads();

void WriteInputEntries(ZipWriter &writer, const InputTree &tree, const EntryOptions &options);

/* Turning the collected files and folders into archive entries: each file
   DEFLATE-compressed, or stored when that is not smaller, and enciphered when
   a password is given. */
#pragma once

#include <string_view>

#include "input_tree.h"
#include "zip_writer.h"

struct EntryOptions {
    int CompressionLevel = 9;           // libdeflate level, 0..12
    std::string_view Password;          // in the code page; empty = no encryption
};

void WriteInputEntries(ZipWriter &writer, const InputTree &tree, const EntryOptions &options);

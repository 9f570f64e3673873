/* Disk sets: the self-extractor spread over removable disks of a fixed size
   (sfxmake --span). The finished self-extractor is cut into one segment per
   disk; each disk must carry the volume label "PKBACK# 001", "PKBACK# 002"...
   that names its number, and holds its segment under the program's name, so
   the stub asks for each disk in turn and reads the segments as one. */
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "image/sfx_builder.h"

struct DiskSize {
    uint64_t Capacity = 0;              // bytes of files that one disk holds
    uint32_t ClusterSize = 1;           // every file takes whole clusters of this many bytes
    unsigned FloppyKilobytes = 0;       // a standard FAT12 floppy (mformat -f); 0 for a plain byte count
};

// A byte count with an optional k or M suffix (1024, 1024 * 1024), or a
// standard floppy by name: 1.44M, 1.2M, 720k, 360k (the space a freshly
// formatted disk offers). BuildError for anything else, whose text names
// what is wrong with SIZE.
DiskSize ParseDiskSize(const std::string &text);

enum class FirstSegment {
    Exe,                                // disk 1's segment is the self-extractor itself
    Zip,                                // disk 1 holds the self-extractor and a .zip segment beside it
};

struct SpanOptions {
    DiskSize Size;
    FirstSegment First = FirstSegment::Exe;
    bool Images = false;                // also a FAT12 image of every disk, labelled (mtools)
};

struct DiskSummary {
    unsigned Number;                    // 1, 2, ...
    std::string Label;                  // the volume label the disk must carry
    std::vector<std::string> Files;     // file names on the disk
    uint64_t Bytes = 0;                 // bytes of those files
    std::filesystem::path Folder;       // <output folder>/disk<N>
    std::filesystem::path Image;        // <output folder>/disk<N>.img, or empty
};

struct DiskSetSummary {
    BuildSummary Build;                 // of the self-extractor that the segments form together
    std::vector<DiskSummary> Disks;
};

constexpr unsigned DISK_SET_MAX = 999;  // "PKBACK# 999": the label's three digits fill a FAT label's 11 characters

// Builds the self-extractor and writes the set as folders disk1, disk2, ...
// (and disk1.img, ... with images) in the folder of options.Output, whose
// name every segment takes. Refuses to replace an earlier set there. On
// failure nothing of the set is left behind.
DiskSetSummary BuildDiskSet(const BuildOptions &options, const SpanOptions &span);

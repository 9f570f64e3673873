/* Floppy disk images of a disk set, written with mtools (Debian package
   mtools): a freshly formatted FAT12 disk with its volume label and the
   disk's files, ready for a virtual machine or for dd to a floppy drive. */
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Writes `image`, a standard floppy of `kilobytes` (1440, 1200, 720, 360)
// labelled `label`, holding `files` under their own names. BuildError when
// mtools is missing or fails.
void WriteFloppyImage(const std::filesystem::path &image, unsigned kilobytes, const std::string &label,
                      const std::vector<std::filesystem::path> &files);

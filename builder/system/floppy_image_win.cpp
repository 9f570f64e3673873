/* Disk images need mtools, which sfxmake.exe does not carry: the disk
   folders themselves are what a Windows user copies to labelled floppies. */
#include "system/floppy_image.h"

#include "build_error.h"

void WriteFloppyImage(const std::filesystem::path &, unsigned, const std::string &,
                      const std::vector<std::filesystem::path> &)
{
    throw BuildError("disk images are written with mtools, which sfxmake.exe does not have; "
                     "copy each disk folder to a floppy labelled as the table says, or make the images on Linux");
}

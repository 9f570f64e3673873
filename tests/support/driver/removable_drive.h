/* A removable drive under Wine, defined through Wine's mount manager as its
   configuration tool does: the test bench's way of changing the disk in a
   drive while a program runs. The mount manager reads a drive's label once,
   when the drive is defined, from the file .windows-label in its folder, and
   keeps it for the Wine server's lifetime: a label file changed later, or a
   re-pointed dosdevices link, is not seen. A drive defined anew is, at once. */
#ifndef KORVEL_REMOVABLE_DRIVE_H
#define KORVEL_REMOVABLE_DRIVE_H

#ifdef __cplusplus
extern "C" {
#endif

/* Makes `letter` (a to z, either case) a removable drive on the Unix folder
   `unixFolder`; the volume label is the first line of the folder's
   .windows-label (none: an unlabelled disk). Returns 0 on success, else the
   Win32 error. */
unsigned long DefineRemovableDrive(char letter, const char *unixFolder);

/* Removes the drive: the letter then maps to nothing, like a drive without
   a disk. 0 on success, also when there was no such drive. */
unsigned long RemoveDrive(char letter);

#ifdef __cplusplus
}
#endif

#endif

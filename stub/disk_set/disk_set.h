/* Disk sets: archives spread over removable disks whose volume labels name
   their number in the set ("PKBACK# 001"), one segment file on each. */
#ifndef KORVEL_DISK_SET_H
#define KORVEL_DISK_SET_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DISK_NONE 0xFFFFu        /* ReadDiskNumber: the label names no disk */

extern uint16_t CurrentDisk;     /* the disk that RequestDisk last accepted; starts at 1 */

/* Returns only with the wanted disk (or, after Ignore, the disk in the drive)
   accepted and its segment file open in ArchiveHandle at its first byte;
   otherwise it ends the run or the start-up through the recovery point.
   exeExtension: 1 for the ".EXE" segment, 0 for ".ZIP". */
void RequestDisk(uint16_t wanted, int exeExtension);

/* The disk number that the label of the drive ("A:") names, or DISK_NONE. */
uint16_t ReadDiskNumber(const char *drive);

/* The disk number that a volume label names, or DISK_NONE. */
uint16_t ParseDiskLabel(const char *label);

#ifdef __cplusplus
}
#endif

#endif

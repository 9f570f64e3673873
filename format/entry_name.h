/* The check of an entry name before anything is made from it; shared by the
   stub and by sfxmake's check of a finished file. */
#ifndef KORVEL_ENTRY_NAME_H
#define KORVEL_ENTRY_NAME_H

#ifdef __cplusplus
extern "C" {
#endif

/* 1 for '/' and '\\', the two separators of entry names. */
int IsSeparator(char c);

/* 1 when the name, joined under the destination folder, stays inside it and
   is a name that Windows can make. */
int EntryNameIsSafe(const char *name);

#ifdef __cplusplus
}
#endif

#endif

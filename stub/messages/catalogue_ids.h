/* Indices of the message catalogue entries that the program shows. Entry
   texts live in resources/catalogue.txt; the index is the table row. */
#ifndef KORVEL_CATALOGUE_IDS_H
#define KORVEL_CATALOGUE_IDS_H

#define MSG_INCOMPLETE          0   /* incomplete self-extractor */
#define MSG_INSERT_DISK         1   /* insert disk %d in drive %s */
#define MSG_INSERT_LAST_DISK    2   /* insert last disk of set */
#define MSG_DISK_LABEL          4   /* missing disk or wrong label */
#define MSG_NO_PASSWORD         5
#define MSG_WRONG_PASSWORD      6
#define MSG_OPTION_NOAUTO       7   /* option word */
#define MSG_SETUP               8   /* dialog title under SFX_SETUP_CAPTION */
#define MSG_OPTION_AUTO         9   /* option word */
#define MSG_OLD_WINDOWS        10
#define MSG_ABORT_QUESTION     11
#define MSG_UNZIP_ABORTED      13
#define MSG_RUN_ERROR          14   /* Error %d running command %s: the program to run after unpacking */
#define MSG_OVERWRITE          16
#define MSG_NO_FOLDER          17
#define MSG_UNZIPPED           21   /* %d file(s) unzipped successfully */
#define MSG_PROMPT             22   /* main dialog prompt */
#define MSG_MANAGER_NOT_FOUND  27
#define MSG_CANT_CREATE        28
#define MSG_BAD_METHOD         29
#define MSG_BAD_CRC            30
#define MSG_BAD_HEADER         31
#define MSG_CANT_CREATE_FOLDER 32
#define MSG_UNZIPPING          34
#define MSG_WRITE_ERROR        35
#define MSG_READ_ERROR         36
#define MSG_IO_ERROR           37
#define MSG_HELP               38
#define MSG_DAMAGED            39
#define MSG_UNSAFE_NAME        40   /* entry name that would leave the destination folder */
#define MSG_UNSUPPORTED_FOLDER 41   /* a destination folder with characters the stub refuses */
#define MSG_ABOUT              43
#define MSG_INVALID_DRIVE      45
#define MSG_BROWSE_TITLE       48
#define MSG_TEMP               49
#define MSG_NAME_TOO_LONG      50
#define MSG_THIS_FILE          51
#define MSG_MAIN_DIALOG        52   /* the main dialog template, not a text */

#endif

/* The driver's only output: JSON lines on stdout, one event per line, written
   whole under OutputLock and flushed at once so that the harness sees every
   event the moment it happens. */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "driver.h"

/* Builds each event as a growable, zero-terminated JSON text and writes it as one line. JsonInit
   starts a 256-byte buffer, the appenders grow it by doubling through JsonReserve, and EmitOk and
   EmitError assemble a whole object before handing it to EmitLine. EmitLine holds OutputLock
   across the write and the flush, so lines from different threads never interleave. OutputLock
   must be initialized before the first EmitLine, as main does. Running out of memory ends the
   process with code 3. */
CRITICAL_SECTION OutputLock;

void JsonInit(JsonText *json)
{
    json->capacity = 256;
    json->length = 0;
    json->bytes = malloc(json->capacity);
    if (!json->bytes) {
        fputs("korvel-driver: out of memory\n", stderr);
        ExitProcess(3);
    }
    json->bytes[0] = 0;
}

void JsonFree(JsonText *json)
{
    free(json->bytes);
    json->bytes = NULL;
    json->length = json->capacity = 0;
}

static void JsonReserve(JsonText *json, size_t more)
{
    /* The +1 keeps room for the terminating zero; for example, length 250 plus 10 more needs 261,
       so a capacity of 256 doubles to 512. */
    if (json->length + more + 1 <= json->capacity)
        return;
    size_t capacity = json->capacity;
    while (json->length + more + 1 > capacity)
        capacity *= 2;
    char *bytes = realloc(json->bytes, capacity);
    if (!bytes) {
        fputs("korvel-driver: out of memory\n", stderr);
        ExitProcess(3);
    }
    json->bytes = bytes;
    json->capacity = capacity;
}

static void JsonAppend(JsonText *json, const char *bytes, size_t count)
{
    JsonReserve(json, count);
    memcpy(json->bytes + json->length, bytes, count);
    json->length += count;
    json->bytes[json->length] = 0;
}

void JsonRaw(JsonText *json, const char *text)
{
    JsonAppend(json, text, strlen(text));
}

void JsonFormat(JsonText *json, const char *format, ...)
{
    char piece[256];
    va_list arguments;
    va_start(arguments, format);
    int count = vsnprintf(piece, sizeof piece, format, arguments);
    va_end(arguments);
    if (count < 0)
        return;
    /* vsnprintf returns the full length even when it truncates, so a 300-character piece is cut to
       the 255 bytes that fit in piece. */
    JsonAppend(json, piece, (size_t)count < sizeof piece ? (size_t)count : sizeof piece - 1);
}

/* A JSON string from UTF-8 bytes: quotes, backslashes and control characters
   escaped (RFC 8259), every other byte kept, so the harness compares texts
   exactly as the program holds them. */
void JsonUtf8String(JsonText *json, const char *text)
{
    JsonAppend(json, "\"", 1);
    for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
        if (*p == '"' || *p == '\\') {
            char escaped[2] = {'\\', (char)*p};
            JsonAppend(json, escaped, 2);
        } else if (*p < 0x20) {
            JsonFormat(json, "\\u%04x", *p);
        } else {
            JsonAppend(json, (const char *)p, 1);
        }
    }
    JsonAppend(json, "\"", 1);
}

void JsonWideString(JsonText *json, const WCHAR *text)
{
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
    char *utf8 = size > 0 ? malloc((size_t)size) : NULL;
    /* A failed size query, allocation or conversion still writes an empty string, so the JSON
       stays well formed. */
    if (!utf8 || !WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, size, NULL, NULL)) {
        free(utf8);
        JsonUtf8String(json, "");
        return;
    }
    JsonUtf8String(json, utf8);
    free(utf8);
}

void EmitLine(const char *line)
{
    EnterCriticalSection(&OutputLock);
    fputs(line, stdout);
    fputc('\n', stdout);
    fflush(stdout);
    LeaveCriticalSection(&OutputLock);
}

void EmitOk(const char *command)
{
    JsonText json;
    JsonInit(&json);
    JsonRaw(&json, "{\"event\":\"ok\",\"cmd\":");
    JsonUtf8String(&json, command);
    JsonRaw(&json, "}");
    /* bytes is always zero-terminated, because JsonInit and every JsonAppend write the terminator. */
    EmitLine(json.bytes);
    JsonFree(&json);
}

void EmitError(const char *command, const char *message)
{
    JsonText json;
    JsonInit(&json);
    JsonRaw(&json, "{\"event\":\"error\",\"cmd\":");
    JsonUtf8String(&json, command);
    JsonRaw(&json, ",\"message\":");
    JsonUtf8String(&json, message);
    JsonRaw(&json, "}");
    EmitLine(json.bytes);
    JsonFree(&json);
}

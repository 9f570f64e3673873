/* Where sfxmake takes a password from: a file, standard input or the
   terminal with echo off, never the command line, which other users of the
   machine can read; and the bytes that the stub's password box gives for it. */
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "code_page.h"
#include "secret_bytes.h"

// The first line of the file, without its line end.
void ReadPasswordFile(const std::filesystem::path &path, SecretBytes &password);

// The first line of standard input.
void ReadPasswordStdin(SecretBytes &password);

// Asks twice on /dev/tty without echo; BuildError when there is no terminal
// or the two answers differ.
void PromptPassword(SecretBytes &password);

// The password as the stub's password box gives it: in the ANSI code page,
// at most 254 characters, the form the traditional keys come from. BuildError
// when it cannot be represented or is longer.
void ConvertPassword(const SecretBytes &typed, const CodePage &codePage, SecretBytes &converted);

// For the systems' files (password_input_posix.cpp, password_input_win.cpp):
// fills `password` from `next`, which gives one byte at a time and false at
// the end, up to the first line end ("\n" or "\r\n"); `source` names where
// it comes from in messages.
void ReadPasswordLine(const std::function<bool(char &)> &next, SecretBytes &password, const std::string &source);

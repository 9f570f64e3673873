/* The one kind of failure that ends a build: its text is what sfxmake prints
   on stderr, and the build's single catch in main turns it into exit code 1. */
#pragma once

#include <stdexcept>
#include <string>

struct BuildError : std::runtime_error {
    explicit BuildError(const std::string &text) : std::runtime_error(text) {}
};

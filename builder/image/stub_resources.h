/* The stub's resources as a list, and the stub rebuilt around a new list:
   the resource section rewritten, what follows it moved, the headers fixed. */
#pragma once

#include <vector>

#include "image/resource_tree.h"
#include "image/stub_image.h"

// The stub's resources; empty when it has no resource section.
std::vector<Resource> ReadStubResources(const StubImage &stub);

// Puts `resources` in place of the stub's resource section (a new section
// after the others when it has none). Sections after it move in the file,
// and in memory only when they hold nothing but the base relocations, which
// no code refers to. Data directories, SizeOfImage and
// SizeOfInitializedData follow; CheckSum becomes 0; the stub is checked
// again as LoadStub checks it. BuildError when it cannot be done.
void ReplaceStubResources(StubImage &stub, const std::vector<Resource> &resources);

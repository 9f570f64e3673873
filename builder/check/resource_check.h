/* --check's view of the program's resources: its icon images, its version
   information and the execution level that its manifest requests. */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One report line each for the icon, the version information and the
// manifest, of the PE image in `bytes` whose NT headers are at ntOffset;
// nothing when it has no resources. CheckFault when the resource section
// is damaged.
std::vector<std::string> DescribeResources(const uint8_t *bytes, uint64_t size, uint32_t ntOffset);

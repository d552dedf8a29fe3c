// Names that nobody can guess or meet by chance: a temporary file's, a placeholder's. The bits
// come from a generator of each thread's own, seeded once from the system's random source, so
// that a name costs no system call after a thread's first.
#pragma once

#include <cstddef>
#include <string>

namespace orvane {

// `digits` lower-case hexadecimal digits of fresh random bits.
std::string randomHex(size_t digits);

}  // namespace orvane

// Number and boolean readers for flag values, with the classic string
// conversion rules: integers in base 0 (0x, 0o, 0b prefixes, a leading 0 for
// octal, underscores between digits), decimal and hexadecimal floats, "inf"
// and "nan", and the twelve boolean spellings.
#pragma once

#include <cstdint>
#include <string_view>

namespace vantel::base::flagnum {

enum class NumStatus { kOk, kSyntax, kRange };

// Reads a signed integer that fits in `bits` bits (1..64).
NumStatus ParseInt(std::string_view s, int bits, int64_t* out);

// Reads an unsigned integer (no sign allowed) that fits in `bits` bits.
NumStatus ParseUint(std::string_view s, int bits, uint64_t* out);

// Reads a 64-bit float; a well-formed value too large for a double is kRange.
NumStatus ParseFloat64(std::string_view s, double* out);

// 1 t T TRUE true True, 0 f F FALSE false False; anything else is false.
bool ParseBool(std::string_view s, bool* out);

}  // namespace vantel::base::flagnum

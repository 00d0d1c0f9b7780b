// The characters of the wire's lower-case names.
#pragma once

namespace vantel::protocol {

// A lower-case ASCII letter or a digit: what an address slug, a notice topic
// and a harness name start with, and most of what follows.
constexpr bool IsLowerOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace vantel::protocol

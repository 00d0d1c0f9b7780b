// The lock passphrase's stored form: a bcrypt hash of cost 10 in the "$2a$"
// form, made and checked through libxcrypt. A passphrase only ever meets
// these functions; what they copy of it is wiped before they return.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace vantel::passhash {

// The cost every new hash is made with.
inline constexpr int kCost = 10;
// bcrypt reads no further than this many bytes of a passphrase.
inline constexpr std::size_t kMaxPassphrase = 72;

// "bcrypt: password length exceeds 72 bytes"
extern const base::Error& kErrTooLong;
// "bcrypt: password contains a NUL byte"
extern const base::Error& kErrNulByte;

// A fresh salt from the system's random source and the 60-character hash
// "$2a$10$" salt digest. A passphrase over 72 bytes is refused (bcrypt would
// silently ignore the rest); so is one holding a NUL byte, which the C
// library would take as its end.
base::Result<std::string> Hash(std::string_view passphrase);

// Whether passphrase hashes to hash. Any failure (a hash libxcrypt cannot
// read, a passphrase it refuses) is a mismatch. The digests are compared in
// constant time.
bool Compare(std::string_view hash, std::string_view passphrase);

// Whether text has the shape of a bcrypt hash: "$2a$", "$2b$" or "$2y$", a
// cost of two digits from 04 to 31, "$", then 53 characters of the bcrypt
// alphabet (22 of salt, 31 of digest).
bool WellFormed(std::string_view text);

// The cost a well-formed hash was made with; 0 when it is not one.
int Cost(std::string_view hash);

// Equal in length and bytes, compared in a time that does not depend on
// where two texts of one length differ.
bool EqualConstantTime(std::string_view a, std::string_view b);

// Overwrites s's bytes (in a way the compiler keeps) and empties it.
void Wipe(std::string& s);

}  // namespace vantel::passhash

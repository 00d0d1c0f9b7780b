// VerifyError: the failure of one step of the package checks, of the
// registry and of the re-verification: what failed (a package file, a zip
// entry, "entry.<member>", "receipt.<member>" or a registry path), the step,
// and the cause, printed "<file>: <step>: <cause>". The error unwraps to the
// cause, so callers still test it by identity; base::As<VerifyError> gives
// the three parts.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"

namespace vantel::extension {

struct VerifyError {
  std::string file;
  std::string step;
  base::Error err;
};

base::Error VerifyFail(std::string file, std::string step, base::Error err);

// A lower-case letter, then lower-case letters, digits and dashes.
bool IsExtensionName(std::string_view name);

// 64 lower-case hexadecimal digits.
bool IsSHA256Hex(std::string_view s);

// The SHA-256 of data as 64 lower-case hexadecimal digits.
std::string Digest(std::string_view data);

// The same over data given in pieces: Hex() is Digest of them all.
class Hasher {
 public:
  Hasher();
  ~Hasher();
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;
  void Add(std::string_view piece);
  std::string Hex();

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

}  // namespace vantel::extension

// Pick tokens: "<address>@<short-id>", the name of one face of a relay, whose
// address begins with a URL scheme and "://". Any other text is a plain relay
// id or address.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vantel::quillane_matrix {

// Whether text begins with a URL scheme and "://": at least one character
// before the first "://", each an ASCII letter, digit, '+', '-' or '.' (a
// digit may come first).
bool hasURLScheme(std::string_view text);

struct PickParts {
  std::string address;
  std::string short_id;
  bool token = false;
};
// A text with a URL scheme and an '@' splits at its last '@' (either side may
// be empty) and is a token; any other text is all address and no token.
PickParts SplitPickToken(std::string_view text);

// No error for a text that is no token, or a well-formed one; else why the
// token is refused (an address with userinfo, no short id after the '@').
base::Error ValidatePickToken(std::string_view text);

}  // namespace vantel::quillane_matrix

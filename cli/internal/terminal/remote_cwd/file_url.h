// The small URL reader behind the working-directory observer: it reads a
// report body the way the classic URL parser of the daemon's side does, so
// that both ends agree on which bodies are well-formed. Only what the
// observer needs comes out: the lower-cased scheme, the host without its port
// or IPv6 brackets, and the percent-decoded path.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantel::remote_cwd {

struct URL {
  std::string scheme;    // lower case
  std::string hostname;  // no port, no brackets, percent-decoded
  std::string path;      // percent-decoded; empty for an opaque URL
};

// The URL in raw, or none when the classic parser would refuse it: a control
// byte before the fragment, a bad percent escape (in the path, host, user
// information or fragment), a scheme starting with ":", an invalid character
// in the host or user information, a port that is not all digits, or a
// missing "]" after an IPv6 host.
std::optional<URL> ParseURL(std::string_view raw);

}  // namespace vantel::remote_cwd

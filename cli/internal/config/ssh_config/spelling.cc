// The spelling a user types for a new ssh route: [user@]<host>[:port], an IPv6
// address in square brackets.
#include <algorithm>
#include <string>

#include "base/format.h"
#include "base/strings.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "cli/internal/config/ssh_config/ssh_config.h"
#include "cli/internal/config/ssh_config/ssh_config_lines.h"

namespace vantel::ssh_config {

// An empty port is valid and means none was given; ParseSpelling refuses "box:" itself before
// calling this.
base::Error validPort(std::string_view port) {
  if (port.empty()) return {};
  for (char c : port) {
    if (c < '0' || c > '9') return base::Errorf("port %q must contain digits only", port);
  }
  if (port.size() > 1 && port.front() == '0') return base::Errorf("port %q must not have a leading zero", port);
  // The length test comes first so that std::stoi sees at most five digits and can't throw for
  // overflow. A lone 0 passes the leading-zero test and is refused here.
  if (port.size() > 5 || std::stoi(std::string(port)) < 1 || std::stoi(std::string(port)) > 65535) {
    return base::Errorf("port %q must be a number in 1-65535", port);
  }
  return {};
}

base::Result<Spelling> ParseSpelling(std::string_view spelling) {
  if (spelling.empty()) return base::MakeError("host must not be empty");
  bool blank = false;
  // The flag accumulates over the whole text and covers Unicode white space too, such as U+3000.
  base::utf8::ForEachRune(spelling, [&](char32_t r, std::size_t, std::size_t) {
    blank = blank || base::unicode::IsSpace(r);
  });
  if (blank) return base::Errorf("host %q must not contain whitespace", spelling);
  const std::string dash = base::Sprintf(
      "host %q begins with a dash \xE2\x80\x94 ssh would read it as an option, not a destination; use a "
      "~/.ssh/config alias",
      spelling);
  if (spelling.front() == '-') return base::MakeError(dash);

  Spelling out;
  std::string_view rest = spelling;
  // Splitting at the last @ lets the user part contain one: a@b@host gives user a@b and host host.
  if (const std::size_t at = spelling.rfind('@'); at != std::string_view::npos) {
    if (at == 0) return base::Errorf("host %q has an empty user before @", spelling);
    out.user = std::string(spelling.substr(0, at));
    rest = spelling.substr(at + 1);
  }

  // Tells "box" from "box:", which both leave the port empty; only the second is refused.
  bool has_colon = false;
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return base::Errorf("host %q opens a bracket that is never closed", spelling);
    // For "[::1]" the closing bracket is at index 4, so three characters from index 1 give ::1.
    // The stored host has no brackets.
    out.host = std::string(rest.substr(1, close - 1));
    const std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return base::Errorf("host %q has trailing text after the bracket", spelling);
      has_colon = true;
      out.port = std::string(after.substr(1));
    }
  } else if (std::count(rest.begin(), rest.end(), ':') >= 2) {
    // Without brackets nothing shows whether the last group is a port or part of the address, so
    // the text is refused rather than guessed at.
    return base::Errorf("host %q looks like an IPv6 address \xE2\x80\x94 write it as [%s]", spelling, rest);
  } else if (const std::size_t colon = rest.find(':'); colon != std::string_view::npos) {
    has_colon = true;
    out.host = std::string(rest.substr(0, colon));
    out.port = std::string(rest.substr(colon + 1));
  } else {
    out.host = std::string(rest);
  }

  // Reached with nothing left for a host, as in "u@", "[]:22" or ":22". It must stay ahead of the
  // front() call below, which needs a non-empty string.
  if (out.host.empty()) return base::MakeError("host must not be empty");
  if (looksLikeWildcard(out.host)) {
    return base::Errorf("host %q must not use ssh_config wildcard syntax (*, ?, a leading !)", spelling);
  }
  // The host becomes a HostName or an ssh destination; after a user part it
  // must not begin with a dash either.
  if (out.host.front() == '-') return base::MakeError(dash);
  // User and host end up in the configuration file and on ssh's command line.
  if (const std::optional<internal::UnsafeChar> c = internal::firstUnsafe(spelling)) {
    return base::Errorf("host %q must not contain %s", spelling, internal::describeUnsafe(*c));
  }
  if (has_colon && out.port.empty()) return base::Errorf("host %q has an empty port after ':'", spelling);
  VANTEL_TRY(validPort(out.port));
  return out;
}

}  // namespace vantel::ssh_config

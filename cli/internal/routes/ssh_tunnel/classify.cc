// What a failed ssh said, with one line of remedy: ssh's own words are kept
// (made safe to draw) and the first matching rule adds what the user can do
// about them. The wording matched is OpenSSH's.
#include <re2/re2.h>

#include <string>
#include <string_view>

#include "base/format.h"
#include "base/strings.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/routes/ssh_tunnel/ssh_tunnel.h"

namespace vantel::ssh_tunnel {

namespace {

using base::strings::Contains;

// ssh's report that opening a forwarded connection failed at the remote end.
bool isChannelOpenFailure(std::string_view s) { return Contains(s, "open failed") && Contains(s, "connect failed"); }

bool isHostKeyFailure(std::string_view s) {
  return Contains(s, "Host key verification failed") || Contains(s, "REMOTE HOST IDENTIFICATION HAS CHANGED");
}

const RE2& ConnectionClosedPattern() {
  static const RE2 re(R"(Connection closed by \S+ port \d+)");
  return re;
}

}  // namespace

std::string Classify(std::string_view stderr_text, std::string_view host, std::string_view socket,
                     std::string_view config_used) {
  // ssh's words are made safe to draw line by line: they reach a terminal in
  // error texts, and part of them may come from the remote end.
  const std::string s = display_text::CleanLines(base::strings::TrimSpace(stderr_text));
  // The command a user can run by hand to repeat the login the same way.
  const std::string probe = config_used.empty() ? "ssh " + std::string(host)
                                                : "ssh -F " + std::string(config_used) + " " + std::string(host);
  const std::string daemon(build_channel::Names().Daemon);
  std::string remedy;
  if (isChannelOpenFailure(s) && Contains(s, "No such file or directory")) {
    remedy = base::Sprintf("\n  no %s socket at %s on %s — it may run per-user there; pass --socket <absolute path>",
                           daemon, socket, host);
  } else if (isChannelOpenFailure(s)) {
    remedy = base::Sprintf(
        "\n  the forward reached %s but nothing accepted it at %s — the local link may be off; run `%s local "
        "status` on that host",
        host, socket, daemon);
  } else if (Contains(s, "kex_exchange_identification")) {
    remedy = base::Sprintf(
        "\n  the ssh server on %s closed the connection before the ssh greeting — usually its connection limit (on "
        "macOS, launchd's sshd copy limit), MaxStartups or a source penalty; run `%s true` to check",
        host, probe);
  } else if (Contains(s, "Permission denied")) {
    remedy = base::Sprintf(
        "\n  %s refused every key ssh offered — add one to your agent (ssh-add) or name one in ~/.ssh/config", host);
  } else if (isHostKeyFailure(s)) {
    remedy = base::Sprintf("\n  the host key for %s is unknown or has changed — run `%s` once and answer its prompt",
                           host, probe);
  } else if (RE2::PartialMatch(s, ConnectionClosedPattern())) {
    remedy = base::Sprintf(
        "\n  the ssh server on %s closed the connection during the ssh handshake or login — its connection limit, "
        "an account its account checks refused, or the login grace time; run `%s true` to check",
        host, probe);
  } else if (Contains(s, "Connection refused") || Contains(s, "No route to host") ||
             Contains(s, "Could not resolve hostname")) {
    remedy = base::Sprintf("\n  ssh could not reach %s", host);
  }
  return s + remedy;
}

bool Transient(const base::Error& err) {
  if (!err || !base::Is(err, ErrForwardFailed)) return false;
  const std::string& t = err.Text();
  if (isChannelOpenFailure(t) || Contains(t, "kex_exchange_identification")) return true;
  if (Contains(t, "Permission denied") || isHostKeyFailure(t)) return false;
  return true;
}

}  // namespace vantel::ssh_tunnel

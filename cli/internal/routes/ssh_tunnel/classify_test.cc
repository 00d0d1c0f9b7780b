/*
 * Pins the exact text Classify returns for a failed ssh, and which failures Transient calls worth
 * another try. The remedies are rebuilt here by small helpers, so a change of wording in Classify
 * has to be made in both places. Both functions work on text and error kinds alone, so no ssh runs
 * and none of the paths used has to exist.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/format.h"
#include "base/strings.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/routes/ssh_tunnel/ssh_tunnel.h"

namespace vantel::ssh_tunnel {
namespace classify_test {
namespace {

const std::string kSock = "/var/run/d/local.sock";
// Classify only quotes this path in the command it suggests; it never opens it.
const std::string kCfg = "/h/.vantel/ssh_config";

// Taken from the build channel as Classify does, so the expected texts hold whatever the daemon is
// called in this build.
std::string Daemon() { return std::string(build_channel::Names().Daemon); }

// The host is written out as "box" in these helpers, so each Classify call compared with them must
// pass "box".
std::string Rule1() {
  return "\n  no " + Daemon() + " socket at " + kSock +
         " on box — it may run per-user there; pass --socket <absolute path>";
}
std::string Rule2() {
  return "\n  the forward reached box but nothing accepted it at " + kSock +
         " — the local link may be off; run `" + Daemon() + " local status` on that host";
}
// The probe is "ssh box" without a configuration, or "ssh -F /h/.vantel/ssh_config box" with kCfg.
// Adding "true" makes a login that works end at once.
std::string Rule3(const std::string& probe) {
  return "\n  the ssh server on box closed the connection before the ssh greeting — usually its connection limit "
         "(on macOS, launchd's sshd copy limit), MaxStartups or a source penalty; run `" +
         probe + " true` to check";
}
const std::string kRule4 =
    "\n  box refused every key ssh offered — add one to your agent (ssh-add) or name one in ~/.ssh/config";
// No "true" follows the probe here, as the user has to answer ssh's prompt about the key.
std::string Rule5(const std::string& probe) {
  return "\n  the host key for box is unknown or has changed — run `" + probe + "` once and answer its prompt";
}
std::string Rule6(const std::string& probe) {
  return "\n  the ssh server on box closed the connection during the ssh handshake or login — its connection "
         "limit, an account its account checks refused, or the login grace time; run `" +
         probe + " true` to check";
}
const std::string kRule7 = "\n  ssh could not reach box";

TEST(Classify, EachRuleInOrder) {
  struct Case {
    std::string in;
    std::string config;
    std::string remedy;
  };
  // Has both "open failed" and "connect failed" but no "No such file or directory", so it passes
  // the first rule and stops at the second.
  const std::string open_failed = "channel 2: open failed: connect failed: open failed";
  // The closed-connection rule needs one word and then a port number. "[::1] port 2222" fits;
  // "authenticating user root ..." does not, since "user" follows the first word, and neither does
  // "port x". Rows that fit no rule get no remedy.
  const Case cases[] = {
      {"", "", ""},
      {" \n\t ", "", ""},
      {"channel 2: open failed: connect failed: No such file or directory", "", Rule1()},
      {open_failed, "", Rule2()},
      // A channel-open failure is tested before the words of rule 7.
      {"channel 3: open failed: connect failed: Connection refused", "", Rule2()},
      {"kex_exchange_identification: read: Connection reset by peer", kCfg, Rule3("ssh -F " + kCfg + " box")},
      {"kex_exchange_identification: Connection closed by remote host", "", Rule3("ssh box")},
      {"root@127.0.0.1: Permission denied (publickey).", "", kRule4},
      // The key remedy wins over the host-key one.
      {"Host key verification failed.\nx: Permission denied (publickey).", "", kRule4},
      {"Host key verification failed.", kCfg, Rule5("ssh -F " + kCfg + " box")},
      {"@@@ WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED! @@@", "", Rule5("ssh box")},
      {"Connection closed by 10.0.0.7 port 22", kCfg, Rule6("ssh -F " + kCfg + " box")},
      {"x\nConnection closed by authenticating user root 127.0.0.1 port 2222 [preauth]", "", ""},
      {"Connection closed by [::1] port 2222\n", "", Rule6("ssh box")},
      {"Connection closed by remote host", "", ""},
      {"Connection closed by 10.0.0.7 port x", "", ""},
      {"ssh: connect to host box port 22: Connection refused", "", kRule7},
      {"ssh: connect to host box port 22: No route to host", "", kRule7},
      {"ssh: Could not resolve hostname box: Name or service not known", "", kRule7},
      {"some other failure", "", ""},
  };
  for (const Case& c : cases) {
    // Comparing with the merely trimmed input works because these rows hold no control characters
    // inside the text except a line feed, which cleaning keeps.
    EXPECT_EQ(Classify(c.in, "box", kSock, c.config), base::strings::TrimSpace(c.in) + c.remedy) << c.in;
  }
}

TEST(Classify, KeepsSshWordsTrimmedAndSafeToDraw) {
  EXPECT_EQ(Classify("  \n channel 9: open failed: connect failed: open failed \r\n", "box", kSock, ""),
            "channel 9: open failed: connect failed: open failed" + Rule2());
  // Line ends stay line ends; nothing else that could steer a terminal
  // gets through.
  EXPECT_EQ(Classify("No ED25519 host key is known for [h]:22\r\nHost key verification failed.\r\n", "box", kSock, ""),
            "No ED25519 host key is known for [h]:22\nHost key verification failed." + Rule5("ssh box"));
  EXPECT_EQ(Classify("banner \x1b[2J\x1b]0;x\x07\tend", "box", kSock, ""), "banner ?[2J?]0;x??end");
}

TEST(Transient, OnlyForwardFailuresWorthRetrying) {
  struct Case {
    base::Error err;
    bool want;
  };
  // Wrapping with %w keeps the kind findable by Transient, while the detail lands in the text it
  // searches.
  const auto fwd = [](const std::string& detail) { return base::Errorf("%w: %s", ErrForwardFailed, detail); };
  // The kind is checked first: a plain "Connection refused" is not retried, but the same words in
  // a forward failure are. Within that kind, refused keys and host-key trouble are final, and text
  // matching nothing, such as the 20s timeout, counts as worth retrying.
  const Case cases[] = {
      {base::Error(), false},
      {base::MakeError("Connection refused"), false},
      {base::Errorf("%w: exec: \"ssh\": executable file not found in $PATH", ErrNoSSH), false},
      {base::MakeError("ssh_tunnel: forward dir: mkdir /x: permission denied"), false},
      {fwd("x: Permission denied (publickey)."), false},
      {fwd("Host key verification failed."), false},
      {fwd("REMOTE HOST IDENTIFICATION HAS CHANGED"), false},
      {fwd("ssh: connect to host box port 22: Connection refused"), true},
      {fwd("no forward socket after 20s: "), true},
      // A failed channel open or a closure before the greeting is retried
      // even when the text also mentions a refusal.
      {fwd("channel 2: open failed: connect failed: Permission denied"), true},
      {fwd("kex_exchange_identification: Permission denied"), true},
      // The kind anywhere in the chain counts.
      {base::Errorf("open: %w", fwd("Connection closed by 1.2.3.4 port 22")), true},
  };
  for (const Case& c : cases) EXPECT_EQ(Transient(c.err), c.want) << c.err.Text();
}

}  // namespace
}  // namespace classify_test
}  // namespace vantel::ssh_tunnel

/*
 * Checks two pure questions in table form: whether a string is an acceptable lock hash, and what
 * the start-up gate should do for a verb, its words, the hash and the presence of a terminal. Both
 * tables build on one 60-character bcrypt hash, so a row differs from a good case in a single
 * respect where it can.
 */
#include "cli/internal/verb_support/verb_kit/cmd_lock_gate.h"

#include <gtest/gtest.h>

#include "cli/internal/verb_support/verb_kit/cmd_test_main.h"

namespace vantel::verb_kit {
namespace cmd_lock_gate_test {
namespace {

// A hash made by a bcrypt implementation at cost 10.
constexpr std::string_view kGood = "$2a$10$N9qo8uLOickgx2ZMRZoMyeIjZAgcfl7p92ldGxad68LJZdL17lhWy";

// The prefix "$2a$10$" is 7 characters and the salt and hash are 53. substr(4) therefore swaps the
// version and substr(7) the version and cost, while the rest stays valid. The empty string counts
// as valid because it means no lock, as the kNone row in DecisionTable shows.
TEST(LockGate, ValidLockHashTable) {
  const std::string good(kGood);
  struct Case {
    std::string hash;
    bool valid;
  } cases[] = {
      {"", true},
      {good, true},
      {"$2b$" + good.substr(4), true},
      {"$2y$" + good.substr(4), true},
      {"$2a$04$" + good.substr(7), true},
      {"$2a$31$" + good.substr(7), true},
      {"not-a-hash", false},
      {"$2x$" + good.substr(4), false},        // unknown minor
      {"$2$10$" + good.substr(7), false},      // no minor letter
      {"$2a$03$" + good.substr(7), false},     // cost below 4
      {"$2a$32$" + good.substr(7), false},     // cost above 31
      {"$2a$1x$" + good.substr(7), false},     // cost not a number
      {good.substr(0, 59), false},             // salt and hash short
      {good + "x", false},                     // too long
      {good.substr(0, 59) + "!", false},       // outside the alphabet
      {"$1$10$" + good.substr(6), false},      // another scheme
  };
  for (const Case& c : cases) EXPECT_EQ(ValidLockHash(c.hash), c.valid) << c.hash;
}

// The rows fix an order of checks: a verb that is exempt gives kNone even with a malformed hash, a
// malformed hash wins over a missing terminal, and only then does the terminal choose between
// kGate and kNoTerminal. For ssh the first word decides: add, rm and list are exempt, a host is
// not.
TEST(LockGate, DecisionTable) {
  testing::EnsureTree();
  const std::string good(kGood);
  using V = std::vector<std::string>;
  struct Case {
    std::string verb;
    V args;
    std::string hash;
    bool terminal;
    LockGate want;
  } cases[] = {
      {"", {}, good, true, LockGate::kGate},
      {"", {}, good, false, LockGate::kNoTerminal},
      {"", {}, "", true, LockGate::kNone},
      {"", {}, "not-a-hash", true, LockGate::kMalformed},
      {"", {}, "not-a-hash", false, LockGate::kMalformed},
      {"mybox", {}, good, true, LockGate::kGate},  // a box word opens a session
      {"sessions", {}, good, true, LockGate::kNone},
      {"lock-passphrase", {}, "not-a-hash", true, LockGate::kNone},  // the way to mend it
      {"gw", {"list"}, "not-a-hash", false, LockGate::kNone},
      {"ssh", {}, good, true, LockGate::kNone},
      {"ssh", {"add", "h"}, good, true, LockGate::kNone},
      {"ssh", {"rm", "h"}, good, true, LockGate::kNone},
      {"ssh", {"list"}, good, true, LockGate::kNone},
      {"ssh", {"myhost"}, good, true, LockGate::kGate},
      {"ssh", {"myhost"}, good, false, LockGate::kNoTerminal},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LockGateDecision(c.verb, c.args, c.hash, c.terminal), c.want)
        << c.verb << " " << (c.args.empty() ? "" : c.args[0]) << " " << c.hash << " " << c.terminal;
  }
}

}  // namespace
}  // namespace cmd_lock_gate_test
}  // namespace vantel::verb_kit

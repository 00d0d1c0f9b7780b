#include "cli/internal/verb_support/verb_kit/cmd_host_integration.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/fd.h"
#include "base/files.h"
#include "base/testing.h"
#include "cli/internal/verb_support/verb_kit/cmd_test_main.h"
#include "cli/internal/verb_support/verb_kit/cmd_usage.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/config/ssh_config/ssh_config.h"

namespace vantel::verb_kit {
namespace cmd_host_integration_test {
namespace {

using client_config::BoxPref;
using client_config::Config;
using testing::Prog;

// -ui=trell against each detection outcome; a folder holding a trell tool
// stands for the search path.
TEST(UiRefusal, OnlyTrellOutsideABlockIsRefused) {
  testing::EnsureTree();
  vantel::testing::TempDir bin;
  ASSERT_FALSE(base::WriteFile(bin.Join("trell"), "#!/bin/sh\nexit 0\n", 0755));
  const std::string usage_tail = "\n\n";
  struct Case {
    std::string mode, block, session, path, off, reason;  // reason empty: no refusal
  };
  const Case cases[] = {
      {"auto", "", "", "", "", ""},
      {"inline", "", "", "", "", ""},
      {"trell", "", "s1", bin.path(), "", "not inside Trell"},
      {"trell", "b1", "s1", "/nonexistent", "", "trell not on PATH"},
      {"trell", "b1", "s1", bin.path(), "off", "VANTEL_TRELL=off"},
      {"trell", "b1", "s1", bin.path(), "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode + " " + c.block + " " + c.reason);
    vantel::testing::ScopedEnv block("TRELL_BLOCK", c.block);
    vantel::testing::ScopedEnv session("TRELL_SESSION", c.session);
    vantel::testing::ScopedEnv path("PATH", c.path);
    vantel::testing::ScopedEnv off("VANTEL_TRELL", c.off);
    const std::string got = UiRefusal(c.mode);
    if (c.reason.empty()) {
      EXPECT_EQ(got, "");
      continue;
    }
    const std::string head = Prog() + ": --ui=trell needs a Trell block: " + c.reason + usage_tail;
    EXPECT_EQ(got.substr(0, head.size()), head);
    EXPECT_EQ(got.substr(head.size()), UsageText().substr(0, got.size() - head.size()));
    EXPECT_NE(got.back(), '\n');
  }
}

TEST(AttachFlagsRefusal, Table) {
  testing::EnsureTree();
  struct Case {
    std::string quillane, ssh, selector, want;
  };
  const Case cases[] = {
      {"", "", "", ""},
      {"", "", "work", ""},
      {"r1", "", "", ""},
      {"", "build-a", "build", ""},
      {"r1", "build-a", "build", Prog() + ": --quillane and --ssh name two different routes — pass one"},
      {"r1", "build-a", "", Prog() + ": --quillane and --ssh name two different routes — pass one"},
      {"", "build-a", "", Prog() + ": --ssh needs the box it reaches — " + Prog() + " <box> --ssh build-a"},
  };
  for (const Case& c : cases) {
    AttachFlags flags;
    flags.quillane = c.quillane;
    flags.ssh_host = c.ssh;
    EXPECT_EQ(AttachFlagsRefusal(flags, c.selector), c.want) << c.quillane << "|" << c.ssh << "|" << c.selector;
  }
}

// A loopback TCP listener; its port.
base::Fd ListenLoopback(int* port) {
  base::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd.get(), 4) != 0) {
    return base::Fd();
  }
  socklen_t len = sizeof a;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

// A home of its own, a port that answers and one where nothing listens.
class ProbeLANHost : public ::testing::Test {
 protected:
  void SetUp() override {
    listener_ = ListenLoopback(&open_port);
    ASSERT_TRUE(listener_);
    base::Fd gone = ListenLoopback(&closed_port);
    ASSERT_TRUE(gone);  // closed at the end of SetUp: nothing listens there any more
  }

  vantel::testing::TempDir home;
  vantel::testing::ScopedEnv env{"HOME", home.path()};
  int open_port = 0, closed_port = 0;

 private:
  base::Fd listener_;
};

TEST_F(ProbeLANHost, DialsTheStanzasHostAndPort) {
  const std::string path = ssh_config::DefaultPath();
  ASSERT_FALSE(ssh_config::Add(path, {.Alias = "lan", .HostName = "127.0.0.1", .Port = std::to_string(open_port)}));
  ASSERT_FALSE(ssh_config::Add(path, {.Alias = "gone", .HostName = "127.0.0.1", .Port = std::to_string(closed_port)}));
  // Another alias that differs only in case, after it: were aliases matched
  // without case, "lan" would take this stanza's closed port.
  ASSERT_FALSE(ssh_config::Add(path, {.Alias = "LAN", .HostName = "127.0.0.1", .Port = std::to_string(closed_port)}));
  // A generous limit: the listener answers at once, a closed port refuses
  // at once, so no outcome here waits for it.
  const auto limit = std::chrono::seconds(30);
  EXPECT_TRUE(verb_kit::ProbeLANHost("lan", limit));
  EXPECT_FALSE(verb_kit::ProbeLANHost("gone", limit));
  EXPECT_FALSE(verb_kit::ProbeLANHost("LAN", limit));  // aliases match exactly: "LAN" is its own stanza's
}

// Every stanza naming the alias counts, in file order: one with a host name
// sets the host, and its port when it gives one; a stanza with a port alone
// moves nothing, and port 22 stands when no host-naming stanza gives one.
TEST_F(ProbeLANHost, ReadsEveryStanzaOfTheAliasInFileOrder) {
  const std::string open = std::to_string(open_port), closed = std::to_string(closed_port);
  const auto limit = std::chrono::seconds(30);
  // Whether this machine answers on port 22, the port a stanza without one leaves.
  const bool port22 = verb_kit::ProbeLANHost("127.0.0.1", limit);
  ASSERT_FALSE(base::MkdirAll(base::filepath::Dir(ssh_config::DefaultPath()), 0700));
  ASSERT_FALSE(base::WriteFile(ssh_config::DefaultPath(),
                               "Host port-first\n  Port " + closed + "\nHost port-first\n  HostName 127.0.0.1\n  Port " +
                                   open + "\n"
                                   "Host later-name\n  HostName 127.0.0.1\n  Port " + closed +
                                   "\nHost later-name\n  HostName 127.0.0.1\n  Port " + open +
                                   "\n"
                                   "Host port-after\n  HostName 127.0.0.1\n  Port " + open + "\nHost port-after\n  Port " +
                                   closed +
                                   "\n"
                                   "Host name-only\n  HostName 127.0.0.1\nHost name-only\n  Port " + open + "\n",
                               0600));
  const struct {
    std::string alias;
    bool answers;
  } rows[] = {
      {"port-first", true},    // the second stanza names the host and its port
      {"later-name", true},    // the later host-naming stanza wins
      {"port-after", true},    // a port alone moves nothing
      {"name-only", port22},   // the host's port stays 22
  };
  for (const auto& row : rows) EXPECT_EQ(verb_kit::ProbeLANHost(row.alias, limit), row.answers) << row.alias;
}

TEST(TrellBoxGroupName, Table) {
  Config c;
  c.BoxSet["0000000a"] = BoxPref{.ID = "0000000a", .Name = "dev", .SSHHosts = {"a"}};
  c.BoxSet["0000000b"] = BoxPref{.ID = "0000000b", .Name = "DEV", .SSHHosts = {"b"}};
  c.BoxSet["0000000c"] = BoxPref{.ID = "0000000c", .Name = "build", .SSHHosts = {"c"}};
  c.BoxSet["0000000d"] = BoxPref{.ID = "0000000d", .Local = true};
  c.BoxSet["0000000e"] = BoxPref{.ID = "0000000e", .Name = "evil\x1b[2J", .SSHHosts = {"e"}};
  EXPECT_EQ(TrellBoxGroupName(c.BoxSet["0000000a"], c), "dev (0000000a)");
  EXPECT_EQ(TrellBoxGroupName(c.BoxSet["0000000b"], c), "DEV (0000000b)");
  EXPECT_EQ(TrellBoxGroupName(c.BoxSet["0000000c"], c), "build");
  EXPECT_EQ(TrellBoxGroupName(c.BoxSet["0000000d"], c), "local");
  EXPECT_EQ(TrellBoxGroupName(c.BoxSet["0000000e"], c), "evil?[2J");
}

}  // namespace
}  // namespace cmd_host_integration_test
}  // namespace vantel::verb_kit

/*
 * Checks how the trell client builds command lines, words its failures, reads method lists and
 * decides whether it runs inside Trell. The Client tests run real child processes: script writes a
 * small shell script that plays the tool, with a chosen exit status and output. Detection runs
 * without processes, on lambdas that stand in for the environment and the lookups.
 */
#include "cli/internal/trell_client/trell_client.h"

#include <map>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/testing.h"

namespace vantel::trell_client {
namespace {

TEST(TrellClient, WithJSONPlacesTheFlag) {
  using V = std::vector<std::string>;
  struct Case {
    // An api call stays as it is, a flag already present is not doubled, and with a "--" the flag
    // goes in front of it, since the words after it are not options.
    V in, want;
  } cases[] = {
      {{"api", "call", "-s", "S", "m", "{}"}, {"api", "call", "-s", "S", "m", "{}"}},
      {{"api", "list"}, {"api", "list", "--json"}},
      {{"ls", "--json"}, {"ls", "--json"}},
      {{"server", "run", "--listen", "X", "--", "Y"}, {"server", "run", "--listen", "X", "--json", "--", "Y"}},
  };
  for (const Case& c : cases) EXPECT_EQ(WithJSON(c.in), c.want);
}

// A tool made of a shell script in a temporary folder.
std::string script(const testing::TempDir& tmp, const std::string& body) {
  // The path is the same for each script in one folder, so a new script replaces the last. A
  // Client has to be used before the next one is written.
  const std::string p = tmp.Join("trell");
  EXPECT_FALSE(base::WriteFile(p, "#!/bin/sh\n" + body, 0755));
  return p;
}

TEST(TrellClient, RunShapesFailures) {
  testing::TempDir tmp;
  // The message begins with the first two arguments. Of the error output only the first line is
  // kept, trimmed, so ' first ' becomes first; exit 3 with no output leaves nothing after the
  // colon. 130 is the shell's status for an interrupt, 128 + 2.
  struct Case {
    std::string body;
    std::string want;
  } cases[] = {
      {"exit 3\n", "trell api call: target not found or ambiguous: "},
      {"echo ' first ' >&2; echo second >&2; exit 2\n", "trell api call: exit status 2: first"},
      {"exit 7\n", "trell api call: exit status 7"},
      {"exit 130\n", "trell api call: interrupted"},
      {"echo gone >&2; exit 4\n", "trell api call: server unreachable: gone"},
  };
  for (const Case& c : cases) {
    Client cl(script(tmp, c.body));
    auto r = cl.Run({"api", "call", "-s", "S", "m", "{}"});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), c.want);
  }
  Client three(script(tmp, "exit 3\n"));
  EXPECT_TRUE(base::Is(three.Run({"api", "call"}).error(), kErrTargetNotFound));
}

TEST(TrellClient, RunPassesServerAndArgs) {
  testing::TempDir tmp;
  // The script prints each argument followed by a bar, which shows that -S and the address come
  // before the caller's words.
  Client cl(script(tmp, "printf '%s|' \"$@\"\n"), "unix:///x.sock");
  auto r = cl.Run({"api", "call", "-s", "S", "m", "{}"});
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(*r, "-S|unix:///x.sock|api|call|-s|S|m|{}|");
}

TEST(TrellClient, MethodSets) {
  testing::TempDir tmp;
  // Names from both lists count as methods; the plain array further down is the other accepted
  // form.
  Client both(script(tmp, "echo '{\"methods\":[{\"name\":\"a\"}],\"block_methods\":[{\"name\":\"b\"}]}'\n"));
  EXPECT_TRUE(both.Has("a"));
  EXPECT_TRUE(both.Has("b"));
  EXPECT_FALSE(both.Has("c"));
  Client arr(script(tmp, "echo '[{\"name\":\"session.view\"}]'\n"));
  EXPECT_TRUE(arr.Has("session.view"));
  Client none(script(tmp, "echo '[]'\n"));
  // An empty list is a load error, and Has then answers false.
  EXPECT_FALSE(none.Has("session.view"));
  EXPECT_EQ(none.LoadError().Text(), "trell api list: no methods listed");
}

// Both TRELL variables are needed when no locator is given. The match on off is exact, so OFF does
// not switch the integration off.
TEST(TrellClient, DetectLocatedReasons) {
  struct Case {
    std::map<std::string, std::string> env;
    bool on_path;
    bool inside;
    std::string reason;
  } cases[] = {
      {{{"TRELL_SESSION", "S"}}, true, false, "not inside Trell"},
      {{{"TRELL_SESSION", "S"}, {"TRELL_BLOCK", "b"}}, false, false, "trell not on PATH"},
      {{{"TRELL_SESSION", "S"}, {"TRELL_BLOCK", "b"}, {"VANTEL_TRELL", "off"}}, true, false, "VANTEL_TRELL=off"},
      {{{"TRELL_SESSION", "S"}, {"TRELL_BLOCK", "b"}, {"VANTEL_TRELL", "OFF"}}, true, true, ""},
      {{{"TRELL_BLOCK", "b"}}, true, false, "not inside Trell"},
  };
  for (const Case& c : cases) {
    Host h = DetectLocated(
        [&](const std::string& n) {
          auto it = c.env.find(n);
          return it == c.env.end() ? std::string() : it->second;
        },
        [&](const std::string&) -> base::Result<std::string> {
          if (c.on_path) return std::string("/bin/trell");
          return base::MakeError("not found");
        },
        nullptr);
    EXPECT_EQ(h.Inside, c.inside);
    EXPECT_EQ(h.Reason, c.reason);
  }
  // With a block but no session the locator is asked; its empty result gives a reason that names
  // the block variable.
  Host located = DetectLocated([](const std::string& n) { return n == "TRELL_BLOCK" ? std::string("b") : ""; },
                               [](const std::string&) -> base::Result<std::string> { return std::string("/t"); },
                               [](const std::string&, const std::string&, const std::string&) { return Located{}; });
  EXPECT_EQ(located.Reason, "no Trell server holds TRELL_BLOCK");
}

}  // namespace
}  // namespace vantel::trell_client

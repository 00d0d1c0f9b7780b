// The connections page's text: grouping, both tables and the side lines.
#include "cli/app/picker/connections_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/internal/screen_text/glyph/glyph.h"
#include "cli/internal/screen_text/list_frame/list_frame.h"
#include "cli/internal/screen_text/text_width/text_width.h"

namespace vantel::app::picker {
namespace connections_view_test {
namespace {

constexpr std::int64_t kNow = 1'800'000'000;

protocol::SessionConnection conn(std::string device, std::string fp, std::string kind, std::string role,
                                 std::string stream, std::int64_t since = 0, bool bound = false,
                                 std::string via = "ssh", std::string origin = "") {
  protocol::SessionConnection c;
  c.device = std::move(device);
  c.fp = std::move(fp);
  c.kind = std::move(kind);
  c.role = std::move(role);
  c.stream = std::move(stream);
  c.since = since;
  c.bound = bound;
  c.via = std::move(via);
  c.origin = std::move(origin);
  return c;
}

std::string plain(std::string_view s) { return list_frame::StripSGR(s); }

TEST(ConnectionsViewTest, EntriesOfOneClientMergeIntoOneGroup) {
  const std::vector<protocol::SessionConnection> conns{
      conn("lap", "fp1", "tui", "viewer", "a", kNow - 600, false, "ssh"),
      conn("phone", "fp2", "app", "viewer", "pty", kNow - 60, false, "quillane"),
      conn("lap", "fp1", "tui", "writer", "b", kNow - 7200, true, "direct"),
      conn("lap", "fp1", "tui", "read-only", "a", 0, false, "x"),
      conn("lap", "fp1", "agent", "viewer", "c"),
      conn("watcher", "fp1", "watch", "", "", 0, false, "", "build"),
  };
  const std::vector<ConnectionGroup> g = groupConnections(conns);
  ASSERT_EQ(g.size(), 4u);
  EXPECT_EQ(g[0].device, "lap");
  EXPECT_EQ(g[0].role, "writer");
  EXPECT_TRUE(g[0].bound);
  EXPECT_EQ(g[0].via, "ssh");  // the first entry's
  EXPECT_EQ(g[0].streams, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(g[0].since, kNow - 7200);
  EXPECT_EQ(g[1].device, "phone");
  EXPECT_EQ(g[2].kind, "agent");
  EXPECT_EQ(g[3].kind, "watch");

  struct Case {
    const char* name;
    std::size_t group;
    ConnectionRow want;
  } cases[] = {
      {"a bound writer is auto write, and this client", 0,
       {glyph::Now().TUI, "lap", "ssh", "auto write", "a,b", "2h ago", "this client"}},
      {"a viewer", 1, {glyph::Now().App, "phone", "quillane", "view mode", "pty", "1m ago", ""}},
      {"another kind of the same key is another client", 2,
       {glyph::Now().Agent, "lap", "ssh", "view mode", "c", "—", ""}},
      {"a watch, never this client", 3, {glyph::Now().Notify, "watcher", "—", "watch", "notify", "—", "for build"}},
  };
  for (const Case& c : cases) {
    const ConnectionRow r = connectionRowOf(g[c.group], kNow, "fp1", "tui");
    EXPECT_EQ(r.icon, c.want.icon) << c.name;
    EXPECT_EQ(r.who, c.want.who) << c.name;
    EXPECT_EQ(r.route, c.want.route) << c.name;
    EXPECT_EQ(r.role, c.want.role) << c.name;
    EXPECT_EQ(r.stream, c.want.stream) << c.name;
    EXPECT_EQ(r.since, c.want.since) << c.name;
    EXPECT_EQ(r.tail, c.want.tail) << c.name;
  }
}

TEST(ConnectionsViewTest, RowsCleanWhatTheDaemonSends) {
  const ConnectionGroup g = groupConnections({conn("lap\x1b]52;c;aGk=\x07", "f", "tui", "writer", "a")})[0];
  const ConnectionRow r = connectionRowOf(g, kNow, "", "");
  EXPECT_EQ(r.who.find('\x1b'), std::string::npos);
  EXPECT_EQ(r.role, "write mode");
}

protocol::SessionInfo sampleInfo() {
  protocol::SessionInfo info;
  info.sid = "0123456789abcdef";
  info.name = "build";
  info.created_at = kNow - 120;
  info.connections = {conn("lap", "fp1", "tui", "writer", "pty", kNow - 60),
                      conn("phone", "fp2", "app", "viewer", "pty", kNow - 30)};
  return info;
}

TEST(ConnectionsViewTest, WideAndNarrowPages) {
  struct Case {
    int columns;
    std::size_t headerLines;
    std::size_t linesPerClient;
  } cases[] = {{72, 1, 1}, {0, 1, 1}, {60, 2, 2}, {71, 2, 2}};
  for (const Case& c : cases) {
    const std::vector<std::string> lines = connectionsLines("fp1", "tui", kNow, c.columns, sampleInfo());
    EXPECT_EQ(plain(lines[0]), "connections · build · 01234567") << c.columns;
    // title, blank, then the table
    ASSERT_EQ(lines.size(), 2 + c.headerLines + 2 * c.linesPerClient) << c.columns;
    EXPECT_NE(plain(lines[2]).find("WHO"), std::string::npos);
    const std::string own = plain(lines[2 + c.headerLines + c.linesPerClient - 1]);
    EXPECT_TRUE(own.ends_with("this client")) << c.columns << ": " << own;
    const std::string first = plain(lines[2 + c.headerLines]);
    EXPECT_NE(first.find("write mode"), std::string::npos) << first;
    for (const std::string& l : lines) {
      if (c.columns > 0) {
        EXPECT_LE(text_width::String(plain(l)), c.columns) << l;
      }
    }
  }
  EXPECT_EQ(connectionsBar("t", 72).size(), 1u);
  EXPECT_EQ(connectionsBar("t", 60).size(), 2u);
  EXPECT_EQ(plain(connectionsBar("t", 60)[1]), "take (t) · cancel (esc) · back (q)");
}

TEST(ConnectionsViewTest, ALongTailGoesOnALineOfItsOwn) {
  ConnectionRow r{"", "lap", "ssh", "view mode", "pty", "1m ago", "for a very long origin session name here"};
  const std::vector<std::string> lines = narrowConnectionTable({r}, 40);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(plain(lines[4]), "     for a very long origin session name here");
  EXPECT_EQ(narrowConnectionTable({r}, 80).size(), 4u);
}

TEST(ConnectionsViewTest, ANarrowTitleEndsInAnEllipsis) {
  protocol::SessionInfo info = sampleInfo();
  info.name = "a rather long session name for a small screen";
  const std::vector<std::string> lines = connectionsLines("", "", kNow, 30, info);
  EXPECT_TRUE(lines[0].ends_with("…")) << lines[0];
  EXPECT_EQ(text_width::String(lines[0]), 30);
}

TEST(ConnectionsViewTest, SideLines) {
  protocol::SessionInfo info = sampleInfo();
  info.connections.clear();
  info.viewers = 3;
  info.take = protocol::SessionTake{.device = "tab", .since = kNow - 10};
  const std::vector<std::string> degraded = connectionsLines("", "", kNow, 80, info);
  EXPECT_EQ(std::vector<std::string>(degraded.begin() + 2, degraded.end()),
            (std::vector<std::string>{"  writer: none", "  viewers: 3", "", "  daemon too old for details"}));

  struct Case {
    const char* sid;
    const char* shown;
  } sids[] = {{"abcdefg", "ann@gw"}, {"abcdefgh9", "ann@gw/abcdefgh"}};
  for (const Case& c : sids) {
    protocol::SessionInfo ci = sampleInfo();
    ci.created_by = protocol::SessionCreator{.gateway = "gw", .user = "ann", .sid = c.sid, .kind = "watch"};
    const std::vector<std::string> wide = createdByLines(kNow, 80, ci);
    ASSERT_EQ(wide.size(), 2u);
    EXPECT_EQ(plain(wide[0]), std::string("  created by  ") + c.shown + " · 2m ago");
    const std::vector<std::string> narrow = createdByLines(kNow, 60, ci);
    ASSERT_EQ(narrow.size(), 3u);
    EXPECT_EQ(plain(narrow[1]), "             2m ago");
  }

  const protocol::SessionTake take{.device = "tab", .kind = "app", .since = kNow - 30, .idle_at = kNow + 12};
  EXPECT_EQ(pendingTakeLine(kNow, take), "  pending take: tab (app) · just now · writer idle in 12s");
}

}  // namespace
}  // namespace connections_view_test
}  // namespace vantel::app::picker

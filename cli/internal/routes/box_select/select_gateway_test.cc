// The start-up selection as a table: command line × configuration (a real
// file in a temporary HOME, the relay matrix as plain data) → the selection
// or the exact refusal.
#include "cli/internal/routes/box_select/select_gateway.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/strings.h"
#include "base/testing.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/routes/route/route.h"
#include "cli/internal/routes/route/ssh_route.h"
#include "cli/internal/config/ssh_config/ssh_config.h"

namespace vantel::box_select {
namespace select_gateway_test {
namespace {

const std::string gwA = "3fa9d00d" + std::string(56, 'a');
const std::string gwB = "3fb1" + std::string(60, 'b');
const std::string gwW = "7d" + std::string(62, '7');
const std::string gwR = "8e" + std::string(62, '8');
const std::string gwL = "9c2e7f" + std::string(58, '0');
const std::string gwG = base::strings::Repeat("5e", 8) + std::string(48, 'f');
const std::string gwD1 = base::strings::Repeat("6d", 8) + std::string(48, '1');
const std::string gwD2 = base::strings::Repeat("6d", 8) + std::string(48, '2');

// "{P}" stands for the program's name.
std::string P(std::string_view text) {
  return base::strings::ReplaceAll(text, "{P}", build_channel::Names().Client);
}

// The relay matrix; names maps gateway ids to the relay's names.
quillane_matrix::MatrixPtr MatrixOf(const std::map<std::string, std::string>& names) {
  std::string json = R"({"schema":2,"defaults":{"gateway":")" + gwB + R"("},"gateways":[)";
  bool first = true;
  for (const std::string& id : {gwA, gwB, gwW, gwR, gwL}) {
    auto it = names.find(id);
    json += std::string(first ? "" : ",") + R"({"id":")" + id + R"(","name":")" +
            (it == names.end() ? "" : it->second) + R"("})";
    first = false;
  }
  json += "]}";
  auto m = quillane_matrix::Parse(json);
  EXPECT_TRUE(m.ok());
  return m.ok() ? *m : nullptr;
}

enum class MatrixKind { kMain, kNone, kBuildNamed };

struct Want {
  std::string gateway;
  bool named = false;
  int matches = 0;
  bool pick = false;
  std::string route = "-";  // "-" none, "local", "ssh:<host>"
  std::string last;         // last_gateway in the file afterwards; "" = unchanged (gwA)
  int consumed = 1;
};

struct Case {
  std::string name;
  std::vector<std::string> args;
  Want want;
  std::optional<Refusal> refusal;
  MatrixKind matrix = MatrixKind::kMain;
  std::string last_gateway = "(fixture)";
  std::string ssh_flag;
  std::string pick_print, sid;
  bool view = false;
  bool user_conflict = false;
  bool terminal = false;
  std::set<std::string> reachable;
  std::vector<std::string> tested;  // hosts the reachability test was asked about
};

std::string RouteText(const std::shared_ptr<route::Route>& r) {
  if (!r) return "-";
  switch (r->kind()) {
    case route::Kind::kLocal: return "local";
    case route::Kind::kSSH: return "ssh:" + r->Name();
    case route::Kind::kRelay: return "relay:" + r->Name();
  }
  return "?";
}

class SelectGatewayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.emplace("HOME", dir_.path());
    user_.emplace("USER", "tester");
    socket_.emplace(LocalSocketStep(), [this] { return dir_.Join("local.sock"); });
    probe_.emplace(LocalProbeStep(), [](const std::string&) { return base::Error(); });
    ASSERT_FALSE(base::MkdirAll(build_channel::UserDir()));
    // Each host is a loopback port nothing serves: the route's socket
    // question then fails at once on this machine, as it would for a host
    // that cannot be reached, without looking any name up.
    for (const char* h : {"a1", "b1", "a", "b", "h1", "h2", "bh"}) {
      ASSERT_FALSE(ssh_config::Add(ssh_config::DefaultPath(),
                                   ssh_config::Stanza{.Alias = h, .HostName = "127.0.0.1", .Port = "9"}));
    }
  }

  // The fixture written as the user's file and loaded the way a run loads it.
  client_config::Config LoadFixture(const std::string& last_gateway) {
    std::string text =
        testing::ReadFileOrEmpty(testing::SourceDir() + "/cli/internal/routes/box_select/testdata/select_config.json");
    if (last_gateway != "(fixture)") {
      client_config::Config c;
      EXPECT_FALSE(c.UnmarshalJSON(text));
      c.LastGateway = last_gateway;
      text = *c.MarshalJSON();
    }
    EXPECT_FALSE(base::WriteFile(client_config::DefaultPath(), text));
    client_config::Config cfg;
    EXPECT_FALSE(client_config::Load(cfg));
    return cfg;
  }

  std::string FileLastGateway() {
    client_config::Config cfg;
    EXPECT_FALSE(client_config::Load(cfg));
    return cfg.LastGateway;
  }

  SelectEnv Env(const Case& c) {
    SelectEnv env;
    env.is_verb_word = [](std::string_view w) { return w == "sessions" || w == "ssh" || w == "gateways"; };
    env.usage = [] { return std::string("USAGE\n"); };
    // The program's --ssh check is its own; here the host is taken as the alias.
    env.ssh_alias = [](const std::vector<ssh_config::Stanza>&, std::string_view, std::string_view host,
                       const client_config::Config&) -> base::Result<std::string> { return std::string(host); };
    if (c.user_conflict) {
      env.selector_user = [](std::string_view, std::string_view) -> base::Result<std::pair<std::string, std::string>> {
        return base::Error::New(P("{P}: \"bob@3fa\" names user bob but --user names amy — give one"));
      };
    }
    return env;
  }

  testing::TempDir dir_;
  std::optional<testing::ScopedEnv> home_, user_;
  std::optional<ScopedStep<LocalSocketFn>> socket_;
  std::optional<ScopedStep<LocalProbeFn>> probe_;
};

TEST_F(SelectGatewayTest, Table) {
  const Refusal usage_out{"USAGE\n", 0, true};
  const std::vector<Case> cases = {
      // Hex prefixes of gateway ids, and labels that look like hex.
      {.name = "3f", .args = {"3f"},
       .refusal = Refusal{P("{P}: ambiguous gateway \"3f\" — matches 2 gateways (see '{P} gateways list')\n"), 2}},
      {.name = "3fa", .args = {"3fa"}, .want = {gwA, true, 1}},
      {.name = "cafe label", .args = {"cafe"}, .want = {gwB, true, 1, false, "-", gwB}},
      {.name = "WORK", .args = {"WORK"}, .want = {gwW, true, 1, false, "-", gwW}},
      // The local box's fingerprint: four digits name it, three do not.
      {.name = "9C2E", .args = {"9C2E"}, .want = {"local", true, 1, false, "local"}},
      {.name = "9c2", .args = {"9c2"}, .want = {gwL, true, 1, false, "-", gwL}},
      // Box keys: an 8-digit box id beside a gateway with those digits; a
      // pinned ssh box answers without a network test.
      {.name = "box id", .args = {"3fa9d00d"}, .want = {"b1", true, 1, false, "ssh:b1"}},
      {.name = "16 digits", .args = {base::strings::Repeat("5e", 8)}, .want = {gwG, true, 1, false, "-", gwG}},
      {.name = "15 digits", .args = {base::strings::Repeat("5e", 8).substr(0, 15)},
       .refusal = Refusal{P("{P}: unknown subcommand or gateway \"5e5e5e5e5e5e5e5\"\n\nUSAGE\n"), 2}},
      {.name = "17 digits", .args = {base::strings::Repeat("5e", 8) + "f"},
       .refusal = Refusal{P("{P}: unknown subcommand or gateway \"5e5e5e5e5e5e5e5ef\"\n\nUSAGE\n"), 2}},
      {.name = "shared 16 digits", .args = {base::strings::Repeat("6d", 8)},
       .refusal = Refusal{P("{P}: ambiguous box name \"6d6d6d6d6d6d6d6d\" — matches 2 boxes (" + gwD1 + ", " + gwD2 +
                            "); name one of those, or rename a box in '{P} gw'\n"),
                          2}},
      {.name = "unpinned, second host answers", .args = {"00000009"}, .want = {"h2", true, 1, false, "ssh:h2"},
       .reachable = {"h2"}, .tested = {"h1", "h2"}},
      {.name = "unpinned, none answers", .args = {"00000009"}, .want = {"h1", true, 1, false, "ssh:h1"},
       .tested = {"h1", "h2"}},
      {.name = "two boxes dev",
       .args = {"dev"},
       .refusal = Refusal{P("{P}: ambiguous box name \"dev\" — matches 2 boxes (a, b); name one of those, or rename a "
                            "box in '{P} gw'\n"),
                          2}},
      // The name of an ssh-transport box, unless a relay gateway carries it too.
      {.name = "ssh box name", .args = {"build"}, .want = {"bh", true, 1, false, "ssh:bh"}},
      {.name = "ssh box name a relay also carries", .args = {"build"}, .want = {gwA, true, 1},
       .matrix = MatrixKind::kBuildNamed},
      {.name = "local", .args = {"local"}, .want = {"local", true, 1, false, "local"}},
      {.name = "nosuchbox", .args = {"nosuchbox"},
       .refusal = Refusal{P("{P}: unknown subcommand or gateway \"nosuchbox\"\n\nUSAGE\n"), 2}},
      {.name = "words after the box", .args = {"3fa", "x", "y"},
       .refusal = Refusal{P("{P}: unexpected argument(s) after gateway \"3fa\": x y\n\nUSAGE\n"), 2}},
      {.name = "help after the box", .args = {"3fa", "x", "--help"}, .refusal = usage_out},
      // The last gateway, in the matrix or not; no matrix at all.
      {.name = "bare, last in matrix", .args = {}, .want = {gwA}},
      {.name = "bare, last outside", .args = {}, .want = {gwB, false, 0, true}, .last_gateway = "zzz"},
      {.name = "bare, ssh last, no matrix", .args = {}, .want = {"a1", false, 0, false, "ssh:a1"},
       .matrix = MatrixKind::kNone, .last_gateway = "a1"},
      {.name = "bare on a terminal, ssh last, no matrix: the box picker picks the route", .args = {},
       .want = {""}, .matrix = MatrixKind::kNone, .last_gateway = "a1", .terminal = true},
      {.name = "bare, nothing known, no matrix", .args = {}, .want = {""}, .matrix = MatrixKind::kNone,
       .last_gateway = ""},
      {.name = "verb word", .args = {"sessions", "ls"}, .want = {gwA}},
      {.name = "ssh verb words", .args = {"ssh", "add", "x"}, .want = {gwA}},
      {.name = "ssh host", .args = {"ssh", "b1"}, .want = {"b1", true, 1, false, "ssh:b1", "", 2}},
      {.name = "ssh unknown host", .args = {"ssh", "nohost"},
       .refusal = Refusal{P("{P}: no such ssh host \"nohost\" — run: {P} ssh add nohost\n"), 1}},
      {.name = "ssh host help", .args = {"ssh", "b1", "-h"}, .refusal = usage_out},
      {.name = "--ssh is never the last gateway", .args = {"pinned"}, .want = {"b1", true, 1, false, "ssh:b1"},
       .ssh_flag = "b1"},
      // Flag mixes, a user conflict first.
      {.name = "pick-print -s", .args = {}, .refusal = Refusal{P("{P}: --pick-print runs the picker; it takes no -s\n"), 2},
       .pick_print = "out", .sid = "s1"},
      {.name = "pick-print --view", .args = {},
       .refusal = Refusal{P("{P}: --pick-print runs the picker; it takes no --view\n"), 2}, .pick_print = "out",
       .view = true},
      {.name = "pick-print path", .args = {}, .refusal = Refusal{P("{P}: --pick-print needs a file path\n"), 2},
       .pick_print = "-x"},
      {.name = "user conflict first", .args = {"bob@3fa"},
       .refusal = Refusal{P("{P}: \"bob@3fa\" names user bob but --user names amy — give one\n"), 2},
       .pick_print = "-x", .user_conflict = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client_config::Config cfg = LoadFixture(c.last_gateway);
    const std::string before = FileLastGateway();
    quillane_matrix::MatrixPtr matrix;
    if (c.matrix == MatrixKind::kMain) matrix = MatrixOf({{gwR, "Work"}});
    if (c.matrix == MatrixKind::kBuildNamed) matrix = MatrixOf({{gwR, "Work"}, {gwA, "build"}});
    std::vector<std::string> tested;
    ScopedReachability reach([&](const std::string& host) {
      tested.push_back(host);
      return c.reachable.count(host) > 0;
    });
    CommandLine line{.args = c.args, .user = c.user_conflict ? "amy" : "", .sid = c.sid, .view = c.view,
                     .ssh_host = c.ssh_flag, .pick_print = c.pick_print, .terminal = c.terminal};
    SelectOutcome out = SelectGateway(line, matrix.get(), cfg, Env(c));
    if (c.refusal) {
      ASSERT_TRUE(std::holds_alternative<Refusal>(out));
      const Refusal& r = std::get<Refusal>(out);
      EXPECT_EQ(r.text, c.refusal->text);
      EXPECT_EQ(r.code, c.refusal->code);
      EXPECT_EQ(r.to_stdout, c.refusal->to_stdout);
      EXPECT_EQ(FileLastGateway(), before);
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<Selection>(out)) << std::get<Refusal>(out).text;
    const Selection& s = std::get<Selection>(out);
    EXPECT_EQ(s.gateway, c.want.gateway);
    EXPECT_EQ(s.named, c.want.named);
    EXPECT_EQ(s.matches, c.want.matches);
    EXPECT_EQ(s.pick, c.want.pick);
    EXPECT_EQ(RouteText(s.route), c.want.route);
    EXPECT_EQ(s.consumed, c.want.consumed);
    EXPECT_EQ(tested, c.tested);
    const std::string last = c.want.last.empty() ? before : c.want.last;
    EXPECT_EQ(FileLastGateway(), last);
    EXPECT_EQ(s.cfg.LastGateway, last);
  }
}

TEST_F(SelectGatewayTest, AUserSelectorRewritesTheUser) {
  client_config::Config cfg = LoadFixture("(fixture)");
  SelectEnv env = Env(Case{});
  env.selector_user = [](std::string_view sel, std::string_view) -> base::Result<std::pair<std::string, std::string>> {
    auto cut = base::strings::Cut(sel, "@");
    return std::make_pair(std::string(cut.after), std::string(cut.before));
  };
  auto m = MatrixOf({});
  SelectOutcome out = SelectGateway(CommandLine{.args = {"bob@3fa"}}, m.get(), cfg, env);
  ASSERT_TRUE(std::holds_alternative<Selection>(out));
  EXPECT_EQ(std::get<Selection>(out).gateway, gwA);
  EXPECT_EQ(std::get<Selection>(out).user, "bob");
  EXPECT_EQ(std::get<Selection>(out).word, "bob@3fa");
}

TEST_F(SelectGatewayTest, ChooserInputs) {
  client_config::Config cfg = LoadFixture("(fixture)");
  SelectEnv env = Env(Case{});
  Selection named{.cfg = cfg, .named = true};
  Selection bare{.cfg = cfg};
  Selection pick{.cfg = cfg, .pick = true};
  struct Row {
    std::vector<std::string> args;
    const Selection* sel;
    bool terminal;
    std::string sid;
    bool open;
  };
  const std::vector<Row> rows = {
      {{}, &bare, true, "", true},          {{}, &bare, false, "", false},
      {{}, &pick, false, "", true},         {{}, &bare, true, "s1", false},
      {{"dev"}, &named, true, "", false},   {{"sessions"}, &bare, true, "", false},
      {{"ssh", "b1"}, &bare, true, "", true},
  };
  for (const Row& r : rows) {
    ChooserInputs in = ChooserInputsFor(CommandLine{.args = r.args, .sid = r.sid}, *r.sel, r.terminal, env);
    EXPECT_EQ(in.open_picker, r.open) << base::strings::Join(r.args, " ") << " " << r.terminal;
    EXPECT_EQ(in.ssh_hosts.size(), r.open ? 7u : 0u);
    EXPECT_EQ(in.local_present, r.open);  // enrolled in the fixture
  }
}

}  // namespace
}  // namespace select_gateway_test
}  // namespace vantel::box_select

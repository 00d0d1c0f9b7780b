#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "base/testing.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/config/client_config/save.h"
#include "cli/internal/config/client_config/update.h"

namespace vantel::client_config {
namespace load_checks_test {
namespace {

namespace json = base::json;

// The member `name` of the object `member` of the file at path, as JSON text.
std::string MemberOf(const std::string& path, const std::string& member, const std::string& name) {
  json::Value tree;
  EXPECT_TRUE(json::Unmarshal(testing::ReadFileOrEmpty(path), tree).ok());
  const json::Value* object = tree.Find(member);
  const json::Value* entry = object != nullptr ? object->Find(name) : nullptr;
  if (entry == nullptr) return "";
  base::Result<std::string> text = json::Marshal(*entry);
  return text.ok() ? *text : "";
}

constexpr char kGoodBox[] = R"("aaaa0001":{"id":"aaaa0001","gateway_fp":"good","users":[{"name":"u1"}]})";

TEST(LoadChecks, UnsafeEntriesAreReportedSkippedAndKeptInTheFile) {
  struct Case {
    std::string name;
    std::string member;  // "boxes" or "gateways"
    std::string key;
    std::string entry;   // the entry's JSON
    std::string why = "client_config: unsafe route key";
  };
  const Case cases[] = {
      {"box id that climbs out", "boxes", "../../etc", R"({"id":"../../etc","gateway_fp":"fp9"})"},
      {"box id field unlike its key", "boxes", "aaaa0002", R"({"id":".hidden","gateway_fp":"fp9"})",
       R"(client_config: its id ".hidden" differs from the key it is filed under)"},
      // Filed under one key, named by another: the local repair once looked
      // the box up by its id and crashed.
      {"local box id unlike its key", "boxes", "aaaa0002", R"({"id":"bbbb0003","gateway_fp":"local"})",
       R"(client_config: its id "bbbb0003" differs from the key it is filed under)"},
      {"gateway fingerprint with a slash", "boxes", "aaaa0002", R"({"id":"aaaa0002","gateway_fp":"a/b"})"},
      {"ssh host read as an option", "boxes", "aaaa0002",
       R"({"id":"aaaa0002","ssh_hosts":["fine","-oProxyCommand=touch /tmp/x"]})"},
      {"pinned host read as an option", "boxes", "aaaa0002",
       R"({"id":"aaaa0002","ssh_hosts":["fine"],"pinned_host":"-oProxyCommand=x"})"},
      {"gateway key that climbs out", "gateways", "../x", R"({"name":"n","instance_id":"i1"})"},
      {"ssh gateway key read as an option", "gateways", "-oProxyCommand=x",
       R"({"name":"n","users":[{"name":"u2"}],"kind":"ssh"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string path = dir.Join("config.json");
    std::string text = std::string(R"({"boxes":{)") + kGoodBox;
    std::string bad = base::json::Marshal(c.key).value() + ":" + c.entry;
    text += c.member == "boxes" ? "," + bad + "}" : "},\"gateways\":{" + bad + "}";
    text += "}";
    ASSERT_TRUE(base::WriteFile(path, text).ok());
    const std::string want = MemberOf(path, c.member, c.key);
    ASSERT_NE(want, "");

    std::vector<std::string> lines;
    ScopedRefusalReporter report([&lines](std::string_view line) { lines.emplace_back(line); });
    Config cfg;
    ASSERT_TRUE(LoadFromWithEnv(path, "", cfg).ok());
    EXPECT_EQ(lines.size(), 1u);
    for (const std::string& line : lines) {
      EXPECT_EQ(line.rfind(std::string(build_channel::Names().Client) + ": " + path + ": ", 0), 0u) << line;
      EXPECT_NE(line.find("ignored until it is fixed by hand: " + c.why), std::string::npos) << line;
    }
    // Nothing of the entry reaches the record: no box, no entry, no route.
    EXPECT_EQ(cfg.BoxSet.size(), 1u);
    EXPECT_TRUE(cfg.BoxSet.contains("aaaa0001"));
    EXPECT_TRUE(cfg.Gateways.empty());
    EXPECT_EQ(cfg.ConfiguredRoutes(), std::vector<std::string>{"good"});
    EXPECT_EQ(cfg.BoxFor("fine"), nullptr);
    EXPECT_FALSE(cfg.Migrated());

    // An unrelated save keeps the entry on disk as the user wrote it, and the
    // loads inside the update do not report it again.
    cfg.MaxCarriers = 3;
    ASSERT_TRUE(cfg.AddGatewayUser("good", "u3").ok());
    ASSERT_TRUE(UpdateAt(path, "", cfg).ok());
    EXPECT_EQ(MemberOf(path, c.member, c.key), want);
    EXPECT_EQ(cfg.MaxCarriers, 3);
    EXPECT_EQ(cfg.BoxSet.size(), 1u);
    EXPECT_EQ(lines.size(), 1u);
    // A reload that carries unsaved changes holds the entry back as well.
    cfg.MaxCarriers = 4;
    ASSERT_TRUE(Reload(path, "", cfg).ok());
    EXPECT_EQ(cfg.BoxSet.size(), 1u);
    EXPECT_TRUE(cfg.Gateways.empty());
    EXPECT_EQ(cfg.ConfiguredRoutes(), std::vector<std::string>{"good"});
  }
}

// A box filed without an id takes its key as its id, the local repair
// included (which once crashed looking up the empty id).
TEST(LoadChecks, ABoxWithoutAnIdTakesItsKey) {
  const struct {
    std::string entry;
    bool local;
  } cases[] = {
      {R"({"gateway_fp":"local","users":[{"name":"u1"}]})", true},
      {R"({"id":"","gateway_fp":"fp9","users":[{"name":"u1"}]})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    testing::TempDir dir;
    const std::string path = dir.Join("config.json");
    ASSERT_TRUE(base::WriteFile(path, R"({"boxes":{"aaaa0002":)" + c.entry + "}}").ok());
    std::vector<std::string> lines;
    ScopedRefusalReporter report([&lines](std::string_view line) { lines.emplace_back(line); });
    Config cfg;
    ASSERT_TRUE(LoadFromWithEnv(path, "", cfg).ok());
    EXPECT_TRUE(lines.empty()) << lines.front();
    ASSERT_EQ(cfg.BoxSet.size(), 1u);
    ASSERT_TRUE(cfg.BoxSet.contains("aaaa0002"));
    const BoxPref& box = cfg.BoxSet.at("aaaa0002");
    EXPECT_EQ(box.ID, "aaaa0002");
    EXPECT_EQ(box.Local, c.local);
    ASSERT_NE(box.FindUser("u1"), nullptr);
  }
}

TEST(LoadChecks, HeldBoxesKeepTheirIdsAndRoutes) {
  testing::TempDir dir;
  const std::string path = dir.Join("config.json");
  const std::string held = R"({"id":"aaaa0002","ssh_hosts":["-oX","fine"],"local":true})";
  ASSERT_TRUE(base::WriteFile(path, R"({"boxes":{"aaaa0002":)" + held + "}}").ok());
  const std::string want = MemberOf(path, "boxes", "aaaa0002");
  ScopedRefusalReporter report([](std::string_view) {});
  Config cfg;
  ASSERT_TRUE(LoadFromWithEnv(path, "", cfg).ok());
  // The first draw hits the held box's id: a new box never replaces it.
  int draws = 0;
  ScopedRandomOverride random([&draws](unsigned char* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = i < 2 ? 0xaa : 0;
    out[n - 1] = draws++ == 0 ? 2 : 3;
    return base::Error();
  });
  BoxPref* fresh = cfg.NewBox("new");
  fresh->GatewayFP = "fp3";
  EXPECT_EQ(fresh->ID, "aaaa0003");
  EXPECT_EQ(draws, 2);
  // Routes of the held box are not adopted into boxes of their own.
  EXPECT_FALSE(cfg.AdoptLocal("host"));
  EXPECT_FALSE(cfg.AdoptStanzas({ssh_config::Stanza{"fine", "", "", "", false}}));
  ASSERT_TRUE(UpdateAt(path, "", cfg).ok());
  EXPECT_EQ(MemberOf(path, "boxes", "aaaa0002"), want);
  EXPECT_NE(MemberOf(path, "boxes", "aaaa0003"), "");
}

}  // namespace
}  // namespace load_checks_test
}  // namespace vantel::client_config

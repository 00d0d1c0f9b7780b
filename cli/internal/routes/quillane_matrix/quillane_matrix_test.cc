#include "cli/internal/routes/quillane_matrix/quillane_matrix.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/testing.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/routes/quillane_matrix/matrix_load.h"
#include "standin/quillane_harness.h"

namespace vantel::quillane_matrix {
namespace quillane_matrix_test {
namespace {

const std::string kGwWork = "3fb1000000000000000000000000000000000000000000000000000000000002";
const std::string kGwHome = "3fa9000000000000000000000000000000000000000000000000000000000001";

std::string Fixture() { return testing::SourceDir() + "/cli/internal/routes/quillane_matrix/testdata/routes.json"; }

MatrixPtr ParseFixture() {
  auto m = Parse(testing::ReadFileOrEmpty(Fixture()));
  EXPECT_TRUE(m.ok()) << m.error().Text();
  return m.ok() ? *m : std::make_shared<Matrix>();
}

TEST(Parse, ReadsTheExport) {
  MatrixPtr m = ParseFixture();
  EXPECT_EQ(m->Gateways(), (std::vector<std::string>{kGwHome, kGwWork, "gw-norelay"}));
  EXPECT_EQ(m->DefaultGateway(), kGwHome);
  EXPECT_EQ(m->GatewayName(kGwWork), "Work");
  EXPECT_EQ(m->GatewayName("nope"), "");
  EXPECT_TRUE(m->HasGateway("gw-norelay"));
  EXPECT_FALSE(m->HasGateway("3fb1"));
  EXPECT_EQ(m->DialRelayForGateway(kGwWork), "r-odd");
  EXPECT_EQ(m->DialRelayForGateway("nope"), "");
  EXPECT_EQ(m->RelayKind("r-sys"), "system");
  EXPECT_EQ(m->RelayOrigin("r-edge-a"), "https://b.example");
  EXPECT_EQ(m->RelayOrigin("nope"), "");
  const RelayEntry* r = m->Relay("r-sys");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Faces, (std::vector<Face>{{"http://10.0.0.5:7000", "lan", "http://10.0.0.5:7000@s1", true}}));
  EXPECT_TRUE(r->Faces[0].IsLAN());
  EXPECT_EQ(r->ShortID, "s1");
}

TEST(Parse, LaterEntriesReplaceEarlierAndNothingElseIsRefused) {
  auto m = Parse(R"({"schema":3,"gateways":[{"id":"a","name":"one"},{"id":"a","name":"two"},{"id":""}],
                     "defaults":{"gateway":"unlisted"}})");
  ASSERT_TRUE(m.ok()) << m.error().Text();
  EXPECT_EQ((*m)->Gateways(), (std::vector<std::string>{"", "a"}));
  EXPECT_EQ((*m)->GatewayName("a"), "two");
  EXPECT_EQ((*m)->DefaultGateway(), "unlisted");
}

TEST(Parse, Refusals) {
  struct Case {
    std::string data;
    base::Error sentinel;  // empty: a parse error
    std::string text;
  };
  const std::string schema_text = "quillane_matrix: routes schema too old: this quillane-cli emits routes schema %s and " +
                                  std::string(build_channel::Names().Client) +
                                  " needs 2 — upgrade quillane-cli (the two ship together)";
  auto schema = [&](const char* n) {
    std::string t = schema_text;
    return t.replace(t.find("%s"), 2, n);
  };
  const std::vector<Case> cases = {
      {R"({"gateways":[]})", ErrRoutesSchema, schema("0")},
      {R"({"schema":1,"gateways":[]})", ErrRoutesSchema, schema("1")},
      {"not json", base::Error(), ""},
      {R"({"schema":"2"})", base::Error(), ""},
      {R"({"schema":2,"gateways":{}})", base::Error(), ""},
  };
  for (const Case& c : cases) {
    auto m = Parse(c.data);
    ASSERT_FALSE(m.ok()) << c.data;
    if (c.sentinel) {
      EXPECT_TRUE(base::Is(m.error(), c.sentinel)) << c.data;
      EXPECT_EQ(m.error().Text(), c.text);
    } else {
      EXPECT_EQ(m.error().Text().rfind("quillane_matrix: parse: ", 0), 0u) << m.error().Text();
      EXPECT_FALSE(base::Is(m.error(), ErrRoutesSchema));
    }
  }
}

TEST(RelaySet, DialRelayFirstThenSystemThenEdgesByURL) {
  MatrixPtr m = ParseFixture();
  RelaySet set = MatrixRelaySet(*m, kGwWork);
  // r-odd is the dial relay but no edge of the gateway: only listed relays count.
  EXPECT_EQ(set.ids, (std::vector<std::string>{"r-sys", "r-edge-b", "r-edge-b", "r-edge-a"}));
  EXPECT_EQ(set.url.at("r-edge-b"), "https://a.example");
  EXPECT_EQ(set.kind.at("r-edge-a"), "edge");
  EXPECT_EQ(set.lan.count("r-edge-a"), 0u);
  EXPECT_EQ(set.lan.at("r-sys"), (std::vector<std::string>{"http://10.0.0.5:7000"}));
  EXPECT_EQ(set.faces.at("r-sys").size(), 1u);
  EXPECT_TRUE(MatrixRelaySet(*m, "gw-norelay").ids.empty());
  EXPECT_TRUE(MatrixRelaySet(*m, "nope").ids.empty());

  auto dial = Parse(R"({"schema":2,"gateways":[{"id":"g","relays":{"system":"s","edges":["e","x"],"dial":"x"}}],
                        "relays":[{"id":"s","kind":"system","origin":"https://s"},{"id":"e","kind":"edge"}]})");
  ASSERT_TRUE(dial.ok());
  RelaySet d = MatrixRelaySet(**dial, "g");
  EXPECT_EQ(d.ids, (std::vector<std::string>{"x", "s", "e"}));
  EXPECT_EQ(d.url.at("x"), "");  // unlisted relay: an empty URL, no kind
  EXPECT_EQ(d.kind.count("x"), 0u);
}

TEST(Parse, GatewaysAreSortedByBytes) {
  auto m = Parse(R"({"schema":2,"gateways":[{"id":"b"},{"id":"A"},{"id":"a"}]})");
  ASSERT_TRUE(m.ok());
  EXPECT_EQ((*m)->Gateways(), (std::vector<std::string>{"A", "a", "b"}));
}

TEST(SortRelayIDs, RankThenURLThenID) {
  const std::map<std::string, std::string> kind = {{"d", "edge"}, {"s", "system"}, {"e1", "edge"}, {"e2", "edge"},
                                                   {"o", "other"}};
  const std::map<std::string, std::string> url = {{"d", "wss://z"}, {"s", "wss://s"}, {"e1", "wss://same"},
                                                  {"e2", "wss://same"}, {"o", "wss://a"}, {"x", "wss://0"}};
  struct Case {
    std::vector<std::string> ids;
    std::string dial;
    std::vector<std::string> want;
  } cases[] = {
      // The dial relay (an edge) first, then the system relay, the other
      // edges (the same URL: by id), then the unknown kinds by URL.
      {{"o", "e2", "x", "s", "d", "e1"}, "d", {"d", "s", "e1", "e2", "x", "o"}},
      // No dial relay: rank by kind alone.
      {{"o", "e2", "x", "s", "d", "e1"}, "", {"s", "e1", "e2", "d", "x", "o"}},
      // A dial relay of unknown kind still goes first.
      {{"s", "x"}, "x", {"x", "s"}},
  };
  for (Case& c : cases) {
    sortRelayIDs(c.ids, c.dial, url, kind);
    EXPECT_EQ(c.ids, c.want) << c.dial;
  }
}

// The real tool run, against the relay stand-in's export.
class LoadTest : public ::testing::Test {
 protected:
  base::Error Scenario(const std::string& json) {
    const std::string path = dir_.Join("scenario.json");
    env_.emplace("QUILLANE_STANDIN_SCENARIO", path);
    return base::WriteFile(path, json);
  }
  std::string Tool() const { return standin::QuillaneBinDir() + "/quillane-cli"; }
  testing::TempDir dir_;
  std::optional<testing::ScopedEnv> env_;
};

TEST_F(LoadTest, LoadsTheStandinsExport) {
  ASSERT_FALSE(Scenario(R"({"routes":{"fixture":")" + Fixture() + R"("}})"));
  auto m = Load(Tool());
  ASSERT_TRUE(m.ok()) << m.error().Text();
  EXPECT_EQ((*m)->Gateways().size(), 3u);
  EXPECT_EQ((*m)->DefaultGateway(), kGwHome);
}

TEST_F(LoadTest, AFailingToolIsRoutesUnavailable) {
  ASSERT_FALSE(Scenario(R"({"routes":{"fixture":")" + Fixture() + R"(","exit":4,"stderr":"secret detail\n"}})"));
  auto m = Load(Tool());
  ASSERT_FALSE(m.ok());
  EXPECT_TRUE(base::Is(m.error(), ErrRoutesUnavailable));
  EXPECT_EQ(m.error().Text(), "quillane_matrix: routes unavailable: " + Tool() + " routes --json: exit status 4");

  auto missing = Load(dir_.Join("no-such-tool"));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(base::Is(missing.error(), ErrRoutesUnavailable));
}

TEST_F(LoadTest, AHangingToolIsKilledAtTheLimit) {
  ASSERT_FALSE(Scenario(R"({"routes":{"hang":true}})"));
  auto out = runRoutesJSONWithin(Tool(), std::chrono::milliseconds(300));
  ASSERT_FALSE(out.ok());
  EXPECT_TRUE(base::Is(out.error(), ErrRoutesUnavailable));
  EXPECT_NE(out.error().Text().find("killed at the deadline"), std::string::npos) << out.error().Text();
}

TEST_F(LoadTest, TheToolIsAskedForExactlyTheExportAndItsStandardErrorIsNotShown) {
  const std::string argv_log = dir_.Join("argv.log");
  ASSERT_FALSE(Scenario(R"({"argv_log":")" + argv_log + R"(","routes":{"fixture":")" + Fixture() +
                        R"(","stderr":"secret detail\n"}})"));
  auto m = Load(Tool());
  ASSERT_TRUE(m.ok()) << m.error().Text();
  EXPECT_EQ(testing::ReadFileOrEmpty(argv_log), "[\"routes\", \"--json\"]\n");

  // Killed at its limit, with the detail it printed before nowhere in the error.
  ASSERT_FALSE(Scenario(R"({"routes":{"fixture":")" + Fixture() + R"(","sleep_s":60,"stderr":"secret detail\n"}})"));
  auto slow = runRoutesJSONWithin(Tool(), std::chrono::milliseconds(300));
  ASSERT_FALSE(slow.ok());
  EXPECT_TRUE(base::Is(slow.error(), ErrRoutesUnavailable));
  EXPECT_EQ(slow.error().Text().find("secret"), std::string::npos) << slow.error().Text();
}

TEST_F(LoadTest, AnOldExportIsTheSchemaNoteUntilTheNextLoad) {
  const std::string old = dir_.Join("old.json");
  ASSERT_FALSE(base::WriteFile(old, R"({"schema":1,"gateways":[]})"));
  ASSERT_FALSE(Scenario(R"({"routes":{"fixture":")" + old + R"("}})"));
  auto m = LoadRelayMatrix(Tool());
  ASSERT_FALSE(m.ok());
  const std::string want = "quillane_matrix: routes schema too old: this quillane-cli emits routes schema 1 and " +
                           std::string(build_channel::Names().Client) +
                           " needs 2 — upgrade quillane-cli (the two ship together)";
  EXPECT_EQ(m.error().Text(), want);
  EXPECT_EQ(MatrixSchemaNote(), want);
  EXPECT_EQ(MatrixSchemaNote(), want);  // reading it keeps it
  ASSERT_FALSE(Scenario(R"({"routes":{"fixture":")" + Fixture() + R"("}})"));
  ASSERT_TRUE(LoadRelayMatrix(Tool()).ok());
  EXPECT_EQ(MatrixSchemaNote(), "");
}

TEST_F(LoadTest, TheRoutesSeamIsReplaceable) {
  std::string seen;
  ScopedRoutesExec exec([&](const std::string& tool) -> base::Result<std::string> {
    seen = tool;
    return std::string(R"({"schema":2,"gateways":[{"id":"only"}]})");
  });
  auto m = Load("some-tool");
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(seen, "some-tool");
  EXPECT_EQ((*m)->Gateways(), std::vector<std::string>{"only"});
}

}  // namespace
}  // namespace quillane_matrix_test
}  // namespace vantel::quillane_matrix

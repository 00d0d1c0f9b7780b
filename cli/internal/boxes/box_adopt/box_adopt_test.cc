// Box adoption in-process: which box a word names, the refusals, and the
// stamping of the local session records, over a configuration file and a
// session store in a temporary folder.
#include "cli/internal/boxes/box_adopt/box_adopt.h"

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/testing.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/client_config/update.h"
#include "cli/internal/sessions/local_session/local_session.h"

namespace vantel::box_adopt {
namespace box_adopt_test {
namespace {

using client_config::Config;

// Two boxes named dev, a box work holding instance inst-a, a box whose id
// ("beef0001") is also another box's name.
constexpr char kBoxes[] =
    R"({"boxes":{)"
    R"("0000000a":{"id":"0000000a","name":"dev","ssh_hosts":["a"]},)"
    R"("0000000b":{"id":"0000000b","name":"dev","ssh_hosts":["b"]},)"
    R"("0000000c":{"id":"0000000c","name":"work","gateway_fp":"9c2e7f0011223344556677","instance_ids":["inst-a"]},)"
    R"("0000000d":{"id":"0000000d","name":"beef0001","ssh_hosts":["d"]},)"
    R"("beef0001":{"id":"beef0001","name":"spare","ssh_hosts":["e"]}}})";

Config Load(const std::string& json) {
  Config c;
  EXPECT_FALSE(c.UnmarshalJSON(json));
  return c;
}

TEST(AdoptTarget, NamesOneBoxOrRefuses) {
  const Config cfg = Load(kBoxes);
  struct Case {
    std::string instance, box;
    std::string want_id;    // the target, or
    std::string want_text;  // the refusal
  };
  const std::string daemon(build_channel::Names().Daemon);
  const Case cases[] = {
      {"inst-new", "work", "0000000c", ""},
      {"inst-new", "WORK", "0000000c", ""},
      {"inst-new", "9c2e7f00", "0000000c", ""},  // the fingerprint name
      {"inst-new", "beef0001", "beef0001", ""},  // an id wins over another box's name
      {"inst-new", "spare", "beef0001", ""},
      {"inst-new", "dev", "", "more than one box answers to that name; give the box id"},
      {"inst-new", "0000000b", "0000000b", ""},
      {"inst-new", "nosuch", "", "no such box"},
      {".hidden", "work", "", "not a " + daemon + " instance id"},
      {"a/b", "nosuch", "", "not a " + daemon + " instance id"},
      // The owner itself is the target again; any other box is refused.
      {"inst-a", "work", "0000000c", ""},
      {"inst-a", "spare", "", "the instance already belongs to box work"},
      {"inst-a", "nosuch", "", "the instance already belongs to box work"},
  };
  for (const Case& c : cases) {
    base::Result<const client_config::BoxPref*> got = AdoptTarget(c.instance, c.box, cfg);
    if (c.want_text.empty()) {
      ASSERT_TRUE(got.ok()) << c.instance << " " << c.box << ": " << got.error().Text();
      EXPECT_EQ((*got)->ID, c.want_id) << c.box;
    } else {
      ASSERT_FALSE(got.ok()) << c.instance << " " << c.box;
      EXPECT_EQ(got.error().Text(), c.want_text) << c.instance << " " << c.box;
    }
  }
  base::Result<const client_config::BoxPref*> owned = AdoptTarget("inst-a", "spare", cfg);
  ASSERT_FALSE(owned.ok());
  const AdoptOwnedError* e = base::As<AdoptOwnedError>(owned.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Box, "work");
}

TEST(AdoptChange, NamesTheBoxByItsGroupName) {
  const Config cfg = Load(kBoxes);
  EXPECT_EQ(AdoptChange("inst-new", cfg.BoxSet.at("0000000c"), cfg),
            "adopt devbox instance inst-new into box work (0000000c)");
  // Two boxes named dev: the group name carries the id.
  EXPECT_EQ(AdoptChange("inst-new", cfg.BoxSet.at("0000000a"), cfg),
            "adopt devbox instance inst-new into box dev (0000000a) (0000000a)");
}

// A configuration file and a session store of their own.
class AdoptOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.Join("config.json");
    ASSERT_FALSE(base::WriteFile(path_, kBoxes, 0600));
  }
  std::string Read() const { return vantel::testing::ReadFileOrEmpty(path_); }
  // A record in the instance's bucket; its local id.
  std::string Record(const std::string& instance) {
    auto s = local_session::Create(instance, "a", "alice", "main", 1, "sid1", "/sock");
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().Text());
    return s.ok() ? (*s)->meta().LocalID : "";
  }
  local_session::Meta Meta(const std::string& instance, const std::string& id) {
    auto s = local_session::Open(instance, id);
    EXPECT_TRUE(s.ok());
    return s.ok() ? (*s)->meta() : local_session::Meta{};
  }

  vantel::testing::TempDir dir_;
  std::string path_;
  vantel::testing::ScopedEnv state_{"VANTEL_STATE_DIR", dir_.Join("state")};
  int saves_ = 0;
  ScopedAdoptSteps steps_{AdoptSteps{
      [this](Config& c) {
        base::Error err = client_config::LoadFromWithEnv(path_, "", c);
        return err && base::Is(err, base::kNotExist) ? base::Error() : err;
      },
      [this](Config& c) {
        ++saves_;
        auto r = client_config::UpdateAt(path_, "", c);
        return r.ok() ? base::Error() : r.error();
      }}};
};

TEST_F(AdoptOnDisk, AddsTheInstanceAndStampsItsRecords) {
  const std::string id = Record("inst-new");
  ASSERT_FALSE(AdoptInstance("inst-new", "0000000a"));
  EXPECT_EQ(saves_, 1);
  Config after;
  ASSERT_FALSE(client_config::LoadFromWithEnv(path_, "", after));
  EXPECT_EQ(after.BoxSet.at("0000000a").InstanceIDs, std::vector<std::string>{"inst-new"});
  local_session::Meta m = Meta("inst-new", id);
  EXPECT_EQ(m.BoxID, "0000000a");
  EXPECT_EQ(m.InstanceID, "inst-new");
}

// A box that already lists the instance (a save that worked before a failed
// rebind): nothing is saved, the records are bound all the same.
TEST_F(AdoptOnDisk, TheOwnerAgainRestampsWithoutSaving) {
  const std::string id = Record("inst-a");
  const std::string before = Read();
  Config cfg;
  ASSERT_FALSE(AdoptStepsNow().load(cfg));
  base::Result<const client_config::BoxPref*> target = AdoptTarget("inst-a", "work", cfg);
  ASSERT_TRUE(target.ok()) << target.error().Text();
  ASSERT_FALSE(AdoptInstance("inst-a", (*target)->ID));
  EXPECT_EQ(saves_, 0);
  EXPECT_EQ(Read(), before);
  EXPECT_EQ(Meta("inst-a", id).BoxID, "0000000c");
}

TEST_F(AdoptOnDisk, AnUnknownBoxIdAddsNothing) {
  const std::string before = Read();
  base::Error err = AdoptInstance("inst-new", "ffffffff");
  EXPECT_TRUE(base::Is(err, kErrNoSuchBox)) << err.Text();
  EXPECT_EQ(saves_, 0);
  EXPECT_EQ(Read(), before);
}

TEST_F(AdoptOnDisk, StampingSkipsRecordsThatDoNotOpen) {
  const std::string good = Record("inst-new");
  ASSERT_FALSE(base::MkdirAll(dir_.Join("state/inst-new/broken"), 0700));
  ASSERT_FALSE(base::WriteFile(dir_.Join("state/inst-new/broken/meta.json"), "{not json", 0600));
  EXPECT_FALSE(StampHistoryBox("inst-new", "0000000b"));
  EXPECT_EQ(Meta("inst-new", good).BoxID, "0000000b");
  // No bucket at all: nothing to stamp.
  EXPECT_FALSE(StampHistoryBox("inst-none", "0000000b"));
}

}  // namespace
}  // namespace box_adopt_test
}  // namespace vantel::box_adopt

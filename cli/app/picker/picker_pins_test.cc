#include "cli/app/picker/picker_pins.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/files.h"
#include "base/testing.h"
#include "cli/internal/sessions/run_record/run_record.h"

namespace vantel::app::picker {
namespace picker_pins_test {
namespace {

vantel::picker::Entry WithRecord(std::string local_id, std::string sid) {
  vantel::picker::Entry e{.local_id = std::move(local_id)};
  e.pty.sid = std::move(sid);
  return e;
}

vantel::picker::Entry DaemonOnly(std::string sid) { return WithRecord("", std::move(sid)); }

class PinsTest : public ::testing::Test {
 protected:
  std::string Path() const { return dir_.path() + "/sub/session_pins.json"; }
  std::string Text() const { return vantel::testing::ReadFileOrEmpty(Path()); }

  vantel::testing::TempDir dir_;
  run_record::ScopedStep<std::function<std::string()>> path_{SessionPinsPath(), [this] { return Path(); }};
};

// Each toggle, in order, and the file it leaves.
TEST_F(PinsTest, TogglesAddAndRemoveByLocalIdOrSid) {
  struct Step {
    std::string store_key, user;
    vantel::picker::Entry e;
    std::vector<std::string> local, sids;  // the key's lists afterwards
  };
  const std::vector<Step> steps = {
      {"inst1", "alice", WithRecord("0a0a", "s1"), {"0a0a"}, {}},
      {"inst1", "alice", DaemonOnly("s2"), {"0a0a"}, {"s2"}},
      // Another user and another instance are keys of their own.
      {"inst1", "bob", WithRecord("0a0a", "s1"), {"0a0a"}, {}},
      {"inst2", "alice", DaemonOnly("s2"), {}, {"s2"}},
      // The session of s2 got a record: it reads as pinned, and the toggle
      // takes both away.
      {"inst1", "alice", WithRecord("0b0b", "s2"), {"0a0a"}, {}},
      {"inst1", "alice", WithRecord("0a0a", "s1"), {}, {}},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    auto got = toggleSessionPin(s.store_key, s.user, s.e);
    ASSERT_TRUE(got.ok()) << i << ": " << got.error().Text();
    EXPECT_EQ(got->local, s.local) << i;
    EXPECT_EQ(got->sids, s.sids) << i;
  }
  // The emptied key is gone; the others stay, sorted, two-space indented,
  // with no final newline.
  EXPECT_EQ(Text(),
            "{\n  \"pins\": {\n    \"inst1/bob\": {\n      \"local\": [\n        \"0a0a\"\n      ]\n    },\n"
            "    \"inst2/alice\": {\n      \"sids\": [\n        \"s2\"\n      ]\n    }\n  }\n}");
  auto file = base::Stat(Path());
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file->mode, 0600u);
  auto folder = base::Stat(dir_.path() + "/sub");
  ASSERT_TRUE(folder.ok());
  EXPECT_EQ(folder->mode, 0700u);
  auto left = base::Readdir(dir_.path() + "/sub");
  ASSERT_TRUE(left.ok());
  EXPECT_EQ(*left, std::vector<std::string>{"session_pins.json"});
}

TEST_F(PinsTest, HasLooksAtTheLocalIdThenTheSid) {
  const SessionPins pins{.local = {"0a0a"}, .sids = {"s9"}};
  EXPECT_TRUE(pins.Has(WithRecord("0a0a", "other")));
  EXPECT_TRUE(pins.Has(WithRecord("ffff", "s9")));
  EXPECT_TRUE(pins.Has(DaemonOnly("s9")));
  EXPECT_FALSE(pins.Has(WithRecord("ffff", "s1")));
  EXPECT_FALSE(pins.Has(DaemonOnly("")));
}

// A file that does not decode is never rewritten: the toggle refuses with
// the decode error, and reading shows what decoded.
TEST_F(PinsTest, AnUndecodableFileIsLeftAlone) {
  ASSERT_FALSE(base::MkdirAll(dir_.path() + "/sub", 0700));
  for (const char* bad : {R"({"pins":)", R"({"pins": {"k/u": {"sids": ["s1"]}, "z/u": {"sids": 5}}})"}) {
    ASSERT_FALSE(base::WriteFile(Path(), bad, 0600));
    auto got = toggleSessionPin("k", "u", DaemonOnly("s2"));
    EXPECT_FALSE(got.ok()) << bad;
    EXPECT_EQ(Text(), bad);
  }
  const SessionPinMap read = readSessionPinFile();
  ASSERT_EQ(read.count("k/u"), 1u);
  EXPECT_EQ(read.at("k/u").sids, std::vector<std::string>{"s1"});
}

TEST_F(PinsTest, AMissingFileIsNoPins) {
  EXPECT_TRUE(readSessionPinFile().empty());
  ASSERT_TRUE(toggleSessionPin("k", "u", DaemonOnly("s1")).ok());
  EXPECT_EQ(readSessionPinFile().at("k/u").sids, std::vector<std::string>{"s1"});
}

}  // namespace
}  // namespace picker_pins_test
}  // namespace vantel::app::picker

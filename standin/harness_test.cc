#include "standin/harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"

namespace vantel::standin {
namespace harness_test {
namespace {

// Puts a 4-byte big-endian length before the payload, with no type byte: 300 bytes give the prefix
// 00 00 01 2c.
std::string Frame(std::string_view payload) {
  const auto n = static_cast<std::uint32_t>(payload.size());
  std::string out = {static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                     static_cast<char>(n >> 8), static_cast<char>(n)};
  return out.append(payload);
}

TEST(DaemonStandin, BadScenarioFailsStartWithTheStandinsReason) {
  // The misspelt key is deliberate. The child's complaint reaches the test through the error that
  // Start returns.
  auto s = DaemonStandin::Start({.scenario_json = R"({"contrl":{}})"});
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().Text().find("scenario has unknown keys contrl"), std::string::npos)
      << s.error().Text();
}

TEST(DaemonStandin, LogGivesBackEveryPayloadByteAndStopIsClean) {
  testing::TempDir dir;
  auto s = DaemonStandin::Start({.socket_dir = dir.Join("sock")});
  ASSERT_TRUE(s.ok()) << s.error().Text();
  const std::string path = (*s)->socket_path();
  EXPECT_EQ(path, dir.Join("sock") + "/ravudid.sock");

  auto conn = (*s)->Dial();
  ASSERT_TRUE(conn.ok()) << conn.error().Text();
  // The byte ff cannot occur in UTF-8, so this payload tests that bytes which are not text survive
  // the log unchanged.
  const std::string bad = "{\"kind\":\"\xff\"}";
  ASSERT_FALSE((*conn)->Write(Frame(bad)));
  char byte;
  auto n = (*conn)->Read(&byte, 1);  // the stand-in refuses the line and closes
  ASSERT_FALSE(n.ok());

  auto log = (*s)->FrameLog();
  ASSERT_TRUE(log.ok()) << log.error().Text();
  // The stand-in logs the close before it closes.
  ASSERT_EQ(log->size(), 3u);
  EXPECT_EQ((*log)[0].note, "accepted");
  EXPECT_EQ((*log)[2].note, "closed");
  const FrameLogLine& init = (*log)[1];
  EXPECT_EQ(init.kind, "init");
  EXPECT_EQ(init.payload(), bad);
  EXPECT_EQ(init.len, static_cast<std::int64_t>(bad.size()));
  EXPECT_EQ(init.error.rfind("not UTF-8", 0), 0u) << init.error;

  base::Error stopped = (*s)->Stop();
  EXPECT_FALSE(stopped) << stopped.Text();
  // The socket's folder belongs to the test and still exists here, so a missing socket means the
  // child removed it on its way out.
  auto info = base::Stat(path);
  ASSERT_TRUE(info.ok());
  EXPECT_FALSE(info->exists);
  EXPECT_FALSE((*s)->Stop());  // a second Stop is a no-op
}

TEST(DaemonStandin, CommandWaitsForItsNoteAndReportsAFailure) {
  auto s = DaemonStandin::Start();
  ASSERT_TRUE(s.ok()) << s.error().Text();
  auto conn = (*s)->Dial();
  ASSERT_TRUE(conn.ok()) << conn.error().Text();
  ASSERT_FALSE((*conn)->Write(Frame(R"({"kind":"pty","sid":"s1","cols":80,"rows":24})")));
  char header[5];
  ASSERT_TRUE((*conn)->Read(header, 1).ok());  // attached: the replay is on its way

  ASSERT_FALSE((*s)->Command("drop"));
  // The stream ends at once; the stand-in notes where it ended.
  for (char buf[4096]; (*conn)->Read(buf, sizeof buf).ok();) {
  }
  std::vector<std::int64_t> offsets;
  // The note of the stream's end may come after the one that Command waited for, so this polls for
  // up to 1000 pauses of 20 ms, about 20 seconds.
  for (int i = 0; i < 1000 && offsets.empty(); ++i) {
    auto got = (*s)->StreamEndOffsets("s1");
    ASSERT_TRUE(got.ok()) << got.error().Text();
    offsets = *got;
    if (offsets.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(offsets.size(), 1u);
  EXPECT_GE(offsets[0], 0);

  base::Error failed = (*s)->Command("down sideways");
  ASSERT_TRUE(failed);
  // Command builds the first part from the line it was given; the words after "failed: " come from
  // the child's note.
  EXPECT_EQ(failed.Text(), "standin: command down sideways failed: down takes on or off");
  EXPECT_FALSE((*s)->Command("down on"));
  EXPECT_FALSE((*s)->Command("down off"));
  EXPECT_FALSE((*s)->Stop());
}

}  // namespace
}  // namespace harness_test
}  // namespace vantel::standin

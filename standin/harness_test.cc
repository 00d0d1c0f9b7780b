#include "standin/harness.h"

#include <gtest/gtest.h>

#include <string>

#include "base/files.h"

namespace vantel::standin {
namespace {

std::string Frame(std::string_view payload) {
  const auto n = static_cast<std::uint32_t>(payload.size());
  std::string out = {static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                     static_cast<char>(n >> 8), static_cast<char>(n)};
  return out.append(payload);
}

TEST(DaemonStandin, BadScenarioFailsStartWithTheStandinsReason) {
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
  auto info = base::Stat(path);
  ASSERT_TRUE(info.ok());
  EXPECT_FALSE(info->exists);
  EXPECT_FALSE((*s)->Stop());  // a second Stop is a no-op
}

}  // namespace
}  // namespace vantel::standin

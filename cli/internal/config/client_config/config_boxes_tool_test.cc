// Runs the vantel_config_boxes tool on the fixtures and compares what it
// prints (the loaded boxes in list order) with golden files.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/process.h"
#include "base/testing.h"

namespace vantel::client_config {
namespace config_boxes_tool_test {
namespace {

// The path points into the build tree, so the tool has to be built before these tests run.
std::string Tool() { return testing::BinaryDir() + "/cli/internal/config/client_config/vantel_config_boxes"; }
std::string Testdata(const std::string& name) {
  return testing::SourceDir() + "/cli/internal/config/client_config/testdata/" + name;
}

// Output and errors go to separate pipes so that a test can check each alone. The 60-second limit
// is set on the steady clock, which changes to the system time do not move.
base::RunResult RunTool(const std::vector<std::string>& args) {
  base::ProcessSpec launch;
  launch.argv = {Tool()};
  launch.argv.insert(launch.argv.end(), args.begin(), args.end());
  launch.out = base::Stdio::Pipe();
  launch.err = base::Stdio::Pipe();
  return base::Run(launch, std::chrono::steady_clock::now() + std::chrono::seconds(60));
}

TEST(ConfigBoxesTool, PrintsBoxesInListOrder) {
  struct Case {
    std::string fixture;
    std::string golden;
  };
  const Case cases[] = {
      {"legacy_config.json", "legacy_config.boxes.txt"},
      {"plain_legacy.json", "plain_legacy.boxes.txt"},
  };
  for (const Case& c : cases) {
    // The user is passed as an option, so the result does not depend on who runs the test.
    base::RunResult r = RunTool({"--user", "envu", Testdata(c.fixture)});
    // A failure to run the tool is reported here, apart from the exit status checked next.
    ASSERT_TRUE(r.error.ok()) << r.error.Text();
    EXPECT_TRUE(r.status.success()) << r.status.String() << ": " << r.err;
    EXPECT_EQ(r.out, testing::ReadFileOrEmpty(Testdata(c.golden))) << c.fixture;
  }
}

TEST(ConfigBoxesTool, ReportsABadFile) {
  // A directory stands in for an unreadable file: the tool prints no boxes, exits with 1 and puts
  // its name before the message.
  base::RunResult r = RunTool({testing::SourceDir() + "/cli/internal/config/client_config/testdata"});
  ASSERT_TRUE(r.error.ok()) << r.error.Text();
  EXPECT_EQ(r.status.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("vantel_config_boxes: "), std::string::npos) << r.err;
}

}  // namespace
}  // namespace config_boxes_tool_test
}  // namespace vantel::client_config

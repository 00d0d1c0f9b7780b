#include "cli/internal/verb_support/verb_kit/cmd_usage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/strings.h"
#include "base/utf8.h"
#include "cli/internal/verb_support/verb_kit/cmd_test_main.h"
#include "cli/internal/verb_support/verb_kit/cmd_version.h"
#include "cli/internal/config/build_version/build_version.h"

namespace vantel::verb_kit {
namespace cmd_usage_test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::EnsureTree;
using testing::Prog;

constexpr std::string_view kHeading = "Attach flags (bare invocation — no subcommand):";

class Usage : public ::testing::Test {
 protected:
  void SetUp() override { EnsureTree(); }
};

TEST_F(Usage, Layout) {
  const std::string& u = UsageText();
  const std::string p = Prog();
  EXPECT_THAT(u, StartsWith(p + " — the Vantel terminal client.\n\nUsage:\n  " + p +
                            " [[<user>@]<box>] [flags]     attach a session (optionally naming the box, and its user)\n"));
  EXPECT_THAT(u, HasSubstr("  " + p + " ssh <host> [flags]           attach a session over ssh to a host added with '" +
                           p + " ssh add'\n  " + p + " <command> [flags]\n\nCommands:\n  status "));
  EXPECT_THAT(u, HasSubstr("\n\n" + std::string(kHeading) + "\n"));
  EXPECT_THAT(u, HasSubstr("\n\nIn the session picker (this device's sessions, then remote-only ones):\n"));
  EXPECT_TRUE(base::strings::HasSuffix(
      u, "\n\nRun 'vantel <command> --help' for a command's own page ('vantel docs' prints the\n"
         "full reference as markdown).\n"));
  // The verbs' flag rows and the attach flag rows share one summary column.
  auto summary_column = [&](std::string_view row_start) {
    std::size_t at = u.find(row_start);
    EXPECT_NE(at, std::string::npos) << row_start;
    std::size_t end = u.find('\n', at);
    std::string line = u.substr(at, end - at);
    std::size_t text = line.find_first_not_of(' ', line.find(']') + 1);
    return base::utf8::RuneCount(std::string_view(line).substr(0, text));
  };
  EXPECT_EQ(summary_column("\n                    [--away]"), summary_column("\n                    [--watch]"));
}

TEST_F(Usage, ExtensionBlock) {
  const std::string block = "Extension commands:\n  tool next   does things\n";
  const std::string u = "Commands:\n  a\n\n" + std::string(kHeading) + "\n  [--x]\n";
  EXPECT_EQ(UsageWithExtensions(u, ""), u);
  EXPECT_EQ(UsageWithExtensions(u, block),
            "Commands:\n  a\n\nExtension commands:\n  tool next   does things\n\n" + std::string(kHeading) + "\n  [--x]\n");
  EXPECT_EQ(UsageWithExtensions("no heading", block), "no heading\n" + block);

  base::StringWriter plain;
  PrintUsage(plain);
  EXPECT_EQ(plain.data(), UsageText());
  std::string seen_home;
  ScopedExtensionBlock ext([&](const std::string& home) {
    seen_home = home;
    return block;
  });
  base::StringWriter with;
  PrintUsage(with);
  EXPECT_EQ(with.data(), UsageWithExtensions(UsageText(), block));
  EXPECT_THAT(with.data(), HasSubstr("\n\nExtension commands:\n  tool next   does things\n\n" + std::string(kHeading)));
  const char* home = std::getenv("HOME");
  EXPECT_EQ(seen_home, home ? home : "");
}

TEST_F(Usage, VersionTexts) {
  const bool beta = build_channel::Text() == "beta";
  EXPECT_EQ(VersionString(), Prog() + " " + std::string(build_version::Version()));
  EXPECT_EQ(BadgeVersion(), beta ? "razodiz v0.1.0" : "v0.1.0");
  std::vector<VersionLine> lines = ComponentVersionLines("v1.2.3.2025.01.02.abcdef01", "v1.2.4.2025.02.03.01234567");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].key, beta ? "razodiz" : "vantel");
  EXPECT_EQ(lines[0].value, "v1.2.3 (cli)");
  EXPECT_EQ(lines[1].key, beta ? "zuvavava" : "ravudid");
  EXPECT_EQ(lines[1].value, "v1.2.4 running (daemon)");
  EXPECT_EQ(ComponentVersionLines("dev", "")[1].value, "unknown (daemon not reached)");
  EXPECT_EQ(ComponentVersionLines("dev", "")[0].value, "dev (cli)");
}

}  // namespace
}  // namespace cmd_usage_test
}  // namespace vantel::verb_kit

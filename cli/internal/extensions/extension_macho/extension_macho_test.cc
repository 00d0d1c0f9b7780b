#include "cli/internal/extensions/extension_macho/extension_macho.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/files.h"
#include "base/select.h"
#include "base/testing.h"
#include "core/extension/extpkg_testutil.h"
#include "core/extension/verify.h"

namespace vantel::extension_macho {
namespace extension_macho_test {
namespace {

TEST(ExtensionMacho, TheArgumentVector) {
  const std::vector<std::string> want = {
      "/usr/bin/codesign", "--verify", "--strict", "--check-notarization", "--test-requirement",
      "=anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] exists and certificate "
      "leaf[field.1.2.840.113635.100.6.1.13] exists and certificate leaf[subject.OU] = \"AB12CD34EF\"",
      "/x/files/bin/tool"};
  EXPECT_EQ(CodesignArgv("AB12CD34EF", "/x/files/bin/tool"), want);
  for (auto [team, path] : {std::pair{"AB12CD34E", "/x"}, std::pair{"ab12CD34EF", "/x"}, std::pair{"AB12CD34EF1", "/x"},
                            std::pair{"AB12CD34E\"", "/x"}, std::pair{"AB12CD34EF", "x"}, std::pair{"AB12CD34EF", ""}}) {
    EXPECT_FALSE(CodesignArgv(team, path)) << team << " " << path;
  }
}

// A package's Mach-O payload, flagged by the verification, placed and
// refused by this build.
TEST(ExtensionMacho, OffMacOSEveryMachOFileIsRefused) {
  if (!standin::HaveTestKeys()) GTEST_SKIP() << "the build has no test key pairs";
  base::Result<extension::Verified> v = extension::Verify(extension::Keys({"release"}), extension::Made({{"macho"}}));
  ASSERT_TRUE(v.ok()) << v.error().Text();
  ASSERT_TRUE(v->files[0].macho);
  EXPECT_TRUE(v->files[0].body.starts_with("\xcf\xfa\xed\xfe"));
  testing::TempDir dir;
  const std::string path = dir.Join("tool");
  ASSERT_FALSE(base::WriteFile(path, v->files[0].body, 0755));

  Codesign c = New();
  ASSERT_EQ(c.goos, "linux");
  bool ran = false;
  c.exec = [&](const base::Context&, const std::vector<std::string>&) {
    ran = true;
    return ExecResult{};
  };
  base::Error err = c.Check(base::Background(), path);
  EXPECT_TRUE(base::Is(err, kErrRefused));
  EXPECT_EQ(err.Text(), "extension_macho: refused: " + path + ": a Mach-O file runs only on macOS");
  EXPECT_FALSE(ran);
  // A team or a path codesign may not be asked about, before anything else.
  c.team = "short";
  EXPECT_EQ(c.Check(base::Background(), path).Text(),
            "extension_macho: refused: " + path + ": the team \"short\" or the path is not one codesign may be asked about");
}

TEST(ExtensionMacho, TheToolsAnswerOnMacOS) {
  Codesign c;
  c.team = "AB12CD34EF";
  c.goos = "darwin";
  std::vector<std::string> seen;
  ExecResult answer;
  c.exec = [&](const base::Context&, const std::vector<std::string>& argv) {
    seen = argv;
    return answer;
  };
  EXPECT_FALSE(c.Check(base::Background(), "/a/tool"));
  EXPECT_EQ(seen, *CodesignArgv("AB12CD34EF", "/a/tool"));

  answer = ExecResult{"\n  /a/tool: code object is not signed at all\nIn architecture: arm64\n",
                      base::MakeError("exit status 1")};
  base::Error err = c.Check(base::Background(), "/a/tool");
  EXPECT_TRUE(base::Is(err, kErrRefused));
  EXPECT_EQ(err.Text(), "extension_macho: refused: /a/tool: codesign: /a/tool: code object is not signed at all");
  answer = ExecResult{" \n", base::MakeError("exit status 3")};
  EXPECT_EQ(c.Check(base::Background(), "/a/tool").Text(), "extension_macho: refused: /a/tool: codesign: exit status 3");
}

TEST(ExtensionMacho, ATimeLimit) {
  Codesign c;
  c.team = "AB12CD34EF";
  c.goos = "darwin";
  c.timeout = base::kSecond;
  base::Duration given{0};
  c.exec = [&](const base::Context& ctx, const std::vector<std::string>&) {
    given = ctx.Deadline()->Sub(base::Time::Now());
    base::Select sel;
    sel.OnRecv(ctx.Done());
    sel.Wait();
    return ExecResult{"", ctx.Err()};
  };
  EXPECT_EQ(c.Check(base::Background(), "/a/tool").Text(),
            "extension_macho: refused: /a/tool: codesign did not answer within 1s");
  EXPECT_LE(given, base::kSecond);
  // None given: 30 seconds.
  c.timeout = base::Duration(0);
  c.exec = [&](const base::Context& ctx, const std::vector<std::string>&) {
    given = ctx.Deadline()->Sub(base::Time::Now());
    return ExecResult{};
  };
  EXPECT_FALSE(c.Check(base::Background(), "/a/tool"));
  EXPECT_GT(given, 25 * base::kSecond);
  EXPECT_LE(given, 30 * base::kSecond);
}

TEST(ExtensionMacho, RunCodesignKeepsStandardError) {
  const ExecResult ok = RunCodesign(base::Background(), {"/bin/sh", "-c", "echo out; echo err >&2"});
  EXPECT_FALSE(ok.err) << ok.err.Text();
  EXPECT_EQ(ok.err_out, "err\n");
  const ExecResult failed = RunCodesign(base::Background(), {"/bin/sh", "-c", "exit 3"});
  EXPECT_EQ(failed.err.Text(), "exit status 3");
  EXPECT_EQ(FirstLine(failed.err_out, failed.err), "exit status 3");
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 100 * base::kMillisecond);
  const ExecResult late = RunCodesign(ctx, {"/bin/sh", "-c", "exec sleep 30"});
  cancel();
  EXPECT_TRUE(late.err);
  const ExecResult missing = RunCodesign(base::Background(), {"/nonexistent/codesign"});
  EXPECT_TRUE(missing.err);
  EXPECT_NE(FirstLine(missing.err_out, missing.err).find("/nonexistent/codesign"), std::string::npos);
}

}  // namespace
}  // namespace extension_macho_test
}  // namespace vantel::extension_macho

// `vantel ctl <addr> info` and `upload` as a user runs them against a live
// attach: `vantel local -s s1` on a tmux terminal in front of the daemon
// stand-in, whose uploads land in a folder of the test's home.
#include <fcntl.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/format.h"
#include "base/json.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/testing.h"
#include "cli/app/testutil/attach_tmux_testutil.h"
#include "cli/internal/attach_ui/attach_ui.h"
#include "cli/internal/build_channel/build_channel.h"
#include "cli/internal/verb_kit/cmd_run_test.h"

namespace vantel::verbs::ctl::testing {
namespace {

using namespace std::chrono_literals;

class CtlVerbTmux : public app::testutil::LocalShellTmux {
 protected:
  std::string Scenario() const override {
    return R"({
  "daemon_version": "v0.5.0",
  "auth": "required",
  "login": {"unknown_keys": "accept", "result": {"upload_root": ")" +
           Root() + R"("}},
  "control": {"session.*": {"reply": {"sessions": [
    {"sid": "s1", "name": "shell", "shell": "sh", "cols": 80, "rows": 24, "state": "running", "alive": true}
  ]}}},
  "pty": {"program": ["/bin/sh"], "env": {"PS1": "$ "}}
})";
  }

  void SetUp() override {
    app::testutil::LocalShellTmux::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    runtime_ = home_.Join("rt");
    ASSERT_FALSE(base::MkdirAll(runtime_, 0700));
    run_ = Attach("", "", {"XDG_RUNTIME_DIR=" + runtime_});
    ASSERT_TRUE(run_->WaitForScreen("$ ")) << run_->Screen();
    ASSERT_TRUE(vantel::testing::Eventually([&] {
      base::RunResult info = Ctl({"dev@local/s1", "info", "--json"});
      return info.status.code == 0 && info.out.find(R"("connected":true)") != std::string::npos;
    }));
  }

  std::string Root() const { return home_.Join("root"); }

  // `vantel ctl` with words, run from the home folder.
  base::RunResult Ctl(const std::vector<std::string>& words) {
    base::ProcessSpec how;
    how.argv = {verb_kit::testing::ProgramBinary(), "ctl"};
    how.argv.insert(how.argv.end(), words.begin(), words.end());
    how.env = {"HOME=" + home_.path(), "USER=dev", "VANTEL_STATE_DIR=" + StateDir(), "XDG_RUNTIME_DIR=" + runtime_};
    how.unset_env = {"TRELL_BLOCK"};
    how.dir = home_.path();
    how.out = base::Stdio::Pipe();
    how.err = base::Stdio::Pipe();
    return base::Run(how, std::chrono::steady_clock::now() + 60s);
  }

  static std::string Prog() { return std::string(build_channel::Names().Client); }

  std::string runtime_;
  std::unique_ptr<verb_kit::testing::TmuxRun> run_;
};

// The table names the attach in fourteen lines, each value the one the
// JSON form carries; the JSON form is one line with every fixed member,
// whether --json comes before the address or after the sub-verb.
TEST_F(CtlVerbTmux, InfoPrintsTheTableAndOneLineOfJSON) {
  base::RunResult before = Ctl({"--json", "dev@local/s1", "info"});
  base::RunResult after = Ctl({"dev@local/s1", "info", "--json"});
  for (const base::RunResult* r : {&before, &after}) {
    ASSERT_EQ(r->status.code, 0) << r->err;
    ASSERT_TRUE(r->out.ends_with("}\n")) << r->out;
    EXPECT_EQ(r->out.find('\n'), r->out.size() - 1) << r->out;
    for (const char* member : {R"("sid":"s1")", R"("name":)", R"("box":)", R"("user":"dev")", R"("gateway":)",
                               R"("route":"local")", R"("connected":true)", R"("writer":true)",
                               R"("client_version":)", R"("daemon_version":"v0.5.0")", R"("trell_block":"")",
                               R"("draft":"")", R"("history":[])", R"("remote_cwd":)", R"("locked":false)"}) {
      EXPECT_NE(r->out.find(member), std::string::npos) << member << " in " << r->out;
    }
  }
  attach_ui::UIInfo info;
  ASSERT_FALSE(base::json::Unmarshal(after.out, info)) << after.out;
  ASSERT_FALSE(info.gateway.empty());
  ASSERT_FALSE(info.client_version.empty());

  base::RunResult table = Ctl({"dev@local/s1", "info"});
  ASSERT_EQ(table.status.code, 0) << table.err;
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"sid", "s1"},
      {"name", info.name},
      {"box", info.box},
      {"user", "dev"},
      {"gateway", info.gateway},
      {"route", "local"},
      {"connected", "true"},
      {"writer", "true"},
      {"client", info.client_version},
      {"daemon", "v0.5.0"},
      {"trell block", ""},
      {"remote cwd", info.remote_cwd},
      {"draft", ""},
      {"history", "0 entries"},
  };
  std::string want;
  for (const auto& [label, value] : rows) want += base::Sprintf("%-11s %s\n", label, value);
  EXPECT_EQ(table.out, want);
  EXPECT_TRUE(table.out.starts_with("sid         s1\n")) << table.out;
  EXPECT_NE(table.out.find("\nconnected   true\n"), std::string::npos) << table.out;
  EXPECT_TRUE(table.out.ends_with("\nhistory     0 entries\n")) << table.out;
}

// A relative path is sent from the folder ctl runs in: progress on standard
// error, the reference to the box's copy on standard output, and the bytes
// in the box.
TEST_F(CtlVerbTmux, UploadSendsAFileAndNamesItsCopy) {
  std::string body;
  for (int i = 0; body.size() < 300000; ++i) body += "line " + std::to_string(i) + "\n";
  ASSERT_FALSE(base::WriteFile(home_.Join("f.txt"), body));
  base::RunResult r = Ctl({"dev@local/s1", "upload", "./f.txt"});
  ASSERT_EQ(r.status.code, 0) << r.err;

  const std::string total = std::to_string(body.size());
  const std::vector<std::string> progress = base::strings::Split(base::strings::TrimRight(r.err, "\n"), "\n");
  ASSERT_FALSE(progress.empty()) << r.err;
  const std::regex line("-> upload [0-9]+/" + total + " bytes");
  for (const std::string& l : progress) EXPECT_TRUE(std::regex_match(l, line)) << l;
  EXPECT_EQ(progress.back(), "-> upload " + total + "/" + total + " bytes");

  const std::regex ref(R"(\[file: (.*)/\.tmp/[0-9]{4}-[0-9]{2}-[0-9]{2}/paste-[0-9]+-[0-9a-f]{16}\.txt\]\n)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(r.out, m, ref)) << r.out;
  EXPECT_EQ(m[1].str(), Root());
  const std::string copy = r.out.substr(7, r.out.size() - 9);
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(copy), body) << copy;
}

// What is not a regular file, and a file over the default limit, are
// refused before a byte goes; the file over the limit is sparse.
TEST_F(CtlVerbTmux, UploadRefusesAFolderAndAFileOverTheLimit) {
  const std::string folder = home_.Join("a-folder");
  ASSERT_FALSE(base::MkdirAll(folder, 0700));
  const std::string big = home_.Join("big.bin");
  const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, 209715200), 0);
  ::close(fd);
  struct Case {
    std::string path, err;
  } cases[] = {
      {"a-folder", Prog() + " ctl upload: ui.upload takes a regular file: " + folder + "\n"},
      {"./big.bin", Prog() + " ctl upload: \"" + big + "\" is 209715200 bytes, over the limit 100M\n"},
  };
  for (const Case& c : cases) {
    base::RunResult r = Ctl({"dev@local/s1", "upload", c.path});
    EXPECT_EQ(r.status.code, 1) << c.path;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(base::Stat(Root() + "/.tmp")->exists);
}

}  // namespace
}  // namespace vantel::verbs::ctl::testing

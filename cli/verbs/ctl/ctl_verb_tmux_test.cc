// `vantel ctl <addr> info` and `upload` as a user runs them against a live
// attach: `vantel local -s s1` on a tmux terminal in front of the daemon
// stand-in, whose uploads land in a folder of the test's home.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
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
#include "cli/internal/verb_support/tmux_rig/attach_tmux_testutil.h"
#include "cli/internal/sessions/attach_ui/attach_ui.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/transfers/transfer/upload_parts.h"
#include "cli/internal/verb_support/verb_kit/cmd_run_test.h"

namespace vantel::verbs::ctl::testing {
namespace ctl_verb_tmux_test {
namespace {

using namespace std::chrono_literals;

class CtlVerbTmux : public tmux_rig::LocalShellTmux {
 protected:
  std::string Scenario() const override {
    return R"({
  "daemon_version": "v0.5.0",
  "auth": "required",
  "login": {"unknown_keys": "accept", "result": {"upload_root": ")" +
           Root() + R"("}},)" + upload_ + R"(
  "control": {"session.*": {"reply": {"sessions": [
    {"sid": "s1", "name": "shell", "shell": "sh", "cols": 80, "rows": 24, "state": "running", "alive": true}
  ]}}},
  "pty": {"program": ["/bin/sh"], "env": {"PS1": "$ "}}
})";
  }

  void SetUp() override {
    tmux_rig::LocalShellTmux::SetUp();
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

  // A scenario "upload" member with its comma; none by default.
  std::string upload_;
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

// A name places the file as the composer's uploads are placed, under the
// day and the minute; an unfinished upload of the same unchanged file is
// continued at its place when it had the same name (or, without a name,
// whatever its name), and a finished one leaves no record behind.
TEST_F(CtlVerbTmux, UploadPlacesANamedFileAndContinuesAnUnfinishedOne) {
  const std::string file = home_.Join("f.txt");
  ASSERT_FALSE(base::WriteFile(file, std::string(5000, 'u')));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  const std::int64_t mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  const std::string parts_home = home_.Join(std::string(build_channel::Names().UserDir));
  const std::string key = transfer::uploadSourceKey(file);
  const std::string dated = R"(uploads/[0-9]{4}-[0-9]{2}-[0-9]{2}/[0-9]{2}-[0-9]{2}-a_b\.txt)";
  struct Case {
    std::string unfinished;  // the destination of an unfinished upload; empty for none
    std::vector<std::string> name;
    std::string dest;  // pattern
  } cases[] = {
      {"", {"notes/a b.txt"}, dated},
      {"uploads/2020-01-02/03-04-a_b.txt", {"a b.txt"}, R"(uploads/2020-01-02/03-04-a_b\.txt)"},
      {"uploads/2020-01-02/03-04-other.txt", {"a b.txt"}, dated},
      {".tmp/2020-01-02/paste-1-00000000000000ab.txt", {}, R"(\.tmp/2020-01-02/paste-1-00000000000000ab\.txt)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unfinished);
    if (!c.unfinished.empty()) {
      ASSERT_FALSE(transfer::WriteUploadSidecar(parts_home, key, 5000, mtime, c.unfinished, "id-" + c.unfinished));
    }
    std::vector<std::string> words = {"dev@local/s1", "upload", file};
    words.insert(words.end(), c.name.begin(), c.name.end());
    base::RunResult r = Ctl(words);
    ASSERT_EQ(r.status.code, 0) << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.out, m, std::regex(R"(\[file: (.*)\]\n)"))) << r.out;
    const std::string copy = m[1].str();
    ASSERT_TRUE(copy.starts_with(Root() + "/")) << copy;
    EXPECT_TRUE(std::regex_match(copy.substr(Root().size() + 1), std::regex(c.dest))) << copy;
    EXPECT_EQ(vantel::testing::ReadFileOrEmpty(copy), std::string(5000, 'u')) << copy;
    EXPECT_FALSE(base::Stat(transfer::UploadSidecarPath(parts_home, key))->exists);
  }
}

// The first upload stream stops reading after its first bytes; the daemon
// keeps what came for a resume.
class CtlUploadResumeTmux : public CtlVerbTmux {
 protected:
  CtlUploadResumeTmux() { upload_ = R"("upload": {"resume": true, "stall_after": {"bytes": 1, "streams": [1]}},)"; }

  bool Noted(const std::string& text) {
    auto log = daemon_->FrameLog();
    if (!log.ok()) return false;
    for (const standin::FrameLogLine& l : *log) {
      if (l.kind == "note" && l.note.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

// A ctl upload that goes away in the middle leaves the record of its place;
// the next upload of the file under that name continues it there.
TEST_F(CtlUploadResumeTmux, AnUploadCutShortIsContinuedAtItsPlace) {
  const std::string file = home_.Join("f.txt");
  std::string body;
  for (int i = 0; body.size() < 3 * 1024 * 1024; ++i) body += "line " + std::to_string(i) + "\n";
  ASSERT_FALSE(base::WriteFile(file, body));
  base::ProcessSpec how;
  how.argv = {verb_kit::testing::ProgramBinary(), "ctl", "dev@local/s1", "upload", file, "a b.txt"};
  how.env = {"HOME=" + home_.path(), "USER=dev", "VANTEL_STATE_DIR=" + StateDir(), "XDG_RUNTIME_DIR=" + runtime_};
  how.unset_env = {"TRELL_BLOCK"};
  how.out = base::Stdio::Null();
  how.err = base::Stdio::Null();
  base::Result<base::Process> cut = base::Spawn(how);
  ASSERT_TRUE(cut.ok()) << cut.error().Text();
  ASSERT_TRUE(vantel::testing::Eventually([&] { return Noted("upload stream 1 stalled after "); }));
  const std::string parts_home = home_.Join(std::string(build_channel::Names().UserDir));
  const std::string key = transfer::uploadSourceKey(file);
  base::Result<transfer::UploadSidecar> record = transfer::ReadUploadSidecar(parts_home, key);
  ASSERT_TRUE(record.ok()) << record.error().Text();
  ASSERT_FALSE(cut->Kill(SIGKILL));
  ASSERT_TRUE(cut->WaitFor(60s).ok());

  // The attach lets the transfer go once it sees its client gone.
  base::RunResult again;
  ASSERT_TRUE(vantel::testing::Eventually([&] {
    again = Ctl({"dev@local/s1", "upload", file, "a b.txt"});
    return again.status.code == 0;
  })) << again.err;
  EXPECT_EQ(again.out, "[file: " + Root() + "/" + record->dest + "]\n");
  EXPECT_TRUE(std::regex_search(record->dest, std::regex(R"(^uploads/.*/[0-9]{2}-[0-9]{2}-a_b\.txt$)")))
      << record->dest;
  EXPECT_TRUE(Noted(" offset 1048576")) << "not resumed";
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(Root() + "/" + record->dest), body);
  EXPECT_FALSE(base::Stat(transfer::UploadSidecarPath(parts_home, key))->exists);
}

}  // namespace
}  // namespace ctl_verb_tmux_test
}  // namespace vantel::verbs::ctl::testing

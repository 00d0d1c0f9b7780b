// Whole-process tests of `/download` in the composer: the program under tmux,
// attached to a shell of the daemon stand-in, which serves a folder of the
// test; what landed in the per-user folder's downloads, what stayed in its
// parts folder, what the stand-in noted and what the composer painted.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <re2/re2.h>

#include "base/files.h"
#include "base/strings.h"
#include "base/testing.h"
#include "base/timefmt.h"
#include "cli/internal/verb_support/tmux_rig/attach_tmux_testutil.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/transfers/transfer/download_parts.h"
#include "core/protocol/transfer_frame.h"
#include "standin/harness.h"

namespace vantel::app::session_transfer {
namespace attach_download_tmux_test {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kMiB = 1024 * 1024;

class DownloadTmux : public tmux_rig::LocalShellTmux {
 protected:
  // A transfer's progress ("resuming… 25% (5.1M/20M)") and its spinner fit
  // the box's top rule beside its chips only on a pane wider than 80
  // columns; on a narrower one the rule leaves the status out.
  int PaneCols() const override { return 100; }

  DownloadTmux() {
    // The fault is picked by a word in the test's name ("Unsafe", "Ignored", "LineFeed", "Long"),
    // so renaming a test can silently change its scenario.
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Each fault is a scenario of its own.
    if (name.find("Unsafe") != std::string::npos) fault_ = R"("members": ["../x"],)";
    if (name.find("Ignored") != std::string::npos) {
      // The whole file from 0 on a stream that is neither cut nor held.
      fault_ = R"("ignore_offset": true,)";
      cut_streams_ = "[]";
    }
    if (name.find("LineFeed") != std::string::npos) fault_ = R"("meta": {"name": "a\nb.bin"},)";
    // 246 letters and ".bin" make 250 bytes: a valid file name by itself, but too long once the
    // time prefix and the reserved suffixes are added.
    if (name.find("Long") != std::string::npos) fault_ = R"("meta": {"name": ")" + std::string(246, 'n') + R"(.bin"},)";
    // The served folder exists before the stand-in starts.
    EXPECT_FALSE(base::MkdirAll(Remote() + "/remotedir/sub", 0700));
    // 20 MiB, so that the cut at 5 MiB falls on exactly 25%.
    remote_bin_ = Bytes(20 * kMiB);
    EXPECT_FALSE(base::WriteFile(Remote() + "/remote.bin", remote_bin_));
    EXPECT_FALSE(base::WriteFile(Remote() + "/remotedir/a.txt", "alpha"));
    EXPECT_FALSE(base::WriteFile(Remote() + "/remotedir/b.txt", "beta"));
    EXPECT_FALSE(base::WriteFile(Remote() + "/remotedir/sub/c.bin", Bytes(300000)));
  }

  std::string Scenario() const override {
    return R"({
  "daemon_version": "v0.5.0",
  "auth": "required",
  "login": {"unknown_keys": "accept", "result": {"upload_root": ")" +
           home_.Join("root") + R"("}},
  "control": {"session.*": {"reply": {"sessions": [
    {"sid": "s1", "name": "shell", "shell": "sh", "cols": 80, "rows": 24, "state": "running", "alive": true}
  ]}}},
  "download": {"root": ")" +
           Remote() + R"(", "skipped": 1, )" + fault_ + R"(
               "close_after": {"bytes": 5242880, "streams": )" + cut_streams_ + R"(},
               "hold_after": {"bytes": 65536, "streams": [2]}},
  "pty": {"program": ["/bin/sh"], "env": {"PS1": "$ "}, "shell": {"kind": "shell", "name": "sh"}}
})";
  }

  std::string Remote() const { return home_.Join("remote"); }
  std::string UserDir() const { return home_.Join(std::string(build_channel::Names().UserDir)); }
  std::string Dated() const { return UserDir() + "/downloads/" + base::Time::Now().Local().FormatDate(); }
  std::string Parts() const { return UserDir() + "/.tmp/downloads/.parts"; }

  // i * 7 alone repeats every 256 bytes; the block number added to it makes neighbouring 64 KiB
  // blocks differ. Byte 0 is 0 and byte 65536 is 1, so a resume at a wrong block shows up in the
  // comparison.
  static std::string Bytes(std::size_t n) {
    std::string data(n, '\0');
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<char>((i * 7 + i / 65536) & 0xff);
    return data;
  }

  // The output is piped to the file before the composer opens, so no progress is missed. The
  // prompt mark must be absent before C-] is sent; otherwise finding it afterwards would not prove
  // that the composer opened.
  std::unique_ptr<verb_kit::testing::TmuxRun> Start() {
    auto run = Attach();
    EXPECT_TRUE(run->PipeOutput(painted_));
    EXPECT_TRUE(testing::Eventually([&] { return run->Screen().find("$ ") != std::string::npos; })) << run->Screen();
    EXPECT_TRUE(testing::Eventually([&] { return run->Screen().find("❯") == std::string::npos; })) << run->Screen();
    EXPECT_TRUE(run->SendKeys({"C-]"}));
    EXPECT_TRUE(testing::Eventually([&] { return run->Screen().find("❯") != std::string::npos; })) << run->Screen();
    return run;
  }

  void Submit(verb_kit::testing::TmuxRun& run, const std::string& line) {
    ASSERT_TRUE(run.SendKeys({"C-l"}));
    // With -l tmux sends the text literally instead of looking it up as a key name; Enter has to
    // be a call of its own for that reason.
    ASSERT_TRUE(run.SendKeys({"-l", line}));
    ASSERT_TRUE(run.SendKeys({"Enter"}));
  }

  // Searches all that was printed since Start, not the present screen, so a status already painted
  // over is still found. An earlier print of the same text matches too.
  bool WaitPainted(const std::string& text) {
    return testing::Eventually(
        [&] { return vantel::testing::ReadFileOrEmpty(painted_).find(text) != std::string::npos; });
  }
  bool WaitPaintedRe(const std::string& re) {
    return testing::Eventually([&] { return RE2::PartialMatch(vantel::testing::ReadFileOrEmpty(painted_), re); });
  }

  // The whole note has to match, so "from 0" does not pass for a note that ends in another offset.
  bool NotedLike(const std::string& re) {
    for (const std::string& n : Notes()) {
      if (RE2::FullMatch(n, re)) return true;
    }
    return false;
  }
  bool WaitNoted(const std::string& re) {
    return testing::Eventually([&] { return NotedLike(re); });
  }

  // The entries of a folder (none when it is missing).
  static std::vector<std::string> List(const std::string& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    // With an error code passed, a missing folder yields an empty range instead of an exception.
    for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
    return out;
  }

  // The id the client gives remote.bin's parts.
  std::string RemoteBinID() const {
    struct stat st {};
    EXPECT_EQ(::stat((Remote() + "/remote.bin").c_str(), &st), 0);
    // The id is made from the path as typed after /download, the size and the modification time in
    // nanoseconds. All three must equal what the client uses, or the tests would look for a part
    // under another name.
    const std::int64_t mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    return protocol::DownloadID("remote.bin", st.st_size, mtime);
  }

  std::string fault_;
  std::string cut_streams_ = "[1]";
  std::string remote_bin_;
  const std::string painted_ = home_.Join("painted");
};

// Stream 1 ends after 5242880 bytes and stream 2 must ask from there. The 65536 bytes it then gets
// bring the total to 5308416 of 20971520, still 25%, and the hold keeps that figure up until it
// has been checked.
TEST_F(DownloadTmux, AFileResumesWhereAClosedStreamLeftIt) {
  auto run = Start();
  Submit(*run, "/download remote.bin");
  ASSERT_TRUE(WaitNoted(R"(download stream 1: remote\.bin from 0)"));
  ASSERT_TRUE(WaitNoted(R"(download stream 2: remote\.bin from 5242880)"));
  ASSERT_TRUE(WaitNoted(R"(download stream 2 held after \d+ bytes)"));
  ASSERT_TRUE(WaitPaintedRe(R"(resuming… 25% \([0-9.]+M/20M\))")) << run->Screen();
  ASSERT_FALSE(daemon_->Command("download-release"));
  ASSERT_TRUE(WaitPaintedRe(R"(downloaded → ~/\.vantel/downloads/\d{4}-\d\d-\d\d/\d\d-\d\d-remote\.bin)"))
      << run->Screen();
  const std::vector<std::string> landed = List(Dated());
  ASSERT_EQ(landed.size(), 1u);
  EXPECT_TRUE(RE2::FullMatch(landed[0], R"(\d\d-\d\d-remote\.bin)")) << landed[0];
  EXPECT_TRUE(vantel::testing::ReadFileOrEmpty(Dated() + "/" + landed[0]) == remote_bin_);
  // Empty means that the sidecar went as well as the part.
  EXPECT_TRUE(List(Parts()).empty());
}

TEST_F(DownloadTmux, ACancelKeepsThePartAndItsRecord) {
  auto run = Start();
  Submit(*run, "/download remote.bin");
  // Waiting for the hold makes C-c arrive while a stream is open and bytes of both tries are on
  // disk.
  ASSERT_TRUE(WaitNoted(R"(download stream 2 held after \d+ bytes)"));
  ASSERT_TRUE(WaitPaintedRe(R"(resuming… \d+%)")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"C-c"}));
  ASSERT_TRUE(WaitPainted("download: cancelled")) << run->Screen();
  const std::string id = RemoteBinID();
  const transfer::DownloadPaths p = transfer::DownloadPartPath(UserDir(), id);
  EXPECT_TRUE(fs::exists(p.part)) << p.part;
  EXPECT_TRUE(fs::exists(p.sidecar)) << p.sidecar;
  // The dated folder is made before the first stream opens, so it is its emptiness, not its
  // absence, that shows nothing landed.
  EXPECT_TRUE(List(Dated()).empty());
  ASSERT_FALSE(daemon_->Command("download-release"));
}

TEST_F(DownloadTmux, AFolderIsUnpackedAndCountsItsFiles) {
  auto run = Start();
  Submit(*run, "/download remotedir");
  // The three files are a.txt, b.txt and sub/c.bin; the folders are not counted. The one skipped
  // is the scenario's fixed number.
  ASSERT_TRUE(WaitPaintedRe(
      R"(downloaded → ~/\.vantel/downloads/\d{4}-\d\d-\d\d/\d\d-\d\d-remotedir — 3 files, 1 skipped)"))
      << run->Screen();
  const std::vector<std::string> landed = List(Dated());
  ASSERT_EQ(landed.size(), 1u) << base::strings::Join(landed, " ");
  // The archive carries the folder's own name, so the tree lies one level down, in
  // <HH-MM>-remotedir/remotedir.
  const std::string diff = "diff -r '" + Remote() + "/remotedir' '" + Dated() + "/" + landed[0] + "/remotedir'";
  EXPECT_EQ(std::system(diff.c_str()), 0) << diff;
}

TEST_F(DownloadTmux, AnUnsafeMemberFailsAndLeavesNothing) {
  auto run = Start();
  Submit(*run, "/download remotedir");
  ASSERT_TRUE(WaitPainted("download: archive: unsafe tar entry \"../x\"")) << run->Screen();
  // Covers the downloaded archive, the staging folder and a member that climbed out of staging:
  // "../x" from there would land in this very folder. The two checks below look further up.
  EXPECT_TRUE(List(Dated()).empty()) << base::strings::Join(List(Dated()), " ");
  EXPECT_FALSE(fs::exists(UserDir() + "/downloads/x"));
  EXPECT_FALSE(fs::exists(home_.Join("x")));
}

TEST_F(DownloadTmux, AnIgnoredOffsetRemovesThePartAndItsRecord) {
  // A part of an earlier try, which the daemon will not honour.
  const std::string id = RemoteBinID();
  const transfer::DownloadPaths p = transfer::DownloadPartPath(UserDir(), id);
  ASSERT_FALSE(base::MkdirAll(Parts(), 0700));
  // The 1000 bytes are a true beginning of the file, and the record below carries the remote's
  // path, size and time, so the client takes them as its own unfinished try. The record sets no
  // received count; the resume point of 1000 matches the part's length.
  ASSERT_FALSE(base::WriteFile(p.part, remote_bin_.substr(0, 1000)));
  struct stat st {};
  ASSERT_EQ(::stat((Remote() + "/remote.bin").c_str(), &st), 0);
  ASSERT_FALSE(transfer::WriteDownloadSidecar(
      UserDir(), id,
      {.path = "remote.bin",
       .size = st.st_size,
       .mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
       .name = "remote.bin"}));
  auto run = Start();
  Submit(*run, "/download remote.bin");
  ASSERT_TRUE(WaitNoted(R"(download stream 1: remote\.bin from 1000)"));
  // The whole file sent behind 1000 held bytes runs past the announced size, so it is a chunk's
  // write that fails, before any commit. Discard removes part and record for this error, where a
  // cancel leaves both.
  ASSERT_TRUE(WaitPainted("download: received exceeds meta size")) << run->Screen();
  EXPECT_FALSE(fs::exists(p.part));
  EXPECT_FALSE(fs::exists(p.sidecar));
}

TEST_F(DownloadTmux, ALineFeedInANameLandsAsAnUnderscore) {
  auto run = Start();
  Submit(*run, "/download remotedir");
  ASSERT_TRUE(WaitPainted(" 3 files, 1 skipped")) << run->Screen();
  const std::vector<std::string> landed = List(Dated());
  ASSERT_EQ(landed.size(), 1u);
  EXPECT_TRUE(RE2::FullMatch(landed[0], R"(\d\d-\d\d-a_b\.bin)")) << landed[0];
}

TEST_F(DownloadTmux, ALongNameLandsShortened) {
  auto run = Start();
  Submit(*run, "/download remotedir");
  ASSERT_TRUE(WaitPainted(" 3 files, 1 skipped")) << run->Screen();
  const std::vector<std::string> landed = List(Dated());
  ASSERT_EQ(landed.size(), 1u);
  // ".partial" takes 8 bytes and a " (n)" suffix 4, so the landed name may have at most 243.
  EXPECT_LE(landed[0].size() + std::string(".partial").size() + 4, 255u) << landed[0];
  // The shortening takes letters from the stem and keeps the extension.
  EXPECT_TRUE(landed[0].ends_with("nnn.bin")) << landed[0];
}

}  // namespace
}  // namespace attach_download_tmux_test
}  // namespace vantel::app::session_transfer

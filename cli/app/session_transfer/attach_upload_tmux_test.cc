// Whole-process tests of `/upload` in the composer: the program under tmux,
// attached to a shell of the daemon stand-in, whose upload root is a folder of
// the test; what landed there, what the stand-in noted, what the composer
// painted and what its line (kept as the draft) gained.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <re2/re2.h>

#include "base/files.h"
#include "base/strings.h"
#include "base/testing.h"
#include "cli/internal/verb_support/tmux_rig/attach_tmux_testutil.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "standin/harness.h"

namespace vantel::app::session_transfer {
namespace attach_upload_tmux_test {
namespace {

class UploadTmux : public tmux_rig::LocalShellTmux {
 protected:
  // A transfer's progress ("resuming… 25% (5.1M/20M)") and its spinner fit
  // the box's top rule beside its chips only on a pane wider than 80
  // columns; on a narrower one the rule leaves the status out.
  int PaneCols() const override { return 100; }

  std::string Scenario() const override {
    return R"({
  "daemon_version": "v0.5.0",
  "auth": "required",
  "login": {"unknown_keys": "accept", "result": {"upload_root": ")" +
           Root() + R"("}},
  "control": {"session.*": {"reply": {"sessions": [
    {"sid": "s1", "name": "shell", "shell": "sh", "cols": 80, "rows": 24, "state": "running", "alive": true}
  ]}}},
  "upload": {"resume": true, "stall_after": {"bytes": 10485760, "streams": [1]}},
  "pty": {"program": ["/bin/sh"], "env": {"PS1": "$ "}, "shell": {"kind": "shell", "name": "sh"}}
})";
  }

  std::string Root() const { return home_.Join("root"); }

  std::unique_ptr<verb_kit::testing::TmuxRun> Start() {
    auto run = Attach();
    EXPECT_TRUE(run->PipeOutput(painted_));
    EXPECT_TRUE(testing::Eventually([&] { return run->Screen().find("$ ") != std::string::npos; })) << run->Screen();
    OpenComposer(*run);
    return run;
  }

  void OpenComposer(verb_kit::testing::TmuxRun& run) {
    EXPECT_TRUE(testing::Eventually([&] { return run.Screen().find("❯") == std::string::npos; })) << run.Screen();
    EXPECT_TRUE(run.SendKeys({"C-]"}));
    EXPECT_TRUE(testing::Eventually([&] { return run.Screen().find("❯") != std::string::npos; })) << run.Screen();
  }

  // Types line over whatever the composer holds (Ctrl+L empties it) and
  // submits it.
  void Submit(verb_kit::testing::TmuxRun& run, const std::string& line) {
    ASSERT_TRUE(run.SendKeys({"C-l"}));
    ASSERT_TRUE(run.SendKeys({"-l", line}));
    ASSERT_TRUE(run.SendKeys({"Enter"}));
  }

  // Painted at least times times since the start.
  bool WaitPainted(const std::string& text, int times = 1) {
    return testing::Eventually([&] { return Count(vantel::testing::ReadFileOrEmpty(painted_), text) >= times; });
  }
  static int Count(const std::string& hay, const std::string& needle) {
    int n = 0;
    for (std::size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + needle.size())) ++n;
    return n;
  }

  // The groups of the first note matching re, once there is one.
  std::vector<std::string> WaitNote(const std::string& re) {
    const RE2 r(re);
    EXPECT_TRUE(r.ok()) << re;
    const int n_groups = r.NumberOfCapturingGroups();
    std::vector<std::string> groups;
    EXPECT_TRUE(testing::Eventually([&] {
      for (const std::string& n : Notes()) {
        std::vector<re2::StringPiece> m(static_cast<std::size_t>(n_groups) + 1);
        if (r.Match(n, 0, n.size(), RE2::ANCHOR_BOTH, m.data(), static_cast<int>(m.size()))) {
          for (const re2::StringPiece& g : m) groups.emplace_back(g.data(), g.size());
          return true;
        }
      }
      return false;
    })) << re;
    return groups;
  }
  // The first group of every note matching re, in order.
  std::vector<std::string> Matching(const std::string& re) {
    const RE2 r(re);
    std::vector<std::string> out;
    for (const std::string& n : Notes()) {
      std::string g;
      if (RE2::FullMatch(n, r, &g)) out.push_back(g);
    }
    return out;
  }
  bool HasNote(const std::string& re) {
    const RE2 r(re);
    for (const std::string& n : Notes()) {
      if (RE2::FullMatch(n, r)) return true;
    }
    return false;
  }

  // The attach's saved draft: the composer's line as it last changed.
  std::string Draft() {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(StateDir(), ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->path().filename() == "draft") return vantel::testing::ReadFileOrEmpty(it->path().string());
    }
    return "";
  }

  // A file of size bytes, its content varying so that misplaced bytes show.
  std::string MakeFile(const std::string& name, std::size_t size) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + i / 4096) & 0xff);
    const std::string path = home_.Join(name);
    EXPECT_FALSE(base::WriteFile(path, data));
    return path;
  }

  const std::string painted_ = home_.Join("painted");
};

TEST_F(UploadTmux, ASmallFileGoesInBandAndItsPathJoinsTheLine) {
  const std::string path = MakeFile("small.txt", 1536);
  auto run = Start();
  Submit(*run, "/upload " + path);
  const std::vector<std::string> m = WaitNote(R"(blob (uploads/(\d{4}-\d\d-\d\d)/\d\d-\d\d-small\.txt) 1536 bytes)");
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(Root() + "/" + m[1]), vantel::testing::ReadFileOrEmpty(path));
  ASSERT_TRUE(WaitPainted("uploaded 1.50KB")) << run->Screen();
  EXPECT_EQ(Draft(), "[file: " + Root() + "/" + m[1] + "]");
}

TEST_F(UploadTmux, TheAsyncAndMaxLimitsChooseTheWay) {
  const std::string at_async = MakeFile("eight.bin", 8388608);
  const std::string over_async = MakeFile("over.bin", 8388609);
  const std::string big = home_.Join("big");
  {
    const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 104857601), 0);
    ::close(fd);
  }
  auto run = Start();
  Submit(*run, "/upload " + big);
  ASSERT_TRUE(WaitPainted("upload: \"" + big + "\" is 104857601 bytes, over the limit 100M — raise it with "
                          "/settings max-upload"))
      << run->Screen();
  Submit(*run, "/upload " + at_async);
  WaitNote(R"(blob uploads/\d{4}-\d\d-\d\d/\d\d-\d\d-eight\.bin 8388608 bytes)");
  ASSERT_TRUE(WaitPainted("uploaded 8.00MB")) << run->Screen();
  Submit(*run, "/upload " + over_async);
  // The first stream stalls at 10 MiB; this one is smaller and goes whole.
  WaitNote(R"(upload to uploads/\d{4}-\d\d-\d\d/\d\d-\d\d-over\.bin of 8388609 bytes)");
  ASSERT_TRUE(WaitPainted("uploaded 8.00MB", 2)) << run->Screen();
  EXPECT_FALSE(HasNote(R"(blob .*over\.bin.*)"));
  EXPECT_FALSE(HasNote(R"(.*-big .*)"));
}

TEST_F(UploadTmux, ARejectedBlobSaysWhy) {
  const std::string path = MakeFile("note.txt", 10);
  ASSERT_FALSE(daemon_->Command("blob-reject disk full"));
  auto run = Start();
  Submit(*run, "/upload " + path);
  ASSERT_TRUE(WaitPainted("upload: rejected: disk full")) << run->Screen();
  EXPECT_EQ(Draft().find("[file:"), std::string::npos);
}

TEST_F(UploadTmux, AHeldStreamShowsProgressRefusesASecondAndResumesAfterACancel) {
  const std::string path = MakeFile("big.bin", 40 * 1024 * 1024);
  auto run = Start();
  Submit(*run, "/upload " + path);
  const std::vector<std::string> first = WaitNote(R"(upload stream 1: id ([0-9a-f]{32}) dest (\S+))");
  ASSERT_EQ(first.size(), 3u);
  WaitNote(R"(upload stream 1 stalled after \d+ bytes)");
  ASSERT_TRUE(testing::Eventually([&] {
    return RE2::PartialMatch(vantel::testing::ReadFileOrEmpty(painted_), R"(uploading… \d+% \([0-9.]+M/40M\))");
  })) << run->Screen();
  Submit(*run, "/upload " + path);
  ASSERT_TRUE(WaitPainted("upload: a transfer is already running")) << run->Screen();
  Submit(*run, "/download remote.bin");
  ASSERT_TRUE(WaitPainted("download: a transfer is already running")) << run->Screen();
  EXPECT_FALSE(HasNote(R"(download.*)")) << base::strings::Join(Notes(), "\n");
  ASSERT_TRUE(run->SendKeys({"C-c"}));
  ASSERT_TRUE(WaitPainted("upload cancelled")) << run->Screen();
  // The record of the unfinished upload stays for the next try.
  const std::string parts = home_.Join(std::string(build_channel::Names().UserDir) + "/.tmp/uploads/.parts");
  std::error_code ec;
  EXPECT_FALSE(std::filesystem::is_empty(parts, ec)) << parts;

  Submit(*run, "/upload " + path);
  const std::vector<std::string> second = WaitNote(R"(upload stream 2: id ([0-9a-f]{32}) dest (\S+))");
  ASSERT_EQ(second.size(), 3u);
  EXPECT_EQ(second[1], first[1]);
  EXPECT_EQ(second[2], first[2]);
  // The second stream's offset: what the first one left held.
  const std::string offset_re = "upload " + first[1] + R"( offset (\d+))";
  ASSERT_TRUE(testing::Eventually([&] { return Matching(offset_re).size() == 2; })) << base::strings::Join(Notes(), "\n");
  EXPECT_EQ(Matching(offset_re)[0], "0");
  EXPECT_GE(std::stoll(Matching(offset_re)[1]), 10485760);
  ASSERT_TRUE(WaitPainted("uploaded 40.00MB")) << run->Screen();
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(Root() + "/" + first[2]), vantel::testing::ReadFileOrEmpty(path));
  EXPECT_TRUE(std::filesystem::is_empty(parts, ec)) << parts;
}

TEST_F(UploadTmux, AnOutcomeWithTheComposerClosedWaitsInTheDraft) {
  const std::string path = MakeFile("late.txt", 100);
  ASSERT_FALSE(daemon_->Command("blob-hold on"));
  auto run = Start();
  Submit(*run, "/upload " + path);
  const std::vector<std::string> m = WaitNote(R"(blob (uploads/\d{4}-\d\d-\d\d/\d\d-\d\d-late\.txt) 100 bytes)");
  ASSERT_EQ(m.size(), 2u);
  ASSERT_TRUE(run->SendKeys({"Escape"}));
  ASSERT_TRUE(testing::Eventually([&] { return run->Screen().find("❯") == std::string::npos; })) << run->Screen();
  ASSERT_FALSE(daemon_->Command("blob-release"));
  ASSERT_TRUE(testing::Eventually([&] { return Draft() == "[file: " + Root() + "/" + m[1] + "]"; })) << Draft();
  OpenComposer(*run);
  ASSERT_TRUE(WaitPainted("uploaded 100.00B")) << run->Screen();
  ASSERT_FALSE(daemon_->Command("blob-hold off"));
}

TEST_F(UploadTmux, AFolderGoesAsAnArchiveAndNoArchiveStaysBehind) {
  ASSERT_FALSE(base::MkdirAll(home_.Join("proj/src"), 0700));
  MakeFile("proj/README", 300);
  MakeFile("proj/src/main.c", 5000);
  MakeFile("proj/src/big.dat", 2 * 1024 * 1024);
  auto run = Start();
  Submit(*run, "/upload " + home_.Join("proj"));
  const std::vector<std::string> m =
      WaitNote(R"(upload [0-9a-f]{32} received \d+ bytes from offset 0)") ;
  ASSERT_EQ(m.size(), 1u);
  const std::vector<std::string> d = WaitNote(R"(upload to (uploads/\d{4}-\d\d-\d\d/\d\d-\d\d-proj/) of \d+ bytes)");
  ASSERT_EQ(d.size(), 2u);
  ASSERT_TRUE(testing::Eventually([&] { return Draft() == "[dir: " + Root() + "/" + d[1] + "]"; })) << Draft();
  ASSERT_TRUE(WaitPainted("uploaded ")) << run->Screen();
  // The daemon unpacks the archive's top folder under the destination.
  const std::string diff = "diff -r '" + home_.Join("proj") + "' '" + Root() + "/" + d[1] + "proj'";
  EXPECT_EQ(std::system(diff.c_str()), 0) << diff;
  const std::string tmp = home_.Join(std::string(build_channel::Names().UserDir) + "/.tmp");
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(tmp, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    EXPECT_FALSE(it->path().string().ends_with(".tar.gz")) << it->path();
  }
}

}  // namespace
}  // namespace attach_upload_tmux_test
}  // namespace vantel::app::session_transfer

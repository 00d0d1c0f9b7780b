#include "cli/internal/composing/paste_rules/paste_resolve.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/files.h"
#include "base/format.h"
#include "base/testing.h"
#include "cli/internal/composing/paste_rules/paste_stage.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/transfers/transfer/size_words.h"
#include "cli/internal/transfers/transfer/transfer_errors.h"

namespace vantel::paste_rules {
namespace {

using transfer::formatSize;
using transfer::kErrCancelled;

// The paste operations over a temporary folder: real files, a fixed clock
// and id, and uploads recorded instead of sent.
struct PasteRig {
  vantel::testing::TempDir dir;
  base::Time now = base::Time::Date(2026, 12, 14, 5, 0, 0);
  std::vector<std::pair<std::string, std::string>> uploads;  // dest, data
  std::vector<std::pair<std::string, std::string>> streams;  // path, dest
  std::vector<std::string> staged;
  base::Error upload_err, stage_err;

  PasteIO IO() {
    PasteIO io;
    io.now = [this] { return now; };
    io.hash16 = [] { return std::string("0123456789abcdef"); };
    io.exists = clientFileExists;
    io.readFile = [](const std::string& p) { return base::ReadFile(p); };
    io.size = clientFileSize;
    io.stage = [this](std::string_view text, base::Time, std::string_view) -> base::Result<std::string> {
      if (stage_err) return stage_err;
      staged.emplace_back(text);
      return dir.Join("staged.txt");
    };
    io.upload = [this](const std::string& dest, std::string data) -> base::Error {
      if (upload_err) return upload_err;
      uploads.emplace_back(dest, std::move(data));
      return {};
    };
    io.uploadStream = [this](const std::string& path, const std::string& dest) -> base::Error {
      if (upload_err) return upload_err;
      streams.emplace_back(path, dest);
      return {};
    };
    io.asyncMax = 100;
    return io;
  }
  std::string File(const std::string& name, std::size_t size) {
    const std::string p = dir.Join(name);
    EXPECT_FALSE(base::WriteFile(p, std::string(size, 'z')));
    return p;
  }
  std::string Dest(std::string_view ext) const {
    return ".tmp/2026-12-14/paste-" + std::to_string(now.Unix()) + "-0123456789abcdef" +
           (ext.empty() ? "" : "." + std::string(ext));
  }
};

std::string Lines(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += (i ? "\n" : "") + std::string("l");
  return s;
}

TEST(ResolvePaste, LongTextLimits) {
  struct Case {
    std::string name, paste;
    bool staged;
  };
  const std::vector<Case> cases = {
      {"4096 bytes", std::string(4096, 'a'), false},
      {"4097 bytes", std::string(4097, 'a'), true},
      {"64 lines", Lines(64), false},
      {"65 lines", Lines(65), true},
      {"64 lines of CR LF", [] {
         std::string s;
         for (int i = 0; i < 63; ++i) s += "l\r\n";
         return s + "l";
       }(), false},
      {"65 lines with lone CR", Lines(64) + "\rl", true},
  };
  for (const Case& c : cases) {
    PasteRig rig;
    const std::string line = "say " + c.paste;
    const PasteResolution r = resolvePaste(rig.IO(), line, static_cast<int>(line.size()), c.paste);
    if (!c.staged) {
      EXPECT_EQ(r.line, line) << c.name;
      EXPECT_EQ(r.tag, "") << c.name;
      EXPECT_TRUE(rig.uploads.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(rig.staged.size(), 1u) << c.name;
    EXPECT_EQ(rig.staged[0], c.paste);
    ASSERT_EQ(rig.uploads.size(), 1u) << c.name;
    EXPECT_EQ(rig.uploads[0].first, rig.Dest("txt"));
    EXPECT_EQ(rig.uploads[0].second, c.paste);
    EXPECT_EQ(r.tag, "[text: ~/.vantel/" + rig.Dest("txt") + "]");
    EXPECT_EQ(r.line, "say \n" + r.tag) << c.name;
    EXPECT_EQ(r.tag_start, 5);
    EXPECT_EQ(r.cur, static_cast<int>(r.line.size()));
  }
}

TEST(ResolvePaste, FileSizeAroundTheAsyncLimit) {
  PasteRig rig;
  PasteIO io = rig.IO();
  io.uploadPath = [](const std::string& rel) { return "/home/u/.vantel/" + rel; };
  io.resumeDest = [](const std::string&, const std::string&) { return std::string(".tmp/earlier/paste-9-x.bin"); };
  const std::string whole = rig.File("whole.BIN", 100);
  PasteResolution r = resolvePaste(io, whole, static_cast<int>(whole.size()), whole);
  ASSERT_EQ(rig.uploads.size(), 1u);
  EXPECT_EQ(rig.uploads[0].first, rig.Dest("bin"));
  EXPECT_EQ(rig.uploads[0].second.size(), 100u);
  EXPECT_EQ(r.line, "[file: /home/u/.vantel/" + rig.Dest("bin") + "]");
  EXPECT_TRUE(rig.streams.empty());

  const std::string big = rig.File("big.bin", 101);
  r = resolvePaste(io, big, static_cast<int>(big.size()), big);
  ASSERT_EQ(rig.streams.size(), 1u);
  EXPECT_EQ(rig.streams[0], std::make_pair(big, std::string(".tmp/earlier/paste-9-x.bin")));
  EXPECT_EQ(r.line, "[file: /home/u/.vantel/.tmp/earlier/paste-9-x.bin]");
  EXPECT_EQ(rig.uploads.size(), 1u);
}

TEST(ResolvePaste, TextStaysText) {
  PasteRig rig;
  const std::string f = rig.File("a.txt", 3);
  const std::vector<std::string> pastes = {"a.txt", rig.dir.Join("missing.txt"), f + "\n" + f, "hello"};
  for (const std::string& p : pastes) {
    const PasteResolution r = resolvePaste(rig.IO(), "x" + p, static_cast<int>(p.size()) + 1, p);
    EXPECT_EQ(r.line, "x" + p);
    EXPECT_EQ(r.cur, static_cast<int>(p.size()) + 1);
    EXPECT_EQ(r.tag, "");
    EXPECT_EQ(r.feedback, "");
  }
  EXPECT_TRUE(rig.uploads.empty());
}

TEST(ResolvePaste, AnUnreadableFileIsDecidedAsText) {
  PasteRig rig;
  PasteIO io = rig.IO();
  io.readFile = [](const std::string&) -> base::Result<std::string> { return base::Errorf("read: denied"); };
  const std::string f = rig.File("a.txt", 3);
  const PasteResolution r = resolvePaste(io, f, static_cast<int>(f.size()), f);
  EXPECT_EQ(r.line, f);
  EXPECT_EQ(r.feedback, "");
  EXPECT_TRUE(rig.uploads.empty());
}

TEST(ResolvePaste, FailuresKeepTheLineAndSaySo) {
  struct Case {
    std::string name;
    base::Error upload, stage;
    bool file;
    std::string feedback;
  };
  const std::vector<Case> cases = {
      {"busy file", kErrUploadBusy, {}, true, "upload already in progress — pasted as text"},
      {"busy text", {}, kErrUploadBusy, false, "upload already in progress — pasted as text"},
      {"down file", kErrNotConnected, {}, true, "paste upload failed: not connected"},
      {"down text", kErrNotConnected, {}, false, "paste upload failed: not connected"},
      {"staging", {}, base::Errorf("mkdir x: permission denied"), false,
       "paste staging failed: mkdir x: permission denied"},
  };
  for (const Case& c : cases) {
    PasteRig rig;
    rig.upload_err = c.upload;
    rig.stage_err = c.stage;
    const std::string paste = c.file ? rig.File("f.png", 5) : std::string(5000, 'q');
    const std::string line = "ab" + paste;
    const PasteResolution r = resolvePaste(rig.IO(), line, static_cast<int>(line.size()), paste);
    EXPECT_EQ(r.line, line) << c.name;
    EXPECT_EQ(r.feedback, c.feedback) << c.name;
    EXPECT_EQ(r.tag, "") << c.name;
  }
}

TEST(RefSplice, Newlines) {
  struct Case {
    std::string before, after, line;
    int start, cur;
  };
  const std::vector<Case> cases = {
      {"", "", "[file: /r/a]", 0, 12},
      {"text", "", "text\n[file: /r/a]", 5, 17},
      {"", "rest", "[file: /r/a]\nrest", 0, 12},
      {"a\n", "\nb", "a\n[file: /r/a]\nb", 2, 14},
      {"a", "b", "a\n[file: /r/a]\nb", 2, 14},
  };
  for (const Case& c : cases) {
    const PasteResolution r = refSplice(c.before, c.after, "file", "/r/a");
    EXPECT_EQ(r.line, c.line) << c.before << "|" << c.after;
    EXPECT_EQ(r.tag, "[file: /r/a]");
    EXPECT_EQ(r.tag_start, c.start) << c.before << "|" << c.after;
    EXPECT_EQ(r.tag_len, 12);
    EXPECT_EQ(r.cur, c.cur) << c.before << "|" << c.after;
  }
}

TEST(AsyncMax, DefaultAndCap) {
  client_config::Config cfg;
  const std::vector<std::pair<std::int64_t, std::int64_t>> cases = {
      {0, 8388608}, {-5, 8388608}, {1000, 1000}, {10485760, 10485760}, {10485761, 10485760}, {20971520, 10485760},
  };
  for (const auto& [set, want] : cases) {
    cfg.AsyncUploadBytes = set;
    EXPECT_EQ(asyncMaxFor(cfg), want) << set;
  }
}

TEST(PasteFeedback, Texts) {
  EXPECT_EQ(pasteFailFeedback("upload", base::Errorf("wrap: %w", kErrUploadBusy)),
            "upload already in progress — pasted as text");
  EXPECT_EQ(pasteFailFeedback("staging", base::Errorf("boom")), "paste staging failed: boom");
  EXPECT_EQ(pasteUploadFailFeedback(base::Errorf("x: %w", kErrCancelled)), "upload cancelled");
  EXPECT_EQ(pasteUploadFailFeedback(base::Errorf("rejected: disk full")), "paste upload: rejected: disk full");
}

TEST(TransferTexts, SizesAndProgress) {
  const std::vector<std::pair<std::int64_t, std::string>> sizes = {
      {0, "0B"},       {512, "512B"},       {1024, "1K"},          {1536, "1.5K"},
      {1048576, "1M"}, {1572864, "1.5M"},   {1073741824, "1.0G"},  {1099511627776, "1.0T"},
  };
  for (const auto& [n, want] : sizes) EXPECT_EQ(formatSize(n), want) << n;
  EXPECT_EQ(transferProgressTag("uploading…", 512, 0), "uploading… 512B");
  EXPECT_EQ(transferProgressTag("uploading…", 1048576, 4194304), "uploading… 25% (1M/4M)");
}

}  // namespace
}  // namespace vantel::paste_rules

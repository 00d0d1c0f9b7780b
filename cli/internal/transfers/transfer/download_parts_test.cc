#include "cli/internal/transfers/transfer/download_parts.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "base/files.h"
#include "base/testing.h"

namespace vantel::transfer {
namespace download_parts_test {
namespace {

struct StringWriter final : base::Writer {
  base::Error Write(std::string_view d) override {
    out += d;
    return {};
  }
  std::string out;
};

TEST(DownloadParts, TheResumeOffsetIsThePartsLengthOnlyForTheSameFile) {
  vantel::testing::TempDir home;
  const protocol::DownloadMeta meta{.kind = "file", .name = "f", .size = 10, .mtime = 7};
  base::Result<ResumePoint> none = DownloadResumeOffset(home.path(), "/r/f", meta);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->offset, 0);
  const DownloadPaths p = DownloadPartPath(home.path(), none->id);
  ASSERT_FALSE(base::MkdirAll(base::filepath::Dir(p.part), 0700));
  ASSERT_FALSE(base::WriteFile(p.part, "0123"));
  ASSERT_FALSE(WriteDownloadSidecar(home.path(), none->id, {.path = "/r/f", .size = 10, .mtime = 7}));
  base::Result<ResumePoint> held = DownloadResumeOffset(home.path(), "/r/f", meta);
  ASSERT_TRUE(held.ok());
  EXPECT_EQ(held->offset, 4);
  struct stat st {};
  ASSERT_EQ(::stat(p.sidecar.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A record of another size: the stale pair goes, the download starts over.
  ASSERT_FALSE(WriteDownloadSidecar(home.path(), none->id, {.path = "/r/f", .size = 11, .mtime = 7}));
  base::Result<ResumePoint> stale = DownloadResumeOffset(home.path(), "/r/f", meta);
  ASSERT_TRUE(stale.ok());
  EXPECT_EQ(stale->offset, 0);
  EXPECT_NE(::stat(p.part.c_str(), &st), 0);
  EXPECT_NE(::stat(p.sidecar.c_str(), &st), 0);
}

TEST(DownloadParts, UniqueNameAndTheCommitTakeTheNextFreeName) {
  vantel::testing::TempDir dir;
  EXPECT_EQ(*UniqueName(dir.path(), "report.pdf"), "report.pdf");
  ASSERT_FALSE(base::WriteFile(dir.Join("report.pdf"), "old"));
  ASSERT_FALSE(base::WriteFile(dir.Join("report (1).pdf"), "old"));
  EXPECT_EQ(*UniqueName(dir.path(), "report.pdf"), "report (2).pdf");
  EXPECT_EQ(*UniqueName(dir.path(), ".profile"), ".profile");
  ASSERT_FALSE(base::WriteFile(dir.Join(".profile"), "x"));
  EXPECT_EQ(*UniqueName(dir.path(), ".profile"), " (1).profile");
  // Taken meanwhile: the commit never replaces, it moves on.
  ASSERT_FALSE(base::WriteFile(dir.Join("new"), "new"));
  base::Result<std::string> to = CommitNoReplace(dir.Join("new"), dir.path(), "report.pdf");
  ASSERT_TRUE(to.ok()) << to.error().Text();
  EXPECT_EQ(*to, dir.Join("report (2).pdf"));
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(dir.Join("report.pdf")), "old");
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(*to), "new");
}

TEST(DownloadParts, SanitizeBaseTurnsControlsIntoUnderscoresAndRefusesPaths) {
  struct Case {
    std::string in;
    std::string want;  // empty: refused with err
    std::string err;
  } cases[] = {
      {"report.pdf", "report.pdf", ""},
      {"a\nb.txt", "a_b.txt", ""},
      {"a\x1b[31mb", "a_[31mb", ""},
      {"del\x7f", "del_", ""},
      {"c1\xc2\x9b", "c1_", ""},
      {"bidi\xe2\x80\xaetxt.exe", "bidi_txt.exe", ""},
      {"  ", "", "transfer: empty base name"},
      {"..", "", "transfer: invalid base name \"..\""},
      {"a/b", "", "transfer: base name contains path separator: \"a/b\""},
      {"a\\b", "", "transfer: base name contains path separator: \"a\\\\b\""},
  };
  for (const Case& c : cases) {
    base::Result<std::string> r = SanitizeBase(c.in);
    if (c.want.empty()) {
      ASSERT_FALSE(r.ok()) << c.in;
      EXPECT_EQ(r.error().Text(), c.err);
    } else {
      ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().Text();
      EXPECT_EQ(*r, c.want);
    }
  }
}

TEST(DownloadParts, FitNameCutsTheStemAndKeepsTheExtension) {
  EXPECT_EQ(FitName("short.txt", 20), "short.txt");
  const std::string cut = FitName(std::string(250, 'n') + ".bin", 20);
  EXPECT_EQ(cut.size(), 235u);
  EXPECT_TRUE(cut.ends_with("n.bin"));
  // A code point is never split.
  std::string wide;
  for (int i = 0; i < 120; ++i) wide += "\xc3\xa9";
  const std::string w = FitName(wide + ".md", 20);
  EXPECT_LE(w.size(), 235u);
  EXPECT_EQ((w.size() - 3) % 2, 0u);
  EXPECT_TRUE(w.ends_with(".md"));
}

TEST(DownloadParts, ChunksArePassedOnOnlyWithinTheMetaAndTheCap) {
  const protocol::DownloadMeta file{.kind = "file", .size = 10};
  const protocol::DownloadMeta dir{.kind = "dir", .size = 10};
  struct Case {
    const protocol::DownloadMeta* meta;
    std::int64_t received, offset, cap;
    std::string err;
  } cases[] = {
      {&file, 4, 6, 0, ""},
      {&file, 5, 6, 0, "download: received exceeds meta size: received 11, meta size 10"},
      {&dir, 50, 0, 0, ""},
      {&dir, 50, 0, 49, "download: received 50 exceeds max 49"},
      {&file, 10, 0, 10, ""},
      {&file, -1, 0, 0, "download: receive counter overflow"},
  };
  for (const Case& c : cases) {
    StringWriter w;
    base::Error err = writeDownloadChunk(w, "abcd", c.received, c.offset, c.cap, *c.meta);
    EXPECT_EQ(err ? err.Text() : std::string(), c.err) << c.received << "+" << c.offset;
    EXPECT_EQ(w.out, c.err.empty() ? "abcd" : "");
    if (c.err.find("meta size") != std::string::npos) {
      EXPECT_TRUE(base::Is(err, kErrReceivedExceedsMeta));
    }
  }
}

}  // namespace
}  // namespace download_parts_test
}  // namespace vantel::transfer

// The verb's naming rules and failure lines, on their own.
#include "cli/verbs/sessions_upload/sessions_upload.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/testing.h"
#include "cli/internal/transfers/transfer/transfer_errors.h"

namespace vantel::verbs::sessions_upload {
namespace sessions_upload_test {
namespace {

// The stem comes back unsanitised ("My Report") while the extension is already cleaned (".t t"
// gives ".t_t"). A leading dot does not start an extension, as .bashrc would be left with an empty
// stem.
TEST(SplitUploadExt, KeepsAShortExtensionSanitised) {
  struct Case {
    std::string name;
    bool keep;
    std::string stem, ext;
  } cases[] = {
      {"My Report.pdf", true, "My Report", ".pdf"},
      {"a.t t", true, "a", ".t_t"},
      {"archive.tar.gz", true, "archive.tar", ".gz"},
      {".bashrc", true, ".bashrc", ""},
      {"Makefile", true, "Makefile", ""},
      {"x.abcdefghijklmno", true, "x", ".abcdefghijklmno"},       // 16 bytes with the dot
      {"x.abcdefghijklmnop", true, "x.abcdefghijklmnop", ""},     // 17: not split
      {"proj.d", false, "proj.d", ""},
  };
  for (const Case& c : cases) {
    auto [stem, ext] = splitUploadExt(c.name, c.keep);
    EXPECT_EQ(stem, c.stem) << c.name;
    EXPECT_EQ(ext, c.ext) << c.name;
  }
}

TEST(UniqueUploadBase, TheSuffixFollowsTheStemWithinTheLimit) {
  EXPECT_EQ(uniqueUploadBase("My Report.pdf", "0a1b2c3d", true), "My_Report-0a1b2c3d.pdf");
  EXPECT_EQ(uniqueUploadBase("x.abcdefghijklmnop", "0a1b2c3d", true), "x.abcdefghijklmnop-0a1b2c3d");
  const std::string base = uniqueUploadBase(std::string(300, 'n') + ".txt", "0a1b2c3d", true);
  // 230 bytes in all: 217 of the stem, 9 for "-0a1b2c3d" and 4 for ".txt". The cut falls on the
  // stem, so suffix and extension survive whole.
  EXPECT_EQ(base.size(), 229u + 1);
  EXPECT_TRUE(base.ends_with("-0a1b2c3d.txt"));

  // The time zone is pinned because the expected paths contain a date and an hour; 1741079100 is
  // 2025-03-04 09:05 in UTC.
  vantel::testing::ScopedEnv tz("TZ", "UTC");
  const base::Time at = base::Time::FromUnix(1741079100);
  EXPECT_EQ(uploadDestFor(at, "0a1b2c3d", "", "notes.txt", false, "v0.5.0"),
            "uploads/2025-03-04/09-05-notes-0a1b2c3d.txt");
  // An archive's name is not split, so "proj.d" stays whole before the suffix.
  EXPECT_EQ(uploadDestFor(at, "0a1b2c3d", "", "proj.d", true, "v0.5.0"), "uploads/2025-03-04/09-05-proj.d-0a1b2c3d/");
  EXPECT_EQ(uploadDestFor(at, "0a1b2c3d", "scratch", "notes.txt", false, "v0.5.0"),
            ".tmp/scratch/2025-03-04/paste-1741079100-0a1b2c3d.txt");
}

TEST(UploadFailureLine, TimeOutsAndFoldedWhiteSpace) {
  const base::Error idle = transfer::IdleTimeout("upload", "no data from the daemon", std::chrono::seconds(60));
  // The time-out is found through two layers of wrapping, and the "try 2:" prefix does not reach
  // the line.
  EXPECT_EQ(uploadFailureLine(transfer::Broken(base::Errorf("try 2: %w", idle))),
            "upload timed out: no data from the daemon for 1m0s");
  // Outer white space is dropped and each inner run, here a newline with spaces and a tab, becomes
  // one space.
  EXPECT_EQ(uploadFailureLine(base::MakeError("  write:\n  broken\tpipe  ")), "write: broken pipe");
}

}  // namespace
}  // namespace sessions_upload_test
}  // namespace vantel::verbs::sessions_upload

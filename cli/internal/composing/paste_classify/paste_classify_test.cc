/*
 * Pins the text rules and the file rules of the paste helpers, mostly as tables of input and
 * expected result. The Classify tests pass in their own existence function, so they need no files
 * on disk. TrellUploadPath asks the system itself through realpath and stat, so the TrellDrop
 * fixture builds a real folder with files, a subfolder and a link that leads out of it.
 */
#include "cli/internal/composing/paste_classify/paste_classify.h"

#include <unistd.h>

#include <set>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/strings.h"
#include "base/testing.h"

namespace vantel::paste_classify {
namespace paste_classify_test {
namespace {

struct ClassifyCase {
  std::string name;
  std::string paste;
  PasteKind kind;
  std::string path;
};

TEST(Classify, Table) {
  // Some refused rows use names that are listed here, such as "/home/u/My File.png" in the
  // bare-space row, so they are refused for the form of the text and not for a missing file.
  const std::set<std::string> files = {"/home/u/notes.txt", "/home/u/My File.png", "/tmp/a.log", "/x",
                                       "/home/u/a\\b"};
  const ExistsFn exists = [&](const std::string& p) { return files.count(p) > 0; };
  // These are C++ literals: "a\\\\b" is a paste with two backslashes, which unescape to the single
  // one in files.
  const std::vector<ClassifyCase> cases = {
      {"trimmed path", "  /home/u/notes.txt \n", PasteFile, "/home/u/notes.txt"},
      {"missing file", "/home/u/gone.txt", PasteText, ""},
      {"relative path", "home/u/notes.txt", PasteText, ""},
      {"file url with escape", "file:///home/u/My%20File.png", PasteFile, "/home/u/My File.png"},
      {"file url localhost", "file://localhost/x", PasteFile, "/x"},
      {"file url other host", "file://otherhost/x", PasteText, ""},
      {"file url other host is not tried as a path", "file://otherhost/home/u/notes.txt", PasteText, ""},
      {"backslash space", "/home/u/My\\ File.png", PasteFile, "/home/u/My File.png"},
      {"bare space", "/home/u/My File.png", PasteText, ""},
      {"tab", "/home/u/My\tFile.png", PasteText, ""},
      {"escaped backslash", "/home/u/a\\\\b", PasteFile, "/home/u/a\\b"},
      {"agent reference", "read /tmp/a.log (12 lines)", PasteFile, "/tmp/a.log"},
      {"agent reference relative", "read a.log (12 lines)", PasteText, ""},
      {"two lines naming files", "/tmp/a.log\n/x", PasteText, ""},
      {"carriage return inside", "/tmp/a.log\r/x", PasteText, ""},
      {"empty", "   ", PasteText, ""},
      {"invalid utf-8", "/x\xff", PasteText, ""},
  };
  for (const ClassifyCase& c : cases) {
    const Classified got = Classify(c.paste, exists);
    EXPECT_EQ(got.kind, c.kind) << c.name;
    EXPECT_EQ(got.path, c.path) << c.name;
  }
}

TEST(Classify, TooLongForAnyPathIsTextButBlanksAroundDoNotCount) {
  std::string asked;
  // Accepts every path and records it, so PasteText below can come only from the text rules, and
  // asked shows whether a path got this far.
  const ExistsFn exists = [&](const std::string& p) {
    asked = p;
    return true;
  };
  EXPECT_EQ(Classify("/" + std::string(20000, 'a'), exists).kind, PasteText);
  EXPECT_EQ(asked, "") << "no file test for a text no path can be";
  // 40002 bytes in all, but the ASCII blanks are stripped before the length is judged, leaving
  // "/x".
  const Classified c = Classify(std::string(20000, ' ') + "/x" + std::string(20000, '\n'), exists);
  EXPECT_EQ(c.kind, PasteFile);
  EXPECT_EQ(c.path, "/x");
}

// nullptr makes an empty std::function, which Classify has to test before calling.
TEST(Classify, NoExistenceTestIsText) { EXPECT_EQ(Classify("/x", nullptr).kind, PasteText); }

TEST(PathCommandContext, Table) {
  EXPECT_TRUE(PathCommandContext("/upload "));
  EXPECT_TRUE(PathCommandContext("   /download x"));
  EXPECT_FALSE(PathCommandContext("/upload"));
  EXPECT_FALSE(PathCommandContext("\t/upload "));
  EXPECT_FALSE(PathCommandContext("say /upload "));
}

TEST(ExtFromPath, Table) {
  // Only the last dot of the last element counts, and a trailing slash is dropped first, so
  // "/x/dir.d/" gives "d".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {".bashrc", ""},     {"/x/photo.JPEG", "jpeg"}, {"photo.PNG", "png"}, {"a.tar.gz", "gz"},
      {"name.", ""},       {"", ""},                  {"/x/dir.d/", "d"},   {"/x/noext", ""},
      {"/x/.profile", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(ExtFromPath(in), want) << in;
}

TEST(TenantPath, DateSecondsIdAndExtension) {
  const base::Time t = base::Time::Date(2026, 12, 14, 5, 0, 0);
  const std::string secs = std::to_string(t.Unix());
  EXPECT_EQ(TenantPath(t, "png", "0123456789abcdef"), ".tmp/2026-12-14/paste-" + secs + "-0123456789abcdef.png");
  EXPECT_EQ(TenantPath(t, "", "0123456789abcdef"), ".tmp/2026-12-14/paste-" + secs + "-0123456789abcdef");
  // A local time late in the day is still dated by UTC.
  const base::Time east = base::Time::Date(2026, 12, 15, 1, 30, 0, 0, 3 * 3600);
  // 01:30 at three hours east is 22:30 UTC on the day before, hence the 14th.
  EXPECT_TRUE(TenantPath(east, "txt", "x").starts_with(".tmp/2026-12-14/")) << TenantPath(east, "txt", "x");
}

TEST(CountLines, Table) {
  // Order decides what a pair is: "\r\n" is one line end and gives 2, while "\n\r" is two and
  // gives 3.
  const std::vector<std::pair<std::string, int64_t>> cases = {
      {"", 1}, {"a", 1}, {"a\r\nb\rc\n", 4}, {"\n", 2}, {"\r", 2}, {"\r\n", 2}, {"\n\r", 3}, {"a\nb", 2},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(countLines(in), want) << base::strings::TrimSpace(in);
}

TEST(IsStrictlyUnder, Table) {
  EXPECT_TRUE(isStrictlyUnder("/r/a", "/r"));
  EXPECT_TRUE(isStrictlyUnder("/r/a/b", "/r/"));
  EXPECT_FALSE(isStrictlyUnder("/r", "/r"));
  EXPECT_FALSE(isStrictlyUnder("/r/", "/r"));
  EXPECT_FALSE(isStrictlyUnder("/rx/a", "/r"));
  // Cleaned to "/a" before the comparison, so the "/r/" at the front does not help.
  EXPECT_FALSE(isStrictlyUnder("/r/../a", "/r"));
  EXPECT_FALSE(isStrictlyUnder("/a", "/r"));
  EXPECT_TRUE(isStrictlyUnder("/a", "/"));
}

class TrellDrop : public ::testing::Test {
 protected:
  void SetUp() override {
    char buf[4096];
    // The temporary folder may itself lie behind a link. TrellUploadPath compares a resolved path
    // with the root as given, so root_ has to be built from the resolved base.
    ASSERT_NE(::realpath(dir_.path().c_str(), buf), nullptr);
    base_ = buf;
    root_ = base_ + "/uploads";
    ASSERT_FALSE(base::MkdirAll(root_ + "/sub"));
    ASSERT_FALSE(base::WriteFile(root_ + "/sub/a b.png", "x"));
    ASSERT_FALSE(base::WriteFile(base_ + "/outside.txt", "x"));
    ASSERT_FALSE(base::Symlink(base_ + "/outside.txt", root_ + "/link.txt"));
    ASSERT_FALSE(base::WriteFile(root_ + "/in.txt", "x"));
  }
  testing::TempDir dir_;
  std::string base_, root_;
};

TEST_F(TrellDrop, Table) {
  const std::string in = root_ + "/sub/a b.png";
  // The blank in the name needs the quotes: unquoted, plainPath would refuse it.
  EXPECT_EQ(TrellUploadPath("'" + in + "'", root_), in);
  EXPECT_EQ(TrellUploadPath("\"" + in + "\"", root_), in);
  EXPECT_EQ(TrellUploadPath(" " + root_ + "/in.txt\n", root_), root_ + "/in.txt");
  // root_ begins with a slash, so the URL has three and its host is empty.
  EXPECT_EQ(TrellUploadPath("file://" + root_ + "/in.txt", root_), root_ + "/in.txt");
  EXPECT_EQ(TrellUploadPath(root_ + "/link.txt", root_), std::nullopt) << "a link pointing outside";
  EXPECT_EQ(TrellUploadPath(root_, root_), std::nullopt) << "the folder itself";
  EXPECT_EQ(TrellUploadPath(root_ + "/sub", root_), std::nullopt) << "a folder inside";
  EXPECT_EQ(TrellUploadPath(base_ + "/outside.txt", root_), std::nullopt);
  EXPECT_EQ(TrellUploadPath(root_ + "/in.txt", ""), std::nullopt);
  EXPECT_EQ(TrellUploadPath(root_ + "/in.txt\n" + root_ + "/in.txt", root_), std::nullopt);
  // The inner quote makes stripQuotes give up; the text then goes to candidatePath with its
  // leading quote still on, so it cannot yield a path that begins with a slash.
  EXPECT_EQ(TrellUploadPath("'" + root_ + "/in'.txt'", root_), std::nullopt);
}

}  // namespace
}  // namespace paste_classify_test
}  // namespace vantel::paste_classify

/*
 * Exercises saveUnlocked against a real temporary folder: modes, backup rotation, dated copies,
 * pruning, refusals and a failing rename. The SafeSave fixture gives each test a path whose parent
 * folders do not yet exist and a fake clock installed as the process default, so a test controls
 * the day a dated copy is named for. Saved writes a record and hands back the file's text, which
 * tests compare with the backups. Tests that expect a failure call saveUnlocked directly, and
 * those about refusals collect the report lines through ScopedRefusalReporter.
 */
#include "cli/internal/config/client_config/save.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/clock.h"
#include "base/files.h"
#include "base/testing.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/client_config/client_config.h"

namespace vantel::client_config {
namespace save_test {
namespace {

mode_t ModeOf(const std::string& path) {
  base::Result<base::FileInfo> st = base::Stat(path);
  EXPECT_TRUE(st.ok()) << path;
  return st.ok() ? st->mode : 0;
}

bool Exists(const std::string& path) {
  base::Result<base::FileInfo> st = base::Lstat(path);
  return st.ok() && st->exists;
}

BoxPref Box(const std::string& id, const std::string& fp, std::vector<std::string> users = {}) {
  BoxPref b;
  b.ID = id;
  b.GatewayFP = fp;
  for (const std::string& u : users) b.Users.push_back(UserPref{u, false, "", {}});
  return b;
}

class SafeSave : public ::testing::Test {
 protected:
  SafeSave() : clock_(base::Time::Date(2026, 3, 10, 12, 0, 0)), useClock_(clock_) {}
  std::string Saved(Config& c) {
    base::Error err = saveUnlocked(path_, c);
    EXPECT_TRUE(err.ok()) << err.Text();
    return testing::ReadFileOrEmpty(path_);
  }
  std::string Dated() const { return path_ + "." + clock_.Now().Local().FormatDate(); }

  testing::TempDir dir_;
  std::string path_ = dir_.Join("home/.vantel/config.json");
  // Declared before useClock_, which is built from it: members are built in this order and
  // destroyed in reverse, so the override ends while the clock still exists.
  mutable base::FakeClock clock_;
  base::ScopedDefaultClock useClock_;
};

TEST_F(SafeSave, FirstSaveMakesPrivateFolderAndFileUnderAnyUmask) {
  // Mask 000 strips nothing, so the modes must be asked for explicitly; 077 strips group and other
  // bits, which 0600 and 0700 do not have.
  for (mode_t mask : {mode_t(000), mode_t(077)}) {
    ASSERT_TRUE(base::RemoveAll(dir_.Join("home")).ok());
    const mode_t old = ::umask(mask);
    Config c;
    c.Autostart = false;
    const std::string text = Saved(c);
    ::umask(old);
    EXPECT_EQ(text, R"({"autostart":false})");
    EXPECT_EQ(ModeOf(path_), 0600u);
    EXPECT_EQ(ModeOf(dir_.Join("home/.vantel")), 0700u);
    EXPECT_EQ(ModeOf(dir_.Join("home")), 0700u);
    EXPECT_FALSE(Exists(path_ + ".1"));
  }
}

TEST_F(SafeSave, BackupsRotateOnlyOnRealChange) {
  Config c;
  std::vector<std::string> versions;
  for (int i = 1; i <= 4; ++i) {
    // The fourth save leaves 4 in the file, 3 in .1, 2 in .2 and 1 in .3.
    c.MaxCarriers = i;
    versions.push_back(Saved(c));
  }
  Saved(c);  // the same bytes again: nothing rotates
  EXPECT_EQ(testing::ReadFileOrEmpty(path_), versions[3]);
  EXPECT_EQ(testing::ReadFileOrEmpty(path_ + ".1"), versions[2]);
  EXPECT_EQ(testing::ReadFileOrEmpty(path_ + ".2"), versions[1]);
  EXPECT_EQ(testing::ReadFileOrEmpty(path_ + ".3"), versions[0]);
  for (const char* suffix : {".1", ".2", ".3"}) EXPECT_EQ(ModeOf(path_ + suffix), 0600u);
  EXPECT_FALSE(Exists(path_ + ".4"));
  base::Result<std::vector<std::string>> names = base::Readdir(base::filepath::Dir(path_));
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(names->size(), 4u);  // no temporary files, no dated copy
}

TEST_F(SafeSave, DatedCopyBeforeTheFirstRemovingSaveOfTheDay) {
  Config c;
  c.BoxSet["aaaa0001"] = Box("aaaa0001", "fp1", {"u1", "u2"});
  const std::string first = Saved(c);
  c.BoxSet["aaaa0002"] = Box("aaaa0002", "fp2");  // only adds
  const std::string second = Saved(c);
  EXPECT_FALSE(Exists(Dated()));
  c.BoxSet["aaaa0001"].Users.pop_back();  // drops a user
  Saved(c);
  // The copy holds the file as it was just before the user vanished, not the first version.
  EXPECT_EQ(testing::ReadFileOrEmpty(Dated()), second);
  EXPECT_EQ(ModeOf(Dated()), 0600u);
  c.RemoveBox("aaaa0002");  // another removal the same day keeps the copy
  Saved(c);
  EXPECT_EQ(testing::ReadFileOrEmpty(Dated()), second);
  // On the next day the dated name changes, so the removal below makes a second copy.
  clock_.Advance(base::kHour * 24);
  c.BoxSet["aaaa0001"].GatewayFP.clear();
  c.BoxSet["aaaa0001"].Users.clear();  // now empty: pruned by the save
  EXPECT_EQ(Saved(c), "{}");
  EXPECT_TRUE(Exists(Dated()));
}

TEST_F(SafeSave, PruningDropsEmptyBoxesWithTheirDismissals) {
  Config c;
  c.BoxSet["aaaa0001"] = Box("aaaa0001", "");
  // A name alone does not keep a box alive: with no route key or user it is pruned, and the
  // dismissal that points to it goes too.
  c.BoxSet["aaaa0001"].Name = "only a name";
  c.BoxSet["aaaa0002"] = Box("aaaa0002", "fp2");
  c.MergeDismissals = {{"fpx", "aaaa0001", {}}, {"fpy", "aaaa0002", {}}};
  EXPECT_EQ(Saved(c), R"({"boxes":{"aaaa0002":{"id":"aaaa0002","gateway_fp":"fp2"}},)"
                      R"("merge_dismissals":[{"gateway_fp":"fpy","box_id":"aaaa0002"}]})");
}

TEST_F(SafeSave, UnreadableFileIsNeverOverwrittenAndReportedOnce) {
  std::vector<std::string> lines;
  ScopedRefusalReporter report([&lines](std::string_view line) { lines.emplace_back(line); });
  ASSERT_TRUE(base::MkdirAll(base::filepath::Dir(path_)).ok());
  ASSERT_TRUE(base::WriteFile(path_, "{not json").ok());
  Config c;
  c.Autostart = false;
  // Each try must fail, but the reporter's once-per-process flag lets just the first one print.
  for (int i = 0; i < 3; ++i) {
    base::Error err = saveUnlocked(path_, c);
    ASSERT_FALSE(err.ok());
    EXPECT_TRUE(base::Is(err, kErrConfigUnreadable));
    EXPECT_EQ(err.Text().rfind("config exists but cannot be read; not saving over it: ", 0), 0u) << err.Text();
  }
  EXPECT_EQ(testing::ReadFileOrEmpty(path_), "{not json");
  EXPECT_FALSE(Exists(path_ + ".1"));
  ASSERT_EQ(lines.size(), 1u);
  const std::string program(build_channel::Names().Client);
  EXPECT_EQ(lines[0].rfind(program + ": " + path_ + " not saved: config exists but cannot be read", 0), 0u) << lines[0];
  EXPECT_EQ(lines[0].back(), '\n');

  // A record whose own load failed is refused the same way.
  Config failed;
  // The load fails while the file is still broken; making the file readable afterwards must not
  // help, because the record keeps its load error.
  EXPECT_TRUE(LoadFromWithEnv(path_, "", failed));
  ASSERT_TRUE(base::WriteFile(path_, "{}").ok());
  EXPECT_TRUE(base::Is(saveUnlocked(path_, failed), kErrConfigUnreadable));
  EXPECT_EQ(testing::ReadFileOrEmpty(path_), "{}");
  EXPECT_EQ(lines.size(), 1u);
}

TEST_F(SafeSave, RefusalReportIsSafeToDraw) {
  std::vector<std::string> lines;
  ScopedRefusalReporter report([&lines](std::string_view line) { lines.emplace_back(line); });
  // The folder name carries an escape, a bell and a newline, each of which must come out as a
  // question mark.
  const std::string path = dir_.Join("e\x1b]0;title\x07\n/config.json");
  ASSERT_TRUE(base::MkdirAll(base::filepath::Dir(path)).ok());
  ASSERT_TRUE(base::WriteFile(path, "{not json").ok());
  Config c;
  EXPECT_TRUE(base::Is(saveUnlocked(path, c), kErrConfigUnreadable));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].find_first_of("\x1b\x07"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find('\n'), lines[0].size() - 1) << lines[0];
  EXPECT_NE(lines[0].find("e?]0;title?" "?/config.json not saved: "), std::string::npos) << lines[0];
}

TEST_F(SafeSave, FailedRotationKeepsTheOldFile) {
  Config c;
  c.MaxCarriers = 1;
  const std::string first = Saved(c);
  // Installed after the first save, since the override refuses each rename. The rotation's first
  // rename then fails with an error other than not-found, so the save stops before the file is
  // replaced.
  base::ScopedRenameOverride fail([](const std::string&, const std::string&) {
    return base::Error::New("rename refused");
  });
  c.MaxCarriers = 2;
  EXPECT_FALSE(saveUnlocked(path_, c).ok());
  EXPECT_EQ(testing::ReadFileOrEmpty(path_), first);
  base::Result<std::vector<std::string>> names = base::Readdir(base::filepath::Dir(path_));
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(*names, std::vector<std::string>{"config.json"});
}

}  // namespace
}  // namespace save_test
}  // namespace vantel::client_config

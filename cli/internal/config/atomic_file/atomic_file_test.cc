#include "cli/internal/config/atomic_file/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/files.h"
#include "base/testing.h"

namespace vantel::atomic_file {
namespace atomic_file_test {
namespace {

TEST(AtomicFileWrite, ReplacesWithMode0600AndLeavesNothingBehind) {
  for (bool durable : {false, true}) {
    for (mode_t mask : {mode_t(000), mode_t(077)}) {
      testing::TempDir dir;
      const std::string path = dir.Join("records.json");
      ASSERT_TRUE(base::WriteFile(path, "old", 0644).ok());
      const mode_t old = ::umask(mask);
      base::Error err = write(path, "new", durable);
      ::umask(old);
      ASSERT_TRUE(err.ok()) << err.Text();
      EXPECT_EQ(testing::ReadFileOrEmpty(path), "new");
      base::Result<base::FileInfo> st = base::Stat(path);
      ASSERT_TRUE(st.ok());
      EXPECT_EQ(st->mode, 0600u);
      base::Result<std::vector<std::string>> names = base::Readdir(dir.path());
      ASSERT_TRUE(names.ok());
      EXPECT_EQ(*names, std::vector<std::string>{"records.json"});
    }
  }
}

TEST(AtomicFileWrite, MissingFolderFailsWithoutCreatingIt) {
  testing::TempDir dir;
  for (bool durable : {false, true}) {
    EXPECT_FALSE(write(dir.Join("nope/file"), "x", durable).ok());
    EXPECT_FALSE(base::Stat(dir.Join("nope"))->exists);
  }
}

TEST(AtomicFileWrite, FailedRenameLeavesTargetAndNoTemporary) {
  testing::TempDir dir;
  const std::string path = dir.Join("f");
  ASSERT_TRUE(base::WriteFile(path, "old").ok());
  base::ScopedRenameOverride fail([](const std::string&, const std::string&) {
    return base::Error::New("rename refused");
  });
  EXPECT_FALSE(write(path, "new", true).ok());
  EXPECT_EQ(testing::ReadFileOrEmpty(path), "old");
  base::Result<std::vector<std::string>> names = base::Readdir(dir.path());
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(names->size(), 1u);
}

}  // namespace
}  // namespace atomic_file_test
}  // namespace vantel::atomic_file

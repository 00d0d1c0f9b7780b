// Re-verification of a version installed from a package verified for real,
// after the disk changed under it.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "base/files.h"
#include "base/format.h"
#include "base/testing.h"
#include "core/extension/extpkg_testutil.h"
#include "core/extension/registry.h"

namespace vantel::extension {
namespace {

class RegistryCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!standin::HaveTestKeys()) GTEST_SKIP() << "the build has no test key pairs";
    reg_ = Registry::Account(dir_.Join("extensions"));
    base::Result<Verified> v = Verify(keys_, Made({}));
    ASSERT_TRUE(v.ok()) << v.error().Text();
    ASSERT_TRUE(reg_.Place(*v, v->MakeReceipt(kScopeAccount, "", base::Time::Now(), {})).ok());
    ASSERT_FALSE(reg_.SetCurrent("notes", "1.2.0"));
    vdir_ = reg_.root + "/notes/1.2.0";
  }
  base::Error Check() {
    base::Result<Installed> in = reg_.Get("notes");
    if (!in.ok()) return in.error();
    return in->Check(keys_).error();
  }
  std::string At(const std::string& rel) const { return vdir_ + "/" + rel; }
  void Edit(const std::string& rel, const std::string& from, const std::string& to) {
    const std::string text = testing::ReadFileOrEmpty(At(rel));
    ASSERT_NE(text.find(from), std::string::npos) << rel;
    ASSERT_FALSE(base::WriteFile(At(rel), base::strings::ReplaceAll(text, from, to), 0644));
  }

  testing::TempDir dir_;
  Registry reg_;
  std::string vdir_;
  const Trust keys_ = Keys({"release"});
};

TEST_F(RegistryCheck, APristineVersionPasses) {
  EXPECT_FALSE(Check());
  // An empty folder no payload path needs is tolerated.
  ASSERT_FALSE(base::MkdirAll(At("files/empty"), 0700));
  EXPECT_FALSE(Check());
}

TEST_F(RegistryCheck, TheKeptEvidence) {
  ASSERT_EQ(::unlink(At("evidence/SHA256SUMS.txt.minisig").c_str()), 0);
  EXPECT_EQ(Check().Text(), At("evidence/SHA256SUMS.txt.minisig") + ": registry: lstat " +
                                At("evidence/SHA256SUMS.txt.minisig") + ": no such file or directory");
}

TEST_F(RegistryCheck, TheKeptZip) {
  std::string zip = testing::ReadFileOrEmpty(At("evidence/notes-1.2.0.zip"));
  zip[zip.size() / 2] ^= 1;
  ASSERT_FALSE(base::WriteFile(At("evidence/notes-1.2.0.zip"), zip, 0644));
  EXPECT_EQ(Check().Text(), "notes-1.2.0.zip: zip: checksum mismatch with the signed SHA256SUMS.txt");
}

TEST_F(RegistryCheck, TheReceiptsZipNameComesFirst) {
  for (const std::string zip : {"../pkg.zip", "a/pkg.zip"}) {
    Edit("receipt.json", "\"notes-1.2.0.zip\"", base::Quote(zip));
    EXPECT_EQ(Check().Text(), At("receipt.json") + ": registry: extension: untrusted file: names an unsafe zip");
    Edit("receipt.json", base::Quote(zip), "\"notes-1.2.0.zip\"");
  }
}

TEST_F(RegistryCheck, TheReceiptsDigest) {
  const std::string digest = reg_.Get("notes")->receipt.sha256;
  Edit("receipt.json", digest, std::string(64, '0'));
  EXPECT_EQ(Check().Text(), "receipt.sha256: zip: the entry's digest differs from the signed one");
}

TEST_F(RegistryCheck, ThePlacedTree) {
  ASSERT_EQ(::chmod(At("files").c_str(), 0720), 0);
  EXPECT_EQ(Check().Text(), At("files") + ": registry: extension: untrusted file: group- or other-writable");
  ASSERT_EQ(::chmod(At("files").c_str(), 0700), 0);
  ASSERT_EQ(::unlink(At("files/bin/tool").c_str()), 0);
  EXPECT_EQ(Check().Text(), At("files/bin/tool") + ": registry: extension: untrusted file: missing");
  ASSERT_EQ(::mkfifo(At("files/bin/tool").c_str(), 0755), 0);
  EXPECT_EQ(Check().Text(), At("files/bin/tool") + ": registry: extension: untrusted file: not a regular file");
  ASSERT_EQ(::unlink(At("files/bin/tool").c_str()), 0);
  ASSERT_EQ(::rmdir(At("files/bin").c_str()), 0);
  ASSERT_EQ(::rmdir(At("files").c_str()), 0);
  EXPECT_EQ(Check().Text(), At("files") + ": registry: lstat " + At("files") + ": no such file or directory");
}

TEST_F(RegistryCheck, OneFile) {
  base::Result<Installed> in = reg_.Get("notes");
  ASSERT_TRUE(in.ok());
  EXPECT_EQ(*in->CheckFile(keys_, "bin/tool"), At("files/bin/tool"));
  for (const std::string rel : {"a/../b", "bin/../bin/tool", "bin/other", "/bin/tool", "extension.json"}) {
    EXPECT_EQ(in->CheckFile(keys_, rel).error().Text(),
              rel + ": registry: extension: untrusted file: not a file of the package");
  }
  // A path only a changed extension.json names.
  Edit("extension.json", "\"bin/tool\"", "\"bin/tool\", \"bin/other\"");
  base::Result<Installed> changed = reg_.Get("notes");
  ASSERT_TRUE(changed.ok()) << changed.error().Text();
  EXPECT_EQ(changed->CheckFile(keys_, "bin/other").error().Text(),
            "bin/other: registry: extension: untrusted file: not a file of the signed package");
  EXPECT_EQ(changed->Check(keys_).error().Text(),
            At("extension.json") + ": registry: extension: untrusted file: differs from the signed extension.json");
  Edit("extension.json", "\"bin/tool\", \"bin/other\"", "\"bin/tool\"");

  // A folder on the way that is a link, even to the real thing.
  ASSERT_EQ(::rename(At("files/bin").c_str(), At("real-bin").c_str()), 0);
  ASSERT_EQ(::symlink(At("real-bin").c_str(), At("files/bin").c_str()), 0);
  EXPECT_EQ(in->CheckFile(keys_, "bin/tool").error().Text(),
            At("files/bin") + ": registry: extension: untrusted file: a symlink");
  ASSERT_EQ(::unlink(At("files/bin").c_str()), 0);
  ASSERT_EQ(::rename(At("real-bin").c_str(), At("files/bin").c_str()), 0);
  ASSERT_EQ(::chmod(At("files/bin/tool").c_str(), 0775), 0);
  EXPECT_EQ(in->CheckFile(keys_, "bin/tool").error().Text(),
            At("files/bin/tool") + ": registry: extension: untrusted file: group- or other-writable");
}

}  // namespace
}  // namespace vantel::extension

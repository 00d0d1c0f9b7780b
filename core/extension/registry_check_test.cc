// Re-verification of a version installed from a package verified for real,
// after the disk changed under it.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/files.h"
#include "base/format.h"
#include "base/testing.h"
#include "core/extension/extpkg_testutil.h"
#include "core/extension/registry.h"

namespace vantel::extension {
namespace registry_check_test {
namespace {

// Installs a package into a registry of its own in a temporary folder, spoils something on disk
// and compares the whole text of the error that comes back. Since that text names a path and a
// reason, it also shows which step of the check refused. Install sets reg_ and vdir_, and At,
// Flip, Edit and Check work through those two, so after a second Install they address the newer
// registry. Many tests undo their change and go on from a version that passes again, so spoiling
// and mending must match exactly.
class RegistryCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp, so nothing is installed, and gtest does not run the body of a
    // skipped test.
    if (!standin::HaveTestKeys()) GTEST_SKIP() << "the build has no test key pairs";
    Install("extensions", {});
  }
  // A package made with opts, placed as the current version of a registry
  // of its own under the test's folder.
  void Install(const std::string& root, const standin::CatalogOptions& opts) {
    reg_ = Registry::Account(dir_.Join(root));
    base::Result<Verified> v = Verify(keys_, Made(opts));
    // A failed ASSERT returns from this helper and not from the test that called it; vdir_ is set
    // last, so it then still names the version installed before.
    ASSERT_TRUE(v.ok()) << v.error().Text();
    // The receipt is made for the account scope because Place wants a receipt of its registry's
    // scope, and reg_ is an Account registry.
    ASSERT_TRUE(reg_.Place(*v, v->MakeReceipt(kScopeAccount, "", base::Time::Now(), {})).ok());
    // Get loads the version that `current` points at, so a placed version has to be made current
    // first. An Error is true when it holds a failure, hence ASSERT_FALSE for success.
    ASSERT_FALSE(reg_.SetCurrent("notes", "1.2.0"));
    vdir_ = reg_.root + "/notes/1.2.0";
  }
  // Flips the lowest bit of one byte. The same call a second time restores the file, which is how
  // tests mend it. A negative offset counts from the end: in a body of 100 bytes, -1 is index 99.
  void Flip(const std::string& rel, long at) {
    std::string body = testing::ReadFileOrEmpty(At(rel));
    ASSERT_FALSE(body.empty()) << rel;
    body[at < 0 ? body.size() + at : at] ^= 1;
    // The file's mode is read and handed back to the write: checkPlacedTree compares the mode
    // before the digest, so a changed mode would hide the checksum failure a test waits for.
    base::Result<base::FileInfo> info = base::Lstat(At(rel));
    ASSERT_TRUE(info.ok());
    ASSERT_FALSE(base::WriteFile(At(rel), body, info->mode & 0777));
  }
  // Loads the version anew on each call, so edits to receipt.json and extension.json take effect.
  // A failure to load comes back in the same way as a failed check.
  base::Error Check() {
    base::Result<Installed> in = reg_.Get("notes");
    if (!in.ok()) return in.error();
    return in->Check(keys_).error();
  }
  std::string At(const std::string& rel) const { return vdir_ + "/" + rel; }
  // Replaces every occurrence of from and writes the file with mode 0644, whatever it had before.
  // To undo an edit, swap the two texts; that works as long as the new text did not already occur
  // elsewhere in the file.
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
  // checkPlacedTree passes over a folder that met no error and matches files alone against the
  // package, so the extra folder goes unmentioned.
  EXPECT_FALSE(Check());
}

TEST_F(RegistryCheck, TheKeptEvidence) {
  ASSERT_EQ(::unlink(At("evidence/SHA256SUMS.txt.minisig").c_str()), 0);
  // Listing the evidence folder refuses unexpected names but does not notice an absent one; that
  // shows when the signature is read. The path appears twice because the lstat error, which names
  // it, is wrapped in one that names it again.
  EXPECT_EQ(Check().Text(), At("evidence/SHA256SUMS.txt.minisig") + ": registry: lstat " +
                                At("evidence/SHA256SUMS.txt.minisig") + ": no such file or directory");
}

// The zip is hashed as it is read: it passes the same path rule first.
TEST_F(RegistryCheck, TheKeptZipIsReadLikeTheRest) {
  const std::string zip = At("evidence/notes-1.2.0.zip");
  // The real zip waits in the version folder, not in evidence/, where its new name would be
  // refused first as "not kept evidence".
  ASSERT_EQ(::rename(zip.c_str(), At("zip").c_str()), 0);
  const std::string untrusted = ": registry: extension: untrusted file: ";
  struct Case {
    std::string what;
    std::function<void()> make;
    std::string want;
  } cases[] = {
      {"missing", [] {}, zip + ": registry: lstat " + zip + ": no such file or directory"},
      {"a pipe", [&] { ::mkfifo(zip.c_str(), 0644); }, zip + untrusted + "not a regular file"},
      {"a link to the zip", [&] { ::symlink(At("zip").c_str(), zip.c_str()); }, zip + untrusted + "a symlink"},
      {"group-writable", [&] { ::link(At("zip").c_str(), zip.c_str()), ::chmod(zip.c_str(), 0664); },
       zip + untrusted + "group- or other-writable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case puts its own object at the zip's path, and the unlink below clears it for the
    // next. readEvidence applies the path rule before the reading thread starts, so the pipe is
    // refused without being opened.
    c.make();
    EXPECT_EQ(Check().Text(), c.want);
    ::unlink(zip.c_str());
  }
  ASSERT_EQ(::rename(At("zip").c_str(), zip.c_str()), 0);
  // The group-writable case made a hard link, which shares its inode with the zip set aside, so
  // its chmod to 0664 changed the real zip too.
  ASSERT_EQ(::chmod(zip.c_str(), 0644), 0);
  EXPECT_FALSE(Check());
}

// Hashed whole, also a zip too large to be kept whole in memory: its front
// (the inner sums and the manifest, which the check parses), its middle
// (payload, only hashed) and its end (the directory).
TEST_F(RegistryCheck, TheKeptZip) {
  // kZipTail is 1 MiB. A zip up to that size is read whole as its own tail, with tail_at 0; in a
  // larger one the front lies outside the tail and is kept only where ChainSpans asks for it.
  // 3145728 bytes are 3 MiB.
  for (const std::string payload : {"0", "3145728"}) {
    SCOPED_TRACE("payload " + payload);
    Install("extensions-" + payload, {.extra = {"--payload-size", payload}});
    EXPECT_FALSE(Check());
    const long size = static_cast<long>(testing::ReadFileOrEmpty(At("evidence/notes-1.2.0.zip")).size());
    // The middle, the first byte, a byte beyond the 30 fixed bytes of a local header at 0, and the
    // last byte.
    for (const long at : {size / 2, 0L, 40L, -1L}) {
      SCOPED_TRACE(at);
      Flip("evidence/notes-1.2.0.zip", at);
      // One text serves every offset: readKeptZip reports failures to read and leaves the digest
      // to VerifyKept. Should a flip keep the zip from being opened as one, ChainSpans falls back
      // to the whole image instead of failing.
      EXPECT_EQ(Check().Text(), "notes-1.2.0.zip: zip: checksum mismatch with the signed SHA256SUMS.txt");
      Flip("evidence/notes-1.2.0.zip", at);
    }
    EXPECT_FALSE(Check());
  }
}

TEST_F(RegistryCheck, TheReceiptsZipNameComesFirst) {
  // Both names hold a slash, which checkZipName refuses whatever IsSafePath makes of the rest.
  // Neither zip exists, yet the receipt is blamed, so the name is judged before any path is built
  // from it.
  for (const std::string zip : {"../pkg.zip", "a/pkg.zip"}) {
    Edit("receipt.json", "\"notes-1.2.0.zip\"", base::Quote(zip));
    EXPECT_EQ(Check().Text(), At("receipt.json") + ": registry: extension: untrusted file: names an unsafe zip");
    Edit("receipt.json", base::Quote(zip), "\"notes-1.2.0.zip\"");
  }
}

TEST_F(RegistryCheck, TheReceiptsDigest) {
  const std::string digest = reg_.Get("notes")->receipt.sha256;
  // The zip and its signed sums stay as they were. The replacement has the length of a SHA-256 in
  // hex, so what fails is the comparison with the signed digest.
  Edit("receipt.json", digest, std::string(64, '0'));
  EXPECT_EQ(Check().Text(), "receipt.sha256: zip: the entry's digest differs from the signed one");
}

TEST_F(RegistryCheck, ThePlacedTree) {
  ASSERT_EQ(::chmod(At("files").c_str(), 0720), 0);
  EXPECT_EQ(Check().Text(), At("files") + ": registry: extension: untrusted file: group- or other-writable");
  ASSERT_EQ(::chmod(At("files").c_str(), 0700), 0);
  ASSERT_EQ(::unlink(At("files/bin/tool").c_str()), 0);
  // The walk itself meets no error here, since bin/ is merely empty. The gap is found afterwards,
  // when checkPlacedTree looks for signed files the walk did not see.
  EXPECT_EQ(Check().Text(), At("files/bin/tool") + ": registry: extension: untrusted file: missing");
  ASSERT_EQ(::mkfifo(At("files/bin/tool").c_str(), 0755), 0);
  // The pipe stands at a payload path, so it counts as seen and its own path error is told, not
  // "missing". It is not queued for hashing, so nothing tries to read from it.
  EXPECT_EQ(Check().Text(), At("files/bin/tool") + ": registry: extension: untrusted file: not a regular file");
  ASSERT_EQ(::unlink(At("files/bin/tool").c_str()), 0);
  ASSERT_EQ(::rmdir(At("files/bin").c_str()), 0);
  ASSERT_EQ(::rmdir(At("files").c_str()), 0);
  // With files/ itself gone the walk ends at its first entry, and that error is told before any
  // payload file can be called missing.
  EXPECT_EQ(Check().Text(), At("files") + ": registry: lstat " + At("files") + ": no such file or directory");
}

TEST_F(RegistryCheck, OneFile) {
  base::Result<Installed> in = reg_.Get("notes");
  ASSERT_TRUE(in.ok());
  EXPECT_EQ(*in->CheckFile(keys_, "bin/tool"), At("files/bin/tool"));
  // bin/../bin/tool would lead to a real payload file, and extension.json is a real file of the
  // version; both are refused, as neither is a payload path as written. The error names rel
  // itself, not an absolute path.
  for (const std::string rel : {"a/../b", "bin/../bin/tool", "bin/other", "/bin/tool", "extension.json"}) {
    EXPECT_EQ(in->CheckFile(keys_, rel).error().Text(),
              rel + ": registry: extension: untrusted file: not a file of the package");
  }
  // A path only a changed extension.json names.
  Edit("extension.json", "\"bin/tool\"", "\"bin/tool\", \"bin/other\"");
  // An Installed keeps the manifest it was loaded with, so the edited one has to be loaded again.
  base::Result<Installed> changed = reg_.Get("notes");
  ASSERT_TRUE(changed.ok()) << changed.error().Text();
  // The edited manifest gets bin/other past the first test, but the file is then looked up among
  // those of the verified package. CheckFile does not compare the stored manifest with the signed
  // one; Check does, as the next expectation shows.
  EXPECT_EQ(changed->CheckFile(keys_, "bin/other").error().Text(),
            "bin/other: registry: extension: untrusted file: not a file of the signed package");
  EXPECT_EQ(changed->Check(keys_).error().Text(),
            At("extension.json") + ": registry: extension: untrusted file: differs from the signed extension.json");
  Edit("extension.json", "\"bin/tool\", \"bin/other\"", "\"bin/tool\"");

  // A folder on the way that is a link, even to the real thing.
  ASSERT_EQ(::rename(At("files/bin").c_str(), At("real-bin").c_str()), 0);
  ASSERT_EQ(::symlink(At("real-bin").c_str(), At("files/bin").c_str()), 0);
  // CheckFileOf applies the path rule to each folder on the way, here files/bin, before it touches
  // the file.
  EXPECT_EQ(in->CheckFile(keys_, "bin/tool").error().Text(),
            At("files/bin") + ": registry: extension: untrusted file: a symlink");
  ASSERT_EQ(::unlink(At("files/bin").c_str()), 0);
  ASSERT_EQ(::rename(At("real-bin").c_str(), At("files/bin").c_str()), 0);
  ASSERT_EQ(::chmod(At("files/bin/tool").c_str(), 0775), 0);
  // 0775 also differs from the package's mode, but checkPlacedMode applies the path rule first, so
  // that is the reason given.
  EXPECT_EQ(in->CheckFile(keys_, "bin/tool").error().Text(),
            At("files/bin/tool") + ": registry: extension: untrusted file: group- or other-writable");
}

// The zip is proved by its digest before anything in it is read: a zip that
// is not the signed one is the failure told, wherever the change is and
// whatever else changed.
TEST_F(RegistryCheck, AChangedZipIsToldBeforeAnythingAfterIt) {
  const std::string zip = "evidence/notes-1.2.0.zip";
  const std::string mismatch = "notes-1.2.0.zip: zip: checksum mismatch with the signed SHA256SUMS.txt";
  struct Case {
    std::string what;
    long at;  // the zip byte flipped; from the end when negative
  } cases[] = {
      {"the first local header", 0},
      {"a body", static_cast<long>(testing::ReadFileOrEmpty(At(zip)).size() / 2)},
      {"the end record", -3},
  };
  // The changes pile up within a round: first the zip, then a placed file, then the stored
  // manifest. The text must stay the same throughout, because the later two are compared after
  // VerifyKept.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir keep;
    ASSERT_FALSE(base::WriteFile(keep.Join("zip"), testing::ReadFileOrEmpty(At(zip)), 0644));
    Flip(zip, c.at);
    EXPECT_EQ(Check().Text(), mismatch);
    Flip("files/bin/tool", 0);
    EXPECT_EQ(Check().Text(), mismatch);
    // A space after the string leaves the JSON's meaning alone, so the version still loads, while
    // its bytes no longer equal the signed ones.
    Edit("extension.json", "\"bin/tool\"", "\"bin/tool\" ");
    EXPECT_EQ(Check().Text(), mismatch);
    Edit("extension.json", "\"bin/tool\" ", "\"bin/tool\"");
    Flip("files/bin/tool", 0);
    ASSERT_FALSE(base::WriteFile(At(zip), testing::ReadFileOrEmpty(keep.Join("zip")), 0644));
    EXPECT_FALSE(Check());
  }
  // The receipt's key is told before the placed tree.
  Flip("files/bin/tool", 0);
  std::string receipt = testing::ReadFileOrEmpty(At("receipt.json"));
  // 11 is the length of the searched text, so at is the first character of the id. The swap below
  // gives a different character in every case: '0' becomes '1', anything else becomes '0'.
  const std::size_t at = receipt.find("\"key_id\": \"") + 11;
  receipt[at] = receipt[at] == '0' ? '1' : '0';
  ASSERT_FALSE(base::WriteFile(At("receipt.json"), receipt, 0644));
  EXPECT_EQ(Check().Text(), "receipt.json: receipt: the receipt's key differs from the signature's");
}

// The placed files are hashed a few at a time; the failure told is the first
// the walk meets, in byte order of the paths: bin/tool before data/blob-0.
TEST_F(RegistryCheck, TheFirstFailureOfTheWalkIsTold) {
  // The payload size adds data/blob-0 beside bin/tool, so the walk has two files to put in order.
  Install("two-files", {.extra = {"--payload-size", "100"}});
  ASSERT_FALSE(Check());
  const std::string untrusted = ": registry: extension: untrusted file: ";
  const std::string tool = At("files/bin/tool"), blob = At("files/data/blob-0");
  struct Case {
    std::string what;
    std::function<void()> spoil, mend;
    std::string want;
  } cases[] = {
      {"both bodies", [&] { Flip("files/bin/tool", 0), Flip("files/data/blob-0", 0); },
       [&] { Flip("files/bin/tool", 0), Flip("files/data/blob-0", 0); },
       tool + untrusted + "checksum mismatch with the signed package"},
      {"the tool's body, the blob's mode", [&] { Flip("files/bin/tool", 0), ::chmod(blob.c_str(), 0600); },
       [&] { Flip("files/bin/tool", 0), ::chmod(blob.c_str(), 0644); },
       tool + untrusted + "checksum mismatch with the signed package"},
      {"the tool's mode, the blob's body", [&] { ::chmod(tool.c_str(), 0700), Flip("files/data/blob-0", -1); },
       [&] { ::chmod(tool.c_str(), 0755), Flip("files/data/blob-0", -1); },
       tool + untrusted + "mode -rwx------, the package says -rwxr-xr-x"},
      {"the blob's body, an extra file after it",
       [&] { Flip("files/data/blob-0", 0), base::WriteFile(At("files/data/blob-1"), "x", 0644); },
       [&] { Flip("files/data/blob-0", 0), ::unlink(At("files/data/blob-1").c_str()); },
       blob + untrusted + "checksum mismatch with the signed package"},
      {"the tool's body, the blob gone",
       [&] { Flip("files/bin/tool", 0), ::rename(blob.c_str(), At("blob").c_str()); },
       [&] { Flip("files/bin/tool", 0), ::rename(At("blob").c_str(), blob.c_str()); },
       tool + untrusted + "checksum mismatch with the signed package"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.spoil();
    // Threads may finish in any order, but each writes to its own entry and checkPlacedTree reads
    // the entries in the walk's order. An unlisted file stops the walk, yet the files met before
    // it are still hashed and compared first; missing files are looked for last.
    EXPECT_EQ(Check().Text(), c.want);
    c.mend();
    EXPECT_FALSE(Check());
  }
}

// A kept package is not unpacked again: the Mach-O mark of a payload file
// comes from its placed bytes, which the check proved the signed ones.
TEST_F(RegistryCheck, TheMachOMarkComesFromThePlacedBytes) {
  Install("macho", {.faults = {"macho"}});
  base::Result<Installed> in = reg_.Get("notes");
  ASSERT_TRUE(in.ok()) << in.error().Text();
  base::Result<Verified> v = in->Check(keys_);
  ASSERT_TRUE(v.ok()) << v.error().Text();
  ASSERT_EQ(v->files.size(), 1u);
  EXPECT_TRUE(v->files[0].macho);
  // The body stays empty because the payload is not unpacked from the kept zip, so the mark cannot
  // have come from there.
  EXPECT_EQ(v->files[0].body, "");
  Install("plain", {});
  base::Result<Verified> plain = reg_.Get("notes")->Check(keys_);
  ASSERT_TRUE(plain.ok()) << plain.error().Text();
  EXPECT_FALSE(plain->files[0].macho);
}

// A file about to run is held against the run's own Check: its folders, mode
// and digest, and no second pass over the evidence.
TEST_F(RegistryCheck, OneFileAgainstTheRunsCheck) {
  base::Result<Installed> in = reg_.Get("notes");
  ASSERT_TRUE(in.ok());
  base::Result<Verified> v = in->Check(keys_);
  ASSERT_TRUE(v.ok()) << v.error().Text();
  // With the evidence folder away, CheckFileOf still succeeds, as it relies on v and the placed
  // file, while CheckFile has to run the chain again and fails.
  ASSERT_EQ(::rename(At("evidence").c_str(), At("gone").c_str()), 0);
  EXPECT_EQ(*in->CheckFileOf(*v, "bin/tool"), At("files/bin/tool"));
  EXPECT_EQ(in->CheckFile(keys_, "bin/tool").error().Text(),
            At("evidence") + ": registry: lstat " + At("evidence") + ": no such file or directory");
  ASSERT_EQ(::rename(At("gone").c_str(), At("evidence").c_str()), 0);

  const std::string untrusted = ": registry: extension: untrusted file: ";
  const std::string tool = At("files/bin/tool");
  struct Case {
    std::string what;
    std::function<void()> spoil, mend;
    std::string rel, want;
  } cases[] = {
      {"a tool byte", [&] { Flip("files/bin/tool", 1); }, [&] { Flip("files/bin/tool", 1); }, "bin/tool",
       tool + untrusted + "checksum mismatch with the signed package"},
      {"the tool's mode", [&] { ::chmod(tool.c_str(), 0750); }, [&] { ::chmod(tool.c_str(), 0755); }, "bin/tool",
       tool + untrusted + "mode -rwxr-x---, the package says -rwxr-xr-x"},
      {"the tool a link", [&] { ::rename(tool.c_str(), At("tool").c_str()), ::symlink(At("tool").c_str(), tool.c_str()); },
       [&] { ::unlink(tool.c_str()), ::rename(At("tool").c_str(), tool.c_str()); }, "bin/tool",
       tool + untrusted + "a symlink"},
      {"bin g+w", [&] { ::chmod(At("files/bin").c_str(), 0770); }, [&] { ::chmod(At("files/bin").c_str(), 0700); },
       "bin/tool", At("files/bin") + untrusted + "group- or other-writable"},
      {"a path outside the package", [] {}, [] {}, "bin/../bin/tool", "bin/../bin/tool" + untrusted + "not a file of the package"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.spoil();
    // in and v both date from before the change, so the refusal comes from what the call reads on
    // disk. Mode 0750 passes the path rule, having no write bit for group or others, and fails on
    // the comparison with the signed mode.
    EXPECT_EQ(in->CheckFileOf(*v, c.rel).error().Text(), c.want);
    c.mend();
    EXPECT_EQ(*in->CheckFileOf(*v, "bin/tool"), tool);
  }
  // A path only a changed extension.json names is none of the signed package.
  Edit("extension.json", "\"bin/tool\"", "\"bin/tool\", \"bin/other\"");
  base::Result<Installed> changed = reg_.Get("notes");
  ASSERT_TRUE(changed.ok()) << changed.error().Text();
  // v still lists what was signed, so a path added to the stored manifest alone finds no entry
  // there.
  EXPECT_EQ(changed->CheckFileOf(*v, "bin/other").error().Text(),
            "bin/other" + untrusted + "not a file of the signed package");
}

}  // namespace
}  // namespace registry_check_test
}  // namespace vantel::extension

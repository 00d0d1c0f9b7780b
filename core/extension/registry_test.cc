// The registry in a temporary folder, written from packages verified for
// real. The tests run as root, so "another user" is uid 65534 by chown.
#include "core/extension/registry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "base/fd_testutil.h"
#include "base/files.h"
#include "base/format.h"
#include "base/process.h"
#include "base/testing.h"
#include "core/extension/extpkg_testutil.h"

namespace vantel::extension {
namespace registry_test {
namespace {

// Each test gets its own temporary folder, and the registry root inside it does not exist until
// something writes there. Install places a package and then makes it current, because a version
// that is only placed does not count as installed.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp skips the test body too, so a build without key pairs runs none of these
    // tests, even those that need no package. keys_ is a member initializer and so is built before
    // this check.
    if (!standin::HaveTestKeys()) GTEST_SKIP() << "the build has no test key pairs";
    reg_ = Registry::Account(dir_.Join("extensions"));
  }
  // Builds a package and puts it through the real Verify, so tests hold a Verified made the
  // ordinary way. The default is notes 1.2.0 with stamp 20240102-abc123; extra arguments in opts
  // change the version or the stamp. On failure it records the error and returns an empty
  // Verified.
  Verified Package(const standin::CatalogOptions& opts = {}) {
    base::Result<Verified> v = Verify(keys_, Made(opts));
    EXPECT_TRUE(v.ok()) << v.error().Text();
    return v.ok() ? std::move(*v) : Verified{};
  }
  // The scope has to match that of reg_, since Place refuses a receipt of another scope. The fixed
  // time lets tests compare installed_at exactly.
  Receipt ReceiptOf(const Verified& v) const {
    return v.MakeReceipt(kScopeAccount, "", base::Time::Date(2024, 5, 6, 7, 8, 9), {});
  }
  Installed Install(const Verified& v) {
    base::Result<Installed> in = reg_.Place(v, ReceiptOf(v));
    EXPECT_TRUE(in.ok()) << in.error().Text();
    // An Error is true when it holds a failure, so EXPECT_FALSE on a call that returns one means
    // the call must succeed.
    EXPECT_FALSE(reg_.SetCurrent(v.manifest.name, v.manifest.version));
    return in.ok() ? *in : Installed{};
  }
  std::string Path(const std::string& rel) const { return reg_.root + "/" + rel; }

  testing::TempDir dir_;
  Registry reg_;
  const Trust keys_ = Keys({"release"});
};

TEST_F(RegistryTest, AMissingRootHoldsNothing) {
  base::Result<std::vector<Installed>> list = reg_.List();
  ASSERT_TRUE(list.ok()) << list.error().Text();
  EXPECT_TRUE(list->empty());
  base::Result<Overrides> o = reg_.LoadOverrides();
  ASSERT_TRUE(o.ok()) << o.error().Text();
  // A missing overrides file reads as a valid empty one of version 1, not as an error.
  EXPECT_EQ(o->v, 1);
  EXPECT_TRUE(o->decisions.empty());
  EXPECT_EQ(reg_.Get("notes").error().Text(), "extension: not installed: notes");
  EXPECT_TRUE(base::Is(reg_.Get("notes").error(), kErrNotInstalled));
  // A malformed name is refused with a message of its own, which quotes it, but still as not
  // installed.
  EXPECT_EQ(reg_.Get("Notes").error().Text(), "extension: not installed: \"Notes\" is not an extension name");
}

TEST_F(RegistryTest, PlaceThenSetCurrent) {
  // This umask would strip the group and other bits from new files, turning 0644 into 0600. The
  // modes expected below therefore hold only if the registry sets them itself.
  base::testutil::ScopedUmask mask(077);
  const Verified v = Package();
  const Receipt r = ReceiptOf(v);
  base::Result<Installed> placed = reg_.Place(v, r);
  ASSERT_TRUE(placed.ok()) << placed.error().Text();
  EXPECT_EQ(placed->dir, Path("notes/1.2.0"));
  EXPECT_EQ(placed->receipt.stamp, "20240102-abc123");
  // Placed, not yet current: not installed.
  EXPECT_EQ(reg_.Get("notes").error().Text(), "extension: not installed: notes has no current version");
  EXPECT_TRUE(reg_.List()->empty());

  ASSERT_FALSE(reg_.SetCurrent("notes", "1.2.0"));
  // The link holds the bare version, relative to its own folder, so it stays right when the whole
  // tree is copied elsewhere, as UntrustedPaths does.
  EXPECT_EQ(*base::Readlink(Path("notes/current")), "1.2.0");
  base::Result<std::vector<Installed>> list = reg_.List();
  ASSERT_TRUE(list.ok()) << list.error().Text();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].manifest.name, "notes");

  // The empty entry is the root itself. An account registry keeps its folders at 0700, while a
  // machine registry uses 0755.
  for (const char* d : {"", "notes", "notes/1.2.0", "notes/1.2.0/evidence", "notes/1.2.0/files", "notes/1.2.0/files/bin"}) {
    EXPECT_EQ(ModeOf(Path(d)), 0700u) << d;
  }
  for (const char* f : {"notes/1.2.0/receipt.json", "notes/1.2.0/extension.json", "notes/1.2.0/evidence/SHA256SUMS.txt",
                        "notes/1.2.0/evidence/SHA256SUMS.txt.minisig", "notes/1.2.0/evidence/notes-1.2.0.zip"}) {
    EXPECT_EQ(ModeOf(Path(f)), 0644u) << f;
  }
  EXPECT_EQ(ModeOf(Path("notes/1.2.0/files/bin/tool")), 0755u);
  EXPECT_EQ(testing::ReadFileOrEmpty(Path("notes/1.2.0/receipt.json")), *base::json::MarshalIndent(r, "", "  ") + "\n");
  // The manifest and the zip are kept byte for byte as verified, which lets Installed::Check
  // verify the evidence again later.
  EXPECT_EQ(testing::ReadFileOrEmpty(Path("notes/1.2.0/extension.json")), v.manifest_json);
  EXPECT_EQ(testing::ReadFileOrEmpty(Path("notes/1.2.0/evidence/notes-1.2.0.zip")), v.evidence.zip);
  EXPECT_EQ(*base::Readdir(Path("notes")), (std::vector<std::string>{"1.2.0", "current"}));  // nothing staged is left
}

TEST_F(RegistryTest, PlacingAgainAcceptsOnlyTheSamePackage) {
  const Verified v = Package();
  Install(v);
  struct stat before;
  ASSERT_EQ(::stat(Path("notes/1.2.0/receipt.json").c_str(), &before), 0);
  // Same package, later time: if Place wrote this receipt, installed_at would become 2025.
  Receipt later = v.MakeReceipt(kScopeAccount, "", base::Time::Date(2025, 1, 1), {});
  base::Result<Installed> again = reg_.Place(v, later);
  ASSERT_TRUE(again.ok()) << again.error().Text();
  EXPECT_EQ(again->receipt.installed_at, base::Time::Date(2024, 5, 6, 7, 8, 9));  // the placed one
  struct stat after;
  ASSERT_EQ(::stat(Path("notes/1.2.0/receipt.json").c_str(), &after), 0);
  // The same inode rules out a replaced file, and the same modification time rules out one
  // rewritten in place.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

  // Name and version stay notes 1.2.0 and only the stamp differs, so this package competes for the
  // folder that is already taken.
  const Verified other = Package({{}, "release", {"--stamp", "20250101-def"}});
  base::Result<Installed> refused = reg_.Place(other, ReceiptOf(other));
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(base::Is(refused.error(), kErrOtherPackagePlaced));
  EXPECT_EQ(refused.error().Text(),
            "extension: another package of this version is placed: notes 1.2.0 is placed from 20240102-abc123");

  // The package matches the placed one, yet the receipt is refused because its scope is not that
  // of the registry.
  Receipt machine = v.MakeReceipt(kScopeMachine, "", base::Time::Date(2024, 5, 6), {});
  EXPECT_EQ(reg_.Place(v, machine).error().Text(),
            "receipt.json: registry: extension: registry: the receipt does not describe the verified package in this "
            "scope");
  Receipt edited = ReceiptOf(v);
  // A receipt must still agree with the package it was made from, so changing one field after
  // MakeReceipt is enough for a refusal.
  edited.dev = true;
  EXPECT_TRUE(base::Is(reg_.Place(v, edited).error(), kErrRegistry));
}

TEST_F(RegistryTest, RemovingVersionsAndExtensions) {
  Install(Package());
  // The current version cannot be removed; current has to move to another version first, or the
  // whole extension has to go through Remove.
  EXPECT_EQ(reg_.RemoveVersion("notes", "1.2.0").Text(), "extension: the version is current: notes 1.2.0");
  EXPECT_TRUE(base::Is(reg_.RemoveVersion("notes", "1.2.0"), kErrVersionCurrent));
  // 9.9.9 is a well-formed version, so the failure comes from looking for its folder. 1.2 below is
  // no version at all, and its error quotes both arguments and mentions no path.
  EXPECT_EQ(reg_.RemoveVersion("notes", "9.9.9").Text(),
            Path("notes/9.9.9") + ": registry: lstat " + Path("notes/9.9.9") + ": no such file or directory");
  EXPECT_EQ(reg_.RemoveVersion("notes", "1.2").Text(), "extension: not installed: \"notes\" \"1.2\"");
  EXPECT_EQ(reg_.SetCurrent("Notes", "1.2.0").Text(), "extension: not installed: \"Notes\" \"1.2.0\"");

  // Installing 1.3.0 moves current, which is what makes 1.2.0 removable two lines down.
  Install(Package({{}, "release", {"--version", "1.3.0"}}));
  EXPECT_EQ(*base::Readlink(Path("notes/current")), "1.3.0");
  EXPECT_FALSE(reg_.RemoveVersion("notes", "1.2.0"));
  EXPECT_EQ(*base::Readdir(Path("notes")), (std::vector<std::string>{"1.3.0", "current"}));
  // Remove takes the whole folder, the current version included.
  EXPECT_FALSE(reg_.Remove("notes"));
  EXPECT_FALSE(base::Lstat(Path("notes"))->exists);
  EXPECT_EQ(reg_.Get("notes").error().Text(), "extension: not installed: notes");
  // Names become path components, so one that would climb out of the root has to be refused before
  // anything is deleted.
  EXPECT_EQ(reg_.Remove("../x").Text(), "extension: not installed: \"../x\"");
}

TEST_F(RegistryTest, UntrustedPaths) {
  Install(Package());
  // Each case damages one thing in a fresh copy of a good registry. path is the entry the error
  // must name, which for the link cases is the link and not its target.
  struct Case {
    std::string what;
    // A plain function pointer, so the lambdas capture nothing and get the root of the copy as
    // their argument.
    void (*spoil)(const std::string& root);
    std::string path;  // relative to the root; "" for the root
    std::string reason;
  } cases[] = {
      {"root g+w", [](const std::string& r) { ::chmod(r.c_str(), 0720); }, "", "group- or other-writable"},
      {"ext o+w", [](const std::string& r) { ::chmod((r + "/notes").c_str(), 0702); }, "notes", "group- or other-writable"},
      {"ext owner", [](const std::string& r) { (void)::lchown((r + "/notes").c_str(), 65534, 65534); }, "notes",
       "owned by uid 65534, not 0"},
      {"current owner", [](const std::string& r) { (void)::lchown((r + "/notes/current").c_str(), 65534, 65534); },
       "notes/current", "owned by uid 65534, not 0"},
      {"ext link",
       [](const std::string& r) {
         ::rename((r + "/notes").c_str(), (r + "/.elsewhere").c_str());
         ::symlink(".elsewhere", (r + "/notes").c_str());
       },
       "notes", "a symlink"},
      {"version a file",
       [](const std::string& r) {
         // The folder has to go first, since a file cannot be written over a directory.
         base::RemoveAll(r + "/notes/1.2.0");
         base::WriteFile(r + "/notes/1.2.0", "x", 0600);
       },
       "notes/1.2.0", "not a directory"},
      {"receipt a link",
       [](const std::string& r) {
         ::rename((r + "/notes/1.2.0/receipt.json").c_str(), (r + "/receipt.json").c_str());
         ::symlink((r + "/receipt.json").c_str(), (r + "/notes/1.2.0/receipt.json").c_str());
       },
       "notes/1.2.0/receipt.json", "a symlink"},
      {"manifest a pipe",
       [](const std::string& r) {
         ::unlink((r + "/notes/1.2.0/extension.json").c_str());
         ::mkfifo((r + "/notes/1.2.0/extension.json").c_str(), 0600);
       },
       "notes/1.2.0/extension.json", "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir fresh;
    // Copying the Registry keeps its scope and other settings; only the root changes, so a refusal
    // comes from the spoiled path.
    Registry r = reg_;
    r.root = fresh.Join("extensions");
    base::ProcessSpec cp;
    // With -a, cp keeps modes, owners, times and symlinks, so the copy is as acceptable as the
    // original until it is spoiled. The target does not exist yet, so cp creates it as the copy
    // instead of nesting the source inside it.
    cp.argv = {"cp", "-a", reg_.root, r.root};
    ASSERT_TRUE(base::Run(cp, std::chrono::steady_clock::now() + std::chrono::seconds(30)).status.success());
    c.spoil(r.root);
    const std::string path = c.path.empty() ? r.root : r.root + "/" + c.path;
    const std::string want = path + ": registry: extension: untrusted file: " + c.reason;
    EXPECT_EQ(r.Get("notes").error().Text(), want);
    EXPECT_TRUE(base::Is(r.Get("notes").error(), kErrUntrustedFile));
    // The listing fails as a whole rather than pass the extension over.
    EXPECT_EQ(r.List().error().Text(), want);
  }
}

TEST_F(RegistryTest, CurrentNamesAVersionOnly) {
  Install(Package());
  // The target is judged as text, not by where it leads: \"1.2.0/\" would reach the right folder
  // and is still refused. The last entry stands for a plain file in place of the link.
  for (const std::string target : {"1.2", "01.2.3", "v1.2.3", "../other/1.2.3", "1.2.0/", ""}) {
    // symlink fails if the name exists, so the link left by Install or by the previous round has
    // to go first.
    ASSERT_EQ(::unlink(Path("notes/current").c_str()), 0);
    if (target.empty()) {
      ASSERT_FALSE(base::WriteFile(Path("notes/current"), "1.2.0"));
      // readlink on something that is not a link gives EINVAL, hence the invalid argument.
      EXPECT_EQ(reg_.Get("notes").error().Text(), Path("notes/current") + ": registry: readlink " +
                                                      Path("notes/current") + ": invalid argument");
      continue;
    }
    ASSERT_EQ(::symlink(target.c_str(), Path("notes/current").c_str()), 0);
    EXPECT_EQ(reg_.Get("notes").error().Text(),
              Path("notes/current") + ": registry: extension: untrusted file: points at " + base::Quote(target) +
                  ", not a version");
  }
}

TEST_F(RegistryTest, AVersionNamesItself) {
  Install(Package());
  const std::string manifest = Path("notes/1.2.0/extension.json");
  std::string m = testing::ReadFileOrEmpty(manifest);
  // The manifest stays well formed but now says 1.2.1 inside the folder 1.2.0, so only the
  // comparison with the folder can catch it.
  ASSERT_FALSE(base::WriteFile(manifest, base::strings::ReplaceAll(m, "1.2.0", "1.2.1"), 0644));
  EXPECT_EQ(reg_.Get("notes").error().Text(), manifest + ": registry: extension: untrusted file: names another package");
  // Restores the manifest, so that the next refusal can come only from the receipt.
  ASSERT_FALSE(base::WriteFile(manifest, m, 0644));
  const std::string receipt = Path("notes/1.2.0/receipt.json");
  ASSERT_FALSE(base::WriteFile(receipt, base::strings::ReplaceAll(testing::ReadFileOrEmpty(receipt), "\"account\"", "\"machine\""), 0644));
  EXPECT_EQ(reg_.Get("notes").error().Text(), receipt + ": registry: extension: untrusted file: names another package or scope");
  ASSERT_FALSE(base::WriteFile(receipt, "{", 0644));
  const base::Result<Installed> broken = reg_.Get("notes");
  ASSERT_FALSE(broken.ok());
  // Callers can take the file and the step from the error itself instead of parsing its text.
  const VerifyError* ve = base::As<VerifyError>(broken.error());
  ASSERT_NE(ve, nullptr);
  EXPECT_EQ(ve->file, receipt);
  EXPECT_EQ(ve->step, "registry");
}

TEST_F(RegistryTest, AMachineRegistryNeedsItsSecureTest) {
  testing::TempDir d;
  // The empty last member leaves the secure check unset, which an account registry may do but a
  // machine registry may not.
  Registry machine{d.Join("ext"), std::string(kScopeMachine), ::getuid(), {}};
  const Verified v = Package();
  const Receipt r = v.MakeReceipt(kScopeMachine, "", base::Time::Date(2024, 5, 6), {});
  base::Result<Installed> placed = machine.Place(v, r);
  ASSERT_FALSE(placed.ok());
  // The refusal names the receipt at its final path, so it comes when the placed version is read,
  // not while it is staged.
  EXPECT_EQ(placed.error().Text(), d.Join("ext/notes/1.2.0/receipt.json") +
                                       ": registry: extension: untrusted file: no secure check for a machine registry");
  EXPECT_EQ(ModeOf(d.Join("ext/notes")), 0755u);
  // Refuses only the zip. Place, SetCurrent and Get still succeed below, which shows that they do
  // not put the zip to this check; Check does, because it reads the evidence.
  machine.secure = [](const std::string& path) -> base::Error {
    return path.ends_with(".zip") ? base::MakeError("not sealed") : base::Error();
  };
  ASSERT_TRUE(machine.Place(v, r).ok());
  ASSERT_FALSE(machine.SetCurrent("notes", "1.2.0"));
  base::Result<Installed> in = machine.Get("notes");
  ASSERT_TRUE(in.ok()) << in.error().Text();
  base::Result<Verified> checked = in->Check(keys_);
  EXPECT_EQ(checked.error().Text(), d.Join("ext/notes/1.2.0/evidence/notes-1.2.0.zip") +
                                        ": registry: extension: untrusted file: not sealed");
}

TEST_F(RegistryTest, Overrides) {
  ASSERT_FALSE(reg_.WriteOverrides(Overrides{}));
  // The first write also creates the root. An empty list is written as null, so loading has to
  // accept null, as the end of this test confirms.
  EXPECT_EQ(testing::ReadFileOrEmpty(Path("overrides.json")), "{\n  \"v\": 1,\n  \"decisions\": null\n}\n");
  EXPECT_EQ(ModeOf(Path("overrides.json")), 0644u);
  EXPECT_EQ(*base::Readdir(reg_.root), std::vector<std::string>{"overrides.json"});  // no staging left

  Overrides o;
  o.v = 7;  // always written as 1
  o.decisions.push_back(Decision{{"deploy"}, "a", {"b"}, base::Time::Date(2024, 1, 2, 3, 4, 5, 600)});
  ASSERT_FALSE(reg_.WriteOverrides(o));
  base::Result<Overrides> back = reg_.LoadOverrides();
  ASSERT_TRUE(back.ok()) << back.error().Text();
  EXPECT_EQ(back->v, 1);
  ASSERT_EQ(back->decisions.size(), 1u);
  EXPECT_EQ(back->decisions[0].winner, "a");
  EXPECT_TRUE(back->box.empty());
  // An empty box is left out of the file altogether and reads back as empty.
  EXPECT_EQ(testing::ReadFileOrEmpty(Path("overrides.json")).find("\"box\""), std::string::npos);

  // A wrong version, a missing version, cut-off JSON and a JSON array all give the same error. A
  // file without v is not taken as version 1, unlike a file that does not exist.
  for (const std::string bad : {"{\"v\": 2, \"decisions\": []}", "{\"decisions\": []}", "{", "[]"}) {
    ASSERT_FALSE(base::WriteFile(Path("overrides.json"), bad, 0644));
    EXPECT_EQ(reg_.LoadOverrides().error().Text(),
              Path("overrides.json") + ": registry: extension: registry: not a v1 overrides file")
        << bad;
  }
  ASSERT_FALSE(base::WriteFile(Path("overrides.json"), "{\"v\": 1, \"decisions\": null}", 0644));
  EXPECT_TRUE(reg_.LoadOverrides()->decisions.empty());
}

TEST_F(RegistryTest, TheWritersLock) {
  // Taking the lock creates the root and the lock file if they are missing.
  base::Result<base::FileLock> first = reg_.Lock();
  ASSERT_TRUE(first.ok()) << first.error().Text();
  EXPECT_EQ(ModeOf(Path(".lock")), 0644u);
  EXPECT_EQ(ModeOf(reg_.root), 0700u);
  // The second attempt fails at once instead of waiting, even though the holder is in the same
  // process.
  base::Result<base::FileLock> second = reg_.Lock();
  ASSERT_FALSE(second.ok());
  EXPECT_TRUE(base::Is(second.error(), kErrRegistryLocked));
  EXPECT_EQ(second.error().Text(), "extension: the registry is locked by another writer: " + Path(".lock"));
  ASSERT_FALSE(first->Unlock());
  ASSERT_TRUE(reg_.Lock().ok());

  ASSERT_EQ(::unlink(Path(".lock").c_str()), 0);
  ASSERT_EQ(::symlink("/tmp/x.lock", Path(".lock").c_str()), 0);
  base::Result<base::FileLock> linked = reg_.Lock();
  ASSERT_FALSE(linked.ok());
  // This is the text of ELOOP, which open gives when told not to follow a link, so a link planted
  // as .lock is not followed to its target.
  EXPECT_EQ(linked.error().Text(), "extension: registry: " + Path(".lock") + ": open " + Path(".lock") +
                                       ": too many levels of symbolic links");
}

TEST_F(RegistryTest, FailedRenamesLeaveTheOldState) {
  const Verified v = Package();
  {
    // Makes each rename fail until the end of the block. Place prepares the version under another
    // name and renames it last, so a failure leaves the folder of the extension empty, with no
    // half-written version.
    base::ScopedRenameOverride fail([](const std::string&, const std::string&) { return base::MakeError("no rename"); });
    base::Result<Installed> placed = reg_.Place(v, ReceiptOf(v));
    ASSERT_FALSE(placed.ok());
    EXPECT_EQ(placed.error().Text(), Path("notes/1.2.0") + ": registry: no rename");
    EXPECT_TRUE(base::Readdir(Path("notes"))->empty());
  }
  // The override has ended, so the same package now installs normally.
  Install(v);
  Install(Package({{}, "release", {"--version", "1.3.0"}}));
  {
    base::ScopedRenameOverride fail([](const std::string&, const std::string&) { return base::MakeError("no rename"); });
    base::Error err = reg_.SetCurrent("notes", "1.2.0");
    ASSERT_TRUE(err);
    // The new link is made under a temporary name and renamed over current. A reader therefore
    // finds either the old link or the new one, and a failure leaves 1.3.0 current with no
    // temporary link behind.
    EXPECT_TRUE(err.Text().starts_with(Path("notes/.current-"))) << err.Text();
    EXPECT_EQ(*base::Readlink(Path("notes/current")), "1.3.0");
    EXPECT_EQ(*base::Readdir(Path("notes")), (std::vector<std::string>{"1.2.0", "1.3.0", "current"}));
    // EXPECT_TRUE here means that the write must fail. The listing then shows neither
    // overrides.json nor a staged file.
    EXPECT_TRUE(reg_.WriteOverrides(Overrides{}));
    EXPECT_EQ(*base::Readdir(reg_.root), std::vector<std::string>{"notes"});
  }
}

}  // namespace
}  // namespace registry_test
}  // namespace vantel::extension

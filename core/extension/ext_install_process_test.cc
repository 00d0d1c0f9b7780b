// Packages end to end: ext-check install from the download host stand-in
// (standin/extpkg/serve.py, HTTPS on 127.0.0.1, its certificate trusted) into
// a temporary HOME, then ext-check check after the disk changed.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/testing.h"
#include "standin/child_output.h"
#include "core/extension/extpkg_testutil.h"

namespace vantel::extension {
namespace ext_install_process_test {
namespace {

// One finished run of ext-check with both its streams. The code is -1 until a run's own is stored.
struct ToolRun {
  std::string out;
  std::string err;
  int code = -1;
};

// A point in time, not a duration: call it anew for each run or wait, or the later ones share what
// is left of the first 30 seconds.
base::Deadline RunDeadline() { return std::chrono::steady_clock::now() + std::chrono::seconds(30); }

// Gives each test its own served folder and its own HOME, so that an install in one test is not
// seen by another. Tests change the served packages through Catalog and run the tool through
// Install or Tool.
class ExtInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also skips the test's body, which could not do without the server.
    if (!standin::HaveTestKeys()) GTEST_SKIP() << "the build has no test key pairs";
    // A base::Error is true when something failed, hence ASSERT_FALSE for success.
    ASSERT_FALSE(base::MkdirAll(home_.path() + "/h", 0755));
    // Fills the folder before the server starts on it.
    Catalog({});
    auto s = standin::CatalogServer::Start(site_.path());
    ASSERT_TRUE(s.ok()) << s.error().Text();
    server_ = std::move(*s);
  }
  // Replaces the served catalog.
  void Catalog(const standin::CatalogOptions& opts) {
    // Writes into the folder the running server was started on, so a test can change packages
    // without a restart. A failed ASSERT leaves just this helper, not the test that called it.
    base::Error err = standin::MakeCatalog(site_.path(), opts);
    ASSERT_FALSE(err) << err.Text();
  }
  std::string Home() const { return home_.path() + "/h"; }
  std::string Root() const { return Home() + "/.vantel/extensions"; }
  // The folder of the one version these tests install. It exists only after a successful install.
  std::string VDir() const { return Root() + "/notes/1.2.0"; }

  // HOME decides which registry the tool works on; an empty `home` stands for the fixture's own. A
  // non-zero exit is no failure here, since many tests expect one. Just a run that could not be
  // carried out is reported.
  ToolRun Tool(std::vector<std::string> args, const std::string& home = "") {
    base::ProcessSpec launch;
    launch.argv = {testing::BinaryDir() + "/core/extension/tools/ext-check"};
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    launch.env = {"HOME=" + (home.empty() ? Home() : home)};
    const base::RunResult r = base::Run(launch, RunDeadline());
    EXPECT_FALSE(r.error) << r.error.Text();
    return ToolRun{r.out, r.err, r.status.code};
  }
  // Extra options go in front of the server's address, the list name and the package name. The CA
  // file lets the tool accept the test server's certificate.
  ToolRun Install(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"install", "--ca-file", server_->cert_path()};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {server_->base(), "production", "notes"});
    return Tool(args);
  }

  testing::TempDir site_;
  testing::TempDir home_;
  // Declared last and so destroyed first: the server goes before the folder it serves from is
  // removed.
  std::unique_ptr<standin::CatalogServer> server_;
};

// Every path below root with its kind, mode, inode, change time and link target.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  // Walks the tree with a list of paths still to visit, each relative to root and starting with a
  // slash, except for the empty one that stands for root itself.
  std::map<std::string, std::string> out;
  std::vector<std::string> todo = {""};
  while (!todo.empty()) {
    const std::string rel = todo.back();
    todo.pop_back();
    const std::string path = root + rel;
    struct stat st;
    // lstat looks at a link itself, so links are recorded and never followed out of the tree.
    if (::lstat(path.c_str(), &st) != 0) continue;
    // The inode number shows a file replaced by a new one of equal content, and the change time
    // shows one rewritten in place. Comparing contents would miss both.
    std::string line = std::to_string(st.st_mode) + " " + std::to_string(st.st_ino) + " " +
                       std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
    if (S_ISLNK(st.st_mode)) line += " -> " + *base::Readlink(path);
    out[rel.empty() ? "." : rel] = line;
    if (S_ISDIR(st.st_mode)) {
      const base::Result<std::vector<std::string>> names = base::Readdir(path);
      for (const std::string& n : *names) todo.push_back(rel + "/" + n);
    }
  }
  return out;
}

TEST_F(ExtInstall, IntoTheRegistryOnceAndProvedAgain) {
  const ToolRun r = Install();
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "installed notes 1.2.0\n");
  // The link holds the bare version name, relative to its own folder, so it still holds when the
  // whole HOME is copied elsewhere.
  EXPECT_EQ(*base::Readlink(Root() + "/notes/current"), "1.2.0");
  // The full listing is compared, so a leftover temporary file fails the test as well as a missing
  // one.
  EXPECT_EQ(*base::Readdir(VDir()), (std::vector<std::string>{"evidence", "extension.json", "files", "receipt.json"}));
  EXPECT_EQ(*base::Readdir(VDir() + "/evidence"),
            (std::vector<std::string>{"SHA256SUMS.txt", "SHA256SUMS.txt.minisig", "notes-1.2.0.zip"}));
  EXPECT_EQ(*base::Readdir(VDir() + "/files"), std::vector<std::string>{"bin"});
  EXPECT_EQ(*base::Readdir(VDir() + "/files/bin"), std::vector<std::string>{"tool"});
  // The registry's folders are for the owner alone, down to those that come from the package.
  for (const std::string& d : {Root(), Root() + "/notes", VDir(), VDir() + "/evidence", VDir() + "/files",
                              VDir() + "/files/bin"}) {
    EXPECT_EQ(ModeOf(d), 0700u) << d;
  }
  for (const char* f : {"receipt.json", "extension.json", "evidence/SHA256SUMS.txt",
                              "evidence/SHA256SUMS.txt.minisig", "evidence/notes-1.2.0.zip"}) {
    EXPECT_EQ(ModeOf(VDir() + "/" + std::string(f)), 0644u) << f;
  }
  // The tool keeps its executable mode, unlike the 0644 files above.
  EXPECT_EQ(ModeOf(VDir() + "/files/bin/tool"), 0755u);
  const std::string receipt = testing::ReadFileOrEmpty(VDir() + "/receipt.json");
  // Start and end together fix the receipt's layout: two-space indent, name and version first, and
  // a final newline.
  EXPECT_TRUE(receipt.starts_with("{\n  \"name\": \"notes\",\n  \"version\": \"1.2.0\",\n")) << receipt;
  EXPECT_TRUE(receipt.ends_with("\"\n}\n")) << receipt;
  EXPECT_NE(receipt.find("\n  \"dev\": false,\n"), std::string::npos) << receipt;
  EXPECT_NE(receipt.find("\n  \"scope\": \"account\",\n"), std::string::npos) << receipt;

  // The check runs as a new process, so it has nothing but the files on disk to go by.
  const ToolRun check = Tool({"check", "notes"});
  EXPECT_EQ(check.code, 0) << check.err;
  EXPECT_EQ(check.out, "ok notes 1.2.0\n");
  // checkfile takes a path relative to the package's files and prints where that file lies on
  // disk.
  const ToolRun file = Tool({"checkfile", "notes", "bin/tool"});
  EXPECT_EQ(file.code, 0) << file.err;
  EXPECT_EQ(file.out, VDir() + "/files/bin/tool\n");

  // Installing the same package again writes nothing.
  const std::map<std::string, std::string> before = Snapshot(Home());
  const ToolRun again = Install();
  ASSERT_EQ(again.code, 0) << again.err;
  // Even a temporary file made and removed again would show, because it changes the change time of
  // its folder.
  EXPECT_EQ(Snapshot(Home()), before);
}

// The same package is refused at first, then accepted once the other key is named, and its receipt
// then says dev. The trust is not kept: a later check needs the option again.
TEST_F(ExtInstall, AnotherTrustedKeyMakesADevelopmentPackage) {
  Catalog({{"other-key"}});
  const ToolRun refused = Install();
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err, "SHA256SUMS.txt.minisig: signature: minisign: signed by another key\n");
  const ToolRun r = Install({"--trust", standin::TestKeyPath("other", false)});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(testing::ReadFileOrEmpty(VDir() + "/receipt.json").find("\n  \"dev\": true,\n"), std::string::npos);
  EXPECT_EQ(Tool({"check", "notes"}).code, 1);  // the key is trusted only when named
  EXPECT_EQ(Tool({"check", "--trust", standin::TestKeyPath("other", false), "notes"}).code, 0);
}

// A free function cannot call the fixture's protected members, so the tests pass them in as
// lambdas. Each fault must give exactly its own error line and leave no version folder behind.
void ExpectRefused(const PackageFault& f, const std::function<void(const standin::CatalogOptions&)>& make,
                   const std::function<ToolRun()>& install, const std::string& root) {
  SCOPED_TRACE(f.fault);
  make({{f.fault}});
  const ToolRun r = install();
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, f.err + "\n");
  // A missing path is a successful Lstat with exists false, not an error, so the result can be
  // read directly.
  EXPECT_FALSE(base::Lstat(root + "/notes/1.2.0")->exists);
}

TEST_F(ExtInstall, RefusesWhatTheSignatureDoesNotCover) {
  // The faults share one HOME and follow each other. That works because a refused install leaves
  // no version folder for the next one to meet.
  for (const PackageFault& f : kSignatureFaults) {
    ExpectRefused(f, [this](const standin::CatalogOptions& o) { Catalog(o); }, [this] { return Install(); }, Root());
  }
}

TEST_F(ExtInstall, RefusesWhatTheChainDoesNotMatch) {
  // A copy, so that the extra fault below is added for this test alone.
  std::vector<PackageFault> faults = kChainFaults;
  faults.push_back({"blank-stamp",
                    "extension: catalog: production list: notes: entry.stamp: entry: extension: catalog: the entry's "
                    "stamp is not valid"});
  for (const PackageFault& f : faults) {
    ExpectRefused(f, [this](const standin::CatalogOptions& o) { Catalog(o); }, [this] { return Install(); }, Root());
  }
}

TEST_F(ExtInstall, RefusesWhatTheZipMayNotHold) {
  for (const PackageFault& f : kZipFaults) {
    ExpectRefused(f, [this](const standin::CatalogOptions& o) { Catalog(o); }, [this] { return Install(); }, Root());
  }
  // Must be accepted, and in the same HOME as the refusals before it, which shows that they left
  // nothing that blocks a later install.
  Catalog({{"exact16"}});
  const ToolRun exact = Install();
  EXPECT_EQ(exact.code, 0) << exact.err;
}

// Installs once, then for each case copies the HOME, changes one thing in the copy and expects
// check to refuse it with the exact message.
TEST_F(ExtInstall, ChecksTheInstalledVersionBeforeUse) {
  const ToolRun r = Install();
  ASSERT_EQ(r.code, 0) << r.err;
  // Stands between the path and the reason in messages about a file. Cases with an empty rel do
  // not use it; their err is the whole line.
  const std::string untrusted = ": registry: extension: untrusted file: ";
  struct Case {
    std::string what;
    std::function<void(const std::string& vdir)> spoil;
    std::string rel;  // the path told, from the version folder ("" the message as it is)
    std::string err;
  } cases[] = {
      {"a tool byte",
       [](const std::string& d) {
         std::string t = testing::ReadFileOrEmpty(d + "/files/bin/tool");
         // Flips one bit and leaves length and mode as they were, so the checksum alone can tell
         // the difference.
         t[0] ^= 1;
         base::WriteFile(d + "/files/bin/tool", t, 0755);
       },
       "files/bin/tool", "checksum mismatch with the signed package"},
      {"the tool's mode", [](const std::string& d) { ::chmod((d + "/files/bin/tool").c_str(), 0700); },
       "files/bin/tool", "mode -rwx------, the package says -rwxr-xr-x"},
      {"an extra file", [](const std::string& d) { base::WriteFile(d + "/files/extra", "x", 0644); }, "files/extra",
       "not a file of the package"},
      {"a link in files", [](const std::string& d) { ::symlink("tool", (d + "/files/bin/link").c_str()); },
       "files/bin/link", "a symlink"},
      {"notes in the evidence", [](const std::string& d) { base::WriteFile(d + "/evidence/notes.txt", "x", 0644); },
       "evidence/notes.txt", "not kept evidence"},
      {"a space in extension.json",
       [](const std::string& d) {
         // A trailing space does not change what the JSON means, so this shows that the bytes are
         // compared, not the parsed values.
         base::WriteFile(d + "/extension.json", testing::ReadFileOrEmpty(d + "/extension.json") + " ", 0644);
       },
       "extension.json", "differs from the signed extension.json"},
      {"the receipt's stamp",
       [](const std::string& d) {
         // Changes the stamp in the receipt alone. The signed comment still carries the old one,
         // and the error quotes both.
         base::WriteFile(d + "/receipt.json",
                         base::strings::ReplaceAll(testing::ReadFileOrEmpty(d + "/receipt.json"), "20240102-abc123",
                                                   "20240102-abc124"),
                         0644);
       },
       "",
       "receipt.stamp: trusted comment: signed for \"vantel vantel.extensions.notes 20240102-abc123\", the entry "
       "names \"vantel vantel.extensions.notes 20240102-abc124\""},
      {"the receipt's key",
       [](const std::string& d) {
         const std::string text = testing::ReadFileOrEmpty(d + "/receipt.json");
         // 11 is the length of the searched text, from the first quote to the one that opens the
         // value, so `at` is the first character of the key id.
         const std::size_t at = text.find("\"key_id\": \"") + 11;
         std::string edited = text;
         // Picks a character that surely differs from the present one and keeps the id's length.
         edited[at] = edited[at] == '0' ? '1' : '0';
         base::WriteFile(d + "/receipt.json", edited, 0644);
       },
       "", "receipt.json: receipt: the receipt's key differs from the signature's"},
      {"notes g+w", [](const std::string& d) { ::chmod((d + "/..").c_str(), 0720); }, "..", "group- or other-writable"},
      {"current elsewhere",
       [](const std::string& d) {
         ::unlink((d + "/../current").c_str());
         ::symlink("../x/1.2.3", (d + "/../current").c_str());
       },
       "../current", "points at \"../x/1.2.3\", not a version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new copy per case keeps one case's damage out of the next.
    testing::TempDir copy;
    base::ProcessSpec cp;
    // With -a, cp keeps modes and links, which the check looks at; a plain copy could fail for
    // reasons other than the case's own.
    cp.argv = {"cp", "-a", Home(), copy.Join("h")};
    ASSERT_TRUE(base::Run(cp, RunDeadline()).status.success());
    // Spelled out because VDir() names the folder in the original HOME, which must stay unspoiled.
    const std::string vdir = copy.Join("h") + "/.vantel/extensions/notes/1.2.0";
    c.spoil(vdir);
    const ToolRun check = Tool({"check", "notes"}, copy.Join("h"));
    EXPECT_EQ(check.code, 1);
    // The tool tells these two paths without the "..", so they are built by hand instead of being
    // joined to vdir.
    std::string told = c.rel == ".." ? copy.Join("h") + "/.vantel/extensions/notes"
                       : c.rel == "../current" ? copy.Join("h") + "/.vantel/extensions/notes/current"
                                              : vdir + "/" + c.rel;
    EXPECT_EQ(check.err, (c.rel.empty() ? c.err : told + untrusted + c.err) + "\n");
  }
}

// A second process holds the registry's lock while an install is tried, and lets go of it before
// the install that must succeed.
TEST_F(ExtInstall, OneWriterAtATime) {
  // No install has run yet in this HOME, so the parent folder is made here for the holder.
  ASSERT_FALSE(base::MkdirAll(Home() + "/.vantel", 0700));
  base::ProcessSpec hold;
  hold.argv = {testing::BinaryDir() + "/core/extension/tools/ext-check", "hold-lock"};
  hold.env = {"HOME=" + Home()};
  // The open pipe keeps the holder running: it ends when its input is closed. Its output is piped
  // so that the test can read when the lock is taken.
  hold.in = base::Stdio::Pipe();
  hold.out = base::Stdio::Pipe();
  auto holder = base::Spawn(hold);
  ASSERT_TRUE(holder.ok()) << holder.error().Text();
  // Waits for the holder's own word that it has the lock. Without this the install below could
  // come first and succeed.
  base::Result<std::string> line = standin::ReadLine(*holder->stdout_pipe(), RunDeadline());
  ASSERT_TRUE(line.ok()) << line.error().Text();
  EXPECT_EQ(*line, "locked " + Root() + "/.lock");

  // The install fails at once with a message instead of waiting for the lock, and creates nothing
  // for the package.
  const ToolRun locked = Install();
  EXPECT_EQ(locked.code, 1);
  EXPECT_EQ(locked.err, "extension: the registry is locked by another writer: " + Root() + "/.lock\n");
  EXPECT_FALSE(base::Lstat(Root() + "/notes")->exists);

  ASSERT_FALSE(holder->stdin_pipe()->Close());
  // Waiting for the holder's end makes sure the lock is free before the next install tries for it.
  EXPECT_TRUE(holder->Wait().success());
  EXPECT_EQ(Install().code, 0);
}

// The peak resident memory of one install run to its end, in bytes
// (wait4's maxrss of the child alone), and its exit code.
struct Peak {
  // Both stay at these values when the child could not be started or waited for, which the test's
  // checks on them then catch.
  long bytes = 0;
  int code = -1;
};
Peak InstallPeak(const std::string& home, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {testing::BinaryDir() + "/core/extension/tools/ext-check"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  // The pointers lead into the strings of argv, so argv must not change or go away before the
  // spawn. The list ends in a null pointer, as exec demands.
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  std::string home_env = "HOME=" + home;
  // The child gets HOME and, where set, the sanitizer options of this process, and nothing else of
  // its environment.
  std::vector<char*> cenv = {home_env.data()};
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string_view(*e).starts_with("ASAN_OPTIONS=") || std::string_view(*e).starts_with("UBSAN_OPTIONS=")) {
      cenv.push_back(*e);
    }
  }
  cenv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  // Nobody reads the child's output here; sent to a pipe, it could fill up and stall the run.
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int err = ::posix_spawn(&pid, cargv[0], &files, nullptr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&files);
  Peak p;
  // posix_spawn returns its error number instead of setting errno.
  if (err != 0) return p;
  int status = 0;
  struct rusage use {};
  if (::wait4(pid, &status, 0, &use) != pid) return p;
  // Linux gives ru_maxrss in units of 1024 bytes.
  p.bytes = use.ru_maxrss * 1024;
  // A child ended by a signal counts as -1, so a crash is not taken for the exit code 1 of a
  // refusal.
  p.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return p;
}

// A package file over the cap (64 MiB) is refused from the size its answer
// tells, before its bytes are held: the install's peak memory stays under
// twice the cap over the same install's when the package is not there at
// all.
TEST_F(ExtInstall, AnOversizePackageIsRefusedBeforeItIsHeld) {
  const std::string zip = "/pkg/notes-1.2.0.zip";
  // Starts a server of its own on the same folder, with one fixed answer for the package's path.
  // It lives until the lambda returns, after the install has ended.
  auto run = [&](const std::string& answer) {
    auto s = standin::CatalogServer::Start(site_.path(), {zip + "=" + answer});
    EXPECT_TRUE(s.ok()) << s.error().Text();
    // ASSERT_TRUE cannot be used in a function that returns a value, so the failed start is
    // handled by hand.
    if (!s.ok()) return Peak{};
    return InstallPeak(Home(), {"install", "--ca-file", (*s)->cert_path(), (*s)->base(), "production", "notes"});
  };
  // The baseline: the same install up to the package, which the server says it does not have.
  const Peak idle = run("404");
  EXPECT_EQ(idle.code, 1);
  const long cap = 64L << 20;
  // One MiB over the cap: 67108864 + 1048576 = 68157440 bytes.
  const Peak over = run("big:" + std::to_string(cap + (1L << 20)));
  EXPECT_EQ(over.code, 1);
  // A zero would mean that the baseline was not measured, and the comparison below would rest on
  // nothing.
  EXPECT_GT(idle.bytes, 0);
  EXPECT_LT(over.bytes, 2 * cap + idle.bytes) << "idle " << idle.bytes;
  EXPECT_FALSE(base::Lstat(Root() + "/notes/1.2.0")->exists);
}

}  // namespace
}  // namespace ext_install_process_test
}  // namespace vantel::extension

/*
 * Runs the spool against real files under a temporary root, with the clock, the user lookup and
 * the file owners supplied by Fixture. The tests share one pattern: build folders and records as
 * some account would have left them, call a public method, then compare the returned records or
 * what remains on disk. Accounts are simulated within a single uid, with chosen paths reported as
 * owned by uid 4242. The file system tests begin with AS_NOBODY, which under root reruns the same
 * test in an unprivileged process.
 */
#include "cli/internal/routes/transport_spool/transport_spool.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "base/files.h"
#include "base/format.h"
#include "base/process.h"
#include "base/testing.h"

namespace vantel::transport_spool {
namespace transport_spool_test {
namespace {

// Owners and modes only bite below root, so as root each test runs itself in
// a copy of this binary as the unprivileged user nobody (the build folder
// need not be readable by nobody; the copy's folder is). Returns true when
// the copy ran in this test's stead.
bool RanAsNobody() {
  // The copy runs unprivileged, so it returns here and executes the test body; this also ends the
  // recursion.
  if (::geteuid() != 0) return false;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(info->test_suite_name()) + "." + info->name();
  testing::TempDir dir;
  // Opened up so that nobody can reach the copied binary and the scratch folder inside.
  EXPECT_FALSE(base::Chmod(dir.path(), 0755));
  auto self = base::ReadRegularFile("/proc/self/exe", std::size_t(1) << 30);
  EXPECT_TRUE(self.ok());
  const std::string copy = dir.Join("test");
  EXPECT_FALSE(base::WriteFile(copy, *self, 0755));
  // The copy needs a place it may write to; this folder is handed to nobody and passed on as
  // TMPDIR.
  const std::string scratch = dir.Join("tmp");
  EXPECT_EQ(::mkdir(scratch.c_str(), 0700), 0);
  const passwd* nobody = ::getpwnam("nobody");
  EXPECT_NE(nobody, nullptr);
  EXPECT_EQ(::chown(scratch.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  base::ProcessSpec launch;
  // The filter names just the current test, and clearing the groups keeps root's extra groups from
  // granting access.
  launch.argv = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", copy, "--gtest_filter=" + name};
  launch.env = {"TMPDIR=" + scratch};
  launch.dir = scratch;
  base::RunResult run = base::Run(launch, base::Deadline{}, {.combine_output = true});
  EXPECT_FALSE(run.error) << run.error.Text();
  EXPECT_TRUE(run.status.success()) << run.status.String() << "\n" << run.out;
  // A filter that matches nothing also exits with success, so the output must show that one test
  // really passed.
  EXPECT_NE(run.out.find("[  PASSED  ] 1 test."), std::string::npos) << run.out;
  // Returned even when an expectation above failed, so the body does not run as root; the failures
  // are already recorded.
  return true;
}
// A macro because the return has to leave the test itself. The do-while makes it a single
// statement.
#define AS_NOBODY()           \
  do {                        \
    if (RanAsNobody()) return; \
  } while (0)

// A fixed time in seconds; the limits in the tests are offsets from it, and nothing moves it
// unless a test does.
constexpr int64_t kNow = 1'800'000'000;

// A spool on a temporary root for account "alice" (this process's uid and
// gid), with peers "bob" (same uid, same group) and "carol" (same uid,
// another group) known to the lookup; the clock is set by the test.
struct Fixture {
  testing::TempDir dir;
  // Neither var/tmp nor the root exists at first, so a test can watch the spool create them or
  // prepare them itself.
  std::string root = dir.Join("var/tmp/vantel-transport");
  int64_t now = kNow;
  std::map<std::string, Identity> accounts;
  std::set<std::string> foreign;  // paths whose owner shows as uid 4242
  Spool spool;

  Fixture() {
    const uint32_t uid = ::getuid(), gid = ::getgid();
    accounts["alice"] = {"alice", uid, gid};
    accounts["bob"] = {"bob", uid, gid};
    accounts["carol"] = {"carol", uid, gid + 1};
    spool.root = root;
    spool.self = accounts["alice"];
    spool.peers = {"bob"};
    // The lambdas hold this, so a Fixture must stay where it was built and not be copied or moved.
    spool.lookup = [this](const std::string& name) -> base::Result<Identity> {
      auto it = accounts.find(name);
      if (it == accounts.end()) return base::MakeError("user: unknown user " + name);
      return it->second;
    };
    spool.owner_of = [this](const std::string& path, const struct stat& st) -> uint32_t {
      // Answers by path, since an unprivileged process cannot give files to another owner. A path
      // has to be spelled exactly as the spool joins it.
      return foreign.count(path) ? 4242 : static_cast<uint32_t>(st.st_uid);
    };
    // Reads the member at call time, so a change to now takes effect at once.
    spool.now = [this] { return base::Time::FromUnix(now); };
  }
  std::string Folder(const std::string& account) const { return root + "/" + account; }
  // A peer's folder as that peer would make it.
  std::string MakeFolder(const std::string& account, mode_t mode = 0755) {
    // MkdirAll is subject to the umask, so the modes that matter are set with chmod. Root and
    // parent need 01777 or the spool refuses both.
    EXPECT_FALSE(base::MkdirAll(root, 0755));
    EXPECT_EQ(::chmod(root.c_str(), 01777), 0);
    EXPECT_EQ(::chmod(dir.Join("var/tmp").c_str(), 01777), 0);
    const std::string f = Folder(account);
    EXPECT_FALSE(base::MkdirAll(f, 0755));
    EXPECT_EQ(::chmod(f.c_str(), mode), 0);
    return f;
  }
  // Sets mode and time explicitly because sweeping goes by age, reading by permission bits, and
  // the order within a folder by modification time.
  void Put(const std::string& path, const std::string& data, mode_t mode = 0644, int64_t mtime = kNow) {
    EXPECT_FALSE(base::WriteFile(path, data, mode));
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    SetMtime(path, mtime);
  }
  static void SetMtime(const std::string& path, int64_t sec) {
    // The first entry is the access time, the second the modification time; a link is changed
    // itself, not its target.
    timespec ts[2] = {{sec, 0}, {sec, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << path;
  }
  // A live request of account as its own writer would make it.
  Request RequestOf(const std::string& account, const std::string& id) {
    Request r;
    r.v = 1;
    r.id = id;
    r.from = account;
    r.uid = accounts[account].uid;
    r.issued = now;
    r.expires = now + 90;
    r.box.instances = {"inst-1"};
    r.verb = "relay";
    return r;
  }
  // A separate file name lets a test store a record whose id does not fit the name, or could not
  // be part of one.
  void PutRequest(const std::string& account, const Request& r, const std::string& name = "") {
    auto data = base::json::Marshal(r);
    ASSERT_TRUE(data.ok());
    Put(Folder(account) + "/" + (name.empty() ? "req-" + r.id + ".json" : name), *data);
  }
  std::vector<std::string> RequestIDs(bool include_own = true) {
    std::vector<std::string> ids;
    for (const Request& r : spool.Requests({"bob"}, include_own)) ids.push_back(r.id);
    return ids;
  }
};

// Gives an id ValidID accepts: Hex(9) is fifteen zeros and a 9.
std::string Hex(int i) { return base::Sprintf("%016x", i); }

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  // lstat describes a link itself, so a link in place of a folder would not pass as its target.
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(SpoolWrite, FirstWriterMakesTheTreeAndRecordsReadBack) {
  AS_NOBODY();
  Fixture f;
  // A strict umask shows that the modes checked below are set explicitly and do not depend on the
  // process.
  const mode_t old = ::umask(077);
  Request q;
  q.box.instances = {"inst-1"};
  q.verb = "ssh";
  q.alias = "h2";
  ASSERT_FALSE(f.spool.WriteRequest(q));
  ::umask(old);
  EXPECT_TRUE(ValidID(q.id)) << q.id;
  EXPECT_EQ(q.from, "alice");
  EXPECT_EQ(q.expires, kNow + 90);
  EXPECT_EQ(ModeOf(f.dir.Join("var/tmp")), 01777u);
  EXPECT_EQ(ModeOf(f.root), 01777u);
  EXPECT_EQ(ModeOf(f.Folder("alice")), 0755u);
  const std::string file = f.Folder("alice") + "/req-" + q.id + ".json";
  EXPECT_EQ(ModeOf(file), 0644u);
  // Compares the exact bytes: member order is fixed, and the empty to, ref and hostname are left
  // out.
  EXPECT_EQ(testing::ReadFileOrEmpty(file),
            base::Sprintf(R"({"v":1,"id":"%s","from":"alice","uid":%d,"issued":%d,"expires":%d,)"
                          R"("box":{"instances":["inst-1"]},"verb":"ssh","alias":"h2"})",
                          q.id, f.accounts["alice"].uid, kNow, kNow + 90));
  EXPECT_EQ(f.RequestIDs(), std::vector<std::string>{q.id});
  // The request lies in the own folder, so without include_own nothing remains.
  EXPECT_TRUE(f.RequestIDs(false).empty());

  Client c;
  c.pid = 77;
  c.session = "s1";
  c.route = "relay r1";
  ASSERT_FALSE(f.spool.WriteClient(c));
  auto clients = f.spool.Clients({}, true);
  ASSERT_EQ(clients.size(), 1u);
  // The life of a client record is 12 seconds from its beat.
  EXPECT_EQ(clients[0].expires, kNow + 12);
  f.spool.RemoveClient(77);
  EXPECT_TRUE(f.spool.Clients({}, true).empty());

  // Answers of the own account and of a peer are both found.
  Result mine{.req = q.id, .pid = 5, .session = "s1", .route = "ssh h2", .outcome = "switched"};
  ASSERT_FALSE(f.spool.WriteResult(mine));
  f.MakeFolder("bob");
  // Written around the spool, so the members WriteResult would fill have to be given here.
  Result theirs{.v = 1, .req = q.id, .account = "bob", .uid = f.accounts["bob"].uid, .pid = 6,
                .outcome = "refused", .cause = "no", .at = kNow, .expires = kNow + 120};
  f.Put(f.Folder("bob") + "/res-" + q.id + "-6.json", *base::json::Marshal(theirs));
  auto results = f.spool.Results(q.id, {"bob"});
  // A set, because the order of the two folders depends on the file system.
  std::set<std::string> who;
  for (const Result& r : results) who.insert(r.account);
  EXPECT_EQ(who, (std::set<std::string>{"alice", "bob"}));
  // Another valid id finds nothing, so answers are matched by request.
  EXPECT_TRUE(f.spool.Results(Hex(1), {"bob"}).empty());
}

TEST(SpoolWrite, ResultRefusesAnIdNewIDCouldNotHaveMade) {
  AS_NOBODY();
  Fixture f;
  // A path leading out of the folder, an empty id, upper-case digits, and seventeen digits instead
  // of sixteen.
  for (const std::string id : {"../x", "", "ABCDEF0123456789", "0123456789abcdef0"}) {
    Result r{.req = id, .pid = 1, .outcome = "refused"};
    EXPECT_TRUE(f.spool.WriteResult(r)) << id;
  }
  // Refused before anything was made.
  auto names = base::Readdir(f.Folder("alice"));
  // A missing folder and an empty one both pass; what counts is that no file was left.
  EXPECT_TRUE(!names.ok() || names->empty());
}

TEST(SpoolRead, OnlyRegularFilesOfTheRightSizeAreRead) {
  AS_NOBODY();
  Fixture f;
  const std::string bob = f.MakeFolder("bob");
  // This record is good, so the link made next would yield the same id a second time if links were
  // followed.
  f.PutRequest("bob", f.RequestOf("bob", Hex(1)));
  // Links, pipes and folders carrying a request's name are never opened.
  ASSERT_FALSE(base::Symlink(bob + "/req-" + Hex(1) + ".json", bob + "/req-x.json"));
  ASSERT_EQ(::mkfifo((bob + "/req-y.json").c_str(), 0644), 0);
  ASSERT_EQ(::mkdir((bob + "/req-z.json").c_str(), 0755), 0);
  // Exactly 65,536 bytes is read; one byte more is not.
  std::string fits = *base::json::Marshal(f.RequestOf("bob", Hex(2)));
  // Trailing spaces keep the JSON valid, so the size alone decides between this file and the next.
  fits.append(65536 - fits.size(), ' ');
  f.Put(bob + "/req-big.json", fits);
  std::string over = *base::json::Marshal(f.RequestOf("bob", Hex(3)));
  over.append(65537 - over.size(), ' ');
  f.Put(bob + "/req-bigger.json", over);
  // Group-writable files and files of another owner are not trusted.
  f.Put(bob + "/req-gw.json", *base::json::Marshal(f.RequestOf("bob", Hex(4))), 0664);
  // Mode and content are right; just the reported owner differs from the folder's.
  f.Put(bob + "/req-own.json", *base::json::Marshal(f.RequestOf("bob", Hex(5))));
  f.foreign.insert(bob + "/req-own.json");
  // Temporary names are never read.
  f.Put(bob + "/.tmp-" + Hex(6), *base::json::Marshal(f.RequestOf("bob", Hex(6))));
  std::vector<std::string> ids = f.RequestIDs();
  // The files share one modification time, which leaves their order open, hence the sort.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{Hex(1), Hex(2)}));
}

TEST(SpoolRead, OnlyTheNewest64OfAFolderAreRead) {
  AS_NOBODY();
  Fixture f;
  f.MakeFolder("bob");
  for (int i = 0; i < 70; i++) {
    Request r = f.RequestOf("bob", Hex(i));
    auto data = base::json::Marshal(r);
    // Times rise with i, from kNow - 100 to kNow - 31, so file 69 is the newest.
    f.Put(f.Folder("bob") + "/req-" + r.id + ".json", *data, 0644, kNow - 100 + i);
  }
  std::vector<std::string> ids = f.RequestIDs();
  ASSERT_EQ(ids.size(), 64u);
  EXPECT_EQ(ids.front(), Hex(69));  // newest first
  // Of 70 files the six oldest, 0 to 5, fall away, so 6 is the last one returned.
  EXPECT_EQ(ids.back(), Hex(6));
}

TEST(SpoolRead, UntrustedFoldersAreIgnoredWithEverythingInThem) {
  AS_NOBODY();
  Fixture f;
  f.accounts["dave"] = {"dave", ::getuid(), ::getgid()};
  f.MakeFolder("bob", 0775);  // group-writable
  f.PutRequest("bob", f.RequestOf("bob", Hex(1)));
  f.MakeFolder("dave");  // another owner than the account it is named after
  // The folder now shows uid 4242 while the lookup gives dave this process's uid, and that
  // mismatch is what gets it refused.
  f.foreign.insert(f.Folder("dave"));
  f.PutRequest("dave", f.RequestOf("dave", Hex(2)));
  f.MakeFolder("carol");  // not a peer
  f.PutRequest("carol", f.RequestOf("carol", Hex(3)));
  std::vector<std::string> ids;
  for (const Request& r : f.spool.Requests({"bob", "dave"}, true)) ids.push_back(r.id);
  EXPECT_TRUE(ids.empty());
  // Repairing mode and owner brings both requests back, which shows that the folders and not the
  // records were the reason. Carol's stays out, as she is not among the names passed.
  ASSERT_EQ(::chmod(f.Folder("bob").c_str(), 0755), 0);
  f.foreign.clear();
  ids.clear();
  for (const Request& r : f.spool.Requests({"bob", "dave"}, true)) ids.push_back(r.id);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{Hex(1), Hex(2)}));
}

TEST(SpoolRead, RequestLimits) {
  AS_NOBODY();
  struct Case {
    const char* name;
    std::function<void(Request&)> change;
    bool read;
  };
  // Rows come in pairs on either side of a limit. The one issued 30 s ahead lives only 70 s, so
  // that no other limit interferes.
  const std::vector<Case> cases = {
      {"as written", [](Request&) {}, true},
      {"issued 30 s ahead", [](Request& r) { r.issued = kNow + 30, r.expires = kNow + 100; }, true},
      {"issued 31 s ahead", [](Request& r) { r.issued = kNow + 31, r.expires = kNow + 100; }, false},
      {"expires 120 s ahead", [](Request& r) { r.expires = kNow + 120; }, true},
      {"expires 121 s ahead", [](Request& r) { r.expires = kNow + 121; }, false},
      {"lives 180 s", [](Request& r) { r.issued = kNow - 60, r.expires = kNow + 120; }, true},
      {"lives 181 s", [](Request& r) { r.issued = kNow - 61, r.expires = kNow + 120; }, false},
      {"expired now", [](Request& r) { r.expires = kNow; }, false},
      {"from another account", [](Request& r) { r.from = "alice"; }, false},
      {"another uid", [](Request& r) { r.uid += 1; }, false},
      {"version 2", [](Request& r) { r.v = 2; }, false},
      {"id ../x", [](Request& r) { r.id = "../x"; }, false},
      {"id in upper case", [](Request& r) { r.id = "00000000000000AB"; }, false},
      {"no id", [](Request& r) { r.id = ""; }, false},
  };
  for (const Case& c : cases) {
    // A new root and Spool per row, so neither files nor remembered folder times carry over.
    Fixture f;
    f.MakeFolder("bob");
    Request r = f.RequestOf("bob", Hex(9));
    c.change(r);
    // A fixed file name, because an id such as "../x" would otherwise change where the file is
    // put.
    f.PutRequest("bob", r, "req-case.json");
    EXPECT_EQ(f.RequestIDs().size(), c.read ? 1u : 0u) << c.name;
  }
}

TEST(SpoolTop, RefusalsOfTheTopFolders) {
  AS_NOBODY();
  struct Case {
    const char* name;
    std::function<void(Fixture&)> arrange;
    std::string_view want;
  };
  const std::vector<Case> cases = {
      {"root a symlink",
       [](Fixture& f) {
         ASSERT_FALSE(base::MkdirAll(f.dir.Join("elsewhere"), 0755));
         // The parent is checked before the root, so it has to be in order here or its own refusal
         // would come first.
         ASSERT_FALSE(base::MkdirAll(f.dir.Join("var/tmp"), 0755));
         ASSERT_EQ(::chmod(f.dir.Join("var/tmp").c_str(), 01777), 0);
         ASSERT_FALSE(base::Symlink(f.dir.Join("elsewhere"), f.root));
       },
       kSymlink},
      {"root a file",
       [](Fixture& f) {
         ASSERT_FALSE(base::MkdirAll(f.dir.Join("var/tmp"), 0755));
         ASSERT_EQ(::chmod(f.dir.Join("var/tmp").c_str(), 01777), 0);
         ASSERT_FALSE(base::WriteFile(f.root, "x", 0644));
       },
       kNotFolder},
      {"parent not sticky", [](Fixture& f) { ASSERT_FALSE(base::MkdirAll(f.dir.Join("var/tmp"), 0777)); },
       kNotSticky},
      {"root of an account that is no peer",
       [](Fixture& f) {
         // Used to build the tree with proper modes; the root is then reported as owned by uid
         // 4242, which matches neither this account nor bob.
         f.MakeFolder("carol");
         f.foreign.insert(f.root);
       },
       kTopForeign},
      {"own folder of another account",
       [](Fixture& f) {
         f.MakeFolder("alice");
         f.foreign.insert(f.Folder("alice"));
       },
       kOwnForeign},
  };
  for (const Case& c : cases) {
    Fixture f;
    c.arrange(f);
    Request q;
    base::Error err = f.spool.WriteRequest(q);
    EXPECT_EQ(err.Text(), c.want) << c.name;
    // Reading meets the same obstacle but reports it as an empty list.
    EXPECT_TRUE(f.RequestIDs().empty()) << c.name;
  }
}

TEST(SpoolTop, RootMadeByAPeerIsAcceptedOnlyFromPeers) {
  AS_NOBODY();
  Fixture f;
  f.MakeFolder("bob");
  f.foreign.insert(f.root);
  // Has to be set before the first write: the spool remembers a lookup for 60 seconds, and the
  // clock stands still here.
  f.accounts["bob"].uid = 4242;  // bob owns the root
  Request q;
  EXPECT_FALSE(f.spool.WriteRequest(q));
  // The remembered lookup of bob does not help any more, because owners are matched by walking the
  // current peers.
  f.spool.peers = {};
  EXPECT_EQ(f.spool.WriteRequest(q).Text(), kTopForeign);
}

TEST(SpoolTop, OwnFolderIsMadeReadableByAll) {
  AS_NOBODY();
  Fixture f;
  // The folder already exists with a mode that shuts others out, so the write must correct it and
  // not merely create it properly.
  f.MakeFolder("alice", 0700);
  Client c;
  c.pid = 1;
  ASSERT_FALSE(f.spool.WriteClient(c));
  EXPECT_EQ(ModeOf(f.Folder("alice")), 0755u);
}

TEST(SpoolTop, MissingTopFolderIsCreatedAtTheSeam) {
  AS_NOBODY();
  Fixture f;
  int created = 0;
  f.spool.before_create = [&] { created++; };
  int checked = 0;
  f.spool.after_check = [&] { checked++; };
  Client c;
  ASSERT_FALSE(f.spool.WriteClient(c));
  EXPECT_EQ(created, 2);  // var/tmp and the root
  EXPECT_EQ(checked, 1);
  ASSERT_FALSE(f.spool.WriteClient(c));
  // The second write finds both folders in place, so the hook does not run again.
  EXPECT_EQ(created, 2);
}

TEST(SpoolSweep, ExpiredAndStaleOwnFilesGoOthersStay) {
  AS_NOBODY();
  Fixture f;
  const std::string own = f.MakeFolder("alice");
  // 60 seconds old is still kept; the next file, one second older, is removed.
  f.Put(own + "/.tmp-" + Hex(1), "x", 0644, kNow - 60);
  f.Put(own + "/.tmp-" + Hex(2), "x", 0644, kNow - 61);
  // Has no expires member, which reads as 0, so it goes although the file is new.
  f.Put(own + "/cli-1.json", R"({"v":1})");
  f.Put(own + "/req-live.json", base::Sprintf(R"({"expires":%d})", kNow + 1));
  // Expires at the current second and is therefore removed, while the file above has one second
  // left.
  f.Put(own + "/req-done.json", base::Sprintf(R"({"expires":%d})", kNow));
  // Not valid JSON, so age decides: 600 seconds stays, 601 goes.
  f.Put(own + "/bad-new.json", "{", 0644, kNow - 600);
  f.Put(own + "/bad-old.json", "{", 0644, kNow - 601);
  // Neither a temporary nor a .json name, so its age does not matter.
  f.Put(own + "/notes.txt", "x", 0644, kNow - 9999);
  f.Put(own + "/req-theirs.json", R"({"v":1})");
  f.foreign.insert(own + "/req-theirs.json");
  ASSERT_FALSE(base::Symlink("/nonexistent", own + "/req-link.json"));
  Client c;
  c.pid = 9;
  // The first write on a Spool sweeps, and does so before its own file appears; cli-9.json is
  // therefore among the names left.
  ASSERT_FALSE(f.spool.WriteClient(c));
  auto names = base::Readdir(own);
  ASSERT_TRUE(names.ok());
  std::set<std::string> left(names->begin(), names->end());
  EXPECT_EQ(left, (std::set<std::string>{".tmp-" + Hex(1), "req-live.json", "bad-new.json", "notes.txt",
                                         "req-theirs.json", "req-link.json", "cli-9.json"}));
}

TEST(SpoolPeers, DefaultPeersShareThePrimaryGroup) {
  AS_NOBODY();
  Fixture f;
  f.MakeFolder("alice");
  f.MakeFolder("bob");
  f.MakeFolder("carol");
  // The lookup has no such account, so the folder is passed over. Alice is left out as the own
  // account and carol for her other group.
  f.MakeFolder("nobody-known");
  EXPECT_EQ(f.spool.DefaultPeers(), std::vector<std::string>{"bob"});
}

TEST(SpoolLimiter, FreshAndAllow) {
  Limiter l(5, std::chrono::seconds(60));
  const base::Time t = base::Time::FromUnix(kNow);
  EXPECT_TRUE(l.Fresh("a", t));
  // Exactly 15 minutes later the id is still known. This repeat does not restart the period, so
  // one second more makes it new again.
  EXPECT_FALSE(l.Fresh("a", t.Add(std::chrono::minutes(15))));
  EXPECT_TRUE(l.Fresh("a", t.Add(std::chrono::minutes(15) + std::chrono::seconds(1))));
  for (int i = 0; i < 5; i++) EXPECT_TRUE(l.Allow("bob", t.Add(std::chrono::seconds(i)))) << i;
  // All five hits, at 0 to 4 seconds, are still in the window at 10 seconds.
  EXPECT_FALSE(l.Allow("bob", t.Add(std::chrono::seconds(10))));
  // Hits are counted per sender, so bob's full window does not affect carol.
  EXPECT_TRUE(l.Allow("carol", t.Add(std::chrono::seconds(10))));
  // At 60 seconds the hit from second 0 has left the window, which frees one place.
  EXPECT_TRUE(l.Allow("bob", t.Add(std::chrono::seconds(60))));
}

TEST(SpoolID, NewIDIsSixteenLowerHexDigits) {
  const std::string a = NewID(), b = NewID();
  EXPECT_TRUE(ValidID(a)) << a;
  // Two draws of 64 random bits are practically never equal, so a match would point to a constant
  // source.
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace transport_spool_test
}  // namespace vantel::transport_spool

// `sessions upload` as a whole process against the daemon stand-in on this
// HOME's local socket: where files and folders land, the retries and the
// resume across streams and runs, the refusals before and after dialling.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <regex>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "base/strings.h"
#include "cli/internal/verb_support/verb_kit/sessions_testutil.h"
#include "cli/verbs/sessions_upload/sessions_upload.h"

namespace vantel::verbs::sessions_upload {
namespace sessions_upload_process_test {
namespace {

using ::testing::HasSubstr;
using verb_kit::testing::RunOutcome;
using verb_kit::testing::kProgramWait;

constexpr const char* kSid = "0123456789abcdef0123456789abcdef";
constexpr std::int64_t MiB = 1 << 20;

// Comparing digests keeps a failed check to 32 raw bytes of output instead of tens of megabytes of
// file data; n receives the digest's length.
std::string Sha256(std::string_view data) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), d, &n, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(d), n);
}

// Bytes that do not repeat within a frame, so a frame sent twice or out of
// place changes the digest.
std::string Pattern(std::int64_t size) { return vantel::testing::PseudoRandomBytes(static_cast<std::size_t>(size)); }

class SessionsUploadProcess : public verb_kit::testing::SessionsProcess {
 protected:
  std::string Root() const { return home_.Join("root"); }
  std::string Prog() const { return std::string(build_channel::Names().Client); }

  // The stand-in at version, advertising the upload root unless told not
  // to, with the upload block given; w1 listed.
  void Start(const std::string& version, const std::string& upload = "{}", bool root = true) {
    // The upload argument is spliced in as raw JSON and must be a complete object. With root false
    // the login carries no result block at all, so the client is never told where the upload root
    // is.
    StartScenario(R"({"auth":"required","daemon_version":")" + version + R"(","login":{"users":{"alice":{"enrolled":[")" +
                  client_auth::testkeys::PubLine(key_) + R"("]}})" +
                  (root ? R"(,"result":{"upload_root":")" + Root() + R"("})" : std::string()) +
                  R"(},"upload":)" + upload + R"(,"control":{"session.*":{"reply":{"sessions":[{"sid":")" + kSid +
                  R"(","name":"w1","state":"live","alive":true}]}}}})");
  }
  // Writes the cap together with the local gateway and the box that lists alice, because the
  // address alice@local still has to resolve under this config.
  void RaiseMaxUpload(std::int64_t bytes) {
    WriteConfig(R"({"last_gateway": "local", "gateways": {"local": {"kind": "local"}}, "max_upload_bytes": )" +
                std::to_string(bytes) + R"(,
      "boxes": {"0000000a": {"id": "0000000a", "local": true, "users": [{"name": "alice"}], "last_user": "alice"}}})");
  }
  base::ProcessSpec Upload(const std::vector<std::string>& words, const std::vector<std::string>& env = {}) const {
    std::vector<std::string> args = {"sessions", "upload"};
    args.insert(args.end(), words.begin(), words.end());
    base::ProcessSpec launch = Launch(args);
    // Relative paths in the words, such as "proj" or the "./name" that File returns, resolve
    // against the temporary home.
    launch.dir = home_.path();
    launch.env.insert(launch.env.end(), env.begin(), env.end());
    return launch;
  }
  RunOutcome RunUpload(const std::vector<std::string>& words, const std::vector<std::string>& env = {}) const {
    base::RunResult r = base::Run(Upload(words, env), std::chrono::steady_clock::now() + kProgramWait);
    // A run that fails to start, times out or dies by a signal becomes -1, which no expected exit
    // code equals.
    return {r.error ? -1 : (r.status.exited() ? r.status.code : -1), r.out, r.err};
  }
  std::string File(const std::string& name, const std::string& data) const {
    // WriteFile returns an error that tests true on failure, hence EXPECT_FALSE.
    EXPECT_FALSE(base::WriteFile(home_.Join(name), data, 0600));
    return "./" + name;
  }
  // The notes of the stand-in that begin with prefix.
  std::vector<std::string> NotesFrom(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& n : client_auth::testkeys::Notes(*daemon_)) {
      if (n.starts_with(prefix)) out.push_back(n);
    }
    return out;
  }
  // The (id, dest) of every upload stream's init, in order.
  std::vector<std::pair<std::string, std::string>> Inits() const {
    std::vector<std::pair<std::string, std::string>> out;
    static const std::regex kInit("upload stream \\d+: id (\\S+) dest (\\S+)");
    for (const std::string& n : NotesFrom("upload stream ")) {
      std::smatch m;
      // The pattern must match the whole note, so others with the same prefix, like "upload stream
      // 1 stalled after 10485760 bytes", are passed over.
      if (std::regex_match(n, m, kInit)) out.emplace_back(m[1], m[2]);
    }
    return out;
  }
  std::vector<std::string> Entries(const std::string& dir) const {
    base::Result<std::vector<std::string>> r = base::Readdir(dir);
    // A folder that cannot be read counts as empty, so a temporary folder that was never created
    // also satisfies the checks that nothing is left.
    return r.ok() ? *r : std::vector<std::string>{};
  }
  std::string Today() const { return base::Time::Now().UTC().FormatDate(); }
};

TEST_F(SessionsUploadProcess, AFileLandsInTheDatedFolderAndThePathIsPrinted) {
  Start("v0.5.0");
  const std::string data = Pattern(300000);
  const std::string path = File("notes.txt", data);
  RunOutcome r = RunUpload({"alice@local/w1", path});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The file name is hour, minute, the stem, eight hex digits and the extension. Those parts vary
  // from run to run, so they are matched by shape.
  const std::regex want(Root() + "/uploads/" + Today() + "/[0-9]{2}-[0-9]{2}-notes-[0-9a-f]{8}\\.txt\n");
  ASSERT_TRUE(std::regex_match(r.out, want)) << r.out;
  // The output is the path and a newline; the last character is dropped to get a name that can be
  // opened.
  base::Result<std::string> stored = base::ReadFile(r.out.substr(0, r.out.size() - 1));
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(Sha256(*stored), Sha256(data));

  RunOutcome j = RunUpload({"--json", "alice@local/w1", path});
  ASSERT_EQ(j.code, 0) << j.err;
  const std::regex json(R"(\{"path":")" + Root() + "/uploads/" + Today() +
                        R"(/[0-9]{2}-[0-9]{2}-notes-[0-9a-f]{8}\.txt","size":300000,"sid":")" + kSid +
                        R"(","gateway":"local"\}\n)");
  EXPECT_TRUE(std::regex_match(j.out, json)) << j.out;
  // One init for each of the two runs: neither needed a second stream.
  ASSERT_EQ(Inits().size(), 2u);
}

// The first stream is cut after 20 MiB of a 60 MiB file. The second must start at offset 20971520
// and carry the other 41943040 bytes, which add up to 62914560, the full size.
TEST_F(SessionsUploadProcess, ABrokenStreamIsRetriedAndOnlyTheRestIsSent) {
  RaiseMaxUpload(200 * MiB);
  Start("v0.5.0", R"({"resume":true,"close_after":{"bytes":20971520,"streams":[1]}})");
  const std::string data = Pattern(60 * MiB);
  RunOutcome r = RunUpload({"alice@local/w1", File("big.bin", data)});
  ASSERT_EQ(r.code, 0) << r.err;
  // No wait override is set here, so the retry line shows the ordinary two seconds and the test
  // really waits them out.
  EXPECT_TRUE(std::regex_match(r.err, std::regex(Prog() + R"(: upload interrupted \(.+\); retrying in 2s, attempt 2 of 5\n)")))
      << r.err;
  const auto inits = Inits();
  ASSERT_EQ(inits.size(), 2u);
  // Both the id and the destination must stay the same across tries; a new pair would be a new
  // upload starting from offset 0.
  EXPECT_EQ(inits[0], inits[1]);
  // The prefix holds the upload's id and a trailing space, which leaves out the "upload stream"
  // notes and yields the offsets and the final count in order.
  EXPECT_THAT(NotesFrom("upload " + inits[0].first + " "),
              ::testing::ElementsAre("upload " + inits[0].first + " offset 0",
                                     "upload " + inits[0].first + " offset 20971520",
                                     "upload " + inits[0].first + " received 41943040 bytes from offset 20971520"));
  base::Result<std::string> stored = base::ReadFile(r.out.substr(0, r.out.size() - 1));
  ASSERT_TRUE(stored.ok()) << r.out;
  EXPECT_EQ(Sha256(*stored), Sha256(data));
}

TEST_F(SessionsUploadProcess, ThreeBreaksInARowAreThreeRetryLines) {
  // Streams 1 to 3 are closed early and the fourth runs to the end, so the upload succeeds with
  // one of its five tries unused.
  Start("v0.5.0", R"({"resume":true,"close_after":{"bytes":1048576,"streams":[1,2,3]}})");
  const std::string data = Pattern(5 * MiB);
  // The override shortens each wait to 20 ms, and the retry lines must report that figure.
  RunOutcome r = RunUpload({"alice@local/w1", File("big.bin", data)}, {std::string(verbs::sessions_upload::kRetryWaitEnv) + "=20"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<std::string> lines = base::strings::Split(base::strings::TrimSpace(r.err), "\n");
  ASSERT_EQ(lines.size(), 3u) << r.err;
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(std::regex_match(lines[static_cast<std::size_t>(i)],
                                 std::regex(Prog() + R"(: upload interrupted \(.+\); retrying in 20ms, attempt )" +
                                            std::to_string(i + 2) + " of 5")))
        << lines[static_cast<std::size_t>(i)];
  }
  EXPECT_EQ(Sha256(*base::ReadFile(r.out.substr(0, r.out.size() - 1))), Sha256(data));
}

// Streams are counted across runs: 1 is killed, 2 continues it, 3 is killed again and 4 is the
// fresh upload after the file's time changed. The stalls on 1 and 3 hold a run still at a known
// offset.
TEST_F(SessionsUploadProcess, AKilledRunIsContinuedByTheNextUnlessTheFileChanged) {
  RaiseMaxUpload(200 * MiB);
  Start("v0.5.0", R"({"resume":true,"stall_after":{"bytes":10485760,"streams":[1,3]}})");
  const std::string data = Pattern(24 * MiB);
  const std::string path = File("big.bin", data);
  const std::string parts = home_.Join(".vantel/.tmp/uploads/.parts");

  auto killed_run = [&](const std::string& stalled) {
    // The killed run gets the file's joined path and the next one "./big.bin", so the resume
    // record has to be found whichever way the path is spelled.
    Background b = RunInBackground("killed", {"sessions", "upload", "alice@local/w1", home_.Join("big.bin")});
    // Waiting for the stall note before the kill fixes the daemon's share at 10485760 bytes; an
    // earlier kill would make the resume offset a matter of timing.
    ASSERT_TRUE(WaitForNote(stalled));
    ASSERT_FALSE(b.p->Kill(SIGKILL));
    EXPECT_EQ(Finish(b), -1);
  };
  killed_run("upload stream 1 stalled after 10485760 bytes");
  std::vector<std::string> left = Entries(parts);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(std::regex_match(left[0], std::regex("[0-9a-f]{32}\\.json")));
  struct stat st {};
  ASSERT_EQ(::stat((parts + "/" + left[0]).c_str(), &st), 0);
  // The record of an unfinished upload must be readable and writable by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  RunOutcome again = RunUpload({"alice@local/w1", path});
  ASSERT_EQ(again.code, 0) << again.err;
  auto inits = Inits();
  ASSERT_EQ(inits.size(), 2u);
  EXPECT_EQ(inits[1], inits[0]);
  // The last offset note belongs to the second run, which must pick up at 10 MiB and not at 0.
  EXPECT_EQ(NotesFrom("upload " + inits[1].first + " offset ").back(), "upload " + inits[1].first + " offset 10485760");
  EXPECT_EQ(Sha256(*base::ReadFile(again.out.substr(0, again.out.size() - 1))), Sha256(data));
  // Finishing the upload removes its record, so the single entry found after the next kill must be
  // a new one.
  EXPECT_TRUE(Entries(parts).empty());

  // Broken off again, then the file touched: a new upload under a new name.
  killed_run("upload stream 3 stalled after 10485760 bytes");
  ASSERT_EQ(Entries(parts).size(), 1u);
  // Only the file's times change, its bytes and size stay as they were, and that alone must stop
  // the next run from continuing the old upload.
  struct timeval later[2] = {{2000000000, 0}, {2000000000, 0}};
  ASSERT_EQ(::utimes(home_.Join("big.bin").c_str(), later), 0);
  RunOutcome fresh = RunUpload({"alice@local/w1", path});
  ASSERT_EQ(fresh.code, 0) << fresh.err;
  inits = Inits();
  ASSERT_EQ(inits.size(), 4u);
  EXPECT_NE(inits[3].second, inits[2].second);
  EXPECT_EQ(NotesFrom("upload " + inits[3].first + " offset ").back(), "upload " + inits[3].first + " offset 0");
}

TEST_F(SessionsUploadProcess, AFolderTravelsAsAnArchiveAndNoArchiveIsLeft) {
  Start("v0.5.0");
  ASSERT_FALSE(base::MkdirAll(home_.Join("proj/e"), 0700));
  File("proj/a.txt", Pattern(100000));
  // The link is there to be left out: the comparison below expects it to be missing on the box.
  ASSERT_FALSE(base::Symlink("a.txt", home_.Join("proj/l")));
  const std::string tmp = home_.Join(".vantel/.tmp/" + Today());

  RunOutcome r = RunUpload({"alice@local/w1", "proj"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::regex want(Root() + "/uploads/" + Today() + "/[0-9]{2}-[0-9]{2}-proj-[0-9a-f]{8}/\n");
  ASSERT_TRUE(std::regex_match(r.out, want)) << r.out;
  auto inits = Inits();
  ASSERT_EQ(inits.size(), 1u);
  // The destination in the init is relative to the upload root and already ends in "/", so root
  // and destination together give the printed path.
  EXPECT_EQ(Root() + "/" + inits[0].second + "\n", r.out);
  bool archive_init = false;
  for (const standin::FrameLogLine& l : Log()) {
    if (l.dir == "in" && l.kind == "frame" && !l.payload().empty() && l.payload()[0] == 1) {
      // Each incoming frame that starts with byte 1 overwrites the flag, so the last one decides.
      // It has to announce an archive and must not offer to resume.
      archive_init = l.payload().find(R"("archive":true)") != std::string::npos &&
                     l.payload().find(R"("resume")") == std::string::npos;
    }
  }
  EXPECT_TRUE(archive_init);
  base::ProcessSpec diff;
  // The archive keeps the folder's own name, so the content lies in "proj" inside the destination.
  diff.argv = {"diff", "-r", home_.Join("proj"), Root() + "/" + inits[0].second + "proj"};
  base::RunResult d = base::Run(diff, std::chrono::steady_clock::now() + kProgramWait);
  // This must be diff's entire output: the link is the one difference, which also proves that the
  // empty folder e arrived and a.txt is unchanged.
  EXPECT_EQ(d.out, "Only in " + home_.Join("proj") + ": l\n");
  EXPECT_TRUE(Entries(tmp).empty());

  // A rejection leaves no archive either; a folder over the cap is never sent.
  Start("v0.5.0", R"({"reject":"disk full"})");
  RunOutcome rejected = RunUpload({"alice@local/w1", "proj"});
  EXPECT_EQ(rejected.code, 1);
  // The exact text leaves no room for a retry line: a rejection ends the upload at the first try.
  EXPECT_EQ(rejected.err, Prog() + ": upload rejected: disk full\n");
  EXPECT_TRUE(Entries(tmp).empty());
  // The folder holds 100000 pseudo-random bytes, which hardly compress, so its archive is sure to
  // exceed a cap of 1000.
  RaiseMaxUpload(1000);
  RunOutcome over = RunUpload({"alice@local/w1", "proj"});
  EXPECT_EQ(over.code, 1);
  EXPECT_EQ(over.err, Prog() + ": \"" + home_.Join("proj") + "\" packs over the limit 1000B — raise max-upload with /settings in the " +
                          Prog() + " composer\n");
  EXPECT_TRUE(Entries(tmp).empty());
}

// Wrong usage exits 2, unlike the 1 of an upload that fails later. The cases cover an upper-case
// letter, a name of 33 characters (one too many), a folder with --into, a missing path and a
// surplus word.
TEST_F(SessionsUploadProcess, UsageIsRefusedBeforeAnythingIsDialled) {
  Start("v0.5.0");
  ASSERT_FALSE(base::MkdirAll(home_.Join("dir"), 0700));
  const std::string f = File("f.txt", "x");
  struct Case {
    std::vector<std::string> words;
    std::string want;
  } cases[] = {
      {{"--into", "Tmp", "alice@local/w1", f},
       "sessions upload: --into \"Tmp\": a name is a lower-case letter then up to 31 of a-z, 0-9 and -"},
      {{"--into", std::string(33, 'a'), "alice@local/w1", f}, "a name is a lower-case letter"},
      {{"--into", "x", "alice@local/w1", "dir"}, "sessions upload: --into takes a file, and \"dir\" is a folder"},
      {{"alice@local/w1"}, "sessions upload: needs an <addr> and a <path>"},
      {{"alice@local/w1", f, "more"}, "unexpected argument"},
  };
  for (const Case& c : cases) {
    RunOutcome r = RunUpload(c.words);
    EXPECT_EQ(r.code, 2) << c.want;
    EXPECT_THAT(r.err, HasSubstr(c.want));
    EXPECT_TRUE(r.err.starts_with(Prog() + ": ")) << r.err;
  }
  // Checked before the valid run below, which does connect. That run also shows that a single
  // letter is a long enough name.
  EXPECT_EQ(Connections(), 0);
  RunOutcome one = RunUpload({"--into", "a", "alice@local/w1", f});
  EXPECT_EQ(one.code, 0) << one.err;
}

TEST_F(SessionsUploadProcess, OlderDaemonsAreNamedAndNotRetried) {
  const std::string f = File("notes.txt", "hello");
  // The versions sit on the limits: v0.1.29 is just below dated uploads, v0.3.45 just below
  // --into, and v0.3.46 is the first that accepts it.
  Start("v0.1.29");
  RunOutcome old = RunUpload({"alice@local/w1", f});
  EXPECT_EQ(old.code, 1);
  EXPECT_EQ(old.err, Prog() + ": the daemon v0.1.29 predates dated uploads (needs v0.1.30 or newer) — run `" + Prog() +
                         " update` on that box\n");
  EXPECT_EQ(Connections(), 2);  // the listing and one upload stream
  // The client gives up on the version before it sends an init, so the daemon never learns of a
  // destination.
  EXPECT_TRUE(Inits().empty());

  Start("v0.3.45");
  RunOutcome into_old = RunUpload({"--into", "scratch", "alice@local/w1", f});
  EXPECT_EQ(into_old.code, 1);
  EXPECT_EQ(into_old.err, Prog() + ": the daemon v0.3.45 predates --into uploads (needs v0.3.46 or newer) — run `" +
                              Prog() + " update` on that box\n");

  Start("v0.3.46");
  RunOutcome into = RunUpload({"--into", "scratch", "alice@local/w1", f});
  ASSERT_EQ(into.code, 0) << into.err;
  // With --into the original stem is dropped: notes.txt becomes "paste-", a number, the suffix and
  // the kept .txt.
  EXPECT_TRUE(std::regex_match(into.out, std::regex(Root() + "/.tmp/scratch/" + Today() +
                                                    "/paste-[0-9]+-[0-9a-f]{8}\\.txt\n")))
      << into.out;
  EXPECT_EQ(*base::ReadFile(into.out.substr(0, into.out.size() - 1)), "hello");
}

TEST_F(SessionsUploadProcess, APipeIsRefusedAtOnceAndAMissingRootIsSaid) {
  Start("v0.5.0", "{}", false);
  // Opening a pipe that has no writer would block, so the client has to refuse it by its type; no
  // init may have been sent.
  ASSERT_EQ(::mkfifo(home_.Join("p").c_str(), 0600), 0);
  RunOutcome pipe = RunUpload({"alice@local/w1", "p"});
  EXPECT_EQ(pipe.code, 1);
  EXPECT_EQ(pipe.err, Prog() + ": \"p\" is a named pipe, not a regular file or a folder\n");
  EXPECT_TRUE(Inits().empty());

  RunOutcome r = RunUpload({"alice@local/w1", File("notes.txt", "n")});
  ASSERT_EQ(r.code, 0) << r.err;
  // A missing root is a notice and not a failure: the file is still stored and the exit code is 0,
  // but the printed path falls back to the ~/.vantel form.
  EXPECT_EQ(r.err, Prog() + ": the daemon's upload root was not advertised, so the printed path is the ~/.vantel/ "
                            "form and may be a guess\n");
  EXPECT_TRUE(std::regex_match(r.out, std::regex("~/\\.vantel/uploads/" + Today() +
                                                 "/[0-9]{2}-[0-9]{2}-notes-[0-9a-f]{8}\\.txt\n")))
      << r.out;
}

}  // namespace
}  // namespace sessions_upload_process_test
}  // namespace vantel::verbs::sessions_upload

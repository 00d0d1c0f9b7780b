#include "cli/client_auth/signers.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/files.h"
#include "base/testing.h"
#include "cli/client_auth/login.h"
#include "cli/client_auth/testkeys_test.h"

namespace vantel::client_auth {
namespace {

using testkeys::Agent;
using testkeys::HasNote;
using testkeys::Keygen;
using testkeys::KeygenFingerprint;
using testkeys::PubLine;
using testkeys::Scenario;
using testkeys::StartStandin;

// On failure it records the error and returns 0, which also fails the callers' comparisons.
uint32_t ModeOf(const std::string& path) {
  auto info = base::Stat(path);
  EXPECT_TRUE(info.ok() && info->exists) << path;
  return info.ok() ? info->mode : 0;
}

// A failed dial comes back as the login's error. The deadline is set before the login starts, so a
// daemon that stops answering fails the test instead of hanging it.
base::Result<NamedLogin> LoginTo(const standin::DaemonStandin& s, const std::vector<std::shared_ptr<Signer>>& signers) {
  auto conn = s.Dial();
  if (!conn.ok()) return conn.error();
  (*conn)->SetDeadline(testkeys::Soon());
  return AuthenticateNamed(**conn, "alice", signers, "local", {});
}

class EmptyHome : public ::testing::Test {
 protected:
  // Must stay the first member: home_env reads its path on construction, and destruction in
  // reverse order restores the environment before the directory object goes.
  testing::TempDir home;
  testing::ScopedEnv home_env{"HOME", home.path()};
  testing::ScopedEnv agent_env{"SSH_AUTH_SOCK", std::nullopt};
  // Fixed user and host names make the comment of a new key "alice@box" on any machine.
  ScopedDeviceNameOps names{{[] { return std::string("alice"); }, [] { return std::string("box"); }}};
  std::string dir() const { return home.Join(".vantel"); }
  std::string key() const { return home.Join(".vantel/id_ed25519"); }
};

TEST_F(EmptyHome, DefaultKeyIsCreatedOnceAndLogsIn) {
  auto first = LoadSigners("");
  ASSERT_TRUE(first.ok()) << first.error().Text();
  EXPECT_EQ(first->source, "~/.vantel/id_ed25519");
  EXPECT_EQ(ModeOf(dir()), 0700u);
  EXPECT_EQ(ModeOf(key()), 0600u);
  EXPECT_EQ(ModeOf(key() + ".pub"), 0600u);
  // The exact listing also shows that creating the key leaves no temporary or lock file behind.
  EXPECT_EQ(base::Readdir(dir()).value(), (std::vector<std::string>{"id_ed25519", "id_ed25519.pub"}));
  auto pub = base::ReadFile(key() + ".pub");
  ASSERT_TRUE(pub.ok());
  EXPECT_EQ(*pub, AuthorizedKey(first->signers[0]->Public()) + " alice@box\n");
  // The second load must read the key from the file; a newly generated one would have a different
  // public half.
  auto second = LoadSigners("");
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE(second->signers[0]->Public() == first->signers[0]->Public());

  // The new key is enrolled nowhere, so the daemon has to accept unknown keys for this login.
  auto s = StartStandin(Scenario({}, R"(,"unknown_keys":"accept")"));
  ASSERT_TRUE(s);
  auto login = LoginTo(*s, first->signers);
  ASSERT_TRUE(login.ok()) << login.error().Text();
  // The expected fingerprint is computed by ssh-keygen from the file, which ties the key on disk
  // to the one that signed.
  EXPECT_TRUE(HasNote(*s, "signature verified for " + KeygenFingerprint(key()) + " (ssh-ed25519)"));
  // ssh-keygen reads our private key file with its comment.
  auto fp = testkeys::Run({"ssh-keygen", "-l", "-f", key()});
  // ssh-keygen -l prints the size, the fingerprint and then the comment, so the third field is the
  // comment.
  EXPECT_EQ(base::strings::Fields(fp.out).at(2), "alice@box");
}

// Resolving without a key reports ErrNoIdentity and does not even make the directory. Once
// GenerateDefaultKey has run, the same call finds that key.
TEST_F(EmptyHome, ResolveNeverCreates) {
  EXPECT_TRUE(base::Is(ResolveSigners("").error(), ErrNoIdentity));
  EXPECT_FALSE(base::Stat(dir())->exists);
  auto made = GenerateDefaultKey();
  ASSERT_TRUE(made.ok()) << made.error().Text();
  EXPECT_EQ(made->path, key());
  auto resolved = ResolveSigners("");
  ASSERT_TRUE(resolved.ok());
  EXPECT_TRUE(resolved->signers[0]->Public() == made->signer->Public());
}

TEST_F(EmptyHome, PublicKeyCommentIsRetrofittedOnlyWhenMissing) {
  auto made = GenerateDefaultKey();
  ASSERT_TRUE(made.ok());
  // Type and key with nothing after them is the one form that gets a comment added. A line with
  // its own comment, or one that begins with options, must stay byte for byte.
  std::string bare = AuthorizedKey(made->signer->Public()) + "\n";
  ASSERT_FALSE(base::WriteFile(key() + ".pub", bare, 0600));
  ASSERT_TRUE(LoadSigners("").ok());
  EXPECT_EQ(base::ReadFile(key() + ".pub").value(), AuthorizedKey(made->signer->Public()) + " alice@box\n");
  EXPECT_EQ(ModeOf(key() + ".pub"), 0600u);
  for (std::string kept : {AuthorizedKey(made->signer->Public()) + " mine\n",
                           "no-pty " + AuthorizedKey(made->signer->Public()) + "\n"}) {
    ASSERT_FALSE(base::WriteFile(key() + ".pub", kept, 0600));
    ASSERT_TRUE(LoadSigners("").ok());
    EXPECT_EQ(base::ReadFile(key() + ".pub").value(), kept);
  }
}

TEST_F(EmptyHome, TwoProcessesCreatingAtOnceEndWithOneKey) {
  // fds carries the children's fingerprints back; go holds both children until the parent lets
  // them start.
  int fds[2], go[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(pipe(go), 0);
  pid_t kids[2];
  for (pid_t& kid : kids) {
    kid = fork();
    ASSERT_GE(kid, 0);
    if (kid == 0) {
      close(fds[0]);
      // A child that kept its own copy of this write end would wait forever, as read reports the
      // end when no writer is left.
      close(go[1]);
      // Both start together: each waits until the parent closes the pipe.
      char c;
      while (read(go[0], &c, 1) > 0) {
      }
      auto k = GenerateDefaultKey();
      std::string out = (k.ok() ? FingerprintSHA256(k->signer->Public()) : "error " + k.error().Text()) + "\n";
      // One short write to a pipe is atomic, so the two children's lines cannot mix.
      ssize_t n = write(fds[1], out.data(), out.size());
      // _exit skips the test framework's shutdown and the destructors, which in a child would act
      // on the fixture it shares with the parent.
      _exit(n == static_cast<ssize_t>(out.size()) ? 0 : 1);
    }
  }
  close(go[0]);
  // Closing the last write end releases both children at once.
  close(go[1]);
  // Without this the parent would itself remain a writer, and the read loop below would not end.
  close(fds[1]);
  std::string got;
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  for (pid_t kid : kids) {
    int status = 0;
    ASSERT_EQ(waitpid(kid, &status, 0), kid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::vector<std::string> lines = base::strings::Fields(got);
  // Splitting on blanks catches failures too: an "error ..." line adds at least two words, so the
  // count is no longer two.
  ASSERT_EQ(lines.size(), 2u) << got;
  EXPECT_EQ(lines[0], lines[1]);
  EXPECT_EQ(lines[0], KeygenFingerprint(key()));
  EXPECT_EQ(base::Readdir(dir()).value(), (std::vector<std::string>{"id_ed25519", "id_ed25519.pub"}));
}

// Both cases end with the key file but give different reasons, an agent that cannot be reached and
// one without keys. The inner block restores the variable before the second agent is set.
TEST_F(EmptyHome, AgentFallbackNotes) {
  {
    testing::ScopedEnv sock("SSH_AUTH_SOCK", home.Join("no-agent.sock"));
    auto set = LoadSigners("");
    ASSERT_TRUE(set.ok()) << set.error().Text();
    EXPECT_TRUE(base::strings::HasPrefix(set->source, "~/.vantel/id_ed25519 (ssh-agent unreachable: ")) << set->source;
    EXPECT_TRUE(base::strings::HasSuffix(set->source, ")"));
  }
  Agent agent(home.Join("agent.sock"));
  testing::ScopedEnv sock("SSH_AUTH_SOCK", agent.sock());
  auto set = LoadSigners("");
  ASSERT_TRUE(set.ok()) << set.error().Text();
  EXPECT_EQ(set->source, "~/.vantel/id_ed25519 (ssh-agent holds no keys)");
}

TEST_F(EmptyHome, AgentKeysSignAndCloseOnce) {
  std::string ed = Keygen(home.path(), "ed", "ed25519");
  std::string rsa = Keygen(home.path(), "rsa", "rsa", "3072");
  Agent agent(home.Join("agent.sock"));
  agent.Add(ed);
  agent.Add(rsa);
  testing::ScopedEnv sock("SSH_AUTH_SOCK", agent.sock());
  // -i wins over the agent.
  auto file = LoadSigners(ed);
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file->source, "key file " + ed);

  auto set = LoadSigners("");
  ASSERT_TRUE(set.ok()) << set.error().Text();
  EXPECT_EQ(set->source, "ssh-agent");
  ASSERT_EQ(set->signers.size(), 2u);
  // Each daemon knows one of the two keys. Whichever order the agent lists them in, one of the
  // passes needs the second signer, so the login has to go on after a refused key.
  for (const std::string& enrolled : {rsa, ed}) {
    auto s = StartStandin(Scenario({PubLine(enrolled)}, R"(,"unknown_keys":"refuse")"));
    ASSERT_TRUE(s);
    auto login = LoginTo(*s, set->signers);
    ASSERT_TRUE(login.ok()) << enrolled << ": " << login.error().Text();
    EXPECT_TRUE(HasNote(*s, "signature verified for " + KeygenFingerprint(enrolled) + " (" +
                                base::strings::Fields(PubLine(enrolled))[0] + ")"));
  }
  set->close();
  // The second close shows that closing again does no harm; after it a signer must return an error
  // rather than a signature.
  set->close();
  EXPECT_FALSE(set->signers[0]->Sign("x").ok());
  // The agent's keys were enough, so no default key was created, nor its directory.
  EXPECT_FALSE(base::Stat(dir())->exists);
}

}  // namespace
}  // namespace vantel::client_auth

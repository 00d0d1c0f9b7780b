#include "cli/internal/routes/client_auth/signers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "base/files.h"
#include "base/format.h"
#include "base/testing.h"
#include "base/unix_socket.h"
#include "cli/internal/routes/client_auth/agent.h"
#include "cli/internal/routes/client_auth/login.h"
#include "cli/internal/routes/client_auth/testkeys_test.h"

namespace vantel::client_auth {
namespace signers_test {
namespace {

using testkeys::Agent;
using testkeys::HasNote;
using testkeys::Keygen;
using testkeys::KeygenFingerprint;
using testkeys::PubLine;
using testkeys::Scenario;
using testkeys::StartStandin;

uint32_t ModeOf(const std::string& path) {
  auto info = base::Stat(path);
  EXPECT_TRUE(info.ok() && info->exists) << path;
  return info.ok() ? info->mode : 0;
}

base::Result<NamedLogin> LoginTo(const standin::DaemonStandin& s, const std::vector<std::shared_ptr<Signer>>& signers) {
  auto conn = s.Dial();
  if (!conn.ok()) return conn.error();
  (*conn)->SetDeadline(testkeys::Soon());
  return AuthenticateNamed(**conn, "alice", signers, "local", {});
}

class EmptyHome : public ::testing::Test {
 protected:
  testing::TempDir home;
  testing::ScopedEnv home_env{"HOME", home.path()};
  testing::ScopedEnv agent_env{"SSH_AUTH_SOCK", std::nullopt};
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
  EXPECT_EQ(base::Readdir(dir()).value(), (std::vector<std::string>{"id_ed25519", "id_ed25519.pub"}));
  auto pub = base::ReadFile(key() + ".pub");
  ASSERT_TRUE(pub.ok());
  EXPECT_EQ(*pub, AuthorizedKey(first->signers[0]->Public()) + " alice@box\n");
  auto second = LoadSigners("");
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE(second->signers[0]->Public() == first->signers[0]->Public());

  auto s = StartStandin(Scenario({}, R"(,"unknown_keys":"accept")"));
  ASSERT_TRUE(s);
  auto login = LoginTo(*s, first->signers);
  ASSERT_TRUE(login.ok()) << login.error().Text();
  EXPECT_TRUE(HasNote(*s, "signature verified for " + KeygenFingerprint(key()) + " (ssh-ed25519)"));
  // ssh-keygen reads our private key file with its comment.
  auto fp = testkeys::Run({"ssh-keygen", "-l", "-f", key()});
  EXPECT_EQ(base::strings::Fields(fp.out).at(2), "alice@box");
}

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
  int fds[2], go[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(pipe(go), 0);
  pid_t kids[2];
  for (pid_t& kid : kids) {
    kid = fork();
    ASSERT_GE(kid, 0);
    if (kid == 0) {
      close(fds[0]);
      close(go[1]);
      // Both start together: each waits until the parent closes the pipe.
      char c;
      while (read(go[0], &c, 1) > 0) {
      }
      auto k = GenerateDefaultKey();
      std::string out = (k.ok() ? FingerprintSHA256(k->signer->Public()) : "error " + k.error().Text()) + "\n";
      ssize_t n = write(fds[1], out.data(), out.size());
      _exit(n == static_cast<ssize_t>(out.size()) ? 0 : 1);
    }
  }
  close(go[0]);
  close(go[1]);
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
  ASSERT_EQ(lines.size(), 2u) << got;
  EXPECT_EQ(lines[0], lines[1]);
  EXPECT_EQ(lines[0], KeygenFingerprint(key()));
  EXPECT_EQ(base::Readdir(dir()).value(), (std::vector<std::string>{"id_ed25519", "id_ed25519.pub"}));
}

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
  for (const std::string& enrolled : {rsa, ed}) {
    auto s = StartStandin(Scenario({PubLine(enrolled)}, R"(,"unknown_keys":"refuse")"));
    ASSERT_TRUE(s);
    auto login = LoginTo(*s, set->signers);
    ASSERT_TRUE(login.ok()) << enrolled << ": " << login.error().Text();
    EXPECT_TRUE(HasNote(*s, "signature verified for " + KeygenFingerprint(enrolled) + " (" +
                                base::strings::Fields(PubLine(enrolled))[0] + ")"));
  }
  set->close();
  set->close();
  EXPECT_FALSE(set->signers[0]->Sign("x").ok());
  EXPECT_FALSE(base::Stat(dir())->exists);
}

// An agent socket that accepts every connection and never answers.
class SilentAgent {
 public:
  explicit SilentAgent(const std::string& sock) {
    auto l = base::ListenUnix(sock);
    EXPECT_TRUE(l.ok()) << l.error().Text();
    if (!l.ok()) return;
    listener_ = std::move(*l);
    acceptor_ = std::thread([this] {
      for (;;) {
        auto c = listener_->Accept();
        if (!c.ok()) return;
        held_.push_back(*c);
      }
    });
  }
  ~SilentAgent() {
    if (!listener_) return;
    (void)listener_->Close();
    acceptor_.join();
  }
  const std::string& sock() const { return listener_->path(); }

 private:
  std::unique_ptr<base::Listener> listener_;
  std::vector<std::shared_ptr<base::Conn>> held_;  // the acceptor's own
  std::thread acceptor_;
};

TEST_F(EmptyHome, SilentAgentIsUnusableNotAHang) {
  ScopedAgentTimeout quick(std::chrono::milliseconds(200));
  SilentAgent agent(home.Join("agent.sock"));
  testing::ScopedEnv sock("SSH_AUTH_SOCK", agent.sock());
  auto set = LoadSigners("");
  ASSERT_TRUE(set.ok()) << set.error().Text();
  EXPECT_EQ(set->source, "~/.vantel/id_ed25519 (ssh-agent unreachable: i/o timeout)");
  ASSERT_EQ(set->signers.size(), 1u);

  // A signature request is bounded the same way, and the connection is not
  // used again after it.
  auto client = AgentClient::Dial(agent.sock());
  ASSERT_TRUE(client.ok()) << client.error().Text();
  auto sig = (*client)->Sign(set->signers[0]->Public(), "challenge");
  ASSERT_FALSE(sig.ok());
  EXPECT_TRUE(base::Is(sig.error(), base::kTimeout)) << sig.error().Text();
  EXPECT_TRUE(base::Is((*client)->List().error(), base::kClosed));
}

// What no key file is: each fails at once with a clear error, never a hang
// or an allocation without end.
TEST_F(EmptyHome, KeyFilesMustBeRegularAndSmall) {
  const std::string zero = home.Join("zero");
  ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
  const std::string fifo = home.Join("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = home.Join("big");
  ASSERT_FALSE(base::WriteFile(big, std::string((1 << 20) + 1, 'k'), 0600));
  const std::string full = home.Join("full");
  ASSERT_FALSE(base::WriteFile(full, std::string(1 << 20, 'k'), 0600));
  struct Case {
    std::string path;
    std::string want;  // after "client_auth: <op> key <path>: "
    base::Error is;
  } cases[] = {
      {zero, "read " + zero + ": not a regular file", base::kNotRegularFile},
      {fifo, "read " + fifo + ": not a regular file", base::kNotRegularFile},
      {big, "read " + big + ": larger than 1048576 bytes", base::kFileTooLarge},
  };
  for (const Case& c : cases) {
    for (auto load : {LoadSigners, LoadKeyFileOnly}) {
      auto set = load(c.path);
      ASSERT_FALSE(set.ok()) << c.path;
      EXPECT_EQ(set.error().Text(), base::Sprintf("client_auth: read key %q: %s", c.path, c.want));
      EXPECT_TRUE(base::Is(set.error(), c.is)) << c.path;
    }
  }
  // At the cap the file is read, and then it is no key.
  EXPECT_TRUE(base::strings::HasPrefix(LoadSigners(full).error().Text(),
                                       base::Sprintf("client_auth: parse key %q: ", full)));

  // The default key is read the same way.
  ASSERT_FALSE(base::MkdirAll(dir(), 0700));
  ASSERT_EQ(::mkfifo(key().c_str(), 0600), 0);
  auto def = ResolveSigners("");
  ASSERT_FALSE(def.ok());
  EXPECT_TRUE(base::Is(def.error(), base::kNotRegularFile)) << def.error().Text();
}

// The remedy of a passphrase-protected key names it so that it can be pasted
// into a shell as it is.
TEST(PassphraseRemedy, PastesSafelyIntoAShell) {
  testing::TempDir dir;
  for (const std::string name : {"plain_key", "my key", "$(echo x)", "`echo y`", "it's", "a;b&c|d"}) {
    const std::string path = testkeys::Keygen(dir.path(), name, "ed25519", "", "secret");
    auto set = LoadSigners(path);
    ASSERT_FALSE(set.ok()) << name;
    const std::string text = set.error().Text();
    const std::string open = "(ssh-add ";
    const std::string close = ") and omit -i";
    ASSERT_TRUE(base::strings::HasSuffix(text, close)) << text;
    const std::size_t at = text.find(open);
    ASSERT_NE(at, std::string::npos) << text;
    const std::string word = text.substr(at + open.size(), text.size() - close.size() - at - open.size());
    EXPECT_EQ(word, base::strings::ShellQuote(path));
    // The shell gets back exactly one word, the path.
    base::RunResult r = testkeys::Run({"sh", "-c", "printf '%s|' " + word});
    ASSERT_TRUE(r.status.success()) << r.err;
    EXPECT_EQ(r.out, path + "|") << text;
  }
}

}  // namespace
}  // namespace signers_test
}  // namespace vantel::client_auth

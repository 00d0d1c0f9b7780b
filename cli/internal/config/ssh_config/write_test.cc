/*
 * Drives Add, Remove and SetSocket against a real file in a temporary folder and compares the
 * resulting text byte for byte with the expected one. A test either lets Add create the file or
 * seeds it through Write, then calls a writer and reads the file back. Refused and failed calls
 * are checked from two sides: the error's kind or text, and what is on disk afterwards. Modes, the
 * lock file and the folder listing matter too, because the writer works through a temporary file
 * that it renames over the old one.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "base/files.h"
#include "base/testing.h"
#include "cli/internal/config/ssh_config/ssh_config.h"

namespace vantel::ssh_config {
namespace write_test {
namespace {

// Must match the writer's own text byte for byte; \xE2\x80\x94 is an em dash in UTF-8. The writer
// puts it into a file that is missing or blank, not into one that already holds stanzas, as the
// seeded tests show.
const std::string kHeader =
    "# vantel ssh_config \xE2\x80\x94 managed by vantel, and safe to hand-edit.\n"
    "# vantel reads Host / HostName / Port and its own `# vantel:` lines.\n"
    "# Every other keyword is passed to ssh untouched and preserved on rewrite.\n"
    "\n";
// Ends the file after a successful Add. Some tests also seed it in the middle of a file, to see
// how the writers treat a footer with something after it.
const std::string kFooter =
    "# Anything vantel does not name falls through to your own config.\n"
    "# `Host *` restores global scope \xE2\x80\x94 without it this Include would belong to\n"
    "# the stanza above and silently apply to that one host only.\n"
    "Host *\n"
    "Include ~/.ssh/config\n";

// path_ lies in a folder "sub" that does not exist at the start, so the tests can tell whether a
// writer created it, and with which mode.
class SSHConfigWrite : public ::testing::Test {
 protected:
  std::string Read() { return testing::ReadFileOrEmpty(path_); }
  // A failed ASSERT here returns from this helper, not from the test that called it.
  void Write(const std::string& text) {
    ASSERT_TRUE(base::MkdirAll(dir_.Join("sub")).ok());
    ASSERT_TRUE(base::WriteFile(path_, text).ok());
  }

  // Must stay declared before path_, whose initializer calls dir_.Join: members are initialized in
  // the order of declaration.
  testing::TempDir dir_;
  std::string path_ = dir_.Join("sub/ssh_config");
};

// The stanza's fields are alias, HostName, port and socket, then a flag. With the alias alone set,
// the stanza is the one line "Host box" and the blank line that closes it.
TEST_F(SSHConfigWrite, AddToMissingFile) {
  ASSERT_TRUE(Add(path_, Stanza{"box", "", "", "", false}).ok());
  EXPECT_EQ(Read(), kHeader + "Host box\n\n" + kFooter);
  base::Result<base::FileInfo> info = base::Stat(path_);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->mode, 0600u);
  base::Result<base::FileInfo> folder = base::Stat(dir_.Join("sub"));
  // The folder did not exist, so this is the mode Add gave it.
  EXPECT_EQ(folder->mode, 0700u);
  // No temporary file is left behind; the writers' lock file stays, private.
  EXPECT_EQ(*base::Readdir(dir_.Join("sub")), (std::vector<std::string>{"ssh_config", "ssh_config.lock"}));
  EXPECT_EQ(base::Stat(path_ + ".lock")->mode, 0600u);
}

// The new stanza goes between the last one and the footer, and the footer still appears once.
// Empty fields produce no line: "box" has just its Host line, "web" gets HostName, Port and the
// socket comment, each indented by four spaces.
TEST_F(SSHConfigWrite, AddSecondGoesBeforeFooter) {
  ASSERT_TRUE(Add(path_, Stanza{"box", "", "", "", false}).ok());
  ASSERT_TRUE(Add(path_, Stanza{"web", "w.example", "2222", "/run/r.sock", false}).ok());
  EXPECT_EQ(Read(), kHeader +
                        "Host box\n\n"
                        "Host web\n"
                        "    HostName w.example\n"
                        "    Port 2222\n"
                        "    # vantel: socket=/run/r.sock\n"
                        "\n" +
                        kFooter);
}

// The alias alone decides what a duplicate is: the second "box" is refused although its HostName
// differs, and nothing of it is merged into the first.
TEST_F(SSHConfigWrite, AddDuplicateRefused) {
  ASSERT_TRUE(Add(path_, Stanza{"box", "", "", "", false}).ok());
  const std::string before = Read();
  base::Error err = Add(path_, Stanza{"box", "other", "", "", false});
  EXPECT_TRUE(base::Is(err, ErrAlreadyHost));
  EXPECT_EQ(err.Text(), R"(ssh_config: "box" is already an ssh host)");
  EXPECT_EQ(Read(), before);
  // Aliases compare byte for byte.
  EXPECT_TRUE(Add(path_, Stanza{"BOX", "", "", "", false}).ok());
}

TEST_F(SSHConfigWrite, AddToFileWithoutValidFooter) {
  // The user's own "Host *" after the footer makes the footer invalid: the
  // orphan Include goes, the stanzas above keep their text, a fresh footer
  // ends the file.
  Write("Host a\n    User me\n\n" + kFooter + "Host *\n    ForwardAgent yes\n");
  ASSERT_TRUE(Add(path_, Stanza{"b", "", "", "", false}).ok());
  // Of the old footer just the Include line is gone; its three comment lines and its "Host *"
  // stay, which leaves two "Host *" lines in a row. The seeded text ended without a blank line, so
  // one is added before "Host b".
  EXPECT_EQ(Read(),
            "Host a\n    User me\n\n"
            "# Anything vantel does not name falls through to your own config.\n"
            "# `Host *` restores global scope \xE2\x80\x94 without it this Include would belong to\n"
            "# the stanza above and silently apply to that one host only.\n"
            "Host *\n"
            "Host *\n    ForwardAgent yes\n"
            "\n"
            "Host b\n\n" +
                kFooter);
}

// The comment directly above the stray Include goes with it. In the test before, "Host *" stood
// between the comments and the Include, so they stayed.
TEST_F(SSHConfigWrite, AddStripsIncludeWithCommentsAbove) {
  Write("Host a\n# Anything vantel does not name falls through to your own config.\n"
        "Include ~/.ssh/config\nHost c\n");
  ASSERT_TRUE(Add(path_, Stanza{"b", "", "", "", false}).ok());
  EXPECT_EQ(Read(), "Host a\nHost c\n\nHost b\n\n" + kFooter);
}

// A file that holds just a newline counts as empty: it gets the header, and its newline is not
// kept.
TEST_F(SSHConfigWrite, AddToEmptyFileWritesHeader) {
  Write("\n");
  ASSERT_TRUE(Add(path_, Stanza{"box", "", "", "", false}).ok());
  EXPECT_EQ(Read(), kHeader + "Host box\n\n" + kFooter);
}

TEST_F(SSHConfigWrite, ValidationWritesNothing) {
  struct Case {
    Stanza s;
    std::string want;
  };
  // The raw strings expect the tab of "a\tb" as a backslash and a "t", so the message shows it
  // escaped. The port's message carries no "ssh_config: " prefix, unlike the others.
  const Case cases[] = {
      {{"", "", "", "", false}, "ssh_config: alias must not be empty"},
      {{"a b", "", "", "", false}, R"(ssh_config: alias "a b" must not contain whitespace)"},
      {{"a\tb", "", "", "", false}, R"(ssh_config: alias "a\tb" must not contain whitespace)"},
      {{"w*", "", "", "", false},
       "ssh_config: alias \"w*\" must not use ssh_config wildcard syntax (*, ?, a leading !) \xE2\x80\x94 vantel "
       "never writes a wildcard stanza"},
      {{"!w", "", "", "", false},
       "ssh_config: alias \"!w\" must not use ssh_config wildcard syntax (*, ?, a leading !) \xE2\x80\x94 vantel "
       "never writes a wildcard stanza"},
      {{"-oProxyCommand=x", "", "", "", false},
       "ssh_config: alias \"-oProxyCommand=x\" begins with a dash \xE2\x80\x94 ssh would read it as an option"},
      {{"a", "h x", "", "", false}, R"(ssh_config: HostName "h x" must not contain whitespace)"},
      {{"a", "-h", "", "", false},
       "ssh_config: HostName \"-h\" begins with a dash \xE2\x80\x94 ssh would read it as an option"},
      {{"a", "", "0", "", false}, R"(port "0" must be a number in 1-65535)"},
      {{"a", "", "", "/s\n", false}, "ssh_config: socket path must not contain a newline"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Add(path_, c.s).Text(), c.want) << c.s.Alias;
  }
  // The values are checked before the disk is touched: not even the folder was made. Stat reports
  // a missing path as a result whose exists is false, not as an error.
  EXPECT_FALSE(base::Stat(dir_.Join("sub"))->exists);
}

// Add followed by Remove gives back the earlier text exactly, so repeated edits do not pile up
// blank lines. With the last stanza gone, header and footer stay.
TEST_F(SSHConfigWrite, RemoveLastStanzaTakesItsBlankLine) {
  ASSERT_TRUE(Add(path_, Stanza{"a", "", "", "", false}).ok());
  ASSERT_TRUE(Add(path_, Stanza{"b", "h", "", "", false}).ok());
  ASSERT_TRUE(Remove(path_, "b").ok());
  EXPECT_EQ(Read(), kHeader + "Host a\n\n" + kFooter);
  ASSERT_TRUE(Remove(path_, "a").ok());
  EXPECT_EQ(Read(), kHeader + kFooter);
}

// A stanza runs from its Host line to the next Host or Match line, so the "# note" just above
// Match is removed with "a", while the Match block stays.
TEST_F(SSHConfigWrite, RemoveRangeEndsAtMatch) {
  Write("Host a\n  User x\n# note\nMatch user y\n  User z\nHost b\n");
  ASSERT_TRUE(Remove(path_, "a").ok());
  EXPECT_EQ(Read(), "Match user y\n  User z\nHost b\n");
}

// An alias finds a stanza whose Host line names exactly that one plain host. "Host a b" has two
// patterns, a bare "Host" has none and must not answer to "", and "w*" is a wildcard even when
// asked for literally.
TEST_F(SSHConfigWrite, RemoveAndSetSocketMissNonPlainStanzas) {
  Write("Host a b\nHost\nHost w*\n");
  for (const char* alias : {"a", "", "w*"}) {
    EXPECT_TRUE(base::Is(Remove(path_, alias), ErrNoSuchHost)) << alias;
    EXPECT_TRUE(base::Is(SetSocket(path_, alias, "/s"), ErrNoSuchHost)) << alias;
  }
  // A missing file gives the same error as a missing host, and neither call creates it.
  EXPECT_TRUE(base::Is(Remove(dir_.Join("missing"), "a"), ErrNoSuchHost));
  EXPECT_TRUE(base::Is(SetSocket(dir_.Join("missing"), "a", "/s"), ErrNoSuchHost));
  EXPECT_FALSE(base::Stat(dir_.Join("missing"))->exists);
}

// "tail" is a plain alias, yet it stands behind the footer and is therefore not found.
TEST_F(SSHConfigWrite, RemoveDoesNotReachPastFooter) {
  Write("Host a\n\n" + kFooter + "Host tail\n");
  EXPECT_TRUE(base::Is(Remove(path_, "tail"), ErrNoSuchHost));
}

// The first call inserts the socket line before the stanza's closing blank line, the second
// replaces it in place, so there is one such line at the end. A carriage return is refused like a
// newline, since either could break the comment line in two.
TEST_F(SSHConfigWrite, SetSocket) {
  ASSERT_TRUE(Add(path_, Stanza{"a", "h", "", "", false}).ok());
  ASSERT_TRUE(SetSocket(path_, "a", "/run/one.sock").ok());
  EXPECT_EQ(Read(), kHeader + "Host a\n    HostName h\n    # vantel: socket=/run/one.sock\n\n" + kFooter);
  ASSERT_TRUE(SetSocket(path_, "a", "/run/two.sock").ok());
  EXPECT_EQ(Read(), kHeader + "Host a\n    HostName h\n    # vantel: socket=/run/two.sock\n\n" + kFooter);
  EXPECT_EQ(SetSocket(path_, "a", "/x\r").Text(), "ssh_config: socket path must not contain a newline");
}

// The old line is recognised without its "#" and rewritten in the normal form and indentation, at
// its old position above "User u".
TEST_F(SSHConfigWrite, SetSocketReplacesCommentWithoutNumberSign) {
  Write("Host a\n  vantel: socket=/old\n  User u\nHost b\n");
  ASSERT_TRUE(SetSocket(path_, "a", "/new").ok());
  EXPECT_EQ(Read(), "Host a\n    # vantel: socket=/new\n  User u\nHost b\n");
}

// Without a closing blank line the socket goes after the stanza's last line: for "a" directly
// before "Host b", for "b" at the end of the file.
TEST_F(SSHConfigWrite, SetSocketAppendsWhenNoBlankLine) {
  Write("Host a\nHost b\n  User u\n");
  ASSERT_TRUE(SetSocket(path_, "a", "/s").ok());
  ASSERT_TRUE(SetSocket(path_, "b", "/t").ok());
  EXPECT_EQ(Read(), "Host a\n    # vantel: socket=/s\nHost b\n  User u\n    # vantel: socket=/t\n");
}

TEST_F(SSHConfigWrite, FailedRenameKeepsOldFileAndLeavesNoTemp) {
  ASSERT_TRUE(Add(path_, Stanza{"a", "", "", "", false}).ok());
  const std::string before = Read();
  // Installed after the first Add, which needs a working rename; the override holds until the end
  // of the scope.
  base::ScopedRenameOverride fail(
      [](const std::string&, const std::string&) { return base::MakeError("rename refused"); });
  base::Error err = Add(path_, Stanza{"b", "", "", "", false});
  EXPECT_EQ(err.Text(), "ssh_config: replace " + path_ + ": rename refused");
  EXPECT_EQ(Read(), before);
  // The temporary file is cleaned up on failure as well, while the lock file stays.
  EXPECT_EQ(*base::Readdir(dir_.Join("sub")), (std::vector<std::string>{"ssh_config", "ssh_config.lock"}));
}

// Each case puts something unsuitable at path_ and expects Load and the three writers to fail
// alike and leave it in place. A plain read of /dev/zero would not end, and opening a FIFO for
// reading would block without a writer.
TEST_F(SSHConfigWrite, OnlyABoundedRegularFileIsReadAndNothingElseIsReplaced) {
  ASSERT_TRUE(base::MkdirAll(dir_.Join("sub")).ok());
  struct Case {
    std::string name;
    std::function<void()> make;
    base::Error kind;
    std::string tail;  // of "ssh_config: read P: "
  };
  const Case cases[] = {
      {"link to /dev/zero", [&] { ASSERT_TRUE(base::Symlink("/dev/zero", path_).ok()); }, base::kNotRegularFile,
       "not a regular file"},
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0); }, base::kNotRegularFile, "not a regular file"},
      {"over 16 MiB",
       [&] {
         ASSERT_TRUE(base::WriteFile(path_, "Host a\n").ok());
         // truncate extends the file to 16777217 bytes, one past the limit, without writing that
         // much data.
         ASSERT_EQ(::truncate(path_.c_str(), (16 << 20) + 1), 0);
       },
       base::kFileTooLarge, "larger than 16777216 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case's file has to go first, because symlink and mkfifo fail on an existing
    // path.
    ASSERT_TRUE(base::RemoveAll(path_).ok());
    c.make();
    // Lstat describes the link itself; Stat would follow it to /dev/zero.
    const base::FileInfo before = *base::Lstat(path_);
    const std::string want = "ssh_config: read " + path_ + ": " + c.tail;
    base::Result<std::vector<Stanza>> loaded = Load(path_);
    // The calls all run before the loop body does. Had Load succeeded, the empty error put in its
    // place would fail the checks below.
    for (const base::Error& err : {Add(path_, Stanza{"b", "", "", "", false}), Remove(path_, "a"),
                                   SetSocket(path_, "a", "/s"), loaded.ok() ? base::Error() : loaded.error()}) {
      EXPECT_TRUE(base::Is(err, c.kind)) << err.Text();
      EXPECT_EQ(err.Text(), want);
    }
    const base::FileInfo after = *base::Lstat(path_);
    // A file renamed over path_ would have another inode, so an equal one shows that nothing was
    // replaced.
    EXPECT_EQ(after.ino, before.ino);
    EXPECT_EQ(after.is_symlink, before.is_symlink);
    EXPECT_EQ(after.size, before.size);
    if (before.is_symlink) {
      EXPECT_EQ(*base::Readlink(path_), "/dev/zero");
    }
    EXPECT_EQ(*base::Readdir(dir_.Join("sub")), (std::vector<std::string>{"ssh_config", "ssh_config.lock"}));
  }
}

// With a umask of 0 the system masks no permission bits, so the modes seen are the ones the writer
// asked for. The umask belongs to the whole process and is put back before the checks.
TEST_F(SSHConfigWrite, ModesWhateverTheUmask) {
  const mode_t old = ::umask(0);
  ASSERT_TRUE(Add(path_, Stanza{"a", "", "", "", false}).ok());
  ::umask(old);
  EXPECT_EQ(base::Stat(path_)->mode, 0600u);
  EXPECT_EQ(base::Stat(dir_.Join("sub"))->mode, 0700u);
}

}  // namespace
}  // namespace write_test
}  // namespace vantel::ssh_config

// Names that ssh would read differently from what was written are refused,
// and the real ssh still reads the file for every other alias.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/process.h"
#include "base/testing.h"
#include "cli/internal/config/ssh_config/ssh_config.h"

namespace vantel::ssh_config {
namespace write_names_test {
namespace {

using namespace std::string_literals;

// Runs the real ssh on the file that Add wrote, so the tests do not depend on this package's own
// parser.
class SSHConfigNames : public ::testing::Test {
 protected:
  // What `ssh -G -F path alias` prints: ssh's settings for alias as it reads
  // the file. Fails the test when ssh refuses the file.
  std::string SshSettings(const std::string& alias) {
    base::ProcessSpec launch;
    // With -G ssh prints the settings it would use and exits without connecting, so the hosts need
    // not exist.
    launch.argv = {"ssh", "-G", "-F", path_, alias};
    launch.env = {"HOME=" + dir_.path()};
    base::RunResult r = base::Run(launch, std::chrono::steady_clock::now() + std::chrono::minutes(1));
    EXPECT_FALSE(r.error) << r.error.Text();
    EXPECT_TRUE(r.status.success()) << "ssh -G " << alias << ": " << r.status.String() << ": " << r.err;
    // The added line break lets a search for "\nhostname other.example\n" match a whole line even
    // when it is the first one printed.
    return "\n" + r.out;
  }

  testing::TempDir dir_;
  // Declared after dir_, whose path it needs, and therefore destroyed before the folder is.
  testing::ScopedEnv home_{"HOME", dir_.path()};
  std::string path_ = dir_.Join(".vantel/ssh_config");
};

TEST_F(SSHConfigNames, RefusedAndTheFileStaysReadable) {
  ASSERT_TRUE(Add(path_, Stanza{"other", "other.example", "", "", false}).ok());
  const std::string before = testing::ReadFileOrEmpty(path_);
  // Shows that ssh reads the file before any refusal is tried, so that a later failure can be put
  // down to the refused Add.
  ASSERT_NE(SshSettings("other").find("\nhostname other.example\n"), std::string::npos);

  struct Case {
    Stanza s;
    std::string want;
  };
  // Each case breaks one rule, and the alias good lets validation get past the alias to the
  // HostName or the socket. Offsets count bytes from 0: in good.example the NUL follows 12 bytes.
  // The s suffix keeps the bytes after a NUL, where a plain literal would end. Literals such as
  // "a\xC2\xA0" "b" are split because b is a hex digit and would be taken into the escape. The
  // vertical tab gets this message because the earlier blank check looks only for space, tab, CR
  // and LF.
  const Case cases[] = {
      {{"x\"y", "", "", "", false}, R"(ssh_config: alias "x\"y" must not contain a quote ('"' at offset 1))"},
      {{"ta\"rget", "h", "", "", false},
       R"(ssh_config: alias "ta\"rget" must not contain a quote ('"' at offset 2))"},
      {{"it's", "", "", "", false}, R"(ssh_config: alias "it's" must not contain a quote ('\'' at offset 2))"},
      {{"a\\b", "", "", "", false}, R"(ssh_config: alias "a\\b" must not contain a backslash ('\\' at offset 1))"},
      {{"#target", "", "", "", false},
       R"(ssh_config: alias "#target" must not contain a number sign ('#' at offset 0))"},
      {{"=a", "", "", "", false}, R"(ssh_config: alias "=a" must not contain an equals sign ('=' at offset 0))"},
      {{"a,b", "", "", "", false}, R"(ssh_config: alias "a,b" must not contain a comma (',' at offset 1))"},
      {{"a\0b"s, "", "", "", false},
       R"(ssh_config: alias "a\x00b" must not contain a NUL byte ('\x00' at offset 1))"},
      {{"a\x1b[1mb", "", "", "", false},
       R"(ssh_config: alias "a\x1b[1mb" must not contain a control character ('\x1b' at offset 1))"},
      {{"a\x7f", "", "", "", false},
       R"(ssh_config: alias "a\x7f" must not contain a control character ('\x7f' at offset 1))"},
      {{"a\vb", "", "", "", false}, R"(ssh_config: alias "a\vb" must not contain white space ('\v' at offset 1))"},
      {{"a\xC2\xA0" "b", "", "", "", false},
       R"(ssh_config: alias "a\u00a0b" must not contain white space ('\u00a0' at offset 1))"},
      {{"ab\xC2\x85", "", "", "", false},
       R"(ssh_config: alias "ab\u0085" must not contain white space ('\u0085' at offset 2))"},
      {{"a\xE3\x80\x80" "b", "", "", "", false},
       R"(ssh_config: alias "a\u3000b" must not contain white space ('\u3000' at offset 1))"},
      {{"good", "good.example\0.evil"s, "", "", false},
       R"(ssh_config: HostName "good.example\x00.evil" must not contain a NUL byte ('\x00' at offset 12))"},
      {{"good", "ta\"rget", "", "", false},
       R"(ssh_config: HostName "ta\"rget" must not contain a quote ('"' at offset 2))"},
      {{"good", "h=x", "", "", false},
       R"(ssh_config: HostName "h=x" must not contain an equals sign ('=' at offset 1))"},
      {{"good", "h\xE2\x80\x83x", "", "", false},
       R"(ssh_config: HostName "h\u2003x" must not contain white space ('\u2003' at offset 1))"},
      {{"good", "h", "", "/run/a b.sock", false},
       R"(ssh_config: socket path "/run/a b.sock" must not contain white space (' ' at offset 6))"},
      {{"good", "h", "", "/run/\"x\"", false},
       R"(ssh_config: socket path "/run/\"x\"" must not contain a quote ('"' at offset 5))"},
  };
  // All cases run against the same file, so a refused stanza that was written anyway would also
  // show in the cases after it.
  for (const Case& c : cases) {
    EXPECT_EQ(Add(path_, c.s).Text(), c.want);
    // Add validates the stanza before it takes the lock or reads the file, so the text must be
    // unchanged to the byte.
    EXPECT_EQ(testing::ReadFileOrEmpty(path_), before) << c.want;
    EXPECT_NE(SshSettings("other").find("\nhostname other.example\n"), std::string::npos) << c.want;
  }

  // SetSocket refuses the same socket paths.
  EXPECT_EQ(SetSocket(path_, "other", "/run/a,b").Text(),
            R"(ssh_config: socket path "/run/a,b" must not contain a comma (',' at offset 6))");
  // The stanza of other has no socket line, so an accepted call would have inserted one and
  // changed the text.
  EXPECT_EQ(testing::ReadFileOrEmpty(path_), before);

  // What is accepted reads back in ssh as written.
  ASSERT_TRUE(Add(path_, Stanza{"web-1.a_b", "fe80::1", "2222", "/run/w.sock", false}).ok());
  const std::string web = SshSettings("web-1.a_b");
  // Without a HostName line ssh would print the alias as the hostname, so this proves that the
  // written line was read.
  EXPECT_NE(web.find("\nhostname fe80::1\n"), std::string::npos) << web;
  EXPECT_NE(web.find("\nport 2222\n"), std::string::npos) << web;
  // The new stanza stands between other and the footer, and must not change what ssh finds for
  // other.
  EXPECT_NE(SshSettings("other").find("\nhostname other.example\n"), std::string::npos);
}

}  // namespace
}  // namespace write_names_test
}  // namespace vantel::ssh_config

/*
 * Checks the reading side on fixed texts: a test writes a file into a temporary folder, passes its
 * path to Load and compares the stanzas that come back. The socket comment parser and the default
 * path are called directly, without a file. No writer runs here, so the texts can hold lines that
 * Add would refuse, such as a pattern after Host.
 */
#include "cli/internal/config/ssh_config/ssh_config.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "base/files.h"
#include "base/testing.h"

namespace vantel::ssh_config {
namespace ssh_config_test {
namespace {

TEST(Load, MissingFileHasNoStanzas) {
  testing::TempDir dir;
  base::Result<std::vector<Stanza>> got = Load(dir.Join("nope"));
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(got->empty());
}

TEST(Load, ReadErrorNamesThePath) {
  testing::TempDir dir;
  ASSERT_TRUE(base::MkdirAll(dir.Join("cfg")).ok());  // a folder cannot be read as a file
  base::Result<std::vector<Stanza>> got = Load(dir.Join("cfg"));
  ASSERT_FALSE(got.ok());
  // rfind from position 0 can match only at the very beginning, so this is a prefix test; the
  // reason after the path is left open.
  EXPECT_EQ(got.error().Text().rfind("ssh_config: read " + dir.Join("cfg") + ": ", 0), 0u) << got.error().Text();
}

TEST(Load, ReadsStanzas) {
  testing::TempDir dir;
  const std::string path = dir.Join("ssh_config");
  ASSERT_TRUE(base::WriteFile(path,
                              "HostName ignored-before-any-host\n"
                              "Host web\n"
                              "    hostname w1.example\n"
                              "    HOSTNAME w2.example\n"
                              "    Port 2222\n"
                              "    User deploy\n"
                              "    # vantel: socket=/run/x.sock\n"
                              "    # HostName not-read\n"
                              "    Port=99\n"
                              "\n"
                              "host a b\n"
                              "Host\n"
                              "Host db*\n"
                              "Host WEB\r\n"
                              "  #vantel:socket=\n"
                              "Host *\n"
                              "Include ~/.ssh/config\n"
                              "Host after-footer\n")
                  .ok());
  base::Result<std::vector<Stanza>> got = Load(path);
  ASSERT_TRUE(got.ok());
  // For web the later HostName line wins, and Port stays 2222 because the form Port=99 is not
  // read. Two names after Host give the first one with Wildcard set; a bare Host gives an empty
  // alias with Wildcard set. WEB is a stanza of its own, since case counts in an alias, and its
  // carriage return is dropped.
  const std::vector<Stanza> want = {
      {"web", "w2.example", "2222", "/run/x.sock", false},
      {"a", "", "", "", true},
      {"", "", "", "", true},
      {"db*", "", "", "", true},
      {"WEB", "", "", "", false},
  };
  EXPECT_EQ(*got, want);
}

TEST(Load, StopsAtLastHostStarEvenWithoutInclude) {
  testing::TempDir dir;
  const std::string path = dir.Join("ssh_config");
  ASSERT_TRUE(base::WriteFile(path, "Host a\nHost *\nHost b\nHost *\n    ForwardAgent yes\n").ok());
  base::Result<std::vector<Stanza>> got = Load(path);
  ASSERT_TRUE(got.ok());
  // The three are a, the first Host * (here an ordinary wildcard stanza) and b.
  ASSERT_EQ(got->size(), 3u);
  EXPECT_EQ((*got)[2].Alias, "b");
}

TEST(SocketComment, Forms) {
  struct Case {
    std::string line;
    bool ok;
    std::string value;
  };
  // An empty value still makes a socket comment, so the result is kept apart from the value.
  const Case cases[] = {
      {"# vantel: socket=/s", true, "/s"},
      {"  #vantel:socket=/s  ", true, "/s"},
      {"vantel: socket=", true, ""},
      {"## vantel: socket=/s", false, ""},
      {"# Vantel: socket=/s", false, ""},
      {"# vantel: sock=/s", false, ""},
  };
  for (const Case& c : cases) {
    std::string value;
    EXPECT_EQ(parseSocketComment(c.line, &value), c.ok) << c.line;
    if (c.ok) {
      EXPECT_EQ(value, c.value);
    }
  }
}

TEST(DefaultPath, InUserDir) {
  testing::TempDir dir;
  testing::ScopedEnv home("HOME", dir.path());
  EXPECT_EQ(DefaultPath(), dir.path() + "/.vantel/ssh_config");
}

}  // namespace
}  // namespace ssh_config_test
}  // namespace vantel::ssh_config

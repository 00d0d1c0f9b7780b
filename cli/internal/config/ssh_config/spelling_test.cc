/*
 * Pins how a typed route is split, which refusal each malformed one gets, and how a stanza is
 * displayed. ParseSpelling returns at its first failing check, so the expected text of an input
 * with several faults also fixes the order of the checks.
 */
#include <gtest/gtest.h>

#include <string>

#include "cli/internal/config/ssh_config/ssh_config.h"

namespace vantel::ssh_config {
namespace spelling_test {
namespace {

TEST(ParseSpelling, Splits) {
  struct Case {
    std::string text;
    Spelling want;
  };
  // Wanted values are user, host and port in that order. Brackets are gone from the host, and a
  // port that wasn't typed stays empty rather than becoming 22.
  const Case cases[] = {
      {"box", {"", "box", ""}},
      {"ann@box", {"ann", "box", ""}},
      {"ann@box:2222", {"ann", "box", "2222"}},
      {"ann@[fe80::1]:22", {"ann", "fe80::1", "22"}},
      {"[::1]", {"", "::1", ""}},
      {"a@b@host", {"a@b", "host", ""}},
      {"box:65535", {"", "box", "65535"}},
  };
  for (const Case& c : cases) {
    base::Result<Spelling> got = ParseSpelling(c.text);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(ParseSpelling, Refuses) {
  struct Case {
    std::string text;
    std::string want;
  };
  const std::string dash =
      " begins with a dash \xE2\x80\x94 ssh would read it as an option, not a destination; use a ~/.ssh/config alias";
  // Literals such as "a\xE3\x80\x80" "b" are split because a hex escape takes in every hex digit
  // that follows, and b is one. The text with a NUL passes its length, since the constructor from
  // a plain literal would stop at that byte. Refusals of a port quote the port alone; the others
  // that quote anything quote the whole spelling.
  const Case cases[] = {
      {"", "host must not be empty"},
      {"a b", R"(host "a b" must not contain whitespace)"},
      {"a\xE3\x80\x80" "b", "host \"a\\u3000b\" must not contain whitespace"},
      {"-oProxyCommand=x", "host \"-oProxyCommand=x\"" + dash},
      {"u@-oProxyCommand=x", "host \"u@-oProxyCommand=x\"" + dash},
      {"@box", R"(host "@box" has an empty user before @)"},
      {"[::1", R"(host "[::1" opens a bracket that is never closed)"},
      {"[::1]x", R"(host "[::1]x" has trailing text after the bracket)"},
      {"u@fe80::1", "host \"u@fe80::1\" looks like an IPv6 address \xE2\x80\x94 write it as [fe80::1]"},
      {"u@", "host must not be empty"},
      {"[]:22", "host must not be empty"},
      {"web*", R"(host "web*" must not use ssh_config wildcard syntax (*, ?, a leading !))"},
      {"!web", R"(host "!web" must not use ssh_config wildcard syntax (*, ?, a leading !))"},
      {"box:", R"(host "box:" has an empty port after ':')"},
      {"box:0", R"(port "0" must be a number in 1-65535)"},
      {"box:65536", R"(port "65536" must be a number in 1-65535)"},
      {"box:99999999999", R"(port "99999999999" must be a number in 1-65535)"},
      {"box:022", R"(port "022" must not have a leading zero)"},
      {"box:2x", R"(port "2x" must contain digits only)"},
      // Characters ssh would read differently, in the user or the host.
      {"ta\"rget", R"(host "ta\"rget" must not contain a quote ('"' at offset 2))"},
      {"o'neil@box", R"(host "o'neil@box" must not contain a quote ('\'' at offset 1))"},
      {"u@b\\x:22", R"(host "u@b\\x:22" must not contain a backslash ('\\' at offset 3))"},
      {"#target", R"(host "#target" must not contain a number sign ('#' at offset 0))"},
      {"=a", R"(host "=a" must not contain an equals sign ('=' at offset 0))"},
      {"a,b@box", R"(host "a,b@box" must not contain a comma (',' at offset 1))"},
      {std::string("a\0b", 3), R"(host "a\x00b" must not contain a NUL byte ('\x00' at offset 1))"},
      {"good.example\x1b.evil:22",
       R"(host "good.example\x1b.evil:22" must not contain a control character ('\x1b' at offset 12))"},
      {"a\xC2\xA0" "b", "host \"a\\u00a0b\" must not contain whitespace"},
  };
  for (const Case& c : cases) {
    base::Result<Spelling> got = ParseSpelling(c.text);
    // A spelling accepted by mistake has no error to read, so the test stops before the
    // comparison.
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_EQ(got.error().Text(), c.want) << c.text;
  }
}

// Without a HostName the alias is shown alone, even when a port is set. With one, a missing port
// is shown as 22, and an IPv6 address gets brackets unless it already has them.
TEST(Display, Forms) {
  EXPECT_EQ(Display(Stanza{"box", "", "", "", false}), "box");
  EXPECT_EQ(Display(Stanza{"box", "", "2222", "", false}), "box");
  EXPECT_EQ(Display(Stanza{"box", "fe80::1", "", "", false}), "[fe80::1]:22");
  EXPECT_EQ(Display(Stanza{"box", "[fe80::1]", "", "", false}), "[fe80::1]:22");
  EXPECT_EQ(Display(Stanza{"box", "h.example", "2222", "", false}), "h.example:2222");
}

}  // namespace
}  // namespace spelling_test
}  // namespace vantel::ssh_config

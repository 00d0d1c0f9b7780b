/*
 * Pins the command line's behaviour down by exact text. Outcome runs ParseArgs and then JSON and
 * returns the document or the error's text, so one table can hold successes and failures side by
 * side. Tool supplies the command for the flag and help cases, while the binding and usage tests
 * build small commands of their own.
 */
#include "core/extension/args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/flag.h"

namespace vantel::extension {
namespace args_test {
namespace {

// Without a default the variant is value-initialised, and commandFlagSet then starts the flag at
// its type's zero value, such as 0 for n.
Flag MakeFlag(std::string name, std::string type, decltype(Flag::default_value) def = {}, std::string help = "") {
  return Flag{std::move(name), std::move(type), std::move(def), std::move(help)};
}

// tool run: target required, extra optional and repeating; flags v (bool),
// n (int) and env (string, default prod).
Command Tool() {
  Command c;
  c.path = {"tool", "run"};
  c.summary = "Run the tool";
  // The braces give the name, then required, then repeat.
  c.args = {{"target", true, false}, {"extra", false, true}};
  c.flags = {MakeFlag("v", "bool"), MakeFlag("n", "int"), MakeFlag("env", "string", std::string("prod"))};
  return c;
}

// The JSON of a parse, or the error's text.
std::string Outcome(std::vector<std::string> words, const Command& c = Tool()) {
  base::Result<Parsed> p = ParseArgs(words, c);
  if (!p.ok()) return p.error().Text();
  base::Result<std::string> doc = JSON(*p);
  return doc.ok() ? *doc : doc.error().Text();
}

// A bool flag takes a value only after "=", so "-v false" sets v to true and leaves "false" as the
// target. Numbers may have a base prefix or underscores: 0x1F is 31, and -0b11 is -3, which
// replaces the earlier 1_000 because the last setting wins. "-env=" sets an empty string over the
// default prod. A lone "-" is an ordinary word and is bound as the target.
TEST(ParseArgs, Table) {
  struct Case {
    std::vector<std::string> words;
    std::string want;
  } cases[] = {
      {{"-v=false", "x"}, R"({"flags":{"env":"prod","n":0,"v":false},"args":{"target":"x"}})"},
      {{"-v", "false"}, R"({"flags":{"env":"prod","n":0,"v":true},"args":{"target":"false"}})"},
      {{"--v=T", "-n=0x1F", "x"}, R"({"flags":{"env":"prod","n":31,"v":true},"args":{"target":"x"}})"},
      {{"-n", "1_000", "-n=-0b11", "x"}, R"({"flags":{"env":"prod","n":-3,"v":false},"args":{"target":"x"}})"},
      {{"-env=", "x", "a", "b", "c"},
       R"({"flags":{"env":"","n":0,"v":false},"args":{"extra":["a","b","c"],"target":"x"}})"},
      {{"-", "x"}, R"({"flags":{"env":"prod","n":0,"v":false},"args":{"extra":["x"],"target":"-"}})"},
      {{"-n=abc"}, R"(invalid value "abc" for flag -n: parse error)"},
      {{"-n", "99999999999999999999"}, R"(invalid value "99999999999999999999" for flag -n: value out of range)"},
      {{"-v=maybe"}, R"(invalid boolean value "maybe" for -v: parse error)"},
      {{"---v"}, "bad flag syntax: ---v"},
      {{"-=v"}, "bad flag syntax: -=v"},
      {{"-env"}, "flag needs an argument: -env"},
      {{"--nope=1"}, "flag provided but not defined: -nope"},
  };
  for (const Case& c : cases) EXPECT_EQ(Outcome(c.words), c.want) << ::testing::PrintToString(c.words);
}

TEST(ParseArgs, HelpRequests) {
  for (const char* w : {"-h", "--h", "-help", "--help", "-help=1", "-h=false"}) {
    // The undeclared -nope comes after the help word and is not reported, which shows that parsing
    // stops at the help request. A value such as "=false" does not cancel the request.
    base::Result<Parsed> p = ParseArgs({"-v", w, "-nope"}, Tool());
    ASSERT_FALSE(p.ok()) << w;
    EXPECT_TRUE(base::Is(p.error(), kErrHelpRequested)) << w;
    EXPECT_TRUE(base::Is(p.error(), base::kErrHelp)) << w;
    EXPECT_EQ(p.error().Text(), "extension: flag: help requested");
    // Callers can tell help from misuse by type, so the two must not overlap.
    EXPECT_EQ(base::As<UsageError>(p.error()), nullptr);
  }
}

TEST(ParseArgs, ArgumentBinding) {
  Command c;
  c.path = {"x"};
  c.summary = "s";
  // "--" ends the flags and is itself consumed, which leaves no word to bind.
  EXPECT_EQ(Outcome({"--"}, c), R"({"flags":{},"args":{}})");
  base::Result<Parsed> p = ParseArgs({"a\tb"}, c);
  ASSERT_FALSE(p.ok());
  const UsageError* u = base::As<UsageError>(p.error());
  ASSERT_NE(u, nullptr);
  // The word is quoted in the message, so its tab shows as \t.
  EXPECT_EQ(u->msg, R"(unexpected argument "a\tb")");
  EXPECT_FALSE(base::Is(p.error(), kErrHelpRequested));

  c.args = {{"files", true, true}};
  // A repeating argument that is required needs at least one word.
  EXPECT_EQ(Outcome({}, c), "missing argument <files>");
  EXPECT_EQ(Outcome({"a", "b", "c"}, c), R"({"flags":{},"args":{"files":["a","b","c"]}})");
  c.args = {{"one", false, false}};
  EXPECT_EQ(Outcome({}, c), R"({"flags":{},"args":{}})");
  // The JSON writer escapes <, > and & inside strings.
  EXPECT_EQ(Outcome({"<&>"}, c), R"({"flags":{},"args":{"one":"\u003c\u0026\u003e"}})");
}

TEST(Usage, Layout) {
  Command bare;
  bare.path = {"notes", "show"};
  bare.summary = "Show the notes";
  EXPECT_EQ(Usage("vantel", bare), "Usage: vantel notes show\n\nShow the notes\n");

  Command c;
  c.path = {"notes", "add"};
  c.summary = "Add a note";
  // The two newlines at the end are stripped by Usage; the one between the lines stays.
  c.help = "Adds one note.\nTwo lines.\n\n";
  c.args = {{"text", false, false}};
  c.flags = {MakeFlag("v", "bool", false, "verbose"),
             MakeFlag("all", "bool", true, "every note"),
             MakeFlag("tag", "string", std::string(""), "a `label` to\nfile it under"),
             MakeFlag("n", "int", int64_t{0}, "how many"),
             MakeFlag("max", "int", int64_t{20}, "at most `count`")};
  // Flags are listed by name, not in the order declared. Defaults that equal the zero value
  // (false, 0, an empty string) are left out, and a word in backquotes within the help replaces
  // the type as the value's name, as with label and count.
  EXPECT_EQ(Usage("razodiz", c),
            "Usage: razodiz notes add [flags] [<text>]\n\nAdd a note\n\nAdds one note.\nTwo lines.\n\nFlags:\n"
            "  -all\n    \tevery note (default true)\n"
            "  -max count\n    \tat most count (default 20)\n"
            "  -n int\n    \thow many\n"
            "  -tag label\n    \ta label to\n    \tfile it under\n"
            "  -v\tverbose\n");
}

}  // namespace
}  // namespace args_test
}  // namespace vantel::extension

/*
 * Checks how option words become typed values, how overrides lose the decisions that name one
 * extension, and how the terminal question repeats until it gets a usable answer. The option table
 * turns values and errors alike into one string, so that successes and failures share the same
 * comparison. The question runs on string readers and writers in place of a terminal, and its
 * complete output is compared, prompts included.
 */
#include <gtest/gtest.h>

#include "base/io.h"
#include "cli/internal/extensions/extension_install/extension_install.h"
#include "core/extension/manifest.h"

namespace vantel::extension_install {
namespace options_test {
namespace {

extension::Manifest FastAndLevel() {
  extension::Manifest m;
  m.name = "tool";
  m.version = "1.0.0";
  m.options = {{"fast", "bool", "go fast"}, {"level", "string", "how much"}};
  return m;
}

TEST(ParseOptions, WordsAgainstTheDeclaredOptions) {
  struct Case {
    std::vector<std::string> words;
    std::string values;  // name=value,... or the error's text
  };
  // No words give no values, not the defaults. When an option is repeated the last one counts, so
  // --level=1 followed by --level 2 gives level=2.
  const std::vector<Case> cases = {
      {{}, ""},
      {{"--fast", "--level", "3"}, "fast=true,level=3"},
      {{"--level=1", "--level", "2"}, "level=2"},
      {{"--level"}, "tool: flag needs an argument: -level (its options: --fast, --level <value>)"},
      {{"--fast=maybe"}, "tool: invalid boolean value \"maybe\" for -fast: parse error (its options: --fast, --level <value>)"},
      {{"--fast", "extra"}, "tool: unexpected argument(s): extra (its options: --fast, --level <value>)"},
      {{"--bogus"}, "tool: flag provided but not defined: -bogus (its options: --fast, --level <value>)"},
  };
  for (const Case& c : cases) {
    base::Result<OptionValues> got = ParseOptions(c.words, FastAndLevel(), "vantel");
    std::string text;
    if (got.ok()) {
      // The values come in order of name, so "fast" stands before "level" whatever the order of
      // the words.
      for (const auto& [k, v] : *got) {
        text += (text.empty() ? "" : ",") + k + "=" + (v.is_bool() ? (v.bool_value() ? "true" : "false") : v.text());
      }
    } else {
      text = got.error().Text();
      // Each failure caused by the words must carry an OptionError, not just the right text.
      EXPECT_NE(base::As<OptionError>(got.error()), nullptr) << text;
    }
    EXPECT_EQ(text, c.values);
  }
}

TEST(ParseOptions, RefusesTheProgramsOwnFlags) {
  extension::Manifest m = FastAndLevel();
  // The reserved name is refused although no words are passed, because the manifest is checked
  // before parsing.
  m.options.push_back({"help", "bool", ""});
  base::Result<OptionValues> got = ParseOptions({}, m, "vantel");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Text(), "refused: tool 1.0.0 declares the option --help, which is vantel's own flag");
  // The fault lies in the manifest and not in the words, so this error must not look like an
  // OptionError.
  EXPECT_EQ(base::As<OptionError>(got.error()), nullptr);
  EXPECT_EQ(OptionList({}), "none");
}

TEST(DropDecisions, LeavesTheOthersInOrder) {
  extension::Overrides ov;
  // "alpha" wins the first decision and is on the other side in the third and in the box, so all
  // three must go. Only the one between gamma and delta does not name it.
  ov.decisions = {{{"a"}, "alpha", {"beta"}, {}}, {{"b"}, "gamma", {"delta"}, {}}, {{"c"}, "beta", {"alpha"}, {}}};
  ov.box = {{{"d"}, "delta", {"alpha"}, {}}};
  bool changed = false;
  extension::Overrides got = DropDecisions(ov, "alpha", &changed);
  EXPECT_TRUE(changed);
  ASSERT_EQ(got.decisions.size(), 1u);
  EXPECT_EQ(got.decisions[0].winner, "gamma");
  EXPECT_TRUE(got.box.empty());
  // changed is still true from the first call, so this also shows that a call which drops nothing
  // sets it back to false.
  DropDecisions(got, "alpha", &changed);
  EXPECT_FALSE(changed);
}

TEST(TerminalQuestion, AsksAgainUntilOneOrTwo) {
  const extension::Conflict c{{"tool"}, "alpha", "beta"};
  const std::string prompt =
      "tool is provided by alpha; this install's beta declares it too. Which should run it? [1] alpha (keep) [2] beta "
      "(override): ";
  struct Case {
    std::string input;
    std::string answer;  // or the error
    int prompts;
  };
  // "3" is no choice and brings a second prompt, while the spaces around "2" are ignored. A last
  // line without a newline still counts. After "x" the input ends, so the second prompt gets no
  // answer.
  const std::vector<Case> cases = {{"1\n", "alpha", 1}, {"3\n 2 \n", "beta", 2}, {"2", "beta", 1}, {"x\n", "no answer", 2}};
  for (const Case& k : cases) {
    base::StringWriter w;
    base::StringReader r(k.input);
    base::Result<std::string> got = TerminalQuestion(&w, &r)(c);
    EXPECT_EQ(got.ok() ? *got : got.error().Text(), k.answer) << k.input;
    std::string want;
    for (int i = 0; i < k.prompts; ++i) want += prompt;
    // Without an answer the output ends with a newline, so that what follows does not continue the
    // prompt's line.
    if (!got.ok()) want += "\n";
    EXPECT_EQ(w.data(), want) << k.input;
  }
}

}  // namespace
}  // namespace options_test
}  // namespace vantel::extension_install

#include <gtest/gtest.h>

#include "base/strings.h"
#include "cli/internal/verb_support/verb_kit/cmd_test_main.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_flags.h"
#include "cli/verbs/extension_verb/extension_verb.h"

namespace vantel::verbs::extension_verb {
namespace extension_verb_test {
namespace {

TEST(SplitExtensionArgs, VerbFlagsPositionalWordsAndOptions) {
  struct Case {
    std::vector<std::string> words;
    std::string verb, positional, options;
  };
  const std::vector<Case> cases = {
      {{"tool", "--level", "3", "--override", "tool next"}, "--override|tool next", "tool", "--level|3"},
      {{"--level", "tool"}, "", "", "--level|tool"},
      {{"tool", "--", "--x"}, "", "tool|--x", ""},
      {{"tool", "--fast=1", "next"}, "", "tool|next", "--fast=1"},
      {{"tool", "-h"}, "-h", "tool", ""},
      {{"--allow-downgrade", "tool", "-"}, "--allow-downgrade", "tool|-", ""},
  };
  verb_kit::testing::EnsureTree();
  std::unique_ptr<base::FlagSet> fs = verb_kit::VerbFlagSetOrEmpty(verb_kit::HelpNode({"extension", "install"}));
  for (const Case& c : cases) {
    SplitArgs s = SplitExtensionArgs(*fs, c.words);
    EXPECT_EQ(base::strings::Join(s.verb, "|"), c.verb);
    EXPECT_EQ(base::strings::Join(s.positional, "|"), c.positional);
    EXPECT_EQ(base::strings::Join(s.options, "|"), c.options);
  }
}

TEST(CommandPathsOf, EachValueIsOnePathOfWords) {
  verb_kit::testing::EnsureTree();
  std::unique_ptr<base::FlagSet> fs = verb_kit::VerbFlagSetOrEmpty(verb_kit::HelpNode({"extension", "install"}));
  ASSERT_FALSE(fs->Parse({"--override", " tool  next ", "--override", "x"}));
  const std::vector<std::vector<std::string>> want = {{"tool", "next"}, {"x"}};
  EXPECT_EQ(verb_kit::CommandPathsOf(*fs, "override"), want);
  EXPECT_TRUE(verb_kit::CommandPathsOf(*fs, "keep").empty());
  EXPECT_EQ(fs->Parse({"--keep", " "}).Text(),
            "invalid value \" \" for flag -keep: a command path is one or more words, such as \"tool next\"");
}

}  // namespace
}  // namespace extension_verb_test
}  // namespace vantel::verbs::extension_verb

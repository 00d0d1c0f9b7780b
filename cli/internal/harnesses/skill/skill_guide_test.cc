#include "cli/internal/harnesses/skill/skill_guide.h"

#include <gtest/gtest.h>

#include <string>

#include "base/strings.h"

namespace vantel::skill {
namespace skill_guide_test {
namespace {

const channel::Names& Prod() { return channel::NamesOf(channel::Channel::kProduction); }
const channel::Names& Beta() { return channel::NamesOf(channel::Channel::kBeta); }

TEST(SkillGuide, OnlyWholeCommandWordsInFencesChange) {
  const std::string p(Prod().Client), d(Prod().Daemon), b(Beta().Client), bd(Beta().Daemon);
  const std::string text = "# " + p + " agent guide\nRun `" + p + " docs`.\n```sh\n" + p + " sessions | " + d +
                           " status\n" + p + ": `" + p + "` " + p + "'s\n```\nafter " + p + "\n";
  const std::string want = "# " + p + " agent guide\nRun `" + p + " docs`.\n```sh\n" + b + " sessions | " + bd +
                           " status\n" + p + ": `" + p + "` " + p + "'s\n```\nafter " + p + "\n";
  EXPECT_EQ(RewriteGuideCommands(text, Prod(), Beta()), want);
}

TEST(SkillGuide, BetaRewritesTheFencedCommandsOfTheGuide) {
  const std::string prod = SkillGuideFor(channel::kProductionText);
  const std::string beta = SkillGuideFor(channel::kBetaText);
  ASSERT_TRUE(prod.ends_with("\n"));
  EXPECT_TRUE(prod.starts_with("# " + std::string(Prod().Client) + " agent guide\n"));
  EXPECT_TRUE(beta.starts_with("# " + std::string(Prod().Client) + " agent guide\n"));
  const std::vector<std::string> p = base::strings::Split(prod, "\n"), b = base::strings::Split(beta, "\n");
  ASSERT_EQ(p.size(), b.size());
  bool fenced = false;
  int changed = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i].starts_with("```")) {
      fenced = !fenced;
      EXPECT_EQ(b[i], p[i]);
      continue;
    }
    if (!fenced) {
      EXPECT_EQ(b[i], p[i]) << "outside a fence, line " << i;
      continue;
    }
    EXPECT_EQ(b[i], RewriteCommandWords(p[i], Prod(), Beta()));
    EXPECT_EQ(b[i].find(std::string(Prod().Client) + " "), std::string::npos) << b[i];
    changed += b[i] != p[i] ? 1 : 0;
  }
  EXPECT_GT(changed, 10);
  EXPECT_GT(prod.size(), 5000u);
}

}  // namespace
}  // namespace skill_guide_test
}  // namespace vantel::skill

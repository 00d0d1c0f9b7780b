/*
 * Runs ParseHarnessRef and ValidateHarnessProject over tables of texts at and just past the edges
 * of what they accept. Refusals are matched by sentinel through base::Is, and for references by
 * full text as well, so a change in wording, in the reported byte index or in the order of the
 * checks shows up here.
 */
#include "core/protocol/harness_ref.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantel::protocol {
namespace harness_ref_test {
namespace {

TEST(ParseHarnessRef, Accepts) {
  struct Case {
    std::string text, project, name;
  };
  // The date is tested for shape only, so 9999-99-99 passes; a slug may end in a hyphen, and a
  // name may hold dots, underscores and hyphens after its first byte. The last two rows are the
  // maxima: a 64-byte name and an 80-byte slug.
  const std::vector<Case> cases = {
      {"2026-01-02-site/agent-1", "2026-01-02-site", "agent-1"},
      {"9999-99-99-x/a", "9999-99-99-x", "a"},
      {"2026-01-02-a-b-/0._-z", "2026-01-02-a-b-", "0._-z"},
      {"2026-01-02-site/" + std::string(64, 'n'), "2026-01-02-site", std::string(64, 'n')},
      {"2026-01-02-" + std::string(80, 's') + "/n", "2026-01-02-" + std::string(80, 's'), "n"},
  };
  for (const auto& c : cases) {
    auto got = ParseHarnessRef(c.text);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().Text();
    EXPECT_EQ(got->project, c.project);
    EXPECT_EQ(got->name, c.name);
  }
}

TEST(ParseHarnessRef, Refuses) {
  struct Case {
    std::string text;
    const base::Error* kind;
    std::string want;
  };
  // "2026-01-02-site/" is 16 bytes, so the name starts at index 16 and the tab after its first
  // letter is at 17. Some texts break two rules: "..a" also breaks the name pattern and "si..te"
  // the project pattern, yet both report the dots, which are looked for first. The space in "a b"
  // passes the byte check and is left to the name pattern.
  const std::vector<Case> cases = {
      {"", &kErrHarnessRefEmptyPart, "protocol: harness reference has an empty part"},
      {"2026-01-02-site/a\tb", &kErrHarnessRefBadByte,
       "protocol: harness reference has a control or non-ASCII byte: 0x09 at index 17"},
      {"2026-01-02-site/\xc3\xa9", &kErrHarnessRefBadByte,
       "protocol: harness reference has a control or non-ASCII byte: 0xc3 at index 16"},
      {"2026-01-02-site/a\x7f", &kErrHarnessRefBadByte,
       "protocol: harness reference has a control or non-ASCII byte: 0x7f at index 17"},
      {"2026-01-02-site", &kErrHarnessRefSlash,
       "protocol: harness reference needs exactly one /: \"2026-01-02-site\""},
      {"2026-01-02-site/a/b", &kErrHarnessRefSlash,
       "protocol: harness reference needs exactly one /: \"2026-01-02-site/a/b\""},
      {"/agent", &kErrHarnessRefEmptyPart, "protocol: harness reference has an empty part: \"/agent\""},
      {"2026-01-02-site/", &kErrHarnessRefEmptyPart,
       "protocol: harness reference has an empty part: \"2026-01-02-site/\""},
      {"2026-01-02-site/..a", &kErrHarnessRefDotDot, "protocol: harness reference holds ..: \"2026-01-02-site/..a\""},
      {"2026-01-02-si..te/a", &kErrHarnessRefDotDot, "protocol: harness reference holds ..: \"2026-01-02-si..te/a\""},
      {"2026-01-02-Site/a", &kErrHarnessProjectUpper,
       "protocol: harness project id holds upper case: \"2026-01-02-Site\""},
      {"2026-1-02-site/a", &kErrInvalidHarnessProject, "protocol: invalid harness project id: \"2026-1-02-site\""},
      {"2026-01-02-site/" + std::string(65, 'n'), &kErrHarnessNameTooLong,
       "protocol: harness name is too long: 65 bytes exceeds 64"},
      {"2026-01-02-site/.agent", &kErrInvalidHarnessName, "protocol: invalid harness name: \".agent\""},
      {"2026-01-02-site/Agent", &kErrInvalidHarnessName, "protocol: invalid harness name: \"Agent\""},
      {"2026-01-02-site/a b", &kErrInvalidHarnessName, "protocol: invalid harness name: \"a b\""},
  };
  for (const auto& c : cases) {
    auto got = ParseHarnessRef(c.text);
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_TRUE(base::Is(got.error(), *c.kind)) << c.text << ": " << got.error().Text();
    EXPECT_EQ(got.error().Text(), c.want);
  }
}

TEST(ValidateHarnessProject, Table) {
  struct Case {
    std::string text;
    const base::Error* kind;  // null: valid
  };
  // Without a slug, the date and its hyphen are 11 bytes, one short of the minimum. An underscore
  // is refused here though a harness name may hold one. The newline and the capitals also break
  // the pattern, but earlier checks give them more specific kinds.
  const std::vector<Case> cases = {
      {"9999-99-99-x", nullptr},
      {"2026-01-02-site", nullptr},
      {"2026-01-02-0", nullptr},
      {"2026-01-02-" + std::string(80, 'a'), nullptr},
      {"2026-01-02-" + std::string(81, 'a'), &kErrInvalidHarnessProject},
      {"2026-01-02-", &kErrInvalidHarnessProject},
      {"2026-01-02--site", &kErrInvalidHarnessProject},
      {"2026-1-02-site", &kErrInvalidHarnessProject},
      {"2026-01-02_site", &kErrInvalidHarnessProject},
      {"2026-01-02-si_te", &kErrInvalidHarnessProject},
      {"2026-01-02-site\n", &kErrHarnessRefBadByte},
      {"2026-01-02-SITE", &kErrHarnessProjectUpper},
      {"", &kErrHarnessRefEmptyPart},
  };
  for (const auto& c : cases) {
    base::Error err = ValidateHarnessProject(c.text);
    if (!c.kind) {
      // An Error tests true when it holds a failure.
      EXPECT_FALSE(err) << c.text << ": " << err.Text();
    } else {
      EXPECT_TRUE(base::Is(err, *c.kind)) << c.text << ": " << err.Text();
    }
  }
  // No detail follows the text here, unlike the empty project in "/agent", where ParseHarnessRef
  // appends the quoted reference.
  EXPECT_EQ(ValidateHarnessProject("").Text(), "protocol: harness reference has an empty part");
  EXPECT_TRUE(ValidateHarnessProject("").SameAs(kErrHarnessRefEmptyPart)) << "an empty project is the bare kind";
}

}  // namespace
}  // namespace harness_ref_test
}  // namespace vantel::protocol

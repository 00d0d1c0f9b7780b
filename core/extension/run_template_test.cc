/*
 * Pins the exact output and error texts of ExpandRun, then checks which sentinel an error wraps.
 * Expand reduces a result to one string, so good and failing templates share one table.
 */
#include "core/extension/run_template.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantel::extension {
namespace run_template_test {
namespace {

using State = std::map<std::string, std::string, std::less<>>;

// The expanded vector joined by "|", or the error's text.
std::string Expand(const std::vector<std::string>& tmpl, const State& state = {}, std::string ravudid = "") {
  // The payload folder and one program path are fixed; the other defaults to empty so that the
  // "has no value" error can be reached.
  base::Result<std::vector<std::string>> r = ExpandRun(tmpl, "/x/acme", "/usr/bin/vantel", ravudid, state);
  if (!r.ok()) return r.error().Text();
  std::string out;
  // Brackets keep empty elements visible: {"", "a"} gives "[][a]", while an empty template gives
  // "".
  for (const std::string& e : *r) out += "[" + e + "]";
  return out;
}

TEST(ExpandRun, Table) {
  // "empty" shows that a stored empty value is accepted, and "brace" that a value looking like a
  // placeholder is inserted untouched.
  const State state = {{"region", "eu"}, {"empty", ""}, {"brace", "{dir}"}};
  struct Case {
    std::vector<std::string> tmpl;
    std::string want;
  } cases[] = {
      {{"{vantel_bin}", "ext", "{dir}/tool", "--region={state.region}"}, "[/usr/bin/vantel][ext][/x/acme/tool][--region=eu]"},
      {{"{state.empty}", "a"}, "[][a]"},
      {{"{state.brace}{state.region}"}, "[{dir}eu]"},
      {{"{dir}{dir}"}, "[/x/acme/x/acme]"},
      {{"plain"}, "[plain]"},
      {{}, ""},
      {{"{ravudid_bin}"}, "extension: template: {ravudid_bin} has no value"},
      {{"ok", "{state.missing}", "{nope}"}, "extension: state key not set: missing"},
      {{"{dir"}, R"(extension: template: an unbalanced brace in "{dir")"},
      {{"x}"}, R"(extension: template: a lone } in "x}")"},
      {{"}{dir}"}, R"(extension: template: an unbalanced brace in "}{dir}")"},
      {{"{}"}, "extension: template: {} is not a known placeholder"},
      {{"{state.}"}, "extension: template: {state.} is not a known placeholder"},
      {{"{state.Bad}"}, "extension: template: {state.Bad} is not a known placeholder"},
      {{"a\"{b"}, R"(extension: template: an unbalanced brace in "a\"{b")"},
  };
  for (const Case& c : cases) EXPECT_EQ(Expand(c.tmpl, state), c.want) << ::testing::PrintToString(c.tmpl);
  EXPECT_EQ(Expand({"{ravudid_bin}"}, state, "/usr/sbin/ravudid"), "[/usr/sbin/ravudid]");
}

TEST(ExpandRun, ErrorsWrapTheirSentinels) {
  // The empty program paths do not matter, as the template names neither.
  base::Result<std::vector<std::string>> r = ExpandRun({"{dir"}, "/d", "", "", {});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Is(r.error(), kErrTemplate));
  r = ExpandRun({"{state.k}"}, "/d", "", "", {});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Is(r.error(), kErrStateKeyNotSet));
  // An unset key is kept apart from a malformed template, so callers can tell the two by sentinel.
  EXPECT_FALSE(base::Is(r.error(), kErrTemplate));
}

}  // namespace
}  // namespace run_template_test
}  // namespace vantel::extension

/*
 * Checks the parser's top-level rules, the forms of install_root, both manifest generations and
 * the path rule behind every file list. Most cases change members of a valid base document, where
 * the value "-" leaves a member out, and compare the exact error text, "" meaning accepted.
 * Successful parses are read back field by field, and IsSafePath is called directly from a table.
 */
#include "core/extension/manifest.h"

#include <gtest/gtest.h>

#include <string>

#include "core/extension/manifest_testutil.h"

namespace vantel::extension {
namespace manifest_test {
namespace {

using test_docs::CheckVerdicts;
using test_docs::Doc;

// Several cases fix which of two faults wins. Without api, "hooks" is reported before "marks" and
// "colour" before "marks", because the first name in byte order counts whichever code it gets. An
// empty files list is accepted only in the case that also has a box.
TEST(Parse, TopLevelRules) {
  // A name of 64 letters must still be accepted.
  const std::string name64(64, 'a');
  CheckVerdicts({
      {{}, ""},
      {{{"api", "2"}}, "api: not 1"},
      {{{"api", "-"}, {"zeta", "1"}, {"alpha", "1"}}, "alpha: unknown field"},
      {{{"api", "-"}, {"marks", "[]"}, {"hooks", "{}"}}, "hooks: needs api 1"},
      {{{"api", "-"}, {"marks", "[]"}, {"colour", "1"}}, "colour: unknown field"},
      {{{"name", "-"}}, "name: missing"},
      {{{"name", R"("Acme")"}}, "name: not lower-case letters, digits and dashes"},
      {{{"name", "7"}}, "name: not lower-case letters, digits and dashes"},
      {{{"name", "\"" + name64 + "\""}}, ""},
      {{{"version", R"("v1.2.3")"}}, "version: not MAJOR.MINOR.PATCH"},
      {{{"version", R"("1.2.3-rc1")"}}, "version: not MAJOR.MINOR.PATCH"},
      {{{"version", R"("0.0.0")"}}, ""},
      {{{"min_vantel", "-"}}, "min_vantel: missing"},
      {{{"min_ravudid", R"("0.4")"}}, "min_ravudid: not MAJOR.MINOR.PATCH"},
      {{{"box", R"({"files": ["box/acmed"]})"}}, "min_ravudid: missing"},
      {{{"box", R"({"files": ["box/acmed"]})"}, {"min_ravudid", R"("0.4.0")"}}, ""},
      {{{"target", R"("")"}}, "target: empty"},
      {{{"target", "3"}}, "target: not a string"},
      {{{"target", "null"}}, "target: not a string"},
      {{{"files", "[]"}}, "files: empty"},
      {{{"files", "[]"}, {"box", R"({"files": ["box/acmed"]})"}, {"min_ravudid", R"("0.4.0")"}}, ""},
      {{{"api", "-"}, {"files", "[]"}}, "files: empty"},
      {{{"files", R"("bin/acme")"}}, "files: not a list"},
      {{{"files", "-"}}, "files: missing"},
      {{{"permissions", R"(["log", "logs"])"}}, "permissions[1]: not a host API method"},
      {{{"permissions", R"(["log", "log"])"}}, "permissions[1]: listed twice"},
      {{{"permissions", R"("log")"}}, "permissions: not a list"},
  });
  // Passed as raw text because overriding members always leaves an object at the root.
  EXPECT_EQ(test_docs::Verdict("[]"), "manifest: not an object");
}

// Generation 1 may leave install_root out, while generation 0 must have it and may not use the
// object form. The object's unknown members are reported first, then env, path and default in that
// order.
TEST(Parse, InstallRoot) {
  CheckVerdicts({
      {{{"install_root", "-"}}, ""},
      {{{"api", "-"}, {"install_root", "-"}}, "install_root: missing"},
      {{{"api", "-"}, {"install_root", R"({"env": "XDG_DATA_HOME"})"}}, "install_root: needs api 1"},
      {{{"install_root", R"("/usr/bin")"}}, "install_root: not under ~/"},
      {{{"install_root", R"("~/../x")"}}, "install_root: not under ~/"},
      {{{"install_root", "[]"}}, "install_root: not under ~/"},
      {{{"install_root", R"({"env": "HOME", "path": "a", "default": "~/a", "zz": 1})"}}, "install_root.zz: unknown field"},
      {{{"install_root", R"({"path": "a", "default": "~/a"})"}}, "install_root.env: missing"},
      {{{"install_root", R"({"env": "HOME", "default": "~/a"})"}},
       "install_root.env: not one of XDG_CACHE_HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_STATE_HOME"},
      {{{"install_root", R"({"env": "XDG_DATA_HOME", "path": "../a", "default": "~/a"})"}},
       "install_root.path: not a safe relative path"},
      {{{"install_root", R"({"env": "XDG_DATA_HOME", "path": "a"})"}}, "install_root.default: missing"},
      {{{"install_root", R"({"env": "XDG_DATA_HOME", "path": "a", "default": "/a"})"}}, "install_root.default: not under ~/"},
  });
  // The members are written in another order than they are checked, which must make no difference.
  base::Result<Manifest> m =
      Parse(Doc({{"install_root", R"({"default": "~/.local/share/acme/bin", "env": "XDG_DATA_HOME", "path": "acme/bin"})"}}));
  ASSERT_TRUE(m.ok()) << m.error().Text();
  EXPECT_EQ(m->install_root.env, "XDG_DATA_HOME");
  EXPECT_EQ(m->install_root.path, "acme/bin");
  EXPECT_EQ(m->install_root.default_path, "~/.local/share/acme/bin");
  // home belongs to the plain string form, so it stays empty when env is used.
  EXPECT_TRUE(m->install_root.home.empty());
}

TEST(Parse, Generation0) {
  base::Result<Manifest> m = Parse(Doc({{"api", "-"}}));
  ASSERT_TRUE(m.ok()) << m.error().Text();
  EXPECT_EQ(m->api, 0);
  // The value is the base document's own, since generation 0 has no default and fails without the
  // member.
  EXPECT_EQ(m->install_root.home, "~/bin");
  EXPECT_FALSE(m->box.has_value());
  m = Parse(Doc({}));
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->api, 1);
}

// The two package file names are refused only at the root and only as exact matches, so
// "doc/extension.json" and "SHA256SUMS.txt" are safe. The last row gives its length, 3, because a
// plain literal would end at the zero byte and test just "a".
TEST(IsSafePath, Table) {
  struct Case {
    std::string path;
    bool safe;
  } cases[] = {
      {"a/b", true},         {"doc/extension.json", true}, {"SHA256SUMS.txt", true}, {"caf\xC3\xA9", true},
      {"a\x7F", true},       {"", false},                  {"/a", false},            {"a\\b", false},
      {"a//b", false},       {"a/", false},                {"./a", false},           {"a/../b", false},
      {"..", false},         {"extension.json", false},    {"SHA256SUMS", false},    {"a\tb", false},
      {std::string("a\0b", 3), false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSafePath(c.path), c.safe) << c.path;
}

}  // namespace
}  // namespace manifest_test
}  // namespace vantel::extension

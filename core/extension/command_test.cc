/*
 * Parses small manifests built around `commands` entries and compares either the error told or the
 * parsed record. Entry completes a partial command with the required members, Commands puts
 * entries into a document, and Verdict turns the parse into one string, empty when the manifest is
 * accepted. A case therefore spells out just the members it is about, and its expected text fixes
 * both the field named and the rule. The Rules table covers refusals and their accepted
 * neighbours, while Record checks that the values arrive in the Command fields.
 */
#include "core/extension/command.h"

#include <gtest/gtest.h>

#include <string>

#include "core/extension/manifest.h"
#include "core/extension/manifest_testutil.h"

namespace vantel::extension {
namespace command_test {
namespace {

using test_docs::Doc;
using test_docs::Verdict;

// One command entry made of the given members (JSON text, joined as they
// are) with the other required ones filled in.
std::string Entry(const std::string& members) {
  std::string e = "{" + members;
  auto add = [&](const char* name, const char* value) {
    // Looks for the quoted name with the colon right behind it, so a case must write its members
    // that way or end up with the member twice. The search covers the whole text, nested objects
    // included.
    if (members.find(std::string("\"") + name + "\":") == std::string::npos) {
      // A size of 1 means just the opening brace so far, where a comma would break the JSON.
      if (e.size() > 1) e += ", ";
      e += std::string("\"") + name + "\": " + value;
    }
  };
  add("path", R"(["deploy"])");
  add("summary", R"("Deploy a build")");
  // bin/acme has to be a file of the document Doc builds; otherwise each case that leaves `run`
  // out would fail with "not a listed file".
  add("run", R"(["{dir}/bin/acme"])");
  return e + "}";
}

// The manifest grants log alone, which is why a command asking for state.get is refused. The
// entries go in as raw text, so a case can also pass something that is no object, such as 3.
std::string Commands(const std::string& entries) {
  return Doc({{"permissions", R"(["log"])"}, {"commands", "[" + entries + "]"}});
}

// Some cases break two rules to fix which one is told: the path of four words also has an
// upper-case one, and of the unknown members zeta and alpha it is alpha that is named, though
// written second.
TEST(Commands, Rules) {
  // The last character takes two bytes, which tells a limit in characters from one in bytes. One
  // more x makes 81 characters and is refused.
  const std::string summary80 = std::string(79, 'x') + "\xC3\xA9";  // 80 characters, 81 bytes
  struct Case {
    std::string entries;
    std::string want;
  } cases[] = {
      {Entry(R"("path": ["a", "b", "c", "Deploy"])"), "commands[0].path: too long"},
      {Entry(R"("path": ["Deploy"])"), "commands[0].path[0]: not lower-case letters, digits and dashes"},
      {Entry(R"("path": [])"), "commands[0].path: empty"},
      {Entry(R"("path": "deploy")"), "commands[0].path: not a list"},
      {Entry(R"("path": ["a"])") + ", " + Entry(R"("path": ["a", "b"])"), "commands[1].path: overlaps commands[0].path"},
      {Entry(R"("path": ["a", "b"])") + ", " + Entry(R"("path": ["a"])"), "commands[1].path: overlaps commands[0].path"},
      {Entry(R"("path": ["a"])") + ", " + Entry(R"("path": ["a"])"), "commands[1].path: listed twice"},
      {Entry(R"("path": ["d", "status"])") + ", " + Entry(R"("path": ["d", "logs"])"), ""},
      {Entry("\"summary\": \"" + summary80 + "\""), ""},
      {Entry("\"summary\": \"" + summary80 + "x\""), "commands[0].summary: too long"},
      {Entry(R"("summary": "a\nb")"), "commands[0].summary: not a single line"},
      {Entry(R"("summary": "a\u0085b")"), "commands[0].summary: has a control character"},
      {Entry(R"("help": "line one\n\tline two")"), ""},
      {Entry(R"("help": "a\rb")"), "commands[0].help: has a control character"},
      {Entry(R"("args": [{"name": "x"}, {"name": "y", "required": true}])"), "commands[0].args[1].required: after an optional argument"},
      {Entry(R"("args": [{"name": "x", "repeat": true}, {"name": "y"}])"), "commands[0].args[0].repeat: not the last argument"},
      {Entry(R"("args": [{"name": "x", "required": true, "repeat": true}])"), ""},
      {Entry(R"("args": [{"name": "x", "required": "yes"}])"), "commands[0].args[0].required: not a boolean"},
      {Entry(R"("args": [{"name": "x"}, {"name": "x"}])"), "commands[0].args[1].name: listed twice"},
      {Entry(R"("args": [{"required": true}])"), "commands[0].args[0].name: missing"},
      {Entry(R"("flags": [{"name": "h", "type": "bool"}])"), "commands[0].flags[0].name: reserved"},
      {Entry(R"("args": [{"name": "env"}], "flags": [{"name": "env", "type": "bool"}])"), "commands[0].flags[0].name: listed twice"},
      {Entry(R"("flags": [{"name": "n", "type": "float"}])"), "commands[0].flags[0].type: not one of bool, string, int"},
      {Entry(R"("flags": [{"name": "n"}])"), "commands[0].flags[0].type: missing"},
      {Entry(R"("flags": [{"name": "n", "type": "int", "default": 3}])"), ""},
      {Entry(R"("flags": [{"name": "n", "type": "int", "default": 3e0}])"), "commands[0].flags[0].default: does not match type"},
      {Entry(R"("flags": [{"name": "n", "type": "int", "default": "3"}])"), "commands[0].flags[0].default: does not match type"},
      {Entry(R"("flags": [{"name": "n", "type": "string", "default": ""}])"), ""},
      {Entry(R"("flags": [{"name": "n", "type": "bool", "default": 1}])"), "commands[0].flags[0].default: does not match type"},
      {Entry(R"("run": ["{dir}"])"), ""},
      {Entry(R"("run": ["--root={dir}"])"), ""},
      {Entry(R"("run": ["{dir}x"])"), "commands[0].run[0]: not a listed file"},
      {Entry(R"("run": ["{dir}.bak"])"), "commands[0].run[0]: not a listed file"},
      {Entry(R"("run": ["{dir}/bin/other"])"), "commands[0].run[0]: not a listed file"},
      {Entry(R"("run": ["{state.region}", "{state.a_1}"])"), ""},
      {Entry(R"("run": ["{state.}"])"), "commands[0].run[0]: not a known placeholder"},
      {Entry(R"("run": ["{state.Key}"])"), "commands[0].run[0]: not a known placeholder"},
      {Entry(R"("run": ["x", "a}b"])"), "commands[0].run[1]: not a known placeholder"},
      {Entry(R"("run": ["{dir"])"), "commands[0].run[0]: not a known placeholder"},
      {Entry(R"("run": ["{{dir}}"])"), "commands[0].run[0]: not a known placeholder"},
      {Entry(R"("run": ["}{dir}"])"), "commands[0].run[0]: not a known placeholder"},
      {Entry(R"("run": [])"), "commands[0].run: empty"},
      {Entry(R"("run": [7])"), "commands[0].run[0]: not a string"},
      {Entry(R"("permissions": ["state.get"])"), "commands[0].permissions[0]: not in permissions"},
      {Entry(R"("permissions": ["log", "log"])"), "commands[0].permissions[1]: listed twice"},
      {Entry(R"("help": "a", "Help": "b")"), "commands[0].Help: unknown field"},
      {Entry(R"("zeta": 1, "alpha": 2)"), "commands[0].alpha: unknown field"},
      {"3", "commands[0]: not an object"},
  };
  // EXPECT rather than ASSERT lets the remaining cases run after a failure, and the entry is
  // printed to tell which one it was.
  for (const Case& c : cases) EXPECT_EQ(Verdict(Commands(c.entries)), c.want) << c.entries;
  // Stands apart from the table because Commands always puts brackets around its entries.
  EXPECT_EQ(Verdict(Doc({{"commands", "{}"}})), "commands: not a list");
}

// One entry that uses the optional members together. Its run mixes the program's placeholder, a
// plain word and a listed file, all of which must be accepted.
TEST(Commands, Record) {
  base::Result<Manifest> m = Parse(Commands(Entry(
      R"("path": ["deploy", "status"], "help": "More.\n", "permissions": ["log"],
         "args": [{"name": "target", "required": true}, {"name": "extra", "repeat": true}],
         "flags": [{"name": "env", "type": "string", "default": "prod", "help": "target `name`"},
                   {"name": "n", "type": "int", "default": -4}, {"name": "v", "type": "bool"}],
         "run": ["{vantel_bin}", "ext", "{dir}/bin/acme"])")));
  // Has to stop the test here, since the lines below reach into the manifest.
  ASSERT_TRUE(m.ok()) << m.error().Text();
  ASSERT_EQ(m->commands.size(), 1u);
  // Refers into m, so m must stay alive and unchanged for the rest of the test.
  const Command& c = m->commands[0];
  EXPECT_EQ(c.path, (std::vector<std::string>{"deploy", "status"}));
  EXPECT_EQ(c.help, "More.\n");
  ASSERT_EQ(c.args.size(), 2u);
  EXPECT_TRUE(c.args[0].required);
  EXPECT_TRUE(c.args[1].repeat);
  ASSERT_EQ(c.flags.size(), 3u);
  // std::get throws when the variant holds another type, so these lines check the stored type
  // along with the value.
  EXPECT_EQ(std::get<std::string>(c.flags[0].default_value), "prod");
  EXPECT_EQ(c.flags[0].help, "target `name`");
  EXPECT_EQ(std::get<int64_t>(c.flags[1].default_value), -4);
  // The flag v declares no default and must stay without one, not turn into false.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(c.flags[2].default_value));
  EXPECT_EQ(c.permissions, std::vector<std::string>{"log"});
}

}  // namespace
}  // namespace command_test
}  // namespace vantel::extension

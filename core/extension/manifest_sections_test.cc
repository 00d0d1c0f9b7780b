/*
 * Checks the hooks, options, marks and box rules by parsing whole manifests and comparing the
 * exact error text. Each case overrides some members of a valid base document and gives the
 * expected "<field>: <code>", or "" when the manifest must be accepted. As the parser reports one
 * violation in a fixed order, a case with several faults also pins down which check comes first. A
 * last test parses one manifest that uses all four sections and reads the resulting records back.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/extension/manifest.h"
#include "core/extension/manifest_testutil.h"

namespace vantel::extension {
namespace manifest_sections_test {
namespace {

using test_docs::CheckVerdicts;
using test_docs::Doc;

// A JSON value, so the quotes belong to it. The box cases set it because a manifest with a box
// must have min_ravudid; without it they would report that member as missing.
constexpr const char* kMin = R"("0.4.0")";

// Builds a JSON list of n entries: first, inserted as it stands, then valid actions named a1 to
// a(n-1). Actions(16, "7") is the number 7 followed by a1 to a15. The generated actions all name
// box/run, so the box under test must list that file.
std::string Actions(int n, const std::string& first) {
  std::string out = "[" + first;
  for (int i = 1; i < n; ++i) {
    out += R"(, {"name": "a)" + std::to_string(i) + R"(", "file": "box/run", "run": "exec", "role": "owner"})";
  }
  return out + "]";
}

// The first case shows that two hooks may share one file. The two permission cases show the order
// of the checks: "nope" is refused as no host method before the manifest's list matters, while
// "state.set" is a real method that the manifest, with only "log", does not list. "verify" is
// refused by its name, before its empty object is looked at.
TEST(Sections, Hooks) {
  CheckVerdicts({
      {{{"hooks", R"({"install": {"file": "hooks/in", "run": "exec"}, "remove": {"file": "hooks/in", "run": "exec"}})"}}, ""},
      {{{"hooks", R"({"install": {"file": "hooks/in", "run": "sh"}})"}}, "hooks.install.run: not one of exec"},
      {{{"hooks", R"({"update": {"file": "hooks/in"}})"}}, "hooks.update.run: missing"},
      {{{"hooks", R"({"remove": {"run": "exec"}})"}}, "hooks.remove.file: missing"},
      {{{"hooks", R"({"install": {"file": "/hooks/in", "run": "exec"}})"}}, "hooks.install.file: not a safe relative path"},
      {{{"permissions", R"(["log"])"},
        {"hooks", R"({"install": {"file": "hooks/in", "run": "exec", "permissions": ["state.set"]}})"}},
       "hooks.install.permissions[0]: not in permissions"},
      {{{"hooks", R"({"install": {"file": "hooks/in", "run": "exec", "permissions": ["nope"]}})"}},
       "hooks.install.permissions[0]: not a host API method"},
      {{{"hooks", R"({"verify": {}})"}}, "hooks.verify: unknown field"},
      {{{"hooks", R"({"install": []})"}}, "hooks.install: not an object"},
      {{{"hooks", "[]"}}, "hooks: not an object"},
  });
}

// The raw strings leave escapes such as \r for the JSON reader to decode. Help text may hold
// newlines and tabs but no carriage return; a label may hold none of them, and a newline there has
// its own code, "not a single line".
TEST(Sections, OptionsAndMarks) {
  // Exactly the limit parseMarks passes to checkText, so this label must still be accepted.
  const std::string label40(40, 'x');
  CheckVerdicts({
      {{{"options", R"([{"name": "region", "type": "string"}, {"name": "region", "type": "bool"}])"}},
       "options[1].name: listed twice"},
      {{{"options", R"([{"name": "n", "type": "int"}])"}}, "options[0].type: not one of bool, string"},
      {{{"options", R"([{"name": "n", "type": "bool", "help": "a\rb"}])"}}, "options[0].help: has a control character"},
      {{{"options", R"([{"name": "n", "type": "bool", "help": "a\n\tb"}])"}}, ""},
      {{{"options", R"([3])"}}, "options[0]: not an object"},
      {{{"options", R"({})"}}, "options: not a list"},
      {{{"marks", "[{\"id\": \"gpu\", \"label\": \"" + label40 + "\"}]"}}, ""},
      {{{"marks", R"([{"id": "gpu", "label": "a\tb"}])"}}, "marks[0].label: has a control character"},
      {{{"marks", R"([{"id": "gpu", "label": "a\nb"}])"}}, "marks[0].label: not a single line"},
      {{{"marks", R"([{"id": "gpu", "label": ""}])"}}, "marks[0].label: empty"},
      {{{"marks", R"([{"id": "gpu", "label": "a"}, {"id": "gpu", "label": "b"}])"}}, "marks[1].id: listed twice"},
      {{{"marks", R"([{"id": "gpu", "label": "a", "advert": "Box"}])"}}, "marks[0].advert: not lower-case letters, digits and dashes"},
  });
}

// The action cases separate the length check from the element checks: 17 entries starting with 7
// are "too long", while 16 reach the first entry and report it as not an object. In the duplicate
// case the first action is named a1, so the clash comes at index 1, the first generated entry. The
// last two cases use a placeholder and a file that belong to the top level's commands, and the box
// accepts neither.
TEST(Sections, Box) {
  CheckVerdicts({
      {{{"min_ravudid", kMin}, {"box", R"({"files": ["bin/acme"]})"}}, "box.files[0]: in files and box.files"},
      {{{"min_ravudid", kMin}, {"hooks", R"({"install": {"file": "hooks/in", "run": "exec"}})"},
        {"box", R"({"files": ["hooks/in"]})"}},
       "box.files[0]: a hook file"},
      {{{"min_ravudid", kMin}, {"box", R"({"files": ["box/a"], "launch_agents": ["box/b"]})"}},
       "box.launch_agents[0]: not a listed file"},
      {{{"min_ravudid", kMin},
        {"box", R"({"files": ["box/a"], "launch_agents": ["box/a"],
                    "service": {"socket": "~/s", "label": "dev.acme", "team": "ABCDE1234"}})"}},
       "box.service.team: not an Apple team id"},
      {{{"min_ravudid", kMin},
        {"box", R"({"files": ["box/a"], "launch_agents": ["box/a"],
                    "service": {"socket": "~/s", "label": "dev.acme", "team": "abcde12345"}})"}},
       "box.service.team: not an Apple team id"},
      {{{"min_ravudid", kMin},
        {"box", R"({"files": ["box/a"], "launch_agents": ["box/a"],
                    "service": {"socket": "~/s", "label": ".dev", "team": "ABCDE12345"}})"}},
       "box.service.label: not a launchd label"},
      {{{"min_ravudid", kMin},
        {"box", R"({"files": ["box/a"], "launch_agents": ["box/a"],
                    "service": {"socket": "/s", "label": "dev", "team": "ABCDE12345"}})"}},
       "box.service.socket: not under ~/"},
      {{{"min_ravudid", kMin}, {"box", R"({"files": ["box/run"], "actions": )" + Actions(17, "7") + "}"}},
       "box.actions: too long"},
      {{{"min_ravudid", kMin}, {"box", R"({"files": ["box/run"], "actions": )" + Actions(16, "7") + "}"}},
       "box.actions[0]: not an object"},
      {{{"min_ravudid", kMin},
        {"box", R"({"files": ["box/run"], "actions": )" +
                    Actions(16, R"({"name": "a1", "file": "box/run", "run": "exec", "role": "owner"})") + "}"}},
       "box.actions[1].name: listed twice"},
      {{{"min_ravudid", kMin},
        {"box", R"({"files": ["box/run"], "actions": [{"name": "a", "file": "box/run", "run": "exec", "role": "admin"}]})"}},
       "box.actions[0].role: not one of owner"},
      {{{"min_ravudid", kMin},
        {"box", R"({"files": ["box/run"], "actions": [{"name": "a", "file": "box/other", "run": "exec", "role": "owner"}]})"}},
       "box.actions[0].file: not a listed file"},
      {{{"min_ravudid", kMin}, {"box", R"({"files": ["box/run"], "extra": 1})"}}, "box.extra: unknown field"},
      {{{"min_ravudid", kMin},
        {"box", R"({"files": ["box/run"], "commands": [{"path": ["p"], "summary": "s", "run": ["{vantel_bin}"]}]})"}},
       "box.commands[0].run[0]: not a known placeholder"},
      {{{"min_ravudid", kMin},
        {"box", R"({"files": ["box/run"], "commands": [{"path": ["p"], "summary": "s", "run": ["{dir}/bin/acme"]}]})"}},
       "box.commands[0].run[0]: not a listed file"},
  });
}

// The box file box/d is used by both an action and a command, and box/a.plist is also a launch
// agent, so the payload check at the end shows that such references add no second entry.
TEST(Sections, Records) {
  base::Result<Manifest> m = Parse(Doc({
      {"permissions", R"(["log"])"},
      {"min_ravudid", kMin},
      {"hooks", R"({"update": {"file": "hooks/up", "run": "exec", "permissions": ["log"]}})"},
      {"options", R"([{"name": "region", "type": "string", "help": "where"}])"},
      {"marks", R"([{"id": "gpu", "label": "GPU box"}])"},
      {"box", R"({"files": ["box/a.plist", "box/d"], "launch_agents": ["box/a.plist"],
                  "service": {"socket": "~/s", "label": "dev.acme", "team": "ABCDE12345"},
                  "actions": [{"name": "restart", "file": "box/d", "run": "exec", "role": "owner", "help": "again"}],
                  "commands": [{"path": ["acme", "ping"], "summary": "Ping", "run": ["{ravudid_bin}", "{dir}/box/d"]}]})"},
  }));
  // ASSERT stops the test here on a failed parse and prints the error, so the lines below never
  // read a manifest that is not there.
  ASSERT_TRUE(m.ok()) << m.error().Text();
  EXPECT_FALSE(m->hooks.install.has_value());
  ASSERT_TRUE(m->hooks.update.has_value());
  EXPECT_EQ(m->hooks.update->file, "hooks/up");
  EXPECT_EQ(m->hooks.update->permissions, std::vector<std::string>{"log"});
  ASSERT_EQ(m->options.size(), 1u);
  EXPECT_EQ(m->options[0].help, "where");
  ASSERT_EQ(m->marks.size(), 1u);
  // The mark gives no advert, and the record shows that as "" rather than as an unset value.
  EXPECT_EQ(m->marks[0].advert, "");
  ASSERT_TRUE(m->box.has_value());
  ASSERT_TRUE(m->box->service.has_value());
  EXPECT_EQ(m->box->service->team, "ABCDE12345");
  ASSERT_EQ(m->box->actions.size(), 1u);
  EXPECT_EQ(m->box->actions[0].help, "again");
  ASSERT_EQ(m->box->commands.size(), 1u);
  // Placeholders are checked by the parse but stay unexpanded in the record.
  EXPECT_EQ(m->box->commands[0].run, (std::vector<std::string>{"{ravudid_bin}", "{dir}/box/d"}));
  // bin/acme comes from the base document's files. The box files follow in their listed order, and
  // the update hook's file comes last, although hooks are parsed before the box.
  EXPECT_EQ(m->Payload(), (std::vector<std::string>{"bin/acme", "box/a.plist", "box/d", "hooks/up"}));
}

}  // namespace
}  // namespace manifest_sections_test
}  // namespace vantel::extension

// The ext-check tool over the fixtures of testdata/: each manifest and
// routing fixture beside the output it must give (NAME.want: "-- stdout",
// "-- stderr" and "-- exit N" sections), and command lines, usage texts and
// run templates with their expected lines.
#include <dirent.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "base/process.h"
#include "base/testing.h"

namespace vantel::extension {
namespace {

struct Ran {
  std::string out;
  std::string err;
  int code = -1;
};

std::string ExtCheckPath() { return testing::BinaryDir() + "/core/extension/tools/ext-check"; }
std::string Data(const std::string& rel) { return testing::SourceDir() + "/core/extension/testdata/" + rel; }

// The runs of one case share a budget of 12 seconds from its first run:
// generous for a loaded machine under the sanitizers, and within a case's limit.
std::chrono::steady_clock::time_point CaseDeadline() {
  static const ::testing::TestInfo* current = nullptr;
  static std::chrono::steady_clock::time_point deadline;
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (info != current) {
    current = info;
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(12);
  }
  return deadline;
}

Ran RunTool(std::vector<std::string> args) {
  base::ProcessSpec spec;
  spec.argv = {ExtCheckPath()};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  const base::RunResult r = base::Run(spec, CaseDeadline());
  EXPECT_TRUE(r.error.ok()) << r.error.Text();
  return Ran{r.out, r.err, r.status.code};
}

// The want file's form of a run.
std::string Sections(const Ran& r) {
  std::string s;
  if (!r.out.empty()) s += "-- stdout\n" + r.out;
  if (!r.err.empty()) s += "-- stderr\n" + r.err;
  return s + "-- exit " + std::to_string(r.code) + "\n";
}

// The fixtures NAME.json of a folder, sorted.
std::vector<std::string> Fixtures(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n.size() > 5 && n.compare(n.size() - 5, 5, ".json") == 0) names.push_back(n.substr(0, n.size() - 5));
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void CheckFixtures(const std::string& folder, const std::vector<std::string>& options) {
  const std::vector<std::string> names = Fixtures(Data(folder));
  ASSERT_FALSE(names.empty()) << Data(folder);
  for (const std::string& name : names) {
    SCOPED_TRACE(folder + "/" + name);
    const std::string want = testing::ReadFileOrEmpty(Data(folder + "/" + name + ".want"));
    ASSERT_FALSE(want.empty()) << "no " << name << ".want";
    std::vector<std::string> args = options;
    args.push_back(Data(folder + "/" + name + ".json"));
    EXPECT_EQ(Sections(RunTool(args)), want);
  }
}

TEST(ExtCheckManifest, Fixtures) { CheckFixtures("manifest", {"manifest"}); }

TEST(ExtCheckRoute, Fixtures) {
  CheckFixtures("route", {"route", "--reserved", Data("route/reserved_words.txt")});
}

// deploy status: target required, extra optional and repeating, a string
// flag env defaulting to prod; deploy bare declares nothing.
TEST(ExtCheckArgs, CommandLines) {
  struct Case {
    std::vector<std::string> path;
    std::vector<std::string> words;
    std::string out;
    std::string err;
  } cases[] = {
      {{"deploy", "status"}, {"x", "a", "b"}, R"({"flags":{"env":"prod"},"args":{"extra":["a","b"],"target":"x"}})", ""},
      {{"deploy", "status"}, {"x", "--env=a"}, R"({"flags":{"env":"prod"},"args":{"extra":["--env=a"],"target":"x"}})", ""},
      {{"deploy", "status"}, {"--env", "qa", "x"}, R"({"flags":{"env":"qa"},"args":{"target":"x"}})", ""},
      {{"deploy", "status"}, {"-help=1"}, "", "extension: flag: help requested"},
      {{"deploy", "status"}, {"x", "-env"}, R"({"flags":{"env":"prod"},"args":{"extra":["-env"],"target":"x"}})", ""},
      {{"deploy", "status"}, {"-env"}, "", "flag needs an argument: -env"},
      {{"deploy", "status"}, {"-x"}, "", "flag provided but not defined: -x"},
      {{"deploy", "status"}, {}, "", "missing argument <target>"},
      {{"deploy", "bare"}, {"--"}, R"({"flags":{},"args":{}})", ""},
      {{"deploy", "bare"}, {"stray"}, "", R"(unexpected argument "stray")"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"args", Data("args/deploy.json")};
    args.insert(args.end(), c.path.begin(), c.path.end());
    args.push_back("--");
    args.insert(args.end(), c.words.begin(), c.words.end());
    const Ran r = RunTool(args);
    SCOPED_TRACE(::testing::PrintToString(c.words));
    if (c.err.empty()) {
      EXPECT_EQ(r.out, c.out + "\n");
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.code, 0);
    } else {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, c.err + "\n");
      EXPECT_EQ(r.code, 1);
    }
  }
}

TEST(ExtCheckUsage, DeployStatus) {
  const Ran r = RunTool({"usage", Data("args/deploy.json"), "deploy", "status"});
  EXPECT_EQ(r.out,
            "Usage: vantel deploy status [flags] <target> [<extra>...]\n\nDeploy a build\n\nFlags:\n"
            "  -env string\n    \ttarget environment (default \"prod\")\n");
  EXPECT_EQ(r.code, 0);
}

TEST(ExtCheckExpand, Templates) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
  } cases[] = {
      {{"--dir", "/ext/acme/1.2.3", "--vantel-bin", "/usr/bin/vantel", "--state", "region=eu", "--", "{vantel_bin}",
        "ext", "{dir}/tool", "--region={state.region}"},
       R"(["/usr/bin/vantel","ext","/ext/acme/1.2.3/tool","--region=eu"])", ""},
      {{"--vantel-bin", "/usr/bin/vantel", "--", "{ravudid_bin}"}, "", "extension: template: {ravudid_bin} has no value"},
      {{"--", "{state.missing}"}, "", "extension: state key not set: missing"},
      {{"--dir", "/d", "--", "{dir"}, "", R"(extension: template: an unbalanced brace in "{dir")"},
      {{"--", "x}"}, "", R"(extension: template: a lone } in "x}")"},
      {{"--dir", "/d", "--state", "note={dir}", "--", "{state.note}"}, R"(["{dir}"])", ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"expand"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Ran r = RunTool(args);
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(r.out, c.out.empty() ? "" : c.out + "\n");
    EXPECT_EQ(r.err, c.err.empty() ? "" : c.err + "\n");
    EXPECT_EQ(r.code, c.err.empty() ? 0 : 1);
  }
}

}  // namespace
}  // namespace vantel::extension

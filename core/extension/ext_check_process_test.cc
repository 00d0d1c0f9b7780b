// The ext-check tool over the fixtures of testdata/: each manifest and
// routing fixture beside the output it must give (NAME.want: "-- stdout",
// "-- stderr" and "-- exit N" sections), and command lines, usage texts and
// run templates with their expected lines.
#include <dirent.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "base/process.h"
#include "base/testing.h"

namespace vantel::extension {
namespace ext_check_process_test {
namespace {

struct Ran {
  std::string out;
  std::string err;
  int code = -1;
};

std::string ExtCheckPath() { return testing::BinaryDir() + "/core/extension/tools/ext-check"; }
std::string Data(const std::string& rel) { return testing::SourceDir() + "/core/extension/testdata/" + rel; }

// A run that has not ended by then hangs: the bound only stops a stuck tool,
// so it is generous for a loaded machine under the sanitizers.
constexpr std::chrono::seconds kRunLimit{60};

// A run's outcome with the failure to run it, if any, for the caller's thread
// to report.
Ran RunToolQuietly(const std::vector<std::string>& args, std::string* failure) {
  base::ProcessSpec launch;
  launch.argv = {ExtCheckPath()};
  launch.argv.insert(launch.argv.end(), args.begin(), args.end());
  const base::RunResult r = base::Run(launch, std::chrono::steady_clock::now() + kRunLimit);
  if (!r.error.ok()) *failure = r.error.Text();
  return Ran{r.out, r.err, r.status.code};
}

Ran RunTool(std::vector<std::string> args) {
  std::string failure;
  Ran r = RunToolQuietly(args, &failure);
  EXPECT_EQ(failure, "");
  return r;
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

// The fixtures' runs are independent: they run at once, so a loaded machine's
// scheduling delays overlap instead of adding up.
void CheckFixtures(const std::string& folder, const std::vector<std::string>& options) {
  const std::vector<std::string> names = Fixtures(Data(folder));
  ASSERT_FALSE(names.empty()) << Data(folder);
  struct Pending {
    std::string name;
    std::string want;
    std::string failure;
    std::future<Ran> ran;
  };
  std::vector<Pending> runs(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    Pending& p = runs[i];
    p.name = names[i];
    p.want = testing::ReadFileOrEmpty(Data(folder + "/" + p.name + ".want"));
    std::vector<std::string> args = options;
    args.push_back(Data(folder + "/" + p.name + ".json"));
    p.ran = std::async(std::launch::async, RunToolQuietly, args, &p.failure);
  }
  for (Pending& p : runs) {
    SCOPED_TRACE(folder + "/" + p.name);
    const Ran r = p.ran.get();
    EXPECT_EQ(p.failure, "");
    EXPECT_FALSE(p.want.empty()) << "no " << p.name << ".want";
    EXPECT_EQ(Sections(r), p.want);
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
}  // namespace ext_check_process_test
}  // namespace vantel::extension

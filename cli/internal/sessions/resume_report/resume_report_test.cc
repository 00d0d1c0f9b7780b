#include "cli/internal/sessions/resume_report/resume_report.h"

#include <map>

#include <gtest/gtest.h>

#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/routes/route/route.h"
#include "cli/internal/routes/route/ssh_route.h"
#include "core/program_resume/program_resume.h"

namespace vantel::resume_report {
namespace resume_report_test {
namespace {

const std::string kToken22(22, 'a');
const base::Time kNow = base::Time::FromUnix(1800000000);

struct FakeEnv {
  std::map<std::string, std::string> vars;
  unsigned euid = 1000;
  std::string self = "/usr/bin/vantel", cwd = "/home/u";
  ProcessEnv Env() {
    ProcessEnv e;
    e.getenv = [this](const char* n) { return vars.count(n) ? vars[n] : std::string(); };
    e.unsetenv = [this](const char* n) { vars.erase(n); };
    e.euid = [this] { return euid; };
    e.self = [this] { return self; };
    e.cwd = [this] { return cwd; };
    e.pid = 42;
    e.now = [] { return kNow; };
    return e;
  }
};

TEST(ResumeReport, TakeNeedsAValidTokenAUserAndAbsolutePaths) {
  struct Case {
    std::string token;
    unsigned euid;
    std::string self, cwd;
    bool made;
  } cases[] = {
      {kToken22, 1000, "/usr/bin/vantel", "/home/u", true},
      {std::string(64, 'Z'), 1000, "/v", "/", true},
      {std::string(21, 'a'), 1000, "/v", "/", false},
      {std::string(65, 'a'), 1000, "/v", "/", false},
      {std::string(21, 'a') + "+", 1000, "/v", "/", false},
      {kToken22, 0, "/v", "/", false},
      {kToken22, 1000, "vantel", "/", false},
      {kToken22, 1000, "/v", "", false},
      {"", 1000, "/v", "/", false},
  };
  for (const Case& c : cases) {
    FakeEnv env{{{"OSC7577_TOKEN", c.token}}, c.euid, c.self, c.cwd};
    EXPECT_EQ(Take(env.Env()) != nullptr, c.made) << c.token << " " << c.euid;
    EXPECT_EQ(env.vars.count("OSC7577_TOKEN"), 0u);
  }
}

struct Sink : base::Writer {
  std::vector<std::string> writes;
  base::Error Write(std::string_view d) override {
    writes.emplace_back(d);
    return {};
  }
};

// The body of one written sequence: between "7577;" and the terminator.
std::string Body(const std::string& seq) {
  const auto start = seq.find("7577;") + 5;
  const auto end = seq.find_first_of("\x07\x1b", start);
  return seq.substr(start, end - start);
}

TEST(ResumeReport, ARepeatIsNotWrittenAndAClearResetsIt) {
  FakeEnv env{{{"OSC7577_TOKEN", kToken22}}};
  std::unique_ptr<Reporter> r = Take(env.Env());
  ASSERT_TRUE(r);
  Sink out;
  r->Report(out, {"alice@local", "-s", "s1"});
  r->Report(out, {"alice@local", "-s", "s1"});
  ASSERT_EQ(out.writes.size(), 1u);
  program_resume::Verdict v = program_resume::Check(Body(out.writes[0]), kToken22, kNow, 0);
  ASSERT_EQ(v.Outcome, program_resume::Outcome::kAccepted);
  EXPECT_EQ(v.Resume.Argv, (std::vector<std::string>{"/usr/bin/vantel", "alice@local", "-s", "s1"}));
  EXPECT_EQ(v.Resume.Cwd, "/home/u");
  EXPECT_EQ(v.Resume.Pid, 42);
  r->Clear(out);
  ASSERT_EQ(out.writes.size(), 2u);
  EXPECT_TRUE(program_resume::Check(Body(out.writes[1]), kToken22, kNow, 0).Resume.Clear);
  r->Report(out, {"alice@local", "-s", "s1"});
  EXPECT_EQ(out.writes.size(), 3u);
  r->Report(out, {});
  EXPECT_EQ(out.writes.size(), 3u);
}

TEST(ResumeReport, RoutesAndArguments) {
  client_config::Config cfg;
  const std::shared_ptr<route::Route> local = route::NewLocal("/sock");
  const std::shared_ptr<route::Route> ssh = route::NewSSH("lab", "/sock", "u");
  struct Case {
    std::string name, gateway;
    std::shared_ptr<route::Route> relay_free;
    std::string quillane;
    std::vector<std::string> want;
  } cases[] = {
      {"local", "local", local, "", {"alice@local", "-s", "s1"}},
      {"relay, hex key", "3f9a01c7", nullptr, "r:1", {"alice@3f9a01c7", "-s", "s1", "--quillane", "r:1"}},
      {"relay, no flag", "3f9a01c7", nullptr, "", {"alice@3f9a01c7", "-s", "s1"}},
      {"relay, not hex", "work-box", nullptr, "", {}},
      {"ssh without a box", "3f9a01c7", ssh, "", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResumeArgs("alice", RouteFor(c.gateway, cfg, c.relay_free, c.quillane), "s1"), c.want) << c.name;
  }
  EXPECT_EQ(ResumeArgs("", RouteFor("local", cfg, local, ""), "s1"), std::vector<std::string>{});
  EXPECT_EQ(ResumeArgs("alice", RouteFor("local", cfg, local, ""), ""), std::vector<std::string>{"alice@local"});
}

}  // namespace
}  // namespace resume_report_test
}  // namespace vantel::resume_report

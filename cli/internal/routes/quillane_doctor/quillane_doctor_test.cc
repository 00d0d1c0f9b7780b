#include "cli/internal/routes/quillane_doctor/quillane_doctor.h"

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/testing.h"
#include "standin/quillane_harness.h"

namespace vantel::quillane_doctor {
namespace quillane_doctor_test {
namespace {

TEST(ReportHasFailure, OnlyLinesThatBeginWithTheMark) {
  struct Case {
    const char* output;
    bool want;
  } cases[] = {
      {"", false},
      {"✓ ok\n", false},
      {"✗ broken\n", true},
      {"✓ ok\n    ✗ indented\n", true},
      {"\t✗ a tab is not a space\n", false},
      {"ok ✗ later in the line\n", false},
      {"✓ a\n✗ b", true},
  };
  for (const Case& c : cases) EXPECT_EQ(ReportHasFailure(c.output), c.want) << c.output;
}

class QuillaneDoctorRun : public ::testing::Test {
 protected:
  // The stand-in tool with this doctor scenario.
  std::string Tool(const std::string& doctor_json) {
    scenario_ = dir_.Join("scenario.json");
    EXPECT_FALSE(base::WriteFile(scenario_, R"({"doctor":)" + doctor_json + "}", 0600));
    return standin::QuillaneBinDir() + "/quillane-cli";
  }
  Report RunWith(const std::string& doctor_json, bool fix = false, bool yes = false) {
    std::string tool = Tool(doctor_json);
    vantel::testing::ScopedEnv env("QUILLANE_STANDIN_SCENARIO", scenario_);
    return quillane_doctor::Run(tool, fix, yes);
  }
  vantel::testing::TempDir dir_;
  std::string scenario_;
};

TEST_F(QuillaneDoctorRun, OutcomesByExitAndReport) {
  struct Case {
    const char* doctor;
    Outcome want;
    bool has_error;
  } cases[] = {
      {R"({"lines":["✓ fine"]})", Outcome::kPassed, false},
      {R"({"lines":["✓ fine","  ✗ relay r1 down"]})", Outcome::kFailures, false},
      {R"({"lines":["✓ fine"],"exit":1})", Outcome::kFailures, true},
      {R"({"unknown_command":true})", Outcome::kNoDoctor, true},
  };
  for (const Case& c : cases) {
    Report r = RunWith(c.doctor);
    EXPECT_EQ(r.outcome, c.want) << c.doctor << "\n" << r.output;
    EXPECT_EQ(bool(r.error), c.has_error) << c.doctor;
  }
}

TEST_F(QuillaneDoctorRun, OutputIsCombinedAndFlagsPassed) {
  std::string log = dir_.Join("args.log");
  Report r = RunWith(R"({"lines":["✓ a"],"stderr":"from stderr\n","log":")" + log + R"("})", true, true);
  EXPECT_EQ(r.outcome, Outcome::kPassed);
  EXPECT_EQ(r.output, "✓ a\nfrom stderr\n");
  base::Result<std::string> args = base::ReadFile(log);
  ASSERT_TRUE(args.ok());
  EXPECT_EQ(*args, "{\"argv\": [\"--fix\", \"--yes\"]}\n");
  EXPECT_EQ(r.error.Text(), "");
}

TEST_F(QuillaneDoctorRun, ExitErrorText) {
  Report r = RunWith(R"({"exit":3})");
  EXPECT_EQ(r.outcome, Outcome::kFailures);
  EXPECT_EQ(r.error.Text(), "exit status 3");
}

TEST_F(QuillaneDoctorRun, MissingToolCannotRun) {
  Report r = quillane_doctor::Run(dir_.Join("no-such-tool"), false, false);
  EXPECT_EQ(r.outcome, Outcome::kNotRunnable);
  EXPECT_TRUE(r.error);
  // A file that is not executable cannot run either.
  std::string plain = dir_.Join("plain");
  ASSERT_FALSE(base::WriteFile(plain, "#!/bin/sh\n", 0600));
  EXPECT_EQ(quillane_doctor::Run(plain, false, false).outcome, Outcome::kNotRunnable);
}

TEST_F(QuillaneDoctorRun, KilledToolCannotRun) {
  std::string tool = dir_.Join("dies");
  ASSERT_FALSE(base::WriteFile(tool, "#!/bin/sh\nkill -9 $$\n", 0700));
  Report r = quillane_doctor::Run(tool, false, false);
  EXPECT_EQ(r.outcome, Outcome::kNotRunnable);
  EXPECT_EQ(r.error.Text(), "signal: killed");
}

}  // namespace
}  // namespace quillane_doctor_test
}  // namespace vantel::quillane_doctor

"""Checks scripts/dev/channel_cases on small test sources.
Run: /usr/bin/python3 -m pytest -q scripts/dev/channel_cases_test.py"""
import os
import runpy
import subprocess

import pytest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "channel_cases")
NAMES = r"build_channel|VANTEL_TEST_CHANNEL|ProgramName\(\)|DaemonName\(\)"

# The script's own functions (its main runs only as a program).
cases = runpy.run_path(SCRIPT)["channel_cases"]

HELPERS = r'''
#include "cli/internal/config/build_channel/build_channel.h"
namespace {
std::string Prog() { return std::string(build_channel::Names().Client); }
std::string Usage(std::string_view verb) { return Prog() + " " + std::string(verb); }
const char* kBraces = "}}} {";  // a brace in a string closes nothing
}  // namespace

TEST(Verb, SaysItsName) { EXPECT_EQ(Usage("ls"), Run()); }
TEST(Verb, CountsTo1'000) {
  EXPECT_EQ(Count(), 1'000);  // a digit separator opens no character
  const std::string raw = R"x({"a": "}"})x";
}
TEST(Verb, CallsNoHelper) { EXPECT_TRUE(ProgramNameless()); }
TEST(Verb, NamesTheDaemon) { EXPECT_THAT(Out(), HasSubstr(DaemonName())); }
class Table : public ::testing::TestWithParam<int> {};
TEST_P(Table, Row) { EXPECT_EQ(build_channel::Text(), "x"); }
'''


@pytest.mark.parametrize("text,want", [
    # Cases named by their bodies, or through helpers (one calling another);
    # includes, strings, raw strings and digit separators mislead nothing.
    (HELPERS, [("Verb", "SaysItsName"), ("Verb", "NamesTheDaemon"), ("Table", "Row")]),
    # Set-up that runs for every case, called or not, counts for them all.
    ('struct F : ::testing::Test {\n  void SetUp() override { Write(build_channel::UserDir()); }\n};\n'
     'TEST_F(F, A) {}\nTEST_F(F, B) {}\n', [("F", "A"), ("F", "B")]),
    ('struct F : ::testing::Test {\n  F() { dir_ = build_channel::UserDir(); }\n};\nTEST_F(F, A) {}\n',
     [("F", "A")]),
    ('struct F : ::testing::Test {\n  std::string Scenario() const override {\n'
     '    return Named();\n  }\n  static std::string Named() { return DaemonName(); }\n};\nTEST_F(F, A) {}\n',
     [("F", "A")]),
    # So does a constant or a table outside every function.
    ('const std::string kDaemon(build_channel::Names().Daemon);\nTEST(T, A) {}\nTEST(T, B) {}\n',
     [("T", "A"), ("T", "B")]),
    # A matcher is called by its own name, not the macro's.
    ('MATCHER_P(Says, text, "") { return arg == ProgramName() + text; }\nTEST(T, A) {}\n', [("T", "A")]),
    # An include alone names nothing.
    ('#include "cli/internal/config/build_channel/build_channel.h"\nTEST(T, A) {}\n', []),
])
def test_the_cases_that_name_the_channel(text, want):
    assert cases(text, NAMES) == want


def test_the_command_prints_each_case_of_its_files(tmp_path):
    a = tmp_path / "a_test.cc"
    a.write_text("TEST(A, One) { build_channel::Text(); }\nTEST(A, Two) {}\n")
    b = tmp_path / "b_test.cc"
    b.write_text("TEST(B, One) { ProgramName(); }\n")
    out = subprocess.run(["/usr/bin/python3", SCRIPT, NAMES, str(a), str(b)], capture_output=True, text=True,
                         check=True).stdout
    assert out == "A.One\nB.One\n"
